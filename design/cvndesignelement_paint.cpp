// Painting of the visual design element in the manner of a browser box: its own surface (background fill and image,
// inner shadow, design grid, text and border, all with rounded corners), the surface of its outer shadow, and the
// composition of both, the rubber band and the selection handles onto the designer's surface.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "design/cvndesigner.h"
#include "design/cvndesignelement.h"
#include "design/cvndpi.h"

namespace {

// Corners in the order in which a box outline passes them.
enum TCorner { cnTopLeft, cnTopRight, cnBottomRight, cnBottomLeft };
// The values index the Sides table in SidePath and the side array in PaintBorder. Their clockwise
// order matters, because the end point of one side is where the next side starts.
enum TSide { sdTop, sdRight, sdBottom, sdLeft };

using TRadii = std::array<TGPSizeF, 4>; // horizontal and vertical radius per corner, by TCorner

// The bounding box of the whole ellipse of which the corner uses one quarter, hence twice the
// radii. It touches the two edges that meet in the corner: in a box 100 wide at X 0, a top right
// radius of 10 gives an ellipse from X 80 to 100.
TGPRectF CornerEllipse(const TGPRectF& ARect, const TRadii& ARadii, TCorner ACorner)
{
    const float w = 2 * ARadii[ACorner].Width;
    const float h = 2 * ARadii[ACorner].Height;
    switch (ACorner) {
    case cnTopLeft: return {ARect.X, ARect.Y, w, h};
    case cnTopRight: return {ARect.Right() - w, ARect.Y, w, h};
    case cnBottomRight: return {ARect.Right() - w, ARect.Bottom() - h, w, h};
    case cnBottomLeft: return {ARect.X, ARect.Bottom() - h, w, h};
    }
    return {};
}

// A corner with just one radius above 0 stays square, since an ellipse without width or height has
// no arc. The joined outline then reaches the corner by a straight connecting line.
bool HasArc(const TRadii& ARadii, TCorner ACorner) { return ARadii[ACorner].Width > 0 && ARadii[ACorner].Height > 0; }

// One side of a rounded box: the outer half of its first corner's arc (45 degrees), the straight edge, and the half
// arc of its second corner; an arc only where both radii of the corner are above 0.
TGPGraphicsPath SidePath(const TGPRectF& R, const TRadii& ARadii, TSide ASide)
{
    struct TSideInfo {
        TCorner First;
        float FirstStart;
        TCorner Second;
        float SecondStart;
    };
    // Indexed by TSide. Angles run clockwise from the positive X axis, so the top left corner
    // covers 180 to 270 degrees: the left side takes 180 to 225 and the top side 225 to 270.
    // Neighbouring sides therefore meet in the middle of the arc, which is where two border
    // colours change over.
    static constexpr TSideInfo Sides[] = {{cnTopLeft, 225, cnTopRight, 270},
                                          {cnTopRight, 315, cnBottomRight, 0},
                                          {cnBottomRight, 45, cnBottomLeft, 90},
                                          {cnBottomLeft, 135, cnTopLeft, 180}};
    const TSideInfo& side = Sides[ASide];
    const auto rx = [&ARadii](TCorner ACorner) { return ARadii[ACorner].Width; };
    const auto ry = [&ARadii](TCorner ACorner) { return ARadii[ACorner].Height; };
    TGPPointF from, to;
    // The straight edge runs clockwise, from the end of the first corner's arc to the start of the
    // second's. With radii of 0 these are the box's corners themselves.
    switch (ASide) {
    case sdTop:
        from = {R.X + rx(cnTopLeft), R.Y};
        to = {R.Right() - rx(cnTopRight), R.Y};
        break;
    case sdRight:
        from = {R.Right(), R.Y + ry(cnTopRight)};
        to = {R.Right(), R.Bottom() - ry(cnBottomRight)};
        break;
    case sdBottom:
        from = {R.Right() - rx(cnBottomRight), R.Bottom()};
        to = {R.X + rx(cnBottomLeft), R.Bottom()};
        break;
    case sdLeft:
        from = {R.X, R.Bottom() - ry(cnBottomLeft)};
        to = {R.X, R.Y + ry(cnTopLeft)};
        break;
    }
    TGPGraphicsPath path;
    if (HasArc(ARadii, side.First))
        path.AddArc(CornerEllipse(R, ARadii, side.First), side.FirstStart, 45);
    path.AddLine(from, to);
    if (HasArc(ARadii, side.Second))
        path.AddArc(CornerEllipse(R, ARadii, side.Second), side.SecondStart, 45);
    return path;
}

// The four sides joined, top, right, bottom, left (alternate fill mode).
TGPGraphicsPath RoundedBox(const TGPRectF& ARect, const TRadii& ARadii)
{
    TGPGraphicsPath path;
    // Connecting the sides keeps them one figure; as separate figures they would each be filled as
    // a piece of their own instead of enclosing the box.
    for (const TSide side : {sdTop, sdRight, sdBottom, sdLeft})
        path.AddPath(SidePath(ARect, ARadii, side), true);
    path.CloseFigure();
    return path;
}

TGPRectF OffsetRectF(const TGPRectF& ARect, float ADX, float ADY)
{
    return {ARect.X + ADX, ARect.Y + ADY, ARect.Width, ARect.Height};
}

// A new surface of the element's kind: premultiplied ARGB, half pixel offset, anti-aliased shapes and text.
IGPGraphics CreateSurfaceGraphics(const IGPBitmap& ABitmap)
{
    auto graphics = std::make_shared<TGPGraphics>(ABitmap);
    graphics->SetPixelOffsetMode(PixelOffsetModeHalf);
    graphics->SetSmoothingMode(SmoothingModeAntiAlias);
    graphics->SetTextRenderingHint(TextRenderingHintAntiAlias);
    return graphics;
}

// A surface size in whole pixels, within the design surface limit; false when nothing is to be painted.
bool SurfaceSize(float AWidth, float AHeight, int32_t& AIntWidth, int32_t& AIntHeight)
{
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones.
    if (!(AWidth > 0) || !(AHeight > 0))
        return false;
    // Rounds up so that a partly covered last pixel still has room: 100.2 becomes 101. The cap is
    // applied in double, before the cast, because converting a float beyond the int32_t range is
    // undefined.
    const auto side = [](float AValue) {
        return static_cast<int32_t>(std::min(std::ceil(static_cast<double>(AValue)), double(INT32_MAX)));
    };
    AIntWidth = side(AWidth);
    AIntHeight = side(AHeight);
    LimitDesignSurfaceSize(AIntWidth, AIntHeight);
    return AIntWidth > 0 && AIntHeight > 0;
}

// Restores a saved drawing state also when painting fails.
class TSavedState {
public:
    // The clip and the pixel offset mode belong to the saved state, so a painting method can
    // change both after creating this object and leave by any return.
    explicit TSavedState(TGPGraphics& AGraphics) : FGraphics(AGraphics), FState(AGraphics.Save()) {}
    // A copy would restore the same saved state a second time.
    TSavedState(const TSavedState&) = delete;
    TSavedState& operator=(const TSavedState&) = delete;
    ~TSavedState() { FGraphics.Restore(FState); }

private:
    // Held by reference: the graphics must outlive this object, so it must not be reset or
    // replaced within the scope.
    TGPGraphics& FGraphics;
    TGPGraphicsState FState;
};

} // namespace

