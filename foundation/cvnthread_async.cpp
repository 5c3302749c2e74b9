// Building blocks on the thread base: the thread timer, the thread-message pool, the asynchronous request thread and
// the idle-thread stack.
#include "foundation/cvnthread.h"

#include <algorithm>

// ---- Timer ----------------------------------------------------------------------------------------------------------

TCVNTimerThread::~TCVNTimerThread()
{
    StopThread();
}

void TCVNTimerThread::Terminate()
{
    TCVNThread::Terminate();
    FEvent.Signal();
}

void TCVNTimerThread::Execute()
{
    while (!Terminated()) {
        const bool timed = FTimer->Enabled();
        const bool woken = FEvent.WaitFor(timed ? FTimer->Interval() : CVNInfinite);
        // A wake-up (change of a setting, or termination) restarts the wait; Enabled is read again after the wait,
        // so disabling the timer while a tick is due suppresses it.
        if (woken || !timed || Terminated() || !FTimer->Enabled())
            continue;
        TCVNNotifyEvent handler = FTimer->OnTimerHandler();
        if (!handler)
            continue;
        try {
            handler(FTimer);
        } catch (...) {
            // A failing handler must not stop the timer.
        }
    }
}

TCVNThreadTimer::TCVNThreadTimer()
{
    FThread = std::make_unique<TCVNTimerThread>(this);
    FThread->Start();
}

TCVNThreadTimer::~TCVNThreadTimer()
{
    FThread.reset(); // terminates (which wakes it) and waits
}

void TCVNThreadTimer::SetEnabled(bool AValue)
{
    if (FEnabled.exchange(AValue) != AValue)
        FThread->Wake();
}

void TCVNThreadTimer::SetInterval(uint32_t AValue)
{
    if (FInterval.exchange(AValue) != AValue)
        FThread->Wake();
}

void TCVNThreadTimer::SetOnTimer(TCVNNotifyEvent AValue)
{
    {
        std::lock_guard<std::mutex> guard(FHandlerLock);
        FOnTimer = std::move(AValue);
    }
    FThread->Wake();
}

TCVNNotifyEvent TCVNThreadTimer::OnTimerHandler()
{
    std::lock_guard<std::mutex> guard(FHandlerLock);
    return FOnTimer;
}

// ---- Thread-message pool --------------------------------------------------------------------------------------------

std::unique_ptr<TCVNThreadMessage> TCVNThreadMessagePool::CreateMessage()
{
    return std::make_unique<TCVNThreadMessage>();
}

std::unique_ptr<TCVNThreadMessage> TCVNThreadMessagePool::GetMessage()
{
    {
        TCVNCriticalSectionGuard guard(FMessageSection);
        if (!FMessages.empty()) {
            std::unique_ptr<TCVNThreadMessage> message = std::move(FMessages.back());
            FMessages.pop_back();
            return message;
        }
    }
    return CreateMessage();
}

void TCVNThreadMessagePool::PutMessage(std::unique_ptr<TCVNThreadMessage> AMessage)
{
    if (AMessage == nullptr)
        return;
    TCVNCriticalSectionGuard guard(FMessageSection);
    if (static_cast<int32_t>(FMessages.size()) < FMaxSize)
        FMessages.push_back(std::move(AMessage));
    // otherwise AMessage is freed on return
}

int32_t TCVNThreadMessagePool::Count() const
{
    TCVNCriticalSectionGuard guard(FMessageSection);
    return static_cast<int32_t>(FMessages.size());
}

// ---- Asynchronous thread --------------------------------------------------------------------------------------------

TCVNAsyncThread::TCVNAsyncThread(uint32_t AOwnerThreadID)
    : FOwnerThreadID(AOwnerThreadID), FQueue(std::make_shared<TCVNMessageQueue>())
{
    SetFreeOnTerminate(false);
}

TCVNAsyncThread::TCVNAsyncThread(std::shared_ptr<TCVNMessageQueue> AOwnerQueue)
    : FOwnerQueue(std::move(AOwnerQueue)), FQueue(std::make_shared<TCVNMessageQueue>())
{
    SetFreeOnTerminate(false);
}

TCVNAsyncThread::~TCVNAsyncThread()
{
    StopThread();
}

void TCVNAsyncThread::ThreadStarting()
{
    // Other threads reach the queue by this thread's identifier as soon as Start returns.
    TCVNMessageQueue::AttachToCurrentThread(FQueue);
}

void TCVNAsyncThread::Execute()
{
    TCVNMessage message;
    while (!Terminated() && FQueue->GetMessage(message)) {
        if (message.Message != CVN_ASYNC_RUN)
            continue; // an abort that arrives while idle, and anything else, is discarded
        try {
            RunRequest();
        } catch (...) {
            // A failing notification handler of a subclass must not end the loop.
            FRunning.store(false);
        }
    }
    // Requests posted from now on fail instead of waiting for ever.
    FQueue->Close();
}

