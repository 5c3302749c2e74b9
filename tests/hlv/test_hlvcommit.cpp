// Crash safety of commits: a writer process commits transactions over two tables, batches and single row changes
// and reports each acknowledged commit; it is killed at random moments (and, in a second run, its writes or syncs
// fail part-way). After each kill the tables are reopened: every acknowledged commit is there, every other commit is
// whole or absent, and the files verify cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfaultfilemgr.h"
#include "hlv/storage/hlvdbfiles.h"
#include "hlv/storage/hlvjournal.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablefile.h"
#include "tests/hlv/hlvindextest.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

using namespace hlv;
using namespace hlvtest;

namespace {

// Commit k is a transaction (k % 3 == 0: one row in each of Alpha, Beta and Gamma, Alpha's counter row set to k), a
// batch (k % 3 == 1: three rows in Alpha) or a single change (k % 3 == 2: one row in Beta, with a BLOB, or for
// k % 6 == 5 one row in Gamma). Gamma keeps its rows through the table manager's row changes, with a primary key
// on Amount and a plain index on Name.
int CommitKind(int32_t AK) { return AK % 3; }
bool SingleInGamma(int32_t AK) { return AK % 6 == 5; }

std::unique_ptr<THLVBaseTable> NewIndexedTable()
{
    auto table = NewTable(u"Gamma", false);
    const auto add = [&](const String& AName, int32_t AType, int32_t APosition) {
        auto* index = new THLVIndex();
        index->SetName(AName);
        index->SetIndexType(AType);
        table->Indexes().Add(index);
        auto* column = new THLVIndexColumn();
        index->IndexColumns().Add(column);
        column->SetSourceColumn(table->Columns().GetColumn(APosition));
    };
    add(u"GammaKey", HLV_INDEX_PRIMARY_KEY, 2);
    add(u"GammaName", HLV_INDEX_PLAIN, 1);
    table->SetIndexPageSize(512);
    return table;
}

void InsertIndexed(TOpenTable& ATable, const String& AName, int32_t AAmount)
{
    std::unique_ptr<THLVRowsetRow> row = ATable.Rows()->CreateNewRow();
    THLVRowsetRowValues values(ATable.Rows(), false);
    values.SetRow(row.get());
    values.Items(1)->SetAsString(AName);
    values.Items(2)->SetAsInteger(AAmount);
    int32_t number = 0, version = 0, counter = 0;
    ATable.Manager->InsertRow(values, number, version, counter, false);
}

struct TFault {
    THLVFaultKind Kind = fkNone;
    int64_t Number = 0;
    bool StopAfter = false;
};

// The writer's body: commits from ANextK on, writing each acknowledged k to AAckFd.
int RunWriter(const std::string& AFolder, int32_t ANextK, int AAckFd, TFault AFault, uint32_t ASeed)
{
    THLVFaultOSFileManager files;
    files.Initialize();
    TTableEnvironment env(AFolder, &files);
    auto alpha = NewTable(u"Alpha", false);
    auto beta = NewTable(u"Beta", true);
    auto gamma = NewIndexedTable();
    TOpenTable a(env, *alpha, false);
    TOpenTable b(env, *beta, false);
    TOpenTable g(env, *gamma, false);
    std::mt19937 random(ASeed);
    if (AFault.Kind != fkNone)
        files.Injector().Arm(AFault.Kind, AFault.Number, AFault.StopAfter);
    int failures = 0;
    const int32_t ready = 0;
    if (write(AAckFd, &ready, sizeof(ready)) != sizeof(ready))
        return 4;
    for (int32_t k = ANextK;; ++k) {
        TBytes notes(std::uniform_int_distribution<size_t>(0, 3000)(random), static_cast<uint8_t>(k));
        const String name = IntToStr(k);
        try {
            switch (CommitKind(k)) {
            case 0: {
                THLVTableManagers list;
                list.Add(a.Manager.get());
                list.Add(b.Manager.get());
                list.Add(g.Manager.get());
                list.StartTransaction();
                try {
                    a.Insert(name, k);
                    b.Insert(name, k, &notes);
                    InsertIndexed(g, name, k);
                    bool changes = false;
                    a.Navigator->GotoNumber(1, 0, changes);
                    a.Navigator->RowValues().Items(2)->SetAsInteger(k);
                    int32_t counter = 0;
                    a.Navigator->Update(a.Navigator->RowValues(), 1, counter);
                    a.Manager->Write(true);
                } catch (...) {
                    list.Rollback();
                    throw;
                }
                list.Commit(true);
                break;
            }
            case 1:
                a.Manager->BeginBatchUpdate();
                try {
                    for (int i = 0; i < 3; ++i)
                        a.Insert(name, k);
                } catch (...) {
                    a.Manager->AbortBatchUpdate();
                    throw;
                }
                a.Manager->EndBatchUpdate();
                break;
            default:
                if (SingleInGamma(k))
                    InsertIndexed(g, name, k);
                else
                    b.Insert(name, k, &notes, true);
                break;
            }
        } catch (const std::exception& AError) {
            if (AFault.StopAfter)
                return 3;
            // One fault fails one commit: a later failure means the failed commit left the tables unusable.
            if (++failures > 1) {
                fprintf(stderr, "commit %d failed after the fault: %s\n", k, AError.what());
                return 5;
            }
            const int32_t marker = -k;
            if (write(AAckFd, &marker, sizeof(marker)) != sizeof(marker))
                return 4;
            continue;
        }
        if (write(AAckFd, &k, sizeof(k)) != sizeof(k))
            return 4;
    }
}

// Reopens the tables and checks them; answers the highest k found. Adds failures through gtest.
int32_t CheckTables(const std::string& AFolder, const std::set<int32_t>& AAcked)
{
    TTableEnvironment env(AFolder);
    auto alpha = NewTable(u"Alpha", false);
    auto beta = NewTable(u"Beta", true);
    auto gamma = NewIndexedTable();
    TOpenTable a(env, *alpha, false);
    TOpenTable b(env, *beta, false);
    TOpenTable g(env, *gamma, false);
    std::map<int32_t, int32_t> inAlpha, inBeta, inGamma;
    int32_t counter = -1;
    for (int32_t i = 1; i <= a.Rows()->RowCount(); ++i) {
        const String row = a.Read(i);
        const auto slash = row.find(u'/');
        const int32_t amount = static_cast<int32_t>(std::stol(StringToUTF8(row.substr(slash + 1))));
        if (i == 1)
            counter = amount;
        else
            ++inAlpha[amount];
    }
    for (int32_t i = 1; i <= b.Rows()->RowCount(); ++i) {
        const String row = b.Read(i);
        ++inBeta[static_cast<int32_t>(std::stol(StringToUTF8(row.substr(row.find(u'/') + 1))))];
    }
    for (int32_t i = 1; i <= g.Rows()->LastNumber(); ++i) {
        const String row = g.Read(i);
        if (g.Navigator->Row()->Status() != HLV_ROW_DELETED)
            ++inGamma[static_cast<int32_t>(std::stol(StringToUTF8(row.substr(row.find(u'/') + 1))))];
    }
    // Every row of Gamma once in each index, in key order.
    g.Manager->CreateNavigators();
    for (int32_t n = 0; n < 2; ++n) {
        int32_t entries = 0;
        auto row = g.Rows()->CreateNewRow();
        for (bool more = g.Manager->FirstIndexRow(*row, n); more; more = g.Manager->NextIndexRow(*row, n))
            ++entries;
        EXPECT_EQ(entries, g.Rows()->RowCount()) << "index " << n;
        CheckTreeInvariants(*g.Manager->GetIndexManager(), n);
    }
    int32_t highest = 0, lastTransaction = 0;
    std::set<int32_t> present;
    for (const auto* table : {&inAlpha, &inBeta, &inGamma})
        for (const auto& [k, count] : *table)
            present.insert(k);
    for (const int32_t k : present) {
        highest = std::max(highest, k);
        const int32_t alphaCount = inAlpha.count(k) ? inAlpha[k] : 0;
        const int32_t betaCount = inBeta.count(k) ? inBeta[k] : 0;
        const int32_t gammaCount = inGamma.count(k) ? inGamma[k] : 0;
        switch (CommitKind(k)) {
        case 0:
            EXPECT_TRUE(alphaCount == 1 && betaCount == 1 && gammaCount == 1)
                << "transaction " << k << " torn " << alphaCount << " " << betaCount << " " << gammaCount;
            lastTransaction = std::max(lastTransaction, k);
            break;
        case 1:
            EXPECT_TRUE(alphaCount == 3 && betaCount == 0 && gammaCount == 0) << "batch " << k << " torn";
            break;
        default:
            EXPECT_TRUE(alphaCount == 0 && betaCount + gammaCount == 1 && (gammaCount == 1) == SingleInGamma(k))
                << "single change " << k << " torn";
            break;
        }
    }
    EXPECT_EQ(counter, lastTransaction);
    for (const int32_t k : AAcked)
        EXPECT_TRUE(present.count(k) == 1) << "acknowledged commit " << k << " lost";
    for (TOpenTable* open : {&a, &b, &g})
        open->Manager->ForEachFile([&](THLVTableFileManager& AFile) {
            bool found = false;
            EXPECT_TRUE(AFile.Verify(found, false));
            EXPECT_FALSE(found) << StringToUTF8(AFile.FullFileName());
        });
    EXPECT_TRUE(env.Session.Logs.empty()) << (env.Session.Logs.empty() ? std::string() : StringToUTF8(env.Session.Logs[0]));
    return highest;
}

void RunCrashLoop(bool AWithFaults, std::chrono::seconds ADuration)
{
    TTempDir dir{TTempDir::TInMemory()};
    {
        TTableEnvironment env(dir.Path());
        auto alpha = NewTable(u"Alpha", false);
        auto beta = NewTable(u"Beta", true);
        auto gamma = NewIndexedTable();
        TOpenTable a(env, *alpha);
        TOpenTable b(env, *beta);
        TOpenTable g(env, *gamma);
        a.Insert(u"counter", 0, nullptr, true);
    }
    // HLV_CRASH_SEED picks another sequence of kills and faults (for soak runs).
    const char* seedText = getenv("HLV_CRASH_SEED");
    std::mt19937 random(seedText != nullptr ? static_cast<uint32_t>(std::stoul(seedText)) : (AWithFaults ? 4711 : 42));
    std::set<int32_t> acked;
    int32_t nextK = 1;
    int runs = 0, kills = 0;
    bool faultSeen = false, ready = false;
    const auto end = std::chrono::steady_clock::now() + ADuration;
    // At least ten runs and a few acknowledged commits, within a bound for a very slow machine.
    const auto limit = end + std::chrono::seconds(60);
    while ((std::chrono::steady_clock::now() < end || runs < 10 || acked.size() <= 5) &&
           std::chrono::steady_clock::now() < limit) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        TFault fault;
        if (AWithFaults) {
            const THLVFaultKind kinds[] = {fkFailWrite, fkCutWrite, fkFailSync};
            fault.Kind = kinds[random() % 3];
            fault.Number = 1 + static_cast<int64_t>(random() % 60);
            fault.StopAfter = random() % 2 == 0;
        }
        const uint32_t seed = random();
        const pid_t pid = ForkChild([&] {
            close(fds[0]);
            return RunWriter(dir.Path(), nextK, fds[1], fault, seed);
        });
        close(fds[1]);
        const auto readAcks = [&](int ATimeout) {
            // Answers false at the end of the pipe or when nothing came within ATimeout ms; a negative number marks
            // the commit that the fault failed.
            pollfd poller{fds[0], POLLIN, 0};
            if (poll(&poller, 1, ATimeout) <= 0)
                return false;
            int32_t k = 0;
            if (read(fds[0], &k, sizeof(k)) != sizeof(k))
                return false;
            if (k > 0)
                acked.insert(k);
            else if (k < 0)
                faultSeen = true;
            else
                ready = true;
            return true;
        };
        // The time to the kill counts from the writer's first commit (starting a process may take long on a loaded
        // machine). With faults the kill comes only after the failed commit (or the writer's own end), so the commits
        // after a failure are always tested.
        faultSeen = false;
        ready = false;
        while (!ready && readAcks(20000)) {
        }
        if (AWithFaults)
            while (!faultSeen && readAcks(3000)) {
            }
        // Until a few commits are acknowledged each run waits for one more before the kill: on a loaded machine a
        // synced commit can take longer than the random delay, and runs would end without any.
        if (acked.size() <= 5) {
            const size_t before = acked.size();
            while (acked.size() == before && readAcks(20000)) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status))
            ++kills;
        else
            EXPECT_EQ(WEXITSTATUS(status), 3) << "the writer stopped on its own";
        while (readAcks(0)) {
        }
        close(fds[0]);
        const int32_t highest = CheckTables(dir.Path(), acked);
        if (::testing::Test::HasFailure())
            break;
        nextK = std::max(highest, acked.empty() ? 0 : *acked.rbegin()) + 1;
        ++runs;
    }
    EXPECT_GT(acked.size(), 5u);
    EXPECT_GT(kills, 0);
}

} // namespace

