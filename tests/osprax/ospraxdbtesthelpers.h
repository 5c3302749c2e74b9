// Helpers of the ISAM engine's session, database and table manager tests: an initialised engine with a session, a
// small table layout, records and BLOB values written and read through a table manager, and child processes (the
// test program itself, run on one scenario) for the tests that need other processes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_journal.h"
#include "osprax/storage/ospraxen_session.h"

extern char** environ;

namespace ospraxtest {

using namespace osprax;

// An initialised engine manager with one session. Lock time-outs are short so that a test waits seconds at most.
class TDBEngine {
public:
    explicit TDBEngine(uint16_t ALockTimeout = 10)
    {
        Manager.SetReadLockTimeout(ALockTimeout);
        Manager.SetWriteLockTimeout(ALockTimeout);
        Manager.SetTransLockTimeout(ALockTimeout);
        Manager.Initialize("osprax.lck");
        Session = Manager.StartSession();
        Session->SetLockWait(10);
        Session->SetLockRetries(3);
    }
    TDBEngine(const TDBEngine&) = delete;
    TDBEngine& operator=(const TDBEngine&) = delete;

    TOSPRAXDatabaseManager* Open(const std::string& ADirectory, const std::string& AName = "db")
    {
        return Session->OpenDatabase(AName, ADirectory, false, false, false);
    }

