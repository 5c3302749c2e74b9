// Table cursor searches: Find with whole, partial and nearest keys on unique and non-unique indexes, Locate through
// a fitting index or a temporary filter (case-insensitive, partial), and ranges; locally, through a server in this
// process and through ospsrvr as a child process.
#include <gtest/gtest.h>

#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxpeoplefixture.h"
#include "tests/osprax/ospraxremotefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

using TBytes = std::vector<uint8_t>;

class OSPRAXFindTest : public OSPRAXServedCursorTest {
protected:
    // pairs: A String 10, B Integer, C Integer; primary index (A, B), "ByC" on C, "ByAci" on A ignoring case.
    TOSPRAXCursor* CreatePairs()
    {
        TOSPRAXCursor* creator = NewCursor("pairs");
        creator->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("A", fdtString, 10), MakeField("B", fdtInteger),
                                          MakeField("C", fdtInteger)};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFields[0] = 1;
        indexes[0].KeyFields[1] = 2;
        indexes[1].IndexName = "ByC";
        indexes[1].KeyFields[0] = 3;
        indexes[2].IndexName = "ByAci";
        indexes[2].KeyFields[0] = 1;
        indexes[2].KeyCaseInsensitive = true;
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = 1024;
        creator->CreateTable(settings, false, fields, 2, indexes, false);
        delete creator;
        TOSPRAXCursor* cursor = NewCursor("pairs");
        cursor->OpenCursor();
        for (const auto& [a, b, c] : std::vector<std::tuple<std::string, int32_t, int32_t>>{
                 {"apple", 1, 30}, {"apple", 2, 10}, {"apricot", 1, 20}, {"banana", 5, 10}, {"Cherry", 3, 40},
                 {"date", 1, 10}}) {
            TBytes record = Pair(cursor, a, b, c);
            cursor->AppendRecord(record.data());
        }
        cursor->SetIndexPos(PrimaryIndexPos);
        return cursor;
    }

    static TBytes Pair(TOSPRAXCursor* ACursor, const std::string& AA, int32_t AB = 0, int32_t AC = 0)
    {
        TBytes record = NewRecord(ACursor);
        SetString(ACursor, record, "A", AA);
        SetInteger(ACursor, record, "B", AB);
        SetInteger(ACursor, record, "C", AC);
        return record;
    }

    // "A/B/C" of the current record.
    static std::string Current(TOSPRAXCursor* ACursor)
    {
        TBytes record = NewRecord(ACursor);
        if (ACursor->GetCurrentRecord(record.data(), false) != 0)
            return "none";
        return GetString(ACursor, record, "A") + "/" + std::to_string(GetInteger(ACursor, record, "B")) + "/" +
               std::to_string(GetInteger(ACursor, record, "C"));
    }

    static TOSPRAXKeyFields Fields(std::initializer_list<uint16_t> ANumbers)
    {
        TOSPRAXKeyFields fields{};
        size_t i = 0;
        for (uint16_t number : ANumbers)
            fields[i++] = number;
        return fields;
    }
};

