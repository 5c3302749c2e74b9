// The raw file seam: its locks conflict between two opens of one file as the engines rely on (shared with shared,
// never with exclusive; whole-file and byte-range locks apart), failures answer with errno, and the folder listing
// gives regular files only.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

#include "foundation/cvnosfile.h"

namespace {

class CVNOSFileSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One folder per process and test: ctest runs each test in a process of its own, side by side.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        FDir = std::filesystem::temp_directory_path() /
               ("cvnosfile." + std::to_string(::getpid()) + "." + std::string(test ? test->name() : "test"));
        std::filesystem::create_directories(FDir);
        std::ofstream(FDir / "data") << "0123456789";
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Name(const char* AName) const { return (FDir / AName).string(); }

    std::filesystem::path FDir;
};

} // namespace

TEST_F(CVNOSFileSeam, LocksConflictBetweenTwoOpens)
{
    const TCVNFileHandle first = SysOpenFile(Name("data"), ofReadWrite);
    const TCVNFileHandle second = SysOpenFile(Name("data"), ofReadWrite);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    // Byte ranges: shared locks coexist, an exclusive one waits for neither.
    EXPECT_EQ(SysSetFileRangeLock(first, lkShared, 3, 1), 0);
    EXPECT_EQ(SysSetFileRangeLock(second, lkShared, 3, 1), 0);
    EXPECT_FALSE(SysFileRangeLockFree(second, 3, 1));
    EXPECT_EQ(SysSetFileRangeLock(second, lkExclusive, 3, 1), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EACCES);
    EXPECT_EQ(SysSetFileRangeLock(first, lkUnlock, 3, 1), 0);
    EXPECT_FALSE(SysFileRangeLockFree(first, 3, 1)); // the other open's shared lock
    EXPECT_TRUE(SysFileRangeLockFree(second, 3, 1));  // only its own lock is on the byte
    EXPECT_EQ(SysSetFileRangeLock(second, lkExclusive, 3, 1), 0);
    EXPECT_TRUE(SysFileRangeLockFree(first, 4, 6));

    // Whole-file locks are another kind: the byte-range lock above does not stop them.
    EXPECT_EQ(SysLockWholeFile(first, lkShared), 0);
    EXPECT_EQ(SysLockWholeFile(second, lkShared), 0);
    EXPECT_EQ(SysLockWholeFile(second, lkExclusive), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(SysLockWholeFile(first, lkUnlock), 0);
    EXPECT_EQ(SysLockWholeFile(second, lkExclusive), 0);

    EXPECT_EQ(SysCloseFile(first), 0);
    EXPECT_EQ(SysCloseFile(second), 0);
    EXPECT_EQ(SysCloseFile(second), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(CVNOSFileSeam, OpenFlagsSizesAndListing)
{
    EXPECT_LT(SysOpenFile(Name("data"), ofReadWrite | ofCreate | ofExclusive), 0);
    EXPECT_EQ(errno, EEXIST);
    const TCVNFileHandle fresh = SysOpenFile(Name("fresh.tmp"), ofReadWrite | ofCreate | ofExclusive, 0600);
    ASSERT_GE(fresh, 0);
    EXPECT_EQ(SysWriteAt(fresh, "abc", 3, 5), 3);
    TCVNFileStatus info;
    ASSERT_TRUE(SysGetHandleStatus(fresh, info));
    EXPECT_EQ(info.Size, 8);
    EXPECT_TRUE(info.Regular);
    char back[4] = {};
    EXPECT_EQ(SysReadAt(fresh, back, 4, 5), 3);
    EXPECT_STREQ(back, "abc");
    EXPECT_EQ(SysSetHandleSize(fresh, 2), 0);
    EXPECT_EQ(SysSyncData(fresh), 0);
    ASSERT_TRUE(SysGetHandleStatus(fresh, info));
    EXPECT_EQ(info.Size, 2);
    SysCloseFile(fresh);

    std::filesystem::create_directory(FDir / "folder.tmp");
    std::set<std::string> seen;
    const auto temporary = [](const std::string& AName) { return AName.size() > 4 && AName.substr(AName.size() - 4) == ".tmp"; };
    EXPECT_TRUE(SysListFolderStatus(FDir.string(), temporary, [&](const std::string& AName, const TCVNFileStatus& AStatus) {
        seen.insert(AName + (AStatus.Folder ? "/" : AStatus.Regular ? "" : "?"));
    }));
    EXPECT_EQ(seen, (std::set<std::string>{"fresh.tmp", "folder.tmp/"})); // not "data": unwanted
    EXPECT_FALSE(SysListFolderStatus(Name("missing"), temporary, [](const std::string&, const TCVNFileStatus&) {}));
}
