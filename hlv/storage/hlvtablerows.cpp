// The open table's rows: navigators and key buffers, row locks and the check of cached rows, row changes with their
// index keys and key enforcement, index builds and the row access of the query manager.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/modules/hlvmoduleusers.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/storage/hlvpublishlog.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablefile.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

bool ExclusivelyLocked(THLVBaseTable* ATable) { return LockStateIncluded(ATable->LockState(), lsExclusiveLocked); }

// The session's own text of a constraint kind, as the 1004 message names it.
String ConstraintTypeName(int32_t AIndexType)
{
    return AIndexType == HLV_INDEX_PRIMARY_KEY ? String(u"primary key constraint") : String(u"unique constraint");
}

} // namespace

// ---- Navigators and key buffers -------------------------------------------------------------------------------------

THLVIndexKeyValues* THLVTableManager::CreateKeyValuesFor(int32_t AIndexNumber)
{
    THLVIndex* index = FTable->Indexes().GetIndex(AIndexNumber);
    const int32_t characterSet = EngineManager()->Settings().CharacterSet();
    if (index->IndexType() == HLV_INDEX_TEXT)
        return new THLVContainedIndexKeyValues(characterSet, index);
    auto* result = new THLVIndexKeyValues(characterSet, index);
    result->SetCapacity(index->IndexColumns().Count());
    return result;
}

void THLVTableManager::CreateNavigators()
{
    if (FRowsetNavigator != nullptr)
        return;
    if (FRowsetManager == nullptr)
        RaiseMetadataError(u"The table's files are not open");
    FRowsetNavigator = std::make_unique<THLVRowsetNavigator>(FRowsetManager.get());
    FIndexNavigators.clear();
    FKeyValues.clear();
    for (int32_t i = 0; i < FTable->Indexes().Count(); ++i) {
        FIndexNavigators.push_back(std::make_unique<THLVIndexNavigator>(FIndexManager.get(), i));
        FKeyValues.emplace_back(CreateKeyValuesFor(i));
    }
    FRowLocks = std::make_unique<THLVRowLocks>();
    FTransactionRowLocks = std::make_unique<THLVRowLocks>();
    FTransactionRowLocksUsed = false;
    FInsertedRows = std::make_unique<THLVSparseBitmap>(true, false, 0);
}

void THLVTableManager::FreeNavigators()
{
    FSpareDefinition.reset();
    FSpareKeys.clear();
    FSpareNavigators.clear();
    FKeyValues.clear();
    FIndexNavigators.clear();
    FRowsetNavigator.reset();
}

void THLVTableManager::RemovePendingRow(THLVPendingRowOwner* AOwner)
{
    const auto found = std::find(FPendingRows.begin(), FPendingRows.end(), AOwner);
    if (found != FPendingRows.end())
        FPendingRows.erase(found);
}

void THLVTableManager::PlaceEveryPendingRow()
{
    // Each owner is taken off the list before its row is read: a failure leaves the others noted.
    while (!FPendingRows.empty()) {
        THLVPendingRowOwner* owner = FPendingRows.back();
        FPendingRows.pop_back();
        owner->PlacePendingRow();
    }
}

void THLVTableManager::KeepSpareNavigator(std::unique_ptr<THLVNavigator> ANavigator)
{
    constexpr size_t MaxSpareNavigators = 8;
    if (ANavigator != nullptr && FSpareNavigators.size() < MaxSpareNavigators)
        FSpareNavigators.push_back(std::move(ANavigator));
}

std::unique_ptr<THLVNavigator> THLVTableManager::TakeSpareNavigator(const std::function<bool(THLVNavigator&)>& AFits)
{
    for (size_t i = FSpareNavigators.size(); i-- > 0;)
        if (AFits(*FSpareNavigators[i])) {
            std::unique_ptr<THLVNavigator> navigator = std::move(FSpareNavigators[i]);
            FSpareNavigators.erase(FSpareNavigators.begin() + static_cast<std::ptrdiff_t>(i));
            return navigator;
        }
    return nullptr;
}

void THLVTableManager::KeepSpareDefinition(std::unique_ptr<THLVCursorDefinition> ADefinition)
{
    if (ADefinition == nullptr || ADefinition->Columns == nullptr || ADefinition->BookmarkColumns == nullptr ||
        ADefinition->Indexes == nullptr || ADefinition->Columns->GetComputedColumns().Count() > 0)
        return;
    FSpareDefinition = std::move(ADefinition);
    FSpareDefinitionCheckSum = FTable->CheckSum();
}

std::unique_ptr<THLVCursorDefinition> THLVTableManager::TakeSpareDefinition(int32_t ACharacterSet)
{
    if (FSpareDefinition == nullptr)
        return nullptr;
    std::unique_ptr<THLVCursorDefinition> definition = std::move(FSpareDefinition);
    if (definition->CharacterSet != ACharacterSet || FSpareDefinitionCheckSum != FTable->CheckSum())
        return nullptr;
    THLVColumns& columns = FTable->Columns();
    THLVIndexes& indexes = FTable->Indexes();
    if (definition->Columns->Count() != columns.Count() || definition->Indexes->Count() != indexes.Count())
        return nullptr;
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* kept = definition->Columns->GetColumn(i);
        THLVColumn* column = columns.GetColumn(i);
        if (kept->DataType() != column->DataType() || kept->GetName() != column->GetName())
            return nullptr;
    }
    for (int32_t i = 0; i < indexes.Count(); ++i)
        if (definition->Indexes->GetIndex(i)->GetName() != indexes.GetIndex(i)->GetName())
            return nullptr;
    return definition;
}

void THLVTableManager::KeepSpareKey(std::unique_ptr<THLVContainedIndexKeyValues> AKey)
{
    constexpr size_t MaxSpareKeys = 8;
    if (AKey != nullptr && FSpareKeys.size() < MaxSpareKeys)
        FSpareKeys.push_back(std::move(AKey));
}

std::unique_ptr<THLVContainedIndexKeyValues> THLVTableManager::TakeSpareKey(THLVIndex* AIndex, int32_t ACharacterSet)
{
    for (size_t i = FSpareKeys.size(); i-- > 0;)
        if (FSpareKeys[i]->OwnerIndex() == AIndex && FSpareKeys[i]->CharacterSet() == ACharacterSet) {
            std::unique_ptr<THLVContainedIndexKeyValues> key = std::move(FSpareKeys[i]);
            FSpareKeys.erase(FSpareKeys.begin() + static_cast<std::ptrdiff_t>(i));
            key->Reset();
            return key;
        }
    return nullptr;
}

namespace {

// (Apart from IndexNavigator, which a row change calls several times a row: the check alone stays there.)
[[noreturn]] [[gnu::noinline]] void RaiseIndexNotOpen(THLVBaseTable* ATable, int32_t AIndexNumber)
{
    RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
               {ATable->GetTypeName(), ATable->GetName(), u"The index " + IntegerToStr(AIndexNumber) + u" is not open"});
}

} // namespace

THLVIndexNavigator* THLVTableManager::IndexNavigator(int32_t AIndexNumber) const
{
    const auto at = static_cast<size_t>(AIndexNumber);
    if (at >= FIndexNavigators.size() || FIndexNavigators[at] == nullptr) [[unlikely]]
        RaiseIndexNotOpen(FTable, AIndexNumber);
    return FIndexNavigators[at].get();
}

THLVIndexKeyValues& THLVTableManager::KeyValues(int32_t AIndexNumber) const
{
    IndexNavigator(AIndexNumber);
    return *FKeyValues[static_cast<size_t>(AIndexNumber)];
}

// ---- Row locks ------------------------------------------------------------------------------------------------------

void THLVTableManager::RaiseRowError(int32_t ACode, const char16_t* ATemplate)
{
    RaiseError(ACode, ATemplate, {FTable->GetTypeName(), FTable->GetName()});
}

bool THLVTableManager::RowLocksNeeded() const { return !FPrivateRows && !ExclusivelyLocked(FTable); }

bool THLVTableManager::LockRowInternal(THLVBaseObject* ALockOwner, int32_t ARowNumber, bool AKeepTrans)
{
    if (!RowLocksNeeded())
        return true;
    CreateNavigators();
    THLVRowLock* lock = nullptr;
    if (FTable->InObjectState(osInTransaction) && FTransactionRowLocks->Find(ARowNumber, lock)) {
        // The file lock kept for the transaction is taken over.
        FTransactionRowLocks->Delete(ARowNumber);
        lock->SetOwner(ALockOwner);
        if (AKeepTrans)
            lock->SetKeepTransaction(true);
        FRowLocks->AddRowLock(ARowNumber, lock);
        return true;
    }
    // A row this transaction inserted is kept like the locks above once its owner holds the row file's lock.
    const bool inserted = FTable->InObjectState(osInTransaction) && FInsertedRows->BitSet(ARowNumber);
    THLVSessionManager* session = SessionManager();
    int32_t sleeps = 0;
    while (!LockRowByte(ARowNumber)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(session->RowLockWait(), 0)));
        if (++sleeps > session->RowLockRetries())
            return false;
    }
    if (inserted)
        FInsertedRows->ClearBit(ARowNumber);
    FRowLocks->Add(ALockOwner, ARowNumber, AKeepTrans || inserted);
    return true;
}

bool THLVTableManager::UnlockRowInternal(int32_t ARowNumber)
{
    if (!RowLocksNeeded())
        return true;
    THLVRowLock* lock = nullptr;
    if (FRowLocks == nullptr || !FRowLocks->Find(ARowNumber, lock))
        return false;
    if (FTable->InObjectState(osInTransaction) && lock->KeepTransaction()) {
        // The file lock stays until the transaction ends.
        FRowLocks->Delete(ARowNumber);
        if (FTransactionRowLocks->Find(ARowNumber))
            delete lock;
        else {
            FTransactionRowLocksUsed = true;
            FTransactionRowLocks->AddRowLock(ARowNumber, lock);
        }
        return true;
    }
    const bool result = UnlockRowByte(ARowNumber);
    FRowLocks->Remove(ARowNumber);
    return result;
}

namespace {

// Row locks a transaction holds on one table before it locks the rows between them too. The kernel walks the row
// file's whole lock list on every lock taken, so the locks before this cost the square of their count (256: ~0.5 ms,
// where 2,048 took ~30 ms); from here on a transaction holds a stretch of the table for other writers.
constexpr int32_t RowLockEscalation = 256;

// Planned rows a lock past a span takes ahead in one call: a byte another holds among them costs one failed lock
// for each row up to it, so the run stays short.
constexpr size_t RowLockPlanAhead = 256;

} // namespace

void THLVTableManager::PlanRowLocks(const std::vector<int32_t>& ARows)
{
    FPlannedRowLocks.clear();
    if (ARows.size() < 2 || !FTable->InObjectState(osInTransaction) || !RowLocksNeeded())
        return;
    FPlannedRowLocks = ARows;
    std::sort(FPlannedRowLocks.begin(), FPlannedRowLocks.end());
}

bool THLVTableManager::LockPlannedRows(int32_t ARowNumber)
{
    if (FPlannedRowLocks.empty())
        return false;
    // Only a row that would join the span before it (a statement's rows come in file order mostly).
    auto next = FRowLockSpans.upper_bound(ARowNumber);
    if (next == FRowLockSpans.begin())
        return false;
    auto prior = std::prev(next);
    if (prior->second >= ARowNumber ||
        (next != FRowLockSpans.end() && ARowNumber - prior->second > next->first - ARowNumber))
        return false;
    // The planned rows that, locked one by one, would each join the span as it grows (nearer to it than to the
    // next span, the way CoverLockedRow chooses).
    const int32_t limit = next != FRowLockSpans.end() ? next->first - 1 : std::numeric_limits<int32_t>::max();
    auto planned = std::upper_bound(FPlannedRowLocks.begin(), FPlannedRowLocks.end(), ARowNumber);
    int32_t through = ARowNumber;
    for (size_t taken = 0; planned != FPlannedRowLocks.end() && *planned <= limit && taken < RowLockPlanAhead &&
                           (next == FRowLockSpans.end() || *planned - through <= next->first - *planned);
         ++planned, ++taken)
        through = *planned;
    if (through == ARowNumber || !FRowsetManager->LockRowSpan(prior->second + 1, through))
        return false;
    prior->second = through;
    if (next != FRowLockSpans.end() && next->first == through + 1) {
        prior->second = next->second;
        FRowLockSpans.erase(next);
    }
    return true;
}

