// The outgoing HTTP client: TCVNHTTPRequest sends HTTP/1.1 requests over plain or TLS sockets and reads the answer,
// synchronously or on a worker thread that reports back through a message window of the creating thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnlocks.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"
#include "net/cvncertmgr.h"
#include "net/cvnhttpcommon.h"
#include "net/cvnmime.h"
#include "net/cvnmsgwindow.h"
#include "net/cvnsocket.h"

// Raised for a failed synchronous request (connection, TLS, size limits, malformed answer).
class ECVNHTTPRequestException : public ECVNSocketException {
public:
    using ECVNSocketException::ECVNSocketException;
};

using TCVNHTTPRequestEvent = std::function<void()>;
using TCVNHTTPRequestProgressEvent = std::function<void(int64_t ALoaded, int64_t ATotal)>;
using TCVNHTTPRequestErrorEvent = std::function<void(const String& AErrorMsg)>;

// A ready-state change (ID 1) or progress (ID 2) reported by the worker thread.
class TCVNHTTPRequestMessage : public TCVNThreadMessage {
public:
    int32_t FReadyState = 0;
    int64_t FLoaded = 0;
    int64_t FTotal = 0;
};

class TCVNHTTPRequestMessagePool : public TCVNThreadMessagePool {
public:
    TCVNHTTPRequestMessagePool() : TCVNThreadMessagePool(64) {}

protected:
    std::unique_ptr<TCVNThreadMessage> CreateMessage() override { return std::make_unique<TCVNHTTPRequestMessage>(); }
};

// A stream that keeps its bytes in memory up to a limit and moves them to a temporary file (mode 0600, deleted with
// the stream) once they grow beyond it, so that a large or unbounded answer never has to fit in memory.
class TCVNSpillStream : public TCVNStream {
public:
    explicit TCVNSpillStream(int64_t AMemoryLimit);
    ~TCVNSpillStream() override;

    int64_t GetPosition() override;
    void SetPosition(int64_t APosition) override;
    int64_t GetSize() override;
    int64_t GetMaximumSize() override { return INT64_MAX; }
    void SetSize(int64_t ASize) override;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TCVNStreamOrigin AOrigin) override;

    // The temporary file once the bytes live there; empty while they are in memory.
    const String& FileName() const { return FFileName; }

private:
    int64_t FMemoryLimit;
    std::unique_ptr<TCVNMemoryStream> FMemory;
    std::unique_ptr<TCVNFileStream> FFile;
    String FFileName;

    TCVNStream& Current() const;
    void MoveToFile();
};

class TCVNHTTPRequest;

// Runs the exchanges of an asynchronous request; its completion, abort and failure reach the request's window.
class TCVNHTTPRequestThread : public TCVNAsyncThread {
public:
    explicit TCVNHTTPRequestThread(TCVNHTTPRequest* ARequest);
    ~TCVNHTTPRequestThread() override;

protected:
    void Process() override;
    void DoComplete() override;
    void DoAbort() override;
    void DoError() override;

private:
    TCVNHTTPRequest* FRequest;
};

// One HTTP/1.1 request at a time, in the manner of a browser's request object: Open (method, URL, mode), set request
// headers, send (nothing, a string, a stream, or a multipart body built part by part), then read status, headers and
// content. Ready states: 0 not opened, 1 opened, 2 headers received, 3 loading content, 4 done.
//
// The object belongs to the thread that created it. In asynchronous mode the exchange runs on a worker thread and
// the events arrive on the creating thread when it pumps its message queue (ProcessWindowMessages); the response is
// complete at ready state 4. Streams handed to Send or AddToSend are borrowed until the exchange has ended.
//
// Everything that goes on the request line or into a header is checked first: the method must be a token, the URL
// may hold no blank or control character, and header names and values follow the validators of cvnhttpcommon.h.
// The answer's framing follows HTTP/1.1: a HEAD answer (and 1xx, 204, 304) ends at its headers, chunked content
// (chunk extensions and trailers allowed) is read chunk by chunk, Content-Length is checked, and an answer with
// neither is read to the end of the connection. The connection is kept for the next request unless the answer says
// "Connection: close" (or is HTTP/1.0 without keep-alive) or its end could not be told otherwise.
class TCVNHTTPRequest : public TCVNObject {
public:
    static constexpr int64_t MaxResponseHeadersSize = 65536;
    static constexpr int64_t MaxResponseChunkSize = 1048576;

