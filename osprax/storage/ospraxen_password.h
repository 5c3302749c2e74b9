// ISAM engine table passwords and the ping thread of a remote session: a password with its MD5 digest and the cipher
// state keyed by that digest, and the thread that keeps a remote session's connection alive.
#pragma once

#include <cstdint>
#include <string>

#include "osprax/lib/ospraxcr.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen.h"

namespace osprax {

class TOSPRAXSessionManager;

// One table password of a session. A table header stores the password's digest encrypted under the password itself
// (Blowfish keyed by the digest, a fresh zero-IV chain): only the right password decrypts it back to its own digest.
// The file format fixes that proof and the per-buffer chain restart; they are kept for that reason.
class TOSPRAXPassword : public TOSPRAXBaseObject {
public:
    // The owner's engine manager keys the cipher; without an owner the process's engine manager does.
    explicit TOSPRAXPassword(TOSPRAXSessionManager* AOwner);

    // The text, its MD5 digest and a cipher state keyed with the 16 digest bytes.
    void Initialize(const std::string& APassword);
    // AValue decrypted under this password equals this password's digest.
    bool CompareDigest(const TMD5Digest& AValue) const;
    // The texts are equal, case-sensitively.
    bool ComparePassword(const std::string& AValue) const { return AValue == FPassword; }
    // Takes the other password's text, digest and cipher state; the state is shared, so either may go first.
    void Copy(const TOSPRAXPassword& AValue);
    // The proof a table header stores for this password: the digest encrypted under its own cipher state.
    TMD5Digest GetEncryptedDigest() const;

    TOSPRAXSessionManager* SessionManager() const { return FSessionManager; }
    const std::string& Password() const { return FPassword; }
    const TMD5Digest& Digest() const { return FDigest; }
    // The cipher state (nullptr before Initialize) and its size when this object created it (0 for a copy).
    void* Data() const { return FData.get(); }
    int32_t DataSize() const { return FDataSize; }

private:
    TOSPRAXSessionManager* FSessionManager;
    std::string FPassword;
    TMD5Digest FDigest;
    TOSPRAXCryptoData FData;
    int32_t FDataSize = 0;

    TOSPRAXEngineManager* EngineManager() const;
};

// What the ping thread does with its session; the remote session implements it.
class TOSPRAXPingSession {
public:
    virtual ~TOSPRAXPingSession() = default;
    // Enters and leaves the session's remote-request section.
    virtual void StartRemoteRequest() = 0;
    virtual void EndRemoteRequest() = 0;
    // Packs and sends one ping request (code 1, no parameters); the reply is not read. Raises on a failure.
    virtual void SendPing() = 0;
    virtual bool Connected() const = 0;
    // Raises when the connection cannot be made again.
    virtual void Reconnect() = 0;
    // Clears the mark of a ping in flight.
    virtual void SetPinging(bool AValue) = 0;
};

// Sends a ping each time Ping is called, on a thread of its own, one step below normal priority. Construct, then
// Start. Terminate wakes the thread, so destruction ends it promptly.
class TOSPRAXPingThread : public TOSPRAXThread {
public:
    explicit TOSPRAXPingThread(TOSPRAXPingSession* AOwner);
    ~TOSPRAXPingThread() override;

    void Ping() { FEvent.Signal(); }
    void Terminate() override;

    TOSPRAXPingSession* SessionManager() const { return FSessionManager; }

protected:
    void Execute() override;

private:
    TOSPRAXPingSession* FSessionManager;
    TOSPRAXEvent FEvent;

    void DoPing();
};

} // namespace osprax
