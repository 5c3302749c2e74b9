// Record blocks of the table cursor, locally and through an in-process server: block reads from every starting
// point with their end results, and block writes that report each record's outcome in its entry instead of raising
// (key violations, records changed or deleted by another cursor, BLOB values from the field value list).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxpeoplefixture.h"
#include "tests/osprax/ospraxremotefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

using TBytes = std::vector<uint8_t>;

class OSPRAXRecordBlockTest : public OSPRAXServedCursorTest {
protected:
    // Requests the remote session sent so far.
    int64_t Exchanges() const { return Database->SessionManager()->RemoteRequests().Exchanges(); }

    // blocks: ID Integer (primary key), Name String 10, Body BLOB.
    TOSPRAXCursor* CreateBlocks()
    {
        TOSPRAXCursor* creator = NewCursor("blocks");
        creator->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Name", fdtString, 10),
                                          MakeField("Body", fdtBlob)};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFields[0] = 1;
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = 1024;
        creator->CreateTable(settings, false, fields, 0, indexes, false);
        delete creator;
        TOSPRAXCursor* cursor = NewCursor("blocks");
        cursor->OpenCursor();
        return cursor;
    }

    // The field value list of a row; it points at ABody's bytes, which the caller keeps.
    static TBytes Values(TOSPRAXCursor* ACursor, int32_t AID, const std::string& AName, const std::string& ABody)
    {
        TBytes list(size_t(ACursor->RecordBlockParamSize()), 0);
        uint8_t* item = list.data();
        const TOSPRAXFieldDefinition* id = ACursor->GetFieldDefinitionByNumber(1);
        item[0] = 1;
        PutLEInt32(item + 1, AID);
        item += 1 + id->DataSize;
        const TOSPRAXFieldDefinition* name = ACursor->GetFieldDefinitionByNumber(2);
        item[0] = AName.empty() ? 0 : 1;
        std::memcpy(item + 1, AName.data(), AName.size());
        item += 1 + name->DataSize;
        TOSPRAXCursor::PutRecordBlockBlobItem(item, 0, reinterpret_cast<const uint8_t*>(ABody.data()),
                                             int32_t(ABody.size()));
        return list;
    }

    // Adds a row through a block add; the record's entry and bookmark.
    std::pair<TBytes, TBytes> Add(TOSPRAXCursor* ACursor, int32_t AID, const std::string& AName,
                                  const std::string& ABody, int32_t AExpectedAdded = 1)
    {
        const TBytes list = Values(ACursor, AID, AName, ABody);
        TBytes record(ACursor->RecordSize(), 0);
        TBytes bookmark(TOSPRAXCursor::BookmarkBufferSize, 0);
        int32_t added = -1;
        ACursor->AddRecordBlock(added, list.data(), record.data(), bookmark.data());
        EXPECT_EQ(added, AExpectedAdded) << AID;
        return {record, bookmark};
    }

    static int32_t IDAt(TOSPRAXCursor* ACursor, const TBytes& ARecords, int32_t AEntry)
    {
        const uint8_t* record = ARecords.data() + size_t(AEntry) * ACursor->RecordSize();
        return GetLEInt32(record + PhysicalField(ACursor, "ID").Offset + 1);
    }

    static std::vector<int32_t> IDs(TOSPRAXCursor* ACursor, const TBytes& ARecords, int32_t ACount)
    {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < ACount; ++i)
            ids.push_back(IDAt(ACursor, ARecords, i));
        return ids;
    }

    static std::string Body(TOSPRAXCursor* ACursor, TBytes ARecord)
    {
        const uint16_t field = PhysicalField(ACursor, "Body").FieldNum;
        bool blank = false;
        ACursor->GetField(field, ARecord.data(), blank, nullptr);
        if (blank)
            return "<blank>";
        int32_t size = 0;
        ACursor->OpenBlob(field, ARecord.data(), TOSPRAXBlobBuffer::omRead, false, false, size);
        std::string value(size_t(size), '\0');
        int32_t actual = 0;
        ACursor->GetBlob(field, ARecord.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, actual, false);
        ACursor->FreeBlob(field, ARecord.data(), false, false);
        return value;
    }
};

// A block read: the result, the IDs of the entries filled and whether the entry after them is zero-filled.
struct TBlock {
    uint16_t Result = 0;
    std::vector<int32_t> IDs;
    TBytes Records;
    TBytes Bookmarks;
};

} // namespace

