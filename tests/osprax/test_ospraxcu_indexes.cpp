// Table cursor index creation and deletion: keys built from every record (also under a filter), unique builds with
// duplicates reported, suppressed, or stopped (the old state stays), progress, key-size checks, deleting by name,
// the automatic primary index rebuilt, statistics and the dump of a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

using TBytes = std::vector<uint8_t>;

class OSPRAXIndexBuildTest : public OSPRAXCursorTest {
protected:
    // items: A Integer, B String 10, automatic primary index; rows (i % AModulo, "b" + i % 7) for i = 1 .. ACount.
    TOSPRAXCursor* CreateItems(int32_t ACount, int32_t AModulo, const std::string& AName = "items")
    {
        TOSPRAXCursor* creator = NewCursor(AName);
        creator->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("A", fdtInteger), MakeField("B", fdtString, 10)};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = 1024;
        creator->CreateTable(settings, false, fields, 0, indexes, false);
        delete creator;
        TOSPRAXCursor* cursor = NewCursor(AName);
        cursor->SetExclusive(true);
        cursor->OpenCursor();
        Database->StartTransaction(false);
        for (int32_t i = 1; i <= ACount; ++i) {
            TBytes record = NewRecord(cursor);
            SetInteger(cursor, record, "A", i % AModulo);
            SetString(cursor, record, "B", "b" + std::to_string(i % 7));
            cursor->AppendRecord(record.data());
        }
        Database->CommitTransaction(false, true, false);
        return cursor;
    }

    static TOSPRAXIndexDefinition Definition(const std::string& AName, uint16_t AField, bool AUnique)
    {
        TOSPRAXIndexDefinition definition;
        definition.IndexName = AName;
        definition.KeyFields[0] = AField;
        definition.KeyUnique = AUnique;
        return definition;
    }

    // The A values in the order of the active index.
    static std::vector<int32_t> Walk(TOSPRAXCursor* ACursor)
    {
        std::vector<int32_t> values;
        TBytes record = NewRecord(ACursor);
        ACursor->SetToBegin();
        while (ACursor->GetNextRecord(record.data()) == 0)
            values.push_back(GetInteger(ACursor, record, "A"));
        return values;
    }

    static int32_t KeyCount(TOSPRAXCursor* ACursor, uint8_t APosition)
    {
        int32_t internalCount = 0, internalSpace = 0, externalCount = 0, externalSpace = 0, keys = 0;
        ACursor->GetIndexSpaceStats(APosition, internalCount, internalSpace, externalCount, externalSpace, keys);
        return keys;
    }

    static uint16_t ErrorOf(const std::function<void()>& AAction)
    {
        try {
            AAction();
        } catch (const EOSPRAXEngineError& E) {
            return E.ErrorCode();
        }
        return 0;
    }
};

