// The design environments of the two component libraries: each holds a design application (the library's units
// compiled by the system's compiler), the execution context its classes run in, the palette, the registry of
// component instances by qualified name, the property fixups, the event manager and the active designer. Every call
// into the virtual machine goes through the guarded operations here, so that a failure in library code becomes a
// message in the active designer's error report and a neutral result. The web server creates one environment of
// each kind at start-up and frees them at exit; nothing in the server builds or runs them.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "design/cvndesignapp.h"
#include "design/cvndesignenvscope.h"
#include "design/cvndesignhost.h"
#include "design/cvnexternalprop.h"
#include "foundation/cvnstring.h"
#include "platform/reflection.h"
#include "vm/cvnvalue.h"

class TCVNDesigner;
class TCVNDesignLibrary;
class TCVNDesignPropertyFixups;
class TCVNDesignPropertyFixup;
class TCVNDesignPropertiesCache;
class TCVNInstanceProperties;
class TCVNEventManager;
class TCVNExecutionContext;
class TCVNInstanceValue;
class TCVNLibraryDesignHost;
class TCVNServerDesignRequestManager;
class TCVNVisualDesignElement;

// Single-threaded: the scratch values are shared by all operations, so calls must not interleave.
class TCVNLibraryDesignEnvironment : public TNativeObject {
public:
    static constexpr int32_t MaxStackDepth = 16384;

    TCVNLibraryDesignEnvironment(const TCVNLibraryDesignEnvironment&) = delete;
    TCVNLibraryDesignEnvironment& operator=(const TCVNLibraryDesignEnvironment&) = delete;
    ~TCVNLibraryDesignEnvironment() override;

    TCVNDesignApplication* Application() const { return FApplication.get(); }
    TCVNExecutionContext* ExecutionContext() const { return FExecutionContext.get(); }
    TCVNEventManager* EventManager() const { return FEventManager.get(); }
    TCVNDesignLibrary* DesignLibrary() const { return FDesignLibrary.get(); }
    TCVNDesigner* Designer() const { return FDesigner; }
    TCVNDesigner* InterfaceManager() const { return FDesigner; }
    TCVNDesignPropertyFixups* PropertyFixups() const { return FPropertyFixups.get(); }
    // Takes ADesigner as InterfaceManager (nil for none); its library timers run their handlers in this
    // environment's execution context.
    void SetActiveDesigner(TCVNDesigner* ADesigner);
    // The design element bound to the instance (nullptr when none is).
    static TCVNVisualDesignElement* GetControllerElement(TCVNInstanceValue* AInstance);
    // The designer's interface (TCVNDesignEnvironment) over this environment, made on first use.
    TCVNLibraryDesignHost& DesignHost();
    // Where the guarded operations' reports go besides the active designer (tests, a host without designer).
    void SetOnError(std::function<void(const String&)> AValue) { FOnError = std::move(AValue); }

    // Rebuilds the unit list (the library's own units, then those of the palette's components) and sets the
    // execution context up with the environment as the global object. Compiling and starting are the caller's.
    void BuildApplication();

    // ---- Execution pass-throughs (unguarded)
    void InitializeExecution();
    void FinalizeExecution();
    String GetExceptionMessage() const;
    String GetExceptionStackTrace() const;

    // ---- Guarded calls: a failure is reported and counts as failed (false); nil arguments call nothing.
    bool SetInstanceVariable(TCVNInstanceValue* AInstance, TCVNClassVariableDeclarationNode* AVariable,
                             TCVNValue* AValue);
    bool GetInstanceProperty(TCVNInstanceValue* AInstance, TCVNClassPropertyDeclarationNode* AProperty,
                             TCVNValue* AValue);
    bool GetInstanceArrayProperty(TCVNInstanceValue* AInstance, TCVNClassPropertyDeclarationNode* AProperty,
                                  TCVNValue* AValue, const TCVNValueRefArray& AArguments);
    bool SetInstanceProperty(TCVNInstanceValue* AInstance, TCVNClassPropertyDeclarationNode* AProperty,
                             TCVNValue* AValue);
    bool CallInstanceMethod(TCVNInstanceValue* AInstance, TCVNClassRoutineDeclarationNode* AMethod,
                            TCVNValue* AResult, const TCVNValueRefArray& AArguments);
    TCVNInstanceValue* CreateClassInstance(TCVNClassTypeDeclarationNode* AClassType, TCVNValue* AValueRef);
    TCVNInstanceValue* GetClassInstance(const TCVNValue& AValue);
    void FreeClassInstance(TCVNValue& AValue);
    // A library instance as programs hand it over and receive it: the 8 bytes of its handle and version ((0, 0) for
    // nil). InstanceOfNative answers nullptr for nil, a stale instance or a value of another kind.
    TCVNInstanceValue* InstanceOfNative(const TNativeValue& AValue);
    static TNativeValue NativeOfInstance(TCVNInstanceValue* AInstance);

