// Private helpers of the expression back end: typed reads and writes of token values that never leave the value
// buffer, the text of a string operand, fixed-point and BCD access, and the value-size limit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_eval.h"

namespace osprax::evalvalue {

// The first sizeof(T) bytes of the value; zero when the buffer is shorter.
template <class T> T Get(const TOSPRAXExprToken* AToken)
{
    T value{};
    if (AToken != nullptr && AToken->ValueBufferSize() >= static_cast<int32_t>(sizeof(T)))
        std::memcpy(&value, AToken->Value(), sizeof(T));
    return value;
}

// A buffer of at least ASize bytes; DataSize grows to ASize when the buffer was freed or is shorter.
inline uint8_t* Reserve(TOSPRAXExprToken* AToken, int32_t ASize)
{
    if (AToken->ValueBufferSize() < ASize)
        AToken->SetDataSize(ASize);
    return AToken->Value();
}

template <class T> void Put(TOSPRAXExprToken* AToken, T AValue)
{
    std::memcpy(Reserve(AToken, static_cast<int32_t>(sizeof(T))), &AValue, sizeof(T));
}

// Zeroes the first DataSize bytes of the value.
inline void ZeroValue(TOSPRAXExprToken* AToken)
{
    const int32_t size = std::min(AToken->DataSize(), AToken->ValueBufferSize());
    if (size > 0)
        std::memset(AToken->Value(), 0, static_cast<size_t>(size));
}

// The result is NULL: IsNull set and DataSize bytes zeroed.
inline void SetNull(TOSPRAXExprToken* AToken)
{
    AToken->IsNull = true;
    ZeroValue(AToken);
}

// The token's text: "" for a NULL value, else its characters up to the terminator inside the buffer (copied into
// AScratch when the buffer holds none).
inline const char* TextOf(const TOSPRAXExprToken* AToken, std::string& AScratch)
{
    if (AToken == nullptr || AToken->IsNull || AToken->ValueBufferSize() == 0)
        return "";
    const auto* text = reinterpret_cast<const char*>(AToken->Value());
    const size_t size = static_cast<size_t>(AToken->ValueBufferSize());
    if (std::memchr(text, 0, size) != nullptr)
        return text;
    AScratch.assign(text, size);
    return AScratch.c_str();
}

inline size_t TextLength(const TOSPRAXExprToken* AToken)
{
    std::string scratch;
    return std::strlen(TextOf(AToken, scratch));
}

// A BCD value as fixed point (value x 10,000).
inline int64_t FixedOf(const TOSPRAXExprToken* AToken)
{
    return BCDValueToCurr(Get<TBcd>(AToken));
}

inline void PutFixed(TOSPRAXExprToken* AToken, int64_t AFixed, int ADecimals)
{
    TBcd bcd;
    CurrToBCDValue(ADecimals, bcd, AFixed);
    Put(AToken, bcd);
}

inline bool IsStringOrBlob(uint8_t ADataType)
{
    return ADataType == fdtString || ADataType == fdtBlob;
}

// Int: smallint, integer, word. Num: Int and largeint.
inline bool IsInt(uint8_t ADataType)
{
    return ADataType == fdtSmallInt || ADataType == fdtInteger || ADataType == fdtWord;
}

inline bool IsNum(uint8_t ADataType)
{
    return IsInt(ADataType) || ADataType == fdtLargeInt;
}

// The value of an integer type in 64 bits (word unsigned).
inline int64_t IntegerOf(const TOSPRAXExprToken* AToken)
{
    switch (AToken->DataType) {
    case fdtSmallInt:
        return Get<int16_t>(AToken);
    case fdtWord:
        return Get<uint16_t>(AToken);
    case fdtInteger:
        return Get<int32_t>(AToken);
    case fdtLargeInt:
        return Get<int64_t>(AToken);
    default:
        return 0;
    }
}

// Raises engine error 11950 with the message.
[[noreturn]] inline void RaiseEvaluationError(const std::string& AMessage)
{
    RaiseEngineError(OSPRAX_SQLEXEC, {.Message = AMessage});
}

// A computed value of ASize bytes must stay within the maximum value size.
inline void CheckValueSize(int64_t ASize)
{
    const int32_t maximum = MaxExprValueSize();
    if (ASize > maximum)
        RaiseEvaluationError("The value of an expression would be larger than the maximum value size of " +
                             std::to_string(maximum) + " bytes");
}

} // namespace osprax::evalvalue
