// The text, layout and animation attributes: font style and font, content format, layout settings, animations.
#include <array>

#include "design/cvnattributes.h"
#include "design/cvnattributes_info.h"
#include "design/cvnelement.h"
#include "foundation/cvnos.h"

namespace {

using namespace cvnprops;

// Color has a code of its own, so a pure color change can be told from one to the name, family,
// size or style.
constexpr TCVNElementStateChange FontChange = 17;
constexpr TCVNElementStateChange FontColorChange = 18;
constexpr TCVNElementStateChange LayoutChange = 25;

// The position in this array is the value of GenericFamily. GenericFamilyName indexes by it and
// UpdateGenericFamily stores it, so the order must stay that of the enumeration.
constexpr std::array<std::u16string_view, 5> GenericFamilyNames = {u"sans-serif", u"serif", u"monospace", u"cursive",
                                                                   u"fantasy"};

constexpr TCVNPropertyInfo FontStyleInfo[] = {
    Boolean(u"Bold", false, FontChange, u"Specifies that the font should be bold"),
    Boolean(u"Italic", false, FontChange, u"Specifies that the font should be italic"),
    Boolean(u"Underline", false, FontChange, u"Specifies that the font should be underlined"),
    Boolean(u"Strikeout", false, FontChange, u"Specifies that the font should be crossed out"),
};

// TCVNFont::IsDefault repeats these defaults as literals; change both together.
constexpr TCVNPropertyInfo FontInfo[] = {
    Text(u"Name", u"Arial", FontChange, u"Specifies the name of the font"),
    Enumeration(u"GenericFamily", gfSansSerif, 5, FontChange,
                u"Specifies the generic font family type for the font (used as a fallback)"),
    Integer(u"Size", 16, FontChange, u"Specifies the font size, in pixels"),
    Color(u"Color", 0xFF000000, FontColorChange, u"Specifies the color of the font"),
    Part(u"Style", 0, u"Contains the properties of the font style"),
};
// Row positions in FontInfo, used to pick cases in SetPropertyValue and SaveSelected. Style, row
// 4, has no constant and is reached by the default case there.
constexpr int FontName = 0;
constexpr int FontGenericFamily = 1;
constexpr int FontSize = 2;
constexpr int FontColor = 3;

// Alignment, direction and wrapping each report their own code: 19, 20 and 21.
constexpr TCVNPropertyInfo FormatInfo[] = {
    Enumeration(u"Alignment", caLeft, 3, 19, u"Specifies how to horizontally align the content"),
    Enumeration(u"Direction", cdLeftToRight, 2, 20,
                u"Specifies the direction in which the content will be displayed/read"),
    Boolean(u"Wrap", false, 21, u"Specifies whether or not to wrap the content"),
};

constexpr TCVNPropertyInfo LayoutInfo[] = {
    Enumeration(u"Consumption", lcNone, 9, LayoutChange, u"Specifies how the space is consumed in the layout"),
    Enumeration(u"Overflow", loNone, 5, LayoutChange,
                u"Specifies how the layout is adjusted if the consumed space does not fit in the current available "
                u"space in the layout"),
    Enumeration(u"Position", lpNone, 14, LayoutChange, u"Specifies how to position within the layout"),
    Boolean(u"Reset", false, LayoutChange,
            u"Specifies whether the consumed space will be reset to the last reset point (if present) before "
            u"performing any further layout operations"),
    Enumeration(u"Stretch", lsNone, 9, LayoutChange,
                u"Specifies the direction(s) in which to stretch the the width and/or height"),
};

// Saved with the style first, although the duration is declared first.
constexpr TCVNPropertyInfo AnimationInfo[] = {
    Enumeration(u"Style", asNone, 42, 0, u"Specifies the style of animation"),
    Integer(u"Duration", 0, 0, u"Specifies the duration of the animation, in milliseconds"),
};

// The constructor of TCVNAnimations installs its parts by these positions, 0 to 5, so a moved row
// needs the same move there.
constexpr TCVNPropertyInfo AnimationsInfo[] = {
    Part(u"Left", pfNewLine | pfIndent, u"Specifies the left animation properties"),
    Part(u"Top", pfNewLine | pfIndent, u"Specifies the top animation properties"),
    Part(u"Width", pfNewLine | pfIndent, u"Specifies the width animation properties"),
    Part(u"Height", pfNewLine | pfIndent, u"Specifies the height animation properties"),
    Part(u"Opacity", pfNewLine | pfIndent, u"Specifies the opacity animation properties"),
    Part(u"Visible", pfNewLine | pfIndent, u"Specifies the visible animation properties"),
};

} // namespace

// ---- Font -----------------------------------------------------------------------------------------------------------

TCVNFontStyle::TCVNFontStyle(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, FontStyleInfo) {}

