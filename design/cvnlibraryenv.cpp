// The design environments: creation and destruction, rebuilding the design application, the guarded calls into the
// virtual machine, the bound accessors, component creation, the registry of component instances, and the process's
// two environments.
#include "design/cvnlibraryenv.h"

#include <algorithm>
#include <mutex>

#include "design/cvndesignfixups.h"
#include "design/cvndesignhost.h"
#include "design/cvndesignlibrary.h"
#include "design/cvndesignregister.h"
#include "design/cvninstanceprop.h"
#include "design/cvnlibraryhost.h"
#include "foundation/cvnexception.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvncompilehelpers.h"
#include "language/syntax/cvnruntimenodes.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnexternalvalue.h"
#include "vm/cvninstance.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreflectkit.h"
#include "webserver/cvnreqmanager.h"

namespace {

// ---- The environment's published methods (global routines of the design application's programs)

using TEnv = TCVNLibraryDesignEnvironment;

// A library instance as the programs hand it over and receive it (a handle and a version).
TCVNInstanceValue* InstanceArg(TEnv& AEnvironment, const TNativeValue& AValue)
{
    // Gives nullptr for a value that is not the eight bytes InstanceResult writes. The accessors
    // behind the routines take a null instance as one of the wrong class and answer their default,
    // so the bodies below pass the result on without a test of their own.
    return AEnvironment.InstanceOfNative(AValue);
}

// The inverse of InstanceArg: no instance becomes eight zero bytes, so a program gets a value of
// the same shape whether or not there is an instance.
TNativeValue InstanceResult(TCVNInstanceValue* AInstance) { return TEnv::NativeOfInstance(AInstance); }

// The published routines of the environment, by the types they take and answer: I an instance, S a string, N an
// integer, B a Boolean.
void DescribeEnvironmentMethods(TNativeClassType& AClass)
{
    using namespace cvnreflect;
    using namespace NativeTypes;
    using TArgs = std::span<TNativeValue>;
    // These type references are locals. The helpers below capture them by reference, which holds
    // because the helpers run only while this function does; the bodies they register outlive it
    // and therefore capture by value.
    const TNativeTypeRef instance = InternalInstance();
    const TNativeTypeRef text = UnicodeString();
    const TNativeTypeRef number = Integer();
    const TNativeTypeRef boolean = Boolean();
    const auto I = [](std::u16string_view AName) { return Param(AName, InternalInstance()); };
    const auto S = [](std::u16string_view AName) { return Param(AName, UnicodeString()); };
    const auto N = [](std::u16string_view AName) { return Param(AName, Integer()); };
    const auto B = [](std::u16string_view AName) { return Param(AName, Boolean()); };
    // Registers a routine without a result: the body is wrapped so that it answers an empty native
    // value. ABody is copied into the wrapper, because the class description keeps the wrapper
    // after this function has returned. The environment comes from the receiver of each call, so
    // one description serves different environment objects.
    const auto procedure = [&AClass](std::u16string_view AName, std::vector<TNativeParameter> AParameters,
                                     std::function<void(TEnv&, TArgs)> ABody) {
        Method(AClass, AName, nmkProcedure, nullptr, std::move(AParameters),
               [ABody](const TNativeReceiver& R, TArgs A) {
                   ABody(Self<TEnv>(R), A);
                   return TNativeValue();
               });
    };
    // The same for a routine with a result, which the body itself has to turn into a native value.
    const auto function = [&AClass](std::u16string_view AName, TNativeTypeRef AResult,
                                    std::vector<TNativeParameter> AParameters,
                                    std::function<TNativeValue(TEnv&, TArgs)> ABody) {
        Method(AClass, AName, nmkFunction, std::move(AResult), std::move(AParameters),
               [ABody](const TNativeReceiver& R, TArgs A) { return ABody(Self<TEnv>(R), A); });
    };
    // A routine of one instance argument, by its kind of result.
    const auto instanceText = [&](std::u16string_view AName, String (TEnv::*AGet)(TCVNInstanceValue*)) {
        // The member pointer AGet is copied into the body. At the call it is applied to the
        // receiving environment, and the text it returns is wrapped for the program.
        function(AName, text, {I(u"AInstanceValue")},
                 [AGet](TEnv& E, TArgs A) { return Str((E.*AGet)(InstanceArg(E, A[0]))); });
    };
    const auto instanceNumber = [&](std::u16string_view AName, int32_t (TEnv::*AGet)(TCVNInstanceValue*)) {
        function(AName, number, {I(u"AInstanceValue")},
                 [AGet](TEnv& E, TArgs A) { return Int((E.*AGet)(InstanceArg(E, A[0]))); });
    };
    const auto instanceInstance = [&](std::u16string_view AName,
                                      TCVNInstanceValue* (TEnv::*AGet)(TCVNInstanceValue*)) {
        // An instance result goes back as handle and version, so the program does not hold a
        // pointer into the virtual machine.
        function(AName, instance, {I(u"AInstanceValue")},
                 [AGet](TEnv& E, TArgs A) { return InstanceResult((E.*AGet)(InstanceArg(E, A[0]))); });
    };
    const auto instanceCall = [&](std::u16string_view AName, void (TEnv::*ACall)(TCVNInstanceValue*)) {
        procedure(AName, {I(u"AInstanceValue")}, [ACall](TEnv& E, TArgs A) { (E.*ACall)(InstanceArg(E, A[0])); });
    };
    const auto setText = [&](std::u16string_view AName, void (TEnv::*ASet)(TCVNInstanceValue*, std::u16string_view)) {
        procedure(AName, {I(u"AInstanceValue"), S(u"AValue")},
                  [ASet](TEnv& E, TArgs A) { (E.*ASet)(InstanceArg(E, A[0]), A[1].AsString()); });
    };
    const auto setNumber = [&](std::u16string_view AName, void (TEnv::*ASet)(TCVNInstanceValue*, int32_t)) {
        procedure(AName, {I(u"AInstanceValue"), N(u"AValue")},
                  [ASet](TEnv& E, TArgs A) { (E.*ASet)(InstanceArg(E, A[0]), A[1].AsInt32()); });
    };

    // Library code runs inside the design application: rebuilding it would end the run that asks for it.
    procedure(u"BuildApplication", {}, [](TEnv&, TArgs) {
        throw Exception(u"The design application cannot be rebuilt while it runs");
    });
    function(u"FindComponentInstance", instance, {S(u"AName"), S(u"ARootName")}, [](TEnv& E, TArgs A) {
        return InstanceResult(E.FindComponentInstance(A[0].AsString(), A[1].AsString()));
    });
    function(u"AddComponentInstance", number, {S(u"AName"), I(u"AComponent")}, [](TEnv& E, TArgs A) {
        TCVNInstanceValue* component = InstanceArg(E, A[1]);
        // A value that gives no instance is answered with -1 and does not reach the registry, so
        // no entry is made with a null component through this routine.
        return Int(component ? E.AddComponentInstance(A[0].AsString(), component) : -1);
    });
    procedure(u"RenameComponentInstance", {S(u"AOldName"), S(u"ANewName")},
              [](TEnv& E, TArgs A) { E.RenameComponentInstance(A[0].AsString(), A[1].AsString()); });
    function(u"RemoveComponentInstance", boolean, {S(u"AName"), B(u"AUserDeletion")}, [](TEnv& E, TArgs A) {
        return Bool(E.RemoveComponentInstance(A[0].AsString(), A[1].AsBoolean()));
    });
    function(u"ComponentDescendsFrom", boolean, {S(u"AClassName"), S(u"AAncestorClassName")},
             [](TEnv& E, TArgs A) { return Bool(E.ComponentDescendsFrom(A[0].AsString(), A[1].AsString())); });

    instanceText(u"GetComponentName", &TEnv::GetComponentName);
    setText(u"SetComponentName", &TEnv::SetComponentName);
    instanceInstance(u"GetComponentOwner", &TEnv::GetComponentOwner);
    procedure(u"SetComponentInitializing", {I(u"AInstanceValue"), B(u"AValue")},
              [](TEnv& E, TArgs A) { E.SetComponentInitializing(InstanceArg(E, A[0]), A[1].AsBoolean()); });
    instanceCall(u"CallAbstractListBeginUpdate", &TEnv::CallAbstractListBeginUpdate);
    instanceCall(u"CallAbstractListEndUpdate", &TEnv::CallAbstractListEndUpdate);
    instanceNumber(u"GetStringsCount", &TEnv::GetStringsCount);
    function(u"GetStringsString", text, {I(u"AInstanceValue"), N(u"AIndex")},
             [](TEnv& E, TArgs A) { return Str(E.GetStringsString(InstanceArg(E, A[0]), A[1].AsInt32())); });
    instanceText(u"GetStringsText", &TEnv::GetStringsText);
    setText(u"SetStringsText", &TEnv::SetStringsText);
    function(u"CallStringsAdd", number, {I(u"AInstanceValue"), S(u"AValue")},
             [](TEnv& E, TArgs A) { return Int(E.CallStringsAdd(InstanceArg(E, A[0]), A[1].AsString())); });
    instanceNumber(u"GetCollectionCount", &TEnv::GetCollectionCount);
    function(u"GetCollectionItem", instance, {I(u"AInstanceValue"), N(u"AIndex")}, [](TEnv& E, TArgs A) {
        return InstanceResult(E.GetCollectionItem(InstanceArg(E, A[0]), A[1].AsInt32()));
    });
    instanceCall(u"CallCollectionBeginUpdate", &TEnv::CallCollectionBeginUpdate);
    instanceCall(u"CallCollectionEndUpdate", &TEnv::CallCollectionEndUpdate);
    instanceCall(u"CallCollectionClear", &TEnv::CallCollectionClear);
    instanceInstance(u"CallCollectionAdd", &TEnv::CallCollectionAdd);
    function(u"CallCollectionInsert", instance, {I(u"AInstanceValue"), N(u"AIndex")}, [](TEnv& E, TArgs A) {
        return InstanceResult(E.CallCollectionInsert(InstanceArg(E, A[0]), A[1].AsInt32()));
    });
    setNumber(u"CallCollectionDelete", &TEnv::CallCollectionDelete);
    setNumber(u"SetCollectionItemIndex", &TEnv::SetCollectionItemIndex);
    instanceText(u"GetCollectionItemName", &TEnv::GetCollectionItemName);
    setText(u"SetCollectionItemName", &TEnv::SetCollectionItemName);
    instanceText(u"GetControllerInterfaceClassName", &TEnv::GetControllerInterfaceClassName);
    instanceText(u"GetControllerInterfaceState", &TEnv::GetControllerInterfaceState);
    procedure(u"SetControlParent", {I(u"AInstanceValue"), I(u"AParent")},
              [](TEnv& E, TArgs A) { E.SetControlParent(InstanceArg(E, A[0]), InstanceArg(E, A[1])); });
    setText(u"SetIconName", &TEnv::SetIconName);
    instanceText(u"GetDatabaseDatabaseName", &TEnv::GetDatabaseDatabaseName);
    setText(u"SetDatabaseDatabaseName", &TEnv::SetDatabaseDatabaseName);
    instanceText(u"GetDataSetDataSetName", &TEnv::GetDataSetDataSetName);
    setText(u"SetDataSetDataSetName", &TEnv::SetDataSetDataSetName);
    instanceInstance(u"GetDataSetOwnerDatabase", &TEnv::GetDataSetOwnerDatabase);
    instanceInstance(u"GetDataSetColumns", &TEnv::GetDataSetColumns);
    instanceNumber(u"GetDataColumnDataType", &TEnv::GetDataColumnDataType);
    setNumber(u"SetDataColumnDataType", &TEnv::SetDataColumnDataType);
    instanceNumber(u"GetDataColumnLength", &TEnv::GetDataColumnLength);
    setNumber(u"SetDataColumnLength", &TEnv::SetDataColumnLength);
    instanceNumber(u"GetDataColumnScale", &TEnv::GetDataColumnScale);
    setNumber(u"SetDataColumnScale", &TEnv::SetDataColumnScale);
    instanceInstance(u"GetDataColumnsDataSet", &TEnv::GetDataColumnsDataSet);
    instanceText(u"GetServerSessionKeepAliveResource", &TEnv::GetServerSessionKeepAliveResource);
    setText(u"SetServerSessionKeepAliveResource", &TEnv::SetServerSessionKeepAliveResource);
    instanceText(u"GetServerSessionAuthenticationResource", &TEnv::GetServerSessionAuthenticationResource);
    setText(u"SetServerSessionAuthenticationResource", &TEnv::SetServerSessionAuthenticationResource);
    instanceText(u"GetServerSessionAdministrationResource", &TEnv::GetServerSessionAdministrationResource);
    setText(u"SetServerSessionAdministrationResource", &TEnv::SetServerSessionAdministrationResource);
    instanceText(u"GetServerSessionDatabasesResource", &TEnv::GetServerSessionDatabasesResource);
    setText(u"SetServerSessionDatabasesResource", &TEnv::SetServerSessionDatabasesResource);
    instanceText(u"GetServerSessionModulesResource", &TEnv::GetServerSessionModulesResource);
    setText(u"SetServerSessionModulesResource", &TEnv::SetServerSessionModulesResource);
    instanceText(u"GetServerSessionApplicationsResource", &TEnv::GetServerSessionApplicationsResource);
    setText(u"SetServerSessionApplicationsResource", &TEnv::SetServerSessionApplicationsResource);
    instanceText(u"GetServerRequestMethodLiteral", &TEnv::GetServerRequestMethodLiteral);
    instanceInstance(u"GetServerRequestParams", &TEnv::GetServerRequestParams);
    instanceInstance(u"GetServerRequestHeaders", &TEnv::GetServerRequestHeaders);
    instanceInstance(u"GetServerRequestContent", &TEnv::GetServerRequestContent);

    // The names go into a string list of the library (its TStrings), one Add each.
    procedure(u"GetComponentInstances", {S(u"AClassName"), I(u"ANames")}, [](TEnv& E, TArgs A) {
        TCVNInstanceValue* names = InstanceArg(E, A[1]);
        // GetComponentInstances answers a list of its own, which lives until the loop ends. Add
        // runs library code, and a change that code makes to the registry does not disturb this
        // loop.
        for (const auto& entry : E.GetComponentInstances(A[0].AsString()))
            E.CallStringsAdd(names, entry.first);
    });
    procedure(u"GetInstanceEvents", {I(u"AInstanceValue"), I(u"ANames")}, [](TEnv& E, TArgs A) {
        TCVNInstanceValue* names = InstanceArg(E, A[1]);
        // The event names are gathered completely before the first Add, so library code does not
        // run in the middle of the walk over the instance's properties.
        TStringArray events;
        E.GetInstanceEvents(InstanceArg(E, A[0]), events);
        for (const String& name : events)
            E.CallStringsAdd(names, name);
    });
    // The design application's form of GetProperties: library code holds no host property lists, so the names of the
    // instance's design properties go into a library string list (declaration order, one per publishing class, the
    // descendant's first; sorted: one per name, the descendant's). No instance or no class: nothing is added.
    procedure(u"GetProperties", {I(u"AInstanceValue"), B(u"ASorted"), I(u"ANames")}, [](TEnv& E, TArgs A) {
        // The list belongs to the environment's cache, which BuildApplication empties. The
        // published BuildApplication raises, so a program called through Add cannot use it to drop
        // the list while the loop reads it.
        TCVNInstanceProperties* properties = E.GetProperties(InstanceArg(E, A[0]), A[1].AsBoolean());
        TCVNInstanceValue* names = InstanceArg(E, A[2]);
        for (int32_t index = 0; properties != nullptr && index < properties->Count(); ++index)
            E.CallStringsAdd(names, properties->GetProperty(index)->Name());
    });
    // The designer and the bound elements are native objects of the design classes.
    const auto nativeType = [](std::u16string_view AName) {
        // AName must be a name that FindDesignClass knows, and its class must be described in the
        // shared reflection by the time this runs, since both results are used directly.
        const std::type_info* type = FindDesignClass(AName);
        return SharedNativeReflection().FindClassType(*type)->Type();
    };
    procedure(u"SetActiveDesigner", {Param(u"ADesigner", nativeType(u"TCVNDesigner"))},
              [](TEnv& E, TArgs A) { E.SetActiveDesigner(DesignerOf(A[0].AsObject())); });
    function(u"GetControllerElement", nativeType(u"TCVNVisualDesignElement"), {I(u"AInstanceValue")},
             [](TEnv& E, TArgs A) {
                 return TNativeValue::FromObject(DesignElementObject(E.GetControllerElement(InstanceArg(E, A[0]))));
             });
    procedure(u"CallControllerElementChanged",
              {I(u"AInstanceValue"), N(u"AID"), Param(u"AElement", nativeType(u"TCVNVisualDesignElement"))},
              [](TEnv& E, TArgs A) {
                  E.CallControllerElementChanged(InstanceArg(E, A[0]), A[1].AsInt32(), A[2].AsObject());
              });
    function(u"CallControllerDispatchEvent", boolean,
             {I(u"AInstanceValue"), N(u"AID"), Param(u"AElement", nativeType(u"TCVNVisualDesignElement"))},
             [](TEnv& E, TArgs A) {
                 return Bool(E.CallControllerDispatchEvent(InstanceArg(E, A[0]), A[1].AsInt32(), A[2].AsObject()));
             });

    function(u"GetDefaultInstanceEventPropertyName", text, {I(u"AInstanceValue")}, [](TEnv& E, TArgs A) {
        return Str(E.GetDefaultInstanceEventPropertyName(InstanceArg(E, A[0])));
    });
    // Library code holds no property declarations: the custom property routines are called by the property's name
    // (the instance's class's published or public property of that name; none: the routine is not called).
    const auto propertyNamed = [](TCVNInstanceValue* AInstance, std::u16string_view AName) {
        // Goes from the instance to its class declaration and looks the name up there. The
        // dynamic_cast turns a declaration of another kind into nullptr, and the CallProperty...
        // methods of the environment return at once on a null property, so a wrong name neither
        // calls nor reports.
        TCVNClassTypeDeclarationNode* classType =
            AInstance != nullptr ? ClassDeclarationOf(AInstance->ClassTypeDeclaration()) : nullptr;
        return classType != nullptr
                   ? dynamic_cast<TCVNClassPropertyDeclarationNode*>(classType->FindPropertyDeclaration(AName))
                   : nullptr;
    };
    function(u"CallPropertyGetMethod", text, {I(u"AInstanceValue"), S(u"APropertyName")},
             [propertyNamed](TEnv& E, TArgs A) {
                 // Resolved once and used twice: the property must be looked up in the class of
                 // the very instance it is then called on.
                 TCVNInstanceValue* instance = InstanceArg(E, A[0]);
                 return Str(E.CallPropertyGetMethod(instance, propertyNamed(instance, A[1].AsString())));
             });
    procedure(u"CallPropertySetMethod", {I(u"AInstanceValue"), S(u"APropertyName"), S(u"AValue")},
              [propertyNamed](TEnv& E, TArgs A) {
                  TCVNInstanceValue* instance = InstanceArg(E, A[0]);
                  E.CallPropertySetMethod(instance, propertyNamed(instance, A[1].AsString()), A[2].AsString());
              });
    procedure(u"CallPropertyValuesMethod", {I(u"AInstanceValue"), S(u"APropertyName"), I(u"ANames")},
              [propertyNamed](TEnv& E, TArgs A) {
                  TCVNInstanceValue* instance = InstanceArg(E, A[0]);
                  // The values are copied into this array before the first Add.
                  // CallPropertyValuesMethod receives them in the environment's FResultValue, and
                  // CallStringsAdd uses that same value for its own result, so reading and adding
                  // cannot be interleaved.
                  TStringArray values;
                  E.CallPropertyValuesMethod(instance, propertyNamed(instance, A[1].AsString()), values);
                  TCVNInstanceValue* names = InstanceArg(E, A[2]);
                  for (const String& value : values)
                      E.CallStringsAdd(names, value);
              });
    function(u"GetDefaultInstanceEventPropertyDeclaration", text, {I(u"AInstanceValue"), S(u"AIdentifier")},
             [](TEnv& E, TArgs A) {
                 return Str(E.GetDefaultInstanceEventPropertyDeclaration(InstanceArg(E, A[0]), A[1].AsString()));
             });
    function(u"GetDefaultInstanceEventName", text, {I(u"AInstanceValue")},
             [](TEnv& E, TArgs A) { return Str(E.GetDefaultInstanceEventName(InstanceArg(E, A[0]))); });
    setText(u"SetDefaultInstanceEventName", &TEnv::SetDefaultInstanceEventName);
    procedure(u"RenameInstanceEvents", {I(u"AInstanceValue"), S(u"AOldEventName"), S(u"ANewEventName")},
              [](TEnv& E, TArgs A) {
                  E.RenameInstanceEvents(InstanceArg(E, A[0]), A[1].AsString(), A[2].AsString());
              });
    setText(u"ClearInstanceEvents", &TEnv::ClearInstanceEvents);
}

// The environments as the programs' global objects: their published routines, and the server one publishes its
// request manager.
void DescribeEnvironmentClasses()
{
    // The reflection is shared by the process, while both environments come through here from
    // RegisterExternals. The flag makes the second one find the work done; should the description
    // raise, std::call_once leaves the flag open and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        DescribeServerClasses();
        TNativeReflection& reflection = SharedNativeReflection();
        // The common base has to be described before the two environment classes that name it as
        // their ancestor.
        reflection.DefineClass<TCVNLibraryDesignEnvironment>(u"TCVNDesignEnvironment", &typeid(TNativeObject));
        reflection.DefineClass<TCVNClientDesignEnvironment>(u"TCVNClientDesignEnvironment",
                                                            &typeid(TCVNLibraryDesignEnvironment));
        TNativeClassType& server = reflection.DefineClass<TCVNServerDesignEnvironment>(
            u"TCVNServerDesignEnvironment", &typeid(TCVNLibraryDesignEnvironment));
        // The global object's class gives the programs its own members only: each environment's class has them
        // (defining a class again answers its description).
        DescribeEnvironmentMethods(reflection.DefineClass<TCVNClientDesignEnvironment>(
            u"TCVNClientDesignEnvironment", &typeid(TCVNLibraryDesignEnvironment)));
        DescribeEnvironmentMethods(server);
        // The request manager's class must be described by this point, because its type is taken
        // from the result at once.
        const TNativeClassType* manager = reflection.FindClassType(typeid(TCVNServerDesignRequestManager));
        // The getter runs when a program reads the property, not now. That matters because the
        // server environment makes its request manager only after Create has registered the
        // externals.
        cvnreflect::Property(server, u"RequestManager", manager->Type(), [](const TNativeReceiver& R) {
            return TNativeValue::FromObject(
                cvnreflect::Self<TCVNServerDesignEnvironment>(R).RequestManager());
        });
        // The designer as the global InterfaceManager (the generated unit's globals are the global class's
        // own members, so each environment class declares it; defining a class again answers its description).
        const auto designer = [](const TNativeReceiver& R) {
            // Reads the designer anew at each access, so a program sees the one that
            // SetActiveDesigner set last.
            return cvnreflect::Self<TCVNLibraryDesignEnvironment>(R).Designer();
        };
        DescribeInterfaceManagerProperty(reflection.DefineClass<TCVNClientDesignEnvironment>(
                                             u"TCVNClientDesignEnvironment", &typeid(TCVNLibraryDesignEnvironment)),
                                         designer);
        DescribeInterfaceManagerProperty(server, designer);
        const auto eventManager = [](const TNativeReceiver& R) {
            return cvnreflect::Self<TCVNLibraryDesignEnvironment>(R).EventManager();
        };
        DescribeEventManagerProperty(reflection.DefineClass<TCVNClientDesignEnvironment>(u"", nullptr), eventManager);
        DescribeEventManagerProperty(server, eventManager);
    });
}

} // namespace

