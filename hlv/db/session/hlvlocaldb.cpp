// The local database manager: open and close, the database lock, transactions and drop.
#include "hlv/db/session/hlvlocaldb.h"

#include <algorithm>

#include "hlv/catalog/hlvschema.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/procedure/hlvproc_routine.h"
#include "hlv/db/procedure/hlvscript.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocaltablemgr.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/db/statement/hlvstmtcache.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

namespace {

// Collects the first failure of several finishing steps, each of which runs.
class TSteps {
public:
    void Run(const std::function<void()>& AStep)
    {
        try {
            AStep();
        } catch (...) {
            // Just the first exception survives. If steps 2 and 4 of five both throw, step 5 still
            // runs and the failure of step 4 is dropped without a trace.
            if (!FFailure)
                FFailure = std::current_exception();
        }
    }
    // Has to be called after the last Run. Nothing here raises on destruction, so leaving the call
    // out would lose a stored failure. It returns normally when no step failed.
    void RaiseFirst()
    {
        if (FFailure)
            std::rethrow_exception(FFailure);
    }

private:
    std::exception_ptr FFailure;
};

} // namespace

// The parts are built in the order of their dependence: the catalog first, then the lock manager,
// then the catalog manager that takes both, then the table managers. They are linked by raw
// pointers, so the destructor has to take them down in the reverse order.
THLVLocalDatabaseManager::THLVLocalDatabaseManager(THLVDatabaseContainer* ADatabaseToManage,
                                                   THLVFileManager* AFileManagerToUse,
                                                   THLVLocalSessionManager* ASessionManagerToUse,
                                                   bool ACreateSchemaInformation)
    : THLVDatabaseManager(ASessionManagerToUse, ADatabaseToManage->GetName(), AFileManagerToUse,
                          ADatabaseToManage->Path()),
      FLocalSession(ASessionManagerToUse), FDatabase(ADatabaseToManage),
      FCatalog(std::make_unique<THLVCatalog>(ADatabaseToManage->Config())),
      FCreateSchemaInformation(ACreateSchemaInformation)
{
    SetInMemory(ADatabaseToManage->InMemory());
    SetSessionIsolation(ADatabaseToManage->SessionIsolation());
    FCatalog->SetParent(ADatabaseToManage);
    FCatalog->SetName(ADatabaseToManage->GetName());
    FCatalog->SetSystemObject(ADatabaseToManage->SystemObject());
    FCatalog->SetTemporary(ADatabaseToManage->Temporary());
    // The container gets a plain pointer while this manager stays the owner. The destructor must
    // therefore take the pointer back before the catalog is freed.
    FDatabase->SetCatalog(FCatalog.get());
    FLockManager = std::make_unique<THLVDatabaseLockManager>(FDatabase, AFileManagerToUse, this);
    THLVEngineManagerSettings& settings = ASessionManagerToUse->Settings();
    // The session's lock slot is shared unless ConfigMemory is on and ConfigMemorySessionIsolation
    // is off. With ConfigMemory off it is shared whatever the second setting says. Close tests for
    // exactly the excluded case and there resets the slot of this database's own lock manager, so
    // the two conditions must be changed together.
    if (!(settings.ConfigMemory() && !settings.ConfigMemorySessionIsolation()) &&
        ASessionManagerToUse->LockManager() != nullptr)
        FLockManager->ShareSessionSlot(*ASessionManagerToUse->LockManager());
    FCatalogManager = std::make_unique<THLVCatalogManager>(FCatalog.get(), FLockManager.get(), AFileManagerToUse, this,
                                                           ADatabaseToManage->EncryptedCatalog());
    FTableManagers = std::make_unique<THLVLocalTableManagers>(this);
    // Runs when a catalog update begins, before the catalog objects change. Statements in use let
    // go of what they hold in the catalog, and the cached managers are cleared, so that neither
    // works on with objects the update replaces.
    FCatalogManager->SetOnBeginUpdate([this] {
        InvalidateStatements();
        ClearCachedManagers(true);
    });
    FCatalogManager->SetOnLoadConfigObject([this](THLVConfigObject*) { CatalogReloading(); });
    // Every save writes the newest stream form, so the version says so (a new catalog is saved first).
    const Currency version = ASessionManagerToUse->EngineManager()->CatalogVersion();
    FCatalog->SetVersion(version);
    // The version is captured by value, so a save writes the number read at construction. It is
    // set again at each save because reading the catalog may have put another version into it in
    // the meantime.
    FCatalogManager->SetOnSaveConfigObject([this, version](THLVConfigObject*) { FCatalog->SetVersion(version); });
}

