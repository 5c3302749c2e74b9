// The interface element: one node of the design-time model of a browser page, which owns its attribute objects and
// hears their changes. This unit holds what the attributes rely on (the owned attributes, the bounds and the change
// operation); the tree, geometry, layout and JSON form of the element build on it.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>

#include "design/cvnattributes.h"
#include "design/cvnelementprops.h"

// The pending change codes of an element (0 to 75).
using TCVNElementStateChanges = std::bitset<76>;

// An integer rectangle by its edges; Right and Bottom lie just outside it.
struct TCVNRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TCVNRect&) const = default;
};

class TCVNInterfaceElement : public TCVNPersistentInterfaceObject {
public:
    // Creates the apply-properties mask and the attributes, each with this element as owner.
    explicit TCVNInterfaceElement(TCVNInterfaceElement* AParent);
    ~TCVNInterfaceElement() override;

    TCVNInterfaceElement* Parent() const { return FParent; }
    // The element's rectangle in its parent's client coordinates.
    const TCVNRect& BoundsRect() const { return FBoundsRect; }

    // Hears a change code of one of its attributes (or of itself). A plain element records nothing.
    virtual void Changed(TCVNElementStateChange ACode);
    bool IsDefault() const override { return false; }

    TCVNElementProperties* ApplyProperties() const { return FApplyProperties.get(); }
    TCVNAnimations* Animations() const { return FAnimations.get(); }
    TCVNAutoSize* AutoSize() const { return FAutoSize.get(); }
    TCVNAnimation* FontSizeAnimation() const { return FFontSizeAnimation.get(); }
    TCVNBorder* Border() const { return FBorder.get(); }
    TCVNConstraints* Constraints() const { return FConstraints.get(); }
    TCVNCorners* Corners() const { return FCorners.get(); }
    TCVNFont* Font() const { return FFont.get(); }
    TCVNFormat* Format() const { return FFormat.get(); }
    TCVNLayout* Layout() const { return FLayout.get(); }
    TCVNBackground* Background() const { return FBackground.get(); }
    TCVNPadding* Padding() const { return FPadding.get(); }
    TCVNMargins* Margins() const { return FMargins.get(); }
    TCVNInsetShadow* InsetShadow() const { return FInsetShadow.get(); }
    TCVNOutsetShadow* OutsetShadow() const { return FOutsetShadow.get(); }

protected:
    TCVNInterfaceElement* FParent; // not owned
    TCVNRect FBoundsRect;
    std::unique_ptr<TCVNElementProperties> FApplyProperties;
    std::unique_ptr<TCVNAnimations> FAnimations;
    std::unique_ptr<TCVNAutoSize> FAutoSize;
    std::unique_ptr<TCVNAnimation> FFontSizeAnimation;
    std::unique_ptr<TCVNBorder> FBorder;
    std::unique_ptr<TCVNConstraints> FConstraints;
    std::unique_ptr<TCVNCorners> FCorners;
    std::unique_ptr<TCVNFont> FFont;
    std::unique_ptr<TCVNFormat> FFormat;
    std::unique_ptr<TCVNLayout> FLayout;
    std::unique_ptr<TCVNBackground> FBackground;
    std::unique_ptr<TCVNPadding> FPadding;
    std::unique_ptr<TCVNMargins> FMargins;
    std::unique_ptr<TCVNInsetShadow> FInsetShadow;
    std::unique_ptr<TCVNOutsetShadow> FOutsetShadow;
};
