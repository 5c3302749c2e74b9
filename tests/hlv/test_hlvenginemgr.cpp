// The engine manager (file managers, session table, time stamps, slow statements), progress, store files and the
// session base (events, settings, store-file copies).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstoremgr.h"
#include "tests/hlv/hlvstoragetest.h"

using namespace hlv;
using hlvtest::EngineErrorOf;

namespace {

class TRegisteredSession : public THLVEngineSessionManager {
public:
    TRegisteredSession(THLVEngineManager* AEngine, bool AAcquireLock) : THLVEngineSessionManager(AEngine, AAcquireLock)
    {
        JoinSessionLoops();
    }
    bool IncludeInSessionLoop() override { return Included; }
    void RowLockingChanged() override { ++Changes; }
    bool Included = true;
    int32_t Changes = 0;
};

// A session whose own part is torn down in its destructor: asked anything by a walk after that point, it counts a
// fault (and under TSan the walk's virtual call would race with the destructor's vtable switch).
class TDyingSession : public THLVEngineSessionManager {
public:
    TDyingSession(THLVEngineManager* AEngine, std::atomic<int32_t>& AFaults)
        : THLVEngineSessionManager(AEngine, false), FFaults(AFaults)
    {
        JoinSessionLoops();
    }
    ~TDyingSession() override
    {
        LeaveSessionLoops();
        FDying.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(50)); // give a walk the time to meet it
    }
    bool IncludeInSessionLoop() override
    {
        if (FDying.load())
            FFaults.fetch_add(1);
        return true;
    }

private:
    std::atomic<int32_t>& FFaults;
    std::atomic<bool> FDying{false};
};

// A session whose own part is built slowly in its constructor: asked anything by a walk before it is finished, it
// counts a fault. Joining the walks first in the constructor (as a session did when it joined them in the base
// constructor) makes the walks meet it half-built.
class TBuildingSession : public THLVEngineSessionManager {
public:
    TBuildingSession(THLVEngineManager* AEngine, std::atomic<int32_t>& AFaults)
        : THLVEngineSessionManager(AEngine, false), FFaults(AFaults)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(50)); // give a walk the time to meet it
        FBuilt.store(true);
        JoinSessionLoops();
    }
    ~TBuildingSession() override { LeaveSessionLoops(); }
    bool IncludeInSessionLoop() override
    {
        if (!FBuilt.load())
            FFaults.fetch_add(1);
        return true;
    }

private:
    std::atomic<int32_t>& FFaults;
    std::atomic<bool> FBuilt{false};
};

// The sessions one walk over the table meets. Each step asks the sessions it passes IncludeInSessionLoop under the
// engine's read lock; the walk keeps no session beyond that, as nothing stops another thread from deleting it later.
int64_t Walk(THLVEngineManager& AEngine)
{
    int32_t handle = 0;
    int64_t met = 0;
    THLVEngineSessionManager* session = nullptr;
    while (AEngine.NextSessionManager(handle, session, 0, false, 0))
        ++met;
    return met;
}

// Runs AWork(0) and AWork(1) on two threads while two more walk the table again and again; returns the sessions
// the walks met.
int64_t WhileWalking(THLVEngineManager& AEngine, const std::function<void(int)>& AWork)
{
    std::atomic<bool> stop{false};
    std::atomic<int64_t> visits{0};
    std::vector<std::thread> walkers;
    for (int i = 0; i < 2; ++i)
        walkers.emplace_back([&] {
            while (!stop.load())
                visits.fetch_add(Walk(AEngine));
        });
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
        workers.emplace_back(AWork, i);
    for (auto& t : workers)
        t.join();
    stop.store(true);
    for (auto& t : walkers)
        t.join();
    return visits.load();
}

} // namespace

