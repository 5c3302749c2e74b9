// Table cursors: creation of tables through a cursor, open, close and reset, physical order, field mapping, the
// active index with its tree and page searches, and change detection between cursors of one session, of two
// sessions and of two processes. Table creation, exclusive opens and a closed cursor's table properties run locally,
// through a server in this process and through ospsrvr; the rest checks this process's table manager, index pages
// and file stamps, which a remote cursor does not have, and stays local.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxcursorfixture.h"
#include "tests/osprax/ospraxpeoplefixture.h"
#include "tests/osprax/ospraxremotefixture.h"
#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// The cases of public cursor behaviour, on every server kind.
class OSPRAXServedTableTest : public OSPRAXServedCursorTest {};

// ---- Creation ---------------------------------------------------------------------------------------------------

TEST_P(OSPRAXServedTableTest, CreateTableChecksAndCompletesTheDefinition)
{
    // The test runs on one cursor from refusal to success: first the refusals, then a create that
    // leaves the cursor open, then an overwrite that leaves it closed, so the steps depend on
    // their order.
    TOSPRAXCursor* cursor = NewCursor("people");
    TPeopleDefinition definition = PeopleDefinition();
    TOSPRAXNewTableSettings settings;
    // Neither size is used as given: the created table reports 1024 and 64, so both are rounded
    // up, and the checks after the successful create rely on that.
    settings.IndexPageSize = 1017;
    settings.BlobBlockSize = 60;
    // Not exclusive, then read-only: refused before any file is made.
    EXPECT_EQ(EngineErrorCode([&] {
                  cursor->CreateTable(settings, false, definition.Fields, 1, definition.Indexes, false);
              }),
              OSPRAX_NEEDEXCLACCESS);
    // Exclusive access is granted before read-only is set, so that read-only is the one reason
    // left for the second refusal and the error code changes with it.
    cursor->SetExclusive(true);
    cursor->SetReadOnly(true);
    EXPECT_EQ(EngineErrorCode([&] {
                  cursor->CreateTable(settings, false, definition.Fields, 1, definition.Indexes, false);
              }),
              OSPRAX_OSEACCES);
    cursor->SetReadOnly(false);
    // The next call passes no overwrite flag, so a file left behind by one of the refusals would
    // also make that call fail with OSPRAX_TABLEEXISTS.
    EXPECT_FALSE(Database->TableExists("people", false, false));

    // The last argument decides whether the cursor is open afterwards: true here, false in the
    // overwrite further down. The 1 counts secondary indexes only; the primary index sits at
    // position 0 of the array and is not included.
    cursor->CreateTable(settings, false, definition.Fields, 1, definition.Indexes, true);
    ASSERT_TRUE(cursor->IsOpen());
    EXPECT_EQ(cursor->IndexPageSize(), 1024);
    EXPECT_EQ(cursor->BlobBlockSize(), 64);
    EXPECT_EQ(cursor->IndexPos(), PrimaryIndexPos);
    EXPECT_EQ(cursor->KeySize(), 5);              // one Int32 field and its null flag
    // The size is read from the caller's own structure, which the create completes. A string of
    // length 20 takes 21 bytes with its terminator, then 1 for the null flag and 4 for the record
    // ID, which makes 26.
    EXPECT_EQ(definition.Indexes[1].KeySize, 26); // 21 + 1 + the record-ID tail
    // The second field starts where the first one ends: the integer field begins at 25 and takes 4
    // bytes plus its null flag, so the offset is 30.
    EXPECT_EQ(definition.Fields[1].Offset, 25 + 5);
    EXPECT_EQ(cursor->FieldCount(), 3);
    EXPECT_EQ(cursor->IndexCount(), 1);
    EXPECT_TRUE(cursor->HasValidityChecks());
    EXPECT_TRUE(cursor->HasDefaultValues());
    EXPECT_FALSE(cursor->HasAutoIncFields());
    // Creating over an existing table needs the overwrite flag; the cursor must be closed.
    EXPECT_EQ(EngineErrorCode([&] {
                  cursor->CreateTable(settings, true, definition.Fields, 1, definition.Indexes, false);
              }),
              OSPRAX_TABLEOPEN);
    cursor->CloseCursor();
    EXPECT_EQ(EngineErrorCode([&] {
                  cursor->CreateTable(settings, false, definition.Fields, 1, definition.Indexes, false);
              }),
              OSPRAX_TABLEEXISTS);
    // The table properties answer while the table is closed.
    EXPECT_EQ(cursor->IndexPageSize(), 1024);
    EXPECT_EQ(cursor->UserMajorVersion(), 1);
    EXPECT_EQ(cursor->LocaleID(), 0);
    EXPECT_FALSE(cursor->VersionNum().empty());
    // A different page size shows that the closed cursor answers for the new table. Had it kept
    // the value of the old one, the check below would still see 1024.
    settings.IndexPageSize = 2048;
    cursor->CreateTable(settings, true, definition.Fields, 1, definition.Indexes, false);
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_EQ(cursor->IndexPageSize(), 2048);
    // A definition error touches no file.
    TPeopleDefinition bad = PeopleDefinition();
    // The name differs from the first field's only in letter case. Field names are compared
    // without regard to case, so this counts as a duplicate.
    bad.Fields[1].FieldName = "id";
    // Renaming works here because the overwrite left the cursor closed. The new name also keeps
    // the existing table "people" from causing OSPRAX_TABLEEXISTS before the definition is judged.
    cursor->SetTableName("other");
    EXPECT_EQ(EngineErrorCode([&] { cursor->CreateTable(settings, false, bad.Fields, 1, bad.Indexes, false); }),
              OSPRAX_INVALIDFIELDNAME);
    EXPECT_FALSE(Database->TableExists("other", false, false));
    // A key too big for the page.
    bad = PeopleDefinition();
    // A 1024-byte page less 13 bytes leaves 1011, and a third of that is 337. The key of the name
    // index comes to 342 bytes, so three of them do not fit on a page.
    bad.Fields[1].Length = 336; // 337 + 1 + 4 > (1024 - 13) div 3
    // The size has to go back from 2048: there the limit would be 2035 div 3 = 678, and the
    // 342-byte key would be accepted.
    settings.IndexPageSize = 1024;
    EXPECT_EQ(EngineErrorCode([&] { cursor->CreateTable(settings, false, bad.Fields, 1, bad.Indexes, false); }),
              OSPRAX_INVALIDKEY);
}

