// Threads: message queues, the thread base, the thread timer, the asynchronous thread, the message pool and the idle
// thread stack.
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/cvncrypto.h"
#include "foundation/cvnthread.h"

namespace {

using namespace std::chrono_literals;

// Generous: the tests run on loaded machines and under sanitizers.
constexpr uint32_t LongWait = 30000;

// Counts its live instances, so that tests see what was freed.
class TTracked : public TCVNObject {
public:
    static inline std::atomic<int> Live{0};
    TTracked() { ++Live; }
    ~TTracked() override { --Live; }
};

class TTrackedMessage : public TCVNThreadMessage {
public:
    static inline std::atomic<int> Live{0};
    TTrackedMessage() { ++Live; }
    ~TTrackedMessage() override { --Live; }
};

// The next message of a queue; fails the test when none comes.
TCVNMessage NextMessage(TCVNMessageQueue& AQueue)
{
    TCVNMessage message;
    EXPECT_EQ(AQueue.GetMessage(message, LongWait), mwMessage);
    return message;
}

std::vector<uint32_t> NextMessageIDs(TCVNMessageQueue& AQueue, size_t ACount)
{
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < ACount; ++i)
        ids.push_back(NextMessage(AQueue).Message);
    return ids;
}

void Drain(TCVNMessageQueue& AQueue)
{
    TCVNMessage message;
    while (AQueue.GetMessage(message, 0) != mwTimeout) {
    }
}

} // namespace

// ---- Message queues -------------------------------------------------------------------------------------------------

