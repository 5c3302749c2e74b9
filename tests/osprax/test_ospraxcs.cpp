// ISAM client/server: the frame codec (golden frames, compression bytes, the encrypted range, item and frame
// checks), the server configuration (defaults, round trip, older file versions, the backup) and a remote engine
// session against a server on loopback (databases, transactions, table passwords, backup and restore, the pre-login
// state, rights, reconnect and the session lock's time-out).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "foundation/cvnstring.h"
#include "osprax/clientserver/ospraxcl.h"
#include "osprax/clientserver/ospraxcs.h"
#include "osprax/clientserver/ospraxsv.h"
#include "osprax/clientserver/ospraxsv_config.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using ospraxtest::TTempDir;

namespace {

std::string Hex(const uint8_t* AData, size_t ACount)
{
    std::string text = StringToUTF8(BytesToHex(AData, ACount));
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<uint8_t> FromHex(const std::string& AText)
{
    TBytes bytes;
    HexToBytes(UTF8ToString(AText), bytes);
    return bytes;
}

uint16_t ErrorCodeOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const EOSPRAXEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

// MD5("OSPRAXDATA"), the default signature's digest every frame starts with.
const std::string SignatureHex = "d30daa95299ec449f4506a8c11b60774";

class OSPRAXFrameCodecTest : public ::testing::Test {
protected:
    void SetUp() override { Engine.Initialize(""); }
    TOSPRAXEngineManager Engine;
};

} // namespace

TEST_F(OSPRAXFrameCodecTest, GoldenFramesDecodeAndEncodeAgain)
{
    // A ping (no items) and a connect request: header, items, zero padding to a multiple of 8.
    struct TCase {
        uint16_t Code;
        std::function<void(TOSPRAXFrameCodec&)> Pack;
        std::string Hex;
    };
    const std::vector<TCase> cases = {
        {1, [](TOSPRAXFrameCodec&) {}, SignatureHex + "20000000" "00" "0100" "00000000" "0000000000"},
        {0,
         [](TOSPRAXFrameCodec& C) {
             C.PackInt64(45000);
             C.PackBool(true);
             C.PackString("pc42");
             C.PackInt32(7);
         },
         SignatureHex + "40000000" "00" "0000" "21000000"
                        "08000000c8af000000000000" "0100000001" "0400000070633432" "0400000007000000"
                        "00000000"},
    };
    for (const TCase& c : cases) {
        TOSPRAXFrameCodec codec(Engine);
        codec.BeginPack();
        c.Pack(codec);
        codec.EndPack(c.Code);
        EXPECT_EQ(Hex(codec.Frame().data(), size_t(codec.FrameSize())), c.Hex) << c.Code;
        const std::vector<uint8_t> golden = FromHex(c.Hex);
        TOSPRAXFrameCodec reader(Engine);
        ASSERT_TRUE(reader.LoadFrame(golden.data(), golden.size()));
        reader.BeginUnpack();
        EXPECT_EQ(reader.Code(), c.Code);
        if (c.Code == 0) {
            EXPECT_EQ(reader.UnpackInt64(), 45000);
            EXPECT_TRUE(reader.UnpackBool());
            EXPECT_EQ(reader.UnpackString(), "pc42");
            EXPECT_EQ(reader.UnpackInt32(), 7);
        }
        EXPECT_EQ(reader.Remaining(), 0);
        EXPECT_EQ(ErrorCodeOf([&] { reader.UnpackInt32(); }), OSPRAX_UNCOMPRESS);
    }
}

TEST_F(OSPRAXFrameCodecTest, CompressionBytesFollowTheAreaSize)
{
    // Level 6 towards a 4.50 peer: up to 16 bytes plain (60), up to 1,024 at level 1 (61), more at 6 (6); an older
    // peer gets the configured level whatever the size.
    const struct {
        int64_t Peer;
        size_t Size;
        uint8_t Byte;
    } cases[] = {{45000, 6, 60}, {45000, 496, 61}, {45000, 4996, 6}, {41000, 6, 6}, {45000, 0, 60}};
    for (const auto& c : cases) {
        TOSPRAXFrameCodec codec(Engine);
        codec.SetCompression(6);
        codec.SetPeerVersion(c.Peer);
        codec.BeginPack();
        if (c.Size > 0)
            codec.PackString(std::string(c.Size - 4, 'q'));
        codec.EndPack(1090);
        EXPECT_EQ(codec.Frame()[20], c.Byte) << c.Size;
        TOSPRAXFrameCodec reader(Engine);
        ASSERT_TRUE(reader.LoadFrame(codec.Frame().data(), size_t(codec.FrameSize())));
        reader.BeginUnpack();
        EXPECT_EQ(reader.PeerCompression(), 6);
        if (c.Size > 0) {
            EXPECT_EQ(reader.UnpackString(), std::string(c.Size - 4, 'q'));
        }
    }
}

TEST_F(OSPRAXFrameCodecTest, EncryptedRangeStartsAtByte20AndLeavesTheTailPlain)
{
    TOSPRAXFrameCodec codec(Engine);
    codec.SetKey(MD5DigestOfString("vidoverevev"));
    codec.SetEncrypted(true);
    codec.SetInitializing(false);
    codec.BeginPack();
    codec.EndPack(1240);
    TOSPRAXFrameCodec plain(Engine);
    plain.BeginPack();
    plain.EndPack(1240);
    ASSERT_EQ(codec.FrameSize(), 32);
    const uint8_t* a = codec.Frame().data();
    const uint8_t* b = plain.Frame().data();
    EXPECT_EQ(std::memcmp(a, b, 20), 0);   // signature and total in clear
    EXPECT_NE(std::memcmp(a + 20, b + 20, 8), 0);
    EXPECT_EQ(std::memcmp(a + 28, b + 28, 4), 0);
    TOSPRAXFrameCodec reader(Engine);
    reader.SetKey(MD5DigestOfString("vidoverevev"));
    reader.SetEncrypted(true);
    reader.SetInitializing(false);
    ASSERT_TRUE(reader.LoadFrame(a, 32));
    reader.BeginUnpack();
    EXPECT_EQ(reader.Code(), 1240);
    // While the connection initialises nothing is encrypted.
    codec.SetInitializing(true);
    codec.BeginPack();
    codec.EndPack(1240);
    EXPECT_EQ(std::memcmp(codec.Frame().data(), b, 32), 0);
}

TEST_F(OSPRAXFrameCodecTest, FramesAndItemsAreCheckedAgainstTheirBounds)
{
    const std::vector<uint8_t> ping = FromHex(SignatureHex + "20000000000100000000000000000000");
    TOSPRAXFrameCodec reader(Engine);
    reader.SetMaxFrameSize(1024);
    EXPECT_TRUE(reader.LoadFrame(ping.data(), ping.size()));
    // Totals under 32, not a multiple of 8, over the cap, or not the bytes given; a wrong signature.
    for (int32_t total : {24, 36, 2048, 40}) {
        std::vector<uint8_t> frame = ping;
        std::memcpy(frame.data() + 16, &total, 4);
        EXPECT_FALSE(reader.LoadFrame(frame.data(), frame.size())) << total;
    }
    std::vector<uint8_t> forged = ping;
    forged[3] ^= 1;
    EXPECT_FALSE(reader.LoadFrame(forged.data(), forged.size()));
    // An area declared longer than the frame, or with a block of padding too many.
    for (int32_t area : {6, -1, 1000}) {
        std::vector<uint8_t> frame = ping;
        std::memcpy(frame.data() + 23, &area, 4);
        ASSERT_TRUE(reader.LoadFrame(frame.data(), frame.size()));
        EXPECT_EQ(ErrorCodeOf([&] { reader.BeginUnpack(); }), OSPRAX_UNCOMPRESS) << area;
    }
    // Items: a count past the area, a count over the destination, a negative count.
    TOSPRAXFrameCodec writer(Engine);
    for (int32_t count : {100, 3, -5}) {
        writer.BeginPack();
        writer.PackInt32(count);
        writer.PackString("ab");
        writer.EndPack(50);
        std::vector<uint8_t> frame(writer.Frame().begin(), writer.Frame().begin() + writer.FrameSize());
        std::memcpy(frame.data() + 27 + 8, &count, 4); // the second item's count
        ASSERT_TRUE(reader.LoadFrame(frame.data(), frame.size()));
        reader.BeginUnpack();
        reader.UnpackInt32();
        uint8_t two[2];
        EXPECT_EQ(ErrorCodeOf([&] { reader.Unpack(two, 2); }), OSPRAX_UNCOMPRESS) << count;
    }
    // An inflated area over the cap.
    writer.SetCompression(9);
    writer.BeginPack();
    writer.PackString(std::string(4000, 'z'));
    writer.EndPack(50);
    ASSERT_LT(writer.FrameSize(), 1024);
    ASSERT_TRUE(reader.LoadFrame(writer.Frame().data(), size_t(writer.FrameSize())));
    EXPECT_EQ(ErrorCodeOf([&] { reader.BeginUnpack(); }), OSPRAX_UNCOMPRESS);
}

// ---- Configuration ------------------------------------------------------------------------------------------------

namespace {

class OSPRAXServerConfigTest : public ::testing::Test {
protected:
    void SetUp() override { Engine.Initialize(""); }
    std::unique_ptr<TOSPRAXServerConfiguration> Make(const std::string& APassword = "file-secret")
    {
        auto config = std::make_unique<TOSPRAXServerConfiguration>(
            Engine, [this](TLogCategory, TLogEventType, const std::string& AText) { Log.push_back(AText); });
        config->SetFileName(Dir.File("ospsrvr.scf"));
        config->SetPassword(APassword);
        config->ReadFromFile();
        return config;
    }
    // A file in the plain-password form of 4.50 (or the body of an older one), as a fixture writer makes it.
    void WriteVersion450(const std::string& APassword)
    {
        std::vector<uint8_t> body;
        auto put = [&](const void* AData, size_t ACount) {
            body.insert(body.end(), static_cast<const uint8_t*>(AData), static_cast<const uint8_t*>(AData) + ACount);
        };
        auto i32 = [&](int32_t AValue) { put(&AValue, 4); };
        auto w16 = [&](uint16_t AValue) { put(&AValue, 2); };
        auto str = [&](const std::string& AText) {
            i32(int32_t(AText.size()));
            put(AText.data(), AText.size());
        };
        i32(1), str("127.*"), i32(0);
        put("\0", 1), w16(7), w16(60), w16(30), w16(600), w16(3), str(Dir.Path());
        i32(1), str("alice"), str("Alice A"), str("Plain-Old-Pass"), str(""), put("\0", 1), w16(2);
        i32(1), str("Sales"), str("the sales data"), str("sales"), i32(1), str("ali*"), i32(3);
        i32(0), i32(0);
        std::vector<uint8_t> packed;
        Engine.Compress(body.data(), int32_t(body.size()), 9, packed);
        TOSPRAXCryptoData key;
        int32_t keySize = 0;
        const TMD5Digest digest = MD5DigestOfString(APassword);
        Engine.CryptoInit(digest.Bytes, 16, key, keySize);
        Engine.Encrypt(key.get(), packed.data(), int32_t(packed.size()));
        std::ofstream out(Dir.File("ospsrvr.scf"), std::ios::binary);
        const int64_t version = OSPRAXConfigVersionPlain;
        out.write(reinterpret_cast<const char*>(&version), 8);
        out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    }
    TOSPRAXEngineManager Engine;
    TTempDir Dir;
    std::vector<std::string> Log;
};

} // namespace

TEST_F(OSPRAXServerConfigTest, DefaultsAreAllAddressesAndTheBuiltInAdministrator)
{
    auto config = Make();
    std::vector<std::string> users;
    config->GetUserList(users);
    EXPECT_EQ(users, std::vector<std::string>{"Admin"});
    EXPECT_TRUE(config->CheckForAdministrator("admin"));
    EXPECT_TRUE(config->LoginUser("Admin", "QZOtter"));
    EXPECT_FALSE(config->LoginUser("Admin", "qzotter"));
    EXPECT_TRUE(config->DefaultAdminInUse());
    EXPECT_TRUE(config->CheckIPAddress("10.1.2.3"));
    EXPECT_EQ(config->GetDatabaseRights("Admin", "nowhere"), 2047);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("ospsrvr.scf"))); // nothing written before a change
    EXPECT_TRUE(Log.empty());
}

