// Sessions, their lock, the session table, the pool and the session manager.
#include "webserver/cvnsessionmgr.h"

#include <malloc.h>

#include <algorithm>

#include "foundation/cvnos.h"

namespace {

// Sorted without regard to case, each name once: the form in which the effective lists are searched.
void NormalizeNames(TStringArray& ANames)
{
    // The stable sort keeps names that differ just in case in their given order, so the first
    // spelling survives the removal below: {"Sales", "admin", "SALES"} becomes {"admin", "Sales"}.
    // The removal compares neighbours and therefore depends on the sort.
    std::stable_sort(ANames.begin(), ANames.end(),
                     [](const String& A, const String& B) { return CompareText(A, B) < 0; });
    ANames.erase(std::unique(ANames.begin(), ANames.end(),
                             [](const String& A, const String& B) { return SameText(A, B); }),
                 ANames.end());
}

bool ContainsName(const TStringArray& ANames, std::u16string_view AName)
{
    // A binary search, correct just for lists that went through NormalizeNames with the same
    // CompareText order. The result is the first name not below AName, so it still has to be
    // compared.
    const auto it = std::lower_bound(ANames.begin(), ANames.end(), AName,
                                     [](const String& A, std::u16string_view B) { return CompareText(A, B) < 0; });
    return it != ANames.end() && SameText(*it, AName);
}

} // namespace

// ---- TCVNWebServerSessionLock ---------------------------------------------------------------------------------------

void TCVNWebServerSessionLock::BeginWrite()
{
    // A nested write by the same thread just counts up; locking the mutex again would wait for
    // itself. No other thread can make this test true, as a thread stores its own id alone. A
    // thread that holds a read lock must not begin a write, because the lock would wait for that
    // read to end.
    if (WriteLockedByCurrentThread()) {
        ++FWriteDepth;
        return;
    }
    FMutex.lock();
    FWriter.store(std::this_thread::get_id());
    FWriteDepth = 1;
}

void TCVNWebServerSessionLock::EndWrite()
{
    // A call from a thread that does not hold the write lock has no effect.
    if (!WriteLockedByCurrentThread())
        return;
    if (--FWriteDepth > 0)
        return;
    // The writer is cleared before the unlock. In the other order this store could wipe the id of
    // the next writer, which would then fail to recognise its own lock.
    FWriter.store(std::thread::id());
    FMutex.unlock();
}

bool TCVNWebServerSessionLock::BeginRead()
{
    // The writing thread may read without a further lock, and a shared lock on top of its own
    // exclusive one would block. The false result tells the caller not to call EndRead.
    if (WriteLockedByCurrentThread())
        return false;
    FMutex.lock_shared();
    return true;
}

void TCVNWebServerSessionLock::EndRead()
{
    FMutex.unlock_shared();
}

TCVNWebServerSessionWriteGuard::TCVNWebServerSessionWriteGuard(TCVNWebServerSession& ASession)
    : FLock(ASession.Lock())
{
    FLock.BeginWrite();
}

TCVNWebServerSessionWriteGuard::~TCVNWebServerSessionWriteGuard()
{
    FLock.EndWrite();
}

TCVNWebServerSessionReadGuard::TCVNWebServerSessionReadGuard(TCVNWebServerSession& ASession)
    : FLock(ASession.Lock()), FLocked(FLock.BeginRead())
{
}

TCVNWebServerSessionReadGuard::~TCVNWebServerSessionReadGuard()
{
    // FLocked is false when the thread already held the write lock; releasing a shared lock that
    // was never taken would corrupt the mutex state.
    if (FLocked)
        FLock.EndRead();
}

// ---- TCVNWebServerSession -------------------------------------------------------------------------------------------

TCVNWebServerSession::TCVNWebServerSession(TCVNWebServerSessionHost& AHost)
    : FHost(AHost)
{
}

// The table is built at the first use, so sessions without variables do not pay for it. Reset
// destroys it, and a reference obtained here must not be kept beyond that.
TCVNValueHashTable& TCVNWebServerSession::Variables()
{
    if (FVariables == nullptr)
        FVariables = std::make_unique<TCVNValueHashTable>(VariablesBuckets);
    return *FVariables;
}

TCVNWebServerSession::~TCVNWebServerSession()
{
    // A file that cannot be deleted must not let an exception leave the destructor, which would
    // end the program.
    try {
        ReleaseResources();
    } catch (...) {
    }
}

