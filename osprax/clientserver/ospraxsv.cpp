/*
 * Runs the engine server's two listeners and keeps the table of remote sessions behind them. An
 * accepted socket gets a connection object that serves it; the connection is bound to a session,
 * which can outlive it and be taken over by a later connection. Two background threads sweep
 * sessions left without a connection and check scheduled events. FSessionsLock guards the table
 * and the sessions' Connection pointers, while each session's own Lock covers longer work on that
 * session. The code takes a session's Lock before FSessionsLock and does not wait for it while
 * holding FSessionsLock; keep that order, or two threads can deadlock.
 */
#include "osprax/clientserver/ospraxsv.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxinstance.h"

namespace osprax {

namespace fs = std::filesystem;

namespace {

constexpr double UnixEpochDays = 25569.0; // 1970-01-01 as a day number from 1899-12-30

// Gives the time as days since 1899-12-30 with the time of day as the fraction: 43200 seconds
// after the Unix epoch gives 25569 + 0.5 = 25569.5.
double UTCNow()
{
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return UnixEpochDays + seconds / 86400.0;
}

// Shifts UTCNow by the zone's present offset from UTC, daylight saving included. An offset of 3600
// seconds adds 1/24 of a day. Log records, session times and the event check use this local time;
// the server's start time and uptime use UTC.
double LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return UTCNow() + double(local.tm_gmtoff) / 86400.0;
}

// An empty secret matches nothing, not even another empty one. CRYPTO_memcmp takes the same time
// wherever the first difference lies, so the duration does not tell how many leading bytes were
// right; it needs equal lengths, hence the size test first.
bool SameSecret(const std::string& A, const std::string& B)
{
    return A.size() == B.size() && !A.empty() && CRYPTO_memcmp(A.data(), B.data(), A.size()) == 0;
}

std::string CutTo(const std::string& AText, size_t ALimit) { return AText.substr(0, ALimit); }

} // namespace

// ---- TOSPRAXServerManager ---------------------------------------------------------------------------------------

TOSPRAXServerManager::TOSPRAXServerManager(TOSPRAXEngineManager& AEngine, const TOSPRAXServerManagerOptions& AOptions)
    : FEngine(AEngine), FOptions(AOptions),
      FConfiguration(AEngine, [this](TLogCategory ACategory, TLogEventType AEventType, const std::string& AText) {
          LogEvent(ACategory, AEventType, AText);
      })
{
    TOSPRAXServerSettings& settings = FOptions.Settings;
    // Defaults are written back into FOptions, so later readers such as SettingWarnings see the
    // value in force rather than an empty one.
    if (settings.ServerName.empty())
        settings.ServerName = "OSPSRVR";
    if (settings.ServerEncryptionPassword.empty())
        settings.ServerEncryptionPassword = std::string(OSPRAXDefaultSessionPassword);
    // Computed once, after the default has been filled in; a later change of the password setting
    // would not reach this digest.
    FEncryptionDigest = MD5DigestOfString(settings.ServerEncryptionPassword);
    fs::path file = settings.ServerConfigFileName.empty() ? fs::path("ospsrvr") : fs::path(settings.ServerConfigFileName);
    // A name ending in .scf in any letter case gets the lower-case extension, and any other name
    // has it appended: "main.SCF" becomes "main.scf", while "main.cfg" becomes "main.cfg.scf" and
    // keeps its own extension.
    if (CompareTextNoCase(file.extension().string(), ".scf") == 0)
        file.replace_extension(".scf");
    else
        file += ".scf";
    // File name, password and default administrator are all handed over before ReadFromFile, and
    // the sweep interval is taken from the configuration only after it.
    FConfiguration.SetFileName(file.string());
    FConfiguration.SetPassword(settings.ServerConfigPassword.empty() ? std::string(OSPRAXDefaultConfigPassword)
                                                                     : settings.ServerConfigPassword);
    FConfiguration.SetDefaultAdmin(FOptions.DefaultAdminUser, FOptions.DefaultAdminPassword);
    FConfiguration.ReadFromFile();
    FConfiguration.CheckTemporaryDirectory();
    TOSPRAXServerConfig config;
    FConfiguration.GetServer(config);
    // The configured interval is in seconds and the field in milliseconds. A configured 0 counts
    // as 1 and gives 1000 ms, so the sweep thread does not spin.
    FSweepIntervalMs = std::max<uint32_t>(1, config.DeadSessionInterval) * 1000;
    // The threads start last because their loops use the configuration and the intervals set up
    // above.
    FSweepThread = std::thread([this] { SweepLoop(); });
    FEventThread = std::thread([this] { EventLoop(); });
}

