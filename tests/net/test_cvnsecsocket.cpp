// TLS socket I/O: records against an independent OpenSSL peer over a socket pair (several records per flush, records
// arriving together, small reads, close notification, old protocols), and secure client and server sockets over
// loopback with certificates of a temporary store (echo batches, refused certificates, plain or silent peers, STARTTLS).
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cvnos.h"
#include "foundation/cvntime.h"
#include "net/cvncertmgr.h"
#include "net/cvnsecsocket.h"
#include "net/cvnsrvsocket.h"
#include "sockettesthelpers.h"

namespace {

using namespace sockettest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char16_t SecureRootName[] = u"CVNTestRoot";
constexpr char16_t RogueRootName[] = u"RogueRoot";

std::string Pattern(size_t ASize, char ASeed = 0)
{
    std::string data(ASize, '\0');
    for (size_t i = 0; i < ASize; ++i)
        data[i] = static_cast<char>((i * 13 + static_cast<size_t>(ASeed)) % 253);
    return data;
}

double SecondsSince(Clock::time_point AStart)
{
    return std::chrono::duration<double>(Clock::now() - AStart).count();
}

std::string SecureMessageOf(const std::function<void()>& AAction, int* AErrorCode = nullptr)
{
    try {
        AAction();
    } catch (const ECVNSocketException& e) {
        if (AErrorCode)
            *AErrorCode = e.ErrorCode();
        return e.what();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// The certificates of the tests, made once per test program in a temporary store base: a root in the store "Root"
// (trusted by outgoing connections) with a "localhost" server certificate in "My"; and, in the store "Rogue", a root
// nobody trusts with its own "localhost" certificate.
class TTestStore {
public:
    static TTestStore& Get()
    {
        static TTestStore store;
        store.Select();
        return store;
    }
    // The base of this store for the code under test (other suites of the program move it).
    void Select() const { SetCertStoreBaseDir(UTF8ToString(FBase.string())); }

    X509* Root() const { return FRoot.get(); }
    X509* Server() const { return FServer.get(); }
    EVP_PKEY* ServerKey() const { return FServerKey.get(); }
    // Made on first use: only the tests that need an untrusted server pay for its keys.
    void MakeRogue()
    {
        if (FRogueMade)
            return;
        TCVNCertificateStore rogue(u"Rogue", stCurrentUser, false);
        rogue.CreateSelfSignedCertificate(RogueRootName, InDays(30), saSHA256, u"Rogue Inc");
        rogue.CreateSignCertificate(RogueRootName, u"localhost", InDays(30), saSHA256, u"Rogue Inc");
        FRogueMade = true;
    }

private:
    fs::path FBase;
    TX509Ptr FRoot;
    TX509Ptr FServer;
    TEVPKeyPtr FServerKey;
    bool FRogueMade = false;

    static TCVNDateTime InDays(int ADays) { return NowMilliseconds() + int64_t(ADays) * MillisecondsPerDay; }

    TTestStore()
    {
        std::string pattern = fs::temp_directory_path().string() + "/cvnsecsocket.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw Exception(u"Cannot create the test store");
        FBase = pattern;
        Select();
        TCVNCertificateStore root(u"Root", stCurrentUser, false);
        root.CreateSelfSignedCertificate(SecureRootName, InDays(30), saSHA256, u"Vantrel Software Inc");
        TCVNCertificateStore my(u"My", stCurrentUser, false);
        my.CreateSignCertificate(SecureRootName, u"localhost", InDays(30), saSHA256, u"Vantrel Software Inc");
        FRoot = root.LoadCertificate(SecureRootName);
        FServer = my.LoadCertificate(u"localhost");
        FServerKey = my.LoadPrivateKey(u"localhost");
    }
    ~TTestStore()
    {
        SetCertStoreBaseDir(u"");
        std::error_code ignored;
        fs::remove_all(FBase, ignored);
    }
};

// ---- An independent TLS peer: OpenSSL on a blocking descriptor ------------------------------------------------------

struct TSSLContextFree {
    void operator()(SSL_CTX* AValue) const { SSL_CTX_free(AValue); }
};
struct TSSLFree {
    void operator()(SSL* AValue) const { SSL_free(AValue); }
};

class TPeer {
public:
    // A client that trusts the test root and checks the name "localhost", or a server with the "localhost"
    // certificate. AMaxVersion caps the protocol (an old one needs the library's lowest security level).
    TPeer(int AFd, bool AServer, int AMaxVersion = 0) : FFd(AFd)
    {
        TTestStore& store = TTestStore::Get();
        FContext.reset(SSL_CTX_new(AServer ? TLS_server_method() : TLS_client_method()));
        if (AMaxVersion != 0) {
            SSL_CTX_set_security_level(FContext.get(), 0);
            SSL_CTX_set_min_proto_version(FContext.get(), TLS1_VERSION);
            SSL_CTX_set_max_proto_version(FContext.get(), AMaxVersion);
        }
        if (AServer) {
            SSL_CTX_use_certificate(FContext.get(), store.Server());
            SSL_CTX_use_PrivateKey(FContext.get(), store.ServerKey());
        } else {
            X509_STORE_add_cert(SSL_CTX_get_cert_store(FContext.get()), store.Root());
            SSL_CTX_set_verify(FContext.get(), SSL_VERIFY_PEER, nullptr);
        }
        FSSL.reset(SSL_new(FContext.get()));
        SSL_set_fd(FSSL.get(), AFd);
        if (AServer) {
            SSL_set_accept_state(FSSL.get());
        } else {
            SSL_set_connect_state(FSSL.get());
            SSL_set1_host(FSSL.get(), "localhost");
            SSL_set_tlsext_host_name(FSSL.get(), "localhost");
        }
    }
    ~TPeer()
    {
        FSSL.reset();
        if (FFd >= 0)
            ::close(FFd);
    }

    SSL* SSLObject() const { return FSSL.get(); }
    bool Handshake() { return SSL_do_handshake(FSSL.get()) == 1; }
    bool Write(const std::string& AData) { return SSL_write(FSSL.get(), AData.data(), int(AData.size())) == int(AData.size()); }
    // ACount bytes (fewer when the connection ends); the number of SSL_read calls it took, at most one record each.
    std::string Read(size_t ACount, int* AReads = nullptr)
    {
        std::string data;
        char buffer[65536];
        while (data.size() < ACount) {
            const int n = SSL_read(FSSL.get(), buffer, int(std::min(sizeof(buffer), ACount - data.size())));
            if (n <= 0)
                break;
            if (AReads)
                ++*AReads;
            data.append(buffer, size_t(n));
        }
        return data;
    }
    // Closes the descriptor without a close notification.
    void CloseAbruptly()
    {
        ::close(FFd);
        FFd = -1;
    }

private:
    int FFd;
    std::unique_ptr<SSL_CTX, TSSLContextFree> FContext;
    std::unique_ptr<SSL, TSSLFree> FSSL;
};

// Our TLS I/O manager over one end of a socket pair, an OpenSSL peer on the other end.
class TPairConnection {
public:
    explicit TPairConnection(bool AWeAccept, int APeerMaxVersion = 0)
    {
        TTestStore& store = TTestStore::Get();
        auto [mine, theirs] = SocketPair();
        Manager = std::make_unique<TCVNSocketManager>(mine);
        IO.SetSocketManager(Manager.get());
        IO.SetOnWrite([this](int32_t ANumBytes) { Sends.push_back(ANumBytes); });
        if (AWeAccept) {
            IO.SetCredentialsHandle(TCVNCredentialsHandle(
                CreateServerTLSContext(store.Server(), store.ServerKey()), true, false));
        } else {
            IO.SetCredentialsHandle(TCVNCredentialsHandle(CreateClientTLSContext(stCurrentUser), false, true));
            IO.SetHostName(u"localhost");
        }
        Peer = std::make_unique<TPeer>(theirs, AWeAccept ? false : true, APeerMaxVersion);
    }
    ~TPairConnection()
    {
        if (PeerThread.joinable())
            PeerThread.join();
    }
    // Both handshakes at once; true when both finished.
    bool Handshake(bool AWeAccept, int32_t ATimeout = 10)
    {
        std::atomic<bool> peerDone{false};
        std::thread peer([&] { peerDone = Peer->Handshake(); });
        try {
            if (AWeAccept)
                IO.StartAccepted(ATimeout);
            else
                IO.StartConnected(ATimeout);
        } catch (...) {
            Manager->Disconnect(); // the peer's handshake ends too
            peer.join();
            throw;
        }
        peer.join();
        return peerDone && IO.Established();
    }
    void RunPeer(std::function<void(TPeer&)> AAction)
    {
        PeerThread = std::thread([this, AAction] { AAction(*Peer); });
    }
    void JoinPeer() { PeerThread.join(); }

    std::unique_ptr<TCVNSocketManager> Manager;
    TCVNSecureSocketIOManager IO;
    std::unique_ptr<TPeer> Peer;
    std::thread PeerThread;
    std::vector<int32_t> Sends;
};

} // namespace

TEST(SecureIOManager, AcceptingSideExchangesRecordsWithAnOpenSSLClient)
{
    TPairConnection pair(true);
    ASSERT_TRUE(pair.Handshake(true));
    EXPECT_EQ(pair.IO.ProtocolVersion(), u"TLSv1.3");
    EXPECT_FALSE(pair.IO.CipherName().empty());

    // Two records that arrive together are both decrypted without waiting for more.
    {
        std::atomic<bool> sent{false};
        pair.RunPeer([&](TPeer& APeer) {
            EXPECT_TRUE(APeer.Write("first record;"));
            EXPECT_TRUE(APeer.Write("second record"));
            sent = true;
        });
        pair.JoinPeer();
        ASSERT_TRUE(sent);
        AnsiString text;
        const auto start = Clock::now();
        std::string all;
        while (all.size() < 26 && pair.IO.Read(text, 2))
            all += text;
        EXPECT_EQ(all, "first record;second record");
        EXPECT_LT(SecondsSince(start), 1.5);
    }

    // A record larger than the reader's buffer arrives over several partial reads.
    {
        const std::string record = Pattern(100);
        pair.RunPeer([&](TPeer& APeer) { EXPECT_TRUE(APeer.Write(record)); });
        pair.JoinPeer();
        std::string all;
        AnsiString buffer(16, ' ');
        int reads = 0;
        while (all.size() < record.size()) {
            int32_t index = 1;
            ASSERT_TRUE(pair.IO.ReadPartial(buffer, index, 5));
            all.append(buffer.data(), size_t(index - 1));
            ++reads;
        }
        EXPECT_EQ(all, record);
        EXPECT_EQ(reads, 7);
    }

    // A flush larger than one record leaves as several records in one send.
    {
        const std::string payload = Pattern(60000, 3);
        int reads = 0;
        std::string received;
        pair.RunPeer([&](TPeer& APeer) { received = APeer.Read(payload.size(), &reads); });
        pair.Sends.clear();
        pair.IO.BeginWrite();
        pair.IO.Write(std::string_view(payload));
        pair.IO.EndWrite();
        pair.JoinPeer();
        EXPECT_EQ(received, payload);
        ASSERT_EQ(pair.Sends.size(), 1u);
        EXPECT_GT(pair.Sends[0], 60000 + 4 * 16); // four records, each with its own header and tag
        EXPECT_GE(reads, 4);
    }

    // The peer's close notification ends the read like a closed connection, after our own notification went back.
    {
        int answered = -1;
        pair.RunPeer([&](TPeer& APeer) {
            SSL_shutdown(APeer.SSLObject());
            char byte;
            const int n = SSL_read(APeer.SSLObject(), &byte, 1);
            answered = SSL_get_error(APeer.SSLObject(), n);
        });
        int code = 0;
        AnsiString text;
        EXPECT_NE(SecureMessageOf([&] { pair.IO.Read(text, 10); }, &code).find("on API 'recv'"), std::string::npos);
        EXPECT_EQ(code, ECONNRESET);
        pair.JoinPeer();
        EXPECT_EQ(answered, SSL_ERROR_ZERO_RETURN);
    }
}

TEST(SecureIOManager, ConnectingSideVerifiesAndClosesWithCloseNotify)
{
    TPairConnection pair(false);
    ASSERT_TRUE(pair.Handshake(false));
    EXPECT_EQ(SSL_get_version(pair.Peer->SSLObject()), std::string("TLSv1.3"));

    std::string received;
    int peerEnd = -1;
    pair.RunPeer([&](TPeer& APeer) {
        received = APeer.Read(5);
        EXPECT_TRUE(APeer.Write("world"));
        char byte;
        peerEnd = SSL_get_error(APeer.SSLObject(), SSL_read(APeer.SSLObject(), &byte, 1));
    });
    pair.IO.BeginWrite();
    pair.IO.Write("hello");
    pair.IO.EndWrite();
    AnsiString text;
    ASSERT_TRUE(pair.IO.Read(text, 10));
    EXPECT_EQ(text, "world");
    pair.IO.Shutdown();
    pair.JoinPeer();
    EXPECT_EQ(received, "hello");
    EXPECT_EQ(peerEnd, SSL_ERROR_ZERO_RETURN);

    // Reset leaves nothing of the connection; a read without a connection is refused, never served in the clear.
    pair.IO.Reset();
    EXPECT_FALSE(pair.IO.ContextLoaded());
    int code = 0;
    SecureMessageOf([&] { pair.IO.Read(text, 1); }, &code);
    EXPECT_EQ(code, ECONNRESET);
}

TEST(SecureIOManager, PeerThatClosesWithoutCloseNotifyEndsTheRead)
{
    TPairConnection pair(true);
    ASSERT_TRUE(pair.Handshake(true));
    pair.Peer->CloseAbruptly();
    int code = 0;
    AnsiString text;
    EXPECT_NE(SecureMessageOf([&] { pair.IO.Read(text, 10); }, &code).find("on API 'recv'"), std::string::npos);
    EXPECT_EQ(code, ECONNRESET);
}

TEST(SecureIOManager, TLS12IsTheOldestProtocolAccepted)
{
    for (const bool weAccept : {true, false}) {
        SCOPED_TRACE(weAccept ? "accepting" : "connecting");
        {
            TPairConnection pair(weAccept, TLS1_2_VERSION);
            ASSERT_TRUE(pair.Handshake(weAccept));
            EXPECT_EQ(pair.IO.ProtocolVersion(), u"TLSv1.2");
            pair.RunPeer([](TPeer& APeer) { EXPECT_TRUE(APeer.Write("over 1.2")); });
            AnsiString text;
            EXPECT_TRUE(pair.IO.Read(text, 10));
            EXPECT_EQ(text, "over 1.2");
            pair.JoinPeer();
        }
        {
            TPairConnection pair(weAccept, TLS1_1_VERSION);
            const std::string message = SecureMessageOf([&] { pair.Handshake(weAccept); });
            EXPECT_EQ(message.rfind("Internal error during TLS handshake (Error: ", 0), 0u) << message;
            EXPECT_NE(message.find("protocol"), std::string::npos) << message;
            EXPECT_FALSE(pair.IO.Established());
            ERR_clear_error();
        }
    }
}

TEST(SecureIOManager, ConnectingHandshakeThatDoesNotFinishRaises)
{
    TTestStore::Get();
    struct TCase {
        const char* Name;
        std::function<void(int)> Peer; // what the server end does after the client's hello
        int ErrorCode;                  // of the socket error, 0 for the handshake error
        const char* Text;
    };
    const TCase cases[] = {
        {"silent server", [](int) {}, ETIMEDOUT, "on API 'recv'"},
        {"server closes", [](int AFd) { ::shutdown(AFd, SHUT_RDWR); }, ECONNRESET, "on API 'recv'"},
        {"plain server", [](int AFd) { SendAll(AFd, "HTTP/1.1 400 Bad Request\r\n\r\n"); }, 0,
         "Internal error during TLS handshake (Error: "},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        auto [mine, theirs] = SocketPair();
        TCVNSocketManager manager(mine);
        TCVNSecureSocketIOManager io;
        io.SetSocketManager(&manager);
        io.SetCredentialsHandle(TCVNCredentialsHandle(CreateClientTLSContext(stCurrentUser), false, true));
        io.SetHostName(u"localhost");
        std::thread peer([&, fd = theirs] {
            RecvExact(fd, 5, 5000); // the start of the client's hello
            test.Peer(fd);
        });
        const auto start = Clock::now();
        int code = -1;
        const std::string message = SecureMessageOf([&] { io.StartConnected(1); }, &code);
        peer.join();
        ::close(theirs);
        EXPECT_NE(message.find(test.Text), std::string::npos) << message;
        EXPECT_EQ(code, test.ErrorCode) << message;
        EXPECT_FALSE(io.Established());
        EXPECT_LT(SecondsSince(start), 5.0);
    }
}

// ---- Secure client and server sockets over loopback -----------------------------------------------------------------

namespace {

// Seconds a server connection may take for its handshake (short, so the tests need not wait 15 seconds).
std::atomic<int32_t> HandshakeTimeout{2};

// Echo protocol: a line with the payload's length, then the payload; the answer is the same payload, sent as a batch
// of a text part and a stream part.
class TTLSEchoThread : public TCVNServerClientThread {
public:
    using TCVNServerClientThread::TCVNServerClientThread;
    ~TTLSEchoThread() override { StopThread(); }

    // Connections are parked between messages (their TLS state travels with them).
    static inline std::atomic<bool> ParkBetweenMessages{false};

protected:
    void StartConnection() override
    {
        IOManager().SetCredentialsHandle(ServerSocketManager()->CredentialsHandle());
        IOManager().StartAccepted(HandshakeTimeout.load());
    }
    void HandleConnection() override
    {
        std::string pending;
        while (!Terminated() && Connected()) {
            if (pending.empty() && ParkBetweenMessages.load() && ParkWhenIdle())
                return;
            AnsiString data;
            if (!Read(data, 30))
                continue;
            pending += data;
            for (;;) {
                const size_t eol = pending.find('\n');
                if (eol == std::string::npos)
                    break;
                const size_t size = std::stoul(pending.substr(0, eol));
                if (pending.size() < eol + 1 + size)
                    break;
                const std::string payload = pending.substr(eol + 1, size);
                pending.erase(0, eol + 1 + size);
                const size_t half = payload.size() / 2;
                TCVNMemoryStream stream;
                stream.WriteBuffer(payload.data() + half, int64_t(payload.size() - half));
                BeginWrite();
                Write(std::string_view(payload.data(), half));
                WriteStream(&stream);
                EndWrite();
            }
        }
    }
};

class SecureSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        TTestStore::Get();
        HandshakeTimeout = 2;
        TTLSEchoThread::ParkBetweenMessages = false;
        Configure(Server);
    }
    void TearDown() override { Server.Close(); }

    static void Configure(TCVNServerSocket& AServer)
    {
        AServer.SetAddress(u"127.0.0.1");
        AServer.SetPort(0);
        AServer.SetOnGetThread([](TCVNObject* ASender, TCVNSocketManager*,
                                  std::unique_ptr<TCVNServerClientThread>& AThread) {
            AThread = std::make_unique<TTLSEchoThread>(static_cast<TCVNServerSocketManager*>(ASender));
        });
    }
    int32_t Start(TCVNServerSocket& AServer)
    {
        AServer.Open(true);
        const int32_t port = AServer.LocalPort();
        EXPECT_GT(port, 0);
        return port;
    }
    static std::unique_ptr<TCVNClientSocket> NewClient(int32_t APort, std::u16string_view AHost = u"localhost")
    {
        auto client = std::make_unique<TCVNClientSocket>(true);
        client->SetHost(String(AHost));
        client->SetPort(APort);
        return client;
    }
    static bool Idle(TCVNServerSocket& AServer)
    {
        return WaitUntil([&] { return AServer.ActiveConnections() == 0 && AServer.ActiveThreads() == 0; });
    }
    // Reads exactly ACount bytes (fewer after a time-out).
    static std::string ReadAll(TCVNClientSocket& AClient, size_t ACount)
    {
        std::string all;
        TCVNMemoryStream stream;
        while (all.size() < ACount) {
            stream.SetSize(0);
            if (!AClient.ReadStream(stream, 30))
                break;
            all.append(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
        }
        return all;
    }

    TCVNServerSocket Server{true};
};

} // namespace

TEST_F(SecureSocket, EchoesSmallAndLargeBatchesInBothDirections)
{
    const int32_t port = Start(Server);
    auto client = NewClient(port);
    client->Open();
    ASSERT_TRUE(client->Opened());
    auto& io = dynamic_cast<TCVNSecureSocketIOManager&>(client->IOManager());
    EXPECT_TRUE(io.Established());
    EXPECT_EQ(io.ProtocolVersion(), u"TLSv1.3");

    const String fileName = GetTempFileName(u"");
    struct TRemove {
        String Name;
        ~TRemove() { ::unlink(StringToUTF8(Name).c_str()); }
    } remove{fileName};
    for (const size_t size : {size_t(5), size_t(70000), size_t(5) << 20}) {
        SCOPED_TRACE(size);
        // The payload goes out as a batch of a text, a file and a stream.
        const std::string payload = Pattern(size, char(size));
        const size_t third = size / 3;
        std::ofstream(StringToUTF8(fileName), std::ios::binary | std::ios::trunc)
            << payload.substr(third, third);
        TCVNMemoryStream tail;
        tail.WriteBuffer(payload.data() + 2 * third, int64_t(size - 2 * third));
        client->BeginWrite();
        client->Write(std::to_string(size) + "\n");
        client->Write(std::string_view(payload.data(), third));
        client->WriteFile(fileName);
        client->WriteStream(&tail);
        client->EndWrite();
        EXPECT_EQ(ReadAll(*client, size), payload);
    }
    client->Close();
    EXPECT_TRUE(Idle(Server));
}

TEST_F(SecureSocket, ParkedConnectionKeepsItsTLSSessionWhenItResumes)
{
    TTLSEchoThread::ParkBetweenMessages = true;
    // One thread for all: each connection's TLS state goes with it from parking to parking.
    Server.SetMaxNumThreads(1);
    const int32_t port = Start(Server);
    std::vector<std::unique_ptr<TCVNClientSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(NewClient(port));
        clients.back()->Open();
        ASSERT_TRUE(clients.back()->Opened());
    }
    TCVNServerSocketManager& manager = Server.ServerSocketManager();
    // Small and large messages, several rounds, each connection parked in between (the large one in two records
    // and more, sent while the connection was parked).
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < clients.size(); ++i) {
            const std::string payload(round == 1 ? 200000 : 10 + i, static_cast<char>('a' + round));
            clients[i]->BeginWrite();
            clients[i]->Write(std::to_string(payload.size()) + "\n" + payload);
            clients[i]->EndWrite();
            ASSERT_EQ(ReadAll(*clients[i], payload.size()), payload) << round << " " << i;
        }
        // (A thread parks its connection, then leaves the active table.)
        ASSERT_TRUE(WaitUntil([&] { return manager.ParkedConnections() == 3 && Server.ActiveThreads() == 0; }));
    }
    // Messages on every connection at once: a thread that finishes one answer takes the next ready connection
    // with its own TLS state.
    for (int round = 0; round < 3; ++round) {
        const auto payload = [round](size_t AIndex) {
            return std::string(round == 1 ? 60000 + AIndex : 20 + AIndex, static_cast<char>('k' + AIndex));
        };
        for (size_t i = 0; i < clients.size(); ++i) {
            clients[i]->BeginWrite();
            clients[i]->Write(std::to_string(payload(i).size()) + "\n" + payload(i));
            clients[i]->EndWrite();
        }
        for (size_t i = 0; i < clients.size(); ++i)
            EXPECT_EQ(ReadAll(*clients[i], payload(i).size()), payload(i)) << round << " " << i;
    }
    for (auto& client : clients)
        client->Close();
    EXPECT_TRUE(Idle(Server));
}

