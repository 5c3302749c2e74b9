// Our own BMP reader and writer. Reads the core, info and V2 to V5 headers with 1, 4, 8, 16, 24 and 32 bits a pixel,
// uncompressed, with bit-field masks or run-length encoded (RLE8, RLE4), bottom-up or top-down; writes 24-bit files,
// or 32-bit files with an alpha mask (V4 header) for images with alpha. Every offset and length from the file is
// checked against the data before it is used.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/image_codec.h"

namespace imagecodec {

namespace {

// Turns BMP bytes into 32-bit ARGB pixels and back. DecodeBMP reads the headers through a
// bounds-checked view of the caller's buffer, settles the channel masks, palette and row stride,
// and creates the image only once these have passed their checks. It then fills the rows either
// from run-length codes or directly, through the palette, as 24-bit triples or through bit fields.
// EncodeBMP appends a whole file to the caller's buffer, and the alpha variant stores its masks
// where DecodeBMP looks for them, so it reads back as ARGB32bpp. Nothing is shared between calls.
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

// Being noreturn, this can end a switch branch that leaves a variable unset, as the bit count
// switch in DecodeBMP does with pixelFormat.
[[noreturn]] void RaiseBMPError(const char* ADetail)
{
    RaiseCorruptImage(u"BMP", ADetail);
}

// A view of the caller's bytes that neither copies nor owns them, so the buffer must outlive it.
// U16, U32 and I32 check their own range and raise; At does not.
class TBMPData {
public:
    TBMPData(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}

    // The offset is compared first, so the subtraction cannot wrap and no sum of two file values
    // can overflow. A count of 0 exactly at the end is accepted.
    bool Has(uint64_t AOffset, uint64_t ACount) const { return AOffset <= FSize && ACount <= FSize - AOffset; }
    uint16_t U16(uint64_t AOffset) const
    {
        Need(AOffset, 2);
        return static_cast<uint16_t>(FData[AOffset] | (FData[AOffset + 1] << 8));
    }
    // Builds the little-endian value byte by byte, so neither alignment nor the host's byte order
    // matters. Each byte is widened to unsigned first, because shifting a promoted int left by 24
    // could reach its sign bit.
    uint32_t U32(uint64_t AOffset) const
    {
        Need(AOffset, 4);
        return static_cast<uint32_t>(FData[AOffset]) | (static_cast<uint32_t>(FData[AOffset + 1]) << 8) |
               (static_cast<uint32_t>(FData[AOffset + 2]) << 16) | (static_cast<uint32_t>(FData[AOffset + 3]) << 24);
    }
    int32_t I32(uint64_t AOffset) const { return static_cast<int32_t>(U32(AOffset)); }
    // Unchecked: callers must have covered the bytes they will read with Has or Need.
    const uint8_t* At(uint64_t AOffset) const { return FData + AOffset; }
    size_t Size() const { return FSize; }
    void Need(uint64_t AOffset, uint64_t ACount) const
    {
        if (!Has(AOffset, ACount))
            RaiseBMPError("unexpected end of file");
    }

private:
    const uint8_t* FData;
    size_t FSize;
};

// One channel of a bit-field pixel: mask, shift and width, scaled to 8 bits.
struct TBitField {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    explicit TBitField(uint32_t AMask = 0) : Mask(AMask)
    {
        // A zero mask keeps Shift and Bits at 0. countr_zero(0) would give 32, which is not a
        // valid shift for a 32-bit value.
        if (AMask == 0)
            return;
        Shift = std::countr_zero(AMask);
        Bits = std::popcount(AMask);
    }
    // Scales the field to 0..255 with rounding. For mask 0x07E0 the shift is 5, the width 6 and
    // the maximum 63, so a field value of 32 gives (8160 + 31) / 63 = 130. The arithmetic is
    // 64-bit because a wide mask times 255 would not fit in 32 bits.
    uint32_t Extract(uint32_t APixel) const
    {
        // An absent channel reads as 0; going on would divide by a maximum of 0.
        if (Bits == 0)
            return 0;
        const uint64_t value = (APixel & Mask) >> Shift;
        const uint64_t maximum = Bits >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << Bits) - 1;
        // Masks need not be contiguous; clamp what the shifted bits can exceed.
        return static_cast<uint32_t>(std::min<uint64_t>((value * 255 + maximum / 2) / maximum, 255));
    }
};

} // namespace

