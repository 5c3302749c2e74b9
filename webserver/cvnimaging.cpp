// Raster images for server applications on our imaging layer: loading, properties mapped from the layer's raw
// format, pixel format and image flags, resizing into a premultiplied ARGB bitmap, saving by format.
#include "webserver/cvnimaging.h"

namespace {

// Keeps one decoded platform image behind a shared pointer and answers from it. The constructors
// fill that pointer, by decoding or by taking over a finished bitmap, and the const methods
// afterwards read from it, so one image can be resized and saved repeatedly. Saving encodes to
// bytes in memory first and then writes them. ToPlatformFormat serves the saving side and Format
// the reading side as mirror mappings, so a new format needs a case in both and in MIMEType.
TPlatformImageFormat ToPlatformFormat(TCVNImageFormat AFormat)
{
    switch (AFormat) {
    case ifBMP:
        return TPlatformImageFormat::BMP;
    case ifJPEG:
        return TPlatformImageFormat::JPEG;
    case ifGIF:
        return TPlatformImageFormat::GIF;
    case ifPNG:
        return TPlatformImageFormat::PNG;
    case ifTIFF:
        return TPlatformImageFormat::TIFF;
    default:
        return TPlatformImageFormat::Unknown;
    }
}

} // namespace

// An error while opening or decoding leaves the constructor as an exception, so no half-loaded
// object comes into being.
TCVNRasterImage::TCVNRasterImage(std::u16string_view AFileName, bool AUseEmbeddedColorManagement)
{
    TCVNFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
    // The adapter points to the file stream and is therefore declared after it: locals are
    // destroyed in reverse order, so the adapter goes first.
    TCVNStreamAdapter adapter(&file);
    FGPImage = TPlatformImage::Decode(adapter, AUseEmbeddedColorManagement);
}

TCVNRasterImage::TCVNRasterImage(TCVNStream& AStream, bool AUseEmbeddedColorManagement)
{
    // The whole stream from its beginning, through the platform view of it; the decoded image keeps no reference
    // to the stream or to a copy of it.
    TCVNStreamAdapter adapter(&AStream);
    // The caller's stream may stand anywhere; one that was just written stands at its end, where
    // no data would be left to decode. The old position is not restored.
    adapter.Seek(0, soBeginning);
    FGPImage = TPlatformImage::Decode(adapter, AUseEmbeddedColorManagement);
}

// Shares ownership with any other holder of the pointer. A null pointer is accepted and gives an
// object without an image.
TCVNRasterImage::TCVNRasterImage(std::shared_ptr<TPlatformImage> AImage) : FGPImage(std::move(AImage))
{
}

TCVNRasterImage::~TCVNRasterImage() = default;

TCVNImageFormat TCVNRasterImage::Format() const
{
    if (!FGPImage)
        return ifUnknown;
    switch (FGPImage->RawFormat()) {
    case TPlatformImageFormat::BMP:
        return ifBMP;
    case TPlatformImageFormat::JPEG:
        return ifJPEG;
    case TPlatformImageFormat::GIF:
        return ifGIF;
    case TPlatformImageFormat::PNG:
        return ifPNG;
    case TPlatformImageFormat::TIFF:
        return ifTIFF;
    default:
        return ifUnknown;
    }
}

int32_t TCVNRasterImage::Width() const
{
    return FGPImage ? FGPImage->Width() : 0;
}

int32_t TCVNRasterImage::Height() const
{
    return FGPImage ? FGPImage->Height() : 0;
}

bool TCVNRasterImage::HasRealDPI() const
{
    return HasFlag(PlatformImageFlags::HasRealDPI);
}

bool TCVNRasterImage::HasRealPixelSize() const
{
    return HasFlag(PlatformImageFlags::HasRealPixelSize);
}

double TCVNRasterImage::HorzResolution() const
{
    return FGPImage ? FGPImage->HorizontalResolution() : 0.0;
}

double TCVNRasterImage::VertResolution() const
{
    return FGPImage ? FGPImage->VerticalResolution() : 0.0;
}

bool TCVNRasterImage::IsScalable() const
{
    return HasFlag(PlatformImageFlags::Scalable);
}

bool TCVNRasterImage::IsPartiallyScalable() const
{
    return HasFlag(PlatformImageFlags::PartiallyScalable);
}

