// The kinds of value a design property holds (one byte; the numbers are kept).
#pragma once

#include <cstdint>

enum TCVNDesignDataType : uint8_t {
    ddtUnknown,
    ddtBoolean,
    ddtByte,
    ddtChar,
    ddtClass,
    ddtCurrency,
    ddtDouble,
    ddtEnumeration,
    ddtExtended,
    ddtInstance,
    ddtInteger,
    ddtInt64,
    ddtLongWord,
    ddtMethod,
    ddtSet,
    ddtSmallInt,
    ddtString,
    ddtVariant,
    ddtWord
};