// Every step that may throw has its own try block, because an exception that leaves a destructor
// ends the program. Close normally does all the work. The later steps matter when it stopped
// early, for instance at a failing rollback.
THLVLocalDatabaseManager::~THLVLocalDatabaseManager()
{
    try {
        Close(true);
    } catch (...) {
    }
    // The statements go while the list of local statements they leave on the way out still exists (Close frees them
    // unless it failed first).
    try {
        FreeHandedOutObjects();
    } catch (...) {
    }
    FRoutineCache.reset();
    try {
        CloseTableManagers();
    } catch (...) {
    }
    FTableManagers.reset();
    FCatalogManager.reset();
    FLockManager.reset();
    // The container may point to another catalog by now, so the pointer is cleared only when it is
    // still this manager's own.
    if (FDatabase->Catalog() == FCatalog.get())
        FDatabase->SetCatalog(nullptr);
    FCatalog.reset();
}

String THLVLocalDatabaseManager::OperationText(const char16_t* ATemplate) const
{
    return FormatText(ATemplate, {FDatabase->GetName()});
}

String THLVLocalDatabaseManager::GetDatabasePath()
{
    // The result ends in a path delimiter in both cases. With "/" as the delimiter, a
    // configuration path "/data" and a database path "sales" give "/data/sales/", while
    // "/srv/sales" gives "/srv/sales/" without the configuration path.
    const String& path = FDatabase->Path();
    if (IsRelativePath(path))
        return IncludeTrailingDelimiter(IncludeTrailingDelimiter(FLocalSession->Settings().ConfigPath()) + path);
    return IncludeTrailingDelimiter(path);
}

bool THLVLocalDatabaseManager::InTransaction() const
{
    // posInTransaction is a bit position, not a mask, hence the shift: a position of 3 would test
    // the value 8. The state is kept by the database container. This class has no transaction flag
    // of its own that could differ from it.
    return (FDatabase->ObjectState() & (1u << posInTransaction)) != 0;
}

std::vector<THLVBaseTable*> THLVLocalDatabaseManager::SchemaTables() const
{
    // The list is a copy, but its elements are the catalog's own objects. A caller may close or
    // drop tables while it walks the list, yet must not keep the pointers across a new read of the
    // catalog, which frees tables that the file no longer holds.
    std::vector<THLVBaseTable*> tables;
    if (THLVSchema* schema = FCatalog->DefaultSchema()) {
        THLVBaseTables& list = schema->Tables();
        for (int32_t i = 0; i < list.Count(); ++i)
            tables.push_back(static_cast<THLVBaseTable*>(list.Objects(i)));
    }
    return tables;
}

THLVBaseTable* THLVLocalDatabaseManager::FindSchemaTable(const String& ATableName)
{
    THLVSchema* schema = FCatalog->DefaultSchema();
    if (schema == nullptr)
        return nullptr;
    THLVUser* user = FLocalSession->IsSystemUser() ? nullptr : FLocalSession->CurrentUser();
    return FCatalog->FindTable(schema, ATableName, user, false, false);
}

void THLVLocalDatabaseManager::CatalogReloading()
{
    // Prepared statements point into the catalog that the read replaces: the cached idle ones go, the others
    // let go of their tables and compile again at their next run.
    ClearCachedManagers(true);
    InvalidateStatements();
    // OpenTables returns a copy, so closing a table in the loop does not disturb the walk. Tables
    // of the running transaction and tables with open cursors keep their managers, since
    // uncommitted work or a caller's cursor still depends on them.
    for (THLVBaseTable* table : OpenTables())
        if (std::find(FTransactionTables.begin(), FTransactionTables.end(), table) == FTransactionTables.end() &&
            !HasTableCursors(table))
            CloseTable(table, false);
}

// ---- Checks and errors ----------------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::CheckOpened(const String& AOperationText)
{
    if (!Opened())
        RaiseNotOpenError(AOperationText);
}

void THLVLocalDatabaseManager::CheckReadOnly(const String& AOperationText)
{
    if (FDatabase->ReadOnly())
        RaiseReadOnlyError(AOperationText);
}

void THLVLocalDatabaseManager::CheckNoTransaction(const String& AOperationText)
{
    if (InTransaction())
        RaiseActiveTransactionError(AOperationText);
}

void THLVLocalDatabaseManager::CheckInTransaction(const String& AOperationText)
{
    if (!InTransaction())
        RaiseNoTransactionError(AOperationText);
}

void THLVLocalDatabaseManager::RaiseNotOpenError(const String& AOperationText)
{
    RaiseError(HLV_ERROR_NOT_OPEN, HLV_MSG_NOT_OPEN, {FDatabase->GetTypeName(), FDatabase->GetName(), AOperationText});
}

void THLVLocalDatabaseManager::RaiseReadOnlyError(const String& AOperationText)
{
    RaiseError(HLV_ERROR_READ_ONLY, HLV_MSG_READ_ONLY, {FDatabase->GetTypeName(), FDatabase->GetName(), AOperationText});
}

void THLVLocalDatabaseManager::RaisePathNotFoundError(const String& APath)
{
    RaiseError(HLV_ERROR_DOES_NOT_EXIST, u"The path specified for the %s %s does not exist (%s)",
               {FDatabase->GetTypeName(), FDatabase->GetName(), APath});
}

void THLVLocalDatabaseManager::RaiseTransactionError(const String& AMsg)
{
    RaiseError(HLV_ERROR_TRANSACTION, HLV_MSG_TRANSACTION, {AMsg});
}

