// Table cursor record editing: defaults, validity checks, auto-increment values, key violations, the record-hash
// check under both lock protocols, the error hook's retry and abort, failed edits that leave nothing behind, and a
// large table read back in every index order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_journal.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Edits single records through table cursors and checks what remains when an edit is refused. A
// record is a raw byte buffer of the cursor's record size: the helpers build the items table, open
// shared cursors on it and prepare a buffer that passes its checks, and the tests then append,
// modify or delete and compare error codes, counters and rows read back. An edit runs in a fixed
// order: read the row with GetCurrentRecord(buffer, false), start the edit with
// GetCurrentRecord(buffer, true), change the buffer, then call ModifyRecord. OpenItems needs
// CreateItems to have run first; the tests over the people table use the fixture's helpers
// instead.
class OSPRAXRecordsTest : public OSPRAXCursorTest {
protected:
    // items: ID auto-increment (primary key), Code String 10 (unique index "ByCode"), Qty Integer 0..100 required,
    // Guid String 40 default current_guid, Stamp Timestamp default CURRENT_TIME, Big LargeInt min -3000000000,
    // Flag Boolean minimum TRUE, Note String 20 default "none".
    void CreateItems()
    {
        TOSPRAXCursor* cursor = NewCursor("items");
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger, 0, fstAutoInc),
                                          MakeField("Code", fdtString, 10),
                                          MakeField("Qty", fdtInteger),
                                          MakeField("Guid", fdtString, 40),
                                          MakeField("Stamp", fdtTimestamp),
                                          MakeField("Big", fdtLargeInt),
                                          MakeField("Flag", fdtBoolean),
                                          MakeField("Note", fdtString, 20)};
        // Field numbers count from 1 while the vector counts from 0, so fields[2] is field 3 (Qty)
        // and fields[6] is field 7 (Flag). The index keys below and the literal numbers passed to
        // PutPhysicalField and GetPhysicalField in the tests are these 1-based numbers, so
        // inserting a field in the middle shifts them.
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        // Limits and defaults are given as text whatever the type of the field. Both limits are
        // inclusive: 0 and 100 are accepted for Qty, -1 and 101 are refused.
        fields[2].Required = true;
        fields[2].Minimum = "0";
        fields[2].Maximum = "100";
        fields[3].Default = "current_guid";
        fields[4].Default = "CURRENT_TIME";
        fields[5].Minimum = "-3000000000";
        fields[6].Minimum = "TRUE";
        fields[7].Default = "none";
        // Entry 0 is the primary index and entry 1 the unique index on field 2; the 1 passed to
        // CreateTable below matches the single index beyond the primary. Unset key fields stay
        // zero from the value initialisation.
        TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFields[0] = 1;
        indexes[1].IndexName = "ByCode";
        indexes[1].KeyFields[0] = 2;
        indexes[1].KeyUnique = true;
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = 1024;
        cursor->CreateTable(settings, false, fields, 1, indexes, false);
        // The exclusive creator has to be gone before OpenItems opens the table shared.
        delete cursor;
    }

    TOSPRAXCursor* OpenItems()
    {
        TOSPRAXCursor* cursor = NewCursor("items");
        cursor->OpenCursor();
        return cursor;
    }

    // A new item with defaults, a code and a quantity (flag TRUE so that it passes the minimum).
    static std::vector<uint8_t> Item(TOSPRAXCursor* ACursor, const std::string& ACode, int32_t AQty)
    {
        std::vector<uint8_t> record(ACursor->RecordSize(), 0);
        // InitRecord comes before the setters because it fills in the defaults; the test's own
        // values then go on top. The ID stays blank, which is what makes the append assign the
        // next auto-increment value.
        ACursor->InitRecord(record.data());
        SetString(ACursor, record, "Code", ACode);
        SetInteger(ACursor, record, "Qty", AQty);
        // A boolean field is two bytes wide, so the value has to be a 16-bit integer; a one-byte
        // bool would let the put read past it.
        const uint16_t yes = 1;
        ACursor->PutPhysicalField(7, record.data(), reinterpret_cast<const uint8_t*>(&yes));
        return record;
    }

    // Turns the engine error raised by an action into its code, so that a test can compare
    // refusals in one line.
    static uint16_t ErrorOf(const std::function<void()>& AAction) { return EngineErrorCode(AAction); }
};

