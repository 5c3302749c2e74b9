// Geometry and layout of the interface element: bounds, automatic sizing to content, constraints, the placement of
// an element in its parent's free area, the layout of the children, and the reactions to local change codes.
#include "design/cvndpi.h"
#include "design/cvnelement.h"

namespace {

using TCodes = std::initializer_list<int>;

// True if at least one of the listed codes is set; an empty list gives false. HandleLocalChanges
// uses it to reduce groups of codes to single decisions.
bool HoldsAny(const TCVNElementStateChanges& AChanges, TCodes ACodes)
{
    for (const int code : ACodes) {
        if (AChanges.test(static_cast<size_t>(code)))
            return true;
    }
    return false;
}

// Used mostly to ask whether a position or stretch value has a certain side in it. The braces at
// the call are deduced from the first argument's type, so both must be of the same enum.
template <class T> bool IsOneOf(T AValue, std::initializer_list<T> AValues)
{
    for (const T value : AValues) {
        if (AValue == value)
            return true;
    }
    return false;
}

// Half of a value, rounded to the nearest integer with halves to the even neighbour.
int64_t HalfRoundedEven(int64_t AValue) { return DivideRoundedEven(AValue, 2); }

// A layout rectangle in 64-bit arithmetic, saturated into Int32 when it is stored.
struct TRect64 {
    // Sums and differences of Int32 edges can leave the Int32 range: from -2147483648 to
    // 2147483647 the width is 4294967295. Keeping the edges in 64 bits lets LayoutElement
    // calculate without checking each step.
    int64_t Left;
    int64_t Top;
    int64_t Right;
    int64_t Bottom;

    explicit TRect64(const TCVNRect& ARect) : Left(ARect.Left), Top(ARect.Top), Right(ARect.Right), Bottom(ARect.Bottom)
    {
    }
    int64_t Width() const { return Right - Left; }
    int64_t Height() const { return Bottom - Top; }
    // Each edge is clamped separately, so a rectangle beyond the range is cut and not shifted.
    // Left 2147483600 with Right 2147483700 keeps its left edge, gets 2147483647 on the right and
    // ends up 47 wide instead of 100.
    TCVNRect Saturated() const
    {
        return {SaturateInt32(Left), SaturateInt32(Top), SaturateInt32(Right), SaturateInt32(Bottom)};
    }
};

} // namespace

// ---- Bounds ---------------------------------------------------------------------------------------------------------

bool TCVNInterfaceElement::SetBounds(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom)
{
    TCVNRect rect{ALeft, ATop, ARight, ABottom};
    // An element without a parent always sits at the origin, and only its size is kept: {10, 20,
    // 110, 70} becomes {0, 0, 100, 50}. This is done before the comparison, so merely moving such
    // an element counts as no change.
    if (!FParent)
        rect = {0, 0, rect.Width(), rect.Height()};
    // Moving and resizing are told apart because they raise different codes. Shifting the
    // rectangle without resizing it sets only moved, since the widths and heights are compared and
    // not the right and bottom edges.
    const bool moved = rect.Left != FBoundsRect.Left || rect.Top != FBoundsRect.Top;
    const bool sized = rect.Width() != FBoundsRect.Width() || rect.Height() != FBoundsRect.Height();
    if (!moved && !sized)
        return false;
    // Raised while FBoundsRect still holds the old rectangle; the codes for moving and sizing
    // follow once the new one is stored. Keep this order, as whatever reacts to a code can read
    // the field.
    Changed(70);
    FBoundsRect = rect;
    if (moved)
        Changed(34);
    if (sized)
        Changed(39);
    return true;
}

// Adds what lies between the bounds and the content on both sides. The cast on the first term
// makes the whole sum 64-bit. With borders of 1 and paddings of 8 the result is 18.
int32_t TCVNInterfaceElement::HorzFrame() const
{
    return SaturateInt32(int64_t(FBorder->Left()->Offset()) + FPadding->Left() + FPadding->Right() +
                         FBorder->Right()->Offset());
}

