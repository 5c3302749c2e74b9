// ISAM engine table cursor: life cycle, change detection, field mapping, names, checks, record-buffer accessors,
// table properties and the page, record and block helpers over the table manager's caches.
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_fulltext.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/cursor/ospraxcu_remote.h"
#include "osprax/cursor/ospraxcu_filters.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_defs.h"
#include "osprax/storage/ospraxen_lockmgr.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// Longer names are cut to this length by NormaliseTableName, not refused, so two names that differ
// only beyond it end up the same.
constexpr size_t MaxTableNameLength = 60;
// Field and database origins are cut to this length in SetFieldOrigins instead of raising an
// error.
constexpr size_t MaxOriginLength = 100;
// The largest value an int32_t holds. The verification bitmaps are sized before a table is open,
// so their size cannot depend on the table's record or block count.
constexpr int32_t VerificationBitCount = 2147483647;

} // namespace

// ---- Life cycle -----------------------------------------------------------------------------------------------------

TOSPRAXCursor::TOSPRAXCursor(TOSPRAXDatabaseManager* AOwner, bool ANoRemoteCall)
    : FDatabaseManager(AOwner), FText(std::make_unique<TOSPRAXCursorText>(*this)),
      FRemote(std::make_unique<TOSPRAXRemoteCursor>(*this)), FLocal(std::make_unique<TOSPRAXLocalCursor>(*this))
{
    // FState points into the local half, which a remote cursor has as well. The accessors and
    // AllocateObjects go through it, so it must be set before anything else runs.
    FState = &FLocal->State();
    // Both halves exist in either mode; only the one that Operations() dispatches to differs.
    if (IsRemote())
        FOperations = FRemote.get();
    else
        FOperations = FLocal.get();
    AllocateObjects();
    if (IsRemote() && !ANoRemoteCall)
        FRemote->Create();
    // A remote cursor built without the create call stands for a statement's result. OpenCursor
    // then skips the open request and goes straight to the reply it already has.
    FRemote->FStatementResult = ANoRemoteCall && IsRemote();
    // Registration comes last: if the remote create throws, the destructor does not run, and the
    // database manager would otherwise keep a pointer to a cursor that no longer exists.
    FDatabaseManager->AddCursor(this);
}

// Unregisters first, then closes through Reset and last frees the remote side, so that the remote
// twin gets its close request before it is freed.
TOSPRAXCursor::~TOSPRAXCursor()
{
    FDatabaseManager->RemoveCursor(this);
    try {
        Reset();
    } catch (...) {
        // A destructor cannot report; the table manager stays with the database, which closes it.
    }
    if (IsRemote())
        FRemote->Free();
}

TOSPRAXEngineManager* TOSPRAXCursor::EngineManager() const
{
    return FDatabaseManager->EngineManager();
}

bool TOSPRAXCursor::IsRemote() const
{
    return FDatabaseManager->IsRemote();
}

uint16_t TOSPRAXCursor::ProgressPercent() const
{
    return FDatabaseManager->ProgressPercent();
}

// ---- The local half's state: accessors ------------------------------------------------------------------------------

int32_t TOSPRAXCursor::SynchCount() const
{
    return FState->FSynchCount;
}

int32_t TOSPRAXCursor::ReadAheadBlocks() const
{
    return FState->FReadAheadBlocks;
}

// Caps a request at the read-ahead that the latest GetBlock stored: with 8 stored, a request for
// 20 gives 8 and one for 3 gives 3.
int32_t TOSPRAXCursor::GetBlobReadAheadBlockCount(int32_t ACount) const
{
    return std::min(FState->FReadAheadBlocks, ACount);
}

// There is one counter for each index level, chosen by FCurIndexLevel. Going down with
// IncIndexLevel and back up with DecIndexLevel therefore finds the parent's counter as it was
// left.
int32_t TOSPRAXCursor::GetIndexKeyCounter() const
{
    return FState->FIndexKeyCounters[FState->FCurIndexLevel];
}

void TOSPRAXCursor::SetIndexKeyCounter(int32_t AValue)
{
    FState->FIndexKeyCounters[FState->FCurIndexLevel] = AValue;
}

// Zeroes the counters of all levels but leaves FCurIndexLevel alone; a new walk has to set the
// level itself.
void TOSPRAXCursor::ClearIndexKeyCounters()
{
    FState->FIndexKeyCounters.fill(0);
}

// Kept per level like the key counters, so the value read depends on the level the walk stands on
// at that moment.
int32_t TOSPRAXCursor::GetParentPage() const
{
    return FState->FParentPages[FState->FCurIndexLevel];
}

void TOSPRAXCursor::SetParentPage(int32_t AValue)
{
    FState->FParentPages[FState->FCurIndexLevel] = AValue;
}

void TOSPRAXCursor::ClearParentPages()
{
    FState->FParentPages.fill(0);
}

uint8_t TOSPRAXCursor::CurIndexLevel() const
{
    return FState->FCurIndexLevel;
}

void TOSPRAXCursor::ClearFilterKeys()
{
    FState->FFilterKeys.clear();
}

// Hands out the cursor's own list, so changes by the caller take effect directly. ClearFilterKeys,
// closing the cursor and Reset all empty it.
std::vector<std::vector<uint8_t>>& TOSPRAXCursor::FilterKeys()
{
    return FState->FFilterKeys;
}

const TOSPRAXSparseBitmap& TOSPRAXCursor::FilterBitmap() const
{
    return *FState->FFilterBitmap;
}

// The cursor keeps ownership. The pointer is null while the cursor is closed, since OpenCursor
// creates the record and CloseCursor releases it.
TOSPRAXRecord* TOSPRAXCursor::LastRecord() const
{
    return FState->FLastRecord.get();
}

int32_t TOSPRAXCursor::SequenceNumber() const
{
    return FState->FSequenceNumber;
}

int32_t TOSPRAXCursor::BeginSequenceNumber() const
{
    return FState->FBeginSequenceNumber;
}

int32_t TOSPRAXCursor::EndSequenceNumber() const
{
    return FState->FEndSequenceNumber;
}

bool TOSPRAXCursor::FiltersInEffect() const
{
    return FState->FFiltersInEffect;
}

// Borrowed like LastRecord: do not pass it to PutPage, because it is the cursor's private page and
// not one taken from the cache.
TOSPRAXPage* TOSPRAXCursor::CurrentPage() const
{
    return FState->FCurrentPage.get();
}

// Guards operations that work on the table's files directly; on a remote cursor it raises an error
// instead of returning a result.
void TOSPRAXCursor::CheckLocal() const
{
    if (IsRemote())
        EngineManager()->RaiseError(OSPRAX_REMOTECONNECT, {.DatabaseName = ProperDatabaseName(),
                                                           .TableName = ProperTableName()});
}

