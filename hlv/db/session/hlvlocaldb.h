// One database opened inside a local session: its folder, lock file and catalog file, how often the session opened
// it, the managers of its open tables, and its transactions over a list of tables locked in lock-slot order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "hlv/common/hlvdbmgr.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/config/hlvdatabase.h"
#include "hlv/storage/hlvdbfiles.h"
#include "hlv/storage/hlvschemaobjmgr.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

struct THLVStatementCheck;
class THLVLocalStatementManager;

class THLVLocalSessionManager;
class THLVCachedStatementManagers;
class THLVRoutineCache;

// The kind of object of GRANT and REVOKE.
enum THLVPrivilegedCatalogObjectType : uint8_t { otTable, otView, otProcedure, otFunction };

class THLVLocalDatabaseManager : public THLVDatabaseManager {
public:
    THLVLocalDatabaseManager(THLVDatabaseContainer* ADatabaseToManage, THLVFileManager* AFileManagerToUse,
                             THLVLocalSessionManager* ASessionManagerToUse, bool ACreateSchemaInformation);
    // Closes with force; the finishing steps run even when that fails.
    ~THLVLocalDatabaseManager() override;

    THLVLocalSessionManager* LocalSession() const { return FLocalSession; }
    THLVDatabaseContainer* Database() const { return FDatabase; }
    THLVCatalog* Catalog() const { return FCatalog.get(); }
    THLVDatabaseLockManager* LockManager() const { return FLockManager.get(); }
    THLVCatalogManager* CatalogManager() const { return FCatalogManager.get(); }
    int32_t UseCount() const { return FUseCount; }
    bool CreateSchemaInformation() const { return FCreateSchemaInformation; }
    // The tables of the running transaction, in lock-slot order.
    const std::vector<THLVBaseTable*>& TransactionTables() const { return FTransactionTables; }
    bool InTransaction() const;

    // A relative path is taken relative to the configuration path.
    String GetDatabasePath() override;
    // Creates a missing folder (with a warning event unless the database is a system or temporary one), opens the
    // lock and catalog files and takes the database lock; nested opens are counted.
    void Open(THLVLockType ADatabaseLockType) override;
    // Counts down; at 0 (or forced) rolls back a transaction, closes the tables, frees what was handed out,
    // releases the database lock and closes the files.
    void Close(bool AForceClose) override;
    THLVCursor* OpenTable(const String& ASchemaName, const String& ATableName, bool AOpenReadOnly,
                          bool AOpenExclusive) override;
    THLVStatementManager* PrepareStatement(const String& AStatementToPrepare) override;
    THLVProcedureManager* PrepareProcedure(const String& AProcedureToPrepare) override;
    THLVScriptManager* PrepareScript(const String& AScriptToPrepare) override;
    void FreeStatementManager(THLVStatementManager*& AStatementManager) override;
    void FreeProcedureManager(THLVProcedureManager*& AProcedureManager) override;
    void FreeScriptManager(THLVScriptManager*& AScriptManager) override;
    // An empty list means every table of the default schema; unknown names are skipped.
    void StartTransaction(const TStringArray& ATableNames, int32_t ALockTimeout) override;
    // A failed commit leaves the transaction open for the caller to roll back.
    void Commit(bool AFlushAfterCommit, bool AKeepTransactionLocks) override;
    void Rollback() override;
    // Deletes the tables' files, the catalog and lock files and then the folder when it is empty (KeepContents:
    // nothing).
    virtual void Drop(bool AKeepContents);
    // The names (without folder) of the engine's own files of the database: every table's files and their backup
    // copies, the catalog file with its backup copy, and the lock file. The tables are closed.
    std::vector<String> OwnFileNames();
    // Every table the statement's tree names must be visible to the current user (it holds SELECT or EXECUTE on
    // it); one that is not raises 401 as a missing one does. Role grants and table privileges changed by other
    // sessions are read first (the catalog only with AReadCatalog, before the statement holds any of its tables).
    // ALast (a prepared statement's own) remembers what its last passed check saw: while nothing changed since, the
    // check passes again without walking the tree.
    void CheckStatementTables(THLVExprToken* ATree, bool AReadCatalog, THLVStatementCheck* ALast = nullptr);

