// Stand-ins for the component library in the design-host tests: a controller instance written in C++ that records
// what the host asks of it, a registry of component instances, and a designer that records its hooks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "design/cvndesigner.h"
#include "design/cvndesignenvironment.h"
#include "design/cvnhtmlelements.h"
#include "design/cvninterface.h"

namespace designtest {

// The environment's registry of component instances by qualified name (letter case kept as registered).
struct TFakeRegistry {
    std::vector<String> Names;
    // Searches the list from the start and ignores letter case, so "button1" finds a registered
    // "Button1".
    bool Has(std::u16string_view AName) const
    {
        for (const String& name : Names) {
            if (SameText(name, AName))
                return true;
        }
        return false;
    }
};

// One dispatched event as the controller saw it.
struct TDispatched {
    int32_t ID;
    // Kept as an address for comparison; the record does not keep the element alive.
    TCVNVisualDesignElement* Element;
    bool operator==(const TDispatched&) const = default;
};

// A controller of the library: answers events through OnDispatch (true by default, false for the capture request
// unless CaptureMouse is set), keeps a name and a class with its ancestors.
class TFakeController : public TCVNDesignInstance {
public:
    // The defaults describe a button. Without a registry, adding and removing instance names does
    // nothing, which suits controllers tested on their own.
    explicit TFakeController(TFakeRegistry* ARegistry = nullptr, String AClassName = u"TButton",
                             std::vector<String> AAncestors = {u"TControl", u"TComponent", u"TInterfaceController"})
        : FRegistry(ARegistry), FClassName(std::move(AClassName)), FAncestors(std::move(AAncestors))
    {
    }

    String ClassIdentifier() const override { return FClassName; }
    // True for the class itself and for each listed ancestor, ignoring letter case. The ancestors
    // are plain names, so a test can give a controller whatever line of descent it needs.
    bool OfType(std::u16string_view AClassName) const override
    {
        if (SameText(AClassName, FClassName))
            return true;
        for (const String& ancestor : FAncestors) {
            if (SameText(AClassName, ancestor))
                return true;
        }
        return false;
    }
    String GetComponentName() override { return Name; }
    void SetComponentName(std::u16string_view AName) override { Name = String(AName); }
    String GetInterfaceClassName() override { return InterfaceClassName; }
    String GetInterfaceState() override { return InterfaceState; }
    void ElementChanged(int32_t AID, TCVNVisualDesignElement* AElement) override
    {
        // The change is recorded before the callback runs, so the callback already finds it at the
        // end of the list.
        ElementChanges.push_back({AID, AElement});
        if (OnElementChanged)
            OnElementChanged(AID, AElement);
    }
    bool DispatchEvent(int32_t AID, TCVNVisualDesignElement* AElement) override
    {
        // The event is recorded first, whatever the answer will be. A set OnDispatch decides
        // alone, and CaptureMouse then has no effect.
        Events.push_back({AID, AElement});
        if (OnDispatch)
            return OnDispatch(AID, AElement);
        // 34 is the ID of the capture request. It is refused by default, while other events are
        // accepted.
        return AID == 34 ? CaptureMouse : true;
    }
    void Bind(TCVNVisualDesignElement* AElement) override { BoundElement = AElement; }
    void Unbind() override { BoundElement = nullptr; }
    void AddComponentInstance(std::u16string_view AQualifiedName) override
    {
        // Names are added without a check for duplicates, so a name registered twice appears twice
        // in the list, and a test can notice that.
        if (FRegistry)
            FRegistry->Names.emplace_back(AQualifiedName);
    }
    void RenameComponentInstance(std::u16string_view AOldName, std::u16string_view ANewName) override
    {
        // The old name has to go first. In a rename from "button1" to "Button1" the comparison
        // ignores case, so removing after adding would erase the new entry as well. The new name
        // ends up last in the list, and it is added even when the old one was not found.
        RemoveComponentInstance(AOldName);
        AddComponentInstance(ANewName);
    }
    void RemoveComponentInstance(std::u16string_view AQualifiedName) override
    {
        // Erases every entry that matches without regard to case; an unknown name changes nothing.
        if (FRegistry)
            std::erase_if(FRegistry->Names, [&](const String& AName) { return SameText(AName, AQualifiedName); });
    }

