// The HTTP server request: the request loop of a connection, parsing of the request head and body, and the send
// operations that write each answer as one send batch.
#include "net/cvnsrvrequest.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/cvnos.h"
#include "foundation/cvntime.h"
#include "net/cvnhttpmgr.h"
#include "net/cvnmime.h"
#include "net/cvnstaticcontent.h"

namespace {

constexpr std::u16string_view ContentTypeHTML = u"text/html; charset=utf-8";
constexpr std::u16string_view ContentTypePlain = u"text/plain; charset=utf-8";
// Files up to this size are answered while the thread holds other ready connections (see HandBackReady): they go
// out in one send into an empty socket buffer.
constexpr int64_t HeldThroughFileSize = 65536;

void AppendDecimal(AnsiString& ATarget, int64_t AValue)
{
    char digits[24];
    int count = 0;
    const bool negative = AValue < 0;
    uint64_t value = negative ? 0 - static_cast<uint64_t>(AValue) : static_cast<uint64_t>(AValue);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative)
        ATarget += '-';
    while (count > 0)
        ATarget += digits[--count];
}

// Appends UTF-16 text as UTF-8 (ASCII, by far the common case, without a detour).
void AppendUTF8(AnsiString& ATarget, std::u16string_view AText)
{
    const size_t ascii = AppendASCIIRun(ATarget, AText);
    if (ascii < AText.size())
        ATarget += StringToUTF8(AText.substr(ascii));
}

// A decimal number of 1 to 18 digits and nothing else (no sign, blank or separator).
bool ParseContentLength(std::u16string_view AText, int64_t& AValue)
{
    if (AText.empty() || AText.size() > 18)
        return false;
    int64_t value = 0;
    for (char16_t c : AText) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    AValue = value;
    return true;
}

// "HTTP/" followed by digits, "." and digits.
bool IsHTTPVersionText(std::u16string_view AText)
{
    if (AText.size() < 8 || AText.substr(0, 5) != u"HTTP/")
        return false;
    const std::u16string_view number = AText.substr(5);
    const size_t dot = number.find(u'.');
    if (dot == std::u16string_view::npos || dot == 0 || dot + 1 == number.size() || number.size() > 12)
        return false;
    for (size_t i = 0; i < number.size(); ++i)
        if (i != dot && (number[i] < u'0' || number[i] > u'9'))
            return false;
    return true;
}

// Closes a descriptor at the end of the scope.
class TFileHandleGuard {
public:
    explicit TFileHandleGuard(int AHandle) : FHandle(AHandle) {}
    ~TFileHandleGuard()
    {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    TFileHandleGuard(const TFileHandleGuard&) = delete;
    TFileHandleGuard& operator=(const TFileHandleGuard&) = delete;

private:
    int FHandle;
};

} // namespace

// ---- Construction and reset -----------------------------------------------------------------------------------------

TCVNHTTPServerRequest::TCVNHTTPServerRequest(TCVNHTTPServerThread* AThread)
    : FThread(AThread), FRequestContentStream(std::make_unique<TCVNMemoryStream>(1024)),
      FStaticContent(std::make_unique<TCVNStaticContentFolder>()), FFileBuffer(std::make_unique<TCVNMemoryStream>()),
      FCompressedStream(std::make_unique<TCVNMemoryStream>())
{
    FResponseText.reserve(1024);
}

TCVNHTTPServerRequest::~TCVNHTTPServerRequest() = default;

void TCVNHTTPServerRequest::Reset()
{
    FRequestHost.clear();
    FRequestMethodName.clear();
    FRequestMethod = hmUnknown;
    FRequestURL.clear();
    FRequestURLPath.clear();
    FRequestURLParams.clear();
    FRequestRawQuery.clear();
    FRequestPathComponents.Clear();
    FRequestParameters.Clear();
    FRequestHeaders.Clear();
    FRequestCookies.Clear();
    FRequestVersion.clear();
    FRequestVersionNumber = Currency();
    FStreaming = false;
    FStreamChunked = false;
    FStreamedBodyLength = -1;
    FRequestLocalDirectory.clear();
    FRequestLocalPath.clear();
    FRequestLocalDocument.clear();
    FRequestContentType.clear();
    // A large body's memory is given back; a small one's is kept for the next request.
    if (!FRequestContentStream->OwnsMemory())
        FRequestContentStream = std::make_unique<TCVNMemoryStream>(1024);
    if (FRawRequestContent.capacity() > 65536)
        AnsiString().swap(FRawRequestContent);
    else
        FRawRequestContent.clear();
    FRawRequestContentLength = 0;
    FRawRequestContentReceived = 0;
    FRequestContent.clear();
    FRequestContentLength = 0;
    FRequestFormValues.Clear();
    FRequestContentBoundaryString.clear();
    FRequestContentParts.Clear();
    FResponseExecutionTime = 0;
    FResponseStatusCode = 0;
    FResponseStatusMessage.clear();
    FResponseHeaders.Clear();
    FResponseCookies.Clear();
    FResponseSessionCookies.Clear();
    FBodyPending = false;
    FCloseConnection = false;
    FRequestCounted = false;
}

TCVNHTTPServerManager* TCVNHTTPServerRequest::ServerManager() const
{
    return FThread != nullptr ? FThread->ServerManager() : nullptr;
}

bool TCVNHTTPServerRequest::RequestSecure() const
{
    return FThread != nullptr && FThread->ServerSocketManager() != nullptr && FThread->ServerSocketManager()->Secure();
}

// ---- Overridable answers --------------------------------------------------------------------------------------------

void TCVNHTTPServerRequest::SendVersionNotSupported()
{
    SendError(505, FormatMessageParams(u"HTTP %s not supported", {FRequestVersion}));
}

void TCVNHTTPServerRequest::SendHeadersTooLarge()
{
    SendError(431, u"Maximum request headers size exceeded");
}

void TCVNHTTPServerRequest::RaiseChunkTooLarge()
{
    throw Exception(FormatMessageParams(u"Maximum request chunk size %s exceeded", {IntToStr(CVNHTTPMaxChunkSize)}));
}

void TCVNHTTPServerRequest::SendRequestTooLarge()
{
    SendError(413, u"Maximum request size exceeded");
}

void TCVNHTTPServerRequest::SendNotFound()
{
    SendError(404, u"Resource not found");
}

void TCVNHTTPServerRequest::SendNotImplemented()
{
    SendError(501, u"Method not implemented");
}

void TCVNHTTPServerRequest::SendLengthRequired()
{
    SendError(411, u"No content length in request");
}

void TCVNHTTPServerRequest::SendInternalError(std::u16string_view AContent)
{
    SendError(500, u"Internal error", AContent);
}

void TCVNHTTPServerRequest::SendSecureRedirect()
{
    SendRedirect(GetSecureURL(), {}, 301, u"Redirecting");
}

String TCVNHTTPServerRequest::GetContentDirectory()
{
    TCVNHTTPServerManager* manager = ServerManager();
    return manager != nullptr ? manager->ContentDirectory() : String();
}

