// The HTTP server manager with its listeners, HTTP connection threads, statistics and request log.
#include "net/cvnhttpmgr.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "foundation/cvnos.h"
#include "foundation/cvntime.h"

// ---- Connection thread ----------------------------------------------------------------------------------------------

TCVNHTTPServerThread::TCVNHTTPServerThread(TCVNHTTPServerManager* AServerManager,
                                           TCVNServerSocketManager* ASocketManager)
    : TCVNServerClientThread(ASocketManager), FServerManager(AServerManager)
{
    FRequest = FServerManager->CreateRequest(this);
}

TCVNHTTPServerThread::~TCVNHTTPServerThread()
{
    // The request is used by the thread: the thread ends before the request goes.
    StopThread();
}

void TCVNHTTPServerThread::Terminate()
{
    TCVNServerClientThread::Terminate();
    StopHandlingRequests();
}

void TCVNHTTPServerThread::HandleConnection()
{
    FHandlingRequests.store(true);
    while (!Terminated()) {
        if (!Connected() || !FHandlingRequests.load())
            break;
        FRequest->HandleRequests();
    }
}

// ---- Request log entry ----------------------------------------------------------------------------------------------

void TCVNHTTPServerLogEntry::Initialize(const TCVNHTTPServerRequest& ARequest)
{
    FRequestDateTime = NowMilliseconds(true);
    FRequestClientAddress = ARequest.RequestClientAddress();
    FRequestProtocol = ARequest.RequestSecure() ? u"HTTPS" : u"HTTP";
    FRequestHost = ARequest.RequestHost();
    FRequestVersion = ARequest.RequestVersion();
    FRequestMethod = ARequest.RequestMethodName();
    FRequestURL = ARequest.RequestURL();
    const TCVNHTTPHeaders& headers = ARequest.RequestHeaders();
    FRequestUserAgent = headers.Values(u"User-Agent");
    FRequestReferer = headers.Values(u"Referer");
    FRequestContentType = headers.Values(u"Content-Type");
    FRequestContentLength = ARequest.RequestContentLength();
    FResponseExecutionTime = ARequest.ResponseExecutionTime();
    FResponseStatusCode = ARequest.ResponseStatusCode();
    FResponseStatusMessage = ARequest.ResponseStatusMessage();
    const TCVNHTTPHeaders& response = ARequest.ResponseHeaders();
    FResponseContentType = response.Values(u"Content-Type");
    int64_t length = 0;
    if (!TryParseInteger(response.Values(u"Content-Length"), length))
        length = std::max<int64_t>(ARequest.StreamedBodyLength(), 0);
    FResponseContentLength = length;
}

void TCVNHTTPServerLogEntry::Clear()
{
    FRequestDateTime = 0;
    FRequestClientAddress.clear();
    FRequestProtocol.clear();
    FRequestHost.clear();
    FRequestVersion.clear();
    FRequestMethod.clear();
    FRequestURL.clear();
    FRequestUserAgent.clear();
    FRequestReferer.clear();
    FRequestContentType.clear();
    FRequestContentLength = 0;
    FResponseExecutionTime = 0;
    FResponseStatusCode = 0;
    FResponseStatusMessage.clear();
    FResponseContentType.clear();
    FResponseContentLength = 0;
}

namespace {

// Appends a text field of the request log as UTF-8: quoted, inner quotes doubled.
void AppendLogText(AnsiString& ALine, std::u16string_view AValue)
{
    ALine += '"';
    size_t i = 0;
    while (i < AValue.size()) {
        i += AppendASCIIRun(ALine, AValue.substr(i), u'"');
        if (i >= AValue.size())
            break;
        if (AValue[i] == u'"') {
            ALine += "\"\"";
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < AValue.size() && AValue[end] >= 0x80)
            ++end;
        ALine += StringToUTF8(AValue.substr(i, end - i));
        i = end;
    }
    ALine += '"';
}

void AppendLogNumber(AnsiString& ALine, int64_t AValue)
{
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof(digits), AValue);
    ALine.append(digits, static_cast<size_t>(written.ptr - digits));
}

