// Keyed-table cases of the ISAM engine's cursor API against Berkeley DB's B-tree and a SQLite rowid table, on the
// same keys: inserts with sequential and with random keys, point seeks, range scans of 100 keys, a full scan, updates
// in place and deletes (all in transactions of BATCH changes), then single changes outside a transaction. Run by
// bench/osprax/run.py from a release build; prints one line per case: "<engine> <case> <milliseconds> <check>", and
// on stderr "<engine> <case> cpu <milliseconds>" (the processor time of the case).
//
// Usage: cvn_bench_osprax ENGINE DIRECTORY COUNT BATCH SINGLES [CACHE_MB]
//   ENGINE: shared or exclusive (the ISAM engine, its table opened that way), bdb, sqlite.
// Durability is alike: every commit is synced (the ISAM engine journals and syncs; Berkeley DB syncs its log;
// SQLite runs in WAL mode with synchronous=FULL). Without CACHE_MB (or 0) the ISAM engine keeps its own cache sizes
// and the peers get 64 MB; with it all get that many megabytes (the ISAM engine half for index pages, half for
// records).
#include <db.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "bench/osprax/ospraxbenchengine.h"
#include "osprax/cursor/ospraxcu_cursor.h"

using namespace osprax;
using namespace ospraxbench;

namespace {

using TClock = std::chrono::steady_clock;

// Keys per range scan.
constexpr int32_t RangeLength = 100;
// One key in FilterStep passes the filtered scan (bench/osprax/run.py expects COUNT / FilterStep rows).
constexpr int32_t FilterStep = 1000;

std::vector<int32_t> Shuffled(int32_t AFirst, int32_t ACount, uint32_t ASeed)
{
    std::vector<int32_t> keys(size_t(ACount), 0);
    std::iota(keys.begin(), keys.end(), AFirst);
    std::mt19937 random(ASeed);
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

std::string ValueFor(int32_t AKey, int32_t AVersion) { return "v" + std::to_string(AKey * 7 + AVersion); }

// What every engine is asked to do. A case's check is the number of records it handled; all engines must agree.
class TEngine {
public:
    virtual ~TEngine() = default;
    // The tables "seq" and "rnd".
    virtual void Create() = 0;
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Insert(int ATable, int32_t AKey, const std::string& AValue) = 0;
    // The value of AKey, or false.
    virtual bool Seek(int ATable, int32_t AKey) = 0;
    // How many keys in order from the first one >= AKey, up to ACount, were read.
    virtual int32_t Range(int ATable, int32_t AKey, int32_t ACount) = 0;
    // How many records in key order, each with a key above the one before.
    virtual int32_t Scan(int ATable) = 0;
    // Scan's count over the records whose key is a multiple of AStep, found the engine's own way.
    virtual int32_t Filtered(int ATable, int32_t AStep) = 0;
    virtual bool Update(int ATable, int32_t AKey, const std::string& AValue) = 0;
    virtual bool Delete(int ATable, int32_t AKey) = 0;
};

// ---- The ISAM engine ----------------------------------------------------------------------------------------------

class TOspraxEngine : public TEngine {
public:
    TOspraxEngine(const std::string& ADirectory, bool AExclusive, int32_t ACacheMB)
        : FEngine(60), FExclusive(AExclusive)
    {
        if (ACacheMB > 0) {
            const int32_t half = ACacheMB * 512 * 1024;
            FEngine.Manager.SetMaxIndexBufferSize(half);
            FEngine.Manager.SetMaxIndexBufferCount(half / 1024);
            FEngine.Manager.SetMaxDataBufferSize(half);
            FEngine.Manager.SetMaxDataBufferCount(half / 16);
        }
        FDatabase = FEngine.Open(ADirectory);
    }
    ~TOspraxEngine() override
    {
        for (TOSPRAXCursor* cursor : FCursors)
            delete cursor;
    }

    void Create() override
    {
        for (const char* name : {"seq", "rnd"}) {
            auto* creator = new TOSPRAXCursor(FDatabase);
            creator->SetTableName(name);
            creator->SetExclusive(true);
            TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Value", fdtString, 16)};
            for (size_t i = 0; i < fields.size(); ++i)
                fields[i].FieldNum = static_cast<uint16_t>(i + 1);
            TOSPRAXIndexDefinitions indexes{};
            indexes[0].KeyFields[0] = 1;
            TOSPRAXNewTableSettings settings;
            creator->CreateTable(settings, false, fields, 0, indexes, false);
            delete creator;
            auto* cursor = new TOSPRAXCursor(FDatabase);
            cursor->SetTableName(name);
            cursor->SetExclusive(FExclusive);
            cursor->OpenCursor();
            cursor->SetIndexPos(PrimaryIndexPos);
            FCursors.push_back(cursor);
        }
        FRecord = NewRecord(FCursors[0]);
        FProbe = NewRecord(FCursors[0]);
        // Both tables have the same fields: their definitions are looked up once, not per record.
        FID = &FieldNamed(FCursors[0], "ID");
        FValue = &FieldNamed(FCursors[0], "Value");
    }
    void Begin() override { FDatabase->StartTransaction(false); }
    void Commit() override { FDatabase->CommitTransaction(false, true, false); }
    void Insert(int ATable, int32_t AKey, const std::string& AValue) override
    {
        TOSPRAXCursor* cursor = FCursors[size_t(ATable)];
        std::fill(FRecord.begin(), FRecord.end(), 0);
        SetInteger(*FID, FRecord, AKey);
        SetString(*FValue, FRecord, AValue);
        cursor->AppendRecord(FRecord.data());
    }
    bool Seek(int ATable, int32_t AKey) override
    {
        TOSPRAXCursor* cursor = FCursors[size_t(ATable)];
        return Find(cursor, AKey, false) && GetInteger(*FID, FRecord) == AKey;
    }
    int32_t Range(int ATable, int32_t AKey, int32_t ACount) override
    {
        TOSPRAXCursor* cursor = FCursors[size_t(ATable)];
        if (!Find(cursor, AKey, true) || GetInteger(*FID, FRecord) < AKey)
            return 0;
        int32_t read = 1;
        while (read < ACount && cursor->GetNextRecord(FRecord.data()) == 0)
            ++read;
        return read;
    }
    int32_t Scan(int ATable) override
    {
        TOSPRAXCursor* cursor = FCursors[size_t(ATable)];
        int32_t scanned = 0;
        int32_t last = 0;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(FRecord.data()) == 0) {
            const int32_t id = GetInteger(*FID, FRecord);
            if (id > last)
                ++scanned;
            last = id;
        }
        return scanned;
    }
    int32_t Filtered(int ATable, int32_t AStep) override
    {
        // The view of an active filter, read in key order: with few rows passing, through the sorted keys of those
        // rows. Making the filter (which tests every record) is part of the time.
        TOSPRAXCursor* cursor = FCursors[size_t(ATable)];
        const int32_t filter = cursor->AddFilter("MOD(ID, " + std::to_string(AStep) + ") = 0", nullptr, false,
                                                 nullptr, false, false, false, false);
        cursor->ActivateFilter(filter);
        int32_t passed = 0;
        int32_t last = 0;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(FRecord.data()) == 0) {
            const int32_t id = GetInteger(*FID, FRecord);
            if (id > last && id % AStep == 0)
                ++passed;
            last = id;
        }
        cursor->DropFilter(filter);
        return passed;
    }
    bool Update(int ATable, int32_t AKey, const std::string& AValue) override
    {
        TOSPRAXCursor* cursor = FCursors[size_t(ATable)];
        if (!Find(cursor, AKey, false) || cursor->GetCurrentRecord(FRecord.data(), true) != 0)
            return false;
        // (The edit starts from the record Find delivered: GetCurrentRecord checks it is still the stored one.)
        SetString(*FValue, FRecord, AValue);
        cursor->ModifyRecord(FRecord.data());
        return true;
    }
    bool Delete(int ATable, int32_t AKey) override
    {
        TOSPRAXCursor* cursor = FCursors[size_t(ATable)];
        if (!Find(cursor, AKey, false))
            return false;
        cursor->DeleteRecord(FRecord.data());
        return true;
    }

private:
    // Positions on AKey (with ASoft on the first key at or above it) and reads that record into FRecord.
    bool Find(TOSPRAXCursor* ACursor, int32_t AKey, bool ASoft)
    {
        std::fill(FProbe.begin(), FProbe.end(), 0);
        SetInteger(*FID, FProbe, AKey);
        const bool found = ACursor->Find(false, FProbe.data(), 1, ASoft, 0, FRecord.data());
        return ASoft ? !ACursor->IsEOF() : found;
    }