// Brings a session back to a blank state for the pool. The upload file and the debugger context
// are not handled here: Recycle releases them first. The expiration becomes 0, so a reused session
// counts as expired as soon as it has no use left, unless UpdateExpiration has been called by
// then.
void TCVNWebServerSession::Reset()
{
    TCVNWebServerSessionWriteGuard guard(*this);
    FID.clear();
    FExpiration.store(0);
    FEnded.store(false);
    FAccessGeneration.store(0);
    ClearUser();
    FVariables.reset();
}

// The caller holds the session's write lock. The account name has a spin lock of its own, because
// AccountName reads it without the session lock.
void TCVNWebServerSession::ClearUser()
{
    {
        TCVNSpinWriteGuard guard(FAccountLock);
        FAccountName.clear();
    }
    FUserName.clear();
    FUserFullName.clear();
    FAuthenticated = false;
    FEffectiveRoles.clear();
    FEffectivePrivileges.clear();
}

// To be called before the session enters the table. The identifier is the table's key, and a later
// change would leave the entry filed under the old one.
void TCVNWebServerSession::GenerateID()
{
    TCVNWebServerSessionWriteGuard guard(*this);
    FID = FHost.GenerateSessionID();
}

void TCVNWebServerSession::UpdateExpiration()
{
    FExpiration.store(FHost.GetSessionExpirationTime());
}

void TCVNWebServerSession::EndUse()
{
    // Counts down without going below zero. If two threads find a count of 1, one exchange makes
    // it 0; the other fails, reloads 0 into count and leaves the loop.
    int32_t count = FUseCount.load();
    while (count > 0 && !FUseCount.compare_exchange_weak(count, count - 1)) {
    }
}

bool TCVNWebServerSession::IsExpired() const
{
    // A session in use or with a debugger context does not expire, even after End. The time limit
    // is inclusive: a session expiring at T is expired at T.
    if (FUseCount.load() > 0 || FDebuggerContext.load() != nullptr)
        return false;
    return FEnded.load() || FHost.GetCurrentTime() >= FExpiration.load();
}

void TCVNWebServerSession::End()
{
    // The flag is what makes the end final: a request still running may call UpdateExpiration
    // afterwards and set a new time, yet IsExpired looks at the flag first.
    FEnded.store(true);
    FExpiration.store(0);
}

void TCVNWebServerSession::ReleaseResources()
{
    {
        // The write lock covers just the upload file and is released before the debugger context
        // is given back. That step may wait for a running action, which could itself need the
        // session's lock.
        TCVNWebServerSessionWriteGuard guard(*this);
        DoCloseUploadFile(true);
    }
    GiveBackDebuggerContext();
}

// Runs AAction with the session's debugger context, or with null when there is none, so the action
// must handle null. While it runs, GiveBackDebuggerContext waits before returning the context to
// the host.
void TCVNWebServerSession::UseDebuggerContext(const std::function<void(TCVNServerApplicationContext*)>& AAction)
{
    TCVNServerApplicationContext* context;
    {
        // Reading the context and counting the user happen under one lock. GiveBackDebuggerContext
        // therefore either sees this user and waits, or has already cleared the pointer and this
        // user gets null.
        std::lock_guard<std::mutex> guard(FDebuggerLock);
        context = FDebuggerContext.load();
        ++FDebuggerUsers;
    }
    // A local object counts the user down in its destructor, so this also happens when AAction
    // throws; a lost count would keep GiveBackDebuggerContext waiting for good.
    struct TDone {
        TCVNWebServerSession& Session;
        ~TDone()
        {
            {
                std::lock_guard<std::mutex> guard(Session.FDebuggerLock);
                --Session.FDebuggerUsers;
            }
            Session.FDebuggerIdle.notify_all();
        }
    } done{*this};
    AAction(context);
}

// Takes the context away from new users, then waits until the present ones are done. It must not
// be called from inside an action of UseDebuggerContext on the same session, since that user would
// wait for itself.
void TCVNWebServerSession::GiveBackDebuggerContext()
{
    std::unique_lock<std::mutex> guard(FDebuggerLock);
    TCVNServerApplicationContext* context = FDebuggerContext.exchange(nullptr);
    if (context == nullptr)
        return;
    // A user may be about to start a run when the first reset comes: resets are posted until every user is gone.
    while (FDebuggerUsers > 0) {
        FHost.ResetApplicationDebuggerContext(context);
        // The wait gives up the lock, which the users need in order to count themselves down. It
        // ends at a notification or after 50 ms, and then the reset is posted again if users
        // remain.
        FDebuggerIdle.wait_for(guard, std::chrono::milliseconds(50));
    }
    FHost.PutApplicationDebuggerContext(context);
}

