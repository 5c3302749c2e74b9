// Data-access framework, common types: the field-type enumeration, option sets, the BCD record, the record-buffer
// form of field values with its conversions to and from Variant, and a byte-array stream for BLOB values.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "foundation/cvnstring.h"
#include "foundation/cvnvariant.h"
#include "platform/stream.h"

// The field types in the platform's order. Stored forms (parameter streams, engine definitions) record the ordinal
// as one byte, and code tests ranges of it ("ftBlob to ftTypedBinary"), so members are never reordered or inserted.
enum TFieldType : uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
    ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
    ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
    ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
    ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended, ftConnection, ftParams,
    ftStream, ftTimeStampOffset, ftObject, ftSingle
};
constexpr int FieldTypeCount = ftSingle + 1;

// "ftString" and so on; "ftUnknown" for an ordinal outside the enumeration.
String FieldTypeName(TFieldType AType);
// Text kinds held in the record: ftString, ftFixedChar, ftGuid (Windows-1252) and ftWideString, ftFixedWideChar.
bool IsStringFieldType(TFieldType AType);
bool IsWideStringFieldType(TFieldType AType);
// Values kept outside the record and reached through BLOB streams: ftBlob .. ftTypedBinary (memo kinds included),
// ftOraBlob, ftOraClob, ftWideMemo.
bool IsBlobFieldType(TFieldType AType);
// The BLOB kinds whose bytes are text: ftMemo, ftFmtMemo, ftOraClob (Windows-1252) and ftWideMemo (UTF-16LE).
bool IsMemoFieldType(TFieldType AType);
// ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint, ftLongWord, ftShortint, ftByte.
bool IsIntegerFieldType(TFieldType AType);
// ftFloat, ftCurrency, ftBCD, ftFMTBcd, ftExtended, ftSingle.
bool IsFloatFieldType(TFieldType AType);

// A small set of enumeration members (the platform's Pascal sets), for members numbered below 32.
template <typename E>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> AMembers)
    {
        for (E m : AMembers)
            FBits |= Bit(m);
    }
    constexpr bool Contains(E AMember) const { return (FBits & Bit(AMember)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TEnumSet& Include(E AMember)
    {
        FBits |= Bit(AMember);
        return *this;
    }
    constexpr TEnumSet& Exclude(E AMember)
    {
        FBits &= ~Bit(AMember);
        return *this;
    }
    constexpr uint32_t Bits() const { return FBits; }
    friend constexpr bool operator==(TEnumSet A, TEnumSet B) { return A.FBits == B.FBits; }

private:
    static constexpr uint32_t Bit(E AMember) { return uint32_t(1) << static_cast<unsigned>(AMember); }
    uint32_t FBits = 0;
};

enum TFieldAttribute { faHiddenCol, faReadonly, faRequired, faLink, faUnNamed, faFixed };
using TFieldAttributes = TEnumSet<TFieldAttribute>;

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = TEnumSet<TIndexOption>;

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// ---- BCD ----------------------------------------------------------------------------------------------------------

// A packed decimal of up to 64 digits: Precision digits in all, two per Fraction byte (high nibble first), the last
// (SignSpecialPlaces & 63) of them after the decimal point; bit 7 of SignSpecialPlaces is the sign.
struct TBcd {
    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;
    uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34);

// Decimal text ("-12.5", no exponent, "." as separator) to BCD; false for other text or more than 64 digits.
bool TryStrToBcd(std::u16string_view AText, TBcd& AValue);
// "-12.5"; trailing zeros after the point and a point without decimals are dropped; "0" for zero.
String BcdToStr(const TBcd& AValue);
// The value with exactly ADecimals places (rounded half away from zero) in a BCD of APrecision digits; raises
// "BCD overflow" when the integer part does not fit.
TBcd CurrencyToBcd(Currency AValue, int APrecision = 32, int ADecimals = 4);
TBcd DoubleToBcd(double AValue, int APrecision = 32, int ADecimals = 8);
// Rounded to four places; raises "BCD overflow" outside the currency range.
Currency BcdToCurrency(const TBcd& AValue);
double BcdToDouble(const TBcd& AValue);

// ---- Record-buffer form of field values -----------------------------------------------------------------------------

// Day number of the date part in the record form: 0001-01-01 is day 1 (the date-time 0, 1899-12-30, is day 693594).
constexpr int32_t DateDelta = 693594;
constexpr int64_t MSecsPerDay = 86400000;

// The record form of an ftTimeStamp value.
struct TSQLTimeStamp {
    int16_t Year = 0;
    uint16_t Month = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint32_t Fractions = 0; // milliseconds
};
static_assert(sizeof(TSQLTimeStamp) == 16);

// Bytes a field of this type and size takes in a record buffer (see the table in platform/db.h); 0 for BLOB kinds
// and for types that have no record form.
int32_t FieldDataSize(TFieldType AType, int32_t ASize);
// Writes AValue (not Null) in the record form into ABuffer, which holds FieldDataSize bytes. The value is converted
// as FieldTypeVariant does (so it raises the same errors); texts and byte arrays longer than the field are cut.
void VariantToFieldData(TFieldType AType, int32_t ASize, const Variant& AValue, void* ABuffer);
// The record form back as a Variant of the type's kind (FieldTypeVariant).
Variant FieldDataToVariant(TFieldType AType, int32_t ASize, const void* ABuffer);

// AValue converted to the Variant kind that fields and parameters of AType hold: Int16, Int32, UInt16, UInt32
// (ftLongWord: always positive), Int8, UInt8, Int64 (ftLargeint: text is read as a 64-bit number), Boolean, Double,
// Currency (ftCurrency, ftBCD), date-time (ftDate, ftTime, ftDateTime, ftTimeStamp), Unicode text (string kinds,
// ftMemo/ftWideMemo), bytes as a byte string (ftBytes, ftVarBytes, BLOB kinds). Empty and Null stay as they are;
// other types keep the value. A value outside the type's range raises "%s is not a valid value for a field of type
// %s"; a value that does not convert raises EVariantTypeCastError.
Variant FieldTypeVariant(TFieldType AType, const Variant& AValue);

// BLOB bytes of a memo kind as text (Windows-1252 or UTF-16LE), and back; for other kinds the bytes as Windows-1252.
String BlobBytesToText(TFieldType AType, const TBytes& ABytes);
TBytes TextToBlobBytes(TFieldType AType, std::u16string_view AText);

// A platform stream over a byte array that it owns; AOnChange, when given, runs after every write or size change
// with the new content (how a BLOB stream hands a written value back to its record).
class TBytesStream : public TPlatformStream {
public:
    explicit TBytesStream(TBytes ABytes = {}) : FBytes(std::move(ABytes)) {}

    using TPlatformStream::Read;
    using TPlatformStream::Write;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override { return static_cast<int64_t>(FBytes.size()); }
    void SetSize(int64_t ASize) override;

    const TBytes& Bytes() const { return FBytes; }
    void SetOnChange(std::function<void(const TBytes&)> AOnChange) { FOnChange = std::move(AOnChange); }

private:
    TBytes FBytes;
    int64_t FPosition = 0;
    std::function<void(const TBytes&)> FOnChange;
};

// Every byte of AStream from position 0.
TBytes ReadAllBytes(TPlatformStream& AStream);
