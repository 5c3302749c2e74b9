// The HTTP server request: one request and its response on a connection thread, the request loop of a keep-alive
// connection, the send operations, static files with compression and conditional GET, and cross-origin preflights.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnhttpcommon.h"

class TCVNHTTPServerThread;
class TCVNHTTPServerManager;
class TCVNStaticContentFolder;
struct TCVNStaticFile;
struct TCVNStaticBody;

// Sizes of the request loop.
constexpr int32_t CVNHTTPReceiveBufferSize = 131072;
constexpr int32_t CVNHTTPInitialReceiveBufferSize = 16384;
constexpr int32_t CVNHTTPMaxHeaderSize = 65536;
constexpr int32_t CVNHTTPMaxChunkSize = 65536;
constexpr int32_t CVNHTTPKeepAliveMax = 65536;

// The result of parsing a request head: 0 when the request may go on, otherwise the status of the answer that
// refuses it (the message tells why).
struct TCVNHTTPParseResult {
    int32_t StatusCode = 0;
    String StatusMessage;
    bool Ok() const { return StatusCode == 0; }
};

class TCVNHTTPServerRequest : public TCVNObject {
public:
    // AThread may be nil for a request that is only parsed (tests); such a request cannot answer.
    explicit TCVNHTTPServerRequest(TCVNHTTPServerThread* AThread);
    ~TCVNHTTPServerRequest() override;

    // ---- Overridable operations -----------------------------------------------------------------------------------

    // Clears every request and response field for the next request; the client address stays.
    virtual void Reset();
    virtual void BeforeRequest() {}
    virtual void SendVersionNotSupported();
    virtual void SendHeadersTooLarge();
    [[noreturn]] virtual void RaiseChunkTooLarge();
    virtual void SendRequestTooLarge();
    virtual void SendNotFound();
    virtual void SendNotImplemented();
    virtual void SendLengthRequired();
    virtual void SendInternalError(std::u16string_view AContent);
    virtual void SendSecureRedirect();
    virtual String GetContentDirectory();
    // Whether a file found under the content folder may be sent (its canonical path, links resolved); a refused file
    // is treated as if it did not exist. All are sent here.
    virtual bool AllowStaticFile(std::string_view /*ACanonicalFileName*/) { return true; }
    // Answers what is not a static file; false (not handled) here.
    virtual bool HandleDynamicRequest();

    // ---- Send operations: each writes one complete response as one send batch ------------------------------------
    // A HEAD request gets the status line and headers of each of them, never a body.

    // Status line and headers without Content-Length: the body that the caller writes after it is delimited by
    // the end of the connection, which therefore closes after this request.
    void SendContentHeader(int32_t AStatusCode, std::u16string_view AStatusMessage);
    void SendCustomContentHeader(std::u16string_view AContentType, std::u16string_view AContentEncoding = {},
                                 std::u16string_view AContentDisposition = {});
    void SendContent(std::u16string_view AContent, int32_t AStatusCode = 200, std::u16string_view AStatusMessage = {});
    void SendCustomContent(std::u16string_view AContent, std::u16string_view AContentType,
                           std::u16string_view AContentEncoding = {}, std::u16string_view AContentDisposition = {});
    void SendCustomAnsiContent(std::string_view AContent, std::u16string_view AContentType,
                               std::u16string_view AContentEncoding = {}, std::u16string_view AContentDisposition = {});
    // The body is AContent, or "Error <code>: <message>" when it is empty.
    void SendError(int32_t AStatusCode, std::u16string_view AStatusMessage, std::u16string_view AContent = {});
    void SendRedirect(std::u16string_view ANewLocationURL, std::u16string_view AContent = {},
                      int32_t AStatusCode = 302, std::u16string_view AStatusMessage = u"Found");
    // The stream is sent from its start (borrowed).
    void SendContentStream(TCVNStream* AContentStream, int32_t AStatusCode = 200,
                           std::u16string_view AStatusMessage = {});
    void SendCustomContentStream(TCVNStream* AContentStream, std::u16string_view AContentType,
                                 std::u16string_view AContentEncoding = {},
                                 std::u16string_view AContentDisposition = {});
    // The content type defaults to the one of the file's extension. A missing file raises.
    void SendContentFile(std::u16string_view AContentFileName, std::u16string_view AContentType = {},
                         std::u16string_view AContentEncoding = {}, std::u16string_view AContentDisposition = {});