bool THLVTableManager::RowByteCovered(int32_t ARowNumber) const
{
    auto span = FRowLockSpans.upper_bound(ARowNumber);
    return span != FRowLockSpans.begin() && std::prev(span)->second >= ARowNumber;
}

bool THLVTableManager::LockRowByte(int32_t ARowNumber)
{
    if (FRowLocksEscalated &&
        (RowByteCovered(ARowNumber) || LockPlannedRows(ARowNumber) || LockRowWithGap(ARowNumber)))
        return true;
    if (!FRowsetManager->LockRow(ARowNumber))
        return false;
    if (FRowLocksEscalated)
        CoverLockedRow(ARowNumber);
    else if (FTable->InObjectState(osInTransaction) && ++FTransactionFileLocks >= RowLockEscalation &&
             !FRowsetManager->FileManager()->ExclusiveFileAccess())
        EscalateRowLocks(ARowNumber);
    return true;
}

bool THLVTableManager::UnlockRowByte(int32_t ARowNumber)
{
    // A covered byte stays held until the transaction ends (giving one back would split the kernel's range).
    if (FRowLocksEscalated && RowByteCovered(ARowNumber))
        return true;
    if (FTransactionFileLocks > 0 && FTable->InObjectState(osInTransaction))
        --FTransactionFileLocks;
    return FRowsetManager->UnlockRow(ARowNumber);
}

void THLVTableManager::EscalateRowLocks(int32_t ANewRowNumber)
{
    // The rows whose bytes this manager holds: its row locks, those kept for the transaction and the new one.
    std::vector<int32_t> rows;
    int32_t row = 0;
    while (FRowLocks->FindNext(row))
        rows.push_back(row);
    row = 0;
    while (FTransactionRowLocks->FindNext(row))
        rows.push_back(row);
    rows.push_back(ANewRowNumber);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    FRowLockSpans.clear();
    int32_t first = rows.front();
    int32_t last = first;
    for (const int32_t next : rows) {
        if (next <= last + 1 || FRowsetManager->LockRowSpan(last + 1, next - 1)) {
            last = std::max(last, next);
            continue;
        }
        FRowLockSpans.emplace(first, last);
        first = last = next;
    }
    FRowLockSpans.emplace(first, last);
    FRowLocksEscalated = true;
}

bool THLVTableManager::LockRowWithGap(int32_t ARowNumber)
{
    // The span CoverLockedRow would join, locked with the row's own byte in one call: a row past a span (the rows of
    // a search come in file order) costs one lock instead of two, and the bytes held afterwards are the same. A row
    // next to a span has no gap (its own byte is the one call), and a failure (the row or a byte between held by
    // another) leaves the two steps to find out which.
    auto next = FRowLockSpans.upper_bound(ARowNumber);
    auto prior = next == FRowLockSpans.begin() ? FRowLockSpans.end() : std::prev(next);
    const bool hasPrior = prior != FRowLockSpans.end();
    const bool hasNext = next != FRowLockSpans.end();
    if ((!hasPrior && !hasNext) || (hasPrior && prior->second + 1 >= ARowNumber) ||
        (hasNext && next->first <= ARowNumber + 1))
        return false;
    if (hasPrior && (!hasNext || ARowNumber - prior->second <= next->first - ARowNumber)) {
        if (!FRowsetManager->LockRowSpan(prior->second + 1, ARowNumber))
            return false;
        prior->second = ARowNumber;
        return true;
    }
    if (!FRowsetManager->LockRowSpan(ARowNumber, next->first - 1))
        return false;
    const int32_t last = next->second;
    FRowLockSpans.erase(next);
    FRowLockSpans.emplace(ARowNumber, last);
    return true;
}

void THLVTableManager::CoverLockedRow(int32_t ARowNumber)
{
    // The row joins the nearer span by the bytes between (the farther when those are held by another).
    int32_t first = ARowNumber;
    int32_t last = ARowNumber;
    auto next = FRowLockSpans.upper_bound(ARowNumber);
    auto prior = next == FRowLockSpans.begin() ? FRowLockSpans.end() : std::prev(next);
    // (The row after a span's last one, as an append's rows come, extends it in place.)
    if (prior != FRowLockSpans.end() && prior->second + 1 == ARowNumber &&
        (next == FRowLockSpans.end() || next->first > ARowNumber + 1)) {
        prior->second = ARowNumber;
        return;
    }
    const auto joinPrior = [&] {
        if (prior == FRowLockSpans.end() ||
            (prior->second + 1 < ARowNumber && !FRowsetManager->LockRowSpan(prior->second + 1, ARowNumber - 1)))
            return false;
        first = prior->first;
        FRowLockSpans.erase(prior);
        prior = FRowLockSpans.end();
        return true;
    };
    const auto joinNext = [&] {
        if (next == FRowLockSpans.end() ||
            (ARowNumber + 1 < next->first && !FRowsetManager->LockRowSpan(ARowNumber + 1, next->first - 1)))
            return false;
        last = next->second;
        next = FRowLockSpans.erase(next);
        return true;
    };
    const bool priorNearer = prior != FRowLockSpans.end() &&
                             (next == FRowLockSpans.end() || ARowNumber - prior->second <= next->first - ARowNumber);
    if (priorNearer) {
        if (!joinPrior())
            joinNext();
    } else if (!joinNext()) {
        joinPrior();
    }
    // A neighbour that now touches the span is one with it.
    if (prior != FRowLockSpans.end() && prior->second + 1 == first) {
        first = prior->first;
        FRowLockSpans.erase(prior);
    }
    if (next != FRowLockSpans.end() && next->first == last + 1) {
        last = next->second;
        FRowLockSpans.erase(next);
    }
    FRowLockSpans.emplace(first, last);
}

bool THLVTableManager::ReleaseRowLockSpans()
{
    bool result = true;
    if (FRowsetManager->FileStream() != nullptr)
        for (const auto& [first, last] : FRowLockSpans) {
            // The rows still locked keep their own bytes past the transaction.
            int32_t from = first;
            int32_t kept = first - 1;
            while (FRowLocks->FindNext(kept) && kept <= last) {
                if (kept > from)
                    result = FRowsetManager->UnlockRowSpan(from, kept - 1) && result;
                from = kept + 1;
            }
            if (from <= last)
                result = FRowsetManager->UnlockRowSpan(from, last) && result;
        }
    FRowLockSpans.clear();
    FRowLocksEscalated = false;
    FTransactionFileLocks = 0;
    return result;
}

bool THLVTableManager::IsRowLocked(int32_t ARowNumber, bool AIncludeTransaction) const
{
    if (FRowLocks == nullptr)
        return false;
    return FRowLocks->Find(ARowNumber) ||
           (AIncludeTransaction && FTable->InObjectState(osInTransaction) &&
            (FTransactionRowLocks->Find(ARowNumber) || FInsertedRows->BitSet(ARowNumber)));
}

bool THLVTableManager::TransactionLockHeld() const
{
    // A temporary table's locks are free (nothing is locked), so its rows keep the row file's locks.
    return LockManager() != nullptr && FTable->InObjectState(osInTransaction) && !FTable->Temporary() &&
           !FTable->TemporaryForSession() && LockStateIncluded(FTable->LockState(), lsTransactionLocked);
}

void THLVTableManager::KeepInsertedRowLock(int32_t ARowNumber, bool AUnreachable)
{
    if (!RowLocksNeeded())
        return;
    CreateNavigators();
    // (The transaction's row locks are asked only while they may hold rows: a bulk insert passes here once a row.)
    if (FTransactionRowLocksUsed && FTransactionRowLocks->Find(ARowNumber))
        return;
    if (AUnreachable) {
        // (Setting a bit that is set already changes nothing: no test first, as a bulk insert passes here once a
        // row.)
        FInsertedRows->SetBit(ARowNumber);
        return;
    }
    if (FInsertedRows->BitSet(ARowNumber))
        return;
    if (LockRowInternal(this, ARowNumber, true))
        UnlockRowInternal(ARowNumber);
}

void THLVTableManager::Unlock(int32_t ARowNumber)
{
    if (!UnlockRowInternal(ARowNumber))
        RaiseRowError(HLV_ERROR_ROW_UNLOCK, HLV_MSG_ROW_UNLOCK);
}

void THLVTableManager::UnlockAll(THLVBaseObject* ALockOwner)
{
    // The rows inserted under the transaction lock hold nothing in the row file.
    if (ALockOwner == nullptr && FInsertedRows != nullptr && FTable->InObjectState(osInTransaction))
        FInsertedRows->ClearBits();
    if (!RowLocksNeeded() || FRowLocks == nullptr)
        return;
    bool result = true;
    std::vector<int32_t> rows;
    int32_t row = 0;
    THLVRowLock* lock = nullptr;
    if (FTable->InObjectState(osInTransaction)) {
        if (ALockOwner != nullptr)
            return;
        if (FRowLocksEscalated) {
            // Every row kept for the transaction lies in a span.
            result = ReleaseRowLockSpans();
            FTransactionRowLocks->RemoveAll();
        } else {
            FTransactionFileLocks = 0;
            while (FTransactionRowLocks->FindNext(row))
                rows.push_back(row);
            for (const int32_t number : rows) {
                result = FRowsetManager->FileStream() == nullptr || FRowsetManager->UnlockRow(number);
                FTransactionRowLocks->Remove(number);
                if (!result)
                    break;
            }
        }
        if (result)
            FTransactionRowLocksUsed = false;
    } else {
        // (Spans left by a transaction that ended without giving them back.)
        if (FRowLocksEscalated)
            result = ReleaseRowLockSpans();
        while (FRowLocks->FindNext(row, lock))
            if (ALockOwner == nullptr || lock->Owner() == ALockOwner)
                rows.push_back(row);
        for (const int32_t number : rows) {
            result = FRowsetManager->FileStream() == nullptr || FRowsetManager->UnlockRow(number);
            FRowLocks->Remove(number);
            if (!result)
                break;
        }
    }
    if (!result)
        RaiseRowError(HLV_ERROR_ROW_UNLOCK, HLV_MSG_ROW_UNLOCK);
}

int32_t THLVTableManager::CheckRow(int32_t ARowNumber, int32_t ARowVersion, int32_t ARowUpdateCounter, int32_t ARowID,
                                   bool ASkipRowModifiedCheck, bool AForceRowModifiedCheck)
{
    CreateNavigators();
    CheckForChanges(false);
    if (ARowNumber < 1 || ARowNumber > FRowsetManager->LastNumber())
        return 1;
    bool changes = false;
    if (!FRowsetNavigator->GotoNumber(ARowNumber, 0, changes) &&
        !(changes && FRowsetNavigator->GotoNumber(ARowNumber, 0, changes)))
        return 1;
    THLVRowsetRow* row = FRowsetNavigator->Row();
    if (row == nullptr)
        return 1;
    if (FRowsetNavigator->RowValues().Items(0)->AsInteger() != ARowID)
        return 5;
    if (row->Status() == HLV_ROW_DELETED || row->Version() != ARowVersion)
        return 1;
    if (!ASkipRowModifiedCheck && (AForceRowModifiedCheck || SessionManager()->DetectRowChanges()) &&
        row->UpdateCounter() != ARowUpdateCounter)
        return 3;
    return 0;
}