// Callers count on this not returning. LoadPhysicalFields, for one, dereferences a pointer right
// after the check that raises on null.
void TOSPRAXCursor::RaiseCursorError(uint16_t ACode) const
{
    EngineManager()->RaiseError(ACode, {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
}

// Both conditions are needed: OpenCursor sets FIsOpen before it has tested the table manager, so
// an open flag alone does not prove there is a table.
void TOSPRAXCursor::CheckOpen() const
{
    if (!FIsOpen || FTableManager == nullptr)
        RaiseCursorError(OSPRAX_NOCURRREC);
}

// Builds the objects that live as long as the cursor and not just as long as an open table.
// CloseCursor empties some of them but does not free them, so reopening needs no new call; only
// the constructor and Reset come here.
void TOSPRAXCursor::AllocateObjects()
{
    FState->FFilterBitmap = std::make_unique<TOSPRAXSparseBitmap>(false, true);
    FState->FRangeBitmap = std::make_unique<TOSPRAXSparseBitmap>(false, true);
    FState->FRecordIDBitmap = std::make_unique<TOSPRAXSparseBitmap>(true, true);
    FState->FRecordIDBitmap->SetBitCount(VerificationBitCount);
    FState->FBlockOffsetBitmap = std::make_unique<TOSPRAXSparseBitmap>(true, true);
    FState->FBlockOffsetBitmap->SetBitCount(VerificationBitCount);
    FState->FFilterKeys.clear();
    FState->FLastDataUpdateStamp = FState->FLastIndexUpdateStamp = FState->FLastBlobUpdateStamp = 0;
    FState->FBlobBuffers = std::make_unique<TOSPRAXHandleObjects>(MaxOpenBlobs, false);
    FState->FFilterHandles = std::make_unique<TOSPRAXHandleObjects>(MaxFilters, false);
}

// Counterpart of AllocateObjects. Afterwards the bitmap and handle pointers are null, and
// FilterBitmap() would dereference null, so Reset rebuilds them at once.
void TOSPRAXCursor::FreeObjects()
{
    FState->FFilterBitmap.reset();
    FState->FRangeBitmap.reset();
    FState->FFilterKeys.clear();
    FState->FRecordIDBitmap.reset();
    FState->FBlockOffsetBitmap.reset();
    FState->FBlobBuffers.reset();
    // The filters are released while FFilterHandles still exists; the handle table goes only after
    // that.
    FLocal->FreeFilters();
    FState->FFilterHandles.reset();
}

void TOSPRAXCursor::Reset()
{
    // A failed close is held back until the objects are rebuilt, so the caller gets the error and
    // still has a cursor it can open again.
    std::exception_ptr failure;
    try {
        CloseCursor(true);
    } catch (...) {
        failure = std::current_exception();
    }
    FreeObjects();
    // The cursor stays usable after a reset: what Create builds is built again.
    AllocateObjects();
    if (failure)
        std::rethrow_exception(failure);
}

// CloseCursor drops the progress, log and data-lost handlers, so they have to be set again for the
// next open. The filter handler stays in place.
void TOSPRAXCursor::SetCursorEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                           const TOSPRAXLogEvent& ALogHandler,
                                           const TOSPRAXProgressEvent& AProgressHandler,
                                           const TOSPRAXDataLostEvent& ADataLostHandler,
                                           const TOSPRAXFilterEvent& AFilterHandler)
{
    FOnSteppedProgress = ASteppedProgressHandler;
    FOnLog = ALogHandler;
    FOnProgress = AProgressHandler;
    FOnDataLost = ADataLostHandler;
    FOnFilter = AFilterHandler;
}

// Opens the table, loads its fields, creates the working buffers and then selects an order and
// goes to the first record. Calling it on an open cursor changes nothing. Any failure after
// FIsOpen is set closes the cursor again before the error goes on, so no half-open state is left.
void TOSPRAXCursor::OpenCursor(bool /*ANoRemoteCall*/, bool AInitializeOnly)
{
    if (FIsOpen)
        return;
    FFieldDefinitions.clear();
    FIndexPos = NoIndexPos;
    // With AInitializeOnly the cursor works with the table manager it already has; if there is
    // none, the null test below raises the error. The last argument turns false during a repair or
    // a structure change.
    if (!AInitializeOnly)
        FTableManager = FDatabaseManager->OpenTable(FTableName, FErrorTableName, FExclusive, FTemporary, FResultSet,
                                                    FSourceTable, FSystemOpen, !(FRepairing || FAlteringStructure));
    // Set before the try block for two reasons: the helpers called below pass CheckOpen, and
    // CloseCursor in the handler does not return at once but really cleans up.
    FIsOpen = true;
    try {
        if (FTableManager == nullptr)
            RaiseCursorError(OSPRAX_INDEXCORRUPT);
        // A remote cursor asks its twin to open (a statement's result is open already: its reply is at hand) and
        // takes the table's description from the reply.
        if (IsRemote() && !FRemote->FStatementResult)
            FRemote->Open();
        if (IsRemote())
            FRemote->OpenFromReply();
        if (FTableManager->ReadOnly())
            FReadOnly = true;
        // A table marked read-only forces FReadOnly and also switches off change detection in
        // PerformChangeDetection. FReadOnly is only raised here, so a read-only request by the
        // caller survives on a writable table.
        FMarkedReadOnly = FTableManager->MarkedReadOnly();
        if (FMarkedReadOnly)
            FReadOnly = true;
        FLocaleID = FTableManager->GetLocaleID();
        FCharMap = &EngineManager()->GetLocaleCharMap(FLocaleID);
        FRecordSize = static_cast<uint16_t>(FTableManager->GetRecordSize());
        LoadPhysicalFields();
        // The stamps are taken before the record count is read below. A change that arrives in
        // between then still shows as a difference at the next check.
        if (!IsRemote())
            SynchLastUpdateStamps();
        LoadFieldDefinitions();
        FCurrentRecord = FTableManager->CreateRecord();
        // The logical record can be longer than the physical one once expression fields are
        // mapped, so the current record gets room for the whole logical buffer.
        ReserveCurrentRecord();
        FState->FLastRecord = FTableManager->CreateRecord();
        FState->FScratchRecord = FTableManager->CreateRecord();
        FState->FHashRecord = FTableManager->CreateRecord();
        FState->FCurrentPage = FTableManager->CreatePage(NoIndexPos);
        FState->FCurrentPageStamp = 0;
        FState->FCurKeyCounter = 1;
        FState->FSequenceNumber = 1;
        FState->FBeginSequenceNumber = 1;
        // Without a range the sequence spans the whole table: 50 records give 1 to 50.
        FState->FEndSequenceNumber = TotalRecordCount();
        FRangeInEffect = false;
        std::fill(FState->FBeginBuffer.begin(), FState->FBeginBuffer.end(), 0);
        std::fill(FState->FEndBuffer.begin(), FState->FEndBuffer.end(), 0);
        FState->FFiltersInEffect = false;
        FState->FFilterRecordCount = 0;
        FState->FFilterKeyPos = 0;
        FBOF = FEOF = false;
        // A remote cursor takes its position from the open reply. The index, range and filter
        // steps below are for local tables.
        if (IsRemote())
            return FRemote->TakeOpenReply();
        // Records without a primary root page cannot be reached by index navigation, so the index
        // is built from the data before an order is selected. An empty table needs no rebuild,
        // because it has no root page anyway.
        if (FTableManager->MissingIndex() && FTableManager->GetRootPageNumber(PrimaryIndexPos) == 0 &&
            FTableManager->GetRecordCount() > 0) {
            RebuildPrimaryIndex();
            FState->FBeginSequenceNumber = 1;
            FState->FEndSequenceNumber = TotalRecordCount();
        }
        // A repair walks the table on its own, so it gets no order, range or position, and no
        // index page is read that might be damaged.
        if (FRepairing)
            return;
        // Source tables are walked in physical order, other tables by the primary index. The order
        // must be chosen before the range and filters are refreshed and the first record is
        // sought, as those depend on it.
        SelectIndexPos(FSourceTable ? PhysicalOrderPos : PrimaryIndexPos);
        RefreshRangeAndFilters();
        SetToBegin();
    } catch (...) {
        // An error during this cleanup is swallowed so that the caller sees the one that made the
        // open fail.
        try {
            CloseCursor(true);
        } catch (...) {
        }
        throw;
    }
}

// Releases everything that belongs to the open table and goes on past failures, so the cursor ends
// up closed whichever step fails. Errors are collected and one is rethrown at the end. On a cursor
// that is not open it does nothing.
void TOSPRAXCursor::CloseCursor(bool AFreeIfTemporary)
{
    if (!FIsOpen)
        return;
    // The cache of cached updates goes with the cursor; a failure is reported after the close.
    std::exception_ptr cacheFailure;
    try {
        FreeCachedUpdatesCursor();
    } catch (...) {
        cacheFailure = std::current_exception();
    }
    // Changed full-text parameters go into the table before it is let go; a failure is reported after the close.
    std::exception_ptr paramsFailure;
    // This has to happen while the table manager and the open flag are still in place, since
    // writing the parameters needs both. Read-only cursors skip it.
    if (FText->FTextParamsDirty && FTableManager != nullptr && !FReadOnly) {
        try {
            WriteTextIndexParams();
        } catch (...) {
            paramsFailure = std::current_exception();
        }
    }
    FText->FTextParamsRead = FText->FTextParamsDirty = false;
    FText->FTextStopWords.Clear();
    FreeAllBlobs(true, true);
    FLocal->FreeFilters();
    FState->FFiltersInEffect = false;
    ClearFilterKeys();
    FRangeInEffect = false;
    std::fill(FState->FBeginBuffer.begin(), FState->FBeginBuffer.end(), 0);
    std::fill(FState->FEndBuffer.begin(), FState->FEndBuffer.end(), 0);
    FState->FIndexTree.reset();
    FCurrentRecord.reset();
    FState->FLastRecord.reset();
    FState->FScratchRecord.reset();
    FState->FHashRecord.reset();
    FState->FCurrentPage.reset();
    FState->FCurrentPageStamp = 0;
    FState->FCurKeyCounter = FState->FSequenceNumber = FState->FBeginSequenceNumber = FState->FEndSequenceNumber =
        FState->FFilterRecordCount = 0;
    FBOF = FEOF = false;
    // The remote close and the table close share this slot, so if both fail the table's error is
    // the one reported.
    std::exception_ptr failure;
    if (IsRemote()) {
        try {
            FRemote->Close();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (FTableManager != nullptr) {
        try {
            // A positive count means that this cursor took the lock itself and must give it back.
            // A negative count means the reads ran under a lock that was already held, which is
            // not the cursor's to release.
            if (FState->FReadLocks > 0)
                FTableManager->ReadUnlockTable();
            FState->FReadLocks = 0;
            FDatabaseManager->CloseTable(FTableManager, AFreeIfTemporary, FResultSet, FSourceTable, FSystemOpen);
        } catch (...) {
            failure = std::current_exception();
        }
        // Dropped even when CloseTable threw, so no later call can reach a table manager the
        // cursor has given up.
        FTableManager = nullptr;
    }
    FLocaleID = 0;
    FCharMap = nullptr;
    FreeFieldDefinitions();
    FPhysicalFields.clear();
    FFieldCount = FRecordSize = 0;
    FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = FHasAutoIncFields = false;
    FOnSteppedProgress = nullptr;
    FOnLog = nullptr;
    FOnProgress = nullptr;
    FOnDataLost = nullptr;
    FIndexPos = NoIndexPos;
    FIndexName.clear();
    FKeyOrder = TOSPRAXKeyOrder();
    FIsOpen = false;
    // Rethrown only now that all fields are reset. If several steps failed, a remote or table
    // close error wins over one from the text parameters, and that one over the cached updates.
    if (failure)
        std::rethrow_exception(failure);
    if (paramsFailure)
        std::rethrow_exception(paramsFailure);
    if (cacheFailure)
        std::rethrow_exception(cacheFailure);
}

// ---- Change detection ---------------------------------------------------------------------------------------------

bool TOSPRAXCursor::PerformChangeDetection()
{
    // No other user can change an exclusively opened table, and one marked read-only does not
    // change, so neither needs the comparison. The stamps below are compared for inequality, not
    // order: remembered 7, 3, 2 against 7, 4, 2 counts as a change because the index stamp
    // differs.
    if (FExclusive || FMarkedReadOnly || FTableManager == nullptr)
        return false;
    return FTableManager->GetLastDataUpdateStamp() != FState->FLastDataUpdateStamp ||
           FTableManager->GetLastIndexUpdateStamp() != FState->FLastIndexUpdateStamp ||
           FTableManager->GetLastBlobUpdateStamp() != FState->FLastBlobUpdateStamp;
}

// Marks the table's present state as seen. Call it only where cached positions are refreshed too
// or none exist yet, since the change is no longer detected afterwards.
void TOSPRAXCursor::SynchLastUpdateStamps()
{
    FState->FLastDataUpdateStamp = FTableManager->GetLastDataUpdateStamp();
    FState->FLastIndexUpdateStamp = FTableManager->GetLastIndexUpdateStamp();
    FState->FLastBlobUpdateStamp = FTableManager->GetLastBlobUpdateStamp();
}

// Brings the cursor in line with the table: it takes over the stamps, refreshes range and filters
// and, if asked, finds the current record again by its key or number. When that record is gone,
// FRepositionShift notes on which side the new one lies.
void TOSPRAXCursor::Resynchronise(bool AReposition)
{
    SynchLastUpdateStamps();
    // Lets code that compares SynchCount() before and after an operation notice that the cursor
    // was re-synchronised in between.
    ++FState->FSynchCount;
    RefreshRangeAndFilters();
    // Between operations the position follows the table; inside one (a page the cache refused) the operation
    // starts again itself.
    if (AReposition && !FState->FRepositioning && FState->FCurrentPage != nullptr && FIndexPos != NoIndexPos) {
        // Repositioning reads pages and records through GuardedRead, which may re-synchronise
        // again. The flag keeps such a nested call from starting a second repositioning, and it
        // has to be cleared on the error path too.
        FState->FRepositioning = true;
        const bool onRecord = !FBOF && !FEOF && GetPhysicalRecordNumber() != 0;
        const int32_t oldNumber = onRecord ? GetPhysicalRecordNumber() : 0;
        // Physical navigation compares record numbers, so no key is needed there. Otherwise the
        // key is copied now, because repositioning overwrites the current record's buffer.
        std::vector<uint8_t> oldKey(IsPhysicalNavigation() ? 0 : KeySize(), 0);
        if (onRecord && !IsPhysicalNavigation())
            GetKeyValues(FCurrentRecord->Buffer(), oldKey.data());
        try {
            RepositionCurrentRecord();
        } catch (...) {
            FState->FRepositioning = false;
            throw;
        }
        FState->FRepositioning = false;
        // When the current record went away, the next read in the direction of the record now current returns
        // that record instead of stepping over it.
        if (onRecord && !FBOF && !FEOF && GetPhysicalRecordNumber() != oldNumber) {
            // The sign tells the side: if record 12 was current and 13 is now, the shift is 1; if
            // 11 is now current, it is -1.
            if (IsPhysicalNavigation())
                FState->FRepositionShift = GetPhysicalRecordNumber() > oldNumber ? 1 : -1;
            else {
                // In index order record numbers say nothing about position, so the keys decide. A
                // new key behind the old one gives 1.
                std::vector<uint8_t> newKey(KeySize(), 0);
                GetKeyValues(FCurrentRecord->Buffer(), newKey.data());
                FState->FRepositionShift = CompareKeys(newKey.data(), oldKey.data(), KeySize()) > 0 ? 1 : -1;
            }
        }
    }
}

// The check made between operations without a lock. It costs three stamp comparisons when nothing
// changed, and FNoCursorChangeDetection turns it off for the cursor.
void TOSPRAXCursor::CheckForChanges()
{
    CheckOpen();
    if (!FNoCursorChangeDetection && PerformChangeDetection())
        Resynchronise(true);
}

// Re-synchronises without looking at the stamps, so it also works where change detection is
// switched off or would report no change.
void TOSPRAXCursor::ForceRefresh()
{
    CheckOpen();
    Resynchronise(true);
}

// Under strict change detection the read runs under a table lock, which the caller must end with
// ReadUnlockTable. Otherwise no lock is taken, and that same call is harmless because it returns
// at once when FReadLocks is 0.
void TOSPRAXCursor::BeginReadAccess()
{
    CheckOpen();
    if (SessionManager()->StrictChangeDetection())
        ReadLockTable();
    else
        CheckForChanges();
}

// FReadLocks counts nested calls, and its sign tells who holds the lock. Positive: the cursor took
// it, so two calls give 1, 2 and the unlocks go 1, 0, the last one releasing the lock. Negative:
// another lock was already there, so two calls give -1, -2 and the unlocks only count back to 0.
void TOSPRAXCursor::ReadLockTable()
{
    CheckOpen();
    if (FState->FReadLocks == 0) {
        // The table manager takes no second lock while it holds one (a write lock or a table lock).
        TOSPRAXTableLockManager* locks = FTableManager->TableManagerLocks();
        // Has to be read before ReadLockTable; afterwards the cursor's own lock would be in the
        // set and would look like a foreign one.
        const bool held = locks != nullptr && !locks->LockStates().Empty();
        FTableManager->ReadLockTable();
        if (!held)
            FState->FReadLocks = 1;
        else
            FState->FReadLocks = -1;
    } else if (FState->FReadLocks > 0)
        ++FState->FReadLocks;
    else
        --FState->FReadLocks;
    // Tested after the lock is obtained, when others can no longer change the table. A callback
    // filter forces a refresh because its answers are not covered by the update stamps.
    if (PerformChangeDetection() || HasActiveCallbackFilter())
        Resynchronise(true);
}

// Safe to call without a matching lock or on a closed cursor. The table manager is asked to unlock
// only when a positive count comes down to 0.
void TOSPRAXCursor::ReadUnlockTable()
{
    if (FTableManager == nullptr || FState->FReadLocks == 0)
        return;
    if (FState->FReadLocks > 0) {
        if (--FState->FReadLocks == 0)
            FTableManager->ReadUnlockTable();
    } else
        ++FState->FReadLocks;
}

// Runs one cache read and cleans up a read lock it may leave behind. False means the cache refused
// the read. With AResynchronise the cursor has then been brought up to date, and the caller has to
// repeat its get or start its operation again.
bool TOSPRAXCursor::GuardedRead(const std::function<bool()>& ARead, bool AResynchronise)
{
    TOSPRAXTableLockManager* locks = FTableManager->TableManagerLocks();
    // Only if no lock of any kind stood before the read can a read lock found afterwards be the
    // read's own. Without this test, release() could end a lock that the caller still relies on.
    const bool stray = locks != nullptr && locks->LockStates().Empty() && FState->FReadLocks == 0;
    const auto release = [&] {
        if (stray && locks->LockStates().Contains(lsReadLocked))
            FTableManager->ReadUnlockTable();
    };
    bool delivered;
    try {
        delivered = ARead();
        // Kept inside the try block so that the stray lock is also released when the refresh
        // throws.
        if (!delivered && AResynchronise)
            Resynchronise();
    } catch (...) {
        release();
        throw;
    }
    release();
    return delivered;
}

// Others may have changed the table while this call waited for the lock, so changes are looked for
// after it is granted. Writing from an outdated position would otherwise be possible.
void TOSPRAXCursor::WriteLockTable()
{
    CheckOpen();
    FTableManager->WriteLockTable();
    if (PerformChangeDetection())
        Resynchronise(true);
}

void TOSPRAXCursor::WriteUnlockTable()
{
    if (FTableManager != nullptr)
        FTableManager->WriteUnlockTable();
}

void TOSPRAXCursor::Refresh()
{
    Operations().Refresh();
}

// The lock itself does the work: ReadLockTable re-synchronises the cursor if the table changed.
// The unlock only balances it.
void TOSPRAXLocalCursor::Refresh()
{
    FCursor.ReadLockTable();
    FCursor.ReadUnlockTable();
}

// Fills the primary index from the data records: each record slot that is not deleted adds its key
// together with its record number. The table stays write-locked throughout, and the index that was
// selected before is restored on success and on failure.
void TOSPRAXCursor::RebuildPrimaryIndex()
{
    WriteLockTable();
    const uint8_t previous = FIndexPos;
    try {
        SelectIndexPos(PrimaryIndexPos);
        std::vector<uint8_t> record(size_t(PhysicalRecordSize()), 0);
        std::vector<uint8_t> key(KeySize(), 0);
        const int32_t used = PhysicalRecordsUsed();
        // Slots are numbered from 1, and deleted ones still count as used, so the loop covers the
        // whole used range and skips deleted slots by their status, the first byte of the record.
        for (int32_t number = 1; number <= used; ++number) {
            if (!ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), false))
                RaiseCursorError(OSPRAX_READERR);
            if (record[0] == rsDeleted)
                continue;
            GetKeyValues(record.data(), key.data());
            AddIndexKey(key.data(), number);
        }
        // Flushed while the write lock is still held, so that other users do not get the table
        // before the new index pages are written.
        FTableManager->FlushBuffers(false, false, true, false, false);
        SelectIndexPos(previous);
    } catch (...) {
        FIndexPos = previous;
        WriteUnlockTable();
        throw;
    }
    WriteUnlockTable();
}

// ---- Field mapping ------------------------------------------------------------------------------------------------

void TOSPRAXCursor::LoadPhysicalFields()
{
    // Copies the table's own field descriptions in position order, so field position 1 is at index
    // 0. The mapping in FFieldDefinitions can be replaced later without touching this list.
    FPhysicalFields.clear();
    const uint16_t count = FTableManager->GetFieldCount();
    FPhysicalFields.reserve(count);
    for (uint16_t position = 1; position <= count; ++position) {
        const TOSPRAXFieldDefinition* field = FTableManager->GetFieldDefinitionByPos(position);
        if (field == nullptr)
            RaiseCursorError(OSPRAX_HEADERCORRUPT);
        FPhysicalFields.push_back(*field);
    }
}

// Records where a field comes from: field ID of table ORDERS gets the origin ORDERS.ID. A server
// names the database, while a local session gives its directory.
void TOSPRAXCursor::SetFieldOrigins(TOSPRAXFieldDefinition& AField) const
{
    AField.FieldOrigin = (FTableName + "." + AField.FieldName).substr(0, MaxOriginLength);
    AField.OriginFieldNum = AField.FieldNum;
    const std::string& database =
        SessionManager()->IsServer() ? FDatabaseManager->Name() : FDatabaseManager->Directory();
    AField.FieldDatabaseOrigin = database.substr(0, MaxOriginLength);
}

// Rebuilds the default mapping from the physical fields and derives the FHas flags from it, so
// callers can skip whole checks when no field needs them.
void TOSPRAXCursor::LoadFieldDefinitions()
{
    FHasValidityChecks = FHasDefaultValues = FHasExpressionFields = FHasAutoIncFields = false;
    FFieldDefinitions.clear();
    for (const TOSPRAXFieldDefinition& physical : FPhysicalFields) {
        auto field = std::make_unique<TOSPRAXFieldDefinition>(physical);
        if (field->DataType == fdtInteger && field->SubType == fstAutoInc)
            FHasAutoIncFields = true;
        if (field->Required || !field->Minimum.empty() || !field->Maximum.empty())
            FHasValidityChecks = true;
        if (!field->Default.empty())
            FHasDefaultValues = true;
        // Fields of ordinary tables get full origins. In a result set only the origin number is
        // filled in, and a source table that is part of one keeps its origins as loaded.
        if (!FResultSet)
            SetFieldOrigins(*field);
        else if (!FSourceTable)
            field->OriginFieldNum = field->FieldNum;
        FFieldDefinitions.push_back(std::move(field));
    }
    FFieldCount = static_cast<uint16_t>(FFieldDefinitions.size());
}

// Replaces the logical field list. All checks run on a copy before the present definitions are
// freed, so a refused mapping leaves the cursor as it was.
void TOSPRAXCursor::SetFieldMapping(const TOSPRAXFieldDefinitions& ANewFieldDefinitions)
{
    CheckOpen();
    if (ANewFieldDefinitions.empty() || ANewFieldDefinitions.size() > size_t(MaxFieldCount))
        RaiseCursorError(OSPRAX_FLDLIMIT);
    TOSPRAXFieldDefinitions fields = ANewFieldDefinitions;
    ValidateFieldDefinitions(false, fields, true, DefinitionNames());
    // Expression fields are laid out behind the physical record every time, so that mapping twice does not grow
    // the logical record.
    int32_t recordSize = FTableManager->GetRecordSize();
    bool hasExpressions = false;
    for (TOSPRAXFieldDefinition& field : fields) {
        // Each expression field takes its DataSize plus one byte. With a physical record of 100
        // bytes and expression fields of 4 and 20 bytes, the offsets are 100 and 105 and the
        // logical record is 126 bytes long.
        if (!field.ExpressionField)
            continue;
        field.Offset = static_cast<uint16_t>(recordSize);
        recordSize += field.DataSize + 1;
        hasExpressions = true;
    }
    // Tested on the 32-bit sum before it is narrowed to 16 bits for FRecordSize.
    if (recordSize > MaxRecordLength)
        RaiseCursorError(OSPRAX_RECTOOBIG);
    FreeFieldDefinitions();
    for (const TOSPRAXFieldDefinition& field : fields)
        FFieldDefinitions.push_back(std::make_unique<TOSPRAXFieldDefinition>(field));
    FFieldCount = static_cast<uint16_t>(fields.size());
    FRecordSize = static_cast<uint16_t>(recordSize);
    FHasExpressionFields = hasExpressions;
    ReserveCurrentRecord();
}

// Keeps the present definitions, lays their expression fields out again behind the physical record
// and sets the origins of all fields to this table.
void TOSPRAXCursor::SetDefaultFieldMapping()
{
    CheckOpen();
    int32_t recordSize = FTableManager->GetRecordSize();
    FHasExpressionFields = false;
    for (const auto& field : FFieldDefinitions) {
        if (field->ExpressionField) {
            field->Offset = static_cast<uint16_t>(recordSize);
            recordSize += field->DataSize + 1;
            FHasExpressionFields = true;
        }
        SetFieldOrigins(*field);
    }
    if (recordSize > MaxRecordLength)
        RaiseCursorError(OSPRAX_RECTOOBIG);
    FRecordSize = static_cast<uint16_t>(recordSize);
    ReserveCurrentRecord();
}

// Must follow each change of the record size, or writing expression values could run past the
// buffer. Without a current record there is nothing to do.
void TOSPRAXCursor::ReserveCurrentRecord()
{
    if (FCurrentRecord != nullptr)
        FCurrentRecord->ReserveRoom(RecordBufferSize());
}

void TOSPRAXCursor::FreeFieldDefinitions()
{
    // Expression trees belong to the query that set the mapping.
    FFieldDefinitions.clear();
}

// ---- Checks and names ---------------------------------------------------------------------------------------------

void TOSPRAXCursor::CheckExclusive() const
{
    if (!FExclusive)
        RaiseCursorError(OSPRAX_NEEDEXCLACCESS);
}

void TOSPRAXCursor::CheckNotReadOnly() const
{
    if (FReadOnly)
        RaiseCursorError(OSPRAX_OSEACCES);
}

void TOSPRAXCursor::CheckNotOpen() const
{
    if (FIsOpen)
        RaiseCursorError(OSPRAX_TABLEOPEN);
}

// Result sets are private to their query and are exempt. Source tables opened for a query are real
// tables, so they are checked like any other.
void TOSPRAXCursor::CheckTransaction() const
{
    if (!FResultSet || FSourceTable)
        FDatabaseManager->CheckTransaction();
}

namespace {

std::string NormaliseTableName(const std::string& AValue)
{
    return ExtractFileNameNoExt(AValue, EngineDataExtension()).substr(0, MaxTableNameLength);
}

} // namespace

// Allowed only while closed, because the table manager was opened under the old name.
void TOSPRAXCursor::SetTableName(const std::string& AValue)
{
    CheckNotOpen();
    if (AValue != FTableName)
        FTableName = NormaliseTableName(AValue);
}

// Can change at any time: the name is only passed along when a table is opened, so a new one takes
// effect at the next open.
void TOSPRAXCursor::SetErrorTableName(const std::string& AValue)
{
    if (AValue != FErrorTableName)
        FErrorTableName = NormaliseTableName(AValue);
}

TOSPRAXDefinitionNames TOSPRAXCursor::DefinitionNames() const
{
    return {.TableName = FTableName, .ProperTableName = ProperTableName(), .DatabaseName = ProperDatabaseName()};
}

// ---- Record-buffer accessors --------------------------------------------------------------------------------------

TMD5Digest TOSPRAXCursor::GetRecordHash(const uint8_t* ARecordBuffer)
{
    TMD5Digest digest;
    // The hash sits at byte 9 of the record. An MD5 digest has 16 bytes, so it fills bytes 9 to
    // 24; PutRecordHash must use the same place.
    std::memcpy(digest.Bytes, ARecordBuffer + 9, sizeof(digest.Bytes));
    return digest;
}

// Only stores the digest. The caller computes it after the last change to the record's fields, or
// the stored hash no longer matches them.
void TOSPRAXCursor::PutRecordHash(const TMD5Digest& AValue, uint8_t* ARecordBuffer)
{
    std::memcpy(ARecordBuffer + 9, AValue.Bytes, sizeof(AValue.Bytes));
}

// Finds a blob field either in the table's own fields or in the present mapping, where the same
// number can mean another field. An unknown number and a field of another type both raise the same
// error, so callers use the result without a null test.
const TOSPRAXFieldDefinition* TOSPRAXCursor::BlobField(uint16_t AFieldNum, bool AUsePhysicalFields) const
{
    const TOSPRAXFieldDefinition* field = nullptr;
    if (AUsePhysicalFields)
        field = GetPhysicalFieldDefinition(AFieldNum);
    else if (FAlteringStructure || (AFieldNum >= 1 && AFieldNum <= FFieldDefinitions.size()))
        field = GetFieldDefinition(AFieldNum);
    if (field == nullptr || field->DataType != fdtBlob)
        EngineManager()->RaiseError(OSPRAX_NOTABLOB, {.DatabaseName = ProperDatabaseName(),
                                                      .TableName = ProperTableName(),
                                                      .FieldName = std::to_string(AFieldNum)});
    return field;
}

// The signature is a little-endian 32-bit number 5 bytes into the field: a field at offset 40 has
// it in bytes 45 to 48.
int32_t TOSPRAXCursor::GetBlobSignature(uint16_t AFieldNum, const uint8_t* ARecordBuffer, bool AUsePhysicalFields) const
{
    return GetLEInt32(ARecordBuffer + BlobField(AFieldNum, AUsePhysicalFields)->Offset + 5);
}

void TOSPRAXCursor::PutBlobSignature(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t ABlobSignature,
                                     bool AUsePhysicalFields) const
{
    PutLEInt32(ARecordBuffer + BlobField(AFieldNum, AUsePhysicalFields)->Offset + 5, ABlobSignature);
}

// Writes 1 to the field's leading flag byte and leaves the rest of the field, including the
// signature, untouched.
void TOSPRAXCursor::ResetBlobNull(uint16_t AFieldNum, uint8_t* ARecordBuffer, bool AUsePhysicalFields) const
{
    ARecordBuffer[BlobField(AFieldNum, AUsePhysicalFields)->Offset] = 1;
}

// ---- Table properties ---------------------------------------------------------------------------------------------

TOSPRAXDataHeader TOSPRAXCursor::TableDataHeader() const
{
    // An open table answers from the header it already holds. A closed one goes through the local
    // or remote half, which is much dearer, so avoid calling the property getters in a loop on a
    // closed cursor.
    if (FIsOpen && FTableManager != nullptr)
        return FTableManager->GetDataHeader();
    return Operations().TableDataHeader();
}

TOSPRAXDataHeader TOSPRAXLocalCursor::TableDataHeader()
{
    // A closed table is opened for the moment (asking for a password as an open does).
    TOSPRAXTableManager* table = FCursor.FDatabaseManager->OpenTable(FCursor.FTableName, FCursor.FErrorTableName,
                                                                     false, FCursor.FTemporary, false, false, false,
                                                                     true);
    // Copied before the close, as the table manager may be gone afterwards. The false for freeing
    // temporaries below keeps a temporary table alive after this short look.
    TOSPRAXDataHeader header = table->GetDataHeader();
    FCursor.FDatabaseManager->CloseTable(table, false, false, false, false);
    return header;
}

std::string TOSPRAXCursor::GetDescription() const
{
    return TableDataHeader().Description;
}

double TOSPRAXCursor::GetLastUpdated() const
{
    return TableDataHeader().LastUpdated + LastUpdatedDelta;
}

bool TOSPRAXCursor::GetEncrypted() const
{
    return TableDataHeader().Encrypted;
}

// Like the header, the password of a closed table is read by opening it briefly. The table is
// closed on the error path as well, so that a failed read does not leave it open.
std::string TOSPRAXCursor::GetPassword() const
{
    if (FIsOpen && FTableManager != nullptr)
        return FTableManager->GetPassword();
    TOSPRAXTableManager* table =
        FDatabaseManager->OpenTable(FTableName, FErrorTableName, false, FTemporary, false, false, false, true);
    std::string password;
    try {
        password = table->GetPassword();
    } catch (...) {
        FDatabaseManager->CloseTable(table, false, false, false, false);
        throw;
    }
    FDatabaseManager->CloseTable(table, false, false, false, false);
    return password;
}

int32_t TOSPRAXCursor::LocaleID() const
{
    return FIsOpen ? FLocaleID : TableDataHeader().LocaleID;
}

std::string TOSPRAXCursor::VersionNum() const
{
    return TOSPRAXEngineManager::VersionToStr(TableDataHeader().VersionNum);
}

// ---- Pages, records and blocks ------------------------------------------------------------------------------------

bool TOSPRAXCursor::GetPageAt(uint8_t ADefinitionPos, int32_t APageNum, TOSPRAXPage*& APage)
{
    // Gets a page from the cache after checking its number against the used range, which starts at
    // 1. On true the caller holds the page and must return it with PutPage. On false the cursor
    // was re-synchronised, so page numbers read earlier may be stale.
    CheckOpen();
    APage = nullptr;
    if (APageNum < 1 || APageNum > FTableManager->GetPhysicalPagesUsed())
        RaiseCursorError(OSPRAX_INDEXCORRUPT);
    // GuardedRead gets the read through one reference: a std::function keeps a lambda of one reference in itself,
    // while one with several captures is allocated on every page and record get.
    const auto read = [&] { return FTableManager->GetPage(this, ADefinitionPos, APageNum, APage); };
    return GuardedRead([&read] { return read(); }, true);
}

bool TOSPRAXCursor::GetPage(int32_t APageNum, TOSPRAXPage*& APage)
{
    return GetPageAt(FIndexPos, APageNum, APage);
}

bool TOSPRAXCursor::GetTextParamsPage(int32_t APageNum, TOSPRAXPage*& APage)
{
    return GetPageAt(TextIndexPos, APageNum, APage);
}

// Returns false with a null page when the table has no text parameters, that is when the root
// number is 0. Otherwise it delivers the page, which the caller must put back, or raises an error.
bool TOSPRAXCursor::GetFirstTextParamsPage(TOSPRAXPage*& APage)
{
    APage = nullptr;
    CheckOpen();
    const int32_t first = GetTextParamsRootPageNumber();
    if (first == 0)
        return false;
    // A get that the cache refuses re-synchronised the cursor: it is asked again, a bounded number of times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (GetTextParamsPage(first, APage)) {
            // The page is put back before the error is raised, because the caller gets no pointer
            // with which to return it.
            if (APage->GetPageType() != ptData) {
                PutPage(APage);
                APage = nullptr;
                RaiseCursorError(OSPRAX_INDEXCORRUPT);
            }
            return true;
        }
    }
    RaiseCursorError(OSPRAX_INDEXCORRUPT);
}

