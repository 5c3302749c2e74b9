// ISAM client/server: the frame codec (golden frames, compression bytes, the encrypted range, item and frame
// checks), the server configuration (defaults, round trip, older file versions, the backup) and a remote engine
// session against a server on loopback (databases, transactions, table passwords, backup and restore, the pre-login
// state, rights, reconnect and the session lock's time-out).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"
#include "osprax/clientserver/ospraxcl.h"
#include "osprax/clientserver/ospraxcl_admin.h"
#include "osprax/clientserver/ospraxsv.h"
#include "osprax/clientserver/ospraxsv_config.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_remote.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/protocol/ospraxcs.h"
#include "osprax/protocol/ospraxsk.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "tests/osprax/ospraxcursorfixture.h"
#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxremotefixture.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using ospraxtest::TTempDir;

namespace {

// Lower-cases the digits so that the text compares directly with the golden literals, which are
// written in lower case. Two digits stand for one byte, so a difference in a failure message can
// be counted back to its offset in the frame: digits 40 and 41 are byte 20.
std::string Hex(const uint8_t* AData, size_t ACount)
{
    std::string text = StringToUTF8(BytesToHex(AData, ACount));
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The way back from the golden text to bytes. The tests feed the result to a reading codec, or
// alter it at fixed offsets first, so the text must hold complete bytes with no separators.
std::vector<uint8_t> CSFromHex(const std::string& AText)
{
    TBytes bytes;
    HexToBytes(UTF8ToString(AText), bytes);
    return bytes;
}

// Turns a thrown engine error into its number so that refusals can be compared with EXPECT_EQ.
// Zero stands for "no engine error": a comparison with 0 asserts success, and EXPECT_NE with 0
// accepts whatever code the refusal has. Exceptions of other types are not caught here and fail
// the test.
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

// The codecs are built on a reference to the engine. It is initialised before a test body makes
// its first codec and, as a member of the fixture, outlives the codecs that are locals of the
// body.
class OSPRAXFrameCodecTest : public ::testing::Test {
protected:
    void SetUp() override { Engine.Initialize(""); }
    TOSPRAXEngineManager Engine;
};

} // namespace

// The protocol's sockets: a connection carries bytes both ways through the listener's worker; the failures of a
// connect keep their messages and codes, and a host name that does not resolve never reaches this machine.
TEST(OSPRAXSocketTest, ConnectionsCarryBytesAndFailuresKeepTheirMessages)
{
    TOSPRAXServerSocket server;
    // Atomic because the handler below counts on the listener's worker thread while the test reads
    // on its own. It counts received chunks, not connections.
    std::atomic<int32_t> served{0};
    // Port 0 lets the system pick a free port, which Port() reports afterwards, so the test
    // depends on no fixed number. The handler serves one connection and echoes what it receives;
    // it ends after five seconds without data, or when a receive answers zero or less because the
    // other side closed or failed.
    server.Listen("", 0, [&](TOSPRAXSocket& AConnection) {
        uint8_t buffer[64];
        while (AConnection.WaitForData(5000)) {
            const int32_t got = AConnection.ReceiveBuffer(buffer, sizeof(buffer));
            if (got <= 0)
                break;
            ++served;
            AConnection.SendAll(buffer, got);
        }
    });
    ASSERT_TRUE(server.Listening());
    ASSERT_GT(server.Port(), 0);
    // A socket that already listens must refuse a second Listen instead of dropping the first one.
    // The empty handler is of no consequence, since the call throws.
    EXPECT_THROW(server.Listen("", 0, {}), EOSPRAXSocketException);

    TOSPRAXSocket client;
    client.Open("", "127.0.0.1", server.Port(), 5000);
    EXPECT_EQ(client.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(client.RemotePort(), server.Port());
    EXPECT_GT(client.LocalPort(), 0);
    const std::string text = "ping";
    ASSERT_TRUE(client.SendAll(text.data(), int32_t(text.size())));
    ASSERT_TRUE(client.WaitForData(5000));
    // The zeroed buffer is longer than the answer, so the four bytes received are followed by a
    // zero and std::string(answer) ends after "ping". The receive call is not relied on to write a
    // terminator.
    char answer[16] = {};
    EXPECT_EQ(client.ReceiveBuffer(answer, sizeof(answer)), 4);
    EXPECT_EQ(std::string(answer), "ping");

    // Keeps the message and the code of a socket failure together, as some checks look at the text
    // and the refused connect looks at both. When nothing is thrown the pair is "no error" and 0,
    // so a call that wrongly succeeds shows up as a readable difference.
    const auto messageOf = [](const std::function<void()>& AAction) -> std::pair<std::string, int32_t> {
        try {
            AAction();
        } catch (const EOSPRAXSocketException& e) {
            return {StringToUTF8(e.Message()), e.ErrorCode()};
        }
        return {"no error", 0};
    };
    EXPECT_EQ(messageOf([&] { client.Open("", "127.0.0.1", server.Port(), 5000); }).first, "Socket already open");
    // One object is used for three failing opens in a row: no address, an unresolved name and a
    // refused port. That works because a failed Open leaves it unconnected; otherwise the next
    // call would answer "Socket already open", as it does for the connected client above.
    TOSPRAXSocket other;
    EXPECT_EQ(messageOf([&] { other.Open("", "", server.Port(), 5000); }).first, "No socket address specified");
    // The listener stands on every address of this machine: an unresolved name must not connect to it.
    const auto unresolved = messageOf([&] { other.Open("no-such-host.invalid", "", server.Port(), 5000); });
    EXPECT_NE(unresolved.first, "no error");
    EXPECT_NE(unresolved.first.find("getaddrinfo"), std::string::npos) << unresolved.first;
    EXPECT_FALSE(other.Connected());

    // A port nobody listens on: the refusal's own code on "connect".
    TOSPRAXServerSocket closed;
    closed.Listen("127.0.0.1", 0, [](TOSPRAXSocket&) {});
    const int32_t freePort = closed.Port();
    closed.Close();
    EXPECT_FALSE(closed.Listening());
    const auto refused = messageOf([&] { other.Open("", "127.0.0.1", freePort, 5000); });
    EXPECT_EQ(refused.second, ECONNREFUSED);
    EXPECT_NE(refused.first.find("on API 'connect'"), std::string::npos) << refused.first;

    // Closing the listener ends the worker that still waits on the open connection.
    server.Close();
    EXPECT_FALSE(server.Listening());
    EXPECT_EQ(server.ActiveConnections(), 0);
    EXPECT_EQ(served.load(), 1);
    // Two outcomes are accepted: no data within two seconds, or a readable socket whose receive
    // reports the end of the stream. Bytes arriving after the close would fail the test.
    EXPECT_FALSE(client.WaitForData(2000) && client.ReceiveBuffer(answer, sizeof(answer)) > 0);
}

// The header takes 27 bytes: 16 of signature, 4 of total size, 1 of compression, 2 of code and 4
// of area size, with numbers in little-endian order. The ping is 27 bytes plus 5 zeros, which
// makes 32 (hex 20). The connect request has items of 12, 5, 8 and 8 bytes, an area of 33 (hex
// 21); 27 and 33 make 60, padded to 64 (hex 40).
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
             // An item is a four-byte count followed by its bytes. 45000 is hex AFC8, so this one
             // travels as 08000000 and then c8af000000000000; the boolean below takes a count of 1
             // and one byte, the text a count of 4 and its four characters.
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
        // The order is fixed: BeginPack, the items, then EndPack with the request code. The code
        // and the sizes stand in front of the items but are not known to the codec before EndPack,
        // so the frame is read after that call.
        codec.BeginPack();
        c.Pack(codec);
        codec.EndPack(c.Code);
        EXPECT_EQ(Hex(codec.Frame().data(), size_t(codec.FrameSize())), c.Hex) << c.Code;
        const std::vector<uint8_t> golden = CSFromHex(c.Hex);
        // A second codec reads the golden bytes rather than the packed ones. Encoder and decoder
        // are thus both held against the literal, and an error made in the same way by both cannot
        // cancel out.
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
        // Remaining counts what is left of the declared area, not of the frame: it is 0 here
        // although zero padding still follows. Reading one item more must raise the error instead
        // of taking the padding for a count.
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
    // The size in a case is that of the whole area, and the compression byte is the one at offset
    // 20, right after signature and total. The last two cases pin the edges: an old peer gets the
    // plain level even for 6 bytes, and an empty area counts as a small one.
    for (const auto& c : cases) {
        TOSPRAXFrameCodec codec(Engine);
        codec.SetCompression(6);
        codec.SetPeerVersion(c.Peer);
        codec.BeginPack();
        // A text item costs four bytes of count besides its characters, so size 6 packs two
        // characters, 496 packs 492 and 4996 packs 4992. Size 0 packs no item whatever; an empty
        // text would already make an area of 4 bytes.
        if (c.Size > 0)
            codec.PackString(std::string(c.Size - 4, 'q'));
        codec.EndPack(1090);
        EXPECT_EQ(codec.Frame()[20], c.Byte) << c.Size;
        TOSPRAXFrameCodec reader(Engine);
        ASSERT_TRUE(reader.LoadFrame(codec.Frame().data(), size_t(codec.FrameSize())));
        reader.BeginUnpack();
        // The sender's configured level can be read back from the byte in each case: 60, 61 and 6
        // are all reported as level 6, though the first was sent plain and the second at level 1.
        // A receiver can therefore answer with the peer's level whatever the size of this frame
        // was.
        EXPECT_EQ(reader.PeerCompression(), 6);
        if (c.Size > 0) {
            EXPECT_EQ(reader.UnpackString(), std::string(c.Size - 4, 'q'));
        }
    }
}

TEST_F(OSPRAXFrameCodecTest, EncryptedRangeStartsAtByte20AndLeavesTheTailPlain)
{
    TOSPRAXFrameCodec codec(Engine);
    // Both sides derive the key from the same text. The reader below repeats these three settings,
    // key, encryption and the end of the initialising state, because without them it would take
    // the encrypted bytes for header fields.
    codec.SetKey(MD5DigestOfString("vidoverevev"));
    codec.SetEncrypted(true);
    codec.SetInitializing(false);
    codec.BeginPack();
    codec.EndPack(1240);
    // The same empty request packed without a key serves as the reference, so the comparisons
    // below show exactly which bytes the encryption changed.
    TOSPRAXFrameCodec plain(Engine);
    plain.BeginPack();
    plain.EndPack(1240);
    // From byte 20 on, a 32-byte frame has 12 bytes. One whole block of 8 is encrypted, bytes 20
    // to 27, and the 4 bytes that fill no block stay as they are. The total at byte 16 must remain
    // readable, as a receiver needs it to know how much to read.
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
    const std::vector<uint8_t> ping = CSFromHex(SignatureHex + "20000000000100000000000000000000");
    TOSPRAXFrameCodec reader(Engine);
    // The cap serves twice in this test: LoadFrame holds the declared total against it, and
    // BeginUnpack holds the inflated size of the area against it.
    reader.SetMaxFrameSize(1024);
    EXPECT_TRUE(reader.LoadFrame(ping.data(), ping.size()));
    // Totals under 32, not a multiple of 8, over the cap, or not the bytes given; a wrong signature.
    for (int32_t total : {24, 36, 2048, 40}) {
        std::vector<uint8_t> frame = ping;
        std::memcpy(frame.data() + 16, &total, 4);
        EXPECT_FALSE(reader.LoadFrame(frame.data(), frame.size())) << total;
    }
    std::vector<uint8_t> forged = ping;
    // One flipped bit in the signature is enough for a refusal, since the frame is otherwise the
    // valid ping that was accepted above.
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
    // The integer item takes 8 bytes, so the count of the second item lies at 27 + 8 = 35. The
    // text "ab" needs 6 more, which makes an area of 14 and a padded frame of 48 bytes.
    // Overwriting the count leaves the frame itself valid, so the refusal has to come from Unpack.
    for (int32_t count : {100, 3, -5}) {
        writer.BeginPack();
        writer.PackInt32(count);
        writer.PackString("ab");
        writer.EndPack(50);
        std::vector<uint8_t> frame(writer.Frame().begin(), writer.Frame().begin() + writer.FrameSize());
        std::memcpy(frame.data() + 27 + 8, &count, 4); // the second item's count
        ASSERT_TRUE(reader.LoadFrame(frame.data(), frame.size()));
        reader.BeginUnpack();
        // The untouched first item must be consumed first, as items are read strictly in order;
        // the altered count is met by the Unpack after it.
        reader.UnpackInt32();
        uint8_t two[2];
        EXPECT_EQ(ErrorCodeOf([&] { reader.Unpack(two, 2); }), OSPRAX_UNCOMPRESS) << count;
    }
    // An inflated area over the cap.
    writer.SetCompression(9);
    writer.BeginPack();
    writer.PackString(std::string(4000, 'z'));
    writer.EndPack(50);
    // Guards the point of this case: a frame of 1,024 bytes or more might be turned away by its
    // total, and the inflating check would not be reached.
    ASSERT_LT(writer.FrameSize(), 1024);
    ASSERT_TRUE(reader.LoadFrame(writer.Frame().data(), size_t(writer.FrameSize())));
    EXPECT_EQ(ErrorCodeOf([&] { reader.BeginUnpack(); }), OSPRAX_UNCOMPRESS);
}

// ---- Configuration ------------------------------------------------------------------------------------------------

namespace {

// Each test works on a configuration file in its own temporary directory. Make may be called
// several times on the same directory, which is how a test closes the configuration and reads it
// again; the log lines of these objects gather in one shared vector.
class OSPRAXServerConfigTest : public ::testing::Test {
protected:
    void SetUp() override { Engine.Initialize(""); }
    // File name and password are set before the file is read, because the password yields the key
    // that opens it. A missing file is no error: the object then holds the defaults and logs
    // nothing.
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
        // A text of this file version has a four-byte length and no terminator. An empty one is
        // four zero bytes.
        auto str = [&](const std::string& AText) {
            i32(int32_t(AText.size()));
            put(AText.data(), AText.size());
        };
        i32(1), str("127.*"), i32(0);
        // The first byte is the flag that denies logins, the first word the limit of 7
        // connections, and the second word the time-out. The text that closes the group is a
        // directory.
        put("\0", 1), w16(7), w16(60), w16(30), w16(600), w16(3), str(Dir.Path());
        // One user who is no administrator and may have 2 connections at a time. The password
        // stands in the body as it is, which is what sets this file version apart from the hashed
        // one.
        i32(1), str("alice"), str("Alice A"), str("Plain-Old-Pass"), str(""), put("\0", 1), w16(2);
        // One database with one entry in its list of users. The entry is the pattern "ali*" with
        // rights 3, and the test reaches these rights through the user name alice.
        i32(1), str("Sales"), str("the sales data"), str("sales"), i32(1), str("ali*"), i32(3);
        // No procedures and no events. The counts have to be written all the same, since the
        // reader goes through the lists in order.
        i32(0), i32(0);
        std::vector<uint8_t> packed;
        Engine.Compress(body.data(), int32_t(body.size()), 9, packed);
        TOSPRAXCryptoData key;
        int32_t keySize = 0;
        const TMD5Digest digest = MD5DigestOfString(APassword);
        // The engine's own compression and cipher calls are used, so the fixture file differs from
        // a real one in nothing but its origin. The key depends on the exact letters of the
        // password.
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

// With no file on disk the configuration has one user, who is an administrator. User names are
// matched without regard to case, passwords with regard to it, which the two logins show.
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
    // 2047 is 1 + 2 + 4 and so on up to 1024, eleven bits that are all set. An administrator gets
    // them even for a database name that is not configured.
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
        // An output argument for the case that the database's directory could not be made.
        // AddDatabase creates a missing directory, which the check on is_directory relies on after
        // the second reading.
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
        // The settings are read, changed in two places and handed back as a whole, so the ones the
        // test does not touch keep their values.
        config->GetServer(server);
        server.BlockedAddresses = {"10.*"};
        server.MaxConnections = 9;
        config->ModifyServer(server);
        // A change is written to the file as part of the call. Nothing is left to save when the
        // object goes away, and the test calls no save of its own.
        EXPECT_FALSE(config->IsDirty());
    }
    auto config = Make();
    EXPECT_EQ(config->LoadedVersion(), OSPRAXConfigVersionHashed);
    EXPECT_TRUE(config->LoginUser("bob", "Bob-Secret-1"));
    EXPECT_FALSE(config->LoginUser("bob", "bob-secret-1"));
    // "*" sorts before "bob", so it decides bob's rights too.
    EXPECT_EQ(config->GetDatabaseRights("bob", "main"), 1);
    std::string path;
    // carol is no configured user. She is let in by the entry "*" of the database, which matches
    // every name.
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
    // GetUser hands out the other settings but an empty password. A caller that passes the result
    // on shows no secret, and cannot take the empty text for the stored one.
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

// Reading an old file does not rewrite it. The new form appears with the first change, and the old
// file then becomes the backup.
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
    // A successful check also takes a place: two calls use up the 2 connections of alice and the
    // third is refused, though nothing else happens between them.
    EXPECT_TRUE(config->CheckUserMaxConnections("alice"));
    EXPECT_TRUE(config->CheckUserMaxConnections("alice"));
    EXPECT_FALSE(config->CheckUserMaxConnections("alice")); // at most 2 for alice
    // Changing a procedure that does not exist answers false and writes nothing, so the file is
    // still the old one when the next line makes the first real change.
    ASSERT_TRUE(config->ModifyProcedure("none", "") == false);
    ASSERT_TRUE(config->AddProcedure("P", ""));             // a change writes the new version
    auto again = Make();
    EXPECT_EQ(again->LoadedVersion(), OSPRAXConfigVersionHashed);
    EXPECT_TRUE(again->LoginUser("alice", "Plain-Old-Pass"));
    // The backup's first eight bytes are the version in clear, so it can be told from the new file
    // without a password.
    std::ifstream backup(Dir.File("ospsrvr.scb"), std::ios::binary);
    int64_t backupVersion = 0;
    backup.read(reinterpret_cast<char*>(&backupVersion), 8);
    EXPECT_EQ(backupVersion, OSPRAXConfigVersionPlain);
}

// Before version 4 the file has no compressed and encrypted body. After the eight-byte version the
// numbers stand in clear, and the texts are scrambled one by one.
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
    // A text here is one length byte, in clear, followed by the scrambled characters, which limits
    // it to 255. The parameter is taken by value because the scrambling works in place on the
    // copy.
    auto shortString = [&](std::string AText) {
        ScrambleBuffer(AText.data(), int32_t(AText.size()), OSPRAXConfigScrambleUp, OSPRAXConfigScrambleDown);
        const uint8_t length = uint8_t(AText.size());
        put(&length, 1);
        put(AText.data(), AText.size());
    };
    i32(1), shortString("*"), i32(1), shortString("10.*");
    // The flag to deny logins is set, and the second word, 120, comes back as the time-out; the
    // words follow the same order as in the later version.
    put("\1", 1), w16(50), w16(120), w16(30), w16(600), w16(8), shortString(Dir.Path());
    i32(1), shortString("olduser"), shortString("Old User"), shortString("Old-Pass"), shortString("d"), put("\1", 1);
    // The rights of a database user are one byte in this form, against four bytes in the later
    // one. The entry "*" gives them to the unknown user "someone" as well.
    i32(1), shortString("Old"), shortString("olddata"), i32(1), shortString("*"), put("\3", 1);
    // The stream is a temporary: it is flushed and closed at the end of the statement, before Make
    // reads the file.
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
    // The whole file is read into memory first, since the loop overwrites it. Cuts 0 and 5 end
    // inside the eight-byte version, 8 leaves a version without a body, 9 leaves one byte of it,
    // and the last two break the compressed data in the middle and at its very end.
    const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t cut : {size_t(0), size_t(5), size_t(8), size_t(9), whole.size() / 2, whole.size() - 1}) {
        std::ofstream(Dir.File("ospsrvr.scf"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(cut));
        // The right password is used this time, so the failure is due to the cut alone. A login
        // that succeeded would mean that a partly read user list had been kept.
        EXPECT_FALSE(Make()->LoginUser("alice", "Plain-Old-Pass")) << cut;
    }
}