void THLVTableManager::Refresh(int32_t ARowNumber, int32_t ARowVersion, int32_t ARowUpdateCounter, int32_t ARowID,
                               bool ASkipRowModifiedCheck, bool AForceRowModifiedCheck)
{
    switch (CheckRow(ARowNumber, ARowVersion, ARowUpdateCounter, ARowID, ASkipRowModifiedCheck, AForceRowModifiedCheck)) {
    case 1:
        RaiseRowError(HLV_ERROR_ROW_DELETED, HLV_MSG_ROW_DELETED);
    case 3:
        RaiseRowError(HLV_ERROR_ROW_MODIFIED, HLV_MSG_ROW_MODIFIED);
    case 5:
        RaiseRowError(HLV_ERROR_ROW_CORRUPTED, HLV_MSG_ROW_CORRUPTED);
    default:
        break;
    }
}

bool THLVTableManager::LockAndRefresh(THLVBaseObject* ARowOwner, int32_t ARowNumber, int32_t ARowVersion,
                                      int32_t ARowUpdateCounter, int32_t ARowID, bool ASkipRowModifiedCheck,
                                      bool AForceRowModifiedCheck, bool AKeepTransactionLock)
{
    CreateNavigators();
    THLVRowLock* lock = nullptr;
    if (FRowLocks->Find(ARowNumber, lock)) {
        if (lock->Owner() != ARowOwner)
            RaiseRowError(HLV_ERROR_ROW_LOCK, HLV_MSG_ROW_LOCK);
        return false;
    }
    if (!LockRowInternal(ARowOwner, ARowNumber, AKeepTransactionLock))
        RaiseRowError(HLV_ERROR_ROW_LOCK, HLV_MSG_ROW_LOCK);
    int32_t check = 0;
    try {
        check = CheckRow(ARowNumber, ARowVersion, ARowUpdateCounter, ARowID, ASkipRowModifiedCheck,
                         AForceRowModifiedCheck);
    } catch (...) {
        UnlockRowInternal(ARowNumber);
        throw;
    }
    if (check != 0) {
        UnlockRowInternal(ARowNumber);
        Refresh(ARowNumber, ARowVersion, ARowUpdateCounter, ARowID, ASkipRowModifiedCheck, AForceRowModifiedCheck);
    }
    return true;
}

void THLVTableManager::CheckLockVisibility(int32_t ALockedRowNumber, int32_t ARowNumber)
{
    if (ALockedRowNumber == ARowNumber)
        return;
    UnlockRowInternal(ALockedRowNumber);
    RaiseRowError(HLV_ERROR_ROW_NOT_VISIBLE, HLV_MSG_ROW_NOT_VISIBLE);
}

// ---- Keys -------------------------------------------------------------------------------------------------------------

namespace {

void SetKeyRowID(THLVIndexKeyValues& AKey, THLVIndex& AIndex, THLVRowValues& ARowValues, bool AWithRowID)
{
    const int32_t type = AIndex.IndexType();
    const bool rowID = AWithRowID && (type == HLV_INDEX_PLAIN || type == HLV_INDEX_FOREIGN_KEY || type == HLV_INDEX_UNIQUE);
    AKey.SetRowID(rowID ? ARowValues.Items(0)->AsInteger() : 0);
}

uint64_t IndexBit(int32_t AIndexNumber) { return AIndexNumber >= 0 && AIndexNumber < 64 ? uint64_t{1} << AIndexNumber : 0; }

// Whether any and whether every value of a key is NULL, in one pass (a key without values counts as all NULL and
// none NULL, as AllKeyValuesNull and AnyKeyValueNull answer for it).
struct TKeyNulls {
    bool Any = false;
    bool All = true;
};

TKeyNulls KeyNulls(THLVIndexKeyValues& AKey)
{
    TKeyNulls result;
    for (int32_t i = 0; i < AKey.Count(); ++i) {
        if (AKey.Items(i)->Null())
            result.Any = true;
        else
            result.All = false;
    }
    return result;
}

} // namespace

void THLVTableManager::BuildKey(THLVRowValues& ARowValues, int32_t AIndexNumber, bool AWithRowID)
{
    THLVIndexKeyValues& key = KeyValues(AIndexNumber);
    THLVIndex* index = FTable->Indexes().GetIndex(AIndexNumber);
    FKeysBuilt &= ~IndexBit(AIndexNumber);
    // The buffer refers to the row's values: emptied, never cleared (that would set the row's values NULL). A
    // buffer that already refers to these values (the same row values build it every row) is left as it is.
    THLVIndexColumns& columns = index->IndexColumns();
    const int32_t count = columns.Count();
    bool same = key.Count() == count;
    for (int32_t i = 0; same && i < count; ++i)
        same = key.Items(i) == ARowValues.Items(columns.GetIndexColumn(i)->SourceColumn()->Position());
    if (!same) {
        key.DeleteAll();
        for (int32_t i = 0; i < count; ++i)
            key.Add(ARowValues.Items(columns.GetIndexColumn(i)->SourceColumn()->Position()));
    }
    SetKeyRowID(key, *index, ARowValues, AWithRowID);
}

bool THLVTableManager::AllKeyValuesNull(int32_t AIndexNumber) const
{
    THLVIndexKeyValues& key = KeyValues(AIndexNumber);
    for (int32_t i = 0; i < key.Count(); ++i)
        if (!key.Items(i)->Null())
            return false;
    return true;
}

bool THLVTableManager::AnyKeyValueNull(int32_t AIndexNumber) const
{
    THLVIndexKeyValues& key = KeyValues(AIndexNumber);
    for (int32_t i = 0; i < key.Count(); ++i)
        if (key.Items(i)->Null())
            return true;
    return false;
}

bool THLVTableManager::KeyChanged(THLVRowValues& ARowValues, int32_t AIndexNumber)
{
    THLVIndex* index = FTable->Indexes().GetIndex(AIndexNumber);
    THLVRowValues& stored = FRowsetNavigator->RowValues();
    for (int32_t i = 0; i < index->IndexColumns().Count(); ++i) {
        THLVIndexColumn* column = index->IndexColumns().GetIndexColumn(i);
        const int32_t position = column->SourceColumn()->Position();
        THLVRowValue* value = ARowValues.RowValue(position);
        if (value->Modified() && value->Compare(*stored.Items(position), 0, false, column->Collation()) != 0)
            return true;
    }
    return false;
}

bool THLVTableManager::KeyExists(THLVKeyValues& AKeyValues, int32_t AIndexNumber, int32_t AExcludeRowNumber,
                                 bool* AAfterLastEntry, bool AKeepLeaf)
{
    THLVIndexNavigator* navigator = IndexNavigator(AIndexNumber);
    // Ascending keys: beyond the last entry, known without a search.
    const bool afterLast = navigator->AfterLastEntry(AKeyValues, AKeepLeaf);
    if (AAfterLastEntry != nullptr)
        *AAfterLastEntry = afterLast;
    if (afterLast)
        return false;
    bool changes = false;
    int32_t found = navigator->Search(AKeyValues, 0, false, changes);
    if (changes)
        found = navigator->Search(AKeyValues, 0, false, changes);
    if (found != 0)
        return false;
    if (AExcludeRowNumber == 0 || navigator->GetRowNumber() != AExcludeRowNumber)
        return true;
    if (!navigator->Next(changes) || navigator->EoF())
        return false;
    return static_cast<THLVValues&>(navigator->Key()).Compare(AKeyValues, 0, false) == 0;
}

void THLVTableManager::InsertKey(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber,
                                 bool AAfterLastEntry, bool AKeyBuilt)
{
    // A key that its check found after the last entry as a number (only primary and unique keys are checked so,
    // never a text index) goes in as that number, without the key values.
    if (AAfterLastEntry) {
        const auto at = static_cast<size_t>(AIndexNumber);
        if (at < FIndexNavigators.size() && FIndexNavigators[at] != nullptr &&
            FIndexNavigators[at]->AppendKeptInteger(ARowNumber)) {
            // (The append used the kept number and kept no leaf: nothing is left to give back.)
            FKeysAfterLastEntry &= ~IndexBit(AIndexNumber);
            return;
        }
    }
    // (Apart, so that the number's short way needs no larger frame.)
    const auto insertValues = [&]() __attribute__((noinline)) {
        THLVIndex* index = FTable->Indexes().GetIndex(AIndexNumber);
        if (index->IndexType() == HLV_INDEX_TEXT) {
            InsertTextKeys(ARowValues, ARowNumber, AIndexNumber);
            return;
        }
        THLVIndexNavigator* navigator = IndexNavigator(AIndexNumber);
        THLVIndexKeyValues& key = *FKeyValues[static_cast<size_t>(AIndexNumber)];
        if (AKeyBuilt)
            SetKeyRowID(key, *index, ARowValues, true);
        else
            BuildKey(ARowValues, AIndexNumber, true);
        navigator->Insert(key, ARowNumber, AAfterLastEntry);
    };
    insertValues();
}

void THLVTableManager::NoteKeyAfterLastEntry(int32_t AIndexNumber) { FKeysAfterLastEntry |= IndexBit(AIndexNumber); }

void THLVTableManager::NoteInsertKeyChecked(int32_t AIndexNumber, bool AAfterLastEntry)
{
    FKeysBuilt |= IndexBit(AIndexNumber);
    if (AAfterLastEntry)
        NoteKeyAfterLastEntry(AIndexNumber);
}

void THLVTableManager::ReleaseKeptLeaves() noexcept
{
    for (uint64_t kept = FKeysAfterLastEntry; kept != 0; kept &= kept - 1) {
        const auto n = static_cast<size_t>(std::countr_zero(kept));
        if (n < FIndexNavigators.size() && FIndexNavigators[n] != nullptr)
            FIndexNavigators[n]->ReleaseKeptLeaf();
    }
    FKeysAfterLastEntry = 0;
}

void THLVTableManager::DeleteKey(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber)
{
    if (IsTextIndexNumber(AIndexNumber)) {
        DeleteTextKeys(ARowValues, ARowNumber, AIndexNumber);
        return;
    }
    BuildKey(ARowValues, AIndexNumber, true);
    IndexNavigator(AIndexNumber)->Delete(KeyValues(AIndexNumber), ARowNumber);
}

bool THLVTableManager::IsTextIndexNumber(int32_t AIndexNumber) const
{
    return FTable->Indexes().GetIndex(AIndexNumber)->IndexType() == HLV_INDEX_TEXT;
}

std::unique_ptr<THLVWordList> THLVTableManager::BuildWordList(THLVRowValues& ARowValues, int32_t AIndexNumber)
{
    THLVIndex* index = FTable->Indexes().GetIndex(AIndexNumber);
    THLVIndexColumn* first = index->IndexColumns().GetIndexColumn(0);
    auto result = std::make_unique<THLVWordList>(first->Collation());
    THLVValue* value = ARowValues.Items(first->SourceColumn()->Position());
    if (value->Null())
        return result;
    String text = value->AsString();
    const auto length = static_cast<size_t>(std::max(index->TextWordLength(), 1));
    const auto add = [&](String AWord) {
        if (AWord.size() > length)
            AWord.resize(length);
        result->Add(AWord);
    };
    // The row's filter type (a column of the row) picks the text filter; a word generator with a module gives the
    // words, else the built-in scanner splits the text.
    String filterType;
    if (THLVColumn* typeColumn = index->TextFilterTypeColumnID() != 0 ? index->TextFilterTypeColumn() : nullptr)
        if (THLVValue* type = ARowValues.Items(typeColumn->Position()); !type->Null())
            filterType = type->AsString();
    if (GenerateTextIndexWords(*index, text, filterType, false, add))
        return result;
    int32_t position = 1;
    for (;;) {
        String word;
        ExtractNextWord(first->Collation(), text, position, word, false);
        if (word.empty())
            break;
        add(word);
    }
    return result;
}

