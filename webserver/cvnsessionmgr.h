// Sessions of the web server's clients (identifier, expiration, user with effective access, application values,
// debugger context, upload in progress) and the session manager that creates, finds, expires and recycles them.
#pragma once

#include <atomic>
#include <mutex>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "dbaccess/cvndbsession.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnlocks.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnprops.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"
#include "vm/cvnvaluetable.h"
#include "webserver/cvneventlog.h"

class TCVNDatabaseManager;
class TCVNHTTPParameters;
class TCVNServerApplicationContext;
class TCVNWebServerSession;

// ---- Lock order -----------------------------------------------------------------------------------------------------
//
//   1. the session table (TCVNWebServerSessions), then
//   2. one session's lock, then
//   3. the registries (users, roles, ... as documented in foundation/cvnobjmgr.h), the event log's queue.
//
// The table's lock never waits for a session's lock: the use count, the expiration and the debugger context that the
// table's look-ups and the expiry check touch are atomics, so a long operation that holds a session's write lock
// does not hold up look-ups of other sessions. A session's operations never take the table's lock. The registries
// call back into a session (SessionHasPrivilege) only to read its privileges, which takes no lock when the calling
// thread already holds the session's write lock.

// What the sessions need from the web server component, which implements it when it creates the session manager.
class TCVNWebServerSessionHost {
public:
    virtual ~TCVNWebServerSessionHost() = default;

    // SessionIDLength random bytes as hexadecimal text while the server runs, empty text otherwise.
    virtual String GenerateSessionID() = 0;
    // The current UTC time stamp + SessionExpiration seconds.
    virtual TCVNDateTime GetSessionExpirationTime() = 0;
    // The current UTC time stamp: the clock against which expirations are checked.
    virtual TCVNDateTime GetCurrentTime() { return NowMilliseconds(); }
    // The user registry's authentication ("Anonymous" for an empty name): fills the full name and the effective
    // lists, or raises its authentication error.
    virtual void AuthenticateUser(std::u16string_view AName, std::u16string_view APassword, TStringArray& ARoles,
                                  TStringArray& APrivileges, String& AFullName) = 0;
    // The user registry's effective roles and privileges of a user.
    virtual void GetEffectiveAccess(std::u16string_view AName, TStringArray& ARoles, TStringArray& APrivileges) = 0;
    // A number that changes whenever users, roles or privileges change: a session whose access was filled under
    // another number fills it again (TCVNWebServerSession::CheckAccess).
    virtual uint64_t AccessGeneration() { return 0; }
    // The effective roles and privileges of a user ("Anonymous" for an empty name) that exists and is active; false
    // otherwise (the session of such a user ends).
    virtual bool GetCurrentAccess(std::u16string_view AName, TStringArray& ARoles, TStringArray& APrivileges)
    {
        GetEffectiveAccess(AName, ARoles, APrivileges);
        return true;
    }
    // Hands a finished entry to the event log (nothing when logging is off).
    virtual void AddLogEntry(TCVNWebServerLogEntryCategory ACategory, std::u16string_view AID,
                             std::u16string_view ADetails) = 0;
    // Gives a debugger context back to the application registry and clears the variable.
    virtual void PutApplicationDebuggerContext(TCVNServerApplicationContext*& AContext) = 0;
    // Posts a reset to the context's debugged run (nothing when none runs) and wakes its monitor waiters.
    virtual void ResetApplicationDebuggerContext(TCVNServerApplicationContext* /*AContext*/) {}
};

// The session's lock: a read/write lock that remembers the thread holding it for writing. That thread may take it
// again (for writing, counted, or for reading, which then takes nothing), so helpers called inside an operation that
// holds the write lock for its whole length do not lock again, while the same helpers called from elsewhere (the
// debugger's calls take no session lock) still take the read lock. Blocking, not spinning: an operation may hold it
// for as long as a dataset request or a server application runs.
class TCVNWebServerSessionLock {
public:
    void BeginWrite();
    void EndWrite();
    // False when the calling thread holds the write lock (nothing is taken, and EndRead must not be called).
    bool BeginRead();
    void EndRead();
    bool WriteLockedByCurrentThread() const { return FWriter.load() == std::this_thread::get_id(); }

private:
    std::shared_mutex FMutex;
    std::atomic<std::thread::id> FWriter{};
    int32_t FWriteDepth = 0; // changed by the writer only
};