TEST(CVNMessageQueue, FifoPeekTimeoutAndQuit)
{
    TCVNMessageQueue queue;
    TCVNMessage message;
    EXPECT_EQ(queue.GetMessage(message, 0), mwTimeout);
    EXPECT_EQ(queue.GetMessage(message, 30), mwTimeout);

    EXPECT_TRUE(queue.Post(1, 10, 100));
    EXPECT_TRUE(queue.Post(2, 20, 200));
    EXPECT_TRUE(queue.PostQuit());
    EXPECT_TRUE(queue.Post(3));
    EXPECT_TRUE(queue.HasMessage(2)); // looked at, not removed
    EXPECT_FALSE(queue.HasMessage(4));
    EXPECT_EQ(queue.Count(), 4u);

    ASSERT_TRUE(queue.GetMessage(message));
    EXPECT_EQ(message.Message, 1u);
    EXPECT_EQ(message.WParam, 10u);
    EXPECT_EQ(message.LParam, 100u);
    ASSERT_EQ(queue.GetMessage(message, 0), mwMessage);
    EXPECT_EQ(message.Message, 2u);
    EXPECT_EQ(message.LParam, 200u);
    EXPECT_FALSE(queue.GetMessage(message)); // the quit message, after what was posted before it
    ASSERT_TRUE(queue.GetMessage(message));  // and only once
    EXPECT_EQ(message.Message, 3u);
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(CVNMessageQueue, PayloadsNotTakenAreFreed)
{
    TTracked::Live = 0;
    {
        TCVNMessageQueue queue;
        EXPECT_TRUE(queue.PostObject(7, std::make_unique<TTracked>()));
        EXPECT_TRUE(queue.PostObject(8, std::make_unique<TTracked>()));
        EXPECT_EQ(TTracked::Live, 2);

        TCVNMessage message;
        ASSERT_TRUE(queue.GetMessage(message));
        EXPECT_EQ(message.TakePayload<TTrackedMessage>(), nullptr); // wrong class: left in place
        std::unique_ptr<TTracked> payload = message.TakePayload<TTracked>();
        ASSERT_NE(payload, nullptr);
        payload.reset();
        EXPECT_EQ(TTracked::Live, 1);
    } // the queue goes with a payload still waiting
    EXPECT_EQ(TTracked::Live, 0);

    TCVNMessageQueue queue;
    EXPECT_TRUE(queue.PostObject(7, std::make_unique<TTracked>()));
    queue.Close();
    EXPECT_EQ(TTracked::Live, 0);
    EXPECT_FALSE(queue.PostObject(7, std::make_unique<TTracked>())); // refused and freed
    EXPECT_FALSE(queue.Post(1));
    EXPECT_EQ(TTracked::Live, 0);
    TCVNMessage message;
    EXPECT_EQ(queue.GetMessage(message, 0), mwQuit);
}

TEST(CVNMessageQueue, ThreadQueuesAreReachedByThreadIDWhileTheThreadLives)
{
    std::promise<uint32_t> idPromise;
    std::promise<uint64_t> received;
    std::promise<void> mayEnd;
    std::shared_future<void> mayEndFuture = mayEnd.get_future().share();
    std::thread worker([&] {
        std::shared_ptr<TCVNMessageQueue> queue = TCVNMessageQueue::ForCurrentThread();
        EXPECT_EQ(TCVNMessageQueue::ForCurrentThread(), queue);
        idPromise.set_value(GetCurrentThreadID());
        TCVNMessage message;
        received.set_value(queue->GetMessage(message, LongWait) == mwMessage ? message.WParam : 0);
        mayEndFuture.wait();
    });
    const uint32_t id = idPromise.get_future().get();
    EXPECT_NE(id, GetCurrentThreadID());
    EXPECT_TRUE(TCVNMessageQueue::PostToThread(id, 0x0400, 42));
    EXPECT_EQ(received.get_future().get(), 42u);
    mayEnd.set_value();
    worker.join();
    // The thread ended: its queue left the registry.
    EXPECT_EQ(TCVNMessageQueue::FindThreadQueue(id), nullptr);
    EXPECT_FALSE(TCVNMessageQueue::PostToThread(id, 0x0400));

    // A live thread that never asked for a queue has none.
    std::promise<uint32_t> plainID;
    std::promise<void> plainEnd;
    std::thread plain([&] {
        plainID.set_value(GetCurrentThreadID());
        plainEnd.get_future().wait();
    });
    const uint32_t plainThreadID = plainID.get_future().get();
    TTracked::Live = 0;
    EXPECT_FALSE(TCVNMessageQueue::PostToThread(plainThreadID, 0x0400));
    EXPECT_FALSE(TCVNMessageQueue::PostObjectToThread(plainThreadID, 0x0400, std::make_unique<TTracked>()));
    EXPECT_EQ(TTracked::Live, 0);
    plainEnd.set_value();
    plain.join();
}

TEST(CVNMessageQueue, CloseReleasesAWaitingReader)
{
    TCVNMessageQueue queue;
    std::promise<bool> result;
    std::thread reader([&] {
        TCVNMessage message;
        result.set_value(queue.GetMessage(message));
    });
    std::this_thread::sleep_for(20ms);
    queue.Close();
    EXPECT_FALSE(result.get_future().get());
    reader.join();
}

// ---- Thread base ----------------------------------------------------------------------------------------------------

namespace {

// Runs until terminated; counts Terminate calls and notes where Execute and OnTerminate ran.
class TLoopThread : public TCVNThread {
public:
    std::atomic<int>* TerminateCalls = nullptr;
    std::atomic<bool>* ExecuteEnded = nullptr;
    bool EndAtOnce = false;
    std::atomic<uint32_t> ExecuteThreadID{0};
    TCVNEvent Entered; // signalled when Execute begins (a thread terminated before that skips Execute)

    ~TLoopThread() override { StopThread(); }
    void Terminate() override
    {
        if (TerminateCalls != nullptr)
            ++*TerminateCalls;
        TCVNThread::Terminate();
        FWake.Signal();
    }

protected:
    void Execute() override
    {
        ExecuteThreadID = GetCurrentThreadID();
        Entered.Signal();
        while (!EndAtOnce && !Terminated())
            FWake.WaitFor(LongWait);
        SetReturnValue(7);
        if (ExecuteEnded != nullptr)
            *ExecuteEnded = true;
    }

private:
    TCVNEvent FWake;
};

// Raises from Execute; signals its destruction.
class TThrowingThread : public TCVNThread {
public:
    TCVNEvent* Destroyed = nullptr;
    bool ThrowForeign = false;
    ~TThrowingThread() override
    {
        if (Destroyed != nullptr)
            Destroyed->Signal();
    }

protected:
    void Execute() override
    {
        if (ThrowForeign)
            throw 42;
        throw Exception(u"Execute failed");
    }
};

} // namespace

TEST(CVNThread, StartRunsExecuteAndOnTerminateOnTheThreadItself)
{
    std::atomic<int> terminateCalls{0};
    std::atomic<bool> executeEnded{false};
    std::atomic<uint32_t> onTerminateThreadID{0};
    TCVNObject* onTerminateSender = nullptr;

    TLoopThread thread;
    thread.TerminateCalls = &terminateCalls;
    thread.ExecuteEnded = &executeEnded;
    thread.SetOnTerminate([&](TCVNObject* ASender) {
        onTerminateSender = ASender;
        onTerminateThreadID = GetCurrentThreadID();
    });
    EXPECT_EQ(thread.WaitFor(), 0); // never started: nothing to wait for
    EXPECT_FALSE(thread.Started());

    thread.Start();
    EXPECT_TRUE(thread.Started());
    EXPECT_NE(thread.ThreadID(), 0u);
    EXPECT_NE(thread.ThreadID(), GetCurrentThreadID());
    EXPECT_FALSE(thread.Finished());
    EXPECT_THROW(thread.Start(), Exception);

    ASSERT_TRUE(thread.Entered.WaitFor(LongWait));
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_EQ(thread.WaitFor(), 7); // again, once finished
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(executeEnded);
    EXPECT_EQ(thread.ExecuteThreadID.load(), thread.ThreadID());
    EXPECT_EQ(onTerminateThreadID.load(), thread.ThreadID());
    EXPECT_EQ(onTerminateSender, &thread);
    EXPECT_EQ(thread.FatalException(), nullptr);
}

TEST(CVNThread, TerminatedBeforeStartSkipsExecuteButStillTerminates)
{
    std::atomic<bool> onTerminate{false};
    TLoopThread thread;
    thread.SetOnTerminate([&](TCVNObject*) { onTerminate = true; });
    thread.Terminate();
    thread.Start();
    EXPECT_EQ(thread.WaitFor(), 0);
    EXPECT_EQ(thread.ExecuteThreadID.load(), 0u);
    EXPECT_TRUE(onTerminate);
}

// An exception escaping Execute neither ends the process nor stops the termination steps; a self-freeing thread is
// still freed (LeakSanitizer checks the rest at exit).
TEST(CVNThread, ThrowingExecuteStillTerminatesAndFreesItself)
{
    for (bool foreign : {false, true}) {
        TCVNEvent destroyed;
        std::atomic<bool> onTerminate{false};
        auto* thread = new TThrowingThread;
        thread->ThrowForeign = foreign;
        thread->Destroyed = &destroyed;
        thread->SetOnTerminate([&](TCVNObject*) { onTerminate = true; });
        thread->SetFreeOnTerminate(true);
        thread->Start(); // the thread owns itself from here
        EXPECT_TRUE(destroyed.WaitFor(LongWait)) << "foreign=" << foreign;
        EXPECT_TRUE(onTerminate);
    }

    TThrowingThread kept;
    kept.Start();
    kept.WaitFor();
    std::exception_ptr fatal = kept.FatalException();
    ASSERT_NE(fatal, nullptr);
    try {
        std::rethrow_exception(fatal);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Execute failed");
    }
}

TEST(CVNThread, DestroyingARunningThreadTerminatesAndWaitsAFinishedOneIsLeftAlone)
{
    std::atomic<int> terminateCalls{0};
    std::atomic<bool> executeEnded{false};
    auto running = std::make_unique<TLoopThread>();
    running->TerminateCalls = &terminateCalls;
    running->ExecuteEnded = &executeEnded;
    running->Start();
    ASSERT_TRUE(running->Entered.WaitFor(LongWait));
    running.reset();
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_TRUE(executeEnded); // Execute was over before the object went

    terminateCalls = 0;
    auto finished = std::make_unique<TLoopThread>();
    finished->TerminateCalls = &terminateCalls;
    finished->EndAtOnce = true;
    finished->Start();
    EXPECT_EQ(finished->WaitFor(), 7);
    finished.reset();
    EXPECT_EQ(terminateCalls, 0);
}

TEST(CVNThread, WaitForOnItselfRaisesInsteadOfDeadlocking)
{
    class TSelfWait : public TCVNThread {
    public:
        std::atomic<bool> Raised{false};

    protected:
        void Execute() override
        {
            try {
                WaitFor();
            } catch (const Exception& e) {
                Raised = e.Message().starts_with(u"Thread error: ");
            }
        }
    } thread;
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.Raised);
}