TEST(HLVEngineManager, TimeStampsRiseStrictly)
{
    THLVEngineManager engine;
    int64_t last = engine.GetNextTimeStamp();
    for (int i = 0; i < 5000; ++i) {
        const int64_t next = engine.GetNextTimeStamp();
        ASSERT_GT(next, last);
        last = next;
    }
    engine.SetTimeStamp(last + 1000000);
    EXPECT_EQ(engine.GetNextTimeStamp(), last + 1000001);
    engine.SetTimeStamp(5); // older: no change
    EXPECT_EQ(engine.GetNextTimeStamp(), last + 1000002);
}

TEST(HLVEngineManager, FileManagerChoice)
{
    THLVEngineManager engine;
    THLVFileManager* memory = engine.MemoryFileManager();
    THLVFileManager* memoryDatabases = engine.MemoryDatabaseFileManager();
    THLVFileManager* disk = engine.GetFileManagerForStore();
    EXPECT_EQ(engine.GetConfigFileManager(true), memory);
    EXPECT_EQ(engine.GetConfigFileManager(false), disk);
    EXPECT_EQ(engine.GetFileManagerForDatabase(u"configuration", false), memory);
    EXPECT_EQ(engine.GetFileManagerForDatabase(u"__CURSOR__cache", false), memory);
    EXPECT_EQ(engine.GetFileManagerForDatabase(u"Sales", true), memoryDatabases);
    EXPECT_EQ(engine.GetFileManagerForDatabase(u"Sales", false), disk);

    engine.Settings().SetBufferedFileIO(true);
    THLVFileManager* buffered = engine.GetConfigFileManager(false);
    EXPECT_NE(buffered, disk);
    EXPECT_TRUE(buffered->GetExclusiveFileAccess());
    EXPECT_EQ(engine.GetFileManagerForDatabase(u"Sales", false), buffered);
    EXPECT_EQ(engine.GetFileManagerForStore(), disk); // stores never use the block cache
    engine.Open();
    EXPECT_TRUE(engine.Opened());
    EXPECT_EQ(EngineErrorOf([&] { engine.Settings().SetBufferedFileIO(false); }).substr(0, 3), "408");
    engine.Close();
    EXPECT_FALSE(engine.Opened());
}

TEST(HLVEngineManager, SessionTableUnderContention)
{
    THLVEngineManager engine;
    engine.Open();
    auto* held = new TRegisteredSession(&engine, true); // locked for its creator
    const int32_t handle = held->Handle();
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(engine.SessionManagerExists(handle));

    THLVEngineSessionManager* found = nullptr;
    const uint32_t start = THLVEnvironment::TickCount();
    EXPECT_FALSE(engine.FindSessionManager(handle + 100, found, true, 5000, false));
    EXPECT_LT(THLVEnvironment::CalcElapsedTime(start, THLVEnvironment::TickCount()), 1000u); // no waiting

    // Held by its creator: another thread waits, then 506; asked to, it cancels the holder's progress first.
    std::string error;
    std::thread other([&] { error = EngineErrorOf([&] { engine.FindSessionManager(handle, found, true, 50, false); }); });
    other.join();
    EXPECT_EQ(error, "506 Cannot lock the session manager (ID: " + std::to_string(handle) + ")");
    EXPECT_FALSE(held->ProgressAborted());
    std::thread canceller([&] { EngineErrorOf([&] { engine.FindSessionManager(handle, found, true, 50, true); }); });
    canceller.join();
    EXPECT_TRUE(held->ProgressAborted());

    // Released, it is handed out locked; a session in a progress update never is.
    held->Unlock();
    held->BeginProgressUpdate();
    EXPECT_EQ(EngineErrorOf([&] { engine.FindSessionManager(handle, found, true, 30, false); }).substr(0, 3), "506");
    held->EndProgressUpdate();
    EXPECT_FALSE(held->ProgressAborted());
    ASSERT_TRUE(engine.FindSessionManager(handle, found, true, 1000, false));
    EXPECT_EQ(found, held);
    EXPECT_FALSE(held->TryLock(0));
    // A wrong identity is refused at once.
    held->Unlock();
    EXPECT_FALSE(engine.FindSessionManager(handle, found, true, 1000, false, u"no such id"));
    EXPECT_TRUE(engine.FindSessionManager(handle, found, true, 1000, false, held->UniqueID()));
    held->Unlock();

    // Session loops skip sessions that do not take part and lock the others.
    auto* second = new TRegisteredSession(&engine, false);
    auto* skipped = new TRegisteredSession(&engine, false);
    skipped->Included = false;
    std::vector<int32_t> visited;
    engine.BeginSessionManagerLoop();
    int32_t loopHandle = 0;
    THLVEngineSessionManager* session = nullptr;
    while (engine.NextSessionManager(loopHandle, session, handle, true, 1000)) {
        visited.push_back(session->Handle());
        if (session->Handle() != handle)
            session->Unlock();
    }
    engine.EndSessionManagerLoop();
    EXPECT_EQ(visited, (std::vector<int32_t>{handle, second->Handle()}));
    delete skipped;
    delete second;
    engine.Close(); // frees the remaining session
    EXPECT_FALSE(engine.SessionManagerExists(handle));
}

