// The direct build of a plain join's result (THLVQueryManager::BuildDirectJoin, hlvdirectjoin.cpp): the byte copies
// it shares with the general build, and its switch for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hlv/sql/hlvtypes.h"

namespace hlv {

// Whether plain joins may be built straight from their tables' rows (on by default; tests switch it off to compare
// with the general build).
void SetDirectJoins(bool AEnabled);
bool DirectJoins();
// The builds the direct way has completed in this process (for tests).
int64_t DirectJoinBuilds();

// The most units the stored count of a text or bytes of varying length may hold (a column of type AType and
// subtype ASubType, ALength long); -1 for any other value.
inline int32_t VaryingUnitsLimit(int32_t AType, int32_t ASubType, int32_t ALength)
{
    return (AType == HLV_TYPE_CHAR || AType == HLV_TYPE_BYTE) && ASubType != HLV_SUBTYPE_FIXED &&
                   ASubType != HLV_SUBTYPE_GUID
               ? (ALength > 0 ? ALength : 0)
               : -1;
}

// ACount bytes from ASource to ATarget; the short areas of a row image without a library call (two copies of a
// fixed size that overlap in the middle, each inside both areas).
[[gnu::always_inline]] inline void CopyImageBytes(uint8_t* ATarget, const uint8_t* ASource, size_t ACount)
{
    if (ACount >= 4 && ACount <= 8) {
        std::memcpy(ATarget, ASource, 4);
        std::memcpy(ATarget + ACount - 4, ASource + ACount - 4, 4);
    } else if (ACount >= 8 && ACount <= 16) {
        std::memcpy(ATarget, ASource, 8);
        std::memcpy(ATarget + ACount - 8, ASource + ACount - 8, 8);
    } else if (ACount >= 16 && ACount <= 32) {
        std::memcpy(ATarget, ASource, 16);
        std::memcpy(ATarget + ACount - 16, ASource + ACount - 16, 16);
    } else if (ACount >= 32 && ACount <= 64) {
        std::memcpy(ATarget, ASource, 32);
        std::memcpy(ATarget + ACount - 32, ASource + ACount - 32, 32);
    } else
        std::memcpy(ATarget, ASource, ACount);
}

} // namespace hlv
