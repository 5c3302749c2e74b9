// Table cursor navigation: the crack states at both ends, steps past either end, record numbers against positions in
// a sorted copy, key searches with and without soft seek and kept cracks, physical order, and records that another
// cursor deleted; locally, through a server in this process and through ospsrvr as a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxpeoplefixture.h"
#include "tests/osprax/ospraxremotefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

class OSPRAXNavigationTest : public OSPRAXServedCursorTest {
protected:
    // (ID, Name, record number) of every person appended, in order of appending.
    std::vector<std::tuple<int32_t, std::string, int32_t>> People;

    // ACount people with distinct shuffled IDs and names drawn from a few values (duplicates in "ByName").
    void Fill(TOSPRAXCursor* AWriter, int32_t ACount)
    {
        std::vector<int32_t> ids(static_cast<size_t>(ACount));
        for (int32_t i = 0; i < ACount; ++i)
            ids[size_t(i)] = (i + 1) * 3;
        std::mt19937 random(7);
        std::shuffle(ids.begin(), ids.end(), random);
        const char* names[] = {"Cleo", "Amy", "Bob", "Dora", "Eve"};
        if (Remote()) {
            // A remote cursor has no table files of its own: the rows go through its appends, in one transaction
            // so that the server writes them out once.
            Database->StartTransaction(false);
            for (int32_t i = 0; i < ACount; ++i) {
                const std::string name = names[size_t(ids[size_t(i)]) % 5];
                std::vector<uint8_t> record = Person(AWriter, ids[size_t(i)], name);
                AWriter->AppendRecord(record.data());
                People.emplace_back(ids[size_t(i)], name, TOSPRAXCursor::GetRecordNo(record.data()));
            }
            Database->CommitTransaction(false, true, false);
            return;
        }
        LockedChange(AWriter, [&] {
            for (int32_t i = 0; i < ACount; ++i) {
                const std::string name = names[size_t(ids[size_t(i)]) % 5];
                const int32_t number = InsertRecord(AWriter, Person(AWriter, ids[size_t(i)], name));
                People.emplace_back(ids[size_t(i)], name, number);
            }
        });
    }

    // Deletes the record of physical number ANumber through AWriter (a remote one goes there by its bookmark in
    // physical order and deletes it as a cursor does).
    void DeleteRow(TOSPRAXCursor* AWriter, int32_t ANumber)
    {
        if (!Remote()) {
            DeleteRecord(AWriter, ANumber);
            return;
        }
        AWriter->SetIndexPos(PhysicalOrderPos);
        std::vector<uint8_t> bookmark(4);
        PutLEInt32(bookmark.data(), ANumber);
        ASSERT_TRUE(AWriter->SetToBookmark(bookmark.data(), false, false));
        std::vector<uint8_t> record = NewRecord(AWriter);
        ASSERT_EQ(AWriter->GetCurrentRecord(record.data(), false), 0);
        AWriter->DeleteRecord(record.data());
    }