// Shuts down in dependency order: first the two threads, which work on sessions and events, then
// the scheduled runs, the listeners, the engine sessions and finally the configuration file.
TOSPRAXServerManager::~TOSPRAXServerManager()
{
    {
        // Setting the flag under the lock closes the gap between the loop's test of it and its
        // wait; without it the notification could fall in between and the join would last until
        // the interval runs out.
        std::lock_guard<std::mutex> guard(FSweepLock);
        FSweepStop = true;
    }
    FSweepWake.notify_all();
    if (FSweepThread.joinable())
        FSweepThread.join();
    {
        std::lock_guard<std::mutex> guard(FEventLock);
        FEventStop = true;
    }
    FEventWake.notify_all();
    if (FEventThread.joinable())
        FEventThread.join();
    // A stop waits for the runs in progress.
    WaitForScheduledEvents();
    StopAdminServer();
    StopMainServer();
    std::map<int32_t, std::shared_ptr<TOSPRAXServerSession>> sessions;
    {
        // The table is emptied under the lock, but the engine sessions are closed from the local
        // copy after it is released, so FSessionsLock is not held during engine calls.
        std::lock_guard<std::mutex> guard(FSessionsLock);
        sessions.swap(FSessions);
    }
    for (auto& [handle, session] : sessions)
        if (session->Engine != nullptr)
            FEngine.CloseSession(session->Engine);
    FConfiguration.WriteToFile();
}

// Tests the values in force at the moment of the call, so a warning disappears once its setting is
// changed. StartMainServer logs the result after each successful start.
std::vector<std::string> TOSPRAXServerManager::SettingWarnings()
{
    std::vector<std::string> warnings;
    if (FConfiguration.PasswordIsDefault())
        warnings.push_back("The configuration file is encrypted with the built-in password: set the server's "
                           "configuration password");
    if (FOptions.Settings.ServerEncryptionPassword == OSPRAXDefaultSessionPassword)
        warnings.push_back("Encrypted connections use the built-in encryption password: set the server's "
                           "encryption password");
    if (FConfiguration.DefaultAdminInUse())
        warnings.push_back("The built-in administrator \"" + std::string(OSPRAXDefaultAdminUser) +
                           "\" still has its built-in password: change or remove it");
    return warnings;
}

// Takes milliseconds, unlike the configured interval in seconds, and raises anything below 100 to
// 100. The notification ends the wait in progress, so a sweep runs at once and the new interval
// applies from the next wait.
void TOSPRAXServerManager::SetDeadSessionInterval(uint32_t AMilliseconds)
{
    {
        std::lock_guard<std::mutex> guard(FSweepLock);
        FSweepIntervalMs = std::max<uint32_t>(AMilliseconds, 100);
    }
    FSweepWake.notify_all();
}

