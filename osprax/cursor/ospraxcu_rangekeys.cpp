// ISAM engine index range keys.
#include "osprax/cursor/ospraxcu_rangekeys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_fields.h"

namespace osprax {

namespace {

// In a text index key, bytes 3 to 63 hold characters and are filled through the character map,
// while the bytes from 64 on take plain 0 or 255. The fills below need a text key of at least 64
// bytes: with a shorter one, size - TextRecordFirst would go negative and become a huge memset
// length.
constexpr int32_t TextWordFirst = 3;
constexpr int32_t TextWordLast = 63;
constexpr int32_t TextRecordFirst = 64;

} // namespace

// Both arguments are kept as references, so the key order and the character map must outlive this
// object.
TOSPRAXRangeKeys::TOSPRAXRangeKeys(const TOSPRAXKeyOrder& AOrder, const TOSPRAXLocaleCharMap& ACharMap)
    : FOrder(AOrder), FCharMap(ACharMap)
{
}

// Finds the key field a byte belongs to by adding up field widths, each one flag byte plus the
// field's key size. With key sizes 4 and 10, bytes 0 to 4 belong to the first field, 5 to 15 to
// the second, and 16 onwards are Tail. The flag byte reports the same type and direction as the
// value behind it.
TOSPRAXRangeKeys::TCover TOSPRAXRangeKeys::Cover(int32_t APosition) const
{
    TCover cover;
    if (IsTextIndex()) {
        cover.IsString = APosition >= TextWordFirst && APosition <= TextWordLast;
        return cover;
    }
    int32_t start = 0;
    for (int32_t i = 0; i < FOrder.KeyFieldCount(); ++i) {
        const TOSPRAXFieldDefinition& field = FOrder.KeyField(i);
        const int32_t end = start + GetFieldKeySize(field) + 1;
        if (APosition < end) {
            cover.IsString = field.DataType == fdtString;
            cover.Descending = FOrder.KeyFieldDescending(i);
            return cover;
        }
        start = end;
    }
    cover.Tail = true;
    return cover;
}

// Low means first in key order, not the smallest byte: on a descending field it is the last
// character of the map, or 255. Tail bytes ignore direction and type.
uint8_t TOSPRAXRangeKeys::LowValue(const TCover& ACover) const
{
    if (ACover.Tail)
        return 0;
    if (ACover.IsString)
        return ACover.Descending ? FCharMap[255] : FCharMap[0];
    return ACover.Descending ? 255 : 0;
}

uint8_t TOSPRAXRangeKeys::HighValue(const TCover& ACover) const
{
    if (ACover.Tail)
        return 255;
    if (ACover.IsString)
        return ACover.Descending ? FCharMap[0] : FCharMap[255];
    return ACover.Descending ? 0 : 255;
}

// Without a locale two bytes match when they are identical; under a locale, characters that
// collate equal also count as the same, so a step must pass over them.
bool TOSPRAXRangeKeys::SameChar(uint8_t A, uint8_t B) const
{
    if (FOrder.LocaleID() == 0)
        return A == B;
    return CompareLocaleChars(static_cast<uint32_t>(FOrder.LocaleID()), static_cast<char>(A),
                              static_cast<char>(B)) == 0;
}

// Walks the map upwards from AChar and skips characters that collate equal to it. If the map runs
// a, A, b and the first two collate equal, the character after a is b. ANext is left untouched on
// a false return, which also covers a byte absent from the map.
bool TOSPRAXRangeKeys::NextChar(uint8_t AChar, uint8_t& ANext) const
{
    const auto* at = std::find(FCharMap.begin(), FCharMap.end(), AChar);
    if (at == FCharMap.end())
        return false;
    for (auto it = at + 1; it != FCharMap.end(); ++it)
        if (!SameChar(*it, AChar)) {
            ANext = *it;
            return true;
        }
    return false;
}

bool TOSPRAXRangeKeys::PreviousChar(uint8_t AChar, uint8_t& APrevious) const
{
    const auto* at = std::find(FCharMap.begin(), FCharMap.end(), AChar);
    if (at == FCharMap.end())
        return false;
    for (auto it = at; it != FCharMap.begin();) {
        --it;
        if (!SameChar(*it, AChar)) {
            APrevious = *it;
            return true;
        }
    }
    return false;
}

// The flag byte of a field is 0 for NULL and 1 for a value, so NULL comes first on an ascending
// field and last on a descending one.
void TOSPRAXRangeKeys::SetLowestKey(uint8_t* AKey) const
{
    const int32_t size = FOrder.KeySize();
    if (IsTextIndex()) {
        std::memset(AKey, 0, size_t(size));
        std::memset(AKey + TextWordFirst, FCharMap[0], size_t(TextWordLast - TextWordFirst + 1));
        return;
    }
    // The general fill also writes the flag bytes, with character or 0/255 values, so the real
    // flags have to be put in after it.
    FillKeyLow(AKey, 0);
    int32_t start = 0;
    for (int32_t i = 0; i < FOrder.KeyFieldCount() && start < size; ++i) {
        AKey[start] = FOrder.KeyFieldDescending(i) ? 1 : 0;
        start += GetFieldKeySize(FOrder.KeyField(i)) + 1;
    }
}

void TOSPRAXRangeKeys::SetHighestKey(uint8_t* AKey) const
{
    const int32_t size = FOrder.KeySize();
    if (IsTextIndex()) {
        std::memset(AKey, 255, size_t(size));
        std::memset(AKey + TextWordFirst, FCharMap[255], size_t(TextWordLast - TextWordFirst + 1));
        return;
    }
    FillKeyHigh(AKey, 0);
    int32_t start = 0;
    for (int32_t i = 0; i < FOrder.KeyFieldCount() && start < size; ++i) {
        AKey[start] = FOrder.KeyFieldDescending(i) ? 0 : 1;
        start += GetFieldKeySize(FOrder.KeyField(i)) + 1;
    }
}

void TOSPRAXRangeKeys::FillKeyLow(uint8_t* AKey, int32_t APosition) const
{
    const int32_t size = FOrder.KeySize();
    if (IsTextIndex()) {
        // The characters of a text key begin at byte 3, where an ordinary field's value begins at
        // byte 1, hence the shift by 2: position 1 becomes 3 and position 5 becomes 7. Position 0
        // also starts at 3, leaving bytes 0 to 2 as they are. From position 62 on the loop does
        // nothing and just the bytes after the word are filled.
        const int32_t first = APosition == 0 ? TextWordFirst : APosition + 2;
        for (int32_t i = std::max(first, TextWordFirst); i <= TextWordLast; ++i)
            AKey[i] = FCharMap[0];
        std::memset(AKey + TextRecordFirst, 0, size_t(size - TextRecordFirst));
        return;
    }
    for (int32_t i = std::max(APosition, 0); i < size; ++i)
        AKey[i] = LowValue(Cover(i));
}

void TOSPRAXRangeKeys::FillKeyHigh(uint8_t* AKey, int32_t APosition) const
{
    const int32_t size = FOrder.KeySize();
    if (IsTextIndex()) {
        const int32_t first = APosition == 0 ? TextWordFirst : APosition + 2;
        for (int32_t i = std::max(first, TextWordFirst); i <= TextWordLast; ++i)
            AKey[i] = FCharMap[255];
        std::memset(AKey + TextRecordFirst, 255, size_t(size - TextRecordFirst));
        return;
    }
    for (int32_t i = std::max(APosition, 0); i < size; ++i)
        AKey[i] = HighValue(Cover(i));
}

void TOSPRAXRangeKeys::IncrementKeyAt(uint8_t* AKey, int32_t APosition, int32_t AFillLength) const
{
    MoveKeyAt(AKey, APosition, AFillLength, true);
}

void TOSPRAXRangeKeys::DecrementKeyAt(uint8_t* AKey, int32_t APosition, int32_t AFillLength) const
{
    MoveKeyAt(AKey, APosition, AFillLength, false);
}

// Moves the key one step in key order: up for an increment, down for a decrement. On a descending field a step in
// key order is the opposite step in byte values, so both directions are one walk over "Up" in byte terms.
void TOSPRAXRangeKeys::MoveKeyAt(uint8_t* AKey, int32_t APosition, int32_t AFillLength, bool AIncrement) const
{
    const int32_t fill = std::clamp<int32_t>(AFillLength, 0, FOrder.KeySize());
    int32_t position = std::clamp<int32_t>(APosition, 0, FOrder.KeySize() - 1);
    // Carry over bytes that are already at their end in the direction of the step.
    while (position != 0) {
        const TCover cover = Cover(position);
        // An increment on a descending field gives up == false, so a value byte of 5 becomes 4,
        // the next one in key order.
        const bool up = AIncrement != cover.Descending;
        const uint8_t byte = AKey[position];
        if (cover.IsString) {
            if (!SameChar(byte, up ? FCharMap[255] : FCharMap[0]))
                break;
            // A byte at its end wraps round and the step passes to the byte on its left, as in
            // adding with carry: 1, 5, 255 incremented at byte 2 becomes 1, 6, 0. Byte 0 is never
            // wrapped here; it takes whatever carry is left.
            AKey[position] = up ? FCharMap[0] : FCharMap[255];
        } else {
            if (byte != (up ? 255 : 0))
                break;
            AKey[position] = up ? 0 : 255;
        }
        --position;
    }
    const TCover cover = Cover(position);
    const bool up = AIncrement != cover.Descending;
    uint8_t& byte = AKey[position];
    if (cover.IsString) {
        uint8_t other = 0;
        if (up ? NextChar(byte, other) : PreviousChar(byte, other))
            byte = other;
        else if (up)
            FillKeyHigh(AKey, fill);
        else
            FillKeyLow(AKey, fill);
    } else if (up) {
        // The loop stops either at a byte that has room to move or at byte 0, so 255 can turn up
        // here at byte 0 alone.
        if (byte < 255)
            ++byte;
        else
            std::memset(AKey, 255, size_t(fill));
    } else {
        if (byte > 0)
            --byte;
        else
            std::memset(AKey, 0, size_t(fill));
    }
}

void TOSPRAXRangeKeys::StepKey(uint8_t* AKey, const uint8_t* ASaved, int32_t ALength, uint8_t ADataType,
                               bool AUp) const
{
    if (FOrder.LocaleID() != 0 && ADataType == fdtString) {
        // Several characters can collate equal, so one step may not leave the constant's key; the number of steps
        // is bounded by the characters of the map over the bytes that can change.
        // Bytes after the text's terminator never take part in a comparison under the locale: stepping them could
        // not leave the constant's key in any reasonable time. The step starts at the terminator instead.
        int32_t position = std::min<int32_t>(ALength - 1, FOrder.KeySize() - 1);
        for (int32_t i = 1; i < position; ++i)
            if (AKey[i] == 0) {
                position = i;
                break;
            }
        const int32_t limit = 256 * std::max(ALength, 1);
        // Each pass goes on from the key the previous one left. CompareKeys has to return exactly
        // 1 or -1 for the loop to stop, not just a value of the right sign. With an ALength of 4
        // there are at most 1024 passes.
        for (int32_t step = 0; step < limit; ++step) {
            if (AUp)
                IncrementKeyAt(AKey, position, ALength);
            else
                DecrementKeyAt(AKey, position, ALength);
            if (FOrder.CompareKeys(AKey, ASaved, FOrder.KeySize()) == (AUp ? 1 : -1))
                return;
        }
        if (AUp)
            FillKeyHigh(AKey, 0);
        else
            FillKeyLow(AKey, 0);
        return;
    }
    // The length of a non-string excludes the flag byte, so one is added: a 4-byte value gives 5
    // and the step starts at byte 4, its last. For a string prefix of 3 characters the caller
    // already passes 4, and the step starts at byte 3, the last character compared.
    const int32_t fill = ADataType == fdtString ? ALength : ALength + 1;
    if (AUp)
        IncrementKeyAt(AKey, fill - 1, fill);
    else
        DecrementKeyAt(AKey, fill - 1, fill);
}

void TOSPRAXRangeKeys::IncrementKey(uint8_t* AKey, const uint8_t* ASaved, int32_t ALength, uint8_t ADataType) const
{
    StepKey(AKey, ASaved, ALength, ADataType, true);
}

void TOSPRAXRangeKeys::DecrementKey(uint8_t* AKey, const uint8_t* ASaved, int32_t ALength, uint8_t ADataType) const
{
    StepKey(AKey, ASaved, ALength, ADataType, false);
}

void TOSPRAXRangeKeys::BuildOperatorRangeKeys(TOSPRAXExprOperator AOperator, uint8_t ADataType, bool AIncludeNulls,
                                              bool AIsNull, uint8_t* ABeginKey, uint8_t* AEndKey,
                                              int32_t APartialLength, int32_t AKeyFieldSize) const
{
    const size_t size = FOrder.KeySize();
    const int32_t fillPosition = APartialLength != 0 ? APartialLength + 1 : AKeyFieldSize;
    TOSPRAXExprOperator op = AOperator;
    // No value can be ordered against NULL, so >= and <= with a NULL constant match NULL alone,
    // which is what EQ builds: flag 0 in both keys and the rest of the key left open.
    if (ADataType != fdtString && AIsNull && (op == eoGE || op == eoLE))
        op = eoEQ;
    const bool descending = !IsTextIndex() && FOrder.KeyFieldCount() > 0 && FOrder.KeyFieldDescending(0);
    bool empty = false;
    switch (op) {
    case eoBETWEEN:
    case eoNOTBETWEEN:
        // On a descending first field the larger constant has the lower key, so the bounds trade
        // places here and the operators are mirrored below. A text index counts as ascending.
        if (descending)
            std::swap_ranges(ABeginKey, ABeginKey + size, AEndKey);
        break;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: {
        if (descending)
            op = op == eoGT ? eoLT : op == eoLT ? eoGT : op == eoGE ? eoLE : eoGE;
        if (op == eoGT || op == eoLT) {
            // Covers x > NULL in both directions. Ascending, op is still GT and false == false;
            // descending, it has become LT and true == true. Flag 1 then puts this key among the
            // values instead of on NULL.
            if (AIsNull && descending == (op == eoLT))
                ABeginKey[0] = 1;
            // The step changes ABeginKey in place, so the constant's key is copied first, both for
            // the comparison under a locale and for the flag check after the step.
            const std::vector<uint8_t> saved(ABeginKey, ABeginKey + size);
            if (!AIsNull) {
                if (op == eoGT)
                    IncrementKey(ABeginKey, saved.data(), fillPosition, ADataType);
                else
                    DecrementKey(ABeginKey, saved.data(), fillPosition, ADataType);
                // A step that carried into the null flag went past the greatest (or below the least) value: no
                // key lies beyond the constant. Resetting the flag below would turn the interval into every value.
                empty = ABeginKey[0] != saved[0];
            }
        }
        // The stepped constant must reach AEndKey before SetLowestKey overwrites it. For x < 5 on
        // an ascending integer the end key holds 4 and the begin key is the lowest of the index.
        if (op == eoLT || op == eoLE) {
            std::memcpy(AEndKey, ABeginKey, size);
            SetLowestKey(ABeginKey);
        } else
            SetHighestKey(AEndKey);
        // Flag 1 at both ends keeps NULL keys, whose flag is 0, out of the interval.
        if (!AIncludeNulls && ADataType != fdtString && (op == eoGT || op == eoLT || !AIsNull)) {
            ABeginKey[0] = 1;
            AEndKey[0] = 1;
        }
        break;
    }
    case eoEQ:
    case eoNE:
        std::memcpy(AEndKey, ABeginKey, size);
        if (op == eoNE && AIsNull) {
            ABeginKey[0] = 1;
            AEndKey[0] = 1;
        }
        break;
    default:
        break;
    }
    // First byte left open after the compared part: 1 for NULL, where the flag alone counts; 4 for
    // a prefix of 3 characters; 11 for a full 10-byte field. Low bytes in the begin key and high
    // bytes in the end key let in any following fields.
    const int32_t tail = AIsNull ? 1 : APartialLength != 0 ? APartialLength + 1 : AKeyFieldSize + 1;
    FillKeyLow(ABeginKey, tail);
    FillKeyHigh(AEndKey, tail);
    // This comes last because the fills above would otherwise overwrite part of the reversed pair.
    if (empty) {
        // Begin above end: the interval holds no key.
        SetHighestKey(ABeginKey);
        SetLowestKey(AEndKey);
    }
}

} // namespace osprax