std::unique_ptr<TPlatformImage> DecodeBMP(const uint8_t* AData, size_t ASize)
{
    const TBMPData data(AData, ASize);
    // Covers the 14-byte file header and the 4-byte size that starts the next header, which
    // decides how the rest is read.
    data.Need(0, 18);
    const uint32_t pixelOffset = data.U32(10);
    const uint32_t headerSize = data.U32(14);
    // Sizes 13 to 39 are refused because the branch for longer headers reads fields up to byte 36
    // of the header.
    if (headerSize != 12 && (headerSize < 40 || headerSize > 4096))
        RaiseBMPError("unsupported header");
    data.Need(14, headerSize);

    int64_t width = 0, height = 0;
    uint32_t bitCount = 0, compression = BI_RGB, colorsUsed = 0;
    int32_t pelsX = 0, pelsY = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    bool hasMasks = false;
    uint64_t paletteOffset = 14 + uint64_t{headerSize};
    int paletteEntrySize = 4;
    if (headerSize == 12) {
        width = data.U16(18);
        // The 16-bit height is sign-extended, so a negative value means top-down here just as it
        // does in the longer headers.
        height = static_cast<int16_t>(data.U16(20));
        bitCount = data.U16(24);
        paletteEntrySize = 3;
    } else {
        width = data.I32(18);
        height = data.I32(22);
        bitCount = data.U16(28);
        compression = data.U32(30);
        pelsX = data.I32(38);
        pelsY = data.I32(42);
        colorsUsed = data.U32(46);
        if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
            hasMasks = true;
            const int count = compression == BI_ALPHABITFIELDS ? 4 : 3;
            // In a 40-byte header the masks follow it; longer headers hold them (and V3+ the alpha mask) in the
            // same place.
            constexpr uint64_t at = 54;
            for (int i = 0; i < count; ++i)
                masks[i] = data.U32(at + 4 * static_cast<uint64_t>(i));
            if (headerSize == 40)
                paletteOffset += 4 * static_cast<uint64_t>(count);
        }
        // Offset 66 is byte 52 of the header, right after the three colour masks, so the header
        // must be at least 56 bytes long to hold it. It is read whatever the compression, and
        // cleared further down when the pixels do not use bit fields.
        if (headerSize >= 56)
            masks[3] = data.U32(66);
    }
    const bool topDown = height < 0;
    // The magnitude, 2147483648, is one more than int32_t can hold, and the height is narrowed to
    // that type later.
    if (height == INT32_MIN)
        RaiseBMPError("invalid size");
    height = std::abs(height);

    TPlatformPixelFormat pixelFormat;
    switch (bitCount) {
    case 1:
        pixelFormat = TPlatformPixelFormat::Indexed1bpp;
        break;
    case 4:
        pixelFormat = TPlatformPixelFormat::Indexed4bpp;
        break;
    case 8:
        pixelFormat = TPlatformPixelFormat::Indexed8bpp;
        break;
    case 16:
        pixelFormat = TPlatformPixelFormat::RGB555_16bpp;
        break;
    case 24:
        pixelFormat = TPlatformPixelFormat::RGB24bpp;
        break;
    case 32:
        pixelFormat = TPlatformPixelFormat::RGB32bpp;
        break;
    default:
        RaiseBMPError("unsupported bit count");
    }
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (compression != BI_RGB && !hasMasks && !rle)
        RaiseBMPError("unsupported compression");
    // The later branches rely on this pairing: run-length codes look colours up in a palette that
    // is filled only for 8 bits or fewer, and masks are applied only to 16-bit and 32-bit pixels.
    if ((compression == BI_RLE8 && bitCount != 8) || (compression == BI_RLE4 && bitCount != 4) ||
        (hasMasks && bitCount != 16 && bitCount != 32))
        RaiseBMPError("compression does not match the bit count");

    // Bit fields: the default layouts are 5-5-5 for 16 bits and 8-8-8 (alpha ignored) for 32 bits.
    if (bitCount == 16 || bitCount == 32) {
        if (!hasMasks) {
            if (bitCount == 16) {
                masks[0] = 0x7C00;
                masks[1] = 0x03E0;
                masks[2] = 0x001F;
            } else {
                masks[0] = 0x00FF0000;
                masks[1] = 0x0000FF00;
                masks[2] = 0x000000FF;
            }
            masks[3] = 0;
        }
        // This only chooses the format to report; decoding follows the masks themselves. A 16-bit
        // file with any alpha mask, 4-4-4-4 for instance, is reported as ARGB1555.
        if (bitCount == 16) {
            if (masks[3] != 0)
                pixelFormat = TPlatformPixelFormat::ARGB1555_16bpp;
            else if (masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
                pixelFormat = TPlatformPixelFormat::RGB565_16bpp;
        } else if (masks[3] != 0)
            pixelFormat = TPlatformPixelFormat::ARGB32bpp;
    } else
        masks[3] = 0;
    // Relies on the alpha mask having been zeroed for every layout without bit fields, so a stray
    // mask in the header of a 24-bit file does not mark the image as having alpha.
    const bool hasAlpha = masks[3] != 0;

    uint32_t flags = PlatformImageFlags::ColorSpaceRGB;
    if (hasAlpha)
        flags |= PlatformImageFlags::HasAlpha;
    // Size checked here, before anything is allocated.
    TPlatformImage::CheckSize(width, height);

    // The palette of indexed images.
    uint32_t palette[256];
    std::fill(std::begin(palette), std::end(palette), MakeARGB(255, 0, 0, 0));
    if (bitCount <= 8) {
        // Entries that the file does not hold (before the pixels and within the file) stay black, as writers often
        // leave out the unused end of the palette.
        const uint32_t maximum = 1u << bitCount;
        // A colour count of 0 means the full palette for the bit depth. A larger count is cut to
        // that, which keeps the writes inside the 256 entries.
        const uint32_t count = colorsUsed == 0 || colorsUsed > maximum ? maximum : colorsUsed;
        const uint64_t paletteEnd = pixelOffset > paletteOffset ? pixelOffset : data.Size();
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = paletteOffset + uint64_t{i} * static_cast<uint64_t>(paletteEntrySize);
            // Only the three colour bytes must be present, not the fourth of a 4-byte entry. With
            // a 12-byte header the palette starts at 26, so a pixel offset of 50 leaves room for
            // (50 - 26) / 3 = 8 entries.
            if (at + 3 > paletteEnd || !data.Has(at, 3))
                break;
            const uint8_t* entry = data.At(at);
            palette[i] = MakeARGB(255, entry[2], entry[1], entry[0]);
        }
    }

    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes. CheckSize must come first, since a negative width would turn into a huge unsigned
    // number here.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
    // Checking all rows at once lets the row loop below use At without further checks, and a
    // truncated file fails before its pixels are allocated. The padding of the last row must be
    // present too.
    if (!rle && !data.Has(pixelOffset, stride * static_cast<uint64_t>(height)))
        RaiseBMPError("pixel data beyond the end of the file");
    if (rle && !data.Has(pixelOffset, 0))
        RaiseBMPError("pixel data beyond the end of the file");

    std::unique_ptr<TPlatformImage> image = TPlatformImage::CreateDecoded(
        static_cast<int32_t>(width), static_cast<int32_t>(height), TPlatformImageFormat::BMP, pixelFormat, flags);
    // The file stores pixels per metre: 3780 * 0.0254 gives 96.012 DPI. Unless both values are
    // positive, the image keeps its default resolution.
    if (pelsX > 0 && pelsY > 0)
        image->SetFileResolution(pelsX * 0.0254, pelsY * 0.0254);
    const int32_t w = image->Width(), h = image->Height();
    // Maps a row in file order to its row in the image. In a bottom-up file of height 10, file row
    // 0 is image row 9.
    auto outputRow = [&](int64_t AFileRow) {
        return image->Row(static_cast<int32_t>(topDown ? AFileRow : h - 1 - AFileRow));
    };

    if (rle) {
        // Pixels that the runs skip keep palette colour 0.
        for (int32_t y = 0; y < h; ++y)
            std::fill(image->Row(y), image->Row(y) + w, palette[0]);
        const bool four = compression == BI_RLE4;
        uint64_t at = pixelOffset;
        int64_t x = 0, row = 0;
        // Pixels beyond the row or the image are dropped without being visited, so runs cost what they draw.
        auto drawable = [&](int64_t ACount) { return row < h && x < w ? std::min<int64_t>(ACount, w - x) : 0; };
        for (;;) {
            // Data that runs out before an end-of-bitmap code or the last row's end raises, and
            // the partly drawn image is freed with its unique_ptr.
            if (!data.Has(at, 2))
                RaiseBMPError("unexpected end of run-length data");
            const uint8_t count = *data.At(at), value = *data.At(at + 1);
            at += 2;
            if (count > 0) {
                const int64_t n = drawable(count);
                uint32_t* out = n > 0 ? outputRow(row) : nullptr;
                // An RLE4 run alternates the two nibbles of its value, high one first: bytes 05 12
                // draw colours 1, 2, 1, 2, 1. The palette has 256 entries, so no index from the
                // file can pass its end.
                for (int64_t i = 0; i < n; ++i)
                    out[x + i] = palette[four ? ((i & 1) ? value & 0x0F : value >> 4) : value];
                // The position advances by the full count even when the run was clipped. Runs do
                // not wrap: only an end-of-line or delta code changes the row.
                x += count;
                continue;
            }
            if (value == 0) { // end of line
                x = 0;
                ++row;
            } else if (value == 1) // end of bitmap
                break;
            else if (value == 2) { // delta
                if (!data.Has(at, 2))
                    RaiseBMPError("unexpected end of run-length data");
                // Both distances are unsigned, so a delta moves only right and onward in file
                // order, which is upwards in a bottom-up image.
                x += *data.At(at);
                row += *data.At(at + 1);
                at += 2;
            } else { // absolute run of 'value' pixels, padded to a 16-bit boundary
                // Two RLE4 pixels share a byte, with an odd last one taking a byte of its own: 5
                // pixels need 3 bytes, and the rounding below then skips 4.
                const uint64_t bytes = four ? (value + 1u) / 2 : value;
                if (!data.Has(at, bytes))
                    RaiseBMPError("unexpected end of run-length data");
                const int64_t n = drawable(value);
                uint32_t* out = n > 0 ? outputRow(row) : nullptr;
                for (int64_t i = 0; i < n; ++i) {
                    const uint8_t byte = *data.At(at + static_cast<uint64_t>(four ? i / 2 : i));
                    out[x + i] = palette[four ? ((i & 1) ? byte & 0x0F : byte >> 4) : byte];
                }
                x += value;
                at += (bytes + 1) & ~uint64_t{1};
            }
            // Ends the loop when an end of line or a delta leaves the last row, so the
            // end-of-bitmap code may be absent then. Whatever follows is ignored.
            if (row >= h)
                break;
        }
        return image;
    }

    const TBitField fields[4] = {TBitField(masks[0]), TBitField(masks[1]), TBitField(masks[2]), TBitField(masks[3])};
    for (int64_t fileRow = 0; fileRow < h; ++fileRow) {
        const uint8_t* in = data.At(pixelOffset + stride * static_cast<uint64_t>(fileRow));
        uint32_t* out = outputRow(fileRow);
        switch (bitCount) {
        case 1:
        case 4:
        case 8: {
            const uint32_t mask = (1u << bitCount) - 1;
            for (int32_t x = 0; x < w; ++x) {
                const uint64_t bit = static_cast<uint64_t>(x) * bitCount;
                // The leftmost pixel sits in the highest bits. At 4 bits, pixel 3 starts at bit
                // 12: byte 1, shift 8 - 4 - 4 = 0, the low nibble. At 8 bits the shift is always
                // 0.
                const uint32_t index = (in[bit / 8] >> (8 - bitCount - bit % 8)) & mask;
                out[x] = palette[index];
            }
            break;
        }
        case 24:
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = in + static_cast<size_t>(x) * 3;
                out[x] = MakeARGB(255, p[2], p[1], p[0]);
            }
            break;
        default: // 16 and 32 bits: bit fields
            for (int32_t x = 0; x < w; ++x) {
                uint32_t value;
                if (bitCount == 16)
                    value = static_cast<uint32_t>(in[x * 2] | (in[x * 2 + 1] << 8));
                else {
                    const uint8_t* p = in + static_cast<size_t>(x) * 4;
                    value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                            (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
                }
                const uint32_t alpha = hasAlpha ? fields[3].Extract(value) : 255;
                out[x] = MakeARGB(alpha, fields[0].Extract(value), fields[1].Extract(value), fields[2].Extract(value));
            }
            break;
        }
    }
    return image;
}