TEST_F(OSPRAXServerConfigTest, RoundTripKeepsEverythingAndStoresNoPasswordInClear)
{
    {
        auto config = Make();
        TOSPRAXServerUser bob{.Password = "Bob-Secret-1", .Description = "bob", .IsAdministrator = false,
                              .MaxConnections = 4};
        ASSERT_TRUE(config->AddUser("bob", bob));
        bool directoryError = false;
        ASSERT_TRUE(config->AddDatabase("Main", {.Description = "d", .Path = Dir.File("main")}, directoryError));
        ASSERT_TRUE(config->AddDatabaseUser("Main", "*", 1));
        ASSERT_TRUE(config->AddDatabaseUser("Main", "bob", 2047));
        ASSERT_TRUE(config->AddProcedure("Proc", "p"));
        TOSPRAXServerEvent event;
        event.Description = "nightly";
        event.RunType = 2;
        event.Interval = 3;
        event.Days[6] = true;
        ASSERT_TRUE(config->AddEvent("Nightly", event));
        TOSPRAXServerConfig server;
        config->GetServer(server);
        server.BlockedAddresses = {"10.*"};
        server.MaxConnections = 9;
        config->ModifyServer(server);
        EXPECT_FALSE(config->IsDirty());
    }
    auto config = Make();
    EXPECT_EQ(config->LoadedVersion(), OSPRAXConfigVersionHashed);
    EXPECT_TRUE(config->LoginUser("bob", "Bob-Secret-1"));
    EXPECT_FALSE(config->LoginUser("bob", "bob-secret-1"));
    // "*" sorts before "bob", so it decides bob's rights too.
    EXPECT_EQ(config->GetDatabaseRights("bob", "main"), 1);
    std::string path;
    EXPECT_TRUE(config->CheckForDatabase("carol", "Main", path));
    EXPECT_EQ(path, Dir.File("main"));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_FALSE(config->CheckIPAddress("10.0.0.1"));
    EXPECT_TRUE(config->CheckIPAddress("192.168.0.1"));
    TOSPRAXServerEvent event;
    ASSERT_TRUE(config->GetEvent("nightly", event));
    EXPECT_EQ(event.Interval, 3);
    EXPECT_TRUE(event.Days[6]);
    EXPECT_FALSE(event.Days[0]);
    TOSPRAXServerUser bob;
    ASSERT_TRUE(config->GetUser("BOB", bob));
    EXPECT_EQ(bob.Password, "");
    EXPECT_EQ(bob.MaxConnections, 4);
    // The body on disk and in the clear holds hashes, never the passwords.
    const std::vector<uint8_t> body = config->BuildBody(OSPRAXConfigVersionHashed);
    const std::string text(body.begin(), body.end());
    EXPECT_EQ(text.find("Bob-Secret-1"), std::string::npos);
    EXPECT_NE(text.find("$pbkdf2-sha256$"), std::string::npos);
    // The file before the last change is kept as ".scb".
    EXPECT_TRUE(std::filesystem::exists(Dir.File("ospsrvr.scb")));
}

