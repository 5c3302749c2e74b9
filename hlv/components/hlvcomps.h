// SQL engine components, unit services: the exception through which the components report engine failures
// (EHLVError), the silent abort, the framework's database errors, the guard every component wraps around an engine
// call, and the conversions between the framework's parameters and field types and the engine's parameter values.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"
#include "hlv/sql/hlvparam.h"
#include "platform/dbparams.h"
#include "platform/dbtypes.h"

class TDataSet;

namespace hlv {

class THLVEngine;
class THLVServerEngineManagerProcedure;
class THLVSession;

// The version text every component reports.
inline constexpr std::u16string_view HLVComponentEngineVersion = u"2.36 Build 1";

// An engine failure as the components report it. Built from an engine exception it keeps its code, message, line
// and column; from any other exception the code is 9999, ErrorMsg the message, line and column 0.
class EHLVError : public Exception {
public:
    explicit EHLVError(const std::exception& AException);
    EHLVError(int32_t AErrorCode, const String& AErrorMsg, int32_t AErrorLine = 0, int32_t AErrorColumn = 0);

    int32_t ErrorCode() const { return FErrorCode; }
    const String& ErrorMsg() const { return FErrorMsg; }
    int32_t ErrorLine() const { return FErrorLine; }
    int32_t ErrorColumn() const { return FErrorColumn; }

private:
    int32_t FErrorCode;
    String FErrorMsg;
    int32_t FErrorLine;
    int32_t FErrorColumn;
};

// The silent abort: an operation the engine was asked to give up (an engine abort) ends the caller's operation
// without an error message of its own.
class EAbort : public Exception {
public:
    EAbort() : Exception(u"Operation aborted") {}
};

// The framework's database errors of the components (misuse of a component): a plain Exception with the message,
// the "%s" of the format filled in order.
[[noreturn]] void HLVDatabaseError(const String& AMessage);
[[noreturn]] void HLVDatabaseErrorFmt(std::u16string_view AFormat, std::initializer_list<String> AArgs);
// The conversion error of the SQL literal readers.
[[noreturn]] void RaiseConvertError(const String& AMessage);

// What an engine abort does in a guarded call: the silent abort, or nothing (closing paths).
enum THLVAbortMode { amRaise, amSwallow };
// Runs AWork; an engine abort becomes EAbort (amRaise) or is swallowed (amSwallow, the answer false); an EHLVError
// or EAbort passes as it is; any other exception is raised again as an EHLVError built from it. True when AWork
// ran to its end.
bool HLVGuard(THLVAbortMode AMode, const std::function<void()>& AWork);

// ---- Field types, parameter types and parameter values ---------------------------------------------------------

// Engine parameter types 1 input, 2 output, 3 input/output, 4 result, 0 unknown, and the framework's.
TParamType EngineParamTypeToParamType(int32_t AParamType);
int32_t ParamTypeToEngineParamType(TParamType AParamType);
// The engine data type code and subtype of a field type (0 when there is none).
int32_t FieldTypeToDataType(TFieldType AFieldType);
int32_t FieldTypeToSubType(TFieldType AFieldType);
// The base field type of an engine data type in a character set (0 ANSI, 1 Unicode); ftUnknown for codes above
// 14 and other character sets.
TFieldType BaseFieldType(int32_t ADataType, int32_t ACharacterSet);
// A parameter's field type and size from an engine value (the type is set only when it changes).
void SetParamTypeFromValue(TParam& AParam, THLVValue& AValue);
// The framework's parameters from the engine's values by position (a value of an unknown parameter type that has
// no parameter yet is skipped).
void SyncParamsFromValues(TParams& AParams, THLVParamValues& AValues);
// The parameters made anew from the values: name, type, field type and value.
void RebuildParamsFromValues(TParams& AParams, THLVParamValues& AValues);
// The values made anew from the parameters.
void ParamsToValues(TParams& AParams, THLVParamValues& AValues);
// The value at each output, input/output or result parameter's position takes its value; parameters beyond the
// last value (a handler that added some) are skipped.
void OutputParamsToValues(TParams& AParams, THLVParamValues& AValues);
// Every value null, then, for the positions present on both sides, the name, a type for an untyped value, and the
// value of an input or input/output parameter.
void InputParamsToValues(TParams& AParams, THLVParamValues& AValues);
// Each output, input/output or result parameter takes the value at its position (positions on both sides only).
void OutputValuesToParams(TParams& AParams, THLVParamValues& AValues);
// Parameters of unknown type become input parameters.
void DefaultParamTypes(TParams& AParams);

// A server procedure call as the engine component's OnServerProcedure handler sees it: the procedure's name and
// its parameters as the framework's collection (rebuilt from the call's values); what the handler leaves in the
// output, input/output and result parameters goes back to the client (CopyOutputs, after the handler returned).
// While the handler runs it may report to the client through the call.
class THLVServerProcedure {
public:
    explicit THLVServerProcedure(THLVServerEngineManagerProcedure& AProcedure);
    ~THLVServerProcedure();
    THLVServerProcedure(const THLVServerProcedure&) = delete;
    THLVServerProcedure& operator=(const THLVServerProcedure&) = delete;

    const String& Name() const { return FName; }
    TParams& Params() { return *FParams; }
    // The client's Continue answer comes back in AContinue.
    void SendProgress(int32_t APercentDone, bool& AContinue);
    void SendStatusMessage(const String& AStatusMessage);
    void SendLogMessage(const String& ALogMessage);
    void CopyOutputs();

private:
    THLVServerEngineManagerProcedure& FProcedure;
    String FName;
    std::unique_ptr<TParams> FParams;
};

// The update object of datasets: a program's own way of writing a dataset's changes (no subclass exists here).
enum TUpdateKind { ukModify, ukInsert, ukDelete };
class THLVDataSetUpdateObject {
public:
    virtual ~THLVDataSetUpdateObject() = default;
    virtual TDataSet* GetDataSet() = 0;
    virtual void SetDataSet(TDataSet* AValue) = 0;
    virtual void Apply(TUpdateKind AUpdateKind) = 0;
};

// What a program's update handler did with one change (uaApplied: written by the handler itself).
enum TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

// A failed change as a data provider reports it: the failure's message, its code (the engine's for an engine
// failure, else 0), the code of the failure before it (0: none) and the failure itself.
class EUpdateError : public Exception {
public:
    EUpdateError(const String& ANativeError, const String& AContext, int32_t AErrorCode, int32_t APreviousError,
                 std::exception_ptr AOriginalException)
        : Exception(ANativeError), FContext(AContext), FErrorCode(AErrorCode), FPreviousError(APreviousError),
          FOriginalException(std::move(AOriginalException))
    {
    }
    const String& Context() const { return FContext; }
    int32_t ErrorCode() const { return FErrorCode; }
    int32_t PreviousError() const { return FPreviousError; }
    const std::exception_ptr& OriginalException() const { return FOriginalException; }

private:
    String FContext;
    int32_t FErrorCode;
    int32_t FPreviousError;
    std::exception_ptr FOriginalException;
};

// ---- Process-wide components -----------------------------------------------------------------------------------

// The default engine component and the session "Default" ("Auto-Created Default Session"), created on first use
// (the engine first, then the session) and kept until HLVComponentsFinalize.
THLVEngine& DefaultEngine();
THLVSession& DefaultSession();
// Frees the default engine component; freeing the last engine component stops the engine and frees every session
// still registered, the default session among them.
void HLVComponentsFinalize();

} // namespace hlv
