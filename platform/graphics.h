// Our drawing layer: bitmaps, drawing surfaces, paths, brushes, pens, fonts and string formats on cairo (pixels) and
// pango (text), the fonts that a process registers for itself (fontconfig), and the screen resolution setting.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnstring.h"
#include "platform/image.h"

struct _cairo;
struct _cairo_surface;
struct _cairo_pattern;
struct _PangoFontDescription;

// ---- Screen ---------------------------------------------------------------------------------------------------------

// The screen's pixels per inch. A server has no screen, so this is a setting: the environment variable
// CVN_SCREEN_DPI (24 to 960) when it is set, else 96, until SetScreenPixelsPerInch changes it. Any thread.
int GetScreenPixelsPerInch();
// Values outside 24 to 960 are ignored.
void SetScreenPixelsPerInch(int AValue);

// ---- Fonts of the process -------------------------------------------------------------------------------------------

// Registers a TrueType or OpenType font file for this process only (the system's fonts are not changed). Returns a
// handle above 0, or 0 when the file cannot be read as a font. Any thread.
uintptr_t AddPrivateFontFile(std::u16string_view AFileName);
// Removes a font registered by AddPrivateFontFile; 0 and unknown handles are ignored.
void RemovePrivateFont(uintptr_t AHandle);
// At the exit of a program, when no other thread draws or measures text any more: removes the fonts registered
// here, drops the shared font map and, unless text was laid out in this process (whose font objects the text library
// may still be letting go), shuts fontconfig down, so that nothing it kept is left over. A later text or font
// operation starts afresh.
void ReleaseFontSystem();
// The files registered at the moment, in the order of registration.
TStringArray GetPrivateFontFiles();
// The most specific family name and the style of the first face in a font file; false when the file is no font.
bool GetFontFileFace(std::u16string_view AFileName, String& AFamily, String& AStyle);

// ---- Geometry -------------------------------------------------------------------------------------------------------

// ARGB colour with straight (not premultiplied) alpha: alpha in the top byte.
using TGPColor = uint32_t;

struct TGPPointF {
    float X = 0;
    float Y = 0;
};

struct TGPSizeF {
    float Width = 0;
    float Height = 0;
};

struct TGPRectF {
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;

    float Left() const { return X; }
    float Top() const { return Y; }
    float Right() const { return X + Width; }
    float Bottom() const { return Y + Height; }
    bool IsEmptyArea() const { return Width <= 0 || Height <= 0; }
    void Inflate(float ADX, float ADY)
    {
        X -= ADX;
        Y -= ADY;
        Width += 2 * ADX;
        Height += 2 * ADY;
    }
    bool IntersectsWith(const TGPRectF& ARect) const
    {
        return Left() < ARect.Right() && ARect.Left() < Right() && Top() < ARect.Bottom() && ARect.Top() < Bottom();
    }
    // The common part; an empty rectangle (all zero) when there is none.
    static TGPRectF Intersect(const TGPRectF& A, const TGPRectF& B);
};

struct TGPRect {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

// ---- Bitmaps --------------------------------------------------------------------------------------------------------

// The pixels of a locked bitmap: rows of 32-bit premultiplied ARGB values (0xAARRGGBB in native order), top row first.
struct TGPBitmapData {
    uint32_t* Scan0 = nullptr;
    int32_t Stride = 0; // bytes from one row to the next
    int32_t Width = 0;
    int32_t Height = 0;
};

// A bitmap of 32-bit premultiplied ARGB pixels. Sizes are checked against the imaging layer's limits before pixels
// are allocated (EPlatformImageError ImageTooLarge); decoding goes through the imaging layer and raises its errors.
class TGPBitmap {
public:
    // Transparent pixels. A size that is not positive raises InvalidParameter.
    TGPBitmap(int32_t AWidth, int32_t AHeight);
    // A copy of a decoded image (straight alpha converted to premultiplied).
    explicit TGPBitmap(const TPlatformImage& AImage);
    TGPBitmap(const TGPBitmap&) = delete;
    TGPBitmap& operator=(const TGPBitmap&) = delete;
    ~TGPBitmap();

    // Decodes an image of any format the imaging layer reads (its limits apply).
    static std::shared_ptr<TGPBitmap> FromData(const uint8_t* AData, size_t ASize);
    // Reads the stream from its position to its end and decodes it.
    static std::shared_ptr<TGPBitmap> FromStream(TPlatformStream& AStream);
    std::shared_ptr<TGPBitmap> Clone() const;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }

    // Direct access to the pixels; UnlockBits tells the drawing layer that they changed. Keep no surface drawing
    // between the two.
    TGPBitmapData LockBits();
    void UnlockBits();
    // One pixel with straight alpha (0 outside the bitmap), and its write.
    TGPColor GetPixel(int32_t AX, int32_t AY) const;
    void SetPixel(int32_t AX, int32_t AY, TGPColor AColor);

    // The pixels as an image of the imaging layer (straight alpha), and encoded in a file format.
    std::unique_ptr<TPlatformImage> ToImage() const;
    TBytes Encode(TPlatformImageFormat AFormat) const;

    _cairo_surface* Surface() const { return FSurface; }

private:
    void Create(int32_t AWidth, int32_t AHeight);

    _cairo_surface* FSurface = nullptr;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
};
using IGPBitmap = std::shared_ptr<TGPBitmap>;

// ---- Paths ----------------------------------------------------------------------------------------------------------

enum TGPFillMode { FillModeAlternate, FillModeWinding };

// Figures of lines and cubic Bézier curves. Lines and arcs added to an open figure continue it (a line joins the
// last point to the new start); rectangles and ellipses are closed figures of their own. Angles are in degrees,
// clockwise from the positive x axis, measured geometrically (the direction of the point from the centre).
class TGPGraphicsPath {
public:
    explicit TGPGraphicsPath(TGPFillMode AFillMode = FillModeAlternate) : FFillMode(AFillMode) {}

    TGPFillMode FillMode() const { return FFillMode; }
    void SetFillMode(TGPFillMode AValue) { FFillMode = AValue; }
    int PointCount() const { return static_cast<int>(FPoints.size()); }
    bool IsEmpty() const { return FPoints.empty(); }

    void Reset();
    // The next line or curve starts a new figure.
    void StartFigure();
    void CloseFigure();
    void AddLine(TGPPointF AFrom, TGPPointF ATo);
    void AddLine(float AX1, float AY1, float AX2, float AY2) { AddLine({AX1, AY1}, {AX2, AY2}); }
    void AddBezier(TGPPointF AP1, TGPPointF AP2, TGPPointF AP3, TGPPointF AP4);
    // The arc of the ellipse inscribed in ARect from AStartAngle over ASweepAngle (negative: counter-clockwise).
    void AddArc(const TGPRectF& ARect, float AStartAngle, float ASweepAngle);
    void AddRectangle(const TGPRectF& ARect);
    void AddEllipse(const TGPRectF& ARect);
    // Appends the figures of APath; with AConnect its first figure continues the last open figure of this path.
    void AddPath(const TGPGraphicsPath& APath, bool AConnect);
    // Reverses the order of the points (and so of the figures and their segments).
    void Reverse();
    // The smallest rectangle that holds every point (control points included).
    TGPRectF GetBounds() const;
    // Whether the path is one ellipse added by AddEllipse, and its rectangle.
    bool IsEllipse(TGPRectF& ARect) const;

    // Replays the path into a cairo context (drawing layer only).
    void Emit(_cairo* AContext) const;

private:
    // Point types: the first point of a figure, the end of a line, or one of the three points of a Bézier curve;
    // the close flag marks the last point of a closed figure.
    enum : uint8_t { ptStart = 0, ptLine = 1, ptBezier = 3, ptTypeMask = 7, ptClose = 0x80 };
    void AddPoint(TGPPointF APoint, uint8_t AType);
    void ContinueFigure(TGPPointF AStart);

    std::vector<TGPPointF> FPoints;
    std::vector<uint8_t> FTypes;
    TGPFillMode FFillMode;
    bool FNewFigure = true;
    bool FEllipse = false;
    TGPRectF FEllipseRect;
};

// ---- Brushes and pens -----------------------------------------------------------------------------------------------

enum TGPWrapMode { WrapModeTile, WrapModeTileFlipX, WrapModeTileFlipY, WrapModeTileFlipXY, WrapModeClamp };

class TGPBrush {
public:
    TGPBrush() = default;
    TGPBrush(const TGPBrush&) = delete;
    TGPBrush& operator=(const TGPBrush&) = delete;
    virtual ~TGPBrush() = default;
    // A new cairo pattern in the current user space (drawing layer only).
    virtual _cairo_pattern* CreatePattern() const = 0;
};
using IGPBrush = std::shared_ptr<TGPBrush>;