TEST_F(OSPRAXServerConfigTest, AnOlderVersionIsReadAndRewrittenWithHashes)
{
    WriteVersion450("file-secret");
    auto config = Make();
    EXPECT_EQ(config->LoadedVersion(), OSPRAXConfigVersionPlain);
    EXPECT_TRUE(Log.empty());
    EXPECT_TRUE(config->LoginUser("alice", "Plain-Old-Pass"));
    EXPECT_FALSE(config->CheckIPAddress("10.0.0.1"));
    EXPECT_TRUE(config->CheckIPAddress("127.0.0.9"));
    EXPECT_EQ(config->GetDatabaseRights("alice", "sales"), 3);
    EXPECT_EQ(config->MaxConnections(), 7);
    EXPECT_TRUE(config->CheckUserMaxConnections("alice"));
    EXPECT_TRUE(config->CheckUserMaxConnections("alice"));
    EXPECT_FALSE(config->CheckUserMaxConnections("alice")); // at most 2 for alice
    ASSERT_TRUE(config->ModifyProcedure("none", "") == false);
    ASSERT_TRUE(config->AddProcedure("P", ""));             // a change writes the new version
    auto again = Make();
    EXPECT_EQ(again->LoadedVersion(), OSPRAXConfigVersionHashed);
    EXPECT_TRUE(again->LoginUser("alice", "Plain-Old-Pass"));
    std::ifstream backup(Dir.File("ospsrvr.scb"), std::ios::binary);
    int64_t backupVersion = 0;
    backup.read(reinterpret_cast<char*>(&backupVersion), 8);
    EXPECT_EQ(backupVersion, OSPRAXConfigVersionPlain);
}