    // What the virtual machine does when it disposes of the instance.
    void Dispose()
    {
        // The link is ended through the element rather than by clearing BoundElement here, so the
        // element's side is released too. An instance without an element needs nothing.
        if (BoundElement)
            BoundElement->UnbindController();
    }
    // The IDs in the order of dispatch, without their elements, for comparing a whole sequence
    // with a literal list.
    std::vector<int32_t> EventIDs() const
    {
        std::vector<int32_t> ids;
        for (const TDispatched& event : Events)
            ids.push_back(event.ID);
        return ids;
    }

    String Name;
    // The three maps hold the design property values under the property name. A missing entry
    // means the property was never set, and TFakeProperty then answers with its default.
    std::map<String, int64_t> Ints;
    std::map<String, String> Strs;
    std::map<String, double> Floats;
    String InterfaceClassName;
    String InterfaceState;
    // The answer to the capture request when no OnDispatch is set.
    bool CaptureMouse = false;
    std::function<bool(int32_t, TCVNVisualDesignElement*)> OnDispatch;
    std::function<void(int32_t, TCVNVisualDesignElement*)> OnElementChanged;
    std::vector<TDispatched> Events;
    std::vector<TDispatched> ElementChanges;
    // Set by Bind and cleared by Unbind; null for a component without an element.
    TCVNVisualDesignElement* BoundElement = nullptr;

private:
    // Not owned: the registry must live at least as long as the controllers that add and remove
    // names through it.
    TFakeRegistry* FRegistry;
    String FClassName;
    std::vector<String> FAncestors;
};

// A designer that records its hooks.
class TRecordingDesigner : public TCVNDesigner {
public:
    // The hooks below only record and do not call the inherited versions.
    void DoModified() override { ++Modified; }
    void DoElementInserted(TCVNVisualDesignElement* AElement) override { Inserted.push_back(AElement); }
    void DoElementRenamed(TCVNVisualDesignElement* AElement, std::u16string_view AOldName) override
    {
        // The old name arrives as a view, so it is copied into a String that outlives the call.
        Renamed.emplace_back(AElement, String(AOldName));
    }
    void DoElementRemoved(TCVNVisualDesignElement* AElement) override { Removed.push_back(AElement); }
    void DoInvalidate(const TCVNRect& ARect) override { Invalidated.push_back(ARect); }
    void DoSurfaceResized(int32_t AWidth, int32_t AHeight) override { Resized.emplace_back(AWidth, AHeight); }
    void DoSelectionChanged() override { ++SelectionChanged; }
    void DoDebugMessage(std::u16string_view AMsg) override { Messages.emplace_back(AMsg); }
    void DoInsertElement(TCVNVisualDesignElement* AParent, TCVNVisualDesignElement*& AElement) override
    {
        // AElement is a reference to the pointer, so a test's handler can supply or replace the
        // element. Without a handler it stays as it was passed.
        if (OnInsert)
            OnInsert(AParent, AElement);
    }
    bool DoCreateInstanceError(std::u16string_view, std::u16string_view AName, std::u16string_view) override
    {
        // Only the instance name is kept. The result is the test's choice and is false unless
        // AcceptCreateErrors is set.
        CreateErrors.emplace_back(AName);
        return AcceptCreateErrors;
    }

    int Modified = 0;
    int SelectionChanged = 0;
    std::vector<String> Messages;
    std::function<void(TCVNVisualDesignElement*, TCVNVisualDesignElement*&)> OnInsert;
    bool AcceptCreateErrors = false;
    std::vector<String> CreateErrors;
    std::vector<TCVNVisualDesignElement*> Inserted;
    std::vector<std::pair<TCVNVisualDesignElement*, String>> Renamed;
    // Addresses of elements reported as removed. Nothing here keeps those elements alive, so the
    // entries serve for comparison and should not be dereferenced.
    std::vector<TCVNVisualDesignElement*> Removed;
    std::vector<TCVNRect> Invalidated;
    std::vector<std::pair<int32_t, int32_t>> Resized;
};

// A visual element of the given bounds under AParent, placed by its defined position (inside one update).
inline TCVNVisualDesignElement* AddBox(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent, int32_t ALeft,
                                       int32_t ATop, int32_t AWidth, int32_t AHeight, std::u16string_view AName = u"")
{
    auto* element = new TCVNVisualDesignElement(ADesigner, AParent);
    // The name and the four bounds are set within one update, so they count as one change instead
    // of five.
    InsideUpdate(*element, [&] {
        element->SetName(AName);
        element->SetLeft(ALeft);
        element->SetTop(ATop);
        element->SetWidth(AWidth);
        element->SetHeight(AHeight);
    });
    return element;
}

} // namespace designtest