class TGPSolidBrush : public TGPBrush {
public:
    explicit TGPSolidBrush(TGPColor AColor) : FColor(AColor) {}
    TGPColor Color() const { return FColor; }
    void SetColor(TGPColor AValue) { FColor = AValue; }
    _cairo_pattern* CreatePattern() const override;

private:
    TGPColor FColor;
};

// Colours and their positions (0 to 1) along a gradient.
struct TGPColorBlend {
    std::vector<TGPColor> Colors;
    std::vector<float> Positions;
};

// A gradient along a line. Built over a rectangle with an angle, the gradient runs in that direction from the
// rectangle's first corner to its opposite one, so that the first colour touches one corner and the second the
// other; beyond its ends the end colours continue.
class TGPLinearGradientBrush : public TGPBrush {
public:
    TGPLinearGradientBrush(TGPPointF AFrom, TGPPointF ATo, TGPColor AColor1, TGPColor AColor2);
    // AIsAngleScalable is accepted for the callers' sake; the angle is always taken as it is given.
    TGPLinearGradientBrush(const TGPRectF& ARect, TGPColor AColor1, TGPColor AColor2, float AAngle,
                           bool AIsAngleScalable);
    // More than two colours at their positions (the first position 0, the last 1); fewer than two are ignored.
    void SetInterpolationColors(const std::vector<TGPColor>& AColors, const std::vector<float>& APositions);
    TGPPointF StartPoint() const { return FFrom; }
    TGPPointF EndPoint() const { return FTo; }
    _cairo_pattern* CreatePattern() const override;

private:
    TGPPointF FFrom;
    TGPPointF FTo;
    TGPColorBlend FBlend;
};

// A gradient from a centre point out to the outline of an ellipse (a path that is no ellipse is taken as the ellipse
// of its bounds). Interpolation positions run from 0 at the outline to 1 at the centre point; nothing is painted
// outside the outline.
class TGPPathGradientBrush : public TGPBrush {
public:
    explicit TGPPathGradientBrush(const TGPGraphicsPath& APath);
    TGPPointF CenterPoint() const { return FCenter; }
    void SetCenterPoint(TGPPointF AValue) { FCenter = AValue; }
    void SetCenterColor(TGPColor AValue);
    void SetSurroundColor(TGPColor AValue);
    void SetInterpolationColors(const std::vector<TGPColor>& AColors, const std::vector<float>& APositions);
    _cairo_pattern* CreatePattern() const override;

private:
    TGPRectF FEllipse;
    TGPPointF FCenter;
    TGPColorBlend FBlend;
};

// A bitmap repeated over the plane, placed by its own transform: its pixels scaled by the scale factors, its origin
// moved by the translation (which is not scaled). A scaled bitmap is filtered, an unscaled one copied pixel for pixel.
class TGPTextureBrush : public TGPBrush {
public:
    explicit TGPTextureBrush(IGPBitmap ABitmap, TGPWrapMode AWrapMode = WrapModeTile);
    void TranslateTransform(float ADX, float ADY);
    // Factors that are not positive are ignored.
    void ScaleTransform(float ASX, float ASY);
    void ResetTransform();
    _cairo_pattern* CreatePattern() const override;

private:
    IGPBitmap FBitmap;
    TGPWrapMode FWrapMode;
    float FDX = 0;
    float FDY = 0;
    float FSX = 1;
    float FSY = 1;
};

enum TGPDashStyle { DashStyleSolid, DashStyleDash, DashStyleDot, DashStyleDashDot, DashStyleDashDotDot };

// A pen of one colour, centred on the outline, with flat caps and mitred joins; dashes scale with the width.
class TGPPen {
public:
    explicit TGPPen(TGPColor AColor, float AWidth = 1.0f) : FColor(AColor), FWidth(AWidth) {}
    TGPColor Color() const { return FColor; }
    void SetColor(TGPColor AValue) { FColor = AValue; }
    float Width() const { return FWidth; }
    void SetWidth(float AValue) { FWidth = AValue; }
    TGPDashStyle DashStyle() const { return FDashStyle; }
    void SetDashStyle(TGPDashStyle AValue) { FDashStyle = AValue; }

private:
    TGPColor FColor;
    float FWidth;
    TGPDashStyle FDashStyle = DashStyleSolid;
};
using IGPPen = std::shared_ptr<TGPPen>;

// ---- Text -----------------------------------------------------------------------------------------------------------

// Font style bits.
constexpr int32_t FontStyleRegular = 0;
constexpr int32_t FontStyleBold = 1;
constexpr int32_t FontStyleItalic = 2;
constexpr int32_t FontStyleUnderline = 4;
constexpr int32_t FontStyleStrikeout = 8;