    // ---- Bound accessors: the default result, and no call, for nil or an instance of another class.
    String GetComponentName(TCVNInstanceValue* AInstance);
    void SetComponentName(TCVNInstanceValue* AInstance, std::u16string_view AName);
    TCVNInstanceValue* GetComponentOwner(TCVNInstanceValue* AInstance);
    void SetComponentInitializing(TCVNInstanceValue* AInstance, bool AValue);
    void CallAbstractListBeginUpdate(TCVNInstanceValue* AInstance);
    void CallAbstractListEndUpdate(TCVNInstanceValue* AInstance);
    int32_t GetStringsCount(TCVNInstanceValue* AInstance);
    String GetStringsString(TCVNInstanceValue* AInstance, int32_t AIndex);
    String GetStringsText(TCVNInstanceValue* AInstance);
    void SetStringsText(TCVNInstanceValue* AInstance, std::u16string_view AValue);
    int32_t CallStringsAdd(TCVNInstanceValue* AInstance, std::u16string_view AValue);
    int32_t GetCollectionCount(TCVNInstanceValue* AInstance);
    TCVNInstanceValue* GetCollectionItem(TCVNInstanceValue* AInstance, int32_t AIndex);
    void CallCollectionBeginUpdate(TCVNInstanceValue* AInstance);
    void CallCollectionEndUpdate(TCVNInstanceValue* AInstance);
    void CallCollectionClear(TCVNInstanceValue* AInstance);
    TCVNInstanceValue* CallCollectionAdd(TCVNInstanceValue* AInstance);
    TCVNInstanceValue* CallCollectionInsert(TCVNInstanceValue* AInstance, int32_t AIndex);
    void CallCollectionDelete(TCVNInstanceValue* AInstance, int32_t AIndex);
    void SetCollectionItemIndex(TCVNInstanceValue* AInstance, int32_t AIndex);
    String GetCollectionItemName(TCVNInstanceValue* AInstance);
    void SetCollectionItemName(TCVNInstanceValue* AInstance, std::u16string_view AName);
    String GetControllerInterfaceClassName(TCVNInstanceValue* AInstance);
    String GetControllerInterfaceState(TCVNInstanceValue* AInstance);
    // The controller's ElementChanged and DispatchEvent with the element as a native object (the latter's answer; false
    // when the call fails).
    void CallControllerElementChanged(TCVNInstanceValue* AInstance, int32_t AID, TNativeObject* AElement);
    bool CallControllerDispatchEvent(TCVNInstanceValue* AInstance, int32_t AID, TNativeObject* AElement);
    void SetControlParent(TCVNInstanceValue* AInstance, TCVNInstanceValue* AParent);
    void SetIconName(TCVNInstanceValue* AInstance, std::u16string_view AName);
    String GetDatabaseDatabaseName(TCVNInstanceValue* AInstance);
    void SetDatabaseDatabaseName(TCVNInstanceValue* AInstance, std::u16string_view AName);
    String GetDataSetDataSetName(TCVNInstanceValue* AInstance);
    void SetDataSetDataSetName(TCVNInstanceValue* AInstance, std::u16string_view AName);
    TCVNInstanceValue* GetDataSetOwnerDatabase(TCVNInstanceValue* AInstance);
    TCVNInstanceValue* GetDataSetColumns(TCVNInstanceValue* AInstance);
    int32_t GetDataColumnDataType(TCVNInstanceValue* AInstance);
    void SetDataColumnDataType(TCVNInstanceValue* AInstance, int32_t AValue);
    int32_t GetDataColumnLength(TCVNInstanceValue* AInstance);
    void SetDataColumnLength(TCVNInstanceValue* AInstance, int32_t AValue);
    int32_t GetDataColumnScale(TCVNInstanceValue* AInstance);
    void SetDataColumnScale(TCVNInstanceValue* AInstance, int32_t AValue);
    TCVNInstanceValue* GetDataColumnsDataSet(TCVNInstanceValue* AInstance);
    String GetServerSessionKeepAliveResource(TCVNInstanceValue* AInstance);
    void SetServerSessionKeepAliveResource(TCVNInstanceValue* AInstance, std::u16string_view AValue);
    String GetServerSessionAuthenticationResource(TCVNInstanceValue* AInstance);
    void SetServerSessionAuthenticationResource(TCVNInstanceValue* AInstance, std::u16string_view AValue);
    String GetServerSessionAdministrationResource(TCVNInstanceValue* AInstance);
    void SetServerSessionAdministrationResource(TCVNInstanceValue* AInstance, std::u16string_view AValue);
    String GetServerSessionDatabasesResource(TCVNInstanceValue* AInstance);
    void SetServerSessionDatabasesResource(TCVNInstanceValue* AInstance, std::u16string_view AValue);
    String GetServerSessionModulesResource(TCVNInstanceValue* AInstance);
    void SetServerSessionModulesResource(TCVNInstanceValue* AInstance, std::u16string_view AValue);
    String GetServerSessionApplicationsResource(TCVNInstanceValue* AInstance);
    void SetServerSessionApplicationsResource(TCVNInstanceValue* AInstance, std::u16string_view AValue);
    String GetServerRequestMethodLiteral(TCVNInstanceValue* AInstance);
    TCVNInstanceValue* GetServerRequestParams(TCVNInstanceValue* AInstance);
    TCVNInstanceValue* GetServerRequestHeaders(TCVNInstanceValue* AInstance);
    TCVNInstanceValue* GetServerRequestContent(TCVNInstanceValue* AInstance);

