// The drawing layer's bitmaps, paths, brushes, pens and drawing surfaces on cairo.
#include "platform/graphics.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "foundation/cvnenvironment.h"

namespace {

std::atomic<int> GScreenPixelsPerInch{0}; // 0 until read from the environment

// Both limits are inclusive. They are handed to the environment reader and also bound what
// SetScreenPixelsPerInch accepts.
constexpr int MinPixelsPerInch = 24;
constexpr int MaxPixelsPerInch = 960;

// Colour channels as cairo takes them: straight alpha, 0 to 1.
void ColorComponents(TGPColor AColor, double& R, double& G, double& B, double& A)
{
    // Dividing by 255 makes a full channel exactly 1: 0x80FF0000 gives alpha 128/255, about 0.502,
    // and red 1.0.
    A = static_cast<double>(PixelAlpha(AColor)) / 255.0;
    R = static_cast<double>(PixelRed(AColor)) / 255.0;
    G = static_cast<double>(PixelGreen(AColor)) / 255.0;
    B = static_cast<double>(PixelBlue(AColor)) / 255.0;
}

void AddColorStop(cairo_pattern_t* APattern, double AOffset, TGPColor AColor)
{
    double r, g, b, a;
    ColorComponents(AColor, r, g, b, a);
    // ValidBlend compares only the counts, so a position outside 0 to 1 is pulled to the nearer
    // end here.
    cairo_pattern_add_color_stop_rgba(APattern, std::clamp(AOffset, 0.0, 1.0), r, g, b, a);
}

// A blend needs at least two colours with as many positions.
bool ValidBlend(const std::vector<TGPColor>& AColors, const std::vector<float>& APositions)
{
    // Equal counts let the CreatePattern methods index the positions by colour. The setters that
    // ask here keep their former blend when the answer is false.
    return AColors.size() >= 2 && AColors.size() == APositions.size();
}

[[noreturn]] void RaiseGraphicsError(TPlatformImageStatus AStatus, std::u16string_view AMessage)
{
    throw EPlatformImageError(AStatus, String(AMessage));
}

void CheckSurface(cairo_surface_t* ASurface)
{
    // cairo returns an error surface instead of null when it cannot create one, so the status has
    // to be asked. The error surface is released before the throw.
    if (cairo_surface_status(ASurface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(ASurface);
        RaiseGraphicsError(TPlatformImageStatus::OutOfMemory, u"The drawing surface cannot be created");
    }
}

uint32_t Premultiply(uint32_t APixel)
{
    // Opaque and fully transparent pixels need no arithmetic; the latter become plain 0 whatever
    // colour they carried.
    const uint32_t a = PixelAlpha(APixel);
    if (a == 255)
        return APixel;
    if (a == 0)
        return 0;
    // Adding 127 before the division rounds to the nearest value. Channel 100 at alpha 128 gives
    // (12800 + 127) / 255 = 50.
    const auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return MakeARGB(a, scale(PixelRed(APixel)), scale(PixelGreen(APixel)), scale(PixelBlue(APixel)));
}

uint32_t Unpremultiply(uint32_t APixel)
{
    // Alpha 0 must leave early, since the scaling below divides by it.
    const uint32_t a = PixelAlpha(APixel);
    if (a == 255)
        return APixel;
    if (a == 0)
        return 0;
    // The inverse of Premultiply, rounded by half the alpha: 50 at alpha 128 gives (12750 + 64) /
    // 128 = 100. A channel greater than its alpha would come out above 255, so the result is
    // capped.
    const auto scale = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return MakeARGB(a, scale(PixelRed(APixel)), scale(PixelGreen(APixel)), scale(PixelBlue(APixel)));
}

} // namespace

// ---- Screen ---------------------------------------------------------------------------------------------------------

int GetScreenPixelsPerInch()
{
    // A nonzero value is final for this call, so the environment is read only while nothing has
    // been stored.
    int value = GScreenPixelsPerInch.load();
    if (value != 0)
        return value;
    value = static_cast<int>(ReadEnvironmentInteger("CVN_SCREEN_DPI", 96, MinPixelsPerInch, MaxPixelsPerInch));
    // The value is stored only if the variable is still 0. If another thread set one in the
    // meantime, that one stays and the second load returns it to both.
    int expected = 0;
    GScreenPixelsPerInch.compare_exchange_strong(expected, value);
    return GScreenPixelsPerInch.load();
}

void SetScreenPixelsPerInch(int AValue)
{
    // Values out of range are dropped silently. That includes 0, which would otherwise mark the
    // setting as unread again.
    if (AValue >= MinPixelsPerInch && AValue <= MaxPixelsPerInch)
        GScreenPixelsPerInch.store(AValue);
}

// ---- Geometry -------------------------------------------------------------------------------------------------------

TGPRectF TGPRectF::Intersect(const TGPRectF& A, const TGPRectF& B)
{
    const float left = std::max(A.Left(), B.Left());
    const float top = std::max(A.Top(), B.Top());
    const float right = std::min(A.Right(), B.Right());
    const float bottom = std::min(A.Bottom(), B.Bottom());
    // Rectangles that merely touch have no common area and give the default rectangle. For {0, 0,
    // 10, 10} and {5, 5, 10, 10} the result is {5, 5, 5, 5}.
    if (right <= left || bottom <= top)
        return {};
    return {left, top, right - left, bottom - top};
}

// ---- Bitmaps --------------------------------------------------------------------------------------------------------

TGPBitmap::TGPBitmap(int32_t AWidth, int32_t AHeight)
{
    if (AWidth <= 0 || AHeight <= 0)
        RaiseGraphicsError(TPlatformImageStatus::InvalidParameter, u"The bitmap size is not positive");
    Create(AWidth, AHeight);
}

TGPBitmap::TGPBitmap(const TPlatformImage& AImage)
{
    // The image holds straight alpha while cairo's ARGB32 wants premultiplied channels, so the
    // pixels are converted one by one instead of copied by row.
    Create(AImage.Width(), AImage.Height());
    const TGPBitmapData data = LockBits();
    for (int32_t y = 0; y < FHeight; ++y) {
        const uint32_t* source = AImage.Row(y);
        // The stride counts bytes and may exceed the row's pixels, so rows are found by byte
        // arithmetic before going back to pixels.
        auto* target = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(data.Scan0) + y * data.Stride);
        for (int32_t x = 0; x < FWidth; ++x)
            target[x] = Premultiply(source[x]);
    }
    UnlockBits();
}