bool TCVNHTTPServerRequest::HandleDynamicRequest()
{
    return false;
}

// ---- Response assembly ----------------------------------------------------------------------------------------------

void TCVNHTTPServerRequest::SetResponseStatus(int32_t AStatusCode, std::u16string_view AStatusMessage)
{
    FResponseStatusCode = AStatusCode;
    FResponseStatusMessage.assign(AStatusMessage);
}

const String& TCVNHTTPServerRequest::CurrentHTTPDate()
{
    const TCVNDateTime now = NowMilliseconds();
    const int64_t second = now / 1000;
    if (second != FDateSecond) {
        FDateText = FormatHTTPDateMilliseconds(second * 1000);
        FDateSecond = second;
    }
    return FDateText;
}

bool TCVNHTTPServerRequest::ConnectionClosing() const
{
    const TCVNHTTPServerManager* manager = ServerManager();
    return FCloseConnection || FBodyPending || !IsHandlingRequests() || (manager != nullptr && manager->Stopping()) ||
           SameText(FRequestHeaders.ValueView(u"Connection"), u"close");
}

void TCVNHTTPServerRequest::SetStandardResponseHeaders()
{
    TCVNHTTPServerManager* manager = ServerManager();
    FResponseHeaders.SetValue(u"Date", CurrentHTTPDate());
    if (manager != nullptr)
        FResponseHeaders.SetValue(u"Server", manager->Description());
    // The client learns when the server will close the connection after this answer.
    if (ConnectionClosing()) {
        FResponseHeaders.SetValue(u"Connection", u"close");
        FResponseHeaders.SetValue(u"Keep-Alive", {});
    } else {
        FResponseHeaders.SetValue(u"Connection", u"keep-alive");
        // The same text for every answer while the time-out stays: made again only when it changes.
        const int32_t timeout = manager != nullptr ? manager->Timeout() : 0;
        if (FKeepAliveText.empty() || timeout != FKeepAliveTimeout) {
            FKeepAliveText = u"timeout=";
            FKeepAliveText += IntToStr(timeout);
            FKeepAliveText += u", max=";
            FKeepAliveText += IntToStr(CVNHTTPKeepAliveMax);
            FKeepAliveTimeout = timeout;
        }
        FResponseHeaders.SetValue(u"Keep-Alive", FKeepAliveText);
    }
    if (manager != nullptr && manager->CrossOriginResources()) {
        const String origin = FRequestHeaders.Values(u"Origin");
        if (!origin.empty() && IsValidHTTPHeaderValue(origin)) {
            FResponseHeaders.SetValue(u"Access-Control-Allow-Credentials", u"true");
            FResponseHeaders.SetValue(u"Access-Control-Allow-Origin", origin);
        }
    }
}

void TCVNHTTPServerRequest::SetContentHeaders(std::u16string_view AContentType, std::u16string_view AContentEncoding,
                                              int64_t AContentLength, std::u16string_view AContentDisposition)
{
    if (!AContentType.empty())
        FResponseHeaders.SetValue(u"Content-Type", AContentType);
    if (!AContentEncoding.empty())
        FResponseHeaders.SetValue(u"Content-Encoding", AContentEncoding);
    if (AContentLength >= 0) {
        // Formatted in place: no text is made for the number.
        char16_t digits[24];
        size_t at = sizeof(digits) / sizeof(digits[0]);
        uint64_t value = static_cast<uint64_t>(AContentLength);
        do {
            digits[--at] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        } while (value != 0);
        FResponseHeaders.SetValue(u"Content-Length",
                                  std::u16string_view(digits + at, sizeof(digits) / sizeof(digits[0]) - at));
    }
    if (!AContentDisposition.empty())
        FResponseHeaders.SetValue(u"Content-Disposition", AContentDisposition);
}

void TCVNHTTPServerRequest::PrepareResponseCookies()
{
    if (FResponseCookies.Count() == 0 && FResponseSessionCookies.Count() == 0)
        return;
    TCVNHTTPServerManager* manager = ServerManager();
    const String domain = manager != nullptr ? manager->Domain() : String();
    const bool secure = RequestSecure();
    FResponseCookies.SetDefaults(secure, false, u"/", domain, NowMilliseconds() / 1000 + 31536000);
    FResponseSessionCookies.SetDefaults(secure, false, u"/", domain, 0);
}

void TCVNHTTPServerRequest::WriteStatusLine()
{
    if (FThread != nullptr)
        FThread->BeginWrite();
    FResponseText.clear();
    FResponseText += "HTTP/1.1 ";
    AppendDecimal(FResponseText, FResponseStatusCode);
    FResponseText += ' ';
    AppendUTF8(FResponseText, FResponseStatusMessage);
    FResponseText += "\r\n";
}

void TCVNHTTPServerRequest::WriteHeaders()
{
    FResponseHeaders.CheckHeaders();
    for (int i = 0; i < FResponseHeaders.Count(); ++i) {
        AppendUTF8(FResponseText, FResponseHeaders.Lines(i));
        FResponseText += "\r\n";
    }
    if (FResponseCookies.Count() > 0)
        AppendUTF8(FResponseText, FResponseCookies.GetSetCookieText());
    if (FResponseSessionCookies.Count() > 0)
        AppendUTF8(FResponseText, FResponseSessionCookies.GetSetCookieText());
    FResponseText += "\r\n";
}

void TCVNHTTPServerRequest::FinishResponse()
{
    FResponseExecutionTime = static_cast<int32_t>(GetTicks() - FRequestStartTime);
    // A body that was announced but not read would be taken for the next request: the connection ends instead.
    if (FBodyPending || FCloseConnection)
        StopHandlingRequests();
    if (TCVNHTTPServerManager* manager = ServerManager())
        manager->LogRequest(*this);
    if (FThread == nullptr)
        return;
    if (!FResponseText.empty()) {
        FThread->Write(std::string_view(FResponseText));
        FResponseText.clear();
    }
    FThread->EndWrite();
}

void TCVNHTTPServerRequest::SendResponse(int32_t AStatusCode, std::u16string_view AStatusMessage,
                                         std::u16string_view AContentType, std::u16string_view AContentEncoding,
                                         int64_t AContentLength, std::u16string_view AContentDisposition)
{
    try {
        SetResponseStatus(AStatusCode, AStatusMessage);
        SetStandardResponseHeaders();
        SetContentHeaders(AContentType, AContentEncoding, AContentLength, AContentDisposition);
        PrepareResponseCookies();
        WriteStatusLine();
        WriteHeaders();
    } catch (const ECVNHTTPHeaderException&) {
        // A header or cookie that cannot be written safely is never sent: nothing of this answer has left, the
        // failure goes to the caller and the connection ends after this request.
        FResponseHeaders.Clear();
        FResponseCookies.Clear();
        FResponseSessionCookies.Clear();
        FResponseText.clear();
        FCloseConnection = true;
        StopHandlingRequests();
        throw;
    }
}

