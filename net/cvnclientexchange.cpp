// The plumbing shared by the outgoing clients: the worker thread, starting, aborting and finishing an exchange, and the
// window messages that bring the worker's ready states, progress and end to the owning thread.
#include "net/cvnclientexchange.h"

namespace {

// Window messages of a client (the parameter is the exchange number).
constexpr uint32_t CLIENT_WM_NOTIFY = 1;  // payload: a TCVNClientExchangeMessage
constexpr uint32_t CLIENT_WM_DONE = 2;    // the exchange ended (completed, timed out or aborted)
constexpr uint32_t CLIENT_WM_FAILED = 3;  // the exchange raised; the thread keeps the exception
constexpr uint32_t CLIENT_WM_ABORTED = 4; // the thread's own abort

// Kinds of CLIENT_WM_NOTIFY payload, carried in the message's own ID; WindowProc treats any ID but
// MSG_READY_STATE as progress.
constexpr uint32_t MSG_READY_STATE = 1;
constexpr uint32_t MSG_PROGRESS = 2;

} // namespace

// ---- Worker thread --------------------------------------------------------------------------------------------------

TCVNClientExchangeThread::TCVNClientExchangeThread(TCVNClientExchange* ARequest)
    : TCVNAsyncThread(0u), FRequest(ARequest)
{
}

// The thread stops while this class's overrides still exist; once this destructor is done, virtual
// calls would reach the base versions only.
TCVNClientExchangeThread::~TCVNClientExchangeThread()
{
    StopThread();
}

// Runs on the worker thread, so Exchange must reach the owner's events through ReportReadyState
// and ReportProgress, which post instead of calling.
void TCVNClientExchangeThread::Process()
{
    FRequest->Exchange();
}

void TCVNClientExchangeThread::DoComplete()
{
    TCVNAsyncThread::DoComplete();
    // Post comes before Signal: AbortAndWait raises the exchange number as soon as it wakes, and a
    // message posted after that could carry the number of a newer exchange and end it. DoAbort and
    // DoError keep the same order.
    FRequest->FWindowHandle->Post(CLIENT_WM_DONE, FRequest->FExchangeID.load());
    FRequest->FWaitEvent.Signal();
}

void TCVNClientExchangeThread::DoAbort()
{
    TCVNAsyncThread::DoAbort();
    FRequest->FWindowHandle->Post(CLIENT_WM_ABORTED, FRequest->FExchangeID.load());
    FRequest->FWaitEvent.Signal();
}

void TCVNClientExchangeThread::DoError()
{
    TCVNAsyncThread::DoError();
    // The exception itself is not posted; WindowProc fetches it from the thread when this message
    // arrives.
    FRequest->FWindowHandle->Post(CLIENT_WM_FAILED, FRequest->FExchangeID.load());
    FRequest->FWaitEvent.Signal();
}

// ---- Set-up ---------------------------------------------------------------------------------------------------------

TCVNClientExchange::TCVNClientExchange(std::unique_ptr<TCVNThreadMessagePool> AMessagePool, int32_t ADoneState)
    : FMessagePool(std::move(AMessagePool)),
      FWindowHandle(std::make_unique<TCVNMessageWindow>(
          [this](uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload) {
              WindowProc(AMessage, AParam, std::move(APayload));
          })),
      FDoneState(ADoneState)
{
}

TCVNClientExchange::~TCVNClientExchange()
{
    // The worker posts to the window and signals the wait event, so it must be gone before the
    // window is released.
    ShutDown();
    FWindowHandle.reset();
}

void TCVNClientExchange::ShutDown()
{
    if (FExecuting.load()) {
        // The flag is set before the interrupt, so that a read cut short is seen as an abort and
        // not recorded as a time-out by ReadInput.
        FAborted.store(true);
        if (FClientSocket != nullptr)
            FClientSocket->SocketManager().Interrupt();
    }
    FThread.reset(); // terminates and waits for the exchange to end
    // The socket goes last because the worker may read from it until its thread has ended.
    FClientSocket.reset();
}

void TCVNClientExchange::CheckOpened() const
{
    if (!FOpened)
        throw Exception(u"Cannot perform this operation before the request is opened");
}

