// ISAM dataset components, database component: one database of a session (a directory, the in-memory database
// "Memory", or a database on a server for a remote session) with the open database handle its datasets share,
// transactions, and backup and restore.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/cvncomponent.h"
#include "foundation/cvnstring.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "platform/db.h"

namespace osprax {

class TOSPRAXSession;
class TOSPRAXDatabase;

using TOSPRAXDatabaseNotifyEvent = std::function<void(TOSPRAXDatabase* ASender)>;
using TSteppedProgressEvent = std::function<void(TOSPRAXDatabase* ASender, const String& AStep, uint16_t APercentDone)>;
using TLogEvent = std::function<void(TOSPRAXDatabase* ASender, const String& ALogMessage)>;

class TOSPRAXDatabase : public TCVNComponent, public TCustomConnection {
public:
    // The session is AOwner when that is a session, else the default session.
    explicit TOSPRAXDatabase(TCVNComponent* AOwner = nullptr);
    ~TOSPRAXDatabase() override;

    String EngineVersion() const { return String(u"4.50 Build 5"); }
    TOSPRAXDatabaseManager* Handle() const { return FHandle; }
    TOSPRAXSession* Session() const { return FSession; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool AValue) { FTemporary = AValue; }
    int32_t RefCount() const { return FRefCount; }
    void IncRefCount() { ++FRefCount; }
    void DecRefCount()
    {
        if (FRefCount > 0)
            --FRefCount;
    }

    // "\" becomes "/" (this system's separator). A name that is a path is refused for a database that is not
    // temporary ("Database name '%s' is not valid"); a name another component holds is refused too.
    const String& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const String& AValue);
    // Stored without trailing separators.
    const String& Directory() const { return FDirectory; }
    void SetDirectory(const String& AValue);
    // Stored without leading and trailing separators.
    const String& RemoteDatabase() const { return FRemoteDatabase; }
    void SetRemoteDatabase(const String& AValue);
    const String& SessionName() const { return FSessionName; }
    void SetSessionName(const String& AValue);
    bool KeepConnection() const { return FKeepConnection; }
    // False with no reference closes the database.
    void SetKeepConnection(bool AValue);
    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool AValue);
    bool StoreConnected() const { return FStoreConnected; }
    void SetStoreConnected(bool AValue) { FStoreConnected = AValue; }

    // ---- Transactions ("Cannot perform this operation on a closed database" while closed) ----
    // ATables nullptr or empty: every table.
    void StartTransaction(const std::vector<String>* ATables = nullptr);
    void Commit(bool AForceFlush = true);
    void Rollback();

    // ---- Backup and restore ----
    bool Backup(const String& ABackupName, const String& ABackupDescription, uint8_t ACompression,
                const std::vector<String>& ABackupTables);
    bool BackupInfo(const String& ABackupName, String& ABackupDescription, double& ABackupDateTime,
                    std::vector<String>& ABackupTables);
    bool Restore(const String& ABackupName, const std::vector<String>& ABackupTables);

    // Wraps an already open database of the engine (trigger and error events).
    void AcquireHandle(TOSPRAXDatabaseManager* AManager);
    // "Database name '%s' already exists" when another component holds the name (an unreferenced temporary one is
    // freed instead).
    void ValidateName(const String& AName);

    void SetOnStartTransaction(TOSPRAXDatabaseNotifyEvent AValue) { FOnStartTransaction = std::move(AValue); }
    void SetOnCommit(TOSPRAXDatabaseNotifyEvent AValue) { FOnCommit = std::move(AValue); }
    void SetOnRollback(TOSPRAXDatabaseNotifyEvent AValue) { FOnRollback = std::move(AValue); }
    void SetOnBackupProgress(TSteppedProgressEvent AValue) { FOnBackupProgress = std::move(AValue); }
    void SetOnBackupLog(TLogEvent AValue) { FOnBackupLog = std::move(AValue); }
    void SetOnRestoreProgress(TSteppedProgressEvent AValue) { FOnRestoreProgress = std::move(AValue); }
    void SetOnRestoreLog(TLogEvent AValue) { FOnRestoreLog = std::move(AValue); }

    // The session is being freed: the database closes and forgets it (unless it is the default session).
    void SessionDestroying(TOSPRAXSession* ASession);

protected:
    bool GetConnected() const override { return FHandle != nullptr; }
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetInTransaction() const override { return FHandle != nullptr && FHandle->InTransaction(); }
    void DoStartTransaction() override { StartTransaction(); }
    void DoCommit() override { Commit(true); }
    void DoRollback() override { Rollback(); }
    void DoGetTableNames(TStringArray& AList, bool ASystemTables) override;

private:
    bool FStoreConnected = true;
    bool FKeepConnection = true;
    bool FKeepTablesOpen = false;
    bool FTemporary = false;
    int32_t FRefCount = 0;
    bool FAcquiredHandle = false;
    TOSPRAXDatabaseManager* FHandle = nullptr;
    TOSPRAXSession* FSession = nullptr;
    String FSessionName;
    String FDatabaseName;
    String FDirectory;
    String FRemoteDatabase;
    TOSPRAXDatabaseNotifyEvent FOnStartTransaction;
    TOSPRAXDatabaseNotifyEvent FOnCommit;
    TOSPRAXDatabaseNotifyEvent FOnRollback;
    TSteppedProgressEvent FOnBackupProgress;
    TSteppedProgressEvent FOnRestoreProgress;
    TLogEvent FOnBackupLog;
    TLogEvent FOnRestoreLog;

    void CheckOpen() const;
    void CheckClosed() const;
    // Finds the session of SessionName and moves to it; ARequired raises for an unknown name and activates it.
    void ResolveSession(bool ARequired);
};

} // namespace osprax
