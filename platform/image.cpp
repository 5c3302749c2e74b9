// The bitmap of our imaging layer: limits, format detection, decoding and encoding by format, and scaled drawing with
// a separable cubic filter.
#include "platform/image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/image_codec.h"

// Keeps a bitmap as one vector of 32-bit pixels, turns encoded bytes into such bitmaps and back,
// and resamples one bitmap onto another. Decoding chooses a codec by the leading bytes, then
// recomputes the translucency flag from the actual pixels. Both constructors check the size
// against process-wide limits before they allocate, and decoding from a stream also caps the
// number of bytes read. Failed allocations in these paths leave as EPlatformImageError with the
// OutOfMemory status instead of std::bad_alloc. Scaled drawing filters rows horizontally, combines
// them vertically with precomputed weights, and blends the result in premultiplied form.
static_assert(std::endian::native == std::endian::little, "pixels are kept as little-endian 0xAARRGGBB values");

namespace {

// Guards Limits, which is copied whole in both directions, so that a reader cannot see half of an
// update.
std::mutex LimitsLock;
TPlatformImageLimits Limits;

// Being noreturn, it lets the catch blocks below end with this call without returning a value or
// leaving a null image to fall through.
[[noreturn]] void RaiseOutOfMemory()
{
    throw EPlatformImageError(TPlatformImageStatus::OutOfMemory, u"Out of memory");
}

// The length is passed explicitly because some signatures contain zero bytes, where strlen would
// stop early. The size is compared first, so memcmp does not read past a short or empty buffer.
bool StartsWith(const uint8_t* AData, size_t ASize, const char* ASignature, size_t ALength)
{
    return ASize >= ALength && std::memcmp(AData, ASignature, ALength) == 0;
}

} // namespace

// Returns a snapshot: a later SetPlatformImageLimits does not affect a check that already holds
// its copy.
TPlatformImageLimits GetPlatformImageLimits()
{
    std::lock_guard<std::mutex> lock(LimitsLock);
    return Limits;
}

void SetPlatformImageLimits(const TPlatformImageLimits& ALimits)
{
    std::lock_guard<std::mutex> lock(LimitsLock);
    Limits = ALimits;
}

// Decides the HasAlpha flag of a newly created bitmap. A format missing from the list counts as
// having no alpha, so a new alpha format must be added here.
bool PlatformPixelFormatHasAlpha(TPlatformPixelFormat AFormat)
{
    switch (AFormat) {
    case TPlatformPixelFormat::ARGB1555_16bpp:
    case TPlatformPixelFormat::ARGB32bpp:
    case TPlatformPixelFormat::PARGB32bpp:
    case TPlatformPixelFormat::ARGB64bpp:
    case TPlatformPixelFormat::PARGB64bpp:
        return true;
    default:
        return false;
    }
}

// The detail arrives as UTF-8 and is converted for the message, while the format name is already
// UTF-16.
void RaiseCorruptImage(std::u16string_view AFormat, std::string_view ADetail)
{
    throw EPlatformImageError(TPlatformImageStatus::CorruptImage,
                              FormatMessageParams(u"The image data is corrupt or truncated (%s: %s)",
                                                  {String(AFormat), UTF8ToString(ADetail)}));
}

// ---- Construction ---------------------------------------------------------------------------------------------------

void TPlatformImage::CheckSize(int64_t AWidth, int64_t AHeight)
{
    // A size of zero or less counts as corrupt data here, which suits decoders. The public
    // constructor tests for it beforehand to report InvalidParameter instead.
    if (AWidth <= 0 || AHeight <= 0)
        throw EPlatformImageError(TPlatformImageStatus::CorruptImage,
                                  FormatMessageParams(u"The image data is corrupt or truncated (invalid size %s x %s)",
                                                      {IntToStr(AWidth), IntToStr(AHeight)}));
    // One snapshot serves both the tests and the message. The sides are tested before the
    // products, and a decoded pixel counts as 4 bytes: 1000 x 500 pixels need 2,000,000 bytes of
    // MaxDecodedBytes.
    const TPlatformImageLimits limits = GetPlatformImageLimits();
    // Each side is at most 2^32, so the product fits in 64 bits.
    const bool tooLarge = AWidth > limits.MaxDimension || AHeight > limits.MaxDimension ||
                          AWidth * AHeight > limits.MaxPixels || AWidth * AHeight * 4 > limits.MaxDecodedBytes;
    if (tooLarge)
        throw EPlatformImageError(
            TPlatformImageStatus::ImageTooLarge,
            FormatMessageParams(u"The image is too large (%s x %s pixels; at most %s pixels, %s bytes decoded and %s "
                                u"pixels a side are allowed)",
                                {IntToStr(AWidth), IntToStr(AHeight), IntToStr(limits.MaxPixels),
                                 IntToStr(limits.MaxDecodedBytes), IntToStr(limits.MaxDimension)}));
}

