// Table cursor BLOB values: opening, sharing, reading, writing and truncating values; posting them with records
// (appends, changes, clones, deletes and slot reuse); compression; values of several MiB; a value rewritten by
// another session; failed posts that leave nothing behind.
#include <gtest/gtest.h>

#include <random>

#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_journal.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxpeoplefixture.h"
#include "tests/osprax/ospraxremotefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

using TBytes = std::vector<uint8_t>;
constexpr uint8_t omRead = TOSPRAXBlobBuffer::omRead;
constexpr uint8_t omReadWrite = TOSPRAXBlobBuffer::omReadWrite;

TBytes RandomBytes(size_t ASize, uint32_t ASeed)
{
    std::mt19937 random(ASeed);
    TBytes bytes(ASize);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

TBytes TextBytes(size_t ASize)
{
    const std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
    TBytes bytes(ASize);
    for (size_t i = 0; i < ASize; ++i)
        bytes[i] = static_cast<uint8_t>(line[i % line.size()]);
    return bytes;
}

class OSPRAXBlobTest : public OSPRAXServedCursorTest {
protected:
    // docs: ID Integer (primary key), Body BLOB, Packed BLOB compressed at level 6.
    void CreateDocs()
    {
        TOSPRAXCursor* cursor = NewCursor("docs");
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Body", fdtBlob),
                                          MakeField("Packed", fdtBlob, 0, 0, 6)};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFields[0] = 1;
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = 1024;
        cursor->CreateTable(settings, false, fields, 0, indexes, false);
        delete cursor;
    }

    TOSPRAXCursor* OpenDocs(TOSPRAXDatabaseManager* ADatabase = nullptr)
    {
        TOSPRAXCursor* cursor = NewCursor("docs", ADatabase);
        cursor->OpenCursor();
        return cursor;
    }

    static uint16_t FieldNum(TOSPRAXCursor* ACursor, const std::string& AName)
    {
        return PhysicalField(ACursor, AName).FieldNum;
    }

    // Replaces the value of the field in ARecord (left open, caller-owned, until FreeBlob).
    static void PutValue(TOSPRAXCursor* ACursor, TBytes& ARecord, const std::string& AField, const TBytes& AValue)
    {
        const uint16_t field = FieldNum(ACursor, AField);
        int32_t size = 0;
        ACursor->OpenBlob(field, ARecord.data(), omReadWrite, false, false, size);
        ACursor->TruncateBlob(field, ARecord.data(), 0, false);
        ACursor->PutBlob(field, ARecord.data(), 0, AValue.data(), int32_t(AValue.size()), false);
    }

    static TBytes ReadValue(TOSPRAXCursor* ACursor, TBytes& ARecord, const std::string& AField)
    {
        const uint16_t field = FieldNum(ACursor, AField);
        int32_t size = 0;
        ACursor->OpenBlob(field, ARecord.data(), omRead, false, false, size);
        TBytes value(static_cast<size_t>(size));
        int32_t actual = 0;
        ACursor->GetBlob(field, ARecord.data(), 0, value.data(), size, actual, false);
        EXPECT_EQ(actual, size);
        ACursor->FreeBlob(field, ARecord.data(), false, false);
        return value;
    }

    // Appends a document with the values given and frees them.
    static int32_t AppendDoc(TOSPRAXCursor* ACursor, int32_t AID, const TBytes& ABody, const TBytes& APacked = {})
    {
        TBytes record = NewRecord(ACursor);
        SetInteger(ACursor, record, "ID", AID);
        PutValue(ACursor, record, "Body", ABody);
        PutValue(ACursor, record, "Packed", APacked);
        ACursor->AppendRecord(record.data());
        ACursor->FreeBlob(FieldNum(ACursor, "Body"), record.data(), false, false);
        ACursor->FreeBlob(FieldNum(ACursor, "Packed"), record.data(), false, false);
        EXPECT_EQ(ACursor->OpenBlobCount(), 0);
        return TOSPRAXCursor::GetRecordNo(record.data());
    }

    // The stored record with that ID (primary index).
    static TBytes FindDoc(TOSPRAXCursor* ACursor, int32_t AID)
    {
        TBytes record = NewRecord(ACursor);
        ACursor->SetToBegin();
        while (ACursor->GetNextRecord(record.data()) == 0)
            if (GetInteger(ACursor, record, "ID") == AID)
                return record;
        ADD_FAILURE() << "no document " << AID;
        return record;
    }

    static bool IsBlank(TOSPRAXCursor* ACursor, const TBytes& ARecord, const std::string& AField)
    {
        return ARecord[PhysicalField(ACursor, AField).Offset] == 0;
    }
};

