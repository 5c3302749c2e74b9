// Binding of the server's native classes to the language: the registry of native classes with their members, type
// aliases and the global class, binding by name and signature, member access in native values and in flat value
// blocks, and the external-interface unit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "platform/reflection.h"
#include "vm/cvnexternal.h"

class TCVNExternalClass;
class TCVNExternalAPIManager;

class TCVNValue;

// True for the native Boolean type.
bool IsBooleanType(const TNativeType* AType);

// Conversions between values and native values by a member's declared type (nullptr: none declared).
// Into a value: a non-Boolean enumeration gives Integer (the ordinal); otherwise the native value decides, refined by
// the declared type where one native kind stands for several: an empty value gives a nil ExtInstance; integers give
// Integer, or Char for a character type, Boolean for the Boolean type; Booleans Boolean, floats Double, strings
// String, objects ExtInstance, class references ExtClass; records by their type: TCVNInternalInstance (8 bytes:
// handle, usage stamp) gives Instance, TCVNValue the value it carries, any other record Undefined.
// Out of a value: a non-Boolean enumeration takes the value's integer (converted when it is not an Integer; low 32
// bits); a TCVNValue record carries a copy of the value; a TCVNInstance or TCVNInternalInstance record requires an Instance value (else the conversion error) and
// carries its handle and version; a method record requires a Method value and carries it boxed like a TCVNValue
// record (native code may keep and return it, never call it); other records are empty. Otherwise by the value: Boolean, Char (a one-character string), Double,
// Integer (64 bits), String, ExtInstance (an object, empty for nil), ExtClass (a class type, empty for nil); every
// other type (Class and Routine among them) gives the empty native value. ExtInstance and ExtClass values are
// live-object handles (vm/cvnexternalvalue.h): stale ones and handles of a module raise. A dynamic-array type gives
// a new Array of its elements converted by the element type; Variant, set and method types give Undefined.
void NativeValueToValue(const TNativeValue& ASource, const TNativeType* AType, TCVNValue& AValue);
TNativeValue ValueToNativeValue(const TCVNValue& AValue, const TNativeType* AType = nullptr);

// The native record type "TCVNValue": a parameter, property or result of this type carries the value itself, copied
// both ways whatever its type (native code that keeps one decides what it may keep). CVNValueToNative makes such a
// native value; NativeToCVNValue gives the value one carries (nullptr for any other native value).
TNativeTypeRef CVNValueNativeType();
TNativeValue CVNValueToNative(const TCVNValue& AValue);
const TCVNValue* NativeToCVNValue(const TNativeValue& AValue);

// ---- Members --------------------------------------------------------------------------------------------------------
//
// Members are shared-owned: the lists of their class hold one reference and every compiled declaration or instruction
// that bound a member holds another, so unregistering a class never frees a member still in use. A member refers to
// the reflection facility's descriptions (which live as long as the facility), never back to its class.
//
// Flat forms. Arguments, indexes and sources are flat value blocks in the virtual machine's layout (a type byte, bit 7
// ignored, then the payload): Boolean 1 byte, Char one UTF-16 unit (a one-character string), Double 8 bytes,
// ExtClass and ExtInstance 8-byte live-object handles (platform/reflection.h: a stale one raises "Invalid external class
// reference" / "Invalid external instance reference"), Instance 8 bytes (Int32 handle, Int32
// version: a TCVNInternalInstance record), Integer 8 bytes (an enumeration parameter takes the low 32 bits as its
// ordinal), String an Int32 count and the units; Method, Array, Class, Routine and any other type byte carry nothing
// and give an empty value. Every read is checked against the block's size ("Invalid flat value block").
// A result is written in the same layout into a buffer of the calling thread and handed out as pointer and size; it
// stays valid until the next flat call on that thread.

class TCVNExternalMember {
public:
    TCVNExternalMember(std::u16string_view AClassName, std::u16string_view AName) : FClassName(AClassName), FName(AName)
    {
    }
    virtual ~TCVNExternalMember() = default;
    TCVNExternalMember(const TCVNExternalMember&) = delete;
    TCVNExternalMember& operator=(const TCVNExternalMember&) = delete;

