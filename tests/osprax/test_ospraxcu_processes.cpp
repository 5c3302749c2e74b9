// Table cursors in several processes: each process increments one counter record under record locks and
// transactions, retrying when another process changed the record first; the total is exact. Readers without strict
// change detection never see a record that another process is writing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "osprax/storage/ospraxen_journal.h"

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

int32_t SettingOr(const char* AName, int32_t ADefault)
{
    const char* value = std::getenv(AName);
    return value != nullptr ? std::max(1, std::atoi(value)) : ADefault;
}

// Adds 1 to the Age of the only person ACount times.
int IncrementCounter(const std::map<std::string, std::string>& AArguments)
{
    const int32_t count = std::stoi(AArguments.at("COUNT"));
    TDBEngine engine(30);
    // Every read under the table's read lock, so that no process reads a record another one is writing.
    engine.Session->SetStrictChangeDetection(true);
    TOSPRAXDatabaseManager* database = engine.Open(AArguments.at("DIR"));
    auto* cursor = new TOSPRAXCursor(database);
    cursor->SetTableName("people");
    cursor->OpenCursor();
    std::vector<uint8_t> record = NewRecord(cursor);
    int32_t failures = 0;
    for (int32_t done = 0; done < count;) {
        database->StartTransaction(false);
        try {
            cursor->SetToBegin();
            if (cursor->GetNextRecord(record.data()) != 0)
                return 2;
            if (cursor->GetCurrentRecord(record.data(), true) != 0)
                return 3;
            SetInteger(cursor, record, "Age", GetInteger(cursor, record, "Age") + 1);
            cursor->ModifyRecord(record.data());
            database->CommitTransaction(false, true, false);
            ++done;
        } catch (const EOSPRAXEngineError& e) {
            database->RollbackTransaction(false);
            // Another process was faster (changed record), held the record, or kept the table locked longer than
            // the lock time-out on a loaded machine: try again.
            const uint16_t code = e.ErrorCode();
            if (code != OSPRAX_KEYORRECDELETED && code != OSPRAX_RECLOCKFAILED && code != OSPRAX_READLOCK &&
                code != OSPRAX_WRITELOCK && code != OSPRAX_TRANSLOCK)
                throw;
            if (++failures > 100000)
                return 4;
        }
    }
    delete cursor;
    return 0;
}

const TChildScenarioRegistration Counter("cursor-counter", IncrementCounter);

TEST_F(OSPRAXCursorTest, ProcessesIncrementOneCounterExactly)
{
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    std::vector<uint8_t> record = NewRecord(writer);
    SetInteger(writer, record, "ID", 1);
    SetString(writer, record, "Name", "Counter");
    SetInteger(writer, record, "Age", 0);
    writer->AppendRecord(record.data());
    delete writer;
    // 8 processes; 25 increments each by default (OSPRAX_COUNTER_INCREMENTS=1000 for the long run).
    const int32_t increments = SettingOr("OSPRAX_COUNTER_INCREMENTS", 25);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        const pid_t pid = StartChild("cursor-counter", {{"DIR", Dir.Path()}, {"COUNT", std::to_string(increments)}});
        ASSERT_NE(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children)
        EXPECT_EQ(WaitChild(pid), 0);
    TOSPRAXCursor* reader = OpenPeople();
    reader->SetToBegin();
    ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
    EXPECT_EQ(GetInteger(reader, record, "Age"), 8 * increments);
    EXPECT_EQ(reader->GetRecordCount(), 1);
}

// ---- Readers beside writers --------------------------------------------------------------------------------------

// wide: ID Integer (primary key), V Integer, S0 .. S99 String 500: one record spans a dozen memory pages, so that a
// read that met a write half-way would show fields of two versions.
const std::vector<std::string> WideTexts = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
        names.push_back("S" + std::to_string(i));
    return names;
}();
void CreateWide(TOSPRAXDatabaseManager* ADatabase)
{
    auto* cursor = new TOSPRAXCursor(ADatabase);
    cursor->SetTableName("wide");
    cursor->SetExclusive(true);
    TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("V", fdtInteger)};
    for (const std::string& name : WideTexts)
        fields.push_back(MakeField(name, fdtString, 500));
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    TOSPRAXIndexDefinitions indexes{};
    indexes[0].KeyFields[0] = 1;
    TOSPRAXNewTableSettings settings;
    cursor->CreateTable(settings, false, fields, 0, indexes, false);
    delete cursor;
}

void SetVersion(TOSPRAXCursor* ACursor, std::vector<uint8_t>& ARecord, int32_t AVersion)
{
    SetInteger(ACursor, ARecord, "V", AVersion);
    const std::string text(499, static_cast<char>('a' + AVersion % 26));
    for (const std::string& field : WideTexts)
        SetString(ACursor, ARecord, field, text);
}