void TCVNClientExchange::CheckNotExecuting() const
{
    if (FExecuting.load())
        throw Exception(u"Cannot perform this operation when the request is executing");
}

void TCVNClientExchange::CheckSending() const
{
    if (!FSending)
        throw Exception(u"Cannot perform this operation unless a send has been started for the request");
}

// Splits "type\name\certificate": "LOCAL_MACHINE\My\client" gives stLocalMachine, "My" and
// "client". An empty type means the current user; an unknown one raises before any field has
// changed.
void TCVNClientExchange::SetClientCertificate(std::u16string_view AClientCertificate)
{
    CheckNotExecuting();
    String rest(AClientCertificate);
    String storeType;
    String storeName;
    ExtractToken(rest, u"\\", storeType);
    ExtractToken(rest, u"\\", storeName);
    const TCVNCertificateStoreType type = storeType.empty() ? stCurrentUser : StrToCertificateStoreType(storeType);
    const bool changed = type != FCertificateStoreType || !SameText(storeName, FCertificateStoreName) ||
                         !SameText(rest, FCertificateName);
    FCertificateStoreType = type;
    FCertificateStoreName = storeName;
    FCertificateName = rest;
    // A connection already made used the former certificate, so it is closed and the next one is
    // made with the new settings. An unchanged value leaves the connection open.
    if (FClientSocket != nullptr && changed) {
        CloseSocket();
        FClientSocket->SetCertificateStoreType(FCertificateStoreType);
        FClientSocket->SetCertificateStoreName(FCertificateStoreName);
        FClientSocket->SetCertificateName(FCertificateName);
    }
}

// The new socket belongs to the caller; FClientSocket is not touched. Later changes reach a socket
// only through SetClientCertificate and ChangeConnectTimeout, and only once it is stored there.
std::unique_ptr<TCVNClientSocket> TCVNClientExchange::NewClientSocket(bool ASecure) const
{
    auto socket = std::make_unique<TCVNClientSocket>(ASecure);
    socket->SetCertificateStoreType(FCertificateStoreType);
    socket->SetCertificateStoreName(FCertificateStoreName);
    socket->SetCertificateName(FCertificateName);
    socket->SetConnectTimeout(FConnectTimeout);
    return socket;
}

void TCVNClientExchange::ChangeConnectTimeout(int32_t AValue)
{
    FConnectTimeout = AValue;
    // The time-out matters only while connecting, so an open socket is left alone; the stored
    // value still goes to sockets made later.
    if (FClientSocket != nullptr && !FClientSocket->Opened())
        FClientSocket->SetConnectTimeout(AValue);
}

String TCVNClientExchange::RemoteAddress() const
{
    if (FClientSocket == nullptr || !FClientSocket->Opened())
        return String();
    return FClientSocket->RemoteAddress();
}

void TCVNClientExchange::CloseSocket()
{
    if (FClientSocket == nullptr)
        return;
    try {
        FClientSocket->Close();
    } catch (...) {
        // Closing never fails the request.
    }
}

// ---- Events ---------------------------------------------------------------------------------------------------------

void TCVNClientExchange::DoReadyStateChange()
{
    if (FOnReadyStateChange)
        FOnReadyStateChange();
}

void TCVNClientExchange::DoProgress(int64_t ACurrent, int64_t ATotal)
{
    if (FOnProgress)
        FOnProgress(ACurrent, ATotal);
}

void TCVNClientExchange::DoError(const String& AErrorMsg)
{
    if (FOnError)
        FOnError(AErrorMsg);
}

void TCVNClientExchange::DoAbort()
{
    if (FOnAbort)
        FOnAbort();
}

void TCVNClientExchange::DoTimeout()
{
    if (FOnTimeout)
        FOnTimeout();
}

void TCVNClientExchange::SetReadyState(int32_t AValue)
{
    if (AValue == FReadyState)
        return;
    // Stored before the event so that a handler reads the new state. Code that must reset the
    // state silently writes the field directly.
    FReadyState = AValue;
    DoReadyStateChange();
}

