// Operating-system wrappers: files, temporary files, byte-range locks, path and byte-array helpers, names from outside
// confined to a folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/cvnos.h"

// GetFontGenericFamily loads fontconfig's configuration, which it keeps for the life of the process behind pointers
// that the leak checker cannot follow.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// A fresh folder per test, removed afterwards.
class CVNOSFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/cvnostest.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    std::string Native(const std::string& AName) const { return FDir + "/" + AName; }
    String Path(const std::string& AName) const { return UTF8ToString(Native(AName)); }
    void WriteFile(const std::string& AName, const std::string& AContent) const
    {
        std::ofstream(Native(AName), std::ios::binary) << AContent;
    }
    std::string ReadFile(const std::string& AName) const
    {
        std::ifstream in(Native(AName), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string FDir;
};

String OSMessage(int ACode)
{
    return GetOSErrorMessage(ACode);
}

// Whether the byte at AOffset is locked for a descriptor of the file opened on its own (AProbe): what another
// process would meet there.
bool HeldForOthers(int AProbe, int64_t AOffset)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = AOffset;
    lock.l_len = 1;
    EXPECT_EQ(::fcntl(AProbe, F_OFD_GETLK, &lock), 0);
    return lock.l_type != F_UNLCK;
}

} // namespace

TEST(CVNOS, ErrorMessagesAreTheSystemsText)
{
    EXPECT_EQ(GetOSErrorMessage(ENOENT), u"No such file or directory");
    try {
        RaiseOSError(EACCES);
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), EACCES);
        EXPECT_EQ(e.Message(), u"Permission denied");
    }
    EXPECT_GT(GetOSVersion(), 2.0);
    EXPECT_EQ(GetOSPlatform(), 0);
    EXPECT_EQ(GetFontGenericFamily(u"Arial"), u"");
}

TEST(CVNOS, RandomNumbersStayInRangeAndCoverIt)
{
    // A range of exactly 2^32 and one just above must not collapse to a single value.
    for (int64_t range : {int64_t(1) << 32, (int64_t(1) << 32) + 1, int64_t(10)}) {
        std::set<int64_t> seen;
        for (int i = 0; i < 200; ++i) {
            const int64_t v = Random64(range);
            ASSERT_GE(v, 0);
            ASSERT_LT(v, range);
            seen.insert(v);
        }
        EXPECT_GT(seen.size(), range == 10 ? 9u : 150u) << range;
    }
    EXPECT_EQ(Random64(0), 0);
    for (int i = 0; i < 200; ++i) {
        const int64_t v = RandomRange64(10, -5); // either order
        ASSERT_GE(v, -5);
        ASSERT_LT(v, 10);
    }
    const int64_t wide = RandomRange64(INT64_MIN, INT64_MAX);
    EXPECT_LT(wide, INT64_MAX);
    EXPECT_EQ(RandomRange64(7, 7), 7);
}

TEST(CVNOS, FoldersFromTheEnvironment)
{
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp != nullptr ? oldTmp : "";
    ::setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(GetTempDirectoryName(), u"/some/where/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(GetTempDirectoryName(), u"/tmp/");
    if (oldTmp != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);

    ::setenv("CVN_COMMON_APPDATA", "/srv/appdata", 1);
    EXPECT_EQ(GetCommonAppDataDir(), u"/srv/appdata");
    ::unsetenv("CVN_COMMON_APPDATA");
    EXPECT_EQ(GetCommonAppDataDir(), u"/var/lib");
}

TEST_F(CVNOSFiles, DirectoriesAndCurrentDirectory)
{
    const String sub = Path("sub");
    CreateDir(sub);
    EXPECT_TRUE(DirExists(sub));
    EXPECT_TRUE(FileExists(sub));
    try {
        CreateDir(sub);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), OSMessage(EEXIST)); // exactly the system's message
    }
    const String before = GetCurrentDirectoryName();
    SetCurrentDir(sub);
    EXPECT_EQ(GetCurrentDirectoryName(), UTF8ToString(std::filesystem::canonical(Native("sub")).string()));
    SetCurrentDir(before);
    EXPECT_THROW(SetCurrentDir(Path("missing")), EOSError);
    RemoveDir(sub);
    EXPECT_FALSE(DirExists(sub));
    EXPECT_THROW(RemoveDir(sub), EOSError);
}

