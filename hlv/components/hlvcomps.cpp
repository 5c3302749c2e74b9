// SQL engine components, unit services: EHLVError, the guard around engine calls, database errors and the
// parameter conversions.
#include "hlv/components/hlvcomps.h"

#include <memory>

#include "hlv/clientserver/hlvserver.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstring.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/components/hlvcomps_session.h"

namespace hlv {

// ---- Errors ---------------------------------------------------------------------------------------------------------

namespace {

// Finds the engine's error code by the dynamic type, so an engine exception caught as
// std::exception still yields its own code. Anything else gets 9999.
int32_t CodeOf(const std::exception& AException)
{
    if (const auto* engine = dynamic_cast<const EHLVException*>(&AException))
        return engine->ErrorCode();
    return 9999;
}

// Gives the message alone for an engine exception; the EHLVError constructor takes the full text
// for its base class from ExceptionMessage instead.
String ErrorMsgOf(const std::exception& AException)
{
    if (const auto* engine = dynamic_cast<const EHLVException*>(&AException))
        return engine->ErrorMsg();
    return ExceptionMessage(AException);
}

} // namespace

EHLVError::EHLVError(const std::exception& AException)
    : Exception(ExceptionMessage(AException)), FErrorCode(CodeOf(AException)), FErrorMsg(ErrorMsgOf(AException)),
      FErrorLine(0), FErrorColumn(0)
{
    // Only engine exceptions carry a position; for others line and column stay 0.
    if (const auto* engine = dynamic_cast<const EHLVException*>(&AException)) {
        FErrorLine = engine->ErrorLine();
        FErrorColumn = engine->ErrorColumn();
    }
}

// The text of the base exception is composed from code and message by DisplayMessage, while
// FErrorMsg keeps the message as it was passed.
EHLVError::EHLVError(int32_t AErrorCode, const String& AErrorMsg, int32_t AErrorLine, int32_t AErrorColumn)
    : Exception(EHLVException::DisplayMessage(AErrorCode, AErrorMsg)), FErrorCode(AErrorCode), FErrorMsg(AErrorMsg),
      FErrorLine(AErrorLine), FErrorColumn(AErrorColumn)
{
}

void HLVDatabaseError(const String& AMessage) { throw Exception(AMessage); }

void HLVDatabaseErrorFmt(std::u16string_view AFormat, std::initializer_list<String> AArgs)
{
    throw Exception(FormatText(AFormat, TStringArray(AArgs)));
}

void RaiseConvertError(const String& AMessage) { throw EConvertError(AMessage); }

// Runs AWork and turns what escapes it into the exceptions callers of the components expect. True
// means the work ran to its end; false means it was aborted and AMode did not ask for an
// exception. The order of the handlers matters, because the first match wins and the
// std::exception one has to come last.
bool HLVGuard(THLVAbortMode AMode, const std::function<void()>& AWork)
{
    try {
        AWork();
        return true;
    } catch (const EHLVAbortException&) {
        if (AMode == amRaise)
            throw EAbort();
        return false;
    } catch (const EHLVError&) {
        // Already in its final form, for instance from a nested guard. Wrapping it again would
        // lose its code, since CodeOf looks only for EHLVException and would answer 9999.
        throw;
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        // Code, message and position of an engine exception are carried over by the constructor.
        throw EHLVError(e);
    }
}

// ---- Types ----------------------------------------------------------------------------------------------------------

TParamType EngineParamTypeToParamType(int32_t AParamType)
{
    switch (AParamType) {
    case HLV_PARAM_INPUT: return ptInput;
    case HLV_PARAM_OUTPUT: return ptOutput;
    case HLV_PARAM_INPUT_OUTPUT: return ptInputOutput;
    case HLV_PARAM_RESULT: return ptResult;
    // Covers every number outside the four directions; ParamTypeToEngineParamType turns ptUnknown
    // into HLV_PARAM_UNKNOWN.
    default: return ptUnknown;
    }
}

int32_t ParamTypeToEngineParamType(TParamType AParamType)
{
    switch (AParamType) {
    case ptInput: return HLV_PARAM_INPUT;
    case ptOutput: return HLV_PARAM_OUTPUT;
    case ptInputOutput: return HLV_PARAM_INPUT_OUTPUT;
    case ptResult: return HLV_PARAM_RESULT;
    default: return HLV_PARAM_UNKNOWN;
    }
}

// Several field types share one data type, so the way back through BaseFieldType can differ:
// ftWord becomes HLV_TYPE_INTEGER and returns as ftInteger, ftCurrency returns as ftFloat. What
// sets apart fixed, CLOB and GUID types is kept by FieldTypeToSubType, so the two are used
// together.
int32_t FieldTypeToDataType(TFieldType AFieldType)
{
    switch (AFieldType) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftFixedWideChar: return HLV_TYPE_CHAR;
    case ftBytes: case ftVarBytes: return HLV_TYPE_BYTE;
    case ftBlob: case ftMemo: case ftGraphic: case ftWideMemo: case ftTypedBinary: return HLV_TYPE_BLOB;
    case ftBoolean: return HLV_TYPE_BOOLEAN;
    case ftSmallint: return HLV_TYPE_SMALLINT;
    case ftInteger: case ftWord: case ftAutoInc: return HLV_TYPE_INTEGER;
    case ftLargeint: return HLV_TYPE_BIGINT;
    case ftFloat: case ftCurrency: return HLV_TYPE_FLOAT;
    case ftBCD: return HLV_TYPE_DECIMAL;
    case ftDate: return HLV_TYPE_DATE;
    case ftTime: return HLV_TYPE_TIME;
    case ftDateTime: return HLV_TYPE_TIMESTAMP;
    // InputParamsToValues tests for HLV_TYPE_NONE to find values that still need a type.
    default: return HLV_TYPE_NONE;
    }
}

