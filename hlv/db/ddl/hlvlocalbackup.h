// BACKUP DATABASE and RESTORE DATABASE of a local session: one database's tables (and catalog image) to a backup
// file in a store, and the tables' files back from it.
//
// A backup is written as "<name>.Tmp", synced, and renamed to "<name><backup extension>" only when complete, so an
// older backup of that name stays intact until then. A restore checks the whole header (signature, every table's
// definition checksum, every section's place in the file) before it touches anything, rebuilds each table's files
// beside the table, and swaps them in only when every table was read: a failure or stop puts every replaced table
// back as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvconfigobj.h"
#include "hlv/storage/hlvbackupfile.h"

namespace hlv {

class THLVBaseTable;
class THLVLocalDatabaseManager;
class THLVLocalSessionManager;
class THLVLocalStoreManager;

// A file name without its surrounding spaces and line breaks.
String TrimStoreFileName(const String& AName);

// A database visible to the current user, its system-object and privilege checks passed, opened with ALockType for
// the scope.
struct THLVDatabaseScope {
    THLVLocalSessionManager& Session;
    THLVLocalDatabaseManager* Database = nullptr;
    THLVDatabaseScope(THLVLocalSessionManager& ASession, const String& AName, int32_t APrivilege, const String& AText,
                      THLVLockType ALockType);
    ~THLVDatabaseScope();
    THLVDatabaseScope(const THLVDatabaseScope&) = delete;
    THLVDatabaseScope& operator=(const THLVDatabaseScope&) = delete;
};

// A local store opened shared for the scope, the current user holding APrivilege on it.
struct THLVStoreScope {
    THLVLocalSessionManager& Session;
    THLVLocalStoreManager* Store;
    THLVStoreScope(THLVLocalSessionManager& ASession, const String& AName, int32_t APrivilege, const String& AText);
    ~THLVStoreScope();
    THLVStoreScope(const THLVStoreScope&) = delete;
    THLVStoreScope& operator=(const THLVStoreScope&) = delete;
};

// Transaction locks on the tables for the scope: other sessions read them but change nothing meanwhile.
struct THLVTransactionLocks {
    THLVLocalDatabaseManager& Database;
    bool Locked = false;
    THLVTransactionLocks(THLVLocalDatabaseManager& ADatabase, const std::vector<THLVBaseTable*>& ATables);
    ~THLVTransactionLocks();
    THLVTransactionLocks(const THLVTransactionLocks&) = delete;
    THLVTransactionLocks& operator=(const THLVTransactionLocks&) = delete;
};

// A backup or update file of an open store, read for the scope with its header checked: a header cut short or out
// of range calls AError(false), a signature other than the engine's AError(true) before the rest is read; AError
// raises.
struct THLVStoreFileReader {
    THLVLocalStoreManager& Store;
    int64_t Size = 0;
    THLVStoreFileHeader Header;
    // Where the table sections may start.
    int64_t SectionsStart = 0;
    THLVStoreFileReader(THLVLocalSessionManager& ASession, THLVLocalStoreManager& AStore, const String& AFileName,
                        bool AUpdateFile, const std::function<void(bool ASignature)>& AError);
    ~THLVStoreFileReader();
    THLVStoreFileReader(const THLVStoreFileReader&) = delete;
    THLVStoreFileReader& operator=(const THLVStoreFileReader&) = delete;
    THLVStream& File();
};

// The named tables of the database (401 for a missing one), or every table.
std::vector<THLVBaseTable*> BatchTables(THLVLocalDatabaseManager& ADatabase, const TStringArray& ANames);

struct THLVBackupOptions {
    TStringArray Tables;
    String Description;
    int32_t Compression = 0;
    bool Catalog = false;
    bool CatalogOnly = false;
    bool Updates = true;
};

struct THLVRestoreOptions {
    TStringArray Tables;
    bool Catalog = false;
    bool CatalogOnly = false;
    bool ResetPublishedTables = false;
};

// True when the file was written (restored); false when the progress callback asked to stop (nothing changed).
bool BackupDatabase(THLVLocalSessionManager& ASession, const String& ADatabaseName, const String& ABackupName,
                    const String& AStoreName, const THLVBackupOptions& AOptions);
bool RestoreDatabase(THLVLocalSessionManager& ASession, const String& ADatabaseName, const String& ABackupName,
                     const String& AStoreName, const THLVRestoreOptions& AOptions);

} // namespace hlv