TEST_P(OSPRAXBlobTest, ValuesOfEverySizeReadBackByteExact)
{
    CreateDocs();
    TOSPRAXCursor* cursor = OpenDocs();
    const int32_t room = cursor->TableManager()->GetBlobBlockBufferSize();
    ASSERT_GT(room, 0);
    const std::vector<size_t> sizes = {0, 1, size_t(room) - 1, size_t(room), size_t(room) + 1, 3 * size_t(room) + 7,
                                       70000, 5u << 20};
    for (size_t i = 0; i < sizes.size(); ++i)
        AppendDoc(cursor, int32_t(i + 1), RandomBytes(sizes[i], uint32_t(i)), TextBytes(sizes[i]));
    // A fresh session reads them from the files.
    TOSPRAXSessionManager* other = Engine->Manager.StartSession();
    TOSPRAXDatabaseManager* database = other->OpenDatabase("db2", Dir.Path(), false, false, false);
    TOSPRAXCursor* reader = OpenDocs(database);
    for (size_t i = 0; i < sizes.size(); ++i) {
        TBytes record = FindDoc(reader, int32_t(i + 1));
        EXPECT_EQ(ReadValue(reader, record, "Body"), RandomBytes(sizes[i], uint32_t(i))) << sizes[i];
        EXPECT_EQ(ReadValue(reader, record, "Packed"), TextBytes(sizes[i])) << sizes[i];
        EXPECT_EQ(IsBlank(reader, record, "Body"), sizes[i] == 0);
    }
    EXPECT_EQ(reader->OpenBlobCount(), 0);
}

TEST_P(OSPRAXBlobTest, BlockCountsAndCompression)
{
    CreateDocs();
    TOSPRAXCursor* cursor = OpenDocs();
    const int32_t room = cursor->TableManager()->GetBlobBlockBufferSize();
    int32_t before = cursor->PhysicalBlocksUsed();
    // A value of exactly one block's room takes one block, one byte more a second one.
    // (A remote cursor's information block carries no block count: the counts are checked locally only.)
    const bool counted = !Remote();
    AppendDoc(cursor, 1, RandomBytes(size_t(room), 1));
    EXPECT_TRUE(!counted || cursor->PhysicalBlocksUsed() - before == 1);
    before = cursor->PhysicalBlocksUsed();
    AppendDoc(cursor, 2, RandomBytes(size_t(room) + 1, 2));
    EXPECT_TRUE(!counted || cursor->PhysicalBlocksUsed() - before == 2);
    // A compressed field stores far fewer bytes than its value.
    before = cursor->PhysicalBlocksUsed();
    const TBytes text = TextBytes(1u << 20);
    AppendDoc(cursor, 3, {}, text);
    EXPECT_TRUE(!counted || cursor->PhysicalBlocksUsed() - before < (int32_t(text.size()) / room) / 20);
    TBytes record = FindDoc(cursor, 3);
    EXPECT_EQ(ReadValue(cursor, record, "Packed"), text);
}

