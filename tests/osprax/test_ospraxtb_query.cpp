// ISAM dataset components: the query (statements and scripts, parameters, errors offered to OnQueryError, master
// data source), the table (definitions, keys, ranges, master/detail, maintenance) and the engine's hooks (triggers,
// custom functions) on a database directory made for each test.
#include <gtest/gtest.h>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_functions.h"
#include "osprax/components/ospraxtb_hooks.h"
#include "osprax/components/ospraxtb_query.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/components/ospraxtb_table.h"
#include "osprax/components/ospraxtb_triggerrecord.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "tests/cvntestutil.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;
using cvntest::ErrorOf;

namespace {

class OSPRAXQueryTest : public ::testing::Test {
protected:
    TTempDir Dir;
    std::unique_ptr<TOSPRAXDatabase> Database;

    void SetUp() override
    {
        InitializeOSPRAXComponents();
        Database = std::make_unique<TOSPRAXDatabase>();
        Database->SetDatabaseName(u"Shop");
        Database->SetDirectory(UTF8ToString(Dir.Path()));
        Database->Open();
        Run(u"CREATE TABLE items (ID INTEGER, Name VARCHAR(20), City VARCHAR(12), Qty INTEGER, PRIMARY KEY (ID))");
        Run(u"INSERT INTO items VALUES (1, 'Tea', 'Oslo', 5); INSERT INTO items VALUES (2, 'Coffee', 'Rome', 7); "
            u"INSERT INTO items VALUES (3, 'Cocoa', 'Oslo', 9)");
    }
    void TearDown() override
    {
        EngineEvents().Clear();
        Database.reset();
        FinalizeOSPRAXComponents();
    }

    // Runs a text through a query of its own; the rows affected.
    int32_t Run(const String& ASQL)
    {
        TOSPRAXQuery query;
        query.SetDatabaseName(u"Shop");
        query.SetSQL(ASQL);
        query.ExecSQL();
        return query.RowsAffected();
    }

    void Bind(TOSPRAXQuery& AQuery, const String& ASQL)
    {
        AQuery.SetDatabaseName(u"Shop");
        AQuery.SetSQL(ASQL);
    }

    static std::vector<std::string> Column(TDataSet& ADataSet, const String& AName)
    {
        std::vector<std::string> values;
        for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
            values.push_back(StringToUTF8(ADataSet.FieldByName(AName).AsString()));
        return values;
    }

    std::vector<std::string> Names(const String& AWhere = u"")
    {
        TOSPRAXQuery query;
        Bind(query, u"SELECT ID, Name FROM items " + AWhere + u" ORDER BY ID");
        query.Open();
        return Column(query, u"Name");
    }
};

using Strings = std::vector<std::string>;

} // namespace

// ---- Query ----------------------------------------------------------------------------------------------------------

TEST_F(OSPRAXQueryTest, OneSelectAndScripts)
{
    TOSPRAXQuery query;
    Bind(query, u"SELECT ID, Name FROM items WHERE Qty > 5 ORDER BY ID");
    EXPECT_EQ(query.Text(), u"SELECT ID, Name FROM items WHERE Qty > 5 ORDER BY ID");
    query.Open();
    EXPECT_EQ(Column(query, u"Name"), (Strings{"Coffee", "Cocoa"}));
    EXPECT_EQ(query.SQLStatementType(), stSelect);
    query.Close();

    // Two UPDATEs: both run, the rows affected add up, the dataset stays closed and Text is the first again.
    TOSPRAXQuery script;
    Bind(script, u"UPDATE items SET Qty = Qty + 1 WHERE City = 'Oslo';\nUPDATE items SET Qty = 0 WHERE ID = 2");
    script.ExecSQL();
    EXPECT_EQ(script.RowsAffected(), 3);
    EXPECT_FALSE(script.Active());
    EXPECT_EQ(TrimText(script.Text()), u"UPDATE items SET Qty = Qty + 1 WHERE City = 'Oslo'");
    // Run again from the first statement.
    script.ExecSQL();
    EXPECT_EQ(script.RowsAffected(), 3);
    TOSPRAXQuery check;
    Bind(check, u"SELECT ID, Qty FROM items ORDER BY ID");
    check.Open();
    EXPECT_EQ(Column(check, u"Qty"), (Strings{"7", "0", "11"}));

    // A script that ends with a SELECT opens on it under ExecSQL.
    TOSPRAXQuery opens;
    Bind(opens, u"UPDATE items SET City = 'Lima' WHERE ID = 3; SELECT City FROM items WHERE ID = 3");
    opens.ExecSQL();
    ASSERT_TRUE(opens.Active());
    EXPECT_EQ(Column(opens, u"City"), (Strings{"Lima"}));

    // Opening a text whose last statement returns no rows runs all of it, then fails.
    TOSPRAXQuery noRows;
    Bind(noRows, u"SELECT * FROM items; UPDATE items SET Qty = 1 WHERE ID = 1");
    EXPECT_EQ(ErrorOf([&] { noRows.Open(); }), "Error creating table handle");
    EXPECT_EQ(Names(u"WHERE Qty = 1"), (Strings{"Tea"}));

    TOSPRAXQuery empty;
    empty.SetDatabaseName(u"Shop");
    EXPECT_EQ(ErrorOf([&] { empty.ExecSQL(); }), "No SQL statement available");
    EXPECT_EQ(ErrorOf([&] { empty.Prepare(); }), "No SQL statement available");
}

