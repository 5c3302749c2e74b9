// The dataset over an engine cursor: row locks of the active record, cached updates on the caching cursor that
// the base cursor hands out, and the update hooks a data provider calls.
#include "hlv/components/hlvcomps_dataset.h"

#include "hlv/common/hlvcommon.h"

namespace hlv {

// ---- New records --------------------------------------------------------------------------------------------------

void THLVDataSet::DoOnNewRecord()
{
    // The new record begins either as a copy of the active row or as an initialised blank one, and
    // copied decides between the two after the guarded block. A null active buffer leaves copied
    // false, so the record starts blank.
    TRecordBuffer buffer = ActiveBuffer();
    bool copied = false;
    if (FCopyOnAppend && buffer != nullptr) {
        HLVGuard(amRaise, [&] {
            bool onRow = false;
            if (GetBookmarkFlag(buffer) == bfEOF) {
                // Last stands on the last row with the end flag set (both flags: no row at all).
                FHandle->Last();
                // Append on an empty dataset is the case to watch: Last leaves both BoF and EoF
                // true, onRow stays false, and there is nothing to clone.
                onRow = !(FHandle->BoF() && FHandle->EoF());
            } else if (GetBookmarkFlag(buffer) != bfBOF)
                onRow = SetToBookmark(buffer + FBookmarkOffset);
            if (onRow) {
                // Cloning works from the cursor's current row, so the cursor must already stand on
                // the source row, through Last or through the buffer's bookmark.
                FHandle->CloneCurrentRow(*GetCursorRow(buffer));
                copied = true;
            }
        });
        // The block above may have moved the cursor without the framework knowing, so its
        // remembered position is dropped even when nothing was copied.
        CursorPosChanged();
        if (copied)
            CopyRecordBuffer(buffer, FOldRecordBuffer);
    }
    // FOldRecordBuffer has to hold the starting values, copied or blank, before the inherited call
    // below lets new-record handlers run.
    if (!copied)
        GetCursorRow(FOldRecordBuffer)->Initialize();
    TDataSet::DoOnNewRecord();
}

// ---- Record locks ---------------------------------------------------------------------------------------------------

void THLVDataSet::LockCurrentRecord()
{
    CheckBrowseMode();
    // The cursor is brought to the active record first, so that the lock falls on the row the user
    // sees and not on one left over from buffering.
    UpdateCursorPos();
    TRecordBuffer buffer = ActiveBuffer();
    if (buffer == nullptr || IsEmpty())
        return;
    HLVGuard(amRaise, [&] { FHandle->LockRow(*GetCursorRow(buffer), -1, -1); });
    // Reached only when the lock call did not throw, so attached controls are told of a record
    // change after a lock and not after a failed attempt.
    DataEvent(deRecordChange, 0);
}

// Takes the same steps as LockCurrentRecord, but guards the engine call with amSwallow and sends
// no record event.
void THLVDataSet::UnlockCurrentRecord()
{
    CheckBrowseMode();
    UpdateCursorPos();
    TRecordBuffer buffer = ActiveBuffer();
    if (buffer == nullptr || IsEmpty())
        return;
    HLVGuard(amSwallow, [&] { FHandle->UnlockRow(*GetCursorRow(buffer)); });
}

void THLVDataSet::UnlockAllRecords()
{
    CheckBrowseMode();
    HLVGuard(amSwallow, [&] { FHandle->UnlockAllRows(); });
}

// Checks with CheckActive where the lock methods use CheckBrowseMode, so asking about a lock does
// not end an edit in progress.
bool THLVDataSet::RecordIsLocked()
{
    CheckActive();
    UpdateCursorPos();
    bool locked = false;
    HLVGuard(amRaise, [&] { locked = FHandle->RowLocked(); });
    return locked;
}

// The counter comes from the row held in the active buffer, not from the cursor; a buffer without
// a row gives 0.
int32_t THLVDataSet::RecordUpdateCounter()
{
    CheckActive();
    UpdateCursorPos();
    THLVCursorRow* row = GetCursorRow(ActiveBuffer());
    return row != nullptr ? row->UpdateCounter() : 0;
}

void THLVDataSet::FlushBuffers()
{
    CheckActive();
    HLVGuard(amSwallow, [&] { FHandle->Flush(); });
}

// ---- Cached updates -------------------------------------------------------------------------------------------------

void THLVDataSet::RebuildRecordBuffers()
{
    // Acts on whichever cursor FHandle names, so callers must switch FHandle first. The record
    // buffers were laid out for FBookmarkSize, and a cursor with another size is refused before
    // any row has been replaced.
    if (ComputeBookmarkSize() != FBookmarkSize)
        HLVDatabaseError(u"The caching cursor's records do not match the dataset's");
    // The existing rows were made by the previous cursor. Slots that hold one get a fresh row from
    // the new cursor, and empty slots stay empty.
    for (int32_t i = 0; i < FNumCursorRows; ++i)
        if (FCursorRows[static_cast<size_t>(i)])
            FCursorRows[static_cast<size_t>(i)] = FHandle->CreateRow(true);
    FBookmarkValues1 = std::make_unique<THLVContainedBookmarkValues>(FHandle);
    FBookmarkValues2 = std::make_unique<THLVContainedBookmarkValues>(FHandle);
    // Must follow the loop, because the filter record's row is one of those just replaced.
    FHandle->SetFilterRow(GetCursorRow(FFilterRecordBuffer));
    CursorPosChanged();
}

void THLVDataSet::SaveFilterSettings()
{
    // The base cursor asks no row handler while the caching cursor stands in for it (the filter record's row is
    // made anew on the caching cursor).
    if (FHandle != nullptr) {
        FHandle->SetOnFilterRow(nullptr);
        FHandle->SetFilterRow(nullptr);
    }
    // Everything is saved before the clearing below overwrites it. RestoreFilterSettings reads
    // these same fields back.
    FSaveFiltered = Filtered();
    FSaveFilterText = Filter();
    FSaveFilterOptions = FilterOptions();
    FSaveExprFilterHandle = FExprFilterHandle;
    FSaveExprFilterText = FExprFilterText;
    FSaveExprFilterOptions = FExprFilterOptions;
    FSaveFilterExecutionTime = FFilterExecutionTime;
    // The base cursor keeps its filter; the caching cursor starts without one.
    FExprFilterHandle = 0;
    FExprFilterText.clear();
    FFilterExecutionTime = 0;
    // The setters are called on TDataSet by name, which changes the framework's values without
    // running this class's own filter handling against a cursor.
    TDataSet::SetFiltered(false);
    TDataSet::SetFilterText(String());
    TDataSet::SetFilterOptions({});
}

// DropExprFilter reaches the cursor only when a compiled handle is recorded. EndCachedUpdates
// zeroes the handle beforehand, so there this clears just the framework's values.
void THLVDataSet::ClearFilterSettings()
{
    TDataSet::SetFiltered(false);
    TDataSet::SetFilterText(String());
    TDataSet::SetFilterOptions({});
    DropExprFilter();
}

// The saved handle was compiled by the base cursor, so FHandle must name the base cursor again
// before this runs.
void THLVDataSet::RestoreFilterSettings()
{
    FExprFilterHandle = FSaveExprFilterHandle;
    FExprFilterText = FSaveExprFilterText;
    FExprFilterOptions = FSaveExprFilterOptions;
    FFilterExecutionTime = FSaveFilterExecutionTime;
    // The framework's values only: the base cursor still holds its filter as it was.
    const bool active = Active();
    // The state is inactive while the values are set, so that the framework does not act on them
    // as changes to an open dataset.
    if (active)
        RestoreState(dsInactive);
    TDataSet::SetFilterText(FSaveFilterText);
    TDataSet::SetFilterOptions(FSaveFilterOptions);
    TDataSet::SetFiltered(FSaveFiltered);
    if (active)
        RestoreState(dsBrowse);
    // Comes last because it reads the restored filter flags to decide whether the row handler is
    // needed.
    ConnectFilterRow();
}

void THLVDataSet::BeginCachedUpdates()
{
    CheckActive();
    if (FCachingUpdates)
        return;
    CheckBrowseMode();
    THLVCursor* base = FHandle;
    THLVCursor* caching = nullptr;
    // Nothing in the dataset has changed yet, so a failure here leaves it working on the base
    // cursor as before.
    HLVGuard(amRaise, [&] { caching = base->StartCachedUpdates(); });
    // The settings move aside while the framework still sees the base cursor's filter state.
    const bool active = Active();
    if (active)
        RestoreState(dsInactive);
    SaveFilterSettings();
    if (active)
        RestoreState(dsBrowse);
    // The base cursor is kept because applying and cancelling are calls on it, and because
    // EndCachedUpdates returns to it.
    FCachedHandle = base;
    FHandle = caching;
    FCachingUpdates = true;
    FCachedUpdatesModified = false;
    try {
        RebuildRecordBuffers();
        First();
    } catch (...) {
        // Undoing follows a fixed order: the handles go back first, since the rebuild and the
        // filter restore both work on FHandle. The original error is then passed on.
        FHandle = base;
        FCachedHandle = nullptr;
        FCachingUpdates = false;
        RebuildRecordBuffers();
        RestoreFilterSettings();
        Resync();
        throw;
    }
}

void THLVDataSet::ApplyCachedUpdates(THLVApplyUpdatesOptions AOptions)
{
    if (!FCachingUpdates)
        return;
    CheckBrowseMode();
    // If applying throws, EndCachedUpdates is not reached: caching stays on with its cursor in
    // place, and the caller can apply again or cancel.
    HLVGuard(amRaise, [&] { FCachedHandle->ApplyCachedUpdates(AOptions); });
    EndCachedUpdates();
}

void THLVDataSet::CancelCachedUpdates()
{
    if (!FCachingUpdates)
        return;
    try {
        HLVGuard(amRaise, [&] { FCachedHandle->CancelCachedUpdates(); });
    } catch (...) {
        // Unlike a failed apply, a failed cancel still leaves caching mode before the error is
        // passed on.
        EndCachedUpdates();
        throw;
    }
    EndCachedUpdates();
}

void THLVDataSet::EndCachedUpdates()
{
    if (!FCachingUpdates)
        return;
    // The destructor resets both flags on every way out past this point, including an exception,
    // and keeps FCachingUpdates true while the steps below run.
    struct TEnd {
        THLVDataSet* Self;
        ~TEnd()
        {
            Self->FCachingUpdates = false;
            Self->FCachedUpdatesModified = false;
        }
    } end{this};
    // A pending edit belongs to a row of the caching cursor, so it is cancelled while FHandle
    // still names that cursor.
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey)
        Cancel();
    // The caching cursor's filter goes with it; the framework's settings are cleared without touching a cursor.
    FExprFilterHandle = 0;
    FExprFilterText.clear();
    const bool active = Active();
    if (active)
        RestoreState(dsInactive);
    ClearFilterSettings();
    // The switch sits between clearing and rebuilding: the rows, bookmark values and filter row
    // made next must come from the base cursor.
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    RebuildRecordBuffers();
    RestoreFilterSettings();
    if (active)
        RestoreState(dsBrowse);
    // The base cursor is refreshed before the record buffers are filled again, so that Resync
    // reads its current rows.
    HLVGuard(amSwallow, [&] { FHandle->Refresh(); });
    CursorPosChanged();
    UpdateCursorPos();
    Resync();
}

