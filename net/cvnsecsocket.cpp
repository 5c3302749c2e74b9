// The TLS socket I/O manager: OpenSSL over memory BIOs under the socket layer's own waits, buffers and sends.
#include "net/cvnsecsocket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace {

constexpr std::u16string_view MsgHandshake = u"Internal error during TLS handshake (Error: %s)";
constexpr std::u16string_view MsgEncryption = u"Internal error during TLS encryption (Error: %s)";
constexpr std::u16string_view MsgDecryption = u"Internal error during TLS decryption (Error: %s)";
constexpr std::u16string_view MsgSendToken = u"Internal error sending output buffer (Expected: %s, Sent: %s)";

// The library's error queue belongs to the thread; each call starts with an empty one, so that what is read after a
// failure belongs to that failure.
void ClearErrors()
{
    ERR_clear_error();
}

String LibraryText(const char* AText)
{
    return AText != nullptr ? UTF8ToString(AText) : String();
}

} // namespace

TCVNSecureSocketIOManager::TCVNSecureSocketIOManager()
    : FEncryptedReceiveBufferStream(std::make_unique<TCVNSocketStream>(1024)),
      FEncryptedSendBufferStream(std::make_unique<TCVNSocketStream>(1024))
{
    FEncryptedReceiveBufferStream->SetCapacity(EncryptedBufferSize);
}

TCVNSecureSocketIOManager::~TCVNSecureSocketIOManager()
{
    FreeContext();
}

void TCVNSecureSocketIOManager::FreeContext()
{
    if (FContext != nullptr)
        SSL_free(FContext); // frees both BIOs
    FContext = nullptr;
    FInput = nullptr;
    FOutput = nullptr;
    FEstablished = false;
    FFailed = false;
    FShutdownSent = false;
}

String TCVNSecureSocketIOManager::ProtocolVersion() const
{
    return FEstablished ? LibraryText(SSL_get_version(FContext)) : String();
}

String TCVNSecureSocketIOManager::CipherName() const
{
    return FEstablished ? LibraryText(SSL_get_cipher_name(FContext)) : String();
}

void TCVNSecureSocketIOManager::StartAccepted(int32_t ATimeout)
{
    StartHandshake(true);
    RunHandshake(ATimeout);
}

void TCVNSecureSocketIOManager::StartConnected(int32_t ATimeout)
{
    StartHandshake(false);
    // The client speaks first: its hello leaves at once.
    if (HandshakeStep() || RunHandshake(ATimeout))
        return;
    // A connection whose server has not been verified must not be used: tell the caller why it ended.
    RaiseSocketError(FHandshakeTimedOut ? ETIMEDOUT : ECONNRESET, u"recv");
}

void TCVNSecureSocketIOManager::StartHandshake(bool AAccepted)
{
    // A manager is reused by its owner: whatever the previous connection left goes first.
    FreeContext();
    FEncryptedReceiveBufferStream->Clear();
    FEncryptedSendBufferStream->Clear();
    FAccepted = AAccepted;
    if (FCredentialsHandle.Loaded() && FCredentialsHandle.Inbound() != AAccepted)
        throw ECVNSocketException(AAccepted ? u"The TLS credentials are not those of a listener"
                                            : u"The TLS credentials are not those of a client");
    ClearErrors();
    // In accept or connect state; the connecting side also gets the host name to verify and to send as SNI.
    FContext = FCredentialsHandle.NewConnection(FHostName);
    FInput = BIO_new(BIO_s_mem());
    FOutput = BIO_new(BIO_s_mem());
    if (FInput == nullptr || FOutput == nullptr) {
        BIO_free(FInput);
        BIO_free(FOutput);
        FInput = nullptr;
        FOutput = nullptr;
        Fail(MsgHandshake, SSL_ERROR_SSL);
    }
    // An empty input means "more bytes needed", never the end of the stream: the socket layer tells that.
    BIO_set_mem_eof_return(FInput, -1);
    BIO_set_mem_eof_return(FOutput, -1);
    SSL_set_bio(FContext, FInput, FOutput);
    // TLS 1.2 or later (the credentials ask for it too), and no renegotiation: a peer's request is refused.
    SSL_set_min_proto_version(FContext, TLS1_2_VERSION);
    SSL_set_options(FContext, SSL_OP_NO_RENEGOTIATION);
}

