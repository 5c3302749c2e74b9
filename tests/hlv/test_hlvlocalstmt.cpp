// Prepared statements of a local database: INSERT, UPDATE and DELETE run end to end through their execution
// managers (the WHERE condition as a filter of the target cursor), counted, and live single-table queries, on real
// table files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "foundation/cvnos.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/storage/hlvrowset.h"
#include "tests/cvntestutil.h"
#include "hlv/common/hlverror.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

using namespace hlv;
using hlvtest::AddIndex;
using hlvtest::CursorRows;
using hlvtest::EngineErrorOf;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// The cursor columns of every row, "a|b;" each.
std::string ResultText(THLVCursor& ACursor)
{
    std::string result;
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
        ACursor.ReadCurrentRow(*row);
        for (int32_t i = 0; i < ACursor.CursorColumns().Count(); ++i) {
            THLVValue& value =
                *row->Values().Items(ACursor.CursorColumns().GetCursorColumn(i)->SourceColumn()->Position());
            result += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : StringToUTF8(value.AsString()));
        }
        result += ";";
    }
    return result;
}

// Each query's rows as ResultText gives them.
struct TRowsCase {
    const char16_t* Query;
    const char* Rows;
};

using hlvtest::SetParams;

void ExpectRows(THLVLocalDatabaseManager& ADatabase, std::initializer_list<TRowsCase> ACases)
{
    for (const TRowsCase& c : ACases) {
        THLVLocalStatementManager statement(&ADatabase, c.Query);
        EXPECT_EQ(ResultText(*statement.Execute()), c.Rows) << StringToUTF8(c.Query);
    }
}

// The rows of a statement "... RANGE ? TO ?" executed with those bounds (AEnd -1: NULL, no end).
std::string RangeText(THLVLocalStatementManager& AStatement, int32_t AStart, int32_t AEnd)
{
    AStatement.ParamValues().Items(0)->SetAsInteger(AStart);
    if (AEnd < 0)
        AStatement.ParamValues().Items(1)->SetNull(true);
    else
        AStatement.ParamValues().Items(1)->SetAsInteger(AEnd);
    return ResultText(*AStatement.Execute());
}

// Tables L and R (Name, Amount) seeded with the same pseudo-random rows, NULLs among them, and an index on R.Amount;
// Check runs queries on them and compares their rows with Python's sqlite3 on the same rows (the ALL forms of EXCEPT
// and INTERSECT it lacks from a model); results without ORDER BY are compared as sorted lists.
struct TQuery {
    std::string Text;
    bool Ordered;
    // The text sqlite3 runs when it differs.
    std::string Oracle = {};
};

std::vector<std::string> Lines(const std::string& AText, bool AOrdered)
{
    std::vector<std::string> result;
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line, ';');)
        result.push_back(line);
    if (!AOrdered)
        std::sort(result.begin(), result.end());
    return result;
}

struct TSeededTables {
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Session{Engine.Engine};
    THLVLocalDatabaseManager& Sales = Session.Open();
    std::string RowsText;

    TSeededTables()
    {
        std::mt19937 random(6407);
        for (const auto& [name, count] : {std::pair{u"L", 40}, {u"R", 25}}) {
            TSalesSession::CreateTable(Sales, name);
            THLVLocalStatementManager insert(&Sales, u"INSERT INTO " + String(name) + u" VALUES (?, ?)");
            for (int32_t i = 0; i < count; ++i) {
                std::string text = StringToUTF8(name);
                if (random() % 8 != 0) {
                    const std::string value(1, static_cast<char>('a' + random() % 4));
                    insert.ParamValues().Items(0)->SetAsString(UTF8ToString(value));
                    text += "\t" + value;
                } else {
                    insert.ParamValues().Items(0)->SetNull(true);
                    text += "\tNULL";
                }
                if (random() % 6 != 0) {
                    const auto amount = static_cast<int32_t>(random() % 7);
                    insert.ParamValues().Items(1)->SetAsInteger(amount);
                    text += "\t" + std::to_string(amount);
                } else {
                    insert.ParamValues().Items(1)->SetNull(true);
                    text += "\tNULL";
                }
                insert.Execute();
                RowsText += text + "\n";
            }
        }
        AddIndex(Sales, u"R", u"RByAmount", 2);
    }

    void Check(const std::vector<TQuery>& AQueries)
    {
        {
            std::ofstream file(Dir.Path() + "/rows.txt");
            file << RowsText;
            std::ofstream script(Dir.Path() + "/model.py");
            script << R"(import re, sqlite3, sys
db = sqlite3.connect(':memory:')
for t in ('L', 'R'):
    db.execute('create table %s (Name text, Amount integer)' % t)
for line in open(sys.argv[1]):
    t, n, a = line.rstrip('\n').split('\t')
    db.execute('insert into %s values (?, ?)' % t, (None if n == 'NULL' else n, None if a == 'NULL' else int(a)))
def distinct(rows):
    return [r for i, r in enumerate(rows) if r not in rows[:i]]
def rows(q):
    # sqlite3 has no EXCEPT ALL or INTERSECT ALL: the chain is folded here, left to right. EXCEPT ALL takes one row
    # of the result so far away for each matching right row, INTERSECT ALL keeps every row that has a match.
    if ' EXCEPT ALL ' not in q and ' INTERSECT ALL ' not in q:
        return db.execute(q)
    parts = re.split(r' (UNION ALL|UNION|EXCEPT ALL|EXCEPT|INTERSECT ALL|INTERSECT) ', q)
    result = list(db.execute(parts[0]))
    for op, part in zip(parts[1::2], parts[2::2]):
        right = list(db.execute(part))
        if op == 'UNION ALL':
            result += right
        elif op == 'UNION':
            result = distinct(result + right)
        elif op == 'EXCEPT':
            result = [r for r in distinct(result) if r not in right]
        elif op == 'INTERSECT':
            result = [r for r in distinct(result) if r in right]
        elif op == 'INTERSECT ALL':
            result = [r for r in result if r in right]
        else:
            for r in right:
                if r in result:
                    result.remove(r)
    return result
for q in open(sys.argv[2]).read().split('\n')[:-1]:
    for row in rows(q):
        print('|'.join('NULL' if v is None else str(v) for v in row))
    print('--')
)";
        }
        {
            std::ofstream file(Dir.Path() + "/queries.txt");
            for (const TQuery& query : AQueries)
                file << (query.Oracle.empty() ? query.Text : query.Oracle) << "\n";
        }
        int exitCode = 0;
        std::istringstream model(cvntest::RunCommand(
            "python3 " + Dir.Path() + "/model.py " + Dir.Path() + "/rows.txt " + Dir.Path() + "/queries.txt", &exitCode));
        ASSERT_EQ(exitCode, 0);
        for (const TQuery& item : AQueries) {
            const std::string& query = item.Text;
            const bool ordered = item.Ordered;
            std::string expected;
            for (std::string line; std::getline(model, line) && line != "--";)
                expected += line + ";";
            std::unique_ptr<THLVLocalStatementManager> statementHolder;
            std::unique_ptr<THLVCursor> result;
            const std::string error = EngineErrorOf([&] {
                statementHolder = std::make_unique<THLVLocalStatementManager>(&Sales, UTF8ToString(query));
                result = statementHolder->Execute();
            });
            ASSERT_EQ(error, "no error") << query;
            THLVLocalStatementManager& statement = *statementHolder;
            ASSERT_NE(result, nullptr) << query;
            EXPECT_EQ(Lines(ResultText(*result), ordered), Lines(expected, ordered)) << query;
            EXPECT_EQ(result->RowCount(), static_cast<int32_t>(Lines(expected, ordered).size())) << query;
            EXPECT_EQ(statement.AffectedRowCount(), result->RowCount()) << query;
            // The result is read-only.
            result->First();
            if (!result->EoF()) {
                std::unique_ptr<THLVCursorRow> row = result->CreateRow(false);
                EXPECT_EQ(EngineErrorOf([&] { result->GetCurrentRow(*row, true); result->Update(*row); }).substr(0, 4),
                          "1000")
                    << query;
            }
        }
    }
};

// A session on the sales database with the tables L and R (Name, Amount), filled by INSERT statements.
struct TSalesTables {
    TSalesTables(const char16_t* AIntoL, const char16_t* AIntoR) : Engine(Dir.Path()), Session(Engine.Engine)
    {
        TSalesSession::CreateTable(Sales, u"L");
        TSalesSession::CreateTable(Sales, u"R");
        THLVLocalStatementManager(&Sales, AIntoL).Execute();
        THLVLocalStatementManager(&Sales, AIntoR).Execute();
    }
    TTempDir Dir;
    TEngine Engine;
    TSalesSession Session;
    THLVLocalDatabaseManager& Sales = Session.Open();
};

} // namespace

TEST(HLVLocalStatements, ResultBuildsReportEveryRowWhenTheIntervalIsZero)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    String values;
    for (int32_t i = 1; i <= 40; ++i)
        values += (i > 1 ? u", ('N" : u"('N") + IntegerToStr(i) + u"', " + IntegerToStr(i) + u")";
    THLVLocalStatementManager(&sales, u"INSERT INTO T1 (Name, Amount) VALUES " + values).Execute();
    // A built (not live) result of 40 rows: with interval 0 the client hears of every row, with the default
    // interval only the start and the end (the clock is read on a sample of the rows).
    const auto reports = [&](uint32_t AInterval) {
        session.Session.SetProgressInterval(AInterval);
        int32_t count = 0;
        session.Session.SetOnProgress([&](int32_t, bool& AContinue) {
            ++count;
            AContinue = true;
        });
        THLVLocalStatementManager statement(&sales,
                                            u"SELECT A.Name, B.Amount FROM T1 A INNER JOIN T1 B ON B.Amount = A.Amount");
        statement.WantProgress = true;
        std::unique_ptr<THLVCursor> result = statement.Execute();
        int32_t rows = 0;
        for (result->First(); !result->EoF(); result->Next())
            ++rows;
        EXPECT_EQ(rows, 40);
        session.Session.SetOnProgress(nullptr);
        return count;
    };
    EXPECT_GE(reports(0), 40);
    EXPECT_LT(reports(60000), 40);
}

// Every execution is one progress operation of its session: a handler hears its start and end at each execution,
// also when the statement runs again unchanged; without a handler nothing is reported, and inside an operation of its
// own the execution is a nested one that only asks whether to stop.
TEST(HLVLocalStatements, ExecutionsReportProgressToAHandlerOnly)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager insert(&sales, u"INSERT INTO T1 VALUES (?, ?)");
    const auto add = [&] {
        SetParams(insert, {u"N", u"7"});
        insert.Execute();
    };
    add();
    add();
    std::vector<int32_t> reports;
    session.Session.SetOnProgress([&](int32_t APercentDone, bool& AContinue) {
        reports.push_back(APercentDone);
        AContinue = true;
    });
    add();
    add();
    EXPECT_EQ(reports, (std::vector<int32_t>{0, 100, 0, 100}));
    session.Session.SetOnProgress(nullptr);
    add();
    EXPECT_EQ(reports.size(), 4u);
    int32_t checks = 0;
    session.Session.SetOnAbortCheck([&](bool& AContinue) {
        ++checks;
        AContinue = true;
    });
    session.Session.StartProgress();
    add();
    session.Session.EndProgress();
    EXPECT_EQ(checks, 2);
    session.Session.SetOnAbortCheck(nullptr);
    THLVLocalStatementManager count(&sales, u"SELECT COUNT(*) FROM T1 WHERE Amount = 7");
    EXPECT_EQ(ResultText(*count.Execute()), "6;");
}

TEST(HLVLocalStatements, InsertUpdateAndDeleteCountTheirRows)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    AddIndex(sales, u"T1", u"ByAmount", 2);
    const auto run = [&](const char16_t* AText) {
        THLVLocalStatementManager statement(&sales, AText);
        statement.Execute();
        EXPECT_TRUE(statement.StmtResult()) << StringToUTF8(AText);
        return statement.AffectedRowCount();
    };
    const auto rows = [&] {
        THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"T1")), u"Reader", true, false);
        return CursorRows(cursor);
    };
    EXPECT_EQ(run(u"INSERT INTO T1 (Name, Amount) VALUES ('Ann', 10), ('Bob', 20), ('Cy', 30), ('Dee', 40)"), 4);
    EXPECT_EQ(run(u"INSERT INTO T1 VALUES ('Eve', 50)"), 1);
    EXPECT_EQ(rows(), "Ann=10;Bob=20;Cy=30;Dee=40;Eve=50;");

    // Live queries: the result cursor reads the table through the index of the ORDER BY (else the primary key),
    // shows the select list, keeps the WHERE conditions beneath the caller's filters and outlives the statement.
    const auto query = [&](const char16_t* AText) {
        THLVLocalStatementManager statement(&sales, AText);
        return statement.Execute();
    };
    EXPECT_EQ(ResultText(*query(u"SELECT Name FROM T1 WHERE Amount > 15 ORDER BY Amount")), "Bob;Cy;Dee;Eve;");
    std::unique_ptr<THLVCursor> live = query(u"SELECT Amount, Name FROM T1 WHERE Name LIKE 'D%' OR Amount < 25");
    EXPECT_EQ(ResultText(*live), "10|Ann;20|Bob;40|Dee;");
    EXPECT_EQ(live->CursorColumns().GetCursorColumn(0)->GetName(), u"Amount");
    live->ActivateFilter(live->CreateFilter(u"Amount <> 20", false, false, false));
    EXPECT_EQ(ResultText(*live), "10|Ann;40|Dee;");
    std::unique_ptr<THLVCursorRow> row = live->CreateRow(false);
    live->Last();
    live->GetCurrentRow(*row, true);
    row->Values().Items(2)->SetAsInteger(44);
    EXPECT_TRUE(live->Update(*row));
    live.reset();
    EXPECT_EQ(rows(), "Ann=10;Bob=20;Cy=30;Dee=44;Eve=50;");
    EXPECT_EQ(run(u"UPDATE T1 SET Amount = 40 WHERE Name = 'Dee'"), 1);
    EXPECT_EQ(run(u"UPDATE T1 SET Amount = Amount + 1 WHERE Amount >= 30"), 3);
    EXPECT_EQ(rows(), "Ann=10;Bob=20;Cy=31;Dee=41;Eve=51;");
    EXPECT_EQ(run(u"UPDATE T1 SET Amount = Amount * 2"), 5);
    EXPECT_EQ(run(u"UPDATE T1 SET Amount = 0 WHERE Name = 'Nobody'"), 0);
    // Every new value is computed from the row as it was.
    EXPECT_EQ(run(u"UPDATE T1 SET Name = 'X' || Name, Amount = Amount + 1 WHERE Name = 'Ann' OR Amount = 40"), 2);
    EXPECT_EQ(rows(), "XAnn=21;XBob=41;Cy=62;Dee=82;Eve=102;");
    // A row of targets takes its row of values, beside single targets (it used to change nothing).
    EXPECT_EQ(run(u"UPDATE T1 SET (Name, Amount) = ('Cyd', Amount + 1) WHERE Name = 'Cy'"), 1);
    EXPECT_EQ(run(u"UPDATE T1 SET Name = 'Di', (Amount) = (Amount - 1) WHERE Name = 'Dee'"), 1);
    EXPECT_EQ(run(u"UPDATE T1 SET (Name, Amount) = ('Cy', 62) WHERE Name = 'Cyd'"), 1);
    EXPECT_EQ(run(u"UPDATE T1 SET (Amount, Name) = (82, 'Dee') WHERE Name = 'Di' AND Amount = 81"), 1);
    EXPECT_EQ(rows(), "XAnn=21;XBob=41;Cy=62;Dee=82;Eve=102;");
    EXPECT_EQ(run(u"DELETE FROM T1 WHERE Amount > 50 AND Name <> 'Eve'"), 2);
    EXPECT_EQ(rows(), "XAnn=21;XBob=41;Eve=102;");

    // A prepared statement runs again with a fresh filter.
    {
        THLVLocalStatementManager statement(&sales, u"UPDATE T1 SET Amount = Amount - 1 WHERE Amount > 40");
        statement.Execute();
        EXPECT_EQ(statement.AffectedRowCount(), 2);
        statement.Execute();
        EXPECT_EQ(statement.AffectedRowCount(), 1);
    }
    EXPECT_EQ(rows(), "XAnn=21;XBob=40;Eve=100;");
    // Keys moved past the rows the walk has not reached yet: every matching row changes once.
    EXPECT_EQ(run(u"UPDATE T1 SET Amount = Amount + 100 WHERE Amount < 50"), 2);
    EXPECT_EQ(rows(), "XAnn=121;XBob=140;Eve=100;");
    EXPECT_EQ(run(u"DELETE FROM T1"), 3);
    EXPECT_EQ(rows(), "");

    // The database hands out the same managers as prepared statements.
    THLVStatementManager* prepared = sales.PrepareStatement(u"INSERT INTO T1 VALUES ('Fay', 7), ('Gus', 8)");
    prepared->Execute();
    EXPECT_EQ(prepared->AffectedRowCount(), 2);
    sales.FreeStatementManager(prepared);
    // Physical order: the new rows take the freed slots.
    const std::string stored = rows();
    EXPECT_TRUE(stored == "Fay=7;Gus=8;" || stored == "Gus=8;Fay=7;") << stored;

    // A statement that does not compile names the compiler's finding.
    EXPECT_EQ(EngineErrorOf([&] { THLVLocalStatementManager bad(&sales, u"UPDATE Missing SET A = 1"); }).substr(0, 3),
              "700");
}

// The ? of a statement are its parameters, read at each execution (in filters answered from indexes too).
TEST(HLVLocalStatements, ParametersAreReadAtEachExecution)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    AddIndex(sales, u"T1", u"ByAmount", 2);
    THLVLocalStatementManager insert(&sales, u"INSERT INTO T1 VALUES (?, ?)");
    ASSERT_EQ(insert.ParamValues().Count(), 2);
    EXPECT_EQ(insert.ParamValues().Param(1)->DataType(), HLV_TYPE_INTEGER);
    for (const auto& [name, amount] : {std::pair{u"Ann", 10}, {u"Bob", 20}, {u"Cy", 30}}) {
        insert.ParamValues().Items(0)->SetAsString(name);
        insert.ParamValues().Items(1)->SetAsInteger(amount);
        insert.Execute();
        EXPECT_EQ(insert.AffectedRowCount(), 1);
    }
    THLVLocalStatementManager update(&sales, u"UPDATE T1 SET Amount = Amount + ? WHERE Amount > ?");
    update.ParamValues().Items(0)->SetAsInteger(5);
    update.ParamValues().Items(1)->SetAsInteger(15);
    update.Execute();
    EXPECT_EQ(update.GetAffectedRowCount(), 2);
    update.ParamValues().Items(1)->SetAsInteger(30);
    update.Execute();
    EXPECT_EQ(update.GetAffectedRowCount(), 1);
    THLVLocalStatementManager select(&sales, u"SELECT Name, Amount FROM T1 WHERE Amount >= ? ORDER BY Amount");
    select.ParamValues().Items(0)->SetAsInteger(25);
    EXPECT_EQ(ResultText(*select.Execute()), "Bob|25;Cy|40;");
    THLVLocalStatementManager remove(&sales, u"DELETE FROM T1 WHERE Name = ?");
    remove.ParamValues().Items(0)->SetAsString(u"Ann");
    remove.Execute();
    EXPECT_EQ(remove.GetAffectedRowCount(), 1);
    THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"T1")), u"Reader", true, false);
    EXPECT_EQ(CursorRows(cursor), "Bob=25;Cy=40;");
}

// Walks over an Integer primary key (one entry per key, many leaves), whole and bounded by ranges of whole numbers
// whose ends fall inside leaves, on the first and last key and outside the keys, forward and backward, with literal
// bounds and with parameters executed again: each shows every key of its range once, in order.
TEST(HLVLocalStatements, PrimaryKeyWalksShowEveryKeyOfTheirRange)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE K (Id INTEGER NOT NULL PRIMARY KEY, Amount INTEGER)").Execute();
    constexpr int32_t count = 3000;
    {
        sales.StartTransaction({}, -1);
        THLVLocalStatementManager insert(&sales, u"INSERT INTO K VALUES (?, ?)");
        for (int32_t i = 1; i <= count; ++i) {
            insert.ParamValues().Items(0)->SetAsInteger(i * 2);
            insert.ParamValues().Items(1)->SetAsInteger(i % 7);
            insert.Execute();
        }
        sales.Commit(true, false);
    }
    // The rows as ResultText gives them for the keys from ALow to AHigh, then the same from the last to the first.
    const auto expected = [&](int32_t ALow, int32_t AHigh) {
        std::string forward, backward;
        for (int32_t i = 1; i <= count; ++i)
            if (i * 2 >= ALow && i * 2 <= AHigh) {
                const std::string row = std::to_string(i * 2) + "|" + std::to_string(i % 7) + ";";
                forward += row;
                backward = row + backward;
            }
        return forward + "/" + backward;
    };
    const auto walked = [](THLVCursor& ACursor) {
        std::string backward;
        std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
        for (ACursor.Last(); !ACursor.BoF(); ACursor.Prior()) {
            ACursor.ReadCurrentRow(*row);
            for (int32_t i = 0; i < ACursor.CursorColumns().Count(); ++i)
                backward += (i > 0 ? "|" : "") +
                            StringToUTF8(
                                row->Values()
                                    .Items(ACursor.CursorColumns().GetCursorColumn(i)->SourceColumn()->Position())
                                    ->AsString());
            backward += ";";
        }
        return ResultText(ACursor) + "/" + backward;
    };
    const std::vector<std::tuple<String, int32_t, int32_t>> cases = {
        {u"", INT32_MIN, INT32_MAX},
        {u" WHERE Id BETWEEN 101 AND 4999", 101, 4999},
        {u" WHERE Id BETWEEN 2 AND 6000", 2, 6000},
        {u" WHERE Id > 5990", 5991, INT32_MAX},
        {u" WHERE Id < 9", INT32_MIN, 8},
        {u" WHERE Id = 600", 600, 600},
        {u" WHERE Id BETWEEN 7 AND 7", 7, 7},
        {u" WHERE Id >= 3001 AND Id <= 3003", 3001, 3003},
        {u" WHERE Id BETWEEN 7000 AND 8000", 7000, 8000},
        {u" WHERE Id BETWEEN -5 AND 1", -5, 1}};
    for (const auto& [condition, low, high] : cases) {
        THLVLocalStatementManager select(&sales, u"SELECT Id, Amount FROM K" + condition);
        EXPECT_EQ(walked(*select.Execute()), expected(low, high)) << StringToUTF8(condition);
    }
    THLVLocalStatementManager select(&sales, u"SELECT Id, Amount FROM K WHERE Id BETWEEN ? AND ?");
    for (const auto& [low, high] : {std::pair{1000, 1400}, {5001, 9000}, {1, 2}, {4000, 3000}}) {
        select.ParamValues().Items(0)->SetAsInteger(low);
        select.ParamValues().Items(1)->SetAsInteger(high);
        EXPECT_EQ(walked(*select.Execute()), expected(low, high)) << low << ".." << high;
    }
}

// A live query keeps its table and index from one execution to the next while the catalog stands; after a change of
// the catalog (a new index, a temporary table) it finds them again. Each execution answers what a statement prepared
// anew answers: keys present, missing and NULL.
TEST(HLVLocalStatements, LiveQueriesKeepTheirPreparationWhileTheCatalogStands)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"INSERT INTO T1 VALUES ('Ann', 10), ('Bob', 20), ('Cy', NULL)").Execute();
    const char16_t* text = u"SELECT Name, Amount FROM T1 WHERE Amount = ?";
    THLVLocalStatementManager kept(&sales, text);
    const auto run = [&](THLVLocalStatementManager& AStatement, const std::optional<int32_t>& AAmount) {
        if (AAmount)
            AStatement.ParamValues().Items(0)->SetAsInteger(*AAmount);
        else
            AStatement.ParamValues().Items(0)->SetNull(true);
        return ResultText(*AStatement.Execute());
    };
    const auto check = [&](const char* AStep) {
        for (const std::optional<int32_t>& amount : {std::optional<int32_t>(20), std::optional<int32_t>(99),
                                                     std::optional<int32_t>(10), std::optional<int32_t>()}) {
            THLVLocalStatementManager fresh(&sales, text);
            EXPECT_EQ(run(kept, amount), run(fresh, amount)) << AStep;
        }
    };
    EXPECT_EQ(run(kept, 20), "Bob|20;");
    check("as prepared");
    AddIndex(sales, u"T1", u"ByAmount", 2);
    check("after a new index");
    THLVLocalStatementManager(&sales, u"CREATE TEMPORARY TABLE Scratch (A INTEGER)").Execute();
    check("after a temporary table");
    THLVLocalStatementManager(&sales, u"INSERT INTO T1 VALUES ('Dee', 20)").Execute();
    EXPECT_EQ(run(kept, 20), "Bob|20;Dee|20;");
    check("after an insert");
}

// INSERT ... VALUES assigns each value straight to the row's column when the ? (or column) reference has the
// column's own type, and through the reference otherwise: the rows agree with those written from literal values and
// by INSERT ... SELECT (which always assigns through the references), for NULLs, defaults, decimals, a collated
// column, and ? values given as text or as another numeric type.
TEST(HLVLocalStatements, InsertedParameterRowsMatchOtherInserts)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    const String columns = u" (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(10) COLLATE ENU_CI, Amount DECIMAL(10,2), "
                           u"Note VARCHAR(5) DEFAULT 'none', Day DATE)";
    for (const char16_t* table : {u"P", u"L", u"S"})
        THLVLocalStatementManager(&sales, u"CREATE TABLE " + String(table) + columns).Execute();
    // Id, Name, Amount, Note, Day: "NULL" is NULL; "#" before a number gives it to ? as text.
    const std::vector<std::vector<std::string>> rows = {
        {"1", "Ann", "12.5", "a", "2024-02-29"},
        {"2", "NULL", "NULL", "NULL", "NULL"},
        {"3", "bob", "#7.25", "b", "NULL"},
        {"#4", "", "0", "", "1999-12-31"},
        {"5", "ANN", "-3", "ccccc", "2000-01-01"},
    };
    THLVLocalStatementManager insert(&sales, u"INSERT INTO P VALUES (?, ?, ?, ?, ?)");
    THLVLocalStatementManager defaulted(&sales, u"INSERT INTO P (Id, Name) VALUES (?, ?)");
    for (const auto& row : rows) {
        std::string literals;
        for (size_t i = 0; i < row.size(); ++i) {
            THLVValue& param = *insert.ParamValues().Items(static_cast<int32_t>(i));
            const std::string& text = row[i];
            const bool quoted = i == 1 || i == 3;
            if (text == "NULL")
                param.SetNull(true);
            else if (text[0] == '#')
                param.SetAsString(UTF8ToString(text.substr(1)));
            else if (i == 0)
                param.SetAsInteger(std::stoi(text));
            else if (i == 2)
                param.SetAsDouble(std::stod(text));
            else
                param.SetAsString(UTF8ToString(text));
            const std::string plain = text[0] == '#' ? text.substr(1) : text;
            literals += (i > 0 ? ", " : "") +
                        (text == "NULL" ? plain
                         : i == 4       ? "DATE '" + plain + "'"
                         : quoted       ? "'" + plain + "'"
                                        : plain);
        }
        insert.Execute();
        EXPECT_EQ(insert.AffectedRowCount(), 1);
        THLVLocalStatementManager(&sales, u"INSERT INTO L VALUES (" + UTF8ToString(literals) + u")").Execute();
    }
    defaulted.ParamValues().Items(0)->SetAsInteger(6);
    defaulted.ParamValues().Items(1)->SetNull(true);
    defaulted.Execute();
    THLVLocalStatementManager(&sales, u"INSERT INTO L (Id, Name) VALUES (6, NULL)").Execute();
    THLVLocalStatementManager(&sales, u"INSERT INTO S SELECT * FROM L").Execute();
    const auto text = [&](const char16_t* ATable) {
        THLVLocalStatementManager select(&sales, u"SELECT * FROM " + String(ATable) + u" ORDER BY Name, Id");
        return ResultText(*select.Execute());
    };
    const std::string expected = text(u"L");
    EXPECT_NE(expected.find("none"), std::string::npos);
    EXPECT_EQ(text(u"P"), expected);
    EXPECT_EQ(text(u"S"), expected);
    // A duplicate key is refused on the way in as before.
    insert.ParamValues().Items(0)->SetAsInteger(1);
    EXPECT_EQ(EngineErrorOf([&] { insert.Execute(); }).substr(0, 4), "1004");
    EXPECT_EQ(text(u"P"), expected);
}

// An INSERT reads a ? standing alone in its VALUES from the caller's parameter itself; every other way a ? is read
// (in an expression, in a subquery, a parameter whose type the caller changed, a ? that converts) still goes through
// the parameter's token, and each execution sees its own values.
TEST(HLVLocalStatements, InsertParametersReadTheirExecutionsValues)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE P (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(8), "
                                      u"Amount DECIMAL(10,2), Code CHAR(3))")
        .Execute();
    THLVLocalStatementManager plain(&sales, u"INSERT INTO P VALUES (?, ?, ?, ?)");
    THLVLocalStatementManager mixed(&sales, u"INSERT INTO P VALUES (? + 100, ? || '!', "
                                            u"(SELECT COUNT(*) FROM P WHERE Id < ?), ?), (?, ?, ?, NULL)");
    SetParams(plain, {u"1", u"Ann", u"12.5", u"abc"});
    plain.Execute();
    SetParams(plain, {u"2", nullptr, nullptr, nullptr});
    plain.Execute();
    // The caller gives the key as text and the amount as an integer: both convert as the tokens would.
    THLVValue& key = *plain.ParamValues().Items(0);
    key.SetDataType(HLV_TYPE_CHAR);
    key.SetLength(10);
    key.SetAsString(u"3");
    THLVValue& amount = *plain.ParamValues().Items(2);
    amount.SetDataType(HLV_TYPE_INTEGER);
    amount.SetAsInteger(7);
    SetParams(plain, {u"3", u"bo", nullptr, u"x"});
    plain.ParamValues().Items(2)->SetAsInteger(7);
    plain.Execute();
    key.SetAsString(u"three");
    EXPECT_FALSE(EngineErrorOf([&] { plain.Execute(); }).empty());
    SetParams(mixed, {u"1", u"Cy", u"3", u"d", u"4", u"Di", u"-1.25"});
    mixed.Execute();
    EXPECT_EQ(mixed.AffectedRowCount(), 2);
    SetParams(mixed, {u"2", u"Ed", u"200", nullptr, u"5", nullptr, u"0"});
    mixed.Execute();
    ExpectRows(sales, {{u"SELECT * FROM P ORDER BY Id",
                        "1|Ann|12.5|abc;2|NULL|NULL|NULL;3|bo|7|x  ;4|Di|-1.25|NULL;5|NULL|0|NULL;"
                        "101|Cy!|2|d  ;102|Ed!|5|NULL;"}});
}

// A prepared INSERT finds the row values its target columns stand for once and writes each execution's values
// straight into them: columns listed out of order, a computed column passed over, a refused row between good ones,
// text read from the caller's parameter in place (long text and text beyond the BMP among it), a view as target
// (its cursor opened again when its result is built anew) and the statement prepared again after its table changed.
TEST(HLVLocalStatements, PreparedInsertsWriteEachExecutionsRow)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE Q (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(24), "
                                      u"Qty INTEGER, Twice INTEGER COMPUTED ALWAYS AS Qty * 2)")
        .Execute();
    THLVLocalStatementManager(&sales, u"CREATE VIEW QV AS SELECT Id, Name FROM Q").Execute();
    // (Prepared by the database, so that the catalog change below reaches them.)
    THLVStatementManager* statements[] = {sales.PrepareStatement(u"INSERT INTO Q (Qty, Id, Name) VALUES (?, ?, ?)"),
                                          sales.PrepareStatement(u"INSERT INTO Q VALUES (?, ?, ?, NULL)"),
                                          sales.PrepareStatement(u"INSERT INTO QV VALUES (?, ?)")};
    struct TFree {
        THLVDatabaseManager& Database;
        THLVStatementManager** Statements;
        ~TFree()
        {
            for (int32_t i = 0; i < 3; ++i)
                Database.FreeStatementManager(Statements[i]);
        }
    } free{sales, statements};
    THLVStatementManager& listed = *statements[0];
    THLVStatementManager& whole = *statements[1];
    THLVStatementManager& viewed = *statements[2];
    const auto run = [](THLVStatementManager& AStatement, std::initializer_list<const char16_t*> AValues) {
        SetParams(AStatement, AValues);
        return EngineErrorOf([&] { AStatement.Execute(); });
    };
    EXPECT_EQ(run(listed, {u"5", u"1", u"one"}), "no error");
    EXPECT_EQ(run(listed, {nullptr, u"2", u"a name of twenty chars"}), "no error");
    // Too long for the column: refused, and the next execution writes its own row whole.
    EXPECT_FALSE(run(listed, {u"7", u"3", u"a name well past its column"}).empty());
    EXPECT_EQ(run(listed, {u"8", u"4", nullptr}), "no error");
    EXPECT_EQ(run(whole, {u"5", u"\U0001F600 x", u"9"}), "no error");
    EXPECT_EQ(run(whole, {u"6", u"", u"0"}), "no error");
    EXPECT_EQ(run(viewed, {u"7", u"seen"}), "no error");
    EXPECT_EQ(run(viewed, {u"8", nullptr}), "no error");
    // A duplicate key is refused through the kept targets as through any others.
    EXPECT_EQ(run(whole, {u"1", u"again", u"1"}).substr(0, 4), "1004");
    ExpectRows(sales, {{u"SELECT * FROM Q ORDER BY Id",
                        "1|one|5|10;2|a name of twenty chars|NULL|NULL;4|NULL|8|16;5|\U0001F600 x|9|18;6||0|0;"
                        "7|seen|NULL|NULL;8|NULL|NULL|NULL;"}});
    THLVLocalStatementManager(&sales, u"ALTER TABLE Q ADD COLUMN Note VARCHAR(4)").Execute();
    EXPECT_EQ(run(listed, {u"3", u"9", u"nine"}), "no error");
    EXPECT_EQ(run(viewed, {u"10", u"ten"}), "no error");
    ExpectRows(sales, {{u"SELECT Id, Name, Qty, Twice, Note FROM Q WHERE Id > 8 ORDER BY Id",
                        "9|nine|3|6|NULL;10|ten|NULL|NULL|NULL;"}});
}

// A prepared INSERT writes the caller's values of each stored kind straight into its row (whole numbers of four
// and eight bytes, dates, times and timestamps, text filling its column exactly, empty text and text beyond the
// BMP), and the general way where it must (NULLs, a column a computed column reads, text too long for its column):
// every row matches the one written from literal values, through a BEFORE INSERT trigger that changes the row, a
// default and a fixed-length column left out. A default added by ALTER TABLE reaches the next rows of a table that
// had none.
TEST(HLVLocalStatements, PreparedInsertsWriteEveryStoredKind)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    for (const char16_t* table : {u"P", u"L"}) {
        THLVLocalStatementManager(&sales, u"CREATE TABLE " + String(table) +
                                              u" (Id INTEGER NOT NULL PRIMARY KEY, Big BIGINT, Day DATE, At TIME, "
                                              u"Stamp TIMESTAMP, Word VARCHAR(5), Code CHAR(3), Qty INTEGER, "
                                              u"Twice INTEGER COMPUTED ALWAYS AS Qty * 2, Note VARCHAR(4) DEFAULT 'none')")
            .Execute();
        THLVLocalStatementManager(&sales, u"CREATE TRIGGER Doubles" + String(table) + u" BEFORE INSERT ON " + table +
                                              u"\nBEGIN\n  SET NEWROW.Big = NEWROW.Big * 2;\nEND")
            .Execute();
    }
    // (Every value a ? that takes the caller's value as it is: a fixed-length text would need converting.)
    THLVLocalStatementManager insert(&sales,
                                     u"INSERT INTO P (Id, Big, Day, At, Stamp, Word, Qty) VALUES (?, ?, ?, ?, ?, ?, ?)");
    // Id, Big, Day, At, Stamp, Word, Qty; nullptr is NULL.
    const std::vector<std::vector<const char16_t*>> rows = {
        {u"1", u"9000000000", u"2024-02-29", u"12:34:56", u"2024-02-29 12:34:56", u"abcde", u"3"},
        {u"2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {u"3", u"-1", u"1999-12-31", u"00:00:00", u"2000-01-01 00:00:00", u"", u"0"},
        {u"4", u"5", u"2000-01-01", u"01:02:03", u"2000-01-01 01:02:03", u"toolong", u"1"},
        {u"5", u"-9000000000", u"2038-01-19", u"23:59:59", u"2038-01-19 03:14:08", u"\U0001F600b", u"-7"},
        {u"6", u"7", u"2024-03-01", u"10:00:00", u"2024-03-01 10:00:00", u"fits", u"2"},
    };
    const char16_t* kinds[] = {u"", u"", u"DATE ", u"TIME ", u"TIMESTAMP ", u"", u""};
    for (const auto& row : rows) {
        String literals;
        for (size_t i = 0; i < row.size(); ++i) {
            const bool quoted = i >= 2 && i <= 5;
            literals += String(i > 0 ? u", " : u"") +
                        (row[i] == nullptr ? String(u"NULL")
                                           : String(kinds[i]) + (quoted ? u"'" : u"") + row[i] + (quoted ? u"'" : u""));
        }
        for (size_t i = 0; i < row.size(); ++i) {
            THLVValue& param = *insert.ParamValues().Items(static_cast<int32_t>(i));
            if (row[i] == nullptr)
                param.SetNull(true);
            else
                param.SetAsString(row[i]);
        }
        const std::string written = EngineErrorOf([&] { insert.Execute(); });
        const std::string literal = EngineErrorOf([&] {
            THLVLocalStatementManager(&sales, u"INSERT INTO L (Id, Big, Day, At, Stamp, Word, Qty) VALUES (" +
                                                  literals + u")")
                .Execute();
        });
        EXPECT_EQ(written == "no error", literal == "no error") << written << " / " << literal;
        EXPECT_EQ(written == "no error", row[5] == nullptr || String(row[5]) != u"toolong") << written;
    }
    const auto text = [&](const char16_t* ATable) {
        THLVLocalStatementManager select(&sales, u"SELECT * FROM " + String(ATable) + u" ORDER BY Id");
        return ResultText(*select.Execute());
    };
    EXPECT_EQ(text(u"P"), text(u"L"));
    EXPECT_NE(text(u"P").find("18000000000"), std::string::npos) << text(u"P");
    // A table without defaults, identity or generated columns needs no filling until ALTER TABLE adds a default
    // (which the rows already there take too).
    THLVLocalStatementManager(&sales, u"CREATE TABLE N (Id INTEGER NOT NULL PRIMARY KEY, Word VARCHAR(5))").Execute();
    THLVStatementManager* plain = sales.PrepareStatement(u"INSERT INTO N (Id, Word) VALUES (?, ?)");
    struct TFree {
        THLVDatabaseManager& Database;
        THLVStatementManager* Statement;
        ~TFree() { Database.FreeStatementManager(Statement); }
    } free{sales, plain};
    for (const char16_t* id : {u"1", u"2"}) {
        SetParams(*plain, {id, u"w"});
        plain->Execute();
    }
    THLVLocalStatementManager(&sales, u"ALTER TABLE N ADD COLUMN Note VARCHAR(4) DEFAULT 'new'").Execute();
    for (const char16_t* id : {u"3", u"4"}) {
        SetParams(*plain, {id, nullptr});
        plain->Execute();
    }
    ExpectRows(sales, {{u"SELECT * FROM N ORDER BY Id", "1|w|new;2|w|new;3|NULL|new;4|NULL|new;"}});
}

// A prepared INSERT's rows go to the table the short way while it has no triggers, and through the triggers as soon
// as it has one: a trigger made or dropped between two executions (each step executed twice, the second time as a
// statement whose checks found nothing changed) changes the next row, and a row a trigger refuses, or a duplicate
// key, is not stored and leaves the statement able to insert the next one.
TEST(HLVLocalStatements, PreparedInsertsFollowTheirTablesTriggers)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE G (Id INTEGER NOT NULL PRIMARY KEY, Amount INTEGER)").Execute();
    THLVLocalStatementManager insert(&sales, u"INSERT INTO G VALUES (?, ?)");
    const auto run = [&](const char16_t* AId, const char16_t* AAmount) {
        SetParams(insert, {AId, AAmount});
        return EngineErrorOf([&] { insert.Execute(); });
    };
    EXPECT_EQ(run(u"1", u"10"), "no error");
    EXPECT_EQ(run(u"2", u"20"), "no error");
    THLVLocalStatementManager(&sales, u"CREATE TRIGGER Doubles BEFORE INSERT ON G\nBEGIN\n  SET NEWROW.Amount = "
                                      u"NEWROW.Amount * 2;\nEND")
        .Execute();
    EXPECT_EQ(run(u"3", u"30"), "no error");
    EXPECT_EQ(run(u"4", u"40"), "no error");
    EXPECT_EQ(run(u"4", u"41").substr(0, 4), "1004");
    THLVLocalStatementManager(&sales, u"DROP TRIGGER Doubles FROM G").Execute();
    EXPECT_EQ(run(u"5", u"50"), "no error");
    EXPECT_EQ(run(u"6", u"60"), "no error");
    EXPECT_EQ(run(u"6", u"61").substr(0, 4), "1004");
    THLVLocalStatementManager(&sales, u"CREATE TRIGGER Refuses BEFORE INSERT ON G WHEN NEWROW.Amount < 0\n"
                                      u"BEGIN RAISE ERROR CODE 10100 MESSAGE 'negative'; END")
        .Execute();
    EXPECT_NE(run(u"7", u"-1").find("negative"), std::string::npos);
    EXPECT_EQ(run(u"8", u"80"), "no error");
    EXPECT_NE(run(u"9", u"-2"), "no error");
    EXPECT_EQ(insert.AffectedRowCount(), 0);
    EXPECT_EQ(run(u"10", u"100"), "no error");
    EXPECT_EQ(insert.AffectedRowCount(), 1);
    ExpectRows(sales, {{u"SELECT * FROM G ORDER BY Id", "1|10;2|20;3|60;4|80;5|50;6|60;8|80;10|100;"}});
}

// Statements made directly (outside the database's list of prepared statements) follow their own session's changes
// of the tables they use as listed ones do: after ALTER TABLE they are prepared again against the new definition
// instead of reading the closed table's manager.
TEST(HLVLocalStatements, DirectStatementsFollowTheirSessionsTableChanges)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE D (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(8))").Execute();
    THLVLocalStatementManager insert(&sales, u"INSERT INTO D VALUES (?, ?)");
    THLVLocalStatementManager rename(&sales, u"UPDATE D SET Name = ? WHERE Id = ?");
    THLVLocalStatementManager select(&sales, u"SELECT * FROM D WHERE Id >= ?");
    const auto run = [](THLVLocalStatementManager& AStatement, std::initializer_list<const char16_t*> AValues) {
        SetParams(AStatement, AValues);
        return EngineErrorOf([&] { AStatement.Execute(); });
    };
    const auto rows = [&](const char16_t* AFrom) {
        SetParams(select, {AFrom});
        return ResultText(*select.Execute());
    };
    EXPECT_EQ(run(insert, {u"1", u"one"}), "no error");
    EXPECT_EQ(rows(u"1"), "1|one;");
    THLVLocalStatementManager(&sales, u"ALTER TABLE D ADD COLUMN Qty INTEGER").Execute();
    // The INSERT without a column list now misses a value: refused, and the table still reads right.
    EXPECT_FALSE(run(insert, {u"2", u"two"}) == "no error");
    EXPECT_EQ(run(rename, {u"uno", u"1"}), "no error");
    EXPECT_EQ(rows(u"1"), "1|uno|NULL;");
    THLVLocalStatementManager(&sales, u"ALTER TABLE D DROP COLUMN Qty").Execute();
    EXPECT_EQ(run(insert, {u"3", u"three"}), "no error");
    EXPECT_EQ(rows(u"1"), "1|uno;3|three;");
    // Rows deleted by another statement: the INSERT still checks its key against the rows that are left.
    THLVLocalStatementManager(&sales, u"DELETE FROM D").Execute();
    EXPECT_EQ(run(insert, {u"4", u"four"}), "no error");
    EXPECT_EQ(run(insert, {u"4", u"again"}).substr(0, 4), "1004");
    EXPECT_EQ(rows(u"0"), "4|four;");
}

// Statements of one session follow the catalog another session changes. A statement prepared after the other
// session made its table compiles against the table as it is now; while it is prepared (its table held
// open) the other session's changes of further tables reach it between two executions, each step run twice (the
// second time as a statement whose checks found nothing changed), and its rows still go where they belong.
TEST(HLVLocalStatements, PreparedInsertsFollowAnotherSessionsCatalog)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession first(engine.Engine, u"First");
    THLVLocalDatabaseManager& sales = first.Open();
    TSalesSession second(engine.Engine, u"Second");
    THLVLocalDatabaseManager& other = second.Open();
    const auto change = [&](const char16_t* AText) { THLVLocalStatementManager(&other, AText).Execute(); };
    const auto rows = [&] { return ResultText(*THLVLocalStatementManager(&other, u"SELECT * FROM D").Execute()); };
    change(u"CREATE TABLE D (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(8))");
    {
        THLVLocalStatementManager insert(&sales, u"INSERT INTO D VALUES (?, ?)");
        int32_t id = 0;
        const auto add = [&] {
            const String key = IntegerToStr(++id);
            SetParams(insert, {key.c_str(), u"n"});
            insert.Execute();
        };
        add();
        add();
        change(u"CREATE TABLE E (Id INTEGER)");
        add();
        add();
        change(u"GRANT SELECT ON TABLE E TO Public");
        add();
        add();
        change(u"DROP TABLE E");
        add();
        add();
    }
    EXPECT_EQ(rows(), "1|n;2|n;3|n;4|n;5|n;6|n;7|n;8|n;");
    // A table the other session made after this session last read the catalog.
    change(u"CREATE TABLE F (Id INTEGER NOT NULL PRIMARY KEY, Qty INTEGER)");
    THLVLocalStatementManager insert(&sales, u"INSERT INTO F VALUES (?, ?)");
    SetParams(insert, {u"9", u"3"});
    insert.Execute();
    EXPECT_EQ(ResultText(*THLVLocalStatementManager(&other, u"SELECT * FROM F").Execute()), "9|3;");
}

// Rows inserted in key order take the ascending path of the indexes (the uniqueness check finds the key after the
// last entry and the key is appended without another comparison); the same rows inserted in reverse order take the
// general one. Both tables must hold the same rows in every index order, refuse the same duplicates (the key equal to
// the last one, a case variant under the collation, a new primary key whose unique value repeats an earlier one) and
// verify clean. NULL unique values are not checked and go to the front; Qty has a descending index.
TEST(HLVLocalStatements, KeyOrderInsertsMatchOtherOrders)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    for (const char16_t* table : {u"A", u"Z"}) {
        THLVLocalStatementManager(&sales, u"CREATE TABLE " + String(table) +
                                              u" (Id INTEGER NOT NULL PRIMARY KEY, Code VARCHAR(8) COLLATE ENU_CI, "
                                              u"Qty INTEGER, CONSTRAINT " + table + u"Code UNIQUE (Code))")
            .Execute();
        THLVLocalStatementManager(&sales, u"CREATE INDEX " + String(table) + u"Qty ON " + table + u" (Qty DESC)")
            .Execute();
    }
    // Enough rows for several leaf splits; codes ascend under the collation with their case alternating.
    constexpr int32_t Count = 3000;
    const auto setRow = [](THLVLocalStatementManager& AInsert, int32_t AId) {
        AInsert.ParamValues().Items(0)->SetAsInteger(AId);
        if (AId % 7 == 0) {
            AInsert.ParamValues().Items(1)->SetNull(true);
        } else {
            const std::string digits = std::to_string(100000 + AId).substr(1);
            AInsert.ParamValues().Items(1)->SetAsString(UTF8ToString((AId % 2 == 0 ? "c" : "C") + digits));
        }
        if (AId % 5 == 0)
            AInsert.ParamValues().Items(2)->SetNull(true);
        else
            AInsert.ParamValues().Items(2)->SetAsInteger(AId % 13);
    };
    // (Statements are freed before VERIFY TABLE, which closes the tables they hold open.)
    {
        THLVLocalStatementManager ascending(&sales, u"INSERT INTO A VALUES (?, ?, ?)");
        THLVLocalStatementManager descending(&sales, u"INSERT INTO Z VALUES (?, ?, ?)");
        // The first rows outside a transaction (each one a synced commit), the rest inside one.
        for (int32_t id = 1; id <= Count; ++id) {
            if (id == 21)
                sales.StartTransaction({}, -1);
            setRow(ascending, id);
            ascending.Execute();
            setRow(descending, Count + 1 - id);
            descending.Execute();
        }
        sales.Commit(true, false);
        const auto refusals = [&](THLVLocalStatementManager& AInsert) {
            std::string result;
            const auto attempt = [&](int32_t AId, const char16_t* ACode) {
                AInsert.ParamValues().Items(0)->SetAsInteger(AId);
                AInsert.ParamValues().Items(1)->SetAsString(ACode);
                AInsert.ParamValues().Items(2)->SetAsInteger(1);
                result += EngineErrorOf([&] { AInsert.Execute(); }).substr(0, 4) + ";";
            };
            attempt(Count, u"x");            // the last primary key again
            attempt(Count + 1, u"C03000");   // the last code in another case
            attempt(Count + 2, u"C00001");   // a new key, an earlier code
            attempt(Count + 3, u"d00000");   // both after the last entries
            attempt(0, u"d00001");           // a key before the first, a code after the last
            attempt(Count + 4, u"D00001");   // the code just added, in another case
            return result;
        };
        EXPECT_EQ(refusals(ascending), "1004;1004;1004;no e;no e;1004;");
        EXPECT_EQ(refusals(descending), "1004;1004;1004;no e;no e;1004;");
    }
    for (const char16_t* order : {u"Id", u"Code, Id", u"Qty DESC, Id", u"Qty, Code DESC, Id"}) {
        const auto rows = [&](const char16_t* ATable) {
            THLVLocalStatementManager select(&sales, u"SELECT * FROM " + String(ATable) + u" ORDER BY " + order);
            return ResultText(*select.Execute());
        };
        const std::string expected = rows(u"Z");
        EXPECT_EQ(std::count(expected.begin(), expected.end(), ';'), Count + 2) << StringToUTF8(order);
        EXPECT_EQ(rows(u"A"), expected) << StringToUTF8(order);
    }
    for (const char16_t* table : {u"A", u"Z"}) {
        THLVLocalStatementManager select(&sales, u"SELECT Id FROM " + String(table) +
                                                     u" WHERE Code = 'c00998' OR Code = 'D00001' ORDER BY Id");
        EXPECT_EQ(ResultText(*select.Execute()), "0;998;") << StringToUTF8(table);
    }
    for (const char16_t* table : {u"A", u"Z"})
        EXPECT_FALSE(sales.VerifyTable(table, false)) << StringToUTF8(table);
}

// CREATE INDEX over rows already stored sorts the keys of a plain index of one whole-number column before it adds
// them: NULLs, repeated keys, negative keys, BIGINT keys past 32 bits, deleted rows, a descending index and rows
// changed after the build give the same answers as indexes that took every row as it was inserted, and both tables
// verify clean. The sorted keys fill their leaves.
TEST(HLVLocalStatements, IndexesBuiltFromSortedKeysMatchIndexesBuiltRowByRow)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&sales, AText).Execute(); };
    const auto createIndexes = [&](const char16_t* ATable) {
        const String table = ATable;
        run(u"CREATE INDEX " + table + u"Qty ON " + table + u" (Qty)");
        run(u"CREATE INDEX " + table + u"QtyDown ON " + table + u" (Qty DESC)");
        run(u"CREATE INDEX " + table + u"Big ON " + table + u" (Big)");
        run(u"CREATE INDEX " + table + u"Small ON " + table + u" (Small DESC)");
    };
    for (const char16_t* table : {u"A", u"Z"})
        run(u"CREATE TABLE " + String(table) +
            u" (Id INTEGER NOT NULL PRIMARY KEY, Qty INTEGER, Big BIGINT, Small SMALLINT, Name VARCHAR(10))");
    createIndexes(u"A");
    constexpr int32_t Count = 4000;
    {
        std::mt19937 random(5113);
        THLVLocalStatementManager intoA(&sales, u"INSERT INTO A VALUES (?, ?, ?, ?, ?)");
        THLVLocalStatementManager intoZ(&sales, u"INSERT INTO Z VALUES (?, ?, ?, ?, ?)");
        sales.StartTransaction({}, -1);
        for (int32_t id = 1; id <= Count; ++id) {
            const auto qty = static_cast<int32_t>(random() % 200) - 50;
            const int64_t big = (static_cast<int64_t>(random() % 100) - 50) * 100000000000LL + id % 3;
            const auto small = static_cast<int32_t>(random() % 30000) - 15000;
            const bool nullQty = random() % 9 == 0;
            for (THLVLocalStatementManager* insert : {&intoA, &intoZ}) {
                insert->ParamValues().Items(0)->SetAsInteger(id);
                insert->ParamValues().Items(1)->SetAsInteger(qty);
                if (nullQty)
                    insert->ParamValues().Items(1)->SetNull(true);
                insert->ParamValues().Items(2)->SetAsLargeInt(big);
                insert->ParamValues().Items(3)->SetAsInteger(small);
                insert->ParamValues().Items(4)->SetAsString(u"n" + IntegerToStr(id));
                insert->Execute();
            }
        }
        sales.Commit(true, false);
    }
    for (const char16_t* table : {u"A", u"Z"})
        run(u"DELETE FROM " + String(table) + u" WHERE Id MOD 7 = 3");
    createIndexes(u"Z");
    // Keys added in order fill their leaves: the same keys take fewer pages than keys added as rows came.
    const auto indexBytes = [&](const char* ATable) {
        return std::filesystem::file_size(dir.Path() + "/Sales/" + ATable + ".HLVIdx");
    };
    EXPECT_LT(indexBytes("Z") * 5, indexBytes("A") * 4);
    // Changes after the build go through the built trees.
    for (const char16_t* table : {u"A", u"Z"}) {
        run(u"UPDATE " + String(table) + u" SET Qty = Qty + 3, Big = -Big WHERE Id MOD 11 = 0");
        run(u"INSERT INTO " + String(table) + u" VALUES (9001, NULL, 5, 1, 'x'), (9002, 7, NULL, NULL, 'y')");
        run(u"DELETE FROM " + String(table) + u" WHERE Qty = 9");
    }
    const auto answers = [&](const char16_t* ATable) {
        std::string result;
        const String table = ATable;
        for (const char16_t* order : {u"Qty, Id", u"Qty DESC, Id", u"Big, Id", u"Small DESC, Id"})
            result += ResultText(*THLVLocalStatementManager(&sales, u"SELECT Id FROM " + table + u" ORDER BY " + order)
                                      .Execute()) +
                      "\n";
        for (const char16_t* condition :
             {u"Qty BETWEEN -10 AND 20", u"Qty IS NULL", u"Qty > 140", u"Big < -4000000000", u"Big = 5",
              u"Small BETWEEN -100 AND 3000"})
            result += ResultText(*THLVLocalStatementManager(&sales, u"SELECT COUNT(*) FROM " + table + u" WHERE " +
                                                                        condition)
                                      .Execute());
        return result;
    };
    const std::string expected = answers(u"A");
    EXPECT_EQ(answers(u"Z"), expected);
    EXPECT_GT(std::count(expected.begin(), expected.end(), ';'), 4 * 3000);
    for (const char16_t* table : {u"A", u"Z"})
        EXPECT_FALSE(sales.VerifyTable(table, false)) << StringToUTF8(table);
}

// A result ordered by one whole-number item takes its index's keys sorted once its rows are in: NULLs, repeated,
// negative and BIGINT keys, both directions, a filter, a join, RANGE and a prepared query executed again give the
// rows in the same order as an ORDER BY that adds the key column (the rows of one key come in source order, which is
// the key's here), which builds its index row by row.
TEST(HLVLocalStatements, ResultsOrderedByOneWholeNumberItem)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE T (Id INTEGER NOT NULL PRIMARY KEY, Qty INTEGER, Big BIGINT)")
        .Execute();
    THLVLocalStatementManager(&sales, u"CREATE TABLE U (Id INTEGER NOT NULL PRIMARY KEY, Code SMALLINT)").Execute();
    {
        std::mt19937 random(771);
        THLVLocalStatementManager intoT(&sales, u"INSERT INTO T VALUES (?, ?, ?)");
        THLVLocalStatementManager intoU(&sales, u"INSERT INTO U VALUES (?, ?)");
        sales.StartTransaction({}, -1);
        for (int32_t id = 1; id <= 3000; ++id) {
            intoT.ParamValues().Items(0)->SetAsInteger(id);
            intoT.ParamValues().Items(1)->SetAsInteger(static_cast<int32_t>(random() % 300) - 100);
            if (random() % 10 == 0)
                intoT.ParamValues().Items(1)->SetNull(true);
            intoT.ParamValues().Items(2)->SetAsLargeInt((static_cast<int64_t>(random() % 40) - 20) * 5000000000LL);
            intoT.Execute();
            intoU.ParamValues().Items(0)->SetAsInteger(id);
            intoU.ParamValues().Items(1)->SetAsInteger(static_cast<int32_t>(random() % 50) - 25);
            intoU.Execute();
        }
        sales.Commit(true, false);
    }
    const auto rows = [&](const String& AText) {
        return ResultText(*THLVLocalStatementManager(&sales, AText).Execute());
    };
    for (const char16_t* query :
         {u"SELECT Id, Qty FROM T ORDER BY Qty", u"SELECT Id, Qty FROM T ORDER BY Qty DESC",
          u"SELECT Id, Big FROM T ORDER BY Big", u"SELECT Id, Qty, Big FROM T WHERE Qty > 50 ORDER BY Big DESC",
          u"SELECT T.Id, U.Code FROM T INNER JOIN U ON U.Id = T.Id WHERE T.Qty < 0 ORDER BY U.Code",
          u"SELECT Id, Qty FROM T ORDER BY Qty RANGE 100 TO 300"}) {
        String text = query;
        String keyed = text;
        const int32_t range = static_cast<int32_t>(keyed.find(u" RANGE"));
        const String tail = range >= 0 ? keyed.substr(static_cast<size_t>(range)) : String();
        keyed = (range >= 0 ? keyed.substr(0, static_cast<size_t>(range)) : keyed) + u", " +
                (keyed.find(u"U.Code") != String::npos ? u"T.Id" : u"Id") + tail;
        const std::string expected = rows(keyed);
        EXPECT_GT(std::count(expected.begin(), expected.end(), ';'), 150) << StringToUTF8(text);
        EXPECT_EQ(rows(text), expected) << StringToUTF8(text);
    }
    // A prepared query executed again, after another change of the rows.
    THLVLocalStatementManager ordered(&sales, u"SELECT Id, Qty FROM T WHERE Qty BETWEEN ? AND 150 ORDER BY Qty");
    for (int32_t low : {-50, 120, -100}) {
        ordered.ParamValues().Items(0)->SetAsInteger(low);
        EXPECT_EQ(ResultText(*ordered.Execute()),
                  rows(u"SELECT Id, Qty FROM T WHERE Qty BETWEEN " + IntegerToStr(low) + u" AND 150 ORDER BY Qty, Id"))
            << low;
        THLVLocalStatementManager(&sales, u"UPDATE T SET Qty = Qty + 7 WHERE Id MOD 13 = 0").Execute();
    }
}

// DISTINCT aggregates over many values met in a scrambled order: the counts and sums take each value once (a text
// that differs from one met before only in case, under a case-insensitive collation, is the same value), and an
// ordered distinct LIST gives the values sorted, each under the spelling met first; a group's values are its own.
TEST(HLVLocalStatements, DistinctAggregatesOfManyValues)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE D (Id INTEGER NOT NULL PRIMARY KEY, G INTEGER, N INTEGER, "
                                      u"T VARCHAR(10) COLLATE ENU_CI)")
        .Execute();
    std::mt19937 random(903);
    std::map<int32_t, std::set<int32_t>> numbers;
    std::set<int32_t> all;
    {
        THLVLocalStatementManager insert(&sales, u"INSERT INTO D VALUES (?, ?, ?, ?)");
        sales.StartTransaction({}, -1);
        for (int32_t id = 1; id <= 4000; ++id) {
            const int32_t g = id % 3;
            const auto n = static_cast<int32_t>(random() % 2500) - 500;
            insert.ParamValues().Items(0)->SetAsInteger(id);
            insert.ParamValues().Items(1)->SetAsInteger(g);
            insert.ParamValues().Items(2)->SetAsInteger(n);
            // The first rows give each word's first spelling; later ones mix the cases.
            const char16_t* const firsts[] = {u"pear", u"apple", u"FIG"};
            const char16_t* const words[] = {u"pear", u"PEAR", u"Apple", u"apple", u"fig", u"Fig"};
            insert.ParamValues().Items(3)->SetAsString(id <= 3 ? firsts[id - 1] : words[random() % 6]);
            insert.Execute();
            numbers[g].insert(n);
            all.insert(n);
        }
        sales.Commit(true, false);
    }
    int64_t sum = 0;
    for (int32_t n : all)
        sum += n;
    EXPECT_EQ(ResultText(*THLVLocalStatementManager(&sales, u"SELECT COUNT(DISTINCT N), SUM(DISTINCT N), "
                                                            u"COUNT(DISTINCT T) FROM D")
                              .Execute()),
              std::to_string(all.size()) + "|" + std::to_string(sum) + "|3;");
    std::string grouped;
    for (const auto& [g, values] : numbers)
        grouped += std::to_string(g) + "|" + std::to_string(values.size()) + ";";
    EXPECT_EQ(ResultText(*THLVLocalStatementManager(&sales, u"SELECT G, COUNT(DISTINCT N) FROM D GROUP BY G").Execute()),
              grouped);
    EXPECT_EQ(ResultText(*THLVLocalStatementManager(&sales, u"SELECT LIST(DISTINCT ORDERED T USING ',') FROM D")
                              .Execute()),
              "apple,FIG,pear;");

    // Whole numbers are kept as numbers while every value is one of them; a value of another kind takes them over
    // as values, in their order.
    THLVAggregateValues values(HLV_CHARSET_UNICODE);
    const auto add = [&](int32_t AType, double AValue, bool ADistinct) {
        THLVContainedValue value(HLV_CHARSET_UNICODE);
        value.SetDataType(AType);
        if (AType == HLV_TYPE_FLOAT)
            value.SetAsDouble(AValue);
        else
            value.SetAsLargeInt(static_cast<int64_t>(AValue));
        return values.AddValue(value, ADistinct);
    };
    EXPECT_TRUE(add(HLV_TYPE_INTEGER, 5, true));
    EXPECT_TRUE(add(HLV_TYPE_INTEGER, -3, true));
    EXPECT_FALSE(add(HLV_TYPE_INTEGER, 5, true));
    EXPECT_EQ(values.GetValuesAsString(u","), u"-3,5");
    EXPECT_TRUE(add(HLV_TYPE_FLOAT, 4.5, true));
    EXPECT_FALSE(add(HLV_TYPE_FLOAT, -3, true));
    EXPECT_EQ(values.NumValues(), 3);
    EXPECT_FALSE(add(HLV_TYPE_INTEGER, 5, false));
    EXPECT_EQ(values.NumValues(), 4);
    EXPECT_EQ(values.GetValuesAsString(u","), u"-3,4.5,5,5");
}

// An ordered result of wide rows holds far more rows than its row cache: most of them are written to its file and
// read back in the key's order. Every row comes in order (NULL keys first, one key's rows in source order) with its
// own text (empty, NULL, of every length up to the column's), forward, backward and by row number.
TEST(HLVLocalStatements, OrderedResultsPastTheirRowCacheKeepEveryRow)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE X (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER, T VARCHAR(1000))")
        .Execute();
    constexpr int32_t Rows = 12000;
    std::map<int32_t, std::optional<int32_t>> keys;
    std::map<int32_t, std::optional<String>> texts;
    {
        std::mt19937 random(4242);
        THLVLocalStatementManager insert(&sales, u"INSERT INTO X VALUES (?, ?, ?)");
        sales.StartTransaction({}, -1);
        for (int32_t id = 1; id <= Rows; ++id) {
            std::optional<int32_t> key;
            if (id % 13 != 0)
                key = static_cast<int32_t>(random() % 101) - 50;
            std::optional<String> text;
            if (id % 11 != 0)
                text = id % 7 == 0   ? String()
                       : id % 5 == 0 ? String(1000, static_cast<char16_t>(u'a' + id % 26))
                                     : String(static_cast<size_t>(id % 300), static_cast<char16_t>(u'A' + id % 26));
            insert.ParamValues().Items(0)->SetAsInteger(id);
            if (key)
                insert.ParamValues().Items(1)->SetAsInteger(*key);
            else
                insert.ParamValues().Items(1)->SetNull(true);
            if (text)
                insert.ParamValues().Items(2)->SetAsString(*text);
            else
                insert.ParamValues().Items(2)->SetNull(true);
            insert.Execute();
            keys[id] = key;
            texts[id] = text;
        }
        sales.Commit(true, false);
    }
    std::vector<int32_t> expected;
    for (int32_t id = 1; id <= Rows; ++id)
        expected.push_back(id);
    std::stable_sort(expected.begin(), expected.end(), [&](int32_t ALeft, int32_t ARight) {
        return keys[ALeft].value_or(INT32_MIN) < keys[ARight].value_or(INT32_MIN);
    });
    THLVLocalStatementManager select(&sales, u"SELECT Id, K, T FROM X ORDER BY K");
    std::unique_ptr<THLVCursor> result = select.Execute();
    EXPECT_EQ(result->RowCount(), Rows);
    std::unique_ptr<THLVCursorRow> row = result->CreateRow(false);
    const auto value = [&](int32_t AColumn) -> THLVValue& {
        return *row->Values().Items(result->CursorColumns().GetCursorColumn(AColumn)->SourceColumn()->Position());
    };
    // The current row's Id, after checking its key and text against the row inserted with that Id.
    const auto current = [&] {
        result->ReadCurrentRow(*row);
        const int32_t id = value(0).AsInteger();
        EXPECT_EQ(value(1).Null() ? std::optional<int32_t>() : std::optional<int32_t>(value(1).AsInteger()), keys[id])
            << id;
        EXPECT_EQ(value(2).Null() ? std::optional<String>() : std::optional<String>(value(2).AsString()), texts[id])
            << id;
        return id;
    };
    std::vector<int32_t> forward, backward;
    for (result->First(); !result->EoF(); result->Next())
        forward.push_back(current());
    EXPECT_EQ(forward, expected);
    for (result->Last(); !result->BoF(); result->Prior())
        backward.insert(backward.begin(), current());
    EXPECT_EQ(backward, expected);
    for (int32_t number : {Rows / 2, 1, Rows, 7, Rows - 100}) {
        result->SetToSequenceNumber(number);
        EXPECT_EQ(current(), expected[static_cast<size_t>(number - 1)]) << number;
        result->Prior();
        if (number > 1) {
            EXPECT_EQ(current(), expected[static_cast<size_t>(number - 2)]) << number;
        }
    }
}

// A transaction that changes far more rows than the table's row cache holds keeps every change until it ends: it
// reads its own changes, a rollback gives back every row as it was, and a commit shows every change to another
// session.
TEST(HLVLocalStatements, LargeUpdatesRollBackOrCommitEveryRow)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE W (Id INTEGER NOT NULL PRIMARY KEY, A INTEGER, C VARCHAR(1000))")
        .Execute();
    constexpr int32_t Rows = 6000;
    const auto text = [](int32_t AId, bool AChanged) {
        return String(static_cast<size_t>(AId % 700), static_cast<char16_t>((AChanged ? u'a' : u'A') + AId % 26));
    };
    {
        THLVLocalStatementManager insert(&sales, u"INSERT INTO W VALUES (?, ?, ?)");
        sales.StartTransaction({}, -1);
        for (int32_t id = 1; id <= Rows; ++id) {
            insert.ParamValues().Items(0)->SetAsInteger(id);
            insert.ParamValues().Items(1)->SetAsInteger(id);
            insert.ParamValues().Items(2)->SetAsString(text(id, false));
            insert.Execute();
        }
        sales.Commit(true, false);
    }
    // Every row's text ("<Id>|<A>|<C>;"), expected with the rows of odd Id changed or not.
    const auto expected = [&](bool AChanged) {
        std::string rows;
        for (int32_t id = 1; id <= Rows; ++id) {
            const bool changed = AChanged && id % 2 == 1;
            rows += std::to_string(id) + "|" + std::to_string(changed ? -id : id) + "|" +
                    StringToUTF8(text(id, changed)) + ";";
        }
        return rows;
    };
    const auto rows = [](THLVLocalDatabaseManager& ADatabase) {
        return ResultText(*THLVLocalStatementManager(&ADatabase, u"SELECT Id, A, C FROM W ORDER BY Id").Execute());
    };
    const auto change = [&] {
        sales.StartTransaction({}, -1);
        THLVLocalStatementManager update(&sales, u"UPDATE W SET A = ?, C = ? WHERE Id = ?");
        for (int32_t id = Rows - (Rows % 2 == 0 ? 1 : 0); id >= 1; id -= 2) {
            update.ParamValues().Items(0)->SetAsInteger(-id);
            update.ParamValues().Items(1)->SetAsString(text(id, true));
            update.ParamValues().Items(2)->SetAsInteger(id);
            update.Execute();
            ASSERT_EQ(update.AffectedRowCount(), 1) << id;
        }
        EXPECT_EQ(rows(sales), expected(true));
    };
    change();
    sales.Rollback();
    EXPECT_EQ(rows(sales), expected(false));
    change();
    sales.Commit(true, false);
    TSalesSession other(engine.Engine, u"Other");
    EXPECT_EQ(rows(other.Open()), expected(true));
    EXPECT_EQ(rows(sales), expected(true));
}

// A live query's conditions go to its cursor as copies of their compiled trees with the ? values of the execution
// (nothing is compiled again at each execution): "=" compares the whole text (the text path once made 'Jo*' a prefix
// match), and the cursor keeps filtering by the values it was opened with after the statement is gone.
TEST(HLVLocalStatements, LiveQueriesKeepTheirConditions)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    AddIndex(sales, u"T1", u"ByName", 1);
    THLVLocalStatementManager(&sales, u"INSERT INTO T1 VALUES ('Ann', 1), ('John', 2), ('Jo*', 3), ('Bob', 4)")
        .Execute();
    auto select = std::make_unique<THLVLocalStatementManager>(&sales, u"SELECT Name, Amount FROM T1 WHERE Name = ?");
    for (const auto& [name, rows] : {std::pair{u"Jo*", "Jo*|3;"}, {u"John", "John|2;"}, {u"Jo", ""}}) {
        select->ParamValues().Items(0)->SetAsString(name);
        EXPECT_EQ(ResultText(*select->Execute()), rows) << StringToUTF8(name);
    }
    EXPECT_EQ(ResultText(*THLVLocalStatementManager(&sales, u"SELECT Name FROM T1 WHERE Name = 'Jo*'").Execute()),
              "Jo*;");
    select->ParamValues().Items(0)->SetAsString(u"Bob");
    std::unique_ptr<THLVCursor> bobs = select->Execute();
    select->ParamValues().Items(0)->SetAsString(u"Ann");
    select.reset();
    THLVLocalStatementManager(&sales, u"INSERT INTO T1 VALUES ('Bob', 5), ('Ann', 6)").Execute();
    bobs->Refresh();
    EXPECT_EQ(ResultText(*bobs), "Bob|4;Bob|5;");
}

// A select by the whole primary key is answered by one search of the result cursor's own index position, which stays
// on the row: First finds it there (again and again), the next step ends the rows, and whatever moves the row or the
// index (a change, another filter, a key that is not there, a join's outer values) gives the rows the full walk gives.
// Tables of 10 rows and of 300 (where the key also narrows the index walks).
TEST(HLVLocalStatements, PointSelectsByPrimaryKey)
{
    for (const int32_t count : {10, 300}) {
        SCOPED_TRACE(count);
        TTempDir dir;
        TEngine engine(dir.Path());
        TSalesSession session(engine.Engine);
        THLVLocalDatabaseManager& sales = session.Open();
        THLVLocalStatementManager(&sales, u"CREATE TABLE P (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))").Execute();
        THLVLocalStatementManager(&sales, u"CREATE TABLE Q (Id INTEGER NOT NULL PRIMARY KEY, PId INTEGER)").Execute();
        String rows;
        for (int32_t i = 1; i <= count; ++i)
            rows += (i > 1 ? u", (" : u"(") + IntegerToStr(i) + u", 'n" + IntegerToStr(i) + u"')";
        THLVLocalStatementManager(&sales, u"INSERT INTO P VALUES " + rows).Execute();
        THLVLocalStatementManager(&sales, u"INSERT INTO Q VALUES (1, 7), (2, 3), (3, 7), (4, 99), (5, NULL)").Execute();
        THLVLocalStatementManager select(&sales, u"SELECT Id, Name FROM P WHERE Id = ?");
        const auto point = [&](int32_t AKey) {
            select.ParamValues().Items(0)->SetAsInteger(AKey);
            return select.Execute();
        };
        for (const int32_t key : {1, 7, count}) {
            std::unique_ptr<THLVCursor> cursor = point(key);
            const std::string expected = std::to_string(key) + "|n" + std::to_string(key) + ";";
            EXPECT_EQ(cursor->RowCount(), 1);
            EXPECT_FALSE(cursor->EoF());
            EXPECT_EQ(ResultText(*cursor), expected);
            EXPECT_EQ(ResultText(*cursor), expected);
            cursor->First();
            EXPECT_TRUE(cursor->BoF());
            cursor->Prior();
            EXPECT_TRUE(cursor->BoF());
            cursor->Last();
            EXPECT_NE(cursor->RowNumber(), 0);
            cursor->Next();
            EXPECT_TRUE(cursor->EoF());
            EXPECT_EQ(ResultText(*cursor), expected);
        }
        for (const int32_t key : {0, -5, count + 1}) {
            std::unique_ptr<THLVCursor> cursor = point(key);
            EXPECT_EQ(cursor->RowCount(), 0);
            EXPECT_TRUE(cursor->EoF());
            EXPECT_EQ(ResultText(*cursor), "");
        }
        // Constants of other types and on either side.
        const auto text = [&](const char16_t* AQuery) {
            return ResultText(*THLVLocalStatementManager(&sales, AQuery).Execute());
        };
        EXPECT_EQ(text(u"SELECT Id FROM P WHERE 7 = Id"), "7;");
        EXPECT_EQ(text(u"SELECT Id FROM P WHERE Id = 7.0"), "7;");
        EXPECT_EQ(text(u"SELECT Id FROM P WHERE Id = 7.5"), "");
        EXPECT_EQ(text(u"SELECT Id FROM P WHERE Id = 7 AND Name = 'n8'"), "");
        EXPECT_EQ(text(u"SELECT Id FROM P WHERE Id = 7 OR Id = 2"), "2;7;");

        // The caller's filter above the key hides the row and shows it again.
        std::unique_ptr<THLVCursor> cursor = point(7);
        const int32_t hide = cursor->CreateFilter(u"Name <> 'n7'", false, false, false);
        cursor->ActivateFilter(hide);
        EXPECT_EQ(ResultText(*cursor), "");
        cursor->DeactivateFilter(hide);
        EXPECT_EQ(ResultText(*cursor), "7|n7;");
        // Changes by other statements: the row's new values, then no row once it is deleted.
        THLVLocalStatementManager(&sales, u"UPDATE P SET Name = 'seven' WHERE Id = 7").Execute();
        cursor->Refresh();
        EXPECT_EQ(ResultText(*cursor), "7|seven;");
        THLVLocalStatementManager(&sales, u"DELETE FROM P WHERE Id = 7").Execute();
        cursor->Refresh();
        EXPECT_EQ(ResultText(*cursor), "");
        THLVLocalStatementManager(&sales, u"INSERT INTO P VALUES (7, 'again')").Execute();
        cursor->Refresh();
        EXPECT_EQ(ResultText(*cursor), "7|again;");
        // The key changed through the cursor itself: the row leaves the result.
        std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
        cursor->First();
        cursor->GetCurrentRow(*row, true);
        row->Values().Items(1)->SetAsInteger(1007);
        EXPECT_TRUE(cursor->Update(*row));
        EXPECT_EQ(ResultText(*cursor), "");
        EXPECT_EQ(ResultText(*point(1007)), "1007|again;");
        cursor.reset();

        // A join on the primary key: the joined table's filter is searched anew for every outer row.
        EXPECT_EQ(text(u"SELECT Q.Id, P.Name FROM Q INNER JOIN P ON P.Id = Q.PId ORDER BY Q.Id"),
                  count >= 99 ? "2|n3;4|n99;" : "2|n3;");
        EXPECT_EQ(text(u"SELECT Q.Id, P.Name FROM Q LEFT JOIN P ON P.Id = Q.PId ORDER BY Q.Id"),
                  count >= 99 ? "1|NULL;2|n3;3|NULL;4|n99;5|NULL;" : "1|NULL;2|n3;3|NULL;4|NULL;5|NULL;");
        THLVLocalStatementManager(&sales, u"INSERT INTO P VALUES (7, 'back')").Execute();
        EXPECT_EQ(text(u"SELECT Q.Id, P.Name FROM Q INNER JOIN P ON P.Id = Q.PId WHERE Q.Id <= 3 ORDER BY Q.Id"),
                  "1|back;2|n3;3|back;");
    }
}

// A live result that its caller frees goes back to its statement, whose next execution builds it anew: each
// execution shows its own ? value (given as text, NULL, a number again; on the key and on a collated column), results
// the caller still holds stay as they were (two at once, one held past later executions, one freed after its
// statement), and nothing the caller did to a freed result (a filter of its own, a locked or changed row, another
// index, static rows, other cursor columns) reaches the next one. Changes between executions show: another session's,
// a transaction rolled back, a table changed and dropped.
TEST(HLVLocalStatements, FreedResultsServeTheNextExecution)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine, u"First");
    THLVLocalDatabaseManager& sales = session.Open();
    auto secondSession = std::make_unique<TSalesSession>(engine.Engine, u"Second");
    THLVLocalDatabaseManager& other = secondSession->Open();
    const auto run = [](THLVLocalDatabaseManager& ADatabase, const String& AText) {
        THLVLocalStatementManager(&ADatabase, AText).Execute();
    };
    run(sales, u"CREATE TABLE P (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20) COLLATE ENU_CI)");
    String rows;
    for (int32_t i = 1; i <= 300; ++i)
        rows += (i > 1 ? u", (" : u"(") + IntegerToStr(i) + u", 'n" + IntegerToStr(i) + u"')";
    run(sales, u"INSERT INTO P VALUES " + rows + u", (301, NULL)");
    AddIndex(sales, u"P", u"ByName", 2);
    auto select = std::make_unique<THLVLocalStatementManager>(&sales, u"SELECT Id, Name FROM P WHERE Id = ?");
    const auto point = [&](int32_t AKey) {
        select->ParamValues().Items(0)->SetAsInteger(AKey);
        return select->Execute();
    };
    const auto text = [&](int32_t AKey) { return ResultText(*point(AKey)); };
    // The same select prepared anew, which has no result to take back.
    const auto fresh = [&](int32_t AKey) {
        return ResultText(*THLVLocalStatementManager(&sales, u"SELECT Id, Name FROM P WHERE Id = " + IntegerToStr(AKey))
                               .Execute());
    };
    for (const int32_t key : {7, 8, 300, 1, 302, 0, 7, 301})
        EXPECT_EQ(text(key), key >= 1 && key <= 300 ? std::to_string(key) + "|n" + std::to_string(key) + ";"
                             : key == 301       ? "301|NULL;"
                                                : "")
            << key;
    select->ParamValues().Items(0)->SetAsString(u"12");
    EXPECT_EQ(ResultText(*select->Execute()), "12|n12;");
    select->ParamValues().Items(0)->SetNull(true);
    EXPECT_EQ(ResultText(*select->Execute()), "");
    EXPECT_EQ(text(13), "13|n13;");
    {
        THLVLocalStatementManager byName(&sales, u"SELECT Id FROM P WHERE Name = ?");
        for (const auto& [name, found] :
             {std::pair{u"N70", "70;"}, {u"n71", "71;"}, {u"x", ""}, {nullptr, ""}, {u"N7", "7;"}}) {
            if (name == nullptr)
                byName.ParamValues().Items(0)->SetNull(true);
            else
                byName.ParamValues().Items(0)->SetAsString(name);
            EXPECT_EQ(ResultText(*byName.Execute()), found) << (name == nullptr ? "NULL" : StringToUTF8(name));
        }
    }

    // Results held by the caller.
    std::unique_ptr<THLVCursor> first = point(20);
    std::unique_ptr<THLVCursor> second = point(21);
    EXPECT_EQ(ResultText(*first), "20|n20;");
    EXPECT_EQ(ResultText(*second), "21|n21;");
    second.reset();
    EXPECT_EQ(text(22), "22|n22;");
    std::unique_ptr<THLVCursor> third = point(23);
    EXPECT_EQ(ResultText(*first), "20|n20;");
    EXPECT_EQ(ResultText(*third), "23|n23;");
    first.reset();
    EXPECT_EQ(text(24), "24|n24;");
    EXPECT_EQ(ResultText(*third), "23|n23;");
    third.reset();

    // What the caller did to a result before it freed it.
    const std::vector<std::pair<const char*, std::function<void(THLVCursor&)>>> touches = {
        {"a filter of its own",
         [](THLVCursor& ACursor) { ACursor.ActivateFilter(ACursor.CreateFilter(u"Name <> 'n30'", false, false, false)); }},
        {"a locked row",
         [](THLVCursor& ACursor) {
             std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
             ACursor.First();
             ACursor.GetCurrentRow(*row, true);
         }},
        {"a changed row",
         [](THLVCursor& ACursor) {
             std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
             ACursor.First();
             ACursor.GetCurrentRow(*row, true);
             row->Values().Items(2)->SetAsString(u"thirty");
             ACursor.Update(*row);
         }},
        {"another index", [](THLVCursor& ACursor) { ACursor.SetActiveIndexName(u"ByName"); }},
        {"static rows", [](THLVCursor& ACursor) { dynamic_cast<THLVLocalCursor&>(ACursor).SetStatic(true); }},
        {"other cursor columns", [](THLVCursor& ACursor) { ACursor.CursorColumns().Clear(); }},
    };
    for (const auto& [what, touch] : touches) {
        std::unique_ptr<THLVCursor> cursor = point(30);
        touch(*cursor);
        cursor.reset();
        EXPECT_EQ(text(30), fresh(30)) << what;
        EXPECT_EQ(text(31), "31|n31;") << what;
        // No lock of the freed result stays behind.
        EXPECT_EQ(EngineErrorOf([&] { run(other, u"UPDATE P SET Name = Name WHERE Id = 30"); }), "no error") << what;
    }
    EXPECT_EQ(fresh(30), "30|thirty;");

    // A result freed after its statement.
    std::unique_ptr<THLVCursor> orphan = point(40);
    select.reset();
    EXPECT_EQ(ResultText(*orphan), "40|n40;");
    orphan.reset();

    // Changes between executions.
    select = std::make_unique<THLVLocalStatementManager>(&sales, u"SELECT Id, Name FROM P WHERE Id = ?");
    EXPECT_EQ(text(50), "50|n50;");
    run(other, u"UPDATE P SET Name = 'fifty' WHERE Id = 50");
    EXPECT_EQ(text(50), "50|fifty;");
    run(other, u"DELETE FROM P WHERE Id = 50");
    EXPECT_EQ(text(50), "");
    run(other, u"INSERT INTO P VALUES (50, 'back'), (500, 'new')");
    EXPECT_EQ(text(50), "50|back;");
    EXPECT_EQ(text(500), "500|new;");
    sales.StartTransaction({}, -1);
    run(sales, u"INSERT INTO P VALUES (600, 'pending')");
    EXPECT_EQ(text(600), "600|pending;");
    sales.Rollback();
    EXPECT_EQ(text(600), "");
    EXPECT_EQ(text(60), "60|n60;");
    // (The other session holds the table open: it goes before the table is changed.)
    secondSession.reset();
    run(sales, u"ALTER TABLE P ADD COLUMN Qty INTEGER");
    EXPECT_EQ(text(60), "60|n60;");
    EXPECT_EQ(text(61), "61|n61;");
    EXPECT_EQ(EngineErrorOf([&] { run(sales, u"DROP TABLE P"); }), "no error");
    EXPECT_NE(EngineErrorOf([&] { point(60); }), "no error");
}

// Range selects over the primary key with ? bounds, executed again and again: the rows in key order both ways and
// their count, for closed and open bounds, bounds on either side, empty ranges, ranges past either end of the keys
// and of the whole numbers, and NULL bounds (no row).
TEST(HLVLocalStatements, RangeSelectsByPrimaryKey)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE P (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))").Execute();
    // Keys -3 to 300 without the multiples of 7, inserted out of order.
    std::vector<int32_t> keys;
    String rows;
    for (int32_t i = 300; i >= -3; --i)
        if (i % 7 != 0) {
            keys.insert(keys.begin(), i);
            rows += (rows.empty() ? u"(" : u", (") + IntegerToStr(i) + u", 'n')";
        }
    THLVLocalStatementManager(&sales, u"INSERT INTO P VALUES " + rows).Execute();
    constexpr int32_t Min = INT32_MIN, Max = INT32_MAX;
    struct TCase {
        const char16_t* Condition;
        // The keys it lets through.
        std::function<bool(int32_t, int32_t, int32_t)> Holds;
    };
    const std::vector<TCase> cases = {
        {u"Id BETWEEN ? AND ?", [](int32_t k, int32_t a, int32_t b) { return a <= k && k <= b; }},
        {u"Id > ? AND Id < ?", [](int32_t k, int32_t a, int32_t b) { return a < k && k < b; }},
        {u"Id >= ?", [](int32_t k, int32_t a, int32_t) { return k >= a; }},
        {u"Id > ?", [](int32_t k, int32_t a, int32_t) { return k > a; }},
        {u"? > Id", [](int32_t k, int32_t a, int32_t) { return a > k; }},
        {u"Id <= ?", [](int32_t k, int32_t a, int32_t) { return k <= a; }},
        {u"? <= Id", [](int32_t k, int32_t a, int32_t) { return a <= k; }}};
    const std::vector<std::pair<int32_t, int32_t>> bounds = {
        {10, 20}, {14, 14}, {13, 13}, {20, 10}, {-10, 2}, {290, 400}, {301, 500}, {-50, -4},
        {Min, Max}, {Max, Max}, {Min, Min}, {Max, Min}, {0, 0}, {-3, 300}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(StringToUTF8(c.Condition));
        THLVLocalStatementManager select(&sales, u"SELECT Id FROM P WHERE " + String(c.Condition));
        const int32_t params = select.ParamValues().Count();
        for (const auto& [a, b] : bounds) {
            SCOPED_TRACE(std::to_string(a) + ".." + std::to_string(b));
            select.ParamValues().Items(0)->SetAsInteger(a);
            if (params > 1)
                select.ParamValues().Items(1)->SetAsInteger(b);
            std::string expected, backwards;
            int32_t count = 0;
            for (int32_t key : keys)
                if (c.Holds(key, a, b)) {
                    expected += std::to_string(key) + ";";
                    backwards = std::to_string(key) + ";" + backwards;
                    ++count;
                }
            std::unique_ptr<THLVCursor> cursor = select.Execute();
            EXPECT_EQ(cursor->RowCount(), count);
            EXPECT_EQ(ResultText(*cursor), expected);
            std::string reverse;
            std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
            for (cursor->Last(); !cursor->BoF(); cursor->Prior()) {
                cursor->ReadCurrentRow(*row);
                const int32_t id = cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position();
                reverse += StringToUTF8(row->Values().Items(id)->AsString()) + ";";
            }
            EXPECT_EQ(reverse, backwards);
        }
        // A NULL bound lets no row through.
        select.ParamValues().Items(0)->SetNull(true);
        if (params > 1)
            select.ParamValues().Items(1)->SetAsInteger(5);
        std::unique_ptr<THLVCursor> cursor = select.Execute();
        EXPECT_EQ(cursor->RowCount(), 0);
        EXPECT_EQ(ResultText(*cursor), "");
    }
}

// Aggregates and changes over a range of a secondary index's column, which may walk that index instead of the
// primary key when the range is narrow: the same answers as the statement that cannot (a second condition keeps the
// default order), for narrow, wide, empty and reversed bounds, executed again in turn.
TEST(HLVLocalStatements, RangeOfASecondaryIndexInAnyOrder)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&sales, AText).Execute(); };
    run(u"CREATE TABLE Q (Id INTEGER NOT NULL PRIMARY KEY, B INTEGER, A INTEGER)");
    run(u"CREATE INDEX QB ON Q (B)");
    // 2,000 rows, about three a B value, B unrelated to the key order.
    String rows;
    for (int32_t i = 1; i <= 2000; ++i)
        rows += (rows.empty() ? u"(" : u", (") + IntegerToStr(i) + u", " + IntegerToStr(i * 37 % 700) + u", " +
                IntegerToStr(i % 13) + u")";
    run(u"INSERT INTO Q VALUES " + rows);
    const std::vector<std::pair<int32_t, int32_t>> bounds = {{10, 20}, {0, 500}, {5, 5}, {20, 10}, {699, 800},
                                                             {-5, 1}, {100, 111}, {0, 699}, {300, 303}};
    THLVLocalStatementManager anyOrder(&sales, u"SELECT COUNT(*), SUM(A), MIN(Id), MAX(Id) FROM Q WHERE B BETWEEN ? AND ?");
    THLVLocalStatementManager keyOrder(
        &sales, u"SELECT COUNT(*), SUM(A), MIN(Id), MAX(Id) FROM Q WHERE B BETWEEN ? AND ? AND Id > ?");
    THLVLocalStatementManager update(&sales, u"UPDATE Q SET A = A + 1 WHERE B BETWEEN ? AND ?");
    THLVLocalStatementManager updateKeyOrder(&sales, u"UPDATE Q SET A = A + 1 WHERE B BETWEEN ? AND ? AND Id > ?");
    const auto bind = [](THLVLocalStatementManager& AStatement, int32_t ALow, int32_t AHigh) {
        AStatement.ParamValues().Items(0)->SetAsInteger(ALow);
        AStatement.ParamValues().Items(1)->SetAsInteger(AHigh);
        if (AStatement.ParamValues().Count() > 2)
            AStatement.ParamValues().Items(2)->SetAsInteger(-1);
    };
    const auto everyRow = [&] {
        return ResultText(*THLVLocalStatementManager(&sales, u"SELECT Id, A FROM Q ORDER BY Id").Execute());
    };
    for (const auto& [low, high] : bounds) {
        SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
        bind(anyOrder, low, high);
        bind(keyOrder, low, high);
        EXPECT_EQ(ResultText(*anyOrder.Execute()), ResultText(*keyOrder.Execute()));
        // The same change made both ways (the second on a copy's state) leaves the same rows.
        bind(update, low, high);
        update.Execute();
        const int32_t changed = update.GetAffectedRowCount();
        const std::string afterOne = everyRow();
        run(u"UPDATE Q SET A = A - 1 WHERE B BETWEEN " + IntegerToStr(low) + u" AND " + IntegerToStr(high));
        bind(updateKeyOrder, low, high);
        updateKeyOrder.Execute();
        EXPECT_EQ(updateKeyOrder.GetAffectedRowCount(), changed);
        EXPECT_EQ(everyRow(), afterOne);
    }
    // A plain SELECT keeps the key order.
    THLVLocalStatementManager plain(&sales, u"SELECT Id FROM Q WHERE B BETWEEN ? AND ?");
    bind(plain, 10, 12);
    std::string expected;
    for (int32_t i = 1; i <= 2000; ++i)
        if (i * 37 % 700 >= 10 && i * 37 % 700 <= 12)
            expected += std::to_string(i) + ";";
    EXPECT_EQ(ResultText(*plain.Execute()), expected);
    THLVLocalStatementManager remove(&sales, u"DELETE FROM Q WHERE B BETWEEN ? AND ?");
    bind(remove, 10, 12);
    remove.Execute();
    EXPECT_EQ(remove.GetAffectedRowCount(), static_cast<int32_t>(std::count(expected.begin(), expected.end(), ';')));
    EXPECT_EQ(ResultText(*plain.Execute()), "");
}

// A prepared query built into a result table fills the same table again once its caller let the last result go; a
// result still held keeps its rows, and a changed catalog gets a new table.
TEST(HLVLocalStatements, ResultTablesFilledAgainOnlyWhenTheLastResultIsGone)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&sales, AText).Execute(); };
    run(u"CREATE TABLE R (Id INTEGER NOT NULL PRIMARY KEY, B INTEGER)");
    String rows;
    for (int32_t i = 1; i <= 300; ++i)
        rows += (rows.empty() ? u"(" : u", (") + IntegerToStr(i) + u", " + IntegerToStr(i % 30) + u")";
    run(u"INSERT INTO R VALUES " + rows);
    // Aggregates (one row) and computed columns (rows kept as images in memory).
    THLVLocalStatementManager count(&sales, u"SELECT COUNT(*), SUM(Id) FROM R WHERE B BETWEEN ? AND ?");
    THLVLocalStatementManager computed(&sales, u"SELECT Id, B * 2 FROM R WHERE B BETWEEN ? AND ?");
    const auto expected = [](int32_t ALow, int32_t AHigh, bool AAggregate) {
        int32_t n = 0, sum = 0;
        std::string text;
        for (int32_t i = 1; i <= 300; ++i)
            if (i % 30 >= ALow && i % 30 <= AHigh) {
                ++n;
                sum += i;
                text += std::to_string(i) + "|" + std::to_string(i % 30 * 2) + ";";
            }
        return AAggregate ? std::to_string(n) + "|" + std::to_string(sum) + ";" : text;
    };
    for (THLVLocalStatementManager* statement : {&count, &computed}) {
        const bool aggregate = statement == &count;
        const auto execute = [&](int32_t ALow, int32_t AHigh) {
            statement->ParamValues().Items(0)->SetAsInteger(ALow);
            statement->ParamValues().Items(1)->SetAsInteger(AHigh);
            return statement->Execute();
        };
        std::unique_ptr<THLVCursor> held = execute(1, 2);
        EXPECT_EQ(ResultText(*execute(3, 5)), expected(3, 5, aggregate)); // a new table: the first is held
        EXPECT_EQ(ResultText(*held), expected(1, 2, aggregate));
        held.reset();
        for (const auto& [low, high] : std::vector<std::pair<int32_t, int32_t>>{{7, 7}, {0, 29}, {2, 4}})
            EXPECT_EQ(ResultText(*execute(low, high)), expected(low, high, aggregate)) << low << ".." << high;
        run(aggregate ? u"ALTER TABLE R ADD COLUMN C INTEGER" : u"ALTER TABLE R ADD COLUMN D INTEGER");
        EXPECT_EQ(ResultText(*execute(4, 6)), expected(4, 6, aggregate));
        held = execute(10, 11);
        EXPECT_EQ(ResultText(*execute(12, 12)), expected(12, 12, aggregate));
        EXPECT_EQ(ResultText(*held), expected(10, 11, aggregate));
    }
}

// A closing cursor leaves its copies of the table's definition (columns, bookmark columns, indexes) and the key
// objects of its ranges to the next cursor on the table. Kept statements, executed again and again with other ?
// values, give the rows of new statements (which start from the same copies) and the expected rows: keys that find
// a row and none, NULLs, a collated and descending index, all rows; after the table gains a column and after an
// index is dropped and another made, the copies of the old definition are not used.
TEST(HLVLocalStatements, CursorsTakeOverTheDefinitionOfClosedCursors)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE D (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(10) COLLATE "
                                      u"ENU_CI, Amount INTEGER)")
        .Execute();
    THLVLocalStatementManager(&sales, u"INSERT INTO D VALUES (1, 'Ann', 10), (2, 'bob', NULL), (3, NULL, 30), "
                                      u"(4, 'ANN', 10), (5, 'Cy', 50)")
        .Execute();
    THLVLocalStatementManager(&sales, u"CREATE INDEX ByName ON D (Name DESC)").Execute();
    struct TCase {
        const char16_t* Text;
        // The ? value ("NULL": NULL; none for a statement without one) and the rows expected.
        std::vector<std::pair<const char*, std::string>> Runs;
    };
    const std::vector<TCase> cases = {
        {u"SELECT Id, Name FROM D WHERE Id = ?",
         {{"2", "2|bob;"}, {"99", ""}, {"5", "5|Cy;"}, {"NULL", ""}, {"3", "3|NULL;"}}},
        {u"SELECT Name, Amount FROM D WHERE Amount = ?", {{"10", "ANN|10;Ann|10;"}, {"NULL", ""}, {"20", ""}}},
        {u"SELECT Id FROM D WHERE Name = ?", {{"ann", "1;4;"}, {"BOB", "2;"}, {"NULL", ""}, {"zed", ""}}},
        {u"SELECT Name FROM D ORDER BY Name DESC, Id", {{nullptr, "Cy;bob;Ann;ANN;NULL;"}}},
        {u"SELECT * FROM D WHERE Id = ?", {{"1", "1|Ann|10;"}, {"4", "4|ANN|10;"}}},
    };
    // Rows in their order for ORDER BY, else sorted.
    const auto run = [](THLVLocalStatementManager& AStatement, const char* AValue, bool AOrdered) {
        if (AValue != nullptr && std::string(AValue) == "NULL")
            AStatement.ParamValues().Items(0)->SetNull(true);
        else if (AValue != nullptr && std::isdigit(static_cast<unsigned char>(AValue[0])))
            AStatement.ParamValues().Items(0)->SetAsInteger(std::stoi(AValue));
        else if (AValue != nullptr)
            AStatement.ParamValues().Items(0)->SetAsString(UTF8ToString(AValue));
        const std::string text = ResultText(*AStatement.Execute());
        if (AOrdered)
            return text;
        std::vector<std::string> rows;
        for (size_t at = 0, end; (end = text.find(';', at)) != std::string::npos; at = end + 1)
            rows.push_back(text.substr(at, end - at + 1));
        std::sort(rows.begin(), rows.end());
        std::string sorted;
        for (const std::string& row : rows)
            sorted += row;
        return sorted;
    };
    const auto check = [&](const char* AStep, const std::string& AExtra) {
        SCOPED_TRACE(AStep);
        for (const TCase& item : cases) {
            THLVLocalStatementManager kept(&sales, item.Text);
            for (int32_t round = 0; round < 3; ++round)
                for (const auto& [value, rows] : item.Runs) {
                    const bool all = String(item.Text).find(u"SELECT *") != String::npos;
                    std::string expected = rows;
                    if (all && !AExtra.empty())
                        for (size_t at = expected.find(';'); at != std::string::npos; at = expected.find(';', at + 1)) {
                            expected.insert(at, AExtra);
                            at += AExtra.size();
                        }
                    THLVLocalStatementManager fresh(&sales, item.Text);
                    const bool ordered = String(item.Text).find(u"ORDER BY") != String::npos;
                    EXPECT_EQ(run(kept, value, ordered), expected) << StringToUTF8(item.Text);
                    EXPECT_EQ(run(fresh, value, ordered), expected) << StringToUTF8(item.Text);
                }
        }
    };
    check("as made", "");
    // The table manager holds the copies of the last cursor that closed.
    THLVTableManager* manager = sales.OpenTableManager(sales.FindSchemaTable(u"D"));
    const int32_t characterSet = manager->EngineManager()->Settings().CharacterSet();
    std::unique_ptr<THLVCursorDefinition> kept = manager->TakeSpareDefinition(characterSet);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Columns->Count(), manager->Table()->Columns().Count());
    manager->KeepSpareDefinition(std::move(kept));
    THLVLocalStatementManager(&sales, u"ALTER TABLE D ADD COLUMN Note VARCHAR(5)").Execute();
    check("after a new column", "|NULL");
    THLVLocalStatementManager(&sales, u"DROP INDEX ByName FROM D").Execute();
    THLVLocalStatementManager(&sales, u"CREATE INDEX ByAmount ON D (Amount)").Execute();
    THLVLocalStatementManager(&sales, u"CREATE INDEX ByName ON D (Name DESC)").Execute();
    check("after the indexes changed", "|NULL");
}

// A row change that fails (here a duplicate key of a unique index) aborts the statement's batch: no row of it stays
// changed, the error reaches the caller, and the table takes the next statement.
TEST(HLVLocalStatements, AFailedChangeAbortsTheBatch)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    AddIndex(sales, u"T1", u"UniqueAmount", 2, false, HLV_INDEX_UNIQUE);
    THLVLocalStatementManager(&sales, u"INSERT INTO T1 VALUES ('Ann', 1), ('Bob', 2), ('Cy', 3)").Execute();
    const auto rows = [&] {
        THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"T1")), u"Reader", true, false);
        return CursorRows(cursor);
    };
    EXPECT_EQ(EngineErrorOf([&] { THLVLocalStatementManager(&sales, u"UPDATE T1 SET Amount = 7").Execute(); })
                  .substr(0, 4),
              "1004");
    EXPECT_EQ(rows(), "Ann=1;Bob=2;Cy=3;");
    THLVLocalStatementManager update(&sales, u"UPDATE T1 SET Amount = Amount + 10");
    update.Execute();
    EXPECT_EQ(update.GetAffectedRowCount(), 3);
    EXPECT_EQ(rows(), "Ann=11;Bob=12;Cy=13;");
    // A multi-row INSERT (and INSERT ... SELECT) one of whose rows is refused leaves none of its rows.
    EXPECT_EQ(EngineErrorOf([&] {
                  THLVLocalStatementManager(&sales, u"INSERT INTO T1 VALUES ('Di', 20), ('Ed', 21), ('Fay', 12)").Execute();
              }).substr(0, 4),
              "1004");
    EXPECT_EQ(EngineErrorOf([&] {
                  THLVLocalStatementManager(&sales, u"INSERT INTO T1 SELECT Name, CASE WHEN Amount = 13 THEN 11 ELSE Amount + 20 END "
                                                   u"FROM T1 ORDER BY Amount").Execute();
              }).substr(0, 4),
              "1004");
    EXPECT_EQ(rows(), "Ann=11;Bob=12;Cy=13;");
}

// Rows deleted in a transaction keep a lock each until the commit (rows inserted under the transaction lock keep
// none: nobody else can reach them). The work of taking and giving back those locks must not grow with the number
// already held (it once scanned every held range, which made a 100,000-row insert take minutes): the lock table's
// steps per row stay a few for 1,600 rows, and the commit gives each lock back in a step or two. (The DELETE's rows
// are locked one by one until the locks become spans, then a run of its planned rows at a time.)
TEST(HLVLocalStatements, RowLockWorkPerRowStaysFlatInATransaction)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalStatementManager insert(&sales, u"INSERT INTO T1 VALUES (?, ?)");
    constexpr int32_t Rows = 1600;
    sales.StartTransaction({}, -1);
    int64_t before = FileRangeLockSteps();
    for (int32_t i = 0; i < Rows; ++i) {
        insert.ParamValues().Items(0)->SetAsString(u"row" + IntegerToStr(i));
        insert.ParamValues().Items(1)->SetAsInteger(i);
        insert.Execute();
    }
    EXPECT_LT(static_cast<double>(FileRangeLockSteps() - before) / Rows, 0.1);
    sales.Commit(true, false);
    sales.StartTransaction({}, -1);
    before = FileRangeLockSteps();
    THLVLocalStatementManager remove(&sales, u"DELETE FROM T1");
    remove.Execute();
    EXPECT_EQ(remove.GetAffectedRowCount(), Rows);
    const double perRow = static_cast<double>(FileRangeLockSteps() - before) / Rows;
    EXPECT_GT(perRow, 0.1);
    EXPECT_LE(perRow, 8.0);
    before = FileRangeLockSteps();
    sales.Commit(true, false);
    EXPECT_LE(static_cast<double>(FileRangeLockSteps() - before) / Rows, 4.0);
    THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"T1")), u"Reader", true, false);
    EXPECT_EQ(cursor.RowCount(), 0);
}

// Prepared UPDATEs and DELETEs by key and by range, run again and again in any mix: rows changed by number leave
// the cursor's index position to the next placing, so a change of the key itself (by key), of the indexed column a
// range walks (by range) and reads between executions must all see the rows as a plain model has them, inside a
// transaction (with enough row locks to hold ranges) and outside one.
TEST(HLVLocalStatements, RepeatedChangesByKeyAndRangeMatchAModel)
{
    for (const bool inTransaction : {true, false}) {
        SCOPED_TRACE(inTransaction);
        TTempDir dir;
        TEngine engine(dir.Path());
        TSalesSession session(engine.Engine);
        THLVLocalDatabaseManager& sales = session.Open();
        THLVLocalStatementManager(&sales, u"CREATE TABLE K (Id INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER)")
            .Execute();
        THLVLocalStatementManager(&sales, u"CREATE INDEX KB ON K (B)").Execute();
        std::map<int32_t, std::pair<int32_t, int32_t>> model;
        constexpr int32_t Null = INT32_MIN; // (A is NULL)
        const auto text = [](int32_t AValue) { return AValue == Null ? std::string("NULL") : std::to_string(AValue); };
        {
            THLVLocalStatementManager insert(&sales, u"INSERT INTO K VALUES (?, ?, ?)");
            for (int32_t id = 1; id <= 300; ++id) {
                model[id] = {id % 13, id * 7 % 300};
                insert.ParamValues().Items(0)->SetAsInteger(id);
                insert.ParamValues().Items(1)->SetAsInteger(model[id].first);
                insert.ParamValues().Items(2)->SetAsInteger(model[id].second);
                insert.Execute();
            }
        }
        THLVLocalStatementManager setA(&sales, u"UPDATE K SET A = ? WHERE Id = ?");
        THLVLocalStatementManager moveKey(&sales, u"UPDATE K SET Id = Id + 1000 WHERE Id = ?");
        THLVLocalStatementManager shiftB(&sales, u"UPDATE K SET B = B + 3, A = A + 1 WHERE B BETWEEN ? AND ?");
        THLVLocalStatementManager remove(&sales, u"DELETE FROM K WHERE Id = ?");
        THLVLocalStatementManager point(&sales, u"SELECT A, B FROM K WHERE Id = ?");
        const auto modelText = [&] {
            std::string result;
            for (const auto& [id, values] : model)
                result += std::to_string(id) + "|" + text(values.first) + "|" + std::to_string(values.second) + ";";
            return result;
        };
        const auto tableText = [&] {
            return ResultText(*THLVLocalStatementManager(&sales, u"SELECT Id, A, B FROM K ORDER BY Id").Execute());
        };
        if (inTransaction)
            sales.StartTransaction({}, -1);
        std::mt19937 random(29);
        for (int32_t step = 0; step < 400; ++step) {
            const auto id = static_cast<int32_t>(random() % 1200) + 1;
            const auto value = static_cast<int32_t>(random() % 300);
            int32_t expected = 0;
            THLVLocalStatementManager* statement = nullptr;
            switch (random() % 6) {
            case 0:
            case 1:
                // (Now and then NULL, which the next value replaces.)
                setA.ParamValues().Items(0)->SetAsInteger(value);
                if (value % 11 == 0)
                    setA.ParamValues().Items(0)->SetNull(true);
                setA.ParamValues().Items(1)->SetAsInteger(id);
                if (const auto row = model.find(id); row != model.end()) {
                    row->second.first = value % 11 == 0 ? Null : value;
                    expected = 1;
                }
                statement = &setA;
                break;
            case 2:
                moveKey.ParamValues().Items(0)->SetAsInteger(id);
                if (const auto row = model.find(id); row != model.end() && model.count(id + 1000) == 0) {
                    model[id + 1000] = row->second;
                    model.erase(id);
                    expected = 1;
                } else if (row != model.end())
                    continue; // (the new key is taken: a key violation, not what this test is about)
                statement = &moveKey;
                break;
            case 3:
                shiftB.ParamValues().Items(0)->SetAsInteger(value);
                shiftB.ParamValues().Items(1)->SetAsInteger(value + 9);
                for (auto& [key, values] : model)
                    if (values.second >= value && values.second <= value + 9) {
                        values.second += 3;
                        values.first += values.first == Null ? 0 : 1;
                        ++expected;
                    }
                statement = &shiftB;
                break;
            case 4:
                remove.ParamValues().Items(0)->SetAsInteger(id);
                expected = static_cast<int32_t>(model.erase(id));
                statement = &remove;
                break;
            default: {
                point.ParamValues().Items(0)->SetAsInteger(id);
                const auto row = model.find(id);
                EXPECT_EQ(ResultText(*point.Execute()),
                          row == model.end() ? std::string()
                                             : text(row->second.first) + "|" + std::to_string(row->second.second) + ";")
                    << step;
                continue;
            }
            }
            statement->Execute();
            ASSERT_EQ(statement->AffectedRowCount(), expected) << step;
            if (step % 100 == 0) {
                ASSERT_EQ(tableText(), modelText()) << step;
            }
        }
        if (inTransaction)
            sales.Commit(true, false);
        EXPECT_EQ(tableText(), modelText());
    }
}

// Conditions of plain shapes on a table without indexes (a column compared with constants either way round,
// BETWEEN, LIKE, their negations, IN a list of constants and AND of them) are tested on the rows without the evaluator's set-up: they give the
// rows sqlite3 gives, NULLs included, and a prepared one reads its ? anew at each execution, with the rows of the
// same condition in a shape only the evaluator answers.
TEST(HLVLocalStatements, PlainRowConditionsMatchSqlite)
{
    TSeededTables tables;
    // (Grouped, so that each gives a result table of its own.)
    tables.Check({
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Amount BETWEEN 2 AND 4 GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Amount NOT BETWEEN 2 AND 4 GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE 3 < Amount GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE 'b' >= Name AND Amount <> 3 GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Name LIKE '%b%' AND Amount <= 5 GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Name NOT LIKE 'c%' GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Name NOT LIKE 'b!%' ESCAPE '!' GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Name BETWEEN 'b' AND 'c' AND Amount > 0 GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Amount IN (5, 1, 3) GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Amount IN (2, 4) AND Name IN ('a', 'c') GROUP BY Name", false},
    });
    THLVLocalStatementManager plain(&tables.Sales,
                                    u"SELECT Name, Amount FROM L WHERE Amount BETWEEN ? AND ? AND Name LIKE ?");
    THLVLocalStatementManager general(
        &tables.Sales, u"SELECT Name, Amount FROM L WHERE Amount BETWEEN ? AND ? AND Name LIKE ? OR Amount + 0 = -1");
    struct TBounds {
        int32_t Low, High;
        const char16_t* Pattern;
    };
    size_t found = 0;
    for (const TBounds& bounds : {TBounds{1, 3, u"%a%"}, {0, 6, u"_"}, {4, 2, u"%"}, {2, 2, u"b"}, {0, 9, u"%"}}) {
        for (THLVLocalStatementManager* statement : {&plain, &general}) {
            statement->ParamValues().Items(0)->SetAsInteger(bounds.Low);
            statement->ParamValues().Items(1)->SetAsInteger(bounds.High);
            statement->ParamValues().Items(2)->SetAsString(bounds.Pattern);
        }
        const std::vector<std::string> rows = Lines(ResultText(*plain.Execute()), false);
        EXPECT_EQ(rows, Lines(ResultText(*general.Execute()), false)) << bounds.Low << " " << bounds.High;
        found += rows.size();
    }
    EXPECT_GT(found, 20u);
    // A constant of another type than its column, case in LIKE, either side, and ? set to NULL: the same rows (or the
    // same error) as the shape only the evaluator answers.
    const auto outcome = [&](const String& ACondition, bool ANullParameter) {
        std::string rows;
        const std::string error = EngineErrorOf([&] {
            THLVLocalStatementManager statement(&tables.Sales, u"SELECT Name, Amount FROM L WHERE " + ACondition);
            if (statement.ParamValues().Count() > 0) {
                statement.ParamValues().Items(0)->SetAsInteger(1);
                if (ANullParameter)
                    statement.ParamValues().Items(0)->SetNull(true);
            }
            const std::vector<std::string> lines = Lines(ResultText(*statement.Execute()), false);
            for (const std::string& line : lines)
                rows += line + ";";
        });
        return error + " " + rows;
    };
    for (const char16_t* condition :
         {u"Amount >= 2.5", u"Name < 'c'", u"Name LIKE 'B%'", u"Name NOT BETWEEN 'a' AND 'b' AND Amount <> 0",
          u"5 >= Amount AND 'a' < Name", u"Amount BETWEEN ? AND 5", u"? < Amount", u"Amount IN (?, 4, 2)",
          u"Amount IN (2.0, 3.5, 4)", u"Amount IN (?)", u"Name IN ('B', 'c ', ?)"})
        for (const bool nullParameter : {false, true})
            EXPECT_EQ(outcome(condition, nullParameter),
                      outcome(String(condition) + u" OR Amount + 0 = -1", nullParameter))
                << StringToUTF8(condition) << (nullParameter ? " (NULL)" : "");
}

// An engine whose row caches are small (128 KiB) and table W of Rows rows (Id i, B i * 37 mod 1000, C 'row i'),
// with an index on B when asked: a row file far larger than its cache. Reads counts the row file's reads.
struct TRowsPastTheCache {
    static constexpr int32_t Rows = 6000;
    explicit TRowsPastTheCache(bool AIndexOnB)
    {
        Engine.Engine.Close();
        Engine.Engine.Settings().SetMinimumTableBufferSize(131072);
        Engine.Engine.Open();
        Session.emplace(Engine.Engine);
        Db = &Session->Open();
        Run(u"CREATE TABLE W (Id INTEGER NOT NULL PRIMARY KEY, B INTEGER, C VARCHAR(100))");
        if (AIndexOnB)
            Run(u"CREATE INDEX WB ON W (B)");
        Db->StartTransaction({}, -1);
        THLVLocalStatementManager insert(Db, u"INSERT INTO W VALUES (?, ?, ?)");
        for (int32_t i = 1; i <= Rows; ++i) {
            insert.ParamValues().Items(0)->SetAsInteger(i);
            insert.ParamValues().Items(1)->SetAsInteger(B(i));
            insert.ParamValues().Items(2)->SetAsString(u"row " + IntegerToStr(i));
            insert.Execute();
        }
        Db->Commit(true, false);
    }
    static int32_t B(int32_t AId) { return AId * 37 % 1000; }
    // The rows the statement changed.
    int64_t Run(const String& AText)
    {
        THLVLocalStatementManager statement(Db, AText);
        statement.Execute();
        return statement.AffectedRowCount();
    }
    int64_t Reads() { return Db->FindTableManager(Db->FindSchemaTable(u"W"))->GetRowsetManager()->Reads(); }

    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    std::optional<TSalesSession> Session;
    THLVLocalDatabaseManager* Db = nullptr;
};

// A filter that no index answers walks every row of a row file larger than its cache in runs of rows, not a read
// for each (deleted rows among them), and counts the rows its condition holds for.
TEST(HLVLocalStatements, UnindexedFilterWalksReadTheRowsInRuns)
{
    TRowsPastTheCache w(false);
    const int32_t Rows = TRowsPastTheCache::Rows;
    w.Run(u"DELETE FROM W WHERE Id MOD 10 = 0");
    int32_t expected = 0;
    for (int32_t i = 1; i <= Rows; ++i)
        expected += i % 10 != 0 && w.B(i) >= 100 && w.B(i) <= 299 ? 1 : 0;
    THLVLocalStatementManager count(w.Db, u"SELECT COUNT(*) FROM W WHERE B BETWEEN ? AND ?");
    count.ParamValues().Items(0)->SetAsInteger(100);
    count.ParamValues().Items(1)->SetAsInteger(299);
    for (int round = 0; round < 2; ++round) {
        const int64_t before = w.Reads();
        EXPECT_EQ(ResultText(*count.Execute()), std::to_string(expected) + ";");
        EXPECT_LT(w.Reads() - before, Rows / 20);
    }
}

// An UPDATE and a DELETE of half the rows of a table larger than its cache, scattered over the file and found by an
// index, read the rows in runs (the search takes their numbers from the index without reading them; each row is read
// as it is changed, with its neighbours), inside a transaction and out of one: the rows changed and left are the
// model's, by the index and by a walk of the rows.
TEST(HLVLocalStatements, ChangesOfScatteredIndexedRowsReadTheRowsInRuns)
{
    for (const bool inTransaction : {true, false}) {
        SCOPED_TRACE(inTransaction);
        TRowsPastTheCache w(true);
        const int32_t Rows = TRowsPastTheCache::Rows;
        int64_t changedIds = 0;
        int32_t changed = 0;
        for (int32_t i = 1; i <= Rows; ++i)
            if (w.B(i) < 500) {
                changedIds += i;
                ++changed;
            }
        if (inTransaction)
            w.Db->StartTransaction({}, -1);
        int64_t before = w.Reads();
        EXPECT_EQ(w.Run(u"UPDATE W SET C = 'changed' WHERE B < 500"), changed);
        EXPECT_LT(w.Reads() - before, Rows / 20);
        EXPECT_EQ(ResultText(*THLVLocalStatementManager(w.Db, u"SELECT COUNT(*), SUM(Id) FROM W WHERE C = 'changed'")
                                  .Execute()),
                  std::to_string(changed) + "|" + std::to_string(changedIds) + ";");
        before = w.Reads();
        EXPECT_EQ(w.Run(u"DELETE FROM W WHERE B < 500"), changed);
        EXPECT_LT(w.Reads() - before, Rows / 20);
        if (inTransaction)
            w.Db->Commit(true, false);
        const int64_t total = static_cast<int64_t>(Rows) * (Rows + 1) / 2;
        EXPECT_EQ(ResultText(*THLVLocalStatementManager(w.Db, u"SELECT COUNT(*), SUM(Id), MIN(B) FROM W").Execute()),
                  std::to_string(Rows - changed) + "|" + std::to_string(total - changedIds) + "|500;");
        EXPECT_EQ(ResultText(*THLVLocalStatementManager(w.Db, u"SELECT COUNT(*) FROM W WHERE B < 500 OR C = 'changed'")
                                  .Execute()),
                  "0;");
    }
}

// Aggregates of one table whose filter no index answers are accumulated while the filter walks the rows: the
// numbers' own path and the evaluator's (text MIN/MAX, AVG, arithmetic over aggregates), NULLs, no row at all and
// deleted rows give what sqlite3 gives, and the same as the build that walks the filtered rows a second time (an
// item the walk does not take, ABS, keeps a query on that build). A prepared query sees each execution's ? values
// and the rows another session changed in between.
TEST(HLVLocalStatements, AggregatesAccumulateDuringTheFiltersWalk)
{
    TSeededTables tables;
    tables.Check({
        {"SELECT COUNT(*), SUM(Amount), MIN(Amount), MAX(Amount), COUNT(Amount), COUNT(Name) FROM L WHERE Amount "
         "BETWEEN 2 AND 5",
         false},
        {"SELECT COUNT(*), MIN(Name), MAX(Name), SUM(Amount) * 2 + 1 FROM L WHERE Name <> 'b'", false},
        {"SELECT COUNT(*), SUM(Amount), MIN(Name) FROM L WHERE Amount > 100", false},
        {"SELECT COUNT(Name), MAX(Amount) - MIN(Amount) FROM L WHERE Name LIKE '%a%' OR Amount IS NULL", false},
        {"SELECT COUNT(*), SUM(Amount), MAX(Name) FROM R WHERE Name = 'c'", false},
        {"SELECT COUNT(DISTINCT Amount), COUNT(DISTINCT Name), SUM(Amount) FROM L WHERE Name <> 'a'", false},
    });
    TSalesSession second(tables.Engine.Engine, u"Second");
    THLVLocalDatabaseManager& other = second.Open();
    const char16_t* const items = u"COUNT(*), SUM(Amount), AVG(Amount), MAX(Name), MAX(Amount), COUNT(Name)";
    const String from = u" FROM L WHERE Amount BETWEEN ? AND ?";
    THLVLocalStatementManager walked(&tables.Sales, u"SELECT " + String(items) + from);
    THLVLocalStatementManager built(&tables.Sales, u"SELECT " + String(items) + u", ABS(0)" + from);
    const auto both = [&](int32_t ALow, int32_t AHigh) {
        for (THLVLocalStatementManager* statement : {&walked, &built}) {
            statement->ParamValues().Items(0)->SetAsInteger(ALow);
            statement->ParamValues().Items(1)->SetAsInteger(AHigh);
        }
        const std::string rows = ResultText(*walked.Execute());
        const std::string other = ResultText(*built.Execute());
        EXPECT_EQ(rows.substr(0, rows.size() - 1) + "|0;", other) << ALow << " " << AHigh;
        return rows;
    };
    const std::string first = both(1, 4);
    EXPECT_NE(first.substr(0, 2), "0|");
    EXPECT_EQ(both(9, 12).substr(0, 7), "0|NULL|");
    const std::string wide = both(0, 6);
    EXPECT_NE(wide, first);
    // Another session's changes between executions: a new row, a changed one and deleted ones.
    THLVLocalStatementManager(&other, u"INSERT INTO L VALUES ('zz', 4)").Execute();
    THLVLocalStatementManager(&other, u"UPDATE L SET Amount = 9 WHERE Amount = 3").Execute();
    THLVLocalStatementManager(&other, u"DELETE FROM L WHERE Amount = 2").Execute();
    const std::string changed = both(1, 4);
    EXPECT_NE(changed, first);
    EXPECT_NE(changed.find("|zz|"), std::string::npos);
    EXPECT_EQ(both(2, 3).substr(0, 7), "0|NULL|");
    // A progress handler that stops the build stops both ways alike (every row reported, the stop at the third).
    tables.Session.Session.SetProgressInterval(0);
    const auto stopped = [&](THLVLocalStatementManager& AStatement) {
        int32_t reports = 0;
        tables.Session.Session.SetOnProgress([&](int32_t, bool& AContinue) { AContinue = ++reports < 3; });
        AStatement.WantProgress = true;
        AStatement.ParamValues().Items(0)->SetAsInteger(0);
        AStatement.ParamValues().Items(1)->SetAsInteger(6);
        std::unique_ptr<THLVCursor> result;
        const std::string error = EngineErrorOf([&] { result = AStatement.Execute(); });
        tables.Session.Session.SetOnProgress(nullptr);
        AStatement.WantProgress = false;
        return error + (result == nullptr ? " none" : " " + std::to_string(result->RowCount()));
    };
    EXPECT_EQ(stopped(walked), "no error none");
    EXPECT_EQ(stopped(built), "no error none");
}

// Queries built into result tables (joins, right joins, grouping with HAVING, aggregates, DISTINCT, computed
// columns, ORDER BY without an index, no FROM, UNION, EXCEPT and INTERSECT, RANGE, COUNT/MIN/MAX) give the rows
// sqlite3 gives. A prepared grouped query executed again counts afresh and reads its ? anew.
TEST(HLVLocalStatements, ResultTablesMatchSqlite)
{
    TSeededTables tables;
    tables.Check({
        {"SELECT L.Name, R.Name, L.Amount FROM L INNER JOIN R ON R.Amount = L.Amount", false},
        {"SELECT L.Name, R.Amount FROM L LEFT OUTER JOIN R ON R.Amount = L.Amount WHERE R.Amount IS NULL OR "
         "R.Amount > 3",
         false},
        {"SELECT L.Name, R.Name FROM L, R WHERE L.Amount + 4 < R.Amount", false},
        {"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount WHERE L.Amount < 4 AND R.Name <> 'a'",
         false},
        // A right outer join is turned into a left one from the other table.
        {"SELECT L.Name, R.Name, R.Amount FROM L RIGHT OUTER JOIN R ON L.Amount = R.Amount WHERE L.Name IS NULL OR "
         "L.Name = 'a'",
         false},
        {"SELECT L.Name, R.Name FROM L RIGHT JOIN R ON L.Name = R.Name AND L.Amount < R.Amount", false},
        {"SELECT Name, COUNT(*), COUNT(Amount), SUM(Amount), MIN(Amount), MAX(Amount) FROM L GROUP BY Name", false},
        {"SELECT Name, COUNT(DISTINCT Amount) FROM L WHERE Amount > 1 GROUP BY Name HAVING COUNT(*) > 2", false},
        {"SELECT R.Name, COUNT(*), SUM(L.Amount) FROM L INNER JOIN R ON R.Amount = L.Amount GROUP BY R.Name "
         "ORDER BY R.Name",
         true},
        {"SELECT DISTINCT Amount FROM L", false},
        {"SELECT DISTINCT L.Name, R.Name FROM L, R WHERE L.Amount < R.Amount", false},
        {"SELECT Name, Amount FROM L WHERE Amount IS NOT NULL AND Name IS NOT NULL ORDER BY Amount DESC, Name", true},
        {"SELECT Amount * 2 + 1 AS X, Name FROM L WHERE Name <> 'a' AND Amount IS NOT NULL ORDER BY X, Name", true},
        {"SELECT COUNT(*), SUM(Amount), COUNT(Name) FROM L WHERE Amount > 100", false},
        {"SELECT COUNT(*), MAX(Name), MIN(Amount) FROM L", false},
        {"SELECT 1 + 2", false},
        // COUNT(*) and MIN or MAX of an indexed column are answered from the table's cursor (NULLs passed over).
        {"SELECT COUNT(*) FROM L", false},
        {"SELECT COUNT(*) FROM R WHERE Amount > 2", false},
        {"SELECT MAX(Amount) FROM R", false},
        {"SELECT MIN(Amount) FROM R WHERE Name <> 'a'", false},
        {"SELECT MIN(Amount) FROM R WHERE Amount > 100", false},
        {"SELECT COUNT(*) FROM L WHERE Amount + 1 > 3", false},
        {"SELECT Name FROM L UNION SELECT Name FROM R", false},
        {"SELECT Name, Amount FROM L UNION ALL SELECT Name, Amount FROM R WHERE Amount > 3", false},
        {"SELECT Amount FROM L EXCEPT SELECT Amount FROM R WHERE Name <> 'a'", false},
        {"SELECT Name, Amount FROM R INTERSECT SELECT Name, Amount FROM L", false},
        {"SELECT Amount FROM L EXCEPT ALL SELECT Amount FROM R", false},
        {"SELECT Name FROM L INTERSECT ALL SELECT Name FROM R WHERE Amount > 2", false},
        // Chains group left to right, INTERSECT too; a distinct operator after UNION ALL drops the duplicates of
        // the result so far, and an EXCEPT ALL operand keeps its own.
        {"SELECT Amount FROM L EXCEPT SELECT Amount FROM R WHERE Name = 'a' UNION SELECT Amount FROM R WHERE Name = 'b'",
         false},
        {"SELECT Name FROM L UNION ALL SELECT Name FROM R INTERSECT SELECT Name FROM R WHERE Amount > 3", false},
        {"SELECT Name, Amount FROM L UNION ALL SELECT Name, Amount FROM R EXCEPT SELECT Name, Amount FROM R WHERE "
         "Amount < 3",
         false},
        {"SELECT Amount FROM L INTERSECT SELECT Amount FROM R UNION ALL SELECT Amount FROM R WHERE Name = 'c'", false},
        {"SELECT Name FROM R UNION SELECT Name FROM L WHERE Amount > 4 EXCEPT SELECT Name FROM L WHERE Amount < 2 "
         "INTERSECT SELECT Name FROM R WHERE Amount IS NOT NULL",
         false},
        {"SELECT Amount FROM L EXCEPT ALL SELECT Amount FROM R UNION SELECT Amount FROM R WHERE Name = 'd'", false},
        {"SELECT Name FROM L UNION ALL SELECT Name FROM R EXCEPT ALL SELECT Name FROM L WHERE Amount > 2", false},
        // A parenthesized operand merges its own chain first.
        {"SELECT Amount FROM L EXCEPT (SELECT Amount FROM R WHERE Name = 'a' UNION SELECT Amount FROM R WHERE "
         "Name = 'b')",
         false,
         "SELECT Amount FROM L EXCEPT SELECT Amount FROM R WHERE Name = 'a' EXCEPT SELECT Amount FROM R WHERE Name = 'b'"},
        // RANGE over built results: rows N to M of the result's order (LIMIT and OFFSET for sqlite3).
        {"SELECT Name, Amount FROM L WHERE Amount IS NOT NULL AND Name IS NOT NULL ORDER BY Amount, Name RANGE 3 TO 7",
         true,
         "SELECT Name, Amount FROM L WHERE Amount IS NOT NULL AND Name IS NOT NULL ORDER BY Amount, Name LIMIT 5 "
         "OFFSET 2"},
        {"SELECT Name, COUNT(*) FROM L GROUP BY Name ORDER BY Name RANGE 2", true,
         "SELECT Name, COUNT(*) FROM L GROUP BY Name ORDER BY Name LIMIT -1 OFFSET 1"},
        {"SELECT DISTINCT Amount FROM R ORDER BY Amount DESC RANGE 0 TO 2", true,
         "SELECT DISTINCT Amount FROM R ORDER BY Amount DESC LIMIT 2"}});

    // A prepared grouped query runs again: its groups count afresh, with the ? value of each execution.
    THLVLocalStatementManager grouped(&tables.Sales,
                                      u"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Amount >= ? GROUP BY Name");
    const auto model1 = [&](int32_t AFrom) {
        std::map<std::string, std::pair<int, int>> groups;
        std::istringstream in(tables.RowsText);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string table, name, amount;
            fields >> table >> name >> amount;
            if (table != "L" || amount == "NULL" || std::stoi(amount) < AFrom)
                continue;
            auto& [count, sum] = groups[name];
            ++count;
            sum += std::stoi(amount);
        }
        std::vector<std::string> result;
        for (const auto& [name, group] : groups)
            result.push_back(name + "|" + std::to_string(group.first) + "|" + std::to_string(group.second));
        std::sort(result.begin(), result.end());
        return result;
    };
    for (int32_t from : {3, 0, 3}) {
        grouped.ParamValues().Items(0)->SetAsInteger(from);
        EXPECT_EQ(Lines(ResultText(*grouped.Execute()), false), model1(from)) << from;
    }
}

// IN lists of constants (whole numbers and text, a NULL among them, NOT IN) in a filter give the rows sqlite3 gives;
// a prepared query whose list holds a ? (its live result's condition then holds the value as a constant) reads the
// value of each execution, as a new statement does, with one ? or several beside a constant expression.
TEST(HLVLocalStatements, InListsOfConstantsMatchSqlite)
{
    TSeededTables tables;
    tables.Check({
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Amount IN (5, 1, 3, 1) GROUP BY Name", false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Amount IN (6, CAST(NULL AS INTEGER)) OR Name IN ('b', 'd') "
         "GROUP BY Name",
         false},
        {"SELECT Name, COUNT(*), SUM(Amount) FROM L WHERE Amount NOT IN (2, 4) AND Name NOT IN ('a', 'zz') GROUP BY "
         "Name",
         false},
        {"SELECT DISTINCT Amount FROM L WHERE Amount IN (0, 2, 4, 6) OR Amount IS NULL", false},
    });
    THLVLocalDatabaseManager& sales = tables.Sales;
    THLVLocalStatementManager prepared(&sales, u"SELECT Name, Amount FROM L WHERE Amount IN (?, 6, 1)");
    for (const char16_t* value : {u"3", u"0", u"3", u"NULL"}) {
        const bool null = String(value) == u"NULL";
        const String fresh = u"SELECT Name, Amount FROM L WHERE Amount IN (" +
                             (null ? String(u"CAST(NULL AS INTEGER)") : String(value)) + u", 6, 1)";
        if (null)
            prepared.ParamValues().Items(0)->SetNull(true);
        else
            SetParams(prepared, {value});
        EXPECT_EQ(Lines(ResultText(*prepared.Execute()), false),
                  Lines(ResultText(*THLVLocalStatementManager(&sales, fresh).Execute()), false))
            << StringToUTF8(value);
    }
    // Two ? and a constant expression in one list, executed again and again with other values (the same pair twice
    // in a row, then others): each execution reads its own values.
    THLVLocalStatementManager pair(&sales, u"SELECT Name, Amount FROM L WHERE Amount IN (?, 2 * 3, ?)");
    for (const auto& [first, second] : {std::pair{u"1", u"3"}, {u"1", u"3"}, {u"3", u"0"}, {u"2", u"2"}, {u"5", u"1"}}) {
        SetParams(pair, {first, second});
        const String fresh = u"SELECT Name, Amount FROM L WHERE Amount IN (" + String(first) + u", 2 * 3, " +
                             String(second) + u")";
        EXPECT_EQ(Lines(ResultText(*pair.Execute()), false),
                  Lines(ResultText(*THLVLocalStatementManager(&sales, fresh).Execute()), false))
            << StringToUTF8(first) << "," << StringToUTF8(second);
    }
}

namespace {

// The statement AForm with every @ standing for ATable (a table's name, or any text).
String OnTable(String AForm, const String& ATable)
{
    for (size_t at; (at = AForm.find(u'@')) != String::npos;)
        AForm.replace(at, 1, ATable);
    return AForm;
}

} // namespace

// Correlated subqueries keyed by a column without an index (L.Amount, NULLs among its values, several rows a key)
// give the rows sqlite3 gives: EXISTS, NOT EXISTS with a further condition, COUNT, COUNT(DISTINCT), text MAX, SUM,
// and text IN and NOT IN (NULLs on either side). Inside a transaction that changed L, after its rollback, and after
// a second transaction whose changes could bring the table's change count back to the first one's, a prepared
// statement gives what the build gives (the key's condition written so that no search takes it).
TEST(HLVLocalStatements, CorrelatedSubqueriesOverAnUnindexedColumnMatchSqlite)
{
    TSeededTables tables;
    tables.Check({
        {"SELECT Name, Amount FROM R WHERE EXISTS (SELECT * FROM L WHERE L.Amount = R.Amount)", false},
        {"SELECT Name, Amount FROM R WHERE NOT EXISTS (SELECT Name FROM L WHERE R.Amount = L.Amount AND L.Name > 'b')",
         false},
        {"SELECT Name, Amount, (SELECT COUNT(*) FROM L WHERE L.Amount = R.Amount), (SELECT COUNT(DISTINCT Name) FROM "
         "L WHERE L.Amount = R.Amount), (SELECT MAX(Name) FROM L WHERE L.Amount = R.Amount), (SELECT SUM(Amount) FROM "
         "L WHERE L.Amount = R.Amount AND L.Name <> R.Name) FROM R",
         false},
        {"SELECT Name, Amount FROM R WHERE Name IN (SELECT Name FROM L WHERE L.Amount = R.Amount)", false},
        {"SELECT Name, Amount FROM R WHERE Name NOT IN (SELECT L.Name FROM L WHERE L.Amount = R.Amount)", false},
    });
    THLVLocalDatabaseManager& sales = tables.Sales;
    const auto text = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&sales, AQuery);
        return Lines(ResultText(*statement.Execute()), false);
    };
    const String forms[] = {
        u"SELECT Name, Amount FROM R WHERE EXISTS (SELECT * FROM L WHERE L.Amount@ = R.Amount)",
        u"SELECT Name, (SELECT COUNT(*) FROM L WHERE L.Amount@ = R.Amount), (SELECT COUNT(DISTINCT Name) FROM L WHERE "
        u"L.Amount@ = R.Amount AND L.Name <> 'd') FROM R",
        u"SELECT Name, Amount FROM R WHERE Name NOT IN (SELECT L.Name FROM L WHERE L.Amount@ = R.Amount)"};
    const auto compare = [&](const char* AWhen) {
        for (const String& form : forms)
            EXPECT_EQ(text(OnTable(form, u"")), text(OnTable(form, u" + 0"))) << AWhen << ": " << StringToUTF8(form);
    };
    THLVLocalStatementManager(&sales, u"INSERT INTO R VALUES ('p', 8), ('q', 9)").Execute();
    THLVLocalStatementManager exists(
        &sales, u"SELECT Name FROM R WHERE Amount > 7 AND EXISTS (SELECT * FROM L WHERE L.Amount = R.Amount)");
    EXPECT_EQ(ResultText(*exists.Execute()), "");
    sales.StartTransaction({}, -1);
    for (const char16_t* statement : {u"DELETE FROM L WHERE Amount = 2", u"INSERT INTO L VALUES ('z', 9), (NULL, 4)",
                                      u"UPDATE L SET Amount = 6 WHERE Name = 'a'"})
        THLVLocalStatementManager(&sales, statement).Execute();
    compare("in the transaction");
    EXPECT_EQ(ResultText(*exists.Execute()), "q;");
    sales.Rollback();
    compare("after the rollback");
    EXPECT_EQ(ResultText(*exists.Execute()), "");
    sales.StartTransaction({}, -1);
    for (const char16_t* statement : {u"DELETE FROM L WHERE Amount = 2", u"INSERT INTO L VALUES ('y', 8), (NULL, 4)",
                                      u"UPDATE L SET Amount = 6 WHERE Name = 'a'"})
        THLVLocalStatementManager(&sales, statement).Execute();
    EXPECT_EQ(ResultText(*exists.Execute()), "p;");
    compare("in a second transaction");
    sales.Rollback();
}

// A joined table without joins of its own keeps, for one walk of the outer table, the row its join found for each
// set of outer values when at most one matched: keys with one row, several rows, none (inner and left joins), NULL
// outer values and conditions of more than one column give the rows sqlite3 gives, and a change of the joined table
// between executions is seen.
TEST(HLVLocalStatements, KeptJoinRowsMatchSqlite)
{
    TSeededTables tables;
    tables.Check({
        {"SELECT L.Name, L.Amount, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount AND R.Name = L.Name", false},
        {"SELECT L.Name, R.Name, R.Amount FROM L LEFT OUTER JOIN R ON R.Amount = L.Amount AND R.Name = L.Name",
         false},
        {"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount + 10", false},
        {"SELECT L.Name, R.Name FROM L LEFT OUTER JOIN R ON R.Amount = L.Amount + 10", false},
        {"SELECT L.Name, R.Name, R.Amount FROM L INNER JOIN R ON R.Amount = L.Amount WHERE R.Name <> 'a'", false},
        {"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Name = L.Name AND R.Amount = L.Amount ORDER BY L.Name DESC, "
         "R.Name DESC",
         true},
        {"SELECT R.Name, COUNT(*) FROM L INNER JOIN R ON R.Amount = L.Amount AND R.Name = L.Name GROUP BY R.Name",
         false}});
    const auto count = [](THLVLocalStatementManager& AStatement) {
        std::unique_ptr<THLVCursor> cursor = AStatement.Execute();
        int32_t rows = 0;
        for (cursor->First(); !cursor->EoF(); cursor->Next())
            ++rows;
        return rows;
    };
    // The same statement executed again, after its joined table lost its rows.
    THLVLocalStatementManager join(&tables.Sales,
                                   u"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount AND R.Name = L.Name");
    EXPECT_GT(count(join), 0);
    THLVLocalStatementManager(&tables.Sales, u"DELETE FROM R").Execute();
    EXPECT_EQ(count(join), 0);
}

// Kept join rows keyed by one whole-number outer column (SMALLINT, INTEGER, BIGINT past 32 bits, negative values,
// NULL, an expression over the column) give each outer row its own match; a chain of left joins whose second key is
// the first joined table's column (a kept row or the NULL row) reads it as it stands; select items of several types
// copied from the joined rows; a change of the joined table between executions is seen.
TEST(HLVLocalStatements, KeptJoinRowsOfWholeNumberKeys)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&db, AText).Execute(); };
    run(u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, G BIGINT)");
    run(u"CREATE TABLE J (K BIGINT NOT NULL PRIMARY KEY, V VARCHAR(10))");
    run(u"CREATE TABLE J2 (K BIGINT NOT NULL PRIMARY KEY, V VARCHAR(10))");
    for (const char16_t* values : {u"1, -3, -3, -3", u"2, 7, 7, 7", u"3, NULL, NULL, NULL", u"4, -3, -3, 5000000000",
                                   u"5, 7, 7, 7", u"6, 2, 2, 2", u"7, -3, -3, 5000000000", u"8, NULL, NULL, NULL"})
        run(u"INSERT INTO O VALUES (" + String(values) + u")");
    for (const char16_t* table : {u"J", u"J2"})
        for (const char16_t* values : {u"-3, 'minus'", u"7, 'seven'", u"5000000000, 'big'", u"9, 'nine'"})
            run(u"INSERT INTO " + String(table) + u" VALUES (" + String(values) + u")");
    const auto rows = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&db, AQuery);
        return Lines(ResultText(*statement.Execute()), false);
    };
    const std::vector<std::pair<String, std::string>> cases = {
        {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.K = O.S", "1|minus;2|seven;4|minus;5|seven;7|minus;"},
        {u"SELECT O.Id, J.V, J.K, O.S FROM O INNER JOIN J ON J.K = O.I",
         "1|minus|-3|-3;2|seven|7|7;4|minus|-3|-3;5|seven|7|7;7|minus|-3|-3;"},
        {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.K = O.G", "1|minus;2|seven;4|big;5|seven;7|big;"},
        {u"SELECT O.Id, J.V, O.G FROM O LEFT OUTER JOIN J ON J.K = O.G",
         "1|minus|-3;2|seven|7;3|NULL|NULL;4|big|5000000000;5|seven|7;6|NULL|2;7|big|5000000000;8|NULL|NULL;"},
        {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.K = O.I + 2", "2|nine;5|nine;"},
        {u"SELECT O.Id, J.V, J2.V FROM O LEFT OUTER JOIN J ON J.K = O.G LEFT OUTER JOIN J2 ON J2.K = J.K",
         "1|minus|minus;2|seven|seven;3|NULL|NULL;4|big|big;5|seven|seven;6|NULL|NULL;7|big|big;8|NULL|NULL;"}};
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(rows(query), Lines(expected, false)) << StringToUTF8(query);
    // The same statement again, after the joined table changed.
    THLVLocalStatementManager join(&db, u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.K = O.S");
    EXPECT_EQ(Lines(ResultText(*join.Execute()), false), Lines("1|minus;2|seven;4|minus;5|seven;7|minus;", false));
    run(u"UPDATE J SET V = 'changed' WHERE K = 7");
    run(u"DELETE FROM J WHERE K = -3");
    EXPECT_EQ(Lines(ResultText(*join.Execute()), false), Lines("2|changed;5|changed;", false));
}

// A join on a whole-number column of the joined table that no index serves finds each outer row's matches among the
// table's rows keyed by that column: NULLs on either side, repeated keys, left joins, the key as one term of an AND,
// an OR (no key), an outer expression and a grouping give the rows sqlite3 gives.
TEST(HLVLocalStatements, JoinsOnUnindexedColumnsMatchSqlite)
{
    TSeededTables tables;
    tables.Check({{"SELECT R.Name, L.Name, L.Amount FROM R INNER JOIN L ON L.Amount = R.Amount", false},
                  {"SELECT R.Name, R.Amount, L.Name FROM R LEFT OUTER JOIN L ON L.Amount = R.Amount", false},
                  {"SELECT R.Name, L.Name FROM R INNER JOIN L ON L.Name = R.Name AND L.Amount = R.Amount", false},
                  {"SELECT R.Name, L.Amount FROM R LEFT OUTER JOIN L ON L.Amount = R.Amount - 2 AND L.Name <> 'a'",
                   false},
                  {"SELECT R.Name, L.Name FROM R INNER JOIN L ON L.Amount = R.Amount OR L.Name = R.Name", false},
                  {"SELECT R.Name, R.Amount, L.Amount FROM R INNER JOIN L ON L.Name = R.Name", false},
                  {"SELECT L.Name, L.Amount, R.Amount FROM L LEFT OUTER JOIN R ON L.Name = R.Name", false},
                  {"SELECT R.Amount, L.Amount FROM R LEFT OUTER JOIN L ON L.Name = R.Name AND L.Amount > R.Amount",
                   false},
                  {"SELECT L.Name, COUNT(*) FROM R INNER JOIN L ON L.Amount = R.Amount WHERE L.Name <> 'b' GROUP BY "
                   "L.Name",
                   false}});
}

// A join on unindexed text finds its rows by the condition's own comparison: a case-sensitive and a case-blind
// collation (a locale's and the binary one's) on either side of the equality, trailing spaces, empty text and NULLs give the rows of the same condition
// walked row by row (an OR that never holds keeps it from the search); rows inserted in a transaction are seen, and
// gone after its rollback.
TEST(HLVLocalStatements, JoinsOnUnindexedTextCompareAsTheCondition)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&db, AText).Execute(); };
    run(u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, T VARCHAR(10), U VARCHAR(10) COLLATE ENU_CI)");
    run(u"CREATE TABLE J (Id INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10), W VARCHAR(10) COLLATE ENU_CI, "
        u"X VARCHAR(10) COLLATE UNI_CI)");
    const char16_t* const texts[] = {u"'ab'", u"'AB'", u"'ab '", u"'Ab  '", u"NULL", u"''", u"'b'", u"' ab'"};
    int32_t id = 0;
    for (const char16_t* t : texts)
        for (const char16_t* u : {u"'aB'", u"NULL", u"'b '"}) {
            ++id;
            run(u"INSERT INTO O VALUES (" + IntegerToStr(id) + u", " + t + u", " + u + u")");
            run(u"INSERT INTO J VALUES (" + IntegerToStr(id) + u", " + texts[(id * 3) % 8] + u", " + t + u", " +
                texts[(id * 5) % 8] + u")");
        }
    const auto rows = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&db, AQuery);
        return Lines(ResultText(*statement.Execute()), false);
    };
    const auto check = [&] {
        for (const char16_t* on : {u"J.V = O.T", u"J.W = O.T", u"O.T = J.W", u"J.W = O.U", u"O.U = J.V",
                                   u"J.V = O.T AND J.Id > O.Id", u"J.X = O.T", u"O.T = J.X", u"J.X = O.U"})
            for (const char16_t* join : {u" INNER JOIN ", u" LEFT OUTER JOIN "}) {
                const String query = u"SELECT O.Id, J.Id FROM O" + String(join) + u"J ON ";
                const std::vector<std::string> found = rows(query + on);
                EXPECT_EQ(found, rows(query + u"(" + on + u") OR O.Id < 0")) << StringToUTF8(query + on);
                EXPECT_FALSE(found.empty());
            }
    };
    check();
    db.StartTransaction({}, -1);
    run(u"INSERT INTO J VALUES (100, 'AB ', 'b', 'aB')");
    run(u"UPDATE J SET W = 'x' WHERE Id = 1");
    run(u"DELETE FROM J WHERE Id = 2");
    check();
    db.Rollback();
    check();
    // 'aB' finds 'ab', 'AB', 'ab ' and 'Ab  ' without case; 'b ' finds 'b'; ' ab' none of them.
    EXPECT_EQ(rows(u"SELECT O.Id, J.Id FROM O INNER JOIN J ON J.W = O.U WHERE O.Id < 4"),
              Lines("1|1;1|2;1|3;1|4;1|5;1|6;1|7;1|8;1|9;1|10;1|11;1|12;3|19;3|20;3|21;", false));
}

// A join or correlated subquery whose condition compares an indexed column of the joined table with an expression of
// outer columns and constants seeks the index per outer row: equalities, ranges and BETWEEN, NULL outer values (the
// expression is NULL), left joins, repeated keys and the seek as one term of an AND give the rows sqlite3 gives.
TEST(HLVLocalStatements, JoinsOnOuterExpressionsMatchSqlite)
{
    TSeededTables tables;
    tables.Check(
        {{"SELECT L.Name, L.Amount, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount + 1", false},
         {"SELECT L.Name, L.Amount, R.Name FROM L LEFT OUTER JOIN R ON R.Amount = 2 * L.Amount - 3", false},
         {"SELECT L.Name, R.Name, R.Amount FROM L INNER JOIN R ON R.Amount BETWEEN L.Amount - 1 AND L.Amount + 1",
          false},
         {"SELECT L.Name, R.Amount FROM L LEFT OUTER JOIN R ON R.Amount < L.Amount - 2", false},
         {"SELECT L.Name, R.Amount FROM L INNER JOIN R ON R.Amount >= L.Amount + 3 AND R.Name <> L.Name", false},
         {"SELECT L.Name, R.Amount FROM L INNER JOIN R ON L.Amount - 1 >= R.Amount", false},
         {"SELECT L.Name, R.Amount FROM L INNER JOIN R ON R.Amount = -L.Amount + 4", false},
         {"SELECT L.Name, L.Amount FROM L WHERE EXISTS (SELECT * FROM R WHERE R.Amount = L.Amount + 2)", false},
         {"SELECT L.Name, (SELECT COUNT(*) FROM R WHERE R.Amount > L.Amount * 2) FROM L", false}});
}

// A database of its own for the join tests below: an outer table O (Id, I, D) with the given rows, a joined table
// made and filled by the test, statements run by their text, and a statement's rows as lines in any order.
namespace {
struct TOuterJoinTables {
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Session{Engine.Engine};
    THLVLocalDatabaseManager& Db = Session.Open();

    explicit TOuterJoinTables(std::initializer_list<const char16_t*> AOuterRows)
    {
        Run(u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, I INTEGER, D DECIMAL(10,2))");
        Insert(u"INSERT INTO O", AOuterRows);
    }
    void Run(const String& AText) { THLVLocalStatementManager(&Db, AText).Execute(); }
    void Insert(const String& AInto, std::initializer_list<const char16_t*> ARows)
    {
        for (const char16_t* values : ARows)
            Run(AInto + u" VALUES (" + String(values) + u")");
    }
    std::vector<std::string> Rows(THLVLocalStatementManager& AStatement)
    {
        return Lines(ResultText(*AStatement.Execute()), false);
    }
    // Each query with the rows it must give.
    void Check(std::initializer_list<std::pair<const char16_t*, const char*>> ACases)
    {
        for (const auto& [query, expected] : ACases) {
            THLVLocalStatementManager statement(&Db, query);
            EXPECT_EQ(Rows(statement), Lines(expected, false)) << StringToUTF8(query);
        }
    }
};
} // namespace

// A join on the primary key to an outer expression: an expression that is NULL, one at the end of the Integer range
// and one past it (an error, as without an index), a decimal that is or is not whole, and rows inserted, changed and
// deleted in a transaction between executions, gone again after its rollback.
TEST(HLVLocalStatements, JoinsOnOuterExpressionsFollowChanges)
{
    TOuterJoinTables tables({u"1, 1, 1.5", u"2, 3, 2", u"3, NULL, NULL", u"4, 2147483646, 4", u"5, -6, -3"});
    tables.Run(u"CREATE TABLE K (Id INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
    tables.Insert(u"INSERT INTO K", {u"-5, 'm'", u"1, 'a'", u"2, 'b'", u"3, 'c'", u"4, 'd'", u"5, 'e'",
                                     u"2147483647, 'z'"});
    tables.Check({
        {u"SELECT O.Id, K.V FROM O INNER JOIN K ON K.Id = O.I + 1", "1|b;2|d;4|z;5|m;"},
        {u"SELECT O.Id, K.V FROM O LEFT OUTER JOIN K ON K.Id = O.I + 1", "1|b;2|d;3|NULL;4|z;5|m;"},
        {u"SELECT O.Id, K.V FROM O INNER JOIN K ON K.Id = O.D * 2", "1|c;2|d;"},
        {u"SELECT O.Id, K.V FROM O INNER JOIN K ON K.Id = O.D + 1", "2|c;4|e;"},
        {u"SELECT O.Id, K.V FROM O INNER JOIN K ON K.Id BETWEEN O.I AND O.I + 1", "1|a;1|b;2|c;2|d;4|z;5|m;"},
        {u"SELECT O.Id, K.V FROM O INNER JOIN K ON K.Id > O.D * 100", "1|z;2|z;4|z;5|m;5|a;5|b;5|c;5|d;5|e;5|z;"}});
    THLVLocalStatementManager join(&tables.Db, u"SELECT O.Id, K.V FROM O INNER JOIN K ON K.Id = O.I + 1");
    tables.Db.StartTransaction({}, -1);
    tables.Run(u"INSERT INTO K VALUES (7, 'f')");
    tables.Run(u"UPDATE O SET I = 6 WHERE Id = 3");
    tables.Run(u"UPDATE K SET V = 'x' WHERE Id = 2");
    tables.Run(u"DELETE FROM K WHERE Id = 4");
    EXPECT_EQ(tables.Rows(join), Lines("1|x;3|f;4|z;5|m;", false));
    // Past the Integer range the expression's evaluation fails, as it does for every row without an index.
    tables.Run(u"UPDATE O SET I = 2147483647 WHERE Id = 4");
    EXPECT_THROW(tables.Rows(join), EHLVException);
    tables.Db.Rollback();
    EXPECT_EQ(tables.Rows(join), Lines("1|b;2|d;4|z;5|m;", false));
}

// A rollback puts a table's update counter back, and a later transaction's changes reach the same counts with other
// rows: a statement's result kept from an execution inside the rolled-back transaction is not taken for the table
// as the later transaction left it.
TEST(HLVLocalStatements, ResultsKeptInARolledBackTransactionAreBuiltAgain)
{
    TOuterJoinTables tables({u"1, 1, 1", u"2, 2, 2"});
    THLVLocalStatementManager select(&tables.Db, u"SELECT Id, I FROM O");
    tables.Db.StartTransaction({}, -1);
    tables.Run(u"UPDATE O SET I = 10 WHERE Id = 1");
    EXPECT_EQ(tables.Rows(select), Lines("1|10;2|2;", false));
    tables.Db.Rollback();
    tables.Db.StartTransaction({}, -1);
    tables.Run(u"UPDATE O SET I = 20 WHERE Id = 2");
    EXPECT_EQ(tables.Rows(select), Lines("1|1;2|20;", false));
    tables.Db.Rollback();
}

// A join on a unique whole-number key to arithmetic over the outer key searches the index for the expression's value
// for each outer key: the expression on either side, negation, products and quotients, a NULL or out-of-range value,
// left joins, and outer keys that come again often enough for their rows to be kept give the rows of the same
// condition walked row by row (an OR that never holds keeps it from the search).
TEST(HLVLocalStatements, JoinSeeksForOuterExpressionsGiveTheWalkedRows)
{
    TOuterJoinTables tables({});
    for (int32_t id = 1; id <= 24; ++id)
        tables.Insert(u"INSERT INTO O", {(IntegerToStr(id) + u", " + (id % 7 == 0 ? u"NULL" : IntegerToStr(id % 4 - 1)) +
                                          u", " + IntegerToStr(id) + u".5")
                                             .c_str()});
    tables.Run(u"CREATE TABLE K (Id INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
    tables.Run(u"CREATE TABLE S (Id SMALLINT NOT NULL PRIMARY KEY, V VARCHAR(10))");
    for (const char16_t* table : {u"K", u"S"})
        tables.Insert(u"INSERT INTO " + String(table), {u"-3, 'a'", u"-1, 'b'", u"0, 'c'", u"1, 'd'", u"2, 'e'",
                                                         u"4, 'f'", u"5, 'g'"});
    const auto rows = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&tables.Db, AQuery);
        return Lines(ResultText(*statement.Execute()), false);
    };
    for (const char16_t* on : {u"K.Id = O.I + 1", u"O.I + 1 = K.Id", u"K.Id = -O.I", u"K.Id = O.I * 2 - 1",
                               u"K.Id = O.I / 2", u"K.Id = (O.I + 3) * (O.I - 1)", u"S.Id = O.I + 1",
                               u"S.Id = O.I + 40000", u"S.Id = O.I * 1000000000"})
        for (const char16_t* join : {u" INNER JOIN ", u" LEFT OUTER JOIN "}) {
            const String table = on[0] == u'S' ? u"S" : u"K";
            const String query = u"SELECT O.Id, " + table + u".V FROM O" + join + table + u" ON " + on;
            EXPECT_EQ(rows(query), rows(query + u" OR O.Id < 0")) << StringToUTF8(query);
        }
    EXPECT_EQ(rows(u"SELECT O.Id, K.V FROM O INNER JOIN K ON K.Id = O.I * 2 - 1 WHERE O.Id < 8"),
              Lines("1|b;2|d;4|a;5|b;6|d;", false));
}

// The keyed rows of such a join follow the joined table: rows inserted, changed and deleted inside a transaction
// between executions of one statement are seen, and gone again after its rollback; keys of other whole-number types
// (SMALLINT, BIGINT past 32 bits) and an outer value that is not a whole number, or a computed key column, give the
// rows the condition gives.
TEST(HLVLocalStatements, JoinsOnUnindexedColumnsFollowChanges)
{
    TOuterJoinTables tables({u"1, 3, 3", u"2, 7, 7.5", u"3, NULL, NULL", u"4, 3, 3", u"5, 9, 9"});
    tables.Run(u"CREATE TABLE J (Id INTEGER NOT NULL PRIMARY KEY, S SMALLINT, G BIGINT, V VARCHAR(10), "
               u"T INTEGER COMPUTED ALWAYS AS S + 1)");
    tables.Insert(u"INSERT INTO J (Id, S, G, V)", {u"1, 3, 3, 'a'", u"2, 3, 5000000003, 'b'", u"3, NULL, NULL, 'c'",
                                                   u"4, 7, 7, 'd'", u"5, 8, 3, 'e'"});
    tables.Check({
        {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.S = O.I", "1|a;1|b;2|d;4|a;4|b;"},
        {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.G = O.I", "1|a;1|e;2|d;4|a;4|e;"},
        {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.G = O.I + 5000000000", "1|b;4|b;"},
        {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.S = O.D", "1|a;1|b;4|a;4|b;"},
        {u"SELECT O.Id, J.V FROM O LEFT OUTER JOIN J ON J.T = O.I", "1|NULL;2|NULL;3|NULL;4|NULL;5|e;"}});
    THLVLocalStatementManager join(&tables.Db, u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.S = O.I");
    tables.Db.StartTransaction({}, -1);
    tables.Run(u"INSERT INTO J (Id, S, G, V) VALUES (6, 9, 9, 'f')");
    tables.Run(u"UPDATE J SET S = 7 WHERE Id = 1");
    tables.Run(u"DELETE FROM J WHERE Id = 4");
    EXPECT_EQ(tables.Rows(join), Lines("1|b;2|a;4|b;5|f;", false));
    tables.Run(u"UPDATE J SET S = NULL WHERE Id = 2");
    EXPECT_EQ(tables.Rows(join), Lines("2|a;5|f;", false));
    tables.Db.Rollback();
    EXPECT_EQ(tables.Rows(join), Lines("1|a;1|b;2|d;4|a;4|b;", false));
}

// A join on an unindexed column walks each outer value's rows by their place among the rows keyed by that column,
// and a join answered by an index by their place among the index's rows: keys repeated on both sides and stored out
// of key order, NULLs, left joins, a further term of the condition, ranges, a second join and a subquery that read
// the joined row, and ORDER BY give the rows of the same condition walked row by row (an OR that never holds keeps
// it from the search), with rows changed in a transaction and after its rollback, and once an index serves them. A rollback takes the table's update counter back: a later change that reaches the same count with other
// rows must not find the keys made before it.
TEST(HLVLocalStatements, JoinRunsGiveTheWalkedRows)
{
    TOuterJoinTables tables({u"1, 3, 3", u"2, 7, 7.5", u"3, NULL, NULL", u"4, 3, 3", u"5, 9, 9", u"6, 3, 3"});
    tables.Run(u"CREATE TABLE J (Id INTEGER NOT NULL PRIMARY KEY, S INTEGER, V VARCHAR(10))");
    tables.Insert(u"INSERT INTO J", {u"9, 3, 'a'", u"2, 7, 'b'", u"5, 3, 'b'", u"1, NULL, 'c'", u"7, 3, 'd'",
                                     u"3, 7, 'a'", u"8, 4, 'e'"});
    const auto rows = [&](const String& AQuery, bool AOrdered) {
        THLVLocalStatementManager statement(&tables.Db, AQuery);
        return Lines(ResultText(*statement.Execute()), AOrdered);
    };
    const auto check = [&] {
        for (const auto& [select, on, rest] : std::initializer_list<std::tuple<String, String, String>>{
                 {u"O.Id, J.Id, J.V FROM O INNER JOIN J ON ", u"J.S = O.I", u""},
                 {u"O.Id, J.Id FROM O LEFT OUTER JOIN J ON ", u"O.I = J.S", u""},
                 {u"O.Id, J.Id FROM O LEFT OUTER JOIN J ON ", u"J.S = O.I AND J.V <> 'b'", u""},
                 {u"O.Id, J.Id, J2.Id FROM O INNER JOIN J ON ", u"J.S = O.I", u" INNER JOIN J J2 ON J2.S = J.S"},
                 {u"O.Id, J.Id, (SELECT COUNT(*) FROM J J3 WHERE J3.V = J.V) FROM O INNER JOIN J ON ", u"J.S = O.I",
                  u""},
                 {u"O.Id, J.Id FROM O INNER JOIN J ON ", u"J.S = O.I", u" ORDER BY O.Id DESC, J.Id"},
                 {u"J.V, COUNT(*) FROM O INNER JOIN J ON ", u"J.S = O.I", u" GROUP BY J.V ORDER BY J.V"},
                 {u"O.Id, J.Id FROM O LEFT OUTER JOIN J ON ", u"J.Id BETWEEN O.I AND O.I + 4", u""},
                 {u"O.Id, J.Id FROM O LEFT OUTER JOIN J ON ", u"J.S BETWEEN O.I - 1 AND O.I", u" ORDER BY O.Id, J.Id"}}) {
            const bool ordered = rest.find(u"ORDER BY") != String::npos;
            const String query = u"SELECT " + select + on + rest;
            const std::vector<std::string> found = rows(query, ordered);
            EXPECT_EQ(found, rows(u"SELECT " + select + u"(" + on + u") OR O.Id < 0" + rest, ordered))
                << StringToUTF8(query);
            EXPECT_FALSE(found.empty()) << StringToUTF8(query);
        }
    };
    check();
    EXPECT_EQ(rows(u"SELECT O.Id, J.Id FROM O INNER JOIN J ON J.S = O.I ORDER BY O.Id, J.Id", true),
              Lines("1|5;1|7;1|9;2|2;2|3;4|5;4|7;4|9;6|5;6|7;6|9;", true));
    THLVLocalStatementManager join(&tables.Db, u"SELECT O.Id, J.Id FROM O INNER JOIN J ON J.S = O.I");
    tables.Db.StartTransaction({}, -1);
    tables.Run(u"UPDATE J SET S = 9 WHERE Id = 9");
    tables.Run(u"INSERT INTO J VALUES (4, 3, 'f')");
    tables.Run(u"DELETE FROM J WHERE Id = 2");
    check();
    EXPECT_EQ(tables.Rows(join), Lines("1|4;1|5;1|7;2|3;4|4;4|5;4|7;5|9;6|4;6|5;6|7;", false));
    tables.Db.Rollback();
    check();
    tables.Db.StartTransaction({}, -1);
    tables.Run(u"UPDATE J SET S = 9 WHERE Id = 5");
    tables.Run(u"INSERT INTO J VALUES (6, 7, 'g')");
    tables.Run(u"DELETE FROM J WHERE Id = 3");
    EXPECT_EQ(tables.Rows(join), Lines("1|7;1|9;2|2;2|6;4|7;4|9;5|5;6|7;6|9;", false));
    tables.Db.Commit(true, false);
    check();
    // The same rows when an index answers the joins.
    tables.Run(u"CREATE INDEX JS ON J (S)");
    check();
}

// A join on a range of an indexed whole-number column bounded by arithmetic over the outer row walks the index for
// each outer row: BETWEEN and each comparison, bounds of negation, products and MOD (by zero: NULL), NULL bounds,
// bounds past the key column's type (SMALLINT, BIGINT past 32 bits), a bound that is no whole number (a DECIMAL
// column, a quotient) and a parameter give the rows of the same condition walked row by row, in left joins and
// COUNT(*) too, with rows changed in a transaction between executions; a bound past its type's range fails at a
// later outer row as it does for every row.
TEST(HLVLocalStatements, JoinRangesBoundedByOuterExpressionsGiveTheWalkedRows)
{
    TOuterJoinTables tables({u"1, 3, 3", u"2, 7, 7.5", u"3, NULL, NULL", u"4, -2, -2", u"5, 0, 0", u"6, 32767, 1"});
    tables.Run(u"CREATE TABLE J (Id INTEGER NOT NULL PRIMARY KEY, S SMALLINT, B BIGINT, I INTEGER)");
    tables.Insert(u"INSERT INTO J", {u"1, 3, 30, 3", u"2, -32768, 5000000003, -2", u"3, 7, 70, 7",
                                     u"4, NULL, NULL, NULL", u"5, 32767, 5000000000, 32767", u"6, 6, 60, 6",
                                     u"7, -4, -40, -4", u"8, 0, 0, 0", u"9, 8, 80, 8", u"10, 2, 20, 2"});
    tables.Run(u"CREATE INDEX JS ON J (S)");
    tables.Run(u"CREATE INDEX JB ON J (B)");
    tables.Run(u"CREATE INDEX JI ON J (I)");
    const auto rows = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&tables.Db, AQuery);
        return Lines(ResultText(*statement.Execute()), false);
    };
    const auto check = [&] {
        for (const char16_t* on :
             {u"J.S BETWEEN O.I - 1 AND O.I * 2", u"J.S < O.I", u"J.S <= -O.I", u"O.I > J.S", u"J.S >= O.I + 1",
              u"J.S > O.I MOD 3", u"J.S = O.I MOD (O.I - O.I)", u"J.S BETWEEN O.I * 10000 AND 40000",
              u"J.S > O.I + 32766", u"J.B BETWEEN O.I * 10 AND O.I * 10 + 5000000000", u"J.B = O.I + 4999999997",
              u"J.I BETWEEN O.D AND O.D + 1", u"J.I BETWEEN O.I / 2 AND O.I", u"J.I = O.I + 0", u"J.I < 2 - O.I"})
            for (const char16_t* join : {u" INNER JOIN ", u" LEFT OUTER JOIN "}) {
                const String query = u"SELECT O.Id, J.Id FROM O" + String(join) + u"J ON " + on;
                EXPECT_EQ(rows(query), rows(query + u" OR O.Id < 0")) << StringToUTF8(query);
            }
    };
    check();
    tables.Check({{u"SELECT O.Id, J.Id FROM O INNER JOIN J ON J.S BETWEEN O.I - 1 AND O.I * 2",
                   "1|1;1|6;1|10;2|3;2|6;2|9;5|8;6|5;"},
                  {u"SELECT COUNT(*) FROM O INNER JOIN J ON J.I BETWEEN O.I * 2 AND O.I * 2 + 1", "4;"},
                  {u"SELECT O.Id, J.Id FROM O INNER JOIN J ON J.B > O.I + 4999999999", "1|2;4|2;4|5;5|2;5|5;"}});
    THLVLocalStatementManager parameter(&tables.Db, u"SELECT COUNT(*) FROM O INNER JOIN J ON J.S BETWEEN O.I AND ?");
    for (const auto& [high, count] : std::initializer_list<std::pair<int32_t, const char*>>{{7, "14;"}, {0, "2;"}}) {
        parameter.ParamValues().Items(0)->SetAsInteger(high);
        EXPECT_EQ(tables.Rows(parameter), Lines(count, false)) << high;
    }
    THLVLocalStatementManager join(&tables.Db, u"SELECT O.Id, J.Id FROM O INNER JOIN J ON J.S BETWEEN O.I - 1 AND O.I");
    tables.Db.StartTransaction({}, -1);
    tables.Run(u"INSERT INTO J VALUES (11, 3, 0, 0)");
    tables.Run(u"UPDATE J SET S = 1 WHERE Id = 7");
    tables.Run(u"DELETE FROM J WHERE Id = 3");
    check();
    EXPECT_EQ(tables.Rows(join), Lines("1|1;1|10;1|11;2|6;5|8;6|5;", false));
    tables.Db.Rollback();
    EXPECT_EQ(tables.Rows(join), Lines("1|1;1|10;2|3;2|6;5|8;6|5;", false));
    // O.I * 100000000 passes the Integer range at the last outer row (32767), after the first built the filter.
    THLVLocalStatementManager past(&tables.Db, u"SELECT COUNT(*) FROM O INNER JOIN J ON J.I >= O.I * 100000000");
    EXPECT_THROW(tables.Rows(past), EHLVException);
}

// A count of the combinations of a join takes the joined rows of its runs (an index range bounded by the outer row,
// rows keyed by an unindexed column) without reading them: the counts equal the rows of the same join listed and of
// the condition walked row by row, with a condition on the joined table, other aggregates beside, a left join, a
// second COUNT(*), and rows changed in a transaction (its own rows seen, its deletes not) and after its rollback.
TEST(HLVLocalStatements, JoinCountsTakeRunRowsUnread)
{
    TOuterJoinTables tables({u"1, 3, 3", u"2, 7, 7.5", u"3, NULL, NULL", u"4, -2, -2", u"5, 0, 0", u"6, 3, 1"});
    tables.Run(u"CREATE TABLE J (Id INTEGER NOT NULL PRIMARY KEY, S INTEGER, U INTEGER, V VARCHAR(10))");
    tables.Insert(u"INSERT INTO J", {u"1, 3, 3, 'a'", u"2, 7, 7, 'b'", u"3, 6, 6, NULL", u"4, NULL, NULL, 'c'",
                                     u"5, 2, 2, 'a'", u"6, 0, 0, 'b'", u"7, 4, 4, 'c'", u"8, 3, 3, 'd'"});
    tables.Run(u"CREATE INDEX JS ON J (S)");
    const auto rows = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&tables.Db, AQuery);
        return ResultText(*statement.Execute());
    };
    const auto check = [&] {
        for (const char16_t* on : {u"J.S BETWEEN O.I - 1 AND O.I + 1", u"J.S >= O.I * 2", u"J.U = O.I",
                                   u"J.U BETWEEN O.I AND O.I + 3"})
            for (const char16_t* where : {u"", u" WHERE J.V = 'a'", u" WHERE J.Id > 2"}) {
                const String from = u" FROM O INNER JOIN J ON " + String(on);
                const std::string count =
                    std::to_string(Lines(rows(u"SELECT O.Id, J.Id" + from + where), false).size());
                EXPECT_EQ(rows(u"SELECT COUNT(*)" + from + where), count + ";")
                    << StringToUTF8(from + where);
                EXPECT_EQ(rows(u"SELECT COUNT(*), COUNT(*)" + from + where), count + "|" + count + ";")
                    << StringToUTF8(from + where);
                EXPECT_EQ(rows(u"SELECT COUNT(*), COUNT(J.V), MAX(J.Id)" + from + where),
                          rows(u"SELECT COUNT(*), COUNT(J.V), MAX(J.Id) FROM O INNER JOIN J ON (" + String(on) +
                               u") OR O.Id < 0" + where))
                    << StringToUTF8(from + where);
                EXPECT_EQ(rows(u"SELECT COUNT(*) FROM O LEFT OUTER JOIN J ON " + String(on) + where),
                          rows(u"SELECT COUNT(*) FROM O LEFT OUTER JOIN J ON (" + String(on) + u") OR O.Id < 0" +
                               where))
                    << StringToUTF8(from + where);
            }
    };
    check();
    EXPECT_EQ(rows(u"SELECT COUNT(*) FROM O INNER JOIN J ON J.S BETWEEN O.I - 1 AND O.I + 1"), "11;");
    tables.Db.StartTransaction({}, -1);
    tables.Run(u"INSERT INTO J VALUES (9, 3, 3, 'a')");
    tables.Run(u"UPDATE J SET S = 1, U = 1 WHERE Id = 3");
    tables.Run(u"DELETE FROM J WHERE Id = 1");
    check();
    EXPECT_EQ(rows(u"SELECT COUNT(*) FROM O INNER JOIN J ON J.S BETWEEN O.I - 1 AND O.I + 1"), "11;");
    tables.Db.Rollback();
    check();
}

// A count of a join's combinations that takes the joined rows of its runs unread sees what a listing of the same
// join sees while another session holds uncommitted changes of the joined table, and after it commits them.
TEST(HLVLocalStatements, JoinCountsFollowAnotherSessionsChanges)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    const auto run = [](THLVLocalDatabaseManager& ADatabase, const String& AText) {
        THLVLocalStatementManager(&ADatabase, AText).Execute();
    };
    run(db, u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, I INTEGER)");
    run(db, u"CREATE TABLE J (Id INTEGER NOT NULL PRIMARY KEY, S INTEGER, U INTEGER)");
    run(db, u"CREATE INDEX JS ON J (S)");
    for (int32_t i = 1; i <= 40; ++i) {
        run(db, u"INSERT INTO O VALUES (" + IntegerToStr(i) + u", " + IntegerToStr(i % 7) + u")");
        run(db, u"INSERT INTO J VALUES (" + IntegerToStr(i) + u", " + IntegerToStr(i % 5) + u", " +
                    IntegerToStr(i % 6) + u")");
    }
    const auto rows = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&db, AQuery);
        return ResultText(*statement.Execute());
    };
    const auto check = [&](const char* AWhen) {
        for (const char16_t* on : {u"J.S BETWEEN O.I - 1 AND O.I + 1", u"J.U = O.I"}) {
            const String from = u" FROM O INNER JOIN J ON " + String(on);
            const std::string count = std::to_string(Lines(rows(u"SELECT O.Id, J.Id" + from), false).size());
            EXPECT_EQ(rows(u"SELECT COUNT(*)" + from), count + ";") << AWhen << " " << StringToUTF8(on);
        }
    };
    check("committed");
    TSalesSession other(engine.Engine, u"Other");
    THLVLocalDatabaseManager& otherDb = other.Open();
    otherDb.StartTransaction({}, -1);
    run(otherDb, u"DELETE FROM J WHERE Id IN (1, 2, 3)");
    run(otherDb, u"UPDATE J SET S = 4, U = 5 WHERE Id BETWEEN 10 AND 14");
    run(otherDb, u"INSERT INTO J VALUES (41, 2, 2)");
    check("another session's changes uncommitted");
    otherDb.Commit(true, false);
    check("another session's changes committed");
}

// A join keyed by one unindexed whole-number column with further equalities of whole-number columns to outer ones
// tests those on the stored numbers: NULL on either side, whole-number types of other widths (BIGINT beyond 32 bits),
// an outer value of another type (DECIMAL, compared by the evaluator), a computed column, a term of another form, left
// joins, and rows changed in a transaction and after its rollback give the rows of the same condition walked row by
// row.
TEST(HLVLocalStatements, JoinRunsCompareFurtherEqualitiesOnStoredNumbers)
{
    TOuterJoinTables tables({u"1, 3, 3", u"2, 7, 7.5", u"3, NULL, NULL", u"4, 3, 1", u"5, 9, 9", u"6, 3, NULL"});
    tables.Run(u"ALTER TABLE O ADD G INTEGER");
    tables.Run(u"ALTER TABLE O ADD H BIGINT");
    for (const char16_t* set : {u"G = 1, H = 5000000001 WHERE Id = 1", u"G = 2, H = 5000000000 WHERE Id = 2",
                                u"G = 0, H = 5000000001 WHERE Id = 3", u"G = NULL, H = 5000000000 WHERE Id = 4",
                                u"G = 2, H = 5000000001 WHERE Id = 5", u"G = 0, H = 5000000000 WHERE Id = 6"})
        tables.Run(u"UPDATE O SET " + String(set));
    tables.Run(u"CREATE TABLE J (Id INTEGER NOT NULL PRIMARY KEY, S INTEGER, G SMALLINT, H BIGINT, "
               u"T INTEGER COMPUTED ALWAYS AS G + 1)");
    tables.Insert(u"INSERT INTO J (Id, S, G, H)",
                  {u"9, 3, 0, 5000000000", u"2, 7, 2, 5000000000", u"5, 3, 1, 5000000001", u"1, NULL, 1, 5000000001",
                   u"7, 3, NULL, 5000000000", u"3, 7, 2, 705032704", u"8, 3, 0, 5000000000",
                   u"10, 9, 2, 5000000001"});
    const auto rows = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&tables.Db, AQuery);
        return Lines(ResultText(*statement.Execute()), false);
    };
    const auto check = [&] {
        for (const char16_t* on : {u"J.S = O.I AND J.G = O.G", u"O.G = J.G AND J.S = O.I AND J.H = O.H",
                                   u"J.S = O.I AND J.H = O.H", u"J.S = O.I AND J.G = O.D",
                                   u"J.S = O.I AND J.G = O.G AND J.Id > O.Id", u"J.S = O.I AND J.T = O.G"})
            for (const char16_t* join : {u" INNER JOIN ", u" LEFT OUTER JOIN "}) {
                const String query = u"SELECT O.Id, J.Id FROM O" + String(join) + u"J ON ";
                EXPECT_EQ(rows(query + on), rows(query + u"(" + on + u") OR O.Id < 0")) << StringToUTF8(query + on);
            }
    };
    check();
    const String join = u"SELECT O.Id, J.Id FROM O INNER JOIN J ON J.S = O.I AND J.G = O.G AND J.H = O.H";
    EXPECT_EQ(rows(join), Lines("1|5;2|2;5|10;6|8;6|9;", false));
    tables.Db.StartTransaction({}, -1);
    tables.Run(u"INSERT INTO J (Id, S, G, H) VALUES (11, 3, 1, 5000000001)");
    tables.Run(u"UPDATE J SET G = 2, H = 5000000001 WHERE Id = 8");
    tables.Run(u"DELETE FROM J WHERE Id = 5");
    check();
    EXPECT_EQ(rows(join), Lines("1|11;2|2;5|10;6|9;", false));
    tables.Db.Rollback();
    check();
    EXPECT_EQ(rows(join), Lines("1|5;2|2;5|10;6|8;6|9;", false));
}

// A joined table's kept row is read in place of the cursor's own row: rows that alternate between kept rows, the
// NULL row of a left join, keys walked through the cursor (several matches) and new keys; the joined row read by a
// WHERE condition, a correlated subquery, an expression, a grouping and a further join; a derived table as the
// joined table; a computed column of the joined rows; and more distinct keys than are kept at once (the kept rows
// are dropped and kept anew mid-walk).
TEST(HLVLocalStatements, KeptJoinRowsReadInPlace)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&db, AText).Execute(); };
    run(u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, I INTEGER)");
    run(u"CREATE TABLE J (K INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10), W INTEGER, "
        u"T INTEGER COMPUTED ALWAYS AS W * 2 + K)");
    run(u"CREATE TABLE J2 (K INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
    run(u"CREATE TABLE J3 (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER, V VARCHAR(10))");
    // (Row 10's key has no match, known from row 5, and follows a kept row.)
    for (const char16_t* values :
         {u"1, -3", u"2, 7", u"3, NULL", u"4, -3", u"5, 9", u"6, 7", u"7, -3", u"8, 4", u"9, -3", u"10, 9"})
        run(u"INSERT INTO O VALUES (" + String(values) + u")");
    for (const char16_t* values : {u"-3, 'minus', 30", u"7, 'seven', 70", u"2, 'two', 20", u"4, 'four', 40"})
        run(u"INSERT INTO J (K, V, W) VALUES (" + String(values) + u")");
    for (const char16_t* values : {u"-3, 'm2'", u"7, 's2'"})
        run(u"INSERT INTO J2 VALUES (" + String(values) + u")");
    for (const char16_t* values : {u"1, -3, 'a'", u"2, 4, 'b'", u"3, 4, 'c'", u"4, 7, 'd'"})
        run(u"INSERT INTO J3 VALUES (" + String(values) + u")");
    const auto rows = [&](const String& AQuery, bool AOrdered) {
        THLVLocalStatementManager statement(&db, AQuery);
        return Lines(ResultText(*statement.Execute()), AOrdered);
    };
    const std::vector<std::tuple<String, std::string, bool>> cases = {
        {u"SELECT O.Id, J.V, J.W FROM O LEFT OUTER JOIN J ON J.K = O.I",
         "1|minus|30;2|seven|70;3|NULL|NULL;4|minus|30;5|NULL|NULL;6|seven|70;7|minus|30;8|four|40;9|minus|30;"
         "10|NULL|NULL;",
         false},
        {u"SELECT O.Id, J.V FROM O INNER JOIN J ON J.K = O.I WHERE J.W > 40", "2|seven;6|seven;", false},
        {u"SELECT O.Id, J.T FROM O LEFT OUTER JOIN J ON J.K = O.I WHERE O.Id <> 3",
         "1|57;2|147;4|57;5|NULL;6|147;7|57;8|84;9|57;10|NULL;", false},
        {u"SELECT O.Id, (SELECT COUNT(*) FROM J3 WHERE J3.K = J.K) FROM O INNER JOIN J ON J.K = O.I",
         "1|1;2|1;4|1;6|1;7|1;8|2;9|1;", false},
        {u"SELECT O.Id, D.V FROM O INNER JOIN (SELECT K, V FROM J WHERE W < 50) D ON D.K = O.I",
         "1|minus;4|minus;7|minus;8|four;9|minus;", false},
        {u"SELECT O.Id, J3.V FROM O INNER JOIN J3 ON J3.K = O.I", "1|a;2|d;4|a;6|d;7|a;8|b;8|c;9|a;", false},
        {u"SELECT J.V, COUNT(*), SUM(O.Id) FROM O INNER JOIN J ON J.K = O.I GROUP BY J.V",
         "minus|4|21;seven|2|8;four|1|8;", false},
        {u"SELECT O.Id, J.V, J2.V FROM O INNER JOIN J ON J.K = O.I LEFT OUTER JOIN J2 ON J2.K = J.K",
         "1|minus|m2;2|seven|s2;4|minus|m2;6|seven|s2;7|minus|m2;8|four|NULL;9|minus|m2;", false},
        // Two joins on the same outer column, one of them with two rows for a key, in both orders: outer rows
        // whose joins stand on kept rows alternate with one that has two combinations.
        {u"SELECT O.Id, J.V, J3.V FROM O INNER JOIN J ON J.K = O.I INNER JOIN J3 ON J3.K = O.I",
         "1|minus|a;2|seven|d;4|minus|a;6|seven|d;7|minus|a;8|four|b;8|four|c;9|minus|a;", false},
        {u"SELECT O.Id, J3.V, J.V FROM O INNER JOIN J3 ON J3.K = O.I LEFT OUTER JOIN J ON J.K = O.I",
         "1|a|minus;2|d|seven;4|a|minus;6|d|seven;7|a|minus;8|b|four;8|c|four;9|a|minus;", false},
        {u"SELECT O.Id, J.W + O.Id FROM O INNER JOIN J ON J.K = O.I ORDER BY 2 DESC",
         "6|76;2|72;8|48;9|39;7|37;4|34;1|31;", true}};
    for (const auto& [query, expected, ordered] : cases)
        EXPECT_EQ(rows(query, ordered), Lines(expected, ordered)) << StringToUTF8(query);

    // 6,000 outer rows over 4,500 keys (key 0 unmatched): more keys than are kept at once.
    run(u"CREATE TABLE OB (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER)");
    run(u"CREATE TABLE JB (K INTEGER NOT NULL PRIMARY KEY, W INTEGER)");
    db.StartTransaction({}, -1);
    THLVLocalStatementManager insert(&db, u"INSERT INTO OB VALUES (?, ?)");
    for (int32_t i = 1; i <= 6000; ++i) {
        insert.ParamValues().Items(0)->SetAsInteger(i);
        insert.ParamValues().Items(1)->SetAsInteger(i % 4500);
        insert.Execute();
    }
    db.Commit(true, false);
    run(u"INSERT INTO JB SELECT Id, Id * 3 FROM OB WHERE Id < 4500");
    std::vector<std::string> expected;
    for (int32_t i = 1; i <= 6000; ++i)
        if (i % 4500 != 0)
            expected.push_back(std::to_string(i) + "|" + std::to_string(i % 4500 * 3));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows(u"SELECT OB.Id, JB.W FROM OB INNER JOIN JB ON JB.K = OB.K", false), expected);
    expected.push_back("4500|NULL");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows(u"SELECT OB.Id, JB.W FROM OB LEFT OUTER JOIN JB ON JB.K = OB.K", false), expected);
}

// A join on the Integer primary key of the joined table finds each new key's row by a search of that index: keys
// that never repeat, keys that repeat after the joined rows stopped being kept, keys without a match (inner and left
// joins), NULL, SMALLINT and BIGINT outer values (one past 32 bits), a table joined to itself, and rows updated,
// deleted and inserted in the open transaction give the rows the join's filter gives; so do the joins that keep to
// the filter (a unique constraint's column, a condition on the joined table's own column).
TEST(HLVLocalStatements, UniqueKeyJoinRowsFoundBySearch)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&db, AText).Execute(); };
    run(u"CREATE TABLE OU (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER, S SMALLINT, G BIGINT)");
    run(u"CREATE TABLE JU (K INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
    run(u"CREATE TABLE JX (Id INTEGER NOT NULL PRIMARY KEY, U INTEGER, V VARCHAR(10), CONSTRAINT JXU UNIQUE (U))");
    // Outer row i has the key i % 1000 (every key new for the first 1,000 rows, then again), NULL for every 100th;
    // the joined tables have no row for the keys divisible by 7.
    constexpr int32_t Rows = 3000;
    const auto key = [](int32_t ARow) { return ARow % 100 == 0 ? -1 : ARow % 1000; };
    const auto matched = [](int32_t AKey) { return AKey >= 0 && AKey % 7 != 0; };
    db.StartTransaction({}, -1);
    THLVLocalStatementManager insert(&db, u"INSERT INTO OU VALUES (?, ?, ?, ?)");
    for (int32_t i = 1; i <= Rows; ++i) {
        insert.ParamValues().Items(0)->SetAsInteger(i);
        for (int32_t column = 1; column <= 3; ++column)
            if (key(i) < 0)
                insert.ParamValues().Items(column)->SetNull(true);
            else
                insert.ParamValues().Items(column)->SetAsInteger(key(i));
        // One BIGINT past 32 bits whose low 32 bits are a matched key.
        if (i == 5)
            insert.ParamValues().Items(3)->SetAsLargeInt(4294967301LL);
        insert.Execute();
    }
    THLVLocalStatementManager insertJoined(&db, u"INSERT INTO JU VALUES (?, ?)");
    THLVLocalStatementManager insertOther(&db, u"INSERT INTO JX VALUES (?, ?, ?)");
    for (int32_t k = 0; k < 1000; ++k) {
        if (!matched(k))
            continue;
        for (THLVLocalStatementManager* statement : {&insertJoined, &insertOther}) {
            int32_t item = 0;
            if (statement == &insertOther)
                statement->ParamValues().Items(item++)->SetAsInteger(k + 5000);
            statement->ParamValues().Items(item++)->SetAsInteger(k);
            statement->ParamValues().Items(item)->SetAsString(u"v" + IntegerToStr(k));
        }
        insertJoined.Execute();
        insertOther.Execute();
    }
    db.Commit(true, false);
    const auto rows = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&db, AQuery);
        return Lines(ResultText(*statement.Execute()), false);
    };
    // The expected rows "Id|V" of a join of OU's column (BIGINT: row 5 matches nothing) with a joined table whose
    // rows AValue gives (empty: none).
    const auto expected = [&](bool ALeft, bool ABig, const std::function<std::string(int32_t)>& AValue) {
        std::vector<std::string> lines;
        for (int32_t i = 1; i <= Rows; ++i) {
            const std::string value = matched(key(i)) && !(ABig && i == 5) ? AValue(key(i)) : std::string();
            if (!value.empty() || ALeft)
                lines.push_back(std::to_string(i) + "|" + (value.empty() ? "NULL" : value));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const auto plain = [](int32_t AKey) { return "v" + std::to_string(AKey); };
    EXPECT_EQ(rows(u"SELECT OU.Id, JU.V FROM OU INNER JOIN JU ON JU.K = OU.K"), expected(false, false, plain));
    EXPECT_EQ(rows(u"SELECT OU.Id, JU.V FROM OU LEFT OUTER JOIN JU ON OU.K = JU.K"), expected(true, false, plain));
    EXPECT_EQ(rows(u"SELECT OU.Id, JU.V FROM OU INNER JOIN JU ON JU.K = OU.S"), expected(false, false, plain));
    EXPECT_EQ(rows(u"SELECT OU.Id, JU.V FROM OU LEFT OUTER JOIN JU ON JU.K = OU.G"), expected(true, true, plain));
    EXPECT_EQ(rows(u"SELECT OU.Id, JX.V FROM OU LEFT OUTER JOIN JX ON JX.U = OU.K"), expected(true, false, plain));
    EXPECT_EQ(rows(u"SELECT OU.Id, JU.V FROM OU INNER JOIN JU ON JU.K = OU.K WHERE JU.V <> 'v5'"),
              expected(false, false, [](int32_t AKey) { return AKey == 5 ? std::string() : "v" + std::to_string(AKey); }));
    EXPECT_EQ(rows(u"SELECT OU.Id, JU.V FROM OU INNER JOIN JU ON JU.K = OU.K AND JU.V <> 'v5'"),
              expected(false, false, [](int32_t AKey) { return AKey == 5 ? std::string() : "v" + std::to_string(AKey); }));
    // OU joined to itself: row i meets row i % 1000 (there is no row 0).
    std::vector<std::string> self;
    for (int32_t i = 1; i <= Rows; ++i)
        if (key(i) > 0)
            self.push_back(std::to_string(i) + "|" + std::to_string(key(key(i))));
    std::sort(self.begin(), self.end());
    EXPECT_EQ(rows(u"SELECT OU.Id, O2.K FROM OU INNER JOIN OU O2 ON O2.Id = OU.K"), self);
    // Changes of the joined table in the open transaction: an updated row, a deleted one and a new key.
    THLVLocalStatementManager join(&db, u"SELECT OU.Id, JU.V FROM OU LEFT OUTER JOIN JU ON JU.K = OU.K");
    db.StartTransaction({}, -1);
    run(u"UPDATE JU SET V = 'changed' WHERE K = 8");
    run(u"DELETE FROM JU WHERE K = 9");
    run(u"INSERT INTO JU VALUES (14, 'new')");
    const auto changed = [](int32_t AKey) {
        return AKey == 8 ? std::string("changed") : AKey == 9 ? std::string() : "v" + std::to_string(AKey);
    };
    std::vector<std::string> lines = expected(true, false, changed);
    for (std::string& line : lines)
        if (line.size() > 5 && line.substr(line.size() - 5) == "|NULL") {
            const int32_t id = std::stoi(line);
            if (key(id) == 14)
                line = std::to_string(id) + "|new";
        }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(Lines(ResultText(*join.Execute()), false), lines);
    db.Rollback();
    EXPECT_EQ(Lines(ResultText(*join.Execute()), false), expected(true, false, plain));
}

// A join on the joined table's primary key searches each key until keys are seen to come again, then keeps rows:
// outer keys that repeat from the start, scattered over a few hundred keys, in runs of equal keys, never, and only
// after the first few hundred rows give the rows the join's filter gives, with inner and left joins, unmatched keys,
// NULL, a WHERE over the joined row, two such joins in one query, and a change of the joined table between
// executions.
TEST(HLVLocalStatements, UniqueKeyJoinRowsKeptOnceKeysComeAgain)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&db, AText).Execute(); };
    run(u"CREATE TABLE OK (Id INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER, C INTEGER, D INTEGER, E INTEGER)");
    run(u"CREATE TABLE JK (K INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
    constexpr int32_t Rows = 2000;
    // Column c of outer row i (NULL for every 97th row).
    const auto key = [](int32_t c, int32_t i) -> std::optional<int32_t> {
        if (i % 97 == 0)
            return std::nullopt;
        switch (c) {
        case 0: return i % 40;
        case 1: return i * 7919 % 600;
        case 2: return i / 3;
        case 3: return i;
        default: return i < 300 ? i : i % 300;
        }
    };
    const auto matched = [](int32_t k) { return k % 7 != 3; };
    db.StartTransaction({}, -1);
    THLVLocalStatementManager insert(&db, u"INSERT INTO OK VALUES (?, ?, ?, ?, ?, ?)");
    for (int32_t i = 1; i <= Rows; ++i) {
        insert.ParamValues().Items(0)->SetAsInteger(i);
        for (int32_t c = 0; c < 5; ++c)
            if (const std::optional<int32_t> k = key(c, i))
                insert.ParamValues().Items(c + 1)->SetAsInteger(*k);
            else
                insert.ParamValues().Items(c + 1)->SetNull(true);
        insert.Execute();
    }
    THLVLocalStatementManager insertJoined(&db, u"INSERT INTO JK VALUES (?, ?)");
    for (int32_t k = 0; k <= Rows; ++k)
        if (matched(k)) {
            insertJoined.ParamValues().Items(0)->SetAsInteger(k);
            insertJoined.ParamValues().Items(1)->SetAsString(u"v" + IntegerToStr(k));
            insertJoined.Execute();
        }
    db.Commit(true, false);
    const auto rows = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&db, AQuery);
        return Lines(ResultText(*statement.Execute()), false);
    };
    // "Id|V" of each outer row whose key AValue names a row ("" none).
    const auto expected = [&](int32_t AColumn, bool ALeft, const std::function<std::string(int32_t)>& AValue) {
        std::vector<std::string> lines;
        for (int32_t i = 1; i <= Rows; ++i) {
            const std::optional<int32_t> k = key(AColumn, i);
            const std::string value = k && matched(*k) ? AValue(*k) : std::string();
            if (!value.empty() || ALeft)
                lines.push_back(std::to_string(i) + "|" + (value.empty() ? "NULL" : value));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const auto plain = [](int32_t k) { return "v" + std::to_string(k); };
    const auto notFive = [](int32_t k) { return k % 10 == 5 ? std::string() : "v" + std::to_string(k); };
    const String columns[] = {u"A", u"B", u"C", u"D", u"E"};
    for (int32_t c = 0; c < 5; ++c) {
        const String on = u" JK ON JK.K = OK." + columns[c];
        EXPECT_EQ(rows(u"SELECT OK.Id, JK.V FROM OK INNER JOIN" + on), expected(c, false, plain)) << c;
        EXPECT_EQ(rows(u"SELECT OK.Id, JK.V FROM OK LEFT OUTER JOIN" + on), expected(c, true, plain)) << c;
        EXPECT_EQ(rows(u"SELECT OK.Id, JK.V FROM OK INNER JOIN" + on + u" WHERE JK.V NOT LIKE '%5'"),
                  expected(c, false, notFive))
            << c;
    }
    // Two such joins: keys that repeat (kept) and keys that never do (searched), side by side.
    std::vector<std::string> both;
    for (int32_t i = 1; i <= Rows; ++i) {
        const std::optional<int32_t> a = key(0, i);
        const std::optional<int32_t> d = key(3, i);
        if (a && d && matched(*a) && matched(*d))
            both.push_back(std::to_string(i) + "|v" + std::to_string(*a) + "|v" + std::to_string(*d));
    }
    std::sort(both.begin(), both.end());
    EXPECT_EQ(rows(u"SELECT OK.Id, JK.V, J2.V FROM OK INNER JOIN JK ON JK.K = OK.A INNER JOIN JK J2 ON J2.K = OK.D"),
              both);
    // The same statement again after the joined table changed.
    THLVLocalStatementManager join(&db, u"SELECT OK.Id, JK.V FROM OK LEFT OUTER JOIN JK ON JK.K = OK.B");
    EXPECT_EQ(Lines(ResultText(*join.Execute()), false), expected(1, true, plain));
    run(u"UPDATE JK SET V = 'changed' WHERE K = 5");
    run(u"DELETE FROM JK WHERE K = 8");
    const auto changed = [](int32_t k) {
        return k == 5 ? std::string("changed") : k == 8 ? std::string() : "v" + std::to_string(k);
    };
    EXPECT_EQ(Lines(ResultText(*join.Execute()), false), expected(1, true, changed));
}

// Joins on a SMALLINT or a BIGINT primary key find their rows (by a search of the key's index once a key is new for
// every outer row) as joins on an INTEGER key do: outer values of each whole-number type, negative ones, ones past the
// key type's range (no row has them) and past 32 bits (whose low bits are a key), NULL; inner and left joins, also
// two in a row (the second keyed by the first's row).
TEST(HLVLocalStatements, UniqueKeyJoinsOnSmallAndLargeKeys)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&db, AText).Execute(); };
    run(u"CREATE TABLE OX (Id INTEGER NOT NULL PRIMARY KEY, S SMALLINT, K INTEGER, G BIGINT)");
    run(u"CREATE TABLE JS (K SMALLINT NOT NULL PRIMARY KEY, V VARCHAR(16))");
    run(u"CREATE TABLE JB (K BIGINT NOT NULL PRIMARY KEY, V VARCHAR(16))");
    // Keys: the multiples of 3 from -1500 to 1500 and 1 in both tables, the ends of SMALLINT in JS, numbers past
    // 32 bits in JB.
    std::map<String, std::set<int64_t>> keys;
    for (int64_t k = -1500; k <= 1500; k += 3)
        keys[u"JS"].insert(k);
    keys[u"JS"].insert({1, INT16_MIN, INT16_MAX});
    keys[u"JB"] = keys[u"JS"];
    keys[u"JB"].erase(INT16_MIN);
    keys[u"JB"].erase(INT16_MAX);
    keys[u"JB"].insert({4294967297LL, -4294967295LL, 5000000000LL});
    db.StartTransaction({}, -1);
    for (const auto& [table, numbers] : keys) {
        THLVLocalStatementManager insert(&db, u"INSERT INTO " + table + u" VALUES (?, ?)");
        for (int64_t k : numbers) {
            insert.ParamValues().Items(0)->SetAsLargeInt(k);
            insert.ParamValues().Items(1)->SetAsString(u"v" + UTF8ToString(std::to_string(k)));
            insert.Execute();
        }
    }
    // Outer row i: a number from -1500 to 1500 in a scattered order, every 40th one past SMALLINT, every 70th one
    // past 32 bits, every 90th one NULL; each column holds it where its type can (else NULL).
    constexpr int32_t Rows = 1500;
    const std::vector<int64_t> far = {32768, 70000, INT16_MIN, INT16_MAX, 4294967297LL, -4294967295LL, 5000000000LL};
    std::vector<std::optional<int64_t>> outer(Rows + 1);
    const std::pair<int64_t, int64_t> ranges[] = {{INT16_MIN, INT16_MAX}, {INT32_MIN, INT32_MAX}, {INT64_MIN, INT64_MAX}};
    THLVLocalStatementManager insertOuter(&db, u"INSERT INTO OX VALUES (?, ?, ?, ?)");
    for (int32_t i = 1; i <= Rows; ++i) {
        if (i % 90 != 0)
            outer[i] = i % 70 == 0 ? far[static_cast<size_t>(i / 70) % far.size()]
                       : i % 40 == 0 ? far[static_cast<size_t>(i / 40) % 4]
                                     : static_cast<int64_t>(i) * 7919 % 3001 - 1500;
        insertOuter.ParamValues().Items(0)->SetAsInteger(i);
        for (int32_t column = 1; column <= 3; ++column) {
            const auto [low, high] = ranges[column - 1];
            if (!outer[i] || *outer[i] < low || *outer[i] > high)
                insertOuter.ParamValues().Items(column)->SetNull(true);
            else
                insertOuter.ParamValues().Items(column)->SetAsLargeInt(*outer[i]);
        }
        insertOuter.Execute();
    }
    db.Commit(true, false);
    const String columns[] = {u"S", u"K", u"G"};
    for (const String& table : {String(u"JS"), String(u"JB")})
        for (int32_t column = 0; column < 3; ++column)
            for (bool left : {false, true}) {
                const String query = u"SELECT OX.Id, " + table + u".V FROM OX " + (left ? u"LEFT OUTER" : u"INNER") +
                                     u" JOIN " + table + u" ON " + table + u".K = OX." + columns[column];
                std::vector<std::string> expected;
                for (int32_t i = 1; i <= Rows; ++i) {
                    const auto [low, high] = ranges[column];
                    const bool stored = outer[i] && *outer[i] >= low && *outer[i] <= high;
                    const bool matched = stored && keys[table].count(*outer[i]) != 0;
                    if (matched || left)
                        expected.push_back(std::to_string(i) + "|" +
                                           (matched ? "v" + std::to_string(*outer[i]) : std::string("NULL")));
                }
                std::sort(expected.begin(), expected.end());
                THLVLocalStatementManager statement(&db, query);
                EXPECT_EQ(Lines(ResultText(*statement.Execute()), false), expected) << StringToUTF8(query);
            }
    // Two joins in a row, the second keyed by the first's row: JB's row of the key that JS has for OX.K.
    for (bool left : {false, true}) {
        const String join = left ? u" LEFT OUTER JOIN " : u" INNER JOIN ";
        const String query = u"SELECT OX.Id, JB.V FROM OX" + join + u"JS ON JS.K = OX.K" + join + u"JB ON JB.K = JS.K";
        std::vector<std::string> expected;
        for (int32_t i = 1; i <= Rows; ++i) {
            const bool stored = outer[i] && *outer[i] >= INT32_MIN && *outer[i] <= INT32_MAX;
            const bool first = stored && keys[u"JS"].count(*outer[i]) != 0;
            const bool second = first && keys[u"JB"].count(*outer[i]) != 0;
            if (second || left)
                expected.push_back(std::to_string(i) + "|" +
                                   (second ? "v" + std::to_string(*outer[i]) : std::string("NULL")));
        }
        std::sort(expected.begin(), expected.end());
        THLVLocalStatementManager statement(&db, query);
        EXPECT_EQ(Lines(ResultText(*statement.Execute()), false), expected) << StringToUTF8(query);
    }
}

// A joined table larger than its row cache: the rows that a join on its primary key meets in the table's order are
// read from the file a run at a time. Rows changed in the open transaction (after their run was read or before),
// the rollback, and another session's committed change are what the join shows.
TEST(HLVLocalStatements, UniqueKeyJoinRowsReadInRuns)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    // Each table's cache as its own limit makes it (32 KiB): some 700 rows of JU.
    engine.Engine.Close();
    engine.Engine.Settings().SetMinimumTableBufferSize(0);
    engine.Engine.Open();
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    const auto run = [](THLVLocalDatabaseManager& ADatabase, const String& AText) {
        THLVLocalStatementManager(&ADatabase, AText).Execute();
    };
    run(db, u"CREATE TABLE OU (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER)");
    run(db, u"CREATE TABLE JU (K INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
    // Outer row i has the key i (every 10th one without a joined row); JU's rows are stored in key order.
    constexpr int32_t Rows = 4000;
    const auto key = [](int32_t ARow) { return ARow % 10 == 0 ? ARow + Rows : ARow; };
    std::map<int32_t, std::string> joined;
    db.StartTransaction({}, -1);
    THLVLocalStatementManager insertOuter(&db, u"INSERT INTO OU VALUES (?, ?)");
    THLVLocalStatementManager insertJoined(&db, u"INSERT INTO JU VALUES (?, ?)");
    for (int32_t i = 1; i <= Rows; ++i) {
        insertOuter.ParamValues().Items(0)->SetAsInteger(i);
        insertOuter.ParamValues().Items(1)->SetAsInteger(key(i));
        insertOuter.Execute();
        insertJoined.ParamValues().Items(0)->SetAsInteger(i);
        insertJoined.ParamValues().Items(1)->SetAsString(u"v" + IntegerToStr(i));
        insertJoined.Execute();
        joined[i] = "v" + std::to_string(i);
    }
    db.Commit(true, false);
    const auto expected = [&](bool ALeft) {
        std::vector<std::string> lines;
        for (int32_t i = 1; i <= Rows; ++i) {
            const auto found = joined.find(key(i));
            if (found != joined.end() || ALeft)
                lines.push_back(std::to_string(i) + "|" + (found != joined.end() ? found->second : "NULL"));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    THLVLocalStatementManager left(&db, u"SELECT OU.Id, JU.V FROM OU LEFT OUTER JOIN JU ON JU.K = OU.K");
    THLVLocalStatementManager inner(&db, u"SELECT OU.Id, JU.V FROM OU INNER JOIN JU ON OU.K = JU.K");
    const auto check = [&](const char* AWhen) {
        EXPECT_EQ(Lines(ResultText(*left.Execute()), false), expected(true)) << AWhen;
        EXPECT_EQ(Lines(ResultText(*inner.Execute()), false), expected(false)) << AWhen;
    };
    check("committed");
    // The last runs read are still held; rows of earlier runs are not.
    db.StartTransaction({}, -1);
    const std::vector<std::pair<int32_t, std::string>> changes = {{3990, "late"}, {20, "early"}, {1501, "middle"}};
    for (const auto& [k, value] : changes) {
        run(db, u"UPDATE JU SET V = '" + UTF8ToString(value) + u"' WHERE K = " + IntegerToStr(k));
        joined[k] = value;
    }
    for (int32_t k : {3995, 1502, 2}) {
        run(db, u"DELETE FROM JU WHERE K = " + IntegerToStr(k));
        joined.erase(k);
    }
    check("in the transaction");
    run(db, u"INSERT INTO JU VALUES (3995, 'again')");
    joined[3995] = "again";
    check("a row inserted again");
    db.Rollback();
    for (int32_t k : {3990, 20, 1501, 3995, 1502, 2})
        joined[k] = "v" + std::to_string(k);
    check("rolled back");
    TSalesSession other(engine.Engine, u"Other");
    run(other.Open(), u"UPDATE JU SET V = 'other' WHERE K = 3999");
    joined[3999] = "other";
    check("another session's change");
}

// A plain built result (no order asked for) takes its rows as images of the built row; the same query with an
// ORDER BY stores them through the result table's insert and its index. Both give the same rows: NULLs from the
// tables and from outer joins, computed values of several types, empty results, descending and collated orders,
// a set operation whose operands merge into the first result, and a RANGE build continued by a larger RANGE.
TEST(HLVLocalStatements, ResultImagesMatchInsertedRows)
{
    TSeededTables tables;
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"SELECT L.Name, R.Name, L.Amount FROM L INNER JOIN R ON R.Amount = L.Amount", "L.Name DESC, 2, 3"},
        {"SELECT L.Name, R.Amount, R.Name FROM L LEFT OUTER JOIN R ON R.Amount = L.Amount",
         "L.Name COLLATE ENU_CI DESC, 2 DESC, 3"},
        {"SELECT L.Amount * 2.5 AS X, L.Name || R.Name AS Y, L.Amount > R.Amount AS Z, CAST(L.Amount AS BIGINT) AS W "
         "FROM L, R WHERE L.Amount + 3 < R.Amount",
         "X DESC, Y, Z, W"},
        {"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount WHERE L.Amount > 100", "1, 2"},
        {"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Name = L.Name UNION ALL SELECT Name, Name FROM R WHERE "
         "Amount IS NULL",
         "1 DESC, 2"}};
    const auto rows = [&](const std::string& AQuery) {
        THLVLocalStatementManager statement(&tables.Sales, UTF8ToString(AQuery));
        std::unique_ptr<THLVCursor> result = statement.Execute();
        EXPECT_EQ(statement.AffectedRowCount(), result->RowCount()) << AQuery;
        const std::string text = ResultText(*result);
        EXPECT_EQ(result->RowCount(), static_cast<int32_t>(Lines(text, false).size())) << AQuery;
        return Lines(text, false);
    };
    for (const auto& [query, order] : queries)
        EXPECT_EQ(rows(query), rows(query + " ORDER BY " + order)) << query;
    EXPECT_TRUE(rows(queries[3].first).empty());

    // A plain result built up to a RANGE end and extended by the next execution's larger one (the earlier cursor
    // still open) holds the rows of the whole result, in the same order.
    const std::string join = "SELECT L.Name, R.Name, R.Amount FROM L INNER JOIN R ON R.Amount = L.Amount";
    THLVLocalStatementManager whole(&tables.Sales, UTF8ToString(join));
    const std::string all = ResultText(*whole.Execute());
    THLVLocalStatementManager ranged(&tables.Sales, UTF8ToString(join + " RANGE ? TO ?"));
    const std::string first = RangeText(ranged, 1, 3);
    std::unique_ptr<THLVCursor> earlier = ranged.Execute();
    EXPECT_EQ(RangeText(ranged, 1, -1), all);
    EXPECT_EQ(all.substr(0, first.size()), first);
    EXPECT_EQ(ResultText(*earlier), first);
}

// RANGE limits a live result (the table read through its ORDER BY index) as it does a built one; its bounds may be
// ? values, read anew at each execution (NULL end: to the last row).
// Subqueries (IN, NOT IN, EXISTS, correlated and scalar ones) give the rows sqlite3 gives.
TEST(HLVLocalStatements, SubqueriesMatchSqlite)
{
    TSeededTables tables;
    tables.Check({
        // Subqueries: IN and NOT IN (NULL in the list makes NOT IN unknown), EXISTS, correlated ones, scalar ones
        // in the select list and in conditions, under joins and over a set operation.
        {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Name = 'a')", false},
        {"SELECT Name, Amount FROM L WHERE Amount NOT IN (SELECT Amount FROM R WHERE Amount IS NOT NULL AND Name = "
         "'b')",
         false},
        {"SELECT Name FROM L WHERE Amount NOT IN (SELECT Amount FROM R)", false},
        {"SELECT Name, Amount FROM L WHERE EXISTS (SELECT * FROM R WHERE R.Amount = L.Amount AND R.Name = 'c')",
         false},
        {"SELECT Name, Amount FROM L WHERE NOT EXISTS (SELECT Name FROM R WHERE R.Name = L.Name)", false},
        {"SELECT Name, (SELECT COUNT(*) FROM R WHERE R.Name = L.Name) FROM L", false},
        // Over the rows of R's indexed Amount equal to the outer one (NULL among them).
        {"SELECT Name, Amount, (SELECT SUM(R.Amount * 2 - 3) FROM R WHERE R.Amount = L.Amount) FROM L", false},
        {"SELECT Name, Amount FROM L WHERE Amount - 1 NOT IN (SELECT R.Amount - 1 FROM R WHERE L.Amount = R.Amount)",
         false},
        {"SELECT Name, Amount FROM L WHERE Amount = (SELECT MAX(Amount) FROM R)", false},
        {"SELECT Name, Amount FROM L WHERE Amount > (SELECT MIN(Amount) FROM R WHERE R.Name = L.Name) ORDER BY Name, "
         "Amount",
         true},
        {"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount WHERE L.Name IN (SELECT Name FROM R WHERE "
         "Amount > 4)",
         false},
        {"SELECT Amount FROM L WHERE Name IN (SELECT Name FROM R WHERE Amount = 1 UNION SELECT Name FROM R WHERE "
         "Amount = 2)",
         false},
        {"SELECT Name, COUNT(*) FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Name IN (SELECT Name FROM L "
         "WHERE Amount = 0)) GROUP BY Name",
         false},
        // Over R's indexed Amount equal to the outer one with further conditions on the rows found, text MIN and
        // MAX (NULL names among them) and COUNT(DISTINCT).
        {"SELECT Name, Amount FROM L WHERE EXISTS (SELECT * FROM R WHERE R.Amount = L.Amount AND R.Name = L.Name)",
         false},
        {"SELECT Name, Amount, (SELECT COUNT(*) FROM R WHERE R.Amount = L.Amount AND (R.Name > L.Name OR R.Name IS "
         "NULL)) FROM L",
         false},
        {"SELECT Name FROM L WHERE Amount + 1 IN (SELECT R.Amount + 1 FROM R WHERE L.Amount = R.Amount AND R.Name <> "
         "'a')",
         false},
        {"SELECT Name, Amount, (SELECT MAX(R.Name) FROM R WHERE R.Amount = L.Amount), (SELECT MIN(Name) FROM R "
         "WHERE R.Amount = L.Amount AND R.Name <> L.Name) FROM L",
         false},
        {"SELECT Name, Amount, (SELECT COUNT(DISTINCT R.Name) FROM R WHERE R.Amount = L.Amount) FROM L", false}});
}
// IN and NOT IN asked of one result for many outer rows search its whole numbers: repeated values, NULL on either
// side (a NULL in the list makes a missing value unknown), an empty list, a list of other numbers than whole ones
// (walked), a correlated list built for every outer row, and a prepared statement whose list changes inside a
// transaction between executions give the rows sqlite3 gives.
TEST(HLVLocalStatements, InListsOfManyOuterRowsMatchSqlite)
{
    TSeededTables tables;
    tables.Check({{"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R)", false},
                  {"SELECT Name, Amount FROM L WHERE Amount NOT IN (SELECT Amount FROM R)", false},
                  {"SELECT Name, Amount FROM L WHERE Amount NOT IN (SELECT Amount FROM R WHERE Amount IS NOT NULL)",
                   false},
                  {"SELECT Name, Amount FROM L WHERE Amount NOT IN (SELECT Amount FROM R WHERE Amount IS NULL OR "
                   "Amount > 3)",
                   false},
                  {"SELECT Name, Amount FROM L WHERE NOT (Amount IN (SELECT Amount FROM R WHERE Amount IS NULL OR "
                   "Amount < 3))",
                   false},
                  {"SELECT Name, Amount FROM L WHERE Amount NOT IN (SELECT Amount FROM R WHERE Amount > 3)", false},
                  {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Amount > 100)", false},
                  {"SELECT Name, Amount FROM L WHERE Amount NOT IN (SELECT Amount FROM R WHERE Amount > 100)", false},
                  {"SELECT Name, Amount FROM L WHERE Amount * 2 IN (SELECT Amount + 1 FROM R WHERE Name <> 'a')",
                   false},
                  {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount / 2.0 FROM R)", false},
                  {"SELECT Name, Amount FROM L WHERE Amount NOT IN (SELECT R.Amount FROM R WHERE R.Name = L.Name)",
                   false}});
    THLVLocalStatementManager select(&tables.Sales,
                                     u"SELECT COUNT(*) FROM L WHERE Amount NOT IN (SELECT Amount FROM R WHERE "
                                     u"Amount IS NOT NULL)");
    const auto count = [&] {
        std::unique_ptr<THLVCursor> result = select.Execute();
        return ResultText(*result);
    };
    const std::string before = count();
    tables.Sales.StartTransaction({}, -1);
    // Every whole number of L's amounts in the list: no row is left; then 3 leaves the list and its rows come back.
    for (int32_t amount = 0; amount < 7; ++amount)
        THLVLocalStatementManager(&tables.Sales, u"INSERT INTO R VALUES ('z', " + IntegerToStr(amount) + u")")
            .Execute();
    EXPECT_EQ(count(), "0;");
    THLVLocalStatementManager(&tables.Sales, u"UPDATE R SET Amount = NULL WHERE Amount = 3").Execute();
    EXPECT_NE(count(), "0;");
    tables.Sales.Rollback();
    EXPECT_EQ(count(), before);
}


// A whole-number column with an index IN an uncorrelated subquery is answered by looking up the subquery's numbers in
// the index (ascending and descending): NULLs in the list and in the column, repeated numbers, an empty list, a list
// of NULL alone, numbers beyond the column's type, other conditions beside it, the same table in the subquery, NOT
// around it, and a transaction's changes to either table (then rolled back) give the rows sqlite3 gives.
TEST(HLVLocalStatements, InSubqueryThroughAnIndexMatchesSqlite)
{
    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        TSeededTables tables;
        AddIndex(tables.Sales, u"L", u"LByAmount", 2, descending);
        tables.Check({
            {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R)", false},
            {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Name = 'a')", false},
            {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Amount > 100)", false},
            {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Amount IS NULL)", false},
            {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT CAST(Amount AS BIGINT) * 4294967296 + Amount FROM R)",
             false},
            {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R) AND Name <> 'b'", false},
            {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Name = 'c') OR Name = 'd'", false},
            {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Name = 'c') OR Amount IN (SELECT "
             "Amount FROM R WHERE Name = 'd')",
             false},
            {"SELECT Name, Amount FROM L WHERE Amount IN (SELECT K.Amount - 1 FROM L K WHERE K.Name = 'b')", false},
            {"SELECT Name, Amount FROM L WHERE NOT (Amount IN (SELECT Amount FROM R WHERE Name = 'a'))", false},
            {"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Name = L.Name WHERE L.Amount IN (SELECT Amount FROM R "
             "WHERE Amount < 3)",
             false}});

        THLVLocalStatementManager select(&tables.Sales,
                                         u"SELECT COUNT(*) FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Name = "
                                         u"'z')");
        select.WantExecutionPlan = true;
        const auto count = [&] { return ResultText(*select.Execute()); };
        const auto countOf = [&](const String& AText) {
            return ResultText(*THLVLocalStatementManager(&tables.Sales, AText).Execute());
        };
        const auto run = [&](const String& AText) { THLVLocalStatementManager(&tables.Sales, AText).Execute(); };
        EXPECT_EQ(count(), "0;");
        EXPECT_NE(StringToUTF8(select.ExecutionPlan()).find("Index scan (LByAmount)"), std::string::npos);
        const std::string threes = countOf(u"SELECT COUNT(*) FROM L WHERE Amount = 3");
        const std::string threesAndFives = countOf(u"SELECT COUNT(*) FROM L WHERE Amount IN (3, 5)");
        tables.Sales.StartTransaction({}, -1);
        run(u"INSERT INTO R VALUES ('z', 3), ('z', 3), ('z', NULL)");
        EXPECT_EQ(count(), threes);
        run(u"INSERT INTO R VALUES ('z', 5)");
        EXPECT_EQ(count(), threesAndFives);
        // A row of L changed within the transaction is found by its new key, not its old one.
        run(u"INSERT INTO L VALUES ('q', 9)");
        run(u"UPDATE L SET Amount = 3 WHERE Name = 'q'");
        EXPECT_EQ(countOf(u"SELECT COUNT(*) FROM L WHERE Name = 'q' AND Amount IN (SELECT Amount FROM R WHERE Name "
                          u"= 'z')"),
                  "1;");
        run(u"DELETE FROM L WHERE Name = 'q'");
        EXPECT_EQ(count(), threesAndFives);
        tables.Sales.Rollback();
        EXPECT_EQ(count(), "0;");
    }
}

// A row value compared with a subquery: IN and NOT IN over its rows, =, <>, <, <=, > and >= with its one row (none:
// NULL), correlated or not, and NULL elements as SQL has them (a pair that differs decides =, <> and IN; the pairs
// are walked in order for < and >). Row values compared with row values follow the same rules.
TEST(HLVLocalStatements, RowValuesAgainstSubqueriesMatchSqlite)
{
    TSeededTables tables;
    tables.Check({
        {"SELECT Name, Amount FROM L WHERE (Name, Amount) IN (SELECT Name, Amount FROM R)", false},
        {"SELECT Name, Amount FROM L WHERE (Name, Amount) NOT IN (SELECT Name, Amount FROM R WHERE Amount > 2)", false},
        {"SELECT Name, Amount FROM L WHERE (Name, Amount) IN (SELECT Name, MAX(Amount) FROM R GROUP BY Name)", false},
        {"SELECT Name, Amount FROM L WHERE (Name, Amount - 1) IN (SELECT R.Name, R.Amount FROM R WHERE R.Amount < "
         "L.Amount)",
         false},
        {"SELECT Name, Amount FROM L WHERE NOT ((Amount, Name) IN (SELECT Amount, Name FROM R WHERE Amount < 4))",
         false},
        {"SELECT Name, Amount FROM L WHERE (Name, Amount) = (SELECT MIN(Name), MIN(Amount) FROM R)", false},
        {"SELECT Name, Amount FROM L WHERE (Name, Amount) <> (SELECT MIN(Name), MAX(Amount) FROM R)", false},
        {"SELECT Name, Amount FROM L WHERE (Name, Amount) > (SELECT MIN(Name), MAX(Amount) FROM R WHERE Name = 'b')",
         false},
        {"SELECT Name, Amount FROM L WHERE (Amount, Name) <= (SELECT MAX(Amount), MIN(Name) FROM R WHERE Name = 'c')",
         false},
        {"SELECT Name, Amount FROM L WHERE (Name, Amount) < (SELECT Name, Amount FROM R WHERE Amount > 100)", false},
        {"SELECT Name, Amount FROM L WHERE (Name, Amount) >= (SELECT MAX(Name), MIN(Amount) FROM R WHERE R.Amount > "
         "L.Amount)",
         false},
        {"SELECT Name, Amount FROM L WHERE NOT ((Name, Amount) >= (SELECT MAX(Name), MIN(Amount) FROM R WHERE R.Amount "
         "> L.Amount))",
         false},
        // Row values with NULL elements against row values (a built result: the live path is not for this check).
        {"SELECT DISTINCT Name, Amount FROM L WHERE (Name, Amount) <> ('a', 3)", false},
        {"SELECT DISTINCT Name, Amount FROM L WHERE NOT ((Name, Amount) = ('a', 3))", false},
        {"SELECT DISTINCT Name, Amount FROM L WHERE (Name, Amount) < ('b', 3)", false},
        {"SELECT DISTINCT Name, Amount FROM L WHERE NOT ((Amount, Name) >= (3, 'b'))", false}});
    // Where one row is wanted, two are an error; the widths must agree.
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] {
                  THLVLocalStatementManager(&tables.Sales,
                                            u"SELECT Name FROM L WHERE (Name, Amount) = (SELECT Name, Amount FROM R)")
                      .Execute();
              }),
              HLV_ERROR_VALUE);
    EXPECT_NE(hlvtest::ErrorCodeOf([&] {
                  THLVLocalStatementManager(&tables.Sales,
                                            u"SELECT Name FROM L WHERE (Name, Amount) IN (SELECT Name FROM R)");
              }),
              0);
}

TEST(HLVLocalStatements, RangeLimitsLiveResults)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    TSalesSession::CreateTable(sales, u"L");
    THLVLocalStatementManager(&sales, u"INSERT INTO L VALUES ('a', 6), ('b', 5), ('c', 4), ('d', 3), ('e', 2), ('f', 1)")
        .Execute();
    AddIndex(sales, u"L", u"ByAmount", 2);
    // With a condition the range counts the rows that pass it (the result is built).
    THLVLocalStatementManager filtered(&sales, u"SELECT Name FROM L WHERE Amount <> 3 ORDER BY Amount RANGE 2 TO 4");
    EXPECT_EQ(ResultText(*filtered.Execute()), "e;c;b;");
    EXPECT_EQ(filtered.AffectedRowCount(), 3);
    THLVLocalStatementManager live(&sales, u"SELECT Name, Amount FROM L ORDER BY Amount RANGE 2 TO 4");
    std::unique_ptr<THLVCursor> rows = live.Execute();
    EXPECT_EQ(ResultText(*rows), "e|2;d|3;c|4;");
    EXPECT_EQ(live.AffectedRowCount(), 3);
    // Live: the row is changed through the result.
    std::unique_ptr<THLVCursorRow> row = rows->CreateRow(false);
    rows->First();
    rows->GetCurrentRow(*row, true);
    row->Values().Items(rows->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position())->SetAsString(u"E");
    rows->Update(*row);
    THLVLocalStatementManager ranged(&sales, u"SELECT Name FROM L ORDER BY Amount RANGE ? TO ?");
    const auto range = [&](int32_t AStart, int32_t AEnd) { return RangeText(ranged, AStart, AEnd); };
    EXPECT_EQ(range(1, 2), "f;E;");
    EXPECT_EQ(range(5, -1), "b;a;");
    EXPECT_EQ(range(5, 3), "");
    EXPECT_EQ(range(-4, 1), "f;");
}

// A plain result limited by RANGE stops its build at the range's end; a larger range goes on with the same build
// from the row it stopped at (the rows of one whole build, in its order; the plan is the first build's under the
// cached-plan banner), a smaller one reads the rows built, and a change of a source table builds anew.
TEST(HLVLocalStatements, RangeContinuesAPlainResult)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4), ('e', 2)",
                        u"INSERT INTO R VALUES ('x', 2), ('y', 3), ('z', 2), ('w', 1), ('v', 2)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    const String join = u"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount";
    const auto whole = [&] {
        std::vector<std::string> rows;
        std::istringstream in(ResultText(*THLVLocalStatementManager(&sales, join).Execute()));
        for (std::string row; std::getline(in, row, ';');)
            rows.push_back(row + ";");
        return rows;
    };
    std::vector<std::string> all = whole();
    ASSERT_EQ(all.size(), 8u);
    const auto rows = [&](size_t AFrom, size_t ATo) {
        std::string text;
        for (size_t i = AFrom; i <= std::min(ATo, all.size()); ++i)
            text += all[i - 1];
        return text;
    };
    THLVLocalStatementManager ranged(&sales, join + u" RANGE ? TO ?");
    ranged.WantExecutionPlan = true;
    const auto range = [&](int32_t AStart, int32_t AEnd) { return RangeText(ranged, AStart, AEnd); };
    const std::string banner = std::string(80, '=') + "\r\nCached Execution Plan:  The query result set was cached";
    EXPECT_EQ(range(1, 2), rows(1, 2));
    const std::string built = StringToUTF8(ranged.ExecutionPlan());
    EXPECT_EQ(built.find("Cached Execution Plan"), std::string::npos);
    EXPECT_NE(built.find("2 row(s) returned"), std::string::npos);
    // Two rows on, in the middle of one L row's joined R rows.
    EXPECT_EQ(range(1, 4), rows(1, 4));
    std::string plan = StringToUTF8(ranged.ExecutionPlan());
    EXPECT_EQ(plan.substr(0, banner.size()), banner);
    EXPECT_NE(plan.find(built), std::string::npos);
    EXPECT_NE(plan.find("4 row(s) returned", plan.find(built) + built.size()), std::string::npos);
    // A smaller range reads the rows built; the plan stays.
    EXPECT_EQ(range(2, 3), rows(2, 3));
    EXPECT_EQ(StringToUTF8(ranged.ExecutionPlan()), plan);
    EXPECT_EQ(range(3, -1), rows(3, 8));
    EXPECT_EQ(range(1, 5), rows(1, 5));
    EXPECT_EQ(sales.Catalog()->DefaultSchema()->TemporaryTables().Count(), 1);
    // A change of a source table: built anew.
    THLVLocalStatementManager(&sales, u"INSERT INTO L VALUES ('f', 3)").Execute();
    all = whole();
    EXPECT_EQ(range(1, 3), rows(1, 3));
    EXPECT_EQ(StringToUTF8(ranged.ExecutionPlan()).find("Cached Execution Plan"), std::string::npos);
    EXPECT_EQ(range(2, 20), rows(2, 20));
    // A condition tested per row: rows it refuses do not count toward the end.
    THLVLocalStatementManager filtered(&sales, u"SELECT Name FROM L WHERE Amount <> 2 RANGE 1 TO ?");
    filtered.ParamValues().Items(0)->SetAsInteger(2);
    EXPECT_EQ(ResultText(*filtered.Execute()), "a;c;");
    filtered.ParamValues().Items(0)->SetAsInteger(4);
    EXPECT_EQ(ResultText(*filtered.Execute()), "a;c;d;f;");
}

// A plain result (no ORDER BY, DISTINCT or grouping) has no index and is read in the order its rows were stored:
// every move, the row count, bookmarks (the row's number), filters and RANGE answer on it; what needs a key is
// refused. A result with ORDER BY keeps its index.
TEST(HLVLocalStatements, PlainResultsAreReadInRowsetOrder)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4), ('e', 2)",
                        u"INSERT INTO R VALUES ('x', 2), ('y', 3), ('z', 2), ('w', 1), ('v', 2)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    const String join = u"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount";
    THLVLocalStatementManager statement(&sales, join);
    std::unique_ptr<THLVCursor> result = statement.Execute();
    EXPECT_EQ(result->ActiveIndex(), -1);
    EXPECT_EQ(result->Indexes().Count(), 0);
    EXPECT_EQ(result->RowCount(), 8);
    EXPECT_EQ(statement.AffectedRowCount(), 8);
    // The rows of the ordered query, in the order the nested loop met them (L's rows as L stores them, each with
    // its R rows).
    const std::string forward = ResultText(*result);
    const std::vector<std::string> rows = Lines(forward, true);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(Lines(forward, false),
              Lines(ResultText(*THLVLocalStatementManager(&sales, join + u" ORDER BY L.Name, R.Name").Execute()), true));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][0], "abbbceee"[i]) << forward;
    std::unique_ptr<THLVCursorRow> row = result->CreateRow(false);
    const auto current = [&] {
        result->ReadCurrentRow(*row);
        return StringToUTF8(row->Values().Items(1)->AsString() + u"|" + row->Values().Items(2)->AsString());
    };
    // Backwards, from the end.
    std::vector<std::string> backward;
    for (result->Last(); !result->BoF(); result->Prior())
        backward.insert(backward.begin(), current());
    EXPECT_EQ(backward, rows);
    // A bookmark is the row's number: no key values, the row ID slot.
    result->SetToSequenceNumber(4);
    EXPECT_EQ(current(), rows[3]);
    const int32_t number = result->RowNumber();
    EXPECT_EQ(row->BookmarkValues().Count(), 0);
    EXPECT_EQ(row->BookmarkValues().RowID(), number);
    THLVContainedBookmarkValues bookmark(result.get());
    EXPECT_EQ(bookmark.Count(), 0);
    bookmark.SetRowID(number);
    result->First();
    EXPECT_TRUE(result->SetToBookmark(bookmark));
    EXPECT_EQ(current(), rows[3]);
    bookmark.SetRowID(1000);
    EXPECT_FALSE(result->SetToBookmark(bookmark));
    result->SetRowNumber(number);
    EXPECT_EQ(current(), rows[3]);
    result->Prior();
    EXPECT_EQ(current(), rows[2]);
    result->Prior();
    EXPECT_EQ(current(), rows[1]);
    result->SetRowNumber(number);
    result->Next();
    EXPECT_EQ(current(), rows[4]);
    // Keys need an index.
    THLVContainedCursorKeyValues key(result.get());
    EXPECT_EQ(EngineErrorOf([&] { result->Find(key, false, false); }).substr(0, 4), "1000");
    EXPECT_EQ(EngineErrorOf([&] { result->SetRange(key, key); }).substr(0, 4), "1000");
    EXPECT_EQ(EngineErrorOf([&] { result->SetActiveIndex(0); }).substr(0, 4), "1000");
    EXPECT_EQ(EngineErrorOf([&] { result->CancelRange(); }), "no error");
    // A filter of the caller, and a sequence range.
    const int32_t filter = result->CreateFilter(u"Name <> 'b'", false, true, false);
    result->ActivateFilter(filter);
    EXPECT_EQ(result->RowCount(), 5);
    EXPECT_EQ(Lines(ResultText(*result), true),
              (std::vector<std::string>{rows[0], rows[4], rows[5], rows[6], rows[7]}));
    result->DropFilter(filter);
    result->SetSequenceRange(2, 4);
    EXPECT_EQ(result->RowCount(), 3);
    EXPECT_EQ(ResultText(*result), rows[1] + ";" + rows[2] + ";" + rows[3] + ";");
    result->CancelSequenceRange();
    EXPECT_EQ(ResultText(*result), forward);
    // RANGE on the statement: positions of the rows as stored.
    THLVLocalStatementManager ranged(&sales, join + u" RANGE ? TO ?");
    EXPECT_EQ(RangeText(ranged, 3, 5), rows[2] + ";" + rows[3] + ";" + rows[4] + ";");
    EXPECT_EQ(RangeText(ranged, 7, -1), rows[6] + ";" + rows[7] + ";");
    // An unchanged second execution reads the same table, in the same order.
    EXPECT_EQ(ResultText(*statement.Execute()), forward);
    // Ordered, distinct and grouped results keep their index.
    for (const char16_t* text : {u"SELECT Name FROM L ORDER BY Amount", u"SELECT DISTINCT Amount FROM L",
                                 u"SELECT Amount, COUNT(*) FROM L GROUP BY Amount"})
        EXPECT_GE(THLVLocalStatementManager(&sales, text).Execute()->ActiveIndex(), 0) << StringToUTF8(text);
}

// A plain result keeps its rows in memory until something needs them stored: its table stays empty while the
// cursors only move and read, and gets the rows (the same identity fields and values) when an operation on the
// stored rows comes, with each cursor on the row and at the end it stood at. Past the memory bound the rows go to
// the table during the build.
TEST(HLVLocalStatements, PlainResultsKeptInMemoryMatchStoredRows)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4), ('e', 2)",
                        u"INSERT INTO R VALUES ('x', 2), ('y', 3), ('z', 2), ('w', 1), ('v', 2)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    const String join = u"SELECT L.Name, R.Name, R.Amount FROM L INNER JOIN R ON R.Amount = L.Amount";
    const auto storedRows = [](THLVCursor& ACursor) {
        auto* local = dynamic_cast<THLVLocalCursor*>(&ACursor);
        return local != nullptr ? local->TableManager()->GetRowsetManager()->RowCount() : -1;
    };
    // The current row with its identity fields, and the position.
    const auto current = [](THLVCursor& ACursor) {
        std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
        ACursor.ReadCurrentRow(*row);
        std::string text = std::to_string(row->Number()) + "/" + std::to_string(row->Status()) + "/" +
                           std::to_string(row->Version()) + "/" + std::to_string(row->UpdateCounter()) + "/" +
                           std::to_string(row->InternalCounter());
        for (int32_t i = 0; i < row->Values().Count(); ++i) {
            THLVValue& value = *row->Values().Items(i);
            text += "|" + (value.Null() ? std::string("NULL") : StringToUTF8(value.AsString()));
        }
        return text;
    };
    const auto position = [&](THLVCursor& ACursor) {
        return std::to_string(ACursor.RowNumber()) + (ACursor.BoF() ? " bof " : " ") + (ACursor.EoF() ? "eof " : "") +
               current(ACursor);
    };
    const auto allRows = [&](THLVCursor& ACursor) {
        std::vector<std::string> rows;
        for (ACursor.First(); !ACursor.EoF(); ACursor.Next())
            rows.push_back(current(ACursor));
        return rows;
    };
    THLVLocalStatementManager statement(&sales, join);
    std::unique_ptr<THLVCursor> first = statement.Execute();
    EXPECT_EQ(statement.AffectedRowCount(), 8);
    EXPECT_EQ(first->RowCount(), 8);
    const std::vector<std::string> inMemory = allRows(*first);
    ASSERT_EQ(inMemory.size(), 8u);
    EXPECT_EQ(storedRows(*first), 0);
    // A second cursor on the same result (unchanged tables) reads the same rows; an operation on the stored rows
    // stores them, and keeps the cursor where it was.
    std::unique_ptr<THLVCursor> second = statement.Execute();
    first->SetRowNumber(3);
    const std::string before = position(*first);
    first->UnlockAllRows();
    EXPECT_EQ(storedRows(*first), 8);
    EXPECT_EQ(position(*first), before);
    EXPECT_EQ(allRows(*first), inMemory);
    EXPECT_EQ(allRows(*second), inMemory);
    const int32_t filter = second->CreateFilter(u"Amount = 2", false, true, false);
    second->ActivateFilter(filter);
    EXPECT_EQ(second->RowCount(), 6);
    // Each position, kept across the change to the stored rows (beginning and end included).
    const std::vector<std::pair<const char*, std::function<void(THLVCursor&)>>> moves = {
        {"first", [](THLVCursor& C) { C.First(); }},
        {"before first", [](THLVCursor& C) { C.First(); C.Prior(); }},
        {"last", [](THLVCursor& C) { C.Last(); }},
        {"past last", [](THLVCursor& C) { C.Last(); C.Next(); }},
        {"middle", [](THLVCursor& C) { C.SetToSequenceNumber(5); C.Prior(); }},
        {"number past last", [](THLVCursor& C) { C.SetRowNumber(20); }},
        {"number before first", [](THLVCursor& C) { C.SetRowNumber(0); }}};
    for (const auto& [name, move] : moves) {
        THLVLocalStatementManager fresh(&sales, join);
        std::unique_ptr<THLVCursor> cursor = fresh.Execute();
        move(*cursor);
        const std::string kept = position(*cursor);
        cursor->UnlockAllRows();
        EXPECT_EQ(position(*cursor), kept) << name;
        move(*cursor);
        EXPECT_EQ(position(*cursor), kept) << name;
    }
    // No rows: both ends at once, on no row.
    THLVLocalStatementManager none(&sales, join + u" WHERE L.Amount > 10");
    std::unique_ptr<THLVCursor> empty = none.Execute();
    EXPECT_EQ(empty->RowCount(), 0);
    EXPECT_EQ(position(*empty), "0 bof eof 0/0/0/0/0|NULL|NULL|NULL|NULL");
    empty->UnlockAllRows();
    EXPECT_EQ(position(*empty), "0 bof eof 0/0/0/0/0|NULL|NULL|NULL|NULL");
    // Past the memory bound (none, then a few rows' worth) the build stores the rows itself.
    for (int64_t bound : {0, 150}) {
        SetResultMemorySize(bound);
        THLVLocalStatementManager bounded(&sales, join);
        std::unique_ptr<THLVCursor> cursor = bounded.Execute();
        SetResultMemorySize(16 * 1048576);
        EXPECT_EQ(storedRows(*cursor), 8) << bound;
        EXPECT_EQ(allRows(*cursor), inMemory) << bound;
    }
}

// Rows kept in memory straight from their columns (every select item a column copied as stored) read as the same
// rows stored through the result table: every stored kind of value, NULLs, texts and bytes of every length, rows
// across the memory's chunks read forward, backward and by number, and a memory bound met after some rows.
TEST(HLVLocalStatements, ResultImagesFromColumnsMatchStoredRows)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&sales, AText).Execute(); };
    run(u"CREATE TABLE K (Id INTEGER NOT NULL PRIMARY KEY, S SMALLINT, G BIGINT, F FLOAT, B BOOLEAN, D DATE, "
        u"T TIMESTAMP, C CHAR(4), V VARCHAR(12), Y VARBYTE(6), N DECIMAL(10,2), Ref INTEGER)");
    run(u"CREATE TABLE J (Id INTEGER NOT NULL PRIMARY KEY, Tag VARCHAR(8))");
    // Longer texts (areas of 43 and 83 bytes), full length on some rows.
    run(u"CREATE TABLE W (Id INTEGER NOT NULL PRIMARY KEY, M VARCHAR(20), X VARCHAR(40), Ref INTEGER)");
    // Images of 2 KB: under a memory bound of 512 KB the chunks stop doubling at 64 images (from the 113th image on,
    // chunks of even size).
    run(u"CREATE TABLE H (Id INTEGER NOT NULL PRIMARY KEY, Z VARCHAR(1000), Ref INTEGER)");
    const int32_t count = 150;
    for (int32_t i = 1; i <= count; ++i) {
        // Each column NULL on its own rows; texts and bytes from empty to full length.
        const auto value = [i](int32_t AEvery, const String& AText) { return i % AEvery == 0 ? u"NULL" : AText; };
        const String n = IntegerToStr(i);
        run(u"INSERT INTO K VALUES (" + n + u", " + value(7, IntegerToStr(i - 75)) + u", " +
            value(11, n + u"000000000") + u", " + value(5, n + u".25") + u", " + value(3, i % 2 ? u"TRUE" : u"FALSE") +
            u", " + value(13, u"DATE '2026-01-" + IntegerToStr(i % 28 + 1) + u"'") + u", " +
            value(17, u"TIMESTAMP '2026-02-03 04:05:" + IntegerToStr(10 + i % 40) + u"'") + u", " +
            value(4, u"'" + String(static_cast<size_t>(i % 5), u'c') + u"'") + u", " +
            value(9, u"'" + String(static_cast<size_t>(i % 13), u'v') + u"'") + u", " +
            value(6, u"X'" + String(static_cast<size_t>(i % 7) * 2, u'A') + u"'") + u", " + value(8, n + u".5") +
            u", " + IntegerToStr(i % 4) + u")");
        // (Letters that differ along the text and from row to row.)
        const auto letters = [i](int32_t ALength) {
            String result;
            for (int32_t k = 0; k < ALength; ++k)
                result += static_cast<char16_t>(u'a' + (i + k) % 26);
            return u"'" + result + u"'";
        };
        run(u"INSERT INTO W VALUES (" + n + u", " + value(10, letters(i % 21)) + u", " + letters(40 - i % 41) + u", " +
            IntegerToStr(i % 4) + u")");
        run(u"INSERT INTO H VALUES (" + n + u", " + value(12, letters(i % 30)) + u", " + IntegerToStr(i % 4) + u")");
    }
    run(u"INSERT INTO J VALUES (0, NULL), (1, 'one'), (2, 'twotwotw'), (3, '')");
    const auto text = [](THLVCursor& ACursor) {
        std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
        ACursor.ReadCurrentRow(*row);
        std::string result = std::to_string(ACursor.RowNumber());
        for (int32_t i = 0; i < row->Values().Count(); ++i) {
            THLVValue& value = *row->Values().Items(i);
            result += "|" + (value.Null() ? std::string("NULL") : StringToUTF8(value.AsString()));
        }
        return result;
    };
    // Forward, backward, and by number around the chunks' edges (16, 48 and 112 rows; past 112, every 64 for H).
    const auto reads = [&](THLVCursor& ACursor) {
        std::vector<std::string> rows;
        for (ACursor.First(); !ACursor.EoF(); ACursor.Next())
            rows.push_back(text(ACursor));
        for (ACursor.Last(); !ACursor.BoF(); ACursor.Prior())
            rows.push_back(text(ACursor));
        for (int32_t number : {1, 16, 17, 48, 49, 112, 113, count, count + 1})
            ACursor.SetRowNumber(number), rows.push_back(text(ACursor) + (ACursor.EoF() ? " eof" : ""));
        return rows;
    };
    const auto storedRows = [](THLVCursor& ACursor) {
        return dynamic_cast<THLVLocalCursor&>(ACursor).TableManager()->GetRowsetManager()->RowCount();
    };
    for (const String& query :
         {String(u"SELECT K.Id, S, G, F, B, D, T, C, V, Y, N FROM K INNER JOIN J ON J.Id = K.Ref"),
          String(u"SELECT K.V, J.Tag, K.Id, K.Y, J.Id FROM K INNER JOIN J ON J.Id = K.Ref"),
          String(u"SELECT W.X, J.Tag, W.M, W.Id FROM W INNER JOIN J ON J.Id = W.Ref"),
          String(u"SELECT H.Z, J.Tag, H.Id FROM H INNER JOIN J ON J.Id = H.Ref")}) {
        SetResultMemorySize(0);
        THLVLocalStatementManager stored(&sales, query);
        std::unique_ptr<THLVCursor> table = stored.Execute();
        SetResultMemorySize(512 * 1024);
        ASSERT_EQ(storedRows(*table), count) << StringToUTF8(query);
        const std::vector<std::string> expected = reads(*table);
        THLVLocalStatementManager kept(&sales, query);
        std::unique_ptr<THLVCursor> memory = kept.Execute();
        EXPECT_EQ(storedRows(*memory), 0);
        EXPECT_EQ(reads(*memory), expected) << StringToUTF8(query);
        // Stored on demand, the same rows.
        memory->UnlockAllRows();
        EXPECT_EQ(storedRows(*memory), count);
        EXPECT_EQ(reads(*memory), expected) << StringToUTF8(query);
        // A bound met after some rows (30 to 45 here): those go to the table, and the rest after them.
        SetResultMemorySize(3000);
        THLVLocalStatementManager bounded(&sales, query);
        std::unique_ptr<THLVCursor> split = bounded.Execute();
        SetResultMemorySize(16 * 1048576);
        EXPECT_EQ(storedRows(*split), count);
        EXPECT_EQ(reads(*split), expected) << StringToUTF8(query);
    }
    // (The row ID, then the select items.)
    THLVLocalStatementManager first(&sales, u"SELECT K.Id, S, G, F, B, D, T, C, V, Y, N FROM K, J WHERE J.Id = 1 AND K.Id < 3");
    std::unique_ptr<THLVCursor> cursor = first.Execute();
    EXPECT_EQ(reads(*cursor)[0], "1|1|1|-74|1000000000|1.25|TRUE|2026-01-02|2026-02-03 04:05:11|c   |v|AA|1.5");
    EXPECT_EQ(reads(*cursor)[1], "2|2|2|-73|2000000000|2.25|FALSE|2026-01-03|2026-02-03 04:05:12|cc  |vv|AAAA|2.5");
}

// A result ordered by one whole-number item keeps its rows in memory with their keys and reads them in the keys'
// order: the same rows, identity fields and positions as the stored result read through its index (ascending and
// descending, NULL and equal keys, keys past 32 bits, a WHERE). An operation on the stored rows stores them and adds
// the keys to the index, each cursor kept on the row and at the end it stood at.
TEST(HLVLocalStatements, ResultOrderedByOneNumberInMemoryMatchesStoredRows)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&sales, AText).Execute(); };
    run(u"CREATE TABLE T (Id INTEGER NOT NULL PRIMARY KEY, B INTEGER, G BIGINT, C VARCHAR(30))");
    const int32_t count = 120;
    for (int32_t i = 1; i <= count; ++i)
        run(u"INSERT INTO T VALUES (" + IntegerToStr(i) + u", " +
            (i % 9 == 0 ? String(u"NULL") : IntegerToStr(i * 37 % 23 - 11)) + u", " +
            (i % 7 == 0 ? String(u"NULL") : IntToStr(static_cast<int64_t>(i % 5) * 3000000000LL - 6000000000LL)) +
            u", 'row " + IntegerToStr(i) + u"')");
    const auto storedRows = [](THLVCursor& ACursor) {
        return dynamic_cast<THLVLocalCursor&>(ACursor).TableManager()->GetRowsetManager()->RowCount();
    };
    const auto current = [](THLVCursor& ACursor) {
        std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
        ACursor.ReadCurrentRow(*row);
        std::string text = std::to_string(ACursor.RowNumber()) + (ACursor.BoF() ? " bof " : " ") +
                           (ACursor.EoF() ? "eof " : "") + std::to_string(row->Number()) + "/" +
                           std::to_string(row->Status()) + "/" + std::to_string(row->Version()) + "/" +
                           std::to_string(row->UpdateCounter());
        for (int32_t i = 0; i < row->Values().Count(); ++i) {
            THLVValue& value = *row->Values().Items(i);
            text += "|" + (value.Null() ? std::string("NULL") : StringToUTF8(value.AsString()));
        }
        return text;
    };
    const auto reads = [&](THLVCursor& ACursor) {
        std::vector<std::string> rows;
        for (ACursor.First(); !ACursor.EoF(); ACursor.Next())
            rows.push_back(current(ACursor));
        for (ACursor.Last(); !ACursor.BoF(); ACursor.Prior())
            rows.push_back(current(ACursor));
        return rows;
    };
    const std::vector<std::pair<const char*, std::function<void(THLVCursor&)>>> moves = {
        {"first", [](THLVCursor& C) { C.First(); }},
        {"before first", [](THLVCursor& C) { C.First(); C.Prior(); }},
        {"last", [](THLVCursor& C) { C.Last(); }},
        {"past last", [](THLVCursor& C) { C.Last(); C.Next(); }},
        {"middle", [](THLVCursor& C) { C.First(); for (int i = 0; i < 40; ++i) C.Next(); }}};
    for (const String& query : {String(u"SELECT Id, B, C FROM T ORDER BY B"),
                                String(u"SELECT C, B, Id FROM T ORDER BY B DESC"),
                                String(u"SELECT C, G FROM T WHERE Id > 30 ORDER BY G"),
                                String(u"SELECT Id, G FROM T WHERE Id > 200 ORDER BY G DESC")}) {
        const std::string name = StringToUTF8(query);
        SetResultMemorySize(0);
        THLVLocalStatementManager stored(&sales, query);
        std::unique_ptr<THLVCursor> table = stored.Execute();
        SetResultMemorySize(-1);
        const int32_t rows = storedRows(*table);
        const std::vector<std::string> expected = reads(*table);
        THLVLocalStatementManager kept(&sales, query);
        std::unique_ptr<THLVCursor> memory = kept.Execute();
        EXPECT_EQ(storedRows(*memory), 0) << name;
        EXPECT_EQ(memory->RowCount(), rows) << name;
        EXPECT_EQ(reads(*memory), expected) << name;
        // A second cursor on the same result reads the images while the first one has the rows stored.
        std::unique_ptr<THLVCursor> second = kept.Execute();
        memory->UnlockAllRows();
        EXPECT_EQ(storedRows(*memory), rows) << name;
        EXPECT_EQ(reads(*memory), expected) << name;
        EXPECT_EQ(reads(*second), expected) << name;
        for (const auto& [move, place] : moves) {
            THLVLocalStatementManager fresh(&sales, query);
            std::unique_ptr<THLVCursor> cursor = fresh.Execute();
            place(*cursor);
            const std::string before = current(*cursor);
            cursor->UnlockAllRows();
            EXPECT_EQ(current(*cursor), before) << name << " " << move;
            EXPECT_EQ(storedRows(*cursor), rows) << name << " " << move;
        }
    }
    // Placing by row number or key stores the rows and finds the same row as on the stored result.
    THLVLocalStatementManager kept(&sales, u"SELECT Id, B FROM T ORDER BY B");
    std::unique_ptr<THLVCursor> cursor = kept.Execute();
    cursor->SetRowNumber(50);
    EXPECT_EQ(storedRows(*cursor), count);
    EXPECT_EQ(current(*cursor).substr(0, 3), "50 ");
    std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
    cursor->ReadCurrentRow(*row);
    EXPECT_EQ(row->Values().Items(1)->AsInteger(), 50);
}

// Subqueries outside the oracle's queries: a scalar one with two rows raises 1011 (none gives NULL), UPDATE and
// DELETE test them per row (a correlated one reads the target's row), and one with a ? is built again for each
// execution of a prepared statement.
TEST(HLVLocalStatements, SubqueriesInStatements)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4)",
                        u"INSERT INTO R VALUES ('a', 10), ('b', 20), ('b', 30)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    const auto query = [&](const char16_t* AText) {
        THLVLocalStatementManager statement(&sales, AText);
        return ResultText(*statement.Execute());
    };
    const auto run = [&](const char16_t* AText) {
        THLVLocalStatementManager statement(&sales, AText);
        statement.Execute();
        return statement.AffectedRowCount();
    };
    EXPECT_EQ(EngineErrorOf([&] { query(u"SELECT Name, (SELECT Amount FROM R WHERE R.Name = L.Name) FROM L"); }),
              "1011 An error occurred with the query (SELECT ALL \"Amount\" AS \"Amount\" FROM \"R\" WHERE "
              "\"R\".\"Name\" = \"L\".\"Name\") (A scalar query can only return a single value)");
    EXPECT_EQ(EngineErrorOf([&] { query(u"SELECT Name FROM L WHERE Amount < (SELECT Amount FROM R)"); }).substr(0, 4),
              "1011");
    // A row value is compared whole, not by its first part alone.
    EXPECT_EQ(query(u"SELECT Name FROM L WHERE (Name, Amount * 10) IN (SELECT Name, Amount FROM R)"), "a;b;");
    EXPECT_EQ(query(u"SELECT Name FROM L WHERE (Name, Amount) IN (SELECT Name, Amount FROM R)"), "");
    EXPECT_EQ(query(u"SELECT Name, (SELECT Amount FROM R WHERE R.Name = L.Name AND Amount < 25) FROM L"),
              "a|10;b|20;c|NULL;d|NULL;");
    EXPECT_EQ(run(u"UPDATE L SET Amount = (SELECT MAX(Amount) FROM R WHERE R.Name = L.Name) WHERE Name IN (SELECT "
                  u"Name FROM R)"),
              2);
    EXPECT_EQ(query(u"SELECT Name, Amount FROM L ORDER BY Name"), "a|10;b|30;c|3;d|4;");
    EXPECT_EQ(run(u"DELETE FROM L WHERE NOT EXISTS (SELECT * FROM R WHERE R.Name = L.Name) AND Amount > 3"), 1);
    EXPECT_EQ(query(u"SELECT Name FROM L ORDER BY Name"), "a;b;c;");
    THLVLocalStatementManager prepared(&sales, u"SELECT Name FROM L WHERE Amount IN (SELECT Amount FROM R WHERE Amount > ?)");
    for (const auto& [add, rows] : {std::pair{0, "a;b;"}, {15, "b;"}, {40, ""}}) {
        prepared.ParamValues().Items(0)->SetAsInteger(add);
        EXPECT_EQ(ResultText(*prepared.Execute()), rows) << add;
    }
    // A result is kept while the tables it read, the subquery's too, are unchanged.
    THLVLocalStatementManager cached(&sales, u"SELECT Name FROM L WHERE Amount IN (SELECT Amount FROM R)");
    EXPECT_EQ(ResultText(*cached.Execute()), "a;b;");
    EXPECT_EQ(ResultText(*cached.Execute()), "a;b;");
    run(u"INSERT INTO R VALUES ('z', 3)");
    EXPECT_EQ(ResultText(*cached.Execute()), "a;b;c;");

    // INSERT ... SELECT: the query (grouped here) is built whole before its rows go in, so a query of the target
    // itself reads it as it was.
    EXPECT_EQ(run(u"INSERT INTO L (Amount, Name) SELECT SUM(Amount), Name || '+' FROM R GROUP BY Name"), 3);
    EXPECT_EQ(run(u"INSERT INTO L SELECT Name, Amount + 1 FROM L WHERE Amount < 20"), 4);
    EXPECT_EQ(query(u"SELECT Name, Amount FROM L ORDER BY Name, Amount"),
              "a|10;a|11;a+|10;a+|11;b|30;b+|50;c|3;c|4;z+|3;z+|4;");
    EXPECT_EQ(EngineErrorOf([&] { run(u"INSERT INTO L SELECT Name FROM R"); }).substr(0, 4), "700 ");

    // SELECT ... INTO ?: output parameters take the first row (NULL without one) and no cursor is answered.
    THLVLocalStatementManager into(&sales, u"SELECT Name, Amount INTO ?, ? FROM L WHERE Amount > ? ORDER BY Amount");
    THLVParamValues& params = into.ParamValues();
    ASSERT_EQ(params.Count(), 3);
    EXPECT_EQ(params.Param(0)->ParamType(), HLV_PARAM_OUTPUT);
    EXPECT_EQ(params.Param(2)->ParamType(), HLV_PARAM_INPUT);
    for (const auto& [above, name, amount] :
         {std::tuple{5, "a", "10"}, {10, "a", "11"}, {30, "b+", "50"}, {50, "NULL", "NULL"}}) {
        params.Items(2)->SetAsInteger(above);
        EXPECT_EQ(into.Execute(), nullptr);
        EXPECT_EQ(params.Items(0)->Null() ? "NULL" : StringToUTF8(params.Items(0)->AsString()), name) << above;
        EXPECT_EQ(params.Items(1)->Null() ? "NULL" : StringToUTF8(params.Items(1)->AsString()), amount) << above;
    }
    THLVLocalStatementManager count(&sales, u"SELECT COUNT(*) INTO ? FROM R");
    EXPECT_EQ(count.Execute(), nullptr);
    EXPECT_EQ(count.ParamValues().Items(0)->AsInteger(), 4);
}

TEST(HLVLocalStatements, ResultTablesGoWhenNoLongerRead)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    TSalesSession::CreateTable(sales, u"L");
    THLVLocalStatementManager(&sales, u"INSERT INTO L VALUES ('a', 1), ('b', 2), ('b', 3), ('c', 1)").Execute();
    const auto workTables = [&] { return sales.Catalog()->DefaultSchema()->TemporaryTables().Count(); };
    // Each execution's operands are merged and gone; the earlier result goes when the statement runs again.
    auto statement = std::make_unique<THLVLocalStatementManager>(
        &sales, u"SELECT Name FROM L UNION ALL SELECT Name FROM L EXCEPT SELECT Name FROM L WHERE Amount = 3");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ResultText(*statement->Execute()), "a;c;");
        EXPECT_EQ(workTables(), 1);
    }
    // A cursor the caller holds keeps its table, across the next execution and the statement's end. While L is
    // unchanged the next execution reads the same table again; a change makes it build a new one.
    std::unique_ptr<THLVCursor> held = statement->Execute();
    EXPECT_EQ(ResultText(*statement->Execute()), "a;c;");
    EXPECT_EQ(workTables(), 1);
    THLVLocalStatementManager(&sales, u"INSERT INTO L VALUES ('d', 4)").Execute();
    EXPECT_EQ(ResultText(*statement->Execute()), "a;c;d;");
    EXPECT_EQ(workTables(), 2);
    EXPECT_EQ(ResultText(*held), "a;c;");
    statement.reset();
    EXPECT_EQ(workTables(), 1);
    EXPECT_EQ(ResultText(*held), "a;c;");
    held.reset();
    EXPECT_EQ(workTables(), 0);
}

// The execution plans of a live single-table query, a built one, a join and a join with NOJOINOPTIMIZE, word for
// word (lines joined by CR LF, long ones reflowed to 80 columns; the elapsed time masked); an unchanged second
// execution keeps the plan of the first.
TEST(HLVLocalStatements, ExecutionPlans)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4)",
                        u"INSERT INTO R VALUES ('x', 1), ('y', 3), ('z', 3)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    AddIndex(sales, u"R", u"RByAmount", 2);
    // The plan with LF line breaks, the header checked and cut, the seconds masked.
    const auto text = [](THLVLocalStatementManager& AStatement) {
        std::string plan = StringToUTF8(AStatement.ExecutionPlan());
        EXPECT_EQ(plan.find("\n"), plan.find("\r\n") + 1);
        for (size_t at; (at = plan.find("\r\n")) != std::string::npos;)
            plan.replace(at, 2, "\n");
        const std::string header = std::string(80, '=') +
                                   "\nSQL Query (Executed by Halvex 2.36 Build 1)\n\nNote: The SQL  shown here is "
                                   "generated by Halvex and may not be exactly the\nsame as the SQL that was originally "
                                   "entered.  However, none of the differences\nalter the execution results in any "
                                   "way.\n" +
                                   std::string(80, '=') + "\n\n";
        EXPECT_EQ(plan.substr(0, header.size()), header);
        plan = plan.substr(std::min(header.size(), plan.size()));
        const size_t secs = plan.rfind(" secs");
        const size_t in = plan.rfind(" in ", secs);
        if (secs != std::string::npos && in != std::string::npos)
            plan.replace(in + 4, secs - in - 4, "T");
        return plan;
    };
    const std::string rule = std::string(80, '=');
    const std::string sourceTables = "Source Tables\n-------------\n\n";
    const std::string insensitive = "Result Set\n----------\n\nThe result set was insensitive and read-only\nThe result "
                                    "set consisted of zero or more rows\n\n";
    const std::string filtering = "Filtering\n---------\n\n";
    const auto footer = [&](int ARows) {
        return rule + "\n" + std::to_string(ARows) + " row(s) returned in T secs\n" + rule + "\n";
    };
    struct TPlan {
        const char16_t* Query;
        std::string Plan;
    };
    const std::vector<TPlan> plans = {
        {u"SELECT Name, Amount FROM L WHERE Amount > 2",
         "SELECT ALL\n\"Name\" AS \"Name\",\n\"Amount\" AS \"Amount\"\nFROM \"L\"\nWHERE \"Amount\" > 2\n\n" + sourceTables +
             "L: 4 rows\n\nResult Set\n----------\n\nThe result set was sensitive\nThe result set consisted of zero or "
             "more rows\nThe result set was ordered using the table's natural order\n\n" +
             filtering + "The following filter condition was applied to the L table:\n\n\"Amount\" > 2\n\nRow scan (L)\n\n" +
             footer(2)},
        {u"SELECT Name, COUNT(*) FROM L WHERE Amount > 1 GROUP BY Name",
         "SELECT ALL\n\"Name\" AS \"Name\",\nCOUNT(*) AS \"COUNT of ALL\"\nFROM \"L\"\nWHERE \"Amount\" > 1\nGROUP BY "
         "\"Name\"\n\n" +
             sourceTables + "L: 4 rows\n\n" + insensitive + filtering +
             "The following filter condition was applied to the L table:\n\n\"Amount\" > 1\n\nRow scan (L)\n\n" +
             footer(3)},
        {u"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Amount = L.Amount WHERE L.Amount < 3",
         "SELECT ALL\n\"L\".\"Name\" AS \"Name\",\n\"R\".\"Name\" AS \"Name1\"\nFROM \"L\" INNER JOIN \"R\" ON "
         "\"R\".\"Amount\" = \"L\".\"Amount\"\nWHERE \"L\".\"Amount\" < 3\n\n" +
             sourceTables + "L: 4 rows\nR: 3 rows\n\n" + insensitive + filtering +
             "The following filter condition was applied to the L table:\n\n\"L\".\"Amount\" < 3\n\nRow scan (L)\n\n"
             "Joins\n-----\n\nThe driver table was the L table\n\nThe L table was joined to the R table with the inner "
             "join expression:\n\n\"R\".\"Amount\" = \"L\".\"Amount\"\n\nThe optimizer attempted to re-order the joins "
             "to a more optimal order\n\nThe joins were already in the most optimal order\n\nThe following join "
             "condition was applied to the R table:\n\n\"R\".\"Amount\" = \"L\".\"Amount\"\n\nIndex scan "
             "(RByAmount)\n\n" +
             footer(1)},
        {u"SELECT L.Name, R.Name FROM L LEFT OUTER JOIN R ON R.Amount = L.Amount NOJOINOPTIMIZE",
         "SELECT ALL\n\"L\".\"Name\" AS \"Name\",\n\"R\".\"Name\" AS \"Name1\"\nFROM \"L\" LEFT OUTER JOIN \"R\" ON "
         "\"R\".\"Amount\" = \"L\".\"Amount\"\nNOJOINOPTIMIZE\n\n" +
             sourceTables + "L: 4 rows\nR: 3 rows\n\n" + insensitive +
             "Joins\n-----\n\nThe driver table was the L table\n\nThe L table was joined to the R table with the left "
             "outer join expression:\n\n\"R\".\"Amount\" = \"L\".\"Amount\"\n\nThe NOJOINOPTIMIZE clause was used and "
             "the optimizer left the joins in their\ndeclared order\n\nThe following join condition was applied to the "
             "R table:\n\n\"R\".\"Amount\" = \"L\".\"Amount\"\n\nIndex scan (RByAmount)\n\n" +
             footer(5)}};
    for (const TPlan& item : plans) {
        THLVLocalStatementManager statement(&sales, item.Query);
        // Without being asked for, no plan is written.
        statement.Execute();
        EXPECT_EQ(StringToUTF8(statement.ExecutionPlan()), "") << StringToUTF8(item.Query);
        statement.WantExecutionPlan = true;
        THLVLocalStatementManager(&sales, u"INSERT INTO L VALUES ('e', 9)").Execute();
        THLVLocalStatementManager(&sales, u"DELETE FROM L WHERE Amount = 9").Execute();
        statement.Execute();
        EXPECT_EQ(text(statement), item.Plan) << StringToUTF8(item.Query);
        // Executed again unchanged, a built result and its plan stand (a live one is planned again, alike).
        const String first = statement.ExecutionPlan();
        const bool live = item.Plan.find("was sensitive") != std::string::npos;
        statement.Execute();
        if (live)
            EXPECT_EQ(text(statement), item.Plan) << StringToUTF8(item.Query);
        else
            EXPECT_EQ(statement.ExecutionPlan(), first) << StringToUTF8(item.Query);
    }
}

// INSERT, UPDATE and DELETE write their plans when asked: the statement, the target table's rows, the filters of the
// WHERE clause with how they were answered and the conditions left for the rows, and the rows changed.
TEST(HLVLocalStatements, StatementPlans)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4)",
                        u"INSERT INTO R VALUES ('x', 1)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    AddIndex(sales, u"L", u"LByAmount", 2);
    struct TPlan {
        const char16_t* Statement;
        std::string Plan;
    };
    const std::string rule = std::string(80, '=');
    const auto header = [&](const std::string& AKind) {
        return rule + "\nSQL " + AKind +
               " (Executed by Halvex 2.36 Build 1)\n\nNote: The SQL  shown here is generated by Halvex and may not be "
               "exactly the\nsame as the SQL that was originally entered.  However, none of the differences\nalter "
               "the execution results in any way.\n" +
               rule + "\n\n";
    };
    const auto footer = [&](const std::string& ARows) { return rule + "\n" + ARows + " in T secs\n" + rule + "\n"; };
    const std::string target = "Target Table\n------------\n\n";
    const std::string filtering = "Filtering\n---------\n\n";
    const std::vector<TPlan> plans = {
        {u"INSERT INTO L VALUES ('e', 5), ('f', 6)",
         header("Insert") + "INSERT INTO \"L\"\n(\"Name\", \"Amount\")\nVALUES ('e', 5), ('f', 6)\n\n" + target +
             "L: 4 rows\n\n" + footer("2 row(s) inserted")},
        {u"UPDATE L SET Name = 'z' WHERE Amount > 4 AND Name IN (SELECT Name FROM L)",
         header("Update") +
             "UPDATE \"L\"\nSET \"Name\" = 'z'\nWHERE \"Amount\" > 4 AND \"Name\" IN (SELECT ALL \"Name\" AS \"Name\" "
             "FROM \"L\" ORDER BY\n\"Name\")\n\n" +
             target + "L: 6 rows\n\n" + filtering +
             "The following filter condition was applied to the result set rows as they were\ngenerated:\n\n"
             "\"Amount\" > 4 AND \"Name\" IN (SELECT ALL \"Name\" AS \"Name\" FROM \"L\" ORDER BY\n\"Name\")\n\n" +
             footer("2 row(s) updated")},
        {u"DELETE FROM L WHERE Amount = 6",
         header("Delete") + "DELETE FROM \"L\"\nWHERE \"Amount\" = 6\n\n" + target + "L: 6 rows\n\n" + filtering +
             "The following filter condition was applied to the L table:\n\n\"Amount\" = 6\n\nIndex scan "
             "(LByAmount)\n\n" +
             footer("1 row(s) deleted")}};
    for (const TPlan& item : plans) {
        THLVLocalStatementManager statement(&sales, item.Statement);
        statement.WantExecutionPlan = true;
        statement.Execute();
        std::string plan = StringToUTF8(statement.ExecutionPlan());
        for (size_t at; (at = plan.find("\r\n")) != std::string::npos;)
            plan.replace(at, 2, "\n");
        const size_t secs = plan.rfind(" secs");
        const size_t in = plan.rfind(" in ", secs);
        if (secs != std::string::npos && in != std::string::npos)
            plan.replace(in + 4, secs - in - 4, "T");
        EXPECT_EQ(plan, item.Plan) << StringToUTF8(item.Statement);
    }
}

// INSERT ... SELECT shows the plan of its source query (its header, source tables and filters) after the target's
// section, before the rows inserted; without a wanted plan the source writes none.
TEST(HLVLocalStatements, InsertSelectPlanShowsItsSourceQuery)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1), ('b', 2), ('c', 3)", u"INSERT INTO R VALUES ('x', 1)");
    THLVLocalStatementManager statement(&tables.Sales, u"INSERT INTO R SELECT Name, Amount FROM L WHERE Amount > 1");
    statement.WantExecutionPlan = true;
    statement.Execute();
    std::string plan = StringToUTF8(statement.ExecutionPlan());
    for (size_t at; (at = plan.find("\r\n")) != std::string::npos;)
        plan.replace(at, 2, "\n");
    const std::string rule = std::string(80, '=');
    const size_t target = plan.find("Target Table\n------------\n\nR: 1 rows\n\n");
    const size_t source = plan.find("Source Query\n------------\n\n" + rule + "\nSQL Query (Executed by Halvex");
    ASSERT_NE(target, std::string::npos) << plan;
    ASSERT_NE(source, std::string::npos) << plan;
    EXPECT_LT(target, source);
    const size_t sourceTables = plan.find("Source Tables\n-------------\n\nL: 3 rows\n", source);
    const size_t filter = plan.find("applied to the L table:\n\n\"Amount\" > 1\n\nRow scan (L)\n", source);
    const size_t inserted = plan.find("\n" + rule + "\n2 row(s) inserted in ", source);
    ASSERT_NE(sourceTables, std::string::npos) << plan;
    ASSERT_NE(filter, std::string::npos) << plan;
    ASSERT_NE(inserted, std::string::npos) << plan;
    EXPECT_LT(sourceTables, filter);
    EXPECT_LT(filter, inserted);
    EXPECT_EQ(statement.AffectedRowCount(), 2);

    THLVLocalStatementManager quiet(&tables.Sales, u"INSERT INTO R SELECT Name, Amount FROM L WHERE Amount > 2");
    quiet.Execute();
    EXPECT_TRUE(quiet.ExecutionPlan().empty());
    EXPECT_EQ(quiet.AffectedRowCount(), 1);
}

// Derived tables (queries in FROM): read on their own, joined (either side, outer too), grouped, nested, under set
// operations and subqueries, and named like a table of the database, against sqlite3.
TEST(HLVLocalStatements, DerivedTablesMatchSqlite)
{
    TSeededTables tables;
    tables.Check({
        {"SELECT D.Name, D.N FROM (SELECT Name, COUNT(*) AS N FROM L GROUP BY Name) D WHERE D.N > 2", false},
        {"SELECT * FROM (SELECT Name, Amount * 2 AS Twice FROM R WHERE Amount > 1) D", false},
        {"SELECT R.Name, D.Total FROM R INNER JOIN (SELECT Amount, SUM(Amount) AS Total FROM L GROUP BY Amount) D ON "
         "D.Amount = R.Amount",
         false},
        {"SELECT D.Name, R.Name FROM (SELECT DISTINCT Name, Amount FROM L WHERE Amount < 3) D INNER JOIN R ON "
         "R.Amount = D.Amount",
         false},
        {"SELECT L.Name, L.Amount, D.C FROM L LEFT OUTER JOIN (SELECT Name, COUNT(*) AS C FROM R GROUP BY Name) D ON "
         "D.Name = L.Name",
         false},
        {"SELECT D.Kind, COUNT(*), SUM(D.Amount) FROM (SELECT Name AS Kind, Amount FROM L WHERE Amount > 1) D GROUP "
         "BY D.Kind HAVING COUNT(*) > 1",
         false},
        {"SELECT X.Name, X.Amount FROM (SELECT D.Name, D.Amount FROM (SELECT Name, Amount FROM L WHERE Amount IS NOT "
         "NULL) D WHERE D.Amount > 2) X ORDER BY X.Amount, X.Name",
         true},
        {"SELECT U.Name FROM (SELECT Name FROM L UNION SELECT Name FROM R) U", false},
        {"SELECT COUNT(*) FROM (SELECT DISTINCT Name FROM L) D", false},
        {"SELECT Name FROM L WHERE Amount IN (SELECT D.A FROM (SELECT Amount AS A FROM R WHERE Name = 'a') D)", false},
        // The derived table's name hides the table L.
        {"SELECT L.Name FROM (SELECT Name FROM R WHERE Amount = 3) L", false},
        {"SELECT A.Name, B.Name FROM (SELECT Name, Amount FROM L) A, (SELECT Name, Amount FROM R) B WHERE A.Amount = "
         "B.Amount + 5",
         false}});
}

// DISTINCT and the set operations compare whole rows also past the 128 select columns the distinct index keys.
TEST(HLVLocalStatements, DistinctComparesWideRowsWhole)
{
    std::string wide;
    for (int32_t i = 1; i <= 130; ++i)
        wide += "1 AS C" + std::to_string(i) + ", ";
    TSeededTables tables;
    tables.Check({{"SELECT DISTINCT " + wide + "Name, Amount FROM L", false},
                  {"SELECT " + wide + "Name FROM L UNION SELECT " + wide + "Name FROM R", false},
                  {"SELECT " + wide + "Amount FROM L EXCEPT SELECT " + wide + "Amount FROM R WHERE Name = 'a'", false},
                  {"SELECT " + wide + "Name FROM L INTERSECT SELECT " + wide + "Name FROM R WHERE Amount > 2", false},
                  {"SELECT " + wide + "Name FROM L UNION ALL SELECT " + wide + "Name FROM R UNION SELECT " + wide +
                       "Name FROM R",
                   false}});
}

// Groups meet as their keys compare: 'a' and 'A' are two groups, NULLs are one, and distinct counts stay with their
// group however the groups interleave among the source rows.
TEST(HLVLocalStatements, GroupsMatchAsTheirKeysCompare)
{
    TSeededTables tables;
    const std::string mixed = "CASE WHEN Amount > 3 THEN UPPER(Name) ELSE Name END";
    const std::string grouped = "SELECT X.N, X.C, X.S, X.D FROM (SELECT " + mixed +
                                " AS N, COUNT(*) AS C, SUM(Amount) AS S, COUNT(DISTINCT Amount) AS D FROM L GROUP BY N) X";
    tables.Check({{grouped, false, grouped},
                  {"SELECT Name, COUNT(DISTINCT Amount), COUNT(*) FROM L GROUP BY Name HAVING COUNT(DISTINCT Amount) > 2",
                   false}});
}

// Integer group keys are compared as numbers: NULLs are one group, negative and positive keys stay apart, keys of
// several columns mix numbers and text, and empty, ordered, filtered and joined groupings give sqlite3's rows.
TEST(HLVLocalStatements, GroupsByNumbersMatchSqlite)
{
    TSeededTables tables;
    tables.Check({
        {"SELECT Amount, COUNT(*), SUM(Amount), COUNT(Name) FROM L GROUP BY Amount", false},
        {"SELECT Amount - 3 AS K, COUNT(*), MIN(Name) FROM L GROUP BY K", false},
        {"SELECT Amount, Name, COUNT(*) FROM L GROUP BY Amount, Name", false},
        {"SELECT Name, Amount, COUNT(*) FROM L GROUP BY Name, Amount", false},
        {"SELECT CAST(Amount AS BIGINT) * 3000000000 AS K, COUNT(*) FROM L GROUP BY K", false,
         "SELECT Amount * 3000000000 AS K, COUNT(*) FROM L GROUP BY K"},
        {"SELECT Amount, COUNT(*) FROM L WHERE Amount > 100 GROUP BY Amount", false},
        {"SELECT Amount, SUM(Amount) FROM L WHERE Amount IS NOT NULL GROUP BY Amount ORDER BY Amount DESC", true},
        {"SELECT Amount, COUNT(*) FROM L GROUP BY Amount HAVING COUNT(*) > 5", false},
        {"SELECT R.Amount, COUNT(*), SUM(L.Amount) FROM L INNER JOIN R ON R.Name = L.Name GROUP BY R.Amount", false},
        // A key column anywhere among the select columns, selected twice, or of a joined table keeps its group's
        // value (the rows of a group met before do not store it again).
        {"SELECT COUNT(*), Amount, SUM(Amount), Amount AS Again, MAX(Name) FROM L GROUP BY Amount", false},
        {"SELECT Name, SUM(Amount), Amount, COUNT(Name) FROM L GROUP BY Amount, Name", false},
        {"SELECT L.Amount, R.Amount, COUNT(*) FROM L INNER JOIN R ON R.Name = L.Name GROUP BY R.Amount, L.Amount",
         false},
        // Counted, summed, least and greatest values of one table grouped by another's.
        {"SELECT R.Amount, MIN(L.Amount), MAX(L.Amount), COUNT(L.Amount), SUM(L.Amount), COUNT(*) FROM L "
         "INNER JOIN R ON R.Name = L.Name GROUP BY R.Amount",
         false},
        // Outer rows without a match read the joined table's columns as NULL, between rows that have one.
        {"SELECT R.Amount, COUNT(*), SUM(L.Amount), MAX(R.Amount), COUNT(R.Amount) FROM L LEFT OUTER JOIN R "
         "ON R.Name = L.Name GROUP BY R.Amount",
         false},
        {"SELECT L.Amount, COUNT(R.Amount), SUM(R.Amount), MIN(R.Amount) FROM L LEFT OUTER JOIN R "
         "ON R.Amount = L.Amount + 1 GROUP BY L.Amount",
         false},
    });
}

// SUM and COUNT over each integer type (read straight from the row and the result row) give the same sums as over the
// other types: NULLs skipped, DISTINCT, negative and BIGINT values, aggregates inside expressions, no rows, and an
// overflowing BIGINT sum is an error. Groups by SMALLINT, INTEGER and BIGINT keys, alone and together.
TEST(HLVLocalStatements, IntegerSumsAndCounts)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1)", u"INSERT INTO R VALUES ('x', 1)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    THLVLocalStatementManager(&sales, u"CREATE TABLE N (K INTEGER, S SMALLINT, I INTEGER, B BIGINT, D DECIMAL(10,2))")
        .Execute();
    THLVLocalStatementManager(&sales, u"INSERT INTO N VALUES (1, 1, 10, 100, 1.5), (1, NULL, 10, NULL, NULL), "
                                      u"(1, -3, 20, 5000000000, 2.25), (2, 7, NULL, -7, 0.25), (2, 7, 5, 3, NULL), "
                                      u"(NULL, 2, 2, 2, 1)")
        .Execute();
    ExpectRows(sales, {
        {u"SELECT K, COUNT(*), COUNT(S), SUM(S), SUM(I), SUM(B), COUNT(DISTINCT I), SUM(DISTINCT I), SUM(D) FROM N "
         u"GROUP BY K ORDER BY K",
         "NULL|1|1|2|2|2|1|2|1;1|3|2|-2|40|5000000100|2|30|3.75;2|2|2|14|5|-4|1|5|0.25;"},
        {u"SELECT COUNT(*), COUNT(S), SUM(S), SUM(I), SUM(B), COUNT(B), SUM(DISTINCT S) FROM N",
         "6|5|14|47|5000000098|5|7;"},
        {u"SELECT K, SUM(I) + 1, COUNT(*) * 2, SUM(B) - SUM(S) FROM N GROUP BY K ORDER BY K",
         "NULL|3|2|0;1|41|6|5000000102;2|6|4|-18;"},
        // More aggregates than are counted on the stack.
        {u"SELECT K, COUNT(*), COUNT(S), SUM(S), SUM(I), SUM(B), MIN(S), MAX(S), MIN(I), MAX(B), COUNT(B) FROM N "
         u"GROUP BY K ORDER BY K",
         "NULL|1|1|2|2|2|2|2|2|2|1;1|3|2|-2|40|5000000100|-3|1|10|5000000000|2;2|2|2|14|5|-4|7|7|5|3|2;"},
        {u"SELECT COUNT(*), COUNT(I), SUM(I), SUM(B) FROM N WHERE K > 5", "0|0|NULL|NULL;"},
        {u"SELECT COUNT(*), COUNT(K), SUM(I), MIN(B), MAX(S), SUM(B) FROM N WHERE I IS NOT NULL",
         "5|4|47|2|7|5000000105;"},
        {u"SELECT MAX(K), COUNT(*) + 1, MIN(S) FROM N", "2|7|-3;"},
        {u"SELECT K, COUNT(I), SUM(B) FROM N WHERE K > 5 GROUP BY K", ""},
        {u"SELECT S, COUNT(*), SUM(B) FROM N GROUP BY S ORDER BY S",
         "NULL|1|NULL;-3|1|5000000000;1|1|100;2|1|2;7|2|-4;"},
        {u"SELECT K, S, COUNT(I) FROM N GROUP BY K, S ORDER BY K, S", "NULL|2|1;1|NULL|1;1|-3|1;1|1|1;2|7|1;"},
        {u"SELECT B - 3 AS H, COUNT(*) FROM N GROUP BY H ORDER BY H", "NULL|1;-10|1;-1|1;0|1;97|1;4999999997|1;"},
    });
    THLVLocalStatementManager(&sales, u"INSERT INTO N VALUES (3, 1, 1, 9000000000000000000, 1), "
                                      u"(3, 1, 1, 9000000000000000000, 1)")
        .Execute();
    for (const char16_t* overflowing : {u"SELECT K, SUM(B) FROM N GROUP BY K", u"SELECT COUNT(*), SUM(B) FROM N"})
        EXPECT_EQ(EngineErrorOf([&] {
                      THLVLocalStatementManager statement(&sales, overflowing);
                      statement.Execute();
                  }).substr(0, 5),
                  "1011 ")
            << StringToUTF8(overflowing);
}

// Many groups by integer keys (the table that finds them grows while the rows are read): counts, sums, least and
// greatest values per group with NULL and negative keys, by one key and by two, and the same statement again once
// more rows came.
TEST(HLVLocalStatements, ManyIntegerGroups)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1)", u"INSERT INTO R VALUES ('x', 1)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    THLVLocalStatementManager(&sales, u"CREATE TABLE M (K INTEGER, J SMALLINT, V INTEGER, B BIGINT)").Execute();
    using TKey = std::optional<int64_t>;
    // Per group: COUNT(*), SUM(V) (none while every V was NULL), COUNT(J), SUM(B), MIN(V), MAX(J).
    struct TSums {
        int64_t Rows = 0;
        TKey Values;
        int64_t Counted = 0;
        int64_t Big = 0;
        TKey Least, Most;
    };
    std::map<TKey, TSums> byK;
    std::map<std::pair<TKey, TKey>, TSums> byKJ;
    THLVLocalStatementManager insert(&sales, u"INSERT INTO M VALUES (?, ?, ?, ?)");
    // (In one transaction: a commit per row would make the test wait for the disk.)
    const auto add = [&](int32_t AFirst, int32_t ALast) {
        sales.StartTransaction({}, -1);
        for (int32_t i = AFirst; i <= ALast; ++i) {
            const TKey k = i % 11 == 0 ? TKey() : TKey((i * 37) % 251 - 125);
            const TKey j = i % 5 == 0 ? TKey() : TKey(i % 3);
            const TKey v = i % 7 == 0 ? TKey() : TKey(i - 300);
            const int64_t b = static_cast<int64_t>(i) * 1000000007;
            const TKey* values[] = {&k, &j, &v};
            for (int32_t c = 0; c < 3; ++c)
                if (values[c]->has_value())
                    insert.ParamValues().Items(c)->SetAsInteger(static_cast<int32_t>(**values[c]));
                else
                    insert.ParamValues().Items(c)->SetNull(true);
            insert.ParamValues().Items(3)->SetAsLargeInt(b);
            insert.Execute();
            for (TSums* sums : {&byK[k], &byKJ[{k, j}]}) {
                ++sums->Rows;
                if (v.has_value()) {
                    sums->Values = sums->Values.value_or(0) + *v;
                    sums->Least = std::min(sums->Least.value_or(*v), *v);
                }
                if (j.has_value())
                    sums->Most = std::max(sums->Most.value_or(*j), *j);
                sums->Counted += j.has_value() ? 1 : 0;
                sums->Big += b;
            }
        }
        sales.Commit(true, false);
    };
    const auto text = [](const TKey& AKey) { return AKey.has_value() ? std::to_string(*AKey) : std::string("NULL"); };
    const auto sumsText = [&](const TSums& ASums) {
        return std::to_string(ASums.Rows) + "|" + text(ASums.Values) + "|" + std::to_string(ASums.Counted) + "|" +
               std::to_string(ASums.Big) + "|" + text(ASums.Least) + "|" + text(ASums.Most) + ";";
    };
    THLVLocalStatementManager oneKey(
        &sales, u"SELECT K, COUNT(*), SUM(V), COUNT(J), SUM(B), MIN(V), MAX(J) FROM M GROUP BY K ORDER BY K");
    THLVLocalStatementManager twoKeys(
        &sales, u"SELECT J, COUNT(*), K, SUM(V), COUNT(J), SUM(B), MIN(V), MAX(J) FROM M GROUP BY K, J ORDER BY K, J");
    for (const auto& [first, last] : {std::pair{0, 599}, {600, 1499}}) {
        add(first, last);
        std::string expected;
        for (const auto& [key, sums] : byK)
            expected += text(key) + "|" + sumsText(sums);
        EXPECT_EQ(ResultText(*oneKey.Execute()), expected) << last;
        expected.clear();
        for (const auto& [keys, sums] : byKJ) {
            const std::string counted = sumsText(sums);
            const size_t bar = counted.find('|');
            expected += text(keys.second) + "|" + counted.substr(0, bar) + "|" + text(keys.first) + counted.substr(bar);
        }
        EXPECT_EQ(ResultText(*twoKeys.Execute()), expected) << last;
    }
}

// A derived table is built again when a table it reads changed or its ? value differs, and its unknown columns are
// compile errors; a view whose rows are built reads its query the same way.
TEST(HLVLocalStatements, DerivedTablesFollowTheirTables)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1), ('b', 2), ('c', 3), ('d', 4)",
                        u"INSERT INTO R VALUES ('a', 10), ('b', 20), ('b', 30)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    THLVLocalStatementManager grouped(
        &sales, u"SELECT L.Name, D.Total FROM L INNER JOIN (SELECT Name, SUM(Amount) AS Total FROM R GROUP BY Name) D "
                u"ON D.Name = L.Name ORDER BY L.Name");
    EXPECT_EQ(ResultText(*grouped.Execute()), "a|10;b|50;");
    EXPECT_EQ(ResultText(*grouped.Execute()), "a|10;b|50;");
    THLVLocalStatementManager(&sales, u"INSERT INTO R VALUES ('c', 5), ('a', 1)").Execute();
    EXPECT_EQ(ResultText(*grouped.Execute()), "a|11;b|50;c|5;");
    THLVLocalStatementManager parameter(&sales,
                                        u"SELECT D.Name FROM (SELECT Name FROM R WHERE Amount > ?) D ORDER BY D.Name");
    for (const auto& [above, rows] : {std::pair{15, "b;b;"}, {4, "a;b;b;c;"}, {40, ""}}) {
        parameter.ParamValues().Items(0)->SetAsInteger(above);
        EXPECT_EQ(ResultText(*parameter.Execute()), rows) << above;
    }
    EXPECT_EQ(EngineErrorOf([&] { THLVLocalStatementManager(&sales, u"SELECT D.Amount FROM (SELECT Name FROM R) D"); })
                  .substr(0, 4),
              "700 ");
    EXPECT_EQ(EngineErrorOf([&] { THLVLocalStatementManager(&sales, u"SELECT Amount FROM (SELECT Name FROM R) D"); })
                  .substr(0, 4),
              "700 ");
}

// The join optimiser makes the smaller inner-joined table the driver when an index answers the join both ways, says
// so in the plan, and the rows stay those of the declared order; an outer join's table never drives, and a
// condition an index would answer for most of an inner-joined table's rows is tested on the rows instead (unless
// JOININDEXTHRESHHOLD allows more).
TEST(HLVLocalStatements, JoinOptimizerReordersJoins)
{
    String intoL = u"INSERT INTO L VALUES ";
    for (int32_t i = 0; i < 60; ++i)
        intoL += (i > 0 ? u", ('n" : u"('n") + IntegerToStr(i) + u"', " + IntegerToStr(i % 12) + u")";
    TSalesTables tables(intoL.c_str(), u"INSERT INTO R VALUES ('x', 1), ('y', 3), ('z', 3), ('w', 11)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    AddIndex(sales, u"L", u"LByAmount", 2);
    AddIndex(sales, u"R", u"RByAmount", 2);
    AddIndex(sales, u"R", u"RByName", 1);
    const auto rows = [&](const String& AText, std::string* APlan = nullptr) {
        THLVLocalStatementManager statement(&sales, AText);
        statement.WantExecutionPlan = true;
        std::vector<std::string> result = Lines(ResultText(*statement.Execute()), false);
        if (APlan != nullptr)
            *APlan = StringToUTF8(statement.ExecutionPlan());
        return result;
    };
    const char16_t* join = u"SELECT L.Name, R.Name, L.Amount FROM L INNER JOIN R ON R.Amount = L.Amount WHERE L.Amount < 11";
    std::string plan;
    const std::vector<std::string> optimized = rows(join, &plan);
    EXPECT_NE(plan.find("The optimizer successfully re-ordered the joins into this more optimal order:\r\n\r\nThe "
                        "driver table was the R table"),
              std::string::npos)
        << plan;
    EXPECT_NE(plan.find("The driver table was the L table"), std::string::npos) << plan;
    EXPECT_EQ(optimized.size(), 15u);
    EXPECT_EQ(optimized, rows(String(join) + u" NOJOINOPTIMIZE", &plan));
    EXPECT_NE(plan.find("NOJOINOPTIMIZE clause was used"), std::string::npos);
    // The chosen order stays for the next executions of the statement, with the same rows.
    THLVLocalStatementManager prepared(&sales, join);
    const std::vector<std::string> first = Lines(ResultText(*prepared.Execute()), false);
    THLVLocalStatementManager(&sales, u"INSERT INTO R VALUES ('v', 5)").Execute();
    EXPECT_EQ(first, optimized);
    EXPECT_EQ(Lines(ResultText(*prepared.Execute()), false).size(), 20u);
    // A left outer join keeps L as the driver.
    rows(u"SELECT L.Name, R.Name FROM L LEFT OUTER JOIN R ON R.Amount = L.Amount", &plan);
    EXPECT_NE(plan.find("The joins were already in the most optimal order"), std::string::npos) << plan;
    // Without an index on the join's column of L the smaller table does not drive: the join from it would read
    // every row of L for each of its rows.
    rows(u"SELECT L.Name, R.Name FROM L INNER JOIN R ON R.Name = L.Name", &plan);
    EXPECT_NE(plan.find("The joins were already in the most optimal order"), std::string::npos) << plan;
    // L.Amount >= 0 holds for every row of L: with R driving, L is inner-joined and its condition goes to the rows;
    // JOININDEXTHRESHHOLD 100 lets the index answer it.
    const String wide = u"SELECT L.Name, R.Name FROM R INNER JOIN L ON L.Amount = R.Amount WHERE L.Amount >= 0";
    const std::vector<std::string> tested = rows(wide, &plan);
    EXPECT_NE(plan.find("generated:\r\n\r\n\"L\".\"Amount\" >= 0"),
              std::string::npos)
        << plan;
    EXPECT_EQ(tested, rows(wide + u" JOININDEXTHRESHHOLD 100", &plan));
    EXPECT_NE(plan.find("The following filter condition was applied to the L table:\r\n\r\n\"L\".\"Amount\" >= 0"),
              std::string::npos)
        << plan;
}

// A prepared statement checks its rights at every execution: a revoke by another session refuses the next execution
// at once, a grant given back lets it run again (the check's work is skipped only while no right changed).
TEST(HLVLocalStatements, RevokedRightsRefuseTheNextExecution)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession admin(engine.Engine);
    THLVLocalDatabaseManager& sales = admin.Open();
    auto run = [](THLVDatabaseManager& ADatabase, const String& AText) {
        THLVStatementManager* statement = ADatabase.PrepareStatement(AText);
        try {
            statement->Execute();
        } catch (...) {
            ADatabase.FreeStatementManager(statement);
            throw;
        }
        ADatabase.FreeStatementManager(statement);
    };
    run(*admin.Session.ConfigDatabaseManager(), u"CREATE USER Ann PASSWORD 'a-secret'");
    run(sales, u"INSERT INTO T1 VALUES ('Ann', 1), ('Bob', 2)");
    run(sales, u"REVOKE ALL PRIVILEGES ON TABLE T1 FROM Public");
    run(sales, u"GRANT SELECT, INSERT ON TABLE T1 TO Ann");

    hlvtest::TStatusSession other(&engine.Engine);
    other.Open(u"App", u"Ann", u"");
    other.Login(u"Ann", u"a-secret");
    auto& annDb = *static_cast<THLVLocalDatabaseManager*>(other.OpenDatabase(u"Sales", ltShared));
    // Prepared by the database, which compiles them again when it reads a changed catalog.
    THLVStatementManager* queryStatement = annDb.PrepareStatement(u"SELECT Name FROM T1 WHERE Amount = ?");
    THLVStatementManager* insertStatement = annDb.PrepareStatement(u"INSERT INTO T1 VALUES ('Cy', ?)");
    THLVStatementManager& query = *queryStatement;
    THLVStatementManager& insert = *insertStatement;
    auto select = [&](int32_t AAmount) {
        query.ParamValues().Items(0)->SetAsInteger(AAmount);
        return ResultText(*query.Execute());
    };
    auto add = [&](int32_t AAmount) {
        insert.ParamValues().Items(0)->SetAsInteger(AAmount);
        insert.Execute();
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(select(2), "Bob;");
        EXPECT_EQ(select(1), "Ann;");
        add(10 + round);
        run(sales, u"REVOKE SELECT, INSERT ON TABLE T1 FROM Ann");
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { select(2); }), HLV_ERROR_DOES_NOT_EXIST);
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { add(20); }), HLV_ERROR_DOES_NOT_EXIST);
        run(sales, u"GRANT SELECT, INSERT ON TABLE T1 TO Ann");
    }
    EXPECT_EQ(select(11), "Cy;");
    EXPECT_EQ(select(20), "");
    // A right held through a role goes with the role (a change of the configuration only, the catalog stays).
    THLVDatabaseManager& config = *admin.Session.ConfigDatabaseManager();
    run(config, u"CREATE ROLE Clerks");
    run(sales, u"GRANT SELECT ON TABLE T1 TO Clerks");
    run(sales, u"REVOKE SELECT, INSERT ON TABLE T1 FROM Ann");
    run(config, u"GRANT Clerks TO Ann");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(select(11), "Cy;");
        EXPECT_EQ(select(11), "Cy;");
        run(config, u"REVOKE Clerks FROM Ann");
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { select(11); }), HLV_ERROR_DOES_NOT_EXIST);
        run(config, u"GRANT Clerks TO Ann");
    }
    // INSERT alone, on a table she still sees: each row she inserts is checked, the next execution after a revoke
    // is refused, the one after a grant runs.
    for (int round = 0; round < 2; ++round) {
        run(sales, u"GRANT INSERT ON TABLE T1 TO Ann");
        add(30 + round);
        run(sales, u"REVOKE INSERT ON TABLE T1 FROM Ann");
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { add(40); }), HLV_ERROR_PRIVILEGES);
    }
    run(sales, u"GRANT INSERT ON TABLE T1 TO Clerks");
    add(32);
    run(config, u"REVOKE Clerks FROM Ann");
    EXPECT_EQ(hlvtest::ErrorCodeOf([&] { add(41); }), HLV_ERROR_DOES_NOT_EXIST);
    run(config, u"GRANT Clerks TO Ann");
    EXPECT_EQ(select(30) + select(31) + select(32) + select(40) + select(41), "Cy;Cy;Cy;");
    annDb.FreeStatementManager(queryStatement);
    annDb.FreeStatementManager(insertStatement);
    annDb.Close(false);
}

// A configuration kept in memory writes no file that a change would be seen through: a REVOKE of INSERT (or of the
// role that gave it) between two executions of one prepared INSERT still refuses the second, a GRANT lets the next
// one run, and a refused execution inserts nothing.
TEST(HLVLocalStatements, RevokesInAMemoryConfigurationReachAPreparedInsert)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    const auto run = hlvtest::RunStatement;
    hlvtest::TStatusSession admin(&engine.Engine);
    admin.Settings().SetConfigMemory(true);
    admin.Open(u"App", u"Default", u"");
    admin.Login(u"Administrator", HLVDefaultAdministratorPassword);
    admin.AddDatabase(u"Sales");
    auto& sales = *static_cast<THLVLocalDatabaseManager*>(admin.OpenDatabase(u"Sales", ltShared));
    THLVDatabaseManager& config = *admin.ConfigDatabaseManager();
    run(sales, u"CREATE TABLE T (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(10), Amount INTEGER)");
    run(config, u"CREATE USER Ann PASSWORD 'a-secret'");
    run(config, u"CREATE ROLE Clerks");
    run(sales, u"REVOKE ALL PRIVILEGES ON TABLE T FROM Public");
    run(sales, u"GRANT SELECT ON TABLE T TO Ann");

    hlvtest::TStatusSession other(&engine.Engine);
    other.Settings().SetConfigMemory(true);
    other.Open(u"App", u"Default", u"");
    other.Login(u"Ann", u"a-secret");
    auto& annDb = *static_cast<THLVLocalDatabaseManager*>(other.OpenDatabase(u"Sales", ltShared));
    THLVStatementManager* statement = annDb.PrepareStatement(u"INSERT INTO T VALUES (?, ?, ?)");
    int32_t next = 0;
    auto add = [&] {
        ++next;
        statement->ParamValues().Items(0)->SetAsInteger(next);
        statement->ParamValues().Items(1)->SetAsString(u"n" + IntegerToStr(next));
        statement->ParamValues().Items(2)->SetAsInteger(next * 10);
        return hlvtest::ErrorCodeOf([&] { statement->Execute(); });
    };
    EXPECT_EQ(add(), HLV_ERROR_PRIVILEGES); // 1: never granted
    for (int round = 0; round < 2; ++round) {
        run(sales, u"GRANT INSERT ON TABLE T TO Ann");
        EXPECT_EQ(add(), 0); // 2, 5
        EXPECT_EQ(add(), 0); // 3, 6
        run(sales, u"REVOKE INSERT ON TABLE T FROM Ann");
        EXPECT_EQ(add(), HLV_ERROR_PRIVILEGES); // 4, 7
    }
    // The right held through a role goes with the role.
    run(sales, u"GRANT INSERT ON TABLE T TO Clerks");
    run(config, u"GRANT Clerks TO Ann");
    EXPECT_EQ(add(), 0); // 8
    run(config, u"REVOKE Clerks FROM Ann");
    EXPECT_EQ(add(), HLV_ERROR_PRIVILEGES); // 9
    annDb.FreeStatementManager(statement);
    // A prepared query's check of the tables it sees follows a REVOKE of SELECT there too.
    THLVStatementManager* query = annDb.PrepareStatement(u"SELECT Name FROM T WHERE Id = ?");
    auto name = [&](int32_t AId) {
        query->ParamValues().Items(0)->SetAsInteger(AId);
        return ResultText(*query->Execute());
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(name(2), "n2;");
        EXPECT_EQ(name(3), "n3;");
        run(sales, u"REVOKE SELECT ON TABLE T FROM Ann");
        EXPECT_EQ(hlvtest::ErrorCodeOf([&] { name(2); }), HLV_ERROR_DOES_NOT_EXIST);
        run(sales, u"GRANT SELECT ON TABLE T TO Ann");
    }
    annDb.FreeStatementManager(query);
    THLVLocalStatementManager rows(&sales, u"SELECT Id, Name, Amount FROM T ORDER BY Id");
    EXPECT_EQ(ResultText(*rows.Execute()), "2|n2|20;3|n3|30;5|n5|50;6|n6|60;8|n8|80;");
    annDb.Close(false);
    sales.Close(false);
}

// A case-insensitive collation, given on a GROUP BY, ORDER BY or the column itself, makes 'a' and 'A' one group and
// one distinct row, shown as one of its members; without it they stay apart. ORDER BY items of a case-insensitive
// collation sort 'a' and 'A' together.
TEST(HLVLocalStatements, CaseInsensitiveCollationsMergeGroups)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('a', 1), ('A', 2), ('b', 4), ('B', 8), ('a', 16), ('c', 32)",
                        u"INSERT INTO R VALUES ('x', 1)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    THLVLocalStatementManager(&sales, u"CREATE TABLE C (Name VARCHAR(10) COLLATE ENU_CI, Amount INTEGER)").Execute();
    THLVLocalStatementManager(&sales, u"INSERT INTO C SELECT Name, Amount FROM L").Execute();
    ExpectRows(sales, {
        {u"SELECT Name, SUM(Amount) FROM L GROUP BY Name ORDER BY 2", "A|2;b|4;B|8;a|17;c|32;"},
        {u"SELECT Name, SUM(Amount) FROM L GROUP BY Name COLLATE ENU_CI ORDER BY 2", "B|12;a|19;c|32;"},
        {u"SELECT Name, SUM(Amount) FROM C GROUP BY Name ORDER BY 2", "B|12;a|19;c|32;"},
        {u"SELECT DISTINCT Name FROM L ORDER BY Name", "A;B;a;b;c;"},
        {u"SELECT DISTINCT Name FROM C ORDER BY Name", "a;b;c;"},
        {u"SELECT DISTINCT Name COLLATE ENU_CI FROM L ORDER BY 1", "a;b;c;"},
        {u"SELECT Name, Amount FROM L ORDER BY Name COLLATE ENU_CI, Amount", "a|1;A|2;a|16;b|4;B|8;c|32;"},
        {u"SELECT COUNT(DISTINCT Name) FROM L", "5;"},
        {u"SELECT COUNT(DISTINCT Name) FROM C", "3;"},
    });
    // An index of the column's own (case-sensitive) order does not serve an ORDER BY of another collation.
    AddIndex(sales, u"L", u"LByName", 1);
    THLVLocalStatementManager ordered(&sales, u"SELECT Name FROM L ORDER BY Name COLLATE ENU_CI");
    std::string names = ResultText(*ordered.Execute());
    std::transform(names.begin(), names.end(), names.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(names, "a;a;a;b;b;c;");
    THLVLocalStatementManager byIndex(&sales, u"SELECT Name FROM L ORDER BY Name");
    EXPECT_EQ(ResultText(*byIndex.Execute()), "A;B;a;a;b;c;");
}

// Groups of text keys: a key equal to another under its collation (case, trailing spaces) joins its group, which
// shows the spelling of its last row, whether the groups are hashed (an ordinal collation), ordered (a locale's) or
// kept with row images (an aggregate the evaluator accumulates); NULL keys make one group; fixed-length text is
// padded; the rows come in the keys' order, also through a derived table and after HAVING. DISTINCT rows compare
// the same way.
TEST(HLVLocalStatements, TextGroupsFollowTheirCollation)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('x', 1)", u"INSERT INTO R VALUES ('x', 1)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    THLVLocalStatementManager(&sales, u"CREATE TABLE T (Id INTEGER NOT NULL PRIMARY KEY, A VARCHAR(12) COLLATE "
                                      u"UNI_CI, B VARCHAR(12) COLLATE ENU_CI, F CHAR(4), N INTEGER)")
        .Execute();
    THLVLocalStatementManager(&sales, u"INSERT INTO T VALUES (1, 'pear', 'pear', 'ab', 1), (2, 'PEAR ', 'PEAR', "
                                      u"'ab  ', 2), (3, 'apple', 'Apple', 'x', NULL), (4, NULL, NULL, NULL, 4), "
                                      u"(5, 'Pear', 'peaR', 'ab', 5), (6, '', '', '', 6), (7, NULL, NULL, NULL, NULL), "
                                      u"(8, 'apple  ', 'APPLE', 'x', 8)")
        .Execute();
    ExpectRows(sales, {
        {u"SELECT A, COUNT(*), SUM(N), MIN(N), MAX(N), COUNT(N) FROM T GROUP BY A",
         "NULL|2|4|4|4|1;|1|6|6|6|1;apple  |2|8|8|8|1;Pear|3|8|1|5|3;"},
        {u"SELECT B, COUNT(*), SUM(N) FROM T GROUP BY B", "NULL|2|4;|1|6;APPLE|2|8;peaR|3|8;"},
        {u"SELECT A, AVG(N), COUNT(*) FROM T GROUP BY A", "NULL|4|2;|6|1;apple  |8|2;Pear|2|3;"},
        {u"SELECT F, COUNT(*) FROM T GROUP BY F", "NULL|2;    |1;ab  |3;x   |2;"},
        {u"SELECT A, F, COUNT(*) FROM T GROUP BY A, F", "NULL|NULL|2;|    |1;apple  |x   |2;Pear|ab  |3;"},
        {u"SELECT N, A, COUNT(*) FROM T GROUP BY N, A",
         "NULL|NULL|1;NULL|apple|1;1|pear|1;2|PEAR |1;4|NULL|1;5|Pear|1;6||1;8|apple  |1;"},
        {u"SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1 ORDER BY 2 DESC", "Pear|3;apple  |2;NULL|2;"},
        {u"SELECT COUNT(*) FROM (SELECT A, COUNT(*) FROM T GROUP BY A) D", "4;"},
        {u"SELECT D.A, D.C FROM (SELECT A, COUNT(*) AS C FROM T GROUP BY A) D WHERE D.A = 'APPLE'", "apple  |2;"},
        {u"SELECT T.Id, D.C FROM T INNER JOIN (SELECT B, COUNT(*) AS C FROM T GROUP BY B) D ON D.B = T.B WHERE "
         u"T.Id < 4 ORDER BY T.Id",
         "1|3;2|3;3|2;"},
        // DISTINCT keeps the first of equal rows, in the order met.
        {u"SELECT DISTINCT A FROM T", "pear;apple;NULL;;"},
        {u"SELECT DISTINCT B, F FROM T", "pear|ab  ;Apple|x   ;NULL|NULL;|    ;"},
        {u"SELECT DISTINCT A, N FROM T WHERE N < 3 OR N IS NULL", "pear|1;PEAR |2;apple|NULL;NULL|NULL;"},
        {u"SELECT DISTINCT F FROM T ORDER BY F DESC", "x   ;ab  ;    ;NULL;"},
        {u"SELECT COUNT(*) FROM (SELECT DISTINCT A FROM T) D", "4;"},
        {u"SELECT A FROM T WHERE N > 4 UNION SELECT B FROM T WHERE N < 3", "Pear;;apple  ;"},
    });
    // A change not committed shows in the groups; after its rollback they are as before.
    sales.StartTransaction({}, -1);
    THLVLocalStatementManager(&sales, u"INSERT INTO T VALUES (9, 'APPLE', 'x', 'y', 1), (10, 'fig', 'fig', 'z', 2)")
        .Execute();
    ExpectRows(sales, {{u"SELECT A, COUNT(*), SUM(N) FROM T GROUP BY A", "NULL|2|4;|1|6;APPLE|3|9;fig|1|2;Pear|3|8;"}});
    sales.Rollback();
    ExpectRows(sales, {{u"SELECT A, COUNT(*), SUM(N) FROM T GROUP BY A", "NULL|2|4;|1|6;apple  |2|8;Pear|3|8;"}});
}

// An outer COUNT(*) of a derived table of text groups or distinct rows, whose grouping index nothing then reads:
// the count is right, with HAVING or a set operator inside and a condition or a join outside (those need the keys),
// and a prepared statement counts again after the table changes, and also when its result is answered again.
TEST(HLVLocalStatements, CountedDerivedGroupsKeepTheirRows)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('x', 1)", u"INSERT INTO R VALUES ('x', 1)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    THLVLocalStatementManager(&sales, u"CREATE TABLE T (Id INTEGER NOT NULL PRIMARY KEY, A VARCHAR(12) COLLATE "
                                      u"UNI_CI, N INTEGER)")
        .Execute();
    THLVLocalStatementManager(&sales, u"INSERT INTO T VALUES (1, 'pear', 1), (2, 'PEAR ', 2), (3, 'apple', NULL), "
                                      u"(4, NULL, 4), (5, 'Pear', 5), (6, '', 6), (7, NULL, NULL), (8, 'apple  ', 8)")
        .Execute();
    ExpectRows(sales, {
        {u"SELECT COUNT(*) FROM (SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1) D", "3;"},
        {u"SELECT COUNT(*) FROM (SELECT A, COUNT(*) FROM T GROUP BY A ORDER BY A DESC) D", "4;"},
        {u"SELECT COUNT(*) FROM (SELECT A, COUNT(*) FROM T GROUP BY A RANGE 2 TO 3) D", "2;"},
        {u"SELECT COUNT(*) FROM (SELECT A FROM T GROUP BY A UNION ALL SELECT A FROM T GROUP BY A) D", "8;"},
        {u"SELECT COUNT(*) FROM (SELECT DISTINCT A FROM T UNION SELECT DISTINCT A FROM T) D", "4;"},
        {u"SELECT COUNT(*) FROM (SELECT A, COUNT(*) AS C FROM T GROUP BY A) D WHERE D.A = 'PEAR'", "1;"},
        {u"SELECT COUNT(*) FROM (SELECT A, COUNT(*) AS C FROM T GROUP BY A) D WHERE D.C > 1", "3;"},
        {u"SELECT COUNT(*) FROM (SELECT DISTINCT A FROM T) D WHERE D.A = 'APPLE'", "1;"},
        {u"SELECT COUNT(*) FROM T INNER JOIN (SELECT A, COUNT(*) AS C FROM T GROUP BY A) D ON D.A = T.A", "6;"},
        {u"SELECT COUNT(A) FROM (SELECT A, COUNT(*) FROM T GROUP BY A) D", "3;"},
        {u"SELECT MAX(C) FROM (SELECT A, COUNT(*) AS C FROM T GROUP BY A) D", "3;"},
    });
    THLVLocalStatementManager grouped(&sales, u"SELECT COUNT(*) FROM (SELECT A, COUNT(*) FROM T GROUP BY A) D");
    THLVLocalStatementManager distinct(&sales, u"SELECT COUNT(*) FROM (SELECT DISTINCT A FROM T) D");
    for (const char* expected : {"4;", "4;"}) {
        EXPECT_EQ(ResultText(*grouped.Execute()), expected);
        EXPECT_EQ(ResultText(*distinct.Execute()), expected);
    }
    THLVLocalStatementManager(&sales, u"INSERT INTO T VALUES (9, 'fig', 1), (10, 'FIG', 2), (11, 'kiwi', 3)").Execute();
    EXPECT_EQ(ResultText(*grouped.Execute()), "6;");
    EXPECT_EQ(ResultText(*distinct.Execute()), "6;");
    THLVLocalStatementManager(&sales, u"DELETE FROM T WHERE A = 'pear'").Execute();
    EXPECT_EQ(ResultText(*grouped.Execute()), "5;");
    EXPECT_EQ(ResultText(*distinct.Execute()), "5;");
}

// Thousands of text groups of every length up to the column's, in mixed case and with trailing spaces: each group's
// count and sum as a model gives them, in the keys' order, with its last row's spelling; an INTEGER sum that leaves
// its range part-way hands the groups counted so far to the evaluator, which gives the same answer as from the start.
TEST(HLVLocalStatements, ManyTextGroupsMatchAModel)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('x', 1)", u"INSERT INTO R VALUES ('x', 1)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    THLVLocalStatementManager(&sales, u"CREATE TABLE M (Id INTEGER NOT NULL PRIMARY KEY, T VARCHAR(40) COLLATE "
                                      u"UNI_CI, N INTEGER)")
        .Execute();
    std::mt19937 random(5521);
    struct TGroup {
        std::string Spelling;
        int64_t Count = 0;
        int64_t Sum = 0;
        std::vector<int32_t> Ids;
    };
    std::map<std::string, TGroup> model;
    {
        THLVLocalStatementManager insert(&sales, u"INSERT INTO M VALUES (?, ?, ?)");
        sales.StartTransaction({}, -1);
        for (int32_t id = 1; id <= 6000; ++id) {
            const auto length = static_cast<size_t>(random() % 36);
            // (A third of the keys share their first ten letters, so the groups' order is decided past them.)
            const uint32_t seed = static_cast<uint32_t>(random() % 2500);
            std::string key = seed % 3 == 0 ? "sharedhead" : "";
            std::mt19937 letters(seed);
            for (size_t i = 0; i < length % 24 + 1; ++i)
                key += static_cast<char>('a' + letters() % 26);
            std::string text = key;
            for (char& c : text)
                if (random() % 3 == 0)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            text += std::string(random() % 4, ' ');
            const auto n = static_cast<int32_t>(random() % 1000);
            insert.ParamValues().Items(0)->SetAsInteger(id);
            insert.ParamValues().Items(1)->SetAsString(UTF8ToString(text));
            insert.ParamValues().Items(2)->SetAsInteger(n);
            insert.Execute();
            std::string upper = key;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            TGroup& group = model[upper];
            group.Spelling = text;
            ++group.Count;
            group.Sum += n;
            group.Ids.push_back(id);
        }
        sales.Commit(true, false);
    }
    ASSERT_GT(model.size(), 2000u);
    std::string expected;
    for (const auto& [upper, group] : model)
        expected += group.Spelling + "|" + std::to_string(group.Count) + "|" + std::to_string(group.Sum) + ";";
    ExpectRows(sales, {{u"SELECT T, COUNT(*), SUM(N) FROM M GROUP BY T", expected.c_str()}});

    // Two rows of a group met late whose numbers take its INTEGER sum past the type's range.
    const auto late = std::find_if(model.begin(), model.end(), [](const auto& AGroup) {
        return AGroup.second.Ids.size() >= 2 && AGroup.second.Ids[0] > 3000;
    });
    ASSERT_NE(late, model.end());
    THLVLocalStatementManager(&sales, u"UPDATE M SET N = 2147483000 WHERE Id IN (" +
                                          IntegerToStr(late->second.Ids[0]) + u", " +
                                          IntegerToStr(late->second.Ids[1]) + u")")
        .Execute();
    const std::string counted =
        ResultText(*THLVLocalStatementManager(&sales, u"SELECT T, COUNT(*), SUM(N) FROM M GROUP BY T").Execute());
    const std::string evaluated = ResultText(
        *THLVLocalStatementManager(&sales, u"SELECT T, COUNT(*), SUM(N), AVG(N) FROM M GROUP BY T").Execute());
    EXPECT_NE(counted, expected);
    std::string withoutAverage;
    std::istringstream rows(evaluated);
    for (std::string row; std::getline(rows, row, ';');)
        withoutAverage += row.substr(0, row.rfind('|')) + ";";
    EXPECT_EQ(counted, withoutAverage);
}

// COUNT(DISTINCT) of a whole-number column with an index is answered from the index's keys: NULLs left out,
// duplicates counted once, an empty table 0; the transaction's own uncommitted inserts and deletes count until they
// are rolled back; with a WHERE condition, or on a column without such an index, the rows answer as before.
TEST(HLVLocalStatements, DistinctCountsFromAnIndexFollowTheRows)
{
    TSalesTables tables(u"INSERT INTO L VALUES ('x', 1)", u"INSERT INTO R VALUES ('x', 1)");
    THLVLocalDatabaseManager& sales = tables.Sales;
    const auto run = [&](const char16_t* AText) { THLVLocalStatementManager(&sales, AText).Execute(); };
    run(u"CREATE TABLE Q (Id INTEGER NOT NULL PRIMARY KEY, B INTEGER, S SMALLINT, C VARCHAR(8))");
    run(u"CREATE INDEX QB ON Q (B)");
    run(u"CREATE INDEX QSB ON Q (S, B)");
    const auto counts = [&] {
        return ResultText(*THLVLocalStatementManager(&sales, u"SELECT COUNT(DISTINCT B) FROM Q").Execute()) +
               ResultText(*THLVLocalStatementManager(&sales, u"SELECT COUNT(DISTINCT S) FROM Q").Execute()) +
               ResultText(*THLVLocalStatementManager(&sales, u"SELECT COUNT(DISTINCT Id) FROM Q").Execute()) +
               ResultText(*THLVLocalStatementManager(&sales, u"SELECT COUNT(DISTINCT B) FROM Q WHERE Id > 3").Execute());
    };
    EXPECT_EQ(counts(), "0;0;0;0;");
    run(u"INSERT INTO Q VALUES (1, 5, 1, 'a'), (2, NULL, NULL, 'b'), (3, 5, 1, 'c'), (4, -7, 2, 'd'), "
        u"(5, NULL, 2, 'e'), (6, 2147483647, -3, 'f'), (7, -7, NULL, 'g')");
    EXPECT_EQ(counts(), "3;3;7;2;");
    sales.StartTransaction({}, -1);
    run(u"INSERT INTO Q VALUES (8, 11, 4, 'h')");
    run(u"DELETE FROM Q WHERE Id = 6");
    EXPECT_EQ(counts(), "3;3;7;2;");
    run(u"DELETE FROM Q WHERE B = 5");
    EXPECT_EQ(counts(), "2;2;5;2;");
    sales.Rollback();
    EXPECT_EQ(counts(), "3;3;7;2;");
    // Text takes the rows' way (its equality follows its collation).
    EXPECT_EQ(ResultText(*THLVLocalStatementManager(&sales, u"SELECT COUNT(DISTINCT C) FROM Q").Execute()), "7;");
}

// Prepared UPDATE and DELETE statements keep their filters between executions and evaluate them again each time:
// every execution changes exactly the rows its parameters pick among the rows as they are then, another session's
// changes in between included, whether a range walks its own index (a few rows) or the table (many rows; the order
// switches back and forth), and whether a key finds its row, none, or one the other session deleted.
TEST(HLVLocalStatements, PreparedChangesFollowTheirParametersAndOtherSessions)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession first(engine.Engine, u"First");
    THLVLocalDatabaseManager& sales = first.Open();
    TSalesSession second(engine.Engine, u"Second");
    THLVLocalDatabaseManager& other = second.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE D (Id INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER)")
        .Execute();
    THLVLocalStatementManager(&sales, u"CREATE INDEX DB ON D (B)").Execute();
    // The model: Id -> (A, B).
    std::map<int32_t, std::pair<int32_t, int32_t>> model;
    {
        THLVLocalStatementManager insert(&sales, u"INSERT INTO D VALUES (?, 0, ?)");
        for (int32_t id = 1; id <= 200; ++id) {
            insert.ParamValues().Items(0)->SetAsInteger(id);
            insert.ParamValues().Items(1)->SetAsInteger(id * 2);
            insert.Execute();
            model[id] = {0, id * 2};
        }
    }
    const auto expectModel = [&](const char* AStep) {
        std::string expected;
        for (const auto& [id, row] : model)
            expected += std::to_string(id) + "|" + std::to_string(row.first) + "|" + std::to_string(row.second) + ";";
        EXPECT_EQ(ResultText(*THLVLocalStatementManager(&other, u"SELECT Id, A, B FROM D ORDER BY Id").Execute()),
                  expected)
            << AStep;
    };
    THLVLocalStatementManager bump(&sales, u"UPDATE D SET A = A + 1 WHERE B BETWEEN ? AND ?");
    THLVLocalStatementManager setKey(&sales, u"UPDATE D SET A = ? WHERE Id = ?");
    THLVLocalStatementManager remove(&sales, u"DELETE FROM D WHERE B BETWEEN ? AND ?");
    const auto execute = [](THLVLocalStatementManager& AStatement, int32_t AFirst, int32_t ASecond) {
        AStatement.ParamValues().Items(0)->SetAsInteger(AFirst);
        AStatement.ParamValues().Items(1)->SetAsInteger(ASecond);
        AStatement.Execute();
        return AStatement.AffectedRowCount();
    };
    const auto modelRange = [&](int32_t ALow, int32_t AHigh, bool ADelete) {
        int32_t changed = 0;
        for (auto it = model.begin(); it != model.end();) {
            if (it->second.second >= ALow && it->second.second <= AHigh) {
                ++changed;
                if (ADelete) {
                    it = model.erase(it);
                    continue;
                }
                ++it->second.first;
            }
            ++it;
        }
        return changed;
    };
    // Narrow (4 rows: the index of B), wide (every row: the table's order), narrow again, and none.
    for (const auto& [low, high] : {std::pair{10, 16}, {0, 1000}, {100, 106}, {-5, -1}, {101, 101}}) {
        EXPECT_EQ(execute(bump, low, high), modelRange(low, high, false)) << low << ".." << high;
        expectModel("range");
    }
    // The other session moves a row out of the range, another into it, and adds one: the next execution sees them.
    THLVLocalStatementManager(&other, u"UPDATE D SET B = 1001 WHERE Id = 5").Execute();
    THLVLocalStatementManager(&other, u"UPDATE D SET B = 14 WHERE Id = 150").Execute();
    THLVLocalStatementManager(&other, u"INSERT INTO D VALUES (500, 7, 13)").Execute();
    model[5].second = 1001;
    model[150].second = 14;
    model[500] = {7, 13};
    EXPECT_EQ(execute(bump, 10, 16), modelRange(10, 16, false));
    expectModel("after the other session's changes");
    // By key: a row, no row, and a row the other session deleted between two executions.
    EXPECT_EQ(execute(setKey, 70, 7), 1);
    model[7].first = 70;
    EXPECT_EQ(execute(setKey, 1, 9999), 0);
    EXPECT_EQ(execute(setKey, 80, 8), 1);
    model[8].first = 80;
    THLVLocalStatementManager(&other, u"DELETE FROM D WHERE Id = 8").Execute();
    model.erase(8);
    EXPECT_EQ(execute(setKey, 81, 8), 0);
    EXPECT_EQ(execute(setKey, 90, 9), 1);
    model[9].first = 90;
    expectModel("by key");
    // Deletes of a range, twice over the same rows (none left the second time), then a wide one.
    EXPECT_EQ(execute(remove, 12, 20), modelRange(12, 20, true));
    EXPECT_EQ(execute(remove, 12, 20), 0);
    EXPECT_EQ(execute(remove, 300, 1001), modelRange(300, 1001, true));
    expectModel("deletes");
    // The statements still see changes made through other statements of their own session.
    THLVLocalStatementManager(&sales, u"INSERT INTO D VALUES (600, 0, 11)").Execute();
    model[600] = {0, 11};
    EXPECT_EQ(execute(bump, 10, 11), modelRange(10, 11, false));
    expectModel("own session");
}

// A correlated subquery (EXISTS, IN, a scalar one) whose one condition sets a plain index's column equal to an
// outer column reads that index's entries of the outer value for each outer row instead of walking the table, by a
// search when it is EXISTS, COUNT, MIN or MAX of whole numbers or a single value: the answers are those of a walk of
// every row (several rows per key, none, NULL outer values, NULL items, a scalar one that finds two rows fails, an
// aggregate under EXISTS has its row without any, MIN of text takes the build), and a prepared query sees another
// session's changes of the inner table between its executions.
TEST(HLVLocalStatements, OrderFreeSubqueriesOnAPlainIndex)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession first(engine.Engine, u"First");
    THLVLocalDatabaseManager& sales = first.Open();
    TSalesSession second(engine.Engine, u"Second");
    THLVLocalDatabaseManager& other = second.Open();
    for (const char16_t* text : {u"CREATE TABLE P (Id INTEGER NOT NULL PRIMARY KEY, B INTEGER, N VARCHAR(8), X INTEGER)",
                                 u"CREATE INDEX PB ON P (B)",
                                 u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, Ref INTEGER)",
                                 u"INSERT INTO O VALUES (1, 3), (2, 150), (3, NULL), (4, 7), (5, 149)"})
        THLVLocalStatementManager(&sales, text).Execute();
    // 300 rows, B from 0 to 149 twice (rows Id and Id + 150), except that B 7 is on one row and 149 on none.
    {
        // X is NULL but on row 153.
        THLVLocalStatementManager insert(&sales, u"INSERT INTO P VALUES (?, ?, ?, ?)");
        for (int32_t id = 1; id <= 300; ++id) {
            const int32_t b = id == 157 ? 1000 : (id == 149 || id == 299 ? 2000 : id % 150);
            insert.ParamValues().Items(0)->SetAsInteger(id);
            insert.ParamValues().Items(1)->SetAsInteger(b);
            insert.ParamValues().Items(2)->SetAsString(u"n" + IntegerToStr(id));
            if (id == 153)
                insert.ParamValues().Items(3)->SetAsInteger(1);
            else
                insert.ParamValues().Items(3)->SetNull(true);
            insert.Execute();
        }
    }
    ExpectRows(sales, {{u"SELECT Id FROM O WHERE EXISTS (SELECT * FROM P WHERE P.B = O.Ref) ORDER BY Id", "1;4;"},
                       {u"SELECT Id FROM O WHERE NOT EXISTS (SELECT N FROM P WHERE O.Ref = P.B) ORDER BY Id",
                        "2;3;5;"},
                       {u"SELECT Id FROM O WHERE 153 IN (SELECT P.Id FROM P WHERE P.B = O.Ref) ORDER BY Id", "1;"},
                       {u"SELECT Id, (SELECT N FROM P WHERE P.B = O.Ref) FROM O WHERE Id > 1 ORDER BY Id",
                        "2|NULL;3|NULL;4|n7;5|NULL;"},
                       {u"SELECT Id, (SELECT COUNT(*) FROM P WHERE P.B = O.Ref) FROM O ORDER BY Id",
                        "1|2;2|0;3|0;4|1;5|0;"},
                       {u"SELECT Id, (SELECT MAX(Id) FROM P WHERE P.B = O.Ref), (SELECT MIN(P.Id - 1) FROM P WHERE "
                        u"O.Ref = P.B), (SELECT MIN(N) FROM P WHERE P.B = O.Ref) FROM O ORDER BY Id",
                        "1|153|2|n153;2|NULL|NULL|NULL;3|NULL|NULL|NULL;4|7|6|n7;5|NULL|NULL|NULL;"},
                       {u"SELECT Id, (SELECT COUNT(X) FROM P WHERE P.B = O.Ref) FROM O ORDER BY Id",
                        "1|1;2|0;3|0;4|0;5|0;"},
                       {u"SELECT Id FROM O WHERE EXISTS (SELECT COUNT(*) FROM P WHERE P.B = O.Ref) ORDER BY Id",
                        "1;2;3;4;5;"}});
    EXPECT_THROW(THLVLocalStatementManager(&sales, u"SELECT Id, (SELECT N FROM P WHERE P.B = O.Ref) FROM O").Execute(),
                 EHLVException); // two rows have B 3
    THLVLocalStatementManager exists(
        &sales, u"SELECT Id FROM O WHERE EXISTS (SELECT * FROM P WHERE P.B = O.Ref) AND Id <= ? ORDER BY Id");
    SetParams(exists, {u"5"});
    EXPECT_EQ(ResultText(*exists.Execute()), "1;4;");
    THLVLocalStatementManager(&other, u"DELETE FROM P WHERE B = 7").Execute();
    THLVLocalStatementManager(&other, u"INSERT INTO P VALUES (500, 149, 'late', NULL)").Execute();
    THLVLocalStatementManager(&other, u"UPDATE P SET B = 150 WHERE Id = 3").Execute();
    EXPECT_EQ(ResultText(*exists.Execute()), "1;2;5;");
}

// A subquery asked without order whose condition walks every row of its table takes its rows from that walk, and a
// COUNT(*) answered by a narrow filter's rows reads none of them for a key range: IN, NOT IN and EXISTS over such a
// subquery (duplicates, NULLs, none), a scalar one (two rows fail), a prepared count run again, within a
// transaction that adds a row and after its rollback, and the rows themselves listed by the same condition.
TEST(HLVLocalStatements, SubqueriesTakeTheRowsOfTheirWalk)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    for (const char16_t* text : {u"CREATE TABLE P (Id INTEGER NOT NULL PRIMARY KEY, G INTEGER, B INTEGER)",
                                 u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, Ref INTEGER)",
                                 u"CREATE INDEX ORef ON O (Ref)"})
        THLVLocalStatementManager(&sales, text).Execute();
    // P: G = Id % 100 (unindexed), B = Id % 7 but NULL on every 50th row. O: Ref = Id * 10 on 400 rows.
    const auto bOf = [](int32_t AId) { return AId % 50 == 0 ? -1 : AId % 7; };
    {
        THLVLocalStatementManager insert(&sales, u"INSERT INTO P VALUES (?, ?, ?)");
        for (int32_t id = 1; id <= 300; ++id) {
            insert.ParamValues().Items(0)->SetAsInteger(id);
            insert.ParamValues().Items(1)->SetAsInteger(id % 100);
            if (bOf(id) < 0)
                insert.ParamValues().Items(2)->SetNull(true);
            else
                insert.ParamValues().Items(2)->SetAsInteger(bOf(id));
            insert.Execute();
        }
        THLVLocalStatementManager others(&sales, u"INSERT INTO O VALUES (?, ?)");
        for (int32_t id = 1; id <= 400; ++id) {
            others.ParamValues().Items(0)->SetAsInteger(id);
            others.ParamValues().Items(1)->SetAsInteger(id * 10);
            others.Execute();
        }
    }
    // O's rows whose Ref is B * 10 of a P row with G < 20: B's values of those rows, duplicates and NULLs among them.
    std::string belowTwenty;
    int32_t counted = 0;
    for (int32_t id = 1; id <= 400; ++id) {
        bool found = false;
        for (int32_t p = 1; p <= 300 && !found; ++p)
            found = p % 100 < 20 && bOf(p) >= 0 && bOf(p) * 10 == id * 10;
        if (found) {
            belowTwenty += std::to_string(id) + ";";
            ++counted;
        }
    }
    const std::string belowTwentyCount = std::to_string(counted) + ";";
    ExpectRows(sales, {{u"SELECT Id FROM O WHERE Ref IN (SELECT P.Id * 10 FROM P WHERE P.G = 3) ORDER BY Id",
                        "3;103;203;"},
                       {u"SELECT COUNT(*) FROM O WHERE Ref IN (SELECT P.Id * 10 FROM P WHERE P.G = 3)", "3;"},
                       {u"SELECT Id FROM O WHERE Id IN (SELECT P.B FROM P WHERE P.G < 20) ORDER BY Id",
                        belowTwenty.c_str()},
                       {u"SELECT COUNT(*) FROM O WHERE Ref IN (SELECT P.B * 10 FROM P WHERE P.G < 20)",
                        belowTwentyCount.c_str()},
                       // G 50: B is NULL on each of the rows, so NOT IN is unknown for every Ref.
                       {u"SELECT COUNT(*) FROM O WHERE Ref NOT IN (SELECT P.B FROM P WHERE P.G = 50)", "0;"},
                       {u"SELECT COUNT(*) FROM O WHERE Ref NOT IN (SELECT P.B FROM P WHERE P.G = 100)", "400;"},
                       {u"SELECT COUNT(*) FROM O WHERE Ref IN (SELECT P.B FROM P WHERE P.G = 100)", "0;"},
                       {u"SELECT COUNT(*) FROM O WHERE EXISTS (SELECT * FROM P WHERE P.G = 99)", "400;"},
                       {u"SELECT COUNT(*) FROM O WHERE NOT EXISTS (SELECT * FROM P WHERE P.G = 100)", "400;"},
                       {u"SELECT Id, (SELECT P.Id FROM P WHERE P.G = 7 AND P.B = 2) FROM O WHERE Id < 3 ORDER BY Id",
                        "1|107;2|107;"}});
    EXPECT_THROW(THLVLocalStatementManager(&sales, u"SELECT Id, (SELECT P.Id FROM P WHERE P.G = 7) FROM O").Execute(),
                 EHLVException); // three rows have G 7
    THLVLocalStatementManager count(&sales,
                                    u"SELECT COUNT(*) FROM O WHERE Ref IN (SELECT P.Id * 10 FROM P WHERE P.G = 3)");
    EXPECT_EQ(ResultText(*count.Execute()), "3;");
    EXPECT_EQ(ResultText(*count.Execute()), "3;");
    // (O's row 303 has Ref 3030.)
    sales.StartTransaction({}, -1);
    THLVLocalStatementManager(&sales, u"INSERT INTO P VALUES (303, 3, 1)").Execute();
    EXPECT_EQ(ResultText(*count.Execute()), "4;");
    ExpectRows(sales, {{u"SELECT Id FROM O WHERE Ref IN (SELECT P.Id * 10 FROM P WHERE P.G = 3) ORDER BY Id",
                        "3;103;203;303;"}});
    sales.Rollback();
    EXPECT_EQ(ResultText(*count.Execute()), "3;");
}

// A correlated scalar subquery whose one condition sets the inner table's unique whole-number key equal to an
// outer column is answered by a search of that key for each outer row: the values match the general build's
// (missing keys, NULL outer values, either side of the =, an expression or text as the item, in the select list
// and in WHERE), a view with a condition of its own goes the general way, and a prepared query sees another
// session's changes of the inner table between its executions.
TEST(HLVLocalStatements, KeyedCorrelatedSubqueries)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession first(engine.Engine, u"First");
    THLVLocalDatabaseManager& sales = first.Open();
    TSalesSession second(engine.Engine, u"Second");
    THLVLocalDatabaseManager& other = second.Open();
    for (const char16_t* text :
         {u"CREATE TABLE K (Id INTEGER NOT NULL PRIMARY KEY, V INTEGER, N VARCHAR(8))",
          u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, Ref INTEGER, Big BIGINT)",
          u"INSERT INTO K VALUES (1, 10, 'a'), (2, NULL, 'b'), (4, 40, 'd')",
          u"INSERT INTO O VALUES (1, 1, 1), (2, 2, 4), (3, 3, 3000000000), (4, NULL, NULL), (5, 4, 2)",
          u"CREATE VIEW KV AS SELECT Id, V FROM K WHERE V > 15"})
        THLVLocalStatementManager(&sales, text).Execute();
    ExpectRows(sales,
               {{u"SELECT Id, (SELECT V FROM K WHERE K.Id = O.Ref) FROM O ORDER BY Id", "1|10;2|NULL;3|NULL;4|NULL;5|40;"},
                {u"SELECT Id, (SELECT K.V * 2 + 1 FROM K WHERE O.Ref = K.Id) FROM O ORDER BY Id",
                 "1|21;2|NULL;3|NULL;4|NULL;5|81;"},
                {u"SELECT Id, (SELECT N FROM K WHERE K.Id = O.Big) FROM O ORDER BY Id", "1|a;2|d;3|NULL;4|NULL;5|b;"},
                {u"SELECT Id FROM O WHERE O.Ref = (SELECT K.Id FROM K WHERE K.Id = O.Ref) ORDER BY Id", "1;2;5;"},
                {u"SELECT Id, (SELECT V FROM KV WHERE KV.Id = O.Ref) FROM O ORDER BY Id",
                 "1|NULL;2|NULL;3|NULL;4|NULL;5|40;"},
                // Aggregates over the one row or none: COUNT(*) and COUNT of a value (NULL not counted) are 0 or 1,
                // MIN and MAX the row's value or NULL.
                {u"SELECT Id, (SELECT COUNT(*) FROM K WHERE K.Id = O.Ref), (SELECT COUNT(V) FROM K WHERE K.Id = "
                 u"O.Ref) FROM O ORDER BY Id",
                 "1|1|1;2|1|0;3|0|0;4|0|0;5|1|1;"},
                {u"SELECT Id, (SELECT MAX(V) FROM K WHERE O.Ref = K.Id), (SELECT MIN(N) FROM K WHERE K.Id = O.Ref) "
                 u"FROM O ORDER BY Id",
                 "1|10|a;2|NULL|b;3|NULL|NULL;4|NULL|NULL;5|40|d;"},
                {u"SELECT Id FROM O WHERE (SELECT COUNT(*) FROM K WHERE K.Id = O.Ref) = 0 ORDER BY Id", "3;4;"}});
    THLVLocalStatementManager select(&sales,
                                     u"SELECT Id, (SELECT N FROM K WHERE K.Id = O.Ref) FROM O WHERE Id <= ? ORDER BY Id");
    THLVLocalStatementManager count(
        &sales, u"SELECT Id, (SELECT COUNT(*) FROM K WHERE K.Id = O.Ref) FROM O WHERE Id <= ? ORDER BY Id");
    SetParams(select, {u"5"});
    SetParams(count, {u"5"});
    EXPECT_EQ(ResultText(*select.Execute()), "1|a;2|b;3|NULL;4|NULL;5|d;");
    EXPECT_EQ(ResultText(*count.Execute()), "1|1;2|1;3|0;4|0;5|1;");
    THLVLocalStatementManager(&other, u"INSERT INTO K VALUES (3, 30, 'c')").Execute();
    THLVLocalStatementManager(&other, u"UPDATE K SET N = 'x' WHERE Id = 1").Execute();
    THLVLocalStatementManager(&other, u"DELETE FROM K WHERE Id = 4").Execute();
    EXPECT_EQ(ResultText(*select.Execute()), "1|x;2|b;3|c;4|NULL;5|NULL;");
    EXPECT_EQ(ResultText(*count.Execute()), "1|1;2|1;3|1;4|0;5|0;");
}

// Correlated SUM and AVG (and COUNT of a value) over the rows whose indexed key equals the outer value, answered by
// walking the index, give what the build gives on the same rows in a table without the index: no row, NULL values
// skipped (all NULL: NULL), several rows, a unique key and a plain index, each whole-number type and decimals (the
// sum's wider type, the average's truncated quotient in the argument's type, seen through a division after it).
// A sum past its type still raises the build's error, a non-correlated sum keeps the build, and a prepared query
// sees another session's changes between its executions.
TEST(HLVLocalStatements, CorrelatedSumsOverAnIndex)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession first(engine.Engine, u"First");
    THLVLocalDatabaseManager& sales = first.Open();
    TSalesSession second(engine.Engine, u"Second");
    THLVLocalDatabaseManager& other = second.Open();
    const char16_t* columns = u" (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER, S SMALLINT, I INTEGER, B BIGINT, "
                              u"D DECIMAL(10,2))";
    // P has a plain index on K, N the same rows without one (the build), U a unique key K.
    for (const String table : {u"P", u"N"})
        THLVLocalStatementManager(&sales, u"CREATE TABLE " + table + columns).Execute();
    THLVLocalStatementManager(&sales, u"CREATE INDEX PK ON P (K)").Execute();
    THLVLocalStatementManager(&sales, u"CREATE TABLE U (K INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, "
                                      u"B BIGINT, D DECIMAL(10,2))")
        .Execute();
    const char16_t* rows = u" VALUES (1, 1, 7, 7, 7, 1.25), (2, 1, -2, -2, -20, 2.5), (3, 1, NULL, 30000, NULL, "
                           u"-0.75), (4, 2, NULL, NULL, NULL, NULL), (5, 3, 32000, 2000000000, 5000000000000, 99.99), "
                           u"(6, 3, 32000, 2000000000, 5000000000000, 0.01), (7, 3, 1, -1, -3, -3.33), "
                           u"(8, 4, -5, -5, -5, -0.05)";
    for (const String table : {u"P", u"N"})
        THLVLocalStatementManager(&sales, u"INSERT INTO " + table + rows).Execute();
    THLVLocalStatementManager(&sales, u"INSERT INTO U VALUES (1, 7, 7, 7, 1.25), (2, NULL, NULL, NULL, NULL), "
                                      u"(4, -5, -5, -5, -0.05)")
        .Execute();
    THLVLocalStatementManager(&sales, u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, Ref INTEGER)").Execute();
    THLVLocalStatementManager(&sales, u"INSERT INTO O VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, NULL), (6, 9)")
        .Execute();
    const auto text = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&sales, AQuery);
        return ResultText(*statement.Execute());
    };
    for (const String item : {u"SUM(S)", u"SUM(I)", u"SUM(B)", u"SUM(D)", u"AVG(S)", u"AVG(I)", u"AVG(B)", u"AVG(D)",
                              u"COUNT(S)", u"SUM(I / 2 - 1)", u"AVG(-B)"}) {
        const auto query = [&](const String& ATable) {
            const String inner = u"(SELECT " + item + u" FROM " + ATable + u" WHERE " + ATable + u".K = O.Ref)";
            return u"SELECT Id, " + inner + u", " + inner + u" / 3 FROM O ORDER BY Id";
        };
        const std::string built = text(query(u"N"));
        EXPECT_EQ(text(query(u"P")), built) << StringToUTF8(item);
        // U holds the rows of keys 1, 2 and 4 of one row each (key 1's first row): its answers are the build's on
        // those rows alone.
        const String single = u"(SELECT " + item + u" FROM N WHERE N.K = O.Ref AND N.Id IN (1, 4, 8))";
        EXPECT_EQ(text(u"SELECT Id, (SELECT " + item + u" FROM U WHERE U.K = O.Ref), (SELECT " + item +
                       u" FROM U WHERE O.Ref = U.K) / 3 FROM O ORDER BY Id"),
                  text(u"SELECT Id, " + single + u", " + single + u" / 3 FROM O ORDER BY Id"))
            << StringToUTF8(item);
    }
    ExpectRows(sales, {{u"SELECT Id, (SELECT SUM(I) FROM P WHERE P.K = O.Ref), (SELECT AVG(I) FROM P WHERE P.K = "
                        u"O.Ref) FROM O ORDER BY Id",
                        "1|30005|10001;2|NULL|NULL;3|3999999999|1333333333;4|-5|-5;5|NULL|NULL;6|NULL|NULL;"},
                       {u"SELECT Id, (SELECT SUM(D) FROM P WHERE P.K = O.Ref), (SELECT AVG(D) FROM P WHERE P.K = "
                        u"O.Ref) FROM O WHERE Id = 3",
                        "3|96.67|32.22;"},
                       // Not correlated: built once.
                       {u"SELECT Id, (SELECT SUM(S) FROM P WHERE P.K = 3) FROM O WHERE Id < 3 ORDER BY Id",
                        "1|64001;2|64001;"}});
    // Two BIGINT values whose sum leaves BIGINT: the build's error, by index or not.
    for (const String table : {u"P", u"N"})
        THLVLocalStatementManager(&sales, u"INSERT INTO " + table +
                                              u" VALUES (20, 9, 0, 0, 9000000000000000000, 0), (21, 9, 0, 0, "
                                              u"9000000000000000000, 0)")
            .Execute();
    for (const String table : {u"P", u"N"})
        EXPECT_THROW(THLVLocalStatementManager(&sales, u"SELECT Id, (SELECT SUM(B) FROM " + table + u" WHERE " +
                                                           table + u".K = O.Ref) FROM O")
                         .Execute(),
                     EHLVException)
            << StringToUTF8(table);
    THLVLocalStatementManager sum(
        &sales, u"SELECT Id, (SELECT SUM(I) FROM P WHERE P.K = O.Ref) FROM O WHERE Id <= ? ORDER BY Id");
    SetParams(sum, {u"4"});
    EXPECT_EQ(ResultText(*sum.Execute()), "1|30005;2|NULL;3|3999999999;4|-5;");
    THLVLocalStatementManager(&other, u"INSERT INTO P VALUES (30, 2, 1, 40, 1, 1)").Execute();
    THLVLocalStatementManager(&other, u"UPDATE P SET I = 100 WHERE Id = 1").Execute();
    THLVLocalStatementManager(&other, u"DELETE FROM P WHERE K = 4").Execute();
    EXPECT_EQ(ResultText(*sum.Execute()), "1|30098;2|40;3|3999999999;4|NULL;");
}

// IN and NOT IN with a correlated subquery over the rows whose indexed key equals the outer value give what the
// build gives in a table without the index: a match, none, NULL among the rows (unknown unless a row matches), a NULL
// tested value (unknown against rows, not in an empty result) or outer key, a unique key and a plain index, a row
// value (the build), either side of the =; and a prepared query sees another session's changes between executions.
TEST(HLVLocalStatements, CorrelatedInOverAnIndex)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession first(engine.Engine, u"First");
    THLVLocalDatabaseManager& sales = first.Open();
    TSalesSession second(engine.Engine, u"Second");
    THLVLocalDatabaseManager& other = second.Open();
    // P has a plain index on K and N the same rows without one; U a unique key K and NU the same rows without one.
    for (const char16_t* statement :
         {u"CREATE TABLE P (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER, V INTEGER, W BIGINT)",
          u"CREATE TABLE N (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER, V INTEGER, W BIGINT)",
          u"CREATE INDEX PK ON P (K)", u"CREATE TABLE U (K INTEGER NOT NULL PRIMARY KEY, V INTEGER, W BIGINT)",
          u"CREATE TABLE NU (K INTEGER, V INTEGER, W BIGINT)",
          u"INSERT INTO P VALUES (1, 1, 10, 1), (2, 1, 20, 2), (3, 2, NULL, 3), (4, 2, 5, 4), (5, 3, 7, NULL), "
          u"(6, 4, NULL, NULL)",
          u"INSERT INTO N SELECT * FROM P", u"INSERT INTO U VALUES (1, 10, 1), (2, NULL, 3), (3, 7, NULL)",
          u"INSERT INTO NU SELECT * FROM U",
          u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, Ref INTEGER, T INTEGER)",
          u"INSERT INTO O VALUES (1, 1, 20), (2, 1, 30), (3, 2, 5), (4, 2, 6), (5, 3, NULL), (6, NULL, 7), "
          u"(7, 9, 1), (8, 4, 1), (9, 3, 7), (10, 9, NULL)"})
        THLVLocalStatementManager(&sales, statement).Execute();
    const auto text = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&sales, AQuery);
        return ResultText(*statement.Execute());
    };
    for (const String form :
         {u"SELECT Id, T IN (SELECT V FROM @ WHERE @.K = O.Ref), T NOT IN (SELECT @.W FROM @ WHERE O.Ref = @.K) "
          u"FROM O ORDER BY Id",
          u"SELECT Id FROM O WHERE T IN (SELECT V + 10 FROM @ WHERE @.K = O.Ref) OR T IN (SELECT V FROM @ WHERE "
          u"@.K = O.Ref) ORDER BY Id",
          u"SELECT Id FROM O WHERE (T, Ref) IN (SELECT V, @.K FROM @ WHERE @.K = O.Ref) ORDER BY Id"})
        for (const auto& [indexed, plain] : {std::pair{u"P", u"N"}, {u"U", u"NU"}})
            EXPECT_EQ(text(OnTable(form, indexed)), text(OnTable(form, plain))) << StringToUTF8(OnTable(form, indexed));
    EXPECT_EQ(text(u"SELECT Id FROM O WHERE T IN (SELECT V FROM P WHERE P.K = O.Ref) ORDER BY Id"), "1;3;9;");
    EXPECT_EQ(text(u"SELECT Id FROM O WHERE T NOT IN (SELECT V FROM P WHERE P.K = O.Ref) ORDER BY Id"),
              "2;6;7;10;");
    THLVLocalStatementManager in(
        &sales, u"SELECT Id FROM O WHERE T IN (SELECT V FROM P WHERE P.K = O.Ref) AND Id <= ? ORDER BY Id");
    SetParams(in, {u"9"});
    EXPECT_EQ(ResultText(*in.Execute()), "1;3;9;");
    THLVLocalStatementManager(&other, u"INSERT INTO P VALUES (7, 1, 30, 0)").Execute();
    THLVLocalStatementManager(&other, u"UPDATE P SET V = 6 WHERE Id = 3").Execute();
    THLVLocalStatementManager(&other, u"DELETE FROM P WHERE Id = 5").Execute();
    EXPECT_EQ(ResultText(*in.Execute()), "1;2;3;4;");
}

// Correlated subqueries over a plain index whose keys hold from none to many rows each, spread over several leaves
// (a key's rows cross leaf boundaries, and some keys hold more rows than one search reads at once), give what the
// build gives on the same rows without the index: EXISTS and NOT EXISTS (answered by the index alone), COUNT, MAX,
// SUM and IN, over an index of the key alone (each whole-number type), one of the key and a wide text (a key's rows
// then lie in several entries and leaves), and over a unique key. So again inside a transaction that deleted and added rows (the
// session sees its own changes before the commit) and after its rollback.
TEST(HLVLocalStatements, CorrelatedSubqueriesOverKeysOfManyRows)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    // P has a plain index on K, Q one on K and T, R and S one on K as a SMALLINT and a BIGINT, N the same rows
    // without an index; U a unique key K and NU the same rows without one.
    for (const auto& [table, type] : {std::pair{u"P", u"INTEGER"}, {u"Q", u"INTEGER"}, {u"R", u"SMALLINT"},
                                      {u"S", u"BIGINT"}, {u"N", u"INTEGER"}})
        THLVLocalStatementManager(&sales, u"CREATE TABLE " + String(table) +
                                              u" (Id INTEGER NOT NULL PRIMARY KEY, K " + type +
                                              u", T VARCHAR(60), V INTEGER)")
            .Execute();
    for (const char16_t* statement :
         {u"CREATE INDEX PK ON P (K)", u"CREATE INDEX QKT ON Q (K, T)", u"CREATE INDEX RK ON R (K)",
          u"CREATE INDEX SK ON S (K)",
          u"CREATE TABLE U (K INTEGER NOT NULL PRIMARY KEY, V INTEGER)", u"CREATE TABLE NU (K INTEGER, V INTEGER)",
          u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, Ref INTEGER)"})
        THLVLocalStatementManager(&sales, statement).Execute();
    // Key k (0..59) holds (k * 11) MOD 75 rows, inserted in an order that mixes the keys (~2,200 rows).
    sales.StartTransaction({}, -1);
    {
        THLVLocalStatementManager insert(&sales, u"INSERT INTO P VALUES (?, ?, ?, ?)");
        int32_t id = 0;
        for (int32_t round = 0; round < 75; ++round)
            for (int32_t k = 0; k < 60; ++k) {
                if (round >= (k * 11) % 75)
                    continue;
                ++id;
                insert.ParamValues().Items(0)->SetAsInteger(id);
                insert.ParamValues().Items(1)->SetAsInteger(k);
                insert.ParamValues().Items(2)->SetAsString(String(50, u'a' + static_cast<char16_t>(id % 4)));
                insert.ParamValues().Items(3)->SetAsInteger(id % 97);
                insert.Execute();
            }
    }
    for (const char16_t* statement :
         {u"INSERT INTO Q SELECT * FROM P", u"INSERT INTO R SELECT * FROM P", u"INSERT INTO S SELECT * FROM P",
          u"INSERT INTO N SELECT * FROM P",
          u"INSERT INTO U SELECT K * 3, MAX(V) FROM P GROUP BY K", u"INSERT INTO NU SELECT * FROM U",
          u"INSERT INTO O VALUES (1, NULL)"})
        THLVLocalStatementManager(&sales, statement).Execute();
    {
        THLVLocalStatementManager insert(&sales, u"INSERT INTO O VALUES (?, ?)");
        for (int32_t ref = -1; ref <= 181; ref += ref < 61 ? 1 : 7) {
            insert.ParamValues().Items(0)->SetAsInteger(ref + 10);
            insert.ParamValues().Items(1)->SetAsInteger(ref);
            insert.Execute();
        }
    }
    sales.Commit(true, false);
    const auto text = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&sales, AQuery);
        return ResultText(*statement.Execute());
    };
    const auto compare = [&](const char* AWhen) {
        for (const String form :
             {u"SELECT COUNT(*), SUM(Id) FROM O WHERE EXISTS (SELECT * FROM @ WHERE @.K = O.Ref)",
              u"SELECT COUNT(*), SUM(Id) FROM O WHERE NOT EXISTS (SELECT V FROM @ WHERE O.Ref = @.K)",
              u"SELECT SUM((SELECT COUNT(*) FROM @ WHERE @.K = O.Ref)), SUM((SELECT MAX(V) FROM @ WHERE @.K = "
              u"O.Ref)), SUM((SELECT SUM(V) FROM @ WHERE @.K = O.Ref)) FROM O",
              u"SELECT COUNT(*) FROM O WHERE O.Id MOD 97 IN (SELECT V FROM @ WHERE @.K = O.Ref)"})
            for (const auto& [plain, indexes] : {std::pair{u"N", std::vector{u"P", u"Q", u"R", u"S"}}, {u"NU", {u"U"}}}) {
                const std::string built = text(OnTable(form, plain));
                for (const char16_t* indexed : indexes)
                    EXPECT_EQ(text(OnTable(form, indexed)), built)
                        << AWhen << ": " << StringToUTF8(OnTable(form, indexed));
            }
    };
    compare("as inserted");
    // Every key from 1 to 59 holds rows, key 0 none.
    EXPECT_EQ(text(u"SELECT COUNT(*) FROM O WHERE EXISTS (SELECT * FROM P WHERE P.K = O.Ref)"), "59;");
    sales.StartTransaction({}, -1);
    for (const String table : {u"P", u"Q", u"R", u"S", u"N"})
        for (const String statement : {u"DELETE FROM @ WHERE K IN (7, 8, 40) OR (K = 44 AND Id MOD 2 = 0)",
                                       u"INSERT INTO @ VALUES (100001, 0, 'z', 5), (100003, 75, 'y', 7)"})
            THLVLocalStatementManager(&sales, OnTable(statement, table)).Execute();
    for (const char16_t* statement : {u"DELETE FROM U WHERE K = 21", u"DELETE FROM NU WHERE K = 21"})
        THLVLocalStatementManager(&sales, statement).Execute();
    compare("in the transaction");
    EXPECT_EQ(text(u"SELECT COUNT(*) FROM O WHERE EXISTS (SELECT * FROM P WHERE P.K = O.Ref)"), "58;");
    sales.Rollback();
    compare("after the rollback");
    EXPECT_EQ(text(u"SELECT COUNT(*) FROM O WHERE EXISTS (SELECT * FROM P WHERE P.K = O.Ref)"), "59;");
}

// Correlated subqueries whose key condition comes with further conditions (on the inner row alone, or comparing it
// with outer values, AND and OR, NULLs), and text MIN and MAX and COUNT(DISTINCT) over a key's rows, give what the
// build gives on the same rows without the index: over a plain index and a unique key, text collated without case
// (values equal but spelled differently among a key's rows), a key condition that is not the first and one
// whose column has no index, inside a transaction that changed the inner rows and after its rollback.
TEST(HLVLocalStatements, CorrelatedSubqueriesWithMoreConditionsAndText)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    // P has a plain index on K and N the same rows without one; U a unique key K and NU the same rows without one.
    const String columns = u"G INTEGER, T VARCHAR(10) COLLATE ENU_CI, V INTEGER)";
    for (const char16_t* table : {u"P", u"N"})
        THLVLocalStatementManager(&sales, u"CREATE TABLE " + String(table) +
                                              u" (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER, " + columns)
            .Execute();
    THLVLocalStatementManager(&sales, u"CREATE TABLE U (K INTEGER NOT NULL PRIMARY KEY, " + columns).Execute();
    THLVLocalStatementManager(&sales, u"CREATE TABLE NU (K INTEGER, " + columns).Execute();
    for (const char16_t* statement :
         {u"CREATE INDEX PK ON P (K)",
          u"INSERT INTO P VALUES (1, 1, 1, 'ab', 1), (2, 1, 2, 'AB', 2), (3, 1, NULL, 'c', 3), (4, 1, 1, NULL, 4), "
          u"(5, 2, 2, 'b', NULL), (6, 2, 2, 'b', 6), (7, 2, 3, 'a', 7), (8, 3, NULL, NULL, NULL), "
          u"(9, 4, 5, 'Zz', 9), (10, 4, 5, 'y', 10), (11, 4, 6, 'zZ', 1)",
          u"INSERT INTO N SELECT * FROM P",
          u"INSERT INTO U VALUES (1, 1, 'ab', 1), (2, 2, NULL, 2), (3, NULL, 'c', NULL), (4, 5, 'Zz', 9)",
          u"INSERT INTO NU SELECT * FROM U",
          u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, Ref INTEGER, G INTEGER, T VARCHAR(10))",
          u"INSERT INTO O VALUES (1, 1, 1, 'AB'), (2, 1, 2, 'c'), (3, 1, NULL, NULL), (4, 2, 2, 'b'), "
          u"(5, 2, 9, 'x'), (6, 3, NULL, 'a'), (7, 4, 5, 'zz'), (8, NULL, 1, 'ab'), (9, 7, 1, 'ab'), "
          u"(10, 4, 6, 'y')"})
        THLVLocalStatementManager(&sales, statement).Execute();
    const auto text = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&sales, AQuery);
        return ResultText(*statement.Execute());
    };
    const auto compare = [&](const char* AWhen) {
        for (const String form :
             {u"SELECT COUNT(*), SUM(Id) FROM O WHERE EXISTS (SELECT * FROM @ WHERE @.K = O.Ref AND @.G = O.G)",
              u"SELECT COUNT(*), SUM(Id) FROM O WHERE NOT EXISTS (SELECT V FROM @ WHERE @.G = O.G AND O.Ref = @.K "
              u"AND @.V > 1)",
              u"SELECT Id, (SELECT COUNT(*) FROM @ WHERE @.K = O.Ref AND (@.G = O.G OR @.G IS NULL)), (SELECT MAX(V) "
              u"FROM @ WHERE @.K = O.Ref AND @.T = O.T), (SELECT SUM(V) FROM @ WHERE @.K = O.Ref AND @.V <> O.G), "
              u"(SELECT AVG(V) FROM @ WHERE @.K = O.Ref AND @.T > 'a') FROM O ORDER BY Id",
              u"SELECT Id, (SELECT MIN(T) FROM @ WHERE @.K = O.Ref), (SELECT MAX(T) FROM @ WHERE @.K = O.Ref), "
              u"(SELECT MAX(T) FROM @ WHERE O.Ref = @.K AND @.G > 1), (SELECT MIN(T) FROM @ WHERE @.K = O.Ref AND "
              u"@.T <> O.T) FROM O ORDER BY Id",
              u"SELECT Id, (SELECT COUNT(DISTINCT G) FROM @ WHERE @.K = O.Ref), (SELECT COUNT(DISTINCT T) FROM @ "
              u"WHERE @.K = O.Ref), (SELECT COUNT(DISTINCT V) FROM @ WHERE @.K = O.Ref AND @.G = O.G) FROM O "
              u"ORDER BY Id",
              u"SELECT Id FROM O WHERE O.G IN (SELECT V FROM @ WHERE @.K = O.Ref AND @.T IS NOT NULL) ORDER BY Id",
              u"SELECT Id FROM O WHERE O.G NOT IN (SELECT V FROM @ WHERE @.K = O.Ref AND @.G <> 2) ORDER BY Id",
              u"SELECT Id, O.T IN (SELECT T FROM @ WHERE @.K = O.Ref), O.T NOT IN (SELECT T FROM @ WHERE O.Ref = "
              u"@.K AND @.G > 1) FROM O ORDER BY Id"})
            for (const auto& [indexed, plain] : {std::pair{u"P", u"N"}, {u"U", u"NU"}})
                EXPECT_EQ(text(OnTable(form, indexed)), text(OnTable(form, plain)))
                    << AWhen << ": " << StringToUTF8(OnTable(form, indexed));
    };
    compare("as inserted");
    EXPECT_EQ(text(u"SELECT Id FROM O WHERE EXISTS (SELECT * FROM P WHERE P.K = O.Ref AND P.G = O.G) ORDER BY Id"),
              "1;2;4;7;10;");
    EXPECT_EQ(text(u"SELECT Id, (SELECT COUNT(DISTINCT T) FROM P WHERE P.K = O.Ref), (SELECT MIN(T) FROM P WHERE "
                   u"P.K = O.Ref AND P.G = O.G) FROM O WHERE Id IN (1, 4, 6, 7) ORDER BY Id"),
              "1|2|ab;4|2|b;6|0|NULL;7|2|y;");
    sales.StartTransaction({}, -1);
    for (const auto& [tables, statements] :
         {std::pair{std::vector<String>{u"P", u"N"},
                    std::vector<String>{u"DELETE FROM @ WHERE Id IN (1, 4, 9)", u"UPDATE @ SET G = 1 WHERE Id = 5",
                                        u"INSERT INTO @ VALUES (12, 3, 7, 'AA', 5), (13, 7, 1, 'ab', 1)"}},
          {{u"U", u"NU"},
           {u"DELETE FROM @ WHERE K = 4", u"UPDATE @ SET G = 9 WHERE K = 2", u"INSERT INTO @ VALUES (7, 1, 'aB', 1)"}}})
        for (const String& table : tables)
            for (const String& statement : statements)
                THLVLocalStatementManager(&sales, OnTable(statement, table)).Execute();
    compare("in the transaction");
    EXPECT_EQ(text(u"SELECT Id FROM O WHERE EXISTS (SELECT * FROM P WHERE P.K = O.Ref AND P.G = O.G) ORDER BY Id"),
              "2;4;7;9;10;");
    sales.Rollback();
    compare("after the rollback");
}

// A correlated subquery keyed by a column without an index walks the inner rows only as far as its outer rows need:
// the outer rows below ask, in turn, for a key whose first row passes (the walk stops there), a key whose early rows
// fail a further condition (the walk goes on past rows kept for other keys), a key answered by rows already kept, a
// NULL key, a key no row has (the walk reaches the end), a key met only at the last row and a key whose rows all
// fail. EXISTS, NOT EXISTS, COUNT, IN and NOT IN (NULLs among the values) give what the build gives (the key's
// condition written so that no search takes it): as inserted, inside a transaction that deleted the first matches,
// moved keys and added rows (a prepared statement executed before and after a change in it), and after its rollback.
TEST(HLVLocalStatements, CorrelatedSubqueriesWalkAnUnindexedColumnAsFarAsNeeded)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    const auto run = [&](const String& AText) { THLVLocalStatementManager(&sales, AText).Execute(); };
    run(u"CREATE TABLE N (Id INTEGER NOT NULL PRIMARY KEY, K INTEGER, V INTEGER)");
    run(u"CREATE TABLE O (Id INTEGER NOT NULL PRIMARY KEY, Ref INTEGER, Lim INTEGER)");
    // K is Id % 37, NULL on every tenth row, and 99 on the last row alone; V is Id, NULL on every seventeenth.
    String values;
    for (int32_t id = 1; id <= 400; ++id) {
        const String key = id == 400 ? u"99" : id % 10 == 0 ? u"NULL" : IntegerToStr(id % 37);
        values += (id > 1 ? u", (" : u"(") + IntegerToStr(id) + u", " + key + u", " +
                  (id % 17 == 0 ? String(u"NULL") : IntegerToStr(id)) + u")";
    }
    run(u"INSERT INTO N VALUES " + values);
    run(u"INSERT INTO O VALUES (1, 5, 0), (2, 6, 300), (3, 5, 250), (4, 7, 350), (5, NULL, 0), (6, 50, 0), "
        u"(7, 99, 0), (8, 8, 399), (9, 6, 6), (10, 7, 44)");
    const auto text = [&](const String& AQuery) {
        THLVLocalStatementManager statement(&sales, AQuery);
        return ResultText(*statement.Execute());
    };
    const String forms[] = {
        u"SELECT Id FROM O WHERE EXISTS (SELECT * FROM N WHERE N.K@ = O.Ref) ORDER BY Id",
        u"SELECT Id FROM O WHERE EXISTS (SELECT * FROM N WHERE N.K@ = O.Ref AND N.V > O.Lim) ORDER BY Id",
        u"SELECT Id FROM O WHERE NOT EXISTS (SELECT V FROM N WHERE O.Ref = N.K@ AND N.V > O.Lim) ORDER BY Id",
        u"SELECT Id, (SELECT COUNT(*) FROM N WHERE N.K@ = O.Ref AND N.V > O.Lim), (SELECT COUNT(V) FROM N WHERE "
        u"N.K@ = O.Ref) FROM O WHERE EXISTS (SELECT * FROM N WHERE N.K@ = O.Ref AND N.V > O.Lim) ORDER BY Id",
        u"SELECT Id, O.Lim IN (SELECT V FROM N WHERE N.K@ = O.Ref), O.Lim NOT IN (SELECT V FROM N WHERE N.K@ = "
        u"O.Ref AND N.V < 300) FROM O ORDER BY Id"};
    const auto compare = [&](const char* AWhen) {
        for (const String& form : forms)
            EXPECT_EQ(text(OnTable(form, u"")), text(OnTable(form, u" + 0"))) << AWhen << ": " << StringToUTF8(form);
    };
    compare("as inserted");
    EXPECT_EQ(text(OnTable(forms[1], u"")), "1;2;3;4;7;9;10;");
    THLVLocalStatementManager exists(&sales, OnTable(forms[1], u""));
    EXPECT_EQ(ResultText(*exists.Execute()), "1;2;3;4;7;9;10;");
    sales.StartTransaction({}, -1);
    run(u"DELETE FROM N WHERE Id IN (5, 264, 377, 43)");
    EXPECT_EQ(ResultText(*exists.Execute()), "1;2;3;7;9;10;");
    run(u"UPDATE N SET K = 50 WHERE Id = 7");
    run(u"UPDATE N SET K = NULL WHERE Id = 400");
    run(u"INSERT INTO N VALUES (401, 8, 401), (402, 99, NULL)");
    EXPECT_EQ(ResultText(*exists.Execute()), "1;2;3;6;8;9;10;");
    compare("in the transaction");
    sales.Rollback();
    EXPECT_EQ(ResultText(*exists.Execute()), "1;2;3;4;7;9;10;");
    compare("after the rollback");
}

// A query of one table built into a result keeps the filter of its condition between executions and evaluates it
// again each time: a prepared aggregate over a range of ? bounds counts the rows its bounds pick among the rows as
// they are then (another session's changes in between included, a narrow range and a wide one in turn), and a
// correlated subquery that is not on a key (built for every outer row) reads each outer row's value.
TEST(HLVLocalStatements, BuiltQueriesFollowTheirParametersAndOtherSessions)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession first(engine.Engine, u"First");
    THLVLocalDatabaseManager& sales = first.Open();
    TSalesSession second(engine.Engine, u"Second");
    THLVLocalDatabaseManager& other = second.Open();
    THLVLocalStatementManager(&sales, u"CREATE TABLE Q (Id INTEGER NOT NULL PRIMARY KEY, B INTEGER)").Execute();
    THLVLocalStatementManager(&sales, u"CREATE INDEX QB ON Q (B)").Execute();
    std::map<int32_t, int32_t> model;
    {
        THLVLocalStatementManager insert(&sales, u"INSERT INTO Q VALUES (?, ?)");
        for (int32_t id = 1; id <= 300; ++id) {
            insert.ParamValues().Items(0)->SetAsInteger(id);
            insert.ParamValues().Items(1)->SetAsInteger(id % 150);
            insert.Execute();
            model[id] = id % 150;
        }
    }
    THLVLocalStatementManager select(&sales, u"SELECT COUNT(*), SUM(Id) FROM Q WHERE B BETWEEN ? AND ?");
    const auto expected = [&](int32_t ALow, int32_t AHigh) {
        int64_t count = 0, sum = 0;
        for (const auto& [id, b] : model)
            if (b >= ALow && b <= AHigh) {
                ++count;
                sum += id;
            }
        return std::to_string(count) + "|" + (count == 0 ? std::string("NULL") : std::to_string(sum)) + ";";
    };
    const auto check = [&](int32_t ALow, int32_t AHigh) {
        select.ParamValues().Items(0)->SetAsInteger(ALow);
        select.ParamValues().Items(1)->SetAsInteger(AHigh);
        EXPECT_EQ(ResultText(*select.Execute()), expected(ALow, AHigh)) << ALow << ".." << AHigh;
    };
    for (const auto& [low, high] : {std::pair{10, 11}, {0, 149}, {20, 20}, {200, 300}, {5, 6}})
        check(low, high);
    THLVLocalStatementManager(&other, u"UPDATE Q SET B = 20 WHERE Id = 1").Execute();
    THLVLocalStatementManager(&other, u"DELETE FROM Q WHERE Id = 170").Execute();
    THLVLocalStatementManager(&other, u"INSERT INTO Q VALUES (999, 21)").Execute();
    model[1] = 20;
    model.erase(170);
    model[999] = 21;
    check(20, 21);
    check(0, 149);
    check(20, 21);
    ExpectRows(sales, {{u"SELECT Id, (SELECT COUNT(*) FROM Q AS QI WHERE QI.B = QO.Id) FROM Q AS QO WHERE QO.Id <= 3 "
                        u"ORDER BY Id",
                        "1|1;2|2;3|2;"},
                       {u"SELECT Id, (SELECT MAX(QI.Id) FROM Q AS QI WHERE QI.B = QO.Id - 1) FROM Q AS QO WHERE QO.Id "
                        u"BETWEEN 20 AND 22 ORDER BY Id",
                        "20|169;21|20;22|999;"}});
}
