// Engine locks, threads, message queues and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/cvnos.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvlocks.h"
#include "hlv/common/hlvthread.h"

namespace hlv {

namespace {

// Waits for AMessages messages with GetMsg and records their IDs.
class TReceiver : public THLVThread {
public:
    explicit TReceiver(int32_t AMessages) : FMessages(AMessages) {}
    // The thread runs this class's Execute and writes to its members, so it has to end here,
    // before Received and FMessages are destroyed.
    ~TReceiver() override { StopThread(); }
    // A plain vector filled on the receiver's thread; other threads read it only after WaitFor has
    // returned.
    std::vector<int32_t> Received;
    std::atomic<bool> LastGetMsgFalse{false};

protected:
    // Reaching FMessages only publishes the return value 7. The loop goes on and blocks in GetMsg
    // again, so Terminate is what ends it, and a false result at that point is recorded in
    // LastGetMsgFalse.
    void Execute() override
    {
        while (!Terminated()) {
            THLVThreadMessage message;
            if (GetMsg(message, HLVInfinite)) {
                Received.push_back(message.ID);
                if (static_cast<int32_t>(Received.size()) == FMessages)
                    SetReturnValue(7);
            } else if (Terminated())
                LastGetMsgFalse = true;
        }
    }

private:
    int32_t FMessages;
};

// Uses the steady clock, so differences between two calls are not disturbed by changes to the
// system time.
uint64_t Milliseconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

TEST(HLVLocks, SpinLock)
{
    THLVReadWriteSpinLock lock;
    lock.BeginRead();
    lock.BeginRead();
    // A positive value is the number of readers inside.
    EXPECT_EQ(lock.Value(), 2);
    std::atomic<int32_t> word{2};
    EXPECT_FALSE(SpinBeginWrite(word, 0));
    // With two readers the word is 2, not the writer's -1, so both write calls fail and must leave
    // it unchanged.
    EXPECT_FALSE(SpinEndWrite(word));
    EXPECT_EQ(word.load(), 2);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.BeginWrite();
        written = true;
        lock.EndWrite();
    });
    // The writer has to keep spinning while the two reads are open; it can enter only after the
    // second EndRead brings the value to 0.
    THLVEnvironment::Sleep(30);
    EXPECT_FALSE(written.load());
    lock.EndRead();
    lock.EndRead();
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(lock.Value(), 0);
    std::atomic<int32_t> free{0};
    EXPECT_FALSE(SpinEndRead(free));
    EXPECT_TRUE(SpinBeginWrite(free, 0));
    // A writer holds the word at -1. The failed read must not alter it, or the SpinEndWrite below
    // would no longer find -1.
    EXPECT_FALSE(SpinBeginRead(free, 20));
    EXPECT_EQ(free.load(), -1);
    EXPECT_TRUE(SpinEndWrite(free));
}

TEST(HLVLocks, ReadWriteLockTimeouts)
{
    THLVReadWriteLock lock;
    ASSERT_TRUE(lock.EnterWrite(HLVInfinite));
    EXPECT_FALSE(lock.EnterRead(0));
    EXPECT_FALSE(lock.EnterRead(0)); // the count went back to 0
    lock.LeaveWrite();
    EXPECT_TRUE(lock.EnterRead(0));
    EXPECT_TRUE(lock.EnterRead(0));
    const uint64_t start = Milliseconds();
    EXPECT_FALSE(lock.EnterWrite(100));
    EXPECT_GE(Milliseconds() - start, 90u);
    lock.LeaveRead();
    lock.LeaveRead();
    // Succeeds without waiting only if both reads were released and the timed-out writer left
    // nothing behind.
    EXPECT_TRUE(lock.EnterWrite(0));
    lock.LeaveWrite();

    THLVEvent event;
    event.Signal();
    // WaitFor gives 1 when the object was signalled and 0 on timeout.
    EXPECT_EQ(event.WaitFor(0), 1u);
    EXPECT_EQ(event.WaitFor(20), 0u); // auto-reset
    THLVSemaphore semaphore(1, 2);
    EXPECT_EQ(semaphore.WaitFor(0), 1u);
    EXPECT_EQ(semaphore.WaitFor(10), 0u);
    semaphore.Release();
    EXPECT_EQ(semaphore.WaitFor(0), 1u);
}

TEST(HLVThread, QueueOrderAndGrowth)
{
    THLVThreadMessageQueue queue;
    THLVThreadMessage message;
    EXPECT_FALSE(queue.Dequeue(message));
    for (int32_t i = 1; i <= 40; ++i) {
        message.ID = i;
        queue.Enqueue(message);
    }
    EXPECT_EQ(queue.Capacity(), 64);
    for (int32_t i = 1; i <= 40; ++i) {
        ASSERT_TRUE(queue.Dequeue(message));
        EXPECT_EQ(message.ID, i);
    }
    // A queue that always holds a message does not keep growing.
    message.ID = 0;
    // One message stays queued, so each round dequeues the one from the round before: i = 1 yields
    // 0, i = 2 yields 1. A thousand rounds far exceed 64 slots, so freed slots must be reused.
    queue.Enqueue(message);
    for (int32_t i = 1; i <= 1000; ++i) {
        message.ID = i;
        queue.Enqueue(message);
        ASSERT_TRUE(queue.Dequeue(message));
        EXPECT_EQ(message.ID, i - 1);
    }
    EXPECT_EQ(queue.Capacity(), 64);
    EXPECT_EQ(queue.Count(), 1);
}

