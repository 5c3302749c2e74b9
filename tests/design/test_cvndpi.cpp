// Tests of the design surface helpers: DPI scaling, the shadow blur against a plain reference, drawing fonts and
// string formats, the program's font resources, and a drawing smoke test checked with PIL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "../cvntestutil.h"
#include "design/cvndpi.h"
#include "design/cvnelement.h"

// Fontconfig keeps its configuration and caches for the life of a process that has laid out text, behind pointers
// that the leak checker cannot follow.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;

// The font libraries keep caches for the life of the process; they are let go at the end, as a program does.
class TFontSystemEnvironment : public ::testing::Environment {
public:
    void TearDown() override { ReleaseFontSystem(); }
};
// googletest owns the environment and deletes it itself. The constant exists for its initializer,
// which registers the environment before main can start the tests.
const auto* const GFontSystemEnvironment = ::testing::AddGlobalTestEnvironment(new TFontSystemEnvironment);

// A folder of its own for one test, removed at the end.
class TTempFolder {
public:
    TTempFolder()
    {
        // mkdtemp writes the final name over the six X characters, so it needs a writable buffer,
        // and FPath is taken from its result.
        std::string name = (fs::temp_directory_path() / "cvn-design-XXXXXX").string();
        FPath = ::mkdtemp(name.data());
    }
    ~TTempFolder() { cvntest::RemoveTree(FPath); }
    std::string File(const std::string& AName) const { return FPath + "/" + AName; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// The screen resolution for one test.
class TScreenDPIScope {
public:
    // The old resolution is saved in the initializer list, before the body overwrites it. The
    // destructor puts it back even when an assertion leaves the test early.
    explicit TScreenDPIScope(int AValue) : FSaved(GetScreenPixelsPerInch()) { SetScreenPixelsPerInch(AValue); }
    ~TScreenDPIScope() { SetScreenPixelsPerInch(FSaved); }

private:
    int FSaved;
};

// Error output is merged into the returned text, so a Python traceback shows up in the failing
// test's message. The arguments go onto the command line unquoted, so a path in them must hold no
// spaces.
std::string Python(const std::string& AScript, const std::string& AArguments, int& AExitCode)
{
    // Debian's Python, which has PIL (python3-pil).
    return cvntest::RunCommand("/usr/bin/python3 " + std::string(CVN_TEST_DATA_DIR) + "/" + AScript + " " + AArguments + " 2>&1",
                               &AExitCode);
}

TGPGraphicsPath RoundedBox(const TGPRectF& ARect, float ARadius)
{
    // An arc is given by the square around its full circle, so each corner needs the diameter: a
    // radius of 16 gives squares of 32.
    const float d = 2 * ARadius;
    TGPGraphicsPath path;
    // The corners run clockwise from the top left, each sweeping 90 degrees. The path joins the
    // end of one arc to the start of the next, which makes the straight sides, so the order
    // matters; CloseFigure adds the left side.
    path.AddArc({ARect.X, ARect.Y, d, d}, 180, 90);
    path.AddArc({ARect.Right() - d, ARect.Y, d, d}, 270, 90);
    path.AddArc({ARect.Right() - d, ARect.Bottom() - d, d, d}, 0, 90);
    path.AddArc({ARect.X, ARect.Bottom() - d, d, d}, 90, 90);
    path.CloseFigure();
    return path;
}

} // namespace

TEST(DesignDPI, ScalingFollowsTheScreenResolution)
{
    struct TCase {
        int DPI, Scaled7, DPIClass;
    };
    // The value is scaled by DPI / 96 and rounded: 7 at 120 is 8.75, so 9, and 7 at 144 is 10.5,
    // so 11. The class is a step, not the resolution itself: 100 goes up to 120, while 200 ends at
    // 168.
    for (const TCase& c : {TCase{96, 7, 96}, TCase{120, 9, 120}, TCase{144, 11, 144}, TCase{200, 15, 168},
                           TCase{100, 7, 120}}) {
        TScreenDPIScope dpi(c.DPI);
        EXPECT_EQ(ScaleForDPI(7), c.Scaled7) << c.DPI;
        EXPECT_EQ(GetScreenDPIClass(), c.DPIClass) << c.DPI;
    }
    {
        TScreenDPIScope dpi(120);
        EXPECT_EQ(ScaleForDPI(-7), -9); // halves away from zero both ways
        EXPECT_EQ(ScaleForDPI(2), 3);   // 2.5
    }
    struct TIcon {
        int DPI, Size, Expected;
    };
    // At 96 the size stays as it is, even 13. Otherwise the scaled size moves to an icon size near
    // it: 16 at 168 is 28 and gives 32, 10 at 120 is 12.5 and gives 16, and 40 at 120 is 50 and
    // gives 48.
    for (const TIcon& c : {TIcon{96, 16, 16}, TIcon{96, 13, 13}, TIcon{120, 16, 20}, TIcon{144, 16, 24},
                           TIcon{168, 16, 32}, TIcon{120, 40, 48}, TIcon{120, 10, 16}, TIcon{144, 26, 40}})
        EXPECT_EQ(GetScaledIconSize(c.DPI, c.Size), c.Expected) << c.DPI << " " << c.Size;
    EXPECT_TRUE(IsPositiveSize({1, 0.5f}));
    // One zero side is enough to make a size not positive.
    EXPECT_FALSE(IsPositiveSize({1, 0}));
    EXPECT_EQ(OverflowToConsumption(loTop), lcTop);
    EXPECT_EQ(OverflowToConsumption(loLeft), lcLeft);
    EXPECT_EQ(OverflowToConsumption(loRight), lcRight);
    EXPECT_EQ(OverflowToConsumption(loBottom), lcBottom);
    EXPECT_EQ(OverflowToConsumption(loNone), lcNone);
}

TEST(DesignDPI, BlurMatchesThePlainReference)
{
    const int width = 37, height = 23;
    // The seed is fixed and the generator's sequence is set by the C++ standard, so a failure
    // comes back with the same pixels.
    std::mt19937 random(7);
    std::vector<uint32_t> source(static_cast<size_t>(width * height));
    for (uint32_t& pixel : source) {
        // Premultiplied: no colour above its alpha; some transparent and some opaque pixels.
        const uint32_t alpha = random() % 3 == 0 ? 255 : random() % 256;
        pixel = alpha << 24;
        for (int c = 0; c < 3; ++c)
            pixel |= static_cast<uint32_t>(alpha == 0 ? 0 : random() % (alpha + 1)) << (8 * c);
    }
    TTempFolder folder;
    // Radius 0 must change nothing, and 300 is far larger than either side of the bitmap, so the
    // blur window runs over every edge.
    for (const int radius : {0, 1, 2, 5, 300}) {
        TGPBitmap bitmap(width, height);
        // Stride counts bytes while Scan0 points to 32-bit pixels, hence the division by 4. Rows
        // are copied one by one because the source has no padding and a stride may have some.
        TGPBitmapData data = bitmap.LockBits();
        for (int y = 0; y < height; ++y)
            std::copy_n(&source[static_cast<size_t>(y * width)], width, data.Scan0 + y * data.Stride / 4);
        bitmap.UnlockBits();
        BlurBitmap(bitmap, radius);

        {
            // The block closes the stream, and so flushes it, before Python opens the file. The
            // script gets three 32-bit integers and then 37 * 23 = 851 pixels of 4 bytes.
            std::ofstream input(folder.File("in.bin"), std::ios::binary);
            const int32_t header[3] = {width, height, radius};
            input.write(reinterpret_cast<const char*>(header), sizeof(header));
            input.write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size() * 4));
        }
        int code = -1;
        const std::string output = Python("blur.py", folder.File("in.bin") + " " + folder.File("out.bin"), code);
        // This has to stop the test: out.bin would otherwise be absent or still hold the result of
        // the previous radius.
        ASSERT_EQ(code, 0) << output;
        std::ifstream result(folder.File("out.bin"), std::ios::binary);
        // The vector starts as zeros, so pixels missing from a short output are compared as zero
        // rather than as stray memory.
        std::vector<uint32_t> expected(source.size());
        result.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 4));
        data = bitmap.LockBits();
        // Differing pixels are counted, so a bad blur gives one message and not hundreds.
        int differences = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                differences += data.Scan0[y * data.Stride / 4 + x] != expected[static_cast<size_t>(y * width + x)];
        bitmap.UnlockBits();
        EXPECT_EQ(differences, 0) << "radius " << radius;
        // This checks the reference itself: with no radius the script must hand back its input.
        if (radius == 0) {
            EXPECT_EQ(expected, source);
        }
    }
}