// ---- A remote session against the server --------------------------------------------------------------------------

namespace {

// Server and client live in one process with an engine each, and speak over loopback. A test can
// thus send a request through a client session and look at the server's own objects directly. The
// temporary directory is the first member, so it is removed after the engines and the server are
// gone.
class OSPRAXRemoteSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterOSPRAXClientServer();
        ServerEngine.Initialize("osprax.lck");
        ServerEngine.SetIsServer(true);
        // The server reports from its own threads while the test reads the lines, so both sides
        // take LogLock; Logged below does the same.
        ServerEngine.SetOnServerLogEvent([this](const TOSPRAXLogRecord& ARecord) {
            std::lock_guard<std::mutex> guard(LogLock);
            Log.push_back(ARecord.Text);
        });
        TOSPRAXServerManagerOptions options;
        options.Settings.ServerMainAddress = "127.0.0.1";
        options.Settings.ServerAdminAddress = "127.0.0.1";
        options.Settings.ServerConfigFileName = Dir.File("ospsrvr");
        options.Settings.ServerName = "TestServer";
        Server = std::make_unique<TOSPRAXServerManager>(ServerEngine, options);
        TOSPRAXServerConfiguration& config = Server->Config();
        // Database, user and right are set up before the listener starts, so the first connection
        // already meets the final configuration. The right 1 lets the user read and nothing more,
        // which the refusal tests build on.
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
    // The client sessions are closed first, while the server can still answer them. The server
    // follows, and the registration that the remote sessions depend on is taken back last.
    void TearDown() override
    {
        for (TOSPRAXSessionManager* session : Sessions)
            ClientEngine.CloseSession(session);
        Server.reset();
        UnregisterOSPRAXClientServer();
    }
    // Prepares a remote session but opens no connection, so a test may still change the port, the
    // encryption or the pings before Connect. The session is noted for TearDown, and tests need
    // not close it. The port is asked from the server, as the system may have chosen it.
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
    // The registration in SetUp makes remote sessions use this class for their requests. The cast
    // is unchecked and meant for sessions that were set to remote.
    static TOSPRAXRemoteClient& Client(TOSPRAXSessionManager* ASession)
    {
        return static_cast<TOSPRAXRemoteClient&>(ASession->RemoteRequests());
    }
    // Connect and Login are two steps with a state of their own between them: a connected session
    // without a login is refused its requests, as the test of the login state shows.
    TOSPRAXSessionManager* LoggedIn(const std::string& AUser = "Admin", const std::string& APassword = "QZOtter")
    {
        TOSPRAXSessionManager* session = NewSession(AUser, APassword);
        Client(session).Connect();
        Client(session).Login();
        return session;
    }
    // Looks for a part of a line, since the log texts also carry other details. It does not wait,
    // so it suits lines that were written before the reply to an earlier request arrived.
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
    // The remote session opens a database by its configured name and leaves the directory empty,
    // because the server alone knows the path. The RemoteID that comes back is the server's handle
    // for this database.
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    EXPECT_GT(data->RemoteID(), 0);
    std::vector<std::string> tables;
    data->ListTableNames(tables, false);
    EXPECT_EQ(tables, std::vector<std::string>{"people"});
    EXPECT_TRUE(data->TableExists("people", false, false));
    EXPECT_FALSE(data->TableExists("nobody", false, false));
    // An empty transaction and a rolled back one on a named table are enough here: the calls must
    // pass through to the server and leave the session usable for the requests that follow.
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
    // Both handlers run while Backup waits for its reply, on callbacks the server sends in
    // between. They may use plain vectors, because the messages arrive inside the call.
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
    // The names are judged after the path is resolved: "a/../../out.bkp" begins inside the
    // directory and still ends outside it. An absolute path is refused as well.
    for (const char* escape : {"../out.bkp", "/tmp/out.bkp", "a/../../out.bkp"})
        EXPECT_EQ(ErrorCodeOf([&] { data->Backup(escape, "x", 0, people, false, false); }), OSPRAX_SQLEXEC)
            << escape;
    // Memory in any letter case opens this session's own in-memory database with every right.
    TOSPRAXDatabaseManager* memory = session->OpenDatabase("mEmOrY", "", false, false, false);
    EXPECT_GT(memory->RemoteID(), 0);
    // Keyed by the server's session, not by anything the client sends: another session has another one.
    TOSPRAXSessionManager* other = LoggedIn();
    TOSPRAXDatabaseManager* otherMemory = other->OpenDatabase("Memory", "", false, false, false);
    // Looks up the server's side of a client database, the session by the client's RemoteID and
    // the database by its own. The second argument false asks for the session without taking its
    // lock, so nothing has to be released here. The directory must be the one the server derived
    // for that session.
    auto serverDirectory = [&](TOSPRAXSessionManager* ASession, TOSPRAXDatabaseManager* ADatabase) {
        std::shared_ptr<TOSPRAXServerSession> serverSession = Server->AcquireServerSession(ASession->RemoteID(), false);
        auto* database =
            serverSession->Engine->DatabaseManagers().FindObjectAs<TOSPRAXDatabaseManager>(ADatabase->RemoteID());
        EXPECT_EQ(database->Directory(), serverSession->MemoryDirectory());
        return database->Directory();
    };
    // Two sessions that opened the same name have different directories on the server, so neither
    // sees the other's in-memory tables.
    EXPECT_NE(serverDirectory(session, memory), serverDirectory(other, otherMemory));
    // The test's databases are closed before a name that is not configured is tried. The failure
    // has a code of its own and leaves the session working.
    session->CloseDatabase(memory, false);
    session->CloseDatabase(data, false);
    EXPECT_EQ(ErrorCodeOf([&] { session->OpenDatabase("Unknown", "", false, false, false); }), OSPRAX_REMOTENODB);
}

