// The outgoing HTTP client: opening and sending requests, and the exchange that reads status, headers and content
// with HTTP/1.1 framing (the worker thread and the reporting to the owner are TCVNClientExchange's).
#include "net/cvnhttprequest.h"

#include <cerrno>

#include "foundation/cvncrypto.h"
#include "foundation/cvnos.h"
#include "foundation/cvntime.h"

namespace {

// A URL may go on the request line: no blank, no control character.
bool IsValidRequestURL(std::u16string_view AURL)
{
    // The comparison with the blank also covers the control characters below it, CR and LF among
    // them, which would end the request line early; 0x7F is the one control character above that
    // range. Characters beyond ASCII pass. An empty URL passes as well, so Open tests for that
    // first.
    for (char16_t c : AURL)
        if (c <= u' ' || c == 0x7F)
            return false;
    return true;
}

// Whether a comma-separated header value lists the token (letter case ignored).
bool ListsToken(std::u16string_view AValue, std::u16string_view AToken)
{
    // The value is walked piece by piece, so "keep-alive, Upgrade" gives "keep-alive" and
    // "Upgrade" after trimming, and a longer word that merely contains the token does not match.
    // The last piece ends at the value's size, which moves start one past it and ends the loop.
    size_t start = 0;
    while (start <= AValue.size()) {
        size_t end = AValue.find(u',', start);
        if (end == std::u16string_view::npos)
            end = AValue.size();
        if (SameText(TrimText(AValue.substr(start, end - start)), AToken))
            return true;
        start = end + 1;
    }
    return false;
}

// A decimal Content-Length: digits only and no overflow; -1 otherwise.
int64_t ParseContentLength(std::u16string_view AText)
{
    // Eighteen digits give at most 999999999999999999, which fits in int64_t, so the loop below
    // needs no overflow test. A sign or a blank makes the result -1, as does an empty text.
    if (AText.empty() || AText.size() > 18)
        return -1;
    int64_t value = 0;
    for (char16_t c : AText) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The size of a chunk-size line: hexadecimal digits, optionally followed by blanks and a ";" extension. -1 when the
// line is not one; ALimit + 1 when the size exceeds ALimit (never overflows).
int64_t ParseChunkSize(std::string_view ALine, int64_t ALimit)
{
    // The digits are read up to the first other character, and what follows them decides whether
    // the line is valid.
    size_t i = 0;
    while (i < ALine.size() && (ALine[i] == ' ' || ALine[i] == '\t'))
        ++i;
    int64_t value = 0;
    size_t digits = 0;
    for (; i < ALine.size(); ++i, ++digits) {
        const char c = ALine[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Once the value has passed the limit it stops growing, while the remaining digits are
        // still consumed and checked. With a limit of 100, "FFF" goes 15, 255, then stays at 255,
        // and the result is 101.
        if (value <= ALimit)
            value = value * 16 + digit;
    }
    if (digits == 0)
        return -1;
    while (i < ALine.size() && (ALine[i] == ' ' || ALine[i] == '\t'))
        ++i;
    // After the digits and blanks only the end of the line or an extension may follow: "1A;name=x"
    // gives 26, "1A x" gives -1.
    if (i < ALine.size() && ALine[i] != ';')
        return -1;
    return value > ALimit ? ALimit + 1 : value;
}

// Only decimal digits (at most nine); 0 otherwise.
int32_t ParseStatusCode(std::string_view AText)
{
    // Nine digits stay below the int32_t maximum. The 0 for an unreadable code is the same value
    // that ResetResponse stores for "no answer yet".
    if (AText.empty() || AText.size() > 9)
        return 0;
    int32_t value = 0;
    for (char c : AText) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A Max-Age attribute of zero or less asks for the cookie to be removed at once.
bool HasNonPositiveMaxAge(std::u16string_view ACookieText)
{
    // The search starts at the first semicolon, so the cookie's own name and value are skipped and
    // a cookie that happens to be called Max-Age is not taken for the attribute.
    size_t start = ACookieText.find(u';');
    while (start != std::u16string_view::npos) {
        size_t end = ACookieText.find(u';', start + 1);
        const std::u16string_view piece =
            ACookieText.substr(start + 1, end == std::u16string_view::npos ? std::u16string_view::npos : end - start - 1);
        const size_t eq = piece.find(u'=');
        if (eq != std::u16string_view::npos && SameText(TrimText(piece.substr(0, eq)), u"Max-Age")) {
            const String value = TrimText(piece.substr(eq + 1));
            // A leading minus is enough, whatever follows it. "0" and "00" parse to 0 and count
            // too, while "3600" does not, and text that is no number gives -1 and leaves the
            // cookie alone.
            if (!value.empty() && (value[0] == u'-' || ParseContentLength(value) == 0))
                return true;
        }
        start = end;
    }
    return false;
}

// A peer that closed its side: the socket layer reports it as ECONNRESET on "recv".
bool IsConnectionEnd(const ECVNSocketException& AException)
{
    return AException.ErrorCode() == ECONNRESET;
}

} // namespace

// ---- Spill stream ---------------------------------------------------------------------------------------------------

TCVNSpillStream::TCVNSpillStream(int64_t AMemoryLimit)
    : FMemoryLimit(AMemoryLimit), FMemory(std::make_unique<TCVNMemoryStream>())
{
}

// The file stream is released before the deletion, because some systems refuse to delete a file
// that is still open. Exceptions must not leave a destructor, so a failed deletion is swallowed.
TCVNSpillStream::~TCVNSpillStream()
{
    FFile.reset();
    if (!FFileName.empty()) {
        try {
            DeleteFile(FFileName);
        } catch (...) {
            // A temporary file that cannot be removed is left to the system.
        }
    }
}

// Exactly one of FMemory and FFile is set at a time: memory from the constructor on, the file once
// MoveToFile has finished. The size, position, read and write methods rely on this and go through
// here.
TCVNStream& TCVNSpillStream::Current() const
{
    if (FFile != nullptr)
        return *FFile;
    return *FMemory;
}

// Moves the content to a temporary file, once and for good: nothing brings it back into memory
// when the stream shrinks later.
void TCVNSpillStream::MoveToFile()
{
    const String name = GetTempFileName(u"");
    // The name is kept before the file is opened, so the destructor removes the file even if
    // opening or copying throws.
    FFileName = name;
    auto file = std::make_unique<TCVNFileStream>(name, fmOpenReadWrite);
    // Copying has to start at 0, so the caller's position is saved first and set again on the
    // file; otherwise the next read or write would land elsewhere.
    const int64_t position = FMemory->Position();
    FMemory->SetPosition(0);
    if (FMemory->Size() > 0)
        file->CopyFrom(*FMemory, FMemory->Size());
    file->SetPosition(position);
    // The memory is given up only after the copy has succeeded; until then Current still answers
    // with it.
    FMemory.reset();
    FFile = std::move(file);
}

int64_t TCVNSpillStream::GetPosition()
{
    return Current().Position();
}

void TCVNSpillStream::SetPosition(int64_t APosition)
{
    Current().SetPosition(APosition);
}

int64_t TCVNSpillStream::GetSize()
{
    return Current().Size();
}

void TCVNSpillStream::SetSize(int64_t ASize)
{
    // Growing beyond the limit switches to the file before the size is set, so the large block is
    // not allocated in memory first.
    if (FMemory != nullptr && ASize > FMemoryLimit)
        MoveToFile();
    Current().SetSize(ASize);
}

int64_t TCVNSpillStream::Read(void* ABuffer, int64_t ACount)
{
    return Current().Read(ABuffer, ACount);
}

int64_t TCVNSpillStream::Write(const void* ABuffer, int64_t ACount)
{
    // What counts is where this write would end, not the present size. With a limit of 100 and
    // position 90, ten bytes stay in memory and eleven move everything to the file before they are
    // written.
    if (FMemory != nullptr && ACount > 0 && FMemory->Position() + ACount > FMemoryLimit)
        MoveToFile();
    return Current().Write(ABuffer, ACount);
}

int64_t TCVNSpillStream::Seek(int64_t AOffset, TCVNStreamOrigin AOrigin)
{
    return Current().Seek(AOffset, AOrigin);
}

// ---- Request: set-up ------------------------------------------------------------------------------------------------

TCVNHTTPRequest::TCVNHTTPRequest() : TCVNClientExchange(std::make_unique<TCVNHTTPRequestMessagePool>(), 4) {}

TCVNHTTPRequest::~TCVNHTTPRequest()
{
    // The exchange uses members of this class from its own thread, so it has to be shut down here,
    // while they still exist.
    ShutDown();
}

void TCVNHTTPRequest::SetConnectTimeout(int32_t AValue)
{
    CheckNotExecuting();
    ChangeConnectTimeout(AValue);
}

void TCVNHTTPRequest::SetTimeout(int32_t AValue)
{
    // ReceiveMore reads the timeout during an exchange without a lock, so it may change only
    // between exchanges. The same holds for the response type and the cache size below.
    CheckNotExecuting();
    FTimeout = AValue;
}

TCVNHTTPResponseType TCVNHTTPRequest::ResponseType() const
{
    // Mirrors the choice ReadResponse makes for FReadType: an answer with a status other than 200
    // is read as text, so the caller has to look at ResponseText even after asking for a stream. A
    // status of 0 leaves the requested type.
    if (FStatus != 0 && FStatus != 200)
        return hrText;
    return FResponseType;
}

void TCVNHTTPRequest::SetResponseType(TCVNHTTPResponseType AValue)
{
    CheckNotExecuting();
    FResponseType = AValue;
}

void TCVNHTTPRequest::SetResponseCacheSize(int64_t AValue)
{
    CheckNotExecuting();
    FResponseCacheSize = AValue;
}

void TCVNHTTPRequest::SetUserAgent(String AValue)
{
    // Checked before the assignment, so a refused value leaves the old one. The agent is read only
    // while a head is built, so a change during an exchange shows in the next request.
    CheckHTTPHeaderValue(u"User-Agent", AValue);
    FUserAgent = std::move(AValue);
}

String TCVNHTTPRequest::GetResponseHeader(std::u16string_view AHeader) const
{
    // ParseHead fills the headers during the exchange, before state 2 is reported; until the owner
    // has reached that state they count as not there.
    if (FReadyState < 2)
        return String();
    return FResponseHeaders.Values(AHeader);
}

String TCVNHTTPRequest::GetAllResponseHeaders() const
{
    if (FReadyState < 2)
        return String();
    return FResponseHeaders.GetText();
}

String TCVNHTTPRequest::ResponseText() const
{
    // The text is built at the very end of ReadResponse, so partial content is not handed out. For
    // an answer read into a stream it stays empty.
    return FReadyState == 4 ? FResponseContent : String();
}

TCVNStream* TCVNHTTPRequest::ResponseStream() const
{
    // The request keeps ownership. The pointer is good only until the response is reset, which the
    // next Open does.
    return FReadyState == 4 ? FResponseStream.get() : nullptr;
}

// ---- Request: open and send -----------------------------------------------------------------------------------------

void TCVNHTTPRequest::Open(std::u16string_view AMethod, std::u16string_view AURL, bool AAsync)
{
    // The method and URL are checked before a running exchange is aborted, so a refused argument
    // leaves that exchange and its response untouched.
    if (AMethod.empty())
        throw Exception(u"The request method must be specified");
    if (AURL.empty())
        throw Exception(u"The request URL must be specified");
    if (!IsValidHTTPToken(AMethod))
        throw Exception(FormatMessageParams(u"Invalid HTTP request method: %s", {u"\"" + EscapeJSString(AMethod) + u"\""}));
    if (!IsValidRequestURL(AURL))
        throw Exception(FormatMessageParams(u"Invalid HTTP request URL: %s", {u"\"" + EscapeJSString(AURL) + u"\""}));
    // The exchange uses the socket, the path and the request pieces, so it must have ended before
    // they are changed below.
    AbortRunningExchange();
    try {
        FMethod = AMethod;
        // Opening the same URL again skips the parsing and keeps the socket, connection included.
        // This relies on the handler below clearing FURL after a failure, so that a half-parsed
        // URL is not taken as known.
        if (AURL != FURL) {
            FURL = AURL;
            const String protocol = ExtractURLProtocol(AURL);
            // A socket is created either plain or secure, so a change of protocol needs a new one.
            if (!SameText(protocol, FProtocol)) {
                FClientSocket.reset();
                FProtocol = protocol;
            }
            const bool secure = SameText(protocol, u"https");
            if (FClientSocket == nullptr) {
                if (!secure && !SameText(protocol, u"http"))
                    throw Exception(FormatMessageParams(u"Invalid protocol %s specified in the request URL", {protocol}));
                // The socket becomes a member only when its progress handler is in place; if
                // creating it throws, FClientSocket stays null.
                std::unique_ptr<TCVNClientSocket> socket = NewClientSocket(secure);
                socket->SetOnProgress([this](int64_t ALoaded, int64_t ATotal, bool& AAborted) {
                    ReportProgress(ALoaded, ATotal);
                    // The socket's progress report doubles as the way an abort reaches a transfer
                    // that is under way.
                    AAborted = FAborted.load();
                });
                FClientSocket = std::move(socket);
            }
            // The fragment is the client's own: it never goes on the wire.
            FPath = ExtractURLPath(AURL);
            // "/a#top" becomes "/a". Without a "#" the search gives npos, and substr then keeps
            // the whole path.
            FPath = FPath.substr(0, FPath.find(u'#'));
            if (FPath.empty())
                FPath = u"/";
            const String host = ExtractURLHostName(AURL);
            const int port = ExtractURLPort(ExtractURLHost(AURL), secure);
            // With the same host and port an open connection survives and Exchange reuses it.
            // Otherwise it is closed before the new address is set, since it leads to the old
            // server.
            if (!SameText(host, FClientSocket->Host()) || port != FClientSocket->Port()) {
                CloseSocket();
                FClientSocket->SetHost(host);
                FClientSocket->SetPort(port);
                FClientSocket->SetConnectTimeout(FConnectTimeout);
            }
        }
        SetAsynchronousMode(AAsync);
        ResetForOpen();
        // Headers, pieces and parts start afresh for each opened request; the cookie jar FCookies
        // is left alone and carries over.
        FRequestHeaders.Clear();
        FRequestPieces.clear();
        FRequestMIMEParts.Clear();
        ResetResponse();
    } catch (...) {
        // With the URL and protocol cleared, the next Open parses everything again and replaces
        // the socket, even if it is given the same URL.
        FMethod.clear();
        FURL.clear();
        FProtocol.clear();
        FPath.clear();
        FOpened = false;
        throw;
    }
    // This stands outside the try block, so an exception raised from here does not undo the
    // completed open.
    SetReadyState(1);
}

void TCVNHTTPRequest::SetRequestHeader(std::u16string_view AHeader, std::u16string_view AValue)
{
    CheckOpened();
    CheckNotExecuting();
    // Date, Host and Connection are set again by AddStandardHeaders when the head is built, and so
    // is User-Agent if one is configured.
    FRequestHeaders.SetValue(AHeader, AValue);
}

void TCVNHTTPRequest::AddStandardHeaders()
{
    FRequestHeaders.SetValue(u"Date", FormatHTTPDateMilliseconds(NowMilliseconds()));
    if (!FUserAgent.empty())
        FRequestHeaders.SetValue(u"User-Agent", FUserAgent);
    // The port belongs in Host whenever it is not the scheme's default (a server builds its own URLs from it).
    String host = FClientSocket->Host();
    // Port 8443 on a secure socket gives "name:8443"; port 443 leaves the bare name.
    if (FClientSocket->Port() != DefaultHTTPPort(FClientSocket->Secure()))
        host += u":" + IntToStr(FClientSocket->Port());
    FRequestHeaders.SetValue(u"Host", host);
    // Asks the server to leave the connection open, which is what lets the next exchange skip
    // connecting.
    FRequestHeaders.SetValue(u"Connection", u"Keep-Alive");
}

void TCVNHTTPRequest::SetContentHeaders(std::u16string_view AContentType, std::u16string_view AContentEncoding,
                                        std::u16string_view AContentDisposition, int64_t AContentLength)
{
    // Checked before any of them is set, so a refused value leaves the headers as they were.
    CheckHTTPHeaderValue(u"Content-Type", AContentType);
    CheckHTTPHeaderValue(u"Content-Encoding", AContentEncoding);
    CheckHTTPHeaderValue(u"Content-Disposition", AContentDisposition);
    // An empty argument does not remove a header: one that the caller set through SetRequestHeader
    // stays. Content-Length, in contrast, is set in every case, 0 included.
    if (!AContentType.empty())
        FRequestHeaders.SetValue(u"Content-Type", AContentType);
    if (!AContentEncoding.empty())
        FRequestHeaders.SetValue(u"Content-Encoding", AContentEncoding);
    if (!AContentDisposition.empty())
        FRequestHeaders.SetValue(u"Content-Disposition", AContentDisposition);
    FRequestHeaders.SetValue(u"Content-Length", IntToStr(AContentLength));
}

// Turns the headers into the first piece of the request. The headers must be final by now,
// Content-Length included, because the text is taken here and later changes do not reach it.
void TCVNHTTPRequest::BuildRequestHead()
{
    AddStandardHeaders();
    FRequestHeaders.CheckHeaders();
    // The cookies are chosen by host, path and security and go straight into the text. They are
    // not stored in FRequestHeaders, so a later request picks its own.
    String head = FMethod + u" " + FPath + u" HTTP/1.1\r\n" + FRequestHeaders.GetText() +
                  FCookies.GetCookieHeaderText(FClientSocket->Host(), FPath, FClientSocket->Secure()) + u"\r\n";
    // This drops earlier pieces, so the callers add the body after building the head. The pieces
    // are kept after sending, because Exchange may have to send them a second time.
    FRequestPieces.clear();
    FRequestPieces.push_back(TRequestPiece{StringToUTF8(head), nullptr});
}

void TCVNHTTPRequest::StartSend()
{
    CheckOpened();
    CheckNotExecuting();
}

void TCVNHTTPRequest::Send()
{
    StartSend();
    BuildRequestHead();
    Execute();
}

void TCVNHTTPRequest::Send(std::u16string_view AContent, std::u16string_view AContentType,
                           std::u16string_view AContentEncoding, std::u16string_view AContentDisposition)
{
    StartSend();
    // Converted first because Content-Length counts bytes, not characters: "é" is one character
    // but two bytes in UTF-8.
    AnsiString bytes = StringToUTF8(AContent);
    SetContentHeaders(AContentType, AContentEncoding, AContentDisposition, static_cast<int64_t>(bytes.size()));
    BuildRequestHead();
    FRequestPieces.push_back(TRequestPiece{std::move(bytes), nullptr});
    Execute();
}

void TCVNHTTPRequest::Send(TCVNStream* AContentStream, std::u16string_view AContentType,
                           std::u16string_view AContentEncoding, std::u16string_view AContentDisposition)
{
    StartSend();
    // A null stream sends a Content-Length of 0 and no body. Otherwise the piece holds just the
    // pointer, so in asynchronous mode the caller must keep the stream alive until the exchange
    // has ended.
    const int64_t size = AContentStream != nullptr ? AContentStream->Size() : 0;
    SetContentHeaders(AContentType, AContentEncoding, AContentDisposition, size);
    BuildRequestHead();
    if (AContentStream != nullptr)
        FRequestPieces.push_back(TRequestPiece{AnsiString(), AContentStream});
    Execute();
}

// Starts a multipart body, which AddToSend fills and EndSend sends. The content type and encoding
// are only remembered here and become headers in EndSend.
void TCVNHTTPRequest::BeginSend(std::u16string_view AContentType, std::u16string_view AContentEncoding)
{
    CheckOpened();
    CheckNotExecuting();
    CheckHTTPHeaderValue(u"Content-Type", AContentType);
    CheckHTTPHeaderValue(u"Content-Encoding", AContentEncoding);
    // Set after the checks, so a refused value does not begin a body.
    FSending = true;
    FRequestContentType = AContentType;
    FRequestContentEncoding = AContentEncoding;
    FRequestMIMEParts.Clear();
}

void TCVNHTTPRequest::AddToSend(std::u16string_view AContent, std::u16string_view AContentType,
                                std::u16string_view AContentDisposition)
{
    CheckOpened();
    CheckSending();
    // Both values are checked before the part is added, so a refused one leaves no unfinished part
    // in the list.
    CheckHTTPHeaderValue(u"Content-Type", AContentType);
    CheckHTTPHeaderValue(u"Content-Disposition", AContentDisposition);
    TCVNMIMEPart* part = FRequestMIMEParts.Add();
    part->SetHeaders(AContentType, u"", AContentDisposition);
    part->SetContent(AContent);
}

// Like the text form, but the part refers to the caller's stream. It is read when the request is
// written, so it must outlive the exchange.
void TCVNHTTPRequest::AddToSend(TCVNStream* AContentStream, std::u16string_view AContentType,
                                std::u16string_view AContentDisposition)
{
    CheckOpened();
    CheckSending();
    CheckHTTPHeaderValue(u"Content-Type", AContentType);
    CheckHTTPHeaderValue(u"Content-Disposition", AContentDisposition);
    TCVNMIMEPart* part = FRequestMIMEParts.Add();
    part->SetHeaders(AContentType, u"", AContentDisposition);
    part->SetContentStream(AContentStream);
}

void TCVNHTTPRequest::EndSend()
{
    CheckOpened();
    CheckSending();
    // The boundary is generated anew for each body. It goes bare into the Content-Type header,
    // while in the body it is preceded by two hyphens.
    const String boundary = GenerateRandom(15);
    const AnsiString delimiter = "--" + StringToUTF8(boundary);
    const String contentType =
        (FRequestContentType.empty() ? String(u"multipart/mixed") : FRequestContentType) + u"; boundary=" + boundary;

    // The body as it will be written, so that Content-Length is exactly its size. Strings always go as UTF-8.
    std::vector<TRequestPiece> body;
    int64_t length = 0;
    for (int i = 0; i < FRequestMIMEParts.Count(); ++i) {
        const TCVNMIMEPart* part = FRequestMIMEParts.MIMEParts(i);
        // The head is built after this loop, so a part with bad headers stops the request before
        // anything is sent.
        part->Headers().CheckHeaders();
        AnsiString opening = delimiter + "\r\n" + StringToUTF8(part->Headers().GetText()) + "\r\n";
        length += static_cast<int64_t>(opening.size());
        body.push_back(TRequestPiece{std::move(opening), nullptr});
        if (part->ContentStream() != nullptr && !part->OwnsContentStream()) {
            length += part->ContentStream()->Size();
            body.push_back(TRequestPiece{AnsiString(), part->ContentStream()});
            body.push_back(TRequestPiece{"\r\n", nullptr});
        } else {
            AnsiString content = StringToUTF8(part->Content()) + "\r\n";
            length += static_cast<int64_t>(content.size());
            body.push_back(TRequestPiece{std::move(content), nullptr});
        }
    }
    // The closing delimiter is the boundary line with two more hyphens, hence the 2. Without parts
    // there is no delimiter either, and the body is empty.
    if (!body.empty()) {
        body.push_back(TRequestPiece{delimiter + "--", nullptr});
        length += static_cast<int64_t>(delimiter.size()) + 2;
    }
    // The order matters: the content headers have to be set before the head is built, and the body
    // pieces may follow only afterwards, since building the head clears the list.
    SetContentHeaders(contentType, FRequestContentEncoding, u"", length);
    BuildRequestHead();
    for (TRequestPiece& piece : body)
        FRequestPieces.push_back(std::move(piece));
    Execute();
}

void TCVNHTTPRequest::ResetResponse()
{
    // This pair is what the owner sees while no status line has been read; ParseHead replaces
    // both.
    FStatus = 0;
    FStatusText = u"Request timed out";
    FResponseVersion.clear();
    FResponseVersionNumber = Currency();
    FResponseHeaders.Clear();
    FResponseContentType.clear();
    FRawResponseContent.clear();
    // Clearing alone would keep the buffer's capacity, so a large earlier answer would go on
    // holding its memory.
    FRawResponseContent.shrink_to_fit();
    FRawResponseContentLength = 0;
    FRawResponseContentReceived = 0;
    FResponseContent.clear();
    FResponseContentLength = 0;
    FResponseStream.reset();
    FResponseCookies.Clear();
    // Received bytes that have not been parsed yet are dropped as well. ReadResponse therefore
    // sets them aside when it resets the response after an interim answer.
    FInput.clear();
}

// ---- The exchange ---------------------------------------------------------------------------------------------------

void TCVNHTTPRequest::Exchange()
{
    FInput.clear();
    FReceivedAny = false;
    FKeepConnection = true;
    if (FAborted.load())
        return;
    // Must be read before SendAndRead, which opens the socket when it is closed. It tells a kept
    // connection, which may have gone stale, from a fresh one, whose failure is final.
    const bool reused = FClientSocket->Opened();
    try {
        try {
            SendAndRead();
        } catch (const ECVNSocketException&) {
            // A kept connection that the server closed while it was idle fails before any byte of the answer:
            // the request goes once more over a new connection.
            if (!reused || FReceivedAny || FAborted.load())
                throw;
            CloseSocket();
            ResetResponse();
            SendAndRead();
        }
    } catch (...) {
        // After a failure the state of the connection is unknown, so it is closed whatever the
        // cause.
        FKeepConnection = false;
        CloseSocket();
        if (FAborted.load())
            return; // the abort woke the socket: not an error
        throw;
    }
    // The readers leave by a plain return when ReceiveMore gives false, so an exchange that was
    // cut short can arrive here without an exception. The rest of its answer may still be on the
    // way, which rules out reuse.
    if (FAborted.load() || FError)
        FKeepConnection = false;
    // A timed-out answer is reset by Finish on the owning thread, which may be reading its headers meanwhile.
    FCompleted = !FAborted.load() && !FError;
    if (!FKeepConnection)
        CloseSocket();
}

void TCVNHTTPRequest::SendAndRead()
{
    // A connection kept from the previous exchange is used as it is.
    if (!FClientSocket->Opened())
        FClientSocket->Open();
    FClientSocket->BeginWrite();
    for (const TRequestPiece& piece : FRequestPieces) {
        if (piece.Stream != nullptr)
            FClientSocket->WriteStream(piece.Stream);
        else
            FClientSocket->Write(std::string_view(piece.Bytes));
    }
    FClientSocket->EndWrite();
    if (FAborted.load())
        return;
    ReportProgress(0, 0);
    ReadResponse();
}

bool TCVNHTTPRequest::ReceiveMore()
{
    if (!ReadInput(FTimeout))
        return false;
    // From the first received bytes on, Exchange no longer repeats the request, because the server
    // has evidently begun to answer it.
    FReceivedAny = true;
    return true;
}

void TCVNHTTPRequest::RaiseHeadersTooLarge()
{
    throw Exception(FormatMessageParams(u"Maximum response headers size %s exceeded", {IntToStr(MaxResponseHeadersSize)}));
}

void TCVNHTTPRequest::RaiseChunkTooLarge()
{
    throw Exception(FormatMessageParams(u"Maximum response chunk size %s exceeded", {IntToStr(MaxResponseChunkSize)}));
}

void TCVNHTTPRequest::ParseHead(std::string_view AHead)
{
    // The head arrives without its closing empty line. If it holds no line break at all, the whole
    // text is the status line and there are no headers.
    const size_t eol = AHead.find("\r\n");
    const std::string_view statusLine = AHead.substr(0, eol);
    const std::string_view rest = eol == std::string_view::npos ? std::string_view() : AHead.substr(eol + 2);

    FResponseHeaders.SetText(UTF8ToString(rest));
    FResponseContentType = FResponseHeaders.Values(u"Content-Type");

    // Cookies of the answer: a cookie without a Domain belongs to this host; one for a domain this host does not
    // lie in is refused, so no server can set cookies for another.
    FResponseCookies.Clear();
    const String host = FClientSocket->Host();
    for (int i = 0; i < FResponseHeaders.Count();) {
        if (!SameText(FResponseHeaders.Names(i), u"Set-Cookie")) {
            ++i;
            continue;
        }
        const String text = FResponseHeaders.ValueFromIndex(i);
        // The cookie lines are taken out, so GetAllResponseHeaders does not list them. Deletion
        // moves the next header to index i, which is why i advances only for other headers.
        FResponseHeaders.Delete(i);
        const size_t eq = text.find(u'=');
        // Without an equals sign the whole text becomes the name here, and the test below then
        // skips the line.
        const String name = TrimText(std::u16string_view(text).substr(0, eq));
        if (eq == String::npos || !IsValidHTTPCookieName(name))
            continue;
        TCVNHTTPCookie* cookie = FResponseCookies.Add(name);
        cookie->SetText(std::u16string_view(text).substr(eq + 1));
        std::u16string_view domain = cookie->Domain();
        // A leading dot is ignored: ".example.com" is compared as "example.com", which accepts the
        // host "shop.example.com" but not "other.com".
        if (!domain.empty() && domain[0] == u'.')
            domain.remove_prefix(1);
        if (domain.empty())
            cookie->SetDomain(host);
        else if (!IsDomainOrSubDomain(host, domain)) {
            FResponseCookies.Remove(name);
            continue;
        }
        if (HasNonPositiveMaxAge(text))
            cookie->SetExpires(1); // long past: the jar drops it
    }

    // "HTTP/1.1 200 OK": version, code, reason.
    const size_t firstBlank = statusLine.find(' ');
    const std::string_view version = statusLine.substr(0, firstBlank);
    FResponseVersion = UpperCase(ASCIIToString(version));
    FResponseVersionNumber = Currency();
    const size_t slash = FResponseVersion.find(u'/');
    // If there is no slash or no number after it, the version number keeps the default set just
    // above.
    if (slash != String::npos) {
        Currency number;
        if (TryParseCurrency(std::u16string_view(FResponseVersion).substr(slash + 1), number))
            FResponseVersionNumber = number;
    }
    std::string_view afterVersion =
        firstBlank == std::string_view::npos ? std::string_view() : statusLine.substr(firstBlank + 1);
    // Only the first blank after the version separates, so "404 Not Found" gives the code 404 and
    // the text "Not Found". A status line without a reason gives an empty text.
    const size_t secondBlank = afterVersion.find(' ');
    FStatus = ParseStatusCode(afterVersion.substr(0, secondBlank));
    FStatusText = secondBlank == std::string_view::npos ? String()
                                                        : TrimText(UTF8ToString(afterVersion.substr(secondBlank + 1)));
}

void TCVNHTTPRequest::ReadResponse()
{
    // The head; interim (1xx) answers before the final one are skipped.
    for (;;) {
        size_t searchFrom = 0;
        size_t headEnd;
        for (;;) {
            headEnd = FInput.find("\r\n\r\n", searchFrom);
            if (headEnd != AnsiString::npos) {
                if (headEnd > static_cast<size_t>(MaxResponseHeadersSize))
                    RaiseHeadersTooLarge();
                break;
            }
            // No terminator was found, so the earliest place where one could still begin is three
            // bytes before the end. Once that lies beyond the limit, the head is too large
            // whatever comes next.
            if (FInput.size() > static_cast<size_t>(MaxResponseHeadersSize) + 3)
                RaiseHeadersTooLarge();
            // The four-byte terminator may be split between two reads, so the next search steps
            // back three bytes: after 100 bytes without a match it starts at 97.
            searchFrom = FInput.size() > 3 ? FInput.size() - 3 : 0;
            if (!ReceiveMore())
                return;
        }
        ParseHead(std::string_view(FInput).substr(0, headEnd));
        // What remains is the beginning of the content, or the next head after an interim answer.
        FInput.erase(0, headEnd + 4);
        // Status 101 is treated as final: after it the connection changes protocol and no further
        // HTTP head follows.
        if (FStatus >= 100 && FStatus < 200 && FStatus != 101) {
            // ResetResponse clears FInput, which may already hold the final answer's head, so the
            // bytes are moved away and put back.
            AnsiString rest = std::move(FInput);
            ResetResponse();
            FInput = std::move(rest);
            continue;
        }
        break;
    }
    ReportReadyState(2);

    // Answers other than 200 always arrive as text.
    FReadType = (FStatus == 200 || FStatus == 0) ? FResponseType : hrText;
    // These answers end with their head even when they carry a Content-Length, so waiting for
    // content would last until the timeout.
    const bool noBody = FMethod == u"HEAD" || FStatus == 204 || FStatus == 304 || FStatus == 101;
    const String connection = FResponseHeaders.Values(u"Connection");
    // From HTTP/1.1 on a connection persists unless the server lists "close"; before that, it
    // persists only if the server lists "keep-alive".
    if (ListsToken(connection, u"close") ||
        (FResponseVersionNumber < Currency(11000) && !ListsToken(connection, u"keep-alive")))
        FKeepConnection = false;

    if (noBody) {
        // An empty stream is supplied, so a caller who asked for one does not get null. In this
        // branch that concerns HEAD, since 101, 204 and 304 are read as text.
        if (FReadType == hrStream)
            FResponseStream = std::make_unique<TCVNMemoryStream>();
        if (!FInput.empty())
            FKeepConnection = false;
    } else if (ListsToken(FResponseHeaders.Values(u"Transfer-Encoding"), u"chunked")) {
        // Chunked framing is tested first and so wins over a Content-Length sent with it, as
        // HTTP/1.1 demands.
        ReadChunkedContent();
    } else if (FResponseHeaders.IndexOfName(u"Content-Length") >= 0) {
        int64_t length = ParseContentLength(FResponseHeaders.Values(u"Content-Length"));
        if (length < 0) {
            // The end of this answer cannot be told: nothing more is read and the connection is not reused.
            length = 0;
            FKeepConnection = false;
        }
        ReadContent(length);
    } else {
        ReadToClose();
    }
    if (FAborted.load() || FError)
        return;

    if (!noBody && ListsToken(FResponseHeaders.Values(u"Content-Encoding"), u"deflate"))
        InflateContent();

    if (FReadType == hrText) {
        // The raw bytes are decoded only now, when they are complete, because a character may be
        // split between two reads.
        const bool utf8 = IsTextContentType(FResponseContentType) ||
                          SameText(ExtractHeaderParameter(u"charset", FResponseContentType), u"utf-8");
        FResponseContent = utf8 ? UTF8ToString(FRawResponseContent) : AnsiToString(FRawResponseContent);
        // Counts UTF-16 units, not bytes: "é" received as two bytes of UTF-8 adds one.
        FResponseContentLength = static_cast<int64_t>(FResponseContent.size());
    }
}

void TCVNHTTPRequest::AppendContent(const char* AData, size_t ACount)
{
    if (ACount == 0)
        return;
    if (FReadType == hrText) {
        // Text is held in memory: no more than the caller allows.
        if (static_cast<int64_t>(FRawResponseContent.size() + ACount) > FResponseCacheSize)
            throw Exception(
                FormatMessageParams(u"Maximum response content size %s exceeded", {IntToStr(FResponseCacheSize)}));
        FRawResponseContent.append(AData, ACount);
    } else {
        // The stream was created by the reader that calls this; it moves to a file by itself when
        // it outgrows the cache size.
        FResponseStream->WriteBuffer(AData, static_cast<int64_t>(ACount));
    }
    // Counts content bytes without chunk framing and before inflation.
    FRawResponseContentReceived += static_cast<int64_t>(ACount);
}

void TCVNHTTPRequest::ReadContent(int64_t AContentLength)
{
    FRawResponseContentLength = AContentLength;
    if (FReadType == hrStream)
        FResponseStream = std::make_unique<TCVNSpillStream>(FResponseCacheSize);
    // There is nothing to wait for, so state 3 is skipped. The stream already exists by now and is
    // simply empty.
    if (AContentLength <= 0) {
        if (!FInput.empty())
            FKeepConnection = false;
        return;
    }
    // An announced size that cannot fit is refused before the content is read, rather than after
    // the limit has been filled.
    if (FReadType == hrText && AContentLength > FResponseCacheSize)
        throw Exception(FormatMessageParams(u"Maximum response content size %s exceeded", {IntToStr(FResponseCacheSize)}));
    ReportReadyState(3);
    for (;;) {
        // Limits the take to what is still due: with a length of 10, 6 received and 8 bytes
        // buffered, 4 are taken and 4 stay in FInput. The first pass uses the bytes that came with
        // the head.
        const size_t take =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(FInput.size()),
                                                  AContentLength - FRawResponseContentReceived));
        AppendContent(FInput.data(), take);
        FInput.erase(0, take);
        ReportProgress(FRawResponseContentReceived, AContentLength);
        if (FRawResponseContentReceived >= AContentLength)
            break;
        if (!ReceiveMore())
            return;
    }
    // Bytes beyond the announced length: the connection is out of step and is not reused.
    if (!FInput.empty())
        FKeepConnection = false;
    // Writing left the position at the end, so the stream is rewound for the caller.
    if (FResponseStream != nullptr)
        FResponseStream->SetPosition(0);
}

void TCVNHTTPRequest::ReadToClose()
{
    // The server marks the end of this content by closing, so there is no connection left to keep.
    FKeepConnection = false;
    if (FReadType == hrStream)
        FResponseStream = std::make_unique<TCVNSpillStream>(FResponseCacheSize);
    ReportReadyState(3);
    for (;;) {
        AppendContent(FInput.data(), FInput.size());
        FInput.clear();
        FRawResponseContentLength = FRawResponseContentReceived;
        // The 0 stands for a total that is not known, since no length was announced.
        ReportProgress(FRawResponseContentReceived, 0);
        try {
            if (!ReceiveMore())
                return;
        } catch (const ECVNSocketException& e) {
            // An abort or a different socket error does not mark the end of the content, so it is
            // passed on instead of presenting the partial content as complete.
            if (FAborted.load() || !IsConnectionEnd(e))
                throw;
            break; // the end of the connection is the end of the content
        }
    }
    if (FResponseStream != nullptr)
        FResponseStream->SetPosition(0);
}

// Takes one line without its CR LF from FInput, receiving more as needed. It serves size lines,
// trailer fields and the line end after a chunk; false means that receiving stopped early.
bool TCVNHTTPRequest::ReadChunkLine(AnsiString& ALine)
{
    size_t searchFrom = 0;
    for (;;) {
        const size_t eol = FInput.find("\r\n", searchFrom);
        if (eol != AnsiString::npos) {
            ALine.assign(FInput, 0, eol);
            FInput.erase(0, eol + 2);
            return true;
        }
        // Bounds how much is buffered while no line end turns up.
        if (FInput.size() > static_cast<size_t>(MaxResponseChunkSize))
            RaiseChunkTooLarge();
        // The last byte may be a CR whose LF is still to come, so the next search includes it.
        searchFrom = FInput.empty() ? 0 : FInput.size() - 1;
        if (!ReceiveMore())
            return false;
    }
}

bool TCVNHTTPRequest::ReadChunkData(int64_t ACount)
{
    while (ACount > 0) {
        // Buffered bytes go first, and more are received only when they run out. For 10 bytes with
        // 4 buffered, 4 are appended and the loop goes on with 6.
        if (FInput.empty() && !ReceiveMore())
            return false;
        const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(FInput.size()), ACount));
        AppendContent(FInput.data(), take);
        FInput.erase(0, take);
        ACount -= static_cast<int64_t>(take);
    }
    return true;
}

