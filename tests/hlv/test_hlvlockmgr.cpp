// The lock manager: session slots, the state rules of object locks, time-outs, exclusive-file-access mode, and the
// byte-range locks between processes (open-file-description locks: closing another descriptor keeps them, a killed
// process loses them).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <fcntl.h>
#include <signal.h>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlvmemfilemgr.h"
#include "hlv/common/hlvosfilemgr.h"
#include "tests/hlv/hlvstoragetest.h"

namespace hlv {

namespace {

using hlvtest::TTestLockManager;
using hlvtest::TTestRoot;


// Whether another open file description sees a lock on the byte (F_OFD_GETLK asks the system directly).
bool ByteLockedOnDisk(const std::string& APath, off_t AOffset)
{
    const int fd = open(APath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = AOffset;
    query.l_len = 1;
    const bool locked = fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    close(fd);
    return locked;
}

// A user of the configuration with lock slot 1: its shared and exclusive space.
class TTestUser : public THLVLockableConfigObject {
public:
    explicit TTestUser(THLVConfigObject* AParent)
    {
        SetName(u"Bob");
        SetParent(AParent);
    }
    String GetTypeName() const override { return u"user"; }
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override
    {
        return ALockType == ltShared || ALockType == ltExclusive ? 1 * 4096 + 8194 : 0;
    }
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override
    {
        return ALockType == ltShared || ALockType == ltExclusive ? 4096 : 0;
    }
    int32_t GetLockIndex(THLVLockType ALockType) const override
    {
        return ALockType == ltShared || ALockType == ltExclusive ? 1 + 3 : -1;
    }
};

} // namespace

TEST(HLVLockManager, SessionSlots)
{
    hlvtest::TTempDir dir;
    THLVEngineOSFileManager files(nullptr);
    files.Initialize();
    TTestRoot root;
    const String lockName = dir.Name("HLVConfig.HLVLck");
    TTestLockManager first(&root, &files, lockName);
    TTestLockManager second(&root, &files, lockName);
    TTestLockManager third(&root, &files, lockName);
    first.Open();
    second.Open();
    third.Open();
    EXPECT_EQ(first.SessionLockSlot(), 1);
    EXPECT_EQ(second.SessionLockSlot(), 2);
    EXPECT_EQ(third.SessionLockSlot(), 3); // byte 2
    EXPECT_TRUE(ByteLockedOnDisk(dir.Native("HLVConfig.HLVLck"), 2));
    struct stat st {};
    ASSERT_EQ(stat(dir.Native("HLVConfig.HLVLck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A closed session keeps its slot number and takes the same slot again.
    second.Close();
    EXPECT_FALSE(ByteLockedOnDisk(dir.Native("HLVConfig.HLVLck"), 1));
    second.Open();
    EXPECT_EQ(second.SessionLockSlot(), 2);
    EXPECT_TRUE(ByteLockedOnDisk(dir.Native("HLVConfig.HLVLck"), 1));
    second.SetFileName(u"ignored while open");
    EXPECT_EQ(second.FileName(), lockName);

    // Every slot held: opening fails with 504 and leaves the file closed.
    TTestLockManager blocker(&root, &files, dir.Name("full.HLVLck"));
    blocker.Open();
    ASSERT_TRUE(blocker.FileStream()->UnlockRegion(0, 1));
    ASSERT_TRUE(blocker.FileStream()->LockRegion(0, 4096));
    TTestLockManager refused(&root, &files, dir.Name("full.HLVLck"));
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { refused.Open(); }),
        "504 The maximum number of concurrent sessions (4096) has been reached");
    EXPECT_FALSE(refused.Opened());
    EXPECT_EQ(refused.FileStream(), nullptr);
}

TEST(HLVLockManager, LockStateRules)
{
    hlvtest::TTempDir dir;
    THLVEngineOSFileManager files(nullptr);
    files.Initialize();
    TTestRoot root;
    TTestRoot other; // the same object seen by another session
    const String lockName = dir.Name("rules.HLVLck");
    TTestLockManager session(&root, &files, lockName);
    TTestLockManager otherSession(&other, &files, lockName);
    session.Open();
    otherSession.Open();

    // Nested transaction locks are counted; the bytes go with the last unlock.
    EXPECT_TRUE(session.LockObject(&root, ltTransaction));
    EXPECT_FALSE(session.LockObject(&root, ltTransaction));
    EXPECT_EQ(root.TransactionLockCount(), 2);
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { otherSession.LockObject(&other, ltTransaction, 50); }),
              "300 Cannot lock the configuration TestConfig for transaction access");
    EXPECT_EQ(other.TransactionLockCount(), 0); // a refused transaction lock gives its count back
    // A write lock only at the outermost level.
    EXPECT_FALSE(session.LockObject(&root, ltWrite));
    session.UnlockObject(&root, ltTransaction);
    EXPECT_EQ(root.TransactionLockCount(), 1);
    EXPECT_TRUE(LockStateIncluded(root.LockState(), lsTransactionLocked));
    EXPECT_TRUE(session.LockObject(&root, ltWrite));
    // A read lock is not taken while a stronger one covers it.
    EXPECT_FALSE(session.LockObject(&root, ltRead));
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { otherSession.LockObject(&other, ltRead, 50); }),
              "300 Cannot lock the configuration TestConfig for read access");
    session.UnlockObject(&root, ltWrite);
    session.UnlockObject(&root, ltTransaction);
    EXPECT_EQ(root.LockState(), 0);
    EXPECT_TRUE(otherSession.LockObject(&other, ltTransaction, 50));
    otherSession.UnlockObject(&other, ltTransaction);

    // Two readers never conflict; a reader keeps a writer out until the time-out.
    EXPECT_TRUE(session.LockObject(&root, ltRead));
    EXPECT_TRUE(otherSession.LockObject(&other, ltRead));
    otherSession.UnlockObject(&other, ltRead);
    EXPECT_TRUE(otherSession.LockObject(&other, ltTransaction));
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { otherSession.LockObject(&other, ltWrite, 100); }),
              "300 Cannot lock the configuration TestConfig for write access");
    session.UnlockObject(&root, ltRead);
    EXPECT_TRUE(otherSession.LockObject(&other, ltWrite, 100));
    otherSession.UnlockObject(&other, ltWrite);
    otherSession.UnlockObject(&other, ltTransaction);
    // A time-out of 0 makes one attempt and does not wait: a free lock is taken, a held one refused at once.
    EXPECT_TRUE(session.LockObject(&root, ltRead, 0));
    session.UnlockObject(&root, ltRead);
    EXPECT_TRUE(otherSession.LockObject(&other, ltTransaction));
    EXPECT_TRUE(otherSession.LockObject(&other, ltWrite));
    const auto refused = std::chrono::steady_clock::now();
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { session.LockObject(&root, ltRead, 0); }),
              "300 Cannot lock the configuration TestConfig for read access");
    EXPECT_LT(std::chrono::steady_clock::now() - refused, std::chrono::seconds(1));
    otherSession.UnlockObject(&other, ltWrite);
    otherSession.UnlockObject(&other, ltTransaction);

    // Shared and exclusive, on a user of the configuration (lock slot 1: bytes 12290 to 16385).
    TTestUser user(&root);
    TTestUser otherUser(&other);
    EXPECT_TRUE(session.LockObject(&user, ltExclusive));
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { session.LockObject(&user, ltShared); }),
              "300 Cannot lock the user Bob in the configuration TestConfig for shared access");
    EXPECT_FALSE(session.LockObject(&user, ltRead)); // an exclusive lock makes the others no-ops
    EXPECT_FALSE(session.LockObject(&user, ltTransaction));
    session.UnlockObject(&user, ltExclusive);
    EXPECT_TRUE(session.LockObject(&user, ltShared));
    EXPECT_FALSE(session.LockObject(&user, ltShared));
    EXPECT_TRUE(otherSession.LockObject(&otherUser, ltShared));
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { otherSession.LockObject(&otherUser, ltExclusive, 50); }),
              "300 Cannot lock the user Bob in the configuration TestConfig for exclusive access");
    session.UnlockObject(&user, ltShared);
    otherSession.UnlockObject(&otherUser, ltShared);
    EXPECT_TRUE(otherSession.LockObject(&otherUser, ltExclusive, 50));
    otherSession.UnlockObject(&otherUser, ltExclusive);
    EXPECT_FALSE(session.LockObject(&root, ltNone));

    // Objects temporary for the session lock without touching the file; an object with a parent names it.
    THLVLog log;
    log.SetName(u"Log");
    log.SetParent(&root);
    EXPECT_TRUE(session.LockObject(&log, ltTransaction));
    THLVLog otherLog;
    otherLog.SetName(u"Log");
    otherLog.SetParent(&other);
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { otherSession.LockObject(&otherLog, ltTransaction, 50); }),
              "300 Cannot lock the log Log in the configuration TestConfig for transaction access");
    otherLog.SetTemporaryForSession(true);
    EXPECT_TRUE(otherSession.LockObject(&otherLog, ltTransaction, 50));
    otherSession.UnlockObject(&otherLog, ltTransaction);
    session.UnlockObject(&log, ltTransaction);
}

