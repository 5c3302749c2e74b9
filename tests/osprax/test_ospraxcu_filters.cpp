// Table cursor filters: the rows a filter passes on generated tables equal the rows a table without indexes passes
// (every row read and evaluated) and a direct evaluation in the test, at every optimisation level; NULL rules,
// partial and case-insensitive strings, IN and BETWEEN; row upkeep after edits; callbacks, limits and errors; the
// optimiser's levels, index choice, key counts and AND demotion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "osprax/cursor/ospraxcu_filters.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxpeoplefixture.h"
#include "tests/osprax/ospraxremotefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

using TBytes = std::vector<uint8_t>;

// One generated row: NULL is std::nullopt.
struct TRow {
    std::optional<int32_t> I;
    std::optional<std::string> S;
    std::optional<double> F;
};

// Run locally, through a server in this process and through ospsrvr as a child process: the same rows pass the same
// filters.
class OSPRAXFilterTest : public OSPRAXServedCursorTest {
protected:
    std::vector<TRow> Rows;

    // gen: I Integer, S String 8, F Float. AIndexed: "ByI" on I, "ByS" on S, "BySci" on S ignoring case (else only
    // the automatic primary index).
    TOSPRAXCursor* CreateTable(const std::string& AName, bool AIndexed)
    {
        TOSPRAXCursor* creator = NewCursor(AName);
        creator->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("I", fdtInteger), MakeField("S", fdtString, 8),
                                          MakeField("F", fdtFloat)};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        uint8_t count = 0;
        if (AIndexed) {
            indexes[1].IndexName = "ByI";
            indexes[1].KeyFields[0] = 1;
            indexes[2].IndexName = "ByS";
            indexes[2].KeyFields[0] = 2;
            indexes[3].IndexName = "BySci";
            indexes[3].KeyFields[0] = 2;
            indexes[3].KeyCaseInsensitive = true;
            count = 3;
        }
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = 1024;
        creator->CreateTable(settings, false, fields, count, indexes, false);
        delete creator;
        TOSPRAXCursor* cursor = NewCursor(AName);
        cursor->OpenCursor();
        return cursor;
    }

    static TBytes MakeRecord(TOSPRAXCursor* ACursor, const TRow& ARow)
    {
        TBytes record = NewRecord(ACursor);
        if (ARow.I)
            SetInteger(ACursor, record, "I", *ARow.I);
        if (ARow.S)
            SetString(ACursor, record, "S", *ARow.S);
        if (ARow.F) {
            const TOSPRAXFieldDefinition& field = PhysicalField(ACursor, "F");
            record[field.Offset] = 1;
            std::memcpy(record.data() + field.Offset + 1, &*ARow.F, sizeof(double));
        }
        return record;
    }

    void Generate(int32_t ACount, std::vector<TOSPRAXCursor*> ACursors)
    {
        // One transaction: the rows reach the disk with one flush.
        Database->StartTransaction(false);
        std::mt19937 random(20261214);
        const std::string letters = "abcAB";
        for (int32_t n = 0; n < ACount; ++n) {
            TRow row;
            if (random() % 10 != 0)
                row.I = int32_t(random() % 21);
            if (random() % 10 != 0) {
                std::string text;
                const size_t length = 1 + random() % 3;
                for (size_t i = 0; i < length; ++i)
                    text += letters[random() % letters.size()];
                row.S = text;
            }
            if (random() % 10 != 0)
                row.F = double(random() % 1000) / 10;
            Rows.push_back(row);
            for (TOSPRAXCursor* cursor : ACursors) {
                TBytes record = MakeRecord(cursor, row);
                cursor->AppendRecord(record.data());
            }
        }
        Database->CommitTransaction(false, true, false);
    }

    // The physical record numbers the cursor shows, in the order it shows them.
    static std::vector<int32_t> Visible(TOSPRAXCursor* ACursor)
    {
        std::vector<int32_t> numbers;
        TBytes record = NewRecord(ACursor);
        ACursor->SetToBegin();
        while (ACursor->GetNextRecord(record.data()) == 0)
            numbers.push_back(TOSPRAXCursor::GetRecordNo(record.data()));
        return numbers;
    }

    static std::vector<int32_t> Sorted(std::vector<int32_t> ANumbers)
    {
        std::sort(ANumbers.begin(), ANumbers.end());
        return ANumbers;
    }

    // The record numbers (1-based, as appended) of the rows for which APredicate holds.
    std::vector<int32_t> Expected(const std::function<bool(const TRow&)>& APredicate) const
    {
        std::vector<int32_t> numbers;
        for (size_t i = 0; i < Rows.size(); ++i)
            if (APredicate(Rows[i]))
                numbers.push_back(int32_t(i + 1));
        return numbers;
    }

    // The row stored under a record number (a new one at the end, or a slot used again).
    void Place(int32_t ANumber, const TRow& ARow)
    {
        if (ANumber > int32_t(Rows.size()))
            Rows.resize(size_t(ANumber));
        Rows[size_t(ANumber - 1)] = ARow;
    }
};

