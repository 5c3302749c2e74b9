// Component-style TCP sockets: the custom socket (connection settings, certificate, events) and the outbound client
// socket, over the socket manager and the socket I/O manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "net/cvncertmgr.h"
#include "net/cvnsocketio.h"
#include "net/cvnsocketmgr.h"

// ---- Component-style sockets ----------------------------------------------------------------------------------------

// The common part of the client socket and the server socket: the connection settings, the certificate that a secure
// socket loads when it opens, and the socket events. Settings change only while the socket is closed.
class TCVNCustomSocket : public TCVNObject {
public:
    explicit TCVNCustomSocket(bool ASecure);
    ~TCVNCustomSocket() override;

    void Open(bool ANoDelay = false);
    void Close();
    // Open (without TCP_NODELAY) or close when the value changes.
    void SetOpened(bool AValue);
    bool Opened() const { return FOpened.load(); }
    // Turns an open plain connection into a TLS one (STARTTLS style).
    void UpgradeToSecure();

    bool Secure() const { return FSecure; }
    const String& CertificateName() const { return FCertificateName; }
    void SetCertificateName(String AValue);
    const String& CertificateStoreName() const { return FCertificateStoreName; }
    void SetCertificateStoreName(String AValue);
    TCVNCertificateStoreType CertificateStoreType() const { return FCertificateStoreType; }
    void SetCertificateStoreType(TCVNCertificateStoreType AValue);
    int32_t Port() const { return FPort; }
    void SetPort(int32_t AValue);
    const String& Address() const { return FAddress; }
    void SetAddress(String AValue);
    const String& Host() const { return FHost; }
    void SetHost(String AValue);
    const String& Service() const { return FService; }
    void SetService(String AValue);
    int32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int32_t AValue);
    TCVNCertificateManager& CertificateManager() { return *FCertificateManager; }

    void SetOnConnect(TCVNSocketNotifyEvent AValue) { FOnConnect = std::move(AValue); }
    void SetOnConnecting(TCVNSocketNotifyEvent AValue) { FOnConnecting = std::move(AValue); }
    void SetOnDisconnect(TCVNSocketNotifyEvent AValue) { FOnDisconnect = std::move(AValue); }
    void SetOnListen(TCVNSocketNotifyEvent AValue) { FOnListen = std::move(AValue); }
    void SetOnAccept(TCVNSocketNotifyEvent AValue) { FOnAccept = std::move(AValue); }
    void SetOnError(TCVNSocketErrorEvent AValue) { FOnError = std::move(AValue); }

protected:
    bool FSecure;
    std::unique_ptr<TCVNCertificateManager> FCertificateManager;

    // False here; true for the server socket.
    virtual bool GetInbound() const { return false; }
    virtual void DoOpen(bool ANoDelay) = 0;
    virtual void DoClose() = 0;
    virtual void DoUpgradeToSecure() = 0;
    virtual void DoSocketEvent(TCVNSocketManager* ASocket, TCVNSocketEvent ASocketEvent);
    virtual void DoSocketError(TCVNSocketManager* ASocket, TCVNSocketError AError, int32_t& AErrorCode);

    // Routes a socket manager's events to DoSocketEvent and DoSocketError.
    void RouteEvents(TCVNSocketManager& ASocketManager);
    // The certificate named by CertificateName (when set) and the TLS credentials for it.
    void LoadCredentials();
    void UnloadCredentials();
    void CheckClosed() const;

private:
    String FCertificateName;
    String FCertificateStoreName;
    TCVNCertificateStoreType FCertificateStoreType = stCurrentUser;
    std::atomic<bool> FOpened{false};
    int32_t FPort = 0;
    String FAddress;
    String FHost;
    String FService;
    int32_t FConnectTimeout = 15;
    TCVNSocketNotifyEvent FOnConnect;
    TCVNSocketNotifyEvent FOnConnecting;
    TCVNSocketNotifyEvent FOnDisconnect;
    TCVNSocketNotifyEvent FOnListen;
    TCVNSocketNotifyEvent FOnAccept;
    TCVNSocketErrorEvent FOnError;
};

// An outbound connection (used by the HTTP and SMTP clients), plain or TLS, with the buffered I/O of its I/O manager.
class TCVNClientSocket : public TCVNCustomSocket {
public:
    explicit TCVNClientSocket(bool ASecure = false);
    ~TCVNClientSocket() override;

    void BeginWrite() { FIOManager->BeginWrite(); }
    void Write(std::u16string_view AValue) { FIOManager->Write(AValue); }
    void Write(std::string_view AValue) { FIOManager->Write(AValue); }
    void Write(const String& AValue) { FIOManager->Write(AValue); }
    void Write(const AnsiString& AValue) { FIOManager->Write(AValue); }
    void Write(const char16_t* AValue) { FIOManager->Write(AValue); }
    void Write(const char* AValue) { FIOManager->Write(AValue); }
    void WriteFile(std::u16string_view AFileName) { FIOManager->WriteFile(AFileName); }
    void WriteStream(TCVNStream* AStream) { FIOManager->WriteStream(AStream); }
    void EndWrite() { FIOManager->EndWrite(); }
    bool Read(AnsiString& AValue, int32_t ATimeout) { return FIOManager->Read(AValue, ATimeout); }
    bool ReadPartial(AnsiString& AValue, int32_t& AIndex, int32_t ATimeout)
    {
        return FIOManager->ReadPartial(AValue, AIndex, ATimeout);
    }
    bool ReadStream(TCVNStream& AValue, int32_t ATimeout) { return FIOManager->ReadStream(AValue, ATimeout); }

    // The peer's dotted address, empty without a connection.
    String RemoteAddress();
    // The bytes read and written since the previous call.
    void GetStatistics(TCVNSocketStatistics& AStatistics);

    TCVNSocketManager& SocketManager() { return *FSocketManager; }
    TCVNSocketIOManager& IOManager() { return *FIOManager; }
    void SetOnProgress(TCVNSocketIOProgressEvent AValue) { FIOManager->SetOnProgress(std::move(AValue)); }

protected:
    void DoOpen(bool ANoDelay) override;
    void DoClose() override;
    void DoUpgradeToSecure() override;
    virtual void DoRead(int32_t ANumBytes);
    virtual void DoWrite(int32_t ANumBytes);

private:
    std::unique_ptr<TCVNSocketManager> FSocketManager;
    std::unique_ptr<TCVNSocketIOManager> FIOManager;
    TCVNSocketStatistics FStatistics;

    void WireIOManager();
};