void TCVNHTTPServerRequest::SendBody(std::string_view ABytes)
{
    if (FRequestMethod == hmHead)
        return;
    FResponseText.append(ABytes);
}

// ---- Send operations ------------------------------------------------------------------------------------------------

void TCVNHTTPServerRequest::SendContentHeader(int32_t AStatusCode, std::u16string_view AStatusMessage)
{
    FCloseConnection = true;
    SendResponse(AStatusCode, AStatusMessage, ContentTypeHTML, {}, -1, {});
    FinishResponse();
}

void TCVNHTTPServerRequest::SendCustomContentHeader(std::u16string_view AContentType,
                                                    std::u16string_view AContentEncoding,
                                                    std::u16string_view AContentDisposition)
{
    FCloseConnection = true;
    SendResponse(200, {}, AContentType, AContentEncoding, -1, AContentDisposition);
    FinishResponse();
}

void TCVNHTTPServerRequest::SendContent(std::u16string_view AContent, int32_t AStatusCode,
                                        std::u16string_view AStatusMessage)
{
    const AnsiString body = StringToUTF8(AContent);
    SendResponse(AStatusCode, AStatusMessage, ContentTypeHTML, {}, static_cast<int64_t>(body.size()), {});
    SendBody(body);
    FinishResponse();
}

void TCVNHTTPServerRequest::SendCustomContent(std::u16string_view AContent, std::u16string_view AContentType,
                                              std::u16string_view AContentEncoding,
                                              std::u16string_view AContentDisposition)
{
    const AnsiString body = StringToUTF8(AContent);
    SendResponse(200, {}, AContentType, AContentEncoding, static_cast<int64_t>(body.size()), AContentDisposition);
    SendBody(body);
    FinishResponse();
}

void TCVNHTTPServerRequest::SendCustomAnsiContent(std::string_view AContent, std::u16string_view AContentType,
                                                  std::u16string_view AContentEncoding,
                                                  std::u16string_view AContentDisposition)
{
    SendResponse(200, {}, AContentType, AContentEncoding, static_cast<int64_t>(AContent.size()), AContentDisposition);
    SendBody(AContent);
    FinishResponse();
}

void TCVNHTTPServerRequest::BeginStreamedResponse(std::u16string_view AContentType)
{
    FStreamChunked = FRequestVersionNumber.Scaled >= 11000;
    if (FStreamChunked)
        FResponseHeaders.SetValue(u"Transfer-Encoding", u"chunked");
    else
        FCloseConnection = true;
    SendResponse(200, {}, AContentType, {}, -1, {});
    FStreaming = true;
    FStreamedBodyLength = 0;
}

void TCVNHTTPServerRequest::SendStreamedBody(std::string_view ABytes)
{
    if (!FStreaming || ABytes.empty() || FRequestMethod == hmHead)
        return;
    FStreamedBodyLength += static_cast<int64_t>(ABytes.size());
    if (FStreamChunked) {
        char size[24];
        const int length = std::snprintf(size, sizeof(size), "%zX\r\n", ABytes.size());
        FResponseText.append(size, static_cast<size_t>(length));
        FResponseText.append(ABytes);
        FResponseText += "\r\n";
    } else {
        FResponseText.append(ABytes);
    }
    if (FResponseText.size() < StreamedBatchSize || FThread == nullptr)
        return;
    // One batch to the connection, and the next one begins.
    FThread->Write(std::string_view(FResponseText));
    FResponseText.clear();
    FThread->EndWrite();
    if (!FThread->IOManager().Connected())
        throw Exception(String(u"The client closed the connection"));
    FThread->BeginWrite();
}

void TCVNHTTPServerRequest::EndStreamedResponse()
{
    if (!FStreaming)
        return;
    FStreaming = false;
    if (FStreamChunked && FRequestMethod != hmHead)
        FResponseText += "0\r\n\r\n";
    FinishResponse();
}

void TCVNHTTPServerRequest::AbortStreamedResponse()
{
    if (!FStreaming)
        return;
    FStreaming = false;
    // What was produced goes out, the last chunk never does, and the connection ends.
    FCloseConnection = true;
    FinishResponse();
}

void TCVNHTTPServerRequest::SendError(int32_t AStatusCode, std::u16string_view AStatusMessage,
                                      std::u16string_view AContent)
{
    const AnsiString body = StringToUTF8(
        AContent.empty() ? FormatMessageParams(u"Error %s: %s", {IntToStr(AStatusCode), String(AStatusMessage)})
                         : String(AContent));
    SendResponse(AStatusCode, AStatusMessage, ContentTypePlain, {}, static_cast<int64_t>(body.size()), {});
    SendBody(body);
    FinishResponse();
}

void TCVNHTTPServerRequest::SendRedirect(std::u16string_view ANewLocationURL, std::u16string_view AContent,
                                         int32_t AStatusCode, std::u16string_view AStatusMessage)
{
    // Checked like every header: a location with CR, LF or NUL raises before anything is written.
    FResponseHeaders.SetValue(u"Location", ANewLocationURL);
    const AnsiString body = StringToUTF8(AContent);
    SendResponse(AStatusCode, AStatusMessage, ContentTypeHTML, {}, static_cast<int64_t>(body.size()), {});
    SendBody(body);
    FinishResponse();
}

void TCVNHTTPServerRequest::SendContentStream(TCVNStream* AContentStream, int32_t AStatusCode,
                                              std::u16string_view AStatusMessage)
{
    const int64_t size = AContentStream != nullptr ? AContentStream->Size() : 0;
    SendResponse(AStatusCode, AStatusMessage, ContentTypeHTML, {}, size, {});
    if (FThread != nullptr && FRequestMethod != hmHead && size > 0) {
        FThread->Write(std::string_view(FResponseText));
        FResponseText.clear();
        FThread->WriteStream(AContentStream);
    }
    FinishResponse();
}

void TCVNHTTPServerRequest::SendCustomContentStream(TCVNStream* AContentStream, std::u16string_view AContentType,
                                                    std::u16string_view AContentEncoding,
                                                    std::u16string_view AContentDisposition)
{
    const int64_t size = AContentStream != nullptr ? AContentStream->Size() : 0;
    SendResponse(200, {}, AContentType, AContentEncoding, size, AContentDisposition);
    if (FThread != nullptr && FRequestMethod != hmHead && size > 0) {
        FThread->Write(std::string_view(FResponseText));
        FResponseText.clear();
        FThread->WriteStream(AContentStream);
    }
    FinishResponse();
}