TEST_P(OSPRAXFilterTest, IndexedFiltersPassTheRowsOfAFullScan)
{
    TOSPRAXCursor* indexed = CreateTable("gen", true);
    TOSPRAXCursor* plain = CreateTable("plain", false);
    Generate(400, {indexed, plain});
    struct TCase {
        const char* Filter;
        TOSPRAXOptimizeLevel Level; // on the indexed table
        bool CaseInsensitive = false;
    };
    const std::vector<TCase> cases = {
        {"I = 5", olFull},
        {"I <> 5", olFull},
        {"I > 10", olFull},
        {"I < 10", olFull},
        {"I >= 10", olFull},
        {"I <= 3", olFull},
        {"5 < I", olFull},
        {"I = NULL", olFull},
        {"I <> NULL", olFull},
        {"I > NULL", olFull},
        {"I < NULL", olFull},
        {"S = 'ab'", olFull},
        {"S <> 'b'", olFull},
        {"S > 'a'", olFull},
        {"S < 'b'", olFull},
        {"S >= 'B'", olFull},
        {"S = NULL", olFull},
        {"S < NULL", olFull},
        {"S <> NULL", olFull},
        {"S = 'ab*'", olFull},
        {"S <> 'ab*'", olPartial},
        {"S = 'AB'", olFull, true},
        {"S <> 'a*'", olPartial, true},
        {"UPPER(S) = 'AB'", olNone},
        {"UPPER(S) = UPPER('ab')", olFull},
        {"LOWER(S) <> LOWER('B')", olFull},
        {"S LIKE 'ab%'", olFull},
        {"I IN (1, 2, 3)", olFull},
        {"I NOT IN (1, 2)", olFull},
        {"S IN ('a', 'bb', 'AB')", olFull},
        {"I BETWEEN 3 AND 9", olFull},
        {"I NOT BETWEEN 3 AND 9", olFull},
        {"I BETWEEN NULL AND 5", olFull},
        {"S BETWEEN NULL AND 'b'", olFull},
        {"S BETWEEN 'B' AND 'b'", olFull},
        {"F < 50", olNone},
        {"I > 5 AND F < 50", olPartial},
        {"F < 50 AND I > 5", olPartial},
        {"I = 3 OR S = 'abc'", olFull},
        {"I = 3 OR F > 90", olNone},
        {"NOT (I > 5)", olPartial},
        {"NOT (F > 5)", olNone},
        {"(I < 5 OR I > 15) AND NOT (S = 'a')", olPartial},
        {"I > 2 AND I < 8 AND S > 'a' AND F > 10", olPartial},
        {"I + 1 = 5", olNone},
        {"1 = 1", olFull},
        {"1 = 0", olFull},
        {"I > 5 AND 1 = 1", olPartial},
    };
    for (bool costs : {false, true})
        for (const TCase& item : cases) {
            SCOPED_TRACE(std::string(item.Filter) + (costs ? " with costs" : ""));
            const int32_t reference =
                plain->AddFilter(item.Filter, nullptr, false, nullptr, false, costs, item.CaseInsensitive, false);
            const int32_t handle =
                indexed->AddFilter(item.Filter, nullptr, false, nullptr, false, costs, item.CaseInsensitive, false);
            // A remote cursor's filters live on the server: their optimisation is not seen here.
            if (!costs && !Remote()) {
                EXPECT_EQ(indexed->FindFilter(handle)->OptimizeLevel(), item.Level);
            }
            plain->ActivateFilter(reference);
            indexed->ActivateFilter(handle);
            const std::vector<int32_t> expected = Visible(plain);
            EXPECT_EQ(Sorted(Visible(indexed)), expected);
            EXPECT_EQ(indexed->GetRecordCount(), int32_t(expected.size()));
            indexed->SetIndexName("ByI");
            EXPECT_EQ(Sorted(Visible(indexed)), expected);
            indexed->SetIndexPos(PhysicalOrderPos);
            EXPECT_EQ(Visible(indexed), expected);
            indexed->SetIndexPos(PrimaryIndexPos);
            plain->DropFilter(reference);
            indexed->DropFilter(handle);
        }
    EXPECT_EQ(Visible(indexed).size(), Rows.size());

    // The reference itself against the test's own reading of the rows (NULL = NULL holds; an ordered comparison
    // with NULL fails; <> passes NULLs).
    struct TDirect {
        const char* Filter;
        std::function<bool(const TRow&)> Predicate;
    };
    const std::vector<TDirect> direct = {
        {"I > 10", [](const TRow& R) { return R.I && *R.I > 10; }},
        {"I <> 5", [](const TRow& R) { return !R.I || *R.I != 5; }},
        {"I = NULL", [](const TRow& R) { return !R.I; }},
        {"I IN (1, 2, 3)", [](const TRow& R) { return R.I && *R.I >= 1 && *R.I <= 3; }},
        {"I NOT BETWEEN 3 AND 9", [](const TRow& R) { return !R.I || *R.I < 3 || *R.I > 9; }},
        {"S = 'ab*'", [](const TRow& R) { return R.S && R.S->rfind("ab", 0) == 0; }},
        {"S <> 'ab*'", [](const TRow& R) { return !R.S || R.S->rfind("ab", 0) != 0; }},
        {"I > 5 AND F < 50", [](const TRow& R) { return R.I && *R.I > 5 && R.F && *R.F < 50; }},
        {"NOT (I > 5)", [](const TRow& R) { return !(R.I && *R.I > 5); }},
    };
    for (const TDirect& item : direct) {
        SCOPED_TRACE(item.Filter);
        const int32_t handle = indexed->AddFilter(item.Filter, nullptr, false, nullptr, false, true, false, false);
        indexed->ActivateFilter(handle);
        EXPECT_EQ(Sorted(Visible(indexed)), Expected(item.Predicate));
        indexed->DropFilter(handle);
    }
}

