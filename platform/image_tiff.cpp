// TIFF decoding (the first page, through libtiff's RGBA reader) and encoding (8-bit RGB or RGBA, LZW) with libtiff
// over memory. libtiff reports errors by return codes and through a per-file error handler, which keeps the first
// message for our exception and keeps libtiff from printing.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/image_codec.h"

namespace imagecodec {

namespace {

// The memory file that libtiff reads or writes, and the first error it reported.
struct TTIFFMemory {
    const uint8_t* Data = nullptr; // reading
    size_t Size = 0;
    // A non-null Out is what puts the callbacks in write mode; Data and Size are then ignored.
    TBytes* Out = nullptr; // writing
    uint64_t Position = 0;
    bool Failed = false;
    // Stands in for the reason when an operation fails without libtiff having reported a message.
    char Message[256] = "error";
};

// Works in write mode too, taking the bytes from Out, so libtiff can read back what it has already
// written. A request that runs past the end is cut short: with 100 bytes, Position 90 and ASize
// 20, it copies 10 and returns 10.
tmsize_t TIFFMemoryRead(thandle_t AHandle, void* ABuffer, tmsize_t ASize)
{
    auto* memory = static_cast<TTIFFMemory*>(AHandle);
    const size_t size = memory->Out ? memory->Out->size() : memory->Size;
    const uint8_t* data = memory->Out ? memory->Out->data() : memory->Data;
    // This test must come before the subtraction below: the values are unsigned, and a Position
    // past the end would wrap to a huge count.
    if (ASize <= 0 || memory->Position >= size)
        return 0;
    const size_t count = std::min<uint64_t>(static_cast<uint64_t>(ASize), size - memory->Position);
    std::memcpy(ABuffer, data + memory->Position, count);
    memory->Position += count;
    return static_cast<tmsize_t>(count);
}

// Overwrites bytes in place and grows Out only when the write ends past its size. libtiff depends
// on this when it seeks back to patch offsets that it wrote earlier. Returns -1 for failure, and
// so also for any write to a file opened for reading.
tmsize_t TIFFMemoryWrite(thandle_t AHandle, void* ABuffer, tmsize_t ASize)
{
    auto* memory = static_cast<TTIFFMemory*>(AHandle);
    if (!memory->Out || ASize < 0)
        return -1;
    // No exception may pass through libtiff's C frames, so a failed allocation becomes an ordinary
    // write error.
    try {
        const uint64_t end = memory->Position + static_cast<uint64_t>(ASize);
        if (end > memory->Out->size())
            memory->Out->resize(static_cast<size_t>(end));
        std::memcpy(memory->Out->data() + memory->Position, ABuffer, static_cast<size_t>(ASize));
        memory->Position = end;
    } catch (...) {
        return -1;
    }
    return ASize;
}

toff_t TIFFMemorySize(thandle_t AHandle)
{
    auto* memory = static_cast<TTIFFMemory*>(AHandle);
    return memory->Out ? memory->Out->size() : memory->Size;
}

// Returns the new absolute position, or -1 with Position unchanged. Any AWhence other than
// SEEK_CUR and SEEK_END counts from the start.
toff_t TIFFMemorySeek(thandle_t AHandle, toff_t AOffset, int AWhence)
{
    auto* memory = static_cast<TTIFFMemory*>(AHandle);
    uint64_t base = 0;
    if (AWhence == SEEK_CUR)
        base = memory->Position;
    else if (AWhence == SEEK_END)
        base = TIFFMemorySize(AHandle);
    // The sum is unsigned, so an overflow wraps to a value below base, which the test below
    // refuses.
    const uint64_t position = base + AOffset;
    // Reading never goes past the end; writing may, up to a bound (the gap is filled on the next write).
    if (position < base || position > (memory->Out ? uint64_t{1} << 40 : memory->Size))
        return static_cast<toff_t>(-1);
    memory->Position = position;
    return position;
}

// The bytes belong to the caller, so there is nothing to release here.
int TIFFMemoryClose(thandle_t)
{
    return 0;
}

// Zero tells libtiff that the file cannot be mapped, so it goes through the read and seek
// callbacks instead.
int TIFFMemoryMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void TIFFMemoryUnmap(thandle_t, void*, toff_t)
{
}

// Keeps only the first message, since later ones are often just consequences of it. The result 1
// marks the error as handled, so libtiff does not go on to its global handler, which would print
// it.
int TIFFMemoryError(TIFF*, void* AUserData, const char* AModule, const char* AFormat, va_list AArgs)
{
    auto* memory = static_cast<TTIFFMemory*>(AUserData);
    if (!memory->Failed) {
        // Formatted separately because the arguments come as a va_list; both calls cut long text
        // to the size of their buffer.
        char text[200];
        std::vsnprintf(text, sizeof(text), AFormat, AArgs);
        std::snprintf(memory->Message, sizeof(memory->Message), "%s%s%s", AModule ? AModule : "", AModule ? ": " : "",
                      text);
        memory->Failed = true;
    }
    return 1;
}

// Drops warnings without setting Failed, so a file that only causes warnings still decodes.
int TIFFMemoryWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Owns the libtiff handle and its options. Closing can still call the callbacks, so an object of
// this type must be declared after the TTIFFMemory it uses, to be destroyed before it.
struct TTIFFFile {
    TIFFOpenOptions* Options = nullptr;
    TIFF* File = nullptr;
    ~TTIFFFile()
    {
        if (File)
            TIFFClose(File);
        if (Options)
            TIFFOpenOptionsFree(Options);
    }
};

// Returns null when libtiff refuses the file; the reason is then in AMemory.Message and the caller
// raises it. libtiff keeps the address of AMemory both as the file handle and for the error
// handler, so AMemory must neither move nor die before AFile.
TIFF* OpenTIFF(TTIFFFile& AFile, TTIFFMemory& AMemory, const char* AMode)
{
    AFile.Options = TIFFOpenOptionsAlloc();
    if (!AFile.Options)
        throw std::bad_alloc();
    // Bounds each single allocation inside libtiff, so that a damaged tag with a huge count fails
    // instead of exhausting memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(AFile.Options, static_cast<tmsize_t>(GetPlatformImageLimits().MaxDecodedBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(AFile.Options, TIFFMemoryError, &AMemory);
    TIFFOpenOptionsSetWarningHandlerExtR(AFile.Options, TIFFMemoryWarning, &AMemory);
    AFile.File = TIFFClientOpenExt("image", AMode, &AMemory, TIFFMemoryRead, TIFFMemoryWrite, TIFFMemorySeek,
                                   TIFFMemoryClose, TIFFMemorySize, TIFFMemoryMap, TIFFMemoryUnmap, AFile.Options);
    return AFile.File;
}

// Rounds the depth up to the next indexed format: 2 bits give Indexed4bpp, and anything above 4
// gives Indexed8bpp.
TPlatformPixelFormat IndexedFormat(uint16_t ABits)
{
    return ABits == 1 ? TPlatformPixelFormat::Indexed1bpp
                      : ABits <= 4 ? TPlatformPixelFormat::Indexed4bpp : TPlatformPixelFormat::Indexed8bpp;
}

} // namespace

std::unique_ptr<TPlatformImage> DecodeTIFF(const uint8_t* AData, size_t ASize)
{
    TTIFFMemory memory;
    memory.Data = AData;
    memory.Size = ASize;
    TTIFFFile file;
    // The "m" in the mode turns off memory mapping, in line with TIFFMemoryMap.
    TIFF* tif = OpenTIFF(file, memory, "rm");
    if (!tif)
        RaiseCorruptImage(u"TIFF", memory.Message);

    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        RaiseCorruptImage(u"TIFF", "no image size");
    // Comes before the casts to int32_t and before the image is created from these numbers.
    TPlatformImage::CheckSize(width, height);
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Has no defaulted form here: when the tag is absent, the variable keeps the
    // PHOTOMETRIC_MINISWHITE set above.
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    char message[1024] = "";
    // Asks whether the RGBA reader supports this kind of file; if not, libtiff writes the reason
    // into message.
    if (!TIFFRGBAImageOK(tif, message))
        RaiseCorruptImage(u"TIFF", message);

    const bool alpha = extraCount > 0;
    // Only the first extra sample decides between premultiplied and straight alpha.
    const bool associated = alpha && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    const bool deep = bits == 16;
    TPlatformPixelFormat pixelFormat = TPlatformPixelFormat::RGB24bpp;
    uint32_t flags = PlatformImageFlags::ColorSpaceRGB;
    // Chooses the format and colour space that describe the file, not the layout of the decoded
    // pixels, which are 32-bit ARGB in every case. For example, 16-bit RGB with unassociated alpha
    // is recorded as ARGB64bpp, and 8-bit RGB without alpha keeps the initial RGB24bpp.
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        flags = PlatformImageFlags::ColorSpaceGRAY;
        pixelFormat = alpha ? TPlatformPixelFormat::ARGB32bpp
                            : deep ? TPlatformPixelFormat::GrayScale16bpp : IndexedFormat(bits);
        break;
    case PHOTOMETRIC_PALETTE:
        pixelFormat = IndexedFormat(bits);
        break;
    case PHOTOMETRIC_SEPARATED:
        flags = PlatformImageFlags::ColorSpaceCMYK;
        pixelFormat = TPlatformPixelFormat::CMYK32bpp;
        break;
    case PHOTOMETRIC_YCBCR:
        flags = PlatformImageFlags::ColorSpaceYCBCR;
        break;
    default:
        if (alpha)
            pixelFormat = associated ? (deep ? TPlatformPixelFormat::PARGB64bpp : TPlatformPixelFormat::PARGB32bpp)
                                     : (deep ? TPlatformPixelFormat::ARGB64bpp : TPlatformPixelFormat::ARGB32bpp);
        else if (deep)
            pixelFormat = TPlatformPixelFormat::RGB48bpp;
        break;
    }
    if (alpha)
        flags |= PlatformImageFlags::HasAlpha;