    // ---- A response sent as it is produced -------------------------------------------------------------------------
    // Status 200 with the headers set so far and "Transfer-Encoding: chunked" (an HTTP/1.0 client gets a body that
    // the end of the connection delimits; the connection then closes after this request). The body follows through
    // SendStreamedBody; EndStreamedResponse ends it, AbortStreamedResponse ends the connection without the last chunk
    // when producing the body failed, so that the client sees the answer incomplete, never as whole.
    void BeginStreamedResponse(std::u16string_view AContentType);
    // Bytes of the body; they leave in batches of about StreamedBatchSize. Raises when the client has gone.
    void SendStreamedBody(std::string_view ABytes);
    void EndStreamedResponse();
    void AbortStreamedResponse();
    // Between BeginStreamedResponse and its end: no other response may be sent.
    bool ResponseStreaming() const { return FStreaming; }
    // Body bytes of the streamed response so far, without the chunk framing (-1: the response is not streamed).
    int64_t StreamedBodyLength() const { return FStreamedBodyLength; }
    static constexpr size_t StreamedBatchSize = 65536;

    // ---- Other operations -----------------------------------------------------------------------------------------

    // The Accept-Encoding header lists the coding (letter case ignored) or "*"; quality values are not weighed.
    bool AcceptsContentEncoding(std::u16string_view AContentEncoding) const;
    // HandleDynamicRequest, else 404.
    void HandleRequest();
    // "https://" + the host name + (":" + SecurePort unless 443) + the path + ("?" + the query as it came).
    String GetSecureURL() const;
    // A status line and an empty line as a batch of its own (100 Continue).
    void WriteInterimResponse(int32_t AStatusCode, std::u16string_view AStatusMessage);
    // The local directory joined with the URL path, with "." and ".." resolved as text (never above the root).
    String GetLocalFileName() const;
    // The local path lies inside the local directory (compared with letter case, as the file system does).
    bool IsInsideLocalDirectory() const;
    // The request loop of the connection (run by the connection thread).
    void HandleRequests();
    bool IsHandlingRequests() const;
    void StopHandlingRequests();
    // The client has closed its end of the connection with nothing left unread, or the connection failed: nobody
    // waits for this request's answer. Looked at without waiting; False without a connection.
    bool ClientGone() const;
    void CountRequest();

    // Parses a request head (the bytes before CR LF CR LF) into the request fields. Raises nothing for bad input:
    // the result names the answer that refuses it.
    TCVNHTTPParseResult ParseRequestHead(std::string_view AHead);
    // Parses the request body (already in RawRequestContent) by content type: the text body, multipart parts and
    // form values. A malformed URL-encoded body raises.
    void ParseRequestContent();

    // Static content and preflights.
    void HandleStaticRequest();
    void HandleOptionsRequest();
    static void CompressFileGZip(std::u16string_view AFileName, TCVNMemoryStream& ATarget);
    static void CompressFileDeflate(std::u16string_view AFileName, TCVNMemoryStream& ATarget);

    // ---- Properties -----------------------------------------------------------------------------------------------