TEST_F(OSPRAXRemoteSessionTest, LoginStateAndRights)
{
    // Before login every request is refused with 11308; a wrong password three times with 11287.
    TOSPRAXSessionManager* anonymous = NewSession("Admin", "QZOtter");
    // Connected but not logged in: the refusal below must come from the state of the session,
    // since database and password would both be right.
    Client(anonymous).Connect();
    EXPECT_EQ(ErrorCodeOf([&] { anonymous->OpenDatabase("Data", "", false, false, false); }),
              OSPRAX_REMOTEINVREQUEST);
    TOSPRAXSessionManager* wrong = NewSession("Admin", "qzotter");
    Client(wrong).Connect();
    int asked = 0;
    EXPECT_EQ(ErrorCodeOf([&] {
                  // The first attempt uses the password set on the session, and the handler is
                  // asked after each refusal. It answers wrongly twice, which makes three attempts
                  // and two questions. Returning true means that another attempt is wanted.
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
    // The refusal must come before the backup file is created, which the next line checks. The
    // session stays usable: a read with the same right works afterwards.
    EXPECT_EQ(ErrorCodeOf([&] { data->Backup("r.bkp", "", 0, {"people"}, false, false); }), OSPRAX_REMOTENOTAUTH);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("data/r.bkp")));
    EXPECT_TRUE(data->TableExists("people", false, false));
}

TEST_F(OSPRAXRemoteSessionTest, ALostConnectionIsResumedAndABusySessionTimesOut)
{
    TOSPRAXSessionManager* session = LoggedIn();
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    // Cuts the connection without a logout. The client notices with its next request and sends it
    // again after reconnecting, so the caller sees a normal answer and the database handle stays
    // valid.
    Client(session).ChaosDisconnect();
    EXPECT_TRUE(data->TableExists("people", false, false)); // reconnected by the session's unique ID
    EXPECT_TRUE(Logged("Re-connection accepted"));
    // A session that another request holds is waited for 2 seconds, then 10243.
    std::shared_ptr<TOSPRAXServerSession> held = Server->AcquireServerSession(session->RemoteID(), true);
    ASSERT_NE(held, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorCodeOf([&] { data->TableExists("people", false, false); }), 10243);
    // The wait is 2 seconds; the bound is set 100 milliseconds lower to leave room for clock and
    // scheduling differences.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    // Acquired with the lock, the session has to be unlocked by hand. Otherwise the following
    // request would run into the same time-out.
    held->Lock.unlock();
    EXPECT_TRUE(data->TableExists("people", false, false)); // the next request reconnects and goes on
    // Logout ends the session on the server.
    const int32_t before = Server->GetServerSessionCount();
    Client(session).Logout();
    // The server ends the session on its own thread, so the count may drop a little after Logout
    // returns. The loop gives it up to 100 times 20 milliseconds, two seconds in all.
    for (int i = 0; i < 100 && Server->GetServerSessionCount() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Server->GetServerSessionCount(), before - 1);
}

TEST_F(OSPRAXRemoteSessionTest, TheHostsUserDataFollowsItsSessionThroughTheServerEvents)
{
    // The host's object made on connect reaches the login, reconnect, disconnect and logout events of the session.
    struct TTag : TOSPRAXBaseObject {
        // The number tells which connection made the object. Deriving from the library's base
        // class lets the server carry it without knowing its type.
        explicit TTag(int32_t AID) : ID(AID) {}
        int32_t ID;
    };
    std::mutex lock;
    std::vector<std::string> events;
    int32_t made = 0;
    // Records the event with the number found in the user data, or "none" if the object is missing
    // or of another type. The tag is read before the lock is taken and must still be alive, which
    // is why the logout handler calls this before it deletes.
    const auto note = [&](const std::string& AEvent, TOSPRAXBaseObject* AUserData) {
        const auto* tag = dynamic_cast<TTag*>(AUserData);
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(AEvent + " " + (tag != nullptr ? std::to_string(tag->ID) : "none"));
    };
    // Server events arrive on other threads, so the test polls: 200 times 10 milliseconds, two
    // seconds at most. The inner block releases the lock before the sleep; otherwise the handler
    // could not add the very event that is waited for.
    const auto seen = [&](const std::string& AEvent) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (std::find(events.begin(), events.end(), AEvent) != events.end())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // The object handed out through the reference belongs to the host. The server passes it along
    // with the session, and the logout handler is where it is freed and the pointer cleared.
    ServerEngine.SetOnServerConnect([&](bool, const std::string&, TOSPRAXBaseObject*& AUserData) {
        std::lock_guard<std::mutex> guard(lock);
        AUserData = new TTag(++made);
    });
    ServerEngine.SetOnServerLogin(
        [&](const std::string& AUser, TOSPRAXBaseObject* AUserData) { note("login " + AUser, AUserData); });
    ServerEngine.SetOnServerReconnect(
        [&](bool, const std::string&, TOSPRAXBaseObject* AUserData) { note("reconnect", AUserData); });
    ServerEngine.SetOnServerDisconnect(
        [&](TOSPRAXBaseObject* AUserData, const std::string&) { note("disconnect", AUserData); });
    ServerEngine.SetOnServerLogout([&](TOSPRAXBaseObject*& AUserData) {
        note("logout", AUserData);
        delete AUserData; // the host frees its object
        AUserData = nullptr;
    });

    TOSPRAXSessionManager* session = LoggedIn();
    EXPECT_TRUE(seen("login Admin 1"));
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    // The dropped connection raises the disconnect event but no logout, so the object with number
    // 1 survives and turns up again in the reconnect event.
    Client(session).ChaosDisconnect();
    EXPECT_TRUE(seen("disconnect 1")); // the session stays for a reconnect
    EXPECT_TRUE(data->TableExists("people", false, false)); // resumed on a new connection
    EXPECT_TRUE(seen("reconnect 1"));
    Client(session).Logout();
    EXPECT_TRUE(seen("logout 1"));
    // A connection that never logs in gets its own object, handed back when it ends.
    TOSPRAXSessionManager* anonymous = NewSession("Admin", "QZOtter");
    // This connection gets number 2. That shows that the resumed connection above raised a
    // reconnect and no connect event, for that would have taken number 2 already.
    Client(anonymous).Connect();
    Client(anonymous).Disconnect();
    EXPECT_TRUE(seen("logout 2"));
    // The handlers refer to locals of this test by reference, while the server runs on until
    // TearDown. They are taken off before those locals go out of scope.
    ServerEngine.SetOnServerConnect(nullptr);
    ServerEngine.SetOnServerLogin(nullptr);
    ServerEngine.SetOnServerReconnect(nullptr);
    ServerEngine.SetOnServerDisconnect(nullptr);
    ServerEngine.SetOnServerLogout(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    // One logout for the session and one for the connection that did not log in: no object is
    // handed back twice, which would delete it twice.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& E) { return E.starts_with("logout"); }),
              2);
}

TEST_F(OSPRAXRemoteSessionTest, PingsKeepAnIdleConnectionPastTheServersTimeout)
{
    // The time-out is lowered before the sessions connect. Set directly in the configuration it
    // may be 3 seconds, whereas the administration requests raise values below 60.
    TOSPRAXServerConfig config;
    Server->Config().GetServer(config);
    config.ConnectTimeout = 3;
    Server->Config().ModifyServer(config);
    TOSPRAXSessionManager* pinging = NewSession("Admin", "QZOtter");
    // Pings are switched on before Connect. One per second keeps the pauses well below the three
    // seconds of the time-out, while the test sleeps for four.
    pinging->SetPing(true);
    pinging->SetPingInterval(1);
    Client(pinging).Connect();
    Client(pinging).Login();
    TOSPRAXSessionManager* silent = LoggedIn();
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    // The silent one was closed by the server and comes back by a reconnect; the pinging one never left.
    EXPECT_FALSE(Logged("Re-connection accepted"));
    // The order of the checks matters because the log is shared: the pinging session is tried
    // first and must leave no reconnect line. The silent one comes after it and must leave one.
    // The other way round, the line could not be assigned to either.
    EXPECT_EQ(Client(pinging).GetServerName(), "TestServer");
    EXPECT_FALSE(Logged("Re-connection accepted"));
    EXPECT_EQ(Client(silent).GetServerName(), "TestServer");
    EXPECT_TRUE(Logged("Re-connection accepted"));
}

// ---- Cursor and record requests ------------------------------------------------------------------------------------

namespace {

// A raw cursor of a remote session: the requests as they travel, with the server's own cursor at hand for the
// record layout.
class TRemoteCursor {
public:
    // Asks the server for a cursor on the database and keeps the handle from the reply. The later
    // requests of this class put that handle first.
    TRemoteCursor(TOSPRAXServerManager& AServer, TOSPRAXSessionManager* ASession, TOSPRAXDatabaseManager* ADatabase)
        : FServer(AServer), FSession(ASession), FClient(static_cast<TOSPRAXRemoteClient&>(ASession->RemoteRequests()))
    {
        FClient.Request(REQUEST_CREATECURSOR, [&] { Codec().PackInt32(ADatabase->RemoteID()); });
        Handle = Codec().UnpackInt32();
    }
    // The codec belongs to the session's client and is shared by the cursors of that session. A
    // reply has to be unpacked before the next request is sent, even one through another cursor,
    // because the request replaces the content.
    TOSPRAXFrameCodec& Codec() { return FClient.Codec(); }
    // The server's cursor of this handle.
    TOSPRAXCursor* ServerCursor()
    {
        std::shared_ptr<TOSPRAXServerSession> session = FServer.AcquireServerSession(FSession->RemoteID(), false);
        auto* database = session->Engine->DatabaseManagers().FindObjectAs<TOSPRAXDatabaseManager>(
            session->Cursors.at(Handle));
        return dynamic_cast<TOSPRAXCursor*>(database->FindCursorByRemoteID(Handle));
    }
    // Opens the table; true when the reply carried the table description.
    bool Open(const std::string& ATable)
    {
        FClient.Request(REQUEST_OPENCURSOR, [&] {
            Codec().PackInt32(Handle);
            Codec().PackString(ATable);
            Codec().PackBool(false);
            Codec().PackBool(false);
        });
        // Record and bookmark size are taken from the server's cursor, so the test needs no
        // decoding of the table description to know the layout.
        TOSPRAXCursor* cursor = ServerCursor();
        RecordSize = cursor->RecordSize();
        BookmarkSize = cursor->GetBookmarkSize();
        // info (10 items) and the index position, after the description when there is one.
        const bool described = Codec().Remaining() > 11 * 12 + BookmarkSize + 64;
        return described;
    }
    // Packs the handle and then whatever the caller adds. With no function given, the request
    // consists of the handle alone. The counter lets a test check how many round trips a reading
    // pattern takes.
    void Request(uint16_t ACode, const std::function<void()>& APack = {})
    {
        ++Exchanges;
        FClient.Request(ACode, [&] {
            Codec().PackInt32(Handle);
            if (APack)
                APack();
        });
    }
    // The position block of the client's copy: the bookmark and flags of the last information block read (or
    // AOther's bookmark of zeros).
    void PackPosition(bool AZeros = false)
    {
        const std::vector<uint8_t> zeros(size_t(BookmarkSize), 0);
        Codec().Pack(AZeros || LastBookmark.empty() ? zeros.data() : LastBookmark.data(), BookmarkSize);
        Codec().PackBool(LastBOF);
        Codec().PackBool(LastEOF);
    }
    // Reads the cursor information block, keeping its position; answers its record count (item 3).
    int32_t SkipInfo()
    {
        Codec().UnpackInt32();
        Codec().UnpackInt32();
        const int32_t count = Codec().UnpackInt32();
        for (int i = 0; i < 4; ++i)
            Codec().SkipUnpack();
        LastBookmark = Codec().UnpackBlock();
        LastBOF = Codec().UnpackBool();
        LastEOF = Codec().UnpackBool();
        return count;
    }
    // A field starts with one byte that marks it as filled, and its value follows at Offset + 1.
    // The record is zeroed first, so a short name is followed by zeros. AName must fit the field,
    // as its length is not checked here.
    std::vector<uint8_t> NewRecord(int32_t AID, const std::string& AName)
    {
        TOSPRAXCursor* cursor = ServerCursor();
        std::vector<uint8_t> record(size_t(RecordSize), 0);
        const TOSPRAXFieldDefinition* id = cursor->GetPhysicalFieldDefinitionByName("ID");
        const TOSPRAXFieldDefinition* name = cursor->GetPhysicalFieldDefinitionByName("Name");
        record[id->Offset] = 1;
        PutLEInt32(record.data() + id->Offset + 1, AID);
        record[name->Offset] = 1;
        std::memcpy(record.data() + name->Offset + 1, AName.data(), AName.size());
        return record;
    }
    // The reverse of NewRecord for the ID: four little-endian bytes behind the field's marker
    // byte. The offset is looked up on the server's cursor with every call.
    int32_t IDOf(const uint8_t* ARecord)
    {
        return GetLEInt32(ARecord + ServerCursor()->GetPhysicalFieldDefinitionByName("ID")->Offset + 1);
    }
    // Sends position, record and one flag. The reply is left unread, so the position kept on this
    // side still is that of the last block read by SkipInfo.
    void Append(int32_t AID, const std::string& AName)
    {
        const std::vector<uint8_t> record = NewRecord(AID, AName);
        Request(REQUEST_APPENDRECORD, [&] {
            PackPosition();
            Codec().Pack(record.data(), RecordSize);
            Codec().PackBool(true);
        });
    }
    int32_t Handle = 0;
    int32_t RecordSize = 0;
    int32_t BookmarkSize = 0;
    int32_t Exchanges = 0;
    std::vector<uint8_t> LastBookmark;
    bool LastBOF = false;
    bool LastEOF = false;

private:
    TOSPRAXServerManager& FServer;
    TOSPRAXSessionManager* FSession;
    TOSPRAXRemoteClient& FClient;
};

} // namespace

TEST_F(OSPRAXRemoteSessionTest, CursorRecordsTravelOneByOneAndInBlocks)
{
    TOSPRAXSessionManager* session = LoggedIn();
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    TRemoteCursor cursor(*Server, session, data);
    EXPECT_TRUE(cursor.Open("people")); // the first open of the table carries its description
    // A second cursor of the same session on the same table: the client knows the layout by now,
    // and the server leaves the description out.
    TRemoteCursor second(*Server, session, data);
    EXPECT_FALSE(second.Open("people"));
    for (int32_t id = 1; id <= 25; ++id)
        cursor.Append(id, "row " + std::to_string(id));
    EXPECT_EQ(cursor.ServerCursor()->TotalRecordCount(), 25);
    // 25 rows with a read-ahead of 10 take three block exchanges, the last one short with the end's result.
    cursor.Exchanges = 0;
    std::vector<int32_t> ids;
    uint16_t result = 0;
    // The first pass asks for the first block, the loop's step then switches to the next ones. The
    // blocks bring 10, 10 and 5 rows. The third carries a result other than 0 together with its 5
    // rows, so the rows are taken before the condition ends the loop, and no fourth request is
    // needed.
    for (uint16_t code = REQUEST_READFIRSTRECORDBLOCK; result == 0; code = REQUEST_READNEXTRECORDBLOCK) {
        cursor.Request(code, [&] { cursor.Codec().PackInt32(10); });
        result = cursor.Codec().UnpackWord();
        cursor.SkipInfo();
        const int32_t read = cursor.Codec().UnpackInt32();
        const std::vector<uint8_t> records = cursor.Codec().UnpackBlock();
        const std::vector<uint8_t> bookmarks = cursor.Codec().UnpackBlock();
        // Records and bookmarks come as two plain blocks without separators, so their lengths must
        // be the row count times the size of one entry. Row i starts at i times the record size.
        ASSERT_EQ(records.size(), size_t(read) * size_t(cursor.RecordSize));
        ASSERT_EQ(bookmarks.size(), size_t(read) * size_t(cursor.BookmarkSize));
        for (int32_t i = 0; i < read; ++i)
            ids.push_back(cursor.IDOf(records.data() + size_t(i) * size_t(cursor.RecordSize)));
    }
    EXPECT_EQ(cursor.Exchanges, 3);
    EXPECT_EQ(ids.size(), 25u);
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], int32_t(i + 1));
    // GETNEXTRECORD for 10 at the third-last record: three triples, the third with the end-of-table result.
    cursor.Request(REQUEST_SETTORECNO, [&] { cursor.Codec().PackInt32(23); });
    cursor.SkipInfo();
    cursor.Request(REQUEST_GETNEXTRECORD, [&] {
        cursor.PackPosition();
        cursor.Codec().PackInt32(10);
    });
    std::vector<uint16_t> results;
    // The number of triples is not sent; the reply is read until the area is used up. Each triple
    // is a result, an information block and a record.
    while (cursor.Codec().Remaining() > 0) {
        results.push_back(cursor.Codec().UnpackWord());
        cursor.SkipInfo();
        cursor.Codec().SkipUnpack();
    }
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_NE(results[2], 0);
    // The cursor is out of step now: the next position block moves it to the client's position (before the first
    // record); once in step, a position block is read and ignored even when its bookmark differs.
    cursor.Request(REQUEST_SETTOBEGIN);
    cursor.SkipInfo();
    std::vector<int32_t> next;
    // The first pass sends the position before the first record and gets ID 1. The second sends
    // zeros on purpose; the server is in step by then and goes on from its own position to ID 2.
    // Had it followed the zeros, the result could not be trusted to be the next row.
    for (bool zeros : {false, true}) {
        cursor.Request(REQUEST_GETNEXTRECORD, [&] {
            cursor.PackPosition(zeros);
            cursor.Codec().PackInt32(1);
        });
        EXPECT_EQ(cursor.Codec().UnpackWord(), 0);
        cursor.SkipInfo();
        // The block returned by UnpackBlock is a temporary. It lives until the end of the full
        // statement, so the pointer passed to IDOf is valid during the call.
        next.push_back(cursor.IDOf(cursor.Codec().UnpackBlock().data()));
    }
    EXPECT_EQ(next, (std::vector<int32_t>{1, 2}));
    // Free the second cursor: its handle is unknown afterwards.
    second.Request(REQUEST_FREECURSOR);
    EXPECT_EQ(ErrorCodeOf([&] { second.Request(REQUEST_SETTOBEGIN); }), OSPRAX_REMOTEINVREQUEST);
    // Closing the database frees its cursors: their handles are unknown too.
    session->CloseDatabase(data, false);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.Request(REQUEST_SETTOBEGIN); }), OSPRAX_REMOTEINVREQUEST);
}

TEST_F(OSPRAXRemoteSessionTest, CursorWritesNeedTheirRightsAndCountsAreBounded)
{
    TOSPRAXSessionManager* admin = LoggedIn();
    TOSPRAXDatabaseManager* adminData = admin->OpenDatabase("Data", "", true, false, false);
    TRemoteCursor writer(*Server, admin, adminData);
    writer.Open("people");
    // Three rows written by the administrator are the reference. Their count and IDs are compared
    // after the refused writes of the other user.
    for (int32_t id = 1; id <= 3; ++id)
        writer.Append(id, "kept");
    TOSPRAXSessionManager* reader = LoggedIn("reader", "Reader-1");
    TOSPRAXDatabaseManager* data = reader->OpenDatabase("Data", "", true, false, false);
    TRemoteCursor cursor(*Server, reader, data);
    cursor.Open("people");
    // A well-formed record of the table's real size, so that the refusals below can be put down to
    // the missing right and not to a malformed request.
    const std::vector<uint8_t> record = cursor.NewRecord(9, "intruder");
    const std::vector<uint8_t> bookmark(size_t(cursor.BookmarkSize), 0);
    auto packRecordBlock = [&] {
        cursor.Codec().Pack(record.data(), cursor.RecordSize);
        cursor.Codec().Pack(bookmark.data(), cursor.BookmarkSize);
    };
    // One entry per kind of write, each with the items its request expects: single records carry
    // the position and flags, the blocks a record and its bookmark. Table-driven checks keep a
    // forgotten right from hiding behind one that is checked.
    const std::vector<std::pair<uint16_t, std::function<void()>>> writes{
        {REQUEST_APPENDRECORD, [&] { cursor.PackPosition(); cursor.Codec().Pack(record.data(), cursor.RecordSize);
                                     cursor.Codec().PackBool(true); }},
        {REQUEST_MODIFYRECORD, [&] { cursor.PackPosition(); cursor.Codec().Pack(record.data(), cursor.RecordSize);
                                     cursor.Codec().PackBool(true); cursor.Codec().PackBool(true); }},
        {REQUEST_DELETERECORD, [&] { cursor.PackPosition(); cursor.Codec().Pack(record.data(), cursor.RecordSize);
                                     cursor.Codec().PackBool(true); }},
        {REQUEST_ADDRECORDBLOCK, packRecordBlock},
        {REQUEST_UPDATERECORDBLOCK, packRecordBlock},
        {REQUEST_DELETERECORDBLOCK, [&] { cursor.Codec().PackInt32(1); packRecordBlock(); }},
    };
    for (const auto& [code, pack] : writes)
        EXPECT_EQ(ErrorCodeOf([&] { cursor.Request(code, pack); }), OSPRAX_REMOTENOTAUTH) << code;
    // The table is unchanged.
    cursor.Request(REQUEST_READFIRSTRECORDBLOCK, [&] { cursor.Codec().PackInt32(10); });
    cursor.Codec().UnpackWord();
    cursor.SkipInfo();
    EXPECT_EQ(cursor.Codec().UnpackInt32(), 3);
    const std::vector<uint8_t> rows = cursor.Codec().UnpackBlock();
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(cursor.IDOf(rows.data() + size_t(i) * size_t(cursor.RecordSize)), i + 1);
    // Counts from the client are bounded before anything is allocated for them.
    const std::vector<std::pair<uint16_t, std::function<void()>>> bounded{
        {REQUEST_GETNEXTRECORD, [&] { cursor.PackPosition(); cursor.Codec().PackInt32(-1); }},
        {REQUEST_GETPRIORRECORD, [&] { cursor.PackPosition(); cursor.Codec().PackInt32(1 << 30); }},
        {REQUEST_READNEXTRECORDBLOCK, [&] { cursor.Codec().PackInt32(1 << 30); }},
        {REQUEST_REFRESHRECORDBLOCK, [&] { cursor.Codec().PackInt32(5000); packRecordBlock(); }},
        {REQUEST_LOCATE, [&] { cursor.PackPosition(); cursor.Codec().PackWord(129); }},
        {REQUEST_FIND, [&] { cursor.PackPosition(); cursor.Codec().Pack(bookmark.data(), cursor.BookmarkSize);
                             cursor.Codec().PackInt32(200); }},
    };
    for (const auto& [code, pack] : bounded)
        EXPECT_EQ(ErrorCodeOf([&] { cursor.Request(code, pack); }), OSPRAX_UNCOMPRESS) << code;
    // Unknown cursor handles.
    EXPECT_EQ(ErrorCodeOf([&] {
                  Client(reader).Request(REQUEST_SETTOBEGIN, [&] { Client(reader).Codec().PackInt32(9999); });
              }),
              OSPRAX_REMOTEINVREQUEST);
}

