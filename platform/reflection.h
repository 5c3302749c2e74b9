// Reflection of the server's own native classes: a registry of class types with their properties, indexed
// properties, methods and enumeration types, the value variant that crosses it, and get, set and invoke.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <span>
#include <typeindex>
#include <typeinfo>
#include <variant>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"

// Errors of the reflection facility itself: a wrong number of arguments, a value of the wrong kind, a member without
// accessor. Errors raised by the native getters, setters and methods pass through unchanged.
class EReflectionError : public Exception {
public:
    using Exception::Exception;
};

// Root of every native class that can be described: the server's own root class. The facility finds an object's
// exact class through its dynamic type; an object that has crossed into a program holds a slot of the live-object
// table (see NativeObjectHandle), freed by its destructor.
using TNativeObject = TCVNObject;

class TNativeClassType;

enum TNativeTypeKind : uint8_t {
    ntkUnknown,
    ntkInteger,
    ntkInt64,
    ntkChar,
    ntkWideChar,
    ntkEnumeration,
    ntkFloat,
    ntkShortString,
    ntkAnsiString,
    ntkWideString,
    ntkUnicodeString,
    ntkClass,
    ntkClassRef,
    ntkVariant,
    ntkRecord,
    ntkMethod,
    ntkDynArray,
    ntkSet,
};

// A native type. Enumerations carry their member names (the native Boolean type is the enumeration with
// FIsBoolean); records their size in bytes; class and class-reference types the class type they name, when it is
// described.
struct TNativeType {
    TNativeTypeKind Kind = ntkUnknown;
    String Name;
    TStringArray EnumNames;
    bool IsBoolean = false;
    size_t RecordSize = 0;
    const TNativeClassType* ClassType = nullptr;
    // The element type of a dynamic array.
    std::shared_ptr<const TNativeType> ElementType;
};
using TNativeTypeRef = std::shared_ptr<const TNativeType>;

bool IsStringKind(TNativeTypeKind AKind);

// The standard types (one shared object each) and makers of the others.
namespace NativeTypes {
TNativeTypeRef Integer();
TNativeTypeRef Int64();
TNativeTypeRef WideChar();
TNativeTypeRef Boolean();
TNativeTypeRef Double();
TNativeTypeRef UnicodeString();
TNativeTypeRef Variant();
// The records through which native code sees a script instance (8 bytes: handle, version) and a script method
// value (named "TCVNInternalInstance" and "TCVNInternalMethod").
TNativeTypeRef InternalInstance();
TNativeTypeRef InternalMethod();
TNativeTypeRef Enumeration(std::u16string_view AName, TStringArray ANames);
TNativeTypeRef Record(std::u16string_view AName, size_t ASize);
TNativeTypeRef ClassRef(std::u16string_view AName, const TNativeClassType* AClassType);
TNativeTypeRef DynArray(std::u16string_view AName, TNativeTypeRef AElementType);
TNativeTypeRef Set(std::u16string_view AName);
} // namespace NativeTypes

// A datum of a layer above this one that travels through the facility unchanged (the virtual machine's own value
// record, say): the layer that made it casts it back. Shared and never changed once made.
class TNativeOpaqueValue {
public:
    virtual ~TNativeOpaqueValue() = default;
};
using TNativeOpaqueRef = std::shared_ptr<const TNativeOpaqueValue>;

// The value that crosses the facility: empty, Boolean, integer (also enumeration ordinals and characters), floating
// point, string, object, class reference, the raw bytes of a record, the elements of a dynamic array or an opaque
// datum of a higher layer.
class TNativeValue {
public:
    enum TKind : uint8_t {
        nvkEmpty,
        nvkBoolean,
        nvkInteger,
        nvkFloat,
        nvkString,
        nvkObject,
        nvkClass,
        nvkBytes,
        nvkArray,
        nvkOpaque,
    };

    TNativeValue() = default;
    static TNativeValue FromBoolean(bool AValue);
    static TNativeValue FromInteger(int64_t AValue);
    static TNativeValue FromFloat(double AValue);
    static TNativeValue FromString(String AValue);
    static TNativeValue FromObject(TNativeObject* AValue);
    static TNativeValue FromClass(const TNativeClassType* AValue);
    static TNativeValue FromBytes(TBytes AValue);
    static TNativeValue FromArray(std::vector<TNativeValue> AValue);
    // nullptr gives the empty value.
    static TNativeValue FromOpaque(TNativeOpaqueRef AValue);

