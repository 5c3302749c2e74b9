// The SQL engine's typed values: THLVValue (a value of any data type that converts between every pair of types by
// fixed rules and raises error 1011 on conversion, range and truncation failures; compares, streams and moves
// itself into record buffers), THLVContainedValue (a value owning its data), THLVReferenceValue (a value standing
// for another one), and the value lists THLVValues and THLVKeyValues.
//
// Stream form of one value: Boolean NULL marker (1 when NULL), then, when not NULL: type 1 a counted string; type 2
// Int32 count and the bytes; type 3 Int32 size and the stored bytes; 4 Boolean; 5 Int16; 6, 10, 11, 13 Int32;
// 7, 12, 14 Int64; 8 Float64; 9 Int64 (value x 10,000). A list writes Int32 count and its values; a key list adds
// Int32 row ID.
//
// Raw (record-buffer) form, engine format / platform format (the record form of platform/dbtypes.h): type 1 the
// characters and a terminating 0 (byte or word); type 2 subtype 0 UInt16 count and the bytes, fixed subtypes the
// bytes; type 3 nothing; 4 one byte / Int16 0 or 1; 5 Int16; 6, 10, 11, 13 Int32; 7, 14 Int64; 8 Float64; 9 Int64 /
// the platform's BCD of precision 32 with the value's scale; 12 Int64 / Float64 of the same millisecond count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/sql/hlvtypes.h"
#include "foundation/cvnvariant.h"

namespace hlv {

class THLVMemoryStream;
class THLVStream;
class THLVRowValues;

using THLVBytes = TBytes;

// UTF-16 characters stored at any offset of a row or an index page: characters at an odd address are handed out
// from an aligned copy kept in ACopy; others are handed out in place.
const char16_t* HLVAlignedChars(const uint8_t* AData, int32_t ALength, String& ACopy);

class THLVValue : public THLVBaseObject {
public:
    explicit THLVValue(int32_t ACharacterSetToUse);
    ~THLVValue() override;

    // ---- Errors (code 1011 "An error occurred with the %s %s (%s)") -------------------------------------------------
    // With AWithValue the identity is the value's own text and AText appears in the reason; without it AText is the
    // identity. Subclasses change only the words that name the value (ValueKindWord, ValueIdentity).
    [[noreturn]] virtual void RaiseTruncationError(std::u16string_view AText, bool AWithValue);
    [[noreturn]] virtual void RaiseRangeError(std::u16string_view AText, bool AWithValue);
    [[noreturn]] virtual void RaiseConversionError(std::u16string_view AText, bool AWithValue);

    // ---- Type attributes ----------------------------------------------------------------------------------------
    int32_t CharacterSet() const { return FCharacterSet; }
    int32_t DataType() const { return FDataType; }
    int32_t SubType() const { return FSubType; }
    int32_t Scale() const { return FScale; }
    int32_t Collation() const { return FCollation; }
    // The ANSI code page of the collation's locale (0: the system's default); converts ANSI text.
    int32_t CodePage() const { return FCodePage; }
    virtual void SetDataType(int32_t AValue) { FDataType = AValue; }
    virtual void SetSubType(int32_t AValue) { FSubType = AValue; }
    virtual void SetScale(int32_t AValue) { FScale = AValue; }
    virtual void SetCollation(int32_t AValue);