int32_t TCVNInterfaceElement::VertFrame() const
{
    return SaturateInt32(int64_t(FBorder->Top()->Offset()) + FPadding->Top() + FPadding->Bottom() +
                         FBorder->Bottom()->Offset());
}

// The inverse of adding the frame: 100 with a frame of 18 leaves 82. The result is not limited at
// zero, so a width of 10 gives -8, whereas UpdateRects collapses the client rectangle to zero
// width.
int32_t TCVNInterfaceElement::InnerWidth(int32_t AWidth) const { return SaturateInt32(int64_t(AWidth) - HorzFrame()); }

int32_t TCVNInterfaceElement::InnerHeight(int32_t AHeight) const
{
    return SaturateInt32(int64_t(AHeight) - VertFrame());
}

void TCVNInterfaceElement::UpdateRects()
{
    // Derives the margin, client and outset rectangles from FBoundsRect, which they must follow.
    // Margins lie outside the bounds, border and padding inside.
    FMarginRect = {SaturateInt32(int64_t(FBoundsRect.Left) - FMargins->Left()),
                   SaturateInt32(int64_t(FBoundsRect.Top) - FMargins->Top()),
                   SaturateInt32(int64_t(FBoundsRect.Right) + FMargins->Right()),
                   SaturateInt32(int64_t(FBoundsRect.Bottom) + FMargins->Bottom())};

    TCVNRect client{SaturateInt32(int64_t(FBoundsRect.Left) + FBorder->Left()->Offset() + FPadding->Left()),
                    SaturateInt32(int64_t(FBoundsRect.Top) + FBorder->Top()->Offset() + FPadding->Top()),
                    SaturateInt32(int64_t(FBoundsRect.Right) - FBorder->Right()->Offset() - FPadding->Right()),
                    SaturateInt32(int64_t(FBoundsRect.Bottom) - FBorder->Bottom()->Offset() - FPadding->Bottom())};
    // When border and padding need more room than there is, the rectangle collapses onto its left
    // or top edge. Bounds from 0 to 10 with borders of 1 and paddings of 8 give Left 9 and Right
    // 1, and Right is then raised to 9.
    if (client.Right < client.Left)
        client.Right = client.Left;
    if (client.Bottom < client.Top)
        client.Bottom = client.Top;
    FClientRect = client;

    // Without a visible shadow this equals the bounds. A shadow with spread 2, blur 6 and offsets
    // 3 and 4 extends by 8 and then shifts: bounds {0, 0, 100, 50} give {-5, -4, 111, 62}. The
    // rectangle follows the shadow alone, so a large offset can leave part of the bounds outside
    // it.
    FOutsetRect = FBoundsRect;
    if (FOutsetShadow->Visible()) {
        const int64_t extent = int64_t(FOutsetShadow->Spread()) + FOutsetShadow->Blur();
        const int64_t dx = FOutsetShadow->HorzOffset();
        const int64_t dy = FOutsetShadow->VertOffset();
        FOutsetRect = {SaturateInt32(FBoundsRect.Left - extent + dx), SaturateInt32(FBoundsRect.Top - extent + dy),
                       SaturateInt32(FBoundsRect.Right + extent + dx),
                       SaturateInt32(FBoundsRect.Bottom + extent + dy)};
    }
}

// ---- Automatic sizing and constraints -------------------------------------------------------------------------------

int32_t TCVNInterfaceElement::GetAutoWidth(int32_t AWidth)
{
    // Returns the width the element should have. With automatic width that is the measured content
    // plus the frame, otherwise the width passed in; constraints are applied last in both cases.
    // Content of 120 with a frame of 18 gives 138, and a maximum of 100 then reduces it to 100.
    if (FAutoSize->Width() && IsVisualDesignElement()) {
        // -1 means not measured. Once a value is cached, AWidth no longer influences the result
        // until UpdateContentSize resets the field.
        if (FContentWidth == -1)
            FContentWidth = MeasureContentWidth(InnerWidth(AWidth));
        AWidth = SaturateInt32(int64_t(FContentWidth) + HorzFrame());
    }
    return ConstrainWidth(AWidth);
}

