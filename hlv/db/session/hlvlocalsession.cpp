// The local session: life cycle, login with back-off, the current-user stack, checks, databases and the engine log.
#include "hlv/db/session/hlvlocalsession.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/common/hlvstoremgr.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/statement/hlvlocaleval.h"

namespace hlv {

namespace {

// Consecutive failed logins per user name and address, for the whole process. The table is bounded: a name is
// forgotten LoginFailureAge seconds after its last failure, and a new name that finds the table full takes the place
// of the name whose last failure is oldest, among those not backing off when there are such (so that a flood of new
// names cannot wipe out the back-off of the names it tries to guess).
struct TLoginFailure {
    // Failures in a row. A successful login removes the whole entry, and an aged entry starts
    // again from 0.
    int32_t Count = 0;
    int64_t Last = 0; // milliseconds of the monotonic clock
};

struct TLoginFailures {
    // Guards the other fields. The functions below take it once each, and a helper called under it
    // must not take it again, since std::mutex is not recursive.
    std::mutex Lock;
    std::map<String, TLoginFailure> Names;
    int32_t MaxEntries = HLVDefaultLoginFailureEntries;
    // Kept in milliseconds to match the clock, while the constant is in seconds. The cast comes
    // before the multiplication so that it is done in 64 bits.
    int64_t Age = int64_t(HLVDefaultLoginFailureAge) * 1000;
    int64_t LastSweep = 0;
};

TLoginFailures& LoginFailures()
{
    // Created on first use, which C++ makes thread-safe, and shared by all sessions of the
    // process, so reconnecting does not reset a count.
    static TLoginFailures failures;
    return failures;
}

int64_t SteadyMilliseconds()
{
    // The steady clock never runs backwards, so changing the system time neither shortens nor
    // stretches a back-off.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

String LoginFailureKey(const String& AUserName, const String& AAddress)
{
    // Upper-casing the name makes BOB and bob share one count. The control character keeps the two
    // parts apart, so that name AB with address C and name A with address BC give different keys.
    return UpperCase(AUserName) + u"\x01" + AAddress;
}

// Drops the names whose last failure is older than the age (the caller holds the lock).
void SweepLoginFailures(TLoginFailures& AFailures, int64_t ANow)
{
    // Noted even when nothing is dropped, because CountLoginFailure uses it to space out the
    // sweeps.
    AFailures.LastSweep = ANow;
    // Erasing from a map invalidates the iterator of the erased entry, so the loop goes on from
    // the one that erase returns.
    for (auto it = AFailures.Names.begin(); it != AFailures.Names.end();)
        it = ANow - it->second.Last >= AFailures.Age ? AFailures.Names.erase(it) : std::next(it);
}

// Milliseconds the next try must wait (0: go ahead).
uint32_t LoginWait(const THLVLoginBackoff& ABackoff, const String& AKey)
{
    // A limit of zero or less switches the back-off off. Failures are still counted by
    // CountLoginFailure.
    if (ABackoff.Failures <= 0)
        return 0;
    TLoginFailures& failures = LoginFailures();
    std::lock_guard<std::mutex> guard(failures.Lock);
    auto found = failures.Names.find(AKey);
    if (found == failures.Names.end() || found->second.Count < ABackoff.Failures)
        return 0;
    const int64_t now = SteadyMilliseconds();
    // An aged entry may still be in the table, since sweeps run only now and then. It is dropped
    // here and no longer holds anyone back.
    if (now - found->second.Last >= failures.Age) {
        failures.Names.erase(found);
        return 0;
    }
    // The first delay applies when the limit is reached and doubles with each further failure.
    // With Failures 3, Delay 1000 and MaxDelay 5000, a count of 3 waits 1000 ms, 4 waits 2000 and
    // 5 waits 4000; a count of 6 reaches 8000 and is cut to 5000. The loop stops at MaxDelay, so a
    // large count can neither overflow the value nor cost time.
    uint64_t delay = ABackoff.Delay;
    for (int32_t i = ABackoff.Failures; i < found->second.Count && delay < ABackoff.MaxDelay; ++i)
        delay *= 2;
    if (delay > ABackoff.MaxDelay)
        delay = ABackoff.MaxDelay;
    // The wait runs from the last counted failure, so only the rest is returned: a delay of 4000
    // ms with 1500 elapsed leaves 2500.
    const int64_t elapsed = now - found->second.Last;
    return elapsed >= static_cast<int64_t>(delay) ? 0 : static_cast<uint32_t>(static_cast<int64_t>(delay) - elapsed);
}

void CountLoginFailure(const THLVLoginBackoff& ABackoff, const String& AKey)
{
    TLoginFailures& failures = LoginFailures();
    std::lock_guard<std::mutex> guard(failures.Lock);
    const int64_t now = SteadyMilliseconds();
    auto found = failures.Names.find(AKey);
    // A name that comes back after its age starts a new series, so this failure counts as its
    // first.
    if (found != failures.Names.end() && now - found->second.Last >= failures.Age)
        found->second.Count = 0;
    // Only a new name needs room; a known one is updated in place whatever the table size.
    if (found == failures.Names.end()) {
        // Aged names go at least once per age, and whenever the table is full.
        if (now - failures.LastSweep >= failures.Age ||
            static_cast<int32_t>(failures.Names.size()) >= failures.MaxEntries)
            SweepLoginFailures(failures, now);
        // The sweep may have freed nothing, so entries are evicted until one more fits. This scans
        // the whole table for each victim.
        while (!failures.Names.empty() && static_cast<int32_t>(failures.Names.size()) >= failures.MaxEntries) {
            auto victim = failures.Names.end();
            bool victimBacksOff = true;
            for (auto it = failures.Names.begin(); it != failures.Names.end(); ++it) {
                // Uses the limit of the session that is logging in, because the table itself
                // stores no limit.
                const bool backsOff = ABackoff.Failures > 0 && it->second.Count >= ABackoff.Failures;
                // An entry replaces the candidate when it is the first one seen, when it is not
                // backing off while the candidate is, or when both are alike and its last failure
                // is older. If all names are backing off, the oldest of them goes.
                if (victim == failures.Names.end() || (victimBacksOff && !backsOff) ||
                    (victimBacksOff == backsOff && it->second.Last < victim->second.Last)) {
                    victim = it;
                    victimBacksOff = backsOff;
                }
            }
            failures.Names.erase(victim);
        }
        found = failures.Names.emplace(AKey, TLoginFailure{}).first;
    }
    // A new entry starts at 0, so the first failure gives 1. Updating Last also restarts the wait
    // that LoginWait measures.
    ++found->second.Count;
    found->second.Last = now;
}

void ForgetLoginFailures(const String& AKey)
{
    TLoginFailures& failures = LoginFailures();
    std::lock_guard<std::mutex> guard(failures.Lock);
    failures.Names.erase(AKey);
}

} // namespace

void THLVLocalSessionManager::ResetLoginFailures()
{
    // The table belongs to the process, so this clears the failures for all sessions and not just
    // for one.
    TLoginFailures& failures = LoginFailures();
    std::lock_guard<std::mutex> guard(failures.Lock);
    failures.Names.clear();
}

void THLVLocalSessionManager::SetLoginFailureLimits(int32_t AMaxEntries, int32_t AAgeSeconds)
{
    TLoginFailures& failures = LoginFailures();
    std::lock_guard<std::mutex> guard(failures.Lock);
    // Both limits are raised to at least 1: a table without room could not hold the name being
    // counted. An age of 0 seconds thus becomes 1000 ms.
    failures.MaxEntries = std::max(AMaxEntries, 1);
    failures.Age = int64_t(std::max(AAgeSeconds, 1)) * 1000;
    // Aged names go first, under the new age, so that live entries are evicted only when the table
    // is still too large. That eviction goes by the oldest last failure alone.
    SweepLoginFailures(failures, SteadyMilliseconds());
    while (static_cast<int32_t>(failures.Names.size()) > failures.MaxEntries)
        failures.Names.erase(std::min_element(failures.Names.begin(), failures.Names.end(), [](auto& A, auto& B) {
            return A.second.Last < B.second.Last;
        }));
}

int32_t THLVLocalSessionManager::LoginFailureCount()
{
    TLoginFailures& failures = LoginFailures();
    std::lock_guard<std::mutex> guard(failures.Lock);
    // Includes aged names that no sweep has removed yet.
    return static_cast<int32_t>(failures.Names.size());
}

// ---- Life cycle -----------------------------------------------------------------------------------------------------

THLVLocalSessionManager::THLVLocalSessionManager(THLVEngineManager* AEngineManagerToUse, bool AAcquireLock,
                                                 bool ACreateConfigInformation)
    : THLVLocalSessionManager(THLVSessionPart{}, AEngineManagerToUse, AAcquireLock, ACreateConfigInformation)
{
    // Comes last, when the delegated constructor has finished and the settings are filled. The
    // destructor undoes it first.
    JoinSessionLoops();
}

// Does all of the construction except joining the session loops, which the constructor above does
// after delegating here.
THLVLocalSessionManager::THLVLocalSessionManager(THLVSessionPart, THLVEngineManager* AEngineManagerToUse,
                                                 bool AAcquireLock, bool ACreateConfigInformation)
    : THLVEngineSessionManager(AEngineManagerToUse, AAcquireLock),
      FSettings(std::make_unique<THLVLocalSessionEngineManagerSettings>(AEngineManagerToUse, this)),
      FCreateConfigInformation(ACreateConfigInformation)
{
    // The session works on its own copy, so later changes to the engine's settings do not reach it
    // by themselves.
    FSettings->Assign(&AEngineManagerToUse->Settings());
}

THLVLocalExprEvaluator& THLVLocalSessionManager::Evaluator()
{
    // Built on first use. The context is created along with the evaluator, so the one exists
    // whenever the other does.
    if (FEvaluator == nullptr) {
        FEvaluatorContext = std::make_unique<THLVEvaluatorContext>();
        FEvaluator = std::make_unique<THLVLocalExprEvaluator>(GetCharacterSet(), this);
        FEvaluator->SetContext(FEvaluatorContext.get());
    }
    return *FEvaluator;
}

THLVEvaluatorContext& THLVLocalSessionManager::EvaluatorContext()
{
    // Called for its side effect: it creates the context if this is the first use.
    Evaluator();
    return *FEvaluatorContext;
}

THLVLocalSessionManager::~THLVLocalSessionManager()
{
    // Leaves the loops before anything is torn down, the reverse of the order in the constructor.
    LeaveSessionLoops();
    try {
        Close();
    } catch (...) {
    }
    try {
        // Close logs out before it sets up its own clean-up, so a failing Logout leaves the
        // session open. The files and the base session are then closed here directly.
        if (Opened()) {
            InternalClose();
            THLVSessionManager::Close();
        }
    } catch (...) {
    }
    // Safe to repeat after Close has done it, since resetting empty pointers and clearing empty
    // lists has no effect.
    Uninitialize();
}

void THLVLocalSessionManager::CheckConfigPath()
{
    // A configuration kept in memory needs no folder, so an empty path is refused only for one on
    // disk.
    if (!FSettings->ConfigMemory() && FSettings->ConfigPath().empty())
        RaiseConfigError(u"The configuration path is empty");
}

std::unique_ptr<THLVConfigLockManager> THLVLocalSessionManager::CreateConfigLockManager()
{
    return std::make_unique<THLVConfigLockManager>(FConfig.get(), FConfigFileManager, this);
}

void THLVLocalSessionManager::Initialize()
{
    // Open may be called again after a successful set-up; building the objects twice would leave
    // managers pointing at a replaced configuration.
    if (FInitialized)
        return;
    // Objects are built in the order of their needs: the configuration, then the lock manager,
    // then the configuration and log managers that use both. A failure part-way goes through
    // Uninitialize, which copes with the ones not yet created.
    try {
        CheckConfigPath();
        FConfig = std::make_unique<THLVConfig>(FAdministratorPassword);
        FConfig->SetName(FSettings->ConfigName());
        FConfig->SetCharacterSet(FSettings->CharacterSet());
        FConfig->CreateCollations();
        FConfig->OnGetInformationCollationName = [this](int32_t AID, String& AName) {
            AName = GetInformationCollationName(AID);
        };
        FConfig->SetPath(FSettings->ConfigPath());
        FConfig->SetCacheModuleLibraries(FSettings->CacheModuleLibraries());
        FConfig->SetModuleFolders(FSettings->ModuleFolders());
        // A removed database must not leave a manager behind that points to it, so its manager is
        // freed along with it. Other kinds of objects fail the cast and are ignored.
        FConfig->OnObjectRemoved = [this](THLVConfigObject* AObject) {
            if (auto* database = dynamic_cast<THLVDatabaseContainer*>(AObject))
                FreeDatabaseManager(database);
        };
        FConfig->OnBeginReadCatalog = [this](THLVDatabaseContainer* ADatabase) { BeginReadCatalog(ADatabase); };
        FConfig->OnEndReadCatalog = [this](THLVDatabaseContainer* ADatabase) { EndReadCatalog(ADatabase); };
        FConfig->OnBeginUpdateCatalog = [this](THLVDatabaseContainer* ADatabase) { BeginUpdateCatalog(ADatabase); };
        // The second argument of EndUpdateCatalog chooses the ending: 0 keeps the update, any
        // other value cancels it.
        FConfig->OnEndUpdateCatalog = [this](THLVDatabaseContainer* ADatabase) { EndUpdateCatalog(ADatabase, 0); };
        FConfig->OnCancelUpdateCatalog = [this](THLVDatabaseContainer* ADatabase) {
            EndUpdateCatalog(ADatabase, 1);
        };
        FConfigFileManager = EngineManager()->GetConfigFileManager(FSettings->ConfigMemory());
        FLockManager = CreateConfigLockManager();
        FLockManager->SetFileName(FSettings->ConfigName() + FSettings->LockExtension());
        FConfigManager =
            std::make_unique<THLVConfigManager>(FConfig.get(), FLockManager.get(), FConfigFileManager, this);
        FConfigManager->Initialize();
        FConfigManager->SetFileName(FSettings->ConfigName() + FSettings->ConfigExtension());
        // The copy extension is added to the full configuration name: base cfg, extension .dat and
        // copy extension .old give cfg.dat.old.
        FConfigManager->SetBackupCopyFileName(FConfigManager->FileName() + FSettings->CopyExtension());
        FConfigManager->SetOnSaveConfigObject([this](THLVLockableConfigObject*) { ConfigSaving(); });
        FLog = std::make_unique<THLVLog>(FConfig.get());
        FLogManager =
            std::make_unique<THLVLocalLogManager>(FLog.get(), FLockManager.get(), FConfigFileManager, this);
        FLogManager->SetFileName(FSettings->ConfigName() + FSettings->LogExtension());
        FLogManager->SetMaximumFileSize(FSettings->MaximumLogFileSize());
        FEvent = std::make_unique<THLVLogEvent>(FLogManager.get());
        // Set last, so that Login, which tests it, never meets a half-built session.
        FInitialized = true;
    } catch (...) {
        Uninitialize();
        throw;
    }
}

void THLVLocalSessionManager::Uninitialize()
{
    // Reverse order of creation: the event refers to the log manager, the managers refer to the
    // lock manager, and the log refers to the configuration.
    FEvent.reset();
    FLogManager.reset();
    FLog.reset();
    FConfigManager.reset();
    FLockManager.reset();
    FCurrentUser = nullptr;
    FCurrentUsers.clear();
    // Cleared before the configuration goes, because the containers used as keys belong to it.
    // This deletes no database managers; InternalClose has to free them first.
    FDatabaseHandles.clear();
    FConfigDatabaseManager = nullptr;
    FConfig.reset();
    FInitialized = false;
}

void THLVLocalSessionManager::Open(const String& ASessionProcessName, const String& ASessionName,
                                   const String& ASessionDescription)
{
    if (Opened())
        return;
    // The base session opens after this and before InternalOpen, which needs both the objects
    // built here and the process and session names passed to the base.
    Initialize();
    THLVSessionManager::Open(ASessionProcessName, ASessionName, ASessionDescription);
    try {
        InternalOpen();
    } catch (...) {
        // A failure during clean-up is swallowed so that the caller gets the error that stopped
        // the opening. The rethrow below still refers to that first error, as the inner handler
        // has ended by then.
        try {
            InternalClose();
        } catch (...) {
        }
        THLVSessionManager::Close();
        Uninitialize();
        throw;
    }
}

void THLVLocalSessionManager::InternalOpen()
{
    // The lock manager opens first because the configuration and log managers were built to work
    // through it.
    FLockManager->Open();
    FConfigManager->Open();
    FLogManager->Open();
    // Every session has the Configuration database's files to itself, in a folder of its own.
    FConfig->ConfigDatabase()->SetPath(ConfigDatabasePath(FConfig->ConfigDatabase()->GetName()));
    FConfig->TemporaryStore()->SetPath(FSettings->TempTablesPath());
    OpenConfigDatabase();
}

void THLVLocalSessionManager::OpenConfigDatabase()
{
    FConfigDatabaseManager = GetDatabaseManager(FConfig->ConfigDatabase());
    // Left open for the life of the session; CloseConfigDatabase is its counterpart in
    // InternalClose.
    FConfigDatabaseManager->Open(ltShared);
}

void THLVLocalSessionManager::CloseConfigDatabase()
{
    if (FConfigDatabaseManager != nullptr)
        FConfigDatabaseManager->Close(true);
}

void THLVLocalSessionManager::DropConfigDatabase()
{
    if (FConfigDatabaseManager == nullptr)
        return;
    THLVLocalDatabaseManager* manager = FConfigDatabaseManager;
    // Cleared before the drop, so a second call returns at the top instead of dropping twice.
    FConfigDatabaseManager = nullptr;
    FDroppingConfigDatabase = true;
    // The drop runs as the system user. At this point Logout has usually cleared the current user,
    // so a null user may be pushed here, and the guard puts it back even when the drop throws.
    PushCurrentUser();
    struct TRestore {
        THLVLocalSessionManager* Session;
        ~TRestore()
        {
            Session->PopCurrentUser();
            Session->FDroppingConfigDatabase = false;
        }
    } restore{this};
    SetCurrentUser(FConfig->SystemUser());
    // Read before the drop, as the folders above it are worked out from this path afterwards.
    const String folder = manager->GetDatabasePath();
    manager->Drop(false);
    // The session's folders above the database go too, each only when nothing else is left in it.
    THLVFileManager& files = *manager->FileManager();
    if (!files.VirtualOnly()) {
        const String root = IncludeTrailingDelimiter(FSettings->ConfigPath());
        String path = ExcludeTrailingDelimiter(folder);
        // Three levels match ConfigDatabasePath, which puts process, handle and session name above
        // the database. With root C:/cfg/ and folder C:/cfg/App/7/Main/DB, the loop visits Main, 7
        // and App in that order.
        for (int32_t level = 0; level < 3; ++level) {
            const size_t cut = path.find_last_of(u"/\\");
            if (cut == String::npos)
                break;
            path.resize(cut);
            // Stops at the configuration folder or above it: C:/cfg has 6 characters, plus 1 is 7,
            // which is not more than the 7 of C:/cfg/. It also stops at a folder that no longer
            // exists.
            if (path.size() + 1 <= root.size() || !files.PathExists(IncludeTrailingDelimiter(path)))
                break;
            files.DeletePath(IncludeTrailingDelimiter(path));
        }
    }
}

void THLVLocalSessionManager::BeginReadCatalog(THLVDatabaseContainer* ADatabase)
{
    THLVLocalDatabaseManager* manager = GetDatabaseManager(ADatabase);
    // This opening belongs to the catalog read and stays in force until EndReadCatalog closes it,
    // so each successful begin needs one end.
    manager->Open(ltShared);
    try {
        manager->CatalogManager()->BeginRead();
    } catch (...) {
        // EndReadCatalog will not be called for a read that never began, so the opening is given
        // back here.
        manager->Close(false);
        throw;
    }
}

void THLVLocalSessionManager::EndReadCatalog(THLVDatabaseContainer* ADatabase)
{
    THLVLocalDatabaseManager* manager = GetDatabaseManager(ADatabase);
    struct TClose {
        THLVLocalDatabaseManager* Manager;
        // Runs after EndRead whether or not that throws, which keeps the openings balanced. Errors
        // are swallowed because they must not leave a destructor.
        ~TClose()
        {
            try {
                Manager->Close(false);
            } catch (...) {
            }
        }
    } close{manager};
    manager->CatalogManager()->EndRead();
}

void THLVLocalSessionManager::BeginUpdateCatalog(THLVDatabaseContainer* ADatabase)
{
    THLVLocalDatabaseManager* manager = GetDatabaseManager(ADatabase);
    // Pairs with the close in EndUpdateCatalog, just as the read methods pair with each other.
    manager->Open(ltShared);
    try {
        manager->CatalogManager()->BeginUpdate();
    } catch (...) {
        manager->Close(false);
        throw;
    }
}

void THLVLocalSessionManager::EndUpdateCatalog(THLVDatabaseContainer* ADatabase, int32_t AHow)
{
    THLVLocalDatabaseManager* manager = GetDatabaseManager(ADatabase);
    struct TClose {
        THLVLocalDatabaseManager* Manager;
        ~TClose()
        {
            try {
                Manager->Close(false);
            } catch (...) {
            }
        }
    } close{manager};
    // The close in the guard follows either ending, and also an ending that throws.
    if (AHow == 0)
        manager->CatalogManager()->EndUpdate();
    else
        manager->CatalogManager()->CancelUpdate();
}

void THLVLocalSessionManager::Close()
{
    if (!Opened())
        return;
    // Comes before the guards below are set up: if it throws, the session stays open and
    // initialized. It needs the lock and log managers, which InternalClose shuts down.
    Logout();
    // Locals are destroyed in reverse order, so the base session closes first and the objects are
    // released after it. Swapping the two structs would swap these steps. Both run even when
    // InternalClose throws.
    struct TUninitialize {
        THLVLocalSessionManager* Session;
        ~TUninitialize() { Session->Uninitialize(); }
    } uninitialize{this};
    struct TClose {
        THLVLocalSessionManager* Session;
        ~TClose() { Session->THLVSessionManager::Close(); }
    } close{this};
    InternalClose();
}

void THLVLocalSessionManager::InternalClose()
{
    // Every step runs; the first failure passes on at the end.
    std::exception_ptr failure;
    auto step = [&failure](const std::function<void()>& AStep) {
        try {
            AStep();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    // The order matters: managers are reset and closed, then the Configuration database is closed
    // and dropped, and only then are the managers deleted, because the drop still works through
    // one of them.
    step([this] { ResetDatabaseManagers(); });
    step([this] { CloseDatabaseManagers(); });
    step([this] { CloseConfigDatabase(); });
    step([this] { DropConfigDatabase(); });
    step([this] { FreeDatabaseManagers(); });
    // With session isolation in memory the files lie under this session's own path and no other
    // session uses them, so they are dropped. Otherwise they are closed and kept.
    const bool drop = FSettings->ConfigMemory() && FSettings->ConfigMemorySessionIsolation();
    if (FConfigManager)
        step([this, drop] { drop ? FConfigManager->Drop() : FConfigManager->Close(); });
    if (FLogManager)
        step([this, drop] { drop ? FLogManager->Drop() : FLogManager->Close(); });
    // Last of the three, since the configuration and log managers hold a pointer to the lock
    // manager.
    if (FLockManager)
        step([this, drop] { drop ? FLockManager->Drop() : FLockManager->Close(); });
    if (failure)
        std::rethrow_exception(failure);
}

void THLVLocalSessionManager::ConfigSaving()
{
    // The stream version is the catalog version: a configuration stamped with the engine's own version (2.36)
    // would be refused by every engine's load as coming from a newer engine.
    FConfig->SetVersion(EngineManager()->CatalogVersion());
}

int32_t THLVLocalSessionManager::GetCharacterSet() { return FSettings->CharacterSet(); }

String THLVLocalSessionManager::GetCollationName(int32_t AID)
{
    return THLVEnvironment::Instance().GetCollationName(AID, GetCharacterSet());
}

// ---- Login ----------------------------------------------------------------------------------------------------------

THLVUser* THLVLocalSessionManager::FindUser(const String& AUserName)
{
    return dynamic_cast<THLVUser*>(FConfig->Users().FindByName(AUserName, false));
}

void THLVLocalSessionManager::Login(const String& AUserName, const String& APassword)
{
    // The configuration manager exists only after Initialize, and the read guard below
    // dereferences it.
    if (!FInitialized)
        RaiseNotLoggedInError(FormatText(u"LOGIN %s", {AUserName}));
    try {
        THLVConfigReadGuard read(*FConfigManager);
        // An empty password counts as not supplied, so DoLogin is asked for both values even when
        // a name was given.
        bool supplied = !AUserName.empty() && !APassword.empty();
        String userName = AUserName;
        String password = APassword;
        bool continueLogin = true;
        int32_t failedAttempts = 0;
        // The loop is skipped when someone is already logged in, and the call then changes
        // nothing.
        while (FCurrentUser == nullptr) {
            if (!supplied)
                supplied = DoLogin(userName, password, continueLogin);
            if (!supplied)
                RaiseLoginError(u"The user name or password is incorrect");
            if (!continueLogin)
                RaiseLoginError(u"Login aborted");
            // Worked out in each round, because DoLogin can return another user name.
            const String key = LoginFailureKey(userName, FEvent->Address());
            // Tested before the password is looked at, so even the right password is refused
            // during the wait. The refusal is not counted as a failure and does not prolong the
            // wait.
            if (LoginWait(FLoginBackoff, key) > 0)
                RaiseLoginError(u"Too many failed logins for this user, try again later");
            THLVUser* user = FindUser(userName);
            // An unknown name takes the same path as a wrong password: it is counted, and the
            // reply does not tell the two apart.
            if (user != nullptr && user->Login(password)) {
                ForgetLoginFailures(key);
                // The result is kept so that Logout releases the shared lock only if it was
                // obtained.
                FUserLocked = FLockManager->LockObject(user, ltShared, -1);
                FCurrentUser = user;
                FCurrentUserID = user->ID();
                FCurrentUserName = user->GetName();
                LogEvent(lcInformation, 3, 0, u"");
                break;
            }
            CountLoginFailure(FLoginBackoff, key);
            FCurrentUser = nullptr;
            FCurrentUserID = 0;
            FCurrentUserName.clear();
            userName.clear();
            password.clear();
            // The values failed, so the next round has to ask DoLogin for new ones.
            supplied = false;
            // Values passed by the caller count as the first attempt. If they fail, DoLogin is
            // asked twice more, and the third failure ends the login.
            if (++failedAttempts >= 3)
                RaiseLoginError(u"The maximum number of login attempts has been exceeded");
        }
    } catch (const std::exception& error) {
        // Refusals, aborted logins and the final failure all end here, logged under the same
        // function code as a success.
        LogErrorEvent(error, 3);
        throw;
    }
}

void THLVLocalSessionManager::Logout()
{
    if (FCurrentUser == nullptr)
        return;
    try {
        // Cleared right after the unlock, so that a repeated Logout after a later error does not
        // release the lock twice.
        if (FUserLocked) {
            FLockManager->UnlockObject(FCurrentUser, ltShared);
            FUserLocked = false;
        }
        LogEvent(lcInformation, 4, 0, u"");
        FCurrentUser = nullptr;
        // Users still on the stack are dropped, so no later PopCurrentUser can bring one back
        // after the logout.
        FCurrentUsers.clear();
    } catch (const std::exception& error) {
        LogErrorEvent(error, 4);
        throw;
    }
}

// ---- Current user ---------------------------------------------------------------------------------------------------

void THLVLocalSessionManager::RefreshCurrentUserName() { FCurrentUserName = GetCurrentUserName(); }

void THLVLocalSessionManager::PushCurrentUser()
{
    // The user may be null when nobody is logged in; GetCurrentUserName allows for that. The
    // current user stays the same until SetCurrentUser is called.
    FCurrentUsers.push_back(FCurrentUser);
    RefreshCurrentUserName();
}

void THLVLocalSessionManager::PopCurrentUser()
{
    // A pop without a matching push changes nothing.
    if (FCurrentUsers.empty())
        return;
    FCurrentUser = FCurrentUsers.back();
    FCurrentUsers.pop_back();
    RefreshCurrentUserName();
}

void THLVLocalSessionManager::SetCurrentUser(THLVUser* AUser)
{
    // Replaces the user without saving the old one; call PushCurrentUser first when the change has
    // to be undone.
    FCurrentUser = AUser;
    RefreshCurrentUserName();
}

THLVUser* THLVLocalSessionManager::GetEffectiveUser() const
{
    // The user in force before the latest push, or null when nothing was pushed. If A logs in and
    // the system user is pushed and set, this is A while FCurrentUser is the system user.
    return FCurrentUsers.empty() ? nullptr : FCurrentUsers.back();
}

String THLVLocalSessionManager::GetCurrentUserName()
{
    // The bottom of the stack is the user from before the first push. If A is followed by the
    // system user and then by B, the stack holds A and the system user: this returns A, and
    // GetActingUserName returns B.
    if (!FCurrentUsers.empty())
        return FCurrentUsers.front() != nullptr ? FCurrentUsers.front()->GetName() : String();
    return FCurrentUser != nullptr ? FCurrentUser->GetName() : String();
}

String THLVLocalSessionManager::GetActingUserName() const
{
    return FCurrentUser != nullptr ? FCurrentUser->GetName() : String();
}

bool THLVLocalSessionManager::IsSystemUser(THLVUser* AUser) const
{
    // A null argument stands for the current user. If that is null too, the answer is false;
    // IsAdministrator follows the same rule.
    THLVUser* user = AUser != nullptr ? AUser : FCurrentUser;
    return user != nullptr && FConfig != nullptr && user == FConfig->SystemUser();
}

bool THLVLocalSessionManager::IsAdministrator(THLVUser* AUser) const
{
    THLVUser* user = AUser != nullptr ? AUser : FCurrentUser;
    return user != nullptr && FConfig != nullptr && FConfig->IsAdministrator(user);
}

// ---- Checks ---------------------------------------------------------------------------------------------------------

void THLVLocalSessionManager::CheckLoggedIn(const String& AOperationText)
{
    if (FCurrentUser == nullptr)
        RaiseNotLoggedInError(AOperationText);
}

void THLVLocalSessionManager::CheckAdministrator(const String& AOperationText)
{
    if (!IsAdministrator())
        RaiseAdministratorError(AOperationText);
}

void THLVLocalSessionManager::CheckReadOnly(const String& AOperationText)
{
    // Before Initialize there is no configuration, and the check passes.
    if (FConfig != nullptr && FConfig->ReadOnly())
        RaiseReadOnlyError(AOperationText);
}

void THLVLocalSessionManager::CheckUserPrivilege(THLVPrivilegedConfigObject* AObject, int32_t APrivilegeToCheck,
                                                 const String& AOperationText)
{
    // A null object is refused in the same way as a missing privilege.
    if (AObject == nullptr || !AObject->CheckPrivilege(FCurrentUser, APrivilegeToCheck))
        RaisePrivilegeError(AOperationText);
}

void THLVLocalSessionManager::RaiseLoginError(const String& AMsg)
{
    RaiseError(HLV_ERROR_LOGIN, HLV_MSG_LOGIN, {AMsg});
}

void THLVLocalSessionManager::RaiseNotLoggedInError(const String& AOperationText)
{
    RaiseError(HLV_ERROR_LOGIN_REQUIRED, HLV_MSG_LOGIN_REQUIRED, {AOperationText});
}

void THLVLocalSessionManager::RaiseConfigError(const String& AMsg)
{
    RaiseError(HLV_ERROR_GENERAL, HLV_MSG_GENERAL, {AMsg});
}

void THLVLocalSessionManager::RaiseAdministratorError(const String& AOperationText)
{
    RaiseError(HLV_ERROR_ADMIN_REQUIRED, HLV_MSG_ADMIN_REQUIRED, {AOperationText});
}

void THLVLocalSessionManager::RaiseReadOnlyError(const String& AOperationText)
{
    RaiseError(HLV_ERROR_READ_ONLY, HLV_MSG_READ_ONLY, {u"configuration", FSettings->ConfigName(), AOperationText});
}

void THLVLocalSessionManager::RaisePrivilegeError(const String& AOperationText)
{
    RaiseError(HLV_ERROR_PRIVILEGES, HLV_MSG_PRIVILEGES, {AOperationText});
}

void THLVLocalSessionManager::RaiseModuleError(THLVConfigObject* AObject, const String& ADetail)
{
    RaiseError(HLV_ERROR_OBJECT, HLV_MSG_OBJECT, {AObject->GetTypeName(), AObject->GetName(), ADetail});
}

// ---- Databases and stores -------------------------------------------------------------------------------------------

THLVDatabaseContainer* THLVLocalSessionManager::FindDatabase(const String& ADatabaseName)
{
    return static_cast<THLVDatabaseContainer*>(FConfig->Databases().FindByName(ADatabaseName, false));
}

String THLVLocalSessionManager::ConfigDatabasePath(const String& ADatabaseName)
{
    // Process App, handle 7, session Main and database DB give App, 7, Main and DB as nested
    // folders. DropConfigDatabase counts on exactly three levels above the database.
    return IncludeTrailingDelimiter(MakeValidIdentifier(ProcessName())) + IncludeTrailingDelimiter(IntegerToStr(Handle())) +
           IncludeTrailingDelimiter(MakeValidIdentifier(Name())) + MakeValidIdentifier(ADatabaseName);
}

THLVLocalDatabaseManager* THLVLocalSessionManager::GetDatabaseManager(THLVDatabaseContainer* ADatabase)
{
    // The map holds handles and not pointers, so an entry whose manager is gone is noticed by the
    // failed lookup, and a new manager takes its place.
    auto known = FDatabaseHandles.find(ADatabase);
    if (known != FDatabaseHandles.end()) {
        if (auto* found = dynamic_cast<THLVLocalDatabaseManager*>(DatabaseManagers().FindObject(known->second)))
            return found;
    }
    // The last argument is false for a database named __Cursor__Cache, in any letter case, and
    // true for others.
    auto manager = std::make_unique<THLVLocalDatabaseManager>(
        ADatabase, EngineManager()->GetFileManagerForDatabase(ADatabase->GetName(), ADatabase->InMemory()), this,
        !SameTextNoCase(ADatabase->GetName(), u"__Cursor__Cache"));
    // Registered before the handle is stored in the map. The unique_ptr lets go at the end; from
    // then on FreeDatabaseManager or FreeDatabaseManagers deletes the object.
    DatabaseManagers().AddObject(manager.get(), false);
    FDatabaseHandles[ADatabase] = manager->Handle();
    return manager.release();
}

void THLVLocalSessionManager::FreeDatabaseManager(THLVDatabaseContainer* ADatabase)
{
    auto known = FDatabaseHandles.find(ADatabase);
    if (known == FDatabaseHandles.end())
        return;
    const int32_t handle = known->second;
    // Goes first, so the map never leads to a manager that is being deleted.
    FDatabaseHandles.erase(known);
    // The session's shortcut to the Configuration database would otherwise dangle.
    if (FConfigDatabaseManager != nullptr && FConfigDatabaseManager->Handle() == handle)
        FConfigDatabaseManager = nullptr;
    if (THLVHandleObject* manager = DatabaseManagers().FindObject(handle)) {
        DatabaseManagers().RemoveObject(manager, false);
        delete manager;
    }
}

void THLVLocalSessionManager::ResetDatabaseManagers()
{
    int32_t handle = 0;
    THLVHandleObject* object = nullptr;
    // NextObject moves the handle on from 0, so one pass visits the registered objects in turn.
    while (DatabaseManagers().NextObject(handle, object))
        if (auto* manager = dynamic_cast<THLVLocalDatabaseManager*>(object))
            manager->ResetManagers();
}

void THLVLocalSessionManager::CloseDatabaseManagers()
{
    std::exception_ptr failure;
    int32_t handle = 0;
    THLVHandleObject* object = nullptr;
    while (DatabaseManagers().NextObject(handle, object)) {
        // Each manager gets its own try, so one that fails to close does not keep the others open.
        // The first error is raised after the loop.
        try {
            if (auto* manager = dynamic_cast<THLVDatabaseManager*>(object))
                manager->Close(true);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void THLVLocalSessionManager::FreeDatabaseManagers()
{
    // Starts from 0 in each round because the object just found has been removed from the list.
    // The loop ends when the list is empty.
    for (;;) {
        int32_t handle = 0;
        THLVHandleObject* object = nullptr;
        if (!DatabaseManagers().NextObject(handle, object))
            break;
        // Done before the delete, as the key is read from the manager itself.
        if (auto* manager = dynamic_cast<THLVLocalDatabaseManager*>(object))
            FDatabaseHandles.erase(manager->Database());
        DatabaseManagers().RemoveObject(object, false);
        delete object;
    }
}

THLVDatabaseManager* THLVLocalSessionManager::OpenDatabase(const String& ADatabaseName, THLVLockType ADatabaseLockType)
{
    // The checks lie inside the try so that refusals are logged as well as failures to open.
    try {
        CheckLoggedIn(FormatText(u"OPEN DATABASE %s", {ADatabaseName}));
        THLVConfigReadGuard read(*FConfigManager);
        THLVDatabaseContainer* database = FindDatabase(ADatabaseName);
        // A database the user may not see gives the same error as one that does not exist, so the
        // reply does not reveal it. The system user sees all of them.
        if (database == nullptr || (!IsSystemUser() && !database->ObjectVisible(FCurrentUser)))
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"database", ADatabaseName});
        THLVLocalDatabaseManager* manager = GetDatabaseManager(database);
        // Managers are shared per database, so each successful call should be matched by one
        // CloseDatabase.
        manager->Open(ADatabaseLockType);
        return manager;
    } catch (const std::exception& error) {
        LogErrorEvent(error, 33);
        throw;
    }
}

void THLVLocalSessionManager::CloseDatabase(THLVDatabaseManager*& ADatabaseManagerToClose)
{
    THLVDatabaseManager* manager = ADatabaseManagerToClose;
    // The caller's pointer is cleared before closing, so it cannot be used again even if Close
    // throws. The manager itself stays registered for the next opening.
    ADatabaseManagerToClose = nullptr;
    if (manager != nullptr)
        manager->Close(false);
}

// FREE CACHED STATEMENTS / PROCEDURES: the idle prepared managers of one database the user can see (nothing when
// it is not open), or of every open database with no name.
void THLVLocalSessionManager::FreeCachedManagers(const String& ADatabaseName, bool AProcedures)
{
    // Also makes sure that the configuration manager used below exists, as a user can be logged in
    // only on an initialized session.
    CheckLoggedIn(AProcedures ? u"FREE CACHED PROCEDURES" : u"FREE CACHED STATEMENTS");
    String name;
    if (!ADatabaseName.empty()) {
        THLVConfigReadGuard read(*FConfigManager);
        THLVDatabaseContainer* database = FindDatabase(ADatabaseName);
        if (database == nullptr || (!IsSystemUser() && !database->ObjectVisible(FCurrentUser)))
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"database", ADatabaseName});
        // Taken from the container so that the comparison below uses the stored spelling. The read
        // guard ends with this block and is not held during the walk over the managers.
        name = database->GetName();
    }
    int32_t handle = 0;
    THLVHandleObject* object = nullptr;
    while (DatabaseManagers().NextObject(handle, object))
        if (auto* manager = dynamic_cast<THLVLocalDatabaseManager*>(object))
            if (manager->Opened() && (name.empty() || SameTextNoCase(manager->Name(), name))) {
                if (AProcedures)
                    manager->ClearCachedProcedureManagers(true);
                else
                    manager->ClearCachedStatementManagers(true);
            }
}

void THLVLocalSessionManager::FreeCachedStatementManagers(const String& ADatabaseName)
{
    FreeCachedManagers(ADatabaseName, false);
}

void THLVLocalSessionManager::FreeCachedProcedureManagers(const String& ADatabaseName)
{
    FreeCachedManagers(ADatabaseName, true);
}

// ---- Engine log -----------------------------------------------------------------------------------------------------

void THLVLocalSessionManager::LogEvent(int32_t AEventCategory, int32_t AEventFunctionCode, int32_t AEventErrorCode,
                                       const String& AEventDescription)
{
    // These two row errors are demoted to warnings before the category filter, so they are written
    // only when the settings include warnings.
    if (AEventErrorCode == HLV_ERROR_ROW_MODIFIED || AEventErrorCode == HLV_ERROR_ROW_NOT_VISIBLE)
        AEventCategory = lcWarning;
    // The range test comes before the cast, since a number outside the enumeration is not a
    // category the filter could judge.
    if (AEventCategory < lcInformation || AEventCategory > lcError ||
        !IsLogCategoryIncluded(FSettings->LogCategories(), static_cast<THLVLogCategory>(AEventCategory)))
        return;
    // Events raised before the log is open or after it is closed are dropped silently.
    if (FLogManager == nullptr || !FLogManager->Opened())
        return;
    // One event object is reused for all entries, so a field not set here or in InitializeLogEvent
    // would keep the value of the previous entry.
    FEvent->SetCategory(AEventCategory);
    FEvent->SetFunctionCode(AEventFunctionCode);
    FEvent->SetErrorCode(AEventErrorCode);
    // Statement texts can carry passwords, which are masked before the text reaches the file.
    FEvent->SetDescription(MaskPasswordClauses(AEventDescription));
    FEvent->SetDateTime(GetCurrentTimeStamp(false));
    InitializeLogEvent();
    FLogManager->LogEvent(*FEvent);
}

void THLVLocalSessionManager::LogErrorEvent(const std::exception& AException, int32_t AEventFunctionCode)
{
    try {
        // Engine errors keep their own code and message, except row lock errors, which are not
        // logged. Other exceptions have no engine code and are written under 9999.
        if (const auto* engineError = dynamic_cast<const EHLVException*>(&AException)) {
            if (engineError->ErrorCode() != HLV_ERROR_ROW_LOCK)
                LogEvent(lcError, AEventFunctionCode, engineError->ErrorCode(), engineError->ErrorMsg());
        } else {
            LogEvent(lcError, AEventFunctionCode, 9999, UTF8ToString(AException.what()));
        }
    } catch (...) {
        // A log that cannot be written must not hide the error being reported.
    }
}

void THLVLocalSessionManager::InitializeLogEvent()
{
    FEvent->SetVersion(EngineManager()->Version());
    FEvent->SetBuild(EngineManager()->BuildNumber());
    FEvent->SetProductType(u"BRANTOLE");
    // The cached name follows the bottom of the user stack, so an entry written while the system
    // user acts still carries the name of the user who logged in.
    FEvent->SetUserName(FCurrentUserName);
    FEvent->SetProcessName(ProcessName());
    FEvent->SetThreadID(static_cast<int32_t>(THLVEnvironment::ThreadID()));
    FEvent->SetSessionID(Handle());
    FEvent->SetSessionName(Name());
    FEvent->SetSessionDescription(Description());
    FEvent->SetAddress(u"");
    FEvent->SetEncrypted(false);
}

} // namespace hlv