void TCVNHTTPRequest::ReadChunkedContent()
{
    if (FReadType == hrStream)
        FResponseStream = std::make_unique<TCVNSpillStream>(FResponseCacheSize);
    ReportReadyState(3);
    AnsiString line;
    for (;;) {
        // For "4", "Wiki", "0" and an empty line, the first pass reads the size 4, the four bytes
        // and their line end; the second reads the size 0 and the closing empty line, then leaves
        // the loop.
        if (!ReadChunkLine(line))
            return;
        const int64_t size = ParseChunkSize(line, MaxResponseChunkSize);
        if (size < 0)
            throw Exception(u"Invalid chunk size in the response content");
        // ParseChunkSize reports an oversized chunk as the limit plus one, so this test catches it
        // without overflow.
        if (size > MaxResponseChunkSize)
            RaiseChunkTooLarge();
        if (size == 0) {
            // Trailer fields up to the empty line; they are not kept.
            do {
                // The trailer has to be read to its end, or its bytes would remain in front of the
                // next answer on this connection.
                if (!ReadChunkLine(line))
                    return;
            } while (!line.empty());
            break;
        }
        if (!ReadChunkData(size))
            return;
        if (!ReadChunkLine(line))
            return;
        // Chunk data is followed directly by a line end. Anything else means that the size did not
        // match the data, and the framing is lost.
        if (!line.empty())
            throw Exception(u"Invalid chunk size in the response content");
        // The total is unknown until the last chunk, so the length follows what has been received.
        FRawResponseContentLength = FRawResponseContentReceived;
        ReportProgress(FRawResponseContentReceived, FRawResponseContentLength);
    }
    // Bytes after the final empty line belong to no request, so the connection is given up.
    if (!FInput.empty())
        FKeepConnection = false;
    if (FResponseStream != nullptr)
        FResponseStream->SetPosition(0);
}

