// Keyed-table kernels of the ISAM engine against Berkeley DB's B-tree, on the same keys: inserts in transactions of
// a fixed size, seeks by key in another random order, a scan in key order, and a scan in key order of the rows whose
// key is a multiple of FilterStep (the ISAM engine reads the view of an active filter on that condition, made before
// the clock starts; Berkeley DB reads every key and tests it). Run by bench/osprax/run.py from a release build;
// prints one line per kernel: "<engine> <kernel> <milliseconds> <check>".
//
// Usage: cvn_bench_osprax ENGINE DIRECTORY COUNT BATCH [CACHE_MB]    (ENGINE: osprax or bdb)
// Without CACHE_MB (or 0) the ISAM engine keeps its default cache limits and Berkeley DB gets 64 MB; with it both get
// that many megabytes (the ISAM engine half for index pages, half for records).
#include <db.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/benchkernel.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablefiles.h"

using namespace osprax;

namespace {

using benchkernel::Report;

double MillisecondsSince(double AStart) { return benchkernel::Now() - AStart; }

// The keys 1..ACount in a shuffled order (the same for both engines), and a second order for the seeks.
std::vector<int32_t> Shuffled(int32_t ACount, uint32_t ASeed)
{
    std::vector<int32_t> keys(size_t(ACount), 0);
    std::iota(keys.begin(), keys.end(), 1);
    std::mt19937 random(ASeed);
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

std::string ValueFor(int32_t AKey) { return "v" + std::to_string(AKey * 7); }

// One row in FilterStep passes the filtered scan.
constexpr int32_t FilterStep = 1000;

// The two fields of the table: ID (Integer, the primary key) and Value (String 16); a field's value in a record
// buffer is its data bytes (4 little-endian bytes of an Integer; the characters of a String, NUL-padded).
constexpr uint16_t IDField = 1;
constexpr uint16_t ValueField = 2;

void PutID(TOSPRAXCursor* ACursor, std::vector<uint8_t>& ARecord, int32_t AValue)
{
    uint8_t bytes[4];
    PutLEInt32(bytes, AValue);
    ACursor->PutPhysicalField(IDField, ARecord.data(), bytes);
}

int32_t GetID(TOSPRAXCursor* ACursor, const std::vector<uint8_t>& ARecord)
{
    uint8_t bytes[4] = {};
    bool blank = false;
    ACursor->GetPhysicalField(IDField, ARecord.data(), blank, bytes);
    return GetLEInt32(bytes);
}

void PutValue(TOSPRAXCursor* ACursor, std::vector<uint8_t>& ARecord, const std::string& AValue)
{
    char text[17] = {};
    AValue.copy(text, 16);
    ACursor->PutPhysicalField(ValueField, ARecord.data(), reinterpret_cast<const uint8_t*>(text));
}

TOSPRAXFieldDefinition Field(const std::string& AName, uint8_t ADataType, uint16_t ALength, uint16_t ANumber)
{
    TOSPRAXFieldDefinition field;
    field.FieldName = AName;
    field.DataType = ADataType;
    field.Length = ALength;
    field.FieldNum = ANumber;
    return field;
}

int RunOsprax(const std::string& ADirectory, int32_t ACount, int32_t ABatch, int32_t ACacheMB)
{
    TOSPRAXEngineManager manager;
    manager.SetReadLockTimeout(60);
    manager.SetWriteLockTimeout(60);
    manager.SetTransLockTimeout(60);
    if (ACacheMB > 0) {
        const int32_t half = ACacheMB * 512 * 1024;
        manager.SetMaxIndexBufferSize(half);
        manager.SetMaxIndexBufferCount(half / 1024);
        manager.SetMaxDataBufferSize(half);
        manager.SetMaxDataBufferCount(half / 16);
    }
    manager.Initialize("osprax.lck");
    TOSPRAXSessionManager* session = manager.StartSession();
    session->SetLockWait(10);
    session->SetLockRetries(3);
    TOSPRAXDatabaseManager* database = session->OpenDatabase("db", ADirectory, false, false, false);
    {
        auto* creator = new TOSPRAXCursor(database);
        creator->SetTableName("bench");
        creator->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {Field("ID", fdtInteger, 0, IDField),
                                          Field("Value", fdtString, 16, ValueField)};
        TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFields[0] = 1;
        TOSPRAXNewTableSettings settings;
        creator->CreateTable(settings, false, fields, 0, indexes, false);
        delete creator;
    }
    auto* cursor = new TOSPRAXCursor(database);
    cursor->SetTableName("bench");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    cursor->SetIndexPos(PrimaryIndexPos);

    const std::vector<int32_t> inserts = Shuffled(ACount, 1);
    auto start = benchkernel::Now();
    std::vector<uint8_t> record = std::vector<uint8_t>(size_t(cursor->RecordBufferSize()), 0);
    for (int32_t i = 0; i < ACount; i += ABatch) {
        database->StartTransaction(false);
        for (int32_t k = i; k < std::min(ACount, i + ABatch); ++k) {
            std::fill(record.begin(), record.end(), 0);
            PutID(cursor, record, inserts[size_t(k)]);
            PutValue(cursor, record, ValueFor(inserts[size_t(k)]));
            cursor->AppendRecord(record.data());
        }
        database->CommitTransaction(false, true, false);
    }
    Report("osprax", "insert", MillisecondsSince(start), cursor->TotalRecordCount());

    const std::vector<int32_t> seeks = Shuffled(ACount, 2);
    std::vector<uint8_t> probe = std::vector<uint8_t>(size_t(cursor->RecordBufferSize()), 0);
    std::vector<uint8_t> key(size_t(cursor->KeySize()), 0);
    int64_t found = 0;
    start = benchkernel::Now();
    for (const int32_t id : seeks) {
        PutID(cursor, probe, id);
        cursor->GetKeyValues(probe.data(), key.data());
        cursor->FindKey(key.data(), true, false);
        cursor->RefreshCurrentRecord(OSPRAXDirectionNone);
        if (cursor->GetCurrentRecord(record.data(), false) == 0 && GetID(cursor, record) == id)
            ++found;
    }
    Report("osprax", "seek", MillisecondsSince(start), found);

    int64_t scanned = 0;
    int32_t last = 0;
    start = benchkernel::Now();
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
        const int32_t id = GetID(cursor, record);
        if (id > last)
            ++scanned;
        last = id;
    }
    Report("osprax", "scan", MillisecondsSince(start), scanned);

    // Few rows pass, spread over the key order: the view is read through the sorted keys of those rows.
    cursor->ActivateFilter(cursor->AddFilter("MOD(ID, " + std::to_string(FilterStep) + ") = 0", nullptr, false,
                                             nullptr, false, false, false, false));
    int64_t passed = 0;
    start = benchkernel::Now();
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0)
        if (GetID(cursor, record) % FilterStep == 0)
            ++passed;
    Report("osprax", "filter", MillisecondsSince(start), passed);
    delete cursor;
    return 0;
}

