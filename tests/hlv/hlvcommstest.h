// The comms manager of the engine-protocol tests and fuzz targets: no progress, a time-out ends the wait, and a
// transfer error is the connection-lost error.
#pragma once

#include "hlv/clientserver/hlvcommsmgr.h"

namespace hlvtest {

class TTestCommsManager : public hlv::THLVCommsManager {
public:
    using hlv::THLVCommsManager::THLVCommsManager;

protected:
    void DoTimeout(bool& AStayConnected) override { AStayConnected = false; }
    void DoSendProgress(int32_t, int32_t) override {}
    void DoReceiveProgress(int32_t, int32_t) override {}
    [[noreturn]] void DoError(const String& AMsg) override { throw hlv::EHLVException(1102, AMsg); }
    void DoTrace(hlv::THLVCommsTrace&) override {}
};

} // namespace hlvtest