// ---- A component library in C++ ---------------------------------------------------------------------------------------

namespace designtest {

// A design property of the stand-in library, kept in the controller's value maps.
class TFakeProperty : public TCVNDesignProperty {
public:
    // ADefault serves the types stored as integers, Boolean included, and ADefaultText serves
    // strings and methods. A floating-point property uses neither and starts at 0.0.
    TFakeProperty(String AName, TCVNDesignDataType AType, int64_t ADefault = 0, String ADefaultText = String())
        : FName(std::move(AName)), FType(AType), FDefault(ADefault), FDefaultText(std::move(ADefaultText))
    {
    }
    String Name() const override { return FName; }
    TCVNDesignDataType DataType() const override { return FType; }
    bool IsDefault(TCVNDesignInstance* AInstance) override
    {
        // The cast is unchecked here and in the accessors below, so these properties work only
        // with TFakeController instances.
        auto* controller = static_cast<TFakeController*>(AInstance);
        // Strings and methods compare by value: a property set back to its default text counts as
        // default again, although its entry stays in the map.
        if (FType == ddtString || FType == ddtMethod)
            return GetStrValue(AInstance) == FDefaultText;
        // A floating-point property is default only while it has no entry, so setting it to 0.0
        // already makes it non-default.
        if (FType == ddtDouble)
            return !controller->Floats.contains(FName);
        // Compared by value. Enabled has the default 1, so it is default when unset or set to 1,
        // and not default when set to 0.
        return GetIntegerValue(AInstance) == FDefault;
    }
    int64_t GetIntegerValue(TCVNDesignInstance* AInstance) override
    {
        auto& values = static_cast<TFakeController*>(AInstance)->Ints;
        // Looked up with find because indexing the map would create an entry merely by reading.
        const auto found = values.find(FName);
        return found == values.end() ? FDefault : found->second;
    }
    void SetIntegerValue(TCVNDesignInstance* AInstance, int64_t AValue) override
    {
        static_cast<TFakeController*>(AInstance)->Ints[FName] = AValue;
    }
    String GetStrValue(TCVNDesignInstance* AInstance) override
    {
        auto& values = static_cast<TFakeController*>(AInstance)->Strs;
        const auto found = values.find(FName);
        return found == values.end() ? FDefaultText : found->second;
    }
    void SetStrValue(TCVNDesignInstance* AInstance, std::u16string_view AValue) override
    {
        static_cast<TFakeController*>(AInstance)->Strs[FName] = String(AValue);
    }
    double GetFloatValue(TCVNDesignInstance* AInstance) override
    {
        auto& values = static_cast<TFakeController*>(AInstance)->Floats;
        // The entry is tested before the map is indexed. Reading an unset property would otherwise
        // insert one, and IsDefault, which goes by presence, would change its answer.
        return values.contains(FName) ? values[FName] : 0.0;
    }
    void SetFloatValue(TCVNDesignInstance* AInstance, double AValue) override
    {
        static_cast<TFakeController*>(AInstance)->Floats[FName] = AValue;
    }

private:
    String FName;
    TCVNDesignDataType FType;
    int64_t FDefault;
    String FDefaultText;
};

// The library: TForm (the root), TButton and TPanel (controls with elements), TTimer (a component without
// element). Unknown classes raise as the library's constructor would. Its control interfaces are those the test puts
// into Interfaces.
class TFakeEnvironment : public TCVNDesignEnvironment {
public:
    explicit TFakeEnvironment(TCVNDesigner* ADesigner) : FDesigner(ADesigner)
    {
        // Builds a property from its name, its type and, where given, its default, and appends it.
        // GetProperties returns the properties in this order.
        auto add = [&](std::vector<std::unique_ptr<TFakeProperty>>& AList, auto&&... AArgs) {
            AList.push_back(std::make_unique<TFakeProperty>(AArgs...));
        };
        add(FControlProperties, u"Name", ddtString);
        add(FControlProperties, u"Left", ddtInteger);
        add(FControlProperties, u"Top", ddtInteger);
        add(FControlProperties, u"Width", ddtInteger);
        add(FControlProperties, u"Height", ddtInteger);
        add(FControlProperties, u"Caption", ddtString);
        add(FControlProperties, u"Enabled", ddtBoolean, 1);
        add(FControlProperties, u"Opacity", ddtDouble);
        add(FControlProperties, u"OnClick", ddtMethod);
        add(FTimerProperties, u"Name", ddtString);
        add(FTimerProperties, u"Interval", ddtInteger, 1000);
        add(FTimerProperties, u"Enabled", ddtBoolean, 1);
        add(FTimerProperties, u"OnTimer", ddtMethod);
    }

