// Threads of the foundation library: the thread base, per-thread message queues, the thread timer, the asynchronous
// request thread with its progress-message pool, the idle-thread stack and the abort exception.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnlocks.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"

// A handler bound to an object, called with the sender.
using TCVNNotifyEvent = std::function<void(TCVNObject* ASender)>;

// The kernel's identifier of the calling thread (unique among live threads; the main thread's is the process id).
uint32_t GetCurrentThreadID();
// Bytes of native stack left below the caller on the current thread (the stack grows down). Deep recursion checks it
// to fail with an error of its own before the stack runs out.
size_t GetNativeStackLeft();

// ---- Abort exception ------------------------------------------------------------------------------------------------

// Raised to abort an asynchronous request (and a debugged run).
class ECVNAbortException : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void RaiseAbort(const String& AMessage);

// ---- Message queues -------------------------------------------------------------------------------------------------

// One posted message: its number, two 64-bit parameters and optionally an object handed over to the receiver.
struct TCVNMessage {
    uint32_t Message = 0;
    uint64_t WParam = 0;
    uint64_t LParam = 0;
    // Owned by the message; freed with it unless the receiver takes it.
    std::unique_ptr<TCVNObject> Payload;

    // Takes the payload when it is a T; otherwise leaves it and returns nullptr.
    template <typename T>
    std::unique_ptr<T> TakePayload()
    {
        T* object = dynamic_cast<T*>(Payload.get());
        if (object == nullptr)
            return nullptr;
        Payload.release();
        return std::unique_ptr<T>(object);
    }
};

// A pointer carried in a message parameter (borrowed: the parameter does not own it).
inline uint64_t CVNPointerParam(const void* APointer)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(APointer));
}
template <typename T>
T* CVNParamPointer(uint64_t AParam)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(AParam));
}

// What a timed GetMessage found.
enum TCVNMessageWait { mwMessage, mwQuit, mwTimeout };

// A first-in first-out queue of posted messages, read by the thread that owns it and posted to by any thread. It stands
// for a thread's message queue and for the hidden notification windows of other systems. A queue becomes a thread's
// queue through ForCurrentThread or AttachToCurrentThread; other threads then reach it by the thread's identifier
// (PostToThread) until the thread ends, which closes the queue. A queue not attached to a thread is just a channel.
// Lock order: the registry of thread queues before any queue's own lock.
class TCVNMessageQueue {
public:
    TCVNMessageQueue() = default;
    TCVNMessageQueue(const TCVNMessageQueue&) = delete;
    TCVNMessageQueue& operator=(const TCVNMessageQueue&) = delete;

    // The calling thread's queue, created and registered on first use.
    static std::shared_ptr<TCVNMessageQueue> ForCurrentThread();
    // Makes AQueue the calling thread's queue. Raises when the thread already has another one.
    static void AttachToCurrentThread(std::shared_ptr<TCVNMessageQueue> AQueue);
    // The queue of a live thread, or nullptr when the thread has none.
    static std::shared_ptr<TCVNMessageQueue> FindThreadQueue(uint32_t AThreadID);
    // Post to a thread's queue; false when the thread has no queue (or it is closed).
    static bool PostToThread(uint32_t AThreadID, uint32_t AMessage, uint64_t AWParam = 0, uint64_t ALParam = 0);
    static bool PostObjectToThread(uint32_t AThreadID, uint32_t AMessage, std::unique_ptr<TCVNObject> APayload,
                                   uint64_t AWParam = 0, uint64_t ALParam = 0);

    // False when the queue is closed.
    bool Post(uint32_t AMessage, uint64_t AWParam = 0, uint64_t ALParam = 0);
    // Hands APayload to the receiver; when posting fails the payload is freed here.
    bool PostObject(uint32_t AMessage, std::unique_ptr<TCVNObject> APayload, uint64_t AWParam = 0,
                    uint64_t ALParam = 0);
    // Queues the quit message: the GetMessage that reaches it returns false (mwQuit). Messages posted before it are
    // delivered first.
    bool PostQuit();