// ---- Creation and destruction ---------------------------------------------------------------------------------------

void TCVNLibraryDesignEnvironment::Create()
{
    // Builds the members in the order in which they need each other: the library is told its
    // application, the externals are registered on that application, and the execution context is
    // made over it. CreateDesignLibrary, CreateDesignApplication and RegisterExternals are
    // overridden by the two environments, which is how each gets its own kind. No library units
    // are added yet; that is left to BuildApplication.
    FDesignLibrary = CreateDesignLibrary();
    FApplication = CreateDesignApplication();
    FDesignLibrary->SetApplication(FApplication.get());
    RegisterExternals();
    FEventManager = NewDesignEventManager();
    // The context is given the bare application pointer, so the application must exist before it
    // and outlive it.
    FExecutionContext = std::make_unique<TCVNExecutionContext>(FApplication.get(), MaxStackDepth);
    // Two caches, because GetProperties keeps the declaration-order list and the sorted list of a
    // class apart under the same class name.
    FProperties = std::make_unique<TCVNDesignPropertiesCache>();
    FSortedProperties = std::make_unique<TCVNDesignPropertiesCache>();
    FPropertyFixups = std::make_unique<TCVNDesignPropertyFixups>(this);
}

TCVNLibraryDesignEnvironment::~TCVNLibraryDesignEnvironment()
{
    // The designer's interface, then the registry (the instances it names are not freed here), then the rest in
    // reverse order of creation.
    FDesignHost.reset();
    FComponentInstances.clear();
    FPropertyFixups.reset();
    FSortedProperties.reset();
    FProperties.reset();
    // Goes before the application whose pointer it was created with.
    FExecutionContext.reset();
    FEventManager.reset();
    FApplication.reset();
    FDesignLibrary.reset();
}

