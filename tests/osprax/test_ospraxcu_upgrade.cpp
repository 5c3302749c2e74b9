// Table upgrade: a fixture writer lays out tables of the older versions 0 to 5 (data header, field definitions,
// records, index header and BLOB blocks in each version's form, scrambled when encrypted); the upgrade turns each
// into a current table with its rows, BLOB values and indexes, keeps the old files under the upgrade extensions, and
// a failure injected in the swap leaves the old files as they were for a second run.
#include <gtest/gtest.h>

#include <filesystem>

#include "osprax/cursor/ospraxcu_oldtables.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

constexpr int32_t OldBlockSize = 100;
constexpr int32_t OldRoom = OldBlockSize - BlockHeaderSize;

struct TOldRow {
    int32_t ID;
    std::string Name;
    int64_t Price; // fixed point (x 10,000)
    std::string Body;
    bool Deleted = false;
};

struct TOldTable {
    uint8_t Version = 2;
    bool Encrypted = false;
    std::string Password{};
    bool AutoPrimary = false;
    bool WithIndex = true;
    std::vector<TOldRow> Rows;
};

// The fields of every fixture: ID Integer, "recordid" String 10 (a reserved name in the current version), Price BCD
// with 2 decimals, Body BLOB, Created Timestamp with the default "now" (before version 5).
struct TOldField {
    const char* Name;
    uint8_t Type;
    uint8_t Length;
    uint8_t Decimals;
    const char* Default;
};
constexpr TOldField OldFields[] = {{"ID", fdtInteger, 0, 0, ""},
                                   {"recordid", fdtString, 10, 0, ""},
                                   {"Price", fdtBCD, 0, 2, ""},
                                   {"Body", fdtBlob, 0, 0, ""},
                                   {"Created", fdtTimestamp, 0, 0, "now"}};

// Does nothing for a plain table. Callers pass each record, block header and block body
// separately, and these pieces must stay as they are, since a reader has to unscramble the same
// ones.
void Scramble(bool AEncrypted, uint8_t* ABuffer, size_t ALength)
{
    if (AEncrypted)
        ScrambleBuffer(ABuffer, int32_t(ALength), OldDataScrambleUp, OldDataScrambleDown);
}

