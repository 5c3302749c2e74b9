// The outgoing SMTP client: TCVNSMTPRequest delivers one message per exchange (EHLO, STARTTLS or TLS from the start,
// AUTH PLAIN, sender, recipients, data, QUIT), synchronously or on a worker thread that reports to the creating thread.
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
#include "net/cvnmime.h"
#include "net/cvnmsgwindow.h"
#include "net/cvnsocket.h"

// Raised by a failed synchronous exchange (connection, TLS, size limit) with the failure's message.
class ECVNSMTPRequestException : public ECVNSocketException {
public:
    using ECVNSocketException::ECVNSocketException;
};

using TCVNSMTPRequestEvent = std::function<void()>;
using TCVNSMTPRequestProgressEvent = std::function<void(int64_t ASent, int64_t ATotal)>;
using TCVNSMTPRequestErrorEvent = std::function<void(const String& AErrorMsg)>;

// A ready-state change (ID 1) or progress (ID 2) reported by the worker thread.
class TCVNSMTPRequestMessage : public TCVNThreadMessage {
public:
    int32_t FReadyState = 0;
    int64_t FSent = 0;
    int64_t FTotal = 0;
};

class TCVNSMTPRequestMessagePool : public TCVNThreadMessagePool {
public:
    TCVNSMTPRequestMessagePool() : TCVNThreadMessagePool(64) {}

protected:
    std::unique_ptr<TCVNThreadMessage> CreateMessage() override { return std::make_unique<TCVNSMTPRequestMessage>(); }
};

class TCVNSMTPRequest;

class TCVNSMTPRequestThread : public TCVNAsyncThread {
public:
    explicit TCVNSMTPRequestThread(TCVNSMTPRequest* ARequest);
    ~TCVNSMTPRequestThread() override;

protected:
    void Process() override;
    void DoComplete() override;
    void DoAbort() override;
    void DoError() override;

private:
    TCVNSMTPRequest* FRequest;
};

// Ready states: 0 not opened, 1 connected (greeting and EHLO), 2 STARTTLS, 3 authentication, 4 sender,
// 5 recipients, 6 data, 7 done. Security levels: 0 no TLS, 1 STARTTLS after EHLO (the default), 2 TLS from the
// connection's start. TLS peers are verified (chain and host name). A new Open is needed for every message.
//
// Sender, recipients and the EHLO host may not hold CR, LF or NUL, nor may header names and values. The message is
// sent with SMTP's transparency rule: line ends become CR LF and a line that starts with "." gets a second one, so no
// line of the content can end the message early. The transcript that applications read shows AUTH with its
// credentials masked.
class TCVNSMTPRequest : public TCVNObject {
public:
    static constexpr int64_t MaxResponseSize = 32768;

    TCVNSMTPRequest();
    ~TCVNSMTPRequest() override;

    void SetClientCertificate(std::u16string_view AClientCertificate);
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
    void Abort();

    bool Asynchronous() const { return FAsynchronous; }
    int32_t ReadyState() const { return FReadyState; }
    String RemoteAddress() const;
    int32_t SecurityLevel() const { return FSecurityLevel; }
    // The last reply's code and text.
    int32_t Status() const { return FStatus; }
    const String& StatusText() const { return FStatusText; }
    // The dialogue's lines joined with CR LF.
    String Transcript() const;
    const String& ClientHost() const { return FClientHost; }
    const TCVNMIMEHeaders& Headers() const { return FHeaders; }

    void SetOnReadyStateChange(TCVNSMTPRequestEvent AValue) { FOnReadyStateChange = std::move(AValue); }
    void SetOnProgress(TCVNSMTPRequestProgressEvent AValue) { FOnProgress = std::move(AValue); }
    void SetOnError(TCVNSMTPRequestErrorEvent AValue) { FOnError = std::move(AValue); }
    void SetOnAbort(TCVNSMTPRequestEvent AValue) { FOnAbort = std::move(AValue); }
    void SetOnTimeout(TCVNSMTPRequestEvent AValue) { FOnTimeout = std::move(AValue); }

protected:
    virtual void DoReadyStateChange();
    virtual void DoProgress(int64_t ASent, int64_t ATotal);
    virtual void DoError(const String& AErrorMsg);
    virtual void DoAbort();
    virtual void DoTimeout();
    virtual void AddStandardHeaders();
    [[noreturn]] virtual void RaiseResponseTooLarge();

private:
    friend class TCVNSMTPRequestThread;

    // A part as it goes out: its header text and its (encoded) bytes, or a borrowed stream sent as it is.
    struct TPartBody {
        AnsiString Head;
        AnsiString Bytes;
        TCVNStream* Stream = nullptr;
    };

    std::atomic<bool> FAsynchronous{false};
    std::unique_ptr<TCVNSMTPRequestThread> FThread;
    std::unique_ptr<TCVNSMTPRequestMessagePool> FMessagePool;
    std::unique_ptr<TCVNMessageWindow> FWindowHandle;
    TCVNEvent FWaitEvent;
    std::unique_ptr<TCVNClientSocket> FClientSocket;
    String FClientHost;
    int32_t FSecurityLevel = 1;
    String FCertificateName;
    String FCertificateStoreName;
    TCVNCertificateStoreType FCertificateStoreType = stCurrentUser;
    String FUserName;
    String FPassword;
    int32_t FConnectTimeout = 10;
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
    TStringArray FTranscript;
    TCVNSMTPRequestEvent FOnReadyStateChange;
    TCVNSMTPRequestProgressEvent FOnProgress;
    TCVNSMTPRequestErrorEvent FOnError;
    TCVNSMTPRequestEvent FOnAbort;
    TCVNSMTPRequestEvent FOnTimeout;

    std::atomic<uint32_t> FExchangeID{0};
    AnsiString FInput;
    int32_t FExchangeState = 0; // the state the exchange is in (the owner's ReadyState follows it)
    // Transparency of the data in progress.
    bool FAtLineStart = true;
    bool FPendingCR = false;
    int64_t FDataSent = 0;

    void CheckOpened() const;
    void CheckNotExecuting() const;
    void CheckSending() const;
    void Execute();
    void CloseSocket();
    void SetReadyState(int32_t AValue);

    void Exchange();
    // Writes a command line (AShown is what the transcript keeps) and reads the reply; true when its code is one
    // of the expected.
    bool Command(std::u16string_view ALine, std::initializer_list<int32_t> AExpected, std::u16string_view AShown = {});
    bool ReadReply(std::initializer_list<int32_t> AExpected);
    bool ReceiveMore();
    void SendMessageData();
    // The bytes through the transparency rule, sent as one write batch.
    void SendData(std::string_view ABytes);
    void FinishData();
    void NextState(int32_t AState);
    void ReportProgress(int64_t ASent, int64_t ATotal);

    void WindowProc(uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload);
    void Finish();
    void AbortAndWait();
};

// The conventional host name of the local machine.
String LocalMachineHostName();
