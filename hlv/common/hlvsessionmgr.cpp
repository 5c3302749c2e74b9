// The session base: settings, progress, status and log reports, and the storage services.
#include "hlv/common/hlvsessionmgr.h"

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

THLVSessionManager::THLVSessionManager(THLVEngineManager* AEngineManager)
    : FEngineManager(AEngineManager), FCompressionManager(std::make_unique<THLVCompressionManager>())
{
}

THLVSessionManager::~THLVSessionManager() = default;

void THLVSessionManager::Open(const String& ASessionProcessName, const String& ASessionName,
                              const String& ASessionDescription)
{
    FOpened = true;
    FProcessName = ASessionProcessName;
    FName = ASessionName;
    FDescription = ASessionDescription;
}

void THLVSessionManager::SetRowLockProtocol(THLVRowLockProtocol AValue)
{
    if (AValue != FRowLockProtocol) {
        FRowLockProtocol = AValue;
        RowLockingChanged();
    }
}

void THLVSessionManager::SetRowLockRetries(int32_t AValue)
{
    if (AValue != FRowLockRetries) {
        FRowLockRetries = AValue;
        RowLockingChanged();
    }
}

void THLVSessionManager::SetRowLockWait(int32_t AValue)
{
    if (AValue != FRowLockWait) {
        FRowLockWait = AValue;
        RowLockingChanged();
    }
}

void THLVSessionManager::SetDetectRowChanges(bool AValue)
{
    if (AValue != FDetectRowChanges) {
        FDetectRowChanges = AValue;
        RowLockingChanged();
    }
}

int32_t THLVSessionManager::GetCharacterSet()
{
    return FEngineManager != nullptr ? FEngineManager->Settings().CharacterSet() : 1;
}

bool THLVSessionManager::CheckProgressInterval(int32_t APercentDone)
{
    FPercentDone = APercentDone;
    return DoProgress(APercentDone);
}

bool THLVSessionManager::SetProgress(int32_t APercentDone)
{
    FPercentDone = APercentDone;
    return DoProgress(APercentDone);
}

void THLVSessionManager::StatusMessage(const String& AMsg, bool /*AUserStatus*/) { DoStatusMessage(AMsg); }

void THLVSessionManager::LogMessage(const String& AMsg) { DoLogMessage(AMsg); }

void THLVSessionManager::VerifyStatusMessage(int32_t AKind, THLVConfigObject* AObject, const String& AText)
{
    if (AKind != 0 || AObject == nullptr)
        return;
    StatusMessage(FormatText(u"%s the %s %s...", {u"Verifying", AObject->GetTypeName(), AObject->GetName()}) +
                      u" - " + AText,
                  false);
}

bool THLVSessionManager::DoProgress(int32_t APercentDone)
{
    bool continueWork = true;
    if (FOnProgress)
        FOnProgress(APercentDone, continueWork);
    return continueWork;
}

void THLVSessionManager::DoStatusMessage(const String& AMsg)
{
    if (FOnStatusMessage)
        FOnStatusMessage(AMsg);
}

void THLVSessionManager::DoLogMessage(const String& AMsg)
{
    if (FOnLogMessage)
        FOnLogMessage(AMsg);
}

} // namespace hlv