void TCVNWebServerSession::SelectDebuggerContext(const std::function<TCVNServerApplicationContext*()>& AGet)
{
    // The old context goes back before a new one is requested, so a host with few contexts can
    // hand out the same one again. If AGet throws, the session is left without a context.
    GiveBackDebuggerContext();
    TCVNServerApplicationContext* context = AGet();
    std::lock_guard<std::mutex> guard(FDebuggerLock);
    if (TCVNServerApplicationContext* previous = FDebuggerContext.exchange(context))
        FHost.PutApplicationDebuggerContext(previous); // a concurrent getcontext of the same session: the last wins
}

// Returns a copy, as a reference could change under the caller once the guard is gone. A thread
// that is already writing may call it too, which EndLogEntry relies on.
String TCVNWebServerSession::GetUserName()
{
    TCVNWebServerSessionReadGuard guard(*this);
    return FUserName;
}

String TCVNWebServerSession::GetUserFullName()
{
    TCVNWebServerSessionReadGuard guard(*this);
    return FUserFullName;
}

bool TCVNWebServerSession::GetAuthenticated()
{
    TCVNWebServerSessionReadGuard guard(*this);
    return FAuthenticated;
}

void TCVNWebServerSession::Authenticate(std::u16string_view AName, std::u16string_view APassword)
{
    // Runs first because it writes a log entry of its own with the same builder that the entry
    // below uses. It also means that a failed login leaves the session logged off rather than with
    // its former user.
    Deauthenticate();
    TCVNWebServerSessionWriteGuard guard(*this);
    BeginLogEntry(EventIDAuthentication);
    AddLogDetail(u"SessionUser", Variant(AName));
    try {
        TStringArray roles;
        TStringArray privileges;
        String fullName;
        // Taken before the lists so that a change in between is noticed. If 7 is read here and the
        // generation moves to 8 while the lists are fetched, the session keeps 7, and the next
        // CheckAccess fetches them again.
        const uint64_t generation = FHost.AccessGeneration(); // before the lists are read
        FHost.AuthenticateUser(AName, APassword, roles, privileges, fullName);
        FAccessGeneration.store(generation);
        {
            TCVNSpinWriteGuard account(FAccountLock);
            FAccountName = AName.empty() ? String(u"Anonymous") : String(AName);
        }
        // HasRole and HasPrivilege search these lists by halving and need them sorted.
        NormalizeNames(roles);
        NormalizeNames(privileges);
        FUserFullName = std::move(fullName);
        FEffectiveRoles = std::move(roles);
        FEffectivePrivileges = std::move(privileges);
        FAuthenticated = true;
        FUserName = AName;
    } catch (const Exception& e) {
        // The fields above are set after AuthenticateUser has succeeded, so a refused login
        // reaches this point with the user still cleared. The attempt is logged, and the caller
        // gets the original exception.
        AddLogDetail(u"Error", Variant(e.Message()));
        EndLogEntry(lcError);
        throw;
    }
    EndLogEntry(lcInformation);
}

void TCVNWebServerSession::Deauthenticate()
{
    TCVNWebServerSessionWriteGuard guard(*this);
    if (!FAuthenticated)
        return;
    BeginLogEntry(EventIDDeAuthentication);
    // The name is logged before ClearUser empties it. The session itself stays, with its
    // identifier and variables.
    AddLogDetail(u"SessionUser", Variant(FUserName));
    ClearUser();
    EndLogEntry(lcInformation);
}

void TCVNWebServerSession::RefreshEffectiveAccess()
{
    TCVNWebServerSessionWriteGuard guard(*this);
    if (!FAuthenticated)
        return;
    TStringArray roles;
    TStringArray privileges;
    // Fetched into local lists first, so an exception from the host leaves the session's present
    // rights in place. The access generation is not updated, so CheckAccess still compares against
    // the earlier one.
    FHost.GetEffectiveAccess(FUserName, roles, privileges);
    NormalizeNames(roles);
    NormalizeNames(privileges);
    FEffectiveRoles = std::move(roles);
    FEffectivePrivileges = std::move(privileges);
}

