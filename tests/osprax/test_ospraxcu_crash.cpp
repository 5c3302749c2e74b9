// The crash loop through table cursors: writer processes append, change and delete records of a table with three
// indexes and a BLOB field, noting every edit before it starts and once it returned, and are killed (SIGKILL) at
// random moments. After every round a cursor opens the table and checks it: each index tree is sound and holds
// exactly the records, a scan in each index order gives them in key order, every record's hash and BLOB value are
// right, and the records are what the acknowledged edits made (the one edit under way when a writer died may be
// there or not), and a verification of the whole table finds nothing to repair.
//
// The same loop runs with one writer that opens the table exclusively and commits each edit as a transaction.
//
// OSPRAX_CURSOR_CRASH_SECONDS sets how long each loop runs (20 seconds by default).
#include <gtest/gtest.h>

#include <signal.h>

#include <cinttypes>
#include <fcntl.h>
#include <map>
#include <random>
#include <sstream>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_journal.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

using TBytes = std::vector<uint8_t>;

std::string CodeFor(int32_t AID, int32_t AAmount)
{
    char text[32];
    std::snprintf(text, sizeof(text), "K%04d%08d", AAmount, AID);
    return text;
}

// The BLOB value of a record: its size and bytes follow from the ID and the amount (some are empty).
TBytes BodyFor(int32_t AID, int32_t AAmount)
{
    const size_t size = AAmount % 9 == 0 ? 0 : size_t((int64_t(AID) * 37 + int64_t(AAmount) * 101) % 6000);
    std::mt19937 random(uint32_t(AID) * 1000u + uint32_t(AAmount));
    TBytes body(size);
    for (uint8_t& byte : body)
        byte = static_cast<uint8_t>(random());
    return body;
}

void CreateLedger(TOSPRAXDatabaseManager* ADatabase)
{
    auto* cursor = new TOSPRAXCursor(ADatabase);
    cursor->SetTableName("ledger");
    cursor->SetExclusive(true);
    TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Code", fdtString, 16),
                                      MakeField("Amount", fdtInteger), MakeField("Body", fdtBlob)};
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    TOSPRAXIndexDefinitions indexes{};
    indexes[0].KeyFields[0] = 1;
    indexes[1].IndexName = "ByCode";
    indexes[1].KeyFields[0] = 2;
    indexes[1].KeyUnique = true;
    indexes[2].IndexName = "ByAmount";
    indexes[2].KeyFields[0] = 3;
    TOSPRAXNewTableSettings settings;
    settings.IndexPageSize = 1024;
    cursor->CreateTable(settings, false, fields, 2, indexes, false);
    delete cursor;
}

// Puts the cursor on the record with that ID (primary index); false when there is none.
bool FindID(TOSPRAXCursor* ACursor, int32_t AID, TBytes& ARecord)
{
    ACursor->SetIndexPos(PrimaryIndexPos);
    TBytes probe = NewRecord(ACursor);
    SetInteger(ACursor, probe, "ID", AID);
    TBytes key(ACursor->KeySize(), 0);
    ACursor->GetKeyValues(probe.data(), key.data());
    ACursor->FindKey(key.data(), true, false);
    ACursor->RefreshCurrentRecord(OSPRAXDirectionNone);
    return ACursor->GetCurrentRecord(ARecord.data(), false) == 0 && GetInteger(ACursor, ARecord, "ID") == AID;
}

void SetBody(TOSPRAXCursor* ACursor, TBytes& ARecord, const TBytes& ABody)
{
    const uint16_t field = PhysicalField(ACursor, "Body").FieldNum;
    int32_t size = 0;
    ACursor->OpenBlob(field, ARecord.data(), TOSPRAXBlobBuffer::omReadWrite, true, false, size);
    ACursor->TruncateBlob(field, ARecord.data(), 0, true);
    ACursor->PutBlob(field, ARecord.data(), 0, ABody.data(), int32_t(ABody.size()), true);
}