// Completes FieldTypeToDataType: ftFixedChar is HLV_TYPE_CHAR with HLV_SUBTYPE_FIXED, while
// ftString is the same data type with subtype 0.
int32_t FieldTypeToSubType(TFieldType AFieldType)
{
    switch (AFieldType) {
    case ftBytes: case ftFixedChar: case ftFixedWideChar: return HLV_SUBTYPE_FIXED;
    case ftMemo: case ftWideMemo: return HLV_SUBTYPE_CLOB;
    case ftGuid: return HLV_SUBTYPE_GUID;
    default: return 0;
    }
}

// Gives the field type for a data type before any subtype is looked at; callers refine the result
// for fixed, CLOB and GUID values.
TFieldType BaseFieldType(int32_t ADataType, int32_t ACharacterSet)
{
    // Checked ahead of the data type, so even an integer with another character set comes out as
    // ftUnknown.
    if (ACharacterSet != HLV_CHARSET_ANSI && ACharacterSet != HLV_CHARSET_UNICODE)
        return ftUnknown;
    switch (ADataType) {
    case HLV_TYPE_CHAR: return ACharacterSet == HLV_CHARSET_ANSI ? ftString : ftWideString;
    case HLV_TYPE_BYTE: return ftVarBytes;
    case HLV_TYPE_BLOB: return ftBlob;
    case HLV_TYPE_BOOLEAN: return ftBoolean;
    case HLV_TYPE_SMALLINT: return ftSmallint;
    // Intervals travel as plain numbers, year-month as ftInteger and day-time as ftLargeint.
    // FieldTypeToDataType maps these to the integer types, not back to intervals.
    case HLV_TYPE_INTEGER: case HLV_TYPE_YEAR_MONTH: return ftInteger;
    case HLV_TYPE_BIGINT: case HLV_TYPE_DAY_TIME: return ftLargeint;
    case HLV_TYPE_FLOAT: return ftFloat;
    case HLV_TYPE_DECIMAL: return ftBCD;
    case HLV_TYPE_DATE: return ftDate;
    case HLV_TYPE_TIME: return ftTime;
    case HLV_TYPE_TIMESTAMP: return ftDateTime;
    default: return ftUnknown;
    }
}