// The boxes of the element in scaled element-local coordinates (the border box at 0, 0) with their corner radii.
struct TCVNVisualDesignElement::TBoxes {
    // The factor already applied to the boxes and radii below; lengths taken directly from the
    // element's properties still have to be multiplied by it.
    float Scale = 1;
    TGPRectF Border;
    TGPRectF Padding;
    TGPRectF Client;
    // The three sets follow the three boxes: unadjusted for the border box, reduced by the border
    // for the padding box, and reduced by border and padding for the client box.
    TRadii OuterRadii{};
    TRadii InnerRadii{};
    TRadii ClientRadii{};
};

// Example at scale 1.5: an element of 100 x 40 with a border of 2 on each side gets a border box
// of 150 x 60 and a padding box at 3, 3 of 144 x 54. Differences are formed in 64 bits before
// scaling, so extreme property values do not overflow. Borders wider than the element give a
// negative padding size, which is not corrected here.
TCVNVisualDesignElement::TBoxes TCVNVisualDesignElement::GetBoxes(float AScale) const
{
    TBoxes boxes;
    boxes.Scale = AScale;
    const auto s = [AScale](int64_t AValue) { return static_cast<float>(AValue) * AScale; };
    const int64_t width = FBoundsRect.Width();
    const int64_t height = FBoundsRect.Height();
    const int64_t left = FBorder->Left()->Offset();
    const int64_t top = FBorder->Top()->Offset();
    const int64_t right = FBorder->Right()->Offset();
    const int64_t bottom = FBorder->Bottom()->Offset();
    boxes.Border = {0, 0, s(width), s(height)};
    boxes.Padding = {s(left), s(top), s(width - left - right), s(height - top - bottom)};
    // Client and bounds rectangles share the parent's coordinates; subtracting the bounds' origin
    // makes the client box local to the element's surface.
    boxes.Client = {s(int64_t(FClientRect.Left) - FBoundsRect.Left), s(int64_t(FClientRect.Top) - FBoundsRect.Top),
                    s(FClientRect.Width()), s(FClientRect.Height())};

    const int64_t padLeft = left + FPadding->Left();
    const int64_t padTop = top + FPadding->Top();
    const int64_t padRight = right + FPadding->Right();
    const int64_t padBottom = bottom + FPadding->Bottom();
    struct TCornerInfo {
        TCVNCorner* Corner;
        int64_t X, Y, ClientX, ClientY;
    };
    // Must stay in TCorner order, since the index of this array becomes the index of the radii.
    // Each corner is paired with the horizontal and vertical side that meet in it.
    const TCornerInfo corners[4] = {{FCorners->TopLeft(), left, top, padLeft, padTop},
                                    {FCorners->TopRight(), right, top, padRight, padTop},
                                    {FCorners->BottomRight(), right, bottom, padRight, padBottom},
                                    {FCorners->BottomLeft(), left, bottom, padLeft, padBottom}};
    // The adjustments are unscaled and the result is scaled afterwards. Sums of border and padding
    // may exceed 32 bits, so they are saturated rather than wrapped to the opposite sign.
    const auto radii = [&s](const TCVNCorner* ACorner, int64_t AX, int64_t AY) {
        const TCVNPoint point = ACorner->GetEffectiveRadii(SaturateInt32(AX), SaturateInt32(AY));
        return TGPSizeF{s(point.X), s(point.Y)};
    };
    for (size_t i = 0; i < 4; ++i) {
        const TCornerInfo& corner = corners[i];
        boxes.OuterRadii[i] = radii(corner.Corner, 0, 0);
        boxes.InnerRadii[i] = radii(corner.Corner, -corner.X, -corner.Y);
        boxes.ClientRadii[i] = radii(corner.Corner, -corner.ClientX, -corner.ClientY);
    }
    return boxes;
}

