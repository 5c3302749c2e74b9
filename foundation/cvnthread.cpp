// Threads of the foundation library: the abort exception, per-thread message queues with their registry, and the
// thread base with its thread procedure and priorities.
#include "foundation/cvnthread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <chrono>
#include <unordered_map>

#include "foundation/cvncrypto.h"
#include "foundation/cvnos.h"

uint32_t GetCurrentThreadID()
{
    return static_cast<uint32_t>(::gettid());
}

size_t GetNativeStackLeft()
{
    // The lowest usable address of this thread's stack, found once per thread.
    thread_local uintptr_t low = [] {
        uintptr_t result = 0;
        pthread_attr_t attributes;
        if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (::pthread_attr_getstack(&attributes, &address, &size) == 0) {
                size_t guard = 0;
                ::pthread_attr_getguardsize(&attributes, &guard);
                result = reinterpret_cast<uintptr_t>(address) + guard;
            }
            ::pthread_attr_destroy(&attributes);
        }
        return result;
    }();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (low == 0)
        return SIZE_MAX;
    return here > low ? static_cast<size_t>(here - low) : 0;
}

void RaiseAbort(const String& AMessage)
{
    throw ECVNAbortException(AMessage);
}

namespace {

[[noreturn]] void RaiseThreadError(int ACode)
{
    throw Exception(u"Thread error: %s (%s)", {GetOSErrorMessage(ACode), IntToStr(ACode)});
}

// ---- Registry of thread queues --------------------------------------------------------------------------------------

struct TQueueRegistry {
    std::mutex Lock;
    std::unordered_map<uint32_t, std::shared_ptr<TCVNMessageQueue>> Queues;
};

// Never freed, so that threads ending during process exit still find it.
TQueueRegistry& QueueRegistry()
{
    static TQueueRegistry* registry = new TQueueRegistry;
    return *registry;
}

// The calling thread's queue. At the end of the thread it leaves the registry and is closed, so that posts to the
// thread fail from then on and the payloads still waiting are freed.
struct TThreadQueueHolder {
    std::shared_ptr<TCVNMessageQueue> Queue;
    uint32_t ThreadID = 0;

    ~TThreadQueueHolder()
    {
        if (Queue == nullptr)
            return;
        {
            TQueueRegistry& registry = QueueRegistry();
            std::lock_guard<std::mutex> guard(registry.Lock);
            auto it = registry.Queues.find(ThreadID);
            if (it != registry.Queues.end() && it->second == Queue)
                registry.Queues.erase(it);
        }
        Queue->Close();
    }
};

thread_local TThreadQueueHolder CurrentThreadQueue;

} // namespace

// ---- Message queue --------------------------------------------------------------------------------------------------

std::shared_ptr<TCVNMessageQueue> TCVNMessageQueue::ForCurrentThread()
{
    if (CurrentThreadQueue.Queue == nullptr)
        AttachToCurrentThread(std::make_shared<TCVNMessageQueue>());
    return CurrentThreadQueue.Queue;
}

void TCVNMessageQueue::AttachToCurrentThread(std::shared_ptr<TCVNMessageQueue> AQueue)
{
    if (AQueue == nullptr || CurrentThreadQueue.Queue == AQueue)
        return;
    if (CurrentThreadQueue.Queue != nullptr)
        throw Exception(u"The thread already has a message queue");
    const uint32_t threadID = GetCurrentThreadID();
    {
        TQueueRegistry& registry = QueueRegistry();
        std::lock_guard<std::mutex> guard(registry.Lock);
        registry.Queues[threadID] = AQueue;
    }
    CurrentThreadQueue.ThreadID = threadID;
    CurrentThreadQueue.Queue = std::move(AQueue);
}

std::shared_ptr<TCVNMessageQueue> TCVNMessageQueue::FindThreadQueue(uint32_t AThreadID)
{
    TQueueRegistry& registry = QueueRegistry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    auto it = registry.Queues.find(AThreadID);
    return it != registry.Queues.end() ? it->second : nullptr;
}

bool TCVNMessageQueue::PostToThread(uint32_t AThreadID, uint32_t AMessage, uint64_t AWParam, uint64_t ALParam)
{
    std::shared_ptr<TCVNMessageQueue> queue = FindThreadQueue(AThreadID);
    return queue != nullptr && queue->Post(AMessage, AWParam, ALParam);
}

