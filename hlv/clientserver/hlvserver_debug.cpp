// The engine server's script debugger: the requests 363 to 374 and the debugger callbacks 9004 and 9005.
//
// A debugged script runs on its own debug thread; its events (progress, status and log messages, the debugger's
// notifications and completion) reach the client as callbacks on the connection, sent from that thread. The
// connection thread meanwhile waits in the debug command (363, 368 to 372) until the run stops again or ends, so
// the two threads never use the connection at the same time: the debug run's callbacks are sent only while the
// connection thread waits for that very run (THLVServerDebugChannel), and skipped otherwise (a run that the
// client resumed from inside a callback, a session that went to another connection).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "hlv/clientserver/hlvcsdebug.h"
#include "hlv/clientserver/hlvserver.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/db/procedure/hlvscript.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

// What a debug run's event handlers reach the connection thread through.
class THLVServerDebugChannel {
public:
    explicit THLVServerDebugChannel(THLVServerThread* AThread) : FThread(AThread) {}

    // The thread goes: from now on the run's events reach nobody (an exchange under way ends first).
    void Detach()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FThread = nullptr;
    }

    // The connection thread waits for AScript's run (none: it no longer waits). Waiting starts with the event
    // reset; waiting ends only after an exchange under way has ended.
    void SetWaitingFor(THLVScriptManager* AScript)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FWaitingFor = AScript;
        if (AScript != nullptr) {
            std::lock_guard<std::mutex> event(FEventLock);
            FSignalled = false;
        }
    }

    // The debug event: signalled after a notification that pauses the run and after the completion.
    void Signal()
    {
        {
            std::lock_guard<std::mutex> event(FEventLock);
            FSignalled = true;
        }
        FEvent.notify_all();
    }

    bool WaitEvent(std::chrono::milliseconds ATimeout)
    {
        std::unique_lock<std::mutex> event(FEventLock);
        if (!FEvent.wait_for(event, ATimeout, [this] { return FSignalled; }))
            return false;
        FSignalled = false;
        return true;
    }

    // ---- The run's event handlers (on the debug thread) -----------------------------------------------------------
    void Notify(THLVScriptManager* AScript, int32_t ALine, const EHLVException* AError, bool APause)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (THLVServerThread* thread = Listener(AScript))
                thread->DebugNotificationCallback(ALine, AError);
        }
        if (APause)
            Signal();
    }

    void Complete(THLVScriptManager* AScript, bool AStopped, bool ATellClient)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (THLVServerThread* thread = Listener(AScript); thread != nullptr && ATellClient)
                thread->DebugCompletionCallback(AStopped);
        }
        Signal();
    }

    // Without a listener the run goes on (unless the connection thread is gone) and nothing is sent.
    void Progress(THLVScriptManager* AScript, bool AWanted, int32_t APercentDone, bool& AContinue)
    {
        std::lock_guard<std::mutex> lock(FLock);
        THLVServerThread* thread = Listener(AScript);
        if (thread == nullptr)
            AContinue = FThread != nullptr;
        else if (AWanted)
            thread->ProgressCallback(APercentDone, AContinue);
        else
            AContinue = thread->LocalContinue();
    }

    void AbortCheck(THLVScriptManager* AScript, bool& AContinue)
    {
        std::lock_guard<std::mutex> lock(FLock);
        THLVServerThread* thread = Listener(AScript);
        AContinue = thread != nullptr ? thread->LocalContinue() : FThread != nullptr;
    }

    void Message(THLVScriptManager* AScript, bool ALog, const String& AText)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (THLVServerThread* thread = Listener(AScript)) {
            if (ALog)
                thread->LogCallback(AText);
            else
                thread->StatusCallback(AText);
        }
    }

private:
    // Held for a whole callback exchange and while waiting starts or ends.
    std::mutex FLock;
    THLVServerThread* FThread;
    THLVScriptManager* FWaitingFor = nullptr;
    std::mutex FEventLock;
    std::condition_variable FEvent;
    bool FSignalled = false;

    THLVServerThread* Listener(THLVScriptManager* AScript) const
    {
        return FThread != nullptr && FWaitingFor == AScript ? FThread : nullptr;
    }
};

THLVServerDebugLink::~THLVServerDebugLink()
{
    if (Channel)
        Channel->Detach();
}