    // Waits without limit for the next message; false at the quit message or when the queue is closed.
    bool GetMessage(TCVNMessage& AMessage);
    // Waits at most ATimeout milliseconds (0: only looks; CVNInfinite: no limit). A closed queue gives mwQuit.
    TCVNMessageWait GetMessage(TCVNMessage& AMessage, uint32_t ATimeout);
    // Whether a message with this number is waiting; nothing is removed.
    bool HasMessage(uint32_t AMessage) const;
    // Messages waiting, the quit message included.
    size_t Count() const;

    // Posts fail from now on; waiting messages are dropped (their payloads freed) and waiting readers get mwQuit.
    void Close();
    bool Closed() const;

private:
    struct TEntry {
        bool Quit = false;
        TCVNMessage Message;
    };
    mutable std::mutex FLock;
    std::condition_variable FCondition;
    std::deque<TEntry> FEntries;
    bool FClosed = false;

    bool Enqueue(TEntry AEntry);
};

// ---- Thread ---------------------------------------------------------------------------------------------------------

enum TCVNThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The base of every thread of the system. A thread is constructed completely and then started with Start (never from a
// constructor, which would run a half-built object). The thread runs Execute once; an exception that escapes it is
// caught and kept in FatalException, never ending the process. Then, also after an exception, DoTerminate (which calls
// OnTerminate on the thread itself) runs, the thread is marked finished, and it frees itself when FreeOnTerminate was
// set at that point (such a thread must not be waited for nor freed by anyone else).
//
// Destruction terminates and waits for a thread that is still running. A subclass whose Terminate wakes its thread, or
// whose Execute uses the subclass's own members, must call StopThread in its own destructor: by the time the base
// destructor runs, the subclass part is gone.
//
// Priorities are nice values relative to the process's: tpIdle +15 (at most 19), tpLowest +2, tpLower +1, tpNormal 0,
// tpHigher -1, tpHighest -2, tpTimeCritical -15. A new thread runs at tpLower. Raising a priority needs a privilege;
// without it the request is ignored.
class TCVNThread : public TCVNObject {
public:
    TCVNThread() = default;
    ~TCVNThread() override;

    // Starts the operating-system thread and returns once it runs (its ThreadID is known, and ThreadStarting has run).
    // Raises "Thread error: %s (%s)" when the thread cannot be created, and when the thread was started before.
    virtual void Start();
    // Sets the terminated flag; subclasses also wake their thread.
    virtual void Terminate();
    // Waits without limit until the thread has finished and returns its return value (0 when it was never started).
    // Raises "Thread error" when called on the thread itself.
    int32_t WaitFor();

    TCVNThreadPriority Priority() const { return FPriority.load(); }
    // Stores the priority and applies it at once when the thread runs.
    void SetPriority(TCVNThreadPriority AValue);

    uint64_t ThreadHandle() const { return FThreadHandle.load(); }
    uint32_t ThreadID() const { return FThreadID.load(); }
    bool Terminated() const { return FTerminated.load(); }
    bool Started() const { return FStarted.load(); }
    bool Finished() const { return FFinished.load(); }
    bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
    void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate.store(AValue); }
    // Set it before Start; it is called on the thread itself.
    void SetOnTerminate(TCVNNotifyEvent AValue);
    // The native stack size of the thread in bytes (0: the system's default); set it before Start.
    size_t StackSize() const { return FStackSize; }
    void SetStackSize(size_t AValue) { FStackSize = AValue; }
    int32_t ReturnValue() const { return FReturnValue.load(); }
    // The exception that escaped Execute, if any (read it after WaitFor).
    std::exception_ptr FatalException() const;

protected:
    virtual void Execute() = 0;
    // Calls OnTerminate with the thread as sender, on the thread itself.
    virtual void DoTerminate();
    // Runs on the new thread before Start returns (and before Execute).
    virtual void ThreadStarting() {}
    void SetReturnValue(int32_t AValue) { FReturnValue.store(AValue); }
    // When the thread was started and has not finished: Terminate (with this class's override) and WaitFor.
    void StopThread();

private:
    struct TStartHandshake;

    std::atomic<uint64_t> FThreadHandle{0};
    std::atomic<uint32_t> FThreadID{0};
    std::atomic<TCVNThreadPriority> FPriority{tpLower};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<int32_t> FReturnValue{0};
    bool FStartCalled = false; // only the starting thread reads it
    size_t FStackSize = 0;     // only the starting thread reads it

    // Guards the finished state (with its condition), applying the priority, OnTerminate and FFatalException.
    mutable std::mutex FStateLock;
    std::condition_variable FFinishedCondition;
    TCVNNotifyEvent FOnTerminate;
    std::exception_ptr FFatalException;
    TStartHandshake* FStartHandshake = nullptr;

    static void* ThreadProc(void* AParam);
    void ThreadMain();
    void ApplyPriority(bool ARaise);
};

