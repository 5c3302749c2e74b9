// Raster images: properties of images made by an independent encoder (Pillow), pixels compared with Pillow's own
// decoding, resizing, saving in every format and reading the result back with Pillow, streams, and refusal of
// truncated, unknown and oversized data.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnstream.h"
#include "platform/image.h"
#include "tests/cvntestutil.h"
#include "webserver/cvnimaging.h"

// Apart from the other test files of this program, which may share its translation unit.
namespace imagingtest {

namespace {

namespace fs = std::filesystem;

using TRGBA = std::array<int, 4>;
using TPoints = std::vector<std::pair<int, int>>;

// What Pillow says about a file.
struct TDescription {
    // The fields down to DPIY stand in the order in which the script prints them; Describe reads
    // them one after the other.
    std::string Format;
    int Width = 0;
    int Height = 0;
    std::string Mode;
    int DPIX = 0;
    int DPIY = 0;
    // One entry for each point asked for, in the same order.
    std::vector<TRGBA> Pixels;
};

std::string ImagesScript()
{
    return std::string("/usr/bin/python3 ") + CVN_TEST_DATA_DIR + "/images.py";
}

// Runs the script once for all points and parses its output: first the six properties, then four
// numbers for each point. With no points just the properties are read.
TDescription Describe(const std::string& AFile, const TPoints& APoints)
{
    std::string command = ImagesScript() + " describe '" + AFile + "'";
    for (const auto& [x, y] : APoints)
        command += " " + std::to_string(x) + "," + std::to_string(y);
    int exitCode = -1;
    // Error output is merged in, so a Python traceback shows up in the failure message below.
    std::istringstream out(cvntest::RunCommand(command + " 2>&1", &exitCode));
    TDescription description;
    EXPECT_EQ(exitCode, 0) << out.str();
    out >> description.Format >> description.Width >> description.Height >> description.Mode >> description.DPIX >>
        description.DPIY;
    for (size_t i = 0; i < APoints.size(); ++i) {
        // Starts as zeros, so output that ends early still yields a pixel for each point. The exit
        // code check above is what reports a failed run.
        TRGBA pixel{};
        out >> pixel[0] >> pixel[1] >> pixel[2] >> pixel[3];
        description.Pixels.push_back(pixel);
    }
    return description;
}

TRGBA PixelAt(const TCVNRasterImage& AImage, int AX, int AY)
{
    // Pixels are packed 32-bit values, taken apart here into red, green, blue, alpha, the order
    // the script prints. The coordinates must lie inside the image; nothing checks them here.
    const uint32_t p = AImage.Image()->Row(AY)[AX];
    return {PixelRed(p), PixelGreen(p), PixelBlue(p), PixelAlpha(p)};
}

// Equal within ATolerance per channel; fully transparent pixels are equal whatever their colour.
bool SamePixel(const TRGBA& A, const TRGBA& B, int ATolerance)
{
    // Both must be transparent. If just one is, the loop below compares the alpha values like
    // another channel and finds the difference.
    if (A[3] == 0 && B[3] == 0)
        return true;
    // The tolerance is inclusive: with 3, the values 200 and 203 are equal, 200 and 204 are not.
    for (int i = 0; i < 4; ++i)
        if (std::abs(A[i] - B[i]) > ATolerance)
            return false;
    return true;
}

std::string Text(const TRGBA& APixel)
{
    return std::to_string(APixel[0]) + " " + std::to_string(APixel[1]) + " " + std::to_string(APixel[2]) + " " +
           std::to_string(APixel[3]);
}

// The four corners reveal flipped rows, wrong row lengths and missing last lines; the other points
// lie inside. For 64 x 48 the last corner is 63,47, the centre 32,24 and the next point 21,12.
// Both sizes must be at least 1, or the corners fall outside the image.
TPoints SamplePoints(int AWidth, int AHeight)
{
    return {{0, 0},
            {AWidth - 1, 0},
            {0, AHeight - 1},
            {AWidth - 1, AHeight - 1},
            {AWidth / 2, AHeight / 2},
            {AWidth / 3, AHeight / 4},
            {AWidth * 3 / 4, AHeight * 3 / 4},
            {AWidth * 3 / 4, AHeight / 4}};
}

// Every sample point of our image against Pillow's decoding of AFile.
void ExpectPixelsAsPillow(const TCVNRasterImage& AImage, const std::string& AFile, int ATolerance)
{
    // The points come from our image's size. Callers compare the size with Pillow's first, so that
    // a wrong size is reported as such.
    const TPoints points = SamplePoints(AImage.Width(), AImage.Height());
    const TDescription description = Describe(AFile, points);
    // An assertion that fails here ends this helper only; the calling test goes on.
    ASSERT_EQ(description.Pixels.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const TRGBA ours = PixelAt(AImage, points[i].first, points[i].second);
        EXPECT_TRUE(SamePixel(ours, description.Pixels[i], ATolerance))
            << AFile << " at " << points[i].first << "," << points[i].second << ": ours " << Text(ours)
            << ", Pillow " << Text(description.Pixels[i]);
    }
}

// Gives the bytes unchanged, and an empty vector if the file can't be opened.
std::vector<uint8_t> ReadFile(const std::string& AFile)
{
    std::ifstream in(AFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream's position is at its end after writing, which does no harm because loading starts
// from the beginning. The stream is gone when this returns; the image doesn't need it any more.
// False leaves the file's embedded colour information unused.
std::unique_ptr<TCVNRasterImage> LoadBytes(const std::vector<uint8_t>& AData)
{
    TCVNMemoryStream stream;
    stream.WriteBuffer(AData.data(), static_cast<int64_t>(AData.size()));
    return std::make_unique<TCVNRasterImage>(stream, false);
}

// The status of the imaging error that loading AData raises (GenericError when it raises none).
TPlatformImageStatus LoadStatus(const std::vector<uint8_t>& AData, std::string* AMessage = nullptr)
{
    // Only imaging errors are turned into a status. Another exception leaves the function and
    // fails the test. Since success gives GenericError, a test that expects a specific refusal
    // also fails when the data loads.
    try {
        LoadBytes(AData);
    } catch (const EPlatformImageError& e) {
        if (AMessage)
            *AMessage = e.what();
        return e.Status();
    }
    return TPlatformImageStatus::GenericError;
}

// The folder with the images is made once and shared by the tests of this suite. Tests also write
// their results there, so a new test needs file names that no other test or the script uses.
class RasterImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the six X in place, which is why it gets the string's own buffer and
        // the name is copied to FDirectory afterwards.
        std::string pattern = ::testing::TempDir() + "cvnimaging.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set before the images are made, so the folder is removed at the end even if the script
        // fails.
        FDirectory = pattern;
        int exitCode = -1;
        const std::string out = cvntest::RunCommand(ImagesScript() + " make '" + FDirectory + "' 2>&1", &exitCode);
        ASSERT_EQ(exitCode, 0) << out;
    }
    static void TearDownTestSuite() { fs::remove_all(FDirectory); }

    static std::string Path(const std::string& AName) { return FDirectory + "/" + AName; }
    // The same path as the library's string type; Path serves Pillow and the standard library.
    static String UPath(const std::string& AName) { return UTF8ToString(Path(AName)); }

    // Static because the suite's set-up and tear-down run without a test object.
    static inline std::string FDirectory;
};

// ---- Loading: properties and pixels ---------------------------------------------------------------------------------

struct TLoadCase {
    const char* File;
    TCVNImageFormat Format;
    const char16_t* MIMEType;
    TCVNPixelFormat PixelFormat;
    TCVNColorSpace ColorSpace;
    // True as well for palette images with a transparent entry, such as pal_trns.png and trns.gif.
    bool Alpha;
    // Apart from Alpha: the palette images with transparency have an alpha channel but aren't
    // reported as translucent.
    bool Translucent;
    double DPI; // 0: no resolution in the file (96 reported); -1: not checked
    // Greatest difference per channel from Pillow's pixels: 0 for most lossless files, 3 for JPEG,
    // whose decoders may round differently.
    int Tolerance;
};

TEST_F(RasterImageTest, LoadsEachFormatWithItsPropertiesAndPillowsPixels)
{
    // Palette and grey images are expected as pfUnknown, while the colour space still tells grey
    // from colour. The first BMP stores 3780 dots per metre, and 3780 * 0.0254 = 96.012 dpi:
    // nearly the default of 96, but it must count as a real resolution.
    const TLoadCase cases[] = {
        {"alpha.png", ifPNG, u"image/png", pf32BppARGB, csRGB, true, true, 150, 0},
        {"rgb.png", ifPNG, u"image/png", pf24BppRGB, csRGB, false, false, 0, 0},
        {"gray.png", ifPNG, u"image/png", pfUnknown, csGRAY, false, false, 0, 0},
        {"pal_trns.png", ifPNG, u"image/png", pfUnknown, csRGB, true, false, 0, 0},
        {"rgb.bmp", ifBMP, u"image/bmp", pf24BppRGB, csRGB, false, false, 3780 * 0.0254, 0},
        {"rgba.bmp", ifBMP, u"image/bmp", pf32BppRGB, csRGB, false, false, -1, 0}, // 32-bit BI_RGB: no alpha
        {"pal8.bmp", ifBMP, u"image/bmp", pfUnknown, csRGB, false, false, -1, 0},
        {"mono.bmp", ifBMP, u"image/bmp", pfUnknown, csRGB, false, false, -1, 0},
        {"rgb.jpg", ifJPEG, u"image/jpeg", pf24BppRGB, csYCBCR, false, false, 72, 3},
        {"progressive.jpg", ifJPEG, u"image/jpeg", pf24BppRGB, csYCBCR, false, false, -1, 3},
        {"gray.jpg", ifJPEG, u"image/jpeg", pfUnknown, csGRAY, false, false, 0, 3},
        {"cmyk.jpg", ifJPEG, u"image/jpeg", pf32BppCMYK, csCMYK, false, false, -1, 3},
        {"rgb.tif", ifTIFF, u"image/tiff", pf24BppRGB, csRGB, false, false, 300, 0},
        {"rgb_lzw.tif", ifTIFF, u"image/tiff", pf24BppRGB, csRGB, false, false, -1, 0},
        {"rgba.tif", ifTIFF, u"image/tiff", pf32BppARGB, csRGB, true, true, -1, 1},
        {"cmyk.tif", ifTIFF, u"image/tiff", pf32BppCMYK, csCMYK, false, false, -1, 1},
        {"interlaced.gif", ifGIF, u"image/gif", pfUnknown, csRGB, false, false, 0, 0},
        {"trns.gif", ifGIF, u"image/gif", pfUnknown, csRGB, true, false, 0, 0},
    };
    for (const TLoadCase& c : cases) {
        SCOPED_TRACE(c.File);
        const TCVNRasterImage image(UPath(c.File), false);
        // No points are asked for here; the pixels are compared at the end of the loop, after the
        // sizes.
        const TDescription description = Describe(Path(c.File), {});
        EXPECT_EQ(image.Width(), description.Width);
        EXPECT_EQ(image.Height(), description.Height);
        EXPECT_EQ(image.Format(), c.Format);
        EXPECT_EQ(image.MIMEType(), c.MIMEType);
        EXPECT_EQ(image.PixelFormat(), c.PixelFormat);
        EXPECT_EQ(image.ColorSpace(), c.ColorSpace);
        EXPECT_EQ(image.HasAlphaChannel(), c.Alpha);
        EXPECT_EQ(image.HasTranslucent(), c.Translucent);
        EXPECT_TRUE(image.HasRealPixelSize());
        EXPECT_FALSE(image.IsScalable());
        EXPECT_FALSE(image.IsPartiallyScalable());
        // Rounding to whole dots per metre moves a resolution by at most 0.0254 dpi, so the limit
        // of 0.05 covers it. Without a resolution in the file, 96 is reported and HasRealDPI is
        // false.
        if (c.DPI >= 0) {
            EXPECT_EQ(image.HasRealDPI(), c.DPI > 0);
            // PNG and BMP store dots per metre.
            EXPECT_NEAR(image.HorzResolution(), c.DPI > 0 ? c.DPI : 96.0, 0.05);
            EXPECT_NEAR(image.VertResolution(), c.DPI > 0 ? c.DPI : 96.0, 0.05);
        }
        ExpectPixelsAsPillow(image, Path(c.File), c.Tolerance);
    }
}

TEST_F(RasterImageTest, SixteenBitPNGKeepsTheHighByte)
{
    // Pillow converts 16-bit grey to 8 bits by clamping, so the expected values are computed here.
    const TCVNRasterImage image(UPath("gray16.png"), false);
    // The pixel format describes the 16-bit samples as colour; that the file is grey shows only in
    // the colour space.
    EXPECT_EQ(image.PixelFormat(), pf48BppRGB);
    EXPECT_EQ(image.ColorSpace(), csGRAY);
    for (const auto& [x, y] : SamplePoints(64, 48)) {
        // The sample is x * 1000 + y * 10, and the shift keeps its high byte. At 63,47 that is
        // 63470 >> 8 = 247, at 32,24 it is 32240 >> 8 = 125.
        const int value = (x * 1000 + y * 10) >> 8;
        EXPECT_EQ(PixelAt(image, x, y), (TRGBA{value, value, value, 255})) << x << "," << y;
    }
}

// ---- The main path: PNG with alpha, resized, saved as JPEG and PNG --------------------------------------------------

TEST_F(RasterImageTest, ResizedAlphaPNGSavesAsJPEGAndPNGThatPillowOpens)
{
    const TCVNRasterImage source(UPath("alpha.png"), false);
    ASSERT_EQ(source.Format(), ifPNG);
    ASSERT_TRUE(source.HasAlphaChannel());

    // Halves the image, so a point here shows what lies at twice its coordinates in the source.
    const std::unique_ptr<TCVNRasterImage> resized = source.Resize(32, 24);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->Width(), 32);
    EXPECT_EQ(resized->Height(), 24);
    EXPECT_EQ(resized->PixelFormat(), pf32BppPARGB);
    // The resolution is taken over as it is and not scaled with the size, so the smaller image
    // also prints smaller.
    EXPECT_EQ(resized->HorzResolution(), source.HorzResolution());
    EXPECT_EQ(resized->VertResolution(), source.VertResolution());
    EXPECT_NEAR(resized->HorzResolution(), 150.0, 0.05);
    EXPECT_TRUE(resized->HasAlphaChannel());
    EXPECT_EQ(resized->Format(), ifUnknown); // a bitmap made in memory has no file format
    EXPECT_EQ(resized->MIMEType(), u"application/octet-stream");

