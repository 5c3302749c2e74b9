// The box attributes: margins and padding, automatic sizing, size constraints, border sides and rounded corners.
#include <algorithm>

#include "design/cvnattributes.h"
#include "design/cvnattributes_info.h"
#include "design/cvnelement.h"

namespace {

using namespace cvnprops;

// Describes box attributes of an interface element through static property tables and builds the
// objects that carry them. Each attribute class hands its element and its table to the shared base
// class. Composite attributes (constraints, border, corners) also create one child attribute per
// table row and attach it by index, passing the same element down. Margins and padding differ in
// their table and in the change code they report. Two places hold logic of their own: automatic
// sizing accepts a short JSON form, and a corner works out the radii that fit the element's
// current bounds.
constexpr TCVNPropertyInfo BoundingInfo[] = {
    Integer(u"Left", 0, 0, u""),
    Integer(u"Top", 0, 0, u""),
    Integer(u"Right", 0, 0, u""),
    Integer(u"Bottom", 0, 0, u""),
};

// Repeats the names and order of BoundingInfo, since TCVNMargins shares the TCVNBoundingAttribute
// base; keep the rows aligned across the three tables.
constexpr TCVNPropertyInfo MarginsInfo[] = {
    Integer(u"Left", 0, 0, u"Specifies the left margin, in pixels"),
    Integer(u"Top", 0, 0, u"Specifies the top margin, in pixels"),
    Integer(u"Right", 0, 0, u"Specifies the right margin, in pixels"),
    Integer(u"Bottom", 0, 0, u"Specifies the bottom margin, in pixels"),
};

constexpr TCVNPropertyInfo PaddingInfo[] = {
    Integer(u"Left", 0, 0, u"Specifies the left padding, in pixels"),
    Integer(u"Top", 0, 0, u"Specifies the top padding, in pixels"),
    Integer(u"Right", 0, 0, u"Specifies the right padding, in pixels"),
    Integer(u"Bottom", 0, 0, u"Specifies the bottom padding, in pixels"),
};

constexpr TCVNPropertyInfo AutoSizeInfo[] = {
    Boolean(u"Width", false, 2,
            u"Specifies whether the width should be automatically modified to minimally fit all content"),
    Boolean(u"Height", false, 2,
            u"Specifies whether the height should be automatically modified to minimally fit all content"),
};

constexpr TCVNPropertyInfo ConstraintInfo[] = {
    Integer(u"Width", 0, 11, u"Specifies the constraint width, in pixels"),
    Integer(u"Height", 0, 11, u"Specifies the constraint height, in pixels"),
};

// Row order matters: Max is part 0 and Min is part 1 in the TCVNConstraints constructor.
constexpr TCVNPropertyInfo ConstraintsInfo[] = {
    Part(u"Max", pfNewLine, u"Specifies the maximum size constraints"),
    Part(u"Min", pfNewLine, u"Specifies the minimum size constraints"),
};

constexpr TCVNPropertyInfo BorderSideInfo[] = {
    Enumeration(u"Style", bsSolid, 1, 6, u"Specifies the style of the border on this side"),
    Color(u"Color", 0xFF000000, 5, u"Specifies the color of the border on this side"),
    Integer(u"Width", 1, 4, u"Specifies the width of the border, in pixels, on this side"),
    Boolean(u"Visible", false, 4, u"Specifies whether the border is visible on this side"),
};

// The rows give the part indices 0 to 3 as Top, Left, Right, Bottom, which is not the Left, Top,
// Right, Bottom order of the margin tables.
constexpr TCVNPropertyInfo BorderInfo[] = {
    Part(u"Top", pfNewLine | pfIndent, u"Contains the properties of the top side of the border"),
    Part(u"Left", pfNewLine | pfIndent, u"Contains the properties of the left side of the border"),
    Part(u"Right", pfNewLine | pfIndent, u"Contains the properties of the right side of the border"),
    Part(u"Bottom", pfNewLine | pfIndent, u"Contains the properties of the bottom side of the border"),
};

constexpr TCVNPropertyInfo CornerInfo[] = {
    Integer(u"HorzRadius", 0, 13, u"Specifies the horizontal radius of this corner"),
    Integer(u"VertRadius", 0, 13, u"Specifies the vertical radius of this corner"),
};

constexpr TCVNPropertyInfo CornersInfo[] = {
    Part(u"TopLeft", pfNewLine | pfIndent, u"Contains the properties of the top left corner"),
    Part(u"TopRight", pfNewLine | pfIndent, u"Contains the properties of the top right corner"),
    Part(u"BottomLeft", pfNewLine | pfIndent, u"Contains the properties of the bottom left corner"),
    Part(u"BottomRight", pfNewLine | pfIndent, u"Contains the properties of the bottom right corner"),
};

} // namespace

// ---- Margins and padding --------------------------------------------------------------------------------------------

