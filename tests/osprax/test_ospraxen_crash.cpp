// The crash loop of the ISAM engine's journalled commits: writer processes commit transactions of one record into
// each of two tables (one with a BLOB value), noting every commit before it starts and once it is acknowledged, and
// are killed (SIGKILL) at random moments. After every round the tables are opened with their header checks and read:
// every acknowledged commit is there, in both tables; nothing of a commit is there without the rest of it; only the
// commit a writer had under way when it died may be there unacknowledged; record hashes and BLOB values are right.
// With the journal switched off the same loop finds damage.
//
// OSPRAX_CRASH_SECONDS sets how long the journalled loop runs (20 seconds by default, some 25 rounds on a loaded
// two-core machine; without the journal the first round already finds damage). A longer soak sets more.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

std::string NotesFor(int32_t AID)
{
    return std::string(static_cast<size_t>(40 + AID % 900), static_cast<char>('a' + AID % 26));
}

// Commits one record into "orders" and one into "items" per transaction, from ID START on, for ever. Each commit is
// noted in ACK as "T <id>" before it starts and "A <id>" once the commit has returned. Each in-place write of a
// flush takes SLOW microseconds longer, so that kills land inside flushes often.
const TChildScenarioRegistration CrashWriterScenario("crash-writer", [](const std::map<std::string, std::string>& AArgs) {
    SetJournalEnabled(AArgs.at("JOURNAL") == "1");
    const int slow = std::stoi(AArgs.at("SLOW"));
    SetTableWriteHook([slow](const std::string&, int64_t, int32_t ACount) {
        std::this_thread::sleep_for(std::chrono::microseconds(slow));
        return ACount;
    });
    TDBEngine engine(60);
    TOSPRAXDatabaseManager* db = engine.Open(AArgs.at("DIR"));
    TOSPRAXTableManager* orders = db->OpenTable("orders", "orders", false, false, false, false, false, true);
    TOSPRAXTableManager* items = db->OpenTable("items", "items", false, false, false, false, false, true);
    const std::vector<std::string> tables = {"items", "orders"};
    const bool restricted = AArgs.at("RESTRICTED") == "1";
    const int ack = ::open(AArgs.at("ACK").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (ack < 0)
        return 3;
    const auto note = [ack](const std::string& ALine) {
        return ::write(ack, ALine.data(), ALine.size()) == static_cast<ssize_t>(ALine.size());
    };
    for (int32_t id = std::stoi(AArgs.at("START"));; ++id) {
        if (!note("T " + std::to_string(id) + "\n"))
            return 4;
        db->StartTransaction(false, restricted ? &tables : nullptr);
        AppendRow(orders, id, "order " + std::to_string(id), NotesFor(id));
        AppendRow(items, id, "item " + std::to_string(id));
        db->CommitTransaction(true, true, false);
        if (!note("A " + std::to_string(id) + "\n"))
            return 4;
        // A pause between commits, as an application makes: the locks are polled, and a writer that takes them
        // again at once would starve the other writer.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
});

// Forks a writer (the parent holds nothing of the engine open while it forks), for a quick start.
pid_t ForkWriter(const std::map<std::string, std::string>& AArguments)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid < 0 ? 0 : pid;
    int code = 98;
    try {
        code = ChildScenarios().at("crash-writer")(AArguments);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer failed: %s\n", e.what());
    }
    _exit(code);
}

// Waits until the writer has noted its first commit; false when it ended first or takes over a minute.
bool WaitForWriter(const std::string& AName, pid_t AWriter)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::access(AName.c_str(), F_OK) != 0) {
        // Ended (looked at, not reaped: the round waits for it later).
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(AWriter), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == AWriter)
            return false;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct TWriterLog {
    std::set<int32_t> Acknowledged;
    std::set<int32_t> Started;
};

TWriterLog ReadWriterLog(const std::string& AName)
{
    TWriterLog log;
    std::istringstream lines(ReadFileBytes(AName));
    std::string kind;
    int32_t id = 0;
    while (lines >> kind >> id)
        (kind == "A" ? log.Acknowledged : log.Started).insert(id);
    return log;
}