    // The IDs in primary-key order.
    std::vector<int32_t> SortedIDs() const
    {
        std::vector<int32_t> ids;
        for (const auto& person : People)
            ids.push_back(std::get<0>(person));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // The ID of the record the cursor shows (at a crack too).
    static int32_t CurrentID(TOSPRAXCursor* ACursor)
    {
        if (ACursor->IsRemote()) {
            std::vector<uint8_t> record = NewRecord(ACursor);
            ACursor->GetCurrentRecord(record.data(), false);
            return GetInteger(ACursor, record, "ID");
        }
        std::vector<uint8_t> record(ACursor->CurrentRecord()->Buffer(),
                                    ACursor->CurrentRecord()->Buffer() + ACursor->PhysicalRecordSize());
        return GetInteger(ACursor, record, "ID");
    }

    // Every record from SetToBegin on through GetNextRecord, as IDs.
    static std::vector<int32_t> ForwardIDs(TOSPRAXCursor* ACursor)
    {
        std::vector<int32_t> ids;
        std::vector<uint8_t> record = NewRecord(ACursor);
        ACursor->SetToBegin();
        while (ACursor->GetNextRecord(record.data()) == 0)
            ids.push_back(GetInteger(ACursor, record, "ID"));
        return ids;
    }

    static std::vector<int32_t> BackwardIDs(TOSPRAXCursor* ACursor)
    {
        std::vector<int32_t> ids;
        std::vector<uint8_t> record = NewRecord(ACursor);
        ACursor->SetToEnd();
        while (ACursor->GetPriorRecord(record.data()) == 0)
            ids.push_back(GetInteger(ACursor, record, "ID"));
        return ids;
    }
};

TEST_P(OSPRAXNavigationTest, EmptyTableShowsBothCracks)
{
    CreatePeople();
    TOSPRAXCursor* cursor = OpenPeople();
    for (uint8_t position : {uint8_t(0), uint8_t(1), PhysicalOrderPos}) {
        cursor->SetIndexPos(position);
        cursor->SetToBegin();
        EXPECT_TRUE(cursor->IsBOF());
        EXPECT_TRUE(cursor->IsEOF());
        std::vector<uint8_t> record(size_t(cursor->PhysicalRecordSize()), 0xAB);
        EXPECT_EQ(cursor->GetNextRecord(record.data()), OSPRAX_EOF);
        EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; }));
        std::fill(record.begin(), record.end(), 0xAB);
        EXPECT_EQ(cursor->GetPriorRecord(record.data()), OSPRAX_BOF);
        EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(cursor->GetRecordCount(), 0);
        EXPECT_EQ(cursor->GetRecordNumber(), 0);
        EXPECT_FALSE(cursor->SetToRecordNumber(1));
    }
}

TEST_P(OSPRAXNavigationTest, EveryIndexOrderEqualsASortedCopy)
{
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 600);
    TOSPRAXCursor* cursor = OpenPeople();
    const std::vector<int32_t> sorted = SortedIDs();
    EXPECT_EQ(cursor->GetRecordCount(), 600);
    EXPECT_EQ(ForwardIDs(cursor), sorted);
    std::vector<int32_t> reversed(sorted.rbegin(), sorted.rend());
    EXPECT_EQ(BackwardIDs(cursor), reversed);

    // "ByName": names, then the record ID (the order of appending) among equal names.
    std::vector<std::tuple<std::string, int32_t, int32_t>> byName;
    for (size_t i = 0; i < People.size(); ++i)
        byName.emplace_back(std::get<1>(People[i]), int32_t(i), std::get<0>(People[i]));
    std::sort(byName.begin(), byName.end());
    std::vector<int32_t> nameOrder;
    for (const auto& entry : byName)
        nameOrder.push_back(std::get<2>(entry));
    cursor->SetIndexName("ByName");
    EXPECT_EQ(ForwardIDs(cursor), nameOrder);

    // Physical order: the order of appending.
    cursor->SetIndexPos(PhysicalOrderPos);
    std::vector<int32_t> physical;
    for (const auto& person : People)
        physical.push_back(std::get<0>(person));
    EXPECT_EQ(ForwardIDs(cursor), physical);
    EXPECT_EQ(cursor->GetRecordCount(), 600);
    EXPECT_EQ(cursor->GetRecordNumber(), 0);
}

TEST_P(OSPRAXNavigationTest, AScanReadsTheDataFileABlockOfRecordsAtATime)
{
    // Each read of the data file takes the table read lock and checks the header for changes by others: a scan in
    // key or physical order reads the records it will visit next with the one it lacks. The count is the table
    // manager's, which only a local cursor has: a remote cursor's reads are the server's (read-ahead is checked by
    // the remote session tests).
    if (Remote())
        GTEST_SKIP() << "counts the reads of this process's table manager";
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    // Appended in key order, so the key order visits consecutive records too.
    LockedChange(writer, [&] {
        for (int32_t id = 1; id <= 600; ++id)
            InsertRecord(writer, Person(writer, id, "Amy"));
    });
    delete writer;
    for (uint8_t position : {PrimaryIndexPos, PhysicalOrderPos}) {
        TOSPRAXCursor* cursor = OpenPeople();
        cursor->SetIndexPos(position);
        const int32_t before = cursor->TableManager()->GetDataReads();
        EXPECT_EQ(ForwardIDs(cursor).size(), 600u);
        EXPECT_LT(cursor->TableManager()->GetDataReads() - before, 60) << int(position);
        delete cursor;
    }
}

