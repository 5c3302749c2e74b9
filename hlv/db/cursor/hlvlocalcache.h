// Cached updates of a local cursor. The cursor's rows are copied into a cache table of a private cache session (its
// configuration in memory and its own, the System user current, the cache database "__Cursor__Cache" in memory
// files under a path of that session's own), published By Row so that every change made to the copy is logged. The
// application edits the copy through the cache cursor; the changes are then applied to the cursor's table in one
// transaction of the cursor's session, or discarded. The copy has the table's columns and indexes only: the table's
// triggers and foreign keys act when the changes are applied, not while the copy is edited. Applying checks the
// cursor's read-only state and the user's Insert, Update and Delete privileges on the table for the kinds of change
// it carries.
#pragma once

#include <functional>
#include <memory>

#include "hlv/common/hlvcommon.h"
#include "hlv/db/ddl/hlvlocalpublish.h"
#include "hlv/db/session/hlvlocalsession.h"

namespace hlv {

class THLVBaseTable;
class THLVCursor;
class THLVIndexes;
class THLVLocalCursor;
class THLVLocalDatabaseManager;

// The private session of cached updates: it writes no log, never caches cursors of its own, is no user session
// (session lists leave it out) and drops its cache database, with every cache table, when it closes.
class THLVCachedUpdatesSessionManager : public THLVLocalSessionManager {
public:
    // Opened at once for AOwner (its engine, settings and character set), the System user current.
    explicit THLVCachedUpdatesSessionManager(THLVLocalSessionManager& AOwner);
    ~THLVCachedUpdatesSessionManager() override;

    bool IsUserSession() override { return false; }
    THLVLocalDatabaseManager& CacheDatabase() { return *FCacheDatabaseManager; }

protected:
    void InternalOpen() override;
    void InternalClose() override;

private:
    THLVLocalDatabaseManager* FCacheDatabaseManager = nullptr;
};

class THLVCachedUpdates {
public:
    // The cursor's rows in the cursor-stream form, without the size (what SaveCursorStream writes).
    using TSaveRows = std::function<void(THLVMemoryStream& ARows)>;

    // 1307 "Error caching updates for the cursor %s (%s)" when the cursor's table has no primary key of its own.
    THLVCachedUpdates(THLVLocalDatabaseManager& ADatabase, THLVLocalCursor& ACursor);
    // The cached updates of a cursor that no local database holds (a remote cursor): the copy takes the cursor's
    // columns and indexes, its cache session is opened for AOwner (engine, settings and character set), and its
    // rows come from ASaveRows. Apply is not for it: the owner of the cursor sends SaveCachedUpdates and calls
    // DiscardLog once the changes are applied. The same 1307 without a primary key.
    THLVCachedUpdates(THLVLocalSessionManager& AOwner, THLVCursor& ACursor, TSaveRows ASaveRows);
    ~THLVCachedUpdates();
    THLVCachedUpdates(const THLVCachedUpdates&) = delete;
    THLVCachedUpdates& operator=(const THLVCachedUpdates&) = delete;

    // The cursor over the copy: the application edits its rows.
    THLVLocalCursor& CacheCursor() { return *FCacheCursor; }
    THLVCachedUpdatesSessionManager& CacheSession() { return *FCacheSession; }
    // The copy holds the cursor's rows again and no changes. The rows are read before the copy is emptied: when
    // reading them fails the copy and its changes stay as they were.
    void Reload();
    // The logged changes of the copy go to the cursor's table (one transaction unless one is running); they are
    // dropped from the log only when applied. The number applied.
    int64_t Apply(const THLVLoadUpdatesFlags& AOptions = {});
    // The changes are discarded and the copy holds the cursor's rows again.
    void Cancel() { Reload(); }
    // The logged changes were applied elsewhere: the log is emptied (the copy keeps its rows) and the copy's row
    // locks are given back.
    void DiscardLog();

private:
    THLVLocalDatabaseManager* FDatabase = nullptr;
    THLVLocalCursor* FCursor = nullptr;
    String FName;
    int32_t FCharacterSet;
    TSaveRows FSaveRows;
    std::unique_ptr<THLVCachedUpdatesSessionManager> FCacheSession;
    THLVBaseTable* FCache = nullptr;
    std::unique_ptr<THLVLocalCursor> FCacheCursor;

    [[noreturn]] void RaiseCachingError(const String& ADetail);
    // 1307 unless AIndexes hold a primary key of the table's own (not only the hidden row ID).
    void CheckPrimaryKey(THLVIndexes& AIndexes);
    // The cache session, the copy (ADescribe gives it the cursor's columns and indexes) and the cache cursor in the
    // order of the cursor's active index; then the rows.
    void CreateCopy(THLVLocalSessionManager& AOwner, const std::function<void(THLVBaseTable&)>& ADescribe,
                    int32_t AActiveIndex, const String& AActiveIndexName);
    void EmptyLog();
};

// Cached changes as they travel from a client's cache to the server: Int32 total size of what follows, then each
// logged change of the cache table, in the order made, as Int32 size and that many bytes (the table storage's
// published-update form, passed through unread).
// ACacheCursor is the cursor over the copy (what StartCachedUpdates returns).
void SaveCachedUpdates(THLVLocalCursor& ACacheCursor, THLVMemoryStream& AStream);
// Reads changes in that form (ATotalSize bytes at the stream's position, after the total) and applies them to the
// cursor's table with the checks and the transaction of THLVCachedUpdates::Apply; the number applied. A size or a
// record out of order raises 1307 before anything is applied.
int64_t LoadCachedUpdates(THLVLocalCursor& ACursor, THLVMemoryStream& AStream, int64_t ATotalSize,
                          const THLVLoadUpdatesFlags& AOptions);

} // namespace hlv