namespace {

// Holds the thread in its exit (thread-local objects end before the thread's other per-thread data is freed).
struct TSlowThreadExit {
    ~TSlowThreadExit() { std::this_thread::sleep_for(300ms); }
};

class TCryptoThread : public TCVNThread {
protected:
    void Execute() override
    {
        static thread_local TSlowThreadExit slowExit;
        (void)&slowExit;
        GetCryptoErrorMessage(); // gives the thread an OpenSSL error queue
    }
};

// The thread is finished for its waiter, who lets OpenSSL clean up (as exit does) while the thread is still on its
// way out; LeakSanitizer reports OpenSSL's state of the thread at exit unless the thread freed it itself.
void CleanUpCryptoWhileAFinishedThreadExits()
{
    TCryptoThread thread;
    thread.Start();
    thread.WaitFor();
    OPENSSL_cleanup();
    std::this_thread::sleep_for(600ms);
    std::exit(0);
}

} // namespace

TEST(CVNThreadDeathTest, AFinishedThreadHasFreedItsCryptoState)
{
    EXPECT_EXIT(CleanUpCryptoWhileAFinishedThreadExits(), ::testing::ExitedWithCode(0), "");
}

TEST(CVNThread, PriorityStartsBelowNormalAndMapsToNiceValues)
{
    const int processNice = ::getpriority(PRIO_PROCESS, 0);
    auto expected = [processNice](int AOffset) { return std::clamp(processNice + AOffset, -20, 19); };

    TLoopThread thread;
    EXPECT_EQ(thread.Priority(), tpLower);
    thread.Start();
    const id_t tid = thread.ThreadID();
    EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), expected(1));

    thread.SetPriority(tpIdle); // lowering never needs a privilege
    EXPECT_EQ(::getpriority(PRIO_PROCESS, tid), expected(15));
    EXPECT_NO_THROW(thread.SetPriority(tpTimeCritical)); // refused without a privilege, which is not an error
    EXPECT_EQ(thread.Priority(), tpTimeCritical);
    thread.Terminate();
    thread.WaitFor();
    EXPECT_NO_THROW(thread.SetPriority(tpNormal)); // finished: only stored
}

