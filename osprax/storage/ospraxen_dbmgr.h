// ISAM engine database manager: one open database of a session (a directory, the in-memory database or a database of
// an engine server), with its lock manager, its shared table managers, its cursors and statement managers, its
// transaction, the table operations that need no cursor, and backup and restore.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "osprax/storage/ospraxen_dbobjects.h"
#include "osprax/storage/ospraxen_lockmgr.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

class TOSPRAXSessionManager;
class TOSPRAXJournal;
class TOSPRAXDatabaseOperations;

class TOSPRAXDatabaseManager : public TOSPRAXHandleObject {
public:
    // A local database opens its lock file here (raising what the lock manager raises).
    TOSPRAXDatabaseManager(TOSPRAXSessionManager* AOwner, const std::string& ANewName,
                           const std::string& ANewDirectory);
    ~TOSPRAXDatabaseManager() override;

    // ---- Life cycle and bookkeeping ----

    // Rolls back an active transaction (local), resets the statement managers and, with AResetCursors, the cursors
    // and the table managers.
    void Reset(bool AResetCursors);
    void IncUseCount() { ++FUseCount; }
    void DecUseCount()
    {
        if (FUseCount > 0)
            --FUseCount;
    }
    // The database takes ownership of the objects it lists; RemoveCursor and RemoveStatementManager hand them back.
    void AddCursor(TOSPRAXCursorBase* ACursorToAdd);
    void AddStatementManager(TOSPRAXStatementManagerBase* AStatementManagerToAdd);
    void RemoveCursor(TOSPRAXCursorBase* ACursorToRemove);
    void RemoveStatementManager(TOSPRAXStatementManagerBase* AStatementManagerToRemove);
    TOSPRAXCursorBase* FindCursorByRemoteID(int32_t AID) const;
    int32_t CursorCount() const { return FCursorList.Count(); }
    TOSPRAXCursorBase* Cursor(int AIndex) const { return FCursorList.ObjectAs<TOSPRAXCursorBase>(AIndex); }
    int32_t StatementManagerCount() const { return FStatementManagerList.Count(); }
    TOSPRAXStatementManagerBase* StatementManager(int AIndex) const
    {
        return FStatementManagerList.ObjectAs<TOSPRAXStatementManagerBase>(AIndex);
    }
    void SetCursorEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                const TOSPRAXLogEvent& ALogHandler, const TOSPRAXProgressEvent& AProgressHandler,
                                const TOSPRAXDataLostEvent& ADataLostHandler, const TOSPRAXFilterEvent& AFilterHandler);
    void SetStatementEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                   const TOSPRAXLogEvent& ALogHandler, const TOSPRAXProgressEvent& AProgressHandler,
                                   const TOSPRAXDataLostEvent& ADataLostHandler,
                                   const TOSPRAXAbortProgressEvent& AAbortProgressHandler);
    // A local step is a file name: "<table> (data)", "(indexes)" or "(BLOBs)" by its extension; other files fire
    // nothing. A remote step passes unchanged.
    void DoSteppedProgress(const std::string& AStep, uint16_t APercentDone);
    void DoLog(const std::string& ALogMessage);

    // ---- Tables (names without extension unless said otherwise) ----

    void ListTableNames(std::vector<std::string>& ATableNameList, bool APartialDirectory);
    TOSPRAXTableManager* CreateTable(const std::string& ANewTableName, int32_t ANewLocaleID,
                                     uint16_t ANewUserMajorVersion, uint16_t ANewUserMinorVersion, bool ANewEncrypted,
                                     const std::string& ANewPassword, const std::string& ANewDescription,
                                     int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize,
                                     int32_t ANewLastAutoIncValue, uint16_t ANumberOfFields,
                                     const TOSPRAXFieldDefinition* const* AFieldDefinitions, uint8_t ANumberOfIndexes,
                                     const TOSPRAXIndexDefinition* const* AIndexDefinitions, bool AIsTemporary,
                                     bool AUseTemporaryFlag, bool AIsResultSet);
    TOSPRAXTableManager* OpenTable(const std::string& AExistingTableName, const std::string& AExistingErrorTableName,
                                   bool AIsExclusive, bool AIsTemporary, bool AIsResultSet, bool AIsSourceTable,
                                   bool AIsSystemOpen, bool ADoHeaderChecks);
    void CloseTable(TOSPRAXTableManager* AExistingTableManager, bool AFreeIfTemporary, bool AIsResultSet,
                    bool AIsSourceTable, bool AIsSystemOpen);
    void RenameTable(const std::string& AExistingTableName, TOSPRAXDatabaseManager* ANewDatabaseManager,
                     const std::string& ANewTableName, bool ABackupExtensions);
    void DeleteTable(const std::string& AExistingTableName);
    // A table that this database keeps open after its last cursor closed is closed and forgotten, so that an
    // exclusive open (verify, repair, optimise, alter, upgrade) can follow. A table in use or in a transaction stays:
    // its exclusive open then fails as before. False when nothing was closed.
    bool ReleaseKeptTable(const std::string& ATableName);
    bool TableExists(const std::string& ASearchTableName, bool AOpenOnly, bool AIsTemporary);
    std::string GetTempTableName();
    // 11013 when the database is read-only.
    void CheckNotReadOnly(const std::string& ATableName);
    // Commits an active transaction.
    void CheckTransaction();
    // The shared table manager of a table (name trimmed, case ignored), nullptr when none.
    TOSPRAXTableManager* FindTableManager(const std::string& ATableName) const;

    // ---- Transactions ----

    // ATablesList nullptr or empty: all tables (unrestricted).
    void StartTransaction(bool ANoRemoteCall, const std::vector<std::string>* ATablesList = nullptr);
    // All tables of the transaction change together: one journalled flush.
    void CommitTransaction(bool AForceFlush, bool AReleaseLocks, bool ANoRemoteCall);
    void RollbackTransaction(bool ANoRemoteCall);

    // ---- Backup and restore ----

    // ABackupTables: entries may carry the data extension. A local failure is logged and answered False.
    bool Backup(const std::string& ABackupName, const std::string& ABackupDescription, uint8_t ACompression,
                const std::vector<std::string>& ABackupTables, bool ASendProgress, bool ASendLog);
    bool BackupInfo(const std::string& ABackupName, std::string& ABackupDescription, double& ABackupDateTime,
                    std::vector<std::string>& ABackupTables);
    // Restores the listed tables that the backup holds: each is written under a private name and all of them take
    // their names at the end, so that a restore that fails leaves the old tables.
    bool Restore(const std::string& ABackupName, const std::vector<std::string>& ABackupTables, bool ASendProgress,
                 bool ASendLog);

    // ---- Properties ----

    TOSPRAXSessionManager* SessionManager() const { return FSessionManager; }
    TOSPRAXEngineManager* EngineManager() const;
    int32_t RemoteID() const { return FRemoteID; }
    void SetRemoteID(int32_t AValue) { FRemoteID = AValue; }
    const std::string& Name() const { return FName; }
    const std::string& Directory() const { return FDirectory; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool AValue) { FKeepTablesOpen = AValue; }
    TOSPRAXDatabaseLockManager* LockManager() const { return FLockManager.get(); }
    uint16_t UseCount() const { return FUseCount; }
    bool Resetting() const { return FResetting; }
    bool InTransaction() const { return FInTransaction; }
    bool RestrictedTransaction() const { return FRestrictedTransaction; }
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool AValue) { FSuppressTriggers = AValue; }
    int32_t ServerRights() const { return FServerRights; }
    void SetServerRights(int32_t AValue) { FServerRights = AValue; }
    const TOSPRAXSteppedProgressEvent& OnSteppedProgress() const { return FOnSteppedProgress; }
    void SetOnSteppedProgress(TOSPRAXSteppedProgressEvent AValue) { FOnSteppedProgress = std::move(AValue); }
    const TOSPRAXLogEvent& OnLog() const { return FOnLog; }
    void SetOnLog(TOSPRAXLogEvent AValue) { FOnLog = std::move(AValue); }
    // Owned: freed by Reset.
    TOSPRAXBaseObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
    void SetCallbackDatabaseObject(std::unique_ptr<TOSPRAXBaseObject> AValue)
    {
        FCallbackDatabaseObject = std::move(AValue);
    }
    bool IsRemote() const;
    bool IsEncrypted() const;
    bool Connected() const;
    bool HasOpenTables() const { return FTableManagers.Count() > 0; }
    bool InMemory() const { return IsMemoryDirectory(FName); }
    uint16_t ProgressPercent() const;
    int64_t RemoteEngineVersion() const;
    int32_t RemoteEngineBuildNumber() const;
    // The name in messages: the database name for a remote database or inside a database server, else the
    // directory without its trailing separator.
    std::string ProperDatabaseName() const;
    int32_t TableManagerCount() const { return FTableManagers.Count(); }
    TOSPRAXTableManager* TableManager(int AIndex) const { return FTableManagers.ObjectAs<TOSPRAXTableManager>(AIndex); }
    const TOSPRAXObjectList& TransactionTableManagers() const { return FTransactionTableManagers; }

    // ---- Journals ----

    // The database's commit that table flushes join, nullptr when none runs.
    TOSPRAXJournal* ActiveJournal() const { return FActiveJournal; }
    // Takes (ALock) or gives back the write lock of a table for the recovery of another table's journal.
    void LockJournalTable(const std::string& ATableName, bool ALock);