// Brings the session's rights up to date and tells whether it may go on. While nothing has
// changed, this costs one comparison without a lock. A session without a user just takes over the
// new generation.
bool TCVNWebServerSession::CheckAccess()
{
    const uint64_t generation = FHost.AccessGeneration();
    if (FAccessGeneration.load() != generation) {
        TCVNWebServerSessionWriteGuard guard(*this);
        // Checked again under the lock, because another request of the same session may have
        // refreshed the lists while this one waited.
        if (FAccessGeneration.load() != generation && FAuthenticated) {
            TStringArray roles;
            TStringArray privileges;
            // False from the host means that the user has no access any more: the user is cleared
            // and the session ended, so later look-ups by its identifier find nothing.
            if (!FHost.GetCurrentAccess(FUserName, roles, privileges)) {
                ClearUser();
                End();
                return false;
            }
            NormalizeNames(roles);
            NormalizeNames(privileges);
            FEffectiveRoles = std::move(roles);
            FEffectivePrivileges = std::move(privileges);
        }
        FAccessGeneration.store(generation);
    }
    // Covers a session that another thread has ended meanwhile, for example through
    // EndUserSessions.
    return !Ended();
}

String TCVNWebServerSession::AccountName() const
{
    TCVNSpinReadGuard guard(FAccountLock);
    return FAccountName;
}

// Both lists are copied under one lock, so they come from the same refresh.
void TCVNWebServerSession::GetEffectiveAccess(TStringArray& ARoles, TStringArray& APrivileges)
{
    TCVNWebServerSessionReadGuard guard(*this);
    ARoles = FEffectiveRoles;
    APrivileges = FEffectivePrivileges;
}

bool TCVNWebServerSession::HasRole(std::u16string_view AName)
{
    TCVNWebServerSessionReadGuard guard(*this);
    return ContainsName(FEffectiveRoles, AName);
}

bool TCVNWebServerSession::HasPrivilege(std::u16string_view AName)
{
    // An empty name stands for an operation without a required privilege and passes for each
    // session, logged in or not. CheckPrivilege inherits this.
    if (AName.empty())
        return true;
    TCVNWebServerSessionReadGuard guard(*this);
    return ContainsName(FEffectivePrivileges, AName);
}

void TCVNWebServerSession::CheckPrivilege(std::u16string_view AName)
{
    if (!HasPrivilege(AName))
        throw Exception(u"Only users that have been granted the %s privilege may perform this operation",
                        {String(AName)});
}

void TCVNWebServerSession::CheckNoPath(std::u16string_view AName)
{
    if (AName.find(u'/') != std::u16string_view::npos)
        throw Exception(String(u"The new name cannot contain a path"));
}

void TCVNWebServerSession::BeginLogEntry(std::u16string_view AID)
{
    FLogBuilder.Begin(AID);
}

void TCVNWebServerSession::AddLogDetail(std::u16string_view AKey, const Variant& AValue)
{
    FLogBuilder.AddDetail(AKey, AValue);
}

void TCVNWebServerSession::AddLogDetailObject(std::u16string_view AKey, const TCVNObjectProperties& AProperties)
{
    FLogBuilder.AddDetailObject(AKey, AProperties);
}

void TCVNWebServerSession::EndLogEntry(TCVNWebServerLogEntryCategory ACategory)
{
    // Fills in the user unless the caller has named one. Authenticate does so itself, since
    // FUserName is still empty when its login fails. GetUserName takes the read lock unless this
    // thread is writing.
    if (!FLogBuilder.HasDetail(u"SessionUser"))
        FLogBuilder.AddDetail(u"SessionUser", Variant(GetUserName()));
    FHost.AddLogEntry(ACategory, FLogBuilder.ID(), FLogBuilder.RenderDetails());
}

void TCVNWebServerSession::LogDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                             std::u16string_view ACommandName)
{
    BeginLogEntry(EventIDExecuteDataSetCommand);
    AddLogDetail(u"DatabaseName", Variant(ADatabaseName));
    AddLogDetail(u"DataSetName", Variant(ADataSetName));
    AddLogDetail(u"Name", Variant(ACommandName));
    EndLogEntry(lcInformation);
}

