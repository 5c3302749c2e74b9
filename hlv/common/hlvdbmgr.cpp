// The database base: its folder and its operation errors.
#include "hlv/common/hlvdbmgr.h"

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"

namespace hlv {

// Supplies what a concrete database builds on: the opened flag, the freeing of handed-out objects,
// a one-object slot, and error raising. The table, statement and transaction operations here only
// raise an abstract error, so a derived class has to override those it supports. Closing and
// destruction both free the registered objects first and then empty the journal slot.
THLVDatabaseManager::THLVDatabaseManager(THLVSessionManager* ASessionManager, const String& AName,
                                         THLVFileManager* AFileManager, const String& APath)
    : FSessionManager(ASessionManager), FName(AName), FFileManager(AFileManager), FPath(APath)
{
}

std::unique_ptr<THLVBaseObject> THLVKeptObject::Take()
{
    std::lock_guard<std::mutex> guard(FLock);
    return std::move(FObject);
}

void THLVKeptObject::GiveBack(std::unique_ptr<THLVBaseObject> AObject)
{
    // Declared before the guard, so it is destroyed after the guard: the displaced object's
    // destructor runs with FLock already released.
    std::unique_ptr<THLVBaseObject> previous;
    std::lock_guard<std::mutex> guard(FLock);
    previous = std::move(FObject);
    FObject = std::move(AObject);
}

void THLVKeptObject::Clear()
{
    // Take releases FLock before returning, so the object is freed at the end of this scope,
    // outside the lock.
    std::unique_ptr<THLVBaseObject> object = Take();
}

THLVDatabaseManager::~THLVDatabaseManager()
{
    // An exception leaving a destructor would end the process, so it is swallowed here and the
    // kept journal is still cleared.
    try {
        FreeHandedOutObjects();
    } catch (...) {
    }
    FKeptJournal.Clear();
}

void THLVDatabaseManager::FreeHandedOutObjects()
{
    FScriptManagers.FreeObjects();
    FProcedureManagers.FreeObjects();
    FStatementManagers.FreeObjects();
    FCursors.FreeObjects();
}

void THLVDatabaseManager::Open(THLVLockType /*ADatabaseLockType*/) { FOpened = true; }

void THLVDatabaseManager::Close(bool /*AForceClose*/)
{
    // Cleared first, so Opened() already answers false while the objects are being freed, and
    // stays false if freeing throws.
    FOpened = false;
    FreeHandedOutObjects();
    FKeptJournal.Clear();
}

THLVCursor* THLVDatabaseManager::OpenTable(const String&, const String&, bool, bool)
{
    // There is no return statement, so this call must leave by exception.
    RaiseAbstractError(u"OpenTable");
}

THLVStatementManager* THLVDatabaseManager::PrepareStatement(const String&) { RaiseAbstractError(u"PrepareStatement"); }

THLVProcedureManager* THLVDatabaseManager::PrepareProcedure(const String&) { RaiseAbstractError(u"PrepareProcedure"); }

THLVScriptManager* THLVDatabaseManager::PrepareScript(const String&) { RaiseAbstractError(u"PrepareScript"); }

void THLVDatabaseManager::FreeStatementManager(THLVStatementManager*&) { RaiseAbstractError(u"FreeStatementManager"); }

void THLVDatabaseManager::FreeProcedureManager(THLVProcedureManager*&) { RaiseAbstractError(u"FreeProcedureManager"); }

void THLVDatabaseManager::FreeScriptManager(THLVScriptManager*&) { RaiseAbstractError(u"FreeScriptManager"); }

void THLVDatabaseManager::StartTransaction(const TStringArray&, int32_t) { RaiseAbstractError(u"StartTransaction"); }

void THLVDatabaseManager::Commit(bool, bool) { RaiseAbstractError(u"Commit"); }

void THLVDatabaseManager::Rollback() { RaiseAbstractError(u"Rollback"); }

String THLVDatabaseManager::GetDatabasePath() { return IncludeTrailingDelimiter(FPath); }

void THLVDatabaseManager::RaiseBackupError(const String& ADetail)
{
    // The arguments fill the message in order: name Sales and detail "disk full" give "Error
    // backing up the database Sales (disk full)".
    RaiseError(HLV_ERROR_BACKUP, HLV_MSG_BACKUP, {TypeName(), FName, ADetail});
}

void THLVDatabaseManager::RaiseRestoreError(const String& ADetail)
{
    RaiseError(HLV_ERROR_RESTORE, HLV_MSG_RESTORE, {TypeName(), FName, ADetail});
}

void THLVDatabaseManager::RaiseSaveUpdatesError(const String& ADetail)
{
    RaiseError(HLV_ERROR_SAVE_UPDATES, HLV_MSG_SAVE_UPDATES, {TypeName(), FName, ADetail});
}

void THLVDatabaseManager::RaiseLoadUpdatesError(const String& ADetail)
{
    RaiseError(HLV_ERROR_LOAD_UPDATES, HLV_MSG_LOAD_UPDATES, {TypeName(), FName, ADetail});
}

} // namespace hlv
