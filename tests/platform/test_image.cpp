// Our imaging layer below the raster-image class: the BMP forms that other encoders rarely write (run-length
// encoding, bit fields, core and V5 headers, top-down rows) and malformed BMPs, source-over drawing, and the GIF
// palette quantizer's exact path.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/image.h"

namespace {

// Appends the low 16 bits, low byte first as BMP fields are stored; higher bits are dropped, so 1
// becomes 01 00.
void Put16(std::vector<uint8_t>& AOut, uint32_t AValue)
{
    AOut.push_back(static_cast<uint8_t>(AValue));
    AOut.push_back(static_cast<uint8_t>(AValue >> 8));
}

// Same byte order over four bytes: 2835 (0x0B13) becomes 13 0B 00 00.
void Put32(std::vector<uint8_t>& AOut, uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

// A BMP file: file header, info header of AHeaderSize bytes (12: core header; 40 or more: info header, with
// AHeaderMasks inside headers of 56 bytes or more), AExtra (masks after a 40-byte header, palette), then APixels.
std::vector<uint8_t> MakeBMP(uint32_t AHeaderSize, int32_t AWidth, int32_t AHeight, uint16_t ABits,
                             uint32_t ACompression, uint32_t AColorsUsed, const std::vector<uint8_t>& AExtra,
                             const std::vector<uint8_t>& APixels, std::array<uint32_t, 4> AHeaderMasks = {})
{
    std::vector<uint8_t> out = {'B', 'M'};
    // Pixels start after the 14-byte file header, the info header and AExtra, so AExtra must be
    // appended before APixels below. A 40-byte header with the 16-byte palette gives 70.
    const uint32_t offset = 14 + AHeaderSize + static_cast<uint32_t>(AExtra.size());
    Put32(out, offset + static_cast<uint32_t>(APixels.size()));
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, AHeaderSize);
    // The core header has 16-bit sizes and ends after the bit count: 4 + 4 * 2 = 12 bytes.
    // ACompression and AColorsUsed are therefore ignored here.
    if (AHeaderSize == 12) {
        Put16(out, static_cast<uint32_t>(AWidth));
        Put16(out, static_cast<uint32_t>(AHeight));
        Put16(out, 1);
        Put16(out, ABits);
    } else {
        Put32(out, static_cast<uint32_t>(AWidth));
        // A negative height keeps its two's complement bits: -1 is written as FF FF FF FF, which
        // marks rows stored top first.
        Put32(out, static_cast<uint32_t>(AHeight));
        Put16(out, 1);
        Put16(out, ABits);
        Put32(out, ACompression);
        Put32(out, static_cast<uint32_t>(APixels.size()));
        Put32(out, 2835);
        Put32(out, 2835);
        Put32(out, AColorsUsed);
        Put32(out, 0);
        if (AHeaderSize >= 56)
            for (const uint32_t mask : AHeaderMasks)
                Put32(out, mask);
        // Makes the header exactly as long as it claims, so that the offset computed above holds.
        // A 124-byte header is filled up with zeros after the masks; a 20-byte one loses the
        // fields written past its end, 54 bytes being cut to 34.
        out.resize(14 + AHeaderSize, 0);
    }
    out.insert(out.end(), AExtra.begin(), AExtra.end());
    out.insert(out.end(), APixels.begin(), APixels.end());
    return out;
}

// Black, red, green, blue as BGR0 entries.
const std::vector<uint8_t> Palette4 = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
constexpr uint32_t Black = 0xFF000000, Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF;

// Copies Width * Height values in one run, which relies on rows following each other without
// padding. The cast makes the product size_t, so it is not computed in int.
std::vector<uint32_t> Pixels(const TPlatformImage& AImage)
{
    return {AImage.Pixels(), AImage.Pixels() + static_cast<size_t>(AImage.Width()) * AImage.Height()};
}

TEST(PlatformImage, DecodesTheBMPFormsOtherEncodersRarelyWrite)
{
    // Format is the pixel format reported for the file, while Expected holds the decoded 32-bit
    // colours, even for indexed files.
    struct TCase {
        const char* Name;
        std::vector<uint8_t> File;
        int Width, Height;
        TPlatformPixelFormat Format;
        bool Alpha;
        std::vector<uint32_t> Expected; // rows top first
    };
    // Rows are stored bottom first unless the height is negative. In the first case 0,3 starts
    // three literal indices 1,2,3 (red, green, blue) plus a padding byte, and 0,0 ends that bottom
    // row; 2,3 and 1,1 then give two blue and one red for the top row, and 0,1 ends the bitmap. In
    // the delta case 0,2,1,1 moves one right and one up before a single blue pixel.
    const TCase cases[] = {
        {"RLE8: runs, end of line, absolute run with padding",
         MakeBMP(40, 3, 2, 8, 1, 4, Palette4, {0, 3, 1, 2, 3, 0, 0, 0, 2, 3, 1, 1, 0, 1}), 3, 2,
         TPlatformPixelFormat::Indexed8bpp, false, {Blue, Blue, Red, Red, Green, Blue}},
        {"RLE8: delta; skipped pixels take colour 0", MakeBMP(40, 3, 2, 8, 1, 4, Palette4, {0, 2, 1, 1, 1, 3, 0, 1}), 3,
         2, TPlatformPixelFormat::Indexed8bpp, false, {Black, Blue, Black, Black, Black, Black}},
        {"RLE4: a run alternates its two indices", MakeBMP(40, 4, 1, 4, 2, 4, Palette4, {4, 0x12, 0, 1}), 4, 1,
         TPlatformPixelFormat::Indexed4bpp, false, {Red, Green, Red, Green}},
        {"16 bits, 5-6-5 bit fields, top-down",
         MakeBMP(40, 2, -1, 16, 3, 0, {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}, {0x00, 0xF8, 0xE0, 0x07}), 2, 1,
         TPlatformPixelFormat::RGB565_16bpp, false, {Red, Green}},
        {"16 bits, default 5-5-5", MakeBMP(40, 2, 1, 16, 0, 0, {}, {0x1F, 0x00, 0x00, 0x7C}), 2, 1,
         TPlatformPixelFormat::RGB555_16bpp, false, {Blue, Red}},
        {"core header, 3-byte palette", MakeBMP(12, 2, 1, 8, 0, 0, {0, 0, 255, 255, 0, 0}, {1, 0, 0, 0}), 2, 1,
         TPlatformPixelFormat::Indexed8bpp, false, {Blue, Red}},
        {"V5 header, 32 bits with an alpha mask",
         MakeBMP(124, 1, 1, 32, 3, 0, {}, {0x10, 0x20, 0x30, 0x80}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}),
         1, 1, TPlatformPixelFormat::ARGB32bpp, true, {0x80302010}},
        {"V5 header, 32 bits without bit fields: the fourth byte is no alpha",
         MakeBMP(124, 1, 1, 32, 0, 0, {}, {0x10, 0x20, 0x30, 0x80}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}),
         1, 1, TPlatformPixelFormat::RGB32bpp, false, {0xFF302010}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TPlatformImage> image;
        // Fatal on an exception, because image would stay null and the checks below dereference
        // it.
        ASSERT_NO_THROW(image = TPlatformImage::Decode(c.File.data(), c.File.size(), false));
        EXPECT_EQ(image->RawFormat(), TPlatformImageFormat::BMP);
        EXPECT_EQ(image->Width(), c.Width);
        EXPECT_EQ(image->Height(), c.Height);
        EXPECT_EQ(image->PixelFormat(), c.Format);
        EXPECT_EQ(image->HasAlpha(), c.Alpha);
        EXPECT_EQ(Pixels(*image), c.Expected);
        // Byte 14 is the low byte of the header size, just after the file header. Core headers
        // carry no resolution; for the others 2835 * 0.0254 is 72.009, just within the tolerance.
        if (c.File[14] != 12) {
            EXPECT_NEAR(image->HorizontalResolution(), 72.0, 0.01); // 2835 dots per metre
            EXPECT_TRUE(image->Flags() & PlatformImageFlags::HasRealDPI);
        }
    }
}

