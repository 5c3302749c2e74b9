// The design application: compile with binding, design interfaces, and the binding of the library declarations.
#include "design/cvndesignapp.h"

#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvncompiler.h"
#include "language/syntax/cvncompilernodes.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnruntimenodes.h"

// The node factory is set during construction, so it is in place before the first Compile. The set
// of design interfaces is created along with the application and filled by InterfaceReferenced.
TCVNDesignApplication::TCVNDesignApplication(std::u16string_view AName, TCVNApplicationType AType, int32_t ATabSize)
    : TCVNApplication(AName, AType, ATabSize), FInterfaces(NewDesignInterfaces())
{
    SetNodesFactory(CVNCompilerNodesFactory());
}

TCVNDesignApplication::~TCVNDesignApplication() = default;

// Binding runs after the base class has compiled successfully, since it looks up declarations by
// name. A failed compile returns false, but a missing library declaration leaves this method as an
// exception.
bool TCVNDesignApplication::Compile(bool AForce)
{
    const bool result = TCVNApplication::Compile(AForce);
    if (result)
        BindRequiredClasses();
    return result;
}

// Drops the bindings and does no more; the base class is not called.
void TCVNDesignApplication::Decompile()
{
    UnbindRequiredClasses();
}

// After the base class has handled the reference, the interface's name and text are also handed to
// the design interfaces.
void TCVNDesignApplication::InterfaceReferenced(TCVNApplicationInterface* AInterface)
{
    TCVNApplication::InterfaceReferenced(AInterface);
    ReferenceDesignInterface(*FInterfaces, AInterface->Name(), AInterface->Text());
}

// Returns null for an unknown identifier; use BindClassType where a missing class is an error.
TCVNClassTypeDeclarationNode* TCVNDesignApplication::FindClassType(std::u16string_view AIdentifier) const
{
    return FindClassTypeDeclaration(AIdentifier);
}

// The test that guards the optional groups in BindRequiredClasses.
bool TCVNDesignApplication::HasClassType(std::u16string_view AIdentifier) const
{
    return FindClassType(AIdentifier) != nullptr;
}

// Like FindClassType, but throws with the identifier in the message, so callers can use the result
// without a null test.
TCVNClassTypeDeclarationNode* TCVNDesignApplication::BindClassType(std::u16string_view AIdentifier) const
{
    TCVNClassTypeDeclarationNode* found = FindClassType(AIdentifier);
    if (found == nullptr)
        throw Exception(FormatMessageParams(u"Cannot bind the required class type %s for use within the runtime "
                                            u"environment",
                                            {String(AIdentifier)}));
    return found;
}

namespace {

// Gives an empty name for a null class, so the Bind methods can build their error message in that
// case too.
String ClassIdentifier(const TCVNClassTypeDeclarationNode* AClassType)
{
    return AClassType ? AClassType->FIdentifier : String();
}

} // namespace

// A null class, an unknown identifier and a declaration that is not a property all end in the same
// exception, since dynamic_cast turns null or another node type into null. A returned pointer is
// therefore never null.
TCVNClassPropertyDeclarationNode* TCVNDesignApplication::BindProperty(TCVNClassTypeDeclarationNode* AClassType,
                                                                      std::u16string_view AIdentifier) const
{
    auto* found = AClassType ? dynamic_cast<TCVNClassPropertyDeclarationNode*>(
                                   AClassType->FindPropertyDeclaration(AIdentifier))
                             : nullptr;
    if (found == nullptr)
        throw Exception(FormatMessageParams(u"Cannot bind the required %s class property %s for use within the "
                                            u"runtime environment",
                                            {ClassIdentifier(AClassType), String(AIdentifier)}));
    return found;
}

