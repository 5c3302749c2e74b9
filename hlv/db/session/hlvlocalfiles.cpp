// The configuration, lock and log files of a local session, and its settings.
#include "hlv/db/session/hlvlocalfiles.h"

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/db/session/hlvlocalsession.h"

namespace hlv {

// Ties the configuration, lock and log file managers of a local session to that session. The three
// managers build their full names through LocalConfigFileName, so the files of one session always
// land side by side in the same folder or virtual path. Signature and password digests are read
// from the session's settings at each call and not kept here. The managers hold a plain pointer to
// the session, which must therefore outlive them.
String LocalConfigFileName(THLVLocalSessionManager& ASession, const String& AFileName)
{
    THLVEngineManagerSettings& settings = ASession.Settings();
    if (!settings.ConfigMemory()) {
        // The path of the live configuration wins; the settings serve while the session has no
        // configuration object yet.
        const String path = ASession.Config() != nullptr ? ASession.Config()->Path() : settings.ConfigPath();
        return IncludeTrailingDelimiter(path) + AFileName;
    }
    // Process App, handle 7 and session Main put the file under App, then 7, then Main, so
    // sessions sharing the memory file manager do not meet in one file.
    if (settings.ConfigMemorySessionIsolation())
        return IncludeTrailingDelimiter(MakeValidIdentifier(ASession.ProcessName())) +
               IncludeTrailingDelimiter(IntegerToStr(ASession.Handle())) +
               IncludeTrailingDelimiter(MakeValidIdentifier(ASession.Name())) + AFileName;
    return AFileName;
}

// ---- Lock file ------------------------------------------------------------------------------------------------------

THLVConfigLockManager::THLVConfigLockManager(THLVLockableConfigObject* AConfigObjectToManage,
                                             THLVFileManager* AFileManagerToUse,
                                             THLVLocalSessionManager* ASessionManagerToUse)
    : THLVLockManager(AConfigObjectToManage, AFileManagerToUse), FSessionManager(ASessionManagerToUse)
{
}

THLVConfigLockManager::~THLVConfigLockManager()
{
    // Closed here and not left to the base class: once this destructor ends, virtual calls such as
    // GetFullFileName no longer reach this class. Exceptions are swallowed because one leaving a
    // destructor would end the process.
    try {
        Close();
    } catch (...) {
    }
}

String THLVConfigLockManager::GetFullFileName() { return LocalConfigFileName(*FSessionManager, FileName()); }

// ---- Configuration file ---------------------------------------------------------------------------------------------

THLVConfigManager::THLVConfigManager(THLVLockableConfigObject* AConfigObjectToManage,
                                     THLVLockManager* ALockManagerToUse, THLVFileManager* AFileManagerToUse,
                                     THLVLocalSessionManager* ASessionManagerToUse)
    : THLVConfigObjectManager(AConfigObjectToManage, ALockManagerToUse, AFileManagerToUse),
      FSessionManager(ASessionManagerToUse)
{
}

THLVConfigManager::~THLVConfigManager()
{
    // Closes while the overrides for file names, signature and password still apply, as in the
    // lock manager above.
    try {
        Close();
    } catch (...) {
    }
}

String THLVConfigManager::GetFullFileName() { return LocalConfigFileName(*FSessionManager, FileName()); }

String THLVConfigManager::GetFullBackupCopyFileName()
{
    return LocalConfigFileName(*FSessionManager, BackupCopyFileName());
}

const THLVDigest& THLVConfigManager::GetSignatureDigest() { return FSessionManager->Settings().SignatureDigest(); }

bool THLVConfigManager::ValidateSignature(const THLVDigest& ADigest)
{
    return FSessionManager->Settings().ValidateSignature(ADigest);
}

const THLVDigest& THLVConfigManager::GetPasswordDigest()
{
    return FSessionManager->Settings().EncryptionPasswordDigest();
}

// ---- Log file -------------------------------------------------------------------------------------------------------

THLVLocalLogManager::THLVLocalLogManager(THLVLog* ALogToManage, THLVLockManager* ALockManagerToUse,
                                         THLVFileManager* AFileManagerToUse,
                                         THLVLocalSessionManager* ASessionManagerToUse)
    : THLVLogManager(ALogToManage, ALockManagerToUse, AFileManagerToUse), FSessionManager(ASessionManagerToUse)
{
}

THLVLocalLogManager::~THLVLocalLogManager()
{
    // The same rule as for the other two managers: close while GetFullFileName still resolves to
    // this class, and let no exception out.
    try {
        Close();
    } catch (...) {
    }
}

String THLVLocalLogManager::GetFullFileName() { return LocalConfigFileName(*FSessionManager, FileName()); }

// ---- Settings -------------------------------------------------------------------------------------------------------

void THLVLocalSessionEngineManagerSettings::CheckEngineClosed(const String& AOperation)
{
    // Without a session there is nothing to refuse, so the null check lets the change through.
    if (FSessionManager != nullptr && FSessionManager->Opened())
        RaiseEngineOpenError(AOperation);
}

} // namespace hlv
