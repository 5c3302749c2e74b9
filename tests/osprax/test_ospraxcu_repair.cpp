// Table verification and repair: a sound table verifies clean; a corruption fixture damages records, index keys,
// BLOB chains and counters, verification reports each finding with its exact log line and changes nothing, repair
// fixes it, a second verification is clean, and the rows that survived are the undamaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// One expected or stored row. The defaulted equality compares all five members, so one EXPECT_EQ
// on two vectors covers row order, values and record IDs. BodySize holds only the length; the
// body's bytes are checked in StoredRows.
struct TStockRow {
    int32_t ID;
    std::string Name;
    int32_t Serial;
    size_t BodySize;
    int32_t RecordID;
    bool operator==(const TStockRow&) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints readable rows when a
// vector comparison fails.
std::ostream& operator<<(std::ostream& AStream, const TStockRow& ARow)
{
    return AStream << "{" << ARow.ID << "," << ARow.Name << "," << ARow.Serial << "," << ARow.BodySize << ","
                   << ARow.RecordID << "}";
}

class OSPRAXRepairTest : public OSPRAXCursorTest {
protected:
    static constexpr int32_t Rows = 8;

    // stock: ID Integer (primary key), Name String 20 (unique index "ByName"), Serial auto-increment, Body BLOB.
    // Row i (1..8) has ID i, name "item<i>" and a body of i x 300 bytes (chains of one to five blocks).
    void CreateStock()
    {
        TOSPRAXCursor* cursor = NewCursor("stock");
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Name", fdtString, 20),
                                          MakeField("Serial", fdtInteger), MakeField("Body", fdtBlob)};
        fields[2].SubType = fstAutoInc;
        // Field numbers start at 1, and the index definitions below refer to fields by these
        // numbers: 1 is ID, 2 is Name.
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        // Entry 0 is the primary key and entry 1 the name index.
        // MissingIndexKeyAndLowCountersAreFound relies on this order when it selects index
        // position 1.
        indexes[0].KeyFields[0] = 1;
        indexes[1].IndexName = "ByName";
        indexes[1].KeyFields[0] = 2;
        indexes[1].KeyUnique = true;
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = 1024;
        cursor->CreateTable(settings, false, fields, 1, indexes, true);
        const uint16_t body = PhysicalField(cursor, "Body").FieldNum;
        for (int32_t id = 1; id <= Rows; ++id) {
            TBytes record = NewRecord(cursor);
            SetInteger(cursor, record, "ID", id);
            SetString(cursor, record, "Name", "item" + std::to_string(id));
            const TBytes value = BodyOf(id);
            int32_t size = 0;
            // The BLOB is opened and filled against the record buffer before the append and
            // released after it. Serial is not set here: the auto-increment hands out 1 to 8 in
            // append order, which is why it equals the ID in Undamaged.
            cursor->OpenBlob(body, record.data(), TOSPRAXBlobBuffer::omReadWrite, true, false, size);
            cursor->PutBlob(body, record.data(), 0, value.data(), int32_t(value.size()), true);
            cursor->AppendRecord(record.data());
            cursor->FreeBlob(body, record.data(), true, false);
        }
        delete cursor;
    }

    // Byte i is AID * 31 + i, cut to eight bits, so body 2 is 600 bytes starting 62, 63, 64. The
    // eight bodies start with different bytes, so a row that ended up with another row's chain
    // fails the comparison in StoredRows.
    static TBytes BodyOf(int32_t AID)
    {
        TBytes value(size_t(AID) * 300);
        for (size_t i = 0; i < value.size(); ++i)
            value[i] = uint8_t(AID * 31 + i);
        return value;
    }

    // Runs ADamage on an exclusive cursor under the write lock and writes everything out.
    void Damage(const std::function<void(TOSPRAXCursor*)>& ADamage)
    {
        TOSPRAXCursor* cursor = NewCursor("stock");
        cursor->SetExclusive(true);
        cursor->OpenCursor();
        LockedChange(cursor, [&] { ADamage(cursor); });
        // The flush must come before the cursor goes: the tests then compare the raw files and
        // open the table through new cursors.
        cursor->TableManager()->FlushBuffers(true, true, true, true, false);
        delete cursor;
    }