    // The class of AClassName exists and is AAncestorClassName or descends from it.
    bool ComponentDescendsFrom(std::u16string_view AClassName, std::u16string_view AAncestorClassName) const;
    // A component of the library: AOwner and AParent are instance values (AParent undefined: no parent). Raises
    // (unlike the guarded operations) when the class is unknown, the parent unfit, or creating fails.
    TCVNInstanceValue* CreateComponentInstance(const TCVNValue& AOwner, const TCVNValue& AParent,
                                               std::u16string_view AClassName, std::u16string_view AName);
    // A component's Destroy (guarded), then the instance disposed even when Destroy failed.
    void DestroyComponentInstance(TCVNInstanceValue* AInstance);

    // ---- Registry of component instances by qualified name ("Form1.Button1"; the root under its bare name)
    int32_t ComponentInstanceCount() const { return static_cast<int32_t>(FComponentInstances.size()); }
    const String& ComponentInstanceName(int32_t AIndex) const;
    TCVNInstanceValue* FindComponentInstance(std::u16string_view AName, std::u16string_view ARootName) const;
    // Its index; a name already registered keeps its instance.
    int32_t AddComponentInstance(std::u16string_view AName, TCVNInstanceValue* AComponent);
    void RenameComponentInstance(std::u16string_view AOldName, std::u16string_view ANewName);
    bool RemoveComponentInstance(std::u16string_view AName, bool AUserDeletion);
    // The registered instances of AClassName (or a descendant): short names for the designer's root's components,
    // qualified names for the others.
    std::vector<std::pair<String, TCVNInstanceValue*>> GetComponentInstances(std::u16string_view AClassName);

    // ---- Design properties: the list of the instance's class (kept until the design application is rebuilt)
    TCVNInstanceProperties* GetProperties(TCVNInstanceValue* AInstance, bool ASorted);
    void ClearPropertiesCache();