TCVNBoundingAttribute::TCVNBoundingAttribute(TCVNInterfaceElement* AElement)
    : TCVNElementAttribute(AElement, BoundingInfo)
{
}

// Lets a derived class supply its own table. A span does not own its elements, so the table must
// outlive its use; the tables here have static storage.
TCVNBoundingAttribute::TCVNBoundingAttribute(TCVNInterfaceElement* AElement, std::span<const TCVNPropertyInfo> AInfo)
    : TCVNElementAttribute(AElement, AInfo)
{
}

TCVNMargins::TCVNMargins(TCVNInterfaceElement* AElement) : TCVNBoundingAttribute(AElement, MarginsInfo) {}

// Drops the caller's state change and reports 26 instead, so a change to any side is passed on as
// the same margin change.
void TCVNMargins::Changed(TCVNElementStateChange) { TCVNBoundingAttribute::Changed(26); }

TCVNPadding::TCVNPadding(TCVNInterfaceElement* AElement) : TCVNBoundingAttribute(AElement, PaddingInfo) {}

void TCVNPadding::Changed(TCVNElementStateChange) { TCVNBoundingAttribute::Changed(31); }

// ---- Automatic sizing and constraints -------------------------------------------------------------------------------

TCVNAutoSize::TCVNAutoSize(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, AutoSizeInfo) {}

// Tries the single-word form first and falls back to the base loader. For example, the bare word
// true sets both Width and Height to true.
void TCVNAutoSize::LoadFromJSON(TCVNJSONParser& AParser)
{
    // The short form: one word for both flags.
    for (const bool value : {true, false}) {
        if (AParser.SkipSymbol(value ? u"true" : u"false", true)) {
            SetWidth(value);
            SetHeight(value);
            return;
        }
    }
    // Reached only when neither word matched, so the value is left to the general loader.
    TCVNElementAttribute::LoadFromJSON(AParser);
}

TCVNConstraint::TCVNConstraint(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, ConstraintInfo) {}

TCVNConstraints::TCVNConstraints(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, ConstraintsInfo)
{
    // Both parts must be filled, one for each row of ConstraintsInfo; ownership moves to this
    // attribute.
    SetPart(0, std::make_unique<TCVNConstraint>(AElement));
    SetPart(1, std::make_unique<TCVNConstraint>(AElement));
}

// ---- Border ---------------------------------------------------------------------------------------------------------

TCVNBorderSide::TCVNBorderSide(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, BorderSideInfo) {}

TCVNBorder::TCVNBorder(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, BorderInfo)
{
    // The bound must equal the number of rows in BorderInfo; a side added there needs a part here
    // too.
    for (int i = 0; i < 4; ++i)
        SetPart(i, std::make_unique<TCVNBorderSide>(AElement));
}

// ---- Corners --------------------------------------------------------------------------------------------------------

TCVNCorner::TCVNCorner(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, CornerInfo) {}

// Limits each radius to half the element's size, then applies the adjustments. With bounds of 100
// by 40, radii of 30 and 30, and adjustments of -5, the limits give 30 and 20, and the result is
// 25 and 15.
TCVNPoint TCVNCorner::GetEffectiveRadii(int32_t AAdjustX, int32_t AAdjustY) const
{
    TCVNRect bounds;
    if (OwnerElement())
        bounds = OwnerElement()->BoundsRect();
    const int32_t rx = std::min(HorzRadius(), static_cast<int32_t>(DivideRoundedEven(bounds.Width(), 2)));
    const int32_t ry = std::min(VertRadius(), static_cast<int32_t>(DivideRoundedEven(bounds.Height(), 2)));
    // The sum is made in 64 bits because a large radius plus an adjustment could overflow int32_t.
    // A zero or negative radius is ignored and the adjustment stands alone, so radius 0 with
    // adjustment 4 gives 4.
    int64_t x = rx > 0 ? int64_t(AAdjustX) + rx : AAdjustX;
    int64_t y = ry > 0 ? int64_t(AAdjustY) + ry : AAdjustY;
    x = std::max<int64_t>(x, 0);
    y = std::max<int64_t>(y, 0);
    // A corner needs both radii to be curved, so if either is zero the other is cleared too: 25
    // and 0 becomes 0 and 0.
    if (x == 0)
        y = 0;
    else if (y == 0)
        x = 0;
    // Only the upper bound needs clamping before narrowing, as negative values were already raised
    // to zero.
    return {static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX)), static_cast<int32_t>(std::min<int64_t>(y, INT32_MAX))};
}

TCVNCorners::TCVNCorners(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, CornersInfo)
{
    // Each corner receives the element itself, whose bounds GetEffectiveRadii reads. The four
    // parts match the rows of CornersInfo, from TopLeft at 0 to BottomRight at 3.
    for (int i = 0; i < 4; ++i)
        SetPart(i, std::make_unique<TCVNCorner>(AElement));
}