void TCVNLibraryDesignEnvironment::RegisterExternals()
{
    // The classes must be described before GlobalClass() is registered as the programs' global
    // object. This runs inside Create, when the event manager and the execution context do not
    // exist yet, so an override must not use them.
    DescribeEnvironmentClasses();
    RegisterBaseExternals(*FApplication);
    RegisterDesignExternals(*FApplication);
    FApplication->RegisterExternalGlobal(GlobalClass(), u"__Globals__");
}

void TCVNLibraryDesignEnvironment::SetActiveDesigner(TCVNDesigner* ADesigner)
{
    // The pointer is kept as it is, without ownership. nullptr takes the designer away; the
    // library caller is then left unset, as it is before Create has made the execution context.
    FDesigner = ADesigner;
    if (ADesigner && FExecutionContext)
        SetDesignerLibraryCaller(*ADesigner, *FExecutionContext);
}

void TCVNLibraryDesignEnvironment::AddLibraryUnits()
{
    // Adds the units that both environments share. The overrides add their own units first and
    // then come here.
    FDesignLibrary->AddUnits();
}

TCVNVisualDesignElement* TCVNLibraryDesignEnvironment::GetControllerElement(TCVNInstanceValue* AInstance)
{
    // The instance's data is taken as a visual element without a test of its class, so this is for
    // instances whose data is such an element or null. An instance without data gives nullptr, as
    // no instance does.
    return AInstance != nullptr ? static_cast<TCVNVisualDesignElement*>(AInstance->Data()) : nullptr;
}

TCVNLibraryDesignHost& TCVNLibraryDesignEnvironment::DesignHost()
{
    // Made at the first request. Until then FDesignHost is null, which is why BuildApplication and
    // FinalizeExecution test it before telling it to forget its instances.
    if (!FDesignHost)
        FDesignHost = std::make_unique<TCVNLibraryDesignHost>(*this);
    return *FDesignHost;
}

void TCVNLibraryDesignEnvironment::BuildApplication()
{
    // What refers to the old application goes first, then the units, then the new ones are added
    // and the context is set up over them. Moving RemoveAllUnits further up would leave the host,
    // the caches and the fixups with pointers into declarations that are gone.
    if (FDesignHost)
        FDesignHost->ForgetInstances();
    FExecutionContext->Cleanup();
    // Each cached property keeps a pointer to its declaration node, so lists made for the old
    // units cannot serve the new ones. Pointers handed out by GetProperties end here too.
    ClearPropertiesCache();
    // Fixups are looked up by instance and property declaration, and neither carries over to the
    // rebuilt application.
    FPropertyFixups->Clear();
    ClearDesignInterfaces(*FApplication->DesignInterfaces());
    FApplication->RemoveAllUnits();
    FApplication->RemoveAllInterfaces();
    // A virtual call: the client and the server environment each bring in their own units before
    // the shared ones.
    AddLibraryUnits();
    // The environment hands itself over as the object behind the programs' globals, whose class
    // RegisterExternals registered as __Globals__. The cast picks the TNativeObject base
    // explicitly.
    FExecutionContext->Setup(static_cast<TNativeObject*>(this));
}

// ---- Execution ------------------------------------------------------------------------------------------------------

void TCVNLibraryDesignEnvironment::InitializeExecution()
{
    FExecutionContext->Initialize();
}

void TCVNLibraryDesignEnvironment::FinalizeExecution()
{
    // The run ends before the host drops the instances it remembers, so they are still known to it
    // while Finalize works.
    FExecutionContext->Finalize();
    if (FDesignHost)
        FDesignHost->ForgetInstances();
}

String TCVNLibraryDesignEnvironment::GetExceptionMessage() const
{
    return FExecutionContext->GetExceptionMessage();
}

String TCVNLibraryDesignEnvironment::GetExceptionStackTrace() const
{
    return FExecutionContext->GetExceptionStackTrace();
}

void TCVNLibraryDesignEnvironment::ReportError(std::u16string_view AText)
{
    // Joins the caller's text with the message and stack trace that the execution context holds,
    // so it should be called before another call into the virtual machine replaces them. It does
    // not raise by itself: the guarded calls report here and then go on with their failure result.
    const String text = DesignErrorReport(AText, GetExceptionMessage(), GetExceptionStackTrace());
    DesignerDebugMessage(FDesigner, text);
    // The handler is optional. It runs inside the guarded call that failed, so an exception it
    // raises goes on to the caller of that call.
    if (FOnError)
        FOnError(text);
}

// ---- Guarded calls --------------------------------------------------------------------------------------------------

namespace {

// Runs one native-side call: its exception is reported with AUnexpected, a failure with AFailed.
template <class ACall>
bool Guarded(TCVNLibraryDesignEnvironment& AEnvironment, const String& AUnexpected, const String& AFailed,
             ACall&& ACall_)
{
    // Stays false when ACall_ raises, so an exception leads to two reports. A failing read of Text
    // gives "Unexpected error getting the Text property (...)" and then "Error getting the Text
    // property"; a call that merely answers false gives the second alone. Just Exception and its
    // descendants are caught, other exceptions pass through.
    bool done = false;
    try {
        done = ACall_();
    } catch (const Exception& e) {
        AEnvironment.ReportError(AUnexpected + u" (" + e.Message() + u")");
    }
    if (!done)
        AEnvironment.ReportError(AFailed);
    return done;
}

} // namespace

bool TCVNLibraryDesignEnvironment::SetInstanceVariable(TCVNInstanceValue* AInstance,
                                                       TCVNClassVariableDeclarationNode* AVariable, TCVNValue* AValue)
{
    // An unbound variable has no name to put into a message, so it fails without a report. A null
    // instance is different: it gets as far as the guarded call and is reported as a failure
    // there. The other calls of this group treat a null property or method the same way.
    if (AVariable == nullptr)
        return false;
    const String& name = AVariable->FIdentifier;
    return Guarded(*this, u"Unexpected error setting the " + name + u" member variable",
                   u"Error setting the " + name + u" member variable", [&] {
                       return AInstance != nullptr && FExecutionContext->SetInstanceVariable(AInstance, AVariable, AValue);
                   });
}

bool TCVNLibraryDesignEnvironment::GetInstanceProperty(TCVNInstanceValue* AInstance,
                                                       TCVNClassPropertyDeclarationNode* AProperty, TCVNValue* AValue)
{
    if (AProperty == nullptr)
        return false;
    const String& name = AProperty->FIdentifier;
    // The null test is part of the guarded call and stands before the context is used, so && turns
    // a missing instance into an ordinary failure. AValue is filled by the execution context; on
    // false the caller should not take it for the property's value.
    return Guarded(*this, u"Unexpected error getting the " + name + u" property",
                   u"Error getting the " + name + u" property", [&] {
                       return AInstance != nullptr && FExecutionContext->GetInstanceProperty(AInstance, AProperty, AValue);
                   });
}

