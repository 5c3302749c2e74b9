// The ALTER TABLE steps of the table manager: rows rewritten in place (deleted rows and the free chain kept, values
// that no longer fit set to NULL with a log line), a full copy, check constraints and required columns checked against
// the stored rows, identity restarts, index files rebuilt or copied, and key constraints added (duplicates refused),
// altered and dropped. Text indexes: one key per word of a row's text through inserts, updates, deletes and
// rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/common/hlverror.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvindexnav.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

using namespace hlv;
using namespace hlvtest;

namespace {

// Checks "Amount >= 0" for every check constraint.
class TAlterManager : public TTestTableManager {
public:
    using TTestTableManager::TTestTableManager;
    void EvaluateCheckExpression(THLVRowValues& ARowValues, THLVConstraint* /*AConstraint*/, THLVValue& AResult) override
    {
        THLVValue& amount = *ARowValues.Items(2);
        if (!amount.Null())
            AResult.SetAsBoolean(amount.AsInteger() >= 0);
    }
};

struct TManaged {
    TManaged(TTableEnvironment& AEnvironment, THLVBaseTable& ATable)
    {
        Manager = std::make_unique<TAlterManager>(AEnvironment.Database.get(), &ATable);
        Manager->CreateFileManagers();
        Manager->CreateAndOpenFiles();
        Manager->CreateNavigators();
    }
    THLVRowsetManager* Rows() const { return Manager->GetRowsetManager(); }

    int32_t Insert(const String& AName, int32_t AAmount)
    {
        std::unique_ptr<THLVRowsetRow> row = Rows()->CreateNewRow();
        THLVRowsetRowValues values(Rows(), false);
        values.SetRow(row.get());
        values.Clear();
        if (!AName.empty())
            values.Items(1)->SetAsString(AName);
        values.Items(2)->SetAsInteger(AAmount);
        int32_t number = 0, version = 0, counter = 0;
        Manager->InsertRow(values, number, version, counter, false);
        return number;
    }
    void Delete(int32_t ANumber)
    {
        bool changes = false;
        Manager->RowsetNavigator()->GotoNumber(ANumber, 0, changes);
        std::unique_ptr<THLVRowsetRow> row = Rows()->CreateNewRow();
        row->Assign(*Manager->RowsetNavigator()->Row());
        THLVRowsetRowValues values(Rows(), false);
        values.SetRow(row.get());
        int32_t counter = row->UpdateCounter();
        Manager->DeleteRow(values, ANumber, row->Version(), counter);
    }
    // Row N as "name/amount", "-" for a deleted row.
    String Read(int32_t ANumber)
    {
        bool changes = false;
        THLVRowsetNavigator& navigator = *Manager->RowsetNavigator();
        navigator.GotoNumber(ANumber, 0, changes);
        if (navigator.Row()->Status() == HLV_ROW_DELETED)
            return u"-";
        THLVRowValues& values = navigator.RowValues();
        return (values.Items(1)->Null() ? String(u"NULL") : values.Items(1)->AsString()) + u"/" +
               (values.Items(2)->Null() ? String(u"NULL") : values.Items(2)->AsString());
    }
    // The rows in the order of index N, read from ARows (the old rows when only the index file was rebuilt).
    String InIndexOrder(int32_t AIndexNumber, TManaged* ARows = nullptr)
    {
        String result;
        THLVIndexNavigator& navigator = *Manager->IndexNavigator(AIndexNumber);
        bool changes = false;
        for (bool more = navigator.First(changes) && !navigator.EoF(); more;
             more = navigator.Next(changes) && !navigator.EoF())
            result += (ARows != nullptr ? ARows : this)->Read(navigator.GetRowNumber()) + u";";
        return result;
    }

    std::unique_ptr<TAlterManager> Manager;
};

// "Stock": __RowID, Name CHAR(20), Amount INTEGER with rows a/5, bb/-3, (deleted), longer name/7.
struct TAlterFixture {
    TTempDir Dir;
    TTableEnvironment Environment{Dir.Path()};
    std::unique_ptr<THLVBaseTable> Old = NewTable(u"Stock", false);
    std::unique_ptr<THLVBaseTable> New = NewTable(u"Stock", false);
    std::optional<TManaged> Source;
    std::optional<TManaged> Target;