TEST_P(OSPRAXNavigationTest, RecordNumbersMatchPositionsInTheSortedCopy)
{
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 400);
    TOSPRAXCursor* cursor = OpenPeople();
    const std::vector<int32_t> sorted = SortedIDs();
    for (int32_t number = 1; number <= 400; number += 7) {
        ASSERT_TRUE(cursor->SetToRecordNumber(number)) << number;
        EXPECT_EQ(CurrentID(cursor), sorted[size_t(number - 1)]) << number;
        EXPECT_EQ(cursor->GetRecordNumber(), number);
    }
    // Walking forwards the numbers count up by one.
    std::vector<uint8_t> record = NewRecord(cursor);
    cursor->SetToBegin();
    for (int32_t number = 1; number <= 400; ++number) {
        ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
        ASSERT_EQ(cursor->GetRecordNumber(), number);
    }
    // 0 and n + 1: the cracks, with the first and the last record current.
    EXPECT_FALSE(cursor->SetToRecordNumber(0));
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_FALSE(cursor->IsEOF());
    EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(GetInteger(cursor, record, "ID"), sorted.front());
    EXPECT_FALSE(cursor->SetToRecordNumber(401));
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_FALSE(cursor->IsBOF());
    // The record buffer behind the crack is this process's cursor's; a remote cursor at a crack shows none.
    if (!Remote()) {
        EXPECT_EQ(CurrentID(cursor), sorted.back());
    }
    EXPECT_EQ(cursor->GetPriorRecord(record.data()), 0);
    EXPECT_EQ(GetInteger(cursor, record, "ID"), sorted.back());
}

TEST_P(OSPRAXNavigationTest, MovesPastEitherEndStopOnTheLastRecord)
{
    // MoveBy and RefreshCurrentRecord are the engine's own positioning calls on its cursors; no request carries
    // them (a remote cursor moves with its reads and record numbers).
    if (Remote())
        GTEST_SKIP() << "MoveBy works on this process's cursors only";
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 200);
    TOSPRAXCursor* cursor = OpenPeople();
    const std::vector<int32_t> sorted = SortedIDs();
    struct TCase {
        int32_t Start;
        int32_t Count;
        int32_t ExpectedNumber;
        bool BOF;
        bool EOF_;
    };
    const TCase cases[] = {{197, 5, 200, false, true},   {197, 3, 200, false, false}, {3, -5, 1, true, false},
                           {3, -2, 1, false, false},     {100, 50, 150, false, false}, {100, -1000, 1, true, false},
                           {1, 100000, 200, false, true}, {50, 0, 50, false, false}};
    for (const TCase& c : cases) {
        ASSERT_TRUE(cursor->SetToRecordNumber(c.Start));
        cursor->MoveBy(c.Count);
        cursor->RefreshCurrentRecord(OSPRAXDirectionNone);
        EXPECT_EQ(cursor->GetRecordNumber(), c.ExpectedNumber) << c.Start << " " << c.Count;
        EXPECT_EQ(CurrentID(cursor), sorted[size_t(c.ExpectedNumber - 1)]);
        EXPECT_EQ(cursor->IsBOF(), c.BOF) << c.Start << " " << c.Count;
        EXPECT_EQ(cursor->IsEOF(), c.EOF_) << c.Start << " " << c.Count;
    }
    // Physical order: the same rules over the records in use.
    cursor->SetIndexPos(PhysicalOrderPos);
    cursor->SetToBegin();
    cursor->MoveBy(1000);
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 200);
    cursor->MoveBy(-1000);
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 1);
}