    TDBEngine FEngine;
    bool FExclusive;
    TOSPRAXDatabaseManager* FDatabase = nullptr;
    std::vector<TOSPRAXCursor*> FCursors;
    std::vector<uint8_t> FRecord;
    std::vector<uint8_t> FProbe;
    const TOSPRAXFieldDefinition* FID = nullptr;
    const TOSPRAXFieldDefinition* FValue = nullptr;
};

// ---- Berkeley DB --------------------------------------------------------------------------------------------------

void Check(int ACode, const char* AWhat)
{
    if (ACode != 0) {
        std::fprintf(stderr, "%s: %s\n", AWhat, db_strerror(ACode));
        std::exit(2);
    }
}

// A transactional environment in the directory and one B-tree per table, keys as big-endian integers so that the
// B-tree's byte order is the numeric order. Changes outside Begin/Commit are committed one by one.
class TBerkeleyDBEngine : public TEngine {
public:
    TBerkeleyDBEngine(const std::string& ADirectory, int32_t ACacheMB)
    {
        Check(db_env_create(&FEnv, 0), "db_env_create");
        FEnv->set_cachesize(FEnv, 0, uint32_t(ACacheMB > 0 ? ACacheMB : 64) * 1024 * 1024, 1);
        Check(FEnv->open(FEnv, ADirectory.c_str(),
                         DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_PRIVATE, 0),
              "env open");
    }
    ~TBerkeleyDBEngine() override
    {
        for (DB* db : FTables)
            db->close(db, 0);
        FEnv->close(FEnv, 0);
    }