void THLVLocalDatabaseManager::RaiseActiveTransactionError(const String& AOperationText)
{
    RaiseError(HLV_ERROR_TRANSACTION, HLV_MSG_TRANSACTION,
        {FormatText(u"This operation cannot be performed while the %s %s has an active transaction (%s)",
                   {FDatabase->GetTypeName(), FDatabase->GetName(), AOperationText})});
}

void THLVLocalDatabaseManager::RaiseNoTransactionError(const String& AOperationText)
{
    RaiseError(HLV_ERROR_TRANSACTION, HLV_MSG_TRANSACTION,
        {FormatText(u"This operation cannot be performed without an active transaction on the %s %s (%s)",
                   {FDatabase->GetTypeName(), FDatabase->GetName(), AOperationText})});
}

// ---- Open and close -------------------------------------------------------------------------------------------------

bool THLVLocalDatabaseManager::LockDatabase(THLVLockType ADatabaseLockType)
{
    // The answer tells the caller whether it has a lock to give back. With ltNone nothing is taken
    // and false comes back, so Open does not release a lock on its failure path that it never
    // held.
    if (ADatabaseLockType == ltNone)
        return false;
    return FLockManager->LockObject(FDatabase, ADatabaseLockType, -1);
}

void THLVLocalDatabaseManager::UnlockDatabase(THLVLockType ADatabaseLockType)
{
    if (ADatabaseLockType != ltNone)
        FLockManager->UnlockObject(FDatabase, ADatabaseLockType);
}

// Each call, nested ones too, opens the lock and catalog managers and asks for the database lock,
// while the base class is opened only when it is not open yet. The use count goes up last, so on
// every failure path a count of 0 means that this was the first open and everything has to be
// closed again.
void THLVLocalDatabaseManager::Open(THLVLockType ADatabaseLockType)
{
    THLVFileManager& files = *FileManager();
    const String path = GetDatabasePath();
    if (!files.VirtualOnly() && !files.PathExists(path)) {
        if (!files.CreatePath(path))
            RaisePathNotFoundError(path);
        // System and temporary databases get their folder without an event in the log. The others
        // leave a warning, since a missing folder may mean that the path is wrong and an empty
        // database is about to start there.
        if (!FDatabase->SystemObject() && !FDatabase->Temporary())
            FLocalSession->LogEvent(
                lcWarning, 33, 0,
                FormatText(u"The database path %s was not present on disk and was automatically created",
                           {ExcludeTrailingDelimiter(path)}));
    }
    if (ADatabaseLockType == ltExclusive)
        ClearCachedManagers(true);
    FLockManager->Open();
    try {
        FCatalogManager->Open();
    } catch (...) {
        // With a count above 0 an earlier open still works through this lock manager, so a failing
        // nested open leaves it open.
        if (FUseCount == 0)
            FLockManager->Close();
        throw;
    }
    try {
        const bool locked = LockDatabase(ADatabaseLockType);
        try {
            if (!Opened()) {
                // A read-only catalog makes the whole database read-only, which CheckReadOnly then
                // reports. This goes one way: a writable catalog does not lift the container's own
                // read-only setting.
                if (!FDatabase->ReadOnly() && FCatalog->ReadOnly())
                    FDatabase->SetReadOnly(true);
                THLVDatabaseManager::Open(ADatabaseLockType);
            }
        } catch (...) {
            // Only a lock that LockDatabase reported as taken is given back. Releasing one that
            // was refused could take away the lock of an earlier open.
            if (locked)
                UnlockDatabase(ADatabaseLockType);
            throw;
        }
        ++FUseCount;
    } catch (...) {
        if (FUseCount == 0) {
            TSteps steps;
            steps.Run([this] { FCatalogManager->Close(); });
            steps.Run([this] { FLockManager->Close(); });
        }
        throw;
    }
}

