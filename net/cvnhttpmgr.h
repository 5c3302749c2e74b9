// The HTTP server manager: settings, the plain and the secure listener with their HTTP connection threads, request
// counters and statistics, and the request log (one CSV line per request, written into a file per day).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "foundation/cvnlocks.h"
#include "foundation/cvnlogqueue.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvncertmgr.h"
#include "net/cvnsrvrequest.h"
#include "net/cvnsrvsocket.h"
#include "net/cvnstaticcontent.h"

class TCVNHTTPServerManager;
class TCVNHTTPServerLog;

// ---- Statistics -----------------------------------------------------------------------------------------------------

struct TCVNHTTPServerSocketStatistics {
    int32_t NumConnections = 0;
    int32_t RequestsPerSecond = 0;
    int64_t ReadsPerSecond = 0;
    int64_t WritesPerSecond = 0;
};

struct TCVNHTTPServerStatistics {
    int64_t UpTime = 0; // seconds
    TCVNHTTPServerSocketStatistics Socket;
    TCVNHTTPServerSocketStatistics SecureSocket;
};

// ---- Connection thread ----------------------------------------------------------------------------------------------

// A connection thread of the HTTP server: serves its connections with its one request object.
class TCVNHTTPServerThread : public TCVNServerClientThread {
public:
    // Creates the request through the manager (before the thread starts).
    TCVNHTTPServerThread(TCVNHTTPServerManager* AServerManager, TCVNServerSocketManager* ASocketManager);
    ~TCVNHTTPServerThread() override;

    void Terminate() override;
    void StopHandlingRequests() { FHandlingRequests.store(false); }
    bool HandlingRequests() const { return FHandlingRequests.load(); }

    TCVNHTTPServerManager* ServerManager() const { return FServerManager; }
    TCVNHTTPServerRequest* Request() const { return FRequest.get(); }

protected:
    void HandleConnection() override;

private:
    TCVNHTTPServerManager* FServerManager;
    std::unique_ptr<TCVNHTTPServerRequest> FRequest;
    std::atomic<bool> FHandlingRequests{false};
};

using TCVNHTTPCreateRequestEvent =
    std::function<void(TCVNHTTPServerThread* AThread, std::unique_ptr<TCVNHTTPServerRequest>& ARequest)>;

// ---- Request log entry ----------------------------------------------------------------------------------------------

// One line of the request log; pooled and reused.
class TCVNHTTPServerLogEntry : public TCVNLogEntry {
public:
    // Empties the fields for reuse (their memory stays).
    void Clear() override;
    // Fills the entry from a request that has been answered.
    void Initialize(const TCVNHTTPServerRequest& ARequest);
    // The CSV line (16 fields, text quoted with inner quotes doubled) as UTF-8, ending in CR LF.
    AnsiString GetText() const;
    // Writes the line's UTF-8 bytes without any length prefix.
    void SaveToStream(TCVNStream& AStream) const;

    TCVNDateTime RequestDateTime() const { return FRequestDateTime; }
    const String& RequestClientAddress() const { return FRequestClientAddress; }
    const String& RequestProtocol() const { return FRequestProtocol; }
    const String& RequestHost() const { return FRequestHost; }
    const String& RequestVersion() const { return FRequestVersion; }
    const String& RequestMethod() const { return FRequestMethod; }
    const String& RequestURL() const { return FRequestURL; }
    const String& RequestUserAgent() const { return FRequestUserAgent; }
    const String& RequestReferer() const { return FRequestReferer; }
    const String& RequestContentType() const { return FRequestContentType; }
    int64_t RequestContentLength() const { return FRequestContentLength; }
    int64_t ResponseExecutionTime() const { return FResponseExecutionTime; }
    int32_t ResponseStatusCode() const { return FResponseStatusCode; }
    const String& ResponseStatusMessage() const { return FResponseStatusMessage; }
    const String& ResponseContentType() const { return FResponseContentType; }
    int64_t ResponseContentLength() const { return FResponseContentLength; }

private:
    TCVNDateTime FRequestDateTime = 0; // local date-time
    String FRequestClientAddress;
    String FRequestProtocol;
    String FRequestHost;
    String FRequestVersion;
    String FRequestMethod;
    String FRequestURL;
    String FRequestUserAgent;
    String FRequestReferer;
    String FRequestContentType;
    int64_t FRequestContentLength = 0;
    int64_t FResponseExecutionTime = 0;
    int32_t FResponseStatusCode = 0;
    String FResponseStatusMessage;
    String FResponseContentType;
    int64_t FResponseContentLength = 0;
};