    // ---- Database-level statements: Begin checks and begins the catalog update, End writes it, Cancel undoes
    // everything after any failure between the two.
    // The new table belongs to the caller until EndCreateTable puts it into the schema.
    THLVBaseTable* BeginCreateTable(const String& ANewTableName);
    void EndCreateTable(THLVBaseTable* ANewTable);
    void CancelCreateTable(THLVBaseTable* ANewTable);
    void DropTable(const String& ATableName);
    // The new index belongs to the caller until EndCreateIndex adds it to the table.
    THLVIndex* BeginCreateIndex(const String& ATableName, THLVBaseTable*& AExistingTable, const String& ANewIndexName);
    void EndCreateIndex(THLVBaseTable* AExistingTable, THLVIndex* ANewIndex, bool ABackupFile);
    void CancelCreateIndex(THLVBaseTable* AExistingTable, THLVIndex* ANewIndex);
    void DropIndex(const String& ATableName, const String& AIndexName, bool ABackupFile);
    THLVBaseTable* LastCreatedTable() const { return FLastCreatedTable; }
    // ALTER TABLE: the caller builds the new definition in CreateMaintenanceTable(existing) between Begin and End.
    // End runs the table storage's alteration steps that the copy's alter state names; a step that was stopped
    // cancels the alteration.
    THLVBaseTable* BeginAlterTable(const String& AExistingTableName);
    void EndAlterTable(THLVBaseTable* AExistingTable, THLVBaseTable*& ANewTable);
    void CancelAlterTable(THLVBaseTable* AExistingTable, THLVBaseTable*& ANewTable);
    // The rows checked or rebuilt into the copy's new files, which then replace the table's (false: stopped).
    bool RunAlterationSteps(THLVBaseTable* AExistingTable, THLVBaseTable* ANewTable);
    THLVBaseTable* CreateMaintenanceTable(THLVBaseTable* ATable);
    void RemoveTemporaryTable(THLVBaseTable*& AExistingTable);
    void RenameTable(const String& AExistingTableName, const String& ANewTableName);
    // ---- Table maintenance (hlvlocaldb_maint.cpp): VERIFY and REPAIR answer whether errors were found; OPTIMIZE
    // rewrites the table in the order of AIndexName (empty: the primary key) and keeps the old files as backup
    // copies with ABackupFiles.
    bool VerifyTable(const String& ATableName, bool AStructureOnly);
    bool RepairTable(const String& ATableName, bool AStructureOnly);
    void OptimizeTable(const String& ATableName, const String& AIndexName, bool ABackupFiles);
    // Deletes every row through the row checks in one transaction; with AIgnoreConstraints (administrators only)
    // the files are dropped and the table starts again empty.
    void EmptyTable(const String& AExistingTableName, bool AIgnoreConstraints);
    // ALTER INDEX: the caller makes ANewIndex (a copy of the existing one) and changes it; End takes it over.
    THLVIndex* BeginAlterIndex(const String& ATableName, THLVBaseTable*& AExistingTable,
                               const String& AExistingIndexName);
    void EndAlterIndex(THLVBaseTable* AExistingTable, THLVIndex* AExistingIndex, THLVIndex*& ANewIndex,
                       bool ABackupFile);
    void CancelAlterIndex(THLVBaseTable* AExistingTable, THLVIndex* AExistingIndex, THLVIndex*& ANewIndex);
    void RenameIndex(const String& ATableName, const String& AExistingIndexName, const String& ANewIndexName);
    // Triggers: the table is held exclusively from Begin to End or Cancel. A set position places the trigger there
    // (below 0 first, past the end last).
    THLVTrigger* BeginCreateTrigger(const String& ATableName, THLVBaseTable*& AExistingTable,
                                    const String& ANewTriggerName);
    void EndCreateTrigger(THLVBaseTable* AExistingTable, THLVTrigger* ANewTrigger);
    void CancelCreateTrigger(THLVBaseTable* AExistingTable, THLVTrigger* ANewTrigger);
    THLVTrigger* BeginAlterTrigger(const String& ATableName, THLVBaseTable*& AExistingTable,
                                   const String& AExistingTriggerName);
    void EndAlterTrigger(THLVBaseTable* AExistingTable, THLVTrigger* AExistingTrigger);
    void CancelAlterTrigger(THLVBaseTable* AExistingTable, THLVTrigger* AExistingTrigger);
    void DropTrigger(const String& ATableName, const String& ATriggerName);
    void RenameTrigger(const String& ATableName, const String& AExistingTriggerName, const String& ANewTriggerName);
    // ENABLE / DISABLE: in this manager's catalog only, until it is next read from its file.
    void EnableTrigger(const String& ATableName, const String& ATriggerName)
    {
        SetTriggerEnabled(ATableName, ATriggerName, true);
    }
    void DisableTrigger(const String& ATableName, const String& ATriggerName)
    {
        SetTriggerEnabled(ATableName, ATriggerName, false);
    }
    void EnableTriggers(const String& ATableName) { SetTriggersEnabled(ATableName, true); }
    void DisableTriggers(const String& ATableName) { SetTriggersEnabled(ATableName, false); }
    void EnableDefaults(const String& ATableName) { SetDefaultsEnabled(ATableName, true); }
    void DisableDefaults(const String& ATableName) { SetDefaultsEnabled(ATableName, false); }
    void EnableGenerated(const String& ATableName) { SetGeneratedEnabled(ATableName, true); }
    // GRANT and REVOKE on a table, view, procedure or function of the default schema (administrators only);
    // privilege 11 is all of them.
    void GrantPrivilege(const String& AAuthorizationName, const String& AObjectName,
                        THLVPrivilegedCatalogObjectType AObjectType, int32_t APrivilegeToGrant)
    {
        ChangePrivilege(true, AAuthorizationName, AObjectName, AObjectType, APrivilegeToGrant);
    }
    void RevokePrivilege(const String& AAuthorizationName, const String& AObjectName,
                         THLVPrivilegedCatalogObjectType AObjectType, int32_t APrivilegeToRevoke)
    {
        ChangePrivilege(false, AAuthorizationName, AObjectName, AObjectType, APrivilegeToRevoke);
    }
    // Temporary tables live in this manager's catalog only (never in its file): ASessionScope true for the
    // session's CREATE TEMPORARY TABLE, false for the engine's own work tables (no checks, a unique name).
    THLVBaseTable* BeginCreateTemporaryTable(const String& ATableName, bool ASessionScope);
    void EndCreateTemporaryTable(THLVBaseTable* ANewTable);
    void CancelCreateTemporaryTable(THLVBaseTable* ANewTable);
    // Drops every temporary table and its files (the database closing).
    void DropAllTemporaryTables();
    // Drops one temporary table and its files; nothing when it is no longer one of this database's (the database
    // closed since).
    void DropTemporaryTable(THLVBaseTable* ATable);
    void DisableGenerated(const String& ATableName) { SetGeneratedEnabled(ATableName, false); }