namespace {

constexpr std::chrono::milliseconds DebugWaitSlice{50};

// The six handlers of a debug start: the execution hooks and, when the client debugs, the notification and the
// completion. Without the debugger the completion still ends the wait, and nothing is sent.
void InstallDebugHandlers(THLVServerUserSessionManager& ASession, const std::shared_ptr<THLVServerDebugChannel>& AChannel,
                          THLVScriptManager* AScript, const THLVDebugScriptRequest& AStart)
{
    const bool progress = AStart.WantProgress;
    ASession.SetOnProgress([AChannel, AScript, progress](int32_t APercentDone, bool& AContinue) {
        AChannel->Progress(AScript, progress, APercentDone, AContinue);
    });
    ASession.SetOnAbortCheck([AChannel, AScript](bool& AContinue) { AChannel->AbortCheck(AScript, AContinue); });
    if (AStart.WantStatusMessages)
        ASession.SetOnStatusMessage(
            [AChannel, AScript](const String& AText) { AChannel->Message(AScript, false, AText); });
    else
        ASession.SetOnStatusMessage(nullptr);
    if (AStart.WantLogMessages)
        ASession.SetOnLogMessage([AChannel, AScript](const String& AText) { AChannel->Message(AScript, true, AText); });
    else
        ASession.SetOnLogMessage(nullptr);
    const bool debug = AStart.WantDebug;
    if (debug)
        ASession.SetOnDebugNotification([AChannel, AScript](int32_t ALine, void* AException, bool APause) {
            AChannel->Notify(AScript, ALine, static_cast<const EHLVException*>(AException), APause);
        });
    else
        ASession.SetOnDebugNotification(nullptr);
    ASession.SetOnDebugCompletion(
        [AChannel, AScript, debug](bool AStopped) { AChannel->Complete(AScript, AStopped, debug); });
}

void ClearDebugHandlers(THLVServerUserSessionManager& ASession)
{
    ASession.SetOnProgress(nullptr);
    ASession.SetOnAbortCheck(nullptr);
    ASession.SetOnStatusMessage(nullptr);
    ASession.SetOnLogMessage(nullptr);
    ASession.SetOnDebugNotification(nullptr);
    ASession.SetOnDebugCompletion(nullptr);
}

// Waiting for a run for the length of a scope.
class TWaitingScope {
public:
    TWaitingScope(THLVServerDebugChannel& AChannel, THLVScriptManager& AScript) : FChannel(AChannel)
    {
        FChannel.SetWaitingFor(&AScript);
    }
    ~TWaitingScope() { FChannel.SetWaitingFor(nullptr); }
    TWaitingScope(const TWaitingScope&) = delete;
    TWaitingScope& operator=(const TWaitingScope&) = delete;

private:
    THLVServerDebugChannel& FChannel;
};

} // namespace

void THLVServerThread::HandleDebug(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode,
                                   bool AInCallback)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    // The handle leads every debugger request; it is read again by the messages that carry more.
    const int64_t start = in.Stream().Position();
    int32_t handle = 0;
    in.Field(handle);
    in.Stream().SetPosition(start);
    THLVServerPrepared* prepared = ASession.FindPrepared(handle);
    if (prepared == nullptr || prepared->Script == nullptr)
        RaiseInvalidRequest();
    THLVScriptManager& script = *prepared->Script;
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, u"Handle: " + IntegerToStr(handle));
    if (!FDebug.Channel)
        FDebug.Channel = std::make_shared<THLVServerDebugChannel>(this);
    switch (ACode) {
        case rcDebugScript:
            DebugStart(ARequest, ASession, script, in);
            return;
        case rcGetScriptCursor: {
            in.Field(handle);
            auto* local = dynamic_cast<THLVLocalScriptManager*>(&script);
            std::unique_ptr<THLVCursor> cursor;
            try {
                cursor.reset(script.GetDebugCursor());
            } catch (...) {
                if (!AInCallback && (local == nullptr || !local->RunActive()))
                    ClearDebugHandlers(ASession);
                throw;
            }
            // The run is over: its handlers go (a run still under way keeps them, it reports through them).
            if (!AInCallback && (local == nullptr || !local->RunActive()))
                ClearDebugHandlers(ASession);
            ARequest.StartWriting(0);
            THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
            out.OutputParams(script.ParamValues());
            int32_t elapsed = static_cast<int32_t>(script.ElapsedTime());
            out.Field(elapsed);
            WriteCursorDescription(out, ASession, std::move(cursor), prepared->Database);
            return;
        }
        case rcSetScriptBreakpoint:
        case rcScriptBreakpoint:
        case rcRemoveScriptBreakpoint: {
            THLVScriptLineRequest request;
            request.Transfer(in);
            bool result = ACode == rcSetScriptBreakpoint  ? script.SetBreakpoint(request.LineNumber)
                          : ACode == rcScriptBreakpoint   ? script.BreakpointSet(request.LineNumber)
                                                          : script.RemoveBreakpoint(request.LineNumber);
            ARequest.StartWriting(0);
            THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
            out.Field(result);
            return;
        }
        case rcPauseScript:
        case rcStepOverScript:
        case rcStepIntoScript:
        case rcResumeScript:
        case rcStopScript:
            if (AInCallback) {
                // Asked from inside a callback of the run, on the run's own thread: the run acts on it once the
                // callback is answered, so there is nothing to wait for here.
                switch (ACode) {
                    case rcPauseScript: script.Pause(); break;
                    case rcStepOverScript: script.StepOver(); break;
                    case rcStepIntoScript: script.StepInto(); break;
                    case rcResumeScript: script.Resume(); break;
                    default: script.Stop(); break;
                }
            } else
                DebugCommand(script, ACode);
            ARequest.StartWriting(0);
            return;
        case rcGetScriptVariableNames: {
            THLVStringsList names;
            script.GetVariableNames(names);
            ARequest.StartWriting(0);
            names.Save(ARequest.WriteStream());
            return;
        }
        case rcGetScriptVariableData: {
            in.Field(handle);
            String name;
            in.Field(name);
            const THLVVariableData data = script.GetVariableData(name);
            THLVVariableDataReply reply{data.Name,     static_cast<int32_t>(data.VariableType),
                                        data.Line,     data.Column,
                                        data.DataType, data.Count,
                                        data.Value};
            ARequest.StartWriting(0);
            THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
            reply.Transfer(out);
            return;
        }
        default:
            InvalidRequest(ARequest);
    }
}