TEST_F(OSPRAXRemoteSessionTest, TableRequestsNeedTheirRightsAndKeepFilesInsideTheDatabase)
{
    TOSPRAXSessionManager* admin = LoggedIn();
    TOSPRAXDatabaseManager* adminData = admin->OpenDatabase("Data", "", true, false, false);
    TRemoteCursor writer(*Server, admin, adminData);
    writer.Open("people");
    for (int32_t id = 1; id <= 3; ++id)
        writer.Append(id, "kept");
    // A stream saved by one cursor loads into the table again (the insert right).
    writer.Request(REQUEST_SAVETOSTREAM, [&] {
        writer.PackPosition();
        writer.Codec().PackByte(0);
        writer.Codec().PackBool(false);
    });
    const int32_t streamSize = writer.Codec().UnpackInt32();
    const std::vector<uint8_t> stream = writer.Codec().UnpackBlock();
    ASSERT_EQ(int32_t(stream.size()), streamSize);
    writer.Request(REQUEST_LOADFROMSTREAM, [&] {
        writer.PackPosition();
        writer.Codec().PackInt32(streamSize);
        writer.Codec().Pack(stream.data(), streamSize);
        writer.Codec().PackByte(0);
        writer.Codec().PackBool(false);
        writer.Codec().PackBool(false);
    });
    // Three rows in the table and three from the stream make six. Loading adds to the table and
    // does not replace its rows. This number is the reference for the refusals below.
    EXPECT_EQ(writer.SkipInfo(), 6);
    writer.Request(REQUEST_TABLESIZE);
    EXPECT_GT(writer.Codec().UnpackInt64(), 0);

    // Each maintenance request of a reader is refused before the table is touched.
    TOSPRAXSessionManager* reader = LoggedIn("reader", "Reader-1");
    TOSPRAXDatabaseManager* data = reader->OpenDatabase("Data", "", true, false, false);
    TRemoteCursor cursor(*Server, reader, data);
    cursor.Open("people");
    TOSPRAXFrameCodec& codec = cursor.Codec();
    const std::vector<uint8_t> index(IndexDefinitionSize, 0);
    // The items that export and import have in common: file name, separator, the number of fields
    // with one definition each, two formats left empty, the decimal sign and two flags. The file
    // name is a parameter because the refused paths differ in nothing else.
    auto exchangeGroup = [&](const std::string& AFile) {
        codec.PackString(AFile);
        codec.PackByte(',');
        codec.PackWord(1);
        std::vector<uint8_t> field(FieldDefinitionSize, 0);
        // The definition is taken from the server's cursor and written in its wire form of fixed
        // size, so field 1 is described just as the table has it.
        FieldDefinitionToBytes(*cursor.ServerCursor()->GetFieldDefinitionByNumber(1), field.data(), false);
        codec.Pack(field.data(), FieldDefinitionSize);
        codec.PackString("");
        codec.PackString("");
        codec.PackByte('.');
        codec.PackBool(false);
        codec.PackBool(false);
    };
    // The entries for creating and altering a table carry a name and none of the definitions. They
    // must still be refused for the missing right, which shows that the right is checked before
    // the rest of the request is read.
    const std::vector<std::pair<uint16_t, std::function<void()>>> maintenance{
        {REQUEST_EMPTYTABLE, {}},
        {REQUEST_DELETETABLE, [&] { codec.PackString("people"); }},
        {REQUEST_RENAMETABLE, [&] { codec.PackString("people"); codec.PackString("moved"); }},
        {REQUEST_OPTIMIZETABLE, [&] { codec.PackString("people"); codec.PackString(""); codec.PackBool(true);
                                      codec.PackBool(false); }},
        {REQUEST_REPAIRTABLE, [&] { for (int i = 0; i < 5; ++i) codec.PackBool(false); }},
        {REQUEST_UPGRADETABLE, [&] { codec.PackString("people"); codec.PackBool(false); codec.PackBool(false); }},
        {REQUEST_COPYTABLE, [&] { codec.PackString("Data"); codec.PackString("copy"); codec.PackBool(true);
                                  codec.PackBool(false); codec.PackBool(true); }},
        {REQUEST_ADDSECONDARYINDEX, [&] { cursor.PackPosition(); codec.Pack(index.data(), IndexDefinitionSize);
                                          codec.PackBool(false); codec.PackBool(false); }},
        {REQUEST_DELETEALLINDEXES, [&] { cursor.PackPosition(); }},
        {REQUEST_LOADFROMSTREAM, [&] { cursor.PackPosition(); codec.PackInt32(streamSize);
                                       codec.Pack(stream.data(), streamSize); codec.PackByte(0);
                                       codec.PackBool(false); codec.PackBool(false); }},
        {REQUEST_IMPORTTABLE, [&] { cursor.PackPosition(); exchangeGroup("in.txt"); }},
        {REQUEST_CREATETABLE, [&] { codec.PackString("fresh"); }},
        {REQUEST_ALTERTABLE, [&] { codec.PackString("people"); }},
    };
    for (const auto& [code, pack] : maintenance)
        EXPECT_EQ(ErrorCodeOf([&] { cursor.Request(code, pack); }), OSPRAX_REMOTENOTAUTH) << code;
    // Asked through the administrator's cursor: still six rows, so neither the emptying nor the
    // stream took effect. The two file checks cover the copy and the renaming.
    writer.Request(REQUEST_REFRESH, [&] { writer.PackPosition(); });
    EXPECT_EQ(writer.SkipInfo(), 6);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("data/copy.dat")));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("data/moved.dat")));

    // Export reads the table: allowed to a reader, into the database's directory only.
    cursor.Request(REQUEST_EXPORTTABLE, [&] { cursor.PackPosition(); exchangeGroup("people.txt"); });
    EXPECT_TRUE(std::filesystem::exists(Dir.File("data/people.txt")));
    // The last name is empty. It names no file inside the directory and is refused with the same
    // code as the paths that lead out of it.
    for (const char* outside : {"../people.txt", "/tmp/people.txt", "sub/../../people.txt", ""})
        EXPECT_EQ(ErrorCodeOf([&] {
                      cursor.Request(REQUEST_EXPORTTABLE, [&] { cursor.PackPosition(); exchangeGroup(outside); });
                  }),
                  OSPRAX_SQLEXEC)
            << outside;
    EXPECT_FALSE(std::filesystem::exists(Dir.File("people.txt")));
    // The administrator copies within the configuration's databases only.
    EXPECT_NE(ErrorCodeOf([&] {
                  writer.Request(REQUEST_COPYTABLE, [&] {
                      writer.Codec().PackString(Dir.File("elsewhere"));
                      writer.Codec().PackString("copy");
                      writer.Codec().PackBool(true);
                      writer.Codec().PackBool(false);
                      writer.Codec().PackBool(true);
                  });
              }),
              0);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("elsewhere/copy.dat")));
    writer.Request(REQUEST_COPYTABLE, [&] {
        writer.Codec().PackString("Data");
        writer.Codec().PackString("copy");
        writer.Codec().PackBool(true);
        writer.Codec().PackBool(false);
        writer.Codec().PackBool(true);
    });
    // The copy is looked for through the reader's session: it is in the database that both have
    // open, not in something private to the administrator.
    EXPECT_TRUE(data->TableExists("copy", false, false));
}

TEST_F(OSPRAXRemoteSessionTest, StatementsRunOnTheServerWithTheRightOfTheirKind)
{
    TOSPRAXSessionManager* admin = LoggedIn();
    TOSPRAXDatabaseManager* adminData = admin->OpenDatabase("Data", "", true, false, false);
    TRemoteCursor writer(*Server, admin, adminData);
    writer.Open("people");
    for (int32_t id = 1; id <= 4; ++id)
        writer.Append(id, "row");
    // A statement is made on the server for one database, and the handle in the reply stands for
    // it in the later requests. It can be prepared again with another text, which run makes use
    // of.
    auto statement = [&](TOSPRAXSessionManager* ASession, TOSPRAXDatabaseManager* ADatabase) {
        Client(ASession).Request(REQUEST_CREATESTMT, [&] { Client(ASession).Codec().PackInt32(ADatabase->RemoteID()); });
        return Client(ASession).Codec().UnpackInt32();
    };
    // Prepare: type, live, in place, all columns, parameter count; then execute with no parameters.
    auto run = [&](TOSPRAXSessionManager* ASession, int32_t AHandle, const std::string& ASQL) {
        TOSPRAXFrameCodec& codec = Client(ASession).Codec();
        Client(ASession).Request(REQUEST_PREPARESTMT, [&] {
            codec.PackInt32(AHandle);
            codec.PackInt32(int32_t(ASQL.size()));
            codec.Pack(ASQL.data(), int32_t(ASQL.size()));
            codec.PackBool(false);
            codec.PackInt32(-1);
            codec.PackInt32(1);
            codec.PackInt32(1);
        });
        const uint8_t type = codec.UnpackByte();
        Client(ASession).Request(REQUEST_EXECUTESTMT, [&] {
            codec.PackInt32(AHandle);
            codec.PackWord(0);
            for (int i = 0; i < 4; ++i)
                codec.PackBool(false);
        });
        codec.UnpackDouble();
        const int32_t rows = codec.UnpackInt32();
        return std::make_pair(type, rows);
    };
    const int32_t select = statement(admin, adminData);
    EXPECT_EQ(run(admin, select, "SELECT ID FROM people WHERE ID > 2").first, 1);
    TOSPRAXSessionManager* reader = LoggedIn("reader", "Reader-1");
    TOSPRAXDatabaseManager* data = reader->OpenDatabase("Data", "", true, false, false);
    const int32_t own = statement(reader, data);
    EXPECT_EQ(run(reader, own, "SELECT * FROM people").first, 1);
    // One statement of each changing kind on the handle that has just run a SELECT. The right is
    // thus judged by the text prepared and not by the handle, and the code is the same one the
    // direct requests give.
    for (const char* sql : {"DELETE FROM people", "INSERT INTO people (ID, Name) VALUES (9, 'x')",
                            "UPDATE people SET Name = 'y'", "DROP TABLE people", "CREATE TABLE other (A INTEGER)",
                            "EMPTY TABLE people", "RENAME TABLE people TO moved"})
        EXPECT_EQ(ErrorCodeOf([&] { run(reader, own, sql); }), OSPRAX_REMOTENOTAUTH) << sql;
    // A SELECT by the administrator after the refusals, then a count through the cursor: the table
    // is still there under its name and has its four rows.
    EXPECT_EQ(run(admin, select, "SELECT ID FROM people").first, 1);
    writer.Request(REQUEST_REFRESH, [&] { writer.PackPosition(); });
    EXPECT_EQ(writer.SkipInfo(), 4);
    // The administrator may change it.
    EXPECT_EQ(run(admin, select, "DELETE FROM people WHERE ID = 4"), std::make_pair(uint8_t(4), 1));
    // Parameter counts are bounded; a freed statement is unknown.
    EXPECT_EQ(ErrorCodeOf([&] {
                  Client(reader).Request(REQUEST_EXECUTESTMT, [&] {
                      Client(reader).Codec().PackInt32(own);
                      // No parameters follow the count of 2000. The server has to refuse the
                      // number itself before it makes room for that many.
                      Client(reader).Codec().PackWord(2000);
                  });
              }),
              OSPRAX_UNCOMPRESS);
    Client(reader).Request(REQUEST_FREESTMT, [&] { Client(reader).Codec().PackInt32(own); });
    EXPECT_EQ(ErrorCodeOf([&] { run(reader, own, "SELECT * FROM people"); }), OSPRAX_REMOTEINVREQUEST);
}

TEST_F(OSPRAXRemoteSessionTest, AServerProcedureRunsOnlyForItsUsers)
{
    // The procedure is given a user entry for the administrator and none for the reader, which is
    // the difference the last two checks rely on.
    ASSERT_TRUE(Server->Config().AddProcedure("Twice", "doubles an integer"));
    ASSERT_TRUE(Server->Config().AddProcedureUser("Twice", "Admin", 1));
    // The procedure reports its progress; the caller's answer reaches it.
    std::vector<std::string> answers;
    // Runs on the server while the client waits for its reply. The progress call goes back to the
    // client and returns with its answer in abort, which this handler notes but does not act on.
    // The result is built from the parameter it got: the same definition, and the record with the
    // value doubled.
    ServerEngine.SetOnServerProcedure([&](TOSPRAXSessionManager* ASession, const std::string&, uint16_t ACount,
                                          const TOSPRAXFieldDefinition* const* ADefinitions, const uint8_t* ARecord,
                                          TOSPRAXProcedureResult& AResult) {
        bool abort = false;
        ASession->DoProcedureProgress("halfway", 50, abort);
        answers.push_back(abort ? "abort" : "go on");
        ASSERT_EQ(ACount, 1);
        AResult.OutParamDefinitions.push_back(*ADefinitions[0]);
        // The record is five bytes: the marker of a filled field and a little-endian integer. The
        // marker is copied along, and bytes 1 to 4 are replaced by twice the value.
        AResult.OutRecordBuffer.assign(ARecord, ARecord + 5);
        PutLEInt32(AResult.OutRecordBuffer.data() + 1, 2 * GetLEInt32(ARecord + 1));
    });
    // Through the engine's procedure call: the in-parameter record goes out, the out-parameters come back.
    auto call = [&](TOSPRAXSessionManager* ASession, const std::string& AName) {
        TOSPRAXFieldDefinition parameter;
        parameter.FieldName = "N";
        parameter.DataType = fdtInteger;
        parameter.DataSize = 4;
        // A filled field with the value 21, least significant byte first. The expected answer is
        // 42.
        const uint8_t value[5] = {1, 21, 0, 0, 0};
        TOSPRAXProcedureResult result;
        TOSPRAXRemoteAdministration(*ASession).CallRemoteProcedure(AName, 1, &parameter, value, sizeof(value), result);
        EXPECT_EQ(result.OutParamDefinitions.size(), 1u);
        EXPECT_EQ(result.OutRecordBuffer.size(), 5u);
        return GetLEInt32(result.OutRecordBuffer.data() + 1);
    };
    TOSPRAXSessionManager* caller = LoggedIn();
    std::vector<std::string> reports;
    caller->SetOnProcedureProgress([&](const std::string& AStatus, uint16_t APercent, bool& AAbort) {
        reports.push_back(AStatus + " " + std::to_string(APercent));
        // False at the first report, as there is one entry then, and true from the second on. The
        // two calls thus produce "go on" and "abort", and both still return 42 because the
        // procedure finishes regardless.
        AAbort = reports.size() > 1;
    });
    EXPECT_EQ(call(caller, "Twice"), 42);
    EXPECT_EQ(call(caller, "Twice"), 42);
    EXPECT_EQ(reports, (std::vector<std::string>{"halfway 50", "halfway 50"}));
    EXPECT_EQ(answers, (std::vector<std::string>{"go on", "abort"}));
    TOSPRAXSessionManager* reader = LoggedIn("reader", "Reader-1");
    EXPECT_EQ(ErrorCodeOf([&] { call(reader, "Twice"); }), 11300);
    // A procedure that does not exist gives the same code as one the user may not run, so the
    // answer does not tell the two cases apart.
    EXPECT_EQ(ErrorCodeOf([&] { call(LoggedIn(), "Missing"); }), 11300);
}

// The rule is a pure function of the event and a given moment, so no clock and no server are
// needed here. One event object is changed step by step, which means that a case also depends on
// the settings left by the ones before it.
TEST(OSPRAXScheduledEventTest, RulesMakeEventsDue)
{
    // A moment is the number of the day plus the time as a fraction of a day, so 9:00 adds 0.375
    // and differences between moments are counted in days.
    auto at = [](int AYear, int AMonth, int ADay, int AHour) {
        return EncodeDate(AYear, AMonth, ADay) + EncodeTime(AHour, 0, 0, 0);
    };
    TOSPRAXServerEvent event;
    event.StartDate = EncodeDate(2026, 1, 1);
    event.EndDate = EncodeDate(2027, 12, 31);
    event.StartTime = EncodeTime(8, 0, 0, 0);
    event.EndTime = EncodeTime(20, 0, 0, 0);
    event.Months.fill(true);
    event.RunType = 4; // monthly, on the last Friday (36/6)
    // Together the two fields mean the last such weekday of the month. The weekday 6 is Friday, so
    // the count begins with Sunday as 1. In December 2026 the Fridays are the 4th, 11th, 18th and
    // 25th, and the 25th alone is due.
    event.DayOfMonth = 36;
    event.DayOfWeek = 6;
    EXPECT_TRUE(ScheduledEventDue(event, at(2026, 12, 25, 9)));   // the last Friday of December 2026
    EXPECT_FALSE(ScheduledEventDue(event, at(2026, 12, 18, 9)));  // a Friday, not the last
    EXPECT_FALSE(ScheduledEventDue(event, at(2026, 12, 25, 21))); // outside the time window
    event.LastRun = at(2026, 12, 25, 9);
    EXPECT_FALSE(ScheduledEventDue(event, at(2026, 12, 25, 10))); // once that day
    // Zero stands for "has not run yet". Without this reset the next two refusals might come from
    // the last run and not from the day of the month.
    event.LastRun = 0;
    event.DayOfMonth = 31;
    EXPECT_FALSE(ScheduledEventDue(event, at(2026, 11, 30, 9))); // November has no 31st
    event.DayOfMonth = 0;
    EXPECT_FALSE(ScheduledEventDue(event, at(2026, 12, 25, 9)));
    // Daily with interval 1 after a run at 23:00 (window all day): not due before 23:00 the next day.
    event.RunType = 2;
    event.Interval = 1;
    event.StartTime = 0;
    event.EndTime = EncodeTime(23, 59, 59, 0);
    // From 23:00 to 22:00 on the next day are 23 hours, one short of the interval of one day; at
    // 23:00 the day is full. The time window was opened first so that it has no part in the
    // result.
    event.LastRun = at(2026, 12, 14, 23);
    EXPECT_FALSE(ScheduledEventDue(event, at(2026, 12, 15, 22)));
    EXPECT_TRUE(ScheduledEventDue(event, at(2026, 12, 15, 23)));
    // Weekly with interval 1 and two days of one week: the second is not due.
    event.RunType = 3;
    event.Days = {false, true, false, true, false, false, false}; // Monday and Wednesday
    // The 14th is a Monday. Wednesday the 16th is a chosen day but just two days after the run, so
    // the interval of a week is not over. Monday the 21st is both a chosen day and seven days
    // later.
    event.LastRun = at(2026, 12, 14, 9);                           // a Monday
    EXPECT_FALSE(ScheduledEventDue(event, at(2026, 12, 16, 9)));
    EXPECT_TRUE(ScheduledEventDue(event, at(2026, 12, 21, 9)));
    // An end time before the start time is never due; a run type above 5 neither.
    event.RunType = 5;
    event.StartTime = EncodeTime(20, 0, 0, 0);
    event.EndTime = EncodeTime(8, 0, 0, 0);
    event.LastRun = 0;
    EXPECT_FALSE(ScheduledEventDue(event, at(2026, 12, 16, 9)));
    event.RunType = 6;
    EXPECT_FALSE(ScheduledEventDue(event, at(2026, 12, 16, 9)));
}