    const String& ClassName() const { return FClassName; }
    const String& Name() const { return FName; }
    // Whether the member answers a declaration with the compiler's parameter text.
    virtual bool Bind(std::u16string_view AParameters) const = 0;
    // What a declaration bound to the member keeps in its FExternalData (the declaration also keeps the member's
    // shared reference): for properties and array properties their ICVNExternalBinding, else the member.
    virtual intptr_t ExternalData() const { return reinterpret_cast<intptr_t>(this); }

protected:
    String FClassName;
    String FName;
};
using TCVNExternalMemberRef = std::shared_ptr<TCVNExternalMember>;

// A property (also a global: a property of the global class). As an ICVNExternalBinding it reads and writes values
// converted by its type; the array forms raise.
class TCVNExternalProperty : public TCVNExternalMember, public ICVNExternalBinding {
public:
    TCVNExternalProperty(std::u16string_view AClassName, const TNativeProperty* APropertyData);
    bool Bind(std::u16string_view) const override { return true; }
    const TNativeProperty* PropertyData() const { return FPropertyData; }
    const TNativeTypeRef& TypeData() const { return FPropertyData->Type; }

    void GetValue(TNativeObject* AInstance, TNativeValue& AResult) const;
    void GetValue(const TNativeClassType* AClass, TNativeValue& AResult) const;
    void SetValue(TNativeObject* AInstance, const TNativeValue& ASource) const;
    void SetValue(const TNativeClassType* AClass, const TNativeValue& ASource) const;
    // Flat forms.
    void GetValue(TNativeObject* AInstance, const void*& AResult, int32_t& AResultSize) const;
    void GetValue(const TNativeClassType* AClass, const void*& AResult, int32_t& AResultSize) const;
    void SetValue(TNativeObject* AInstance, const void* ASource, size_t ASourceSize) const;
    void SetValue(const TNativeClassType* AClass, const void* ASource, size_t ASourceSize) const;

    intptr_t ExternalData() const override { return CVNExternalBindingData(this); }
    // ICVNExternalBinding.
    void GetValue(intptr_t AObject, bool AIsClass, TCVNValue& AValue) const override;
    void SetValue(intptr_t AObject, bool AIsClass, const TCVNValue& AValue) const override;
    void GetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                       TCVNValue& AValue) const override;
    void SetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                       const TCVNValue& AValue) const override;

private:
    const TNativeProperty* FPropertyData;
};

// An indexed property. As an ICVNExternalBinding it converts the indexes by its index parameters' types and the value
// by its type; the plain forms raise.
class TCVNExternalArrayProperty : public TCVNExternalMember, public ICVNExternalBinding {
public:
    TCVNExternalArrayProperty(std::u16string_view AClassName, const TNativeIndexedProperty* APropertyData,
                              const TCVNExternalAPIManager* AManager);
    bool Bind(std::u16string_view AParameters) const override;
    const TNativeIndexedProperty* PropertyData() const { return FPropertyData; }
    const std::vector<TNativeParameter>& IndexData() const { return FPropertyData->ReadParameters; }
    const TNativeTypeRef& TypeData() const { return FPropertyData->Type; }
    // The signature text under the manager's current aliases.
    String Signature() const;

    void GetValue(TNativeObject* AInstance, std::span<const TNativeValue> AIndexes, TNativeValue& AResult) const;
    void GetValue(const TNativeClassType* AClass, std::span<const TNativeValue> AIndexes,
                  TNativeValue& AResult) const;
    void SetValue(TNativeObject* AInstance, std::span<const TNativeValue> AIndexes, const TNativeValue& ASource) const;
    void SetValue(const TNativeClassType* AClass, std::span<const TNativeValue> AIndexes,
                  const TNativeValue& ASource) const;
    // Flat forms: AIndexCount values one after another in AIndexes.
    void GetValue(TNativeObject* AInstance, int32_t AIndexCount, const void* AIndexes, size_t AIndexesSize,
                  const void*& AResult, int32_t& AResultSize) const;
    void GetValue(const TNativeClassType* AClass, int32_t AIndexCount, const void* AIndexes, size_t AIndexesSize,
                  const void*& AResult, int32_t& AResultSize) const;
    void SetValue(TNativeObject* AInstance, int32_t AIndexCount, const void* AIndexes, size_t AIndexesSize,
                  const void* ASource, size_t ASourceSize) const;
    void SetValue(const TNativeClassType* AClass, int32_t AIndexCount, const void* AIndexes, size_t AIndexesSize,
                  const void* ASource, size_t ASourceSize) const;

