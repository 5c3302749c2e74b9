// The application model of a design environment: a project whose units are a component library's sources, with the
// control interfaces those units reference and the library declarations the design host calls by name, bound once
// after every successful compile.
#pragma once

#include <memory>
#include <string_view>

#include "design/cvndesignhost.h"
#include "language/app/cvnapplication.h"

class TCVNClassTypeDeclarationNode;
class TCVNClassPropertyDeclarationNode;
class TCVNClassRoutineDeclarationNode;
class TCVNClassVariableDeclarationNode;

// The library declarations the host uses; nil until bound (and after Decompile). Rows of classes that a library
// may leave out (TControl with TIconProperties, TDatabase, TDataSet, TDataColumn, TDataColumns, TServerSession,
// TServerRequest) stay nil when it has no such class.
struct TCVNDesignBindings {
    TCVNClassTypeDeclarationNode* Component = nullptr;
    TCVNClassRoutineDeclarationNode* ComponentCreate = nullptr;
    TCVNClassRoutineDeclarationNode* ComponentDestroy = nullptr;
    TCVNClassPropertyDeclarationNode* ComponentName = nullptr;
    TCVNClassPropertyDeclarationNode* ComponentOwner = nullptr;
    TCVNClassVariableDeclarationNode* ComponentInitializing = nullptr;

    TCVNClassTypeDeclarationNode* AbstractList = nullptr;
    TCVNClassRoutineDeclarationNode* AbstractListBeginUpdate = nullptr;
    TCVNClassRoutineDeclarationNode* AbstractListEndUpdate = nullptr;

    TCVNClassTypeDeclarationNode* Strings = nullptr;
    TCVNClassPropertyDeclarationNode* StringsCount = nullptr;
    TCVNClassPropertyDeclarationNode* StringsStrings = nullptr;
    TCVNClassPropertyDeclarationNode* StringsText = nullptr;
    TCVNClassRoutineDeclarationNode* StringsAdd = nullptr;

    TCVNClassTypeDeclarationNode* Collection = nullptr;
    TCVNClassPropertyDeclarationNode* CollectionCount = nullptr;
    TCVNClassPropertyDeclarationNode* CollectionItemByIndex = nullptr;
    TCVNClassRoutineDeclarationNode* CollectionBeginUpdate = nullptr;
    TCVNClassRoutineDeclarationNode* CollectionEndUpdate = nullptr;
    TCVNClassRoutineDeclarationNode* CollectionClear = nullptr;
    TCVNClassRoutineDeclarationNode* CollectionAdd = nullptr;
    TCVNClassRoutineDeclarationNode* CollectionInsert = nullptr;
    TCVNClassRoutineDeclarationNode* CollectionDelete = nullptr;

    TCVNClassTypeDeclarationNode* CollectionItem = nullptr;
    TCVNClassPropertyDeclarationNode* CollectionItemIndex = nullptr;
    TCVNClassPropertyDeclarationNode* CollectionItemName = nullptr;

    TCVNClassTypeDeclarationNode* StringList = nullptr;

    TCVNClassTypeDeclarationNode* Controller = nullptr;
    TCVNClassPropertyDeclarationNode* ControllerInterfaceClassName = nullptr;
    TCVNClassPropertyDeclarationNode* ControllerInterfaceState = nullptr;
    TCVNClassPropertyDeclarationNode* ControllerElement = nullptr;
    TCVNClassRoutineDeclarationNode* ControllerElementChanged = nullptr;
    TCVNClassRoutineDeclarationNode* ControllerDispatchEvent = nullptr;

    TCVNClassTypeDeclarationNode* Control = nullptr;
    TCVNClassPropertyDeclarationNode* ControlParent = nullptr;
    TCVNClassTypeDeclarationNode* IconProperties = nullptr;
    TCVNClassPropertyDeclarationNode* IconPropertiesIconName = nullptr;