TEST_F(OSPRAXRecordsTest, DefaultsAndFieldWrites)
{
    CreateItems();
    TOSPRAXCursor* cursor = OpenItems();
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    cursor->InitRecord(record.data());
    bool blank = false;
    std::vector<uint8_t> value(64, 0);
    cursor->GetPhysicalField(4, record.data(), blank, value.data());
    const std::string guid(reinterpret_cast<const char*>(value.data()));
    EXPECT_FALSE(blank);
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters, which fits the field's 40.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_EQ(guid.back(), '}');
    cursor->GetPhysicalField(5, record.data(), blank, value.data());
    double stamp = 0;
    std::memcpy(&stamp, value.data(), sizeof(stamp));
    // A timestamp is a double counting milliseconds, 86400000 to the day. CURRENT_TIME carries a
    // time without today's date, so 06:00 is stored as 86400000 * 693594 + 21600000, and the value
    // must fall between the start of that day and the start of the next.
    EXPECT_LT(stamp, 86400000.0 * 693595); // the time of day on 1899-12-30 (day 693594)
    EXPECT_GE(stamp, 86400000.0 * 693594);
    EXPECT_EQ(GetString(cursor, record, "Note"), "none");
    // With a null value pointer the call reports just the blank flag. InitRecord leaves the ID
    // blank; the number is assigned on append.
    cursor->GetPhysicalField(1, record.data(), blank, nullptr);
    EXPECT_TRUE(blank);
    // Strings: trailing blanks go, only blanks store blank; the record ID pseudo field reads the header bytes.
    cursor->PutPhysicalField(8, record.data(), reinterpret_cast<const uint8_t*>("ab   "));
    EXPECT_EQ(GetString(cursor, record, "Note"), "ab");
    cursor->PutPhysicalField(8, record.data(), reinterpret_cast<const uint8_t*>("    "));
    cursor->GetPhysicalField(8, record.data(), blank, nullptr);
    EXPECT_TRUE(blank);
    // With trimming suppressed, blanks count as content: two of them now make a value that is not
    // blank, where four were stored as blank a moment ago.
    cursor->SetSuppressFieldTrimming(true);
    cursor->PutPhysicalField(8, record.data(), reinterpret_cast<const uint8_t*>("  "));
    cursor->GetPhysicalField(8, record.data(), blank, nullptr);
    EXPECT_FALSE(blank);
    // A boolean is normalised to 0 or 1.
    const uint16_t seven = 7;
    cursor->PutPhysicalField(7, record.data(), reinterpret_cast<const uint8_t*>(&seven));
    cursor->GetPhysicalField(7, record.data(), blank, value.data());
    EXPECT_EQ(value[0], 1);
    EXPECT_EQ(value[1], 0);
    TOSPRAXCursor::PutRecordID(4711, record.data());
    cursor->GetPhysicalField(RecordIDFieldNum, record.data(), blank, value.data());
    EXPECT_FALSE(blank);
    EXPECT_EQ(GetLEInt32(value.data()), 4711);
}

TEST_F(OSPRAXRecordsTest, ValidityChecksAndKeyViolationsWriteNothing)
{
    CreateItems();
    TOSPRAXCursor* cursor = OpenItems();
    std::vector<uint8_t> record = Item(cursor, "A", 5);
    cursor->AppendRecord(record.data());
    EXPECT_EQ(cursor->TotalRecordCount(), 1);

    // Pairs a change that spoils one field of an otherwise valid record with the error code that
    // the append must then raise.
    struct TCase {
        std::function<void(std::vector<uint8_t>&)> Change;
        uint16_t Code;
    };
    // One below the limit. Both numbers lie outside the 32-bit range, so the check has to compare
    // them as 64-bit values.
    const int64_t belowMinimum = -3000000001LL;
    const int64_t minimum = -3000000000LL;
    const TCase cases[] = {
        {[&](std::vector<uint8_t>& r) { cursor->PutPhysicalField(3, r.data(), nullptr); }, OSPRAX_REQDERR},
        {[&](std::vector<uint8_t>& r) { SetInteger(cursor, r, "Qty", -1); }, OSPRAX_MINVALERR},
        {[&](std::vector<uint8_t>& r) { SetInteger(cursor, r, "Qty", 101); }, OSPRAX_MAXVALERR},
        {[&](std::vector<uint8_t>& r) {
             cursor->PutPhysicalField(6, r.data(), reinterpret_cast<const uint8_t*>(&belowMinimum));
         },
         OSPRAX_MINVALERR},
        {[&](std::vector<uint8_t>& r) {
             const uint16_t no = 0;
             cursor->PutPhysicalField(7, r.data(), reinterpret_cast<const uint8_t*>(&no));
         },
         OSPRAX_MINVALERR},
        {[&](std::vector<uint8_t>& r) { SetString(cursor, r, "Code", "A"); }, OSPRAX_KEYVIOL},
    };
    for (const TCase& c : cases) {
        // The record starts with the unused code "B", so the changed field is the sole reason for
        // a refusal; the last case sets the code back to "A" to collide with the stored record.
        std::vector<uint8_t> bad = Item(cursor, "B", 5);
        c.Change(bad);
        EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(bad.data()); }), c.Code);
        EXPECT_EQ(cursor->TotalRecordCount(), 1);
        // The total could be right although a slot was used up, so the physical count is checked
        // as well: a refused append must not take a record from the file.
        EXPECT_EQ(cursor->PhysicalRecordsUsed(), 1);
    }
    try {
        std::vector<uint8_t> duplicate = Item(cursor, "A", 1);
        cursor->AppendRecord(duplicate.data());
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorIndexName(), "ByCode");
    }
    // The boundaries themselves pass.
    std::vector<uint8_t> edge = Item(cursor, "C", 100);
    cursor->PutPhysicalField(6, edge.data(), reinterpret_cast<const uint8_t*>(&minimum));
    cursor->AppendRecord(edge.data());
    EXPECT_EQ(cursor->TotalRecordCount(), 2);
    // A fresh cursor sees exactly the two records in both indexes.
    TOSPRAXCursor* reader = OpenItems();
    EXPECT_EQ(reader->GetRecordCount(), 2);
    // Reading through the second index shows keys that a refused append might have left behind:
    // the bad records carried code "B", which would turn up between "A" and "C".
    reader->SetIndexName("ByCode");
    std::vector<uint8_t> row(reader->RecordSize(), 0);
    reader->SetToBegin();
    std::vector<std::string> codes;
    while (reader->GetNextRecord(row.data()) == 0)
        codes.push_back(GetString(reader, row, "Code"));
    EXPECT_EQ(codes, (std::vector<std::string>{"A", "C"}));
}