// Walks over the session table run while other threads create and free sessions: a session leaves the walks before
// its own part is destroyed, so no walk calls into a half-destroyed session (run under TSan and ASan too).
TEST(HLVEngineManager, WalksNeverMeetAFreedSession)
{
    THLVEngineManager engine;
    engine.Open();
    std::atomic<int32_t> faults{0};
    // Built before the walks start (HLVEngineManager.WalksNeverMeetAHalfBuiltSession builds them during walks).
    std::vector<std::vector<std::unique_ptr<TDyingSession>>> batches(2);
    for (auto& batch : batches)
        for (int j = 0; j < 600; ++j)
            batch.push_back(std::make_unique<TDyingSession>(&engine, faults));
    const int64_t visits = WhileWalking(engine, [&](int AIndex) {
        while (!batches[AIndex].empty())
            batches[AIndex].pop_back();
    });
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(visits, 0);
    engine.Close();
}

// Walks over the session table run while other threads create sessions: a session enters the table (and gets its
// handle) in the base constructor but joins the walks only once its most-derived constructor has finished.
TEST(HLVEngineManager, WalksNeverMeetAHalfBuiltSession)
{
    THLVEngineManager engine;
    engine.Open();
    std::atomic<int32_t> faults{0};
    std::vector<std::vector<std::unique_ptr<TBuildingSession>>> batches(2);
    const int64_t visits = WhileWalking(engine, [&](int AIndex) {
        for (int j = 0; j < 600; ++j)
            batches[AIndex].push_back(std::make_unique<TBuildingSession>(&engine, faults));
    });
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(visits, 0);
    EXPECT_EQ(Walk(engine), 1200); // every finished session is met
    batches.clear();
    engine.Close();
}

TEST(HLVEngineManager, LoggedStatementsKeepTheSlowest)
{
    THLVEngineManager engine;
    THLVLoggedStatements& list = engine.LoggedStatements();
    EXPECT_EQ(list.MaxCount(), 128);
    list.SetMaxCount(3);
    for (uint32_t seconds : {5u, 9u, 7u, 6u})
        list.Add(u"u", u"p", 1, u"s", u"d", u"db", u"SELECT " + IntegerToStr(static_cast<int32_t>(seconds)),
                 seconds * 1000, 0);
    auto times = [&] {
        std::vector<uint32_t> result;
        list.BeginRead();
        for (int32_t i = 0; i < list.Count(); ++i)
            result.push_back(list.Statements(i).ExecutionTime);
        list.EndRead();
        return result;
    };
    EXPECT_EQ(times(), (std::vector<uint32_t>{9000, 7000, 6000}));
    list.Clear(8000);
    EXPECT_EQ(times(), (std::vector<uint32_t>{9000}));
    list.Add(u"u", u"p", 1, u"s", u"d", u"db", u"ALTER USER \"Joe\" PASSWORD 'it''s secret' ROLE x", 10000, 0);
    list.BeginRead();
    EXPECT_EQ(list.Statements(0).SQL, u"ALTER USER \"Joe\" PASSWORD '*****' ROLE x");
    list.EndRead();
    list.Clear(0);
    EXPECT_EQ(list.Count(), 0);

    // A maximum changed while the engine is closed leaves the list alone.
    engine.Settings().SetMaxLoggedStatements(10);
    EXPECT_EQ(list.MaxCount(), 3);
}