    // AOldIndexes adds the old table's indexes before its files are made.
    explicit TAlterFixture(const std::function<void(THLVBaseTable&)>& AOldIndexes = {})
    {
        Environment.Engine.Settings().SetCharacterSet(HLV_CHARSET_UNICODE);
        if (AOldIndexes)
            AOldIndexes(*Old);
        Source.emplace(Environment, *Old);
        Source->Insert(u"a", 5);
        Source->Insert(u"bb", -3);
        Source->Insert(u"gone", 1);
        Source->Insert(u"longer name", 7);
        Source->Delete(3);
        // The altered definition: a maintenance copy over files of its own, every column at its old position.
        New->SetInternalName(u"Stock_New");
        New->SetMaintenance(true);
        for (int32_t i = 0; i < New->Columns().Count(); ++i)
            New->Columns().GetColumn(i)->SetOldPosition(i);
    }
    void OpenTarget(THLVAlterStates AStates)
    {
        New->SetAlterState(AStates);
        New->Validate();
        Target.emplace(Environment, *New);
    }
    TTestSession& Session() { return Environment.Session; }
};

} // namespace

TEST(HLVTableAlter, RowsInPlaceKeepNumbersAndLogValuesThatNoLongerFit)
{
    TAlterFixture fixture;
    fixture.New->Columns().GetColumn(1)->SetLength(4);
    AddColumn(fixture.New->Columns(), u"Extra", HLV_TYPE_INTEGER)->SetOldPosition(-1);
    fixture.OpenTarget(AlterStates({asRebuild, asRebuildRows, asColumnsAltered}));
    ASSERT_TRUE(fixture.Source->Manager->AlterRows(fixture.Target->Manager.get()));
    fixture.Target->Manager->Flush();

    THLVRowsetManager& oldRows = *fixture.Source->Rows();
    THLVRowsetManager& newRows = *fixture.Target->Rows();
    EXPECT_EQ(newRows.LastNumber(), 4);
    EXPECT_EQ(newRows.RowCount(), 3);
    EXPECT_EQ(newRows.LastRowID(), oldRows.LastRowID());
    EXPECT_EQ(newRows.LastVersion(), oldRows.LastVersion());
    EXPECT_EQ(newRows.NextFreeNumber(), 3);
    EXPECT_EQ(fixture.Target->Read(1), u"a/5");
    EXPECT_EQ(fixture.Target->Read(2), u"bb/-3");
    EXPECT_EQ(fixture.Target->Read(3), u"-");
    EXPECT_EQ(fixture.Target->Read(4), u"NULL/7");
    ASSERT_EQ(fixture.Session().Logs.size(), 1u);
    EXPECT_EQ(fixture.Session().Logs[0].substr(0, 51), u"The value for the Name column has been set to NULL ");
    EXPECT_EQ(fixture.Session().Statuses, std::vector<String>{u"Altering rows"});
    // The deleted row is reused first by the next insert, as it was in the old file.
    EXPECT_EQ(fixture.Target->Insert(u"new", 9), 3);
    EXPECT_EQ(fixture.Target->Read(3), u"new/9");
}

TEST(HLVTableAlter, FullCopyAndCheckedConstraints)
{
    TAlterFixture fixture;
    fixture.OpenTarget(AlterStates({asRebuild, asRebuildAll}));
    ASSERT_TRUE(fixture.Source->Manager->Alter(fixture.Target->Manager.get()));
    fixture.Target->Manager->Flush();
    // New row numbers: the deleted row is gone.
    EXPECT_EQ(fixture.Target->Rows()->LastNumber(), 3);
    EXPECT_EQ(fixture.Target->Read(3), u"longer name/7");
    EXPECT_EQ(fixture.Target->Rows()->LastRowID(), fixture.Source->Rows()->LastRowID());

    // An added check constraint and a new required column are checked against every stored row.
    TAlterFixture checks;
    AddConstraint(*checks.New, u"Positive", HLV_CONSTRAINT_CHECK, 2);
    checks.New->SetAlterState(AlterStates({asConstraintsAltered, asCheckConstraintAdded}));
    EXPECT_EQ(EngineErrorOf([&] { checks.Source->Manager->AlterCheckConstraints(checks.New.get()); }),
              "1004 The check constraint Positive for the table Stock has been violated (Check expression evaluated to "
              "False)");
    ASSERT_EQ(checks.Session().Logs.size(), 1u);
    EXPECT_EQ(checks.Session().Logs[0], u"The alteration could not complete due to an error with the row 2 (The check "
                                        u"constraint Positive for the table Stock has been violated (Check expression "
                                        u"evaluated to False))");
    checks.New->Constraints().Clear();
    checks.New->Columns().GetColumn(2)->SetRequired(true);
    EXPECT_TRUE(checks.Source->Manager->AlterCheckConstraints(checks.New.get()));
    checks.New->Columns().GetColumn(1)->SetRequired(true);
    checks.Source->Insert(u"", 1);
    EXPECT_EQ(EngineErrorOf([&] { checks.Source->Manager->AlterCheckConstraints(checks.New.get()); }).substr(0, 4),
              "1004");

    // An identity restart sets the counter to the seed in the old row file.
    THLVColumn* amount = checks.New->Columns().GetColumn(2);
    amount->SetIdentity(true);
    amount->SetSeedValue(100);
    amount->SetAlterRestartIdentity(true);
    EXPECT_TRUE(checks.Source->Manager->AlterIdentityColumns(checks.New.get()));
    EXPECT_EQ(checks.Source->Rows()->LastValue(2), 100);
}

