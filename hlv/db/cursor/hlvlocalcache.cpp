// Cached updates of a local cursor through a published copy of its table in a private cache session.
#include "hlv/db/cursor/hlvlocalcache.h"

#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/cursor/hlvlocalcursor_stream.h"
#include "hlv/db/cursor/hlvlocalcursor_text.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/storage/hlvpublish.h"
#include "hlv/storage/hlvpublishlog.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

void THLVCachedUpdates::RaiseCachingError(const String& ADetail)
{
    RaiseError(HLV_ERROR_CACHE_UPDATES, u"Error caching updates for the cursor %s (%s)", {FName, ADetail});
}

// ---- Cache session ----------------------------------------------------------------------------------------------------

THLVCachedUpdatesSessionManager::THLVCachedUpdatesSessionManager(THLVLocalSessionManager& AOwner)
    : THLVLocalSessionManager(THLVSessionPart{}, AOwner.EngineManager(), false, false)
{
    THLVLocalSessionEngineManagerSettings& settings = Settings();
    settings.Assign(&AOwner.Settings());
    settings.SetCharacterSet(AOwner.GetCharacterSet());
    settings.SetConfigMemory(true);
    settings.SetConfigMemorySessionIsolation(true);
    settings.SetLogCategories(0);
    Open(THLVEnvironment::ComputerName() + u":" + IntToStr(THLVEnvironment::ProcessID()), u"CacheManager",
         u"Cache Manager Session");
    JoinSessionLoops();
}

THLVCachedUpdatesSessionManager::~THLVCachedUpdatesSessionManager()
{
    LeaveSessionLoops();
    try {
        Close();
    } catch (...) {
    }
}

void THLVCachedUpdatesSessionManager::InternalOpen()
{
    THLVLocalSessionManager::InternalOpen();
    SetCurrentUser(Config()->SystemUser());
    // A path of this session's own: no two cache sessions share a cache database.
    THLVDatabaseContainer* cache = Config()->CacheDatabase();
    cache->SetPath(ConfigDatabasePath(cache->GetName()));
    FCacheDatabaseManager = GetDatabaseManager(cache);
    FCacheDatabaseManager->Open(ltShared);
}

void THLVCachedUpdatesSessionManager::InternalClose()
{
    if (THLVLocalDatabaseManager* cache = FCacheDatabaseManager) {
        FCacheDatabaseManager = nullptr;
        // The cache database goes with its tables; the session closes in any case.
        try {
            cache->Close(true);
            SetCurrentUser(Config()->SystemUser());
            cache->Drop(false);
        } catch (...) {
        }
    }
    THLVLocalSessionManager::InternalClose();
}

// ---- Cached updates ---------------------------------------------------------------------------------------------------

void THLVCachedUpdates::CheckPrimaryKey(THLVIndexes& AIndexes)
{
    // A primary key of the table's own: more than one column, or one that is not the hidden row ID.
    const int32_t number = AIndexes.GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY);
    THLVIndex* key = number >= 0 ? AIndexes.GetIndex(number) : nullptr;
    if (key == nullptr || key->IndexColumns().Count() == 0 ||
        (key->IndexColumns().Count() == 1 && key->IndexColumns().GetIndexColumn(0)->SourceColumn()->Position() == 0))
        RaiseCachingError(u"Cursor does not have access to a primary key for the underlying table, view, or query");
}

THLVCachedUpdates::THLVCachedUpdates(THLVLocalDatabaseManager& ADatabase, THLVLocalCursor& ACursor)
    : FDatabase(&ADatabase), FCursor(&ACursor), FName(ACursor.Table()->GetName()),
      FCharacterSet(ACursor.CharacterSet())
{
    THLVBaseTable& source = *ACursor.Table();
    CheckPrimaryKey(source.Indexes());
    // The cache session never caches cursors of its own (its cache cursors are the copies).
    if (dynamic_cast<THLVCachedUpdatesSessionManager*>(ADatabase.LocalSession()) != nullptr)
        RaiseCachingError(u"The cursor belongs to a cache session, which does not cache cursors");
    FSaveRows = [&ACursor](THLVMemoryStream& ARows) { SaveCursorStream(ACursor, ARows, false); };
    CreateCopy(
        *ADatabase.LocalSession(),
        [&source](THLVBaseTable& ACache) {
            const String name = ACache.GetName();
            const String internalName = ACache.InternalName();
            ACache.Assign(source, true);
            ACache.SetName(name);
            ACache.SetInternalName(internalName);
        },
        ACursor.GetActiveIndex(), ACursor.ActiveIndexName());
}

