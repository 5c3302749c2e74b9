// ISAM dataset components, custom function definitions: the SQL functions an application adds to the engine (name,
// result type, argument types), which the engine takes in its own record form when it starts. They change only while
// the engine is inactive.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/cvnstring.h"
#include "osprax/lib/ospraxlb_engine.h"
#include "platform/dbtypes.h"

namespace osprax {

class TOSPRAXFunctionParams;
class TOSPRAXFunction;

class TOSPRAXFunctionParam {
public:
    explicit TOSPRAXFunctionParam(TOSPRAXFunctionParams* ACollection) : FCollection(ACollection) {}
    TFieldType DataType() const { return FDataType; }
    void SetDataType(TFieldType AValue);
    void Assign(const TOSPRAXFunctionParam& ASource);

private:
    friend class TOSPRAXFunctionParams;
    TOSPRAXFunctionParams* FCollection;
    TFieldType FDataType = ftUnknown;
};

class TOSPRAXFunctionParams {
public:
    explicit TOSPRAXFunctionParams(TOSPRAXFunction* AOwner = nullptr) : FOwner(AOwner) {}
    TOSPRAXFunctionParams(const TOSPRAXFunctionParams&) = delete;
    TOSPRAXFunctionParams& operator=(const TOSPRAXFunctionParams&) = delete;

    TOSPRAXFunction* Owner() const { return FOwner; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TOSPRAXFunctionParam& Items(int AIndex) const;
    TOSPRAXFunctionParam& CreateFunctionParam(TFieldType ADataType);
    void Assign(const TOSPRAXFunctionParams& ASource);
    bool IsEqual(const TOSPRAXFunctionParams& AValue) const;

private:
    TOSPRAXFunction* FOwner;
    std::vector<std::unique_ptr<TOSPRAXFunctionParam>> FItems;
};

class TOSPRAXFunctions;

class TOSPRAXFunction {
public:
    explicit TOSPRAXFunction(TOSPRAXFunctions* ACollection) : FCollection(ACollection), FFunctionParams(this) {}

    // Name, result type and arguments act on the first function of the same name.
    const String& Name() const;
    void SetName(const String& AValue);
    TFieldType ResultType() const;
    void SetResultType(TFieldType AValue);
    TOSPRAXFunctionParams& Params() { return FFunctionParams; }
    const TOSPRAXFunctionParams& Params() const { return FFunctionParams; }
    void SetParams(const TOSPRAXFunctionParams& AValue);
    String DisplayName() const;
    void Assign(const TOSPRAXFunction& ASource);

private:
    friend class TOSPRAXFunctions;
    TOSPRAXFunctions* FCollection;
    mutable TOSPRAXFunction* FFunctionRef = nullptr;
    String FName;
    TFieldType FResultType = ftUnknown;
    TOSPRAXFunctionParams FFunctionParams;

    TOSPRAXFunction& FunctionRef() const;
};

class TOSPRAXFunctions {
public:
    explicit TOSPRAXFunctions(void* AOwner = nullptr) : FOwner(AOwner) {}
    TOSPRAXFunctions(const TOSPRAXFunctions&) = delete;
    TOSPRAXFunctions& operator=(const TOSPRAXFunctions&) = delete;

    void* Owner() const { return FOwner; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TOSPRAXFunction& Items(int AIndex) const;
    TOSPRAXFunction& CreateFunction(TFieldType AResultType, const String& AFunctionName);
    void Clear() { FItems.clear(); }
    void Assign(const TOSPRAXFunctions& ASource);
    bool IsEqual(const TOSPRAXFunctions& AValue) const;
    TOSPRAXFunction* FindFunction(std::u16string_view AName) const;
    // "Function '%s' not found".
    TOSPRAXFunction& FunctionByName(std::u16string_view AName) const;
    // One engine record a function ("No function result type for function '%s'", "Function parameter data type
    // missing for function '%s'", and more than 64 arguments refused); the count.
    int BuildDefinitions(std::vector<TOSPRAXFunctionDefinition>& ADefinitions) const;
    // Forgets the resolved names (any change to the collection).
    void Changed();

private:
    void* FOwner;
    std::vector<std::unique_ptr<TOSPRAXFunction>> FItems;
};

// "Cannot perform this operation when the engine is active" while the process's engine is active.
void CheckEngineInactive();

} // namespace osprax