    // Changes the buffer of physical record ANumber in place, without going through the normal
    // update path, so the index keys keep their old values. The record must be marked dirty before
    // PutRecord for the change to count. A failed ASSERT_TRUE leaves only this helper; the calling
    // test goes on without the edit.
    static void EditRecord(TOSPRAXCursor* ACursor, int32_t ANumber, const std::function<void(uint8_t*)>& AEdit)
    {
        TOSPRAXRecord* record = nullptr;
        ASSERT_TRUE(ACursor->GetRecord(ANumber, false, OSPRAXDirectionNone, record, false));
        AEdit(record->Buffer());
        record->SetIsDirty(true);
        ACursor->PutRecord(record);
    }

    // The counterpart of EditRecord for a block of the BLOB file, used to bend the link from one
    // block to the next.
    static void EditBlock(TOSPRAXCursor* ACursor, int32_t ANumber, const std::function<void(TOSPRAXBlock*)>& AEdit)
    {
        TOSPRAXBlock* block = nullptr;
        ASSERT_TRUE(ACursor->GetBlock(ANumber, false, 0, block));
        AEdit(block);
        block->SetIsDirty(true);
        ACursor->PutBlock(block);
    }

    // Reads the number of the first block of a record's body from the raw record; it sits one byte
    // into the field, the same place the damage writes to. EXPECT_TRUE is used since ASSERT_TRUE
    // cannot stand in a function that returns a value.
    static int32_t BodyBlock(TOSPRAXCursor* ACursor, int32_t ANumber)
    {
        TBytes record = NewRecord(ACursor);
        EXPECT_TRUE(ACursor->ReadRecordToBuffer(ANumber, false, OSPRAXDirectionNone, record.data(), false));
        return GetLEInt32(record.data() + PhysicalField(ACursor, "Body").Offset + 1);
    }

    // One run; the log lines between the start and end lines, which are checked here.
    std::vector<std::string> Run(bool AVerifyOnly, bool& AAnswer, bool AForce = false, bool ARecover = false,
                                 std::vector<std::pair<std::string, uint16_t>>* AProgress = nullptr)
    {
        TOSPRAXCursor* cursor = NewCursor("stock");
        // RepairTable wants a cursor that is exclusive and not yet open, as
        // PreconditionsAreChecked shows, so there is no OpenCursor here.
        cursor->SetExclusive(true);
        std::vector<std::string> lines;
        // The callback holds a reference to the local vector, which outlives the cursor because
        // the cursor is deleted before the return.
        cursor->SetOnLog([&](const std::string& ALine) { lines.push_back(ALine); });
        if (AProgress != nullptr)
            cursor->SetOnSteppedProgress(
                [AProgress](const std::string& AStep, uint16_t APercent) { AProgress->emplace_back(AStep, APercent); });
        AAnswer = cursor->RepairTable(AVerifyOnly, false, true, true, AForce, ARecover);
        EXPECT_FALSE(cursor->IsOpen());
        EXPECT_FALSE(cursor->Repairing());
        delete cursor;
        const std::string kind = AVerifyOnly ? "Verification" : "Repair";
        EXPECT_GE(lines.size(), 2u);
        // EXPECT_GE does not stop the function, and front, back and the trimmed range below need
        // at least two lines.
        if (lines.size() < 2)
            return lines;
        // A result of 0 from rfind with position 0 means "starts with". The time that follows the
        // prefix differs on each run and is not compared.
        EXPECT_EQ(lines.front().rfind(kind + " of table stock started at ", 0), 0u) << lines.front();
        EXPECT_EQ(lines.back().rfind(kind + " of table stock completed at ", 0), 0u) << lines.back();
        return {lines.begin() + 1, lines.end() - 1};
    }

    // Checks the empty log itself but only returns the answer, so callers must wrap the call in
    // EXPECT_TRUE to test both.
    bool VerifiesClean()
    {
        bool answer = false;
        const std::vector<std::string> lines = Run(true, answer);
        EXPECT_EQ(lines, std::vector<std::string>{});
        return answer;
    }

