// The table files against an independent Python reader and writer written from the byte layouts: Python decodes a
// table the engine wrote (header, field definitions, records and their hashes, index pages of every compression,
// BLOB chains), and the engine opens, checks and reads a table that Python wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Two round trips check the table files from both sides, with a Python script as the other party.
// In the first, the engine fills a table and its index pages, the test builds the text lines it
// expects, and the script's dump must contain them. In the second, the script turns a JSON layout
// into table files, and the engine must open them and find the same hashes, BLOB values and index
// keys. Both tests rebuild the keys with BuildKey and share one base path in the fixture's
// temporary directory, so the engine and the script work on the same files.
const std::string Script = std::string(CVN_TEST_DATA_DIR) + "/ospraxtables.py";

// The high half of a byte comes first, so 0x1F gives "1f". The expected lines are compared as
// exact text, so the digits must be lowercase like the script's.
std::string HexOf(const uint8_t* AData, size_t ASize)
{
    static const char* Digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < ASize; ++i) {
        text += Digits[AData[i] >> 4];
        text += Digits[AData[i] & 15];
    }
    return text;
}

std::string HexOf(const std::vector<uint8_t>& AData)
{
    return HexOf(AData.data(), AData.size());
}

// The digest text is lowered because the result goes into a line that is compared character by
// character with the script's output.
std::string Md5Hex(const std::vector<uint8_t>& AData)
{
    std::string text = MD5DigestToHexStr(MD5DigestOfBuffer(AData.data(), AData.size()));
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::vector<uint8_t> Bytes(const std::string& AText)
{
    return std::vector<uint8_t>(AText.begin(), AText.end());
}

// The key of a record for an index, built by the engine's own key routines.
std::vector<uint8_t> BuildKey(TOSPRAXDataFile& AData, const TOSPRAXIndexDefinition& AIndex,
                              const std::vector<uint8_t>& ARecord)
{
    std::vector<uint8_t> key;
    // A record starts with a fixed head: the status in byte 0, a number in bytes 1 to 4, the
    // record ID in bytes 5 to 8 and a 16-byte hash from byte 9.
    const int32_t id = GetLEInt32(ARecord.data() + 5);
    uint8_t tail[4];
    IntegerToKey(id, tail);
    for (int j = 0; j < AIndex.KeyFieldCount; ++j) {
        const uint16_t number = AIndex.KeyFields[size_t(j)];
        // The record ID is taken from the record head and not from a field definition, so it is
        // handled before the lookup below. Its flag byte is a constant 1, as an ID cannot be null.
        if (number == RecordIDFieldNum) {
            key.push_back(1);
            key.insert(key.end(), tail, tail + 4);
            continue;
        }
        const TOSPRAXFieldDefinition& field = *AData.GetFieldDefinitionByNumber(number);
        // Each segment is one flag byte plus the key size of the field. Filling it with zeros
        // keeps a null field at full width, so the segments after it stay at their fixed places.
        std::vector<uint8_t> segment(1 + GetFieldKeySize(field), 0);
        // The byte at the field's offset tells whether it has a value, and the value itself starts
        // one byte later. A null field skips the conversion and keeps its zeros.
        segment[0] = ARecord[field.Offset];
        if (segment[0] != 0)
            BuildFieldKeyValue(field, ARecord.data() + field.Offset + 1, segment.data(), 0, AIndex.KeyCaseInsensitive);
        key.insert(key.end(), segment.begin(), segment.end());
    }
    // Without a unique rule two records may have equal values, such as the two "apple" rows, so
    // the record ID is added to tell their keys apart. The 26 bytes expected for ByName are 1
    // flag, 21 for the field and 4 for the ID.
    if (!AIndex.KeyUnique)
        key.insert(key.end(), tail, tail + 4);
    return key;
}

// Each test gets its own directory and manager. Members are destroyed in reverse order, so the
// manager goes before the directory that holds its files.
class TablePythonTest : public ::testing::Test {
protected:
    TTempDir Dir;
    TOSPRAXEngineManager Manager;

    void SetUp() override { Manager.Initialize("osprax.lck"); }
    // The path has no extension: the engine and the script both get this base name and find the
    // separate table files from it.
    std::string Base() const { return Dir.File("shop"); }

    // Runs the script on the files as they are on disk, so the table must have been written out
    // before the call.
    std::vector<std::string> Dump()
    {
        // Starting at -1 makes the check below fail if the command never sets a code. That check
        // is an EXPECT, because a function that returns a value cannot use ASSERT.
        int code = -1;
        const std::string output = cvntest::RunCommand("/usr/bin/python3 " + Script + " dump " + Base(), &code);
        EXPECT_EQ(code, 0);
        return SplitLines(output);
    }
};

// The engine writes a table with records, a deleted record, BLOB values across blocks, compressed and empty values,
// a two-level tree and root leaves of every compression; Python reads it all back.
TEST_F(TablePythonTest, PythonDecodesWhatTheEngineWrote)
{
    std::vector<TOSPRAXFieldDefinition> fields = {MakeField("ID", fdtInteger), MakeField("Name", fdtString, 20),
                                                  MakeField("Tag", fdtBytes, 4), MakeField("Notes", fdtBlob, 0, fstMemo),
                                                  MakeField("Data", fdtBlob, 0, 0, 6)};
    fields[1].Default = "none";
    LayoutFields(fields);
    // Each index has a different compression kind. Tag repeats every three records, so the unique
    // ByTag index needs ID as its second field, while ByName must accept the repeated "apple".
    const std::vector<TOSPRAXIndexDefinition> indexes = {
        MakeIndex("ByName", fields, {2}, false, kcFull), MakeIndex("ByTag", fields, {3, 1}, true, kcDuplicate),
        MakeIndex("ByID", fields, {1}, true, kcTrailing), MakeIndex("ByNameNone", fields, {2, 1}, false, kcNone)};
    TTestTable table(&Manager, Base());
    table.Create(fields, indexes, {.IndexPageSize = 1024, .BlobBlockSize = 512, .Description = "python check"});
    TOSPRAXDataFile& data = *table.Data;
    // The names share beginnings ("band" and "bandana", "date" and "dates") and one repeats, which
    // gives the key compression something to shorten. The empty entry stands for a record whose
    // name is not set.
    const std::vector<std::string> names = {"apple", "apricot", "banana", "band", "bandana", "cherry", "apple",
                                            "", "date", "dates", "datum", "zebra"};
    // With 494 data bytes in a 512-byte block, these sizes are an empty value, exactly one full
    // block, one byte more, and a long chain. They take 1, 1, 2 and 7 blocks.
    const std::vector<size_t> blobSizes = {0, 494, 495, 3000};
    std::vector<std::vector<uint8_t>> records;
    std::vector<std::string> expected;
    for (size_t i = 0; i < names.size(); ++i) {
        std::vector<uint8_t> record = table.NewRecord();
        // The IDs run from -20 to 57, so the keys have to order negative values before positive
        // ones.
        TTestTable::PutInt32(record, *data.GetFieldDefinitionByPos(1), static_cast<int32_t>(i * 7) - 20);
        if (!names[i].empty())
            TTestTable::PutText(record, *data.GetFieldDefinitionByPos(2), names[i]);
        const TOSPRAXFieldDefinition& tag = *data.GetFieldDefinitionByPos(3);
        // The flag byte marks the tag as set. Just the first value byte is changed, which gives
        // the repeating values 0, 1 and 2.
        record[tag.Offset] = 1;
        record[tag.Offset + 1] = static_cast<uint8_t>(i % 3);
        if (i < blobSizes.size()) {
            std::vector<uint8_t> value(blobSizes[i]);
            // The pattern depends on both the position and the record, so a block that is swapped,
            // lost or taken from another record changes the MD5.
            for (size_t b = 0; b < value.size(); ++b)
                value[b] = static_cast<uint8_t>(b * 31 + i);
            table.PutBlob(record, *data.GetFieldDefinitionByPos(4), value);
            // This must follow PutBlob, because the first block number is read from the four bytes
            // behind the field's flag. An empty value still counts as one block, hence the max;
            // 495 gives (495 + 493) / 494 = 2.
            expected.push_back("blob " + std::to_string(i + 1) + " 4 first=" +
                               std::to_string(GetLEInt32(record.data() + data.GetFieldDefinitionByPos(4)->Offset + 1)) +
                               " total=" + std::to_string(value.size()) + " blocks=" +
                               std::to_string(std::max<size_t>(1, (value.size() + 493) / 494)) + " size=" +
                               std::to_string(value.size()) + " md5=" + Md5Hex(value));
            // A long run of one letter packs well. No exact line is expected for this field; its
            // values are covered by the BLOB count at the end.
            const std::vector<uint8_t> text = Bytes(std::string(1000 + 100 * i, 'x'));
            table.PutBlob(record, *data.GetFieldDefinitionByPos(5), text);
        }
        table.Append(record);
        // The copy is taken after Append, so it includes what Append puts into the record head;
        // BuildKey later reads the ID from there.
        records.push_back(record);
    }
    table.Delete(6);
    // The copy in memory is changed by hand to match the deletion, since its status decides below
    // whether the record gets index keys.
    records[5][0] = rsDeleted;
    PutLEInt32(records[5].data() + 1, 0);

    // Index pages: root leaves for the secondary indexes, a root node over two leaves for the primary index.
    std::set<std::string> keyLines;
    // Counts the pages handed out. It is raised before use, so the first page is 1, and in the end
    // the next page to add is this number plus one.
    int32_t pageNumber = 0;
    // Takes the next page number, gets its buffer from the index file and sets the page type. The
    // caller must give the page back with PutBuffer when it is filled.
    const auto newPage = [&](uint8_t APos, uint8_t AType) {
        TOSPRAXBuffer* buffer = nullptr;
        EXPECT_TRUE(table.Index->GetBuffer(nullptr, APos, ++pageNumber, false, 0, buffer));
        auto* page = static_cast<TOSPRAXPage*>(buffer);
        page->SetPageType(AType);
        return page;
    };
    // Appends keys to a page and notes the line the script should print for each. The keys must
    // come in ascending order, because each is placed after the last one present.
    const auto fill = [&](TOSPRAXPage* APage, const std::vector<std::pair<std::vector<uint8_t>, int32_t>>& AKeys) {
        for (const auto& [key, number] : AKeys) {
            // The counter goes in as the number of keys present and comes out as the place of the
            // new key, counted from 1: on an empty page 0 becomes 1.
            int32_t counter = APage->GetNumberOfKeys();
            APage->InsertKey(key.data(), counter);
            APage->SetRecordNumber(counter, number);
            // The compressed size is brought up to date after each key, as it is read later for
            // the "packed" line.
            APage->AdjustCompressedSize(counter, true, false);
            keyLines.insert("key " + std::to_string(APage->Number()) + " " + std::to_string(counter) + " " +
                            HexOf(key) + " " + std::to_string(number));
        }
    };
    // Position 0 is the primary index and 1 to 4 are the secondary ones, so the loop runs up to
    // and including the count.
    for (uint8_t pos = 0; pos <= indexes.size(); ++pos) {
        const TOSPRAXIndexDefinition& index = table.Index->GetIndexDefinition(pos);
        std::vector<std::pair<std::vector<uint8_t>, int32_t>> keys;
        for (size_t r = 0; r < records.size(); ++r)
            if (records[r][0] == rsActive)
                keys.emplace_back(BuildKey(data, index, records[r]), static_cast<int32_t>(r + 1));
        // Pairs compare by key bytes first, which is the order the pages need.
        std::sort(keys.begin(), keys.end());
        if (pos == 0) {
            // The root is made before its leaves, so it gets page 1 and they get 2 and 3, the
            // numbers the expected page lines name. The 11 active records split into 5 keys on the
            // left and 6 on the right.
            TOSPRAXPage* root = newPage(0, ptRootNode);
            const size_t half = keys.size() / 2;
            TOSPRAXPage* left = newPage(0, ptLeaf);
            TOSPRAXPage* right = newPage(0, ptLeaf);
            fill(left, {keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(half)});
            fill(right, {keys.begin() + static_cast<std::ptrdiff_t>(half), keys.end()});
            left->SetRightNumber(right->Number());
            right->SetLeftNumber(left->Number());
            // A root entry holds the highest key of a child page, with the page number in place of
            // a record number. The fifth key leads to page 2 and the last one to page 3.
            fill(root, {{keys[half - 1].first, left->Number()}, {keys.back().first, right->Number()}});
            // These are the numbers of keys below each entry, 5 and 6, which add up to the 11
            // active records.
            root->SetLowerKeyCount(1, static_cast<int32_t>(half));
            root->SetLowerKeyCount(2, static_cast<int32_t>(keys.size() - half));
            // The lines that fill noted for the root have no "lower=" part. They are replaced by
            // the full ones, because a line must match as a whole.
            keyLines.erase("key " + std::to_string(root->Number()) + " 1 " + HexOf(keys[half - 1].first) + " " +
                           std::to_string(left->Number()));
            keyLines.insert("key " + std::to_string(root->Number()) + " 1 " + HexOf(keys[half - 1].first) + " " +
                            std::to_string(left->Number()) + " lower=" + std::to_string(half));
            keyLines.erase("key " + std::to_string(root->Number()) + " 2 " + HexOf(keys.back().first) + " " +
                           std::to_string(right->Number()));
            keyLines.insert("key " + std::to_string(root->Number()) + " 2 " + HexOf(keys.back().first) + " " +
                            std::to_string(right->Number()) + " lower=" + std::to_string(keys.size() - half));
            table.Index->SetRootPageNumber(0, root->Number());
            for (TOSPRAXPage* page : {root, left, right})
                table.Index->PutBuffer(page);
        } else {
            TOSPRAXPage* leaf = newPage(pos, ptRootLeaf);
            fill(leaf, keys);
            // The size is expected twice, so both figures in the script's line must equal the size
            // the engine tracked.
            expected.push_back("packed " + std::to_string(leaf->Number()) + " " +
                               std::to_string(leaf->GetCompressedSize()) + " " +
                               std::to_string(leaf->GetCompressedSize()));
            // No "packed" line is expected for a page without compression, so the one just added
            // is taken back.
            if (index.KeyCompressionType == kcNone)
                expected.pop_back();
            table.Index->SetRootPageNumber(pos, leaf->Number());
            table.Index->PutBuffer(leaf);
        }
    }
    // Closing and opening again means that the header and records read below come from the files
    // and not from the buffers filled above.
    table.Close();
    table.Open(true);

    const TOSPRAXDataHeader& header = table.Data->Header();
    // The stamp and record length are taken from the header. The other values follow from the
    // steps above: 12 records appended give 13 as the next and 12 as the last ID, and deleting
    // record 6 leaves 11 and makes 6 the next free one.
    expected.push_back("data version=6 stamp=" + std::to_string(header.UpdateStamp) +
                       " fields=5 blobfields=2 recordlength=" + std::to_string(header.RecordLength) +
                       " nextending=13 nextfree=6 lastid=12 records=11 pagesize=1024 blocksize=512 locale=0 "
                       "description=python check signature=default");
    for (uint16_t i = 1; i <= 5; ++i) {
        const TOSPRAXFieldDefinition& field = *table.Data->GetFieldDefinitionByPos(i);
        expected.push_back("field " + std::to_string(i) + " num=" + std::to_string(i) + " name=" + field.FieldName +
                           " type=" + std::to_string(field.DataType) + " subtype=" + std::to_string(field.SubType) +
                           " length=" + std::to_string(field.Length) + " size=" + std::to_string(field.DataSize) +
                           " offset=" + std::to_string(field.Offset) + " compression=" +
                           std::to_string(field.Compression) + " default=" + field.Default + " unstored=zero");
    }
    for (size_t r = 0; r < records.size(); ++r) {
        const std::vector<uint8_t> stored = table.ReadRecord(static_cast<int32_t>(r + 1));
        std::string values;
        for (uint16_t i = 1; i <= 5; ++i) {
            const TOSPRAXFieldDefinition& field = *table.Data->GetFieldDefinitionByPos(i);
            // The size plus one includes the flag byte, so a field that is null and one that holds
            // zeros give different text.
            values += (i > 1 ? "," : "") + HexOf(stored.data() + field.Offset, field.DataSize + 1u);
        }
        // The deleted record is expected too, with its ID kept and its hash still right.
        expected.push_back("record " + std::to_string(r + 1) + " status=" + std::to_string(stored[0]) +
                           " number=" + std::to_string(GetLEInt32(stored.data() + 1)) + " id=" +
                           std::to_string(r + 1) + " hash=ok values=" + values);
    }
    // Seven pages were used, three for the primary index and one for each secondary index, so the
    // next is 8.
    expected.push_back("index version=6 count=4 nextending=" + std::to_string(pageNumber + 1) + " nextfree=0");
    expected.push_back("indexdef 1 name=ByName keysize=26 unique=0 compression=3 nostats=0 fields=2 root=4 dataroot=0");
    expected.push_back("indexdef 31 name=Sys Text keysize=68 unique=0 compression=3 nostats=1 fields= root=0 dataroot=0");
    expected.push_back("page 1 slot=0 type=0 keys=2 left=0 right=0");
    expected.push_back("page 2 slot=0 type=2 keys=5 left=0 right=3");
    // The free list is empty because the deleted record came after the four that have BLOB values.
    // The space at the end is part of the line.
    expected.push_back("freeblocks ");
    expected.insert(expected.end(), keyLines.begin(), keyLines.end());

    const std::vector<std::string> lines = Dump();
    // A set makes the order of the lines irrelevant. Extra lines pass this comparison, so the
    // checks below look for reported errors and count the BLOBs.
    const std::set<std::string> got(lines.begin(), lines.end());
    for (const std::string& line : expected)
        EXPECT_EQ(got.count(line), 1u) << "missing: " << line;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("error"), std::string::npos) << line;
        EXPECT_EQ(line.find("hash=bad"), std::string::npos) << line;
    }
    // Four records with two BLOB fields each give 8. The lines are counted in the list and not in
    // the set, so a repeated line would show.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& L) { return L.rfind("blob ", 0) == 0; }),
              8);
}