TGPBitmap::~TGPBitmap()
{
    // cairo counts references: a pattern or context still using the surface keeps it alive beyond
    // this call.
    if (FSurface)
        cairo_surface_destroy(FSurface);
}

void TGPBitmap::Create(int32_t AWidth, int32_t AHeight)
{
    TPlatformImage::CheckSize(AWidth, AHeight); // the imaging layer's limits, before anything is allocated
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, AWidth, AHeight);
    CheckSurface(surface);
    // Stored only after CheckSurface, which destroys a failed surface and throws; the member never
    // holds that dead pointer.
    FSurface = surface;
    FWidth = AWidth;
    FHeight = AHeight;
}

std::shared_ptr<TGPBitmap> TGPBitmap::FromData(const uint8_t* AData, size_t ASize)
{
    const std::unique_ptr<TPlatformImage> image = TPlatformImage::Decode(AData, ASize, false);
    return std::make_shared<TGPBitmap>(*image);
}

std::shared_ptr<TGPBitmap> TGPBitmap::FromStream(TPlatformStream& AStream)
{
    const std::unique_ptr<TPlatformImage> image = TPlatformImage::Decode(AStream, false);
    return std::make_shared<TGPBitmap>(*image);
}

std::shared_ptr<TGPBitmap> TGPBitmap::Clone() const
{
    // Both surfaces hold premultiplied pixels of the same format, so rows are copied as bytes.
    // Each side uses its own stride, and only width * 4 bytes of a row are pixels.
    auto copy = std::make_shared<TGPBitmap>(FWidth, FHeight);
    cairo_surface_flush(FSurface);
    const TGPBitmapData target = copy->LockBits();
    const auto* source = cairo_image_surface_get_data(FSurface);
    const int stride = cairo_image_surface_get_stride(FSurface);
    for (int32_t y = 0; y < FHeight; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(target.Scan0) + y * target.Stride, source + y * stride,
                    static_cast<size_t>(FWidth) * 4);
    copy->UnlockBits();
    return copy;
}

TGPBitmapData TGPBitmap::LockBits()
{
    // Pending drawing must reach memory before the pixels are touched directly. The pointer leads
    // into the surface itself, not to a copy, so writes take effect in place and must be followed
    // by UnlockBits.
    cairo_surface_flush(FSurface);
    TGPBitmapData data;
    data.Scan0 = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(FSurface));
    data.Stride = cairo_image_surface_get_stride(FSurface);
    data.Width = FWidth;
    data.Height = FHeight;
    return data;
}

// Tells cairo that the pixels were changed behind its back, so that anything it has cached for the
// surface is dropped.
void TGPBitmap::UnlockBits() { cairo_surface_mark_dirty(FSurface); }

TGPColor TGPBitmap::GetPixel(int32_t AX, int32_t AY) const
{
    // Outside the bitmap the answer is 0, the same as for a fully transparent pixel.
    if (AX < 0 || AY < 0 || AX >= FWidth || AY >= FHeight)
        return 0;
    cairo_surface_flush(FSurface);
    const uint8_t* row = cairo_image_surface_get_data(FSurface) + AY * cairo_image_surface_get_stride(FSurface);
    // Precision lost to a low alpha does not come back: red 100 at alpha 1 is stored as (100 +
    // 127) / 255 = 0 and read as 0.
    return Unpremultiply(reinterpret_cast<const uint32_t*>(row)[AX]);
}

void TGPBitmap::SetPixel(int32_t AX, int32_t AY, TGPColor AColor)
{
    // Points outside are ignored, which keeps the write below within the surface's memory.
    if (AX < 0 || AY < 0 || AX >= FWidth || AY >= FHeight)
        return;
    const TGPBitmapData data = LockBits();
    reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(data.Scan0) + AY * data.Stride)[AX] = Premultiply(AColor);
    UnlockBits();
}

std::unique_ptr<TPlatformImage> TGPBitmap::ToImage() const
{
    // The way back from the constructor that takes an image: a separate copy with straight alpha,
    // so later drawing on the bitmap does not reach it.
    auto image = std::make_unique<TPlatformImage>(FWidth, FHeight, TPlatformPixelFormat::ARGB32bpp);
    cairo_surface_flush(FSurface);
    const uint8_t* source = cairo_image_surface_get_data(FSurface);
    const int stride = cairo_image_surface_get_stride(FSurface);
    for (int32_t y = 0; y < FHeight; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(source + y * stride);
        uint32_t* target = image->Row(y);
        for (int32_t x = 0; x < FWidth; ++x)
            target[x] = Unpremultiply(row[x]);
    }
    return image;
}

