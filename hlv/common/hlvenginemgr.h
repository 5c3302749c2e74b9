// The engine object of a process as the storage services see it: whether it is open and its settings. The engine's
// file managers read their policy from it, and the settings refuse changes while it is open. The engine manager
// proper (file managers by kind, the session table, time stamps, slow statements) builds on this class.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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

    // The present as an engine time stamp (local milliseconds from day 1), or the previous stamp + 1 when the clock
    // has not moved past it: every call answers more than the one before.
    int64_t GetNextTimeStamp();
    // Raises the last time stamp to AValue when that is larger (a logged change read from a file).
    void SetTimeStamp(int64_t AValue);

protected:
    void SetOpened(bool AValue) { FOpened.store(AValue); }

private:
    std::atomic<bool> FOpened{false};
    std::unique_ptr<THLVEngineManagerSettings> FSettings;
    std::mutex FTimeStampLock;
    int64_t FLastTimeStamp = 0;
};

} // namespace hlv