TEST_P(OSPRAXRecordBlockTest, ReadsFillBlocksFromEveryStartingPoint)
{
    TOSPRAXCursor* cursor = CreateBlocks();
    std::vector<TBytes> bookmarks;
    for (int32_t id = 1; id <= 10; ++id) {
        auto [record, bookmark] = Add(cursor, id, "row " + std::to_string(id), "");
        EXPECT_EQ(record[0], 0);
        EXPECT_GT(TOSPRAXCursor::GetRecordNo(record.data()), 0);
        bookmarks.push_back(bookmark);
    }
    const int32_t recordSize = cursor->RecordSize();
    const int32_t bookmarkSize = cursor->GetBookmarkSize();
    // Each read: the entries filled; the buffers hold one more entry than asked for, set to 0xEE, to show which
    // entries a read touched.
    auto read = [&](int32_t AWanted, const std::function<uint16_t(int32_t&, uint8_t*, uint8_t*)>& ARead) {
        TBlock block;
        block.Records.assign(size_t(AWanted + 1) * size_t(recordSize), 0xEE);
        block.Bookmarks.assign(size_t(AWanted + 1) * size_t(bookmarkSize), 0xEE);
        int32_t count = AWanted;
        block.Result = ARead(count, block.Records.data(), block.Bookmarks.data());
        block.IDs = IDs(cursor, block.Records, count);
        return block;
    };
    using TIDs = std::vector<int32_t>;
    auto first = [&](int32_t& N, uint8_t* R, uint8_t* B) { return cursor->ReadFirstRecordBlock(N, R, B); };
    auto next = [&](int32_t& N, uint8_t* R, uint8_t* B) { return cursor->ReadNextRecordBlock(N, R, B); };
    auto prior = [&](int32_t& N, uint8_t* R, uint8_t* B) { return cursor->ReadPriorRecordBlock(N, R, B); };
    auto last = [&](int32_t& N, uint8_t* R, uint8_t* B) { return cursor->ReadLastRecordBlock(N, R, B); };
    auto absolute = [&](int32_t AOffset) {
        return [&, AOffset](int32_t& N, uint8_t* R, uint8_t* B) {
            return cursor->ReadAbsoluteRecordBlock(AOffset, N, R, B);
        };
    };
    auto fromBookmark = [&](int32_t AOffset, const TBytes& ABookmark, bool AReset) {
        return [&, AOffset, AReset](int32_t& N, uint8_t* R, uint8_t* B) {
            return cursor->ReadBookmarkRecordBlock(AOffset, ABookmark.data(), AReset, N, R, B);
        };
    };

    const int64_t exchanges = Remote() ? Exchanges() : 0;
    TBlock block = read(4, first);
    EXPECT_EQ(block.Result, 0);
    EXPECT_EQ(block.IDs, (TIDs{1, 2, 3, 4}));
    // Each entry's bookmark finds its record again.
    EXPECT_EQ(TBytes(block.Bookmarks.begin() + 3 * bookmarkSize, block.Bookmarks.begin() + 4 * bookmarkSize),
              TBytes(bookmarks[3].begin(), bookmarks[3].begin() + bookmarkSize));
    EXPECT_EQ(read(5, next).IDs, (TIDs{5, 6, 7, 8, 9}));
    if (Remote()) {
        EXPECT_EQ(Exchanges() - exchanges, 2); // one request per block
    }
    // 5 asked for, 1 left: that one, then a zero-filled entry and the end's result.
    block = read(5, next);
    EXPECT_EQ(block.Result, OSPRAX_EOF);
    EXPECT_EQ(block.IDs, (TIDs{10}));
    if (!Remote()) { // the reply carries only the entries filled
        EXPECT_EQ(block.Records[size_t(recordSize)], 0);
    }
    block = read(3, next);
    EXPECT_EQ(block.Result, OSPRAX_EOF);
    EXPECT_TRUE(block.IDs.empty());

    // Backwards: the entries come in ascending order, the nearest record last; short reads move to the front.
    block = read(3, last);
    EXPECT_EQ(block.Result, 0);
    EXPECT_EQ(block.IDs, (TIDs{8, 9, 10}));
    EXPECT_EQ(read(3, first).IDs, (TIDs{1, 2, 3}));
    block = read(5, prior);
    EXPECT_EQ(block.Result, OSPRAX_BOF);
    EXPECT_EQ(block.IDs, (TIDs{1, 2}));
    EXPECT_TRUE(read(2, prior).IDs.empty());

    // Absolute positions count the visible records from 1.
    EXPECT_EQ(read(2, absolute(1)).IDs, (TIDs{1, 2}));
    EXPECT_EQ(read(2, absolute(-4)).IDs, (TIDs{1, 2}));
    EXPECT_EQ(read(3, absolute(7)).IDs, (TIDs{7, 8, 9}));
    block = read(3, absolute(11));
    EXPECT_EQ(block.Result, OSPRAX_EOF);
    EXPECT_TRUE(block.IDs.empty());

    // From a bookmark: offset 0 is the bookmarked record; a negative offset reaches back; a reset goes back to it.
    EXPECT_EQ(read(2, fromBookmark(0, bookmarks[4], false)).IDs, (TIDs{5, 6}));
    EXPECT_EQ(read(2, fromBookmark(2, bookmarks[4], false)).IDs, (TIDs{7, 8}));
    EXPECT_EQ(read(3, fromBookmark(-2, bookmarks[4], false)).IDs, (TIDs{3, 4, 5}));
    EXPECT_EQ(read(3, fromBookmark(-9, bookmarks[1], false)).IDs, (TIDs{1, 2, 3}));
    EXPECT_EQ(read(4, fromBookmark(0, bookmarks[4], true)).IDs, (TIDs{5, 6, 7, 8}));
    TBytes current(size_t(recordSize), 0);
    ASSERT_EQ(cursor->GetCurrentRecord(current.data(), false), 0);
    EXPECT_EQ(IDAt(cursor, current, 0), 5);
    // The next single read goes on from the block's position, and a block read from a remote cursor's rows read
    // ahead goes on from the row the cursor shows (the server's cursor stands further on).
    EXPECT_EQ(read(2, first).IDs, (TIDs{1, 2}));
    cursor->SetRemoteReadAheadRecords(5);
    ASSERT_EQ(cursor->GetNextRecord(current.data()), 0);
    EXPECT_EQ(IDAt(cursor, current, 0), 3);
    EXPECT_EQ(read(2, next).IDs, (TIDs{4, 5}));
    ASSERT_EQ(cursor->GetNextRecord(current.data()), 0);
    ASSERT_EQ(cursor->GetNextRecord(current.data()), 0);
    EXPECT_EQ(read(2, prior).IDs, (TIDs{5, 6}));
    cursor->SetRemoteReadAheadRecords(1);

    // A bookmark whose record is gone: nothing read, the end's result.
    ASSERT_TRUE(cursor->SetToBookmark(bookmarks[2].data(), false, false));
    ASSERT_EQ(cursor->GetCurrentRecord(current.data(), false), 0);
    cursor->DeleteRecord(current.data());
    block = read(2, fromBookmark(0, bookmarks[2], false));
    EXPECT_EQ(block.Result, OSPRAX_EOF);
    EXPECT_TRUE(block.IDs.empty());
    // Zero entries asked for: nothing moves.
    block = read(0, next);
    EXPECT_EQ(block.Result, 0);
}