// Does nothing when the server is already running. FStopped is cleared only after Listen has
// succeeded, so a failed start is logged, rethrown to the caller and can be tried again.
void TOSPRAXServerManager::StartMainServer()
{
    if (!FStopped)
        return;
    const TOSPRAXServerSettings& settings = FOptions.Settings;
    const std::string where = settings.ServerMainAddress.empty()
                                  ? "all addresses and port " + std::to_string(settings.ServerMainPort)
                                  : "address " + settings.ServerMainAddress + " and port " +
                                        std::to_string(settings.ServerMainPort);
    LogEvent(lcInformation, leServerStart, "Starting server on " + where);
    FStopping = false;
    try {
        FMainServer.SetMaxConnections(FOptions.MaxListenerConnections);
        FMainServer.SetLoginReserve(FOptions.LoginReserve);
        FMainServer.Listen(settings.ServerMainAddress, settings.ServerMainPort,
                           [this](TOSPRAXSocket& ASocket) { ServeConnection(ASocket); });
    } catch (const std::exception& e) {
        LogEvent(lcError, leServerStart, std::string("Internal error starting server [") + e.what() + "]");
        throw;
    }
    for (const std::string& warning : SettingWarnings())
        LogEvent(lcWarning, leConfiguration, warning);
    FStartTime = UTCNow();
    FStopped = false;
    FEngine.ServerStart();
}

// Does nothing when the server is already stopped. Both flags are set before the listener is
// closed, so other threads can see the stop while the closing is still going on.
void TOSPRAXServerManager::StopMainServer()
{
    if (FStopped)
        return;
    const TOSPRAXServerSettings& settings = FOptions.Settings;
    LogEvent(lcInformation, leServerStop,
             "Stopping server on " + (settings.ServerMainAddress.empty() ? std::string("all addresses")
                                                                         : "address " + settings.ServerMainAddress) +
                 " and port " + std::to_string(MainPort()));
    FStopped = true;
    FStopping = true;
    FMainServer.Close();
    FEngine.ServerStop();
}

// Differs from StartMainServer in keeping no running state: it neither tests nor changes FStopped,
// so uptime and the engine's start and stop calls follow the main listener alone.
void TOSPRAXServerManager::StartAdminServer()
{
    const TOSPRAXServerSettings& settings = FOptions.Settings;
    LogEvent(lcInformation, leServerStart, "Starting admin server on port " + std::to_string(settings.ServerAdminPort));
    FAdminServer.SetMaxConnections(FOptions.MaxListenerConnections);
    FAdminServer.SetLoginReserve(FOptions.LoginReserve);
    FAdminServer.Listen(settings.ServerAdminAddress, settings.ServerAdminPort, [this](TOSPRAXSocket& ASocket) {
        TOSPRAXServerConnection connection(*this, ASocket, true);
        connection.Serve();
    });
}

void TOSPRAXServerManager::StopAdminServer()
{
    FAdminServer.Close();
}

double TOSPRAXServerManager::GetUTCDateTime() { return UTCNow(); }

// Whole seconds since the last successful start of the main listener, with the fraction dropped;
// -1 while it is stopped.
int64_t TOSPRAXServerManager::GetUpTime()
{
    if (FStopped)
        return -1;
    return static_cast<int64_t>((UTCNow() - FStartTime) * 86400.0);
}

// Counts sessions without a connection too, as they stay in the table until they are removed;
// administrator sessions are left out.
int32_t TOSPRAXServerManager::GetServerSessionCount()
{
    std::lock_guard<std::mutex> guard(FSessionsLock);
    int32_t count = 0;
    for (const auto& [handle, session] : FSessions)
        if (!session->IsAdmin)
            ++count;
    return count;
}

int32_t TOSPRAXServerManager::GetConnectedServerSessionCount()
{
    std::lock_guard<std::mutex> guard(FSessionsLock);
    int32_t count = 0;
    for (const auto& [handle, session] : FSessions)
        if (session->Connection != nullptr && !session->IsAdmin)
            ++count;
    return count;
}