TEST(HLVTableAlter, IndexesRebuiltOrCopied)
{
    // An altered index layout builds every index of the new file from the rows.
    TAlterFixture rebuilt([](THLVBaseTable& AOld) { AddIndex(AOld, u"ByAmount", HLV_INDEX_PLAIN, 2); });
    AddIndex(*rebuilt.New, u"ByAmount", HLV_INDEX_PLAIN, 2);
    AddIndex(*rebuilt.New, u"ByName", HLV_INDEX_PLAIN, 1);
    rebuilt.OpenTarget(AlterStates({asRebuild, asRebuildIndexes, asRebuildAllIndexes}));
    ASSERT_TRUE(rebuilt.Source->Manager->AlterIndexes(rebuilt.Target->Manager.get()));
    rebuilt.Target->Manager->Flush();
    EXPECT_EQ(rebuilt.Target->InIndexOrder(0, &*rebuilt.Source), u"bb/-3;a/5;longer name/7;");
    EXPECT_EQ(rebuilt.Target->InIndexOrder(1, &*rebuilt.Source), u"a/5;bb/-3;longer name/7;");
    EXPECT_EQ(rebuilt.Session().Statuses,
              (std::vector<String>{u"Altering index ByAmount", u"Altering index ByName"}));

    // Only a dropped result-set index: the file is copied and the index dropped from the copy.
    TAlterFixture copied([](THLVBaseTable& AOld) {
        AddIndex(AOld, u"ByAmount", HLV_INDEX_PLAIN, 2);
        AddIndex(AOld, u"__OrderBy", HLV_INDEX_PLAIN, 1);
    });
    AddIndex(*copied.New, u"ByAmount", HLV_INDEX_PLAIN, 2);
    THLVIndex* transient = AddIndex(*copied.New, u"__OrderBy", HLV_INDEX_PLAIN, 1);
    transient->SetHidden(true);
    ASSERT_TRUE(transient->ResultSetIndex());
    copied.OpenTarget(AlterStates({asRebuild, asRebuildIndexes, asIndexesDropped}));
    ASSERT_TRUE(copied.Source->Manager->AlterIndexes(copied.Target->Manager.get()));
    copied.Target->Manager->Flush();
    ASSERT_EQ(copied.New->Indexes().Count(), 1);
    EXPECT_EQ(copied.Target->Manager->GetIndexManager()->IndexCount(), 1);
    EXPECT_EQ(copied.Target->InIndexOrder(0, &*copied.Source), u"bb/-3;a/5;longer name/7;");
}

TEST(HLVTableAlter, KeyConstraintsAddedCheckedAndDropped)
{
    // A primary key added over rows with a duplicate fails on the second such row, after logging it.
    TAlterFixture duplicate;
    duplicate.Source->Insert(u"dup", 5);
    AddConstraint(*duplicate.New, u"StockKey", HLV_CONSTRAINT_PRIMARY_KEY, 2);
    duplicate.OpenTarget(AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded}));
    EXPECT_EQ(EngineErrorOf([&] { duplicate.Source->Manager->AlterConstraints(duplicate.Target->Manager.get()); }),
              "1004 The primary key constraint StockKey for the table Stock has been violated (Duplicate key 5 found)");
    ASSERT_EQ(duplicate.Session().Logs.size(), 1u);
    EXPECT_EQ(duplicate.Session().Logs[0].substr(0, 63),
              u"The alteration could not complete due to an error with the row ");

    // Without duplicates the enforcing index is made, named after the constraint, and filled.
    TAlterFixture added;
    THLVConstraint* key = AddConstraint(*added.New, u"StockKey", HLV_CONSTRAINT_PRIMARY_KEY, 2);
    added.OpenTarget(AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded}));
    ASSERT_TRUE(added.Source->Manager->AlterConstraints(added.Target->Manager.get()));
    added.Target->Manager->Flush();
    ASSERT_EQ(added.New->Indexes().Count(), 1);
    THLVIndex* index = added.New->Indexes().GetIndex(0);
    EXPECT_EQ(key->EnforcingIndex(), index);
    EXPECT_EQ(index->GetName(), u"StockKey");
    EXPECT_EQ(index->IndexType(), HLV_INDEX_PRIMARY_KEY);
    EXPECT_EQ(added.Target->InIndexOrder(0, &*added.Source), u"bb/-3;a/5;longer name/7;");
    EXPECT_EQ(added.Session().Statuses, std::vector<String>{u"Adding primary key constraint StockKey"});

    // The key dropped again: its index leaves the new table and its file.
    TAlterFixture dropped([](THLVBaseTable& AOld) {
        THLVConstraint* oldKey = AddConstraint(AOld, u"StockKey", HLV_CONSTRAINT_PRIMARY_KEY, 2);
        oldKey->SetEnforcingIndex(AddIndex(AOld, u"StockKey", HLV_INDEX_PRIMARY_KEY, 2));
        AddIndex(AOld, u"ByName", HLV_INDEX_PLAIN, 1);
    });
    AddIndex(*dropped.New, u"StockKey", HLV_INDEX_PRIMARY_KEY, 2);
    AddIndex(*dropped.New, u"ByName", HLV_INDEX_PLAIN, 1);
    dropped.OpenTarget(AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintDropped}));
    ASSERT_TRUE(dropped.Source->Manager->AlterConstraints(dropped.Target->Manager.get()));
    dropped.Target->Manager->Flush();
    ASSERT_EQ(dropped.New->Indexes().Count(), 1);
    EXPECT_EQ(dropped.New->Indexes().GetIndex(0)->GetName(), u"ByName");
    EXPECT_EQ(dropped.Target->InIndexOrder(0, &*dropped.Source), u"a/5;bb/-3;longer name/7;");
    EXPECT_EQ(dropped.Session().Statuses, (std::vector<String>{u"Backing up indexes used for constraints",
                                                               u"Dropping primary key constraint StockKey"}));
}

