// Prepared SQL scripts of a local database and their debugger. A script is a procedural body with parameters
// (SCRIPT (params) BEGIN ... END), compiled once against the database's catalog and run either on the caller's
// thread (Execute) or under the debugger (Debug) on a thread of its own, which stops at breakpoints, after a step,
// on request and (when asked) at errors, and lets the owner read the parameters and declared variables while it is
// paused. The debugger reports through the session's debug notification and completion handlers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

class THLVLocalDatabaseManager;

// The compiled text of a script.
class THLVDatabaseScript : public THLVCatalogExpr {
public:
    ~THLVDatabaseScript() override { Clear(); }
    String TypeName() const override { return u"script"; }
    THLVTokenTree ParseExpressionTree() override;
};

class THLVLocalScriptManager : public THLVScriptManager {
public:
    // Compiles the script (700 with the compiler's message).
    THLVLocalScriptManager(THLVLocalDatabaseManager* ADatabase, const String& AScriptText);
    ~THLVLocalScriptManager() override;

    const String& ScriptText() const { return FScript.Expression(); }
    // One parameter per parameter of the script, in order, with its name, mode and type.
    std::unique_ptr<THLVParamValues> CreateParamValues() override;
    uint32_t GetElapsedTime() override { return FElapsedTime; }
    // Runs the script on this thread; answers its WITH RETURN cursor (the caller owns it), or none.
    std::unique_ptr<THLVCursor> Execute() override;

    bool SetBreakpoint(int32_t ALineNumber) override;
    bool BreakpointSet(int32_t ALineNumber) override;
    bool RemoveBreakpoint(int32_t ALineNumber) override;
    // Starts a debug run and returns at once; a run still under way (paused or not) is stopped first.
    void Debug() override;
    // The cursor the last completed run returned (owned here).
    THLVCursor* GetDebugCursor() override;
    void Pause() override;
    void StepOver() override;
    void StepInto() override;
    void Resume() override;
    void Stop() override;
    // The parameters and the body's own declarations (a cursor followed by its statement).
    void GetVariableNames(THLVStringsList& AVariableNames) override;
    THLVVariableData GetVariableData(const String& AVariableName) override;
    bool Debugging() const { return FDebugging.load(); }
    // The run waits at a statement for a command, its notification over (a step or resume wakes it).
    bool Held();
    // A debug run's thread is under way, its completion not yet reported.
    bool RunActive() const { return FRunActive.load(); }
    THLVExprToken* Tokens() { return FScript.Tokens(); }

private:
    // The run itself; false when it was stopped.
    bool RunScript(bool ADebug, std::unique_ptr<THLVCursor>& AResult);
    void HandleNotification(THLVExprToken* AToken, const std::exception* AException);
    void DebugThreadBody();
    [[noreturn]] void RaiseDebuggerError(const String& AMessage);
    void CheckDebugging();
    void StopDebugging();
    // Wakes a paused run (AContinue: it does not stop at the next statement). A step or resume reaches only a run
    // that stands at a statement (AForce, the stop, always does), so that it is never remembered for a later stop.
    void Signal(bool AContinue, bool AForce = false);
    // The first token on the line in walk order (breakpoint marking), or nullptr.
    THLVExprToken* FindLineToken(int32_t ALineNumber);

    THLVLocalDatabaseManager* FDatabase;
    THLVDatabaseScript FScript;
    THLVEvaluatorContext FContext;
    uint32_t FElapsedTime = 0;
    std::unique_ptr<THLVCursor> FDebugCursor;

    // Debugger state, shared by the owner's thread and the debug thread.
    std::thread FDebugThread;
    std::atomic<bool> FDebugging{false};
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FStopped{false};
    std::atomic<bool> FRunActive{false};
    // The run's error already paused it (only the debug thread reads and writes it).
    bool FErrorPaused = false;
    std::atomic<THLVEvaluatorContext*> FRunContext{nullptr};
    std::mutex FLock;
    std::condition_variable FWake;
    bool FSignalled = false;
    // Under FLock: the run stands at a statement (from its notification on), and waits for a command.
    bool FAtStop = false;
    bool FWaiting = false;
};

} // namespace hlv
