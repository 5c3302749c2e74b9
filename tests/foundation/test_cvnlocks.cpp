// Locks, synchronisation objects and the handle-object table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnlocks.h"

namespace {

using namespace std::chrono_literals;

// Measures on the steady clock, so a change of the system time cannot disturb it. duration_cast
// drops the fraction (5.9 ms counts as 5), so a test's lower bound needs some slack.
int64_t ElapsedMs(std::chrono::steady_clock::time_point AStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count();
}

} // namespace

// CompareExchange takes the new value before the expected one and returns what it found, replaced
// or not. A caller therefore detects success by comparing the result with the expected value: with
// 5 stored, (7, 4) returns 5, which is not 4, so nothing was stored. AtomicIncrement and
// AtomicDecrement return the value after the change.
TEST(CVNInterlocked, CompareExchangeReturnsTheValueFound)
{
    std::atomic<int32_t> value{5};
    EXPECT_EQ(CompareExchange(value, 7, 4), 5); // no match: unchanged
    EXPECT_EQ(value.load(), 5);
    EXPECT_EQ(CompareExchange(value, 7, 5), 5); // match: replaced
    EXPECT_EQ(value.load(), 7);
    EXPECT_EQ(AtomicIncrement(value), 8);
    EXPECT_EQ(AtomicDecrement(value), 7);
}

// Readers and writers hammer one spin lock. Writers must be alone inside; readers must never see a writer inside, and
// must always see the data a writer left complete (the data itself is not atomic, so a sanitizer sees every race).
// More adding threads than slots, so that slots are shared, while a reader takes the count again and again: every
// add is taken exactly once.
TEST(CVNStripedCounter, TakesRacingWithAddsLoseAndRepeatNothing)
{
    TCVNStripedCounter counter;
    constexpr int Threads = 40;
    constexpr int AddsEach = 20000;
    std::atomic<bool> done{false};
    // Not atomic: only the reader thread changes it, and the main thread looks at it only after
    // joining that thread.
    int64_t taken = 0;
    std::thread reader([&] {
        // The loop may end with adds still in the counter. That remainder is not lost; the checks
        // below add it to what was taken.
        while (!done.load())
            taken += counter.Take();
    });
    std::vector<std::thread> adders;
    for (int i = 0; i < Threads; ++i)
        adders.emplace_back([&counter, i] {
            // Even threads add 1 and odd ones 3, so 20 threads of each kind give 20 * 20000 * (1 +
            // 3) = 1600000.
            for (int n = 0; n < AddsEach; ++n)
                counter.Add(i % 2 == 0 ? 1 : 3);
        });
    for (std::thread& adder : adders)
        adder.join();
    // Set only once every adder has finished, so that the reader keeps taking for as long as adds
    // are arriving.
    done.store(true);
    reader.join();
    // Sum reads the remainder without removing it, so the Take on the next line must find the same
    // amount. Take empties the counter, which the last Sum confirms.
    EXPECT_EQ(taken + counter.Sum(), int64_t(Threads / 2) * AddsEach * 4);
    EXPECT_EQ(taken + counter.Take(), int64_t(Threads / 2) * AddsEach * 4);
    EXPECT_EQ(counter.Sum(), 0);
}

