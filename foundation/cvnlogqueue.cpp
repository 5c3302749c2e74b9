// The log machinery: entry pool, entry queue, the log thread that drains the queue through a writer hook, the queue
// that ties them together, and the daily log file.
#include "foundation/cvnlogqueue.h"

#include <sys/stat.h>

#include "foundation/cvnos.h"

// ---- TCVNLogEntryPool -----------------------------------------------------------------------------------------------

TCVNLogEntryPool::TCVNLogEntryPool(int32_t AMaxSize, TCVNLogEntryFactory AFactory)
    : FMaxSize(AMaxSize), FFactory(std::move(AFactory))
{
}

std::unique_ptr<TCVNLogEntry> TCVNLogEntryPool::GetLogEntry()
{
    {
        // The lock covers only the pop. It is released before the factory runs, so building a new
        // entry never holds up other threads and no foreign code runs under FLock.
        TCVNCriticalSectionGuard guard(FLock);
        if (TCVNLogEntry* entry = FStack.Pop())
            return std::unique_ptr<TCVNLogEntry>(entry);
    }
    return FFactory();
}

void TCVNLogEntryPool::PutLogEntry(std::unique_ptr<TCVNLogEntry> AEntry)
{
    if (!AEntry)
        return;
    // Clear is virtual and may be slow, so it runs before the lock is taken.
    AEntry->Clear();
    TCVNCriticalSectionGuard guard(FLock);
    // An entry that finds the pool full is not released, so AEntry still owns it and frees it.
    if (FStack.Count() < FMaxSize)
        FStack.Push(AEntry.release());
}

void TCVNLogEntryPool::PutLogEntries(TCVNLogEntries& AEntries)
{
    for (auto& entry : AEntries)
        if (entry)
            entry->Clear();
    {
        TCVNCriticalSectionGuard guard(FLock);
        // With a maximum of 100 and 98 entries pooled, a batch of 5 puts 2 on the stack; the other
        // 3 stay owned by the vector.
        for (auto& entry : AEntries)
            if (entry && FStack.Count() < FMaxSize)
                FStack.Push(entry.release());
    }
    AEntries.clear(); // frees the entries the pool had no room for, outside the lock
}

int32_t TCVNLogEntryPool::Count() const
{
    TCVNCriticalSectionGuard guard(FLock);
    return FStack.Count();
}

// ---- TCVNLogEntryQueue ----------------------------------------------------------------------------------------------

void TCVNLogEntryQueue::Enqueue(std::unique_ptr<TCVNLogEntry> AEntry)
{
    if (!AEntry)
        return;
    TCVNCriticalSectionGuard guard(FLock);
    FQueue.EnQueue(std::move(AEntry));
}

std::unique_ptr<TCVNLogEntry> TCVNLogEntryQueue::Dequeue()
{
    TCVNCriticalSectionGuard guard(FLock);
    return std::unique_ptr<TCVNLogEntry>(FQueue.Dequeue());
}

TCVNLogEntries TCVNLogEntryQueue::DequeueAll()
{
    std::vector<TCVNLogEntry*> raw;
    {
        TCVNCriticalSectionGuard guard(FLock);
        raw = FQueue.DequeueAll();
    }
    TCVNLogEntries entries;
    // Reserving up front keeps emplace_back from reallocating while entries are still held only as
    // raw pointers.
    entries.reserve(raw.size());
    for (TCVNLogEntry* entry : raw)
        entries.emplace_back(entry);
    return entries;
}

int32_t TCVNLogEntryQueue::Count() const
{
    TCVNCriticalSectionGuard guard(FLock);
    return FQueue.Count();
}

// ---- TCVNLogThread --------------------------------------------------------------------------------------------------

TCVNLogThread::TCVNLogThread(TCVNLogEntryPool& APool, TCVNLogEntryQueue& AQueue, TCVNLogWriter& AWriter)
    : FPool(APool), FQueue(AQueue), FWriter(AWriter)
{
}

TCVNLogThread::~TCVNLogThread()
{
    // Must happen in this destructor: Execute uses FEvent, which is gone by the time the base
    // class destructor runs.
    StopThread();
}

void TCVNLogThread::Terminate()
{
    // The flag has to be set before the signal. The other way round, the thread could wake, drain,
    // find itself not terminated and wait again with no signal to come.
    TCVNThread::Terminate();
    FEvent.Signal();
}