TEST(DesignDPI, DrawingFontsAndStringFormatsFollowTheAttributes)
{
    TCVNFont font(nullptr);
    font.SetName(u"DejaVu Serif");
    font.SetGenericFamily(gfSerif);
    font.Style()->SetBold(true);
    font.Style()->SetStrikeout(true);
    // The size comes from the argument, not from the font object; the generic family is appended
    // to the name as a second choice.
    const IGPFont drawing = CreateDrawingFont(font, 21);
    EXPECT_EQ(drawing->Family(), u"DejaVu Serif,serif");
    EXPECT_EQ(drawing->Size(), 21);
    EXPECT_EQ(drawing->Style(), FontStyleBold | FontStyleStrikeout);
    EXPECT_EQ(drawing->ResolvedFamily(), u"DejaVu Serif");
    // A family that is not installed falls back on the generic family.
    font.SetName(u"No Such Family Anywhere");
    font.SetGenericFamily(gfMonospace);
    // Which font stands for monospace is decided by the machine's font configuration, so this
    // needs the DejaVu fonts installed and preferred.
    EXPECT_EQ(CreateDrawingFont(font, 12)->ResolvedFamily(), u"DejaVu Sans Mono");

    struct TCase {
        TCVNContentAlignment Alignment;
        TCVNContentDirection Direction;
        bool Wrap;
        TGPStringAlignment Expected;
        int32_t Flags;
    };
    const int32_t base = StringFormatFlagsNoFitBlackBox | StringFormatFlagsNoClip;
    // Near and far follow the reading direction. From right to left the near edge is the right
    // one, so caLeft becomes far and caRight near, while the centre stays.
    for (const TCase& c : {
             TCase{caLeft, cdLeftToRight, true, StringAlignmentNear, base},
             TCase{caCenter, cdLeftToRight, false, StringAlignmentCenter, base | StringFormatFlagsNoWrap},
             TCase{caRight, cdLeftToRight, true, StringAlignmentFar, base},
             TCase{caLeft, cdRightToLeft, true, StringAlignmentFar, base | StringFormatFlagsDirectionRightToLeft},
             TCase{caCenter, cdRightToLeft, true, StringAlignmentCenter, base | StringFormatFlagsDirectionRightToLeft},
             TCase{caRight, cdRightToLeft, false, StringAlignmentNear,
                   base | StringFormatFlagsDirectionRightToLeft | StringFormatFlagsNoWrap},
         }) {
        const IGPStringFormat format = CreateDrawingStringFormat(c.Alignment, c.Direction, c.Wrap);
        EXPECT_EQ(format->Alignment(), c.Expected) << int(c.Alignment) << int(c.Direction);
        EXPECT_EQ(format->LineAlignment(), StringAlignmentNear);
        EXPECT_EQ(format->FormatFlags(), c.Flags) << int(c.Alignment) << int(c.Direction);
        EXPECT_EQ(format->Trimming(), StringTrimmingNone);
    }
}

