// The file layer: the file table and its sharing rules, byte-range locks, exclusive-mode structures, file streams,
// memory files, operating-system files and the path helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvmemfilemgr.h"
#include "hlv/common/hlvosfilemgr.h"
#include "tests/hlv/hlvstoragetest.h"

namespace hlv {

namespace {

THLVMemoryFileManager* NewMemoryManager()
{
    auto* manager = new THLVMemoryFileManager();
    manager->Initialize();
    return manager;
}

std::string ErrorOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const EHLVException& error) {
        return StringToUTF8(error.ErrorMsg()) + "#" + std::to_string(error.ErrorCode());
    }
    return "no error";
}

bool StartsWith(const std::string& AText, const std::string& APrefix) { return AText.rfind(APrefix, 0) == 0; }

void WriteText(THLVFileStream& AStream, const std::string& AText)
{
    ASSERT_EQ(AStream.Write(AText.data(), static_cast<int64_t>(AText.size())), static_cast<int64_t>(AText.size()));
}

std::string ReadText(THLVFileStream& AStream, int64_t AOffset, int64_t ACount)
{
    std::string text(static_cast<size_t>(ACount), '\0');
    AStream.SetPosition(AOffset);
    const int64_t got = AStream.Read(text.data(), ACount);
    text.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return text;
}

std::string ReadDiskFile(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteDiskFile(const std::string& APath, const std::string& AContent)
{
    std::ofstream(APath, std::ios::binary) << AContent;
}

} // namespace

TEST(HLVFileManager, TableSharingAndReuse)
{
    std::unique_ptr<THLVMemoryFileManager> manager(NewMemoryManager());
    EXPECT_TRUE(manager->VirtualOnly());
    EXPECT_TRUE(manager->ExclusiveFileAccess());

    auto first = manager->CreateFile(u"DB\\Table.dat", 0);
    WriteText(*first, "hello");
    // "\" is a delimiter, and memory file names ignore case: the same object.
    auto second = manager->OpenFile(u"db/TABLE.DAT", 0);
    EXPECT_EQ(second->FileObject(), first->FileObject());
    EXPECT_EQ(first->FileObject()->UseCount(), 2);
    EXPECT_EQ(ReadText(*second, 0, 5), "hello");

    // foExclusive on either side is refused while the file is in use; so is creating a file in use.
    EXPECT_EQ(ErrorOf([&] { manager->OpenFile(u"db/table.dat", FileOptionBit(foExclusive)); }),
              "File manager error (Access denied to the file db/table.dat)#600");
    EXPECT_EQ(ErrorOf([&] { manager->CreateFile(u"DB/Table.dat", 0); }),
              "File manager error (Access denied to the file DB/Table.dat)#600");
    auto exclusive = manager->CreateFile(u"x.dat", FileOptionBit(foExclusive));
    EXPECT_EQ(ErrorOf([&] { manager->OpenFile(u"x.dat", 0); }),
              "File manager error (Access denied to the file x.dat)#600");
    exclusive.reset();

    // Released files stay in a virtual-only table with their contents; the next open reuses the object.
    THLVFile* object = first->FileObject();
    first.reset();
    second.reset();
    EXPECT_EQ(object->UseCount(), 0);
    auto again = manager->OpenFile(u"DB/Table.dat", FileOptionBit(foReadOnly));
    EXPECT_EQ(again->FileObject(), object);
    EXPECT_EQ(again->Options(), FileOptionBit(foReadOnly));
    EXPECT_EQ(ReadText(*again, 0, 5), "hello");
    again.reset();
    // CreateFile of an unused name reuses the object with the new options and empties it.
    auto created = manager->CreateFile(u"DB/Table.dat", FileOptionBit(foHidden));
    EXPECT_EQ(created->FileObject(), object);
    EXPECT_EQ(created->Options(), FileOptionBit(foHidden));
    EXPECT_EQ(created->Size(), 0);
    created.reset();

    EXPECT_EQ(ErrorOf([&] { manager->OpenFile(u"missing.dat", 0); }),
              "File manager error (File missing.dat not found)#600");

    // A temporary file goes with its last stream.
    auto temporary = manager->CreateFile(u"temp.dat", FileOptionBit(foTemporary));
    EXPECT_TRUE(manager->FileExists(u"TEMP.dat"));
    temporary.reset();
    EXPECT_FALSE(manager->FileExists(u"temp.dat"));
}

