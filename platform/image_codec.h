// The decoders, encoders and the palette quantizer behind TPlatformImage, one file per format (image_png.cpp,
// image_jpeg.cpp, image_gif.cpp, image_bmp.cpp, image_tiff.cpp, image_quantize.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image.h"

namespace imagecodec {

// Each decoder takes the whole encoded file and raises EPlatformImageError.
std::unique_ptr<TPlatformImage> DecodePNG(const uint8_t* AData, size_t ASize, bool AUseEmbeddedColorManagement);
std::unique_ptr<TPlatformImage> DecodeJPEG(const uint8_t* AData, size_t ASize, bool AUseEmbeddedColorManagement);
std::unique_ptr<TPlatformImage> DecodeGIF(const uint8_t* AData, size_t ASize);
std::unique_ptr<TPlatformImage> DecodeBMP(const uint8_t* AData, size_t ASize);
std::unique_ptr<TPlatformImage> DecodeTIFF(const uint8_t* AData, size_t ASize);

// Each encoder appends the encoded file to AOut.
void EncodePNG(const TPlatformImage& AImage, TBytes& AOut);
void EncodeJPEG(const TPlatformImage& AImage, TBytes& AOut);
void EncodeGIF(const TPlatformImage& AImage, TBytes& AOut);
void EncodeBMP(const TPlatformImage& AImage, TBytes& AOut);
void EncodeTIFF(const TPlatformImage& AImage, TBytes& AOut);

// An image reduced to a palette: one index per pixel, rows top first.
struct TQuantizedImage {
    std::vector<uint32_t> Palette; // opaque colours 0xFFRRGGBB; the transparent entry is 0
    int TransparentIndex = -1;
    std::vector<uint8_t> Indices;
};

// At most AMaxColors entries (2..256). Pixels whose alpha is below 128 map to one transparent entry. Images with
// few enough distinct colours keep them exactly; others get a median-cut palette over 5-bit-per-channel cells.
TQuantizedImage QuantizeImage(const TPlatformImage& AImage, int AMaxColors);

// Unpremultiplies a colour channel: AValue / (AAlpha / 255), rounded and clamped.
inline uint32_t Unpremultiply(uint32_t AValue, uint32_t AAlpha)
{
    if (AAlpha == 0)
        return 0;
    const uint32_t value = (AValue * 255 + AAlpha / 2) / AAlpha;
    return value > 255 ? 255 : value;
}

} // namespace imagecodec