// ---- Life cycle ---------------------------------------------------------------------------------------------------

TEST_F(OSPRAXCursorTest, OpenCloseResetAndNames)
{
    CreatePeople();
    // Only the base name is kept: the directories and the extension are dropped, while the letter
    // case stays as given.
    TOSPRAXCursor* cursor = NewCursor("some/dir/People.dat");
    EXPECT_EQ(cursor->TableName(), "People");
    EXPECT_EQ(cursor->ProperTableName(), "People");
    // The error name takes the place of the table name in ProperTableName and loses its extension
    // in the same way. TableName itself is not affected.
    cursor->SetErrorTableName("shown.dat");
    EXPECT_EQ(cursor->ProperTableName(), "shown");
    cursor->SetErrorTableName("");
    // A name that is too long is cut to 60 characters without an error, so two long names that
    // differ only behind that point become the same name.
    cursor->SetTableName(std::string(70, 'x'));
    EXPECT_EQ(cursor->TableName(), std::string(60, 'x'));
    // The real name must be set again before the open, which would otherwise look for the table of
    // sixty x's.
    cursor->SetTableName("people");

    cursor->OpenCursor();
    ASSERT_TRUE(cursor->IsOpen());
    EXPECT_EQ(cursor->IndexPos(), PrimaryIndexPos);
    EXPECT_TRUE(cursor->IsBOF());
    // The two sizes agree because no expression field is mapped yet. Such fields are laid out
    // behind the physical record and make RecordSize the larger one.
    EXPECT_EQ(cursor->RecordSize(), cursor->PhysicalRecordSize());
    EXPECT_EQ(cursor->GetFieldDefinition(2)->FieldOrigin, "people.Name");
    EXPECT_EQ(cursor->GetFieldDefinition(2)->OriginFieldNum, 2);
    // The origin holds at most 100 characters of the directory, so the expected value is cut too.
    // A test directory with a long path would fail the check otherwise.
    EXPECT_EQ(cursor->GetFieldDefinition(2)->FieldDatabaseOrigin, Database->Directory().substr(0, 100));
    // Field positions count from 1, so in a table of three fields position 4 is the first one out
    // of range.
    EXPECT_EQ(EngineErrorCode([&] { cursor->GetFieldDefinition(4); }), OSPRAX_OUTOFRANGE);
    TOSPRAXTableManager* table = cursor->TableManager();
    // The count is taken to show that a second OpenCursor takes no second use of the table
    // manager. The single CloseCursor below could not give back two.
    const uint16_t uses = table->UseCount();
    cursor->OpenCursor(); // nothing when open
    EXPECT_EQ(table->UseCount(), uses);
    // The name cannot change while open, not even to itself.
    EXPECT_EQ(EngineErrorCode([&] { cursor->SetTableName("people"); }), OSPRAX_TABLEOPEN);
    // Both handlers are set only to see the close drop them. Code that opens the cursor again has
    // to set its handlers again.
    cursor->SetOnLog([](const std::string&) {});
    cursor->SetOnProgress([](uint16_t) {});
    cursor->CloseCursor();
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_EQ(cursor->TableManager(), nullptr);
    EXPECT_FALSE(bool(cursor->OnLog()));
    EXPECT_FALSE(bool(cursor->OnProgress()));
    // The field definitions belong to the open state, so a closed cursor has none, even though its
    // table name is kept for the next open.
    EXPECT_EQ(cursor->FieldCount(), 0);
    cursor->CloseCursor(); // nothing when closed

    // A reset closes an open cursor and leaves it usable.
    cursor->OpenCursor();
    cursor->Reset();
    EXPECT_FALSE(cursor->IsOpen());
    cursor->OpenCursor();
    EXPECT_TRUE(cursor->IsOpen());

    // A source table opens in physical order; a repairing open selects no index.
    TOSPRAXCursor* source = NewCursor();
    // The flag is read by the open, which picks the starting order from it, so it has to be set
    // before OpenCursor.
    source->SetSourceTable(true);
    source->OpenCursor();
    EXPECT_EQ(source->IndexPos(), PhysicalOrderPos);
    EXPECT_TRUE(source->IsPhysicalNavigation());
    // This holds although the test sets no filter: a source table in physical order is enough for
    // it.
    EXPECT_TRUE(source->FiltersInEffect());
    TOSPRAXCursor* repairing = NewCursor();
    repairing->SetRepairing(true);
    repairing->OpenCursor();
    // NoIndexPos is not the same state as PhysicalOrderPos above. A repairing cursor has no active
    // order at all when it opens.
    EXPECT_EQ(repairing->IndexPos(), NoIndexPos);
    delete repairing;
    delete source;
    // Destroying a cursor removes it from its database.
    const int32_t cursors = Database->CursorCount();
    // The cursor is still open at this point; destroying it needs no CloseCursor before it.
    delete cursor;
    EXPECT_EQ(Database->CursorCount(), cursors - 1);

    // A table that does not exist leaves the cursor closed.
    TOSPRAXCursor* missing = NewCursor("nothere");
    // Any error will do here. What matters is that the failed open leaves the cursor closed and
    // not half open.
    EXPECT_NE(EngineErrorCode([&] { missing->OpenCursor(); }), 0);
    EXPECT_FALSE(missing->IsOpen());
}

// An exclusive open shuts out a second cursor until it is closed. The case runs on each server
// kind, so the refusal must carry the same error code through a server as it does locally.
TEST_P(OSPRAXServedTableTest, ExclusiveCursorsAndOtherOpens)
{
    CreatePeople();
    TOSPRAXCursor* exclusive = OpenPeople(true);
    EXPECT_NO_THROW(exclusive->CheckExclusive());
    TOSPRAXCursor* shared = NewCursor();
    EXPECT_EQ(EngineErrorCode([&] { shared->OpenCursor(); }), OSPRAX_OSEACCES);
    EXPECT_FALSE(shared->IsOpen());
    // The check fails for a cursor that is neither open nor set to exclusive, and it answers with
    // its own error code, not with the one of the failed open.
    EXPECT_EQ(EngineErrorCode([&] { shared->CheckExclusive(); }), OSPRAX_NEEDEXCLACCESS);
    exclusive->CloseCursor();
    // The same object is opened again after its failed attempt, which shows that the failure left
    // no state behind that blocks a later open.
    shared->OpenCursor();
    EXPECT_TRUE(shared->IsOpen());
}