void TCVNWebServerSession::OpenUploadFile(std::u16string_view AFileName)
{
    TCVNWebServerSessionWriteGuard guard(*this);
    // Another file name abandons the upload in progress and deletes its partial file. The same
    // name goes on with the open stream, so repeated calls do not truncate what has been written.
    if (FUploadFileStream && FUploadFileName != AFileName)
        DoCloseUploadFile(true);
    if (FUploadFileStream)
        return;
    FUploadFileStream = std::make_unique<TCVNFileStream>(AFileName, fmCreate | fmShareDenyWrite);
    // Set after the stream has been opened; if opening throws, the session has no upload and there
    // is nothing to delete later.
    FUploadFileName = AFileName;
}

void TCVNWebServerSession::CloseUploadFile()
{
    TCVNWebServerSessionWriteGuard guard(*this);
    DoCloseUploadFile(true);
}

// Closes the file and keeps it, as the upload is complete; CloseUploadFile deletes it instead.
void TCVNWebServerSession::FinishUploadFile()
{
    TCVNWebServerSessionWriteGuard guard(*this);
    DoCloseUploadFile(false);
}

// The caller holds the write lock. The stream is closed and both fields are emptied before the
// deletion, so if that throws, the session no longer refers to the file and the next upload starts
// clean.
void TCVNWebServerSession::DoCloseUploadFile(bool ADelete)
{
    if (!FUploadFileStream)
        return;
    FUploadFileStream.reset();
    const String fileName = std::move(FUploadFileName);
    FUploadFileName.clear();
    if (ADelete && FileExists(fileName))
        DeleteFile(fileName);
}

// ---- TCVNWebServerSessions ------------------------------------------------------------------------------------------

TCVNWebServerSessions::TCVNWebServerSessions() = default;

TCVNWebServerSessions::~TCVNWebServerSessions() = default;

TCVNWebServerSessions::TShard& TCVNWebServerSessions::ShardOf(std::u16string_view AID)
{
    // The identifier's last units, folded as the table folds them, with the high bits of a multiplicative hash:
    // the buckets within a shard use the low bits of the whole identifier's hash, which stay independent of these.
    const std::u16string_view tail = AID.size() > 8 ? AID.substr(AID.size() - 8) : AID;
    const uint32_t mixed = HashTextKey(tail) * 0x9E3779B1u;
    // The shift leaves the top four bits, a number from 0 to 15, and the mask needs ShardCount to
    // be a power of two. With 16 shards, a mixed value of 0xA3000000 selects shard 10.
    return FShards[(mixed >> 28) & (ShardCount - 1)];
}

TCVNWebServerSession* TCVNWebServerSessions::Get(std::u16string_view AID)
{
    TShard& shard = ShardOf(AID);
    TCVNSpinReadGuard guard(shard.Lock);
    TCVNWebServerSession* session = shard.Table.GetObject(AID);
    if (session == nullptr || session->Ended())
        return nullptr;
    // The use is taken while the shard's read lock is held. CheckExpired and TakeEnded need the
    // write lock, so they cannot remove the session between the look-up and this line. The caller
    // gives the use back through ReleaseSession.
    session->BeginUse();
    return session;
}

// On success the table owns the session, ASession is empty and one use is held for the caller. On
// failure, with an empty or already present identifier, the caller still owns it and can try
// another identifier.
bool TCVNWebServerSessions::Put(std::unique_ptr<TCVNWebServerSession>& ASession)
{
    const String& id = ASession->GetID();
    if (id.empty())
        return false;
    TShard& shard = ShardOf(id);
    TCVNSpinWriteGuard guard(shard.Lock);
    if (shard.Table.ObjectExists(id))
        return false;
    ASession->BeginUse();
    shard.Table.SetObject(id, ASession.release());
    return true;
}

// Locks one shard after the other, so the list is no snapshot of a single moment, and a session
// may be gone when its identifier is used. Callers look it up again.
TStringArray TCVNWebServerSessions::GetSessionIDs() const
{
    TStringArray ids;
    for (const TShard& shard : FShards) {
        TCVNSpinReadGuard guard(shard.Lock);
        for (TCVNWebServerSession* session : shard.Table.GetObjects())
            ids.push_back(session->GetID());
    }
    SortStrings(ids);
    return ids;
}

