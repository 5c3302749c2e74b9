// The design file of a form and the clipboard text of components: the component instances under the root written
// as JSON objects (class, name, position, design properties, controls and components) and read back, with the
// creation, naming and destruction of component instances through the design environment.
#include <cmath>

#include "design/cvndesigner.h"
#include "design/cvndesignenvironment.h"
#include "design/cvndesignhost.h"
#include "design/cvnhtmlelements.h"

namespace {

// Sets a Boolean for the duration of a scope.
class TPhase {
public:
    // The old value is saved before the body sets the flag, so a scope nested in another on the
    // same flag puts back true and the outer one restores the original.
    explicit TPhase(bool& AFlag) : FFlag(AFlag), FSaved(AFlag) { AFlag = true; }
    ~TPhase() { FFlag = FSaved; }
    // A copy would restore the flag a second time, perhaps while another scope still relies on it.
    TPhase(const TPhase&) = delete;
    TPhase& operator=(const TPhase&) = delete;

private:
    // Held by reference, so the flag must outlive the scope; the flags used in this file are
    // members of the designer.
    bool& FFlag;
    bool FSaved;
};

// The library's own Exception already holds its message as a String; the text of other exceptions
// is bytes and is read as UTF-8.
String ErrorText(const std::exception& AError)
{
    if (const auto* error = dynamic_cast<const Exception*>(&AError))
        return error->Message();
    return UTF8ToString(AError.what());
}

// WriteProperties and ReadProperties both ask here and then pick the element's value by name.
// Their last branch takes whatever is left as Height, so a name added here needs a branch in each
// of them.
bool IsControlProperty(std::u16string_view AName)
{
    return SameText(AName, u"Left") || SameText(AName, u"Top") || SameText(AName, u"Width") ||
           SameText(AName, u"Height");
}

// A property name and ":" of the object being read; false at the end of the object.
bool NextMember(TCVNJSONParser& AParser, String& AName)
{
    // A missing name is a normal end and gives false, while a name without its colon is an error.
    if (!AParser.CheckToken(jtString))
        return false;
    AName = AParser.TokenString();
    AParser.NextToken();
    AParser.ErrorIfNotSkipToken(u':');
    return true;
}

// Button1 passes, 1Button fails on its first character, and an empty name is refused before
// AName[0] is read.
bool IsValidIdentifier(std::u16string_view AName)
{
    if (AName.empty() || !IsIdentifierStartChar(AName[0]))
        return false;
    for (char16_t c : AName.substr(1)) {
        if (!IsIdentifierStartChar(c) && !IsDigitChar(c))
            return false;
    }
    return true;
}

} // namespace

// Lets an operation that uses FEnvironment without a test fail with a message instead of on a null
// pointer.
void TCVNDesigner::RequireEnvironment() const
{
    if (!FEnvironment)
        throw Exception(u"Environment not set for the designer");
}

void TCVNDesigner::ReportError(std::u16string_view AText)
{
    // Must work without an environment too, since its absence is one of the errors reported; the
    // exception text and stack trace are then empty.
    DoDebugMessage(DesignErrorReport(AText, FEnvironment ? FEnvironment->GetExceptionMessage() : String(),
                                     FEnvironment ? FEnvironment->GetStackTrace() : String()));
}

// ---- Root instance --------------------------------------------------------------------------------------------------

void TCVNDesigner::CreateRootInstance(std::u16string_view AName, bool ALoading)
{
    // Errors are reported and not passed on, so the caller has to look at FRootController to see
    // whether a form exists, as ReadInstance does. When loading, LoadRootInstance has already
    // called InitializeExecution, so it is not repeated here.
    try {
        RequireEnvironment();
        if (!ALoading)
            FEnvironment->InitializeExecution();
        {
            TPhase phase(FCreatingInstance);
            FRootController = FEnvironment->CreateComponentInstance(FRootClassName, AName, nullptr, nullptr);
        }
        if (FRootElement) {
            FRootElement->UpdateControllerName();
            // The root element stays in update for the whole load. FRootUpdateBegun notes that one
            // BeginUpdate is open, so no second is added and LoadRootInstance can make the
            // matching EndUpdate.
            if (ALoading && !FRootUpdateBegun) {
                FRootElement->BeginUpdate();
                FRootUpdateBegun = true;
            }
        }
    } catch (const std::exception& e) {
        ReportError(u"Unexpected error creating the " + String(AName) + u" form (" + ErrorText(e) + u")");
    }
}

