// PUBLISH and UNPUBLISH DATABASE, SAVE UPDATES and LOAD UPDATES of a local session: published tables log their row
// changes; the logs are saved to an update file in a store and applied to another copy of the database.
//
// An update file is written as "<name>.Tmp", synced and renamed to "<name><update extension>" before the logs are
// emptied. LOAD UPDATES reads the whole file first (every length and count checked), applies the changes of all
// tables in the order they were made inside one transaction, skips a change that has passed this table's own
// publication already (so two copies publishing to each other do not loop), and rolls everything back on any error
// or a stop: a change that fails is reported, never counted as applied.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVBaseTable;
class THLVLocalDatabaseManager;
class THLVLocalSessionManager;
struct THLVPublishedUpdate;

enum THLVLoadUpdatesOption : uint8_t {
    loMergeDuplicateInserts,
    loIgnoreMissingUpdates,
    loInsertMissingUpdates,
    loDisableTriggers
};

struct THLVLoadUpdatesFlags {
    bool MergeDuplicateInserts = false;
    bool IgnoreMissingUpdates = false;
    bool InsertMissingUpdates = false;
    bool DisableTriggers = false;
};

void PublishDatabase(THLVLocalSessionManager& ASession, const String& ADatabaseName, const TStringArray& ATables,
                     bool APublish, int32_t APublishBy);
// False when the progress callback stopped it (no file is left).
bool SaveDatabaseUpdates(THLVLocalSessionManager& ASession, const String& ADatabaseName, const String& AUpdatesName,
                         const String& AStoreName, const TStringArray& ATables, bool ARemoveUpdates,
                         const String& ADescription, int32_t ACompression, bool AOnlyIfNotEmpty);
// The number of changes applied.
int64_t LoadDatabaseUpdates(THLVLocalSessionManager& ASession, const String& ADatabaseName,
                            const String& AUpdatesName, const String& AStoreName, const TStringArray& ATables,
                            const THLVLoadUpdatesFlags& AOptions);

// Applies the records, in their order, to the table inside the caller's transaction (the table needs a primary key,
// 1305 otherwise); the number applied.
int64_t ApplyPublishedUpdates(THLVLocalDatabaseManager& ADatabase, THLVBaseTable* ATable,
                              std::vector<std::unique_ptr<THLVPublishedUpdate>>& AUpdates,
                              const THLVLoadUpdatesFlags& AOptions);

struct THLVStoreFileReader;
struct THLVStoreFileTableEntry;
struct THLVPublishedUpdate;
class THLVExprToken;

// The records of one table's section of an open update file, each checked (false when a length, a count or the
// compressed form is out of order).
bool ReadUpdateSection(THLVLocalSessionManager& ASession, THLVStoreFileReader& AReader,
                       const THLVStoreFileTableEntry& AEntry, std::vector<std::unique_ptr<THLVPublishedUpdate>>& AUpdates);

// The changes of an update file in a store (Select on the store), or those logged by the database's published tables
// (all of them, or the listed ones), as rows of ATable in the updates layout, in the order they were made; the
// number of rows. The logs and the file are left as they were.
int64_t LoadUpdatesIntoTable(THLVLocalDatabaseManager& ADatabase, const String& AUpdatesName,
                             const String& AStoreName, THLVBaseTable* ATable);
int64_t LoadPublishedUpdatesIntoTable(THLVLocalDatabaseManager& ADatabase, const TStringArray& ATables,
                                      THLVBaseTable* ATable);
// CREATE TABLE t FROM UPDATES u IN STORE s | FROM PUBLISHED UPDATES [TABLES ...] (AFromClause: the tables clause,
// the updates name, the store name): FROM PUBLISHED UPDATES checks Select on each source table for the caller first;
// the table is built with the updates layout, takes the statement's table options (AApplyOptions), is filled, and
// is dropped again when filling fails.
void CreateTableFromUpdates(THLVLocalDatabaseManager& ADatabase, const String& ATableName, THLVExprToken* AFromClause,
                            const std::function<void(THLVBaseTable&)>& AApplyOptions);

} // namespace hlv