    TKind Kind() const { return static_cast<TKind>(FData.index()); }
    bool IsEmpty() const { return Kind() == nvkEmpty; }
    // The readers raise EReflectionError for a value of another kind (integers and floats convert into each other,
    // Booleans read as 0 and 1, a one-character string reads as its character code).
    bool AsBoolean() const;
    int64_t AsInteger() const;
    int32_t AsInt32() const { return static_cast<int32_t>(AsInteger()); }
    double AsFloat() const;
    const String& AsString() const;
    TNativeObject* AsObject() const;
    const TNativeClassType* AsClass() const;
    const TBytes& AsBytes() const;
    const std::vector<TNativeValue>& AsArray() const;
    // The opaque datum; nullptr for a value of any other kind.
    const TNativeOpaqueValue* AsOpaque() const;

    friend bool operator==(const TNativeValue&, const TNativeValue&) = default;

private:
    std::variant<std::monostate, bool, int64_t, double, String, TNativeObject*, const TNativeClassType*, TBytes,
                 std::vector<TNativeValue>, TNativeOpaqueRef>
        FData;
};

// What a member is read, written or invoked on: an object, or for class members a class type.
struct TNativeReceiver {
    TNativeObject* Instance = nullptr;
    const TNativeClassType* Class = nullptr;
};

enum TNativeVisibility : uint8_t { nvPrivate, nvProtected, nvPublic, nvPublished };
enum TNativeMethodKind : uint8_t {
    nmkProcedure,
    nmkFunction,
    nmkConstructor,
    nmkDestructor,
    nmkClassProcedure,
    nmkClassFunction,
    nmkOther,
};
enum TNativeDispatchKind : uint8_t { ndkStatic, ndkVirtual, ndkDynamic };
enum TNativeParamFlag : uint8_t { npfNone = 0, npfConst = 1, npfVar = 2, npfOut = 4 };

struct TNativeParameter {
    String Name;
    TNativeTypeRef Type; // nullptr: an untyped parameter
    uint8_t Flags = npfNone;
};

using TNativeGetter = std::function<TNativeValue(const TNativeReceiver&)>;
using TNativeSetter = std::function<void(const TNativeReceiver&, const TNativeValue&)>;
using TNativeIndexedGetter = std::function<TNativeValue(const TNativeReceiver&, std::span<const TNativeValue>)>;
using TNativeIndexedSetter =
    std::function<void(const TNativeReceiver&, std::span<const TNativeValue>, const TNativeValue&)>;
// A method receives its arguments in order and may change those of var and out parameters.
using TNativeInvoker = std::function<TNativeValue(const TNativeReceiver&, std::span<TNativeValue>)>;

struct TNativeProperty {
    String Name;
    TNativeVisibility Visibility = nvPublic;
    TNativeTypeRef Type;
    TNativeGetter Getter;
    TNativeSetter Setter;
    bool Writable() const { return static_cast<bool>(Setter); }
    TNativeValue GetValue(const TNativeReceiver& AReceiver) const;
    void SetValue(const TNativeReceiver& AReceiver, const TNativeValue& AValue) const;
};

// An indexed property: its index parameters are those of its read accessor (none when it has no reader).
struct TNativeIndexedProperty {
    String Name;
    TNativeVisibility Visibility = nvPublic;
    TNativeTypeRef Type;
    std::vector<TNativeParameter> ReadParameters;
    TNativeIndexedGetter Getter;
    TNativeIndexedSetter Setter;
    bool HasReader() const { return static_cast<bool>(Getter); }
    bool Writable() const { return static_cast<bool>(Setter); }
    // The number of indexes must match the reader's parameters.
    TNativeValue GetValue(const TNativeReceiver& AReceiver, std::span<const TNativeValue> AIndexes) const;
    void SetValue(const TNativeReceiver& AReceiver, std::span<const TNativeValue> AIndexes,
                  const TNativeValue& AValue) const;
};

struct TNativeMethod {
    String Name;
    TNativeVisibility Visibility = nvPublic;
    TNativeMethodKind Kind = nmkProcedure;
    TNativeDispatchKind Dispatch = ndkStatic;
    TNativeTypeRef ResultType; // nullptr for a procedure and a constructor
    std::vector<TNativeParameter> Parameters;
    TNativeInvoker Invoker;
    // The number of arguments must match the parameters.
    TNativeValue Invoke(const TNativeReceiver& AReceiver, std::span<TNativeValue> AArguments) const;
};