// The local time for a log line. The zone's offset is looked up once a second per thread: the lookup (localtime_r)
// takes the C library's global zone lock, on which the threads logging every request queued.
TCVNDateTime LogTimeNow()
{
    thread_local int64_t second = INT64_MIN;
    thread_local int64_t offset = 0;
    const TCVNDateTime utc = NowMilliseconds();
    const int64_t current = utc >= 0 ? utc / 1000 : -((999 - utc) / 1000);
    if (current != second) {
        offset = UTCToLocalMilliseconds(utc) - utc;
        second = current;
    }
    return utc + offset;
}

// The date field: the HTTP date of the second, formatted once per second and thread.
void AppendLogDate(AnsiString& ALine, TCVNDateTime ADateTime)
{
    thread_local int64_t second = INT64_MIN;
    thread_local AnsiString text;
    const int64_t current = ADateTime >= 0 ? ADateTime / 1000 : -((999 - ADateTime) / 1000);
    if (current != second || text.empty()) {
        text.clear();
        AppendLogText(text, FormatHTTPDateMilliseconds(ADateTime));
        second = current;
    }
    ALine += text;
}

// The whole line of the request log (16 fields, CR LF), appended as UTF-8.
struct TLogFields {
    TCVNDateTime DateTime;
    std::u16string_view ClientAddress, Protocol, Host, Version, Method, URL, UserAgent, Referer, ContentType;
    int64_t ContentLength, ExecutionTime;
    int32_t StatusCode;
    std::u16string_view StatusMessage, ResponseContentType;
    int64_t ResponseContentLength;
};

void AppendLogLine(AnsiString& ALine, const TLogFields& AFields)
{
    AppendLogDate(ALine, AFields.DateTime);
    for (std::u16string_view text : {AFields.ClientAddress, AFields.Protocol, AFields.Host, AFields.Version,
                                     AFields.Method, AFields.URL, AFields.UserAgent, AFields.Referer,
                                     AFields.ContentType}) {
        ALine += ',';
        AppendLogText(ALine, text);
    }
    for (int64_t number : {AFields.ContentLength, AFields.ExecutionTime, static_cast<int64_t>(AFields.StatusCode)}) {
        ALine += ',';
        AppendLogNumber(ALine, number);
    }
    ALine += ',';
    AppendLogText(ALine, AFields.StatusMessage);
    ALine += ',';
    AppendLogText(ALine, AFields.ResponseContentType);
    ALine += ',';
    AppendLogNumber(ALine, AFields.ResponseContentLength);
    ALine += "\r\n";
}

} // namespace

AnsiString TCVNHTTPServerLogEntry::GetText() const
{
    AnsiString line;
    line.reserve(256);
    AppendLogLine(line, {FRequestDateTime, FRequestClientAddress, FRequestProtocol, FRequestHost, FRequestVersion,
                         FRequestMethod, FRequestURL, FRequestUserAgent, FRequestReferer, FRequestContentType,
                         FRequestContentLength, FResponseExecutionTime, FResponseStatusCode, FResponseStatusMessage,
                         FResponseContentType, FResponseContentLength});
    return line;
}

