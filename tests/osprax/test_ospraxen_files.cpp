// Tests of the ISAM engine's file layer: shared file objects and their handles, the in-process lock table, in-memory
// files, share modes and byte-range locks against another process, names in other letter case, moves across file
// systems, copy streams checked with Python's zlib, and the engine file's errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "osprax/storage/ospraxen_files.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

namespace {

// Reads the raw bytes past the engine, so a test sees what is really on disk even while an engine
// holds the file open. A missing file gives an empty string, not an error, so a comparison with
// non-empty text also proves that the file exists.
std::string ReadAll(const std::string& AName)
{
    std::ifstream in(AName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the engine error code the action throws, or 0 when it completes. Exceptions of another
// type pass through and fail the test.
uint16_t CodeOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const EOSPRAXEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

// Test data that is the same on each run. Bytes depend on their position and not on ASize, so a
// shorter pattern is a prefix of a longer one: Pattern(70000) equals the first 70000 bytes of
// Pattern(90000).
std::string Pattern(size_t ASize)
{
    std::string data(ASize, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < ASize; ++i) {
        // The unsigned product wraps modulo 2^32, which is well defined. The generator advances
        // for the repeated blocks too, and its top byte is used because the low bits of such a
        // generator repeat quickly.
        x = x * 1103515245u + 12345u;
        // Half random, half repeated: compressible, but not trivially.
        data[i] = (i / 512) % 2 == 0 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 7);
    }
    return data;
}

// Another process that holds a file open through its own engine manager until told to stop.
class TOtherProcess {
public:
    // Forks and then blocks until the child has reported one byte: 'y' when the file is open and,
    // if asked, locked; 'n' when the open was refused; 'l' when the lock was refused. ALockOffset
    // below 0 asks for no lock; otherwise the child locks the 10 bytes from that offset. On return
    // the outcome is settled, so the caller needs no sleeps.
    TOtherProcess(const std::string& AName, bool AExclusive, int64_t ALockOffset = -1)
    {
        // When a pipe cannot be made, FPid stays -1 and FStarted stays false, and the destructor
        // closes just the descriptors that were opened.
        if (pipe(FReady) != 0 || pipe(FStop) != 0)
            return;
        FPid = fork();
        if (FPid == 0) {
            char result = 'y';
            {
                // The child builds its own manager, so it shares no file objects or lock table
                // with the parent and the two meet only through the operating system. The inner
                // scope destroys the manager before _exit, which runs no destructors.
                TOSPRAXEngineManager manager;
                TOSPRAXFile* file = nullptr;
                bool marked = false;
                bool readOnly = false;
                const int32_t handle = manager.OpenFile(AName, false, file, marked, readOnly, AExclusive, false, false);
                if (handle <= 0)
                    result = 'n';
                else if (ALockOffset >= 0 && !file->Lock(ALockOffset, 10))
                    result = 'l';
                if (write(FReady[1], &result, 1) != 1)
                    _exit(2);
                char stop;
                // Blocks here with the file and its lock still held, until the parent's destructor
                // sends the stop byte.
                if (read(FStop[0], &stop, 1) != 1)
                    _exit(3);
                if (handle > 0)
                    manager.CloseFile(file, false, handle);
            }
            // The child must leave by _exit: returning would run the rest of the test a second
            // time, and exit would run handlers and flush stdio buffers copied from the parent.
            _exit(0);
        }
        char result = 0;
        FStarted = read(FReady[0], &result, 1) == 1 && result == 'y';
    }
    // Stops the child and waits for its end. Once this returns, the child's open and locks are
    // gone, so the statement after the enclosing block can rely on a free file.
    ~TOtherProcess()
    {
        if (FPid > 0) {
            const char stop = 's';
            if (write(FStop[1], &stop, 1) == 1) {
                int status = 0;
                waitpid(FPid, &status, 0);
            }
        }
        // Both pipe ends are open in this process, since the constructor closes none; -1 marks one
        // that was never opened.
        for (int fd : {FReady[0], FReady[1], FStop[0], FStop[1]})
            if (fd >= 0)
                close(fd);
    }
    // False covers a refused open and a refused lock alike; tests that expect a refusal check for
    // it.
    bool Started() const { return FStarted; }

private:
    int FReady[2] = {-1, -1};
    int FStop[2] = {-1, -1};
    pid_t FPid = -1;
    bool FStarted = false;
};

} // namespace

// All opens of one name in a manager give the same file object, and the handle number tells the
// openers apart. Each opener keeps its own position and closes its own handle, while the share
// rules look at the object as a whole.
TEST(OSPRAXFileLayer, HandlesShareOneFileObject)
{
    ospraxtest::TTempDir dir;
    const std::string name = dir.File("table.dat");
    ospraxtest::WriteFile(name, "0123456789");
    TOSPRAXEngineManager manager;
    TOSPRAXFile* first = nullptr;
    TOSPRAXFile* second = nullptr;
    TOSPRAXFile* third = nullptr;
    bool marked = false;
    bool readOnly = false;
    // The result is a handle above 0 or a negated OS error code, so callers test the sign. Handles
    // count from 1 within the file object.
    EXPECT_EQ(manager.OpenFile(name, false, first, marked, readOnly, false, false, false), 1);
    EXPECT_EQ(manager.OpenFile(name, false, second, marked, readOnly, false, false, false), 2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->UseCount(), 2);
    EXPECT_EQ(manager.ListedFileCount(false), 1);
    // With two handles open, whatever needs the file alone is refused with the same code:
    // exclusive open, create, delete and rename.
    EXPECT_EQ(manager.OpenFile(name, false, third, marked, readOnly, true, false, false), -OSPRAX_OSEACCES);
    EXPECT_EQ(manager.CreateFile(name, false, third, false, false), -OSPRAX_OSEACCES);
    EXPECT_EQ(manager.DeleteFile(name, false), -OSPRAX_OSEACCES);
    EXPECT_EQ(manager.RenameFile(name, false, dir.File("other.dat")), -OSPRAX_OSEACCES);

    // Each handle reads at its own position.
    char a[4] = {};
    char b[4] = {};
    // Moves handle 1 to offset 6 of the ten bytes, so its four bytes are 6789; handle 2 still
    // stands at 0 and reads 012.
    first->Seek(1, 6, 0);
    EXPECT_EQ(first->Read(1, a, 4), 4);
    EXPECT_EQ(first->Read(2, b, 3), 3);
    EXPECT_EQ(std::string(a, 4), "6789");
    EXPECT_EQ(std::string(b, 3), "012");
    // Handle 1 now stands at offset 10, the end of the file; reading there gives 0 and not an
    // error.
    EXPECT_EQ(first->Read(1, a, 4), 0);

    // Both handles are closed through the one shared object. The first close leaves it listed for
    // handle 2, and the second takes it off the list, after which numbering begins at 1 again.
    EXPECT_EQ(manager.CloseFile(first, false, 1), 0);
    EXPECT_EQ(manager.CloseFile(first, false, 2), 0);
    EXPECT_EQ(manager.ListedFileCount(false), 0);
    // An exclusive open keeps others out, also a shared open of this process.
    EXPECT_EQ(manager.OpenFile(name, false, first, marked, readOnly, true, false, false), 1);
    EXPECT_EQ(manager.OpenFile(name, false, second, marked, readOnly, false, false, false), -OSPRAX_OSEACCES);
    EXPECT_EQ(manager.CloseFile(first, false, 1), 0);
    EXPECT_EQ(manager.CloseFile(first, false, 1), -OSPRAX_OSENOENT);
    EXPECT_EQ(manager.OpenFile(dir.File("missing.dat"), false, first, marked, readOnly, false, false, false),
              -OSPRAX_OSENOENT);
}

// The fourth argument of CreateFile marks a file as temporary: it exists while a handle is open
// and is deleted by the last close. The same flag is checked for a file on disk and for one in
// memory.
TEST(OSPRAXFileLayer, TemporaryFilesGoWithTheirLastHandle)
{
    ospraxtest::TTempDir dir;
    TOSPRAXEngineManager manager;
    TOSPRAXFile* file = nullptr;
    const std::string name = dir.File("sort.tmp");
    const int32_t handle = manager.CreateFile(name, false, file, true, false);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(file->Write(handle, "abc", 3), 3);
    EXPECT_TRUE(OSFileExists(name));
    manager.CloseFile(file, false, handle);
    EXPECT_FALSE(OSFileExists(name));

    // An in-memory table's files live between opens; a temporary one does not.
    int32_t memoryHandle = manager.CreateFile("Memory/keep.dat", true, file, false, false);
    EXPECT_EQ(file->Write(memoryHandle, "kept", 4), 4);
    manager.CloseFile(file, true, memoryHandle);
    bool marked = false;
    bool readOnly = false;
    // In-memory names match without regard to letter case or to the kind of slash, so this finds
    // the file created as Memory/keep.dat.
    memoryHandle = manager.OpenFile("memory\\KEEP.dat", true, file, marked, readOnly, false, false, false);
    ASSERT_GT(memoryHandle, 0);
    // Zero-filled, so the four bytes read are followed by a terminator and can be compared as a C
    // string.
    char buffer[8] = {};
    EXPECT_EQ(file->Read(memoryHandle, buffer, 8), 4);
    EXPECT_STREQ(buffer, "kept");
    manager.CloseFile(file, true, memoryHandle);
    memoryHandle = manager.CreateFile("Memory/scratch.dat", true, file, true, false);
    manager.CloseFile(file, true, memoryHandle);
    EXPECT_TRUE(manager.FileExists("Memory/keep.dat", true, false));
    EXPECT_FALSE(manager.FileExists("Memory/scratch.dat", true, false));
    EXPECT_EQ(manager.OpenFile("Memory/none.dat", true, file, marked, readOnly, false, false, false),
              -OSPRAX_OSENOENT);
}

// The lock table refuses any overlap with a held range, and ranges that merely touch are allowed.
// The checks build on each other: after the first few, 5..9, 10..19 and 20..29 are held side by
// side.
TEST(OSPRAXFileLayer, InProcessLockTable)
{
    TOSPRAXEngineManager manager;
    TOSPRAXFile* file = nullptr;
    const int32_t handle = manager.CreateFile("Memory/locks.dat", true, file, false, false);
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(file->Lock(10, 10));   // 10..19
    EXPECT_FALSE(file->Lock(15, 10));  // 15..24 overlaps
    EXPECT_FALSE(file->Lock(10, 1));   // the same start
    EXPECT_TRUE(file->Lock(5, 5));     // 5..9 ends before 10
    EXPECT_TRUE(file->Lock(20, 10));   // 20..29
    EXPECT_FALSE(file->Lock(0, 11));   // 0..10 reaches 10
    EXPECT_TRUE(file->Unlock(10, 1));  // any length frees the range that starts there
    // The range starting at 10 is already gone, and an unlock that finds no range with that start
    // reports False.
    EXPECT_FALSE(file->Unlock(10, 10));
    // Fits in the gap 10..19 that the unlock left: 15..19 ends just before the range held from 20.
    EXPECT_TRUE(file->Lock(15, 5));
    EXPECT_TRUE(file->Lock(INT64_MAX - 99, 100)); // the last bytes of the offset space
    // Two bytes from INT64_MAX would run past the largest offset, and the first of them is already
    // held by the lock above. A test by start plus length would overflow here, so the end has to
    // be compared with care.
    EXPECT_FALSE(file->Lock(INT64_MAX, 2));
    // An empty range is refused even though nothing near offset 40 is locked.
    EXPECT_FALSE(file->Lock(40, 0));
    manager.CloseFile(file, true, handle);
}

// Covers how an in-memory file grows, shrinks and spans blocks. Its size is set as on disk: seek
// to a position, then write zero bytes.
TEST(OSPRAXFileLayer, InMemoryFileSizesAndBlocks)
{
    TOSPRAXEngineManager manager;
    TOSPRAXFile* file = nullptr;
    const int32_t handle = manager.CreateFile("Memory/blocks.dat", true, file, false, false);
    // The manager returns the base type; the allocated size, FileBufferSize, is reached through
    // the in-memory class.
    auto* memory = dynamic_cast<TOSPRAXMemoryFile*>(file);
    ASSERT_NE(memory, nullptr);
    const std::string fifty(50, 'x');
    EXPECT_EQ(file->Write(handle, fifty.data(), 50), 50);
    EXPECT_EQ(file->Seek(handle, 100, 0), 100);
    // A write of zero bytes sets the size to the current position, here growing the file from 50
    // to 100. The null data pointer is allowed because nothing is copied.
    EXPECT_EQ(file->Write(handle, nullptr, 0), 0);
    EXPECT_EQ(file->GetFileSize(), 100);
    char buffer[100];
    file->Seek(handle, 0, 0);
    EXPECT_EQ(file->Read(handle, buffer, 100), 100);
    EXPECT_EQ(std::string(buffer, 50), fifty);
    EXPECT_EQ(std::string(buffer + 50, 50), std::string(50, '\0'));

    // Cut to 20 bytes, then written past the end: the bytes between read as zeros, not the old ones.
    file->Seek(handle, 20, 0);
    file->Write(handle, nullptr, 0);
    file->Seek(handle, 60, 0);
    // One byte at offset 60 makes the size 61. Offsets 20 to 49 held x before the cut, so memory
    // kept from then must be cleared, or the old bytes would show again.
    EXPECT_EQ(file->Write(handle, "y", 1), 1);
    file->Seek(handle, 0, 0);
    EXPECT_EQ(file->Read(handle, buffer, 100), 61);
    EXPECT_EQ(std::string(buffer + 20, 40), std::string(40, '\0'));

    // One byte more than 65536 needs a second block, so the buffer is 131072 bytes while the file
    // size stays 65537.
    const std::string big(65537, 'b');
    file->Seek(handle, 0, 0);
    EXPECT_EQ(file->Write(handle, big.data(), 65537), 65537);
    EXPECT_EQ(memory->FileBufferSize(), 2 * 65536);
    std::string back(65537, '\0');
    // ReadAt takes an offset instead of a handle. This read crosses the block boundary at 65536,
    // and the next, exactly at the end, gives 0.
    EXPECT_EQ(file->ReadAt(0, back.data(), 65537), 65537);
    EXPECT_EQ(back, big);
    EXPECT_EQ(file->ReadAt(65537, back.data(), 5), 0);
    // Origin 2 counts from the end of the file, so offset 0 returns the size.
    EXPECT_EQ(file->Seek(handle, 0, 2), 65537);
    manager.CloseFile(file, true, handle);
}

TEST(OSPRAXFileLayer, InMemoryStoreNamesRenamesAndDeletes)
{
    TOSPRAXEngineManager manager;
    for (const char* name : {"Memory/orders.dat", "Memory/orders.idx", "Memory/items.dat"}) {
        TOSPRAXFile* file = nullptr;
        manager.CloseFile(file, true, manager.CreateFile(name, true, file, false, false));
    }
    std::vector<std::string> names;
    // The two flags after the mask keep the path and the extension in the results; with both off,
    // Memory/items.dat comes back as items. Masks ignore letter case, the names come sorted, and
    // each call replaces the vector's contents.
    manager.GetFileNames(true, "memory/*.DAT", false, false, names);
    EXPECT_EQ(names, (std::vector<std::string>{"items", "orders"}));
    manager.GetFileNames(true, "Memory/ORDERS.*", true, true, names);
    EXPECT_EQ(names, (std::vector<std::string>{"Memory/orders.dat", "Memory/orders.idx"}));

    // A rename never overwrites: the target exists, so both files stay as they were and the next
    // rename still finds items.dat.
    EXPECT_EQ(manager.RenameFile("Memory/items.dat", true, "Memory/orders.dat"), -OSPRAX_OSEACCES);
    EXPECT_EQ(manager.RenameFile("Memory/items.dat", true, "Memory/zebra.dat"), 0);
    EXPECT_EQ(manager.RenameFile("Memory/items.dat", true, "Memory/x.dat"), -OSPRAX_OSENOENT);
    manager.GetFileNames(true, "Memory/*", false, true, names);
    EXPECT_EQ(names, (std::vector<std::string>{"orders.dat", "orders.idx", "zebra.dat"}));

    TOSPRAXFile* file = nullptr;
    bool marked = false;
    bool readOnly = false;
    const int32_t handle = manager.OpenFile("Memory/zebra.dat", true, file, marked, readOnly, false, false, false);
    EXPECT_EQ(manager.DeleteFile("Memory/zebra.dat", true), -OSPRAX_OSEACCES);
    manager.CloseFile(file, true, handle);
    EXPECT_EQ(manager.DeleteFile("Memory/zebra.dat", true), 0);
    EXPECT_EQ(manager.DeleteFile("Memory/zebra.dat", true), -OSPRAX_OSENOENT);
    // orders.dat and orders.idx were never deleted; after Reset no in-memory file is listed.
    manager.Reset();
    EXPECT_EQ(manager.ListedFileCount(true), 0);
}

// A temporary name is the directory, the first five digits of the thread id, a number and the
// extension. Each prefix is rebuilt here from the running thread's id, since that differs between
// runs.
TEST(OSPRAXFileLayer, TempFileNames)
{
    ospraxtest::TTempDir dir;
    TOSPRAXEngineManager manager;
    const std::string first = manager.GetTempFileName(dir.Path(), ".tmp", false, false);
    const std::string prefix = dir.Path() + "/" + std::to_string(GetThreadIDValue()).substr(0, 5);
    EXPECT_EQ(first, prefix + "0.tmp");
    // Takes number 0 on disk, so the next call gives 1. The in-memory store has its own names and
    // starts at 0 again.
    ospraxtest::WriteFile(first, "x");
    EXPECT_EQ(manager.GetTempFileName(dir.Path(), ".tmp", false, false), prefix + "1.tmp");
    EXPECT_EQ(manager.GetTempFileName("Memory", ".dat", true, false),
              "Memory/" + std::to_string(GetThreadIDValue()).substr(0, 5) + "0.dat");
}

// The engine treats names as equal whatever their letter case, also where the file system does
// not. Each operation has to find the spelling on disk first; OSFileExists and ReadAll take a name
// exactly as written and so show which spelling is really there.
TEST(OSPRAXFileLayer, NamesInOtherLetterCase)
{
    ospraxtest::TTempDir dir;
    ospraxtest::WriteFile(dir.File("Customer.dat"), "customer rows");
    TOSPRAXEngineManager manager;
    EXPECT_TRUE(manager.FileExists(dir.File("CUSTOMER.DAT"), false, false));
    // TOSPRAXEngineFile wraps one handle and throws EOSPRAXEngineError where the manager returns a
    // negative code.
    TOSPRAXEngineFile file(&manager);
    file.SetFileName(dir.File("customer.DAT"));
    file.OpenFile();
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 8, false), 8);
    EXPECT_EQ(std::string(buffer, 8), "customer");
    file.CloseFile();

    // Creating under another spelling truncates the existing file instead of making a second one.
    file.CreateFile();
    file.Write("new", 3);
    file.CloseFile();
    EXPECT_EQ(ReadAll(dir.File("Customer.dat")), "new");
    EXPECT_FALSE(OSFileExists(dir.File("customer.DAT")));

    // The source is found as Customer.dat, while the new name is written exactly as given.
    file.RenameFile(dir.File("ORDERS.dat"));
    EXPECT_TRUE(OSFileExists(dir.File("ORDERS.dat")));
    EXPECT_FALSE(OSFileExists(dir.File("Customer.dat")));
    ospraxtest::WriteFile(dir.File("items.dat"), "i");
    // ITEMS.DAT differs from items.dat only in case, so it counts as an existing target and the
    // rename is refused.
    EXPECT_EQ(CodeOf([&] { file.RenameFile(dir.File("ITEMS.DAT")); }), OSPRAX_OSEACCES);
    file.SetFileName(dir.File("orders.DAT"));
    file.DeleteFile();
    EXPECT_FALSE(OSFileExists(dir.File("ORDERS.dat")));
}