THLVCachedUpdates::THLVCachedUpdates(THLVLocalSessionManager& AOwner, THLVCursor& ACursor, TSaveRows ASaveRows)
    : FName(ACursor.Name()), FCharacterSet(ACursor.CharacterSet()), FSaveRows(std::move(ASaveRows))
{
    CheckPrimaryKey(ACursor.Indexes());
    CreateCopy(
        AOwner,
        [&ACursor](THLVBaseTable& ACache) {
            ACache.Columns().Assign(ACursor.Columns(), true);
            ACache.Indexes().Assign(ACursor.Indexes(), true);
        },
        ACursor.GetActiveIndex(), ACursor.ActiveIndexName());
}

void THLVCachedUpdates::CreateCopy(THLVLocalSessionManager& AOwner,
                                   const std::function<void(THLVBaseTable&)>& ADescribe, int32_t AActiveIndex,
                                   const String& AActiveIndexName)
{
    FCacheSession = std::make_unique<THLVCachedUpdatesSessionManager>(AOwner);
    THLVLocalDatabaseManager& cacheDatabase = FCacheSession->CacheDatabase();
    THLVBaseTable* cache = cacheDatabase.BeginCreateTemporaryTable(String(), false);
    try {
        ADescribe(*cache);
        cache->SetTemporaryForSession(false);
        cache->SetTemporary(true);
        // The table's columns and indexes: its triggers run and its foreign keys are checked when the changes are
        // applied to it, not while the copy is edited (the tables they name are not in the cache database).
        cache->Triggers().Clear();
        THLVConstraints& constraints = cache->Constraints();
        for (int32_t i = constraints.Count() - 1; i >= 0; --i)
            if (THLVConstraint* constraint = constraints.GetConstraint(i);
                constraint->ConstraintType() == HLV_CONSTRAINT_FOREIGN_KEY) {
                constraints.Delete(i);
                delete constraint;
            }
        // A publication of its own (never the table's), logging whole rows.
        cache->SetIsPublished(false);
        cache->SetIsPublished(true);
        cache->SetPublishType(1);
        cache->SetCheckSum();
        cacheDatabase.EndCreateTemporaryTable(cache);
    } catch (...) {
        cacheDatabase.CancelCreateTemporaryTable(cache);
        throw;
    }
    FCache = cache;
    try {
        THLVTableManager* manager = cacheDatabase.OpenTableManager(cache);
        // The copy has the table's indexes: a cursor in index order reads the copy in the same order, so its rows
        // and bookmarks have the cursor's form (a dataset keeps its record layout and its key searches).
        if (AActiveIndex >= 0 && !AActiveIndexName.empty()) {
            auto indexed = std::make_unique<THLVIndexedLocalCursor>(manager, cache->GetName(), false, false);
            indexed->SetActiveIndexName(AActiveIndexName);
            FCacheCursor = std::move(indexed);
        } else
            FCacheCursor = std::make_unique<THLVLocalCursor>(manager, cache->GetName(), false, false);
        Reload();
    } catch (...) {
        FCacheCursor.reset();
        cacheDatabase.DropTemporaryTable(FCache);
        throw;
    }
}

THLVCachedUpdates::~THLVCachedUpdates()
{
    FCacheCursor.reset();
    try {
        FCacheSession->CacheDatabase().DropTemporaryTable(FCache);
    } catch (...) {
    }
}

void THLVCachedUpdates::EmptyLog()
{
    THLVTableManager& manager = *FCacheCursor->TableManager();
    if (THLVPublishedUpdatesManager* log = manager.GetPublishedUpdatesManager()) {
        log->Empty();
        log->FlushChanges(true);
    }
}

void THLVCachedUpdates::DiscardLog()
{
    FCacheCursor->UnlockAllRows();
    EmptyLog();
}

void THLVCachedUpdates::Reload()
{
    // The rows first: a cursor that cannot give them (a remote one whose connection is lost) leaves the copy as it
    // was, changes and all.
    THLVMemoryStream rows(FCharacterSet);
    FSaveRows(rows);
    rows.SetPosition(0);
    // The copy is this object's own table: its files are emptied at once (the rows the application locked first
    // let go).
    FCacheCursor->UnlockAllRows();
    THLVTableManager& manager = *FCacheCursor->TableManager();
    manager.Empty(true);
    manager.Flush();
    LoadCursorStream(*FCacheCursor, rows, 0);
    // Loading is no change of the application's.
    EmptyLog();
    FCacheCursor->First();
}