// Holds a session's write lock for a scope: one whole dataset, module, application or administration operation, so
// that one session runs one such operation at a time.
class TCVNWebServerSessionWriteGuard {
public:
    explicit TCVNWebServerSessionWriteGuard(TCVNWebServerSession& ASession);
    ~TCVNWebServerSessionWriteGuard();
    TCVNWebServerSessionWriteGuard(const TCVNWebServerSessionWriteGuard&) = delete;
    TCVNWebServerSessionWriteGuard& operator=(const TCVNWebServerSessionWriteGuard&) = delete;

private:
    TCVNWebServerSessionLock& FLock;
};

class TCVNWebServerSessionReadGuard {
public:
    explicit TCVNWebServerSessionReadGuard(TCVNWebServerSession& ASession);
    ~TCVNWebServerSessionReadGuard();
    TCVNWebServerSessionReadGuard(const TCVNWebServerSessionReadGuard&) = delete;
    TCVNWebServerSessionReadGuard& operator=(const TCVNWebServerSessionReadGuard&) = delete;

private:
    TCVNWebServerSessionLock& FLock;
    bool FLocked;
};

// ---- Session --------------------------------------------------------------------------------------------------------

// One client's session. Fields marked "lock" are guarded by the session's lock; the identifier is written only while
// the session is outside the table (GenerateID before it is put there, Reset after it left), so it is read without
// a lock; the use count, the expiration and the debugger context are atomics. It is the session the database
// registry checks privileges against and logs dataset commands through.
class TCVNWebServerSession : public TCVNObject, public TCVNDatabaseSession {
public:
    static constexpr int VariablesBuckets = 128;

    explicit TCVNWebServerSession(TCVNWebServerSessionHost& AHost);
    // ReleaseResources, then the parts.
    ~TCVNWebServerSession() override;

    // ---- Basics
    // Clears the identifier, the expiration (0), the user, both effective lists and every value, so that a recycled
    // session starts empty.
    void Reset();
    // The identifier := the host's GenerateSessionID.
    void GenerateID();
    // The expiration := the host's GetSessionExpirationTime.
    void UpdateExpiration();
    void SetExpiration(TCVNDateTime AValue) { FExpiration.store(AValue); }
    void BeginUse() { ++FUseCount; }
    // Never below 0.
    void EndUse();
    int32_t UseCount() const { return FUseCount.load(); }
    // False while the session is used or holds a debugger context; otherwise whether the current time has reached
    // the expiration (at once for an ended session).
    bool IsExpired() const;
    // Ends the session (a log-out): look-ups no longer find it, and it leaves the table when its last use ends.
    void End();
    bool Ended() const { return FEnded.load(); }
    // Closes (and deletes) an unfinished upload and gives a held debugger context back.
    void ReleaseResources();

    const String& GetID() const { return FID; }
    TCVNDateTime GetExpiration() const { return FExpiration.load(); }
    // Read lock.
    String GetUserName();
    String GetUserFullName();
    bool GetAuthenticated();

    // ---- Authentication and access
    // Deauthenticate, then the user registry's authentication under the write lock, with the event-log entry
    // "Authentication" ("SessionUser"; "Error" and category error on failure, when the error is raised again).
    void Authenticate(std::u16string_view AName, std::u16string_view APassword);
    // When authenticated: the entry "DeAuthentication" with "SessionUser"; the user and both lists cleared.
    void Deauthenticate();
    // When authenticated: both lists refilled from the user registry.
    void RefreshEffectiveAccess();
    // Before a request uses the session: when users, roles or privileges changed since the effective lists were
    // filled, they are filled again, so a revoked role or privilege is gone from the next request on; when the user
    // no longer exists or is inactive, the session loses its user and ends. False when the session has ended.
    bool CheckAccess();
    // The registry name of the authenticated user ("Anonymous" for a login without a name), empty when not
    // authenticated. Takes only a lock of its own, so the sessions of a user can be found while they run.
    String AccountName() const;
    // Read lock: copies of both lists.
    void GetEffectiveAccess(TStringArray& ARoles, TStringArray& APrivileges);
    // Membership (without regard to case) under the read lock, or without a lock when the calling thread holds the
    // write lock. An empty privilege name is always held: an object without a guarding privilege is open to all.
    bool HasRole(std::u16string_view AName);
    bool HasPrivilege(std::u16string_view AName) override;
    // "Only users that have been granted the %s privilege may perform this operation"
    void CheckPrivilege(std::u16string_view AName) override;
    // "The new name cannot contain a path" when the name contains "/".
    static void CheckNoPath(std::u16string_view AName);