void THLVTableManager::ForEachTextKey(const THLVWordList& AWords, int32_t ARowID, int32_t AIndexNumber,
                                      const std::function<void(THLVIndexKeyValues&)>& AAction)
{
    THLVIndexKeyValues& key = KeyValues(AIndexNumber);
    FKeysBuilt &= ~IndexBit(AIndexNumber);
    for (int32_t i = 0; i < AWords.NumWords(); ++i) {
        key.Items(0)->SetAsString(AWords.Words(i).Value());
        key.SetRowID(ARowID);
        AAction(key);
    }
}

void THLVTableManager::InsertTextKeys(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber)
{
    std::unique_ptr<THLVWordList> words = BuildWordList(ARowValues, AIndexNumber);
    ForEachTextKey(*words, ARowValues.Items(0)->AsInteger(), AIndexNumber,
                   [&](THLVIndexKeyValues& AKey) { IndexNavigator(AIndexNumber)->Insert(AKey, ARowNumber); });
}

void THLVTableManager::DeleteTextKeys(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber)
{
    std::unique_ptr<THLVWordList> words = BuildWordList(ARowValues, AIndexNumber);
    ForEachTextKey(*words, ARowValues.Items(0)->AsInteger(), AIndexNumber,
                   [&](THLVIndexKeyValues& AKey) { IndexNavigator(AIndexNumber)->Delete(AKey, ARowNumber); });
}

void THLVTableManager::UpdateTextKeys(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber)
{
    THLVIndex* index = FTable->Indexes().GetIndex(AIndexNumber);
    const int32_t position = index->IndexColumns().GetIndexColumn(0)->SourceColumn()->Position();
    if (!ARowValues.RowValue(position)->Modified())
        return;
    THLVRowValues& stored = FRowsetNavigator->RowValues();
    std::unique_ptr<THLVWordList> oldWords = BuildWordList(stored, AIndexNumber);
    std::unique_ptr<THLVWordList> newWords = BuildWordList(ARowValues, AIndexNumber);
    ForEachTextKey(*oldWords->Difference(*newWords), stored.Items(0)->AsInteger(), AIndexNumber,
                   [&](THLVIndexKeyValues& AKey) { IndexNavigator(AIndexNumber)->Delete(AKey, ARowNumber); });
    ForEachTextKey(*newWords->Difference(*oldWords), ARowValues.Items(0)->AsInteger(), AIndexNumber,
                   [&](THLVIndexKeyValues& AKey) { IndexNavigator(AIndexNumber)->Insert(AKey, ARowNumber); });
}

void THLVTableManager::UpdateKey(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber)
{
    if (IsTextIndexNumber(AIndexNumber)) {
        UpdateTextKeys(ARowValues, ARowNumber, AIndexNumber);
        return;
    }
    if (!KeyChanged(ARowValues, AIndexNumber))
        return;
    DeleteKey(FRowsetNavigator->RowValues(), FRowsetNavigator->GetRowNumber(), AIndexNumber);
    InsertKey(ARowValues, ARowNumber, AIndexNumber);
}

bool THLVTableManager::ColumnValueAssigned(THLVColumn* AColumn) const
{
    // A table being rebuilt by an alteration keeps the values its rows have, except in columns it adds.
    return !FTable->Maintenance() ||
           ((FTable->AlterState() & AlterStateBit(asRebuildRows)) != 0 && AColumn->OldPosition() == -1);
}

void THLVTableManager::AssignIdentity(THLVRowValues& ARowValues)
{
    if (FTable->Cached() && FTable->LoadingCache())
        return;
    THLVColumns& columns = FTable->Columns();
    // (The row layout lists the identity columns, as the row file's last values do: a table without one skips
    // the walk that every inserted row would make.)
    if (columns.OwnsObjects() && !columns.GetHasIdentityColumns())
        return;
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (!column->Identity() || !ColumnValueAssigned(column))
            continue;
        THLVValue* value = ARowValues.Items(column->Position());
        if (!column->DefaultIdentity() || value->Null())
            value->SetAsInteger(FRowsetManager->GetLastValue(column->Position()));
    }
}

void THLVTableManager::ComputeGenerated(THLVRowValues& ARowValues, bool AAll)
{
    if (!FTable->GeneratedEnabled())
        return;
    THLVColumns& columns = FTable->Columns();
    // (The row layout lists the generated columns: a table without one skips the walk.)
    if (columns.OwnsObjects() && columns.GetGeneratedColumns().Count() == 0)
        return;
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (!column->Generated() || !ColumnValueAssigned(column))
            continue;
        THLVRowValue* value = ARowValues.RowValue(column->Position());
        if (AAll || column->ReferencesFunctions() || value->Modified())
            EvaluateColumnExpression(ARowValues, column->GetGenerateTokens(), value);
    }
}

void THLVTableManager::NoteInsertFill()
{
    // (Noted before the definitions are read: a change meanwhile makes the next question work it out again.)
    FInsertFillStamp = HLVDefinitionStamp();
    // The same column lists that AssignIdentity, ComputeGenerated and AssignDefaultValues ask first: with none of
    // those columns each of them returns at once, whatever the table's state.
    THLVColumns& columns = FTable->Columns();
    FInsertFills = !columns.OwnsObjects() || columns.GetHasIdentityColumns() ||
                   columns.GetGeneratedColumns().Count() > 0 || columns.GetHasDefaultColumns();
}

void THLVTableManager::AssignDefaultValues(THLVRowValues& ARowValues)
{
    if (FTable->Cached() || !FTable->DefaultsEnabled())
        return;
    THLVColumns& columns = FTable->Columns();
    // (The row layout lists the columns with a default: a table without one skips the walk.)
    if (columns.OwnsObjects() && !columns.GetHasDefaultColumns())
        return;
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (!column->Defaulted() || column->DefaultExpr() == nullptr || !ColumnValueAssigned(column))
            continue;
        THLVValue* value = ARowValues.Items(column->Position());
        if (value->Null())
            EvaluateColumnExpression(ARowValues, column->DefaultExpr()->Tokens(), value);
    }
}

// ---- Constraints ------------------------------------------------------------------------------------------------------

void THLVTableManager::RaiseNullColumnError(THLVColumn* AColumn)
{
    if (!AColumn->ErrorMessage().empty())
        throw EHLVException(AColumn->ErrorCode(), AColumn->ErrorMessage());
    RaiseError(HLV_ERROR_CONSTRAINT, HLV_MSG_NOT_NULL,
               {AColumn->GetTypeName(), AColumn->GetName(), FTable->GetTypeName(), FTable->GetName()});
}

void THLVTableManager::RaiseConstraintViolation(const String& AConstraintTypeName, const String& AConstraintName,
                                                const String& ADetail)
{
    RaiseError(HLV_ERROR_CONSTRAINT, HLV_MSG_CONSTRAINT,
               {AConstraintTypeName, AConstraintName, FTable->GetTypeName(), FTable->GetName(), ADetail});
}

void THLVTableManager::RaiseConstraintViolation(THLVConstraint* AConstraint, const String& ADetail)
{
    if (!AConstraint->ErrorMessage().empty())
        throw EHLVException(AConstraint->ErrorCode(), AConstraint->ErrorMessage());
    RaiseError(HLV_ERROR_CONSTRAINT, HLV_MSG_CONSTRAINT,
               {AConstraint->ConstraintTypeName(), AConstraint->GetName(), FTable->GetTypeName(), FTable->GetName(),
                ADetail});
}

void THLVTableManager::RaiseConstraintLockError(THLVConstraint* AConstraint, const String& ADetail)
{
    RaiseError(HLV_ERROR_ROW_LOCK, HLV_MSG_CONSTRAINT,
               {AConstraint->ConstraintTypeName(), AConstraint->GetName(), FTable->GetTypeName(), FTable->GetName(),
                ADetail});
}

void THLVTableManager::RaiseConstraintUnlockError(THLVConstraint* AConstraint, const String& ADetail)
{
    RaiseError(HLV_ERROR_ROW_UNLOCK, HLV_MSG_CONSTRAINT,
               {AConstraint->ConstraintTypeName(), AConstraint->GetName(), FTable->GetTypeName(), FTable->GetName(),
                ADetail});
}

void THLVTableManager::RaiseTableNotOpenError(THLVBaseTable* ATable)
{
    RaiseError(HLV_ERROR_NOT_OPEN, HLV_MSG_NOT_OPEN, {ATable->GetTypeName(), ATable->GetName(), u"CHECK CONSTRAINT"});
}

THLVTableManager* THLVTableManager::GetTableManager(THLVBaseTable* ATable)
{
    if (ATable == FTable)
        return this;
    return OnGetTableManager ? OnGetTableManager(ATable) : nullptr;
}

THLVTableManager* THLVTableManager::RequireTableManager(THLVBaseTable* ATable)
{
    THLVTableManager* manager = GetTableManager(ATable);
    if (manager == nullptr || manager->GetRowsetManager() == nullptr)
        RaiseTableNotOpenError(ATable);
    manager->CreateNavigators();
    return manager;
}

int32_t THLVTableManager::IndexNumberOf(THLVIndex* AIndex)
{
    const int32_t number = AIndex != nullptr ? FTable->Indexes().IndexOf(AIndex) : -1;
    if (number < 0)
        RaiseMetadataError(u"A constraint's enforcing index is not among the table's indexes");
    return number;
}

void THLVTableManager::EvaluateCheckExpression(THLVRowValues& ARowValues, THLVConstraint* AConstraint,
                                               THLVValue& AResult)
{
    if (AConstraint->CheckExpr() != nullptr && AConstraint->CheckExpr()->Tokens() != nullptr)
        EvaluateColumnExpression(ARowValues, AConstraint->CheckExpr()->Tokens(), &AResult);
}

bool THLVTableManager::LockConstraintRow(int32_t AIndexNumber)
{
    if (LockStateIncluded(FTable->LockState(), lsExclusiveLocked) ||
        LockStateIncluded(FTable->LockState(), lsTransactionLocked))
        return true;
    const int32_t row = IndexNavigator(AIndexNumber)->GetRowNumber();
    if (IsRowLocked(row, true))
        return true;
    if (!LockRowInternal(this, row, true))
        return false;
    FConstraintRowLocks.push_back(row);
    return true;
}

bool THLVTableManager::UnlockConstraintRows()
{
    if (ExclusivelyLocked(FTable)) {
        FConstraintRowLocks.clear();
        return true;
    }
    bool result = true;
    for (int32_t row : FConstraintRowLocks)
        if (!UnlockRowInternal(row))
            result = false;
    FConstraintRowLocks.clear();
    return result;
}

void THLVTableManager::ReleaseConstraintLocks()
{
    // Only the managers that this row change's foreign-key checks locked rows in are visited: nothing is looked up
    // in the catalog after the change has been written. (Most row changes lock none.)
    if (FConstraintLockTargets.empty())
        return;
    std::vector<std::pair<THLVTableManager*, THLVConstraint*>> targets;
    targets.swap(FConstraintLockTargets);
    for (const auto& [manager, constraint] : targets)
        if (!manager->UnlockConstraintRows())
            RaiseConstraintUnlockError(constraint,
                                       FormatText(u"Cannot unlock a primary or unique key %s in the %s %s",
                                                  {String(u"row"), manager->Table()->GetTypeName(),
                                                   manager->Table()->GetName()}));
}

void THLVTableManager::NoteConstraintLock(THLVTableManager* AManager, THLVConstraint* AConstraint)
{
    for (const auto& entry : FConstraintLockTargets)
        if (entry.first == AManager)
            return;
    FConstraintLockTargets.emplace_back(AManager, AConstraint);
}