int32_t TCVNInterfaceElement::GetAutoHeight(int32_t AWidth, int32_t AHeight)
{
    if (FAutoSize->Height() && IsVisualDesignElement()) {
        const int32_t contentWidth = InnerWidth(AWidth);
        // If the content grows downwards, its height depends on the width, so the cached value
        // counts only for the width it was measured at. After measuring at 200, another request
        // for 200 uses the cache and one for 150 measures again.
        if (FContentHeight == -1 || (FContentAutoSizeDirection == adBottom && contentWidth != FLastContentWidth)) {
            FLastContentWidth = contentWidth;
            FContentHeight = MeasureContentHeight(contentWidth, InnerHeight(AHeight));
        }
        AHeight = SaturateInt32(int64_t(FContentHeight) + VertFrame());
    }
    return ConstrainHeight(AHeight);
}

// A limit of zero or less means no limit. The minimum is tested after the maximum and therefore
// wins a conflict: with maximum 100 and minimum 150, a width of 120 first becomes 100 and then
// 150.
int32_t TCVNInterfaceElement::ConstrainWidth(int32_t AWidth) const
{
    if (UseConstraints()) {
        const int32_t maximum = FConstraints->Max()->Width();
        if (maximum > 0 && maximum < AWidth)
            AWidth = maximum;
        const int32_t minimum = FConstraints->Min()->Width();
        if (minimum > 0 && minimum > AWidth)
            AWidth = minimum;
    }
    return AWidth;
}

// Follows the same rules as ConstrainWidth, including the minimum having the last word.
int32_t TCVNInterfaceElement::ConstrainHeight(int32_t AHeight) const
{
    if (UseConstraints()) {
        const int32_t maximum = FConstraints->Max()->Height();
        if (maximum > 0 && maximum < AHeight)
            AHeight = maximum;
        const int32_t minimum = FConstraints->Min()->Height();
        if (minimum > 0 && minimum > AHeight)
            AHeight = minimum;
    }
    return AHeight;
}

TCVNAutoSizeDirection TCVNInterfaceElement::GetContentAutoSizeDirection() const
{
    // Tells in which direction the content grows when space runs out. Wrapping text in an element
    // of fixed width and automatic height grows downwards; in other cases the overflow direction
    // of the children decides.
    const bool autoWidth = FAutoSize->Width();
    const bool autoHeight = FAutoSize->Height();
    const bool wraps = !autoWidth && FFormat->Wrap();
    TCVNAutoSizeDirection result;
    if (autoHeight && !FContent.empty() && wraps)
        result = adBottom;
    else
        result = FElements ? FElements->GetOverflowDirection() : adNone;
    // Growing downwards presumes a given width and growing to the right a given height. If that
    // other dimension is automatic too, there is nothing fixed to wrap against, and the direction
    // is dropped.
    if ((autoWidth && result == adBottom) || (autoHeight && result == adRight))
        result = adNone;
    return result;
}

int32_t TCVNInterfaceElement::GetChildrenWidth() const { return FElements ? FElements->GetMaxRight() : 0; }

int32_t TCVNInterfaceElement::GetChildrenHeight() const { return FElements ? FElements->GetMaxBottom() : 0; }

