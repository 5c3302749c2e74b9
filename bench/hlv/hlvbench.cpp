// The SQL engine's benchmark kernels, run on this engine ("hlv") or on SQLite ("sqlite") over the same data: a bulk
// insert of COUNT rows in one transaction through a prepared INSERT with ?, point selects by key, range scans over
// the key, a join of every row with a small table, a grouped aggregate, point selects that prepare, run and free
// their statement each time (as a request handler does), without and with the database's statement cache, and a join
// of every row with the one row of the same key in a copy of the table (join-unique: no key repeats). Each kernel
// prints one line
// "<engine> <kernel> <milliseconds> <check>", where the check (rows inserted or read) must agree between the engines.
// SQLite runs with journal_mode DELETE and synchronous FULL, as this engine syncs its commits.
#include <random>
#include <vector>

#include "bench/hlv/hlvbench.h"

using namespace hlv;
using namespace hlvbench;

namespace {

constexpr int32_t PointSelects = 10000;
constexpr int32_t RangeScans = 100;
constexpr int32_t RangeWidth = 1000;
constexpr int32_t Groups = 100;
constexpr int32_t PreparedSelects = 2000;

// The same pseudo-random keys for both engines.
std::vector<int32_t> Keys(int32_t ACount, int32_t AHowMany, uint32_t ASeed)
{
    std::mt19937 random(ASeed);
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < AHowMany; ++i)
        keys.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(ACount)) + 1);
    return keys;
}

// ---- This engine --------------------------------------------------------------------------------------------------

// The tables as SQLite has them: Id the primary key.
void CreateTable(THLVLocalDatabaseManager& ADatabase, const String& AName, bool AWithAmount)
{
    THLVLocalStatementManager(&ADatabase, u"CREATE TABLE " + AName + u" (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20)" +
                                              (AWithAmount ? u", Amount INTEGER)" : u")"))
        .Execute();
}

void RunHlv(const std::string& AFolder, int32_t ACount)
{
    TEngine engine(AFolder);
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& db = session.Open();
    CreateTable(db, u"B", true);
    CreateTable(db, u"C", false);
    Report("hlv", "insert", [&] {
        db.StartTransaction({}, -1);
        THLVLocalStatementManager insert(&db, u"INSERT INTO B VALUES (?, ?, ?)");
        THLVLocalStatementManager small(&db, u"INSERT INTO C VALUES (?, ?)");
        int64_t inserted = 0;
        for (int32_t i = 1; i <= ACount; ++i) {
            insert.ParamValues().Items(0)->SetAsInteger(i);
            insert.ParamValues().Items(1)->SetAsString(u"name" + IntegerToStr(i % 997));
            insert.ParamValues().Items(2)->SetAsInteger(i % Groups);
            insert.Execute();
            inserted += insert.AffectedRowCount();
        }
        for (int32_t i = 0; i < Groups; ++i) {
            small.ParamValues().Items(0)->SetAsInteger(i);
            small.ParamValues().Items(1)->SetAsString(u"group" + IntegerToStr(i));
            small.Execute();
        }
        db.Commit(true, false);
        return inserted;
    });
    Report("hlv", "point", [&] {
        THLVLocalStatementManager select(&db, u"SELECT Name FROM B WHERE Id = ?");
        int64_t found = 0;
        for (int32_t key : Keys(ACount, PointSelects, 11)) {
            select.ParamValues().Items(0)->SetAsInteger(key);
            found += CountRows(select.Execute().get());
        }
        return found;
    });
    Report("hlv", "range", [&] {
        THLVLocalStatementManager select(&db, u"SELECT Id, Amount FROM B WHERE Id BETWEEN ? AND ?");
        int64_t read = 0;
        for (int32_t key : Keys(ACount - RangeWidth, RangeScans, 12)) {
            select.ParamValues().Items(0)->SetAsInteger(key);
            select.ParamValues().Items(1)->SetAsInteger(key + RangeWidth - 1);
            read += CountRows(select.Execute().get());
        }
        return read;
    });
    Report("hlv", "join", [&] {
        THLVLocalStatementManager select(&db, u"SELECT B.Id, C.Name FROM B INNER JOIN C ON C.Id = B.Amount");
        return CountRows(select.Execute().get());
    });
    Report("hlv", "aggregate", [&] {
        THLVLocalStatementManager select(&db, u"SELECT Amount, COUNT(*), SUM(Id) FROM B GROUP BY Amount");
        return CountRows(select.Execute().get());
    });
    // Prepared, run and freed per select: the first kernel without the statement cache (the session's size 0 when
    // the cache would be made), the second with it.
    const auto preparedSelects = [&] {
        int64_t found = 0;
        for (int32_t key : Keys(ACount, PreparedSelects, 13)) {
            THLVStatementManager* select = db.PrepareStatement(u"SELECT Name FROM B WHERE Id = ?");
            select->ParamValues().Items(0)->SetAsInteger(key);
            found += CountRows(select->Execute().get());
            db.FreeStatementManager(select);
        }
        return found;
    };
    session.Session.SetStatementCacheSize(0);
    Report("hlv", "prepare-nocache", preparedSelects);
    session.Session.SetStatementCacheSize(16);
    Report("hlv", "prepare-cache", preparedSelects);
    // The copy is made outside the timed kernel.
    if (Wanted("join-unique")) {
        CreateTable(db, u"C2", false);
        db.StartTransaction({}, -1);
        THLVLocalStatementManager(&db, u"INSERT INTO C2 SELECT Id, Name FROM B").Execute();
        db.Commit(true, false);
    }
    Report("hlv", "join-unique", [&] {
        THLVLocalStatementManager select(&db, u"SELECT B.Id, C2.Name FROM B INNER JOIN C2 ON C2.Id = B.Id");
        return CountRows(select.Execute().get());
    });
}