// Goes through ToImage because the encoder belongs to the image class; each call converts the
// whole bitmap anew.
TBytes TGPBitmap::Encode(TPlatformImageFormat AFormat) const { return ToImage()->Encode(AFormat); }

// ---- Paths ----------------------------------------------------------------------------------------------------------

void TGPGraphicsPath::Reset()
{
    FPoints.clear();
    FTypes.clear();
    // The next point added must begin a figure. The fill mode is left as it was.
    FNewFigure = true;
    FEllipse = false;
}

// Leaves the current figure open; it merely makes the next point a start instead of a line from
// the last one.
void TGPGraphicsPath::StartFigure() { FNewFigure = true; }

void TGPGraphicsPath::CloseFigure()
{
    // Without an open figure there is nothing to close, so a second call in a row does nothing.
    // Closing is a flag on the last point's type, not an extra point.
    if (!FTypes.empty() && !FNewFigure) {
        FTypes.back() |= ptClose;
        FNewFigure = true;
    }
}

void TGPGraphicsPath::AddPoint(TGPPointF APoint, uint8_t AType)
{
    FPoints.push_back(APoint);
    FTypes.push_back(AType);
}

// Starts a figure at the point, or continues the open one with a line to it.
void TGPGraphicsPath::ContinueFigure(TGPPointF AStart)
{
    // Any added segment ends the special case of a lone ellipse; AddEllipse therefore sets the
    // flag after its arc.
    FEllipse = false;
    if (FNewFigure || FPoints.empty()) {
        AddPoint(AStart, ptStart);
        FNewFigure = false;
        return;
    }
    // A start equal to the last point is not stored twice: lines (0,0)-(10,0) and (10,0)-(10,5)
    // give three points. The comparison is exact, so a tiny gap becomes a short line.
    const TGPPointF last = FPoints.back();
    if (last.X != AStart.X || last.Y != AStart.Y)
        AddPoint(AStart, ptLine);
}

void TGPGraphicsPath::AddLine(TGPPointF AFrom, TGPPointF ATo)
{
    ContinueFigure(AFrom);
    AddPoint(ATo, ptLine);
}

void TGPGraphicsPath::AddBezier(TGPPointF AP1, TGPPointF AP2, TGPPointF AP3, TGPPointF AP4)
{
    // The curve starts at the figure's last point, and its two control points and end follow as
    // three points of Bezier type. Emit depends on such groups of three.
    ContinueFigure(AP1);
    AddPoint(AP2, ptBezier);
    AddPoint(AP3, ptBezier);
    AddPoint(AP4, ptBezier);
}

void TGPGraphicsPath::AddArc(const TGPRectF& ARect, float AStartAngle, float ASweepAngle)
{
    const double a = ARect.Width / 2.0;
    const double b = ARect.Height / 2.0;
    const double cx = ARect.X + a;
    const double cy = ARect.Y + b;
    // A geometric angle to the parameter of the ellipse point in that direction.
    const auto parameter = [a, b](double ADegrees) {
        const double radians = ADegrees * std::numbers::pi / 180.0;
        // On an ellipse the two angles differ. With a = 2 and b = 1, 45 degrees becomes atan2(2,
        // 1), about 63.4 degrees, and the point (2 cos t, sin t) does lie in the 45 degree
        // direction.
        return std::atan2(a * std::sin(radians), b * std::cos(radians));
    };
    const double sweep = std::clamp(static_cast<double>(ASweepAngle), -360.0, 360.0);
    const double t0 = parameter(AStartAngle);
    double t1 = parameter(AStartAngle + sweep);
    const double turn = 2 * std::numbers::pi;
    // Start and end of a full turn have the same direction, so the difference of their parameters
    // would be about 0; the end is set a whole turn away instead.
    if (std::fabs(sweep) >= 360.0) {
        t1 = t0 + (sweep > 0 ? turn : -turn);
    } else if (sweep > 0) {
        // atan2 answers within half a turn either side of 0, so the end can come out before the
        // start. On a circle, start 90 and sweep 180 give pi/2 and -pi/2; one added turn makes the
        // end 3pi/2.
        while (t1 <= t0)
            t1 += turn;
        while (t1 - t0 > turn)
            t1 -= turn;
    } else if (sweep < 0) {
        // The same for a negative sweep, where the end must lie before the start.
        while (t1 >= t0)
            t1 -= turn;
        while (t0 - t1 > turn)
            t1 += turn;
    } else {
        t1 = t0;
    }
    const auto point = [a, b, cx, cy](double t) {
        return TGPPointF{static_cast<float>(cx + a * std::cos(t)), static_cast<float>(cy + b * std::sin(t))};
    };
    // Joins an open figure by a line to the arc's first point. A sweep of 0 adds nothing beyond
    // that point.
    ContinueFigure(point(t0));
    if (t1 == t0)
        return;
    // Cubic pieces of at most a quarter turn each.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(t1 - t0) / (std::numbers::pi / 2) - 1e-9)));
    const double step = (t1 - t0) / pieces;
    // The length of the control arms relative to the radius, about 0.5523 for a quarter turn. A
    // negative step makes it negative too, so the arms point along the direction of travel.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double t = t0;
    for (int i = 0; i < pieces; ++i) {
        const double u = t + step;
        // The first control point lies ahead of the piece's start along the tangent, the second
        // behind its end, so neighbouring pieces meet without a kink.
        const TGPPointF p1{static_cast<float>(cx + a * (std::cos(t) - k * std::sin(t))),
                           static_cast<float>(cy + b * (std::sin(t) + k * std::cos(t)))};
        const TGPPointF p2{static_cast<float>(cx + a * (std::cos(u) + k * std::sin(u))),
                           static_cast<float>(cy + b * (std::sin(u) - k * std::cos(u)))};
        AddPoint(p1, ptBezier);
        AddPoint(p2, ptBezier);
        AddPoint(point(u), ptBezier);
        t = u;
    }
}