    // ---- Event-log entries: the session's own builder, used by the thread that holds the write lock.
    void BeginLogEntry(std::u16string_view AID);
    void AddLogDetail(std::u16string_view AKey, const Variant& AValue);
    // The value is the JSON text of the bag, secrets masked.
    void AddLogDetailObject(std::u16string_view AKey, const TCVNObjectProperties& AProperties);
    // Adds "SessionUser" (the user name) unless present, renders the details and hands the entry to the host.
    void EndLogEntry(TCVNWebServerLogEntryCategory ACategory);
    // The entry "ExecuteDataSetCommand" ("DatabaseName", "DataSetName", "Name"), category information.
    void LogDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                           std::u16string_view ACommandName) override;

    // ---- Dataset operations of the databases resource (webserver/cvnsessionmgr_databases.cpp)
    // Each holds the write lock for the whole call and runs the database registry's operation of the same name with
    // this session, which checks the session's privileges (a guarded database it may not use looks absent). When the
    // registry raises, the entry of the operation's event ID is written with category error, its details, "Error"
    // (the message) and "SessionUser", and the failure passes on. The entry is built after the failure, so entries
    // that logged dataset commands wrote during the operation do not mix into it.
    // The names of the database's datasets that match APattern ("*": all) as the property "DataSets".
    void GetDataSets(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName, std::u16string_view APattern,
                     TCVNJSONWriter& AWriter);
    void GetDataSetParameters(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                              std::u16string_view ADataSetName, TCVNJSONWriter& AWriter);
    void GetDataSetColumns(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                           std::u16string_view ADataSetName, const TCVNHTTPParameters* AParameters,
                           TCVNJSONWriter& AWriter);
    void GetDataSetRows(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                        std::u16string_view ADataSetName, const TCVNHTTPParameters* AParameters,
                        TCVNJSONWriter& AWriter);
    // The stored bytes of BLOB column AColumnName of the row the parameters select, and its content type.
    void GetDataSetRowColumn(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                             std::u16string_view ADataSetName, std::u16string_view AColumnName,
                             const TCVNHTTPParameters* AParameters, TBytes& AValue, String& AContentType);
    // A client transaction read from AReader, all or nothing; the committed rows written to AWriter.
    void CommitDatabaseTransaction(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                                   TCVNJSONReader& AReader, TCVNJSONWriter& AWriter);

    // ---- Uploads (under the write lock)
    // An upload open under another name is closed and its file deleted first; an upload already open under this
    // name stays as it is; otherwise the file is created empty (replacing one of that name). Names compare exactly:
    // file names are case-sensitive on this system.
    void OpenUploadFile(std::u16string_view AFileName);
    // Frees the stream and deletes its file (an upload that did not finish).
    void CloseUploadFile();
    // Frees the stream and keeps the file (a finished upload).
    void FinishUploadFile();
    // The open upload's stream and name, or none (used under the write lock).
    TCVNFileStream* UploadFileStream() const { return FUploadFileStream.get(); }
    const String& UploadFileName() const { return FUploadFileName; }

    // ---- Values of server applications and the debugger (used under the write lock, or by the debugger).
    // The table is made at the first use and dropped by Reset, so that a session without values (most of them, and
    // every pooled one) holds none of its buckets.
    TCVNValueHashTable& Variables();
    bool HasVariables() const { return FVariables != nullptr; }
    TCVNServerApplicationContext* DebuggerContext() const { return FDebuggerContext.load(); }
    void SetDebuggerContext(TCVNServerApplicationContext* AContext) { FDebuggerContext.store(AContext); }
    // Runs AAction with the held debugger context (nullptr when none), which is not given back while it runs. Takes
    // no session lock: debugger commands reach a run paused inside another request of the same session.
    void UseDebuggerContext(const std::function<void(TCVNServerApplicationContext*)>& AAction);
    // Gives the held context back (below), then holds the one AGet makes (nothing when it raises).
    void SelectDebuggerContext(const std::function<TCVNServerApplicationContext*()>& AGet);
    // Lets go of the held context: its debugged run is reset until nobody uses it any more, then it goes back to
    // the application registry through the host.
    void GiveBackDebuggerContext();

    TCVNWebServerSessionLock& Lock() { return FLock; }
    TCVNWebServerSessionHost& Host() const { return FHost; }

