// The database base: its folder and its operation errors.
#include "hlv/common/hlvdbmgr.h"

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"

namespace hlv {

THLVDatabaseManager::THLVDatabaseManager(THLVSessionManager* ASessionManager, const String& AName,
                                         THLVFileManager* AFileManager, const String& APath)
    : FSessionManager(ASessionManager), FName(AName), FFileManager(AFileManager), FPath(APath)
{
}

String THLVDatabaseManager::GetDatabasePath() { return IncludeTrailingDelimiter(FPath); }

void THLVDatabaseManager::RaiseBackupError(const String& ADetail)
{
    RaiseError(HLV_ERROR_BACKUP, HLV_MSG_BACKUP, {TypeName(), FName, ADetail});
}

void THLVDatabaseManager::RaiseRestoreError(const String& ADetail)
{
    RaiseError(HLV_ERROR_RESTORE, HLV_MSG_RESTORE, {TypeName(), FName, ADetail});
}

void THLVDatabaseManager::RaiseSaveUpdatesError(const String& ADetail)
{
    RaiseError(HLV_ERROR_SAVE_UPDATES, HLV_MSG_SAVE_UPDATES, {TypeName(), FName, ADetail});
}

void THLVDatabaseManager::RaiseLoadUpdatesError(const String& ADetail)
{
    RaiseError(HLV_ERROR_LOAD_UPDATES, HLV_MSG_LOAD_UPDATES, {TypeName(), FName, ADetail});
}

} // namespace hlv