// Accepts null, so cleanup code can call it without knowing whether a get succeeded.
void TOSPRAXCursor::PutPage(TOSPRAXPage* APage)
{
    if (APage != nullptr)
        FTableManager->PutPage(APage);
}

// Makes a page that the caller owns, outside the cache; it is not to be given to PutPage.
std::unique_ptr<TOSPRAXPage> TOSPRAXCursor::CreatePage()
{
    CheckOpen();
    return FTableManager->CreatePage(FIndexPos);
}

TOSPRAXPage* TOSPRAXCursor::AllocatePage()
{
    return AllocatePageAt(FIndexPos);
}

TOSPRAXPage* TOSPRAXCursor::AllocateTextParamsPage()
{
    return AllocatePageAt(TextIndexPos);
}

// Takes the first page of the free chain or, if the chain is empty, adds one at the end. With 20
// pages used, end is 21: a head of 0 or 21 means an empty chain and page 21 is used. With head 7
// whose right number is 12, page 7 is returned and 12 becomes the head. The caller puts the page
// back.
TOSPRAXPage* TOSPRAXCursor::AllocatePageAt(uint8_t ADefinitionPos)
{
    CheckOpen();
    const int32_t head = FTableManager->GetNextFreePageNumber();
    const int32_t end = FTableManager->GetPhysicalPagesUsed() + 1;
    TOSPRAXPage* page = nullptr;
    if (head == 0 || head == end) {
        if (!FTableManager->GetPage(this, ADefinitionPos, end, page))
            RaiseCursorError(OSPRAX_INDEXCORRUPT);
        FTableManager->SetNextFreePageNumber(0);
    } else {
        if (head < 1 || head > end)
            RaiseCursorError(OSPRAX_INDEXCORRUPT);
        if (!FTableManager->GetPage(this, ADefinitionPos, head, page))
            RaiseCursorError(OSPRAX_INDEXCORRUPT);
        // Free pages are chained through their right numbers. The link must be read before
        // Initialize prepares the page for new use. A link to the page itself would hand out the
        // same page again and again, so it counts as corruption.
        const int32_t next = page->GetRightNumber();
        if (next == head || next < 0 || next > end) {
            FTableManager->PutPage(page);
            RaiseCursorError(OSPRAX_INDEXCORRUPT);
        }
        FTableManager->SetNextFreePageNumber(next);
    }
    page->Initialize(ADefinitionPos);
    page->SetIsDirty(true);
    return page;
}

