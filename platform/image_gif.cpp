// GIF decoding (the first frame on its logical screen) and encoding (one frame with a quantized palette) with giflib.
// giflib reports errors by return codes, so ordinary C++ objects are safe here.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/image_codec.h"

namespace imagecodec {

namespace {

// Decodes the first frame of a GIF held in memory into a 32-bit image, and encodes an image as a
// GIF appended to a byte vector. DecodeGIF gives giflib a cursor over the caller's bytes, walks
// the records up to the first image descriptor, remembers the transparent index met on the way,
// and maps the frame's indices through a palette into the image rows. EncodeGIF quantizes the
// image, then writes screen, optional transparency extension, descriptor and lines in the order
// the format demands. Small owner structs close the giflib handles, so an exception thrown between
// these steps still releases them.
struct TGIFInput {
    const uint8_t* Data;
    size_t Size;
    size_t Offset;
};

int GIFRead(GifFileType* AFile, GifByteType* ABuffer, int ALength)
{
    auto* input = static_cast<TGIFInput*>(AFile->UserData);
    if (ALength <= 0)
        return 0;
    // Offset stays at or below Size, so the subtraction cannot wrap. Near the end fewer bytes are
    // returned than asked for, which giflib treats as a failed read: with 10 bytes left, a request
    // for 13 returns 10.
    const size_t count = std::min(static_cast<size_t>(ALength), input->Size - input->Offset);
    std::memcpy(ABuffer, input->Data + input->Offset, count);
    input->Offset += count;
    return static_cast<int>(count);
}

struct TGIFReader {
    GifFileType* File = nullptr;
    ~TGIFReader()
    {
        // File is null when opening failed. The result of closing is dropped, because a destructor
        // must not throw.
        if (File) {
            int error = 0;
            DGifCloseFile(File, &error);
        }
    }
};

[[noreturn]] void RaiseGIFError(int AError)
{
    // giflib returns null for codes it has no text for.
    const char* text = GifErrorString(AError);
    RaiseCorruptImage(u"GIF", text ? text : "error");
}

} // namespace

std::unique_ptr<TPlatformImage> DecodeGIF(const uint8_t* AData, size_t ASize)
{
    // Declared before the reader so that it outlives the handle, which keeps a pointer to it.
    TGIFInput input{AData, ASize, 0};
    TGIFReader reader;
    int error = 0;
    reader.File = DGifOpen(&input, GIFRead, &error);
    if (!reader.File)
        RaiseGIFError(error);
    GifFileType* gif = reader.File;

    // A graphics control extension comes before the image it applies to, so the index is collected
    // during the walk; a later extension replaces the value of an earlier one.
    int transparentIndex = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR)
            RaiseGIFError(gif->Error);
        if (record == TERMINATE_RECORD_TYPE)
            RaiseCorruptImage(u"GIF", "no image in the file");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif, &code, &extension) == GIF_ERROR)
                RaiseGIFError(gif->Error);
            // The first byte is the length of the sub-block and the data follows it; a graphics
            // control block has exactly 4 data bytes.
            if (code == GRAPHICS_EXT_FUNC_CODE && extension && extension[0] == 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK)
                    transparentIndex = control.TransparentColor;
            }
            // The remaining sub-blocks are consumed even for ignored extensions, otherwise the
            // next record type would be read from the middle of this one. The pointer becomes null
            // at the terminator.
            while (extension) {
                if (DGifGetExtensionNext(gif, &extension) == GIF_ERROR)
                    RaiseGIFError(gif->Error);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            RaiseGIFError(gif->Error);
        break;
    }

    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
        RaiseCorruptImage(u"GIF", "invalid image descriptor");
    // A frame's own colour table takes precedence over the one of the screen.
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colors || colors->ColorCount <= 0 || !colors->Colors)
        RaiseCorruptImage(u"GIF", "no colour table");
    // The image covers the logical screen, or the frame where the screen is too small for it.
    const int64_t width = std::max<int64_t>(gif->SWidth, int64_t{frame.Left} + frame.Width);
    // The sum is done in 64 bits. On a screen 100 high, a frame at Top 90 with Height 20 gives
    // 110.
    const int64_t height = std::max<int64_t>(gif->SHeight, int64_t{frame.Top} + frame.Height);
    const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width == width && frame.Height == height;
    uint32_t flags = PlatformImageFlags::ColorSpaceRGB;
    if (transparentIndex != NO_TRANSPARENT_COLOR || !covers)
        flags |= PlatformImageFlags::HasAlpha;
    TPlatformImage::CheckSize(width, height);
    std::unique_ptr<TPlatformImage> image = TPlatformImage::CreateDecoded(
        static_cast<int32_t>(width), static_cast<int32_t>(height), TPlatformImageFormat::GIF,
        TPlatformPixelFormat::Indexed8bpp, flags);

    // Indices are bytes, so 256 entries cover whatever a line can contain; those past the file's
    // table become opaque black.
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) {
        if (i < colors->ColorCount) {
            const GifColorType& c = colors->Colors[i];
            palette[i] = MakeARGB(255, c.Red, c.Green, c.Blue);
        } else
            palette[i] = MakeARGB(255, 0, 0, 0);
    }
    // Applied last, so that it also holds for an index past the colour table.
    if (transparentIndex >= 0 && transparentIndex < 256)
        palette[transparentIndex] = 0;

    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    // giflib delivers lines in file order. ARow is the line's place within the frame, and Top and
    // Left move it to its place on the screen.
    auto readRow = [&](int ARow) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR)
            RaiseGIFError(gif->Error);
        uint32_t* out = image->Row(frame.Top + ARow) + frame.Left;
        for (int x = 0; x < frame.Width; ++x)
            out[x] = palette[line[static_cast<size_t>(x)]];
    };
    if (frame.Interlace) {
        // Interlaced lines come in four passes. For a height of 10 the rows are 0, 8, then 4, then
        // 2, 6, then 1, 3, 5, 7, 9.
        static const int offsets[4] = {0, 4, 2, 1};
        static const int steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int row = offsets[pass]; row < frame.Height; row += steps[pass])
                readRow(row);
    } else
        for (int row = 0; row < frame.Height; ++row)
            readRow(row);
    return image;
}