// ---- Server manager -------------------------------------------------------------------------------------------------

// The HTTP server. Settings are read by the connection threads while the server runs and are meant to be set while
// it is stopped (the listeners take ports, cache size, thread limit, certificate and address lists when they open);
// Logging may be switched while it runs. StartServer and StopServer are called from one controlling thread.
// How long a stop lets the requests in progress finish before it closes their connections (milliseconds).
constexpr int32_t CVNHTTPStopGracePeriod = 30000;

class TCVNHTTPServerManager : public TCVNObject {
public:
    TCVNHTTPServerManager();
    // StopServer, then frees everything.
    ~TCVNHTTPServerManager() override;

    // "The web server cannot be started (%s)": everything opened is closed again and ErrorPort names the port that
    // failed to open.
    void StartServer();
    // From now on every answer closes its connection, so that the connections end with the requests in progress
    // (StopServer does it first; a caller may do it sooner, before it ends work of its own).
    void BeginStop() { FStopping.store(true); }
    bool Stopping() const { return FStopping.load(std::memory_order_relaxed); }
    // "The web server cannot be stopped (%s)". The listeners close; requests in progress finish and are answered
    // for at most CVNHTTPStopGracePeriod milliseconds, connections that wait for their next request close at once.
    void StopServer();
    void GetStatistics(TCVNHTTPServerStatistics& AStatistics);

    // Called by each request when its answer is complete: queues the request-log entry while logging is on.
    void LogRequest(const TCVNHTTPServerRequest& ARequest);
    // The request object of a new connection thread: from OnCreateRequest, else a plain request.
    std::unique_ptr<TCVNHTTPServerRequest> CreateRequest(TCVNHTTPServerThread* AThread);
    // One more request on the plain or the secure listener.
    void CountRequest(bool ASecure);

    bool Started() const { return FStarted.load(); }
    int64_t StartTime() const { return FStartTime; }
    int32_t ErrorPort() const { return FErrorPort; }

    const String& Description() const { return FDescription; }
    void SetDescription(String AValue) { FDescription = std::move(AValue); }
    const String& Domain() const { return FDomain; }
    void SetDomain(String AValue) { FDomain = std::move(AValue); }
    const String& DefaultDocument() const { return FDefaultDocument; }
    void SetDefaultDocument(String AValue) { FDefaultDocument = std::move(AValue); }
    const String& ContentDirectory() const { return FContentDirectory; }
    void SetContentDirectory(String AValue) { FContentDirectory = std::move(AValue); }
    bool Logging() const { return FLogging.load(); }
    void SetLogging(bool AValue);
    const String& LogDirectory() const { return FLogDirectory; }
    void SetLogDirectory(String AValue) { FLogDirectory = std::move(AValue); }
    // May change while the server runs (read by the connection threads for each request).
    bool CrossOriginResources() const { return FCrossOriginResources.load(std::memory_order_relaxed); }
    void SetCrossOriginResources(bool AValue) { FCrossOriginResources.store(AValue, std::memory_order_relaxed); }
    TStringArray& AuthorizedAddresses() { return FAuthorizedAddresses; }
    TStringArray& BlockedAddresses() { return FBlockedAddresses; }
    const String& Address() const { return FAddress; }
    void SetAddress(String AValue) { FAddress = std::move(AValue); }
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue) { FPort = AValue; }
    int32_t SecurePort() const { return FSecurePort; }
    void SetSecurePort(int32_t AValue) { FSecurePort = AValue; }
    // May change while the server runs.
    bool RedirectToSecure() const { return FRedirectToSecure.load(std::memory_order_relaxed); }
    void SetRedirectToSecure(bool AValue) { FRedirectToSecure.store(AValue, std::memory_order_relaxed); }
    int32_t ThreadCacheSize() const { return FThreadCacheSize; }
    void SetThreadCacheSize(int32_t AValue) { FThreadCacheSize = AValue; }
    int32_t MaxNumThreads() const { return FMaxNumThreads; }
    void SetMaxNumThreads(int32_t AValue) { FMaxNumThreads = AValue; }
    int32_t Timeout() const { return FTimeout; }
    void SetTimeout(int32_t AValue) { FTimeout = AValue; }
    int32_t MaxRequestSize() const { return FMaxRequestSize; }
    void SetMaxRequestSize(int32_t AValue) { FMaxRequestSize = AValue; }
    const String& CertificateName() const { return FCertificateName; }
    void SetCertificateName(String AValue) { FCertificateName = std::move(AValue); }
    const String& CertificateStoreName() const { return FCertificateStoreName; }
    void SetCertificateStoreName(String AValue) { FCertificateStoreName = std::move(AValue); }
    TCVNCertificateStoreType CertificateStoreType() const { return FCertificateStoreType; }
    void SetCertificateStoreType(TCVNCertificateStoreType AValue) { FCertificateStoreType = AValue; }
    TCVNServerSocket& ServerSocket() { return *FServerSocket; }
    TCVNServerSocket& SecureServerSocket() { return *FSecureServerSocket; }
    void SetOnCreateRequest(TCVNHTTPCreateRequestEvent AValue) { FOnCreateRequest = std::move(AValue); }

    // The compressed bodies of static files, shared by all requests of this server.
    TCVNStaticBodyCache& CompressedBodies() { return FCompressedBodies; }
    // The contents of small static files, shared by all requests of this server; its size in bytes (0: files are
    // read for every request) may change while the server runs.
    TCVNStaticBodyCache& StaticFiles() { return FStaticFiles; }
    int64_t StaticFileCacheSize() const { return FStaticFiles.MaxBytes(); }
    void SetStaticFileCacheSize(int64_t AValue) { FStaticFiles.SetMaxBytes(AValue); }

    // Batches of the request log that could not be written since logging started (0 while it is off).
    int64_t FailedLogBatches();
    // The full name of the request-log file now open, empty when none is.
    String OpenLogFileName();

