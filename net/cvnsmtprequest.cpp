// The outgoing SMTP client: opening a connection, composing the message, the exchange of commands and replies with
// STARTTLS and AUTH PLAIN, the transparency of the data, and the asynchronous worker with its window messages.
#include "net/cvnsmtprequest.h"

#include <unistd.h>

#include <algorithm>

#include "foundation/cvncrypto.h"
#include "foundation/cvntime.h"
#include "net/cvnhttprequest.h"

namespace {

constexpr uint32_t SMTP_WM_NOTIFY = 1;
constexpr uint32_t SMTP_WM_DONE = 2;
constexpr uint32_t SMTP_WM_FAILED = 3;
constexpr uint32_t SMTP_WM_ABORTED = 4;

constexpr uint32_t MSG_READY_STATE = 1;
constexpr uint32_t MSG_PROGRESS = 2;

// Text that goes into a command line: no CR, LF or NUL.
bool IsValidCommandText(std::u16string_view AText)
{
    return AText.find_first_of(u"\r\n\0", 0, 3) == std::u16string_view::npos;
}

// Base64 in lines of 76 characters separated by CR LF (mail lines are limited in length).
AnsiString Base64Lines(std::string_view ABytes)
{
    const AnsiString encoded = StringToUTF8(Base64EncodeBytes(ABytes.data(), ABytes.size()));
    AnsiString lines;
    lines.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (size_t i = 0; i < encoded.size(); i += 76) {
        if (i > 0)
            lines += "\r\n";
        lines.append(encoded, i, 76);
    }
    return lines;
}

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
    const size_t end = ALine.find_first_of(" -");
    const std::string_view code = ALine.substr(0, end);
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
    char name[257] = {};
    if (::gethostname(name, 256) != 0 || name[0] == '\0')
        return u"localhost";
    return UTF8ToString(name);
}

// ---- Worker thread --------------------------------------------------------------------------------------------------

TCVNSMTPRequestThread::TCVNSMTPRequestThread(TCVNSMTPRequest* ARequest) : TCVNAsyncThread(0u), FRequest(ARequest) {}

TCVNSMTPRequestThread::~TCVNSMTPRequestThread()
{
    StopThread();
}

void TCVNSMTPRequestThread::Process()
{
    FRequest->Exchange();
}

void TCVNSMTPRequestThread::DoComplete()
{
    TCVNAsyncThread::DoComplete();
    FRequest->FWindowHandle->Post(SMTP_WM_DONE, FRequest->FExchangeID.load());
    FRequest->FWaitEvent.Signal();
}

void TCVNSMTPRequestThread::DoAbort()
{
    TCVNAsyncThread::DoAbort();
    FRequest->FWindowHandle->Post(SMTP_WM_ABORTED, FRequest->FExchangeID.load());
    FRequest->FWaitEvent.Signal();
}

void TCVNSMTPRequestThread::DoError()
{
    TCVNAsyncThread::DoError();
    FRequest->FWindowHandle->Post(SMTP_WM_FAILED, FRequest->FExchangeID.load());
    FRequest->FWaitEvent.Signal();
}

// ---- Request: set-up ------------------------------------------------------------------------------------------------

TCVNSMTPRequest::TCVNSMTPRequest()
    : FMessagePool(std::make_unique<TCVNSMTPRequestMessagePool>()),
      FWindowHandle(std::make_unique<TCVNMessageWindow>(
          [this](uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload) {
              WindowProc(AMessage, AParam, std::move(APayload));
          })),
      FClientHost(LocalMachineHostName())
{
    FStatusText = u"Request timed out";
}

TCVNSMTPRequest::~TCVNSMTPRequest()
{
    if (FExecuting.load()) {
        FAborted.store(true);
        if (FClientSocket != nullptr)
            FClientSocket->SocketManager().Interrupt();
    }
    FThread.reset();
    FClientSocket.reset();
    FWindowHandle.reset();
}

void TCVNSMTPRequest::CheckOpened() const
{
    if (!FOpened)
        throw Exception(u"Cannot perform this operation before the request is opened");
}

void TCVNSMTPRequest::CheckNotExecuting() const
{
    if (FExecuting.load())
        throw Exception(u"Cannot perform this operation when the request is executing");
}