TEST(HLVEngineManager, PasswordClausesAreMasked)
{
    const std::pair<String, String> cases[] = {
        {u"CREATE USER a PASSWORD 'x'", u"CREATE USER a PASSWORD '*****'"},
        {u"create user a password='x y' description 'd'", u"create user a password='*****' description 'd'"},
        {u"ALTER STORE s PASSWORD \"p\"\"q\" HOST 'h'", u"ALTER STORE s PASSWORD \"*****\" HOST 'h'"},
        {u"SELECT Password FROM Users", u"SELECT Password FROM Users"},
        {u"SELECT 'PASSWORDS' FROM t", u"SELECT 'PASSWORDS' FROM t"},
        {u"PASSWORD 'unterminated", u"PASSWORD '*****'"},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(MaskPasswordClauses(text), masked) << StringToUTF8(text);
}

// ---- Progress -------------------------------------------------------------------------------------------------------

namespace {

class TCountingProgress : public THLVProgress {
public:
    bool DoProgress() override
    {
        Reports.push_back(ProgressInfo().PercentDone());
        return true;
    }
    bool DoAbortCheck() override
    {
        ++AbortChecks;
        return true;
    }
    void DoStatus(const String& AStatusMsg) override { Statuses.push_back(AStatusMsg); }
    std::vector<int32_t> Reports;
    int32_t AbortChecks = 0;
    std::vector<String> Statuses;
};

} // namespace

TEST(HLVProgress, NestedOperationsOnlyCheckForAbort)
{
    TCountingProgress progress;
    progress.SetInterval(0);
    progress.Finish(); // without Start: nothing
    EXPECT_TRUE(progress.Reports.empty());
    progress.Start();
    EXPECT_EQ(progress.Reports, (std::vector<int32_t>{0}));
    progress.ProgressInfo().SetPercentDone(40);
    EXPECT_TRUE(progress.CheckInterval());
    EXPECT_EQ(progress.TotalTime(), 0u); // while running
    progress.Status(u"outer user", true);
    progress.Status(u"outer", false);
    progress.Start();
    progress.Status(u"nested user", true);
    progress.ProgressInfo().SetPercentDone(50);
    EXPECT_TRUE(progress.CheckInterval());
    progress.Finish();
    progress.Finish();
    EXPECT_EQ(progress.Reports, (std::vector<int32_t>{0, 40, 100}));
    EXPECT_EQ(progress.AbortChecks, 3); // nested Start, CheckInterval, Finish
    EXPECT_EQ(progress.Statuses, (std::vector<String>{u"outer user"}));
    progress.Status(u"idle", false);
    EXPECT_EQ(progress.Statuses.back(), u"idle");

    // With the default interval, calls inside it report nothing.
    TCountingProgress slow;
    slow.Start();
    for (int i = 0; i < 10; ++i)
        slow.CheckInterval();
    EXPECT_EQ(slow.Reports.size(), 1u);
    slow.Finish();
}

// ---- Store files ----------------------------------------------------------------------------------------------------

TEST(HLVStoreFiles, StreamFormKeepsWhatItCarries)
{
    THLVStoreFilesList list;
    auto plain = std::make_unique<THLVStoreFile>();
    plain->Name = u"export.txt";
    plain->Description = u"lost";
    plain->DatabaseName = u"lost too";
    plain->CreatedOn = 111;
    plain->Size = 2222;
    plain->ModifiedOn = 333;
    auto backup = std::make_unique<THLVStoreFile>();
    backup->FileType = 1;
    backup->Name = u"sales.HLVBkp";
    backup->DatabaseName = u"Sales";
    backup->CreatedBy = u"Administrator";
    backup->IncludesCatalog = true;
    backup->CatalogVersion = Currency(20500);
    backup->SetNumTables(2);
    backup->Tables() = {u"Orders", u"Customers"};
    list.AddStoreFile(std::move(plain));
    list.AddStoreFile(std::move(backup));
    THLVMemoryStream stream(1);
    list.Save(stream);

    THLVStoreFilesList loaded;
    stream.SetPosition(0);
    loaded.Load(stream);
    ASSERT_EQ(loaded.NumStoreFiles(), 2);
    EXPECT_EQ(loaded.StoreFiles(0).Name, u"export.txt");
    EXPECT_EQ(loaded.StoreFiles(0).Size, 2222);
    EXPECT_EQ(loaded.StoreFiles(0).ModifiedOn, 333);
    EXPECT_TRUE(loaded.StoreFiles(0).Description.empty());
    EXPECT_TRUE(loaded.StoreFiles(0).DatabaseName.empty());
    EXPECT_EQ(loaded.StoreFiles(1).Tables(), (TStringArray{u"Orders", u"Customers"}));
    EXPECT_EQ(loaded.StoreFiles(1).CatalogVersion, Currency(20500));

    // A table count the stream cannot hold is refused before anything is allocated.
    THLVMemoryStream bad(1);
    bad.WriteInteger(1);
    bad.WriteInteger(2);
    bad.WriteString(u"x");
    for (int i = 0; i < 5; ++i)
        bad.WriteString(u"");
    bad.WriteInteger(0);
    bad.WriteLargeInt(0);
    bad.WriteLargeInt(0);
    bad.WriteInteger(0x7FFFFFFF);
    bad.SetPosition(0);
    THLVStoreFilesList refused;
    EXPECT_EQ(EngineErrorOf([&] { refused.Load(bad); }).substr(0, 4), "1306");
}

// ---- Session base ---------------------------------------------------------------------------------------------------

namespace {

// A store kept in memory: one file by name; a write in progress goes to a pending buffer.
class TMemoryStore : public THLVStoreManager {
public:
    int64_t BeginReadFile(const String& AFileToRead) override
    {
        FReading = &Files.at(AFileToRead);
        FReadPosition = 0;
        return static_cast<int64_t>(FReading->size());
    }
    int32_t ReadFile(THLVMemoryStream& ADestStream, int32_t ABytesToRead) override
    {
        const auto count = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(ABytesToRead), FReading->size() - FReadPosition));
        ADestStream.Write(FReading->data() + FReadPosition, count);
        FReadPosition += static_cast<size_t>(count);
        return count;
    }
    void CancelReadFile() override { ++ReadCancels; }
    void EndReadFile() override {}
    void BeginWriteFile(const String& AFileToWrite) override
    {
        FWriting = AFileToWrite;
        FPending.clear();
    }
    int32_t WriteFile(THLVMemoryStream& ASourceStream, int32_t ABytesToWrite) override
    {
        const size_t old = FPending.size();
        FPending.resize(old + static_cast<size_t>(ABytesToWrite));
        return static_cast<int32_t>(ASourceStream.Read(FPending.data() + old, ABytesToWrite));
    }
    void CancelWriteFile() override
    {
        ++WriteCancels;
        FPending.clear();
    }
    void EndWriteFile() override { Files[FWriting] = FPending; }

    std::map<String, TBytes> Files;
    int32_t ReadCancels = 0;
    int32_t WriteCancels = 0;

private:
    TBytes* FReading = nullptr;
    size_t FReadPosition = 0;
    String FWriting;
    TBytes FPending;
};

