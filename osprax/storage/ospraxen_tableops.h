// ISAM engine table manager: the work that differs between a table of the session's own files and a table of an
// engine server, behind one interface with a local and a remote implementation. A local table has files, file locks
// and a journal; a remote one keeps only this process's bookkeeping of locks and transactions (the server's twin
// does the rest). The table manager picks one when it is made, by its database's kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_engine.h"
#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

class TOSPRAXTableManager;
class TOSPRAXDatabaseManager;

class TOSPRAXTableOperations {
public:
    virtual ~TOSPRAXTableOperations() = default;

    // The writes of the table are journalled.
    virtual bool Journalled() const = 0;
    // The files' part of opening, closing, creating, deleting and renaming the table (see TOSPRAXTableManager).
    virtual void OpenTable(bool ASystemOpen, bool ADoHeaderChecks) = 0;
    virtual void CloseTable(bool AFreeIfTemporary, bool ASystemOpen) = 0;
    virtual void CreateTable(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion, uint16_t ANewUserMinorVersion,
                             bool ANewEncrypted, const std::string& ANewPassword, const std::string& ANewDescription,
                             int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize, int32_t ANewLastAutoIncValue,
                             uint16_t ANumberOfFields, const TOSPRAXFieldDefinition* const* AFieldDefinitions,
                             uint8_t ANumberOfIndexes, const TOSPRAXIndexDefinition* const* AIndexDefinitions,
                             bool AUseTemporaryFlag, bool AIsResultSet) = 0;
    virtual void DeleteTable() = 0;
    virtual void RenameTable(TOSPRAXDatabaseManager* ANewDatabaseManager, const std::string& ANewTableName,
                             bool ABackupExtensions) = 0;
    // The locks in the data file behind the manager's own lock bookkeeping. The lock calls answer whether the table
    // changed meanwhile (record, table) or whether the lock was had (semaphore); the unlock calls whether they
    // succeeded.
    virtual bool LockRecordInFile(int32_t ARecordToLock) = 0;
    virtual bool UnlockRecordInFile(int32_t ARecordToUnlock) = 0;
    // The locks of ARecords (highest record first) given back at once, as a commit does.
    virtual bool UnlockRecordsInFile(const std::vector<int32_t>& ARecords) = 0;
    virtual bool LockTableInFile() = 0;
    virtual bool UnlockTableInFile() = 0;
    virtual bool LockSemaphoreInFile(int32_t ASemaphoreToLock) = 0;
    virtual bool UnlockSemaphoreInFile(int32_t ASemaphoreToUnlock) = 0;
    // Whether another process changed the files (their caches are dropped then).
    virtual bool PerformChangeDetection() = 0;
    // The files' part of a transaction's start, and of a rollback (the changes held in the caches go).
    virtual void StartTransaction() = 0;
    virtual void DropTransactionChanges() = 0;
    // A flush outside a transaction.
    virtual void FlushBuffers(bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                              bool AForceBlobHeader) = 0;
};

// A table of the session's own files: the table manager's local half does the work.
class TOSPRAXLocalTable final : public TOSPRAXTableOperations {
public:
    explicit TOSPRAXLocalTable(TOSPRAXTableManager& ATable) : FTable(ATable) {}

    bool Journalled() const override;
    void OpenTable(bool ASystemOpen, bool ADoHeaderChecks) override;
    void CloseTable(bool AFreeIfTemporary, bool ASystemOpen) override;
    void CreateTable(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion, uint16_t ANewUserMinorVersion,
                     bool ANewEncrypted, const std::string& ANewPassword, const std::string& ANewDescription,
                     int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize, int32_t ANewLastAutoIncValue,
                     uint16_t ANumberOfFields, const TOSPRAXFieldDefinition* const* AFieldDefinitions,
                     uint8_t ANumberOfIndexes, const TOSPRAXIndexDefinition* const* AIndexDefinitions,
                     bool AUseTemporaryFlag, bool AIsResultSet) override;
    void DeleteTable() override;
    void RenameTable(TOSPRAXDatabaseManager* ANewDatabaseManager, const std::string& ANewTableName,
                     bool ABackupExtensions) override;
    bool LockRecordInFile(int32_t ARecordToLock) override;
    bool UnlockRecordInFile(int32_t ARecordToUnlock) override;
    bool UnlockRecordsInFile(const std::vector<int32_t>& ARecords) override;
    bool LockTableInFile() override;
    bool UnlockTableInFile() override;
    bool LockSemaphoreInFile(int32_t ASemaphoreToLock) override;
    bool UnlockSemaphoreInFile(int32_t ASemaphoreToUnlock) override;
    bool PerformChangeDetection() override;
    void StartTransaction() override;
    void DropTransactionChanges() override;
    void FlushBuffers(bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                      bool AForceBlobHeader) override;

private:
    TOSPRAXTableManager& FTable;
};

// A table of an engine server: no files here, so the files' parts are empty and every lock is had.
class TOSPRAXRemoteTable final : public TOSPRAXTableOperations {
public:
    explicit TOSPRAXRemoteTable(TOSPRAXTableManager& ATable) : FTable(ATable) {}

    bool Journalled() const override { return false; }
    void OpenTable(bool ASystemOpen, bool ADoHeaderChecks) override;
    void CloseTable(bool AFreeIfTemporary, bool ASystemOpen) override;
    void CreateTable(int32_t, uint16_t, uint16_t, bool, const std::string&, const std::string&, int32_t, int32_t,
                     int32_t, uint16_t, const TOSPRAXFieldDefinition* const*, uint8_t,
                     const TOSPRAXIndexDefinition* const*, bool, bool) override
    {
    }
    void DeleteTable() override {}
    void RenameTable(TOSPRAXDatabaseManager*, const std::string&, bool) override {}
    bool LockRecordInFile(int32_t) override { return false; }
    bool UnlockRecordInFile(int32_t) override { return true; }
    bool UnlockRecordsInFile(const std::vector<int32_t>&) override { return true; }
    bool LockTableInFile() override { return false; }
    bool UnlockTableInFile() override { return true; }
    bool LockSemaphoreInFile(int32_t) override { return true; }
    bool UnlockSemaphoreInFile(int32_t) override { return true; }
    bool PerformChangeDetection() override { return false; }
    void StartTransaction() override {}
    void DropTransactionChanges() override {}
    void FlushBuffers(bool, bool, bool, bool) override {}

private:
    TOSPRAXTableManager& FTable;
};

} // namespace osprax
