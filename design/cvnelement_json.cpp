// The interface element's defaults, property descriptions, JSON form and copying, and the application of interface
// states onto a tree of elements.
#include <array>

#include "design/cvnelement.h"
#include "design/cvninterface.h"

namespace {

// A failure while reading an element, already carrying the element's message (an outer element passes it on
// unchanged, so a deep tree does not nest the message once per level).
class EElementLoadError : public Exception {
public:
    using Exception::Exception;
};

// The values serve as indexes into ElementProperties and as case labels in IsPropertyDefault and
// LoadProperties. The order here must therefore match the table's order entry for entry: a name
// inserted in one place but not the other makes FindElementProperty return the wrong case for
// every later property. New values go before jpCount, which gives the size of the table.
enum TElementProperty {
    jpName,
    jpLeft,
    jpTop,
    jpWidth,
    jpHeight,
    jpAutoSize,
    jpLayout,
    jpLayoutIndex,
    jpVisible,
    jpDisplayIndex,
    jpAlwaysOnTop,
    jpApplyProperties,
    jpBackground,
    jpBorder,
    jpConstraints,
    jpContent,
    jpCorners,
    jpCursor,
    jpFont,
    jpFormat,
    jpPadding,
    jpMargins,
    jpInsetShadow,
    jpOutsetShadow,
    jpOpacity,
    jpElements, // read only: no default, no description
    jpCount
};

// Both views refer to string literals, which live as long as the program, so the table can be
// constexpr and needs no allocation.
struct TElementPropertyText {
    std::u16string_view Name;
    std::u16string_view Description;
};

// The array's size is fixed by jpCount, so an entry too many fails to compile. An entry too few
// does compile: the missing ones become empty views at the end of the table, and an empty name
// would then find one of them.
constexpr std::array<TElementPropertyText, jpCount> ElementProperties = {{
    {u"Name", u"Specifies the name of the element"},
    {u"Left", u"Specifies the left position, in pixels, of the element"},
    {u"Top", u"Specifies the top position, in pixels, of the element"},
    {u"Width", u"Specifies the width, in pixels, of the element"},
    {u"Height", u"Specifies the height, in pixels, of the element"},
    {u"AutoSize",
     u"Specifies whether the element should automatically modify its height and/or width to minimally fit all "
     u"content"},
    {u"Layout", u"Contains the properties of the element's layout"},
    {u"LayoutIndex",
     u"Specifies the layout index of the element, which controls the order in which elements are positioned/sized"},
    {u"Visible", u"Specifies whether the element is visible"},
    {u"DisplayIndex", u"Specifies the display index (stacking order) of the element"},
    {u"AlwaysOnTop", u"Specifies whether the element should always be on top of any other elements in the same "
                     u"container"},
    {u"ApplyProperties",
     u"Specifies the element properties that should be applied to the element when applying the interface state"},
    {u"Background", u"Contains the properties of the element's background"},
    {u"Border", u"Contains the properties of the element's border"},
    {u"Constraints", u"Contains the properties of the element's size constraints"},
    {u"Content", u"Specifies the content to display within the bounds of the element"},
    {u"Corners", u"Contains the properties of the element's corners"},
    {u"Cursor", u"Specifies the cursor to display when the mouse hovers over the element"},
    {u"Font", u"Contains the properties of the element's font"},
    {u"Format", u"Contains the properties of the element's content formatting"},
    {u"Padding", u"Contains the properties of the element's padding"},
    {u"Margins", u"Contains the properties of the element's margins"},
    {u"InsetShadow", u"Contains the properties of the element's inset shadow"},
    {u"OutsetShadow", u"Contains the properties of the element's outset shadow"},
    {u"Opacity", u"Specifies the opacity of the element"},
    {u"Elements", u""},
}};

// Scans the table from the start and returns the position of the first entry whose name matches
// under SameText, which ignores case: "left" and "Left" both give 1, the value of jpLeft. A name
// that is not in the table gives -1, so callers must test the sign before using the result as an
// index.
int FindElementProperty(std::u16string_view AName)
{
    for (size_t i = 0; i < ElementProperties.size(); ++i) {
        if (SameText(ElementProperties[i].Name, AName))
            return static_cast<int>(i);
    }
    return -1;
}

// Writes an attribute object unless it holds its defaults.
void SaveAttribute(TCVNJSONWriter& AWriter, std::u16string_view AName, const TCVNElementAttribute& AAttribute,
                   bool AIncludeApplyProperties, bool ANonDefaultOnly, bool AAppliedOnly, bool AIncludeImageData)
{
    // The test has to come before the name is written, because a name in the output needs a value
    // after it. An attribute at its defaults is therefore left out even when ANonDefaultOnly is
    // false; that flag only affects what the attribute writes about itself.
    if (AAttribute.IsDefault())
        return;
    AWriter.ObjectProperty(AName);
    AAttribute.SaveToJSON(AWriter, AIncludeApplyProperties, ANonDefaultOnly, AAppliedOnly, AIncludeImageData);
}

} // namespace