TEST_F(OSPRAXRecordsTest, AutoIncrementValues)
{
    CreateItems();
    TOSPRAXCursor* cursor = OpenItems();
    std::vector<uint8_t> first = Item(cursor, "A", 1);
    cursor->AppendRecord(first.data());
    std::vector<uint8_t> row(cursor->RecordSize(), 0);
    ASSERT_EQ(cursor->GetCurrentRecord(row.data(), false), 0);
    EXPECT_EQ(GetInteger(cursor, row, "ID"), 1);
    std::vector<uint8_t> given = Item(cursor, "B", 1);
    // An ID given by the caller is kept and moves the counter on: 1 was assigned, 100 is given,
    // the next blank ID becomes 101 and the appended clone gets 102.
    SetInteger(cursor, given, "ID", 100);
    cursor->AppendRecord(given.data());
    // The last value is tracked on the cursor and on its session, and a given value counts as well
    // as an assigned one.
    EXPECT_EQ(cursor->LastAutoIncID(), 100);
    EXPECT_EQ(cursor->SessionManager()->SessionLastAutoInc(), 100);
    std::vector<uint8_t> next = Item(cursor, "C", 1);
    cursor->AppendRecord(next.data());
    ASSERT_EQ(cursor->GetCurrentRecord(row.data(), false), 0);
    EXPECT_EQ(GetInteger(cursor, row, "ID"), 101);
    // A clone leaves the auto-increment field blank, so that appending it gives the next value.
    std::vector<uint8_t> clone(cursor->RecordSize(), 0);
    ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), 0);
    bool blank = false;
    cursor->GetPhysicalField(1, clone.data(), blank, nullptr);
    EXPECT_TRUE(blank);
    EXPECT_EQ(GetString(cursor, clone, "Code"), "C");
    // The clone copies the code too, and ByCode is unique, so appending it with "C" still in place
    // would be a key violation.
    SetString(cursor, clone, "Code", "D");
    cursor->AppendRecord(clone.data());
    ASSERT_EQ(cursor->GetCurrentRecord(row.data(), false), 0);
    EXPECT_EQ(GetInteger(cursor, row, "ID"), 102);
}