    // Regions keep their colour; the transparent green never bleeds into the red next to it.
    EXPECT_EQ(PixelAt(*resized, 4, 12), (TRGBA{255, 0, 0, 255}));
    // The pixel format is premultiplied, yet the pixels read back with straight colours: blue is
    // 255 at alpha 128, not 128. One level of rounding is allowed.
    EXPECT_TRUE(SamePixel(PixelAt(*resized, 26, 4), {0, 0, 255, 128}, 1)) << Text(PixelAt(*resized, 26, 4));
    // Just the alpha is checked, since the colour of a fully transparent pixel has no meaning.
    EXPECT_EQ(PixelAt(*resized, 28, 20)[3], 0);
    // Goes through the lower half, where red and transparent green meet. Averaging colours without
    // weighting them by alpha would show as green in the pixels along that border.
    for (int y = 12; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            if (PixelAt(*resized, x, y)[3] > 0) {
                EXPECT_LE(PixelAt(*resized, x, y)[1], 1) << "green at " << x << "," << y;
            }

    resized->SaveToFile(UPath("resized.jpg"), ifJPEG);
    resized->SaveToFile(UPath("resized.png"), ifPNG);
    // The point lies well inside the red area, away from the edges where JPEG loss is greatest; 8
    // levels cover the rest. JPEG has no alpha, so Pillow reports plain RGB.
    const TDescription jpeg = Describe(Path("resized.jpg"), {{4, 12}});
    EXPECT_EQ(jpeg.Format, "JPEG");
    EXPECT_EQ(jpeg.Width, 32);
    EXPECT_EQ(jpeg.Height, 24);
    EXPECT_EQ(jpeg.Mode, "RGB");
    EXPECT_EQ(jpeg.DPIX, 150);
    EXPECT_TRUE(SamePixel(jpeg.Pixels[0], {255, 0, 0, 255}, 8)) << Text(jpeg.Pixels[0]);

    const TDescription png = Describe(Path("resized.png"), {});
    EXPECT_EQ(png.Format, "PNG");
    EXPECT_EQ(png.Width, 32);
    EXPECT_EQ(png.Height, 24);
    EXPECT_EQ(png.Mode, "RGBA");
    EXPECT_EQ(png.DPIX, 150);
    // PNG is lossless, so every sample point must match exactly, apart from the colour of
    // transparent pixels.
    ExpectPixelsAsPillow(*resized, Path("resized.png"), 0);

    // And our own decoder reads both back.
    const TCVNRasterImage again(UPath("resized.jpg"), false);
    EXPECT_EQ(again.Format(), ifJPEG);
    EXPECT_EQ(again.Width(), 32);
}

// ---- Round trips through our encoders -------------------------------------------------------------------------------

TEST_F(RasterImageTest, EveryFormatRoundTripsThroughPillowAndBack)
{
    struct TCase {
        const char* Source;
        TCVNImageFormat Format;
        const char* Extension;
        const char* PillowFormat;
        int Tolerance; // against the source
    };
    // The pairs cover alpha kept by PNG, BMP and TIFF, a palette source whose colours fit a GIF
    // exactly, and a CMYK source saved both as JPEG and as PNG.
    const TCase cases[] = {
        {"alpha.png", ifPNG, "png", "PNG", 0},   {"alpha.png", ifBMP, "bmp", "BMP", 0},
        {"alpha.png", ifTIFF, "tif", "TIFF", 1}, {"rgb.png", ifBMP, "bmp", "BMP", 0},
        {"rgb.png", ifTIFF, "tif", "TIFF", 0},   {"cmyk.jpg", ifJPEG, "jpg", "JPEG", 3},
        {"trns.gif", ifGIF, "gif", "GIF", 0},    {"pal8.bmp", ifGIF, "gif", "GIF", 0},
        {"cmyk.jpg", ifPNG, "png", "PNG", 0},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Source) + " as " + c.PillowFormat);
        const TCVNRasterImage source(UPath(c.Source), false);
        // The counter keeps the results apart, as the same source and extension can occur more
        // than once: roundtrip0.png, roundtrip1.bmp and so on.
        const std::string out = "roundtrip" + std::to_string(n++) + "." + c.Extension;
        source.SaveToFile(UPath(out), c.Format);
        const TDescription description = Describe(Path(out), {});
        EXPECT_EQ(description.Format, c.PillowFormat);
        EXPECT_EQ(description.Width, source.Width());
        EXPECT_EQ(description.Height, source.Height());
        // Pillow reads what we wrote as we do, and that is the source (within the format's loss).
        const TCVNRasterImage back(UPath(out), false);
        EXPECT_EQ(back.Format(), c.Format);
        // Alpha must survive in each of these formats but JPEG, which can't hold it.
        EXPECT_EQ(back.HasAlphaChannel(), source.HasAlphaChannel() && c.Format != ifJPEG);
        // This compares two decoders on the same file, so it needs room for JPEG alone. What the
        // encoder changed is measured against the source in the loop below, with the case's own
        // tolerance.
        ExpectPixelsAsPillow(back, Path(out), c.Format == ifJPEG ? 3 : 0);
        for (const auto& [x, y] : SamplePoints(source.Width(), source.Height()))
            EXPECT_TRUE(SamePixel(PixelAt(back, x, y), PixelAt(source, x, y), c.Tolerance))
                << x << "," << y << ": " << Text(PixelAt(back, x, y)) << " vs " << Text(PixelAt(source, x, y));
    }
}

