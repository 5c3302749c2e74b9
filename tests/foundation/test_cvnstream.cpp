// Typed binary streams: the value format, read failures, positions and sizes, CRC-32 and hashes, copying, AES and
// zlib/gzip against the system's gzip and Python's zlib, memory, file and pipe streams.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/cvndigest.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnstream.h"

namespace {

using cvntest::MessageOf;

// Takes the bytes straight from the stream's memory, from offset 0 to Size(). The position is
// neither used nor moved, so a test can compare the contents in the middle of a sequence of reads
// and writes.
String Contents(TCVNMemoryStream& AStream)
{
    return BytesToHex(AStream.Memory(), static_cast<size_t>(AStream.Size()));
}

// Steps a linear congruential generator from a fixed seed, so every run gets the same bytes and a
// shorter pattern is the beginning of a longer one. The arithmetic is unsigned and wraps by
// definition.
TBytes Pattern(size_t ASize)
{
    TBytes bytes(ASize);
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, so the byte is taken from
        // bits 16 to 23.
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// Works through the stream interface instead of the memory pointer. It rewinds first and leaves
// the position at the end, so a caller that goes on reading has to set the position again.
TBytes AllBytes(TCVNStream& AStream)
{
    TBytes bytes(static_cast<size_t>(AStream.Size()));
    AStream.SetPosition(0);
    AStream.ReadBytes(bytes);
    return bytes;
}

// Replaces the contents and rewinds. The last step matters: WriteBytes leaves the position at the
// end, and Encrypt, Compress and CopyFrom start at the current position, so without it they would
// find nothing to process.
void Fill(TCVNMemoryStream& AStream, const TBytes& ABytes)
{
    AStream.Clear();
    AStream.WriteBytes(ABytes);
    AStream.SetPosition(0);
}

// A fresh folder per test, removed afterwards.
class CVNStreamFiles : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in the buffer it is given, so the pattern has to be a
    // writable string, and afterwards it holds the real folder name. A failed ASSERT here keeps
    // the test body from running with an empty FDir.
    void SetUp() override
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/cvnstreamtest.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    // Native gives the name as a narrow string for system calls, standard streams and shell
    // commands; Path gives the same name as the String that the stream classes take. A test that
    // uses both means one file.
    std::string Native(const std::string& AName) const { return FDir + "/" + AName; }
    String Path(const std::string& AName) const { return UTF8ToString(Native(AName)); }
    std::string ReadFile(const std::string& AName) const
    {
        std::ifstream in(Native(AName), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void WriteFile(const std::string& AName, const std::string& AContent) const
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file, so the content is complete before the next line of a test opens it.
        std::ofstream(Native(AName), std::ios::binary) << AContent;
    }
    // The standard output of a shell command.
    static std::string Run(const std::string& ACommand)
    {
        // Starts at a failing value, so a command that leaves the exit code unset does not pass
        // for a success.
        int exitCode = -1;
        std::string output = cvntest::RunCommand(ACommand, &exitCode);
        EXPECT_EQ(exitCode, 0) << ACommand;
        return output;
    }

    std::string FDir;
};

} // namespace

// ---- Value format ---------------------------------------------------------------------------------------------------

TEST(CVNStream, GoldenBytesOfEveryValueType)
{
    // One row per value type: Write stores a value, Hex is the exact content expected, and
    // ReadsBack reads it with the matching method and compares. The fixed bytes matter because a
    // round trip alone would still pass if writer and reader changed in the same way.
    struct TCase {
        const char* Name;
        std::function<void(TCVNStream&)> Write;
        String Hex;
        std::function<bool(TCVNStream&)> ReadsBack;
    };
    // The euro sign tells the encodings apart: the expected bytes are the single byte 80 in an
    // AnsiString, as in Windows-1252, and the three bytes E2 82 AC in UTF-8.
    const String euro = u"\u20AC";
    // Numbers are little-endian, and the three string types have a 32-bit count in front.
    // WriteString counts UTF-16 units, so one emoji gives 2; the UTF-8 and Ansi forms count bytes,
    // so one accented letter in UTF-8 also gives 2. The Chars forms store no count, so the reader
    // must supply it. Currency is an integer of ten-thousandths: 1.5 is 15000, hex 3A98, stored as
    // 98 3A. DateTime is milliseconds from 1970, negative before it.
    const TCase cases[] = {
        {"empty String", [](TCVNStream& s) { s.WriteString(u""); }, u"00000000",
         [](TCVNStream& s) { return s.ReadString().empty(); }},
        {"String", [](TCVNStream& s) { s.WriteString(u"ab"); }, u"0200000061006200",
         [](TCVNStream& s) { return s.ReadString() == u"ab"; }},
        {"String beyond the BMP", [](TCVNStream& s) { s.WriteString(u"\U0001F600"); }, u"020000003DD800DE",
         [](TCVNStream& s) { return s.ReadString() == u"\U0001F600"; }},
        {"UTF8String", [](TCVNStream& s) { s.WriteUTF8String(u"\u00E9"); }, u"02000000C3A9",
         [](TCVNStream& s) { return s.ReadUTF8String() == u"\u00E9"; }},
        {"AnsiString", [&](TCVNStream& s) { s.WriteAnsiString(StringToAnsi(u"\u00E9" + euro)); }, u"02000000E980",
         [&](TCVNStream& s) { return AnsiToString(s.ReadAnsiString()) == u"\u00E9" + euro; }},
        {"Boolean true", [](TCVNStream& s) { s.WriteBoolean(true); }, u"01",
         [](TCVNStream& s) { return s.ReadBoolean(); }},
        {"Boolean false", [](TCVNStream& s) { s.WriteBoolean(false); }, u"00",
         [](TCVNStream& s) { return !s.ReadBoolean(); }},
        {"Currency 1.5", [](TCVNStream& s) { s.WriteCurrency(Currency::FromDouble(1.5)); }, u"983A000000000000",
         [](TCVNStream& s) { return s.ReadCurrency() == Currency(15000); }},
        {"Currency -1", [](TCVNStream& s) { s.WriteCurrency(Currency::FromInt(-1)); }, u"F0D8FFFFFFFFFFFF",
         [](TCVNStream& s) { return s.ReadCurrency() == Currency(-10000); }},
        {"DateTime 1970-01-02", [](TCVNStream& s) { s.WriteDateTime(86400000); }, u"005C260500000000",
         [](TCVNStream& s) { return s.ReadDateTime() == 86400000; }},
        {"DateTime before 1970", [](TCVNStream& s) { s.WriteDateTime(-1); }, u"FFFFFFFFFFFFFFFF",
         [](TCVNStream& s) { return s.ReadDateTime() == -1; }},
        {"Int8", [](TCVNStream& s) { s.WriteInt8(-2); }, u"FE", [](TCVNStream& s) { return s.ReadInt8() == -2; }},
        {"UInt8", [](TCVNStream& s) { s.WriteUInt8(200); }, u"C8", [](TCVNStream& s) { return s.ReadUInt8() == 200; }},
        {"Int16", [](TCVNStream& s) { s.WriteInt16(-2); }, u"FEFF",
         [](TCVNStream& s) { return s.ReadInt16() == -2; }},
        {"UInt16", [](TCVNStream& s) { s.WriteUInt16(0x1234); }, u"3412",
         [](TCVNStream& s) { return s.ReadUInt16() == 0x1234; }},
        {"Int32", [](TCVNStream& s) { s.WriteInt32(INT32_MIN); }, u"00000080",
         [](TCVNStream& s) { return s.ReadInt32() == INT32_MIN; }},
        {"UInt32", [](TCVNStream& s) { s.WriteUInt32(0x89ABCDEF); }, u"EFCDAB89",
         [](TCVNStream& s) { return s.ReadUInt32() == 0x89ABCDEF; }},
        {"Int64", [](TCVNStream& s) { s.WriteInt64(-2); }, u"FEFFFFFFFFFFFFFF",
         [](TCVNStream& s) { return s.ReadInt64() == -2; }},
        {"UInt64", [](TCVNStream& s) { s.WriteUInt64(0x0102030405060708ull); }, u"0807060504030201",
         [](TCVNStream& s) { return s.ReadUInt64() == 0x0102030405060708ull; }},
        {"Float64", [](TCVNStream& s) { s.WriteFloat64(-2.5); }, u"00000000000004C0",
         [](TCVNStream& s) { return s.ReadFloat64() == -2.5; }},
        {"Char", [](TCVNStream& s) { s.WriteChar(u'\u00E9'); }, u"E900",
         [](TCVNStream& s) { return s.ReadChar() == u'\u00E9'; }},
        {"Chars", [](TCVNStream& s) { s.WriteChars(u"hi"); }, u"68006900",
         [](TCVNStream& s) { return s.ReadChars(2) == u"hi"; }},
        {"AnsiChars", [](TCVNStream& s) { s.WriteAnsiChars("hi"); }, u"6869",
         [](TCVNStream& s) { return s.ReadAnsiChars(2) == "hi"; }},
        {"UTF8Chars", [&](TCVNStream& s) { s.WriteUTF8Chars(euro); }, u"E282AC",
         [&](TCVNStream& s) { return s.ReadUTF8Chars(3) == euro; }},
        {"BinaryChars", [](TCVNStream& s) { s.WriteBinaryChars(u"0aFF"); }, u"0AFF",
         [](TCVNStream& s) { return s.ReadBinaryChars(2) == u"0AFF"; }},
        {"Base64Chars", [](TCVNStream& s) { s.WriteBase64Chars(u"AQL/"); }, u"0102FF",
         [](TCVNStream& s) { return s.ReadBase64Chars(3) == u"AQL/"; }},
        {"Pointer handle", [](TCVNStream& s) { s.WritePointer(7); }, u"07000000",
         [](TCVNStream& s) { return s.ReadPointer() == 7; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCVNMemoryStream stream;
        c.Write(stream);
        EXPECT_EQ(Contents(stream), c.Hex);
        stream.SetPosition(0);
        EXPECT_TRUE(c.ReadsBack(stream));
        EXPECT_EQ(stream.Position(), stream.Size()); // every value reads exactly its own bytes
    }
}

TEST(CVNStream, AnyNonZeroByteReadsAsTrue)
{
    // SetMemory puts the stream over this array and starts it at position 0, so no rewind is
    // needed. The array is declared before the stream and therefore outlives it.
    uint8_t bytes[] = {0x02, 0xFF, 0x00};
    TCVNMemoryStream stream;
    stream.SetMemory(bytes, sizeof(bytes));
    EXPECT_TRUE(stream.ReadBoolean());
    EXPECT_TRUE(stream.ReadBoolean());
    EXPECT_FALSE(stream.ReadBoolean());
}

TEST(CVNStream, InvalidHexadecimalTextIsRefusedBeforeWriting)
{
    TCVNMemoryStream stream;
    // The first text has a character that is no hexadecimal digit, the second an odd number of
    // digits. Both begin plausibly, and "ABC" even holds a complete first byte, so a size of 0
    // shows that the whole text is checked before anything is written.
    for (const String text : {u"0G", u"ABC"}) {
        EXPECT_EQ(MessageOf([&] { stream.WriteBinaryChars(text); }), u"Invalid hexadecimal-encoded binary string");
        EXPECT_EQ(stream.Size(), 0);
    }
    // Base64 text comes in groups of four characters, so two without padding cannot be converted.
    EXPECT_THROW(stream.WriteBase64Chars(u"AQ"), EConvertError);
}

// ---- Read failures --------------------------------------------------------------------------------------------------

TEST(CVNStream, ShortReadReportsExpectedAndReadBytesAndEndsAtTheEnd)
{
    TCVNMemoryStream stream;
    stream.WriteAnsiChars("abc");
    stream.SetPosition(0);
    // The three bytes that are there are consumed before the failure is raised, so the position
    // moves to 3 and is not put back. The next read therefore starts at the end and reports 0
    // bytes.
    EXPECT_EQ(MessageOf([&] { stream.ReadInt32(); }), u"Stream read failure (Expected: 4 bytes, Read: 3 bytes)");
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(MessageOf([&] { stream.ReadUInt8(); }), u"Stream read failure (Expected: 1 bytes, Read: 0 bytes)");
}

TEST(CVNStream, CountsAreCheckedAgainstTheBytesLeftBeforeAllocating)
{
    // StoredCount is the 32-bit count written in front of the ten data bytes. Zero means that none
    // is written, for the readers that take their count as an argument.
    struct TCase {
        const char* Name;
        int32_t StoredCount;
        std::function<void(TCVNStream&)> Read;
        String Message;
    };
    // The expected size is in bytes, so counts of UTF-16 units are doubled, and in 64 bits:
    // 2147483647 units give 4294967294 bytes without wrapping, and 6 units give 12 against the 10
    // available. INT64_MAX / 2 is the largest count whose double still fits. A negative count is
    // reported as it is, or doubled, with 0 bytes read.
    const TCase cases[] = {
        {"String, huge", INT32_MAX, [](TCVNStream& s) { s.ReadString(); },
         u"Stream read failure (Expected: 4294967294 bytes, Read: 10 bytes)"},
        {"String, one unit too many", 6, [](TCVNStream& s) { s.ReadString(); },
         u"Stream read failure (Expected: 12 bytes, Read: 10 bytes)"},
        {"String, negative", -1, [](TCVNStream& s) { s.ReadString(); },
         u"Stream read failure (Expected: -2 bytes, Read: 0 bytes)"},
        {"AnsiString, huge", INT32_MAX, [](TCVNStream& s) { s.ReadAnsiString(); },
         u"Stream read failure (Expected: 2147483647 bytes, Read: 10 bytes)"},
        {"AnsiString, negative", INT32_MIN, [](TCVNStream& s) { s.ReadAnsiString(); },
         u"Stream read failure (Expected: -2147483648 bytes, Read: 0 bytes)"},
        {"UTF8String, huge", INT32_MAX, [](TCVNStream& s) { s.ReadUTF8String(); },
         u"Stream read failure (Expected: 2147483647 bytes, Read: 10 bytes)"},
        {"Chars with a huge count", 0, [](TCVNStream& s) { s.ReadChars(INT64_MAX / 2); },
         u"Stream read failure (Expected: 9223372036854775806 bytes, Read: 10 bytes)"},
        {"Chars with a negative count", 0, [](TCVNStream& s) { s.ReadChars(-3); },
         u"Stream read failure (Expected: -6 bytes, Read: 0 bytes)"},
        {"AnsiChars with a huge count", 0, [](TCVNStream& s) { s.ReadAnsiChars(INT64_MAX); },
         u"Stream read failure (Expected: 9223372036854775807 bytes, Read: 10 bytes)"},
        {"BinaryChars with a negative count", 0, [](TCVNStream& s) { s.ReadBinaryChars(-1); },
         u"Stream read failure (Expected: -1 bytes, Read: 0 bytes)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCVNMemoryStream stream;
        if (c.StoredCount != 0)
            stream.WriteInt32(c.StoredCount);
        stream.WriteAnsiChars("0123456789");
        stream.SetPosition(0);
        EXPECT_EQ(MessageOf([&] { c.Read(stream); }), c.Message);
        // A count that is merely too large uses up the remaining bytes, just as a short read of a
        // number does, so the stream ends at its end. Rows with a negative count report 0 bytes,
        // and their position is not checked.
        if (c.Message.find(u"Read: 10") != String::npos) {
            EXPECT_EQ(stream.Position(), stream.Size());
        }
    }
}

// Run in a child process whose address space has little room left: a count of 2^31-1 with 10 bytes behind it must
// fail with the read failure (exit code 0); an attempt to allocate the 4 GB first would die there instead.
[[noreturn]] void ReadHugeCountWithLittleAddressSpace()
{
    // The stream is built and filled before the limit is set, so only the read has to manage with
    // the reduced address space.
    TCVNMemoryStream stream;
    stream.WriteInt32(INT32_MAX);
    stream.WriteAnsiChars("0123456789");
    stream.SetPosition(0);
    long pages = 0;
    // The first number in statm is the total size of the process's address space in pages. If it
    // cannot be read, pages stays 0 and the child leaves with code 3 below.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // The current size plus 512 MB: enough for the ordinary small allocations of reading and
    // raising, but far too little for a 4 GB buffer. An absolute limit would not work, because the
    // test program may already occupy more than that.
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20);
    struct rlimit rl {};
    rl.rlim_cur = limit;
    rl.rlim_max = limit;
    // Each way out has its own code, so a failure tells what happened: 3 the limit could not be
    // set, 0 the expected message, 1 another Exception, 2 something else thrown, such as a failed
    // allocation, and 4 a read that returned. _Exit ends the child at once, without destructors or
    // exit handlers.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0)
        std::_Exit(3);
    try {
        stream.ReadString();
    } catch (const Exception& e) {
        std::_Exit(e.Message() == u"Stream read failure (Expected: 4294967294 bytes, Read: 10 bytes)" ? 0 : 1);
    } catch (...) {
        std::_Exit(2);
    }
    std::_Exit(4);
}

TEST(CVNStreamDeathTest, HugeCountFailsWithoutALargeAllocation)
{
    // The function runs in a child process, so the lowered limit ends with it and does not reach
    // the other tests. GoogleTest runs suites whose names end in DeathTest before the rest.
    EXPECT_EXIT(ReadHugeCountWithLittleAddressSpace(), ::testing::ExitedWithCode(0), "");
}

// ---- Positions and sizes --------------------------------------------------------------------------------------------

TEST(CVNStream, PositionAndSizeRules)
{
    TCVNMemoryStream stream;
    stream.WriteAnsiChars("0123456789");
    stream.SetPosition(10); // the size itself is a valid position
    EXPECT_EQ(stream.AvailableSize(), 0);
    EXPECT_EQ(MessageOf([&] { stream.SetPosition(11); }), u"Invalid stream position specified (11)");
    EXPECT_EQ(MessageOf([&] { stream.SetPosition(-1); }), u"Invalid stream position specified (-1)");
    // With ten bytes, -4 from the end is 6, then 2 further is 8, and 3 from the beginning is 3.
    // Seek returns the new absolute position.
    EXPECT_EQ(stream.Seek(-4, orEnd), 6);
    EXPECT_EQ(stream.Seek(2, orCurrent), 8);
    EXPECT_EQ(stream.Seek(3, orBeginning), 3);
    // 3 + 8 is 11, one beyond the size. In the next check 3 + INT64_MAX would overflow, and the
    // message shows the sum held at INT64_MAX instead of wrapped to a negative number. Neither
    // refused seek moves the position from 3.
    EXPECT_EQ(MessageOf([&] { stream.Seek(8, orCurrent); }), u"Invalid stream position specified (11)");
    EXPECT_EQ(MessageOf([&] { stream.Seek(INT64_MAX, orCurrent); }),
              u"Invalid stream position specified (9223372036854775807)");
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(stream.Seek(5, static_cast<TCVNStreamOrigin>(7)), 0); // an unknown origin means the beginning
    // The limit of a memory stream is 2^31-1 bytes, and the second size below is exactly one more.
    // Both bad sizes are refused before the contents are touched, as the shrinking afterwards
    // still finds the original digits.
    EXPECT_EQ(stream.MaximumSize(), 2147483647);
    EXPECT_EQ(MessageOf([&] { stream.SetSize(-1); }), u"Invalid stream size specified (-1)");
    EXPECT_EQ(MessageOf([&] { stream.SetSize(2147483648LL); }), u"Invalid stream size specified (2147483648)");
    stream.SetPosition(9);
    stream.SetSize(4); // the position is pulled back to the new size
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(Contents(stream), u"30313233");
}

TEST(CVNStream, MemoryStreamGrowsInBlocksZeroFilledAndNeverShrinks)
{
    TCVNMemoryStream stream(1024);
    stream.WriteUInt8(0xAA);
    EXPECT_EQ(stream.Capacity(), 1024);
    EXPECT_EQ(stream.GetRemainingCapacity(), 1023);
    stream.SetSize(5000); // grows by at least half the capacity, rounded to that step
    EXPECT_GE(stream.Capacity(), 5000);
    // Runs to the capacity, not to the size, so the reserve behind the contents must be zero too.
    // It starts at 1 because byte 0 holds the AA written before the growth, and it stops at the
    // first wrong byte.
    for (int64_t i = 1; i < stream.Capacity(); ++i)
        ASSERT_EQ(stream.Memory()[i], 0) << i;
    const int64_t capacity = stream.Capacity();
    // Lowering the size keeps the memory, and a smaller non-zero capacity is ignored, so pointers
    // into the buffer are not disturbed by either call. Zero is the exception: it gives up the
    // memory and sets the size to 0 with it.
    stream.SetSize(10);
    stream.SetCapacity(100);
    EXPECT_EQ(stream.Capacity(), capacity);
    EXPECT_EQ(stream.Size(), 10);
    stream.SetCapacity(0); // frees the memory
    EXPECT_EQ(stream.Capacity(), 0);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Memory(), nullptr);
    // A routine that fills the buffer directly, then takes the bytes in.
    stream.SetCapacity(16);
    // The order is what makes this work: the capacity is reserved first, so there is memory at the
    // position, and SetSize then counts the bytes in without clearing them. Writing through the
    // pointer moves neither size nor position, so the read starts at 0.
    std::memcpy(stream.GetPositionMemory(), "xyz", 3);
    stream.SetSize(3);
    EXPECT_EQ(stream.ReadAnsiChars(3), "xyz");
}

TEST(CVNStream, MemoryOverCallerMemoryRefusesToGrow)
{
    uint8_t buffer[8] = {};
    TCVNMemoryStream stream;
    stream.WriteAnsiChars("owned memory is freed by SetMemory");
    // The array counts as contents at once: the size becomes 8 and the position 0, whatever the
    // stream held before. The stream does not own the array, which has to exist for as long as it
    // is used here.
    stream.SetMemory(buffer, sizeof(buffer));
    EXPECT_FALSE(stream.OwnsMemory());
    EXPECT_EQ(stream.Size(), 8);
    EXPECT_EQ(stream.Position(), 0);
    // Eight bytes fit exactly and land in the caller's array, lowest byte first. That leaves the
    // position at 8, so a single further byte would need more memory.
    stream.WriteInt64(0x0807060504030201LL);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[7], 8);
    const String notOwned = u"Cannot reallocate memory stream when stream does not own memory";
    EXPECT_EQ(MessageOf([&] { stream.WriteUInt8(9); }), notOwned);
    EXPECT_EQ(MessageOf([&] { stream.SetSize(16); }), notOwned);
    // Even a size of 0 is refused, so with memory it does not own the stream rejects this
    // reduction as well as growth. After the failures the contents and the size are as before and
    // reading still works.
    EXPECT_EQ(MessageOf([&] { stream.SetSize(0); }), notOwned);
    EXPECT_EQ(MessageOf([&] { stream.SetCapacity(64); }), notOwned);
    EXPECT_EQ(stream.Size(), 8);
    stream.SetPosition(2);
    EXPECT_EQ(stream.ReadUInt8(), 3);
}

// ---- CRC-32 and hashes ----------------------------------------------------------------------------------------------

TEST(CVNStream, CRC32IsTheComplementOfTheUsualCRC)
{
    TCVNMemoryStream stream;
    stream.WriteAnsiChars("abc");
    stream.SetPosition(0);
    // The usual CRC-32 of "abc" is 352441C2, and inverting all its bits gives this value. The
    // computation runs from the position to the end and leaves the position there, which is why
    // the next call covers no bytes: the usual CRC of nothing is 0, its complement all ones.
    EXPECT_EQ(stream.ComputeCRC32(), 0xCADBBE3Du);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(stream.ComputeCRC32(), 0xFFFFFFFFu); // empty range
    stream.SetPosition(1);
    EXPECT_EQ(stream.ComputeCRC32(1), ~static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("b"), 1)));
    EXPECT_EQ(stream.Position(), 2);

    // Across several chunks, against zlib's CRC-32; a count beyond the end means the rest.
    const TBytes data = Pattern(200000);
    Fill(stream, data);
    EXPECT_EQ(stream.ComputeCRC32(1000000), ~static_cast<uint32_t>(crc32(0, data.data(), data.size())));
    stream.SetPosition(0);
    // A count that stops inside the data, one byte past 65536, checks that the last piece is cut
    // to the bytes asked for.
    EXPECT_EQ(stream.ComputeCRC32(65537), ~static_cast<uint32_t>(crc32(0, data.data(), 65537)));
}