    void InitializeExecution() override { ++Initialized; }
    void FinalizeExecution() override { ++Finalized; }
    // Makes the controller, notes its owner and, for controls, creates the element and ties the
    // two together. AParent decides where the element goes, while AOwner is only recorded for
    // GetComponentOwner.
    std::shared_ptr<TCVNDesignInstance> CreateComponentInstance(std::u16string_view AClassName,
                                                                std::u16string_view AName, TCVNDesignInstance* AOwner,
                                                                TCVNDesignInstance* AParent) override
    {
        const bool form = SameText(AClassName, u"TForm");
        const bool timer = SameText(AClassName, u"TTimer");
        if (!form && !timer && !SameText(AClassName, u"TButton") && !SameText(AClassName, u"TPanel")) {
            // The cause is stored before the throw because the exception carries a different text.
            // For a class TFoo, GetExceptionMessage gives "Class TFoo not found" and the exception
            // says that no instance can be created.
            ExceptionMessage = u"Class " + String(AClassName) + u" not found";
            throw Exception(u"Cannot create an instance of the " + String(AClassName) + u" class");
        }
        // A timer descends from TComponent only. GetProperties relies on this, because it tells
        // controls from timers by asking for TControl.
        std::vector<String> ancestors{u"TComponent"};
        if (!timer)
            ancestors = {u"TControl", u"TComponent", u"TInterfaceController"};
        auto instance = std::make_shared<TFakeController>(&Registry, String(AClassName), ancestors);
        instance->Name = String(AName);
        // The owner is recorded before the timer returns early, so components without an element
        // have an entry too.
        Owners[instance.get()] = AOwner;
        if (timer)
            return instance;
        // A control makes its element under its parent's element, as the library's constructor does.
        TCVNVisualDesignElement* parentElement = nullptr;
        // Without a parent, as for a root form, the element gets no parent element. Otherwise it
        // goes into the parent's client element, which need not be the parent's own element.
        if (auto* parent = static_cast<TFakeController*>(AParent))
            parentElement = FDesigner->GetClientElement(parent->BoundElement);
        // Forms and panels may hold other elements; a button may not.
        const bool container = form || SameText(AClassName, u"TPanel");
        TCVNVisualDesignElement* element =
            FDesigner->CreateElement(u"Base", parentElement, form ? u"TBodyElement" : u"TDivElement", container,
                                     true, false);
        if (form) {
            // The fixed size and colour give tests known bounds and pixels: 400 x 300 for a form,
            // 80 x 30 for the other controls.
            InsideUpdate(*element, [&] {
                element->SetWidth(400);
                element->SetHeight(300);
                element->Background()->Fill()->SetColor(0xFFF0F0F0);
            });
        } else {
            InsideUpdate(*element, [&] {
                element->SetWidth(80);
                element->SetHeight(30);
                element->Background()->Fill()->SetColor(SameText(AClassName, u"TPanel") ? 0xFF80C080 : 0xFF4060C0);
            });
        }
        // DestroyComponentInstance later reaches the element through the controller's
        // BoundElement, which Bind sets.
        element->SetController(instance);
        return instance;
    }
    void DestroyComponentInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance) override
    {
        auto* controller = static_cast<TFakeController*>(AInstance.get());
        ++Destroyed;
        // The library frees the element it made (a box made by the designer is gone already).
        if (TCVNVisualDesignElement* element = controller->BoundElement) {
            // The element was taken into a local variable first because disposing ends the link
            // that leads to it. It is deleted only after the unbinding, so no controller is
            // attached to it by then.
            controller->Dispose();
            // The element of a non-visual component is left alone, since the designer made it and
            // not the library.
            if (!element->IsNonVisual())
                delete element;
        }
        // The map is keyed by address, so the entry must go with the instance; a later instance at
        // the same address could otherwise appear to have this owner.
        Owners.erase(controller);
    }
    TCVNDesignInstance* GetComponentOwner(TCVNDesignInstance* AInstance) override
    {
        const auto found = Owners.find(AInstance);
        // An instance without an owner and an unknown instance both give nullptr.
        return found == Owners.end() ? nullptr : found->second;
    }
    void SetComponentInitializing(TCVNDesignInstance*, bool) override {}
    bool IsDesignComponent(std::u16string_view AClassName) override { return SameText(AClassName, u"TTimer"); }
    void SetIconName(TCVNDesignInstance*, std::u16string_view) override {}
    void RemoveComponentInstance(std::u16string_view AQualifiedName, bool) override
    {
        // Works on the same list as the controller's own removal, so a name that is already gone
        // does no harm.
        std::erase_if(Registry.Names, [&](const String& AName) { return SameText(AName, AQualifiedName); });
    }
    void AddPropertyFixup(TCVNDesignInstance* AInstance, std::u16string_view APropertyName,
                          std::u16string_view AValue) override
    {
        // A fixup is only queued here, and the property keeps its value until ApplyPropertyFixups
        // runs. The instance is held by address and has to exist until then.
        Fixups.push_back({AInstance, String(APropertyName), String(AValue)});
    }
    void ApplyPropertyFixups() override
    {
        // Values are stored as text in the order they were queued, so the later of two fixups for
        // one property wins. The queue is then emptied, and a second call does nothing.
        for (const TFixup& fixup : Fixups)
            static_cast<TFakeController*>(fixup.Instance)->Strs[fixup.Property] = fixup.Value;
        Fixups.clear();
    }
    std::vector<TCVNDesignProperty*> GetProperties(TCVNDesignInstance* AInstance) override
    {
        std::vector<TCVNDesignProperty*> list;
        // All instances of a kind share the same property objects, because the values live in the
        // controllers. The environment owns the objects, so the returned pointers are valid only
        // as long as it exists.
        for (auto& property : AInstance->OfType(u"TControl") ? FControlProperties : FTimerProperties)
            list.push_back(property.get());
        return list;
    }
    std::vector<String> GetStrings(TCVNDesignInstance*) override { return {}; }
    void AddString(TCVNDesignInstance*, std::u16string_view) override {}
    std::vector<std::shared_ptr<TCVNDesignInstance>> GetCollectionItems(TCVNDesignInstance*) override { return {}; }
    std::shared_ptr<TCVNDesignInstance> AddCollectionItem(TCVNDesignInstance*) override { return nullptr; }
    // Kept instances are recorded: the class asked for, and the instances freed.
    std::shared_ptr<TCVNDesignInstance> CreateClassInstance(std::u16string_view AClassName) override
    {
        Created.emplace_back(AClassName);
        // Unlike CreateComponentInstance, this accepts any class name. The instance has no
        // registry, no ancestors and no owner entry, so OfType is true only for its own class.
        return std::make_shared<TFakeController>(nullptr, String(AClassName), std::vector<String>{});
    }
    void FreeClassInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance) override
    {
        // Only the address is recorded; the object itself goes when its last shared pointer does.
        Freed.push_back(AInstance.get());
    }
    TNativeValue InstanceToNative(const TCVNDesignInstance*) override { return {}; }
    std::shared_ptr<TCVNDesignInstance> NativeToInstance(const TNativeValue&) override { return nullptr; }
    // The environment keeps ownership, so a test can fill Interfaces before or after the designer
    // has asked for it.
    TCVNInterfaces* DesignInterfaces() override { return &Interfaces; }
    String GetExceptionMessage() override { return ExceptionMessage; }

    struct TFixup {
        TCVNDesignInstance* Instance;
        String Property;
        String Value;
    };
    TFakeRegistry Registry;
    TCVNInterfaces Interfaces;
    std::vector<String> Created;
    std::vector<TCVNDesignInstance*> Freed;
    // The owner of each component instance by address, nullptr for one made without an owner.
    // Neither side is kept alive by the map.
    std::map<TCVNDesignInstance*, TCVNDesignInstance*> Owners;
    std::vector<TFixup> Fixups;
    String ExceptionMessage;
    int Initialized = 0;
    int Finalized = 0;
    int Destroyed = 0;

private:
    // Not owned. Creating a control goes through this designer, so it has to outlive those calls.
    TCVNDesigner* FDesigner;
    std::vector<std::unique_ptr<TFakeProperty>> FControlProperties;
    std::vector<std::unique_ptr<TFakeProperty>> FTimerProperties;
};

} // namespace designtest