TEST_F(OSPRAXRemoteSessionTest, AScheduledEventRunsOnceAtATimeAndAStopWaitsForIt)
{
    TOSPRAXServerEvent event;
    event.RunType = 0; // once
    event.StartDate = 0;
    event.EndDate = EncodeDate(9999, 12, 31);
    event.StartTime = 0;
    event.EndTime = EncodeTime(23, 59, 59, 999);
    ASSERT_TRUE(Server->Config().AddEvent("Nightly", event));
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    std::atomic<int> runs{0};
    bool complete = false;
    // Stands in for the host's work. It counts the run first and then blocks until the test
    // releases it, which holds the event in its running state for as long as the test needs. What
    // it puts in ACompleted decides whether the run is recorded.
    ServerEngine.SetOnServerScheduledEvent([&](const std::string&, bool& ACompleted) {
        ++runs;
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers both orders: if release was set before this thread gets here, the
        // wait returns at once. It stays true after the first run, so the second one does not
        // block.
        wake.wait(guard, [&] { return release; });
        ACompleted = complete;
    });
    // The sweeps get their moment from the test, so time moves as it says: 1.0 / 1440 is one
    // minute. The first sweep returns the name of the event it started.
    const double now = EncodeDate(2026, 12, 15) + EncodeTime(12, 0, 0, 0);
    EXPECT_EQ(Server->CheckScheduledEvents(now), std::vector<std::string>{"Nightly"});
    // While the first run waits, further sweeps start nothing.
    EXPECT_TRUE(Server->CheckScheduledEvents(now).empty());
    // A minute later the event would be due by its rule, as it has not completed. It is the run
    // still in progress that holds it back.
    EXPECT_TRUE(Server->CheckScheduledEvents(now + 1.0 / 1440).empty());
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    wake.notify_all();
    Server->WaitForScheduledEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Logged("Scheduled event Nightly did not complete"));
    // Not completed: due again; completed: LastRun is set and a once event never runs again.
    complete = true;
    EXPECT_EQ(Server->CheckScheduledEvents(now + 2.0 / 1440).size(), 1u);
    Server->WaitForScheduledEvents();
    EXPECT_TRUE(Logged("Scheduled event Nightly completed"));
    TOSPRAXServerEvent stored;
    ASSERT_TRUE(Server->Config().GetEvent("Nightly", stored));
    // The moment of the sweep that started the run is stored, not the time at which it ended. The
    // earlier run left no trace here because it reported no completion.
    EXPECT_DOUBLE_EQ(stored.LastRun, now + 2.0 / 1440);
    EXPECT_TRUE(Server->CheckScheduledEvents(now + 3.0 / 1440).empty());
    EXPECT_EQ(runs, 2);
    // A stop (the manager's end) waits for a run in progress.
    ASSERT_TRUE(Server->Config().AddEvent("Slow", event));
    std::atomic<bool> finished{false};
    ServerEngine.SetOnServerScheduledEvent([&](const std::string&, bool& ACompleted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finished = true;
        ACompleted = true;
    });
    EXPECT_EQ(Server->CheckScheduledEvents(now).size(), 1u);
    // Ends the manager while the handler is probably still in its 300 milliseconds. If the stop
    // did not wait, the flag would be false, and the handler would go on with locals that are
    // about to vanish. TearDown resets the pointer again, which does nothing on an empty one.
    Server.reset();
    EXPECT_TRUE(finished);
}

TEST_F(OSPRAXRemoteSessionTest, AdministrationNeedsAnAdministratorAndShowsNoPasswords)
{
    Server->StartAdminServer();
    // NewSession has already set the main listener's port, so the port is replaced here, before
    // Connect. Encryption is a parameter because one of the checks needs it switched off.
    auto adminSession = [&](const std::string& AUser, const std::string& APassword, bool AEncrypted) {
        TOSPRAXSessionManager* session = NewSession(AUser, APassword);
        session->SetPort(Server->AdminPort());
        session->SetIsEncrypted(AEncrypted);
        return session;
    };
    // Admin connections are encrypted; a non-administrator cannot log in.
    EXPECT_EQ(ErrorCodeOf([&] { Client(adminSession("Admin", "QZOtter", false)).Connect(); }), OSPRAX_REMOTEENCRYPTREQ);
    TOSPRAXSessionManager* reader = adminSession("reader", "Reader-1", true);
    Client(reader).Connect();
    EXPECT_EQ(ErrorCodeOf([&] { Client(reader).Login(); }), OSPRAX_REMOTENOTADMIN);
    EXPECT_TRUE(Logged("Invalid admin login"));
    // Logins of administrators work while the configuration denies client logins.
    TOSPRAXServerConfig denied;
    Server->Config().GetServer(denied);
    denied.DenyLogins = true;
    Server->Config().ModifyServer(denied);
    TOSPRAXSessionManager* admin = adminSession("Admin", "QZOtter", true);
    Client(admin).Connect();
    Client(admin).Login();
    TOSPRAXRemoteClient& client = Client(admin);
    TOSPRAXFrameCodec& codec = client.Codec();
    // Users: added, read back without any password.
    client.Request(860, [&] {
        codec.PackString("clerk");
        codec.PackString("Clerk-Secret-1");
        codec.PackString("front desk");
        codec.PackBool(false);
        codec.PackWord(3);
    });
    // 890 returns the same fields without the name. The password item is there, so the order is
    // kept, but it is empty; that the right one was stored is shown by the login a few lines
    // below.
    client.Request(890, [&] { codec.PackString("clerk"); });
    EXPECT_EQ(codec.UnpackString(), "");
    EXPECT_EQ(codec.UnpackString(), "front desk");
    EXPECT_FALSE(codec.UnpackBool());
    EXPECT_EQ(codec.UnpackWord(), 3);
    EXPECT_TRUE(Server->Config().LoginUser("clerk", "Clerk-Secret-1"));
    EXPECT_EQ(ErrorCodeOf([&] { client.Request(860, [&] { codec.PackString("clerk"); codec.PackString("x");
                                                          codec.PackString(""); codec.PackBool(false);
                                                          codec.PackWord(1); }); }),
              OSPRAX_REMOTEDUPUSER);
    // Databases: "memory" is refused and makes no directory; users of a database with rights.
    EXPECT_EQ(ErrorCodeOf([&] { client.Request(910, [&] { codec.PackString("memory"); codec.PackString("");
                                                          codec.PackString(Dir.File("mem")); }); }),
              OSPRAX_REMOTEINVDB);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("mem")));
    // 960 sets the rights of a user on a database and 990 reads them, in both cases with the
    // database's name first.
    client.Request(960, [&] { codec.PackString("Data"); codec.PackString("clerk"); codec.PackInt32(3); });
    client.Request(990, [&] { codec.PackString("Data"); codec.PackString("clerk"); });
    EXPECT_EQ(codec.UnpackInt32(), 3);
    // Procedures and events.
    client.Request(911, [&] { codec.PackString("Close"); codec.PackString("day end"); });
    client.Request(941, [&] { codec.PackString("Close"); });
    EXPECT_EQ(codec.UnpackString(), "day end");
    // An event in its wire form: name, description, run type, four doubles, the interval, one byte
    // for each of the seven days, day of the month, day of the week, and one byte for each of the
    // twelve months. Index 11 is the last month byte, so reading it back as true shows that
    // nothing shifted on the way.
    client.Request(1010, [&] {
        codec.PackString("Nightly");
        codec.PackString("d");
        codec.PackByte(4);
        for (double value : {1.0, 2.0, 0.1, 0.9})
            codec.PackDouble(value);
        codec.PackWord(0);
        const std::array<uint8_t, 7> days{};
        codec.Pack(days.data(), 7);
        codec.PackByte(36);
        codec.PackByte(6);
        std::array<uint8_t, 12> months{};
        months.fill(1);
        codec.Pack(months.data(), 12);
    });
    TOSPRAXServerEvent event;
    ASSERT_TRUE(Server->Config().GetEvent("Nightly", event));
    EXPECT_EQ(event.DayOfMonth, 36);
    EXPECT_TRUE(event.Months[11]);
    EXPECT_EQ(ErrorCodeOf([&] { client.Request(1040, [&] { codec.PackString("None"); }); }), 11306);
    // A time-out below 60 is stored as 60.
    client.Request(1050, [&] {
        codec.PackBool(false);
        for (uint16_t value : {50, 10, 30, 600, 8})
            codec.PackWord(value);
        codec.PackString("");
        codec.PackInt32(0);
        codec.PackInt32(0);
    });
    client.Request(1060, {});
    // Flag and first word are read just to get past them; items have no names and can be reached
    // only in order.
    codec.UnpackBool();
    codec.UnpackWord();
    EXPECT_EQ(codec.UnpackWord(), 60);
    // Sessions: number 0 is not found; the admin session itself is no client session to remove.
    client.Request(1210, [&] { codec.PackInt32(0); });
    EXPECT_FALSE(codec.UnpackBool());
    EXPECT_EQ(codec.Remaining(), 0);
    client.Request(1230, [&] { codec.PackInt32(admin->RemoteID()); });
    EXPECT_FALSE(codec.UnpackBool());
    client.Request(1080, [&] { codec.PackInt32(1); });
    EXPECT_EQ(codec.UnpackBlock().size(), 416u);
}

// ---- The session component against the ospsrvr program -----------------------------------------------------------

namespace {

// ospsrvr of this build on loopback with any free port; stopped by SIGTERM.
// The engine's administration calls over the admin listener: users, database users, procedures, events, settings
// and sessions; a local session sends nothing.
TEST_F(OSPRAXRemoteSessionTest, TheAdministrationCallsManageTheServer)
{
    Server->StartAdminServer();
    // The same path as a client, except for the administrator's port and the encryption, which
    // that listener insists on.
    TOSPRAXSessionManager* session = NewSession("Admin", "QZOtter");
    session->SetPort(Server->AdminPort());
    session->SetIsEncrypted(true);
    Client(session).Connect();
    Client(session).Login();
    TOSPRAXRemoteAdministration admin(*session);
    admin.AddRemoteUser("clerk", {.Password = "Clerk-Secret-1", .Description = "front desk", .IsAdministrator = false,
                                  .MaxConnections = 3});
    // The entry "stale" must be gone afterwards: the call empties the list before it fills it, and
    // a list can be used again for the next question.
    std::vector<std::string> names{"stale"};
    admin.GetRemoteUserNames(names);
    EXPECT_NE(std::find(names.begin(), names.end(), "clerk"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "stale"), names.end());
    TOSPRAXServerUser user;
    // A value is put in beforehand to tell "set to empty" from "left alone". The call overwrites
    // it with the empty password from the server.
    user.Password = "unchanged";
    admin.GetRemoteUser("clerk", user);
    EXPECT_EQ(user.Password, "");
    EXPECT_EQ(user.Description, "front desk");
    EXPECT_EQ(user.MaxConnections, 3);
    admin.AddRemoteDatabaseUser("Data", "clerk", 3);
    EXPECT_EQ(admin.GetRemoteDatabaseUser("Data", "clerk"), 3);
    admin.GetRemoteDatabaseUserNames("Data", names);
    EXPECT_NE(std::find(names.begin(), names.end(), "clerk"), names.end());
    admin.AddRemoteProcedure("Close", "day end");
    EXPECT_EQ(admin.GetRemoteProcedure("Close"), "day end");
    TOSPRAXServerEvent event;
    event.Description = "nightly";
    event.RunType = 4;
    event.StartTime = 0.25;
    event.Days[5] = true;
    event.Months[11] = true;
    event.DayOfMonth = 36;
    admin.AddRemoteEvent("Nightly", event);
    // A second, fresh object takes the answer, so an item that was not transferred shows as a
    // default value. 0.25 is exact in binary and may be compared for equality.
    TOSPRAXServerEvent read;
    admin.GetRemoteEvent("Nightly", read);
    EXPECT_EQ(read.Description, "nightly");
    EXPECT_EQ(read.RunType, 4);
    EXPECT_EQ(read.StartTime, 0.25);
    EXPECT_EQ(read.Days, event.Days);
    EXPECT_EQ(read.Months, event.Months);
    EXPECT_EQ(read.DayOfMonth, 36);
    // A time-out below 60 is stored as 60; the address lists are appended to.
    TOSPRAXServerConfig config;
    admin.GetRemoteConfig(config);
    config.ConnectTimeout = 30;
    // The address of this machine has to stay authorised, because the reader logs in over loopback
    // further down. The list read from the server is replaced here as a whole.
    config.AuthorizedAddresses = {"127.0.0.1"};
    admin.ModifyRemoteConfig(config);
    TOSPRAXServerConfig again;
    // Unlike the name lists, the address lists are added to. The entry put in beforehand stays in
    // front, so a caller who wants the server's list alone must pass an empty object.
    again.AuthorizedAddresses = {"kept"};
    admin.GetRemoteConfig(again);
    EXPECT_EQ(again.ConnectTimeout, 60);
    EXPECT_EQ(again.AuthorizedAddresses, (std::vector<std::string>{"kept", "127.0.0.1"}));
    EXPECT_EQ(admin.GetRemoteServerName(), "TestServer");
    EXPECT_EQ(admin.GetRemoteMainPort(), Server->MainPort());
    EXPECT_EQ(admin.GetRemoteAdminPort(), Server->AdminPort());
    EXPECT_GT(admin.GetRemoteUTCDateTime(), 40000.0);
    TOSPRAXServerSessionInfo info;
    // When the session is not found the structure is left as it was; the returned false is the
    // sole sign.
    info.UserName = "as it was";
    EXPECT_FALSE(admin.GetRemoteSessionInfo(999, info));
    EXPECT_EQ(info.UserName, "as it was");
    // The log records are the application's: here the fixture's list of texts, record n the n-th text.
    const std::array<uint8_t, RemoteLogRecordSize> zeros = admin.GetRemoteLogRecord(1);
    EXPECT_EQ(zeros, (std::array<uint8_t, RemoteLogRecordSize>{}));
    EXPECT_EQ(admin.GetRemoteLogCount(), 0);
    ServerEngine.SetOnServerLogCount([this](int32_t& ACount) {
        std::lock_guard<std::mutex> guard(LogLock);
        ACount = int32_t(Log.size());
    });
    // Numbers start at 1, so record n is element n - 1 of the vector. A number outside the range
    // leaves the record as it came. The lock is needed because the handler runs on a server
    // thread.
    ServerEngine.SetOnServerLogRecord([this](int32_t ANumber, TOSPRAXLogRecord& ARecord) {
        std::lock_guard<std::mutex> guard(LogLock);
        if (ANumber >= 1 && ANumber <= int32_t(Log.size())) {
            ARecord.Text = Log[size_t(ANumber - 1)];
            ARecord.Category = lcWarning;
            ARecord.ClientUser = "Admin";
            ARecord.ClientRequest = 1080;
        }
    });
    const int32_t count = admin.GetRemoteLogCount();
    ASSERT_GT(count, 0);
    const std::array<uint8_t, RemoteLogRecordSize> record = admin.GetRemoteLogRecord(1);
    std::string first;
    {
        std::lock_guard<std::mutex> guard(LogLock);
        // A text in the record has its length in one byte, so at most 255 characters can arrive.
        // The expected line is cut in the same way.
        first = Log.front().substr(0, 255);
    }
    // The fields lie at fixed offsets in the record: the category at 8, the text's length at 10
    // with the characters from 11, the user's length at 344 with the name from 345, and the
    // request number at 375 with the low byte first. 1080 is 56 + 4 * 256.
    EXPECT_EQ(record[8], uint8_t(lcWarning));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[11]), record[10]), first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[345]), record[344]), "Admin");
    EXPECT_EQ(record[375] | (record[376] << 8), 1080);
    ServerEngine.SetOnServerLogCount({});
    ServerEngine.SetOnServerLogRecord({});
    admin.DeleteRemoteUser("clerk");
    admin.GetRemoteUserNames(names);
    EXPECT_EQ(std::find(names.begin(), names.end(), "clerk"), names.end());
    // Administration of the main listener is refused; a local session sends nothing.
    TOSPRAXRemoteAdministration client(*LoggedIn("reader", "Reader-1"));
    EXPECT_NE(ErrorCodeOf([&] { client.GetRemoteUserNames(names); }), 0);
    TOSPRAXSessionManager* local = ClientEngine.StartSession();
    TOSPRAXRemoteAdministration none(*local);
    // Even without a server the list is emptied, so the caller does not take old names for an
    // answer. The port of a local session is 0.
    names = {"stale"};
    none.GetRemoteUserNames(names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(none.GetRemoteMainPort(), 0);
    ClientEngine.CloseSession(local);
}

