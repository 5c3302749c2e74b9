// Tests of the application file: its layout as an independent Python reader sees it, files written by that reader's
// writer, round trips, unchanged rewrites, the refusal of damaged files, and a writer killed while it rewrites.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/cvnlists.h"
#include "foundation/cvnstring.h"
#include "language/app/cvnapplication.h"
#include "languagetest.h"
#include "tests/cvntestutil.h"

namespace fs = std::filesystem;

using langtest::ReadAll;
using langtest::TTempFolder;
using langtest::WriteAll;

namespace {

using cvntest::U8;

// A server application with a form unit, a plain unit, an included interface and one that is not included.
std::unique_ptr<TCVNApplication> MakeApplication()
{
    auto app = std::make_unique<TCVNApplication>(u"Shop", atServerApplication);
    app->SetTitle(u"Shop Title");
    app->SetVersion(u"2.1");
    app->AddDefine(u"SERVER");
    app->AddDefine(u"TRACE");
    // The last argument names the designer instance. It is what gives Main a designer file, which
    // Tools, created without one, lacks; the tests below compare both cases.
    app->NewUnit(u"Main", aftForm, u"TForm", {}, u"MainForm");
    app->NewUnit(u"Tools");
    app->NewInterface(u"IGauge")->SetText(u"{\"ControlClassName\":\"TGauge\"}");
    app->FindInterface(u"IGauge")->SetInclude(true);
    // SetInclude is not called for this one, so it stays in the model but must not appear in an
    // image.
    app->NewInterface(u"IUnused")->SetText(u"{\"ControlClassName\":\"TUnused\"}");
    return app;
}

// Writes the application into an empty memory stream and returns the bytes as a string that can be
// searched and damaged. An empty stream can't already hold the content, so the write has to report
// true, and the size it hands back has to match the stream.
std::string ImageOf(TCVNApplication& AApp)
{
    TCVNMemoryStream stream;
    int64_t size = 0;
    EXPECT_TRUE(AApp.WriteApplicationFile(stream, size));
    EXPECT_EQ(size, stream.Size());
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// Where the parts of an image lie: the entry count and the start of each directory entry.
struct TLayout {
    // Offset of the int32 entry count. The 16 bytes just before it are the format tag, so tests
    // reach the tag by counting back from here.
    size_t CountAt = 0;
    // Each offset points at the int32 type that opens the entry; the name's length follows at +4
    // and its first character at +8.
    std::vector<size_t> Entries;
};

// Copies the bytes instead of casting the pointer, because fields follow strings and single bytes
// and so are often unaligned. Nothing checks the range: the caller must leave four bytes at AAt.
int32_t Int32At(const std::string& ABytes, size_t AAt)
{
    int32_t value;
    std::memcpy(&value, ABytes.data() + AAt, 4);
    return value;
}

void PutInt32(std::string& ABytes, size_t AAt, int32_t AValue) { std::memcpy(ABytes.data() + AAt, &AValue, 4); }

void PutInt64(std::string& ABytes, size_t AAt, int64_t AValue) { std::memcpy(ABytes.data() + AAt, &AValue, 8); }

// Steps over one string: an int32 count of UTF-16 units, then two bytes for each. "Shop" at offset
// 4 has count 4, so the next field starts at 4 + 4 + 8 = 16.
size_t SkipString(const std::string& ABytes, size_t AAt) { return AAt + 4 + 2 * static_cast<size_t>(Int32At(ABytes, AAt)); }

// Walks an undamaged image; the counts are taken as they stand, so call it before any damage is
// done.
TLayout LayoutOf(const std::string& ABytes)
{
    TLayout layout;
    // Skips the checksum, three strings and the one-byte encrypted flag. For the application made
    // above the strings end at 16, 40 and 50, so the defines start at 51.
    size_t at = SkipString(ABytes, SkipString(ABytes, SkipString(ABytes, 4))) + 1;
    // The defines hold 15 characters, line ends included, so they end at 51 + 4 + 30 = 85; the
    // 16-byte tag then puts the count at 101.
    layout.CountAt = SkipString(ABytes, at) + 16;
    at = layout.CountAt + 4;
    for (int32_t i = 0; i < Int32At(ABytes, layout.CountAt); ++i) {
        layout.Entries.push_back(at);
        // An entry is type, name, then an int64 offset and an int64 size, which are the final 16
        // bytes. For the six letters of IGauge that makes 4 + 4 + 12 + 16 = 36 bytes.
        at = SkipString(ABytes, at + 4) + 16;
    }
    return layout;
}

// Recomputes the checksum over everything after its own four bytes, so that a damaged image gets
// past the checksum test and reaches the check meant for it. The image must hold at least four
// bytes, or the length would wrap around.
void FixChecksum(std::string& ABytes)
{
    const uint32_t checksum = UpdateCRC32(0xFFFFFFFF, ABytes.data() + 4, ABytes.size() - 4);
    std::memcpy(ABytes.data(), &checksum, 4);
}

// Loads the file into a fresh model: "" when it loads, else the code and message of the failure.
std::string LoadResult(const fs::path& AFile)
{
    // A new model for each call keeps a failed load from influencing the next one.
    TCVNApplication app(u"Loaded", atServerApplication);
    try {
        // Only the application's own exception is turned into text; any other type escapes and
        // fails the calling test.
        app.Load(UTF8ToString(AFile.string()));
    } catch (const ECVNApplicationException& e) {
        return std::to_string(e.ErrorCode()) + " " + U8(e.ErrorMessage());
    }
    return "";
}

} // namespace

TEST(CVNApplicationFile, LayoutSeenByIndependentReader)
{
    TTempFolder folder;
    auto app = MakeApplication();
    const std::string image = ImageOf(*app);
    WriteAll(folder / "shop.kxa", image);

    // The format tag is the MD5 digest of the UTF-16LE format text.
    const TLayout layout = LayoutOf(image);
    std::string tag;
    for (size_t i = layout.CountAt - 16; i < layout.CountAt; ++i) {
        static const char hex[] = "0123456789ABCDEF";
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise shift to a
        // negative index.
        tag += hex[static_cast<uint8_t>(image[i]) >> 4];
        tag += hex[static_cast<uint8_t>(image[i]) & 15];
    }
    EXPECT_EQ(tag, "01E9836102547355F31C4709F3F76119");

    int rc = 0;
    const std::string output =
        cvntest::RunCommand("python3 " CVN_TEST_DATA_DIR "/kxa.py read " + (folder / "shop.kxa").string() + " 2>&1", &rc);
    // The command merges stderr into the output, so a Python error shows up in the failure
    // message.
    ASSERT_EQ(rc, 0) << output;
    // The designer file comes twice: inside its unit and as an entry of its own; the interface not included is left
    // out. Offsets and sizes are those the model recorded.
    auto entry = [&](TCVNApplicationFile* AFile) {
        return " " + U8(AFile->Name()) + " " + std::to_string(AFile->EmitOffset()) + " " +
               std::to_string(AFile->EmitSize());
    };
    TCVNApplicationUnit* main = app->FindUnit(u"Main");
    TCVNApplicationUnit* tools = app->FindUnit(u"Tools");
    // The reader prints entries in directory order, with the entry type first and the first 12
    // characters of the text last. That is why 'unit Tools;\r' stops between the two line end
    // characters. A unit with a designer file shows that entry's type, 4, and one without shows 0.
    const std::string expected =
        "name Shop\ntitle Shop Title\nversion 2.1\nencrypted 0\ndefines 'SERVER\\r\\nTRACE\\r\\n'\n"
        "entry 1" + entry(app->MainProgram()) + " project=0 designer=0 text='project Shop'\n"
        "entry 2" + entry(main) + " project=1 designer=4 text='unit Main;\\r\\n'\n"
        "entry 4" + entry(main->DesignerFile()) + " text='{ \"ClassName'\n"
        "entry 2" + entry(tools) + " project=1 designer=0 text='unit Tools;\\r'\n"
        "entry 3" + entry(app->FindInterface(u"IGauge")) + " text='{\"ControlCla'\n";
    EXPECT_EQ(output, expected);
    // Payloads follow the directory back to back, up to the end of the file.
    EXPECT_EQ(app->MainProgram()->EmitOffset(), static_cast<int64_t>(layout.Entries.back()) + 4 + 4 + 2 * 6 + 16);
    TCVNApplicationFile* last = app->FindInterface(u"IGauge");
    EXPECT_EQ(last->EmitOffset() + last->EmitSize(), static_cast<int64_t>(image.size()));
    // An interface left out of the image keeps an emit size of zero.
    EXPECT_EQ(app->FindInterface(u"IUnused")->EmitSize(), 0);
}

TEST(CVNApplicationFile, RoundTripAndForeignWriter)
{
    TTempFolder folder;
    auto app = MakeApplication();
    WriteAll(folder / "shop.kxa", ImageOf(*app));

    // Starts under a different name, so the check for "Shop" proves that the name comes from the
    // file.
    TCVNApplication copy(u"Other", atServerApplication);
    copy.Load(UTF8ToString((folder / "shop.kxa").string()));
    EXPECT_TRUE(copy.FromApplicationFile());
    EXPECT_FALSE(copy.Modified());
    EXPECT_EQ(U8(copy.Name()), "Shop");
    EXPECT_EQ(U8(copy.Title()), "Shop Title");
    EXPECT_EQ(U8(copy.Version()), "2.1");
    // The file stores the defines as lines, while this property joins them with semicolons.
    EXPECT_EQ(U8(copy.Defines()), "SERVER;TRACE");
    EXPECT_EQ(copy.MainProgram()->Text(), app->MainProgram()->Text());
    ASSERT_EQ(copy.Units()->Count(), 2);
    EXPECT_EQ(copy.Units()->GetUnit(0)->Text(), app->FindUnit(u"Main")->Text());
    ASSERT_NE(copy.Units()->GetUnit(0)->DesignerFile(), nullptr);
    EXPECT_EQ(U8(copy.Units()->GetUnit(0)->DesignerInstanceName()), "MainForm");
    EXPECT_TRUE(copy.Units()->GetUnit(0)->IsProjectUnit());
    EXPECT_EQ(copy.Units()->GetUnit(1)->DesignerFile(), nullptr);
    // One and not two, since IUnused was never written.
    ASSERT_EQ(copy.Interfaces()->Count(), 1);
    EXPECT_TRUE(copy.Interfaces()->GetInterface(0)->Include());
    // Written again, the copy gives the same bytes.
    EXPECT_EQ(ImageOf(copy), ReadAll(folder / "shop.kxa"));

    int rc = 0;
    const std::string output =
        cvntest::RunCommand("python3 " CVN_TEST_DATA_DIR "/kxa.py write " + (folder / "py.kxa").string() + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << output;
    TCVNApplication py(u"Py", atServerApplication);
    py.Load(UTF8ToString((folder / "py.kxa").string()));
    EXPECT_EQ(U8(py.Title()), "Py Title");
    // The image written above carries a cleared flag, so the Python file is what covers a set one.
    EXPECT_TRUE(py.Encrypted());
    EXPECT_EQ(U8(py.Defines()), "SERVER;DEBUG");
    EXPECT_EQ(U8(py.MainProgram()->Name()), "Py");
    ASSERT_NE(py.FindUnit(u"PyUnit"), nullptr);
    EXPECT_EQ(U8(py.FindUnit(u"PyUnit")->DesignerInstanceName()), "PyForm");
    ASSERT_NE(py.FindInterface(u"IPy"), nullptr);
}

TEST(CVNApplicationFile, UnchangedContentIsNotRewritten)
{
    TTempFolder folder;
    auto app = MakeApplication();
    app->SetOutputPath(UTF8ToString((folder / "out").string()));
    const fs::path file = folder / "out" / "shop.kxa";

    // A program alone: one entry.
    TCVNApplication single(u"Solo", atServerApplication);
    const std::string solo = ImageOf(single);
    EXPECT_EQ(Int32At(solo, LayoutOf(solo).CountAt), 1);

    // A stream holding something else is rewritten, then left alone.
    {
        fs::create_directories(folder / "out");
        WriteAll(file, "something else entirely");
        // The inner block closes this stream before the file's state is recorded below.
        TCVNFileStream stream(UTF8ToString(file.string()), fmOpenReadWrite);
        int64_t size = 0;
        EXPECT_TRUE(app->WriteApplicationFile(stream, size));
        EXPECT_EQ(stream.Size(), size);
        // The second call finds its own bytes in the stream and reports that nothing was written.
        EXPECT_FALSE(app->WriteApplicationFile(stream, size));
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    app->EmitApplicationFile();
    EXPECT_FALSE(app->ApplicationEmitted());
    // The size is reported even when the file was left alone.
    EXPECT_EQ(app->ApplicationOutputFileSize(), before.st_size);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // The same inode rules out a replacement by a new file; the same modification time rules out a
    // write in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // A change replaces the file as a whole.
    app->SetTitle(u"New Title");
    app->EmitApplicationFile();
    EXPECT_TRUE(app->ApplicationEmitted());
    TCVNApplication copy(u"X", atServerApplication);
    copy.Load(UTF8ToString(file.string()));
    EXPECT_EQ(U8(copy.Title()), "New Title");
}

TEST(CVNApplicationFile, DamagedFilesAreRefused)
{
    TTempFolder folder;
    auto app = MakeApplication();
    const std::string good = ImageOf(*app);
    const TLayout layout = LayoutOf(good);
    // The entries are the program, Main, Main's designer file, Tools and IGauge. The indexes 1 and
    // 2 below depend on this order.
    ASSERT_EQ(layout.Entries.size(), 5u);
    const size_t unitEntry = layout.Entries[1];
    const size_t designerEntry = layout.Entries[2];
    // Gives the position of an entry's offset field, with its size field 8 bytes further on. It
    // measures the good image, so a case that has already changed the name's length can't mislead
    // it.
    auto offsetAt = [&](size_t AEntry) { return SkipString(good, AEntry + 4); };

    struct TCase {
        const char* Name;
        std::function<void(std::string&)> Damage;
        // True for damage that has to be found by a later check than the checksum. It must stay
        // false for the empty file, which has no room for a checksum.
        bool FixChecksum;
        // Texts that end in a bracket fix the whole inner message; the others stop before the part
        // that varies, such as the byte counts.
        const char* Inner; // the start of the inner message
    };
    // The damage functions edit in place, at offsets taken from the good image. The huge string
    // count shows how a length is reported: 0x7FFFFFFF units of two bytes are 4294967294 bytes,
    // where a signed 32-bit product would come out as -2.
    const std::vector<TCase> cases = {
        {"flipped byte", [](std::string& b) { b[b.size() / 2] ^= 0x20; }, false, "File is corrupt)"},
        {"flipped checksum", [](std::string& b) { b[0] ^= 1; }, false, "File is corrupt)"},
        {"wrong tag", [&](std::string& b) { b[layout.CountAt - 3] ^= 1; }, true,
         "File was created using an unknown compiler emit format)"},
        {"truncated", [](std::string& b) { b.resize(b.size() - 7); }, false, "File is corrupt)"},
        {"truncated header", [](std::string& b) { b.resize(11); }, true, "Stream read failure (Expected: "},
        {"empty", [](std::string& b) { b.clear(); }, false, "Stream read failure (Expected: 4 bytes, Read: 0 bytes)"},
        {"bad payload", [&](std::string& b) { b[static_cast<size_t>(Int32At(b, offsetAt(unitEntry))) + 5] ^= 0x55; },
         true, "An error occurred while uncompressing data"},
        {"offset out of range", [&](std::string& b) { PutInt64(b, offsetAt(unitEntry), int64_t(b.size()) - 2); }, true,
         "File is corrupt)"},
        {"negative size", [&](std::string& b) { PutInt64(b, offsetAt(unitEntry) + 8, -1); }, true, "File is corrupt)"},
        {"negative count", [&](std::string& b) { PutInt32(b, layout.CountAt, -1); }, true, "File is corrupt)"},
        {"count beyond the file", [&](std::string& b) { PutInt32(b, layout.CountAt, 1 << 30); }, true,
         "File is corrupt)"},
        {"huge string count", [&](std::string& b) { PutInt32(b, unitEntry + 4, 0x7FFFFFFF); }, true,
         "Stream read failure (Expected: 4294967294 bytes"},
        {"name with a path", [&](std::string& b) { b[unitEntry + 8] = '/'; }, true, "File is corrupt)"},
        {"second program", [&](std::string& b) { PutInt32(b, unitEntry, aftProgram); }, true, "File is corrupt)"},
        {"duplicate unit", [&](std::string& b) { PutInt32(b, designerEntry, aftUnit); }, true, "File is corrupt)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string bytes = good;
        c.Damage(bytes);
        if (c.FixChecksum)
            FixChecksum(bytes);
        const fs::path file = folder / "bad.kxa";
        WriteAll(file, bytes);
        const std::string result = LoadResult(file);
        const std::string prefix = "102 Error reading from the application file " + file.string() + " (";
        // Has to stop the test on a mismatch: with a result shorter than the prefix, the substr on
        // the next line would throw.
        ASSERT_EQ(result.substr(0, prefix.size()), prefix) << result;
        EXPECT_EQ(result.substr(prefix.size(), std::strlen(c.Inner)), c.Inner) << result;
    }
    EXPECT_EQ(LoadResult(folder / "missing.kxa").substr(0, 4), "102 ");

    // An inflated payload larger than the limit is refused before it takes the memory.
    WriteAll(folder / "good.kxa", good);
    // Shows that the file loads under the normal limit, so the refusal below can only come from
    // the lowered one.
    EXPECT_EQ(LoadResult(folder / "good.kxa"), "");
    // The limit is shared by all applications in the process, so it is put back before the result
    // is checked.
    const int64_t limit = TCVNApplication::ApplicationFilePayloadLimit();
    TCVNApplication::SetApplicationFilePayloadLimit(64);
    const std::string result = LoadResult(folder / "good.kxa");
    TCVNApplication::SetApplicationFilePayloadLimit(limit);
    EXPECT_EQ(result.substr(0, 4), "102 ") << result;
}

TEST(CVNApplicationFile, KilledWriterLeavesOldOrNewFile)
{
    TTempFolder folder;
    auto app = MakeApplication();
    app->SetOutputPath(UTF8ToString((folder / "out").string()));
    app->SetTitle(u"Title 0");
    // The file must exist before the first round, because each round starts by reading its inode.
    app->EmitApplicationFile();
    const String file = app->FullApplicationOutputFileName();
    // The extra delay before the kill grows from 1.5 ms to 12 ms, so the rounds interrupt the
    // writer at different moments.
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        // The child works on its own copy of the model; the parent's application keeps "Title 0"
        // throughout.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rewrites the file with alternating content until it is killed.
            for (int i = 0;; ++i) {
                // The title has to alternate, because unchanged content is not rewritten and the
                // child would then stop replacing the file.
                app->SetTitle(i % 2 == 0 ? u"Title A" : u"Title B");
                // No exception may leave the child, or it would carry on as a second copy of the
                // test program.
                try {
                    app->EmitApplicationFile();
                } catch (...) {
                    ::_exit(2);
                }
            }
        }
        // Killed only once it is rewriting: the file has been replaced at least once since the last round.
        struct stat info {};
        ASSERT_EQ(::stat(StringToUTF8(file).c_str(), &info), 0);
        const ino_t before = info.st_ino;
        // A new inode means a replacement took place. The wait gives up after 2000 steps of 5 ms,
        // about ten seconds.
        for (int wait = 0; wait < 2000 && ::stat(StringToUTF8(file).c_str(), &info) == 0 && info.st_ino == before;
             ++wait)
            ::usleep(5000);
        ::usleep(static_cast<useconds_t>(round * 1500));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that left through its own exit after a failed write ends up here as an error,
        // not as a killed writer.
        ASSERT_TRUE(WIFSIGNALED(status));
        TCVNApplication copy(u"X", atServerApplication);
        // Loading verifies the checksum, so a partly written file would throw here.
        ASSERT_NO_THROW(copy.Load(file));
        const std::string title = U8(copy.Title());
        // Which title is found depends on the moment of the kill; what counts is that it belongs
        // to one complete version.
        EXPECT_TRUE(title == "Title 0" || title == "Title A" || title == "Title B") << title;
    }
}