void TCVNAsyncThread::RunRequest()
{
    DoStart();
    try {
        Process();
    } catch (const ECVNAbortException&) {
        DoAbort();
        return;
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(FExceptionLock);
            FLastException = std::current_exception();
        }
        DoError();
        return;
    }
    DoComplete();
}

bool TCVNAsyncThread::Run()
{
    return FQueue->Post(CVN_ASYNC_RUN);
}

bool TCVNAsyncThread::Abort()
{
    return FQueue->Post(CVN_ASYNC_ABORT);
}

void TCVNAsyncThread::Terminate()
{
    TCVNThread::Terminate();
    Abort();
}

void TCVNAsyncThread::CheckAbort()
{
    if (FQueue->HasMessage(CVN_ASYNC_ABORT))
        throw ECVNAbortException(u"Thread %s terminated", {IntToStr(ThreadID())});
}

void TCVNAsyncThread::Notify(std::unique_ptr<TCVNThreadMessage> AMessage)
{
    DoNotify(std::move(AMessage));
}

bool TCVNAsyncThread::PostToOwner(uint32_t AMessage, uint64_t AWParam)
{
    if (FOwnerQueue != nullptr)
        return FOwnerQueue->Post(AMessage, AWParam);
    if (FOwnerThreadID != 0)
        return TCVNMessageQueue::PostToThread(FOwnerThreadID, AMessage, AWParam);
    return false;
}

void TCVNAsyncThread::DoStart()
{
    FRunning.store(true);
    PostToOwner(CVN_ASYNC_STARTED, CVNPointerParam(this));
}

void TCVNAsyncThread::DoComplete()
{
    FRunning.store(false);
    PostToOwner(CVN_ASYNC_COMPLETED, CVNPointerParam(this));
}

void TCVNAsyncThread::DoAbort()
{
    FRunning.store(false);
    PostToOwner(CVN_ASYNC_ABORTED, CVNPointerParam(this));
}

void TCVNAsyncThread::DoError()
{
    FRunning.store(false);
    PostToOwner(CVN_ASYNC_FAILED, CVNPointerParam(this));
}

void TCVNAsyncThread::DoNotify(std::unique_ptr<TCVNThreadMessage> AMessage)
{
    if (AMessage == nullptr)
        return;
    const uint64_t param = CVNPointerParam(AMessage.get());
    // The receiver takes the message over; when it cannot be posted it is freed here.
    if (FOwnerQueue != nullptr)
        FOwnerQueue->PostObject(CVN_ASYNC_PROGRESS, std::move(AMessage), param);
    else if (FOwnerThreadID != 0)
        TCVNMessageQueue::PostObjectToThread(FOwnerThreadID, CVN_ASYNC_PROGRESS, std::move(AMessage), param);
}

std::exception_ptr TCVNAsyncThread::LastException() const
{
    std::lock_guard<std::mutex> guard(FExceptionLock);
    return FLastException;
}

String TCVNAsyncThread::LastExceptionMessage() const
{
    return ExceptionMessage(LastException());
}

void TCVNAsyncThread::ReleaseException()
{
    std::exception_ptr exception;
    std::lock_guard<std::mutex> guard(FExceptionLock);
    exception.swap(FLastException);
}

// ---- Idle thread stack ----------------------------------------------------------------------------------------------

TCVNThreadStack::~TCVNThreadStack()
{
    Clear();
}

void TCVNThreadStack::Push(TCVNThread* AValue)
{
    TCVNCriticalSectionGuard guard(FSection);
    FStack.push_back(AValue);
}

TCVNThread* TCVNThreadStack::Pop()
{
    TCVNCriticalSectionGuard guard(FSection);
    if (FStack.empty())
        return nullptr;
    TCVNThread* thread = FStack.back();
    FStack.pop_back();
    return thread;
}

int32_t TCVNThreadStack::Count() const
{
    TCVNCriticalSectionGuard guard(FSection);
    return static_cast<int32_t>(FStack.size());
}

void TCVNThreadStack::Clear()
{
    std::vector<TCVNThread*> threads;
    {
        TCVNCriticalSectionGuard guard(FSection);
        threads.swap(FStack);
    }
    // No lock is held from here: an ending thread may still push itself or look at the stack.
    for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
        (*it)->SetFreeOnTerminate(false);
        (*it)->Terminate();
    }
    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
        (*it)->WaitFor();
    {
        // A thread that pushed itself again while ending must not stay behind as a freed entry.
        TCVNCriticalSectionGuard guard(FSection);
        std::erase_if(FStack, [&threads](TCVNThread* AThread) {
            return std::find(threads.begin(), threads.end(), AThread) != threads.end();
        });
    }
    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
        delete *it;
}