TEST_F(OSPRAXServerConfigTest, AFileBeforeVersion4IsReadFromItsScrambledForm)
{
    std::vector<uint8_t> file(8, 0);
    const int64_t version = 30000;
    std::memcpy(file.data(), &version, 8);
    auto put = [&](const void* AData, size_t ACount) {
        file.insert(file.end(), static_cast<const uint8_t*>(AData), static_cast<const uint8_t*>(AData) + ACount);
    };
    auto i32 = [&](int32_t AValue) { put(&AValue, 4); };
    auto w16 = [&](uint16_t AValue) { put(&AValue, 2); };
    auto shortString = [&](std::string AText) {
        ScrambleBuffer(AText.data(), int32_t(AText.size()), OSPRAXConfigScrambleUp, OSPRAXConfigScrambleDown);
        const uint8_t length = uint8_t(AText.size());
        put(&length, 1);
        put(AText.data(), AText.size());
    };
    i32(1), shortString("*"), i32(1), shortString("10.*");
    put("\1", 1), w16(50), w16(120), w16(30), w16(600), w16(8), shortString(Dir.Path());
    i32(1), shortString("olduser"), shortString("Old User"), shortString("Old-Pass"), shortString("d"), put("\1", 1);
    i32(1), shortString("Old"), shortString("olddata"), i32(1), shortString("*"), put("\3", 1);
    std::ofstream(Dir.File("ospsrvr.scf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    auto config = Make();
    EXPECT_TRUE(Log.empty());
    EXPECT_EQ(config->LoadedVersion(), 30000);
    EXPECT_TRUE(config->DenyLogins());
    EXPECT_EQ(config->Timeout(), 120);
    EXPECT_TRUE(config->LoginUser("olduser", "Old-Pass"));
    EXPECT_TRUE(config->CheckForAdministrator("olduser"));
    EXPECT_FALSE(config->CheckIPAddress("10.9.9.9"));
    EXPECT_EQ(config->GetDatabaseRights("someone", "old"), 3);
}

TEST_F(OSPRAXServerConfigTest, AnotherPasswordOrACorruptFileGivesTheDefaultsAndALoggedError)
{
    WriteVersion450("file-secret");
    // A change of letter case only is another key.
    auto config = Make("FILE-SECRET");
    EXPECT_FALSE(config->LoginUser("alice", "Plain-Old-Pass"));
    EXPECT_TRUE(config->DefaultAdminInUse());
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0], "Configuration file corrupted or invalid, server starting using default settings");
    // A valid file cut anywhere (in the version, at the start of the body, in the middle, before the end) fails
    // cleanly.
    std::ifstream in(Dir.File("ospsrvr.scf"), std::ios::binary);
    const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t cut : {size_t(0), size_t(5), size_t(8), size_t(9), whole.size() / 2, whole.size() - 1}) {
        std::ofstream(Dir.File("ospsrvr.scf"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(cut));
        EXPECT_FALSE(Make()->LoginUser("alice", "Plain-Old-Pass")) << cut;
    }
}

