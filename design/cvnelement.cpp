// The interface element's attributes and change operation.
#include "design/cvnelement.h"

TCVNInterfaceElement::TCVNInterfaceElement(TCVNInterfaceElement* AParent) : FParent(AParent)
{
    FApplyProperties = std::make_unique<TCVNElementProperties>(this);
    FAnimations = std::make_unique<TCVNAnimations>(this);
    FAutoSize = std::make_unique<TCVNAutoSize>(this);
    FFontSizeAnimation = std::make_unique<TCVNFontSizeAnimation>(this);
    FBorder = std::make_unique<TCVNBorder>(this);
    FConstraints = std::make_unique<TCVNConstraints>(this);
    FCorners = std::make_unique<TCVNCorners>(this);
    FFont = std::make_unique<TCVNFont>(this);
    FFormat = std::make_unique<TCVNFormat>(this);
    FLayout = std::make_unique<TCVNLayout>(this);
    FBackground = std::make_unique<TCVNBackground>(this);
    FPadding = std::make_unique<TCVNPadding>(this);
    FMargins = std::make_unique<TCVNMargins>(this);
    FInsetShadow = std::make_unique<TCVNInsetShadow>(this);
    FOutsetShadow = std::make_unique<TCVNOutsetShadow>(this);
}

TCVNInterfaceElement::~TCVNInterfaceElement()
{
    // The reverse of the creation, apart from the automatic sizing, which goes just before the mask.
    FOutsetShadow.reset();
    FInsetShadow.reset();
    FMargins.reset();
    FPadding.reset();
    FBackground.reset();
    FLayout.reset();
    FFormat.reset();
    FFont.reset();
    FCorners.reset();
    FConstraints.reset();
    FBorder.reset();
    FFontSizeAnimation.reset();
    FAnimations.reset();
    FAutoSize.reset();
    FApplyProperties.reset();
}

void TCVNInterfaceElement::Changed(TCVNElementStateChange) {}