TEST_P(OSPRAXFilterTest, FiltersFollowEditsRangesAndOtherFilters)
{
    TOSPRAXCursor* cursor = CreateTable("gen", true);
    Generate(200, {cursor});
    const auto passing = [&](const std::function<bool(const TRow&)>& APredicate) { return Expected(APredicate); };

    const int32_t high = cursor->AddFilter("I > 10", nullptr, false, nullptr, false, false, false, false);
    cursor->ActivateFilter(high);
    ASSERT_EQ(Sorted(Visible(cursor)), passing([](const TRow& R) { return R.I && *R.I > 10; }));

    // Edited so that it no longer passes: it leaves the view; a new passing row joins; a deleted one leaves.
    cursor->SetToBegin();
    TBytes record = NewRecord(cursor);
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    const int32_t first = TOSPRAXCursor::GetRecordNo(record.data());
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
    SetInteger(cursor, record, "I", 0);
    cursor->ModifyRecord(record.data());
    Rows[size_t(first - 1)].I = 0;
    TBytes added = MakeRecord(cursor, TRow{20, "zz", 1.0});
    cursor->AppendRecord(added.data());
    Place(TOSPRAXCursor::GetRecordNo(added.data()), TRow{20, "zz", 1.0});
    EXPECT_EQ(Sorted(Visible(cursor)), passing([](const TRow& R) { return R.I && *R.I > 10; }));
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    const int32_t gone = TOSPRAXCursor::GetRecordNo(record.data());
    cursor->DeleteRecord(record.data());
    Rows[size_t(gone - 1)].I.reset();
    EXPECT_EQ(Sorted(Visible(cursor)), passing([](const TRow& R) { return R.I && *R.I > 10; }));
    EXPECT_EQ(cursor->GetRecordCount(), int32_t(passing([](const TRow& R) { return R.I && *R.I > 10; }).size()));

    // Another cursor's changes are seen at the next read.
    TOSPRAXCursor* other = NewCursor("gen");
    other->OpenCursor();
    TBytes theirs = MakeRecord(other, TRow{15, "x", 2.0});
    other->AppendRecord(theirs.data());
    // The deleted record's slot is taken again.
    EXPECT_EQ(TOSPRAXCursor::GetRecordNo(theirs.data()), gone);
    Place(TOSPRAXCursor::GetRecordNo(theirs.data()), TRow{15, "x", 2.0});
    EXPECT_EQ(Sorted(Visible(cursor)), passing([](const TRow& R) { return R.I && *R.I > 10; }));

    // A second filter narrows the first; a range narrows both; deactivating and dropping widen again.
    const int32_t text = cursor->AddFilter("S >= 'b'", nullptr, false, nullptr, true, false, false, false);
    cursor->ActivateFilter(text);
    const auto both = [](const TRow& R) { return R.I && *R.I > 10 && R.S && *R.S >= "b"; };
    EXPECT_EQ(Sorted(Visible(cursor)), passing(both));
    cursor->SetIndexName("ByI");
    TBytes low = MakeRecord(cursor, TRow{12, {}, {}});
    TBytes top = MakeRecord(cursor, TRow{17, {}, {}});
    cursor->SetRange(false, low.data(), 1, top.data(), 1);
    EXPECT_EQ(Sorted(Visible(cursor)),
              passing([&](const TRow& R) { return both(R) && *R.I >= 12 && *R.I <= 17; }));
    cursor->ResetRange();
    cursor->DeactivateFilter(text);
    EXPECT_EQ(Sorted(Visible(cursor)), passing([](const TRow& R) { return R.I && *R.I > 10; }));
    cursor->DropFilter(0);
    EXPECT_EQ(cursor->FilterCount(), 0);
    EXPECT_EQ(int32_t(Visible(cursor).size()), cursor->TotalRecordCount());
}

