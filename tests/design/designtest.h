// Helpers of the design-host tests: an element that behaves as an element of a designer's tree (it records and
// processes its change codes; a root is the designer's root), and JSON helpers.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "design/cvnelement.h"

namespace designtest {

// An element of a designer's tree. Controllers, instances and visibility follow what the test sets.
class TDesignElement : public TCVNInterfaceElement {
public:
    explicit TDesignElement(TCVNInterfaceElement* AParent, bool ANonVisual = false)
        : TCVNInterfaceElement(AParent, TDeferAttach{}), FNonVisual(ANonVisual)
    {
        AttachToParent();
    }

    bool IsVisualDesignElement() const override { return true; }
    bool IsDesignerRoot() const override { return FParent == nullptr; }
    bool IsNonVisual() const override { return FNonVisual; }
    bool IsControllerBound() const override { return ControllerBound; }
    // A hidden element leaves the layout, as in the designer.
    bool IsDisplayed() const override { return FParent == nullptr || Visible(); }
    bool IsInstance(std::u16string_view AClassName) const override
    {
        return Instance && (AClassName.empty() || SameText(AClassName, InstanceClassName));
    }
    String GetInstanceName() const override { return InstanceName; }
    TCVNInterfaceElement* CreateChildElement(TCVNInterfaceElement* AParent) override
    {
        return new TDesignElement(AParent);
    }
    void Changed(TCVNElementStateChange ACode) override
    {
        Codes.push_back(ACode);
        TCVNInterfaceElement::Changed(ACode);
    }

    // The codes that arrived, and how often the pending codes asked for a new display order.
    std::vector<TCVNElementStateChange> Codes;
    int DisplayRebuilds = 0;
    bool ControllerBound = false;
    bool Instance = false;
    String InstanceName;
    String InstanceClassName = u"TControl";

protected:
    void HandleChanges() override
    {
        if (FChanges.test(7))
            ++DisplayRebuilds;
        TCVNInterfaceElement::HandleChanges();
    }

private:
    bool FNonVisual;
};

// A child of the given size, position and consumption (created inside one update of the child).
inline TDesignElement* AddChild(TCVNInterfaceElement* AParent, int32_t AWidth, int32_t AHeight,
                                TCVNLayoutPosition APosition = lpTopLeft, TCVNLayoutConsumption AConsumption = lcNone,
                                std::u16string_view AName = u"")
{
    auto* child = new TDesignElement(AParent);
    child->BeginUpdate();
    child->SetName(AName);
    child->Layout()->SetPosition(APosition);
    child->Layout()->SetConsumption(AConsumption);
    child->SetWidth(AWidth);
    child->SetHeight(AHeight);
    child->EndUpdate();
    return child;
}

inline String SaveElement(const TCVNPersistentInterfaceObject& AElement, bool ACompressed = true,
                          bool AIncludeApplyProperties = false, bool AAppliedOnly = false)
{
    TCVNJSONWriter writer(dtfRaw, 3, ACompressed);
    writer.Initialize();
    AElement.SaveToJSON(writer, AIncludeApplyProperties, true, AAppliedOnly, true);
    return writer.Output();
}

inline void LoadElement(TCVNPersistentInterfaceObject& AElement, std::u16string_view AText)
{
    TCVNJSONParser parser;
    parser.Initialize(String(AText));
    AElement.LoadFromJSON(parser);
    EXPECT_EQ(parser.Token(), jtEnd);
}

} // namespace designtest