// The form's class and name come from the text through ReadInstance; AName is used in the error
// message alone.
void TCVNDesigner::LoadRootInstance(std::u16string_view AName, std::u16string_view AValue)
{
    try {
        RequireEnvironment();
        FEnvironment->InitializeExecution();
        TPhase phase(FLoadingInstance);
        TCVNJSONParser parser;
        parser.Initialize(String(AValue));
        ReadInstance(parser, nullptr, true, 0);
        // Event handlers and references were queued while reading, because a property may name a
        // component that stands later in the text. They are applied once the whole tree exists.
        FEnvironment->ApplyPropertyFixups();
    } catch (const std::exception& e) {
        ReportError(u"Unexpected error loading the " + String(AName) + u" form (" + ErrorText(e) + u")");
    }
    // This stands after the try block so that the update opened by CreateRootInstance is also
    // closed when the load fails halfway.
    if (FRootUpdateBegun) {
        FRootUpdateBegun = false;
        if (FRootElement)
            FRootElement->EndUpdate();
    }
    DoSelectionChanged();
}

String TCVNDesigner::SaveRootInstance(std::u16string_view AName)
{
    try {
        // Caught just below, so a missing form ends like a failed write, with a report and an
        // empty string.
        if (!FRootController)
            throw Exception(u"There is no form instance");
        TCVNJSONWriter writer(dtfRaw, 3, false);
        WriteInstance(writer, FRootController.get(), FRootElement, true);
        return writer.Output();
    } catch (const std::exception& e) {
        ReportError(u"Unexpected error saving the " + String(AName) + u" form (" + ErrorText(e) + u")");
    }
    return String();
}

void TCVNDesigner::DestroyRootInstance()
{
    // The selection is emptied before the elements it points to can go with the form.
    FSelectedElements->Clear();
    if (!FRootController)
        return;
    // The member is cleared before the destruction, so code that runs during it finds no root
    // instance, while the local pointer keeps the form alive until the environment has finished
    // with it.
    std::shared_ptr<TCVNDesignInstance> root = std::move(FRootController);
    FRootController.reset();
    try {
        TPhase phase(FDestroyingInstance);
        if (FEnvironment)
            FEnvironment->DestroyComponentInstance(root);
    } catch (const std::exception& e) {
        ReportError(u"Unexpected error destroying the form (" + ErrorText(e) + u")");
    }
    // Runs after a failed destruction too, closing the execution that was opened when the form was
    // created or loaded.
    if (FEnvironment)
        FEnvironment->FinalizeExecution();
}

// ---- Creating instances ---------------------------------------------------------------------------------------------

std::shared_ptr<TCVNDesignInstance> TCVNDesigner::CreateInstance(TCVNVisualDesignElement* AParentElement,
                                                                 std::u16string_view AClassName,
                                                                 std::u16string_view AName)
{
    // Exceptions pass to the caller; ReadInstance uses them to offer leaving the instance out.
    RequireEnvironment();
    std::shared_ptr<TCVNDesignInstance> instance;
    TCVNVisualDesignElement* element = nullptr;
    {
        TPhase phase(FCreatingInstance);
        // The environment gets the controller behind the parent element, not the element itself,
        // and null when there is no parent element or no controller element.
        TCVNVisualDesignElement* parentController = AParentElement ? AParentElement->ControllerElement() : nullptr;
        TCVNDesignInstance* parent = parentController ? parentController->ControllerValue() : nullptr;
        // A name that comes with the text may already be taken, as when a copy is pasted beside
        // its source, so it goes through UniqueInstanceName too. Without a name, one is made from
        // the class name.
        const String name = !AName.empty() ? UniqueInstanceName(AName, false) : UniqueInstanceName(AClassName, true);
        instance = FEnvironment->CreateComponentInstance(AClassName, name, FRootController.get(), parent);
        // Creation hands back an instance and not an element, so the element is looked up in the
        // tree under the root by its controller.
        element = FindInstanceElement(instance.get());
        if (!element && FEnvironment->IsDesignComponent(AClassName)) {
            // A component without element of its own shows as a box under the root's client element.
            TCVNNonVisualDesignElement* box = CreateNonVisualElement(u"Base", String(AClassName));
            box->SetController(instance);
            box->BuildElements(IGPBitmap());
            element = box;
        }
    }
    if (element) {
        element->UpdateControllerName();
        // FPasting is set by PasteComponentsText. When a panel with two buttons is pasted, the
        // panel lies directly under the paste parent and is selected, while the buttons inside it
        // are not. CreateUndoFromSelected then records the panel, whose text already contains its
        // buttons.
        if (FPasting && !element->ControllerName().empty()) {
            DoElementInserted(element);
            if (!element->DynamicController() &&
                (element->Parent() == FPasteParentElement || element->IsNonVisual()))
                FSelectedElements->Add(element);
        }
    }
    return instance;
}

TCVNVisualDesignElement* TCVNDesigner::FindInstanceElement(const TCVNDesignInstance* AInstance) const
{
    if (!FRootElement || !AInstance)
        return nullptr;
    // Walks the tree with its own stack instead of recursion. An element of another type cannot
    // match, but its children are still visited. Without a match the whole tree is scanned and the
    // result is null.
    std::vector<TCVNInterfaceElement*> pending{FRootElement};
    while (!pending.empty()) {
        TCVNInterfaceElement* item = pending.back();
        pending.pop_back();
        if (auto* element = dynamic_cast<TCVNVisualDesignElement*>(item); element && element->ControllerValue() == AInstance)
            return element;
        if (TCVNInterfaceElements* children = item->ChildList())
            pending.insert(pending.end(), children->begin(), children->end());
    }
    return nullptr;
}

