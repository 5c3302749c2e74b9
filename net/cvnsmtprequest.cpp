// The outgoing SMTP client: opening a connection, composing the message, and the exchange of commands and replies
// with STARTTLS and AUTH PLAIN and the transparency of the data (the worker thread is TCVNClientExchange's).
#include "net/cvnsmtprequest.h"

#include <unistd.h>

#include <algorithm>

#include "foundation/cvncrypto.h"
#include "foundation/cvntime.h"
#include "net/cvnhttpcommon.h"

namespace {

// Text that goes into a command line: no CR, LF or NUL.
bool IsValidCommandText(std::u16string_view AText)
{
    // The count of 3 is given because the literal holds a NUL; without it the search set would end
    // after CR LF.
    return AText.find_first_of(u"\r\n\0", 0, 3) == std::u16string_view::npos;
}

// Base64 in lines of 76 characters separated by CR LF (mail lines are limited in length).
AnsiString Base64Lines(std::string_view ABytes)
{
    const AnsiString encoded = StringToUTF8(Base64EncodeBytes(ABytes.data(), ABytes.size()));
    AnsiString lines;
    // 100 input bytes give 136 characters, sent as lines of 76 and 60 with one CR LF, 138 in all;
    // 136 + 2 + 2 = 140 are reserved.
    lines.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (size_t i = 0; i < encoded.size(); i += 76) {
        if (i > 0)
            lines += "\r\n";
        lines.append(encoded, i, 76);
    }
    return lines;
}

// Reads from the start whatever the current position is, then puts that position back, so a stream
// lent by the caller is left where it stood.
AnsiString ReadWholeStream(TCVNStream& AStream)
{
    const int64_t position = AStream.Position();
    AStream.SetPosition(0);
    AnsiString bytes(static_cast<size_t>(AStream.Size()), '\0');
    AStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    AStream.SetPosition(position);
    return bytes;
}

// The code at the start of a reply line: digits before the first blank or hyphen; 0 when there are none.
int32_t ReplyCode(std::string_view ALine)
{
    // Without a separator the end is npos and the whole line is taken as the code, so "250", "250
    // OK" and "250-SIZE" all give 250.
    const size_t end = ALine.find_first_of(" -");
    const std::string_view code = ALine.substr(0, end);
    // Nine digits at most keep the value at 999999999 or below, which fits an int32_t.
    if (code.empty() || code.size() > 9)
        return 0;
    int32_t value = 0;
    for (char c : code) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

String LocalMachineHostName()
{
    // The buffer is zeroed and one longer than the size passed on, so the name stays terminated
    // even when the system cuts it off.
    char name[257] = {};
    if (::gethostname(name, 256) != 0 || name[0] == '\0')
        return u"localhost";
    return UTF8ToString(name);
}

// ---- Request: set-up ------------------------------------------------------------------------------------------------

TCVNSMTPRequest::TCVNSMTPRequest()
    : TCVNClientExchange(std::make_unique<TCVNSMTPRequestMessagePool>(), 7), FClientHost(LocalMachineHostName())
{
    FStatusText = u"Request timed out";
}

TCVNSMTPRequest::~TCVNSMTPRequest()
{
    // Called here because this class's members and its Exchange override still exist; by the time
    // the base destructor runs, both are gone.
    ShutDown();
}

// Refused during an exchange, since ReadReply passes FRequestTimeout to every ReadInput call. The
// connect timeout is handed to the socket in Open.
void TCVNSMTPRequest::SetTimeouts(int32_t AConnectTimeout, int32_t ARequestTimeout)
{
    CheckNotExecuting();
    ChangeConnectTimeout(AConnectTimeout);
    FRequestTimeout = ARequestTimeout;
}

String TCVNSMTPRequest::Transcript() const
{
    return JoinStrings(FTranscript, u"\r\n");
}

// ---- Request: open and compose --------------------------------------------------------------------------------------

void TCVNSMTPRequest::Open(std::u16string_view AHostName, int32_t APort, int32_t ASecurity,
                           std::u16string_view AClientHost, std::u16string_view AUserName,
                           std::u16string_view APassword, bool AAsync)
{
    // The arguments are checked before anything is touched, so a refused call leaves a running
    // exchange and the composed message as they were.
    if (AHostName.empty())
        throw Exception(u"The request host must be specified");
    if (ASecurity < 0 || ASecurity > 2)
        throw Exception(FormatMessageParams(u"Invalid security level %s", {IntToStr(ASecurity)}));
    if (!IsValidCommandText(AClientHost))
        throw Exception(u"Invalid client host name");
    // Open may interrupt an exchange, unlike SetHeader or Send; it has to end first because the
    // fields it works with are replaced below.
    AbortRunningExchange();
    try {
        // The level asked for is the level used: a connection never falls back to less security than requested.
        FSecurityLevel = ASecurity;
        // Level 1 starts on a plain socket too; Exchange upgrades it after STARTTLS.
        const bool secure = FSecurityLevel == 2;
        // A socket of the other kind (or one that STARTTLS turned secure) is made anew.
        if (FClientSocket != nullptr && FClientSocket->Secure() != secure)
            FClientSocket.reset();
        if (FClientSocket == nullptr)
            FClientSocket = NewClientSocket(secure);
        // This callback is how an abort reaches the socket while it is busy: the socket asks, and
        // gets the current value of FAborted.
        FClientSocket->SetOnProgress([this](int64_t, int64_t, bool& AAborted) { AAborted = FAborted.load(); });
        CloseSocket();
        if (!SameText(AHostName, FClientSocket->Host()) || APort != FClientSocket->Port()) {
            FClientSocket->SetHost(String(AHostName));
            FClientSocket->SetPort(APort);
        }
        FClientSocket->SetConnectTimeout(FConnectTimeout);
        SetAsynchronousMode(AAsync);
        FClientHost = AClientHost.empty() ? LocalMachineHostName() : String(AClientHost);
        FUserName = AUserName;
        FPassword = APassword;

        // From here everything of the previous message is dropped, so sender, recipients and
        // headers must be set after Open, not before it.
        ResetForOpen();
        FSender.clear();
        FRecipients.clear();
        FHeaders.Clear();
        FContentType.clear();
        FContentBoundaryString.clear();
        FContent.clear();
        FContentStream = nullptr;
        FContentFileName.clear();
        FMIMEParts.Clear();
        FPartBodies.clear();
        FTranscript.clear();
        FStatus = 0;
        FStatusText = u"Request timed out";

        // Only the connection is made here. The server's greeting stays unread until Exchange
        // starts.
        FClientSocket->Open();
    } catch (...) {
        // A failed connection must not count as opened, and the credentials are not kept for it.
        // The caller gets the original exception.
        FOpened = false;
        FUserName.clear();
        FPassword.clear();
        throw;
    }
    // Going back to 0 first makes the step to 1 a real change, whatever state the previous message
    // ended in.
    FReadyState = 0;
    SetReadyState(1);
}

void TCVNSMTPRequest::SetSender(std::u16string_view ASender)
{
    // A line break in the address would end the MAIL FROM line early and start a second command.
    if (!IsValidCommandText(ASender))
        throw Exception(u"Invalid sender address");
    FSender = ASender;
}

void TCVNSMTPRequest::AddRecipient(std::u16string_view ARecipient)
{
    if (!IsValidCommandText(ARecipient))
        throw Exception(u"Invalid recipient address");
    // Recipients are kept in the order given, duplicates included, and each one gets its own RCPT
    // TO command.
    FRecipients.emplace_back(ARecipient);
}

void TCVNSMTPRequest::SetHeader(std::u16string_view AHeader, std::u16string_view AValue)
{
    CheckOpened();
    CheckNotExecuting();
    FHeaders.SetValue(AHeader, AValue);
}

void TCVNSMTPRequest::AddStandardHeaders()
{
    // Runs when the message is sent, after the caller's SetHeader calls, so a Date or MIME-Version
    // set earlier gives way to these values.
    FHeaders.SetValue(u"Date", FormatHTTPDateMilliseconds(NowMilliseconds()));
    FHeaders.SetValue(u"MIME-Version", u"1.0");
}

void TCVNSMTPRequest::Send(std::u16string_view AContent, std::u16string_view AContentType,
                           std::u16string_view AContentEncoding, std::u16string_view AContentDisposition)
{
    CheckOpened();
    CheckNotExecuting();
    // All three values are checked before the first header is set, so a refused one leaves
    // FHeaders unchanged.
    CheckHTTPHeaderValue(u"Content-Type", AContentType);
    CheckHTTPHeaderValue(u"Content-Transfer-Encoding", AContentEncoding);
    CheckHTTPHeaderValue(u"Content-Disposition", AContentDisposition);
    AddStandardHeaders();
    if (!AContentType.empty())
        FHeaders.SetValue(u"Content-Type", AContentType);
    if (!AContentEncoding.empty())
        FHeaders.SetValue(u"Content-Transfer-Encoding", AContentEncoding);
    if (!AContentDisposition.empty())
        FHeaders.SetValue(u"Content-Disposition", AContentDisposition);
    FHeaders.SetValue(u"Content-Length", IntToStr(UTF8ByteCount(AContent)));
    FContentType.clear();
    FContentBoundaryString.clear();
    if (SameText(AContentEncoding, u"quoted-printable"))
        FContent = QuotedPrintableEncode(AContent);
    else if (SameText(AContentEncoding, u"base64"))
        FContent = UTF8ToString(Base64Lines(StringToUTF8(AContent)));
    else
        FContent = AContent;
    FContentStream = nullptr;
    FContentFileName.clear();
    FMIMEParts.Clear();
    FPartBodies.clear();
    // The total for progress reports: headers, the blank line's 2 bytes and the encoded content.
    // It leaves out doubled dots and the final "." line, just as FDataSent does.
    FMessageSize = UTF8ByteCount(FHeaders.GetText()) + 2 + UTF8ByteCount(FContent);
    FSending = true;
    // Execute comes last because the exchange, possibly on the worker thread, reads the fields
    // prepared above.
    FExchangeState = FReadyState;
    Execute();
}

// Only opens the composing phase that AddToSend and EndSend insist on. The content type is kept
// aside, as the boundary it needs is not made until EndSend.
void TCVNSMTPRequest::BeginSend(std::u16string_view AContentType)
{
    CheckOpened();
    CheckNotExecuting();
    CheckHTTPHeaderValue(u"Content-Type", AContentType);
    FSending = true;
    FContentType = AContentType;
    FContentBoundaryString.clear();
    FContent.clear();
    FContentStream = nullptr;
    FContentFileName.clear();
    FMIMEParts.Clear();
    FPartBodies.clear();
}

void TCVNSMTPRequest::AddToSend(std::u16string_view AContent, std::u16string_view AContentType,
                                std::u16string_view AContentEncoding, std::u16string_view AContentDisposition)
{
    CheckOpened();
    CheckSending();
    CheckHTTPHeaderValue(u"Content-Type", AContentType);
    CheckHTTPHeaderValue(u"Content-Transfer-Encoding", AContentEncoding);
    CheckHTTPHeaderValue(u"Content-Disposition", AContentDisposition);
    TCVNMIMEPart* part = FMIMEParts.Add();
    part->SetHeaders(AContentType, AContentEncoding, AContentDisposition);
    part->SetContent(AContent);
}

// A stream that the part does not own and that needs no encoding is read only while the data is
// being sent, so it must stay alive until the exchange has ended.
void TCVNSMTPRequest::AddToSend(TCVNStream* AContentStream, std::u16string_view AContentType,
                                std::u16string_view AContentEncoding, std::u16string_view AContentDisposition)
{
    CheckOpened();
    CheckSending();
    CheckHTTPHeaderValue(u"Content-Type", AContentType);
    CheckHTTPHeaderValue(u"Content-Transfer-Encoding", AContentEncoding);
    CheckHTTPHeaderValue(u"Content-Disposition", AContentDisposition);
    TCVNMIMEPart* part = FMIMEParts.Add();
    part->SetHeaders(AContentType, AContentEncoding, AContentDisposition);
    part->SetContentStream(AContentStream);
}

void TCVNSMTPRequest::EndSend()
{
    CheckOpened();
    CheckSending();
    AddStandardHeaders();
    const String boundary = GenerateRandom(15);
    // The field holds the delimiter with its leading "--", while the header parameter names the
    // bare boundary: "abc" gives "--abc" between parts and "--abc--" at the end. A non-empty value
    // also tells SendMessageData that the message is multipart.
    FContentBoundaryString = u"--" + boundary;
    const String contentType =
        (FContentType.empty() ? String(u"multipart/mixed") : FContentType) + u"; boundary=" + boundary;

    // Each part as it will go out: a declared quoted-printable or base64 transfer encoding is applied, whether the
    // part is a string or a stream, so that the receiver can decode what the header announces.
    FPartBodies.clear();
    int64_t length = 0;
    const AnsiString delimiter = StringToUTF8(FContentBoundaryString);
    for (int i = 0; i < FMIMEParts.Count(); ++i) {
        const TCVNMIMEPart* part = FMIMEParts.MIMEParts(i);
        // Bad part headers are found here, before any command has been sent to the server.
        part->Headers().CheckHeaders();
        TPartBody body;
        body.Head = StringToUTF8(part->Headers().GetText());
        const String encoding = part->ContentTransferEncoding();
        const bool borrowed = part->ContentStream() != nullptr && !part->OwnsContentStream();
        if (SameText(encoding, u"quoted-printable")) {
            // The temporary string from ReadWholeStream lives until the end of the full
            // expression, so the pointer from data() stays valid while the bytes are encoded.
            body.Bytes = borrowed ? StringToAnsi(QuotedPrintableEncodeBytes(ReadWholeStream(*part->ContentStream()).data(),
                                                                           part->ContentStream()->Size()))
                                  : StringToAnsi(QuotedPrintableEncode(part->Content()));
        } else if (SameText(encoding, u"base64")) {
            body.Bytes = Base64Lines(borrowed ? ReadWholeStream(*part->ContentStream()) : part->RawContent());
        } else if (borrowed) {
            // Not loaded into memory: SendMessageData reads it in chunks.
            body.Stream = part->ContentStream();
        } else {
            body.Bytes = part->RawContent();
        }
        // This must mirror what SendMessageData writes for a part. With a delimiter of 10 bytes, a
        // head of 40 and a body of 100 it is 10 + 2 + 40 + 2 + 100 + 2 = 156; the closing
        // delimiter below adds 12, giving 168 for a single part.
        length += static_cast<int64_t>(delimiter.size()) + 2 + static_cast<int64_t>(body.Head.size()) + 2 +
                  (body.Stream != nullptr ? body.Stream->Size() : static_cast<int64_t>(body.Bytes.size())) + 2;
        FPartBodies.push_back(std::move(body));
    }
    // Without parts no closing delimiter is written, so none is counted.
    if (!FPartBodies.empty())
        length += static_cast<int64_t>(delimiter.size()) + 2;
    FHeaders.SetValue(u"Content-Type", contentType);
    FHeaders.SetValue(u"Content-Length", IntToStr(length));
    FMessageSize = UTF8ByteCount(FHeaders.GetText()) + 2 + length;
    FExchangeState = FReadyState;
    Execute();
}

// ---- The exchange ---------------------------------------------------------------------------------------------------

void TCVNSMTPRequest::NextState(int32_t AState)
{
    FExchangeState = AState;
    ReportReadyState(AState);
}

void TCVNSMTPRequest::RaiseResponseTooLarge()
{
    throw Exception(FormatMessageParams(u"Maximum response size %s exceeded", {IntToStr(MaxResponseSize)}));
}

// Gathers reply lines until one has no hyphen after its code. "250-SIZE" followed by "250 OK"
// gives status 250 and the texts "SIZE" and "OK" on two lines.
bool TCVNSMTPRequest::ReadReply(std::initializer_list<int32_t> AExpected)
{
    String text;
    // Counts the whole reply with its line ends, so the limit holds for many continuation lines as
    // well as for one long line.
    size_t used = 0;
    for (;;) {
        const size_t eol = FInput.find("\r\n");
        if (eol == AnsiString::npos) {
            // The unfinished line counts too, otherwise a line that never ends could grow FInput
            // without limit.
            if (used + FInput.size() > static_cast<size_t>(MaxResponseSize))
                RaiseResponseTooLarge();
            if (!ReadInput(FRequestTimeout))
                return false;
            continue;
        }
        const AnsiString line = FInput.substr(0, eol);
        // Bytes after this line stay in FInput for the next round or the next reply.
        FInput.erase(0, eol + 2);
        used += eol + 2;
        if (used > static_cast<size_t>(MaxResponseSize))
            RaiseResponseTooLarge();
        FTranscript.push_back(UTF8ToString(line));
        const bool more = line.size() >= 4 && line[3] == '-';
        // A bare "250" has no text; the length test keeps substr from starting beyond the end of a
        // shorter line.
        AppendDelimited(UTF8ToString(line.size() > 4 ? std::string_view(line).substr(4) : std::string_view()), text,
                        u"\r\n");
        if (!more) {
            FStatus = ReplyCode(line);
            FStatusText = text;
            break;
        }
    }
    if (std::find(AExpected.begin(), AExpected.end(), FStatus) != AExpected.end())
        return true;
    FError = true; // an unexpected reply ends the exchange; Status and StatusText hold it
    return false;
}

bool TCVNSMTPRequest::Command(std::u16string_view ALine, std::initializer_list<int32_t> AExpected,
                              std::u16string_view AShown)
{
    if (FAborted.load())
        return false;
    // If no reply arrives, these values remain and describe the failure; a reply overwrites both.
    FStatus = 0;
    FStatusText = u"Request timed out";
    FClientSocket->BeginWrite();
    // The line end is added here, so ALine has to be a single line; Open, SetSender and
    // AddRecipient check the texts that callers supply for it.
    FClientSocket->Write(StringToUTF8(ALine) + "\r\n");
    FClientSocket->EndWrite();
    FTranscript.emplace_back(AShown.empty() ? ALine : AShown);
    return ReadReply(AExpected);
}

// Line state is kept in FPendingCR and FAtLineStart between calls, so the way the data is cut into
// chunks does not matter: "a\r" and then "\n.b" go out as "a" and "\r\n..b".
void TCVNSMTPRequest::SendData(std::string_view ABytes)
{
    if (ABytes.empty() || FAborted.load())
        return;
    // Line ends become CR LF and a "." that starts a line is doubled, so that only the final "." line ends the data.
    AnsiString out;
    // Leaves some room for added bytes; the string still grows if the data needs more.
    out.reserve(ABytes.size() + ABytes.size() / 32 + 4);
    for (const char c : ABytes) {
        // The CR held back is settled now. A following LF belongs to the same line end and is
        // skipped; any other byte shows the CR stood alone, and is then handled as usual.
        if (FPendingCR) {
            FPendingCR = false;
            out += "\r\n";
            FAtLineStart = true;
            if (c == '\n')
                continue;
        }
        if (c == '\r') {
            FPendingCR = true;
            continue;
        }
        if (c == '\n') {
            out += "\r\n";
            FAtLineStart = true;
            continue;
        }
        if (FAtLineStart && c == '.')
            out += '.';
        out += c;
        FAtLineStart = false;
    }
    FClientSocket->BeginWrite();
    FClientSocket->Write(std::string_view(out));
    FClientSocket->EndWrite();
    // Source bytes are counted, not those of the converted text, so that the sum runs towards
    // FMessageSize.
    FDataSent += static_cast<int64_t>(ABytes.size());
    ReportProgress(FDataSent, FMessageSize);
}

// Ends the data with a "." on its own line, without adding an empty line before it: after "Bye" it
// sends "\r\n.\r\n", after text that already ended its line just ".\r\n".
void TCVNSMTPRequest::FinishData()
{
    AnsiString end;
    if (FPendingCR) {
        FPendingCR = false;
        end += "\r\n";
        FAtLineStart = true;
    }
    if (!FAtLineStart)
        end += "\r\n";
    end += ".\r\n";
    FClientSocket->BeginWrite();
    FClientSocket->Write(std::string_view(end));
    FClientSocket->EndWrite();
}

void TCVNSMTPRequest::SendMessageData()
{
    // The data begins at a line start, so a "." as its very first byte is doubled as well.
    FAtLineStart = true;
    FPendingCR = false;
    FDataSent = 0;
    SendData(StringToUTF8(FHeaders.GetText() + u"\r\n"));
    if (FContentBoundaryString.empty()) {
        SendData(StringToUTF8(FContent));
    } else {
        const AnsiString delimiter = StringToUTF8(FContentBoundaryString);
        for (const TPartBody& body : FPartBodies) {
            SendData(delimiter + "\r\n" + body.Head + "\r\n");
            if (body.Stream != nullptr) {
                // EndSend counted the full size of the stream, so it is sent from its beginning.
                body.Stream->SetPosition(0);
                AnsiString chunk(static_cast<size_t>(TCVNStream::ChunkSize), '\0');
                for (;;) {
                    const int64_t got = body.Stream->Read(chunk.data(), TCVNStream::ChunkSize);
                    if (got <= 0)
                        break;
                    SendData(std::string_view(chunk.data(), static_cast<size_t>(got)));
                    if (FAborted.load())
                        return;
                }
            } else {
                SendData(body.Bytes);
            }
            // Puts the next delimiter on a line of its own even when the body does not end with a
            // line break.
            SendData("\r\n");
        }
        if (!FPartBodies.empty())
            SendData(delimiter + "--");
    }
    // An aborted message never gets its final "." line, so the server cannot take the part already
    // sent for a complete message.
    if (!FAborted.load())
        FinishData();
}

void TCVNSMTPRequest::Exchange()
{
    // Input left from an earlier connection must not be read as this server's greeting.
    FInput.clear();
    try {
        // The greeting, then EHLO.
        if (!ReadReply({220}) || !Command(u"EHLO " + FClientHost, {250}))
            return;
        if (FSecurityLevel == 1) {
            NextState(2);
            // Any other code ends the exchange here, before credentials, sender or data are sent,
            // so a refused STARTTLS never leads to sending them in the clear.
            if (!Command(u"STARTTLS", {220}))
                return;
            // Nothing that arrived in the clear may be taken for a reply over TLS.
            FInput.clear();
            FClientSocket->UpgradeToSecure();
            // Set again after the upgrade, so that an abort still gets through during the rest of
            // the exchange.
            FClientSocket->SetOnProgress([this](int64_t, int64_t, bool& AAborted) { AAborted = FAborted.load(); });
            // The server forgets what it said before TLS: greet it again.
            if (!Command(u"EHLO " + FClientHost, {250}))
                return;
        }
        // Without a user name, authentication and state 3 are skipped.
        if (!FUserName.empty()) {
            NextState(3);
            String credentials;
            // PLAIN takes an authorization identity, the user and the password, separated by NUL.
            // The first is left empty, so user "ann" with password "pw" becomes NUL, "ann", NUL,
            // "pw". The NULs are added as single characters because a string literal would end at
            // them.
            credentials += u'\0';
            credentials += FUserName;
            credentials += u'\0';
            credentials += FPassword;
            if (!Command(u"AUTH PLAIN " + Base64EncodeText(credentials), {235}, u"AUTH PLAIN ********"))
                return;
        }
        NextState(4);
        if (!Command(u"MAIL FROM:<" + FSender + u">", {250}))
            return;
        NextState(5);
        // One refused recipient ends the exchange before DATA, so the message then goes to nobody.
        // 251 is accepted too: the server will forward for a user who is not local.
        for (const String& recipient : FRecipients)
            if (!Command(u"RCPT TO:<" + recipient + u">", {250, 251}))
                return;
        NextState(6);
        if (!Command(u"DATA", {354}))
            return;
        SendMessageData();
        // This reply answers the final "." line. After an abort that line was not sent, so there
        // is no answer to wait for.
        if (FAborted.load() || !ReadReply({250}))
            return;
        NextState(7);
        if (!Command(u"QUIT", {221}))
            return;
        // Reached only when every step got an expected reply; all the early returns leave it
        // unset.
        FCompleted = true;
    } catch (...) {
        if (FAborted.load())
            return; // the abort woke the socket: not an error
        throw;
    }
}

// ---- The end of an exchange, on the owning thread -------------------------------------------------------------------

void TCVNSMTPRequest::ExchangeEnded()
{
    // A further message therefore needs a new Open.
    CloseSocket();
}

void TCVNSMTPRequest::RaiseExchangeError(const String& AMessage)
{
    throw ECVNSMTPRequestException(AMessage);
}