// Pushes the page onto the front of the free chain: with head 12, freeing page 7 makes 7 the head
// with 12 as its right number. A head one past the last used page means an empty chain and is
// stored as 0. The caller still has to put the page back.
void TOSPRAXCursor::DeallocatePage(TOSPRAXPage* APage)
{
    CheckOpen();
    const int32_t head = FTableManager->GetNextFreePageNumber();
    APage->SetNumberOfKeys(0);
    APage->SetLeftNumber(0);
    APage->SetRightNumber(head == FTableManager->GetPhysicalPagesUsed() + 1 ? 0 : head);
    APage->SetIsDirty(true);
    FTableManager->SetNextFreePageNumber(APage->Number());
}

// Three outcomes: true with a page, false with ARetry unset for an index without a root, and false
// with ARetry set when the cache refused the page and the caller should start again.
bool TOSPRAXCursor::GetRootPage(TOSPRAXPage*& APage, bool& ARetry)
{
    APage = nullptr;
    ARetry = false;
    CheckOpen();
    const int32_t root = GetRootPageNumber();
    if (root == 0)
        return false;
    if (!GetPage(root, APage)) {
        ARetry = true;
        return false;
    }
    const uint8_t type = APage->GetPageType();
    // An empty index is expressed by root number 0, so a root page that exists but holds no keys
    // is treated as corrupt.
    if ((type != ptRootNode && type != ptRootLeaf) || APage->GetNumberOfKeys() == 0) {
        PutPage(APage);
        APage = nullptr;
        RaiseCursorError(OSPRAX_INDEXCORRUPT);
    }
    return true;
}