std::shared_ptr<TCVNDesignInstance> TCVNDesigner::CreateInstanceAt(TCVNVisualDesignElement* AParentElement,
                                                                   std::u16string_view AClassName,
                                                                   std::u16string_view AName, int32_t ALeft,
                                                                   int32_t ATop, int32_t AWidth, int32_t AHeight,
                                                                   bool AParentPosition, bool ACenter)
{
    std::shared_ptr<TCVNDesignInstance> instance = CreateInstance(AParentElement, AClassName, AName);
    TCVNVisualDesignElement* element = FindInstanceElement(instance.get());
    // An instance without an element has nowhere to keep a position, so it is returned as created.
    if (!element)
        return instance;
    InsideUpdate(*element, [&] {
        // The sums are made in 64 bits so that adding offsets cannot overflow before SaturateInt32
        // brings them back into range.
        int64_t left = ALeft;
        int64_t top = ATop;
        // The given point is then the middle of the element: with a left of 100 and a width of 80
        // it starts at 100 - 40 = 60.
        if (ACenter) {
            left -= DivideRoundedEven(element->Width(), 2);
            top -= DivideRoundedEven(element->Height(), 2);
        }
        if (AParentPosition && AParentElement) {
            // From the parent's client coordinates to those of the parent's client element, through the surface.
            TCVNVisualDesignElement* client = GetClientElement(AParentElement);
            if (client && client != AParentElement) {
                // Empty rectangles at 0,0 stand for the two client origins, and their distance on
                // the surface is added. If the parent's origin lies at 50 and the client element's
                // at 58, a left of 20 becomes 20 + 50 - 58 = 12, the same spot on the surface.
                const TCVNRect parentClient = AParentElement->ClientToParent({0, 0, 0, 0});
                const TCVNRect clientClient = client->ClientToParent({0, 0, 0, 0});
                const TCVNRect from = AParentElement->ElementToSurface(parentClient);
                const TCVNRect to = client->ElementToSurface(clientClient);
                left += int64_t(from.Left) - to.Left;
                top += int64_t(from.Top) - to.Top;
            }
        }
        element->SetLeft(SaturateInt32(left));
        element->SetTop(SaturateInt32(top));
        // A width or height of 10 or less leaves the element the size it was created with, so a
        // selection band of 3 by 2 gives a control of its own size. The two are judged separately.
        if (AWidth > 10)
            element->SetWidth(AWidth);
        if (AHeight > 10)
            element->SetHeight(AHeight);
    });
    return instance;
}

std::shared_ptr<TCVNDesignInstance> TCVNDesigner::CreateInstanceFromSelection(TCVNVisualDesignElement* AParentElement,
                                                                              std::u16string_view AClassName,
                                                                              std::u16string_view AName)
{
    // Without a parent element the band is all zeros, which places the instance at 0,0 and keeps
    // its own size.
    const TCVNRect band = AParentElement ? AParentElement->SelectionRect()->Rect() : TCVNRect{};
    return CreateInstanceAt(AParentElement, AClassName, AName, band.Left, band.Top, band.Width(), band.Height(), true,
                            false);
}

// ---- Renaming -------------------------------------------------------------------------------------------------------

bool TCVNDesigner::RenameElement(TCVNVisualDesignElement* AElement, std::u16string_view AName)
{
    RequireEnvironment();
    // The checks all come before SetName, so a refused name leaves the element as it was.
    if (AName.empty())
        throw Exception(u"The element name must be specified");
    if (!IsValidIdentifier(AName))
        throw Exception(u"Invalid element name specified");
    // A name that differs from the current one just in case skips the uniqueness test, since the
    // element would collide with itself: edit1 can become Edit1.
    if (!SameText(AElement->Name(), AName) && !IsUniqueName(AName))
        throw Exception(u"The element name must be unique within an interface");
    AElement->SetName(AName);
    return true;
}

bool TCVNDesigner::RenameInstance(TCVNDesignInstance* AInstance, std::u16string_view AName)
{
    RequireEnvironment();
    if (AName.empty())
        throw Exception(u"The component name must be specified");
    if (!IsValidIdentifier(AName))
        throw Exception(u"Invalid component name specified");
    const String oldName = AInstance->GetComponentName();
    if (!SameText(oldName, AName) && !IsUniqueInstanceName(AName))
        throw Exception(u"The component name must be unique within an owner component");
    // The root's element is at hand; others are searched for and may be missing, hence the test
    // before UpdateControllerName.
    TCVNVisualDesignElement* element = AInstance == FRootController.get() ? FRootElement : FindInstanceElement(AInstance);
    // A refusal here gives false with the name unchanged, whereas an unusable name throws. The old
    // name was read earlier because InstanceNameChanged still needs it after SetComponentName has
    // replaced it.
    if (!InstanceNameChanging(element, AName))
        return false;
    AInstance->SetComponentName(AName);
    if (element)
        element->UpdateControllerName();
    InstanceNameChanged(element, oldName);
    return true;
}