TEST(CVNStream, HashOfARange)
{
    TCVNMemoryStream stream;
    stream.WriteAnsiChars("xabcx");
    // Skips the leading x, and the count of 3 leaves out the trailing one, so both results must be
    // the published digests of plain "abc". A byte too many on either side would change them
    // completely.
    stream.SetPosition(1);
    EXPECT_EQ(stream.ComputeHash(htMD5, 3), u"900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(stream.Position(), 4);
    stream.SetPosition(1);
    EXPECT_EQ(stream.ComputeHash(htSHA256, 3), u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

// ---- Bytes, copying, loading and saving -----------------------------------------------------------------------------

TEST(CVNStream, ByteArraysWithCountAndOffset)
{
    TCVNMemoryStream stream;
    const TBytes source = {1, 2, 3, 4, 5};
    // The count comes before the offset: two bytes starting at index 3.
    stream.WriteBytes(source, 2, 3); // 4 5
    stream.WriteBytes(source);       // the whole array
    EXPECT_EQ(Contents(stream), u"04050102030405");
    // An array too short for offset + count: the bytes up to its end move, then the count check fails.
    EXPECT_EQ(MessageOf([&] { stream.WriteBytes(source, 4, 3); }),
              u"Stream write failure (Expected: 4 bytes, Written: 2 bytes)");
    // A failed write is not undone: the two bytes the array could supply stay in the stream.
    EXPECT_EQ(Contents(stream), u"040501020304050405");

    stream.SetPosition(0);
    TBytes target(4, 0);
    // Here the offset is the place in the target array, so the first and last elements keep their
    // zeros.
    stream.ReadBytes(target, 2, 1);
    EXPECT_EQ(target, (TBytes{0, 4, 5, 0}));
    // From index 2 the array has room for two bytes, not five. Those two are still read, the
    // values 1 and 2, and the position goes from 2 to 4 before the failure is raised.
    EXPECT_EQ(MessageOf([&] { stream.ReadBytes(target, 5, 2); }),
              u"Stream read failure (Expected: 5 bytes, Read: 2 bytes)");
    EXPECT_EQ(target, (TBytes{0, 4, 1, 2}));
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(MessageOf([&] { stream.ReadBytes(target, -1); }), u"Stream read failure (Expected: -1 bytes, Read: 0 bytes)");
}

TEST(CVNStream, CopyLoadAndSave)
{
    const TBytes data = Pattern(150000);
    TCVNMemoryStream source;
    Fill(source, data);
    source.SetPosition(10);
    TCVNMemoryStream target;
    target.WriteAnsiChars("head");
    // Copying starts at the source's position, 10, and goes to the target's, behind "head". The
    // source then stands at 70010, which leaves 150000 - 70010 = 79990 bytes for the next call.
    EXPECT_EQ(target.CopyFrom(source, 70000), 70000); // several chunks, to the target's position
    EXPECT_EQ(source.Position(), 70010);
    EXPECT_EQ(target.CopyFrom(source, 0), 79990);     // 0: the rest
    // Unlike the typed reads, CopyFrom does not raise when fewer bytes are there than asked for.
    // It returns the number copied, so a caller that needs an exact amount has to compare it.
    EXPECT_EQ(target.CopyFrom(source, 5), 0);         // nothing left
    const TBytes copied = AllBytes(target);
    ASSERT_EQ(copied.size(), 4 + 149990u);
    EXPECT_TRUE(std::equal(copied.begin() + 4, copied.end(), data.begin() + 10));

    source.SetPosition(149990);
    target.Clear();
    EXPECT_EQ(target.CopyFrom(source, 1000), 10); // more than available: what is available

    target.WriteAnsiChars("old content that is replaced");
    source.SetPosition(500);
    target.LoadFromStream(source); // from the source's beginning, replacing everything
    EXPECT_EQ(AllBytes(target), data);

    TCVNMemoryStream saved;
    saved.WriteAnsiChars("stale");
    // Saving takes the whole stream whatever its position, and replaces what the destination held.
    // In this both whole-stream calls differ from CopyFrom, which works from the current
    // positions.
    target.SetPosition(1234);
    target.SaveToStream(saved);
    EXPECT_EQ(AllBytes(saved), data);
}

// ---- Encryption -----------------------------------------------------------------------------------------------------

TEST(CVNStream, EncryptionSizesAndRoundTrip)
{
    struct TCase {
        size_t Plain;
        int64_t Encrypted;
    };
    // Padding fills the last block up to 16 bytes and adds a whole block when the data already
    // ends on one: 1 gives 16, but 16 gives 32. Empty input is the exception and stays empty. The
    // sizes around 65536 test the padding next to a chunk boundary, and 200000 is a multiple of
    // 16, so it becomes 200016.
    const TCase cases[] = {{0, 0}, {1, 16}, {16, 32}, {65535, 65536}, {65536, 65552}, {65537, 65552},
                           {200000, 200000 + 16 - 200000 % 16}};
    for (TCVNEncryptionType type : {etAES128, etAES256}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.Plain));
            const TBytes plain = Pattern(c.Plain);
            TCVNMemoryStream source;
            Fill(source, plain);
            TCVNMemoryStream encrypted;
            source.Encrypt(u"secret password", encrypted, type);
            EXPECT_EQ(encrypted.Size(), c.Encrypted);
            // The same bytes as the cipher over the whole buffer (chaining runs on across the chunks).
            TCVNAESCipher cipher(type, DerivePasswordKey(u"secret password", type), true);
            EXPECT_EQ(AllBytes(encrypted), cipher.ProcessAll(plain.data(), plain.size()));
            TCVNMemoryStream decrypted;
            // Encrypt leaves its output positioned at the end, and Decrypt reads from the
            // position, so the rewind is needed.
            encrypted.SetPosition(0);
            encrypted.Decrypt(u"secret password", decrypted, type);
            EXPECT_EQ(AllBytes(decrypted), plain);
        }
    }
}