namespace {

[[noreturn]] void RaiseCursorCachingError(THLVLocalCursor& ACursor, const String& ADetail)
{
    RaiseError(HLV_ERROR_CACHE_UPDATES, u"Error caching updates for the cursor %s (%s)", {ACursor.Table()->GetName(), ADetail});
}

// The changes go to the cursor's table: the cursor may change it, the user may make each kind of change they hold,
// and they go in one transaction unless one is running.
int64_t ApplyCachedRecords(THLVLocalDatabaseManager& ADatabase, THLVLocalCursor& ACursor,
                           std::vector<std::unique_ptr<THLVPublishedUpdate>>& AUpdates,
                           const THLVLoadUpdatesFlags& AOptions)
{
    THLVBaseTable* table = ACursor.Table();
    const String text = FormatText(u"APPLY CACHED UPDATES ON %s", {table->GetName()});
    bool kinds[4] = {false, false, false, false};
    for (const auto& update : AUpdates)
        kinds[update->Operation] = true;
    if (ACursor.ReadOnly())
        ACursor.CheckReadOnly();
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    auto* privileged = dynamic_cast<THLVPrivilegedConfigObject*>(table);
    if (!session.IsSystemUser()) {
        const int32_t privileges[4] = {0, HLV_PRIVILEGE_INSERT, HLV_PRIVILEGE_UPDATE, HLV_PRIVILEGE_DELETE};
        for (int32_t kind = 1; kind <= 3; ++kind)
            if (kinds[kind])
                session.CheckUserPrivilege(privileged, privileges[kind], text);
    }
    const bool own = !ADatabase.InTransaction();
    if (own)
        ADatabase.StartTransaction({table->GetName()}, -1);
    int64_t applied = 0;
    try {
        applied = ApplyPublishedUpdates(ADatabase, table, AUpdates, AOptions);
        if (own)
            ADatabase.Commit(true, false);
    } catch (...) {
        if (own)
            try {
                ADatabase.Rollback();
            } catch (...) {
            }
        throw;
    }
    return applied;
}

} // namespace

int64_t THLVCachedUpdates::Apply(const THLVLoadUpdatesFlags& AOptions)
{
    std::vector<std::unique_ptr<THLVPublishedUpdate>> updates;
    ForEachPublishedRecord(*FCacheCursor->TableManager(), [&](THLVMemoryStream& ARecord) {
        auto update = std::make_unique<THLVPublishedUpdate>();
        if (!update->Parse(ARecord.Memory(), ARecord.Size(), 1))
            RaiseCachingError(u"The cached changes could not be read");
        updates.push_back(std::move(update));
    });
    if (updates.empty())
        return 0;
    if (FDatabase == nullptr)
        RaiseCachingError(u"The changes of this cursor are applied by its own session");
    FCacheCursor->UnlockAllRows();
    const int64_t applied = ApplyCachedRecords(*FDatabase, *FCursor, updates, AOptions);
    EmptyLog();
    return applied;
}

void SaveCachedUpdates(THLVLocalCursor& ACacheCursor, THLVMemoryStream& AStream)
{
    const int64_t totalAt = AStream.Position();
    AStream.WriteInteger(0);
    ForEachPublishedRecord(*ACacheCursor.TableManager(), [&](THLVMemoryStream& ARecord) {
        AStream.WriteInteger(static_cast<int32_t>(ARecord.Size()));
        if (ARecord.Size() > 0)
            AStream.Write(ARecord.Memory(), ARecord.Size());
    });
    const int64_t end = AStream.Position();
    AStream.SetPosition(totalAt);
    AStream.WriteInteger(static_cast<int32_t>(end - totalAt - 4));
    AStream.SetPosition(end);
}

int64_t LoadCachedUpdates(THLVLocalCursor& ACursor, THLVMemoryStream& AStream, int64_t ATotalSize,
                          const THLVLoadUpdatesFlags& AOptions)
{
    if (ATotalSize < 0 || ATotalSize > AStream.Available())
        RaiseCursorCachingError(ACursor, u"The cached changes could not be read");
    const int64_t end = AStream.Position() + ATotalSize;
    std::vector<std::unique_ptr<THLVPublishedUpdate>> updates;
    while (AStream.Position() < end) {
        const int64_t size = end - AStream.Position() >= 4 ? AStream.ReadInteger() : -1;
        auto update = std::make_unique<THLVPublishedUpdate>();
        if (size <= 0 || size > end - AStream.Position() ||
            !update->Parse(AStream.Memory() + AStream.Position(), size, 1))
            RaiseCursorCachingError(ACursor, u"The cached changes could not be read");
        AStream.SetPosition(AStream.Position() + size);
        updates.push_back(std::move(update));
    }
    if (updates.empty())
        return 0;
    return ApplyCachedRecords(CursorDatabase(ACursor), ACursor, updates, AOptions);
}

} // namespace hlv