void TCVNSMTPRequest::CheckSending() const
{
    if (!FSending)
        throw Exception(u"Cannot perform this operation unless a send has been started for the request");
}

void TCVNSMTPRequest::SetClientCertificate(std::u16string_view AClientCertificate)
{
    CheckNotExecuting();
    String rest(AClientCertificate);
    String storeType;
    String storeName;
    ExtractToken(rest, u"\\", storeType);
    ExtractToken(rest, u"\\", storeName);
    const TCVNCertificateStoreType type = storeType.empty() ? stCurrentUser : StrToCertificateStoreType(storeType);
    const bool changed = type != FCertificateStoreType || !SameText(storeName, FCertificateStoreName) ||
                         !SameText(rest, FCertificateName);
    FCertificateStoreType = type;
    FCertificateStoreName = storeName;
    FCertificateName = rest;
    if (FClientSocket != nullptr && changed) {
        CloseSocket();
        FClientSocket->SetCertificateStoreType(FCertificateStoreType);
        FClientSocket->SetCertificateStoreName(FCertificateStoreName);
        FClientSocket->SetCertificateName(FCertificateName);
    }
}

void TCVNSMTPRequest::SetTimeouts(int32_t AConnectTimeout, int32_t ARequestTimeout)
{
    CheckNotExecuting();
    FConnectTimeout = AConnectTimeout;
    FRequestTimeout = ARequestTimeout;
    if (FClientSocket != nullptr && !FClientSocket->Opened())
        FClientSocket->SetConnectTimeout(AConnectTimeout);
}

String TCVNSMTPRequest::RemoteAddress() const
{
    if (FClientSocket == nullptr || !FClientSocket->Opened())
        return String();
    return FClientSocket->RemoteAddress();
}

String TCVNSMTPRequest::Transcript() const
{
    return JoinStrings(FTranscript, u"\r\n");
}

void TCVNSMTPRequest::DoReadyStateChange()
{
    if (FOnReadyStateChange)
        FOnReadyStateChange();
}

void TCVNSMTPRequest::DoProgress(int64_t ASent, int64_t ATotal)
{
    if (FOnProgress)
        FOnProgress(ASent, ATotal);
}

void TCVNSMTPRequest::DoError(const String& AErrorMsg)
{
    if (FOnError)
        FOnError(AErrorMsg);
}

void TCVNSMTPRequest::DoAbort()
{
    if (FOnAbort)
        FOnAbort();
}

void TCVNSMTPRequest::DoTimeout()
{
    if (FOnTimeout)
        FOnTimeout();
}

void TCVNSMTPRequest::SetReadyState(int32_t AValue)
{
    if (AValue == FReadyState)
        return;
    FReadyState = AValue;
    DoReadyStateChange();
}

void TCVNSMTPRequest::CloseSocket()
{
    if (FClientSocket == nullptr)
        return;
    try {
        FClientSocket->Close();
    } catch (...) {
        // Closing never fails the request.
    }
}

// ---- Request: open and compose --------------------------------------------------------------------------------------