TEST_F(RasterImageTest, GIFOfATranslucentImageKeepsOnlyTheTransparentPixelsTransparent)
{
    const TCVNRasterImage source(UPath("alpha.png"), false);
    source.SaveToFile(UPath("alpha.gif"), ifGIF);
    // One point each in the opaque red, the half-transparent blue and the transparent area. A GIF
    // pixel is either opaque or transparent, so the middle one has to be decided one way.
    const TDescription description = Describe(Path("alpha.gif"), {{4, 4}, {40, 4}, {40, 40}});
    EXPECT_EQ(description.Format, "GIF");
    EXPECT_EQ(description.Pixels[0], (TRGBA{255, 0, 0, 255}));
    EXPECT_EQ(description.Pixels[1], (TRGBA{0, 0, 255, 255})); // alpha 128 is more opaque than transparent
    EXPECT_EQ(description.Pixels[2][3], 0);
}

TEST_F(RasterImageTest, GIFOfAManyColouredImageGetsACloseMedianCutPalette)
{
    // The gradient has 3072 colours; the quantized GIF stays within a few levels of it on average.
    const TCVNRasterImage source(UPath("rgb.png"), false);
    // A GIF palette holds at most 256 colours, fewer than the 3072 pixels of 64 x 48, so exact
    // equality is impossible and an average over the image is tested instead.
    source.SaveToFile(UPath("gradient.gif"), ifGIF);
    int exitCode = -1;
    std::istringstream out(cvntest::RunCommand(
        ImagesScript() + " compare '" + Path("gradient.gif") + "' '" + Path("rgb.png") + "' 2>&1", &exitCode));
    ASSERT_EQ(exitCode, 0) << out.str();
    // Starts above the limits, so a number missing at the end of the output fails the test instead
    // of passing as 0.
    double red = 99, green = 99, blue = 99;
    out >> red >> green >> blue;
    EXPECT_LT(red, 6.0);
    EXPECT_LT(green, 6.0);
    EXPECT_LT(blue, 6.0);
}