TEST_P(OSPRAXBlobTest, OpeningSharingReadingAndHandles)
{
    if (Remote())
        GTEST_SKIP() << "the buffers and handles of open values are the server cursor's";
    CreateDocs();
    TOSPRAXCursor* cursor = OpenDocs();
    AppendDoc(cursor, 1, TextBytes(100));
    TBytes record = FindDoc(cursor, 1);
    const uint16_t body = FieldNum(cursor, "Body");
    const TOSPRAXFieldDefinition& field = PhysicalField(cursor, "Body");
    const int32_t block = GetLEInt32(record.data() + field.Offset + 1);
    ASSERT_GT(block, 0);
    // Opening twice shares one buffer; the first free leaves it open, the second puts the block number back.
    int32_t size1 = 0;
    int32_t size2 = 0;
    cursor->OpenBlob(body, record.data(), omRead, false, false, size1);
    const int32_t handle = GetLEInt32(record.data() + field.Offset + 1);
    cursor->OpenBlob(body, record.data(), omRead, false, false, size2);
    EXPECT_LT(handle, 0);
    EXPECT_EQ(GetLEInt32(record.data() + field.Offset + 1), handle);
    EXPECT_EQ(size1, 100);
    EXPECT_EQ(size2, 100);
    EXPECT_EQ(cursor->OpenBlobCount(), 1);
    // Writing a value opened for reading changes nothing and reports nothing.
    const TBytes junk(10, 'x');
    cursor->PutBlob(body, record.data(), 0, junk.data(), 10, false);
    cursor->TruncateBlob(body, record.data(), 3, false);
    // Reads past the end give nothing; one that overlaps the end gives the bytes up to it.
    TBytes buffer(50, 0);
    int32_t actual = -1;
    cursor->GetBlob(body, record.data(), 100, buffer.data(), 10, actual, false);
    EXPECT_EQ(actual, 0);
    cursor->GetBlob(body, record.data(), 90, buffer.data(), 50, actual, false);
    EXPECT_EQ(actual, 10);
    const TBytes text = TextBytes(100);
    EXPECT_EQ(TBytes(buffer.begin(), buffer.begin() + 10), TBytes(text.begin() + 90, text.end()));
    cursor->FreeBlob(body, record.data(), false, false);
    EXPECT_TRUE(cursor->ValidBlobHandle(body, record.data(), false));
    cursor->FreeBlob(body, record.data(), false, false);
    EXPECT_FALSE(cursor->ValidBlobHandle(body, record.data(), false));
    EXPECT_EQ(GetLEInt32(record.data() + field.Offset + 1), block);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
    // A field without an open value, a stale handle, a field that is no BLOB.
    EXPECT_EQ(EngineErrorCode([&] { cursor->GetBlob(body, record.data(), 0, buffer.data(), 1, actual, false); }),
              OSPRAX_INVALIDBLOBHANDLE);
    PutLEInt32(record.data() + field.Offset + 1, handle);
    EXPECT_EQ(EngineErrorCode([&] { cursor->FreeBlob(body, record.data(), false, false); }),
              OSPRAX_INVALIDBLOBHANDLE);
    EXPECT_EQ(EngineErrorCode([&] { cursor->OpenBlob(body, record.data(), omRead, false, false, size1); }),
              OSPRAX_INVALIDBLOBOFFSET);
    EXPECT_EQ(EngineErrorCode([&] { cursor->OpenBlob(1, record.data(), omRead, false, false, size1); }),
              OSPRAX_NOTABLOB);
    // Negative offsets are refused.
    PutLEInt32(record.data() + field.Offset + 1, block);
    cursor->OpenBlob(body, record.data(), omReadWrite, false, false, size1);
    EXPECT_EQ(EngineErrorCode([&] { cursor->PutBlob(body, record.data(), -1, junk.data(), 1, false); }),
              OSPRAX_INVALIDBLOBOFFSET);
    EXPECT_EQ(EngineErrorCode([&] { cursor->PutBlob(body, record.data(), INT32_MAX, junk.data(), 2, false); }),
              OSPRAX_INVALIDBLOBOFFSET);
    cursor->FreeAllBlobs(true);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
}