// One scenario of the engine's cursor and statements, written down as text: run on a local database and on a remote
// one it must give the same text. A table with a memo and an index on Name is made and filled; rows are read in
// both orders and by index, found, located, ranged, filtered (by expression and by a callback that reads the memo),
// changed and deleted; then a SELECT counts them.
std::string CursorScenario(TOSPRAXDatabaseManager* ADatabase, int32_t AReadAhead)
{
    std::string text;
    auto cursor = std::make_unique<TOSPRAXCursor>(ADatabase);
    cursor->SetTableName("scenario");
    cursor->SetExclusive(true);
    TOSPRAXFieldDefinitions fields = {ospraxtest::MakeField("ID", fdtInteger),
                                      ospraxtest::MakeField("Name", fdtString, 20),
                                      ospraxtest::MakeField("Notes", fdtBlob, 0, fstMemo)};
    // Field numbers start at 1 and follow the order of the list. The key fields of the indexes
    // refer to these numbers: 1 is ID and 2 is Name.
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = uint16_t(i + 1);
    TOSPRAXIndexDefinitions indexes{};
    indexes[0].KeyFieldCount = 1;
    indexes[0].KeyFields[0] = 1;
    indexes[1].IndexName = "ByName";
    indexes[1].KeyFields[0] = 2;
    // The last argument allows an existing table to be replaced, which the second remote run
    // needs, since the first one leaves its table behind.
    cursor->CreateTable({}, true, fields, 1, indexes, true);
    cursor->SetRemoteReadAheadRecords(AReadAhead);
    // Multiplying by 7 modulo 30 gives each ID from 1 to 30 a different number from 0 to 29, so
    // the order by name differs from the order by ID. ID 9 gives 63, which leaves 3 and "row 03";
    // ID 30 gives "row 00". The leading zero makes the order of the texts that of the numbers.
    auto name = [](int32_t AID) {
        const std::string digits = std::to_string((AID * 7) % 30);
        return "row " + std::string(2 - std::min<size_t>(2, digits.size()), '0') + digits;
    };
    for (int32_t id = 1; id <= 30; ++id) {
        std::vector<uint8_t> record = ospraxtest::NewRecord(cursor.get());
        cursor->InitRecord(record.data());
        ospraxtest::SetInteger(cursor.get(), record, "ID", id);
        ospraxtest::SetString(cursor.get(), record, "Name", name(id));
        int32_t size = 0;
        // The order is open, write, append, free. The memo is written into the open BLOB before
        // AppendRecord stores the row, and freeing it comes last, when the row has it.
        cursor->OpenBlob(3, record.data(), TOSPRAXBlobBuffer::omReadWrite, false, false, size);
        // The memo of a row is 100 times its ID long and consists of one letter. Lengths and
        // letters are what the callback filter tests: ID 4 and ID 30 both get the letter e, and
        // IDs up to 10 stay within 1,000 bytes.
        const std::string notes(size_t(id * 100), char('a' + id % 26));
        cursor->PutBlob(3, record.data(), 0, reinterpret_cast<const uint8_t*>(notes.data()), int32_t(notes.size()),
                        false);
        cursor->AppendRecord(record.data());
        cursor->FreeBlob(3, record.data(), false, false);
    }
    std::vector<uint8_t> record = ospraxtest::NewRecord(cursor.get());
    auto id = [&] { return std::to_string(ospraxtest::GetInteger(cursor.get(), record, "ID")); };
    // Writes the count and then every row as "ID@number". The loop ends with the first result
    // other than 0, which at this place is the end or the beginning of the table. The cursor is
    // left there, so the steps that follow position it anew.
    auto walk = [&](const std::string& ATitle, bool AForward) {
        text += ATitle + " " + std::to_string(cursor->GetRecordCount()) + ":";
        AForward ? cursor->SetToBegin() : cursor->SetToEnd();
        while ((AForward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data())) == 0)
            text += " " + id() + "@" + std::to_string(cursor->GetRecordNumber());
        text += "\n";
    };
    walk("forwards", true);
    walk("backwards", false);
    cursor->SetIndexName("ByName");
    walk("by name", true);
    std::vector<uint8_t> values = ospraxtest::NewRecord(cursor.get());
    ospraxtest::SetString(cursor.get(), values, "Name", name(9));
    // Find uses the active index, which is ByName at this point, so the value goes into the Name
    // field of an otherwise empty record. The expected row is ID 9.
    text += "find " + std::to_string(cursor->Find(false, values.data(), 1, false, 0, nullptr));
    cursor->GetCurrentRecord(record.data(), false);
    text += " " + id() + "\n";
    ospraxtest::SetString(cursor.get(), values, "Name", "row 10");
    std::vector<uint8_t> upper = ospraxtest::NewRecord(cursor.get());
    ospraxtest::SetString(cursor.get(), upper, "Name", "row 19");
    cursor->SetRange(false, values.data(), 1, upper.data(), 1);
    walk("range", true);
    // The range is lifted before the index is changed, so it does not limit the steps that follow.
    // The empty index name returns to the primary order.
    cursor->ResetRange();
    cursor->SetIndexName("");
    ospraxtest::SetString(cursor.get(), values, "Name", name(12));
    TOSPRAXKeyFields locate{};
    // The key field list for Locate names field 2, and the search works without an index on it.
    // The name made for ID 12 is "row 24".
    locate[0] = 2;
    text += "locate " + std::to_string(cursor->Locate(1, locate, values.data(), false, 0, nullptr));
    cursor->GetCurrentRecord(record.data(), false);
    text += " " + id() + "\n";
    // Six rows meet this: IDs 25 to 30. The second half names "row 00", which is ID 30 and thus
    // already among them, so a row that meets both halves must not be counted twice.
    const int32_t expression = cursor->AddFilter("ID >= 25 OR Name = 'row 00'", nullptr, false, {}, false, false,
                                                 false, false);
    cursor->ActivateFilter(expression);
    walk("expression filter", true);
    cursor->DropFilter(expression);
    const int32_t callback = cursor->AddFilter(
        {}, nullptr, false,
        [](TOSPRAXCursor* ACursor, int32_t ARecordSize, const uint8_t* ARecordBuffer, int32_t) {
            // The record comes in as constant data, but opening a BLOB writes into the field. The
            // callback therefore works on a copy of the row.
            std::vector<uint8_t> row(ARecordBuffer, ARecordBuffer + ARecordSize);
            int32_t size = 0;
            ACursor->OpenBlob(3, row.data(), TOSPRAXBlobBuffer::omRead, false, false, size);
            char first = 0;
            int32_t read = 0;
            if (size > 0)
                ACursor->GetBlob(3, row.data(), 0, reinterpret_cast<uint8_t*>(&first), 1, read, false);
            ACursor->FreeBlob(3, row.data(), false, false);
            // Keeps IDs 1 to 10 by size and drops ID 4 because its memo is made of the letter e.
            // Nine rows remain, the number the remote test looks for in the text.
            return size <= 1000 && first != 'e';
        },
        false, false, false, false);
    cursor->ActivateFilter(callback);
    walk("callback filter", true);
    cursor->DropFilter(callback);
    text += "to 3 " + std::to_string(cursor->SetToRecordNumber(3)) + "\n";
    cursor->GetCurrentRecord(record.data(), false);
    // The record is read twice: first as it is, then with true to begin the edit. ModifyRecord
    // compares the stored row with the one read at that time.
    cursor->GetCurrentRecord(record.data(), true);
    ospraxtest::SetString(cursor.get(), record, "Name", "changed");
    cursor->ModifyRecord(record.data());
    text += "to 4 " + std::to_string(cursor->SetToRecordNumber(4)) + "\n";
    cursor->GetCurrentRecord(record.data(), false);
    cursor->DeleteRecord(record.data());
    walk("after edits", true);
    cursor->SetToBegin();
    // Runs forward until ID 29, or to the end if the row were missing; the loop has no body
    // because its condition does the work.
    while (cursor->GetNextRecord(record.data()) == 0 && ospraxtest::GetInteger(cursor.get(), record, "ID") < 29) {
    }
    int32_t size = 0;
    cursor->OpenBlob(3, record.data(), TOSPRAXBlobBuffer::omRead, false, false, size);
    // Buffer and request use the size reported when the BLOB was opened. For ID 29 that is 2,900
    // bytes of the letter d, since 29 modulo 26 is 3.
    std::string notes(size_t(size), '\0');
    int32_t read = 0;
    cursor->GetBlob(3, record.data(), 0, reinterpret_cast<uint8_t*>(notes.data()), size, read, false);
    cursor->FreeBlob(3, record.data(), false, false);
    text += "memo of " + id() + ": " + std::to_string(read) + " " + notes.substr(0, 3) + "\n";
    // An index added and one deleted: the cursor sees the table's new indexes at once.
    TOSPRAXIndexDefinition descending;
    descending.IndexName = "ByIDDesc";
    descending.KeyFields[0] = 1;
    descending.KeyDescending = true;
    cursor->AddSecondaryIndex(descending, false, false, false);
    // The key size is filled in by the call, in the definition that was passed. Writing it down
    // checks that the remote call brings the completed definition back.
    text += "key size " + std::to_string(descending.KeySize) + "\n";
    cursor->SetIndexName("ByIDDesc");
    walk("by id descending", true);
    cursor->SetIndexName("");
    cursor->DeleteIndex("ByName");
    // The count covers the secondary indexes alone: after the deletion it is 1, and number 1 is
    // the index added last. Number 0 is the primary one.
    text += "indexes " + std::to_string(cursor->IndexCount()) + " " + cursor->GetIndexDefinition(1).IndexName + "\n";
    cursor->CloseCursor();
    // Altered: a field added, the secondary index dropped; the rows stay.
    TOSPRAXFieldDefinitions altered = fields;
    altered.push_back(ospraxtest::MakeField("Extra", fdtInteger));
    altered.back().FieldNum = 4;
    TOSPRAXIndexDefinitions alteredIndexes{};
    // Keeps the primary index and no other; the count of 0 passed with the alteration again refers
    // to the secondary ones. The 29 rows stay, as one was deleted before.
    alteredIndexes[0] = indexes[0];
    TOSPRAXNewTableSettings settings;
    settings.LastAutoIncID = -1;
    cursor->AlterTable(settings, true, false, false, altered, 0, alteredIndexes);
    cursor->OpenCursor();
    text += "altered " + std::to_string(cursor->FieldCount()) + " fields " + std::to_string(cursor->IndexCount()) +
            " indexes " + std::to_string(cursor->GetRecordCount()) + " rows\n";
    cursor->CloseCursor();
    // The cursor had the table open exclusively. It is closed and freed before the statement,
    // which opens the same table itself.
    cursor.reset();
    TOSPRAXStatementManager select(ADatabase);
    // IDs 1 to 9 without the deleted 4 are eight rows. Their names differ, "changed" among them,
    // so the grouping gives eight rows too.
    select.PrepareStatement("SELECT Name, COUNT(*) AS N FROM scenario WHERE ID < 10 GROUP BY Name");
    TOSPRAXCursor* result = nullptr;
    std::string plan;
    select.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
    text += "select " + std::to_string(result != nullptr ? result->GetRecordCount() : -1) + ":";
    if (result != nullptr) {
        std::vector<uint8_t> row(size_t(result->RecordSize()), 0);
        result->SetToBegin();
        while (result->GetNextRecord(row.data()) == 0)
            text += " " + ospraxtest::GetString(result, row, "Name");
    }
    return text + "\n";
}

TEST_F(OSPRAXRemoteSessionTest, TheCursorScenarioGivesTheSameTextRemotely)
{
    TOSPRAXSessionManager* local = ClientEngine.StartSession();
    std::filesystem::create_directories(Dir.File("local"));
    local->SetPrivateDirectory(Dir.File("local"));
    TOSPRAXDatabaseManager* direct = local->OpenDatabase("Local", Dir.File("local"), false, false, false);
    // The local run provides the expected text. It uses the client's engine on a directory the
    // server does not know, so the two runs cannot meet in one table.
    const std::string expected = CursorScenario(direct, 1);
    local->CloseDatabase(direct, false);
    ClientEngine.CloseSession(local);
    // Some lines are checked by their content. Two texts could otherwise agree while both are
    // wrong in the same way, for example when a filter lets everything through on either side.
    for (const char* line :
         {"callback filter 9:", "by id descending 29:", "indexes 1 ByIDDesc", "altered 4 fields 0 indexes 29 rows"})
        EXPECT_NE(expected.find(line), std::string::npos) << line << " in\n" << expected;
    TOSPRAXSessionManager* session = LoggedIn();
    // The server keeps tables open after their last cursor: the second run makes its table anew all the same.
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    // A read-ahead of 1 fetches rows singly. With 7, the 30 rows do not divide evenly into blocks,
    // so edits, filters and changes of direction meet partly used buffers.
    for (int32_t readAhead : {1, 7})
        EXPECT_EQ(CursorScenario(data, readAhead), expected) << "read-ahead " << readAhead;
}

// A table made through a remote cursor, a BLOB value written and read back through its twin, the table emptied,
// renamed and deleted.
TEST_F(OSPRAXRemoteSessionTest, ARemoteCursorMakesTablesAndCarriesBlobValues)
{
    TOSPRAXSessionManager* session = LoggedIn();
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    auto cursor = std::make_unique<TOSPRAXCursor>(data);
    cursor->SetTableName("notes");
    cursor->SetExclusive(true);
    TOSPRAXFieldDefinitions fields = {ospraxtest::MakeField("ID", fdtInteger),
                                      ospraxtest::MakeField("Notes", fdtBlob, 0, fstMemo)};
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i].FieldNum = uint16_t(i + 1);
    TOSPRAXIndexDefinitions indexes{};
    indexes[0].KeyFieldCount = 1;
    indexes[0].KeyFields[0] = 1;
    cursor->CreateTable({}, false, fields, 0, indexes, true);
    ASSERT_TRUE(cursor->IsOpen());
    EXPECT_EQ(cursor->FieldCount(), 2);
    // The last argument is false this time, so the existing table must not be replaced. Copies of
    // the definitions are passed, which leaves the originals as they are for the later check with
    // the reader.
    EXPECT_EQ(ErrorCodeOf([&] {
                  TOSPRAXCursor again(data);
                  again.SetTableName("notes");
                  again.SetExclusive(true);
                  TOSPRAXFieldDefinitions copy = fields;
                  TOSPRAXIndexDefinitions copyIndexes = indexes;
                  again.CreateTable({}, false, copy, 0, copyIndexes, false);
              }),
              OSPRAX_TABLEEXISTS);
    const std::string text(5000, 'x');
    for (int32_t id = 1; id <= 2; ++id) {
        std::vector<uint8_t> record = ospraxtest::NewRecord(cursor.get());
        cursor->InitRecord(record.data());
        ospraxtest::SetInteger(cursor.get(), record, "ID", id);
        // Starts at -1 so that the 0 expected for a new record's BLOB must have been set by the
        // call.
        int32_t size = -1;
        cursor->OpenBlob(2, record.data(), TOSPRAXBlobBuffer::omReadWrite, false, false, size);
        EXPECT_EQ(size, 0);
        // The length is divided by the ID: row 1 gets 5,000 bytes and row 2 gets 2,500. The filter
        // below separates the two by this.
        cursor->PutBlob(2, record.data(), 0, reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()) / id,
                        false);
        cursor->AppendRecord(record.data());
        cursor->FreeBlob(2, record.data(), false, false);
    }
    cursor->SetToBegin();
    std::vector<uint8_t> record = ospraxtest::NewRecord(cursor.get());
    for (int32_t id = 1; id <= 2; ++id) {
        ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
        // Opening a BLOB changes the field in the record buffer, so the row as read is kept for
        // the comparison after FreeBlob.
        const std::vector<uint8_t> stored = record;
        int32_t size = 0;
        cursor->OpenBlob(2, record.data(), TOSPRAXBlobBuffer::omRead, false, false, size);
        EXPECT_EQ(size, int32_t(text.size()) / id);
        int32_t reported = 0;
        cursor->GetBlobSize(2, record.data(), reported, false);
        EXPECT_EQ(reported, size);
        std::string read(size_t(size) + 10, '\0');
        int32_t actual = 0;
        // Ten bytes more than stored are asked for. The call must answer with the real length and
        // not fail or report the requested one.
        cursor->GetBlob(2, record.data(), 0, reinterpret_cast<uint8_t*>(read.data()), size + 10, actual, false);
        EXPECT_EQ(actual, size);
        EXPECT_EQ(read.substr(0, size_t(actual)), text.substr(0, size_t(size)));
        cursor->FreeBlob(2, record.data(), false, false);
        EXPECT_EQ(record, stored); // the field shows its stored value again
    }
    // A callback filter runs on this side for each row the server tests, and reads the row's BLOB through the
    // cursor while the server waits for its answer.
    int32_t calls = 0;
    const int32_t filter = cursor->AddFilter(
        {}, nullptr, false,
        [&](TOSPRAXCursor* ACursor, int32_t ARecordSize, const uint8_t* ARecordBuffer, int32_t) {
            ++calls;
            std::vector<uint8_t> row(ARecordBuffer, ARecordBuffer + ARecordSize);
            int32_t size = 0;
            ACursor->OpenBlob(2, row.data(), TOSPRAXBlobBuffer::omRead, false, false, size);
            ACursor->FreeBlob(2, row.data(), false, false);
            // 5,000 bytes pass and 2,500 do not, so one of the two rows remains and it is ID 1.
            return size > 3000;
        },
        false, false, false, false);
    cursor->ActivateFilter(filter);
    // The callback must have run for both rows. The bound is not an exact number, because the
    // server may test a row more than once.
    EXPECT_GE(calls, 2);
    EXPECT_EQ(cursor->GetRecordCount(), 1);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(ospraxtest::GetInteger(cursor.get(), record, "ID"), 1);
    cursor->DropFilter(filter);
    EXPECT_EQ(cursor->GetRecordCount(), 2);
    EXPECT_GT(cursor->GetTableSize(), int64_t(text.size()));
    cursor->CloseCursor();
    // Optimising rewrites the rows in index order on the server and answers how many it wrote.
    EXPECT_EQ(cursor->OptimizeTable("", true, false), 2);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetRecordCount(), 2);
    cursor->EmptyTable();
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    cursor->CloseCursor();
    // A verification's log lines come back to the cursor's handler while the request runs.
    std::vector<std::string> lines;
    cursor->SetOnLog([&](const std::string& ALine) { lines.push_back(ALine); });
    // The first argument asks for a check without a repair. The cursor is closed but still set to
    // exclusive use, which maintenance needs.
    EXPECT_TRUE(cursor->RepairTable(true, false, false, true, false, false));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("Verification"), std::string::npos) << lines.front();
    cursor->RenameTable("renamed");
    EXPECT_FALSE(data->TableExists("notes", false, false));
    // The cursor has to be given the new name before it can delete the table under it.
    cursor->SetTableName("renamed");
    cursor->DeleteTable();
    EXPECT_FALSE(data->TableExists("renamed", false, false));
    // A reader may not create tables: the server's rights hold.
    TOSPRAXSessionManager* reader = LoggedIn("reader", "Reader-1");
    TOSPRAXDatabaseManager* readable = reader->OpenDatabase("Data", "", true, false, false);
    TOSPRAXCursor denied(readable);
    denied.SetTableName("notes");
    denied.SetExclusive(true);
    EXPECT_EQ(ErrorCodeOf([&] { denied.CreateTable({}, false, fields, 0, indexes, false); }), OSPRAX_REMOTENOTAUTH);
}

