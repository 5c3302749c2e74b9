// Cached updates of a local cursor: the cursor's rows copied into a temporary table of the session (published By
// Row, so that every change made to the copy is logged), edited there through the cache cursor, and then applied to
// the cursor's table in one transaction or discarded. Applying checks the cursor's read-only state and the user's
// Insert, Update and Delete privileges on the table for the kinds of change it carries.
#pragma once

#include <memory>

#include "hlv/common/hlvcommon.h"
#include "hlv/db/hlvlocalpublish.h"

namespace hlv {

class THLVBaseTable;
class THLVLocalCursor;
class THLVLocalDatabaseManager;

class THLVCachedUpdates {
public:
    // 1307 "Error caching updates for the cursor %s (%s)" when the cursor's table has no primary key of its own.
    THLVCachedUpdates(THLVLocalDatabaseManager& ADatabase, THLVLocalCursor& ACursor);
    ~THLVCachedUpdates();
    THLVCachedUpdates(const THLVCachedUpdates&) = delete;
    THLVCachedUpdates& operator=(const THLVCachedUpdates&) = delete;

    // The cursor over the copy: the application edits its rows.
    THLVLocalCursor& CacheCursor() { return *FCacheCursor; }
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
    THLVBaseTable* FCache = nullptr;
    std::unique_ptr<THLVLocalCursor> FCacheCursor;

    [[noreturn]] void RaiseCachingError(const String& ADetail);
    void EmptyLog();
};

} // namespace hlv