// A filter that passes few rows of a view in index order makes the cursor move through the sorted keys of those
// rows (at most FilterIndexThreshhold percent of the table): every way of moving, and the edits that change the
// view, answer as the walk over the whole index does on a twin table without the list.
TEST_P(OSPRAXFilterTest, AFewFilteredRowsAreNavigatedThroughTheirKeys)
{
    if (Remote())
        GTEST_SKIP() << "the list belongs to the local cursor";
    TOSPRAXEngineManager& engine = Engine->Manager;
    TOSPRAXCursor* listed = CreateTable("gen", true);
    TOSPRAXCursor* walked = CreateTable("twin", true);
    Generate(400, {listed, walked});
    const auto passes = [](const TRow& R) { return R.F && *R.F < 2; };
    const size_t count = Expected(passes).size();
    ASSERT_GE(count, 3u);
    ASSERT_LE(count * 100, 400u * 5);

    const auto run = [&](TOSPRAXCursor* ACursor, uint8_t AThreshold) {
        engine.SetFilterIndexThreshhold(AThreshold);
        std::vector<std::string> log;
        const auto note = [&](const std::string& AWhat, TBytes& ARecord) {
            log.push_back(AWhat + " " + std::to_string(TOSPRAXCursor::GetRecordNo(ARecord.data())) + " #" +
                          std::to_string(ACursor->GetRecordNumber()) + (ACursor->IsBOF() ? " bof" : "") +
                          (ACursor->IsEOF() ? " eof" : ""));
        };
        const auto walk = [&](const std::string& AWhen) {
            TBytes record = NewRecord(ACursor);
            ACursor->SetToBegin();
            while (ACursor->GetNextRecord(record.data()) == 0)
                note(AWhen + " next", record);
            ACursor->SetToEnd();
            while (ACursor->GetPriorRecord(record.data()) == 0)
                note(AWhen + " prior", record);
        };
        ACursor->SetIndexName("ByI");
        ACursor->ActivateFilter(ACursor->AddFilter("F < 2", nullptr, false, nullptr, false, false, false, false));
        const bool usedList = ACursor->UsesFilterKeys() && ACursor->FilterKeys().size() == count;
        walk("filtered");
        // Record numbers count hidden keys too: every number from the first to the last visible one.
        TBytes record = NewRecord(ACursor);
        for (int32_t number = 0; number <= 402; number += 7) {
            ACursor->SetToRecordNumber(number);
            ACursor->GetCurrentRecord(record.data(), false);
            note("number " + std::to_string(number), record);
        }
        // A bookmark and a key search find their row again.
        ACursor->SetToBegin();
        ACursor->GetNextRecord(record.data());
        ACursor->GetNextRecord(record.data());
        std::vector<uint8_t> mark(size_t(ACursor->GetBookmarkSize()), 0);
        ACursor->GetBookmark(mark.data());
        ACursor->SetToEnd();
        ACursor->SetToBookmark(mark.data(), false, false);
        ACursor->GetCurrentRecord(record.data(), false);
        note("bookmark", record);
        for (const int32_t value : {-1, 5, 20, 99}) {
            TBytes probe = MakeRecord(ACursor, TRow{value, {}, {}});
            std::vector<uint8_t> key(size_t(ACursor->KeySize()), 0);
            ACursor->GetKeyValues(probe.data(), key.data());
            ACursor->FindKey(key.data(), true, false);
            ACursor->GetCurrentRecord(record.data(), false);
            note("key " + std::to_string(value), record);
        }
        // Edits: a visible row moves in the order, another leaves the view, a new one joins, the first one goes.
        const auto modifySecond = [&](const std::function<void(TBytes&)>& AChange) {
            ACursor->SetToBegin();
            ACursor->GetNextRecord(record.data());
            ACursor->GetNextRecord(record.data());
            ACursor->GetCurrentRecord(record.data(), true);
            AChange(record);
            ACursor->ModifyRecord(record.data());
        };
        modifySecond([&](TBytes& ARecord) { SetInteger(ACursor, ARecord, "I", 19); });
        walk("moved");
        const bool keptList = ACursor->UsesFilterKeys();
        modifySecond([&](TBytes& ARecord) {
            const double outside = 50;
            std::memcpy(ARecord.data() + PhysicalField(ACursor, "F").Offset + 1, &outside, sizeof outside);
        });
        walk("hidden");
        TBytes added = MakeRecord(ACursor, TRow{4, "new", 0.5});
        ACursor->AppendRecord(added.data());
        walk("appended");
        ACursor->SetToBegin();
        ACursor->GetNextRecord(record.data());
        ACursor->DeleteRecord(record.data());
        walk("deleted");
        const bool listAfterEdits = ACursor->UsesFilterKeys() && ACursor->FilterKeys().size() == count - 1;
        // A range leaves the list to the index walk.
        TBytes low = MakeRecord(ACursor, TRow{2, {}, {}});
        TBytes top = MakeRecord(ACursor, TRow{12, {}, {}});
        ACursor->SetRange(false, low.data(), 1, top.data(), 1);
        const bool rangeWithoutList = !ACursor->UsesFilterKeys();
        walk("ranged");
        return std::make_pair(log, usedList && keptList && listAfterEdits && rangeWithoutList);
    };
    const auto [withList, listTaken] = run(listed, 5);
    const auto [withoutList, walkTaken] = run(walked, 0);
    EXPECT_TRUE(listTaken);
    EXPECT_FALSE(walkTaken);
    EXPECT_EQ(withList, withoutList);
    EXPECT_GT(withList.size(), 2 * count);
}