void TGPGraphicsPath::AddRectangle(const TGPRectF& ARect)
{
    // Keeps the rectangle from being joined by a line to a figure that is still open.
    StartFigure();
    // Four points, from the top left by way of the top right; the fourth side comes from the close
    // flag.
    AddLine({ARect.Left(), ARect.Top()}, {ARect.Right(), ARect.Top()});
    AddPoint({ARect.Right(), ARect.Bottom()}, ptLine);
    AddPoint({ARect.Left(), ARect.Bottom()}, ptLine);
    CloseFigure();
}

void TGPGraphicsPath::AddEllipse(const TGPRectF& ARect)
{
    // Asked before the arc adds its points: the ellipse is remembered only if the path held
    // nothing else.
    const bool alone = FPoints.empty();
    StartFigure();
    AddArc(ARect, 0, 360);
    CloseFigure();
    if (alone) {
        FEllipse = true;
        // Kept as given, so a path gradient gets the exact rectangle and not one computed from
        // curve points.
        FEllipseRect = ARect;
    }
}

void TGPGraphicsPath::AddPath(const TGPGraphicsPath& APath, bool AConnect)
{
    if (APath.FPoints.empty())
        return;
    // Joining needs an open figure with points; otherwise the added path keeps its own start point
    // even when AConnect is true.
    const bool continueFigure = AConnect && !FNewFigure && !FPoints.empty();
    for (size_t i = 0; i < APath.FPoints.size(); ++i) {
        uint8_t type = APath.FTypes[i];
        if (i == 0 && continueFigure) {
            const TGPPointF last = FPoints.back();
            // The added path begins where this one ends, so the point is dropped, and a close flag
            // it carried moves to the point already there.
            if (last.X == APath.FPoints[0].X && last.Y == APath.FPoints[0].Y) {
                if (type & ptClose)
                    FTypes.back() |= ptClose;
                continue;
            }
            // A start would break the figure, so it becomes a line from the last point; the close
            // flag survives.
            type = static_cast<uint8_t>(ptLine | (type & ptClose));
        }
        AddPoint(APath.FPoints[i], type);
    }
    // Carries over whether the added path's last figure was still open, so that later segments
    // continue or start afresh accordingly.
    FNewFigure = APath.FNewFigure || (FTypes.back() & ptClose) != 0;
    FEllipse = false;
}

void TGPGraphicsPath::Reverse()
{
    // Figures are taken in reverse order, each with its points reversed: the segment that led into a point now
    // leads out of it, so each point takes the type of the point after it; closed figures stay closed.
    std::vector<TGPPointF> points;
    std::vector<uint8_t> types;
    points.reserve(FPoints.size());
    types.reserve(FTypes.size());
    size_t end = FPoints.size();
    while (end > 0) {
        // Walks back from the last point to the figure's start; the points from start up to, but
        // not including, end are one figure.
        size_t start = end - 1;
        while (start > 0 && (FTypes[start] & ptTypeMask) != ptStart)
            --start;
        // Read from the figure's old last point before the types are masked, then put on its new
        // last point.
        const bool closed = (FTypes[end - 1] & ptClose) != 0;
        // Counts down from end - 1 to start without the unsigned index wrapping at 0. Start A,
        // line B, curve C D E becomes start E, curve D C B, line A.
        for (size_t i = end; i-- > start;) {
            uint8_t type = ptStart;
            if (i != end - 1)
                type = FTypes[i + 1] & ptTypeMask;
            points.push_back(FPoints[i]);
            types.push_back(type);
        }
        if (closed)
            types.back() |= ptClose;
        end = start;
    }
    FPoints = std::move(points);
    FTypes = std::move(types);
    FEllipse = false;
}

TGPRectF TGPGraphicsPath::GetBounds() const
{
    if (FPoints.empty())
        return {};
    // Control points count as well, so the result encloses the curves but can be larger than their
    // visible outline.
    float left = FPoints[0].X, right = left, top = FPoints[0].Y, bottom = top;
    for (const TGPPointF& p : FPoints) {
        left = std::min(left, p.X);
        right = std::max(right, p.X);
        top = std::min(top, p.Y);
        bottom = std::max(bottom, p.Y);
    }
    return {left, top, right - left, bottom - top};
}

bool TGPGraphicsPath::IsEllipse(TGPRectF& ARect) const
{
    // ARect is left untouched when the answer is false, so the caller must then supply its own
    // rectangle.
    if (FEllipse)
        ARect = FEllipseRect;
    return FEllipse;
}

