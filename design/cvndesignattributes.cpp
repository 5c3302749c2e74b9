// The design grid with its pattern tile, the selection handles with their geometry and hit test, the rubber band,
// and the size limit of the design host's painted surfaces.
#include "design/cvndesignattributes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "design/cvnattributes_info.h"
#include "design/cvndpi.h"
#include "foundation/cvnenvironment.h"

namespace {

using namespace cvnprops;

// Implements the grid, the selection handles and the rubber band as attributes whose setters
// report changes to their element through Changed, plus one process-wide pixel limit for painted
// surfaces. Grid and selection values live in tables addressed by row number, and the accessors in
// the header pass those numbers, so the order of the rows is fixed. Whatever is derived from the
// settings (grid tile, visible handles, pen) is dropped or recomputed before the final change code
// goes out. Changes that alter a painted area also send a code beforehand, while the old values
// can still be read.
constexpr TCVNPropertyInfo GridInfo[] = {
    Color(u"Color", 0xFFA9A9A9, 75, u"Specifies the color of the grid dots"),
    Integer(u"XOffset", 0, 75, u"Specifies the horizontal offset of the grid dots"),
    Integer(u"YOffset", 0, 75, u"Specifies the vertical offset of the grid dots"),
    Integer(u"XStep", 10, 75, u"Specifies the horizontal distance between the grid dots"),
    Integer(u"YStep", 10, 75, u"Specifies the vertical distance between the grid dots"),
    Boolean(u"Visible", false, 75, u"Specifies whether the grid is shown"),
};

// Row numbers in SelectionInfo of the two settings that SetPropertyValue treats specially; they
// must follow when rows are moved or inserted.
constexpr int SelectionModeIndex = 0;
constexpr int SelectionPointSizeIndex = 3;

// PointMouseSize is larger than PointSize by default (10 against 6), so a handle can be grabbed
// slightly outside its painted square.
constexpr TCVNPropertyInfo SelectionInfo[] = {
    Enumeration(u"Mode", dsmNone, dsmMultiSelect + 1, 73, u"Specifies which selection handles are shown"),
    Color(u"PointColor", 0xFF1E90FF, 73, u"Specifies the color of the selection handles"),
    Color(u"InactivePointColor", 0xFF808080, 73, u"Specifies the color of the selection handles while inactive"),
    Integer(u"PointSize", 6, 73, u"Specifies the painted size of the selection handles"),
    Integer(u"PointMouseSize", 10, 73, u"Specifies the size of the selection handles for the mouse"),
};

constexpr int64_t DefaultMaxSurfacePixels = 4096 * 4096;
constexpr int64_t MinSurfacePixelsLimit = 65536;
constexpr int64_t MaxSurfacePixelsLimit = 268435456;
constexpr int32_t MaxSurfaceSide = 32767;
// Zero means that no limit has been determined yet. It cannot clash with a real value, because
// accepted limits start at 65536.
std::atomic<int64_t> GMaxSurfacePixels{0};

// Largest whole number whose square does not exceed AValue, which must not be negative. The
// floating-point root is only an estimate, and the two loops correct it in either direction: 70000
// gives 264, as 264 * 264 = 69696 and 265 * 265 = 70225.
int64_t IntegerSquareRoot(int64_t AValue)
{
    auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(AValue)));
    while (root * root > AValue)
        --root;
    while ((root + 1) * (root + 1) <= AValue)
        ++root;
    return root;
}

bool IsRightPoint(TCVNDesignSelectionPoint APoint)
{
    return APoint == dspTopRight || APoint == dspRight || APoint == dspBottomRight;
}

bool IsLeftPoint(TCVNDesignSelectionPoint APoint)
{
    return APoint == dspTopLeft || APoint == dspLeft || APoint == dspBottomLeft;
}

bool IsBottomPoint(TCVNDesignSelectionPoint APoint)
{
    return APoint == dspBottomLeft || APoint == dspBottom || APoint == dspBottomRight;
}

bool IsTopPoint(TCVNDesignSelectionPoint APoint)
{
    return APoint == dspTopLeft || APoint == dspTop || APoint == dspTopRight;
}

} // namespace

// ---- Design surface limit -------------------------------------------------------------------------------------------