// A described class: name, parent, and its declared members in declaration order. Members are added while the class
// is defined (one thread, before anyone looks at it) and never removed, so pointers to them stay valid while the
// class type lives.
class TNativeClassType {
public:
    TNativeClassType(std::u16string_view AName, std::type_index ATypeIndex, const TNativeClassType* AParent,
                     std::function<bool(const TNativeObject*)> AIsInstance);
    // Frees the class's slot of the live-object table.
    ~TNativeClassType();
    TNativeClassType(const TNativeClassType&) = delete;
    TNativeClassType& operator=(const TNativeClassType&) = delete;

    const String& Name() const { return FName; }
    std::type_index TypeIndex() const { return FTypeIndex; }
    const TNativeClassType* Parent() const { return FParent; }
    // The type of references to objects of this class.
    const TNativeTypeRef& Type() const { return FType; }
    // The object is of this class or of a descendant (false for nullptr).
    bool IsInstance(const TNativeObject* AObject) const;
    // This class or one of its ancestors is AClass.
    bool InheritsFrom(const TNativeClassType* AClass) const;

    TNativeProperty& AddProperty(TNativeProperty AProperty);
    TNativeIndexedProperty& AddIndexedProperty(TNativeIndexedProperty AProperty);
    TNativeMethod& AddMethod(TNativeMethod AMethod);

    // The declared members, or with ADeclaredOnly false also the inherited ones (this class's first, then each
    // ancestor's).
    std::vector<const TNativeProperty*> GetProperties(bool ADeclaredOnly) const;
    std::vector<const TNativeIndexedProperty*> GetIndexedProperties(bool ADeclaredOnly) const;
    std::vector<const TNativeMethod*> GetMethods(bool ADeclaredOnly) const;

private:
    String FName;
    std::type_index FTypeIndex;
    const TNativeClassType* FParent;
    std::function<bool(const TNativeObject*)> FIsInstance;
    TNativeTypeRef FType;
    std::vector<std::unique_ptr<TNativeProperty>> FProperties;
    std::vector<std::unique_ptr<TNativeIndexedProperty>> FIndexedProperties;
    std::vector<std::unique_ptr<TNativeMethod>> FMethods;
    friend struct TNativeHandleTableAccess;
    mutable uint64_t FNativeHandle = 0; // guarded by the table's lock
};

// A registry of class types, keyed by the C++ type they describe. Defining is done before use; look-ups may run on
// any thread.
class TNativeReflection {
public:
    TNativeReflection() = default;
    TNativeReflection(const TNativeReflection&) = delete;
    TNativeReflection& operator=(const TNativeReflection&) = delete;

    // Describes the C++ class T (a descendant of TNativeObject) under AName, with the described class of AParent as
    // its parent (nullptr: none). Defining T again returns the first description unchanged.
    template <class T> TNativeClassType& DefineClass(std::u16string_view AName, const std::type_info* AParent)
    {
        return Define(AName, typeid(T), AParent,
                      [](const TNativeObject* AObject) { return dynamic_cast<const T*>(AObject) != nullptr; });
    }

    // The class type that describes a C++ class, nullptr when none does.
    const TNativeClassType* FindClassType(const std::type_info& AClass) const;
    // The class type of an object's exact (dynamic) class, nullptr for nullptr or an undescribed class.
    const TNativeClassType* ClassTypeOf(const TNativeObject* AObject) const;

private:
    TNativeClassType& Define(std::u16string_view AName, const std::type_info& AClass, const std::type_info* AParent,
                             std::function<bool(const TNativeObject*)> AIsInstance);

    mutable std::shared_mutex FLock;
    std::map<std::type_index, std::unique_ptr<TNativeClassType>> FClasses;
};

// The process's own registry: the server's run-time classes describe themselves here; created on first use.
TNativeReflection& SharedNativeReflection();

// ---- Live-object table ----------------------------------------------------------------------------------------------
//
// Programs never hold addresses of native objects or classes: they hold handles of one process-wide table, the slot
// number in the low 32 bits and the slot's generation in the high 32 bits. An object or class takes a slot the first
// time it is handed out and keeps it until it is destroyed; the slot's generation then moves on, so every handle
// still held turns stale and resolves to nullptr. Object and class handles never resolve as each other. Any thread.
using TNativeHandle = uint64_t;
// 0 for nullptr.
TNativeHandle NativeObjectHandle(TNativeObject* AObject);
TNativeHandle NativeClassHandle(const TNativeClassType* AClass);
// nullptr for 0, a stale handle or a handle of the other kind.
TNativeObject* NativeObjectOf(TNativeHandle AHandle);
const TNativeClassType* NativeClassOf(TNativeHandle AHandle);
