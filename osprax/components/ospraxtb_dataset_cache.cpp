// ISAM dataset components, cached updates of the dataset over a cursor: edits go to the cursor's in-memory cache
// cursor and are applied to the table in one go, in a transaction of their own when none is active, each failing
// record offered to OnCachedUpdateError through a trigger record; the filters in force are kept around the cycle.
#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_dataset.h"
#include "osprax/lib/ospraxlb_errors.h"

namespace osprax {

// ---- Filter state ----------------------------------------------------------------------------------------------------

void TOSPRAXDataSet::StoreFilterSettings(bool AFiltered, const String& AFilter, TFilterOptions AOptions)
{
    FKeepCursorFilters = true;
    try {
        // Filtered last when it comes on, first when it goes off: the other two are then only stored.
        if (!AFiltered)
            SetFiltered(false);
        SetFilterText(AFilter);
        SetFilterOptions(AOptions);
        if (AFiltered)
            SetFiltered(true);
    } catch (...) {
        FKeepCursorFilters = false;
        throw;
    }
    FKeepCursorFilters = false;
}

void TOSPRAXDataSet::SaveFilterState()
{
    TSavedFilterState& saved = FSavedFilterState;
    saved.Filtered = Filtered();
    saved.Filter = Filter();
    saved.Options = FilterOptions();
    saved.ExprFilter = FExprFilter;
    saved.FuncFilter = FFuncFilter;
    saved.ExecutionTime = FFilterExecutionTime;
    // The handles stay active in the table's cursor; the dataset shows no filter over the cache.
    FExprFilter = FFuncFilter = 0;
    FFilterExecutionTime = 0;
    StoreFilterSettings(false, String(), {});
}

void TOSPRAXDataSet::ClearFilterState()
{
    // Through the dataset's own setters: filters built on the cache cursor are dropped there.
    SetFiltered(false);
    SetFilterText(String());
    SetFilterOptions({});
    DropFilters();
}

void TOSPRAXDataSet::RestoreFilterState()
{
    const TSavedFilterState saved = FSavedFilterState;
    FSavedFilterState = {};
    FExprFilter = saved.ExprFilter;
    FFuncFilter = saved.FuncFilter;
    FFilterExecutionTime = saved.ExecutionTime;
    StoreFilterSettings(saved.Filtered, saved.Filter, saved.Options);
}

// ---- The cycle -------------------------------------------------------------------------------------------------------

void TOSPRAXDataSet::BeginCachedUpdates()
{
    CheckActive();
    if (FCachingUpdates)
        return;
    CheckBrowseMode();
    TOSPRAXCursor* base = FHandle;
    TOSPRAXCursor* cache = base->GetCachedUpdatesCursor();
    // The record buffers are laid out for the table's cursor: the cache must have the same record and bookmarks.
    if (cache->RecordSize() != FRecordSize || cache->GetBookmarkSize() != FBookmarkSize ||
        cache->FieldCount() != base->FieldCount()) {
        base->FreeCachedUpdatesCursor();
        OSPRAXDatabaseError(u"Cached updates are not possible on this dataset");
    }
    FCachedHandle = base;
    FHandle = cache;
    FCachingUpdates = true;
    FCachedUpdatesModified = false;
    try {
        SaveFilterState();
        CursorPosChanged();
        UpdateCursorPos();
        Resync(false);
    } catch (...) {
        FHandle = base;
        FCachedHandle = nullptr;
        FCachingUpdates = false;
        try {
            RestoreFilterState();
            CursorPosChanged();
            Resync(false);
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
}

void TOSPRAXDataSet::EndCaching()
{
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FCachingUpdates = false;
    FCachedUpdatesModified = false;
}

void TOSPRAXDataSet::CancelCachedUpdates()
{
    if (!FCachingUpdates)
        return;
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey)
        Cancel();
    ClearFilterState();
    EndCaching();
    RestoreFilterState();
    FHandle->Refresh();
    CursorPosChanged();
    UpdateCursorPos();
    Resync(false);
}

void TOSPRAXDataSet::ApplyCachedUpdates()
{
    if (!FCachingUpdates)
        return;
    CheckBrowseMode();
    TOSPRAXCursor* base = FCachedHandle;
    TOSPRAXCursor* cache = FHandle;
    TOSPRAXDatabaseManager* database = base->DatabaseManager();
    // A transaction of our own when none is active: a failure then leaves the table as it was.
    const bool ownTransaction = !database->InTransaction();
    FCacheErrorNumber = -1;
    FCacheApplyAborted = false;
    if (FOnCachedUpdateError)
        base->SetOnCacheError([this](TOSPRAXCursor*, int32_t ARecordNumber, int32_t, uint8_t* ARecordBuffer,
                                     uint8_t* AOldRecordBuffer, const std::exception_ptr& AError,
                                     uint8_t AOperationType, bool ARetrying, uint8_t& AResponse) {
            CacheErrorRelay(ARecordNumber, ARecordBuffer, AOldRecordBuffer, AError, AOperationType, ARetrying,
                            AResponse);
        });
    // The trigger record shows buffers of the apply only: it is closed when the apply ends.
    const auto finish = [&] {
        base->SetOnCacheError(nullptr);
        FCacheErrorRecord.EndEdit();
        FCacheErrorRecord.DataSet().Close();
        FCacheErrorNumber = -1;
    };
    const auto rollBack = [&] {
        if (ownTransaction && database->InTransaction())
            database->RollbackTransaction(false);
        base->ForceRefresh();
    };
    try {
        if (ownTransaction) {
            const std::vector<std::string> tables{base->TableName()};
            database->StartTransaction(false, &tables);
        }
        cache->ApplyCachedUpdatesToCursor(base, true);
        if (FCacheApplyAborted)
            rollBack();
        else if (ownTransaction && database->InTransaction())
            database->CommitTransaction(true, true, false);
    } catch (...) {
        // Every edit stays in the cache: caching goes on, and a retry applies them all.
        try {
            finish();
            rollBack();
            CursorPosChanged();
            UpdateCursorPos();
            Resync(false);
        } catch (...) {
            // The apply's own error is the one to report.
        }
        throw;
    }
    finish();
    if (FCacheApplyAborted) {
        // The handler stopped the apply: nothing was posted and every edit is kept.
        CursorPosChanged();
        UpdateCursorPos();
        Resync(false);
        return;
    }
    CancelCachedUpdates();
}

void TOSPRAXDataSet::CacheErrorRelay(int32_t ARecordNumber, uint8_t* ARecordBuffer, uint8_t* AOldRecordBuffer,
                                     const std::exception_ptr& AError, uint8_t AOperationType, bool ARetrying,
                                     uint8_t& AResponse)
{
    // A retry of the record already shown keeps the binding (and what the handler wrote into it).
    if (!(ARetrying && ARecordNumber == FCacheErrorNumber && FCacheErrorRecord.DataSet().Active())) {
        FCacheErrorRecord.EndEdit();
        // Bound to the table's cursor: the BLOB values the record holds are open there.
        FCacheErrorRecord.SetRecordBuffers(FCachedHandle, ARecordNumber, ARecordBuffer, AOldRecordBuffer, false);
        FCacheErrorRecord.BeginEdit();
        FCacheErrorNumber = ARecordNumber;
    }
    const TUpdateType type = AOperationType == 0 ? utInsert : AOperationType == 1 ? utUpdate : utDelete;
    TUpdateAction action = uaFail;
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        FOnCachedUpdateError(*this, FCacheErrorRecord, e, type, action);
    } catch (...) {
        const Exception unknown(u"Unknown error");
        FOnCachedUpdateError(*this, FCacheErrorRecord, unknown, type, action);
    }
    switch (action) {
    case uaAbort:
        FCacheApplyAborted = true;
        AResponse = 1;
        break;
    case uaRetry:
        AResponse = 2;
        break;
    case uaSkip:
    case uaApplied:
        AResponse = 3;
        break;
    default:
        AResponse = 0;
        break;
    }
}

} // namespace osprax