TEST(HLVLockManager, ReadOnlyAndMissingLockFiles)
{
    hlvtest::TTempDir dir;
    THLVEngineOSFileManager files(nullptr);
    files.Initialize();
    // A lock file that cannot be created makes the object read-only; every lock is then granted without a file.
    TTestRoot root;
    TTestLockManager session(&root, &files, dir.Name("no/such/folder/x.HLVLck"));
    session.Open();
    EXPECT_TRUE(root.ReadOnly());
    EXPECT_EQ(session.FileStream(), nullptr);
    EXPECT_EQ(session.SessionLockSlot(), 1);
    EXPECT_FALSE(session.LockObject(&root, ltTransaction)); // a read-only object takes no transaction lock
    THLVLog log;
    log.SetParent(&root);
    EXPECT_TRUE(session.LockObject(&log, ltTransaction));
    EXPECT_TRUE(session.LockObject(&log, ltWrite));
    session.UnlockObject(&log, ltWrite);
    session.UnlockObject(&log, ltTransaction);

    // A lock file that can only be read does the same.
    {
        TTestRoot writer;
        TTestLockManager creator(&writer, &files, dir.Name("ro.HLVLck"));
        creator.Open();
    }
    chmod(dir.Native("ro.HLVLck").c_str(), 0400);
    TTestRoot reader;
    TTestLockManager readOnly(&reader, &files, dir.Name("ro.HLVLck"));
    readOnly.Open();
    EXPECT_TRUE(reader.ReadOnly());
    readOnly.Close();

    // Drop deletes the lock file and never fails.
    TTestRoot dropped;
    TTestLockManager dropping(&dropped, &files, dir.Name("drop.HLVLck"));
    dropping.Open();
    dropping.Drop();
    EXPECT_FALSE(files.FileExists(dir.Name("drop.HLVLck")));
    dropping.Drop();
}