    // ---- Storage (implemented by subclasses; no conversion: called only for the types the store holds) ------------
    virtual bool GetNull() = 0;
    // The NULL marker only; the data is untouched.
    virtual void SetNullFlag(bool AValue) = 0;
    virtual bool GetAnyNull() { return GetNull(); }
    virtual int32_t GetSize() = 0;
    virtual void SetSize(int32_t AValue) = 0;
    virtual int32_t GetLength() = 0;
    virtual void SetLength(int32_t AValue) = 0;
    // The stream holding a BLOB or CLOB.
    virtual THLVMemoryStream* GetDataBlobStream() = 0;
    // Text of type 1 or CLOB.
    virtual void GetDataString(String& AText) = 0;
    virtual void GetDataAnsiString(std::string& AText) = 0;
    virtual void GetDataUnicodeString(String& AText) = 0;
    // The stored characters in place and their count: ANSI for an ANSI value, UTF-16 for a Unicode value (nullptr
    // and 0 for the other character set).
    virtual const char* GetDataAnsiBuffer(int32_t& ALength) = 0;
    virtual const char16_t* GetDataUnicodeBuffer(int32_t& ALength) = 0;
    // The stored bytes of types 1, 2 and 3 (characters as stored).
    virtual void GetDataBytes(THLVBytes& ABytes) = 0;
    virtual const uint8_t* GetDataBytesBuffer(int32_t& ALength) = 0;
    virtual bool GetDataBoolean() = 0;
    virtual int16_t GetDataSmallInt() = 0;
    virtual int32_t GetDataInteger() = 0;
    virtual int64_t GetDataLargeInt() = 0;
    virtual Currency GetDataCurrency() = 0;
    virtual double GetDataDouble() = 0;
    virtual void SetDataString(std::u16string_view AText) = 0;
    virtual void SetDataAnsiString(std::string_view AText) = 0;
    virtual void SetDataUnicodeString(std::u16string_view AText) = 0;
    virtual void SetDataBytes(const THLVBytes& ABytes) = 0;
    // ACount bytes of AStream from its position (all of it from its start when ACount is 0); no stream: the size.
    virtual void SetDataBlob(THLVStream* AStream, int64_t ACount) = 0;
    virtual void SetDataBoolean(bool AValue) = 0;
    virtual void SetDataSmallInt(int16_t AValue) = 0;
    virtual void SetDataInteger(int32_t AValue) = 0;
    virtual void SetDataLargeInt(int64_t AValue) = 0;
    virtual void SetDataCurrency(Currency AValue) = 0;
    virtual void SetDataDouble(double AValue) = 0;

    virtual int64_t GetMemorySize();

    // ---- Whole-value operations ---------------------------------------------------------------------------------
    // Stores the type's empty or zero value; the NULL marker stays.
    virtual void Clear();
    virtual void Assign(THLVValue& AFromValue);
    // -1, 0, 1. NULL sorts first; APartialLength (characters, 0: whole texts), ACaseInsensitive and ACollation apply
    // to text only. A value of another type is converted to this value's type first (1011 when it does not convert).
    virtual int32_t Compare(THLVValue& AValueToCompare, int32_t APartialLength, bool ACaseInsensitive,
                            int32_t ACollation);
    virtual void Save(THLVMemoryStream& AStream);
    virtual void Load(THLVMemoryStream& AStream);
    // Writes the raw form into ABuffer (nothing for NULL or no buffer); true when the value is not NULL.
    virtual bool SaveRaw(void* ABuffer, bool AVCLFormat);
    // No buffer sets NULL; otherwise the value reads the raw form. ABufferSize, when known (not negative), bounds the
    // read of zero-terminated text.
    virtual void LoadRaw(const void* ABuffer, bool AVCLFormat, int32_t ABufferSize = -1);

    // ---- Properties -----------------------------------------------------------------------------------------------
    bool Null() { return GetNull(); }
    // True: Clear, then the NULL marker; false: the marker only.
    void SetNull(bool AValue);
    bool AnyNull() { return GetAnyNull(); }
    // The stored data is the type's empty or zero value (the NULL marker is not considered).
    bool Empty();
    int32_t Length() { return GetLength(); }
    int32_t Size() { return GetSize(); }
    int64_t MemorySize() { return GetMemorySize(); }