    TCVNHTTPServerThread* Thread() const { return FThread; }
    TCVNHTTPServerManager* ServerManager() const;
    const String& RequestClientAddress() const { return FRequestClientAddress; }
    void SetRequestClientAddress(String AValue) { FRequestClientAddress = std::move(AValue); }
    const String& RequestHost() const { return FRequestHost; }
    const String& RequestMethodName() const { return FRequestMethodName; }
    TCVNHTTPMethod RequestMethod() const { return FRequestMethod; }
    const String& RequestURL() const { return FRequestURL; }
    const String& RequestURLPath() const { return FRequestURLPath; }
    const String& RequestURLParams() const { return FRequestURLParams; }
    // The query as it came on the wire (percent-encoded), without the "?".
    const String& RequestRawQuery() const { return FRequestRawQuery; }
    TCVNHTTPPathComponents& RequestPathComponents() { return FRequestPathComponents; }
    TCVNHTTPParameters& RequestParameters() { return FRequestParameters; }
    TCVNHTTPFormValues& RequestFormValues() { return FRequestFormValues; }
    TCVNHTTPContentParts& RequestContentParts() { return FRequestContentParts; }
    TCVNHTTPCookies& RequestCookies() { return FRequestCookies; }
    const String& RequestVersion() const { return FRequestVersion; }
    Currency RequestVersionNumber() const { return FRequestVersionNumber; }
    TCVNHTTPHeaders& RequestHeaders() { return FRequestHeaders; }
    const TCVNHTTPHeaders& RequestHeaders() const { return FRequestHeaders; }
    const String& RequestContentType() const { return FRequestContentType; }
    const AnsiString& RawRequestContent() const { return FRawRequestContent; }
    int64_t RawRequestContentLength() const { return FRawRequestContentLength; }
    int64_t RawRequestContentReceived() const { return FRawRequestContentReceived; }
    const String& RequestContent() const { return FRequestContent; }
    int64_t RequestContentLength() const { return FRequestContentLength; }
    TCVNMemoryStream& RequestContentStream() { return *FRequestContentStream; }
    const String& RequestLocalDirectory() const { return FRequestLocalDirectory; }
    void SetRequestLocalDirectory(String AValue) { FRequestLocalDirectory = std::move(AValue); }
    const String& RequestLocalPath() const { return FRequestLocalPath; }
    const String& RequestLocalDocument() const { return FRequestLocalDocument; }
    bool RequestSecure() const;
    uint32_t RequestStartTime() const { return FRequestStartTime; }
    int32_t ResponseExecutionTime() const { return FResponseExecutionTime; }
    int32_t ResponseStatusCode() const { return FResponseStatusCode; }
    const String& ResponseStatusMessage() const { return FResponseStatusMessage; }
    TCVNHTTPHeaders& ResponseHeaders() { return FResponseHeaders; }
    const TCVNHTTPHeaders& ResponseHeaders() const { return FResponseHeaders; }
    TCVNHTTPCookies& ResponseCookies() { return FResponseCookies; }
    TCVNHTTPCookies& ResponseSessionCookies() { return FResponseSessionCookies; }

protected:
    // The whole body as received (for a request that is only parsed).
    void SetRawRequestContent(std::string_view ABytes);
    void SetResponseStatus(int32_t AStatusCode, std::u16string_view AStatusMessage);
    void SetStandardResponseHeaders();
    // Each header only when its value is given; Content-Length only for a length of 0 or more.
    void SetContentHeaders(std::u16string_view AContentType, std::u16string_view AContentEncoding,
                           int64_t AContentLength, std::u16string_view AContentDisposition);
    void PrepareResponseCookies();
    void WriteStatusLine();
    // Checks every header and cookie before anything is written (a value with CR, LF or NUL raises).
    void WriteHeaders();
    void FinishResponse();
    // Reads more request bytes into ABuffer at the 1-based AIndex; false (and handling stopped) after the time-out.
    bool ReadRequestData(AnsiString& ABuffer, int32_t& AIndex);
    // Before a read of a request head: reports the connection idle while no byte of the request has come, or
    // receiving once one has, which also starts the deadline of ATimeout seconds for the whole head (ADeadlineSet).
    // False when the listener is closing the connection to make room (handling stops).
    bool EnterReceivePhase(bool AStarted, bool& ADeadlineSet, int32_t ATimeout);
    // 408 "Request timeout": the head did not arrive within the Timeout; the connection closes.
    void SendRequestTimeout();
    // The body: received in full (true), or handling stopped without it (false).
    bool ReadRequestContent();
    void HandleContentRequest();
    // False when the request was refused (417) and must not go on.
    bool CheckExpectContinue();

private:
    TCVNHTTPServerThread* FThread;
    String FRequestClientAddress;
    uint32_t FRequestStartTime = 0;
    String FRequestHost;
    String FRequestMethodName;
    TCVNHTTPMethod FRequestMethod = hmUnknown;
    String FRequestURL;
    String FRequestURLPath;
    String FRequestURLParams;
    String FRequestRawQuery;
    TCVNHTTPPathComponents FRequestPathComponents;
    TCVNHTTPParameters FRequestParameters;
    TCVNHTTPFormValues FRequestFormValues;
    AnsiString FRequestContentBoundaryString;
    TCVNHTTPContentParts FRequestContentParts;
    TCVNHTTPCookies FRequestCookies;
    String FRequestVersion;
    Currency FRequestVersionNumber;
    TCVNHTTPHeaders FRequestHeaders;
    String FRequestContentType;
    AnsiString FRawRequestContent;
    int64_t FRawRequestContentLength = 0;
    int64_t FRawRequestContentReceived = 0;
    String FRequestContent;
    int64_t FRequestContentLength = 0;
    std::unique_ptr<TCVNMemoryStream> FRequestContentStream;
    String FRequestLocalDirectory;
    mutable String FExpandedDirectoryOf; // the directory that FExpandedDirectory was worked out from
    mutable String FExpandedDirectory;
    String FRequestLocalPath;
    String FRequestLocalDocument;
    int32_t FResponseExecutionTime = 0;
    int32_t FResponseStatusCode = 0;
    String FResponseStatusMessage;
    TCVNHTTPHeaders FResponseHeaders;
    TCVNHTTPCookies FResponseCookies;
    TCVNHTTPCookies FResponseSessionCookies;