void Check(int ACode, const char* AWhat)
{
    if (ACode != 0) {
        std::fprintf(stderr, "%s: %s\n", AWhat, db_strerror(ACode));
        std::exit(2);
    }
}

// Berkeley DB: a transactional environment in the directory and one B-tree, keys as big-endian integers so that the
// B-tree's byte order is the numeric order.
int RunBerkeleyDB(const std::string& ADirectory, int32_t ACount, int32_t ABatch, int32_t ACacheMB)
{
    DB_ENV* env = nullptr;
    Check(db_env_create(&env, 0), "db_env_create");
    env->set_cachesize(env, 0, uint32_t(ACacheMB > 0 ? ACacheMB : 64) * 1024 * 1024, 1);
    Check(env->open(env, ADirectory.c_str(),
                    DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_PRIVATE, 0),
          "env open");
    DB* db = nullptr;
    Check(db_create(&db, env, 0), "db_create");
    Check(db->open(db, nullptr, "bench.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644), "db open");

    const auto keyBytes = [](int32_t AKey, unsigned char* ABytes) {
        const uint32_t value = uint32_t(AKey);
        ABytes[0] = uint8_t(value >> 24);
        ABytes[1] = uint8_t(value >> 16);
        ABytes[2] = uint8_t(value >> 8);
        ABytes[3] = uint8_t(value);
    };
    unsigned char keyData[4];
    DBT key;
    DBT data;

    const std::vector<int32_t> inserts = Shuffled(ACount, 1);
    auto start = benchkernel::Now();
    for (int32_t i = 0; i < ACount; i += ABatch) {
        DB_TXN* txn = nullptr;
        Check(env->txn_begin(env, nullptr, &txn, 0), "txn_begin");
        for (int32_t k = i; k < std::min(ACount, i + ABatch); ++k) {
            keyBytes(inserts[size_t(k)], keyData);
            const std::string value = ValueFor(inserts[size_t(k)]);
            std::memset(&key, 0, sizeof(key));
            std::memset(&data, 0, sizeof(data));
            key.data = keyData;
            key.size = 4;
            data.data = const_cast<char*>(value.data());
            data.size = uint32_t(value.size());
            Check(db->put(db, txn, &key, &data, 0), "put");
        }
        Check(txn->commit(txn, 0), "commit");
    }
    Report("bdb", "insert", MillisecondsSince(start), ACount);

    const std::vector<int32_t> seeks = Shuffled(ACount, 2);
    int64_t found = 0;
    start = benchkernel::Now();
    for (const int32_t id : seeks) {
        keyBytes(id, keyData);
        std::memset(&key, 0, sizeof(key));
        std::memset(&data, 0, sizeof(data));
        key.data = keyData;
        key.size = 4;
        if (db->get(db, nullptr, &key, &data, 0) == 0 && data.size > 0)
            ++found;
    }
    Report("bdb", "seek", MillisecondsSince(start), found);

    DBC* cursor = nullptr;
    Check(db->cursor(db, nullptr, &cursor, 0), "cursor");
    int64_t scanned = 0;
    uint32_t last = 0;
    start = benchkernel::Now();
    std::memset(&key, 0, sizeof(key));
    std::memset(&data, 0, sizeof(data));
    while (cursor->get(cursor, &key, &data, DB_NEXT) == 0) {
        const auto* bytes = static_cast<const unsigned char*>(key.data);
        const uint32_t id = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
        if (id > last)
            ++scanned;
        last = id;
    }
    Report("bdb", "scan", MillisecondsSince(start), scanned);

    int64_t passed = 0;
    start = benchkernel::Now();
    std::memset(&key, 0, sizeof(key));
    std::memset(&data, 0, sizeof(data));
    Check(cursor->get(cursor, &key, &data, DB_FIRST), "first");
    do {
        const auto* bytes = static_cast<const unsigned char*>(key.data);
        const uint32_t id = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
        if (id % FilterStep == 0 && data.size > 0)
            ++passed;
    } while (cursor->get(cursor, &key, &data, DB_NEXT) == 0);
    Report("bdb", "filter", MillisecondsSince(start), passed);
    cursor->close(cursor);
    db->close(db, 0);
    env->close(env, 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s osprax|bdb DIRECTORY COUNT BATCH [CACHE_MB]\n", argv[0]);
        return 2;
    }
    const std::string engine = argv[1];
    const int32_t count = std::atoi(argv[3]);
    const int32_t batch = std::max(1, std::atoi(argv[4]));
    const int32_t cacheMB = argc == 6 ? std::clamp(std::atoi(argv[5]), 0, 2047) : 0;
    if (engine == "osprax")
        return RunOsprax(argv[2], count, batch, cacheMB);
    if (engine == "bdb")
        return RunBerkeleyDB(argv[2], count, batch, cacheMB);
    std::fprintf(stderr, "unknown engine %s\n", engine.c_str());
    return 2;
}