// ASessionNum is a position counted from 1 among the non-administrator sessions in handle order,
// not a handle. With handles 2 (administrator), 5 and 9, number 2 gives the session with handle 9.
// Positions shift as sessions come and go, so later calls should use the SessionID returned here.
bool TOSPRAXServerManager::GetServerSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionInfo& AInfo)
{
    std::lock_guard<std::mutex> guard(FSessionsLock);
    int32_t number = 0;
    for (const auto& [handle, session] : FSessions) {
        // The administrator test comes first so that ++number is not evaluated for those sessions
        // and they use up no position.
        if (session->IsAdmin || ++number != ASessionNum)
            continue;
        AInfo.SessionID = handle;
        AInfo.CreatedOn = session->Created;
        AInfo.LastConnectedOn = session->LastConnected;
        AInfo.UserName = session->UserName;
        AInfo.UserAddress = session->UserAddress;
        AInfo.IsEncrypted = session->IsEncrypted;
        AInfo.LastUserAddress = session->LastAddress;
        return true;
    }
    return false;
}

// Reads the pointer under the lock because a reconnect or a removal on another thread can change
// it at any time; the answer holds only for the moment of the call.
bool TOSPRAXServerManager::BoundTo(const TOSPRAXServerSession& ASession, const TOSPRAXServerConnection& AConnection)
{
    std::lock_guard<std::mutex> guard(FSessionsLock);
    return ASession.Connection == &AConnection;
}

// True while there is still room: with a limit of 10, nine logged-in connected sessions pass and
// ten do not. Sessions without a connection take no place. The count is a snapshot and reserves
// nothing for the caller.
bool TOSPRAXServerManager::CheckMaxConnections()
{
    // Sessions that have not logged in have a limit of their own (MakeRoomForLogin): they never take the places of
    // the users.
    int32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        for (const auto& [handle, session] : FSessions)
            if (session->Connection != nullptr && !session->IsAdmin && session->LoggedIn)
                ++count;
    }
    return count < FConfiguration.MaxConnections();
}

// Closes at most one connection per call, the longest waiting one of the same kind (administrator
// or not). With MaxLoginSessions 3 and waiting sequences 11, 12 and 15, sequence 11 goes; with
// only two waiting nothing happens. A limit below 1 counts as 1.
void TOSPRAXServerManager::MakeRoomForLogin(const TOSPRAXServerConnection& AConnection)
{
    int32_t closed = 0;
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        int32_t waiting = 0;
        TOSPRAXServerSession* oldest = nullptr;
        for (const auto& [handle, session] : FSessions) {
            if (session->IsAdmin != AConnection.IsAdmin() || session->Connection == nullptr || session->LoggedIn ||
                session->Evicted)
                continue;
            ++waiting;
            // Age is judged by Sequence, which only grows; handles wrap around and are reused, so
            // a low handle may belong to a new session.
            if (oldest == nullptr || session->Sequence < oldest->Sequence)
                oldest = session.get();
        }
        if (oldest == nullptr || waiting < std::max(1, FOptions.MaxLoginSessions))
            return;
        // Its connection ends at once and takes the session with it (it never logged in).
        oldest->Evicted = true;
        oldest->Connection->Close();
        closed = oldest->Handle;
    }
    LogEvent(lcWarning, leMaxConnect,
             "Session not logged in closed to make room for a new connection (ID: " + std::to_string(closed) + ")",
             &AConnection);
}

// Builds the record before taking FLogLock, so the lock covers only the engine call. Texts are cut
// to fixed lengths: 255 for the message, 60 for the address, 30 for user and request name. Without
// a connection the client fields keep their initial values.
void TOSPRAXServerManager::LogEvent(TLogCategory ACategory, TLogEventType AEventType, const std::string& AText,
                                    const TOSPRAXServerConnection* AConnection, uint16_t ARequest)
{
    TOSPRAXLogRecord record;
    record.DateTime = LocalNow();
    record.Category = ACategory;
    record.EventType = AEventType;
    record.Text = CutTo(AText, 255);
    record.ServerVersion = OSPRAXProtocolVersion;
    if (AConnection != nullptr) {
        record.ClientVersion = AConnection->ClientVersion;
        record.ClientAddress = CutTo(AConnection->ClientAddress, 60);
        record.ClientEncrypted = AConnection->ClientEncrypted;
        record.ClientUser = CutTo(AConnection->UserName, 30);
        record.ClientRequest = ARequest;
        record.ClientRequestName = CutTo(TOSPRAXEngineManager::TranslateRequestConstant(ARequest), 30);
        record.ClientThread = static_cast<int32_t>(GetThreadIDValue());
        record.ClientSession = AConnection->SessionHandle;
    }
    std::lock_guard<std::mutex> guard(FLogLock);
    FEngine.LogServerEvent(record);
}