    std::unique_ptr<TPlatformImage> image = TPlatformImage::CreateDecoded(
        static_cast<int32_t>(width), static_cast<int32_t>(height), TPlatformImageFormat::TIFF, pixelFormat, flags);
    float resolutionX = 0, resolutionY = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolutionX) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resolutionY) &&
        (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER)) {
        // Converts to dots per inch: 100 per centimetre become 254. Files whose unit is neither
        // inch nor centimetre do not get here, as their numbers give no physical size.
        const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        image->SetFileResolution(resolutionX * factor, resolutionY * factor);
    }

    uint32_t* pixels = image->Pixels();
    // Errors that were reported while the tags were read, but did not stop the decoding, must not
    // count against the pixels. From here on any reported error fails the decoding, even if the
    // call itself returns success.
    memory.Failed = false;
    // Asks for the top row first, where libtiff's plain RGBA call would start at the bottom; the
    // final 1 stops at the first error.
    if (!TIFFReadRGBAImageOriented(tif, width, height, pixels, ORIENTATION_TOPLEFT, 1) || memory.Failed)
        RaiseCorruptImage(u"TIFF", memory.Message);
    // libtiff gives 0xAABBGGRR with premultiplied alpha.
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        const uint32_t a = TIFFGetA(p);
        uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        // Opaque pixels are the same in both forms. Otherwise the colours are scaled back up: a
        // stored red of 64 at alpha 128 means a straight red of about 128.
        if (a != 255) {
            r = Unpremultiply(r, a);
            g = Unpremultiply(g, a);
            b = Unpremultiply(b, a);
        }
        pixels[i] = MakeARGB(a, r, g, b);
    }
    return image;
}

