// SQL engine components, the database: THLVDatabase connects one engine database for a session component, counts
// its users, runs transactions and executes SQL statements and scripts; THLVStreamWrapper lets engine routines read
// and write a platform stream.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/cvnstring.h"
#include "foundation/cvnvariant.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvstream.h"
#include "hlv/components/hlvcomps_session.h"
#include "platform/db.h"
#include "platform/stream.h"

namespace hlv {

class THLVDatabase;
using THLVDatabaseNotifyEvent = std::function<void(THLVDatabase* ASender)>;

class THLVDatabase : public TCustomConnection {
public:
    // The session is ASession, else the default session; the component registers with it.
    explicit THLVDatabase(THLVSession* ASession = nullptr);
    // Closes and leaves its session.
    ~THLVDatabase() override;

    String EngineVersion() const { return String(HLVComponentEngineVersion); }
    THLVDatabaseManager* Handle() const { return FHandle; }
    THLVSession* Session() const { return FSession; }
    // The name datasets and the session know the component by; refused while connected ("Cannot perform this
    // operation on an open database"); "Database name '%s' already exists" when another component of the session
    // has it (an unused temporary one is freed instead).
    const String& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const String& AValue);
    // The name of the engine's database.
    const String& Database() const { return FDatabase; }
    void SetDatabase(const String& AValue);
    const String& SessionName() const { return FSessionName; }
    void SetSessionName(const String& AValue);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool AValue);
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool AValue) { FTemporary = AValue; }
    int32_t RefCount() const { return FRefCount; }
    void IncRefCount() { ++FRefCount; }
    void DecRefCount()
    {
        if (FRefCount > 0)
            --FRefCount;
    }

    // ---- Transactions ("Cannot perform this operation on a closed database" while disconnected) ----
    // Over the named tables (none: all of them) with the lock time-out; "Database '%s' already has an active
    // transaction" while one runs.
    void StartTransaction(const TStringArray& ATables = {}, int32_t ALockTimeout = -1);
    // The names given as values (text of any kind); another kind: "Invalid table name passed to StartTransaction in
    // position %s".
    void StartTransaction(const std::vector<Variant>& ATables, int32_t ALockTimeout);
    // "Database '%s' has no active transaction" without one. A failed commit keeps the transaction running, so
    // that a rollback can follow; an engine abort ends it.
    void Commit(bool AForceFlush = false);
    void Rollback();
    bool TableInTransaction(const String& ATableName);

    // ---- SQL ----
    // Runs one statement (its parameters, when given, are handed in and the output ones handed back); the rows
    // affected.
    int32_t Execute(const String& ASQL, TParams* AParams = nullptr);
    // Runs a script.
    void ExecuteScript(const String& ASQL, TParams* AParams = nullptr);

    void ValidateName(const String& AName);

    void SetBeforeConnect(THLVDatabaseNotifyEvent AValue) { FBeforeConnect = std::move(AValue); }
    void SetAfterConnect(THLVDatabaseNotifyEvent AValue) { FAfterConnect = std::move(AValue); }
    void SetBeforeDisconnect(THLVDatabaseNotifyEvent AValue) { FBeforeDisconnect = std::move(AValue); }
    void SetAfterDisconnect(THLVDatabaseNotifyEvent AValue) { FAfterDisconnect = std::move(AValue); }

    // Its session is going away without freeing it: close and forget the session.
    void SessionDestroying();

protected:
    bool GetConnected() const override { return FHandle != nullptr; }
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetInTransaction() const override { return FInTransaction; }
    void DoStartTransaction() override { StartTransaction(); }
    void DoCommit() override { Commit(false); }
    void DoRollback() override { Rollback(); }

private:
    bool FKeepConnection = true;
    bool FTemporary = false;
    int32_t FRefCount = 0;
    THLVDatabaseManager* FHandle = nullptr;
    bool FInTransaction = false;
    TStringArray FTransactionTables;
    THLVSession* FSession = nullptr;
    String FSessionName;
    String FDatabaseName;
    String FDatabase;
    bool FDestroying = false;
    THLVDatabaseNotifyEvent FBeforeConnect, FAfterConnect, FBeforeDisconnect, FAfterDisconnect;

    void CheckSessionName(bool ARequired);
    void CheckOpen();
    void BindSession(THLVSession* ASession);
};

// An engine stream over a platform stream (not owned).
class THLVStreamWrapper : public THLVStream {
public:
    explicit THLVStreamWrapper(TPlatformStream& AStream) : FStream(AStream) {}

    int64_t GetPosition() override { return FStream.Position(); }
    void SetPosition(int64_t APosition) override { FStream.SetPosition(APosition); }
    int64_t GetSize() override { return FStream.GetSize(); }
    void SetSize(int64_t ASize) override { FStream.SetSize(ASize); }
    // An origin other than the three: no seek, 0.
    int64_t Seek(int64_t AOffset, THLVStreamOrigin AOrigin) override;
    int64_t Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount) override;
    int64_t Read(void* ABuffer, int64_t ACount) override { return FStream.Read(ABuffer, ACount); }
    int64_t Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override { return FStream.Write(ABuffer, ACount); }

private:
    TPlatformStream& FStream;
};

} // namespace hlv