bool TCVNLibraryDesignEnvironment::GetInstanceArrayProperty(TCVNInstanceValue* AInstance,
                                                            TCVNClassPropertyDeclarationNode* AProperty,
                                                            TCVNValue* AValue, const TCVNValueRefArray& AArguments)
{
    if (AProperty == nullptr)
        return false;
    // The reports are worded as for a plain property and do not show the arguments, so a failing
    // index has to be found by other means. AArguments holds pointers, and the values behind them
    // must live until the call returns.
    const String& name = AProperty->FIdentifier;
    return Guarded(*this, u"Unexpected error getting the " + name + u" property",
                   u"Error getting the " + name + u" property", [&] {
                       return AInstance != nullptr &&
                              FExecutionContext->GetInstanceArrayProperty(AInstance, AProperty, AValue, AArguments);
                   });
}

bool TCVNLibraryDesignEnvironment::SetInstanceProperty(TCVNInstanceValue* AInstance,
                                                       TCVNClassPropertyDeclarationNode* AProperty, TCVNValue* AValue)
{
    if (AProperty == nullptr)
        return false;
    const String& name = AProperty->FIdentifier;
    return Guarded(*this, u"Unexpected error setting the " + name + u" property",
                   u"Error setting the " + name + u" property", [&] {
                       // The write is handed to the execution context with the declaration, not
                       // with a name, so AProperty must come from the application as it is built
                       // now.
                       return AInstance != nullptr && FExecutionContext->SetInstanceProperty(AInstance, AProperty, AValue);
                   });
}

bool TCVNLibraryDesignEnvironment::CallInstanceMethod(TCVNInstanceValue* AInstance,
                                                      TCVNClassRoutineDeclarationNode* AMethod, TCVNValue* AResult,
                                                      const TCVNValueRefArray& AArguments)
{
    if (AMethod == nullptr)
        return false;
    const String& name = AMethod->FIdentifier;
    // AResult receives the routine's result. Callers that ignore it still pass FResultValue, and
    // so overwrite what an earlier read left there.
    return Guarded(*this, u"Unexpected error calling " + name + u" method", u"Error calling the " + name + u" method",
                   [&] {
                       return AInstance != nullptr &&
                              FExecutionContext->CallInstanceRoutine(AInstance, AMethod, AResult, AArguments);
                   });
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::CreateClassInstance(TCVNClassTypeDeclarationNode* AClassType,
                                                                     TCVNValue* AValueRef)
{
    // Not run through Guarded: an exception is reported once and answered with nullptr, and a null
    // result without an exception is passed on silently. The class is tested for null just for the
    // message, where a missing one becomes an empty name.
    try {
        return FExecutionContext->CreateClassInstance(AClassType, AValueRef);
    } catch (const Exception& e) {
        ReportError(u"Unexpected error creating a " + (AClassType ? AClassType->FIdentifier : String()) +
                    u" class instance (" + e.Message() + u")");
        return nullptr;
    }
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::GetClassInstance(const TCVNValue& AValue)
{
    // Nil is an ordinary answer meaning no instance, so it is settled here without a report and
    // without asking the execution context.
    if (AValue.IsNil())
        return nullptr;
    try {
        return FExecutionContext->GetClassInstance(AValue);
    } catch (const Exception& e) {
        ReportError(u"Unexpected error getting a class instance (" + e.Message() + u")");
        return nullptr;
    }
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::InstanceOfNative(const TNativeValue& AValue)
{
    // Exactly eight bytes count as an instance, the form that NativeOfInstance writes; another
    // kind of value or another length is answered with nullptr and no report.
    if (AValue.Kind() != TNativeValue::nvkBytes || AValue.AsBytes().size() != 8)
        return nullptr;
    const TBytes& bytes = AValue.AsBytes();
    // Reads four bytes, the lowest first. Bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513. Each byte is
    // widened to uint32_t before the shift, since a byte of 128 or more shifted by 24 as a signed
    // int would run into the sign bit.
    const auto word = [&bytes](size_t AAt) {
        return static_cast<int32_t>(static_cast<uint32_t>(bytes[AAt]) | static_cast<uint32_t>(bytes[AAt + 1]) << 8 |
                                    static_cast<uint32_t>(bytes[AAt + 2]) << 16 |
                                    static_cast<uint32_t>(bytes[AAt + 3]) << 24);
    };
    TCVNValue value;
    // The handle stands in the first four bytes and the version in the last four. The pair goes
    // through GetClassInstance, so the execution context decides what it still stands for and an
    // exception is reported.
    value.SetInstance(TCVNInstance{word(0), word(4)});
    return GetClassInstance(value);
}

TNativeValue TCVNLibraryDesignEnvironment::NativeOfInstance(TCVNInstanceValue* AInstance)
{
    // No instance is written as handle 0 and version 0, the same pair SetControlParent writes for
    // no parent.
    const TCVNInstance instance = AInstance ? AInstance->GetAsInstance() : TCVNInstance{0, 0};
    TBytes bytes(8);
    // One pass writes byte i of both numbers, the lowest first, to match the reading in
    // InstanceOfNative. A handle of 513 gives 1 for i = 0 and, shifted right by 8, 2 for i = 1.
    // The unsigned cast makes the shift fill with zeros for negative numbers too.
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(instance.Handle) >> (8 * i));
        bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(static_cast<uint32_t>(instance.Version) >> (8 * i));
    }
    return TNativeValue::FromBytes(std::move(bytes));
}

void TCVNLibraryDesignEnvironment::FreeClassInstance(TCVNValue& AValue)
{
    // Nil has nothing to free and returns silently. An exception from the execution context is
    // reported and goes no further, so the caller gets no sign of it.
    if (AValue.IsNil())
        return;
    try {
        FExecutionContext->FreeClassInstance(AValue);
    } catch (const Exception& e) {
        ReportError(u"Unexpected error freeing a class instance (" + e.Message() + u")");
    }
}

// ---- Bound accessors ------------------------------------------------------------------------------------------------

bool TCVNLibraryDesignEnvironment::OfClass(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass) const
{
    // The gate of the bound accessors. It fails for a null instance, for a class that is not bound
    // in this application, and for an instance whose class AClass does not include; the accessors
    // then answer their default without a report. AInstance is tested first because its class is
    // read last.
    return AInstance != nullptr && AClass != nullptr && AClass->IncludesClass(AInstance->ClassTypeDeclaration());
}

String TCVNLibraryDesignEnvironment::ResultText() const
{
    // A failed read leaves the previous result, which is converted all the same.
    return FResultValue.GetType() == evtString ? FResultValue.GetAsString() : [this] {
        // Values that are not strings are turned into text by the value itself, so a numeric or
        // Boolean property can be read through ReadString as well.
        String text;
        FResultValue.ConvertToString(text);
        return text;
    }();
}

int32_t TCVNLibraryDesignEnvironment::ResultInteger() const
{
    // Narrows to 32 bits, the width in which the accessors hand integers out.
    return static_cast<int32_t>(FResultValue.GetAsInteger());
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::ResultInstance()
{
    // Takes the instance out of FResultValue at once, before the next call overwrites that value.
    // Nil gives nullptr.
    return GetClassInstance(FResultValue);
}

String TCVNLibraryDesignEnvironment::ReadString(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                                                TCVNClassPropertyDeclarationNode* AProperty)
{
    // The pattern of the read accessors: test the class, read into the shared FResultValue,
    // convert. An instance of another class gives an empty text without touching FResultValue.
    if (!OfClass(AInstance, AClass))
        return String();
    GetInstanceProperty(AInstance, AProperty, &FResultValue);
    return ResultText();
}

void TCVNLibraryDesignEnvironment::WriteString(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                                               TCVNClassPropertyDeclarationNode* AProperty, std::u16string_view AValue)
{
    if (!OfClass(AInstance, AClass))
        return;
    // FValue is shared by the writing accessors and holds the new value just for the length of the
    // call, so AValue is put in directly before the write.
    FValue.SetString(AValue);
    SetInstanceProperty(AInstance, AProperty, &FValue);
}

int32_t TCVNLibraryDesignEnvironment::ReadInteger(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                                                  TCVNClassPropertyDeclarationNode* AProperty, int32_t ADefault)
{
    // ADefault answers for an instance that does not pass the class test, nothing else. The
    // callers choose it: 0 for counts, -1 for a column's length and scale.
    if (!OfClass(AInstance, AClass))
        return ADefault;
    GetInstanceProperty(AInstance, AProperty, &FResultValue);
    return ResultInteger();
}

void TCVNLibraryDesignEnvironment::WriteInteger(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                                                TCVNClassPropertyDeclarationNode* AProperty, int64_t AValue)
{
    if (!OfClass(AInstance, AClass))
        return;
    // Takes 64 bits, so the 32-bit values of the accessors below are widened without loss.
    FValue.SetInteger(AValue);
    SetInstanceProperty(AInstance, AProperty, &FValue);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::ReadInstance(TCVNInstanceValue* AInstance,
                                                              TCVNClassTypeDeclarationNode* AClass,
                                                              TCVNClassPropertyDeclarationNode* AProperty)
{
    // Here nullptr can mean two things to the caller: AInstance is not of AClass, or the property
    // holds nil.
    if (!OfClass(AInstance, AClass))
        return nullptr;
    GetInstanceProperty(AInstance, AProperty, &FResultValue);
    return ResultInstance();
}

void TCVNLibraryDesignEnvironment::CallNoArguments(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                                                   TCVNClassRoutineDeclarationNode* AMethod)
{
    if (!OfClass(AInstance, AClass))
        return;
    // The argument list is a member that other calls fill. Without clearing it, this call would
    // pass on the pointers of the one before.
    FParameterValueRefs.clear();
    CallInstanceMethod(AInstance, AMethod, &FResultValue, FParameterValueRefs);
}

// Looks the bindings up at each use, so the accessors do not hold on to declarations of an
// application that has been rebuilt since. It is undefined again after the component creation
// below.
#define CVN_B (FApplication->Bindings())

String TCVNLibraryDesignEnvironment::GetComponentName(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.Component, CVN_B.ComponentName);
}

void TCVNLibraryDesignEnvironment::SetComponentName(TCVNInstanceValue* AInstance, std::u16string_view AName)
{
    // Writes the component's own name property. The registry is not changed here; there the name
    // is changed by RenameComponentInstance.
    WriteString(AInstance, CVN_B.Component, CVN_B.ComponentName, AName);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::GetComponentOwner(TCVNInstanceValue* AInstance)
{
    return ReadInstance(AInstance, CVN_B.Component, CVN_B.ComponentOwner);
}

void TCVNLibraryDesignEnvironment::SetComponentInitializing(TCVNInstanceValue* AInstance, bool AValue)
{
    if (!OfClass(AInstance, CVN_B.Component))
        return;
    // This is a member variable of the component class and not a property, so it goes through
    // SetInstanceVariable, and its failures are reported as those of a member variable.
    FValue.SetBoolean(AValue);
    SetInstanceVariable(AInstance, CVN_B.ComponentInitializing, &FValue);
}

void TCVNLibraryDesignEnvironment::CallAbstractListBeginUpdate(TCVNInstanceValue* AInstance)
{
    // Pairs with CallAbstractListEndUpdate. Nothing here counts or closes the pair, so the caller
    // has to make the second call also when something fails in between.
    CallNoArguments(AInstance, CVN_B.AbstractList, CVN_B.AbstractListBeginUpdate);
}

void TCVNLibraryDesignEnvironment::CallAbstractListEndUpdate(TCVNInstanceValue* AInstance)
{
    CallNoArguments(AInstance, CVN_B.AbstractList, CVN_B.AbstractListEndUpdate);
}

int32_t TCVNLibraryDesignEnvironment::GetStringsCount(TCVNInstanceValue* AInstance)
{
    // An instance that is no string list counts 0 strings, so a loop over the count simply does
    // not run.
    return ReadInteger(AInstance, CVN_B.Strings, CVN_B.StringsCount, 0);
}

String TCVNLibraryDesignEnvironment::GetStringsString(TCVNInstanceValue* AInstance, int32_t AIndex)
{
    if (!OfClass(AInstance, CVN_B.Strings))
        return String();
    // The index is passed as the single argument of an array property. FParameterValueRefs stores
    // its address, which is why it sits in a member and not in a local that the list would
    // outlive. The index is not checked here; what the library makes of one out of range comes
    // back through the guarded call.
    FIndexValue.SetInteger(AIndex);
    FParameterValueRefs.assign(1, &FIndexValue);
    GetInstanceArrayProperty(AInstance, CVN_B.StringsStrings, &FResultValue, FParameterValueRefs);
    return ResultText();
}

String TCVNLibraryDesignEnvironment::GetStringsText(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.Strings, CVN_B.StringsText);
}

void TCVNLibraryDesignEnvironment::SetStringsText(TCVNInstanceValue* AInstance, std::u16string_view AValue)
{
    WriteString(AInstance, CVN_B.Strings, CVN_B.StringsText, AValue);
}

int32_t TCVNLibraryDesignEnvironment::CallStringsAdd(TCVNInstanceValue* AInstance, std::u16string_view AValue)
{
    // -1 is no valid position, so the caller can tell an instance that is no string list from an
    // added string.
    if (!OfClass(AInstance, CVN_B.Strings))
        return -1;
    // Uses up FValue, FParameterValueRefs and FResultValue. A caller that loops over values must
    // have copied them out of these members first.
    FValue.SetString(AValue);
    FParameterValueRefs.assign(1, &FValue);
    CallInstanceMethod(AInstance, CVN_B.StringsAdd, &FResultValue, FParameterValueRefs);
    return ResultInteger();
}

int32_t TCVNLibraryDesignEnvironment::GetCollectionCount(TCVNInstanceValue* AInstance)
{
    return ReadInteger(AInstance, CVN_B.Collection, CVN_B.CollectionCount, 0);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::GetCollectionItem(TCVNInstanceValue* AInstance, int32_t AIndex)
{
    if (!OfClass(AInstance, CVN_B.Collection))
        return nullptr;
    // The index has its own value, apart from FValue and FResultValue, so that an argument and the
    // result of the same call do not share storage.
    FIndexValue.SetInteger(AIndex);
    FParameterValueRefs.assign(1, &FIndexValue);
    GetInstanceArrayProperty(AInstance, CVN_B.CollectionItemByIndex, &FResultValue, FParameterValueRefs);
    return ResultInstance();
}

void TCVNLibraryDesignEnvironment::CallCollectionBeginUpdate(TCVNInstanceValue* AInstance)
{
    // Pairs with CallCollectionEndUpdate, under the same rule as the list's update calls.
    CallNoArguments(AInstance, CVN_B.Collection, CVN_B.CollectionBeginUpdate);
}

void TCVNLibraryDesignEnvironment::CallCollectionEndUpdate(TCVNInstanceValue* AInstance)
{
    CallNoArguments(AInstance, CVN_B.Collection, CVN_B.CollectionEndUpdate);
}

void TCVNLibraryDesignEnvironment::CallCollectionClear(TCVNInstanceValue* AInstance)
{
    CallNoArguments(AInstance, CVN_B.Collection, CVN_B.CollectionClear);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::CallCollectionAdd(TCVNInstanceValue* AInstance)
{
    if (!OfClass(AInstance, CVN_B.Collection))
        return nullptr;
    // Add takes no arguments but has a result, so it cannot go through CallNoArguments, which
    // drops it. The new item is read from FResultValue right after the call.
    FParameterValueRefs.clear();
    CallInstanceMethod(AInstance, CVN_B.CollectionAdd, &FResultValue, FParameterValueRefs);
    return ResultInstance();
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::CallCollectionInsert(TCVNInstanceValue* AInstance, int32_t AIndex)
{
    if (!OfClass(AInstance, CVN_B.Collection))
        return nullptr;
    // The place of the new item is handed to the library as it is, without a test against the
    // count.
    FIndexValue.SetInteger(AIndex);
    FParameterValueRefs.assign(1, &FIndexValue);
    CallInstanceMethod(AInstance, CVN_B.CollectionInsert, &FResultValue, FParameterValueRefs);
    return ResultInstance();
}

void TCVNLibraryDesignEnvironment::CallCollectionDelete(TCVNInstanceValue* AInstance, int32_t AIndex)
{
    if (!OfClass(AInstance, CVN_B.Collection))
        return;
    // Deletes by position, so the items behind it should be expected to move down; a caller that
    // deletes several by index is better off going from the last to the first.
    FIndexValue.SetInteger(AIndex);
    FParameterValueRefs.assign(1, &FIndexValue);
    CallInstanceMethod(AInstance, CVN_B.CollectionDelete, &FResultValue, FParameterValueRefs);
}

void TCVNLibraryDesignEnvironment::SetCollectionItemIndex(TCVNInstanceValue* AInstance, int32_t AIndex)
{
    // Moves an item by writing its index property, so the call is made on the item and not on the
    // collection.
    WriteInteger(AInstance, CVN_B.CollectionItem, CVN_B.CollectionItemIndex, AIndex);
}

String TCVNLibraryDesignEnvironment::GetCollectionItemName(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.CollectionItem, CVN_B.CollectionItemName);
}

void TCVNLibraryDesignEnvironment::SetCollectionItemName(TCVNInstanceValue* AInstance, std::u16string_view AName)
{
    WriteString(AInstance, CVN_B.CollectionItem, CVN_B.CollectionItemName, AName);
}

String TCVNLibraryDesignEnvironment::GetControllerInterfaceClassName(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.Controller, CVN_B.ControllerInterfaceClassName);
}

String TCVNLibraryDesignEnvironment::GetControllerInterfaceState(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.Controller, CVN_B.ControllerInterfaceState);
}

void TCVNLibraryDesignEnvironment::CallControllerElementChanged(TCVNInstanceValue* AInstance, int32_t AID,
                                                                TNativeObject* AElement)
{
    if (!OfClass(AInstance, CVN_B.Controller))
        return;
    // The order in the list is the order of the routine's parameters, first the ID, then the
    // element. Both are passed by address, so each needs a value of its own.
    FIDValue.SetInteger(AID);
    SetLiveObject(FElementValue, AElement);
    FParameterValueRefs.assign({&FIDValue, &FElementValue});
    CallInstanceMethod(AInstance, CVN_B.ControllerElementChanged, &FResultValue, FParameterValueRefs);
}

bool TCVNLibraryDesignEnvironment::CallControllerDispatchEvent(TCVNInstanceValue* AInstance, int32_t AID,
                                                               TNativeObject* AElement)
{
    if (!OfClass(AInstance, CVN_B.Controller))
        return false;
    FIDValue.SetInteger(AID);
    SetLiveObject(FElementValue, AElement);
    FParameterValueRefs.assign({&FIDValue, &FElementValue});
    // The && keeps the result from being read after a failed call, when FResultValue may still
    // hold the answer of an earlier one. A failure therefore counts as an event that was not
    // handled.
    return CallInstanceMethod(AInstance, CVN_B.ControllerDispatchEvent, &FResultValue, FParameterValueRefs) &&
           FResultValue.GetAsBoolean();
}

void TCVNLibraryDesignEnvironment::SetControlParent(TCVNInstanceValue* AInstance, TCVNInstanceValue* AParent)
{
    if (!OfClass(AInstance, CVN_B.Control))
        return;
    // No parent is written as the instance with handle 0 and version 0, so nullptr takes the
    // control out of its parent instead of leaving the property alone.
    FValue.SetInstance(AParent ? AParent->GetAsInstance() : TCVNInstance{0, 0});
    SetInstanceProperty(AInstance, CVN_B.ControlParent, &FValue);
}

void TCVNLibraryDesignEnvironment::SetIconName(TCVNInstanceValue* AInstance, std::u16string_view AName)
{
    WriteString(AInstance, CVN_B.IconProperties, CVN_B.IconPropertiesIconName, AName);
}

String TCVNLibraryDesignEnvironment::GetDatabaseDatabaseName(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.Database, CVN_B.DatabaseDatabaseName);
}

void TCVNLibraryDesignEnvironment::SetDatabaseDatabaseName(TCVNInstanceValue* AInstance, std::u16string_view AName)
{
    WriteString(AInstance, CVN_B.Database, CVN_B.DatabaseDatabaseName, AName);
}

String TCVNLibraryDesignEnvironment::GetDataSetDataSetName(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.DataSet, CVN_B.DataSetDataSetName);
}