TEST_F(OSPRAXQueryTest, ParametersKeepTheirValuesAcrossTextChanges)
{
    TOSPRAXQuery query;
    Bind(query, u"SELECT ID, Name FROM items WHERE City = :a");
    ASSERT_EQ(query.ParamCount(), 1);
    query.ParamByName(u"a").SetAsString(u"Oslo");
    query.SetSQL(u"SELECT ID, Name FROM items WHERE City = :a AND Qty > :b ORDER BY ID");
    ASSERT_EQ(query.ParamCount(), 2);
    EXPECT_EQ(query.ParamByName(u"a").AsString(), u"Oslo");
    EXPECT_TRUE(query.ParamByName(u"b").IsNull());
    query.ParamByName(u"b").SetAsInteger(6);
    query.Open();
    EXPECT_EQ(Column(query, u"Name"), (Strings{"Cocoa"}));
    query.Close();
    // Prepared, the engine types an untyped parameter by its use.
    TOSPRAXQuery typed;
    Bind(typed, u"SELECT ID, Name FROM items WHERE Qty = :q");
    typed.Prepare();
    EXPECT_EQ(typed.ParamByName(u"q").DataType(), ftInteger);
    EXPECT_EQ(ErrorOf([&] { typed.Open(); typed.Prepare(); typed.SetPrepared(false); }),
              "Cannot perform this operation on an open dataset");
}

TEST_F(OSPRAXQueryTest, QueryErrorsAreContinuedRetriedOrAborted)
{
    const String script = u"START TRANSACTION; UPDATE items SET Qty = 100 WHERE ID = 1; "
                          u"UPDATE missing SET Qty = 1; UPDATE items SET Qty = 300 WHERE ID = 3";
    // Continue: the fourth statement runs; the transaction stays open for the caller.
    {
        TOSPRAXQuery query;
        Bind(query, script);
        int errors = 0;
        query.SetOnQueryError([&](TOSPRAXQuery&, const Exception&, TAbortAction& AAction) {
            ++errors;
            AAction = aaContinue;
        });
        query.ExecSQL();
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(query.RowsAffected(), 2);
        EXPECT_TRUE(Database->InTransaction());
        Database->Rollback();
    }
    // Retry: the failing statement is read again; the handler mends the cause the second time.
    {
        TOSPRAXQuery query;
        Bind(query, script);
        int errors = 0;
        query.SetOnQueryError([&](TOSPRAXQuery&, const Exception& AError, TAbortAction& AAction) {
            ++errors;
            EXPECT_NE(std::string(AError.what()).find("missing"), std::string::npos) << AError.what();
            Database->Rollback();
            Run(u"CREATE TABLE missing (Qty INTEGER)");
            Database->StartTransaction();
            AAction = aaRetry;
        });
        query.ExecSQL();
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(query.RowsAffected(), 2); // 1 + 0 (missing is empty) + 1
        Database->Commit();
        EXPECT_EQ(Names(u"WHERE Qty = 300"), (Strings{"Cocoa"}));
        Run(u"DROP TABLE missing");
    }
    // Abort: a silent stop, and the transaction the script started is rolled back.
    {
        Run(u"UPDATE items SET Qty = 9 WHERE ID = 3");
        TOSPRAXQuery query;
        Bind(query, script);
        query.SetOnQueryError([](TOSPRAXQuery&, const Exception&, TAbortAction& AAction) { AAction = aaAbort; });
        EXPECT_THROW(query.ExecSQL(), EOSPRAXAbort);
        EXPECT_FALSE(Database->InTransaction());
        EXPECT_TRUE(Names(u"WHERE Qty = 100").empty());
        EXPECT_EQ(TrimText(query.Text()), u"START TRANSACTION");
    }
    // No handler: the error passes and the script's transaction is rolled back.
    {
        TOSPRAXQuery query;
        Bind(query, script);
        EXPECT_THROW(query.ExecSQL(), EOSPRAXEngineError);
        EXPECT_FALSE(Database->InTransaction());
        EXPECT_TRUE(Names(u"WHERE Qty = 100").empty());
    }
}