TEST(HLVCommitCrash, KilledWriterLeavesWholeCommits) { RunCrashLoop(false, std::chrono::seconds(6)); }

TEST(HLVCommitCrash, FailingWritesAndSyncsLeaveWholeCommits) { RunCrashLoop(true, std::chrono::seconds(4)); }

// Each write and each sync of a commit over two tables fails in turn: the failed commit is rolled back whole, and the
// single changes, batches and transactions after it are written normally (the caches do not keep what the journal
// took back).
TEST(HLVCommitFault, EveryFailedWriteOrSyncLeavesTheTablesUsable)
{
    const TBytes notes(1500, 9);
    // With stopAfter every later write and sync fails too (the journal cannot put the files back): the next change
    // after the disk came back rolls the journal back first.
    for (const bool stopAfter : {false, true})
    for (const THLVFaultKind kind : {fkFailWrite, fkCutWrite, fkFailSync})
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "fault " << int(kind) << " at " << n << (stopAfter ? " for good" : ""));
            TTempDir dir{TTempDir::TInMemory()};
            THLVFaultOSFileManager files;
            files.Initialize();
            TTableEnvironment env(dir.Path(), &files);
            auto alpha = NewTable(u"Alpha", false);
            auto beta = NewTable(u"Beta", true);
            TOpenTable a(env, *alpha);
            TOpenTable b(env, *beta);
            a.Insert(u"first", 1, nullptr, true);
            b.Insert(u"first", 1, &notes, true);

            files.Injector().Arm(kind, n, stopAfter);
            THLVTableManagers list;
            list.Add(a.Manager.get());
            list.Add(b.Manager.get());
            list.StartTransaction();
            a.Insert(u"both", 2);
            b.Insert(u"both", 2, &notes);
            bool failed = false;
            try {
                list.Commit(true);
            } catch (const std::exception&) {
                failed = true;
            }
            const bool triggered = files.Injector().Triggered();
            files.Injector().Disarm();
            EXPECT_EQ(failed, triggered);

            b.Insert(u"single", 3, &notes, true);
            a.Manager->BeginBatchUpdate();
            a.Insert(u"batch", 4);
            a.Insert(u"batch", 5);
            a.Manager->EndBatchUpdate();
            list.StartTransaction();
            a.Insert(u"again", 6);
            b.Insert(u"again", 6, &notes);
            list.Commit(true);
            // A failed commit is rolled back whole. Only a disk gone for good while the journal was being
            // invalidated (the tables already written and synced whole, the journal neither to be trusted nor to be
            // written again) may leave it whole instead.
            const int32_t committed = a.Rows()->RowCount() - 4;
            EXPECT_TRUE(committed == (failed ? 0 : 1) || (failed && stopAfter && committed == 1)) << committed;
            EXPECT_EQ(b.Rows()->RowCount(), 3 + committed);
            EXPECT_FALSE(THLVCommitJournal::Present(UTF8ToString(dir.Path())));

            TTableEnvironment reader(dir.Path());
            auto alphaR = NewTable(u"Alpha", false);
            auto betaR = NewTable(u"Beta", true);
            TOpenTable ra(reader, *alphaR, false);
            TOpenTable rb(reader, *betaR, false);
            EXPECT_EQ(ra.Rows()->RowCount(), 4 + committed);
            EXPECT_EQ(rb.Rows()->RowCount(), 3 + committed);
            EXPECT_EQ(ra.Read(ra.Rows()->RowCount()), u"again/6");
            EXPECT_EQ(rb.Read(rb.Rows()->RowCount() - 1), u"single/3");
            for (TOpenTable* open : {&ra, &rb})
                open->Manager->ForEachFile([&](THLVTableFileManager& AFile) {
                    bool found = false;
                    EXPECT_TRUE(AFile.Verify(found, false));
                    EXPECT_FALSE(found);
                });
            if (!triggered || ::testing::Test::HasFailure())
                break;
        }
}