    TOSPRAXEngineManager Manager;
    TOSPRAXSessionManager* Session = nullptr;
};

// The layout of the test tables: ID (Integer), Name (String 20) and, with ABlob, Notes (memo).
inline std::vector<TOSPRAXFieldDefinition> TestFields(bool ABlob)
{
    std::vector<TOSPRAXFieldDefinition> fields(ABlob ? 3 : 2);
    fields[0].FieldName = "ID";
    fields[0].DataType = fdtInteger;
    fields[1].FieldName = "Name";
    fields[1].DataType = fdtString;
    fields[1].Length = 20;
    if (ABlob) {
        fields[2].FieldName = "Notes";
        fields[2].DataType = fdtBlob;
        fields[2].SubType = fstMemo;
    }
    uint16_t offset = 25;
    for (size_t i = 0; i < fields.size(); ++i) {
        fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        CalculateFieldDataSize(fields[i]);
        fields[i].Offset = offset;
        offset = static_cast<uint16_t>(offset + fields[i].DataSize + 1);
    }
    return fields;
}

// Creates a table of the test layout and closes it again.
inline void CreateTestTable(TOSPRAXDatabaseManager* ADatabase, const std::string& AName, bool ABlob,
                            bool AEncrypted = false, const std::string& APassword = {})
{
    const std::vector<TOSPRAXFieldDefinition> fields = TestFields(ABlob);
    std::vector<const TOSPRAXFieldDefinition*> pointers;
    for (const TOSPRAXFieldDefinition& field : fields)
        pointers.push_back(&field);
    const TOSPRAXIndexDefinition* indexes[32] = {};
    TOSPRAXTableManager* table =
        ADatabase->CreateTable(AName, 0, 1, 0, AEncrypted, APassword, "test table", 1024, 128, 0,
                               static_cast<uint16_t>(pointers.size()), pointers.data(), 0, indexes, false, false,
                               false);
    ADatabase->CloseTable(table, false, false, false, false);
}

struct TRow {
    int32_t Number = 0;
    int32_t ID = 0;
    std::string Name;
    std::string Notes;
    bool HashValid = false;
};

// Appends a record (and its BLOB value) to an open table; the caller holds what the write needs.
inline int32_t AppendRow(TOSPRAXTableManager* ATable, int32_t AID, const std::string& AName,
                         const std::string& ANotes = {})
{
    TOSPRAXDataFile* data = ATable->DataFile();
    std::vector<uint8_t> record(static_cast<size_t>(ATable->GetRecordSize()), 0);
    const TOSPRAXFieldDefinition* id = ATable->GetFieldDefinitionByPos(1);
    const TOSPRAXFieldDefinition* name = ATable->GetFieldDefinitionByPos(2);
    record[id->Offset] = 1;
    PutLEInt32(record.data() + id->Offset + 1, AID);
    record[name->Offset] = 1;
    std::memcpy(record.data() + name->Offset + 1, AName.data(), std::min<size_t>(AName.size(), name->DataSize - 1u));
    if (ATable->GetBlobFieldCount() > 0 && !ANotes.empty()) {
        const TOSPRAXFieldDefinition* notes = ATable->GetFieldDefinitionByPos(3);
        int32_t first = 0;
        const int32_t signature = ATable->GetNextBlobSignature();
        if (!ATable->BlobFile()->WriteBlobChain(nullptr, first, signature,
                                                reinterpret_cast<const uint8_t*>(ANotes.data()),
                                                static_cast<int32_t>(ANotes.size())))
            throw std::runtime_error("BLOB not written");
        record[notes->Offset] = 1;
        PutLEInt32(record.data() + notes->Offset + 1, first);
        PutLEInt32(record.data() + notes->Offset + 5, signature);
    }
    const bool fromChain = data->Header().NextFreeRecord != 0;
    const int32_t number = data->GetNextFreeRecordNumber();
    TOSPRAXRecord* slot = nullptr;
    if (!ATable->GetRecord(nullptr, number, false, OSPRAXDirectionNone, slot))
        throw std::runtime_error("record not delivered");
    if (fromChain)
        data->SetNextFreeRecordNumber(slot->GetNextFreeNumber());
    record[0] = rsActive;
    PutLEInt32(record.data() + 1, number);
    PutLEInt32(record.data() + 5, ATable->GetNextRecordID());
    const TMD5Digest hash = data->CalcRecordHash(record.data());
    std::memcpy(record.data() + 9, hash.Bytes, 16);
    slot->CopyBuffer(record.data());
    ATable->PutRecord(slot);
    ATable->IncRecordCount();
    return number;
}

// Appends an index data page of the given bytes; its page number.
inline int32_t AppendIndexPage(TOSPRAXTableManager* ATable, uint8_t AFill)
{
    const int32_t number = ATable->GetPhysicalPagesUsed() + 1;
    TOSPRAXPage* page = nullptr;
    if (!ATable->GetPage(nullptr, PhysicalOrderPos, number, page))
        throw std::runtime_error("page not delivered");
    page->SetPageType(ptData);
    page->AllocateBuffer();
    std::fill(page->Buffer(), page->Buffer() + page->Size(), AFill);
    page->SetIsDirty(true);
    ATable->PutPage(page);
    return number;
}

// Every active record of an open table, with its BLOB value and whether its stored hash is right.
inline std::vector<TRow> ReadRows(TOSPRAXTableManager* ATable)
{
    std::vector<TRow> rows;
    TOSPRAXDataFile* data = ATable->DataFile();
    const int32_t used = ATable->GetPhysicalRecordsUsed();
    for (int32_t number = 1; number <= used; ++number) {
        TOSPRAXRecord* record = nullptr;
        if (!ATable->GetRecord(nullptr, number, false, OSPRAXDirectionNone, record))
            throw std::runtime_error("record not delivered");
        std::vector<uint8_t> bytes(record->Buffer(), record->Buffer() + ATable->GetRecordSize());
        ATable->PutRecord(record);
        if (bytes[0] != rsActive)
            continue;
        TRow row;
        row.Number = number;
        const TOSPRAXFieldDefinition* id = ATable->GetFieldDefinitionByPos(1);
        const TOSPRAXFieldDefinition* name = ATable->GetFieldDefinitionByPos(2);
        row.ID = GetLEInt32(bytes.data() + id->Offset + 1);
        row.Name = std::string(reinterpret_cast<const char*>(bytes.data() + name->Offset + 1));
        const TMD5Digest hash = data->CalcRecordHash(bytes.data());
        row.HashValid = std::memcmp(hash.Bytes, bytes.data() + 9, 16) == 0;
        if (ATable->GetBlobFieldCount() > 0) {
            const TOSPRAXFieldDefinition* notes = ATable->GetFieldDefinitionByPos(3);
            if (bytes[notes->Offset] != 0) {
                std::vector<uint8_t> value;
                bool changed = false;
                if (!ATable->BlobFile()->LoadBlobChain(nullptr, GetLEInt32(bytes.data() + notes->Offset + 1),
                                                       GetLEInt32(bytes.data() + notes->Offset + 5), value, changed) ||
                    changed)
                    throw std::runtime_error("BLOB not loaded");
                row.Notes.assign(value.begin(), value.end());
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// An edit outside a transaction: under the table's write lock, flushed at its end.
inline void Edit(TOSPRAXTableManager* ATable, const std::function<void()>& AChange)
{
    ATable->WriteLockTable();
    try {
        AChange();
        ATable->FlushBuffers(true, false, false, false, false);
    } catch (...) {
        ATable->WriteUnlockTable();
        throw;
    }
    ATable->WriteUnlockTable();
}

// Reads under the table's read lock.
inline std::vector<TRow> LockedRows(TOSPRAXTableManager* ATable)
{
    ATable->ReadLockTable();
    try {
        std::vector<TRow> rows = ReadRows(ATable);
        ATable->ReadUnlockTable();
        return rows;
    } catch (...) {
        ATable->ReadUnlockTable();
        throw;
    }
}

// ---- Child processes ------------------------------------------------------------------------------------------------
// A scenario runs in a fresh run of this test program (OSPRAXChildProcess.Run), so that it has its own descriptors
// and locks. Its arguments come as environment variables; its answer is its exit code.

using TChildScenario = std::function<int(const std::map<std::string, std::string>& AArguments)>;

inline std::map<std::string, TChildScenario>& ChildScenarios()
{
    static std::map<std::string, TChildScenario> scenarios;
    return scenarios;
}

struct TChildScenarioRegistration {
    TChildScenarioRegistration(const std::string& AName, TChildScenario AScenario)
    {
        ChildScenarios()[AName] = std::move(AScenario);
    }
};

// Starts a scenario; the child's standard output is discarded. 0 when it cannot be started.
inline pid_t StartChild(const std::string& AScenario, const std::map<std::string, std::string>& AArguments = {})
{
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (length <= 0)
        return 0;
    exe[length] = '\0';
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("OSPRAX_CHILD_", 0) != 0)
            environment.emplace_back(*entry);
    environment.push_back("OSPRAX_CHILD_SCENARIO=" + AScenario);
    for (const auto& [name, value] : AArguments)
        environment.push_back("OSPRAX_CHILD_ARG_" + name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=OSPRAXChildProcess.Run";
    char* argv[] = {exe, filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : 0;
}

// The child's exit code; -1 when it did not exit normally.
inline int WaitChild(pid_t APid)
{
    int status = 0;
    while (waitpid(APid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RunChild(const std::string& AScenario, const std::map<std::string, std::string>& AArguments = {})
{
    const pid_t pid = StartChild(AScenario, AArguments);
    return pid == 0 ? -1 : WaitChild(pid);
}

// Waits until the file exists (a child's sign), up to ASeconds; false on time-out.
inline bool WaitForFile(const std::string& AName, int ASeconds = 120)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    while (access(AName.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void TouchFile(const std::string& AName)
{
    const int handle = ::open(AName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (handle >= 0)
        ::close(handle);
}

} // namespace ospraxtest
