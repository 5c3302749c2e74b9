// The drawing layer's text on pango, and the fonts that the process registers for itself with fontconfig.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "platform/graphics.h"

namespace {

// Pango's font maps and layouts are not made for use from several threads at once: every text operation of the
// process takes this lock, and all of them share one font map. Lock order: GFontsLock before GTextLock.
std::recursive_mutex GTextLock;
PangoFontMap* GFontMap = nullptr; // created on first use, kept until ReleaseFontSystem
bool GFontMapUsed = false;         // pango has worked in this process

std::mutex GFontsLock;
std::vector<std::pair<uintptr_t, String>> GPrivateFonts;
uintptr_t GNextFontHandle = 1;

PangoFontMap* FontMap()
{
    if (!GFontMap) {
        GFontMap = pango_cairo_font_map_new();
        GFontMapUsed = true;
    }
    return GFontMap;
}

// Tells the font map that the process's fonts changed, so that the next layout sees them.
void FontsChanged()
{
    std::lock_guard<std::recursive_mutex> lock(GTextLock);
    if (GFontMap && PANGO_IS_FC_FONT_MAP(GFontMap))
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(GFontMap));
}

FcConfig* CurrentConfig()
{
    FcConfig* config = FcConfigGetCurrent();
    // A periodic rescan would load a fresh configuration without the fonts registered here.
    FcConfigSetRescanInterval(config, 0);
    return config;
}

struct TPangoObject {
    gpointer FObject;
    explicit TPangoObject(gpointer AObject) : FObject(AObject) {}
    TPangoObject(const TPangoObject&) = delete;
    TPangoObject& operator=(const TPangoObject&) = delete;
    ~TPangoObject()
    {
        if (FObject)
            g_object_unref(FObject);
    }
};

// The text laid out for a rectangle, with where it lands.
struct TTextLayout {
    PangoLayout* Layout = nullptr;
    double X = 0;             // where the layout's origin goes
    double Y = 0;
    double Width = 0;         // the logical size of the text
    double Height = 0;
    double VisibleHeight = 0; // the height of the lines shown (whole lines only with LineLimit)
    ~TTextLayout()
    {
        if (Layout)
            g_object_unref(Layout);
    }
};

double AlignmentFactor(TGPStringAlignment AAlignment)
{
    return AAlignment == StringAlignmentCenter ? 0.5 : AAlignment == StringAlignmentFar ? 1.0 : 0.0;
}

