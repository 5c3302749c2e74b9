// Our imaging layer: a bitmap with its pixel format, resolution and image flags, decoders and encoders for BMP, JPEG,
// GIF, PNG and TIFF (libjpeg-turbo, giflib, libpng, libtiff and our own BMP code), and scaled drawing between bitmaps.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"
#include "platform/stream.h"

// The file format an image was decoded from (its raw format), or the one to encode.
enum class TPlatformImageFormat { Unknown, BMP, JPEG, GIF, PNG, TIFF };

// The layout of an image's pixels as its source had it. Pixels are kept in memory as 32-bit ARGB with straight
// (not premultiplied) alpha whatever the format says; the format tells what the file held or what the bitmap was
// made for.
enum class TPlatformPixelFormat {
    Undefined,
    Indexed1bpp,
    Indexed4bpp,
    Indexed8bpp,
    GrayScale16bpp,
    RGB555_16bpp,
    RGB565_16bpp,
    ARGB1555_16bpp,
    RGB24bpp,
    RGB32bpp,
    ARGB32bpp,
    PARGB32bpp,
    RGB48bpp,
    ARGB64bpp,
    PARGB64bpp,
    CMYK32bpp
};

// Whether pixels of the format carry an alpha value.
bool PlatformPixelFormatHasAlpha(TPlatformPixelFormat AFormat);

// Image flags (bit values as the callers expect them).
namespace PlatformImageFlags {
constexpr uint32_t Scalable = 0x1;
constexpr uint32_t HasAlpha = 0x2;
constexpr uint32_t HasTranslucent = 0x4;
constexpr uint32_t PartiallyScalable = 0x8;
constexpr uint32_t ColorSpaceRGB = 0x10;
constexpr uint32_t ColorSpaceCMYK = 0x20;
constexpr uint32_t ColorSpaceGRAY = 0x40;
constexpr uint32_t ColorSpaceYCBCR = 0x80;
constexpr uint32_t ColorSpaceYCCK = 0x100;
constexpr uint32_t HasRealDPI = 0x1000;
constexpr uint32_t HasRealPixelSize = 0x2000;
constexpr uint32_t ReadOnly = 0x10000;
} // namespace PlatformImageFlags

// Limits on what decoding and new bitmaps may allocate, checked before anything is allocated. Process-wide; read
// and changed from any thread.
struct TPlatformImageLimits {
    // Width x height of one image.
    int64_t MaxPixels = 100'000'000;
    // Bytes of the decoded pixels (4 per pixel), and the most a decoding library may allocate at once.
    int64_t MaxDecodedBytes = 400'000'000;
    // Bytes of an encoded image read into memory for decoding.
    int64_t MaxEncodedBytes = 512 * 1024 * 1024;
    // Width or height on its own (bounds the row buffers of the decoders).
    int32_t MaxDimension = 1'000'000;
};
TPlatformImageLimits GetPlatformImageLimits();
void SetPlatformImageLimits(const TPlatformImageLimits& ALimits);

enum class TPlatformImageStatus {
    GenericError,
    InvalidParameter,
    OutOfMemory,
    UnknownImageFormat,
    CorruptImage,
    ImageTooLarge,
    EncoderFailure
};

// Failures of the imaging layer: the status and a message that says what went wrong.
class EPlatformImageError : public Exception {
public:
    EPlatformImageError(TPlatformImageStatus AStatus, String AMessage)
        : Exception(std::move(AMessage)), FStatus(AStatus)
    {
    }
    TPlatformImageStatus Status() const { return FStatus; }

private:
    TPlatformImageStatus FStatus;
};

// One raster image. Pixels are rows of 32-bit values 0xAARRGGBB (straight alpha), top row first, no padding.
class TPlatformImage {
public:
    // A new bitmap of AWidth x AHeight transparent black pixels in AFormat (96 DPI, no raw format). A size that is
    // not positive raises InvalidParameter; one beyond the limits ImageTooLarge.
    TPlatformImage(int32_t AWidth, int32_t AHeight, TPlatformPixelFormat AFormat);
    TPlatformImage(const TPlatformImage&) = delete;
    TPlatformImage& operator=(const TPlatformImage&) = delete;
    ~TPlatformImage() = default;

    // Decodes an encoded image of any of the five formats, recognised by its signature. AUseEmbeddedColorManagement
    // applies the file's gamma (PNG) where the file has one. Unknown data raises UnknownImageFormat, corrupt or
    // truncated data CorruptImage, an image beyond the limits ImageTooLarge (before its pixels are allocated).
    static std::unique_ptr<TPlatformImage> Decode(const uint8_t* AData, size_t ASize, bool AUseEmbeddedColorManagement);
    // Reads AStream from its position to its end (at most MaxEncodedBytes, else ImageTooLarge) and decodes it.
    static std::unique_ptr<TPlatformImage> Decode(TPlatformStream& AStream, bool AUseEmbeddedColorManagement);
    // The format whose signature starts the data, or Unknown.
    static TPlatformImageFormat DetectFormat(const uint8_t* AData, size_t ASize);