// ---- Defaults and descriptions --------------------------------------------------------------------------------------

bool TCVNInterfaceElement::IsPropertyDefault(std::u16string_view AName) const
{
    // The constants compared here have to agree with those in SetToDefault and with the defaults
    // passed in SaveToJSON. If they drift apart, a reset element no longer counts as default, or a
    // changed value is dropped when saving.
    switch (FindElementProperty(AName)) {
    case jpName: return FName.empty();
    case jpLeft: return FLeft == 0;
    case jpTop: return FTop == 0;
    case jpWidth: return FWidth == 0;
    case jpHeight: return FHeight == 0;
    case jpAutoSize: return FAutoSize->IsDefault();
    case jpLayout: return FLayout->IsDefault();
    // For both indexes the default is -1, not 0, since 0 is an ordinary first position.
    case jpLayoutIndex: return LayoutIndex() == -1;
    case jpVisible: return FVisible;
    case jpDisplayIndex: return FDisplayIndex == -1;
    case jpAlwaysOnTop: return !FAlwaysOnTop;
    case jpApplyProperties: return FApplyProperties->IsDefault();
    case jpBackground: return FBackground->IsDefault();
    case jpBorder: return FBorder->IsDefault();
    case jpConstraints: return FConstraints->IsDefault();
    case jpContent: return FContent.empty();
    case jpCorners: return FCorners->IsDefault();
    case jpCursor: return FCursor == crAuto;
    case jpFont: return FFont->IsDefault();
    case jpFormat: return FFormat->IsDefault();
    case jpPadding: return FPadding->IsDefault();
    case jpMargins: return FMargins->IsDefault();
    case jpInsetShadow: return FInsetShadow->IsDefault();
    case jpOutsetShadow: return FOutsetShadow->IsDefault();
    case jpOpacity: return FOpacity == 100;
    // Reached for an unknown name (-1) and for "Elements", which is in the table but has no case
    // here. Both are reported as not default.
    default: return false;
    }
}

String TCVNInterfaceElement::GetPropertyDescription(std::u16string_view AName) const
{
    // An unknown name gives an empty string, and so does "Elements", whose description in the
    // table is empty. The cast to size_t is made only after the negative result has been ruled
    // out.
    const int index = FindElementProperty(AName);
    return index < 0 ? String() : String(ElementProperties[static_cast<size_t>(index)].Description);
}

// Resets the element's own properties, including its name and its apply mask, but does not touch
// the FElements list, so children are not removed by this call. Unlike Assign and ApplyElement it
// opens no InsideUpdate block of its own; a caller that wants the changes grouped has to supply
// one.
void TCVNInterfaceElement::SetToDefault()
{
    FApplyProperties->SetToDefault();
    SetName(u"");
    SetLeft(0);
    SetTop(0);
    SetWidth(0);
    SetHeight(0);
    FAutoSize->SetToDefault();
    FLayout->SetToDefault();
    SetLayoutIndex(-1);
    SetVisible(true);
    SetDisplayIndex(-1);
    SetAlwaysOnTop(false);
    FBackground->SetToDefault();
    FBorder->SetToDefault();
    FConstraints->SetToDefault();
    SetContent(u"");
    FCorners->SetToDefault();
    FCursor = crAuto;
    FFont->SetToDefault();
    FFormat->SetToDefault();
    FPadding->SetToDefault();
    FMargins->SetToDefault();
    FInsetShadow->SetToDefault();
    FOutsetShadow->SetToDefault();
    SetOpacity(100);
}