TEST_F(OSPRAXRecordsTest, ChangedRecordsUnderBothLockProtocols)
{
    CreateItems();
    // Both rounds use the same table. A round deletes the record it added, so the next one starts
    // empty and stepping back from the end finds the record just appended.
    for (uint8_t protocol : {uint8_t(0), uint8_t(1)}) {
        Database->SessionManager()->SetLockProtocol(protocol);
        TOSPRAXCursor* first = OpenItems();
        TOSPRAXCursor* second = OpenItems();
        const std::string code = protocol == 0 ? "P" : "O";
        std::vector<uint8_t> record = Item(first, code, 1);
        first->AppendRecord(record.data());
        std::vector<uint8_t> mine(first->RecordSize(), 0);
        std::vector<uint8_t> theirs(second->RecordSize(), 0);
        second->SetToEnd();
        ASSERT_EQ(second->GetPriorRecord(theirs.data()), 0);
        first->SetToEnd();
        ASSERT_EQ(first->GetPriorRecord(mine.data()), 0);
        // The second cursor changes the record after the first one read it.
        ASSERT_EQ(second->GetCurrentRecord(theirs.data(), true), 0);
        SetInteger(second, theirs, "Qty", 50);
        second->ModifyRecord(theirs.data());
        // The first cursor's copy still holds quantity 1 while the stored row has 50. The mismatch
        // is found when the edit starts, under both protocols, before anything is changed.
        EXPECT_EQ(ErrorOf([&] { first->GetCurrentRecord(mine.data(), true); }), OSPRAX_KEYORRECDELETED);
        if (protocol == 1) {
            // Optimistic: the edit starts on a fresh copy, and the record changes again before the write.
            ASSERT_EQ(first->GetCurrentRecord(mine.data(), false), 0);
            ASSERT_EQ(first->GetCurrentRecord(mine.data(), true), 0);
            SetInteger(first, mine, "Qty", 60);
            // The second cursor must be able to start and finish an edit while the first cursor's
            // edit is open. The stored quantity goes from 50 to 70, so the first cursor's write of
            // 60, based on the 50 it read, is refused at ModifyRecord instead of at the start of
            // the edit.
            ASSERT_EQ(second->GetCurrentRecord(theirs.data(), true), 0);
            SetInteger(second, theirs, "Qty", 70);
            second->ModifyRecord(theirs.data());
            EXPECT_EQ(ErrorOf([&] { first->ModifyRecord(mine.data()); }), OSPRAX_KEYORRECDELETED);
        }
        // The edit is abandoned; a fresh read and edit succeeds, and the record lock was given back.
        first->CancelRecord();
        ASSERT_EQ(first->GetCurrentRecord(mine.data(), false), 0);
        ASSERT_EQ(first->GetCurrentRecord(mine.data(), true), 0);
        SetInteger(first, mine, "Qty", 80);
        first->ModifyRecord(mine.data());
        // The second cursor's buffer is out of date since the first wrote 80. It is read again so
        // that the delete below has a current copy, while the append buffer with its original
        // quantity of 1 serves as the stale one.
        ASSERT_EQ(second->GetCurrentRecord(theirs.data(), false), 0);
        EXPECT_EQ(GetInteger(second, theirs, "Qty"), 80);
        // Deleting with a stale copy fails, with the current copy succeeds.
        EXPECT_EQ(ErrorOf([&] { second->DeleteRecord(record.data()); }), OSPRAX_KEYORRECDELETED);
        second->DeleteRecord(theirs.data());
        // The table is empty again, so the first cursor, which stood on the deleted record, has no
        // row to show.
        EXPECT_EQ(first->GetCurrentRecord(mine.data(), false), OSPRAX_NOCURRREC);
        delete first;
        delete second;
    }
    // Deleting in an empty view.
    TOSPRAXCursor* cursor = OpenItems();
    std::vector<uint8_t> none(cursor->RecordSize(), 0);
    EXPECT_EQ(ErrorOf([&] { cursor->DeleteRecord(none.data()); }), OSPRAX_NOCURRREC);
}