void TCVNInterfaceElement::UpdateContentSize(const TCVNElementStateChanges& AChanges)
{
    const bool autoWidth = FAutoSize->Width();
    const bool autoHeight = FAutoSize->Height();
    // With nothing automatic, the bounds are simply the requested width and height after
    // constraints, and no measuring takes place.
    if (!autoWidth && !autoHeight) {
        const int32_t width = GetAutoWidth(FWidth);
        SetBoundsSize(width, GetAutoHeight(FWidth, FHeight));
        return;
    }
    const TCVNLayoutStretch stretch = FLayout->Stretch();
    const bool contentChanged = AChanges.test(12);
    const bool wraps = !autoWidth && FFormat->Wrap();
    // Decides whether the measured width must be thrown away. It survives when HTML content is
    // enabled, or when code 12 is set, the value is not zero, the content is not multi-line and
    // the stretch has a horizontal side. The height below follows the same pattern, but a stretch
    // without a vertical side matters there only if the text wraps.
    if (autoWidth && !FHTMLContentEnabled &&
        (FContentWidth == 0 || !contentChanged || FMultiLineContent || IsOneOf(stretch, {lsNone, lsTop, lsBottom})))
        FContentWidth = -1;
    if (autoHeight && !FHTMLContentEnabled &&
        (FContentHeight == 0 || !contentChanged || FMultiLineContent ||
         (wraps && IsOneOf(stretch, {lsNone, lsLeft, lsRight}))))
        FContentHeight = -1;
    // Cleared only after both tests above have read it, so the flag affects one pass.
    FMultiLineContent = false;
    // Both measurements still hold, so neither the bounds nor the growth direction need updating.
    if (FContentWidth != -1 && FContentHeight != -1)
        return;
    // Must be set before GetAutoHeight is called below, because that method reads the direction to
    // decide whether a cached height fits the width.
    FContentAutoSizeDirection = GetContentAutoSizeDirection();

    const bool sizingChanged = AChanges.test(2);
    int32_t width;
    // A stretched dimension belongs to the parent's layout, so its present size is kept. Otherwise
    // the calculation starts from the requested FWidth if code 2 is set or the width is automatic,
    // and from the current bounds if not.
    if (IsOneOf(stretch, {lsTopLeft, lsTopRight, lsLeft, lsRight, lsBottomLeft, lsBottomRight}))
        width = FBoundsRect.Width();
    else
        width = GetAutoWidth(sizingChanged || autoWidth ? FWidth : FBoundsRect.Width());
    int32_t height;
    // The height is worked out second because GetAutoHeight needs the width just found to measure
    // wrapped content.
    if (IsOneOf(stretch, {lsTopLeft, lsTop, lsTopRight, lsBottomLeft, lsBottom, lsBottomRight}))
        height = FBoundsRect.Height();
    else
        height = GetAutoHeight(width, sizingChanged || autoHeight ? FHeight : FBoundsRect.Height());
    SetBoundsSize(width, height);
}

// ---- Reactions to local changes -------------------------------------------------------------------------------------