    // Typed access. Every setter clears the NULL marker first, so a failed conversion leaves the value not NULL
    // with its previous data.
    String AsString();
    void SetAsString(std::u16string_view AValue);
    std::string AsAnsiString();
    void SetAsAnsiString(std::string_view AValue);
    String AsUnicodeString();
    void SetAsUnicodeString(std::u16string_view AValue);
    THLVBytes AsBytes();
    void SetAsBytes(const THLVBytes& AValue);
    // The stored stream of a BLOB or CLOB (callers may read and write it).
    THLVMemoryStream& AsBlob();
    // The whole of AStream from its start.
    void SetAsBlob(THLVStream& AStream);
    bool AsBoolean();
    void SetAsBoolean(bool AValue);
    int16_t AsSmallInt();
    void SetAsSmallInt(int16_t AValue);
    int32_t AsInteger();
    void SetAsInteger(int32_t AValue);
    int64_t AsLargeInt();
    void SetAsLargeInt(int64_t AValue);
    Currency AsCurrency();
    void SetAsCurrency(Currency AValue);
    double AsDouble();
    void SetAsDouble(double AValue);
    int32_t AsDate();
    void SetAsDate(int32_t AValue);
    int32_t AsTime();
    void SetAsTime(int32_t AValue);
    int64_t AsTimeStamp();
    void SetAsTimeStamp(int64_t AValue);
    // The platform's floating date-time.
    double AsDateTime();
    void SetAsDateTime(double AValue);
    int32_t AsYearMonthInterval();
    void SetAsYearMonthInterval(int32_t AValue);
    int64_t AsDayTimeInterval();
    void SetAsDayTimeInterval(int64_t AValue);
    Variant AsVariant();
    void SetAsVariant(const Variant& AValue);

    // Interval access in a given interval type (comparison and assignment).
    int32_t GetYearMonthInterval(int32_t AYearMonthIntervalType);
    int64_t GetDayTimeInterval(int32_t ADayTimeIntervalType);
    void SetYearMonthInterval(int32_t AValue, int32_t AYearMonthIntervalType);
    void SetDayTimeInterval(int64_t AValue, int32_t ADayTimeIntervalType);

protected:
    // The words of the 1011 messages: "value" and, for the forms without the value, the text itself.
    virtual String ValueKindWord() { return u"value"; }
    virtual String ValueIdentity(std::u16string_view AText) { return String(AText); }

    // The three errors through the virtual operations above, known to the compiler not to return.
    [[noreturn]] void FailTruncation(std::u16string_view AText, bool AWithValue);
    [[noreturn]] void FailRange(std::u16string_view AText, bool AWithValue);
    [[noreturn]] void FailConversion(std::u16string_view AText, bool AWithValue);

    // Type 1 or CLOB.
    bool IsTextValue() const;
    // Type 2, subtype 130, declared length ALength: read and written as the raw form of another type.
    bool IsFixedBytes(int32_t ALength);

private:
    int32_t FCharacterSet;
    int32_t FDataType = 0;
    int32_t FSubType = 0;
    int32_t FScale = 0;
    int32_t FCollation = 0;
    int32_t FCodePage = 0;
    // Scratch texts and bytes of comparisons, reused so that a value compared again and again allocates once.
    String FScratchText1;
    String FScratchText2;
    THLVBytes FScratchBytes1;
    THLVBytes FScratchBytes2;

    [[noreturn]] void RaiseValueError(std::u16string_view AIdentity, std::u16string_view AReason);
    // The value's text for the messages that quote it; empty when it has none.
    String TextForMessage();
    String TextValue();
    // The value's text read by a parser (text, value) -> Boolean; the conversion error when it refuses.
    template <typename T, typename TParse>
    T ParseText(TParse AParse);
    int64_t FixedBytesValue(int32_t ACount);
    void StoreFixedBytes(const void* AData, int32_t ACount);
    // Single-field interval values and their setters.
    int64_t SingleFieldValue();
    void SetSingleFieldValue(int64_t AValue, std::u16string_view AText);
    // An integer getter: the sources it accepts besides text, Boolean, the integers, Float, Decimal and single-field
    // intervals are fixed bytes of AFixedBytes, Date and Time (ADateAndTime) and Timestamp (ATimestamp).
    int64_t IntegerValue(int64_t AMinimum, int64_t AMaximum, int32_t AFixedBytes, bool ADateAndTime, bool ATimestamp);
    int64_t TextToLargeIntChecked(std::u16string_view AText, int64_t AMinimum, int64_t AMaximum);
    void StoreDate(int64_t AValue, std::u16string_view AText);
    void StoreTime(int64_t AValue, std::u16string_view AText);
    void StoreTimeStamp(int64_t AValue, std::u16string_view AText);
    void StoreDecimal(Currency AValue);
    int32_t CompareSameType(THLVValue& AOther, int32_t APartialLength, bool ACaseInsensitive, int32_t ACollation);
};

// A value that owns its data in a raw store (a memory stream in the value's character set): type 1 subtype 0 an
// Integer count and the characters; fixed subtypes exactly Length characters or bytes (text padded with spaces);
// type 2 subtype 0 an Integer count and the bytes; type 3 the data itself; the other types their fixed-size data.
class THLVContainedValue : public THLVValue {
public:
    explicit THLVContainedValue(int32_t ACharacterSetToUse);
    ~THLVContainedValue() override;