TEST_F(RasterImageTest, SavingABMPAsJPEGProducesAJPEGFile)
{
    const TCVNRasterImage source(UPath("rgb.bmp"), false);
    source.SaveToFile(UPath("from_bmp.jpg"), ifJPEG);
    const std::vector<uint8_t> bytes = ReadFile(Path("from_bmp.jpg"));
    // Asserted, not expected, because the lines below index into the bytes.
    ASSERT_GE(bytes.size(), 4u);
    // FF D8 opens every JPEG file. The content has to follow the requested format, not the
    // source's format.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    EXPECT_EQ(Describe(Path("from_bmp.jpg"), {}).Format, "JPEG");
}

TEST_F(RasterImageTest, SavingAsUnknownFormatFailsAndLeavesNoFile)
{
    const TCVNRasterImage source(UPath("rgb.png"), false);
    try {
        source.SaveToFile(UPath("unknown.out"), ifUnknown);
        // Reached only when nothing was thrown. It records the failure and returns from the test;
        // it doesn't throw, so the handler below isn't involved.
        FAIL() << "no error";
    } catch (const EPlatformImageError& e) {
        EXPECT_EQ(e.Status(), TPlatformImageStatus::UnknownImageFormat);
    }
    EXPECT_FALSE(fs::exists(Path("unknown.out")));
    TCVNMemoryStream stream;
    EXPECT_THROW(source.SaveToStream(stream, ifUnknown), EPlatformImageError);
    // The refusal must come before the first byte is written, so a caller's stream stays as it
    // was.
    EXPECT_EQ(stream.Size(), 0);
}