TEST_F(SecureSocket, ServersThatDoNotVerifyAreRefused)
{
    TTestStore::Get().MakeRogue();
    TCVNServerSocket rogue(true);
    Configure(rogue);
    rogue.SetCertificateStoreName(u"Rogue");
    const int32_t goodPort = Start(Server);
    const int32_t roguePort = Start(rogue);

    struct TCase {
        const char* Name;
        int32_t Port;
        std::u16string_view Host;
        const char* Reason;
    };
    const TCase cases[] = {
        {"root not trusted", roguePort, u"localhost", "unable to get local issuer certificate"},
        {"wrong host name", goodPort, u"127.0.0.1", "IP address mismatch"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        auto client = NewClient(test.Port, test.Host);
        const std::string message = SecureMessageOf([&] { client->Open(); });
        EXPECT_EQ(message.rfind("Internal error during TLS handshake (Error: ", 0), 0u) << message;
        EXPECT_NE(message.find("certificate verify failed"), std::string::npos) << message;
        EXPECT_NE(message.find(test.Reason), std::string::npos) << message;
        EXPECT_FALSE(client->Opened());
        EXPECT_EQ(client->SocketManager().Socket(), -1);
    }
    // Each server ended the refused connection and serves the next one.
    EXPECT_TRUE(Idle(Server));
    EXPECT_TRUE(Idle(rogue));
    auto client = NewClient(goodPort);
    client->Open();
    client->BeginWrite();
    client->Write("2\nok");
    client->EndWrite();
    EXPECT_EQ(ReadAll(*client, 2), "ok");
    rogue.Close();
}

TEST_F(SecureSocket, PlainOrSilentPeersAreClosedWithinTheHandshakeTimeout)
{
    HandshakeTimeout = 1;
    const int32_t port = Start(Server);
    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"plain HTTP", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"garbage", std::string(64, '\0') + "not a TLS record"},
        {"TLS record header only", std::string("\x16\x03\x01\x02\x00", 5)},
        {"nothing", ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const int fd = ConnectTo(port);
        ASSERT_GE(fd, 0);
        const auto start = Clock::now();
        ASSERT_TRUE(SendAll(fd, test.Bytes));
        const std::string answer = RecvUntilClosed(fd, 10000);
        const double seconds = SecondsSince(start);
        ::close(fd);
        EXPECT_EQ(answer.find("HTTP/"), std::string::npos);
        EXPECT_LT(seconds, 8.0);
        if (test.Bytes.size() < 10) {
            EXPECT_GT(seconds, 0.8); // waited for the rest of the handshake until the time-out
        }
        EXPECT_TRUE(Idle(Server));
        EXPECT_TRUE(WaitUntil([&] { return Server.IdleThreads() >= 1; })); // the thread went back to the cache
    }
    // The listener still serves TLS clients.
    auto client = NewClient(port);
    client->Open();
    EXPECT_TRUE(client->Opened());
}