void THLVTableManager::BuildConstraintPlan()
{
    // The stamp is noted before the definition is read: a change while the plan is built leaves it out of date.
    THLVConstraintPlan plan;
    plan.Stamp = HLVDefinitionStamp();
    THLVColumns& columns = FTable->Columns();
    THLVConstraints& constraints = FTable->Constraints();
    THLVIndexes& indexes = FTable->Indexes();
    plan.ColumnCount = columns.Count();
    plan.ConstraintCount = constraints.Count();
    plan.IndexCount = indexes.Count();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (column->Required())
            plan.RequiredColumns.emplace_back(column->Position(), column);
    }
    // Indexes that enforce a constraint are checked through it (those of hidden constraints not at all).
    std::vector<bool> enforcing(static_cast<size_t>(indexes.Count()), false);
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        THLVConstraint* constraint = constraints.GetConstraint(i);
        THLVConstraintPlan::TCheck check;
        check.Constraint = constraint;
        check.Type = constraint->ConstraintType();
        if (check.Type != HLV_CONSTRAINT_CHECK && constraint->EnforcingIndexSet()) {
            check.Index = constraint->EnforcingIndex();
            check.IndexNumber = indexes.IndexOf(check.Index);
            if (check.IndexNumber >= 0)
                enforcing[static_cast<size_t>(check.IndexNumber)] = true;
        }
        if (!constraint->Hidden())
            plan.Constraints.push_back(check);
    }
    for (int32_t n = 0; n < indexes.Count(); ++n) {
        THLVIndex* index = indexes.GetIndex(n);
        const int32_t type = index->IndexType();
        if ((type == HLV_INDEX_PRIMARY_KEY || type == HLV_INDEX_UNIQUE) && !enforcing[static_cast<size_t>(n)])
            plan.Indexes.push_back({nullptr, index, n, type});
    }
    // A key whose columns are all required ones refers to values that the required-column check has found set.
    const auto keyNeverNull = [&](THLVIndex* AIndex) {
        try {
            THLVIndexColumns& keyColumns = AIndex->IndexColumns();
            if (keyColumns.Count() == 0)
                return false;
            for (int32_t i = 0; i < keyColumns.Count(); ++i) {
                THLVColumn* source = keyColumns.GetIndexColumn(i)->SourceColumn();
                if (std::none_of(plan.RequiredColumns.begin(), plan.RequiredColumns.end(),
                                 [&](const auto& ARequired) { return ARequired.second == source; }))
                    return false;
            }
            return true;
        } catch (...) {
            // A key column that cannot be resolved fails where the key is built, as it did before.
            return false;
        }
    };
    for (auto* checks : {&plan.Constraints, &plan.Indexes})
        for (THLVConstraintPlan::TCheck& check : *checks)
            if (check.Index != nullptr && check.IndexNumber >= 0)
                check.KeyNeverNull = keyNeverNull(check.Index);
    // An insert whose only key check is one key of one column asks that key's append lane before the required
    // columns (see CheckConstraints). (The key column is resolved here: under this plan the lane's own look-up of
    // it cannot fail before the required columns are checked.)
    if (plan.Constraints.size() + plan.Indexes.size() == 1) {
        const THLVConstraintPlan::TCheck& only = plan.Constraints.empty() ? plan.Indexes.front() : plan.Constraints.front();
        const bool uniqueKey = only.Constraint == nullptr || only.Type == HLV_CONSTRAINT_PRIMARY_KEY ||
                               only.Type == HLV_CONSTRAINT_UNIQUE;
        if (uniqueKey && only.Index != nullptr && only.IndexNumber >= 0 && only.IndexNumber < 64) {
            try {
                THLVIndexColumns& keyColumns = only.Index->IndexColumns();
                if (keyColumns.Count() == 1) {
                    plan.InsertKeyPosition = keyColumns.GetIndexColumn(0)->SourceColumn()->Position();
                    plan.InsertKey = only;
                }
            } catch (...) {
                // The general way reports the key column that cannot be resolved, after the required columns.
            }
        }
    }
    plan.Built = true;
    FConstraintPlan = std::move(plan);
}

namespace {

// The plan was built from the table's definition as it stands. (Inline: every row change asks.)
inline bool PlanCurrent(const THLVConstraintPlan& APlan, THLVBaseTable& ATable)
{
    return APlan.Built && APlan.Stamp == HLVDefinitionStamp() && APlan.ColumnCount == ATable.Columns().Count() &&
           APlan.ConstraintCount == ATable.Constraints().Count() && APlan.IndexCount == ATable.Indexes().Count();
}

} // namespace

const THLVConstraintPlan& THLVTableManager::ConstraintPlan()
{
    if (!PlanCurrent(FConstraintPlan, *FTable))
        BuildConstraintPlan();
    return FConstraintPlan;
}

void THLVTableManager::CheckUniqueKey(const THLVConstraintPlan::TCheck& ACheck, THLVRowValues& ARowValues,
                                      int32_t ARowNumber, int32_t AKind)
{
    const int32_t key = ACheck.IndexNumber;
    const bool primary = ACheck.Constraint != nullptr ? ACheck.Type == HLV_CONSTRAINT_PRIMARY_KEY
                                                      : ACheck.Type == HLV_INDEX_PRIMARY_KEY;
    const auto violation = [&](const String& ADetail) {
        if (ACheck.Constraint != nullptr)
            RaiseConstraintViolation(ACheck.Constraint, ADetail);
        RaiseConstraintViolation(ConstraintTypeName(ACheck.Type), ACheck.Index->GetName(), ADetail);
    };
    // (CheckConstraints has asked whether an insert's key is a present Integer after the last key.)
    BuildKey(ARowValues, key, false);
    THLVIndexKeyValues& keyValues = *FKeyValues[static_cast<size_t>(key)];
    const TKeyNulls nulls = ACheck.KeyNeverNull ? TKeyNulls{false, false} : KeyNulls(keyValues);
    if (primary && nulls.Any)
        violation(u"NULL values are not allowed in a primary key");
    if (!primary && nulls.All) {
        // A unique constraint's key buffer holds the row's key all the same (an index's is not noted).
        if (AKind == 0 && ACheck.Constraint != nullptr)
            NoteInsertKeyChecked(key, false);
        return;
    }
    bool afterLast = false;
    if (KeyExists(keyValues, key, AKind == 4 ? ARowNumber : 0, &afterLast, AKind == 0 && key < 64)) {
        BuildKey(ARowValues, key, false);
        violation(FormatText(u"Duplicate key %s found", {KeyValuesToText(KeyValues(key))}));
    }
    if (AKind == 0)
        NoteInsertKeyChecked(key, afterLast);
}

void THLVTableManager::CheckConstraints(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AKind,
                                        bool ADelayedOnly)
{
    // On a failure the rows that foreign-key checks locked are released first.
    const auto releasing = [&](const auto& AChecks) {
        try {
            AChecks();
        } catch (...) {
            try {
                ReleaseConstraintLocks();
            } catch (...) {
                // The violation is the error reported.
            }
            throw;
        }
    };
    // An insert's key that is a present Integer after the last key of its index, read from the row as a number (no
    // key values: the insert writes the number), is unique and not NULL.
    const auto afterLastEntry = [&](int32_t AIndexNumber) {
        const auto at = static_cast<size_t>(AIndexNumber);
        THLVIndexNavigator* navigator = at < FIndexNavigators.size() && FIndexNavigators[at] != nullptr
                                            ? FIndexNavigators[at].get()
                                            : IndexNavigator(AIndexNumber);
        if (!navigator->RowIntegerAfterLastEntry(ARowValues))
            return false;
        FKeysAfterLastEntry |= uint64_t{1} << AIndexNumber;
        return true;
    };
    // An insert whose only key check is one key of one column: a key found after the last entry is present, so its
    // column needs no required check, and nothing else is left but the other required columns. (Only the errors of
    // those can follow; a key not found so takes the general way, whose required columns come first and whose check
    // of that key no longer asks.)
    int32_t askedKey = -1;
    if (AKind == 0 && !ADelayedOnly) {
        bool done = false;
        releasing([&] {
            const THLVConstraintPlan& plan = PlanCurrent(FConstraintPlan, *FTable) ? FConstraintPlan : ConstraintPlan();
            const int32_t key = plan.InsertKey.IndexNumber;
            if (key < 0)
                return;
            if (!afterLastEntry(key)) {
                askedKey = key;
                return;
            }
            for (const auto& [position, column] : plan.RequiredColumns)
                if (position != plan.InsertKeyPosition && ARowValues.Items(position)->Null())
                    RaiseNullColumnError(column);
            done = true;
        });
        if (done)
            return;
    }
    // (Apart, so that the insert's short way above needs no larger frame.)
    const auto general = [&]() __attribute__((noinline)) {
        releasing([&] {
            const THLVConstraintPlan& plan = PlanCurrent(FConstraintPlan, *FTable) ? FConstraintPlan : ConstraintPlan();
            const auto keyAfterLastEntry = [&](int32_t AIndexNumber) {
                return AKind == 0 && AIndexNumber < 64 && AIndexNumber != askedKey && afterLastEntry(AIndexNumber);
            };
            for (const auto& [position, column] : plan.RequiredColumns)
                if (ARowValues.Items(position)->Null())
                    RaiseNullColumnError(column);
            for (const THLVConstraintPlan::TCheck& check : plan.Constraints) {
                // A new key of an insert or a verification: the uniqueness check alone (what CheckConstraint does
                // for these kinds, without its update and delete cases).
                if ((AKind == 0 || AKind == 4) && !ADelayedOnly && check.IndexNumber >= 0 &&
                    (check.Type == HLV_CONSTRAINT_PRIMARY_KEY || check.Type == HLV_CONSTRAINT_UNIQUE)) {
                    if (!keyAfterLastEntry(check.IndexNumber))
                        CheckUniqueKey(check, ARowValues, ARowNumber, AKind);
                } else
                    CheckConstraint(check.Constraint, ARowValues, ARowNumber, AKind, ADelayedOnly, check.IndexNumber);
            }
            if (ADelayedOnly || AKind == 2)
                return;
            for (const THLVConstraintPlan::TCheck& check : plan.Indexes) {
                if (AKind == 1 && !KeyChanged(ARowValues, check.IndexNumber))
                    continue;
                if (!keyAfterLastEntry(check.IndexNumber))
                    CheckUniqueKey(check, ARowValues, ARowNumber, AKind);
            }
        });
    };
    general();
}

