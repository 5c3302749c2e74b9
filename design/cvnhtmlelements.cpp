// The HTML design elements, the non-visual element, and the element classes of the designer's class table.
#include "design/cvnhtmlelements.h"

#include "design/cvndesigner.h"

namespace {

// A constructor has no address, so each class gets an instantiation of this function; all of them
// share one signature and fit the Factory column of the table below.
template <class T> TCVNVisualDesignElement* MakeElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
{
    return new T(ADesigner, AParent);
}

} // namespace

// Appends to AClasses and leaves what is already there, so a second call would add every class
// again.
void AddHTMLElementClasses(std::vector<std::unique_ptr<TCVNVisualDesignElementClassInfo>>& AClasses)
{
    struct TEntry {
        std::u16string_view ClassName;
        TCVNVisualDesignElementFactory Factory;
        std::u16string_view TagName;
    };
    // The class name is the unique key, the tag name is not: six classes share "input" and three
    // share "div". The views point to string literals, which live as long as the program.
    static const TEntry Entries[] = {
        {u"TDivElement", MakeElement<TCVNDivElement>, u"div"},
        {u"TBodyElement", MakeElement<TCVNBodyElement>, u"body"},
        {u"TLinkElement", MakeElement<TCVNLinkElement>, u"a"},
        {u"TFormElement", MakeElement<TCVNFormElement>, u"form"},
        {u"TInputElement", MakeElement<TCVNInputElement>, u"input"},
        {u"THiddenInputElement", MakeElement<TCVNHiddenInputElement>, u"input"},
        {u"TCustomInputElement", MakeElement<TCVNCustomInputElement>, u"input"},
        {u"TTextInputElement", MakeElement<TCVNTextInputElement>, u"input"},
        {u"TPasswordInputElement", MakeElement<TCVNPasswordInputElement>, u"input"},
        {u"TFileInputElement", MakeElement<TCVNFileInputElement>, u"input"},
        {u"TTextAreaElement", MakeElement<TCVNTextAreaElement>, u"textarea"},
        {u"TImageElement", MakeElement<TCVNImageElement>, u"img"},
        {u"TObjectElement", MakeElement<TCVNObjectElement>, u"object"},
        {u"TFrameElement", MakeElement<TCVNFrameElement>, u"iframe"},
        {u"TCanvasElement", MakeElement<TCVNCanvasElement>, u"canvas"},
        {u"TMediaElement", MakeElement<TCVNMediaElement>, u"div"},
        {u"TAudioElement", MakeElement<TCVNAudioElement>, u"audio"},
        {u"TVideoElement", MakeElement<TCVNVideoElement>, u"video"},
        {u"THTMLEditorElement", MakeElement<TCVNHTMLEditorElement>, u"div"},
    };
    for (const TEntry& entry : Entries)
        AClasses.push_back(std::make_unique<TCVNVisualDesignElementClassInfo>(entry.Factory, entry.ClassName,
                                                                              entry.TagName));
}

// ---- Plain elements -------------------------------------------------------------------------------------------------

TCVNDivElement::TCVNDivElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent)
{
}

TCVNBodyElement::TCVNBodyElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent)
{
}

TCVNCanvasElement::TCVNCanvasElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent)
{
}

TCVNLinkElement::TCVNLinkElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent)
{
}

TCVNFormElement::TCVNFormElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent)
{
}

// ---- Input elements -------------------------------------------------------------------------------------------------

TCVNInputElement::TCVNInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNInputElement(ADesigner, AParent, TDeferAttach{})
{
    // Inside this body virtual calls still resolve to TCVNInputElement. A derived class therefore
    // starts from the deferring constructor and repeats these two steps itself, so that its own
    // overrides are the ones that run.
    AttachToParent();
    CreateInternalElement();
}

TCVNInputElement::TCVNInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent, TDeferAttach)
    : TCVNVisualDesignElement(ADesigner, AParent, TDeferAttach{})
{
}