// ---- Encoding -------------------------------------------------------------------------------------------------------

namespace {

int GIFWrite(GifFileType* AFile, const GifByteType* AData, int ALength)
{
    auto* out = static_cast<TBytes*>(AFile->UserData);
    // An exception must not travel through giflib's C code; returning 0 makes the library report a
    // failed write instead.
    try {
        out->insert(out->end(), AData, AData + ALength);
    } catch (...) {
        return 0;
    }
    return ALength;
}

struct TGIFWriter {
    GifFileType* File = nullptr;
    ColorMapObject* Map = nullptr;
    ~TGIFWriter()
    {
        if (File) {
            int error = 0;
            EGifCloseFile(File, &error);
        }
        if (Map)
            GifFreeMapObject(Map);
    }
};

[[noreturn]] void RaiseGIFEncodeError(int AError)
{
    const char* text = GifErrorString(AError);
    throw EPlatformImageError(TPlatformImageStatus::EncoderFailure,
                              FormatMessageParams(u"The image could not be encoded (GIF: %s)",
                                                  {UTF8ToString(text ? text : "error")}));
}

} // namespace

void EncodeGIF(const TPlatformImage& AImage, TBytes& AOut)
{
    if (AImage.Width() > 65535 || AImage.Height() > 65535)
        throw EPlatformImageError(TPlatformImageStatus::EncoderFailure,
                                  u"The image could not be encoded (GIF: at most 65535 pixels a side)");
    const TQuantizedImage quantized = QuantizeImage(AImage, 256);
    // A GIF colour table has a power of two entries, at least 2: 5 colours need 3 bits and 8
    // entries, the last 3 of them black.
    int bits = 1;
    while ((size_t{1} << bits) < quantized.Palette.size())
        ++bits;
    const int mapSize = 1 << bits;
    std::vector<GifColorType> colors(static_cast<size_t>(mapSize), GifColorType{0, 0, 0});
    for (size_t i = 0; i < quantized.Palette.size(); ++i)
        colors[i] = GifColorType{PixelRed(quantized.Palette[i]), PixelGreen(quantized.Palette[i]),
                                 PixelBlue(quantized.Palette[i])};

    // Must outlive the writer, since closing the file still writes to it.
    TBytes out;
    TGIFWriter writer;
    writer.Map = GifMakeMapObject(mapSize, colors.data());
    if (!writer.Map)
        throw std::bad_alloc();
    int error = 0;
    writer.File = EGifOpen(&out, GIFWrite, &error);
    if (!writer.File)
        RaiseGIFEncodeError(error);
    GifFileType* gif = writer.File;
    // Has to be set before the screen descriptor, which writes the version; the graphics control
    // extension belongs to GIF89a.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, AImage.Width(), AImage.Height(), bits, 0, writer.Map) == GIF_ERROR)
        RaiseGIFEncodeError(gif->Error);
    if (quantized.TransparentIndex >= 0) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.UserInputFlag = false;
        control.DelayTime = 0;
        control.TransparentColor = quantized.TransparentIndex;
        GifByteType extension[4];
        const size_t length = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR)
            RaiseGIFEncodeError(gif->Error);
    }
    if (EGifPutImageDesc(gif, 0, 0, AImage.Width(), AImage.Height(), false, nullptr) == GIF_ERROR)
        RaiseGIFEncodeError(gif->Error);
    for (int32_t y = 0; y < AImage.Height(); ++y) {
        // The offset is computed in size_t because 65535 x 65535 does not fit in 32-bit signed
        // arithmetic.
        auto* row = const_cast<GifPixelType*>(quantized.Indices.data() + static_cast<size_t>(y) * AImage.Width());
        if (EGifPutLine(gif, row, AImage.Width()) == GIF_ERROR)
            RaiseGIFEncodeError(gif->Error);
    }
    // Cleared first so that the destructor does not close the handle again if the explicit close
    // fails.
    writer.File = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR)
        RaiseGIFEncodeError(error);
    // Appended only after a successful close, so a giflib error leaves AOut unchanged.
    AOut.insert(AOut.end(), out.begin(), out.end());
}

} // namespace imagecodec
