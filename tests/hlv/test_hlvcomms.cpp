// Tests of the comms frame and manager and of the message codec of the engine's client/server protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hlv/clientserver/hlvcommsmgr.h"
#include "tests/hlv/hlvcommstest.h"
#include "hlv/clientserver/hlvcsmsg.h"
#include "hlv/common/hlvenginemgr.h"

using namespace hlv;

namespace {

// A comms manager without a connection: frames are written and read in memory.
using TMemoryCommsManager = hlvtest::TTestCommsManager;

std::string Hex(THLVMemoryStream& AStream)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (int64_t i = 0; i < AStream.Size(); ++i) {
        text += digits[AStream.Memory()[i] >> 4];
        text += digits[AStream.Memory()[i] & 15];
    }
    return text;
}

struct TComms {
    THLVEngineManager Engine;
    THLVCompressionManager Compressor;
    TMemoryCommsManager Manager{Engine.Settings(), Compressor};

    // The written frame of AFrom as it arrives: copied into the read frame of AInto and its header read.
    void Deliver(THLVCommsRequest& AFrom, THLVCommsRequest& AInto)
    {
        AInto.ReadStream().Assign(AFrom.WriteStream());
        AInto.ReadStream().ReadHeader(Manager.MaxFrameSize());
        AInto.StartReading();
    }
};

} // namespace

// Golden frames, checked independently by the Python client of the end-to-end tests.
TEST(HLVComms, GoldenFrames)
{
    TComms comms;
    comms.Manager.SetCompression(0);
    auto request = comms.Manager.GetNewRequest();
    request->StartWriting(rcOpenDatabase);
    THLVMessageCodec codec(request->WriteStream(), true, ProtocolVersion(HLVProtocolVersion));
    THLVOpenRequest open{u"Sales", 1};
    open.Transfer(codec);
    request->FinishWriting();
    EXPECT_EQ(Hex(request->WriteStream()), "D427B1B8CFA4C9508F40DC298CC3BA13" "30000000" "2F000000" "00000000"
                                           "21000000" "05000000530061006C00650073000100");
    // The login body is encrypted on every connection once it is initialised (Blowfish-CBC, default password).
    request->StartWriting(rcLoginToSession);
    THLVMessageCodec login(request->WriteStream(), true, ProtocolVersion(HLVProtocolVersion));
    THLVLoginRequest user{u"Ann", u"pw"};
    user.Transfer(login);
    request->FinishWriting();
    EXPECT_EQ(Hex(request->WriteStream()), "D427B1B8CFA4C9508F40DC298CC3BA13" "38000000" "32000000" "00000000"
                                           "03000000" "F59704307FAEAF1BC93F92FDDFC55A750AF813485934779B");
}

TEST(HLVComms, CompressionLevelByBodySize)
{
    struct TCase {
        int32_t Requested, BodySize, Header;
    };
    const TCase cases[] = {{6, 10, 60}, {6, 16, 60}, {9, 17, 91}, {6, 500, 61}, {6, 1024, 61}, {6, 5000, 6},
                           {0, 5000, 0}};
    for (const TCase& c : cases) {
        TComms comms;
        comms.Manager.SetCompression(c.Requested);
        auto out = comms.Manager.GetNewRequest();
        out->StartWriting(rcPrepareStatement);
        for (int32_t i = 0; i < c.BodySize; ++i)
            out->WriteStream().WriteByte(static_cast<uint8_t>(i % 7));
        out->FinishWriting();
        EXPECT_EQ(out->WriteStream().Compression(), c.Header) << c.BodySize;
        EXPECT_EQ(out->WriteStream().AlignedSize() % 8, 0);
        // Read back: the same body, and with adaptive compression the peer's requested level for the reply.
        comms.Manager.SetAdaptiveCompression(true);
        auto in = comms.Manager.GetNewRequest();
        comms.Deliver(*out, *in);
        ASSERT_EQ(in->ReadStream().BodySize(), c.BodySize);
        for (int32_t i = 0; i < c.BodySize; ++i)
            ASSERT_EQ(in->ReadStream().Memory()[HLVCommsHeaderSize + i], i % 7);
        EXPECT_EQ(in->Compression(), c.Requested);
    }
}

TEST(HLVComms, EncryptionFollowsTheConnectionAndTheCode)
{
    TComms comms;
    comms.Manager.SetCompression(0);
    auto out = comms.Manager.GetNewRequest();
    // A frame of 33 bytes: aligned to 40, its one block of body encrypted.
    out->StartWriting(rcLoginToSession);
    out->WriteStream().WriteByte(0x41);
    comms.Manager.SetInitializingConnection(true);
    EXPECT_FALSE(comms.Manager.BodyEncrypted(rcLoginToSession));
    comms.Manager.SetInitializingConnection(false);
    EXPECT_TRUE(comms.Manager.BodyEncrypted(rcLoginToSession));
    EXPECT_TRUE(comms.Manager.BodyEncrypted(rcLoginCallbackResponse));
    EXPECT_FALSE(comms.Manager.BodyEncrypted(rcOpenDatabase));
    out->FinishWriting();
    EXPECT_EQ(out->WriteStream().AlignedSize(), 40);
    EXPECT_EQ(out->WriteStream().UnalignedSize(), 33);
    EXPECT_NE(out->WriteStream().Memory()[32], 0x41);
    auto in = comms.Manager.GetNewRequest();
    comms.Deliver(*out, *in);
    EXPECT_EQ(in->ReadStream().Size(), 33);
    EXPECT_EQ(in->ReadStream().ReadByte(), 0x41);
    // An encrypted connection encrypts every code; the same frame while initialising does not.
    comms.Manager.SetEncrypted(true);
    EXPECT_TRUE(comms.Manager.BodyEncrypted(rcOpenDatabase));
    comms.Manager.SetInitializingConnection(true);
    EXPECT_FALSE(comms.Manager.BodyEncrypted(rcOpenDatabase));
}

