// JPEG decoding and encoding with libjpeg-turbo.
//
// libjpeg reports errors through its error manager, whose exit routine here longjmps back to the function that
// called into the library. Those functions work on plain state structs only: no object with a destructor lives in a
// frame that a longjmp can leave. A premature end of the data, which libjpeg would only warn about (and fill with
// grey), is an error here, and a scan limit stops progressive files built to take endless time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <new>

#include "platform/image_codec.h"

namespace imagecodec {

namespace {

// Progressive files may have this many scans; legitimate ones have a few dozen at most.
constexpr int MaxScans = 500;

struct TJPEGErrorManager {
    jpeg_error_mgr Pub;
    jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JPEGErrorExit(j_common_ptr AInfo)
{
    auto* error = reinterpret_cast<TJPEGErrorManager*>(AInfo->err);
    (*AInfo->err->format_message)(AInfo, error->Message);
    std::longjmp(error->Jump, 1);
}

void JPEGEmitMessage(j_common_ptr AInfo, int ALevel)
{
    if (ALevel == -1 && AInfo->err->msg_code == JWRN_JPEG_EOF)
        JPEGErrorExit(AInfo);
    if (ALevel == -1)
        ++AInfo->err->num_warnings;
}

void JPEGProgress(j_common_ptr AInfo)
{
    if (AInfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(AInfo)->input_scan_number > MaxScans) {
        auto* error = reinterpret_cast<TJPEGErrorManager*>(AInfo->err);
        std::snprintf(error->Message, sizeof(error->Message), "more than %d scans", MaxScans);
        std::longjmp(error->Jump, 1);
    }
}

void InitErrorManager(TJPEGErrorManager* AError)
{
    jpeg_std_error(&AError->Pub);
    AError->Pub.error_exit = JPEGErrorExit;
    AError->Pub.emit_message = JPEGEmitMessage;
    std::strcpy(AError->Message, "error");
}

struct TJPEGReadState {
    jpeg_decompress_struct Info;
    TJPEGErrorManager Error;
    jpeg_progress_mgr Progress;
    bool Created;
    bool CMYK;
};

bool JPEGReadHeader(TJPEGReadState* AState, const uint8_t* AData, size_t ASize, long AMaxMemory)
{
    AState->Info.err = &AState->Error.Pub;
    if (setjmp(AState->Error.Jump))
        return false;
    jpeg_create_decompress(&AState->Info);
    AState->Created = true;
    AState->Info.mem->max_memory_to_use = AMaxMemory;
    AState->Progress.progress_monitor = JPEGProgress;
    AState->Info.progress = &AState->Progress;
    jpeg_mem_src(&AState->Info, AData, static_cast<unsigned long>(ASize));
    jpeg_read_header(&AState->Info, TRUE);
    return true;
}

// Decodes into APixels: 4 bytes a pixel, BGRA, or CMYK for CMYK and YCCK files.
bool JPEGReadPixels(TJPEGReadState* AState, uint8_t* APixels)
{
    if (setjmp(AState->Error.Jump))
        return false;
    j_decompress_ptr info = &AState->Info;
    AState->CMYK = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = AState->CMYK ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(info);
    if (info->output_width != info->image_width || info->output_height != info->image_height ||
        info->output_components != 4)
        ERREXIT(info, JERR_CONVERSION_NOTIMPL);
    const size_t stride = static_cast<size_t>(info->output_width) * 4;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = APixels + info->output_scanline * stride;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

struct TJPEGReadStructs {
    TJPEGReadState State{};
    ~TJPEGReadStructs()
    {
        if (State.Created)
            jpeg_destroy_decompress(&State.Info);
    }
};

} // namespace

std::unique_ptr<TPlatformImage> DecodeJPEG(const uint8_t* AData, size_t ASize, bool)
{
    TJPEGReadStructs structs;
    TJPEGReadState& state = structs.State;
    InitErrorManager(&state.Error);
    const TPlatformImageLimits limits = GetPlatformImageLimits();
    if (!JPEGReadHeader(&state, AData, ASize, static_cast<long>(limits.MaxDecodedBytes)))
        RaiseCorruptImage(u"JPEG", state.Error.Message);

    const jpeg_decompress_struct& info = state.Info;
    TPlatformPixelFormat pixelFormat = TPlatformPixelFormat::RGB24bpp;
    uint32_t flags = PlatformImageFlags::ColorSpaceYCBCR;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        pixelFormat = TPlatformPixelFormat::Indexed8bpp;
        flags = PlatformImageFlags::ColorSpaceGRAY;
        break;
    case JCS_RGB:
        flags = PlatformImageFlags::ColorSpaceRGB;
        break;
    case JCS_CMYK:
        pixelFormat = TPlatformPixelFormat::CMYK32bpp;
        flags = PlatformImageFlags::ColorSpaceCMYK;
        break;
    case JCS_YCCK:
        pixelFormat = TPlatformPixelFormat::CMYK32bpp;
        flags = PlatformImageFlags::ColorSpaceYCCK;
        break;
    default:
        break;
    }
    // Files in several scans (progressive ones in particular) are decoded through a buffer of all their DCT
    // coefficients, 128 bytes a block; with the pixels it must stay within the limit.
    if (info.progressive_mode || info.comps_in_scan < info.num_components) {
        uint64_t blocks = 0;
        for (int i = 0; i < info.num_components; ++i)
            blocks += uint64_t{info.comp_info[i].width_in_blocks} * info.comp_info[i].height_in_blocks;
        const uint64_t needed = uint64_t{info.image_width} * info.image_height * 4 + blocks * sizeof(JBLOCK);
        if (needed > static_cast<uint64_t>(limits.MaxDecodedBytes))
            throw EPlatformImageError(
                TPlatformImageStatus::ImageTooLarge,
                FormatMessageParams(u"The image is too large (%s x %s pixels need %s bytes to decode; at most %s are "
                                    u"allowed)",
                                    {IntToStr(info.image_width), IntToStr(info.image_height),
                                     IntToStr(static_cast<int64_t>(needed)), IntToStr(limits.MaxDecodedBytes)}));
    }
    // Size checked here, before the pixels are allocated (libjpeg allocates its own buffers when decoding starts).
    std::unique_ptr<TPlatformImage> image = TPlatformImage::CreateDecoded(
        static_cast<int32_t>(info.image_width), static_cast<int32_t>(info.image_height), TPlatformImageFormat::JPEG,
        pixelFormat, flags);
    if (info.saw_JFIF_marker && (info.density_unit == 1 || info.density_unit == 2)) {
        const double factor = info.density_unit == 2 ? 2.54 : 1.0;
        image->SetFileResolution(info.X_density * factor, info.Y_density * factor);
    }
    uint8_t* pixels = reinterpret_cast<uint8_t*>(image->Pixels());
    if (!JPEGReadPixels(&state, pixels)) {
        // With no backing store, libjpeg's only answer to a memory limit is this error: the whole-image buffers of a
        // progressive file would exceed what decoding may allocate.
        if (state.Error.Pub.msg_code == JERR_NO_BACKING_STORE)
            throw EPlatformImageError(
                TPlatformImageStatus::ImageTooLarge,
                FormatMessageParams(u"The image is too large (%s x %s pixels need more than %s bytes to decode)",
                                    {IntToStr(image->Width()), IntToStr(image->Height()),
                                     IntToStr(limits.MaxDecodedBytes)}));
        RaiseCorruptImage(u"JPEG", state.Error.Message);
    }