TEST_P(OSPRAXNavigationTest, FindKeySoftSeekAndKeptCracks)
{
    // FindKey and FindExactKey search this process's index files with a built key; a remote cursor searches with
    // Find (REQUEST_FIND), which OSPRAXFindTest runs on every server kind.
    if (Remote())
        GTEST_SKIP() << "FindKey searches this process's index files only";
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 300); // IDs 3, 6, ..., 900
    TOSPRAXCursor* cursor = OpenPeople();
    // Exact hit.
    EXPECT_TRUE(cursor->FindKey(PersonKey(cursor, 450).data(), false, false));
    cursor->RefreshCurrentRecord(OSPRAXDirectionNone);
    EXPECT_EQ(CurrentID(cursor), 450);
    EXPECT_EQ(cursor->GetRecordNumber(), 150);
    // Between keys: soft seek goes to the next key, a plain search leaves the position alone.
    EXPECT_FALSE(cursor->FindKey(PersonKey(cursor, 451).data(), true, false));
    cursor->RefreshCurrentRecord(OSPRAXDirectionNone);
    EXPECT_EQ(CurrentID(cursor), 453);
    EXPECT_FALSE(cursor->FindKey(PersonKey(cursor, 100).data(), false, false));
    EXPECT_EQ(cursor->GetRecordNumber(), 151);
    // Beyond every key: the last record with EOF.
    EXPECT_FALSE(cursor->FindKey(PersonKey(cursor, 5000).data(), true, false));
    cursor->RefreshCurrentRecord(OSPRAXDirectionNone);
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_FALSE(cursor->IsBOF());
    EXPECT_EQ(CurrentID(cursor), 900);
    // A cursor at BOF that finds the first record keeps its crack; finding another record drops it.
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->FindKey(PersonKey(cursor, 3).data(), false, true));
    EXPECT_TRUE(cursor->IsBOF());
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->FindKey(PersonKey(cursor, 6).data(), false, true));
    EXPECT_FALSE(cursor->IsBOF());
    EXPECT_EQ(cursor->GetRecordNumber(), 2);
    cursor->SetToEnd();
    EXPECT_TRUE(cursor->FindKey(PersonKey(cursor, 900).data(), false, true));
    EXPECT_TRUE(cursor->IsEOF());
    // ExactFind's search compares without the record ID of a non-unique index.
    cursor->SetIndexName("ByName");
    EXPECT_TRUE(cursor->FindExactKey(PersonKey(cursor, 0, "Dora").data()));
    EXPECT_FALSE(cursor->FindExactKey(PersonKey(cursor, 0, "Zed").data()));
}

TEST_P(OSPRAXNavigationTest, RecordsDeletedByAnotherCursorAreSkipped)
{
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 120);
    const std::vector<int32_t> sorted = SortedIDs();
    for (uint8_t position : {PrimaryIndexPos, PhysicalOrderPos}) {
        TOSPRAXCursor* reader = OpenPeople();
        reader->SetIndexPos(position);
        std::vector<uint8_t> record = NewRecord(reader);
        reader->SetToBegin();
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
        const int32_t current = reader->GetPhysicalRecordNumber();
        const int32_t id = GetInteger(reader, record, "ID");
        // The next record the reader would read is deleted as well.
        ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
        const int32_t following = reader->GetPhysicalRecordNumber();
        ASSERT_EQ(reader->GetPriorRecord(record.data()), 0);
        ASSERT_EQ(GetInteger(reader, record, "ID"), id);
        DeleteRow(writer, current);
        DeleteRow(writer, following);
        ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
        EXPECT_NE(reader->GetPhysicalRecordNumber(), current);
        EXPECT_NE(reader->GetPhysicalRecordNumber(), following);
        if (position == PrimaryIndexPos) {
            const auto at = std::find(sorted.begin(), sorted.end(), id);
            EXPECT_EQ(GetInteger(reader, record, "ID"), *(at + 2));
        }
        EXPECT_EQ(reader->GetRecordCount(), int32_t(People.size()) - 2);
        // The rest of the walk sees each remaining record once.
        int32_t seen = 0;
        reader->SetToBegin();
        while (reader->GetNextRecord(record.data()) == 0)
            ++seen;
        EXPECT_EQ(seen, reader->GetRecordCount());
        People.erase(std::remove_if(People.begin(), People.end(),
                                    [&](const auto& person) {
                                        return std::get<2>(person) == current || std::get<2>(person) == following;
                                    }),
                     People.end());
        delete reader;
    }
}