TEST_F(OSPRAXQueryTest, StatementTypesFollowTheEngineCodes)
{
    const std::pair<uint8_t, TSQLStatementType> cases[] = {
        {1, stSelect},        {5, stCreateTable},      {6, stAlterTable},          {7, stEmptyTable},
        {14, stDropTable},    {15, stRenameTable},     {16, stCreateIndex},        {17, stDropIndex},
        {18, stStartTransaction}, {19, stRollbackTransaction}, {22, stRestore}, {23, stUnknown}, {0, stUnknown}};
    for (const auto& [code, type] : cases)
        EXPECT_EQ(SQLStatementTypeOfCode(code), type) << int(code);
}

TEST_F(OSPRAXQueryTest, AnIndexWithOneDescendingColumnServesOnlyItsOwnDirections)
{
    // The index sorts City ascending and Name descending: it serves ORDER BY City, Name DESC and nothing else.
    Run(u"CREATE INDEX CityNameDown ON items (City, Name DESC)");
    Run(u"INSERT INTO items VALUES (4, 'Mate', 'Lima', 2); INSERT INTO items VALUES (5, 'Chai', 'Oslo', 1)");
    // A live result and a TOP result are the ones read through a matching index.
    const auto ids = [&](const String& AOrder, bool ALive) {
        TOSPRAXQuery query;
        Bind(query, u"SELECT ID, City, Name FROM items ORDER BY " + AOrder + (ALive ? u"" : u" TOP 10"));
        query.SetRequestLive(ALive);
        query.Open();
        return Column(query, u"ID");
    };
    using V = std::vector<std::string>;
    // Oslo: Tea (1), Cocoa (3), Chai (5); Rome: Coffee (2); Lima: Mate (4).
    for (const bool live : {true, false}) {
        EXPECT_EQ(ids(u"City, Name DESC", live), (V{"4", "1", "3", "5", "2"})) << live;
        EXPECT_EQ(ids(u"City DESC, Name DESC", live), (V{"2", "1", "3", "5", "4"})) << live;
        EXPECT_EQ(ids(u"City DESC, Name", live), (V{"2", "5", "3", "1", "4"})) << live;
        EXPECT_EQ(ids(u"City, Name", live), (V{"4", "5", "3", "1", "2"})) << live;
    }
}

TEST_F(OSPRAXQueryTest, ALiveResultComputesItsColumnsOnEveryRead)
{
    TOSPRAXQuery query;
    Bind(query, u"SELECT ID, Qty, Qty * 2 AS Twice, UPPER(Name) AS Big FROM items ORDER BY ID");
    query.SetRequestLive(true);
    query.Open();
    ASSERT_TRUE(query.ResultIsLive());
    const auto row = [&] {
        return StringToUTF8(query.FieldByName(u"ID").AsString() + u" " + query.FieldByName(u"Twice").AsString() +
                            u" " + query.FieldByName(u"Big").AsString());
    };
    // Tea 5, Coffee 7, Cocoa 9: every way of reaching a row reads its computed columns with it.
    query.First();
    EXPECT_EQ(row(), "1 10 TEA");
    query.Next();
    EXPECT_EQ(row(), "2 14 COFFEE");
    query.Last();
    EXPECT_EQ(row(), "3 18 COCOA");
    query.Prior();
    EXPECT_EQ(row(), "2 14 COFFEE");
    const TBookmark mark = query.GetBookmark();
    query.First();
    query.GotoBookmark(mark);
    EXPECT_EQ(row(), "2 14 COFFEE");
    ASSERT_TRUE(query.Locate(u"ID", Variant(3), {}));
    EXPECT_EQ(row(), "3 18 COCOA");
    query.Edit();
    query.FieldByName(u"Qty").SetAsInteger(20);
    query.Post();
    EXPECT_EQ(row(), "3 40 COCOA");
    Run(u"UPDATE items SET Qty = 1, Name = 'Chai' WHERE ID = 1");
    query.Refresh();
    query.First();
    EXPECT_EQ(row(), "1 2 CHAI");
}