// ---- Encoding -------------------------------------------------------------------------------------------------------

namespace {

void PutU16(TBytes& AOut, uint32_t AValue)
{
    AOut.push_back(static_cast<uint8_t>(AValue));
    AOut.push_back(static_cast<uint8_t>(AValue >> 8));
}

void PutU32(TBytes& AOut, uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

} // namespace

// The HasAlpha flag, not the pixel values, chooses between the two layouts; without it the alpha
// bytes are dropped. Alpha is written straight, as it is held in memory.
void EncodeBMP(const TPlatformImage& AImage, TBytes& AOut)
{
    const bool alpha = AImage.HasAlpha();
    const uint32_t bitCount = alpha ? 32 : 24;
    const uint32_t headerSize = alpha ? 108 : 40;
    const uint64_t stride = ((static_cast<uint64_t>(AImage.Width()) * bitCount + 31) / 32) * 4;
    const uint64_t imageSize = stride * static_cast<uint64_t>(AImage.Height());
    const uint64_t fileSize = 14 + headerSize + imageSize;
    // The file size field has 32 bits. Testing before the first append leaves AOut unchanged when
    // this raises.
    if (fileSize > 0xFFFFFFFFull)
        throw EPlatformImageError(TPlatformImageStatus::EncoderFailure,
                                  u"The image could not be encoded (BMP: the file would exceed 4 GB)");
    // Inverse of the conversion in DecodeBMP: 96 / 0.0254 = 3779.53 rounds to 3780. The upper
    // clamp is the largest int32_t, because the field is read back as signed.
    auto pelsPerMeter = [](double ADPI) {
        const double value = std::round(ADPI / 0.0254);
        return static_cast<uint32_t>(value < 0 ? 0 : value > 2147483647.0 ? 2147483647.0 : value);
    };

    const size_t start = AOut.size();
    AOut.reserve(start + static_cast<size_t>(fileSize));
    AOut.push_back('B');
    AOut.push_back('M');
    PutU32(AOut, static_cast<uint32_t>(fileSize));
    PutU32(AOut, 0);
    // The pixels follow the header directly, at 54 or 122. Offsets count from the start of this
    // file, not from the start of AOut, which may already hold other bytes.
    PutU32(AOut, 14 + headerSize);
    PutU32(AOut, headerSize);
    PutU32(AOut, static_cast<uint32_t>(AImage.Width()));
    PutU32(AOut, static_cast<uint32_t>(AImage.Height())); // bottom-up
    PutU16(AOut, 1);
    PutU16(AOut, bitCount);
    PutU32(AOut, alpha ? BI_BITFIELDS : BI_RGB);
    PutU32(AOut, static_cast<uint32_t>(imageSize));
    PutU32(AOut, pelsPerMeter(AImage.HorizontalResolution()));
    PutU32(AOut, pelsPerMeter(AImage.VerticalResolution()));
    PutU32(AOut, 0);
    PutU32(AOut, 0);
    // These fields extend the 40-byte header to the declared 108: 16 bytes of masks, 4 of colour
    // space and 48 of zeros. Changing any of them would shift the pixels away from the offset
    // written above.
    if (alpha) {
        PutU32(AOut, 0x00FF0000);
        PutU32(AOut, 0x0000FF00);
        PutU32(AOut, 0x000000FF);
        PutU32(AOut, 0xFF000000);
        PutU32(AOut, 0x73524742); // 'sRGB'
        AOut.insert(AOut.end(), 36 + 12, 0); // end points and gamma, unused for sRGB
    }
    // The height was written as positive, so the bottom row has to come first.
    for (int32_t y = AImage.Height() - 1; y >= 0; --y) {
        const uint32_t* row = AImage.Row(y);
        const size_t rowStart = AOut.size();
        for (int32_t x = 0; x < AImage.Width(); ++x) {
            const uint32_t pixel = row[x];
            AOut.push_back(PixelBlue(pixel));
            AOut.push_back(PixelGreen(pixel));
            AOut.push_back(PixelRed(pixel));
            if (alpha)
                AOut.push_back(PixelAlpha(pixel));
        }
        // Pads the row with zeros up to the stride, measured from rowStart because AOut may not
        // have begun empty. A 24-bit row of 5 pixels grows from 15 to 16 bytes; 32-bit rows need
        // no padding.
        AOut.resize(rowStart + static_cast<size_t>(stride), 0);
    }
}

} // namespace imagecodec
