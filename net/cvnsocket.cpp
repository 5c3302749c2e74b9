// Component-style TCP sockets: the custom socket and the outbound client socket.
#include "net/cvnsocket.h"

#include "net/cvnsecsocket.h"

#include <exception>
#include <typeinfo>

// ---- Custom socket --------------------------------------------------------------------------------------------------

TCVNCustomSocket::TCVNCustomSocket(bool ASecure)
    : FSecure(ASecure), FCertificateManager(std::make_unique<TCVNCertificateManager>())
{
}

TCVNCustomSocket::~TCVNCustomSocket() = default;

// Does nothing on an open socket. The derived class makes the connection in DoOpen, and FOpened is
// set again afterwards, so Opened() is true on return even if no connect or listen event was
// raised.
void TCVNCustomSocket::Open(bool ANoDelay)
{
    if (Opened())
        return;
    try {
        DoOpen(ANoDelay);
    } catch (...) {
        FOpened.store(false); // a listen or connect event may have set it before the failure
        throw;
    }
    FOpened.store(true);
}

void TCVNCustomSocket::Close()
{
    if (!Opened())
        return;
    DoClose();
    // Cleared only after DoClose returns; if it throws, this line is skipped and the exception
    // reaches the caller.
    FOpened.store(false);
}

void TCVNCustomSocket::SetOpened(bool AValue)
{
    if (AValue)
        Open(false);
    else
        Close();
}

void TCVNCustomSocket::UpgradeToSecure()
{
    if (FSecure)
        return;
    DoUpgradeToSecure();
    // Set last because DoUpgradeToSecure still runs as a plain socket; from here on DoClose also
    // unloads the credentials.
    FSecure = true;
}

void TCVNCustomSocket::CheckClosed() const
{
    if (Opened())
        throw ECVNSocketException(u"Cannot perform this operation when the socket is open");
}

void TCVNCustomSocket::SetCertificateName(String AValue)
{
    FCertificateName = std::move(AValue);
}

void TCVNCustomSocket::SetCertificateStoreName(String AValue)
{
    FCertificateStoreName = std::move(AValue);
}

void TCVNCustomSocket::SetCertificateStoreType(TCVNCertificateStoreType AValue)
{
    FCertificateStoreType = AValue;
}

void TCVNCustomSocket::SetPort(int32_t AValue)
{
    CheckClosed();
    FPort = AValue;
}

void TCVNCustomSocket::SetAddress(String AValue)
{
    CheckClosed();
    FAddress = std::move(AValue);
}

void TCVNCustomSocket::SetHost(String AValue)
{
    CheckClosed();
    FHost = std::move(AValue);
}

void TCVNCustomSocket::SetService(String AValue)
{
    CheckClosed();
    FService = std::move(AValue);
}

void TCVNCustomSocket::SetConnectTimeout(int32_t AValue)
{
    CheckClosed();
    FConnectTimeout = AValue;
}

// Keeps FOpened in step with the connection before the handler runs, so a handler that asks
// Opened() gets the new state. Connecting and accepting leave the flag alone: the first has no
// connection yet, the second concerns a listener that is already open.
void TCVNCustomSocket::DoSocketEvent(TCVNSocketManager* ASocket, TCVNSocketEvent ASocketEvent)
{
    switch (ASocketEvent) {
    case seConnecting:
        if (FOnConnecting)
            FOnConnecting(this, ASocket);
        break;
    case seConnect:
        FOpened.store(true);
        if (FOnConnect)
            FOnConnect(this, ASocket);
        break;
    case seDisconnect:
        FOpened.store(false);
        if (FOnDisconnect)
            FOnDisconnect(this, ASocket);
        break;
    case seListen:
        FOpened.store(true);
        if (FOnListen)
            FOnListen(this, ASocket);
        break;
    case seAccept:
        if (FOnAccept)
            FOnAccept(this, ASocket);
        break;
    }
}

// AErrorCode comes by reference from the socket manager's error event, so an override can change
// the code that the manager sees afterwards.
void TCVNCustomSocket::DoSocketError(TCVNSocketManager* ASocket, TCVNSocketError AError, int32_t& AErrorCode)
{
    if (FOnError)
        FOnError(this, ASocket, AError, AErrorCode);
}

// The lambdas hold a bare this pointer, so the handlers must be removed before this object goes if
// the socket manager can still raise events; the client socket does so in its destructor. They
// call virtual methods, so overrides in derived classes take part.
void TCVNCustomSocket::RouteEvents(TCVNSocketManager& ASocketManager)
{
    ASocketManager.SetOnSocketEvent(
        [this](TCVNObject*, TCVNSocketManager* AManager, TCVNSocketEvent AEvent) { DoSocketEvent(AManager, AEvent); });
    ASocketManager.SetOnErrorEvent([this](TCVNObject*, TCVNSocketManager* AManager, TCVNSocketError AError,
                                          int32_t& ACode) { DoSocketError(AManager, AError, ACode); });
}