TEST_P(OSPRAXNavigationTest, AWalkSeesKeysAddedAndRemovedBesideItByAnotherCursor)
{
    // The reader keeps standing on one leaf while the writer changes that leaf between its steps: each new key right
    // after the reader's must be its next record, each removed one must be passed over.
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 150);
    TOSPRAXCursor* reader = OpenPeople();
    reader->SetIndexPos(PrimaryIndexPos);
    std::vector<uint8_t> record = NewRecord(reader);
    reader->SetToBegin();
    ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
    std::vector<int32_t> expected{3};
    std::vector<int32_t> seen{GetInteger(reader, record, "ID")};
    for (int32_t step = 0; step < 40; ++step) {
        const int32_t current = seen.back();
        if (step % 2 == 0) {
            // IDs of the table are multiples of 3: current + 1 sorts right after the reader's key.
            std::vector<uint8_t> added = Person(writer, current + 1, "New");
            writer->AppendRecord(added.data());
            expected.push_back(current + 1);
        } else {
            const auto at = std::find_if(People.begin(), People.end(),
                                         [&](const auto& person) { return std::get<0>(person) == current + 2; });
            ASSERT_NE(at, People.end());
            DeleteRow(writer, std::get<2>(*at));
            expected.push_back(current + 5);
        }
        ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
        seen.push_back(GetInteger(reader, record, "ID"));
    }
    EXPECT_EQ(seen, expected);
    delete reader;
}

TEST_P(OSPRAXNavigationTest, AnEditThatKeepsTheKeyKeepsThePlaceOfTheCursor)
{
    // A cursor edits each row it steps on without touching the key: it stays on that row with the right record
    // number, also when another cursor put a key before it after it got there, and its next step goes on from there.
    // Every fourth edit changes the key instead, which moves the row to its new place.
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 150);
    TOSPRAXCursor* editor = OpenPeople();
    editor->SetIndexPos(PrimaryIndexPos);
    std::vector<uint8_t> record = NewRecord(editor);
    editor->SetToBegin();
    int32_t position = 0;
    std::vector<int32_t> edited;
    for (int32_t step = 0; step < 40; ++step) {
        ASSERT_EQ(editor->GetNextRecord(record.data()), 0);
        ++position;
        const int32_t id = GetInteger(editor, record, "ID");
        ASSERT_EQ(id % 3, 0) << "step " << step;
        if (step % 3 == 1) {
            // IDs of the table are multiples of 3: id - 1 sorts right before the editor's row.
            std::vector<uint8_t> added = Person(writer, id - 1, "New");
            writer->AppendRecord(added.data());
            ++position;
        }
        ASSERT_EQ(editor->GetCurrentRecord(record.data(), true), 0);
        SetString(editor, record, "Name", "Edited");
        const bool moveKey = step % 4 == 3;
        if (moveKey)
            SetInteger(editor, record, "ID", 100000 + id);
        editor->ModifyRecord(record.data());
        edited.push_back(moveKey ? 100000 + id : id);
        if (moveKey) {
            // The row now sorts last; the walk goes on from the next row at the old place.
            EXPECT_EQ(GetInteger(editor, record, "ID"), 100000 + id);
            ASSERT_TRUE(editor->SetToRecordNumber(position - 1) || position == 1);
            if (position == 1)
                editor->SetToBegin();
            --position;
            continue;
        }
        EXPECT_EQ(editor->GetRecordNumber(), position) << "step " << step;
        std::vector<uint8_t> stored = NewRecord(editor);
        ASSERT_EQ(editor->GetCurrentRecord(stored.data(), false), 0);
        EXPECT_EQ(GetInteger(editor, stored, "ID"), id);
        EXPECT_EQ(GetString(editor, stored, "Name"), "Edited");
    }
    // Each edited row once, in key order among the others.
    std::vector<int32_t> ids = ForwardIDs(editor);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    for (const int32_t id : edited)
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    delete editor;
}