// Writes the three files of ATable in its version's form: ABase + ".dat", ".idx" and ".blb".
void WriteOldTable(const std::string& ABase, const TOldTable& ATable)
{
    const uint8_t version = ATable.Version;
    const bool small = version <= 2;
    const bool offsets = version <= 4;
    const int32_t definitionSize = small ? 265 : 768;
    // Turns a block number counted from 1 into the reference the version stores. Up to version 4
    // that is a byte offset behind the 512-byte file header, so block 3 becomes 512 + 2 * 100 =
    // 712; version 5 stores the number itself. 0 stays 0 and means no block.
    const auto blockRef = [&](int32_t ABlock) {
        return ABlock == 0 ? 0 : offsets ? 512 + (ABlock - 1) * OldBlockSize : ABlock;
    };

    // Layout of the old record: 9 header bytes, then the fields one after the other.
    std::vector<uint16_t> at;
    std::vector<int32_t> sizes;
    int32_t offset = 9;
    for (const TOldField& old : OldFields) {
        TOSPRAXFieldDefinition field;
        field.DataType = old.Type;
        field.Length = old.Length;
        field.Decimals = old.Decimals;
        CalculateFieldDataSize(field);
        // The extra byte is the flag in front of the data, 0 for null. Up to version 4 a decimal
        // is that flag and an 8-byte integer. A BLOB field is the flag and a 4-byte block
        // reference, with a 4-byte signature added from version 4 on.
        int32_t size = field.DataSize + 1;
        if (old.Type == fdtBCD && version <= 4)
            size = 9;
        if (old.Type == fdtBlob)
            size = version <= 3 ? 5 : 9;
        at.push_back(uint16_t(offset));
        sizes.push_back(size);
        offset += size;
    }
    const int32_t recordLength = offset;

    // BLOB blocks: each value's chain in row order.
    std::vector<uint8_t> blocks;
    std::vector<int32_t> firstBlock;
    int32_t next = 1;
    for (size_t r = 0; r < ATable.Rows.size(); ++r) {
        const std::string& body = ATable.Rows[r].Body;
        if (body.empty()) {
            firstBlock.push_back(0);
            continue;
        }
        firstBlock.push_back(next);
        // Rounds up: a body of OldRoom bytes takes one block, one more byte takes two.
        const int32_t count = int32_t((body.size() + OldRoom - 1) / OldRoom);
        for (int32_t i = 0; i < count; ++i) {
            std::vector<uint8_t> block(OldBlockSize, 0);
            TOSPRAXBlockHeader header;
            // While a block is built, next is its own number, so next - 1 and next + 1 are its
            // neighbours. A 0 ends the chain on either side.
            header.PrevNumber = i == 0 ? 0 : blockRef(next - 1);
            header.NextNumber = i + 1 < count ? blockRef(next + 1) : 0;
            const size_t from = size_t(i) * OldRoom;
            header.Length = uint16_t(std::min<size_t>(OldRoom, body.size() - from));
            // The first block of a chain alone carries the signature and the total length. From
            // version 4 on the record repeats the signature, so both places must use the same
            // formula, 1000 plus the row index.
            header.Signature = i == 0 ? 1000 + int32_t(r) : 0;
            header.TotalLength = i == 0 ? int32_t(body.size()) : 0;
            header.ToBytes(block.data());
            std::memcpy(block.data() + BlockHeaderSize, body.data() + from, header.Length);
            Scramble(ATable.Encrypted, block.data(), BlockHeaderSize);
            Scramble(ATable.Encrypted, block.data() + BlockHeaderSize, OldRoom);
            blocks.insert(blocks.end(), block.begin(), block.end());
            ++next;
        }
    }

    // Data file.
    TOSPRAXOldDataHeader header;
    header.VersionNum = version;
    header.BlobBlockSize = OldBlockSize;
    header.NextEndingRecord = int32_t(ATable.Rows.size()) + 1;
    header.LastAutoIncID = int32_t(ATable.Rows.size());
    header.RecordLength = uint16_t(recordLength);
    header.FieldCount = uint16_t(std::size(OldFields));
    header.BlobFieldCount = 1;
    header.Description = "old stock";
    header.Encrypted = ATable.Encrypted;
    header.Password = ATable.Password;
    header.UserMajorVersion = 3;
    header.LastBlobSignature = 1000 + int32_t(ATable.Rows.size());
    // The number of the deleted row becomes the start of the free list, 2 for the fixture rows.
    // With several deleted rows the last one would win, and its record holds 0 in bytes 1 to 4, so
    // the others would not be linked.
    for (size_t r = 0; r < ATable.Rows.size(); ++r)
        if (ATable.Rows[r].Deleted)
            header.NextFreeRecord = int32_t(r) + 1;
    std::string file(size_t(OldDataHeaderSize), '\0');
    header.ToBytes(reinterpret_cast<uint8_t*>(file.data()));
    std::vector<uint8_t> definitions(std::size(OldFields) * size_t(definitionSize), 0);
    for (size_t i = 0; i < std::size(OldFields); ++i) {
        uint8_t* d = definitions.data() + i * size_t(definitionSize);
        // From version 3 on, the values from offset 88 onwards lie two bytes further back, and the
        // default text may have 100 characters instead of 70.
        const int shift = small ? 0 : 2;
        PutLEWord(d, uint16_t(i + 1));
        PutShortString(d + 2, 30, OldFields[i].Name);
        d[84] = OldFields[i].Type;
        d[85] = 0;
        d[86] = OldFields[i].Length;
        d[87] = OldFields[i].Decimals;
        PutLEWord(d + 88 + shift, at[i]);
        // Version 5 holds constraint texts in the current form already.
        const std::string text = version >= 5 && std::string(OldFields[i].Default) == "now" ? "CURRENT_TIMESTAMP"
                                                                                               : OldFields[i].Default;
        PutShortString(d + 194 + shift, small ? 70 : 100, text);
    }
    Scramble(ATable.Encrypted, definitions.data(), definitions.size());
    file.append(definitions.begin(), definitions.end());
    for (size_t r = 0; r < ATable.Rows.size(); ++r) {
        const TOldRow& row = ATable.Rows[r];
        std::vector<uint8_t> record(size_t(recordLength), 0);
        // Byte 0 marks a deleted row. Bytes 1 to 4 are 0 for such a row and otherwise hold its
        // number counted from 1; bytes 5 to 8 hold that number in both cases.
        record[0] = row.Deleted ? 1 : 0;
        PutLEInt32(record.data() + 1, row.Deleted ? 0 : int32_t(r) + 1);
        PutLEInt32(record.data() + 5, int32_t(r) + 1);
        uint8_t* f = record.data() + at[0];
        f[0] = 1;
        PutLEInt32(f + 1, row.ID);
        f = record.data() + at[1];
        f[0] = 1;
        // Copied without a terminator, as the record is already zeroed. A name must fit the 10
        // characters of the field; the longest in the fixture has 6.
        std::memcpy(f + 1, row.Name.data(), row.Name.size());
        f = record.data() + at[2];
        f[0] = 1;
        if (version <= 4) {
            // Old decimal coding: the digits of the value followed by the number of decimals (2).
            const int64_t packed = (row.Price / 100) * 10 + 2;
            std::memcpy(f + 1, &packed, sizeof(packed));
        } else {
            TBcd bcd{};
            CurrToBCDValue(2, bcd, row.Price);
            std::memcpy(f + 1, &bcd, sizeof(bcd));
        }
        f = record.data() + at[3];
        // An empty body is stored as null: firstBlock is 0 for it, so flag and reference are both
        // 0.
        f[0] = firstBlock[r] != 0 ? 1 : 0;
        PutLEInt32(f + 1, blockRef(firstBlock[r]));
        if (version >= 4)
            PutLEInt32(f + 5, 1000 + int32_t(r));
        Scramble(ATable.Encrypted, record.data(), record.size());
        file.append(record.begin(), record.end());
    }
    WriteFileBytes(ABase + ".dat", file);

    // BLOB file.
    std::vector<uint8_t> blobHeader(512, 0);
    // By now next is one past the last block, so this refers to the place where another block
    // would go. Up to version 4 that equals the file length, for seven blocks 512 + 7 * 100 =
    // 1212.
    PutLEInt32(blobHeader.data() + 13, blockRef(next));
    Scramble(ATable.Encrypted, blobHeader.data(), blobHeader.size());
    std::string blobFile(blobHeader.begin(), blobHeader.end());
    blobFile.append(blocks.begin(), blocks.end());
    WriteFileBytes(ABase + ".blb", blobFile);

    // Index file: the primary index on ID and "ByName" (unique) on the name.
    if (!ATable.WithIndex)
        return;
    std::vector<uint8_t> index(small ? 2560 : 4096, 0);
    index[13] = 1;
    const int32_t size = small ? 76 : 120;
    const auto define = [&](int APosition, const std::string& AName, uint16_t AField, bool AUnique) {
        // The definitions start at byte 14 in slots of equal size: the primary index lies at 14,
        // ByName at 90 in the small form and at 134 in the larger one.
        uint8_t* d = index.data() + 14 + APosition * size;
        PutShortString(d, 30, AName);
        d[small ? 34 : 35] = AUnique ? 1 : 0;
        d[small ? 35 : 37] = 1;
        PutLEWord(d + (small ? 36 : 54), AField);
    };
    define(0, "", 1, true);
    define(1, "ByName", 2, true);
    // The small form gets no such flag, so AutoPrimary has an effect from version 3 on.
    if (!small && ATable.AutoPrimary)
        index[3978] = 1;
    Scramble(ATable.Encrypted, index.data(), index.size());
    WriteFileBytes(ABase + ".idx", std::string(index.begin(), index.end()));
}