void BuildLayout(cairo_t* AContext, std::u16string_view AText, const TGPFont& AFont, const TGPRectF& ARect,
                 const TGPStringFormat& AFormat, TGPTextRenderingHint AHint, TTextLayout& AResult)
{
    const int32_t flags = AFormat.FormatFlags();
    const bool rightToLeft = (flags & StringFormatFlagsDirectionRightToLeft) != 0;
    PangoContext* context = pango_font_map_create_context(FontMap());
    TPangoObject contextOwner(context);
    if (AContext)
        pango_cairo_update_context(AContext, context);
    // Unhinted metrics keep measures independent of where the text lands.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    const bool singleBit =
        AHint == TextRenderingHintSingleBitPerPixel || AHint == TextRenderingHintSingleBitPerPixelGridFit;
    cairo_font_options_set_antialias(options, singleBit ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_base_dir(context, rightToLeft ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);

    PangoLayout* layout = pango_layout_new(context);
    AResult.Layout = layout;
    pango_layout_set_auto_dir(layout, FALSE);
    const std::string text = StringToUTF8(AText);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_font_description(layout, AFont.Description());
    const bool noFallback = (flags & StringFormatFlagsNoFontFallback) != 0;
    if ((AFont.Style() & (FontStyleUnderline | FontStyleStrikeout)) != 0 || noFallback) {
        PangoAttrList* attributes = pango_attr_list_new();
        if (AFont.Style() & FontStyleUnderline)
            pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (AFont.Style() & FontStyleStrikeout)
            pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
        if (noFallback)
            pango_attr_list_insert(attributes, pango_attr_fallback_new(FALSE));
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }

    // Near is the reading start: the right edge for right-to-left text.
    TGPStringAlignment alignment = AFormat.Alignment();
    if (rightToLeft && alignment != StringAlignmentCenter)
        alignment = alignment == StringAlignmentNear ? StringAlignmentFar : StringAlignmentNear;
    pango_layout_set_alignment(layout, alignment == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                       : alignment == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                          : PANGO_ALIGN_LEFT);
    const bool wrap = (flags & StringFormatFlagsNoWrap) == 0 && ARect.Width > 0;
    if (wrap) {
        pango_layout_set_width(layout, static_cast<int>(std::lround(ARect.Width * PANGO_SCALE)));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
        pango_layout_set_width(layout, -1);
    }
    const TGPStringTrimming trimming = AFormat.Trimming();
    if (ARect.Width > 0 && (flags & StringFormatFlagsNoWrap) != 0 &&
        (trimming == StringTrimmingEllipsisCharacter || trimming == StringTrimmingEllipsisWord ||
         trimming == StringTrimmingEllipsisPath)) {
        pango_layout_set_width(layout, static_cast<int>(std::lround(ARect.Width * PANGO_SCALE)));
        pango_layout_set_ellipsize(layout, trimming == StringTrimmingEllipsisPath ? PANGO_ELLIPSIZE_MIDDLE
                                                                                   : PANGO_ELLIPSIZE_END);
    }

    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    AResult.Width = static_cast<double>(logical.width) / PANGO_SCALE;
    AResult.Height = static_cast<double>(logical.height) / PANGO_SCALE;
    AResult.VisibleHeight = AResult.Height;
    if ((flags & StringFormatFlagsLineLimit) != 0 && ARect.Height > 0 && AResult.Height > ARect.Height) {
        // Only the lines that fit whole.
        double bottom = 0;
        PangoLayoutIter* iterator = pango_layout_get_iter(layout);
        do {
            PangoRectangle line;
            pango_layout_iter_get_line_extents(iterator, nullptr, &line);
            const double lineBottom = static_cast<double>(line.y + line.height) / PANGO_SCALE;
            if (lineBottom > ARect.Height + 0.01)
                break;
            bottom = lineBottom;
        } while (pango_layout_iter_next_line(iterator));
        pango_layout_iter_free(iterator);
        AResult.VisibleHeight = bottom;
    }

    // A wrapped layout aligns its lines within the width itself; otherwise the block is placed by hand (a width of
    // 0 aligns around the rectangle's left edge).
    const double logicalX = static_cast<double>(logical.x) / PANGO_SCALE;
    AResult.X = ARect.X;
    if (!wrap && pango_layout_get_width(layout) < 0)
        AResult.X = ARect.X - logicalX + (ARect.Width - AResult.Width) * AlignmentFactor(alignment);
    AResult.Y = ARect.Y;
    if (ARect.Height > 0 || AFormat.LineAlignment() != StringAlignmentNear)
        AResult.Y = ARect.Y + (ARect.Height - AResult.VisibleHeight) * AlignmentFactor(AFormat.LineAlignment());
}

} // namespace

// ---- Fonts of the process -------------------------------------------------------------------------------------------

bool GetFontFileFace(std::u16string_view AFileName, String& AFamily, String& AStyle)
{
    const std::string file = StringToUTF8(AFileName);
    int count = 0;
    FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
    if (!pattern)
        return false;
    // A face may carry several family names, from the typographic family to the most specific; the last one names
    // this cut alone ("DejaVu Serif Condensed" rather than "DejaVu Serif").
    FcChar8* value = nullptr;
    AFamily.clear();
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        AFamily = UTF8ToString(reinterpret_cast<const char*>(value));
    AStyle = FcPatternGetString(pattern, FC_STYLE, 0, &value) == FcResultMatch
                 ? UTF8ToString(reinterpret_cast<const char*>(value))
                 : String();
    FcPatternDestroy(pattern);
    return true;
}

uintptr_t AddPrivateFontFile(std::u16string_view AFileName)
{
    String family, style;
    if (!GetFontFileFace(AFileName, family, style))
        return 0;
    const std::string file = StringToUTF8(AFileName);
    uintptr_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(GFontsLock);
        if (!FcConfigAppFontAddFile(CurrentConfig(), reinterpret_cast<const FcChar8*>(file.c_str())))
            return 0;
        handle = GNextFontHandle++;
        GPrivateFonts.emplace_back(handle, String(AFileName));
        FontsChanged();
    }
    return handle;
}

void RemovePrivateFont(uintptr_t AHandle)
{
    std::lock_guard<std::mutex> lock(GFontsLock);
    const auto found = std::find_if(GPrivateFonts.begin(), GPrivateFonts.end(),
                                    [AHandle](const auto& AEntry) { return AEntry.first == AHandle; });
    if (AHandle == 0 || found == GPrivateFonts.end())
        return;
    GPrivateFonts.erase(found);
    // Fontconfig removes the application's fonts only all at once: the others are registered again.
    FcConfig* config = CurrentConfig();
    FcConfigAppFontClear(config);
    for (const auto& entry : GPrivateFonts)
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(StringToUTF8(entry.second).c_str()));
    FontsChanged();
}