void THLVLocalDatabaseManager::Close(bool AForceClose)
{
    // The closing steps may lead back here. The flag lets such an inner call return at once, so it
    // neither counts down a second time nor starts the steps again.
    if (FClosing)
        return;
    FClosing = true;
    // Clears the flag on each way out, the early returns and exceptions included. A flag left set
    // would turn every later Close into nothing.
    struct TClosing {
        bool& Flag;
        ~TClosing() { Flag = false; }
    } closing{FClosing};
    try {
        if (Opened() && FUseCount > 0)
            --FUseCount;
        // After two opens, the first Close(false) takes the count from 2 to 1 and returns here,
        // and the second takes it to 0 and goes on. A forced close goes on at any count, and the
        // count is set to 0 further down.
        if (!AForceClose && FUseCount > 0)
            return;
        // A second Close, such as the destructor's after an earlier one, ends here. If the lock
        // manager is still open although the database is not, the steps below run to finish a
        // close that was left halfway.
        if (!Opened() && FUseCount == 0 && !FLockManager->Opened())
            return;
        // The rollback needs the tables, the catalog and the locks, so it comes before all the
        // closing steps. It is not one of them: when it throws, the close stops here with
        // everything still open.
        if (InTransaction())
            Rollback();
        // The order follows what each part reads through: statements before tables, tables before
        // the catalog, and the catalog before the lock file. Each step runs even when one before
        // it failed, so one bad table does not keep the other files open.
        TSteps steps;
        // Idle cached statements go while the tables their cursors read are still open.
        steps.Run([this] { ClearCachedStatementManagers(true); });
        steps.Run([this] { DropAllTemporaryTables(); });
        steps.Run([this] { DropSystemTables(); });
        steps.Run([this] { CloseTableManagers(); });
        steps.Run([this] {
            ClearCachedManagers(false);
            THLVDatabaseManager::Close(true);
        });
        steps.Run([this] {
            // The kind of lock to release is read from the lock state, not remembered from Open: a
            // database that was opened shared may have been locked exclusively since, and the
            // reverse.
            if (FLockManager->Opened())
                UnlockDatabase(LockStateIncluded(FDatabase->LockState(), lsExclusiveLocked) ? ltExclusive : ltShared);
        });
        steps.Run([this] { FCatalogManager->Close(); });
        steps.Run([this] {
            if (InMemory() && SessionIsolation())
                FLockManager->Drop();
            else
                FLockManager->Close();
        });
        FUseCount = 0;
        THLVEngineManagerSettings& settings = FLocalSession->Settings();
        // Here the slot was not shared from the session in the constructor but belongs to this
        // lock manager alone. It is forgotten so that the next open does not go on with a slot of
        // the closed lock file.
        if (settings.ConfigMemory() && !settings.ConfigMemorySessionIsolation()) {
            FLockManager->SetSessionLockSlot(0);
            FLockManager->SetSessionChecked(false);
        }
        // Raised only now, when the count and the slot are reset, so that a failed close still
        // leaves the manager ready to be opened again. The handler below writes the event and
        // passes the exception on.
        steps.RaiseFirst();
    } catch (const std::exception& error) {
        FLocalSession->LogErrorEvent(error, 34);
        throw;
    }
}

// ---- What later parts of the engine supply --------------------------------------------------------------------------

THLVStatementManager* THLVLocalDatabaseManager::PrepareStatement(const String& AStatementToPrepare)
{
    // The operation's text is made only for the error.
    if (!Opened())
        RaiseNotOpenError(FormatText(u"PREPARE STATEMENT %s", {AStatementToPrepare}));
    RegisterSystemTables();
    THLVCachedStatementManagers* cache = StatementCache();
    // The cache is keyed by the acting user together with the text. The same SELECT prepared under
    // two user names gives two managers, so one user's compiled statement is not handed to the
    // other.
    const String user = cache != nullptr ? FLocalSession->GetActingUserName() : String();
    if (cache != nullptr)
        if (THLVStatementManager* cached = cache->Get(user, AStatementToPrepare))
            return cached;
    // The local pointer owns the manager until release, so a failure while it is being listed or
    // cached still frees it. From then on the caller holds it and gives it back through
    // FreeStatementManager.
    auto manager = std::make_unique<THLVLocalStatementManager>(this, AStatementToPrepare);
    StatementManagers().AddObject(manager.get(), false);
    if (cache != nullptr)
        cache->Add(user, AStatementToPrepare, manager.get());
    return manager.release();
}

THLVProcedureManager* THLVLocalDatabaseManager::PrepareProcedure(const String& AProcedureToPrepare)
{
    CheckOpened(FormatText(u"PREPARE PROCEDURE %s", {AProcedureToPrepare}));
    auto manager = std::make_unique<THLVLocalProcedureManager>(this, AProcedureToPrepare);
    ProcedureManagers().AddObject(manager.get(), false);
    return manager.release();
}

THLVScriptManager* THLVLocalDatabaseManager::PrepareScript(const String& AScriptToPrepare)
{
    CheckOpened(FormatText(u"PREPARE SCRIPT %s", {AScriptToPrepare}));
    auto manager = std::make_unique<THLVLocalScriptManager>(this, AScriptToPrepare);
    ScriptManagers().AddObject(manager.get(), false);
    return manager.release();
}

void THLVLocalDatabaseManager::FreeStatementManager(THLVStatementManager*& AStatementManager)
{
    // The caller's pointer is cleared first, so it does not dangle even when freeing throws. When
    // the cache takes the manager back through Put, it lives on for the next prepare of the same
    // text. It is destroyed only without a cache or when Put refuses it.
    THLVStatementManager* manager = AStatementManager;
    AStatementManager = nullptr;
    if (manager != nullptr && (FStatementCache == nullptr || !FStatementCache->Put(manager)))
        DestroyStatementManager(manager);
}

void THLVLocalDatabaseManager::FreeProcedureManager(THLVProcedureManager*& AProcedureManager)
{
    THLVProcedureManager* manager = AProcedureManager;
    AProcedureManager = nullptr;
    if (manager != nullptr) {
        // The list entry goes before the object, so that a walk over the list, as in GetTraceData,
        // does not meet a freed manager.
        ProcedureManagers().RemoveObject(static_cast<THLVHandleObject*>(manager), false);
        delete static_cast<THLVHandleObject*>(manager);
    }
}