TEST(HLVFileManager, RenameDeleteNamesAndStatistics)
{
    std::unique_ptr<THLVMemoryFileManager> manager(NewMemoryManager());
    manager->CreateFile(u"/d/a.tbl", 0).reset();
    manager->CreateFile(u"/d/b.tbl", 0).reset();
    manager->CreateFile(u"/d/c.idx", 0).reset();

    // Renaming onto a name in the table fails even when that file is unused; a file in use cannot be renamed.
    EXPECT_EQ(ErrorOf([&] { manager->RenameFile(u"/d/a.tbl", u"/d/B.TBL"); }),
              "File manager error (Access denied to the file /d/B.TBL)#600");
    {
        auto open = manager->OpenFile(u"/d/a.tbl", 0);
        EXPECT_EQ(ErrorOf([&] { manager->RenameFile(u"/d/a.tbl", u"/d/z.tbl"); }),
                  "File manager error (Access denied to the file /d/a.tbl)#600");
        EXPECT_EQ(ErrorOf([&] { manager->DeleteFile(u"/d/a.tbl"); }),
                  "File manager error (Access denied to the file /d/a.tbl)#600");
    }
    manager->RenameFile(u"/d/a.tbl", u"/d/z.tbl");
    EXPECT_EQ(ErrorOf([&] { manager->RenameFile(u"/d/none", u"/d/x"); }),
              "File manager error (File /d/none not found)#600");
    EXPECT_EQ(ErrorOf([&] { manager->DeleteFile(u"/d/none"); }), "File manager error (File /d/none not found)#600");
    ASSERT_EQ(manager->NumFiles(), 3);
    // The table stays sorted by name.
    EXPECT_EQ(manager->Files(2)->FileName(), u"/d/z.tbl");

    THLVStringsList names;
    manager->GetFileNames(u"/d/*.TBL", false, names);
    EXPECT_EQ(names.CommaText(), u"\"b\",\"z\"");
    names.Clear();
    manager->GetFileNames(u"/d/*", true, names);
    EXPECT_EQ(names.CommaText(), u"\"b.tbl\",\"c.idx\",\"z.tbl\"");

    THLVIOStatistics statistics;
    manager->GetFileIOStatistics(u"/nothing/*", statistics);
    EXPECT_EQ(statistics.FileName, u"/nothing/*");
    EXPECT_EQ(statistics.Reads + statistics.Writes + statistics.Hits + statistics.MaxBuffers, 0);
    THLVIOStatisticsArray all;
    manager->GetAllFileIOStatistics(all);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].FileName, u"/d/b.tbl");

    manager->DeleteFile(u"/d/c.idx");
    EXPECT_FALSE(manager->FileExists(u"/d/c.idx"));
    manager->Reset();
    EXPECT_EQ(manager->NumFiles(), 0);
}

