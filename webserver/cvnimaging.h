// Raster images for server applications: load from a file or stream, read the format and properties, make a resized
// copy and save in one of five formats, on our imaging layer (platform/image.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "platform/image.h"

enum TCVNImageFormat { ifUnknown, ifBMP, ifJPEG, ifGIF, ifPNG, ifTIFF };

enum TCVNPixelFormat {
    pfUnknown,
    pf24BppRGB,
    pf32BppRGB,
    pf32BppARGB,
    pf32BppPARGB,
    pf48BppRGB,
    pf64BppARGB,
    pf64BppPARGB,
    pf32BppCMYK
};

enum TCVNColorSpace { csUnknown, csRGB, csCMYK, csGRAY, csYCBCR, csYCCK };

// One raster image. Decoding happens when the image is created, so the image needs neither the file nor the stream
// afterwards. Creation fails with the imaging layer's EPlatformImageError for data that is no image, corrupt or
// truncated, or larger than the limits of GetPlatformImageLimits (checked before the pixels are allocated).
class TCVNRasterImage : public TCVNObject {
public:
    // Loads the file (EmbeddedColorManagement: apply the gamma the file declares, where it declares one).
    TCVNRasterImage(std::u16string_view AFileName, bool AUseEmbeddedColorManagement);
    // Loads the whole stream, from its beginning; the stream is not needed afterwards.
    TCVNRasterImage(TCVNStream& AStream, bool AUseEmbeddedColorManagement);
    // Wraps a bitmap (the result of Resize).
    explicit TCVNRasterImage(std::shared_ptr<TPlatformImage> AImage);
    ~TCVNRasterImage() override;

    // Each reads 0, false, the unknown member or "application/octet-stream" when there is no image.
    TCVNImageFormat Format() const;
    int32_t Width() const;
    int32_t Height() const;
    bool HasRealDPI() const;
    bool HasRealPixelSize() const;
    double HorzResolution() const;
    double VertResolution() const;
    bool IsScalable() const;
    bool IsPartiallyScalable() const;
    TCVNPixelFormat PixelFormat() const;
    bool HasAlphaChannel() const;
    bool HasTranslucent() const;
    TCVNColorSpace ColorSpace() const;
    String MIMEType() const;

    // A copy of ANewWidth x ANewHeight pixels (32 bpp premultiplied ARGB, the source's resolution) that the caller
    // owns, or nullptr when there is no image. A size that is not positive raises the imaging layer's
    // InvalidParameter error, one beyond the limits its ImageTooLarge error.
    std::unique_ptr<TCVNRasterImage> Resize(int32_t ANewWidth, int32_t ANewHeight) const;
    // Encodes the image in AImageFormat and creates (or replaces) the file with it; ifUnknown fails and leaves no
    // file. Nothing happens when there is no image.
    void SaveToFile(std::u16string_view AFileName, TCVNImageFormat AImageFormat) const;
    // Encodes the image in AImageFormat and writes it at the stream's position.
    void SaveToStream(TCVNStream& AStream, TCVNImageFormat AImageFormat) const;

    const TPlatformImage* Image() const { return FGPImage.get(); }

private:
    std::shared_ptr<TPlatformImage> FGPImage;

    bool HasFlag(uint32_t AFlag) const { return FGPImage && (FGPImage->Flags() & AFlag) != 0; }
};