std::string BodyOf(int32_t AID)
{
    // The length grows with the ID: 70 bytes for ID 1, 280 for ID 4. A block holds fewer than 100
    // bytes of a value, so the latter needs at least three blocks. The first letter shifts with
    // the ID as well.
    std::string body(size_t(AID) * 70, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char('a' + (AID + i) % 26);
    return body;
}

std::vector<TOldRow> FixtureRows()
{
    // The deleted second row has a body too, so its blocks lie between those of live rows. Sorted
    // by name the live rows are apple, banana, cherry, that is IDs 1, 4, 3, so index order differs
    // from file order.
    return {{1, "apple", 12500, BodyOf(1)},
            {2, "gone", 100, BodyOf(2), true},
            {3, "cherry", 3300, ""},
            {4, "banana", 990000, BodyOf(4)}};
}

class OSPRAXUpgradeTest : public OSPRAXCursorTest {
protected:
    TTempDir Private;
    std::vector<std::string> Log;

    void SetUp() override { Engine->Session->SetPrivateDirectory(Private.Path()); }
    void TearDown() override { TOSPRAXCursor::SetSwapStepHook(nullptr); }

    void Upgrade()
    {
        // An exception is passed on after the cursor is deleted, so callers can test for it and
        // then read the files. Log keeps growing from call to call; a test that needs the lines of
        // one run clears it first.
        TOSPRAXCursor* cursor = NewCursor("stock");
        cursor->SetExclusive(true);
        cursor->SetOnLog([this](const std::string& ALine) { Log.push_back(ALine); });
        try {
            cursor->UpgradeTable(true, true);
        } catch (...) {
            delete cursor;
            throw;
        }
        EXPECT_FALSE(cursor->IsOpen());
        delete cursor;
    }

    bool Logged(const std::string& ABeginning) const
    {
        // With position 0, rfind can match at the very start of the line and nowhere else, which
        // makes this a prefix test for messages whose end varies.
        return std::any_of(Log.begin(), Log.end(), [&](const std::string& L) { return L.rfind(ABeginning, 0) == 0; });
    }

    // The live rows as (ID, name, price, body) in the order of the unique name index.
    std::vector<TOldRow> NameOrder()
    {
        TOSPRAXCursor* cursor = NewCursor("stock");
        cursor->OpenCursor();
        cursor->SetIndexName("ByName");
        std::vector<TOldRow> rows;
        TBytes record = NewRecord(cursor);
        const uint16_t body = PhysicalField(cursor, "Body").FieldNum;
        const TOSPRAXFieldDefinition& price = PhysicalField(cursor, "Price");
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            int32_t size = 0;
            cursor->OpenBlob(body, record.data(), TOSPRAXBlobBuffer::omRead, true, false, size);
            std::string value(size_t(size), '\0');
            int32_t actual = 0;
            // The row without a body reports size 0; nothing is fetched and the value stays empty,
            // as in the fixture.
            if (size > 0)
                cursor->GetBlob(body, record.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, actual,
                                true);
            cursor->FreeBlob(body, record.data(), true, false);
            TBcd bcd{};
            // Skips the flag byte in front of the data. The upgraded decimal is a TBcd whatever
            // the old coding was, and BCDValueToCurr turns it back into the fixed-point form of
            // the fixture.
            std::memcpy(&bcd, record.data() + price.Offset + 1, sizeof(bcd));
            rows.push_back({GetInteger(cursor, record, "ID"), GetString(cursor, record, "_recordid"),
                            BCDValueToCurr(bcd), value});
        }
        // The old header yields a record count of 0, so this checks that the upgrade has put the
        // real number in its place.
        EXPECT_EQ(cursor->TotalRecordCount(), int32_t(rows.size()));
        delete cursor;
        return rows;
    }

    static std::vector<TOldRow> Expected()
    {
        std::vector<TOldRow> rows = FixtureRows();
        // Erased before the sort, while the deleted row is still at index 1.
        rows.erase(rows.begin() + 1);
        std::sort(rows.begin(), rows.end(), [](const auto& A, const auto& B) { return A.Name < B.Name; });
        return rows;
    }

    bool VerifiesClean()
    {
        TOSPRAXCursor* cursor = NewCursor("stock");
        cursor->SetExclusive(true);
        std::vector<std::string> lines;
        cursor->SetOnLog([&](const std::string& ALine) { lines.push_back(ALine); });
        // The result alone would not say what is wrong, so the collected log lines are printed
        // when the check fails.
        const bool sound = cursor->RepairTable(true, false, false, true, false, false);
        delete cursor;
        EXPECT_TRUE(sound) << ::testing::PrintToString(lines);
        return sound;
    }
};

