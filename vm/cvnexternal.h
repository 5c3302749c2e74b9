// What the execution context asks of the native side for external properties and globals: the value calls of a
// native application module (flat value blocks) and the native binding's property and global access.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/cvnvalue.h"

// Kinds of the native pointer passed to a module's property calls.
enum : int32_t { CVNExternalKindClass = 6, CVNExternalKindInstance = 7 };

// A native application module's value calls. Blocks passed in are flat value blocks owned by the caller; a block
// handed back stays the module's (valid until its next call on the same thread) and is read within its size.
// Each call answers False when the module failed.
class ICVNExternalModule {
public:
    virtual ~ICVNExternalModule() = default;

    virtual bool GetClassProperty(int32_t AKind, intptr_t APointer, const uint8_t*& AResult, int64_t& AResultSize,
                                  intptr_t AExternalData) = 0;
    virtual bool GetClassArrayProperty(int32_t AKind, intptr_t APointer, const uint8_t*& AResult,
                                       int64_t& AResultSize, int64_t AParameterSize, const uint8_t* AParameters,
                                       int32_t AParameterCount, intptr_t AExternalData) = 0;
    virtual bool SetClassProperty(int32_t AKind, intptr_t APointer, int64_t AValueSize, const uint8_t* AValue,
                                  intptr_t AExternalData) = 0;
    virtual bool SetClassArrayProperty(int32_t AKind, intptr_t APointer, int64_t AValueSize, const uint8_t* AValue,
                                       int64_t AIndexSize, const uint8_t* AIndex, int32_t AParameterCount,
                                       intptr_t AExternalData) = 0;
    virtual bool GetVariable(const uint8_t*& AResult, int64_t& AResultSize, intptr_t AExternalData) = 0;
    virtual bool SetVariable(int64_t AValueSize, const uint8_t* AValue, intptr_t AExternalData) = 0;
};

// The native binding of one external property or global (the binding data of its declaration). The binding converts
// between its native values and TCVNValue by the declared types; failures raise.
class ICVNExternalBinding {
public:
    virtual ~ICVNExternalBinding() = default;

    // AObject is a native object (AIsClass False) or a native class; for a global, the context's global object.
    virtual void GetValue(intptr_t AObject, bool AIsClass, TCVNValue& AValue) = 0;
    virtual void SetValue(intptr_t AObject, bool AIsClass, const TCVNValue& AValue) = 0;
    virtual void GetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                               TCVNValue& AValue) = 0;
    virtual void SetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                               const TCVNValue& AValue) = 0;
};