TEST(DesignDPI, TheFourFontsAreRegisteredAndRemoved)
{
    InitializeDesignFonts();
    const std::array<uintptr_t, 4> handles = GetDesignFontHandles();
    const TStringArray files = GetPrivateFontFiles();
    // The loop below indexes files by font number, so a wrong count must end the test here.
    ASSERT_EQ(files.size(), 4u);
    const IGPBitmap bitmap = std::make_shared<TGPBitmap>(10, 10);
    TGPGraphics graphics(bitmap);
    // Without fallback a character that the font lacks shows as a missing glyph, so the icon font's icons are
    // measured in the icon font and nowhere else.
    const auto format = TGPStringFormat::GenericTypographic();
    format->SetFormatFlags(format->FormatFlags() | StringFormatFlagsNoFontFallback);
    // Handles, files and CVNFontResources share one index, so registration has to keep the order
    // of the resource table.
    for (size_t i = 0; i < CVNFontResources.size(); ++i) {
        EXPECT_NE(handles[i], 0u);
        EXPECT_EQ(files[i], GetFontResourceFile(CVNFontResources[i].ResName, CVNFontResources[i].ResType));
        String family, style;
        ASSERT_TRUE(GetFontFileFace(files[i], family, style));
        // The style is read from the file's own face and used for both fonts below, so a
        // difference in width comes from the family and not from the weight.
        const int32_t bits = style.find(u"Bold") != String::npos ? FontStyleBold : FontStyleRegular;
        // Letters, and for the icon font some of its icons: the font's own glyphs, not the fallback's.
        const String text = i == 3 ? String(u"\uF015\uF013\uF0E0") : String(u"Hamburgefonstiv 0123");
        const TGPFont own(family, 20, bits);
        const TGPFont fallback(u"No Such Family Anywhere", 20, bits);
        EXPECT_NE(own.ResolvedFamily(), fallback.ResolvedFamily());
        const float ownWidth = graphics.MeasureString(text, own, {}, *format).Width;
        const float fallbackWidth = graphics.MeasureString(text, fallback, {}, *format).Width;
        EXPECT_GT(std::abs(ownWidth - fallbackWidth), 1.0f) << StringToUTF8(family);
    }
    InitializeDesignFonts(); // a second start-up keeps the fonts it has
    EXPECT_EQ(GetDesignFontHandles(), handles);
    EXPECT_EQ(GetPrivateFontFiles().size(), 4u);
    FinalizeDesignFonts();
    // Removal sets every handle back to zero, not just the file list.
    EXPECT_EQ(GetDesignFontHandles(), (std::array<uintptr_t, 4>{}));
    EXPECT_TRUE(GetPrivateFontFiles().empty());
    FinalizeDesignFonts(); // nothing left to remove

    // Name and type are matched without regard to case, and both must match: the icon font asked
    // for as NAMEFONT gives an empty name. LoadFontResource throws for an unknown font instead.
    EXPECT_EQ(GetFontResourceFile(u"cvnidefont", u"iconfont"), String(CVNFontResources[3].FileName));
    EXPECT_EQ(GetFontResourceFile(u"CVNIDEFONT", u"NAMEFONT"), u"");
    EXPECT_THROW(LoadFontResource(u"NOSUCHFONT", u"NAMEFONT"), Exception);
}