TEST(CVNStream, EncryptionOfARangeAndAWrongPassword)
{
    TCVNMemoryStream source;
    source.WriteAnsiChars("....the secret part....");
    source.SetPosition(4);
    TCVNMemoryStream encrypted;
    // The count limits the encryption to 15 bytes from position 4, so the source stops at 19 and
    // the dots on either side are left out. Padding brings the 15 bytes to one block of 16.
    source.Encrypt(u"pw", encrypted, etAES192, 15);
    EXPECT_EQ(source.Position(), 19);
    EXPECT_EQ(encrypted.Size(), 16);
    encrypted.SetPosition(0);
    TCVNMemoryStream decrypted;
    encrypted.Decrypt(u"pw", decrypted, etAES192);
    EXPECT_EQ(AnsiString(reinterpret_cast<const char*>(decrypted.Memory()), 15), "the secret part");

    encrypted.SetPosition(0);
    TCVNMemoryStream wrong;
    const String message = MessageOf([&] { encrypted.Decrypt(u"other password", wrong, etAES192); });
    // Searching backwards from index 0 can match only at the very start, so this asks whether the
    // message begins with the text. The error detail behind it is left open.
    EXPECT_EQ(message.rfind(u"Internal error during AES decryption (Error: ", 0), 0u) << StringToUTF8(message);
}

