// Cached updates of remote cursors: the private cache engine of a remote session, and the cursor's start, apply and
// cancel.
#include "hlv/remote/hlvremotecache.h"

#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvenv.h"
#include "hlv/db/hlvlocalcursor.h"
#include "hlv/db/hlvlocalsession.h"
#include "hlv/remote/hlvremote.h"

namespace hlv {

THLVRemoteCachedUpdatesManager::THLVRemoteCachedUpdatesManager(THLVRemoteSessionManager& ASession)
    : FSession(ASession)
{
}

THLVRemoteCachedUpdatesManager::~THLVRemoteCachedUpdatesManager()
{
    FOwner.reset();
    if (FEngine)
        try {
            FEngine->Close();
        } catch (...) {
        }
}

std::unique_ptr<THLVCachedUpdates> THLVRemoteCachedUpdatesManager::StartCaching(THLVRemoteCursor& ACursor)
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FEngine) {
            auto engine = std::make_unique<THLVEngineManager>();
            THLVEngineManagerSettings& settings = engine->Settings();
            // The rows arrive in the session's character set, signed with the server's signature.
            settings.SetCharacterSet(FSession.Settings().CharacterSet());
            settings.SetSignature(FSession.Settings().Signature());
            settings.SetConfigMemory(true);
            settings.SetTempTablesPath(THLVEnvironment::TempDirectory());
            settings.SetLogCategories(0);
            engine->Open();
            FOwner = std::make_unique<THLVLocalSessionManager>(engine.get(), false);
            FEngine = std::move(engine);
        }
    }
    return std::make_unique<THLVCachedUpdates>(
        *FOwner, ACursor, [&ACursor](THLVMemoryStream& ARows) { ACursor.SaveToStream(ARows, false); });
}

// ---- The cursor's cached updates ------------------------------------------------------------------------------------

THLVRemoteCachedUpdatesManager& THLVRemoteSessionManager::CachedUpdatesManager()
{
    std::lock_guard<std::mutex> guard(FCachedUpdatesLock);
    if (!FCachedUpdatesManager)
        FCachedUpdatesManager = std::make_unique<THLVRemoteCachedUpdatesManager>(*this);
    return *FCachedUpdatesManager;
}

THLVCursor* THLVRemoteCursor::StartCachedUpdates()
{
    if (!FCachedUpdates)
        FCachedUpdates = Session().CachedUpdatesManager().StartCaching(*this);
    else
        FCachedUpdates->Reload();
    return &FCachedUpdates->CacheCursor();
}

void THLVRemoteCursor::ApplyCachedUpdates(THLVApplyUpdatesOptions AApplyOptions)
{
    if (!FCachedUpdates)
        return;
    THLVApplyOptions options;
    options.MergeDuplicateInserts = (AApplyOptions & (1u << aoMergeDuplicateInserts)) != 0;
    options.IgnoreMissingUpdates = (AApplyOptions & (1u << aoIgnoreMissingUpdates)) != 0;
    options.InsertMissingUpdates = (AApplyOptions & (1u << aoInsertMissingUpdates)) != 0;
    Move(rcApplyCachedUpdates, Name(), true, [&](THLVMessageCodec& AOut) {
        options.Transfer(AOut);
        SaveCachedUpdates(FCachedUpdates->CacheCursor(), AOut.Stream());
    });
    // Only after the server's success reply: an error reply (the server applied nothing) or a lost connection
    // (Move raised) keeps the changes for another Apply or a Cancel.
    FCachedUpdates->DiscardLog();
    SeekFilteredRow(0);
}

void THLVRemoteCursor::CancelCachedUpdates()
{
    if (FCachedUpdates)
        FCachedUpdates->Cancel();
}

} // namespace hlv
