// What the runtime asks of the native side: the value calls of a native application module (flat value blocks), the
// native class binding's access to one property, array property or global, and its calls of one routine or method.
// The application model's modules implement the first; the binding's members the others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TCVNObject;
class TCVNValue;
class TNativeClassType;

// The instance type passed to a module's class calls: the value type of the receiver (a native class or a native
// object).
enum : int32_t { CVNExternalKindClass = 6, CVNExternalKindInstance = 7 };

// A native application module's value calls, with the sizes of its exports: a single value block is an Int32 size,
// an argument or index block (several values) an Int64 size. Blocks passed in are flat value blocks of the caller;
// a block handed back (AValue, AResult) stays the module's and is read only until the module's next call on the same
// thread. A module that answers False raises "Module execution error: <the module's text>"; a missing export raises
// the call error naming it.
//
// Every module has a tag, unique in the process and never reused: the origin that ExtClass and ExtInstance values
// read from its blocks carry, so that its handles reach only its own calls (cvnexternalvalue.h).
class ICVNExternalModule {
public:
    ICVNExternalModule();
    virtual ~ICVNExternalModule();
    ICVNExternalModule(const ICVNExternalModule&) = delete;
    ICVNExternalModule& operator=(const ICVNExternalModule&) = delete;

    uint64_t ExternalTag() const { return FExternalTag; }
    // Raises the failure of a block the module handed back (too short, or not a value): the module's own error
    // with ADetail. The base raises ADetail as an execution error.
    [[noreturn]] virtual void RaiseResultError(const std::u16string& ADetail);

    virtual void GetClassProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData,
                                  const void*& AValue, int32_t& AValueSize) = 0;
    virtual void SetClassProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData,
                                  const void* AValue, int32_t AValueSize) = 0;
    virtual void GetClassArrayProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData,
                                       int32_t AIndexCount, const void* AIndexes, int64_t AIndexesSize,
                                       const void*& AValue, int32_t& AValueSize) = 0;
    virtual void SetClassArrayProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData,
                                       int32_t AIndexCount, const void* AIndexes, int64_t AIndexesSize,
                                       const void* AValue, int32_t AValueSize) = 0;
    virtual void ExecuteClassProcedure(int32_t AInstanceType, intptr_t AInstanceData, intptr_t ARoutineData,
                                       int32_t AArgumentCount, const void* AArguments, int64_t AArgumentsSize) = 0;
    virtual void ExecuteClassFunction(int32_t AInstanceType, intptr_t AInstanceData, intptr_t ARoutineData,
                                      int32_t AArgumentCount, const void* AArguments, int64_t AArgumentsSize,
                                      const void*& AResult, int32_t& AResultSize) = 0;
    virtual void GetVariable(intptr_t AVariableData, const void*& AValue, int32_t& AValueSize) = 0;
    virtual void SetVariable(intptr_t AVariableData, const void* AValue, int32_t AValueSize) = 0;
    virtual void ExecuteProcedure(intptr_t ARoutineData, int32_t AArgumentCount, const void* AArguments,
                                  int64_t AArgumentsSize) = 0;
    virtual void ExecuteFunction(intptr_t ARoutineData, int32_t AArgumentCount, const void* AArguments,
                                 int64_t AArgumentsSize, const void*& AResult, int32_t& AResultSize) = 0;
    // The class name of a native instance ("" when the module names none) and the module's type test.
    virtual std::u16string GetClassName(intptr_t AInstanceData) = 0;
    virtual bool InstanceOfClass(intptr_t AInstanceData, intptr_t AClassTypeData) = 0;

protected:
    // Takes the module out of the registry of tags, waiting for an `is` that runs on it through its tag
    // (ExternalModuleInstanceOf). A derived module calls it first in its destructor, before anything that such a
    // call uses goes away; the base destructor calls it again (a second call does nothing).
    void WithdrawExternal();

private:
    uint64_t FExternalTag;
};

// The native binding of one external property, array property or global (the FExternalData of a declaration that no
// module serves points to one). AObject is a native object (AIsClass False) or a native class; for a global the
// context's global object. The binding converts between its native values and TCVNValue by the member's declared
// types; failures raise (also a call that does not fit the member, such as an index on a plain property). AObject is
// a handle of the live-object table (platform/reflection.h), never an address: a stale one raises.
class ICVNExternalBinding {
public:
    virtual ~ICVNExternalBinding() = default;

    virtual void GetValue(intptr_t AObject, bool AIsClass, TCVNValue& AValue) const = 0;
    virtual void SetValue(intptr_t AObject, bool AIsClass, const TCVNValue& AValue) const = 0;
    virtual void GetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                               TCVNValue& AValue) const = 0;
    virtual void SetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                               const TCVNValue& AValue) const = 0;
};

// The native binding of one external routine or method (the FExternalData of a routine declaration that no module
// serves points to one): calls it on a native object (AInstance) or, for a class method, a native class (AClass),
// with the arguments converted by its parameters' types, and converts its result by its result type into AResult
// when one is wanted. Failures raise.
class ICVNExternalRoutineBinding {
public:
    virtual ~ICVNExternalRoutineBinding() = default;

    virtual void Call(TCVNObject* AInstance, const TNativeClassType* AClass, const std::vector<TCVNValue*>& AArguments,
                      TCVNValue* AResult) const = 0;
};

inline intptr_t CVNExternalRoutineData(const ICVNExternalRoutineBinding* ABinding)
{
    return reinterpret_cast<intptr_t>(ABinding);
}
inline const ICVNExternalRoutineBinding* CVNExternalRoutineOf(intptr_t AExternalData)
{
    return reinterpret_cast<const ICVNExternalRoutineBinding*>(AExternalData);
}

// The FExternalData of a declaration bound to ABinding. The pointer is the interface's (which need not be the
// address of the object that implements it); the runtime casts it back to ICVNExternalBinding.
inline intptr_t CVNExternalBindingData(const ICVNExternalBinding* ABinding)
{
    return reinterpret_cast<intptr_t>(ABinding);
}
inline const ICVNExternalBinding* CVNExternalBindingOf(intptr_t AExternalData)
{
    return reinterpret_cast<const ICVNExternalBinding*>(AExternalData);
}