TEST(CVNReadWriteSpinLock, StressWritersExclusiveReadersNeverSeeAWriter)
{
    TCVNReadWriteSpinLock lock;
    std::atomic<int> writersInside{0};
    std::atomic<int> readersInside{0};
    std::atomic<int> violations{0};
    std::atomic<int> readsSeeingReaders{0}; // readers do share the lock
    std::atomic<bool> go{false};
    // Deliberately plain ints: the lock alone has to order the access to them.
    int data[64] = {};
    const int iterations = 20000;

    auto writer = [&](int AId) {
        // All threads spin here until go is set, so that they contend from the start and the first
        // one created does not run through its iterations alone.
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < iterations; ++i) {
            TCVNSpinWriteGuard guard(lock);
            // fetch_add returns the count before the add, so anything but 0 means that another
            // writer was already inside.
            if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                violations.fetch_add(1);
            // Each value is unique to one writer and one pass: writer 1 stores 20000 to 39999,
            // writer 2 starts at 40000. A half-finished fill therefore shows as unequal elements.
            for (int& d : data)
                d = AId * iterations + i;
            // Must come before the guard's destructor frees the lock at the end of the pass.
            // Counted down later, the next thread in could still see this writer and report a
            // false violation.
            writersInside.fetch_sub(1);
        }
    };
    auto reader = [&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < iterations; ++i) {
            TCVNSpinReadGuard guard(lock);
            if (readersInside.fetch_add(1) > 0)
                readsSeeingReaders.fetch_add(1);
            if (writersInside.load() != 0)
                violations.fetch_add(1);
            // Any value is acceptable, as a reader cannot know which writer came last, but all 64
            // elements must be the same.
            for (int d : data)
                if (d != data[0])
                    violations.fetch_add(1);
            readersInside.fetch_sub(1);
        }
    };
    std::vector<std::thread> threads;
    // Ids start at 1, so no writer ever stores the 0 that the array begins with.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(writer, i + 1);
    for (int i = 0; i < 5; ++i)
        threads.emplace_back(reader);
    go = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(violations.load(), 0);
    // Whether two readers happened to overlap depends on scheduling (on a loaded machine they may not); that readers
    // share the lock is shown deterministically by WriterWaitsForBothReadersAndReaderWaitsForWriter.
    (void)readsSeeingReaders;
    // Value is 0 for a free lock, the number of readers while it is read and -1 while it is
    // written. Anything but 0 here would mean that an enter and a leave did not pair up.
    EXPECT_EQ(lock.Value(), 0);
}

TEST(CVNReadWriteSpinLock, WriterWaitsForBothReadersAndReaderWaitsForWriter)
{
    TCVNReadWriteSpinLock lock;
    lock.BeginRead();
    lock.BeginRead(); // two readers at once
    EXPECT_EQ(lock.Value(), 2);
    // The attempt gives up after its time and must leave no trace: the two EndRead calls below
    // have to be enough to let the real writer in.
    EXPECT_FALSE(lock.TryBeginWrite(20));

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock.BeginWrite();
        writerIn = true;
        // Keeps the write lock long enough for the main thread to run into it with BeginRead.
        std::this_thread::sleep_for(30ms);
        lock.EndWrite();
    });
    lock.EndRead();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writerIn.load()); // one reader is still inside
    lock.EndRead();
    while (!writerIn.load())
        std::this_thread::yield();
    // Taken after writerIn is seen, so the writer is already somewhere in its 30 ms hold. Asking
    // for only 5 ms allows for the main thread noticing late.
    const auto start = std::chrono::steady_clock::now();
    lock.BeginRead(); // waits for EndWrite
    EXPECT_GE(ElapsedMs(start), 5);
    EXPECT_EQ(lock.Value(), 1);
    lock.EndRead();
    writer.join();
}

TEST(CVNReadWriteSpinLock, EndsInTheWrongStateDoNothing)
{
    TCVNReadWriteSpinLock lock;
    lock.BeginRead();
    lock.EndWrite(); // held for reading: the reader count stays
    EXPECT_EQ(lock.Value(), 1);
    lock.EndRead();
    lock.EndRead(); // free: stays free
    EXPECT_EQ(lock.Value(), 0);
    lock.BeginWrite();
    lock.EndRead(); // held for writing: stays so
    EXPECT_EQ(lock.Value(), -1);
    // A timed attempt is needed here: this same thread holds the write lock, so an unlimited
    // BeginRead would have nobody to wait for.
    EXPECT_FALSE(lock.TryBeginRead(10));
    lock.EndWrite();
    EXPECT_EQ(lock.Value(), 0);
}