    if (state.CMYK) {
        // Adobe's files store the inks inverted; others as they are.
        const bool inverted = info.saw_Adobe_marker;
        const size_t count = static_cast<size_t>(image->Width()) * static_cast<size_t>(image->Height());
        uint32_t* out = image->Pixels();
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = pixels + i * 4;
            uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            out[i] = MakeARGB(255, (c * k + 127) / 255, (m * k + 127) / 255, (y * k + 127) / 255);
        }
    }
    return image;
}

// ---- Encoding -------------------------------------------------------------------------------------------------------

namespace {

struct TJPEGWriteState {
    jpeg_compress_struct Info;
    TJPEGErrorManager Error;
    unsigned char* Buffer;
    unsigned long Size;
    bool Created;
};

bool JPEGWriteImage(TJPEGWriteState* AState, const TPlatformImage* AImage)
{
    AState->Info.err = &AState->Error.Pub;
    if (setjmp(AState->Error.Jump))
        return false;
    jpeg_create_compress(&AState->Info);
    AState->Created = true;
    j_compress_ptr info = &AState->Info;
    jpeg_mem_dest(info, &AState->Buffer, &AState->Size);
    info->image_width = static_cast<JDIMENSION>(AImage->Width());
    info->image_height = static_cast<JDIMENSION>(AImage->Height());
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRX; // the alpha byte is skipped
    jpeg_set_defaults(info);
    info->write_JFIF_header = TRUE;
    info->density_unit = 1;
    auto density = [](double AValue) -> UINT16 {
        const double value = AValue + 0.5;
        return static_cast<UINT16>(value < 1 ? 1 : value > 65535 ? 65535 : value);
    };
    info->X_density = density(AImage->HorizontalResolution());
    info->Y_density = density(AImage->VerticalResolution());
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        // libjpeg takes rows as mutable, but only reads them.
        const uint32_t* pixels = AImage->Row(static_cast<int32_t>(info->next_scanline));
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(pixels));
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

struct TJPEGWriteStructs {
    TJPEGWriteState State{};
    ~TJPEGWriteStructs()
    {
        if (State.Created)
            jpeg_destroy_compress(&State.Info);
        std::free(State.Buffer);
    }
};

} // namespace

void EncodeJPEG(const TPlatformImage& AImage, TBytes& AOut)
{
    TJPEGWriteStructs structs;
    TJPEGWriteState& state = structs.State;
    InitErrorManager(&state.Error);
    if (!JPEGWriteImage(&state, &AImage))
        throw EPlatformImageError(TPlatformImageStatus::EncoderFailure,
                                  FormatMessageParams(u"The image could not be encoded (JPEG: %s)",
                                                      {UTF8ToString(state.Error.Message)}));
    AOut.insert(AOut.end(), state.Buffer, state.Buffer + state.Size);
}

} // namespace imagecodec