// ---- Thread timer ---------------------------------------------------------------------------------------------------

// Several timers run side by side for one window; a driver changes their settings about every 100 ms. The bounds are
// generous: only a missing behaviour, not a slow machine, can break them.
TEST(CVNThreadTimer, TicksWithinAWindow)
{
    struct TCase {
        const char* Name;
        uint32_t Interval;
        bool Enable;
        bool Throws;
        std::function<void(TCVNThreadTimer&, int64_t AElapsed, int AStep)> Drive;
        int MinTicks;
        int MaxTicks;
    };
    const std::vector<TCase> cases = {
        {"never enabled", 20, false, false, nullptr, 0, 0},
        {"enabled for the window", 100, true, false, nullptr, 5, 32},
        {"disabled before its tick was due", 2000, true, false,
         [](TCVNThreadTimer& ATimer, int64_t AElapsed, int) {
             if (AElapsed >= 200)
                 ATimer.SetEnabled(false);
         },
         0, 0},
        {"interval set to its current value keeps running", 1000, true, false,
         [](TCVNThreadTimer& ATimer, int64_t, int) { ATimer.SetInterval(1000); }, 1, 4},
        {"interval changed keeps restarting", 1500, true, false,
         [](TCVNThreadTimer& ATimer, int64_t, int AStep) { ATimer.SetInterval(AStep % 2 == 0 ? 1500 : 1501); }, 0,
         0},
        {"handler that raises keeps ticking", 100, true, true, nullptr, 5, 32},
    };

    std::vector<std::unique_ptr<std::atomic<int>>> ticks;
    std::vector<std::unique_ptr<TCVNThreadTimer>> timers;
    for (const TCase& c : cases) {
        ticks.push_back(std::make_unique<std::atomic<int>>(0));
        auto timer = std::make_unique<TCVNThreadTimer>();
        EXPECT_EQ(timer->Interval(), 1000u);
        EXPECT_FALSE(timer->Enabled());
        std::atomic<int>* counter = ticks.back().get();
        TCVNThreadTimer* self = timer.get();
        const bool throws = c.Throws;
        timer->SetOnTimer([counter, self, throws](TCVNObject* ASender) {
            EXPECT_EQ(ASender, self);
            ++*counter;
            if (throws)
                throw Exception(u"tick failed");
        });
        timer->SetInterval(c.Interval);
        timers.push_back(std::move(timer));
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < cases.size(); ++i)
        timers[i]->SetEnabled(cases[i].Enable);
    for (int step = 0;; ++step) {
        std::this_thread::sleep_for(100ms);
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= 3000)
            break;
        for (size_t i = 0; i < cases.size(); ++i)
            if (cases[i].Drive)
                cases[i].Drive(*timers[i], elapsed, step);
    }
    for (auto& timer : timers)
        timer->SetEnabled(false);
    timers.clear(); // waits for any tick in progress

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_GE(*ticks[i], cases[i].MinTicks);
        EXPECT_LE(*ticks[i], cases[i].MaxTicks);
    }
}