    // Whether text and bytes are held to the declared length (parameters and computed columns), taken from
    // GetUseDefinedLength on first use.
    bool UseDefinedLength();
    // The declared length when it is enforced, else 0.
    int32_t DefinedLength() { return UseDefinedLength() ? FLength : 0; }
    int32_t DeclaredLength() const { return FLength; }
    bool RaiseTruncationErrors() const { return FRaiseTruncationErrors; }
    void SetRaiseTruncationErrors(bool AValue) { FRaiseTruncationErrors = AValue; }
    THLVMemoryStream& RawStream() { return *FRawStream; }

    void SetDataType(int32_t AValue) override;
    void SetSubType(int32_t AValue) override;
    void SetScale(int32_t AValue) override;
    void SetCollation(int32_t AValue) override;

    bool GetNull() override { return FNull; }
    void SetNullFlag(bool AValue) override { FNull = AValue; }
    int32_t GetSize() override;
    void SetSize(int32_t AValue) override;
    // The current length of a variable-length text or byte value, the declared length of a fixed one, the size of a
    // BLOB, the characters of a CLOB; 0 for other types.
    int32_t GetLength() override;
    // The declared length (with the 4-byte length prefix of values) and the store resized to it.
    void SetLength(int32_t AValue) override;
    THLVMemoryStream* GetDataBlobStream() override { return FRawStream.get(); }
    void GetDataString(String& AText) override;
    void GetDataAnsiString(std::string& AText) override;
    void GetDataUnicodeString(String& AText) override { GetDataString(AText); }
    const char* GetDataAnsiBuffer(int32_t& ALength) override;
    const char16_t* GetDataUnicodeBuffer(int32_t& ALength) override;
    void GetDataBytes(THLVBytes& ABytes) override;
    const uint8_t* GetDataBytesBuffer(int32_t& ALength) override;
    bool GetDataBoolean() override;
    int16_t GetDataSmallInt() override;
    int32_t GetDataInteger() override;
    int64_t GetDataLargeInt() override;
    Currency GetDataCurrency() override;
    double GetDataDouble() override;
    void SetDataString(std::u16string_view AText) override;
    void SetDataAnsiString(std::string_view AText) override;
    void SetDataUnicodeString(std::u16string_view AText) override { SetDataString(AText); }
    void SetDataBytes(const THLVBytes& ABytes) override;
    void SetDataBlob(THLVStream* AStream, int64_t ACount) override;
    void SetDataBoolean(bool AValue) override;
    void SetDataSmallInt(int16_t AValue) override;
    void SetDataInteger(int32_t AValue) override;
    void SetDataLargeInt(int64_t AValue) override;
    void SetDataCurrency(Currency AValue) override;
    void SetDataDouble(double AValue) override;
    int64_t GetMemorySize() override;

protected:
    virtual bool GetUseDefinedLength() { return false; }

private:
    bool FNull = true;
    int8_t FUseDefinedLength = -1; // not yet asked
    int32_t FLength = 0;
    bool FRaiseTruncationErrors = true;
    std::unique_ptr<THLVMemoryStream> FRawStream;