// Whether every field of the record belongs to one version and the record hash matches them.
bool WholeVersion(TOSPRAXCursor* ACursor, const std::vector<uint8_t>& ARecord)
{
    const int32_t version = GetInteger(ACursor, ARecord, "V");
    const std::string text(499, static_cast<char>('a' + version % 26));
    for (const std::string& field : WideTexts)
        if (GetString(ACursor, ARecord, field) != text)
            return false;
    const TMD5Digest hash = ACursor->CalcRecordHash(ARecord.data());
    return std::memcmp(hash.Bytes, ARecord.data() + 9, sizeof(hash.Bytes)) == 0;
}

bool LockCode(uint16_t ACode)
{
    return ACode == OSPRAX_KEYORRECDELETED || ACode == OSPRAX_RECLOCKFAILED || ACode == OSPRAX_READLOCK ||
           ACode == OSPRAX_WRITELOCK || ACode == OSPRAX_TRANSLOCK;
}

// MODE "write": rewrites the record with new versions; "read": reads it over and over without strict change
// detection and checks each copy. Both run for MS milliseconds; a reader answers 10 for a torn record and 12 when it
// saw no change. On a loaded machine a process can start late or stall, so a reader goes on (within a bound) until it
// has seen a change and then leaves a mark in DIR, and the writers go on until READERS readers have left theirs.
int WideScenario(const std::map<std::string, std::string>& AArguments)
{
    const bool writer = AArguments.at("MODE") == "write";
    if (writer)
        SetTableWriteHook([](const std::string&, int64_t, int32_t ACount) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            return ACount;
        });
    TDBEngine engine(30);
    engine.Session->SetStrictChangeDetection(false);
    TOSPRAXDatabaseManager* database = engine.Open(AArguments.at("DIR"));
    auto* cursor = new TOSPRAXCursor(database);
    cursor->SetTableName("wide");
    cursor->OpenCursor();
    std::vector<uint8_t> record = NewRecord(cursor);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(AArguments.at("MS")));
    const auto limit = end + std::chrono::seconds(60);
    const std::filesystem::path dir(AArguments.at("DIR"));
    const auto readersDone = [&] {
        int32_t marks = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".readerdone")
                ++marks;
        return marks >= std::stoi(AArguments.at("READERS"));
    };
    int32_t reads = 0;
    std::set<int32_t> versions;
    const auto goOn = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now < end)
            return true;
        if (now >= limit)
            return false;
        return writer ? !readersDone() : versions.size() <= 1;
    };
    for (int32_t version = std::stoi(AArguments.at("SEED")); goOn(); ++version) {
        try {
            cursor->SetToBegin();
            if (cursor->GetNextRecord(record.data()) != 0)
                return 2;
            if (!writer) {
                if (!WholeVersion(cursor, record))
                    return 10;
                versions.insert(GetInteger(cursor, record, "V"));
                // Now and then the reader asks for the table's news; in between it reads what its caches hold or
                // what a cache miss fetches.
                if (++reads % 4 == 0)
                    cursor->Refresh();
                continue;
            }
            if (cursor->GetCurrentRecord(record.data(), true) != 0)
                return 3;
            SetVersion(cursor, record, version);
            cursor->ModifyRecord(record.data());
        } catch (const EOSPRAXEngineError& e) {
            cursor->CancelRecord();
            if (!LockCode(e.ErrorCode()))
                throw;
        }
    }
    delete cursor;
    if (!writer)
        std::ofstream(dir / (AArguments.at("SEED") + ".readerdone")).put('1');
    return writer || versions.size() > 1 ? 0 : 12;
}

const TChildScenarioRegistration Wide("cursor-wide", WideScenario);

TEST_F(OSPRAXCursorTest, ReadersWithoutStrictDetectionNeverSeeAHalfWrittenRecord)
{
    CreateWide(Database);
    TOSPRAXCursor* cursor = NewCursor("wide");
    cursor->OpenCursor();
    std::vector<uint8_t> record = NewRecord(cursor);
    SetInteger(cursor, record, "ID", 1);
    SetVersion(cursor, record, 0);
    cursor->AppendRecord(record.data());
    delete cursor;
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = StartChild("cursor-wide", {{"DIR", Dir.Path()},
                                                     {"MODE", i < 2 ? "write" : "read"},
                                                     {"SEED", std::to_string(i * 100000 + 1)},
                                                     {"MS", "2500"},
                                                     {"READERS", "2"}});
        ASSERT_NE(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children)
        EXPECT_EQ(WaitChild(pid), 0);
}

} // namespace