bool TOSPRAXCursor::GetRecord(int32_t ARecordNum, bool AReadAhead, uint8_t ADirection, TOSPRAXRecord*& ARecord,
                              bool ASetOriginalNumber)
{
    CheckOpen();
    ARecord = nullptr;
    // One past the last used record is allowed, because AllocateRecord gets a new record at the
    // end through this method.
    if (ARecordNum < 1 || ARecordNum > FTableManager->GetPhysicalRecordsUsed() + 1)
        EngineManager()->RaiseError(OSPRAX_RECNOTFOUND,
                                    {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
    // One reference for GuardedRead, as in GetPageAt: no allocation per get.
    const auto read = [&] { return FTableManager->GetRecord(this, ARecordNum, AReadAhead, ADirection, ARecord); };
    if (!GuardedRead([&read] { return read(); }, true))
        return false;
    // Written only when it differs: a read then leaves the cached record's bytes clean in the processor's cache.
    if (ASetOriginalNumber && !FCachedUpdates && ARecord->GetStatus() != rsDeleted &&
        ARecord->GetOriginalNumber() != ARecordNum)
        ARecord->SetOriginalNumber(ARecordNum);
    return true;
}

// Copies one record and returns it to the cache at once, so the caller has nothing to put back.
// ABuffer must hold the physical record size; expression fields behind it are not filled.
bool TOSPRAXCursor::ReadRecordToBuffer(int32_t ARecordNum, bool AReadAhead, uint8_t ADirection, uint8_t* ABuffer,
                                       bool ASetOriginalNumber)
{
    TOSPRAXRecord* record = nullptr;
    // A refused first get has re-synchronised the cursor, so a second one usually succeeds. If
    // that is refused too, the buffer stays untouched and false is returned.
    if (!GetRecord(ARecordNum, AReadAhead, ADirection, record, ASetOriginalNumber) &&
        !GetRecord(ARecordNum, AReadAhead, ADirection, record, ASetOriginalNumber))
        return false;
    std::memcpy(ABuffer, record->Buffer(), size_t(FTableManager->GetRecordSize()));
    PutRecord(record);
    return true;
}

void TOSPRAXCursor::PutRecord(TOSPRAXRecord* ARecord)
{
    if (ARecord != nullptr)
        FTableManager->PutRecord(ARecord);
}

std::unique_ptr<TOSPRAXRecord> TOSPRAXCursor::CreateRecord()
{
    CheckOpen();
    return FTableManager->CreateRecord();
}

// Reuses the first record of the free chain or takes a new one at the end. With 50 records used
// and no chain the number is 51, which GetRecord accepts. The record comes back dirty and held, so
// the caller fills it and puts it back.
TOSPRAXRecord* TOSPRAXCursor::AllocateRecord()
{
    CheckOpen();
    TOSPRAXDataFile* data = FTableManager->DataFile();
    // Read before the number is fetched: the number alone does not tell a chained record from a
    // new one, and only a chained record carries a link to follow.
    const bool fromChain = data->Header().NextFreeRecord != 0;
    const int32_t number = FTableManager->GetNextFreeRecordNumber();
    TOSPRAXRecord* record = nullptr;
    if (!GetRecord(number, false, OSPRAXDirectionNone, record, false) &&
        !GetRecord(number, false, OSPRAXDirectionNone, record, false))
        RaiseCursorError(OSPRAX_READERR);
    if (fromChain) {
        const int32_t next = record->GetNextFreeNumber();
        // A chained record must still be marked deleted and must not link to itself. Otherwise a
        // live record could be overwritten, so the chain is refused and the record put back first.
        if (record->GetStatus() != rsDeleted || next < 0 || next == number ||
            next > FTableManager->GetPhysicalRecordsUsed()) {
            PutRecord(record);
            RaiseCursorError(OSPRAX_FILECORRUPT);
        }
        FTableManager->SetNextFreeRecordNumber(next);
    }
    record->SetOriginalNumber(number);
    record->SetIsDirty(true);
    return record;
}

// Marks the record deleted and puts it at the front of the free chain: with head 9, freeing record
// 4 makes 4 the head, linked to 9. With cached updates the record is only marked, so its slot is
// not reused.
void TOSPRAXCursor::DeallocateRecord(TOSPRAXRecord* ARecord)
{
    CheckOpen();
    ARecord->SetStatus(rsDeleted);
    if (!FCachedUpdates) {
        const int32_t head = FTableManager->GetNextFreeRecordNumber();
        ARecord->SetNextFreeNumber(head == FTableManager->GetPhysicalRecordsUsed() + 1 ? 0 : head);
        FTableManager->SetNextFreeRecordNumber(ARecord->Number());
    }
    ARecord->SetIsDirty(true);
}

bool TOSPRAXCursor::GetBlock(int32_t ABlockNum, bool AReadAhead, int32_t AReadAheadBlocks, TOSPRAXBlock*& ABlock)
{
    CheckOpen();
    ABlock = nullptr;
    if (ABlockNum < 1 || ABlockNum > FTableManager->GetPhysicalBlocksUsed())
        EngineManager()->RaiseError(OSPRAX_MEMOCORRUPT,
                                    {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
    // Stored before the read, so that GetBlobReadAheadBlockCount gives the right limit while the
    // table manager is fetching blocks.
    FState->FReadAheadBlocks = AReadAheadBlocks;
    return GuardedRead(
        [&] { return FTableManager->GetBlock(this, ABlockNum, AReadAhead, OSPRAXDirectionForward, ABlock); }, true);
}

void TOSPRAXCursor::PutBlock(TOSPRAXBlock* ABlock)
{
    if (ABlock != nullptr)
        FTableManager->PutBlock(ABlock);
}

// The blob file chooses the block, so no number is checked here. The caller holds the block and
// gives it back with PutBlock.
TOSPRAXBlock* TOSPRAXCursor::AllocateBlock()
{
    CheckOpen();
    TOSPRAXBlock* block = nullptr;
    if (!FTableManager->BlobFile()->AllocateBlock(this, block))
        EngineManager()->RaiseError(OSPRAX_MEMOCORRUPT,
                                    {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
    return block;
}

// ---- Index walk state ---------------------------------------------------------------------------------------------

void TOSPRAXCursor::IncIndexLevel()
{
    // Tested before the step, so the level cannot pass MaxIndexLevels and index beyond the
    // per-level arrays. A damaged index whose pages link in a circle ends here with an error
    // instead of descending forever.
    if (FState->FCurIndexLevel >= MaxIndexLevels)
        RaiseCursorError(OSPRAX_INDEXCORRUPT);
    ++FState->FCurIndexLevel;
}

// Stops at level 1, the root, so an extra call at the top is harmless.
void TOSPRAXCursor::DecIndexLevel()
{
    if (FState->FCurIndexLevel > 1)
        --FState->FCurIndexLevel;
}

// Levels run from 1 to MaxIndexLevels; anything else is refused, because the value directly
// selects the slot for key counters and parent pages.
void TOSPRAXCursor::SetCurIndexLevel(uint8_t AValue)
{
    if (AValue < 1 || AValue > MaxIndexLevels)
        RaiseCursorError(OSPRAX_INDEXCORRUPT);
    FState->FCurIndexLevel = AValue;
}

} // namespace osprax