private:
    TCVNWebServerSessionHost& FHost;
    TCVNWebServerSessionLock FLock;
    String FID;
    std::atomic<TCVNDateTime> FExpiration{0};
    std::atomic<int32_t> FUseCount{0};
    std::atomic<bool> FEnded{false};
    std::atomic<uint64_t> FAccessGeneration{0};             // the host's number when the lists were filled
    mutable TCVNReadWriteSpinLock FAccountLock;
    String FAccountName;                                     // FAccountLock
    String FUserName;                                        // lock
    String FUserFullName;                                    // lock
    bool FAuthenticated = false;                             // lock
    TStringArray FEffectiveRoles;                            // lock; sorted without regard to case, no duplicates
    TStringArray FEffectivePrivileges;                       // lock; likewise
    TCVNWebServerLogEntryBuilder FLogBuilder;                // write lock
    std::atomic<TCVNServerApplicationContext*> FDebuggerContext{nullptr}; // held, owned by the application registry
    std::mutex FDebuggerLock;                                // taking and giving back the held context
    std::condition_variable FDebuggerIdle;                   // FDebuggerUsers fell
    int32_t FDebuggerUsers = 0;                              // FDebuggerLock; UseDebuggerContext calls running
    std::unique_ptr<TCVNValueHashTable> FVariables;          // lock; none until used
    std::unique_ptr<TCVNFileStream> FUploadFileStream;       // write lock
    String FUploadFileName;                                  // write lock

    void DoCloseUploadFile(bool ADelete);
    void ClearUser();
};

// ---- Session table, pool and manager --------------------------------------------------------------------------------

// The sessions in use, by identifier (without regard to case). The table owns the sessions it holds.
class TCVNWebServerSessions : public TCVNObject {
public:
    static constexpr int TableBuckets = 32768;
    // The table is split in shards, each with its own lock and buckets: a look-up takes one shard's read lock, so
    // the requests of many threads do not all write the same lock word.
    static constexpr int ShardCount = 16;

    TCVNWebServerSessions();
    ~TCVNWebServerSessions() override;

    // Read lock: the session (counted as one use), or none; an ended session counts as none.
    TCVNWebServerSession* Get(std::u16string_view AID);
    // Write lock: stores the session under its identifier and counts one use. False (the session stays with the
    // caller) when the identifier is empty or taken: a session in use is never replaced.
    bool Put(std::unique_ptr<TCVNWebServerSession>& ASession);
    // Read lock: every identifier, sorted.
    TStringArray GetSessionIDs() const;
    // Write lock: the session, taken out of the table, when it exists and is expired; otherwise none.
    std::unique_ptr<TCVNWebServerSession> CheckExpired(std::u16string_view AID);
    // Write lock: the session, taken out of the table, when it has ended and nothing uses it any more.
    std::unique_ptr<TCVNWebServerSession> TakeEnded(std::u16string_view AID);
    // Read lock: calls AAction for every session of the table (which must take no lock but a session's own small
    // ones, such as AccountName's). The shards are walked one after another, each under its own read lock.
    void ForEach(const std::function<void(TCVNWebServerSession&)>& AAction) const;
    // Write lock: every session, taken out of the table.
    std::vector<std::unique_ptr<TCVNWebServerSession>> TakeAll();
    int Count() const;

private:
    // One lock word and table per cache line, so that shards do not share a line.
    struct alignas(64) TShard {
        mutable TCVNReadWriteSpinLock Lock;
        TCVNObjectHashTable<TCVNWebServerSession> Table{TableBuckets / ShardCount};
    };
    TShard FShards[ShardCount];