TCVNPixelFormat TCVNRasterImage::PixelFormat() const
{
    if (!FGPImage)
        return pfUnknown;
    // A layout without a case here reads as pfUnknown although an image is present, so pfUnknown
    // alone does not mean that nothing is loaded.
    switch (FGPImage->PixelFormat()) {
    case TPlatformPixelFormat::RGB24bpp:
        return pf24BppRGB;
    case TPlatformPixelFormat::RGB32bpp:
        return pf32BppRGB;
    case TPlatformPixelFormat::ARGB32bpp:
        return pf32BppARGB;
    case TPlatformPixelFormat::PARGB32bpp:
        return pf32BppPARGB;
    case TPlatformPixelFormat::RGB48bpp:
        return pf48BppRGB;
    case TPlatformPixelFormat::ARGB64bpp:
        return pf64BppARGB;
    case TPlatformPixelFormat::PARGB64bpp:
        return pf64BppPARGB;
    case TPlatformPixelFormat::CMYK32bpp:
        return pf32BppCMYK;
    default:
        return pfUnknown;
    }
}

bool TCVNRasterImage::HasAlphaChannel() const
{
    return HasFlag(PlatformImageFlags::HasAlpha);
}

bool TCVNRasterImage::HasTranslucent() const
{
    return HasFlag(PlatformImageFlags::HasTranslucent);
}

// The flags are tested in a fixed order and the first match wins: with both the RGB and the GRAY
// flag set, the result is csRGB.
TCVNColorSpace TCVNRasterImage::ColorSpace() const
{
    if (HasFlag(PlatformImageFlags::ColorSpaceRGB))
        return csRGB;
    if (HasFlag(PlatformImageFlags::ColorSpaceCMYK))
        return csCMYK;
    if (HasFlag(PlatformImageFlags::ColorSpaceGRAY))
        return csGRAY;
    if (HasFlag(PlatformImageFlags::ColorSpaceYCBCR))
        return csYCBCR;
    if (HasFlag(PlatformImageFlags::ColorSpaceYCCK))
        return csYCCK;
    return csUnknown;
}

String TCVNRasterImage::MIMEType() const
{
    switch (Format()) {
    case ifBMP:
        return u"image/bmp";
    case ifJPEG:
        return u"image/jpeg";
    case ifGIF:
        return u"image/gif";
    case ifPNG:
        return u"image/png";
    case ifTIFF:
        return u"image/tiff";
    default:
        return u"application/octet-stream";
    }
}

std::unique_ptr<TCVNRasterImage> TCVNRasterImage::Resize(int32_t ANewWidth, int32_t ANewHeight) const
{
    if (!FGPImage)
        return nullptr;
    // The casts come before the division because integers would truncate: 400 / 800 would give 0
    // instead of 0.5. The two factors are independent, so the aspect ratio is kept only if the
    // caller chooses matching sizes: 800 x 600 to 400 x 150 gives 0.5 and 0.25.
    const float horizontalFactor = static_cast<float>(ANewWidth) / static_cast<float>(FGPImage->Width());
    const float verticalFactor = static_cast<float>(ANewHeight) / static_cast<float>(FGPImage->Height());
    auto bitmap = std::make_shared<TPlatformImage>(ANewWidth, ANewHeight, TPlatformPixelFormat::PARGB32bpp);
    // The resolution stays while the pixel count changes, so the physical size changes with it:
    // 300 pixels at 300 DPI are one inch, 150 pixels at 300 DPI half an inch.
    bitmap->SetResolution(FGPImage->HorizontalResolution(), FGPImage->VerticalResolution());
    bitmap->DrawScaled(*FGPImage, horizontalFactor, verticalFactor);
    return std::make_unique<TCVNRasterImage>(std::move(bitmap));
}

void TCVNRasterImage::SaveToFile(std::u16string_view AFileName, TCVNImageFormat AImageFormat) const
{
    // Returning before the file stream is created leaves an existing file of that name untouched.
    if (!FGPImage)
        return;
    // Encoded first, so a failing encoder leaves no file behind.
    const TBytes bytes = FGPImage->Encode(ToPlatformFormat(AImageFormat));
    TCVNFileStream file(AFileName, fmCreate);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TCVNRasterImage::SaveToStream(TCVNStream& AStream, TCVNImageFormat AImageFormat) const
{
    if (!FGPImage)
        return;
    // As in SaveToFile, encoding is complete before the first write, so a failing encoder adds
    // nothing to the stream. Afterwards the stream is not rewound; a caller that wants to read the
    // data back has to seek.
    const TBytes bytes = FGPImage->Encode(ToPlatformFormat(AImageFormat));
    AStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}
