// The cache of prepared statement managers of an open database.
#include "hlv/db/statement/hlvstmtcache.h"

#include <vector>

#include "hlv/common/hlvdigest.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

// What the object cache holds for one manager: the text and user it was prepared from. The cache frees a holder
// whose entry it lets go while idle (replaced or cleared): the holder then frees its manager through the database.
class THLVCachedStatementManagers::THolder : public THLVBaseObject {
public:
    THolder(THLVCachedStatementManagers* AOwner, THLVStatementManager* AManager, String AUserName, String AText)
        : Owner(AOwner), Manager(AManager), UserName(std::move(AUserName)), Text(std::move(AText))
    {
    }
    ~THolder() override
    {
        Owner->FEntries.erase(Manager);
        if (FreeManager)
            Owner->FFreeManager(Manager);
    }
    THLVCachedStatementManagers* Owner;
    THLVStatementManager* Manager;
    String UserName;
    String Text;
    bool FreeManager = true;
};

THLVCachedStatementManagers::THLVCachedStatementManagers(int32_t AMaxCount,
                                                         std::function<void(THLVStatementManager*)> AFreeManager)
    : FManagers(std::make_unique<THLVObjectCache>(AMaxCount)), FFreeManager(std::move(AFreeManager))
{
    // A manager in use when the cache is cleared is no longer cached: Put answers false and its user frees it.
    FManagers->SetOnRemove([](THLVBaseObject* AObject) {
        auto* holder = static_cast<THolder*>(AObject);
        holder->FreeManager = false;
        delete holder;
    });
}

THLVCachedStatementManagers::~THLVCachedStatementManagers() { Clear(false); }

uint32_t THLVCachedStatementManagers::KeyOf(const String& AUserName, const String& AText)
{
    const uint32_t user = TextCRC32(UpperCaseText(AUserName));
    return TextCRC32(AText) ^ ((user << 16) | (user >> 16));
}

THLVStatementManager* THLVCachedStatementManagers::Get(const String& AUserName, const String& AText)
{
    const uint32_t key = KeyOf(AUserName, AText);
    THolder* found = nullptr;
    // Idle entries of the key are taken newest first; one of another text or user (a key collision, or the same
    // text prepared by another user) is held while the search goes on, and given back after it.
    std::vector<THolder*> others;
    while (key != 0 && found == nullptr) {
        auto* holder = static_cast<THolder*>(FManagers->Get(key));
        if (holder == nullptr)
            break;
        if (holder->Text == AText && SameTextNoCase(holder->UserName, AUserName))
            found = holder;
        else
            others.push_back(holder);
    }
    for (THolder* other : others)
        FManagers->Put(other);
    if (found == nullptr) {
        ++FMisses;
        return nullptr;
    }
    ++FHits;
    return found->Manager;
}

void THLVCachedStatementManagers::Add(const String& AUserName, const String& AText, THLVStatementManager* AManager)
{
    const uint32_t key = KeyOf(AUserName, AText);
    if (key == 0 || AManager == nullptr)
        return;
    auto holder = std::make_unique<THolder>(this, AManager, AUserName, AText);
    FEntries[AManager] = holder.get();
    FManagers->Add(key, holder.release());
}

bool THLVCachedStatementManagers::Put(THLVStatementManager* AManager)
{
    auto found = AManager != nullptr ? FEntries.find(AManager) : FEntries.end();
    if (found == FEntries.end())
        return false;
    FManagers->Put(found->second);
    return true;
}

void THLVCachedStatementManagers::Clear(bool AFreeManagers)
{
    if (!AFreeManagers) {
        // The managers stay with their owner; only the holders go.
        for (auto& [manager, holder] : FEntries)
            holder->FreeManager = false;
        std::vector<THolder*> holders;
        for (auto& [manager, holder] : FEntries)
            holders.push_back(holder);
        FManagers->Clear(false);
        for (THolder* holder : holders)
            delete holder;
        return;
    }
    FManagers->Clear(true);
}

// ---- The database's use of its cache --------------------------------------------------------------------------------

THLVCachedStatementManagers* THLVLocalDatabaseManager::StatementCache()
{
    if (FStatementCache == nullptr && !FDatabase->SystemObject() && FLocalSession->StatementCacheSize() > 0)
        FStatementCache = std::make_unique<THLVCachedStatementManagers>(
            FLocalSession->StatementCacheSize(),
            [this](THLVStatementManager* AManager) { DestroyStatementManager(AManager); });
    return FStatementCache.get();
}

void THLVLocalDatabaseManager::ClearCachedStatementManagers(bool AFreeManagers)
{
    if (FStatementCache != nullptr)
        FStatementCache->Clear(AFreeManagers);
}

void THLVLocalDatabaseManager::DestroyStatementManager(THLVStatementManager* AManager)
{
    StatementManagers().RemoveObject(static_cast<THLVHandleObject*>(AManager), false);
    delete static_cast<THLVHandleObject*>(AManager);
}

} // namespace hlv