// ---- Update object and provider hooks ------------------------------------------------------------------------------

void THLVDataSet::SetUpdateObject(THLVDataSetUpdateObject* AValue)
{
    if (AValue == FUpdateObject)
        return;
    // The link runs both ways, so the old object is told to let go, but only if it still points at
    // this dataset.
    if (FUpdateObject != nullptr && FUpdateObject->GetDataSet() == this)
        FUpdateObject->SetDataSet(nullptr);
    FUpdateObject = AValue;
    if (AValue == nullptr)
        return;
    // An object serves one dataset at a time. If it is attached to A and assigned to B, A detaches
    // first, which clears both A's field and the object's link; only then is the object linked to
    // B. Linking first would make A's ownership test fail.
    if (auto* owner = dynamic_cast<THLVDataSet*>(AValue->GetDataSet()); owner != nullptr && owner != this)
        owner->SetUpdateObject(nullptr);
    AValue->SetDataSet(this);
}

bool THLVDataSet::PSUpdateRecord(TUpdateKind AUpdateKind, TDataSet* ADelta)
{
    if (!FOnUpdateRecord)
        return false;
    // The action starts as uaFail, so a handler that leaves it alone yields false, the same answer
    // as having no handler. Only uaApplied yields true.
    TUpdateAction action = uaFail;
    FOnUpdateRecord(ADelta, AUpdateKind, action);
    return action == uaApplied;
}