// ---- Physical order and records -----------------------------------------------------------------------------------

TEST_F(OSPRAXCursorTest, RecordsInPhysicalOrderAndTheFreeChain)
{
    CreatePeople();
    TOSPRAXCursor* cursor = OpenPeople();
    // The names are in no sorted order, so a walk that followed the name index instead of the
    // record numbers would give a different list. Eve becomes record 1 and Cid record 5.
    const std::vector<std::string> names = {"Eve", "Bob", "Dan", "Amy", "Cid"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(AppendPerson(cursor, int32_t(i + 1) * 10, names[i]), int32_t(i + 1));
    // Deleting Bob frees the slot but does not move the records behind it: four records remain
    // while five slots stay in use.
    DeleteRecord(cursor, 2);
    EXPECT_EQ(cursor->TotalRecordCount(), 4);

    std::vector<std::string> seen;
    std::vector<uint8_t> record = NewRecord(cursor);
    // The loop runs to the number of slots used, not to the record count. With a limit of 4 it
    // would stop before Cid in slot 5.
    for (int32_t number = 1; number <= cursor->PhysicalRecordsUsed(); ++number) {
        // The read succeeds for the freed slot as well, so success does not mean that there is a
        // record. The status in the buffer has to be looked at before the data is used.
        ASSERT_TRUE(cursor->ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), true));
        if (TOSPRAXCursor::GetRecordStatus(record.data()) != rsActive)
            continue;
        EXPECT_EQ(TOSPRAXCursor::GetRecordNo(record.data()), number);
        seen.push_back(GetString(cursor, record, "Name"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Eve", "Dan", "Amy", "Cid"}));
    // The freed record is the next one used; record IDs keep counting.
    EXPECT_EQ(AppendPerson(cursor, 60, "Fay"), 2);
    ASSERT_TRUE(cursor->ReadRecordToBuffer(2, false, OSPRAXDirectionNone, record.data(), true));
    // Five appends used the IDs 1 to 5, so Fay gets ID 6 in slot 2. From here on record number and
    // record ID differ and must not be exchanged for one another.
    EXPECT_EQ(TOSPRAXCursor::GetRecordID(record.data()), 6);
    // Slot 2 was the only free one, so the chain is empty again and the file grows by a sixth
    // slot.
    EXPECT_EQ(AppendPerson(cursor, 70, "Gus"), 6);
    // Records beyond the file are refused.
    EXPECT_EQ(EngineErrorCode([&] { cursor->ReadRecordToBuffer(99, false, 0, record.data(), false); }),
              OSPRAX_RECNOTFOUND);
}

// ---- Field mapping ------------------------------------------------------------------------------------------------

TEST_F(OSPRAXCursorTest, FieldMappingLaysOutExpressionFieldsBehindTheRecord)
{
    CreatePeople();
    TOSPRAXCursor* cursor = NewCursor();
    // The open decides whether the fields get origin names, so the flag has to be set before it.
    cursor->SetResultSet(true);
    cursor->OpenCursor();
    // A result set that is not a source table keeps no origin names.
    EXPECT_EQ(cursor->GetFieldDefinition(1)->FieldOrigin, "");
    EXPECT_EQ(cursor->GetFieldDefinition(1)->OriginFieldNum, 1);
    // This is the size before any expression field exists, and the offsets below are measured from
    // it.
    const uint16_t physical = cursor->RecordSize();
    // The mapping mixes a copy of a table field, which has a place in the stored record, with two
    // new fields that have none until the cursor lays them out.
    TOSPRAXFieldDefinitions mapping = {*cursor->GetFieldDefinition(2), MakeField("Total", fdtInteger),
                                       MakeField("Label", fdtString, 10)};
    mapping[1].FieldNum = 10;
    // This flag is what sends a field behind the physical record instead of treating it as a field
    // of the table.
    mapping[1].ExpressionField = true;
    mapping[2].FieldNum = 11;
    mapping[2].ExpressionField = true;
    // The second round catches a layout that starts from the current record size. The offset of
    // Total would then move from physical to physical + 17.
    for (int round = 0; round < 2; ++round) {
        cursor->SetFieldMapping(mapping);
        EXPECT_EQ(cursor->FieldCount(), 3);
        EXPECT_TRUE(cursor->HasExpressionFields());
        EXPECT_EQ(cursor->GetFieldDefinition(1)->Offset, mapping[0].Offset); // a table field keeps its place
        EXPECT_EQ(cursor->GetFieldDefinition(2)->Offset, physical);
        EXPECT_EQ(cursor->GetFieldDefinition(2)->DataSize, 4);
        // Total takes 4 bytes of data and 1 for its null flag, so Label starts 5 bytes further on.
        EXPECT_EQ(cursor->GetFieldDefinition(3)->Offset, physical + 5);
        // Label takes 10 characters, a terminator and a null flag, 12 bytes in all. Both
        // expression fields together add 17 bytes.
        EXPECT_EQ(cursor->RecordSize(), physical + 5 + 12); // mapping again does not grow the record
    }
    // The default mapping keeps the fields as they are, expression fields included, and names this
    // cursor's table as their origin. That is why the name is no longer empty as it was after the
    // open.
    cursor->SetDefaultFieldMapping();
    EXPECT_EQ(cursor->GetFieldDefinition(2)->FieldOrigin, "people.Total");
    EXPECT_EQ(cursor->RecordSize(), physical + 5 + 12);
    // Mapping definitions are checked.
    mapping[2].FieldName = "total";
    EXPECT_EQ(EngineErrorCode([&] { cursor->SetFieldMapping(mapping); }), OSPRAX_INVALIDFIELDNAME);
    // A mapping without fields breaks the limit on the number of fields, so it cannot be used to
    // clear the mapping. Closing the cursor does that.
    EXPECT_EQ(EngineErrorCode([&] { cursor->SetFieldMapping({}); }), OSPRAX_FLDLIMIT);
    cursor->CloseCursor();
    EXPECT_EQ(cursor->FieldCount(), 0);
}

// ---- Active index and keys ----------------------------------------------------------------------------------------

TEST_F(OSPRAXCursorTest, IndexSelectionKeysAndViolations)
{
    CreatePeople();
    TOSPRAXCursor* cursor = OpenPeople();
    AppendPerson(cursor, 3, "Cid");
    AppendPerson(cursor, 1, "Amy");
    AppendPerson(cursor, 2, "Amy");
    // IndexOrder gives record numbers, not IDs. The IDs 3, 1, 2 went into the records 1, 2, 3, so
    // the ID order 1, 2, 3 reads as records 2, 3, 1.
    EXPECT_EQ(IndexOrder(cursor), (std::vector<int32_t>{2, 3, 1}));
    // The name is looked up without regard to case, and IndexName then gives the spelling of the
    // definition, not the one used in the call.
    cursor->SetIndexName("BYNAME");
    EXPECT_EQ(cursor->IndexPos(), 1);
    EXPECT_EQ(cursor->IndexName(), "ByName");
    EXPECT_FALSE(cursor->KeyUnique());
    EXPECT_EQ(cursor->KeyField(0), 2);
    // Equal names: the record ID decides.
    EXPECT_EQ(IndexOrder(cursor), (std::vector<int32_t>{2, 3, 1}));
    // The last argument is the record ID at the end of the key. The two Amys have the record IDs 2
    // and 3, so the same name with 4 does not exist: KeyExists compares the tail too.
    EXPECT_TRUE(cursor->KeyExists(PersonKey(cursor, 0, "Amy", 2).data()));
    EXPECT_FALSE(cursor->KeyExists(PersonKey(cursor, 0, "Amy", 4).data()));
    EXPECT_EQ(EngineErrorCode([&] { cursor->SetIndexName("nosuch"); }), OSPRAX_INVALIDINDEXNAME);
    // A refused name must leave the active index as it was, otherwise a caller that handles the
    // error would go on in another order.
    EXPECT_EQ(cursor->IndexPos(), 1);
    cursor->SetIndexName("");
    EXPECT_EQ(cursor->IndexPos(), PrimaryIndexPos);
    cursor->SetIndexPos(PhysicalOrderPos);
    // Physical order has no key, so the key size is 0. Code that sizes a key buffer from it has to
    // expect that.
    EXPECT_EQ(cursor->KeySize(), 0);
    cursor->SetIndexName("");
    EXPECT_EQ(cursor->IndexPos(), PrimaryIndexPos);
    // The table has one secondary index, so 5 is no valid position. A wrong position raises the
    // same error as an unknown name.
    EXPECT_EQ(EngineErrorCode([&] { cursor->SetIndexPos(5); }), OSPRAX_INVALIDINDEXNAME);

    // A second ID 3 violates the primary key; nothing is written.
    try {
        // The exception is caught here by hand because the index and table names in it are
        // checked, not only its code.
        AppendPerson(cursor, 3, "Dup");
        ADD_FAILURE() << "no key violation";
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), OSPRAX_KEYVIOL);
        EXPECT_EQ(e.ErrorIndexName(), "Primary");
        EXPECT_EQ(e.ErrorTableName(), "people");
    }
    EXPECT_EQ(cursor->TotalRecordCount(), 3);
    // RaiseKeyViolation reports the active index. With ByName selected the error carries that
    // name, although no key of that index was violated.
    cursor->SetIndexPos(1);
    try {
        cursor->RaiseKeyViolation();
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorIndexName(), "ByName");
    }
    // The argument is an index position, 0 for the primary index, and the answer does not depend
    // on which index is active.
    EXPECT_TRUE(cursor->IsIndexUnique(0));
    EXPECT_FALSE(cursor->IsIndexUnique(1));
}

