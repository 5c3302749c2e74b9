// Tests of the ISAM engine's table passwords (the proof in the data header against nettle's Blowfish, digest and text
// comparison, copies sharing the cipher state) and of the ping thread (retries, reconnects, a prompt stop).
#include <gtest/gtest.h>

#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "osprax/storage/ospraxen_password.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

namespace {

class PasswordTest : public ::testing::Test {
protected:
    TOSPRAXEngineManager Manager;
    TOSPRAXSessionManager Session{&Manager};
};

// The proof a header stores: Blowfish-CBC with a zero vector, keyed by MD5 of the password, over that same MD5.
TMD5Digest ProofWithNettle(const std::string& APassword)
{
    uint8_t digest[16];
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, APassword.size(), reinterpret_cast<const uint8_t*>(APassword.data()));
    md5_digest(&md5, sizeof(digest), digest);
    blowfish_ctx ctx;
    blowfish_set_key(&ctx, 16, digest);
    uint8_t iv[8] = {};
    TMD5Digest proof;
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), 8, iv, 16, proof.Bytes, digest);
    return proof;
}

TEST_F(PasswordTest, ProofAndComparisons)
{
    TOSPRAXPassword password(&Session);
    password.Initialize("Tiger");
    EXPECT_EQ(password.Password(), "Tiger");
    EXPECT_EQ(MD5DigestToHexStr(password.Digest()), MD5DigestToHexStr(MD5DigestOfString("Tiger")));
    EXPECT_EQ(password.DataSize(), 4184);
    const TMD5Digest proof = password.GetEncryptedDigest();
    EXPECT_EQ(MD5DigestToHexStr(proof), MD5DigestToHexStr(ProofWithNettle("Tiger")));
    EXPECT_TRUE(password.CompareDigest(proof));
    // The chain restarts for every buffer: the same proof is accepted again.
    EXPECT_TRUE(password.CompareDigest(proof));
    EXPECT_FALSE(password.CompareDigest(ProofWithNettle("tiger")));
    EXPECT_FALSE(password.CompareDigest(password.Digest()));
    TOSPRAXPassword other(&Session);
    other.Initialize("Lion");
    EXPECT_FALSE(other.CompareDigest(proof));

    EXPECT_TRUE(password.ComparePassword("Tiger"));
    EXPECT_FALSE(password.ComparePassword("TIGER"));
    EXPECT_FALSE(password.ComparePassword("Tiger "));
}

TEST_F(PasswordTest, CopiesShareTheCipherState)
{
    auto source = std::make_unique<TOSPRAXPassword>(&Session);
    source->Initialize("shared");
    const TMD5Digest proof = source->GetEncryptedDigest();
    {
        TOSPRAXPassword copy(&Session);
        copy.Copy(*source);
        EXPECT_EQ(copy.DataSize(), 0);
        EXPECT_EQ(copy.Data(), source->Data());
        EXPECT_TRUE(copy.CompareDigest(proof));
    }
    // The copy is gone; the source still works.
    EXPECT_TRUE(source->CompareDigest(proof));
    // And a copy outlives its source.
    TOSPRAXPassword copy(&Session);
    copy.Copy(*source);
    source.reset();
    EXPECT_TRUE(copy.CompareDigest(proof));
    uint8_t block[16] = {1, 2, 3};
    Manager.Encrypt(copy.Data(), block, sizeof(block));
    Manager.Decrypt(copy.Data(), block, sizeof(block));
    EXPECT_EQ(block[2], 3);
}

// A session that counts what the ping thread does and fails on request.
class TFakeSession : public TOSPRAXPingSession {
public:
    std::atomic<int> Starts{0};
    std::atomic<int> Ends{0};
    std::atomic<int> Sends{0};
    std::atomic<int> Reconnects{0};
    std::atomic<int> FailSends{0};
    std::atomic<bool> IsConnected{true};
    std::atomic<bool> FailReconnect{false};
    std::atomic<bool> Pinging{true};

    void StartRemoteRequest() override { ++Starts; }
    void EndRemoteRequest() override { ++Ends; }
    void SendPing() override
    {
        ++Sends;
        if (FailSends > 0) {
            --FailSends;
            throw std::runtime_error("send failed");
        }
    }
    bool Connected() const override { return IsConnected; }
    void Reconnect() override
    {
        ++Reconnects;
        if (FailReconnect)
            throw std::runtime_error("reconnect failed");
        IsConnected = true;
    }
    void SetPinging(bool AValue) override { Pinging = AValue; }
};

// Pings and waits until the thread cleared the in-flight mark.
void PingAndWait(TOSPRAXPingThread& AThread, TFakeSession& ASession)
{
    ASession.Pinging = true;
    AThread.Ping();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ASession.Pinging && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(ASession.Pinging);
}

TEST(OSPRAXPingThread, RetriesReconnectsAndNeverRaises)
{
    TFakeSession session;
    TOSPRAXPingThread thread(&session);
    thread.Start();
    PingAndWait(thread, session);
    EXPECT_EQ(session.Sends, 1);
    EXPECT_EQ(session.Starts, 1);
    EXPECT_EQ(session.Ends, 1);

    // One failed send on a live connection: sent again at once.
    session.FailSends = 1;
    PingAndWait(thread, session);
    EXPECT_EQ(session.Sends, 3);
    EXPECT_EQ(session.Reconnects, 0);

    // The connection is gone: reconnect, then send again.
    session.FailSends = 1;
    session.IsConnected = false;
    PingAndWait(thread, session);
    EXPECT_EQ(session.Sends, 5);
    EXPECT_EQ(session.Reconnects, 1);

    // A reconnect that fails ends the ping quietly; the request section is always left.
    session.FailSends = 2;
    session.IsConnected = false;
    session.FailReconnect = true;
    PingAndWait(thread, session);
    EXPECT_EQ(session.Sends, 6);
    EXPECT_EQ(session.Reconnects, 2);
    EXPECT_EQ(session.Starts, 4);
    EXPECT_EQ(session.Ends, 4);
}

TEST(OSPRAXPingThread, StopsPromptlyWhileWaiting)
{
    TFakeSession session;
    const auto start = std::chrono::steady_clock::now();
    {
        auto thread = std::make_unique<TOSPRAXPingThread>(&session);
        EXPECT_EQ(thread->Priority(), tpLower);
        thread->Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        thread.reset();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(session.Sends, 0) << "a stop is not a ping";
}

} // namespace