// ---- Thread-message pool --------------------------------------------------------------------------------------------

namespace {

class TTrackedMessagePool : public TCVNThreadMessagePool {
public:
    using TCVNThreadMessagePool::TCVNThreadMessagePool;

protected:
    std::unique_ptr<TCVNThreadMessage> CreateMessage() override { return std::make_unique<TTrackedMessage>(); }
};

} // namespace

TEST(CVNThreadMessagePool, RecyclesUpToItsMaximum)
{
    TTrackedMessage::Live = 0;
    {
        TTrackedMessagePool pool(2);
        std::unique_ptr<TCVNThreadMessage> a = pool.GetMessage();
        std::unique_ptr<TCVNThreadMessage> b = pool.GetMessage();
        std::unique_ptr<TCVNThreadMessage> c = pool.GetMessage();
        EXPECT_NE(dynamic_cast<TTrackedMessage*>(a.get()), nullptr); // the subclass's factory
        EXPECT_EQ(TTrackedMessage::Live, 3);
        TCVNThreadMessage* kept = b.get();
        pool.PutMessage(std::move(a));
        pool.PutMessage(std::move(b));
        pool.PutMessage(std::move(c)); // the pool is full: freed
        EXPECT_EQ(pool.Count(), 2);
        EXPECT_EQ(TTrackedMessage::Live, 2);

        std::unique_ptr<TCVNThreadMessage> again = pool.GetMessage();
        EXPECT_EQ(again.get(), kept); // recycled, last in first out
        EXPECT_EQ(pool.Count(), 1);
        EXPECT_EQ(TTrackedMessage::Live, 2);
    }
    EXPECT_EQ(TTrackedMessage::Live, 0);
}

// ---- Asynchronous thread --------------------------------------------------------------------------------------------

namespace {

// An asynchronous thread whose request is given by the test.
class TScriptedAsyncThread : public TCVNAsyncThread {
public:
    using TCVNAsyncThread::TCVNAsyncThread;
    std::function<void(TScriptedAsyncThread&)> Script;

    ~TScriptedAsyncThread() override { StopThread(); }

protected:
    void Process() override
    {
        if (Script)
            Script(*this);
    }
};

// Checks for an abort about every millisecond, for at most LongWait.
void WaitForAbort(TCVNAsyncThread& AThread)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(LongWait)) {
        AThread.CheckAbort();
        std::this_thread::sleep_for(1ms);
    }
}

} // namespace