// The certificate comes first because the credentials are built on it. With no certificate name
// set, only the credentials are loaded, for the direction that GetInbound gives.
void TCVNCustomSocket::LoadCredentials()
{
    if (!FCertificateName.empty())
        FCertificateManager->LoadCertificate(FCertificateName, FCertificateStoreName, FCertificateStoreType, true);
    FCertificateManager->LoadCredentials(GetInbound(), !FHost.empty());
}

// Undoes LoadCredentials in reverse order, with the same test on the name, so a certificate is
// unloaded only where one would have been loaded.
void TCVNCustomSocket::UnloadCredentials()
{
    FCertificateManager->UnloadCredentials();
    if (!FCertificateName.empty())
        FCertificateManager->UnloadCertificate();
}

// ---- Client socket --------------------------------------------------------------------------------------------------

TCVNClientSocket::TCVNClientSocket(bool ASecure)
    : TCVNCustomSocket(ASecure), FSocketManager(std::make_unique<TCVNSocketManager>(-1, ASecure))
{
    // The socket manager starts with handle -1, which RemoteAddress reads as no connection; DoOpen
    // connects it later.
    RouteEvents(*FSocketManager);
    FIOManager = CreateSocketIOManager(ASecure);
    WireIOManager();
}

TCVNClientSocket::~TCVNClientSocket()
{
    try {
        // Close ends in the virtual DoClose, which is pure in the base class, so it has to run
        // here while the client part still exists.
        Close();
    } catch (...) {
        // Closing on destruction reports nothing.
    }
    // The socket manager outlives the I/O manager that borrows it; its events must not reach this half-gone object.
    FSocketManager->SetOnSocketEvent(nullptr);
    FSocketManager->SetOnErrorEvent(nullptr);
}

// Needed after each CreateSocketIOManager call: a new I/O manager knows neither the connection nor
// the byte counters.
void TCVNClientSocket::WireIOManager()
{
    FIOManager->SetSocketManager(FSocketManager.get());
    FIOManager->SetOnRead([this](int32_t ANumBytes) { DoRead(ANumBytes); });
    FIOManager->SetOnWrite([this](int32_t ANumBytes) { DoWrite(ANumBytes); });
}

void TCVNClientSocket::DoOpen(bool ANoDelay)
{
    // Loaded before connecting, so a certificate that cannot be loaded fails the open before the
    // peer is contacted.
    if (FSecure)
        LoadCredentials();
    try {
        // The timeout setting is in seconds and the socket manager takes milliseconds: the default
        // 15 becomes 15000.
        FSocketManager->Open(Host(), Address(), Service(), Port(), SecondsToMilliseconds(ConnectTimeout()), ANoDelay);
    } catch (...) {
        if (FSecure)
            UnloadCredentials();
        throw;
    }
    // From here a connection exists, so a failure must also disconnect it, not just unload the
    // credentials.
    try {
        FIOManager->SetCredentialsHandle(FCertificateManager->CredentialsHandle());
        FIOManager->SetHostName(Host());
        FIOManager->StartConnected(15);
    } catch (...) {
        FSocketManager->Disconnect();
        if (FSecure)
            UnloadCredentials();
        throw;
    }
}

// The order matters: Shutdown needs the connection still up, Disconnect ends it, and Reset empties
// the buffers so that the next open starts without old bytes. The credentials go last, once the
// I/O manager has finished with them.
void TCVNClientSocket::DoClose()
{
    FIOManager->Shutdown();
    FIOManager->Disconnect();
    FIOManager->Reset();
    if (FSecure)
        UnloadCredentials();
}

// Only the I/O manager is replaced; the socket manager and its connection carry on. If no secure
// I/O manager can be created, the exception comes before the assignment and the plain one stays in
// place.
void TCVNClientSocket::DoUpgradeToSecure()
{
    LoadCredentials();
    // Bytes that arrived in the clear before the upgrade are dropped with the plain I/O manager.
    FIOManager = CreateSocketIOManager(true);
    WireIOManager();
    FIOManager->SetCredentialsHandle(FCertificateManager->CredentialsHandle());
    FIOManager->SetHostName(Host());
    FIOManager->StartConnected(15);
}

void TCVNClientSocket::DoRead(int32_t ANumBytes)
{
    if (ANumBytes > 0)
        FStatistics.TotalReads += ANumBytes;
}

void TCVNClientSocket::DoWrite(int32_t ANumBytes)
{
    // FlushSendBuffer reports its count even when nothing was sent, so zero and negative counts
    // are filtered out here.
    if (ANumBytes > 0)
        FStatistics.TotalWrites += ANumBytes;
}

String TCVNClientSocket::RemoteAddress()
{
    if (FSocketManager->Socket() < 0)
        return String();
    return FSocketManager->RemoteAddress();
}

// Reading resets the counters: after 300 bytes read, one call gives 300, and if 50 more arrive the
// next call gives 50.
void TCVNClientSocket::GetStatistics(TCVNSocketStatistics& AStatistics)
{
    AStatistics = FStatistics;
    FStatistics = TCVNSocketStatistics();
}