// A streamed join holds only its first rows when it opens and finds the others as it is read: the same rows in the
// same order as the canned result, a TOP that spans the additions, and a reader that stops early leaves the rest of
// the walk undone. An ordered join needs all its rows first and is not streamed.
TEST_F(OSPRAXQueryTest, AStreamedJoinIsFoundAsItIsRead)
{
    String script = u"CREATE TABLE nums (N INTEGER)";
    for (int i = 0; i < 60; ++i)
        script += u"; INSERT INTO nums VALUES (" + IntToStr(i) + u")";
    Run(script);
    const auto pairs = [](TDataSet& ADataSet) {
        std::vector<std::pair<int32_t, int32_t>> rows;
        for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
            rows.emplace_back(ADataSet.FieldByName(u"A").AsInteger(), ADataSet.FieldByName(u"B").AsInteger());
        return rows;
    };
    const String join = u"SELECT a.N AS A, b.N AS B FROM nums a, nums b";
    TOSPRAXQuery canned;
    Bind(canned, join);
    canned.Open();
    ASSERT_EQ(canned.RowsAffected(), 3600);
    const std::vector<std::pair<int32_t, int32_t>> all = pairs(canned);

    struct TCase {
        String SQL;
        int32_t AtOpen, Total;
    };
    const TCase cases[] = {{join, 1000, 3600}, {join + u" TOP 2500", 1000, 2500}, {join + u" ORDER BY 1, 2", 3600, 3600}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(StringToUTF8(c.SQL));
        TOSPRAXQuery streamed;
        Bind(streamed, c.SQL);
        streamed.SetStreamResult(true);
        streamed.Open();
        EXPECT_EQ(streamed.RowsAffected(), c.AtOpen);
        const std::vector<std::pair<int32_t, int32_t>> rows = pairs(streamed);
        EXPECT_EQ(streamed.RowsAffected(), c.Total);
        ASSERT_EQ(rows.size(), size_t(c.Total));
        if (c.AtOpen < c.Total)
            EXPECT_TRUE(std::equal(rows.begin(), rows.end(), all.begin()));
        // All of it stays to be read again, backwards too.
        streamed.Last();
        EXPECT_EQ(streamed.FieldByName(u"A").AsInteger(), rows.back().first);
        EXPECT_EQ(streamed.RecordCount(), c.Total);
    }

    TOSPRAXQuery early;
    Bind(early, join);
    early.SetStreamResult(true);
    early.Open();
    for (int i = 0; i < 10; ++i)
        early.Next();
    early.Close();
    EXPECT_EQ(early.RowsAffected(), 1000);
}

TEST_F(OSPRAXQueryTest, ADetailQueryFollowsItsMaster)
{
    TOSPRAXQuery master;
    Bind(master, u"SELECT DISTINCT City FROM items ORDER BY City");
    TDataSource source;
    source.SetDataSet(&master);
    TOSPRAXQuery detail;
    Bind(detail, u"SELECT ID, Name FROM items WHERE City = :City ORDER BY ID");
    detail.SetDataSource(&source);
    master.Open();
    detail.Open();
    EXPECT_EQ(Column(detail, u"Name"), (Strings{"Tea", "Cocoa"}));
    master.Next();
    EXPECT_EQ(Column(detail, u"Name"), (Strings{"Coffee"}));
    // A master that is the detail itself, directly or through another, is refused.
    TDataSource own;
    own.SetDataSet(&detail);
    EXPECT_EQ(ErrorOf([&] { master.SetDataSource(&own); }), "Circular data links are not allowed");
    EXPECT_EQ(ErrorOf([&] { detail.SetDataSource(&own); }), "Circular data links are not allowed");
    detail.Close();
}

// ---- Table ----------------------------------------------------------------------------------------------------------

namespace {

class OSPRAXTableTest : public OSPRAXQueryTest {
protected:
    void SetUp() override
    {
        OSPRAXQueryTest::SetUp();
        Run(u"CREATE INDEX ByCity ON items (City, Name)");
        Run(u"INSERT INTO items VALUES (4, 'Mate', 'Lima', 2); INSERT INTO items VALUES (6, 'Chai', 'Oslo', 1)");
    }

    void Bind(TOSPRAXTable& ATable)
    {
        ATable.SetDatabaseName(u"Shop");
        ATable.SetTableName(u"items");
    }
    static int Id(TDataSet& ADataSet) { return ADataSet.FieldByName(u"ID").AsInteger(); }
    static std::vector<int> Ids(TDataSet& ADataSet)
    {
        std::vector<int> ids;
        for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
            ids.push_back(Id(ADataSet));
        return ids;
    }
};

} // namespace

TEST_F(OSPRAXTableTest, NamesAndDefinitionsAlsoWhileClosed)
{
    TOSPRAXTable table;
    EXPECT_EQ(ErrorOf([&] { table.Open(); }), "Missing table name");
    // A path names the database directory and the table; the table opens there.
    table.SetTableName(UTF8ToString(Dir.Path()) + u"/items");
    EXPECT_EQ(table.TableName(), u"items");
    EXPECT_NE(table.DatabaseName(), u"");
    table.Open();
    EXPECT_EQ(table.RecordCount(), 5);
    table.Close();
    Bind(table);
    EXPECT_TRUE(table.Exists());
    table.UpdateIndexDefs();
    ASSERT_EQ(table.TableIndexDefs().Count(), 2);
    EXPECT_TRUE(table.TableIndexDefs()[0].Options().Contains(ixPrimary));
    EXPECT_EQ(table.TableIndexDefs()[1].Name(), u"ByCity");
    EXPECT_EQ(table.TableIndexDefs()[1].Fields(), u"City;Name");
    table.UpdateFieldDefs();
    ASSERT_EQ(table.TableFieldDefs().Count(), 4);
    EXPECT_EQ(table.TableFieldDefs()[1].Name(), u"Name");
    EXPECT_EQ(table.TableFieldDefs()[1].Size(), 20);
    EXPECT_FALSE(table.Active());

    TOSPRAXTable missing;
    missing.SetDatabaseName(u"Shop");
    missing.SetTableName(u"nothing");
    EXPECT_FALSE(missing.Exists());
}