protected:
    // Create the pool (2048 kept entries), the queue and the log thread; stop them after the last entries are written.
    void StartLogging();
    void StopLogging();

private:
    String FDescription = u"Corvane 3 Web Server";
    String FDomain;
    String FDefaultDocument;
    String FContentDirectory;
    std::atomic<bool> FLogging{true};
    String FLogDirectory;
    std::atomic<bool> FCrossOriginResources{false};
    TStringArray FAuthorizedAddresses{u"*"};
    TStringArray FBlockedAddresses;
    String FAddress;
    int32_t FPort = 80;
    int32_t FSecurePort = 443;
    int32_t FErrorPort = 0;
    std::atomic<bool> FRedirectToSecure{false};
    int32_t FThreadCacheSize = 128;
    int32_t FMaxNumThreads = 2048;
    int32_t FTimeout = 30;
    int32_t FMaxRequestSize = 0;
    String FCertificateName;
    String FCertificateStoreName;
    TCVNCertificateStoreType FCertificateStoreType = stCurrentUser;
    std::unique_ptr<TCVNServerSocket> FServerSocket;
    std::unique_ptr<TCVNServerSocket> FSecureServerSocket;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FStopping{false};
    int64_t FStartTime = 0;
    TCVNReadWriteSpinLock FStatisticsLock;
    uint32_t FStatisticsStartTickCount = 0;
    // Counted by every request, on whichever thread serves it.
    TCVNStripedCounter FTotalRequests;
    TCVNStripedCounter FTotalSecureRequests;
    // The log machinery while logging runs; start and stop of logging replace it under the exclusive lock (the log
    // thread takes no lock of the manager). FLogId is the running log's id (0 for none): a connection thread takes
    // the shared lock only to get a slot of a log it has not written to yet.
    std::shared_mutex FLogLock;
    std::unique_ptr<TCVNHTTPServerLog> FLog;
    std::atomic<uint64_t> FLogId{0};
    TCVNHTTPCreateRequestEvent FOnCreateRequest;
    TCVNStaticBodyCache FCompressedBodies{CVNCompressedBodyCacheSize};
    TCVNStaticBodyCache FStaticFiles{CVNStaticFileCacheSize, CVNStaticCachedFileSize};

    void OpenListener(TCVNServerSocket& ASocket, int32_t APort);
};