namespace {

// "word:row;" for every key of text index N, in key order.
String TextKeys(TManaged& ATable, int32_t AIndexNumber)
{
    String result;
    THLVIndexNavigator& navigator = *ATable.Manager->IndexNavigator(AIndexNumber);
    bool changes = false;
    for (bool more = navigator.First(changes) && !navigator.EoF(); more;
         more = navigator.Next(changes) && !navigator.EoF())
        result += navigator.Key().Items(0)->AsString() + u":" + IntegerToStr(navigator.GetRowNumber()) + u";";
    return result;
}

} // namespace

TEST(HLVTableTextIndex, RowChangesKeepOneKeyPerWord)
{
    TTempDir dir;
    TTableEnvironment environment(dir.Path());
    environment.Engine.Settings().SetCharacterSet(HLV_CHARSET_UNICODE);
    std::unique_ptr<THLVBaseTable> table = NewTable(u"Notes", false);
    AddIndex(*table, u"Words", HLV_INDEX_TEXT, 1)->SetTextWordLength(5);
    table->Validate();
    TManaged notes(environment, *table);
    notes.Insert(u"red apple", 1);
    notes.Insert(u"green apples pie", 2);
    notes.Insert(u"", 3);
    // Words of fewer than 3 letters and stop words are left out; longer words are cut to the word length.
    EXPECT_EQ(TextKeys(notes, 0), u"apple:1;apple:2;green:2;pie:2;red:1;");

    // An update moves only the words that change; a delete takes the row's words away.
    bool changes = false;
    notes.Manager->RowsetNavigator()->GotoNumber(1, 0, changes);
    std::unique_ptr<THLVRowsetRow> row = notes.Rows()->CreateNewRow();
    row->Assign(*notes.Manager->RowsetNavigator()->Row());
    THLVRowsetRowValues values(notes.Rows(), false);
    values.SetRow(row.get());
    values.Items(1)->SetAsString(u"red cherry");
    int32_t counter = row->UpdateCounter();
    notes.Manager->UpdateRow(values, 1, row->Version(), counter);
    EXPECT_EQ(TextKeys(notes, 0), u"apple:2;cherr:1;green:2;pie:2;red:1;");
    notes.Delete(2);
    EXPECT_EQ(TextKeys(notes, 0), u"cherr:1;red:1;");

    // A rebuilt index file holds the same keys, built from the stored rows.
    std::unique_ptr<THLVBaseTable> copy = NewTable(u"Notes", false);
    AddIndex(*copy, u"Words", HLV_INDEX_TEXT, 1)->SetTextWordLength(5);
    copy->SetInternalName(u"Notes_New");
    copy->SetMaintenance(true);
    copy->SetAlterState(AlterStates({asRebuild, asRebuildIndexes, asRebuildAllIndexes}));
    copy->Validate();
    TManaged rebuilt(environment, *copy);
    ASSERT_TRUE(notes.Manager->AlterIndexes(rebuilt.Manager.get()));
    EXPECT_EQ(TextKeys(rebuilt, 0), u"cherr:1;red:1;");
}