// Must run once, from the most derived constructor and after AttachToParent. It ends in the
// virtual UpdateInternalFormat, which a derived class may replace. No content is set, because the
// input value is still empty at this point.
void TCVNInputElement::CreateInternalElement()
{
    auto* internal = new TCVNVisualDesignElement(Designer(), this);
    InsideUpdate(*internal, [internal] {
        internal->AddLockModes(dlmNoInsertInto | dlmNoSelect);
        internal->AutoSize()->SetWidth(true);
        internal->AutoSize()->SetHeight(true);
    });
    // Stored before the format update, which looks the child up through Internal(); in the reverse
    // order it would find nothing and return without placing the child.
    FInternalElement = internal;
    UpdateInternalFormat();
}

// Null before CreateInternalElement has stored the child and again once the child has left the
// list. Ask anew for each use instead of keeping the result; InternalElement() hands out the
// stored pointer without this test.
TCVNVisualDesignElement* TCVNInputElement::Internal() const
{
    // Library code may have freed it; only a child of this element counts.
    return FInternalElement && FElements && FElements->IndexOf(FInternalElement) >= 0 ? FInternalElement : nullptr;
}

void TCVNInputElement::SetInputValue(std::u16string_view AValue)
{
    // An equal value (compared exactly, letter case included) leaves the internal element
    // untouched.
    if (AValue == FInputValue)
        return;
    FInputValue = String(AValue);
    UpdateInternalContent();
}

// Runs at creation and again for codes 19 to 21. Without an internal element there is nothing to
// place, and the call does nothing.
void TCVNInputElement::UpdateInternalFormat()
{
    TCVNVisualDesignElement* internal = Internal();
    if (!internal)
        return;
    InsideUpdate(*internal, [this, internal] {
        internal->Format()->Assign(Format());
        TCVNLayout* layout = internal->Layout();
        // Only the horizontal place follows the alignment; vertically the text is centred in all
        // three cases. For example, caRight gives lpRightCenter. There is no default branch, so
        // another value would leave the position as it was.
        switch (Format()->Alignment()) {
        case caLeft: layout->SetPosition(lpLeftCenter); break;
        case caCenter: layout->SetPosition(lpCenter); break;
        case caRight: layout->SetPosition(lpRightCenter); break;
        }
        layout->SetStretch(lsNone);
        layout->SetConsumption(lcRight);
    });
}

// The text passes through the virtual DisplayValue, so a derived class can show something else
// while InputValue keeps the real value.
void TCVNInputElement::UpdateInternalContent()
{
    if (TCVNVisualDesignElement* internal = Internal())
        internal->SetContent(DisplayValue());
}

void TCVNInputElement::Changed(TCVNElementStateChange ACode)
{
    // The base class goes first, while FContent still holds the written text; code 12 below moves
    // that text away.
    TCVNVisualDesignElement::Changed(ACode);
    switch (ACode) {
    case 12:
        // Content written to an input is its value. Content is emptied in place, without a second code 12.
        FInputValue = std::move(FContent);
        // A moved-from string is not guaranteed to be empty, hence the explicit clear.
        FContent.clear();
        // Example: "abc" written as the content of a password input leaves InputValue "abc" and
        // Content empty, and the internal element gets three bullets.
        UpdateInternalContent();
        break;
    // The internal element has a font of its own, so the input's font has to be copied to it on
    // either code.
    case 17:
    case 18:
        if (TCVNVisualDesignElement* internal = Internal())
            internal->Font()->Assign(Font());
        break;
    // The call is virtual: a text area applies its own top-left layout here instead of the centred
    // one.
    case 19:
    case 20:
    case 21: UpdateInternalFormat(); break;
    default: break;
    }
}

// Only the internal element counts towards the extent. Once it is gone, the base class's
// calculation takes over.
int32_t TCVNInputElement::GetChildrenWidth() const
{
    const TCVNVisualDesignElement* internal = Internal();
    return internal ? internal->Width() : TCVNVisualDesignElement::GetChildrenWidth();
}