    // Encodes the image in AFormat with the format's default settings. Unknown raises UnknownImageFormat. Formats
    // without alpha (JPEG) drop it; GIF gets a palette of at most 256 colours, with one transparent entry for
    // pixels whose alpha is below one half.
    TBytes Encode(TPlatformImageFormat AFormat) const;
    // Encodes and writes the bytes at the stream's position (nothing is written when encoding fails).
    void Save(TPlatformStream& AStream, TPlatformImageFormat AFormat) const;

    // Draws ASource with its top-left corner at (0, 0), scaled by (AScaleX, AScaleY), over this bitmap (source-over
    // blending in premultiplied alpha). Resampling uses a Catmull-Rom cubic filter widened by the reduction factor
    // when shrinking, so reduced images are filtered rather than sampled; samples beyond the source's edge take the
    // edge pixels.
    void DrawScaled(const TPlatformImage& ASource, float AScaleX, float AScaleY);

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    TPlatformImageFormat RawFormat() const { return FRawFormat; }
    TPlatformPixelFormat PixelFormat() const { return FPixelFormat; }
    uint32_t Flags() const { return FFlags; }
    double HorizontalResolution() const { return FHorizontalResolution; }
    double VerticalResolution() const { return FVerticalResolution; }
    void SetResolution(double AHorizontal, double AVertical);
    // Whether the image has alpha: its pixel format has, or its file marked a transparent colour.
    bool HasAlpha() const { return (FFlags & PlatformImageFlags::HasAlpha) != 0; }

    uint32_t* Pixels() { return FPixels.data(); }
    const uint32_t* Pixels() const { return FPixels.data(); }
    uint32_t* Row(int32_t AY) { return FPixels.data() + static_cast<size_t>(AY) * FWidth; }
    const uint32_t* Row(int32_t AY) const { return FPixels.data() + static_cast<size_t>(AY) * FWidth; }

    // ---- For the decoders -------------------------------------------------------------------------------------

    // Checks AWidth x AHeight against the limits (ImageTooLarge, or CorruptImage for a size that is not positive).
    static void CheckSize(int64_t AWidth, int64_t AHeight);
    // A decoded image: size checked, pixels allocated (transparent black), flags given (HasRealPixelSize and
    // ReadOnly added), resolution 96 DPI until set.
    static std::unique_ptr<TPlatformImage> CreateDecoded(int32_t AWidth, int32_t AHeight,
                                                         TPlatformImageFormat ARawFormat,
                                                         TPlatformPixelFormat APixelFormat, uint32_t AFlags);
    // The resolution stored in the file (dots per inch): sets it and HasRealDPI. Values that are not positive or
    // above a million are ignored (SetResolution refuses them).
    void SetFileResolution(double AHorizontal, double AVertical);
    // Sets HasTranslucent when any pixel's alpha lies strictly between 0 and 255.
    void UpdateTranslucency();

private:
    struct TDecodedTag {};
    TPlatformImage(TDecodedTag, int32_t AWidth, int32_t AHeight);

    int32_t FWidth = 0;
    int32_t FHeight = 0;
    TPlatformImageFormat FRawFormat = TPlatformImageFormat::Unknown;
    TPlatformPixelFormat FPixelFormat = TPlatformPixelFormat::Undefined;
    uint32_t FFlags = 0;
    double FHorizontalResolution = 96.0;
    double FVerticalResolution = 96.0;
    std::vector<uint32_t> FPixels;
};

// Raises CorruptImage with "The image data is corrupt or truncated (<format>: <detail>)".
[[noreturn]] void RaiseCorruptImage(std::u16string_view AFormat, std::string_view ADetail);

// Pixel helpers.
inline uint32_t MakeARGB(uint32_t A, uint32_t R, uint32_t G, uint32_t B)
{
    return (A << 24) | (R << 16) | (G << 8) | B;
}
inline uint8_t PixelAlpha(uint32_t APixel) { return static_cast<uint8_t>(APixel >> 24); }
inline uint8_t PixelRed(uint32_t APixel) { return static_cast<uint8_t>(APixel >> 16); }
inline uint8_t PixelGreen(uint32_t APixel) { return static_cast<uint8_t>(APixel >> 8); }
inline uint8_t PixelBlue(uint32_t APixel) { return static_cast<uint8_t>(APixel); }