void TCVNLibraryDesignEnvironment::SetDataSetDataSetName(TCVNInstanceValue* AInstance, std::u16string_view AName)
{
    WriteString(AInstance, CVN_B.DataSet, CVN_B.DataSetDataSetName, AName);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::GetDataSetOwnerDatabase(TCVNInstanceValue* AInstance)
{
    return ReadInstance(AInstance, CVN_B.DataSet, CVN_B.DataSetOwnerDatabase);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::GetDataSetColumns(TCVNInstanceValue* AInstance)
{
    return ReadInstance(AInstance, CVN_B.DataSet, CVN_B.DataSetColumns);
}

int32_t TCVNLibraryDesignEnvironment::GetDataColumnDataType(TCVNInstanceValue* AInstance)
{
    // 0 is also what an instance that is no data column answers, so the caller must know that it
    // has a column before it reads the number as a type.
    return ReadInteger(AInstance, CVN_B.DataColumn, CVN_B.DataColumnDataType, 0);
}

void TCVNLibraryDesignEnvironment::SetDataColumnDataType(TCVNInstanceValue* AInstance, int32_t AValue)
{
    WriteInteger(AInstance, CVN_B.DataColumn, CVN_B.DataColumnDataType, AValue);
}

int32_t TCVNLibraryDesignEnvironment::GetDataColumnLength(TCVNInstanceValue* AInstance)
{
    // -1 and not 0 for an instance that is no data column, which keeps that answer apart from a
    // length of 0. GetDataColumnScale does the same.
    return ReadInteger(AInstance, CVN_B.DataColumn, CVN_B.DataColumnLength, -1);
}

void TCVNLibraryDesignEnvironment::SetDataColumnLength(TCVNInstanceValue* AInstance, int32_t AValue)
{
    WriteInteger(AInstance, CVN_B.DataColumn, CVN_B.DataColumnLength, AValue);
}

int32_t TCVNLibraryDesignEnvironment::GetDataColumnScale(TCVNInstanceValue* AInstance)
{
    return ReadInteger(AInstance, CVN_B.DataColumn, CVN_B.DataColumnScale, -1);
}

void TCVNLibraryDesignEnvironment::SetDataColumnScale(TCVNInstanceValue* AInstance, int32_t AValue)
{
    WriteInteger(AInstance, CVN_B.DataColumn, CVN_B.DataColumnScale, AValue);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::GetDataColumnsDataSet(TCVNInstanceValue* AInstance)
{
    // Leads from the columns collection back to its data set, the opposite way to
    // GetDataSetColumns.
    return ReadInstance(AInstance, CVN_B.DataColumns, CVN_B.DataColumnsDataSet);
}

// From here to the applications resource the accessors come in pairs on the server session class:
// a read from an instance of another class gives an empty text, a write to one does nothing.
String TCVNLibraryDesignEnvironment::GetServerSessionKeepAliveResource(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionKeepAliveResource);
}

void TCVNLibraryDesignEnvironment::SetServerSessionKeepAliveResource(TCVNInstanceValue* AInstance, std::u16string_view AValue)
{
    WriteString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionKeepAliveResource, AValue);
}

String TCVNLibraryDesignEnvironment::GetServerSessionAuthenticationResource(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionAuthenticationResource);
}