// A font: a family (or a comma-separated list of families, tried in order, before the system's fallback), the em
// size in pixels and the style bits.
class TGPFont {
public:
    TGPFont(std::u16string_view AFamily, float AEmSizePixels, int32_t AStyle);
    TGPFont(const TGPFont&) = delete;
    TGPFont& operator=(const TGPFont&) = delete;
    ~TGPFont();

    const String& Family() const { return FFamily; }
    float Size() const { return FSize; }
    int32_t Style() const { return FStyle; }
    // The family that draws the font's letters: the first of Family that is installed, else the fallback.
    String ResolvedFamily() const;
    _PangoFontDescription* Description() const { return FDescription; }

private:
    String FFamily;
    float FSize;
    int32_t FStyle;
    _PangoFontDescription* FDescription = nullptr;
};
using IGPFont = std::shared_ptr<TGPFont>;

enum TGPStringAlignment { StringAlignmentNear, StringAlignmentCenter, StringAlignmentFar };
enum TGPStringTrimming {
    StringTrimmingNone,
    StringTrimmingCharacter,
    StringTrimmingWord,
    StringTrimmingEllipsisCharacter,
    StringTrimmingEllipsisWord,
    StringTrimmingEllipsisPath
};

// String format flags.
constexpr int32_t StringFormatFlagsDirectionRightToLeft = 0x0001;
constexpr int32_t StringFormatFlagsNoFitBlackBox = 0x0004;
// Characters that the font lacks are shown as missing glyphs instead of being taken from other fonts.
constexpr int32_t StringFormatFlagsNoFontFallback = 0x0400;
constexpr int32_t StringFormatFlagsMeasureTrailingSpaces = 0x0800;
constexpr int32_t StringFormatFlagsNoWrap = 0x1000;
constexpr int32_t StringFormatFlagsLineLimit = 0x2000;
constexpr int32_t StringFormatFlagsNoClip = 0x4000;

// How text is laid out in a rectangle. Alignment is horizontal (near is the reading start: left, or right with
// DirectionRightToLeft), LineAlignment vertical. Text wraps at word boundaries unless NoWrap is set or the layout
// width is 0; with LineLimit only whole lines are shown; without NoClip drawing is clipped to the rectangle.
class TGPStringFormat {
public:
    explicit TGPStringFormat(int32_t AFormatFlags = 0) : FFormatFlags(AFormatFlags) {}
    // No flags, character trimming.
    static std::shared_ptr<TGPStringFormat> GenericDefault();
    // Whole lines only, no clipping, no trimming: text measured and drawn as the glyphs are.
    static std::shared_ptr<TGPStringFormat> GenericTypographic();
    std::shared_ptr<TGPStringFormat> Clone() const;

    TGPStringAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TGPStringAlignment AValue) { FAlignment = AValue; }
    TGPStringAlignment LineAlignment() const { return FLineAlignment; }
    void SetLineAlignment(TGPStringAlignment AValue) { FLineAlignment = AValue; }
    int32_t FormatFlags() const { return FFormatFlags; }
    void SetFormatFlags(int32_t AValue) { FFormatFlags = AValue; }
    TGPStringTrimming Trimming() const { return FTrimming; }
    void SetTrimming(TGPStringTrimming AValue) { FTrimming = AValue; }

private:
    int32_t FFormatFlags;
    TGPStringAlignment FAlignment = StringAlignmentNear;
    TGPStringAlignment FLineAlignment = StringAlignmentNear;
    TGPStringTrimming FTrimming = StringTrimmingCharacter;
};
using IGPStringFormat = std::shared_ptr<TGPStringFormat>;

// ---- Drawing surfaces -----------------------------------------------------------------------------------------------

enum TGPSmoothingMode {
    SmoothingModeDefault,
    SmoothingModeHighSpeed,
    SmoothingModeHighQuality,
    SmoothingModeNone,
    SmoothingModeAntiAlias
};
// Default, HighSpeed and None put pixel centres on whole coordinates; Half and HighQuality put them half a pixel in.
enum TGPPixelOffsetMode {
    PixelOffsetModeDefault,
    PixelOffsetModeHighSpeed,
    PixelOffsetModeHighQuality,
    PixelOffsetModeNone,
    PixelOffsetModeHalf
};
enum TGPTextRenderingHint {
    TextRenderingHintSystemDefault,
    TextRenderingHintSingleBitPerPixelGridFit,
    TextRenderingHintSingleBitPerPixel,
    TextRenderingHintAntiAliasGridFit,
    TextRenderingHintAntiAlias,
    TextRenderingHintClearTypeGridFit
};
enum TGPCombineMode { CombineModeReplace, CombineModeIntersect, CombineModeExclude };
using TGPGraphicsState = uint32_t;

