// Test helper: the engine error code a routine raises (0 when it raises none), with its message.
#pragma once

#include <functional>

#include "hlv/common/hlvcommon.h"

namespace hlvtest {

inline int32_t ErrorCodeOf(const std::function<void()>& ARoutine, String* AMessage = nullptr)
{
    try {
        ARoutine();
    } catch (const hlv::EHLVException& E) {
        if (AMessage != nullptr)
            *AMessage = E.ErrorMsg();
        return E.ErrorCode();
    }
    return 0;
}

} // namespace hlvtest