TEST_P(OSPRAXFilterTest, CallbacksLimitsAndErrors)
{
    TOSPRAXCursor* cursor = CreateTable("gen", true);
    Generate(50, {cursor});
    int32_t calls = 0;
    const TOSPRAXFilterEvent odd = [&](TOSPRAXCursor*, int32_t, const uint8_t*, int32_t ARecordNum) {
        ++calls;
        return ARecordNum % 2 == 1;
    };
    const int32_t handle = cursor->AddFilter({}, nullptr, false, odd, false, true, false, false);
    EXPECT_FALSE(cursor->HasActiveCallbackFilter());
    cursor->ActivateFilter(handle);
    EXPECT_TRUE(cursor->HasActiveCallbackFilter());
    EXPECT_EQ(calls, 50);
    EXPECT_EQ(Sorted(Visible(cursor)), Expected([&](const TRow& R) { return ((&R - Rows.data()) % 2) == 0; }));
    cursor->DeactivateFilter(handle);
    EXPECT_FALSE(cursor->HasActiveCallbackFilter());
    EXPECT_EQ(cursor->FilterCount(), 1);
    cursor->DropFilter(handle);

    // Filters reusing bitmaps test only what the filters before them let through.
    const int32_t few = cursor->AddFilter("I = 4", nullptr, false, nullptr, false, false, false, false);
    calls = 0;
    const int32_t again = cursor->AddFilter({}, nullptr, false, odd, true, false, false, false);
    cursor->ActivateFilter(0);
    EXPECT_EQ(calls, int32_t(Expected([](const TRow& R) { return R.I && *R.I == 4; }).size()));
    cursor->DropFilter(again);
    cursor->DropFilter(few);

    struct TFailure {
        const char* Filter;
        uint16_t Code;
        const char* Text;
    };
    for (const TFailure& item : std::vector<TFailure>{
             {"I + 1", OSPRAX_INVALIDFILTER, "filter expression must be a boolean expression"},
             {"Nope = 1", OSPRAX_INVALIDFILTER, ""},
             {"I = ", OSPRAX_INVALIDFILTER, ""},
             {"I = 1 junk", OSPRAX_INVALIDFILTER, ""}}) {
        SCOPED_TRACE(item.Filter);
        try {
            cursor->AddFilter(item.Filter, nullptr, false, nullptr, false, false, false, false);
            ADD_FAILURE() << "accepted";
        } catch (const EOSPRAXEngineError& E) {
            EXPECT_EQ(E.ErrorCode(), item.Code);
            EXPECT_NE(std::string(E.what()).find(item.Text), std::string::npos) << E.what();
        }
    }
    EXPECT_EQ(ErrorOf([&] { cursor->AddFilter({}, nullptr, false, nullptr, false, false, false, false); }),
              OSPRAX_INVALIDFILTER);
    EXPECT_EQ(ErrorOf([&] { cursor->ActivateFilter(7); }), OSPRAX_NOSUCHFILTER);
    EXPECT_EQ(cursor->FilterCount(), 0);
    for (int32_t i = 0; i < TOSPRAXCursor::MaxFilters; ++i)
        cursor->AddFilter("I <> " + std::to_string(i), nullptr, false, nullptr, false, false, false, false);
    EXPECT_EQ(ErrorOf([&] { cursor->AddFilter("I = 1", nullptr, false, nullptr, false, false, false, false); }),
              OSPRAX_INTERNALLIMIT);
    EXPECT_EQ(cursor->FilterCount(), TOSPRAXCursor::MaxFilters);
    cursor->ActivateFilter(0);
    EXPECT_EQ(Sorted(Visible(cursor)), Expected([](const TRow& R) { return !R.I || *R.I >= 64; }));
    cursor->CloseCursor();
    cursor->OpenCursor();
    EXPECT_EQ(cursor->FilterCount(), 0);

    // An empty table: nothing passes and nothing fails.
    TOSPRAXCursor* empty = CreateTable("empty", true);
    empty->ActivateFilter(empty->AddFilter("I > 1", nullptr, false, nullptr, false, true, false, false));
    EXPECT_EQ(empty->GetRecordCount(), 0);
    EXPECT_TRUE(Visible(empty).empty());
}