int32_t TOSPRAXServerManager::GetLogCount()
{
    std::lock_guard<std::mutex> guard(FLogLock);
    return FEngine.GetServerLogCount();
}

TOSPRAXLogRecord TOSPRAXServerManager::GetLogRecord(int32_t ANumber)
{
    std::lock_guard<std::mutex> guard(FLogLock);
    return FEngine.GetServerLogRecord(ANumber);
}

// Creates a session for the connection and returns it with its Lock still held, so other threads
// can find it in the table but not work on it yet. The same thread has to release that Lock. Login
// comes later, through LoginServerSession.
std::shared_ptr<TOSPRAXServerSession> TOSPRAXServerManager::ConnectServerSession(TOSPRAXServerConnection& AConnection)
{
    auto session = std::make_shared<TOSPRAXServerSession>();
    session->IsAdmin = AConnection.IsAdmin();
    session->Lock.lock();
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        if (FSessions.size() >= 4096) {
            // A mutex must not be destroyed while locked, and this session goes away when the
            // error leaves the function.
            session->Lock.unlock();
            FEngine.RaiseError(OSPRAX_REMOTEMAXCONNECT);
        }
        int32_t handle = FLastHandle;
        // Handles run from 1 to 4096 and wrap: after 4095 comes 4096, then 4096 % 4096 + 1 = 1.
        // Handles in use are skipped, and the size test above guarantees that a free one exists,
        // so the loop ends. 0 is left free to mean no session.
        do
            handle = handle % 4096 + 1;
        while (FSessions.count(handle) != 0);
        FLastHandle = handle;
        session->Handle = handle;
        session->Sequence = ++FLastSequence;
        FSessions[handle] = session;
        session->Connection = &AConnection;
    }
    session->Created = session->LastConnected = LocalNow();
    session->UniqueID = CreateGUIDStr();
    session->UserAddress = session->LastAddress = AConnection.ClientAddress;
    session->UserProcess = AConnection.ClientProcess;
    session->UserThread = AConnection.ClientThread;
    session->IsEncrypted = AConnection.ClientEncrypted;
    session->Engine = FEngine.StartSession();
    session->Engine->SetPrivateDirectory(FConfiguration.TemporaryDirectory());
    session->Engine->SetAddress(AConnection.ClientAddress);
    // The callbacks hold a plain pointer so that they do not keep the session alive themselves.
    // They read UserName when they are called, so the name set at login takes effect without
    // installing them again.
    TOSPRAXServerSession* raw = session.get();
    session->Engine->SetOnGetPath([this, raw](const std::string& AName, std::string& APath) {
        if (IsMemoryDirectory(AName)) {
            APath = raw->MemoryDirectory();
            return;
        }
        if (!FConfiguration.CheckForDatabase(raw->UserName, AName, APath))
            FEngine.RaiseError(OSPRAX_REMOTENODB, {.UserName = raw->UserName, .DatabaseName = AName});
    });
    session->Engine->SetOnGetRights([this, raw](const std::string& AName, int32_t& ARights) {
        ARights = IsMemoryDirectory(AName) ? OSPRAXAdminRights : FConfiguration.GetDatabaseRights(raw->UserName, AName);
    });
    session->Engine->SetOnCheckRights([this, raw](TOSPRAXDatabaseManager* ADatabase, uint8_t ARight) {
        // ARight is a bit number, not a mask. Right 3 tests 1 << 3 = 8; server rights of 6 (bits 1
        // and 2) give 6 & 8 = 0 and raise the error.
        if ((ADatabase->ServerRights() & (1 << ARight)) == 0)
            FEngine.RaiseError(OSPRAX_REMOTENOTAUTH, {.UserName = raw->UserName, .DatabaseName = ADatabase->Name()});
    });
    session->UserData = FEngine.ServerConnect(session->IsEncrypted, session->UserAddress);
    return session;
}