TEST_P(OSPRAXFindTest, FindWholePartialAndNearestKeys)
{
    TOSPRAXCursor* cursor = CreatePairs();
    TBytes found = NewRecord(cursor);
    struct TCase {
        std::string A;
        int32_t B;
        int32_t FieldCount;
        bool Soft;
        uint16_t Partial;
        bool Expected;
        std::string Stands;
    };
    const std::vector<TCase> cases = {
        {"apple", 2, 0, false, 0, true, "apple/2/10"},     // the whole key
        {"apple", 3, 0, false, 0, false, ""},              // no such key
        {"apple", 3, 0, true, 0, false, "apricot/1/20"},   // nearest: the next key
        {"apricot", 9, 1, false, 0, true, "apricot/1/20"}, // the first field only
        {"banana", 0, 1, false, 0, true, "banana/5/10"},
        {"apr", 0, 0, false, 3, true, "apricot/1/20"},     // three leading characters
        {"ban", 0, 0, false, 3, true, "banana/5/10"},
        {"zzz", 0, 0, true, 0, false, "date/1/10"},        // beyond the last key: the last record, not EOF
    };
    for (const TCase& item : cases) {
        TBytes key = Pair(cursor, item.A, item.B);
        EXPECT_EQ(cursor->Find(false, key.data(), item.FieldCount, item.Soft, item.Partial, found.data()),
                  item.Expected)
            << item.A << " " << item.B;
        if (!item.Stands.empty()) {
            EXPECT_EQ(Current(cursor), item.Stands) << item.A << " " << item.B;
            EXPECT_FALSE(cursor->IsEOF());
            EXPECT_EQ(GetString(cursor, found, "A") + "/" + std::to_string(GetInteger(cursor, found, "B")) + "/" +
                          std::to_string(GetInteger(cursor, found, "C")),
                      item.Stands);
        }
    }
    // A key given as a key; a nil buffer answers False.
    TBytes key(cursor->KeySize(), 0);
    TBytes record = Pair(cursor, "date", 1);
    cursor->GetKeyValues(record.data(), key.data());
    EXPECT_TRUE(cursor->Find(true, key.data(), 0, false, 0, nullptr));
    EXPECT_FALSE(cursor->Find(false, nullptr, 0, false, 0, nullptr));
    // A non-unique index searched with all fields finds the first record with the value, whatever its record ID.
    cursor->SetIndexName("ByC");
    record = Pair(cursor, "", 0, 10);
    EXPECT_TRUE(cursor->Find(false, record.data(), 0, false, 0, nullptr));
    EXPECT_EQ(Current(cursor), "apple/2/10");
    record = Pair(cursor, "", 0, 15);
    EXPECT_FALSE(cursor->Find(false, record.data(), 0, false, 0, nullptr));
    // ExactFind and CompareFind: the SQL engine's searches on its own (local) cursors.
    record = Pair(cursor, "", 0, 20);
    if (Remote()) {
        EXPECT_EQ(ErrorOf([&] { cursor->ExactFind(record.data(), found.data()); }), OSPRAX_REMOTECONNECT);
        EXPECT_EQ(ErrorOf([&] { cursor->CompareFind(record.data(), 1); }), OSPRAX_REMOTECONNECT);
        return;
    }
    EXPECT_TRUE(cursor->ExactFind(record.data(), found.data()));
    EXPECT_EQ(GetString(cursor, found, "A"), "apricot");
    cursor->SetIndexPos(PrimaryIndexPos);
    record = Pair(cursor, "banana", 7);
    EXPECT_TRUE(cursor->CompareFind(record.data(), 1));
    EXPECT_FALSE(cursor->CompareFind(record.data(), 2));
    EXPECT_EQ(Current(cursor), "date/1/10"); // where (banana, 7) would fall
}

TEST_P(OSPRAXFindTest, LocateThroughAnIndexOrATemporaryFilter)
{
    TOSPRAXCursor* cursor = CreatePairs();
    uint8_t position = 0;
    // (A) fits the primary index (A, B); (B, A) fits none; A ignoring case fits "ByAci".
    EXPECT_TRUE(cursor->IndexAvailableForFields(1, Fields({1}), false, false, position));
    EXPECT_EQ(position, 0);
    EXPECT_FALSE(cursor->IndexAvailableForFields(2, Fields({2, 1}), false, false, position));
    EXPECT_TRUE(cursor->IndexAvailableForFields(1, Fields({1}), true, false, position));
    EXPECT_EQ(position, 2);
    EXPECT_TRUE(cursor->IndexAvailableForFields(1, Fields({3}), true, false, position));
    EXPECT_EQ(position, 1);
    TBytes found = NewRecord(cursor);
    struct TCase {
        std::vector<uint16_t> Fields;
        TBytes Values;
        bool CaseInsensitive;
        uint16_t Partial;
        std::string Stands; // empty: not found
    };
    const std::vector<TCase> cases = {
        {{1}, Pair(cursor, "banana"), false, 0, "banana/5/10"},
        {{1}, Pair(cursor, "BANANA"), false, 0, ""},
        {{1}, Pair(cursor, "BANANA"), true, 0, "banana/5/10"},
        {{1}, Pair(cursor, "apr"), false, 3, "apricot/1/20"},
        {{2, 1}, Pair(cursor, "date", 1), false, 0, "date/1/10"},
        {{3, 1}, Pair(cursor, "ban", 0, 10), false, 3, "banana/5/10"},
        {{3, 1}, Pair(cursor, "CHER", 0, 40), true, 4, "Cherry/3/40"},
        {{2}, Pair(cursor, "", 9), false, 0, ""},
    };
    for (const TCase& item : cases) {
        // Start on apricot: a failed search stays there.
        TBytes start = Pair(cursor, "apricot", 1);
        ASSERT_TRUE(cursor->Find(false, start.data(), 0, false, 0, nullptr));
        TOSPRAXKeyFields fields{};
        std::copy(item.Fields.begin(), item.Fields.end(), fields.begin());
        const bool result = cursor->Locate(uint16_t(item.Fields.size()), fields, item.Values.data(),
                                           item.CaseInsensitive, item.Partial, found.data());
        EXPECT_EQ(result, !item.Stands.empty()) << item.Fields.size() << " " << item.Partial;
        // A failed scan stays where it was; a failed index search stands on the nearest key.
        if (!item.Stands.empty() || !cursor->IndexAvailableForFields(uint16_t(item.Fields.size()), fields,
                                                                     item.CaseInsensitive, false, position)) {
            EXPECT_EQ(Current(cursor), item.Stands.empty() ? "apricot/1/20" : item.Stands);
        }
        EXPECT_EQ(cursor->IndexPos(), PrimaryIndexPos);
        EXPECT_EQ(cursor->FilterCount(), 0);
    }
    // Under a filter of the caller, Locate finds only what the view shows.
    const int32_t handle = cursor->AddFilter("C > 10", nullptr, false, nullptr, false, false, false, false);
    cursor->ActivateFilter(handle);
    TBytes banana = Pair(cursor, "banana", 0, 10);
    EXPECT_FALSE(cursor->Locate(2, Fields({3, 1}), banana.data(), false, 0, nullptr));
    TBytes cherry = Pair(cursor, "cherry", 0, 40);
    EXPECT_TRUE(cursor->Locate(2, Fields({3, 1}), cherry.data(), true, 0, nullptr));
    EXPECT_EQ(cursor->FilterCount(), 1);
    cursor->DropFilter(handle);
    // Through another index than the active one, the record is taken up in the active order.
    cursor->SetIndexName("ByC");
    TBytes values = Pair(cursor, "Cherry");
    ASSERT_TRUE(cursor->Locate(1, Fields({1}), values.data(), false, 0, nullptr));
    EXPECT_EQ(Current(cursor), "Cherry/3/40");
    EXPECT_EQ(cursor->GetNextRecord(nullptr), OSPRAX_EOF); // C = 40 is the last key of "ByC"
    EXPECT_FALSE(cursor->Locate(1, Fields({1}), nullptr, false, 0, nullptr));
}