TEST_P(OSPRAXBlobTest, ChangesTruncationClonesAndDeletes)
{
    CreateDocs();
    TOSPRAXCursor* cursor = OpenDocs();
    const int32_t room = cursor->TableManager()->GetBlobBlockBufferSize();
    AppendDoc(cursor, 1, RandomBytes(3 * size_t(room), 5), TextBytes(5000));
    AppendDoc(cursor, 2, TextBytes(10));
    const uint16_t body = FieldNum(cursor, "Body");
    const auto modify = [&](int32_t AID, const std::function<void(TBytes&)>& AChange) {
        TBytes record = FindDoc(cursor, AID);
        ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
        AChange(record);
        cursor->ModifyRecord(record.data());
        cursor->FreeAllBlobs(true);
    };
    // Growing a value reuses its chain and adds blocks; a part written at an offset keeps the rest.
    modify(1, [&](TBytes& ARecord) {
        int32_t size = 0;
        cursor->OpenBlob(body, ARecord.data(), omReadWrite, false, false, size);
        const TBytes tail(7, 'z');
        cursor->PutBlob(body, ARecord.data(), size + 3, tail.data(), 7, false);
    });
    TBytes expected = RandomBytes(3 * size_t(room), 5);
    expected.insert(expected.end(), {0, 0, 0, 'z', 'z', 'z', 'z', 'z', 'z', 'z'});
    TBytes record = FindDoc(cursor, 1);
    EXPECT_EQ(ReadValue(cursor, record, "Body"), expected);
    EXPECT_EQ(ReadValue(cursor, record, "Packed"), TextBytes(5000));
    // Truncating to 0 leaves the field blank and the value empty.
    modify(1, [&](TBytes& ARecord) {
        int32_t size = 0;
        cursor->OpenBlob(body, ARecord.data(), omReadWrite, false, false, size);
        cursor->TruncateBlob(body, ARecord.data(), 0, false);
    });
    record = FindDoc(cursor, 1);
    EXPECT_TRUE(IsBlank(cursor, record, "Body"));
    EXPECT_TRUE(ReadValue(cursor, record, "Body").empty());
    // A clone carries independent copies of the values.
    record = FindDoc(cursor, 1);
    modify(1, [&](TBytes& ARecord) { PutValue(cursor, ARecord, "Body", TextBytes(700)); });
    ASSERT_TRUE(cursor->SetToRecordNumber(1));
    TBytes clone = NewRecord(cursor);
    ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), 0);
    SetInteger(cursor, clone, "ID", 3);
    int32_t size = 0;
    cursor->OpenBlob(body, clone.data(), omReadWrite, false, false, size);
    EXPECT_EQ(size, 700);
    cursor->TruncateBlob(body, clone.data(), 5, false);
    cursor->AppendRecord(clone.data());
    cursor->FreeAllBlobs(true);
    record = FindDoc(cursor, 1);
    EXPECT_EQ(ReadValue(cursor, record, "Body"), TextBytes(700));
    EXPECT_EQ(ReadValue(cursor, record, "Packed"), TextBytes(5000));
    record = FindDoc(cursor, 3);
    EXPECT_EQ(ReadValue(cursor, record, "Body"), TextBytes(5));
    EXPECT_EQ(ReadValue(cursor, record, "Packed"), TextBytes(5000));
    // A record buffer copied from another record gets copies of its values, not its chains.
    TBytes copy = FindDoc(cursor, 2);
    SetInteger(cursor, copy, "ID", 4);
    cursor->AppendRecord(copy.data());
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
    modify(2, [&](TBytes& ARecord) { PutValue(cursor, ARecord, "Body", TextBytes(3)); });
    record = FindDoc(cursor, 4);
    EXPECT_EQ(ReadValue(cursor, record, "Body"), TextBytes(10));
    // A deleted record's chains are emptied and taken by the next record appended in its slot.
    record = FindDoc(cursor, 1);
    cursor->DeleteRecord(record.data());
    const int32_t blocks = cursor->PhysicalBlocksUsed();
    AppendDoc(cursor, 5, TextBytes(600), TextBytes(4000));
    EXPECT_EQ(cursor->PhysicalBlocksUsed(), blocks);
    record = FindDoc(cursor, 5);
    EXPECT_EQ(ReadValue(cursor, record, "Body"), TextBytes(600));
    EXPECT_EQ(ReadValue(cursor, record, "Packed"), TextBytes(4000));
    EXPECT_EQ(cursor->GetRecordCount(), 4);
}

TEST_P(OSPRAXBlobTest, AValueRewrittenByAnotherSessionIsReloaded)
{
    CreateDocs();
    TOSPRAXCursor* reader = OpenDocs();
    AppendDoc(reader, 1, TextBytes(300));
    TBytes stale = FindDoc(reader, 1);
    TOSPRAXSessionManager* other = Engine->Manager.StartSession();
    TOSPRAXDatabaseManager* database = other->OpenDatabase("db2", Dir.Path(), false, false, false);
    TOSPRAXCursor* writer = OpenDocs(database);
    TBytes record = FindDoc(writer, 1);
    ASSERT_EQ(writer->GetCurrentRecord(record.data(), true), 0);
    PutValue(writer, record, "Body", RandomBytes(2000, 9));
    writer->ModifyRecord(record.data());
    writer->FreeAllBlobs(true);
    // The reader's copy names the old signature: opening it loads the value as stored now.
    reader->Refresh();
    EXPECT_EQ(ReadValue(reader, stale, "Body"), RandomBytes(2000, 9));
    // Once the record is gone, opening the stale copy is refused.
    TBytes again = FindDoc(reader, 1);
    record = FindDoc(writer, 1);
    writer->DeleteRecord(record.data());
    reader->Refresh();
    int32_t size = 0;
    EXPECT_EQ(EngineErrorCode([&] {
                  reader->OpenBlob(FieldNum(reader, "Body"), again.data(), omRead, false, false, size);
              }),
              OSPRAX_KEYORRECDELETED);
    EXPECT_EQ(reader->OpenBlobCount(), 0);
}

