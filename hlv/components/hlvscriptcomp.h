// SQL engine components, the script: THLVScript runs a SCRIPT routine with parameters through a database component,
// optionally under the engine's debugger (breakpoints, stepping, pausing, variables), and is a dataset over the
// cursor the script returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/cvnstring.h"
#include "hlv/components/hlvcomps.h"
#include "hlv/components/hlvcomps_dataset.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "platform/dbparams.h"

namespace hlv {

class THLVDatabase;
class THLVScript;

// A script variable as the debugger shows it: the engine's record of it.
using THLVDebugVariable = THLVVariableData;

using THLVScriptNotifyEvent = std::function<void(THLVScript* ASender)>;
using THLVScriptProgressEvent = std::function<void(THLVScript* ASender, int32_t APercentDone, bool& AContinue)>;
using THLVScriptTextEvent = std::function<void(THLVScript* ASender, const String& AText)>;
// AExceptionRaised is the engine error that paused the run, or none; it lives for the call only.
using THLVScriptDebugNotificationEvent =
    std::function<void(THLVScript* ASender, int32_t ASourceLine, EHLVError* AExceptionRaised)>;

// The database flags of a dataset: the database stays open while any is set.
// Scoped: the dataset components' THLVDatabaseFlag has members of the same names.
enum class THLVDBFlag : uint8_t { dbfOpened = 1, dbfPrepared = 2 };

class THLVScript : public THLVDataSet {
public:
    explicit THLVScript(THLVDatabase* ADatabase = nullptr);
    ~THLVScript() override;

    String EngineVersion() const { return String(HLVComponentEngineVersion); }
    THLVDatabase* Database() const { return FDatabase; }
    // Closes and unprepares first.
    void SetDatabase(THLVDatabase* ADatabase);

    // The script text. A text that differs from the current one only in surrounding spaces and line breaks changes
    // nothing; another text closes and unprepares the script and deletes its parameters.
    const String& SQL() const { return FSQL; }
    void SetSQL(const String& AValue);
    // Rewrites a text of semicolon-separated statements into a script that runs each with EXECUTE IMMEDIATE.
    void ConvertSQL(int32_t ATabSize);

    TParams& Params() { return FParams; }
    // Values of equally named parameters are copied.
    void SetParams(const TParams& AValue) { FParams.AssignValues(AValue); }
    TParam& ParamByName(const String& AName) { return FParams.ParamByName(AName); }
    int32_t ParamCount() const { return FParams.Count(); }
    // The script's parameters, preparing the script for it when it has none yet (and unpreparing after).
    void CopyParams(TParams& AValue);

    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool AValue);
    void Prepare();
    void UnPrepare();
    bool PauseOnExceptions() const { return FPauseOnExceptions; }
    void SetPauseOnExceptions(bool AValue) { FPauseOnExceptions = AValue; }
    bool Debugging() const { return FDebugging.load(); }
    bool Paused() const { return FPaused.load(); }
    bool Stopped() const { return FStopped.load(); }
    THLVScriptManager* ScriptHandle() const { return FScriptHandle; }
    // Seconds the last run took.
    double ExecutionTime() const { return FExecutionTime; }

    // Runs the script; with a result cursor the component is then an open dataset over it.
    void ExecScript();
    // Closes the dataset and unprepares the script.
    void CloseDataSet();

    // ---- Debugging ----
    // Starts a debug run on the engine's debug thread; notifications arrive there.
    void StartDebugScript();
    // After the run completed: opens the dataset over its result; false when the run was stopped.
    bool EndDebugScript();
    bool SetBreakpoint(int32_t ALineNumber);
    bool BreakpointSet(int32_t ALineNumber);
    bool RemoveBreakpoint(int32_t ALineNumber);
    void Pause();
    void StepOver();
    void Resume();
    void Stop();
    void GetDebugVariableNames(TStringArray& AList);
    THLVDebugVariable GetDebugVariable(const String& AName);

    // ---- Events (the script is the sender) ----
    void SetOnProgress(THLVScriptProgressEvent AValue) { FOnProgress = std::move(AValue); }
    void SetOnStatusMessage(THLVScriptTextEvent AValue) { FOnStatusMessage = std::move(AValue); }
    void SetOnLogMessage(THLVScriptTextEvent AValue) { FOnLogMessage = std::move(AValue); }
    void SetBeforePrepare(THLVScriptNotifyEvent AValue) { FBeforePrepare = std::move(AValue); }
    void SetAfterPrepare(THLVScriptNotifyEvent AValue) { FAfterPrepare = std::move(AValue); }
    void SetBeforeUnPrepare(THLVScriptNotifyEvent AValue) { FBeforeUnPrepare = std::move(AValue); }
    void SetAfterUnPrepare(THLVScriptNotifyEvent AValue) { FAfterUnPrepare = std::move(AValue); }
    void SetOnDebugStart(THLVScriptNotifyEvent AValue) { FOnDebugStart = std::move(AValue); }
    void SetOnDebugNotification(THLVScriptDebugNotificationEvent AValue) { FOnDebugNotification = std::move(AValue); }
    void SetOnDebugCompletion(THLVScriptNotifyEvent AValue) { FOnDebugCompletion = std::move(AValue); }

protected:
    THLVCursor* CreateHandle() override;
    void CloseCursor() override;
    void SetDBFlag(THLVDBFlag AFlag, bool AValue);

    virtual void DoProgress(int32_t APercentDone, bool& AContinue);
    virtual void DoStatusMessage(const String& AStatusMessage);
    virtual void DoLogMessage(const String& ALogMessage);
    virtual void DoBeforePrepare();
    virtual void DoAfterPrepare();
    virtual void DoBeforeUnPrepare();
    virtual void DoAfterUnPrepare();
    virtual void DoDebugStart();
    virtual void DoDebugNotification(int32_t ASourceLine, void* AException);
    virtual void DoDebugCompletion(bool AStopped);

private:
    THLVDatabase* FDatabase = nullptr;
    THLVScriptManager* FScriptHandle = nullptr;
    String FSQL;
    TParams FParams;
    bool FPrepared = false;
    bool FPauseOnExceptions = false;
    // Written by the engine's debug thread and by the program's.
    std::atomic<bool> FDebugging{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FStopped{false};
    double FExecutionTime = 0;
    uint8_t FDBFlags = 0;
    bool FDestroying = false;
    // The cursor a run produced, until the dataset opens over it.
    std::unique_ptr<THLVCursor> FPendingCursor;

    THLVScriptProgressEvent FOnProgress;
    THLVScriptTextEvent FOnStatusMessage;
    THLVScriptTextEvent FOnLogMessage;
    THLVScriptNotifyEvent FBeforePrepare, FAfterPrepare, FBeforeUnPrepare, FAfterUnPrepare, FOnDebugStart;
    THLVScriptDebugNotificationEvent FOnDebugNotification;
    THLVScriptNotifyEvent FOnDebugCompletion;

    void SetPrepare(bool AValue);
    void CheckScriptText();
    void CheckDebugging();
    void CheckPrepared();
    void CheckClosed();
    std::unique_ptr<THLVCursor> CreateScriptCursor();
    std::unique_ptr<THLVCursor> ExecuteScript(bool ADebug);
    std::unique_ptr<THLVCursor> RunScript(bool ADebug);
    void FinishExecution();
    void HookSessionEvents(bool ADebug);
    void UnhookSessionEvents(bool ADebug);
    // Opens the dataset over ACursor (none: gives dbfOpened back).
    void OpenOnCursor(std::unique_ptr<THLVCursor> ACursor);
};

} // namespace hlv