void TCVNDesigner::GetInstanceEvents(std::vector<String>& ANames)
{
    RequireEnvironment();
    // The cast is unchecked and relies on GetInstanceNames listing visual design elements; the two
    // methods below rely on it as well.
    for (const auto& entry : GetInstanceNames(FRootElement, true, false))
        FEnvironment->GetInstanceEvents(static_cast<TCVNVisualDesignElement*>(entry.second)->ControllerValue(), ANames);
}

void TCVNDesigner::RenameInstanceEvents(std::u16string_view AOldEventName, std::u16string_view ANewEventName)
{
    RequireEnvironment();
    // Goes through all the listed instances, because several components can share one event
    // handler.
    for (const auto& entry : GetInstanceNames(FRootElement, true, false))
        FEnvironment->RenameInstanceEvents(static_cast<TCVNVisualDesignElement*>(entry.second)->ControllerValue(),
                                           AOldEventName, ANewEventName);
}

void TCVNDesigner::ClearInstanceEvents(std::u16string_view AEventName)
{
    RequireEnvironment();
    for (const auto& entry : GetInstanceNames(FRootElement, true, false))
        FEnvironment->ClearInstanceEvents(static_cast<TCVNVisualDesignElement*>(entry.second)->ControllerValue(),
                                          AEventName);
}

// ---- Writing --------------------------------------------------------------------------------------------------------

void TCVNDesigner::WriteInstance(TCVNJSONWriter& AWriter, TCVNDesignInstance* AInstance,
                                 TCVNVisualDesignElement* AElement, bool AIsRoot)
{
    // Every member on a line of its own, three more blanks in for each level.
    AWriter.BeginObject();
    // ReadInstance demands the members up to Properties in exactly this order, so a change to the
    // order or to the conditions below has to be made there too.
    AWriter.IncIndent();
    AWriter.BeginNewLine();
    AWriter.StringProperty(u"ClassName", AInstance->ClassIdentifier());
    AWriter.BeginNewLine();
    AWriter.StringProperty(u"Name", AInstance->GetComponentName());
    // The position of a nonvisual component belongs to its box, so it is written beside the
    // properties and not among them.
    if (AElement && AElement->IsNonVisual()) {
        AWriter.BeginNewLine();
        AWriter.IntegerProperty(u"Left", AElement->Left());
        AWriter.BeginNewLine();
        AWriter.IntegerProperty(u"Top", AElement->Top());
    }
    // Controls carry their size among their properties; other interface controllers get it here.
    if (AElement && AInstance->OfType(u"TInterfaceController") && !AInstance->OfType(u"TControl")) {
        AWriter.BeginNewLine();
        AWriter.IntegerProperty(u"Width", AElement->DefinedWidth());
        AWriter.BeginNewLine();
        AWriter.IntegerProperty(u"Height", AElement->DefinedHeight());
    }
    AWriter.BeginNewLine();
    AWriter.ObjectProperty(u"Properties");
    AWriter.BeginObject();
    AWriter.IncIndent();
    WriteProperties(AWriter, AInstance, AElement, 0);
    AWriter.DecIndent();
    AWriter.EndObject();
    const auto writeList = [&](std::u16string_view AName, const std::vector<TCVNVisualDesignElement*>& AElements) {
        if (AElements.empty())
            return;
        AWriter.BeginNewLine();
        AWriter.ArrayProperty(AName);
        AWriter.BeginArray();
        for (size_t i = 0; i < AElements.size(); ++i) {
            if (i > 0)
                AWriter.Separator();
            AWriter.NewLine();
            // The recursion writes the controls nested in this one, and the false keeps the
            // Components list to the root.
            WriteInstance(AWriter, AElements[i]->ControllerValue(), AElements[i], false);
        }
        AWriter.EndArray();
    };
    // Controls are gathered from the client element because ReadInstance puts them back there.
    // Children without a TControl controller are left out, and a nonvisual component gets no list.
    if (TCVNVisualDesignElement* client = AElement && !AElement->IsNonVisual() ? GetClientElement(AElement) : nullptr) {
        std::vector<TCVNVisualDesignElement*> controls;
        if (TCVNInterfaceElements* children = client->ChildList()) {
            for (TCVNInterfaceElement* child : *children) {
                auto* element = dynamic_cast<TCVNVisualDesignElement*>(child);
                if (element && element->IsControllerClass(u"TControl", true))
                    controls.push_back(element);
            }
        }
        writeList(u"Controls", controls);
    }
    if (AIsRoot) {
        std::vector<TCVNVisualDesignElement*> components;
        for (const auto& entry : GetChildComponentInstanceNames(FRootElement, true, false))
            components.push_back(static_cast<TCVNVisualDesignElement*>(entry.second));
        writeList(u"Components", components);
    }
    AWriter.DecIndent();
    AWriter.EndObject();
}