// ---- Compression ----------------------------------------------------------------------------------------------------

TEST_F(CVNStreamFiles, GZipIsReadBackBySystemGZipAndZlibByPython)
{
    // Each round adds 45 characters and a digit that changes from line to line, so the first size
    // of at least 300000 is 6522 * 46 = 300012 bytes. The text is long but repetitive, so it
    // compresses well and still passes through several buffers.
    const TBytes text = [] {
        TBytes bytes;
        const std::string line = "The quick brown fox jumps over the lazy dog. ";
        for (int i = 0; bytes.size() < 300000; ++i) {
            bytes.insert(bytes.end(), line.begin(), line.end());
            bytes.push_back(static_cast<uint8_t>('0' + i % 10));
        }
        return bytes;
    }();
    const std::string expected(text.begin(), text.end());
    TCVNMemoryStream source;
    // 0 stores the data uncompressed and 9 is the strongest level, so both ends of the range are
    // covered.
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        Fill(source, text);
        TCVNMemoryStream gz;
        source.Compress(gz, cfGZip, level);
        gz.SaveToFile(Path("data.gz"));
        EXPECT_EQ(Run("gzip -dc '" + Native("data.gz") + "'"), expected);

        // The first compression has read the source to its end, so it is filled again, which also
        // rewinds it. Otherwise the zlib stream would hold no data.
        Fill(source, text);
        TCVNMemoryStream zl;
        source.Compress(zl, cfZlib, level);
        zl.SaveToFile(Path("data.z"));
        // The file name goes to Python as an argument and not into the program text, so the quotes
        // around the code and around the path do not interfere. The output is written as bytes to
        // keep it free of any text conversion.
        EXPECT_EQ(Run("python3 -c \"import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], "
                      "'rb').read()))\" '" +
                      Native("data.z") + "'"),
                  expected);

        // And back through our own decompression.
        TCVNMemoryStream back;
        gz.SetPosition(0);
        gz.Decompress(back, cfGZip);
        EXPECT_EQ(AllBytes(back), text);
    }

    // Output of the system's gzip decompresses here.
    std::ofstream(Native("plain.txt"), std::ios::binary) << expected;
    // The -k option keeps the original file, and the result gets the added ending .gz, which is
    // the name loaded below.
    Run("gzip -9 -k '" + Native("plain.txt") + "'");
    TCVNMemoryStream fromGZip;
    fromGZip.LoadFromFile(Path("plain.txt.gz"));
    fromGZip.SetPosition(0);
    TCVNMemoryStream back;
    fromGZip.Decompress(back, cfGZip);
    EXPECT_EQ(AllBytes(back), text);
}