// ---- SQLite -------------------------------------------------------------------------------------------------------

void RunSqlite(const std::string& AFolder, int32_t ACount)
{
    sqlite3* db = nullptr;
    Check(sqlite3_open((AFolder + "/bench.db").c_str(), &db), db);
    Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    Exec(db, "CREATE TABLE B (Id INTEGER PRIMARY KEY, Name VARCHAR(20), Amount INTEGER);"
             "CREATE TABLE C (Id INTEGER PRIMARY KEY, Name VARCHAR(20));");
    Report("sqlite", "insert", [&] {
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = Prepare(db, "INSERT INTO B VALUES (?, ?, ?)");
        sqlite3_stmt* small = Prepare(db, "INSERT INTO C VALUES (?, ?)");
        int64_t inserted = 0;
        for (int32_t i = 1; i <= ACount; ++i) {
            const std::string name = "name" + std::to_string(i % 997);
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, i % Groups);
            StepAll(db, insert);
            inserted += sqlite3_changes(db);
        }
        for (int32_t i = 0; i < Groups; ++i) {
            const std::string name = "group" + std::to_string(i);
            sqlite3_bind_int(small, 1, i);
            sqlite3_bind_text(small, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            StepAll(db, small);
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(small);
        Exec(db, "COMMIT");
        return inserted;
    });
    Report("sqlite", "point", [&] {
        sqlite3_stmt* select = Prepare(db, "SELECT Name FROM B WHERE Id = ?");
        int64_t found = 0;
        for (int32_t key : Keys(ACount, PointSelects, 11)) {
            sqlite3_bind_int(select, 1, key);
            found += StepAll(db, select);
        }
        sqlite3_finalize(select);
        return found;
    });
    Report("sqlite", "range", [&] {
        sqlite3_stmt* select = Prepare(db, "SELECT Id, Amount FROM B WHERE Id BETWEEN ? AND ?");
        int64_t read = 0;
        for (int32_t key : Keys(ACount - RangeWidth, RangeScans, 12)) {
            sqlite3_bind_int(select, 1, key);
            sqlite3_bind_int(select, 2, key + RangeWidth - 1);
            read += StepAll(db, select);
        }
        sqlite3_finalize(select);
        return read;
    });
    Report("sqlite", "join", [&] {
        sqlite3_stmt* select = Prepare(db, "SELECT B.Id, C.Name FROM B INNER JOIN C ON C.Id = B.Amount");
        const int64_t rows = StepAll(db, select);
        sqlite3_finalize(select);
        return rows;
    });
    Report("sqlite", "aggregate", [&] {
        sqlite3_stmt* select = Prepare(db, "SELECT Amount, COUNT(*), SUM(Id) FROM B GROUP BY Amount");
        const int64_t rows = StepAll(db, select);
        sqlite3_finalize(select);
        return rows;
    });
    // SQLite prepares and finalizes each time in both kernels (it keeps no cache of its own).
    const auto preparedSelects = [&] {
        int64_t found = 0;
        for (int32_t key : Keys(ACount, PreparedSelects, 13)) {
            sqlite3_stmt* select = Prepare(db, "SELECT Name FROM B WHERE Id = ?");
            sqlite3_bind_int(select, 1, key);
            found += StepAll(db, select);
            sqlite3_finalize(select);
        }
        return found;
    };
    Report("sqlite", "prepare-nocache", preparedSelects);
    Report("sqlite", "prepare-cache", preparedSelects);
    if (Wanted("join-unique"))
        Exec(db, "CREATE TABLE C2 (Id INTEGER PRIMARY KEY, Name VARCHAR(20));"
                 "BEGIN; INSERT INTO C2 SELECT Id, Name FROM B; COMMIT;");
    Report("sqlite", "join-unique", [&] {
        sqlite3_stmt* select = Prepare(db, "SELECT B.Id, C2.Name FROM B INNER JOIN C2 ON C2.Id = B.Id");
        const int64_t rows = StepAll(db, select);
        sqlite3_finalize(select);
        return rows;
    });
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: cvn_bench_hlv hlv|sqlite|hlv-workload|sqlite-workload FOLDER COUNT [KERNEL,...]\n");
        return 2;
    }
    if (argc == 5)
        OnlyKernels = argv[4];
    const std::string engine = argv[1];
    const int32_t count = std::atoi(argv[3]);
    try {
        if (engine == "hlv")
            RunHlv(argv[2], count);
        else if (engine == "sqlite")
            RunSqlite(argv[2], count);
        else if (engine == "hlv-workload")
            RunHlvWorkload(argv[2], count);
        else if (engine == "sqlite-workload")
            RunSqliteWorkload(argv[2], count);
        else
            return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