TEST(HLVFileManager, ByteRangeLocksAndExclusiveStructures)
{
    std::unique_ptr<THLVMemoryFileManager> manager(NewMemoryManager());
    auto stream = manager->CreateFile(u"lock", 0);
    // Locks have no owner: any overlap is refused; touching ranges are both granted.
    EXPECT_TRUE(stream->LockRegion(100, 10));        // 100..109
    EXPECT_FALSE(stream->LockRegion(100, 1));        // same begin
    EXPECT_FALSE(stream->LockRegion(109, 5));        // overlaps by one byte
    EXPECT_FALSE(stream->LockRegion(90, 11));        // ends at 100
    EXPECT_TRUE(stream->LockRegion(110, 5));         // touches
    EXPECT_TRUE(stream->LockRegion(90, 10));         // touches from below
    EXPECT_FALSE(stream->LockRegion(50, 0));         // empty range
    EXPECT_TRUE(stream->UnlockRegion(100, 999));     // the length is not compared
    EXPECT_FALSE(stream->UnlockRegion(101, 1));      // begins no lock
    EXPECT_TRUE(stream->LockRegion(105, 5));
    EXPECT_EQ(stream->FileObject()->NumLocks(), 3);
    // A span gives back every held byte inside it, whatever range locked it; the parts outside stay locked.
    EXPECT_TRUE(stream->UnlockRegionSpan(95, 12));  // 95..106: [90,100) keeps 90..94, [105,110) keeps 107..109
    EXPECT_TRUE(stream->LockRegion(95, 12));
    EXPECT_FALSE(stream->LockRegion(94, 1));
    EXPECT_FALSE(stream->LockRegion(107, 1));
    EXPECT_TRUE(stream->UnlockRegionSpan(111, 2));  // inside [110,115): split in two
    EXPECT_TRUE(stream->LockRegion(111, 2));
    EXPECT_FALSE(stream->LockRegion(110, 1));
    EXPECT_FALSE(stream->LockRegion(113, 2));
    EXPECT_EQ(stream->FileObject()->NumLocks(), 6);

    EXPECT_FALSE(stream->ExclusiveLockRow(0));
    EXPECT_TRUE(stream->ExclusiveLockRow(2000000000));
    EXPECT_FALSE(stream->ExclusiveLockRow(2000000000));
    EXPECT_TRUE(stream->ExclusiveUnlockRow(2000000000));
    EXPECT_FALSE(stream->ExclusiveUnlockRow(2000000000));

    EXPECT_EQ(stream->ExclusiveIncSessionCount(), 1);
    EXPECT_EQ(stream->ExclusiveIncSessionCount(), 2);
    stream->ExclusiveDecSessionCount();
    EXPECT_EQ(stream->FileObject()->ExclusiveSessionCount(), 1);

    stream->ExclusiveSetReadWriteLockCount(4);
    stream->ExclusiveSetReadWriteLockCount(100); // only while empty
    EXPECT_FALSE(stream->ExclusiveReadLock(4, 0));
    EXPECT_TRUE(stream->ExclusiveReadLock(3, 0));
    EXPECT_TRUE(stream->ExclusiveReadLock(3, 0));
    EXPECT_FALSE(stream->ExclusiveWriteLock(3, 20));
    EXPECT_TRUE(stream->ExclusiveReadUnlock(3));
    EXPECT_TRUE(stream->ExclusiveReadUnlock(3));
    EXPECT_TRUE(stream->ExclusiveWriteLock(3, 0));
    EXPECT_TRUE(stream->ExclusiveWriteUnlock(3));
    EXPECT_FALSE(stream->ExclusiveWriteUnlock(3));

    // The last close clears the byte ranges and the exclusive-mode locks.
    stream->ExclusiveLockRow(7);
    THLVFile* file = stream->FileObject();
    stream.reset();
    EXPECT_EQ(file->NumLocks(), 0);
    auto reopened = manager->OpenFile(u"lock", 0);
    EXPECT_TRUE(reopened->ExclusiveLockRow(7));
    EXPECT_FALSE(reopened->ExclusiveReadLock(0, 0)); // no locks sized yet
}

