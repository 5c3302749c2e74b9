// A component-library instance as the design host sees it: the object of the virtual machine that controls a visual
// design element (its controller), or another library object that an element keeps. The design environment
// implements it over the virtual machine; the elements, the event manager and the designer call only this.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/cvnstring.h"

class TCVNVisualDesignElement;

// Every call is made on the designer's thread. Calls into the library are guarded by the implementation: a failure
// inside the library is reported there and the call answers its neutral result (empty text, false, nothing done).
class TCVNDesignInstance {
public:
    TCVNDesignInstance() = default;
    TCVNDesignInstance(const TCVNDesignInstance&) = delete;
    TCVNDesignInstance& operator=(const TCVNDesignInstance&) = delete;
    virtual ~TCVNDesignInstance() = default;

    // The identifier of the instance's class ("TButton").
    virtual String ClassIdentifier() const = 0;
    // The instance's class is AClassName or descends from it.
    virtual bool OfType(std::u16string_view AClassName) const = 0;

    // The component's Name (empty for an instance that is no component).
    virtual String GetComponentName() = 0;
    virtual void SetComponentName(std::u16string_view AName) = 0;

    // The interface controller's answers: the control interface it shows and the state of it.
    virtual String GetInterfaceClassName() = 0;
    virtual String GetInterfaceState() = 0;
    // The controller's ElementChanged(AID, AElement).
    virtual void ElementChanged(int32_t AID, TCVNVisualDesignElement* AElement) = 0;
    // The controller's DispatchEvent(AID, AElement); false when it answers false or fails.
    virtual bool DispatchEvent(int32_t AID, TCVNVisualDesignElement* AElement) = 0;

    // Ties the instance to the element that it controls: the instance keeps the element as its data, and when the
    // virtual machine disposes of the instance it first calls AElement->UnbindController(). Unbind undoes both.
    virtual void Bind(TCVNVisualDesignElement* AElement) = 0;
    virtual void Unbind() = 0;

    // The environment's registry of component instances by qualified name ("Form1.Button1").
    virtual void AddComponentInstance(std::u16string_view AQualifiedName) = 0;
    virtual void RenameComponentInstance(std::u16string_view AOldName, std::u16string_view ANewName) = 0;
    virtual void RemoveComponentInstance(std::u16string_view AQualifiedName) = 0;
};
