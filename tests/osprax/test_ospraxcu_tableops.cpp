// Table cursor whole-table operations: optimise (order, record IDs, progress, backups and the safe swap under
// injected failures), copies, empty, rename and delete, data headers of closed, older and foreign tables, and the
// BLOB space in use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "osprax/cursor/ospraxcu_oldtables.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Returns 0 if AAction returns normally, otherwise the code of the engine error it threw.
// Exceptions of another type pass through and fail the test, so the tests that need just some
// refusal compare the result with 0.
template <typename TAction>
uint16_t ErrorOf(TAction AAction)
{
    try {
        AAction();
    } catch (const EOSPRAXEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

// The defaulted comparison includes RecordID, so equal lists also prove that the rows kept their
// record IDs.
struct TPersonRow {
    int32_t ID;
    std::string Name;
    int32_t RecordID;
    bool operator==(const TPersonRow&) const = default;
};

class OSPRAXTableOpsTest : public OSPRAXCursorTest {
protected:
    TTempDir Private;

    void SetUp() override { Engine->Session->SetPrivateDirectory(Private.Path()); }
    // The hook is static and would outlive the test that set it, so it is cleared here even when a
    // test stops early on a failed ASSERT.
    void TearDown() override { TOSPRAXCursor::SetSwapStepHook(nullptr); }

    std::string FileOf(const std::string& ATable, const std::string& AExtension) const
    {
        return Dir.File(ATable + AExtension);
    }
    bool Exists(const std::string& ATable, const std::string& AExtension) const
    {
        return std::filesystem::exists(FileOf(ATable, AExtension));
    }

    // 10 people appended in a shuffled ID order, names in reverse ID order, the IDs 3 and 7 deleted again.
    void FillPeople()
    {
        CreatePeople();
        TOSPRAXCursor* cursor = OpenPeople();
        // Maps an ID to the value AppendPerson returned for its row, which is what DeleteRecord
        // takes. Slot 0 stays unused.
        std::vector<int32_t> numbers(11, 0);
        // The name is one letter, 'z' minus the ID: ID 1 becomes "y", ID 4 "v" and ID 10 "p". The
        // append order follows neither the IDs nor the names, so a rewrite by either index has to
        // move rows.
        for (int32_t id : {5, 2, 9, 1, 10, 4, 8, 3, 6, 7})
            numbers[size_t(id)] = AppendPerson(cursor, id, std::string(1, char('z' - id)), 20 + id);
        DeleteRecord(cursor, numbers[3]);
        DeleteRecord(cursor, numbers[7]);
        delete cursor;
    }

    // The rows in physical order.
    std::vector<TPersonRow> PhysicalRows(const std::string& ATable = "people")
    {
        TOSPRAXCursor* cursor = NewCursor(ATable);
        cursor->OpenCursor();
        cursor->SelectIndexPos(PhysicalOrderPos);
        std::vector<TPersonRow> rows;
        std::vector<uint8_t> record = NewRecord(cursor);
        // Record numbers start at 1. The loop also meets the slots of deleted rows, which must be
        // readable too; the status check then drops them, so 8 of the 10 people come back.
        for (int32_t number = 1; number <= cursor->PhysicalRecordsUsed(); ++number) {
            EXPECT_TRUE(cursor->ReadRecordToBuffer(number, false, OSPRAXDirectionNone, record.data(), false));
            if (TOSPRAXCursor::GetRecordStatus(record.data()) == rsActive)
                rows.push_back({GetInteger(cursor, record, "ID"), GetString(cursor, record, "Name"),
                                TOSPRAXCursor::GetRecordID(record.data())});
        }
        delete cursor;
        return rows;
    }

    static std::vector<TPersonRow> SortedByID(std::vector<TPersonRow> ARows)
    {
        std::sort(ARows.begin(), ARows.end(), [](const auto& A, const auto& B) { return A.ID < B.ID; });
        return ARows;
    }

    // Runs OptimizeTable on a fresh exclusive cursor and returns the number of rows written. The
    // cursor must be closed afterwards whether the call succeeds or throws; an exception is passed
    // on once the cursor is deleted, so callers can test for it. AProgress must outlive the call,
    // as the callback appends through the pointer.
    int32_t Optimize(const std::string& AIndex, bool ASuppressBackups, std::vector<uint16_t>* AProgress = nullptr)
    {
        TOSPRAXCursor* cursor = NewCursor();
        cursor->SetExclusive(true);
        if (AProgress != nullptr)
            cursor->SetOnProgress([AProgress](uint16_t APercent) { AProgress->push_back(APercent); });
        int32_t written = 0;
        try {
            written = cursor->OptimizeTable(AIndex, ASuppressBackups, true);
        } catch (...) {
            EXPECT_FALSE(cursor->IsOpen());
            delete cursor;
            throw;
        }
        EXPECT_FALSE(cursor->IsOpen());
        delete cursor;
        return written;
    }
};

TEST_F(OSPRAXTableOpsTest, OptimizeRewritesInIndexOrderAndKeepsRecordIDs)
{
    FillPeople();
    const std::vector<TPersonRow> before = PhysicalRows();
    ASSERT_EQ(before.size(), 8u);
    std::vector<uint16_t> progress;
    Engine->Session->SetProgress(10);
    EXPECT_EQ(Optimize("", false, &progress), 8);
    std::vector<TPersonRow> after = PhysicalRows();
    // Primary order: the IDs ascend in the file, every row keeps its record ID, no free slot remains.
    EXPECT_EQ(after, SortedByID(before));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // The sorted check below accepts equal neighbours, so this count is what rules out a repeated
    // 100.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 1);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Without suppressed backups the old files stay under the backup names.
    TOSPRAXEngineManager& manager = Engine->Manager;
    EXPECT_TRUE(Exists("people", manager.DataBackupExtension()));
    EXPECT_TRUE(Exists("people", manager.IndexBackupExtension()));

    // By name (descending IDs): the file order follows the names, the indexes still find every row.
    EXPECT_EQ(Optimize("ByName", true), 8);
    after = PhysicalRows();
    ASSERT_EQ(after.size(), 8u);
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_LT(after[i - 1].Name, after[i].Name);
    EXPECT_EQ(SortedByID(after), SortedByID(before));
    // The first run left backups of both files behind, so their absence shows that a run with
    // suppressed backups also clears out those of an earlier run.
    EXPECT_FALSE(Exists("people", manager.DataBackupExtension()));
    EXPECT_FALSE(Exists("people", manager.IndexBackupExtension()));
    TOSPRAXCursor* cursor = OpenPeople();
    EXPECT_EQ(cursor->GetRecordCount(), 8);
    cursor->SetIndexName("ByName");
    std::vector<uint8_t> record = NewRecord(cursor);
    // The 0 passed as ID plays no part, as ByName looks at the name. "v" is 'z' minus 4, so the
    // row found must be ID 4.
    EXPECT_TRUE(cursor->Find(false, Person(cursor, 0, "v").data(), 1, false, 0, record.data()));
    EXPECT_EQ(GetInteger(cursor, record, "ID"), 4);
    delete cursor;
}

TEST_F(OSPRAXTableOpsTest, OptimizeNeedsAClosedExclusiveCursorAndAKnownIndex)
{
    FillPeople();
    TOSPRAXCursor* cursor = NewCursor();
    EXPECT_EQ(ErrorOf([&] { cursor->OptimizeTable("", false, false); }), OSPRAX_NEEDEXCLACCESS);
    // Set before the index name is tested, so that missing exclusive access cannot be the cause of
    // the second refusal.
    cursor->SetExclusive(true);
    EXPECT_EQ(ErrorOf([&] { cursor->OptimizeTable("NoSuchIndex", false, false); }), 10022);
    EXPECT_FALSE(cursor->IsOpen());
    cursor->OpenCursor();
    EXPECT_EQ(ErrorOf([&] { cursor->OptimizeTable("", false, false); }), OSPRAX_TABLEOPEN);
    delete cursor;
    EXPECT_EQ(PhysicalRows().size(), 8u);
}

// A failure at each step of the swap: before the old files move (1) or before the new ones move in (2) leaves the
// old table whole and readable; after the new table is in place (3) the new table stays.
TEST_F(OSPRAXTableOpsTest, FailedSwapStepsLeaveAReadableTable)
{
    FillPeople();
    // Kept in physical order: the shuffled append order identifies the old file, since a finished
    // rewrite by name would show descending IDs.
    const std::vector<TPersonRow> before = PhysicalRows();
    // The passes share one table. Steps 1 and 2 must leave it in its first state, so step 3 starts
    // from the same rows; after step 3 the rows lie in name order, which is why that pass compares
    // them by ID.
    for (int step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        // The hook throws at the chosen step and lets the earlier ones run for real. With 2 the
        // old files have already moved away and must be brought back.
        TOSPRAXCursor::SetSwapStepHook([step](int AStep) {
            if (AStep == step)
                throw std::runtime_error("injected");
        });
        EXPECT_THROW(Optimize("ByName", true), std::runtime_error);
        TOSPRAXCursor::SetSwapStepHook(nullptr);
        const std::vector<TPersonRow> rows = PhysicalRows();
        if (step < 3)
            EXPECT_EQ(rows, before);
        else
            EXPECT_EQ(SortedByID(rows), SortedByID(before));
        // Nothing of the rebuild is left in the private directory (but its database's lock file).
        for (const auto& entry : std::filesystem::directory_iterator(Private.Path()))
            EXPECT_EQ(entry.path().filename().string(), "osprax.lck");
    }
}

TEST_F(OSPRAXTableOpsTest, OptimizeOfAnInMemoryTableSwapsInMemory)
{
    TOSPRAXDatabaseManager* memory = Engine->Session->OpenDatabase("Memory", "", false, false, false);
    TOSPRAXCursor* cursor = NewCursor("people", memory);
    cursor->SetExclusive(true);
    TPeopleDefinition definition = PeopleDefinition();
    cursor->CreateTable({}, false, definition.Fields, definition.IndexCount, definition.Indexes, true);
    for (int32_t id : {3, 1, 2})
        AppendPerson(cursor, id, "p" + std::to_string(id));
    // OptimizeTable refuses an open cursor, so the one that created and filled the table is closed
    // first. The in-memory table has to survive while this cursor is closed, as the same object
    // reopens it below.
    cursor->CloseCursor();
    EXPECT_EQ(cursor->OptimizeTable("", true, false), 3);
    cursor->OpenCursor();
    std::vector<uint8_t> record = NewRecord(cursor);
    std::vector<int32_t> ids;
    // Nothing was deleted, so no status check is needed. The rows went in as 3, 1, 2 and must lie
    // as 1, 2, 3 after the rewrite by the primary index.
    for (int32_t number = 1; number <= cursor->PhysicalRecordsUsed(); ++number) {
        ASSERT_TRUE(cursor->ReadRecordToBuffer(number, false, OSPRAXDirectionNone, record.data(), false));
        ids.push_back(GetInteger(cursor, record, "ID"));
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
    delete cursor;
}

TEST_F(OSPRAXTableOpsTest, CopyTableVariants)
{
    FillPeople();
    TOSPRAXCursor* source = OpenPeople();
    // With indexes and data.
    source->CopyTable("", "full", true, false, true);
    // Without indexes: only the automatic record-ID primary index.
    source->CopyTable("", "plain", false, false, true);
    // Without data: an empty table of the same structure.
    source->CopyTable(Private.Path(), "empty", true, false, false);
    // The source is still open here, so a table lock left behind by one of the three copies would
    // show.
    EXPECT_FALSE(source->TableIsLocked());
    delete source;
    // Both sides are sorted, so file order does not count, but the record IDs do: a copy keeps
    // them even when the indexes are left out.
    EXPECT_EQ(SortedByID(PhysicalRows("full")), SortedByID(PhysicalRows()));
    EXPECT_EQ(SortedByID(PhysicalRows("plain")), SortedByID(PhysicalRows()));

    TOSPRAXCursor* full = NewCursor("full");
    full->OpenCursor();
    // IndexCount leaves out the primary index. The one counted here is ByName, and the plain copy
    // below reports 0 although it has its automatic primary index.
    EXPECT_EQ(full->IndexCount(), 1);
    EXPECT_FALSE(full->AutoPrimaryIndex());
    full->SetIndexName("ByName");
    EXPECT_EQ(full->GetRecordCount(), 8);
    delete full;
    TOSPRAXCursor* plain = NewCursor("plain");
    plain->OpenCursor();
    EXPECT_EQ(plain->IndexCount(), 0);
    EXPECT_TRUE(plain->AutoPrimaryIndex());
    delete plain;
    // The third copy went to Private, outside the database of the other tables, so that directory
    // is opened as a database of its own.
    TOSPRAXDatabaseManager* other = Engine->Session->OpenDatabase("other", Private.Path(), false, false, false);
    TOSPRAXCursor* empty = NewCursor("empty", other);
    empty->OpenCursor();
    EXPECT_EQ(empty->TotalRecordCount(), 0);
    EXPECT_EQ(empty->IndexCount(), 1);
    delete empty;

    // Copying onto an existing table replaces it.
    source = OpenPeople();
    // Until now full holds 8 rows and ByName. A copy with neither indexes nor data must leave 0 of
    // both, which shows that the target is replaced and not merged.
    source->CopyTable("", "full", false, false, false);
    delete source;
    full = NewCursor("full");
    full->OpenCursor();
    EXPECT_EQ(full->TotalRecordCount(), 0);
    EXPECT_EQ(full->IndexCount(), 0);
    delete full;
}

TEST_F(OSPRAXTableOpsTest, EmptyTableLeavesAnEmptyUsableTable)
{
    FillPeople();
    TOSPRAXCursor* cursor = OpenPeople();
    EXPECT_EQ(ErrorOf([&] { cursor->EmptyTable(); }), OSPRAX_NEEDEXCLACCESS);
    delete cursor;
    // EmptyTable works on a cursor that is open and exclusive, whereas OptimizeTable wants an
    // exclusive one that is closed.
    cursor = OpenPeople(true);
    cursor->EmptyTable();
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    EXPECT_EQ(cursor->PhysicalRecordsUsed(), 0);
    // The same open cursor can append at once. The row gets record ID 1 although ten rows were
    // appended before, so emptying the table restarts the numbering.
    AppendPerson(cursor, 1, "again");
    delete cursor;
    EXPECT_EQ(PhysicalRows(), (std::vector<TPersonRow>{{1, "again", 1}}));
}

TEST_F(OSPRAXTableOpsTest, RenameAndDeleteOfClosedAndOpenTables)
{
    FillPeople();
    TOSPRAXCursor* cursor = NewCursor();
    // Two different refusals follow. The closed cursor fails because the files are in use
    // elsewhere (OSPRAX_OSEACCES), the holder because it is open itself (OSPRAX_TABLEOPEN).
    TOSPRAXCursor* holder = OpenPeople();
    // Another cursor holds the table open.
    EXPECT_EQ(ErrorOf([&] { cursor->RenameTable("folk"); }), OSPRAX_OSEACCES);
    EXPECT_EQ(ErrorOf([&] { cursor->DeleteTable(); }), OSPRAX_OSEACCES);
    EXPECT_EQ(ErrorOf([&] { holder->RenameTable("folk"); }), OSPRAX_TABLEOPEN);
    delete holder;
    cursor->RenameTable("folk");
    EXPECT_FALSE(Exists("people", Engine->Manager.DataExtension()));
    EXPECT_EQ(PhysicalRows("folk").size(), 8u);
    // The cursor still names the old table, which is gone now.
    EXPECT_NE(ErrorOf([&] { cursor->DeleteTable(); }), 0);
    // RenameTable moves the files but leaves the cursor's own table name as it was, so the new
    // name must be set before the delete.
    cursor->SetTableName("folk");
    cursor->DeleteTable();
    // Nothing of either name stays behind, hidden files (the commits' spare journal) included.
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find("people"), std::string::npos) << name;
        EXPECT_EQ(name.find("folk"), std::string::npos) << name;
    }
    delete cursor;
}

TEST_F(OSPRAXTableOpsTest, DataHeaderOfOpenAndClosedTables)
{
    FillPeople();
    TOSPRAXCursor* cursor = NewCursor();
    TOSPRAXDataHeader closed;
    // Filled beforehand to tell a cleared password from an untouched one. The table is not
    // encrypted, so GetDataHeader must empty the string.
    std::string password = "x";
    cursor->GetDataHeader(closed, password);
    EXPECT_TRUE(password.empty());
    TOSPRAXIndexHeader index;
    // A marker value: GetIndexHeader leaves its argument alone while the cursor is closed, so 77
    // must survive, whereas GetDataHeader delivers the header even then. Once the cursor is open,
    // the real count of 1 replaces the marker.
    index.IndexCount = 77;
    cursor->GetIndexHeader(index);
    EXPECT_EQ(index.IndexCount, 77);
    cursor->OpenCursor();
    TOSPRAXDataHeader open;
    cursor->GetDataHeader(open, password);
    cursor->GetIndexHeader(index);
    EXPECT_EQ(index.IndexCount, 1);
    EXPECT_EQ(open.RecordCount, 8);
    EXPECT_EQ(closed.RecordCount, 8);
    EXPECT_EQ(closed.NextEndingRecord, open.NextEndingRecord);
    EXPECT_EQ(closed.VersionNum, 6);
    delete cursor;
}

TEST_F(OSPRAXTableOpsTest, DataHeaderAcceptsTheDefaultSignatureAndRejectsForeignOnes)
{
    FillPeople();
    // The table was written before this change and thus under the earlier signature; its header
    // must still be readable.
    Engine->Manager.SetSignature("another signature");
    TOSPRAXCursor* cursor = NewCursor();
    TOSPRAXDataHeader header;
    std::string password;
    cursor->GetDataHeader(header, password);
    EXPECT_EQ(header.RecordCount, 8);
    // A version byte of 7 and a foreign signature are refused.
    const std::string data = FileOf("people", Engine->Manager.DataExtension());
    {
        // Opening with in and out together keeps the rest of the file, where out alone would
        // truncate it. The inner block closes the stream, so the changed byte is written before
        // the cursor reads the header again.
        std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(9);
        file.put(char(0x55));
    }
    EXPECT_EQ(ErrorOf([&] { cursor->GetDataHeader(header, password); }), OSPRAX_BADSIGNATURE);
    {
        std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(8);
        file.put(char(7));
    }
    EXPECT_EQ(ErrorOf([&] { cursor->GetDataHeader(header, password); }), OSPRAX_BADSIGNATURE);
    cursor->SetTableName("missing");
    EXPECT_NE(ErrorOf([&] { cursor->GetDataHeader(header, password); }), 0);
    delete cursor;
}

TEST_F(OSPRAXTableOpsTest, DataHeaderOfOlderVersions)
{
    for (uint8_t version = 0; version <= 5; ++version) {
        SCOPED_TRACE(int(version));
        TOSPRAXOldDataHeader old;
        old.UpdateStamp = 17;
        old.BlobBlockSize = 1024;
        old.VersionNum = version;
        old.NextFreeRecord = 2;
        old.NextEndingRecord = 5;
        // This value, the description and the password depend on the version, so data from another
        // pass would not match.
        old.LastAutoIncID = 40 + version;
        old.RecordLength = 64;
        old.FieldCount = 3;
        old.BlobFieldCount = 1;
        old.LastUpdated = 45000.5;
        old.Description = "old table " + std::to_string(version);
        // Versions 1, 3 and 5 are encrypted, versions 0, 2 and 4 are not.
        old.Encrypted = version % 2 == 1;
        old.Password = old.Encrypted ? "secret" + std::to_string(version) : "";
        old.LocaleLanguage = 0x409;
        old.LocaleSort = 0;
        old.UserMajorVersion = 3;
        old.UserMinorVersion = 4;
        old.LastBlobSignature = 99;
        std::vector<uint8_t> bytes(600, 0);
        old.ToBytes(bytes.data());
        const std::string name = "old" + std::to_string(version);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the cursor reads it.
        std::ofstream(FileOf(name, Engine->Manager.DataExtension()), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // The scrambled strings are not stored in the clear.
        if (old.Encrypted) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find("secret"),
                      std::string::npos);
        }

        TOSPRAXCursor* cursor = NewCursor(name);
        TOSPRAXDataHeader header;
        std::string password;
        if (old.Encrypted) {
            int asked = 0;
            // The counter becomes 1 on the first call and 1 < 0 is false, so this handler declines
            // and the read must fail. The next handler adds the password to the session and
            // returns true, after which the same call succeeds.
            Engine->Session->SetOnPassword([&] { return ++asked < 0; });
            EXPECT_EQ(ErrorOf([&] { cursor->GetDataHeader(header, password); }), OSPRAX_NOTSUFFTABLERIGHTS);
            Engine->Session->SetOnPassword([&] {
                Engine->Session->AddPassword(old.Password);
                return true;
            });
        }
        cursor->GetDataHeader(header, password);
        // The handler holds a reference to old, a local of this pass, so it must be removed before
        // the pass ends.
        Engine->Session->SetOnPassword(nullptr);
        EXPECT_EQ(header.VersionNum, version);
        EXPECT_EQ(header.IndexPageSize, 4096);
        // The converted header reports 0 records although NextEndingRecord is 5. LastRecordID is
        // taken from the last auto-increment ID, for example 43 for version 3.
        EXPECT_EQ(header.RecordCount, 0);
        EXPECT_EQ(header.LastRecordID, old.LastAutoIncID);
        EXPECT_EQ(header.LastAutoIncID, old.LastAutoIncID);
        EXPECT_TRUE(MD5DigestsEqual(header.Digest, TMD5Digest{}));
        EXPECT_EQ(header.Description, old.Description);
        EXPECT_EQ(header.Encrypted, old.Encrypted);
        EXPECT_EQ(password, old.Password);
        EXPECT_EQ(header.RecordLength, 64);
        EXPECT_EQ(header.BlobBlockSize, 1024);
        EXPECT_EQ(header.LastBlobSignature, 99);
        EXPECT_EQ(header.UserMajorVersion, 3);
        EXPECT_EQ(header.UserMinorVersion, 4);
        EXPECT_EQ(header.LocaleID, int32_t(MakeLocaleID(0x409, 0)));
        delete cursor;
    }
}