TEST(HLVComms, HeadersOutsideTheLimitsAreRefused)
{
    TComms comms;
    comms.Manager.SetMaxFrameSize(1 << 20);
    struct TCase {
        int32_t Aligned, Unaligned;
        bool Valid;
    };
    const TCase cases[] = {{16, 16, false},         {32, 32, true},          {40, 33, true},   {40, 41, false},
                           {40, 31, false},         {1 << 20, 1 << 20, true}, {(1 << 20) + 8, 40, false},
                           {-8, 32, false},         {0x7FFFFFE0, 32, false}};
    for (const TCase& c : cases) {
        THLVCommsMemoryStream frame(comms.Engine.Settings());
        frame.SaveSignature();
        std::memcpy(frame.Memory() + 16, &c.Aligned, 4);
        std::memcpy(frame.Memory() + 20, &c.Unaligned, 4);
        if (c.Valid)
            EXPECT_NO_THROW(frame.ReadHeader(comms.Manager.MaxFrameSize())) << c.Aligned << " " << c.Unaligned;
        else
            try {
                frame.ReadHeader(comms.Manager.MaxFrameSize());
                ADD_FAILURE() << c.Aligned << " " << c.Unaligned;
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "The stream size received is invalid");
            }
    }
    // Another signature is refused at the header.
    THLVCommsMemoryStream frame(comms.Engine.Settings());
    frame.Memory()[0] ^= 0xFF;
    int32_t size = 32;
    std::memcpy(frame.Memory() + 16, &size, 4);
    std::memcpy(frame.Memory() + 20, &size, 4);
    try {
        frame.ReadHeader(1 << 20);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "The stream signature received is invalid");
    }
}

TEST(HLVComms, InflatingStopsAtTheMaximumFrameSize)
{
    TComms comms;
    comms.Manager.SetCompression(9);
    auto out = comms.Manager.GetNewRequest();
    out->StartWriting(rcPrepareStatement);
    for (int32_t i = 0; i < 200000; ++i)
        out->WriteStream().WriteByte(0);
    out->FinishWriting();
    EXPECT_LT(out->WriteStream().Size(), 2000);
    comms.Manager.SetMaxFrameSize(100000);
    auto in = comms.Manager.GetNewRequest();
    try {
        comms.Deliver(*out, *in);
        ADD_FAILURE();
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.ErrorCode(), 1201);
    }
}

TEST(HLVCodec, VersionGatesAndBounds)
{
    THLVEngineManager engine;
    // A connect request of a 2.00 client carries no ODBC version and no cache sizes; the reader follows the
    // version the request itself carries.
    THLVMemoryStream stream(1);
    THLVConnectRequest old;
    old.ClientVersion = ProtocolVersion(20000);
    old.ODBCVersion = 3;
    old.StatementCacheSize = 9;
    old.ProcessName = u"p";
    THLVMessageCodec writer(stream, true, Currency());
    old.Transfer(writer);
    const int64_t oldSize = stream.Size();
    stream.SetPosition(0);
    THLVConnectRequest read;
    THLVMessageCodec reader(stream, false, Currency());
    read.Transfer(reader);
    EXPECT_EQ(read.ClientVersion, ProtocolVersion(20000));
    EXPECT_EQ(read.ProcessName, u"p");
    EXPECT_EQ(read.ODBCVersion, 0);
    EXPECT_EQ(stream.Position(), oldSize);

    // Error replies: line and column from 1.09 on, never after the handshake codes.
    struct TCase {
        int64_t Version;
        int32_t Code;
        int64_t Size;
    };
    const TCase cases[] = {{23600, 700, 4 + 2 * 2 + 8}, {10800, 700, 4 + 2 * 2}, {10900, 700, 4 + 2 * 2 + 8},
                           {23600, 1103, 4 + 2 * 2},    {23600, 1104, 4 + 2 * 2}, {23600, 1107, 4 + 2 * 2}};
    for (const TCase& c : cases) {
        THLVMemoryStream body(1);
        THLVMessageCodec out(body, true, ProtocolVersion(c.Version));
        THLVErrorReply reply{u"no", 3, 4};
        reply.Transfer(out, c.Code);
        EXPECT_EQ(body.Size(), c.Size) << c.Version << " " << c.Code;
    }

    // Counts are checked against the body and their destination.
    THLVMemoryStream bytes(1);
    bytes.WriteInteger(70000);
    bytes.WriteInteger(1);
    bytes.SetPosition(0);
    THLVMessageCodec bounded(bytes, false, ProtocolVersion(HLVProtocolVersion));
    TBytes data;
    EXPECT_THROW(bounded.Bytes(data, HLVMaxReadFileBytes), EHLVException);
    bytes.SetPosition(4);
    EXPECT_THROW(bounded.Bytes(data, HLVMaxReadFileBytes), EHLVException); // 1 byte announced, none there
    THLVMemoryStream login(1);
    login.WriteString(String(41, u'a'));
    login.WriteString(u"pw");
    login.SetPosition(0);
    THLVMessageCodec loginReader(login, false, ProtocolVersion(HLVProtocolVersion));
    THLVLoginRequest user;
    try {
        user.Transfer(loginReader);
        ADD_FAILURE();
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.ErrorCode(), 1103);
    }
}