TEST(CVNReadWriteSpinLock, GuardsLeaveTheLockWhenAnExceptionPasses)
{
    TCVNReadWriteSpinLock lock;
    try {
        // Unwinding destroys the guard before the handler is entered, so the lock is already free
        // when the check after the try block runs.
        TCVNSpinWriteGuard guard(lock);
        throw std::runtime_error("failure inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(lock.Value(), 0);
    try {
        TCVNSpinReadGuard guard(lock);
        throw std::runtime_error("failure inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(lock.Value(), 0);
    {
        TCVNSpinReadGuard guard(lock);
        guard.Release(); // early release, then the destructor does nothing
        EXPECT_EQ(lock.Value(), 0);
    }
    EXPECT_EQ(lock.Value(), 0);
}

TEST(CVNCriticalSection, RecursiveForItsOwnerExclusiveForOthers)
{
    TCVNCriticalSection section;
    try {
        TCVNCriticalSectionGuard outer(section);
        TCVNCriticalSectionGuard inner(section); // the owner enters again
        bool otherEntered = true;
        // Has to be another thread, since the owner itself would be let in again. The flag starts
        // as true, so the check passes only if the thread really was refused, and the immediate
        // join makes a plain bool sufficient.
        std::thread([&] { otherEntered = section.TryEnter(); }).join();
        EXPECT_FALSE(otherEntered);
        throw std::runtime_error("failure inside");
    } catch (const std::runtime_error&) {
    }
    bool entered = false;
    // The thread that got in also leaves, because the section belongs to the thread that entered
    // it.
    std::thread([&] {
        entered = section.TryEnter();
        if (entered)
            section.Leave();
    }).join();
    EXPECT_TRUE(entered); // both levels were left when the exception passed
}

TEST(CVNEvent, AutoResetReleasesOneWaiterPerSignal)
{
    TCVNEvent event;
    EXPECT_FALSE(event.WaitFor(0)); // created unsignalled
    event.Signal();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(0)); // reset itself

    event.Signal();
    // Withdraws a signal nobody has used yet, so the next wait must run its full time. The bound
    // of 35 for a 40 ms wait leaves room for timer and rounding differences.
    event.Reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitFor(40));
    EXPECT_GE(ElapsedMs(start), 35);

    event.Signal();
    event.Signal(); // signals are not counted
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(0));

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // The limit only keeps a failing test from hanging; normally each waiter is released
            // by one of the three rounds.
            if (event.WaitFor(5000))
                released.fetch_add(1);
        });
    // Returns as soon as enough waiters are released, or after 5 s. It cannot notice too many,
    // hence the further pause and the exact comparison in the loop.
    auto waitForReleased = [&](int ACount) {
        const auto start = std::chrono::steady_clock::now();
        while (released.load() < ACount && ElapsedMs(start) < 5000)
            std::this_thread::sleep_for(1ms);
    };
    std::this_thread::sleep_for(20ms);
    // Each round waits for its signal to be used before the next is sent. Since signals are not
    // counted, two sent back to back could merge into one and leave a waiter behind.
    for (int round = 1; round <= 3; ++round) {
        event.Signal();
        waitForReleased(round);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(released.load(), round); // one waiter per signal
    }
    for (auto& t : waiters)
        t.join();
}

TEST(CVNEvent, InfiniteWaitEndsWithTheSignal)
{
    TCVNEvent event;
    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        event.Signal();
    });
    // The cast gives the largest uint32_t, which stands for a wait without limit.
    EXPECT_TRUE(event.WaitFor(static_cast<uint32_t>(-1)));
    signaller.join();
}

TEST(CVNSemaphore, CountsWithinItsMaximum)
{
    // Starts at 1 with a maximum of 2. The count goes 1 to 0, stays at 0 through the timeout,
    // rises to 2, refuses a third release and falls to 0 again. A start above the maximum, as in
    // (3, 2), is rejected by the constructor.
    TCVNSemaphore semaphore(1, 2);
    EXPECT_TRUE(semaphore.WaitFor(0));
    EXPECT_FALSE(semaphore.WaitFor(10));
    EXPECT_TRUE(semaphore.Release());
    EXPECT_TRUE(semaphore.Release());
    EXPECT_FALSE(semaphore.Release()); // beyond the maximum
    EXPECT_TRUE(semaphore.WaitFor(0));
    EXPECT_TRUE(semaphore.WaitFor(0));
    EXPECT_FALSE(semaphore.WaitFor(0));
    EXPECT_THROW(TCVNSemaphore(3, 2), Exception);
}