TEST(HLVLockManager, ExclusiveFileAccessUsesInProcessLocks)
{
    THLVMemoryFileManager files; // exclusive file access
    files.Initialize();
    TTestRoot root;
    TTestRoot other;
    TTestLockManager first(&root, &files, u"config.HLVLck", 2);
    TTestLockManager second(&other, &files, u"config.HLVLck", 2);
    TTestLockManager third(&other, &files, u"config.HLVLck", 2);
    first.Open();
    second.Open();
    EXPECT_TRUE(first.SessionChecked());
    EXPECT_EQ(first.SessionLockSlot(), 0); // sessions are counted, not slotted
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { third.Open(); }),
        "504 The maximum number of concurrent sessions (2) has been reached");
    EXPECT_EQ(first.FileStream()->FileObject()->ExclusiveSessionCount(), 2);

    EXPECT_TRUE(first.LockObject(&root, ltRead));
    EXPECT_TRUE(second.LockObject(&other, ltTransaction));
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { second.LockObject(&other, ltWrite, 50); }),
              "300 Cannot lock the configuration TestConfig for write access");
    first.UnlockObject(&root, ltRead);
    EXPECT_TRUE(second.LockObject(&other, ltWrite, 50));
    second.UnlockObject(&other, ltWrite);
    second.UnlockObject(&other, ltTransaction);
    second.Close();
    EXPECT_EQ(first.FileStream()->FileObject()->ExclusiveSessionCount(), 1);
    third.Open();
}

TEST(HLVLockManager, LocksBetweenProcesses)
{
    hlvtest::TTempDir dir;
    const String lockName = dir.Name("shared.HLVLck");
    const std::string lockPath = dir.Native("shared.HLVLck");
    hlvtest::TPipe toChild;
    hlvtest::TPipe toParent;
    // The child starts before this process holds any lock.
    const pid_t child = hlvtest::ForkChild([&]() -> int {
        THLVEngineOSFileManager files(nullptr);
        files.Initialize();
        TTestRoot root;
        TTestLockManager session(&root, &files, lockName);
        toChild.Receive();
        session.Open();
        toParent.Send(static_cast<char>('0' + session.SessionLockSlot()));
        // A read lock beside the parent's; a write lock is refused after its time-out.
        toParent.Send(session.LockObject(&root, ltRead) ? 'R' : 'r');
        session.UnlockObject(&root, ltRead);
        session.LockObject(&root, ltTransaction);
        try {
            session.LockObject(&root, ltWrite, 200);
            toParent.Send('w');
        } catch (const EHLVException& error) {
            toParent.Send(error.ErrorCode() == 300 ? 'W' : 'w');
        }
        // Once the parent's read lock is gone the write lock is granted; then it is held until the end.
        toChild.Receive();
        toParent.Send(session.LockObject(&root, ltWrite, 10000) ? 'L' : 'l');
        toChild.Receive(); // killed meanwhile
        return 0;
    });
    ASSERT_GT(child, 0);

    THLVEngineOSFileManager files(nullptr);
    files.Initialize();
    TTestRoot root;
    TTestLockManager session(&root, &files, lockName);
    session.Open();
    ASSERT_TRUE(session.LockObject(&root, ltRead));
    toChild.Send();
    EXPECT_EQ(toParent.Receive(), '2'); // the child's session took slot 2
    EXPECT_EQ(toParent.Receive(), 'R');
    EXPECT_EQ(toParent.Receive(), 'W');
    session.UnlockObject(&root, ltRead);
    toChild.Send();
    EXPECT_EQ(toParent.Receive(), 'L');
    EXPECT_TRUE(ByteLockedOnDisk(lockPath, 4097));
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { session.LockObject(&root, ltRead, 100); }),
              "300 Cannot lock the configuration TestConfig for read access");

    // The locks of a process killed with SIGKILL are gone.
    kill(child, SIGKILL);
    EXPECT_EQ(hlvtest::WaitChild(child), -1);
    EXPECT_FALSE(ByteLockedOnDisk(lockPath, 4097));
    EXPECT_TRUE(session.LockObject(&root, ltRead, 1000));
    session.UnlockObject(&root, ltRead);
}

