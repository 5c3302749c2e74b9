// ISAM dataset components, parameters: the parameter collection of queries, remote procedures and custom-function
// calls, with names that share one value, typed access, BLOB streams, the engine's parameter form (one definition a
// parameter plus one value buffer) and the SQL statement scanner that finds ":name" references.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/cvnstring.h"
#include "foundation/cvnvariant.h"
#include "osprax/lib/ospraxlb_engine.h"
#include "platform/dbparams.h"
#include "platform/dbtypes.h"
#include "platform/stream.h"

namespace osprax {

class TOSPRAXParams;

// Engine type and subtype of a framework field type (no type: 0, 0). The BLOB kinds (ftBlob .. ftTypedBinary) always
// give engine type 3.
void FieldTypeToEngineType(TFieldType AType, uint8_t& ADataType, uint8_t& ASubType);
// The framework type of an engine type and subtype as parameters take it; AUnchanged for engine type 0 and for
// types without a parameter form.
TFieldType EngineTypeToParamType(uint8_t ADataType, uint8_t ASubType, TFieldType AUnchanged);

class TOSPRAXParam {
public:
    // A string longer than this many bytes in the code page goes to the engine as a memo.
    static constexpr size_t MaxStringParamSize = 512;

    explicit TOSPRAXParam(TOSPRAXParams* ACollection = nullptr) : FCollection(ACollection) {}
    TOSPRAXParam(const TOSPRAXParam&) = delete;
    TOSPRAXParam& operator=(const TOSPRAXParam&) = delete;

    TOSPRAXParams* Collection() const { return FCollection; }
    int Index() const;
    const String& Name() const { return FName; }
    void SetName(const String& AValue);
    // The name, else "Param" and the 1-based position.
    String DisplayName() const;

    // Type and value act on the first parameter of the same name, so parameters that share a name share both.
    TFieldType DataType() const;
    // Sets the type and clears the value.
    void SetDataType(TFieldType AValue);
    Variant Value() const;
    // Marks the parameter bound (unless AValue is Empty), null for Empty and Null, and gives a parameter of unknown
    // type the type of the value's kind.
    void SetValue(const Variant& AValue);

    // These act on the parameter itself.
    bool IsNull() const { return FNull; }
    bool Bound() const { return FBound; }
    void SetBound(bool AValue) { FBound = AValue; }
    // Null and unassigned; Bound stays.
    void Clear();

    // Reads give 0, False or "" for a null parameter.
    bool AsBoolean() const;
    double AsFloat() const;
    Currency AsCurrency() const;
    Currency AsBCD() const { return AsCurrency(); }
    int32_t AsInteger() const;
    int32_t AsSmallInt() const { return AsInteger(); }
    int32_t AsWord() const { return AsInteger(); }
    int64_t AsLargeInt() const;
    String AsString() const;
    String AsMemo() const { return AsString(); }
    String Text() const { return AsString(); }
    // Bytes of a BLOB value (the code page's bytes of a text).
    std::string AsBlob() const;
    double AsDate() const { return AsDateTime(); }
    double AsTime() const { return AsDateTime(); }
    double AsDateTime() const;

    // Writes set the type named, then the value (text is kept as bytes of the code page; a character the code page
    // cannot hold is refused).
    void SetAsBoolean(bool AValue);
    void SetAsFloat(double AValue);
    void SetAsCurrency(Currency AValue);
    void SetAsBCD(Currency AValue);
    void SetAsInteger(int32_t AValue);
    void SetAsSmallInt(int32_t AValue);
    void SetAsWord(int32_t AValue);
    void SetAsLargeInt(int64_t AValue);
    void SetAsString(const String& AValue);
    void SetAsMemo(const String& AValue);
    void SetAsBlob(const std::string& AValue);
    void SetAsDate(double AValue);
    void SetAsTime(double AValue);
    void SetAsDateTime(double AValue);
    // The type stays.
    void SetText(const String& AValue);

    // Bytes of the value in the engine's record form (raises for types without one), and the value from them.
    int32_t GetDataSize() const;
    void GetData(uint8_t* ABuffer) const;
    void SetData(const uint8_t* ABuffer);
    // ASize bytes as a BLOB value.
    void SetBlobData(const uint8_t* ABuffer, int32_t ASize);

    // The whole stream from position 0 as a BLOB (the type is always ftBlob); the BLOB bytes written at position 0.
    void LoadFromStream(TPlatformStream& AStream, TFieldType ABlobType = ftBlob);
    void SaveToStream(TPlatformStream& AStream) const;
    void LoadFromFile(const String& AFileName, TFieldType ABlobType = ftBlob);
    void SaveToFile(const String& AFileName) const;