    // The rows in primary order, checked against the unique name index (same rows in name order).
    std::vector<TStockRow> StoredRows()
    {
        TOSPRAXCursor* cursor = NewCursor("stock");
        cursor->OpenCursor();
        const uint16_t body = PhysicalField(cursor, "Body").FieldNum;
        std::vector<TStockRow> rows;
        TBytes record = NewRecord(cursor);
        cursor->SetIndexPos(PrimaryIndexPos);
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            int32_t size = 0;
            cursor->OpenBlob(body, record.data(), TOSPRAXBlobBuffer::omRead, true, false, size);
            TBytes value(size_t(size), 0);
            int32_t actual = 0;
            // A repair can leave a row with an empty body, as records 4 and 5 show in the
            // corruption test; there is then nothing to read.
            if (size > 0)
                cursor->GetBlob(body, record.data(), 0, value.data(), size, actual, true);
            cursor->FreeBlob(body, record.data(), true, false);
            const TBytes expected = BodyOf(GetInteger(cursor, record, "ID"));
            // Only as many bytes as were stored are compared, so a body cut short by repair passes
            // if it is a true prefix of the original. The length is checked separately through
            // BodySize. The stored body must not be longer than the expected one.
            EXPECT_TRUE(std::equal(value.begin(), value.end(), expected.begin()))
                << "body of " << GetInteger(cursor, record, "ID");
            rows.push_back({GetInteger(cursor, record, "ID"), GetString(cursor, record, "Name"),
                            GetInteger(cursor, record, "Serial"), value.size(),
                            TOSPRAXCursor::GetRecordID(record.data())});
        }
        // The second pass walks the same rows through the name index. Strictly rising names prove
        // both order and uniqueness, and the equal count shows that no key is missing or left
        // over. The comparison is by byte value, so "Zed" comes before "item1".
        cursor->SetIndexName("ByName");
        cursor->SetToBegin();
        size_t count = 0;
        std::string last;
        while (cursor->GetNextRecord(record.data()) == 0) {
            EXPECT_LT(last, GetString(cursor, record, "Name"));
            last = GetString(cursor, record, "Name");
            ++count;
        }
        EXPECT_EQ(count, rows.size());
        // The header's record count must agree with the rows actually found, not just with the
        // indexes.
        EXPECT_EQ(cursor->TotalRecordCount(), int32_t(rows.size()));
        delete cursor;
        return rows;
    }

    // The rows were appended in ID order to a new table, so ID, Serial and record ID are the same
    // number. Row 3 is {3, "item3", 3, 900, 3}.
    static std::vector<TStockRow> Undamaged()
    {
        std::vector<TStockRow> rows;
        for (int32_t id = 1; id <= Rows; ++id)
            rows.push_back({id, "item" + std::to_string(id), id, size_t(id) * 300, id});
        return rows;
    }
};

TEST_F(OSPRAXRepairTest, SoundTableVerifiesAndRepairsCleanWithSteadyProgress)
{
    CreateStock();
    Engine->Session->SetProgress(10);
    bool answer = false;
    std::vector<std::pair<std::string, uint16_t>> progress;
    EXPECT_EQ(Run(true, answer, false, false, &progress), std::vector<std::string>{});
    EXPECT_TRUE(answer);
    // Repairing a sound table also logs nothing and answers true; false is reserved for runs that
    // found or changed something.
    EXPECT_EQ(Run(false, answer), std::vector<std::string>{});
    EXPECT_TRUE(answer);
    // Each step climbs and ends with exactly one 100.
    std::map<std::string, std::vector<uint16_t>> steps;
    for (const auto& [step, percent] : progress)
        steps[step].push_back(percent);
    for (const char* step : {"Verifying headers", "Verifying record, index, and BLOB data", "Verifying index data"}) {
        // Looking up a step that was never reported creates an empty entry, so a missing or
        // renamed step fails the assertion below before back() is called.
        const std::vector<uint16_t>& values = steps[step];
        ASSERT_FALSE(values.empty()) << step;
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << step;
        EXPECT_EQ(values.back(), 100) << step;
        // Sorted values with 100 last could still repeat it: 40, 100, 100 passes the two checks
        // above and fails here.
        EXPECT_EQ(std::count(values.begin(), values.end(), 100), 1) << step;
    }
    // A forced rebuild says nothing of the indexes but rebuilds them.
    EXPECT_EQ(Run(false, answer, true), std::vector<std::string>{});
    EXPECT_TRUE(answer);
    // The forced rebuild must leave the rows, their bodies and the name index as they were
    // created.
    EXPECT_EQ(StoredRows(), Undamaged());
}

