// DPI scaling, the shadow blur, drawing fonts and string formats, and the program's font resources.
#include "design/cvndpi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnos.h"

namespace {

// Provides DPI arithmetic, an in-place blur, drawing fonts and formats, and the registration of
// the program's own fonts. The scaling helpers depend only on their arguments and the screen
// resolution. BlurBitmap locks the pixels and runs BlurLine over rows and then columns. The font
// functions share one handle table under this mutex: InitializeDesignFonts fills it through
// LoadFontResource, which finds the file with GetFontResourceFile, and FinalizeDesignFonts empties
// it.
std::mutex GFontHandlesLock;
// Slots match the entries of CVNFontResources by index; 0 marks a font that is not registered.
std::array<uintptr_t, 4> GFontHandles{};

// One channel (0 blue, 1 green, 2 red, 3 alpha) of a pixel.
inline uint32_t Channel(uint32_t APixel, int AChannel) { return (APixel >> (AChannel * 8)) & 0xFF; }

// One pass of the moving average over a line of ACount pixels, AStep pixels apart, from ALine.
void BlurLine(uint32_t* ALine, int ACount, int AStep, int ARadius, std::vector<uint32_t>& ABuffer)
{
    // The line is copied first because the results overwrite it: the window still needs the
    // original pixels on its left. The caller passes the same buffer for all lines, which saves
    // allocations.
    ABuffer.resize(static_cast<size_t>(ACount));
    for (int i = 0; i < ACount; ++i)
        ABuffer[static_cast<size_t>(i)] = ALine[static_cast<ptrdiff_t>(i) * AStep];
    uint64_t sums[4] = {0, 0, 0, 0};
    int count = 0;
    // Adds a pixel to the window sums or takes it out, and keeps count equal to the number of
    // pixels inside.
    const auto add = [&](int AIndex, int ASign) {
        const uint32_t pixel = ABuffer[static_cast<size_t>(AIndex)];
        for (int c = 0; c < 4; ++c)
            sums[c] = ASign > 0 ? sums[c] + Channel(pixel, c) : sums[c] - Channel(pixel, c);
        count += ASign;
    };
    // Fills the window for the first pixel, which has neighbours on its right only; the bound
    // covers lines shorter than the radius.
    for (int i = 0; i <= std::min(ARadius, ACount - 1); ++i)
        add(i, 1);
    for (int x = 0; x < ACount; ++x) {
        if (x > 0) {
            // Each step drops one pixel and takes in one, so the cost does not grow with the
            // radius. Near the ends the window is cut off and the divisor shrinks with it: values
            // 0, 30, 60 with radius 1 become 15, 30, 45.
            if (x - ARadius - 1 >= 0)
                add(x - ARadius - 1, -1);
            if (x + ARadius < ACount)
                add(x + ARadius, 1);
        }
        uint32_t pixel = 0;
        // The pixel at x is in the window itself, so count is at least 1 here. The division cuts
        // off fractions.
        for (int c = 0; c < 4; ++c)
            pixel |= static_cast<uint32_t>(sums[c] / static_cast<uint64_t>(count)) << (c * 8);
        ALine[static_cast<ptrdiff_t>(x) * AStep] = pixel;
    }
}

// Unlocks the bitmap also when a pass fails.
class TBitsLock {
public:
    explicit TBitsLock(TGPBitmap& ABitmap) : FBitmap(ABitmap), FData(ABitmap.LockBits()) {}
    // A copy would unlock the same bitmap a second time in its destructor.
    TBitsLock(const TBitsLock&) = delete;
    TBitsLock& operator=(const TBitsLock&) = delete;
    ~TBitsLock() { FBitmap.UnlockBits(); }
    const TGPBitmapData& Data() const { return FData; }

private:
    TGPBitmap& FBitmap;
    TGPBitmapData FData;
};

String ResourceDirectory()
{
    // An unset variable and an empty one both mean that the packages' own paths apply.
    const char* folder = std::getenv("CVN_DESIGN_FONT_DIR");
    return folder && *folder ? UTF8ToString(folder) : String();
}

} // namespace

// ---- Scaling --------------------------------------------------------------------------------------------------------