void ReleaseFontSystem()
{
    std::lock_guard<std::mutex> fontsLock(GFontsLock);
    std::lock_guard<std::recursive_mutex> textLock(GTextLock);
    if (GFontMap) {
        if (PANGO_IS_FC_FONT_MAP(GFontMap))
            pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(GFontMap));
        g_object_unref(GFontMap);
        GFontMap = nullptr;
    }
    GPrivateFonts.clear();
    // Once pango has worked, its font map may still free fontconfig objects later (its sorting runs on a thread of
    // its own), and fontconfig must not be shut down under them: then the libraries keep their caches to the end.
    if (GFontMapUsed)
        return;
    cairo_debug_reset_static_data();
    FcFini();
}

TStringArray GetPrivateFontFiles()
{
    std::lock_guard<std::mutex> lock(GFontsLock);
    TStringArray files;
    for (const auto& entry : GPrivateFonts)
        files.push_back(entry.second);
    return files;
}

// ---- Fonts ----------------------------------------------------------------------------------------------------------

TGPFont::TGPFont(std::u16string_view AFamily, float AEmSizePixels, int32_t AStyle)
    : FFamily(AFamily), FSize(AEmSizePixels > 0 ? AEmSizePixels : 1.0f), FStyle(AStyle)
{
    FDescription = pango_font_description_new();
    pango_font_description_set_family(FDescription, StringToUTF8(FFamily).c_str());
    pango_font_description_set_absolute_size(FDescription, FSize * PANGO_SCALE);
    pango_font_description_set_weight(FDescription, (AStyle & FontStyleBold) ? PANGO_WEIGHT_BOLD
                                                                              : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(FDescription, (AStyle & FontStyleItalic) ? PANGO_STYLE_ITALIC
                                                                               : PANGO_STYLE_NORMAL);
}

TGPFont::~TGPFont() { pango_font_description_free(FDescription); }

String TGPFont::ResolvedFamily() const
{
    std::lock_guard<std::recursive_mutex> lock(GTextLock);
    PangoContext* context = pango_font_map_create_context(FontMap());
    TPangoObject contextOwner(context);
    PangoFont* font = pango_font_map_load_font(FontMap(), context, FDescription);
    if (!font)
        return String();
    TPangoObject fontOwner(font);
    PangoFontDescription* description = pango_font_describe(font);
    const char* family = pango_font_description_get_family(description);
    String result = family ? UTF8ToString(family) : String();
    pango_font_description_free(description);
    return result;
}

// ---- Text on drawing surfaces ---------------------------------------------------------------------------------------

void TGPGraphics::DrawString(std::u16string_view AText, const TGPFont& AFont, const TGPRectF& ALayoutRect,
                             const TGPStringFormat& AFormat, const TGPBrush& ABrush)
{
    if (AText.empty())
        return;
    std::lock_guard<std::recursive_mutex> lock(GTextLock);
    cairo_save(FContext);
    BeginDraw();
    TTextLayout text;
    BuildLayout(FContext, AText, AFont, ALayoutRect, AFormat, FSettings.TextRendering, text);
    const int32_t flags = AFormat.FormatFlags();
    if ((flags & StringFormatFlagsNoClip) == 0) {
        cairo_rectangle(FContext, ALayoutRect.X, ALayoutRect.Y, ALayoutRect.Width > 0 ? ALayoutRect.Width : 1e6,
                        ALayoutRect.Height > 0 ? ALayoutRect.Height : 1e6);
        cairo_clip(FContext);
    }
    if (text.VisibleHeight < text.Height) {
        // Lines that do not fit whole are not shown.
        double x1, y1, x2, y2;
        cairo_clip_extents(FContext, &x1, &y1, &x2, &y2);
        cairo_rectangle(FContext, x1, text.Y, x2 - x1, text.VisibleHeight);
        cairo_clip(FContext);
    }
    SetSource(ABrush);
    cairo_move_to(FContext, text.X, text.Y);
    pango_cairo_show_layout(FContext, text.Layout);
    cairo_restore(FContext);
}

TGPRectF TGPGraphics::MeasureString(std::u16string_view AText, const TGPFont& AFont, const TGPRectF& ALayoutRect,
                                    const TGPStringFormat& AFormat)
{
    if (AText.empty())
        return {ALayoutRect.X, ALayoutRect.Y, 0, 0};
    std::lock_guard<std::recursive_mutex> lock(GTextLock);
    cairo_save(FContext);
    BeginDraw();
    TTextLayout text;
    BuildLayout(FContext, AText, AFont, ALayoutRect, AFormat, FSettings.TextRendering, text);
    cairo_restore(FContext);
    float width = static_cast<float>(text.Width);
    if (ALayoutRect.Width > 0 && (AFormat.FormatFlags() & StringFormatFlagsNoWrap) == 0)
        width = std::min(width, ALayoutRect.Width);
    return {ALayoutRect.X, ALayoutRect.Y, width, static_cast<float>(text.VisibleHeight)};
}