    bool LockDatabase(THLVLockType ADatabaseLockType);
    void UnlockDatabase(THLVLockType ADatabaseLockType);
    void CheckOpened(const String& AOperationText);
    void CheckReadOnly(const String& AOperationText);
    void CheckNoTransaction(const String& AOperationText);
    void CheckInTransaction(const String& AOperationText);
    [[noreturn]] virtual void RaiseNotOpenError(const String& AOperationText);
    [[noreturn]] virtual void RaiseReadOnlyError(const String& AOperationText);
    [[noreturn]] virtual void RaisePathNotFoundError(const String& APath);
    [[noreturn]] virtual void RaiseTransactionError(const String& AMsg);
    [[noreturn]] virtual void RaiseActiveTransactionError(const String& AOperationText);
    [[noreturn]] virtual void RaiseNoTransactionError(const String& AOperationText);

    void SetTransactionTables(const TStringArray& ATableNames);
    void ClearTransactionTables();
    void LockTransactionTables(THLVLockType ALockType, int32_t ALockTimeout);
    void UnlockTransactionTables(THLVLockType AUnlockType);

    // The manager of an open table, opened through the table managers' list on first use (files opened or created,
    // the table shared-locked unless this session holds it exclusively); it stays open until CloseTable or
    // CloseTableManagers.
    THLVTableManager* OpenTableManager(THLVBaseTable* ATable);
    // The open manager of the table; nullptr when the table is not open.
    THLVTableManager* FindTableManager(THLVBaseTable* ATable) const;
    // Whether the table takes part in the running transaction (a manager opened now joins it).
    bool TableJoinsTransaction(THLVBaseTable* ATable) const;
    THLVSchemaObjectManagers& TableManagers() const { return *FTableManagers; }
    void CloseTableManagers();
    // The cursors that OpenTable handed out, counted per table: they read and write through the table's manager,
    // so a statement that would close that manager (a schema change) is refused while the table has any.
    void TableCursorOpened(THLVBaseTable* ATable);
    void TableCursorClosed(THLVBaseTable* ATable);
    bool HasTableCursors(THLVBaseTable* ATable) const;
    // An exclusive open holds the table's exclusive lock until the table's last such cursor closes, or, when the
    // table takes part in the running transaction then, until that transaction ends: this gives back the locks whose
    // cursors are gone and whose tables are out of any transaction.
    void ReleaseExclusiveTables();
    // Takes the table's exclusive lock for an exclusive open (nothing when this session's table cursors hold it
    // so already); refused with the table's lock error while a shared open of this session or the running
    // transaction uses its manager, or another session has it open.
    void HoldTableExclusively(THLVBaseTable* ATable);
    // Every prepared statement of this database that is not running frees what it holds of the catalog and its
    // table managers and prepares itself again at its next run (see THLVLocalStatementManager::Invalidate): called
    // before the session changes the catalog or closes a table of it.
    void InvalidateStatements();
    // Every statement manager made on the database, whether the database's list holds it or the caller made it
    // directly: InvalidateStatements reaches them all (one made directly still holds the table managers of its
    // cursors when the session alters or closes its table). Added by the statement's constructor, removed by its
    // destructor.
    void AddLocalStatement(THLVLocalStatementManager* AStatement) { FLocalStatements.push_back(AStatement); }
    void RemoveLocalStatement(THLVLocalStatementManager* AStatement);
    // How many statements of the database's list are running now (kept by THLVLocalStatementManager::Execute, so
    // that asking needs no walk over the list).
    int32_t ExecutingStatements() const { return FExecutingStatements; }
    void StatementStarted() { ++FExecutingStatements; }
    void StatementFinished() { --FExecutingStatements; }