// Returns null for an unknown handle. With ALock the session comes back locked and the caller must
// unlock it; a wait longer than SessionLockWaitMs raises an error instead. The wait happens after
// FSessionsLock is released, so one busy session does not hold up the others.
std::shared_ptr<TOSPRAXServerSession> TOSPRAXServerManager::AcquireServerSession(int32_t AHandle, bool ALock)
{
    std::shared_ptr<TOSPRAXServerSession> session;
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        const auto it = FSessions.find(AHandle);
        if (it == FSessions.end())
            return nullptr;
        session = it->second;
    }
    if (ALock && !session->Lock.try_lock_for(std::chrono::milliseconds(FOptions.SessionLockWaitMs)))
        FEngine.RaiseError(10243, {.SessionID = AHandle});
    return session;
}

// Moves an existing session to a new connection in three steps: check the ID and close the old
// connection, wait for the session's Lock, then rebind under FSessionsLock. Null means that the
// handle or the ID did not match. Unlike ConnectServerSession it returns the session unlocked.
std::shared_ptr<TOSPRAXServerSession> TOSPRAXServerManager::ReconnectServerSession(TOSPRAXServerConnection& AConnection,
                                                                                   int32_t AHandle,
                                                                                   const std::string& AUniqueID)
{
    std::shared_ptr<TOSPRAXServerSession> session;
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        const auto it = FSessions.find(AHandle);
        // Only the holder of the session's random ID may take it over; a handle alone is guessable.
        if (it == FSessions.end() || !SameSecret(it->second->UniqueID, AUniqueID))
            return nullptr;
        session = it->second;
        // A request of the broken connection still holding the session is ended by closing that connection.
        if (session->Connection != nullptr && session->Connection != &AConnection)
            session->Connection->Close();
    }
    if (!session->Lock.try_lock_for(std::chrono::milliseconds(FOptions.SessionLockWaitMs)))
        FEngine.RaiseError(10243, {.SessionID = AHandle});
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        session->Connection = &AConnection;
        session->UserAddress = session->LastAddress = AConnection.ClientAddress;
        session->UserProcess = AConnection.ClientProcess;
        session->UserThread = AConnection.ClientThread;
        session->IsEncrypted = AConnection.ClientEncrypted;
        session->LastConnected = LocalNow();
    }
    session->Engine->SetAddress(AConnection.ClientAddress);
    // ConnectionEnded finds the session through this handle, so it must be set for the new
    // connection's end to be handled.
    AConnection.SessionHandle = session->Handle;
    AConnection.UserName = session->UserName;
    try {
        FEngine.ServerReconnect(session->IsEncrypted, AConnection.ClientAddress, session->UserData);
    } catch (...) {
        // The Lock was taken without a guard object, so it has to be released by hand here or the
        // session would stay locked for good.
        session->Lock.unlock();
        throw;
    }
    session->Lock.unlock();
    return session;
}

// Setting LoggedIn moves the session from the group limited by MakeRoomForLogin to the one counted
// by CheckMaxConnections. The engine session's name joins user and handle, such as "ann_17", so
// two sessions of one user differ.
void TOSPRAXServerManager::LoginServerSession(TOSPRAXServerSession& ASession, const std::string& AUser)
{
    ASession.UserName = AUser;
    ASession.LoggedIn = true;
    ASession.Engine->SetName(AUser + "_" + std::to_string(ASession.Handle));
    ASession.Engine->SetUserName(AUser);
    FEngine.ServerLogin(AUser, ASession.UserData);
}