void TCVNHTTPServerRequest::SendContentFile(std::u16string_view AContentFileName, std::u16string_view AContentType,
                                            std::u16string_view AContentEncoding,
                                            std::u16string_view AContentDisposition)
{
    const String contentType = AContentType.empty() ? ContentTypeFromExtension(AContentFileName) : String(AContentType);
    int error = 0;
    const TCVNFileHandle handle = OpenFileForReading(StringToUTF8(AContentFileName), error);
    TFileHandleGuard guard(handle);
    const TCVNEntryInfo info = GetHandleEntryInfo(handle);
    if (info.Kind != ekFile)
        throw Exception(FormatMessageParams(u"File %s does not exist", {String(AContentFileName)}));
    const int64_t size = info.Size;
    SendResponse(200, {}, contentType, AContentEncoding, size, AContentDisposition);
    if (FThread != nullptr && FRequestMethod != hmHead && size > 0) {
        FThread->Write(std::string_view(FResponseText));
        FResponseText.clear();
        FThread->IOManager().WriteFileHandle(handle, 0, size);
    }
    FinishResponse();
}

// ---- Other operations -----------------------------------------------------------------------------------------------

namespace {

// The weight of one Accept-Encoding item ("gzip;q=0.5"): false when its q parameter is zero ("0", "0.0", "0.000"),
// which refuses the coding; true otherwise.
bool CodingAllowed(std::u16string_view AParameters)
{
    while (!AParameters.empty()) {
        const size_t semicolon = AParameters.find(u';');
        const std::u16string_view parameter = TrimTextView(AParameters.substr(0, semicolon));
        AParameters = semicolon == std::u16string_view::npos ? std::u16string_view() : AParameters.substr(semicolon + 1);
        if (parameter.size() < 2 || (parameter[0] != u'q' && parameter[0] != u'Q'))
            continue;
        const std::u16string_view name = TrimTextView(parameter.substr(1));
        if (name.empty() || name[0] != u'=')
            continue;
        const std::u16string_view value = TrimTextView(name.substr(1));
        if (value.empty() || value[0] != u'0')
            return true;
        for (char16_t c : value.substr(1))
            if (c != u'.' && c != u'0')
                return true;
        return false;
    }
    return true;
}

} // namespace

bool TCVNHTTPServerRequest::AcceptsContentEncoding(std::u16string_view AContentEncoding) const
{
    // Asked for every static answer: the header's value is read where it is stored, without copies.
    std::u16string_view rest = FRequestHeaders.ValueView(u"Accept-Encoding");
    if (rest.empty())
        return false;
    // The coding's own item decides; without one, a "*" item.
    int wildcard = -1; // -1: none, 0: refused, 1: allowed
    for (;;) {
        const size_t comma = rest.find(u',');
        const std::u16string_view item = rest.substr(0, comma);
        const size_t semicolon = item.find(u';');
        const std::u16string_view coding = TrimTextView(item.substr(0, semicolon));
        const std::u16string_view parameters =
            semicolon == std::u16string_view::npos ? std::u16string_view() : item.substr(semicolon + 1);
        if (SameText(coding, AContentEncoding))
            return CodingAllowed(parameters);
        if (coding == u"*")
            wildcard = CodingAllowed(parameters) ? 1 : 0;
        if (comma == std::u16string_view::npos)
            return wildcard == 1;
        rest = rest.substr(comma + 1);
    }
}

void TCVNHTTPServerRequest::HandleRequest()
{
    // An application's answer may take long: the ready connections this thread holds go to other threads.
    if (FThread != nullptr)
        FThread->HandBackReady();
    if (!HandleDynamicRequest())
        SendNotFound();
}

String TCVNHTTPServerRequest::GetSecureURL() const
{
    TCVNHTTPServerManager* manager = ServerManager();
    const int32_t securePort = manager != nullptr ? manager->SecurePort() : 443;
    String result = u"https://";
    // The host name without the port (an IPv6 literal keeps its brackets).
    std::u16string_view host(FRequestHost);
    const size_t bracket = host.rfind(u']');
    const size_t colon = host.rfind(u':');
    if (colon != std::u16string_view::npos && (bracket == std::u16string_view::npos || colon > bracket))
        host = host.substr(0, colon);
    result += host;
    if (securePort != 443) {
        result += u':';
        result += IntToStr(securePort);
    }
    result += EncodeURL(FRequestURLPath);
    if (!FRequestRawQuery.empty()) {
        result += u'?';
        result += FRequestRawQuery;
    }
    return result;
}

void TCVNHTTPServerRequest::WriteInterimResponse(int32_t AStatusCode, std::u16string_view AStatusMessage)
{
    if (FThread == nullptr)
        return;
    AnsiString text = "HTTP/1.1 ";
    AppendDecimal(text, AStatusCode);
    text += ' ';
    AppendUTF8(text, AStatusMessage);
    text += "\r\n\r\n";
    FThread->BeginWrite();
    FThread->Write(std::string_view(text));
    FThread->EndWrite();
}

String TCVNHTTPServerRequest::GetLocalFileName() const
{
    // The confinement rule's mapping below the folder ("\" separates as "/" does); IsInsideLocalDirectory checks.
    String result = ExpandNameBelowFolder(FRequestURLPath, ExcludeTrailingDelimiter(FRequestLocalDirectory, u"/"));
    // A path that names a folder ("/", "/a/", "/a/.", "/a/..") keeps its trailing "/", so its document is empty.
    std::u16string_view path(FRequestURLPath);
    const size_t slash = path.find_last_of(u"/\\");
    const std::u16string_view last = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    if ((path.empty() || last.empty() || last == u"." || last == u"..") && (result.empty() || result.back() != u'/'))
        result += u'/';
    return result;
}

const String& TCVNHTTPServerRequest::ExpandedLocalDirectory() const
{
    if (FExpandedDirectoryOf != FRequestLocalDirectory || FExpandedDirectory.empty()) {
        FExpandedDirectory =
            IncludeTrailingDelimiter(ExpandRelativePath(ExcludeTrailingDelimiter(FRequestLocalDirectory, u"/"), u""), u"/");
        FExpandedDirectoryOf = FRequestLocalDirectory;
    }
    return FExpandedDirectory;
}

bool TCVNHTTPServerRequest::IsInsideLocalDirectory() const
{
    if (FRequestLocalDirectory.empty())
        return false;
    // File names on this system differ by letter case: so does the test.
    return PathInsideFolder(FRequestLocalPath, ExpandedLocalDirectory());
}

bool TCVNHTTPServerRequest::IsHandlingRequests() const
{
    return FThread != nullptr && !FThread->Terminated() && FThread->HandlingRequests() && FThread->Connected();
}

bool TCVNHTTPServerRequest::ClientGone() const
{
    TCVNSocketManager* socket = FThread != nullptr ? FThread->ClientSocketManager() : nullptr;
    return socket != nullptr && socket->PeerClosed();
}

void TCVNHTTPServerRequest::StopHandlingRequests()
{
    if (FThread != nullptr)
        FThread->StopHandlingRequests();
}

void TCVNHTTPServerRequest::CountRequest()
{
    if (TCVNHTTPServerManager* manager = ServerManager())
        manager->CountRequest(RequestSecure());
    FRequestCounted = true;
}

