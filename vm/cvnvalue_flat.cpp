// The flat value block: the writer (GetRawSize, SaveRaw) that hands one value to a native application module and
// the reader that takes a value back from one.
#include <algorithm>
#include <limits>

#include "vm/cvnvalue.h"

// Flat value block: the form in which one value crosses the native module interface, in both directions.
//
//   offset 0   type byte: the TCVNValueType number (readers ignore bit 7)
//   offset 1   the payload, little-endian, by type:
//
//   type                              payload                                              block size
//   Undefined, Array, Class,          none                                                 1
//   ExtMethod, Method, Routine
//   Boolean                           1 byte, 0 or 1                                       2
//   Char                              2 bytes, the UTF-16 code unit                        3
//   Double                            8 bytes, IEEE-754 binary64                           9
//   Integer                           8 bytes, two's complement                            9
//   ExtClass, ExtInstance             8 bytes, the native handle at full pointer width     9
//   Instance                          Int32 Handle, then Int32 Version                     9
//   String                            Int32 count of UTF-16 units, then the units          5 + 2 x count
//
// Native handles keep their full 64 bits: no field of this interface narrows a pointer. An Instance travels as its
// (Handle, Version) pair, which the execution context validates each time it is used, so a native result cannot
// forge an object. Arrays, classes, routines and method values would expose addresses inside the virtual machine
// that native code could hand back altered: they travel as the type byte alone, and the reader leaves the target
// unchanged for them (as for Undefined and for unknown type numbers).

namespace {

const char16_t* const SInvalidFlatValueBlock = u"Invalid flat value block";

void PutLE(uint8_t* ADest, uint64_t AValue, size_t ASize)
{
    for (size_t i = 0; i < ASize; ++i)
        ADest[i] = static_cast<uint8_t>(AValue >> (8 * i));
}

uint64_t GetLE(const uint8_t* ASource, size_t ASize)
{
    uint64_t value = 0;
    for (size_t i = 0; i < ASize; ++i)
        value |= static_cast<uint64_t>(ASource[i]) << (8 * i);
    return value;
}

uint64_t DoubleBits(double AValue)
{
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof(bits));
    return bits;
}

double BitsDouble(uint64_t ABits)
{
    double value;
    std::memcpy(&value, &ABits, sizeof(value));
    return value;
}

} // namespace

size_t TCVNValue::GetRawSize() const
{
    switch (FType) {
    case evtBoolean:
        return 2;
    case evtChar:
        return 3;
    case evtDouble:
    case evtInteger:
    case evtExtClass:
    case evtExtInstance:
    case evtInstance:
        return 9;
    case evtString: {
        const size_t count = GetStringValue().size();
        // The count field is an Int32.
        if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            RaiseConversionError();
        return 5 + 2 * count;
    }
    default:
        return 1;
    }
}

void TCVNValue::SaveRaw(void* ABuffer) const
{
    auto* out = static_cast<uint8_t*>(ABuffer);
    GetRawSize(); // validates the string length before anything is written
    out[0] = FType;
    switch (FType) {
    case evtBoolean:
        out[1] = FOrdinalValue.ABoolean ? 1 : 0;
        break;
    case evtChar:
        PutLE(out + 1, FOrdinalValue.AChar, 2);
        break;
    case evtDouble:
        PutLE(out + 1, DoubleBits(FOrdinalValue.ADouble), 8);
        break;
    case evtInteger:
        PutLE(out + 1, static_cast<uint64_t>(FOrdinalValue.AInteger), 8);
        break;
    case evtExtClass:
        PutLE(out + 1, static_cast<uint64_t>(FOrdinalValue.AExtClass), 8);
        break;
    case evtExtInstance:
        PutLE(out + 1, static_cast<uint64_t>(FOrdinalValue.AExtInstance), 8);
        break;
    case evtInstance:
        PutLE(out + 1, static_cast<uint32_t>(FOrdinalValue.AInstance.Handle), 4);
        PutLE(out + 5, static_cast<uint32_t>(FOrdinalValue.AInstance.Version), 4);
        break;
    case evtString: {
        const String& text = GetStringValue();
        PutLE(out + 1, text.size(), 4);
        uint8_t* units = out + 5;
        for (char16_t c : text) {
            PutLE(units, c, 2);
            units += 2;
        }
        break;
    }
    default:
        break;
    }
}

TBytes ValueToFlatValue(const TCVNValue& AValue)
{
    TBytes block(AValue.GetRawSize());
    AValue.SaveRaw(block.data());
    return block;
}

size_t FlatValueToValue(const void* ABlock, size_t ASize, TCVNValue& AValue, uint64_t AOrigin)
{
    const auto* in = static_cast<const uint8_t*>(ABlock);
    if (!in || ASize < 1)
        throw ECVNExecutionException(SInvalidFlatValueBlock);
    const uint8_t* payload = in + 1;
    const size_t available = ASize - 1;
    auto require = [&](size_t ACount) {
        if (available < ACount)
            throw ECVNExecutionException(SInvalidFlatValueBlock);
    };
    switch (static_cast<TCVNValueType>(in[0] & 0x7F)) {
    case evtBoolean:
        require(1);
        AValue.SetBoolean(payload[0] != 0);
        return 2;
    case evtChar:
        require(2);
        AValue.SetChar(static_cast<char16_t>(GetLE(payload, 2)));
        return 3;
    case evtDouble:
        require(8);
        AValue.SetDouble(BitsDouble(GetLE(payload, 8)));
        return 9;
    case evtInteger:
        require(8);
        AValue.SetInteger(static_cast<int64_t>(GetLE(payload, 8)));
        return 9;
    case evtExtClass:
        require(8);
        AValue.SetExtClass(static_cast<intptr_t>(GetLE(payload, 8)), AOrigin);
        return 9;
    case evtExtInstance:
        require(8);
        AValue.SetExtInstance(static_cast<intptr_t>(GetLE(payload, 8)), AOrigin);
        return 9;
    case evtInstance: {
        require(8);
        TCVNInstance instance;
        instance.Handle = static_cast<int32_t>(GetLE(payload, 4));
        instance.Version = static_cast<int32_t>(GetLE(payload + 4, 4));
        AValue.SetInstance(instance);
        return 9;
    }
    case evtString: {
        require(4);
        // A count of zero or less is the empty String.
        const int32_t count = std::max<int32_t>(static_cast<int32_t>(GetLE(payload, 4)), 0);
        require(4 + 2 * static_cast<size_t>(count));
        String text(static_cast<size_t>(count), u'\0');
        for (int32_t i = 0; i < count; ++i)
            text[static_cast<size_t>(i)] = static_cast<char16_t>(GetLE(payload + 4 + 2 * i, 2));
        AValue.SetString(std::move(text));
        return 5 + 2 * static_cast<size_t>(count);
    }
    default:
        return 1;
    }
}