    void Create() override
    {
        for (const char* name : {"seq.db", "rnd.db"}) {
            DB* db = nullptr;
            Check(db_create(&db, FEnv, 0), "db_create");
            Check(db->open(db, nullptr, name, nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644), "db open");
            FTables.push_back(db);
        }
    }
    void Begin() override { Check(FEnv->txn_begin(FEnv, nullptr, &FTxn, 0), "txn_begin"); }
    void Commit() override
    {
        Check(FTxn->commit(FTxn, 0), "commit");
        FTxn = nullptr;
    }
    void Insert(int ATable, int32_t AKey, const std::string& AValue) override
    {
        SetKey(AKey);
        SetData(AValue);
        Check(FTables[size_t(ATable)]->put(FTables[size_t(ATable)], FTxn, &FKey, &FData, 0), "put");
    }
    bool Seek(int ATable, int32_t AKey) override
    {
        SetKey(AKey);
        SetData("");
        return FTables[size_t(ATable)]->get(FTables[size_t(ATable)], FTxn, &FKey, &FData, 0) == 0 && FData.size > 0;
    }
    int32_t Range(int ATable, int32_t AKey, int32_t ACount) override
    {
        DBC* cursor = nullptr;
        Check(FTables[size_t(ATable)]->cursor(FTables[size_t(ATable)], FTxn, &cursor, 0), "cursor");
        SetKey(AKey);
        SetData("");
        int32_t read = 0;
        for (int flag = DB_SET_RANGE; read < ACount && cursor->get(cursor, &FKey, &FData, flag) == 0; flag = DB_NEXT)
            ++read;
        cursor->close(cursor);
        return read;
    }
    int32_t Scan(int ATable) override
    {
        DBC* cursor = nullptr;
        Check(FTables[size_t(ATable)]->cursor(FTables[size_t(ATable)], FTxn, &cursor, 0), "cursor");
        std::memset(&FKey, 0, sizeof(FKey));
        SetData("");
        int32_t scanned = 0;
        uint32_t last = 0;
        while (cursor->get(cursor, &FKey, &FData, DB_NEXT) == 0) {
            const auto* bytes = static_cast<const unsigned char*>(FKey.data);
            const uint32_t id =
                uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
            if (id > last)
                ++scanned;
            last = id;
        }
        cursor->close(cursor);
        return scanned;
    }
    int32_t Filtered(int ATable, int32_t AStep) override
    {
        // Every key read in order and tested.
        DBC* cursor = nullptr;
        Check(FTables[size_t(ATable)]->cursor(FTables[size_t(ATable)], FTxn, &cursor, 0), "cursor");
        std::memset(&FKey, 0, sizeof(FKey));
        SetData("");
        int32_t passed = 0;
        uint32_t last = 0;
        while (cursor->get(cursor, &FKey, &FData, DB_NEXT) == 0) {
            const auto* bytes = static_cast<const unsigned char*>(FKey.data);
            const uint32_t id =
                uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
            if (id > last && id % uint32_t(AStep) == 0 && FData.size > 0)
                ++passed;
            last = id;
        }
        cursor->close(cursor);
        return passed;
    }
    bool Update(int ATable, int32_t AKey, const std::string& AValue) override
    {
        DB* db = FTables[size_t(ATable)];
        DB_TXN* own = nullptr;
        if (FTxn == nullptr)
            Check(FEnv->txn_begin(FEnv, nullptr, &own, 0), "txn_begin");
        DB_TXN* txn = FTxn != nullptr ? FTxn : own;
        SetKey(AKey);
        SetData("");
        bool done = db->get(db, txn, &FKey, &FData, DB_RMW) == 0;
        if (done) {
            SetData(AValue);
            Check(db->put(db, txn, &FKey, &FData, 0), "put");
        }
        if (own != nullptr)
            Check(own->commit(own, 0), "commit");
        return done;
    }
    bool Delete(int ATable, int32_t AKey) override
    {
        SetKey(AKey);
        return FTables[size_t(ATable)]->del(FTables[size_t(ATable)], FTxn, &FKey, 0) == 0;
    }

private:
    void SetKey(int32_t AKey)
    {
        const uint32_t value = uint32_t(AKey);
        FKeyBytes[0] = uint8_t(value >> 24);
        FKeyBytes[1] = uint8_t(value >> 16);
        FKeyBytes[2] = uint8_t(value >> 8);
        FKeyBytes[3] = uint8_t(value);
        std::memset(&FKey, 0, sizeof(FKey));
        FKey.data = FKeyBytes;
        FKey.size = 4;
    }
    void SetData(const std::string& AValue)
    {
        std::memset(&FData, 0, sizeof(FData));
        FData.data = const_cast<char*>(AValue.data());
        FData.size = uint32_t(AValue.size());
    }

