// Tests of the ISAM base library's operating-system file services: reading and writing, attributes and ages,
// listings, byte-range locks between descriptors and processes, and the engine codes of system errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "osprax/lib/ospraxlb.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

// Runs the operating-system wrappers against real files in a temporary directory, so the results
// come from the host system and not from stubs. A failed call is checked in two steps: first its
// return value (OSInvalidHandle, false or -1), then the engine code that OSErrorToEngineError
// derives from the error left behind, which must be read before another system call changes it.
// The tests share no state. The lock test also forks a second process and uses pipes to fix the
// order in which the two take and release ranges.
TEST(OSPRAXFiles, ErrorCodes)
{
    // Several system errors share one engine code, so the mapping cannot be reversed: EACCES,
    // EEXIST, EBUSY and EPERM all give 11013. Zero, meaning no error, still gets a code, 11047.
    const struct {
        int Error;
        int32_t Code;
    } cases[] = {
        {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013}, {EEXIST, 11013},
        {EBUSY, 11013},  {EPERM, 11013},   {EBADF, 11014},  {ENOMEM, 11016}, {ENODEV, 11023}, {EXDEV, 11025},
        {EAGAIN, 11047}, {ENOSPC, 11047},  {EIO, 11047},    {0, 11047},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OSErrorToEngineError(c.Error), c.Code) << c.Error;
    // Without an argument the function takes the error from errno. GetLastOSError must still
    // return EXDEV afterwards, so translating does not consume the error.
    errno = EXDEV;
    EXPECT_EQ(OSErrorToEngineError(), OSPRAX_OSENOTSAM);
    EXPECT_EQ(GetLastOSError(), EXDEV);
    EXPECT_FALSE(OSErrorMessage(ENOENT).empty());
}

TEST(OSPRAXFiles, CreateWriteReadAndAttributes)
{
    ospraxtest::TTempDir dir;
    const std::string name = dir.File("table.dat");
    EXPECT_EQ(OSOpenFile(name, false, false, false, false), OSInvalidHandle);
    EXPECT_EQ(OSErrorToEngineError(), OSPRAX_OSENOENT);
    // A missing directory in the path gives the same code as a missing file.
    EXPECT_EQ(OSOpenFile(dir.File("missing/table.dat"), true, false, false, false), OSInvalidHandle);
    EXPECT_EQ(OSErrorToEngineError(), OSPRAX_OSENOENT);
    // The answer has three values: -1 when the file cannot be examined, 0 for writable and 1 for
    // read-only, so it must not be used as a plain condition.
    EXPECT_EQ(OSFileIsReadOnly(name), -1);
    EXPECT_EQ(GetLastOSError(), ENOENT);
    EXPECT_FALSE(OSFileExists(name));

    TOSPRAXFileHandle file = OSCreateFile(name, false, false);
    ASSERT_NE(file, OSInvalidHandle);
    // Trace of the position: ten bytes leave it at 10, origin 2 (the end) with 0 gives 10, origin
    // 1 (the current position) with -4 gives 6. Truncation cuts there and leaves "012345", so a
    // 16-byte read from 2 returns only 4 bytes.
    EXPECT_EQ(OSWriteFile(file, "0123456789", 10), 10);
    EXPECT_EQ(OSSeekFile(file, 0, 2), 10);
    EXPECT_EQ(OSSeekFile(file, -4, 1), 6);
    EXPECT_TRUE(OSTruncateFile(file));
    EXPECT_TRUE(OSFlushFile(file));
    EXPECT_EQ(OSSeekFile(file, 2, 0), 2);
    // Zero-filled because the read adds no terminator, while the string comparison below needs
    // one.
    char buffer[16] = {};
    EXPECT_EQ(OSReadFile(file, buffer, 16), 4);
    EXPECT_STREQ(buffer, "2345");
    EXPECT_EQ(OSSeekFile(file, 0, 7), -1);
    EXPECT_TRUE(OSCloseFile(file));
    EXPECT_FALSE(OSCloseFile(OSInvalidHandle));

    // A name written with backslashes is read with "/".
    std::string windowsName = name;
    // On POSIX a backslash is an ordinary character in a name, so this open succeeds only if the
    // wrapper converts it.
    std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
    file = OSOpenFile(windowsName, true, false, false, false);
    ASSERT_NE(file, OSInvalidHandle);
    EXPECT_EQ(OSWriteFile(file, "x", 1), -1); // opened for reading only
    OSCloseFile(file);

    EXPECT_EQ(OSFileIsReadOnly(name), 0);
    chmod(name.c_str(), 0444);
    EXPECT_EQ(OSFileIsReadOnly(name), 1);
    chmod(name.c_str(), 0644);

    // The age is the local modification time in DOS form; directories have none.
    const int32_t age = OSFileAge(name);
    ASSERT_NE(age, -1);
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // DOS form keeps the year minus 1980 in the top seven bits and the month in the four bits
    // below, so 2024 is stored as 44. The cast to unsigned matters from 2044 on, when the year
    // reaches 64 and sets the sign bit.
    EXPECT_EQ(((static_cast<uint32_t>(age) >> 25) & 0x7F) + 1980, static_cast<uint32_t>(local.tm_year + 1900));
    EXPECT_EQ((static_cast<uint32_t>(age) >> 21) & 0x0F, static_cast<uint32_t>(local.tm_mon + 1));
    EXPECT_EQ(OSFileAge(dir.Path()), -1);
    EXPECT_TRUE(OSFileExists(name));
    // POSIX open accepts a directory for reading, so the wrapper has to refuse it itself, and does
    // so with the access code.
    EXPECT_EQ(OSOpenFile(dir.Path(), true, false, false, false), OSInvalidHandle);
    EXPECT_EQ(OSErrorToEngineError(), OSPRAX_OSEACCES);

    // Renaming never replaces; deleting a missing file reports it.
    const std::string other = dir.File("other.dat");
    ospraxtest::WriteFile(other, "o");
    // POSIX rename would silently replace the target, so the refusal is the wrapper's own rule.
    // Once the target is deleted the same rename succeeds, which leaves the old name missing for
    // the delete below.
    EXPECT_FALSE(OSRenameFile(name, other));
    EXPECT_EQ(OSErrorToEngineError(), OSPRAX_OSEACCES);
    EXPECT_TRUE(OSDeleteFile(other));
    EXPECT_TRUE(OSRenameFile(name, other));
    EXPECT_FALSE(OSDeleteFile(name));
    EXPECT_EQ(OSErrorToEngineError(), OSPRAX_OSENOENT);
}