bool TCVNMessageQueue::PostObjectToThread(uint32_t AThreadID, uint32_t AMessage, std::unique_ptr<TCVNObject> APayload,
                                          uint64_t AWParam, uint64_t ALParam)
{
    std::shared_ptr<TCVNMessageQueue> queue = FindThreadQueue(AThreadID);
    return queue != nullptr && queue->PostObject(AMessage, std::move(APayload), AWParam, ALParam);
}

bool TCVNMessageQueue::Enqueue(TEntry AEntry)
{
    // Notified under the lock, so that a reader may free the queue as soon as it has the message.
    std::lock_guard<std::mutex> guard(FLock);
    if (FClosed)
        return false; // the entry and its payload are freed on return, after the lock
    FEntries.push_back(std::move(AEntry));
    FCondition.notify_one();
    return true;
}

bool TCVNMessageQueue::Post(uint32_t AMessage, uint64_t AWParam, uint64_t ALParam)
{
    TEntry entry;
    entry.Message.Message = AMessage;
    entry.Message.WParam = AWParam;
    entry.Message.LParam = ALParam;
    return Enqueue(std::move(entry));
}

bool TCVNMessageQueue::PostObject(uint32_t AMessage, std::unique_ptr<TCVNObject> APayload, uint64_t AWParam,
                                  uint64_t ALParam)
{
    TEntry entry;
    entry.Message.Message = AMessage;
    entry.Message.WParam = AWParam;
    entry.Message.LParam = ALParam;
    entry.Message.Payload = std::move(APayload);
    return Enqueue(std::move(entry));
}

bool TCVNMessageQueue::PostQuit()
{
    TEntry entry;
    entry.Quit = true;
    return Enqueue(std::move(entry));
}

bool TCVNMessageQueue::GetMessage(TCVNMessage& AMessage)
{
    return GetMessage(AMessage, CVNInfinite) == mwMessage;
}

TCVNMessageWait TCVNMessageQueue::GetMessage(TCVNMessage& AMessage, uint32_t ATimeout)
{
    TEntry entry;
    {
        std::unique_lock<std::mutex> guard(FLock);
        auto ready = [this] { return FClosed || !FEntries.empty(); };
        if (ATimeout == CVNInfinite) {
            FCondition.wait(guard, ready);
        } else if (!FCondition.wait_for(guard, std::chrono::milliseconds(ATimeout), ready)) {
            return mwTimeout;
        }
        if (FClosed)
            return mwQuit;
        entry = std::move(FEntries.front());
        FEntries.pop_front();
    }
    if (entry.Quit)
        return mwQuit;
    // The previous content of AMessage (a payload not taken) is freed outside the lock.
    AMessage = std::move(entry.Message);
    return mwMessage;
}

bool TCVNMessageQueue::HasMessage(uint32_t AMessage) const
{
    std::lock_guard<std::mutex> guard(FLock);
    for (const TEntry& entry : FEntries)
        if (!entry.Quit && entry.Message.Message == AMessage)
            return true;
    return false;
}

size_t TCVNMessageQueue::Count() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FEntries.size();
}

void TCVNMessageQueue::Close()
{
    std::deque<TEntry> dropped;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FClosed = true;
        dropped.swap(FEntries);
        FCondition.notify_all();
    }
    // The payloads are freed here, outside the lock, since their destructors may post again.
}

bool TCVNMessageQueue::Closed() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FClosed;
}

// ---- Thread ---------------------------------------------------------------------------------------------------------

namespace {

// The process's own nice value, read once at load time; thread priorities are relative to it.
const int ProcessNice = ::getpriority(PRIO_PROCESS, 0);

int PriorityToNice(TCVNThreadPriority APriority)
{
    static constexpr int Offsets[] = {15, 2, 1, 0, -1, -2, -15};
    int nice = ProcessNice + Offsets[APriority];
    if (nice < -20)
        nice = -20;
    if (nice > 19)
        nice = 19;
    return nice;
}

} // namespace

// Lives on the stack of Start; the new thread signals it once it runs, and touches it no more afterwards.
struct TCVNThread::TStartHandshake {
    std::mutex Lock;
    std::condition_variable Condition;
    bool Done = false;
};

TCVNThread::~TCVNThread()
{
    StopThread();
}