    // ---- Design properties of native objects and the property expressions (cvninstanceprop.cpp)
    // The published properties of a native object's class; both caches hold name-sorted lists. nullptr for nullptr
    // or an object of a class the reflection registry does not describe.
    TCVNDesignExternalProperties* GetExternalProperties(TNativeObject* AObject, bool ASorted);
    // The library-class caches, and with AIncludeExternal the two native ones too.
    void ClearPropertiesCache(bool AIncludeExternal);
    // Guarded: the property's description (default) expression evaluated in the execution context. Without one, or
    // when evaluating fails, AValue is left undefined, the failure is reported and the answer is false.
    bool EvaluatePropertyDescription(TCVNClassPropertyDeclarationNode* AProperty, TCVNValue& AValue);
    bool EvaluatePropertyDefault(TCVNClassPropertyDeclarationNode* AProperty, TCVNValue& AValue);

    // ---- Fixups
    TCVNDesignPropertyFixup* FindPropertyFixup(TCVNInstanceValue* AInstance,
                                               TCVNClassPropertyDeclarationNode* ADeclaration) const;
    TCVNDesignPropertyFixup* SetPropertyFixup(TCVNInstanceValue* AInstance,
                                              TCVNClassPropertyDeclarationNode* ADeclaration, std::u16string_view AName);
    void RemovePropertyFixup(TCVNDesignPropertyFixup* AFixup);
    void ApplyPropertyFixups();

    // ---- Events: the handler names held by the event fixups of an instance and of the objects it owns (its
    // collections' items, the components its properties hold)
    String GetDefaultInstanceEventPropertyName(TCVNInstanceValue* AInstance) const;
    // The default event property's routine type written as a declaration named AIdentifier; '' without one.
    String GetDefaultInstanceEventPropertyDeclaration(TCVNInstanceValue* AInstance, std::u16string_view AIdentifier);
    String GetDefaultInstanceEventName(TCVNInstanceValue* AInstance) const;
    void SetDefaultInstanceEventName(TCVNInstanceValue* AInstance, std::u16string_view AName);
    void GetInstanceEvents(TCVNInstanceValue* AInstance, TStringArray& ANames);
    void RenameInstanceEvents(TCVNInstanceValue* AInstance, std::u16string_view AOldEventName,
                              std::u16string_view ANewEventName);
    void ClearInstanceEvents(TCVNInstanceValue* AInstance, std::u16string_view AEventName);

    // ---- Guarded custom property routines (a property's getter, setter and values routines, as text)
    String CallPropertyGetMethod(TCVNInstanceValue* AInstance, TCVNClassPropertyDeclarationNode* AProperty);
    void CallPropertySetMethod(TCVNInstanceValue* AInstance, TCVNClassPropertyDeclarationNode* AProperty,
                               std::u16string_view AValue);
    // Adds the values (an array) to AValues without clearing it.
    void CallPropertyValuesMethod(TCVNInstanceValue* AInstance, TCVNClassPropertyDeclarationNode* AProperty,
                                  TStringArray& AValues);

    // The message with the VM's current exception message and stack trace, to the active designer (and OnError).
    void ReportError(std::u16string_view AText);

protected:
    TCVNLibraryDesignEnvironment() = default;
    // The construction steps; a subclass's constructor calls Create once it can answer the virtual operations.
    void Create();
    virtual std::unique_ptr<TCVNDesignLibrary> CreateDesignLibrary() = 0;
    virtual std::unique_ptr<TCVNDesignApplication> CreateDesignApplication() = 0;
    // The library's own units by name, then the palette's components' units.
    virtual void AddLibraryUnits();
    // The base aliases, the design classes and the environment itself as the programs' global object.
    virtual void RegisterExternals();
    virtual const std::type_info& GlobalClass() const = 0;

private:
    bool OfClass(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass) const;
    String ResultText() const;
    int32_t ResultInteger() const;
    TCVNInstanceValue* ResultInstance();
    String ReadString(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                      TCVNClassPropertyDeclarationNode* AProperty);
    void WriteString(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                     TCVNClassPropertyDeclarationNode* AProperty, std::u16string_view AValue);
    int32_t ReadInteger(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                        TCVNClassPropertyDeclarationNode* AProperty, int32_t ADefault);
    void WriteInteger(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                      TCVNClassPropertyDeclarationNode* AProperty, int64_t AValue);
    TCVNInstanceValue* ReadInstance(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                                    TCVNClassPropertyDeclarationNode* AProperty);
    void CallNoArguments(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                         TCVNClassRoutineDeclarationNode* AMethod);
    std::vector<std::pair<String, TCVNInstanceValue*>>::iterator FindEntry(std::u16string_view AName);
    TCVNClassPropertyDeclarationNode* DefaultEventProperty(TCVNInstanceValue* AInstance) const;
    // Calls AVisit(instance, fixup) for each event fixup of the instance and of the objects it owns.
    void WalkEvents(TCVNInstanceValue* AInstance,
                    const std::function<void(TCVNInstanceValue*, TCVNDesignPropertyFixup*)>& AVisit, int32_t ADepth);