// ---- JSON -----------------------------------------------------------------------------------------------------------

void TCVNInterfaceElement::SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool ANonDefaultOnly,
                                      bool AAppliedOnly, bool AIncludeImageData) const
{
    // Writes the object in a fixed order: mask, name, own properties, then children. An entry has
    // to pass two tests, being selected by the mask when AAppliedOnly is set and differing from
    // its default. Leaving defaults out relies on the reader starting from an element in its
    // default state, because LoadProperties changes only the properties it meets.
    const TCVNElementProperties& mask = *FApplyProperties;
    // Whether an entry is written at all: with AAppliedOnly only what the mask selects.
    const auto selected = [&](bool AFlag) { return !AAppliedOnly || AFlag; };
    // Attributes written through this helper get ANonDefaultOnly as true and AAppliedOnly as
    // false, whatever the caller asked for: once the mask has selected such an attribute, it is
    // written without filtering its parts by the mask. Background and Font bypass the helper
    // because they need AAppliedOnly passed on.
    const auto attribute = [&](std::u16string_view AName, bool AFlag, const TCVNElementAttribute& AAttribute) {
        if (selected(AFlag))
            SaveAttribute(AWriter, AName, AAttribute, AIncludeApplyProperties, true, false, AIncludeImageData);
    };
    // An opacity of 50 is written and one of 100 is not. With AAppliedOnly set and the mask's
    // Opacity off, 50 is left out as well. ANewLine is looked at only after both tests, so a
    // skipped entry does not leave an empty line behind.
    const auto integer = [&](std::u16string_view AName, bool AFlag, int64_t AValue, int64_t ADefault,
                             bool ANewLine = false) {
        if (!selected(AFlag) || AValue == ADefault)
            return;
        if (ANewLine)
            AWriter.BeginNewLine();
        AWriter.IntegerProperty(AName, AValue);
    };

    // A nested element starts on a line of its own, while an element without a parent begins
    // wherever the writer stands.
    if (FParent)
        AWriter.NewLine();
    AWriter.BeginObject();
    AWriter.IncIndent();
    // The mask is written ahead of the properties it governs and does not depend on AAppliedOnly.
    // Its own AIncludeApplyProperties argument is false, so the mask is not asked to describe a
    // further mask.
    if (AIncludeApplyProperties && !mask.IsDefault()) {
        AWriter.ObjectProperty(u"ApplyProperties");
        mask.SaveToJSON(AWriter, false, ANonDefaultOnly, false, AIncludeImageData);
    }
    // The name is not subject to the mask. ApplyState matches elements by name, so an applied-only
    // export without it could no longer be matched to its target.
    if (!FName.empty()) {
        AWriter.BeginNewLine();
        AWriter.StringProperty(u"Name", FName);
    }

    integer(u"Left", mask.Left(), FLeft, 0);
    integer(u"Top", mask.Top(), FTop, 0);
    integer(u"Width", mask.Width(), FWidth, 0);
    integer(u"Height", mask.Height(), FHeight, 0);
    attribute(u"AutoSize", mask.AutoSize(), *FAutoSize);
    attribute(u"Layout", mask.Layout(), *FLayout);
    integer(u"LayoutIndex", mask.LayoutIndex(), LayoutIndex(), -1, true);
    if (selected(mask.Visible()))
        AWriter.BooleanProperty(u"Visible", FVisible, true);
    integer(u"DisplayIndex", mask.DisplayIndex(), FDisplayIndex, -1);
    if (selected(mask.AlwaysOnTop()))
        AWriter.BooleanProperty(u"AlwaysOnTop", FAlwaysOnTop, false);
    integer(u"Cursor", mask.Cursor(), FCursor, crAuto);
    // Called directly rather than through the attribute helper, so that the caller's
    // ANonDefaultOnly and AAppliedOnly reach the background and can filter its parts.
    if (selected(mask.Background()))
        SaveAttribute(AWriter, u"Background", *FBackground, AIncludeApplyProperties, ANonDefaultOnly, AAppliedOnly,
                      AIncludeImageData);
    attribute(u"Border", mask.Border(), *FBorder);
    attribute(u"Constraints", mask.Constraints(), *FConstraints);
    if (selected(mask.Content()) && !FContent.empty()) {
        AWriter.BeginNewLine();
        AWriter.StringProperty(u"Content", FContent);
    }
    attribute(u"Corners", mask.Corners(), *FCorners);
    // The font has four flags in the mask, and any one of them is enough to open the object.
    // AAppliedOnly is passed on so the font can restrict itself to the selected parts; without
    // that, a mask with only FontSize could carry the colour along too.
    if (selected(mask.Font() || mask.FontColor() || mask.FontSize() || mask.FontStyle()))
        SaveAttribute(AWriter, u"Font", *FFont, AIncludeApplyProperties, true, AAppliedOnly, AIncludeImageData);
    attribute(u"Format", mask.Format(), *FFormat);
    attribute(u"Padding", mask.Padding(), *FPadding);
    attribute(u"Margins", mask.Margins(), *FMargins);
    attribute(u"InsetShadow", mask.InsetShadow(), *FInsetShadow);
    attribute(u"OutsetShadow", mask.OutsetShadow(), *FOutsetShadow);
    integer(u"Opacity", mask.Opacity(), FOpacity, 100, true);

    // Children are written whenever the list exists, with no mask test, because each child has a
    // mask of its own. An element that selects nothing may still hold a child that selects
    // something.
    if (FElements) {
        AWriter.BeginNewLine();
        AWriter.ArrayProperty(u"Elements");
        FElements->SaveToJSON(AWriter, AIncludeApplyProperties, ANonDefaultOnly, AAppliedOnly, AIncludeImageData);
    }
    AWriter.DecIndent();
    AWriter.EndObject();
}

