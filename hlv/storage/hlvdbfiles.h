// The two files every open database of a session has: its lock file, where the session holds its slot and takes
// the locks of the catalog, the tables, views and routines; and its catalog file, the catalog's stream under the
// read and update protocol of the configuration-object file manager (header, backup copy, reload on change).
//
// Names come from the engine settings: "HLVDatabase" + ".HLVLck" for the lock file, "HLVDatabase" + ".HLVCat" for
// the catalog, and the catalog's name + ".Old" for its backup copy, all in the database folder. A file manager that
// keeps its files in memory names them by database instead (and, for a database with session isolation, also by
// process, session handle and session name), with backslashes between the parts.
#pragma once

#include <cstdint>
#include <functional>

#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlvobjmgr.h"

namespace hlv {

class THLVDatabaseManager;

// The full name of a database file: see the file's comment.
String DatabaseFileName(THLVDatabaseManager& ADatabaseManager, THLVFileManager& AFileManager, const String& AFileName);

class THLVDatabaseLockManager : public THLVLockManager {
public:
    // Lock indexes of exclusive-file-access mode: 0 .. 16386 cover the highest routine lock.
    static constexpr int32_t ReadWriteLockCount = 16387;

    THLVDatabaseLockManager(THLVLockableConfigObject* AConfigObjectToManage, THLVFileManager* AFileManagerToUse,
                            THLVDatabaseManager* ADatabaseManagerToUse);
    ~THLVDatabaseLockManager() override;

    THLVDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    // The lock file name of the engine settings.
    static String DefaultFileName(THLVDatabaseManager& ADatabaseManager);
    // A session uses the same slot in the configuration lock file and in every database lock file.
    void ShareSessionSlot(THLVLockManager& AConfigurationLockManager);

    String GetFullFileName() override;
    int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
    void SetSessionLockSlot(int32_t AValue) override { FSessionLockSlot = AValue; }
    bool GetSessionChecked() override { return FSessionChecked; }
    void SetSessionChecked(bool AValue) override { FSessionChecked = AValue; }
    int32_t GetReadWriteLockCount() override { return ReadWriteLockCount; }

private:
    THLVDatabaseManager* FDatabaseManager;
    int32_t FSessionLockSlot = 0;
    bool FSessionChecked = false;
};

class THLVCatalogManager : public THLVConfigObjectManager {
public:
    // Initializes the manager with the settings' names (the catalog file and its backup copy).
    THLVCatalogManager(THLVLockableConfigObject* AConfigObjectToManage, THLVLockManager* ALockManagerToUse,
                       THLVFileManager* AFileManagerToUse, THLVDatabaseManager* ADatabaseManagerToUse,
                       bool AEncryptedCatalog);
    ~THLVCatalogManager() override;

    THLVDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    THLVLockableConfigObject* Catalog() const { return FCatalog; }
    // Called when an update of the catalog begins (after the reload of a changed file): the database drops what it
    // prepared against the old catalog (cached statements and procedures).
    void SetOnBeginUpdate(std::function<void()> AValue) { FOnBeginUpdate = std::move(AValue); }

    String GetFullFileName() override;
    // Always in the database folder.
    String GetFullBackupCopyFileName() override;
    const THLVDigest& GetSignatureDigest() override;
    bool ValidateSignature(const THLVDigest& ADigest) override;
    bool GetEncrypted() override { return FEncryptedCatalog; }
    const THLVDigest& GetPasswordDigest() override;
    // A warning in the engine log, unless the database is in memory or the catalog a system or temporary object.
    void AfterCreateFile() override;
    void AfterBeginUpdate() override;

private:
    THLVDatabaseManager* FDatabaseManager;
    THLVLockableConfigObject* FCatalog;
    bool FEncryptedCatalog;
    std::function<void()> FOnBeginUpdate;
};

} // namespace hlv