TEST(DesignDPI, AMissingFontStopsTheStartAndLeavesNoneRegistered)
{
    TTempFolder folder;
    // Index 2, the logo font, is left out. The others are there, so whatever was registered before
    // the failure has to be taken back.
    for (const size_t i : {0, 1, 3}) {
        const fs::path file = StringToUTF8(CVNFontResources[i].FileName);
        fs::copy_file(file, folder.File(file.filename().string()));
    }
    ::setenv("CVN_DESIGN_FONT_DIR", folder.Path().c_str(), 1);
    try {
        InitializeDesignFonts();
        // Without this a start that wrongly succeeds would skip the handler and its message check
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"Resource CVNLOGOFONT not found: " + UTF8ToString(folder.File("LiberationSans-Bold.ttf")));
    }
    EXPECT_TRUE(GetPrivateFontFiles().empty());
    EXPECT_EQ(GetDesignFontHandles(), (std::array<uintptr_t, 4>{}));
    // A file that is there but is no font gives a zero handle, not an error.
    std::ofstream(folder.File("LiberationSans-Bold.ttf")) << "not a font";
    // The third file now exists, so the start goes through: its handle is 0 and only the three
    // real fonts are listed.
    InitializeDesignFonts();
    const std::array<uintptr_t, 4> handles = GetDesignFontHandles();
    EXPECT_NE(handles[0], 0u);
    EXPECT_EQ(handles[2], 0u);
    EXPECT_EQ(GetPrivateFontFiles().size(), 3u);
    // Registered fonts and the environment variable both last for the process, so both are cleared
    // before the next test.
    FinalizeDesignFonts();
    ::unsetenv("CVN_DESIGN_FONT_DIR");
    EXPECT_TRUE(GetPrivateFontFiles().empty());
}

TEST(DesignDPI, DrawingSmokeTestPassesPIL)
{
    // A rounded box with an angled gradient and a blurred shadow, and wrapped text beside it.
    const IGPBitmap canvas = std::make_shared<TGPBitmap>(240, 140);
    TGPGraphics graphics(canvas);
    graphics.Clear(0xFFFFFFFF);
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    graphics.SetTextRenderingHint(TextRenderingHintAntiAlias);
    const TGPRectF box{10, 10, 140, 80};
    // The blur works on a whole bitmap, so the shadow gets its own, as large as the canvas so that
    // the same box coordinates fit both.
    const IGPBitmap shadow = std::make_shared<TGPBitmap>(240, 140);
    {
        TGPGraphics shadowGraphics(shadow);
        shadowGraphics.SetSmoothingMode(SmoothingModeAntiAlias);
        shadowGraphics.FillPath(TGPSolidBrush(0x80000000), RoundedBox(box, 16));
    }
    BlurBitmap(*shadow, 6);
    // The shadow goes down first, moved by 8, so its box spans 18 to 158 across; the gradient box
    // then covers all but its right and lower rim.
    graphics.DrawImage(*shadow, 8, 8);
    graphics.FillPath(TGPLinearGradientBrush(box, 0xFFFF0000, 0xFF0000FF, 45, false), RoundedBox(box, 16));
    TCVNFont font(nullptr);
    font.SetName(u"DejaVu Sans");
    // The text area starts at 160, right of the box's edge at 150, and is 70 wide, which makes the
    // sentence wrap.
    graphics.DrawString(u"The quick brown fox jumps over the lazy dog", *CreateDrawingFont(font, 14),
                        {160, 10, 70, 120}, *CreateDrawingStringFormat(caLeft, cdLeftToRight, true),
                        TGPSolidBrush(0xFF000000));

    TTempFolder folder;
    const TBytes png = canvas->Encode(TPlatformImageFormat::PNG);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script reads it.
    std::ofstream(folder.File("smoke.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    int code = -1;
    const std::string output = Python("check_smoke.py", folder.File("smoke.png"), code);
    EXPECT_EQ(code, 0) << output;
    // Error output is part of this text, so even a Python warning fails the test.
    EXPECT_EQ(output, "OK\n");
}