bool TCVNHTTPServerRequest::ReadRequestData(AnsiString& ABuffer, int32_t& AIndex)
{
    TCVNHTTPServerManager* manager = ServerManager();
    if (FThread == nullptr || !FThread->ReadPartial(ABuffer, AIndex, manager != nullptr ? manager->Timeout() : 30)) {
        StopHandlingRequests();
        return false;
    }
    return true;
}

// ---- Parsing --------------------------------------------------------------------------------------------------------

TCVNHTTPParseResult TCVNHTTPServerRequest::ParseRequestHead(std::string_view AHead)
{
    const auto refuse = [](int32_t ACode, std::u16string_view AMessage) {
        TCVNHTTPParseResult result;
        result.StatusCode = ACode;
        result.StatusMessage.assign(AMessage);
        return result;
    };

    // Lines end in CR LF and nowhere else. A control character in the request line, or in a header other than a TAB,
    // is refused rather than dropped or taken as a line end: a bare CR or LF would let a second request hide in the
    // first one's body for this server and not for a proxy in front of it, and a target with its control characters
    // removed would name another file.
    const size_t lineEnd = AHead.find("\r\n");
    const std::string_view line = AHead.substr(0, lineEnd);
    const std::string_view headerBlock =
        lineEnd == std::string_view::npos ? std::string_view() : AHead.substr(lineEnd + 2);
    const auto control = [](char c, bool ATabAllowed) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && !(ATabAllowed && c == '\t')) || byte == 127;
    };
    for (char c : line)
        if (control(c, false))
            return refuse(400, u"Bad request");
    for (size_t i = 0; i < headerBlock.size(); ++i)
        if (control(headerBlock[i], true) &&
            !(headerBlock[i] == '\r' && i + 1 < headerBlock.size() && headerBlock[i + 1] == '\n') &&
            !(headerBlock[i] == '\n' && i > 0 && headerBlock[i - 1] == '\r'))
            return refuse(400, u"Bad request");

    // The headers; the Cookie headers go into the request cookies.
    FRequestHeaders.SetText(UTF8ToString(headerBlock));
    for (int index = FRequestHeaders.IndexOfName(u"Cookie"); index >= 0; index = FRequestHeaders.IndexOfName(u"Cookie")) {
        ParseCookieHeader(FRequestHeaders.ValueFromIndex(index), FRequestCookies);
        FRequestHeaders.Delete(index);
    }

    // The body's framing, first, so that every answer knows whether a body follows: exactly one well-formed
    // Content-Length, and no Transfer-Encoding (whose chunked bodies this server does not read). Anything else could
    // make this server and a proxy in front of it disagree on where the request ends.
    TCVNHTTPParseResult framingError;
    bool hasLength = false;
    bool hasTransferEncoding = false;
    int64_t length = 0;
    for (int i = 0; i < FRequestHeaders.Count() && framingError.Ok(); ++i) {
        const String& headerLine = FRequestHeaders.Lines(i);
        const size_t colon = headerLine.find(u':');
        const std::u16string_view name = std::u16string_view(headerLine).substr(0, colon);
        // A blank before the colon, or a name that is not a token (a folded first line), is refused outright.
        if (!IsValidHTTPToken(name)) {
            framingError = refuse(400, u"Bad request");
        } else if (SameText(name, u"Content-Length")) {
            FBodyPending = true;
            if (hasLength || !ParseContentLength(FRequestHeaders.ValueFromIndex(i), length))
                framingError = refuse(400, u"Invalid content length");
            hasLength = true;
        } else if (SameText(name, u"Transfer-Encoding")) {
            FBodyPending = true;
            hasTransferEncoding = true;
        }
    }
    if (framingError.Ok() && hasTransferEncoding)
        framingError = refuse(501, u"Transfer encoding not implemented");
    if (framingError.Ok()) {
        FRawRequestContentLength = length;
        FBodyPending = length > 0;
    }
    FRequestContentType = FRequestHeaders.Values(u"Content-Type");
    FRequestHost = FRequestHeaders.Values(u"Host");

    // Method, target and version, separated by single blanks.
    const size_t blank1 = line.find(' ');
    const size_t blank2 = blank1 == AnsiString::npos ? AnsiString::npos : line.find(' ', blank1 + 1);
    FRequestMethodName = UpperCase(UTF8ToString(std::string_view(line).substr(0, blank1)));
    FRequestMethod = StrToHTTPMethod(FRequestMethodName);
    if (blank2 != AnsiString::npos)
        FRequestVersion = UpperCase(UTF8ToString(std::string_view(line).substr(blank2 + 1)));
    if (blank1 == 0 || blank2 == AnsiString::npos || blank2 == blank1 + 1)
        return refuse(400, u"Bad request");
    if (FRequestMethod == hmUnknown)
        return refuse(501, u"Method not implemented");

    // The target: the path is decoded on its own and the query kept as it came, so that an encoded "?" stays in
    // the path and an encoded "&" or "=" in its value.
    const std::string_view target = std::string_view(line).substr(blank1 + 1, blank2 - blank1 - 1);
    const size_t question = target.find('?');
    std::string bytes;
    if (!TryPercentDecode(target.substr(0, question), false, bytes))
        return refuse(400, u"Bad request");
    FRequestURLPath = RemoveControlChars(UTF8ToString(bytes));
    FRequestURL = FRequestURLPath;
    if (question != std::string_view::npos) {
        const std::string_view query = target.substr(question + 1);
        if (!TryPercentDecode(query, false, bytes))
            return refuse(400, u"Bad request");
        FRequestURLParams = RemoveControlChars(UTF8ToString(bytes));
        FRequestRawQuery = UTF8ToString(query);
        FRequestURL += u'?';
        FRequestURL += FRequestURLParams;
        try {
            FRequestParameters.SetEncodedText(FRequestRawQuery);
        } catch (const Exception&) {
            return refuse(400, u"Bad request");
        }
    }
    FRequestPathComponents.SetText(FRequestURLPath);

    // The version: HTTP/1.x and below are served.
    if (!IsHTTPVersionText(FRequestVersion) ||
        !TryParseCurrency(std::u16string_view(FRequestVersion).substr(5), FRequestVersionNumber))
        return refuse(400, u"Bad request");
    if (FRequestVersionNumber.Scaled > 11000)
        return refuse(505, FormatMessageParams(u"HTTP %s not supported", {FRequestVersion}));

    if (!framingError.Ok())
        return framingError;
    return TCVNHTTPParseResult();
}

void TCVNHTTPServerRequest::SetRawRequestContent(std::string_view ABytes)
{
    FRawRequestContent.assign(ABytes);
    FRawRequestContentLength = static_cast<int64_t>(ABytes.size());
    FRawRequestContentReceived = FRawRequestContentLength;
    if (!FRequestContentStream->OwnsMemory())
        FRequestContentStream = std::make_unique<TCVNMemoryStream>(1024);
    if (!FRawRequestContent.empty())
        FRequestContentStream->SetMemory(FRawRequestContent.data(), FRawRequestContentLength);
}

