// ISAM engine index range keys: the lowest and highest keys of an index, low and high filling of a key's tail, the
// next key above or below a value under the table's locale, and the begin and end keys of a comparison on an index's
// first field (every key that can satisfy the comparison lies between them, both ends included).
#pragma once

#include <cstdint>

#include "osprax/cursor/ospraxcu_indextree.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/storage/ospraxen_locales.h"

namespace osprax {

class TOSPRAXRangeKeys {
public:
    // ACharMap: the locale's characters in collation order (the identity without a locale).
    TOSPRAXRangeKeys(const TOSPRAXKeyOrder& AOrder, const TOSPRAXLocaleCharMap& ACharMap);

    void SetLowestKey(uint8_t* AKey) const;
    void SetHighestKey(uint8_t* AKey) const;
    // Every byte from APosition (0-based) to the end of the key takes the low (high) value of what covers it.
    void FillKeyLow(uint8_t* AKey, int32_t APosition) const;
    void FillKeyHigh(uint8_t* AKey, int32_t APosition) const;
    // AKey (a copy of ASaved) becomes the lowest key above (highest key below) every key that begins with the
    // compared part of ASaved.
    void IncrementKey(uint8_t* AKey, const uint8_t* ASaved, int32_t ALength, uint8_t ADataType) const;
    void DecrementKey(uint8_t* AKey, const uint8_t* ASaved, int32_t ALength, uint8_t ADataType) const;
    // On entry ABeginKey holds the constant's key (all zeros for NULL) and, for BETWEEN, AEndKey the upper bound's.
    void BuildOperatorRangeKeys(TOSPRAXExprOperator AOperator, uint8_t ADataType, bool AIncludeNulls, bool AIsNull,
                                uint8_t* ABeginKey, uint8_t* AEndKey, int32_t APartialLength,
                                int32_t AKeyFieldSize) const;

private:
    struct TCover {
        bool IsString = false;
        bool Descending = false;
        bool Tail = false;
    };

    const TOSPRAXKeyOrder& FOrder;
    const TOSPRAXLocaleCharMap& FCharMap;

    bool IsTextIndex() const { return FOrder.IndexPos() == TextIndexPos; }
    TCover Cover(int32_t APosition) const;
    uint8_t LowValue(const TCover& ACover) const;
    uint8_t HighValue(const TCover& ACover) const;
    bool SameChar(uint8_t A, uint8_t B) const;
    // The next (previous) character in collation order; false when AChar is the highest (lowest).
    bool NextChar(uint8_t AChar, uint8_t& ANext) const;
    bool PreviousChar(uint8_t AChar, uint8_t& APrevious) const;
    void IncrementKeyAt(uint8_t* AKey, int32_t APosition, int32_t AFillLength) const;
    void DecrementKeyAt(uint8_t* AKey, int32_t APosition, int32_t AFillLength) const;
    void MoveKeyAt(uint8_t* AKey, int32_t APosition, int32_t AFillLength, bool AIncrement) const;
    void StepKey(uint8_t* AKey, const uint8_t* ASaved, int32_t ALength, uint8_t ADataType, bool AUp) const;
};

} // namespace osprax