void TCVNInterfaceElement::LoadFromJSON(TCVNJSONParser& AParser)
{
    // The whole read runs in one InsideUpdate block. The handler for EElementLoadError must stay
    // ahead of the one for Exception, its base class; in the other order an error from a child
    // three levels down would get the message prefix again at each level on its way out.
    InsideUpdate(*this, [&] {
        try {
            LoadProperties(AParser);
        } catch (const EElementLoadError&) {
            throw;
        } catch (const Exception& e) {
            throw EElementLoadError(u"Error loading interface element (%s)", {e.Message()});
        }
    });
}

void TCVNInterfaceElement::LoadProperties(TCVNJSONParser& AParser)
{
    // JSON integers arrive as 64-bit values and are clamped rather than truncated: 3000000000
    // becomes 2147483647 instead of wrapping to a negative number.
    const auto readInt32 = [&] { return SaturateInt32(AParser.GetInteger()); };
    AParser.ErrorIfNotSkipToken(u'{');
    do {
        // The name is looked up while it is still the current token, since NextToken moves the
        // parser past it. An empty object also comes through here: no string follows the brace, so
        // the index is -1 and nothing is read.
        const int index = AParser.CheckToken(jtString) ? FindElementProperty(AParser.TokenString()) : -1;
        if (index < 0) {
            AParser.SkipProperty(); // an unknown property, whole (nothing when no property follows)
            // In a do loop, continue jumps to the condition and not to the top of the body, so the
            // comma after a skipped property is still consumed.
            continue;
        }
        AParser.NextToken();
        AParser.ErrorIfNotSkipToken(u':');
        switch (index) {
        // Properties are applied in the order the text gives them, and a simple value that occurs
        // twice ends up with the later one.
        case jpApplyProperties: FApplyProperties->LoadFromJSON(AParser); break;
        case jpName: SetName(AParser.GetString()); break;
        case jpLeft: SetLeft(readInt32()); break;
        case jpTop: SetTop(readInt32()); break;
        case jpWidth: SetWidth(readInt32()); break;
        case jpHeight: SetHeight(readInt32()); break;
        case jpAutoSize: FAutoSize->LoadFromJSON(AParser); break;
        case jpLayout: FLayout->LoadFromJSON(AParser); break;
        case jpBackground: FBackground->LoadFromJSON(AParser); break;
        case jpBorder: FBorder->LoadFromJSON(AParser); break;
        case jpConstraints: FConstraints->LoadFromJSON(AParser); break;
        case jpCorners: FCorners->LoadFromJSON(AParser); break;
        case jpFont: FFont->LoadFromJSON(AParser); break;
        case jpFormat: FFormat->LoadFromJSON(AParser); break;
        case jpPadding: FPadding->LoadFromJSON(AParser); break;
        case jpMargins: FMargins->LoadFromJSON(AParser); break;
        case jpInsetShadow: FInsetShadow->LoadFromJSON(AParser); break;
        case jpOutsetShadow: FOutsetShadow->LoadFromJSON(AParser); break;
        case jpLayoutIndex:
        case jpDisplayIndex:
            // When LoadsIndexes says no, the value still has to be read past. Otherwise the parser
            // would stand on the number where the loop expects a comma or the closing brace.
            if (!LoadsIndexes()) {
                AParser.SkipPropertyValue();
            } else if (index == jpLayoutIndex) {
                SetLayoutIndex(readInt32());
            } else {
                SetDisplayIndex(readInt32());
            }
            break;
        case jpVisible: SetVisible(AParser.GetBoolean()); break;
        case jpAlwaysOnTop: SetAlwaysOnTop(AParser.GetBoolean()); break;
        case jpContent: SetContent(AParser.GetString()); break;
        case jpCursor: {
            // The range is checked on the 64-bit value before the cast, so a huge number cannot be
            // cut down to a valid cursor. Anything below 0 or from CursorCount upwards becomes
            // crAuto.
            const int64_t cursor = AParser.GetInteger();
            FCursor = cursor >= 0 && cursor < CursorCount ? static_cast<TCVNCursor>(cursor) : crAuto;
            break;
        }
        case jpOpacity: SetOpacity(readInt32()); break;
        case jpElements: {
            // The limit is tested before Elements() is called and before any child is read, which
            // bounds the recursion that nested input can cause. With a limit of 4, an element at
            // depth 2 may load children (3 is less than 4), while one at depth 3 throws.
            const int maxDepth = GetMaxElementDepth();
            if (Depth() + 1 >= maxDepth)
                throw Exception(u"Elements are nested deeper than %s levels", {IntToStr(maxDepth)});
            Elements()->LoadFromJSON(AParser, this);
            break;
        }
        default: AParser.SkipPropertyValue(); break;
        }
    } while (AParser.SkipToken(u','));
    AParser.ErrorIfNotSkipToken(u'}');
}