void THLVLocalDatabaseManager::FreeScriptManager(THLVScriptManager*& AScriptManager)
{
    THLVScriptManager* manager = AScriptManager;
    AScriptManager = nullptr;
    if (manager != nullptr) {
        ScriptManagers().RemoveObject(static_cast<THLVHandleObject*>(manager), false);
        delete static_cast<THLVHandleObject*>(manager);
    }
}

// ---- Table managers -------------------------------------------------------------------------------------------------

THLVTableManager* THLVLocalDatabaseManager::FindTableManager(THLVBaseTable* ATable) const
{
    auto* manager = static_cast<THLVTableManager*>(FTableManagers->Get(ATable, false));
    // A manager can be in the list without being open. It counts as absent here, so callers do not
    // use files that are closed.
    return manager != nullptr && manager->Opened() ? manager : nullptr;
}

THLVTableManager* THLVLocalDatabaseManager::OpenTableManager(THLVBaseTable* ATable)
{
    auto* found = static_cast<THLVLocalTableManager*>(FindTableManager(ATable));
    if (found != nullptr && found->OpenedByDatabase()) {
        // The database's own open keeps the manager in use, so the reopen that brings a table kept open up to date
        // never runs for it: another session may have written the table since this one last read it. Its files'
        // headers are read again under the table's read lock (the caches go only when a file's update counter
        // moved); a transaction's tables and the session's own temporary tables have no other writer. While the
        // database's change word says that no table file's header was written since the files read theirs, there is
        // nothing to read (and no lock to take).
        if (!found->InTransaction() && !ATable->Temporary() && !ATable->TemporaryForSession() &&
            !found->FilesUnchanged()) {
            THLVLockManager* locks = found->LockManager();
            // Without a lock manager nothing is placed and the check runs unlocked. Where the lock
            // was taken, it is given back on both ways out, since this is a short read lock for
            // the check and not the table's lasting shared lock.
            const bool placed = locks != nullptr && locks->LockObject(ATable, ltRead);
            try {
                // Journals are handled before the headers are compared, because a recovery can
                // change the files. The other order would compare headers that the recovery then
                // replaces.
                found->RecoverHotJournals();
                found->CheckForChanges(false);
            } catch (...) {
                if (placed)
                    locks->UnlockObject(ATable, ltRead);
                throw;
            }
            if (placed)
                locks->UnlockObject(ATable, ltRead);
        }
        return found;
    }
    // One counted open of the database's own: a table opened only as another table's reference is counted again,
    // so that closing that table leaves this one open. A table this session holds exclusively (a statement that
    // changes it) needs no shared lock besides.
    const THLVLockType lockType =
        LockStateIncluded(ATable->LockState(), lsExclusiveLocked) ? ltNone : ltShared;
    auto* manager = static_cast<THLVLocalTableManager*>(FTableManagers->Open(ATable, lockType));
    // The mark sends later calls to the branch at the top. Without it each call would add another
    // counted open, and the single close by the database would no longer close the table.
    manager->SetOpenedByDatabase(true);
    return manager;
}

bool THLVLocalDatabaseManager::TableJoinsTransaction(THLVBaseTable* ATable) const
{
    // The list alone is not enough: StartTransaction fills it before the locks are taken and
    // before the transaction state is set. A table counts as joined only once both hold.
    return InTransaction() &&
           std::find(FTransactionTables.begin(), FTransactionTables.end(), ATable) != FTransactionTables.end();
}

std::vector<THLVBaseTable*> THLVLocalDatabaseManager::OpenTables() const
{
    std::vector<THLVBaseTable*> tables;
    // The walk starts at handle 0 and NextManager moves the handle on. The tables are collected
    // first and returned as a copy because most callers close managers while they go through them,
    // which would change the list under the walk.
    int32_t handle = 0;
    THLVSchemaObjectManager* manager = nullptr;
    while (FTableManagers->NextManager(handle, manager))
        tables.push_back(static_cast<THLVTableManager*>(manager)->Table());
    return tables;
}

void THLVLocalDatabaseManager::InvalidateStatements()
{
    // (By position: an invalidation frees execution managers, never statements.)
    for (size_t i = 0; i < FLocalStatements.size(); ++i)
        FLocalStatements[i]->Invalidate();
}