TEST_F(OSPRAXRecordsTest, ErrorHookRetriesAndAborts)
{
    CreateItems();
    TOSPRAXCursor* cursor = OpenItems();
    TOSPRAXEngineManager* engine = &Engine->Manager;
    int beforeTriggers = 0;
    int failures = 0;
    // The hook's response decides what follows a failure: 2 runs the operation again, 1 ends it
    // with EOSPRAXAbort, 0 lets the original error through. The hook captures this variable by
    // reference, so assigning it later changes the next response.
    uint8_t answer = 2;
    // Throws on the first call with trigger type 0 and lets later ones pass. The type is tested
    // before the increment, so other trigger types do not disturb the count.
    engine->SetOnTrigger([&](uint8_t ATriggerType, TOSPRAXSessionManager*, TOSPRAXDatabaseManager*, TOSPRAXCursor*,
                             int32_t, uint8_t*, uint8_t*) {
        if (ATriggerType == 0 && ++beforeTriggers == 1)
            throw std::runtime_error("first attempt fails");
    });
    engine->SetOnError([&](uint8_t AErrorType, TOSPRAXSessionManager*, TOSPRAXDatabaseManager*, TOSPRAXCursor*,
                           int32_t ARecordNumber, uint8_t*, const std::exception&, uint8_t& AResponse) {
        EXPECT_EQ(AErrorType, 0);
        EXPECT_EQ(ARecordNumber, -1);
        ++failures;
        AResponse = answer;
    });
    std::vector<uint8_t> record = Item(cursor, "R", 1);
    cursor->AppendRecord(record.data());
    // The first attempt raises the count to 1 and fails, the error hook answers 2, and the second
    // attempt raises it to 2 and succeeds. One failure and one stored record show that the retry
    // repeated the whole append without adding the record twice.
    EXPECT_EQ(beforeTriggers, 2);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(cursor->TotalRecordCount(), 1);
    // Abort: a silent abort instead of the error; nothing written.
    answer = 1;
    std::vector<uint8_t> duplicate = Item(cursor, "R", 1);
    EXPECT_THROW(cursor->AppendRecord(duplicate.data()), EOSPRAXAbort);
    answer = 0;
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(duplicate.data()); }), OSPRAX_KEYVIOL);
    EXPECT_EQ(cursor->TotalRecordCount(), 1);
    // Both hooks refer to local variables of this test, so they have to be removed before those go
    // out of scope.
    engine->SetOnTrigger(nullptr);
    engine->SetOnError(nullptr);
}

TEST_F(OSPRAXRecordsTest, FailedEditLeavesNothingInTheCaches)
{
    CreateItems();
    TOSPRAXCursor* cursor = OpenItems();
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> record = Item(cursor, "K" + std::to_string(i), i);
        cursor->AppendRecord(record.data());
    }
    // Free a record so that the next append takes it from the free chain.
    std::vector<uint8_t> row(cursor->RecordSize(), 0);
    // Record 2 in ID order is "K1". Deleting it leaves four records and a free chain that is not
    // empty, so the failing append has to change the chain's head as well as the counters.
    ASSERT_TRUE(cursor->SetToRecordNumber(2));
    ASSERT_EQ(cursor->GetCurrentRecord(row.data(), false), 0);
    cursor->DeleteRecord(row.data());
    const int32_t freeHead = cursor->NextFreeRecordNumber();
    ASSERT_NE(freeHead, 0);
    // The flush fails half-way, after the record and its keys went into the caches.
    int writes = 0;
    // The hook returns how many bytes the write should achieve. The second write after the hook is
    // set stops at half, so 1024 bytes would end at 512; the other writes go through in full.
    SetTableWriteHook([&](const std::string&, int64_t, int32_t ACount) { return ++writes == 2 ? ACount / 2 : ACount; });
    std::vector<uint8_t> record = Item(cursor, "NEW", 9);
    EXPECT_EQ(ErrorOf([&] { cursor->AppendRecord(record.data()); }), OSPRAX_WRITEERR);
    SetTableWriteHook(nullptr);
    // Header counters and the caches show the state before the failed append; the same append works now.
    cursor->ForceRefresh();
    EXPECT_EQ(cursor->TotalRecordCount(), 4);
    EXPECT_EQ(cursor->NextFreeRecordNumber(), freeHead);
    // The same buffer is used again on purpose: a "NEW" key left in ByCode by the failed append
    // would make this one a key violation.
    cursor->AppendRecord(record.data());
    EXPECT_EQ(cursor->TotalRecordCount(), 5);
    TOSPRAXCursor* reader = OpenItems();
    reader->SetIndexName("ByCode");
    EXPECT_EQ(IndexOrder(reader).size(), 5u);
}