// The same scheme as BindProperty for routines: the result is a class routine node or an
// exception.
TCVNClassRoutineDeclarationNode* TCVNDesignApplication::BindMethod(TCVNClassTypeDeclarationNode* AClassType,
                                                                   std::u16string_view AIdentifier) const
{
    auto* found = AClassType ? dynamic_cast<TCVNClassRoutineDeclarationNode*>(
                                   AClassType->FindRoutineDeclaration(AIdentifier))
                             : nullptr;
    if (found == nullptr)
        throw Exception(FormatMessageParams(u"Cannot bind the required %s class method %s for use within the "
                                            u"runtime environment",
                                            {ClassIdentifier(AClassType), String(AIdentifier)}));
    return found;
}

// The same scheme for variables, which BindRequiredClasses needs for a field that is bound
// directly and not through a property.
TCVNClassVariableDeclarationNode* TCVNDesignApplication::BindVariable(TCVNClassTypeDeclarationNode* AClassType,
                                                                      std::u16string_view AIdentifier) const
{
    auto* found = AClassType ? dynamic_cast<TCVNClassVariableDeclarationNode*>(
                                   AClassType->FindVariableDeclaration(AIdentifier))
                             : nullptr;
    if (found == nullptr)
        throw Exception(FormatMessageParams(u"Cannot bind the required %s class variable %s for use within the "
                                            u"runtime environment",
                                            {ClassIdentifier(AClassType), String(AIdentifier)}));
    return found;
}