    // The connection's state between requests.
    AnsiString FReceiveBuffer;       // the head of each request, and bytes of the next one that came with it
    int32_t FReceiveBufferUsed = 0;  // bytes held in FReceiveBuffer
    int32_t FRequestEnd = 0;         // where the current request's bytes in FReceiveBuffer end
    bool FBodyPending = false;       // the request announced a body that was not read (the connection must close)
    bool FCloseConnection = false;   // the connection closes after this request
    bool FStreaming = false;         // a streamed response is being sent
    bool FStreamChunked = false;     // its body goes in chunks (else up to the end of the connection)
    int64_t FStreamedBodyLength = -1; // body bytes it has sent (-1: none is streamed)
    bool FRequestCounted = false;
    // Reused per request.
    AnsiString FResponseText;
    String FDateText;
    int64_t FDateSecond = -1;
    String FKeepAliveText;        // the Keep-Alive value for the time-out below
    int32_t FKeepAliveTimeout = 0;
    // The Last-Modified text of the static file this thread sent last (a file is mostly asked for again and again).
    String FModifiedText;
    int64_t FModifiedSecond = INT64_MIN;
    std::unique_ptr<TCVNStaticContentFolder> FStaticContent;
    std::unique_ptr<TCVNMemoryStream> FFileBuffer;
    std::unique_ptr<TCVNMemoryStream> FCompressedStream;
    std::shared_ptr<const TCVNStaticBody> FSentBody;    // a kept body while it is being sent

    void SendResponse(int32_t AStatusCode, std::u16string_view AStatusMessage, std::u16string_view AContentType,
                      std::u16string_view AContentEncoding, int64_t AContentLength,
                      std::u16string_view AContentDisposition);
    void SendBody(std::string_view ABytes);
    const String& CurrentHTTPDate();
    // The request has "Connection: close" (or is otherwise to end its connection).
    bool ConnectionClosing() const;
    void HandleOneRequest(int32_t AHeadLength);
    void DispatchRequest();
    // The content directory made absolute (relative parts expanded, links kept) with a trailing "/". Worked out
    // again only when the directory differs from the previous request's (it rarely does).
    const String& ExpandedLocalDirectory() const;
    // Answers with the file (opening an unopened one when its bytes are sent); false, with nothing sent, when the
    // unopened file is no longer the one that was found.
    bool SendStaticFile(TCVNStaticFile& AFile);
    // Sends a kept body after the headers made ready (with the headers when it is small) and finishes the answer.
    void SendKeptBody(const std::shared_ptr<const TCVNStaticBody>& ABody);
};