    bool Unicode() const;
    int32_t CharSize() const;
    bool FixedLength() const;
    // The store resized to ASize bytes, keeping its bytes (new characters of a fixed text are spaces).
    void ResizeStore(int32_t ASize);
    // The count and bytes of a variable-length type 1 or 2 value (the count bounded by the store).
    const uint8_t* CountedData(int32_t& AByteCount);
    void StoreCounted(const void* AData, int32_t ACount, int32_t AByteCount);
    void StoreFixed(const void* AData, int32_t AByteCount);
    void StoreWhole(const void* AData, int32_t AByteCount);
    void StoreText(std::u16string_view AText);
    template <typename T>
    T ReadFixed();
    template <typename T>
    void WriteFixed(T AValue);
};

// A value without storage that stands for another one (a variable, a parameter, a column of the current row):
// the NULL marker, the size and length and every data accessor go to the target, while the type attributes are
// its own and select the conversions.
class THLVReferenceValue : public THLVValue {
public:
    using THLVValue::THLVValue;

    virtual THLVValue& GetReferencedValue() = 0;

    bool GetNull() override { return GetReferencedValue().GetNull(); }
    void SetNullFlag(bool AValue) override { GetReferencedValue().SetNullFlag(AValue); }
    int32_t GetSize() override { return GetReferencedValue().GetSize(); }
    void SetSize(int32_t AValue) override { GetReferencedValue().SetSize(AValue); }
    int32_t GetLength() override { return GetReferencedValue().GetLength(); }
    void SetLength(int32_t AValue) override { GetReferencedValue().SetLength(AValue); }
    THLVMemoryStream* GetDataBlobStream() override { return GetReferencedValue().GetDataBlobStream(); }
    void GetDataString(String& AText) override { GetReferencedValue().GetDataString(AText); }
    void GetDataAnsiString(std::string& AText) override { GetReferencedValue().GetDataAnsiString(AText); }
    void GetDataUnicodeString(String& AText) override { GetReferencedValue().GetDataUnicodeString(AText); }
    const char* GetDataAnsiBuffer(int32_t& ALength) override { return GetReferencedValue().GetDataAnsiBuffer(ALength); }
    const char16_t* GetDataUnicodeBuffer(int32_t& ALength) override
    {
        return GetReferencedValue().GetDataUnicodeBuffer(ALength);
    }
    void GetDataBytes(THLVBytes& ABytes) override { GetReferencedValue().GetDataBytes(ABytes); }
    const uint8_t* GetDataBytesBuffer(int32_t& ALength) override
    {
        return GetReferencedValue().GetDataBytesBuffer(ALength);
    }
    bool GetDataBoolean() override { return GetReferencedValue().GetDataBoolean(); }
    int16_t GetDataSmallInt() override { return GetReferencedValue().GetDataSmallInt(); }
    int32_t GetDataInteger() override { return GetReferencedValue().GetDataInteger(); }
    int64_t GetDataLargeInt() override { return GetReferencedValue().GetDataLargeInt(); }
    Currency GetDataCurrency() override { return GetReferencedValue().GetDataCurrency(); }
    double GetDataDouble() override { return GetReferencedValue().GetDataDouble(); }
    void SetDataString(std::u16string_view AText) override { GetReferencedValue().SetDataString(AText); }
    void SetDataAnsiString(std::string_view AText) override { GetReferencedValue().SetDataAnsiString(AText); }
    void SetDataUnicodeString(std::u16string_view AText) override { GetReferencedValue().SetDataUnicodeString(AText); }
    void SetDataBytes(const THLVBytes& ABytes) override { GetReferencedValue().SetDataBytes(ABytes); }
    void SetDataBlob(THLVStream* AStream, int64_t ACount) override
    {
        GetReferencedValue().SetDataBlob(AStream, ACount);
    }
    void SetDataBoolean(bool AValue) override { GetReferencedValue().SetDataBoolean(AValue); }
    void SetDataSmallInt(int16_t AValue) override { GetReferencedValue().SetDataSmallInt(AValue); }
    void SetDataInteger(int32_t AValue) override { GetReferencedValue().SetDataInteger(AValue); }
    void SetDataLargeInt(int64_t AValue) override { GetReferencedValue().SetDataLargeInt(AValue); }
    void SetDataCurrency(Currency AValue) override { GetReferencedValue().SetDataCurrency(AValue); }
    void SetDataDouble(double AValue) override { GetReferencedValue().SetDataDouble(AValue); }
};

// ---- Value lists ----------------------------------------------------------------------------------------------------

using THLVValuesArray = std::vector<THLVValue*>;

// An ordered list of values that owns them (frees them when they are dropped from the end or the list is freed)
// or only refers to values owned elsewhere. Slots from Count to Capacity - 1 hold nothing.
class THLVValues : public THLVBaseObject {
public:
    explicit THLVValues(int32_t ACharacterSetToUse);
    ~THLVValues() override;