TEST(PlatformImage, RefusesMalformedBMPs)
{
    // One red 24-bit pixel padded to a four-byte row: complete data for a 1 x 1 image, so cases of
    // that size fail for their header alone.
    const std::vector<uint8_t> bgr = {0, 0, 255, 0};
    std::vector<uint8_t> beyond = MakeBMP(40, 1, 1, 24, 0, 0, {}, bgr);
    // Changes the low byte of the offset from 54 to 240, while the file has only 58 bytes.
    beyond[10] = 0xF0; // pixel data offset beyond the end
    // The run-length case without an end fills one row of four and then runs out of data; the
    // absolute run announces eight indices but brings two.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"RLE with 24 bits", MakeBMP(40, 1, 1, 24, 1, 0, {}, {1, 0, 0, 1})},
        {"2 bits a pixel", MakeBMP(40, 1, 1, 2, 0, 0, {}, bgr)},
        {"unknown compression", MakeBMP(40, 1, 1, 24, 9, 0, {}, bgr)},
        {"header of 20 bytes", MakeBMP(20, 1, 1, 24, 0, 0, {}, bgr)},
        {"run-length data without an end", MakeBMP(40, 4, 4, 8, 1, 4, Palette4, {2, 1, 2, 1})},
        {"absolute run beyond the data", MakeBMP(40, 8, 1, 8, 1, 4, Palette4, {0, 8, 1, 1})},
        {"rows beyond the data", MakeBMP(40, 4, 4, 24, 0, 0, {}, bgr)},
        {"pixel offset beyond the data", beyond},
        {"zero width", MakeBMP(40, 0, 1, 24, 0, 0, {}, bgr)},
        {"file header only", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [name, file] : cases) {
        try {
            // A decode that succeeds is recorded without leaving the loop, so the remaining cases
            // still run. An exception of another type is not caught here and ends the test.
            TPlatformImage::Decode(file.data(), file.size(), false);
            ADD_FAILURE() << name << ": no error";
        } catch (const EPlatformImageError& e) {
            EXPECT_EQ(e.Status(), TPlatformImageStatus::CorruptImage) << name << ": " << e.what();
        }
    }
}