    intptr_t ExternalData() const override { return CVNExternalBindingData(this); }
    // ICVNExternalBinding.
    void GetValue(intptr_t AObject, bool AIsClass, TCVNValue& AValue) const override;
    void SetValue(intptr_t AObject, bool AIsClass, const TCVNValue& AValue) const override;
    void GetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                       TCVNValue& AValue) const override;
    void SetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                       const TCVNValue& AValue) const override;

private:
    std::vector<TNativeValue> NativeIndexes(const std::vector<TCVNValue*>& AIndexes) const;

    const TNativeIndexedProperty* FPropertyData;
    const TCVNExternalAPIManager* FManager;
};

// A method or routine of a native class. As an ICVNExternalRoutineBinding it converts the arguments by its
// parameters' types (an argument past them untyped: the call then refuses the count) and the result by its result
// type.
class TCVNExternalRoutine : public TCVNExternalMember, public ICVNExternalRoutineBinding {
public:
    TCVNExternalRoutine(std::u16string_view AClassName, const TNativeMethod* ARoutineData,
                        const TNativeClassType* AClassType, const TCVNExternalAPIManager* AManager);
    bool Bind(std::u16string_view AParameters) const override;
    intptr_t ExternalData() const override { return CVNExternalRoutineData(this); }
    // ICVNExternalRoutineBinding.
    void Call(TNativeObject* AInstance, const TNativeClassType* AClass, const std::vector<TCVNValue*>& AArguments,
              TCVNValue* AResult) const override;
    const TNativeMethod* RoutineData() const { return FRoutineData; }
    const std::vector<TNativeParameter>& ParameterData() const { return FRoutineData->Parameters; }
    // The class's own type for a constructor, the method's return type otherwise (nullptr for a procedure).
    const TNativeTypeRef& ResultTypeData() const { return FResultTypeData; }
    String Signature() const;

    // The native-value forms: var and out arguments receive what the method left in them.
    void Execute(TNativeObject* AInstance, std::span<TNativeValue> AArguments) const;
    void Execute(const TNativeClassType* AClass, std::span<TNativeValue> AArguments) const;
    void Execute(TNativeObject* AInstance, std::span<TNativeValue> AArguments, TNativeValue& AResult) const;
    void Execute(const TNativeClassType* AClass, std::span<TNativeValue> AArguments, TNativeValue& AResult) const;
    // Flat forms: AArgumentCount values one after another in AArguments.
    void Execute(TNativeObject* AInstance, int32_t AArgumentCount, const void* AArguments, size_t AArgumentsSize) const;
    void Execute(const TNativeClassType* AClass, int32_t AArgumentCount, const void* AArguments,
                 size_t AArgumentsSize) const;
    void Execute(TNativeObject* AInstance, int32_t AArgumentCount, const void* AArguments, size_t AArgumentsSize,
                 const void*& AResult, int32_t& AResultSize) const;
    void Execute(const TNativeClassType* AClass, int32_t AArgumentCount, const void* AArguments,
                 size_t AArgumentsSize, const void*& AResult, int32_t& AResultSize) const;

private:
    const TNativeMethod* FRoutineData;
    TNativeTypeRef FResultTypeData;
    const TCVNExternalAPIManager* FManager;
};