TEST_F(OSPRAXTableTest, KeysSearchesAndRanges)
{
    TOSPRAXTable table;
    Bind(table);
    table.SetIndexName(u"ByCity");
    table.Open();
    EXPECT_EQ(Ids(table), (std::vector<int>{4, 6, 3, 1, 2}));
    EXPECT_EQ(table.IndexFieldCount(), 2);
    EXPECT_EQ(table.IndexFields(0).FieldName(), u"City");
    EXPECT_EQ(ErrorOf([&] { table.IndexFields(2); }), "Field index out of range");

    int scrolls = 0;
    table.SetAfterScroll([&](TDataSet&) { ++scrolls; });
    // Fewer values than key fields search on the leading ones.
    EXPECT_TRUE(table.FindKey({Variant(u"Oslo")}));
    EXPECT_EQ(Id(table), 6);
    EXPECT_TRUE(table.FindKey({Variant(u"Oslo"), Variant(u"Tea")}));
    EXPECT_EQ(Id(table), 1);
    // Not found: the record stays and no after-scroll step runs.
    scrolls = 0;
    EXPECT_FALSE(table.FindKey({Variant(u"Oslo"), Variant(u"Zzz")}));
    EXPECT_EQ(Id(table), 1);
    EXPECT_EQ(scrolls, 0);
    table.FindNearest({Variant(u"P")});
    EXPECT_EQ(Id(table), 2);
    // Key editing through the key buffer.
    table.SetKey();
    table.FieldByName(u"City").SetAsString(u"Lima");
    EXPECT_EQ(table.KeyFieldCount(), 0);
    table.SetKeyFieldCount(1);
    EXPECT_EQ(ErrorOf([&] { table.FieldByName(u"Qty").SetAsInteger(1); }), "Field 'Qty' is not in the current index");
    EXPECT_TRUE(table.GotoKey());
    EXPECT_EQ(Id(table), 4);
    EXPECT_EQ(ErrorOf([&] { table.KeyFieldCount(); }), "Dataset is not in edit or insert mode");

    // Ranges.
    table.SetRange({Variant(u"Oslo")}, {Variant(u"Oslo")});
    EXPECT_TRUE(table.Ranged());
    EXPECT_EQ(Ids(table), (std::vector<int>{6, 3, 1}));
    table.Last();
    table.ApplyRange(); // unchanged buffers: no move
    EXPECT_EQ(Id(table), 1);
    // A begin key only.
    table.CancelRange();
    table.SetRangeStart();
    table.FieldByName(u"City").SetAsString(u"Oslo");
    table.SetKeyFieldCount(1);
    table.ApplyRange();
    EXPECT_EQ(Ids(table), (std::vector<int>{6, 3, 1, 2}));
    table.CancelRange();
    EXPECT_FALSE(table.Ranged());
    EXPECT_EQ(Ids(table).size(), 5u);
    // A switch of index removes the range.
    table.SetRange({Variant(u"Lima")}, {Variant(u"Lima")});
    EXPECT_EQ(Ids(table), (std::vector<int>{4}));
    table.SetIndexFieldNames(u"ID");
    EXPECT_FALSE(table.Ranged());
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 6}));
    EXPECT_TRUE(table.FindKey({Variant(3)}));
    EXPECT_EQ(table.FieldByName(u"Name").AsString(), u"Cocoa");
    EXPECT_EQ(ErrorOf([&] { table.SetIndexFieldNames(u"Qty"); }), "No index for fields 'Qty'");
}

TEST_F(OSPRAXTableTest, ADetailTableFollowsItsMasterThroughARange)
{
    Run(u"CREATE TABLE cities (City VARCHAR(12), Country VARCHAR(20), PRIMARY KEY (City))");
    Run(u"INSERT INTO cities VALUES ('Lima', 'Peru'); INSERT INTO cities VALUES ('Oslo', 'Norway')");
    TOSPRAXTable master;
    master.SetDatabaseName(u"Shop");
    master.SetTableName(u"cities");
    TDataSource source;
    source.SetDataSet(&master);
    TOSPRAXTable detail;
    Bind(detail);
    detail.SetIndexName(u"ByCity");
    detail.SetTableMasterSource(&source);
    detail.SetTableMasterFields(u"City");
    master.Open();
    detail.Open();
    EXPECT_EQ(Ids(detail), (std::vector<int>{4}));
    master.Next();
    EXPECT_EQ(Ids(detail), (std::vector<int>{6, 3, 1}));
    // A new detail record takes the master's key.
    detail.Append();
    EXPECT_EQ(detail.FieldByName(u"City").AsString(), u"Oslo");
    detail.Cancel();
    source.SetEnabled(false);
    EXPECT_FALSE(detail.Ranged());
    EXPECT_EQ(Ids(detail).size(), 5u);
    TDataSource own;
    own.SetDataSet(&detail);
    EXPECT_EQ(ErrorOf([&] { detail.SetTableMasterSource(&own); }), "Circular data links are not allowed");
}