int64_t GetMaxDesignSurfacePixels()
{
    int64_t value = GMaxSurfacePixels.load();
    if (value != 0)
        return value;
    value = ReadEnvironmentInteger("CVN_DESIGN_MAX_SURFACE_PIXELS", DefaultMaxSurfacePixels, MinSurfacePixelsLimit,
                                   MaxSurfacePixelsLimit);
    // Stores the value only if the limit is still zero. When another thread has set or read a
    // limit in the meantime, that one stays, and the second load returns it to this caller too.
    int64_t expected = 0;
    GMaxSurfacePixels.compare_exchange_strong(expected, value);
    return GMaxSurfacePixels.load();
}

void SetMaxDesignSurfacePixels(int64_t AValue)
{
    // A value outside the range is ignored, not clamped, and the previous limit stays in force.
    // This also keeps zero from being stored, which would trigger a new read of the environment.
    if (AValue >= MinSurfacePixelsLimit && AValue <= MaxSurfacePixelsLimit)
        GMaxSurfacePixels.store(AValue);
}

// With the default limit of 16777216 (side 4096), 20000 x 1000 becomes 16777 x 1000: only the
// longer side is cut, to limit / 1000. For 10000 x 8000 that quotient is 2097, less than 4096, so
// the width stops at 4096 and the height is then cut to 4096 as well.
void LimitDesignSurfaceSize(int32_t& AWidth, int32_t& AHeight)
{
    AWidth = std::min(AWidth, MaxSurfaceSide);
    AHeight = std::min(AHeight, MaxSurfaceSide);
    // An empty or negative size has no area to limit and is left as it is; returning here also
    // keeps zero out of the divisions below.
    if (AWidth <= 0 || AHeight <= 0)
        return;
    const int64_t limit = GetMaxDesignSurfacePixels();
    if (int64_t(AWidth) * AHeight <= limit)
        return;
    const int64_t side = IntegerSquareRoot(limit);
    if (AWidth >= AHeight) {
        AWidth = static_cast<int32_t>(std::min<int64_t>(AWidth, std::max(side, limit / AHeight)));
        // Still too large only when the first cut stopped at the square's side, so the other side
        // has to give way too.
        if (int64_t(AWidth) * AHeight > limit)
            AHeight = static_cast<int32_t>(limit / AWidth);
    } else {
        AHeight = static_cast<int32_t>(std::min<int64_t>(AHeight, std::max(side, limit / AWidth)));
        if (int64_t(AWidth) * AHeight > limit)
            AWidth = static_cast<int32_t>(limit / AHeight);
    }
}

// ---- Grid -----------------------------------------------------------------------------------------------------------

TCVNDesignGrid::TCVNDesignGrid(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, GridInfo) {}

const IGPBitmap& TCVNDesignGrid::GetBitmap()
{
    if (FBitmap)
        return FBitmap;
    const int a = ScaleForDPI(XStep());
    const int b = ScaleForDPI(YStep());
    // A zero step would divide by zero in the start positions, and a step that is not positive
    // would keep the loops below from advancing.
    if (a <= 0 || b <= 0)
        return FBitmap;
    const int64_t width = 2 * int64_t(a);
    const int64_t height = 2 * int64_t(b);
    // The sides are tested first, so the product is formed only from values up to 32767. An
    // oversized tile is refused, not shrunk, since a cut tile would no longer repeat the pattern;
    // the empty pointer is returned and the next call tests again.
    if (width > MaxSurfaceSide || height > MaxSurfaceSide || width * height > GetMaxDesignSurfacePixels())
        return FBitmap;
    auto bitmap = std::make_shared<TGPBitmap>(static_cast<int32_t>(width), static_cast<int32_t>(height));
    const int dot = std::max(1, ScaleForDPI(1));
    // Straight ARGB to the premultiplied form of the pixels.
    const TCVNColor color = Color();
    const uint32_t alpha = color >> 24;
    // Adding 127 rounds the division to the nearest value: channel 169 at alpha 128 gives (21632 +
    // 127) / 255 = 85. At alpha 255 the channel is unchanged.
    const auto premultiply = [alpha](uint32_t AChannel) { return (AChannel * alpha + 127) / 255; };
    const uint32_t pixel = (alpha << 24) | (premultiply((color >> 16) & 0xFF) << 16) |
                           (premultiply((color >> 8) & 0xFF) << 8) | premultiply(color & 0xFF);
    const TGPBitmapData data = bitmap->LockBits();
    // Only the offset's remainder within one step matters. Offset 3 with step 10 starts at -3 and
    // puts dots at 7 and 17 of a 20 pixel tile; offset -3 starts at 3 and puts them at 3 and 13.
    const int64_t startX = -(int64_t(ScaleForDPI(XOffset())) % a);
    const int64_t startY = -(int64_t(ScaleForDPI(YOffset())) % b);
    for (int64_t x = startX; x < width; x += a) {
        for (int64_t y = startY; y < height; y += b) {
            // A negative start lies outside the tile, and writing there would address memory
            // before the row or the bitmap.
            if (x < 0 || y < 0)
                continue;
            for (int64_t dy = y; dy < std::min(height, y + dot); ++dy) {
                // Stride counts bytes, so the row address is computed on a byte pointer before it
                // is used as 32-bit pixels.
                auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(data.Scan0) + dy * data.Stride);
                for (int64_t dx = x; dx < std::min(width, x + dot); ++dx)
                    row[dx] = pixel;
            }
        }
    }
    bitmap->UnlockBits();
    // The tile is cached only once it is complete and unlocked, so callers never receive a
    // half-drawn one.
    FBitmap = std::move(bitmap);
    return FBitmap;
}