void THLVTableManager::CheckConstraint(THLVConstraint* AConstraint, THLVRowValues& ARowValues, int32_t ARowNumber,
                                       int32_t AKind, bool ADelayedOnly, int32_t AIndexNumber)
{
    if (AConstraint->Hidden())
        return;
    const int32_t type = AConstraint->ConstraintType();
    if (type == HLV_CONSTRAINT_PRIMARY_KEY || type == HLV_CONSTRAINT_UNIQUE) {
        if (ADelayedOnly)
            return;
        const int32_t key = AIndexNumber >= 0 ? AIndexNumber : IndexNumberOf(AConstraint->EnforcingIndex());
        const bool changed = AKind == 1 && KeyChanged(ARowValues, key);
        // A present Integer after the last key of its index, read from the row as a number (no key values:
        // the insert writes the number), is unique and not NULL.
        if (AKind == 0 && key < 64 && IndexNavigator(key)->RowIntegerAfterLastEntry(ARowValues)) {
            NoteKeyAfterLastEntry(key);
        } else if (AKind == 0 || AKind == 4 || changed) {
            BuildKey(ARowValues, key, false);
            THLVIndexKeyValues& keyValues = *FKeyValues[static_cast<size_t>(key)];
            const TKeyNulls nulls = KeyNulls(keyValues);
            if (type == HLV_CONSTRAINT_PRIMARY_KEY && nulls.Any)
                RaiseConstraintViolation(AConstraint, u"NULL values are not allowed in a primary key");
            bool afterLast = false;
            if ((type == HLV_CONSTRAINT_PRIMARY_KEY || !nulls.All) &&
                KeyExists(keyValues, key, AKind == 4 ? ARowNumber : 0, &afterLast, AKind == 0 && key < 64)) {
                BuildKey(ARowValues, key, false);
                RaiseConstraintViolation(AConstraint,
                                         FormatText(u"Duplicate key %s found", {KeyValuesToText(KeyValues(key))}));
            }
            if (AKind == 0)
                NoteInsertKeyChecked(key, afterLast);
        }
        if (AKind != 2 && !changed)
            return;
        // The foreign keys that still refer to the old key refuse its change or deletion.
        THLVSourceConstraints* sources = AConstraint->SourceConstraints();
        if (sources == nullptr || sources->Count() == 0)
            return;
        BuildKey(FRowsetNavigator->RowValues(), key, false);
        THLVIndexKeyValues& oldKey = KeyValues(key);
        const String detail = FormatText(u"Foreign keys exist which refer to the primary or unique key %s in the %s %s",
                                         {KeyValuesToText(oldKey), FTable->GetTypeName(), FTable->GetName()});
        for (int32_t i = 0; i < sources->Count(); ++i) {
            THLVSourceConstraint* source = sources->GetSourceConstraint(i);
            THLVBaseTable* sourceTable = source->SourceTable();
            THLVConstraint* foreign = source->SourceTableConstraint();
            if (sourceTable == FTable) {
                const int32_t foreignIndex = IndexNumberOf(foreign->EnforcingIndex());
                BuildKey(ARowValues, foreignIndex, false);
                const bool refersToItself =
                    static_cast<THLVValues&>(KeyValues(foreignIndex)).Compare(oldKey, 0, false) == 0;
                if ((AKind == 1 && refersToItself) || KeyExists(oldKey, foreignIndex, ARowNumber))
                    RaiseConstraintViolation(foreign, detail);
                continue;
            }
            THLVTableManager* other = RequireTableManager(sourceTable);
            const int32_t foreignIndex = other->IndexNumberOf(foreign->EnforcingIndex());
            bool found = false;
            other->UnderTableLock(ltRead, [&] {
                other->CheckForChanges(false);
                found = other->KeyExists(oldKey, foreignIndex, 0);
            });
            if (found)
                other->RaiseConstraintViolation(foreign, detail);
        }
        return;
    }
    if (type == HLV_CONSTRAINT_FOREIGN_KEY) {
        if (AKind == 2 || AKind == 4)
            return;
        const int32_t foreignIndex = IndexNumberOf(AConstraint->EnforcingIndex());
        if (AKind == 1 && !KeyChanged(ARowValues, foreignIndex))
            return;
        THLVBaseTable* target = AConstraint->TargetTable();
        if (target == nullptr)
            RaiseMetadataError(u"A foreign key's target table is missing");
        if (target->Maintenance() && !ADelayedOnly) {
            // The table being altered checks its rows against the new target once it is done.
            FTable->SetDelayedConstraintCheck(true);
            return;
        }
        BuildKey(ARowValues, foreignIndex, false);
        if (AnyKeyValueNull(foreignIndex))
            return;
        THLVIndexKeyValues& foreignKey = KeyValues(foreignIndex);
        const auto detail = [&](const char16_t* ATemplate) {
            return FormatText(ATemplate, {KeyValuesToText(foreignKey), target->GetTypeName(), target->GetName()});
        };
        THLVConstraint* targetConstraint = AConstraint->TargetTableConstraint();
        if (target == FTable) {
            const int32_t primary = IndexNumberOf(targetConstraint->EnforcingIndex());
            BuildKey(ARowValues, primary, false);
            if (static_cast<THLVValues&>(KeyValues(primary)).Compare(foreignKey, 0, false) == 0)
                return;
            if (!KeyExists(foreignKey, primary, 0))
                RaiseConstraintViolation(AConstraint, detail(u"The foreign key %s does not match any existing primary "
                                                             u"or unique key in the %s %s"));
            if (!LockConstraintRow(primary))
                RaiseConstraintLockError(AConstraint,
                                         detail(u"Cannot lock the matching primary or unique key %s in the %s %s"));
            NoteConstraintLock(this, AConstraint);
            return;
        }
        THLVTableManager* other = RequireTableManager(target);
        const int32_t primary = other->IndexNumberOf(targetConstraint->EnforcingIndex());
        bool found = false;
        bool locked = false;
        other->UnderTableLock(ltRead, [&] {
            other->CheckForChanges(false);
            found = other->KeyExists(foreignKey, primary, 0);
            locked = found && other->LockConstraintRow(primary);
        });
        if (locked)
            NoteConstraintLock(other, AConstraint);
        if (!found)
            RaiseConstraintViolation(AConstraint, detail(u"The foreign key %s does not match any existing primary or "
                                                         u"unique key in the %s %s"));
        if (!locked)
            RaiseConstraintLockError(AConstraint,
                                     detail(u"Cannot lock the matching primary or unique key %s in the %s %s"));
        return;
    }
    if (type == HLV_CONSTRAINT_CHECK) {
        if (ADelayedOnly)
            return;
        THLVContainedValue result(EngineManager()->Settings().CharacterSet());
        result.SetDataType(HLV_TYPE_BOOLEAN);
        result.SetNull(true);
        EvaluateCheckExpression(ARowValues, AConstraint, result);
        if (!result.Null() && !result.AsBoolean())
            RaiseConstraintViolation(AConstraint, u"Check expression evaluated to False");
    }
}

bool THLVTableManager::CheckAllRows(int32_t AKind, const String& AStatusText, const String& AErrorTemplate)
{
    CreateNavigators();
    THLVSessionManager* session = SessionManager();
    if (AKind != 2)
        session->StatusMessage(AStatusText, false);
    THLVProgressScope progress(session);
    bool result = true;
    const int32_t last = FRowsetManager->LastNumber();
    for (int32_t number = 1; number <= last && result; ++number) {
        bool changes = false;
        if (!FRowsetNavigator->GotoNumberReadingAhead(number, changes) || FRowsetNavigator->Row() == nullptr)
            RaiseMetadataError(u"The rows changed while they were checked");
        if (FRowsetNavigator->Row()->Status() != HLV_ROW_DELETED) {
            THLVRowValues& values = FRowsetNavigator->RowValues();
            try {
                CheckConstraints(values, number, AKind, true);
                ReleaseConstraintLocks();
            } catch (const EHLVException& AError) {
                String key;
                for (int32_t n = 0; n < FTable->Indexes().Count(); ++n)
                    if (FTable->Indexes().GetIndex(n)->IndexType() == HLV_INDEX_PRIMARY_KEY) {
                        BuildKey(values, n, true);
                        key = KeyValuesToText(KeyValues(n));
                        break;
                    }
                session->LogMessage(FormatText(AErrorTemplate, {key, AError.ErrorMsg()}));
                throw;
            }
        }
        result = session->CheckProgressInterval(static_cast<int32_t>(static_cast<int64_t>(number) * 100 / last));
    }
    return result;
}

bool THLVTableManager::Empty(bool AIgnoreConstraints)
{
    PlacePendingRows();
    CreateNavigators();
    bool result = true;
    if (!AIgnoreConstraints) {
        result = CheckAllRows(2, u"Checking constraints",
                              u"The empty could not complete due to an error with the row %s (%s)");
        // Every row goes, so any foreign key of another table that is not NULL would be left without its key.
        THLVConstraints& constraints = FTable->Constraints();
        for (int32_t i = 0; i < constraints.Count() && result; ++i) {
            THLVSourceConstraints* sources = constraints.GetConstraint(i)->SourceConstraints();
            for (int32_t s = 0; sources != nullptr && s < sources->Count(); ++s) {
                THLVSourceConstraint* source = sources->GetSourceConstraint(s);
                if (source->SourceTable() == FTable)
                    continue;
                THLVConstraint* foreign = source->SourceTableConstraint();
                THLVTableManager* other = RequireTableManager(source->SourceTable());
                const int32_t foreignIndex = other->IndexNumberOf(foreign->EnforcingIndex());
                bool referred = false;
                other->UnderTableLock(ltRead, [&] {
                    other->CheckForChanges(false);
                    THLVIndexNavigator* navigator = other->IndexNavigator(foreignIndex);
                    bool changes = false;
                    for (bool more = navigator->First(changes) && !navigator->EoF(); more && !referred;
                         more = navigator->Next(changes) && !navigator->EoF()) {
                        THLVIndexKey& key = navigator->Key();
                        bool anyNull = false;
                        for (int32_t k = 0; k < key.Count(); ++k)
                            anyNull = anyNull || key.Items(k)->Null();
                        referred = !anyNull;
                    }
                });
                if (referred)
                    other->RaiseConstraintViolation(
                        foreign, FormatText(u"Foreign keys exist which refer to the primary or unique key %s in the %s %s",
                                            {String(u"of every row"), FTable->GetTypeName(), FTable->GetName()}));
            }
        }
    }
    if (!result)
        return false;
    RecoverPendingJournal();
    UnderTableLock(ltTransaction, [&] {
        UnderTableLock(ltWrite, [&] {
            StartWritingFiles();
            // The navigators may stand on cached rows and pages that emptying drops: they give them back and forget
            // what they knew of the files (a reused result table is emptied at every execution: new navigators, with
            // their pages, keys and levels, would cost more than the rows of a small result).
            FRowsetNavigator->Reset();
            for (auto& navigator : FIndexNavigators)
                navigator->Reset();
            ForEachFile([](THLVTableFileManager& AFile) { AFile.Empty(); });
            try {
                if (!ExclusivelyLocked(FTable))
                    Write(SessionManager()->FlushWrites());
            } catch (...) {
                if (!FTable->InObjectState(osInTransaction))
                    ResetAfterFailedCommit();
                else
                    FTransactionDoomed = true;
                throw;
            }
        });
    });
    return true;
}

// ---- Row changes ------------------------------------------------------------------------------------------------------

template <typename TChange, typename TAfterWrite>
void THLVTableManager::RunRowChange(const TChange& AChange, const TAfterWrite& AAfterWrite)
{
    PlacePendingRows();
    CreateNavigators();
    // Where the table's locks already cover the change (a transaction that holds the table, an exclusive lock, a
    // read-only table), the transaction lock below would only count a nested level and undo it, and the write lock
    // is never taken under a nested level: both are left out (a bulk insert inside a transaction passes here once a
    // row).
    const THLVLockStates held = FTable->LockState();
    const bool locksCovered =
        LockManager() == nullptr || FTable->ReadOnly() || LockStateIncluded(held, lsExclusiveLocked) ||
        (LockStateIncluded(held, lsTransactionLocked) && FTable->TransactionLockCount() >= 1);
    // (In place rather than on the heap: a bulk insert passes here once a row.)
    std::optional<THLVObjectLockGuard> transactionLock;
    if (!locksCovered)
        transactionLock.emplace(*LockManager(), FTable, ltTransaction);
    // (Inside a transaction, with no journal left to recover, StartWritingFiles has nothing to do.)
    if (FRecoveryPending || !FTable->InObjectState(osInTransaction))
        StartWritingFiles();
    bool changed = false;
    try {
        AChange(changed);
        std::optional<THLVObjectLockGuard> writeLock;
        if (!locksCovered)
            writeLock.emplace(*LockManager(), FTable, ltWrite);
        // (Inside a transaction Write only counts the change as an update of each changed file and reads no flush
        // setting: a bulk insert inside a transaction passes here once a row.)
        if (!ExclusivelyLocked(FTable))
            Write(FTable->InObjectState(osInTransaction) || SessionManager()->FlushWrites());
        AAfterWrite();
    } catch (...) {
        // Half a row change must never reach the disk: outside a transaction every file forgets what it has not
        // written; inside one the caches hold earlier changes of the transaction too, so its commit is refused.
        if (changed) {
            if (FTable->InObjectState(osInTransaction))
                FTransactionDoomed = true;
            else
                ResetAfterFailedCommit();
        }
        try {
            ReleaseConstraintLocks();
        } catch (...) {
            // The row change's own error is the one reported.
        }
        throw;
    }
    // The rows that the foreign-key checks locked are free again (inside a transaction they stay locked until it
    // ends). (Most row changes locked none: asked here, without the call.)
    if (!FConstraintLockTargets.empty())
        ReleaseConstraintLocks();
}

