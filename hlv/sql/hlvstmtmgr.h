// The prepared objects an open database hands out: a statement, a procedure call and a script. Local managers run
// them on the database files, remote ones forward them to an engine server; callers see only these interfaces.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/common/hlvstring_lists.h"
#include "hlv/common/hlvthread.h"
#include "hlv/sql/hlvparam.h"

namespace hlv {

class THLVCursor;

// Owns the parameter values, made through CreateParamValues on first use (a concrete manager may answer it before
// its own fields are set up).
class THLVParamValuesOwner {
public:
    virtual ~THLVParamValuesOwner() = default;
    THLVParamValues& ParamValues()
    {
        if (!FParamValues)
            FParamValues = CreateParamValues();
        return *FParamValues;
    }
    virtual std::unique_ptr<THLVParamValues> CreateParamValues() { return std::make_unique<THLVParamValues>(1); }

private:
    std::unique_ptr<THLVParamValues> FParamValues;
};

class THLVStatementManager : public THLVHandleObject, public THLVParamValuesOwner {
public:
    bool WantLiveResult = true;
    bool WantConstrained = false;
    bool WantExecutionPlan = false;
    bool WantProgress = false;
    bool WantStatusMessages = false;
    bool WantLogMessages = false;

    bool LiveResult() { return GetLiveResult(); }
    String ExecutionPlan() { return GetExecutionPlan(); }
    int32_t AffectedRowCount() { return GetAffectedRowCount(); }
    uint32_t ElapsedTime() { return GetElapsedTime(); }
    bool StmtResult() { return GetStmtResult(); }

    virtual bool GetLiveResult() { RaiseAbstractError(u"GetLiveResult"); }
    virtual String GetExecutionPlan() { RaiseAbstractError(u"GetExecutionPlan"); }
    virtual int32_t GetAffectedRowCount() { RaiseAbstractError(u"GetAffectedRowCount"); }
    virtual uint32_t GetElapsedTime() { RaiseAbstractError(u"GetElapsedTime"); }
    virtual bool GetStmtResult() { RaiseAbstractError(u"GetStmtResult"); }
    // Runs the statement with the current parameter values; the caller owns the result cursor (none for a
    // statement without a result).
    virtual std::unique_ptr<THLVCursor> Execute() { RaiseAbstractError(u"Execute"); }
};

class THLVProcedureManager : public THLVHandleObject, public THLVParamValuesOwner {
public:
    bool WantProgress = false;
    bool WantStatusMessages = false;
    bool WantLogMessages = false;

    uint32_t ElapsedTime() { return GetElapsedTime(); }
    virtual uint32_t GetElapsedTime() { RaiseAbstractError(u"GetElapsedTime"); }
    // Output parameters are written back into ParamValues.
    virtual std::unique_ptr<THLVCursor> Execute() { RaiseAbstractError(u"Execute"); }
};

// The kinds of script variables (0-based).
enum THLVDebugVariableType : int32_t { vtNone, vtSimple, vtArray, vtRow, vtCursor, vtStatement };

struct THLVVariableData {
    String Name;
    THLVDebugVariableType VariableType = vtNone;
    int32_t Line = 0;
    int32_t Column = 0;
    String DataType;
    // Elements of an array, columns of a row.
    int32_t Count = 0;
    String Value;
};

class THLVScriptManager : public THLVHandleObject, public THLVParamValuesOwner {
public:
    bool WantProgress = false;
    bool WantStatusMessages = false;
    bool WantLogMessages = false;
    bool WantDebug = false;
    bool WantDebugExceptions = false;

    uint32_t ElapsedTime() { return GetElapsedTime(); }
    virtual uint32_t GetElapsedTime() { RaiseAbstractError(u"GetElapsedTime"); }
    virtual std::unique_ptr<THLVCursor> Execute() { RaiseAbstractError(u"Execute"); }
    // Breakpoints by the line of a statement's first word: whether the script has a statement there.
    virtual bool SetBreakpoint(int32_t /*ALineNumber*/) { RaiseAbstractError(u"SetBreakpoint"); }
    virtual bool BreakpointSet(int32_t /*ALineNumber*/) { RaiseAbstractError(u"BreakpointSet"); }
    virtual bool RemoveBreakpoint(int32_t /*ALineNumber*/) { RaiseAbstractError(u"RemoveBreakpoint"); }
    virtual void Debug() { RaiseAbstractError(u"Debug"); }
    // The result cursor of the last debug run, handed to the caller, who owns it (none once taken).
    virtual THLVCursor* GetDebugCursor() { RaiseAbstractError(u"GetDebugCursor"); }
    virtual void Pause() { RaiseAbstractError(u"Pause"); }
    virtual void StepOver() { RaiseAbstractError(u"StepOver"); }
    virtual void StepInto() { RaiseAbstractError(u"StepInto"); }
    virtual void Resume() { RaiseAbstractError(u"Resume"); }
    virtual void Stop() { RaiseAbstractError(u"Stop"); }
    virtual void GetVariableNames(THLVStringsList& /*AVariableNames*/) { RaiseAbstractError(u"GetVariableNames"); }
    virtual THLVVariableData GetVariableData(const String& /*AVariableName*/)
    {
        RaiseAbstractError(u"GetVariableData");
    }
};

} // namespace hlv