void TCVNLibraryDesignEnvironment::SetServerSessionAuthenticationResource(TCVNInstanceValue* AInstance, std::u16string_view AValue)
{
    WriteString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionAuthenticationResource, AValue);
}

String TCVNLibraryDesignEnvironment::GetServerSessionAdministrationResource(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionAdministrationResource);
}

void TCVNLibraryDesignEnvironment::SetServerSessionAdministrationResource(TCVNInstanceValue* AInstance, std::u16string_view AValue)
{
    WriteString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionAdministrationResource, AValue);
}

String TCVNLibraryDesignEnvironment::GetServerSessionDatabasesResource(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionDatabasesResource);
}

void TCVNLibraryDesignEnvironment::SetServerSessionDatabasesResource(TCVNInstanceValue* AInstance, std::u16string_view AValue)
{
    WriteString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionDatabasesResource, AValue);
}

String TCVNLibraryDesignEnvironment::GetServerSessionModulesResource(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionModulesResource);
}

void TCVNLibraryDesignEnvironment::SetServerSessionModulesResource(TCVNInstanceValue* AInstance, std::u16string_view AValue)
{
    WriteString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionModulesResource, AValue);
}

String TCVNLibraryDesignEnvironment::GetServerSessionApplicationsResource(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionApplicationsResource);
}