TEST_F(OSPRAXTableTest, CreateAlterIndexesVerifyAndRepair)
{
    TOSPRAXTable table;
    table.SetDatabaseName(u"Shop");
    table.SetTableName(u"made");
    table.SetExclusive(true); // indexes are added and deleted through the open table's cursor
    TOSPRAXFieldDefs& fields = table.TableFieldDefs();
    fields.Add({5, u"Code", ftString, 10, true});
    fields.Add({9, u"Amount", ftInteger, 0, false});
    fields.Add({2, u"Note", ftMemo, 0, false});
    TOSPRAXIndexDefs& indexes = table.TableIndexDefs();
    indexes.Add({u"ByAmount", u"Amount", {}, {}, icNone, true});
    TIndexOptions primary;
    primary.Include(ixPrimary);
    primary.Include(ixCaseInsensitive);
    indexes.Add({u"", u"Code", {}, primary, icNone, false});
    table.CreateTable();
    // Numbered in collection order; the primary index first, the other keeping its key statistics setting.
    EXPECT_EQ(fields[0].FieldNo(), 1);
    EXPECT_EQ(fields[2].FieldNo(), 3);
    EXPECT_TRUE(indexes[0].Options().Contains(ixPrimary));
    EXPECT_TRUE(indexes[1].NoKeyStatistics());
    table.Open();
    table.AppendRecord({Variant(u"b"), Variant(2)});
    table.AppendRecord({Variant(u"A"), Variant(1)});
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_EQ(ErrorOf([&] { table.VerifyTable(); }), "Cannot perform this operation on an open dataset");
    table.SetIndexName(u"ByAmount");
    EXPECT_EQ(table.FieldByName(u"Code").AsString(), u"A");
    // Deleting the active index goes back to the primary one.
    table.DeleteIndex(u"ByAmount");
    EXPECT_EQ(table.IndexName(), u"");
    table.UpdateIndexDefs();
    EXPECT_EQ(table.TableIndexDefs().Count(), 1);
    table.AddIndex(u"ByAmount", u"Amount", {}, u"", icNone, false);
    table.Close();

    // Alter: a new field gets the number above the largest; the indexes stay as they are defined.
    table.UpdateIndexDefs();
    ASSERT_EQ(table.TableIndexDefs().Count(), 2);
    table.TableFieldDefs().Add({0, u"Extra", ftInteger, 0, false});
    table.AlterTable();
    EXPECT_EQ(table.TableFieldDefs()[3].FieldNo(), 4);
    EXPECT_TRUE(table.VerifyTable());
    int logLines = 0;
    table.SetOnRepairLog([&](TDataSet&, const String&) { ++logLines; });
    EXPECT_TRUE(table.RepairTable(true));
    table.Open();
    EXPECT_EQ(table.FieldCount(), 4);
    EXPECT_EQ(table.RecordCount(), 2);
    table.EmptyTable();
    EXPECT_TRUE(table.Active());
    EXPECT_TRUE(table.IsEmpty());
    table.Close();
    table.RenameTable(u"renamed");
    EXPECT_EQ(table.TableName(), u"renamed");
    EXPECT_TRUE(table.Exists());
    table.DeleteTable();
    EXPECT_FALSE(table.Exists());
}

TEST_F(OSPRAXTableTest, TextIndexPropertiesComeFromTheTable)
{
    TOSPRAXTable table;
    table.SetDatabaseName(u"Shop");
    table.SetTableName(u"texts");
    TOSPRAXFieldDefs& fields = table.TableFieldDefs();
    fields.Add({1, u"ID", ftInteger, 0, true});
    fields.Add({2, u"Title", ftString, 40, false});
    fields.Add({3, u"Body", ftMemo, 0, false});
    TIndexOptions primary;
    primary.Include(ixPrimary);
    table.TableIndexDefs().Add({u"", u"ID", {}, primary, icNone, false});
    TOSPRAXTableCreateSettings settings;
    settings.TextIndexFields = u"Body;Title";
    settings.TextIndexStopWords = {u"and", u"the"};
    settings.TextIndexSpaceChars = u" ,.";
    settings.TextIndexIncludeChars = u"-abc";
    table.CreateTable(settings);
    // Read while closed, in the index's field order and the sets' ascending character order.
    EXPECT_EQ(table.TextIndexFields(), u"Body;Title");
    EXPECT_EQ(table.TextIndexStopWords(), (std::vector<String>{u"and", u"the"}));
    EXPECT_EQ(table.TextIndexSpaceChars(), u" ,.");
    EXPECT_EQ(table.TextIndexIncludeChars(), u"-abc");
    // A table without a full-text index has no fields there; the items table has the engine's default sets.
    TOSPRAXTable items;
    Bind(items);
    EXPECT_EQ(items.TextIndexFields(), u"");
    std::vector<String> words;
    String space, include;
    GetEngine()->GetDefaultTextIndexParams(words, space, include);
    EXPECT_EQ(items.TextIndexSpaceChars(), space);
    EXPECT_EQ(items.TextIndexIncludeChars(), include);
    EXPECT_EQ(items.TextIndexStopWords(), words);
}