TEST(OSPRAXFiles, ListFileNames)
{
    ospraxtest::TTempDir dir;
    // Each name stands for a rule: mixed case for matching without regard to case, a leading dot
    // for hidden files, no extension for "*.*". The directory made below matches "*.dat" but must
    // not be listed.
    for (const char* file : {"orders.dat", "Customer.DAT", "notes.txt", ".hidden.dat", "plain"})
        ospraxtest::WriteFile(dir.File(file), "x");
    mkdir(dir.File("folder.dat").c_str(), 0755);
    std::vector<std::string> names;
    ListFileNames(names, dir.Path() + "/*.dat", false);
    // The last argument decides whether the extension is kept; the names come back sorted.
    EXPECT_EQ(names, (std::vector<std::string>{"Customer", "orders"}));
    ListFileNames(names, dir.Path() + "\\*.dat", true);
    EXPECT_EQ(names, (std::vector<std::string>{"Customer.DAT", "orders.dat"}));
    // As in DOS, "*.*" also matches a name without a dot, here "plain"; the hidden file stays out.
    ListFileNames(names, dir.Path() + "/*.*", true);
    EXPECT_EQ(names, (std::vector<std::string>{"Customer.DAT", "notes.txt", "orders.dat", "plain"}));
    ListFileNames(names, dir.Path() + "/?otes.*", true);
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt"}));
    // The list still holds "notes.txt" from the call before, so an empty result shows that it is
    // cleared even when the directory does not exist.
    ListFileNames(names, dir.Path() + "/missing/*", true);
    EXPECT_TRUE(names.empty());
}