void TCVNInterfaceElement::HandleLocalChanges()
{
    // Takes the collected codes and empties the field in one step, so codes added to it during the
    // handling are kept apart from the set being processed. For an element that is not a visual
    // design element the codes are discarded as well.
    const TCVNElementStateChanges changes = std::exchange(FLocalChanges, {});
    if (!IsVisualDesignElement() || changes.none())
        return;
    // Counts how deeply this handling is nested. Both ways out, normal and by exception, have to
    // lower it again.
    ++FLocalHandleCount;
    try {
        const bool autoSized = FAutoSize->Width() || FAutoSize->Height();
        const bool sizeRelevant =
            HoldsAny(changes, {2, 11}) || (autoSized && HoldsAny(changes, {4, 8, 12, 17, 21, 25, 31, 39}));
        // The parent has to arrange its children again if this element's outer geometry changed.
        // Codes 34 and 39 do not count while FInLayout is set, since the change then comes from
        // the parent's own layout and would otherwise start it anew.
        const bool parentRelevant =
            HoldsAny(changes, {2, 25, 26, 29, 41}) || (!FInLayout && HoldsAny(changes, {34, 39}));

        // Comes before everything else because the steps below read FClientRect.
        UpdateRects();
        if (FElements) {
            if (changes.test(28))
                FElements->NotifyElements(28);
            if (HoldsAny(changes, {41, 33}))
                FElements->NotifyElements(33);
            if (HoldsAny(changes, {4, 31}))
                FElements->NotifyElements(34);
        }
        // The order depends on who determines the size. A fixed size is settled before the
        // children are laid out inside it; an automatic size is computed after LayoutChildren,
        // because the extent of the children is part of the content.
        if (!autoSized && sizeRelevant)
            UpdateContentSize(changes);
        if (parentRelevant && FParent)
            FParent->Changed(8);
        if (HoldsAny(changes, {4, 8, 31, 39}))
            LayoutChildren();
        if (autoSized && sizeRelevant)
            UpdateContentSize(changes);
        // Compares with the size last reported, so code 10 is recorded only if the client area
        // really changed its size and not when it merely moved.
        if (FClientRect.Width() != FClientWidth || FClientRect.Height() != FClientHeight) {
            FClientWidth = FClientRect.Width();
            FClientHeight = FClientRect.Height();
            FChanges.set(10);
        }
        if (HoldsAny(changes, {4, 8, 31, 33, 39, 41})) {
            // The scrollable extent is the larger of the client area plus trailing padding and the
            // reach of the children. A client width of 200 with a right padding of 8 gives 208;
            // children reaching to 260 make it 260.
            const int32_t scrollWidth =
                std::max(SaturateInt32(int64_t(FClientRect.Width()) + FPadding->Right()), GetChildrenWidth());
            const int32_t scrollHeight =
                std::max(SaturateInt32(int64_t(FClientRect.Height()) + FPadding->Bottom()), GetChildrenHeight());
            if (scrollWidth != FScrollWidth || scrollHeight != FScrollHeight) {
                FScrollWidth = scrollWidth;
                FScrollHeight = scrollHeight;
                FChanges.set(38);
            }
        }
    } catch (...) {
        --FLocalHandleCount;
        throw;
    }
    --FLocalHandleCount;
}

// ---- Layout ---------------------------------------------------------------------------------------------------------

void TCVNInterfaceElement::LayoutChildren()
{
    if (!FElements)
        return;
    // Laying out children can lead back here. A nested call only leaves a request, which keeps
    // LayoutElements from running inside itself.
    if (FInChildLayout) {
        FChildLayoutRequired = true; // the running pass repeats
        return;
    }
    FChildLayoutRequired = true;
    // Repeats until a pass ends without a new request, so the result reflects changes made during
    // the pass. This ends only if the layout settles: a reaction that asks for another layout in
    // every pass would keep the loop going.
    while (FChildLayoutRequired) {
        FChildLayoutRequired = false;
        FInChildLayout = true;
        try {
            // The area starts at 0,0, so children's coordinates are relative to the client area
            // and do not change when this element moves.
            const TCVNRect client{0, 0, FClientRect.Width(), FClientRect.Height()};
            InsideUpdate(*this, [&] { FElements->LayoutElements(client); });
        } catch (...) {
            // If the flag stayed set after an exception, later calls would take themselves for
            // nested ones and no layout would run again.
            FInChildLayout = false;
            throw;
        }
        FInChildLayout = false;
    }
}