// The rows of a cursor as "ID:Name" lines, from the first.
static std::string RowsText(TOSPRAXCursor* ACursor)
{
    std::string text;
    std::vector<uint8_t> record = ospraxtest::NewRecord(ACursor);
    ACursor->SetToBegin();
    while (ACursor->GetNextRecord(record.data()) == 0)
        text += std::to_string(ospraxtest::GetInteger(ACursor, record, "ID")) + ":" +
                ospraxtest::GetString(ACursor, record, "Name") + "\n";
    return text;
}

// Streams, copies, text files and the data header of a closed table go through the twin; the server's questions
// while it works (progress, data lost in an alteration, a failing row of cached updates applied) come back to this
// cursor's handlers, and their answers decide. ADirectory is the server's directory of the database, whose empty
// table "people" (ID, Name) the scenario fills.
static void StreamsCopiesAndQuestions(TOSPRAXDatabaseManager* ADatabase, const std::string& ADirectory)
{
    auto cursor = std::make_unique<TOSPRAXCursor>(ADatabase);
    cursor->SetTableName("people");
    cursor->OpenCursor();
    for (int32_t id = 1; id <= 5; ++id) {
        std::vector<uint8_t> record = ospraxtest::NewRecord(cursor.get());
        ospraxtest::SetInteger(cursor.get(), record, "ID", id);
        ospraxtest::SetString(cursor.get(), record, "Name", "row " + std::to_string(id));
        cursor->AppendRecord(record.data());
    }
    // The text of the five rows is the reference for the stream, the import and the cached copy
    // further down.
    const std::string rows = RowsText(cursor.get());
    std::vector<uint16_t> progress;
    cursor->SetOnProgress([&](uint16_t APercent) { progress.push_back(APercent); });
    std::vector<uint8_t> stream;
    cursor->SaveToStream(stream, 0, true);
    ASSERT_GT(stream.size(), 16u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);

    // A copy without rows, then the stream loaded into it.
    cursor->CopyTable("", "copy", true, false, false);
    auto copy = std::make_unique<TOSPRAXCursor>(ADatabase);
    copy->SetTableName("copy");
    copy->SetExclusive(true);
    copy->OpenCursor();
    EXPECT_EQ(copy->GetRecordCount(), 0);
    copy->LoadFromStream(stream.data(), stream.size(), 0, false, false);
    EXPECT_EQ(RowsText(copy.get()), rows);
    cursor->CopyTable("", "full", true, false, true);
    EXPECT_TRUE(ADatabase->TableExists("full", false, false));
    {
        // A unique index over a duplicated ID: the key violation is asked about, the build's progress reaches 100,
        // and going on leaves the duplicate out of the table.
        TOSPRAXCursor full(ADatabase);
        full.SetTableName("full");
        full.SetExclusive(true);
        full.OpenCursor();
        std::vector<uint8_t> record = ospraxtest::NewRecord(&full);
        ospraxtest::SetInteger(&full, record, "ID", 1);
        ospraxtest::SetString(&full, record, "Name", "again");
        // The table accepts a second row with ID 1, as nothing in it is unique yet. That makes six
        // rows, and the build of the index has to deal with the pair.
        full.AppendRecord(record.data());
        std::vector<std::string> questions;
        std::vector<uint16_t> built;
        full.SetOnDataLost([&](uint8_t ACause, const std::string& AContext, bool& AContinue, bool&) {
            // Cause and context are joined to one text. A key violation arrives as cause 1 with
            // the name of the index, a lost field further down as cause 3 with the name of the
            // field.
            questions.push_back(std::to_string(ACause) + " " + AContext);
            AContinue = true;
        });
        full.SetOnProgress([&](uint16_t APercent) { built.push_back(APercent); });
        TOSPRAXIndexDefinition byID;
        byID.IndexName = "ByID";
        byID.KeyFields[0] = 1;
        byID.KeyUnique = true;
        full.AddSecondaryIndex(byID, false, true, true);
        EXPECT_EQ(questions, (std::vector<std::string>{"1 ByID"}));
        ASSERT_FALSE(built.empty());
        EXPECT_EQ(built.back(), 100);
        EXPECT_EQ(full.GetRecordCount(), 5);
    }

    // Export to a file of the database directory, import into the emptied copy; a path out of it is refused.
    const TOSPRAXFieldDefinitions fields = {*cursor->GetFieldDefinition(1), *cursor->GetFieldDefinition(2)};
    EXPECT_EQ(cursor->ExportTable("people.txt", ',', fields, "yyyy-mm-dd", "hh:nn:ss", '.', true, false), 0);
    EXPECT_TRUE(std::filesystem::exists(ADirectory + "/people.txt"));
    EXPECT_EQ(ErrorCodeOf([&] {
                  cursor->ExportTable("../people.txt", ',', fields, "yyyy-mm-dd", "hh:nn:ss", '.', true, false);
              }),
              11950);
    copy->EmptyTable();
    TOSPRAXFieldDefinitions named;
    copy->ImportTable("people.txt", ',', named, "yyyy-mm-dd", "hh:nn:ss", '.', true, false);
    // The rows went out as text and came back the same, so the separator and the formats agree in
    // both directions.
    EXPECT_EQ(RowsText(copy.get()), rows);

    // The data header of the closed copy comes from the server.
    copy->CloseCursor();
    TOSPRAXDataHeader header;
    // Filled beforehand to show that the call overwrites it: the table has no password, and the
    // text must come back empty.
    std::string password = "x";
    copy->GetDataHeader(header, password);
    EXPECT_EQ(header.RecordCount, 5);
    EXPECT_EQ(header.FieldCount, 2);
    EXPECT_TRUE(password.empty());

    // Dropping a field loses data: the server asks this cursor's handler; "stop" keeps the table as it was, "go on
    // and stop asking" alters it after one question.
    TOSPRAXFieldDefinitions fewer = {fields[0]};
    TOSPRAXIndexDefinitions noIndexes{};
    TOSPRAXNewTableSettings settings;
    settings.LastAutoIncID = -1;
    std::vector<std::string> losses;
    bool goOn = false;
    // One handler for both attempts; the flag goOn decides the answer. With false the alteration
    // is given up at the first question, with true it goes on and asks no more, so each attempt
    // adds one entry to the list.
    const TOSPRAXDataLostEvent onDataLost = [&](uint8_t ACause, const std::string& AContext, bool& AContinue,
                                                bool& AStopAsking) {
        losses.push_back(std::to_string(ACause) + " " + AContext);
        AContinue = goOn;
        AStopAsking = goOn;
    };
    copy->SetOnDataLost(onDataLost);
    copy->AlterTable(settings, true, false, true, fewer, 0, noIndexes);
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0], "3 Name");
    copy->OpenCursor();
    // Still two fields: the refused alteration left the table complete and not half rebuilt.
    EXPECT_EQ(copy->FieldCount(), 2);
    copy->CloseCursor();
    goOn = true;
    fewer = {fields[0]};
    copy->SetOnDataLost(onDataLost); // closing a cursor drops its handlers
    copy->AlterTable(settings, true, false, true, fewer, 0, noIndexes);
    EXPECT_EQ(losses.size(), 2u);
    copy->OpenCursor();
    EXPECT_EQ(copy->FieldCount(), 1);
    EXPECT_EQ(copy->GetRecordCount(), 5);
    copy->CloseCursor();

    // Cached updates of the remote cursor: a change to a row that another cursor deleted meanwhile fails on the
    // server, which asks this cursor's handler; "skip" lets the other changes through.
    TOSPRAXCursor* cache = cursor->GetCachedUpdatesCursor();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(RowsText(cache), rows);
    std::vector<uint8_t> record = ospraxtest::NewRecord(cache);
    cache->SetToBegin();
    for (int32_t id = 1; id <= 2; ++id) {
        ASSERT_EQ(cache->GetNextRecord(record.data()), 0);
        ASSERT_EQ(cache->GetCurrentRecord(record.data(), true), 0);
        ospraxtest::SetString(cache, record, "Name", "cached " + std::to_string(id));
        cache->ModifyRecord(record.data());
    }
    {
        // Deletes ID 1 from the real table while the cache still has a changed version of it. This
        // is the conflict the handler is asked about. The block closes this cursor before the
        // updates are applied.
        TOSPRAXCursor other(ADatabase);
        other.SetTableName("people");
        other.OpenCursor();
        std::vector<uint8_t> row = ospraxtest::NewRecord(&other);
        other.SetToBegin();
        ASSERT_EQ(other.GetNextRecord(row.data()), 0);
        ASSERT_EQ(ospraxtest::GetInteger(&other, row, "ID"), 1);
        other.DeleteRecord(row.data());
    }
    std::vector<std::string> failures;
    // The error comes as an exception pointer and is thrown again to get at its code. The record
    // buffer is copied before a field is read from it. The response 3 skips the row; the expected
    // entry combines operation type, name and code.
    cursor->SetOnCacheError([&](TOSPRAXCursor*, int32_t, int32_t ARecordSize, uint8_t* ARecordBuffer, uint8_t*,
                                const std::exception_ptr& AError, uint8_t AOperationType, bool, uint8_t& AResponse) {
        std::vector<uint8_t> row(ARecordBuffer, ARecordBuffer + ARecordSize);
        uint16_t code = 0;
        try {
            std::rethrow_exception(AError);
        } catch (const EOSPRAXEngineError& e) {
            code = e.ErrorCode();
        }
        failures.push_back(std::to_string(AOperationType) + " " + ospraxtest::GetString(cursor.get(), row, "Name") +
                           " " + std::to_string(code));
        AResponse = 3;
    });
    cache->ApplyCachedUpdatesToCursor(cursor.get(), false);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "1 cached 1 8708");
    // Row 1 stays deleted, the change to row 2 got through although row 1 failed before it, and
    // the rows without changes are as they were.
    EXPECT_EQ(RowsText(cursor.get()), "2:cached 2\n3:row 3\n4:row 4\n5:row 5\n");
}

TEST_F(OSPRAXRemoteSessionTest, ARemoteCursorCarriesStreamsCopiesAndTheServersQuestions)
{
    TOSPRAXSessionManager* session = LoggedIn();
    StreamsCopiesAndQuestions(session->OpenDatabase("Data", "", true, false, false), Dir.File("data"));
}

// Statements of a remote database run on the server; their results are cursors of this side, with the same rows as a
// local statement on the same directory gives.
TEST_F(OSPRAXRemoteSessionTest, RemoteStatementsGiveTheRowsOfLocalOnes)
{
    TOSPRAXSessionManager* session = LoggedIn();
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    // The server's engine resolves names through its configuration: the local statements use the client's.
    TOSPRAXSessionManager* local = ClientEngine.StartSession();
    local->SetPrivateDirectory(Dir.File("data"));
    TOSPRAXDatabaseManager* direct = local->OpenDatabase("Direct", Dir.File("data"), false, false, false);
    std::string plan;
    TOSPRAXCursor* result = nullptr;
    // An INSERT with a parameter, ten times.
    {
        TOSPRAXStatementManager insert(data);
        insert.PrepareStatement("INSERT INTO people (ID, Name) VALUES (?, 'row')");
        EXPECT_EQ(insert.StatementType(), sqInsert);
        EXPECT_EQ(insert.TableName(), "people");
        std::vector<TOSPRAXFieldDefinition> definitions;
        std::vector<uint8_t> buffer;
        std::vector<uint8_t*> blobs;
        // The statement describes its parameters itself: one integer, with its place in the value
        // buffer. The buffer is sized by this call, and the loop writes into it at the offset
        // given.
        ASSERT_EQ(insert.GetStatementParameters(definitions, buffer, blobs), 1);
        ASSERT_EQ(definitions[0].DataType, fdtInteger);
        for (int32_t id = 1; id <= 10; ++id) {
            // The marker byte says that the parameter has a value, and the integer follows it. The
            // statement is prepared once and executed ten times with a new value each time.
            buffer[definitions[0].Offset] = 1;
            PutLEInt32(buffer.data() + definitions[0].Offset + 1, id);
            insert.ExecuteStatement(result, 1, definitions.data(), buffer.data(), buffer.size(), false, plan);
            EXPECT_EQ(insert.RowsAffected(), 1);
        }
    }
    {
        // Five even IDs are changed, and the later queries count on them: after this, five rows
        // are named "even" and five "row".
        TOSPRAXStatementManager update(data);
        update.PrepareStatement("UPDATE people SET Name = 'even' WHERE ID IN (2, 4, 6, 8, 10)");
        // The server's progress with abort comes to the statement's handler; going on lets every row change.
        std::vector<uint16_t> percents;
        update.FOnAbortProgress = [&](uint16_t APercent, bool& AAbort) {
            percents.push_back(APercent);
            AAbort = false;
        };
        update.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        EXPECT_EQ(update.RowsAffected(), 5);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
    }
    {
        // A verification by SQL: its log lines come to the statement's handler (a database that does not keep its
        // tables open; MaintenanceOfAKeptTableClosesItFirst covers one that does).
        TOSPRAXDatabaseManager* unkept = LoggedIn()->OpenDatabase("Data", "", false, false, false);
        TOSPRAXStatementManager create(unkept);
        create.PrepareStatement("CREATE TABLE checked (A INTEGER)");
        create.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        TOSPRAXStatementManager verify(unkept);
        verify.PrepareStatement("VERIFY TABLE checked");
        std::vector<std::string> lines;
        verify.FOnLog = [&](const std::string& ALine) { lines.push_back(ALine); };
        verify.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.front().find("Verification"), std::string::npos) << lines.front();
    }
    // Runs one query and writes count and values as text, the same way for a remote and a local
    // database. It asks for a plan, which must not be empty. The read-ahead of 4 is smaller than
    // some of the results, so they need more than one block.
    auto rows = [&](TOSPRAXDatabaseManager* ADatabase, const std::string& ASQL, bool ALive) {
        TOSPRAXStatementManager select(ADatabase);
        select.SetWantLiveResult(ALive);
        select.PrepareStatement(ASQL);
        TOSPRAXCursor* cursor = nullptr;
        select.ExecuteStatement(cursor, 0, nullptr, nullptr, 0, true, plan);
        std::string text;
        // Without a result cursor the text is empty, while a result without rows still gives
        // "count 0: ". The caller can therefore tell the two apart, and the query for IDs above
        // 100 relies on it.
        if (cursor == nullptr)
            return text;
        EXPECT_FALSE(plan.empty());
        cursor->SetRemoteReadAheadRecords(4);
        cursor->SetToBegin();
        std::vector<uint8_t> record(size_t(cursor->RecordSize()), 0);
        while (cursor->GetNextRecord(record.data()) == 0) {
            for (uint16_t i = 1; i <= cursor->FieldCount(); ++i) {
                const TOSPRAXFieldDefinition* field = cursor->GetFieldDefinitionByPos(i);
                bool blank = false;
                // One byte more than the field's size and zeroed, so a text that fills its field
                // is still terminated. Everything that is no text is read as a four-byte integer,
                // which fits the queries used here.
                std::vector<uint8_t> value(size_t(field->DataSize) + 1, 0);
                cursor->GetField(i, record.data(), blank, value.data());
                text += blank ? std::string("null") : field->DataType == fdtString
                                                          ? std::string(reinterpret_cast<const char*>(value.data()))
                                                          : std::to_string(GetLEInt32(value.data()));
                text += i < cursor->FieldCount() ? "," : ";";
            }
        }
        return "count " + std::to_string(cursor->GetRecordCount()) + ": " + text;
    };
    for (const auto& [sql, live] : std::vector<std::pair<std::string, bool>>{
             {"SELECT ID, Name FROM people WHERE ID > 6", false},
             {"SELECT * FROM people WHERE Name = 'even'", true},
             {"SELECT Name, COUNT(*) AS N FROM people GROUP BY Name", false},
             {"SELECT ID FROM people WHERE ID > 100", false}}) {
        // The remote result is compared with a local one on the same directory. The literal a few
        // lines further down pins one of them, so both being wrong in the same way would be
        // noticed there.
        const std::string remote = rows(data, sql, live);
        EXPECT_EQ(remote, rows(direct, sql, live)) << sql;
        EXPECT_NE(remote, "") << sql;
    }
    EXPECT_EQ(rows(data, "SELECT ID FROM people WHERE ID > 6", false), "count 4: 7;8;9;10;");
    // A statement error comes back as the server raised it.
    TOSPRAXStatementManager broken(data);
    EXPECT_EQ(ErrorCodeOf([&] { broken.PrepareStatement("SELECT FROM WHERE"); }), OSPRAX_SQLPARSE);
    local->CloseDatabase(direct, false);
    ClientEngine.CloseSession(local);
}