    // From another parameter: type, value (or Clear), Bound and name. From a framework parameter: the same, a byte
    // value kept as bytes.
    void Assign(const TOSPRAXParam& ASource);
    void Assign(const TParam& ASource);
    void AssignTo(TParam& ADest) const;
    bool IsEqual(const TOSPRAXParam& AValue) const;

private:
    friend class TOSPRAXParams;
    TOSPRAXParams* FCollection;
    mutable TOSPRAXParam* FParamRef = nullptr;
    Variant FData;
    bool FNull = true;
    String FName;
    TFieldType FDataType = ftUnknown;
    bool FBound = false;

    TOSPRAXParam& ParamRef() const;
    [[noreturn]] void RaiseTypeError(std::u16string_view AFormat) const;
};

// The engine's parameter form: one definition a parameter (FieldNum, FieldName, DataType, SubType, DataSize,
// DataDecimals, Offset) and one buffer in which each parameter has a has-value byte at its Offset followed by
// DataSize bytes. BLOB kinds and long strings take a (32-bit length, pointer) pair pointing into BlobCopies.
struct TOSPRAXParamForm {
    std::vector<TOSPRAXFieldDefinition> Definitions;
    std::vector<uint8_t> Buffer;
    std::vector<std::unique_ptr<std::string>> BlobCopies;
};

class TOSPRAXParams {
public:
    // The engine form carries at most this many parameters.
    static constexpr int MaxParams = 1023;

    explicit TOSPRAXParams(void* AOwner = nullptr) : FOwner(AOwner) {}
    TOSPRAXParams(const TOSPRAXParams&) = delete;
    TOSPRAXParams& operator=(const TOSPRAXParams&) = delete;

    void* Owner() const { return FOwner; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // The parameter at AIndex as its name resolves (the first of that name).
    TOSPRAXParam& Items(int AIndex) const;
    // The parameter object at AIndex itself.
    TOSPRAXParam& Param(int AIndex) const;
    TOSPRAXParam& Add();
    TOSPRAXParam& CreateParam(TFieldType AType, const String& AName);
    void Delete(int AIndex);
    void Clear();
    TOSPRAXParam* FindParam(std::u16string_view AName) const;
    // Raises "Parameter '%s' not found".
    TOSPRAXParam& ParamByName(std::u16string_view AName) const;
    // With ";" in the names, one value a name (a vector); otherwise one value.
    std::vector<Variant> ParamValues(std::u16string_view ANames) const;
    void SetParamValues(std::u16string_view ANames, const std::vector<Variant>& AValues);

    void Assign(const TOSPRAXParams& ASource);
    // For each source parameter, the parameter of the same name here takes it.
    void AssignValues(const TOSPRAXParams& AValue);
    void AssignValues(const TParams& AValue);
    bool IsEqual(const TOSPRAXParams& AValue) const;

    // One statement of a script: see the scanner in ospraxtb_scanner.cpp. APos is 1-based; on return it stands after
    // the statement, its ";" and the blanks and comments that follow. ALastLine/ALastColumn receive the incoming
    // ALine/AColumn (where this statement starts); ALine/AColumn then describe the new APos. AStatementEnd, when
    // given, receives the 1-based position just after the statement itself (its ";", else the new APos).
    void ScanStatement(const String& AText, int& APos, String& AStatementText, bool ACreateParams, int& ALastColumn,
                       int& ALastLine, int& AColumn, int& ALine, int* AStatementEnd = nullptr);

    // The engine form of the parameters ("No parameter type for parameter '%s'" for a parameter without an engine
    // type; more than MaxParams parameters are refused).
    int BuildDefinitions(TOSPRAXParamForm& AForm) const;
    // Types the parameters from engine definitions (adding those missing, named from the definitions) and, with
    // AWithValues, takes their values from ABuffer (the collection is emptied first then).
    void ApplyDefinitions(int ACount, const TOSPRAXFieldDefinition* ADefinitions, bool AWithValues,
                          const uint8_t* ABuffer, size_t ABufferSize);

    // The legacy binary "Data" property: a count, then each parameter's name, type, value, null flag and Bound.
    void LoadBinaryData(TPlatformStream& AStream);

    // Any change to the collection forgets the resolved names.
    void Changed();

private:
    void* FOwner;
    std::vector<std::unique_ptr<TOSPRAXParam>> FItems;
};

// The parameter type that a "::TYPE" suffix names (ftUnknown for none or an unknown name).
TFieldType ParamTypeFromName(std::u16string_view ATypeName);

} // namespace osprax