int32_t TCVNInputElement::GetChildrenHeight() const
{
    const TCVNVisualDesignElement* internal = Internal();
    return internal ? internal->Height() : TCVNVisualDesignElement::GetChildrenHeight();
}

TCVNHiddenInputElement::TCVNHiddenInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNInputElement(ADesigner, AParent, TDeferAttach{})
{
    AttachToParent();
    CreateInternalElement();
    // The internal element is created all the same, so value, font and format changes take the
    // same path as in a visible input.
    SetVisible(false);
}

TCVNCustomInputElement::TCVNCustomInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNInputElement(ADesigner, AParent, TDeferAttach{})
{
    AttachToParent();
    CreateInternalElement();
    // Starts out invisible like the hidden input, but with its internal element in place.
    SetVisible(false);
}

TCVNTextInputElement::TCVNTextInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNInputElement(ADesigner, AParent, TDeferAttach{})
{
    AttachToParent();
    CreateInternalElement();
}

TCVNPasswordInputElement::TCVNPasswordInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNInputElement(ADesigner, AParent, TDeferAttach{})
{
    AttachToParent();
    CreateInternalElement();
}

String TCVNPasswordInputElement::DisplayValue() const
{
    // Counts UTF-16 code units: "abc" gives three bullets, and a character stored as a surrogate
    // pair gives two.
    return RepeatStr(u"\u25CF", static_cast<int>(InputValue().size()));
}

TCVNFileInputElement::TCVNFileInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNInputElement(ADesigner, AParent, TDeferAttach{})
{
    AttachToParent();
    CreateInternalElement();
}

TCVNTextAreaElement::TCVNTextAreaElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNInputElement(ADesigner, AParent, TDeferAttach{})
{
    // By now the object is a TCVNTextAreaElement, so CreateInternalElement reaches the override of
    // UpdateInternalFormat below. Called from a base constructor, it would apply the single-line
    // layout.
    AttachToParent();
    CreateInternalElement();
}

// Replaces the base version without calling it: the alignment reaches the internal element only
// with the copied format and does not change its position.
void TCVNTextAreaElement::UpdateInternalFormat()
{
    TCVNVisualDesignElement* internal = Internal();
    if (!internal)
        return;
    InsideUpdate(*internal, [this, internal] {
        internal->Format()->Assign(Format());
        const bool wraps = Format()->Wrap();
        TCVNLayout* layout = internal->Layout();
        layout->SetPosition(lpTopLeft);
        // Automatic width and stretching are switched as opposites, so that one of them alone
        // decides the width. Wrapping text takes its width from the stretch and has a width to
        // break at; unwrapped text is as wide as its content. Automatic height stays on from
        // CreateInternalElement in both cases.
        internal->AutoSize()->SetWidth(!wraps);
        layout->SetStretch(wraps ? lsRight : lsNone);
        layout->SetConsumption(lcRight);
    });
}

// ---- Web elements ---------------------------------------------------------------------------------------------------

TCVNWebElement::TCVNWebElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent)
{
}

TCVNWebElement::TCVNWebElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent, TDeferAttach)
    : TCVNVisualDesignElement(ADesigner, AParent, TDeferAttach{})
{
}

// The new URL is stored before code 50 is sent, because the frame's handler reads URL() to decide
// between loaded and unloaded. Setting an equal URL sends nothing and so does not load again.
void TCVNWebElement::SetURL(std::u16string_view AValue)
{
    if (AValue == FURL)
        return;
    FURL = String(AValue);
    Changed(50);
}

// Loaded changes only here and in DoUnloaded, so an override has to call the inherited method to
// keep the flag right.
void TCVNWebElement::DoLoaded() { FLoaded = true; }

void TCVNWebElement::DoUnloaded() { FLoaded = false; }

TCVNImageElement::TCVNImageElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNWebElement(ADesigner, AParent, TDeferAttach{})
{
    AttachToParent();
}

