// The server database file cvnsrvr.db (all six registries, compressed, written durably through cvnsrvr.db.log and
// recovered after a crash) and the deferred write that saves it a few seconds after a change.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/cvnobjmgr.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"

// The version the server writes (3.01, scaled by 10,000). Older files are read in their own layouts and converted by
// their first rewrite.
constexpr int64_t ServerDatabaseVersion = 30100;

// The file's name in a directory ("/" appended unless the directory is empty or ends in one; empty: the current
// folder), and that of its transaction log.
String ServerDatabaseFileName(std::u16string_view ADatabaseDirectory);
String ServerDatabaseLogFileName(std::u16string_view ADatabaseDirectory);

// Reads and writes the server database file.
//
// Format: one zlib stream (RFC 1950, deflate level 6) holding, in the binary stream encoding, the version (Currency)
// and then the stream forms of the privilege, role, user, database, module and application registries, in this order.
// Each registry's load receives the version, so record layouts of older versions are read.
//
// Writing (durable and atomic): the new content goes to a fresh log file (mode 0600: the file holds password hashes
// and connection secrets), which is flushed to disk and then renamed over the database file; the folder is flushed
// after the rename. The rename replaces the old file in one step, so at every instant the name cvnsrvr.db holds
// either the whole old content or the whole new content. A failure leaves the old file untouched, removes the log
// and raises the error.
//
// Recovery at load, for the four states a crash (of this or of an older writer) can leave:
//   database only       the database is read;
//   database and log    an interrupted write: the database is read, the log is left (the next write replaces it);
//   log only            a write interrupted before the database existed, or an older writer interrupted between
//                       removing the database and renaming the log: a complete log is promoted to the database and
//                       read; an incomplete one (it does not inflate) never held a committed state and is removed,
//                       leaving the built-in objects as after "neither";
//   neither             nothing is read: the registries keep their built-in objects.
class TCVNServerDatabase : public TCVNObject {
public:
    // The registries in file order; borrowed.
    TCVNServerDatabase(TCVNObjectInstanceManager& APrivileges, TCVNObjectInstanceManager& ARoles,
                       TCVNObjectInstanceManager& AUsers, TCVNObjectInstanceManager& ADatabases,
                       TCVNObjectInstanceManager& AModules, TCVNObjectInstanceManager& AApplications);

    // Read at every load and write.
    String DatabaseDirectory() const;
    void SetDatabaseDirectory(std::u16string_view AValue);
    String GetServerDatabaseFileName() const { return ServerDatabaseFileName(DatabaseDirectory()); }
    String GetServerDatabaseLogFileName() const { return ServerDatabaseLogFileName(DatabaseDirectory()); }

    // The version of the file last read, and the current version once a write has begun (3.01 before any file).
    TCVNObjectVersion DatabaseVersion() const { return TCVNObjectVersion(FDatabaseVersion.load()); }

    // Recovery, then the registries replaced by the file's contents (nothing when there is no file).
    // "Error recovering the web server database %s from the transaction log (%s)" when a complete log cannot be
    // promoted; "Error reading from the web server database %s (%s)" when the file does not inflate; errors of the
    // records pass unchanged.
    void LoadServerDatabase();
    // The whole file written as described above. "Error writing the web server database %s to the transaction log
    // (%s)" when the log cannot be written, "Error writing the web server database %s (%s)" when it cannot replace
    // the database file. One save at a time.
    void SaveServerDatabase();

    // The uncompressed content: the version followed by the six registries (for the save and for tests).
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion);
    void LoadFromStream(TCVNStream& AStream);

private:
    std::array<TCVNObjectInstanceManager*, 6> FRegistries;
    mutable std::mutex FDirectoryLock;
    String FDatabaseDirectory;
    std::atomic<int64_t> FDatabaseVersion{ServerDatabaseVersion};
    std::mutex FSaveLock;
};

// Runs a write some time after the first change since the last write: ScheduleWrite (the registries' Changed hook,
// any thread) arms a timer; when it fires the write runs on the timer's thread. A change that arrives while a write
// runs is not lost: the timer stays armed and the next tick writes it. A failed write is reported to OnError and
// retried at the next tick. Flush stops the timer (waiting for a write in progress) and writes a pending change at
// once, raising its error: the server calls it when it stops.
class TCVNDeferredWrite : public TCVNObject {
public:
    using TWriteEvent = std::function<void()>;
    using TErrorEvent = std::function<void(const String& AMessage)>;

    // ADelay in milliseconds (at least 1).
    TCVNDeferredWrite(TWriteEvent AWrite, uint32_t ADelay);
    // Stops the timer without writing.
    ~TCVNDeferredWrite() override;

    // Set before the first ScheduleWrite.
    void SetOnError(TErrorEvent AValue) { FOnError = std::move(AValue); }

    void ScheduleWrite();
    // Writes a change not yet written at once; the timer stays for changes that come later. Raises the write's
    // error.
    void WriteNow();
    void Flush();
    bool WritePending() const { return FChanges.load() != FWritten.load(); }
    bool TimerEnabled() const;
    // Writes made, and writes that failed.
    int64_t WriteCount() const { return FWriteCount.load(); }
    int64_t FailureCount() const { return FFailureCount.load(); }

private:
    void Tick();

    TWriteEvent FWrite;
    TErrorEvent FOnError;
    mutable std::mutex FLock; // FTimer, the enabling and disabling of the timer
    std::unique_ptr<TCVNThreadTimer> FTimer;
    std::atomic<int64_t> FChanges{0};
    std::atomic<int64_t> FWritten{0};
    std::atomic<int64_t> FWriteCount{0};
    std::atomic<int64_t> FFailureCount{0};
};