// The server's databases keep their tables open after the last cursor closes; maintenance opens a table
// exclusively, so the server closes the table it keeps first, by request and by SQL. A table still in use keeps
// refusing the exclusive open (11013).
TEST_F(OSPRAXRemoteSessionTest, MaintenanceOfAKeptTableClosesItFirst)
{
    TOSPRAXDatabaseManager* data = LoggedIn()->OpenDatabase("Data", "", true, false, false);
    auto cursor = std::make_unique<TOSPRAXCursor>(data);
    cursor->SetTableName("people");
    cursor->OpenCursor();
    for (int32_t id = 1; id <= 4; ++id) {
        std::vector<uint8_t> record = ospraxtest::NewRecord(cursor.get());
        ospraxtest::SetInteger(cursor.get(), record, "ID", id);
        ospraxtest::SetString(cursor.get(), record, "Name", "row " + std::to_string(id));
        cursor->AppendRecord(record.data());
    }
    const std::string rows = RowsText(cursor.get());
    // Another cursor of the session holds the table: the exclusive open is refused, as the engine's rule says.
    auto holder = std::make_unique<TOSPRAXCursor>(data);
    holder->SetTableName("people");
    holder->OpenCursor();
    // The first cursor is closed and asks for exclusive use, while the other one still has the
    // table. Closing the table that the server keeps open does not help then, because it is really
    // in use.
    cursor->CloseCursor();
    cursor->SetExclusive(true);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->RepairTable(true, false, false, false, false, false); }), OSPRAX_OSEACCES);
    holder->CloseCursor();
    // By request: verify, repair, optimise and alter, each after the table was opened and closed again.
    auto reopen = [&] {
        cursor->SetExclusive(false);
        cursor->OpenCursor();
        cursor->CloseCursor();
        cursor->SetExclusive(true);
    };
    EXPECT_TRUE(cursor->RepairTable(true, false, false, false, false, false));
    reopen();
    EXPECT_TRUE(cursor->RepairTable(false, false, false, false, true, false));
    reopen();
    EXPECT_EQ(cursor->OptimizeTable("", true, false), 4);
    cursor->SetExclusive(false);
    cursor->OpenCursor();
    TOSPRAXFieldDefinitions fields;
    // The definitions are collected while the cursor is open and then passed on unchanged, so the
    // alteration has the table rebuilt but the rows must read the same.
    for (uint16_t i = 1; i <= cursor->FieldCount(); ++i)
        fields.push_back(*cursor->GetFieldDefinitionByNumber(i));
    TOSPRAXIndexDefinitions noIndexes{};
    cursor->CloseCursor();
    cursor->SetExclusive(true);
    TOSPRAXNewTableSettings settings;
    settings.LastAutoIncID = -1;
    settings.Description = "altered by request";
    cursor->AlterTable(settings, true, false, false, fields, 0, noIndexes);
    cursor->SetExclusive(false);
    cursor->OpenCursor();
    EXPECT_EQ(RowsText(cursor.get()), rows);
    cursor->CloseCursor();
    // By SQL: the same on the table the server keeps.
    std::string plan;
    TOSPRAXCursor* result = nullptr;
    for (const std::string sql : {"VERIFY TABLE people", "REPAIR TABLE people FORCEINDEXREBUILD",
                                  "OPTIMIZE TABLE people NOBACKUP", "ALTER TABLE people ADD COLUMN Extra INTEGER"}) {
        // Leaves the cursor closed, so the statement alone needs the table. The list ends with the
        // statement that adds a field, which the count of fields below confirms.
        reopen();
        TOSPRAXStatementManager statement(data);
        statement.PrepareStatement(sql);
        EXPECT_EQ(ErrorCodeOf([&] { statement.ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan); }), 0)
            << sql;
    }
    cursor->SetExclusive(false);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->FieldCount(), fields.size() + 1);
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    cursor->CloseCursor();
}

// The engine's own cursor on a remote database: its calls travel to the twin cursor on the server.
TEST_F(OSPRAXRemoteSessionTest, ARemoteCursorReadsAheadAndEditsThroughItsTwin)
{
    TOSPRAXSessionManager* session = LoggedIn();
    TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
    TOSPRAXRemoteRequests& remote = session->RemoteRequests();
    auto cursor = std::make_unique<TOSPRAXCursor>(data);
    // The twin on the server is made together with this object, before a table is named or opened.
    EXPECT_NE(cursor->RemoteID(), 0);
    cursor->SetTableName("people");
    cursor->OpenCursor();
    ASSERT_EQ(cursor->FieldCount(), 2);
    ASSERT_TRUE(cursor->IsBOF());
    for (int32_t id = 1; id <= 25; ++id) {
        std::vector<uint8_t> record = ospraxtest::NewRecord(cursor.get());
        ospraxtest::SetInteger(cursor.get(), record, "ID", id);
        ospraxtest::SetString(cursor.get(), record, "Name", "row " + std::to_string(id));
        cursor->AppendRecord(record.data());
    }
    EXPECT_EQ(cursor->GetRecordCount(), 25);
    EXPECT_EQ(cursor->TotalRecordCount(), 25);
    // 25 rows with a read-ahead of 10 cost three exchanges each way; the current record is served from the buffer.
    cursor->SetRemoteReadAheadRecords(10);
    std::vector<uint8_t> record = ospraxtest::NewRecord(cursor.get());
    for (bool forward : {true, false}) {
        forward ? cursor->SetToBegin() : cursor->SetToEnd();
        // Taken after the cursor was positioned, so that the difference covers the reading alone.
        const int64_t before = remote.Exchanges();
        std::vector<int32_t> ids;
        // Blocks of 10, 10 and 5 rows; the last one also brings the end, so no fourth exchange is
        // needed to find it. Reading the current record and its number inside the loop must cost
        // nothing, or the count of 3 would be exceeded.
        while ((forward ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data())) == 0) {
            ids.push_back(ospraxtest::GetInteger(cursor.get(), record, "ID"));
            std::vector<uint8_t> current = ospraxtest::NewRecord(cursor.get());
            ASSERT_EQ(cursor->GetCurrentRecord(current.data(), false), 0);
            EXPECT_EQ(current, record);
            // Backwards the first row read has number 25, which is 26 minus one row read so far.
            EXPECT_EQ(cursor->GetRecordNumber(), forward ? int32_t(ids.size()) : 26 - int32_t(ids.size()));
        }
        EXPECT_EQ(remote.Exchanges() - before, 3) << (forward ? "forwards" : "backwards");
        ASSERT_EQ(ids.size(), 25u);
        EXPECT_EQ(ids.front(), forward ? 1 : 25);
        EXPECT_EQ(ids.back(), forward ? 25 : 1);
        EXPECT_TRUE(forward ? cursor->IsEOF() : cursor->IsBOF());
    }
    // Edits: a changed and a deleted row reach the table; a bookmark finds its row again.
    ASSERT_TRUE(cursor->SetToRecordNumber(5));
    std::vector<uint8_t> bookmark(TOSPRAXCursor::BookmarkBufferSize, 0);
    cursor->GetBookmark(bookmark.data());
    // An edit begins with the record as read: the server checks it against the stored one.
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
    ospraxtest::SetString(cursor.get(), record, "Name", "changed");
    cursor->ModifyRecord(record.data());
    ASSERT_TRUE(cursor->SetToRecordNumber(6));
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
    EXPECT_EQ(ospraxtest::GetInteger(cursor.get(), record, "ID"), 6);
    cursor->DeleteRecord(record.data());
    EXPECT_EQ(cursor->GetRecordCount(), 24);
    // The cursor is moved away first, so that finding the row again is the work of the bookmark.
    // It was taken before the edit and still leads to the row with its new name.
    cursor->SetToBegin();
    ASSERT_TRUE(cursor->SetToBookmark(bookmark.data(), false, false));
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
    EXPECT_EQ(ospraxtest::GetString(cursor.get(), record, "Name"), "changed");
    // Locate and an expression filter run on the server.
    std::vector<uint8_t> values = ospraxtest::NewRecord(cursor.get());
    ospraxtest::SetString(cursor.get(), values, "Name", "row 17");
    TOSPRAXKeyFields fields{};
    fields[0] = 2;
    ASSERT_TRUE(cursor->Locate(1, fields, values.data(), false, 0, record.data()));
    EXPECT_EQ(ospraxtest::GetInteger(cursor.get(), record, "ID"), 17);
    // The row with ID 6 was deleted above, so the search must fail; the filter that follows also
    // names ID 6 and gets just the five rows from 21 to 25.
    ospraxtest::SetString(cursor.get(), values, "Name", "row 6");
    EXPECT_FALSE(cursor->Locate(1, fields, values.data(), false, 0, record.data()));
    const int32_t filter = cursor->AddFilter("ID > 20 OR ID = 6", nullptr, false, {}, false, false, false, false);
    cursor->ActivateFilter(filter);
    EXPECT_EQ(cursor->GetRecordCount(), 5);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(ospraxtest::GetInteger(cursor.get(), record, "ID"), 21);
    cursor->DropFilter(filter);
    EXPECT_EQ(cursor->GetRecordCount(), 24);
    // A dropped filter's number is unknown and raises an error of its own.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->ActivateFilter(filter); }), OSPRAX_NOSUCHFILTER);
    // The server's table holds what the client wrote; closing and freeing the cursor frees its twin.
    const int32_t handle = cursor->RemoteID();
    cursor->CloseCursor();
    cursor.reset();
    std::shared_ptr<TOSPRAXServerSession> server = Server->AcquireServerSession(session->RemoteID(), false);
    EXPECT_EQ(server->Cursors.count(handle), 0u);
    // A local session of the server's engine reads the table directly, past all remote code, so
    // the edits are shown to be in the table and not just in the client's buffers.
    TOSPRAXSessionManager* local = ServerEngine.StartSession();
    TOSPRAXDatabaseManager* check = local->OpenDatabase("Check", Dir.File("data"), false, false, false);
    TOSPRAXCursor* reader = new TOSPRAXCursor(check);
    reader->SetTableName("people");
    reader->OpenCursor();
    EXPECT_EQ(reader->GetRecordCount(), 24);
    ASSERT_TRUE(reader->SetToRecordNumber(5));
    ASSERT_EQ(reader->GetCurrentRecord(record.data(), false), 0);
    EXPECT_EQ(ospraxtest::GetString(reader, record, "Name"), "changed");
    // The cursor is deleted before its database is closed.
    delete reader;
    local->CloseDatabase(check, false);
    ServerEngine.CloseSession(local);
}

using ospraxtest::TOspsrvrProcess;

} // namespace

TEST(OSPRAXOspsrvrTest, ASessionComponentWorksThroughTheServerProgram)
{
    TTempDir dir;
    // The program gets the name of a variable on its command line and the password through the
    // environment. The variable must be set before the process is started, because a child
    // inherits the environment of that moment.
    setenv("OSPRAX_TEST_USER_PASSWORD", "Component-Pass", 1);
    TOspsrvrProcess server({"--config", dir.File("ospsrvr"), "--database", "Data=" + dir.File("data"), "--user",
                            "comp:OSPRAX_TEST_USER_PASSWORD", "--grant", "Data:comp:2047"});
    // Looked at before the port is asserted: where the program was not built, the test is skipped
    // and not failed.
    if (access("./ospsrvr", X_OK) != 0)
        GTEST_SKIP() << "ospsrvr is not built beside the test program";
    ASSERT_GT(server.Port, 0);
    // This test has no fixture, so it sets up the components and the registration itself and takes
    // them back in reverse order. The inner block makes sure that the session is destroyed before
    // that.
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
        // Called once after the stored password has been refused. The event supplies user and
        // password and lets the login continue; a second call would mean that its answer was
        // refused too.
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
        // The database has no tables, because the program made an empty directory for it and
        // nobody has written there.
        EXPECT_TRUE(tables.empty());
        data->StartTransaction(false);
        data->CommitTransaction(false, true, false);
        engine->CloseDatabase(data, false);
        session.Close();
    }
    UnregisterOSPRAXClientServer();
    FinalizeOSPRAXComponents();
    // The program must end with exit code 0 when it is stopped, after its clients have left.
    EXPECT_EQ(server.Stop(), 0);
}

// Streams, copies, the server's questions and cached updates through the server program as a child process.
TEST(OSPRAXOspsrvrTest, StreamsCopiesAndCachedUpdatesWorkThroughTheServerProgram)
{
    TTempDir dir;
    std::filesystem::create_directories(dir.File("data"));
    {
        TOSPRAXEngineManager engine;
        engine.Initialize("osprax.lck");
        TOSPRAXSessionManager* local = engine.StartSession();
        TOSPRAXDatabaseManager* data = local->OpenDatabase("Data", dir.File("data"), false, false, false);
        ospraxtest::CreateTestTable(data, "people", false);
        local->CloseDatabase(data, false);
        engine.CloseSession(local);
    }
    setenv("OSPRAX_TEST_USER_PASSWORD", "Streams-Pass", 1);
    TOspsrvrProcess server({"--config", dir.File("ospsrvr"), "--database", "Data=" + dir.File("data"), "--user",
                            "streams:OSPRAX_TEST_USER_PASSWORD", "--grant", "Data:streams:2047"});
    if (access("./ospsrvr", X_OK) != 0)
        GTEST_SKIP() << "ospsrvr is not built beside the test program";
    ASSERT_GT(server.Port, 0);
    RegisterOSPRAXClientServer();
    {
        TOSPRAXEngineManager engine;
        engine.Initialize("osprax.lck");
        TOSPRAXSessionManager* session = engine.StartSession();
        session->SetIsRemote(true);
        session->SetAddress("127.0.0.1");
        session->SetPort(server.Port);
        session->SetUserName("streams");
        session->SetPassword("Streams-Pass");
        session->SetTimeOut(20);
        // There is no server object in this process to ask, so the session is set up by hand with
        // the port that the child process reported. The scenario sees the directory alone.
        auto& client = static_cast<TOSPRAXRemoteClient&>(session->RemoteRequests());
        client.Connect();
        client.Login();
        TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
        StreamsCopiesAndQuestions(data, dir.File("data"));
        session->CloseDatabase(data, false);
        engine.CloseSession(session);
    }
    UnregisterOSPRAXClientServer();
    EXPECT_EQ(server.Stop(), 0);
}

// The same scenario through the server program as a child process.
TEST(OSPRAXOspsrvrTest, TheCursorScenarioGivesTheSameTextThroughTheServerProgram)
{
    TTempDir dir;
    std::filesystem::create_directories(dir.File("data"));
    std::filesystem::create_directories(dir.File("local"));
    setenv("OSPRAX_TEST_USER_PASSWORD", "Scenario-Pass", 1);
    // Server and local run get separate directories. The program is started first, so that a
    // missing one skips the test before the scenario is run for nothing.
    TOspsrvrProcess server({"--config", dir.File("ospsrvr"), "--database", "Data=" + dir.File("data"), "--user",
                            "scene:OSPRAX_TEST_USER_PASSWORD", "--grant", "Data:scene:2047"});
    if (access("./ospsrvr", X_OK) != 0)
        GTEST_SKIP() << "ospsrvr is not built beside the test program";
    ASSERT_GT(server.Port, 0);
    RegisterOSPRAXClientServer();
    std::string expected;
    std::string remote;
    {
        TOSPRAXEngineManager engine;
        engine.Initialize("osprax.lck");
        TOSPRAXSessionManager* local = engine.StartSession();
        local->SetPrivateDirectory(dir.File("local"));
        TOSPRAXDatabaseManager* direct = local->OpenDatabase("Local", dir.File("local"), false, false, false);
        // The same engine serves the local and the remote session one after the other. The local
        // run reads row by row, the remote one in blocks of 10, and the texts must still agree.
        expected = CursorScenario(direct, 1);
        local->CloseDatabase(direct, false);
        engine.CloseSession(local);
        TOSPRAXSessionManager* session = engine.StartSession();
        session->SetIsRemote(true);
        session->SetAddress("127.0.0.1");
        session->SetPort(server.Port);
        session->SetUserName("scene");
        session->SetPassword("Scenario-Pass");
        session->SetTimeOut(20);
        auto& client = static_cast<TOSPRAXRemoteClient&>(session->RemoteRequests());
        client.Connect();
        client.Login();
        TOSPRAXDatabaseManager* data = session->OpenDatabase("Data", "", true, false, false);
        remote = CursorScenario(data, 10);
        session->CloseDatabase(data, false);
        engine.CloseSession(session);
    }
    UnregisterOSPRAXClientServer();
    // Compared after the client is gone; the texts are plain copies and need neither session nor
    // server.
    EXPECT_EQ(remote, expected);
    EXPECT_EQ(server.Stop(), 0);
}
