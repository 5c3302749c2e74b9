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
#include "design/cvnhtmlelements.h"

namespace designtest {

// The environment's registry of component instances by qualified name (letter case kept as registered).
struct TFakeRegistry {
    std::vector<String> Names;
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
    TCVNVisualDesignElement* Element;
    bool operator==(const TDispatched&) const = default;
};

// A controller of the library: answers events through OnDispatch (true by default, false for the capture request
// unless CaptureMouse is set), keeps a name and a class with its ancestors.
class TFakeController : public TCVNDesignInstance {
public:
    explicit TFakeController(TFakeRegistry* ARegistry = nullptr, String AClassName = u"TButton",
                             std::vector<String> AAncestors = {u"TControl", u"TComponent", u"TInterfaceController"})
        : FRegistry(ARegistry), FClassName(std::move(AClassName)), FAncestors(std::move(AAncestors))
    {
    }

    String ClassIdentifier() const override { return FClassName; }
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
        ElementChanges.push_back({AID, AElement});
        if (OnElementChanged)
            OnElementChanged(AID, AElement);
    }
    bool DispatchEvent(int32_t AID, TCVNVisualDesignElement* AElement) override
    {
        Events.push_back({AID, AElement});
        if (OnDispatch)
            return OnDispatch(AID, AElement);
        return AID == 34 ? CaptureMouse : true;
    }
    void Bind(TCVNVisualDesignElement* AElement) override { BoundElement = AElement; }
    void Unbind() override { BoundElement = nullptr; }
    void AddComponentInstance(std::u16string_view AQualifiedName) override
    {
        if (FRegistry)
            FRegistry->Names.emplace_back(AQualifiedName);
    }
    void RenameComponentInstance(std::u16string_view AOldName, std::u16string_view ANewName) override
    {
        RemoveComponentInstance(AOldName);
        AddComponentInstance(ANewName);
    }
    void RemoveComponentInstance(std::u16string_view AQualifiedName) override
    {
        if (FRegistry)
            std::erase_if(FRegistry->Names, [&](const String& AName) { return SameText(AName, AQualifiedName); });
    }

    // What the virtual machine does when it disposes of the instance.
    void Dispose()
    {
        if (BoundElement)
            BoundElement->UnbindController();
    }
    std::vector<int32_t> EventIDs() const
    {
        std::vector<int32_t> ids;
        for (const TDispatched& event : Events)
            ids.push_back(event.ID);
        return ids;
    }

    String Name;
    String InterfaceClassName;
    String InterfaceState;
    bool CaptureMouse = false;
    std::function<bool(int32_t, TCVNVisualDesignElement*)> OnDispatch;
    std::function<void(int32_t, TCVNVisualDesignElement*)> OnElementChanged;
    std::vector<TDispatched> Events;
    std::vector<TDispatched> ElementChanges;
    TCVNVisualDesignElement* BoundElement = nullptr;

private:
    TFakeRegistry* FRegistry;
    String FClassName;
    std::vector<String> FAncestors;
};

// A designer that records its hooks.
class TRecordingDesigner : public TCVNDesigner {
public:
    void DoModified() override { ++Modified; }
    void DoElementInserted(TCVNVisualDesignElement* AElement) override { Inserted.push_back(AElement); }
    void DoElementRenamed(TCVNVisualDesignElement* AElement, std::u16string_view AOldName) override
    {
        Renamed.emplace_back(AElement, String(AOldName));
    }
    void DoElementRemoved(TCVNVisualDesignElement* AElement) override { Removed.push_back(AElement); }
    void DoInvalidate(const TCVNRect& ARect) override { Invalidated.push_back(ARect); }
    void DoSurfaceResized(int32_t AWidth, int32_t AHeight) override { Resized.emplace_back(AWidth, AHeight); }
    bool ApplyInterface(TCVNVisualDesignElement* AElement, std::u16string_view AClassName, std::u16string_view AState,
                        bool, bool) override
    {
        Applied.push_back({AElement, String(AClassName) + u"/" + String(AState)});
        return true;
    }

    int Modified = 0;
    std::vector<TCVNVisualDesignElement*> Inserted;
    std::vector<std::pair<TCVNVisualDesignElement*, String>> Renamed;
    std::vector<TCVNVisualDesignElement*> Removed;
    std::vector<TCVNRect> Invalidated;
    std::vector<std::pair<int32_t, int32_t>> Resized;
    std::vector<std::pair<TCVNVisualDesignElement*, String>> Applied;
};

// A visual element of the given bounds under AParent, placed by its defined position (inside one update).
inline TCVNVisualDesignElement* AddBox(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent, int32_t ALeft,
                                       int32_t ATop, int32_t AWidth, int32_t AHeight, std::u16string_view AName = u"")
{
    auto* element = new TCVNVisualDesignElement(ADesigner, AParent);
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