void TCVNHTTPServerLogEntry::SaveToStream(TCVNStream& AStream) const
{
    const AnsiString line = GetText();
    AStream.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

// ---- Server manager -------------------------------------------------------------------------------------------------

// The request log while it runs. Each connection thread appends its lines, already formatted as bytes, to a buffer
// of its own (a slot, taken through a thread-local reference), so that logging a request takes no lock that other
// threads take too: only the slot's own, which the log thread takes once a pass. Every line is stored with the
// moment of the monotonic clock at which it was appended (read under the slot's lock).
//
// The log thread takes the slots' buffers every WriteInterval milliseconds (sooner when a slot holds WriteSize
// bytes), merges their lines in the order of those moments, writes them into the day's file in the log folder
// (one write per BatchBytes), and flushes the file to disk at most once every SyncInterval milliseconds (and when
// it stops). A pass reads the clock before it takes the first slot and writes only the lines appended before that
// moment: a line appended earlier is in a slot that the pass takes after it, so none of them can follow in a later
// pass. The rest wait for the next pass. The lines of one connection therefore keep their order, whichever threads
// served its requests, and every line stays whole.
//
// A slot is bounded: a line that does not fit waits up to MaxWait milliseconds for the log thread to take the slot's
// buffer, and is dropped (and counted) if it still does not fit, so that a disk that cannot keep up slows the server
// without growing its memory. The last pass, once the log is stopped, writes everything the slots hold and closes
// them: lines appended after it are dropped, as with the log switched off.
class TCVNHTTPServerLog : public TCVNThread {
public:
    static constexpr size_t WriteSize = 65536;
    static constexpr size_t MaxSlotBytes = 256 << 10;
    static constexpr int32_t WriteInterval = 200;
    static constexpr int32_t SyncInterval = 1000;
    static constexpr int32_t MaxWait = 1000;
    static constexpr size_t BatchBytes = 256 << 10;

    // What the threads and the log thread share; it lives as long as a slot of it does.
    struct THub;
    // One connection thread's lines not yet taken: records of the moment (int64_t, nanoseconds), the length
    // (uint32_t) and the line's bytes.
    struct TSlot {
        std::mutex Lock;
        std::condition_variable Taken; // a line waiting for room: the buffer was taken
        std::string Lines;
        bool WakeSent = false; // the log thread was woken for this slot's full buffer
        bool Closed = false;   // the log's last pass has been: nothing more is written
        std::shared_ptr<THub> Hub;
    };
    struct THub {
        std::mutex Lock;
        std::condition_variable Wake; // the log thread: a full slot, or the end
        bool Full = false;
        bool Stopping = false;
        std::vector<std::shared_ptr<TSlot>> Slots;
        std::atomic<int64_t> FailedBatches{0};
    };

    explicit TCVNHTTPServerLog(String ALogDirectory)
        : FId(NextId.fetch_add(1) + 1), FLogDirectory(std::move(ALogDirectory)), FFile(u".log", 0600, false),
          FHub(std::make_shared<THub>())
    {
    }
    ~TCVNHTTPServerLog() override { StopThread(); }

    // Unique within the process (never 0): which log a thread's slot belongs to.
    uint64_t Id() const { return FId; }

    void Terminate() override
    {
        {
            std::lock_guard<std::mutex> guard(FHub->Lock);
            FHub->Stopping = true;
            TCVNThread::Terminate();
        }
        FHub->Wake.notify_all();
    }

    // A new slot for the calling thread.
    std::shared_ptr<TSlot> NewSlot()
    {
        auto slot = std::make_shared<TSlot>();
        slot->Hub = FHub;
        std::lock_guard<std::mutex> guard(FHub->Lock);
        FHub->Slots.push_back(slot);
        return slot;
    }

    // Appends a line to the slot (of this log or of one already stopped, whose last pass dropped it).
    static void Add(TSlot& ASlot, std::string_view ALine)
    {
        const size_t bytes = sizeof(int64_t) + sizeof(uint32_t) + ALine.size();
        std::unique_lock<std::mutex> guard(ASlot.Lock);
        if (ASlot.Lines.size() + bytes > MaxSlotBytes && !ASlot.Lines.empty()) {
            WakeFor(ASlot);
            ASlot.Taken.wait_for(guard, std::chrono::milliseconds(MaxWait), [&ASlot, bytes] {
                return ASlot.Lines.size() + bytes <= MaxSlotBytes || ASlot.Lines.empty() || ASlot.Closed;
            });
            if (ASlot.Lines.size() + bytes > MaxSlotBytes && !ASlot.Lines.empty()) {
                ++ASlot.Hub->FailedBatches;
                return;
            }
        }
        if (ASlot.Closed)
            return;
        // The moment is read under the slot's lock: see the class comment.
        const int64_t moment = std::chrono::steady_clock::now().time_since_epoch().count();
        const uint32_t length = static_cast<uint32_t>(ALine.size());
        const size_t at = ASlot.Lines.size();
        ASlot.Lines.resize(at + sizeof(moment) + sizeof(length));
        std::memcpy(ASlot.Lines.data() + at, &moment, sizeof(moment));
        std::memcpy(ASlot.Lines.data() + at + sizeof(moment), &length, sizeof(length));
        ASlot.Lines.append(ALine);
        // The log thread is woken once for a full buffer, not for every line.
        if (ASlot.Lines.size() >= WriteSize && !ASlot.WakeSent)
            WakeFor(ASlot);
    }

    String OpenFileName() const { return FFile.OpenFileName(); }
    int64_t FailedBatches() const { return FHub->FailedBatches.load(); }

    // Once the thread has ended: what it did not take is written. A thread stopped before it began to run never ran
    // its loop, and the entries queued meanwhile would otherwise be lost.
    void WriteLeftOver()
    {
        if (!Pass(true))
            return;
        FlushFile();
        FFile.Close();
    }

protected:
    void Execute() override
    {
        int64_t lastSync = MonotonicMilliseconds();
        bool unsynced = false;
        for (;;) {
            bool stopping = false;
            {
                std::unique_lock<std::mutex> guard(FHub->Lock);
                FHub->Wake.wait_for(guard, std::chrono::milliseconds(WriteInterval),
                                    [this] { return FHub->Full || FHub->Stopping; });
                FHub->Full = false;
                stopping = FHub->Stopping;
            }
            if (Pass(stopping))
                unsynced = true;
            if (unsynced && (stopping || MonotonicMilliseconds() - lastSync >= SyncInterval)) {
                FlushFile();
                unsynced = false;
                lastSync = MonotonicMilliseconds();
            }
            if (stopping)
                break;
        }
        FFile.Close();
    }

private:
    // A line taken from a slot: its moment and its bytes (in a taken buffer or the carried ones).
    struct TTakenLine {
        int64_t Moment;
        std::string_view Text;
    };

    static inline std::atomic<uint64_t> NextId{0};
    const uint64_t FId;
    String FLogDirectory;
    TCVNDailyLogFile FFile;
    std::shared_ptr<THub> FHub;
    // The log thread's (or, once it has ended, the stopping thread's) working buffers.
    std::vector<std::string> FTaken;
    std::string FCarried; // lines taken but appended after the last pass's moment, in the slot record form
    std::string FCarriedRead;
    std::string FBatch;   // at most BatchBytes (or one longer line)
    std::vector<TTakenLine> FLines;

    static void WakeFor(TSlot& ASlot)
    {
        ASlot.WakeSent = true;
        {
            std::lock_guard<std::mutex> guard(ASlot.Hub->Lock);
            ASlot.Hub->Full = true;
        }
        ASlot.Hub->Wake.notify_one();
    }

    static void ReadRecords(std::string_view ABuffer, std::vector<TTakenLine>& ALines)
    {
        size_t at = 0;
        while (at + sizeof(int64_t) + sizeof(uint32_t) <= ABuffer.size()) {
            int64_t moment = 0;
            uint32_t length = 0;
            std::memcpy(&moment, ABuffer.data() + at, sizeof(moment));
            std::memcpy(&length, ABuffer.data() + at + sizeof(moment), sizeof(length));
            at += sizeof(moment) + sizeof(length);
            ALines.push_back({moment, ABuffer.substr(at, length)});
            at += length;
        }
    }

    // Takes every slot's lines and writes those appended before the pass began (all of them when it is the last);
    // whether anything was written. Slots of threads that have ended leave once emptied.
    bool Pass(bool ALast)
    {
        std::vector<std::shared_ptr<TSlot>> slots;
        std::vector<bool> ended;
        {
            std::lock_guard<std::mutex> guard(FHub->Lock);
            slots = FHub->Slots;
            // Held by the hub alone: its thread has ended and no one can take it again.
            for (const auto& slot : slots)
                ended.push_back(slot.use_count() == 2); // the hub's reference and the copy above
        }
        const int64_t moment = ALast ? INT64_MAX : std::chrono::steady_clock::now().time_since_epoch().count();
        if (FTaken.size() < slots.size())
            FTaken.resize(slots.size());
        for (size_t i = 0; i < slots.size(); ++i) {
            TSlot& slot = *slots[i];
            FTaken[i].clear();
            {
                std::lock_guard<std::mutex> guard(slot.Lock);
                FTaken[i].swap(slot.Lines);
                slot.WakeSent = false;
                if (ALast)
                    slot.Closed = true;
            }
            slot.Taken.notify_all();
        }
        if (ALast) {
            // Closed slots are no longer taken; the threads drop theirs when they next log or end.
            std::lock_guard<std::mutex> guard(FHub->Lock);
            FHub->Slots.clear();
        } else if (std::find(ended.begin(), ended.end(), true) != ended.end()) {
            std::lock_guard<std::mutex> guard(FHub->Lock);
            for (size_t i = slots.size(); i-- > 0;)
                if (ended[i])
                    FHub->Slots.erase(std::find(FHub->Slots.begin(), FHub->Slots.end(), slots[i]));
        }

        FLines.clear();
        // The lines carried from the last pass are read from the spare buffer, and those carried on from this one
        // go into the emptied one: both keep their memory from pass to pass.
        FCarriedRead.clear();
        FCarriedRead.swap(FCarried);
        ReadRecords(FCarriedRead, FLines);
        for (size_t i = 0; i < slots.size(); ++i)
            ReadRecords(FTaken[i], FLines);
        // Each buffer is in order already; a stable sort keeps the order of equal moments within one.
        std::stable_sort(FLines.begin(), FLines.end(),
                         [](const TTakenLine& A, const TTakenLine& B) { return A.Moment < B.Moment; });
        FBatch.clear();
        bool written = false;
        for (const TTakenLine& line : FLines) {
            if (line.Moment < moment) {
                // Written in parts of at most BatchBytes: under load a pass takes megabytes of lines, which one
                // buffer would grow to (copying as it grows) and then give back, pass after pass.
                if (FBatch.size() + line.Text.size() > BatchBytes && !FBatch.empty()) {
                    WriteBatch(FBatch);
                    FBatch.clear();
                    written = true;
                }
                FBatch.append(line.Text);
                continue;
            }
            const uint32_t length = static_cast<uint32_t>(line.Text.size());
            FCarried.append(reinterpret_cast<const char*>(&line.Moment), sizeof(line.Moment));
            FCarried.append(reinterpret_cast<const char*>(&length), sizeof(length));
            FCarried.append(line.Text);
        }
        // A burst does not pin its memory for the rest of the run.
        for (std::string& taken : FTaken)
            if (taken.capacity() > MaxSlotBytes)
                std::string().swap(taken);
        if (FBatch.empty())
            return written;
        WriteBatch(FBatch);
        FBatch.clear();
        return true;
    }

    void FlushFile()
    {
        try {
            FFile.Flush();
        } catch (...) {
            ++FHub->FailedBatches;
        }
    }

    void WriteBatch(const std::string& ABatch)
    {
        // Without a log folder nothing is written.
        try {
            if (FLogDirectory.empty() || !FFile.Open(FLogDirectory, NowMilliseconds(true)))
                return;
            FFile.Write(ABatch);
        } catch (...) {
            // The batch is lost (a full disk, a removed folder); the next one is tried again.
            ++FHub->FailedBatches;
        }
    }
};

TCVNHTTPServerManager::TCVNHTTPServerManager()
    : FServerSocket(std::make_unique<TCVNServerSocket>(false)),
      FSecureServerSocket(std::make_unique<TCVNServerSocket>(true))
{
    FServerSocket->SetStatisticsEnabled(true);
    FSecureServerSocket->SetStatisticsEnabled(true);
}

TCVNHTTPServerManager::~TCVNHTTPServerManager()
{
    try {
        StopServer();
    } catch (...) {
        // A destructor reports nothing; the listeners close with their sockets below.
    }
}

void TCVNHTTPServerManager::OpenListener(TCVNServerSocket& ASocket, int32_t APort)
{
    if (ASocket.Opened())
        return;
    ASocket.ServerSocketManager().SetAuthorizedAddresses(FAuthorizedAddresses);
    ASocket.ServerSocketManager().SetBlockedAddresses(FBlockedAddresses);
    ASocket.SetAddress(FAddress);
    ASocket.SetPort(APort);
    ASocket.SetThreadCacheSize(FThreadCacheSize);
    ASocket.SetMaxNumThreads(FMaxNumThreads);
    // A keep-alive connection waits for its next request as long as a read would have (parked, without a thread).
    ASocket.ServerSocketManager().SetIdleTimeout(FTimeout);
    ASocket.ServerSocketManager().SetStopGracePeriod(CVNHTTPStopGracePeriod);
    TCVNServerSocketManager* socketManager = &ASocket.ServerSocketManager();
    ASocket.SetOnGetThread([this, socketManager](TCVNObject*, TCVNSocketManager*,
                                                 std::unique_ptr<TCVNServerClientThread>& AThread) {
        AThread = std::make_unique<TCVNHTTPServerThread>(this, socketManager);
    });
    ASocket.Open(true);
}

void TCVNHTTPServerManager::StartServer()
{
    if (FStarted.load())
        return;
    FStopping.store(false);
    try {
        FErrorPort = FPort;
        OpenListener(*FServerSocket, FPort);
        FErrorPort = FSecurePort;
        if (!FCertificateName.empty() && !FSecureServerSocket->Opened()) {
            FSecureServerSocket->SetCertificateStoreType(FCertificateStoreType);
            FSecureServerSocket->SetCertificateStoreName(FCertificateStoreName);
            FSecureServerSocket->SetCertificateName(FCertificateName);
            OpenListener(*FSecureServerSocket, FSecurePort);
        }
        FErrorPort = 0;
        if (FLogging.load())
            StartLogging();
        FStartTime = NowMilliseconds();
        FStarted.store(true);
    } catch (const std::exception& e) {
        const int32_t errorPort = FErrorPort;
        try {
            StopServer();
        } catch (...) {
        }
        FErrorPort = errorPort;
        throw Exception(FormatMessageParams(u"The web server cannot be started (%s)", {ExceptionMessage(e)}));
    }
}

void TCVNHTTPServerManager::StopServer()
{
    BeginStop();
    try {
        // The sockets first: closing them waits for the requests in flight, whose log entries the log's last pass
        // then writes.
        if (FSecureServerSocket->Opened())
            FSecureServerSocket->Close();
        if (FServerSocket->Opened())
            FServerSocket->Close();
        StopLogging();
        FStarted.store(false);
    } catch (const std::exception& e) {
        FStarted.store(false);
        throw Exception(FormatMessageParams(u"The web server cannot be stopped (%s)", {ExceptionMessage(e)}));
    }
}

void TCVNHTTPServerManager::SetLogging(bool AValue)
{
    if (FLogging.load() == AValue)
        return;
    FLogging.store(AValue);
    if (!FStarted.load())
        return;
    if (AValue)
        StartLogging();
    else
        StopLogging();
}

void TCVNHTTPServerManager::StartLogging()
{
    std::unique_lock<std::shared_mutex> guard(FLogLock);
    if (FLog)
        return;
    // A log folder that cannot be made disables writing (requests are served as usual).
    if (!FLogDirectory.empty() && !DirExists(FLogDirectory) && !TCVNDailyLogFile::ForceFolder(FLogDirectory))
        FLogDirectory.clear();
    auto log = std::make_unique<TCVNHTTPServerLog>(FLogDirectory);
    log->Start();
    FLogId.store(log->Id(), std::memory_order_release);
    FLog = std::move(log);
}

void TCVNHTTPServerManager::StopLogging()
{
    std::unique_ptr<TCVNHTTPServerLog> log;
    {
        std::unique_lock<std::shared_mutex> guard(FLogLock);
        FLogId.store(0, std::memory_order_release);
        log = std::move(FLog);
    }
    // Outside the lock: the thread's last pass writes what was queued, then the file is closed.
    if (log) {
        log->Terminate();
        log->WaitFor();
        log->WriteLeftOver();
    }
}

int64_t TCVNHTTPServerManager::FailedLogBatches()
{
    std::shared_lock<std::shared_mutex> guard(FLogLock);
    return FLog ? FLog->FailedBatches() : 0;
}

String TCVNHTTPServerManager::OpenLogFileName()
{
    std::shared_lock<std::shared_mutex> guard(FLogLock);
    return FLog ? FLog->OpenFileName() : String();
}

void TCVNHTTPServerManager::LogRequest(const TCVNHTTPServerRequest& ARequest)
{
    if (!FLogging.load(std::memory_order_relaxed))
        return;
    // Formatted once, straight into bytes, outside any lock.
    thread_local AnsiString line;
    line.clear();
    const TCVNHTTPHeaders& headers = ARequest.RequestHeaders();
    const TCVNHTTPHeaders& response = ARequest.ResponseHeaders();
    // A streamed answer has no Content-Length: the body bytes it sent.
    int64_t length = 0;
    if (!TryParseInteger(response.ValueView(u"Content-Length"), length))
        length = std::max<int64_t>(ARequest.StreamedBodyLength(), 0);
    AppendLogLine(line, {LogTimeNow(), ARequest.RequestClientAddress(),
                         ARequest.RequestSecure() ? u"HTTPS" : u"HTTP", ARequest.RequestHost(),
                         ARequest.RequestVersion(), ARequest.RequestMethodName(), ARequest.RequestURL(),
                         headers.ValueView(u"User-Agent"), headers.ValueView(u"Referer"),
                         headers.ValueView(u"Content-Type"), ARequest.RequestContentLength(),
                         ARequest.ResponseExecutionTime(), ARequest.ResponseStatusCode(),
                         ARequest.ResponseStatusMessage(), response.ValueView(u"Content-Type"),
                         length});
    // The thread's slot in the running log; found again through the log's id only when the log was replaced.
    thread_local uint64_t slotLog = 0;
    thread_local std::shared_ptr<TCVNHTTPServerLog::TSlot> slot;
    const uint64_t id = FLogId.load(std::memory_order_acquire);
    if (id != 0 && id != slotLog) {
        std::shared_lock<std::shared_mutex> guard(FLogLock);
        if (FLog) {
            slot = FLog->NewSlot();
            slotLog = FLog->Id();
        }
    }
    if (id != 0 && slot)
        TCVNHTTPServerLog::Add(*slot, line);
    // A line of a burst does not pin its memory on the thread.
    if (line.capacity() > 65536)
        AnsiString().swap(line);
}

std::unique_ptr<TCVNHTTPServerRequest> TCVNHTTPServerManager::CreateRequest(TCVNHTTPServerThread* AThread)
{
    std::unique_ptr<TCVNHTTPServerRequest> request;
    if (FOnCreateRequest)
        FOnCreateRequest(AThread, request);
    if (!request)
        request = std::make_unique<TCVNHTTPServerRequest>(AThread);
    return request;
}

void TCVNHTTPServerManager::CountRequest(bool ASecure)
{
    if (ASecure)
        FTotalSecureRequests.Add(1);
    else
        FTotalRequests.Add(1);
}

void TCVNHTTPServerManager::GetStatistics(TCVNHTTPServerStatistics& AStatistics)
{
    double factor;
    int32_t requests;
    int32_t secureRequests;
    {
        TCVNSpinWriteGuard guard(FStatisticsLock);
        const uint32_t ticks = GetTicks();
        const uint32_t elapsed = ticks - FStatisticsStartTickCount;
        // Two calls within one millisecond measure over one millisecond.
        factor = 1000.0 / (elapsed == 0 ? 1 : elapsed);
        FStatisticsStartTickCount = ticks;
        requests = static_cast<int32_t>(FTotalRequests.Take());
        secureRequests = static_cast<int32_t>(FTotalSecureRequests.Take());
    }
    AStatistics.UpTime = FStarted.load() ? std::llround((NowMilliseconds() - FStartTime) / 1000.0) : 0;
    const auto fill = [factor](TCVNServerSocket& ASocket, int32_t ARequests, TCVNHTTPServerSocketStatistics& AResult) {
        TCVNSocketStatistics socket;
        ASocket.GetStatistics(socket);
        AResult.NumConnections = ASocket.ActiveConnections();
        AResult.RequestsPerSecond = static_cast<int32_t>(std::trunc(ARequests * factor));
        AResult.ReadsPerSecond = static_cast<int64_t>(std::trunc(static_cast<double>(socket.TotalReads) * factor));
        AResult.WritesPerSecond = static_cast<int64_t>(std::trunc(static_cast<double>(socket.TotalWrites) * factor));
    };
    fill(*FServerSocket, requests, AStatistics.Socket);
    fill(*FSecureServerSocket, secureRequests, AStatistics.SecureSocket);
}
