// The designer's objects as the virtual-machine side of the design host reaches them.
#include "design/cvndesignhost.h"

#include "design/cvnattributes.h"
#include "design/cvndesignelement.h"
#include "design/cvndesigner.h"
#include "design/cvneventmanager.h"
#include "design/cvninterface.h"

void TCVNDesignHostDeleter::operator()(TCVNEventManager* AObject) const { delete AObject; }

void TCVNDesignHostDeleter::operator()(TCVNInterfaces* AObject) const { delete AObject; }

TCVNEventManagerPtr NewDesignEventManager() { return TCVNEventManagerPtr(new TCVNEventManager()); }

TCVNInterfacesPtr NewDesignInterfaces() { return TCVNInterfacesPtr(new TCVNInterfaces()); }

void ReferenceDesignInterface(TCVNInterfaces& AInterfaces, std::u16string_view AName, String AText)
{
    if (TCVNInterface* known = AInterfaces.FindInterface(AName))
        AInterfaces.UpdateInterface(known, std::move(AText));
    else
        AInterfaces.NewInterface(AName, std::move(AText));
}

void ClearDesignInterfaces(TCVNInterfaces& AInterfaces) { AInterfaces.RemoveAll(); }

String DesignErrorReport(std::u16string_view AText, const String& AMessage, const String& AStackTrace)
{
    String text(AText);
    if (!AMessage.empty())
        text += u":\r\n\r\nMessage:\r\n\r\n\"" + AMessage + u"\"";
    if (!AStackTrace.empty())
        text += u"\r\n\r\nStack Trace:\r\n\r\n" + AStackTrace + u"\r\n";
    return text;
}

void DesignerDebugMessage(TCVNDesigner* ADesigner, const String& AText)
{
    if (ADesigner != nullptr)
        ADesigner->DebugMessage(AText);
}

String DesignerRootName(TCVNDesigner* ADesigner)
{
    // The root controller's component name: a form designed as components has it without a root element bound.
    if (ADesigner == nullptr)
        return String();
    if (ADesigner->RootController())
        return ADesigner->RootController()->GetComponentName();
    TCVNVisualDesignElement* root = ADesigner->RootElement();
    return root ? root->ControllerName() : String();
}

String ElementDesignerRootName(void* AElement)
{
    auto* element = static_cast<TCVNVisualDesignElement*>(AElement);
    return element ? DesignerRootName(element->Designer()) : String();
}

void UnbindElementController(TCVNVisualDesignElement* AElement)
{
    if (AElement != nullptr)
        AElement->UnbindController();
}

TCVNPersistentInterfaceObject* DesignAttributeOf(TCVNObject* AObject)
{
    // Elements are persistent interface objects too, but an element held by a property is a reference to another
    // part of the page, never a value saved with the component.
    if (dynamic_cast<TCVNInterfaceElement*>(AObject) != nullptr)
        return nullptr;
    return dynamic_cast<TCVNPersistentInterfaceObject*>(AObject);
}

TCVNDesigner* DesignerOf(TCVNObject* AObject) { return dynamic_cast<TCVNDesigner*>(AObject); }

TCVNObject* DesignElementObject(TCVNVisualDesignElement* AElement) { return AElement; }