std::unique_ptr<EUpdateError> THLVDataSet::PSGetUpdateException(std::exception_ptr AError,
                                                                const EUpdateError* APrevious)
{
    // A previous error code of 0 stands for no earlier update error.
    const int32_t previous = APrevious != nullptr ? APrevious->ErrorCode() : 0;
    try {
        // Rethrowing lets the catch clauses sort the error by type. The two engine types keep
        // their error code, others get 0, and each result carries the original exception along.
        std::rethrow_exception(AError);
    } catch (const EHLVException& error) {
        return std::make_unique<EUpdateError>(error.Message(), String(), error.ErrorCode(), previous, AError);
    } catch (const EHLVError& error) {
        // An engine failure as the components pass it on.
        return std::make_unique<EUpdateError>(error.Message(), String(), error.ErrorCode(), previous, AError);
    } catch (const std::exception& error) {
        return std::make_unique<EUpdateError>(ExceptionMessage(error), String(), 0, previous, AError);
    } catch (...) {
        return std::make_unique<EUpdateError>(String(u"Unknown error"), String(), 0, previous, AError);
    }
}

void THLVDataSet::PSReset()
{
    if (FHandle != nullptr)
        HLVGuard(amSwallow, [&] { FHandle->Refresh(); });
}

} // namespace hlv