void TCVNLogThread::Execute()
{
    while (!Terminated()) {
        // One wake-up may stand for several signals; nothing is missed, because each drain takes
        // the whole queue.
        FEvent.WaitFor(CVNInfinite);
        WriteLogEntries();
    }
    // When Terminate comes before the first loop test, the loop body never runs and this is the
    // thread's only drain.
    WriteLogEntries();
}

void TCVNLogThread::WriteLogEntries()
{
    TCVNLogEntries entries = FQueue.DequeueAll();
    if (entries.empty())
        return;
    try {
        FWriter.WriteLogEntries(entries);
    } catch (...) {
        // The batch is lost (a full disk, a removed folder); the thread goes on with the next one.
        ++FFailedBatches;
    }
    // Reached after a failed write too, so the entries of a lost batch are still reused.
    FPool.PutLogEntries(entries);
}

// ---- TCVNLogQueue ---------------------------------------------------------------------------------------------------

TCVNLogQueue::TCVNLogQueue(TCVNLogWriter& AWriter, int32_t APoolSize, TCVNLogEntryFactory AFactory)
    : FWriter(AWriter), FPool(APoolSize, std::move(AFactory))
{
}

TCVNLogQueue::~TCVNLogQueue()
{
    try {
        Stop();
    } catch (...) {
    }
}

void TCVNLogQueue::Start()
{
    std::lock_guard<std::mutex> guard(FThreadLock);
    if (FThread)
        return;
    auto thread = std::make_unique<TCVNLogThread>(FPool, FQueue, FWriter);
    // FThread is set only once Start has returned; if it throws, FThread stays null and Running
    // remains false.
    thread->Start();
    FThread = std::move(thread);
}

void TCVNLogQueue::Stop()
{
    std::unique_ptr<TCVNLogThread> thread;
    {
        std::lock_guard<std::mutex> guard(FThreadLock);
        // From here on AddLogEntry finds no thread, and a second Stop returns early. The wait
        // below is done without FThreadLock, so producers are not blocked while the last batch is
        // written.
        thread = std::move(FThread);
    }
    if (!thread)
        return;
    thread->Terminate();
    thread->WaitFor();
    // An entry that slipped in between the thread's last drain and the hand-over above.
    thread->WriteLogEntries();
    // Read after the last drain, so that a failure there counts as well, and before the thread
    // object is freed.
    FStoppedFailedBatches += thread->FailedBatches();
    thread.reset();
    FWriter.CloseLog();
}

bool TCVNLogQueue::Running() const
{
    std::lock_guard<std::mutex> guard(FThreadLock);
    return FThread != nullptr;
}

void TCVNLogQueue::AddLogEntry(std::unique_ptr<TCVNLogEntry> AEntry)
{
    if (!AEntry)
        return;
    // Held until the entry is queued and signalled, so Stop cannot take the thread away in
    // between. FThreadLock comes first, then the pool's or queue's lock; never take them in the
    // opposite order.
    std::lock_guard<std::mutex> guard(FThreadLock);
    if (!FThread) {
        FPool.PutLogEntry(std::move(AEntry));
        return;
    }
    // Queued before the signal, or the thread could wake to an empty queue and leave this entry
    // until the next signal.
    FQueue.Enqueue(std::move(AEntry));
    FThread->Signal();
}

int64_t TCVNLogQueue::FailedBatches() const
{
    std::lock_guard<std::mutex> guard(FThreadLock);
    // Failures carry over restarts: 3 from a stopped thread and 2 from the running one give 5.
    return FStoppedFailedBatches + (FThread ? FThread->FailedBatches() : 0);
}

// ---- TCVNDailyLogFile -----------------------------------------------------------------------------------------------

TCVNDailyLogFile::TCVNDailyLogFile(String AExtension, uint32_t ARights, bool AFlush)
    : FExtension(std::move(AExtension)), FRights(ARights), FFlush(AFlush)
{
}

TCVNDailyLogFile::~TCVNDailyLogFile() = default;