// The constructor for decoded images, reached through CreateDecoded. It leaves format and flags to
// that method and reports a bad size as corrupt data rather than as a wrong parameter.
TPlatformImage::TPlatformImage(TDecodedTag, int32_t AWidth, int32_t AHeight) : FWidth(AWidth), FHeight(AHeight)
{
    CheckSize(AWidth, AHeight);
    try {
        // The sides are widened before multiplying, since 50000 x 50000 would already overflow 32
        // bits. Zero pixels are fully transparent black.
        FPixels.assign(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight), 0);
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
}

TPlatformImage::TPlatformImage(int32_t AWidth, int32_t AHeight, TPlatformPixelFormat AFormat)
    : FWidth(AWidth), FHeight(AHeight), FPixelFormat(AFormat)
{
    // Must come before CheckSize, which would blame the same mistake on corrupt image data.
    if (AWidth <= 0 || AHeight <= 0)
        throw EPlatformImageError(TPlatformImageStatus::InvalidParameter,
                                  FormatMessageParams(u"Invalid image size (%s x %s)",
                                                      {IntToStr(AWidth), IntToStr(AHeight)}));
    CheckSize(AWidth, AHeight);
    try {
        FPixels.assign(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight), 0);
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
    // AFormat affects just the recorded format and the HasAlpha flag; the pixels are stored as
    // 32-bit values whatever it says.
    FFlags = PlatformImageFlags::ColorSpaceRGB;
    if (PlatformPixelFormatHasAlpha(AFormat))
        FFlags |= PlatformImageFlags::HasAlpha;
}

// The size is checked and the pixels are zeroed before the image is returned, so a decoder can
// fill the rows directly. The caller owns the result.
std::unique_ptr<TPlatformImage> TPlatformImage::CreateDecoded(int32_t AWidth, int32_t AHeight,
                                                              TPlatformImageFormat ARawFormat,
                                                              TPlatformPixelFormat APixelFormat, uint32_t AFlags)
{
    std::unique_ptr<TPlatformImage> image(new TPlatformImage(TDecodedTag{}, AWidth, AHeight));
    image->FRawFormat = ARawFormat;
    image->FPixelFormat = APixelFormat;
    // These two flags are added to whatever the caller passes; a HasTranslucent flag given here is
    // recomputed at the end of Decode.
    image->FFlags = AFlags | PlatformImageFlags::HasRealPixelSize | PlatformImageFlags::ReadOnly;
    return image;
}

namespace {

// Resolutions beyond a million dots per inch are no real resolutions (and would not fit the encoders' fields).
bool ValidResolution(double AValue)
{
    // NaN fails the first comparison and infinity the second, so neither gets through.
    return AValue > 0 && AValue <= 1e6;
}

} // namespace

// Both values are checked before either is stored, so a failed call keeps the old pair. HasRealDPI
// is left alone, as the value does not come from a file.
void TPlatformImage::SetResolution(double AHorizontal, double AVertical)
{
    if (!ValidResolution(AHorizontal) || !ValidResolution(AVertical))
        throw EPlatformImageError(TPlatformImageStatus::InvalidParameter, u"Invalid image resolution");
    FHorizontalResolution = AHorizontal;
    FVerticalResolution = AVertical;
}