// Leaves the table first, so no new lookup finds the session while its engine part is being
// closed. Threads that already hold the shared pointer keep a valid object, with Engine null
// afterwards. A failing close is logged and not passed on. ServerLogout is left to the callers,
// which call it beforehand.
void TOSPRAXServerManager::FreeSession(const std::shared_ptr<TOSPRAXServerSession>& ASession)
{
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        FSessions.erase(ASession->Handle);
    }
    try {
        if (ASession->Engine != nullptr)
            FEngine.CloseSession(ASession->Engine);
    } catch (const std::exception& e) {
        LogEvent(lcError, leDisconnect, std::string("Internal error removing session [") + e.what() + "]");
    }
    ASession->Engine = nullptr;
}

// A session without a user name is logged out and freed with its connection. One with a user stays
// in the table without a connection, so that ReconnectServerSession can resume it until
// CheckDeadSessions removes it.
void TOSPRAXServerManager::ConnectionEnded(TOSPRAXServerConnection& AConnection)
{
    if (AConnection.SessionHandle == 0)
        return;
    std::shared_ptr<TOSPRAXServerSession> session;
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        const auto it = FSessions.find(AConnection.SessionHandle);
        // A reconnect may have bound the session to another connection already.
        if (it == FSessions.end() || it->second->Connection != &AConnection)
            return;
        session = it->second;
    }
    std::unique_lock<std::timed_mutex> lock(session->Lock, std::chrono::milliseconds(FOptions.SessionLockWaitMs));
    LogEvent(lcInformation, leDisconnect, "Connection closed", &AConnection);
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        // Tested again because FSessionsLock was released during the wait for the session's Lock,
        // and a reconnect may have bound a new connection whose data must not be cleared.
        if (session->Connection == &AConnection) {
            session->Connection = nullptr;
            session->UserAddress.clear();
            session->IsEncrypted = false;
            // From here on this is the time of the disconnection, from which CheckDeadSessions
            // measures idleness. LastAddress is kept for the calls and log texts that follow.
            session->LastConnected = LocalNow();
        }
    }
    if (session->UserName.empty()) {
        FEngine.ServerLogout(session->UserData);
        FreeSession(session);
    } else {
        FConfiguration.DisconnectUser(session->UserName);
        FEngine.ServerDisconnect(session->UserData, session->LastAddress);
    }
    AConnection.SessionHandle = 0;
}