TEST_F(OSPRAXRecordsTest, ALargeTableReadsBackInEveryIndexOrder)
{
    CreatePeople(4096);
    TOSPRAXCursor* cursor = OpenPeople(true);
    // 20,000 records by default (seconds under the sanitizers); OSPRAX_LARGE_RECORDS sets another count.
    const char* setting = std::getenv("OSPRAX_LARGE_RECORDS");
    // Text that is not a number makes atoi return 0, which the lower bound turns into one record,
    // so the loops and comparisons below still have something to work on.
    const int32_t Count = setting != nullptr ? std::max(1, std::atoi(setting)) : 20000;
    // The fixed seed repeats the same sequence of IDs and names on each run, so a failure can be
    // reproduced.
    std::mt19937 random(11);
    std::vector<int32_t> ids(Count);
    // The IDs are the distinct odd numbers 1, 3, 5 and so on, up to 39999 for 20,000 records.
    // Shuffling them makes the inserts land all over the primary index instead of at its end.
    for (int32_t i = 0; i < Count; ++i)
        ids[size_t(i)] = i * 2 + 1;
    std::shuffle(ids.begin(), ids.end(), random);
    std::vector<std::pair<std::string, int32_t>> byName;
    std::vector<uint8_t> record = NewRecord(cursor);
    for (int32_t i = 0; i < Count; ++i) {
        // With 5000 possible names for 20,000 records a name occurs about four times on average,
        // so the name index has to keep many equal keys in order.
        const std::string name = "N" + std::to_string(random() % 5000);
        record = Person(cursor, ids[size_t(i)], name, 20);
        cursor->AppendRecord(record.data(), false);
        // In a new table the append at loop index i gets record ID i + 1. Sorting the pairs by
        // name and then by that number gives the order in which the index must return equal names.
        byName.emplace_back(name, i + 1);
    }
    std::sort(byName.begin(), byName.end());
    std::vector<int32_t> sortedIDs = ids;
    std::sort(sortedIDs.begin(), sortedIDs.end());
    delete cursor;
    TOSPRAXCursor* reader = OpenPeople();
    std::vector<uint8_t> row = NewRecord(reader);
    reader->SetToBegin();
    std::vector<int32_t> read;
    while (reader->GetNextRecord(row.data()) == 0)
        read.push_back(GetInteger(reader, row, "ID"));
    EXPECT_EQ(read, sortedIDs);
    reader->SetIndexName("ByName");
    reader->SetToBegin();
    size_t position = 0;
    bool same = true;
    // The bound keeps byName[position] valid should the index return more rows than were added.
    // Mismatches are gathered in one flag, so a wrong order gives one failure rather than
    // thousands.
    while (reader->GetNextRecord(row.data()) == 0 && position < byName.size()) {
        same = same && GetString(reader, row, "Name") == byName[position].first &&
               TOSPRAXCursor::GetRecordID(row.data()) == byName[position].second;
        ++position;
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(position, byName.size());
}

TEST_F(OSPRAXRecordsTest, AppendStandsOnTheNewRecordInTheActiveIndex)
{
    // Random IDs and few names in small index pages (three levels and many splits): after each append the cursor
    // stands on the new record with its number in the order of the active index, in and outside transactions,
    // shared and exclusive, and the neighbours it steps to are the record's neighbours in that order.
    struct TCase {
        const char* Index;
        bool Exclusive;
        bool Transactions;
    };
    int table = 0;
    for (const TCase& c : {TCase{"", false, false}, TCase{"ByName", false, true}, TCase{"", true, true},
                           TCase{"ByName", true, false}}) {
        SCOPED_TRACE(testing::Message() << "index '" << c.Index << "' exclusive " << c.Exclusive);
        // Each case gets its own new table, because the checks below rely on the n-th append being
        // physical record n.
        const std::string name = "people" + std::to_string(++table);
        CreatePeople(1024, name);
        TOSPRAXCursor* cursor = NewCursor(name);
        cursor->SetExclusive(c.Exclusive);
        cursor->OpenCursor();
        cursor->SetIndexName(c.Index);
        const bool byName = std::string(c.Index) == "ByName";
        std::mt19937 random(21);
        // The order of the active index: by ID, or by name and then record ID (the n-th append's ID is n); with
        // the ID of each.
        std::set<std::tuple<std::string, int32_t, int32_t>> order;
        std::vector<uint8_t> row = NewRecord(cursor);
        const int32_t count = 700;
        for (int32_t i = 1; i <= count && !HasFailure(); ++i) {
            // Transactions start at appends 1, 101, 201 and so on and commit at 100, 200 and so
            // on. The count of 700 is a multiple of 100, so the last one is committed before the
            // cursor is deleted.
            if (c.Transactions && i % 100 == 1)
                Database->StartTransaction(false);
            const int32_t id = int32_t(random() % 1000000) * 2 + 1;
            const std::string person = "N" + std::to_string(random() % 40);
            std::vector<uint8_t> record = Person(cursor, id, person);
            cursor->AppendRecord(record.data());
            // In ID order the first element is the same for all entries, so the ID in the second
            // decides; in name order the append number breaks ties. If the third append has the
            // name "N7", its entry is ("N7", 3, its ID).
            const auto entry = std::make_tuple(byName ? person : std::string(), byName ? i : id, id);
            order.insert(entry);
            const auto at = order.find(entry);
            // The set holds the rows appended so far in index order, so the distance from its
            // start plus 1 is the record number the cursor must report; the smallest entry gives
            // 1.
            EXPECT_EQ(cursor->GetRecordNumber(), std::distance(order.begin(), at) + 1);
            EXPECT_EQ(cursor->GetPhysicalRecordNumber(), i);
            ASSERT_EQ(cursor->GetCurrentRecord(row.data(), false), 0);
            EXPECT_EQ(GetInteger(cursor, row, "ID"), id);
            // One step forward, then two back: the first step back returns to the new record, also
            // from past the end, and the second reaches its predecessor. The first record in the
            // order has none, so nothing is compared there. At multiples of 100 this runs before
            // the commit, still inside the transaction.
            if (i % 50 == 0) {
                const uint16_t next = cursor->GetNextRecord(row.data());
                if (std::next(at) == order.end()) {
                    EXPECT_EQ(next, OSPRAX_EOF);
                } else {
                    EXPECT_EQ(GetInteger(cursor, row, "ID"), std::get<2>(*std::next(at)));
                }
                cursor->GetPriorRecord(row.data());
                cursor->GetPriorRecord(row.data());
                if (at != order.begin()) {
                    EXPECT_EQ(GetInteger(cursor, row, "ID"), std::get<2>(*std::prev(at)));
                }
            }
            if (c.Transactions && i % 100 == 0)
                Database->CommitTransaction(false, true, false);
        }
        delete cursor;
    }
}

TEST_F(OSPRAXRecordsTest, LocksOfExclusiveAndSharedCursors)
{
    CreateItems();
    TOSPRAXCursor* cursor = OpenItems();
    std::vector<uint8_t> record = Item(cursor, "L", 1);
    cursor->AppendRecord(record.data());
    cursor->LockRecord(0);
    EXPECT_TRUE(cursor->RecordIsLocked());
    // The record lock leaves no table read lock behind: a write of this session still gets through.
    std::vector<uint8_t> other = Item(cursor, "M", 2);
    TOSPRAXCursor* second = OpenItems();
    // The buffer was prepared through the other cursor; both are open on the same table and share
    // its record layout.
    second->AppendRecord(other.data());
    cursor->UnlockRecord(0);
    EXPECT_FALSE(cursor->RecordIsLocked());
    cursor->LockTable();
    EXPECT_TRUE(cursor->TableIsLocked());
    // Table locks do not nest: a second request by the cursor that already holds the lock is
    // refused, and the single unlock below releases it.
    EXPECT_EQ(EngineErrorCode([&] { cursor->LockTable(); }), OSPRAX_LOCKED);
    cursor->UnlockTable();
    EXPECT_FALSE(cursor->TableIsLocked());
    EXPECT_TRUE(cursor->LockSemaphore(7));
    EXPECT_TRUE(cursor->UnlockSemaphore(7));
    // Both shared cursors are closed first, since exclusive use needs the table to itself.
    delete cursor;
    delete second;
    // An exclusive cursor takes no locks at all.
    TOSPRAXCursor* exclusive = NewCursor("items");
    exclusive->SetExclusive(true);
    exclusive->OpenCursor();
    exclusive->SetToBegin();
    std::vector<uint8_t> row(exclusive->RecordSize(), 0);
    ASSERT_EQ(exclusive->GetNextRecord(row.data()), 0);
    exclusive->LockRecord(0);
    EXPECT_FALSE(exclusive->RecordIsLocked());
    exclusive->LockTable();
    EXPECT_FALSE(exclusive->TableIsLocked());
    // An edit has to run from start to flush with no lock held, because the exclusive open already
    // keeps others out.
    ASSERT_EQ(exclusive->GetCurrentRecord(row.data(), true), 0);
    SetInteger(exclusive, row, "Qty", 3);
    exclusive->ModifyRecord(row.data());
    exclusive->FlushBuffers(true, false, true, true, false);
}

} // namespace