// Scales position and size without rounding, so at a fractional scale the edges may fall between
// pixels: Left 5 at 1.25 gives 6.25.
TGPRectF TCVNVisualDesignElement::ScaledSurfaceRect(const TCVNRect& ARect, float AScale) const
{
    const TCVNRect rect = ElementToSurface(ARect);
    return {static_cast<float>(rect.Left) * AScale, static_cast<float>(rect.Top) * AScale,
            static_cast<float>(rect.Width()) * AScale, static_cast<float>(rect.Height()) * AScale};
}

// Makes the surface ready for a complete repaint. False means that there is nothing to paint on,
// and both pointers are then empty; callers must return before they use the graphics.
bool TCVNVisualDesignElement::EnsureSurface(IGPBitmap& ABitmap, IGPGraphics& AGraphics, float AWidth, float AHeight)
{
    int32_t width = 0, height = 0;
    if (!SurfaceSize(AWidth, AHeight, width, height)) {
        AGraphics.reset();
        ABitmap.reset();
        return false;
    }
    // The size is compared in whole pixels after rounding and limiting, so a resize that ends at
    // the same pixel size keeps the bitmap. It must be cleared, because translucent painting would
    // otherwise add to the previous picture.
    if (ABitmap && AGraphics && ABitmap->Width() == width && ABitmap->Height() == height) {
        AGraphics->Clear(0x00FFFFFF);
        return true;
    }
    // The graphics draws into the old bitmap and is let go before that bitmap is replaced.
    AGraphics.reset();
    ABitmap = std::make_shared<TGPBitmap>(width, height);
    AGraphics = CreateSurfaceGraphics(ABitmap);
    return true;
}

// Without this bitmap Paint returns at once, which leaves out the children and the handles as
// well, until RepaintSurface has run again.
void TCVNVisualDesignElement::FreeSurface()
{
    FGraphics.reset();
    FBitmap.reset();
}

void TCVNVisualDesignElement::FreeOutsetSurface()
{
    FOutsetGraphics.reset();
    FOutsetBitmap.reset();
}

// ---- Background brush -----------------------------------------------------------------------------------------------

