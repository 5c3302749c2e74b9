// Our own variant value (empty, null, integers, floats, currency, date-time, Boolean, strings) with the platform's
// type codes, used by hash tables, property bags, dataset parameters and fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"

// The platform's variant type codes; stored property bags record them, so they are data and never change.
using TVarType = uint16_t;
constexpr TVarType varEmpty = 0;
constexpr TVarType varNull = 1;
constexpr TVarType varSmallint = 2;  // Int16
constexpr TVarType varInteger = 3;   // Int32
constexpr TVarType varSingle = 4;    // Float32
constexpr TVarType varDouble = 5;    // Float64
constexpr TVarType varCurrency = 6;  // Int64 x 10,000
constexpr TVarType varDate = 7;      // Float64 days since 1899-12-30
constexpr TVarType varOleStr = 8;    // UTF-16 text (the platform's wide OLE string)
constexpr TVarType varBoolean = 11;
constexpr TVarType varShortInt = 16; // Int8
constexpr TVarType varByte = 17;     // UInt8
constexpr TVarType varWord = 18;     // UInt16
constexpr TVarType varLongWord = 19; // UInt32
constexpr TVarType varInt64 = 20;
constexpr TVarType varUInt64 = 21;
constexpr TVarType varString = 256;  // byte string (Windows-1252)
constexpr TVarType varUString = 258; // UTF-16 text

// A variant value that cannot be converted to the type asked for, or does not fit it.
class EVariantTypeCastError : public EConvertError {
public:
    using EConvertError::EConvertError;
};

class Variant {
public:
    // Empty (unassigned).
    Variant() = default;
    Variant(bool AValue);
    Variant(int8_t AValue);
    Variant(uint8_t AValue);
    Variant(int16_t AValue);
    Variant(uint16_t AValue);
    Variant(int32_t AValue);
    Variant(uint32_t AValue);
    Variant(long AValue);
    Variant(unsigned long AValue);
    Variant(long long AValue);
    Variant(unsigned long long AValue);
    Variant(float AValue);
    Variant(double AValue);
    Variant(Currency AValue);
    // Unicode strings (varUString).
    Variant(String AValue);
    Variant(const char16_t* AValue);
    Variant(std::u16string_view AValue);
    // Byte strings (varString) must be asked for by name; a char pointer would otherwise turn into a Boolean.
    Variant(const char*) = delete;
    Variant(char) = delete;

    static Variant Null();
    static Variant FromDateTime(double ADateTime);
    // A time stamp (milliseconds since 1970) as a date-time variant.
    static Variant FromMilliseconds(int64_t AMilliseconds);
    static Variant FromOleStr(String AValue);
    static Variant FromAnsiString(AnsiString AValue);

    TVarType VarType() const { return FType; }
    bool IsEmpty() const { return FType == varEmpty; }
    bool IsNull() const { return FType == varNull; }
    // Empty or Null.
    bool IsClear() const { return FType == varEmpty || FType == varNull; }
    // The integer kinds (Smallint, Integer, ShortInt, Byte, Word, LongWord, Int64, UInt64).
    bool IsOrdinal() const;
    // Single, Double and Currency.
    bool IsFloat() const;
    // OleStr, String and UString.
    bool IsStr() const;
    bool IsDate() const { return FType == varDate; }
    bool IsBoolean() const { return FType == varBoolean; }

    // Typed reads with the usual conversions. Empty reads as 0, false or ""; Null and text that does not convert
    // raise EVariantTypeCastError, as does a value outside the range of the type asked for. Floats round to the
    // nearest integer (halves to even); true is 1. Strings read numbers with "." as decimal separator, Booleans as
    // "true"/"false" and date-times as "yyyy-mm-dd[ hh:nn:ss[.zzz]]".
    String AsString() const;
    AnsiString AsAnsiString() const;
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    uint64_t AsUInt64() const;
    double AsDouble() const;
    bool AsBoolean() const;
    Currency AsCurrency() const;
    // Days since 1899-12-30.
    double AsDateTime() const;
    // Milliseconds since 1970 of AsDateTime (no zone conversion).
    int64_t AsMilliseconds() const;

    // The value converted to the type code (varEmpty and varNull give those values); an unknown code raises.
    Variant AsType(TVarType AVarType) const;

    // The platform's name of a type code ("Integer", "UnicodeString", ...), for messages.
    static String TypeName(TVarType AVarType);

    // Null equals only Null and Empty only Empty; numbers (integers, floats, currency, date-times) compare by value;
    // strings of any kind compare as text, with letter case; Booleans compare with Booleans. Other pairs differ.
    friend bool operator==(const Variant& A, const Variant& B);

private:
    [[noreturn]] void RaiseCast(TVarType ATarget) const;
    double NumberAsDouble() const;

    TVarType FType = varEmpty;
    int64_t FInt = 0;   // signed integer kinds, Boolean (0/1), Currency (scaled); UInt64 as its bit pattern
    double FFloat = 0;  // Single, Double, Date
    String FText;       // OleStr, UString
    AnsiString FAnsi;   // String
};