void TCVNInterfaceElement::LayoutElement(TCVNRect& ALayoutRect, TCVNRect& ALastLayoutRect,
                                         TCVNLayoutOverflow AOverflow, TCVNRect& AConsumptionRect)
{
    // Keeps the free area as it was on entry, while r becomes the element's rectangle including
    // its margins. As an example, take an area of {0, 0, 300, 200} and an element of 80 by 20 with
    // margins of 4, so its outer size is 88 by 28.
    const TRect64 layout(ALayoutRect);
    TRect64 r(ALayoutRect);
    const TCVNLayoutPosition position = FLayout->Position();
    const TCVNLayoutStretch stretch = FLayout->Stretch();
    const int64_t marginLeft = FMargins->Left();
    const int64_t marginTop = FMargins->Top();
    const int64_t marginsWidth = marginLeft + FMargins->Right();
    const int64_t marginsHeight = marginTop + FMargins->Bottom();
    const bool autoWidth = FAutoSize->Width();
    const bool autoHeight = FAutoSize->Height();
    const bool widthFromContent =
        autoWidth && FContentAutoSizeDirection == adRight && IsOneOf(stretch, {lsTop, lsBottom});
    const bool heightFromContent =
        autoHeight && FContentAutoSizeDirection == adBottom && IsOneOf(stretch, {lsLeft, lsRight});

    // 1. Outer sizes.
    const int32_t autoWidthValue = GetAutoWidth(FWidth);
    // A size that depends on the stretched other dimension cannot be known yet. It starts as 0 and
    // is measured in step 3; position then determines the edge or centre from which it grows.
    const int64_t b = widthFromContent ? 0 : autoWidthValue + marginsWidth;
    const int64_t c = heightFromContent ? 0 : GetAutoHeight(FWidth, FHeight) + marginsHeight;
    // In the example, centring gives 0 + (300 - 88) / 2 = 106, and the bounds begin at 110 once
    // the margin is added. The layout's own left edge is included because the free area need not
    // start at 0.
    const auto centreX = [&](int64_t AWidth) { return layout.Left + HalfRoundedEven(layout.Width() - AWidth); };
    const auto centreY = [&](int64_t AHeight) { return layout.Top + HalfRoundedEven(layout.Height() - AHeight); };

    // 2. Position.
    switch (position) {
    case lpNone:
        // FLeft and FTop describe the bounds, so the margins are subtracted here and added back in
        // step 4.
        r.Left = FLeft - marginLeft;
        r.Top = FTop - marginTop;
        break;
    case lpTopLeft: break;
    // A position that names only one side fixes only that axis. The other coordinate is taken from
    // the current bounds, so the element stays where it is along that axis.
    case lpTop: r.Left = FBoundsRect.Left - marginLeft; break;
    case lpTopCenter: r.Left = centreX(b); break;
    case lpTopRight: r.Left = layout.Right - b; break;
    case lpLeft: r.Top = FBoundsRect.Top - marginTop; break;
    case lpLeftCenter: r.Top = centreY(c); break;
    case lpCenter:
        r.Left = centreX(b);
        r.Top = centreY(c);
        break;
    case lpRight:
        r.Left = layout.Right - b;
        r.Top = FBoundsRect.Top - marginTop;
        break;
    case lpRightCenter:
        r.Left = layout.Right - b;
        r.Top = centreY(c);
        break;
    case lpBottomLeft: r.Top = layout.Bottom - c; break;
    case lpBottom:
        r.Left = FBoundsRect.Left - marginLeft;
        r.Top = layout.Bottom - c;
        break;
    case lpBottomCenter:
        r.Left = centreX(b);
        r.Top = layout.Bottom - c;
        break;
    case lpBottomRight:
        r.Left = layout.Right - b;
        r.Top = layout.Bottom - c;
        break;
    }
    r.Right = r.Left + b;
    r.Bottom = r.Top + c;

    // 3. Stretch to the free area's edges, then pull the stretched edges back to the constrained size.
    const bool stretchLeft = IsOneOf(stretch, {lsTopLeft, lsLeft, lsBottomLeft});
    // A stretch moves only the edges it names; the opposite edge stays where the position put it.
    // For lpTopRight with lsLeft in the example, the right edge is at 300 and the left edge moves
    // to 0, which fills the full width.
    const bool stretchRight = IsOneOf(stretch, {lsTopRight, lsRight, lsBottomRight});
    const bool stretchTop = IsOneOf(stretch, {lsTopLeft, lsTop, lsTopRight});
    const bool stretchBottom = IsOneOf(stretch, {lsBottomLeft, lsBottom, lsBottomRight});
    if (stretchLeft)
        r.Left = layout.Left;
    if (stretchRight)
        r.Right = layout.Right;
    if (stretchTop)
        r.Top = layout.Top;
    if (stretchBottom)
        r.Bottom = layout.Bottom;
    if (stretch != lsNone) {
        const int64_t innerWidth = r.Width() - marginsWidth;
        const int64_t innerHeight = r.Height() - marginsHeight;
        const int64_t constrainedWidth = ConstrainWidth(SaturateInt32(innerWidth));
        const int64_t constrainedHeight = ConstrainHeight(SaturateInt32(innerHeight));
        // Constraints apply to the bounds without margins. With a maximum width of 200 in the
        // lpTopRight and lsLeft case, 292 is reduced to 200 and the left edge goes back to 300 -
        // 208 = 92. Only stretched edges are moved, so the anchored side keeps its place.
        if (constrainedWidth != innerWidth || constrainedHeight != innerHeight) {
            const bool horizontal = stretchLeft || stretchRight;
            const bool vertical = stretchTop || stretchBottom;
            if (horizontal) {
                if (stretchLeft)
                    r.Left = r.Right - (constrainedWidth + marginsWidth);
                else
                    r.Right = r.Left + constrainedWidth + marginsWidth;
            }
            if (vertical) {
                if (stretchTop)
                    r.Top = r.Bottom - (constrainedHeight + marginsHeight);
                else
                    r.Bottom = r.Top + constrainedHeight + marginsHeight;
            }
        }
        if (widthFromContent) {
            const int64_t w = GetAutoWidth(SaturateInt32(r.Width() - marginsWidth)) + marginsWidth;
            // The outer width was 0 up to here, so both edges coincide at the anchor. Centred
            // elements are centred again with the real width, right-aligned ones grow to the left,
            // and the others grow to the right.
            if (IsOneOf(position, {lpTopCenter, lpCenter, lpBottomCenter})) {
                r.Left = centreX(w);
                r.Right = r.Left + w;
            } else if (IsOneOf(position, {lpTopRight, lpRight, lpRightCenter, lpBottomRight})) {
                r.Left = r.Right - w;
            } else {
                r.Right = r.Left + w;
            }
        }
        if (heightFromContent) {
            // By now the horizontal stretch and its constraints are final, so wrapped content is
            // measured at the width it will really have. Bottom positions then grow upwards from
            // their anchor.
            const int64_t h = GetAutoHeight(SaturateInt32(r.Width() - marginsWidth),
                                            SaturateInt32(r.Height() - marginsHeight)) +
                              marginsHeight;
            if (IsOneOf(position, {lpLeftCenter, lpCenter, lpRightCenter})) {
                r.Top = centreY(h);
                r.Bottom = r.Top + h;
            } else if (IsOneOf(position, {lpBottomLeft, lpBottom, lpBottomCenter, lpBottomRight})) {
                r.Top = r.Bottom - h;
            } else {
                r.Bottom = r.Top + h;
            }
        }
    }

    // 4. The bounds lie inside the margins.
    r.Left += marginLeft;
    r.Top += marginTop;
    r.Right -= FMargins->Right();
    r.Bottom -= FMargins->Bottom();
    // Margins larger than the outer rectangle would turn the edges round; the element collapses to
    // zero size at its left or top edge instead.
    if (r.Right < r.Left)
        r.Right = r.Left;
    if (r.Bottom < r.Top)
        r.Bottom = r.Top;

    // 5. Place the element; its parent's layout is what moves it, so it does not ask for another.
    const TCVNRect bounds = r.Saturated();
    FInLayout = true;
    try {
        SetBounds(bounds.Left, bounds.Top, bounds.Right, bounds.Bottom);
    } catch (...) {
        // HandleLocalChanges reads this flag, so leaving it set after an exception would stop
        // later moves of this element from reaching the parent.
        FInLayout = false;
        throw;
    }
    FInLayout = false;

    // 6. Consumed space since the last reset.
    const TCVNLayoutConsumption consumption = FLayout->Consumption();
    // Collects the outer rectangles of consuming elements since the last reset. {0, 0, 100, 30}
    // followed by {100, 0, 200, 50} gives {0, 0, 200, 50}, so the tallest element in a row decides
    // where the next row begins.
    if (consumption != lcNone)
        AConsumptionRect = AConsumptionRect.IsZero() ? FMarginRect : UnionRect(AConsumptionRect, FMarginRect);

    // 7. Advance the free area.
    if (FLayout->Reset() || AOverflow != loNone) {
        // Goes back to the area that was free at the start of the current row and takes away
        // everything consumed since then. If that area is {0, 0, 300, 200}, the collected
        // rectangle ends at 50 and the consumption is lcBottom, the next row gets {0, 50, 300,
        // 200}.
        ALayoutRect = ALastLayoutRect;
        ApplyConsumption(AOverflow != loNone ? OverflowToConsumption(AOverflow) : consumption, ALayoutRect,
                         AConsumptionRect);
        // The reduced area becomes the starting point for the next reset, and the collection
        // begins again from an empty rectangle.
        ALastLayoutRect = ALayoutRect;
        AConsumptionRect = TCVNRect{};
    } else {
        // Within a row, only this element's own margin rectangle is taken off the free area.
        ApplyConsumption(consumption, ALayoutRect, FMarginRect);
    }
}

