// TLS under the socket I/O manager: OpenSSL 3 over memory BIOs, so that waits and time-outs, the buffers and the one
// send per flush stay with the socket layer; the handshake, record encryption and decryption, and the closing alert.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>

#include "net/cvnsocket.h"

// The TLS variant of the socket I/O manager. The owner copies the credentials (net/cvncertmgr.h) into it, and for the
// connecting side the host name the server's certificate must carry, then calls StartAccepted or StartConnected,
// which run the handshake. After that the plain interface works as before: each flush of the send buffer leaves as
// the records of its bytes in one send, and received records are decrypted into the receive buffer.
//
// Per connection: no context -> handshaking -> established -> closing (Shutdown) -> Reset, after which the same object
// serves the next connection of its owner. Used by one thread at a time; another thread wakes it by interrupting the
// socket manager.
class TCVNSecureSocketIOManager : public TCVNSocketIOManager {
public:
    // Capacity of the buffer that received TLS bytes pass through.
    static constexpr int64_t EncryptedBufferSize = 65536;

    TCVNSecureSocketIOManager();
    ~TCVNSecureSocketIOManager() override;

    // The accepting side's handshake. The whole handshake must finish within ATimeout seconds (0: no limit): a peer
    // that sends nothing in time, closes, or is interrupted is disconnected without an exception; a peer that breaks
    // the protocol (plain text, an old protocol version) gets the alert, and the failure raises
    // "Internal error during TLS handshake (Error: %s)" followed by the library's reason.
    void StartAccepted(int32_t ATimeout) override;
    // The connecting side's handshake: sends the first message at once, then as StartAccepted, except that an
    // unfinished handshake always raises (a time-out the socket error ETIMEDOUT, a closed peer ECONNRESET, both on
    // "recv"), so that a connection whose server was not verified is never used. A certificate that does not verify
    // (chain or host name) raises the handshake error with the verification's reason.
    void StartConnected(int32_t ATimeout) override;
    // Encrypts the plain send buffer from its start and sends all its records in one send: the plain bytes consumed
    // (0 when nothing could be sent, or before the handshake has finished). A failure raises
    // "Internal error during TLS encryption (Error: %s)".
    int64_t FlushSendBuffer() override;
    // True when decrypted bytes wait in the receive buffer (records already received are decrypted without a wait;
    // otherwise the socket is waited on for up to ATimeout seconds each time more bytes are needed); false after a
    // time-out. The peer's close notification, or a peer that closes the connection, raises the socket error
    // ECONNRESET on "recv" (after answering the notification); a record that does not decrypt raises
    // "Internal error during TLS decryption (Error: %s)".
    bool FillReceiveBuffer(int32_t ATimeout) override;
    // Sends the close notification of an established connection once; waits for no answer. Never raises.
    void Shutdown() override;
    // The base's Reset, then the encrypted buffers are emptied and the connection's TLS state freed.
    void Reset() override;
    // Also records received and not yet decrypted (in the buffer or in the library).
    bool InputPending() override;
    // Records that the socket holds go to the library (decrypted by the next read).
    bool ReceiveWaiting() override;
    void ReleaseIdleBuffers() override;

    // A TLS connection object exists (a handshake was started and the manager not reset since).
    bool ContextLoaded() const { return FContext != nullptr; }
    // The handshake has finished and no failure has occurred since.
    bool Established() const { return FEstablished; }
    // The negotiated protocol ("TLSv1.3", "TLSv1.2") and cipher suite; empty before the handshake has finished.
    String ProtocolVersion() const;
    String CipherName() const;

protected:
    // Runs handshake steps until the handshake finishes (true), the deadline passes, the peer closes or the
    // connection is interrupted (the socket is disconnected, false).
    bool RunHandshake(int32_t ATimeout);
    // One step of the library's handshake with what was received so far; sends what it produced. True when the
    // handshake has finished, false when more bytes are needed; a failure sends the alert and raises.
    bool HandshakeStep();
    // Sends, in one send, what the library has written for the peer (handshake messages, alerts). Fewer bytes sent
    // than pending raises "Internal error sending output buffer (Expected: %s, Sent: %s)".
    void SendToken();

private:
    std::unique_ptr<TCVNSocketStream> FEncryptedReceiveBufferStream;
    std::unique_ptr<TCVNSocketStream> FEncryptedSendBufferStream;
    SSL* FContext = nullptr;
    BIO* FInput = nullptr;  // received bytes for the library; owned by FContext
    BIO* FOutput = nullptr; // bytes the library wrote for the peer; owned by FContext
    bool FEstablished = false;
    bool FFailed = false;   // a fatal error: no close notification can follow
    bool FShutdownSent = false;
    bool FHandshakeTimedOut = false; // why the last RunHandshake ended without a connection

    // A new connection object on the credentials, over fresh memory BIOs, for one side.
    void StartHandshake(bool AAccepted);
    void FreeContext();
    // Moves the unread bytes of the encrypted receive buffer into the library's input.
    void FeedInput();
    // Decrypts the records available to the library into the plain receive buffer; the bytes decrypted.
    int64_t DecryptAvailable();
    // Marks the connection failed, sends the library's alert (if any) and raises the message with the library's
    // error code and reason.
    [[noreturn]] void Fail(std::u16string_view ATemplate, int ASSLError);
};

// The factory of the socket layer's secure I/O managers (used by CreateSocketIOManager until another is set).
TCVNSecureSocketIOManagerFactory SecureSocketIOManagerFactory();
// Makes the socket layer create TCVNSecureSocketIOManager for secure connections again (after another factory, or
// none, was set).
void RegisterSecureSocketIOManager();