int ScaleForDPI(int AValue)
{
    const int dpi = GetScreenPixelsPerInch();
    if (dpi == 96)
        return AValue;
    // Multiply, then divide rounding halves away from zero, in 64 bits.
    const int64_t product = static_cast<int64_t>(AValue) * dpi;
    // The offset takes the sign of the product because integer division cuts towards zero. At 120
    // dpi, 2 gives (240 + 48) / 96 = 3 and -2 gives -3.
    const int64_t half = product >= 0 ? 48 : -48;
    return static_cast<int>((product + half) / 96);
}

int GetScreenDPIClass()
{
    const int dpi = GetScreenPixelsPerInch();
    if (dpi <= 96)
        return 96;
    if (dpi <= 120)
        return 120;
    if (dpi <= 144)
        return 144;
    return 168;
}

int GetScaledIconSize(int ADPI, int ASize)
{
    if (ADPI == 96)
        return ASize;
    // Rounding to even relies on the default floating-point rounding mode. A 24 pixel icon at 120
    // dpi comes to 30 and is raised to 32.
    const auto size = static_cast<int>(std::nearbyint(static_cast<double>(ASize) * ADPI / 96.0));
    for (const int step : {16, 20, 24, 32, 40}) {
        if (size <= step)
            return step;
    }
    return 48;
}

bool IsPositiveSize(const TGPSizeF& ASize) { return ASize.Width > 0 && ASize.Height > 0; }

// ---- Blur -----------------------------------------------------------------------------------------------------------

void BlurBitmap(TGPBitmap& ABitmap, int ARadius)
{
    TBitsLock lock(ABitmap);
    if (ARadius < 1)
        return;
    // The limit is applied before the box radius is derived, which therefore stays at 77 or less.
    ARadius = std::min(ARadius, 256);
    // The box radius whose three passes come near a Gaussian that falls to 1/255 at ARadius.
    int radius = static_cast<int>(std::nearbyint(ARadius / std::sqrt(-2.0 * std::log(1.0 / 255.0))));
    int passes = 3;
    // The formula divides by about 3.33, so a radius of 1 would round to a box of 0 and blur
    // nothing; it gets a single pass with box radius 1 instead. A radius of 2 already rounds to 1,
    // and 10 gives 3.
    if (ARadius == 1) {
        passes = 1;
        radius = 1;
    }
    const TGPBitmapData& data = lock.Data();
    // The stride is in bytes and may include padding, while BlurLine steps in whole 32-bit pixels.
    const int rowStep = data.Stride / 4;
    std::vector<uint32_t> buffer;
    for (int pass = 0; pass < passes; ++pass) {
        // Averaging the rows and then the columns equals a square box apart from rounding, at far
        // lower cost. The column pass must read the finished rows.
        for (int y = 0; y < data.Height; ++y)
            BlurLine(data.Scan0 + static_cast<ptrdiff_t>(y) * rowStep, data.Width, 1, radius, buffer);
        for (int x = 0; x < data.Width; ++x)
            BlurLine(data.Scan0 + x, data.Height, rowStep, radius, buffer);
    }
}

// ---- Fonts and formats ----------------------------------------------------------------------------------------------

IGPFont CreateDrawingFont(const TCVNFont& AFont, int AEmSize)
{
    // The generic family follows the name, so that a font that is not installed falls back on its kind.
    const String family = AFont.Name() + u"," + AFont.GenericFamilyName();
    return std::make_shared<TGPFont>(family, static_cast<float>(AEmSize), AFont.Style()->StyleBits());
}

IGPStringFormat CreateDrawingStringFormat(TCVNContentAlignment AAlignment, TCVNContentDirection ADirection,
                                          bool AWordWrap)
{
    // The generic format is shared, so the changes are made on a clone.
    IGPStringFormat format = TGPStringFormat::GenericTypographic()->Clone();
    format->SetLineAlignment(StringAlignmentNear);
    int32_t flags = format->FormatFlags();
    if (!AWordWrap)
        flags |= StringFormatFlagsNoWrap;
    // The typographic format comes with the line limit set, which would leave out a last line that
    // fits only in part.
    flags &= ~StringFormatFlagsLineLimit;
    const bool rightToLeft = ADirection == cdRightToLeft;
    if (rightToLeft)
        flags |= StringFormatFlagsDirectionRightToLeft;
    format->SetFormatFlags(flags);
    switch (AAlignment) {
    // Near and far follow the reading direction: in right-to-left text near is the right edge.
    // They are swapped so that caLeft stays on the left of the screen.
    case caLeft: format->SetAlignment(rightToLeft ? StringAlignmentFar : StringAlignmentNear); break;
    case caCenter: format->SetAlignment(StringAlignmentCenter); break;
    case caRight: format->SetAlignment(rightToLeft ? StringAlignmentNear : StringAlignmentFar); break;
    }
    return format;
}