// Members of one kind, sorted by name without regard to case; equal names (overloads) are kept, the most recently
// added first.
class TCVNExternalMembers {
public:
    int32_t Count() const { return static_cast<int32_t>(FMembers.size()); }
    const TCVNExternalMemberRef& GetMember(int32_t AIndex) const { return FMembers.at(static_cast<size_t>(AIndex)); }
    TCVNExternalMemberRef GetMember(std::u16string_view AName) const;
    // The index of the first member of that name whose Bind(AParameters) is true, -1 when none.
    int32_t IndexOfBinding(std::u16string_view AName, std::u16string_view AParameters) const;
    void AddMember(TCVNExternalMemberRef AMember);
    void Clear();

private:
    size_t LowerBound(std::u16string_view AName) const;
    std::vector<TCVNExternalMemberRef> FMembers;
};

class TCVNExternalClass {
public:
    TCVNExternalClass(TCVNExternalAPIManager* AManager, int32_t AID, const TNativeClassType* AClassData,
                      bool ADeclaredMembersOnly);
    ~TCVNExternalClass();
    TCVNExternalClass(const TCVNExternalClass&) = delete;
    TCVNExternalClass& operator=(const TCVNExternalClass&) = delete;

    TCVNExternalAPIManager* Manager() const { return FManager; }
    int32_t ID() const { return FID; }
    const String& Name() const { return FClassData->Name(); }
    const TNativeClassType* ClassData() const { return FClassData; }
    bool DeclaredMembersOnly() const { return FDeclaredMembersOnly; }
    const TCVNExternalMembers& Properties() const { return FProperties; }
    const TCVNExternalMembers& ArrayProperties() const { return FArrayProperties; }
    const TCVNExternalMembers& Routines() const { return FRoutines; }

    std::shared_ptr<TCVNExternalProperty> BindProperty(std::u16string_view APropertyName) const;
    std::shared_ptr<TCVNExternalArrayProperty> BindArrayProperty(std::u16string_view APropertyName,
                                                                 std::u16string_view AParameters) const;
    std::shared_ptr<TCVNExternalRoutine> BindRoutine(std::u16string_view ARoutineName,
                                                     std::u16string_view AParameters) const;

private:
    TCVNExternalAPIManager* FManager;
    int32_t FID;
    const TNativeClassType* FClassData;
    bool FDeclaredMembersOnly;
    TCVNExternalMembers FProperties;
    TCVNExternalMembers FArrayProperties;
    TCVNExternalMembers FRoutines;
};

// ---- Manager --------------------------------------------------------------------------------------------------------
//
// One per application. Registration, unregistration and source generation change shared lists: they run while no
// other thread binds or calls members of the same manager. Binding takes no locks; member calls keep no state in the
// member (the flat result buffer belongs to the calling thread).

class TCVNExternalAPIManager : public TCVNObject {
public:
    // AReflection: the facility whose class types are registered (the process's shared one when nullptr).
    explicit TCVNExternalAPIManager(TNativeReflection* AReflection = nullptr);
    ~TCVNExternalAPIManager() override;

    TNativeReflection* Reflection() const { return FReflection; }

    // Raises "Internal error retrieving type name" for a C++ class the facility does not describe. Registering a
    // class twice returns the first entry.
    TCVNExternalClass* RegisterClass(const std::type_info& AClass, bool ADeclaredMembersOnly);
    void UnregisterClass(const std::type_info& AClass);
    void UnregisterClasses();
    int32_t ClassCount() const { return static_cast<int32_t>(FClasses.size()); }
    TCVNExternalClass* GetClass(int32_t AIndex) const { return FClasses.at(static_cast<size_t>(AIndex)).get(); }
    TCVNExternalClass* GetClass(std::u16string_view AName) const;

    void RegisterGlobal(const std::type_info& AGlobalClass, std::u16string_view AGlobalAlias);
    void UnregisterGlobal();
    TCVNExternalClass* GlobalClass() const { return FGlobalClass; }
    const String& GlobalAlias() const { return FGlobalAlias; }

