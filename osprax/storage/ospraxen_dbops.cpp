// ISAM engine database manager: the local implementation of its differing work hands it to the manager's local half;
// the remote one sends it to the engine server.
#include "osprax/storage/ospraxen_dbops.h"

#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

// ---- Local ----------------------------------------------------------------------------------------------------------

std::string TOSPRAXLocalDatabase::ProperDatabaseName() const
{
    // Inside a database server the clients know the database by its name, not by the server's directory.
    if (FDatabase.FSessionManager->IsServer())
        return FDatabase.FName;
    // The session works on its own files here, so the directory tells the user which database is
    // meant. Only the returned text loses the separator.
    return RemoveTrailingBackslash(FDatabase.FDirectory);
}

void TOSPRAXLocalDatabase::Reset()
{
    // Without an active transaction there is nothing to undo. The false is ANoRemoteCall; the
    // local RollbackServerTransaction has an empty body, so no server step needs to be suppressed.
    if (FDatabase.FInTransaction)
        FDatabase.RollbackTransaction(false);
}

void TOSPRAXLocalDatabase::DoSteppedProgress(const std::string& AStep, uint16_t APercentDone)
{
    // AStep is still a file name at this point. The local half turns it into a table step such as
    // "customer (data)" and fires nothing for files of other kinds.
    FDatabase.LocalDoSteppedProgress(AStep, APercentDone);
}

void TOSPRAXLocalDatabase::ListTableNames(std::vector<std::string>& ATableNameList, bool APartialDirectory)
{
    FDatabase.LocalListTableNames(ATableNameList, APartialDirectory);
}

bool TOSPRAXLocalDatabase::StoredTableExists(const std::string& ASearchTableName, bool AIsTemporary)
{
    return FDatabase.LocalStoredTableExists(ASearchTableName, AIsTemporary);
}

bool TOSPRAXLocalDatabase::Backup(const std::string& ABackupName, const std::string& ABackupDescription,
                                  uint8_t ACompression, const std::vector<std::string>& ABackupTables, bool, bool)
{
    // The two unnamed parameters are the progress and log switches. They matter only to a request
    // sent to a server, and LocalBackup has no parameter for them.
    return FDatabase.LocalBackup(ABackupName, ABackupDescription, ACompression, ABackupTables);
}

bool TOSPRAXLocalDatabase::BackupInfo(const std::string& ABackupName, std::string& ABackupDescription,
                                      double& ABackupDateTime, std::vector<std::string>& ABackupTables)
{
    return FDatabase.LocalBackupInfo(ABackupName, ABackupDescription, ABackupDateTime, ABackupTables);
}

bool TOSPRAXLocalDatabase::Restore(const std::string& ABackupName, const std::vector<std::string>& ABackupTables,
                                   bool, bool)
{
    // As in Backup, the progress and log switches stop here.
    return FDatabase.LocalRestore(ABackupName, ABackupTables);
}

// ---- Remote ---------------------------------------------------------------------------------------------------------

std::string TOSPRAXRemoteDatabase::ProperDatabaseName() const
{
    // The client has no use for a server-side directory in a message, so the name is given without
    // the test that the local version makes.
    return FDatabase.FName;
}

// Calling an empty std::function throws std::bad_function_call, so the caller must have checked
// that a handler is assigned.
void TOSPRAXRemoteDatabase::DoSteppedProgress(const std::string& AStep, uint16_t APercentDone)
{
    // The server already named the step.
    FDatabase.FOnSteppedProgress(AStep, APercentDone);
}

void TOSPRAXRemoteDatabase::ListTableNames(std::vector<std::string>& ATableNameList, bool)
{
    // The request client belongs to the session, not to this database, so the lock is held until
    // the method returns and requests from other threads cannot mix with this one. The other
    // requests below follow the same pattern.
    TCVNCriticalSectionGuard guard(FDatabase.FSessionManager->SessionLock());
    // APartialDirectory is left unnamed because the request has no place for it.
    FDatabase.FSessionManager->RemoteRequests().GetTableNames(&FDatabase, ATableNameList);
}

bool TOSPRAXRemoteDatabase::StoredTableExists(const std::string& ASearchTableName, bool)
{
    TCVNCriticalSectionGuard guard(FDatabase.FSessionManager->SessionLock());
    // Only the name is sent; whether the table is temporary plays no part in the remote question.
    return FDatabase.FSessionManager->RemoteRequests().TableExists(&FDatabase, ASearchTableName);
}

void TOSPRAXRemoteDatabase::StartServerTransaction(const std::vector<std::string>* ATablesList)
{
    TCVNCriticalSectionGuard guard(FDatabase.FSessionManager->SessionLock());
    // The pointer is passed on as it came, so nullptr keeps its meaning of a transaction over all
    // tables.
    FDatabase.FSessionManager->RemoteRequests().StartTransaction(&FDatabase, ATablesList);
}

void TOSPRAXRemoteDatabase::CommitServerTransaction(bool AForceFlush, bool AReleaseLocks)
{
    TCVNCriticalSectionGuard guard(FDatabase.FSessionManager->SessionLock());
    // The request is given AReleaseLocks before AForceFlush, the reverse of this method's own
    // order. Both are bool, so the compiler would not notice if they were exchanged.
    FDatabase.FSessionManager->RemoteRequests().CommitTransaction(&FDatabase, AReleaseLocks, AForceFlush);
}

void TOSPRAXRemoteDatabase::RollbackServerTransaction()
{
    TCVNCriticalSectionGuard guard(FDatabase.FSessionManager->SessionLock());
    FDatabase.FSessionManager->RemoteRequests().RollbackTransaction(&FDatabase);
}

bool TOSPRAXRemoteDatabase::Backup(const std::string& ABackupName, const std::string& ABackupDescription,
                                   uint8_t ACompression, const std::vector<std::string>& ABackupTables,
                                   bool ASendProgress, bool ASendLog)
{
    // The lock covers the whole backup, so another thread's request on this session waits until
    // the server has answered.
    TCVNCriticalSectionGuard guard(FDatabase.FSessionManager->SessionLock());
    // Unlike the local version, this one passes both switches on, since the server has to know
    // whether to send progress and log messages back.
    return FDatabase.FSessionManager->RemoteRequests().Backup(&FDatabase, ABackupName, ABackupDescription,
                                                              ACompression, ABackupTables, ASendProgress, ASendLog);
}

bool TOSPRAXRemoteDatabase::BackupInfo(const std::string& ABackupName, std::string& ABackupDescription,
                                       double& ABackupDateTime, std::vector<std::string>& ABackupTables)
{
    TCVNCriticalSectionGuard guard(FDatabase.FSessionManager->SessionLock());
    // The request fills the three output parameters, and its result tells whether they can be
    // used.
    return FDatabase.FSessionManager->RemoteRequests().BackupInfo(&FDatabase, ABackupName, ABackupDescription,
                                                                  ABackupDateTime, ABackupTables);
}

bool TOSPRAXRemoteDatabase::Restore(const std::string& ABackupName, const std::vector<std::string>& ABackupTables,
                                    bool ASendProgress, bool ASendLog)
{
    // Held for the whole restore, with the same wait for other threads as in Backup.
    TCVNCriticalSectionGuard guard(FDatabase.FSessionManager->SessionLock());
    return FDatabase.FSessionManager->RemoteRequests().Restore(&FDatabase, ABackupName, ABackupTables, ASendProgress,
                                                               ASendLog);
}

} // namespace osprax