// Sets only the type and size of the parameter; its name, direction and value are left to the
// caller.
void SetParamTypeFromValue(TParam& AParam, THLVValue& AValue)
{
    const bool ansi = AValue.CharacterSet() == HLV_CHARSET_ANSI;
    TFieldType type = BaseFieldType(AValue.DataType(), AValue.CharacterSet());
    // Clears a size left from an earlier type; only a decimal sets one again. Without this, an old
    // scale of 4 would later be read by TypeValueFromParam as a length of 4.
    AParam.SetSize(0);
    switch (AValue.DataType()) {
    case HLV_TYPE_CHAR:
        if (AValue.SubType() == HLV_SUBTYPE_FIXED)
            type = ansi ? ftFixedChar : ftFixedWideChar;
        else if (AValue.SubType() == HLV_SUBTYPE_GUID && ansi)
            type = ftGuid;
        break;
    case HLV_TYPE_BYTE:
        if (AValue.SubType() == HLV_SUBTYPE_FIXED)
            type = ftBytes;
        else if (AValue.SubType() == HLV_SUBTYPE_GUID)
            type = ftGuid;
        break;
    case HLV_TYPE_BLOB:
        // The character set matters only for a CLOB; other BLOBs become ftBlob in either set.
        type = AValue.SubType() == HLV_SUBTYPE_CLOB ? (ansi ? ftMemo : ftWideMemo) : ftBlob;
        break;
    case HLV_TYPE_DECIMAL:
        AParam.SetSize(AValue.Scale());
        break;
    default:
        break;
    }
    if (AParam.DataType() != type)
        AParam.SetDataType(type);
}

void SyncParamsFromValues(TParams& AParams, THLVParamValues& AValues)
{
    for (int32_t i = 0; i < AValues.Count(); ++i) {
        THLVParamValue* value = AValues.Param(i);
        // Existing parameters are matched by position and only retyped. With 2 parameters and 3
        // values, the first two keep their names and directions, and the third value gets a new
        // parameter with its own name and direction but no value.
        if (i < AParams.Count()) {
            SetParamTypeFromValue(AParams[i], *value);
            continue;
        }
        // A value whose direction is unknown gets no parameter: its place stays empty, as in a list built by
        // the engine no such value has a parameter either.
        if (value->ParamType() < HLV_PARAM_INPUT || value->ParamType() > HLV_PARAM_RESULT)
            continue;
        TParam& param = AParams.AddParam();
        param.SetParamType(EngineParamTypeToParamType(value->ParamType()));
        param.SetName(value->Name());
        SetParamTypeFromValue(param, *value);
    }
}

// Replaces the list with one parameter per value in the same order, unknown directions included.
// OutputParamsToValues pairs the two lists by index and depends on this.
void RebuildParamsFromValues(TParams& AParams, THLVParamValues& AValues)
{
    AParams.Clear();
    for (int32_t i = 0; i < AValues.Count(); ++i) {
        THLVParamValue& value = *AValues.Param(i);
        TFieldType type = BaseFieldType(value.DataType(), value.CharacterSet());
        switch (value.DataType()) {
        case HLV_TYPE_CHAR:
            // Here the character set does not affect the subtypes, unlike in
            // SetParamTypeFromValue: a fixed CHAR is ftFixedChar and a CLOB is ftMemo in either
            // set.
            if (value.SubType() == HLV_SUBTYPE_FIXED)
                type = ftFixedChar;
            else if (value.SubType() == HLV_SUBTYPE_GUID)
                type = ftGuid;
            break;
        case HLV_TYPE_BYTE:
            if (value.SubType() == HLV_SUBTYPE_FIXED)
                type = ftBytes;
            else if (value.SubType() == HLV_SUBTYPE_GUID)
                type = ftGuid;
            break;
        case HLV_TYPE_BLOB:
            type = value.SubType() == HLV_SUBTYPE_CLOB ? ftMemo : ftBlob;
            break;
        default:
            break;
        }
        TParam& param = AParams.CreateParam(type, value.Name(), EngineParamTypeToParamType(value.ParamType()));
        // A decimal keeps its scale as the size (as SetParamTypeFromValue gives it), so that the values made back
        // from these parameters keep their decimals.
        if (value.DataType() == HLV_TYPE_DECIMAL)
            param.SetSize(value.Scale());
        param.SetValue(value.AsVariant());
    }
}