// ---- Encoding ---------------------------------------------------------------------------------------------------

void EncodeTIFF(const TPlatformImage& AImage, TBytes& AOut)
{
    // Collects the file apart from AOut, so that AOut stays unchanged on failure and the TIFF
    // offsets count from zero even if AOut already holds bytes.
    TBytes out;
    TTIFFMemory memory;
    memory.Out = &out;
    auto raise = [&]() {
        throw EPlatformImageError(TPlatformImageStatus::EncoderFailure,
                                  FormatMessageParams(u"The image could not be encoded (TIFF: %s)",
                                                      {UTF8ToString(memory.Message)}));
    };
    {
        // The scope makes the destructor close the file before memory.Failed is tested. The last
        // data and the directory are written on closing, and TIFFClose returns no result, so the
        // error handler is the only sign of a failure there.
        TTIFFFile file;
        TIFF* tif = OpenTIFF(file, memory, "w");
        if (!tif)
            raise();
        const bool alpha = AImage.HasAlpha();
        const uint16_t samples = alpha ? 4 : 3;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(AImage.Width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(AImage.Height()));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Must follow the compression tag: libtiff knows the predictor field only once the LZW
        // codec is set. Storing differences between neighbouring pixels usually makes smooth rows
        // pack better.
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(AImage.HorizontalResolution()));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(AImage.VerticalResolution()));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (alpha) {
            // The pixels are written with straight alpha, as DecodeTIFF leaves them, and the tag
            // has to say so or readers would take the colours as premultiplied.
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // The default strip size is worked out from the width, depth and sample count, so those
        // must be set first.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        // One packed row, used again for each line: 100 pixels with alpha take 400 bytes.
        std::vector<uint8_t> row(static_cast<size_t>(AImage.Width()) * samples);
        for (int32_t y = 0; y < AImage.Height(); ++y) {
            const uint32_t* in = AImage.Row(y);
            uint8_t* p = row.data();
            for (int32_t x = 0; x < AImage.Width(); ++x) {
                *p++ = PixelRed(in[x]);
                *p++ = PixelGreen(in[x]);
                *p++ = PixelBlue(in[x]);
                if (alpha)
                    *p++ = PixelAlpha(in[x]);
            }
            // Rows go out strictly from top to bottom, as LZW strips cannot be written in random
            // order.
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0)
                raise();
        }
    } // closed here: the directory is written
    if (memory.Failed)
        raise();
    AOut.insert(AOut.end(), out.begin(), out.end());
}

} // namespace imagecodec