void TCVNInterfaceElement::ApplyConsumption(TCVNLayoutConsumption AConsumption, TCVNRect& ALayoutRect,
                                            const TCVNRect& AConsumed)
{
    // The value names the side that remains free, not the side that is used up: lcRight moves the
    // left edge to the consumed rectangle's right edge, so an element ending at 88 in an area of 0
    // to 300 leaves 88 to 300.
    switch (AConsumption) {
    case lcNone: break;
    case lcTopLeft:
        ALayoutRect.Right = AConsumed.Left;
        // The corner values narrow both axes at once, leaving only the part diagonally beyond the
        // consumed rectangle.
        ALayoutRect.Bottom = AConsumed.Top;
        break;
    case lcTop: ALayoutRect.Bottom = AConsumed.Top; break;
    case lcTopRight:
        ALayoutRect.Left = AConsumed.Right;
        ALayoutRect.Bottom = AConsumed.Top;
        break;
    case lcLeft: ALayoutRect.Right = AConsumed.Left; break;
    case lcRight: ALayoutRect.Left = AConsumed.Right; break;
    case lcBottomLeft:
        ALayoutRect.Right = AConsumed.Left;
        ALayoutRect.Top = AConsumed.Bottom;
        break;
    case lcBottom: ALayoutRect.Top = AConsumed.Bottom; break;
    case lcBottomRight:
        ALayoutRect.Left = AConsumed.Right;
        ALayoutRect.Top = AConsumed.Bottom;
        break;
    }
}

bool TCVNInterfaceElement::Overflows(const TCVNRect& ALayoutRect) const
{
    // Overflow is tested across the direction in which it continues: a new row above or below is
    // needed when the element sticks out to the left or right, and a new column when it sticks out
    // at the top or bottom. It compares FMarginRect, so the element must have been placed first.
    // Touching an edge is allowed: a right edge of 300 fits an area ending at 300, while 301
    // overflows.
    switch (FLayout->Overflow()) {
    case loTop:
    case loBottom: return FMarginRect.Left < ALayoutRect.Left || FMarginRect.Right > ALayoutRect.Right;
    case loLeft:
    case loRight: return FMarginRect.Top < ALayoutRect.Top || FMarginRect.Bottom > ALayoutRect.Bottom;
    case loNone: break;
    }
    return false;
}