// Python writes a table; the engine opens it with every header check, finds the record hashes right, reads the BLOB
// values and finds in each index page exactly the keys its own key routines build.
TEST_F(TablePythonTest, EngineOpensWhatPythonWrote)
{
    // This text is also a format string for snprintf: the two %s places receive the long value,
    // and any other percent sign in it would be read as a format.
    const std::string layout = R"({
  "signature": "OSPRAXDATA", "indexpagesize": 2048, "blobblocksize": 256, "description": "from python",
  "fields": [{"name": "ID", "type": 6}, {"name": "Name", "type": 1, "length": 30},
             {"name": "Code", "type": 9, "length": 6}, {"name": "Notes", "type": 3, "subtype": 22},
             {"name": "Pic", "type": 3, "compression": 9}],
  "records": [
    {"values": [3, "Zurich", "000000000001", "", "ff"]},
    {"values": [-7, "Amsterdam", "000000000002", "41424344", null]},
    {"values": [12, "Zurich", "0000ff000003", null, "00000000000000000000"]},
    {"values": [0, "Athens", "010000000000", null, null], "deleted": true},
    {"values": [2147483647, null, "000000000005", null, null]},
    {"values": [-2147483648, "Amsterdam Noord", "000000000006", null, null]},
    {"values": [99, "Bern", "000000000007", "%s", "%s"]}
  ],
  "indexes": [{"name": "ByName", "fields": [2], "unique": false, "compression": 3},
              {"name": "ByCode", "fields": [3], "unique": true, "compression": 2},
              {"name": "ByID", "fields": [1], "unique": false, "compression": 1},
              {"name": "ByNameID", "fields": [2, 1], "unique": true, "compression": 0}]
})";
    std::string longText;
    // Each pass adds one byte as two hex digits, from 40 to 4f and round again. The 2000 bytes are
    // far more than one 256-byte block.
    for (int i = 0; i < 2000; ++i)
        longText += "4" + std::string(1, "0123456789abcdef"[i % 16]);
    // The two %s marks are replaced, so their four characters leave room for the closing zero. The
    // resize then cuts the text to the length snprintf reports.
    std::string filled(layout.size() + 2 * longText.size(), '\0');
    filled.resize(static_cast<size_t>(
        std::snprintf(filled.data(), filled.size(), layout.c_str(), longText.c_str(), longText.c_str())));
    WriteFile(Dir.File("layout.json"), filled);
    int code = -1;
    cvntest::RunCommand("/usr/bin/python3 " + Script + " write " + Base() + " " + Dir.File("layout.json"), &code);
    ASSERT_EQ(code, 0);

    TTestTable table(&Manager, Base());
    table.Open(true);
    TOSPRAXDataFile& data = *table.Data;
    EXPECT_EQ(data.GetDescription(), "from python");
    // Seven records were written and the fourth is deleted, which leaves 6 and makes 4 the next
    // free one.
    EXPECT_EQ(data.GetRecordCount(), 6);
    EXPECT_EQ(data.GetNextFreeRecordNumber(), 4);
    // Six BLOB values are not null: two in the first record, one each in the second and third, and
    // two in the last. The empty string counts as a value.
    EXPECT_EQ(data.GetLastBlobSignature(), 6);
    std::vector<std::vector<uint8_t>> records;
    for (int32_t n = 1; n <= 7; ++n) {
        std::vector<uint8_t> record = table.ReadRecord(n);
        TMD5Digest stored;
        std::memcpy(stored.Bytes, record.data() + 9, 16);
        // The hash stored in the record must equal the one the engine computes from the same
        // bytes, for the deleted record as well.
        EXPECT_TRUE(MD5DigestsEqual(stored, data.CalcRecordHash(record.data()))) << "record " << n;
        EXPECT_EQ(GetLEInt32(record.data() + 5), n);
        records.push_back(record);
    }
    EXPECT_EQ(records[3][0], rsDeleted);
    EXPECT_EQ(GetLEInt32(records[4].data() + data.GetFieldDefinitionByPos(1)->Offset + 1), 2147483647);
    const TOSPRAXFieldDefinition& notesField = *data.GetFieldDefinitionByPos(4);
    const TOSPRAXFieldDefinition& picField = *data.GetFieldDefinitionByPos(5);
    EXPECT_TRUE(table.GetBlob(records[0], notesField).empty());
    EXPECT_EQ(table.GetBlob(records[1], notesField), Bytes("ABCD"));
    EXPECT_EQ(table.GetBlob(records[0], picField), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(table.GetBlob(records[2], picField), std::vector<uint8_t>(10, 0));
    std::vector<uint8_t> big;
    // Builds the same bytes as the hex text above, so one value checks both the plain and the
    // compressed field.
    for (int i = 0; i < 2000; ++i)
        big.push_back(static_cast<uint8_t>(0x40 + i % 16));
    EXPECT_EQ(table.GetBlob(records[6], notesField), big);
    EXPECT_EQ(table.GetBlob(records[6], picField), big);

    ASSERT_EQ(table.Index->GetIndexCount(), 4);
    for (uint8_t pos = 0; pos <= 4; ++pos) {
        const TOSPRAXIndexDefinition& index = table.Index->GetIndexDefinition(pos);
        std::vector<std::pair<std::vector<uint8_t>, int32_t>> expected;
        for (size_t r = 0; r < records.size(); ++r)
            if (records[r][0] == rsActive)
                expected.emplace_back(BuildKey(data, index, records[r]), static_cast<int32_t>(r + 1));
        std::sort(expected.begin(), expected.end());
        TOSPRAXBuffer* buffer = nullptr;
        // The root page is the one page looked at for each index, so it must hold all six active
        // keys.
        ASSERT_TRUE(table.Index->GetBuffer(nullptr, pos, table.Index->GetRootPageNumber(pos), false, 0, buffer));
        auto* page = static_cast<TOSPRAXPage*>(buffer);
        // This stops the test on a difference, because the loop below asks the page for as many
        // keys as are expected.
        ASSERT_EQ(page->GetNumberOfKeys(), expected.size()) << "index " << int(pos);
        for (size_t k = 0; k < expected.size(); ++k) {
            // Keys on a page are counted from 1, the expected ones from 0.
            const auto counter = static_cast<int32_t>(k + 1);
            EXPECT_EQ(std::vector<uint8_t>(page->GetKey(counter), page->GetKey(counter) + index.KeySize),
                      expected[k].first)
                << "index " << int(pos) << " key " << counter;
            EXPECT_EQ(page->GetRecordNumber(counter), expected[k].second);
        }
        EXPECT_FALSE(page->PageDataOverflowed());
        // The page goes back before the next index is read, and after the last use of the key
        // pointers.
        table.Index->PutBuffer(page);
    }
}

} // namespace