TEST_P(OSPRAXNavigationTest, ADeleteLeavesTheCursorOnTheNextRow)
{
    // Through the primary and a non-unique index, a cursor deletes the first row, a run of rows one after the other
    // (across leaves) and the last row: after each delete it shows the next row in key order with that row's record
    // number (the last row's delete leaves it on the new last row), and steps on from there either way.
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 1200);
    for (const char* index : {"", "ByName"}) {
        SCOPED_TRACE(index);
        TOSPRAXCursor* cursor = OpenPeople();
        cursor->SetIndexName(index);
        std::vector<int32_t> order = ForwardIDs(cursor);
        std::vector<uint8_t> record = NewRecord(cursor);
        const auto deleteCurrent = [&](size_t AAt) {
            ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
            ASSERT_EQ(GetInteger(cursor, record, "ID"), order[AAt]) << AAt << " of " << order.size();
            cursor->DeleteRecord(record.data());
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(AAt));
            if (AAt == order.size()) {
                EXPECT_EQ(CurrentID(cursor), order.back());
                return;
            }
            EXPECT_FALSE(cursor->IsBOF() || cursor->IsEOF()) << AAt;
            EXPECT_EQ(CurrentID(cursor), order[AAt]) << AAt;
            EXPECT_EQ(cursor->GetRecordNumber(), static_cast<int32_t>(AAt) + 1) << AAt;
        };
        ASSERT_TRUE(cursor->SetToRecordNumber(1));
        deleteCurrent(0);
        ASSERT_TRUE(cursor->SetToRecordNumber(300));
        for (int i = 0; i < 300; ++i) {
            deleteCurrent(299);
            if (i % 97 == 0) {
                // A step forwards and back again from the row the delete left the cursor on.
                ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
                EXPECT_EQ(GetInteger(cursor, record, "ID"), order[300]);
                ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
                EXPECT_EQ(GetInteger(cursor, record, "ID"), order[299]);
                ASSERT_EQ(cursor->GetPriorRecord(record.data()), 0);
                EXPECT_EQ(GetInteger(cursor, record, "ID"), order[298]);
                ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
            }
        }
        ASSERT_TRUE(cursor->SetToRecordNumber(static_cast<int32_t>(order.size())));
        deleteCurrent(order.size() - 1);
        EXPECT_EQ(ForwardIDs(cursor), order);
        delete cursor;
    }
}

TEST_P(OSPRAXNavigationTest, BookmarksReturnToTheirRows)
{
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 150);
    TOSPRAXCursor* cursor = OpenPeople();
    for (uint8_t position : {PrimaryIndexPos, uint8_t(1), PhysicalOrderPos}) {
        cursor->SetIndexPos(position);
        std::vector<uint8_t> bookmark(size_t(cursor->GetBookmarkSize()), 0);
        ASSERT_EQ(cursor->GetBookmarkSize(), position == PhysicalOrderPos ? 4 : cursor->KeySize());
        cursor->SetToBegin();
        std::vector<uint8_t> record = NewRecord(cursor);
        for (int i = 0; i < 37; ++i)
            ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
        const int32_t id = GetInteger(cursor, record, "ID");
        cursor->GetBookmark(bookmark.data());
        cursor->SetToEnd();
        EXPECT_TRUE(cursor->SetToBookmark(bookmark.data(), false, false));
        EXPECT_EQ(CurrentID(cursor), id);
        EXPECT_FALSE(cursor->IsBOF() || cursor->IsEOF());
        std::vector<uint8_t> other(bookmark.size(), 0);
        cursor->GetBookmark(other.data());
        EXPECT_EQ(cursor->CompareBookmarks(bookmark.data(), other.data()), 0);
        ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
        cursor->GetBookmark(other.data());
        EXPECT_EQ(cursor->CompareBookmarks(bookmark.data(), other.data()), -1);
        EXPECT_EQ(cursor->CompareBookmarks(other.data(), bookmark.data()), 1);
        // The row goes away: an exact set fails and stands on the nearest row, a near set succeeds.
        cursor->SetToBookmark(bookmark.data(), false, false);
        DeleteRow(writer, cursor->GetPhysicalRecordNumber());
        EXPECT_FALSE(cursor->SetToBookmark(bookmark.data(), false, false));
        EXPECT_FALSE(cursor->IsBOF() && cursor->IsEOF());
        EXPECT_TRUE(cursor->SetToBookmark(bookmark.data(), true, false));
        // The server-side check repositions once per request.
        cursor->SetToBegin();
        cursor->SetServerSynched(false);
        cursor->VerifyBookmarkPosition(other.data(), false, false);
        std::vector<uint8_t> now(bookmark.size(), 0);
        cursor->GetBookmark(now.data());
        EXPECT_EQ(cursor->CompareBookmarks(now.data(), other.data()), 0);
        cursor->SetToBegin();
        cursor->VerifyBookmarkPosition(other.data(), false, false);
        cursor->GetBookmark(now.data());
        EXPECT_NE(cursor->CompareBookmarks(now.data(), other.data()), 0);
    }
    // Physical bookmarks are signed numbers clamped to the records in use.
    std::vector<uint8_t> first(4), second(4);
    PutLEInt32(first.data(), 5);
    PutLEInt32(second.data(), 7);
    EXPECT_EQ(cursor->CompareBookmarks(first.data(), second.data()), -1);
    PutLEInt32(first.data(), -3);
    EXPECT_EQ(cursor->CompareBookmarks(first.data(), second.data()), -1);
    cursor->SetToBookmark(first.data(), true, false);
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 1);
    PutLEInt32(first.data(), 100000);
    cursor->SetToBookmark(first.data(), true, false);
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), cursor->PhysicalRecordsUsed());
    // An index cursor without a current entry gives a zero bookmark, which a near set accepts.
    CreatePeople(1024, "nobody");
    TOSPRAXCursor* empty = NewCursor("nobody");
    empty->OpenCursor();
    empty->SetToBegin();
    std::vector<uint8_t> zero(empty->KeySize(), 0xFF);
    empty->GetBookmark(zero.data());
    EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(empty->SetToBookmark(zero.data(), true, false));
}