void TCVNHTTPServerRequest::ParseRequestContent()
{
    const std::string_view body(FRawRequestContent);
    if (IsTextContentType(FRequestContentType))
        FRequestContent = UTF8ToString(body);
    else
        FRequestContent.clear();
    FRequestContentLength = static_cast<int64_t>(FRequestContent.size());
    if (IsMultipartContentType(FRequestContentType))
        FRequestContentBoundaryString =
            ParseMultipartRequestContent(FRequestContentType, body, FRequestContentParts, FRequestFormValues);
    else if (IsURLEncodedContentType(FRequestContentType))
        FRequestFormValues.SetContent(body);
}

// ---- The request loop -----------------------------------------------------------------------------------------------

void TCVNHTTPServerRequest::HandleRequests()
{
    if (FThread == nullptr)
        return;
    FRequestClientAddress = FThread->RemoteAddress();
    // One buffer for the thread's life, small at first and grown only as far as a request head needs; each
    // connection (and each return of a parked one) starts with it empty.
    if (FReceiveBuffer.size() < static_cast<size_t>(CVNHTTPInitialReceiveBufferSize))
        FReceiveBuffer.resize(static_cast<size_t>(CVNHTTPInitialReceiveBufferSize));
    FReceiveBufferUsed = 0;
    TCVNHTTPServerManager* manager = ServerManager();
    const int32_t timeout = manager != nullptr ? manager->Timeout() : 30;
    bool answered = false; // a request of this run was answered: the client is reading, not sending yet
    while (IsHandlingRequests()) {
        Reset();
        // The head ends at the first CR LF CR LF among this request's bytes (empty lines before it are skipped).
        // Waiting for the first byte, the connection is idle; once bytes of the head came, the whole head must
        // arrive within the Timeout, however it is spread over time.
        int32_t scanned = 0;
        int32_t headLength = -1;
        bool started = FReceiveBufferUsed > 0; // bytes of this request are here
        bool deadlineSet = false;
        bool timedOut = false;
        for (;;) {
            int32_t skip = 0;
            while (skip < FReceiveBufferUsed && (FReceiveBuffer[skip] == '\r' || FReceiveBuffer[skip] == '\n'))
                ++skip;
            if (skip > 0) {
                std::memmove(FReceiveBuffer.data(), FReceiveBuffer.data() + skip,
                             static_cast<size_t>(FReceiveBufferUsed - skip));
                FReceiveBufferUsed -= skip;
                scanned = 0;
            }
            const std::string_view received(FReceiveBuffer.data(), static_cast<size_t>(FReceiveBufferUsed));
            const size_t found = received.find("\r\n\r\n", static_cast<size_t>(std::max(0, scanned - 3)));
            if (found != std::string_view::npos) {
                headLength = static_cast<int32_t>(found);
                break;
            }
            scanned = FReceiveBufferUsed;
            if (FReceiveBufferUsed > CVNHTTPMaxHeaderSize)
                break;
            // Waiting for a request that has not begun, the connection holds no thread: it is parked, and comes back
            // (on any connection thread) once its bytes arrive.
            if (!started && FReceiveBufferUsed == 0 && FThread != nullptr && FThread->ParkWhenIdle(!answered)) {
                StopHandlingRequests();
                break;
            }
            if (!EnterReceivePhase(started, deadlineSet, timeout))
                break;
            if (FReceiveBufferUsed >= static_cast<int32_t>(FReceiveBuffer.size()))
                FReceiveBuffer.resize(std::min(FReceiveBuffer.size() * 2, static_cast<size_t>(CVNHTTPReceiveBufferSize)));
            int32_t index = FReceiveBufferUsed + 1;
            if (!ReadRequestData(FReceiveBuffer, index)) {
                timedOut = true;
                break;
            }
            FReceiveBufferUsed = index - 1;
            started = true;
        }
        if (FThread != nullptr)
            FThread->IOManager().ClearReceiveDeadline();
        if (headLength < 0 && FReceiveBufferUsed > CVNHTTPMaxHeaderSize)
            headLength = FReceiveBufferUsed; // answered below as too large
        if (headLength < 0) {
            if (timedOut && started && FThread != nullptr && FThread->Connected())
                SendRequestTimeout();
            continue;
        }
        if (FThread != nullptr && !FThread->SetConnectionPhase(cpBusy)) {
            StopHandlingRequests(); // the listener is closing the connection to make room
            continue;
        }
        // A second request in one turn (pipelined, or come while the thread waited for it) may be one of many:
        // the ready connections the thread holds are not kept waiting behind them.
        if (answered)
            FThread->HandBackReady();
        HandleOneRequest(headLength);
        answered = true;
        // Bytes of the next request that came with this one stay for it.
        if (IsHandlingRequests()) {
            const int32_t left = std::max(0, FReceiveBufferUsed - FRequestEnd);
            if (left > 0)
                std::memmove(FReceiveBuffer.data(), FReceiveBuffer.data() + FRequestEnd, static_cast<size_t>(left));
            FReceiveBufferUsed = left;
        }
    }
}

bool TCVNHTTPServerRequest::EnterReceivePhase(bool AStarted, bool& ADeadlineSet, int32_t ATimeout)
{
    if (FThread == nullptr || ADeadlineSet)
        return true;
    if (!AStarted) {
        if (FThread->SetConnectionPhase(cpIdle))
            return true;
    } else if (FThread->SetConnectionPhase(cpReceiving)) {
        // The head comes in pieces, at the client's pace: nobody else's request waits for it.
        FThread->HandBackReady();
        ADeadlineSet = true;
        if (ATimeout > 0) // 0: no time limit at all
            FThread->IOManager().SetReceiveDeadline(std::min(ATimeout, INT32_MAX / 1000) * 1000);
        return true;
    }
    StopHandlingRequests(); // the listener is closing the connection to make room
    return false;
}

void TCVNHTTPServerRequest::SendRequestTimeout()
{
    FRequestStartTime = GetTicks();
    FCloseConnection = true;
    SendError(408, u"Request timeout");
}

void TCVNHTTPServerRequest::HandleOneRequest(int32_t AHeadLength)
{
    CountRequest();
    FRequestStartTime = GetTicks();
    FRequestEnd = std::min(AHeadLength + 4, FReceiveBufferUsed);
    if (AHeadLength > CVNHTTPMaxHeaderSize) {
        FCloseConnection = true;
        SendHeadersTooLarge();
        StopHandlingRequests();
        return;
    }
    const TCVNHTTPParseResult parsed =
        ParseRequestHead(std::string_view(FReceiveBuffer.data(), static_cast<size_t>(AHeadLength)));
    if (!parsed.Ok()) {
        if (parsed.StatusCode == 505) {
            SendVersionNotSupported();
        } else if (parsed.StatusCode == 501 && FRequestMethod == hmUnknown) {
            SendNotImplemented();
        } else {
            // Malformed requests and refused body framing: the connection cannot be trusted to continue.
            FCloseConnection = true;
            SendError(parsed.StatusCode, parsed.StatusMessage);
        }
    } else {
        DispatchRequest();
    }
    if (ConnectionClosing())
        StopHandlingRequests();
}