void TCVNDesignGrid::SetOffsets(int32_t AXOffset, int32_t AYOffset)
{
    if (AXOffset == XOffset() && AYOffset == YOffset())
        return;
    // Rows 1 and 2 are XOffset and YOffset. StoreValue does not pass through Changed, which is why
    // the tile has to be dropped explicitly afterwards.
    StoreValue(1, {AXOffset, String()});
    StoreValue(2, {AYOffset, String()});
    ClearBitmap();
}

// The unnamed parameter is the caller's ANonDefaultOnly; it is disregarded and true is passed on.
void TCVNDesignGrid::SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool, bool AAppliedOnly,
                                bool AIncludeImageData) const
{
    TCVNElementAttribute::SaveToJSON(AWriter, AIncludeApplyProperties, true, AAppliedOnly, AIncludeImageData);
}

void TCVNDesignGrid::Changed(TCVNElementStateChange ACode)
{
    // Cleared before the change is passed on, so a repaint that follows from it builds the tile
    // from the new values.
    ClearBitmap();
    TCVNElementAttribute::Changed(ACode);
}

// ---- Selection handles ----------------------------------------------------------------------------------------------

TCVNDesignSelection::TCVNDesignSelection(TCVNInterfaceElement* AElement)
    : TCVNElementAttribute(AElement, SelectionInfo)
{
    // Virtual calls made while the base is constructed do not reach this class's Changed, so the
    // table is derived here once.
    UpdateVisiblePoints();
}

void TCVNDesignSelection::SetInactive(bool AValue)
{
    if (AValue == FInactive)
        return;
    FInactive = AValue;
    // FInactive is not a row of SelectionInfo, so the code that the table supplies for the other
    // settings has to be sent by hand.
    Changed(73);
}

void TCVNDesignSelection::SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue)
{
    // The handles' painted area changes with the mode and the size: the old area is announced first.
    if (AIndex == SelectionModeIndex || AIndex == SelectionPointSizeIndex) {
        // An invalid mode or an unchanged value returns before anything is announced; otherwise
        // code 71 would go out without a change to follow it.
        const bool valid = AIndex != SelectionModeIndex || (AValue.Ordinal >= dsmNone && AValue.Ordinal <= dsmMultiSelect);
        // A size is compared as the 32-bit number that PointSize() returns, whereas a mode is
        // compared in full.
        const int64_t value = AIndex == SelectionModeIndex ? AValue.Ordinal : static_cast<int32_t>(AValue.Ordinal);
        if (!valid || value == Ordinal(AIndex))
            return;
        // Must precede the base call, which stores the value: while 71 is handled, Mode and
        // PointSize still describe the old area.
        Changed(71);
    }
    TCVNElementAttribute::SetPropertyValue(AIndex, AValue);
}

void TCVNDesignSelection::SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool, bool AAppliedOnly,
                                     bool AIncludeImageData) const
{
    TCVNElementAttribute::SaveToJSON(AWriter, AIncludeApplyProperties, true, AAppliedOnly, AIncludeImageData);
}

void TCVNDesignSelection::Changed(TCVNElementStateChange ACode)
{
    // The table follows the mode before the element hears of the change, so GetPointVisible
    // already answers for the new mode.
    UpdateVisiblePoints();
    TCVNElementAttribute::Changed(ACode);
}

