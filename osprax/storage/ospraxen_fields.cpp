// ISAM engine field storage and index keys: record sizes by data type, key forms of stored values, and the check of
// constraint and default texts.
#include "osprax/storage/ospraxen_fields.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/cvnlcid.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

namespace {

// Turns the little-endian bytes of a stored field into bytes for an index key, and checks literal
// texts against a data type. CalculateFieldDataSize comes first, because GetFieldKeySize and
// BuildFieldKeyValue take DataSize as given. BuildFieldKeyValue then decodes the stored bytes with
// the small readers at the top and passes the number to the key writer for its type, while texts
// and raw bytes are copied. IsValidFieldValueStr stands apart and needs nothing but the text and
// the type code. No state is kept between calls.
uint16_t GetUInt16(const uint8_t* A)
{
    return static_cast<uint16_t>(A[0] | A[1] << 8);
}

uint32_t GetUInt32(const uint8_t* A)
{
    // Each byte is widened to an unsigned 32-bit value before its shift; as a plain int, a top
    // byte of 0x80 or more would be shifted into the sign bit.
    return uint32_t(A[0]) | uint32_t(A[1]) << 8 | uint32_t(A[2]) << 16 | uint32_t(A[3]) << 24;
}

uint64_t GetUInt64(const uint8_t* A)
{
    return uint64_t(GetUInt32(A)) | uint64_t(GetUInt32(A + 4)) << 32;
}

double GetDouble(const uint8_t* A)
{
    // The double is rebuilt from its 64 bits with memcpy, so A needs no alignment and no pointer
    // is reinterpreted.
    const uint64_t bits = GetUInt64(A);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Upper-cases UTF-16LE text of ACount code units in place under the locale; a mapping that would change the length
// is done character by character instead.
void UpperCaseWide(uint8_t* AText, size_t ACount, int32_t ALocaleID)
{
    std::u16string text(ACount, u'\0');
    for (size_t i = 0; i < ACount; ++i)
        text[i] = static_cast<char16_t>(GetUInt16(AText + 2 * i));
    // Locale 0 and an unknown identifier both leave info null, and the empty name passed below
    // then selects ICU's root locale.
    const TCVNLocaleInfo* info = ALocaleID != 0 ? FindLocaleByLCID(static_cast<uint32_t>(ALocaleID)) : nullptr;
    std::u16string upper(ACount, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length =
        u_strToUpper(reinterpret_cast<UChar*>(upper.data()), static_cast<int32_t>(upper.size()),
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     info != nullptr ? info->ICUName : "", &error);
    // The length is compared as well as the error, because a shorter result is no ICU failure. The
    // German sharp s, one unit that becomes "SS", makes the result too long; the fallback then
    // maps unit by unit and leaves that letter as it is.
    if (U_FAILURE(error) || length != static_cast<int32_t>(ACount))
        for (size_t i = 0; i < ACount; ++i)
            upper[i] = static_cast<char16_t>(u_toupper(text[i]));
    for (size_t i = 0; i < ACount; ++i) {
        AText[2 * i] = static_cast<uint8_t>(upper[i]);
        AText[2 * i + 1] = static_cast<uint8_t>(upper[i] >> 8);
    }
}

} // namespace

void CalculateFieldDataSize(TOSPRAXFieldDefinition& AFieldDefinition)
{
    switch (AFieldDefinition.DataType) {
    case fdtString:
        // Length 10 gives 11 bytes for narrow text and 21 for wide text. The wide form has one
        // spare byte, not two, which the terminator search in BuildFieldKeyValue has to allow for.
        AFieldDefinition.DataSize = static_cast<uint16_t>(
            AFieldDefinition.SubType == fstWideChar ? 2 * AFieldDefinition.Length + 1 : AFieldDefinition.Length + 1);
        break;
    case fdtDate:
    case fdtInteger:
    case fdtTime:
        AFieldDefinition.DataSize = 4;
        break;
    case fdtBlob:
    case fdtFloat:
    case fdtTimestamp:
    case fdtLargeInt:
        AFieldDefinition.DataSize = 8;
        break;
    case fdtBoolean:
    case fdtSmallInt:
    case fdtWord:
        AFieldDefinition.DataSize = 2;
        break;
    case fdtBCD:
        AFieldDefinition.DataSize = BCDSize;
        break;
    default: // bytes, varbytes and codes without a size of their own
        AFieldDefinition.DataSize = AFieldDefinition.Length;
        break;
    }
}

void CalculateFieldDataDecimals(TOSPRAXFieldDefinition& AFieldDefinition)
{
    AFieldDefinition.DataDecimals = AFieldDefinition.Decimals;
}

// BCD differs from its record size because its key is built from a 64-bit fixed-point value, not
// from the stored BCD bytes.
uint16_t GetFieldKeySize(const TOSPRAXFieldDefinition& AFieldDefinition)
{
    return AFieldDefinition.DataType == fdtBCD ? 8 : AFieldDefinition.DataSize;
}

void BuildFieldKeyValue(const TOSPRAXFieldDefinition& AFieldDefinition, const uint8_t* AValue, uint8_t* AKeyBuffer,
                        int32_t ALocaleID, bool ACaseInsensitive)
{
    // The presence byte at AKeyBuffer[0] is not written here; setting it is left to the caller.
    uint8_t* key = AKeyBuffer + 1;
    const size_t dataSize = AFieldDefinition.DataSize;
    switch (AFieldDefinition.DataType) {
    case fdtString: {
        if (AFieldDefinition.SubType == fstWideChar) {
            // Wide characters end at a two-byte zero on a character boundary.
            size_t units = 0;
            // The bound keeps both bytes of a unit inside the field. With DataSize 21 the loop
            // stops at 10 units at the latest, and the copy below is then cut from 22 bytes to 21.
            while (2 * units + 1 < dataSize && GetUInt16(AValue + 2 * units) != 0)
                ++units;
            const size_t bytes = std::min(dataSize, 2 * units + 2);
            std::memcpy(key, AValue, bytes);
            if (ACaseInsensitive)
                UpperCaseWide(key, units, ALocaleID);
            break;
        }
        const auto* terminator = static_cast<const uint8_t*>(std::memchr(AValue, 0, dataSize));
        // Text that fills the field without a zero byte counts as DataSize long, and the copy is
        // limited to that. "ABC" in an 11-byte field copies 4 bytes.
        const size_t length = terminator != nullptr ? static_cast<size_t>(terminator - AValue) : dataSize;
        std::memcpy(key, AValue, std::min(dataSize, length + 1));
        if (ACaseInsensitive) {
            std::string text(reinterpret_cast<const char*>(key), length);
            LocaleUpperCase(static_cast<uint32_t>(ALocaleID), text);
            // Exactly length bytes go back, so the terminator keeps its place; this relies on
            // LocaleUpperCase returning no fewer bytes than it was given.
            std::memcpy(key, text.data(), length);
        }
        break;
    }
    case fdtDate:
    case fdtInteger:
    case fdtTime:
        IntegerToKey(static_cast<int32_t>(GetUInt32(AValue)), key);
        break;
    case fdtBoolean:
    case fdtWord:
        WordToKey(GetUInt16(AValue), key);
        break;
    case fdtSmallInt:
        SmallIntToKey(static_cast<int16_t>(GetUInt16(AValue)), key);
        break;
    case fdtFloat:
    case fdtTimestamp:
        // Timestamps are stored as doubles, so they share the float key although they are as wide
        // as a large integer.
        FloatToKey(GetDouble(AValue), key);
        break;
    case fdtLargeInt:
        LargeIntToKey(static_cast<int64_t>(GetUInt64(AValue)), key);
        break;
    case fdtBCD: {
        TBcd bcd;
        std::memcpy(&bcd, AValue, sizeof(bcd));
        int64_t value;
        // Values outside the fixed-point range collapse to one key for each sign, so two different
        // values that are too large compare as equal in the index.
        try {
            value = BCDValueToCurr(bcd);
        } catch (const Exception&) {
            // A value beyond the fixed-point range sorts at the end of its sign.
            value = (bcd.SignSpecialPlaces & 0x80) != 0 ? INT64_MIN : INT64_MAX;
        }
        CurrencyToKey(value, key);
        break;
    }
    default: // BLOB references, bytes, varbytes and other codes: the stored bytes as they are
        std::memcpy(key, AValue, dataSize);
        break;
    }
}

bool IsValidFieldValueStr(const std::string& AText, uint16_t ADataType)
{
    if (AText.empty())
        return true;
    switch (ADataType) {
    case fdtString:
    case fdtBytes:
    case fdtVarBytes:
        return true;
    case fdtBlob:
        return false;
    case fdtBoolean:
        return IsValidBooleanStr(AText);
    case fdtSmallInt:
        return IsValidSmallIntStr(AText);
    case fdtWord:
        return IsValidWordStr(AText);
    case fdtInteger:
        return IsValidIntegerStr(AText);
    case fdtLargeInt:
        return IsValidLargeIntStr(AText);
    case fdtFloat:
        return IsValidFloatStr(AText);
    case fdtBCD:
        // BCD texts are held to the currency check, in line with the fixed-point form used for BCD
        // keys.
        return IsValidCurrStr(AText);
    case fdtDate:
        return CompareTextNoCase(AText, "CURRENT_DATE") == 0 || IsValidDateStr(AText);
    case fdtTime:
        return CompareTextNoCase(AText, "CURRENT_TIME") == 0 || IsValidTimeStr(AText);
    case fdtTimestamp:
        // A timestamp takes a date alone or a time alone as well as both together, and any of the
        // three keywords in any letter case.
        return CompareTextNoCase(AText, "CURRENT_TIMESTAMP") == 0 || CompareTextNoCase(AText, "CURRENT_DATE") == 0 ||
               CompareTextNoCase(AText, "CURRENT_TIME") == 0 || IsValidDateStr(AText) || IsValidDateTimeStr(AText) ||
               IsValidTimeStr(AText);
    default:
        return true;
    }
}

} // namespace osprax