int32_t TCVNImageElement::ActualWidth() const { return Parent() ? Parent()->ClientWidth() : 0; }

int32_t TCVNImageElement::ActualHeight() const { return Parent() ? Parent()->ClientHeight() : 0; }

// The available size is ignored: an image measures as large as its parent's client area, whatever
// space it is offered.
int32_t TCVNImageElement::MeasureContentWidth(int32_t) { return ActualWidth(); }

int32_t TCVNImageElement::MeasureContentHeight(int32_t, int32_t) { return ActualHeight(); }

void TCVNImageElement::DoLoaded()
{
    // Loaded() still gives the earlier state while code 12 is handled; the flag is set only
    // afterwards.
    Changed(12);
    TCVNWebElement::DoLoaded();
}

void TCVNImageElement::DoUnloaded()
{
    // As in DoLoaded, the flag follows the notification, so handlers of code 12 still see the
    // state before unloading.
    Changed(12);
    TCVNWebElement::DoUnloaded();
}

TCVNObjectElement::TCVNObjectElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNWebElement(ADesigner, AParent, TDeferAttach{})
{
    AttachToParent();
    // Without a designer FParams stays null, so users of Params() have to check it.
    if (ADesigner)
        FParams = ADesigner->CreateClassInstance(u"TStringList");
}

TCVNObjectElement::~TCVNObjectElement()
{
    // The list goes back to the designer that created it. An exception leaving a destructor would
    // end the program, which is why everything is caught here.
    if (FParams && Designer()) {
        try {
            Designer()->FreeClassInstance(FParams);
        } catch (...) {
            // The element goes whatever the library does.
        }
    }
    // Drops this element's reference in every case, also when there was no designer to free the
    // instance.
    FParams.reset();
}

TCVNFrameElement::TCVNFrameElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNWebElement(ADesigner, AParent, TDeferAttach{})
{
    AttachToParent();
}

void TCVNFrameElement::SetDocumentText(std::u16string_view AValue)
{
    // Has to come before the text is stored. If a URL was set, this sends code 50, whose handler
    // clears FDocumentText and unloads; in the reverse order it would erase the new text. Example:
    // with a URL loaded, setting "Hi" turns Loaded off here and on again below. If the URL was
    // already empty, no code is sent.
    SetURL(u"");
    FDocumentText = String(AValue);
    if (!FDocumentText.empty())
        DoLoaded();
}

void TCVNFrameElement::Changed(TCVNElementStateChange ACode)
{
    if (ACode != 50) {
        TCVNWebElement::Changed(ACode);
        return;
    }
    // Any change of URL discards the document text, and the loaded state then depends only on
    // whether the new URL is empty. Nothing is fetched; the flag simply follows the value.
    FDocumentText.clear();
    if (URL().empty())
        DoUnloaded();
    else
        DoLoaded();
}

// ---- Media elements -------------------------------------------------------------------------------------------------

TCVNMediaElement::TCVNMediaElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent)
{
}

TCVNMediaElement::TCVNMediaElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent, TDeferAttach)
    : TCVNVisualDesignElement(ADesigner, AParent, TDeferAttach{})
{
}

TCVNAudioElement::TCVNAudioElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNMediaElement(ADesigner, AParent, TDeferAttach{})
{
    // Joined in the most derived constructor, when the object already answers virtual calls as an
    // audio element.
    AttachToParent();
}

TCVNVideoElement::TCVNVideoElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNMediaElement(ADesigner, AParent, TDeferAttach{})
{
    AttachToParent();
}

TCVNHTMLEditorElement::TCVNHTMLEditorElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent)
{
}

// ---- Non-visual element ---------------------------------------------------------------------------------------------

TCVNNonVisualDesignElement::TCVNNonVisualDesignElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent)
    : TCVNVisualDesignElement(ADesigner, AParent, TDeferAttach{})
{
    // Joined only now, so that the child list sees a non-visual element and keeps it after the visual ones.
    AttachToParent();
}

