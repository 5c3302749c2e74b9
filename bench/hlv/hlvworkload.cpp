// An ordinary workload for the SQL engine and SQLite side by side, over COUNT rows of the same pseudo-random data:
// bulk inserts with and without an index, a grouped aggregate, range and LIKE scans of unindexed columns, ORDER BY an
// unindexed column, CREATE INDEX, indexed range aggregates, range and key UPDATEs in one transaction, correlated
// subqueries (on a key, an aggregate over a plain index, COUNT(*) over a key, EXISTS on a plain index), joins, IN
// lists and grouping that a plain evaluation would make quadratic, a three-table join, single-row transactions and
// the DELETE of half a table. The work of every case grows with COUNT, so a case whose cost is linear in its rows
// takes about 4x for 4x rows. Each case prints the line "<engine> <case> <milliseconds> <check>" (hlvbench.h); the
// checks (rows read or changed, counts summed) must agree. SQLite runs on a file database with journal_mode WAL and
// synchronous FULL, as this engine syncs its commits.
#include <cstdint>
#include <random>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "bench/hlv/hlvbench.h"

using namespace hlv;

namespace hlvbench {

namespace {

constexpr int32_t RangeScans = 20;
constexpr int32_t Groups = 100;

// One row of W1 and W2 (Id is its position + 1); G is Id % Groups.
struct TRow {
    int32_t A;
    int32_t B;
    std::string C;
};

// A whole number in English words ("one million two hundred thirty four thousand five"): text of 3 to ~80 letters.
std::string Spelled(uint32_t AValue)
{
    static const char* const ones[] = {"zero",    "one",     "two",       "three",    "four",
                                       "five",    "six",     "seven",     "eight",    "nine",
                                       "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                       "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    static const char* const tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty",
                                       "ninety"};
    const auto below1000 = [&](uint32_t AValue) {
        std::string text;
        if (AValue >= 100)
            text = std::string(ones[AValue / 100]) + " hundred";
        AValue %= 100;
        if (AValue == 0)
            return text;
        if (!text.empty())
            text += " ";
        if (AValue < 20)
            return text + ones[AValue];
        text += tens[AValue / 10];
        return AValue % 10 != 0 ? text + " " + ones[AValue % 10] : text;
    };
    if (AValue == 0)
        return "zero";
    std::string text;
    const auto add = [&](uint32_t APart, const char* AScale) {
        if (APart == 0)
            return;
        text += (text.empty() ? "" : " ") + below1000(APart) + AScale;
    };
    add(AValue / 1000000, " million");
    add(AValue / 1000 % 1000, " thousand");
    add(AValue % 1000, "");
    return text;
}

std::vector<TRow> MakeRows(int32_t ACount)
{
    std::mt19937 random(7);
    const uint32_t spread = static_cast<uint32_t>(ACount) * 10;
    std::vector<TRow> rows;
    rows.reserve(static_cast<size_t>(ACount));
    for (int32_t i = 0; i < ACount; ++i) {
        TRow row;
        row.A = static_cast<int32_t>(random() % spread);
        row.B = static_cast<int32_t>(random() % spread);
        row.C = Spelled(static_cast<uint32_t>(random() % spread));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The same pseudo-random lower bounds (below AHigh) for both engines.
std::vector<int32_t> Bounds(int32_t AHowMany, int32_t AHigh, uint32_t ASeed)
{
    std::mt19937 random(ASeed);
    std::vector<int32_t> bounds;
    for (int32_t i = 0; i < AHowMany; ++i)
        bounds.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(AHigh)));
    return bounds;
}

const char* const LikePatterns[] = {"%fifty%",   "%eleven%",      "%one hundred%", "%ninety nine%", "%thousand t%",
                                    "%seventy%", "%million one%", "%eight hundred%", "%teen%",      "%forty four%"};

// Correlated subqueries of other shapes than the key's: an aggregate over a plain index's rows, COUNT(*) over the
// key, EXISTS over a plain index's rows (W2 holds W1's rows, so most outer rows find theirs), SUM over a plain
// index's rows.
const std::pair<const char*, const char*> SubqueryShapes[] = {
    {"subquery-index", "SELECT COUNT(*) FROM W1 WHERE W1.B = (SELECT MAX(W2.B) FROM W2 WHERE W2.A = W1.A)"},
    {"subquery-count", "SELECT COUNT(*) FROM W1 WHERE (SELECT COUNT(*) FROM W2 WHERE W2.Id = W1.Id) > 0"},
    {"subquery-exists", "SELECT COUNT(*) FROM W1 WHERE EXISTS (SELECT * FROM W2 WHERE W2.A = W1.A)"},
    {"subquery-sum", "SELECT COUNT(*) FROM W1 WHERE (SELECT SUM(W2.B) FROM W2 WHERE W2.A = W1.A) > W1.B"},
    {"subquery-in", "SELECT COUNT(*) FROM W1 WHERE W1.Id IN (SELECT W2.Id - W2.G FROM W2 WHERE W2.A = W1.A)"},
    {"subquery-two-columns",
     "SELECT COUNT(*) FROM W1 WHERE EXISTS (SELECT * FROM W2 WHERE W2.A = W1.A AND W2.G = W1.G)"},
    {"subquery-text-max", "SELECT COUNT(*) FROM W1 WHERE W1.C = (SELECT MAX(W2.C) FROM W2 WHERE W2.A = W1.A)"},
    {"subquery-distinct",
     "SELECT COUNT(*) FROM W1 WHERE (SELECT COUNT(DISTINCT W2.G) FROM W2 WHERE W2.A = W1.A) > 0"},
    {"subquery-text-min",
     "SELECT COUNT(*) FROM W1 WHERE (SELECT MIN(W2.C) FROM W2 WHERE W2.A = W1.A) IS NOT NULL"},
    {"subquery-avg", "SELECT COUNT(*) FROM W1 WHERE (SELECT AVG(W2.B) FROM W2 WHERE W2.A = W1.A) > W1.B"},
};

// Joins, IN subqueries, grouping and EXISTS whose plain evaluation would cost the square of the rows: a join on a
// column without an index, on an index and a second column, uncorrelated IN and NOT IN, GROUP BY and DISTINCT on
// text, EXISTS over a column without an index (W3's 100 rows against every row of W1), a join on the key to an
// expression of the outer row, on unindexed text, and on a range of an index bounded by outer expressions,
// COUNT(DISTINCT) and an IN list of sixteen constants.
const std::pair<const char*, const char*> QuadraticShapes[] = {
    {"join-unindexed", "SELECT COUNT(*) FROM W1 INNER JOIN W2 ON W2.B = W1.B"},
    {"in-subquery", "SELECT COUNT(*) FROM W1 WHERE W1.B IN (SELECT W2.B FROM W2 WHERE W2.G = 3)"},
    {"not-in-subquery", "SELECT COUNT(*) FROM W1 WHERE W1.Id NOT IN (SELECT W2.Id FROM W2 WHERE W2.G = 3)"},
    {"group-by-text", "SELECT COUNT(*) FROM (SELECT C, COUNT(*) FROM W1 GROUP BY C) D"},
    {"distinct-text", "SELECT COUNT(*) FROM (SELECT DISTINCT C FROM W1) D"},
    {"exists-unindexed", "SELECT COUNT(*) FROM W3 WHERE EXISTS (SELECT * FROM W1 WHERE W1.G = W3.Id)"},
    {"join-two-columns", "SELECT COUNT(*) FROM W1 INNER JOIN W2 ON W2.A = W1.A AND W2.G = W1.G"},
    {"join-expression", "SELECT COUNT(*) FROM W1 A1 INNER JOIN W1 A2 ON A2.Id = A1.Id + 1"},
    {"join-text", "SELECT COUNT(*) FROM W1 INNER JOIN W2 ON W2.C = W1.C"},
    {"join-range", "SELECT COUNT(*) FROM W3 INNER JOIN W2 ON W2.A BETWEEN W3.Id * 10 AND W3.Id * 10 + 5"},
    {"count-distinct", "SELECT COUNT(DISTINCT B) FROM W1"},
    {"in-literals", "SELECT COUNT(*) FROM W1 WHERE G IN (1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31)"},
};

using TShapes = std::span<const std::pair<const char*, const char*>>;

const char* const Tables = "(Id INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER, G INTEGER, C VARCHAR(100))";

// Counts of the cases, from the rows.
struct TSizes {
    explicit TSizes(int32_t ACount)
        : Spread(ACount * 10), IndexedRanges(ACount / 10), RangeUpdates(ACount / 50), KeyUpdates(ACount / 2),
          Commits(ACount / 250)
    {
    }
    int32_t Spread;        // A, B and the spelled numbers lie in [0, Spread)
    int32_t IndexedRanges; // indexed range aggregates over ~10 rows each
    int32_t RangeUpdates;  // range UPDATEs over ~10 rows each
    int32_t KeyUpdates;    // UPDATEs by key
    int32_t Commits;       // single-row transactions
};

// ---- This engine ----

// The first column of a one-row result as a whole number (0 for no row or NULL).
int64_t FirstInteger(THLVCursor* ACursor)
{
    if (ACursor == nullptr)
        return 0;
    ACursor->First();
    if (ACursor->EoF())
        return 0;
    std::unique_ptr<THLVCursorRow> row = ACursor->CreateRow(false);
    ACursor->ReadCurrentRow(*row);
    THLVValue& value = *row->Values().Items(ACursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position());
    return value.Null() ? 0 : value.AsLargeInt();
}

void Run(THLVLocalDatabaseManager& ADatabase, const String& AText)
{
    THLVLocalStatementManager(&ADatabase, AText).Execute();
}

} // namespace

void RunHlvWorkload(const std::string& AFolder, int32_t ACount)
{
    const std::vector<TRow> rows = MakeRows(ACount);
    const TSizes sizes(ACount);
    TEngine engine(AFolder);
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    Run(db, u"CREATE TABLE W1 " + UTF8ToString(Tables));
    Run(db, u"CREATE TABLE W2 " + UTF8ToString(Tables));
    Run(db, u"CREATE INDEX W2A ON W2 (A)");
    Run(db, u"CREATE TABLE W3 (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
    {
        db.StartTransaction({}, -1);
        THLVLocalStatementManager insert(&db, u"INSERT INTO W3 VALUES (?, ?)");
        for (int32_t i = 0; i < Groups; ++i) {
            insert.ParamValues().Items(0)->SetAsInteger(i);
            insert.ParamValues().Items(1)->SetAsString(u"group" + IntegerToStr(i));
            insert.Execute();
        }
        db.Commit(true, false);
    }
    const auto insertRows = [&](const String& ATable) {
        db.StartTransaction({}, -1);
        THLVLocalStatementManager insert(&db, u"INSERT INTO " + ATable + u" VALUES (?, ?, ?, ?, ?)");
        int64_t inserted = 0;
        for (int32_t i = 0; i < ACount; ++i) {
            insert.ParamValues().Items(0)->SetAsInteger(i + 1);
            insert.ParamValues().Items(1)->SetAsInteger(rows[static_cast<size_t>(i)].A);
            insert.ParamValues().Items(2)->SetAsInteger(rows[static_cast<size_t>(i)].B);
            insert.ParamValues().Items(3)->SetAsInteger((i + 1) % Groups);
            insert.ParamValues().Items(4)->SetAsString(UTF8ToString(rows[static_cast<size_t>(i)].C));
            insert.Execute();
            inserted += insert.AffectedRowCount();
        }
        db.Commit(true, false);
        return inserted;
    };
    Report("hlv", "insert", [&] { return insertRows(u"W1"); });
    Report("hlv", "insert-indexed", [&] { return insertRows(u"W2"); });
    Report("hlv", "group-by", [&] {
        return CountRows(THLVLocalStatementManager(&db, u"SELECT G, COUNT(*), SUM(A) FROM W1 GROUP BY G").Execute().get());
    });
    // Aggregates over ~10% of the rows by an unindexed column, then (after CREATE INDEX) over ~10 rows by it.
    const auto rangeAggregates = [&](int32_t AHowMany, int32_t AWidth, uint32_t ASeed) {
        THLVLocalStatementManager select(&db, u"SELECT COUNT(*), AVG(A) FROM W1 WHERE B BETWEEN ? AND ?");
        int64_t counted = 0;
        for (int32_t low : Bounds(AHowMany, sizes.Spread, ASeed)) {
            select.ParamValues().Items(0)->SetAsInteger(low);
            select.ParamValues().Items(1)->SetAsInteger(low + AWidth - 1);
            counted += FirstInteger(select.Execute().get());
        }
        return counted;
    };
    Report("hlv", "scan-range", [&] { return rangeAggregates(RangeScans, ACount, 21); });
    Report("hlv", "like", [&] {
        THLVLocalStatementManager select(&db, u"SELECT COUNT(*) FROM W1 WHERE C LIKE ?");
        int64_t counted = 0;
        for (const char* pattern : LikePatterns) {
            select.ParamValues().Items(0)->SetAsString(UTF8ToString(pattern));
            counted += FirstInteger(select.Execute().get());
        }
        return counted;
    });
    Report("hlv", "order-by", [&] {
        return CountRows(THLVLocalStatementManager(&db, u"SELECT Id, B, C FROM W1 ORDER BY B").Execute().get());
    });
    Report("hlv", "create-index", [&] {
        Run(db, u"CREATE INDEX W1B ON W1 (B)");
        return int64_t{0};
    });
    Report("hlv", "index-range", [&] { return rangeAggregates(sizes.IndexedRanges, 100, 22); });
    Report("hlv", "update-range", [&] {
        db.StartTransaction({}, -1);
        THLVLocalStatementManager update(&db, u"UPDATE W1 SET A = A + 1 WHERE B BETWEEN ? AND ?");
        int64_t changed = 0;
        for (int32_t low : Bounds(sizes.RangeUpdates, sizes.Spread, 23)) {
            update.ParamValues().Items(0)->SetAsInteger(low);
            update.ParamValues().Items(1)->SetAsInteger(low + 99);
            update.Execute();
            changed += update.AffectedRowCount();
        }
        db.Commit(true, false);
        return changed;
    });
    Report("hlv", "update-key", [&] {
        db.StartTransaction({}, -1);
        THLVLocalStatementManager update(&db, u"UPDATE W1 SET A = ? WHERE Id = ?");
        int64_t changed = 0;
        for (int32_t key : Bounds(sizes.KeyUpdates, ACount, 24)) {
            update.ParamValues().Items(0)->SetAsInteger(key);
            update.ParamValues().Items(1)->SetAsInteger(key + 1);
            update.Execute();
            changed += update.AffectedRowCount();
        }
        db.Commit(true, false);
        return changed;
    });
    Report("hlv", "subquery", [&] {
        return FirstInteger(THLVLocalStatementManager(
                                &db, u"SELECT COUNT(*) FROM W1 WHERE W1.B = (SELECT W2.B FROM W2 WHERE W2.Id = W1.Id)")
                                .Execute()
                                .get());
    });
    for (const auto& shapes : {TShapes(SubqueryShapes), TShapes(QuadraticShapes)})
        for (const auto& [name, text] : shapes)
            Report("hlv", name,
                   [&] { return FirstInteger(THLVLocalStatementManager(&db, UTF8ToString(text)).Execute().get()); });
    Report("hlv", "join3", [&] {
        return CountRows(THLVLocalStatementManager(&db, u"SELECT W1.Id, W2.A, W3.Name FROM W1 INNER JOIN W2 ON W2.Id = "
                                                        u"W1.Id INNER JOIN W3 ON W3.Id = W1.G")
                             .Execute()
                             .get());
    });
    Report(
        "hlv", "commits",
        [&] {
            THLVLocalStatementManager insert(&db, u"INSERT INTO W1 VALUES (?, ?, ?, ?, ?)");
            int64_t committed = 0;
            for (int32_t i = 0; i < sizes.Commits; ++i) {
                db.StartTransaction({}, -1);
                insert.ParamValues().Items(0)->SetAsInteger(ACount + i + 1);
                insert.ParamValues().Items(1)->SetAsInteger(i);
                insert.ParamValues().Items(2)->SetAsInteger(i);
                insert.ParamValues().Items(3)->SetAsInteger(i % Groups);
                insert.ParamValues().Items(4)->SetAsString(u"commit");
                insert.Execute();
                db.Commit(true, false);
                committed += insert.AffectedRowCount();
            }
            return committed;
        },
        true);
    Report("hlv", "delete-half", [&] {
        db.StartTransaction({}, -1);
        THLVLocalStatementManager remove(&db, u"DELETE FROM W2 WHERE A < ?");
        remove.ParamValues().Items(0)->SetAsInteger(sizes.Spread / 2);
        remove.Execute();
        db.Commit(true, false);
        return static_cast<int64_t>(remove.AffectedRowCount());
    });
}

// ---- SQLite ----

namespace {

int64_t SqliteFirstInteger(sqlite3* ADatabase, sqlite3_stmt* AStatement)
{
    int64_t value = 0;
    if (sqlite3_step(AStatement) == SQLITE_ROW)
        value = sqlite3_column_int64(AStatement, 0);
    Check(sqlite3_reset(AStatement), ADatabase);
    return value;
}

} // namespace

void RunSqliteWorkload(const std::string& AFolder, int32_t ACount)
{
    const std::vector<TRow> rows = MakeRows(ACount);
    const TSizes sizes(ACount);
    sqlite3* db = nullptr;
    Check(sqlite3_open((AFolder + "/workload.db").c_str(), &db), db);
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    Exec(db, ("CREATE TABLE W1 " + std::string(Tables) + "; CREATE TABLE W2 " + Tables +
              "; CREATE INDEX W2A ON W2 (A); CREATE TABLE W3 (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20));")
                 .c_str());
    {
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = Prepare(db, "INSERT INTO W3 VALUES (?, ?)");
        for (int32_t i = 0; i < Groups; ++i) {
            const std::string name = "group" + std::to_string(i);
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            StepAll(db, insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
    }
    const auto insertRows = [&](const std::string& ATable) {
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = Prepare(db, ("INSERT INTO " + ATable + " VALUES (?, ?, ?, ?, ?)").c_str());
        int64_t inserted = 0;
        for (int32_t i = 0; i < ACount; ++i) {
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_int(insert, 2, rows[static_cast<size_t>(i)].A);
            sqlite3_bind_int(insert, 3, rows[static_cast<size_t>(i)].B);
            sqlite3_bind_int(insert, 4, (i + 1) % Groups);
            sqlite3_bind_text(insert, 5, rows[static_cast<size_t>(i)].C.c_str(), -1, SQLITE_STATIC);
            StepAll(db, insert);
            inserted += sqlite3_changes(db);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        return inserted;
    };
    const auto stepAll = [&](const char* AText) {
        sqlite3_stmt* select = Prepare(db, AText);
        const int64_t read = StepAll(db, select);
        sqlite3_finalize(select);
        return read;
    };
    Report("sqlite", "insert", [&] { return insertRows("W1"); });
    Report("sqlite", "insert-indexed", [&] { return insertRows("W2"); });
    Report("sqlite", "group-by", [&] { return stepAll("SELECT G, COUNT(*), SUM(A) FROM W1 GROUP BY G"); });
    const auto rangeAggregates = [&](int32_t AHowMany, int32_t AWidth, uint32_t ASeed) {
        sqlite3_stmt* select = Prepare(db, "SELECT COUNT(*), AVG(A) FROM W1 WHERE B BETWEEN ? AND ?");
        int64_t counted = 0;
        for (int32_t low : Bounds(AHowMany, sizes.Spread, ASeed)) {
            sqlite3_bind_int(select, 1, low);
            sqlite3_bind_int(select, 2, low + AWidth - 1);
            counted += SqliteFirstInteger(db, select);
        }
        sqlite3_finalize(select);
        return counted;
    };
    Report("sqlite", "scan-range", [&] { return rangeAggregates(RangeScans, ACount, 21); });
    Report("sqlite", "like", [&] {
        sqlite3_stmt* select = Prepare(db, "SELECT COUNT(*) FROM W1 WHERE C LIKE ?");
        int64_t counted = 0;
        for (const char* pattern : LikePatterns) {
            sqlite3_bind_text(select, 1, pattern, -1, SQLITE_STATIC);
            counted += SqliteFirstInteger(db, select);
        }
        sqlite3_finalize(select);
        return counted;
    });
    Report("sqlite", "order-by", [&] { return stepAll("SELECT Id, B, C FROM W1 ORDER BY B"); });
    Report("sqlite", "create-index", [&] {
        Exec(db, "CREATE INDEX W1B ON W1 (B)");
        return int64_t{0};
    });
    Report("sqlite", "index-range", [&] { return rangeAggregates(sizes.IndexedRanges, 100, 22); });
    const auto updates = [&](const char* AText, const std::vector<int32_t>& ABounds, int32_t AAddFirst,
                             int32_t AAddSecond) {
        Exec(db, "BEGIN");
        sqlite3_stmt* update = Prepare(db, AText);
        int64_t changed = 0;
        for (int32_t bound : ABounds) {
            sqlite3_bind_int(update, 1, bound + AAddFirst);
            sqlite3_bind_int(update, 2, bound + AAddSecond);
            StepAll(db, update);
            changed += sqlite3_changes(db);
        }
        sqlite3_finalize(update);
        Exec(db, "COMMIT");
        return changed;
    };
    Report("sqlite", "update-range", [&] {
        return updates("UPDATE W1 SET A = A + 1 WHERE B BETWEEN ? AND ?", Bounds(sizes.RangeUpdates, sizes.Spread, 23),
                       0, 99);
    });
    Report("sqlite", "update-key",
           [&] { return updates("UPDATE W1 SET A = ? WHERE Id = ?", Bounds(sizes.KeyUpdates, ACount, 24), 0, 1); });
    Report("sqlite", "subquery", [&] {
        sqlite3_stmt* select =
            Prepare(db, "SELECT COUNT(*) FROM W1 WHERE W1.B = (SELECT W2.B FROM W2 WHERE W2.Id = W1.Id)");
        const int64_t counted = SqliteFirstInteger(db, select);
        sqlite3_finalize(select);
        return counted;
    });
    for (const auto& shapes : {TShapes(SubqueryShapes), TShapes(QuadraticShapes)})
        for (const auto& [name, text] : shapes)
            Report("sqlite", name, [&] {
                sqlite3_stmt* select = Prepare(db, text);
                const int64_t counted = SqliteFirstInteger(db, select);
                sqlite3_finalize(select);
                return counted;
            });
    Report("sqlite", "join3", [&] {
        return stepAll(
            "SELECT W1.Id, W2.A, W3.Name FROM W1 INNER JOIN W2 ON W2.Id = W1.Id INNER JOIN W3 ON W3.Id = W1.G");
    });
    Report(
        "sqlite", "commits",
        [&] {
            sqlite3_stmt* insert = Prepare(db, "INSERT INTO W1 VALUES (?, ?, ?, ?, ?)");
            int64_t committed = 0;
            for (int32_t i = 0; i < sizes.Commits; ++i) {
                Exec(db, "BEGIN");
                sqlite3_bind_int(insert, 1, ACount + i + 1);
                sqlite3_bind_int(insert, 2, i);
                sqlite3_bind_int(insert, 3, i);
                sqlite3_bind_int(insert, 4, i % Groups);
                sqlite3_bind_text(insert, 5, "commit", -1, SQLITE_STATIC);
                StepAll(db, insert);
                committed += sqlite3_changes(db);
                Exec(db, "COMMIT");
            }
            sqlite3_finalize(insert);
            return committed;
        },
        true);
    Report("sqlite", "delete-half", [&] {
        Exec(db, "BEGIN");
        sqlite3_stmt* remove = Prepare(db, "DELETE FROM W2 WHERE A < ?");
        sqlite3_bind_int(remove, 1, sizes.Spread / 2);
        StepAll(db, remove);
        const int64_t removed = sqlite3_changes(db);
        sqlite3_finalize(remove);
        Exec(db, "COMMIT");
        return removed;
    });
    sqlite3_close(db);
}

} // namespace hlvbench