IGPBrush TCVNVisualDesignElement::GetBackgroundBrush(const TGPRectF& ARect)
{
    const TCVNFill* fill = FBackground->Fill();
    const auto solid = [fill] { return std::make_shared<TGPSolidBrush>(fill->Color()); };
    if (fill->FillType() == ftSolid)
        return solid();
    const TCVNGradient* gradient = fill->Gradient();
    const TCVNGradientColorStops* stops = gradient->ColorStops();
    // A gradient needs two stops; with fewer, the fill's plain colour stands in.
    if (stops->Count() < 2)
        return solid();
    if (gradient->GradientType() == gtLinear) {
        // A box of one pixel or less in either direction leaves no room for a colour change, so it
        // is filled plainly.
        if (ARect.Width <= 1 || ARect.Height <= 1)
            return solid();
        // The brush measures its angle clockwise from the X axis, the gradient from the vertical.
        // The added 90 degrees make a gradient angle of 0 run from top to bottom.
        auto brush = std::make_shared<TGPLinearGradientBrush>(ARect, stops->GetFirstColor(), stops->GetLastColor(),
                                                              static_cast<float>(gradient->Angle()) + 90.0f, false);
        // The first and last colours given above describe a gradient of two stops; the stops in
        // between need the full lists of colours and positions.
        if (stops->Count() > 2)
            brush->SetInterpolationColors(stops->GetColors(false), stops->GetPositions(false));
        return brush;
    }
    // A radial gradient: the browser's circle or ellipse through the box's corners. The drawing layer paints the
    // path gradient over this ellipse as a radial gradient under an elliptical matrix, from the centre point out to
    // the ellipse; of everything painted here it is the least faithful to a browser.
    const float scale = DrawingScale();
    TGPRectF ellipse = ARect;
    const float centerX = static_cast<float>(gradient->CenterX()) * scale;
    const float centerY = static_cast<float>(gradient->CenterY()) * scale;
    // An off-centre gradient enlarges the ellipse by the distance between its centre and the
    // box's. Example: in a box of 200 x 100 with the gradient centre at 50, 50 the distance is 50
    // and 0, so the basis becomes 300 x 100, still centred on the box; just the brush's centre
    // point moves.
    if (!gradient->AutoCenter())
        ellipse.Inflate(std::fabs(ARect.Width / 2 - centerX), std::fabs(ARect.Height / 2 - centerY));
    const float cx = ellipse.X + ellipse.Width / 2;
    const float cy = ellipse.Y + ellipse.Height / 2;
    // An ellipse whose axes are the box's sides times the square root of 2 passes exactly through
    // the four corners: each direction contributes one half to the ellipse equation. So 200 x 100
    // becomes about 283 x 141, and the whole box lies within the gradient.
    const float width = ellipse.Width * std::numbers::sqrt2_v<float>;
    const float height = ellipse.Height * std::numbers::sqrt2_v<float>;
    TGPGraphicsPath path;
    path.AddEllipse({cx - width / 2, cy - height / 2, width, height});
    auto brush = std::make_shared<TGPPathGradientBrush>(path);
    if (!gradient->AutoCenter())
        brush->SetCenterPoint({ARect.X + centerX, ARect.Y + centerY});
    brush->SetInterpolationColors(stops->GetColors(true), stops->GetPositions(true));
    return brush;
}

// ---- Element surface ------------------------------------------------------------------------------------------------

void TCVNVisualDesignElement::RepaintSurface()
{
    // The steps are layers, each painted over the ones before: fill and image, inner shadow, grid,
    // text, border. The surface is in element-local pixels, so moving the element needs just a new
    // composition, not a repaint here.
    const TBoxes boxes = GetBoxes(DrawingScale());
    if (!EnsureSurface(FBitmap, FGraphics, boxes.Border.Width, boxes.Border.Height))
        return;
    PaintBackground(boxes);
    if (FInsetShadow->Visible())
        PaintInsetShadow(boxes, boxes.Scale);
    if (FGrid->Visible())
        PaintGrid(boxes);
    // Text of a translucent element goes into its surface, so that it fades with it; otherwise the composition
    // draws it straight onto the designer's surface.
    if (GetEffectiveOpacity() != 100)
        PaintContent(*FGraphics, boxes.Client);
    // The border comes last because the background may extend beneath it and translucent text is
    // not clipped to the padding box.
    PaintBorder(boxes);
}

void TCVNVisualDesignElement::PaintBackground(const TBoxes& ABoxes)
{
    // The brush is laid out over the border box whatever the clip setting is, so changing the clip
    // hides parts of a gradient without shifting its colours.
    const IGPBrush brush = GetBackgroundBrush(ABoxes.Border);
    if (!brush)
        return;
    TGPRectF clipBox = ABoxes.Border;
    const TRadii* clipRadii = &ABoxes.OuterRadii;
    switch (FBackground->Clip()) {
    case otBounds: break;
    case otBorder:
        clipBox = ABoxes.Padding;
        clipRadii = &ABoxes.InnerRadii;
        break;
    case otClient:
        clipBox = ABoxes.Client;
        clipRadii = &ABoxes.ClientRadii;
        break;
    }
    TSavedState state(*FGraphics);
    FGraphics->SetClip(RoundedBox(clipBox, *clipRadii), CombineModeReplace);
    FGraphics->FillPath(*brush, RoundedBox(ABoxes.Border, ABoxes.OuterRadii));
    // Called while the clip is still set, so that the image is cut to the same rounded box as the
    // fill.
    PaintBackgroundImage(ABoxes);
}