// Meant to be called once per element: each call asks the designer for a new icon and label, and
// the two pointers then refer to the latest pair. Without a designer nothing is built, and the
// element keeps no children from here.
void TCVNNonVisualDesignElement::BuildElements(const IGPBitmap& AIcon)
{
    TCVNDesigner* designer = Designer();
    if (!designer)
        return;
    // Kept as a member because both the set-up below and every later UpdateSize read the bitmap's
    // size.
    FIcon = AIcon;
    TCVNVisualDesignElement* image = designer->CreateElement(u"Icon", this, u"TDivElement", false, false, false);
    InsideUpdate(*image, [this, image] {
        image->Layout()->SetConsumption(lcBottom);
        image->Layout()->SetPosition(lpTopLeft);
        image->Layout()->SetStretch(lsRight);
        if (FIcon) {
            image->SetWidth(FIcon->Width());
            image->SetHeight(FIcon->Height());
        }
        TCVNMargins* margins = image->Margins();
        margins->SetLeft(4);
        margins->SetTop(4);
        margins->SetRight(4);
        margins->SetBottom(4);
        // The bitmap is drawn once as a background at the top centre, so it stays in the middle
        // when a long name makes the box wider than the icon.
        TCVNBackgroundImage* background = image->Background()->Image();
        background->SetRepeatStyle(rsNone);
        background->SetPositionType(ptTopCenter);
        background->SetImage(FIcon.get());
    });
    FImageElement = image;
    TCVNVisualDesignElement* label = designer->CreateElement(u"Label", this, u"TDivElement", false, false, false);
    InsideUpdate(*label, [label] {
        label->Layout()->SetPosition(lpBottomCenter);
        TCVNMargins* margins = label->Margins();
        margins->SetLeft(4);
        margins->SetTop(4);
        margins->SetRight(4);
        margins->SetBottom(4);
        label->AutoSize()->SetWidth(true);
        label->AutoSize()->SetHeight(true);
        label->Font()->SetName(u"Segoe UI");
        label->Font()->SetSize(14);
    });
    // Stored before UpdateSize, which reads the label's size through this pointer.
    FLabelElement = label;
    UpdateSize();
}

void TCVNNonVisualDesignElement::UpdateControllerName()
{
    TCVNVisualDesignElement::UpdateControllerName();
    // The label sizes itself to its text, so the name has to be set before UpdateSize measures it.
    // Before BuildElements there is no label, and only the size is updated.
    if (FLabelElement)
        FLabelElement->SetContent(ControllerName());
    UpdateSize();
}

// Example: a 32 x 32 icon and a 60 x 20 label give a width of max(32, 60) + 8 = 68 and a height of
// 32 + 20 + 12 = 64. Without an icon the same label gives 68 x 32, and with neither the box is 8 x
// 12.
void TCVNNonVisualDesignElement::UpdateSize()
{
    // The sums are made in 64 bits, since a label width near the int32 limit plus 8 would
    // overflow; the results are narrowed only at the end.
    const int64_t labelWidth = FLabelElement ? FLabelElement->Width() : 0;
    const int64_t labelHeight = FLabelElement ? FLabelElement->Height() : 0;
    int64_t width = labelWidth + 8;
    int64_t height = labelHeight + 12;
    if (FIcon) {
        width = std::max<int64_t>(FIcon->Width(), labelWidth) + 8;
        height = FIcon->Height() + labelHeight + 12;
    }
    const int32_t w = SaturateInt32(width);
    const int32_t h = SaturateInt32(height);
    InsideUpdate(*this, [this, w, h] {
        // Equal minimum and maximum pin the box to the computed size. The limits are replaced
        // first, so that the new size is not set against those of the previous name.
        Constraints()->Min()->SetWidth(w);
        Constraints()->Min()->SetHeight(h);
        Constraints()->Max()->SetWidth(w);
        Constraints()->Max()->SetHeight(h);
        SetWidth(w);
        SetHeight(h);
    });
}