// ---- Copying --------------------------------------------------------------------------------------------------------

void TCVNInterfaceElement::Assign(const TCVNInterfaceElement* AElement)
{
    // Makes this element a deep copy: name, mask, properties and children are replaced. A null
    // source or the element itself changes nothing.
    if (!AElement || AElement == this)
        return;
    if (IsParentOf(AElement) || AElement->IsParentOf(this)) {
        // Copying frees this element's children, and copying an ancestor would copy into itself: copy a snapshot
        // of the source instead.
        TCVNInterfaceElement snapshot(nullptr);
        // The snapshot has no parent and is related to neither element, so both nested calls take
        // the direct path below and the recursion stops after one step.
        snapshot.Assign(AElement);
        Assign(&snapshot);
        return;
    }
    // Grouping the copy in one update keeps the intermediate mixtures of old and new values inside
    // a single block.
    InsideUpdate(*this, [&] {
        SetName(AElement->Name());
        FApplyProperties->Assign(*AElement->FApplyProperties);
        SetLeft(AElement->Left());
        SetTop(AElement->Top());
        FConstraints->Assign(AElement->FConstraints.get());
        SetWidth(AElement->Width());
        SetHeight(AElement->Height());
        FAutoSize->Assign(AElement->FAutoSize.get());
        FLayout->Assign(AElement->FLayout.get());
        SetLayoutIndex(AElement->LayoutIndex());
        SetVisible(AElement->FVisible);
        SetDisplayIndex(AElement->FDisplayIndex);
        SetAlwaysOnTop(AElement->FAlwaysOnTop);
        FBackground->Assign(AElement->FBackground.get());
        FBorder->Assign(AElement->FBorder.get());
        SetContent(AElement->FContent);
        FCorners->Assign(AElement->FCorners.get());
        FCursor = AElement->FCursor;
        FFont->Assign(AElement->FFont.get());
        FFormat->Assign(AElement->FFormat.get());
        FPadding->Assign(AElement->FPadding.get());
        FMargins->Assign(AElement->FMargins.get());
        FInsetShadow->Assign(AElement->FInsetShadow.get());
        FOutsetShadow->Assign(AElement->FOutsetShadow.get());
        SetOpacity(AElement->FOpacity);
        // The children are taken out of the field while they are freed (see the destructor).
        std::unique_ptr<TCVNInterfaceElements> children = std::move(FElements);
        children.reset();
        // After the move above FElements is null, and Elements() supplies a new list. It is called
        // only when the source has a list, so copying a childless source leaves FElements null and
        // SaveToJSON then writes no "Elements" entry.
        if (AElement->FElements)
            Elements()->Assign(*AElement->FElements);
    });
}