TEST_F(OSPRAXIndexBuildTest, NonUniqueIndexesTakeEveryRecord)
{
    TOSPRAXCursor* cursor = CreateItems(300, 10);
    // A filter that hides every row does not hide rows from the build.
    cursor->ActivateFilter(cursor->AddFilter("A > 100", nullptr, false, nullptr, false, false, false, false));
    std::vector<uint16_t> progress;
    cursor->SetOnProgress([&](uint16_t APercent) { progress.push_back(APercent); });
    TOSPRAXIndexDefinition byA = Definition("ByA", 1, false);
    cursor->AddSecondaryIndex(byA, false, true, true);
    EXPECT_EQ(byA.KeyFieldCount, 1);
    EXPECT_EQ(byA.KeySize, 4 + 1 + 4);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    cursor->DropFilter(0);
    cursor->SetIndexName("ByA");
    const std::vector<int32_t> values = Walk(cursor);
    EXPECT_EQ(values.size(), 300u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(KeyCount(cursor, cursor->IndexPos()), 300);
    int32_t internalCount = 0, internalSpace = 0, externalCount = 0, externalSpace = 0;
    cursor->GetIndexFreeSpaceStats(cursor->IndexPos(), internalCount, internalSpace, externalCount, externalSpace);
    EXPECT_GT(externalCount, 1);
    EXPECT_GE(internalCount, 1);
    const std::string dump = cursor->DumpIndex(cursor->IndexPos());
    EXPECT_EQ(dump.rfind("\r\n\r\nRoot Page # ", 0), 0u) << dump.substr(0, 40);
    EXPECT_NE(dump.find("External Page # "), std::string::npos);
    EXPECT_NE(dump.find("\r\nKey Count: "), std::string::npos);
    EXPECT_NE(dump.find("Row/Page Pointer: "), std::string::npos);

    // Refused definitions change nothing.
    TOSPRAXIndexDefinition empty = Definition("Nothing", 0, false);
    EXPECT_EQ(ErrorOf([&] { cursor->AddSecondaryIndex(empty, false, true, true); }), OSPRAX_INVALIDKEY);
    TOSPRAXIndexDefinition again = Definition("bya", 2, false);
    EXPECT_EQ(ErrorOf([&] { cursor->AddSecondaryIndex(again, false, true, true); }), OSPRAX_INDEXEXISTS);
    EXPECT_EQ(cursor->IndexCount(), 1);

    // Deleting by name ignores blanks and case; an index that is not there is 10022.
    cursor->DeleteIndex("  bya ");
    EXPECT_EQ(cursor->IndexCount(), 0);
    EXPECT_EQ(ErrorOf([&] { cursor->DeleteIndex("ByA"); }), OSPRAX_INVALIDINDEXNAME);
    EXPECT_EQ(Walk(cursor).size(), 300u);
    cursor->CloseCursor();
    cursor->SetExclusive(false);
    cursor->OpenCursor();
    EXPECT_EQ(ErrorOf([&] { cursor->AddSecondaryIndex(again, false, true, true); }), OSPRAX_NEEDEXCLACCESS);
}

TEST_F(OSPRAXIndexBuildTest, UniqueBuildsReportSuppressOrStopOnDuplicates)
{
    TOSPRAXCursor* cursor = CreateItems(60, 50); // A = 1 .. 49, 0, then 1 .. 10 again: ten duplicates
    struct TCall {
        uint8_t Cause;
        std::string Context;
    };
    std::vector<TCall> calls;
    std::vector<std::string> logged;
    cursor->SetOnLog([&](const std::string& AMessage) { logged.push_back(AMessage); });

    // Stopped at the first duplicate: the index file is as it was and every record stays.
    cursor->SetOnDataLost([&](uint8_t ACause, const std::string& AContext, bool& AContinue, bool&) {
        calls.push_back({ACause, AContext});
        AContinue = false;
    });
    TOSPRAXIndexDefinition byA = Definition("ByA", 1, true);
    cursor->AddSecondaryIndex(byA, false, true, true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Cause, 1);
    EXPECT_EQ(calls[0].Context, "ByA");
    EXPECT_EQ(cursor->IndexCount(), 0);
    EXPECT_EQ(cursor->TotalRecordCount(), 60);
    EXPECT_EQ(Walk(cursor).size(), 60u);

    // Asked once, then told not to ask again: all ten go, without further calls.
    calls.clear();
    cursor->SetOnDataLost([&](uint8_t ACause, const std::string& AContext, bool&, bool& AStopAsking) {
        calls.push_back({ACause, AContext});
        AStopAsking = true;
    });
    TOSPRAXIndexDefinition byA2 = Definition("ByA", 1, true);
    cursor->AddSecondaryIndex(byA2, false, true, true);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(cursor->IndexCount(), 1);
    EXPECT_EQ(cursor->TotalRecordCount(), 50);
    EXPECT_EQ(KeyCount(cursor, 1), 50);
    EXPECT_EQ(KeyCount(cursor, PrimaryIndexPos), 50);
    cursor->SetIndexName("ByA");
    std::vector<int32_t> values = Walk(cursor);
    EXPECT_EQ(values.size(), 50u);
    EXPECT_TRUE(std::adjacent_find(values.begin(), values.end()) == values.end());

    // Suppressed: no event, the duplicates (B repeats every 7 rows) are removed and logged.
    calls.clear();
    TOSPRAXIndexDefinition byB = Definition("ByB", 2, true);
    cursor->AddSecondaryIndex(byB, true, true, true);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(cursor->TotalRecordCount(), 7);
    EXPECT_EQ(logged.size(), 10u + 43u);
    EXPECT_EQ(KeyCount(cursor, 1), 7);
    EXPECT_EQ(KeyCount(cursor, 2), 7);
    EXPECT_EQ(KeyCount(cursor, PrimaryIndexPos), 7);

    // What was built is on disk.
    EXPECT_NO_THROW(cursor->CloseCursor());
    EXPECT_NO_THROW(cursor->OpenCursor());
    EXPECT_EQ(cursor->IndexCount(), 2);
    EXPECT_NO_THROW(EXPECT_EQ(KeyCount(cursor, 2), 7));
    EXPECT_NO_THROW(cursor->SetIndexName("ByB"));
    EXPECT_NO_THROW(EXPECT_EQ(Walk(cursor).size(), 7u));

    // A user-defined primary index replaces the automatic one; deleting it brings the automatic one back.
    TOSPRAXIndexDefinition primary = Definition("", 1, true);
    cursor->AddPrimaryIndex(primary, false, true, true);
    EXPECT_FALSE(cursor->AutoPrimaryIndex());
    cursor->SetIndexPos(PrimaryIndexPos);
    values = Walk(cursor);
    EXPECT_EQ(values.size(), 7u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    cursor->DeleteIndex("");
    EXPECT_TRUE(cursor->AutoPrimaryIndex());
    EXPECT_EQ(Walk(cursor).size(), 7u);
    EXPECT_EQ(KeyCount(cursor, PrimaryIndexPos), 7);
    cursor->DeleteAllIndexes();
    EXPECT_EQ(cursor->IndexCount(), 0);
    EXPECT_EQ(Walk(cursor).size(), 7u);

    TOSPRAXCursor* empty = CreateItems(0, 1, "none");
    EXPECT_EQ(empty->DumpIndex(PrimaryIndexPos), "");
}

} // namespace