void TCVNDesigner::WriteProperties(TCVNJSONWriter& AWriter, TCVNDesignInstance* AInstance,
                                   TCVNVisualDesignElement* AElement, int ADepth)
{
    // Each object inside a property or collection adds a level. The limit ends a chain of objects
    // that leads back to itself, which would otherwise recurse without end.
    if (ADepth > JSONMaxNesting / 4)
        throw Exception(u"Design properties are nested too deeply");
    const bool control = AInstance->OfType(u"TControl");
    if (control && !AElement && ADepth == 0)
        return;
    for (TCVNDesignProperty* property : FEnvironment->GetProperties(AInstance)) {
        const String name = property->Name();
        // WriteInstance has already written the component's name. In a nested object, such as a
        // collection item, a property called Name is still written.
        if (ADepth == 0 && SameText(name, u"Name") && AInstance->OfType(u"TComponent"))
            continue;
        // A property that is written stands on a new line (a skipped one leaves the request unused).
        AWriter.BeginNewLine();
        // Position and size are taken from the element's defined values and are written even when
        // they equal the default.
        if (ADepth == 0 && control && AElement && IsControlProperty(name)) {
            const int32_t value = SameText(name, u"Left")    ? AElement->DefinedLeft()
                                  : SameText(name, u"Top")   ? AElement->DefinedTop()
                                  : SameText(name, u"Width") ? AElement->DefinedWidth()
                                                             : AElement->DefinedHeight();
            AWriter.IntegerProperty(name, value);
            continue;
        }
        // Values at their default are left out, and on reading a property missing from the text
        // keeps what the new instance came with. Enumerations and sets are written as plain
        // integers.
        switch (property->DataType()) {
        case ddtBoolean:
            if (!property->IsDefault(AInstance))
                AWriter.BooleanProperty(name, property->GetIntegerValue(AInstance) != 0);
            break;
        case ddtByte:
        case ddtSmallInt:
        case ddtWord:
        case ddtInteger:
        case ddtLongWord:
        case ddtInt64:
        case ddtEnumeration:
        case ddtSet:
            if (!property->IsDefault(AInstance))
                AWriter.IntegerProperty(name, property->GetIntegerValue(AInstance));
            break;
        case ddtChar:
        case ddtString:
        case ddtMethod:
            if (!property->IsDefault(AInstance))
                AWriter.StringProperty(name, property->GetStrValue(AInstance));
            break;
        case ddtCurrency:
        case ddtDouble:
        case ddtExtended:
            if (!property->IsDefault(AInstance))
                AWriter.FloatProperty(name, property->GetFloatValue(AInstance));
            break;
        case ddtInstance: {
            // The order of these tests matters. An attribute writes itself, a reference is written
            // as a string, and what remains is an object to be written out in full. Following a
            // reference that way would put another component's properties in here.
            if (TCVNPersistentInterfaceObject* attribute = property->GetAttributeValue(AInstance)) {
                AWriter.PropertyName(name);
                attribute->SaveToJSON(AWriter, false, true, false, true);
                break;
            }
            if (property->IsReference()) {
                if (!property->IsDefault(AInstance))
                    AWriter.StringProperty(name, property->GetStrValue(AInstance));
                break;
            }
            std::shared_ptr<TCVNDesignInstance> object = property->GetInstanceValue(AInstance);
            if (!object || property->IsDefault(AInstance))
                break;
            AWriter.ObjectProperty(name);
            AWriter.BeginObject();
            if (object->OfType(u"TStrings")) {
                const std::vector<String> lines = FEnvironment->GetStrings(object.get());
                // Count stands before the array because ReadInstanceProperty takes exactly that
                // many entries.
                AWriter.IntegerProperty(u"Count", static_cast<int64_t>(lines.size()));
                AWriter.ArrayProperty(u"Strings");
                AWriter.BeginArray();
                for (size_t i = 0; i < lines.size(); ++i) {
                    if (i > 0)
                        AWriter.Separator();
                    AWriter.StringValue(lines[i]);
                }
                AWriter.EndArray();
            } else if (object->OfType(u"TCollection")) {
                const auto items = FEnvironment->GetCollectionItems(object.get());
                AWriter.IntegerProperty(u"Count", static_cast<int64_t>(items.size()));
                AWriter.ArrayProperty(u"Items");
                AWriter.BeginArray();
                for (size_t i = 0; i < items.size(); ++i) {
                    if (i > 0)
                        AWriter.Separator();
                    AWriter.BeginObject();
                    // An item has no element and sits one level deeper, which turns off the
                    // special handling of Name, position and size.
                    WriteProperties(AWriter, items[i].get(), nullptr, ADepth + 1);
                    AWriter.EndObject();
                }
                AWriter.EndArray();
            }
            // For a string list or collection this adds its own properties after the entries, in
            // the same object; for other objects it writes the whole content.
            WriteProperties(AWriter, object.get(), nullptr, ADepth + 1);
            AWriter.EndObject();
            break;
        }
        default:
            break;
        }
    }
}