// Creates a thread object with its arguments and starts it.
template <typename T, typename... TArgs>
std::unique_ptr<T> StartNewThread(TArgs&&... AArgs)
{
    auto thread = std::make_unique<T>(std::forward<TArgs>(AArgs)...);
    thread->Start();
    return thread;
}

// ---- Thread timer ---------------------------------------------------------------------------------------------------

class TCVNThreadTimer;

// The thread of a TCVNThreadTimer: waits Interval per tick while the timer is enabled, without limit while it is not;
// every wake-up (a change of Enabled, Interval or OnTimer) restarts the wait.
class TCVNTimerThread : public TCVNThread {
public:
    explicit TCVNTimerThread(TCVNThreadTimer* ATimer) : FTimer(ATimer) {}
    ~TCVNTimerThread() override;

    void Terminate() override;
    TCVNThreadTimer* Timer() const { return FTimer; }
    // Restarts the current wait.
    void Wake() { FEvent.Signal(); }

protected:
    void Execute() override;

private:
    TCVNEvent FEvent;
    TCVNThreadTimer* FTimer;
};

// A timer whose OnTimer runs on a thread of its own. Interval in milliseconds (default 1000), disabled at first. The
// next interval starts when the handler returns (ticks do not catch up). An exception escaping OnTimer is dropped and
// the timer keeps ticking.
class TCVNThreadTimer : public TCVNObject {
public:
    TCVNThreadTimer();
    // Stops the thread and waits for it (and so for a tick in progress).
    ~TCVNThreadTimer() override;

    bool Enabled() const { return FEnabled.load(); }
    // A change wakes the thread; setting the current value does nothing.
    void SetEnabled(bool AValue);
    uint32_t Interval() const { return FInterval.load(); }
    void SetInterval(uint32_t AValue);
    // Stores the handler and always wakes the thread.
    void SetOnTimer(TCVNNotifyEvent AValue);
    TCVNTimerThread* Thread() const { return FThread.get(); }

private:
    friend class TCVNTimerThread;
    std::atomic<uint32_t> FInterval{1000};
    std::atomic<bool> FEnabled{false};
    std::mutex FHandlerLock;
    TCVNNotifyEvent FOnTimer;
    std::unique_ptr<TCVNTimerThread> FThread; // last: started once the fields above exist

    TCVNNotifyEvent OnTimerHandler();
};

// ---- Thread messages and their pool ---------------------------------------------------------------------------------

// A progress message of an asynchronous thread; subclasses add their payload.
class TCVNThreadMessage : public TCVNObject {
public:
    TCVNThread* Thread() const { return FThread; }
    void SetThread(TCVNThread* AValue) { FThread = AValue; }
    uint32_t ID() const { return FID; }
    void SetID(uint32_t AValue) { FID = AValue; }
    const String& Text() const { return FText; }
    void SetText(String AValue) { FText = std::move(AValue); }

private:
    TCVNThread* FThread = nullptr; // borrowed: the sending thread
    uint32_t FID = 0;
    String FText;
};

// Recycles thread messages. Safe to use from any thread.
class TCVNThreadMessagePool : public TCVNObject {
public:
    explicit TCVNThreadMessagePool(int32_t AMaxSize) : FMaxSize(AMaxSize) {}

    // A recycled message, or a new one from CreateMessage when none is left.
    std::unique_ptr<TCVNThreadMessage> GetMessage();
    // Keeps the message while the pool holds fewer than MaxSize, else frees it.
    void PutMessage(std::unique_ptr<TCVNThreadMessage> AMessage);
    int32_t Count() const;
    int32_t MaxSize() const { return FMaxSize; }

protected:
    // The message factory; subclasses create their own message class.
    virtual std::unique_ptr<TCVNThreadMessage> CreateMessage();

private:
    int32_t FMaxSize;
    std::vector<std::unique_ptr<TCVNThreadMessage>> FMessages;
    mutable TCVNCriticalSection FMessageSection;
};