void TCVNInterfaceElements::Assign(const TCVNInterfaceElementsList& AList)
{
    // Assigning a list to itself has to stop here, since Clear would empty the source before it
    // was read.
    if (&AList == this)
        return;
    // The complete list is examined before anything is cleared. The direct path is taken only if
    // no entry is the owner, lies below it or is one of its ancestors. Entries are dereferenced,
    // so the list must not contain null.
    for (const TCVNInterfaceElement* element : AList) {
        if (element == FOwnerElement || FOwnerElement->IsParentOf(element) || element->IsParentOf(FOwnerElement)) {
            // Clearing would free elements being copied: copy snapshots of them instead.
            TCVNInterfaceElement snapshot(nullptr);
            // Each source is copied under a temporary parent. The nested Assign then sees only
            // elements unrelated to FOwnerElement, so it goes straight to clearing and copying,
            // and the snapshot lives until that is finished.
            for (const TCVNInterfaceElement* source : AList)
                snapshot.Elements()->CreateElement(&snapshot)->Assign(source);
            Assign(*snapshot.Elements());
            return;
        }
    }
    Clear();
    // Each copy is created under the owner first and filled afterwards. Element Assign calls this
    // method for the next level down, so the two together copy the whole subtree.
    for (const TCVNInterfaceElement* element : AList)
        CreateElement(FOwnerElement)->Assign(element);
}

// ---- Interface states -----------------------------------------------------------------------------------------------