// BLOB values survive an optimisation and a copy byte for byte; the space in use counts whole blocks per value and
// the free blocks.
TEST_F(OSPRAXTableOpsTest, BlobValuesAndBlobSpace)
{
    {
        TOSPRAXCursor* cursor = NewCursor("docs");
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Body", fdtBlob)};
        // Fields are numbered from 1 and KeyFields refers to these numbers: index slot 0 is the
        // primary index, here on field 1. The count of 0 passed to CreateTable stands for no
        // secondary index.
        fields[0].FieldNum = 1;
        fields[1].FieldNum = 2;
        TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFields[0] = 1;
        cursor->CreateTable({}, false, fields, 0, indexes, true);
        EXPECT_EQ(cursor->GetBlobSpaceUsed(), 0);
        const int32_t room = cursor->BlobBlockBufferSize();
        const int64_t block = cursor->BlobBlockSize();
        // Values of 1, room and room + 1 bytes, appended with IDs 3, 2, 1; the last one deleted afterwards.
        const std::vector<int32_t> sizes = {1, room, room + 1};
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::vector<uint8_t> record = NewRecord(cursor);
            // The index i runs from 0 to 2 and gives the IDs 3, 2, 1 with the fill letters a, b,
            // c. The rows thus lie against the primary order, and the optimisation has to turn
            // them round.
            SetInteger(cursor, record, "ID", int32_t(3 - i));
            std::vector<uint8_t> value(size_t(sizes[i]), uint8_t('a' + i));
            int32_t size = 0;
            // The order matters: the buffer is opened for the record and filled, AppendRecord then
            // stores the row, and the buffer is freed once the append no longer needs it.
            cursor->OpenBlob(2, record.data(), TOSPRAXBlobBuffer::omReadWrite, false, false, size);
            cursor->PutBlob(2, record.data(), 0, value.data(), int32_t(value.size()), false);
            cursor->AppendRecord(record.data());
            cursor->FreeBlob(2, record.data(), false, false);
        }
        // A value of 1 byte and one of exactly room bytes take one block each, and one byte more
        // needs a second block. That makes 4 blocks, counted at their full size.
        EXPECT_EQ(cursor->GetBlobSpaceUsed(), (1 + 1 + 2) * block);
        cursor->CloseCursor();
        delete cursor;
    }
    TOSPRAXCursor* cursor = NewCursor("docs");
    cursor->SetExclusive(true);
    EXPECT_EQ(cursor->OptimizeTable("", true, false), 3);
    cursor->OpenCursor();
    cursor->CopyTable("", "docs2", true, false, true);
    delete cursor;
    for (const std::string table : {"docs", "docs2"}) {
        SCOPED_TRACE(table);
        TOSPRAXCursor* reader = NewCursor(table);
        reader->OpenCursor();
        const int32_t room = reader->BlobBlockBufferSize();
        std::vector<uint8_t> record = NewRecord(reader);
        std::vector<int32_t> ids;
        for (int32_t number = 1; number <= reader->PhysicalRecordsUsed(); ++number) {
            ASSERT_TRUE(reader->ReadRecordToBuffer(number, false, OSPRAXDirectionNone, record.data(), true));
            const int32_t id = GetInteger(reader, record, "ID");
            ids.push_back(id);
            int32_t size = 0;
            reader->OpenBlob(2, record.data(), TOSPRAXBlobBuffer::omRead, false, false, size);
            std::vector<uint8_t> value(static_cast<size_t>(size));
            int32_t actual = 0;
            reader->GetBlob(2, record.data(), 0, value.data(), size, actual, false);
            reader->FreeBlob(2, record.data(), false, false);
            const std::vector<int32_t> sizes = {1, room, room + 1};
            // 3 minus the ID gives back the index of the append loop: ID 3 holds 1 byte of a, ID 2
            // room bytes of b, ID 1 room + 1 bytes of c. The last value spans two blocks, so it
            // also tests the chain between them.
            EXPECT_EQ(value, std::vector<uint8_t>(size_t(sizes[size_t(3 - id)]), uint8_t('a' + (3 - id))));
        }
        EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
        reader->CloseCursor();
        delete reader;
    }
}

} // namespace