// A transaction that changes every other row of a large table: its journal is longer than the piece the commit
// writes at a time, and the row file is written in long runs over the unchanged rows between. Each write and sync
// fails in turn (with stopAfter every later one too, so that the next opener rolls the journal back): every row is
// as before the commit, or every changed row is changed.
TEST(HLVCommitFault, AFailedCommitOfScatteredRowsIsRolledBackWhole)
{
    constexpr int32_t Rows = 32000;
    TTempDir source{TTempDir::TInMemory()};
    {
        TTableEnvironment env(source.Path());
        auto alpha = NewTable(u"Alpha", false);
        TOpenTable a(env, *alpha);
        a.Manager->BeginBatchUpdate();
        for (int32_t i = 1; i <= Rows; ++i)
            a.Insert(u"row", i);
        a.Manager->EndBatchUpdate();
    }
    // Answers whether the changed rows are changed (after checking that the commit is whole or absent).
    const auto changedWhole = [&](const std::string& AFolder) {
        TTableEnvironment reader(AFolder);
        auto alpha = NewTable(u"Alpha", false);
        TOpenTable a(reader, *alpha, false);
        EXPECT_EQ(a.Rows()->RowCount(), Rows);
        int32_t changed = 0, other = 0;
        for (int32_t i = 1; i <= Rows; ++i) {
            const String row = a.Read(i);
            if (i % 2 == 1 && row == u"row/" + IntToStr(-i))
                ++changed;
            else if (row != u"row/" + IntToStr(i))
                ++other;
        }
        EXPECT_EQ(other, 0);
        EXPECT_TRUE(changed == 0 || changed == Rows / 2) << changed << " rows changed";
        a.Manager->ForEachFile([&](THLVTableFileManager& AFile) {
            bool found = false;
            EXPECT_TRUE(AFile.Verify(found, false));
            EXPECT_FALSE(found);
        });
        return changed > 0;
    };
    for (const bool stopAfter : {false, true})
        for (const THLVFaultKind kind : {fkFailWrite, fkCutWrite, fkFailSync})
            for (int64_t n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << "fault " << int(kind) << " at " << n << (stopAfter ? " for good" : ""));
                TTempDir dir{TTempDir::TInMemory()};
                std::filesystem::copy(source.Path(), dir.Path(), std::filesystem::copy_options::recursive |
                                                                     std::filesystem::copy_options::overwrite_existing);
                bool failed = false, triggered = false;
                {
                    THLVFaultOSFileManager files;
                    files.Initialize();
                    TTableEnvironment env(dir.Path(), &files);
                    auto alpha = NewTable(u"Alpha", false);
                    TOpenTable a(env, *alpha, false);
                    a.Manager->StartTransaction();
                    for (int32_t i = 1; i <= Rows; i += 2) {
                        bool changes = false;
                        a.Navigator->GotoNumber(i, 0, changes);
                        a.Navigator->RowValues().Items(2)->SetAsInteger(-i);
                        int32_t counter = 0;
                        a.Navigator->Update(a.Navigator->RowValues(), i, counter);
                        a.Manager->Write(true);
                    }
                    files.Injector().Arm(kind, n, stopAfter);
                    try {
                        a.Manager->Commit(true);
                    } catch (const std::exception&) {
                        failed = true;
                    }
                    triggered = files.Injector().Triggered();
                    files.Injector().Disarm();
                    EXPECT_EQ(failed, triggered);
                }
                // A failed commit is rolled back whole; only a disk gone for good while the journal was being
                // invalidated (the tables written and synced whole) may leave it whole instead.
                const bool changed = changedWhole(dir.Path());
                EXPECT_TRUE(changed == !failed || (failed && stopAfter && changed));
                EXPECT_FALSE(THLVCommitJournal::Present(UTF8ToString(dir.Path())));
                if (!triggered || ::testing::Test::HasFailure())
                    break;
            }
}

namespace {

// A table with lock spaces of its own in the database lock file.
class TLockedTable : public THLVBaseTable {
public:
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override
    {
        return ALockType == ltTransaction ? 8192 : (ALockType == ltRead || ALockType == ltWrite ? 8193 : 0);
    }
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override
    {
        return ALockType == ltTransaction ? 1 : (ALockType == ltRead || ALockType == ltWrite ? 4096 : 0);
    }
    int32_t GetLockIndex(THLVLockType ALockType) const override
    {
        return ALockType == ltTransaction ? 2 : (ALockType == ltRead || ALockType == ltWrite ? 3 : -1);
    }
};

// The table "Shared" (Name Char(20), with AAmount Amount Integer, Notes BLOB) over ATable: a TLockedTable, or a
// plain table whose lock slot gives it every lock space.
std::unique_ptr<THLVBaseTable> NewLockedTable(std::unique_ptr<THLVBaseTable> ATable = std::make_unique<TLockedTable>(),
                                              bool AAmount = false)
{
    std::unique_ptr<THLVBaseTable> table = std::move(ATable);
    table->SetName(u"Shared");
    table->SetInternalName(u"Shared");
    table->Columns().SetCatalogCharacterSet(1);
    AddRowIDColumn(table->Columns());
    AddColumn(table->Columns(), u"Name", HLV_TYPE_CHAR, 20);
    if (AAmount)
        AddColumn(table->Columns(), u"Amount", HLV_TYPE_INTEGER);
    AddColumn(table->Columns(), u"Notes", HLV_TYPE_BLOB);
    table->SetCheckSum(0x2468ACE0);
    table->Validate();
    return table;
}

// Runs AWrite as a writer of the table "Shared" (with Amount) in AFolder with files, catalog and locks of its own,
// as another process opens it (the files inject faults when armed).
void AsOtherWriter(const std::string& AFolder, const std::function<void(THLVFaultOSFileManager&, TOpenTable&)>& AWrite)
{
    THLVFaultOSFileManager files;
    files.Initialize();
    TTableEnvironment writerEnv(AFolder, &files);
    TTestRoot writerCatalog(1, u"database");
    THLVDatabaseLockManager writerLocks(&writerCatalog, &files, writerEnv.Database.get());
    writerLocks.Open();
    auto writerTable = NewLockedTable(std::make_unique<TLockedTable>(), true);
    TOpenTable writer(writerEnv, *writerTable, false, &writerLocks);
    AWrite(files, writer);
}

} // namespace

