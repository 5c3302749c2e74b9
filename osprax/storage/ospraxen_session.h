// ISAM engine session manager: one engine session, created and owned by the engine manager. This unit holds what the
// engine manager itself relies on: the owner, the name and the mark of engine-internal code running on the session.
#pragma once

#include <string>

#include "osprax/lib/ospraxlb.h"

namespace osprax {

class TOSPRAXEngineManager;

class TOSPRAXSessionManager : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXSessionManager(TOSPRAXEngineManager* AEngineManager) : FEngineManager(AEngineManager) {}

    TOSPRAXEngineManager* EngineManager() const { return FEngineManager; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue) { FName = AValue; }
    // Engine-internal code (a trigger, a server procedure or event) runs on this session.
    bool InsideEngine() const { return FInsideEngine; }
    void SetInsideEngine(bool AValue) { FInsideEngine = AValue; }

private:
    TOSPRAXEngineManager* FEngineManager;
    std::string FName;
    bool FInsideEngine = false;
};

} // namespace osprax