TEST(HLVFileManager, StreamPositionsAndMemoryFiles)
{
    std::unique_ptr<THLVMemoryFileManager> manager(NewMemoryManager());
    auto stream = manager->CreateFile(u"m", 0);
    auto* file = static_cast<THLVMemoryFile*>(stream->FileObject());
    // One byte allocates one chunk; a byte at 16,384 a second.
    stream->SetPosition(0);
    WriteText(*stream, "a");
    EXPECT_EQ(file->TotalBufferSize(), 16384);
    stream->SetPosition(16384);
    WriteText(*stream, "b");
    EXPECT_EQ(stream->Size(), 16385);
    EXPECT_EQ(file->TotalBufferSize(), 32768);
    // The bytes in between are zeros.
    EXPECT_EQ(ReadText(*stream, 16380, 5), std::string("\0\0\0\0b", 5));
    // A read at the size returns nothing, one past the end only what is there.
    EXPECT_EQ(ReadText(*stream, 16385, 4), "");
    EXPECT_EQ(ReadText(*stream, 16384, 4), "b");
    EXPECT_EQ(ReadText(*stream, -1, 4), "");

    // Seek from the end and SetSize pulling the position back.
    stream->SetSize(100);
    EXPECT_EQ(stream->Seek(-10, orEnd), 90);
    stream->SetSize(50);
    EXPECT_EQ(stream->Position(), 50);
    // Shrinking keeps the chunks (growing again shows the old bytes); size 0 releases them.
    EXPECT_EQ(file->TotalBufferSize(), 32768);
    stream->SetSize(16385);
    EXPECT_EQ(ReadText(*stream, 16384, 1), "b");
    stream->SetSize(0);
    EXPECT_EQ(file->TotalBufferSize(), 0);
    EXPECT_EQ(file->FileCreated(), 0);
    stream.reset();
    // The file and its contents outlive the stream; CreateNew empties it.
    {
        auto writer = manager->OpenFile(u"m", 0);
        WriteText(*writer, "kept");
    }
    auto reader = manager->OpenFile(u"M", 0);
    EXPECT_EQ(ReadText(*reader, 0, 10), "kept");
    EXPECT_EQ(manager->FileSize(u"m"), 4);
}

