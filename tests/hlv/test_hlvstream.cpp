// Engine memory streams: the byte layouts of every item in both character sets, reads past the end, capacity and
// positions, the raw buffer operations with their bounds, stream copies and the encrypted form against nettle.
#include <gtest/gtest.h>

#include <nettle/blowfish.h>
#include <nettle/cbc.h>

#include <random>

#include "hlv/common/hlvstream.h"

namespace hlv {

namespace {

TBytes Bytes(THLVMemoryStream& AStream)
{
    return TBytes(AStream.Memory(), AStream.Memory() + AStream.Size());
}

} // namespace

TEST(HLVStream, ItemLayouts)
{
    THLVMemoryStream s(1);
    s.WriteByte(0xAB);
    s.WriteBoolean(true);
    s.WriteSmallInt(-2);
    s.WriteWord(0x1234);
    s.WriteInteger(-2);
    s.WriteTHLVLongWord(0x01020304);
    s.WriteLargeInt(0x0102030405060708LL);
    s.WriteDouble(1.0);
    s.WriteCurrency(Currency(15000));
    s.WriteChar(u'\u0416');
    EXPECT_EQ(Bytes(s), (TBytes{0xAB, 0x01, 0xFE, 0xFF, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
                                0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
                                0x98, 0x3A, 0, 0, 0, 0, 0, 0, 0x16, 0x04}));
    s.SetPosition(0);
    EXPECT_EQ(s.ReadByte(), 0xAB);
    EXPECT_TRUE(s.ReadBoolean());
    EXPECT_EQ(s.ReadSmallInt(), -2);
    EXPECT_EQ(s.ReadWord(), 0x1234);
    EXPECT_EQ(s.ReadInteger(), -2);
    EXPECT_EQ(s.ReadLongWord(), 0x01020304u);
    EXPECT_EQ(s.ReadLargeInt(), 0x0102030405060708LL);
    EXPECT_EQ(s.ReadDouble(), 1.0);
    EXPECT_EQ(s.ReadCurrency().Scaled, 15000);
    EXPECT_EQ(s.ReadChar(), u'\u0416');
    EXPECT_EQ(s.ReadChar(), 0);

    THLVMemoryStream ansi(0);
    ansi.WriteChar(u'\u0141'); // the low 8 bits, no code page
    EXPECT_EQ(Bytes(ansi), (TBytes{0x41}));
    THLVMemoryStream bytes(-1);
    bytes.WriteChar(u'x');
    bytes.WriteString(u"abc");
    EXPECT_EQ(bytes.Size(), 0);
    EXPECT_EQ(bytes.ReadChar(), 0);

    // A short read returns 0 and leaves the position.
    THLVMemoryStream shortStream(1);
    shortStream.WriteWord(7);
    shortStream.WriteByte(1);
    shortStream.SetPosition(0);
    EXPECT_EQ(shortStream.ReadInteger(), 0);
    EXPECT_EQ(shortStream.Position(), 0);
    int32_t value = 5;
    EXPECT_EQ(shortStream.ReadInteger(value), 3); // the base form reads what is there
    EXPECT_EQ(value, 0);
}

TEST(HLVStream, Strings)
{
    struct TCase {
        int32_t CharacterSet;
        bool WordSized;
        TBytes Expected;
    };
    const TCase cases[] = {
        {1, false, {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}},
        {1, true, {3, 0, 'a', 0, 'b', 0, 'c', 0}},
        {0, false, {3, 0, 0, 0, 'a', 'b', 'c'}},
        {0, true, {3, 0, 'a', 'b', 'c'}},
    };
    for (const auto& c : cases) {
        THLVMemoryStream s(c.CharacterSet);
        s.WriteString(u"abc", 0, c.WordSized, 0);
        EXPECT_EQ(Bytes(s), c.Expected);
        s.SetPosition(0);
        String text;
        s.ReadString(text, c.WordSized, 0);
        EXPECT_EQ(text, u"abc");
        s.SetPosition(0);
        std::string ansi;
        s.ReadAnsiString(ansi, c.WordSized, 0);
        EXPECT_EQ(ansi, "abc");
    }
    // Counts and code pages.
    THLVMemoryStream partial(1);
    partial.WriteString(u"abcdef", 2);
    EXPECT_EQ(Bytes(partial), (TBytes{2, 0, 0, 0, 'a', 0, 'b', 0}));
    THLVMemoryStream cyrillic(0);
    cyrillic.WriteString(u"\u0416\u20AC", 0, false, 1251);
    EXPECT_EQ(Bytes(cyrillic), (TBytes{2, 0, 0, 0, 0xC6, 0x88}));
    cyrillic.SetPosition(0);
    String text;
    cyrillic.ReadString(text, false, 1251);
    EXPECT_EQ(text, u"\u0416\u20AC");
    THLVMemoryStream unicode(1);
    unicode.WriteAnsiString("\xC6", 0, false, 1251);
    EXPECT_EQ(Bytes(unicode), (TBytes{1, 0, 0, 0, 0x16, 0x04}));

    // A count that claims more than is there reads what is there.
    THLVMemoryStream claim(1);
    claim.WriteInteger(10);
    claim.Write("a\0b\0c\0d", 7);
    claim.SetPosition(0);
    claim.ReadString(text);
    EXPECT_EQ(text, u"abc");
    EXPECT_EQ(claim.Position(), 11);
    // A negative or huge count allocates nothing beyond the stream.
    THLVMemoryStream hostile(1);
    hostile.WriteInteger(INT32_MIN);
    hostile.WriteInteger(INT32_MAX);
    hostile.SetPosition(0);
    hostile.ReadString(text);
    EXPECT_EQ(text, u"");
    TBytes data;
    hostile.ReadBytes(data);
    EXPECT_TRUE(data.empty());

    // Fixed strings keep their padding.
    THLVMemoryStream fixedAnsi(0);
    fixedAnsi.WriteFixedString(u"ab", 4);
    EXPECT_EQ(Bytes(fixedAnsi), (TBytes{'a', 'b', ' ', ' '}));
    fixedAnsi.SetPosition(0);
    fixedAnsi.ReadFixedString(text, 4);
    EXPECT_EQ(text, u"ab  ");
    THLVMemoryStream fixedUnicode(1);
    fixedUnicode.WriteFixedString(u"abc", 2);
    EXPECT_EQ(Bytes(fixedUnicode), (TBytes{'a', 0, 'b', 0}));
    THLVMemoryStream fixedBytes(-1);
    fixedBytes.WriteFixedBytes(TBytes{1, 2}, 4);
    EXPECT_EQ(Bytes(fixedBytes), (TBytes{1, 2, 0, 0}));
    fixedBytes.WriteBytes(TBytes{9, 8, 7}, 0, true);
    EXPECT_EQ(Bytes(fixedBytes), (TBytes{1, 2, 0, 0, 3, 0, 9, 8, 7}));
    fixedBytes.SetPosition(4);
    fixedBytes.ReadBytes(data, true);
    EXPECT_EQ(data, (TBytes{9, 8, 7}));

    // A word-sized count never wraps: at most 65,535 characters are written.
    THLVMemoryStream longText(1);
    longText.WriteString(String(70000, u'x'), 0, true);
    EXPECT_EQ(longText.Size(), 2 + 2 * 65535);
}

TEST(HLVStream, PositionsSizesAndCapacity)
{
    THLVMemoryStream s(-1);
    EXPECT_EQ(s.Capacity(), 0);
    s.Write("abcdefghij", 10);
    EXPECT_EQ(s.Capacity(), 16);
    s.SetPosition(-5);
    EXPECT_EQ(s.Position(), 0);
    s.SetPosition(20);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_EQ(s.Seek(-2, orEnd), 8);
    EXPECT_THROW(s.Seek(1, orEnd), Exception);
    EXPECT_THROW(s.Seek(-9, orCurrent), Exception);
    EXPECT_EQ(s.Position(), 8);
    s.SetMemoryPosition(12); // beyond the size: a write fills the gap
    s.WriteByte(1);
    EXPECT_EQ(s.Size(), 13);
    EXPECT_EQ(s.Memory()[10], 0);
    EXPECT_THROW(s.SetMemoryPosition(-1), Exception);
    s.SetSize(4);
    EXPECT_EQ(s.Capacity(), 16); // no shrinking unless allowed
    EXPECT_EQ(s.Position(), 4);
    s.SetShrinkAllowed(true);
    s.SetCapacity(8);
    EXPECT_EQ(s.Capacity(), 8);
    s.Truncate();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Capacity(), 0);
    s.SetBlockSize(8192);
    s.WriteByte(1);
    EXPECT_EQ(s.Capacity(), 8192);
    // Sized for a read into its memory: the size, capacity and the bytes already there as SetSize has them, and the
    // checks alike.
    s.SetSizeForOverwrite(20000);
    EXPECT_EQ(s.Size(), 20000);
    EXPECT_EQ(s.Capacity(), 24576);
    EXPECT_EQ(s.Memory()[0], 1);
    s.SetPosition(20000);
    s.SetSizeForOverwrite(2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_THROW(s.SetSizeForOverwrite(-1), Exception);

    uint8_t foreign[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    THLVMemoryStream attached(-1);
    attached.SetMemory(foreign, 8);
    EXPECT_EQ(attached.ReadLargeInt(), 0x0807060504030201LL);
    attached.SetPosition(4);
    attached.WriteInteger(0);
    EXPECT_EQ(foreign[4], 0);
    try {
        attached.WriteByte(1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot reallocate memory stream when stream does not own memory");
    }
    EXPECT_EQ(attached.Size(), 8);
    // Taking its own copy: the bytes, size and position stay, it grows again, and the caller's memory is left alone.
    attached.SetPosition(6);
    attached.OwnMemory();
    EXPECT_TRUE(attached.OwnsMemory());
    EXPECT_NE(attached.Memory(), foreign);
    EXPECT_EQ(attached.Size(), 8);
    EXPECT_EQ(attached.Position(), 6);
    attached.SetSize(12);
    attached.SetPosition(8);
    attached.WriteInteger(-1);
    attached.Memory()[0] = 9;
    EXPECT_EQ(Bytes(attached), (TBytes{9, 2, 3, 4, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(foreign[0], 1);
    attached.OwnMemory(); // already its own: nothing changes
    EXPECT_EQ(attached.Size(), 12);
}

TEST(HLVStream, RawBufferOperations)
{
    THLVMemoryStream s(-1);
    s.Write("abcdefgh", 8);
    s.SetPosition(2);
    s.InsertSpace(2, 6); // cdef moves up by 2; the gap keeps cd
    EXPECT_EQ(Bytes(s), (TBytes{'a', 'b', 'c', 'd', 'c', 'd', 'e', 'f'}));
    s.DeleteSpace(2, 8);
    EXPECT_EQ(Bytes(s), (TBytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0}));
    s.MoveSpace(2, 6);
    EXPECT_EQ(Bytes(s), (TBytes{'a', 'b', 'c', 'd', 'e', 'f', 'c', 'd'}));
    s.Clear(1);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(s.Memory()[2], 0);
    THLVMemoryStream target(-1);
    target.Write("........", 8);
    target.SetPosition(1);
    s.MoveTo(target, 3);
    EXPECT_EQ(Bytes(target), (TBytes{'.', 'd', 'e', 'f', '.', '.', '.', '.'}));
    EXPECT_EQ(s.Position(), 3);
    // Out of the buffer: raised, nothing touched.
    EXPECT_THROW(s.InsertSpace(20, 8), Exception);
    EXPECT_THROW(s.DeleteSpace(20, 8), Exception);
    EXPECT_THROW(s.MoveSpace(4, 6), Exception);
    EXPECT_THROW(s.Clear(100), Exception);
    target.SetPosition(6);
    EXPECT_THROW(s.MoveTo(target, 5), Exception);
    EXPECT_EQ(Bytes(s), (TBytes{'a', 'b', 0, 'd', 'e', 'f', 'c', 'd'}));

    THLVMemoryStream copy(-1);
    EXPECT_EQ(copy.CopyFrom(s, 0), 8);
    EXPECT_EQ(Bytes(copy), Bytes(s));
    THLVMemoryStream saved(-1);
    s.SetPosition(5);
    EXPECT_EQ(s.SaveToStream(saved), 8);
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.CopyToStream(saved), 3);
    EXPECT_EQ(saved.Size(), 11);
    THLVMemoryStream loaded(-1);
    EXPECT_EQ(loaded.LoadFromStream(saved), 11);
    EXPECT_EQ(loaded.Position(), 0);
    EXPECT_EQ(Bytes(loaded), Bytes(saved));
    loaded.SetPosition(9);
    saved.SetPosition(0);
    EXPECT_EQ(loaded.CopyFromStream(saved, 5), 2); // never beyond the size
    EXPECT_EQ(loaded.Size(), 11);
}

TEST(HLVStream, Encryption)
{
    THLVDigest password;
    password.SetAsAnsiString("password");
    TBytes plain(20);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i < 16 ? 'A' : i); // two equal plain blocks
    THLVMemoryStream s(-1);
    s.InitEncryption(password);
    s.Write(plain.data(), 20);
    s.SetPosition(0);
    s.Encrypt(0);
    EXPECT_EQ(s.Position(), 16);
    TBytes image = Bytes(s);
    EXPECT_NE(TBytes(image.begin(), image.begin() + 8), TBytes(image.begin() + 8, image.begin() + 16));
    EXPECT_EQ(TBytes(image.begin() + 16, image.end()), TBytes(plain.begin() + 16, plain.end()));
    // nettle's CBC with the digest as key and a zero vector gives the same 16 bytes.
    blowfish_ctx ctx;
    blowfish_set_key(&ctx, 16, password.Data().data());
    uint8_t iv[8] = {};
    uint8_t expected[16];
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), 8, iv, 16, expected, plain.data());
    EXPECT_EQ(TBytes(image.begin(), image.begin() + 16), TBytes(expected, expected + 16));
    // Each call starts a new chain: encrypting the same data again gives the same image.
    THLVMemoryStream again(-1);
    again.InitEncryption(password);
    again.Write(plain.data(), 20);
    again.SetPosition(0);
    again.Encrypt(8);
    again.Encrypt(8);
    EXPECT_EQ(TBytes(again.Memory(), again.Memory() + 8), TBytes(image.begin(), image.begin() + 8));
    EXPECT_EQ(TBytes(again.Memory() + 8, again.Memory() + 16), TBytes(image.begin(), image.begin() + 8));
    s.SetPosition(0);
    s.Decrypt(16);
    EXPECT_EQ(Bytes(s), plain);
    // A count beyond the stream stops at its end.
    s.SetPosition(8);
    s.Encrypt(1000);
    EXPECT_EQ(s.Position(), 16);
}

} // namespace hlv