TEST(CVNAsyncThread, RunReportsStartProgressAndCompletion)
{
    auto owner = std::make_shared<TCVNMessageQueue>();
    TCVNThreadMessagePool pool(4);
    TScriptedAsyncThread thread(owner);
    thread.Script = [&pool](TScriptedAsyncThread& AThread) {
        AThread.CheckAbort(); // nothing pending: no effect
        std::unique_ptr<TCVNThreadMessage> progress = pool.GetMessage();
        progress->SetThread(&AThread);
        progress->SetID(2);
        progress->SetText(u"half way");
        AThread.Notify(std::move(progress));
    };
    EXPECT_TRUE(thread.Run()); // before Start: it waits in the thread's queue
    thread.Start();

    TCVNMessage started = NextMessage(*owner);
    EXPECT_EQ(started.Message, CVN_ASYNC_STARTED);
    EXPECT_EQ(CVNParamPointer<TCVNAsyncThread>(started.WParam), &thread);
    EXPECT_EQ(started.LParam, 0u);

    TCVNMessage progress = NextMessage(*owner);
    ASSERT_EQ(progress.Message, CVN_ASYNC_PROGRESS);
    std::unique_ptr<TCVNThreadMessage> payload = progress.TakePayload<TCVNThreadMessage>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(CVNParamPointer<TCVNThreadMessage>(progress.WParam), payload.get());
    EXPECT_EQ(payload->Thread(), &thread);
    EXPECT_EQ(payload->ID(), 2u);
    EXPECT_EQ(payload->Text(), u"half way");
    pool.PutMessage(std::move(payload)); // the receiver disposes of it

    TCVNMessage completed = NextMessage(*owner);
    EXPECT_EQ(completed.Message, CVN_ASYNC_COMPLETED);
    EXPECT_EQ(CVNParamPointer<TCVNAsyncThread>(completed.WParam), &thread);
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(thread.LastException(), nullptr);
    EXPECT_EQ(pool.Count(), 1);
}

// An abort that arrives while the thread is idle is discarded: the request after it runs to its end.
TEST(CVNAsyncThread, AbortWhileIdleIsDiscarded)
{
    auto owner = std::make_shared<TCVNMessageQueue>();
    TScriptedAsyncThread thread(owner);
    thread.Script = [](TScriptedAsyncThread& AThread) { AThread.CheckAbort(); };
    thread.Start();
    EXPECT_TRUE(thread.Abort());
    EXPECT_TRUE(thread.Run());
    EXPECT_EQ(NextMessageIDs(*owner, 2), (std::vector<uint32_t>{CVN_ASYNC_STARTED, CVN_ASYNC_COMPLETED}));
}

TEST(CVNAsyncThread, AbortOfARunningRequestReportsAbortedNotFailed)
{
    auto owner = std::make_shared<TCVNMessageQueue>();
    std::mutex lock;
    String abortMessage;
    TScriptedAsyncThread thread(owner);
    thread.Script = [&](TScriptedAsyncThread& AThread) {
        try {
            WaitForAbort(AThread);
        } catch (const ECVNAbortException& e) {
            std::lock_guard<std::mutex> guard(lock);
            abortMessage = e.Message();
            throw;
        }
    };
    thread.Start();
    EXPECT_TRUE(thread.Run());
    EXPECT_EQ(NextMessage(*owner).Message, CVN_ASYNC_STARTED);
    EXPECT_TRUE(thread.Running());
    EXPECT_TRUE(thread.Abort());
    EXPECT_EQ(NextMessage(*owner).Message, CVN_ASYNC_ABORTED);
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(thread.LastException(), nullptr);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(abortMessage, u"Thread " + IntToStr(thread.ThreadID()) + u" terminated");
}

