// The plumbing shared by the outgoing clients (HTTP and SMTP): TCVNClientExchange runs one exchange at a time over a
// client socket, synchronously or on a worker thread that reports back through a message window of the creating thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>

#include "foundation/cvnlocks.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"
#include "net/cvncertmgr.h"
#include "net/cvnmsgwindow.h"
#include "net/cvnsocket.h"

using TCVNClientExchangeEvent = std::function<void()>;
using TCVNClientExchangeProgressEvent = std::function<void(int64_t ACurrent, int64_t ATotal)>;
using TCVNClientExchangeErrorEvent = std::function<void(const String& AErrorMsg)>;

// A ready-state change (ID 1) or progress (ID 2) reported by the worker thread. Each client keeps the progress count
// under its own name in its own message class.
class TCVNClientExchangeMessage : public TCVNThreadMessage {
public:
    int32_t FReadyState = 0;
    int64_t FTotal = 0;

    virtual int64_t Progress() const = 0;
    virtual void SetProgress(int64_t AValue) = 0;
};

// Recycles a client's messages (at most 64 kept).
template <class TMessage>
class TCVNClientExchangeMessagePool : public TCVNThreadMessagePool {
public:
    TCVNClientExchangeMessagePool() : TCVNThreadMessagePool(64) {}

protected:
    std::unique_ptr<TCVNThreadMessage> CreateMessage() override { return std::make_unique<TMessage>(); }
};

class TCVNClientExchange;

// Runs the exchanges of an asynchronous client; their completion, abort and failure reach the client's window.
class TCVNClientExchangeThread : public TCVNAsyncThread {
public:
    explicit TCVNClientExchangeThread(TCVNClientExchange* ARequest);
    ~TCVNClientExchangeThread() override;

protected:
    void Process() override;
    void DoComplete() override;
    void DoAbort() override;
    void DoError() override;

private:
    TCVNClientExchange* FRequest;
};

// One exchange at a time over a client socket. The object belongs to the thread that created it. A synchronous
// exchange runs inside the call that starts it and raises its failure; an asynchronous one runs on the worker thread
// and its ready states, progress and end arrive on the creating thread when it pumps its message queue
// (ProcessWindowMessages). An exchange ends in the done state, or with OnError (asynchronous failures), OnAbort or
// OnTimeout and ready state 0.
//
// A subclass provides the exchange itself (Exchange, which reports through ReportReadyState and ReportProgress and
// reads with ReadInput), the exception a failed synchronous exchange raises, and what is kept or reset when an
// exchange ends. Its destructor calls ShutDown first: the worker thread uses the subclass's part.
class TCVNClientExchange : public TCVNObject {
public:
    ~TCVNClientExchange() override;

    // "STORE_TYPE\store name\certificate name": the client certificate offered by TLS connections; empty for none.
    void SetClientCertificate(std::u16string_view AClientCertificate);
    // Asks a running exchange to stop (it ends with OnAbort and ready state 0).
    void Abort();

    bool Asynchronous() const { return FAsynchronous; }
    int32_t ReadyState() const { return FReadyState; }
    String RemoteAddress() const;
    int32_t Status() const { return FStatus; }
    const String& StatusText() const { return FStatusText; }

    void SetOnReadyStateChange(TCVNClientExchangeEvent AValue) { FOnReadyStateChange = std::move(AValue); }
    void SetOnProgress(TCVNClientExchangeProgressEvent AValue) { FOnProgress = std::move(AValue); }
    void SetOnError(TCVNClientExchangeErrorEvent AValue) { FOnError = std::move(AValue); }
    void SetOnAbort(TCVNClientExchangeEvent AValue) { FOnAbort = std::move(AValue); }
    void SetOnTimeout(TCVNClientExchangeEvent AValue) { FOnTimeout = std::move(AValue); }

protected:
    // AMessagePool makes the client's messages; ADoneState is the ready state of a completed exchange.
    TCVNClientExchange(std::unique_ptr<TCVNThreadMessagePool> AMessagePool, int32_t ADoneState);