TEST(HLVLockManager, ClosingAnotherDescriptorKeepsTheLocks)
{
    hlvtest::TTempDir dir;
    THLVEngineOSFileManager files(nullptr);
    files.Initialize();
    TTestRoot root;
    TTestLockManager session(&root, &files, dir.Name("keep.HLVLck"));
    session.Open();
    ASSERT_TRUE(session.LockObject(&root, ltTransaction));
    const std::string path = dir.Native("keep.HLVLck");
    ASSERT_TRUE(ByteLockedOnDisk(path, 4096));
    // A second descriptor of the same file, opened and closed by the system call and by another file manager:
    // classic record locks would be dropped by either close.
    close(open(path.c_str(), O_RDWR | O_CLOEXEC));
    {
        THLVEngineOSFileManager others(nullptr);
        others.Initialize();
        auto stream = others.OpenFile(dir.Name("keep.HLVLck"), 0);
        EXPECT_FALSE(stream->LockRegion(4096, 1));
    }
    EXPECT_TRUE(ByteLockedOnDisk(path, 4096));
    EXPECT_TRUE(ByteLockedOnDisk(path, 0)); // the session slot too
    session.UnlockObject(&root, ltTransaction);
    EXPECT_FALSE(ByteLockedOnDisk(path, 4096));
}

TEST(HLVLockManager, AnEndingCommitGivesItsWriteAndTransactionRangesBackTogether)
{
    hlvtest::TTempDir dir;
    THLVEngineOSFileManager files(nullptr);
    files.Initialize();
    TTestRoot root;
    TTestLockManager session(&root, &files, dir.Name("commit.HLVLck"));
    session.Open();
    const std::string path = dir.Native("commit.HLVLck");
    const auto held = [&] {
        return std::vector<bool>{ByteLockedOnDisk(path, 4096), ByteLockedOnDisk(path, 4097),
                                 ByteLockedOnDisk(path, 4097 + 4095)};
    };
    // Left to the two unlocks (nothing released): no write lock, then a nested transaction level.
    ASSERT_TRUE(session.LockObject(&root, ltTransaction));
    EXPECT_FALSE(session.UnlockWriteAndTransaction(&root));
    ASSERT_TRUE(session.LockObject(&root, ltWrite));
    EXPECT_FALSE(session.LockObject(&root, ltTransaction));
    EXPECT_FALSE(session.UnlockWriteAndTransaction(&root));
    EXPECT_EQ(held(), std::vector<bool>({true, true, true}));
    EXPECT_EQ(root.TransactionLockCount(), 2);
    session.UnlockObject(&root, ltTransaction);

    // Both held at the last level: released together, the object's states as after the two unlocks.
    EXPECT_TRUE(session.UnlockWriteAndTransaction(&root));
    EXPECT_EQ(held(), std::vector<bool>({false, false, false}));
    EXPECT_EQ(root.TransactionLockCount(), 0);
    EXPECT_FALSE(LockStateIncluded(root.LockState(), lsWriteLocked));
    EXPECT_FALSE(LockStateIncluded(root.LockState(), lsTransactionLocked));
    // Another session of this process takes both at once: the process's own table of held ranges forgot them too.
    TTestRoot other;
    TTestLockManager second(&other, &files, dir.Name("commit.HLVLck"));
    second.Open();
    EXPECT_TRUE(second.LockObject(&other, ltTransaction, 0));
    EXPECT_TRUE(second.LockObject(&other, ltWrite, 0));
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { session.LockObject(&root, ltTransaction, 0); }),
              "300 Cannot lock the configuration TestConfig for transaction access");
    EXPECT_TRUE(second.UnlockWriteAndTransaction(&other));
    EXPECT_TRUE(session.LockObject(&root, ltTransaction, 0));
    session.UnlockObject(&root, ltTransaction);
}

} // namespace hlv