void TCVNInterfaceElement::ApplyElement(const TCVNInterfaceElement* ASource, bool AIsRoot, bool APreserveInstance,
                                        bool AApplyAll)
{
    // Copies properties from a state's element onto this one, either all of them (AApplyAll) or
    // those selected by the source's mask. The name, the mask and the children of this element are
    // not changed here; ApplyState takes care of descending. A null source or the element itself
    // is ignored.
    if (!ASource || ASource == this)
        return;
    InsideUpdate(*this, [&] {
        // The mask belongs to the source, so the state decides what it changes and this element's
        // own FApplyProperties plays no part.
        const TCVNElementProperties& mask = *ASource->FApplyProperties;
        if (AApplyAll) {
            // False only if instances are to be preserved and IsInstance reports true. Position,
            // constraints, size, automatic sizing, layout and margins then stay as they are on
            // this element.
            const bool sizing = !APreserveInstance || !IsInstance(u"");
            if (sizing && !AIsRoot) {
                SetLeft(ASource->Left());
                SetTop(ASource->Top());
            }
            if (sizing) {
                FConstraints->Assign(ASource->FConstraints.get());
                SetWidth(ASource->Width());
                SetHeight(ASource->Height());
                FAutoSize->Assign(ASource->FAutoSize.get());
                FLayout->Assign(ASource->FLayout.get());
            }
            // An element matched to the state's root keeps its own place, so its position and both
            // indexes are left alone. Preserving instances additionally keeps the layout index,
            // the visibility and the content, while the display index is still taken over.
            if (!AIsRoot && !APreserveInstance)
                SetLayoutIndex(ASource->LayoutIndex());
            if (!AIsRoot)
                SetDisplayIndex(ASource->FDisplayIndex);
            SetAlwaysOnTop(ASource->FAlwaysOnTop);
            if (!APreserveInstance)
                SetVisible(ASource->FVisible);
            FBackground->Assign(ASource->FBackground.get());
            FBorder->Assign(ASource->FBorder.get());
            if (!APreserveInstance)
                SetContent(ASource->FContent);
            FCorners->Assign(ASource->FCorners.get());
            FCursor = ASource->FCursor;
            FFont->Assign(ASource->FFont.get());
            FFormat->Assign(ASource->FFormat.get());
            FPadding->Assign(ASource->FPadding.get());
            if (sizing)
                FMargins->Assign(ASource->FMargins.get());
            FInsetShadow->Assign(ASource->FInsetShadow.get());
            FOutsetShadow->Assign(ASource->FOutsetShadow.get());
            SetOpacity(ASource->FOpacity);
            // This leaves only the lambda. The masked copying below is skipped, and InsideUpdate
            // still gets to finish the update.
            return;
        }
        // From here on the mask alone decides; AIsRoot and APreserveInstance are not consulted in
        // this branch.
        if (mask.Left())
            SetLeft(ASource->Left());
        if (mask.Top())
            SetTop(ASource->Top());
        if (mask.Constraints())
            FConstraints->Assign(ASource->FConstraints.get());
        if (mask.Width())
            SetWidth(ASource->Width());
        if (mask.Height())
            SetHeight(ASource->Height());
        if (mask.AutoSize())
            FAutoSize->Assign(ASource->FAutoSize.get());
        if (mask.Layout())
            FLayout->Assign(ASource->FLayout.get());
        if (mask.LayoutIndex())
            SetLayoutIndex(ASource->LayoutIndex());
        if (mask.DisplayIndex())
            SetDisplayIndex(ASource->FDisplayIndex);
        if (mask.AlwaysOnTop())
            SetAlwaysOnTop(ASource->FAlwaysOnTop);
        if (mask.Visible())
            SetVisible(ASource->FVisible);
        if (mask.Background())
            FBackground->Assign(ASource->FBackground.get());
        if (mask.Border())
            FBorder->Assign(ASource->FBorder.get());
        if (mask.Content())
            SetContent(ASource->FContent);
        if (mask.Corners())
            FCorners->Assign(ASource->FCorners.get());
        if (mask.Cursor())
            FCursor = ASource->FCursor;
        const TCVNFont& font = *ASource->FFont;
        // The font is applied in four independent parts. The Font flag stands for the name and
        // generic family only, so a state can change the colour, say, and leave the target's
        // typeface and size untouched.
        if (mask.Font()) {
            FFont->SetName(font.Name());
            FFont->SetGenericFamily(font.GenericFamily());
        }
        if (mask.FontColor())
            FFont->SetColor(font.Color());
        if (mask.FontSize())
            FFont->SetSize(font.Size());
        if (mask.FontStyle())
            FFont->Style()->Assign(font.Style());
        if (mask.Format())
            FFormat->Assign(ASource->FFormat.get());
        if (mask.Padding())
            FPadding->Assign(ASource->FPadding.get());
        if (mask.Margins())
            FMargins->Assign(ASource->FMargins.get());
        if (mask.InsetShadow())
            FInsetShadow->Assign(ASource->FInsetShadow.get());
        if (mask.OutsetShadow())
            FOutsetShadow->Assign(ASource->FOutsetShadow.get());
        if (mask.Opacity())
            SetOpacity(ASource->FOpacity);
    });
}

bool TCVNInterfaceElement::ApplyState(const TCVNInterfaceState* AState, bool AApplyAll, bool APreserveInstance)
{
    // Applies a state to this element and everything below it, and returns true if at least one
    // element found its counterpart. A missing state or a state without a root element changes
    // nothing and gives false.
    if (!AState || !AState->RootElement())
        return false;
    bool applied = false;
    TCVNInterfaceElement* root = AState->RootElement();
    // The lookup starts from the state's root for each element, not from the match of its parent.
    // An element without a match is left as it is, but its children are still visited.
    if (TCVNInterfaceElement* found = root->FindByName(FName)) {
        ApplyElement(found, found == root, APreserveInstance, AApplyAll);
        applied = true;
    }
    if (FElements) {
        // Applying a layout index reorders the children: go through them as they were.
        const std::vector<TCVNInterfaceElement*> children(FElements->begin(), FElements->end());
        for (TCVNInterfaceElement* child : children) {
            // A child bound to a controller is skipped together with its whole subtree. The
            // recursive call must not be made conditional on applied, or the siblings after the
            // first match would no longer be processed.
            if (!child->IsControllerBound() && child->ApplyState(AState, AApplyAll, APreserveInstance))
                applied = true;
        }
    }
    return applied;
}
