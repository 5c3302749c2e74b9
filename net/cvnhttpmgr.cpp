// The HTTP server manager with its listeners, HTTP connection threads, statistics and request log.
#include "net/cvnhttpmgr.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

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

// The value of the first header of that name (trimmed as ValueFromIndex trims it), as a view into its line: no copy.
// Empty when there is none.
std::u16string_view HeaderValue(const TCVNHTTPHeaders& AHeaders, std::u16string_view AName)
{
    const int index = AHeaders.IndexOfName(AName);
    if (index < 0)
        return {};
    const std::u16string_view line = AHeaders.Lines(index);
    const size_t colon = line.find(u':');
    if (colon == std::u16string_view::npos)
        return {};
    size_t begin = colon + 1, end = line.size();
    while (begin < end && line[begin] < 33)
        ++begin;
    while (end > begin && line[end - 1] < 33)
        --end;
    return line.substr(begin, end - begin);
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

// The request log while it runs. Connection threads append their lines, already formatted as bytes, to one pending
// buffer; the log thread takes the whole buffer at once every WriteInterval milliseconds (sooner when WriteSize bytes
// wait), writes it with one write into the day's file in the log folder, and flushes the file to disk at most once
// every SyncInterval milliseconds (and when it stops). The pending buffer is bounded: a line that does not fit waits
// up to MaxWait milliseconds for the log thread to take the buffer, and is dropped (and counted) if it still does
// not fit, so that a disk that cannot keep up slows the server without growing its memory.
class TCVNHTTPServerLog : public TCVNThread {
public:
    static constexpr size_t WriteSize = 65536;
    static constexpr size_t MaxPending = 4 << 20;
    static constexpr int32_t WriteInterval = 200;
    static constexpr int32_t SyncInterval = 1000;
    static constexpr int32_t MaxWait = 1000;

    explicit TCVNHTTPServerLog(String ALogDirectory) : FLogDirectory(std::move(ALogDirectory)), FFile(u".log", 0600, false)
    {
    }
    ~TCVNHTTPServerLog() override { StopThread(); }

    void Terminate() override
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            TCVNThread::Terminate();
        }
        FWake.notify_all();
        FSpace.notify_all();
    }

    void Add(std::string_view ALine)
    {
        std::unique_lock<std::mutex> guard(FLock);
        if (FPending.size() + ALine.size() > MaxPending) {
            FWake.notify_all();
            FSpace.wait_for(guard, std::chrono::milliseconds(MaxWait), [this, &ALine] {
                return FPending.size() + ALine.size() <= MaxPending || Terminated();
            });
            if (FPending.size() + ALine.size() > MaxPending) {
                ++FFailedBatches;
                return;
            }
        }
        FPending.append(ALine);
        // The log thread is woken once for a full batch, not for every line.
        if (FPending.size() >= WriteSize && !FWakeSent) {
            FWakeSent = true;
            FWake.notify_one();
        }
    }

    String OpenFileName() const { return FFile.OpenFileName(); }
    int64_t FailedBatches() const { return FFailedBatches.load(); }

    // Once the thread has ended: what it did not take is written. A thread stopped before it began to run never ran
    // its loop, and the entries queued meanwhile would otherwise be lost.
    void WriteLeftOver()
    {
        std::string batch;
        {
            std::lock_guard<std::mutex> guard(FLock);
            batch.swap(FPending);
        }
        if (batch.empty())
            return;
        WriteBatch(batch);
        FlushFile();
        FFile.Close();
    }

protected:
    void Execute() override
    {
        std::string batch;
        int64_t lastSync = MonotonicMilliseconds();
        bool unsynced = false;
        for (;;) {
            bool stopping = false;
            {
                std::unique_lock<std::mutex> guard(FLock);
                FWake.wait_for(guard, std::chrono::milliseconds(WriteInterval),
                               [this] { return FPending.size() >= WriteSize || Terminated(); });
                FWakeSent = false;
                batch.swap(FPending);
                stopping = Terminated();
            }
            FSpace.notify_all();
            if (!batch.empty()) {
                WriteBatch(batch);
                unsynced = true;
                batch.clear();
                // A burst does not pin its memory for the rest of the run.
                if (batch.capacity() > 1048576)
                    std::string().swap(batch);
            }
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
    String FLogDirectory;
    TCVNDailyLogFile FFile;
    std::mutex FLock;
    std::condition_variable FWake;  // the log thread: a full batch, or the end
    std::condition_variable FSpace; // waiting lines: the buffer was taken
    std::string FPending;
    bool FWakeSent = false;
    std::atomic<int64_t> FFailedBatches{0};

    void FlushFile()
    {
        try {
            FFile.Flush();
        } catch (...) {
            ++FFailedBatches;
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
            ++FFailedBatches;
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
    FLog = std::move(log);
}

void TCVNHTTPServerManager::StopLogging()
{
    std::unique_ptr<TCVNHTTPServerLog> log;
    {
        std::unique_lock<std::shared_mutex> guard(FLogLock);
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
    if (!TryParseInteger(HeaderValue(response, u"Content-Length"), length))
        length = std::max<int64_t>(ARequest.StreamedBodyLength(), 0);
    AppendLogLine(line, {LogTimeNow(), ARequest.RequestClientAddress(),
                         ARequest.RequestSecure() ? u"HTTPS" : u"HTTP", ARequest.RequestHost(),
                         ARequest.RequestVersion(), ARequest.RequestMethodName(), ARequest.RequestURL(),
                         HeaderValue(headers, u"User-Agent"), HeaderValue(headers, u"Referer"),
                         HeaderValue(headers, u"Content-Type"), ARequest.RequestContentLength(),
                         ARequest.ResponseExecutionTime(), ARequest.ResponseStatusCode(),
                         ARequest.ResponseStatusMessage(), HeaderValue(response, u"Content-Type"),
                         length});
    // A line of a burst does not pin its memory on the thread.
    std::shared_lock<std::shared_mutex> guard(FLogLock);
    if (FLog)
        FLog->Add(line);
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
        FTotalSecureRequests.fetch_add(1, std::memory_order_relaxed);
    else
        FTotalRequests.fetch_add(1, std::memory_order_relaxed);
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
        requests = FTotalRequests.exchange(0);
        secureRequests = FTotalSecureRequests.exchange(0);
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