TCVNLayoutConsumption OverflowToConsumption(TCVNLayoutOverflow AOverflow)
{
    switch (AOverflow) {
    case loTop: return lcTop;
    case loLeft: return lcLeft;
    case loRight: return lcRight;
    case loBottom: return lcBottom;
    default: return lcNone;
    }
}

// ---- Font resources -------------------------------------------------------------------------------------------------

const std::array<TCVNFontResource, 4> CVNFontResources = {{
    {u"NAMEFONT", u"CVNTARNWICKFONT", u"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
    {u"NAMEFONT", u"CVNTARNWICKSCFONT", u"/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed.ttf"},
    {u"LOGOFONT", u"CVNLOGOFONT", u"/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"},
    {u"ICONFONT", u"CVNIDEFONT", u"/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf"},
}};

String GetFontResourceFile(std::u16string_view AResName, std::u16string_view AResType)
{
    for (const TCVNFontResource& resource : CVNFontResources) {
        // The comparison ignores case. The parameters come as name, then type, the reverse of the
        // fields in the table.
        if (!SameText(resource.ResName, AResName) || !SameText(resource.ResType, AResType))
            continue;
        const String folder = ResourceDirectory();
        if (folder.empty())
            return String(resource.FileName);
        // Only the file name of the table entry is kept, so the folder must hold the fonts
        // directly and not in subfolders.
        return IncludeTrailingDelimiter(folder, u"/") + ExtractFileName(resource.FileName);
    }
    return String();
}

uintptr_t LoadFontResource(std::u16string_view AResName, std::u16string_view AResType)
{
    const String file = GetFontResourceFile(AResName, AResType);
    // An unknown resource and an absent file raise the same error; for the unknown one the file
    // part of the message is empty.
    if (file.empty() || !FileExists(file))
        throw Exception(FormatMessageParams(u"Resource %s not found: %s", {String(AResName), file}));
    return AddPrivateFontFile(file);
}

void InitializeDesignFonts()
{
    std::lock_guard<std::mutex> lock(GFontHandlesLock);
    // New handles are collected here and published together at the end, so a failure leaves the
    // global table as it was.
    std::array<uintptr_t, 4> handles{};
    try {
        for (size_t i = 0; i < CVNFontResources.size(); ++i) {
            // Fonts already registered keep their handles, so a repeated call loads just the slots
            // that hold 0. That includes a font the system refused earlier, since a 0 handle is
            // not treated as an error.
            if (GFontHandles[i] == 0)
                handles[i] = LoadFontResource(CVNFontResources[i].ResName, CVNFontResources[i].ResType);
            else
                handles[i] = GFontHandles[i];
        }
    } catch (...) {
        for (size_t i = 0; i < handles.size(); ++i) {
            // Handles equal to the published ones belong to an earlier successful call and must
            // survive; the fonts loaded during this attempt are removed.
            if (handles[i] != GFontHandles[i])
                RemovePrivateFont(handles[i]);
        }
        // A failed start-up ends the program as an exit would.
        if (GFontHandles == std::array<uintptr_t, 4>{})
            ReleaseFontSystem();
        throw;
    }
    GFontHandles = handles;
}

void FinalizeDesignFonts()
{
    std::lock_guard<std::mutex> lock(GFontHandlesLock);
    // Clearing each slot lets a later InitializeDesignFonts register the fonts again and keeps a
    // second call from removing old handles twice.
    for (uintptr_t& handle : GFontHandles) {
        RemovePrivateFont(handle);
        handle = 0;
    }
    // The program ends: the font libraries' caches and configuration go as well.
    ReleaseFontSystem();
}

std::array<uintptr_t, 4> GetDesignFontHandles()
{
    // The lock makes the copy a consistent set, not a mix from a registration in progress.
    std::lock_guard<std::mutex> lock(GFontHandlesLock);
    return GFontHandles;
}