TEST_F(OSPRAXTableTest, GotoCurrentFollowsAnotherTableOfTheSameFile)
{
    TOSPRAXTable source, target;
    Bind(source);
    Bind(target);
    source.SetIndexName(u"ByCity");
    source.Open();
    target.Open();
    ASSERT_TRUE(source.FindKey({Variant(u"Rome")}));
    int scrolls = 0;
    target.SetAfterScroll([&](TDataSet&) { ++scrolls; });
    target.GotoCurrent(source);
    EXPECT_EQ(Id(target), 2);
    EXPECT_EQ(scrolls, 1);
    // The target keeps its own order (the primary index) from there.
    target.Next();
    EXPECT_EQ(Id(target), 3);
    // The file name with or without the data extension is the same table; another table is not.
    TOSPRAXTable withExtension;
    withExtension.SetDatabaseName(u"Shop");
    withExtension.SetTableName(u"ITEMS" + GetEngineInstance()->TableDataExtension());
    withExtension.Open();
    withExtension.GotoCurrent(source);
    EXPECT_EQ(Id(withExtension), 2);
    Run(u"CREATE TABLE other (ID INTEGER)");
    TOSPRAXTable other;
    other.SetDatabaseName(u"Shop");
    other.SetTableName(u"other");
    other.Open();
    EXPECT_EQ(ErrorOf([&] { other.GotoCurrent(source); }), "Source and destination tables are incompatible");
}

TEST_F(OSPRAXTableTest, ProviderSupportNamesOrdersKeysAndRanges)
{
    TOSPRAXTable table;
    table.SetDatabaseName(u"Shop");
    table.PSSetCommandText(u"");
    EXPECT_EQ(table.PSGetTableName(), u"");
    table.PSSetCommandText(u"items");
    EXPECT_EQ(table.PSGetTableName(), u"items");
    // The default order: the chosen index, else the primary one.
    std::unique_ptr<TIndexDef> order = table.PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Fields(), u"ID");
    table.SetIndexFieldNames(u"City");
    order = table.PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->Name(), u"ByCity");
    TIndexDefs defs;
    table.PSGetIndexDefs(defs, {ixPrimary});
    ASSERT_EQ(defs.Count(), 1);
    EXPECT_EQ(defs[0].Fields(), u"ID");
    table.PSGetIndexDefs(defs, {});
    EXPECT_EQ(defs.Count(), 2);
    // The primary index is unique.
    EXPECT_EQ(table.PSGetKeyFields(), u"ID");
    // Parameters become a range on the active index (unnamed: by position); none cancel it.
    table.PSSetParams({{u"", Variant(u"Oslo")}});
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.FieldByName(u"Name").AsString(), u"Chai");
    EXPECT_EQ(Ids(table), (std::vector<int>{6, 3, 1}));
    table.PSSetParams({{u"City", Variant(u"Rome")}});
    EXPECT_EQ(Ids(table), std::vector<int>{2});
    table.PSSetParams({});
    EXPECT_EQ(table.RecordCount(), 5);
    TOSPRAXTable none;
    none.SetDatabaseName(u"Shop");
    none.SetTableName(u"nothing");
    EXPECT_EQ(none.PSGetKeyFields(), u"");
}

TEST_F(OSPRAXTableTest, DefinitionLimitsAreCheckedBeforeTheArraysAreFilled)
{
    TOSPRAXTable table;
    table.SetDatabaseName(u"Shop");
    table.SetTableName(u"wide");
    table.TableFieldDefs().Add({0, u"A", ftInteger, 0, false});
    // Without a primary index, 30 secondary ones fill slots 1 to 30; slot 31 is the full-text index.
    for (int i = 0; i < 30; ++i)
        table.TableIndexDefs().Add({u"I" + IntToStr(i), u"A", {}, {}, icNone, false});
    EXPECT_NO_THROW(table.CreateTable());
    table.DeleteTable();
    // The collection takes a 31st definition (room for a primary one); without a primary it does not fit.
    table.TableIndexDefs().Add({u"I30", u"A", {}, {}, icNone, false});
    EXPECT_EQ(ErrorOf([&] { table.CreateTable(); }), "A table cannot have more than 30 secondary indexes");
    EXPECT_FALSE(table.Exists());
    EXPECT_EQ(ErrorOf([&] { table.TableIndexDefs().Add({u"I31", u"A", {}, {}, icNone, false}); }),
              "A table cannot have more than 30 secondary indexes");
    for (int i = 1; i < 1024; ++i)
        table.TableFieldDefs().Add({0, u"F" + IntToStr(i), ftInteger, 0, false});
    EXPECT_EQ(ErrorOf([&] { table.TableFieldDefs().Add({0, u"F1024", ftInteger, 0, false}); }),
              "A table cannot have more than 1024 fields");
    TIndexOptions primary;
    primary.Include(ixPrimary);
    table.TableIndexDefs().Clear();
    table.TableIndexDefs().Add({u"P1", u"A", {}, primary, icNone, false});
    table.TableIndexDefs().Add({u"P2", u"F1", {}, primary, icNone, false});
    EXPECT_EQ(ErrorOf([&] { table.CreateTable(); }), "Only one primary index allowed per table");
    EXPECT_FALSE(table.Exists());
}

