// Named, typed parameters of statements, procedures, functions, scripts, jobs and migrators: THLVParamValue (a value
// with a name and a direction that holds text and bytes to its declared length) and THLVParamValues (the owned list
// of them, found by name). Stream form of one parameter with type information: Int32 ParamType, counted Name (Int32
// character count, the characters in the stream's character set), Int32 DataType, SubType, declared Length, Scale
// and Collation, then the value's stream form (Boolean NULL marker and the data). A list writes Int32 count and its
// parameters; the output-parameter form writes only the values of the OUT, INOUT and RESULT parameters, in list
// order, without count or type information.
#pragma once

#include <cstdint>

#include "hlv/sql/hlvvalue.h"

namespace hlv {

// Parameter directions.
constexpr int32_t HLV_PARAM_UNKNOWN = 0;
constexpr int32_t HLV_PARAM_INPUT = 1;
constexpr int32_t HLV_PARAM_OUTPUT = 2;
constexpr int32_t HLV_PARAM_INPUT_OUTPUT = 3;
constexpr int32_t HLV_PARAM_RESULT = 4;

class THLVParamValue : public THLVContainedValue {
public:
    using THLVContainedValue::THLVContainedValue;

    int32_t ParamType() const { return FParamType; }
    void SetParamType(int32_t AValue) { FParamType = AValue; }
    const String& Name() const { return FName; }
    void SetName(const String& AValue) { FName = AValue; }
    // OUT, INOUT and RESULT.
    bool IsOutput() const;

    // With AWithTypeInfo the direction, name and type attributes first (see the top of this file).
    virtual void Save(THLVMemoryStream& AStream, bool ASaveTypeInfo);
    // With ALoadTypeInfo the direction and name, then the type attributes through the setters (data type first).
    virtual void Load(THLVMemoryStream& AStream, bool ALoadTypeInfo);
    void Save(THLVMemoryStream& AStream) override { Save(AStream, true); }
    void Load(THLVMemoryStream& AStream) override { Load(AStream, true); }

protected:
    bool GetUseDefinedLength() override { return true; }
    String ValueKindWord() override { return u"parameter"; }
    String ValueIdentity(std::u16string_view) override { return FName; }

private:
    int32_t FParamType = HLV_PARAM_UNKNOWN;
    String FName;
};

class THLVParamValues : public THLVValues {
public:
    using THLVValues::THLVValues;

    THLVParamValue* Param(int32_t AIndex) const { return dynamic_cast<THLVParamValue*>(Items(AIndex)); }
    // The first parameter of that name (ignoring case); RaiseParamNotFound when there is none.
    THLVParamValue& FindByName(const String& AParamName);
    // The first parameter of that name, or nullptr.
    THLVParamValue* FindParam(const String& AParamName);
    // A new parameter appended to the list.
    THLVParamValue& CreateNew();
    // An owning list frees every parameter; a referencing list is left as it is.
    void RemoveAll();
    // Error 401 "The parameter <name> does not exist".
    [[noreturn]] virtual void RaiseParamNotFound(const String& AParamName);
    virtual void SaveOutputParams(THLVMemoryStream& AStream);
    // The writer's list and this one must hold the same parameters in the same order.
    virtual void LoadOutputParams(THLVMemoryStream& AStream);

protected:
    THLVValue* CreateValue(int32_t AIndex) override;
};

// The same list over parameters owned elsewhere.
class THLVReferencedParamValues : public THLVParamValues {
public:
    using THLVParamValues::THLVParamValues;

protected:
    bool GetOwnsValues() override { return false; }
};

} // namespace hlv