// ---- A remote session against the server --------------------------------------------------------------------------

namespace {

class OSPRAXRemoteSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterOSPRAXClientServer();
        ServerEngine.Initialize("osprax.lck");
        ServerEngine.SetIsServer(true);
        ServerEngine.SetOnServerLogEvent([this](const TOSPRAXLogRecord& ARecord) {
            std::lock_guard<std::mutex> guard(LogLock);
            Log.push_back(ARecord.Text);
        });
        TOSPRAXServerManagerOptions options;
        options.Settings.ServerMainAddress = "127.0.0.1";
        options.Settings.ServerConfigFileName = Dir.File("ospsrvr");
        options.Settings.ServerName = "TestServer";
        Server = std::make_unique<TOSPRAXServerManager>(ServerEngine, options);
        TOSPRAXServerConfiguration& config = Server->Config();
        bool directoryError = false;
        ASSERT_TRUE(config.AddDatabase("Data", {.Description = {}, .Path = Dir.File("data")}, directoryError));
        ASSERT_TRUE(config.AddUser("reader", {.Password = "Reader-1", .Description = {}, .IsAdministrator = false,
                                              .MaxConnections = 5}));
        ASSERT_TRUE(config.AddDatabaseUser("Data", "reader", 1));
        // A table in the published database, made by a local session of the server's engine.
        TOSPRAXSessionManager* local = ServerEngine.StartSession();
        TOSPRAXDatabaseManager* data = local->OpenDatabase("Data", Dir.File("data"), false, false, false);
        ospraxtest::CreateTestTable(data, "people", false);
        local->CloseDatabase(data, false);
        ServerEngine.CloseSession(local);
        Server->StartMainServer();
        ClientEngine.Initialize("osprax.lck");
    }
    void TearDown() override
    {
        for (TOSPRAXSessionManager* session : Sessions)
            ClientEngine.CloseSession(session);
        Server.reset();
        UnregisterOSPRAXClientServer();
    }
    TOSPRAXSessionManager* NewSession(const std::string& AUser, const std::string& APassword)
    {
        TOSPRAXSessionManager* session = ClientEngine.StartSession();
        Sessions.push_back(session);
        session->SetIsRemote(true);
        session->SetAddress("127.0.0.1");
        session->SetPort(Server->MainPort());
        session->SetUserName(AUser);
        session->SetPassword(APassword);
        session->SetTimeOut(20);
        return session;
    }
    static TOSPRAXRemoteClient& Client(TOSPRAXSessionManager* ASession)
    {
        return static_cast<TOSPRAXRemoteClient&>(ASession->RemoteRequests());
    }
    TOSPRAXSessionManager* LoggedIn(const std::string& AUser = "Admin", const std::string& APassword = "QZOtter")
    {
        TOSPRAXSessionManager* session = NewSession(AUser, APassword);
        Client(session).Connect();
        Client(session).Login();
        return session;
    }
    bool Logged(const std::string& AText)
    {
        std::lock_guard<std::mutex> guard(LogLock);
        for (const std::string& line : Log)
            if (line.find(AText) != std::string::npos)
                return true;
        return false;
    }
    TTempDir Dir;
    TOSPRAXEngineManager ServerEngine;
    TOSPRAXEngineManager ClientEngine;
    std::unique_ptr<TOSPRAXServerManager> Server;
    std::vector<TOSPRAXSessionManager*> Sessions;
    std::mutex LogLock;
    std::vector<std::string> Log;
};

} // namespace

