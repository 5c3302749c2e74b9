// The designer's objects for tests on the virtual-machine side of the design host (see the header).
#include "designclasses_support.h"

#include "design/cvnattributes.h"
#include "design/cvndesignelement.h"
#include "design/cvndesigner.h"
#include "design/cvnelement.h"
#include "design/cvnelementprops.h"

// The deleter is defined here because the header only declares TCVNDesigner. Tests can hold a
// TTestDesignerPtr without the complete class, which delete needs.
void TCVNDesignerDeleter::operator()(TCVNDesigner* ADesigner) const
{
    delete ADesigner;
}

// The environment is set before the first element is made. The child is handed to the root as its
// parent and no pointer to it is returned.
TTestDesignerPtr NewTestDesigner(std::u16string_view ARootName, std::u16string_view AChildName,
                                 TCVNDesignEnvironment* AEnvironment)
{
    TTestDesignerPtr designer(new TCVNDesigner());
    designer->SetEnvironment(AEnvironment);
    TCVNVisualDesignElement* root = designer->CreateRootElement(ARootName);
    auto* child = new TCVNVisualDesignElement(designer.get(), root);
    child->SetName(AChildName);
    return designer;
}

TNativeObject* TestDesignerAsObject(TCVNDesigner* ADesigner)
{
    return ADesigner;
}

TNativeObject* TestRootElement(TCVNDesigner* ADesigner)
{
    return ADesigner->RootElement();
}

int32_t TestDesignerZoom(TCVNDesigner* ADesigner)
{
    return ADesigner->Zoom();
}

namespace {

// Calls a designer method through its reflected description. The first method with the name is
// taken, so overloads are not told apart, and an unknown name raises EReflectionError. The
// designer class has to be registered in the shared registry.
TNativeValue InvokeDesigner(TCVNDesigner* ADesigner, std::u16string_view AName, std::vector<TNativeValue> AArguments)
{
    const TNativeClassType* type = SharedNativeReflection().FindClassType(typeid(TCVNDesigner));
    for (const TNativeMethod* method : type->GetMethods(true))
        if (method->Name == AName) {
            TNativeReceiver receiver;
            receiver.Instance = ADesigner;
            return method->Invoke(receiver, AArguments);
        }
    throw EReflectionError(u"No designer method " + String(AName));
}

} // namespace

// Returns the timer's ID, which FreeTestTimer takes to end it.
int32_t CreateTestTimer(TCVNDesigner* ADesigner, const TNativeValue& AHandler, int32_t AInterval)
{
    return InvokeDesigner(ADesigner, u"CreateTimer", {AHandler, TNativeValue::FromInteger(AInterval)}).AsInt32();
}

void FreeTestTimer(TCVNDesigner* ADesigner, int32_t AID)
{
    InvokeDesigner(ADesigner, u"FreeTimer", {TNativeValue::FromInteger(AID)});
}

void ProcessTestDesignerTimers(TCVNDesigner* ADesigner, int64_t AElapsed)
{
    ADesigner->ProcessTimers(AElapsed);
}

std::unique_ptr<TNativeObject> NewTestInterfaceElement(std::u16string_view AName)
{
    // The element has no parent, so the caller's pointer owns it. The two children are created
    // under it and are reachable only through it.
    auto element = std::make_unique<TCVNInterfaceElement>(nullptr);
    element->SetName(AName);
    new TCVNInterfaceElement(element.get());
    new TCVNInterfaceElement(element.get());
    return element;
}

namespace {

// Gives the helpers below the element behind a native object. The pointer must not be null, and an
// object of another class makes the reference cast throw std::bad_cast.
TCVNInterfaceElement& Element(TNativeObject* AElement)
{
    return dynamic_cast<TCVNInterfaceElement&>(*AElement);
}

} // namespace

int32_t TestElementFontSize(TNativeObject* AElement)
{
    return Element(AElement).Font()->Size();
}

int32_t TestElementWidth(TNativeObject* AElement)
{
    return Element(AElement).Width();
}

int32_t TestElementMarginLeft(TNativeObject* AElement)
{
    return Element(AElement).Margins()->Left();
}

// The alignment travels as a number because the header keeps the enumeration out of the tests; it
// has to be the numeric value of a TCVNContentAlignment member.
void SetTestElementAlignment(TNativeObject* AElement, int32_t AAlignment)
{
    Element(AElement).Format()->SetAlignment(static_cast<TCVNContentAlignment>(AAlignment));
}

TNativeObject* TestElementFont(TNativeObject* AElement)
{
    return Element(AElement).Font();
}

TNativeObject* TestElementMask(TNativeObject* AElement)
{
    return Element(AElement).ApplyProperties();
}

TNativeObject* TestElementMargins(TNativeObject* AElement)
{
    return Element(AElement).Margins();
}

TNativeObject* TestElementFormat(TNativeObject* AElement)
{
    return Element(AElement).Format();
}
