// Cached updates of remote cursors. The server keeps no cache: the client copies the cursor's rows (one "Save To
// Stream" exchange) into a cache table of a private local engine whose configuration lives in memory, the
// application edits the copy, and "Apply Cached Updates" (243) sends the copy's logged changes, which the server
// applies in one transaction. The changes are dropped from the copy only after the server's success reply: an
// error reply (the server rolled back) or a lost connection keeps them, so that they can be applied again or
// cancelled. The apply goes as "Apply Cached Updates Once" (247) with an identifier: the server remembers the
// outcome of the session's last identifiers, so the reconnect sends it again after a lost reply and the server
// answers from the first run; and when no reconnect brought the reply, the next apply of the same changes goes
// under the same identifier. The changes are applied once.
#pragma once

#include <memory>
#include <mutex>

#include "hlv/db/cursor/hlvlocalcache.h"

namespace hlv {

class THLVEngineManager;
class THLVLocalSessionManager;
class THLVRemoteCursor;
class THLVRemoteSessionManager;

// The local engine that holds a remote session's caches: an engine of its own (nothing on disk), in the session's
// character set and signature, made when the first cursor of the session caches its updates.
class THLVRemoteCachedUpdatesManager {
public:
    explicit THLVRemoteCachedUpdatesManager(THLVRemoteSessionManager& ASession);
    ~THLVRemoteCachedUpdatesManager();
    THLVRemoteCachedUpdatesManager(const THLVRemoteCachedUpdatesManager&) = delete;
    THLVRemoteCachedUpdatesManager& operator=(const THLVRemoteCachedUpdatesManager&) = delete;

    // A copy of the cursor's columns, indexes and rows (1307 without a primary key of the table's own).
    std::unique_ptr<THLVCachedUpdates> StartCaching(THLVRemoteCursor& ACursor);

private:
    THLVRemoteSessionManager& FSession;
    std::mutex FLock;
    std::unique_ptr<THLVEngineManager> FEngine;
    // Never opened: it lends the cache sessions its engine, settings and character set.
    std::unique_ptr<THLVLocalSessionManager> FOwner;
};

} // namespace hlv