TEST(HLVOSFileManager, DiskFilesSharingAndRenames)
{
    hlvtest::TTempDir dir;
    THLVEngineOSFileManager manager(nullptr); // files shared between processes
    manager.Initialize();
    EXPECT_FALSE(manager.VirtualOnly());
    EXPECT_FALSE(manager.CaseInsensitive());
    EXPECT_FALSE(manager.ExclusiveFileAccess());

    const String name = dir.Name("data.tbl");
    {
        auto stream = manager.CreateFile(name, 0);
        WriteText(*stream, "0123456789");
        stream->Flush();
        struct stat st {};
        ASSERT_EQ(stat(dir.Native("data.tbl").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Names are case-sensitive on disk: another name is another file.
        EXPECT_EQ(ErrorOf([&] { manager.OpenFile(dir.Name("DATA.tbl"), 0); }),
                  "File manager error (Cannot open file " + dir.Native("DATA.tbl") +
                      " (OS Error: No such file or directory))#600");
        // Local engine time stamps, as the engine's clock gives them.
        EXPECT_NEAR(static_cast<double>(stream->Modified()), static_cast<double>(GetCurrentTimeStamp()), 5000.0);
        EXPECT_NEAR(static_cast<double>(manager.FileModification(name)), static_cast<double>(GetCurrentTimeStamp()),
                    5000.0);
    }
    EXPECT_EQ(manager.NumFiles(), 0); // freed with its last stream when files are shared
    EXPECT_EQ(ReadDiskFile(dir.Native("data.tbl")), "0123456789");
    EXPECT_TRUE(manager.FileExists(name));
    EXPECT_EQ(manager.FileSize(name), 10);

    // Renaming a file that is not in the table renames it on disk; "\" counts as "/".
    String windowsName = name;
    std::replace(windowsName.begin(), windowsName.end(), u'/', u'\\');
    manager.RenameFile(windowsName, dir.Name("moved.tbl"));
    EXPECT_FALSE(manager.FileExists(name));
    EXPECT_EQ(ReadDiskFile(dir.Native("moved.tbl")), "0123456789");
    WriteDiskFile(dir.Native("other.tbl"), "x");
    EXPECT_TRUE(StartsWith(ErrorOf([&] { manager.RenameFile(dir.Name("moved.tbl"), dir.Name("other.tbl")); }),
                           "File manager error (Cannot rename the file "));

    // A file without write permission opens read-only and says so in its options.
    chmod(dir.Native("moved.tbl").c_str(), 0400);
    {
        auto stream = manager.OpenFile(dir.Name("moved.tbl"), 0);
        EXPECT_TRUE(FileOptionIncluded(stream->Options(), foReadOnly));
        EXPECT_EQ(stream->Write("y", 1), -1); // the failure leaves the position
        EXPECT_EQ(stream->Position(), 0);
        EXPECT_EQ(ReadText(*stream, 2, 3), "234");
    }
    chmod(dir.Native("moved.tbl").c_str(), 0600);

    // An exclusive opener shuts out every other opener, in this process (another manager) and in others.
    THLVEngineOSFileManager second(nullptr);
    second.Initialize();
    {
        auto shared = manager.OpenFile(dir.Name("moved.tbl"), 0);
        EXPECT_TRUE(StartsWith(ErrorOf([&] { second.OpenFile(dir.Name("moved.tbl"), FileOptionBit(foExclusive)); }),
                               "File manager error (Cannot open file "));
        auto alsoShared = second.OpenFile(dir.Name("moved.tbl"), 0);
        EXPECT_EQ(ReadText(*alsoShared, 0, 2), "01");
    }
    {
        auto exclusive = manager.OpenFile(dir.Name("moved.tbl"), FileOptionBit(foExclusive));
        EXPECT_NE(ErrorOf([&] { second.CreateFile(dir.Name("moved.tbl"), 0); }), "no error");
        // Refused creation truncated nothing.
        EXPECT_EQ(ReadDiskFile(dir.Native("moved.tbl")), "0123456789");
    }

    // A temporary file is deleted with its last stream.
    manager.CreateFile(dir.Name("scratch.tmp"), FileOptionBit(foTemporary)).reset();
    EXPECT_FALSE(manager.FileExists(dir.Name("scratch.tmp")));
    manager.DeleteFile(dir.Name("other.tbl"));
    EXPECT_FALSE(manager.FileExists(dir.Name("other.tbl")));
    EXPECT_TRUE(StartsWith(ErrorOf([&] { manager.DeleteFile(dir.Name("other.tbl")); }),
                           "File manager error (Cannot delete the file "));

    THLVStringsList names;
    manager.GetFileNames(dir.Name("*.tbl"), false, names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names.Strings(0), u"moved");
}

// Another process that makes a file holds it exclusively while it cuts it: an opener that comes in that moment waits
// it out and opens the file for writing, where it used to fall back to read-only (a lock file opened so left its
// database without locks, and two processes then created the same table).
TEST(HLVOSFileManager, AnOpenerWaitsOutAMakersShortExclusiveHold)
{
    hlvtest::TTempDir dir;
    THLVEngineOSFileManager manager(nullptr);
    manager.Initialize();
    WriteDiskFile(dir.Native("made.lck"), "x");
    const int maker = open(dir.Native("made.lck").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(maker, 0);
    ASSERT_EQ(flock(maker, LOCK_EX | LOCK_NB), 0);
    std::thread release([maker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        flock(maker, LOCK_SH);
    });
    std::unique_ptr<THLVFileStream> stream;
    const std::string error = ErrorOf([&] { stream = manager.OpenFile(dir.Name("made.lck"), 0); });
    release.join();
    EXPECT_EQ(error, "no error");
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(FileOptionIncluded(stream->Options(), foReadOnly));
    stream.reset();
    close(maker);
}

TEST(HLVOSFileManager, LockableFilesInExclusiveModeKeepTheirHandle)
{
    hlvtest::TTempDir dir;
    THLVOSFileManager manager; // exclusive file access by its base policy
    manager.Initialize();
    const String name = dir.Name("config.cfg");
    THLVFile* file = nullptr;
    {
        auto stream = manager.CreateFile(name, FileOptionBit(foLockable));
        file = stream->FileObject();
        WriteText(*stream, "abc");
        // In exclusive mode byte ranges are the in-process table.
        EXPECT_TRUE(stream->LockRegion(0, 1));
        EXPECT_FALSE(stream->LockRegion(0, 1));
    }
    ASSERT_EQ(manager.NumFiles(), 1);
    EXPECT_GE(static_cast<THLVOSFile*>(file)->Handle(), 0);
    // The handle is exclusive: nobody else opens the file meanwhile.
    THLVOSFileManager other;
    other.Initialize();
    EXPECT_NE(ErrorOf([&] { other.OpenFile(name, 0); }), "no error");
    manager.Reset();
    EXPECT_EQ(manager.NumFiles(), 0);
    auto stream = other.OpenFile(name, 0);
    EXPECT_EQ(ReadText(*stream, 0, 3), "abc");
}

// A temporary file made anew (a query's result table) keeps its bytes in memory while they are small: what is read
// back is what a file on disk would give (a gap reads as zeros, a read stops at the end, the size follows SetSize),
// and past the bound the bytes go to the file on disk, which then holds all of them.
TEST(HLVOSFileManager, TemporaryFilesKeepSmallContentsInMemory)
{
    hlvtest::TTempDir dir;
    THLVEngineOSFileManager plain(nullptr);
    THLVBufferedOSFileManager buffered; // its block cache reads and writes through the same file
    plain.Initialize();
    buffered.Initialize();
    const THLVFileOptions temporary = FileOptions({foTemporary, foExclusive, foLockable});
    for (THLVFileManager* manager : {static_cast<THLVFileManager*>(&plain), static_cast<THLVFileManager*>(&buffered)}) {
        SCOPED_TRACE(manager == &plain ? "plain" : "buffered");
        const std::string native = dir.Native("result.tmp");
        auto stream = manager->CreateFile(dir.Name("result.tmp"), temporary);
        auto* file = static_cast<THLVOSFile*>(stream->FileObject());
        EXPECT_TRUE(file->HeldInMemory());
        WriteText(*stream, "abc");
        stream->SetPosition(10);
        WriteText(*stream, "xyz");
        EXPECT_EQ(stream->Size(), 13);
        EXPECT_EQ(ReadText(*stream, 0, 20), std::string("abc\0\0\0\0\0\0\0xyz", 13));
        EXPECT_EQ(ReadText(*stream, 13, 5), "");
        stream->SetSize(5);
        EXPECT_EQ(stream->Size(), 5);
        EXPECT_EQ(ReadText(*stream, 0, 20), std::string("abc\0\0", 5));
        stream->Flush();
        EXPECT_FALSE(std::filesystem::exists(native)); // not even its name went to disk
        // A write past the bound takes the file to disk with every byte.
        stream->SetPosition(THLVOSFile::TemporaryMemoryBytes - 1);
        WriteText(*stream, "end");
        stream->Flush();
        EXPECT_FALSE(file->HeldInMemory());
        const std::string disk = ReadDiskFile(native);
        ASSERT_EQ(static_cast<int64_t>(disk.size()), THLVOSFile::TemporaryMemoryBytes + 2);
        EXPECT_EQ(disk.substr(0, 6), std::string("abc\0\0\0", 6));
        EXPECT_EQ(disk.substr(disk.size() - 3), "end");
        EXPECT_EQ(ReadText(*stream, 0, 3), "abc");
        stream.reset();
        EXPECT_FALSE(manager->FileExists(dir.Name("result.tmp"))); // deleted with its last stream
    }
    // A byte-range lock is the descriptor's: the file is made on disk for it, its bytes stay in memory, and it is
    // deleted with its last stream as ever.
    {
        const std::string native = dir.Native("locked.tmp");
        auto stream = plain.CreateFile(dir.Name("locked.tmp"), temporary);
        auto* file = static_cast<THLVOSFile*>(stream->FileObject());
        WriteText(*stream, "abc");
        EXPECT_FALSE(std::filesystem::exists(native));
        EXPECT_TRUE(stream->LockRegion(100, 1));
        EXPECT_TRUE(std::filesystem::exists(native));
        EXPECT_GE(file->Handle(), 0);
        EXPECT_TRUE(file->HeldInMemory());
        EXPECT_EQ(ReadText(*stream, 0, 3), "abc");
        EXPECT_TRUE(stream->UnlockRegion(100, 1));
        stream.reset();
        EXPECT_FALSE(std::filesystem::exists(native));
    }
    // A folder that cannot hold the file fails when the bytes have to go there, with the create error.
    {
        auto stream = plain.CreateFile(dir.Name("missing/result.tmp"), temporary);
        WriteText(*stream, "abc");
        stream->SetPosition(THLVOSFile::TemporaryMemoryBytes);
        EXPECT_NE(ErrorOf([&] { WriteText(*stream, "end"); }).find("Cannot create file"), std::string::npos);
    }
    // Other files are on disk from the first byte.
    {
        auto stream = plain.CreateFile(dir.Name("kept.tbl"), FileOptionBit(foLockable));
        EXPECT_FALSE(static_cast<THLVOSFile*>(stream->FileObject())->HeldInMemory());
        WriteText(*stream, "on disk");
        EXPECT_EQ(ReadDiskFile(dir.Native("kept.tbl")), "on disk");
    }
}

TEST(HLVOSFileManager, PathsAndFolders)
{
    hlvtest::TTempDir dir;
    THLVOSFileManager manager;
    manager.Initialize();
    EXPECT_TRUE(manager.CreatePath(dir.Name("a/b/c/")));
    EXPECT_TRUE(manager.PathExists(dir.Name("a/b/c")));
    EXPECT_TRUE(manager.CreatePath(u"plainname"));
    EXPECT_FALSE(manager.PathExists(u"plainname"));
    EXPECT_TRUE(manager.CreatePath(u""));
    EXPECT_TRUE(manager.FileExists(dir.Name("a/b")));
    EXPECT_EQ(manager.FileSize(dir.Name("a/b")), 0);
    EXPECT_EQ(manager.FileModification(dir.Name("a/b")), 0);
    EXPECT_FALSE(manager.DeletePath(dir.Name("a/b"))); // not empty
    EXPECT_TRUE(manager.DeletePath(dir.Name("a/b/c")));
    manager.FlushPath(dir.Name("a"));
}

TEST(HLVPaths, EngineHelpers)
{
    EXPECT_TRUE(IsRelativePath(u"data/x"));
    EXPECT_FALSE(IsRelativePath(u"/data/x"));
    EXPECT_FALSE(IsRelativePath(u"\\data\\x"));
    EXPECT_EQ(ExtractFileDir(u"/data/x.tbl"), u"/data");
    EXPECT_EQ(ExtractFileDir(u"x.tbl"), u"x.tbl");
    EXPECT_EQ(ExtractFileName(u"c:\\data\\x.tbl"), u"x.tbl");
    EXPECT_EQ(RemoveFileExtension(u"/d.x/name.HLVTbl", u".hlvtbl"), u"/d.x/name");
    EXPECT_EQ(RemoveFileExtension(u"/d.x/name", u""), u"/d.x/name");
    EXPECT_EQ(ExtractFileExt(u"/d/name.HLVCfg"), u".HLVCfg");
    EXPECT_EQ(ExtractFileExt(u"/d.x/name"), u"");
    EXPECT_EQ(ReplaceFileExtension(u"/d/name.a", u".b"), u"/d/name.b");
    EXPECT_EQ(ReplaceFileExtension(u"/d.x/name", u".b"), u"/d.x/name.b");
    EXPECT_EQ(ChangeFileExtension(u" name.OLD \r\n", u".old", u".new"), u"name.new");
    EXPECT_EQ(ChangeFileExtension(u"name.cfg", u".old", u".new"), u"name.cfg.new");
    EXPECT_EQ(IncludeTrailingDelimiter(u" /data "), u"/data/");
    EXPECT_EQ(IncludeTrailingDelimiter(u""), u"");
    EXPECT_EQ(ExcludeTrailingDelimiter(u"/data\\"), u"/data");
    EXPECT_EQ(ExcludeTrailingDelimiter(u"/data"), u"/data");
}

} // namespace hlv