// The same share rules as within one process, now between two. Each inner block bounds the life of
// the other process, and its end waits for that process to exit.
TEST(OSPRAXFileLayer, ShareModesAgainstAnotherProcess)
{
    ospraxtest::TTempDir dir;
    const std::string name = dir.File("shared.dat");
    ospraxtest::WriteFile(name, "held open elsewhere");
    TOSPRAXEngineManager manager;
    TOSPRAXFile* file = nullptr;
    bool marked = false;
    bool readOnly = false;
    {
        TOtherProcess other(name, false);
        ASSERT_TRUE(other.Started());
        // A shared open works; an exclusive open, a create, a rename and a delete do not.
        int32_t handle = manager.OpenFile(name, false, file, marked, readOnly, false, false, false);
        EXPECT_GT(handle, 0);
        manager.CloseFile(file, false, handle);
        EXPECT_EQ(manager.OpenFile(name, false, file, marked, readOnly, true, false, false), -OSPRAX_OSEACCES);
        EXPECT_EQ(manager.CreateFile(name, false, file, false, false), -OSPRAX_OSEACCES);
        EXPECT_EQ(manager.RenameFile(name, false, dir.File("moved.dat")), -OSPRAX_OSEACCES);
        EXPECT_EQ(manager.DeleteFile(name, false), -OSPRAX_OSEACCES);
        // The refused create must not have truncated the file: the share check has to come before
        // the contents are touched.
        EXPECT_EQ(ReadAll(name), "held open elsewhere");
        // Read-only: the exclusive open still finds the other opener.
        EXPECT_EQ(manager.OpenFile(name, false, file, marked, readOnly = true, true, false, false), -OSPRAX_OSEACCES);
    }
    {
        TOtherProcess other(name, true);
        ASSERT_TRUE(other.Started());
        // readOnly is passed by reference and still holds the value of the call before; assigning
        // it inside the argument resets it and passes the variable itself.
        EXPECT_EQ(manager.OpenFile(name, false, file, marked, readOnly = false, false, false, false),
                  -OSPRAX_OSEACCES);
    }
    const int32_t handle = manager.OpenFile(name, false, file, marked, readOnly, true, false, false);
    EXPECT_GT(handle, 0);
    {
        TOtherProcess other(name, false);
        EXPECT_FALSE(other.Started());
    }
    // The rename and delete below work once the last opener is gone, so the refusals above came
    // from the open file and not from the names.
    manager.CloseFile(file, false, handle);
    EXPECT_EQ(manager.RenameFile(name, false, dir.File("moved.dat")), 0);
    EXPECT_EQ(manager.DeleteFile(dir.File("moved.dat"), false), 0);
}