String TCVNDailyLogFile::DailyFileName(TCVNDateTime ALocalTime) const
{
    int year, month, day, hour, minute, second, millisecond;
    DecodeMilliseconds(ALocalTime, year, month, day, hour, minute, second, millisecond);
    // 7 March 2024 with the extension ".elog" gives "20240307.elog"; the padding makes names sort
    // by date.
    return IntegerToStr(year) + PadLeftZeros(IntegerToStr(month), 2) + PadLeftZeros(IntegerToStr(day), 2) +
           FExtension;
}

bool TCVNDailyLogFile::ForceFolder(std::u16string_view AFolder)
{
    String folder = ExcludeTrailingDelimiter(AFolder, u"/");
    if (folder.empty())
        return DirExists(u"/");
    if (DirExists(folder))
        return true;
    const String parent = ExtractFileDir(folder);
    // Parents come first: for "/a/b/c" with only "/a" present, the recursion creates "/a/b", then
    // "/a/b/c". An empty parent (a relative name) or one equal to the folder ends the recursion.
    if (!parent.empty() && parent != folder && !ForceFolder(parent))
        return false;
    try {
        CreateDir(folder);
    } catch (const Exception&) {
        // Another thread or process may have created it meanwhile.
    }
    return DirExists(folder);
}

String TCVNDailyLogFile::WithTrailingDelimiter(std::u16string_view AFolder)
{
    String folder(AFolder);
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    return folder;
}

bool TCVNDailyLogFile::Open(std::u16string_view AFolder, TCVNDateTime ALocalTime)
{
    // After a failure FCurrentFolder is empty and so differs from a non-empty AFolder, which makes
    // the next call try the folder again. While they match, the disk is not checked here.
    if (AFolder != FCurrentFolder)
        FCurrentFolder = ForceFolder(AFolder) ? String(AFolder) : String();
    const String fileName = WithTrailingDelimiter(FCurrentFolder) + DailyFileName(ALocalTime);
    // The full name covers both folder and day, so this one comparison detects either change.
    if (fileName != FFileName) {
        Close();
        FFileName = fileName;
    }
    if (FStream && !StillInPlace())
        Close();
    if (FStream)
        return true;
    try {
        if (FileExists(FFileName)) {
            FStream = std::make_unique<TCVNFileStream>(FFileName, fmOpenReadWrite | fmShareDenyWrite);
            FStream->Seek(0, orEnd);
        } else {
            FStream = std::make_unique<TCVNFileStream>(FFileName, fmCreate | fmShareDenyWrite, FRights);
        }
    } catch (const Exception&) {
        FStream.reset();
        // Look at the folder again next time: it may have been removed under us.
        FCurrentFolder.clear();
        return false;
    }
    // Published only after the open succeeded, so other threads never see the name of a file that
    // failed to open.
    SetOpenFileName(FFileName);
    return true;
}

bool TCVNDailyLogFile::StillInPlace() const
{
    struct stat open {};
    struct stat named {};
    // Compares the file behind the handle with the one now found under the name. Inode numbers are
    // unique only within one device, hence both checks; a removed file makes stat fail and yields
    // false. FStream must not be null.
    return ::fstat(FStream->Handle(), &open) == 0 && ::stat(StringToUTF8(FFileName).c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

String TCVNDailyLogFile::OpenFileName() const
{
    std::lock_guard<std::mutex> guard(FOpenFileNameLock);
    return FOpenFileName;
}

void TCVNDailyLogFile::SetOpenFileName(const String& AValue)
{
    std::lock_guard<std::mutex> guard(FOpenFileNameLock);
    FOpenFileName = AValue;
}

void TCVNDailyLogFile::Write(std::string_view AData)
{
    if (!FStream)
        throw Exception(String(u"The log file is not open"));
    try {
        FStream->Seek(0, orEnd);
        FStream->WriteBuffer(AData.data(), static_cast<int64_t>(AData.size()));
        if (FFlush)
            FStream->Flush();
    } catch (...) {
        // Reopened by the next batch, so that a removed or replaced file is not written to for ever.
        Close();
        // Passed on so that the loss is noticed: if the writer lets it through,
        // TCVNLogThread::WriteLogEntries counts the batch as failed.
        throw;
    }
}

void TCVNDailyLogFile::Flush()
{
    if (FStream)
        FStream->Flush();
}

void TCVNDailyLogFile::Close()
{
    // FFileName is kept, so a later Open for the same day and folder reopens the same file.
    FStream.reset();
    SetOpenFileName(String());
}