TEST(HLVThread, MessagesAndTermination)
{
    TReceiver receiver(100);
    receiver.Start();
    for (int32_t i = 1; i <= 100; ++i) {
        THLVThreadMessage message;
        message.ID = i;
        message.Thread = &receiver;
        receiver.PostMsg(message);
    }
    // Every posted message is received, in order, although one wake-up may stand for several posts.
    for (int i = 0; i < 500 && receiver.ReturnValue() != 7; ++i)
        THLVEnvironment::Sleep(10);
    // Sent only after the 7 is seen or the 500 polls run out, because a terminated receiver leaves
    // its loop even with messages pending.
    receiver.Terminate();
    EXPECT_EQ(receiver.WaitFor(), 7);
    ASSERT_EQ(receiver.Received.size(), 100u);
    for (int32_t i = 0; i < 100; ++i)
        EXPECT_EQ(receiver.Received[static_cast<size_t>(i)], i + 1);
    EXPECT_TRUE(receiver.LastGetMsgFalse.load()); // Terminate woke the unlimited wait
    THLVThreadMessage dropped;
    // Posting to a terminated thread discards the message, so the queue stays empty.
    receiver.PostMsg(dropped);
    EXPECT_EQ(receiver.MessageQueue().Count(), 0);
    THLVThreadMessage kept;
    kept.Name = u"name";
    kept.ID = 5;
    // Even with an infinite timeout this returns at once after termination. It resets ID to 0 but
    // leaves Name alone.
    EXPECT_FALSE(receiver.GetMsg(kept, HLVInfinite));
    EXPECT_EQ(kept.Name, u"name");
    EXPECT_EQ(kept.ID, 0);

    // OnTerminate runs on the thread with the thread as sender; an unstarted thread is destroyed quietly.
    std::atomic<THLVBaseObject*> sender{nullptr};
    TReceiver other(1);
    other.SetOnTerminate([&](THLVBaseObject* ASender) { sender = ASender; });
    other.Start();
    other.Terminate();
    other.WaitFor();
    EXPECT_EQ(sender.load(), static_cast<THLVBaseObject*>(static_cast<THLVHandleObject*>(&other)));
    TReceiver never(1);
}

TEST(HLVThread, Timer)
{
    std::atomic<int> ticks{0};
    {
        // The timer has a thread only while it is enabled, has a nonzero interval and has a
        // handler; the steps below take these away and restore them.
        THLVThreadTimer timer;
        EXPECT_EQ(timer.Thread(), nullptr);
        timer.SetInterval(20);
        timer.SetEnabled(true);
        EXPECT_EQ(timer.Thread(), nullptr); // no handler yet
        // Runs on the timer's thread, hence the atomic counter.
        timer.SetOnTimer([&](THLVBaseObject* ASender) {
            EXPECT_EQ(ASender, &timer);
            ++ticks;
        });
        ASSERT_NE(timer.Thread(), nullptr);
        const uint64_t start = Milliseconds();
        while (ticks.load() < 5)
            THLVEnvironment::Sleep(5);
        // The clock starts after the thread does, so part of the first period may already be over;
        // the four full periods that follow give 4 * 20 = 80.
        EXPECT_GE(Milliseconds() - start, 80u); // five periods of 20 ms
        timer.SetInterval(0);
        EXPECT_EQ(timer.Thread(), nullptr);
        timer.SetInterval(1000);
        EXPECT_NE(timer.Thread(), nullptr);
        timer.SetEnabled(false);
        EXPECT_EQ(timer.Thread(), nullptr);
        timer.SetInterval(10);
        // Leaves the timer running, so the destructor has a live thread to stop.
        timer.SetEnabled(true);
    }
    // The destructor waited for the thread: no call starts afterwards.
    const int after = ticks.load();
    THLVEnvironment::Sleep(50);
    EXPECT_EQ(ticks.load(), after);

    // A failing handler does not stop the timer.
    std::atomic<int> calls{0};
    // Declared after calls, so it is destroyed first and its handler cannot touch a dead counter.
    THLVThreadTimer failing;
    failing.SetInterval(5);
    failing.SetOnTimer([&](THLVBaseObject*) {
        ++calls;
        throw Exception(String(u"boom"));
    });
    failing.SetEnabled(true);
    // Reaching 3 takes two further calls after the first exception.
    while (calls.load() < 3)
        THLVEnvironment::Sleep(5);
}

} // namespace hlv