TEST_P(OSPRAXRecordBlockTest, WritesReportEachRecordInItsEntry)
{
    TOSPRAXCursor* cursor = CreateBlocks();
    auto [added, addedBookmark] = Add(cursor, 1, "one", "first body");
    EXPECT_EQ(added[0], 0);
    Add(cursor, 2, "two", "");
    Add(cursor, 3, "three", "third");
    Add(cursor, 4, "four", "fourth");
    EXPECT_EQ(cursor->OpenBlobCount(), 0);

    // A key violation is the record's status, not an exception; nothing is added.
    auto [duplicate, duplicateBookmark] = Add(cursor, 2, "again", "x", 0);
    EXPECT_EQ(duplicate[0], 2);
    EXPECT_EQ(TOSPRAXCursor::GetRecordNo(duplicate.data()), OSPRAX_KEYVIOL);
    EXPECT_EQ(cursor->TotalRecordCount(), 4);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);

    const int32_t recordSize = cursor->RecordSize();
    const int32_t bookmarkSize = cursor->GetBookmarkSize();
    TBytes records(size_t(4) * size_t(recordSize), 0);
    TBytes bookmarks(size_t(4) * size_t(bookmarkSize), 0);
    int32_t count = 4;
    ASSERT_EQ(cursor->ReadFirstRecordBlock(count, records.data(), bookmarks.data()), 0);
    auto entry = [&](int32_t AIndex) {
        return TBytes(records.begin() + AIndex * recordSize, records.begin() + (AIndex + 1) * recordSize);
    };
    auto entryBookmark = [&](int32_t AIndex) {
        TBytes bookmark(TOSPRAXCursor::BookmarkBufferSize, 0);
        std::copy_n(bookmarks.begin() + AIndex * bookmarkSize, bookmarkSize, bookmark.begin());
        return bookmark;
    };
    // BLOB values from the list; a size of 0 leaves the value blank.
    EXPECT_EQ(Body(cursor, entry(0)), "first body");
    EXPECT_EQ(Body(cursor, entry(1)), "<blank>");
    EXPECT_EQ(Body(cursor, entry(2)), "third");

    // Another cursor changes record 3 and deletes record 4 after this one read them.
    TOSPRAXCursor* other = NewCursor("blocks");
    other->OpenCursor();
    TBytes otherRecord(size_t(recordSize), 0);
    ASSERT_TRUE(other->SetToBookmark(entryBookmark(2).data(), false, false));
    ASSERT_EQ(other->GetCurrentRecord(otherRecord.data(), false), 0);
    ASSERT_EQ(other->GetCurrentRecord(otherRecord.data(), true), 0);
    const TOSPRAXFieldDefinition& name = PhysicalField(other, "Name");
    std::memset(otherRecord.data() + name.Offset + 1, 0, name.DataSize);
    std::memcpy(otherRecord.data() + name.Offset + 1, "theirs", 6);
    other->ModifyRecord(otherRecord.data());
    ASSERT_TRUE(other->SetToBookmark(entryBookmark(3).data(), false, false));
    ASSERT_EQ(other->GetCurrentRecord(otherRecord.data(), false), 0);
    other->DeleteRecord(otherRecord.data());

    // An update from the stale copy: 8708 in the entry; from a fresh copy of record 2: done, with the new body.
    int32_t updated = -1;
    TBytes stale = entry(2);
    TBytes bookmark = entryBookmark(2);
    const std::string mine = "mine";
    const TBytes staleValues = Values(cursor, 3, "mine", mine);
    cursor->UpdateRecordBlock(updated, staleValues.data(), stale.data(), bookmark.data());
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(stale[0], 2);
    EXPECT_EQ(TOSPRAXCursor::GetRecordNo(stale.data()), OSPRAX_KEYORRECDELETED);
    TBytes fresh = entry(1);
    bookmark = entryBookmark(1);
    const std::string secondBody = "second body";
    const TBytes freshValues = Values(cursor, 2, "deux", secondBody);
    cursor->UpdateRecordBlock(updated, freshValues.data(), fresh.data(), bookmark.data());
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(fresh[0], 0);
    EXPECT_EQ(GetString(cursor, fresh, "Name"), "deux");
    EXPECT_EQ(Body(cursor, fresh), "second body");
    // An update of a record that is gone.
    TBytes gone = entry(3);
    bookmark = entryBookmark(3);
    const std::string noBody;
    const TBytes goneValues = Values(cursor, 4, "gone", noBody);
    cursor->UpdateRecordBlock(updated, goneValues.data(), gone.data(), bookmark.data());
    EXPECT_EQ(updated, 0);
    EXPECT_EQ(gone[0], 1);
    EXPECT_EQ(TOSPRAXCursor::GetRecordNo(gone.data()), OSPRAX_KEYORRECDELETED);
    EXPECT_EQ(cursor->OpenBlobCount(), 0);

    // A refresh brings each entry up to date; the record that is gone is zero-filled with 8708.
    cursor->RefreshRecordBlock(4, records.data(), bookmarks.data());
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(records[size_t(i) * size_t(recordSize)], 0) << i;
    EXPECT_EQ(GetString(cursor, entry(1), "Name"), "deux");
    EXPECT_EQ(GetString(cursor, entry(2), "Name"), "theirs");
    TBytes expectedGone(size_t(recordSize), 0);
    expectedGone[0] = 1;
    PutLEInt32(expectedGone.data() + 1, OSPRAX_KEYORRECDELETED);
    EXPECT_EQ(entry(3), expectedGone);

    // A delete over three bookmarks, the middle one's record gone: statuses 1, 1 (8708, zero-filled), 1.
    TBytes doomed(size_t(3) * size_t(recordSize), 0);
    TBytes doomedBookmarks(size_t(3) * size_t(bookmarkSize), 0);
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t source = i == 0 ? 0 : i == 1 ? 3 : 2;
        std::copy_n(records.begin() + source * recordSize, recordSize, doomed.begin() + i * recordSize);
        std::copy_n(bookmarks.begin() + source * bookmarkSize, bookmarkSize, doomedBookmarks.begin() + i * bookmarkSize);
    }
    int32_t deleted = -1;
    cursor->DeleteRecordBlock(3, deleted, doomed.data(), doomedBookmarks.data());
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(doomed[0], 1);
    EXPECT_EQ(TBytes(doomed.begin() + recordSize, doomed.begin() + 2 * recordSize), expectedGone);
    EXPECT_EQ(doomed[size_t(2) * size_t(recordSize)], 1);
    EXPECT_EQ(cursor->TotalRecordCount(), 1);
    count = 4;
    ASSERT_EQ(cursor->ReadFirstRecordBlock(count, records.data(), bookmarks.data()), OSPRAX_EOF);
    EXPECT_EQ(IDs(cursor, records, count), (std::vector<int32_t>{2}));
    delete other;
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXRecordBlockTest, AllServerKinds, ServerKindName);