void TCVNSMTPRequest::Open(std::u16string_view AHostName, int32_t APort, int32_t ASecurity,
                           std::u16string_view AClientHost, std::u16string_view AUserName,
                           std::u16string_view APassword, bool AAsync)
{
    if (AHostName.empty())
        throw Exception(u"The request host must be specified");
    if (ASecurity < 0 || ASecurity > 2)
        throw Exception(FormatMessageParams(u"Invalid security level %s", {IntToStr(ASecurity)}));
    if (!IsValidCommandText(AClientHost))
        throw Exception(u"Invalid client host name");
    if (FExecuting.load()) {
        if (!FAsynchronous.load())
            CheckNotExecuting();
        AbortAndWait();
    }
    try {
        // The level asked for is the level used: a connection never falls back to less security than requested.
        FSecurityLevel = ASecurity;
        const bool secure = FSecurityLevel == 2;
        // A socket of the other kind (or one that STARTTLS turned secure) is made anew.
        if (FClientSocket != nullptr && FClientSocket->Secure() != secure)
            FClientSocket.reset();
        if (FClientSocket == nullptr) {
            auto socket = std::make_unique<TCVNClientSocket>(secure);
            socket->SetCertificateStoreType(FCertificateStoreType);
            socket->SetCertificateStoreName(FCertificateStoreName);
            socket->SetCertificateName(FCertificateName);
            socket->SetConnectTimeout(FConnectTimeout);
            FClientSocket = std::move(socket);
        }
        FClientSocket->SetOnProgress([this](int64_t, int64_t, bool& AAborted) { AAborted = FAborted.load(); });
        CloseSocket();
        if (!SameText(AHostName, FClientSocket->Host()) || APort != FClientSocket->Port()) {
            FClientSocket->SetHost(String(AHostName));
            FClientSocket->SetPort(APort);
        }
        FClientSocket->SetConnectTimeout(FConnectTimeout);
        if (AAsync != FAsynchronous.load()) {
            if (AAsync) {
                auto thread = std::make_unique<TCVNSMTPRequestThread>(this);
                thread->Start();
                FThread = std::move(thread);
            } else {
                FThread.reset();
            }
            FAsynchronous.store(AAsync);
        }
        FClientHost = AClientHost.empty() ? LocalMachineHostName() : String(AClientHost);
        FUserName = AUserName;
        FPassword = APassword;

        FOpened = true;
        FSending = false;
        FExecuting.store(false);
        FAborted.store(false);
        FCompleted = false;
        FError = false;
        FTimedOut = false;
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

        FClientSocket->Open();
    } catch (...) {
        FOpened = false;
        FUserName.clear();
        FPassword.clear();
        throw;
    }
    FReadyState = 0;
    SetReadyState(1);
}

void TCVNSMTPRequest::SetSender(std::u16string_view ASender)
{
    if (!IsValidCommandText(ASender))
        throw Exception(u"Invalid sender address");
    FSender = ASender;
}

void TCVNSMTPRequest::AddRecipient(std::u16string_view ARecipient)
{
    if (!IsValidCommandText(ARecipient))
        throw Exception(u"Invalid recipient address");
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
    FHeaders.SetValue(u"Date", FormatHTTPDateMilliseconds(NowMilliseconds()));
    FHeaders.SetValue(u"MIME-Version", u"1.0");
}

void TCVNSMTPRequest::Send(std::u16string_view AContent, std::u16string_view AContentType,
                           std::u16string_view AContentEncoding, std::u16string_view AContentDisposition)
{
    CheckOpened();
    CheckNotExecuting();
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
    FMessageSize = UTF8ByteCount(FHeaders.GetText()) + 2 + UTF8ByteCount(FContent);
    FSending = true;
    Execute();
}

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
        part->Headers().CheckHeaders();
        TPartBody body;
        body.Head = StringToUTF8(part->Headers().GetText());
        const String encoding = part->ContentTransferEncoding();
        const bool borrowed = part->ContentStream() != nullptr && !part->OwnsContentStream();
        if (SameText(encoding, u"quoted-printable")) {
            body.Bytes = borrowed ? StringToAnsi(QuotedPrintableEncodeBytes(ReadWholeStream(*part->ContentStream()).data(),
                                                                           part->ContentStream()->Size()))
                                  : StringToAnsi(QuotedPrintableEncode(part->Content()));
        } else if (SameText(encoding, u"base64")) {
            body.Bytes = Base64Lines(borrowed ? ReadWholeStream(*part->ContentStream()) : part->RawContent());
        } else if (borrowed) {
            body.Stream = part->ContentStream();
        } else {
            body.Bytes = part->RawContent();
        }
        length += static_cast<int64_t>(delimiter.size()) + 2 + static_cast<int64_t>(body.Head.size()) + 2 +
                  (body.Stream != nullptr ? body.Stream->Size() : static_cast<int64_t>(body.Bytes.size())) + 2;
        FPartBodies.push_back(std::move(body));
    }
    if (!FPartBodies.empty())
        length += static_cast<int64_t>(delimiter.size()) + 2;
    FHeaders.SetValue(u"Content-Type", contentType);
    FHeaders.SetValue(u"Content-Length", IntToStr(length));
    FMessageSize = UTF8ByteCount(FHeaders.GetText()) + 2 + length;
    Execute();
}

