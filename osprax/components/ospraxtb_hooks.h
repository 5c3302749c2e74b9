// ISAM dataset components, the engine's hooks as component events: custom SQL functions, record triggers and their
// error events, record-lock, transaction and SQL triggers. The dispatchers turn the engine's raw arguments into the
// session and database components, a trigger record, parameters and Variants. Setting an event binds the engine
// manager's hook; clearing the last event of a hook unbinds it. The engine must have been started
// (InitializeOSPRAXComponents).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/cvnstring.h"
#include "foundation/cvnvariant.h"
#include "osprax/components/ospraxtb_query.h"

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

    void SetTrigger(int AType, TTriggerEvent AValue);
    void SetError(int AType, TErrorEvent AValue);
    void BindRecordHooks();
    void BindLockHook();
    void BindTransactionHook();
};

// The events of the process's engine.
TOSPRAXEngineEvents& EngineEvents();

} // namespace osprax