TEST(HLVTableOpen, TwoProcessesCreateTheFilesOnce)
{
    for (int round = 0; round < 3; ++round) {
        TTempDir dir;
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < 2; ++i)
            children.push_back(ForkChild([&] {
                close(go[1]);
                char signal = 0;
                if (read(go[0], &signal, 1) != 1)
                    return 200;
                TTableEnvironment env(dir.Path());
                TTestRoot catalog(1, u"database");
                THLVDatabaseLockManager locks(&catalog, env.Database->FileManager(), env.Database.get());
                locks.Open();
                auto table = NewLockedTable();
                TTestTableManager manager(env.Database.get(), table.get());
                manager.SetLockManager(&locks);
                manager.CreateFileManagers();
                manager.OpenOrCreateFiles();
                int created = 0;
                for (const String& line : env.Session.Events)
                    created += line.find(u"automatically created") != String::npos ? 1 : 0;
                return created;
            }));
        close(go[0]);
        ASSERT_EQ(write(go[1], "xx", 2), 2);
        close(go[1]);
        const int first = WaitChild(children[0]);
        const int second = WaitChild(children[1]);
        // Rows and BLOBs: one process created both files, the other opened them.
        EXPECT_TRUE((first == 2 && second == 0) || (first == 0 && second == 2)) << first << " " << second;
        TTableEnvironment env(dir.Path());
        auto table = NewLockedTable();
        TOpenTable open(env, *table, false);
        EXPECT_EQ(open.Rows()->RowCount(), 0);
    }
}

namespace {

// A table manager that counts its initializations and finalizations, may refuse to initialize, may stay open while
// unused, and may open its own table again while it is being opened (as a foreign-key cycle does).
class TCountedTableManager : public TTestTableManager {
public:
    using TTestTableManager::TTestTableManager;
    bool CanKeepOpen() override { return KeepOpenWanted; }
    void InitializeObject() override
    {
        ++Initializations;
        if (FailInitialize)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"refused"});
    }
    void FinalizeObject() override { ++Finalizations; }
    void OpenReferencedObjects() override
    {
        if (Cycle != nullptr)
            Cycle->Open(Table(), ltShared);
    }
    bool KeepOpenWanted = false;
    bool FailInitialize = false;
    int Initializations = 0;
    int Finalizations = 0;
    THLVSchemaObjectManagers* Cycle = nullptr;
};

class TCountedManagers : public THLVSchemaObjectManagers {
public:
    TCountedManagers(THLVDatabaseManager* ADatabase, THLVLockManager* ALocks)
        : THLVSchemaObjectManagers(ADatabase), FLocks(ALocks)
    {
    }
    TCountedManagers(const TCountedManagers&) = delete;
    TCountedManagers& operator=(const TCountedManagers&) = delete;
    bool NextFails = false;

protected:
    THLVSchemaObjectManager* CreateManager(THLVPrivilegedSchemaObject* AObject) override
    {
        auto* manager = new TCountedTableManager(DatabaseManager(), static_cast<THLVBaseTable*>(AObject));
        manager->SetLockManager(FLocks);
        manager->FailInitialize = NextFails;
        return manager;
    }

private:
    THLVLockManager* FLocks;
};

} // namespace

// Counted opens of a table through the managers' list: the object lock, keep-open, a failing first open and an open
// nested in the table's own open.
TEST(HLVSchemaObjectManagers, OpensAreCountedAndLockTheTable)
{
    TTempDir dir;
    TTableEnvironment env(dir.Path());
    TTestRoot catalog(1, u"database");
    THLVDatabaseLockManager locks(&catalog, env.Database->FileManager(), env.Database.get());
    locks.Open();
    auto slotted = std::make_unique<THLVBaseTable>();
    slotted->SetLockSlot(1);
    auto table = NewLockedTable(std::move(slotted));
    TCountedManagers managers(env.Database.get(), &locks);
    const auto locked = [&](THLVLockState AState) { return LockStateIncluded(table->LockState(), AState); };

    // Two opens and one close leave the table open, initialized and shared-locked; the second close closes it.
    auto* manager = static_cast<TCountedTableManager*>(managers.Open(table.get(), ltShared));
    EXPECT_EQ(managers.Open(table.get(), ltShared), manager);
    EXPECT_EQ(table->ManagerHandle(), manager->Handle());
    EXPECT_EQ(manager->UseCount(), 2);
    EXPECT_TRUE(locked(lsSharedLocked));
    ASSERT_NE(manager->GetRowsetManager(), nullptr);
    EXPECT_TRUE(manager->Exists());
    manager->Close(false, true, true);
    EXPECT_TRUE(manager->Opened());
    EXPECT_TRUE(manager->Initialized());
    EXPECT_EQ(manager->Finalizations, 0);
    manager->Close(false, true, true);
    EXPECT_FALSE(manager->Opened());
    EXPECT_EQ(manager->Finalizations, 1);
    EXPECT_EQ(manager->GetRowsetManager(), nullptr);
    EXPECT_FALSE(locked(lsSharedLocked));

    // Kept open: the last close only finalizes; the next open for an exclusive lock gives up the shared lock first
    // and initializes the table again.
    manager->KeepOpenWanted = true;
    managers.Open(table.get(), ltShared);
    manager->Close(false, true, true);
    EXPECT_TRUE(manager->Opened());
    EXPECT_FALSE(manager->Initialized());
    EXPECT_TRUE(locked(lsSharedLocked));
    managers.Open(table.get(), ltExclusive);
    EXPECT_TRUE(locked(lsExclusiveLocked));
    EXPECT_FALSE(locked(lsSharedLocked));
    EXPECT_TRUE(manager->Initialized());
    EXPECT_EQ(manager->Initializations, 3);
    // Exclusively locked, it no longer stays open: its last close closes it and releases the exclusive lock.
    manager->Close(false, true, true);
    EXPECT_FALSE(manager->Opened());
    EXPECT_FALSE(locked(lsExclusiveLocked));

    // CloseAll counts a manager with two uses down by one.
    managers.Open(table.get(), ltShared);
    managers.Open(table.get(), ltShared);
    managers.CloseAll();
    EXPECT_EQ(manager->UseCount(), 1);
    EXPECT_TRUE(manager->Opened());
    managers.Remove(table.get());
    EXPECT_EQ(table->ManagerHandle(), 0);
    EXPECT_EQ(managers.Count(), 0);
    EXPECT_FALSE(locked(lsSharedLocked));

    // A first open whose initialization fails leaves nothing behind: no manager, no lock.
    managers.NextFails = true;
    EXPECT_EQ(EngineErrorOf([&] { managers.Open(table.get(), ltShared); }).substr(0, 3), "900");
    managers.NextFails = false;
    EXPECT_EQ(managers.Get(table.get(), false), nullptr);
    EXPECT_EQ(table->ManagerHandle(), 0);
    EXPECT_FALSE(locked(lsSharedLocked));

    // An open of the table while it is being opened is counted, not opened or locked again.
    manager = static_cast<TCountedTableManager*>(managers.Get(table.get(), true));
    manager->Cycle = &managers;
    managers.Open(table.get(), ltShared);
    EXPECT_EQ(manager->Initializations, 1);
    EXPECT_EQ(manager->UseCount(), 2);
    manager->Cycle = nullptr;
    managers.RemoveAllUnused();
    EXPECT_EQ(managers.Count(), 1);
    manager->CloseCompletely();
    managers.RemoveAllUnused();
    EXPECT_EQ(managers.Count(), 0);
    EXPECT_FALSE(locked(lsSharedLocked));
}