TEST_F(CVNOSFiles, FileExistsTakesWildcardsLiterally)
{
    WriteFile("a.txt", "x");
    EXPECT_TRUE(FileExists(Path("a.txt")));
    EXPECT_FALSE(FileExists(Path("*.txt")));
    EXPECT_FALSE(FileExists(Path("?.txt")));
    EXPECT_FALSE(FileExists(Path("*")));
    WriteFile("*", "literal");
    EXPECT_TRUE(FileExists(Path("*")));
    EXPECT_FALSE(FileExists(u""));
    EXPECT_FALSE(FileExists(Path("a.txt") + u'\0' + u"junk")); // the name is not cut at the NUL
    EXPECT_THROW(DeleteFile(Path("a.txt") + u'\0'), EOSError);
    EXPECT_TRUE(FileExists(Path("a.txt")));
}

TEST_F(CVNOSFiles, SizesTimesAndAttributes)
{
    WriteFile("data.bin", "12345");
    const String data = Path("data.bin");
    EXPECT_EQ(GetFileSize(data), 5);
    EXPECT_EQ(GetFileSizeOrError(data), 5);
    EXPECT_EQ(GetFileSize(Path("missing")), 0);
    EXPECT_EQ(GetFileSize(UTF8ToString(FDir)), 0);
    EXPECT_EQ(GetFileSizeOrError(UTF8ToString(FDir)), 0);
    try {
        GetFileSizeOrError(Path("missing"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"File " + Path("missing") + u" does not exist");
    }

    // A modification time with milliseconds set through the handle reads back the same through the name.
    const int fd = ::open(Native("data.bin").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const int64_t stamp = 1700000000123; // 2023-11-14 22:13:20.123 UTC
    SetHandleLastWriteTime(fd, MillisecondsToFileTime(stamp));
    EXPECT_EQ(FileTimeToMilliseconds(GetHandleLastWriteTime(fd)), stamp);
    EXPECT_EQ(GetHandleSize(fd), 5);
    FlushHandle(fd);
    ::close(fd);
    EXPECT_EQ(GetHandleLastWriteTime(fd), 0); // closed
    EXPECT_THROW(GetHandleSize(fd), EOSError);
    EXPECT_EQ(GetFileModificationTime(data), stamp);
    EXPECT_GT(GetFileCreationTime(data), 0);
    EXPECT_EQ(GetFileModificationTime(UTF8ToString(FDir)), 0);
    EXPECT_EQ(GetFileCreationTime(UTF8ToString(FDir)), 0);
    EXPECT_EQ(GetFileCreationTime(Path("missing")), 0);

    EXPECT_FALSE(FileChanged(data, 5, stamp));
    EXPECT_TRUE(FileChanged(data, 6, stamp));
    EXPECT_TRUE(FileChanged(data, 5, stamp + 1));
    EXPECT_FALSE(FileChanged(Path("missing"), 0, 0));

    EXPECT_EQ(GetFileAttributes(data), faNormal);
    EXPECT_EQ(GetFileAttributes(UTF8ToString(FDir)), faDirectory);
    EXPECT_EQ(GetFileAttributes(Path("missing")), faInvalid);
    WriteFile(".hidden", "");
    ::chmod(Native(".hidden").c_str(), 0444);
    EXPECT_EQ(GetFileAttributes(Path(".hidden")), faHidden | faReadOnly);
    ::symlink("nowhere", Native("dangling").c_str());
    EXPECT_EQ(GetFileAttributes(Path("dangling")), faSymLink);
}

TEST_F(CVNOSFiles, RenameNeverReplacesAnExistingFile)
{
    WriteFile("old", "old content");
    WriteFile("target", "target content");
    try {
        RenameFile(Path("old"), Path("target"));
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), OSMessage(EEXIST));
    }
    EXPECT_EQ(ReadFile("old"), "old content");
    EXPECT_EQ(ReadFile("target"), "target content");

    CreateDir(Path("dir"));
    RenameFile(Path("old"), Path("dir/moved"));
    EXPECT_FALSE(FileExists(Path("old")));
    EXPECT_EQ(ReadFile("dir/moved"), "old content");
    EXPECT_THROW(RenameFile(Path("old"), Path("again")), EOSError);

    DeleteFile(Path("dir/moved"));
    EXPECT_FALSE(FileExists(Path("dir/moved")));
    EXPECT_THROW(DeleteFile(Path("dir/moved")), EOSError);
    EXPECT_THROW(DeleteFile(Path("dir")), EOSError); // not a file
}