namespace {

// Data type, subtype and scale or length of a value from a parameter.
void TypeValueFromParam(THLVParamValue& AValue, const TParam& AParam)
{
    AValue.SetDataType(FieldTypeToDataType(AParam.DataType()));
    AValue.SetSubType(FieldTypeToSubType(AParam.DataType()));
    // The size means the scale for a decimal and the length for other types. ftBCD with size 4
    // gives scale 4, and size 0 still sets scale 0; ftString with size 20 gives length 20, and
    // size 0 sets no length. The test reads the type assigned above, so that has to come first.
    if (AValue.DataType() == HLV_TYPE_DECIMAL)
        AValue.SetScale(AParam.Size());
    else if (AParam.Size() > 0)
        AValue.SetLength(AParam.Size());
}

void StoreParamValue(THLVParamValue& AValue, const TParam& AParam)
{
    // A parameter that holds an empty variant is stored as null too.
    if (AParam.IsNull() || AParam.Value().IsEmpty())
        AValue.SetNull(true);
    else
        AValue.SetAsVariant(AParam.Value());
}

// Input/output parameters count as outputs here and as inputs in InputParamsToValues, so they
// travel both ways. ptUnknown counts as neither.
bool IsOutputParam(const TParam& AParam)
{
    return AParam.ParamType() == ptOutput || AParam.ParamType() == ptInputOutput || AParam.ParamType() == ptResult;
}

} // namespace

// Builds the value list anew from the parameters, whatever their direction. InputParamsToValues,
// in contrast, fills a list that already exists and keeps its length.
void ParamsToValues(TParams& AParams, THLVParamValues& AValues)
{
    AValues.RemoveAll();
    for (int i = 0; i < AParams.Count(); ++i) {
        const TParam& param = AParams[i];
        THLVParamValue& value = AValues.CreateNew();
        value.SetName(param.Name());
        value.SetParamType(ParamTypeToEngineParamType(param.ParamType()));
        // The type is set first, so the variant is stored into a value that already has its type.
        TypeValueFromParam(value, param);
        StoreParamValue(value, param);
    }
}

// Only output parameters are written back, so a change made to a pure input parameter does not
// reach the values.
void OutputParamsToValues(TParams& AParams, THLVParamValues& AValues)
{
    // A handler may have added parameters after the list was built from the values: those have no value to go to.
    for (int i = 0; i < AParams.Count() && i < AValues.Count(); ++i)
        if (IsOutputParam(AParams[i]))
            StoreParamValue(*AValues.Param(i), AParams[i]);
}

void InputParamsToValues(TParams& AParams, THLVParamValues& AValues)
{
    // Every value starts as null, so one without a parameter, or one belonging to an output, does
    // not carry a result from an earlier run into the next.
    for (int32_t i = 0; i < AValues.Count(); ++i)
        AValues.Items(i)->SetNull(true);
    for (int i = 0; i < AParams.Count() && i < AValues.Count(); ++i) {
        const TParam& param = AParams[i];
        THLVParamValue& value = *AValues.Param(i);
        value.SetName(param.Name());
        // A value that already has a type keeps it, even where the parameter's type differs; only
        // an untyped one takes type, subtype and size from the parameter.
        if (value.DataType() == HLV_TYPE_NONE)
            TypeValueFromParam(value, param);
        if (param.ParamType() == ptInput || param.ParamType() == ptInputOutput)
            StoreParamValue(value, param);
    }
}