TEST(CVNReadWriteLock, WriterExcludesEveryoneReadersShare)
{
    TCVNReadWriteLock lock;
    ASSERT_TRUE(lock.EnterWrite(0));
    // Even the thread that holds the write lock is refused, so unlike the critical section this
    // lock cannot be entered twice for writing.
    EXPECT_FALSE(lock.EnterWrite(10));
    EXPECT_FALSE(lock.EnterRead(10));
    // No owner thread: another thread may leave it.
    bool left = false;
    std::thread([&] { left = lock.LeaveWrite(); }).join();
    EXPECT_TRUE(left);
    EXPECT_FALSE(lock.LeaveWrite()); // not held

    EXPECT_TRUE(lock.EnterRead(0));
    EXPECT_TRUE(lock.EnterRead(0));
    EXPECT_FALSE(lock.EnterWrite(10));
    EXPECT_TRUE(lock.LeaveRead());
    EXPECT_FALSE(lock.EnterWrite(10)); // one reader left
    EXPECT_TRUE(lock.LeaveRead());
    EXPECT_FALSE(lock.LeaveRead());
    {
        // These guards wait for a limited time and may come away without the lock, so a caller
        // must ask Locked before touching the protected data.
        TCVNReadWriteLockWriteGuard guard(lock, 0);
        EXPECT_TRUE(guard.Locked());
        TCVNReadWriteLockReadGuard reader(lock, 10);
        EXPECT_FALSE(reader.Locked());
    }
    // Succeeds without waiting only because the write guard gave the lock back at the end of the
    // block above.
    TCVNReadWriteLockReadGuard reader(lock, 0);
    EXPECT_TRUE(reader.Locked());
}

TEST(CVNReadWriteLock, ReaderWaitingForAWriterDoesNotBlockItsLeave)
{
    TCVNReadWriteLock lock;
    ASSERT_TRUE(lock.EnterWrite(0));
    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        readerIn = lock.EnterRead(5000);
        if (readerIn)
            lock.LeaveRead();
    });
    std::this_thread::sleep_for(20ms);
    // Has to get through while the reader is inside its wait. If the waiting reader held it up,
    // EnterRead would run out of its 5 s and return false.
    EXPECT_TRUE(lock.LeaveWrite());
    reader.join();
    EXPECT_TRUE(readerIn.load());
}

namespace {

// Counts its living instances in a counter owned by the test, which shows whether a table deleted
// what it held. The counter is held by reference and must outlive every object, so the tests
// declare it before their tables.
class TCountedObject : public TCVNHandleObject {
public:
    explicit TCountedObject(std::atomic<int>& ALive) : FLive(ALive) { FLive.fetch_add(1); }
    ~TCountedObject() override { FLive.fetch_sub(1); }

private:
    std::atomic<int>& FLive;
};

} // namespace

TEST(CVNHandleObjects, ExpandableTableDoublesOthersRaiseTheCapacityMessage)
{
    std::atomic<int> live{0};
    for (bool expandable : {true, false}) {
        TCVNHandleObjects table(256, false, expandable);
        // Handles start at 1, so 256 objects fill the table exactly and the next add has to expand
        // it or fail.
        for (int i = 1; i <= 256; ++i)
            ASSERT_EQ(table.AddObject(new TCountedObject(live), false), i);
        EXPECT_EQ(table.Capacity(), 256);
        auto* extra = new TCountedObject(live);
        if (expandable) {
            EXPECT_EQ(table.AddObject(extra, false), 257);
            EXPECT_EQ(extra->Handle(), 257);
            EXPECT_EQ(table.Capacity(), 512);
            // One more than the 257 objects added, as it is for the highest handle in use plus
            // one.
            EXPECT_EQ(table.NumObjects(), 258);
            EXPECT_GE(table.ObjectCapacity(), 258);
            EXPECT_EQ(table.FindObject(257), extra);
        } else {
            try {
                table.AddObject(extra, false);
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), u"Handle objects container capacity (256) exceeded");
            }
            // A failed add leaves the object without a handle and in the caller's hands, so the
            // test must delete it. After a successful add the table does that.
            EXPECT_EQ(extra->Handle(), 0);
            EXPECT_EQ(table.Capacity(), 256);
            delete extra;
        }
    }
    EXPECT_EQ(live.load(), 0); // the tables freed what they held
    EXPECT_THROW(TCVNHandleObjects(15, false, false), Exception);
}