// The lenient counterpart of SetResolution: an unusable resolution in a file is ignored, leaving
// the previous values and HasRealDPI as they were, so it does not stop the image from loading.
void TPlatformImage::SetFileResolution(double AHorizontal, double AVertical)
{
    if (!ValidResolution(AHorizontal) || !ValidResolution(AVertical))
        return;
    FHorizontalResolution = AHorizontal;
    FVerticalResolution = AVertical;
    FFlags |= PlatformImageFlags::HasRealDPI;
}

// The flag is cleared first because drawing may have removed the last translucent pixel. An image
// with just alpha 0 and 255 does not count as translucent; one pixel of alpha 128 is enough to set
// the flag and end the scan.
void TPlatformImage::UpdateTranslucency()
{
    FFlags &= ~PlatformImageFlags::HasTranslucent;
    for (const uint32_t pixel : FPixels) {
        const uint8_t alpha = PixelAlpha(pixel);
        if (alpha != 0 && alpha != 255) {
            FFlags |= PlatformImageFlags::HasTranslucent;
            return;
        }
    }
}

// ---- Decoding and encoding ------------------------------------------------------------------------------------------

TPlatformImageFormat TPlatformImage::DetectFormat(const uint8_t* AData, size_t ASize)
{
    // The signatures exclude one another, so the order of these tests does not affect the answer.
    if (StartsWith(AData, ASize, "\x89PNG\r\n\x1A\n", 8))
        return TPlatformImageFormat::PNG;
    if (StartsWith(AData, ASize, "\xFF\xD8\xFF", 3))
        return TPlatformImageFormat::JPEG;
    if (StartsWith(AData, ASize, "GIF87a", 6) || StartsWith(AData, ASize, "GIF89a", 6))
        return TPlatformImageFormat::GIF;
    if (StartsWith(AData, ASize, "BM", 2))
        return TPlatformImageFormat::BMP;
    // II marks little-endian files and MM big-endian ones; the number 42 ('*') stands for classic
    // TIFF and 43 ('+') for BigTIFF.
    if (StartsWith(AData, ASize, "II*\0", 4) || StartsWith(AData, ASize, "MM\0*", 4) ||
        StartsWith(AData, ASize, "II+\0", 4) || StartsWith(AData, ASize, "MM\0+", 4))
        return TPlatformImageFormat::TIFF;
    // Also the answer for empty input, whose data pointer is not read.
    return TPlatformImageFormat::Unknown;
}

// The format comes from the data alone, not from a file name or a caller's hint. The colour
// management choice reaches the PNG and JPEG decoders and has no effect on the other formats.
std::unique_ptr<TPlatformImage> TPlatformImage::Decode(const uint8_t* AData, size_t ASize,
                                                       bool AUseEmbeddedColorManagement)
{
    std::unique_ptr<TPlatformImage> image;
    try {
        switch (DetectFormat(AData, ASize)) {
        case TPlatformImageFormat::PNG:
            image = imagecodec::DecodePNG(AData, ASize, AUseEmbeddedColorManagement);
            break;
        case TPlatformImageFormat::JPEG:
            image = imagecodec::DecodeJPEG(AData, ASize, AUseEmbeddedColorManagement);
            break;
        case TPlatformImageFormat::GIF:
            image = imagecodec::DecodeGIF(AData, ASize);
            break;
        case TPlatformImageFormat::BMP:
            image = imagecodec::DecodeBMP(AData, ASize);
            break;
        case TPlatformImageFormat::TIFF:
            image = imagecodec::DecodeTIFF(AData, ASize);
            break;
        case TPlatformImageFormat::Unknown:
            throw EPlatformImageError(TPlatformImageStatus::UnknownImageFormat, u"Unknown image format");
        }
    } catch (const std::bad_alloc&) {
        // Just failed allocations are translated; an EPlatformImageError from a codec or from the
        // Unknown case passes through unchanged.
        RaiseOutOfMemory();
    }
    // Done here once for all formats, so the flag reflects the decoded pixels and not what the
    // file declares.
    image->UpdateTranslucency();
    return image;
}

