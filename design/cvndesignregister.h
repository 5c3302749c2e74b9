// Registration of the design classes: the native classes of the design host (attributes, element lists, the
// visual design elements and the designer) made visible to programs of a design application under the names that
// the component library uses for the same roles ("TFont", "TElement", "TInterfaceManager", ...).
#pragma once

#include <string_view>
#include <vector>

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