bool TCVNDesignSelection::GetPointVisible(TCVNDesignSelectionPoint APoint) const
{
    // The range test guards the nine-entry array against values beyond the enumeration.
    return APoint <= dspBottomRight && FVisiblePoints[APoint];
}

void TCVNDesignSelection::UpdateVisiblePoints()
{
    // Cleared first, so that going from sizeable to multiple selection leaves no edge handles
    // behind.
    FVisiblePoints.fill(false);
    switch (Mode()) {
    case dsmNone: break;
    case dsmSizeable:
        for (int point = dspTopLeft; point <= dspBottomRight; ++point)
            FVisiblePoints[static_cast<size_t>(point)] = true;
        break;
    case dsmMultiSelect:
        for (const TCVNDesignSelectionPoint point : {dspTopLeft, dspTopRight, dspBottomLeft, dspBottomRight})
            FVisiblePoints[point] = true;
        break;
    }
}

// Sizeable handles straddle the border, others lie inside it. For Left 100, Right 200 and size 6,
// the left handle spans 97 to 103 and the right one 197 to 203; in a multiple selection the
// corners span 100 to 106 and 194 to 200. Using -n + h on the right and bottom mirrors the -h on
// the left and top, also for odd sizes.
TCVNRect TCVNDesignSelection::GetPointBounds(const TCVNRect& ABounds, TCVNDesignSelectionPoint APoint,
                                             bool AMouse) const
{
    const int64_t n = AMouse ? PointMouseSize() : PointSize();
    const int64_t h = DivideRoundedEven(n, 2);
    const bool sizeable = Mode() == dsmSizeable;
    int64_t left = ABounds.Left;
    if (APoint == dspTop || APoint == dspBottom)
        left = ABounds.Left + DivideRoundedEven(ABounds.Width(), 2) - h;
    else if (IsRightPoint(APoint))
        left = sizeable ? ABounds.Right - n + h : ABounds.Right - n;
    else if (IsLeftPoint(APoint))
        left = sizeable ? ABounds.Left - h : ABounds.Left;
    int64_t top = ABounds.Top;
    if (APoint == dspLeft || APoint == dspRight)
        top = ABounds.Top + DivideRoundedEven(ABounds.Height(), 2) - h;
    else if (IsBottomPoint(APoint))
        top = sizeable ? ABounds.Bottom - n + h : ABounds.Bottom - n;
    else if (IsTopPoint(APoint))
        top = sizeable ? ABounds.Top - h : ABounds.Top;
    return {SaturateInt32(left), SaturateInt32(top), SaturateInt32(left + n), SaturateInt32(top + n)};
}

// ABounds must already be scaled, as AScale applies to the handle size alone. With size 6, scale
// 1.25 and X 100 in sizeable mode, z is 7.5, the left edge 96.25 becomes 96 and the width 8.
TGPRectF TCVNDesignSelection::GetPointRect(const TGPRectF& ABounds, TCVNDesignSelectionPoint APoint,
                                           float AScale) const
{
    const float z = static_cast<float>(PointSize()) * AScale;
    const float h = z / 2;
    const bool sizeable = Mode() == dsmSizeable;
    float left = ABounds.X;
    if (APoint == dspTop || APoint == dspBottom)
        left = ABounds.X + ABounds.Width / 2 - h;
    else if (IsRightPoint(APoint))
        left = sizeable ? ABounds.Right() - z + h : ABounds.Right() - z;
    else if (IsLeftPoint(APoint))
        left = sizeable ? ABounds.X - h : ABounds.X;
    float top = ABounds.Y;
    if (APoint == dspLeft || APoint == dspRight)
        top = ABounds.Y + ABounds.Height / 2 - h;
    else if (IsBottomPoint(APoint))
        top = sizeable ? ABounds.Bottom() - z + h : ABounds.Bottom() - z;
    else if (IsTopPoint(APoint))
        top = sizeable ? ABounds.Y - h : ABounds.Y;
    const float size = std::ceil(z);
    return {std::floor(left), std::floor(top), size, size};
}

TCVNRect TCVNDesignSelection::GetBounds() const
{
    const TCVNRect bounds = OwnerElement() ? OwnerElement()->BoundsRect() : TCVNRect{};
    TCVNRect result;
    for (int point = dspTopLeft; point <= dspBottomRight; ++point) {
        const TCVNRect handle = GetPointBounds(bounds, static_cast<TCVNDesignSelectionPoint>(point), false);
        // The first handle starts the union, so the default rectangle never takes part in it.
        result = point == dspTopLeft ? handle : UnionRect(result, handle);
    }
    return result;
}