    std::unique_ptr<TCVNLibraryDesignHost> FDesignHost;
    std::unique_ptr<TCVNDesignLibrary> FDesignLibrary;
    std::unique_ptr<TCVNDesignApplication> FApplication;
    TCVNEventManagerPtr FEventManager;
    std::unique_ptr<TCVNExecutionContext> FExecutionContext;
    std::unique_ptr<TCVNDesignPropertiesCache> FProperties;
    std::unique_ptr<TCVNDesignPropertiesCache> FSortedProperties;
    std::unique_ptr<TCVNDesignPropertyFixups> FPropertyFixups;
    // The native property caches (see GetExternalProperties).
    std::unique_ptr<TCVNDesignExternalPropertiesCache> FExternalProperties =
        std::make_unique<TCVNDesignExternalPropertiesCache>();
    std::unique_ptr<TCVNDesignExternalPropertiesCache> FSortedExternalProperties =
        std::make_unique<TCVNDesignExternalPropertiesCache>();
    // Sorted by name without regard to case; the instances are not owned.
    std::vector<std::pair<String, TCVNInstanceValue*>> FComponentInstances;
    TCVNDesigner* FDesigner = nullptr; // not owned
    std::function<void(const String&)> FOnError;
    TCVNValue FIDValue, FElementValue, FIndexValue, FValue, FResultValue;
    TCVNValueRefArray FParameterValueRefs;
};

class TCVNClientDesignEnvironment : public TCVNLibraryDesignEnvironment {
public:
    TCVNClientDesignEnvironment();

protected:
    std::unique_ptr<TCVNDesignLibrary> CreateDesignLibrary() override;
    std::unique_ptr<TCVNDesignApplication> CreateDesignApplication() override;
    void AddLibraryUnits() override;
    const std::type_info& GlobalClass() const override { return typeid(TCVNClientDesignEnvironment); }
};

class TCVNServerDesignEnvironment : public TCVNLibraryDesignEnvironment {
public:
    TCVNServerDesignEnvironment();
    ~TCVNServerDesignEnvironment() override;

    TCVNServerDesignRequestManager* RequestManager() const { return FRequestManager.get(); }

protected:
    std::unique_ptr<TCVNDesignLibrary> CreateDesignLibrary() override;
    std::unique_ptr<TCVNDesignApplication> CreateDesignApplication() override;
    void AddLibraryUnits() override;
    // The inherited registrations, then the server's run-time classes (the design request manager under the web
    // server's manager's name).
    void RegisterExternals() override;
    const std::type_info& GlobalClass() const override { return typeid(TCVNServerDesignEnvironment); }

private:
    std::unique_ptr<TCVNServerDesignRequestManager> FRequestManager;
};

// The library's own units: the client library's forms and data units, the server library's request unit.
struct TCVNDesignLibraryUnits {
    static constexpr std::u16string_view ClientForms = u"WebForms";
    static constexpr std::u16string_view ClientData = u"WebData";
    static constexpr std::u16string_view ServerRequest = u"WebReq";
};

// ---- The process's environments (created and freed on the main thread, around the program body)

extern TCVNClientDesignEnvironment* ClientDesignEnvironment;
extern TCVNServerDesignEnvironment* ServerDesignEnvironment;
extern TCVNLibraryDesignEnvironment* ActiveDesignEnvironment;
// Called by SetActiveDesignEnvironment when assigned; nothing in the server assigns it.
extern std::function<void()> OnActiveDesignEnvironmentChange;

void CreateDesignEnvironments();
void FreeDesignEnvironments();
void SetActiveDesignEnvironment(TCVNLibraryDesignEnvironment* AEnvironment);
