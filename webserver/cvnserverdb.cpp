// The server database file: recovery and load, the durable write through the transaction log, and the deferred
// write.
#include "webserver/cvnserverdb.h"

#include <cerrno>
#include <cstdio>

#include "foundation/cvnos.h"
#include "foundation/cvnosfile.h"
#include "foundation/cvnstream.h"

namespace {

// Keeps the six registries of the web server in one zlib-compressed file and decides when that
// file is written. A save serializes and compresses in memory, writes and flushes the result under
// the log name, and then renames it over the database file. A load first deals with a log that has
// no database beside it, then inflates the file and reads the registries in the order they were
// saved. Load and save exclude each other through FSaveLock. TCVNDeferredWrite counts changes and
// runs a write callback from a timer, or directly through WriteNow and Flush.
constexpr uint32_t ServerDatabaseRights = 0600;
constexpr int32_t ReadBlockSize = 65536;

// An empty directory stays empty, which gives a name relative to the current folder. Both "/data"
// and "/data/" give "/data/", so the file becomes "/data/cvnsrvr.db".
String DirectoryPrefix(std::u16string_view ADirectory)
{
    String prefix(ADirectory);
    if (!prefix.empty() && prefix.back() != u'/')
        prefix += u'/';
    return prefix;
}

// The folder that holds a file ("." for a bare name), for flushing the rename.
std::string NativeFolderOf(std::u16string_view AFileName)
{
    const size_t slash = AFileName.rfind(u'/');
    if (slash == std::u16string_view::npos)
        return ".";
    // For "/cvnsrvr.db" the text before the slash is empty, so the root has to be named
    // explicitly.
    if (slash == 0)
        return "/";
    return StringToUTF8(AFileName.substr(0, slash));
}

// Flushes a folder's entries (a rename or removal in it) to disk.
void FlushFolder(std::u16string_view AFileName)
{
    const int fd = SysOpenFile(NativeFolderOf(AFileName), ofDirectory);
    if (fd < 0)
        RaiseLastOSError();
    int rc;
    do {
        rc = SysSync(fd);
    } while (rc != 0 && errno == EINTR);
    // Saved at once, because closing the descriptor can overwrite errno.
    const int error = errno;
    SysCloseFile(fd);
    // Some file systems cannot flush a folder; that is no failure of the write.
    if (rc != 0 && error != EINVAL && error != EROFS)
        RaiseOSError(error);
}

void RemoveFileIfExists(std::u16string_view AFileName)
{
    // A file that is already absent counts as removed, so callers need not test for it first.
    if (SysDeleteFile(StringToUTF8(AFileName)) != 0 && errno != ENOENT)
        RaiseLastOSError();
}

// Writes the bytes to a new file of mode 0600 (never following a link, never reusing an existing file's mode) and
// flushes it to disk.
void WriteNewFile(std::u16string_view AFileName, const uint8_t* AData, int64_t ASize)
{
    // The exclusive create below fails when the name exists, so a log left by an earlier save has
    // to go first.
    RemoveFileIfExists(AFileName);
    const std::string native = StringToUTF8(AFileName);
    int fd;
    do {
        fd = SysOpenFile(native, ofWriteOnly | ofCreate | ofExclusive | ofNoFollow, ServerDatabaseRights);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        RaiseLastOSError();
    int error = 0;
    int64_t written = 0;
    // A write may take only part of the data: with 100 bytes and a first write of 60, the next
    // starts at offset 60 with 40 left. An interrupted write is repeated from the same offset.
    while (written < ASize) {
        const int64_t n = SysWrite(fd, AData + written, static_cast<size_t>(ASize - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        written += n;
    }
    // The flush is skipped after a failed write, so the first error is the one reported.
    if (error == 0) {
        int rc;
        do {
            rc = SysSync(fd);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0)
            error = errno;
    }
    // The close runs in either case, so the descriptor is not leaked, but its error counts only if
    // nothing failed before. An interrupted close is ignored; the data has been flushed by then.
    if (SysCloseFile(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        RaiseOSError(error);
}

// The whole file inflated; raises the inflate error (or the file's open or read error).
void ReadAndInflate(std::u16string_view AFileName, TCVNMemoryStream& AContent)
{
    TCVNMemoryStream compressed(ReadBlockSize);
    {
        TCVNFileStream file(AFileName, fmOpenRead | fmShareDenyNone);
        compressed.CopyFrom(file, 0);
    }
    compressed.SetPosition(0);
    // LoadServerDatabase can pass the same stream twice, once for the log and once for the
    // database, so the earlier content must be dropped.
    AContent.Clear();
    compressed.Decompress(AContent, cfZlib);
    AContent.SetPosition(0);
}

} // namespace

String ServerDatabaseFileName(std::u16string_view ADatabaseDirectory)
{
    return DirectoryPrefix(ADatabaseDirectory) + u"cvnsrvr.db";
}

String ServerDatabaseLogFileName(std::u16string_view ADatabaseDirectory)
{
    return DirectoryPrefix(ADatabaseDirectory) + u"cvnsrvr.db.log";
}

// ---- TCVNServerDatabase ---------------------------------------------------------------------------------------------

TCVNServerDatabase::TCVNServerDatabase(TCVNObjectInstanceManager& APrivileges, TCVNObjectInstanceManager& ARoles,
                                       TCVNObjectInstanceManager& AUsers, TCVNObjectInstanceManager& ADatabases,
                                       TCVNObjectInstanceManager& AModules,
                                       TCVNObjectInstanceManager& AApplications)
    : FRegistries{&APrivileges, &ARoles, &AUsers, &ADatabases, &AModules, &AApplications}
{
}

String TCVNServerDatabase::DatabaseDirectory() const
{
    // The lock is held while the returned copy is made, so a concurrent SetDatabaseDirectory
    // cannot change the string halfway through.
    std::lock_guard<std::mutex> guard(FDirectoryLock);
    return FDatabaseDirectory;
}

void TCVNServerDatabase::SetDatabaseDirectory(std::u16string_view AValue)
{
    std::lock_guard<std::mutex> guard(FDirectoryLock);
    FDatabaseDirectory = AValue;
}

// The version comes first because loading needs it to read the rest. The order of FRegistries
// (privileges, roles, users, databases, modules, applications) is part of the file format, and
// LoadFromStream walks the same array.
void TCVNServerDatabase::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    AStream.WriteCurrency(AVersion);
    for (TCVNObjectInstanceManager* registry : FRegistries)
        registry->SaveToStream(AStream, AVersion);
}

void TCVNServerDatabase::LoadFromStream(TCVNStream& AStream)
{
    const TCVNObjectVersion version = AStream.ReadCurrency();
    // Stored before the registries are read, so it holds the file's version even if one of them
    // raises.
    FDatabaseVersion.store(version.Scaled);
    for (TCVNObjectInstanceManager* registry : FRegistries)
        registry->LoadFromStream(AStream, version);
}

void TCVNServerDatabase::LoadServerDatabase()
{
    std::lock_guard<std::mutex> saveGuard(FSaveLock);
    const String fileName = GetServerDatabaseFileName();
    const String logFileName = GetServerDatabaseLogFileName();

    TCVNMemoryStream content(ReadBlockSize);
    // A log without a database comes from a first save that did not reach its rename. If both
    // files exist, the database is the last committed state and the log is ignored here; the next
    // save replaces it.
    if (!FileExists(fileName) && FileExists(logFileName)) {
        bool complete = true;
        try {
            // Inflating the log is the test of completeness; the content is read again from the
            // database file below.
            ReadAndInflate(logFileName, content);
        } catch (const Exception&) {
            complete = false;
        }
        try {
            if (complete) {
                RenameFile(logFileName, fileName);
            } else {
                // Never a committed state: the write that made it did not finish before any database existed.
                RemoveFileIfExists(logFileName);
            }
            // Makes the rename or the removal itself durable, not just the file's data.
            FlushFolder(fileName);
        } catch (const Exception& e) {
            throw Exception(u"Error recovering the web server database %s from the transaction log (%s)",
                            {fileName, e.Message()});
        }
    }
    // No file is no error: the registries simply stay as they are.
    if (!FileExists(fileName))
        return;

    try {
        ReadAndInflate(fileName, content);
    } catch (const Exception& e) {
        throw Exception(u"Error reading from the web server database %s (%s)", {fileName, e.Message()});
    }
    // Outside the try block, so an error from a registry reaches the caller without the "Error
    // reading" text.
    LoadFromStream(content);
}

void TCVNServerDatabase::SaveServerDatabase()
{
    std::lock_guard<std::mutex> saveGuard(FSaveLock);
    const String fileName = GetServerDatabaseFileName();
    const String logFileName = GetServerDatabaseLogFileName();
    // A save uses the current format version, whatever version was loaded before.
    FDatabaseVersion.store(ServerDatabaseVersion);

    // A failure in this block leaves the existing database file untouched, since only the log name
    // has been written.
    try {
        TCVNMemoryStream content(ReadBlockSize);
        SaveToStream(content, TCVNObjectVersion(ServerDatabaseVersion));
        content.SetPosition(0);
        TCVNMemoryStream compressed(ReadBlockSize);
        content.Compress(compressed, cfZlib, 6);
        WriteNewFile(logFileName, compressed.Memory(), compressed.Size());
    } catch (const Exception& e) {
        // An error during the cleanup is swallowed so that the caller sees the one that stopped
        // the write.
        try {
            RemoveFileIfExists(logFileName);
        } catch (const Exception&) {
        }
        throw Exception(u"Error writing the web server database %s to the transaction log (%s)",
                        {fileName, e.Message()});
    }

    // The rename replaces the old file in one step; the old file is never removed first.
    if (SysRenameFile(StringToUTF8(logFileName), StringToUTF8(fileName)) != 0) {
        // The text is taken before the log is removed, because that call can change errno.
        const String message = GetOSErrorMessage(errno);
        try {
            RemoveFileIfExists(logFileName);
        } catch (const Exception&) {
        }
        throw Exception(u"Error writing the web server database %s (%s)", {fileName, message});
    }
    try {
        FlushFolder(fileName);
    } catch (const Exception& e) {
        throw Exception(u"Error writing the web server database %s (%s)", {fileName, e.Message()});
    }
}

// ---- TCVNDeferredWrite ----------------------------------------------------------------------------------------------

TCVNDeferredWrite::TCVNDeferredWrite(TWriteEvent AWrite, uint32_t ADelay) : FWrite(std::move(AWrite))
{
    auto timer = std::make_unique<TCVNThreadTimer>();
    // A delay of 0 is raised to 1.
    timer->SetInterval(ADelay < 1 ? 1 : ADelay);
    // The callback holds a bare this pointer, so the timer must be freed before the object's
    // members go. The destructor and Flush both do so.
    timer->SetOnTimer([this](TCVNObject*) { Tick(); });
    FTimer = std::move(timer);
}

TCVNDeferredWrite::~TCVNDeferredWrite()
{
    std::unique_ptr<TCVNThreadTimer> timer;
    {
        // The timer is moved out under the lock but freed outside it. Freeing waits for a running
        // Tick, and Tick takes FLock at its end, so freeing it under the lock would deadlock.
        // Changes still pending are not written here; that is the job of Flush.
        std::lock_guard<std::mutex> guard(FLock);
        timer = std::move(FTimer);
    }
    timer.reset();
}

bool TCVNDeferredWrite::TimerEnabled() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FTimer && FTimer->Enabled();
}

void TCVNDeferredWrite::ScheduleWrite()
{
    std::lock_guard<std::mutex> guard(FLock);
    ++FChanges;
    // An enabled timer is not restarted, so three changes before a tick lead to one write. After
    // Flush there is no timer, and a change is only counted.
    if (FTimer && !FTimer->Enabled())
        FTimer->SetEnabled(true);
}

void TCVNDeferredWrite::Tick()
{
    // Read before the write, so a change that arrives during it is not taken as written. If the
    // count is 5 here and 6 afterwards, FWritten becomes 5 and the timer stays enabled.
    const int64_t changes = FChanges.load();
    try {
        FWrite();
    } catch (const Exception& e) {
        ++FFailureCount;
        if (FOnError)
            FOnError(e.Message());
        return; // still armed: retried at the next tick
    } catch (const std::exception& e) {
        ++FFailureCount;
        if (FOnError)
            FOnError(UTF8ToString(e.what()));
        return;
    }
    ++FWriteCount;
    FWritten.store(changes);
    // Comparing and disabling happen under the lock that ScheduleWrite takes. Otherwise a change
    // could be counted between the two steps, find the timer still enabled, and then be left
    // without a tick.
    std::lock_guard<std::mutex> guard(FLock);
    // A change that came in during the write keeps the timer armed, so the next tick writes it.
    if (FTimer && FChanges.load() == changes)
        FTimer->SetEnabled(false);
}

// An error from the callback goes to the caller, with FWritten unchanged. The timer is not
// touched, so an armed tick still runs afterwards.
void TCVNDeferredWrite::WriteNow()
{
    if (!WritePending())
        return;
    const int64_t changes = FChanges.load();
    FWrite();
    ++FWriteCount;
    // A tick that wrote a later state meanwhile keeps its count.
    int64_t written = FWritten.load();
    // The loop only ever raises FWritten. With changes at 5 and a tick that has stored 7, it ends
    // at once; a failed exchange reloads written and the comparison is made again.
    while (written < changes && !FWritten.compare_exchange_weak(written, changes)) {
    }
}

// Meant as the last write: the timer is not created again, so later changes are counted but no
// tick writes them.
void TCVNDeferredWrite::Flush()
{
    std::unique_ptr<TCVNThreadTimer> timer;
    {
        std::lock_guard<std::mutex> guard(FLock);
        timer = std::move(FTimer);
    }
    // Freeing the timer waits for a write in progress on its thread.
    timer.reset();
    if (!WritePending())
        return;
    const int64_t changes = FChanges.load();
    FWrite();
    ++FWriteCount;
    // With the timer freed, no tick can store a later count in between, so a plain store is enough
    // here, unlike in WriteNow.
    FWritten.store(changes);
}