// Byte-range locks conflict between two descriptors of this process and between two processes, never wait, and a
// refused lock reads as a lock violation rather than an access error.
TEST(OSPRAXFiles, ByteRangeLocks)
{
    ospraxtest::TTempDir dir;
    const std::string name = dir.File("locks.dat");
    ospraxtest::WriteFile(name, std::string(200, 'x'));
    // Two separate opens of one file. Classic POSIX record locks belong to the process and would
    // not conflict between these handles, so the refusals below depend on ownership by handle.
    const TOSPRAXFileHandle first = OSOpenFile(name, false, false, false, false);
    const TOSPRAXFileHandle second = OSOpenFile(name, false, false, false, false);
    ASSERT_NE(first, OSInvalidHandle);
    ASSERT_NE(second, OSInvalidHandle);

    // The first handle holds bytes 0 to 9. A request for 5 to 14 overlaps and is refused, while 10
    // to 19 only touches the range and is granted.
    EXPECT_TRUE(OSLockFile(first, 0, 10));
    EXPECT_FALSE(OSLockFile(second, 5, 10));
    EXPECT_EQ(OSErrorToEngineError(), OSPRAX_OSUNKNOWN);
    EXPECT_FALSE(OSLockFile(first, 9, 1)); // the same handle too
    EXPECT_TRUE(OSLockFile(second, 10, 10));
    EXPECT_FALSE(OSUnlockFile(second, 0, 10)); // not its range
    EXPECT_TRUE(OSUnlockFile(first, 0, 10));
    // Bytes 5 to 9 are free again after the unlock. The second handle now holds 5 to 19 in two
    // locks, which the child process runs into.
    EXPECT_TRUE(OSLockFile(second, 5, 5));

    // Another process: it takes a range, then this one is refused until the other ends.
    int ready[2];
    // The child reports over the first pipe and then blocks on this one, so it keeps its lock
    // until the parent has tested against it.
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the file anew, because a handle inherited through fork shares its open
        // file with the parent.
        const TOSPRAXFileHandle own = OSOpenFile(name, false, false, false, false);
        // Both answers are 'Y' on success: bytes 100 to 109 are free and must be granted, byte 5
        // is held by the parent and must be refused. They travel as characters because a failed
        // expectation in the child would not reach the parent's test result.
        const char granted = OSLockFile(own, 100, 10) ? 'Y' : 'N';
        const char refused = OSLockFile(own, 5, 1) ? 'N' : 'Y'; // held by the parent
        const char answer[2] = {granted, refused};
        (void)!write(ready[1], answer, 2);
        char go;
        (void)!read(release[0], &go, 1);
        // Ends the child at once, without returning into the test framework or running exit
        // handlers copied from the parent. Its lock goes with it.
        _exit(0);
    }
    char answer[2] = {};
    ASSERT_EQ(read(ready[0], answer, 2), 2);
    EXPECT_EQ(answer[0], 'Y');
    EXPECT_EQ(answer[1], 'Y');
    EXPECT_FALSE(OSLockFile(first, 105, 2));
    EXPECT_EQ(OSErrorToEngineError(), OSPRAX_OSUNKNOWN);
    (void)!write(release[1], "g", 1);
    int status = 0;
    // The wait must come before the next lock attempt, since the range is free only once the child
    // has really ended.
    waitpid(child, &status, 0);
    EXPECT_TRUE(OSLockFile(first, 105, 2)); // the other process has ended
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
    OSCloseFile(first);
    OSCloseFile(second);
}

TEST(OSPRAXFiles, SystemQueries)
{
    EXPECT_EQ(osprax::GetTempDirectoryName().back(), '/');
    EXPECT_FALSE(osprax::GetCurrentDirectoryName().empty());
    // Fifteen characters is the limit of a NetBIOS computer name.
    EXPECT_LE(GetComputerNameStr().size(), 15u);
    const std::string guid = CreateGUIDStr();
    // {XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}: version 4, variant bits 10.
    ASSERT_EQ(guid.size(), 38u);
    for (size_t i = 0; i < guid.size(); ++i) {
        const char c = guid[i];
        if (i == 0)
            EXPECT_EQ(c, '{');
        else if (i == 37)
            EXPECT_EQ(c, '}');
        else if (i == 9 || i == 14 || i == 19 || i == 24)
            EXPECT_EQ(c, '-');
        else
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << guid;
    }
    // The opening brace shifts every position by one, so the version digit is at 15 and the
    // variant digit at 20. Variant bits 10 followed by two free bits give 8, 9, A or B.
    EXPECT_EQ(guid[15], '4');
    EXPECT_NE(std::string("89AB").find(guid[20]), std::string::npos);
    EXPECT_NE(CreateGUIDStr(), guid);
}