    DB_ENV* FEnv = nullptr;
    std::vector<DB*> FTables;
    DB_TXN* FTxn = nullptr;
    unsigned char FKeyBytes[4] = {};
    DBT FKey{};
    DBT FData{};
};

// ---- SQLite -------------------------------------------------------------------------------------------------------

// A rowid table per table in one database file (WAL, synchronous=FULL), with prepared statements.
class TSQLiteEngine : public TEngine {
public:
    TSQLiteEngine(const std::string& ADirectory, int32_t ACacheMB)
    {
        if (sqlite3_open((ADirectory + "/bench.sqlite").c_str(), &FDB) != SQLITE_OK)
            Fail("open");
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=FULL");
        Exec("PRAGMA cache_size=-" + std::to_string((ACacheMB > 0 ? ACacheMB : 64) * 1024));
    }
    ~TSQLiteEngine() override
    {
        for (sqlite3_stmt* statement : FStatements)
            sqlite3_finalize(statement);
        sqlite3_close(FDB);
    }

    void Create() override
    {
        for (const char* name : {"seq", "rnd"}) {
            const std::string table = name;
            Exec("CREATE TABLE " + table + "(id INTEGER PRIMARY KEY, value TEXT)");
            FStatements.push_back(Prepare("INSERT INTO " + table + " VALUES(?, ?)"));
            FStatements.push_back(Prepare("SELECT value FROM " + table + " WHERE id = ?"));
            FStatements.push_back(Prepare("SELECT id, value FROM " + table + " WHERE id >= ? ORDER BY id LIMIT ?"));
            FStatements.push_back(Prepare("SELECT id, value FROM " + table + " ORDER BY id"));
            FStatements.push_back(Prepare("UPDATE " + table + " SET value = ? WHERE id = ?"));
            FStatements.push_back(Prepare("DELETE FROM " + table + " WHERE id = ?"));
        }
    }
    void Begin() override { Exec("BEGIN"); }
    void Commit() override { Exec("COMMIT"); }
    void Insert(int ATable, int32_t AKey, const std::string& AValue) override
    {
        sqlite3_stmt* statement = Statement(ATable, 0);
        sqlite3_bind_int(statement, 1, AKey);
        sqlite3_bind_text(statement, 2, AValue.data(), int(AValue.size()), SQLITE_STATIC);
        Done(statement);
    }
    bool Seek(int ATable, int32_t AKey) override
    {
        sqlite3_stmt* statement = Statement(ATable, 1);
        sqlite3_bind_int(statement, 1, AKey);
        const bool found = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_bytes(statement, 0) > 0;
        sqlite3_reset(statement);
        return found;
    }
    int32_t Range(int ATable, int32_t AKey, int32_t ACount) override
    {
        sqlite3_stmt* statement = Statement(ATable, 2);
        sqlite3_bind_int(statement, 1, AKey);
        sqlite3_bind_int(statement, 2, ACount);
        int32_t read = 0;
        while (sqlite3_step(statement) == SQLITE_ROW)
            read += sqlite3_column_bytes(statement, 1) > 0 ? 1 : 0;
        sqlite3_reset(statement);
        return read;
    }
    int32_t Scan(int ATable) override
    {
        sqlite3_stmt* statement = Statement(ATable, 3);
        int32_t scanned = 0;
        int32_t last = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const int32_t id = sqlite3_column_int(statement, 0);
            if (id > last)
                ++scanned;
            last = id;
        }
        sqlite3_reset(statement);
        return scanned;
    }
    int32_t Filtered(int ATable, int32_t AStep) override
    {
        // A WHERE on the key that no index serves: SQLite tests every row of the table in rowid order.
        sqlite3_stmt* statement = Prepare(std::string("SELECT id, value FROM ") + (ATable == 0 ? "seq" : "rnd") +
                                          " WHERE id % ? = 0 ORDER BY id");
        sqlite3_bind_int(statement, 1, AStep);
        int32_t passed = 0;
        int32_t last = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const int32_t id = sqlite3_column_int(statement, 0);
            if (id > last && id % AStep == 0 && sqlite3_column_bytes(statement, 1) > 0)
                ++passed;
            last = id;
        }
        sqlite3_finalize(statement);
        return passed;
    }
    bool Update(int ATable, int32_t AKey, const std::string& AValue) override
    {
        sqlite3_stmt* statement = Statement(ATable, 4);
        sqlite3_bind_text(statement, 1, AValue.data(), int(AValue.size()), SQLITE_STATIC);
        sqlite3_bind_int(statement, 2, AKey);
        Done(statement);
        return sqlite3_changes(FDB) == 1;
    }
    bool Delete(int ATable, int32_t AKey) override
    {
        sqlite3_stmt* statement = Statement(ATable, 5);
        sqlite3_bind_int(statement, 1, AKey);
        Done(statement);
        return sqlite3_changes(FDB) == 1;
    }