TEST_F(OSPRAXCursorTest, StringKeysFollowTheTableLocale)
{
    CreatePeople(1024, "people", 0x0407);
    TOSPRAXCursor* cursor = OpenPeople(true);
    EXPECT_EQ(cursor->LocaleID(), 0x0407);
    LockedChange(cursor, [&] {
        int32_t id = 0;
        // The letters get the records 1 to 4 in this order. Comparing bytes would put the capitals
        // first and give 4, 1, 2, 3; the locale sorts the letters without regard to case.
        for (const char* name : {"D", "a", "c", "B"})
            InsertRecord(cursor, Person(cursor, ++id, name));
    });
    cursor->SetIndexName("ByName");
    EXPECT_EQ(IndexOrder(cursor), (std::vector<int32_t>{2, 4, 3, 1})); // a, B, c, D
    // After the close the cursor still answers with the locale of the table, not with a default.
    cursor->CloseCursor();
    EXPECT_EQ(cursor->LocaleID(), 0x0407);
}

// Two sorted maps serve as the model of the two indexes. Each insert and removal is made in the
// table and in both maps, and in the end the walk through each tree must give the record numbers
// of its map.
TEST_F(OSPRAXCursorTest, DeepTreesFollowTheRecords)
{
    CreatePeople(1024);
    TOSPRAXCursor* cursor = OpenPeople(true);
    // The fixed seed gives the same random numbers on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // The pair mirrors the key of ByName, the string first and the record ID second. With 400
    // records on at most 50 names there are many equal names, and only the ID orders them.
    std::map<std::pair<std::string, int32_t>, int32_t> byName; // (name, record ID) -> record number
    std::map<int32_t, int32_t> byID;
    std::vector<int32_t> ids(400);
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = int32_t(i) * 3 + 1;
    // Shuffled IDs put new keys in the middle of the tree and not only at its right edge, so pages
    // split in different places.
    std::shuffle(ids.begin(), ids.end(), random);
    int32_t recordID = 0;
    LockedChange(cursor, [&] {
        for (int32_t id : ids) {
            const std::string name = "n" + std::to_string(random() % 50);
            const int32_t number = InsertRecord(cursor, Person(cursor, id, name));
            // The counter follows the IDs that the new table gives out from 1 on, so it must go up
            // exactly once for each insert.
            byName[{name, ++recordID}] = number;
            byID[id] = number;
        }
    });
    // Remove a third of them again.
    LockedChange(cursor, [&] {
        for (auto it = byID.begin(); it != byID.end();) {
            if (random() % 3 == 0) {
                RemoveRecord(cursor, it->second);
                // This map is sorted by name, so the entry has to be searched by its record
                // number. The loop must stop after the erase, which makes its iterator invalid.
                for (auto n = byName.begin(); n != byName.end(); ++n)
                    if (n->second == it->second) {
                        byName.erase(n);
                        break;
                    }
                // The erase comes last because the record number is read through the same iterator
                // before it. Its result is the next entry, so this branch does not step on by
                // itself.
                it = byID.erase(it);
            } else
                ++it;
        }
    });
    std::vector<int32_t> expected;
    for (const auto& [id, number] : byID)
        expected.push_back(number);
    EXPECT_EQ(IndexOrder(cursor), expected);
    // The walk above checks the order of the entries. This check starts at the root and is given
    // the record count, since the index holds one key for each record.
    EXPECT_TRUE(cursor->VerifyIndexSubtree(cursor->GetRootPageNumber(), nullptr, cursor->TotalRecordCount()));
    cursor->SetIndexPos(1);
    expected.clear();
    for (const auto& [key, number] : byName)
        expected.push_back(number);
    EXPECT_EQ(IndexOrder(cursor), expected);
    EXPECT_TRUE(cursor->VerifyIndexSubtree(cursor->GetRootPageNumber(), nullptr, cursor->TotalRecordCount()));
    TOSPRAXPage* root = nullptr;
    bool retry = false;
    ASSERT_TRUE(cursor->GetRootPage(root, retry));
    EXPECT_FALSE(root->IsLeaf()) << "the tree has more than one level";
    // A page obtained from the cursor is held until it is given back with PutPage.
    cursor->PutPage(root);
}