TEST_P(OSPRAXFilterTest, OptimiserChoosesIndexesCountsKeysAndDemotes)
{
    TOSPRAXCursor* cursor = CreateTable("gen", true);
    Generate(400, {cursor});
    cursor->SetIndexName("ByI");
    const uint8_t byI = cursor->IndexPos();
    cursor->SetIndexPos(PrimaryIndexPos);

    // The case rule picks between the two string indexes; a missing index leaves the active one.
    ASSERT_TRUE(cursor->ChangeToIndexForFields(2, false, false));
    EXPECT_EQ(cursor->IndexName(), "ByS");
    ASSERT_TRUE(cursor->ChangeToIndexForFields(2, true, false));
    EXPECT_EQ(cursor->IndexName(), "BySci");
    ASSERT_TRUE(cursor->ChangeToIndexForFields(1, true, false));
    EXPECT_EQ(cursor->IndexPos(), byI);
    EXPECT_FALSE(cursor->ChangeToIndexForFields(3, false, true));
    EXPECT_EQ(cursor->IndexPos(), byI);
    // The rows come in I order: a remote cursor took the same index on the server.
    std::vector<int32_t> byIOrder = Visible(cursor);
    EXPECT_TRUE(std::is_sorted(byIOrder.begin(), byIOrder.end(), [&](int32_t A, int32_t B) {
        return Rows[size_t(A - 1)].I.value_or(-1) < Rows[size_t(B - 1)].I.value_or(-1);
    }));
    cursor->SetIndexPos(PrimaryIndexPos);

    // A remote cursor's filters are analysed by the server's cursor: its key counts and token trees are seen there,
    // and each filter's level comes back here.
    if (Remote()) {
        const auto levelOf = [&](const std::string& AText, bool ACosts) {
            const int32_t handle = cursor->AddFilter(AText, nullptr, false, nullptr, false, ACosts, false, false);
            const TOSPRAXOptimizeLevel level = cursor->GetFilterOptimizeLevel();
            cursor->DropFilter(handle);
            return level;
        };
        EXPECT_EQ(levelOf("I = 7", true), olFull);
        EXPECT_EQ(levelOf("I = 7 AND S >= 'A'", true), olPartial);
        EXPECT_EQ(levelOf("I = 7 AND S >= 'A'", false), olFull);
        EXPECT_EQ(levelOf("F > 1", false), olNone);
        for (const auto& [text, costs] : std::vector<std::pair<std::string, bool>>{
                 {"I = 7", true}, {"I <> 7", true}, {"I = 7 AND S >= 'A'", true}, {"I = 7 AND S >= 'A'", false},
                 {"F > 1 AND I = 7", false}})
            cursor->AddFilter(text, nullptr, false, nullptr, false, costs, false, false);
    } else {
        // Key counts equal the rows.
        cursor->SelectIndexPos(byI);
        TBytes low(size_t(MaxKeySize), 0);
        TBytes high(size_t(MaxKeySize), 0);
        cursor->RangeKeys().SetLowestKey(low.data());
        cursor->RangeKeys().SetHighestKey(high.data());
        EXPECT_EQ(cursor->CountKeysInRange(low.data(), high.data()), int32_t(Rows.size()));
        EXPECT_EQ(cursor->CountKeysInRange(high.data(), low.data()), 0);
        cursor->SelectIndexPos(PrimaryIndexPos);

        const auto analysed = [&](const std::string& AText, bool ACosts) {
            const int32_t handle = cursor->AddFilter(AText, nullptr, false, nullptr, false, ACosts, false, false);
            return cursor->FindFilter(handle);
        };
        TOSPRAXFilter* equal = analysed("I = 7", true);
        EXPECT_EQ(equal->FilterTokens()->OptimizeCount,
                  int32_t(Expected([](const TRow& R) { return R.I == 7; }).size()));
        TOSPRAXFilter* unequal = analysed("I <> 7", true);
        EXPECT_EQ(unequal->FilterTokens()->OptimizeCount,
                  int32_t(Expected([](const TRow& R) { return R.I != 7; }).size()));
        EXPECT_EQ(cursor->IndexPos(), PrimaryIndexPos);

        // With costs, a wide indexed condition next to a narrow one is cheaper to test on the narrow one's rows.
        TOSPRAXFilter* demoted = analysed("I = 7 AND S >= 'A'", true);
        EXPECT_EQ(demoted->OptimizeLevel(), olPartial);
        EXPECT_EQ(demoted->FilterTokens()->RightExpToken->OptimizeLevel, olNone);
        TOSPRAXFilter* kept = analysed("I = 7 AND S >= 'A'", false);
        EXPECT_EQ(kept->OptimizeLevel(), olFull);
        // The cheapest condition comes first.
        TOSPRAXFilter* reordered = analysed("F > 1 AND I = 7", false);
        EXPECT_TRUE(reordered->Rewritten());
        EXPECT_EQ(reordered->FilterTokens()->LeftExpToken->LeftExpToken->FieldName, "I");
    }
    EXPECT_EQ(cursor->IndexPos(), PrimaryIndexPos);
    cursor->ActivateFilter(0);
    EXPECT_EQ(Sorted(Visible(cursor)), Expected([](const TRow& R) {
                  return R.I == 7 && R.I != 7 && R.S && *R.S >= "A" && R.F && *R.F > 1;
              }));
    EXPECT_EQ(cursor->GetFilterOptimizeLevel(), olPartial);
    EXPECT_EQ(TOSPRAXCursor::EvaluateOrOptimizeLevels(olFull, olPartial), olPartial);
    EXPECT_EQ(TOSPRAXCursor::EvaluateAndOptimizeLevels(olNone, olFull), olPartial);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXFilterTest, AllServerKinds, ServerKindName);