bool operator==(const TOldRow& A, const TOldRow& B)
{
    return A.ID == B.ID && A.Name == B.Name && A.Price == B.Price && A.Body == B.Body;
}

std::ostream& operator<<(std::ostream& AStream, const TOldRow& ARow)
{
    return AStream << "{" << ARow.ID << "," << ARow.Name << "," << ARow.Price << "," << ARow.Body.size() << "}";
}

TEST_F(OSPRAXUpgradeTest, EveryOldVersionUpgradesWithRowsBlobsAndIndexes)
{
    for (uint8_t version = 0; version <= 5; ++version) {
        SCOPED_TRACE(int(version));
        Log.clear();
        TOldTable table;
        table.Version = version;
        table.AutoPrimary = version == 3;
        table.Rows = FixtureRows();
        WriteOldTable(Dir.File("stock"), table);
        // Removes the upgrade files of the previous pass, so that the existence checks below speak
        // for this one. A missing file, as in the first pass, is no error for remove.
        for (const char* extension : {".dup", ".iup", ".bup"})
            std::filesystem::remove(Dir.File(std::string("stock") + extension));
        Upgrade();
        EXPECT_EQ(NameOrder(), Expected());
        EXPECT_TRUE(VerifiesClean());
        for (const char* extension : {".dup", ".iup", ".bup"})
            EXPECT_TRUE(std::filesystem::exists(Dir.File(std::string("stock") + extension))) << extension;
        EXPECT_TRUE(Logged("Upgrade of table stock to version 4.00 started at "));
        EXPECT_TRUE(Logged("Field name 'recordid' is a reserved field name and has been changed to '_recordid'"));
        // The four records include the deleted one, although three rows are live.
        EXPECT_TRUE(Logged("4 records of stock upgraded to latest table version 4.00"));
        EXPECT_TRUE(Logged("Invalid total record count of 0, error fixed"));
        EXPECT_TRUE(Logged("Upgrade of table stock to version 4.00 completed at "));
        TOSPRAXCursor* cursor = NewCursor("stock");
        cursor->OpenCursor();
        EXPECT_EQ(cursor->BlobBlockSize(), 104);
        EXPECT_EQ(cursor->UserMajorVersion(), 3);
        EXPECT_EQ(cursor->GetDescription(), "old stock");
        EXPECT_EQ(PhysicalField(cursor, "Created").Default, "CURRENT_TIMESTAMP");
        EXPECT_EQ(cursor->AutoPrimaryIndex(), version == 3);
        delete cursor;
        TOSPRAXCursor::SetSwapStepHook(nullptr);
        // Stops at the first failing version, before the next pass writes its fixture over the
        // files.
        ASSERT_FALSE(HasFailure());
    }
}

