// Builders for the property tables of the interface objects (used by their implementation files only).
#pragma once

#include "design/cvnattributes.h"

namespace cvnprops {

// The braces fill the info record by position: name, kind, ordinal default, text default, value
// count, change code, flags, description. Reordering the record's members would break the builders
// here.
constexpr TCVNPropertyInfo Integer(std::u16string_view AName, int64_t ADefault, TCVNElementStateChange ACode,
                                   std::u16string_view ADescription, uint8_t AFlags = 0)
{
    return {AName, pkInteger, ADefault, {}, 0, ACode, AFlags, ADescription};
}

// The unsigned default widens to 64 bits without a sign, so 0xFF000000 is kept as 4278190080 and
// not as a negative number.
constexpr TCVNPropertyInfo Color(std::u16string_view AName, uint32_t ADefault, TCVNElementStateChange ACode,
                                 std::u16string_view ADescription)
{
    return {AName, pkColor, ADefault, {}, 0, ACode, 0, ADescription};
}

// ACount is the number of values the enumeration has, such as 2 for linear and radial, and must
// grow with it.
constexpr TCVNPropertyInfo Enumeration(std::u16string_view AName, int64_t ADefault, int32_t ACount,
                                       TCVNElementStateChange ACode, std::u16string_view ADescription)
{
    return {AName, pkEnumeration, ADefault, {}, ACount, ACode, 0, ADescription};
}

constexpr TCVNPropertyInfo Boolean(std::u16string_view AName, bool ADefault, TCVNElementStateChange ACode,
                                   std::u16string_view ADescription)
{
    return {AName, pkBoolean, ADefault ? 1 : 0, {}, 0, ACode, 0, ADescription};
}

constexpr TCVNPropertyInfo Text(std::u16string_view AName, std::u16string_view ADefault,
                                TCVNElementStateChange ACode, std::u16string_view ADescription, uint8_t AFlags = 0)
{
    return {AName, pkString, 0, ADefault, 0, ACode, AFlags, ADescription};
}

// A part has neither default nor change code: its values live in a sub-object, which the owner's
// constructor installs with SetPart at this row's index.
constexpr TCVNPropertyInfo Part(std::u16string_view AName, uint8_t AFlags, std::u16string_view ADescription)
{
    return {AName, pkPart, 0, {}, 0, 0, AFlags, ADescription};
}

} // namespace cvnprops
