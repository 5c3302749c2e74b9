// The outgoing HTTP client: TCVNHTTPRequest sends HTTP/1.1 requests over plain or TLS sockets and reads the answer,
// synchronously or on a worker thread that reports back through a message window of the creating thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnclientexchange.h"
#include "net/cvnhttpcommon.h"
#include "net/cvnmime.h"

// Raised for a failed synchronous request (connection, TLS, size limits, malformed answer).
class ECVNHTTPRequestException : public ECVNSocketException {
public:
    using ECVNSocketException::ECVNSocketException;
};

using TCVNHTTPRequestEvent = TCVNClientExchangeEvent;
using TCVNHTTPRequestProgressEvent = TCVNClientExchangeProgressEvent;
using TCVNHTTPRequestErrorEvent = TCVNClientExchangeErrorEvent;

// A ready-state change (ID 1) or progress (ID 2, bytes loaded) reported by the worker thread.
class TCVNHTTPRequestMessage : public TCVNClientExchangeMessage {
public:
    int64_t FLoaded = 0;

    int64_t Progress() const override { return FLoaded; }
    void SetProgress(int64_t AValue) override { FLoaded = AValue; }
};

using TCVNHTTPRequestMessagePool = TCVNClientExchangeMessagePool<TCVNHTTPRequestMessage>;
using TCVNHTTPRequestThread = TCVNClientExchangeThread;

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
class TCVNHTTPRequest : public TCVNClientExchange {
public:
    static constexpr int64_t MaxResponseHeadersSize = 65536;
    static constexpr int64_t MaxResponseChunkSize = 1048576;

    TCVNHTTPRequest();
    ~TCVNHTTPRequest() override;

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
    const String& ResponseVersion() const { return FResponseVersion; }
    const String& URL() const { return FURL; }
    const String& UserAgent() const { return FUserAgent; }
    void SetUserAgent(String AValue);
    // The cookies of the last answer, and the jar kept across requests.
    TCVNHTTPCookies& ResponseCookies() { return FResponseCookies; }
    TCVNHTTPCookies& Cookies() { return FCookies; }
    const TCVNHTTPHeaders& ResponseHeaders() const { return FResponseHeaders; }
    const String& ResponseContentType() const { return FResponseContentType; }

protected:
    virtual void AddStandardHeaders();
    [[noreturn]] virtual void RaiseHeadersTooLarge();
    [[noreturn]] virtual void RaiseChunkTooLarge();
    virtual void ReadChunkedContent();
    virtual void ReadContent(int64_t AContentLength);
    virtual void InflateContent();

    void Exchange() override;
    // The answer's cookies go into the jar.
    void ExchangeEnded() override;
    void ResetResponse() override;
    [[noreturn]] void RaiseExchangeError(const String& AMessage) override;

private:
    // A piece of the request as it goes on the wire: bytes, or a borrowed stream sent whole.
    struct TRequestPiece {
        AnsiString Bytes;
        TCVNStream* Stream = nullptr;
    };

    String FUserAgent = u"CVN/3.0 (3.02 Build 8)";
    String FMethod;
    String FURL;
    String FPath;
    String FProtocol;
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
    TCVNHTTPCookies FCookies;

    // Whether any byte of the answer arrived, and whether the connection may serve the next request.
    bool FReceivedAny = false;
    bool FKeepConnection = true;

    void StartSend();
    void SetContentHeaders(std::u16string_view AContentType, std::u16string_view AContentEncoding,
                           std::u16string_view AContentDisposition, int64_t AContentLength);
    // The request line, the headers and the Cookie line, as the first piece.
    void BuildRequestHead();

    // The parts of the exchange (on the worker thread in asynchronous mode).
    void SendAndRead();
    void ReadResponse();
    bool ReceiveMore();
    void ParseHead(std::string_view AHead);
    void AppendContent(const char* AData, size_t ACount);
    void ReadToClose();
    // One CR LF-terminated line of a chunked body (false after a time-out or an abort).
    bool ReadChunkLine(AnsiString& ALine);
    bool ReadChunkData(int64_t ACount);
};