class TStoreSession : public THLVSessionManager {
public:
    explicit TStoreSession(THLVEngineManager* AEngine) : THLVSessionManager(AEngine)
    {
        SetOnStatusMessage([this](const String& AText) { Statuses.push_back(AText); });
        SetOnProgress([this](int32_t APercent, bool& AContinue) {
            Progress.push_back(APercent);
            AContinue = StopAt < 0 || APercent < StopAt;
        });
        SetProgressInterval(0);
    }
    THLVStoreManager* OpenStore(const String&, THLVLockType, bool) override { return &Store; }
    TMemoryStore Store;
    std::vector<String> Statuses;
    std::vector<int32_t> Progress;
    int32_t StopAt = -1;
};

} // namespace

TEST(HLVSessionBase, SettingsEventsAndDebugNotification)
{
    THLVEngineManager engine;
    THLVEngineSessionManager* unused = nullptr;
    (void)unused;
    TRegisteredSession session(&engine, false);
    EXPECT_EQ(session.RowLockRetries(), 15);
    EXPECT_EQ(session.ODBCVersion(), 3);
    EXPECT_EQ(session.UniqueID().size(), 38u);
    session.SetRowLockRetries(15);
    EXPECT_EQ(session.Changes, 0);
    session.SetRowLockRetries(16);
    session.SetRowLockProtocol(rpOptimistic);
    EXPECT_EQ(session.Changes, 2);

    // The debugger's handler runs with every event suspended; they are back afterwards, also after a raise.
    std::vector<String> statuses;
    session.SetOnStatusMessage([&](const String& AText) { statuses.push_back(AText); });
    int32_t notified = 0;
    session.SetOnDebugNotification([&](int32_t ALine, void*, bool) {
        notified = ALine;
        session.StatusMessage(u"inside", false);
        throw std::runtime_error("handler failed");
    });
    EXPECT_THROW(session.DebugNotification(12, nullptr, false), std::runtime_error);
    EXPECT_EQ(notified, 12);
    session.StatusMessage(u"after", false);
    EXPECT_EQ(statuses, (std::vector<String>{u"after"}));
}