namespace {

TEST_F(OSPRAXRecordsTest, ExpressionFieldsFollowTheirColumns)
{
    CreatePeople();
    TOSPRAXCursor* cursor = OpenPeople();
    std::vector<uint8_t> amy = Person(cursor, 1, "Amy", 41);
    cursor->AppendRecord(amy.data());
    std::vector<uint8_t> bob = Person(cursor, 2, "Bob", 7);
    cursor->AppendRecord(bob.data());
    // AgeNext = Age + 1 and Echo = Name, after the three table fields.
    TOSPRAXExprToken age;
    // The expression trees are built by hand from local tokens that point at each other: sum
    // refers to age and one. The mapping stores raw pointers to the roots, so these variables must
    // outlive its use by the cursor.
    age.TokenType = etFIELD;
    age.FieldName = "Age";
    age.FieldNumber = 3;
    age.DataType = fdtInteger;
    TOSPRAXExprToken one;
    one.TokenType = etCONST;
    one.DataType = fdtInteger;
    // The size is set before the constant's bytes are written through Value().
    one.SetDataSize(4);
    PutLEInt32(one.Value(), 1);
    TOSPRAXExprToken sum;
    sum.TokenType = etBINARY;
    sum.TokenOperator = eoADD;
    sum.DataType = fdtInteger;
    sum.LeftExpToken = &age;
    sum.RightExpToken = &one;
    TOSPRAXExprToken name;
    name.TokenType = etFIELD;
    name.FieldName = "Name";
    name.FieldNumber = 2;
    name.DataType = fdtString;
    TOSPRAXFieldDefinitions mapping = {*cursor->GetFieldDefinition(1), *cursor->GetFieldDefinition(2),
                                       *cursor->GetFieldDefinition(3), MakeField("AgeNext", fdtInteger),
                                       MakeField("Echo", fdtString, 20)};
    // GetField and PutField below take the 1-based position in the mapping, not this number:
    // AgeNext is read as field 4 although its FieldNum is 10, and Echo as field 5 with FieldNum
    // 11.
    mapping[3].FieldNum = 10;
    mapping[3].ExpressionField = true;
    mapping[3].ExpressionTokens = &sum;
    mapping[4].FieldNum = 11;
    mapping[4].ExpressionField = true;
    mapping[4].ExpressionTokens = &name;
    cursor->SetFieldMapping(mapping);
    std::vector<uint8_t> record(cursor->RecordSize(), 0);
    cursor->SetToBegin();
    // A null buffer moves the cursor without returning the row; the next call then fetches it.
    ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
    std::vector<uint8_t> value(32, 0);
    bool blank = true;
    cursor->GetField(4, record.data(), blank, value.data());
    EXPECT_FALSE(blank);
    EXPECT_EQ(GetLEInt32(value.data()), 42);
    cursor->GetField(5, record.data(), blank, value.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.data())), "Amy");
    // Changing a column recomputes the fields computed from it; a blank column gives blank results.
    std::vector<uint8_t> age7(4, 0);
    PutLEInt32(age7.data(), 7);
    // This changes the buffer alone, from 41 to 7, and AgeNext follows from 42 to 8. Nothing is
    // posted, so the stored row keeps 41 and the later read of Amy gives 42 again.
    cursor->PutField(3, record.data(), age7.data());
    cursor->GetField(4, record.data(), blank, value.data());
    EXPECT_EQ(GetLEInt32(value.data()), 8);
    cursor->PutField(2, record.data(), nullptr);
    cursor->GetField(5, record.data(), blank, nullptr);
    EXPECT_TRUE(blank);
    // Expression fields are not written by ordinary puts.
    cursor->PutField(4, record.data(), age7.data());
    cursor->GetField(4, record.data(), blank, value.data());
    EXPECT_EQ(GetLEInt32(value.data()), 8);

    // Every read of a row carries its computed fields: steps both ways, the ends, and the row just posted.
    const auto ageNext = [&](const std::vector<uint8_t>& ARecord) {
        // Returns -1 for a blank field, so that a blank result can be told from the computed ages
        // used here.
        bool isBlank = true;
        std::vector<uint8_t> field(8, 0);
        cursor->GetField(4, ARecord.data(), isBlank, field.data());
        return isBlank ? -1 : GetLEInt32(field.data());
    };
    std::vector<uint8_t> row(cursor->RecordBufferSize(), 0);
    // Stepping back from the end meets Bob first (7 + 1 = 8), then Amy (41 + 1 = 42), and the step
    // forward returns to Bob. The next step runs off the end, and the computed field must then be
    // blank instead of keeping Bob's 8.
    cursor->SetToEnd();
    ASSERT_EQ(cursor->GetPriorRecord(row.data()), 0);
    EXPECT_EQ(ageNext(row), 8);
    ASSERT_EQ(cursor->GetPriorRecord(row.data()), 0);
    EXPECT_EQ(ageNext(row), 42);
    ASSERT_EQ(cursor->GetNextRecord(row.data()), 0);
    EXPECT_EQ(ageNext(row), 8);
    EXPECT_EQ(cursor->GetNextRecord(row.data()), OSPRAX_EOF);
    EXPECT_EQ(ageNext(row), -1);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(row.data()), 0);
    std::vector<uint8_t> cid = Person(cursor, 3, "Cid", 99);
    cursor->AppendRecord(cid.data());
    ASSERT_EQ(cursor->GetCurrentRecord(row.data(), false), 0);
    EXPECT_EQ(ageNext(row), 100);
    // The default mapping comes back before the local tokens go out of scope, so the cursor does
    // not keep pointers to them.
    cursor->SetDefaultFieldMapping();
}

} // namespace