bool TCVNSecureSocketIOManager::RunHandshake(int32_t ATimeout)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole handshake: a peer that trickles bytes cannot hold the connection longer.
    const auto deadline = Clock::now() + std::chrono::seconds(ATimeout > 0 ? ATimeout : 0);
    FHandshakeTimedOut = false;
    while (Connected()) {
        int32_t wait = 0; // no limit
        if (ATimeout > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                FHandshakeTimedOut = true;
                break;
            }
            wait = left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
        }
        if (!FSocketManager->WaitForData(wait)) {
            FHandshakeTimedOut = true;
            break;
        }
        // Data (or the peer's close) is there: this receive does not wait.
        const int64_t received = ReceiveInto(*FEncryptedReceiveBufferStream, 0, true);
        if (received <= 0)
            break;
        FeedInput();
        if (HandshakeStep())
            return true;
    }
    Disconnect();
    return false;
}

bool TCVNSecureSocketIOManager::HandshakeStep()
{
    ClearErrors();
    const int result = SSL_do_handshake(FContext);
    if (result == 1) {
        SendToken();
        FEstablished = true;
        return true;
    }
    const int error = SSL_get_error(FContext, result);
    if (error == SSL_ERROR_WANT_READ) {
        SendToken();
        return false;
    }
    Fail(MsgHandshake, error);
}

void TCVNSecureSocketIOManager::FeedInput()
{
    TCVNSocketStream& stream = *FEncryptedReceiveBufferStream;
    const int64_t unread = stream.Size() - stream.Position();
    if (unread <= 0)
        return;
    // A memory BIO takes every byte (it grows), at most one receive buffer at a time.
    if (BIO_write(FInput, stream.GetPositionMemory(), static_cast<int>(unread)) != static_cast<int>(unread))
        Fail(MsgDecryption, SSL_ERROR_SSL);
    stream.SetPosition(stream.Size());
}

void TCVNSecureSocketIOManager::SendToken()
{
    if (FOutput == nullptr)
        return;
    char* data = nullptr;
    const long pending = BIO_get_mem_data(FOutput, &data);
    if (pending <= 0)
        return;
    int32_t sent = 0;
    try {
        sent = FSocketManager != nullptr ? FSocketManager->SendBuffer(data, static_cast<int32_t>(pending)) : 0;
    } catch (const ECVNSocketException&) {
        sent = 0; // reported below as a short send
    }
    (void)BIO_reset(FOutput);
    if (sent > 0)
        DoWrite(sent);
    if (sent < pending)
        throw ECVNSocketException(FormatMessageParams(MsgSendToken, {IntToStr(pending), IntToStr(sent < 0 ? 0 : sent)}));
}

void TCVNSecureSocketIOManager::Fail(std::u16string_view ATemplate, int ASSLError)
{
    const unsigned long code = ERR_peek_last_error();
    String message = FormatMessageParams(
        ATemplate, {Int32ToHex(static_cast<int32_t>(static_cast<uint32_t>(code != 0 ? code : ASSLError)))});
    String reason = code != 0 ? LibraryText(ERR_reason_error_string(code)) : String();
    if (FContext != nullptr && !FAccepted) {
        const long verify = SSL_get_verify_result(FContext);
        if (verify != X509_V_OK) {
            if (!reason.empty())
                reason += u": ";
            reason += LibraryText(X509_verify_cert_error_string(verify));
        }
    }
    if (!reason.empty())
        message += u": " + reason;
    ClearErrors();
    FEstablished = false;
    FFailed = true;
    // The library has written its alert for the peer; it goes out before the error is raised.
    try {
        SendToken();
    } catch (...) {
        // The peer may be gone already; the failure below is what matters.
    }
    throw ECVNSocketException(std::move(message));
}

int64_t TCVNSecureSocketIOManager::FlushSendBuffer()
{
    TCVNSocketStream& plain = *FSendBufferStream;
    TCVNSocketStream& encrypted = *FEncryptedSendBufferStream;
    plain.SetPosition(0);
    encrypted.Clear();
    if (!FEstablished || !Connected())
        return 0;
    const int64_t count = plain.Size();
    if (count <= 0)
        return 0;
    // The library cuts the bytes into records of the largest size and appends them to its output.
    ClearErrors();
    size_t written = 0;
    const int result = SSL_write_ex(FContext, plain.Memory(), static_cast<size_t>(count), &written);
    if (result != 1 || written != static_cast<size_t>(count))
        Fail(MsgEncryption, SSL_get_error(FContext, result));
    plain.SetPosition(count);
    // All records of this flush leave in one send.
    char* data = nullptr;
    const long pending = BIO_get_mem_data(FOutput, &data);
    if (pending > 0) {
        encrypted.SetCapacity(pending);
        encrypted.WriteBuffer(data, pending);
    }
    (void)BIO_reset(FOutput);
    encrypted.SetPosition(0);
    const int32_t sent = FSocketManager->SendStream(encrypted);
    DoWrite(sent);
    return sent == encrypted.Size() ? count : 0;
}