// A region must be free both among the handles of this process and among other processes. The test
// takes bytes near the record lock byte through two engine files, then lets a child try the same
// and other ranges.
TEST(OSPRAXFileLayer, ByteRangeLocksWithinAndAcrossProcesses)
{
    ospraxtest::TTempDir dir;
    const std::string name = dir.File("locks.dat");
    ospraxtest::WriteFile(name, "data");
    TOSPRAXEngineManager manager;
    manager.Initialize("osprax.lck");
    TOSPRAXEngineFile one(&manager);
    TOSPRAXEngineFile two(&manager);
    one.SetFileName(name);
    two.SetFileName(name);
    one.OpenFile();
    two.OpenFile();
    const int64_t record = manager.RecordLockByte() - 5;
    // The last argument chooses the action: true locks the region, false releases it. A refused
    // lock returns False and does not throw.
    EXPECT_TRUE(one.LockRegion(record, 1, true));
    EXPECT_FALSE(two.LockRegion(record, 1, true)); // another handle of this process
    // Locks do not nest: even the handle that holds the byte is refused a second time.
    EXPECT_FALSE(one.LockRegion(record, 1, true));
    EXPECT_TRUE(two.LockRegion(record - 1, 1, true));
    {
        // Another process: the ranges this process holds are taken, others are free.
        TOtherProcess blocked(name, false, record - 5);
        // The child opened the file but asked for record - 5 to record + 4, which takes in both
        // record - 1 and record, held here.
        EXPECT_FALSE(blocked.Started());
        TOtherProcess free(name, false, record - 100);
        EXPECT_TRUE(free.Started());
        // The child holds record - 100 to record - 91, so this process is refused that byte; the
        // same call succeeds after the block, when the child has ended.
        EXPECT_FALSE(one.LockRegion(record - 100, 1, true));
    }
    EXPECT_TRUE(one.LockRegion(record, 1, false));
    EXPECT_TRUE(one.LockRegion(record - 100, 1, true));
    two.CloseFile();
    one.CloseFile();
    // On a closed file LockRegion answers False instead of throwing.
    EXPECT_FALSE(one.LockRegion(record, 1, true));
}