TEST_F(OSPRAXRepairTest, CorruptionFixtureGoldenLogsRepairAndCleanSecondVerify)
{
    CreateStock();
    const int32_t nameOffset = [&] {
        TOSPRAXCursor* cursor = NewCursor("stock");
        cursor->OpenCursor();
        const int32_t offset = PhysicalField(cursor, "Name").Offset;
        delete cursor;
        return offset;
    }();
    Damage([&](TOSPRAXCursor* ACursor) {
        // Offsets are looked up in the table, not computed from the definitions. As in the name
        // edit, one byte of the field is skipped before the value is written.
        const int32_t bodyOffset = PhysicalField(ACursor, "Body").Offset;
        // Record 2 repeats record 1's record ID.
        EditRecord(ACursor, 2, [](uint8_t* ARecord) { TOSPRAXCursor::PutRecordID(1, ARecord); });
        // Record 3's name changes behind its checksum and its index key.
        EditRecord(ACursor, 3, [&](uint8_t* ARecord) { std::memcpy(ARecord + nameOffset + 1, "Zed\0", 4); });
        // Record 4's BLOB points beyond the BLOB file.
        EditRecord(ACursor, 4, [&](uint8_t* ARecord) { PutLEInt32(ARecord + bodyOffset + 1, 100000); });
        // Record 5's BLOB points at record 6's chain.
        const int32_t six = BodyBlock(ACursor, 6);
        // Only record 5 is redirected. Record 6 keeps its own chain, is not reported, and must
        // come through the repair with its full body.
        EditRecord(ACursor, 5, [&](uint8_t* ARecord) { PutLEInt32(ARecord + bodyOffset + 1, six); });
        // Record 7's chain (2100 bytes: five blocks) turns back from its second block to its first.
        const int32_t seven = BodyBlock(ACursor, 7);
        int32_t second = 0;
        // The first call only reads the link to the second block; the next call needs that number
        // to make the second block point back. The chain then runs first, second, first, and the
        // other three blocks are cut off.
        EditBlock(ACursor, seven, [&](TOSPRAXBlock* ABlock) { second = ABlock->GetNextNumber(); });
        EditBlock(ACursor, second, [&](TOSPRAXBlock* ABlock) { ABlock->SetNextNumber(seven); });
        // The header counts five records too many.
        ACursor->TableManager()->SetRecordCount(Rows + 5);
    });
    // The baseline is read after the damage was flushed, so any later difference could come only
    // from the verification run.
    const std::string data = ReadFileBytes(Dir.File("stock.dat"));
    const std::string blobs = ReadFileBytes(Dir.File("stock.blb"));

    bool answer = true;
    // Findings come in physical record order, then the indexes, then the counter, which reads 8 +
    // 5 = 13. Record 2 is reported, not record 1, because record 1 holds ID 1 rightly. Record 7
    // gives two lines: the loop, and a size of 2100 bytes that the two reachable blocks cannot
    // hold.
    EXPECT_EQ(Run(true, answer),
              (std::vector<std::string>{
                  "Record ID 1 for physical record # 2 is invalid",
                  "Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most likely "
                  "corrupted",
                  "Invalid BLOB offset into BLOB file for physical record # 4 (logical record ID of 4)",
                  "Invalid BLOB offset in BLOB file for physical record # 5 (logical record ID of 5)",
                  "Recursive intra-block pointer in BLOB file for physical record # 7 (logical record ID of 7)",
                  "BLOB size mismatch in BLOB file for physical record # 7 (logical record ID of 7)",
                  "Indexes do not match record data and are invalid",
                  "Invalid total record count of 13",
              }));
    EXPECT_FALSE(answer);
    // Verification wrote nothing.
    EXPECT_EQ(ReadFileBytes(Dir.File("stock.dat")), data);
    EXPECT_EQ(ReadFileBytes(Dir.File("stock.blb")), blobs);

    // Repair must report the same findings in the same order, each with its outcome.
    EXPECT_EQ(Run(false, answer),
              (std::vector<std::string>{
                  "Record ID 1 for physical record # 2 is invalid, error fixed",
                  "Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most likely "
                  "corrupted, error fixed",
                  "Invalid BLOB offset into BLOB file for physical record # 4(logical record ID of 4), error fixed",
                  "Invalid BLOB offset in BLOB file for physical record # 5 (logical record ID of 5), error fixed",
                  "Recursive intra-block pointer in BLOB file for physical record # 7 (logical record ID of 7), "
                  "error fixed",
                  "BLOB size mismatch in BLOB file for physical record # 7 (logical record ID of 7), error fixed",
                  "Indexes do not match record data and are invalid, starting to fix indexes",
                  "Invalid indexes fixed",
                  "Invalid total record count of 13, error fixed",
              }));
    // The answer tells whether the table was sound when the run began, not whether the repair
    // worked. That is proved by the verification that follows.
    EXPECT_FALSE(answer);
    EXPECT_TRUE(VerifiesClean());

    // The rows as they survived: record 2 under a new record ID, record 3 with its changed name, records 4 and 5
    // without their values, record 7 with the part of its chain before the loop.
    std::vector<TStockRow> expected = Undamaged();
    // Record IDs 1 to 8 are taken, so the repeated one is replaced by the next free number, 9.
    expected[1].RecordID = Rows + 1;
    expected[2].Name = "Zed";
    expected[3].BodySize = 0;
    expected[4].BodySize = 0;
    TOSPRAXCursor* probe = NewCursor("stock");
    probe->OpenCursor();
    // The loop leaves two full blocks. Their payload size is asked of the cursor so that the test
    // does not depend on a fixed block size.
    expected[6].BodySize = size_t(2 * probe->BlobBlockBufferSize());
    delete probe;
    EXPECT_EQ(StoredRows(), expected);
}