TEST_F(CVNOSFiles, TempFilesFromEightThreadsAreDistinctAndPrivate)
{
    const mode_t oldMask = ::umask(0);
    const String dir = UTF8ToString(FDir);
    std::mutex mutex;
    std::vector<String> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            std::vector<String> mine;
            for (int i = 0; i < 50; ++i)
                mine.push_back(GetTempFileName(dir));
            std::lock_guard<std::mutex> lock(mutex);
            names.insert(names.end(), mine.begin(), mine.end());
        });
    for (auto& t : threads)
        t.join();
    ::umask(oldMask);

    const std::set<String> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), 400u);
    // "cvn", 1 to 4 upper-case hexadecimal digits without leading zeros, ".tmp".
    auto wellFormed = [](const String& AName) {
        if (AName.size() < 8 || AName.size() > 11 || !AName.starts_with(u"cvn") || !AName.ends_with(u".tmp"))
            return false;
        const String digits = AName.substr(3, AName.size() - 7);
        return digits[0] != u'0' && digits.find_first_not_of(u"0123456789ABCDEF") == String::npos;
    };
    for (const String& name : names) {
        EXPECT_EQ(ExtractFileDir(name), dir);
        EXPECT_TRUE(wellFormed(ExtractFileName(name))) << StringToUTF8(name);
        struct stat st {};
        ASSERT_EQ(::lstat(StringToUTF8(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FDir), {}), 400);
}

TEST_F(CVNOSFiles, TempFileNeverTakesAnExistingNameNorFollowsALink)
{
    // Every name but one is taken, most by links pointing elsewhere: the free one is the only answer, then none.
    CreateDir(Path("t"));
    const std::string victim = Native("victim");
    for (int n = 1; n <= 65534; ++n) {
        if (n == 0x1234)
            continue;
        char name[32];
        std::snprintf(name, sizeof(name), "/t/cvn%X.tmp", n);
        const std::string full = FDir + name;
        if (n % 2 == 0)
            ASSERT_EQ(::symlink(victim.c_str(), full.c_str()), 0);
        else
            ::close(::open(full.c_str(), O_CREAT | O_WRONLY, 0600));
    }
    EXPECT_EQ(GetTempFileName(Path("t")), Path("t/cvn1234.tmp"));
    EXPECT_FALSE(FileExists(UTF8ToString(victim)));
    try {
        GetTempFileName(Path("t/"));
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), EEXIST);
    }
    EXPECT_FALSE(FileExists(UTF8ToString(victim)));
    EXPECT_THROW(GetTempFileName(Path("missing")), EOSError);
}