// Opens both tables with their header checks and reads them; an empty text when they hold exactly what the logs
// allow, else what is wrong.
std::string CheckTables(const std::string& ADirectory, const std::vector<TWriterLog>& ALogs, size_t AFirstOfRound,
                        int& AInFlightFound)
{
    std::set<int32_t> orderIDs;
    std::set<int32_t> itemIDs;
    try {
        TDBEngine engine(60);
        TOSPRAXDatabaseManager* db = engine.Open(ADirectory);
        TOSPRAXTableManager* orders = db->OpenTable("orders", "orders", false, false, false, false, false, true);
        TOSPRAXTableManager* items = db->OpenTable("items", "items", false, false, false, false, false, true);
        for (const TRow& row : LockedRows(orders)) {
            if (!row.HashValid || row.Notes != NotesFor(row.ID) || !orderIDs.insert(row.ID).second)
                return "order " + std::to_string(row.ID) + " damaged or doubled";
        }
        for (const TRow& row : LockedRows(items)) {
            if (!row.HashValid || !itemIDs.insert(row.ID).second)
                return "item " + std::to_string(row.ID) + " damaged or doubled";
        }
    } catch (const std::exception& e) {
        return std::string("tables unreadable: ") + e.what();
    }
    if (orderIDs != itemIDs)
        return "a commit is in one table only";
    std::set<int32_t> allowed;
    for (size_t index = 0; index < ALogs.size(); ++index) {
        const TWriterLog& log = ALogs[index];
        for (const int32_t id : log.Acknowledged) {
            if (orderIDs.count(id) == 0)
                return "acknowledged commit " + std::to_string(id) + " lost";
            allowed.insert(id);
        }
        // The commit under way when the writer died.
        for (const int32_t id : log.Started)
            if (log.Acknowledged.count(id) == 0) {
                allowed.insert(id);
                if (index >= AFirstOfRound && orderIDs.count(id) > 0)
                    ++AInFlightFound;
            }
    }
    for (const int32_t id : orderIDs)
        if (allowed.count(id) == 0)
            return "commit " + std::to_string(id) + " was never made";
    return {};
}

int CrashSeconds()
{
    const char* value = std::getenv("OSPRAX_CRASH_SECONDS");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 20;
}

// Runs rounds of two writers killed at random moments until ASeconds have passed or damage is found. The text of the
// damage found, empty when none.
std::string CrashLoop(bool AJournal, int ASeconds, int& ARounds)
{
    TTempDir dir;
    {
        TDBEngine engine;
        TOSPRAXDatabaseManager* db = engine.Open(dir.Path());
        CreateTestTable(db, "orders", true);
        CreateTestTable(db, "items", false);
    }
    std::mt19937 random(std::random_device{}());
    std::vector<TWriterLog> logs;
    std::string damage;
    int inFlightFound = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
    for (ARounds = 0; std::chrono::steady_clock::now() < end; ++ARounds) {
        std::vector<pid_t> writers;
        std::vector<std::string> names;
        for (int k = 0; k < 2; ++k) {
            names.push_back(dir.File("ack-" + std::to_string(ARounds) + "-" + std::to_string(k)));
            writers.push_back(ForkWriter({{"DIR", dir.Path()},
                                          {"ACK", names.back()},
                                          {"START", std::to_string((ARounds * 2 + k + 1) * 100000)},
                                          {"RESTRICTED", k == 0 ? "1" : "0"},
                                          {"JOURNAL", AJournal ? "1" : "0"},
                                          {"SLOW", "1500"}}));
            if (writers.back() == 0)
                return "writer not started";
        }
        // Each writer is killed a random while after it started its first commit. A writer that ends before
        // (it found the tables damaged) is not waited for.
        for (size_t k = 0; k < writers.size(); ++k) {
            if (WaitForWriter(names[k], writers[k]))
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
            ::kill(writers[k], SIGKILL);
        }
        std::string ended;
        for (const pid_t writer : writers)
            if (WaitChild(writer) != -1)
                ended = "a writer ended by itself";
        for (const std::string& name : names)
            logs.push_back(ReadWriterLog(name));
        const std::string found = CheckTables(dir.Path(), logs, logs.size() - names.size(), inFlightFound);
        if (damage.empty())
            damage = !found.empty() ? found : ended;
        if (!damage.empty())
            break;
    }
    std::printf("%d rounds, %d commits acknowledged, %d unacknowledged commits found whole%s%s\n", ARounds,
                [&] {
                    int count = 0;
                    for (const TWriterLog& log : logs)
                        count += static_cast<int>(log.Acknowledged.size());
                    return count;
                }(),
                inFlightFound, damage.empty() ? "" : "; damage: ", damage.c_str());
    return damage;
}

TEST(OSPRAXCrashLoop, KilledWritersLoseNoAcknowledgedCommit)
{
    int rounds = 0;
    EXPECT_EQ(CrashLoop(true, CrashSeconds(), rounds), "");
    EXPECT_GT(rounds, 3);
}

TEST(OSPRAXCrashLoop, WithoutTheJournalKilledWritersDamageTheTables)
{
    int rounds = 0;
    EXPECT_NE(CrashLoop(false, 180, rounds), "");
}

} // namespace