TEST_F(OSPRAXRepairTest, DuplicateUniqueKeyDeletesTheRecordDuringTheRebuild)
{
    CreateStock();
    Damage([&](TOSPRAXCursor* ACursor) {
        const int32_t nameOffset = PhysicalField(ACursor, "Name").Offset;
        // "item2" and "item6" are equally long, so the six bytes replace the name and its
        // terminator exactly. Writing to the buffer gets past the unique index, which would refuse
        // this name in a normal update.
        EditRecord(ACursor, 6, [&](uint8_t* ARecord) { std::memcpy(ARecord + nameOffset + 1, "item2\0", 6); });
    });
    bool answer = true;
    // The checksum is fixed first, which accepts the changed name as the record's data. The clash
    // with record 2 shows only when the unique index is rebuilt, and record 6 is dropped. The
    // header still says 8 while seven rows remain, hence the last line.
    EXPECT_EQ(Run(false, answer),
              (std::vector<std::string>{
                  "Checksum for physical record # 6 (logical record ID of 6) is invalid and the data is most likely "
                  "corrupted, error fixed",
                  "Indexes do not match record data and are invalid, starting to fix indexes",
                  "Error rebuilding index keys for physical record # 6 (logical record ID of 6), error fixed but "
                  "physical record deleted",
                  "Invalid indexes fixed",
                  "Invalid total record count of 8, error fixed",
              }));
    EXPECT_FALSE(answer);
    EXPECT_TRUE(VerifiesClean());
    std::vector<TStockRow> expected = Undamaged();
    // Position 5 is ID 6. The other rows keep their record IDs and serials; nothing is renumbered.
    expected.erase(expected.begin() + 5);
    EXPECT_EQ(StoredRows(), expected);
}