TEST_F(OSPRAXRemoteSessionTest, DatabasesTransactionsPasswordsBackupAndRestore)
{
    TOSPRAXSessionManager* session = LoggedIn();
    EXPECT_EQ(Client(session).RemoteEngineVersionText(), "4.50 Build 5");
    EXPECT_EQ(session->RemoteUniqueID().size(), 38u);
    EXPECT_EQ(Client(session).GetServerName(), "TestServer");
    std::vector<std::string> names;
    Client(session).GetDatabaseNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Data"});
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    EXPECT_GT(data->RemoteID(), 0);
    std::vector<std::string> tables;
    data->ListTableNames(tables, false);
    EXPECT_EQ(tables, std::vector<std::string>{"people"});
    EXPECT_TRUE(data->TableExists("people", false, false));
    EXPECT_FALSE(data->TableExists("nobody", false, false));
    data->StartTransaction(false);
    data->CommitTransaction(false, true, false);
    const std::vector<std::string> people{"people"};
    data->StartTransaction(false, &people);
    data->RollbackTransaction(false);
    session->AddPassword("table-secret");
    session->DeletePassword("table-secret");
    session->DeleteAllPasswords();
    // Backup and restore inside the database's directory; names that leave it are refused.
    std::vector<std::string> steps, messages;
    data->SetOnSteppedProgress([&](const std::string& AStep, uint16_t) { steps.push_back(AStep); });
    data->SetOnLog([&](const std::string& AMessage) { messages.push_back(AMessage); });
    EXPECT_TRUE(data->Backup("nightly.bkp", "first", 0, people, true, true));
    ASSERT_FALSE(messages.empty()); // the server's log lines of the backup came back as callbacks
    EXPECT_NE(messages.front().find("Backup of database"), std::string::npos);
    EXPECT_FALSE(steps.empty());
    EXPECT_TRUE(std::filesystem::exists(Dir.File("data/nightly.bkp")));
    std::string description;
    double when = 0;
    std::vector<std::string> held;
    EXPECT_TRUE(data->BackupInfo("nightly.bkp", description, when, held));
    EXPECT_EQ(description, "first");
    EXPECT_EQ(held, people);
    EXPECT_TRUE(data->Restore("nightly.bkp", people, false, false));
    for (const char* escape : {"../out.bkp", "/tmp/out.bkp", "a/../../out.bkp"})
        EXPECT_EQ(ErrorCodeOf([&] { data->Backup(escape, "x", 0, people, false, false); }), OSPRAX_SQLEXEC)
            << escape;
    // Memory in any letter case opens this session's own in-memory database with every right.
    TOSPRAXDatabaseManager* memory = session->OpenDatabase("mEmOrY", "", false, false, false);
    EXPECT_GT(memory->RemoteID(), 0);
    // Keyed by the server's session, not by anything the client sends: another session has another one.
    TOSPRAXSessionManager* other = LoggedIn();
    TOSPRAXDatabaseManager* otherMemory = other->OpenDatabase("Memory", "", false, false, false);
    auto serverDirectory = [&](TOSPRAXSessionManager* ASession, TOSPRAXDatabaseManager* ADatabase) {
        std::shared_ptr<TOSPRAXServerSession> serverSession = Server->AcquireServerSession(ASession->RemoteID(), false);
        auto* database =
            serverSession->Engine->DatabaseManagers().FindObjectAs<TOSPRAXDatabaseManager>(ADatabase->RemoteID());
        EXPECT_EQ(database->Directory(), serverSession->MemoryDirectory());
        return database->Directory();
    };
    EXPECT_NE(serverDirectory(session, memory), serverDirectory(other, otherMemory));
    session->CloseDatabase(memory, false);
    session->CloseDatabase(data, false);
    EXPECT_EQ(ErrorCodeOf([&] { session->OpenDatabase("Unknown", "", false, false, false); }), OSPRAX_REMOTENODB);
}

