// The apply-properties mask: which properties of an interface element an interface state applies to the elements
// of the same name.
#pragma once

#include "design/cvnattributes.h"

// 26 flags, all off after construction. Writing a flag notifies nobody.
class TCVNElementProperties : public TCVNPersistentInterfaceObject {
public:
    // The flags in save order.
    enum TFlag {
        // Starts at 0 because the value doubles as the row index in ElementPropertiesInfo; giving
        // an enumerator an explicit value would break that match.
        epLeft,
        epTop,
        epWidth,
        epHeight,
        epAutoSize,
        epLayout,
        epLayoutIndex,
        epVisible,
        epAlwaysOnTop,
        epBackground,
        epBorder,
        epConstraints,
        epContent,
        epCorners,
        epCursor,
        epDisplayIndex,
        // Covers only the name and generic family of the font. Colour, size and style have the
        // three flags that follow, so carrying a whole font over takes all four.
        epFont,
        epFontColor,
        epFontSize,
        epFontStyle,
        epFormat,
        epPadding,
        epMargins,
        epInsetShadow,
        epOutsetShadow,
        epOpacity,
        // Not a flag but the number of flags, 26, so it must stay last; the table's length is
        // asserted against it. Passing it to Flag or SetFlag would name an ordinal one past the
        // last row.
        epFlagCount
    };

    // Explicit, so that an element pointer does not silently turn into a mask where a mask is
    // expected.
    explicit TCVNElementProperties(TCVNInterfaceElement* AElement);

    TCVNInterfaceElement* Element() const { return FElement; }
    // Reads the stored ordinal under the flag's own number; any value other than 0 counts as set.
    bool Flag(TFlag AFlag) const { return Ordinal(AFlag) != 0; }
    // The bool becomes ordinal 1 or 0. The named setters below all come through here, so a rule
    // for writing flags has a single place to live.
    void SetFlag(TFlag AFlag, bool AValue) { SetOrdinal(AFlag, AValue); }

    // The named pairs hold no state of their own: Left() is Flag(epLeft), which reads ordinal 0. A
    // further property needs an enumerator, a table row and a pair here.
    bool Left() const { return Flag(epLeft); }
    void SetLeft(bool AValue) { SetFlag(epLeft, AValue); }
    bool Top() const { return Flag(epTop); }
    void SetTop(bool AValue) { SetFlag(epTop, AValue); }
    bool Width() const { return Flag(epWidth); }
    void SetWidth(bool AValue) { SetFlag(epWidth, AValue); }
    bool Height() const { return Flag(epHeight); }
    void SetHeight(bool AValue) { SetFlag(epHeight, AValue); }
    bool AutoSize() const { return Flag(epAutoSize); }
    void SetAutoSize(bool AValue) { SetFlag(epAutoSize, AValue); }
    bool Layout() const { return Flag(epLayout); }
    void SetLayout(bool AValue) { SetFlag(epLayout, AValue); }
    bool LayoutIndex() const { return Flag(epLayoutIndex); }
    void SetLayoutIndex(bool AValue) { SetFlag(epLayoutIndex, AValue); }
    bool Visible() const { return Flag(epVisible); }
    void SetVisible(bool AValue) { SetFlag(epVisible, AValue); }
    bool AlwaysOnTop() const { return Flag(epAlwaysOnTop); }
    void SetAlwaysOnTop(bool AValue) { SetFlag(epAlwaysOnTop, AValue); }
    bool Background() const { return Flag(epBackground); }
    void SetBackground(bool AValue) { SetFlag(epBackground, AValue); }
    bool Border() const { return Flag(epBorder); }
    void SetBorder(bool AValue) { SetFlag(epBorder, AValue); }
    bool Constraints() const { return Flag(epConstraints); }
    void SetConstraints(bool AValue) { SetFlag(epConstraints, AValue); }
    bool Content() const { return Flag(epContent); }
    void SetContent(bool AValue) { SetFlag(epContent, AValue); }
    bool Corners() const { return Flag(epCorners); }
    void SetCorners(bool AValue) { SetFlag(epCorners, AValue); }
    bool Cursor() const { return Flag(epCursor); }
    void SetCursor(bool AValue) { SetFlag(epCursor, AValue); }
    bool DisplayIndex() const { return Flag(epDisplayIndex); }
    void SetDisplayIndex(bool AValue) { SetFlag(epDisplayIndex, AValue); }
    bool Font() const { return Flag(epFont); }
    void SetFont(bool AValue) { SetFlag(epFont, AValue); }
    // Independent of Font(): this reads ordinal 17 and Font() reads ordinal 16, so either can be
    // set without the other.
    bool FontColor() const { return Flag(epFontColor); }
    void SetFontColor(bool AValue) { SetFlag(epFontColor, AValue); }
    bool FontSize() const { return Flag(epFontSize); }
    void SetFontSize(bool AValue) { SetFlag(epFontSize, AValue); }
    bool FontStyle() const { return Flag(epFontStyle); }
    void SetFontStyle(bool AValue) { SetFlag(epFontStyle, AValue); }
    bool Format() const { return Flag(epFormat); }
    void SetFormat(bool AValue) { SetFlag(epFormat, AValue); }
    bool Padding() const { return Flag(epPadding); }
    void SetPadding(bool AValue) { SetFlag(epPadding, AValue); }
    bool Margins() const { return Flag(epMargins); }
    void SetMargins(bool AValue) { SetFlag(epMargins, AValue); }
    bool InsetShadow() const { return Flag(epInsetShadow); }
    void SetInsetShadow(bool AValue) { SetFlag(epInsetShadow, AValue); }
    bool OutsetShadow() const { return Flag(epOutsetShadow); }
    void SetOutsetShadow(bool AValue) { SetFlag(epOutsetShadow, AValue); }
    bool Opacity() const { return Flag(epOpacity); }
    void SetOpacity(bool AValue) { SetFlag(epOpacity, AValue); }

    // Copies the 26 flags.
    void Assign(const TCVNElementProperties& ASource);

private:
    // Set by the constructor and left alone by Assign. Element() hands it out unchecked, so
    // whoever follows it must know that the element still exists.
    TCVNInterfaceElement* FElement; // not owned
};