void THLVLocalDatabaseManager::RemoveLocalStatement(THLVLocalStatementManager* AStatement)
{
    // (The newest first: a statement made for one call goes soon after it was made.)
    for (size_t i = FLocalStatements.size(); i-- > 0;)
        if (FLocalStatements[i] == AStatement) {
            FLocalStatements.erase(FLocalStatements.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void THLVLocalDatabaseManager::CloseTableManagers()
{
    ReleaseExclusiveTables();
    TSteps steps;
    // A table cursor still open keeps its table's manager (it goes with the list).
    for (THLVBaseTable* table : OpenTables())
        if (!HasTableCursors(table))
            steps.Run([this, table] { CloseTable(table, false); });
    steps.RaiseFirst();
}

// ---- Transactions ---------------------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::SetTransactionTables(const TStringArray& ATableNames)
{
    ClearTransactionTables();
    if (ATableNames.empty()) {
        FTransactionTables = SchemaTables();
    } else {
        for (const String& name : ATableNames)
            if (THLVBaseTable* table = FindSchemaTable(name))
                FTransactionTables.push_back(table);
    }
    // Locks are taken in slot order whatever order the caller named the tables in. Two sessions
    // that name A, B and B, A then both start with the lower slot, so neither can hold one of the
    // tables while it waits for the other in a circle.
    std::stable_sort(FTransactionTables.begin(), FTransactionTables.end(),
                     [](THLVBaseTable* A, THLVBaseTable* B) { return A->LockSlot() < B->LockSlot(); });
    // unique drops only equal neighbours, which is why it follows the sort. The names A, B, A with
    // slots 5, 2, 5 become B, A, A and then B, A. A table left in twice would be locked and
    // started twice.
    FTransactionTables.erase(std::unique(FTransactionTables.begin(), FTransactionTables.end()),
                             FTransactionTables.end());
    // The schema's list carries the database's locks and transaction state on to exactly these tables.
    if (THLVSchema* schema = FCatalog->DefaultSchema())
        for (THLVBaseTable* table : FTransactionTables)
            schema->TransactionTables().Add(table);
}

void THLVLocalDatabaseManager::ClearTransactionTables()
{
    // This list and the schema's are filled together and must be emptied together. A table left in
    // the schema's list would go on receiving the database's locks and transaction state after the
    // transaction.
    FTransactionTables.clear();
    if (THLVSchema* schema = FCatalog->DefaultSchema())
        schema->TransactionTables().Clear();
}

void THLVLocalDatabaseManager::LockTransactionTables(THLVLockType ALockType, int32_t ALockTimeout)
{
    // When the transaction covers the whole schema, one lock on the database stands for all table
    // locks: 40 of 40 tables need one call, 39 of 40 need 39. The duplicates were removed before,
    // so equal sizes can stand for equal sets. The flag records the choice, because the unlock
    // must take the same way.
    if (!FileManager()->ExclusiveFileAccess() &&
        FTransactionTables.size() == SchemaTables().size()) {
        FLockManager->LockObject(FDatabase, ALockType, ALockTimeout);
        FDatabaseTransactionLocked = true;
        return;
    }
    FDatabaseTransactionLocked = false;
    // Counts the locks gained so far. If the third of five tables is refused, the count is 2, and
    // the handler releases index 1 and then index 0. The refused table is left alone. Errors while
    // releasing are swallowed so that the caller gets the reason for the refusal.
    size_t locked = 0;
    try {
        for (; locked < FTransactionTables.size(); ++locked)
            FLockManager->LockObject(FTransactionTables[locked], ALockType, ALockTimeout);
    } catch (...) {
        while (locked > 0) {
            try {
                FLockManager->UnlockObject(FTransactionTables[--locked], ALockType);
            } catch (...) {
            }
        }
        throw;
    }
}

void THLVLocalDatabaseManager::UnlockTransactionTables(THLVLockType AUnlockType)
{
    if (FDatabaseTransactionLocked) {
        FLockManager->UnlockObject(FDatabase, AUnlockType);
        // Releasing the write lock in the middle of a transaction keeps the flag, because the
        // transaction lock on the database is still held. Only the release of that lock ends the
        // choice made in LockTransactionTables.
        if (AUnlockType == ltTransaction)
            FDatabaseTransactionLocked = false;
        return;
    }
    TSteps steps;
    // Goes backwards through the slot order. A table that cannot be unlocked does not stop the
    // others, and its error is raised after the last one.
    for (auto it = FTransactionTables.rbegin(); it != FTransactionTables.rend(); ++it)
        steps.Run([this, it, AUnlockType] { FLockManager->UnlockObject(*it, AUnlockType); });
    steps.RaiseFirst();
}

THLVTableManagers THLVLocalDatabaseManager::TransactionManagers() const
{
    // Made anew at each call from the managers open at that moment. A transaction table that
    // nothing has used yet has no manager and is left out. When it is opened later,
    // TableJoinsTransaction tells that it belongs to the transaction.
    THLVTableManagers managers;
    for (THLVBaseTable* table : FTransactionTables)
        if (THLVTableManager* manager = FindTableManager(table))
            managers.Add(manager);
    return managers;
}

// Ends only the state kept on the table and database definitions. The files must have been
// committed or rolled back before, and the locks and the table list are released by the caller
// afterwards, since this loop still needs the list.
void THLVLocalDatabaseManager::EndTransactionOnDefinition()
{
    for (THLVBaseTable* table : FTransactionTables)
        table->EndTransaction();
    FDatabase->EndTransaction();
}

void THLVLocalDatabaseManager::StartTransaction(const TStringArray& ATableNames, int32_t ALockTimeout)
{
    try {
        const String operation = OperationText(u"START TRANSACTION ON %s");
        CheckOpened(operation);
        CheckNoTransaction(operation);
        // Held to the end of the try block, so the catalog stays under a read while the tables are
        // looked up, sorted and locked.
        THLVConfigReadGuard read(*FCatalogManager);
        SetTransactionTables(ATableNames);
        try {
            LockTransactionTables(ltTransaction, ALockTimeout);
        } catch (...) {
            ClearTransactionTables();
            throw;
        }
        try {
            FDatabase->StartTransaction();
            for (THLVBaseTable* table : FTransactionTables)
                table->StartTransaction();
            TransactionManagers().StartTransaction();
        } catch (...) {
            // The start may have failed after some of the tables, so the state is ended on all of
            // them and on the database. The unlock follows while the list still names the tables,
            // and an error in it must not hide the one that stopped the start.
            EndTransactionOnDefinition();
            try {
                UnlockTransactionTables(ltTransaction);
            } catch (...) {
            }
            ClearTransactionTables();
            throw;
        }
    } catch (const std::exception& error) {
        FLocalSession->LogErrorEvent(error, 40);
        throw;
    }
}

void THLVLocalDatabaseManager::Commit(bool AFlushAfterCommit, bool AKeepTransactionLocks)
{
    try {
        const String operation = OperationText(u"COMMIT ON %s");
        CheckInTransaction(operation);
        // The write lock comes on top of the transaction lock held since StartTransaction, and -1
        // is given as the timeout instead of the caller's value. This call also sets the
        // database-or-tables flag again, by the same comparison as at the start.
        LockTransactionTables(ltWrite, -1);
        // A commit that ends a transaction on the whole database gives its write range back together with the
        // transaction's (one call on the lock file instead of two; see UnlockWriteAndTransaction).
        bool ended = false, unlocked = false;
        {
            // Releases the write lock when the block is left, also when the commit throws. In that
            // case the transaction lock, the state and the table list stay, so that the caller can
            // still roll back.
            struct TUnlockWrite {
                THLVLocalDatabaseManager* Manager;
                bool Held = true;
                ~TUnlockWrite()
                {
                    if (!Held)
                        return;
                    try {
                        Manager->UnlockTransactionTables(ltWrite);
                    } catch (...) {
                    }
                }
            } unlockWrite{this};
            // Either the caller or the session's own setting can ask for the flush. A false
            // argument does not switch off a session that flushes its writes.
            TransactionManagers().Commit(AFlushAfterCommit || FLocalSession->FlushWrites());
            if (!AKeepTransactionLocks && FDatabaseTransactionLocked) {
                EndTransactionOnDefinition();
                ended = true;
                try {
                    // A failure here is not reported. unlocked stays false, so the guard releases
                    // the write lock and the code below releases the transaction lock, each with
                    // its own call.
                    unlocked = FLockManager->UnlockWriteAndTransaction(FDatabase);
                } catch (...) {
                }
                if (unlocked) {
                    unlockWrite.Held = false;
                    // Does what UnlockTransactionTables would have done for ltTransaction, because
                    // that call is skipped below once both locks are gone.
                    FDatabaseTransactionLocked = false;
                }
            }
        }
        if (!AKeepTransactionLocks) {
            if (!ended)
                EndTransactionOnDefinition();
            if (!unlocked)
                UnlockTransactionTables(ltTransaction);
            // The list is emptied before the exclusive tables are looked at: their locks are given
            // back only for tables that are out of any transaction.
            ClearTransactionTables();
            ReleaseExclusiveTables();
        } else {
            // The tables go on in the transaction: their files start a new one.
            TransactionManagers().StartTransaction();
        }
    } catch (const std::exception& error) {
        FLocalSession->LogErrorEvent(error, 41);
        throw;
    }
}

void THLVLocalDatabaseManager::Rollback()
{
    try {
        CheckInTransaction(OperationText(u"ROLLBACK ON %s"));
        TSteps steps;
        // A failing file rollback is kept for the end. The definitions, the locks and the list are
        // cleared all the same, so that the session is not left in a transaction that it cannot
        // leave.
        steps.Run([this] { TransactionManagers().Rollback(); });
        EndTransactionOnDefinition();
        steps.Run([this] { UnlockTransactionTables(ltTransaction); });
        ClearTransactionTables();
        ReleaseExclusiveTables();
        steps.RaiseFirst();
    } catch (const std::exception& error) {
        FLocalSession->LogErrorEvent(error, 42);
        throw;
    }
}

// ---- Drop and catalog version ---------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::Drop(bool AKeepContents)
{
    THLVFileManager& files = *FileManager();
    const String path = GetDatabasePath();
    // A missing folder counts as already dropped. Without this return, the opens below would work
    // on a path that does not exist.
    if (AKeepContents || (!files.VirtualOnly() && !files.PathExists(path)))
        return;
    ClearCachedManagers(true);
    // The files are opened directly and not through Open, so the use count does not change and no
    // missing folder is created.
    FLockManager->Open();
    FCatalogManager->Open();
    LockDatabase(ltExclusive);
    TSteps steps;
    // Only the engine's own files go: each table's files, then the catalog and the lock file.
    const std::vector<THLVBaseTable*> tables = SchemaTables();
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        steps.Run([this, it] {
            CloseTable(*it, false);
            // A manager made for this table alone, outside the database's list, which only sets up
            // the file managers and deletes the files. The table was closed one line before, so
            // its regular manager no longer uses them.
            THLVLocalTableManager files(this, *it);
            files.SetLockManager(FLockManager.get());
            files.CreateFileManagers();
            files.Drop(true);
        });
    }
    // The lock is released while the lock file still exists. The catalog is dropped next and the
    // lock file after it.
    steps.Run([this] { UnlockDatabase(ltExclusive); });
    steps.Run([this] {
        FCatalogManager->Drop();
        FCatalogManager->DropBackupCopy();
    });
    steps.Run([this] { FLockManager->Drop(); });
    // The journal file kept between commits goes as well.
    KeptJournal().Clear();
    // The folder goes only when nothing else is left in it.
    if (!files.VirtualOnly())
        files.DeletePath(path);
    // The first failure is reported only after all files and the folder were tried, so one file
    // that cannot be deleted does not keep the rest on disk.
    steps.RaiseFirst();
}

Currency THLVLocalDatabaseManager::GetCatalogVersion()
{
    try {
        // A closed database is opened just far enough to read the version: no database lock and no
        // use count. A missing folder gives 0 here instead of being created as in Open.
        if (!Opened()) {
            if (!FileManager()->VirtualOnly() && !FileManager()->PathExists(GetDatabasePath()))
                return Currency();
            FLockManager->Open();
            FCatalogManager->Open();
            const Currency version = FCatalog->GetConfigVersion();
            FCatalogManager->Close();
            FLockManager->Close();
            return version;
        }
        // On an open database the read brackets the access, so the version comes from a catalog
        // that is being held for reading.
        FCatalogManager->BeginRead();
        const Currency version = FCatalog->GetConfigVersion();
        FCatalogManager->EndRead();
        return version;
    } catch (...) {
        // Every failure becomes 0, so a caller cannot tell an unreadable catalog from a missing
        // database.
        return Currency();
    }
}

String THLVLocalDatabaseManager::GetTraceData()
{
    String text = u"Database Objects";
    const auto add = [&text](const String& AItem) { AppendDelimited(AItem, text, u"\r\n\r\n"); };
    // Walks one list by handle, from 0 until NextObject finds nothing more. The visitors below
    // test the type of each object with a dynamic_cast and pass over the ones of another kind.
    const auto each = [](THLVHandleObjects& ATable, const std::function<void(THLVHandleObject*)>& AVisit) {
        int32_t handle = 0;
        THLVHandleObject* object = nullptr;
        while (ATable.NextObject(handle, object))
            AVisit(object);
    };
    each(ScriptManagers(), [&](THLVHandleObject* AObject) {
        if (auto* script = dynamic_cast<THLVLocalScriptManager*>(AObject))
            add(u"Script: " + MaskPasswordClauses(script->ScriptText()));
    });
    each(ProcedureManagers(), [&](THLVHandleObject* AObject) {
        if (auto* procedure = dynamic_cast<THLVLocalProcedureManager*>(AObject))
            add(u"Procedure: " + procedure->Name());
    });
    each(StatementManagers(), [&](THLVHandleObject* AObject) {
        if (auto* statement = dynamic_cast<THLVLocalStatementManager*>(AObject))
            add(u"Statement: " + MaskPasswordClauses(statement->StatementText()));
    });
    each(Cursors(), [&](THLVHandleObject* AObject) {
        if (auto* cursor = dynamic_cast<THLVCursor*>(AObject))
            add(u"Cursor: " + cursor->Name());
    });
    // The cursors OpenTable handed out belong to their callers and take no handle here: one line each, by table.
    std::vector<String> tableCursors;
    for (const auto& [table, entry] : FTableCursors)
        for (int32_t i = 0; i < entry.Count; ++i)
            tableCursors.push_back(u"Cursor: " + table->GetName());
    // The map is ordered by the tables' addresses, which differ from run to run. Sorting the
    // finished lines gives the trace a stable order.
    std::sort(tableCursors.begin(), tableCursors.end());
    for (const String& line : tableCursors)
        add(line);
    add(u"Temporary Views/Tables");
    if (THLVSchema* schema = FCatalog->DefaultSchema()) {
        for (int32_t i = 0; i < schema->TemporaryViews().Count(); ++i)
            if (auto* view = dynamic_cast<THLVView*>(schema->TemporaryViews().Objects(i)))
                add(u"View: " + view->Definition());
        for (int32_t i = 0; i < schema->TemporaryTables().Count(); ++i)
            add(u"Table: " + schema->TemporaryTables().GetTable(i)->GetName());
    }
    return text;
}

} // namespace hlv