// Draws on a bitmap, which it keeps alive. Every drawing operation blends source over destination in premultiplied
// alpha. Save and Restore keep and bring back the clip, the transform and the drawing settings.
class TGPGraphics {
public:
    explicit TGPGraphics(IGPBitmap ABitmap);
    TGPGraphics(const TGPGraphics&) = delete;
    TGPGraphics& operator=(const TGPGraphics&) = delete;
    ~TGPGraphics();

    const IGPBitmap& Bitmap() const { return FBitmap; }

    TGPGraphicsState Save();
    // Restores the state and drops every state saved after it; an unknown state is ignored.
    void Restore(TGPGraphicsState AState);

    TGPSmoothingMode SmoothingMode() const { return FSettings.Smoothing; }
    void SetSmoothingMode(TGPSmoothingMode AValue);
    TGPPixelOffsetMode PixelOffsetMode() const { return FSettings.PixelOffset; }
    void SetPixelOffsetMode(TGPPixelOffsetMode AValue) { FSettings.PixelOffset = AValue; }
    TGPTextRenderingHint TextRenderingHint() const { return FSettings.TextRendering; }
    void SetTextRenderingHint(TGPTextRenderingHint AValue) { FSettings.TextRendering = AValue; }

    void SetClip(const TGPGraphicsPath& APath, TGPCombineMode AMode = CombineModeReplace);
    void SetClip(const TGPRectF& ARect, TGPCombineMode AMode = CombineModeReplace);
    void IntersectClip(const TGPRectF& ARect) { SetClip(ARect, CombineModeIntersect); }
    void ExcludeClip(const TGPRectF& ARect) { SetClip(ARect, CombineModeExclude); }
    void ResetClip();

    void TranslateTransform(float ADX, float ADY);
    void ScaleTransform(float ASX, float ASY);
    void ResetTransform();

    // Sets every pixel (inside the clip) to the colour, without blending.
    void Clear(TGPColor AColor);
    void FillRectangle(const TGPBrush& ABrush, const TGPRectF& ARect);
    void FillRectangle(const TGPBrush& ABrush, const TGPRect& ARect);
    void FillEllipse(const TGPBrush& ABrush, const TGPRectF& ARect);
    void FillPath(const TGPBrush& ABrush, const TGPGraphicsPath& APath);
    void DrawLine(const TGPPen& APen, TGPPointF AFrom, TGPPointF ATo);
    void DrawRectangle(const TGPPen& APen, const TGPRectF& ARect);
    void DrawPath(const TGPPen& APen, const TGPGraphicsPath& APath);
    // The image at its own size with its top-left corner at the point.
    void DrawImage(const TGPBitmap& AImage, float AX, float AY);
    // The image stretched into the rectangle; AOpacity (0 to 1) multiplies every pixel's alpha.
    void DrawImage(const TGPBitmap& AImage, const TGPRectF& ADest, float AOpacity = 1.0f);
    void DrawString(std::u16string_view AText, const TGPFont& AFont, const TGPRectF& ALayoutRect,
                    const TGPStringFormat& AFormat, const TGPBrush& ABrush);
    // The rectangle that the text takes when laid out in ALayoutRect (width or height 0: no limit that way).
    TGPRectF MeasureString(std::u16string_view AText, const TGPFont& AFont, const TGPRectF& ALayoutRect,
                           const TGPStringFormat& AFormat);

private:
    struct TSettings {
        TGPSmoothingMode Smoothing = SmoothingModeDefault;
        TGPPixelOffsetMode PixelOffset = PixelOffsetModeDefault;
        TGPTextRenderingHint TextRendering = TextRenderingHintSystemDefault;
    };
    struct TSavedState {
        TGPGraphicsState Id;
        TSettings Settings;
    };
    void BeginDraw();
    void EndDraw();
    void SetSource(const TGPBrush& ABrush);
    void SetPen(const TGPPen& APen);

    IGPBitmap FBitmap;
    _cairo* FContext = nullptr;
    TSettings FSettings;
    std::vector<TSavedState> FStates;
    TGPGraphicsState FNextState = 1;
};
using IGPGraphics = std::shared_ptr<TGPGraphics>;