// Combines the four flags into one bit mask; a plain font gives 0.
int32_t TCVNFontStyle::StyleBits() const
{
    return (Bold() ? FontStyleBold : 0) | (Italic() ? FontStyleItalic : 0) | (Underline() ? FontStyleUnderline : 0) |
           (Strikeout() ? FontStyleStrikeout : 0);
}

TCVNFont::TCVNFont(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, FontInfo)
{
    // 4 is the Style row of FontInfo.
    SetPart(4, std::make_unique<TCVNFontStyle>(AElement));
}

int32_t TCVNFont::LineHeight() const
{
    // Size x 11 / 10 in integers, rounded half to even (15 gives 16.5, which becomes 16).
    const int64_t scaled = int64_t(Size()) * 11;
    // Kept in integers so that an exact half can be recognized; 64 bits keep the product from
    // overflowing.
    int64_t quotient = scaled / 10;
    int64_t remainder = scaled % 10;
    // Division in C++ cuts towards zero, so a negative size is brought to a floor quotient with a
    // remainder from 0 to 9. Size -1 gives -11, which becomes quotient -2 and remainder 9, and
    // rounds to -1.
    if (remainder < 0) {
        remainder += 10;
        --quotient;
    }
    // Size 16 gives 176, so 17 remainder 6 rounds up to 18. Size 25 gives 275, a tie on the odd
    // 27, which goes up to 28.
    if (remainder > 5 || (remainder == 5 && (quotient & 1) != 0))
        ++quotient;
    return static_cast<int32_t>(quotient);
}

// Relies on GenericFamily being 0 to 4, the indexes of the name array.
String TCVNFont::GenericFamilyName() const
{
    return String(GenericFamilyNames[static_cast<size_t>(GenericFamily())]);
}

// Looks up the family for the current font name and stores its index. An unknown result leaves the
// family as it was. StoreValue sends no notification; the caller reports the name and the family
// together.
void TCVNFont::UpdateGenericFamily()
{
    const String family = GetFontGenericFamily(Name());
    for (size_t i = 0; i < GenericFamilyNames.size(); ++i) {
        if (SameText(family, GenericFamilyNames[i])) {
            StoreValue(FontGenericFamily, {static_cast<int64_t>(i), String()});
            return;
        }
    }
}

// Setting the name also sets the matching generic family, so a family chosen by hand has to be
// written after the name.
void TCVNFont::SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue)
{
    if (AIndex != FontName) {
        TCVNElementAttribute::SetPropertyValue(AIndex, AValue);
        return;
    }
    // Writing the same name again returns early and so keeps a family that was set by hand.
    if (AValue.Text == Name())
        return;
    // The name must be stored first, because UpdateGenericFamily reads it back through Name.
    // Changed comes last, when both values agree.
    StoreValue(FontName, {0, AValue.Text});
    UpdateGenericFamily();
    Changed(FontChange);
}

// The name is compared with SameText here, while the setter compares exactly.
bool TCVNFont::IsDefault() const
{
    return SameText(Name(), u"Arial") && GenericFamily() == gfSansSerif && Size() == 16 && Color() == 0xFF000000 &&
           Style()->IsDefault();
}

// Decides whether a property is written. Without AAppliedOnly that is always so; otherwise the
// owner's ApplyProperties mask decides.
bool TCVNFont::SaveSelected(int AIndex, bool AAppliedOnly) const
{
    if (!AAppliedOnly)
        return true;
    // Without an owner element there is no mask, and so nothing selected.
    const TCVNInterfaceElement* owner = OwnerElement();
    const TCVNElementProperties* mask = owner ? owner->ApplyProperties() : nullptr;
    if (!mask)
        return false;
    // The name and its fallback family share one mask flag, so they are saved or left out
    // together. The default case stands for the Style part.
    switch (AIndex) {
    case FontName:
    case FontGenericFamily: return mask->Font();
    case FontSize: return mask->FontSize();
    case FontColor: return mask->FontColor();
    default: return mask->FontStyle();
    }
}

// ---- Format and layout ----------------------------------------------------------------------------------------------

TCVNFormat::TCVNFormat(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, FormatInfo) {}

TCVNLayout::TCVNLayout(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, LayoutInfo) {}

// ---- Animations -----------------------------------------------------------------------------------------------------

TCVNAnimation::TCVNAnimation(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, AnimationInfo) {}

TCVNAnimations::TCVNAnimations(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, AnimationsInfo)
{
    // The indexes follow the rows of AnimationsInfo; a part under the wrong index would be
    // described and saved under another property's name.
    SetPart(0, std::make_unique<TCVNLeftAnimation>(AElement));
    SetPart(1, std::make_unique<TCVNTopAnimation>(AElement));
    SetPart(2, std::make_unique<TCVNWidthAnimation>(AElement));
    SetPart(3, std::make_unique<TCVNHeightAnimation>(AElement));
    SetPart(4, std::make_unique<TCVNOpacityAnimation>(AElement));
    SetPart(5, std::make_unique<TCVNVisibleAnimation>(AElement));
}