TEST_F(OSPRAXCursorTest, PageSearchesAndLeafWalks)
{
    CreatePeople(1024);
    TOSPRAXCursor* cursor = OpenPeople(true);
    LockedChange(cursor, [&] {
        // Record n holds the ID n * 10, so positions on the leaf, record numbers and IDs can be
        // converted into one another in the cases below.
        for (int32_t id = 10; id <= 100; id += 10)
            InsertRecord(cursor, Person(cursor, id, "x"));
    });
    // One root leaf with the keys 10..100 for records 1..10.
    TOSPRAXPage* page = LeftmostLeaf(cursor);
    ASSERT_EQ(page->GetPageType(), ptRootLeaf);
    struct TCase {
        int32_t ID;
        // The soft search gives the first position whose key is not below the one searched, and
        // stays at the last position if there is none.
        int32_t Soft;
        bool Found;
        int32_t Plain; // SearchPage over the full key
        // This is the number of keys in front of the position that the soft search gives, so it is
        // one less than that position.
        int32_t SequenceSoft;
    };
    // The key 35 lies between 30 at position 3 and 40 at position 4: the soft search gives 4, the
    // plain one 3. For 5 the plain search has no lower key and gives 1; for 200 both stay at 10.
    const TCase cases[] = {{40, 4, true, 4, 3}, {35, 4, false, 3, 3}, {5, 1, false, 1, 0}, {200, 10, false, 10, 9}};
    for (const TCase& c : cases) {
        const std::vector<uint8_t> key = PersonKey(cursor, c.ID);
        bool found = false;
        EXPECT_EQ(cursor->SearchPageSoft(page, key.data(), found), c.Soft) << c.ID;
        EXPECT_EQ(found, c.Found) << c.ID;
        EXPECT_EQ(cursor->SearchPage(page, key.data(), cursor->KeySize(), found), c.Plain) << c.ID;
        int32_t sequence = 0;
        // The flag chooses between the two searches: true gives the soft position, false the plain
        // one.
        EXPECT_EQ(cursor->SearchPageSequence(page, key.data(), true, sequence, found), c.Soft) << c.ID;
        EXPECT_EQ(sequence, c.SequenceSoft) << c.ID;
        sequence = 0;
        EXPECT_EQ(cursor->SearchPageSequence(page, key.data(), false, sequence, found), c.Plain) << c.ID;
        EXPECT_EQ(sequence, c.Plain - 1) << c.ID;
    }
    EXPECT_EQ(cursor->CountConsecutiveRecords(page, 5, 1, OSPRAXDirectionForward), 5);
    // The second argument is an upper limit and the third the starting position, which is counted
    // too. Forward from 3 there are the records 3 to 10, which is 8; backward there are 3, 2 and
    // 1.
    EXPECT_EQ(cursor->CountConsecutiveRecords(page, 50, 3, OSPRAXDirectionForward), 8);
    EXPECT_EQ(cursor->CountConsecutiveRecords(page, 50, 3, OSPRAXDirectionBackward), 3);
    EXPECT_EQ(cursor->CountConsecutiveRecords(page, 0, 3, OSPRAXDirectionBackward), 0);
    // The leaf is given back before the delete changes it and fetched again afterwards.
    cursor->PutPage(page);
    DeleteRecord(cursor, 4);
    page = LeftmostLeaf(cursor);
    // With record 4 gone the leaf goes on from record 3 to record 5. The run ends at that gap, so
    // record numbers have to follow one another, not just positions.
    EXPECT_EQ(cursor->CountConsecutiveRecords(page, 50, 1, OSPRAXDirectionForward), 3);
    cursor->PutPage(page);

    // Many leaves: the records of the keys up to an upper key, across leaf boundaries.
    LockedChange(cursor, [&] {
        // The first of these inserts takes the freed record 4, so record numbers no longer rise
        // with the IDs. The checks below therefore compare only how many records were found.
        for (int32_t id = 101; id <= 700; ++id)
            InsertRecord(cursor, Person(cursor, id, "y"));
    });
    // The upper keys cover no key at all, the first keys, one inside the later range, the last but
    // one, and one above all keys. The expected counts are 0, 5, 159, 608 and 609.
    for (int32_t upper : {5, 60, 250, 699, 5000}) {
        page = LeftmostLeaf(cursor);
        TOSPRAXSparseBitmap bitmap(false, true);
        // The bitmap needs its size before bits are set; this one is far larger than the highest
        // record number used.
        bitmap.SetBitCount(1 << 20);
        bool retryWalk = false;
        const std::vector<uint8_t> upperKey = PersonKey(cursor, upper);
        cursor->CollectKeyRecords(page, bitmap, retryWalk, 1, upperKey.data());
        cursor->PutPage(page);
        EXPECT_FALSE(retryWalk);
        int32_t expected = 0;
        // The count is worked out again from the inserts: the tens up to 100 without the deleted
        // 40, then each ID from 101 on.
        for (int32_t id = 10; id <= 700; ++id)
            if (id <= upper && (id > 100 || (id % 10 == 0 && id != 40)))
                ++expected;
        EXPECT_EQ(bitmap.TotalBitsSet(), expected) << upper;
    }
}