    TCVNHTTPRequest();
    ~TCVNHTTPRequest() override;

    // "STORE_TYPE\store name\certificate name": the client certificate offered by TLS connections; empty for none.
    void SetClientCertificate(std::u16string_view AClientCertificate);
    void Open(std::u16string_view AMethod, std::u16string_view AURL, bool AAsync = false);
    // An empty value removes the header.
    void SetRequestHeader(std::u16string_view AHeader, std::u16string_view AValue);
    // Empty while the ready state is below 2.
    String GetResponseHeader(std::u16string_view AHeader) const;
    String GetAllResponseHeaders() const;

    void Send();
    void Send(std::u16string_view AContent, std::u16string_view AContentType = {},
              std::u16string_view AContentEncoding = {}, std::u16string_view AContentDisposition = {});
    void Send(TCVNStream* AContentStream, std::u16string_view AContentType = {},
              std::u16string_view AContentEncoding = {}, std::u16string_view AContentDisposition = {});
    // A multipart body: BeginSend, AddToSend for each part, EndSend.
    void BeginSend(std::u16string_view AContentType = u"multipart/form-data", std::u16string_view AContentEncoding = {});
    void AddToSend(std::u16string_view AContent, std::u16string_view AContentType = {},
                   std::u16string_view AContentDisposition = {});
    void AddToSend(TCVNStream* AContentStream, std::u16string_view AContentType = {},
                   std::u16string_view AContentDisposition = {});
    void EndSend();
    // Asks a running exchange to stop (it ends with OnAbort and ready state 0).
    void Abort();

    bool Asynchronous() const { return FAsynchronous; }
    int32_t ReadyState() const { return FReadyState; }
    String RemoteAddress() const;
    int32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int32_t AValue);
    int32_t Timeout() const { return FTimeout; }
    void SetTimeout(int32_t AValue);
    // hrText whenever Status is neither 0 nor 200: such answers always arrive as text.
    TCVNHTTPResponseType ResponseType() const;
    void SetResponseType(TCVNHTTPResponseType AValue);
    // Answers up to this size stay in memory; larger ones go to a temporary file (hrStream) or are refused (hrText).
    int64_t ResponseCacheSize() const { return FResponseCacheSize; }
    void SetResponseCacheSize(int64_t AValue);
    // At ready state 4, else empty / nil (the request keeps the stream).
    String ResponseText() const;
    TCVNStream* ResponseStream() const;
    int32_t Status() const { return FStatus; }
    const String& StatusText() const { return FStatusText; }
    const String& ResponseVersion() const { return FResponseVersion; }
    const String& URL() const { return FURL; }
    const String& UserAgent() const { return FUserAgent; }
    void SetUserAgent(String AValue);
    // The cookies of the last answer, and the jar kept across requests.
    TCVNHTTPCookies& ResponseCookies() { return FResponseCookies; }
    TCVNHTTPCookies& Cookies() { return FCookies; }
    const TCVNHTTPHeaders& ResponseHeaders() const { return FResponseHeaders; }
    const String& ResponseContentType() const { return FResponseContentType; }

    void SetOnReadyStateChange(TCVNHTTPRequestEvent AValue) { FOnReadyStateChange = std::move(AValue); }
    void SetOnProgress(TCVNHTTPRequestProgressEvent AValue) { FOnProgress = std::move(AValue); }
    void SetOnError(TCVNHTTPRequestErrorEvent AValue) { FOnError = std::move(AValue); }
    void SetOnAbort(TCVNHTTPRequestEvent AValue) { FOnAbort = std::move(AValue); }
    void SetOnTimeout(TCVNHTTPRequestEvent AValue) { FOnTimeout = std::move(AValue); }

protected:
    virtual void DoReadyStateChange();
    virtual void DoProgress(int64_t ALoaded, int64_t ATotal);
    virtual void DoError(const String& AErrorMsg);
    virtual void DoAbort();
    virtual void DoTimeout();
    virtual void AddStandardHeaders();
    [[noreturn]] virtual void RaiseHeadersTooLarge();
    [[noreturn]] virtual void RaiseChunkTooLarge();
    virtual void ReadChunkedContent();
    virtual void ReadContent(int64_t AContentLength);
    virtual void InflateContent();

