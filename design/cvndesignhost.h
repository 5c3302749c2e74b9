// What the virtual-machine side of the design host (design application, environments, fixups) needs of the
// designer's own objects: the element model and the language declare unscoped enumerators of the same names, so no
// translation unit includes both, and the two sides meet only through these functions.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/cvnstring.h"

class TCVNDesigner;
class TCVNObject;
class TCVNPersistentInterfaceObject;
class TCVNEventManager;
class TCVNInterfaces;
class TCVNVisualDesignElement;

struct TCVNDesignHostDeleter {
    void operator()(TCVNEventManager* AObject) const;
    void operator()(TCVNInterfaces* AObject) const;
};
using TCVNEventManagerPtr = std::unique_ptr<TCVNEventManager, TCVNDesignHostDeleter>;
using TCVNInterfacesPtr = std::unique_ptr<TCVNInterfaces, TCVNDesignHostDeleter>;

TCVNEventManagerPtr NewDesignEventManager();
TCVNInterfacesPtr NewDesignInterfaces();
// Updates the interface of that name from AText, or adds a new one read from it.
void ReferenceDesignInterface(TCVNInterfaces& AInterfaces, std::u16string_view AName, String AText);
void ClearDesignInterfaces(TCVNInterfaces& AInterfaces);
// An error report: the text, then the virtual machine's exception message and stack trace when there are any.
String DesignErrorReport(std::u16string_view AText, const String& AMessage, const String& AStackTrace);
// The text to the designer's debug messages.
void DesignerDebugMessage(TCVNDesigner* ADesigner, const String& AText);
// The component name of the designer's root controller (else its root element's controller name); empty without
// designer or root.
String DesignerRootName(TCVNDesigner* ADesigner);
// The same for the designer of a visual design element kept as an instance's data (nullptr: empty).
String ElementDesignerRootName(void* AElement);
// The element's UnbindController (nothing for nullptr): its controller instance is being disposed.
void UnbindElementController(TCVNVisualDesignElement* AElement);
// The native object as an element attribute (a font, a border) that the designer saves; nullptr for any other
// (elements included).
TCVNPersistentInterfaceObject* DesignAttributeOf(TCVNObject* AObject);
// The native object as the designer (nullptr for any other object).
TCVNDesigner* DesignerOf(TCVNObject* AObject);
// A visual design element as the native object that library code sees (nullptr for nullptr).
TCVNObject* DesignElementObject(TCVNVisualDesignElement* AElement);