// ---- Resizing -------------------------------------------------------------------------------------------------------

TEST_F(RasterImageTest, ResizingAUniformImageKeepsEveryPixelIncludingTheEdges)
{
    auto bitmap = std::make_shared<TPlatformImage>(50, 30, TPlatformPixelFormat::RGB24bpp);
    // The pixels lie in one block without gaps between the rows, so 50 * 30 values fill the image.
    std::fill(bitmap->Pixels(), bitmap->Pixels() + 50 * 30, MakeARGB(255, 10, 200, 30));
    const TCVNRasterImage source(bitmap);
    // The sizes reduce, enlarge, shrink to one pixel, and change mainly the height or mainly the
    // width. A filter that reads beyond the border or whose weights don't add up to one would
    // alter the colour.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{17, 11}, {123, 77}, {1, 1}, {50, 3}, {3, 10}}) {
        const std::unique_ptr<TCVNRasterImage> resized = source.Resize(w, h);
        // Counting gives one message per size instead of up to 123 * 77 = 9471.
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += PixelAt(*resized, x, y) != TRGBA{10, 200, 30, 255};
        EXPECT_EQ(wrong, 0) << w << "x" << h;
    }
}

TEST_F(RasterImageTest, ResizeFollowsTheSourceLayout)
{
    // Four quadrants survive enlarging and reducing in their places.
    auto bitmap = std::make_shared<TPlatformImage>(40, 40, TPlatformPixelFormat::ARGB32bpp);
    // The order is top left, top right, bottom left, bottom right, matching the index computed
    // below.
    const uint32_t colours[4] = {MakeARGB(255, 255, 0, 0), MakeARGB(255, 0, 255, 0), MakeARGB(255, 0, 0, 255),
                                 MakeARGB(255, 255, 255, 255)};
    // The two comparisons count as 0 or 1: x = 25, y = 5 gives 0 * 2 + 1 = 1, green; x = 5, y = 25
    // gives 1 * 2 + 0 = 2, blue.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            bitmap->Row(y)[x] = colours[(y >= 20) * 2 + (x >= 20)];
    const TCVNRasterImage source(bitmap);
    // At 7 x 13 the borders between the quadrants fall inside a pixel, so the middle pixels may
    // mix. The corners must still be pure, and a swapped axis or a flipped image would exchange
    // their colours.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{400, 300}, {10, 10}, {7, 13}}) {
        const std::unique_ptr<TCVNRasterImage> resized = source.Resize(w, h);
        const TRGBA expected[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
        EXPECT_EQ(PixelAt(*resized, 0, 0), expected[0]) << w << "x" << h;
        EXPECT_EQ(PixelAt(*resized, w - 1, 0), expected[1]) << w << "x" << h;
        EXPECT_EQ(PixelAt(*resized, 0, h - 1), expected[2]) << w << "x" << h;
        EXPECT_EQ(PixelAt(*resized, w - 1, h - 1), expected[3]) << w << "x" << h;
    }
}