TEST(PlatformImage, DrawingBlendsOverWhatIsThere)
{
    TPlatformImage target(4, 4, TPlatformPixelFormat::ARGB32bpp);
    std::fill(target.Pixels(), target.Pixels() + 16, 0xFFFFFFFFu);
    TPlatformImage source(2, 2, TPlatformPixelFormat::ARGB32bpp);
    std::fill(source.Pixels(), source.Pixels() + 4, MakeARGB(128, 0, 0, 0));
    // Source-over keeps 127/255 of the white: 255 * 127 / 255 = 127 per channel, and alpha becomes
    // 128 + 127 = 255.
    target.DrawScaled(source, 1.0f, 1.0f);
    // Half-transparent black over white is grey; outside the drawn 2 x 2 nothing changes.
    EXPECT_EQ(target.Row(0)[0], MakeARGB(255, 127, 127, 127));
    EXPECT_EQ(target.Row(1)[1], MakeARGB(255, 127, 127, 127));
    EXPECT_EQ(target.Row(0)[2], 0xFFFFFFFFu);
    EXPECT_EQ(target.Row(2)[0], 0xFFFFFFFFu);
    // The target's format has an alpha channel, but after blending every pixel is opaque; the flag
    // has to follow the pixels, not the format.
    EXPECT_FALSE(target.Flags() & PlatformImageFlags::HasTranslucent);

    // Over fully transparent pixels the source must come through unchanged. Black has the same
    // channel values premultiplied or straight, so only its alpha matters here.
    TPlatformImage empty(2, 2, TPlatformPixelFormat::PARGB32bpp);
    empty.DrawScaled(source, 1.0f, 1.0f);
    EXPECT_EQ(empty.Row(0)[0], MakeARGB(128, 0, 0, 0));
    EXPECT_TRUE(empty.Flags() & PlatformImageFlags::HasTranslucent);
    EXPECT_THROW(empty.DrawScaled(source, 0.0f, 1.0f), EPlatformImageError);
}

TEST(PlatformImage, GIFKeepsImagesThatFitAPaletteExactly)
{
    // 255 opaque colours and transparent pixels (which need the 256th entry); then 256 opaque colours.
    for (const bool transparent : {true, false}) {
        // 272 pixels are more than either colour count: with transparency the last 17 are
        // transparent, without it the last 16 repeat the first colours.
        TPlatformImage image(16, 17, TPlatformPixelFormat::ARGB32bpp);
        const int colours = transparent ? 255 : 256;
        for (int i = 0; i < 16 * 17; ++i) {
            const auto c = static_cast<uint32_t>(i % colours);
            // Red alone equals c, which keeps the colours distinct whatever green does. The
            // transparent pixels carry non-zero colour channels on purpose, to see that these do
            // not survive.
            image.Pixels()[i] = transparent && i >= colours ? MakeARGB(0, 1, 2, 3) : MakeARGB(255, c, c * 7 % 256, 99);
        }
        // The pixels were written through a raw pointer, so the translucency state is brought up
        // to date before encoding.
        image.UpdateTranslucency();
        const TBytes gif = image.Encode(TPlatformImageFormat::GIF);
        const std::unique_ptr<TPlatformImage> back = TPlatformImage::Decode(gif.data(), gif.size(), false);
        EXPECT_EQ(back->HasAlpha(), transparent);
        for (int i = 0; i < 16 * 17; ++i) {
            // Transparent pixels come back as plain 0, their colour lost; opaque ones must match
            // exactly.
            const uint32_t expected = PixelAlpha(image.Pixels()[i]) == 0 ? 0u : image.Pixels()[i];
            ASSERT_EQ(back->Pixels()[i], expected)
                << (transparent ? "with" : "without") << " transparency, pixel " << i;
        }
    }
}

TEST(PlatformImage, GIFOfMoreColoursThanAPaletteHoldsUsesAtMost256)
{
    TPlatformImage image(64, 64, TPlatformPixelFormat::RGB24bpp);
    // Red steps by 4 along a row and green by 4 down the rows, giving 64 * 64 = 4096 distinct
    // colours, 16 times what a palette holds.
    for (int i = 0; i < 64 * 64; ++i)
        image.Pixels()[i] = MakeARGB(255, static_cast<uint32_t>(i % 64 * 4), static_cast<uint32_t>(i / 64 * 4), 128);
    const TBytes gif = image.Encode(TPlatformImageFormat::GIF);
    const std::unique_ptr<TPlatformImage> back = TPlatformImage::Decode(gif.data(), gif.size(), false);
    std::set<uint32_t> distinct(back->Pixels(), back->Pixels() + 64 * 64);
    EXPECT_LE(distinct.size(), 256u);
    EXPECT_GT(distinct.size(), 200u); // the palette is used, not collapsed
}

} // namespace