void TCVNSMTPRequest::Abort()
{
    if (!FExecuting.load())
        return;
    FAborted.store(true);
    if (FAsynchronous.load() && FClientSocket != nullptr)
        FClientSocket->SocketManager().Interrupt();
}

void TCVNSMTPRequest::Execute()
{
    FSending = false;
    FAborted.store(false);
    FError = false;
    FTimedOut = false;
    FCompleted = false;
    FLastException = nullptr;
    FExchangeState = FReadyState;
    FExchangeID.fetch_add(1);
    FExecuting.store(true);
    if (FAsynchronous.load()) {
        FWaitEvent.Reset();
        if (!FThread->Run()) {
            FExecuting.store(false);
            throw Exception(u"Cannot perform this operation when the request is executing");
        }
        return;
    }
    try {
        Exchange();
    } catch (...) {
        FLastException = std::current_exception();
        FError = true;
    }
    Finish();
}

// ---- The exchange ---------------------------------------------------------------------------------------------------

void TCVNSMTPRequest::NextState(int32_t AState)
{
    FExchangeState = AState;
    if (!FAsynchronous.load()) {
        SetReadyState(AState);
        return;
    }
    std::unique_ptr<TCVNThreadMessage> message = FMessagePool->GetMessage();
    auto* data = static_cast<TCVNSMTPRequestMessage*>(message.get());
    data->SetID(MSG_READY_STATE);
    data->FReadyState = AState;
    FWindowHandle->Post(SMTP_WM_NOTIFY, FExchangeID.load(), std::move(message));
}

void TCVNSMTPRequest::ReportProgress(int64_t ASent, int64_t ATotal)
{
    if (!FAsynchronous.load()) {
        DoProgress(ASent, ATotal);
        return;
    }
    std::unique_ptr<TCVNThreadMessage> message = FMessagePool->GetMessage();
    auto* data = static_cast<TCVNSMTPRequestMessage*>(message.get());
    data->SetID(MSG_PROGRESS);
    data->FSent = ASent;
    data->FTotal = ATotal;
    FWindowHandle->Post(SMTP_WM_NOTIFY, FExchangeID.load(), std::move(message));
}

void TCVNSMTPRequest::RaiseResponseTooLarge()
{
    throw Exception(FormatMessageParams(u"Maximum response size %s exceeded", {IntToStr(MaxResponseSize)}));
}

bool TCVNSMTPRequest::ReceiveMore()
{
    if (FAborted.load())
        return false;
    AnsiString chunk;
    if (!FClientSocket->Read(chunk, FRequestTimeout)) {
        if (!FAborted.load()) {
            FTimedOut = true;
            FError = true;
        }
        return false;
    }
    if (FAborted.load())
        return false;
    FInput += chunk;
    return true;
}

bool TCVNSMTPRequest::ReadReply(std::initializer_list<int32_t> AExpected)
{
    String text;
    size_t used = 0;
    for (;;) {
        const size_t eol = FInput.find("\r\n");
        if (eol == AnsiString::npos) {
            if (used + FInput.size() > static_cast<size_t>(MaxResponseSize))
                RaiseResponseTooLarge();
            if (!ReceiveMore())
                return false;
            continue;
        }
        const AnsiString line = FInput.substr(0, eol);
        FInput.erase(0, eol + 2);
        used += eol + 2;
        if (used > static_cast<size_t>(MaxResponseSize))
            RaiseResponseTooLarge();
        FTranscript.push_back(UTF8ToString(line));
        const bool more = line.size() >= 4 && line[3] == '-';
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
    FStatus = 0;
    FStatusText = u"Request timed out";
    FClientSocket->BeginWrite();
    FClientSocket->Write(StringToUTF8(ALine) + "\r\n");
    FClientSocket->EndWrite();
    FTranscript.emplace_back(AShown.empty() ? ALine : AShown);
    return ReadReply(AExpected);
}

void TCVNSMTPRequest::SendData(std::string_view ABytes)
{
    if (ABytes.empty() || FAborted.load())
        return;
    // Line ends become CR LF and a "." that starts a line is doubled, so that only the final "." line ends the data.
    AnsiString out;
    out.reserve(ABytes.size() + ABytes.size() / 32 + 4);
    for (const char c : ABytes) {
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
    FDataSent += static_cast<int64_t>(ABytes.size());
    ReportProgress(FDataSent, FMessageSize);
}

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
            SendData("\r\n");
        }
        if (!FPartBodies.empty())
            SendData(delimiter + "--");
    }
    if (!FAborted.load())
        FinishData();
}

