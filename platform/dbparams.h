// Data-access framework, parameters: one statement parameter (name, field type, direction, value, sizes) with its
// typed access and BLOB streams, the parameter collection with look-up by name, and the scan of ":name" markers in SQL.
#pragma once

#include <memory>
#include <vector>

#include "foundation/cvnstring.h"
#include "foundation/cvnvariant.h"
#include "platform/dbtypes.h"
#include "platform/stream.h"

class TParams;

class TParam {
public:
    explicit TParam(TParams* AOwner = nullptr) : FOwner(AOwner) {}
    TParam(const TParam&) = delete;
    TParam& operator=(const TParam&) = delete;
    virtual ~TParam() = default;

    TParams* Owner() const { return FOwner; }
    const String& Name() const { return FName; }
    void SetName(String AName) { FName = std::move(AName); }
    // "Param" + its position when the name is empty.
    String DisplayName() const;

    TFieldType DataType() const { return FDataType; }
    // The value is kept; reads convert it to the new type.
    void SetDataType(TFieldType AType) { FDataType = AType; }
    TParamType ParamType() const { return FParamType; }
    void SetParamType(TParamType AType) { FParamType = AType; }
    int32_t Size() const { return FSize; }
    void SetSize(int32_t ASize) { FSize = ASize; }
    uint8_t Precision() const { return FPrecision; }
    void SetPrecision(uint8_t APrecision) { FPrecision = APrecision; }
    uint8_t NumericScale() const { return FNumericScale; }
    void SetNumericScale(uint8_t AScale) { FNumericScale = AScale; }

    // The value as stored (Empty before any value; Null after Clear).
    const Variant& Value() const { return FValue; }
    // Stores the value as it is and marks the parameter bound (unless AValue is Empty). A parameter of type
    // ftUnknown takes its type from the value's kind: ftSmallint, ftInteger, ftWord, ftLongWord, ftShortint, ftByte,
    // ftLargeint, ftFloat, ftBCD (currency), ftDateTime, ftBoolean, ftWideString (Unicode text), ftString (byte
    // string).
    void SetValue(const Variant& AValue);
    // The value converted to the parameter's type (FieldTypeVariant), Null/Empty as they are: what a back-end binds.
    Variant TypedValue() const;
    bool IsNull() const { return FValue.IsClear(); }
    bool Bound() const { return FBound; }
    void SetBound(bool ABound) { FBound = ABound; }
    // The value becomes Null; the type and Bound stay.
    void Clear() { FValue = Variant::Null(); }

    // Reads: 0, false, "" or no bytes when the parameter is null; otherwise the value converted (raising
    // EVariantTypeCastError when it does not convert or does not fit).
    String AsString() const;
    int32_t AsInteger() const;
    int64_t AsLargeInt() const;
    uint32_t AsLongWord() const;
    bool AsBoolean() const;
    double AsFloat() const;
    Currency AsCurrency() const;
    double AsDateTime() const;
    TBytes AsBlob() const;

    // Writes: each sets the type named and stores the value.
    void SetAsString(const String& AValue);         // ftString
    void SetAsWideString(const String& AValue);     // ftWideString
    void SetAsMemo(const String& AValue);           // ftMemo
    void SetAsInteger(int32_t AValue);              // ftInteger
    void SetAsSmallInt(int16_t AValue);             // ftSmallint
    void SetAsWord(uint16_t AValue);                // ftWord
    void SetAsLargeInt(int64_t AValue);             // ftLargeint
    void SetAsLongWord(uint32_t AValue);            // ftLongWord
    void SetAsBoolean(bool AValue);                 // ftBoolean
    void SetAsFloat(double AValue);                 // ftFloat
    void SetAsCurrency(Currency AValue);            // ftCurrency
    void SetAsBCD(Currency AValue);                 // ftBCD
    void SetAsDate(double AValue);                  // ftDate
    void SetAsTime(double AValue);                  // ftTime
    void SetAsDateTime(double AValue);              // ftDateTime
    void SetAsBlob(const TBytes& AValue);           // ftBlob
    // Text converted to the parameter's type without changing it: "null" (any case) gives Null, and an ftLargeint
    // parameter reads the text as a 64-bit number. A parameter of type ftUnknown takes the text as ftWideString.
    void SetText(const String& AText);

    // The whole stream, from position 0, as the BLOB value; the type becomes ABlobType.
    void LoadFromStream(TPlatformStream& AStream, TFieldType ABlobType = ftBlob);
    // The BLOB bytes written at the stream's position.
    void SaveToStream(TPlatformStream& AStream) const;

    // Name, type, direction, sizes, value and Bound of ASource.
    void Assign(const TParam& ASource);

private:
    TParams* FOwner;
    String FName;
    TFieldType FDataType = ftUnknown;
    TParamType FParamType = ptUnknown;
    int32_t FSize = 0;
    uint8_t FPrecision = 0;
    uint8_t FNumericScale = 0;
    Variant FValue;
    bool FBound = false;
};

// An owning, ordered collection of parameters. Names compare without regard to case.
class TParams {
public:
    TParams() = default;
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;
    virtual ~TParams() = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    TParam& Items(int AIndex) const;
    TParam& operator[](int AIndex) const { return Items(AIndex); }

    TParam& AddParam();
    TParam& CreateParam(TFieldType AType, const String& AName, TParamType AParamType);
    void Delete(int AIndex);
    void Clear() { FItems.clear(); }
    int IndexOf(std::u16string_view AName) const;
    // The first parameter of that name, or none.
    TParam* FindParam(std::u16string_view AName) const;
    // The same; raises "Parameter '%s' not found" when absent.
    TParam& ParamByName(std::u16string_view AName) const;
    // For each parameter of ASource, the parameter of the same name here (when there is one) takes its value, type
    // and Bound flag.
    void AssignValues(const TParams& ASource);
    // Copies every parameter of ASource, replacing the content.
    void Assign(const TParams& ASource);

    // Scans ASQL for parameter markers: ":" followed by a name (letters, digits, "_") or by a double-quoted name,
    // outside quoted strings and identifiers ('...', "..."), comments ("-- ..." and "/* ... */"), and not part of
    // "::" (kept as it is, for casts). Returns the text with each marker replaced by "?"; ANames receives the
    // marker names in order (a name may come more than once). With ADoCreate the collection is emptied and one
    // input parameter of unknown type is added for each distinct name, in order of first appearance.
    String ParseSQL(const String& ASQL, bool ADoCreate, std::vector<String>* ANames = nullptr);

private:
    std::vector<std::unique_ptr<TParam>> FItems;
};