private:
    friend class TCVNHTTPRequestThread;

    // A piece of the request as it goes on the wire: bytes, or a borrowed stream sent whole.
    struct TRequestPiece {
        AnsiString Bytes;
        TCVNStream* Stream = nullptr;
    };

    std::atomic<bool> FAsynchronous{false};
    std::unique_ptr<TCVNHTTPRequestThread> FThread;
    std::unique_ptr<TCVNHTTPRequestMessagePool> FMessagePool;
    std::unique_ptr<TCVNMessageWindow> FWindowHandle;
    TCVNEvent FWaitEvent;
    std::unique_ptr<TCVNClientSocket> FClientSocket;
    String FUserAgent = u"CVN/3.0 (3.02 Build 8)";
    String FMethod;
    String FURL;
    String FPath;
    String FProtocol;
    String FCertificateName;
    String FCertificateStoreName;
    TCVNCertificateStoreType FCertificateStoreType = stCurrentUser;
    int32_t FConnectTimeout = 10;
    int32_t FTimeout = 30;
    TCVNHTTPHeaders FRequestHeaders;
    String FRequestContentType;
    String FRequestContentEncoding;
    TCVNMIMEParts FRequestMIMEParts;
    std::vector<TRequestPiece> FRequestPieces;
    String FResponseVersion;
    Currency FResponseVersionNumber;
    TCVNHTTPHeaders FResponseHeaders;
    String FResponseContentType;
    AnsiString FRawResponseContent;
    int64_t FRawResponseContentLength = 0;
    int64_t FRawResponseContentReceived = 0;
    String FResponseContent;
    int64_t FResponseContentLength = 0;
    TCVNHTTPResponseType FResponseType = hrText;
    TCVNHTTPResponseType FReadType = hrText; // the type the content of this answer is read as
    int64_t FResponseCacheSize = 33554432;
    std::unique_ptr<TCVNStream> FResponseStream;
    TCVNHTTPCookies FResponseCookies;
    int32_t FReadyState = 0;
    bool FOpened = false;
    bool FSending = false;
    std::atomic<bool> FExecuting{false};
    std::atomic<bool> FAborted{false};
    bool FCompleted = false;
    bool FError = false;
    std::exception_ptr FLastException;
    bool FTimedOut = false;
    int32_t FStatus = 0;
    String FStatusText;
    TCVNHTTPCookies FCookies;
    TCVNHTTPRequestEvent FOnReadyStateChange;
    TCVNHTTPRequestProgressEvent FOnProgress;
    TCVNHTTPRequestErrorEvent FOnError;
    TCVNHTTPRequestEvent FOnAbort;
    TCVNHTTPRequestEvent FOnTimeout;

    // The exchange in progress: its number (window messages of earlier exchanges are ignored), the bytes received
    // and not yet used, whether any arrived, and whether the connection may serve the next request.
    std::atomic<uint32_t> FExchangeID{0};
    AnsiString FInput;
    bool FReceivedAny = false;
    bool FKeepConnection = true;

    void CheckOpened() const;
    void CheckNotExecuting() const;
    void CheckSending() const;
    void StartSend();
    void SetContentHeaders(std::u16string_view AContentType, std::u16string_view AContentEncoding,
                           std::u16string_view AContentDisposition, int64_t AContentLength);
    // The request line, the headers and the Cookie line, as the first piece.
    void BuildRequestHead();
    void Execute();
    void CloseSocket();
    void ResetResponse();
    void SetReadyState(int32_t AValue);

    // The exchange (on the worker thread in asynchronous mode) and its parts.
    void Exchange();
    void SendAndRead();
    void ReadResponse();
    bool ReceiveMore();
    void ParseHead(std::string_view AHead);
    void AppendContent(const char* AData, size_t ACount);
    void ReadToClose();
    // One CR LF-terminated line of a chunked body (false after a time-out or an abort).
    bool ReadChunkLine(AnsiString& ALine);
    bool ReadChunkData(int64_t ACount);
    void ReportReadyState(int32_t AValue);
    void ReportProgress(int64_t ALoaded, int64_t ATotal);

    // On the owning thread: window messages and the end of an exchange.
    void WindowProc(uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload);
    void Finish();
    // Aborts an asynchronous exchange and waits for its thread to leave it; its messages are ignored afterwards.
    void AbortAndWait();
};

// The message of a kept exception.
String ExceptionMessage(const std::exception_ptr& AException);