    // The shard of an identifier (case-insensitive, as the table compares identifiers).
    TShard& ShardOf(std::u16string_view AID);
};

// Sessions for reuse, at most MaxSize of them: a burst of sessions (many clients, or a flood of logins) is given back
// to the memory manager once it is over instead of being kept for ever.
class TCVNWebServerSessionPool : public TCVNObject {
public:
    static constexpr int DefaultMaxSize = 512;

    explicit TCVNWebServerSessionPool(TCVNWebServerSessionHost& AHost, int AMaxSize = DefaultMaxSize)
        : FHost(AHost), FMaxSize(AMaxSize)
    {
    }
    ~TCVNWebServerSessionPool() override;

    // A pooled session, Reset, or a new one.
    std::unique_ptr<TCVNWebServerSession> Get();
    // Resets the session (so no client data waits in the pool) and keeps it while the pool holds fewer than its
    // maximum; otherwise frees it. True when it was kept; none is ignored.
    bool Put(std::unique_ptr<TCVNWebServerSession> ASession);
    void Clear();
    int Count() const;

private:
    TCVNWebServerSessionHost& FHost;
    const int FMaxSize;
    mutable TCVNCriticalSection FLock;
    TCVNObjectStack<TCVNWebServerSession> FStack{true};
};

class TCVNWebServerSessionManager : public TCVNObject {
public:
    explicit TCVNWebServerSessionManager(TCVNWebServerSessionHost& AHost);
    // Every session's resources are released, then the sessions are freed.
    ~TCVNWebServerSessionManager() override;

    // A session from the pool with a new identifier, in the table (counted as one use); the caller sets its
    // expiration. Raises "A session identifier could not be generated" when the host gives no usable identifier.
    TCVNWebServerSession* GetNewSession();
    // A session from the pool that is not in the table yet: a login authenticates it first, so that a failed login
    // leaves nothing behind (DiscardSession) and only a successful one is added (AddSession).
    std::unique_ptr<TCVNWebServerSession> CreateSession();
    // Gives the session a new identifier and puts it in the table (counted as one use). Raises "A session identifier
    // could not be generated" (the session then goes back to the pool).
    TCVNWebServerSession* AddSession(std::unique_ptr<TCVNWebServerSession> ASession);
    // A session that never entered the table: its resources released, back to the pool.
    void DiscardSession(std::unique_ptr<TCVNWebServerSession> ASession);
    // Gives back one use of a session found by GetSession or made by AddSession. The last use of an ended session
    // takes it out of the table at once.
    void ReleaseSession(TCVNWebServerSession* ASession);
    // Ends every session of the user (a name without regard to case; empty stands for "Anonymous"), for a user that
    // was removed or deactivated: none is found again, and those that no request uses leave the table at once.
    void EndUserSessions(std::u16string_view AName);
    // None for an empty identifier, else the table's look-up (one use when found).
    TCVNWebServerSession* GetSession(std::u16string_view AID);
    int GetSessionCount() const { return FSessions.Count(); }
    // Removes every expired session from the table, releases its resources and puts it in the pool. Errors of one
    // session's release do not stop the others. When sessions were freed (the pool being full), the memory manager
    // is asked to give unused memory back to the system.
    void CheckForExpiredSessions();

    TCVNWebServerSessions& Sessions() { return FSessions; }
    TCVNWebServerSessionPool& SessionPool() { return FSessionPool; }

private:
    TCVNWebServerSessionHost& FHost;
    TCVNWebServerSessionPool FSessionPool;
    TCVNWebServerSessions FSessions;

    // Releases the resources of a session taken out of the table and puts it in the pool; false when the pool was
    // full and the session was freed.
    bool Recycle(std::unique_ptr<TCVNWebServerSession> ASession);
};