TEST_F(CVNOSFiles, ByteRangeLocksConflictBetweenTwoDescriptorsOfOneProcess)
{
    WriteFile("locked", std::string(200, 'x'));
    const int first = ::open(Native("locked").c_str(), O_RDWR);
    const int second = ::open(Native("locked").c_str(), O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    EXPECT_TRUE(LockFileRange(first, 0, 100));
    EXPECT_FALSE(LockFileRange(second, 50, 10));  // held through the other descriptor
    EXPECT_FALSE(LockFileRange(first, 99, 10));   // overlaps one held through the same descriptor
    EXPECT_TRUE(LockFileRange(second, 100, 10));  // adjacent, not overlapping
    EXPECT_TRUE(LockFileRange(first, 1000, 10));  // beyond the end of the file

    // The system holds the lock too: a third open file description sees the conflict.
    const int third = ::open(Native("locked").c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 10;
    probe.l_len = 1;
    ASSERT_EQ(::fcntl(third, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, F_WRLCK);
    EXPECT_EQ(probe.l_start, 0);
    EXPECT_EQ(probe.l_len, 100);

    EXPECT_FALSE(UnlockFileRange(first, 0, 50));   // not the range that was locked
    EXPECT_FALSE(UnlockFileRange(second, 0, 100));  // locked through the other descriptor
    EXPECT_FALSE(UnlockFileRange(first, 500, 10));  // never locked
    EXPECT_TRUE(UnlockFileRange(first, 0, 100));
    EXPECT_FALSE(UnlockFileRange(first, 0, 100));   // already unlocked
    EXPECT_TRUE(LockFileRange(second, 50, 10));

    {
        TCVNFileRangeLockGuard guard(third, 0, 51);
        EXPECT_FALSE(guard.Locked()); // byte 50 is held by the second descriptor
        TCVNFileRangeLockGuard other(third, 150, 10);
        EXPECT_TRUE(other.Locked());
        EXPECT_FALSE(LockFileRange(first, 155, 1));
    }
    EXPECT_TRUE(LockFileRange(first, 155, 1)); // the guard gave it up
    // A range reaching over several held ones, or into one that begins before it, is refused; the gap is free.
    EXPECT_TRUE(LockFileRange(first, 300, 1));
    EXPECT_TRUE(LockFileRange(second, 310, 5));
    EXPECT_FALSE(LockFileRange(third, 290, 40));
    EXPECT_FALSE(LockFileRange(third, 312, 1));
    EXPECT_TRUE(LockFileRange(third, 301, 9));

    // Closing a descriptor through CloseFileHandle gives its ranges up.
    CloseFileHandle(second);
    EXPECT_TRUE(LockFileRange(third, 50, 10));
    EXPECT_THROW(LockFileRange(first, -1, 10), EOSError);
    EXPECT_THROW(LockFileRange(first, 0, 0), EOSError);
    CloseFileHandle(first);
    CloseFileHandle(third);
    EXPECT_THROW(LockFileRange(first, 0, 10), EOSError); // not an open handle
}

TEST_F(CVNOSFiles, ByteRangeLocksThroughATargetReadOnceMatchThePlainOnes)
{
    WriteFile("target", std::string(10, 'x'));
    const int writer = ::open(Native("target").c_str(), O_RDWR);
    const int reader = ::open(Native("target").c_str(), O_RDONLY);
    const int probe = ::open(Native("target").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_GE(reader, 0);
    ASSERT_GE(probe, 0);
    const TCVNFileLockTarget writerTarget = GetFileLockTarget(writer);
    const TCVNFileLockTarget readerTarget = GetFileLockTarget(reader);
    EXPECT_TRUE(writerTarget.Writable);
    EXPECT_FALSE(readerTarget.Writable);
    EXPECT_EQ(writerTarget.Inode, readerTarget.Inode);
    // What the system holds at a byte for another description: F_UNLCK when free.
    const auto held = [&](int64_t AOffset) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = AOffset;
        lock.l_len = 1;
        EXPECT_EQ(::fcntl(probe, F_OFD_GETLK, &lock), 0);
        return lock.l_type;
    };

    EXPECT_TRUE(LockFileRange(writer, writerTarget, 100, 1));
    EXPECT_FALSE(LockFileRange(reader, 100, 1));               // the plain call meets it in the process's table
    EXPECT_FALSE(LockFileRange(writer, writerTarget, 100, 1)); // and so does the same descriptor
    EXPECT_EQ(held(100), F_WRLCK);
    EXPECT_TRUE(LockFileRange(reader, readerTarget, 200, 1));
    EXPECT_EQ(held(200), F_RDLCK); // a read-only descriptor holds shared locks
    EXPECT_FALSE(UnlockFileRange(reader, readerTarget, 100, 1)); // not locked through that descriptor
    EXPECT_TRUE(UnlockFileRange(writer, 100, 1));                 // a plain unlock gives a target's lock back
    EXPECT_TRUE(UnlockFileRange(reader, readerTarget, 200, 1));
    EXPECT_EQ(held(100), F_UNLCK);
    EXPECT_EQ(held(200), F_UNLCK);
    EXPECT_THROW(LockFileRange(writer, writerTarget, -1, 1), EOSError);
    CloseFileHandle(writer);
    CloseFileHandle(reader);
    CloseFileHandle(probe);
    EXPECT_THROW(GetFileLockTarget(writer), EOSError);
}

TEST_F(CVNOSFiles, ManyRangesGoBackTogetherAndOnlyThose)
{
    WriteFile("many", "x");
    const int own = ::open(Native("many").c_str(), O_RDWR);
    const int other = ::open(Native("many").c_str(), O_RDWR);
    const int probe = ::open(Native("many").c_str(), O_RDWR);
    ASSERT_GE(own, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(probe, 0);
    const TCVNFileLockTarget target = GetFileLockTarget(own);
    const auto heldBySystem = [&](int64_t AOffset) { return HeldForOthers(probe, AOffset); };
    for (const int64_t offset : {10, 11, 13, 20, 30, 40, 50})
        EXPECT_TRUE(LockFileRange(own, target, offset, 1));
    EXPECT_TRUE(LockFileRange(other, 35, 2));

    // Refused as a whole: one range not held, a range held through another descriptor, a range not as locked, or
    // ranges out of order; everything stays held.
    for (const std::vector<TCVNFileRange>& refused : std::vector<std::vector<TCVNFileRange>>{
             {{10, 1}, {12, 1}}, {{10, 1}, {35, 2}}, {{10, 1}, {11, 2}}, {{11, 1}, {10, 1}}, {{10, 1}, {10, 1}}})
        EXPECT_FALSE(UnlockFileRanges(own, target, refused));
    for (const int64_t offset : {10, 11, 13, 20, 30, 35, 40, 50})
        EXPECT_TRUE(heldBySystem(offset)) << offset;

    // 20 is kept by this descriptor and 35 is held by the other one: both stay held whatever runs the release makes.
    EXPECT_TRUE(UnlockFileRanges(own, target, {{10, 1}, {11, 1}, {13, 1}, {30, 1}, {40, 1}, {50, 1}}));
    for (const auto& [offset, held] : std::vector<std::pair<int64_t, bool>>{
             {10, false}, {11, false}, {13, false}, {20, true}, {30, false}, {35, true}, {36, true}, {40, false},
             {50, false}})
        EXPECT_EQ(heldBySystem(offset), held) << offset;
    EXPECT_FALSE(UnlockFileRange(own, target, 10, 1)); // given back already
    EXPECT_TRUE(LockFileRange(other, 10, 4));
    EXPECT_TRUE(UnlockFileRange(own, target, 20, 1));
    EXPECT_TRUE(UnlockFileRanges(own, target, {}));
    CloseFileHandle(own);
    CloseFileHandle(other);
    CloseFileHandle(probe);
}

TEST_F(CVNOSFiles, AWidenedLockCoversTheSpanAndNarrowsToTheKeptRanges)
{
    WriteFile("widen", "x");
    const int own = ::open(Native("widen").c_str(), O_RDWR);
    const int other = ::open(Native("widen").c_str(), O_RDWR);
    const int probe = ::open(Native("widen").c_str(), O_RDWR);
    ASSERT_GE(own, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(probe, 0);
    const TCVNFileLockTarget target = GetFileLockTarget(own);
    const auto heldBySystem = [&](int64_t AOffset) { return HeldForOthers(probe, AOffset); };
    for (const int64_t offset : {10, 12, 14})
        EXPECT_TRUE(LockFileRange(own, target, offset, 1));
    EXPECT_TRUE(LockFileRange(other, 30, 1));
    EXPECT_TRUE(LockFileRange(own, target, 48, 4));

    // Refused, nothing changed: a count that is not the ranges held there, another descriptor's range inside, a range
    // of its own reaching past an end, a byte held by a lock this process does not know of (the system's refusal).
    EXPECT_FALSE(WidenFileRangeLock(own, target, 0, 20, 2));
    EXPECT_FALSE(WidenFileRangeLock(own, target, 0, 40, 3));
    EXPECT_FALSE(WidenFileRangeLock(own, target, 40, 10, 0));
    struct flock foreign {};
    foreign.l_type = F_WRLCK;
    foreign.l_whence = SEEK_SET;
    foreign.l_start = 60;
    foreign.l_len = 1;
    ASSERT_EQ(::fcntl(probe, F_OFD_SETLK, &foreign), 0);
    EXPECT_FALSE(WidenFileRangeLock(own, target, 52, 20, 0));
    foreign.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(probe, F_OFD_SETLK, &foreign), 0);
    for (const auto& [offset, held] : std::vector<std::pair<int64_t, bool>>{{5, false}, {10, true}, {11, false}})
        EXPECT_EQ(heldBySystem(offset), held) << offset;

    // Widened: every byte of the span is held, for this descriptor's own locks too, and the span goes back whole.
    EXPECT_TRUE(WidenFileRangeLock(own, target, 0, 20, 3));
    for (const int64_t offset : {0, 5, 10, 11, 19})
        EXPECT_TRUE(heldBySystem(offset)) << offset;
    EXPECT_FALSE(heldBySystem(20));
    EXPECT_FALSE(LockFileRange(own, target, 5, 1));
    EXPECT_FALSE(LockFileRange(other, 19, 1));
    EXPECT_FALSE(UnlockFileRange(own, target, 10, 1)); // no longer a range of its own

    // Narrowed to two of its bytes: the rest of the span is free, the two stay held and go back as locked.
    EXPECT_FALSE(NarrowFileRangeLock(own, target, 0, 19, {}));                   // not the span held
    EXPECT_FALSE(NarrowFileRangeLock(own, target, 0, 20, {{14, 1}, {10, 1}}));   // out of order
    EXPECT_FALSE(NarrowFileRangeLock(own, target, 0, 20, {{19, 2}}));            // past the end
    EXPECT_FALSE(NarrowFileRangeLock(other, target, 0, 20, {}));                 // another descriptor's
    EXPECT_TRUE(NarrowFileRangeLock(own, target, 0, 20, {{10, 1}, {14, 1}}));
    for (const auto& [offset, held] : std::vector<std::pair<int64_t, bool>>{
             {0, false}, {9, false}, {10, true}, {11, false}, {12, false}, {14, true}, {15, false}, {19, false}})
        EXPECT_EQ(heldBySystem(offset), held) << offset;
    EXPECT_TRUE(LockFileRange(other, 0, 10));
    EXPECT_TRUE(UnlockFileRange(own, target, 10, 1));
    EXPECT_TRUE(UnlockFileRange(own, target, 14, 1));
    EXPECT_FALSE(heldBySystem(14));

    // An empty span widens (nothing held there) and narrows to nothing.
    EXPECT_TRUE(WidenFileRangeLock(own, target, 100, 50, 0));
    EXPECT_TRUE(heldBySystem(120));
    EXPECT_TRUE(NarrowFileRangeLock(own, target, 100, 50, {}));
    EXPECT_FALSE(heldBySystem(120));
    CloseFileHandle(own);
    CloseFileHandle(other);
    CloseFileHandle(probe);
}

TEST_F(CVNOSFiles, SpanUnlockGivesBackEveryHeldByteOfTheSpanAndNoOther)
{
    WriteFile("span", "x");
    const int own = ::open(Native("span").c_str(), O_RDWR);
    const int other = ::open(Native("span").c_str(), O_RDWR);
    const int probe = ::open(Native("span").c_str(), O_RDWR);
    ASSERT_GE(own, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(probe, 0);
    // Whether the system holds the byte for anyone (what another process would meet).
    const auto heldBySystem = [&](int64_t AOffset) { return HeldForOthers(probe, AOffset); };

    EXPECT_TRUE(LockFileRange(own, 10, 10));
    EXPECT_TRUE(LockFileRange(own, 20, 1));
    EXPECT_TRUE(LockFileRange(other, 25, 2)); // another descriptor's bytes inside the span stay held
    EXPECT_TRUE(LockFileRange(own, 30, 10));
    EXPECT_EQ(UnlockFileRangeSpan(own, 15, 20), 5 + 1 + 5);
    for (const auto& [offset, held] : std::vector<std::pair<int64_t, bool>>{
             {14, true}, {15, false}, {20, false}, {25, true}, {26, true}, {27, false}, {34, false}, {35, true}})
        EXPECT_EQ(heldBySystem(offset), held) << offset;
    // The parts outside the span are ranges of their own now: each unlocks exactly, the span's bytes are free.
    EXPECT_FALSE(LockFileRange(other, 14, 1));
    EXPECT_TRUE(LockFileRange(other, 15, 10));
    EXPECT_TRUE(LockFileRange(other, 27, 8));
    EXPECT_TRUE(UnlockFileRange(own, 10, 5));
    EXPECT_TRUE(UnlockFileRange(own, 35, 5));

    // A span inside one range splits it in two.
    EXPECT_TRUE(LockFileRange(own, 100, 50));
    EXPECT_EQ(UnlockFileRangeSpan(own, 120, 1), 1);
    EXPECT_TRUE(heldBySystem(119));
    EXPECT_FALSE(heldBySystem(120));
    EXPECT_TRUE(heldBySystem(121));
    EXPECT_TRUE(UnlockFileRange(own, 100, 20));
    EXPECT_TRUE(UnlockFileRange(own, 121, 29));
    EXPECT_EQ(UnlockFileRangeSpan(own, 0, 1000), 0); // nothing of its own left
    EXPECT_TRUE(heldBySystem(25));
    EXPECT_THROW(UnlockFileRangeSpan(own, 0, 0), EOSError);
    CloseFileHandle(own);
    CloseFileHandle(other);
    CloseFileHandle(probe);
}

TEST(CVNOSPaths, IsRelativeAndExpandRelativePath)
{
    EXPECT_FALSE(IsRelativePath(u"/etc/passwd"));
    EXPECT_TRUE(IsRelativePath(u"name.txt"));
    EXPECT_TRUE(IsRelativePath(u"a/b"));
    EXPECT_TRUE(IsRelativePath(u""));

    struct Case {
        const char16_t* rel;
        const char16_t* base;
        const char16_t* expected;
    } cases[] = {
        {u"../folder/file.txt", u"/srv/one/two", u"/srv/one/folder/file.txt"},
        {u"./file.txt", u"/srv/one/two/", u"/srv/one/two/file.txt"},
        {u"  file.txt ", u" /srv ", u"/srv/file.txt"},
        {u"a/../b", u"/srv/one", u"/srv/one/b"},           // ".." undoes the name before it
        {u"../../../../etc/passwd", u"/srv/one", u"/etc/passwd"}, // never above the root
        {u"..", u"/", u"/"},
        {u"", u"/srv/one/", u"/srv/one"},
        {u"/etc/./hosts", u"/srv/one", u"/etc/hosts"},      // absolute on its own
        {u"/../..", u"/srv", u"/"},
        {u"x//y/", u"/srv", u"/srv/x/y"},
        {u"../x", u"one/two", u"one/x"},                   // relative base stays relative
        {u"../../../x", u"one/two", u"x"},                 // and never climbs past its start
        {u"x", u"", u"x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandRelativePath(c.rel, c.base), c.expected)
            << StringToUTF8(c.rel) << " against " << StringToUTF8(c.base);
}

TEST(CVNOSPaths, NameAndExtensionHelpers)
{
    struct Case {
        const char16_t* path;
        const char16_t* dir;
        const char16_t* name;
        const char16_t* ext;
    } cases[] = {
        {u"/srv/app/unit.pas", u"/srv/app", u"unit.pas", u".pas"},
        {u"/srv/my.app/unit", u"/srv/my.app", u"unit", u""}, // a dot in a folder name is no extension
        {u"unit", u"", u"unit", u""},
        {u"/unit.js", u"/", u"unit.js", u".js"},
        {u"dir/", u"dir", u"", u""},
        {u"archive.tar.gz", u"", u"archive.tar.gz", u".gz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileDir(c.path), c.dir) << StringToUTF8(c.path);
        EXPECT_EQ(ExtractFileName(c.path), c.name) << StringToUTF8(c.path);
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << StringToUTF8(c.path);
    }

    EXPECT_EQ(RemoveFileExtension(u"/a/unit.PAS", u".pas"), u"/a/unit");
    EXPECT_EQ(RemoveFileExtension(u"/a/unit.pas", u"pas"), u"/a/unit");
    EXPECT_EQ(RemoveFileExtension(u"/a/unit.pas", u".js"), u"/a/unit.pas");
    EXPECT_EQ(RemoveFileExtension(u"/a/unit.pas"), u"/a/unit");
    EXPECT_EQ(RemoveFileExtension(u"/a.b/unit"), u"/a.b/unit");

    EXPECT_EQ(ReplaceFileExtension(u"/a/unit.pas", u".js"), u"/a/unit.js");
    EXPECT_EQ(ReplaceFileExtension(u"/a/unit", u".js"), u"/a/unit");
    EXPECT_EQ(ReplaceFileExtension(u"/my.app/unit", u".js"), u"/my.app/unit");

    EXPECT_EQ(ChangeFileExtension(u" unit.PAS ", u".pas", u".js"), u"unit.js"); // case ignored
    EXPECT_EQ(ChangeFileExtension(u"unit.txt", u".pas", u".js"), u"unit.txt.js"); // another one: appended
    EXPECT_EQ(ChangeFileExtension(u"unit", u".pas", u".js"), u"unit.js");

    EXPECT_EQ(ExtractFileNameNoExt(u"/a/unit.pas", u".pas"), u"unit");
    EXPECT_EQ(ExtractFileNameNoExt(u"/a/unit.pas", u".js"), u"unit.pas");

    EXPECT_EQ(ReplaceAll(u"a-b-c", u"-", u"--"), u"a--b--c");
    EXPECT_EQ(ReplaceAll(u"aaa", u"aa", u"b"), u"ba");
    EXPECT_EQ(ReplaceAll(u"Abc", u"a", u"x"), u"Abc"); // case-sensitive
    EXPECT_EQ(ReplaceAll(u"abc", u"", u"x"), u"abc");

    EXPECT_EQ(IncludeTrailingDelimiter(u" /srv ", u"/"), u"/srv/");
    EXPECT_EQ(IncludeTrailingDelimiter(u"/srv/", u"/"), u"/srv/");
    EXPECT_EQ(IncludeTrailingDelimiter(u"  ", u"/"), u"");
    EXPECT_EQ(ExcludeTrailingDelimiter(u"/srv// ", u"/"), u"/srv/");
    EXPECT_EQ(ExcludeLeadingDelimiter(u" //srv", u"/"), u"/srv");
}

// The one confinement rule for names from outside, against hostile names: "..", "\\" as a separator, letter case,
// links inside the root that lead out of it, links at all where the caller refuses them, NUL and depth.
TEST_F(CVNOSFiles, ConfinedNamesStayInsideTheirRootAgainstHostileNames)
{
    std::filesystem::create_directories(Native("www/a"));
    std::filesystem::create_directories(Native("WWW"));
    std::filesystem::create_directories(Native("www2"));
    std::filesystem::create_directory_symlink(Native("WWW"), Native("www/out"));
    std::filesystem::create_directory_symlink("a", Native("www/in"));
    std::filesystem::create_symlink(Native("nowhere"), Native("www/dangling"));
    const String root = Path("www");
    const String deep = [] {
        String name;
        for (size_t i = 0; i <= MaxLocalFileNameDepth; ++i)
            name += u"d/";
        return name;
    }();
    const struct {
        std::u16string_view Name;
        const char* Follow; // the path below the root with links followed; nullptr: refused
        const char* Refuse; // the same where no link may lie on the way
    } cases[] = {
        {u"a/b.txt", "a/b.txt", "a/b.txt"},
        {u"", "", ""},
        {u"a\\b.txt", "a/b.txt", "a/b.txt"},
        {u"/a//./b.txt", "a/b.txt", "a/b.txt"},
        {u"a/../b.txt", "b.txt", "b.txt"},
        {u"..", nullptr, nullptr},
        {u"../www2/x", nullptr, nullptr},             // a sibling whose name starts with the root's
        {u"../WWW/x", nullptr, nullptr},              // a sibling that differs only in letter case
        {u"a\\..\\..\\x", nullptr, nullptr},
        {u"a/../../../../../../etc/passwd", nullptr, nullptr},
        {u"out/secret.txt", nullptr, nullptr},        // a link inside the root that leads out of it
        {u"in/b.txt", "in/b.txt", nullptr},           // a link that stays inside: followed or refused
        {u"dangling", nullptr, nullptr},              // a link to nothing (a new file would appear outside)
        {u"dangling/x", nullptr, nullptr},
        {u"new/x.txt", "new/x.txt", "new/x.txt"},     // what does not exist yet stays inside
        {std::u16string_view(u"a\0/../../x", 10), nullptr, nullptr},
        {deep, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(StringToUTF8(c.Name));
        for (const TCVNPathLinks links : {plFollow, plRefuse}) {
            const char* expected = links == plFollow ? c.Follow : c.Refuse;
            String path = u"unchanged";
            const bool confined = ConfineName(c.Name, root, links, path);
            EXPECT_EQ(confined, expected != nullptr) << (links == plFollow ? "follow" : "refuse");
            if (confined && expected != nullptr) {
                EXPECT_EQ(StringToUTF8(path), Native(*expected == '\0' ? "www" : std::string("www/") + expected));
            }
        }
    }
    // The text rule alone, and the inside test with its edge cases.
    EXPECT_EQ(ExpandNameBelowFolder(u"/../x", u"/srv/www"), u"/srv/x");
    EXPECT_EQ(ExpandNameBelowFolder(u"a\\b", u"/srv/www"), u"/srv/www/a/b");
    EXPECT_TRUE(PathInsideFolder(std::u16string_view(u"/srv/www"), u"/srv/www/"));
    EXPECT_TRUE(PathInsideFolder(std::u16string_view(u"/etc"), u"/"));
    EXPECT_FALSE(PathInsideFolder(std::string_view("/srv/www2/x"), "/srv/www"));
    EXPECT_FALSE(PathInsideFolder(std::string_view("/srv/WWW/x"), "/srv/www"));
}

TEST(CVNOSBytes, CompareMoveAndZero)
{
    EXPECT_EQ(CompareByteArrays({1, 2, 3}, {1, 2, 3}), 0);
    EXPECT_EQ(CompareByteArrays({1, 2}, {1, 2, 3}), -1);
    EXPECT_EQ(CompareByteArrays({1, 0xFF}, {1, 2, 3}), 1); // unsigned
    EXPECT_EQ(CompareByteArrays({}, {}), 0);

    TBytes data{1, 2, 3, 4, 5};
    MoveBytes(data, 0, data, 1, 3); // overlapping within one array
    EXPECT_EQ(data, (TBytes{1, 1, 2, 3, 5}));
    TBytes dest(2);
    MoveBytes(data, 3, dest, 0, 2);
    EXPECT_EQ(dest, (TBytes{3, 5}));
    MoveBytes(data, 0, dest, 0, 0); // nothing
    EXPECT_THROW(MoveBytes(data, 4, dest, 0, 2), Exception);
    EXPECT_THROW(MoveBytes(data, 0, dest, 1, 2), Exception);

    ZeroBytes(data, 1, 3);
    EXPECT_EQ(data, (TBytes{1, 0, 0, 0, 5}));
    std::vector<uint16_t> words{7, 7, 7};
    ZeroWords(words, 2, 1);
    EXPECT_EQ(words, (std::vector<uint16_t>{7, 7, 0}));
    std::vector<uint32_t> longs{9, 9};
    ZeroLongs(longs, 0, -1);
    EXPECT_EQ(longs, (std::vector<uint32_t>{9, 9}));
    EXPECT_THROW(ZeroLongs(longs, 1, 2), Exception);
}

TEST(CVNOS, TicksAdvance)
{
    const uint32_t start = GetTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint32_t elapsed = GetTicks() - start;
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 5000u);
    YieldThread();
}