TEST(CVNAsyncThread, FailureKeepsTheExceptionUntilReleased)
{
    auto owner = std::make_shared<TCVNMessageQueue>();
    std::atomic<bool> fail{true};
    TScriptedAsyncThread thread(owner);
    thread.Script = [&fail](TScriptedAsyncThread&) {
        if (fail)
            throw Exception(u"Request failed");
    };
    thread.Start();
    EXPECT_TRUE(thread.Run());
    EXPECT_EQ(NextMessageIDs(*owner, 2), (std::vector<uint32_t>{CVN_ASYNC_STARTED, CVN_ASYNC_FAILED}));
    EXPECT_FALSE(thread.Running());
    ASSERT_NE(thread.LastException(), nullptr);
    EXPECT_EQ(thread.LastExceptionMessage(), u"Request failed");

    // The thread lives on: the next request completes, and the kept exception waits for its release.
    fail = false;
    EXPECT_TRUE(thread.Run());
    EXPECT_EQ(NextMessageIDs(*owner, 2), (std::vector<uint32_t>{CVN_ASYNC_STARTED, CVN_ASYNC_COMPLETED}));
    EXPECT_EQ(thread.LastExceptionMessage(), u"Request failed");
    thread.ReleaseException();
    EXPECT_EQ(thread.LastException(), nullptr);
    EXPECT_EQ(thread.LastExceptionMessage(), u"");
}

TEST(CVNAsyncThread, RunPostedTwiceRunsTwiceInOrder)
{
    auto owner = std::make_shared<TCVNMessageQueue>();
    TCVNEvent gate;
    std::mutex lock;
    std::vector<int> runs;
    TScriptedAsyncThread thread(owner);
    thread.Script = [&](TScriptedAsyncThread&) {
        size_t number;
        {
            std::lock_guard<std::mutex> guard(lock);
            runs.push_back(static_cast<int>(runs.size()) + 1);
            number = runs.size();
        }
        if (number == 1)
            gate.WaitFor(LongWait); // the second Run is posted while the first request runs
    };
    thread.Start();
    EXPECT_TRUE(thread.Run());
    EXPECT_EQ(NextMessage(*owner).Message, CVN_ASYNC_STARTED);
    EXPECT_TRUE(thread.Run());
    gate.Signal();
    EXPECT_EQ(NextMessageIDs(*owner, 3),
              (std::vector<uint32_t>{CVN_ASYNC_COMPLETED, CVN_ASYNC_STARTED, CVN_ASYNC_COMPLETED}));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(runs, (std::vector<int>{1, 2}));
}

// The owner given as a thread identifier: the notifications reach that thread's queue (here the test's own thread),
// and the asynchronous thread's queue is reached by its identifier too.
TEST(CVNAsyncThread, OwnerThreadAndThreadQueueByIdentifier)
{
    std::shared_ptr<TCVNMessageQueue> mine = TCVNMessageQueue::ForCurrentThread();
    Drain(*mine);
    std::unique_ptr<TScriptedAsyncThread> thread = StartNewThread<TScriptedAsyncThread>(GetCurrentThreadID());
    EXPECT_EQ(TCVNMessageQueue::FindThreadQueue(thread->ThreadID()), thread->Queue());
    EXPECT_TRUE(TCVNMessageQueue::PostToThread(thread->ThreadID(), CVN_ASYNC_RUN));
    TCVNMessage started = NextMessage(*mine);
    EXPECT_EQ(started.Message, CVN_ASYNC_STARTED);
    EXPECT_EQ(CVNParamPointer<TCVNAsyncThread>(started.WParam), thread.get());
    EXPECT_EQ(NextMessage(*mine).Message, CVN_ASYNC_COMPLETED);

    // Once the thread has ended, requests fail instead of waiting for ever.
    thread->Terminate();
    thread->WaitFor();
    EXPECT_FALSE(thread->Run());
    EXPECT_FALSE(TCVNMessageQueue::PostToThread(thread->ThreadID(), CVN_ASYNC_RUN));
}