TEST(HLVTableOpen, BatchesAndTransactionsWriteNothingBeforeTheirEnd)
{
    TTempDir dir;
    TTableEnvironment writer(dir.Path());
    TTableEnvironment reader(dir.Path());
    auto tableW = NewTable(u"Stock", true);
    auto tableR = NewTable(u"Stock", true);
    TOpenTable w(writer, *tableW);
    TOpenTable r(reader, *tableR, false);
    const auto rowsSeen = [&] {
        r.Manager->CheckForChanges(false);
        return r.Rows()->RowCount();
    };
    const TBytes notes(2000, 7);

    w.Manager->BeginBatchUpdate();
    EXPECT_TRUE(w.Manager->InBatchUpdate());
    w.Insert(u"a", 1, &notes, true);
    w.Insert(u"b", 2, &notes, true);
    EXPECT_EQ(rowsSeen(), 0);
    w.Manager->FlushBatchUpdate(); // the batch stays open
    EXPECT_EQ(rowsSeen(), 2);
    w.Insert(u"c", 3, &notes, true);
    EXPECT_EQ(rowsSeen(), 2);
    w.Manager->EndBatchUpdate();
    EXPECT_FALSE(w.Manager->InBatchUpdate());
    EXPECT_EQ(rowsSeen(), 3);

    w.Manager->BeginBatchUpdate();
    w.Insert(u"dropped", 4, &notes, true);
    w.Manager->AbortBatchUpdate();
    EXPECT_EQ(w.Rows()->RowCount(), 3);
    EXPECT_EQ(rowsSeen(), 3);

    THLVTableManagers list;
    list.Add(w.Manager.get());
    list.StartTransaction();
    w.Insert(u"d", 5, &notes, true);
    EXPECT_EQ(rowsSeen(), 3);
    list.Rollback();
    EXPECT_EQ(w.Rows()->RowCount(), 3);
    list.StartTransaction();
    w.Insert(u"e", 6, &notes, true);
    list.Commit(false);
    EXPECT_EQ(rowsSeen(), 4);
    EXPECT_EQ(r.Read(4), u"e/6");
    // No commit left a journal behind (the file the writer keeps between its commits holds none).
    EXPECT_FALSE(THLVCommitJournal::Present(UTF8ToString(dir.Path())));
}

// A reader with the table "Shared" (with Amount) open under the database's lock manager, in a folder of its own.
struct TSharedReader {
    TTempDir Dir;
    TTableEnvironment Env{Dir.Path()};
    TTestRoot Catalog{1, u"database"};
    THLVDatabaseLockManager Locks{&Catalog, Env.Database->FileManager(), Env.Database.get()};
    std::unique_ptr<THLVBaseTable> Table = OpenLocks(NewLockedTable(std::make_unique<TLockedTable>(), true));
    TOpenTable Reader{Env, *Table, true, &Locks};

    std::unique_ptr<THLVBaseTable> OpenLocks(std::unique_ptr<THLVBaseTable> ATable)
    {
        Locks.Open();
        return ATable;
    }
};

// The change word of a database's table files (THLVTableFileManager::FilesChangeWord) against a writer killed right
// after a header write of its commit, before the raise that follows the write. The word was raised before the write
// as well, so a reader whose caches are warm and whose word is remembered reads the header next time: after the
// first header write (marked Writing) it refuses to read on from under the cut-off flush, after the last one it sees
// the new row. The next opener rolls the hot journal of the cut-off flush back, and the reader sees that too; after
// the last write every byte of the commit is in the file, the journal says so and the opener keeps the commit.
TEST(HLVChangeWord, AWriterKilledRightAfterAHeaderWriteIsSeen)
{
    // The row file's writes of a one-row commit: 1 the header marked Writing, 2 the buffer, 3 the final header.
    for (const int64_t write : {1, 3}) {
        SCOPED_TRACE(write);
        TSharedReader shared;
        TTempDir& dir = shared.Dir;
        TTableEnvironment& env = shared.Env;
        THLVDatabaseLockManager& locks = shared.Locks;
        TOpenTable& reader = shared.Reader;
        reader.Insert(u"first", 1, nullptr, true);
        EXPECT_EQ(reader.Read(1), u"first/1");
        const auto headerReads = [&] {
            int64_t reads = 0;
            reader.Manager->ForEachFile([&](THLVTableFileManager& AFile) { reads += AFile.HeaderReads(); });
            return reads;
        };
        // The first check reads the headers that the other files' writes made stale (the word is the database's);
        // with nothing written since, the next one reads none.
        EXPECT_FALSE(reader.Manager->CheckForChanges(false));
        const int64_t before = headerReads();
        EXPECT_TRUE(reader.Manager->FilesUnchanged());
        EXPECT_FALSE(reader.Manager->CheckForChanges(false));
        EXPECT_EQ(headerReads(), before);

        const pid_t child = ForkChild([&] {
            AsOtherWriter(dir.Path(), [&](THLVFaultOSFileManager& files, TOpenTable& writer) {
                files.Injector().SetFileFilter(writer.Rows()->FullFileName());
                files.Injector().Arm(fkExitAfterWrite, write);
                writer.Insert(u"second", 2, nullptr, true);
            });
            return 0;
        });
        ASSERT_EQ(WaitChild(child), THLVFaultInjector::ExitAfterWriteCode);
        EXPECT_FALSE(reader.Manager->FilesUnchanged());
        if (write == 1)
            EXPECT_EQ(EngineErrorOf([&] { reader.Manager->CheckForChanges(false); }),
                      "100 There is an error in the metadata for the table Shared (A write operation did not complete "
                      "and a repair is required)");
        else {
            EXPECT_TRUE(reader.Manager->CheckForChanges(false));
            EXPECT_EQ(reader.Rows()->RowCount(), 2);
            EXPECT_EQ(reader.Read(2), u"second/2");
        }

        // The next opener of the table rolls the journal of the cut-off commit back and deletes that of the whole one.
        const bool whole = write == 3;
        {
            auto again = NewLockedTable(std::make_unique<TLockedTable>(), true);
            TTestTableManager opener(env.Database.get(), again.get());
            opener.SetLockManager(&locks);
            opener.CreateFileManagers();
            opener.OpenOrCreateFiles();
            EXPECT_EQ(opener.GetRowsetManager()->RowCount(), whole ? 2 : 1);
        }
        if (!whole) {
            EXPECT_FALSE(reader.Manager->FilesUnchanged());
        }
        reader.Manager->CheckForChanges(false);
        EXPECT_EQ(reader.Rows()->RowCount(), whole ? 2 : 1);
        EXPECT_EQ(reader.Read(1), u"first/1");
        EXPECT_FALSE(THLVCommitJournal::Present(UTF8ToString(dir.Path())));
    }
}