    // The alias must be an identifier: else "<alias> is an invalid identifier".
    void RegisterTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias);
    void UnregisterTypeAlias(std::u16string_view ATypeName);
    void UnregisterTypeAliases();
    // The alias of a native name, or the name itself; "TObject" becomes "TExternalObject".
    String GetTypeAlias(std::u16string_view ATypeName) const;
    String GetTypeNameForAlias(std::u16string_view ATypeAlias) const;
    const TNativeClassType* GetClassType(const std::type_info& AClass) const;
    // The language name of a native type (an untyped parameter gives "").
    String NativeTypeName(const TNativeType* AType) const;
    // The signature text of parameters: prefix, name, ": " and type, joined by "; ".
    String SignatureText(const std::vector<TNativeParameter>& AParameters) const;

    // Binding (never raises; out arguments untouched on False).
    bool BindClass(std::u16string_view AClassName, TCVNExternalClass*& AClassData,
                   const TNativeClassType*& AClassTypeData) const;
    bool BindClassProperty(std::u16string_view AClassName, std::u16string_view APropertyName,
                           std::shared_ptr<TCVNExternalProperty>& APropertyData) const;
    bool BindClassArrayProperty(std::u16string_view AClassName, std::u16string_view APropertyName,
                                std::shared_ptr<TCVNExternalArrayProperty>& APropertyData,
                                std::u16string_view AParameters) const;
    bool BindClassRoutine(std::u16string_view AClassName, std::u16string_view ARoutineName,
                          std::shared_ptr<TCVNExternalRoutine>& ARoutineData, std::u16string_view AParameters) const;
    bool BindVariable(std::u16string_view AVariableName, std::shared_ptr<TCVNExternalProperty>& AVariableData) const;
    bool BindRoutine(std::u16string_view ARoutineName, std::u16string_view AParameters,
                     std::shared_ptr<TCVNExternalRoutine>& ARoutineData) const;

    // The alias of the registered class whose class is exactly the object's; "" for nullptr or none.
    String GetClassName(const TNativeObject* AInstance) const;
    bool InstanceOfClass(const TNativeObject* AInstance, const TNativeClassType* AClass) const;

    // The external-interface unit (cvnexternalapi_source.cpp).
    void GenerateSource(std::u16string_view AUnitName, std::u16string_view AModuleName, int32_t ATabSize);
    const String& Source() const { return FSource; }
    int32_t SourceLength() const { return static_cast<int32_t>(FSource.size()); }

private:
    struct TAliasPair {
        String Name;
        String Value;
    };
    static const TAliasPair* FindPair(const std::vector<TAliasPair>& AList, std::u16string_view AName);
    static void SetPair(std::vector<TAliasPair>& AList, std::u16string_view AName, std::u16string_view AValue);
    static void RemovePair(std::vector<TAliasPair>& AList, std::u16string_view AName);
    TCVNExternalClass* AddClass(const TNativeClassType* AClassData, bool ADeclaredMembersOnly);
    void RemoveClass(std::u16string_view AName);
    TCVNExternalClass* FindBoundClass(std::u16string_view AClassName) const;

    // Source generation.
    void AddSourceLine(std::u16string_view ALine);
    void Indent();
    void Outdent();
    void AddWrappedList(String AHead, const TStringArray& AItems, std::u16string_view ASeparator,
                        std::u16string_view ATail);
    String ParameterText(const TNativeParameter& AParameter) const;
    String DispatchDirective(const TNativeClassType* AClass, const TNativeMethod* AMethod) const;
    void AddEnumerations();
    void AddClassSection(const TCVNExternalClass* AClass);
    void AddGlobalSection();

    TNativeReflection* FReflection;
    std::vector<std::unique_ptr<TCVNExternalClass>> FClasses; // registration order
    std::vector<TCVNExternalClass*> FClassNames;              // sorted by name
    int32_t FLastID = 0;
    std::vector<TAliasPair> FAliases; // native type name = alias
    std::vector<TAliasPair> FNames;   // alias = native type name
    TCVNExternalClass* FGlobalClass = nullptr;
    String FGlobalAlias;

    int32_t FSourceTabSize = 2;
    int32_t FSourceIndentation = 0;
    int32_t FSourceIndentationLevel = 0;
    String FSourceModuleName;
    TStringArray FSourceLines;
    String FSource;
};