TEST_F(RasterImageTest, ResizeRefusesSizesThatAreNotPositiveOrTooLarge)
{
    const TCVNRasterImage source(UPath("rgb.png"), false);
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 10}, {10, 0}, {-5, 10}}) {
        try {
            source.Resize(w, h);
            // Records the failure without leaving the test, so the remaining sizes are still
            // tried.
            ADD_FAILURE() << "no error for " << w << "x" << h;
        } catch (const EPlatformImageError& e) {
            EXPECT_EQ(e.Status(), TPlatformImageStatus::InvalidParameter);
        }
    }
    try {
        // Both sides are valid numbers by themselves, but 200000 * 200000 = 40,000,000,000 pixels
        // doesn't fit in 32 bits. A count that wrapped around could pass as a smaller image.
        source.Resize(200000, 200000);
        ADD_FAILURE() << "no error";
    } catch (const EPlatformImageError& e) {
        EXPECT_EQ(e.Status(), TPlatformImageStatus::ImageTooLarge);
    }
}

TEST_F(RasterImageTest, WithoutAnImageEveryPropertyIsEmpty)
{
    // A null image is allowed. Sizes and resolutions are then 0, also in place of the 96 dpi
    // reported for files without a resolution.
    const TCVNRasterImage image(std::shared_ptr<TPlatformImage>{});
    EXPECT_EQ(image.Format(), ifUnknown);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.HorzResolution(), 0.0);
    EXPECT_FALSE(image.HasAlphaChannel());
    EXPECT_EQ(image.PixelFormat(), pfUnknown);
    EXPECT_EQ(image.ColorSpace(), csUnknown);
    EXPECT_EQ(image.MIMEType(), u"application/octet-stream");
    // Resizing returns null here instead of raising an error, so callers that may hold an empty
    // image must check the result.
    EXPECT_EQ(image.Resize(10, 10), nullptr);
    TCVNMemoryStream stream;
    // Saving nothing is no error either, and it writes nothing.
    image.SaveToStream(stream, ifPNG);
    EXPECT_EQ(stream.Size(), 0);
}

// ---- Streams --------------------------------------------------------------------------------------------------------

TEST_F(RasterImageTest, AnImageFromAStreamOutlivesTheStreamAndReadsItFromItsBeginning)
{
    // Declared outside the block so that it lives on when the stream is destroyed at the block's
    // end.
    std::unique_ptr<TCVNRasterImage> image;
    {
        TCVNMemoryStream stream;
        stream.LoadFromFile(UPath("alpha.png"));
        stream.SetPosition(stream.Size()); // loading starts at the beginning whatever the position
        image = std::make_unique<TCVNRasterImage>(stream, false);
    }
    EXPECT_EQ(image->Format(), ifPNG);
    EXPECT_EQ(image->Width(), 64);
    // Resizing needs the pixels, so this would fail if decoding were put off until the stream was
    // gone.
    const std::unique_ptr<TCVNRasterImage> resized = image->Resize(16, 12);
    TCVNMemoryStream out;
    resized->SaveToStream(out, ifPNG);
    // More than the 8 bytes of the PNG signature, so something follows it.
    EXPECT_GT(out.Size(), 8);
}

TEST_F(RasterImageTest, SaveToStreamWritesAtThePosition)
{
    const TCVNRasterImage image(UPath("rgb.png"), false);
    TCVNFileStream stream(UPath("prefixed.bin"), fmCreate);
    stream.WriteBuffer("PREFIX", 6);
    image.SaveToStream(stream, ifBMP);
    // Skips the 6 bytes of the prefix. The rest is copied to a stream of its own, because loading
    // from this one would start at the prefix and find no image.
    stream.SetPosition(6);
    const std::unique_ptr<TCVNRasterImage> back = [&] {
        TCVNMemoryStream rest;
        rest.CopyFrom(stream);
        return std::make_unique<TCVNRasterImage>(rest, false);
    }();
    EXPECT_EQ(back->Format(), ifBMP);
    EXPECT_EQ(back->Width(), 64);
    const std::vector<uint8_t> bytes = ReadFile(Path("prefixed.bin"));
    // The prefix is untouched and the BMP signature follows it directly, so saving neither rewound
    // the stream nor left a gap.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "PREFIXBM");
}

// ---- Refusals -------------------------------------------------------------------------------------------------------

