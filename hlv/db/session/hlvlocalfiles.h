// The configuration file, its lock file and the engine log of a local session, and the session's own copy of the
// engine settings. Each adapts the engine's generic manager to the session: full file names in the configuration
// folder (or under a virtual path when the configuration lives in memory), the always-encrypted configuration file
// with the engine's signature and password, the lock space kept in memory, and settings that change only while the
// session is closed.
#pragma once

#include <cstdint>

#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/common/hlvobjmgr.h"
#include "hlv/common/hlvsettings.h"

namespace hlv {

class THLVLocalSessionManager;

// The full name of a file of the session's configuration: in the configuration folder; in memory with session
// isolation under process name / session handle / session name (each made a valid identifier, so that a name
// cannot step out of its folder); in memory without isolation the bare name.
String LocalConfigFileName(THLVLocalSessionManager& ASession, const String& AFileName);

class THLVConfigLockManager : public THLVLockManager {
public:
    // Lock positions in memory when the file manager has exclusive access (a database lock file uses 16387).
    static constexpr int32_t ReadWriteLockCount = 13316;

    THLVConfigLockManager(THLVLockableConfigObject* AConfigObjectToManage, THLVFileManager* AFileManagerToUse,
                          THLVLocalSessionManager* ASessionManagerToUse);
    ~THLVConfigLockManager() override;

    THLVLocalSessionManager* SessionManager() const { return FSessionManager; }
    String GetFullFileName() override;
    int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
    void SetSessionLockSlot(int32_t AValue) override { FSessionLockSlot = AValue; }
    bool GetSessionChecked() override { return FSessionChecked; }
    void SetSessionChecked(bool AValue) override { FSessionChecked = AValue; }
    int32_t GetReadWriteLockCount() override { return ReadWriteLockCount; }

private:
    THLVLocalSessionManager* FSessionManager;
    int32_t FSessionLockSlot = 0;
    bool FSessionChecked = false;
};

class THLVConfigManager : public THLVConfigObjectManager {
public:
    THLVConfigManager(THLVLockableConfigObject* AConfigObjectToManage, THLVLockManager* ALockManagerToUse,
                      THLVFileManager* AFileManagerToUse, THLVLocalSessionManager* ASessionManagerToUse);
    ~THLVConfigManager() override;

    THLVLocalSessionManager* SessionManager() const { return FSessionManager; }
    String GetFullFileName() override;
    String GetFullBackupCopyFileName() override;
    const THLVDigest& GetSignatureDigest() override;
    bool ValidateSignature(const THLVDigest& ADigest) override;
    // The configuration file is always encrypted.
    bool GetEncrypted() override { return true; }
    const THLVDigest& GetPasswordDigest() override;

private:
    THLVLocalSessionManager* FSessionManager;
};

class THLVLocalLogManager : public THLVLogManager {
public:
    THLVLocalLogManager(THLVLog* ALogToManage, THLVLockManager* ALockManagerToUse, THLVFileManager* AFileManagerToUse,
                        THLVLocalSessionManager* ASessionManagerToUse);
    ~THLVLocalLogManager() override;

    THLVLocalSessionManager* SessionManager() const { return FSessionManager; }
    String GetFullFileName() override;

private:
    THLVLocalSessionManager* FSessionManager;
};

// A session's copy of the engine settings: refused while the session is open (the engine's own settings are
// refused while the engine is open).
class THLVLocalSessionEngineManagerSettings : public THLVEngineManagerSettings {
public:
    THLVLocalSessionEngineManagerSettings(THLVEngineManager* AEngineManager, THLVLocalSessionManager* ASessionManager)
        : THLVEngineManagerSettings(AEngineManager), FSessionManager(ASessionManager)
    {
    }

    THLVLocalSessionManager* SessionManager() const { return FSessionManager; }
    // Code 408 "The Halvex engine cannot be open when performing this operation (%s)" while the session is open.
    void CheckEngineClosed(const String& AOperation) override;

private:
    THLVLocalSessionManager* FSessionManager;
};

} // namespace hlv