void TCVNHTTPServerRequest::DispatchRequest()
{
    const int hostIndex = FRequestHeaders.IndexOfName(u"Host");
    if (hostIndex < 0) {
        SendNotFound();
        return;
    }
    FRequestHost = FRequestHeaders.ValueFromIndex(hostIndex);
    FRequestLocalDirectory = GetContentDirectory();
    if (!FRequestLocalDirectory.empty()) {
        FRequestLocalPath = GetLocalFileName();
        FRequestLocalDocument = FRequestLocalPath.empty() || FRequestLocalPath.back() == u'/'
                                    ? String()
                                    : ExtractFileName(FRequestLocalPath);
        if (!IsInsideLocalDirectory()) {
            SendNotFound();
            return;
        }
    }
    if (!CheckExpectContinue() || !ReadRequestContent())
        return;
    TCVNHTTPServerManager* manager = ServerManager();
    if (manager != nullptr && manager->RedirectToSecure() && !RequestSecure()) {
        SendSecureRedirect();
        return;
    }
    switch (FRequestMethod) {
    case hmGet:
    case hmHead:
        HandleStaticRequest();
        break;
    case hmDelete:
        HandleRequest();
        break;
    case hmOptions:
        HandleOptionsRequest();
        break;
    case hmPost:
    case hmPut:
    case hmPatch:
        HandleContentRequest();
        break;
    default:
        SendNotImplemented();
        break;
    }
}

bool TCVNHTTPServerRequest::CheckExpectContinue()
{
    if (!SameText(FRequestHeaders.Values(u"Expect"), u"100-continue"))
        return true;
    TCVNHTTPServerManager* manager = ServerManager();
    const int64_t maxSize = manager != nullptr ? manager->MaxRequestSize() : 0;
    if (maxSize < FRawRequestContentLength) {
        // A complete answer (the client may already be sending the body, which is never read): the connection ends.
        FCloseConnection = true;
        SendError(417, u"Expectation failed");
        return false;
    }
    WriteInterimResponse(100, u"Continue");
    return true;
}

bool TCVNHTTPServerRequest::ReadRequestContent()
{
    const int64_t length = FRawRequestContentLength;
    if (length <= 0) {
        FBodyPending = false;
        return true;
    }
    // A body arrives at the client's pace.
    if (FThread != nullptr)
        FThread->HandBackReady();
    TCVNHTTPServerManager* manager = ServerManager();
    const int64_t maxSize = manager != nullptr ? manager->MaxRequestSize() : 0;
    if (maxSize < length) {
        FCloseConnection = true;
        SendRequestTooLarge();
        StopHandlingRequests();
        return false;
    }
    // The bytes after the head that are already here start the body; the rest is read straight into it, and the
    // bytes of a following request stay in the connection's buffers.
    const int32_t bodyStart = FRequestEnd;
    const int64_t present = std::min<int64_t>(FReceiveBufferUsed - bodyStart, length);
    FRawRequestContent.assign(static_cast<size_t>(length), '\0');
    if (present > 0)
        std::memcpy(FRawRequestContent.data(), FReceiveBuffer.data() + bodyStart, static_cast<size_t>(present));
    FRequestEnd = bodyStart + static_cast<int32_t>(std::max<int64_t>(present, 0));
    FRawRequestContentReceived = std::max<int64_t>(present, 0);
    int32_t index = static_cast<int32_t>(FRawRequestContentReceived) + 1;
    while (FRawRequestContentReceived < length && IsHandlingRequests()) {
        if (!ReadRequestData(FRawRequestContent, index))
            break;
        FRawRequestContentReceived = index - 1;
    }
    if (FRawRequestContentReceived < length) {
        // A body that stopped arriving is never passed on as if it were complete.
        StopHandlingRequests();
        return false;
    }
    FBodyPending = false;
    FRequestContentStream->SetMemory(FRawRequestContent.data(), length);
    try {
        ParseRequestContent();
    } catch (const Exception&) {
        FCloseConnection = true;
        SendError(400, u"Bad request");
        return false;
    }
    return true;
}

void TCVNHTTPServerRequest::HandleContentRequest()
{
    if (FRequestHeaders.IndexOfName(u"Content-Length") < 0) {
        FCloseConnection = true;
        SendLengthRequired();
        StopHandlingRequests();
        return;
    }
    HandleRequest();
}

// ---- Static content -------------------------------------------------------------------------------------------------

void TCVNHTTPServerRequest::HandleStaticRequest()
{
    if (FRequestLocalDirectory.empty()) {
        HandleRequest();
        return;
    }
    TCVNHTTPServerManager* manager = ServerManager();
    if (FRequestLocalDocument.empty()) {
        FRequestLocalDocument = manager != nullptr ? manager->DefaultDocument() : String();
        FRequestLocalPath = IncludeTrailingDelimiter(FRequestLocalPath, u"/") + FRequestLocalDocument;
    }
    // Anything but a file that may be served is left to the dynamic handler as if there were no file; a file whose
    // links lead out of the content folder is not found.
    FStaticContent->SetDirectory(FRequestLocalDirectory);
    if (FRequestLocalDocument.empty()) {
        HandleRequest();
        return;
    }
    TCVNStaticBodyCache* files = manager != nullptr ? &manager->StaticFiles() : nullptr;
    for (;;) {
        TCVNStaticFile file;
        switch (FStaticContent->Open(FRequestLocalPath,
                                     [this](std::string_view AFile) { return AllowStaticFile(AFile); }, file, files)) {
        case slOutside:
            SendNotFound();
            return;
        case slNoFile:
            HandleRequest();
            return;
        case slFile:
            break;
        }
        // A file that changed since it was found (as it was opened to be sent) is looked up again, without the cache
        // (which then always opens it).
        if (SendStaticFile(file))
            return;
        files = nullptr;
    }
}