std::unique_ptr<TCVNWebServerSession> TCVNWebServerSessions::CheckExpired(std::u16string_view AID)
{
    TShard& shard = ShardOf(AID);
    TCVNSpinWriteGuard guard(shard.Lock);
    TCVNWebServerSession* session = shard.Table.GetObject(AID);
    // Expiry is judged under the write lock, so no request can obtain the session from the table
    // between the test and the removal.
    if (session == nullptr || !session->IsExpired())
        return nullptr;
    // Storing null takes the entry out of the table, and the pointer passes to the caller, who is
    // now the owner.
    shard.Table.SetObject(session->GetID(), nullptr);
    return std::unique_ptr<TCVNWebServerSession>(session);
}

std::unique_ptr<TCVNWebServerSession> TCVNWebServerSessions::TakeEnded(std::u16string_view AID)
{
    TShard& shard = ShardOf(AID);
    TCVNSpinWriteGuard guard(shard.Lock);
    TCVNWebServerSession* session = shard.Table.GetObject(AID);
    // Under the write lock no look-up can take a new use meanwhile.
    if (session == nullptr || !session->Ended() || session->UseCount() > 0)
        return nullptr;
    shard.Table.SetObject(session->GetID(), nullptr);
    return std::unique_ptr<TCVNWebServerSession>(session);
}

// AAction runs under the shard's read lock. It must be short and must not call methods that take
// the write lock, such as TakeEnded, which would wait for this very lock.
void TCVNWebServerSessions::ForEach(const std::function<void(TCVNWebServerSession&)>& AAction) const
{
    for (const TShard& shard : FShards) {
        TCVNSpinReadGuard guard(shard.Lock);
        for (TCVNWebServerSession* session : shard.Table.GetObjects())
            AAction(*session);
    }
}

// Takes sessions out regardless of their uses, so no request may still be working with one. The
// manager's destructor is the caller.
std::vector<std::unique_ptr<TCVNWebServerSession>> TCVNWebServerSessions::TakeAll()
{
    std::vector<std::unique_ptr<TCVNWebServerSession>> sessions;
    for (TShard& shard : FShards) {
        TCVNSpinWriteGuard guard(shard.Lock);
        for (TCVNWebServerSession* session : shard.Table.GetObjects()) {
            shard.Table.SetObject(session->GetID(), nullptr);
            sessions.emplace_back(session);
        }
    }
    return sessions;
}

int TCVNWebServerSessions::Count() const
{
    int count = 0;
    for (const TShard& shard : FShards) {
        TCVNSpinReadGuard guard(shard.Lock);
        count += shard.Table.Count();
    }
    return count;
}

// ---- TCVNWebServerSessionPool ---------------------------------------------------------------------------------------

TCVNWebServerSessionPool::~TCVNWebServerSessionPool()
{
    Clear();
}

// The lock covers just the pop; resetting or creating a session happens outside it, so threads do
// not wait for that work.
std::unique_ptr<TCVNWebServerSession> TCVNWebServerSessionPool::Get()
{
    std::unique_ptr<TCVNWebServerSession> session;
    {
        TCVNCriticalSectionGuard guard(FLock);
        session.reset(FStack.Pop());
    }
    if (session) {
        session->Reset();
        return session;
    }
    return std::make_unique<TCVNWebServerSession>(FHost);
}

bool TCVNWebServerSessionPool::Put(std::unique_ptr<TCVNWebServerSession> ASession)
{
    if (!ASession)
        return false;
    // Reset before it is stored, so no user data, rights or variables stay in memory while the
    // session waits in the pool.
    ASession->Reset();
    {
        TCVNCriticalSectionGuard guard(FLock);
        if (FStack.Count() < FMaxSize) {
            FStack.Push(ASession.release());
            return true;
        }
    }
    // The false result tells the caller that the object was freed rather than kept;
    // CheckForExpiredSessions uses it to decide about trimming memory.
    ASession.reset(); // freed outside the lock
    return false;
}

void TCVNWebServerSessionPool::Clear()
{
    TCVNCriticalSectionGuard guard(FLock);
    FStack.Clear();
}

int TCVNWebServerSessionPool::Count() const
{
    TCVNCriticalSectionGuard guard(FLock);
    return FStack.Count();
}

// ---- TCVNWebServerSessionManager ------------------------------------------------------------------------------------

TCVNWebServerSessionManager::TCVNWebServerSessionManager(TCVNWebServerSessionHost& AHost)
    : FHost(AHost), FSessionPool(AHost)
{
}

TCVNWebServerSessionManager::~TCVNWebServerSessionManager()
{
    for (auto& session : FSessions.TakeAll()) {
        // Caught for each session separately, so one failure does not keep the others from
        // releasing their files and contexts.
        try {
            session->ReleaseResources();
        } catch (...) {
        }
    }
    FSessionPool.Clear();
}

