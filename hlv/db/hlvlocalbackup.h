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

#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVLocalSessionManager;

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
