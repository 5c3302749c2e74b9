// Fuzz target: the image decoders (PNG, JPEG, GIF, BMP, TIFF) with small limits; for what decodes, the flags agree
// with the pixels, lossless formats re-encode to the same pixels, every encoder runs and resizing works.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Small limits keep each run quick; the limit checks themselves are part of what is fuzzed.
    TPlatformImageLimits limits;
    limits.MaxPixels = 1 << 22;
    limits.MaxDecodedBytes = 1 << 24;
    limits.MaxEncodedBytes = 1 << 24;
    limits.MaxDimension = 1 << 16;
    SetPlatformImageLimits(limits);
    return 0;
}

namespace {

std::unique_ptr<TPlatformImage> DecodeOwn(const TBytes& AData)
{
    return TPlatformImage::Decode(AData.data(), AData.size(), false);
}

bool SamePixels(const TPlatformImage& A, const TPlatformImage& B)
{
    if (A.Width() != B.Width() || A.Height() != B.Height())
        return false;
    const size_t count = static_cast<size_t>(A.Width()) * static_cast<size_t>(A.Height());
    for (size_t i = 0; i < count; ++i)
        if (A.Pixels()[i] != B.Pixels()[i])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    std::unique_ptr<TPlatformImage> image;
    try {
        image = TPlatformImage::Decode(AData, ASize, (ASize & 1) != 0);
    } catch (const EPlatformImageError&) {
        return 0; // any other exception escapes and is reported
    }
    const size_t count = static_cast<size_t>(image->Width()) * static_cast<size_t>(image->Height());
    // An image without alpha has only opaque pixels, so encoders that drop alpha lose nothing.
    if (!image->HasAlpha())
        for (size_t i = 0; i < count; ++i)
            if (PixelAlpha(image->Pixels()[i]) != 255)
                std::abort();
    if (count > 16384)
        return 0;

    for (const TPlatformImageFormat format : {TPlatformImageFormat::PNG, TPlatformImageFormat::BMP}) {
        const std::unique_ptr<TPlatformImage> back = DecodeOwn(image->Encode(format));
        if (!SamePixels(*image, *back) || back->HasAlpha() != image->HasAlpha())
            std::abort();
    }
    for (const TPlatformImageFormat format :
         {TPlatformImageFormat::JPEG, TPlatformImageFormat::GIF, TPlatformImageFormat::TIFF}) {
        const std::unique_ptr<TPlatformImage> back = DecodeOwn(image->Encode(format));
        if (back->Width() != image->Width() || back->Height() != image->Height())
            std::abort();
    }
    const int32_t width = 1 + static_cast<int32_t>(ASize % 97);
    const int32_t height = 1 + static_cast<int32_t>(ASize % 61);
    TPlatformImage resized(width, height, TPlatformPixelFormat::PARGB32bpp);
    resized.DrawScaled(*image, static_cast<float>(width) / static_cast<float>(image->Width()),
                       static_cast<float>(height) / static_cast<float>(image->Height()));
    return 0;
}