TEST_F(RasterImageTest, TruncatedFilesAreRefusedAsCorrupt)
{
    for (const char* file : {"alpha.png", "rgb.jpg", "cmyk.jpg", "interlaced.gif", "rgb.bmp", "rgb.tif",
                             "rgb_lzw.tif", "pal8.bmp"}) {
        const std::vector<uint8_t> whole = ReadFile(Path(file));
        // A GIF whose first image is complete and only its trailer is missing still loads, as in browsers.
        const bool gif = std::string(file).ends_with(".gif");
        // For the other formats one missing byte must be enough for a refusal. For a GIF that byte
        // would be the trailer, so a tenth of the file is cut to reach into the image data.
        const size_t nearlyAll = gif ? whole.size() * 9 / 10 : whole.size() - 1;
        // The 12 bytes still hold the signature, so the format is recognized and the status has to
        // be CorruptImage and not UnknownImageFormat.
        for (const size_t length : {whole.size() * 6 / 10, nearlyAll, size_t{12}}) {
            SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(length));
            std::string message;
            const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
            EXPECT_EQ(LoadStatus(part, &message), TPlatformImageStatus::CorruptImage);
            EXPECT_NE(message.find("corrupt or truncated"), std::string::npos) << message;
        }
    }
}

TEST_F(RasterImageTest, DataThatIsNoImageIsRefused)
{
    std::string message;
    EXPECT_EQ(LoadStatus({'h', 'e', 'l', 'l', 'o'}, &message), TPlatformImageStatus::UnknownImageFormat);
    EXPECT_EQ(message, "Unknown image format");
    // Empty data has no signature and counts as unknown, not as corrupt.
    EXPECT_EQ(LoadStatus({}), TPlatformImageStatus::UnknownImageFormat);
    // A missing file is tested only against the general exception class, not for an imaging
    // status.
    EXPECT_THROW(TCVNRasterImage(UPath("missing.png"), false), Exception);
}

