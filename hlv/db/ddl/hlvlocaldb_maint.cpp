// Table maintenance statements of the local database manager: VERIFY TABLE, REPAIR TABLE and OPTIMIZE TABLE.
// Each holds a read of the catalog file for its whole run, so the table's definition cannot change under it.
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlvobjmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"

namespace hlv {

// Checks, repairs and rebuilds a table's files while a read guard on the catalog is held. Each
// statement takes that guard first and only then calls BeginMaintenance, which runs the shared
// refusals and returns the table. The table is then locked as the work needs, shared for a check
// and exclusive for a repair or rebuild, and its files are opened through OpenTableManager. Status
// messages go out as phase 0 at the start, then 2 for success or 1 for failure. Guards undo the
// steps in reverse order of their declaration, so that order matters.
THLVBaseTable* THLVLocalDatabaseManager::BeginMaintenance(const char16_t* ATemplate, const String& ATableName)
{
    const String text = FormatText(ATemplate, {ATableName});
    CheckOpened(text);
    CheckReadOnly(text);
    CheckNoTransaction(text);
    ClearCachedManagers(true);
    THLVBaseTable* table = FindSchemaTable(ATableName);
    if (table == nullptr)
        table = FindTableOrRaise(ATableName);
    // The text is built again with the table's own name, which may be spelled differently from the
    // name in the statement.
    FLocalSession->CheckUserPrivilege(FDatabase, HLV_PRIVILEGE_MAINTAIN, FormatText(ATemplate, {table->GetName()}));
    if (!FLocalSession->IsSystemUser())
        table->CheckSystemObject();
    // Each closes the table's files when it ends: not while cursors of the session read them.
    if (HasTableCursors(table))
        table->LockError(ltExclusive);
    return table;
}

bool THLVLocalDatabaseManager::VerifyTable(const String& ATableName, bool AStructureOnly)
{
    THLVConfigReadGuard read(*FCatalogManager);
    THLVBaseTable* table = BeginMaintenance(u"VERIFY TABLE %s", ATableName);
    bool foundErrors = false;
    TCloseTableOnExit close{this, table, false};
    THLVTableManager* manager = OpenTableManager(table);
    FLocalSession->VerifyStatusMessage(0, table, String());
    bool ok = false;
    try {
        // The read lock covers only the check itself and is gone before the closing message is
        // sent.
        THLVObjectLockGuard readLock(*FLockManager, table, ltRead);
        ok = manager->Verify(foundErrors, false, AStructureOnly);
    } catch (...) {
        FLocalSession->VerifyStatusMessage(1, table, String());
        throw;
    }
    // The message follows ok, the result follows foundErrors: a Verify that returns false without
    // raising is reported as phase 1, yet the caller still gets its findings.
    FLocalSession->VerifyStatusMessage(ok ? 2 : 1, table, String());
    return foundErrors;
}

bool THLVLocalDatabaseManager::RepairTable(const String& ATableName, bool AStructureOnly)
{
    THLVConfigReadGuard read(*FCatalogManager);
    THLVBaseTable* table = BeginMaintenance(u"REPAIR TABLE %s", ATableName);
    bool foundErrors = false;
    // A manager left open from earlier use is closed here, so that the open below happens under
    // repair.
    CloseTable(table, false);
    // Under repair the files open although a header says an earlier write did not complete.
    table->StartRepair();
    struct TEndRepair {
        THLVBaseTable* Table;
        ~TEndRepair() { Table->EndRepair(); }
    } endRepair{table};
    THLVObjectLockGuard exclusive(*FLockManager, table, ltExclusive);
    // Declared last, so it runs first: the files close while the exclusive lock is still held and
    // the table is still under repair.
    TCloseTableOnExit close{this, table, false};
    FLocalSession->VerifyStatusMessage(0, table, String());
    bool ok = false;
    try {
        THLVTableManager* manager = OpenTableManager(table);
        ok = manager->Verify(foundErrors, true, AStructureOnly);
        // Flushed inside the try, so that a repair whose writing fails is reported as failed.
        manager->Flush();
    } catch (...) {
        FLocalSession->VerifyStatusMessage(1, table, String());
        throw;
    }
    FLocalSession->VerifyStatusMessage(ok ? 2 : 1, table, String());
    return foundErrors;
}

void THLVLocalDatabaseManager::OptimizeTable(const String& ATableName, const String& AIndexName, bool ABackupFiles)
{
    THLVConfigReadGuard read(*FCatalogManager);
    THLVBaseTable* table = BeginMaintenance(u"OPTIMIZE TABLE %s", ATableName);
    // A named index sets the order of the rebuild; with an empty name the loop takes the first
    // primary key index. Having neither is an error, raised before any copy exists.
    THLVIndex* index = nullptr;
    if (!AIndexName.empty())
        index = static_cast<THLVIndex*>(table->Indexes().FindByName(AIndexName, true));
    else
        for (int32_t n = 0; n < table->Indexes().Count() && index == nullptr; ++n)
            if (table->Indexes().GetIndex(n)->IndexType() == HLV_INDEX_PRIMARY_KEY)
                index = table->Indexes().GetIndex(n);
    if (index == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {FormatText(u"The %s %s has no primary key to optimize by", {table->GetTypeName(), table->GetName()})});
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        FLocalSession->OptimizeStatusMessage(APhase, AObject);
    }, table);
    THLVBaseTable* copy = CreateMaintenanceTable(table);
    // Runs on every way out once the copy exists. It swallows errors because an exception leaving
    // a destructor would end the program.
    struct TRemoveCopy {
        THLVLocalDatabaseManager* Manager;
        THLVBaseTable* Table;
        THLVBaseTable*& Copy;
        ~TRemoveCopy()
        {
            try {
                Table->SetMaintaining(false);
                Manager->RemoveTemporaryTable(Copy);
            } catch (...) {
            }
        }
    } removeCopy{this, table, copy};
    const auto dropCopyFiles = [this, &copy] {
        CloseTable(copy, false);
        THLVTableManager files(this, copy);
        files.SetLockManager(FLockManager.get());
        files.Drop(true);
    };
    CloseTable(table, false);
    THLVObjectLockGuard exclusive(*FLockManager, table, ltExclusive);
    bool ok = false;
    try {
        THLVTableManager* existing = OpenTableManager(table);
        THLVObjectLockGuard copyLock(*FLockManager, copy, ltExclusive);
        THLVTableManager* target = OpenTableManager(copy);
        ok = existing->Optimize(target, index);
        // The copy must be durably written before its files take the place of the table's.
        if (ok)
            target->FlushDurably();
        // Both tables are closed here because the replacement below works on their files through
        // managers of its own.
        CloseTable(copy, false);
        CloseTable(table, false);
    } catch (...) {
        CloseTable(table, false);
        // A failed clean-up is swallowed so that the error that stopped the rebuild is the one
        // raised.
        try {
            dropCopyFiles();
        } catch (...) {
        }
        throw;
    }
    // Optimize can stop without raising. The table's files have not been replaced at this point,
    // so only the copy's files go, and the statement ends with a phase 1 message instead of an
    // error.
    if (!ok) {
        dropCopyFiles();
        status.Done();
        FLocalSession->OptimizeStatusMessage(1, table);
        return;
    }
    {
        THLVObjectLockGuard transaction(*FLockManager, table, ltTransaction);
        THLVObjectLockGuard write(*FLockManager, table, ltWrite);
        THLVTableManager existingFiles(this, table);
        existingFiles.SetLockManager(FLockManager.get());
        THLVTableManager copyFiles(this, copy);
        copyFiles.SetLockManager(FLockManager.get());
        try {
            existingFiles.ReplaceFiles(copyFiles, true, true, true, true);
        } catch (...) {
            try {
                dropCopyFiles();
            } catch (...) {
            }
            throw;
        }
        if (!ABackupFiles)
            existingFiles.DropBackupCopy(true, true, true, true, true);
    }
    // The table already has its new files, so failing to remove what is left of the copy does not
    // turn the result into a failure.
    try {
        dropCopyFiles();
    } catch (...) {
    }
    status.Done();
    FLocalSession->OptimizeStatusMessage(2, table);
}

} // namespace hlv