// Counterpart of InputParamsToValues after a run: pairs by index, sets only the values of output
// parameters and ignores surplus entries on either side.
void OutputValuesToParams(TParams& AParams, THLVParamValues& AValues)
{
    for (int i = 0; i < AParams.Count() && i < AValues.Count(); ++i)
        if (IsOutputParam(AParams[i]))
            AParams[i].SetValue(AValues.Items(i)->AsVariant());
}

// Has to run before the parameters are sent as inputs: InputParamsToValues leaves the value of a
// ptUnknown parameter null.
void DefaultParamTypes(TParams& AParams)
{
    for (int i = 0; i < AParams.Count(); ++i)
        if (AParams[i].ParamType() == ptUnknown)
            AParams[i].SetParamType(ptInput);
}

// ---- Process-wide components ------------------------------------------------------------------------------------

namespace {

// A static inside the function is built at the first call, so the slot does not depend on the
// initialization order of other globals. It is returned by reference so that callers can fill and
// reset it.
std::unique_ptr<THLVEngine>& DefaultEngineSlot()
{
    static std::unique_ptr<THLVEngine> engine;
    return engine;
}

// A plain pointer without ownership, valid only as long as the default engine lives.
THLVSession*& DefaultSessionSlot()
{
    static THLVSession* session = nullptr;
    return session;
}

} // namespace

THLVEngine& DefaultEngine()
{
    auto& engine = DefaultEngineSlot();
    if (!engine) {
        // The slot is filled before the session is made, so a call to DefaultEngine during the
        // session's setup finds this engine instead of creating another.
        engine = std::make_unique<THLVEngine>();
        // The default session is the first one registered with the engine, and so carries the default flag.
        auto session = std::make_unique<THLVSession>(nullptr, true);
        session->SetSessionName(u"Default");
        session->SetSessionDescription(u"Auto-Created Default Session");
        DefaultSessionSlot() = session.release(); // the engine instance owns registered sessions from here on
    }
    return *engine;
}

THLVSession& DefaultSession()
{
    // Called for its side effect: engine and session are created together at first use, so the
    // pointer is set before it is dereferenced.
    DefaultEngine();
    return *DefaultSessionSlot();
}

void HLVComponentsFinalize()
{
    // The engine owns the session, so the pointer is cleared before the reset destroys both.
    // References handed out earlier are invalid afterwards, and a later DefaultEngine call builds
    // a new pair.
    DefaultSessionSlot() = nullptr;
    DefaultEngineSlot().reset();
}

// ---- Server procedure -----------------------------------------------------------------------------------------------

THLVServerProcedure::THLVServerProcedure(THLVServerEngineManagerProcedure& AProcedure)
    : FProcedure(AProcedure), FName(AProcedure.Name()), FParams(std::make_unique<TParams>())
{
    // The procedure works on copies of the values; changes to these parameters stay local until
    // CopyOutputs.
    RebuildParamsFromValues(*FParams, FProcedure.ParamValues());
}

THLVServerProcedure::~THLVServerProcedure() = default;

void THLVServerProcedure::SendProgress(int32_t APercentDone, bool& AContinue)
{
    FProcedure.SendProgress(APercentDone, AContinue);
}

void THLVServerProcedure::SendStatusMessage(const String& AStatusMessage)
{
    FProcedure.SendStatusMessage(AStatusMessage);
}

void THLVServerProcedure::SendLogMessage(const String& ALogMessage) { FProcedure.SendLogMessage(ALogMessage); }

// Relies on the index order set up by the constructor: parameters a handler appends are ignored,
// but inserting or removing one would shift results to the wrong values.
void THLVServerProcedure::CopyOutputs() { OutputParamsToValues(*FParams, FProcedure.ParamValues()); }

} // namespace hlv
