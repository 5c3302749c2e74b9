// Registration of the design classes: the native classes of the design host (attributes, element lists, the
// visual design elements and the designer) made visible to programs of a design application under the names that
// the component library uses for the same roles ("TFont", "TElement", "TInterfaceManager", ...).
#pragma once

#include <functional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/reflection.h"

class TCVNApplication;
class TCVNDesigner;
class TCVNEventManager;
class TCVNExecutionContext;

// What the registration needs of the design application's model: exposing a native class (only the members it
// declares itself, or the inherited ones too) and letting programs name a type by another name. The design
// application implements it over the language's registry of native classes.
class TCVNDesignExternalsRegistrar {
public:
    TCVNDesignExternalsRegistrar() = default;
    TCVNDesignExternalsRegistrar(const TCVNDesignExternalsRegistrar&) = delete;
    TCVNDesignExternalsRegistrar& operator=(const TCVNDesignExternalsRegistrar&) = delete;
    virtual ~TCVNDesignExternalsRegistrar() = default;

    virtual void RegisterExternalClass(std::u16string_view AClassName, bool ADeclaredMembersOnly) = 0;
    virtual void RegisterExternalTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias) = 0;
};

// One registration: a native class (or, when ARegisterClass is false, only a type name) and its name in programs.
struct TCVNDesignExternal {
    std::u16string_view NativeName;
    std::u16string_view Alias;
    bool RegisterClass;
    bool DeclaredMembersOnly;
};

// The registrations in their order.
const std::vector<TCVNDesignExternal>& GetDesignExternals();

// Performs the registrations in order (the environment calls it while registering its externals).
void RegisterDesignExternals(TCVNDesignExternalsRegistrar& AApplication);

// Performs the registrations on an application model (the design environment's RegisterExternals): the classes by
// their descriptions in the process's reflection registry.
void RegisterDesignExternals(TCVNApplication& AApplication);

// Describes the design classes in the process's reflection registry (once; the server's classes must be described
// before): attributes with the published properties of their property tables, the apply-properties mask, the element
// lists, the interface and visual design elements, the HTML elements and the designer.
void DescribeDesignClasses();
// The C++ class described under a native name of the table (any letter case); nullptr for a name that only names a
// type.
const std::type_info* FindDesignClass(std::u16string_view ANativeName);
// Adds the read-only published property InterfaceManager (the designer; nil without one) to a described class.
void DescribeInterfaceManagerProperty(TNativeClassType& AClass,
                                      std::function<TCVNDesigner*(const TNativeReceiver&)> AGetDesigner);
// Adds the read-only published property EventManager (the environment's event manager) to a described class.
void DescribeEventManagerProperty(TNativeClassType& AClass,
                                  std::function<TCVNEventManager*(const TNativeReceiver&)> AGetEventManager);
// Lets the designer run the library's method values through ACall, which answers false with the error text when the
// method failed; the designer reports that text as a debug message.
void SetDesignerMethodCaller(TCVNDesigner& ADesigner,
                             std::function<bool(const TNativeValue& AMethod, String& AError)> ACall);
// Lets the designer run the library's method values (timer handlers) in an execution context; a failing handler
// is reported through the designer's debug message with the machine's exception message.
void SetDesignerLibraryCaller(TCVNDesigner& ADesigner, TCVNExecutionContext& AContext);