void TCVNLibraryDesignEnvironment::SetServerSessionApplicationsResource(TCVNInstanceValue* AInstance, std::u16string_view AValue)
{
    WriteString(AInstance, CVN_B.ServerSession, CVN_B.ServerSessionApplicationsResource, AValue);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::GetServerRequestParams(TCVNInstanceValue* AInstance)
{
    // The unit ClientForms or ClientData does not bring in the request unit, which the server
    // environment adds. Where the class is not bound, OfClass fails on the null class and the
    // answer is nullptr, without a report.
    return ReadInstance(AInstance, CVN_B.ServerRequest, CVN_B.ServerRequestParams);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::GetServerRequestHeaders(TCVNInstanceValue* AInstance)
{
    return ReadInstance(AInstance, CVN_B.ServerRequest, CVN_B.ServerRequestHeaders);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::GetServerRequestContent(TCVNInstanceValue* AInstance)
{
    return ReadInstance(AInstance, CVN_B.ServerRequest, CVN_B.ServerRequestContent);
}

String TCVNLibraryDesignEnvironment::GetServerRequestMethodLiteral(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.ServerRequest, CVN_B.ServerRequestMethodLiteral);
}

// ---- Creating and destroying components -----------------------------------------------------------------------------

bool TCVNLibraryDesignEnvironment::ComponentDescendsFrom(std::u16string_view AClassName,
                                                         std::u16string_view AAncestorClassName) const
{
    // Either name may be unknown to the application, which answers false and not an error. The
    // test is asked of the ancestor, with the descendant as its argument; the other way round it
    // would ask the opposite question.
    TCVNClassTypeDeclarationNode* found = FApplication->FindClassType(AClassName);
    TCVNClassTypeDeclarationNode* ancestor = FApplication->FindClassType(AAncestorClassName);
    return found != nullptr && ancestor != nullptr && ancestor->IsCompatibleType(found);
}

// Checks the class and the parent, runs the library's constructor, then sets name and parent.
// Unlike the accessors it raises when it cannot give an instance, and the messages name the class.
// The new instance is not entered in the registry; AddComponentInstance does that.
TCVNInstanceValue* TCVNLibraryDesignEnvironment::CreateComponentInstance(const TCVNValue& AOwner,
                                                                         const TCVNValue& AParent,
                                                                         std::u16string_view AClassName,
                                                                         std::u16string_view AName)
{
    // A copy as String, because the messages below are put together from it.
    const String className(AClassName);
    TCVNClassTypeDeclarationNode* classType = FApplication->FindClassType(AClassName);
    if (classType == nullptr)
        throw Exception(u"Cannot find the " + className + u" class in the component library");
    const TCVNDesignBindings& b = FApplication->Bindings();
    // Tested against the Control class of the bindings, which may be missing; then nothing counts
    // as a control and no parent is set.
    const bool control = b.Control != nullptr && b.Control->IsCompatibleType(classType);
    TCVNInstanceValue* parent = nullptr;
    // An undefined value means that no parent was asked for. The parent's class is checked only
    // when the new component is a control; for other components the parent is looked up but has no
    // effect.
    if (!AParent.IsUndefined()) {
        parent = GetClassInstance(AParent);
        if (parent != nullptr && control && !b.Control->IncludesClass(parent->ClassTypeDeclaration()))
            throw Exception(u"Cannot create an instance of the " + className + u" class in a non-TControl parent "
                                                                              u"instance");
    }
    // The constructor call takes the address of a value that can be changed, and AOwner is const,
    // so a copy is passed.
    TCVNValue owner = AOwner;
    TCVNInstanceValue* instance = nullptr;
    try {
        // The constructor declaration is the one bound for the component class, while classType
        // says which class is made. The owner is its one argument.
        instance = FExecutionContext->CallConstructorRoutine(classType, b.ComponentCreate, {&owner});
    } catch (const Exception& e) {
        throw Exception(u"Unexpected error creating an instance of the " + className + u" class:\r\n\r\n" +
                        e.Message());
    }
    // No exception but no instance either: this must be caught here, as the accessors below would
    // skip a null instance silently and the caller would get nullptr.
    if (instance == nullptr)
        throw Exception(u"Cannot create an instance of the " + className + u" class");
    try {
        // Failures inside the virtual machine are reported by the guarded calls, and the instance
        // is returned all the same. The catch below is for an exception that leaves them, such as
        // one raised by the FOnError handler.
        SetComponentName(instance, AName);
        // Called for a control even when parent is nullptr, which writes the empty instance as its
        // parent.
        if (control)
            SetControlParent(instance, parent);
    } catch (const Exception& e) {
        throw Exception(u"Unexpected error initializing " + className + u" instance:\r\n\r\n" + e.Message());
    }
    return instance;
}

void TCVNLibraryDesignEnvironment::DestroyComponentInstance(TCVNInstanceValue* AInstance)
{
    if (!OfClass(AInstance, FApplication->Bindings().Component))
        return;
    FParameterValueRefs.clear();
    // The library's own destroy routine runs while the instance is still whole, and Dispose
    // follows whatever the call answered. The registry is not touched here, so a registered
    // component also needs RemoveComponentInstance.
    CallInstanceMethod(AInstance, FApplication->Bindings().ComponentDestroy, &FResultValue, FParameterValueRefs);
    AInstance->Dispose();
}

#undef CVN_B

// ---- Registry -------------------------------------------------------------------------------------------------------

std::vector<std::pair<String, TCVNInstanceValue*>>::iterator
TCVNLibraryDesignEnvironment::FindEntry(std::u16string_view AName)
{
    // Binary search for the first entry that is not smaller than AName, then a test that it is
    // equal. With Form1, Form1.Button1 and Form2 a search for "form1.button1" finds the second. It
    // relies on the list being sorted with CompareText, which each method that adds or renames has
    // to keep up.
    auto it = std::lower_bound(FComponentInstances.begin(), FComponentInstances.end(), AName,
                               [](const auto& AEntry, std::u16string_view AKey) {
                                   return CompareText(AEntry.first, AKey) < 0;
                               });
    if (it != FComponentInstances.end() && CompareText(it->first, AName) == 0)
        return it;
    return FComponentInstances.end();
}

const String& TCVNLibraryDesignEnvironment::ComponentInstanceName(int32_t AIndex) const
{
    // The index is checked by at(), which throws std::out_of_range. A negative index becomes a
    // huge size_t and is refused the same way.
    return FComponentInstances.at(static_cast<size_t>(AIndex)).first;
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::FindComponentInstance(std::u16string_view AName,
                                                                       std::u16string_view ARootName) const
{
    // A name without a dot is taken as a component of the given root: "Button1" with root "Form1"
    // looks for "Form1.Button1". A name with a dot, such as "Form2.Button1", is used as it is, and
    // so is a plain name when no root is given, which is how a root itself is found.
    const String name = AName.find(u'.') == std::u16string_view::npos && !ARootName.empty()
                            ? String(ARootName) + u"." + String(AName)
                            : String(AName);
    // FindEntry hands out an iterator that could be written through and is not const. Nothing is
    // changed here, so this method can stay const for its callers.
    auto it = const_cast<TCVNLibraryDesignEnvironment*>(this)->FindEntry(name);
    return it == FComponentInstances.end() ? nullptr : it->second;
}

int32_t TCVNLibraryDesignEnvironment::AddComponentInstance(std::u16string_view AName, TCVNInstanceValue* AComponent)
{
    // The search position doubles as the place to insert, so the list stays sorted without another
    // sort. FindEntry does not serve here, since it answers end() for a missing name and the place
    // would be lost.
    auto it = std::lower_bound(FComponentInstances.begin(), FComponentInstances.end(), AName,
                               [](const auto& AEntry, std::u16string_view AKey) {
                                   return CompareText(AEntry.first, AKey) < 0;
                               });
    // A name that is there already, in whatever case, keeps its instance, and the index of that
    // entry is returned; AComponent is then not stored.
    if (it == FComponentInstances.end() || CompareText(it->first, AName) != 0)
        it = FComponentInstances.insert(it, {String(AName), AComponent});
    // Adding Form1.Edit1 to Form1.Button1 and Form2 inserts it between them and gives 1. The index
    // holds until the registry next changes.
    return static_cast<int32_t>(it - FComponentInstances.begin());
}

void TCVNLibraryDesignEnvironment::RenameComponentInstance(std::u16string_view AOldName, std::u16string_view ANewName)
{
    auto it = FindEntry(AOldName);
    if (it != FComponentInstances.end()) {
        // Taken out before the erase, which invalidates the iterator. Erasing and adding again,
        // instead of changing the name in place, puts the entry where its new name belongs.
        TCVNInstanceValue* instance = it->second;
        FComponentInstances.erase(it);
        AddComponentInstance(ANewName, instance);
    }
    // A name without a dot is a root's. This part does not depend on the root having an entry of
    // its own: its components are renamed in either case.
    if (AOldName.find(u'.') == std::u16string_view::npos) {
        // A root got a new name: its components move with it.
        for (auto& entry : FComponentInstances) {
            // Renaming Form1 to Main turns Form1.Button1 into Main.Button1. Entries without a root
            // part are left alone, and the root is compared as a whole, so Form10.Button1 is not
            // affected.
            const TCVNComponentNameParts parts(entry.first);
            if (!parts.Root.empty() && SameText(parts.Root, AOldName))
                entry.first = String(ANewName) + u"." + parts.Rest;
        }
        // The names were changed in place, which can break the order that the binary search needs.
        // The sort restores it before another lookup.
        std::stable_sort(FComponentInstances.begin(), FComponentInstances.end(),
                         [](const auto& A, const auto& B) { return CompareText(A.first, B.first) < 0; });
    }
    // Told last, when the registry already has the new names, and also when AOldName had no entry,
    // since fixups refer to components by name.
    FPropertyFixups->ComponentRenamed(AOldName, ANewName);
}

bool TCVNLibraryDesignEnvironment::RemoveComponentInstance(std::u16string_view AName, bool AUserDeletion)
{
    auto it = FindEntry(AName);
    if (it == FComponentInstances.end())
        return false;
    // Kept aside because the iterator is invalid after the erase. The instance is not destroyed
    // here, and the fixups still need it.
    TCVNInstanceValue* instance = it->second;
    FComponentInstances.erase(it);
    // The entry is gone by now, so a lookup made while the fixups react no longer finds the
    // component. An unknown name has returned false above, and the fixups are not told.
    FPropertyFixups->ComponentRemoved(instance, AName, AUserDeletion);
    return true;
}

std::vector<std::pair<String, TCVNInstanceValue*>>
TCVNLibraryDesignEnvironment::GetComponentInstances(std::u16string_view AClassName)
{
    const String rootName = DesignerRootName(FDesigner);
    // An unknown class name gives nullptr, OfClass then fails for each entry, and the result is
    // empty without an error.
    TCVNClassTypeDeclarationNode* required = FApplication->FindClassType(AClassName);
    std::vector<std::pair<String, TCVNInstanceValue*>> names;
    for (const auto& entry : FComponentInstances) {
        if (!OfClass(entry.second, required))
            continue;
        const TCVNComponentNameParts parts(entry.first);
        // Components of the designer's own root get their short name, others keep the full one.
        // With Form1 in the designer, Form1.Edit1 is listed as Edit1 and Data1.Orders as
        // Data1.Orders, the two forms that FindComponentInstance accepts together with the root's
        // name. Without a root name the short form is used throughout.
        if (!rootName.empty() && !SameText(rootName, parts.Root))
            names.emplace_back(entry.first, entry.second);
        else
            names.emplace_back(parts.Rest, entry.second);
    }
    return names;
}

// ---- Design properties ----------------------------------------------------------------------------------------------

TCVNInstanceProperties* TCVNLibraryDesignEnvironment::GetProperties(TCVNInstanceValue* AInstance, bool ASorted)
{
    // Finds or builds the property list of the instance's class. Instances of one class share the
    // list, so nothing in it may depend on a single instance. No instance, or one without a class
    // declaration, gives nullptr.
    TCVNClassTypeDeclarationNode* classType =
        AInstance != nullptr ? ClassDeclarationOf(AInstance->ClassTypeDeclaration()) : nullptr;
    if (classType == nullptr)
        return nullptr;
    TCVNDesignPropertiesCache& cache = ASorted ? *FSortedProperties : *FProperties;
    if (TCVNInstanceProperties* found = cache.GetProperties(classType->FIdentifier))
        return found;
    // The cache owns the new list. The pointer is good until ClearPropertiesCache and must not be
    // kept across a rebuild.
    return cache.Add(classType->FIdentifier, std::make_unique<TCVNInstanceProperties>(this, classType, ASorted));
}

void TCVNLibraryDesignEnvironment::ClearPropertiesCache()
{
    // Both caches are emptied together, since both hold properties that point to the same
    // declarations.
    FProperties->Clear();
    FSortedProperties->Clear();
}

// ---- Fixups ---------------------------------------------------------------------------------------------------------

TCVNDesignPropertyFixup* TCVNLibraryDesignEnvironment::FindPropertyFixup(
    TCVNInstanceValue* AInstance, TCVNClassPropertyDeclarationNode* ADeclaration) const
{
    // Filled by Find. The && makes sure that it is used only after a hit, and that a null instance
    // does not get to Find.
    int32_t index = -1;
    return AInstance && FPropertyFixups->Find(AInstance, ADeclaration, index) ? FPropertyFixups->Get(index) : nullptr;
}

TCVNDesignPropertyFixup* TCVNLibraryDesignEnvironment::SetPropertyFixup(TCVNInstanceValue* AInstance,
                                                                        TCVNClassPropertyDeclarationNode* ADeclaration,
                                                                        std::u16string_view AName)
{
    // Without an instance there is nothing to attach a name to, so nullptr is returned and the
    // list of fixups stays as it is.
    return AInstance ? FPropertyFixups->SetFixup(AInstance, ADeclaration, AName) : nullptr;
}

void TCVNLibraryDesignEnvironment::RemovePropertyFixup(TCVNDesignPropertyFixup* AFixup)
{
    FPropertyFixups->Remove(AFixup);
}

void TCVNLibraryDesignEnvironment::ApplyPropertyFixups()
{
    FPropertyFixups->ApplyAll();
}

// ---- Events ---------------------------------------------------------------------------------------------------------

TCVNClassPropertyDeclarationNode* TCVNLibraryDesignEnvironment::DefaultEventProperty(TCVNInstanceValue* AInstance) const
{
    // Goes from the instance to its class type and on to the concrete class declaration, which
    // knows its default event. Each step may come up empty, and then nullptr is returned; the
    // event methods below rely on that to do nothing or answer an empty text.
    const TCVNClassTypeDeclarationNode* classType =
        AInstance ? ClassDeclarationOf(AInstance->ClassTypeDeclaration()) : nullptr;
    auto* declaration =
        classType ? dynamic_cast<const TCVNClassDeclarationNode*>(classType->GetConcreteClassTypeDeclaration()) : nullptr;
    return declaration ? declaration->GetDefaultEventPropertyDeclaration() : nullptr;
}

String TCVNLibraryDesignEnvironment::GetDefaultInstanceEventPropertyName(TCVNInstanceValue* AInstance) const
{
    TCVNClassPropertyDeclarationNode* property = DefaultEventProperty(AInstance);
    return property ? property->FIdentifier : String();
}

String TCVNLibraryDesignEnvironment::GetDefaultInstanceEventPropertyDeclaration(TCVNInstanceValue* AInstance,
                                                                               std::u16string_view AIdentifier)
{
    TCVNClassPropertyDeclarationNode* property = DefaultEventProperty(AInstance);
    // The sorted list is used because it has one entry per name, with the descendant's declaration
    // where a property was published again. A default event that is not among the published
    // properties is not found and gives an empty text.
    TCVNInstanceProperties* properties = property ? GetProperties(AInstance, true) : nullptr;
    TCVNInstanceProperty* found = properties ? properties->Find(property->FIdentifier) : nullptr;
    return found ? found->GetMethodTypeDeclaration(AIdentifier) : String();
}

String TCVNLibraryDesignEnvironment::GetDefaultInstanceEventName(TCVNInstanceValue* AInstance) const
{
    // The handler's name is kept in the fixup and not read from the instance. Without a default
    // event or without a fixup for it the answer is an empty text.
    TCVNDesignPropertyFixup* fixup = FindPropertyFixup(AInstance, DefaultEventProperty(AInstance));
    return fixup ? fixup->Name() : String();
}

void TCVNLibraryDesignEnvironment::SetDefaultInstanceEventName(TCVNInstanceValue* AInstance, std::u16string_view AName)
{
    // An instance whose class has no default event is left alone, without an error.
    if (TCVNClassPropertyDeclarationNode* property = DefaultEventProperty(AInstance))
        SetPropertyFixup(AInstance, property, AName);
}

// Calls AVisit for each fixup on an event property of AInstance, and does the same in the
// collections and components that it holds through properties. Uses the unsorted list, in which a
// property published again has one entry per publishing class. ADepth is 0 at the outer call and
// grows by one per level, so level 31 is the last to be read.
void TCVNLibraryDesignEnvironment::WalkEvents(
    TCVNInstanceValue* AInstance, const std::function<void(TCVNInstanceValue*, TCVNDesignPropertyFixup*)>& AVisit,
    int32_t ADepth)
{
    // Owned objects may refer back to their owner: the depth bound keeps a cycle from looping.
    TCVNInstanceProperties* properties = ADepth < 32 ? GetProperties(AInstance, false) : nullptr;
    // Also the end for a null instance, so the recursive calls can pass on what they find without
    // a test.
    if (properties == nullptr)
        return;
    // The bound classes are tested for null before use, because an application need not have them.
    const TCVNDesignBindings& b = FApplication->Bindings();
    for (int32_t i = 0; i < properties->Count(); ++i) {
        TCVNInstanceProperty* property = properties->GetProperty(i);
        TCVNClassPropertyDeclarationNode* declaration = property->PropertyDeclaration();
        TCVNTypeDeclarationNode* type =
            declaration->GetTypeDeclaration() ? declaration->GetTypeDeclaration()->GetConcreteTypeDeclaration() : nullptr;
        if (type == nullptr)
            continue;
        // A reference property points to a component that this instance does not hold as a part.
        // Following it would collect, rename or clear the events of something else, so it is left
        // out.
        if (type->BaseType() == btInstance && !property->IsReference()) {
            auto* classType = dynamic_cast<TCVNClassTypeDeclarationNode*>(type);
            if (b.Collection && b.Collection->IsCompatibleType(classType)) {
                // A value of its own and not FResultValue: reading the count and the items writes
                // to FResultValue, and so do the calls further down.
                TCVNValue held;
                if (GetInstanceProperty(AInstance, declaration, &held))
                    if (TCVNInstanceValue* collection = GetClassInstance(held)) {
                        // The count is read once, so AVisit must not add or delete items. The
                        // visitors in this file keep to fixups.
                        const int32_t count = GetCollectionCount(collection);
                        for (int32_t item = 0; item < count; ++item)
                            WalkEvents(GetCollectionItem(collection, item), AVisit, ADepth + 1);
                    }
            } else if (b.Component && b.Component->IsCompatibleType(classType)) {
                // For a property that holds nil, GetClassInstance gives nullptr and the inner walk
                // ends at once.
                TCVNValue held;
                if (GetInstanceProperty(AInstance, declaration, &held))
                    WalkEvents(GetClassInstance(held), AVisit, ADepth + 1);
            }
        } else if (type->BaseType() == btMethod) {
            // An event without a handler has no fixup and is not visited.
            if (TCVNDesignPropertyFixup* fixup = FindPropertyFixup(AInstance, declaration))
                AVisit(AInstance, fixup);
        }
    }
}

void TCVNLibraryDesignEnvironment::GetInstanceEvents(TCVNInstanceValue* AInstance, TStringArray& ANames)
{
    // Appends to ANames without clearing it. A handler used by several events is listed once for
    // each of them.
    WalkEvents(AInstance, [&](TCVNInstanceValue*, TCVNDesignPropertyFixup* AFixup) { ANames.push_back(AFixup->Name()); },
               0);
}

void TCVNLibraryDesignEnvironment::RenameInstanceEvents(TCVNInstanceValue* AInstance, std::u16string_view AOldEventName,
                                                        std::u16string_view ANewEventName)
{
    // Changes the name in the fixups whose handler matches regardless of case, at whatever level
    // they are found. Nothing here calls ApplyPropertyFixups.
    WalkEvents(AInstance,
               [&](TCVNInstanceValue*, TCVNDesignPropertyFixup* AFixup) {
                   if (SameText(AFixup->Name(), AOldEventName))
                       AFixup->SetName(ANewEventName);
               },
               0);
}

void TCVNLibraryDesignEnvironment::ClearInstanceEvents(TCVNInstanceValue* AInstance, std::u16string_view AEventName)
{
    // The matching fixups are gathered first and removed after the walk, so that the walk's
    // lookups work on a list that does not change under them.
    std::vector<TCVNDesignPropertyFixup*> cleared;
    WalkEvents(AInstance,
               [&](TCVNInstanceValue*, TCVNDesignPropertyFixup* AFixup) {
                   if (SameText(AFixup->Name(), AEventName))
                       cleared.push_back(AFixup);
               },
               0);
    for (TCVNDesignPropertyFixup* fixup : cleared)
        RemovePropertyFixup(fixup);
}

// ---- Custom property routines ---------------------------------------------------------------------------------------

String TCVNLibraryDesignEnvironment::CallPropertyGetMethod(TCVNInstanceValue* AInstance,
                                                           TCVNClassPropertyDeclarationNode* AProperty)
{
    // A null property returns silently, while a null instance with a real property is reported as
    // a failed call. The same holds for the setter and values calls below.
    if (AProperty == nullptr)
        return String();
    const String& name = AProperty->FIdentifier;
    // The answer of Guarded is not needed here: the text comes from FResultValue in either case,
    // under the rule noted in ResultText.
    Guarded(*this, u"Unexpected error calling the " + name + u" property getter method",
            u"Error calling the " + name + u" property getter method", [&] {
                return AInstance != nullptr &&
                       FExecutionContext->CallPropertyGetMethod(AInstance, AProperty, &FResultValue);
            });
    return ResultText();
}

void TCVNLibraryDesignEnvironment::CallPropertySetMethod(TCVNInstanceValue* AInstance,
                                                         TCVNClassPropertyDeclarationNode* AProperty,
                                                         std::u16string_view AValue)
{
    if (AProperty == nullptr)
        return;
    const String& name = AProperty->FIdentifier;
    // The setter routine receives the new value as a string whatever the property's type is, so it
    // is up to the routine to convert it.
    FValue.SetString(AValue);
    Guarded(*this, u"Unexpected error calling the " + name + u" property setter method",
            u"Error calling the " + name + u" property setter method", [&] {
                return AInstance != nullptr && FExecutionContext->CallPropertySetMethod(AInstance, AProperty, &FValue);
            });
}

void TCVNLibraryDesignEnvironment::CallPropertyValuesMethod(TCVNInstanceValue* AInstance,
                                                            TCVNClassPropertyDeclarationNode* AProperty,
                                                            TStringArray& AValues)
{
    if (AProperty == nullptr)
        return;
    const String& name = AProperty->FIdentifier;
    Guarded(*this, u"Unexpected error calling the " + name + u" property values method",
            u"Error calling the " + name + u" property values method", [&] {
                // A failed call returns before the loop, so nothing from an earlier FResultValue
                // gets into AValues.
                if (AInstance == nullptr ||
                    !FExecutionContext->CallPropertyValuesMethod(AInstance, AProperty, &FResultValue))
                    return false;
                // The elements are turned into text one by one and added behind what AValues
                // already holds. The loop makes no call into library code, so the array in
                // FResultValue stays put while it is read.
                for (const TCVNValue& element : FResultValue.GetAsArray()) {
                    String text;
                    if (element.GetType() == evtString)
                        text = element.GetAsString();
                    else
                        element.ConvertToString(text);
                    AValues.push_back(std::move(text));
                }
                return true;
            });
}

// ---- The two environments -------------------------------------------------------------------------------------------

TCVNClientDesignEnvironment::TCVNClientDesignEnvironment()
{
    // Called here and not in the base constructor: virtual calls made there would not reach this
    // class's overrides, and the library and the application would not be the client's.
    Create();
}

std::unique_ptr<TCVNDesignLibrary> TCVNClientDesignEnvironment::CreateDesignLibrary()
{
    return std::make_unique<TCVNDesignLibrary>(u"Client Component Library", u"Component_");
}

std::unique_ptr<TCVNDesignApplication> TCVNClientDesignEnvironment::CreateDesignApplication()
{
    auto application = std::make_unique<TCVNDesignApplication>(u"ClientLibrary", atClientDesignLibrary, 3);
    application->SetTitle(u"Client Component Library");
    return application;
}

void TCVNClientDesignEnvironment::AddLibraryUnits()
{
    // Runs again at each BuildApplication, after the old units were removed, so whatever the
    // client library needs has to be added here and not once in the constructor.
    DesignLibrary()->AddUnit(TCVNDesignLibraryUnits::ClientForms);
    DesignLibrary()->AddUnit(TCVNDesignLibraryUnits::ClientData);
    TCVNLibraryDesignEnvironment::AddLibraryUnits();
}

TCVNServerDesignEnvironment::TCVNServerDesignEnvironment()
{
    Create();
    // Made after Create, because it is given this environment and can then find its application
    // and execution context in place.
    FRequestManager = std::make_unique<TCVNServerDesignRequestManager>(this);
}

TCVNServerDesignEnvironment::~TCVNServerDesignEnvironment()
{
    // Released while the base class's members still exist; they go afterwards, in the base
    // destructor.
    FRequestManager.reset();
}

std::unique_ptr<TCVNDesignLibrary> TCVNServerDesignEnvironment::CreateDesignLibrary()
{
    return std::make_unique<TCVNDesignLibrary>(u"Server Component Library", u"ServerComponent_");
}

std::unique_ptr<TCVNDesignApplication> TCVNServerDesignEnvironment::CreateDesignApplication()
{
    auto application = std::make_unique<TCVNDesignApplication>(u"ServerLibrary", atServerDesignLibrary, 3);
    application->SetTitle(u"Server Component Library");
    return application;
}

void TCVNServerDesignEnvironment::AddLibraryUnits()
{
    // The request unit belongs to the server library alone; the shared units follow, as in the
    // client environment.
    DesignLibrary()->AddUnit(TCVNDesignLibraryUnits::ServerRequest);
    TCVNLibraryDesignEnvironment::AddLibraryUnits();
}

void TCVNServerDesignEnvironment::RegisterExternals()
{
    // The base registers the common externals and the global object first. This is called from
    // Create, when the request manager does not exist yet, so the registration must not use it.
    TCVNLibraryDesignEnvironment::RegisterExternals();
    RegisterServerExternals(*Application());
}

// ---- The process's environments -------------------------------------------------------------------------------------

TCVNClientDesignEnvironment* ClientDesignEnvironment = nullptr;
// Owned by CreateDesignEnvironments and FreeDesignEnvironments, and null outside that span.
TCVNServerDesignEnvironment* ServerDesignEnvironment = nullptr;
// Not owned. Set it through SetActiveDesignEnvironment, as a direct assignment does not notify
// anyone.
TCVNLibraryDesignEnvironment* ActiveDesignEnvironment = nullptr;
// A single handler, called after each SetActiveDesignEnvironment, even when the environment stays
// the same.
std::function<void()> OnActiveDesignEnvironmentChange;

void CreateDesignEnvironments()
{
    // Both pointers are assigned as they stand, so FreeDesignEnvironments has to come before a
    // second call. Neither environment becomes active here.
    ClientDesignEnvironment = new TCVNClientDesignEnvironment();
    ServerDesignEnvironment = new TCVNServerDesignEnvironment();
}

void FreeDesignEnvironments()
{
    // Cleared before the deletes, so it does not point to a freed environment. The change handler
    // is not called for this, and an active environment that is neither of the two is left in
    // place.
    if (ActiveDesignEnvironment == ClientDesignEnvironment || ActiveDesignEnvironment == ServerDesignEnvironment)
        ActiveDesignEnvironment = nullptr;
    delete ClientDesignEnvironment;
    // Set to null after each delete, which makes a repeated call harmless, since deleting a null
    // pointer does nothing.
    ClientDesignEnvironment = nullptr;
    delete ServerDesignEnvironment;
    ServerDesignEnvironment = nullptr;
}

void SetActiveDesignEnvironment(TCVNLibraryDesignEnvironment* AEnvironment)
{
    // Assigned before the handler runs, so the handler can read the new environment from
    // ActiveDesignEnvironment.
    ActiveDesignEnvironment = AEnvironment;
    if (OnActiveDesignEnvironmentChange)
        OnActiveDesignEnvironmentChange();
}

TCVNDesignEnvironmentsScope::TCVNDesignEnvironmentsScope()
{
    // Ties both environments to the life of this object. They must exist before one can be made
    // active; the client environment is the first, and a handler that is already set is told about
    // it.
    CreateDesignEnvironments();
    SetActiveDesignEnvironment(ClientDesignEnvironment);
}

TCVNDesignEnvironmentsScope::~TCVNDesignEnvironmentsScope()
{
    // Pointers to the environments, their instances and their property lists must not be used
    // beyond this point.
    FreeDesignEnvironments();
}
