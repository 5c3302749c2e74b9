// The HTTP server manager with its listeners, HTTP connection threads, statistics and request log.
#include "net/cvnhttpmgr.h"

#include <cmath>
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
        length = 0;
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

AnsiString TCVNHTTPServerLogEntry::GetText() const
{
    String line;
    line.reserve(256);
    const auto text = [&line](std::u16string_view AValue, bool AComma = true) {
        line += QuoteString(AValue, u'"');
        if (AComma)
            line += u',';
    };
    const auto number = [&line](int64_t AValue, bool AComma = true) {
        line += IntToStr(AValue);
        if (AComma)
            line += u',';
    };
    text(FormatHTTPDateMilliseconds(FRequestDateTime));
    text(FRequestClientAddress);
    text(FRequestProtocol);
    text(FRequestHost);
    text(FRequestVersion);
    text(FRequestMethod);
    text(FRequestURL);
    text(FRequestUserAgent);
    text(FRequestReferer);
    text(FRequestContentType);
    number(FRequestContentLength);
    number(FResponseExecutionTime);
    number(FResponseStatusCode);
    text(FResponseStatusMessage);
    text(FResponseContentType);
    number(FResponseContentLength, false);
    line += u"\r\n";
    return StringToUTF8(line);
}

void TCVNHTTPServerLogEntry::SaveToStream(TCVNStream& AStream) const
{
    const AnsiString line = GetText();
    AStream.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

// ---- Server manager -------------------------------------------------------------------------------------------------

// The request log while it runs: the writer of the log thread (one file per local day in the log folder, one write
// and one flush per batch) and the queue with its pool and thread.
class TCVNHTTPServerLog : public TCVNLogWriter {
public:
    explicit TCVNHTTPServerLog(String ALogDirectory)
        : FLogDirectory(std::move(ALogDirectory)), FFile(u".log"),
          FQueue(*this, 2048, [] { return std::make_unique<TCVNHTTPServerLogEntry>(); })
    {
    }

    void WriteLogEntries(const TCVNLogEntries& AEntries) override
    {
        // Without a log folder nothing is written; the entries go back to the pool all the same.
        if (AEntries.empty() || FLogDirectory.empty() || !FFile.Open(FLogDirectory, NowMilliseconds(true)))
            return;
        FBuffer.clear();
        for (const std::unique_ptr<TCVNLogEntry>& entry : AEntries)
            FBuffer += static_cast<const TCVNHTTPServerLogEntry&>(*entry).GetText();
        FFile.Write(FBuffer);
        // A burst does not pin its memory for the rest of the run.
        if (FBuffer.capacity() > 1048576)
            AnsiString().swap(FBuffer);
    }

    void CloseLog() override { FFile.Close(); }
    String OpenFileName() const { return FFile.OpenFileName(); }

    TCVNLogQueue& Queue() { return FQueue; }

private:
    String FLogDirectory;
    TCVNDailyLogFile FFile;
    AnsiString FBuffer;
    TCVNLogQueue FQueue; // last: stopped before the writer's parts go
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
    try {
        StopLogging();
        if (FSecureServerSocket->Opened())
            FSecureServerSocket->Close();
        if (FServerSocket->Opened())
            FServerSocket->Close();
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
    log->Queue().Start();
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
    if (log)
        log->Queue().Stop();
}

int64_t TCVNHTTPServerManager::FailedLogBatches()
{
    std::shared_lock<std::shared_mutex> guard(FLogLock);
    return FLog ? FLog->Queue().FailedBatches() : 0;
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
    std::shared_lock<std::shared_mutex> guard(FLogLock);
    if (!FLog)
        return;
    std::unique_ptr<TCVNLogEntry> entry = FLog->Queue().GetLogEntry();
    static_cast<TCVNHTTPServerLogEntry&>(*entry).Initialize(ARequest);
    FLog->Queue().AddLogEntry(std::move(entry));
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