// Appends the highest byte first, as PNG stores its numbers: 100000 is 0x000186A0 and becomes 00
// 01 86 A0.
void PutBigEndian32(std::vector<uint8_t>& AOut, uint32_t AValue)
{
    for (int i = 3; i >= 0; --i)
        AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

// One PNG chunk: length, type, body and CRC.
std::vector<uint8_t> PNGChunk(const char* AType, const std::vector<uint8_t>& ABody)
{
    // AType must have at least four characters, since four are copied. The body may be empty.
    std::vector<uint8_t> chunk;
    PutBigEndian32(chunk, static_cast<uint32_t>(ABody.size()));
    chunk.insert(chunk.end(), AType, AType + 4);
    chunk.insert(chunk.end(), ABody.begin(), ABody.end());
    // The CRC covers type and body but not the length, hence the start at byte 4 and the size less
    // 4. At this point the chunk doesn't contain the CRC yet.
    PutBigEndian32(chunk, static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
    return chunk;
}

// A PNG signature and a valid IHDR chunk for AWidth x AHeight, 8-bit RGB, then an empty IDAT.
std::vector<uint8_t> PNGHeader(uint32_t AWidth, uint32_t AHeight)
{
    std::vector<uint8_t> data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutBigEndian32(ihdr, AWidth);
    PutBigEndian32(ihdr, AHeight);
    // Bit depth 8 and colour type 2 (RGB), then compression, filter and interlace methods, all 0.
    // With the two sizes this makes the 13 bytes of an IHDR body.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    // Both chunks have correct CRCs, so a reader has no reason to call the header corrupt before
    // it looks at the sizes.
    for (const auto& chunk : {PNGChunk("IHDR", ihdr), PNGChunk("IDAT", {})})
        data.insert(data.end(), chunk.begin(), chunk.end());
    return data;
}

TEST_F(RasterImageTest, EmbeddedColorManagementAppliesTheFileGamma)
{
    // The grey PNG with a gAMA chunk declaring linear samples (gamma 1.0) after its IHDR chunk.
    std::vector<uint8_t> png = ReadFile(Path("gray.png"));
    std::vector<uint8_t> gamma;
    // PNG stores gamma multiplied by 100000, so this value means 1.0.
    PutBigEndian32(gamma, 100000);
    const std::vector<uint8_t> chunk = PNGChunk("gAMA", gamma);
    // 33 is the 8-byte signature plus the IHDR chunk: 4 length, 4 type, 13 body and 4 CRC bytes.
    // The gAMA chunk has to stand before the image data.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    TCVNMemoryStream stream;
    stream.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
    const TCVNRasterImage plain(stream, false);
    // Loads from the same stream a second time without resetting its position, which works because
    // loading starts at the beginning.
    const TCVNRasterImage managed(stream, true);
    const TCVNRasterImage original(UPath("gray.png"), false);
    const TRGBA before = PixelAt(original, 20, 20);
    // Near black or white the gamma curve changes little, and the test couldn't tell a managed
    // image from a plain one.
    ASSERT_GT(before[0], 20);
    ASSERT_LT(before[0], 235);
    EXPECT_EQ(PixelAt(plain, 20, 20), before);
    // Linear samples shown on an sRGB display are brighter: about 255 * (v / 255) ^ (1 / 2.2).
    const int expected = static_cast<int>(std::lround(255 * std::pow(before[0] / 255.0, 1 / 2.2)));
    // For example, a sample of 128 gives 255 * 0.502 ^ 0.4545, about 186. The 3 levels allow for
    // the difference between a pure 2.2 power and the real sRGB curve.
    EXPECT_NEAR(PixelAt(managed, 20, 20)[0], expected, 3) << "from " << before[0];
}

TEST_F(RasterImageTest, ImagesClaimingHugeSizesAreRefusedBeforeAllocating)
{
    // Under AddressSanitizer an attempt to allocate the claimed pixels would itself fail the test.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    cases.emplace_back("PNG 100000 x 100000", PNGHeader(100000, 100000));
    // This has just 2 million pixels, so here the length of one side has to cause the refusal.
    cases.emplace_back("PNG 2000000 x 1", PNGHeader(2000000, 1));

    std::vector<uint8_t> gif = ReadFile(Path("interlaced.gif"));
    // The screen's width and height are two bytes each, at offsets 6 and 8. With all bits set
    // their byte order doesn't matter.
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF; // logical screen 65535 x 65535
    cases.emplace_back("GIF 65535 x 65535", gif);

    std::vector<uint8_t> jpeg = ReadFile(Path("rgb.jpg"));
    // Starts behind the two bytes of the start marker. After FF C0 come two length bytes and the
    // precision, then height at i + 5 and width at i + 7, high byte first: 0xFDE8 is 65000. The
    // bound keeps i + 8 inside the data.
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) { // SOF0: height and width
            jpeg[i + 5] = 0xFD;
            jpeg[i + 6] = 0xE8;
            jpeg[i + 7] = 0xFD;
            jpeg[i + 8] = 0xE8;
            break;
        }
    cases.emplace_back("JPEG 65000 x 65000", jpeg);

    std::vector<uint8_t> bmp = ReadFile(Path("rgb.bmp"));
    const uint32_t side = 100000;
    // Width stands at offset 18 and height at 22. BMP numbers are little-endian, so copying the
    // variable as it is relies on a little-endian machine.
    std::memcpy(bmp.data() + 18, &side, 4);
    std::memcpy(bmp.data() + 22, &side, 4);
    cases.emplace_back("BMP 100000 x 100000", bmp);

    // A TIFF directory: 100000 x 100000 grey pixels in one uncompressed strip.
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Each entry is tag, type and value, where type 3 is a 16-bit and type 4 a 32-bit number. Tags
    // must ascend in a TIFF directory, so a new entry has to go in its place.
    const std::vector<std::array<uint32_t, 3>> entries = {{256, 4, 100000}, {257, 4, 100000}, {258, 3, 8},
                                                          {259, 3, 1},      {262, 3, 1},      {273, 4, 8},
                                                          {277, 3, 1},      {278, 4, 100000}, {279, 4, 100000}};
    tiff.push_back(static_cast<uint8_t>(entries.size()));
    tiff.push_back(0);
    for (const auto& [tag, type, value] : entries) {
        // Two bytes each for tag and type, four for a count of 1, four for the value, all low byte
        // first. A 16-bit value uses the first two of the value bytes, so the same code serves
        // both types: 258 becomes 02 01.
        const uint8_t entry[12] = {static_cast<uint8_t>(tag),        static_cast<uint8_t>(tag >> 8),
                                   static_cast<uint8_t>(type),       0,
                                   1,                                0,
                                   0,                                0,
                                   static_cast<uint8_t>(value),      static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        tiff.insert(tiff.end(), entry, entry + 12);
    }
    // A next-directory offset of 0 ends the list of directories.
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    cases.emplace_back("TIFF 100000 x 100000", tiff);

    for (const auto& [name, data] : cases) {
        std::string message;
        // The data behind these headers is far too short for the claimed sizes, so a status of
        // CorruptImage would mean that the size was checked too late.
        EXPECT_EQ(LoadStatus(data, &message), TPlatformImageStatus::ImageTooLarge) << name << ": " << message;
    }
}

TEST_F(RasterImageTest, TheLimitsAreASetting)
{
    // The limits apply to later tests too, so they are put back at the end. The checks in between
    // don't end the test when they fail, which lets the restoring call below still run; an ASSERT
    // would return before it.
    const TPlatformImageLimits saved = GetPlatformImageLimits();
    TPlatformImageLimits limits = saved;
    limits.MaxPixels = 1000; // below the 64 x 48 test images
    SetPlatformImageLimits(limits);
    std::string message;
    EXPECT_EQ(LoadStatus(ReadFile(Path("rgb.png")), &message), TPlatformImageStatus::ImageTooLarge);
    // The message has to name the size that was refused.
    EXPECT_NE(message.find("64 x 48"), std::string::npos) << message;
    // A progressive JPEG needs whole-image buffers beyond its pixels; a baseline one of the same size does not.
    limits = saved;
    // 64 * 48 * 4 = 12288 bytes for the pixels plus 500 makes 12788. Starting from the saved
    // limits again keeps the small pixel limit from causing the refusal.
    limits.MaxDecodedBytes = 64 * 48 * 4 + 500;
    SetPlatformImageLimits(limits);
    EXPECT_NO_THROW(LoadBytes(ReadFile(Path("rgb.jpg"))));
    EXPECT_EQ(LoadStatus(ReadFile(Path("progressive.jpg")), &message), TPlatformImageStatus::ImageTooLarge);
    limits = saved;
    // Less than the size of the encoded file, so the refusal concerns the input and not the
    // decoded pixels.
    limits.MaxEncodedBytes = 100;
    SetPlatformImageLimits(limits);
    EXPECT_EQ(LoadStatus(ReadFile(Path("rgb.png"))), TPlatformImageStatus::ImageTooLarge);
    SetPlatformImageLimits(saved);
    // Loading the same file again shows that the saved limits are back in force.
    EXPECT_NO_THROW(LoadBytes(ReadFile(Path("rgb.png"))));
}

} // namespace

} // namespace imagingtest