TEST_F(OSPRAXUpgradeTest, EncryptedOldTableIsReadUnderItsPassword)
{
    TOldTable table;
    table.Version = 4;
    table.Encrypted = true;
    table.Password = "s3cret";
    table.Rows = FixtureRows();
    WriteOldTable(Dir.File("stock"), table);
    // The session does not know the password yet. The refusal must leave the files fit for the
    // second attempt, which runs on the same table.
    EXPECT_EQ(EngineErrorCode([&] { Upgrade(); }), OSPRAX_NOTSUFFTABLERIGHTS);
    Engine->Session->AddPassword("s3cret");
    Upgrade();
    EXPECT_EQ(NameOrder(), Expected());
    TOSPRAXCursor* cursor = NewCursor("stock");
    EXPECT_TRUE(cursor->GetEncrypted());
    delete cursor;
    EXPECT_TRUE(VerifiesClean());
}

TEST_F(OSPRAXUpgradeTest, FailedSwapLeavesTheOldFilesForASecondRun)
{
    TOldTable table;
    table.Version = 2;
    table.Rows = FixtureRows();
    WriteOldTable(Dir.File("stock"), table);
    const std::string data = ReadFileBytes(Dir.File("stock.dat"));
    const std::string index = ReadFileBytes(Dir.File("stock.idx"));
    const std::string blobs = ReadFileBytes(Dir.File("stock.blb"));
    // These are the upgrade's own step numbers, apart from the 1 to 3 of OptimizeTable. Both
    // passes and the final upgrade use the same files, so they also prove that a failed swap can
    // be repeated.
    for (int step : {11, 12}) {
        SCOPED_TRACE(step);
        TOSPRAXCursor::SetSwapStepHook([step](int AStep) {
            if (AStep == step)
                throw std::runtime_error("injected");
        });
        EXPECT_THROW(Upgrade(), std::runtime_error);
        TOSPRAXCursor::SetSwapStepHook(nullptr);
        EXPECT_EQ(ReadFileBytes(Dir.File("stock.dat")), data);
        EXPECT_EQ(ReadFileBytes(Dir.File("stock.idx")), index);
        EXPECT_EQ(ReadFileBytes(Dir.File("stock.blb")), blobs);
        EXPECT_FALSE(std::filesystem::exists(Dir.File("stock.dup")));
    }
    Upgrade();
    EXPECT_EQ(NameOrder(), Expected());
    // A current table: one line, nothing changes.
    Log.clear();
    // Taken after the successful upgrade, so it holds the current form. The log is compared as a
    // whole, which is why it was cleared just before.
    const std::string current = ReadFileBytes(Dir.File("stock.dat"));
    Upgrade();
    EXPECT_EQ(Log, std::vector<std::string>{"stock is already at the highest table version of 4.00, upgrade aborted"});
    EXPECT_EQ(ReadFileBytes(Dir.File("stock.dat")), current);
}