// The operating system cannot rename between file systems, so RenameFile has to copy the bytes and
// then delete the source.
TEST(OSPRAXFileLayer, RenameAcrossFileSystemsCopies)
{
    struct stat tmp {};
    struct stat shm {};
    ospraxtest::TTempDir dir;
    // Equal device numbers mean one file system, where an ordinary rename would work and the copy
    // would go untested; then the test is skipped.
    if (stat(dir.Path().c_str(), &tmp) != 0 || stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system";
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/dev/shm/ospraxtestXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    const std::string data = Pattern(150000);
    ospraxtest::WriteFile(dir.File("move.dat"), data);
    TOSPRAXEngineManager manager;
    EXPECT_EQ(manager.RenameFile(dir.File("move.dat"), false, other + "/moved.dat"), 0);
    EXPECT_FALSE(OSFileExists(dir.File("move.dat")));
    EXPECT_EQ(ReadAll(other + "/moved.dat"), data);
    cvntest::RemoveTree(other);
}

// A compressed stream is a 16-byte digest, one level byte and then chunks, each a little-endian
// 32-bit length followed by zlib data for at most 65536 bytes. Checking it in both directions with
// Python keeps the format from drifting in a way the engine's own writer and reader would agree
// on.
TEST(OSPRAXFileLayer, CopyStreamsReadByPythonZlib)
{
    ospraxtest::TTempDir dir;
    const std::string data = Pattern(200000);
    ospraxtest::WriteFile(dir.File("source.dat"), data);
    TOSPRAXEngineManager manager;
    TOSPRAXEngineFile source(&manager);
    source.SetFileName(dir.File("source.dat"));
    source.OpenFile();
    std::vector<uint16_t> progress;
    const TOSPRAXCopyFileEvent onCopy = [&](const std::string& AName, uint16_t APercent) {
        EXPECT_EQ(AName, dir.File("source.dat"));
        progress.push_back(APercent);
    };
    source.CopyToFile(dir.File("packed.bak"), 6, onCopy, 20);
    // Progress follows the source bytes, rounded down: 65536 of 200000 is 32 percent, 131072 is 65
    // and 196608 is 98. The final 100 is reported although it is less than the step of 20 away.
    EXPECT_EQ(progress, (std::vector<uint16_t>{0, 32, 65, 98, 100}));
    // Level 0 makes a plain copy without digest or level byte, and a null callback is allowed.
    source.CopyToFile(dir.File("plain.bak"), 0, nullptr, 0);
    EXPECT_EQ(ReadAll(dir.File("plain.bak")), data);
    source.CloseFile();

    // Python reads the engine's stream, and writes one of its own and a corrupt one for the engine.
    const std::vector<std::string> out = ospraxtest::RunPython(
        "import sys, zlib, hashlib, struct\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "assert b[:16] == hashlib.md5(b'OSPRAX_COMP').digest()\n"
        "level, pos, out, chunks = b[16], 17, b'', 0\n"
        "while pos < len(b):\n"
        "    n = struct.unpack('<i', b[pos:pos + 4])[0]\n"
        "    piece = zlib.decompress(b[pos + 4:pos + 4 + n])\n"
        "    assert len(piece) <= 65536\n"
        "    out, pos, chunks = out + piece, pos + 4 + n, chunks + 1\n"
        "print(level, chunks, len(out), hashlib.md5(out).hexdigest())\n"
        "d = bytes(range(256)) * 300\n"
        "s = hashlib.md5(b'OSPRAX_COMP').digest() + bytes([9])\n"
        "for i in range(0, len(d), 65536):\n"
        "    c = zlib.compress(d[i:i + 65536], 9)\n"
        "    s += struct.pack('<i', len(c)) + c\n"
        "open('" + dir.File("py.stream") + "', 'wb').write(s)\n"
        "open('" + dir.File("py.bad") + "', 'wb').write(s[:17] + struct.pack('<i', 70000000) + s[21:])\n",
        ReadAll(dir.File("packed.bak")));
    ASSERT_EQ(out.size(), 1u);
    std::string digest = MD5DigestToHexStr(MD5DigestOfString(data));
    for (char& c : digest)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Level 6, then four chunks, as 200000 is three times 65536 plus 3392.
    EXPECT_EQ(out[0], "6 4 200000 " + digest);

    // Restored over a longer file: the old tail goes.
    ospraxtest::WriteFile(dir.File("target.dat"), Pattern(300000));
    TOSPRAXEngineFile target(&manager);
    target.SetFileName(dir.File("target.dat"));
    target.OpenFile();
    target.CopyFromFile(dir.File("packed.bak"), nullptr, 0);
    // The target held 300000 bytes, so the restore must also cut the file to the new size.
    EXPECT_EQ(target.GetSize(), 200000);
    target.CloseFile();
    EXPECT_EQ(ReadAll(dir.File("target.dat")), data);

    // The stream Python wrote reads back; the corrupt one is an uncompress error.
    std::string expected;
    // The same 76800 bytes the script builds, 0 to 255 repeated 300 times, which it packs as two
    // chunks.
    for (int i = 0; i < 300; ++i)
        for (int c = 0; c < 256; ++c)
            expected.push_back(static_cast<char>(c));
    target.OpenFile();
    target.CopyFromFile(dir.File("py.stream"), nullptr, 0);
    EXPECT_EQ(CodeOf([&] { target.CopyFromFile(dir.File("py.bad"), nullptr, 0); }), OSPRAX_UNCOMPRESS);
    target.CloseFile();
    // The corrupt stream has a valid digest and level but a first length of 70000000. The contents
    // restored before it are still whole, so that length must be refused before the target is
    // changed.
    EXPECT_EQ(ReadAll(dir.File("target.dat")), expected);
}

TEST(OSPRAXFileLayer, CopyStreamEdgeCases)
{
    ospraxtest::TTempDir dir;
    TOSPRAXEngineManager manager;
    // An empty file: a compressed copy is exactly the digest and the level.
    ospraxtest::WriteFile(dir.File("empty.dat"), "");
    TOSPRAXEngineFile empty(&manager);
    empty.SetFileName(dir.File("empty.dat"));
    empty.OpenFile();
    // No data means no chunks, leaving 16 digest bytes and one level byte.
    empty.CopyToFile(dir.File("empty.bak"), 9, nullptr, 0);
    EXPECT_EQ(ReadAll(dir.File("empty.bak")).size(), 17u);
    ospraxtest::WriteFile(dir.File("restore.dat"), "old content");
    TOSPRAXEngineFile restore(&manager);
    restore.SetFileName(dir.File("restore.dat"));
    restore.OpenFile();
    std::vector<uint16_t> progress;
    restore.CopyFromFile(dir.File("empty.bak"), [&](const std::string&, uint16_t APercent) {
        progress.push_back(APercent);
    }, 10);
    // With no chunks to count, the copy still reports its start and its end, and no division by
    // the zero size may occur.
    EXPECT_EQ(progress, (std::vector<uint16_t>{0, 100}));
    EXPECT_EQ(restore.GetSize(), 0);

    // Streams inside a larger file: skip a plain one exactly, copy a compressed one, and stop at a corrupt one.
    const std::string first = Pattern(70000);
    // 89000 bytes, shifted by 1000 so that they do not start like first, which would hide a copy
    // taken from the wrong place.
    const std::string second = Pattern(90000).substr(1000);
    ospraxtest::WriteFile(dir.File("second.dat"), second);
    TOSPRAXEngineFile secondFile(&manager);
    secondFile.SetFileName(dir.File("second.dat"));
    secondFile.OpenFile();
    TOSPRAXEngineFile backup(&manager);
    backup.SetFileName(dir.File("backup.bak"));
    backup.CreateFile();
    backup.Write(first.data(), static_cast<int32_t>(first.size()));
    // CopyTo writes at the current position of backup, so the compressed stream starts at 70000,
    // right behind the plain one.
    secondFile.CopyTo(&backup, 3, nullptr, 0);
    const std::string tail = "TAIL";
    backup.Write(tail.data(), 4);
    backup.Seek(0, 0);
    restore.SkipFrom(&backup, 70000);
    EXPECT_EQ(backup.GetPos(), 70000);
    // The size passed is that of the unpacked data, 89000, not of the stored stream. CopyFrom must
    // read exactly its two chunks and leave backup at the next byte, which reading TAIL proves.
    restore.CopyFrom(&backup, static_cast<int64_t>(second.size()), nullptr, 0);
    char rest[4];
    EXPECT_EQ(backup.Read(rest, 4, false), 4);
    EXPECT_EQ(std::string(rest, 4), "TAIL");
    restore.CloseFile();
    EXPECT_EQ(ReadAll(dir.File("restore.dat")), second);
    // A plain stream: the bytes as they are.
    backup.Seek(0, 0);
    restore.OpenFile();
    // The call is the same for plain and compressed streams. The 89000 bytes from before are cut
    // to 1000.
    restore.CopyFrom(&backup, 1000, nullptr, 0);
    EXPECT_EQ(restore.GetSize(), 1000);
    // A chunk larger than any chunk can be is corruption, not an allocation.
    backup.Seek(70000 + 17, 0);
    // Little-endian for 10000000, written over the first chunk's length, which lies 17 bytes into
    // the stream behind the digest and the level.
    const uint8_t huge[4] = {0x80, 0x96, 0x98, 0x00};
    backup.Write(huge, 4);
    backup.Seek(70000, 0);
    EXPECT_EQ(CodeOf([&] { restore.CopyFrom(&backup, 89000, nullptr, 0); }), OSPRAX_UNCOMPRESS);
    restore.CloseFile();
    backup.CloseFile();
    secondFile.CloseFile();
    empty.CloseFile();
}

TEST(OSPRAXFileLayer, EngineFileErrors)
{
    ospraxtest::TTempDir dir;
    TOSPRAXEngineManager manager;
    TOSPRAXEngineFile file(&manager);
    file.SetFileName(dir.File("missing.dat"));
    EXPECT_FALSE(file.Exists());
    // Checked by hand and not through CodeOf, because the message and the OS error number matter
    // here too. FAIL ends the test if nothing is thrown.
    try {
        file.OpenFile();
        FAIL();
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), OSPRAX_OSENOENT);
        EXPECT_EQ(e.ErrorText(), "Table or backup file '" + dir.File("missing.dat") + "' does not exist");
        EXPECT_EQ(e.OSErrorCode(), ENOENT);
    }
    char buffer[300];
    EXPECT_EQ(CodeOf([&] { file.Read(buffer, 1, true); }), OSPRAX_READERR);
    EXPECT_EQ(CodeOf([&] { file.Write(buffer, 1); }), OSPRAX_WRITEERR);
    // Seek on a closed file gives 0, unlike Read and Write, which throw.
    EXPECT_EQ(file.Seek(5, 0), 0);

    file.CreateFile();
    // Strings are stored as a length byte and at most 255 characters, so 300 characters are cut
    // and the file is 256 bytes long.
    file.WriteString(std::string(300, 's'));
    EXPECT_EQ(file.GetSize(), 256);
    file.Seek(0, 0);
    std::string text;
    EXPECT_EQ(file.ReadString(text, false), 255);
    EXPECT_EQ(text, std::string(255, 's'));
    file.Seek(250, 0);
    // GetSize must leave the position alone; the check after it would show a size taken by a seek
    // that was not undone.
    EXPECT_EQ(file.GetSize(), 256);
    EXPECT_EQ(file.GetPos(), 250);
    // Only 6 bytes remain from 250 to 256. With the last argument false a short read is an error;
    // with true, below, it returns the 6.
    EXPECT_EQ(CodeOf([&] { file.Read(buffer, 10, false); }), OSPRAX_READERR);
    file.Seek(250, 0);
    EXPECT_EQ(file.Read(buffer, 10, true), 6);
    file.Flush();
    file.CloseFile();

    // A file without write permission opens read-only and refuses writes.
    chmod(dir.File("missing.dat").c_str(), 0444);
    // A privileged user may write despite the mode, so the read-only checks run only where write
    // access is really denied.
    if (access(dir.File("missing.dat").c_str(), W_OK) != 0) {
        file.OpenFile();
        EXPECT_TRUE(file.ReadOnly());
        EXPECT_TRUE(file.MarkedReadOnly());
        EXPECT_EQ(CodeOf([&] { file.Write(buffer, 1); }), OSPRAX_WRITEERR);
        file.CloseFile();
    }
}