String TCVNDesigner::SaveComponentsText(const std::vector<TCVNVisualDesignElement*>& AElements) const
{
    // WriteInstance and RequireEnvironment are called through a non-const pointer because this
    // method is const, as its caller GetClipboardText is.
    auto* self = const_cast<TCVNDesigner*>(this);
    TCVNJSONWriter writer(dtfRaw, 3, false);
    writer.BeginObject();
    writer.ArrayProperty(u"Components");
    writer.BeginArray();
    // A flag and not an index decides on the separator: if the first element is passed over as no
    // component, the second is the first one written and must have no comma before it.
    bool first = true;
    for (TCVNVisualDesignElement* element : AElements) {
        if (!element->IsControllerClass(u"TComponent", true))
            continue;
        if (!first)
            writer.Separator();
        writer.NewLine();
        first = false;
        self->RequireEnvironment();
        self->WriteInstance(writer, element->ControllerValue(), element, false);
    }
    writer.EndArray();
    writer.EndObject();
    return writer.Output();
}

// ---- Reading --------------------------------------------------------------------------------------------------------

void TCVNDesigner::ReadInstance(TCVNJSONParser& AParser, TCVNVisualDesignElement* AParentElement, bool AIsRoot,
                                int ADepth)
{
    // Bounds the recursion on deeply nested text. The root is read at 0, its controls at 1 and
    // their children at 2.
    if (ADepth >= JSONMaxNesting / 4)
        AParser.NestingError();
    // Class and name must come first, because the instance has to exist before any other member
    // can be applied to it.
    AParser.ErrorIfNotSkipToken(u'{');
    AParser.ErrorIfNotSkipString(u"ClassName", false);
    AParser.ErrorIfNotSkipToken(u':');
    const String className = AParser.GetString();
    AParser.ErrorIfNotSkipToken(u',');
    AParser.ErrorIfNotSkipString(u"Name", false);
    AParser.ErrorIfNotSkipToken(u':');
    const String name = AParser.GetString();

    std::shared_ptr<TCVNDesignInstance> instance;
    TCVNVisualDesignElement* element = nullptr;
    if (AIsRoot) {
        // Set before the call because CreateRootInstance takes the class from this member.
        FRootClassName = className;
        CreateRootInstance(name, true);
        // CreateRootInstance has reported the cause and kept the exception to itself, so the
        // failure is raised again here to stop the read.
        if (!FRootController)
            throw Exception(u"The form instance could not be created");
        instance = FRootController;
        element = FRootElement;
    } else {
        try {
            instance = CreateInstance(AParentElement, className, name);
        } catch (const std::exception& e) {
            // The handler decides: false passes the original exception on, true gives up this
            // instance together with the controls inside it and lets the read continue.
            if (!DoCreateInstanceError(className, name, ErrorText(e)))
                throw;
            // The instance is left out: the rest of its object is skipped.
            while (AParser.SkipToken(u','))
                AParser.SkipProperty();
            // The closing brace is taken as well, so the caller's loop finds the comma or bracket
            // that it expects next.
            AParser.ErrorIfNotSkipToken(u'}');
            return;
        }
        element = FindInstanceElement(instance.get());
    }
    if (element && element->IsNonVisual()) {
        AParser.ErrorIfNotSkipToken(u',');
        AParser.ErrorIfNotSkipString(u"Left", false);
        AParser.ErrorIfNotSkipToken(u':');
        // A number beyond 32 bits is held at the limit and not wrapped, so 3000000000 becomes
        // 2147483647.
        element->SetLeft(SaturateInt32(AParser.GetInteger()));
        AParser.ErrorIfNotSkipToken(u',');
        AParser.ErrorIfNotSkipString(u"Top", false);
        AParser.ErrorIfNotSkipToken(u':');
        element->SetTop(SaturateInt32(AParser.GetInteger()));
    }
    if (element && instance->OfType(u"TInterfaceController") && !instance->OfType(u"TControl")) {
        AParser.ErrorIfNotSkipToken(u',');
        AParser.ErrorIfNotSkipString(u"Width", false);
        AParser.ErrorIfNotSkipToken(u':');
        element->SetWidth(SaturateInt32(AParser.GetInteger()));
        AParser.ErrorIfNotSkipToken(u',');
        AParser.ErrorIfNotSkipString(u"Height", false);
        AParser.ErrorIfNotSkipToken(u':');
        element->SetHeight(SaturateInt32(AParser.GetInteger()));
    }
    AParser.ErrorIfNotSkipToken(u',');
    AParser.ErrorIfNotSkipString(u"Properties", false);
    AParser.ErrorIfNotSkipToken(u':');
    // The properties are set before the lists, so the children are created under a parent that
    // already has its size and settings.
    ReadProperties(AParser, instance.get(), element, 0);
    TCVNVisualDesignElement* client = element && !element->IsNonVisual() ? GetClientElement(element) : nullptr;
    while (AParser.SkipToken(u',')) {
        String member;
        if (!NextMember(AParser, member))
            break;
        const bool controls = SameText(member, u"Controls");
        // Components is accepted in the root alone. Another name here is an error, unlike an
        // unknown property, which is skipped.
        if (!controls && !(AIsRoot && SameText(member, u"Components")))
            AParser.ExpectedError(u"Controls or Components");
        AParser.ErrorIfNotSkipToken(u'[');
        if (!AParser.CheckToken(u']')) {
            do {
                // Controls go back under the client element from which WriteInstance took them;
                // components, and controls of an instance without a client element, get the
                // element itself as parent.
                ReadInstance(AParser, controls && client ? client : element, false, ADepth + 1);
            } while (AParser.SkipToken(u','));
        }
        AParser.ErrorIfNotSkipToken(u']');
    }
    AParser.ErrorIfNotSkipToken(u'}');
    // This comes last, once the properties and the children of the instance are in place.
    FEnvironment->SetComponentInitializing(instance.get(), false);
}