TEST_F(OSPRAXCursorTest, FilterKeysWalkLevelsAndPageChains)
{
    CreatePeople();
    TOSPRAXCursor* cursor = OpenPeople(true);
    int32_t index = -1;
    const std::vector<uint8_t> key20 = PersonKey(cursor, 20);
    // With an empty list the search finds nothing and gives index 0, the place where the first key
    // would go.
    EXPECT_FALSE(cursor->FindFilterKey(key20.data(), index));
    EXPECT_EQ(index, 0);
    // The keys go in by ascending order, because FindFilterKey gives the place of a missing key in
    // a sorted list: 25 belongs at 2, and 40 at 3, behind the last entry.
    for (int32_t id : {10, 20, 30})
        cursor->FilterKeys().push_back(PersonKey(cursor, id));
    struct TCase {
        int32_t ID;
        bool Found;
        int32_t Index;
    };
    for (const TCase& c : {TCase{20, true, 1}, TCase{5, false, 0}, TCase{25, false, 2}, TCase{40, false, 3}}) {
        EXPECT_EQ(cursor->FindFilterKey(PersonKey(cursor, c.ID).data(), index), c.Found) << c.ID;
        EXPECT_EQ(index, c.Index) << c.ID;
    }
    cursor->ClearFilterKeys();
    EXPECT_TRUE(cursor->FilterKeys().empty());

    EXPECT_EQ(cursor->CurIndexLevel(), 1);
    // Level 1 is the lowest one, so going down from there changes nothing and raises no error.
    cursor->DecIndexLevel();
    EXPECT_EQ(cursor->CurIndexLevel(), 1);
    // The loop ends exactly at the highest level. One step more is reported as a damaged index, as
    // a tree that deep is not taken for a real one.
    for (int level = 1; level < TOSPRAXCursor::MaxIndexLevels; ++level)
        cursor->IncIndexLevel();
    EXPECT_EQ(EngineErrorCode([&] { cursor->IncIndexLevel(); }), OSPRAX_INDEXCORRUPT);
    // The level is still at its maximum here and must go back to 1 before the index is used again.
    cursor->SetCurIndexLevel(1);

    // An empty index has no root; a root page of the wrong type is a damaged index.
    TOSPRAXPage* page = nullptr;
    // The value starts as true so that the check below can see GetRootPage set it to false.
    bool retry = true;
    EXPECT_FALSE(cursor->GetRootPage(page, retry));
    EXPECT_FALSE(retry);
    EXPECT_FALSE(cursor->GetFirstTextParamsPage(page));
    AppendPerson(cursor, 1, "Amy");
    ASSERT_TRUE(cursor->GetRootPage(page, retry));
    // A plain leaf may not be the root. The change is made on the page itself, so the next
    // GetRootPage meets it and refuses.
    page->SetPageType(ptLeaf);
    cursor->PutPage(page);
    EXPECT_EQ(EngineErrorCode([&] { cursor->GetRootPage(page, retry); }), OSPRAX_INDEXCORRUPT);
    EXPECT_EQ(EngineErrorCode([&] { cursor->GetPage(cursor->PhysicalPagesUsed() + 1, page); }), OSPRAX_INDEXCORRUPT);
    // The page is fetched by its number because GetRootPage refuses it in this state. Its proper
    // type has to be put back before the cursor works with the index again.
    ASSERT_TRUE(cursor->GetPage(cursor->GetRootPageNumber(), page));
    page->SetPageType(ptRootLeaf);
    cursor->PutPage(page);

    // Pages given back are taken again first.
    const int32_t used = cursor->PhysicalPagesUsed();
    TOSPRAXPage* fresh = cursor->AllocatePage();
    EXPECT_EQ(fresh->Number(), used + 1);
    // Deallocating puts the page on the free chain but does not end the caller's hold on it, so
    // PutPage still follows.
    cursor->DeallocatePage(fresh);
    cursor->PutPage(fresh);
    EXPECT_EQ(cursor->GetNextFreePageNumber(), used + 1);
    // The page comes from the free chain. If the file had grown instead, its number would be used
    // + 2.
    fresh = cursor->AllocatePage();
    EXPECT_EQ(fresh->Number(), used + 1);
    cursor->PutPage(fresh);
}

TEST_F(OSPRAXCursorTest, MissingIndexFileIsRebuiltAtOpen)
{
    TOSPRAXCursor* cursor = NewCursor("auto");
    cursor->SetExclusive(true);
    TPeopleDefinition definition = PeopleDefinition();
    definition.Indexes[0].KeyFields[0] = 0; // the automatic primary key on the record ID
    cursor->CreateTable({}, false, definition.Fields, 0, definition.Indexes, true);
    EXPECT_TRUE(cursor->AutoPrimaryIndex());
    LockedChange(cursor, [&] {
        for (int32_t id = 1; id <= 50; ++id)
            InsertRecord(cursor, Person(cursor, id, "p"));
    });
    // The deleted record leaves a hole in the data file, and the rebuilt index must not contain a
    // key for it.
    DeleteRecord(cursor, 7);
    cursor->CloseCursor();
    // The file is removed only after the cursor is closed. The test stops if that fails, because
    // an open with the old index in place would prove nothing about the rebuild.
    ASSERT_EQ(std::remove(Dir.File("auto" + Engine->Manager.IndexExtension()).c_str()), 0);
    cursor->OpenCursor();
    std::vector<int32_t> expected;
    for (int32_t number = 1; number <= 50; ++number)
        if (number != 7)
            expected.push_back(number);
    // The primary key is the record ID, and the IDs were given out in the order of the records, so
    // the index order equals the record numbers without 7.
    EXPECT_EQ(IndexOrder(cursor), expected);
    EXPECT_EQ(cursor->TotalRecordCount(), 49);
}