void TCVNThread::Start()
{
    if (FStartCalled)
        RaiseThreadError(EINVAL);
    FStartCalled = true;

    TStartHandshake handshake;
    FStartHandshake = &handshake;
    pthread_attr_t attributes;
    int code = ::pthread_attr_init(&attributes);
    if (code == 0) {
        code = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (code == 0 && FStackSize > 0)
            code = ::pthread_attr_setstacksize(&attributes, std::max<size_t>(FStackSize, PTHREAD_STACK_MIN));
        pthread_t handle;
        if (code == 0)
            code = ::pthread_create(&handle, &attributes, &TCVNThread::ThreadProc, this);
        ::pthread_attr_destroy(&attributes);
    }
    if (code != 0) {
        FStartHandshake = nullptr;
        FStartCalled = false;
        RaiseThreadError(code);
    }
    // From here on the thread may finish and free itself (FreeOnTerminate), so this object is not touched again.
    std::unique_lock<std::mutex> guard(handshake.Lock);
    handshake.Condition.wait(guard, [&handshake] { return handshake.Done; });
}

void* TCVNThread::ThreadProc(void* AParam)
{
    static_cast<TCVNThread*>(AParam)->ThreadMain();
    return nullptr;
}

void TCVNThread::ThreadMain()
{
    FThreadHandle.store(static_cast<uint64_t>(::pthread_self()));
    FThreadID.store(GetCurrentThreadID());
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        FStarted.store(true);
    }
    ApplyPriority(false);
    try {
        ThreadStarting();
    } catch (...) {
        std::lock_guard<std::mutex> guard(FStateLock);
        FFatalException = std::current_exception();
        FTerminated.store(true);
    }
    {
        TStartHandshake* handshake = FStartHandshake;
        FStartHandshake = nullptr;
        std::lock_guard<std::mutex> guard(handshake->Lock);
        handshake->Done = true;
        handshake->Condition.notify_one();
    }

    if (!FTerminated.load()) {
        try {
            Execute();
        } catch (...) {
            std::lock_guard<std::mutex> guard(FStateLock);
            FFatalException = std::current_exception();
        }
    }
    const bool freeOnTerminate = FFreeOnTerminate.load();
    try {
        DoTerminate();
    } catch (...) {
        // A failing OnTerminate handler must not stop the thread from finishing.
    }
    // Once finished, a waiter may let the process exit while this thread is still on its way out.
    ReleaseThreadCryptoState();
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        FFinished.store(true);
        FFinishedCondition.notify_all();
    }
    // Whoever waited may free the object now; only a self-freeing thread touches it again.
    if (freeOnTerminate)
        delete this;
}

void TCVNThread::Terminate()
{
    FTerminated.store(true);
}

int32_t TCVNThread::WaitFor()
{
    std::unique_lock<std::mutex> guard(FStateLock);
    if (!FStarted.load())
        return 0;
    if (!FFinished.load() && FThreadID.load() == GetCurrentThreadID()) {
        guard.unlock();
        RaiseThreadError(EDEADLK);
    }
    FFinishedCondition.wait(guard, [this] { return FFinished.load(); });
    return FReturnValue.load();
}

void TCVNThread::StopThread()
{
    bool running;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        running = FStarted.load() && !FFinished.load();
    }
    if (running) {
        Terminate();
        WaitFor();
    }
}

void TCVNThread::SetPriority(TCVNThreadPriority AValue)
{
    FPriority.store(AValue);
    ApplyPriority(true);
}

void TCVNThread::ApplyPriority(bool ARaise)
{
    std::lock_guard<std::mutex> guard(FStateLock);
    // Only while the thread runs: a finished thread's identifier may already belong to another thread.
    if (!FStarted.load() || FFinished.load())
        return;
    if (::setpriority(PRIO_PROCESS, FThreadID.load(), PriorityToNice(FPriority.load())) == 0)
        return;
    const int code = errno;
    if (code == EPERM || code == EACCES || !ARaise)
        return; // raising a priority needs a privilege; without it the thread keeps the one it has
    RaiseThreadError(code);
}

void TCVNThread::SetOnTerminate(TCVNNotifyEvent AValue)
{
    std::lock_guard<std::mutex> guard(FStateLock);
    FOnTerminate = std::move(AValue);
}

std::exception_ptr TCVNThread::FatalException() const
{
    std::lock_guard<std::mutex> guard(FStateLock);
    return FFatalException;
}

void TCVNThread::DoTerminate()
{
    TCVNNotifyEvent handler;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        handler = FOnTerminate;
    }
    if (handler)
        handler(this);
}