void TCVNVisualDesignElement::PaintBackgroundImage(const TBoxes& ABoxes)
{
    const TCVNBackgroundImage* image = FBackground->Image();
    const IGPBitmap& bitmap = image->Bitmap();
    if (!bitmap)
        return;
    // The origin box decides the image's size and position, while the clip set by the caller
    // decides what is seen of it. The two settings are independent.
    TGPRectF origin = ABoxes.Border;
    switch (FBackground->Origin()) {
    case otBounds: break;
    case otBorder: origin = ABoxes.Padding; break;
    case otClient: origin = ABoxes.Client; break;
    }
    const TGPRectF natural = image->GetImageRect();
    float w = natural.Width;
    float h = natural.Height;
    const float boxWidth = origin.Width;
    const float boxHeight = origin.Height;
    if (w > 0 && h > 0) {
        const float naturalWidth = w;
        const float naturalHeight = h;
        switch (image->SizeType()) {
        case TCVNImageSizeType::stNone: break;
        case TCVNImageSizeType::stSpecified:
            w = static_cast<float>(image->Width());
            h = static_cast<float>(image->Height());
            break;
        // Fits the longer side first and falls back to the other one when the result is too large.
        // Example: 200 x 100 in a box of 100 x 40 first gives 100 x 50, which is too high, and
        // ends as 80 x 40.
        case TCVNImageSizeType::stContain:
            if (naturalWidth > naturalHeight) {
                w = boxWidth;
                h = naturalHeight * boxWidth / naturalWidth;
                if (h > boxHeight) {
                    h = boxHeight;
                    w = naturalWidth * boxHeight / naturalHeight;
                }
            } else {
                h = boxHeight;
                w = naturalWidth * boxHeight / naturalHeight;
                if (w > boxWidth) {
                    w = boxWidth;
                    h = naturalHeight * boxWidth / naturalWidth;
                }
            }
            break;
        case TCVNImageSizeType::stCover:
            if (boxHeight < boxWidth) {
                w = boxWidth;
                h = naturalHeight * boxWidth / naturalWidth;
            } else {
                h = boxHeight;
                w = naturalWidth * boxHeight / naturalHeight;
            }
            break;
        }
    }
    // An image without natural width or height arrives here with its sizes unchanged and leaves,
    // so the divisions by the natural size below never meet a zero.
    if (!(w > 0) || !(h > 0))
        return;
    float x = 0, y = 0;
    // Positions are relative to the origin box until its corner is added below. An image larger
    // than the box gets a negative offset: centring a width of 160 in 100 gives -30, so that the
    // same amount is cut off on both sides.
    switch (image->PositionType()) {
    case ptSpecified:
        x = static_cast<float>(image->Left());
        y = static_cast<float>(image->Top());
        break;
    case ptTopLeft: break;
    case ptTopCenter: x = (boxWidth - w) / 2; break;
    case ptTopRight: x = boxWidth - w; break;
    case ptCenterLeft: y = (boxHeight - h) / 2; break;
    case ptCenterCenter:
        x = (boxWidth - w) / 2;
        y = (boxHeight - h) / 2;
        break;
    case ptCenterRight:
        x = boxWidth - w;
        y = (boxHeight - h) / 2;
        break;
    case ptBottomLeft: y = boxHeight - h; break;
    case ptBottomCenter:
        x = (boxWidth - w) / 2;
        y = boxHeight - h;
        break;
    case ptBottomRight:
        x = boxWidth - w;
        y = boxHeight - h;
        break;
    }
    x += origin.X;
    y += origin.Y;
    const TCVNImageRepeatStyle repeat = image->RepeatStyle();
    if (repeat == rsNone) {
        FGraphics->DrawImage(*bitmap, TGPRectF{x, y, w, h});
        return;
    }
    // Tiles of w x h from the positioned one outwards, as a repeating texture: the same tiles that drawing them
    // one by one from the border box's first edges gives, at a cost that does not grow with their number.
    TGPTextureBrush brush(bitmap, WrapModeTile);
    // Scales one texture tile to the computed size: a natural width of 50 shown at 25 gives a
    // factor of 0.5.
    brush.ScaleTransform(w / natural.Width, h / natural.Height);
    brush.TranslateTransform(x, y);
    const TGPRectF& border = ABoxes.Border;
    // Repeating in one direction limits the filled area to a single row or column of tiles at the
    // image's position; otherwise the whole border box is filled. The caller's clip applies in
    // each case.
    TGPRectF area = border;
    if (repeat == rsHorizontal)
        area = {border.X, y, border.Width, h};
    else if (repeat == rsVertical)
        area = {x, border.Y, w, border.Height};
    FGraphics->FillRectangle(brush, area);
}