// ---- Asynchronous thread --------------------------------------------------------------------------------------------

// Requests to the asynchronous thread (its own queue).
constexpr uint32_t CVN_ASYNC_RUN = 0x0800;
constexpr uint32_t CVN_ASYNC_ABORT = 0x0801;
// Notifications to the owner: WParam is the thread object (for progress, the TCVNThreadMessage, which is also the
// payload), LParam 0.
constexpr uint32_t CVN_ASYNC_STARTED = 0x0C00;
constexpr uint32_t CVN_ASYNC_COMPLETED = 0x0C01;
constexpr uint32_t CVN_ASYNC_ABORTED = 0x0C02;
constexpr uint32_t CVN_ASYNC_FAILED = 0x0C03;
constexpr uint32_t CVN_ASYNC_PROGRESS = 0x0C04;

// A thread that runs one request (Process) each time it is asked (Run) and reports start, completion, abort, failure
// and progress to its owner as posted messages. The owner is a thread identifier (its queue is looked up at each post)
// or a queue; 0 and nullptr mean no owner, and then nothing is posted. The owner reads its queue to receive them.
// The thread's own queue exists from construction, so Run may be called before Start.
class TCVNAsyncThread : public TCVNThread {
public:
    explicit TCVNAsyncThread(uint32_t AOwnerThreadID = 0);
    explicit TCVNAsyncThread(std::shared_ptr<TCVNMessageQueue> AOwnerQueue);
    ~TCVNAsyncThread() override;

    // Asks for one request; requests run one after the other in posting order. False once the thread has ended.
    virtual bool Run();
    // Asks the running request to stop at its next CheckAbort. An abort that arrives while idle is discarded.
    virtual bool Abort();
    // Sets the flag and aborts (which also wakes the message loop).
    void Terminate() override;

    // Raises ECVNAbortException "Thread %s terminated" when an abort is waiting; for Process to call at checkpoints.
    void CheckAbort();
    // Posts a progress message to the owner, who takes it over (it is freed here when there is no owner to take it).
    void Notify(std::unique_ptr<TCVNThreadMessage> AMessage);

    bool Running() const { return FRunning.load(); }
    // The exception of the last failed request, kept until ReleaseException.
    std::exception_ptr LastException() const;
    // Its message (what() for exceptions that are not ours); empty when none is kept.
    String LastExceptionMessage() const;
    void ReleaseException();
    const std::shared_ptr<TCVNMessageQueue>& Queue() const { return FQueue; }

protected:
    void Execute() override;
    void ThreadStarting() override;
    virtual void DoStart();
    virtual void DoComplete();
    virtual void DoAbort();
    virtual void DoError();
    virtual void DoNotify(std::unique_ptr<TCVNThreadMessage> AMessage);
    // The request's work; empty here.
    virtual void Process() {}
    bool PostToOwner(uint32_t AMessage, uint64_t AWParam);

private:
    uint32_t FOwnerThreadID = 0;
    std::shared_ptr<TCVNMessageQueue> FOwnerQueue;
    std::shared_ptr<TCVNMessageQueue> FQueue;
    std::atomic<bool> FRunning{false};
    mutable std::mutex FExceptionLock;
    std::exception_ptr FLastException;

    void RunRequest();
};

// ---- Idle thread stack ----------------------------------------------------------------------------------------------

// The locked stack of idle threads of a thread cache. The stack owns the threads it holds; Pop hands one back.
class TCVNThreadStack : public TCVNObject {
public:
    TCVNThreadStack() = default;
    ~TCVNThreadStack() override;

    void Push(TCVNThread* AValue);
    // The top thread, or nullptr when empty.
    TCVNThread* Pop();
    int32_t Count() const;
    // Takes every thread out under the lock, then (outside it, so that ending threads may still use the stack)
    // terminates them all, waits for each and frees it.
    void Clear();

private:
    mutable TCVNCriticalSection FSection;
    std::vector<TCVNThread*> FStack; // owned
};