TEST_F(SecureSocket, StoppingTheServerEndsAHandshakeInProgress)
{
    HandshakeTimeout = 120;
    const int32_t port = Start(Server);
    const int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([&] { return Server.ActiveThreads() == 1; }));
    const auto start = Clock::now();
    Server.Close();
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_TRUE(ClosedByPeer(fd, 5000));
    ::close(fd);
}

TEST_F(SecureSocket, UpgradeToSecureOnAnOpenPlainConnection)
{
    // A STARTTLS-style peer: a plain greeting and command, then TLS on the same connection, then an echo.
    TCVNSocketManager listener;
    listener.Listen(u"", u"127.0.0.1", u"", 0, false);
    const int32_t port = listener.LocalPort();
    std::string command;
    std::string echoed;
    std::jthread peer([&] {
        const int fd = listener.Accept();
        ASSERT_GE(fd, 0);
        SendAll(fd, "220 ready\r\n");
        command = RecvExact(fd, 10);
        SendAll(fd, "220 go ahead\r\n");
        TPeer tls(fd, true);
        if (!tls.Handshake())
            return;
        echoed = tls.Read(7);
        tls.Write(echoed);
        char byte;
        SSL_read(tls.SSLObject(), &byte, 1); // until our close notification
    });

    TCVNClientSocket client(false);
    client.SetHost(u"localhost");
    client.SetPort(port);
    client.Open();
    AnsiString line;
    ASSERT_TRUE(client.Read(line, 10));
    EXPECT_EQ(line, "220 ready\r\n");
    client.BeginWrite();
    client.Write("STARTTLS\r\n");
    client.EndWrite();
    ASSERT_TRUE(client.Read(line, 10));
    EXPECT_EQ(line, "220 go ahead\r\n");
    client.UpgradeToSecure();
    EXPECT_TRUE(client.Secure());
    client.BeginWrite();
    client.Write("secret!");
    client.EndWrite();
    AnsiString answer;
    ASSERT_TRUE(client.Read(answer, 10));
    EXPECT_EQ(answer, "secret!");
    client.Close();
    peer.join();
    EXPECT_EQ(command, "STARTTLS\r\n");
    EXPECT_EQ(echoed, "secret!");
}