// Builds the shadow as a plate of colour with a hole, blurs it and lays it over the padding box.
// Example at scale 1 with a padding width of 100, offset 5, blur 10 and spread 2: the margin ex is
// 15, the plate 130 wide and its hole runs from 17 to 113. Drawn at 5 - 15 = -10, the hole covers
// 7 to 103 of the padding box, so 7 pixels are shaded on the left before blurring.
void TCVNVisualDesignElement::PaintInsetShadow(const TBoxes& ABoxes, float AScale)
{
    const TCVNInsetShadow* shadow = FInsetShadow.get();
    const float h = static_cast<float>(shadow->HorzOffset()) * AScale;
    const float v = static_cast<float>(shadow->VertOffset()) * AScale;
    // The margin contains the offset's absolute value, so that the shifted plate still covers the
    // padding box on the side it moves away from, and the blur, so that the plate's own outer edge
    // does not fade into view.
    const float ex = static_cast<float>(std::abs(int64_t(shadow->HorzOffset())) + shadow->Blur()) * AScale;
    const float ey = static_cast<float>(std::abs(int64_t(shadow->VertOffset())) + shadow->Blur()) * AScale;
    const float s = static_cast<float>(shadow->Spread()) * AScale;
    const TGPRectF& padding = ABoxes.Padding;
    const float tempWidth = padding.Width + 2 * ex;
    const float tempHeight = padding.Height + 2 * ey;
    int32_t width = 0, height = 0;
    if (!SurfaceSize(tempWidth, tempHeight, width, height))
        return;

    // The corners of the shadow's inner edge: the corner radii adjusted by the spread less the border.
    const int64_t left = FBorder->Left()->Offset();
    const int64_t top = FBorder->Top()->Offset();
    const int64_t right = FBorder->Right()->Offset();
    const int64_t bottom = FBorder->Bottom()->Offset();
    const int64_t spread = shadow->Spread();
    const TCVNCorner* corners[4] = {FCorners->TopLeft(), FCorners->TopRight(), FCorners->BottomRight(),
                                    FCorners->BottomLeft()};
    const int64_t sideX[4] = {left, right, right, left};
    const int64_t sideY[4] = {top, top, bottom, bottom};
    // Index order is that of TCorner, as RoundedBox expects.
    TRadii radii{};
    for (size_t i = 0; i < 4; ++i) {
        const TCVNPoint point =
            corners[i]->GetEffectiveRadii(SaturateInt32(spread - sideX[i]), SaturateInt32(spread - sideY[i]));
        radii[i] = {static_cast<float>(point.X) * AScale, static_cast<float>(point.Y) * AScale};
    }

    // The shadow colour everywhere but the shape inside, blurred, then laid over the padding box.
    auto temp = std::make_shared<TGPBitmap>(width, height);
    {
        const IGPGraphics graphics = CreateSurfaceGraphics(temp);
        const TGPRectF hole{ex + s, ey + s, tempWidth - 2 * (ex + s), tempHeight - 2 * (ey + s)};
        // A spread that consumes the whole box leaves no hole; nothing is excluded then and the
        // padding box is shaded all over.
        if (!hole.IsEmptyArea())
            graphics->SetClip(RoundedBox(hole, radii), CombineModeExclude);
        graphics->FillRectangle(TGPSolidBrush(shadow->Color()),
                                TGPRectF{0, 0, static_cast<float>(width), static_cast<float>(height)});
    }
    BlurBitmap(*temp, shadow->Blur());
    TSavedState state(*FGraphics);
    // Cuts off the plate's margins, so that the shadow does not run over the border area.
    FGraphics->SetClip(RoundedBox(padding, radii), CombineModeReplace);
    FGraphics->DrawImage(*temp, padding.X + h - ex, padding.Y + v - ey);
}

void TCVNVisualDesignElement::PaintGrid(const TBoxes& ABoxes)
{
    const IGPBitmap& tile = FGrid->GetBitmap();
    if (!tile)
        return;
    TSavedState state(*FGraphics);
    FGraphics->SetClip(RoundedBox(ABoxes.Padding, ABoxes.InnerRadii), CombineModeReplace);
    TGPTextureBrush brush(tile, WrapModeTile);
    // Starts the pattern at the client box's corner instead of the surface's, so that the grid
    // moves along when border or padding change.
    brush.TranslateTransform(ABoxes.Client.X, ABoxes.Client.Y);
    FGraphics->FillRectangle(brush, ABoxes.Client);
}

// Called from RepaintSurface with the element's own graphics, or from Paint with the designer's.
// The opacity tests there exclude each other, so the text is drawn once.
void TCVNVisualDesignElement::PaintContent(TGPGraphics& AGraphics, const TGPRectF& AClientBox)
{
    if (FContent.empty() || FFont->Size() <= 0)
        return;
    // Font and format are created on first use and then kept. A change of font, alignment,
    // direction, wrapping, automatic width or drawing scale shows only after the matching pointer
    // has been reset.
    if (!FPaintFont) {
        // Whole pixels, capped before the cast: size 13 at scale 1.25 is 16.25 and becomes 16.
        const double size = std::nearbyint(static_cast<double>(FFont->Size()) * DrawingScale());
        FPaintFont = CreateDrawingFont(*FFont, static_cast<int>(std::min(size, 65536.0)));
    }
    // With automatic width the box follows the text, so wrapping is switched off whatever the
    // format says.
    if (!FPaintFormat)
        FPaintFormat =
            CreateDrawingStringFormat(FFormat->Alignment(), FFormat->Direction(), FFormat->Wrap() && !FAutoSize->Width());
    // HTML is not rendered; a fixed marker takes the place of the content.
    const std::u16string_view text = FHTMLContentEnabled ? std::u16string_view(u"<HTML>") : FContent;
    TSavedState state(AGraphics);
    AGraphics.SetPixelOffsetMode(PixelOffsetModeDefault);
    AGraphics.DrawString(text, *FPaintFont, AClientBox, *FPaintFormat, TGPSolidBrush(FFont->Color()));
}