// A check for changes made without a lock (whether a query's result is still current) may read a header while
// another session flushes it: the header is marked Writing until that flush ends. The check waits for the mark to go
// instead of calling the table damaged (a mark that stays is an interrupted write, as above). Here the mark is a
// killed writer's, and the next opener's roll-back of its commit clears it while the reader checks.
TEST(HLVChangeWord, AHeaderMarkedWritingForAWhileIsWaitedFor)
{
    TSharedReader shared;
    TTempDir& dir = shared.Dir;
    TTableEnvironment& env = shared.Env;
    THLVDatabaseLockManager& locks = shared.Locks;
    TOpenTable& reader = shared.Reader;
    reader.Insert(u"first", 1, nullptr, true);
    EXPECT_FALSE(reader.Manager->CheckForChanges(false));
    const pid_t child = ForkChild([&] {
        AsOtherWriter(dir.Path(), [&](THLVFaultOSFileManager& files, TOpenTable& writer) {
            files.Injector().SetFileFilter(writer.Rows()->FullFileName());
            files.Injector().Arm(fkExitAfterWrite, 1);
            writer.Insert(u"second", 2, nullptr, true);
        });
        return 0;
    });
    ASSERT_EQ(WaitChild(child), THLVFaultInjector::ExitAfterWriteCode);
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto again = NewLockedTable(std::make_unique<TLockedTable>(), true);
        TTestTableManager manager(env.Database.get(), again.get());
        manager.SetLockManager(&locks);
        manager.CreateFileManagers();
        manager.OpenOrCreateFiles();
    });
    EXPECT_EQ(EngineErrorOf([&] { reader.Manager->CheckForChanges(false); }), "no error");
    opener.join();
    reader.Manager->CheckForChanges(false);
    EXPECT_EQ(reader.Rows()->RowCount(), 1);
    EXPECT_EQ(reader.Read(1), u"first/1");
}

namespace {

// A database folder whose shared table (its locks in the database lock file) is open and holds the row "first/1".
struct TSharedTable {
    TSharedTable()
        : Env(Dir.Path()), Catalog(1, u"database"), Locks(&Catalog, Env.Database->FileManager(), Env.Database.get())
    {
        Locks.Open();
        Table = NewLockedTable(std::make_unique<TLockedTable>(), true);
        Open = std::make_unique<TOpenTable>(Env, *Table, true, &Locks);
        Open->Insert(u"first", 1, nullptr, true);
    }
    String Folder() const { return UTF8ToString(Dir.Path()); }
    // How many journal files (complete or not) the folder holds, besides the file this process keeps between its
    // commits while that holds no complete journal.
    size_t Journals() const
    {
        const std::string own = "HLVCommit_" + std::to_string(getpid()) + "_";
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".HLVJnl" && extension != ".HLVJtmp")
                continue;
            if (extension == ".HLVJnl" && entry.path().filename().string().starts_with(own)) {
                char head[8] = {};
                std::ifstream file(entry.path(), std::ios::binary);
                if (!file.read(head, 8) || (std::string(head, 8) != "HLVJRNL1" && std::string(head, 8) != "HLVJRNL2"))
                    continue;
            }
            ++count;
        }
        return count;
    }
    TTempDir Dir;
    TTableEnvironment Env;
    TTestRoot Catalog;
    THLVDatabaseLockManager Locks;
    std::unique_ptr<THLVBaseTable> Table;
    std::unique_ptr<TOpenTable> Open;
};

// The shared table opened anew, as by its next opener; answers its rows as "name/amount", after checking its files.
std::vector<String> RowsOfReopened(TSharedTable& AShared)
{
    auto table = NewLockedTable(std::make_unique<TLockedTable>(), true);
    TTestTableManager manager(AShared.Env.Database.get(), table.get());
    manager.SetLockManager(&AShared.Locks);
    manager.CreateFileManagers();
    manager.OpenOrCreateFiles();
    std::vector<String> rows;
    THLVRowsetNavigator navigator(manager.GetRowsetManager());
    for (int32_t i = 1; i <= manager.GetRowsetManager()->RowCount(); ++i) {
        bool changes = false;
        navigator.GotoNumber(i, 0, changes);
        rows.push_back(navigator.RowValues().Items(1)->AsString() + u"/" +
                       navigator.RowValues().Items(2)->AsString());
    }
    manager.ForEachFile([&](THLVTableFileManager& AFile) {
        bool found = false;
        EXPECT_TRUE(AFile.Verify(found, false));
        EXPECT_FALSE(found) << StringToUTF8(AFile.FullFileName());
    });
    return rows;
}

} // namespace

