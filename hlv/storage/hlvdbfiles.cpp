// The database lock file and the catalog file of an open database.
#include "hlv/storage/hlvdbfiles.h"

#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

namespace {

// Reaches the settings through the database's session, so the database's session manager must be
// set before a manager below is constructed.
THLVEngineManagerSettings& Settings(THLVDatabaseManager& ADatabaseManager)
{
    return ADatabaseManager.SessionManager()->EngineSettings();
}

} // namespace

// For a database Main in memory, the catalog becomes Main\HLVDatabase.HLVCat; with isolation,
// process app, handle 7 and session S1 it becomes app\7\S1\Main\HLVDatabase.HLVCat. Without
// isolation, sessions that use the same database name arrive at the same file name.
String DatabaseFileName(THLVDatabaseManager& ADatabaseManager, THLVFileManager& AFileManager, const String& AFileName)
{
    // Decided first, so session isolation has no effect on the names of files on disk.
    if (!AFileManager.VirtualOnly())
        return IncludeTrailingDelimiter(ADatabaseManager.GetDatabasePath()) + AFileName;
    if (ADatabaseManager.SessionIsolation()) {
        THLVSessionManager& session = *ADatabaseManager.SessionManager();
        return session.ProcessName() + u"\\" + IntegerToStr(session.Handle()) + u"\\" + session.Name() + u"\\" +
               ADatabaseManager.Name() + u"\\" + AFileName;
    }
    return ADatabaseManager.Name() + u"\\" + AFileName;
}

// ---- Lock file ------------------------------------------------------------------------------------------------------

THLVDatabaseLockManager::THLVDatabaseLockManager(THLVLockableConfigObject* AConfigObjectToManage,
                                                 THLVFileManager* AFileManagerToUse,
                                                 THLVDatabaseManager* ADatabaseManagerToUse)
    : THLVLockManager(AConfigObjectToManage, AFileManagerToUse), FDatabaseManager(ADatabaseManagerToUse)
{
    SetFileName(DefaultFileName(*ADatabaseManagerToUse));
}

THLVDatabaseLockManager::~THLVDatabaseLockManager()
{
    // Closed here because the overrides of this class, such as the full name and the slot, are no
    // longer reached once the base destructor runs. An exception leaving a destructor would end
    // the process, so it is swallowed.
    try {
        Close();
    } catch (...) {
    }
}

String THLVDatabaseLockManager::DefaultFileName(THLVDatabaseManager& ADatabaseManager)
{
    THLVEngineManagerSettings& settings = Settings(ADatabaseManager);
    return settings.CatalogName() + settings.LockExtension();
}

void THLVDatabaseLockManager::ShareSessionSlot(THLVLockManager& AConfigurationLockManager)
{
    // Both values are copied, so the configuration lock manager must already have its slot; a
    // later change there does not arrive here until this is called again.
    FSessionLockSlot = AConfigurationLockManager.SessionLockSlot();
    FSessionChecked = AConfigurationLockManager.SessionChecked();
}

String THLVDatabaseLockManager::GetFullFileName()
{
    // Built on each call from the stored short name, so it follows the database's current path and
    // name.
    return DatabaseFileName(*FDatabaseManager, *FileManager(), FileName());
}

// ---- Catalog file ---------------------------------------------------------------------------------------------------

THLVCatalogManager::THLVCatalogManager(THLVLockableConfigObject* AConfigObjectToManage,
                                       THLVLockManager* ALockManagerToUse, THLVFileManager* AFileManagerToUse,
                                       THLVDatabaseManager* ADatabaseManagerToUse, bool AEncryptedCatalog)
    : THLVConfigObjectManager(AConfigObjectToManage, ALockManagerToUse, AFileManagerToUse),
      FDatabaseManager(ADatabaseManagerToUse), FCatalog(AConfigObjectToManage), FEncryptedCatalog(AEncryptedCatalog)
{
    Initialize();
    THLVEngineManagerSettings& settings = Settings(*ADatabaseManagerToUse);
    SetFileName(settings.CatalogName() + settings.CatalogExtension());
    // Appends to the name just set, so it must come after SetFileName: HLVDatabase.HLVCat gives
    // HLVDatabase.HLVCat.Old.
    SetBackupCopyFileName(FileName() + settings.CopyExtension());
}

THLVCatalogManager::~THLVCatalogManager()
{
    // Close has to run while this class's overrides and members still exist, and its errors must
    // not leave the destructor.
    try {
        Close();
    } catch (...) {
    }
}

String THLVCatalogManager::GetFullFileName() { return DatabaseFileName(*FDatabaseManager, *FileManager(), FileName()); }

String THLVCatalogManager::GetFullBackupCopyFileName()
{
    // Bypasses DatabaseFileName, so even a file manager that works in memory gets a folder path
    // here.
    return IncludeTrailingDelimiter(FDatabaseManager->GetDatabasePath()) + BackupCopyFileName();
}

const THLVDigest& THLVCatalogManager::GetSignatureDigest() { return Settings(*FDatabaseManager).SignatureDigest(); }

bool THLVCatalogManager::ValidateSignature(const THLVDigest& ADigest)
{
    return Settings(*FDatabaseManager).ValidateSignature(ADigest);
}

// Password and signature come from the engine settings, not from the database; what varies by
// catalog is whether it is encrypted.
const THLVDigest& THLVCatalogManager::GetPasswordDigest()
{
    return Settings(*FDatabaseManager).EncryptionPasswordDigest();
}

void THLVCatalogManager::AfterCreateFile()
{
    // Tested before the text is built, so these catalogs are created without a log entry.
    if (FDatabaseManager->InMemory() || FCatalog->SystemObject() || FCatalog->Temporary())
        return;
    FDatabaseManager->SessionManager()->LogEvent(
        1, 33, 0,
        FormatText(u"The database catalog file %s was not present on disk and was automatically created",
                   {FullFileName()}));
}

void THLVCatalogManager::AfterBeginUpdate()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (FOnBeginUpdate)
        FOnBeginUpdate();
}

} // namespace hlv
