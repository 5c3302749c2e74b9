// ISAM engine database manager: the work that differs between a database of the session's own files and a database
// of an engine server, behind one interface with a local and a remote implementation. The database manager picks one
// when it is made: a session is local or remote for the whole life of its databases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace osprax {

class TOSPRAXDatabaseManager;

class TOSPRAXDatabaseOperations {
public:
    virtual ~TOSPRAXDatabaseOperations() = default;

    // The name in messages (see TOSPRAXDatabaseManager::ProperDatabaseName).
    virtual std::string ProperDatabaseName() const = 0;
    // Before a reset: a local database rolls back its active transaction; a remote one leaves it to the server,
    // which ends it with its own database.
    virtual void Reset() = 0;
    // A step of a long operation, for an assigned handler.
    virtual void DoSteppedProgress(const std::string& AStep, uint16_t APercentDone) = 0;
    // The names of the database's tables (ATableNameList comes empty).
    virtual void ListTableNames(std::vector<std::string>& ATableNameList, bool APartialDirectory) = 0;
    // Whether a table that the database does not have open exists.
    virtual bool StoredTableExists(const std::string& ASearchTableName, bool AIsTemporary) = 0;
    // The server's part of a transaction's steps, before the database's own bookkeeping (none for a local database).
    virtual void StartServerTransaction(const std::vector<std::string>* ATablesList) = 0;
    virtual void CommitServerTransaction(bool AForceFlush, bool AReleaseLocks) = 0;
    virtual void RollbackServerTransaction() = 0;
    // Backup and restore (see TOSPRAXDatabaseManager).
    virtual bool Backup(const std::string& ABackupName, const std::string& ABackupDescription, uint8_t ACompression,
                        const std::vector<std::string>& ABackupTables, bool ASendProgress, bool ASendLog) = 0;
    virtual bool BackupInfo(const std::string& ABackupName, std::string& ABackupDescription,
                            double& ABackupDateTime, std::vector<std::string>& ABackupTables) = 0;
    virtual bool Restore(const std::string& ABackupName, const std::vector<std::string>& ABackupTables,
                         bool ASendProgress, bool ASendLog) = 0;
};

// A database of the session's own files (or the in-memory database): the database manager's local half does the work.
class TOSPRAXLocalDatabase final : public TOSPRAXDatabaseOperations {
public:
    explicit TOSPRAXLocalDatabase(TOSPRAXDatabaseManager& ADatabase) : FDatabase(ADatabase) {}

    std::string ProperDatabaseName() const override;
    void Reset() override;
    void DoSteppedProgress(const std::string& AStep, uint16_t APercentDone) override;
    void ListTableNames(std::vector<std::string>& ATableNameList, bool APartialDirectory) override;
    bool StoredTableExists(const std::string& ASearchTableName, bool AIsTemporary) override;
    void StartServerTransaction(const std::vector<std::string>*) override {}
    void CommitServerTransaction(bool, bool) override {}
    void RollbackServerTransaction() override {}
    bool Backup(const std::string& ABackupName, const std::string& ABackupDescription, uint8_t ACompression,
                const std::vector<std::string>& ABackupTables, bool ASendProgress, bool ASendLog) override;
    bool BackupInfo(const std::string& ABackupName, std::string& ABackupDescription, double& ABackupDateTime,
                    std::vector<std::string>& ABackupTables) override;
    bool Restore(const std::string& ABackupName, const std::vector<std::string>& ABackupTables, bool ASendProgress,
                 bool ASendLog) override;

private:
    TOSPRAXDatabaseManager& FDatabase;
};

// A database of an engine server: each call is one request of the session's client, under the session's lock.
class TOSPRAXRemoteDatabase final : public TOSPRAXDatabaseOperations {
public:
    explicit TOSPRAXRemoteDatabase(TOSPRAXDatabaseManager& ADatabase) : FDatabase(ADatabase) {}

    std::string ProperDatabaseName() const override;
    void Reset() override {}
    void DoSteppedProgress(const std::string& AStep, uint16_t APercentDone) override;
    void ListTableNames(std::vector<std::string>& ATableNameList, bool APartialDirectory) override;
    bool StoredTableExists(const std::string& ASearchTableName, bool AIsTemporary) override;
    void StartServerTransaction(const std::vector<std::string>* ATablesList) override;
    void CommitServerTransaction(bool AForceFlush, bool AReleaseLocks) override;
    void RollbackServerTransaction() override;
    bool Backup(const std::string& ABackupName, const std::string& ABackupDescription, uint8_t ACompression,
                const std::vector<std::string>& ABackupTables, bool ASendProgress, bool ASendLog) override;
    bool BackupInfo(const std::string& ABackupName, std::string& ABackupDescription, double& ABackupDateTime,
                    std::vector<std::string>& ABackupTables) override;
    bool Restore(const std::string& ABackupName, const std::vector<std::string>& ABackupTables, bool ASendProgress,
                 bool ASendLog) override;

private:
    TOSPRAXDatabaseManager& FDatabase;
};

} // namespace osprax
