// ISAM engine field storage and index keys: the bytes a field of each data type takes in a record, the key form of a
// stored value (bytes that compare like the values), and which texts are valid defaults, minimums and maximums of a
// type.
#pragma once

#include <cstdint>
#include <string>

#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_defs.h"

namespace osprax {

// DataSize from DataType, SubType and Length; DataDecimals from Decimals.
void CalculateFieldDataSize(TOSPRAXFieldDefinition& AFieldDefinition);
void CalculateFieldDataDecimals(TOSPRAXFieldDefinition& AFieldDefinition);
// Bytes of the field's key form: 8 for BCD, else DataSize.
uint16_t GetFieldKeySize(const TOSPRAXFieldDefinition& AFieldDefinition);
// Writes the key form of AValue (the field's stored bytes, DataSize of them) after the segment's presence byte at
// AKeyBuffer, which belongs to the caller; GetFieldKeySize bytes follow it. A text key takes the bytes up to and
// including the terminator (a two-byte zero for wide characters), upper-cased under the locale for a
// case-insensitive index; the bytes after it are left as the caller's key buffer holds them.
void BuildFieldKeyValue(const TOSPRAXFieldDefinition& AFieldDefinition, const uint8_t* AValue, uint8_t* AKeyBuffer,
                        int32_t ALocaleID, bool ACaseInsensitive);
// Whether the text can be the default, minimum or maximum of a field of the type (an empty text always can).
bool IsValidFieldValueStr(const std::string& AText, uint16_t ADataType);

} // namespace osprax
