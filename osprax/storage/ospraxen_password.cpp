// ISAM engine table passwords and the ping thread: keying the cipher from a password's digest, the password proof of
// encrypted tables, and the ping loop of a remote session.
#include "osprax/storage/ospraxen_password.h"

#include <cstring>

#include "osprax/storage/ospraxen_session.h"

namespace osprax {

// ---- TOSPRAXPassword ----------------------------------------------------------------------------------------------

TOSPRAXPassword::TOSPRAXPassword(TOSPRAXSessionManager* AOwner) : FSessionManager(AOwner) {}

TOSPRAXEngineManager* TOSPRAXPassword::EngineManager() const
{
    return FSessionManager != nullptr ? FSessionManager->EngineManager() : GetEngineManager();
}

void TOSPRAXPassword::Initialize(const std::string& APassword)
{
    FPassword = APassword;
    FDigest = MD5DigestOfString(APassword);
    TOSPRAXCryptoData data;
    int32_t size = 0;
    EngineManager()->CryptoInit(FDigest.Bytes, sizeof(FDigest.Bytes), data, size);
    FData = std::move(data);
    FDataSize = size;
}

bool TOSPRAXPassword::CompareDigest(const TMD5Digest& AValue) const
{
    if (FData == nullptr)
        return false;
    TMD5Digest copy = AValue;
    EngineManager()->Decrypt(FData.get(), copy.Bytes, sizeof(copy.Bytes));
    return MD5DigestsEqual(copy, FDigest);
}

void TOSPRAXPassword::Copy(const TOSPRAXPassword& AValue)
{
    FPassword = AValue.FPassword;
    FDigest = AValue.FDigest;
    // Shared ownership: the state lives while any password refers to it.
    FData = AValue.FData;
    FDataSize = 0;
}

TMD5Digest TOSPRAXPassword::GetEncryptedDigest() const
{
    TMD5Digest proof = FDigest;
    if (FData != nullptr)
        EngineManager()->Encrypt(FData.get(), proof.Bytes, sizeof(proof.Bytes));
    return proof;
}

// ---- TOSPRAXPingThread --------------------------------------------------------------------------------------------

TOSPRAXPingThread::TOSPRAXPingThread(TOSPRAXPingSession* AOwner) : TOSPRAXThread(tpLower), FSessionManager(AOwner) {}

TOSPRAXPingThread::~TOSPRAXPingThread()
{
    // The loop waits on this object's event: it ends here, before the event goes.
    StopThread();
}

void TOSPRAXPingThread::Terminate()
{
    TOSPRAXThread::Terminate();
    FEvent.Signal();
}

void TOSPRAXPingThread::Execute()
{
    while (!Terminated()) {
        if (FEvent.WaitFor(OSPRAXInfinite) != OSPRAXWaitSignaled) {
            TOSPRAXThread::Terminate();
            break;
        }
        if (!Terminated())
            DoPing();
    }
}

void TOSPRAXPingThread::DoPing()
{
    // A ping never raises: a failed send is tried once more, after a reconnect when the connection is gone, and a
    // failed reconnect ends the ping. The session's next request meets the lost connection.
    try {
        FSessionManager->StartRemoteRequest();
    } catch (...) {
        FSessionManager->SetPinging(false);
        return;
    }
    for (int attempt = 0; attempt < 2 && !Terminated(); ++attempt) {
        try {
            FSessionManager->SendPing();
            break;
        } catch (...) {
        }
        if (!FSessionManager->Connected()) {
            try {
                FSessionManager->Reconnect();
            } catch (...) {
                break;
            }
        }
    }
    try {
        FSessionManager->EndRemoteRequest();
    } catch (...) {
    }
    FSessionManager->SetPinging(false);
}

} // namespace osprax