TCVNWebServerSession* TCVNWebServerSessionManager::GetNewSession()
{
    return AddSession(CreateSession());
}

// The session is not in the table yet, so no other thread can find it and it can be prepared
// undisturbed. It must then go to AddSession or DiscardSession.
std::unique_ptr<TCVNWebServerSession> TCVNWebServerSessionManager::CreateSession()
{
    return FSessionPool.Get();
}

TCVNWebServerSession* TCVNWebServerSessionManager::AddSession(std::unique_ptr<TCVNWebServerSession> ASession)
{
    // A fresh identifier is random; a clash is only possible when the host gives none (or a broken one), and then a
    // session in use must not be replaced.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ASession->GenerateID();
        // The address is noted beforehand because a successful Put empties ASession. The returned
        // session carries a use that ReleaseSession has to give back.
        TCVNWebServerSession* placed = ASession.get();
        if (FSessions.Put(ASession))
            return placed;
    }
    DiscardSession(std::move(ASession));
    throw Exception(String(u"A session identifier could not be generated"));
}

void TCVNWebServerSessionManager::DiscardSession(std::unique_ptr<TCVNWebServerSession> ASession)
{
    if (ASession)
        Recycle(std::move(ASession));
}

void TCVNWebServerSessionManager::ReleaseSession(TCVNWebServerSession* ASession)
{
    if (ASession == nullptr)
        return;
    // Read while the use is still held: once it is given back, another thread may recycle the session.
    const bool ended = ASession->Ended();
    // The identifier is copied for the same reason. If the session is ended just after the flag
    // was read, it stays in the table until CheckForExpiredSessions takes it.
    const String id = ended ? ASession->GetID() : String();
    ASession->EndUse();
    // Whichever request gives back the last use of an ended session takes it out (by its identifier: it may be
    // gone already).
    if (ended) {
        if (auto session = FSessions.TakeEnded(id))
            Recycle(std::move(session));
    }
}

void TCVNWebServerSessionManager::EndUserSessions(std::u16string_view AName)
{
    // The same replacement as in Authenticate, so an empty name ends the anonymous logins.
    // Sessions without a login have an empty account name and do not match.
    const String account = AName.empty() ? String(u"Anonymous") : String(AName);
    TStringArray ended;
    // The action just marks the sessions and notes their identifiers, as the table cannot be
    // changed under the shard's read lock. AccountName uses its own spin lock, so a request that
    // holds a session's lock for long does not hold up the table.
    FSessions.ForEach([&](TCVNWebServerSession& ASession) {
        if (!ASession.Ended() && SameText(ASession.AccountName(), account)) {
            ASession.End();
            ended.push_back(ASession.GetID());
        }
    });
    // Takes out the sessions that nobody is using. The others stay until ReleaseSession gives back
    // their last use.
    for (const String& id : ended)
        if (auto session = FSessions.TakeEnded(id))
            Recycle(std::move(session));
}

bool TCVNWebServerSessionManager::Recycle(std::unique_ptr<TCVNWebServerSession> ASession)
{
    try {
        ASession->ReleaseResources();
    } catch (...) {
        // A file that could not be deleted must not keep the session from being recycled.
    }
    return FSessionPool.Put(std::move(ASession));
}

TCVNWebServerSession* TCVNWebServerSessionManager::GetSession(std::u16string_view AID)
{
    // A request without an identifier is answered without touching a shard. An identifier that is
    // unknown or belongs to an ended session gives null as well.
    if (AID.empty())
        return nullptr;
    return FSessions.Get(AID);
}

void TCVNWebServerSessionManager::CheckForExpiredSessions()
{
    std::vector<std::unique_ptr<TCVNWebServerSession>> expired;
    // Expired sessions are first collected and then recycled below, when no table lock is held,
    // because releasing one may delete a file or wait for a debugger run. CheckExpired tests each
    // one again, so a session that came into use since the list was made is kept.
    for (const String& id : FSessions.GetSessionIDs())
        if (auto session = FSessions.CheckExpired(id))
            expired.push_back(std::move(session));
    bool freed = false;
    for (auto& session : expired)
        if (!Recycle(std::move(session)))
            freed = true;
    // Freed objects return to the memory manager, which keeps the pages; after a burst they go back to the system.
    if (freed)
        ::malloc_trim(0);
}