// An owner thread without a queue gets nothing; the progress messages meant for it are freed, not leaked.
TEST(CVNAsyncThread, OwnerWithoutAQueueLosesNothingButTheNotifications)
{
    std::promise<uint32_t> ownerID;
    std::promise<void> ownerEnd;
    std::thread owner([&] {
        ownerID.set_value(GetCurrentThreadID());
        ownerEnd.get_future().wait();
    });
    TTrackedMessage::Live = 0;
    TCVNEvent done;
    TScriptedAsyncThread thread(ownerID.get_future().get());
    thread.Script = [&done](TScriptedAsyncThread& AThread) {
        AThread.Notify(std::make_unique<TTrackedMessage>());
        done.Signal();
    };
    thread.Start();
    EXPECT_TRUE(thread.Run());
    EXPECT_TRUE(done.WaitFor(LongWait));
    thread.Terminate();
    thread.WaitFor();
    EXPECT_EQ(TTrackedMessage::Live, 0);
    ownerEnd.set_value();
    owner.join();
}

TEST(CVNAsyncThread, DestroyingWhileARequestRunsAbortsItAndWaits)
{
    auto owner = std::make_shared<TCVNMessageQueue>();
    auto thread = std::make_unique<TScriptedAsyncThread>(owner);
    TScriptedAsyncThread* address = thread.get();
    thread->Script = [](TScriptedAsyncThread& AThread) { WaitForAbort(AThread); };
    thread->Start();
    EXPECT_TRUE(thread->Run());
    EXPECT_EQ(NextMessage(*owner).Message, CVN_ASYNC_STARTED);
    thread.reset();
    TCVNMessage aborted = NextMessage(*owner);
    EXPECT_EQ(aborted.Message, CVN_ASYNC_ABORTED);
    EXPECT_EQ(CVNParamPointer<TScriptedAsyncThread>(aborted.WParam), address);
}

// ---- Idle thread stack ----------------------------------------------------------------------------------------------

namespace {

// An idle cached thread: waits until terminated; while ending it looks at the stack and pushes itself back, as a
// connection thread returning to the cache does.
class TCachedThread : public TCVNThread {
public:
    TCVNThreadStack* Stack = nullptr;
    std::atomic<int>* Freed = nullptr;
    bool PushBackWhenEnding = false;

    ~TCachedThread() override
    {
        StopThread();
        if (Freed != nullptr)
            ++*Freed;
    }
    void Terminate() override
    {
        TCVNThread::Terminate();
        FWake.Signal();
    }

protected:
    void Execute() override
    {
        while (!Terminated())
            FWake.WaitFor(LongWait);
        Stack->Count();
        if (PushBackWhenEnding)
            Stack->Push(this);
    }

private:
    TCVNEvent FWake;
};

} // namespace

TEST(CVNThreadStack, PushPopAndClearWithRunningThreads)
{
    auto stack = std::make_unique<TCVNThreadStack>();
    std::atomic<int> freed{0};
    std::vector<TCachedThread*> threads;
    for (int i = 0; i < 4; ++i) {
        auto* thread = new TCachedThread;
        thread->Stack = stack.get();
        thread->Freed = &freed;
        thread->PushBackWhenEnding = i == 1;
        thread->Start();
        threads.push_back(thread);
        stack->Push(thread);
    }
    EXPECT_EQ(stack->Count(), 4);
    EXPECT_EQ(stack->Pop(), threads[3]); // last in, first out
    EXPECT_EQ(stack->Count(), 3);
    delete threads[3];

    // Clear must not hold the stack's lock while the threads end, or they deadlock on it. Run it aside so that a
    // deadlock fails the test instead of hanging it.
    std::promise<void> cleared;
    std::future<void> clearedFuture = cleared.get_future();
    std::thread clearing([&stack, &cleared] {
        stack->Clear();
        cleared.set_value();
    });
    if (clearedFuture.wait_for(std::chrono::milliseconds(LongWait)) != std::future_status::ready) {
        clearing.detach();
        (void)stack.release(); // still in use by the stuck thread
        FAIL() << "Clear deadlocked with ending threads";
    }
    clearing.join();
    EXPECT_EQ(freed, 4);
    EXPECT_EQ(stack->Count(), 0); // the thread that pushed itself while ending is not left behind
    EXPECT_EQ(stack->Pop(), nullptr);
}