    int32_t CharacterSet() const { return FCharacterSet; }
    // Taken from GetOwnsValues on first use.
    bool OwnsValues();
    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return static_cast<int32_t>(FItems.size()); }
    // Rounded up to a multiple of 8; below Count an owning list frees the values beyond it from the end.
    void SetCapacity(int32_t AValue);
    // Read for every column of every row: checked here, the error raised out of line.
    THLVValue* Items(int32_t AIndex) const
    {
        if (AIndex < 0 || AIndex >= FCount)
            RaiseIndexError(AIndex);
        return FItems[static_cast<size_t>(AIndex)];
    }
    THLVValue& operator[](int32_t AIndex) const { return *Items(AIndex); }
    // The list as row values (nullptr for any other list): a row copy asks this instead of a dynamic cast.
    virtual THLVRowValues* AsRowValues() { return nullptr; }

    virtual void Add(THLVValue* AValue);
    virtual void Insert(int32_t AInsertPos, THLVValue* AValue);
    // Removes one reference; the value is not freed, even by an owning list.
    virtual void Delete(int32_t ADeletePos);
    // Empties the slots, freeing nothing.
    virtual void DeleteAll();
    // Every value NULL.
    virtual void Clear();
    virtual void Assign(THLVValues& AFromValues);
    // Element-wise over the shorter list (0 when every compared position is equal); text values use their own
    // collation, and APartialLength only at the last position of AValuesToCompare.
    virtual int32_t Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive);
    virtual void Save(THLVMemoryStream& AStream);
    virtual void Load(THLVMemoryStream& AStream);

    // Binary search of an ascending list: 0 when found at AValueIndex, otherwise -1 or 1 with AValueIndex the
    // place where the value would be inserted.
    int32_t FindValue(THLVValue& AValue, int32_t AFindCollation, int32_t& AValueIndex);
    // Ascending (not stable; NULL first).
    void Sort(int32_t ASortCollation);

protected:
    // The value that belongs at AIndex of an owning list that loads into an empty slot (base: none).
    virtual THLVValue* CreateValue(int32_t AIndex);
    virtual bool GetOwnsValues() { return true; }
    virtual void SetCount(int32_t AValue) { FCount = AValue; }

    THLVValuesArray& ItemsArray() { return FItems; }

private:
    int32_t FCharacterSet;
    int8_t FOwnsValues = -1; // not yet asked
    THLVValuesArray FItems;
    int32_t FCount = 0;

    void CheckIndex(int32_t AIndex, int32_t ALimit) const;
    [[noreturn]] void RaiseIndexError(int32_t AIndex) const;
    void Grow(int32_t ACount);
    void SortRange(int32_t ALow, int32_t AHigh, int32_t ASortCollation);
};

// The values of an index key (never owned) with the row ID of their row; each key column brings its collation and
// sort direction.
class THLVKeyValues : public THLVValues {
public:
    using THLVValues::THLVValues;

    virtual int32_t GetColumnCollation(int32_t AIndex) = 0;
    virtual bool GetColumnDescending(int32_t AIndex) = 0;
    virtual int32_t GetRowID() = 0;
    virtual void SetRowID(int32_t AValue) = 0;
    int32_t RowID() { return GetRowID(); }

    void Assign(THLVValues& AFromValues) override;
    // -1 when either list is empty; otherwise the first difference, negated for a descending column.
    int32_t Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive) override;
    void Save(THLVMemoryStream& AStream) override;
    void Load(THLVMemoryStream& AStream) override;

protected:
    bool GetOwnsValues() override { return false; }
};

} // namespace hlv