// ---- Hooks ----------------------------------------------------------------------------------------------------------

TEST_F(OSPRAXQueryTest, TriggersSetFieldsAndTheirFailuresBecomeEngineErrors)
{
    int calls = 0;
    EngineEvents().SetBeforeInsertTrigger(
        [&](TOSPRAXSession* ASession, TOSPRAXDatabase* ADatabase, const String& ATableName, TOSPRAXTriggerRecord& ARecord) {
            ++calls;
            EXPECT_NE(ASession, nullptr);
            EXPECT_NE(ADatabase, nullptr);
            EXPECT_EQ(ATableName, u"items");
            EXPECT_TRUE(ARecord.GetEditing());
            ARecord.SetFieldValue(u"City", Variant(u"Trig"));
        });
    Run(u"INSERT INTO items (ID, Name) VALUES (10, 'Yerba')");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Names(u"WHERE City = 'Trig'"), (Strings{"Yerba"}));

    EngineEvents().SetBeforeUpdateTrigger([](TOSPRAXSession*, TOSPRAXDatabase*, const String&, TOSPRAXTriggerRecord&) {
        throw Exception(u"no changes today");
    });
    try {
        Run(u"UPDATE items SET Qty = 1 WHERE ID = 10");
        FAIL() << "the update went through";
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), 11314);
        const std::string message = e.what();
        EXPECT_NE(message.find("items"), std::string::npos) << message;
        EXPECT_NE(message.find("no changes today"), std::string::npos) << message;
    }
    EngineEvents().SetBeforeUpdateTrigger(nullptr);
    EXPECT_EQ(Names(u"WHERE Qty = 1"), Strings{});
}

TEST_F(OSPRAXQueryTest, CustomFunctionsInSQL)
{
    GetEngine()->SetActive(false);
    TOSPRAXFunctions& functions = GetEngine()->Functions();
    functions.CreateFunction(ftString, u"Label").Params().CreateFunctionParam(ftInteger);
    functions.CreateFunction(ftMemo, u"Long");
    functions.CreateFunction(ftInteger, u"Nothing");
    GetEngine()->SetActive(true);
    EngineEvents().SetOnCustomFunction([](const String& AName, TOSPRAXParams& AParams, Variant& AResult) {
        if (SameText(AName, u"Label"))
            AResult = Variant(AParams.Items(0).AsInteger() * 10); // an integer for a string result
        else if (SameText(AName, u"Long"))
            AResult = Variant(String(600, u'x'));
    });
    TOSPRAXQuery query;
    Bind(query, u"SELECT Label(Qty) AS L, Long() AS G, Nothing() AS N FROM items WHERE ID = 1");
    query.Open();
    EXPECT_EQ(query.FieldByName(u"L").AsString(), u"50");
    EXPECT_EQ(query.FieldByName(u"G").AsString().size(), 600u);
    EXPECT_TRUE(query.FieldByName(u"N").IsNull());
}

TEST(OSPRAXHooks, CustomFunctionResultsNeverOverflowTheShortBuffer)
{
    int32_t size = 0;
    std::optional<std::vector<uint8_t>> buffer;
    // A long text for a declared integer takes the long path: whole, in a buffer of its own size.
    TOSPRAXEngineEvents::FunctionResult(Variant(String(2000, u'7')), fdtInteger, 0, size, buffer);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(size, 2000);
    EXPECT_EQ(buffer->size(), 2000u);
    TOSPRAXEngineEvents::FunctionResult(Variant(String(512, u'a')), fdtString, 0, size, buffer);
    EXPECT_EQ(size, 513);
    TOSPRAXEngineEvents::FunctionResult(Variant(String(513, u'a')), fdtString, 0, size, buffer);
    EXPECT_EQ(size, 514);
    EXPECT_EQ(buffer->size(), 514u);
    TOSPRAXEngineEvents::FunctionResult(Variant(), fdtString, 0, size, buffer);
    EXPECT_FALSE(buffer.has_value());
    TOSPRAXEngineEvents::FunctionResult(Variant(u"not a number"), fdtInteger, 0, size, buffer);
    EXPECT_FALSE(buffer.has_value());
}
