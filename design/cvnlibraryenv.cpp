// The design environments: creation and destruction, rebuilding the design application, the guarded calls into the
// virtual machine, the bound accessors, component creation, the registry of component instances, and the process's
// two environments.
#include "design/cvnlibraryenv.h"

#include <algorithm>
#include <mutex>

#include "design/cvndesignfixups.h"
#include "design/cvndesignlibrary.h"
#include "design/cvndesignregister.h"
#include "design/cvninstanceprop.h"
#include "foundation/cvnexception.h"
#include "language/cvnclassdecl.h"
#include "language/cvncompilehelpers.h"
#include "language/cvnruntimenodes.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvninstance.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnreflectkit.h"
#include "webserver/cvnreqmanager.h"

namespace {

// The environments as the programs' global objects: the server one publishes its request manager.
void DescribeEnvironmentClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DescribeServerClasses();
        TNativeReflection& reflection = SharedNativeReflection();
        reflection.DefineClass<TCVNLibraryDesignEnvironment>(u"TCVNDesignEnvironment", &typeid(TNativeObject));
        reflection.DefineClass<TCVNClientDesignEnvironment>(u"TCVNClientDesignEnvironment",
                                                            &typeid(TCVNLibraryDesignEnvironment));
        TNativeClassType& server = reflection.DefineClass<TCVNServerDesignEnvironment>(
            u"TCVNServerDesignEnvironment", &typeid(TCVNLibraryDesignEnvironment));
        const TNativeClassType* manager = reflection.FindClassType(typeid(TCVNServerDesignRequestManager));
        cvnreflect::Property(server, u"RequestManager", manager->Type(), [](const TNativeReceiver& R) {
            return TNativeValue::FromObject(
                cvnreflect::Self<TCVNServerDesignEnvironment>(R).RequestManager());
        });
        // The designer as the global InterfaceManager (the generated unit's globals are the global class's
        // own members, so each environment class declares it; defining a class again answers its description).
        const auto designer = [](const TNativeReceiver& R) {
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
    FDesignLibrary = CreateDesignLibrary();
    FApplication = CreateDesignApplication();
    FDesignLibrary->SetApplication(FApplication.get());
    RegisterExternals();
    FEventManager = NewDesignEventManager();
    FExecutionContext = std::make_unique<TCVNExecutionContext>(FApplication.get(), MaxStackDepth);
    FProperties = std::make_unique<TCVNDesignPropertiesCache>();
    FSortedProperties = std::make_unique<TCVNDesignPropertiesCache>();
    FPropertyFixups = std::make_unique<TCVNDesignPropertyFixups>(this);
}

TCVNLibraryDesignEnvironment::~TCVNLibraryDesignEnvironment()
{
    // The registry first (the instances it names are not freed here), then the rest in reverse order of creation.
    FComponentInstances.clear();
    FPropertyFixups.reset();
    FSortedProperties.reset();
    FProperties.reset();
    FExecutionContext.reset();
    FEventManager.reset();
    FApplication.reset();
    FDesignLibrary.reset();
}

void TCVNLibraryDesignEnvironment::RegisterExternals()
{
    DescribeEnvironmentClasses();
    RegisterBaseExternals(*FApplication);
    RegisterDesignExternals(*FApplication);
    FApplication->RegisterExternalGlobal(GlobalClass(), u"__Globals__");
}

void TCVNLibraryDesignEnvironment::SetActiveDesigner(TCVNDesigner* ADesigner)
{
    FDesigner = ADesigner;
    if (ADesigner && FExecutionContext)
        SetDesignerLibraryCaller(*ADesigner, *FExecutionContext);
}

void TCVNLibraryDesignEnvironment::AddLibraryUnits()
{
    FDesignLibrary->AddUnits();
}

void TCVNLibraryDesignEnvironment::BuildApplication()
{
    FExecutionContext->Cleanup();
    ClearPropertiesCache();
    FPropertyFixups->Clear();
    ClearDesignInterfaces(*FApplication->DesignInterfaces());
    FApplication->RemoveAllUnits();
    FApplication->RemoveAllInterfaces();
    AddLibraryUnits();
    FExecutionContext->Setup(static_cast<TNativeObject*>(this));
}

// ---- Execution ------------------------------------------------------------------------------------------------------

void TCVNLibraryDesignEnvironment::InitializeExecution()
{
    FExecutionContext->Initialize();
}

void TCVNLibraryDesignEnvironment::FinalizeExecution()
{
    FExecutionContext->Finalize();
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
    const String text = DesignErrorReport(AText, GetExceptionMessage(), GetExceptionStackTrace());
    DesignerDebugMessage(FDesigner, text);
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
    return Guarded(*this, u"Unexpected error calling " + name + u" method", u"Error calling the " + name + u" method",
                   [&] {
                       return AInstance != nullptr &&
                              FExecutionContext->CallInstanceRoutine(AInstance, AMethod, AResult, AArguments);
                   });
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::CreateClassInstance(TCVNClassTypeDeclarationNode* AClassType,
                                                                     TCVNValue* AValueRef)
{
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
    if (AValue.IsNil())
        return nullptr;
    try {
        return FExecutionContext->GetClassInstance(AValue);
    } catch (const Exception& e) {
        ReportError(u"Unexpected error getting a class instance (" + e.Message() + u")");
        return nullptr;
    }
}

void TCVNLibraryDesignEnvironment::FreeClassInstance(TCVNValue& AValue)
{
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
    return AInstance != nullptr && AClass != nullptr && AClass->IsCompatibleType(AInstance->ClassTypeDeclaration());
}

String TCVNLibraryDesignEnvironment::ResultText() const
{
    // A failed read leaves the previous result, which is converted all the same.
    return FResultValue.GetType() == evtString ? FResultValue.GetAsString() : [this] {
        String text;
        FResultValue.ConvertToString(text);
        return text;
    }();
}

int32_t TCVNLibraryDesignEnvironment::ResultInteger() const
{
    return static_cast<int32_t>(FResultValue.GetAsInteger());
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::ResultInstance()
{
    return GetClassInstance(FResultValue);
}

String TCVNLibraryDesignEnvironment::ReadString(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                                                TCVNClassPropertyDeclarationNode* AProperty)
{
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
    FValue.SetString(AValue);
    SetInstanceProperty(AInstance, AProperty, &FValue);
}

int32_t TCVNLibraryDesignEnvironment::ReadInteger(TCVNInstanceValue* AInstance, TCVNClassTypeDeclarationNode* AClass,
                                                  TCVNClassPropertyDeclarationNode* AProperty, int32_t ADefault)
{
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
    FValue.SetInteger(AValue);
    SetInstanceProperty(AInstance, AProperty, &FValue);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::ReadInstance(TCVNInstanceValue* AInstance,
                                                              TCVNClassTypeDeclarationNode* AClass,
                                                              TCVNClassPropertyDeclarationNode* AProperty)
{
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
    FParameterValueRefs.clear();
    CallInstanceMethod(AInstance, AMethod, &FResultValue, FParameterValueRefs);
}

#define CVN_B (FApplication->Bindings())

String TCVNLibraryDesignEnvironment::GetComponentName(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.Component, CVN_B.ComponentName);
}

void TCVNLibraryDesignEnvironment::SetComponentName(TCVNInstanceValue* AInstance, std::u16string_view AName)
{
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
    FValue.SetBoolean(AValue);
    SetInstanceVariable(AInstance, CVN_B.ComponentInitializing, &FValue);
}

void TCVNLibraryDesignEnvironment::CallAbstractListBeginUpdate(TCVNInstanceValue* AInstance)
{
    CallNoArguments(AInstance, CVN_B.AbstractList, CVN_B.AbstractListBeginUpdate);
}

void TCVNLibraryDesignEnvironment::CallAbstractListEndUpdate(TCVNInstanceValue* AInstance)
{
    CallNoArguments(AInstance, CVN_B.AbstractList, CVN_B.AbstractListEndUpdate);
}

int32_t TCVNLibraryDesignEnvironment::GetStringsCount(TCVNInstanceValue* AInstance)
{
    return ReadInteger(AInstance, CVN_B.Strings, CVN_B.StringsCount, 0);
}

String TCVNLibraryDesignEnvironment::GetStringsString(TCVNInstanceValue* AInstance, int32_t AIndex)
{
    if (!OfClass(AInstance, CVN_B.Strings))
        return String();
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
    if (!OfClass(AInstance, CVN_B.Strings))
        return -1;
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
    FIndexValue.SetInteger(AIndex);
    FParameterValueRefs.assign(1, &FIndexValue);
    GetInstanceArrayProperty(AInstance, CVN_B.CollectionItemByIndex, &FResultValue, FParameterValueRefs);
    return ResultInstance();
}

void TCVNLibraryDesignEnvironment::CallCollectionBeginUpdate(TCVNInstanceValue* AInstance)
{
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
    FParameterValueRefs.clear();
    CallInstanceMethod(AInstance, CVN_B.CollectionAdd, &FResultValue, FParameterValueRefs);
    return ResultInstance();
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::CallCollectionInsert(TCVNInstanceValue* AInstance, int32_t AIndex)
{
    if (!OfClass(AInstance, CVN_B.Collection))
        return nullptr;
    FIndexValue.SetInteger(AIndex);
    FParameterValueRefs.assign(1, &FIndexValue);
    CallInstanceMethod(AInstance, CVN_B.CollectionInsert, &FResultValue, FParameterValueRefs);
    return ResultInstance();
}

void TCVNLibraryDesignEnvironment::CallCollectionDelete(TCVNInstanceValue* AInstance, int32_t AIndex)
{
    if (!OfClass(AInstance, CVN_B.Collection))
        return;
    FIndexValue.SetInteger(AIndex);
    FParameterValueRefs.assign(1, &FIndexValue);
    CallInstanceMethod(AInstance, CVN_B.CollectionDelete, &FResultValue, FParameterValueRefs);
}

void TCVNLibraryDesignEnvironment::SetCollectionItemIndex(TCVNInstanceValue* AInstance, int32_t AIndex)
{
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

void TCVNLibraryDesignEnvironment::SetControlParent(TCVNInstanceValue* AInstance, TCVNInstanceValue* AParent)
{
    if (!OfClass(AInstance, CVN_B.Control))
        return;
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
    return ReadInteger(AInstance, CVN_B.DataColumn, CVN_B.DataColumnDataType, 0);
}

void TCVNLibraryDesignEnvironment::SetDataColumnDataType(TCVNInstanceValue* AInstance, int32_t AValue)
{
    WriteInteger(AInstance, CVN_B.DataColumn, CVN_B.DataColumnDataType, AValue);
}

int32_t TCVNLibraryDesignEnvironment::GetDataColumnLength(TCVNInstanceValue* AInstance)
{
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
    return ReadInstance(AInstance, CVN_B.DataColumns, CVN_B.DataColumnsDataSet);
}

String TCVNLibraryDesignEnvironment::GetServerRequestMethodLiteral(TCVNInstanceValue* AInstance)
{
    return ReadString(AInstance, CVN_B.ServerRequest, CVN_B.ServerRequestMethodLiteral);
}

// ---- Creating and destroying components -----------------------------------------------------------------------------

bool TCVNLibraryDesignEnvironment::ComponentDescendsFrom(std::u16string_view AClassName,
                                                         std::u16string_view AAncestorClassName) const
{
    TCVNClassTypeDeclarationNode* found = FApplication->FindClassType(AClassName);
    TCVNClassTypeDeclarationNode* ancestor = FApplication->FindClassType(AAncestorClassName);
    return found != nullptr && ancestor != nullptr && ancestor->IsCompatibleType(found);
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::CreateComponentInstance(const TCVNValue& AOwner,
                                                                         const TCVNValue& AParent,
                                                                         std::u16string_view AClassName,
                                                                         std::u16string_view AName)
{
    const String className(AClassName);
    TCVNClassTypeDeclarationNode* classType = FApplication->FindClassType(AClassName);
    if (classType == nullptr)
        throw Exception(u"Cannot find the " + className + u" class in the component library");
    const TCVNDesignBindings& b = FApplication->Bindings();
    const bool control = b.Control != nullptr && b.Control->IsCompatibleType(classType);
    TCVNInstanceValue* parent = nullptr;
    if (!AParent.IsUndefined()) {
        parent = GetClassInstance(AParent);
        if (parent != nullptr && control && !b.Control->IsCompatibleType(parent->ClassTypeDeclaration()))
            throw Exception(u"Cannot create an instance of the " + className + u" class in a non-TControl parent "
                                                                              u"instance");
    }
    TCVNValue owner = AOwner;
    TCVNInstanceValue* instance = nullptr;
    try {
        instance = FExecutionContext->CallConstructorRoutine(classType, b.ComponentCreate, {&owner});
    } catch (const Exception& e) {
        throw Exception(u"Unexpected error creating an instance of the " + className + u" class:\r\n\r\n" +
                        e.Message());
    }
    if (instance == nullptr)
        throw Exception(u"Cannot create an instance of the " + className + u" class");
    try {
        SetComponentName(instance, AName);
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
    CallInstanceMethod(AInstance, FApplication->Bindings().ComponentDestroy, &FResultValue, FParameterValueRefs);
    AInstance->Dispose();
}

#undef CVN_B

// ---- Registry -------------------------------------------------------------------------------------------------------

std::vector<std::pair<String, TCVNInstanceValue*>>::iterator
TCVNLibraryDesignEnvironment::FindEntry(std::u16string_view AName)
{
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
    return FComponentInstances.at(static_cast<size_t>(AIndex)).first;
}

TCVNInstanceValue* TCVNLibraryDesignEnvironment::FindComponentInstance(std::u16string_view AName,
                                                                       std::u16string_view ARootName) const
{
    const String name = AName.find(u'.') == std::u16string_view::npos && !ARootName.empty()
                            ? String(ARootName) + u"." + String(AName)
                            : String(AName);
    auto it = const_cast<TCVNLibraryDesignEnvironment*>(this)->FindEntry(name);
    return it == FComponentInstances.end() ? nullptr : it->second;
}

int32_t TCVNLibraryDesignEnvironment::AddComponentInstance(std::u16string_view AName, TCVNInstanceValue* AComponent)
{
    auto it = std::lower_bound(FComponentInstances.begin(), FComponentInstances.end(), AName,
                               [](const auto& AEntry, std::u16string_view AKey) {
                                   return CompareText(AEntry.first, AKey) < 0;
                               });
    if (it == FComponentInstances.end() || CompareText(it->first, AName) != 0)
        it = FComponentInstances.insert(it, {String(AName), AComponent});
    return static_cast<int32_t>(it - FComponentInstances.begin());
}

void TCVNLibraryDesignEnvironment::RenameComponentInstance(std::u16string_view AOldName, std::u16string_view ANewName)
{
    auto it = FindEntry(AOldName);
    if (it != FComponentInstances.end()) {
        TCVNInstanceValue* instance = it->second;
        FComponentInstances.erase(it);
        AddComponentInstance(ANewName, instance);
    }
    if (AOldName.find(u'.') == std::u16string_view::npos) {
        // A root got a new name: its components move with it.
        for (auto& entry : FComponentInstances) {
            const TCVNComponentNameParts parts(entry.first);
            if (!parts.Root.empty() && SameText(parts.Root, AOldName))
                entry.first = String(ANewName) + u"." + parts.Rest;
        }
        std::stable_sort(FComponentInstances.begin(), FComponentInstances.end(),
                         [](const auto& A, const auto& B) { return CompareText(A.first, B.first) < 0; });
    }
    FPropertyFixups->ComponentRenamed(AOldName, ANewName);
}

bool TCVNLibraryDesignEnvironment::RemoveComponentInstance(std::u16string_view AName, bool AUserDeletion)
{
    auto it = FindEntry(AName);
    if (it == FComponentInstances.end())
        return false;
    TCVNInstanceValue* instance = it->second;
    FComponentInstances.erase(it);
    FPropertyFixups->ComponentRemoved(instance, AName, AUserDeletion);
    return true;
}

std::vector<std::pair<String, TCVNInstanceValue*>>
TCVNLibraryDesignEnvironment::GetComponentInstances(std::u16string_view AClassName)
{
    const String rootName = DesignerRootName(FDesigner);
    TCVNClassTypeDeclarationNode* required = FApplication->FindClassType(AClassName);
    std::vector<std::pair<String, TCVNInstanceValue*>> names;
    for (const auto& entry : FComponentInstances) {
        if (!OfClass(entry.second, required))
            continue;
        const TCVNComponentNameParts parts(entry.first);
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
    if (AInstance == nullptr || AInstance->ClassTypeDeclaration() == nullptr)
        return nullptr;
    TCVNClassTypeDeclarationNode* classType = AInstance->ClassTypeDeclaration();
    TCVNDesignPropertiesCache& cache = ASorted ? *FSortedProperties : *FProperties;
    if (TCVNInstanceProperties* found = cache.GetProperties(classType->FIdentifier))
        return found;
    return cache.Add(classType->FIdentifier, std::make_unique<TCVNInstanceProperties>(this, classType, ASorted));
}

void TCVNLibraryDesignEnvironment::ClearPropertiesCache()
{
    FProperties->Clear();
    FSortedProperties->Clear();
}

// ---- Fixups ---------------------------------------------------------------------------------------------------------

TCVNDesignPropertyFixup* TCVNLibraryDesignEnvironment::FindPropertyFixup(
    TCVNInstanceValue* AInstance, TCVNClassPropertyDeclarationNode* ADeclaration) const
{
    int32_t index = -1;
    return AInstance && FPropertyFixups->Find(AInstance, ADeclaration, index) ? FPropertyFixups->Get(index) : nullptr;
}

TCVNDesignPropertyFixup* TCVNLibraryDesignEnvironment::SetPropertyFixup(TCVNInstanceValue* AInstance,
                                                                        TCVNClassPropertyDeclarationNode* ADeclaration,
                                                                        std::u16string_view AName)
{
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
    auto* declaration = AInstance ? dynamic_cast<const TCVNClassDeclarationNode*>(
                                        AInstance->ClassTypeDeclaration()->GetConcreteClassTypeDeclaration())
                                  : nullptr;
    return declaration ? declaration->GetDefaultEventPropertyDeclaration() : nullptr;
}

String TCVNLibraryDesignEnvironment::GetDefaultInstanceEventPropertyName(TCVNInstanceValue* AInstance) const
{
    TCVNClassPropertyDeclarationNode* property = DefaultEventProperty(AInstance);
    return property ? property->FIdentifier : String();
}

String TCVNLibraryDesignEnvironment::GetDefaultInstanceEventName(TCVNInstanceValue* AInstance) const
{
    TCVNDesignPropertyFixup* fixup = FindPropertyFixup(AInstance, DefaultEventProperty(AInstance));
    return fixup ? fixup->Name() : String();
}

void TCVNLibraryDesignEnvironment::SetDefaultInstanceEventName(TCVNInstanceValue* AInstance, std::u16string_view AName)
{
    if (TCVNClassPropertyDeclarationNode* property = DefaultEventProperty(AInstance))
        SetPropertyFixup(AInstance, property, AName);
}

void TCVNLibraryDesignEnvironment::WalkEvents(
    TCVNInstanceValue* AInstance, const std::function<void(TCVNInstanceValue*, TCVNDesignPropertyFixup*)>& AVisit,
    int32_t ADepth)
{
    // Owned objects may refer back to their owner: the depth bound keeps a cycle from looping.
    TCVNInstanceProperties* properties = ADepth < 32 ? GetProperties(AInstance, false) : nullptr;
    if (properties == nullptr)
        return;
    const TCVNDesignBindings& b = FApplication->Bindings();
    for (int32_t i = 0; i < properties->Count(); ++i) {
        TCVNInstanceProperty* property = properties->GetProperty(i);
        TCVNClassPropertyDeclarationNode* declaration = property->PropertyDeclaration();
        TCVNTypeDeclarationNode* type =
            declaration->GetTypeDeclaration() ? declaration->GetTypeDeclaration()->GetConcreteTypeDeclaration() : nullptr;
        if (type == nullptr)
            continue;
        if (type->BaseType() == btInstance && !property->IsReference()) {
            auto* classType = dynamic_cast<TCVNClassTypeDeclarationNode*>(type);
            if (b.Collection && b.Collection->IsCompatibleType(classType)) {
                TCVNValue held;
                if (GetInstanceProperty(AInstance, declaration, &held))
                    if (TCVNInstanceValue* collection = GetClassInstance(held)) {
                        const int32_t count = GetCollectionCount(collection);
                        for (int32_t item = 0; item < count; ++item)
                            WalkEvents(GetCollectionItem(collection, item), AVisit, ADepth + 1);
                    }
            } else if (b.Component && b.Component->IsCompatibleType(classType)) {
                TCVNValue held;
                if (GetInstanceProperty(AInstance, declaration, &held))
                    WalkEvents(GetClassInstance(held), AVisit, ADepth + 1);
            }
        } else if (type->BaseType() == btMethod) {
            if (TCVNDesignPropertyFixup* fixup = FindPropertyFixup(AInstance, declaration))
                AVisit(AInstance, fixup);
        }
    }
}

void TCVNLibraryDesignEnvironment::GetInstanceEvents(TCVNInstanceValue* AInstance, TStringArray& ANames)
{
    WalkEvents(AInstance, [&](TCVNInstanceValue*, TCVNDesignPropertyFixup* AFixup) { ANames.push_back(AFixup->Name()); },
               0);
}

void TCVNLibraryDesignEnvironment::RenameInstanceEvents(TCVNInstanceValue* AInstance, std::u16string_view AOldEventName,
                                                        std::u16string_view ANewEventName)
{
    WalkEvents(AInstance,
               [&](TCVNInstanceValue*, TCVNDesignPropertyFixup* AFixup) {
                   if (SameText(AFixup->Name(), AOldEventName))
                       AFixup->SetName(ANewEventName);
               },
               0);
}

void TCVNLibraryDesignEnvironment::ClearInstanceEvents(TCVNInstanceValue* AInstance, std::u16string_view AEventName)
{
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
    if (AProperty == nullptr)
        return String();
    const String& name = AProperty->FIdentifier;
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
                if (AInstance == nullptr ||
                    !FExecutionContext->CallPropertyValuesMethod(AInstance, AProperty, &FResultValue))
                    return false;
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
    DesignLibrary()->AddUnit(TCVNDesignLibraryUnits::ClientForms);
    DesignLibrary()->AddUnit(TCVNDesignLibraryUnits::ClientData);
    TCVNLibraryDesignEnvironment::AddLibraryUnits();
}

TCVNServerDesignEnvironment::TCVNServerDesignEnvironment()
{
    Create();
    FRequestManager = std::make_unique<TCVNServerDesignRequestManager>(this);
}

TCVNServerDesignEnvironment::~TCVNServerDesignEnvironment()
{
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
    DesignLibrary()->AddUnit(TCVNDesignLibraryUnits::ServerRequest);
    TCVNLibraryDesignEnvironment::AddLibraryUnits();
}

void TCVNServerDesignEnvironment::RegisterExternals()
{
    TCVNLibraryDesignEnvironment::RegisterExternals();
    RegisterServerExternals(*Application());
}

// ---- The process's environments -------------------------------------------------------------------------------------

TCVNClientDesignEnvironment* ClientDesignEnvironment = nullptr;
TCVNServerDesignEnvironment* ServerDesignEnvironment = nullptr;
TCVNLibraryDesignEnvironment* ActiveDesignEnvironment = nullptr;
std::function<void()> OnActiveDesignEnvironmentChange;

void CreateDesignEnvironments()
{
    ClientDesignEnvironment = new TCVNClientDesignEnvironment();
    ServerDesignEnvironment = new TCVNServerDesignEnvironment();
}

void FreeDesignEnvironments()
{
    if (ActiveDesignEnvironment == ClientDesignEnvironment || ActiveDesignEnvironment == ServerDesignEnvironment)
        ActiveDesignEnvironment = nullptr;
    delete ClientDesignEnvironment;
    ClientDesignEnvironment = nullptr;
    delete ServerDesignEnvironment;
    ServerDesignEnvironment = nullptr;
}

void SetActiveDesignEnvironment(TCVNLibraryDesignEnvironment* AEnvironment)
{
    ActiveDesignEnvironment = AEnvironment;
    if (OnActiveDesignEnvironmentChange)
        OnActiveDesignEnvironmentChange();
}

TCVNDesignEnvironmentsScope::TCVNDesignEnvironmentsScope()
{
    CreateDesignEnvironments();
    SetActiveDesignEnvironment(ClientDesignEnvironment);
}

TCVNDesignEnvironmentsScope::~TCVNDesignEnvironmentsScope()
{
    FreeDesignEnvironments();
}