TEST_F(OSPRAXUpgradeTest, TableWithoutIndexFileAndConstraintTexts)
{
    TOldTable table;
    table.Version = 1;
    table.WithIndex = false;
    table.Rows = FixtureRows();
    WriteOldTable(Dir.File("stock"), table);
    Upgrade();
    // Without an index file there is nothing to keep under .iup, yet the upgraded table must still
    // pass the check below.
    EXPECT_FALSE(std::filesystem::exists(Dir.File("stock.iup")));
    EXPECT_TRUE(VerifiesClean());
    // The words are matched without regard to case, and the word decides, not the field type:
    // "Date" on a timestamp gives CURRENT_DATE. Numbers lose their trailing zeros, so 1.50 becomes
    // 1.5, while a date literal, plain text and an empty text come back unchanged.
    const struct {
        const char* Text;
        uint8_t Type;
        const char* Expected;
    } cases[] = {{"now", fdtTimestamp, "CURRENT_TIMESTAMP"}, {"Date", fdtTimestamp, "CURRENT_DATE"},
                 {"date", fdtDate, "CURRENT_DATE"},          {"TIME", fdtTime, "CURRENT_TIME"},
                 {"2001-02-03", fdtDate, "2001-02-03"},      {"1.50", fdtFloat, "1.5"},
                 {"2.5000", fdtBCD, "2.5"},                  {"", fdtDate, ""},
                 {"hello", fdtString, "hello"}};
    for (const auto& c : cases)
        EXPECT_EQ(TOSPRAXCursor::UpgradeConstraintText(c.Text, c.Type), c.Expected) << c.Text;
}

} // namespace