TEST_P(OSPRAXFindTest, RangesOnUniqueAndNonUniqueIndexes)
{
    TOSPRAXCursor* cursor = CreatePairs();
    EXPECT_EQ(cursor->GetRecordCount(), 6);
    // The first key field from "apple" to "apricot" on the unique primary index.
    TBytes begin = Pair(cursor, "apple");
    TBytes end = Pair(cursor, "apricot");
    cursor->SetRange(false, begin.data(), 1, end.data(), 1);
    EXPECT_TRUE(cursor->RangeInEffect());
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    std::vector<std::string> seen;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(nullptr) == 0)
        seen.push_back(Current(cursor));
    EXPECT_EQ(seen, (std::vector<std::string>{"apple/1/30", "apple/2/10", "apricot/1/20"}));
    // A search outside the range ends inside it.
    TBytes key = Pair(cursor, "date", 1);
    EXPECT_FALSE(cursor->Find(false, key.data(), 0, false, 0, nullptr));
    // On a non-unique index every record with the value.
    cursor->SetIndexName("ByC");
    EXPECT_FALSE(cursor->RangeInEffect());
    TBytes ten = Pair(cursor, "", 0, 10);
    cursor->SetRange(false, ten.data(), 0, ten.data(), 0);
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    seen.clear();
    cursor->SetToBegin();
    while (cursor->GetNextRecord(nullptr) == 0)
        seen.push_back(Current(cursor));
    EXPECT_EQ(seen, (std::vector<std::string>{"apple/2/10", "banana/5/10", "date/1/10"}));
    // Resetting keeps the current record and brings back every record.
    ASSERT_TRUE(cursor->SetToRecordNumber(2));
    EXPECT_EQ(Current(cursor), "banana/5/10");
    cursor->ResetRange();
    EXPECT_EQ(cursor->GetRecordCount(), 6);
    EXPECT_EQ(Current(cursor), "banana/5/10");
    // A begin key above the end key: an empty view.
    TBytes forty = Pair(cursor, "", 0, 40);
    cursor->SetRange(false, forty.data(), 0, ten.data(), 0);
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    cursor->SetToBegin();
    EXPECT_NE(cursor->GetNextRecord(nullptr), 0);
    EXPECT_TRUE(cursor->IsBOF() && cursor->IsEOF());
    cursor->ResetRange();
    // Physical order has no keys.
    cursor->SetIndexPos(PhysicalOrderPos);
    EXPECT_EQ(EngineErrorCode([&] { cursor->SetRange(false, ten.data(), 0, ten.data(), 0); }),
              OSPRAX_INVALIDINDEXNAME);
    EXPECT_FALSE(cursor->Find(false, ten.data(), 0, false, 0, nullptr));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXFindTest, AllServerKinds, ServerKindName);