TEST(HLVSessionBase, StoreFileCopies)
{
    THLVEngineManager engine;
    TStoreSession session(&engine);
    TBytes content(150000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i % 241);
    session.Store.Files[u"big.bin"] = content;
    session.Store.Files[u"empty.bin"] = {};

    THLVMemoryStream out(-1);
    session.SaveStoreFileToStream(u"Files", u"big.bin", out);
    ASSERT_EQ(out.Size(), 150000);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), out.Memory()));
    EXPECT_EQ(session.Statuses.back(), u"The file big.bin in the store Files was copied successfully");

    THLVMemoryStream none(-1);
    session.SaveStoreFileToStream(u"Files", u"empty.bin", none);
    EXPECT_EQ(none.Size(), 0);
    EXPECT_EQ(session.Statuses.back(), u"The file empty.bin in the store Files was copied successfully");

    // Back into the store; a client that stops the copy gets the not-complete text and no file.
    out.SetPosition(0);
    session.SaveStreamToStoreFile(u"Files", u"copy.bin", out);
    EXPECT_EQ(session.Store.Files.at(u"copy.bin"), content);
    session.StopAt = 40;
    out.SetPosition(0);
    session.SaveStreamToStoreFile(u"Files", u"stopped.bin", out);
    EXPECT_EQ(session.Store.Files.count(u"stopped.bin"), 0u);
    EXPECT_EQ(session.Store.WriteCancels, 1);
    EXPECT_EQ(session.Statuses.back(), u"The copy of the file stopped.bin in the store Files did not complete");
    // A read that stops is no error either.
    THLVMemoryStream part(-1);
    session.SaveStoreFileToStream(u"Files", u"big.bin", part);
    EXPECT_EQ(part.Size(), 65536); // the first chunk passed 40 %
    EXPECT_EQ(session.Statuses.back(), u"The copy of the file big.bin in the store Files did not complete");
}
