// Cached updates of a local cursor. The cursor's rows are copied into a cache table of a private cache session (its
// configuration in memory and its own, the System user current, the cache database "__Cursor__Cache" in memory
// files under a path of that session's own), published By Row so that every change made to the copy is logged. The
// application edits the copy through the cache cursor; the changes are then applied to the cursor's table in one
// transaction of the cursor's session, or discarded. The copy has the table's columns and indexes only: the table's
// triggers and foreign keys act when the changes are applied, not while the copy is edited. Applying checks the
// cursor's read-only state and the user's Insert, Update and Delete privileges on the table for the kinds of change
// it carries.
#pragma once

#include <memory>

#include "hlv/common/hlvcommon.h"
#include "hlv/db/hlvlocalpublish.h"
#include "hlv/db/hlvlocalsession.h"

namespace hlv {

class THLVBaseTable;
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
    // 1307 "Error caching updates for the cursor %s (%s)" when the cursor's table has no primary key of its own.
    THLVCachedUpdates(THLVLocalDatabaseManager& ADatabase, THLVLocalCursor& ACursor);
    ~THLVCachedUpdates();
    THLVCachedUpdates(const THLVCachedUpdates&) = delete;
    THLVCachedUpdates& operator=(const THLVCachedUpdates&) = delete;

    // The cursor over the copy: the application edits its rows.
    THLVLocalCursor& CacheCursor() { return *FCacheCursor; }
    THLVCachedUpdatesSessionManager& CacheSession() { return *FCacheSession; }
    // The copy holds the cursor's rows again and no changes.
    void Reload();
    // The logged changes of the copy go to the cursor's table (one transaction unless one is running); they are
    // dropped from the log only when applied. The number applied.
    int64_t Apply(const THLVLoadUpdatesFlags& AOptions = {});
    // The changes are discarded and the copy holds the cursor's rows again.
    void Cancel() { Reload(); }

private:
    THLVLocalDatabaseManager& FDatabase;
    THLVLocalCursor& FCursor;
    std::unique_ptr<THLVCachedUpdatesSessionManager> FCacheSession;
    THLVBaseTable* FCache = nullptr;
    std::unique_ptr<THLVLocalCursor> FCacheCursor;

    [[noreturn]] void RaiseCachingError(const String& ADetail);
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