// A writer process dies after each write of its commit in turn (the journal's, then the table files') while another
// process already has the table open. That process brings the table up to date as it does for every statement (see
// THLVLocalDatabaseManager::OpenTableManager) and sees the rows from before the dead commit, whole; its own next
// change (a single change, a transaction or a batch) rolls the hot journal back before it writes, so the next opener
// finds its commit whole rather than rolling the dead writer's journal back over it.
TEST(HLVCommitCrash, AProcessWithTheTableOpenSeesNoTornCommitOfAKilledWriter)
{
    enum TStart { sSingle, sTransaction, sBatch };
    bool completed = false;
    int64_t completedAt = 0, wholeAt = 0;
    for (int64_t write = 1; !completed && write <= 30; ++write) {
        SCOPED_TRACE(testing::Message() << "killed after write " << write);
        TSharedTable shared;
        TOpenTable& survivor = *shared.Open;
        EXPECT_EQ(survivor.Read(1), u"first/1");

        const pid_t child = ForkChild([&] {
            AsOtherWriter(shared.Dir.Path(), [&](THLVFaultOSFileManager& files, TOpenTable& writer) {
                files.Injector().Arm(fkExitAfterWrite, write);
                writer.Insert(u"second", 2, nullptr, true);
            });
            return 0;
        });
        const int code = WaitChild(child);
        ASSERT_TRUE(code == 0 || code == THLVFaultInjector::ExitAfterWriteCode) << code;
        completed = code == 0;
        if (completed)
            completedAt = write;

        if (!survivor.Manager->FilesUnchanged()) {
            survivor.Manager->RecoverHotJournals();
            survivor.Manager->CheckForChanges(false);
        }
        // Killed after its last write to the table (or the journal's invalidation after it) the writer leaves its
        // commit whole (checked below): the journal finds every byte of it in the file. After any earlier write the
        // commit is rolled back.
        const bool whole = completed || survivor.Rows()->RowCount() == 2;
        if (whole && !completed)
            wholeAt = write;
        const std::vector<String> expected =
            whole ? std::vector<String>{u"first/1", u"second/2"} : std::vector<String>{u"first/1"};
        ASSERT_EQ(survivor.Rows()->RowCount(), static_cast<int32_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(survivor.Read(static_cast<int32_t>(i + 1)), expected[i]);

        THLVTableManagers list;
        list.Add(survivor.Manager.get());
        switch (static_cast<TStart>(write % 3)) {
        case sSingle:
            survivor.Insert(u"third", 3, nullptr, true);
            break;
        case sTransaction:
            list.StartTransaction();
            survivor.Insert(u"third", 3);
            list.Commit(true);
            break;
        case sBatch:
            survivor.Manager->BeginBatchUpdate();
            survivor.Insert(u"third", 3);
            survivor.Manager->EndBatchUpdate();
            break;
        }
        std::vector<String> after = expected;
        after.push_back(u"third/3");
        EXPECT_EQ(RowsOfReopened(shared), after);
        EXPECT_EQ(shared.Journals(), 0u);
    }
    EXPECT_TRUE(completed);
    if (wholeAt != 0) {
        EXPECT_EQ(wholeAt + 1, completedAt);
    }
}

namespace {

// A process that rolls back the hot journals of a folder once told to (Go) and exits with how many it rolled back.
// With AWaitAfterOpen it says when it has opened a journal (Opened) and waits to be told again before it tries the
// journal's lock. Forked before the commit it is to meet, so that it knows nothing of this process's journals.
class TRecovererChild {
public:
    TRecovererChild(const std::string& AFolder, bool AWaitAfterOpen)
    {
        FPid = ForkChild([&] {
            if (FGo.Receive() != 'g')
                return 200;
            if (AWaitAfterOpen) {
                Self = this;
                THLVCommitJournal::TestHook = [](THLVCommitJournal::TStep AStep, const String&) {
                    if (AStep == THLVCommitJournal::jsRecoverOpened) {
                        Self->FOpened.Send('o');
                        Self->FGo.Receive();
                    }
                };
            }
            THLVFaultOSFileManager files;
            files.Initialize();
            return THLVCommitJournal::Recover(&files, UTF8ToString(AFolder));
        });
    }
    void Go() { FGo.Send('g'); }
    bool Opened() { return FOpened.Receive() == 'o'; }
    int Wait() { return WaitChild(FPid); }

private:
    static inline TRecovererChild* Self = nullptr;
    TPipe FGo, FOpened;
    pid_t FPid = -1;
};

// Calls AAction at AStep of this process's journals (once, or every time), for the life of the object.
class TJournalHook {
public:
    TJournalHook(THLVCommitJournal::TStep AStep, std::function<void()> AAction, bool AOnce = true)
    {
        Step = AStep;
        Action = std::move(AAction);
        Once = AOnce;
        Calls = 0;
        THLVCommitJournal::TestHook = [](THLVCommitJournal::TStep AStep, const String&) {
            if (AStep != Step)
                return;
            if (Calls++ == 0 || !Once)
                Action();
        };
    }
    ~TJournalHook() { THLVCommitJournal::TestHook = nullptr; }
    static inline THLVCommitJournal::TStep Step{};
    static inline std::function<void()> Action;
    static inline bool Once = true;
    static inline int Calls = 0;
};

} // namespace

// The windows between a journal's writer and a recoverer in another process. A commit's journal is invalidated and
// stays locked, kept for the next commit: a recoverer that comes after finds nothing to roll back, and one that
// opened the journal before its commit finished cannot take the lock and leaves the commit alone. One that deletes
// the temporary file of a writer that has not locked it yet makes the writer start its journal anew.
TEST(HLVCommitJournal, RecoverersNeverRollBackALiveOrFinishedCommit)
{
    {
        SCOPED_TRACE("recoverer between the journal's invalidation and the next commit");
        TSharedTable shared;
        TRecovererChild recoverer(shared.Dir.Path(), false);
        int restored = -1;
        TJournalHook hook(THLVCommitJournal::jsFinishing, [&] {
            recoverer.Go();
            restored = recoverer.Wait();
        });
        shared.Open->Insert(u"second", 2, nullptr, true);
        EXPECT_EQ(restored, 0);
        EXPECT_EQ(RowsOfReopened(shared), (std::vector<String>{u"first/1", u"second/2"}));
    }
    {
        SCOPED_TRACE("recoverer that opened the journal before the commit finished");
        TSharedTable shared;
        TRecovererChild recoverer(shared.Dir.Path(), true);
        bool opened = false;
        TJournalHook hook(THLVCommitJournal::jsSealed, [&] {
            recoverer.Go();
            opened = recoverer.Opened();
        });
        shared.Open->Insert(u"second", 2, nullptr, true);
        ASSERT_TRUE(opened);
        recoverer.Go();
        EXPECT_EQ(recoverer.Wait(), 0);
        EXPECT_EQ(RowsOfReopened(shared), (std::vector<String>{u"first/1", u"second/2"}));
        EXPECT_EQ(shared.Journals(), 0u);
    }
    {
        SCOPED_TRACE("recoverer that deletes a temporary journal before its writer locks it");
        TSharedTable shared;
        // A database without a kept journal file makes a new one, under a temporary name first.
        shared.Env.Database->KeptJournal().Clear();
        TRecovererChild recoverer(shared.Dir.Path(), false);
        int restored = -1;
        size_t journals = 0;
        TJournalHook hook(THLVCommitJournal::jsTemporaryCreated, [&] {
            recoverer.Go();
            restored = recoverer.Wait();
            journals = shared.Journals();
        });
        shared.Open->Insert(u"second", 2, nullptr, true);
        EXPECT_EQ(restored, 0);
        EXPECT_EQ(journals, 0u); // the recoverer took the writer's temporary file for a dead writer's
        EXPECT_EQ(TJournalHook::Calls, 2);
        EXPECT_EQ(RowsOfReopened(shared), (std::vector<String>{u"first/1", u"second/2"}));
        EXPECT_EQ(shared.Journals(), 0u);
    }
}

// A hot journal named as older versions named theirs (HLVCommit_<process>_<number>.HLVJnl) is rolled back the same
// way: a writer whose journal bears such a name dies with its row written and its final header not.
TEST(HLVCommitCrash, AHotJournalOfAnOlderVersionIsRolledBack)
{
    TSharedTable shared;
    TOpenTable& survivor = *shared.Open;
    const pid_t child = ForkChild([&] {
        AsOtherWriter(shared.Dir.Path(), [&](THLVFaultOSFileManager& files, TOpenTable& writer) {
            THLVCommitJournal::TestHook = [](THLVCommitJournal::TStep AStep, const String& AFileName) {
                if (AStep == THLVCommitJournal::jsSealed)
                    std::filesystem::rename(StringToUTF8(AFileName),
                                            StringToUTF8(hlv::ExtractFileDir(AFileName)) + "/HLVCommit_99999_1.HLVJnl");
            };
            // The row file's writes: 1 the header marked Writing, 2 the buffer, 3 the final header.
            files.Injector().SetFileFilter(writer.Rows()->FullFileName());
            files.Injector().Arm(fkExitAfterWrite, 2);
            writer.Insert(u"second", 2, nullptr, true);
        });
        return 0;
    });
    ASSERT_EQ(WaitChild(child), THLVFaultInjector::ExitAfterWriteCode);
    ASSERT_TRUE(std::filesystem::exists(shared.Dir.Path() + "/HLVCommit_99999_1.HLVJnl"));
    ASSERT_FALSE(survivor.Manager->FilesUnchanged());
    survivor.Manager->RecoverHotJournals();
    survivor.Manager->CheckForChanges(false);
    EXPECT_EQ(survivor.Rows()->RowCount(), 1);
    EXPECT_EQ(shared.Journals(), 0u);
    EXPECT_EQ(RowsOfReopened(shared), std::vector<String>{u"first/1"});
}

// A journal file kept by a writer whose earlier commit was larger holds the next, shorter journal at its start (its
// length in its head, the earlier one's rest after it): hot, it is rolled back as any other. The first commit
// changes a stored row (its old bytes go to the journal), the second only appends one and the writer dies with the
// row written and its final header not.
TEST(HLVCommitCrash, AShorterJournalInALongerKeptFileIsRolledBack)
{
    TSharedTable shared;
    const pid_t child = ForkChild([&] {
        AsOtherWriter(shared.Dir.Path(), [&](THLVFaultOSFileManager& files, TOpenTable& writer) {
            bool changes = false;
            writer.Navigator->GotoNumber(1, 0, changes);
            writer.Navigator->RowValues().Items(2)->SetAsInteger(7);
            int32_t counter = 0;
            writer.Navigator->Update(writer.Navigator->RowValues(), 1, counter);
            writer.Manager->Write(true);
            // The row file's writes: 1 the header marked Writing, 2 the buffer, 3 the final header.
            files.Injector().SetFileFilter(writer.Rows()->FullFileName());
            files.Injector().Arm(fkExitAfterWrite, 2);
            writer.Insert(u"second", 2, nullptr, true);
        });
        return 0;
    });
    ASSERT_EQ(WaitChild(child), THLVFaultInjector::ExitAfterWriteCode);
    EXPECT_EQ(RowsOfReopened(shared), std::vector<String>{u"first/7"});
    EXPECT_EQ(shared.Journals(), 0u);
}

// The journal file a database keeps between commits is checked before each commit: one that someone deleted is not
// written (a journal no recoverer could find), the commit makes a new one.
TEST(HLVCommitJournal, AKeptFileThatWasDeletedIsMadeAnew)
{
    TSharedTable shared;
    const std::string own = "HLVCommit_" + std::to_string(getpid()) + "_";
    const auto kept = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(shared.Dir.Path()))
            if (entry.path().filename().string().starts_with(own))
                files.push_back(entry.path());
        return files;
    };
    const std::vector<std::filesystem::path> first = kept();
    ASSERT_EQ(first.size(), 1u);
    std::filesystem::remove(first.front());
    std::vector<std::filesystem::path> written;
    TJournalHook hook(THLVCommitJournal::jsSealed, [&] { written = kept(); });
    shared.Open->Insert(u"second", 2, nullptr, true);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written.front(), first.front());
    EXPECT_EQ(RowsOfReopened(shared), (std::vector<String>{u"first/1", u"second/2"}));
    EXPECT_EQ(kept(), written);
}