private:
    TOSPRAXSessionManager* FSessionManager;
    int32_t FRemoteID = 0;
    std::string FName;
    std::string FDirectory;
    bool FReadOnly = false;
    bool FKeepTablesOpen = false;
    std::unique_ptr<TOSPRAXDatabaseLockManager> FLockManager;
    bool FFreeing = false;
    TOSPRAXObjectList FTableManagers{true};
    TOSPRAXObjectList FTransactionTableManagers{false};
    TOSPRAXObjectList FCursorList{true};
    TOSPRAXObjectList FStatementManagerList{true};
    uint16_t FUseCount = 0;
    bool FResetting = false;
    bool FInTransaction = false;
    bool FRestrictedTransaction = false;
    bool FSuppressTriggers = false;
    int32_t FServerRights = 0;
    TOSPRAXSteppedProgressEvent FOnSteppedProgress;
    TOSPRAXLogEvent FOnLog;
    std::unique_ptr<TOSPRAXBaseObject> FCallbackDatabaseObject;
    TOSPRAXJournal* FActiveJournal = nullptr;
    // Write locks of LockJournalTable: the table's entry, whether the call took the write lock (it may be held
    // already) and whether the transaction byte came with it.
    struct TJournalLock {
        TOSPRAXTableLockManager* Entry;
        bool Taken;
        bool TransTaken;
    };
    std::vector<TJournalLock> FJournalLocks;

    // Halving search over the sorted managers: true and the position of the match, else false and where a new one
    // goes.
    bool FindTablePosition(const std::string& ATableName, int& APosition) const;
    void InsertTableManager(TOSPRAXTableManager* ATableManager);
    // Counts a client use unless the open is for a source table or a result set alone.
    static bool CountsClientUse(bool AIsResultSet, bool AIsSourceTable);
    void CloseIdleTables();
    void FireTransactionTrigger(uint8_t ATriggerType, const std::vector<std::string>* ATables);
    void CommitTables(const std::vector<TOSPRAXTableManager*>& ATables, bool AForceFlush, bool AReleaseLocks);

    // ---- The work that differs between a local and a remote database (ospraxen_dbops.h) ----
    // Chosen when the database is made, by its session's kind. The local implementation hands its work to the
    // Local... members below.
    friend class TOSPRAXLocalDatabase;
    friend class TOSPRAXRemoteDatabase;
    std::unique_ptr<TOSPRAXDatabaseOperations> FOperations;
    void LocalDoSteppedProgress(const std::string& AStep, uint16_t APercentDone);
    void LocalListTableNames(std::vector<std::string>& ATableNameList, bool APartialDirectory);
    bool LocalStoredTableExists(const std::string& ASearchTableName, bool AIsTemporary);
    bool LocalBackup(const std::string& ABackupName, const std::string& ABackupDescription, uint8_t ACompression,
                     const std::vector<std::string>& ABackupTables);
    bool LocalBackupInfo(const std::string& ABackupName, std::string& ABackupDescription, double& ABackupDateTime,
                         std::vector<std::string>& ABackupTables);
    bool LocalRestore(const std::string& ABackupName, const std::vector<std::string>& ABackupTables);
};

} // namespace osprax