TEST_F(OSPRAXRemoteSessionTest, LoginStateAndRights)
{
    // Before login every request is refused with 11308; a wrong password three times with 11287.
    TOSPRAXSessionManager* anonymous = NewSession("Admin", "QZOtter");
    Client(anonymous).Connect();
    EXPECT_EQ(ErrorCodeOf([&] { anonymous->OpenDatabase("Data", "", false, false, false); }),
              OSPRAX_REMOTEINVREQUEST);
    TOSPRAXSessionManager* wrong = NewSession("Admin", "qzotter");
    Client(wrong).Connect();
    int asked = 0;
    EXPECT_EQ(ErrorCodeOf([&] {
                  Client(wrong).Login([&](std::string& AUser, std::string& APassword) {
                      ++asked;
                      AUser = "Admin";
                      APassword = "nope";
                      return true;
                  });
              }),
              OSPRAX_REMOTEINVLOGIN);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(Logged("Invalid login"));
    // A user with the read right only may not back up.
    TOSPRAXSessionManager* reader = LoggedIn("reader", "Reader-1");
    TOSPRAXDatabaseManager* data = reader->OpenDatabase("Data", "", true, false, false);
    EXPECT_EQ(ErrorCodeOf([&] { data->Backup("r.bkp", "", 0, {"people"}, false, false); }), OSPRAX_REMOTENOTAUTH);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("data/r.bkp")));
    EXPECT_TRUE(data->TableExists("people", false, false));
}

TEST_F(OSPRAXRemoteSessionTest, ALostConnectionIsResumedAndABusySessionTimesOut)
{
    TOSPRAXSessionManager* session = LoggedIn();
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    Client(session).ChaosDisconnect();
    EXPECT_TRUE(data->TableExists("people", false, false)); // reconnected by the session's unique ID
    EXPECT_TRUE(Logged("Re-connection accepted"));
    // A session that another request holds is waited for 2 seconds, then 10243.
    std::shared_ptr<TOSPRAXServerSession> held = Server->AcquireServerSession(session->RemoteID(), true);
    ASSERT_NE(held, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorCodeOf([&] { data->TableExists("people", false, false); }), 10243);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    held->Lock.unlock();
    EXPECT_TRUE(data->TableExists("people", false, false)); // the next request reconnects and goes on
    // Logout ends the session on the server.
    const int32_t before = Server->GetServerSessionCount();
    Client(session).Logout();
    for (int i = 0; i < 100 && Server->GetServerSessionCount() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Server->GetServerSessionCount(), before - 1);
}

