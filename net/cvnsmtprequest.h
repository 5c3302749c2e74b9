// The outgoing SMTP client: TCVNSMTPRequest delivers one message per exchange (EHLO, STARTTLS or TLS from the start,
// AUTH PLAIN, sender, recipients, data, QUIT), synchronously or on a worker thread that reports to the creating thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnclientexchange.h"
#include "net/cvnmime.h"

// Raised by a failed synchronous exchange (connection, TLS, size limit) with the failure's message.
class ECVNSMTPRequestException : public ECVNSocketException {
public:
    using ECVNSocketException::ECVNSocketException;
};

using TCVNSMTPRequestEvent = TCVNClientExchangeEvent;
using TCVNSMTPRequestProgressEvent = TCVNClientExchangeProgressEvent;
using TCVNSMTPRequestErrorEvent = TCVNClientExchangeErrorEvent;

// A ready-state change (ID 1) or progress (ID 2, bytes sent) reported by the worker thread.
class TCVNSMTPRequestMessage : public TCVNClientExchangeMessage {
public:
    int64_t FSent = 0;

    int64_t Progress() const override { return FSent; }
    void SetProgress(int64_t AValue) override { FSent = AValue; }
};

using TCVNSMTPRequestMessagePool = TCVNClientExchangeMessagePool<TCVNSMTPRequestMessage>;
using TCVNSMTPRequestThread = TCVNClientExchangeThread;

// Ready states: 0 not opened, 1 connected (greeting and EHLO), 2 STARTTLS, 3 authentication, 4 sender,
// 5 recipients, 6 data, 7 done. Security levels: 0 no TLS, 1 STARTTLS after EHLO (the default), 2 TLS from the
// connection's start. TLS peers are verified (chain and host name). A new Open is needed for every message.
//
// Sender, recipients and the EHLO host may not hold CR, LF or NUL, nor may header names and values. The message is
// sent with SMTP's transparency rule: line ends become CR LF and a line that starts with "." gets a second one, so no
// line of the content can end the message early. The transcript that applications read shows AUTH with its
// credentials masked. Status and StatusText hold the last reply's code and text.
class TCVNSMTPRequest : public TCVNClientExchange {
public:
    static constexpr int64_t MaxResponseSize = 32768;

    TCVNSMTPRequest();
    ~TCVNSMTPRequest() override;

    void SetTimeouts(int32_t AConnectTimeout, int32_t ARequestTimeout);
    // Connects now. Security: 0, 1 or 2 as above. An empty client host keeps the local machine's name.
    void Open(std::u16string_view AHostName, int32_t APort, int32_t ASecurity, std::u16string_view AClientHost,
              std::u16string_view AUserName, std::u16string_view APassword, bool AAsync = false);
    void SetSender(std::u16string_view ASender);
    void AddRecipient(std::u16string_view ARecipient);
    // A message header; an empty value removes it.
    void SetHeader(std::u16string_view AHeader, std::u16string_view AValue);
    // One content: ContentEncoding "quoted-printable" or "base64" encodes it, anything else sends it as it is.
    void Send(std::u16string_view AContent, std::u16string_view AContentType = u"text/plain; charset=utf-8",
              std::u16string_view AContentEncoding = {}, std::u16string_view AContentDisposition = {});
    // A multipart message: BeginSend, AddToSend for each part, EndSend. A part whose transfer encoding is
    // "quoted-printable" or "base64" is sent encoded so.
    void BeginSend(std::u16string_view AContentType = u"multipart/mixed");
    void AddToSend(std::u16string_view AContent, std::u16string_view AContentType = {},
                   std::u16string_view AContentEncoding = {}, std::u16string_view AContentDisposition = {});
    void AddToSend(TCVNStream* AContentStream, std::u16string_view AContentType = {},
                   std::u16string_view AContentEncoding = {}, std::u16string_view AContentDisposition = {});
    void EndSend();

    int32_t SecurityLevel() const { return FSecurityLevel; }
    // The dialogue's lines joined with CR LF.
    String Transcript() const;
    const String& ClientHost() const { return FClientHost; }
    const TCVNMIMEHeaders& Headers() const { return FHeaders; }

protected:
    virtual void AddStandardHeaders();
    [[noreturn]] virtual void RaiseResponseTooLarge();

    void Exchange() override;
    // Every message has a connection of its own.
    void ExchangeEnded() override;
    [[noreturn]] void RaiseExchangeError(const String& AMessage) override;

private:
    // A part as it goes out: its header text and its (encoded) bytes, or a borrowed stream sent as it is.
    struct TPartBody {
        AnsiString Head;
        AnsiString Bytes;
        TCVNStream* Stream = nullptr;
    };

    String FClientHost;
    int32_t FSecurityLevel = 1;
    String FUserName;
    String FPassword;
    int32_t FRequestTimeout = 30;
    String FSender;
    TStringArray FRecipients;
    TCVNMIMEHeaders FHeaders;
    String FContentType;
    String FContentBoundaryString;
    String FContent;
    TCVNStream* FContentStream = nullptr;
    String FContentFileName;
    TCVNMIMEParts FMIMEParts;
    std::vector<TPartBody> FPartBodies;
    int64_t FMessageSize = 0;
    TStringArray FTranscript;

    int32_t FExchangeState = 0; // the state the exchange is in (the owner's ReadyState follows it)
    // Transparency of the data in progress.
    bool FAtLineStart = true;
    bool FPendingCR = false;
    int64_t FDataSent = 0;

    // Writes a command line (AShown is what the transcript keeps) and reads the reply; true when its code is one
    // of the expected.
    bool Command(std::u16string_view ALine, std::initializer_list<int32_t> AExpected, std::u16string_view AShown = {});
    bool ReadReply(std::initializer_list<int32_t> AExpected);
    void SendMessageData();
    // The bytes through the transparency rule, sent as one write batch.
    void SendData(std::string_view ABytes);
    void FinishData();
    void NextState(int32_t AState);
};

// The conventional host name of the local machine.
String LocalMachineHostName();
