// ISAM dataset components, the engine's hooks as component events: cipher and compression replacements, full-text
// index filters, custom SQL functions, record triggers and their error events, record-lock, transaction and SQL
// triggers, and the events of the engine's database server. The dispatchers turn the engine's raw arguments into
// strings, the session and database components, a trigger record, parameters and Variants. Setting an event binds the
// engine manager's hook; clearing the last event of a hook unbinds it (so an engine with no events assigned runs its
// built-in cipher and compression, and a server without a procedure handler refuses procedure calls). The engine must
// have been created (InitializeOSPRAXComponents).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/cvnstring.h"
#include "foundation/cvnvariant.h"
#include "osprax/components/ospraxtb_query.h"
#include "osprax/storage/ospraxen.h"

namespace osprax {

class TOSPRAXDatabase;
class TOSPRAXParams;
class TOSPRAXSession;
class TOSPRAXTriggerRecord;

enum TDataAction { daFail, daAbort, daRetry };

using TTriggerEvent = std::function<void(TOSPRAXSession* ASession, TOSPRAXDatabase* ADatabase,
                                         const String& ATableName, TOSPRAXTriggerRecord& ACurrentRecord)>;
using TErrorEvent =
    std::function<void(TOSPRAXSession* ASession, TOSPRAXDatabase* ADatabase, const String& ATableName,
                       TOSPRAXTriggerRecord& ACurrentRecord, const std::exception& AError, TDataAction& AAction)>;
using TRecordLockTriggerEvent = std::function<void(TOSPRAXSession* ASession, TOSPRAXDatabase* ADatabase,
                                                   const String& ATableName, int32_t ARecordNumber)>;
using TStartTransactionTriggerEvent =
    std::function<void(TOSPRAXSession* ASession, TOSPRAXDatabase* ADatabase, const std::vector<String>& ATables)>;
using TEndTransactionTriggerEvent = std::function<void(TOSPRAXSession* ASession, TOSPRAXDatabase* ADatabase)>;
using TSQLTriggerEvent =
    std::function<void(TOSPRAXSession* ASession, TOSPRAXDatabase* ADatabase, TSQLStatementType AStatementType,
                       const String& ASQL, double AExecutionTime, int32_t ARowsAffected)>;
using TCustomFunctionEvent =
    std::function<void(const String& AFunctionName, TOSPRAXParams& AParams, Variant& AResult)>;
// The cipher and compression events take the engine's own arguments unchanged (a cipher state made by CryptoInit and
// handed to every block call; 8-byte blocks; compressed bytes in an output vector).
using TCryptoInitEvent = TOSPRAXCryptoInitEvent;
using TEncryptBlockEvent = TOSPRAXEncryptBlockEvent;
using TDecryptBlockEvent = TOSPRAXDecryptBlockEvent;
using TCryptoResetEvent = TOSPRAXCryptoResetEvent;
using TCompressEvent = TOSPRAXCompressEvent;
using TDecompressEvent = TOSPRAXDecompressEvent;
using TTextIndexFilterEvent =
    std::function<void(const String& ATableName, const String& AFieldName, String& ATextToIndex)>;
using TTextIndexTokenFilterEvent = std::function<void(const String& ATableName, const String& AFieldName,
                                                      const String& ATextIndexToken, bool& AInclude)>;
// Server events. UserData is the host's object for one connection (the handler of OnServerConnect may make one).
using TServerNotifyEvent = std::function<void()>;
using TServerLogEvent = std::function<void(const TOSPRAXLogRecord& ALogRecord)>;
using TServerLogCountEvent = std::function<void(int32_t& ALogCount)>;
using TServerLogRecordEvent = std::function<void(int32_t ANumber, TOSPRAXLogRecord& ALogRecord)>;
using TServerConnectEvent =
    std::function<void(bool AIsEncrypted, const String& AConnectAddress, TOSPRAXBaseObject*& AUserData)>;
using TServerReconnectEvent =
    std::function<void(bool AIsEncrypted, const String& AConnectAddress, TOSPRAXBaseObject* AUserData)>;
using TServerLoginEvent = std::function<void(const String& AUserName, TOSPRAXBaseObject* AUserData)>;
using TServerLogoutEvent = std::function<void(TOSPRAXBaseObject*& AUserData)>;
using TServerDisconnectEvent =
    std::function<void(TOSPRAXBaseObject* AUserData, const String& ALastConnectAddress)>;
using TServerScheduledEvent = std::function<void(const String& AEventName, bool& ACompleted)>;
// A server procedure: the input parameters are the session's RemoteParams; what the handler leaves there goes back
// to the calling client. SendProcedureProgress of the session reports progress to that client.
using TServerProcedureEvent = std::function<void(TOSPRAXSession* AServerSession, const String& AProcedureName)>;

// The engine's events. Handlers run on the thread of the engine operation; a record trigger that raises anything
// but an engine error fails the operation with 11314 ("An error occurred during a trigger on the table '%s' - %s"),
// a transaction trigger with 11315 and the SQL trigger with 11316.
class TOSPRAXEngineEvents {
public:
    void SetOnCustomFunction(TCustomFunctionEvent AValue);
    void SetBeforeInsertTrigger(TTriggerEvent AValue) { SetTrigger(0, std::move(AValue)); }
    void SetAfterInsertTrigger(TTriggerEvent AValue) { SetTrigger(1, std::move(AValue)); }
    void SetBeforeUpdateTrigger(TTriggerEvent AValue) { SetTrigger(2, std::move(AValue)); }
    void SetAfterUpdateTrigger(TTriggerEvent AValue) { SetTrigger(3, std::move(AValue)); }
    void SetBeforeDeleteTrigger(TTriggerEvent AValue) { SetTrigger(4, std::move(AValue)); }
    void SetAfterDeleteTrigger(TTriggerEvent AValue) { SetTrigger(5, std::move(AValue)); }
    void SetOnInsertError(TErrorEvent AValue) { SetError(0, std::move(AValue)); }
    void SetOnUpdateError(TErrorEvent AValue) { SetError(1, std::move(AValue)); }
    void SetOnDeleteError(TErrorEvent AValue) { SetError(2, std::move(AValue)); }
    void SetRecordLockTrigger(TRecordLockTriggerEvent AValue);
    void SetRecordUnlockTrigger(TRecordLockTriggerEvent AValue);
    void SetStartTransactionTrigger(TStartTransactionTriggerEvent AValue);
    void SetCommitTrigger(TEndTransactionTriggerEvent AValue);
    void SetRollbackTrigger(TEndTransactionTriggerEvent AValue);
    void SetSQLTrigger(TSQLTriggerEvent AValue);