void THLVTableManager::InsertRow(THLVRowValues& ANewRowValues, int32_t& ANewRowNumber, int32_t& ANewRowVersion,
                                 int32_t& ANewRowUpdateCounter, bool AKeepExistingValues)
{
    // Asked before the row change takes the transaction lock for itself.
    const bool unreachable = TransactionLockHeld();
    const auto change = [&](bool& AChanged) {
        // The leaves that the uniqueness checks keep for the appends go back however the change ends.
        struct TKeptLeaves {
            THLVTableManager& Manager;
            explicit TKeptLeaves(THLVTableManager& AManager) : Manager(AManager)
            {
                Manager.ReleaseKeptLeaves();
                Manager.FKeysBuilt = 0;
            }
            ~TKeptLeaves()
            {
                Manager.ReleaseKeptLeaves();
                Manager.FKeysBuilt = 0;
            }
            TKeptLeaves(const TKeptLeaves&) = delete;
            TKeptLeaves& operator=(const TKeptLeaves&) = delete;
        } kept(*this);
        ANewRowVersion = FRowsetManager->GetLastVersion();
        if (!AKeepExistingValues)
            ANewRowValues.AssignInteger(0, FRowsetManager->GetLastRowID());
        if (InsertFillsColumns()) {
            AssignIdentity(ANewRowValues);
            ComputeGenerated(ANewRowValues, true);
            AssignDefaultValues(ANewRowValues);
        }
        CheckConstraints(ANewRowValues, ANewRowNumber, 0, false);
        AChanged = true;
        if (FTable->IsPublished())
            LogPublishedRowChange(*this, 0, ANewRowValues, 0);
        FRowsetNavigator->Insert(ANewRowVersion, ANewRowValues, ANewRowNumber, ANewRowUpdateCounter);
        // The keys come from the same values as in the checks above, so what those found still holds.
        // (An insert takes its kept leaf; the guard's release finds nothing left to give back then.)
        for (int32_t n = 0; n < FTable->Indexes().Count(); ++n) {
            const uint64_t bit = IndexBit(n);
            if (FDeferredKeys != nullptr && FDeferredKeys->Index == n)
                KeepNumberKey(*FDeferredKeys, ANewRowValues, ANewRowNumber);
            else if (n != FSkippedKeys)
                InsertKey(ANewRowValues, ANewRowNumber, n, (FKeysAfterLastEntry & bit) != 0, (FKeysBuilt & bit) != 0);
        }
        // Only AFTER triggers read what the values were before this change: without triggers the row ends as clean
        // as the next Reset would leave it, which then has nothing to do.
        if (VirtualTable()->Triggers().Count() == 0)
            ANewRowValues.ClearModified();
        else
            ANewRowValues.SetModified(false);
    };
    const auto afterWrite = [&] {
        if (!FTable->InObjectState(osInTransaction))
            return;
        KeepInsertedRowLock(ANewRowNumber, unreachable);
    };
    RunRowChange(change, afterWrite);
}

void THLVTableManager::UpdateRow(THLVRowValues& AExistingRowValues, int32_t AExistingRowNumber,
                                 int32_t /*AExistingRowVersion*/, int32_t& AExistingRowUpdateCounter)
{
    RunRowChange(
        [&](bool& AChanged) {
            // The old values come from the stored row under the navigator.
            bool changes = false;
            if (FRowsetNavigator->Row() == nullptr || FRowsetNavigator->GetRowNumber() != AExistingRowNumber)
                FRowsetNavigator->GotoNumber(AExistingRowNumber, 0, changes);
            ComputeGenerated(AExistingRowValues, false);
            CheckConstraints(AExistingRowValues, AExistingRowNumber, 1, false);
            AChanged = true;
            if (FTable->IsPublished()) {
                // The record's key comes from the stored row, still the old one.
                if (FRowsetNavigator->Row() == nullptr || FRowsetNavigator->GetRowNumber() != AExistingRowNumber)
                    FRowsetNavigator->GotoNumber(AExistingRowNumber, 0, changes);
                LogPublishedRowChange(*this, AExistingRowNumber, AExistingRowValues, 1);
            }
            for (int32_t n = 0; n < FTable->Indexes().Count(); ++n)
                UpdateKey(AExistingRowValues, AExistingRowNumber, n);
            FRowsetNavigator->Update(AExistingRowValues, AExistingRowNumber, AExistingRowUpdateCounter);
            AExistingRowValues.SetModified(false);
        },
        [] {});
}

void THLVTableManager::DeleteRow(THLVRowValues& AExistingRowValues, int32_t AExistingRowNumber,
                                 int32_t /*AExistingRowVersion*/, int32_t& AExistingRowUpdateCounter)
{
    RunRowChange(
        [&](bool& AChanged) {
            // The referring-key checks read the old key from the stored row under the navigator.
            bool changes = false;
            if (FRowsetNavigator->Row() == nullptr || FRowsetNavigator->GetRowNumber() != AExistingRowNumber)
                FRowsetNavigator->GotoNumber(AExistingRowNumber, 0, changes);
            CheckConstraints(AExistingRowValues, AExistingRowNumber, 2, false);
            AChanged = true;
            if (FTable->IsPublished()) {
                if (FRowsetNavigator->Row() == nullptr || FRowsetNavigator->GetRowNumber() != AExistingRowNumber)
                    FRowsetNavigator->GotoNumber(AExistingRowNumber, 0, changes);
                LogPublishedRowChange(*this, AExistingRowNumber, AExistingRowValues, 2);
            }
            for (int32_t n = 0; n < FTable->Indexes().Count(); ++n)
                DeleteKey(AExistingRowValues, AExistingRowNumber, n);
            FRowsetNavigator->Delete(AExistingRowValues, AExistingRowNumber, AExistingRowUpdateCounter);
            AExistingRowValues.SetModified(false);
        },
        [] {});
}

// ---- Index builds -----------------------------------------------------------------------------------------------------

bool THLVTableManager::BuildIndex(int32_t AIndexNumber, bool ARemoveDuplicateRows)
{
    CreateNavigators();
    THLVIndex* index = FTable->Indexes().GetIndex(AIndexNumber);
    const bool unique = index->IndexType() == HLV_INDEX_PRIMARY_KEY || index->IndexType() == HLV_INDEX_UNIQUE;
    THLVSessionManager* session = SessionManager();
    THLVProgressScope progress(session);
    if (NumberKeyIndex(AIndexNumber))
        return BuildNumberIndexInOrder(AIndexNumber);
    bool result = true;
    const int32_t last = FRowsetManager->LastNumber();
    for (int32_t number = 1; number <= last && result; ++number) {
        bool changes = false;
        if (!FRowsetNavigator->GotoNumberReadingAhead(number, changes) || FRowsetNavigator->Row() == nullptr)
            RaiseMetadataError(u"The rows changed while the index was built");
        if (FRowsetNavigator->Row()->Status() != HLV_ROW_DELETED) {
            THLVRowValues& values = FRowsetNavigator->RowValues();
            bool duplicate = false;
            if (unique) {
                // Keys of unique indexes carry row IDs in the tree, so duplicates are found by a search.
                BuildKey(values, AIndexNumber, false);
                duplicate = (index->IndexType() == HLV_INDEX_PRIMARY_KEY || !AllKeyValuesNull(AIndexNumber)) &&
                            KeyExists(KeyValues(AIndexNumber), AIndexNumber, 0);
                if (duplicate && !ARemoveDuplicateRows)
                    RaiseConstraintViolation(ConstraintTypeName(index->IndexType()), index->GetName(),
                                             FormatText(u"Duplicate key %s found", {KeyValuesToText(KeyValues(AIndexNumber))}));
            }
            if (duplicate) {
                // The later row of a duplicate key goes (a repair, or an index made with duplicate removal), and
                // the log names it.
                const String detail =
                    FormatText(u"Duplicate key %s found", {KeyValuesToText(KeyValues(AIndexNumber))});
                session->LogMessage(FormatText(u"Row %s deleted (%s)", {RowKeyText(values), detail}));
                int32_t counter = 0;
                FRowsetNavigator->Delete(values, number, counter);
                FIndexBuildDeletedRows = true;
            } else
                InsertKey(values, number, AIndexNumber);
        }
        result = session->CheckProgressInterval(static_cast<int32_t>(static_cast<int64_t>(number) * 100 / last));
    }
    return result;
}

bool THLVTableManager::NumberKeyIndex(int32_t AIndexNumber) const
{
    THLVIndex* index = FTable->Indexes().GetIndex(AIndexNumber);
    if (index == nullptr || index->IndexColumns().Count() != 1 ||
        (index->IndexType() != HLV_INDEX_PLAIN && index->IndexType() != HLV_INDEX_FOREIGN_KEY))
        return false;
    THLVColumn* column = index->IndexColumns().GetIndexColumn(0)->SourceColumn();
    const int32_t type = column->DataType();
    return !column->Computed() && (type == HLV_TYPE_SMALLINT || type == HLV_TYPE_INTEGER || type == HLV_TYPE_BIGINT);
}

void THLVTableManager::KeepNumberKey(TNumberKeys& AKeys, THLVRowValues& AValues, int32_t ANumber)
{
    THLVValue& value = *AValues.Items(AKeys.Position);
    const int32_t rowID = AValues.Items(0)->AsInteger();
    if (value.Null()) {
        AKeys.Nulls.push_back({0, rowID, ANumber});
        return;
    }
    const int64_t key = value.AsLargeInt();
    if (AKeys.Packed && (key < INT32_MIN || key > INT32_MAX || rowID < 0)) {
        // The keys so far back to themselves.
        AKeys.Packed = false;
        for (TNumberKey& entry : AKeys.Keys) {
            uint32_t bits = static_cast<uint32_t>(entry.Value >> 32);
            bits = (AKeys.Descending ? ~bits : bits) ^ 0x80000000u;
            entry.Value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(bits)));
        }
    }
    if (AKeys.Packed) {
        const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(key)) ^ 0x80000000u;
        AKeys.Keys.push_back(
            {(uint64_t{AKeys.Descending ? ~bits : bits} << 32) | static_cast<uint32_t>(rowID), rowID, ANumber});
    } else
        AKeys.Keys.push_back({static_cast<uint64_t>(key), rowID, ANumber});
}

THLVTableManager::TNumberKeys THLVTableManager::StartNumberKeys(int32_t AIndexNumber) const
{
    THLVIndexColumn* column = FTable->Indexes().GetIndex(AIndexNumber)->IndexColumns().GetIndexColumn(0);
    TNumberKeys keys;
    keys.Index = AIndexNumber;
    keys.Position = column->SourceColumn()->Position();
    keys.Descending = column->Descending();
    return keys;
}

void THLVTableManager::SortNumberKeys(TNumberKeys& AKeys)
{
    // Where the key and the row ID fit in 32 bits each, one number (the key's sign bit flipped, so that the numbers
    // order as the keys do) gives the order.
    std::vector<TNumberKey>& entries = AKeys.Keys;
    const bool descending = AKeys.Descending;
    if (AKeys.Packed)
        std::sort(entries.begin(), entries.end(),
                  [](const TNumberKey& ALeft, const TNumberKey& ARight) { return ALeft.Value < ARight.Value; });
    else
        std::sort(entries.begin(), entries.end(), [descending](const TNumberKey& ALeft, const TNumberKey& ARight) {
            const auto left = static_cast<int64_t>(ALeft.Value);
            const auto right = static_cast<int64_t>(ARight.Value);
            if (left != right)
                return (left < right) != descending;
            return ALeft.RowID < ARight.RowID;
        });
    std::sort(AKeys.Nulls.begin(), AKeys.Nulls.end(),
              [](const TNumberKey& ALeft, const TNumberKey& ARight) { return ALeft.RowID < ARight.RowID; });
    AKeys.Sorted = true;
}