// Edits its own records (IDs from START on) for ever: "T <op> <id> <amount>" is noted before an edit starts, "A" with
// the same items once it returned, "F" when it failed (and so left nothing). With EXCLUSIVE the table is opened
// exclusively and each edit is a transaction of its own, acknowledged once committed: an exclusive table writes
// changes outside a transaction only when it is flushed or closed, so only commits promise anything.
const TChildScenarioRegistration CursorCrashWriter(
    "cursor-crash-writer", [](const std::map<std::string, std::string>& AArgs) {
        const int slow = std::stoi(AArgs.at("SLOW"));
        SetTableWriteHook([slow](const std::string&, int64_t, int32_t ACount) {
            std::this_thread::sleep_for(std::chrono::microseconds(slow));
            return ACount;
        });
        TDBEngine engine(60);
        TOSPRAXDatabaseManager* database = engine.Open(AArgs.at("DIR"));
        const bool exclusive = AArgs.count("EXCLUSIVE") > 0;
        auto* cursor = new TOSPRAXCursor(database);
        cursor->SetTableName("ledger");
        cursor->SetExclusive(exclusive);
        cursor->OpenCursor();
        const int ack = ::open(AArgs.at("ACK").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (ack < 0)
            return 3;
        const auto note = [ack](char AKind, char AOp, int32_t AID, int32_t AAmount) {
            const std::string line = std::string(1, AKind) + " " + AOp + " " + std::to_string(AID) + " " +
                                     std::to_string(AAmount) + "\n";
            return ::write(ack, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        };
        std::mt19937 random(uint32_t(std::stoi(AArgs.at("START"))));
        std::vector<int32_t> mine;
        int32_t next = std::stoi(AArgs.at("START"));
        for (;;) {
            const int dice = int(random() % 100);
            char op = 'I';
            if (mine.size() >= 3)
                op = dice < 45 ? 'I' : (dice < 85 ? 'U' : 'D');
            const size_t pick = mine.empty() ? 0 : random() % mine.size();
            const int32_t id = op == 'I' ? next++ : mine[pick];
            const int32_t amount = op == 'D' ? 0 : int32_t(random() % 1000);
            if (!note('T', op, id, amount))
                return 4;
            try {
                if (exclusive)
                    database->StartTransaction(false);
                TBytes record = NewRecord(cursor);
                if (op == 'I') {
                    SetInteger(cursor, record, "ID", id);
                } else {
                    if (!FindID(cursor, id, record))
                        return 5;
                    if (op == 'U' && cursor->GetCurrentRecord(record.data(), true) != 0)
                        return 6;
                }
                if (op != 'D') {
                    SetString(cursor, record, "Code", CodeFor(id, amount));
                    SetInteger(cursor, record, "Amount", amount);
                    SetBody(cursor, record, BodyFor(id, amount));
                }
                if (op == 'I') {
                    cursor->AppendRecord(record.data());
                    mine.push_back(id);
                } else if (op == 'U') {
                    cursor->ModifyRecord(record.data());
                } else {
                    cursor->DeleteRecord(record.data());
                    mine.erase(mine.begin() + std::ptrdiff_t(pick));
                }
                cursor->FreeAllBlobs(true);
                if (exclusive)
                    database->CommitTransaction(false, true, false);
            } catch (const EOSPRAXEngineError& e) {
                cursor->CancelRecord();
                cursor->FreeAllBlobs(true);
                const uint16_t code = e.ErrorCode();
                if (code != OSPRAX_RECLOCKFAILED && code != OSPRAX_READLOCK && code != OSPRAX_WRITELOCK &&
                    code != OSPRAX_TRANSLOCK)
                    throw;
                if (op == 'I')
                    --next;
                if (!note('F', op, id, amount))
                    return 4;
                continue;
            }
            if (!note('A', op, id, amount))
                return 4;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

// What the acknowledged edits of one writer made (ID -> amount), and the edit under way when it died.
struct TLedgerLog {
    std::map<int32_t, int32_t> Rows;
    bool InFlight = false;
    char InFlightOp = 0;
    int32_t InFlightID = 0;
    int32_t InFlightAmount = 0;
};

TLedgerLog ReadLedgerLog(const std::string& AName)
{
    TLedgerLog log;
    std::istringstream lines(ReadFileBytes(AName));
    char kind = 0;
    char op = 0;
    int32_t id = 0;
    int32_t amount = 0;
    while (lines >> kind >> op >> id >> amount) {
        log.InFlight = kind == 'T';
        log.InFlightOp = op;
        log.InFlightID = id;
        log.InFlightAmount = amount;
        if (kind != 'A')
            continue;
        if (op == 'D')
            log.Rows.erase(id);
        else
            log.Rows[id] = amount;
    }
    return log;
}

struct TLedgerRow {
    int32_t Amount = 0;
    int32_t RecordNumber = 0;
};

// Checks the table through a cursor; an empty text when it is sound and holds what the logs allow.
std::string CheckLedger(const std::string& ADirectory, const std::vector<TLedgerLog>& ALogs)
{
    std::map<int32_t, TLedgerRow> rows;
    try {
        TDBEngine engine(60);
        TOSPRAXDatabaseManager* database = engine.Open(ADirectory);
        auto* cursor = new TOSPRAXCursor(database);
        cursor->SetTableName("ledger");
        cursor->OpenCursor();
        const uint16_t body = PhysicalField(cursor, "Body").FieldNum;
        TBytes record = NewRecord(cursor);
        cursor->SetIndexPos(PrimaryIndexPos);
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
            const int32_t id = GetInteger(cursor, record, "ID");
            const int32_t amount = GetInteger(cursor, record, "Amount");
            const TMD5Digest hash = cursor->CalcRecordHash(record.data());
            if (std::memcmp(hash.Bytes, record.data() + 9, sizeof(hash.Bytes)) != 0 ||
                GetString(cursor, record, "Code") != CodeFor(id, amount))
                return "record " + std::to_string(id) + " damaged";
            int32_t size = 0;
            cursor->OpenBlob(body, record.data(), TOSPRAXBlobBuffer::omRead, true, false, size);
            TBytes value(static_cast<size_t>(size));
            int32_t actual = 0;
            cursor->GetBlob(body, record.data(), 0, value.data(), size, actual, true);
            cursor->FreeBlob(body, record.data(), true, false);
            if (value != BodyFor(id, amount))
                return "BLOB of record " + std::to_string(id) + " wrong";
            if (!rows.emplace(id, TLedgerRow{amount, TOSPRAXCursor::GetRecordNo(record.data())}).second)
                return "record " + std::to_string(id) + " doubled";
        }
        if (int32_t(rows.size()) != cursor->TotalRecordCount())
            return "record count " + std::to_string(cursor->TotalRecordCount()) + " for " +
                   std::to_string(rows.size()) + " records";
        for (uint8_t position = 0; position <= cursor->IndexCount(); ++position) {
            cursor->SetIndexPos(position);
            // An empty index may have no root page at all (a writer killed inside the table's first edit): only a
            // tree that holds records is walked, as the verification does.
            if (cursor->TotalRecordCount() > 0 &&
                !cursor->VerifyIndexSubtree(cursor->GetRootPageNumber(), nullptr, cursor->TotalRecordCount()))
                return "index " + std::to_string(position) + " unsound";
            std::string lastCode;
            int32_t lastAmount = -1;
            int32_t count = 0;
            cursor->SetToBegin();
            while (cursor->GetNextRecord(record.data()) == 0) {
                const int32_t id = GetInteger(cursor, record, "ID");
                const auto row = rows.find(id);
                if (row == rows.end() || row->second.RecordNumber != TOSPRAXCursor::GetRecordNo(record.data()))
                    return "index " + std::to_string(position) + " names a record that is not there";
                const std::string code = GetString(cursor, record, "Code");
                const int32_t amount = GetInteger(cursor, record, "Amount");
                if ((position == 1 && code <= lastCode) || (position == 2 && amount < lastAmount))
                    return "index " + std::to_string(position) + " out of order";
                lastCode = code;
                lastAmount = amount;
                ++count;
            }
            if (count != int32_t(rows.size()))
                return "index " + std::to_string(position) + " holds " + std::to_string(count) + " records of " +
                       std::to_string(rows.size());
        }
        delete cursor;
        // A verification of the whole table finds nothing to repair.
        auto* verifier = new TOSPRAXCursor(database);
        verifier->SetTableName("ledger");
        verifier->SetExclusive(true);
        std::string findings;
        verifier->SetOnLog([&findings](const std::string& ALine) { findings += ALine + "\n"; });
        const bool sound = verifier->RepairTable(true, false, false, true, false, false);
        delete verifier;
        if (!sound)
            return "verification found:\n" + findings;
    } catch (const std::exception& e) {
        return std::string("table unreadable: ") + e.what();
    }
    std::map<int32_t, int32_t> found;
    for (const auto& [id, row] : rows)
        found[id] = row.Amount;
    for (const TLedgerLog& log : ALogs) {
        for (const auto& [id, amount] : log.Rows) {
            if (log.InFlight && id == log.InFlightID)
                continue;
            const auto row = found.find(id);
            if (row == found.end())
                return "acknowledged record " + std::to_string(id) + " lost";
            if (row->second != amount)
                return "acknowledged change of record " + std::to_string(id) + " lost";
            found.erase(row);
        }
        if (!log.InFlight)
            continue;
        // The edit under way: the record as before it or as after it.
        const auto before = log.Rows.find(log.InFlightID);
        const auto row = found.find(log.InFlightID);
        const bool asBefore = before == log.Rows.end() ? row == found.end()
                                                       : row != found.end() && row->second == before->second;
        const bool asAfter = log.InFlightOp == 'D' ? row == found.end()
                                                   : row != found.end() && row->second == log.InFlightAmount;
        if (!asBefore && !asAfter)
            return "record " + std::to_string(log.InFlightID) + " half edited";
        if (row != found.end())
            found.erase(row);
    }
    if (!found.empty())
        return "record " + std::to_string(found.begin()->first) + " was never written";
    return {};
}

int CursorCrashSeconds()
{
    const char* value = std::getenv("OSPRAX_CURSOR_CRASH_SECONDS");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 20;
}

// Rounds of AWriters writers killed at random moments, each round followed by the check of the table.
void RunCursorCrashLoop(int AWriters, bool AExclusive)
{
    TTempDir dir;
    {
        TDBEngine engine;
        CreateLedger(engine.Open(dir.Path()));
    }
    std::mt19937 random(std::random_device{}());
    std::vector<TLedgerLog> logs;
    std::string damage;
    int rounds = 0;
    size_t acknowledged = 0;
    size_t inFlight = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(CursorCrashSeconds());
    for (; damage.empty() && std::chrono::steady_clock::now() < end; ++rounds) {
        std::vector<pid_t> writers;
        std::vector<std::string> names;
        for (int k = 0; k < AWriters; ++k) {
            names.push_back(dir.File("ack-" + std::to_string(rounds) + "-" + std::to_string(k)));
            std::map<std::string, std::string> arguments = {
                {"DIR", dir.Path()},
                {"ACK", names.back()},
                {"START", std::to_string((rounds * AWriters + k + 1) * 100000)},
                {"SLOW", "1000"}};
            if (AExclusive)
                arguments["EXCLUSIVE"] = "1";
            writers.push_back(StartChild("cursor-crash-writer", arguments));
            ASSERT_NE(writers.back(), 0);
        }
        for (size_t k = 0; k < writers.size(); ++k) {
            if (WaitForFile(names[k], 60))
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(random)));
            ::kill(writers[k], SIGKILL);
        }
        for (const pid_t writer : writers)
            if (const int code = WaitChild(writer); code != -1)
                damage = "a writer ended by itself (" + std::to_string(code) + ")";
        for (const std::string& name : names) {
            logs.push_back(ReadLedgerLog(name));
            acknowledged += logs.back().Rows.size();
            inFlight += logs.back().InFlight ? 1 : 0;
        }
        if (damage.empty())
            damage = CheckLedger(dir.Path(), logs);
    }
    std::printf("%d rounds, %zu records acknowledged, %zu writers killed inside an edit\n", rounds, acknowledged,
                inFlight);
    EXPECT_EQ(damage, "");
    EXPECT_GE(rounds, 2);
}

TEST(OSPRAXCursorCrashLoop, KilledCursorWritersLoseNoAcknowledgedEdit)
{
    RunCursorCrashLoop(2, false);
}

// A writer with the table opened exclusively keeps its changes in its caches, which are large: a kill loses no
// committed transaction and leaves the table sound.
TEST(OSPRAXCursorCrashLoop, KilledExclusiveWriterLosesNoCommit)
{
    RunCursorCrashLoop(1, true);
}

} // namespace
