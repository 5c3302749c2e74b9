// The engine object of a process as the storage services see it: whether it is open and its settings. The engine's
// file managers read their policy from it, and the settings refuse changes while it is open. The engine manager
// proper (file managers by kind, the session table, time stamps, slow statements) builds on this class.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvsettings.h"

namespace hlv {

class THLVEngineManager : public THLVBaseObject {
public:
    THLVEngineManager();
    ~THLVEngineManager() override;

    bool Opened() const { return FOpened.load(); }
    THLVEngineManagerSettings& Settings() { return *FSettings; }

    // The slow-statement list follows the two limits that may change while the engine is open: statements faster
    // than the new minimum are dropped, the list is cut to the new maximum. Nothing here; the engine manager with
    // the list overrides them.
    virtual void ClearLoggedStatements(uint32_t /*AMinExecutionTime*/) {}
    virtual void SetMaxLoggedStatements(int32_t /*AMaxCount*/) {}

protected:
    void SetOpened(bool AValue) { FOpened.store(AValue); }

private:
    std::atomic<bool> FOpened{false};
    std::unique_ptr<THLVEngineManagerSettings> FSettings;
};

} // namespace hlv