// Walks the sides clockwise and gathers neighbours of one colour into a run. Example: with top and
// right red, bottom blue and no left side, red is filled on reaching the bottom and blue on
// reaching the left. Filling a run at once avoids visible seams between anti-aliased pieces. The
// walk does not wrap round, so a left side is not joined to a top side that has already been
// filled.
void TCVNVisualDesignElement::PaintBorder(const TBoxes& ABoxes)
{
    const TCVNBorderSide* sides[4] = {FBorder->Top(), FBorder->Right(), FBorder->Bottom(), FBorder->Left()};
    TGPGraphicsPath outer;
    TGPGraphicsPath inner;
    bool pending = false;
    TCVNColor color = 0;
    // Sides of one colour are filled as one piece: the outer edges, then the inner edges backwards.
    const auto fill = [&] {
        if (!pending)
            return;
        // Both edges were collected clockwise. Reversing the inner one lets the figure go out
        // along the outer edge and back along the inner one, enclosing just the strip between
        // them.
        inner.Reverse();
        outer.AddPath(inner, true);
        outer.CloseFigure();
        FGraphics->FillPath(TGPSolidBrush(color), outer);
        outer.Reset();
        inner.Reset();
        pending = false;
    };
    for (int index = 0; index < 4; ++index) {
        const TCVNBorderSide* side = sides[index];
        // An invisible side ends the run; otherwise the figure would be connected straight across
        // the gap.
        if (!side->Visible()) {
            fill();
            continue;
        }
        const auto sideIndex = static_cast<TSide>(index);
        if (pending && color != 0 && color != side->Color())
            fill();
        outer.AddPath(SidePath(ABoxes.Border, ABoxes.OuterRadii, sideIndex), true);
        inner.AddPath(SidePath(ABoxes.Padding, ABoxes.InnerRadii, sideIndex), true);
        color = side->Color();
        pending = true;
    }
    // Fills the last run, which no further side has ended.
    fill();
}

// ---- Outer shadow ---------------------------------------------------------------------------------------------------

void TCVNVisualDesignElement::RepaintOutsetShadow()
{
    if (!FOutsetShadow->Visible()) {
        FreeOutsetSurface();
        return;
    }
    const float scale = DrawingScale();
    const float width = static_cast<float>(FOutsetRect.Width()) * scale;
    const float height = static_cast<float>(FOutsetRect.Height()) * scale;
    if (!EnsureSurface(FOutsetBitmap, FOutsetGraphics, width, height))
        return;
    const float b = static_cast<float>(FOutsetShadow->Blur()) * scale;
    const int32_t spread = FOutsetShadow->Spread();
    const TCVNCorner* corners[4] = {FCorners->TopLeft(), FCorners->TopRight(), FCorners->BottomRight(),
                                    FCorners->BottomLeft()};
    TRadii radii{};
    for (size_t i = 0; i < 4; ++i) {
        const TCVNPoint point = corners[i]->GetEffectiveRadii(spread, spread);
        radii[i] = {static_cast<float>(point.X) * scale, static_cast<float>(point.Y) * scale};
    }
    // The surface is as large as the shadow with its blur; keeping the shape away from each edge
    // by the blur gives it room to fade. A surface 120 wide with a blur of 10 holds a shape 100
    // wide.
    const TGPRectF box{b, b, width - 2 * b, height - 2 * b};
    if (!box.IsEmptyArea())
        FOutsetGraphics->FillPath(TGPSolidBrush(FOutsetShadow->Color()), RoundedBox(box, radii));
    BlurBitmap(*FOutsetBitmap, static_cast<int>(std::floor(b)));
}

// ---- Composition ----------------------------------------------------------------------------------------------------