TCVNDesignSelectionPoint TCVNDesignSelection::PointAt(const TCVNPoint& APoint) const
{
    if (Mode() != dsmSizeable || !OwnerElement())
        return dspNone;
    const TCVNRect bounds = OwnerElement()->BoundsRect();
    // On a small element the handles overlap, and the first in enumeration order wins, so top left
    // comes before all others.
    for (int index = dspTopLeft; index <= dspBottomRight; ++index) {
        const auto point = static_cast<TCVNDesignSelectionPoint>(index);
        if (!GetPointVisible(point))
            continue;
        const TCVNRect handle = GetPointBounds(bounds, point, true);
        // Right and bottom edges are exclusive: a handle of size 10 starting at 95 takes the
        // coordinates 95 to 104.
        if (APoint.X >= handle.Left && APoint.X < handle.Right && APoint.Y >= handle.Top && APoint.Y < handle.Bottom)
            return point;
    }
    return dspNone;
}

TScreenCursor GetSelectionPointCursor(const TCVNDesignSelection* ASelection, TCVNDesignSelectionPoint APoint)
{
    if (!ASelection || ASelection->Mode() != dsmSizeable)
        return ScreenCursorDefault;
    // Opposite handles resize along the same line and therefore share a cursor.
    switch (APoint) {
    case dspTopLeft:
    case dspBottomRight: return ScreenCursorSizeNWSE;
    case dspTop:
    case dspBottom: return ScreenCursorSizeNS;
    case dspTopRight:
    case dspBottomLeft: return ScreenCursorSizeNESW;
    case dspLeft:
    case dspRight: return ScreenCursorSizeWE;
    case dspNone: break;
    }
    return ScreenCursorDefault;
}

// ---- Rubber band ----------------------------------------------------------------------------------------------------

TCVNDesignSelectionRect::TCVNDesignSelectionRect(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, {})
{
}

// For use after a setting has been stored: the pen is dropped first, so drawing in response to the
// code gets a new one. Announcements made before a change call Changed directly and keep the pen.
void TCVNDesignSelectionRect::Change(TCVNElementStateChange ACode)
{
    FPen.reset();
    Changed(ACode);
}

void TCVNDesignSelectionRect::SetRect(const TCVNRect& AValue)
{
    // Sorted before the comparison, so the same area dragged from another corner counts as
    // unchanged. Corners (50, 40) and (10, 20) are stored as 10, 20, 50, 40.
    const TCVNRect rect{std::min(AValue.Left, AValue.Right), std::min(AValue.Top, AValue.Bottom),
                        std::max(AValue.Left, AValue.Right), std::max(AValue.Top, AValue.Bottom)};
    if (rect == FRect)
        return;
    // Sent while FRect still holds the old rectangle, so the area it covered can be repainted.
    Changed(72);
    FRect = rect;
    Change(74);
}

void TCVNDesignSelectionRect::SetColor(TCVNColor AValue)
{
    if (AValue == FColor)
        return;
    FColor = AValue;
    Change(74);
}

void TCVNDesignSelectionRect::SetDashed(bool AValue)
{
    if (AValue == FDashed)
        return;
    FDashed = AValue;
    Change(74);
}

void TCVNDesignSelectionRect::SetWidth(int32_t AValue)
{
    if (AValue == FWidth)
        return;
    // A different pen width changes how far the band's lines reach, so the old extent is announced
    // before FWidth is replaced.
    Changed(72);
    FWidth = AValue;
    Change(74);
}

void TCVNDesignSelectionRect::SetVisible(bool AValue)
{
    if (AValue == FVisible)
        return;
    FVisible = AValue;
    Change(74);
}

const IGPPen& TCVNDesignSelectionRect::Pen(float AScale)
{
    // Only the last scale is cached, so drawing alternately at two scales builds a pen each time.
    // The returned reference is to the member itself and shows an empty pointer after the next
    // change; copy it to keep the pen longer.
    if (!FPen || FPenScale != AScale) {
        FPen = std::make_shared<TGPPen>(FColor, static_cast<float>(FWidth) * AScale);
        FPen->SetDashStyle(FDashed ? DashStyleDash : DashStyleSolid);
        FPenScale = AScale;
    }
    return FPen;
}