    // The cache of prepared statements (hlvstmtcache.cpp): made at the first prepare while the session's
    // StatementCacheSize is above 0, never for a system database; nullptr otherwise.
    THLVCachedStatementManagers* StatementCache();
    void ClearCachedStatementManagers(bool AFreeManagers);
    // Idle compiled routine and trigger bodies go (hlvproc_routine.cpp).
    void ClearCachedProcedureManagers(bool AFreeManagers);
    // The compiled bodies of stored routines and triggers, made on first use.
    THLVRoutineCache& RoutineCache();
    // Before the catalog changes (and when it was read again): prepared statements go, the information tables are
    // filled anew when next read.
    void ClearCachedManagers(bool AFreeManagers)
    {
        ClearCachedStatementManagers(AFreeManagers);
        ClearCachedProcedureManagers(AFreeManagers);
        if (AFreeManagers)
            SystemTablesChanged();
    }
    // ---- System tables (hlvsystables.cpp) ----
    // The information tables in the schema "Information" and, for the session's Configuration database, the
    // configuration tables in its default schema: registered once (their rows come when they are read).
    void RegisterSystemTables();
    void SystemTablesChanged();
    // The table a query names: a table of the default schema, or a system table of the schema, filled for the
    // current user when it is stale or was filled for another user; nullptr when there is none.
    THLVBaseTable* FindQueryTable(const String& ASchemaName, const String& ATableName);
    void LoadSystemTable(THLVBaseTable* ATable);
    // Closes and drops the information tables' work files (the database closes).
    void DropSystemTables();
    void ResetManagers() {}
    void ResetCursors() {}
    // The base tables of the catalog's default schema, in their order.
    std::vector<THLVBaseTable*> SchemaTables() const;
    // A table of the default schema as the current user sees it; nullptr when there is none.
    THLVBaseTable* FindSchemaTable(const String& ATableName);
    // The catalog's version as its file holds it; 0 when it cannot be read.
    Currency GetCatalogVersion();
    // What the database has open, for the engine server's trace: "Database Objects", then in handle order every
    // registered script (its text), procedure (its routine's name), statement (its text) and cursor (its name), then
    // the table cursors it handed out (by table name), then "Temporary Views/Tables" with each temporary view's
    // definition and each temporary table's name; a blank line between items. PASSWORD clauses are masked.
    String GetTraceData();

private:
    String UniqueTemporaryName(const String& AKind) const;

