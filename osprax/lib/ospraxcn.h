// Constants of the ISAM engine: field data-type and subtype codes, the default value sizes, and the enumerations of
// query plans that the base library names in text.
#pragma once

#include <cstdint>

namespace osprax {

// ---- Field data types (one byte in field definitions, expression tokens and packed expressions) -----------------
// Codes 13, 14, 16 and 17 are not assigned.

constexpr uint8_t fdtUnknown = 0;    // no value yet (untyped NULL constant or parameter)
constexpr uint8_t fdtString = 1;     // null-terminated 8-bit characters
constexpr uint8_t fdtDate = 2;       // Int32 day number, 0001-01-01 is day 1
constexpr uint8_t fdtBlob = 3;       // 8-byte reference into the table's BLOB file
constexpr uint8_t fdtBoolean = 4;    // UInt16, 0 or 1
constexpr uint8_t fdtSmallInt = 5;   // Int16
constexpr uint8_t fdtInteger = 6;    // Int32
constexpr uint8_t fdtFloat = 7;      // IEEE double
constexpr uint8_t fdtBCD = 8;        // 34-byte BCD record
constexpr uint8_t fdtBytes = 9;      // fixed-length bytes
constexpr uint8_t fdtTime = 10;      // Int32 milliseconds since midnight
constexpr uint8_t fdtTimestamp = 11; // double: day number x 86,400,000 + milliseconds since midnight
constexpr uint8_t fdtWord = 12;      // UInt16
constexpr uint8_t fdtVarBytes = 15;  // variable-length bytes
constexpr uint8_t fdtLargeInt = 18;  // Int64

// ---- Subtypes (0 is the plain type) -----------------------------------------------------------------------------

constexpr uint8_t fstNone = 0;
constexpr uint8_t fstCurrency = 21;  // fdtFloat: money amount
constexpr uint8_t fstMemo = 22;      // fdtBlob: memo text
constexpr uint8_t fstGraphic = 26;   // fdtBlob: picture
constexpr uint8_t fstAutoInc = 29;   // fdtInteger: auto-increment value
constexpr uint8_t fstFixedChar = 31; // fdtString: fixed-length characters
constexpr uint8_t fstWideChar = 32;  // fdtString: two bytes a character
constexpr uint8_t fstGUID = 50;      // fdtString: GUID text

// Buffer sizes of values without a declared length (values of expressions and custom functions).
constexpr int32_t DefaultStringSize = 513;
constexpr int32_t DefaultWideStringSize = 256;
constexpr int32_t DefaultGUIDSize = 39;
constexpr int32_t BCDSize = 34;

// ---- Query plan enumerations ------------------------------------------------------------------------------------

enum TOSPRAXOptimizeLevel : uint8_t { olNone, olPartial, olFull };

enum TOSPRAXResultCalculation : uint8_t {
    rcNone,
    rcSum,
    rcRunSum,
    rcMin,
    rcMax,
    rcAvg,
    rcStdDev,
    rcStdDevSum,
    rcCount,
    rcList
};

enum TOSPRAXJoinType : uint8_t { jtNone, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };

enum TOSPRAXMergeType : uint8_t { mtNone, mtUnion, mtUnionAll, mtIntersect, mtIntersectAll, mtExcept, mtExceptAll };

enum TOSPRAXSubSelectType : uint8_t { stNone, stInsertSelect, stSubSelect };

} // namespace osprax