void TGPGraphicsPath::Emit(cairo_t* AContext) const
{
    // Replaces whatever path the context held. cairo transforms the points as they are added, so
    // any shift of the drawing has to be in place before the call.
    cairo_new_path(AContext);
    for (size_t i = 0; i < FPoints.size(); ++i) {
        const uint8_t type = FTypes[i] & ptTypeMask;
        if (type == ptStart) {
            cairo_move_to(AContext, FPoints[i].X, FPoints[i].Y);
        } else if (type == ptBezier && i + 2 < FPoints.size()) {
            // The point before is the curve's start, so three stored points make one call.
            cairo_curve_to(AContext, FPoints[i].X, FPoints[i].Y, FPoints[i + 1].X, FPoints[i + 1].Y, FPoints[i + 2].X,
                           FPoints[i + 2].Y);
            // Moves on to the curve's end point, whose type is the one that can carry the close
            // flag tested below.
            i += 2;
        } else {
            cairo_line_to(AContext, FPoints[i].X, FPoints[i].Y);
        }
        if (FTypes[i] & ptClose)
            cairo_close_path(AContext);
    }
    // Stays on the context for the fill or clip that follows; a caller wanting another rule must
    // set it after this call.
    cairo_set_fill_rule(AContext, FFillMode == FillModeAlternate ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
}

// ---- Brushes --------------------------------------------------------------------------------------------------------

cairo_pattern_t* TGPSolidBrush::CreatePattern() const
{
    double r, g, b, a;
    ColorComponents(FColor, r, g, b, a);
    // The caller owns the returned pattern and has to destroy it, as SetSource does; the same
    // holds for the other brushes.
    return cairo_pattern_create_rgba(r, g, b, a);
}

TGPLinearGradientBrush::TGPLinearGradientBrush(TGPPointF AFrom, TGPPointF ATo, TGPColor AColor1, TGPColor AColor2)
    : FFrom(AFrom), FTo(ATo)
{
    FBlend.Colors = {AColor1, AColor2};
    FBlend.Positions = {0.0f, 1.0f};
}

TGPLinearGradientBrush::TGPLinearGradientBrush(const TGPRectF& ARect, TGPColor AColor1, TGPColor AColor2,
                                               float AAngle, bool)
{
    // The gradient line through the centre in the angle's direction, long enough that the lines at right angles
    // through its ends touch the rectangle's outermost corners.
    const double radians = static_cast<double>(AAngle) * std::numbers::pi / 180.0;
    const double dx = std::cos(radians);
    const double dy = std::sin(radians);
    // Half the length of the rectangle's projection on the direction. For 100 by 50 it is 50 at 0
    // degrees, 25 at 90 and about 53 at 45.
    const double half = (std::fabs(ARect.Width * dx) + std::fabs(ARect.Height * dy)) / 2;
    const double cx = ARect.X + ARect.Width / 2.0;
    const double cy = ARect.Y + ARect.Height / 2.0;
    FFrom = {static_cast<float>(cx - dx * half), static_cast<float>(cy - dy * half)};
    FTo = {static_cast<float>(cx + dx * half), static_cast<float>(cy + dy * half)};
    FBlend.Colors = {AColor1, AColor2};
    FBlend.Positions = {0.0f, 1.0f};
}

void TGPLinearGradientBrush::SetInterpolationColors(const std::vector<TGPColor>& AColors,
                                                    const std::vector<float>& APositions)
{
    // Lists that do not fit leave the former blend in place, so CreatePattern has matching lists
    // to work with.
    if (ValidBlend(AColors, APositions))
        FBlend = {AColors, APositions};
}

cairo_pattern_t* TGPLinearGradientBrush::CreatePattern() const
{
    cairo_pattern_t* pattern = cairo_pattern_create_linear(FFrom.X, FFrom.Y, FTo.X, FTo.Y);
    for (size_t i = 0; i < FBlend.Colors.size(); ++i)
        AddColorStop(pattern, FBlend.Positions[i], FBlend.Colors[i]);
    // Beyond the line's ends the end colours go on instead of the brush turning transparent.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    return pattern;
}

TGPPathGradientBrush::TGPPathGradientBrush(const TGPGraphicsPath& APath)
{
    // A path that is not a lone ellipse is treated as the ellipse that fits its bounds.
    if (!APath.IsEllipse(FEllipse))
        FEllipse = APath.GetBounds();
    FCenter = {FEllipse.X + FEllipse.Width / 2, FEllipse.Y + FEllipse.Height / 2};
    // Position 0 is the outline and position 1 the centre point, so the defaults are white at the
    // edge and black in the middle.
    FBlend.Colors = {0xFFFFFFFF, 0xFF000000};
    FBlend.Positions = {0.0f, 1.0f};
}

void TGPPathGradientBrush::SetCenterColor(TGPColor AValue)
{
    // The last colour belongs to the centre. A blend of more colours shrinks to two: its outline
    // colour and the new value.
    FBlend.Colors = {FBlend.Colors.front(), AValue};
    FBlend.Positions = {0.0f, 1.0f};
}

void TGPPathGradientBrush::SetSurroundColor(TGPColor AValue)
{
    // The new list is built before it is assigned, so back() still reads the old centre colour.
    FBlend.Colors = {AValue, FBlend.Colors.back()};
    FBlend.Positions = {0.0f, 1.0f};
}

void TGPPathGradientBrush::SetInterpolationColors(const std::vector<TGPColor>& AColors,
                                                  const std::vector<float>& APositions)
{
    if (ValidBlend(AColors, APositions))
        FBlend = {AColors, APositions};
}

cairo_pattern_t* TGPPathGradientBrush::CreatePattern() const
{
    const double a = FEllipse.Width / 2.0;
    const double b = FEllipse.Height / 2.0;
    // A flat ellipse cannot be scaled to the unit circle without dividing by 0, so the brush
    // becomes transparent.
    if (a <= 0 || b <= 0)
        return cairo_pattern_create_rgba(0, 0, 0, 0);
    const double ex = FEllipse.X + a;
    const double ey = FEllipse.Y + b;
    // In the pattern's space the ellipse is the unit circle; the colours run from a circle of radius 0 at the centre
    // point out to it, every circle between being the outline shrunk towards the centre point.
    cairo_pattern_t* pattern = cairo_pattern_create_radial((FCenter.X - ex) / a, (FCenter.Y - ey) / b, 0, 0, 0, 1);
    cairo_matrix_t matrix;
    // Pattern matrices lead from user space to pattern space. With X 10 and Width 40, a is 20 and
    // ex 30, so x = 50 on the right edge becomes 50/20 - 30/20 = 1.
    cairo_matrix_init(&matrix, 1 / a, 0, 0, 1 / b, -ex / a, -ey / b);
    cairo_pattern_set_matrix(pattern, &matrix);
    // cairo's radius grows from the centre outwards while the blend runs inwards, so offsets are
    // flipped. Going from the last colour to the first adds ascending positions in ascending
    // offset order.
    for (size_t i = FBlend.Colors.size(); i-- > 0;)
        AddColorStop(pattern, 1.0 - FBlend.Positions[i], FBlend.Colors[i]);
    // Outside the outline the brush paints nothing.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_NONE);
    return pattern;
}

TGPTextureBrush::TGPTextureBrush(IGPBitmap ABitmap, TGPWrapMode AWrapMode)
    : FBitmap(std::move(ABitmap)), FWrapMode(AWrapMode)
{
}

void TGPTextureBrush::TranslateTransform(float ADX, float ADY)
{
    // Moves add up in user units and are not multiplied by the scale, whichever of the two is set
    // first.
    FDX += ADX;
    FDY += ADY;
}

void TGPTextureBrush::ScaleTransform(float ASX, float ASY)
{
    // Only positive factors are taken in, because CreatePattern divides by the scale.
    if (ASX > 0 && ASY > 0) {
        FSX *= ASX;
        FSY *= ASY;
    }
}

void TGPTextureBrush::ResetTransform()
{
    FDX = FDY = 0;
    FSX = FSY = 1;
}

cairo_pattern_t* TGPTextureBrush::CreatePattern() const
{
    // A brush without a bitmap paints transparent instead of failing.
    if (!FBitmap)
        return cairo_pattern_create_rgba(0, 0, 0, 0);
    cairo_surface_flush(FBitmap->Surface());
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(FBitmap->Surface());
    // Clamp shows the bitmap once with nothing around it and Tile repeats it; every other mode
    // mirrors it.
    cairo_pattern_set_extend(pattern, FWrapMode == WrapModeClamp  ? CAIRO_EXTEND_NONE
                                      : FWrapMode == WrapModeTile ? CAIRO_EXTEND_REPEAT
                                                                  : CAIRO_EXTEND_REFLECT);
    const bool unscaled = FSX == 1 && FSY == 1;
    // At its own size the bitmap is taken pixel for pixel; smoothing is kept for scaled ones.
    cairo_pattern_set_filter(pattern, unscaled ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    // From user space to the bitmap's pixels: take the translation off, then undo the scale.
    cairo_matrix_t matrix;
    // With FDX 10 and FSX 2, user x = 10 falls on bitmap column 0 and x = 14 on column 2.
    cairo_matrix_init(&matrix, 1.0 / FSX, 0, 0, 1.0 / FSY, -FDX / FSX, -FDY / FSY);
    cairo_pattern_set_matrix(pattern, &matrix);
    return pattern;
}

// ---- String formats -------------------------------------------------------------------------------------------------

std::shared_ptr<TGPStringFormat> TGPStringFormat::GenericDefault() { return std::make_shared<TGPStringFormat>(0); }

std::shared_ptr<TGPStringFormat> TGPStringFormat::GenericTypographic()
{
    // A new object on each call, so a caller may change its format without affecting others.
    auto format = std::make_shared<TGPStringFormat>(StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit |
                                                    StringFormatFlagsNoClip);
    format->SetTrimming(StringTrimmingNone);
    return format;
}

std::shared_ptr<TGPStringFormat> TGPStringFormat::Clone() const { return std::make_shared<TGPStringFormat>(*this); }

// ---- Drawing surfaces -----------------------------------------------------------------------------------------------

TGPGraphics::TGPGraphics(IGPBitmap ABitmap) : FBitmap(std::move(ABitmap))
{
    if (!FBitmap)
        RaiseGraphicsError(TPlatformImageStatus::InvalidParameter, u"A drawing surface needs a bitmap");
    FContext = cairo_create(FBitmap->Surface());
    // cairo_create reports failure through the context's status, not a null pointer. The
    // destructor does not run when a constructor throws, so the context is released here.
    if (cairo_status(FContext) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(FContext);
        RaiseGraphicsError(TPlatformImageStatus::OutOfMemory, u"The drawing surface cannot be created");
    }
    // Needed because cairo's own default smooths edges; the call brings the context in line with
    // FSettings.
    SetSmoothingMode(SmoothingModeDefault);
}

TGPGraphics::~TGPGraphics()
{
    // The context goes first; the flush then completes the pixels for code that reads the bitmap
    // directly.
    cairo_destroy(FContext);
    cairo_surface_flush(FBitmap->Surface());
}

TGPGraphicsState TGPGraphics::Save()
{
    // Transform, clip and antialiasing are saved by cairo and FSettings by the list; the two
    // stacks must grow and shrink together.
    cairo_save(FContext);
    FStates.push_back({FNextState, FSettings});
    // Numbers count upwards, so one that has been restored already is not found again and Restore
    // ignores it.
    return FNextState++;
}

void TGPGraphics::Restore(TGPGraphicsState AState)
{
    const auto found = std::find_if(FStates.begin(), FStates.end(),
                                    [AState](const TSavedState& AEntry) { return AEntry.Id == AState; });
    if (found == FStates.end())
        return;
    const auto index = static_cast<size_t>(found - FStates.begin());
    // States saved later are undone on the way. With 5, 6 and 7 saved, Restore(6) takes off 7 and
    // then 6 and leaves 5 in place.
    while (FStates.size() > index) {
        FSettings = FStates.back().Settings;
        FStates.pop_back();
        cairo_restore(FContext);
    }
}

void TGPGraphics::SetSmoothingMode(TGPSmoothingMode AValue)
{
    FSettings.Smoothing = AValue;
    // Modes other than these two draw with hard edges.
    const bool smooth = AValue == SmoothingModeAntiAlias || AValue == SmoothingModeHighQuality;
    cairo_set_antialias(FContext, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
}

// Vector drawing (and clipping) is shifted by half a device pixel unless the pixel offset mode already puts pixel
// centres half a pixel in, which is how cairo sees them.
void TGPGraphics::BeginDraw()
{
    if (FSettings.PixelOffset == PixelOffsetModeHalf || FSettings.PixelOffset == PixelOffsetModeHighQuality)
        return;
    double dx = 0.5, dy = 0.5;
    // Half a pixel has to be expressed in user units: at a scale of 2 it is 0.25. Each call must
    // be matched by EndDraw, or the shifts add up.
    cairo_device_to_user_distance(FContext, &dx, &dy);
    cairo_translate(FContext, dx, dy);
}

void TGPGraphics::EndDraw()
{
    if (FSettings.PixelOffset == PixelOffsetModeHalf || FSettings.PixelOffset == PixelOffsetModeHighQuality)
        return;
    // A translation leaves the linear part of the transform alone, so the same distance undoes it.
    double dx = 0.5, dy = 0.5;
    // Holds only if neither the scale nor the pixel offset mode changes between BeginDraw and
    // EndDraw.
    cairo_device_to_user_distance(FContext, &dx, &dy);
    cairo_translate(FContext, -dx, -dy);
}

void TGPGraphics::SetSource(const TGPBrush& ABrush)
{
    cairo_pattern_t* pattern = ABrush.CreatePattern();
    // cairo ties the pattern to the transform in force now, so after BeginDraw the brush is
    // shifted together with the shape. The context takes its own reference, so ours is given up
    // below.
    cairo_set_source(FContext, pattern);
    cairo_pattern_destroy(pattern);
}

void TGPGraphics::SetPen(const TGPPen& APen)
{
    double r, g, b, a;
    ColorComponents(APen.Color(), r, g, b, a);
    cairo_set_source_rgba(FContext, r, g, b, a);
    // A width of 0 or less draws as one user unit.
    const double width = APen.Width() > 0 ? APen.Width() : 1.0;
    cairo_set_line_width(FContext, width);
    cairo_set_line_cap(FContext, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(FContext, CAIRO_LINE_JOIN_MITER);
    // Lengths of strokes and gaps in pen widths: a dashed pen of width 2 draws 6 units and skips
    // 2.
    std::vector<double> dashes;
    switch (APen.DashStyle()) {
    case DashStyleDash: dashes = {3, 1}; break;
    case DashStyleDot: dashes = {1, 1}; break;
    case DashStyleDashDot: dashes = {3, 1, 1, 1}; break;
    case DashStyleDashDotDot: dashes = {3, 1, 1, 1, 1, 1}; break;
    case DashStyleSolid: break;
    }
    for (double& dash : dashes)
        dash *= width;
    // For a solid pen the count is 0, which switches off the dashes left by an earlier pen.
    cairo_set_dash(FContext, dashes.data(), static_cast<int>(dashes.size()), 0);
}

void TGPGraphics::SetClip(const TGPGraphicsPath& APath, TGPCombineMode AMode)
{
    // cairo_clip can only narrow the current clip, so replacing it means opening it up first.
    // Modes other than Replace and Exclude end up as an intersection.
    if (AMode == CombineModeReplace)
        cairo_reset_clip(FContext);
    BeginDraw();
    if (AMode == CombineModeExclude) {
        // Everything but the path: the path inside a rectangle larger than any surface, filled even-odd.
        cairo_new_path(FContext);
        double x1 = 0, y1 = 0, x2 = FBitmap->Width(), y2 = FBitmap->Height();
        // Path parts beyond this area do no harm, since the new clip is cut with the current one
        // anyway.
        cairo_clip_extents(FContext, &x1, &y1, &x2, &y2);
        APath.Emit(FContext);
        // Must follow Emit, which discards the path so far. Points inside both outlines are
        // crossed twice and drop out under the even-odd rule.
        cairo_rectangle(FContext, x1 - 1, y1 - 1, x2 - x1 + 2, y2 - y1 + 2);
        // Set last because Emit sets the path's own fill rule.
        cairo_set_fill_rule(FContext, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
        APath.Emit(FContext);
    }
    // Also clears the context's path, so nothing is left over for the next drawing call.
    cairo_clip(FContext);
    EndDraw();
}

void TGPGraphics::SetClip(const TGPRectF& ARect, TGPCombineMode AMode)
{
    TGPGraphicsPath path;
    path.AddRectangle(ARect);
    SetClip(path, AMode);
}

// Opens the whole surface again; a clip stored by Save still comes back with Restore.
void TGPGraphics::ResetClip() { cairo_reset_clip(FContext); }

// Counted in current user units: after a scale of 2, a move by 10 shifts drawing by 20 pixels.
void TGPGraphics::TranslateTransform(float ADX, float ADY) { cairo_translate(FContext, ADX, ADY); }

void TGPGraphics::ScaleTransform(float ASX, float ASY)
{
    // A factor of 0 would give a matrix without an inverse and put the context into an error state
    // that stops further drawing. Negative factors mirror.
    if (ASX != 0 && ASY != 0)
        cairo_scale(FContext, ASX, ASY);
}

void TGPGraphics::ResetTransform() { cairo_identity_matrix(FContext); }

void TGPGraphics::Clear(TGPColor AColor)
{
    double r, g, b, a;
    ColorComponents(AColor, r, g, b, a);
    cairo_save(FContext);
    // Replaces the pixels instead of blending, so a transparent colour really erases. The current
    // clip still limits the area, and save and restore bring back the operator and source.
    cairo_set_operator(FContext, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(FContext, r, g, b, a);
    cairo_paint(FContext);
    cairo_restore(FContext);
}

void TGPGraphics::FillRectangle(const TGPBrush& ABrush, const TGPRectF& ARect)
{
    TGPGraphicsPath path;
    path.AddRectangle(ARect);
    FillPath(ABrush, path);
}

void TGPGraphics::FillRectangle(const TGPBrush& ABrush, const TGPRect& ARect)
{
    FillRectangle(ABrush, TGPRectF{static_cast<float>(ARect.X), static_cast<float>(ARect.Y),
                                   static_cast<float>(ARect.Width), static_cast<float>(ARect.Height)});
}

void TGPGraphics::FillEllipse(const TGPBrush& ABrush, const TGPRectF& ARect)
{
    TGPGraphicsPath path;
    // On a fresh path the ellipse is remembered, so a path made the same way suits a path gradient
    // brush exactly.
    path.AddEllipse(ARect);
    FillPath(ABrush, path);
}

void TGPGraphics::FillPath(const TGPBrush& ABrush, const TGPGraphicsPath& APath)
{
    if (APath.IsEmpty())
        return;
    // The shift comes before Emit and SetSource, as both fix their coordinates with the transform
    // of that moment. cairo_fill then uses up the path, and EndDraw takes the shift back.
    BeginDraw();
    APath.Emit(FContext);
    SetSource(ABrush);
    cairo_fill(FContext);
    EndDraw();
}

void TGPGraphics::DrawLine(const TGPPen& APen, TGPPointF AFrom, TGPPointF ATo)
{
    TGPGraphicsPath path;
    path.AddLine(AFrom, ATo);
    DrawPath(APen, path);
}

void TGPGraphics::DrawRectangle(const TGPPen& APen, const TGPRectF& ARect)
{
    TGPGraphicsPath path;
    // With the shift, a pen of width 1 covers whole pixels: at scale 1, {10, 10, 5, 5} has its
    // edges at 10.5 and 15.5 and fills columns 10 to 15.
    path.AddRectangle(ARect);
    DrawPath(APen, path);
}

void TGPGraphics::DrawPath(const TGPPen& APen, const TGPGraphicsPath& APath)
{
    if (APath.IsEmpty())
        return;
    BeginDraw();
    APath.Emit(FContext);
    // The pen width is in user units, so a scaled surface also scales the line.
    SetPen(APen);
    cairo_stroke(FContext);
    EndDraw();
}

void TGPGraphics::DrawImage(const TGPBitmap& AImage, float AX, float AY)
{
    // The bitmap's pixel counts serve as user units, so the current transform still applies.
    DrawImage(AImage, TGPRectF{AX, AY, static_cast<float>(AImage.Width()), static_cast<float>(AImage.Height())});
}

void TGPGraphics::DrawImage(const TGPBitmap& AImage, const TGPRectF& ADest, float AOpacity)
{
    // An empty or mirrored target and an invisible image draw nothing, which also keeps the scale
    // factors below from being 0.
    if (ADest.Width <= 0 || ADest.Height <= 0 || AOpacity <= 0)
        return;
    cairo_surface_flush(AImage.Surface());
    cairo_save(FContext);
    // cairo_paint covers everything the clip allows, and repeated edge pixels go on without end,
    // so the target rectangle has to bound them. Images skip BeginDraw and are not shifted.
    cairo_rectangle(FContext, ADest.X, ADest.Y, ADest.Width, ADest.Height);
    cairo_clip(FContext);
    cairo_translate(FContext, ADest.X, ADest.Y);
    // A target 200 wide for a bitmap of 100 columns gives 2. Setting the source after the scale
    // lets one bitmap pixel count as one unit from the target's corner.
    const double sx = ADest.Width / AImage.Width();
    const double sy = ADest.Height / AImage.Height();
    cairo_scale(FContext, sx, sy);
    cairo_set_source_surface(FContext, AImage.Surface(), 0, 0);
    // Borrowed from the context, so it is not destroyed here; the settings below affect just the
    // source set for this image.
    cairo_pattern_t* pattern = cairo_get_source(FContext);
    // Stretched images are filtered, with the edge pixels repeated outwards so that the edges keep their colour;
    // images at their own size are copied pixel for pixel.
    const bool unscaled = sx == 1.0 && sy == 1.0;
    cairo_pattern_set_extend(pattern, unscaled ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, unscaled ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    if (AOpacity >= 1.0f)
        cairo_paint(FContext);
    else
        cairo_paint_with_alpha(FContext, AOpacity);
    // Takes back the clip, the transform and the source together.
    cairo_restore(FContext);
}