void TCVNDesigner::ReadProperties(TCVNJSONParser& AParser, TCVNDesignInstance* AInstance,
                                  TCVNVisualDesignElement* AElement, int ADepth)
{
    if (ADepth >= JSONMaxNesting / 4)
        AParser.NestingError();
    const std::vector<TCVNDesignProperty*> properties = FEnvironment->GetProperties(AInstance);
    AParser.ErrorIfNotSkipToken(u'{');
    if (AParser.CheckToken(u'}')) {
        AParser.NextToken();
        return;
    }
    do {
        String name;
        if (!NextMember(AParser, name))
            break;
        TCVNDesignProperty* property = nullptr;
        for (TCVNDesignProperty* item : properties) {
            if (SameText(item->Name(), name)) {
                property = item;
                break;
            }
        }
        // A property that the class does not have is skipped with its value, and the rest of the
        // object is still read.
        if (!property) {
            AParser.SkipPropertyValue();
            continue;
        }
        if (ADepth == 0 && AElement && AInstance->OfType(u"TControl") && IsControlProperty(name)) {
            // A control's position and size live in its element.
            const int32_t value = SaturateInt32(AParser.GetInteger());
            if (SameText(name, u"Left"))
                AElement->SetLeft(value);
            else if (SameText(name, u"Top"))
                AElement->SetTop(value);
            else if (SameText(name, u"Width"))
                AElement->SetWidth(value);
            else
                AElement->SetHeight(value);
            continue;
        }
        switch (property->DataType()) {
        case ddtBoolean:
            property->SetIntegerValue(AInstance, AParser.GetBoolean() ? 1 : 0);
            break;
        case ddtByte:
        case ddtSmallInt:
        case ddtWord:
        case ddtInteger:
        case ddtLongWord:
        case ddtInt64:
        case ddtEnumeration:
        case ddtSet:
            property->SetIntegerValue(AInstance, AParser.GetInteger());
            break;
        case ddtChar:
        case ddtString:
            property->SetStrValue(AInstance, AParser.GetString());
            break;
        case ddtMethod:
            // The handler's name is queued here and connected when ApplyPropertyFixups runs after
            // the whole text.
            FEnvironment->AddPropertyFixup(AInstance, property->Name(), AParser.GetString());
            break;
        case ddtCurrency:
        case ddtDouble:
        case ddtExtended:
            // A whole number such as 2 arrives as an integer token and is converted; 2.5 takes the
            // other branch.
            property->SetFloatValue(AInstance, AParser.CheckToken(jtInteger) ? double(AParser.GetInteger())
                                                                              : AParser.GetFloat());
            break;
        case ddtInstance:
            ReadInstanceProperty(AParser, AInstance, property, ADepth);
            break;
        default:
            AParser.SkipPropertyValue();
            break;
        }
    } while (AParser.SkipToken(u','));
    AParser.ErrorIfNotSkipToken(u'}');
}