    virtual void DoReadyStateChange();
    virtual void DoProgress(int64_t ACurrent, int64_t ATotal);
    virtual void DoError(const String& AErrorMsg);
    virtual void DoAbort();
    virtual void DoTimeout();

    // The exchange: on the caller's thread when synchronous, on the worker thread when asynchronous. It sets
    // FCompleted when it got through; a failure raises (an abort that woke the socket is not one).
    virtual void Exchange() = 0;
    // On the owning thread when an exchange has ended, before its outcome is reported.
    virtual void ExchangeEnded() {}
    // Forgets what the last exchange received, when it failed or was aborted.
    virtual void ResetResponse() {}
    // Raises the failure of a synchronous exchange with its message.
    [[noreturn]] virtual void RaiseExchangeError(const String& AMessage) = 0;

    std::atomic<bool> FAsynchronous{false};
    std::unique_ptr<TCVNClientExchangeThread> FThread;
    std::unique_ptr<TCVNThreadMessagePool> FMessagePool;
    std::unique_ptr<TCVNMessageWindow> FWindowHandle;
    TCVNEvent FWaitEvent;
    std::unique_ptr<TCVNClientSocket> FClientSocket;
    String FCertificateName;
    String FCertificateStoreName;
    TCVNCertificateStoreType FCertificateStoreType = stCurrentUser;
    int32_t FConnectTimeout = 10;
    int32_t FReadyState = 0;
    bool FOpened = false;
    bool FSending = false;
    std::atomic<bool> FExecuting{false};
    std::atomic<bool> FAborted{false};
    bool FCompleted = false;
    bool FError = false;
    std::exception_ptr FLastException;
    bool FTimedOut = false;
    int32_t FStatus = 0;
    String FStatusText;
    TCVNClientExchangeEvent FOnReadyStateChange;
    TCVNClientExchangeProgressEvent FOnProgress;
    TCVNClientExchangeErrorEvent FOnError;
    TCVNClientExchangeEvent FOnAbort;
    TCVNClientExchangeEvent FOnTimeout;

    // The exchange in progress: its number (window messages of earlier exchanges are ignored) and the bytes received
    // and not yet used.
    std::atomic<uint32_t> FExchangeID{0};
    AnsiString FInput;

    void CheckOpened() const;
    void CheckNotExecuting() const;
    void CheckSending() const;
    // A socket with the client certificate and the connect time-out.
    std::unique_ptr<TCVNClientSocket> NewClientSocket(bool ASecure) const;
    // Also for the socket while it is not connected.
    void ChangeConnectTimeout(int32_t AValue);
    void CloseSocket();
    void SetReadyState(int32_t AValue);

    // For Open: a running asynchronous exchange is aborted and waited for (a synchronous one cannot be running),
    // the worker thread is made or freed for the mode asked for, and the flags of the last exchange are cleared.
    void AbortRunningExchange();
    void SetAsynchronousMode(bool AAsync);
    void ResetForOpen();

    // Starts the exchange: runs it and finishes when synchronous, hands it to the worker thread when asynchronous.
    void Execute();
    // From the exchange: applied at once when synchronous, posted to the owning thread when asynchronous.
    void ReportReadyState(int32_t AValue);
    void ReportProgress(int64_t ACurrent, int64_t ATotal);
    // Appends what the socket receives within ATimeout seconds to FInput; false after a time-out (which sets
    // FTimedOut and FError) or an abort.
    bool ReadInput(int32_t ATimeout);

    // Stops a running exchange and frees the worker thread and the socket.
    void ShutDown();

private:
    friend class TCVNClientExchangeThread;

    const int32_t FDoneState;

    // On the owning thread: window messages and the end of an exchange.
    void WindowProc(uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload);
    void Finish();
    // Aborts an asynchronous exchange and waits for its thread to leave it; its messages are ignored afterwards.
    void AbortAndWait();
};