bool TCVNHTTPServerRequest::SendStaticFile(TCVNStaticFile& AFile)
{
    const int64_t ASize = AFile.Size;
    const int64_t AModified = AFile.Modified;
    const String contentType = ContentTypeFromExtension(FRequestLocalPath);
    const auto seconds = [](int64_t AMilliseconds) {
        return AMilliseconds >= 0 ? AMilliseconds / 1000 : -((999 - AMilliseconds) / 1000);
    };
    // The time the client sends back in If-Modified-Since; and, for files that may be sent compressed, that the
    // answer depends on Accept-Encoding (caches must not give a compressed copy to a client that did not ask).
    const bool textual = IsTextualContentType(contentType);
    if (seconds(AModified) != FModifiedSecond) {
        FModifiedText = FormatHTTPDateMilliseconds(seconds(AModified) * 1000);
        FModifiedSecond = seconds(AModified);
    }
    FResponseHeaders.SetValue(u"Last-Modified", FModifiedText);
    if (textual)
        FResponseHeaders.SetValue(u"Vary", u"Accept-Encoding");
    // HEAD: the headers of the uncompressed file, no condition and no body.
    if (FRequestMethod == hmHead) {
        SendResponse(200, {}, contentType, {}, ASize, {});
        FinishResponse();
        return true;
    }
    // If-Modified-Since: HTTP dates have whole seconds and file times finer ones, so both are compared in whole
    // seconds; an unchanged file then answers 304.
    const int sinceIndex = FRequestHeaders.IndexOfName(u"If-Modified-Since");
    if (sinceIndex >= 0) {
        const String value = FRequestHeaders.ValueFromIndex(sinceIndex);
        const String date = TrimText(std::u16string_view(value).substr(0, value.find(u';')));
        int64_t since = 0;
        try {
            since = DateTimeToMilliseconds(ParseHTTPDate(date));
        } catch (const Exception&) {
            since = 0; // not a date: the full answer
        }
        if (since != 0 && seconds(AModified) <= seconds(since)) {
            SendResponse(304, u"Not Modified", contentType, {}, -1, {});
            FinishResponse();
            return true;
        }
    }
    // A large file may take long to compress or to send (a client that reads slowly): the ready connections this
    // thread holds go to other threads first.
    if (ASize > HeldThroughFileSize && FThread != nullptr)
        FThread->HandBackReady();
    // Textual files are sent compressed when the client accepts gzip or deflate; the server's cache keeps each
    // compressed body until the file changes.
    const char16_t* encoding = nullptr;
    TCVNCompressionFormat format = cfGZip;
    if (textual) {
        if (AcceptsContentEncoding(u"gzip")) {
            encoding = u"gzip";
        } else if (AcceptsContentEncoding(u"deflate")) {
            encoding = u"deflate";
            format = cfZlib;
        }
    }
    if (encoding != nullptr) {
        TCVNHTTPServerManager* manager = ServerManager();
        TCVNStaticBodyCache* cache = manager != nullptr ? &manager->CompressedBodies() : nullptr;
        const std::string key = CompressedBodyKey(AFile.Canonical, static_cast<int32_t>(format));
        TCVNStaticBodyRef body;
        if (cache != nullptr)
            body = cache->Find(key, AFile.Stamp);
        if (!body) {
            if (!TCVNStaticContentFolder::Reopen(AFile))
                return false;
            FCompressedStream->Clear();
            if (AFile.Content) {
                TCVNMemoryStream content;
                content.SetMemory(const_cast<char*>(AFile.Content->Bytes.data()), ASize);
                content.Compress(*FCompressedStream, format, 6);
            } else {
                FFileBuffer->Clear();
                FFileBuffer->SetSize(ASize);
                ReadStaticFile(AFile.Descriptor(), FFileBuffer->Memory(), ASize);
                FFileBuffer->SetPosition(0);
                FFileBuffer->Compress(*FCompressedStream, format, 6);
            }
            auto made = std::make_shared<TCVNStaticBody>();
            made->Stamp = AFile.Stamp;
            made->Canonical = AFile.Canonical;
            made->Bytes.assign(reinterpret_cast<const char*>(FCompressedStream->Memory()),
                               static_cast<size_t>(FCompressedStream->Size()));
            body = std::move(made);
            if (cache != nullptr)
                cache->Add(key, body);
            // The buffers of a large file are not kept for the thread's life.
            if (FFileBuffer->Capacity() > 1048576)
                FFileBuffer = std::make_unique<TCVNMemoryStream>();
            if (FCompressedStream->Capacity() > 1048576)
                FCompressedStream = std::make_unique<TCVNMemoryStream>();
        }
        SendResponse(200, {}, contentType, encoding, static_cast<int64_t>(body->Bytes.size()), {});
        SendKeptBody(body);
        return true;
    }
    // A file too large to keep, found from its kept entry, is opened only now that its bytes are sent.
    if (!TCVNStaticContentFolder::Reopen(AFile))
        return false;
    SendResponse(200, {}, contentType, {}, ASize, {});
    if (AFile.Content) {
        SendKeptBody(AFile.Content);
        return true;
    }
    if (ASize <= CVNStaticSmallFileSize) {
        // A small file joins the headers in one send.
        const size_t start = FResponseText.size();
        FResponseText.resize(start + static_cast<size_t>(ASize));
        ReadStaticFile(AFile.Descriptor(), FResponseText.data() + start, ASize);
    } else if (FThread != nullptr) {
        FThread->Write(std::string_view(FResponseText));
        FResponseText.clear();
        FThread->IOManager().WriteFileHandle(AFile.Descriptor(), 0, ASize);
    }
    FinishResponse();
    return true;
}

void TCVNHTTPServerRequest::SendKeptBody(const TCVNStaticBodyRef& ABody)
{
    const int64_t size = static_cast<int64_t>(ABody->Bytes.size());
    if (size <= CVNStaticSmallFileSize) {
        // A small body joins the headers in one send.
        FResponseText.append(ABody->Bytes);
    } else if (FThread != nullptr) {
        FThread->Write(std::string_view(FResponseText));
        FResponseText.clear();
        // Sent straight from the shared body, which this request holds until the batch has left.
        FSentBody = ABody;
        FThread->WriteBytes(ABody->Bytes.data(), size);
    }
    FinishResponse();
    FSentBody.reset();
}

void TCVNHTTPServerRequest::HandleOptionsRequest()
{
    const String origin = FRequestHeaders.Values(u"Origin");
    if (origin.empty()) {
        SendError(400, u"Invalid OPTIONS request");
        return;
    }
    TCVNHTTPServerManager* manager = ServerManager();
    if (manager == nullptr || !manager->CrossOriginResources()) {
        SendError(400, u"Cross-origin resource sharing not supported");
        return;
    }
    if (FRequestHeaders.IndexOfName(u"Access-Control-Request-Method") >= 0)
        FResponseHeaders.SetValue(u"Access-Control-Allow-Methods", u"POST, PUT, HEAD, GET, DELETE, OPTIONS");
    const int headersIndex = FRequestHeaders.IndexOfName(u"Access-Control-Request-Headers");
    if (headersIndex >= 0) {
        const String headers = FRequestHeaders.ValueFromIndex(headersIndex);
        if (IsValidHTTPHeaderValue(headers))
            FResponseHeaders.SetValue(u"Access-Control-Allow-Headers", headers);
    }
    FResponseHeaders.SetValue(u"Access-Control-Max-Age", u"1728000");
    SendResponse(200, {}, ContentTypeHTML, {}, 0, {});
    FinishResponse();
}

void TCVNHTTPServerRequest::CompressFileGZip(std::u16string_view AFileName, TCVNMemoryStream& ATarget)
{
    TCVNFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
    file.Compress(ATarget, cfGZip, 6);
}

void TCVNHTTPServerRequest::CompressFileDeflate(std::u16string_view AFileName, TCVNMemoryStream& ATarget)
{
    TCVNFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
    file.Compress(ATarget, cfZlib, 6);
}
