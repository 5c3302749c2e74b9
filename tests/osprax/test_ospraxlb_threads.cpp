// Tests of the ISAM base library's threads, timers, locks and handle tables. The lock stress tests are meant for
// `make tsan TSAN_TESTS=OSPRAXLocks` as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "osprax/lib/ospraxlb.h"

using namespace osprax;

namespace {

// Waits up to ten seconds for a condition (generous: loaded CI machines).
template <typename F>
bool WaitUntil(F ACondition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class TItem : public TOSPRAXHandleObject {
public:
    explicit TItem(std::atomic<int>* ADestroyed = nullptr) : FDestroyed(ADestroyed) {}
    ~TItem() override
    {
        if (FDestroyed != nullptr)
            ++*FDestroyed;
    }

private:
    std::atomic<int>* FDestroyed;
};

class TWorkThread : public TOSPRAXThread {
public:
    std::atomic<int> Runs{0};
    ~TWorkThread() override { StopThread(); }

protected:
    void Execute() override
    {
        ++Runs;
        while (!Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SetReturnValue(7);
    }
};

} // namespace

// ---- Handle tables ------------------------------------------------------------------------------------------------

TEST(OSPRAXHandleObjects, LowestFreeHandleAndCapacity)
{
    std::atomic<int> destroyed{0};
    {
        TOSPRAXHandleObjects table(64, false);
        EXPECT_EQ(table.MaximumSize(), 64);
        int32_t handle = 0;
        TCVNHandleObject* object = nullptr;
        EXPECT_FALSE(table.NextObject(handle, object));

        std::vector<TItem*> items;
        for (int i = 0; i < 64; ++i) {
            items.push_back(new TItem(&destroyed));
            EXPECT_EQ(table.AddObject(items.back(), false), i + 1);
        }
        EXPECT_EQ(items[1]->Handle(), 2);
        EXPECT_TRUE(table.RemoveObject(items[1], false));
        EXPECT_EQ(items[1]->Handle(), 0);
        EXPECT_FALSE(table.RemoveObject(items[1], false)); // handle 0: nothing changes
        EXPECT_FALSE(table.ObjectExists(2));
        EXPECT_EQ(table.AddObject(items[1], false), 2); // the lowest free handle again
        EXPECT_EQ(table.FindObjectAs<TItem>(2), items[1]);
        EXPECT_EQ(table.FindObject(0), nullptr);
        EXPECT_EQ(table.FindObject(65), nullptr);

        TItem extra;
        try {
            table.AddObject(&extra, false);
            FAIL() << "a full table took another object";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Handle objects container capacity (64) exceeded");
        }
        EXPECT_EQ(extra.Handle(), 0);

        handle = 60;
        ASSERT_TRUE(table.NextObject(handle, object));
        EXPECT_EQ(handle, 61);
        EXPECT_EQ(object, items[60]);
        EXPECT_THROW(TOSPRAXHandleObjects(8, false), Exception);
    }
    EXPECT_EQ(destroyed.load(), 64); // the table frees what it still holds
}

TEST(OSPRAXHandleObjects, PerHandleLocks)
{
    TOSPRAXHandleObjects table(16, true);
    TItem first;
    TItem second;
    table.AddObject(&first, true); // locked for writing at once
    table.AddObject(&second, false);
    bool lockedElsewhere = true;
    std::thread([&] { lockedElsewhere = table.LockObject(&first, 20); }).join();
    EXPECT_FALSE(lockedElsewhere);
    EXPECT_TRUE(table.UnlockObject(&first));
    EXPECT_TRUE(table.LockObject(&second, 0));
    EXPECT_FALSE(table.LockObject(&second, 10));
    // Removing with ReleaseLock leaves the lock, so the next object under that handle can take it.
    EXPECT_TRUE(table.RemoveObject(&second, true));
    TItem third;
    EXPECT_EQ(table.AddObject(&third, true), 2);
    table.RemoveObject(&third, true);
    table.RemoveObject(&first, false);

    TOSPRAXHandleObjects plain(16, false);
    TItem item;
    plain.AddObject(&item, true);
    EXPECT_FALSE(plain.LockObject(&item, 0)); // a table without locks
    plain.RemoveObject(&item, false);
}

// ---- Locks --------------------------------------------------------------------------------------------------------

TEST(OSPRAXLocks, ReadWriteLockTimeouts)
{
    TOSPRAXReadWriteLock lock;
    EXPECT_TRUE(lock.EnterRead(OSPRAXInfinite));
    EXPECT_TRUE(lock.EnterRead(OSPRAXInfinite));
    bool entered = true;
    std::thread([&] { entered = lock.EnterWrite(10); }).join();
    EXPECT_FALSE(entered);
    lock.LeaveRead();
    lock.LeaveRead();
    std::thread([&] { entered = lock.EnterWrite(10); }).join();
    EXPECT_TRUE(entered);
    // No owner thread: the lock taken on the other thread is left here.
    EXPECT_FALSE(lock.EnterRead(10));
    EXPECT_TRUE(lock.LeaveWrite());
    EXPECT_TRUE(lock.EnterRead(0));
    lock.LeaveRead();

    TOSPRAXReadWriteSpinLock spin;
    spin.BeginRead();
    EXPECT_FALSE(spin.TryBeginWrite(5));
    spin.EndRead();
    spin.EndRead(); // leaving a free lock changes nothing
    EXPECT_EQ(spin.Value(), 0);
    EXPECT_TRUE(spin.TryBeginWrite(5));
    EXPECT_FALSE(spin.TryBeginRead(5));
    spin.EndWrite();
    EXPECT_EQ(spin.Value(), 0);
}

// Readers and writers on several threads, each taking the blocking lock and then the spin lock in that order: a
// writer is alone (no reader, no other writer), readers share.
TEST(OSPRAXLocks, ReaderWriterStress)
{
    TOSPRAXReadWriteLock lock;
    TOSPRAXReadWriteSpinLock spin;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> violated{false};
    int64_t guarded = 0; // changed by writers only; a data race here is what ThreadSanitizer would report
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if ((i + t) % 4 == 0) {
                    lock.EnterWrite(OSPRAXInfinite);
                    spin.BeginWrite();
                    if (++writers != 1 || readers.load() != 0)
                        violated = true;
                    ++guarded;
                    --writers;
                    spin.EndWrite();
                    lock.LeaveWrite();
                } else {
                    lock.EnterRead(OSPRAXInfinite);
                    spin.BeginRead();
                    ++readers;
                    if (writers.load() != 0)
                        violated = true;
                    volatile int64_t seen = guarded;
                    (void)seen;
                    --readers;
                    spin.EndRead();
                    lock.LeaveRead();
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(violated.load());
    EXPECT_EQ(guarded, 6 * 75);
    EXPECT_EQ(spin.Value(), 0);
}

TEST(OSPRAXLocks, EventSemaphoreAndCriticalSection)
{
    TOSPRAXEvent event;
    EXPECT_EQ(event.WaitFor(5), OSPRAXWaitTimeout);
    event.Signal();
    EXPECT_EQ(event.WaitFor(0), OSPRAXWaitSignaled);
    EXPECT_EQ(event.WaitFor(0), OSPRAXWaitTimeout); // auto-reset
    std::thread signaller([&] { event.Signal(); });
    EXPECT_EQ(event.WaitFor(OSPRAXInfinite), OSPRAXWaitSignaled);
    signaller.join();

    TOSPRAXSemaphore semaphore(1, 2);
    EXPECT_EQ(semaphore.WaitFor(0), OSPRAXWaitSignaled);
    EXPECT_EQ(semaphore.WaitFor(5), OSPRAXWaitTimeout);
    EXPECT_TRUE(semaphore.Release());
    EXPECT_TRUE(semaphore.Release());
    EXPECT_FALSE(semaphore.Release());

    TOSPRAXCriticalSection section;
    section.Enter();
    section.Enter(); // the owner enters again
    bool other = true;
    std::thread([&] { other = section.TryEnter(); }).join();
    EXPECT_FALSE(other);
    section.Leave();
    section.Leave();
}

// ---- Threads and timers -------------------------------------------------------------------------------------------

TEST(OSPRAXThreads, RunTerminateAndHandles)
{
    TWorkThread thread;
    std::atomic<int> terminated{0};
    thread.SetOnTerminate([&](TCVNObject* ASender) {
        if (dynamic_cast<TWorkThread*>(ASender) == &thread)
            ++terminated;
    });
    // A thread is a handle object: the server keeps its connection threads in a handle table.
    TOSPRAXHandleObjects table(16, false);
    EXPECT_EQ(table.AddObject(&thread, false), 1);
    thread.Start();
    ASSERT_TRUE(WaitUntil([&] { return thread.Runs.load() == 1; }));
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_EQ(terminated.load(), 1);
    EXPECT_TRUE(table.RemoveObject(&thread, false));

    // Terminated before its routine began: no Execute, but OnTerminate.
    TWorkThread early;
    early.SetOnTerminate([&](TCVNObject*) { ++terminated; });
    early.Terminate();
    early.Start();
    early.WaitFor();
    EXPECT_EQ(early.Runs.load(), 0);
    EXPECT_EQ(terminated.load(), 2);

    // The idle-thread stack terminates, waits for and frees its threads.
    {
        TOSPRAXThreadStack stack;
        auto* idle = new TWorkThread;
        idle->Start();
        stack.Push(idle);
        EXPECT_EQ(stack.Count(), 1);
    }
    EXPECT_GT(GetProcessIDValue(), 0u);
    EXPECT_NE(GetThreadIDValue(), 0u);
    EXPECT_EQ(TickDifference(0xFFFFFFF0u, 0x10u), 0x20u);
}

TEST(OSPRAXThreads, ThreadTimer)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> senderIsTimer{true};
    TOSPRAXThreadTimer timer;
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.Enabled());
    // Enabled without a handler, or with interval 0: no ticks.
    timer.SetInterval(5);
    timer.SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    timer.SetInterval(0);
    timer.SetOnTimer([&](TCVNObject* ASender) {
        if (ASender != &timer)
            senderIsTimer = false;
        ++ticks;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ticks.load(), 0);

    timer.SetInterval(5);
    ASSERT_TRUE(WaitUntil([&] { return ticks.load() >= 3; }));
    EXPECT_TRUE(senderIsTimer.load());
    timer.SetEnabled(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a tick in progress may still end
    const int stopped = ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks.load(), stopped);

    // A handler may change its own timer.
    timer.SetOnTimer([&](TCVNObject*) {
        ++ticks;
        timer.SetEnabled(false);
    });
    const int before = ticks.load();
    timer.SetEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return ticks.load() == before + 1 && !timer.Enabled(); }));
}