TEST_F(OSPRAXCursorTest, RenumberedFieldsKeepTheirKeys)
{
    TOSPRAXCursor* cursor = NewCursor("numbers");
    cursor->SetExclusive(true);
    TOSPRAXFieldDefinitions fields = {MakeField("A", fdtInteger), MakeField("B", fdtString, 8)};
    // The numbers run against the positions, so key fields that were taken as positions, or left
    // unchanged by the renumbering, would show up below.
    fields[0].FieldNum = 20;
    fields[1].FieldNum = 10;
    TOSPRAXIndexDefinitions indexes{};
    indexes[0].KeyFields[0] = 20;
    indexes[1].IndexName = "ByB";
    indexes[1].KeyFields[0] = 10;
    cursor->CreateTable({}, false, fields, 1, indexes, true);
    std::vector<uint8_t> record = NewRecord(cursor);
    SetInteger(cursor, record, "A", 2);
    SetString(cursor, record, "B", "zz");
    AppendRecord(cursor, record);
    // The buffer of the first record is used again, so both fields are set anew. Record 1 now
    // holds 2 and "zz", record 2 holds 1 and "aa".
    SetInteger(cursor, record, "A", 1);
    SetString(cursor, record, "B", "aa");
    AppendRecord(cursor, record);
    EXPECT_EQ(IndexOrder(cursor), (std::vector<int32_t>{2, 1}));
    // Each field gets its position as its number, 20 becomes 1 and 10 becomes 2, and the key
    // fields of both indexes have to change with them. The stored keys keep their order.
    cursor->RenumberPhysicalFields();
    EXPECT_EQ(cursor->TableManager()->GetFieldDefinitionByPos(1)->FieldNum, 1);
    EXPECT_EQ(cursor->TableManager()->GetFieldDefinitionByPos(2)->FieldNum, 2);
    EXPECT_EQ(cursor->TableManager()->GetIndexDefinition(0).KeyFields[0], 1);
    EXPECT_EQ(cursor->TableManager()->GetIndexDefinition(1).KeyFields[0], 2);
    EXPECT_EQ(cursor->KeyField(0), 1);
    cursor->SetIndexName("ByB");
    EXPECT_EQ(IndexOrder(cursor), (std::vector<int32_t>{2, 1}));
    // "mm" sorts between "aa" and "zz", so record 3 must come out in the middle. This shows that
    // new keys are built from the right field after the renumbering.
    SetInteger(cursor, record, "A", 3);
    SetString(cursor, record, "B", "mm");
    AppendRecord(cursor, record);
    EXPECT_EQ(IndexOrder(cursor), (std::vector<int32_t>{2, 3, 1}));
}

// ---- Change detection ---------------------------------------------------------------------------------------------

TEST_F(OSPRAXCursorTest, ChangesOfAnotherCursorOfTheSession)
{
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    TOSPRAXCursor* reader = OpenPeople();
    // Cursors of one session share the table manager, so the reader's state has to be kept per
    // cursor for it to notice the writer's change.
    EXPECT_EQ(writer->TableManager(), reader->TableManager());
    EXPECT_FALSE(reader->PerformChangeDetection());
    AppendPerson(writer, 1, "Amy");
    EXPECT_FALSE(writer->PerformChangeDetection()); // the writer synchronised itself
    EXPECT_TRUE(reader->PerformChangeDetection());
    const int32_t synchs = reader->SynchCount();
    // Taking read access brings the cursor up to date, which raises its count by one. It holds a
    // lock that ReadUnlockTable must release.
    reader->BeginReadAccess();
    reader->ReadUnlockTable();
    EXPECT_EQ(reader->SynchCount(), synchs + 1);
    EXPECT_FALSE(reader->PerformChangeDetection());
    EXPECT_EQ(reader->EndSequenceNumber(), 1);
    // With change detection off for record changes, CheckForChanges leaves the cursor alone.
    AppendPerson(writer, 2, "Bob");
    reader->SetNoCursorChangeDetection(true);
    reader->CheckForChanges();
    // The change is still waiting to be seen. The flag keeps CheckForChanges from acting on it but
    // does not hide it from PerformChangeDetection.
    EXPECT_TRUE(reader->PerformChangeDetection());
    // ForceRefresh works in spite of the flag, so the total is two: one from the read access and
    // one from here.
    reader->ForceRefresh();
    EXPECT_FALSE(reader->PerformChangeDetection());
    EXPECT_EQ(reader->SynchCount(), synchs + 2);
}

TEST_F(OSPRAXCursorTest, EachOfTheThreeStampsIsWatched)
{
    TOSPRAXCursor* creator = NewCursor("notes");
    creator->SetExclusive(true);
    TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Text", fdtBlob, 0, fstMemo)};
    fields[0].FieldNum = 1;
    fields[1].FieldNum = 2;
    TOSPRAXIndexDefinitions indexes{};
    indexes[0].KeyFields[0] = 1;
    creator->CreateTable({}, false, fields, 0, indexes, false);
    // The creator was set to exclusive, so it is removed before the two shared cursors open the
    // table.
    delete creator;
    TOSPRAXCursor* writer = NewCursor("notes");
    writer->OpenCursor();
    TOSPRAXCursor* reader = NewCursor("notes");
    reader->OpenCursor();
    for (const auto& [data, index, blob] : {std::tuple{true, false, false}, std::tuple{false, true, false},
                                            std::tuple{false, false, true}}) {
        // From the second round on this also shows that the CheckForChanges of the round before
        // took over the new stamp.
        EXPECT_FALSE(reader->PerformChangeDetection());
        // Only the stamp of one file is changed and no record is written, so a detection that
        // watched only the other two would miss it.
        writer->TableManager()->UpdateHeaderStamps(data, index, blob);
        EXPECT_TRUE(reader->PerformChangeDetection()) << data << index << blob;
        reader->CheckForChanges();
    }
    EXPECT_EQ(reader->BlobFieldCount(), 1);
}

