// The machinery shared by the server's logs: a pool of reusable entries, a queue that producers on any thread fill,
// one log thread that drains the queue in batches through a writer hook, and the daily log file the hooks write to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnlists.h"
#include "foundation/cvnlocks.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"
#include "foundation/cvntime.h"

// How a log is built on this machinery (the event log of the web server and the request log of the HTTP server
// manager both are):
//
//   1. Derive the log's entry from TCVNLogEntry and give it the fields the producers fill (Clear resets them when the
//      entry goes back to the pool).
//   2. Derive a writer from TCVNLogWriter. Its WriteLogEntries receives one batch, in queue order, on the log thread
//      and formats and writes it, usually through a TCVNDailyLogFile; CloseLog closes what it keeps open.
//   3. Create a TCVNLogQueue with the writer, the pool's maximum and a factory of the entry class; Start it.
//      Producers call GetLogEntry, fill the entry and hand it back with AddLogEntry: filling an entry and queueing
//      it are their only costs, they never wait for the disk.
//   4. Stop it: the thread ends after one more drain, so every entry queued before Stop is written, and the writer
//      is closed.
//
// Lock order: the queue's and the pool's locks are leaves (nothing else is taken while either is held); the writer
// runs with no lock of this machinery held.

// ---- Entries, pool and queue ----------------------------------------------------------------------------------------

// One log entry. Subclasses add the fields of their log.
class TCVNLogEntry : public TCVNObject {
public:
    // Called when the entry goes back to the pool; subclasses reset their fields (and may keep their capacity).
    virtual void Clear() {}
};

using TCVNLogEntries = std::vector<std::unique_ptr<TCVNLogEntry>>;
using TCVNLogEntryFactory = std::function<std::unique_ptr<TCVNLogEntry>()>;

// Free entries for reuse. Safe to use from any thread.
class TCVNLogEntryPool : public TCVNObject {
public:
    TCVNLogEntryPool(int32_t AMaxSize, TCVNLogEntryFactory AFactory);

    // A pooled entry, or a new one from the factory.
    std::unique_ptr<TCVNLogEntry> GetLogEntry();
    // The entry is cleared and kept while fewer than MaxSize entries are pooled; freed otherwise.
    void PutLogEntry(std::unique_ptr<TCVNLogEntry> AEntry);
    // The same for a batch, under one lock; the vector is emptied. The maximum holds for batches too, so that a
    // burst does not pin its memory for the rest of the run.
    void PutLogEntries(TCVNLogEntries& AEntries);
    int32_t Count() const;
    int32_t MaxSize() const { return FMaxSize; }

private:
    int32_t FMaxSize;
    TCVNLogEntryFactory FFactory;
    mutable TCVNCriticalSection FLock;
    TCVNObjectStack<TCVNLogEntry> FStack{true};
};

// The entries waiting for the log thread, in arrival order. Safe to use from any thread.
class TCVNLogEntryQueue : public TCVNObject {
public:
    void Enqueue(std::unique_ptr<TCVNLogEntry> AEntry);
    // The oldest entry, or none.
    std::unique_ptr<TCVNLogEntry> Dequeue();
    // Every entry in arrival order; the queue is emptied.
    TCVNLogEntries DequeueAll();
    int32_t Count() const;

private:
    mutable TCVNCriticalSection FLock;
    TCVNObjectQueue<TCVNLogEntry> FQueue;
};

// ---- Writer hook and log thread -------------------------------------------------------------------------------------

// Formats and writes batches of entries; called on the log thread only (and by Stop after the thread ended).
class TCVNLogWriter {
public:
    virtual ~TCVNLogWriter() = default;
    // One batch, in queue order. An exception drops the batch: the thread survives it (a full disk loses the batch
    // and the server goes on) and counts it.
    virtual void WriteLogEntries(const TCVNLogEntries& AEntries) = 0;
    // Closes the files the writer keeps open; called once the thread has ended.
    virtual void CloseLog() {}
};

// The log thread: waits for a signal without time-out, then drains the queue through the writer; after it was told
// to end, it drains once more, so that entries queued before Terminate are written.
class TCVNLogThread : public TCVNThread {
public:
    TCVNLogThread(TCVNLogEntryPool& APool, TCVNLogEntryQueue& AQueue, TCVNLogWriter& AWriter);
    ~TCVNLogThread() override;

    void Signal() { FEvent.Signal(); }
    // Sets the terminated flag, then signals.
    void Terminate() override;
    // Batches dropped because the writer raised.
    int64_t FailedBatches() const { return FFailedBatches.load(); }