// ---- Opening --------------------------------------------------------------------------------------------------------

void TCVNClientExchange::AbortRunningExchange()
{
    if (!FExecuting.load())
        return;
    // A synchronous exchange runs inside Execute, typically with the caller in one of its event
    // handlers; waiting for it there would never end, so this raises instead.
    if (!FAsynchronous.load())
        CheckNotExecuting();
    AbortAndWait();
}

void TCVNClientExchange::SetAsynchronousMode(bool AAsync)
{
    if (AAsync == FAsynchronous.load())
        return;
    if (AAsync) {
        auto thread = std::make_unique<TCVNClientExchangeThread>(this);
        // Started before it is stored: if starting raises, FThread and the mode stay as they were.
        thread->Start();
        FThread = std::move(thread);
    } else {
        FThread.reset();
    }
    FAsynchronous.store(AAsync);
}

void TCVNClientExchange::ResetForOpen()
{
    FOpened = true;
    FSending = false;
    FExecuting.store(false);
    FAborted.store(false);
    FCompleted = false;
    FError = false;
    FTimedOut = false;
}

// ---- The exchange ---------------------------------------------------------------------------------------------------

void TCVNClientExchange::Abort()
{
    // Only requests the end and returns at once. The abort event comes later from Finish, when the
    // exchange has stopped.
    if (!FExecuting.load())
        return;
    FAborted.store(true);
    // A worker blocked in a read or write wakes at once instead of at its time-out.
    if (FAsynchronous.load() && FClientSocket != nullptr)
        FClientSocket->SocketManager().Interrupt();
}

void TCVNClientExchange::Execute()
{
    FSending = false;
    FAborted.store(false);
    FError = false;
    FTimedOut = false;
    FCompleted = false;
    FLastException = nullptr;
    // Messages left from the previous exchange become stale: if it was 7, this one is 8, and
    // WindowProc drops whatever still carries 7.
    FExchangeID.fetch_add(1);
    FExecuting.store(true);
    if (FAsynchronous.load()) {
        // Must precede Run: a quick worker could signal first, and a reset after that would leave
        // AbortAndWait waiting forever.
        FWaitEvent.Reset();
        if (!FThread->Run()) {
            // No worker will report an end for this exchange, so the flag is withdrawn here.
            FExecuting.store(false);
            throw Exception(u"Cannot perform this operation when the request is executing");
        }
        return;
    }
    try {
        Exchange();
    } catch (...) {
        // Kept rather than passed on, so that Finish can close the socket and reset the state
        // before raising it again through RaiseExchangeError.
        FLastException = std::current_exception();
        FError = true;
    }
    Finish();
}

void TCVNClientExchange::ReportReadyState(int32_t AValue)
{
    if (!FAsynchronous.load()) {
        SetReadyState(AValue);
        return;
    }
    std::unique_ptr<TCVNThreadMessage> message = FMessagePool->GetMessage();
    // The unchecked cast relies on the pool given to the constructor handing out
    // TCVNClientExchangeMessage objects.
    auto* data = static_cast<TCVNClientExchangeMessage*>(message.get());
    data->SetID(MSG_READY_STATE);
    data->FReadyState = AValue;
    FWindowHandle->Post(CLIENT_WM_NOTIFY, FExchangeID.load(), std::move(message));
}

void TCVNClientExchange::ReportProgress(int64_t ACurrent, int64_t ATotal)
{
    if (!FAsynchronous.load()) {
        DoProgress(ACurrent, ATotal);
        return;
    }
    std::unique_ptr<TCVNThreadMessage> message = FMessagePool->GetMessage();
    auto* data = static_cast<TCVNClientExchangeMessage*>(message.get());
    data->SetID(MSG_PROGRESS);
    data->SetProgress(ACurrent);
    data->FTotal = ATotal;
    FWindowHandle->Post(CLIENT_WM_NOTIFY, FExchangeID.load(), std::move(message));
}