int64_t TCVNSecureSocketIOManager::DecryptAvailable()
{
    TCVNSocketStream& plain = *FReceiveBufferStream;
    plain.Clear();
    plain.SetCapacity(BufferSize); // never shrinks: a no-op unless the buffer was freed
    const int64_t capacity = plain.Capacity();
    int64_t filled = 0;
    int error = SSL_ERROR_NONE;
    while (filled < capacity) {
        ClearErrors();
        size_t read = 0;
        const int result = SSL_read_ex(FContext, plain.Memory() + filled, static_cast<size_t>(capacity - filled), &read);
        if (result == 1) {
            filled += static_cast<int64_t>(read);
            continue;
        }
        error = SSL_get_error(FContext, result);
        break;
    }
    plain.SetSize(filled);
    plain.SetPosition(0);
    // Reading may have made the library answer the peer (a key update); that goes out now.
    if (error == SSL_ERROR_NONE || error == SSL_ERROR_WANT_READ || filled > 0) {
        SendToken();
        // The bytes decrypted before a failure are delivered first; the failure repeats on the next read.
        return filled;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
        // The peer's close notification: answered, then the read ends as for a peer that closed.
        ClearErrors();
        Shutdown();
        RaiseSocketError(ECONNRESET, u"recv");
    }
    Fail(MsgDecryption, error);
}

bool TCVNSecureSocketIOManager::FillReceiveBuffer(int32_t ATimeout)
{
    if (UnreadCount() > 0)
        return true;
    FReceiveBufferStream->Clear();
    // Without an established connection nothing may be read (a failed handshake must not yield bytes).
    if (!FEstablished)
        RaiseSocketError(ECONNRESET, u"recv");
    for (;;) {
        // Records already received are decrypted before anything is waited for.
        if (DecryptAvailable() > 0)
            return true;
        const int64_t received = ReceiveInto(*FEncryptedReceiveBufferStream, ATimeout, true);
        if (received < 0)
            return false;
        if (received == 0)
            RaiseSocketError(ECONNRESET, u"recv");
        FeedInput();
    }
}

void TCVNSecureSocketIOManager::Shutdown()
{
    if (FContext == nullptr || !FEstablished || FFailed || FShutdownSent || !Connected())
        return;
    FShutdownSent = true;
    try {
        ClearErrors();
        // Writes the close notification; the peer's answer is not waited for (the connection closes next).
        SSL_shutdown(FContext);
        SendToken();
    } catch (...) {
        // Closing never fails.
    }
    ClearErrors();
}

void TCVNSecureSocketIOManager::Reset()
{
    TCVNSocketIOManager::Reset();
    FEncryptedReceiveBufferStream->Clear();
    FEncryptedSendBufferStream->Clear();
    FreeContext();
}

bool TCVNSecureSocketIOManager::InputPending()
{
    if (TCVNSocketIOManager::InputPending())
        return true;
    TCVNSocketStream& encrypted = *FEncryptedReceiveBufferStream;
    if (encrypted.Size() > encrypted.Position())
        return true;
    return FContext != nullptr && ((FInput != nullptr && BIO_ctrl_pending(FInput) > 0) || SSL_has_pending(FContext));
}

bool TCVNSecureSocketIOManager::ReceiveWaiting()
{
    if (InputPending())
        return true;
    if (!ReceiveAvailable(*FEncryptedReceiveBufferStream))
        return false;
    // The records go to the library at once: the next read decrypts what the library holds before it receives.
    if (FInput != nullptr)
        FeedInput();
    return true;
}

void TCVNSecureSocketIOManager::ReleaseIdleBuffers()
{
    TCVNSocketIOManager::ReleaseIdleBuffers();
    if (FEncryptedSendBufferStream->Capacity() > IdleBufferSize) {
        FEncryptedSendBufferStream->Clear();
        FEncryptedSendBufferStream->SetCapacity(0);
    }
}

TCVNSecureSocketIOManagerFactory SecureSocketIOManagerFactory()
{
    return [] { return std::unique_ptr<TCVNSocketIOManager>(std::make_unique<TCVNSecureSocketIOManager>()); };
}

void RegisterSecureSocketIOManager()
{
    SetSecureSocketIOManagerFactory(SecureSocketIOManagerFactory());
}