void THLVServerThread::DebugStart(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession,
                                  THLVScriptManager& AScript, THLVMessageCodec& AIn)
{
    THLVDebugScriptRequest start;
    start.Transfer(AIn);
    AIn.Params(AScript.ParamValues());
    // A run still under way ends first, unheard by the client, so that nothing of it reaches the new run's wait.
    if (auto* local = dynamic_cast<THLVLocalScriptManager*>(&AScript)) {
        if (local->Debugging())
            try {
                AScript.Stop();
            } catch (...) {
            }
        std::unique_ptr<THLVCursor> previous(AScript.GetDebugCursor());
    }
    AScript.WantProgress = start.WantProgress;
    AScript.WantStatusMessages = start.WantStatusMessages;
    AScript.WantLogMessages = start.WantLogMessages;
    AScript.WantDebug = start.WantDebug;
    AScript.WantDebugExceptions = start.WantDebugExceptions;
    InstallDebugHandlers(ASession, FDebug.Channel, &AScript, start);
    {
        TWaitingScope waiting(*FDebug.Channel, AScript);
        try {
            AScript.Debug();
        } catch (...) {
            ClearDebugHandlers(ASession);
            throw;
        }
        WaitForDebugger(AScript);
    }
    ARequest.StartWriting(0);
}

void THLVServerThread::DebugCommand(THLVScriptManager& AScript, int32_t ACode)
{
    auto* local = dynamic_cast<THLVLocalScriptManager*>(&AScript);
    // A run that already stands at a statement has nothing to pause for.
    if (ACode == rcPauseScript && local != nullptr && local->Held()) {
        AScript.Pause();
        return;
    }
    TWaitingScope waiting(*FDebug.Channel, AScript);
    switch (ACode) {
        case rcPauseScript: AScript.Pause(); break;
        case rcStepOverScript: AScript.StepOver(); break;
        case rcStepIntoScript: AScript.StepInto(); break;
        case rcResumeScript: AScript.Resume(); break;
        default:
            // Stop returns once the run has ended, its completion told.
            AScript.Stop();
            return;
    }
    WaitForDebugger(AScript);
}

void THLVServerThread::WaitForDebugger(THLVScriptManager& AScript)
{
    auto* local = dynamic_cast<THLVLocalScriptManager*>(&AScript);
    bool signalled = false;
    for (;;) {
        // Standing at a statement with its notification over, or ended with its completion told: nothing more will
        // come (also when the run's events went elsewhere, or a step left it where it was). The debug event alone
        // does not end the wait: the run signals it from inside its notification, which still puts the session's
        // events back afterwards.
        if (local != nullptr ? local->Held() || !local->RunActive() : signalled)
            return;
        TCVNSocketManager* socket = ClientSocketManager();
        if (Terminated() || socket == nullptr || !socket->Connected())
            return;
        if (signalled)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            signalled = FDebug.Channel->WaitEvent(DebugWaitSlice);
    }
}

void THLVServerThread::DebugNotificationCallback(int32_t ASourceLine, const EHLVException* AError)
{
    THLVDebugNotification notification;
    notification.SourceLine = ASourceLine;
    if (AError != nullptr) {
        // Code 0 would tell the client that no error follows.
        notification.ErrorCode = AError->ErrorCode() != 0 ? AError->ErrorCode() : 9999;
        notification.Message = AError->ErrorMsg();
        notification.Line = AError->ErrorLine();
        notification.Column = AError->ErrorColumn();
    }
    std::unique_ptr<THLVCommsRequest> answer = Callback(
        rcDebugNotificationCallback, [&](THLVMessageCodec& ACodec) { notification.Transfer(ACodec); });
    if (answer)
        FCommsManager->PutRequest(std::move(answer));
}

void THLVServerThread::DebugCompletionCallback(bool AStopped)
{
    bool stopped = AStopped;
    std::unique_ptr<THLVCommsRequest> answer =
        Callback(rcDebugCompletionCallback, [&](THLVMessageCodec& ACodec) { ACodec.Field(stopped); });
    if (answer)
        FCommsManager->PutRequest(std::move(answer));
}

} // namespace hlv