TEST_F(OSPRAXRepairTest, MissingIndexKeyAndLowCountersAreFound)
{
    CreateStock();
    Damage([&](TOSPRAXCursor* ACursor) {
        // The secondary index loses record 4's key; the counters fall below what the rows hold.
        TBytes record = NewRecord(ACursor);
        ASSERT_TRUE(ACursor->ReadRecordToBuffer(4, false, OSPRAXDirectionNone, record.data(), false));
        // The name index must be selected first, since the key size, the key values and the
        // removal all work on the current index.
        ACursor->SelectIndexPos(1);
        std::vector<uint8_t> key(ACursor->KeySize(), 0);
        ACursor->GetKeyValues(record.data(), key.data());
        ACursor->RemoveIndexKey(key.data());
        ACursor->SetLastRecordID(3);
        ACursor->SetLastAutoIncID(2);
    });
    bool answer = true;
    // The records themselves are intact, so no line names a physical record. The counters of 3 and
    // 2 are reported because the rows hold values up to 8.
    EXPECT_EQ(Run(true, answer), (std::vector<std::string>{
                                     "Indexes do not match record data and are invalid",
                                     "Invalid next available record ID of 3",
                                     "Invalid next available auto-increment value of 2",
                                 }));
    EXPECT_FALSE(answer);
    EXPECT_EQ(Run(false, answer), (std::vector<std::string>{
                                      "Indexes do not match record data and are invalid, starting to fix indexes",
                                      "Invalid indexes fixed",
                                      "Invalid next available record ID of 3, error fixed",
                                      "Invalid next available auto-increment value of 2, error fixed",
                                  }));
    EXPECT_FALSE(answer);
    EXPECT_TRUE(VerifiesClean());
    EXPECT_EQ(StoredRows(), Undamaged());
    TOSPRAXCursor* cursor = NewCursor("stock");
    cursor->OpenCursor();
    // Both counters are raised to the highest value present in the rows.
    EXPECT_EQ(cursor->LastRecordID(), Rows);
    EXPECT_EQ(cursor->LastAutoIncID(), Rows);
    delete cursor;
}

TEST_F(OSPRAXRepairTest, RecoveredDeletedRecordsComeBackIndexed)
{
    CreateStock();
    Damage([&](TOSPRAXCursor* ACursor) {
        RemoveRecord(ACursor, 3);
        RemoveRecord(ACursor, 5);
    });
    // Ordinary deletions are not damage: the table verifies clean before the records are brought
    // back.
    EXPECT_TRUE(VerifiesClean());
    bool answer = true;
    // Recovery alone makes the answer false, although nothing was corrupt, because the record
    // count had to change.
    EXPECT_EQ(Run(false, answer, false, true),
              std::vector<std::string>{"Record count adjusted to reflect undeleted records"});
    EXPECT_FALSE(answer);
    EXPECT_TRUE(VerifiesClean());
    // StoredRows checks each recovered body against its ID and finds the rows through both
    // indexes; the test itself compares only their number.
    std::vector<TStockRow> rows = StoredRows();
    EXPECT_EQ(rows.size(), size_t(Rows));
}

// One cursor goes through the states in turn: not exclusive, then exclusive but open, then closed
// but read-only. Each call fails on the condition just set up, so the order of the steps matters.
TEST_F(OSPRAXRepairTest, PreconditionsAreChecked)
{
    CreateStock();
    TOSPRAXCursor* cursor = NewCursor("stock");
    EXPECT_EQ(EngineErrorCode([&] { cursor->RepairTable(true, false, true, true, false, false); }),
              OSPRAX_NEEDEXCLACCESS);
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    EXPECT_EQ(EngineErrorCode([&] { cursor->RepairTable(true, false, true, true, false, false); }),
              OSPRAX_TABLEOPEN);
    cursor->CloseCursor();
    cursor->SetReadOnly(true);
    EXPECT_EQ(EngineErrorCode([&] { cursor->RepairTable(false, false, true, true, false, false); }),
              OSPRAX_OSEACCES);
    // Read-only access rules out repair but not verification, which writes nothing.
    bool answer = cursor->RepairTable(true, false, true, true, false, false);
    EXPECT_TRUE(answer);
    delete cursor;
}

} // namespace
