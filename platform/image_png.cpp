// PNG decoding and encoding with libpng.
//
// libpng reports errors by longjmp to the setjmp of its caller. Every function here that calls into libpng and
// arms setjmp works on a plain state struct only: no object with a destructor lives in a frame that a longjmp can
// leave. Buffers with destructors are owned by the callers of those functions, whose frames a longjmp never leaves.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/image_codec.h"

namespace imagecodec {

namespace {

// Decodes PNG data into 32-bit BGRA pixels and encodes such pixels as 8-bit RGB or RGBA. Decoding
// takes two steps that share one state struct: PNGReadHeader fills in the header fields, DecodePNG
// allocates the image from them, and PNGReadPixels then sets the transformations and fills the
// buffer. The order matters, because the second step relies on the fields and the buffer size of
// the first. Errors raised inside either step are copied into the state's message and come back as
// a false result, which the outer function turns into an exception. Encoding follows the same
// pattern with a state of its own.
struct TPNGReadState {
    png_structp Png;
    png_infop Info;
    const uint8_t* Data;
    size_t Size;
    size_t Offset;
    char Message[200];
    // What the header says.
    png_uint_32 Width;
    png_uint_32 Height;
    int BitDepth;
    int ColorType;
    bool HasTransparency;
    bool HasGamma;
    bool HasSRGB;
    double FileGamma;
    bool HasPhysicalSize;
    png_uint_32 ResolutionX;
    png_uint_32 ResolutionY;
    int ResolutionUnit;
};

void PNGError(png_structp APng, png_const_charp AMessage)
{
    auto* state = static_cast<TPNGReadState*>(png_get_error_ptr(APng));
    // strncpy writes no terminator when the text fills the buffer, so one is set by hand; longer
    // messages are cut to 199 characters.
    std::strncpy(state->Message, AMessage ? AMessage : "error", sizeof(state->Message) - 1);
    state->Message[sizeof(state->Message) - 1] = '\0';
    // libpng requires that its error handler does not return. The jump lands in the setjmp armed
    // last, so that function must still be running.
    png_longjmp(APng, 1);
}

void PNGWarning(png_structp, png_const_charp)
{
}

void PNGRead(png_structp APng, png_bytep AData, size_t ALength)
{
    auto* state = static_cast<TPNGReadState*>(png_get_io_ptr(APng));
    // Offset stays at or below Size, so the difference cannot wrap, while adding ALength to Offset
    // could. libpng expects the full length or an error, so there are no short reads.
    if (ALength > state->Size - state->Offset)
        png_error(APng, "unexpected end of file");
    std::memcpy(AData, state->Data + state->Offset, ALength);
    state->Offset += ALength;
}

// Reads the chunks up to the image data. False on failure, with the message in the state.
bool PNGReadHeader(TPNGReadState* AState)
{
    // Armed anew in each step, since the jump target set by a function that has returned is no
    // longer valid.
    if (setjmp(png_jmpbuf(AState->Png)))
        return false;
    png_read_info(AState->Png, AState->Info);
    int interlace = 0;
    png_get_IHDR(AState->Png, AState->Info, &AState->Width, &AState->Height, &AState->BitDepth, &AState->ColorType,
                 &interlace, nullptr, nullptr);
    AState->HasTransparency = png_get_valid(AState->Png, AState->Info, PNG_INFO_tRNS) != 0;
    AState->HasSRGB = png_get_valid(AState->Png, AState->Info, PNG_INFO_sRGB) != 0;
    AState->HasGamma = png_get_gAMA(AState->Png, AState->Info, &AState->FileGamma) != 0;
    AState->HasPhysicalSize = png_get_pHYs(AState->Png, AState->Info, &AState->ResolutionX, &AState->ResolutionY,
                                           &AState->ResolutionUnit) != 0;
    return true;
}

// Decodes the pixels into APixels (Width x Height 32-bit BGRA values) and reads the rest of the file.
bool PNGReadPixels(TPNGReadState* AState, uint8_t* APixels, bool AApplyGamma)
{
    if (setjmp(png_jmpbuf(AState->Png)))
        return false;
    png_structp png = AState->Png;
    // The transformations bring each colour type to 4 bytes a pixel: palettes and small grey
    // samples are expanded, tRNS becomes an alpha channel, and 16-bit samples are cut to their
    // high byte, so 0x80FF becomes 0x80.
    if (AState->ColorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (AState->ColorType == PNG_COLOR_TYPE_GRAY && AState->BitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (AState->HasTransparency)
        png_set_tRNS_to_alpha(png);
    if (AState->BitDepth == 16)
        png_set_strip_16(png);
    if (AState->ColorType == PNG_COLOR_TYPE_GRAY || AState->ColorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // An sRGB chunk overrides gAMA, so the file's gamma is used only without one, and only when
    // the caller asked for it.
    if (AApplyGamma && AState->HasGamma && !AState->HasSRGB && AState->FileGamma > 0)
        png_set_gamma(png, PNG_DEFAULT_sRGB, AState->FileGamma);
    png_set_bgr(png);
    // Adds an opaque fourth byte to images that still have no alpha; an existing alpha channel is
    // kept.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Gives 7 passes for an interlaced file and 1 otherwise. It must be called before the row
    // layout is updated below.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, AState->Info);
    // The caller's buffer has exactly 4 bytes a pixel, so any other layout is refused before a row
    // is written.
    if (png_get_rowbytes(png, AState->Info) != static_cast<size_t>(AState->Width) * 4)
        png_error(png, "unexpected row layout");
    const size_t stride = static_cast<size_t>(AState->Width) * 4;
    // Later passes fill in pixels between those of earlier ones, so each pass has to be given the
    // same rows again.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < AState->Height; ++y)
            png_read_row(png, APixels + y * stride, nullptr);
    // Reads on to the end chunk, so a file cut off after its pixels still fails.
    png_read_end(png, nullptr);
    return true;
}

struct TPNGReadStructs {
    TPNGReadState State{};
    // Runs in the frame of DecodePNG, which no longjmp leaves. The state starts zeroed, so Png and
    // Info are null until they are created.
    ~TPNGReadStructs()
    {
        if (State.Png)
            png_destroy_read_struct(&State.Png, State.Info ? &State.Info : nullptr, nullptr);
    }
};

// Reports how the file stores its pixels, not the layout in memory, which is 32-bit in all cases.
// There is no 2-bit format, so 2-bit files count as Indexed4bpp; 16-bit grey without transparency
// counts as RGB48bpp.
TPlatformPixelFormat PNGPixelFormat(int AColorType, int ABitDepth, bool AHasTransparency)
{
    switch (AColorType) {
    case PNG_COLOR_TYPE_PALETTE:
        return ABitDepth == 1 ? TPlatformPixelFormat::Indexed1bpp
                              : ABitDepth <= 4 ? TPlatformPixelFormat::Indexed4bpp : TPlatformPixelFormat::Indexed8bpp;
    case PNG_COLOR_TYPE_GRAY:
        if (AHasTransparency)
            return ABitDepth == 16 ? TPlatformPixelFormat::ARGB64bpp : TPlatformPixelFormat::ARGB32bpp;
        if (ABitDepth == 16)
            return TPlatformPixelFormat::RGB48bpp;
        return ABitDepth == 1 ? TPlatformPixelFormat::Indexed1bpp
                              : ABitDepth <= 4 ? TPlatformPixelFormat::Indexed4bpp : TPlatformPixelFormat::Indexed8bpp;
    case PNG_COLOR_TYPE_RGB:
        if (AHasTransparency)
            return ABitDepth == 16 ? TPlatformPixelFormat::ARGB64bpp : TPlatformPixelFormat::ARGB32bpp;
        return ABitDepth == 16 ? TPlatformPixelFormat::RGB48bpp : TPlatformPixelFormat::RGB24bpp;
    default: // gray + alpha, RGB + alpha
        return ABitDepth == 16 ? TPlatformPixelFormat::ARGB64bpp : TPlatformPixelFormat::ARGB32bpp;
    }
}

} // namespace

std::unique_ptr<TPlatformImage> DecodePNG(const uint8_t* AData, size_t ASize, bool AUseEmbeddedColorManagement)
{
    TPNGReadStructs structs;
    TPNGReadState& state = structs.State;
    state.Data = AData;
    state.Size = ASize;
    state.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PNGError, PNGWarning);
    if (!state.Png)
        throw std::bad_alloc();
    state.Info = png_create_info_struct(state.Png);
    if (!state.Info)
        throw std::bad_alloc();
    const TPlatformImageLimits limits = GetPlatformImageLimits();
    png_set_user_limits(state.Png, static_cast<png_uint_32>(limits.MaxDimension),
                        static_cast<png_uint_32>(limits.MaxDimension));
    // Caps the memory a single chunk may claim at 8 MiB.
    png_set_chunk_malloc_max(state.Png, 8 * 1024 * 1024);
    png_set_read_fn(state.Png, &state, PNGRead);

    // The size is checked against our limits first, so that an image beyond them is refused as too large rather
    // than by libpng's own limit as invalid.
    if (ASize >= 24 && std::memcmp(AData + 12, "IHDR", 4) == 0) {
        // The 8-byte signature, the 4-byte chunk length and the 4-byte type come first, so the
        // width is at 16 to 19 and the height at 20 to 23; hence the minimum of 24 bytes.
        const uint8_t* ihdr = AData + 16;
        // Big-endian. The top byte is widened first because shifting it by 24 could overflow an
        // int. Bytes 0, 0, 4, 176 give 1200.
        const int64_t width = (int64_t{ihdr[0]} << 24) | (ihdr[1] << 16) | (ihdr[2] << 8) | ihdr[3];
        const int64_t height = (int64_t{ihdr[4]} << 24) | (ihdr[5] << 16) | (ihdr[6] << 8) | ihdr[7];
        // Zero sizes are left for libpng to reject as invalid.
        if (width > 0 && height > 0)
            TPlatformImage::CheckSize(width, height);
    }
    if (!PNGReadHeader(&state))
        RaiseCorruptImage(u"PNG", state.Message);

    uint32_t flags = PlatformImageFlags::ColorSpaceRGB;
    if (state.ColorType == PNG_COLOR_TYPE_GRAY || state.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        flags = PlatformImageFlags::ColorSpaceGRAY;
    // Alpha comes either from a channel of its own or from a tRNS chunk.
    if ((state.ColorType & PNG_COLOR_MASK_ALPHA) != 0 || state.HasTransparency)
        flags |= PlatformImageFlags::HasAlpha;
    // Size checked here, before the pixels are allocated.
    std::unique_ptr<TPlatformImage> image = TPlatformImage::CreateDecoded(
        static_cast<int32_t>(state.Width), static_cast<int32_t>(state.Height), TPlatformImageFormat::PNG,
        PNGPixelFormat(state.ColorType, state.BitDepth, state.HasTransparency), flags);
    if (state.HasPhysicalSize && state.ResolutionUnit == PNG_RESOLUTION_METER && state.ResolutionX > 0 &&
        state.ResolutionY > 0) {
        // Converts pixels per metre to pixels per inch: 3780 gives 96.012.
        image->SetFileResolution(state.ResolutionX * 0.0254, state.ResolutionY * 0.0254);
    }
    if (!PNGReadPixels(&state, reinterpret_cast<uint8_t*>(image->Pixels()), AUseEmbeddedColorManagement))
        RaiseCorruptImage(u"PNG", state.Message);
    return image;
}

// ---- Encoding -------------------------------------------------------------------------------------------------------

namespace {

// Out is a pointer to the caller's vector, so this struct has no destructor that a longjmp could
// skip.
struct TPNGWriteState {
    png_structp Png;
    png_infop Info;
    TBytes* Out;
    char Message[200];
};

void PNGWriteError(png_structp APng, png_const_charp AMessage)
{
    auto* state = static_cast<TPNGWriteState*>(png_get_error_ptr(APng));
    std::strncpy(state->Message, AMessage ? AMessage : "error", sizeof(state->Message) - 1);
    state->Message[sizeof(state->Message) - 1] = '\0';
    png_longjmp(APng, 1);
}

void PNGWrite(png_structp APng, png_bytep AData, size_t ALength)
{
    auto* state = static_cast<TPNGWriteState*>(png_get_io_ptr(APng));
    // The error is raised after the handler has ended, because a longjmp out of a catch block
    // would skip the cleanup of the exception.
    bool written = true;
    try {
        state->Out->insert(state->Out->end(), AData, AData + ALength);
    } catch (...) {
        written = false;
    }
    if (!written)
        png_error(APng, "out of memory");
}

// Nothing is buffered here, but without a flush function libpng would fall back to its own, which
// expects a C file.
void PNGFlush(png_structp)
{
}

bool PNGWriteImage(TPNGWriteState* AState, const TPlatformImage* AImage, bool AAlpha)
{
    if (setjmp(png_jmpbuf(AState->Png)))
        return false;
    png_structp png = AState->Png;
    png_set_write_fn(png, AState, PNGWrite, PNGFlush);
    png_set_IHDR(png, AState->Info, static_cast<png_uint_32>(AImage->Width()),
                 static_cast<png_uint_32>(AImage->Height()), 8,
                 AAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Pixels per inch to pixels per metre, rounded: 96 / 0.0254 + 0.5 is about 3780.03 and is
    // stored as 3780.
    png_set_pHYs(png, AState->Info, static_cast<png_uint_32>(AImage->HorizontalResolution() / 0.0254 + 0.5),
                 static_cast<png_uint_32>(AImage->VerticalResolution() / 0.0254 + 0.5), PNG_RESOLUTION_METER);
    png_write_info(png, AState->Info);
    png_set_bgr(png);
    // The rows keep 4 bytes a pixel in memory; with the filler set, libpng drops the fourth when
    // writing RGB.
    if (!AAlpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int32_t y = 0; y < AImage->Height(); ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(AImage->Row(y)));
    png_write_end(png, AState->Info);
    return true;
}

struct TPNGWriteStructs {
    TPNGWriteState State{};
    ~TPNGWriteStructs()
    {
        if (State.Png)
            png_destroy_write_struct(&State.Png, State.Info ? &State.Info : nullptr);
    }
};

} // namespace

void EncodePNG(const TPlatformImage& AImage, TBytes& AOut)
{
    TPNGWriteStructs structs;
    TPNGWriteState& state = structs.State;
    state.Out = &AOut;
    state.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PNGWriteError, PNGWarning);
    if (!state.Png)
        throw std::bad_alloc();
    state.Info = png_create_info_struct(state.Png);
    if (!state.Info)
        throw std::bad_alloc();
    // An image without the alpha flag is written as RGB, whatever its alpha bytes contain.
    if (!PNGWriteImage(&state, &AImage, AImage.HasAlpha()))
        throw EPlatformImageError(TPlatformImageStatus::EncoderFailure,
                                  FormatMessageParams(u"The image could not be encoded (PNG: %s)",
                                                      {UTF8ToString(state.Message)}));
}

} // namespace imagecodec
