// The cache of prepared statement managers that each open database keeps: a statement text prepared again by the
// same user gets back a prepared manager that is not in use instead of being parsed, validated and planned anew.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "hlv/common/hlvlists.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

class THLVStatementManager;

// Entries are kept by a key computed from the text and the user who prepared it; a hit also compares the whole text
// and the user's name, so two texts whose keys collide, or the same text prepared by another user (the System user
// of an internal load included), never share a manager. A manager is handed to one caller at a time: preparing a
// text whose managers are all in use prepares another one, which is cached as well.
class THLVCachedStatementManagers : public THLVBaseObject {
public:
    // AFreeManager frees a manager the cache lets go (replaced while idle, or cleared): the database takes it out
    // of its own list first. AMaxCount is the number of entries kept before idle ones are replaced.
    THLVCachedStatementManagers(int32_t AMaxCount, std::function<void(THLVStatementManager*)> AFreeManager);
    // Drops the entries without freeing their managers (the database frees every manager it has at its close).
    ~THLVCachedStatementManagers() override;

    // The key of a text prepared by a user: the CRC-32 of the text, mixed with the CRC-32 of the user's name in
    // upper case. A key of 0 is never cached.
    static uint32_t KeyOf(const String& AUserName, const String& AText);

    // An idle manager prepared from exactly this text by this user (names compared ignoring case), now in use;
    // nullptr when none. Counts a hit or a miss.
    THLVStatementManager* Get(const String& AUserName, const String& AText);
    // Caches a newly prepared manager, in use by the caller (nothing for a key of 0).
    void Add(const String& AUserName, const String& AText, THLVStatementManager* AManager);
    // The caller is done with AManager: true when it is cached (it stays, idle), false when the caller must free
    // it (it was never cached or a clear detached it).
    bool Put(THLVStatementManager* AManager);
    // Drops every entry. AFreeManagers: idle managers are freed and managers in use are detached (their users free
    // them when done); otherwise the managers are left to their owner.
    void Clear(bool AFreeManagers);

    int32_t Count() const { return FManagers->Count(); }
    int32_t MaxCount() const { return FManagers->MaxCount(); }
    int64_t Hits() const { return FHits; }
    int64_t Misses() const { return FMisses; }
    bool Contains(THLVStatementManager* AManager) const { return FEntries.count(AManager) > 0; }

private:
    class THolder;
    std::unique_ptr<THLVObjectCache> FManagers; // of THolder
    std::function<void(THLVStatementManager*)> FFreeManager;
    // The holder of each cached manager.
    std::unordered_map<THLVStatementManager*, THolder*> FEntries;
    int64_t FHits = 0;
    int64_t FMisses = 0;
};

} // namespace hlv