private:
    [[noreturn]] void Fail(const std::string& AWhat)
    {
        std::fprintf(stderr, "sqlite %s: %s\n", AWhat.c_str(), sqlite3_errmsg(FDB));
        std::exit(2);
    }
    void Exec(const std::string& ASQL)
    {
        if (sqlite3_exec(FDB, ASQL.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(ASQL);
    }
    sqlite3_stmt* Prepare(const std::string& ASQL)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(FDB, ASQL.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            Fail(ASQL);
        return statement;
    }
    sqlite3_stmt* Statement(int ATable, int AKind) const { return FStatements[size_t(ATable * 6 + AKind)]; }
    void Done(sqlite3_stmt* AStatement)
    {
        if (sqlite3_step(AStatement) != SQLITE_DONE)
            Fail("step");
        sqlite3_reset(AStatement);
    }

    sqlite3* FDB = nullptr;
    std::vector<sqlite3_stmt*> FStatements;
};

// ---- The cases ----------------------------------------------------------------------------------------------------

constexpr int SeqTable = 0;
constexpr int RndTable = 1;

// The process's processor time (user and system) in milliseconds.
double ProcessorMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Prints the case's wall time and check on stdout, and its processor time on stderr ("<engine> <case> cpu <ms>": on
// a busy machine the wall time of the CPU-bound cases includes the wait for a processor).
// With OSPRAXBENCH_PROFILE=<case> and perf's control descriptor in OSPRAXBENCH_PERF_FD (perf record -D -1
// --control fd:N), the profiler records that case alone.
void Profile(const char* ACase, const char* ACommand)
{
    const char* wanted = std::getenv("OSPRAXBENCH_PROFILE");
    const char* descriptor = std::getenv("OSPRAXBENCH_PERF_FD");
    if (wanted == nullptr || descriptor == nullptr || std::strcmp(wanted, ACase) != 0)
        return;
    const std::string command = std::string(ACommand) + "\n";
    if (write(std::atoi(descriptor), command.data(), command.size()) < 0)
        std::perror("perf control");
}

void Time(const char* AEngine, const char* ACase, const std::function<int64_t()>& AWork)
{
    Profile(ACase, "enable");
    const auto start = TClock::now();
    const double cpuStart = ProcessorMilliseconds();
    const int64_t check = AWork();
    Profile(ACase, "disable");
    const double milliseconds = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    std::printf("%s %s %.1f %lld\n", AEngine, ACase, milliseconds, static_cast<long long>(check));
    std::fflush(stdout);
    std::fprintf(stderr, "%s %s cpu %.1f\n", AEngine, ACase, ProcessorMilliseconds() - cpuStart);
}

// Runs AChange on every key of AKeys in transactions of ABatch; how many succeeded.
int64_t Batched(TEngine& AEngine, const std::vector<int32_t>& AKeys, int32_t ABatch,
                const std::function<bool(int32_t)>& AChange)
{
    int64_t done = 0;
    for (size_t i = 0; i < AKeys.size(); i += size_t(ABatch)) {
        AEngine.Begin();
        for (size_t k = i; k < std::min(AKeys.size(), i + size_t(ABatch)); ++k)
            done += AChange(AKeys[k]) ? 1 : 0;
        AEngine.Commit();
    }
    return done;
}

void RunCases(const char* AName, TEngine& AEngine, int32_t ACount, int32_t ABatch, int32_t ASingles)
{
    AEngine.Create();
    std::vector<int32_t> sequential(size_t(ACount), 0);
    std::iota(sequential.begin(), sequential.end(), 1);
    const std::vector<int32_t> inserts = Shuffled(1, ACount, 1);
    const std::vector<int32_t> probes = Shuffled(1, ACount, 2);
    const std::vector<int32_t> changes = Shuffled(1, ACount, 3);

    Time(AName, "insert_seq", [&] {
        return Batched(AEngine, sequential, ABatch, [&](int32_t AKey) {
            AEngine.Insert(SeqTable, AKey, ValueFor(AKey, 0));
            return true;
        });
    });
    Time(AName, "insert_rand", [&] {
        return Batched(AEngine, inserts, ABatch, [&](int32_t AKey) {
            AEngine.Insert(RndTable, AKey, ValueFor(AKey, 0));
            return true;
        });
    });
    Time(AName, "seek", [&] {
        int64_t found = 0;
        for (const int32_t key : probes)
            found += AEngine.Seek(RndTable, key) ? 1 : 0;
        return found;
    });
    Time(AName, "range", [&] {
        // As many keys read as the table holds, in ranges starting at random keys.
        std::mt19937 random(4);
        std::uniform_int_distribution<int32_t> start(1, std::max(1, ACount - RangeLength + 1));
        int64_t read = 0;
        for (int32_t i = 0; i < ACount / RangeLength; ++i)
            read += AEngine.Range(RndTable, start(random), RangeLength);
        return read;
    });
    Time(AName, "scan", [&] { return int64_t(AEngine.Scan(RndTable)); });
    Time(AName, "filter", [&] { return int64_t(AEngine.Filtered(RndTable, FilterStep)); });
    Time(AName, "update", [&] {
        return Batched(AEngine, changes, ABatch,
                       [&](int32_t AKey) { return AEngine.Update(RndTable, AKey, ValueFor(AKey, 1)); });
    });
    Time(AName, "delete", [&] {
        return Batched(AEngine, changes, ABatch, [&](int32_t AKey) { return AEngine.Delete(SeqTable, AKey); });
    });
    // Single changes, each committed on its own: new keys above the table's, changes to random keys, and deleting
    // the new keys again.
    const std::vector<int32_t> singles = Shuffled(ACount + 1, ASingles, 5);
    Time(AName, "auto_insert", [&] {
        for (const int32_t key : singles)
            AEngine.Insert(RndTable, key, ValueFor(key, 0));
        return int64_t(singles.size());
    });
    Time(AName, "auto_update", [&] {
        int64_t done = 0;
        for (size_t i = 0; i < singles.size(); ++i)
            done += AEngine.Update(RndTable, changes[i % changes.size()], ValueFor(changes[i], 2)) ? 1 : 0;
        return done;
    });
    Time(AName, "auto_delete", [&] {
        int64_t done = 0;
        for (const int32_t key : singles)
            done += AEngine.Delete(RndTable, key) ? 1 : 0;
        return done;
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s shared|exclusive|bdb|sqlite DIRECTORY COUNT BATCH SINGLES [CACHE_MB]\n",
                     argv[0]);
        return 2;
    }
    const std::string engine = argv[1];
    const std::string directory = argv[2];
    const int32_t count = std::max(RangeLength, std::atoi(argv[3]));
    const int32_t batch = std::max(1, std::atoi(argv[4]));
    const int32_t singles = std::clamp(std::atoi(argv[5]), 1, count);
    const int32_t cacheMB = argc == 7 ? std::clamp(std::atoi(argv[6]), 0, 2047) : 0;
    if (engine == "shared" || engine == "exclusive") {
        TOspraxEngine osprax(directory, engine == "exclusive", cacheMB);
        RunCases(argv[1], osprax, count, batch, singles);
    } else if (engine == "bdb") {
        TBerkeleyDBEngine bdb(directory, cacheMB);
        RunCases(argv[1], bdb, count, batch, singles);
    } else if (engine == "sqlite") {
        TSQLiteEngine sqlite(directory, cacheMB);
        RunCases(argv[1], sqlite, count, batch, singles);
    } else {
        std::fprintf(stderr, "unknown engine %s\n", engine.c_str());
        return 2;
    }
    return 0;
}