TEST_F(OSPRAXRemoteSessionTest, PingsKeepAnIdleConnectionPastTheServersTimeout)
{
    TOSPRAXServerConfig config;
    Server->Config().GetServer(config);
    config.ConnectTimeout = 3;
    Server->Config().ModifyServer(config);
    TOSPRAXSessionManager* pinging = NewSession("Admin", "QZOtter");
    pinging->SetPing(true);
    pinging->SetPingInterval(1);
    Client(pinging).Connect();
    Client(pinging).Login();
    TOSPRAXSessionManager* silent = LoggedIn();
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    // The silent one was closed by the server and comes back by a reconnect; the pinging one never left.
    EXPECT_FALSE(Logged("Re-connection accepted"));
    EXPECT_EQ(Client(pinging).GetServerName(), "TestServer");
    EXPECT_FALSE(Logged("Re-connection accepted"));
    EXPECT_EQ(Client(silent).GetServerName(), "TestServer");
    EXPECT_TRUE(Logged("Re-connection accepted"));
}

// ---- The session component against the ospsrvr program -----------------------------------------------------------

namespace {

// ospsrvr of this build on loopback with any free port; stopped by SIGTERM.
class TOspsrvrProcess {
public:
    explicit TOspsrvrProcess(const std::vector<std::string>& AArgs)
    {
        int fds[2];
        if (access("./ospsrvr", X_OK) != 0 || pipe(fds) != 0)
            return;
        std::vector<std::string> args{"./ospsrvr", "--address", "127.0.0.1", "--port", "0"};
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (posix_spawn(&FPid, "./ospsrvr", &actions, nullptr, argv.data(), environ) != 0)
            FPid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c;
        while (FPid != 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        const size_t at = line.rfind(' ');
        if (line.find("port") != std::string::npos && at != std::string::npos)
            Port = std::stoi(line.substr(at + 1));
    }
    // The exit status after SIGTERM.
    int Stop()
    {
        if (FPid == 0)
            return -1;
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~TOspsrvrProcess() { Stop(); }
    int32_t Port = 0;

private:
    pid_t FPid = 0;
};

} // namespace

TEST(OSPRAXOspsrvrTest, ASessionComponentWorksThroughTheServerProgram)
{
    TTempDir dir;
    setenv("OSPRAX_TEST_USER_PASSWORD", "Component-Pass", 1);
    TOspsrvrProcess server({"--config", dir.File("ospsrvr"), "--database", "Data=" + dir.File("data"), "--user",
                            "comp:OSPRAX_TEST_USER_PASSWORD", "--grant", "Data:comp:2047"});
    if (access("./ospsrvr", X_OK) != 0)
        GTEST_SKIP() << "ospsrvr is not built beside the test program";
    ASSERT_GT(server.Port, 0);
    InitializeOSPRAXComponents();
    RegisterOSPRAXClientServer();
    {
        TOSPRAXSession session;
        session.SetSessionName(u"OverTheWire");
        session.SetSessionType(stRemote);
        session.SetRemoteAddress(u"127.0.0.1");
        session.SetRemotePort(server.Port);
        session.SetRemoteEncryption(true);
        session.SetRemoteUser(u"comp");
        session.SetRemotePassword(u"wrong");
        int asked = 0;
        session.SetOnRemoteLogin([&](TOSPRAXSession*, String& AUser, String& APassword, bool& AContinue) {
            ++asked;
            AUser = u"comp";
            APassword = u"Component-Pass";
            AContinue = true;
        });
        session.Open(); // the stored password is refused, the login event's is taken
        EXPECT_EQ(asked, 1);
        ASSERT_TRUE(session.Active());
        TOSPRAXSessionManager* engine = session.Handle();
        EXPECT_TRUE(engine->LoggedIn());
        TOSPRAXDatabaseManager* data = engine->OpenDatabase("Data", "", true, false, false);
        std::vector<std::string> tables;
        data->ListTableNames(tables, false);
        EXPECT_TRUE(tables.empty());
        data->StartTransaction(false);
        data->CommitTransaction(false, true, false);
        engine->CloseDatabase(data, false);
        session.Close();
    }
    UnregisterOSPRAXClientServer();
    FinalizeOSPRAXComponents();
    EXPECT_EQ(server.Stop(), 0);
}