void TCVNDesigner::ReadInstanceProperty(TCVNJSONParser& AParser, TCVNDesignInstance* AInstance,
                                        TCVNDesignProperty* AProperty, int ADepth)
{
    // An attribute reads itself, matching WriteProperties, where it writes itself.
    if (TCVNPersistentInterfaceObject* attribute = AProperty->GetAttributeValue(AInstance)) {
        attribute->LoadFromJSON(AParser);
        return;
    }
    if (AParser.CheckToken(jtString)) {
        const String value = AParser.GetString();
        // For Icon the string is the icon's name and is set on the object that the property
        // already holds. A string for a property that is neither Icon nor a reference is read and
        // dropped, which keeps the parser in step.
        if (SameText(AProperty->Name(), u"Icon")) {
            if (std::shared_ptr<TCVNDesignInstance> object = AProperty->GetInstanceValue(AInstance))
                FEnvironment->SetIconName(object.get(), value);
        } else if (AProperty->IsReference()) {
            FEnvironment->AddPropertyFixup(AInstance, AProperty->Name(), value);
        }
        return;
    }
    // The object comes from the instance and is filled in place, not created here. Without one, or
    // when the value is no object, the value is skipped.
    std::shared_ptr<TCVNDesignInstance> object = AProperty->GetInstanceValue(AInstance);
    if (!object || !AParser.CheckToken(u'{')) {
        AParser.SkipPropertyValue();
        return;
    }
    const bool strings = object->OfType(u"TStrings");
    const bool collection = !strings && object->OfType(u"TCollection");
    if (!strings && !collection) {
        // The opening brace has been looked at but not taken, since ReadProperties takes it
        // itself.
        ReadProperties(AParser, object.get(), nullptr, ADepth + 1);
        return;
    }
    AParser.ErrorIfNotSkipToken(u'{');
    AParser.ErrorIfNotSkipString(u"Count", true);
    AParser.ErrorIfNotSkipToken(u':');
    // Count governs the loop. With a Count of 2 and three strings, the closing bracket is demanded
    // where a comma stands and the parser raises an error; with 0 the bracket must follow at once.
    const int64_t count = AParser.GetInteger();
    if (count < 0)
        AParser.ExpectedError(u"a count of 0 or more");
    AParser.ErrorIfNotSkipToken(u',');
    AParser.ErrorIfNotSkipString(strings ? u"Strings" : u"Items", true);
    AParser.ErrorIfNotSkipToken(u':');
    AParser.ErrorIfNotSkipToken(u'[');
    for (int64_t i = 0; i < count; ++i) {
        if (i > 0)
            AParser.ErrorIfNotSkipToken(u',');
        if (strings) {
            FEnvironment->AddString(object.get(), AParser.GetString());
            continue;
        }
        // The collection makes the item, which is then filled from an object of its own; if no
        // item comes back, the read stops with an exception.
        std::shared_ptr<TCVNDesignInstance> item = FEnvironment->AddCollectionItem(object.get());
        if (!item)
            throw Exception(u"Cannot add item for " + object->ClassIdentifier() + u" class instance");
        ReadProperties(AParser, item.get(), nullptr, ADepth + 1);
    }
    AParser.ErrorIfNotSkipToken(u']');
    // The object's own properties follow in the same object.
    const std::vector<TCVNDesignProperty*> properties = FEnvironment->GetProperties(object.get());
    while (AParser.SkipToken(u',')) {
        String name;
        if (!NextMember(AParser, name))
            break;
        TCVNDesignProperty* property = nullptr;
        for (TCVNDesignProperty* item : properties) {
            if (SameText(item->Name(), name))
                property = item;
        }
        if (!property || property->DataType() == ddtInstance) {
            AParser.SkipPropertyValue();
            continue;
        }
        switch (property->DataType()) {
        case ddtBoolean: property->SetIntegerValue(object.get(), AParser.GetBoolean() ? 1 : 0); break;
        case ddtChar:
        case ddtString: property->SetStrValue(object.get(), AParser.GetString()); break;
        case ddtCurrency:
        case ddtDouble:
        case ddtExtended: property->SetFloatValue(object.get(), AParser.GetFloat()); break;
        case ddtMethod: FEnvironment->AddPropertyFixup(object.get(), property->Name(), AParser.GetString()); break;
        case ddtUnknown:
        case ddtClass:
        case ddtVariant: AParser.SkipPropertyValue(); break;
        default: property->SetIntegerValue(object.get(), AParser.GetInteger()); break;
        }
    }
    AParser.ErrorIfNotSkipToken(u'}');
}

void TCVNDesigner::PasteComponentsText(std::u16string_view AText, TCVNVisualDesignElement* AParent)
{
    RequireEnvironment();
    // CreateInstance looks at this flag to announce and select what it creates; the scope clears
    // it again when the text turns out to be malformed.
    TPhase phase(FPasting);
    TCVNJSONParser parser;
    parser.Initialize(String(AText));
    parser.ErrorIfNotSkipToken(u'{');
    parser.ErrorIfNotSkipString(u"Components", false);
    parser.ErrorIfNotSkipToken(u':');
    parser.ErrorIfNotSkipToken(u'[');
    if (!parser.CheckToken(u']')) {
        do {
            // The entries are read as non-root instances, so a Components list inside one of them
            // is refused. An empty array creates nothing.
            ReadInstance(parser, AParent, false, 1);
        } while (parser.SkipToken(u','));
    }
    parser.ErrorIfNotSkipToken(u']');
    parser.ErrorIfNotSkipToken(u'}');
    // Waits for the last entry, so a pasted component can refer to one that stands later in the
    // same text.
    FEnvironment->ApplyPropertyFixups();
}