// Reads from the current position to the end of the stream, not to the end of the image, so data
// following the image is consumed and handed to the decoder as well.
std::unique_ptr<TPlatformImage> TPlatformImage::Decode(TPlatformStream& AStream, bool AUseEmbeddedColorManagement)
{
    const int64_t maxBytes = GetPlatformImageLimits().MaxEncodedBytes;
    const int64_t available = AStream.Size() - AStream.Position();
    auto raiseTooLarge = [&](int64_t ASize) {
        throw EPlatformImageError(
            TPlatformImageStatus::ImageTooLarge,
            FormatMessageParams(u"The image file is too large (%s bytes; at most %s bytes are allowed)",
                                {IntToStr(ASize), IntToStr(maxBytes)}));
    };
    // Refuses an oversized stream before reading or reserving anything.
    if (available > maxBytes)
        raiseTooLarge(available);
    TBytes data;
    try {
        // The reported size is merely a hint for reserving; a position beyond the end gives a
        // negative number, which becomes zero.
        data.reserve(static_cast<size_t>(std::max<int64_t>(available, 0)));
        uint8_t chunk[65536];
        for (;;) {
            const int64_t count = AStream.Read(chunk, sizeof(chunk));
            // A negative count ends the loop just as the end of the stream does; the bytes
            // gathered so far then go to the decoder.
            if (count <= 0)
                break;
            // Checked again for each chunk because the stream may deliver more than Size promised.
            // Testing before the insert keeps the buffer within the limit: with a limit of 100, 90
            // bytes held and 20 read, it raises with 110.
            if (static_cast<int64_t>(data.size()) + count > maxBytes)
                raiseTooLarge(static_cast<int64_t>(data.size()) + count);
            data.insert(data.end(), chunk, chunk + count);
        }
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
    return Decode(data.data(), data.size(), AUseEmbeddedColorManagement);
}

// The bytes collect in a local buffer, so a codec that throws midway leaves the caller with no
// partial result.
TBytes TPlatformImage::Encode(TPlatformImageFormat AFormat) const
{
    TBytes out;
    try {
        switch (AFormat) {
        case TPlatformImageFormat::PNG:
            imagecodec::EncodePNG(*this, out);
            break;
        case TPlatformImageFormat::JPEG:
            imagecodec::EncodeJPEG(*this, out);
            break;
        case TPlatformImageFormat::GIF:
            imagecodec::EncodeGIF(*this, out);
            break;
        case TPlatformImageFormat::BMP:
            imagecodec::EncodeBMP(*this, out);
            break;
        case TPlatformImageFormat::TIFF:
            imagecodec::EncodeTIFF(*this, out);
            break;
        case TPlatformImageFormat::Unknown:
            throw EPlatformImageError(TPlatformImageStatus::UnknownImageFormat,
                                      u"Unknown image format: no encoder for the requested format");
        }
    } catch (const std::bad_alloc&) {
        RaiseOutOfMemory();
    }
    return out;
}

// Encoding finishes before the first write, so an encoding failure leaves the stream untouched.
// After a short write the stream may already hold part of the image.
void TPlatformImage::Save(TPlatformStream& AStream, TPlatformImageFormat AFormat) const
{
    const TBytes bytes = Encode(AFormat);
    if (AStream.Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
        throw EPlatformImageError(TPlatformImageStatus::GenericError, u"The encoded image could not be written");
}

// ---- Scaled drawing -------------------------------------------------------------------------------------------------

namespace {

// Catmull-Rom cubic (B = 0, C = 1/2): interpolating, sharp, little ringing.
float CubicWeight(double AX)
{
    // The weight is 1 at distance 0 and 0 at distances 1 and 2, so a sample point exactly on a
    // pixel returns that pixel. Halfway between pixels the four taps are -0.0625, 0.5625, 0.5625
    // and -0.0625, which add up to 1.
    const double x = std::fabs(AX);
    if (x < 1.0)
        return static_cast<float>((1.5 * x - 2.5) * x * x + 1.0);
    if (x < 2.0)
        return static_cast<float>(((-0.5 * x + 2.5) * x - 4.0) * x + 2.0);
    return 0.0f;
}

// The filter taps of each output position along one axis: source indices (clamped to the edge) and weights that
// add up to one.
struct TFilterAxis {
    // Holds one entry more than there are outputs, so that the last output also finds its end at
    // Start[i + 1].
    std::vector<size_t> Start; // per output: first tap, taps up to Start[i + 1]
    std::vector<int32_t> Index;
    std::vector<float> Weight;
};

// Computes the taps once per axis, so that all rows share the horizontal ones and all columns the
// vertical ones.
TFilterAxis BuildFilterAxis(int32_t ASourceSize, int32_t AOutputCount, double AScale)
{
    TFilterAxis axis;
    // Reducing stretches the kernel to cover all source pixels that fall into an output: at scale
    // 0.5 it is twice as wide and reaches 4 source pixels to each side. Enlarging keeps the reach
    // of 2.
    const double widen = AScale < 1.0 ? 1.0 / AScale : 1.0;
    const double support = 2.0 * widen;
    axis.Start.reserve(static_cast<size_t>(AOutputCount) + 1);
    for (int32_t i = 0; i < AOutputCount; ++i) {
        axis.Start.push_back(axis.Index.size());
        // Maps pixel centres, not corners, which keeps the picture from shifting. At scale 2,
        // outputs 0 and 1 land at source positions -0.25 and 0.25.
        const double center = (i + 0.5) / AScale - 0.5;
        const int64_t first = static_cast<int64_t>(std::ceil(center - support));
        const int64_t last = static_cast<int64_t>(std::floor(center + support));
        double sum = 0;
        const size_t begin = axis.Index.size();
        // Zero weights are kept, so the taps of one output are consecutive source indices.
        for (int64_t j = first; j <= last; ++j) {
            const float weight = CubicWeight((static_cast<double>(j) - center) / widen);
            // Positions outside the source repeat its edge pixel, so borders do not fade. At scale
            // 2, output 0 wants taps -2 to 1; the first three become index 0 and merge, leaving
            // indices 0 and 1.
            const int32_t index = static_cast<int32_t>(std::clamp<int64_t>(j, 0, ASourceSize - 1));
            // Taps clamped onto the same edge pixel are merged.
            if (axis.Index.size() > begin && axis.Index.back() == index)
                axis.Weight.back() += weight;
            else {
                axis.Index.push_back(index);
                axis.Weight.push_back(weight);
            }
            sum += weight;
        }
        // Keeps flat areas at their brightness: a kernel stretched for scale 0.5 has weights that
        // add up to about 2 before this division.
        if (sum != 0)
            for (size_t k = begin; k < axis.Weight.size(); ++k)
                axis.Weight[k] = static_cast<float>(axis.Weight[k] / sum);
    }
    axis.Start.push_back(axis.Index.size());
    return axis;
}

// How many pixels from 0 have their centre inside an extent of AExtent pixels.
int32_t CoveredCount(double AExtent, int32_t ALimit)
{
    // Pixel n has its centre at n + 0.5. An extent of 2.6 covers 3 pixels, while 2.5 covers 2,
    // since a centre exactly on the far edge is left out.
    const double count = std::ceil(AExtent - 0.5);
    // Written as a negation so that NaN also yields 0.
    if (!(count > 0))
        return 0;
    // Compared as double before the cast, so an extent too large for int32_t becomes the limit
    // instead of overflowing.
    return count >= ALimit ? ALimit : static_cast<int32_t>(count);
}

} // namespace

// Draws the source over this bitmap from the top left corner, clipped to its size; pixels beyond
// the scaled extent keep their values. ASource must be a different image, because rows here are
// overwritten while source rows are still being read.
void TPlatformImage::DrawScaled(const TPlatformImage& ASource, float AScaleX, float AScaleY)
{
    // The negated comparisons reject NaN along with zero and negative factors; isfinite rejects
    // infinity.
    if (!(AScaleX > 0) || !(AScaleY > 0) || !std::isfinite(AScaleX) || !std::isfinite(AScaleY))
        throw EPlatformImageError(TPlatformImageStatus::InvalidParameter, u"Invalid scale factor");
    const int32_t countX = CoveredCount(static_cast<double>(ASource.FWidth) * AScaleX, FWidth);
    const int32_t countY = CoveredCount(static_cast<double>(ASource.FHeight) * AScaleY, FHeight);
    if (countX == 0 || countY == 0)
        return;

    try {
        const TFilterAxis horizontal = BuildFilterAxis(ASource.FWidth, countX, AScaleX);
        const TFilterAxis vertical = BuildFilterAxis(ASource.FHeight, countY, AScaleY);

        const size_t rowFloats = static_cast<size_t>(countX) * 4;
        std::vector<float> sourceRow(static_cast<size_t>(ASource.FWidth) * 4);
        // One source row filtered horizontally into AOut (premultiplied, 4 floats a pixel).
        auto filterRow = [&](int32_t ARow, float* AOut) {
            const uint32_t* pixels = ASource.Row(ARow);
            for (int32_t x = 0; x < ASource.FWidth; ++x) {
                const uint32_t pixel = pixels[x];
                const float alpha = PixelAlpha(pixel);
                // Colours are weighted by their alpha before filtering; otherwise the hidden
                // colour of transparent pixels would bleed into their neighbours as fringes.
                const float factor = alpha / 255.0f;
                float* p = sourceRow.data() + static_cast<size_t>(x) * 4;
                p[0] = PixelRed(pixel) * factor;
                p[1] = PixelGreen(pixel) * factor;
                p[2] = PixelBlue(pixel) * factor;
                p[3] = alpha;
            }
            for (int32_t x = 0; x < countX; ++x) {
                float r = 0, g = 0, b = 0, a = 0;
                for (size_t k = horizontal.Start[x]; k < horizontal.Start[x + 1]; ++k) {
                    const float* p = sourceRow.data() + static_cast<size_t>(horizontal.Index[k]) * 4;
                    const float w = horizontal.Weight[k];
                    r += w * p[0];
                    g += w * p[1];
                    b += w * p[2];
                    a += w * p[3];
                }
                float* o = AOut + static_cast<size_t>(x) * 4;
                o[0] = r;
                o[1] = g;
                o[2] = b;
                o[3] = a;
            }
        };
        // Blends one finished output row (premultiplied) over row AY of this bitmap.
        auto blendRow = [&](int32_t AY, const float* ARow) {
            uint32_t* dest = Row(AY);
            for (int32_t x = 0; x < countX; ++x) {
                const float* s = ARow + static_cast<size_t>(x) * 4;
                // The negative weights of the cubic can push sums below 0 or above 255. Alpha is
                // clamped first and then bounds the colours, since a premultiplied colour may not
                // exceed its alpha.
                const float sa = std::clamp(s[3], 0.0f, 255.0f);
                const float keep = 1.0f - sa / 255.0f;
                const uint32_t d = dest[x];
                const float da = PixelAlpha(d);
                // The destination holds colours not multiplied by alpha, so its own alpha and the
                // share left uncovered by the source are applied in one factor.
                const float dfactor = da / 255.0f * keep;
                const float oa = sa + da * keep;
                const float channel[3] = {std::clamp(s[0], 0.0f, sa) + PixelRed(d) * dfactor,
                                          std::clamp(s[1], 0.0f, sa) + PixelGreen(d) * dfactor,
                                          std::clamp(s[2], 0.0f, sa) + PixelBlue(d) * dfactor};
                uint32_t out[3] = {0, 0, 0};
                // Dividing by the resulting alpha undoes the premultiplication; at alpha 0 the
                // pixel becomes transparent black instead of dividing by zero. Red at alpha 128
                // over opaque white gives alpha 255 and colour 255, 127, 127.
                if (oa > 0)
                    for (int c = 0; c < 3; ++c)
                        out[c] = static_cast<uint32_t>(std::clamp(std::lround(channel[c] * 255.0f / oa), 0L, 255L));
                const auto alpha = static_cast<uint32_t>(std::clamp(std::lround(oa), 0L, 255L));
                dest[x] = MakeARGB(alpha, out[0], out[1], out[2]);
            }
        };
        // The source rows of output AY lie in low(AY)..high(AY); both only grow with AY.
        auto low = [&](int32_t AY) { return vertical.Index[vertical.Start[AY]]; };
        // Relies on each output having at least one tap, which holds because a window is at least
        // 4 source pixels wide before clamping.
        auto high = [&](int32_t AY) { return vertical.Index[vertical.Start[AY + 1] - 1]; };
        // Has two roles: when enlarging it sums up one output row, when reducing it holds one
        // filtered source row.
        std::vector<float> accumulator(rowFloats);

        if (AScaleY >= 1.0f) {
            // Enlarging: each output gathers a few source rows, kept filtered in a ring of as many rows as the
            // widest window (at most five).
            size_t ringSize = 1;
            for (int32_t y = 0; y < countY; ++y)
                ringSize = std::max(ringSize, static_cast<size_t>(high(y) - low(y) + 1));
            std::vector<float> ring(ringSize * rowFloats);
            // No source row is numbered -1, so this marks a slot as empty.
            std::vector<int32_t> ringRow(ringSize, -1);
            for (int32_t y = 0; y < countY; ++y) {
                std::fill(accumulator.begin(), accumulator.end(), 0.0f);
                for (size_t k = vertical.Start[y]; k < vertical.Start[y + 1]; ++k) {
                    const int32_t r = vertical.Index[k];
                    // The rows of one window are consecutive and no more than ringSize, so they
                    // cannot share a slot. With a ring of 5, rows 3 to 7 use slots 3, 4, 0, 1 and
                    // 2.
                    const size_t slot = static_cast<size_t>(r) % ringSize;
                    float* row = ring.data() + slot * rowFloats;
                    // Neighbouring outputs mostly need the same source rows, so a row still in its
                    // slot is not filtered again.
                    if (ringRow[slot] != r) {
                        filterRow(r, row);
                        ringRow[slot] = r;
                    }
                    const float w = vertical.Weight[k];
                    for (size_t i = 0; i < rowFloats; ++i)
                        accumulator[i] += w * row[i];
                }
                blendRow(y, accumulator.data());
            }
        } else {
            // Reducing: each source row is filtered once and scattered into the outputs whose windows hold it;
            // those outputs are consecutive and few (about four), and sit in a ring of accumulators.
            size_t ringSize = 1;
            {
                // A dry run of the loop below that finds the ring size: next counts the outputs
                // whose windows have begun by row r, open those whose windows ended before it, and
                // the difference is how many need an accumulator at once.
                int32_t open = 0;
                int32_t next = 0;
                for (int32_t r = 0; r <= high(countY - 1); ++r) {
                    while (next < countY && low(next) <= r)
                        ++next;
                    while (open < countY && high(open) < r)
                        ++open;
                    ringSize = std::max(ringSize, static_cast<size_t>(std::max(next - open, 1)));
                }
            }
            std::vector<float> ring(ringSize * rowFloats, 0.0f);
            int32_t open = 0;
            for (int32_t r = low(0); r <= high(countY - 1); ++r) {
                filterRow(r, accumulator.data());
                for (int32_t y = open; y < countY && low(y) <= r; ++y) {
                    if (r > high(y))
                        continue;
                    // The taps of an output are consecutive source rows, so the distance from
                    // low(y) is the position of the weight: with low 4, row 6 takes the third one.
                    const float w = vertical.Weight[vertical.Start[y] + static_cast<size_t>(r - low(y))];
                    float* out = ring.data() + (static_cast<size_t>(y) % ringSize) * rowFloats;
                    for (size_t i = 0; i < rowFloats; ++i)
                        out[i] += w * accumulator[i];
                }
                // An output is complete once its last source row has been added. Several can
                // finish on the same row, above all at the bottom edge, where windows are clamped
                // to the last source row.
                while (open < countY && high(open) <= r) {
                    float* out = ring.data() + (static_cast<size_t>(open) % ringSize) * rowFloats;
                    blendRow(open, out);
                    // The slot is reused by output open + ringSize, which must start its sum from
                    // zero.
                    std::fill(out, out + rowFloats, 0.0f);
                    ++open;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // All buffers are allocated before the first row is blended, so the bitmap is still
        // unchanged when this is raised.
        RaiseOutOfMemory();
    }
    // Blending may have created or covered translucent pixels, so the flag is recomputed over the
    // whole bitmap.
    UpdateTranslucency();
}