TEST(CVNHandleObjects, RemovedNumbersAreReusedLowestFirst)
{
    std::atomic<int> live{0};
    TCVNHandleObjects table(16, false, false);
    std::vector<TCountedObject*> objects;
    for (int i = 0; i < 5; ++i) {
        objects.push_back(new TCountedObject(live));
        table.AddObject(objects.back(), false);
    }
    TCountedObject* second = objects[1];
    TCountedObject* fourth = objects[3];
    // Handle 4 is freed before 2, so a table that reused numbers in the order of their removal
    // would hand out 4 first.
    EXPECT_TRUE(table.RemoveObject(fourth, false));
    EXPECT_TRUE(table.RemoveObject(second, false));
    EXPECT_EQ(second->Handle(), 0);
    EXPECT_EQ(table.FindObject(2), nullptr);
    EXPECT_FALSE(table.ObjectExists(2));
    EXPECT_FALSE(table.RemoveObject(second, false)); // not in the table any more
    EXPECT_FALSE(table.ObjectExists(0));
    // One past the capacity of 16. Handles out of range are answered with false, not with an
    // exception.
    EXPECT_FALSE(table.ObjectExists(17));

    auto* next = new TCountedObject(live);
    EXPECT_EQ(table.AddObject(next, false), 2); // lowest free number first
    // An object that is added again gets a new number: this one had 2 before and now has 4.
    EXPECT_EQ(table.AddObject(second, false), 4);

    // NextObject walks the used handles upwards.
    std::vector<int32_t> handles;
    // Starting from 0 gives the first used handle. Each successful call moves both variables on,
    // so the loop passes them back unchanged.
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (table.NextObject(handle, object)) {
        EXPECT_EQ(object->Handle(), handle);
        handles.push_back(handle);
    }
    EXPECT_EQ(handles, (std::vector<int32_t>{1, 2, 3, 4, 5}));

    // ClearObject frees the number but the object keeps it, so SetObject can put it back.
    table.ClearObject(objects[2]);
    EXPECT_EQ(table.FindObject(3), nullptr);
    EXPECT_EQ(objects[2]->Handle(), 3);
    table.SetObject(objects[2]);
    EXPECT_EQ(table.FindObject(3), objects[2]);

    // No longer in the table, so FreeObjects would not reach it and the live count would stay at
    // 1.
    delete fourth; // handed back by RemoveObject
    table.FreeObjects();
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(table.FindObject(1), nullptr);
}

TEST(CVNHandleObjects, PerObjectLocks)
{
    std::atomic<int> live{0};
    // The second argument gives the table its per-object locks; the table named plain below is
    // made without them.
    TCVNHandleObjects table(16, true, true);
    auto* first = new TCountedObject(live);
    table.AddObject(first, true); // added locked
    bool lockedElsewhere = true;
    std::thread([&] { lockedElsewhere = table.LockObject(first, 10); }).join();
    EXPECT_FALSE(lockedElsewhere);
    EXPECT_TRUE(table.UnlockObject(first));
    {
        TCVNHandleObjectLockGuard guard(table, first, 0);
        EXPECT_TRUE(guard.Locked());
        // Refused although the same thread holds the lock, so object locks are not recursive.
        TCVNHandleObjectLockGuard second(table, first, 10);
        EXPECT_FALSE(second.Locked());
    }
    EXPECT_TRUE(table.LockObject(first, 0));

    // Removed without leaving its lock: the next object under that number cannot be locked when added.
    EXPECT_TRUE(table.RemoveObject(first, false));
    delete first;
    auto* second = new TCountedObject(live);
    try {
        // The lock goes with the number, not with the object: first left handle 1 locked, and
        // second now receives that handle. The exception comes after the object was stored, so the
        // table owns it already and the caller must not delete it.
        table.AddObject(second, true);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot lock new handle object (1)");
    }
    EXPECT_EQ(table.FindObject(1), second); // it stays in the table
    // Passing true frees the lock along with the number, which is why the next add can take handle
    // 1 locked.
    EXPECT_TRUE(table.RemoveObject(second, true)); // leaves the lock
    EXPECT_EQ(table.AddObject(second, true), 1);
    EXPECT_TRUE(table.UnlockObject(second));

    TCVNHandleObjects plain(16, false, false);
    auto* unlockable = new TCountedObject(live);
    plain.AddObject(unlockable, true); // no locks: the flag does nothing
    EXPECT_FALSE(plain.LockObject(unlockable, 0));
    EXPECT_FALSE(plain.UnlockObject(unlockable));
}
