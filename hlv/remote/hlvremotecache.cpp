// Cached updates of remote cursors: the private cache engine of a remote session, and the cursor's start, apply and
// cancel.
#include "hlv/remote/hlvremotecache.h"

#include <algorithm>

#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvenv.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/session/hlvlocalsession.h"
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
    THLVRemoteCall call(Session(), rcApplyCachedUpdatesOnce);
    THLVMessageCodec& out = call.Out();
    int32_t handle = FServerHandle;
    out.Field(handle);
    // The identifier goes before the changes; which one is known once they are written.
    const int64_t idPosition = out.Stream().Position();
    int64_t id = 0;
    out.Field(id);
    options.Transfer(out);
    const int64_t updatesStart = out.Stream().Position();
    SaveCachedUpdates(FCachedUpdates->CacheCursor(), out.Stream());
    const int64_t updatesSize = out.Stream().Position() - updatesStart;
    const uint8_t* updates = out.Stream().Memory() + updatesStart;
    const bool pending = FPendingApplyID != 0 && static_cast<int64_t>(FPendingApplyUpdates.size()) == updatesSize &&
                         std::equal(FPendingApplyUpdates.begin(), FPendingApplyUpdates.end(), updates);
    id = pending ? FPendingApplyID : Session().NewApplyID();
    out.Stream().SetPosition(idPosition);
    out.Field(id);
    out.Stream().SetPosition(updatesStart + updatesSize);
    WriteSynchronizeBlock(out);
    WriteRowsToRead(out);
    // A lost connection that the reconnect could not make up for leaves the outcome unknown: the changes stay, and
    // so does the identifier they went under. A reply (success or refusal) settles it.
    const auto keepPending = [&] {
        if (pending)
            return;
        FPendingApplyID = id;
        THLVMemoryStream again(CharacterSet());
        SaveCachedUpdates(FCachedUpdates->CacheCursor(), again);
        FPendingApplyUpdates.assign(again.Memory(), again.Memory() + again.Size());
    };
    THLVMessageCodec* in = nullptr;
    try {
        in = &call.Execute(Name());
    } catch (...) {
        if (call.Replied()) {
            FPendingApplyID = 0;
            FPendingApplyUpdates.clear();
        } else
            keepPending();
        throw;
    }
    FPendingApplyID = 0;
    FPendingApplyUpdates.clear();
    ReadCursorState(*in);
    ReadRowsBlock(*in);
    // Only after the server's success reply: an error reply (the server applied nothing) or a lost connection keeps
    // the changes for another Apply or a Cancel.
    FCachedUpdates->DiscardLog();
    SeekFilteredRow(0);
}

void THLVRemoteCursor::CancelCachedUpdates()
{
    FPendingApplyID = 0;
    FPendingApplyUpdates.clear();
    if (FCachedUpdates)
        FCachedUpdates->Cancel();
}

} // namespace hlv