TEST_P(OSPRAXNavigationTest, FieldLookUps)
{
    CreatePeople();
    TOSPRAXCursor* cursor = OpenPeople();
    EXPECT_EQ(cursor->GetFieldDefinitionByName("nAmE")->FieldName, "Name");
    EXPECT_TRUE(cursor->FieldExists("AGE"));
    EXPECT_FALSE(cursor->FieldExists("Salary"));
    for (uint16_t position : {uint16_t(0), uint16_t(4)})
        try {
            cursor->GetFieldDefinitionByPos(position);
            ADD_FAILURE();
        } catch (const EOSPRAXEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), OSPRAX_OUTOFRANGE);
            EXPECT_EQ(e.ErrorFieldName(), std::to_string(position));
            EXPECT_EQ(e.ErrorTableName(), "people");
        }
    EXPECT_EQ(EngineErrorCode([&] { cursor->GetFieldDefinitionByName("Salary"); }), OSPRAX_OUTOFRANGE);
    EXPECT_EQ(cursor->GetPhysicalFieldDefinitionForFieldName("age")->FieldNum, 3);
    EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByName("Salary"), nullptr);
    EXPECT_EQ(cursor->GetPhysicalFieldNumber("Name"), 2);
    // While the structure is altered, fields are addressed by number.
    TOSPRAXFieldDefinition renumbered = *cursor->GetFieldDefinitionByPos(1);
    renumbered.FieldNum = 9;
    cursor->UpdateFieldDefinitionByPos(1, renumbered);
    cursor->SetAlteringStructure(true);
    EXPECT_EQ(cursor->GetFieldDefinition(9)->FieldName, "ID");
    EXPECT_EQ(EngineErrorCode([&] { cursor->GetFieldDefinition(1); }), OSPRAX_OUTOFRANGE);
    cursor->SetAlteringStructure(false);
    EXPECT_EQ(cursor->GetFieldDefinition(1)->FieldName, "ID");
    EXPECT_EQ(cursor->GetIndexDefinition(1).IndexName, "ByName");
}

TEST_P(OSPRAXNavigationTest, SetToCursorFindsTheSameRowThroughAnotherIndex)
{
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    Fill(writer, 80);
    TOSPRAXCursor* source = OpenPeople();
    TOSPRAXCursor* target = OpenPeople();
    EXPECT_GT(target->GetTableSize(), 0);
    target->SetIndexName("ByName");
    ASSERT_TRUE(source->SetToRecordNumber(33));
    target->SetToCursor(source);
    EXPECT_EQ(target->GetPhysicalRecordNumber(), source->GetPhysicalRecordNumber());
    EXPECT_EQ(CurrentID(target), CurrentID(source));
    // A row the target cannot reach any more: 8710.
    DeleteRow(writer, source->GetPhysicalRecordNumber());
    EXPECT_EQ(EngineErrorCode([&] { target->SetToCursor(source); }), OSPRAX_RECNOTFOUND);
    TOSPRAXCursor* closed = NewCursor("people");
    EXPECT_EQ(closed->GetTableSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXNavigationTest, AllServerKinds, ServerKindName);

} // namespace