TEST(CVNStream, CompressionLevelsAndEmptyInput)
{
    TCVNMemoryStream source;
    TCVNMemoryStream target;
    // Just outside the two ends of the valid range 0 to 9. The level is refused before any output,
    // since the target holds nothing but the eight bytes of the next compression.
    for (int level : {-1, 10})
        EXPECT_EQ(MessageOf([&] { source.Compress(target, cfZlib, level); }), u"Invalid compression level");
    source.Compress(target, cfZlib); // an empty input is still a complete zlib stream
    EXPECT_EQ(Contents(target), u"789C030000000001");
    // The empty result has to come from decoding those eight bytes; without the rewind there would
    // be no input at all, which is an error.
    target.SetPosition(0);
    TCVNMemoryStream back;
    target.Decompress(back, cfZlib);
    EXPECT_EQ(back.Size(), 0);
}

TEST(CVNStream, CorruptOrTruncatedCompressedInputRaises)
{
    TCVNMemoryStream source;
    source.WriteAnsiChars(std::string(100000, 'x') + "tail");
    source.SetPosition(0);
    TCVNMemoryStream zl;
    source.Compress(zl, cfZlib);
    const TBytes good = AllBytes(zl);

    struct TCase {
        const char* Name;
        TBytes Input;
        TCVNCompressionFormat Format;
        String Message;
    };
    // Changing the second byte breaks the check that zlib makes over its two header bytes, so this
    // fails before any data is decoded.
    TBytes badHeader = good;
    badHeader[1] ^= 0xFF;
    TBytes badData = good;
    badData[good.size() / 2] ^= 0x55;
    badData[good.size() - 2] ^= 0x55; // the checksum, should the flipped data still decode
    // The format is not detected: a valid zlib stream read as gzip fails like a damaged header.
    // Cutting five bytes removes the four-byte checksum and one byte before it. Empty input is an
    // error here, because even compressed nothing takes eight bytes.
    const TCase cases[] = {
        {"header", badHeader, cfZlib, u"An error occurred while uncompressing data (incorrect header check)"},
        {"zlib read as gzip", good, cfGZip, u"An error occurred while uncompressing data (incorrect header check)"},
        {"truncated", TBytes(good.begin(), good.end() - 5), cfZlib,
         u"An error occurred while uncompressing data (unexpected end of compressed data)"},
        {"empty", TBytes(), cfZlib, u"An error occurred while uncompressing data (unexpected end of compressed data)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCVNMemoryStream input;
        Fill(input, c.Input);
        TCVNMemoryStream output;
        EXPECT_EQ(MessageOf([&] { input.Decompress(output, c.Format); }), c.Message);
    }
    // This case stays outside the table because the library's detail depends on how the damaged
    // data happens to decode. Only the fixed beginning of the message is compared.
    TCVNMemoryStream input;
    Fill(input, badData);
    TCVNMemoryStream output;
    const String message = MessageOf([&] { input.Decompress(output, cfZlib); });
    EXPECT_EQ(message.rfind(u"An error occurred while uncompressing data (", 0), 0u) << StringToUTF8(message);
}

TEST(CVNStream, DecompressionIsBoundedByWhatTheDestinationAccepts)
{
    // 64 MB of zeros compress to about 64 KB; a destination of 100 KB of caller memory stops the inflation there.
    TCVNMemoryStream zeros;
    // Growing fills with zeros and leaves the position at 0, so the compression below reads all
    // 67,108,864 bytes without a rewind.
    zeros.SetSize(64 << 20);
    TCVNMemoryStream bomb;
    zeros.Compress(bomb, cfGZip, 9);
    EXPECT_LT(bomb.Size(), 100000);
    bomb.SetPosition(0);
    std::vector<uint8_t> room(100000);
    TCVNMemoryStream limited;
    limited.SetMemory(room.data(), static_cast<int64_t>(room.size()));
    // The error is the one a memory stream raises when it would have to grow over memory it does
    // not own. Decompress passes it on unchanged instead of wrapping it in its own message.
    EXPECT_EQ(MessageOf([&] { bomb.Decompress(limited, cfGZip); }),
              u"Cannot reallocate memory stream when stream does not own memory");
}

// ---- File and pipe streams ------------------------------------------------------------------------------------------

TEST_F(CVNStreamFiles, CreateWithRightsWriteReadAndSetSize)
{
    {
        // The inner block closes the file before stat looks at it and before the second stream
        // opens it.
        TCVNFileStream file(Path("secret.bin"), fmCreate | fmShareExclusive, 0600);
        EXPECT_EQ(file.FileName(), Path("secret.bin"));
        file.WriteString(u"hello");
        file.WriteInt32(42);
        // Four bytes of count, five UTF-16 units of two bytes each and a four-byte integer: 4 + 10
        // + 4.
        EXPECT_EQ(file.Size(), 18);
        EXPECT_EQ(file.MaximumSize(), INT64_MAX);
        // Steps over the count, so the characters are read without it. Reading and writing share
        // one position.
        file.SetPosition(4);
        EXPECT_EQ(file.ReadChars(5), u"hello");
        EXPECT_EQ(MessageOf([&] { file.SetPosition(19); }), u"Invalid stream position specified (19)");
        // Shrinking moves a position beyond the new end to it; growing keeps the position.
        file.SetPosition(16);
        file.SetSize(10);
        EXPECT_EQ(file.Position(), 10);
        file.SetPosition(2);
        file.SetSize(100);
        EXPECT_EQ(file.Position(), 2);
        EXPECT_EQ(file.Size(), 100);
        EXPECT_EQ(MessageOf([&] { file.SetSize(-5); }), u"Invalid stream size specified (-5)");
        file.Flush();
    }
    struct stat st {};
    ASSERT_EQ(::stat(Native("secret.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 100);

    TCVNFileStream reader(Path("secret.bin"), fmOpenRead | fmShareDenyNone);
    // The count of 5 survived the cut to 10 bytes, with three of the five units behind it. The
    // explicit length is needed because a plain literal would end at the first zero unit.
    EXPECT_EQ(reader.ReadString(), String(u"hel\0\0", 5)); // cut after "hel", then zero-extended
    // The file is open for reading only, so the system refuses the change. The message names the
    // file, its last part is the system's own text and is left open, and the size stays 100.
    EXPECT_EQ(MessageOf([&] { reader.SetSize(0); }).rfind(u"Error setting end of file " + Path("secret.bin") +
                                                           u" (OS Error: ", 0),
              0u);
    EXPECT_EQ(reader.Size(), 100);
}

TEST_F(CVNStreamFiles, OpeningAndCreatingFailures)
{
    const String cwd = GetCurrentDirectoryName();
    const String relative = u"no-such-file-for-stream-test.bin";
    // A relative name is reported with the current folder in front, so the message tells where the
    // file was looked for.
    EXPECT_EQ(MessageOf([&] { TCVNFileStream(relative, fmOpenRead); }),
              u"Error opening file " + cwd + u"/" + relative + u" (OS Error: No such file or directory)");
    // Creating a file does not create the folder it belongs in, and the message says "creating"
    // where the others say "opening".
    EXPECT_EQ(MessageOf([&] { TCVNFileStream(Path("missing/new.bin"), fmCreate); }),
              u"Error creating file " + Path("missing/new.bin") + u" (OS Error: No such file or directory)");
    // On Linux a folder can be opened for reading without an error, so the refusal cannot be left
    // to a plain open call.
    EXPECT_EQ(MessageOf([&] { TCVNFileStream(UTF8ToString(FDir), fmOpenRead); }),
              u"Error opening file " + UTF8ToString(FDir) + u" (OS Error: Is a directory)");
    TCVNMemoryStream stream;
    EXPECT_EQ(MessageOf([&] { stream.LoadFromFile(Path("absent")); }),
              u"Error opening file " + Path("absent") + u" (OS Error: No such file or directory)");
}

TEST_F(CVNStreamFiles, SaveAndLoadFiles)
{
    // Much longer than the nine bytes saved over it, so any remainder of the old content would
    // show in the comparison.
    WriteFile("old.bin", std::string(1000, 'z'));
    TCVNMemoryStream stream;
    stream.WriteUTF8String(u"caf\u00E9");
    stream.SaveToFile(Path("old.bin")); // truncates what was there
    // The count of 5 is in bytes: three letters and two for the accented one. The length 9 is
    // given because the literal contains zeros.
    EXPECT_EQ(ReadFile("old.bin"), std::string("\x05\0\0\0caf\xC3\xA9", 9));
    TCVNMemoryStream loaded;
    loaded.LoadFromFile(Path("old.bin"));
    loaded.SetPosition(0);
    EXPECT_EQ(loaded.ReadUTF8String(), u"caf\u00E9");

    stream.SaveToFile(Path("private.bin"), 0600);
    struct stat st {};
    ASSERT_EQ(::stat(Native("private.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CVNStreamFiles, LocksAndLastWriteTime)
{
    TCVNFileStream first(Path("locked.bin"), fmCreate);
    first.WriteAnsiChars(std::string(100, 'a'));
    {
        TCVNFileStream second(Path("locked.bin"), fmOpenReadWrite | fmShareDenyNone);
        // The arguments are start and count, so this holds bytes 10 to 29. A range from 25
        // overlaps it, one from 30 only touches it. Both streams belong to one process and still
        // exclude each other, which the classic POSIX record locks, owned by the process, would
        // not do.
        EXPECT_TRUE(first.Lock(10, 20));
        EXPECT_FALSE(second.Lock(25, 10)); // overlaps
        EXPECT_TRUE(second.Lock(30, 10));
        EXPECT_FALSE(first.Unlock(10, 5)); // not the range that was locked
        EXPECT_TRUE(first.Unlock(10, 20));
        EXPECT_TRUE(second.Lock(10, 20));
    } // closing the second stream gives its ranges up
    // Covers both ranges the second stream still held when it was closed, 10 to 29 and 30 to 39,
    // so it succeeds only if both are gone.
    EXPECT_TRUE(first.Lock(0, 100));

    const int64_t stamp = 1700000000123; // 2023-11-14, with milliseconds
    // Milliseconds must survive the round trip. The time is read back through the open stream and
    // by file name, so the two routes have to agree.
    first.SetLastWriteTime(stamp);
    EXPECT_EQ(first.GetLastWriteTime(), stamp);
    EXPECT_EQ(GetFileModificationTime(Path("locked.bin")), stamp);
}

TEST_F(CVNStreamFiles, PipesAreReadInBoundedChunks)
{
    // A pipe has no size: a huge count is read chunk by chunk and fails at the end of the data.
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The literal is split in two because a hexadecimal escape takes as many digits as follow,
        // so \x7F would swallow the numbers. The first four bytes are the count 2147483647, lowest
        // byte first.
        const char data[] = "\xFF\xFF\xFF\x7F" "0123456789";
        // 14 leaves out the terminating zero. So few bytes fit into the pipe's buffer, so this
        // write does not wait for a reader.
        ASSERT_EQ(::write(fds[1], data, 14), 14);
        ::close(fds[1]);
        // Opening the /dev/fd name gives the stream a descriptor of its own, so the original read
        // end can be closed straight afterwards.
        TCVNFileStream pipe(UTF8ToString("/dev/fd/" + std::to_string(fds[0])), fmOpenRead);
        ::close(fds[0]);
        EXPECT_EQ(pipe.KnownAvailableSize(), -1);
        EXPECT_EQ(MessageOf([&] { pipe.ReadString(); }),
                  u"Stream read failure (Expected: 4294967294 bytes, Read: 10 bytes)");
    }
    // Copying, CRC and decompression run to the end of the pipe.
    const TBytes data = Pattern(300000);
    TCVNMemoryStream source;
    Fill(source, data);
    TCVNMemoryStream compressed;
    source.Compress(compressed, cfZlib, 1);
    const TBytes compressedBytes = AllBytes(compressed);
    // Returns a stream on the read end of a new pipe together with the thread that fills it. The
    // thread is needed because the larger inputs exceed what a pipe normally holds, so writing and
    // reading must overlap. It refers to ABytes without copying, so the caller keeps the array
    // until it has joined the thread.
    auto feed = [](const TBytes& ABytes) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // The descriptor is copied into the thread, because the local array is gone once the
        // lambda returns.
        std::thread writer([fd = fds[1], &ABytes] {
            size_t done = 0;
            while (done < ABytes.size()) {
                // write may take only part of what it is offered, so the loop goes on from the
                // bytes already done. Closing the write end afterwards is what lets the reader see
                // the end of the data.
                const ssize_t n = ::write(fd, ABytes.data() + done, ABytes.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        auto stream =
            std::make_unique<TCVNFileStream>(UTF8ToString("/dev/fd/" + std::to_string(fds[0])), fmOpenRead);
        ::close(fds[0]);
        return std::make_pair(std::move(stream), std::move(writer));
    };
    {
        auto [pipe, writer] = feed(data);
        TCVNMemoryStream copy;
        EXPECT_EQ(copy.CopyFrom(*pipe, 0), 300000);
        // The join comes after the reading, since the writer may be waiting for space until the
        // pipe is drained. It must also come before the block ends: destroying a thread that was
        // not joined terminates the program.
        writer.join();
        EXPECT_EQ(AllBytes(copy), data);
    }
    {
        auto [pipe, writer] = feed(data);
        EXPECT_EQ(pipe->ComputeCRC32(), ~static_cast<uint32_t>(crc32(0, data.data(), data.size())));
        writer.join();
    }
    {
        auto [pipe, writer] = feed(compressedBytes);
        TCVNMemoryStream back;
        pipe->Decompress(back, cfZlib);
        writer.join();
        EXPECT_EQ(AllBytes(back), data);
    }
    {
        // A whole number of blocks, so the padding adds a full 16 bytes: 65552. The pipe cannot
        // tell its size, yet the padding may go only behind the very last block.
        const TBytes chunk = Pattern(65536);
        auto [pipe, writer] = feed(chunk);
        TCVNMemoryStream encrypted;
        pipe->Encrypt(u"pw", encrypted, etAES128); // the last chunk is found by reading ahead
        writer.join();
        EXPECT_EQ(encrypted.Size(), 65552);
    }
}

// ---- Digest ---------------------------------------------------------------------------------------------------------

TEST(CVNStream, DigestSavesAndLoadsItsSixteenBytes)
{
    TCVNDigest digest;
    digest.SetAsAnsiString("abc");
    TCVNMemoryStream stream;
    digest.Save(stream);
    // The digest is stored as its 16 raw bytes, without a count in front.
    EXPECT_EQ(Contents(stream), u"900150983CD24FB0D6963F7D28E17F72");
    stream.SetPosition(0);
    TCVNDigest loaded;
    loaded.Load(stream);
    EXPECT_TRUE(loaded.Compare(digest));
    stream.SetSize(15);
    stream.SetPosition(0);
    TCVNDigest unchanged;
    EXPECT_EQ(MessageOf([&] { unchanged.Load(stream); }), u"Stream read failure (Expected: 16 bytes, Read: 15 bytes)");
    // A fresh digest reads as 32 zeros, so the failed load did not leave the 15 bytes it had read
    // in the object.
    EXPECT_EQ(unchanged.AsString(), String(32, u'0'));
}