    // Cipher, compression and full-text filters: bound while assigned. The cipher events change only while the
    // engine is inactive ("Cannot perform this operation when the engine is active"): the passwords and open tables
    // of an active engine hold states made by the cipher in use.
    void SetOnCryptoInit(TCryptoInitEvent AValue);
    void SetOnEncryptBlock(TEncryptBlockEvent AValue);
    void SetOnDecryptBlock(TDecryptBlockEvent AValue);
    void SetOnCryptoReset(TCryptoResetEvent AValue);
    void SetOnCompress(TCompressEvent AValue);
    void SetOnDecompress(TDecompressEvent AValue);
    void SetOnTextIndexFilter(TTextIndexFilterEvent AValue);
    void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent AValue);

    // The database server's events (called only while the engine is a server).
    void SetOnServerStart(TServerNotifyEvent AValue);
    void SetOnServerStop(TServerNotifyEvent AValue);
    void SetOnServerLogEvent(TServerLogEvent AValue);
    void SetOnServerLogCount(TServerLogCountEvent AValue);
    void SetOnServerLogRecord(TServerLogRecordEvent AValue);
    void SetOnServerConnect(TServerConnectEvent AValue);
    void SetOnServerReconnect(TServerReconnectEvent AValue);
    void SetOnServerLogin(TServerLoginEvent AValue);
    void SetOnServerLogout(TServerLogoutEvent AValue);
    void SetOnServerDisconnect(TServerDisconnectEvent AValue);
    void SetOnServerScheduledEvent(TServerScheduledEvent AValue);
    void SetOnServerProcedure(TServerProcedureEvent AValue);

    // Every event cleared and every hook unbound.
    void Clear();

    // The result of a custom function (exposed for tests): AResult written for the declared engine result type;
    // an empty optional for no value (null).
    static void FunctionResult(const Variant& AResult, uint8_t AResultType, uint8_t AResultSubType,
                               int32_t& AResultSize, std::optional<std::vector<uint8_t>>& AResultBuffer);

private:
    TCustomFunctionEvent FOnCustomFunction;
    TTriggerEvent FTriggers[6];
    TErrorEvent FErrors[3];
    TRecordLockTriggerEvent FRecordLockTrigger, FRecordUnlockTrigger;
    TStartTransactionTriggerEvent FStartTransactionTrigger;
    TEndTransactionTriggerEvent FCommitTrigger, FRollbackTrigger;
    TSQLTriggerEvent FSQLTrigger;
    TTextIndexFilterEvent FOnTextIndexFilter;
    TTextIndexTokenFilterEvent FOnTextIndexTokenFilter;
    TServerProcedureEvent FOnServerProcedure;

    void SetTrigger(int AType, TTriggerEvent AValue);
    void SetError(int AType, TErrorEvent AValue);
    void BindRecordHooks();
    void BindLockHook();
    void BindTransactionHook();
};

// The events of the process's engine.
TOSPRAXEngineEvents& EngineEvents();

} // namespace osprax