// Works in two stages. The classes up to TInterfaceController must exist, and the first one
// missing stops the binding. The groups after them are bound if their class is declared. In every
// group the class comes first, because its members are looked up through the pointer just stored.
void TCVNDesignApplication::BindRequiredClasses()
{
    // Each result is stored at once: a binding error leaves the rows bound before it set.
    TCVNDesignBindings& b = FBindings;
    b.Component = BindClassType(u"TComponent");
    b.ComponentCreate = BindMethod(b.Component, u"Create");
    b.ComponentDestroy = BindMethod(b.Component, u"Destroy");
    b.ComponentName = BindProperty(b.Component, u"Name");
    b.ComponentOwner = BindProperty(b.Component, u"Owner");
    // The one member bound as a variable; the identifier is that of the field itself.
    b.ComponentInitializing = BindVariable(b.Component, u"FInitializing");

    // A member that is renamed in the library must be renamed here too: the names are plain
    // strings, so a mismatch shows up when binding runs and not when this code is built.
    b.AbstractList = BindClassType(u"TAbstractList");
    b.AbstractListBeginUpdate = BindMethod(b.AbstractList, u"BeginUpdate");
    b.AbstractListEndUpdate = BindMethod(b.AbstractList, u"EndUpdate");

    b.Strings = BindClassType(u"TStrings");
    b.StringsCount = BindProperty(b.Strings, u"Count");
    b.StringsStrings = BindProperty(b.Strings, u"Strings");
    b.StringsText = BindProperty(b.Strings, u"Text");
    b.StringsAdd = BindMethod(b.Strings, u"Add");

    b.Collection = BindClassType(u"TCollection");
    b.CollectionCount = BindProperty(b.Collection, u"Count");
    // The field name differs from the identifier: this is the Items property.
    b.CollectionItemByIndex = BindProperty(b.Collection, u"Items");
    b.CollectionBeginUpdate = BindMethod(b.Collection, u"BeginUpdate");
    b.CollectionEndUpdate = BindMethod(b.Collection, u"EndUpdate");
    b.CollectionClear = BindMethod(b.Collection, u"Clear");
    b.CollectionAdd = BindMethod(b.Collection, u"Add");
    b.CollectionInsert = BindMethod(b.Collection, u"Insert");
    b.CollectionDelete = BindMethod(b.Collection, u"Delete");

    b.CollectionItem = BindClassType(u"TCollectionItem");
    b.CollectionItemIndex = BindProperty(b.CollectionItem, u"Index");
    b.CollectionItemName = BindProperty(b.CollectionItem, u"Name");

    // Needed as a class alone; no members of it are bound.
    b.StringList = BindClassType(u"TStringList");

    b.Controller = BindClassType(u"TInterfaceController");
    b.ControllerInterfaceClassName = BindProperty(b.Controller, u"InterfaceClassName");
    b.ControllerInterfaceState = BindProperty(b.Controller, u"InterfaceState");
    b.ControllerElement = BindProperty(b.Controller, u"Element");
    b.ControllerElementChanged = BindMethod(b.Controller, u"ElementChanged");
    b.ControllerDispatchEvent = BindMethod(b.Controller, u"DispatchEvent");

    // Optional, but complete once present: if TControl is declared, a missing Parent property or
    // TIconProperties class is an error. If it is not declared, this block leaves its fields
    // untouched. The groups below follow the same rule.
    if (HasClassType(u"TControl")) {
        b.Control = BindClassType(u"TControl");
        b.ControlParent = BindProperty(b.Control, u"Parent");
        b.IconProperties = BindClassType(u"TIconProperties");
        b.IconPropertiesIconName = BindProperty(b.IconProperties, u"IconName");
    }
    if (HasClassType(u"TDatabase")) {
        b.Database = BindClassType(u"TDatabase");
        b.DatabaseDatabaseName = BindProperty(b.Database, u"DatabaseName");
    }
    // The database, data set, column and column list classes are tested one by one, so a program
    // may declare some of them without the others.
    if (HasClassType(u"TDataSet")) {
        b.DataSet = BindClassType(u"TDataSet");
        b.DataSetOwnerDatabase = BindProperty(b.DataSet, u"OwnerDatabase");
        b.DataSetDataSetName = BindProperty(b.DataSet, u"DataSetName");
        b.DataSetColumns = BindProperty(b.DataSet, u"Columns");
    }
    // Describes a single column; the TDataColumns group below binds the list and its way back to
    // the data set.
    if (HasClassType(u"TDataColumn")) {
        b.DataColumn = BindClassType(u"TDataColumn");
        b.DataColumnDataType = BindProperty(b.DataColumn, u"DataType");
        b.DataColumnLength = BindProperty(b.DataColumn, u"Length");
        b.DataColumnScale = BindProperty(b.DataColumn, u"Scale");
    }
    if (HasClassType(u"TDataColumns")) {
        b.DataColumns = BindClassType(u"TDataColumns");
        b.DataColumnsDataSet = BindProperty(b.DataColumns, u"DataSet");
    }
    // Once TServerSession is declared, its six resource properties are required together; one
    // missing ends the binding before TServerRequest is looked at.
    if (HasClassType(u"TServerSession")) {
        b.ServerSession = BindClassType(u"TServerSession");
        b.ServerSessionKeepAliveResource = BindProperty(b.ServerSession, u"KeepAliveResource");
        b.ServerSessionAuthenticationResource = BindProperty(b.ServerSession, u"AuthenticationResource");
        b.ServerSessionAdministrationResource = BindProperty(b.ServerSession, u"AdministrationResource");
        b.ServerSessionDatabasesResource = BindProperty(b.ServerSession, u"DatabasesResource");
        b.ServerSessionModulesResource = BindProperty(b.ServerSession, u"ModulesResource");
        b.ServerSessionApplicationsResource = BindProperty(b.ServerSession, u"ApplicationsResource");
    }
    // Tested apart from the session, so a request class is bound even where no session class is
    // declared.
    if (HasClassType(u"TServerRequest")) {
        b.ServerRequest = BindClassType(u"TServerRequest");
        b.ServerRequestMethodLiteral = BindProperty(b.ServerRequest, u"MethodLiteral");
        b.ServerRequestParams = BindProperty(b.ServerRequest, u"Params");
        b.ServerRequestHeaders = BindProperty(b.ServerRequest, u"Headers");
        b.ServerRequestContent = BindProperty(b.ServerRequest, u"Content");
    }
}