    TCVNClassTypeDeclarationNode* Database = nullptr;
    TCVNClassPropertyDeclarationNode* DatabaseDatabaseName = nullptr;

    TCVNClassTypeDeclarationNode* DataSet = nullptr;
    TCVNClassPropertyDeclarationNode* DataSetOwnerDatabase = nullptr;
    TCVNClassPropertyDeclarationNode* DataSetDataSetName = nullptr;
    TCVNClassPropertyDeclarationNode* DataSetColumns = nullptr;

    TCVNClassTypeDeclarationNode* DataColumn = nullptr;
    TCVNClassPropertyDeclarationNode* DataColumnDataType = nullptr;
    TCVNClassPropertyDeclarationNode* DataColumnLength = nullptr;
    TCVNClassPropertyDeclarationNode* DataColumnScale = nullptr;

    TCVNClassTypeDeclarationNode* DataColumns = nullptr;
    TCVNClassPropertyDeclarationNode* DataColumnsDataSet = nullptr;

    TCVNClassTypeDeclarationNode* ServerSession = nullptr;
    TCVNClassPropertyDeclarationNode* ServerSessionKeepAliveResource = nullptr;
    TCVNClassPropertyDeclarationNode* ServerSessionAuthenticationResource = nullptr;
    TCVNClassPropertyDeclarationNode* ServerSessionAdministrationResource = nullptr;
    TCVNClassPropertyDeclarationNode* ServerSessionDatabasesResource = nullptr;
    TCVNClassPropertyDeclarationNode* ServerSessionModulesResource = nullptr;
    TCVNClassPropertyDeclarationNode* ServerSessionApplicationsResource = nullptr;

    TCVNClassTypeDeclarationNode* ServerRequest = nullptr;
    TCVNClassPropertyDeclarationNode* ServerRequestMethodLiteral = nullptr;
    TCVNClassPropertyDeclarationNode* ServerRequestParams = nullptr;
    TCVNClassPropertyDeclarationNode* ServerRequestHeaders = nullptr;
    TCVNClassPropertyDeclarationNode* ServerRequestContent = nullptr;
};

class TCVNDesignApplication : public TCVNApplication {
public:
    TCVNDesignApplication(std::u16string_view AName, TCVNApplicationType AType, int32_t ATabSize = 3);
    ~TCVNDesignApplication() override;

    TCVNInterfaces* DesignInterfaces() const { return FInterfaces.get(); }
    const TCVNDesignBindings& Bindings() const { return FBindings; }

    // The inherited compile; after one that succeeds, the library declarations are bound (a binding error raises
    // although the compile itself succeeded).
    bool Compile(bool AForce) override;
    // Unbinds only: the units stay compiled.
    void Decompile() override;
    // Marks the interface file included and keeps a design interface of the same name up to date with its text.
    void InterfaceReferenced(TCVNApplicationInterface* AInterface) override;

    // Whether the compiled units declare a class of that name.
    bool HasClassType(std::u16string_view AIdentifier) const;
    TCVNClassTypeDeclarationNode* FindClassType(std::u16string_view AIdentifier) const;
    TCVNClassTypeDeclarationNode* BindClassType(std::u16string_view AIdentifier) const;
    TCVNClassPropertyDeclarationNode* BindProperty(TCVNClassTypeDeclarationNode* AClassType,
                                                   std::u16string_view AIdentifier) const;
    TCVNClassRoutineDeclarationNode* BindMethod(TCVNClassTypeDeclarationNode* AClassType,
                                                std::u16string_view AIdentifier) const;
    TCVNClassVariableDeclarationNode* BindVariable(TCVNClassTypeDeclarationNode* AClassType,
                                                   std::u16string_view AIdentifier) const;
    void BindRequiredClasses();
    void UnbindRequiredClasses() { FBindings = TCVNDesignBindings(); }

private:
    TCVNInterfacesPtr FInterfaces;
    TCVNDesignBindings FBindings;
};