TEST_P(OSPRAXBlobTest, AFailedPostLeavesNothingAndARetryWritesTheValues)
{
    if (Remote())
        GTEST_SKIP() << "the failing file write is a hook of this process's engine";
    CreateDocs();
    TOSPRAXCursor* cursor = OpenDocs();
    AppendDoc(cursor, 1, TextBytes(10));
    const int32_t blocks = cursor->PhysicalBlocksUsed();
    TBytes record = NewRecord(cursor);
    SetInteger(cursor, record, "ID", 2);
    PutValue(cursor, record, "Body", RandomBytes(4000, 3));
    // The flush fails half-way, after the value's blocks went into the caches.
    int writes = 0;
    SetTableWriteHook([&](const std::string&, int64_t, int32_t ACount) { return ++writes == 2 ? ACount / 2 : ACount; });
    EXPECT_EQ(EngineErrorCode([&] { cursor->AppendRecord(record.data()); }), OSPRAX_WRITEERR);
    SetTableWriteHook(nullptr);
    cursor->ForceRefresh();
    EXPECT_EQ(cursor->TotalRecordCount(), 1);
    EXPECT_EQ(cursor->PhysicalBlocksUsed(), blocks);
    // The value is still open and whole: the same append now stores it.
    cursor->AppendRecord(record.data());
    cursor->FreeAllBlobs(true);
    TOSPRAXSessionManager* other = Engine->Manager.StartSession();
    TOSPRAXCursor* reader = OpenDocs(other->OpenDatabase("db2", Dir.Path(), false, false, false));
    TBytes stored = FindDoc(reader, 2);
    EXPECT_EQ(ReadValue(reader, stored, "Body"), RandomBytes(4000, 3));
    EXPECT_EQ(reader->GetRecordCount(), 2);
}

TEST_P(OSPRAXBlobTest, AnExclusiveCursorPostsValuesWithoutLocks)
{
    CreateDocs();
    TOSPRAXCursor* cursor = NewCursor("docs");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    AppendDoc(cursor, 1, TextBytes(2000));
    TBytes record = FindDoc(cursor, 1);
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
    PutValue(cursor, record, "Body", TextBytes(30));
    cursor->ModifyRecord(record.data());
    EXPECT_TRUE(cursor->TableManager()->TableManagerLocks() == nullptr ||
                cursor->TableManager()->TableManagerLocks()->LockStates().Empty());
    EXPECT_FALSE(cursor->RecordIsLocked());
    cursor->FreeAllBlobs(true);
    delete cursor;
    TOSPRAXCursor* reader = OpenDocs();
    record = FindDoc(reader, 1);
    EXPECT_EQ(ReadValue(reader, record, "Body"), TextBytes(30));
}

} // namespace

namespace {

TEST_P(OSPRAXBlobTest, ExpressionsReadBlobColumnsWhole)
{
    CreateDocs();
    TOSPRAXCursor* cursor = OpenDocs();
    AppendDoc(cursor, 1, TextBytes(3000), {});
    TBytes record = FindDoc(cursor, 1);
    TOSPRAXExprToken column;
    column.TokenType = etFIELD;
    column.FieldNumber = FieldNum(cursor, "Body");
    cursor->ReadExpressionColumn(record.data(), &column);
    EXPECT_FALSE(column.IsNull);
    ASSERT_EQ(column.DataSize(), 3000);
    EXPECT_EQ(TBytes(column.Value(), column.Value() + 3000), TextBytes(3000));
    // The record buffer is left as it was, with no value open.
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
    EXPECT_GT(GetLEInt32(record.data() + PhysicalField(cursor, "Body").Offset + 1), 0);
    // A blank BLOB reads as an empty NULL value.
    column.FieldNumber = FieldNum(cursor, "Packed");
    cursor->ReadExpressionColumn(record.data(), &column);
    EXPECT_TRUE(column.IsNull);
    EXPECT_EQ(column.DataSize(), 0);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXBlobTest, AllServerKinds, ServerKindName);