    // Takes every queued entry, hands them to the writer (catching its failure), and returns them to the pool.
    void WriteLogEntries();

protected:
    void Execute() override;

private:
    TCVNLogEntryPool& FPool;
    TCVNLogEntryQueue& FQueue;
    TCVNLogWriter& FWriter;
    TCVNEvent FEvent;
    std::atomic<int64_t> FFailedBatches{0};
};

// A pool, a queue and a log thread around one writer.
class TCVNLogQueue : public TCVNObject {
public:
    // AWriter is borrowed and must outlive the queue's running time.
    TCVNLogQueue(TCVNLogWriter& AWriter, int32_t APoolSize, TCVNLogEntryFactory AFactory);
    // Stops the thread when it runs.
    ~TCVNLogQueue() override;

    // Creates and starts the log thread (nothing when it runs).
    void Start();
    // Ends the thread after its final drain and closes the writer. Entries added afterwards are dropped.
    void Stop();
    bool Running() const;

    // An entry to fill (from the pool, or new).
    std::unique_ptr<TCVNLogEntry> GetLogEntry() { return FPool.GetLogEntry(); }
    // Queues the filled entry and wakes the thread; while the thread does not run the entry goes back to the pool.
    void AddLogEntry(std::unique_ptr<TCVNLogEntry> AEntry);

    TCVNLogEntryPool& Pool() { return FPool; }
    TCVNLogEntryQueue& Queue() { return FQueue; }
    int64_t FailedBatches() const;

private:
    TCVNLogWriter& FWriter;
    TCVNLogEntryPool FPool;
    TCVNLogEntryQueue FQueue;
    // Guards FThread against AddLogEntry racing Start and Stop.
    mutable std::mutex FThreadLock;
    std::unique_ptr<TCVNLogThread> FThread;
    int64_t FStoppedFailedBatches = 0;
};

// ---- Daily log file -------------------------------------------------------------------------------------------------

// One file per local calendar day in one folder, named by the date as "yyyymmdd" plus an extension, kept open between
// batches and switched when the date or the folder changes. Used by the log thread only (OpenFileName excepted).
class TCVNDailyLogFile : public TCVNObject {
public:
    // AExtension with its dot (".elog"); ARights for files it creates (by default only the server's user may read
    // them); AFlush: every Write ends with a flush to disk.
    explicit TCVNDailyLogFile(String AExtension, uint32_t ARights = 0600, bool AFlush = true);
    ~TCVNDailyLogFile() override;

    // The name of the day's file: "yyyymmdd" + extension (local date of ALocalTime, a local wall-clock time stamp).
    String DailyFileName(TCVNDateTime ALocalTime) const;

    // Makes the day's file of AFolder the open one. The folder is created with its missing parents when it does not
    // exist; when that fails the file is placed in the current folder. A different folder or day closes the file
    // open so far. An existing file is appended to; a missing one is created. A file that was removed or replaced
    // since it was opened is left, and the file of that name opened (or created) again, so that later entries do not
    // vanish with it. False when no file could be opened.
    bool Open(std::u16string_view AFolder, TCVNDateTime ALocalTime);
    // Appends the bytes at the end of the open file (and flushes when asked to); raises on failure.
    void Write(std::string_view AData);
    // Flushes what was written to disk (for a file opened without a flush per Write); raises on failure.
    void Flush();
    void Close();

    bool IsOpen() const { return FStream != nullptr; }

    // Creates the folder and every missing parent; true when it exists afterwards.
    static bool ForceFolder(std::u16string_view AFolder);
    // AFolder with a trailing "/" unless it is empty or already ends in one.
    static String WithTrailingDelimiter(std::u16string_view AFolder);
    // The folder in use ("" when it could not be created), and the full name of the open (or last) file.
    const String& CurrentFolder() const { return FCurrentFolder; }
    const String& FileName() const { return FFileName; }
    // The full name of the file now open, empty when none is; safe to call from any thread.
    String OpenFileName() const;

private:
    String FExtension;
    uint32_t FRights;
    bool FFlush;
    String FRequestedFolder;
    String FCurrentFolder;
    String FFileName;
    std::unique_ptr<TCVNFileStream> FStream;
    mutable std::mutex FOpenFileNameLock;
    String FOpenFileName; // FOpenFileNameLock

    // The open file is still the file of its name.
    bool StillInPlace() const;
    void SetOpenFileName(const String& AValue);
};
