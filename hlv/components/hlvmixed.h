// SQL engine components, the mixed session manager: the local session manager that the session component creates
// for every local session. Its stores on other engine servers (store type 2) need a remote session to the store's
// server, which this engine does not have yet: opening one is refused with a clear error until it does.
#pragma once

#include "hlv/db/hlvlocalsession.h"

namespace hlv {

class THLVMixedSessionManager : public THLVLocalSessionManager {
public:
    THLVMixedSessionManager(THLVEngineManager* AEngineManagerToUse, bool AAcquireLock,
                            bool ACreateConfigInformation = false)
        : THLVLocalSessionManager(THLVSessionPart{}, AEngineManagerToUse, AAcquireLock, ACreateConfigInformation)
    {
        JoinSessionLoops();
    }
    // For a derived class, which joins the session loops at the end of its own constructor.
    THLVMixedSessionManager(THLVSessionPart, THLVEngineManager* AEngineManagerToUse, bool AAcquireLock,
                            bool ACreateConfigInformation)
        : THLVLocalSessionManager(THLVSessionPart{}, AEngineManagerToUse, AAcquireLock, ACreateConfigInformation)
    {
    }
    ~THLVMixedSessionManager() override { LeaveSessionLoops(); }

    // A remote store: code 1306 "Error with the store <name> (Remote stores ...)"; any other: the local session's.
    THLVStoreManager* OpenStore(const String& AStoreName, THLVLockType AStoreLockType, bool ALocalOnly) override;
};

} // namespace hlv