bool THLVTableManager::AddNumberKeysInOrder(TNumberKeys& AKeys, int32_t AProgressFrom)
{
    // The keys put in the index's order (SortNumberKeys): each then goes to the end of the rightmost leaf instead of
    // a descent from the root to a leaf anywhere in the tree. The tree still places every entry by its own
    // comparison, so an order that differs from its own costs time only.
    if (!AKeys.Sorted)
        SortNumberKeys(AKeys);
    std::vector<TNumberKey>& entries = AKeys.Keys;
    const bool descending = AKeys.Descending;
    THLVSessionManager* session = SessionManager();
    THLVContainedIndexKeyValues key(EngineManager()->Settings().CharacterSet(),
                                    FTable->Indexes().GetIndex(AKeys.Index));
    THLVValue& keyValue = *key.Items(0);
    THLVIndexNavigator* navigator = IndexNavigator(AKeys.Index);
    struct TFill {
        THLVIndexNavigator* Navigator;
        ~TFill() { Navigator->SetFillLeaves(false); }
    } fill{navigator};
    navigator->SetFillLeaves(true);
    const auto nulls = static_cast<int64_t>(AKeys.Nulls.size());
    const int64_t count = nulls + static_cast<int64_t>(entries.size());
    for (int64_t i = 0; i < count; ++i) {
        // (NULL first.)
        const bool null = i < nulls;
        const TNumberKey& entry = null ? AKeys.Nulls[static_cast<size_t>(i)] : entries[static_cast<size_t>(i - nulls)];
        if (null)
            keyValue.SetNull(true);
        else if (!AKeys.Packed)
            keyValue.SetAsLargeInt(static_cast<int64_t>(entry.Value));
        else {
            uint32_t bits = static_cast<uint32_t>(entry.Value >> 32);
            bits = (descending ? ~bits : bits) ^ 0x80000000u;
            keyValue.SetAsLargeInt(static_cast<int32_t>(bits));
        }
        key.SetRowID(entry.RowID);
        navigator->Insert(key, entry.Number, false);
        if ((i & 255) == 0 && AProgressFrom >= 0 &&
            !session->CheckProgressInterval(
                static_cast<int32_t>(AProgressFrom + i * (100 - AProgressFrom) / count)))
            return false;
    }
    return true;
}

bool THLVTableManager::BuildNumberIndexInOrder(int32_t AIndexNumber)
{
    // The keys read in one walk over the rows, then added in the index's order.
    TNumberKeys keys = StartNumberKeys(AIndexNumber);
    THLVSessionManager* session = SessionManager();
    const int32_t last = FRowsetManager->LastNumber();
    keys.Keys.reserve(static_cast<size_t>(last));
    for (int32_t number = 1; number <= last; ++number) {
        bool changes = false;
        if (!FRowsetNavigator->GotoNumberReadingAhead(number, changes) || FRowsetNavigator->Row() == nullptr)
            RaiseMetadataError(u"The rows changed while the index was built");
        if (FRowsetNavigator->Row()->Status() != HLV_ROW_DELETED)
            KeepNumberKey(keys, FRowsetNavigator->RowValues(), number);
        if (!session->CheckProgressInterval(static_cast<int32_t>(static_cast<int64_t>(number) * 50 / last)))
            return false;
    }
    return AddNumberKeysInOrder(keys, 50) && session->CheckProgressInterval(100);
}

bool THLVTableManager::DeferNumberKeys(int32_t AIndexNumber, int32_t AExpectedRows)
{
    if (FDeferredKeys != nullptr || !NumberKeyIndex(AIndexNumber))
        return false;
    FDeferredKeys = std::make_unique<TNumberKeys>(StartNumberKeys(AIndexNumber));
    FDeferredKeys->Keys.reserve(static_cast<size_t>(std::max(AExpectedRows, 0)));
    return true;
}

void THLVTableManager::AddDeferredKeys()
{
    if (FDeferredKeys == nullptr)
        return;
    std::unique_ptr<TNumberKeys> keys = std::move(FDeferredKeys);
    AddNumberKeysInOrder(*keys, -1);
}

void THLVTableManager::BackupIndexFile()
{
    if (FIndexManager != nullptr)
        FIndexManager->CreateBackupCopy(false);
}

void THLVTableManager::RestoreIndexBackupCopy()
{
    if (FIndexManager == nullptr)
        return;
    FIndexManager->RestoreBackupCopy(false);
    FIndexManager->DropBackupCopy();
    ReloadFiles();
}

void THLVTableManager::DropIndexBackupCopy()
{
    if (FIndexManager == nullptr)
        return;
    FIndexManager->DropBackupCopy();
    ReloadFiles();
}

void THLVTableManager::ReloadFiles()
{
    ResetConstraintPlan();
    ForEachFile([](THLVTableFileManager& AFile) {
        AFile.DiscardBuffers(false);
        AFile.ReadHeader(false);
    });
}

bool THLVTableManager::BuildIndexAsOneCommit(int32_t AIndexNumber, const std::function<void()>& ABeforeBuild,
                                             bool ABuild, bool ARemoveDuplicateRows)
{
    const auto at = static_cast<size_t>(AIndexNumber);
    bool result = false;
    try {
        FIndexNavigators[at] = std::make_unique<THLVIndexNavigator>(FIndexManager.get(), AIndexNumber);
        FKeyValues[at].reset(CreateKeyValuesFor(AIndexNumber));
        FTable->StartTransaction();
        ForEachFile([](THLVTableFileManager& AFile) { AFile.StartTransaction(); });
        ABeforeBuild();
        result = !ABuild || BuildIndex(AIndexNumber, ARemoveDuplicateRows);
        if (result)
            WriteAsOneCommit({this}, [&] { ForEachFile([](THLVTableFileManager& AFile) { AFile.Commit(true, true); }); });
        EndTransactionFiles();
    } catch (...) {
        ResetAfterFailedCommit();
        EndTransactionFiles();
        FKeyValues[at].reset();
        FIndexNavigators[at].reset();
        RestoreIndexBackupCopy();
        throw;
    }
    if (!result) {
        ResetAfterFailedCommit();
        FKeyValues[at].reset();
        FIndexNavigators[at].reset();
        RestoreIndexBackupCopy();
    }
    return result;
}

bool THLVTableManager::CreateIndex(int32_t AIndexNumber, bool ACreateEmpty, bool ARemoveDuplicateRows)
{
    ResetConstraintPlan();
    CreateNavigators();
    if (FIndexManager == nullptr)
        RaiseMetadataError(u"The table has no index file");
    // Every change of the build is written as one commit at its end (or dropped with the backup copy put back).
    if (FTable->InObjectState(osInTransaction))
        RaiseMetadataError(u"An index cannot be created inside a transaction");
    if (FIndexManager->HasPendingWrites() || FRowsetManager->HasPendingWrites())
        Write(true);
    BackupIndexFile();
    const auto size = static_cast<size_t>(FTable->Indexes().Count());
    FIndexNavigators.resize(size);
    FKeyValues.resize(size);
    return BuildIndexAsOneCommit(
        AIndexNumber, [&] { FIndexManager->CreateIndex(AIndexNumber); }, !ACreateEmpty, ARemoveDuplicateRows);
}

void THLVTableManager::BeginAlterIndex(int32_t AIndexNumber)
{
    ResetConstraintPlan();
    CreateNavigators();
    BackupIndexFile();
    try {
        FIndexManager->AlterIndex(AIndexNumber);
        FKeyValues[static_cast<size_t>(AIndexNumber)].reset();
        FIndexNavigators[static_cast<size_t>(AIndexNumber)].reset();
        MarkFilesChanged();
    } catch (...) {
        RestoreIndexBackupCopy();
        throw;
    }
}

bool THLVTableManager::EndAlterIndex(int32_t AIndexNumber, bool ARemoveDuplicateRows)
{
    ResetConstraintPlan();
    return BuildIndexAsOneCommit(AIndexNumber, [] {}, true, ARemoveDuplicateRows);
}

void THLVTableManager::CancelAlterIndex(int32_t AIndexNumber)
{
    ResetConstraintPlan();
    RestoreIndexBackupCopy();
    // The index is back as it was: so are its navigator and key buffer.
    const auto at = static_cast<size_t>(AIndexNumber);
    FIndexNavigators[at] = std::make_unique<THLVIndexNavigator>(FIndexManager.get(), AIndexNumber);
    FKeyValues[at].reset(CreateKeyValuesFor(AIndexNumber));
}

bool THLVTableManager::DropIndex(int32_t AIndexNumber, bool ACreateBackup)
{
    ResetConstraintPlan();
    CreateNavigators();
    if (ACreateBackup)
        BackupIndexFile();
    bool result = false;
    try {
        result = FIndexManager->DropIndex(AIndexNumber);
    } catch (...) {
        if (ACreateBackup)
            RestoreIndexBackupCopy();
        throw;
    }
    if (!result) {
        if (ACreateBackup)
            RestoreIndexBackupCopy();
        return false;
    }
    // The elements after N move down; the navigators are renumbered.
    const auto at = static_cast<std::ptrdiff_t>(AIndexNumber);
    FKeyValues.erase(FKeyValues.begin() + at);
    FIndexNavigators.erase(FIndexNavigators.begin() + at);
    for (size_t i = static_cast<size_t>(AIndexNumber); i < FIndexNavigators.size(); ++i)
        if (FIndexNavigators[i] != nullptr)
            FIndexNavigators[i]->SetIndexNumber(static_cast<int32_t>(i));
    MarkFilesChanged();
    return true;
}

// ---- Row access for the query manager ---------------------------------------------------------------------------------

bool THLVTableManager::GetRowByNumber(int32_t ARowNumber, THLVRowsetRow& ARow)
{
    if (ARowNumber < 1 || ARowNumber > FRowsetManager->LastNumber())
        return false;
    THLVRowsetRow* row = FRowsetManager->GetRow(ARowNumber, false, 0, 1);
    try {
        ARow.Assign(*row);
    } catch (...) {
        FRowsetManager->PutRow(row);
        throw;
    }
    FRowsetManager->PutRow(row);
    return true;
}

void THLVTableManager::AssignIndexRow(THLVRowsetRow& ARow, int32_t AIndexNumber)
{
    GetRowByNumber(IndexNavigator(AIndexNumber)->GetRowNumber(), ARow);
}

bool THLVTableManager::FirstIndexRow(THLVRowsetRow& ARow, int32_t AIndexNumber)
{
    CreateNavigators();
    bool changes = false;
    if (!IndexNavigator(AIndexNumber)->First(changes) || IndexNavigator(AIndexNumber)->EoF())
        return false;
    AssignIndexRow(ARow, AIndexNumber);
    return true;
}

bool THLVTableManager::NextIndexRow(THLVRowsetRow& ARow, int32_t AIndexNumber)
{
    CreateNavigators();
    bool changes = false;
    if (!IndexNavigator(AIndexNumber)->Next(changes) || IndexNavigator(AIndexNumber)->EoF())
        return false;
    AssignIndexRow(ARow, AIndexNumber);
    return true;
}

void THLVTableManager::GetIndexRow(THLVRowsetRow& ARow, int32_t AIndexNumber)
{
    CreateNavigators();
    AssignIndexRow(ARow, AIndexNumber);
}

bool THLVTableManager::FindIndexRow(THLVRowsetRow& ARow, THLVRowValues& ARowValues, bool AAssignRow,
                                    int32_t AIndexNumber)
{
    CreateNavigators();
    BuildKey(ARowValues, AIndexNumber, false);
    bool changes = false;
    int32_t found = IndexNavigator(AIndexNumber)->Search(KeyValues(AIndexNumber), 0, false, changes);
    if (changes)
        found = IndexNavigator(AIndexNumber)->Search(KeyValues(AIndexNumber), 0, false, changes);
    if (found != 0)
        return false;
    if (AAssignRow)
        AssignIndexRow(ARow, AIndexNumber);
    return true;
}

} // namespace hlv
