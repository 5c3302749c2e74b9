// Pieces of the SQL text that catalog objects write about themselves: names in double quotes, texts through TrimSQL
// in single quotes (quote characters doubled), lines ended by CR LF.
#pragma once

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

constexpr const char16_t* SQLLineBreak = u"\r\n";

inline String SQLQuotedName(const String& AName) { return QuoteString(AName, u'"'); }
inline String SQLLiteral(const String& AText) { return QuoteString(THLVConfigObject::TrimSQL(AText), u'\''); }

} // namespace hlv