void TCVNVisualDesignElement::Paint(const TGPRectF& ADirty)
{
    // This return comes before the loop over the children, so an element that is not displayed or
    // has no surface hides its whole subtree.
    if (!IsDisplayed() || !FBitmap || !FDesigner || !FDesigner->Graphics())
        return;
    TGPGraphics& graphics = *FDesigner->Graphics();
    const float scale = DrawingScale();
    const TGPRectF outset = ScaledSurfaceRect(FOutsetRect, scale);
    const TGPRectF bounds = ScaledSurfaceRect(FBoundsRect, scale);
    const TGPRectF handles = ScaledSurfaceRect(FSelection->GetBounds(), scale);
    const TBoxes boxes = GetBoxes(scale);

    bool compose = false;
    if (outset.IntersectsWith(ADirty)) {
        // While the element is being resized its shadow is left out; the stored shadow bitmap
        // belongs to an earlier size until EndSizing has it painted again.
        if (!FSizing && FOutsetBitmap && FOutsetShadow->Visible()) {
            TSavedState state(graphics);
            // Keeps the shadow out of the element's own box, where it would show through a
            // translucent background.
            graphics.SetClip(RoundedBox(bounds, boxes.OuterRadii), CombineModeExclude);
            // The shadow bitmap extends beyond the element by spread and blur, so its corner lies
            // that far before the shifted bounds. At scale 1 with the bounds at 50, offset 4,
            // spread 2 and blur 8 it is drawn at 50 + 4 - 10 = 44.
            const float e = static_cast<float>(int64_t(FOutsetShadow->Spread()) + FOutsetShadow->Blur()) * scale;
            graphics.DrawImage(*FOutsetBitmap, bounds.X + static_cast<float>(FOutsetShadow->HorzOffset()) * scale - e,
                               bounds.Y + static_cast<float>(FOutsetShadow->VertOffset()) * scale - e);
        }
        compose = true;
    } else if (bounds.IntersectsWith(ADirty)) {
        compose = true;
    }
    if (compose) {
        const int32_t opacity = GetEffectiveOpacity();
        if (opacity == 100) {
            graphics.DrawImage(*FBitmap, bounds.X, bounds.Y);
            PaintContent(graphics, OffsetRectF(boxes.Client, bounds.X, bounds.Y));
        } else {
            // The destination has the bitmap's own pixel size, so the picture is faded but not
            // stretched. Its text is already in it and is not drawn again here.
            graphics.DrawImage(*FBitmap,
                               TGPRectF{bounds.X, bounds.Y, static_cast<float>(FBitmap->Width()),
                                        static_cast<float>(FBitmap->Height())},
                               static_cast<float>(opacity) / 100.0f);
        }
        if (FElements && FElements->DisplayCount() > 0) {
            const TGPRectF area = TGPRectF::Intersect(ADirty, OffsetRectF(boxes.Padding, bounds.X, bounds.Y));
            if (!area.IsEmptyArea()) {
                TSavedState state(graphics);
                // Intersecting adds to the clip already in force, so a nested child stays within
                // all its ancestors' areas.
                graphics.SetClip(RoundedBox(area, boxes.ClientRadii), CombineModeIntersect);
                // Later display elements are painted over earlier ones. Each child compares its
                // own rectangles with the dirty area, so the call is cheap for those outside it.
                for (int i = 0; i < FElements->DisplayCount(); ++i) {
                    if (auto* child = dynamic_cast<TCVNVisualDesignElement*>(FElements->GetDisplayElement(i)))
                        child->Paint(ADirty);
                }
            }
        }
        // Runs after the children's clip has been restored, so the rubber band lies above them and
        // is not cut by their area.
        PaintSelectionRect(graphics, scale);
    }
    // Tested separately because handles can reach beyond the bounds: a dirty area may touch a
    // handle and nothing else of the element. Painted last, they lie above the element's children.
    if (handles.IntersectsWith(ADirty))
        PaintHandles(graphics, bounds, scale);
}

void TCVNVisualDesignElement::PaintSelectionRect(TGPGraphics& AGraphics, float AScale)
{
    if (!FSelectionRect->Visible())
        return;
    // The rubber band is kept in client coordinates and has to pass through the parent's before it
    // can be placed on the surface.
    const TGPRectF rect = ScaledSurfaceRect(ClientToParent(FSelectionRect->Rect()), AScale);
    TSavedState state(AGraphics);
    AGraphics.SetPixelOffsetMode(PixelOffsetModeDefault);
    AGraphics.DrawRectangle(*FSelectionRect->Pen(AScale), rect);
}

void TCVNVisualDesignElement::PaintHandles(TGPGraphics& AGraphics, const TGPRectF& ABounds, float AScale)
{
    if (FSelection->Mode() == dsmNone)
        return;
    TSavedState state(AGraphics);
    AGraphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    const TGPSolidBrush color(FSelection->GetPointColor());
    const TGPSolidBrush white(0xFFFFFFFF);
    // Relies on the selection points from dspTopLeft to dspBottomRight being consecutive values.
    for (int index = dspTopLeft; index <= dspBottomRight; ++index) {
        const auto point = static_cast<TCVNDesignSelectionPoint>(index);
        if (!FSelection->GetPointVisible(point))
            continue;
        const TGPRectF rect = FSelection->GetPointRect(ABounds, point, AScale);
        // Cut to whole pixels so that the small squares keep sharp edges at fractional scales.
        const TGPRect handle{static_cast<int32_t>(rect.X), static_cast<int32_t>(rect.Y),
                             static_cast<int32_t>(rect.Width), static_cast<int32_t>(rect.Height)};
        AGraphics.FillRectangle(color, handle);
        TGPRectF inside{static_cast<float>(handle.X), static_cast<float>(handle.Y), static_cast<float>(handle.Width),
                        static_cast<float>(handle.Height)};
        // Leaves a rim of the point colour one scaled unit wide: a handle of 7 pixels at scale 1
        // gets a white core of 5 x 5. A handle too small for a core stays filled with the colour.
        inside.Inflate(-AScale, -AScale);
        if (!inside.IsEmptyArea())
            AGraphics.FillRectangle(white, inside);
    }
}