namespace {

std::string FileBytes(const std::string& APath)
{
    std::ifstream file(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void PutFileBytes(const std::string& APath, const std::string& ABytes, int64_t AOffset = -1)
{
    // At AOffset over the file as it is; without one, the file made anew.
    std::fstream file(APath, AOffset < 0 ? std::ios::binary | std::ios::out | std::ios::trunc
                                         : std::ios::binary | std::ios::in | std::ios::out);
    if (AOffset >= 0)
        file.seekp(AOffset);
    file.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
}

// Sets the amount of the shared table's first row in a transaction of its own that also appends AAppended rows;
// answers the commit's journal as it was sealed (complete, before any table file was written).
std::string SetFirstAmount(TOpenTable& ATable, int32_t AAmount, int32_t AAppended = 0)
{
    static std::string sealed;
    sealed.clear();
    THLVCommitJournal::TestHook = [](THLVCommitJournal::TStep AStep, const String& AFileName) {
        if (AStep == THLVCommitJournal::jsSealed)
            sealed = FileBytes(StringToUTF8(AFileName));
    };
    THLVTableManagers list;
    list.Add(ATable.Manager.get());
    list.StartTransaction();
    for (int32_t i = 0; i < AAppended; ++i)
        ATable.Insert(u"more", i);
    bool changes = false;
    ATable.Navigator->GotoNumber(1, 0, changes);
    ATable.Navigator->RowValues().Items(2)->SetAsInteger(AAmount);
    int32_t counter = 0;
    ATable.Navigator->Update(ATable.Navigator->RowValues(), 1, counter);
    ATable.Manager->Write(true);
    list.Commit(true);
    THLVCommitJournal::TestHook = nullptr;
    return sealed;
}

} // namespace

// A commit's journal is invalidated without a sync: a power loss may bring it back, complete, after the commit
// returned. It tells the files' states after its commit, so a recoverer that finds them there deletes it without
// restoring anything. Modelled by the journal's bytes as sealed put back under a dead writer's name once the commit
// returned (alone; then beside a later commit's journal over the same row, whose row reached the file and whose
// header did not, as a power loss may leave them). Journals found together are taken latest first, whichever the
// folder lists first: the later, unfinished commit is rolled back and the earlier one stays. A later commit too large
// for its journal to hold the files' states is placed by the counter in its header's before-image.
TEST(HLVCommitCrash, AFinishedCommitsJournalBroughtBackKeepsItsCommit)
{
    {
        SCOPED_TRACE("alone");
        TSharedTable shared;
        const std::string journal = SetFirstAmount(*shared.Open, 7);
        ASSERT_EQ(journal.substr(0, 8), "HLVJRNL2");
        ASSERT_EQ(journal[16], 1); // the files' states after the commit
        PutFileBytes(shared.Dir.Path() + "/HLVCommit_99999_1.HLVJnl", journal);
        EXPECT_EQ(RowsOfReopened(shared), std::vector<String>{u"first/7"});
        EXPECT_EQ(shared.Journals(), 0u);
    }
    for (const int32_t laterAppends : {0, static_cast<int32_t>(THLVTableFileManager::MaxAfterImageBuffers) + 1})
    for (const bool laterFirst : {false, true}) {
        SCOPED_TRACE(testing::Message() << (laterFirst ? "the later journal made first" : "the earlier made first")
                                        << ", the later commit appending " << laterAppends);
        TSharedTable shared;
        const std::string rowFile = StringToUTF8(shared.Open->Rows()->FullFileName());
        // The earlier commit also appends a row that the later one leaves alone.
        const std::string earlier = SetFirstAmount(*shared.Open, 7, 1);
        const std::string headerAfterEarlier =
            FileBytes(rowFile).substr(0, static_cast<size_t>(shared.Open->Rows()->AvailableHeaderSize()));
        const std::string later = SetFirstAmount(*shared.Open, 9, laterAppends);
        ASSERT_EQ(later[16], laterAppends > 0 ? 0 : 1);
        ASSERT_EQ(RowsOfReopened(shared).front(), u"first/9");
        PutFileBytes(rowFile, headerAfterEarlier, 0);
        const std::string folder = shared.Dir.Path() + "/";
        for (const std::string* journal : laterFirst ? std::vector{&later, &earlier} : std::vector{&earlier, &later})
            PutFileBytes(folder + (journal == &earlier ? "HLVCommit_99999_1.HLVJnl" : "HLVCommit_99999_2.HLVJnl"),
                         *journal);
        EXPECT_EQ(RowsOfReopened(shared), (std::vector<String>{u"first/7", u"more/0"}));
        EXPECT_EQ(shared.Journals(), 0u);
    }
}