// Ends the connection only; the session stays in the table. True means that the session exists,
// even if it had no connection. The session's Lock is not requested, since the request holding it
// may be the very one to be cut off.
bool TOSPRAXServerManager::DisconnectServerSession(int32_t ASessionID)
{
    std::shared_ptr<TOSPRAXServerSession> session = AcquireServerSession(ASessionID, false);
    if (session == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(FSessionsLock);
    if (session->Connection != nullptr)
        session->Connection->Close();
    return true;
}

bool TOSPRAXServerManager::RemoveServerSession(int32_t ASessionID)
{
    std::shared_ptr<TOSPRAXServerSession> session = AcquireServerSession(ASessionID, false);
    if (session == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        if (session->Connection != nullptr) {
            // With the handle at 0, ConnectionEnded returns at once for this connection, so the
            // logout and freeing below are not done a second time from there.
            session->Connection->SessionHandle = 0;
            session->Connection->Close();
            session->Connection = nullptr;
        }
    }
    std::unique_lock<std::timed_mutex> lock(session->Lock, std::chrono::milliseconds(FOptions.SessionLockWaitMs));
    if (!session->UserName.empty()) {
        FConfiguration.DisconnectUser(session->UserName);
        LogEvent(lcInformation, leLogout, "Logout");
    }
    FEngine.ServerLogout(session->UserData);
    FreeSession(session);
    return true;
}

// Picks the sessions under FSessionsLock and removes them after releasing it, because FreeSession
// takes the same non-recursive mutex. The shared pointers in the list keep each session, and the
// mutex locked in it, alive until the guard has let go.
void TOSPRAXServerManager::CheckDeadSessions()
{
    TOSPRAXServerConfig config;
    FConfiguration.GetServer(config);
    std::vector<std::shared_ptr<TOSPRAXServerSession>> dead;
    {
        std::lock_guard<std::mutex> guard(FSessionsLock);
        int32_t count = 0;
        const double now = LocalNow();
        for (const auto& [handle, session] : FSessions) {
            if (session->Connection != nullptr)
                continue;
            ++count;
            const double idleSeconds = (now - session->LastConnected) * 86400.0;
            // Both limits apply separately. With MaxDeadSessions 2 and unconnected handles 3, 7
            // and 9, the third one counted, 9, is over the limit however recent it is. An idle
            // time of 0.01 days is 864 seconds and exceeds an expiry of 600; an expiry of 0 turns
            // the time limit off.
            if (count > config.MaxDeadSessions ||
                (config.DeadSessionExpires != 0 && idleSeconds > config.DeadSessionExpires))
                dead.push_back(session);
        }
    }
    for (const auto& session : dead) {
        std::unique_lock<std::timed_mutex> lock(session->Lock, std::defer_lock);
        // A session in use is passed over rather than waited for, so one long request cannot stall
        // the sweep.
        if (!lock.try_lock())
            continue;
        LogEvent(lcWarning, leDeadSession,
                 "Dead session removed (ID: " + std::to_string(session->Handle) + ", user " + session->UserName +
                     ", last address " + session->LastAddress + ")");
        FEngine.ServerLogout(session->UserData);
        FreeSession(session);
    }
}

void TOSPRAXServerManager::SweepLoop()
{
    std::unique_lock<std::mutex> lock(FSweepLock);
    while (!FSweepStop) {
        // The wait has no condition, so any wake-up other than a stop simply brings the next sweep
        // forward.
        FSweepWake.wait_for(lock, std::chrono::milliseconds(FSweepIntervalMs));
        if (FSweepStop)
            break;
        // Released during the sweep so that SetDeadSessionInterval and the destructor can take the
        // lock without waiting for it to finish.
        lock.unlock();
        try {
            CheckDeadSessions();
        } catch (const std::exception&) {
            // A sweep never fails the server; what it could not remove waits for the next one.
        }
        lock.lock();
    }
}

// Works like SweepLoop, with its own lock and interval: the first check comes after one full wait,
// and the lock is free while events are checked. Schedules are compared with local time.
void TOSPRAXServerManager::EventLoop()
{
    std::unique_lock<std::mutex> lock(FEventLock);
    while (!FEventStop) {
        FEventWake.wait_for(lock, std::chrono::milliseconds(FEventIntervalMs));
        if (FEventStop)
            break;
        lock.unlock();
        try {
            CheckScheduledEvents(LocalNow());
        } catch (const std::exception&) {
            // The next sweep tries again.
        }
        lock.lock();
    }
}

// The connection object lives only as long as this call, while sessions refer to it by plain
// pointer; that is why those pointers are followed under FSessionsLock and cleared when the
// connection ends.
void TOSPRAXServerManager::ServeConnection(TOSPRAXSocket& ASocket)
{
    TOSPRAXServerConnection connection(*this, ASocket);
    connection.Serve();
}

// The engine instance is looked up when the factory runs, not at registration, so registering may
// come first. Without an instance or its handle the factory returns null. Only Settings is filled
// in; the other options keep their defaults.
void RegisterOSPRAXServer()
{
    // The engine manager being initialised as a server is the process's engine instance's.
    SetEngineServerFactory([](const TOSPRAXServerSettings& ASettings) -> std::unique_ptr<TOSPRAXEngineServer> {
        TOSPRAXEngineInstance* instance = GetEngineInstance();
        if (instance == nullptr || instance->Handle() == nullptr)
            return nullptr;
        TOSPRAXServerManagerOptions options;
        options.Settings = ASettings;
        return std::make_unique<TOSPRAXServerManager>(*instance->Handle(), options);
    });
}

} // namespace osprax
