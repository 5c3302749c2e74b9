// The SQL engine's data types: the plain integer codes of every typed thing (values, columns, routine parameters,
// expression tokens, cast targets), their subtypes, the rules that keep a type's six attributes (data type,
// subtype, length, size, scale, collation) consistent when one of them changes, the type names of messages and the
// type definitions of generated SQL.
#pragma once

#include <cstdint>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvdate.h"

namespace hlv {

// Character sets of values, value lists and streams.
constexpr int32_t HLV_CHARSET_ANSI = 0;    // one byte per character, in the value's code page
constexpr int32_t HLV_CHARSET_UNICODE = 1; // UTF-16LE

// A data type code; 0 means no type.
using THLVDataTypeCode = int32_t;
constexpr THLVDataTypeCode HLV_TYPE_NONE = 0;
constexpr THLVDataTypeCode HLV_TYPE_CHAR = 1;      // text: VarChar, Char or GUID by subtype
constexpr THLVDataTypeCode HLV_TYPE_BYTE = 2;      // bytes: VarByte, Byte or GUID by subtype
constexpr THLVDataTypeCode HLV_TYPE_BLOB = 3;      // large object: BLOB, or CLOB by subtype
constexpr THLVDataTypeCode HLV_TYPE_BOOLEAN = 4;   // one byte, 0 or 1
constexpr THLVDataTypeCode HLV_TYPE_SMALLINT = 5;  // Int16
constexpr THLVDataTypeCode HLV_TYPE_INTEGER = 6;   // Int32
constexpr THLVDataTypeCode HLV_TYPE_BIGINT = 7;    // Int64
constexpr THLVDataTypeCode HLV_TYPE_FLOAT = 8;     // IEEE 754 double
constexpr THLVDataTypeCode HLV_TYPE_DECIMAL = 9;   // Int64 holding the value x 10,000
constexpr THLVDataTypeCode HLV_TYPE_DATE = 10;     // Int32 day number, 0001-01-01 is day 1
constexpr THLVDataTypeCode HLV_TYPE_TIME = 11;     // Int32 milliseconds since midnight
constexpr THLVDataTypeCode HLV_TYPE_TIMESTAMP = 12; // Int64 day number x 86,400,000 + time of day
constexpr THLVDataTypeCode HLV_TYPE_YEAR_MONTH = 13; // Int32 months (a year-month interval)
constexpr THLVDataTypeCode HLV_TYPE_DAY_TIME = 14;   // Int64 milliseconds (a day-time interval)

// Subtypes (0 is the default of every type; the interval types are the subtypes of types 13 and 14).
constexpr int32_t HLV_SUBTYPE_FIXED = 130; // Char, Byte: fixed length, text padded with spaces
constexpr int32_t HLV_SUBTYPE_GUID = 140;  // 38 characters or 16 bytes
constexpr int32_t HLV_SUBTYPE_CLOB = 150;  // a large object of characters

constexpr int32_t HLV_GUID_TEXT_LENGTH = 38;
constexpr int32_t HLV_GUID_BYTE_LENGTH = 16;
// A Decimal has 19 digits of precision and 0 to 4 decimals.
constexpr int32_t HLV_DECIMAL_PRECISION = 19;
constexpr int32_t HLV_MAX_DECIMAL_SCALE = 4;

// Whether the subtype is one the data type can carry.
bool IsValidSubType(int32_t ADataType, int32_t ASubType);
// SMALLINT, INTEGER or BIGINT: values that compare as one 64-bit whole number.
constexpr bool IsWholeNumberType(int32_t ADataType)
{
    return ADataType == HLV_TYPE_SMALLINT || ADataType == HLV_TYPE_INTEGER || ADataType == HLV_TYPE_BIGINT;
}

// Sets ADataType and resets the other attributes to the new type's defaults, keeping a compatible subtype (a CHAR
// changed to BYTE stays fixed-length); types 0 and above 14 change nothing else.
void AssignDataType(int32_t ACharacterSet, int32_t ANewDataType, int32_t& ADataType, int32_t& ACollation,
                    int32_t& AScale, int32_t& ASize, int32_t& ALength, int32_t& ASubType);
// Stores a subtype that is valid for the type (a GUID also fixes length and size; subtype 0 of type 3 drops the
// collation); an invalid one of types 1, 2, 3, 13, 14 changes nothing; every other type gets subtype 0.
void AssignSubType(int32_t ACharacterSet, int32_t ADataType, int32_t ANewSubType, int32_t& ACollation,
                   int32_t& AScale, int32_t& ASize, int32_t& ALength, int32_t& ASubType);
// Length in characters (type 1, CLOB) or bytes (type 2, BLOB) and the size it takes, with a length prefix of 2
// bytes (AShortLengthPrefix: table columns) or 4 bytes for the variable-length types; other types get length 0.
void AssignLength(int32_t ACharacterSet, int32_t ADataType, int32_t ASubType, bool AShortLengthPrefix, int32_t& ASize,
                  int32_t& ALength, int32_t ANewLength);
// Only type 1 and CLOB carry a collation.
void AssignCollation(int32_t ADataType, int32_t ASubType, int32_t ANewCollation, int32_t& ACollation);
// Only a Decimal carries a scale, 0 to 4 (another value leaves it as it was).
void AssignScale(int32_t ADataType, int32_t ASubType, int32_t ANewScale, int32_t& AScale);

// "VarChar", "Char", "GUID", "VarByte", "Byte", "BLOB", "CLOB", "Boolean", "SmallInt", "Integer", "BigInt", "Float",
// "Decimal", "Date", "Time", "Timestamp", "Interval Day To Second" ...; "Unknown" for a code or subtype without one.
String GetDataTypeName(int32_t ADataType, int32_t ASubType);
// The type as written in generated DDL, upper-cased: VARCHAR(40), CHAR(2), BYTE(16), DECIMAL(19,2), DECIMAL,
// INTERVAL HOUR TO MINUTE; empty for an unknown type.
String GetDataTypeDefinition(int32_t ADataType, int32_t ASubType, int32_t ALength, int32_t AScale);
// The interval type's words upper-cased (DAY TO SECOND); empty for anything else.
String GetIntervalTypeName(int32_t ADataType, int32_t ASubType);
// The data bytes of a value of the type without a length prefix.
int32_t GetDataTypeSize(int32_t ACharacterSet, int32_t ADataType, int32_t ALength);

} // namespace hlv