// Appends what arrives to FInput. False tells the exchange to stop, either for an abort or for a
// time-out; only the time-out sets FTimedOut and FError.
bool TCVNClientExchange::ReadInput(int32_t ATimeout)
{
    if (FAborted.load())
        return false;
    AnsiString chunk;
    if (!FClientSocket->Read(chunk, ATimeout)) {
        if (!FAborted.load()) {
            FTimedOut = true;
            FError = true;
        }
        return false;
    }
    // Data that arrives together with an abort is dropped.
    if (FAborted.load())
        return false;
    FInput += chunk;
    return true;
}

// ---- Finishing on the owning thread ---------------------------------------------------------------------------------

void TCVNClientExchange::WindowProc(uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload)
{
    std::unique_ptr<TCVNThreadMessage> message;
    if (APayload != nullptr) {
        if (auto* threadMessage = dynamic_cast<TCVNThreadMessage*>(APayload.get())) {
            // Ownership moves only after the cast has succeeded; a payload of another type stays
            // with APayload and is freed with it.
            APayload.release();
            message.reset(threadMessage);
        }
    }
    if (AParam != FExchangeID.load() || !FExecuting.load()) {
        FMessagePool->PutMessage(std::move(message)); // from an exchange that has been dealt with
        return;
    }
    switch (AMessage) {
    case CLIENT_WM_NOTIFY:
        if (auto* data = dynamic_cast<TCVNClientExchangeMessage*>(message.get())) {
            if (data->ID() == MSG_READY_STATE) {
                const int32_t state = data->FReadyState;
                // The message returns to the pool before the event runs, hence the copy of its
                // value: data must not be used after this, and a handler that raises cannot keep
                // the message from the pool.
                FMessagePool->PutMessage(std::move(message));
                SetReadyState(state);
            } else {
                const int64_t current = data->Progress();
                const int64_t total = data->FTotal;
                FMessagePool->PutMessage(std::move(message));
                DoProgress(current, total);
            }
        }
        break;
    case CLIENT_WM_FAILED:
        FError = true;
        FLastException = FThread->LastException();
        FThread->ReleaseException();
        Finish();
        break;
    case CLIENT_WM_ABORTED:
        // The thread can abort without Abort having been called; without the flag Finish would
        // take this for a time-out.
        FAborted.store(true);
        Finish();
        break;
    case CLIENT_WM_DONE:
        Finish();
        break;
    default:
        break;
    }
}

// Sorts the end of an exchange by its flags: completed, then exception, abort and finally
// time-out. An exception therefore wins over an abort requested at the same time.
void TCVNClientExchange::Finish()
{
    // Cleared before any event, so that a handler may open and send again; the check after the
    // events relies on this.
    FOpened = false;
    FExecuting.store(false);
    ExchangeEnded();
    // FCompleted has to be set by the exchange itself. Only this outcome keeps the response and
    // leaves the socket open.
    if (FCompleted && !FAborted.load() && !FError) {
        SetReadyState(FDoneState);
        return;
    }
    CloseSocket();
    if (FLastException != nullptr) {
        const String message = ExceptionMessage(FLastException);
        FLastException = nullptr;
        if (!FAsynchronous.load()) {
            // Reset before raising, since nothing after the raise would run, and without a ready
            // state event.
            FReadyState = 0;
            ResetResponse();
            RaiseExchangeError(message);
        }
        DoError(message);
    } else if (FAborted.load()) {
        DoAbort();
    } else {
        DoTimeout();
    }
    // A handler may have opened the request again: then it is no longer this exchange's to reset.
    if (FOpened || FExecuting.load())
        return;
    ResetResponse();
    SetReadyState(0);
}

// Ends an asynchronous exchange without any event, blocking the owning thread until the worker has
// signalled.
void TCVNClientExchange::AbortAndWait()
{
    FAborted.store(true);
    if (FClientSocket != nullptr)
        FClientSocket->SocketManager().Interrupt();
    FWaitEvent.WaitFor(CVNInfinite);
    // Its window messages are still queued: a new exchange number makes them stale.
    FExchangeID.fetch_add(1);
    FExecuting.store(false);
    FOpened = false;
    if (FThread != nullptr)
        FThread->ReleaseException();
    CloseSocket();
    FReadyState = 0;
    ResetResponse();
}