    THLVLocalSessionManager* FLocalSession;
    THLVDatabaseContainer* FDatabase;
    std::unique_ptr<THLVCachedStatementManagers> FStatementCache;
    std::unique_ptr<THLVRoutineCache> FRoutineCache;
    // Takes a statement manager out of the database's list and frees it.
    void DestroyStatementManager(THLVStatementManager* AManager);
    std::unique_ptr<THLVCatalog> FCatalog;
    int32_t FUseCount = 0;
    int32_t FExecutingStatements = 0;
    std::vector<THLVLocalStatementManager*> FLocalStatements;
    bool FClosing = false;
    bool FCreateSchemaInformation;
    // What the last RegisterSystemTables left: the stamps of the lists it checked (0: not checked) and the
    // configuration tables it found, valid while the stamps hold.
    uint64_t FInformationTablesStamp = 0;
    uint64_t FConfigurationTablesStamp = 0;
    std::vector<THLVBaseTable*> FConfigurationTables;
    std::unique_ptr<THLVDatabaseLockManager> FLockManager;
    std::unique_ptr<THLVCatalogManager> FCatalogManager;
    // The managers of the tables this database has open (a table carries its manager's handle).
    std::unique_ptr<THLVSchemaObjectManagers> FTableManagers;
    struct TTableCursors {
        int32_t Count = 0;
        // The session holds the table exclusively for its cursors (released by TableCursorClosed or
        // ReleaseExclusiveTables).
        bool Exclusive = false;
    };
    std::map<THLVBaseTable*, TTableCursors> FTableCursors;
    std::vector<THLVBaseTable*> FTransactionTables;
    bool FDatabaseTransactionLocked = false;
    THLVBaseTable* FLastCreatedTable = nullptr;
    // The row file's identity counters before an ALTER TABLE restarted them in place (empty: none restarted).
    std::vector<int32_t> FAlterIdentityLastValues;
    // Values the running alteration could not convert (each became NULL).
    int32_t FAlterNullConversions = 0;
    // Sets the counters of FAlterIdentityLastValues back in the table's row file (an alteration that failed).
    void RestoreIdentityLastValues(THLVBaseTable* ATable);
    // A table or trigger that its list refused (and freed) in End; its Cancel must not touch it.
    THLVBaseTable* FRefusedTable = nullptr;
    THLVTrigger* FRefusedTrigger = nullptr;

    // A table temporary for the session (not a maintenance copy) of that name; nullptr when there is none.
    THLVBaseTable* FindTemporaryTable(const String& ATableName);
    // No transaction and the privilege on AOn, unless the table is temporary for the session.
    void CheckTableStatement(THLVBaseTable* ATable, int32_t APrivilege, THLVConfigObject* AOn, const String& AText);
    void DeleteAllRows(THLVBaseTable* ATable);
    // The checks shared by VERIFY, REPAIR and OPTIMIZE TABLE (ATemplate takes the table name).
    THLVBaseTable* BeginMaintenance(const char16_t* ATemplate, const String& ATableName);
    // Ends a change of a table's index file: the checksum and the catalog written, then the index file; a failure
    // puts the backup copy of the index file back. The copy is deleted unless AKeepBackup. AStatus gets phase 1 on a
    // failure, 2 at the end.
    void EndIndexFileChange(THLVBaseTable* ATable, THLVTableManager* AManager, bool AKeepBackup,
                            const std::function<void(int32_t)>& AStatus);
    THLVBaseTable* BeginSwitch(const String& AText, const String& ATableName);
    void SetTriggerEnabled(const String& ATableName, const String& ATriggerName, bool AEnabled);
    void SetTriggersEnabled(const String& ATableName, bool AEnabled);
    void SetDefaultsEnabled(const String& ATableName, bool AEnabled);
    void SetGeneratedEnabled(const String& ATableName, bool AEnabled);
    void ChangePrivilege(bool AGrant, const String& AAuthorizationName, const String& AObjectName,
                         THLVPrivilegedCatalogObjectType AObjectType, int32_t APrivilege);

    THLVTableManagers TransactionManagers() const;
    void EndTransactionOnDefinition();
    String OperationText(const char16_t* ATemplate) const;
    THLVBaseTable* FindTableOrRaise(const String& ATableName);
    bool InSchema(THLVBaseTable* ATable);
    // Before the catalog is read again from its file: tables that the file no longer holds are freed by the
    // read, so the managers of tables outside a transaction are closed first (they reopen on their next use).
    void CatalogReloading();
    // Closes the table's files and forgets its manager, releasing an exclusive lock taken for a DDL statement.
    void CloseTable(THLVBaseTable* ATable, bool AReleaseExclusive);
    // The tables whose managers are in the list, in handle order.
    std::vector<THLVBaseTable*> OpenTables() const;
    // Calls CloseTable when the scope is left, by return or by exception. A table that cursors of the session still
    // read stays open for them (CloseTable refuses it): nothing leaves the destructor.
    struct TCloseTableOnExit {
        THLVLocalDatabaseManager* Manager;
        THLVBaseTable* Table;
        bool ReleaseExclusive;
        ~TCloseTableOnExit()
        {
            try {
                Manager->CloseTable(Table, ReleaseExclusive);
            } catch (...) {
            }
        }
    };
};

} // namespace hlv