void TCVNHTTPRequest::InflateContent()
{
    // Answers other than 200 are read as text, so a deflated one ends here too, even when the
    // caller chose a stream.
    if (FReadType != hrStream)
        throw Exception(u"The response type for the request must be set to a stream for deflated content");
    // The inflated bytes may be far more than the compressed ones: they spill to a file beyond the cache size.
    auto inflated = std::make_unique<TCVNSpillStream>(FResponseCacheSize);
    // Decompression starts at the current position, so it is set to the beginning first.
    FResponseStream->SetPosition(0);
    FResponseStream->Decompress(*inflated, cfZlib);
    inflated->SetPosition(0);
    // The compressed stream is freed only now, after it has been read completely. The received
    // byte count goes on showing the compressed size.
    FResponseStream = std::move(inflated);
}

// ---- The end of an exchange, on the owning thread -------------------------------------------------------------------

void TCVNHTTPRequest::ExchangeEnded()
{
    // The exchange collects cookies in FResponseCookies only; they enter the jar here, on the
    // owning thread, which is also where request heads read it. No lock is needed between the two.
    FCookies.Merge(FResponseCookies);
}

void TCVNHTTPRequest::RaiseExchangeError(const String& AMessage)
{
    // Gives the owner one exception type for a failed exchange, whatever was thrown while it ran.
    throw ECVNHTTPRequestException(AMessage);
}