void TCVNSMTPRequest::Exchange()
{
    FInput.clear();
    try {
        // The greeting, then EHLO.
        if (!ReadReply({220}) || !Command(u"EHLO " + FClientHost, {250}))
            return;
        if (FSecurityLevel == 1) {
            NextState(2);
            if (!Command(u"STARTTLS", {220}))
                return;
            // Nothing that arrived in the clear may be taken for a reply over TLS.
            FInput.clear();
            FClientSocket->UpgradeToSecure();
            FClientSocket->SetOnProgress([this](int64_t, int64_t, bool& AAborted) { AAborted = FAborted.load(); });
            // The server forgets what it said before TLS: greet it again.
            if (!Command(u"EHLO " + FClientHost, {250}))
                return;
        }
        if (!FUserName.empty()) {
            NextState(3);
            String credentials;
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
        for (const String& recipient : FRecipients)
            if (!Command(u"RCPT TO:<" + recipient + u">", {250, 251}))
                return;
        NextState(6);
        if (!Command(u"DATA", {354}))
            return;
        SendMessageData();
        if (FAborted.load() || !ReadReply({250}))
            return;
        NextState(7);
        if (!Command(u"QUIT", {221}))
            return;
        FCompleted = true;
    } catch (...) {
        if (FAborted.load())
            return; // the abort woke the socket: not an error
        throw;
    }
}

// ---- Finishing on the owning thread ---------------------------------------------------------------------------------

void TCVNSMTPRequest::WindowProc(uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload)
{
    std::unique_ptr<TCVNThreadMessage> message;
    if (APayload != nullptr) {
        if (auto* threadMessage = dynamic_cast<TCVNThreadMessage*>(APayload.get())) {
            APayload.release();
            message.reset(threadMessage);
        }
    }
    if (AParam != FExchangeID.load() || !FExecuting.load()) {
        FMessagePool->PutMessage(std::move(message));
        return;
    }
    switch (AMessage) {
    case SMTP_WM_NOTIFY:
        if (auto* data = dynamic_cast<TCVNSMTPRequestMessage*>(message.get())) {
            if (data->ID() == MSG_READY_STATE) {
                const int32_t state = data->FReadyState;
                FMessagePool->PutMessage(std::move(message));
                SetReadyState(state);
            } else {
                const int64_t sent = data->FSent;
                const int64_t total = data->FTotal;
                FMessagePool->PutMessage(std::move(message));
                DoProgress(sent, total);
            }
        }
        break;
    case SMTP_WM_FAILED:
        FError = true;
        FLastException = FThread->LastException();
        FThread->ReleaseException();
        Finish();
        break;
    case SMTP_WM_ABORTED:
        FAborted.store(true);
        Finish();
        break;
    case SMTP_WM_DONE:
        Finish();
        break;
    default:
        break;
    }
}

void TCVNSMTPRequest::Finish()
{
    FOpened = false;
    FExecuting.store(false);
    CloseSocket();
    if (FCompleted && !FAborted.load() && !FError) {
        SetReadyState(7);
        return;
    }
    if (FLastException != nullptr) {
        const String message = ExceptionMessage(FLastException);
        FLastException = nullptr;
        if (!FAsynchronous.load()) {
            FReadyState = 0;
            throw ECVNSMTPRequestException(message);
        }
        DoError(message);
    } else if (FAborted.load()) {
        DoAbort();
    } else {
        DoTimeout();
    }
    if (FOpened || FExecuting.load())
        return;
    SetReadyState(0);
}

void TCVNSMTPRequest::AbortAndWait()
{
    FAborted.store(true);
    if (FClientSocket != nullptr)
        FClientSocket->SocketManager().Interrupt();
    FWaitEvent.WaitFor(CVNInfinite);
    FExchangeID.fetch_add(1);
    FExecuting.store(false);
    FOpened = false;
    if (FThread != nullptr)
        FThread->ReleaseException();
    CloseSocket();
    FReadyState = 0;
}