TEST_F(OSPRAXCursorTest, ExclusiveCursorsDetectNothing)
{
    CreatePeople();
    TOSPRAXCursor* cursor = OpenPeople(true);
    AppendPerson(cursor, 1, "Amy");
    // Another cursor's write cannot happen; even a change of the stamps is not looked at.
    cursor->TableManager()->UpdateHeaderStamps(true, true, false);
    EXPECT_FALSE(cursor->PerformChangeDetection());
}

TEST_F(OSPRAXCursorTest, ChangesOfAnotherSession)
{
    CreatePeople();
    // The second session opens the same directory through a database of its own. Nothing is shared
    // between the two table managers, so the change has to be found through the files.
    TOSPRAXSessionManager* other = Engine->Manager.StartSession();
    TOSPRAXDatabaseManager* otherDatabase = other->OpenDatabase("db2", Dir.Path(), false, false, false);
    TOSPRAXCursor* writer = OpenPeople();
    TOSPRAXCursor* reader = OpenPeople(false, otherDatabase);
    EXPECT_NE(writer->TableManager(), reader->TableManager());
    AppendPerson(writer, 1, "Amy");
    const int32_t synchs = reader->SynchCount();
    reader->Refresh();
    EXPECT_EQ(reader->SynchCount(), synchs + 1);
    EXPECT_EQ(reader->TotalRecordCount(), 1);
    // With strict change detection every read takes the read lock and sees the change.
    other->SetStrictChangeDetection(true);
    AppendPerson(writer, 2, "Bob");
    reader->BeginReadAccess();
    EXPECT_EQ(reader->TotalRecordCount(), 2);
    // Taking over the change must not lose the active index of the reader.
    EXPECT_EQ(reader->IndexPos(), PrimaryIndexPos);
    EXPECT_EQ(IndexOrder(reader), (std::vector<int32_t>{1, 2}));
    reader->ReadUnlockTable();
    // One refresh and one read access after the first count make two.
    EXPECT_EQ(reader->SynchCount(), synchs + 2);
}

// The scenario runs in the child process that RunChild starts under this name. Both arguments are
// required: a missing one makes the lookup throw.
const TChildScenarioRegistration AppendPersonScenario(
    "cursor-append", [](const std::map<std::string, std::string>& AArgs) {
        TDBEngine engine;
        TOSPRAXDatabaseManager* database = engine.Open(AArgs.at("DIR"));
        auto* cursor = new TOSPRAXCursor(database);
        cursor->SetTableName("people");
        cursor->OpenCursor();
        std::vector<uint8_t> record = NewRecord(cursor);
        SetInteger(cursor, record, "ID", std::stoi(AArgs.at("ID")));
        SetString(cursor, record, "Name", "child");
        SetInteger(cursor, record, "Age", 1);
        AppendRecord(cursor, record);
        // The cursor goes before the engine, which is destroyed when the function ends and takes
        // the database with it.
        delete cursor;
        return 0;
    });

TEST_F(OSPRAXCursorTest, ChangesOfAnotherProcess)
{
    CreatePeople();
    TOSPRAXCursor* reader = OpenPeople();
    AppendPerson(reader, 1, "Amy");
    // The reader may hold no lock while the child works, or the child's append would have to get
    // past it.
    const TOSPRAXLockStates states = reader->TableManager()->TableManagerLocks()->LockStates();
    EXPECT_TRUE(states.Empty());
    // The returned value is the 0 of the scenario, so the append is complete before the reader
    // refreshes.
    ASSERT_EQ(RunChild("cursor-append", {{"DIR", Dir.Path()}, {"ID", "2"}}), 0);
    const int32_t synchs = reader->SynchCount();
    reader->Refresh();
    EXPECT_EQ(reader->SynchCount(), synchs + 1);
    EXPECT_EQ(reader->TotalRecordCount(), 2);
    std::vector<uint8_t> record = NewRecord(reader);
    ASSERT_TRUE(reader->ReadRecordToBuffer(2, false, OSPRAXDirectionNone, record.data(), true));
    EXPECT_EQ(GetString(reader, record, "Name"), "child");
    EXPECT_EQ(IndexOrder(reader), (std::vector<int32_t>{1, 2}));
    // The reader's own writes go on from the other process's state.
    AppendPerson(reader, 3, "Cid");
    // Record 3 is used for Cid because the reader knows that the child took record 2. An outdated
    // state would have led it to write there.
    EXPECT_EQ(IndexOrder(reader), (std::vector<int32_t>{1, 2, 3}));
    reader->Refresh();
    // The reader's own append leaves nothing to detect, so this refresh adds no further
    // synchronisation.
    EXPECT_EQ(reader->SynchCount(), synchs + 1);
}

} // namespace

namespace {

TEST_P(OSPRAXServedTableTest, AClosedCursorAnswersFromTheTableFiles)
{
    TOSPRAXCursor* cursor = NewCursor();
    cursor->SetExclusive(true);
    TPeopleDefinition definition = PeopleDefinition();
    TOSPRAXNewTableSettings settings;
    settings.Description = "Staff list";
    cursor->CreateTable(settings, false, definition.Fields, definition.IndexCount, definition.Indexes, false);
    // The flag is taken back so that the later open is a shared one.
    cursor->SetExclusive(false);
    ASSERT_FALSE(cursor->IsOpen());
    EXPECT_EQ(cursor->GetDescription(), "Staff list");
    EXPECT_FALSE(cursor->GetEncrypted());
    EXPECT_EQ(cursor->GetPassword(), "");
    // The size is the exception among these properties: a closed cursor gives 0, and only the open
    // one gives the real size.
    EXPECT_EQ(cursor->GetTableSize(), 0);
    // The last update is stored less 693594 days and given back as a date-time of today.
    const double today = double(std::time(nullptr)) / 86400.0 + 25569.0;
    // The clock value is in UTC, so the tolerance of a day and a half leaves room for the local
    // time zone and for a passing midnight.
    EXPECT_NEAR(cursor->GetLastUpdated(), today, 1.5);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetDescription(), "Staff list");
    EXPECT_NEAR(cursor->GetLastUpdated(), today, 1.5);
    EXPECT_GT(cursor->GetTableSize(), 0);
}

// This makes each TEST_P case of the suite run once per server kind, with the kind in the name of
// the test. The TEST_F cases are not affected and stay local.
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXServedTableTest, AllServerKinds, ServerKindName);

} // namespace
