// The indexed local cursor: index-order navigation over the active index's navigator, with the row navigator
// placed on the same row after every step; key ranges merged into the filter bitmap and into the navigator's range.
#include "hlv/db/cursor/hlvlocalindexcursor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <unordered_map>
#include <unordered_set>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/storage/hlvtablefile.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

// ---- Navigator ------------------------------------------------------------------------------------------------------

THLVCursorIndexNavigator::THLVCursorIndexNavigator(THLVIndexedLocalCursor* ACursor, THLVIndexManager* AOwner,
                                                   int32_t ANumber)
    : THLVIndexNavigator(AOwner, ANumber), FCursor(ACursor)
{
}

int32_t THLVCursorIndexNavigator::GetRowCount()
{
    return FUnbounded ? THLVIndexNavigator::GetRowCount() : FCursor->GetRowCount();
}

bool THLVCursorIndexNavigator::CheckRange(int32_t ARowNumber, int32_t ADirection, bool& AAtEnd)
{
    if (!THLVIndexNavigator::CheckRange(ARowNumber, ADirection, AAtEnd))
        return false;
    // Inside the cursor's range (checked above) every key of a key range filter is visible.
    return FUnbounded || FCursor->KeyRangeFiltered() || FCursor->CheckFilterBitmap(GetRowNumber());
}

bool THLVCursorIndexNavigator::AcceptsKeysInRange()
{
    return !FRestrictedKey && (FUnbounded || FCursor->KeyRangeFiltered() || FCursor->AllRowsVisible());
}

bool THLVCursorIndexNavigator::GetRangeInEffect() { return !FUnbounded && FCursor->GetRangeInEffect(); }
THLVValues* THLVCursorIndexNavigator::GetRangeStartValues() { return FCursor->GetRangeStartValues(); }
THLVValues* THLVCursorIndexNavigator::GetRangeEndValues() { return FCursor->GetRangeEndValues(); }

namespace {

// ABound.Compare(AKey, 0, false) for a bound of the cursor's range and the navigator's own key. A bound of one
// Integer column over an Integer key (the usual primary key, stepped over row by row) is compared here: NULL first,
// the values in order, the index column's direction applied, as the general comparison of key values does.
int32_t CompareRangeBound(THLVKeyValues& ABound, THLVIndexKey& AKey)
{
    if (ABound.Count() == 1) {
        THLVValue& bound = *ABound.Items(0);
        THLVValue& key = *AKey.Items(0);
        if (bound.DataType() == HLV_TYPE_INTEGER && key.DataType() == HLV_TYPE_INTEGER) {
            const bool boundNull = bound.GetNull();
            const bool keyNull = key.GetNull();
            int32_t result = 0;
            if (boundNull || keyNull)
                result = boundNull && keyNull ? 0 : boundNull ? -1 : 1;
            else {
                const int32_t a = bound.GetDataInteger();
                const int32_t b = key.GetDataInteger();
                result = a < b ? -1 : a > b ? 1 : 0;
            }
            return result != 0 && ABound.GetColumnDescending(0) ? -result : result;
        }
    }
    return ABound.Compare(AKey, 0, false);
}

} // namespace

inline int32_t THLVCursorIndexNavigator::CompareWithRange(THLVValues* AKey)
{
    if (AKey == nullptr || AKey->Count() == 0)
        return -1;
    // The navigator's own key (a step): its values are those of the index's columns.
    if (AKey == &Key()) {
        int32_t low = 0, high = 0;
        if (FCursor->IntegerRangeBounds(low, high)) {
            // (The navigator's key holds index key values, here of one Integer column.)
            int32_t value = 0;
            if (!static_cast<THLVIndexKeyValue*>(Key().Items(0))->ReadInteger(value))
                return -1;
            return value < low ? -1 : value > high ? 1 : 0;
        }
        if (CompareRangeBound(*FCursor->GetRangeStartValues(), Key()) > 0)
            return -1;
        if (CompareRangeBound(*FCursor->GetRangeEndValues(), Key()) < 0)
            return 1;
        return 0;
    }
    if (FCursor->GetRangeStartValues()->Compare(*AKey, 0, false) > 0)
        return -1;
    if (FCursor->GetRangeEndValues()->Compare(*AKey, 0, false) < 0)
        return 1;
    return 0;
}

int32_t THLVCursorIndexNavigator::CheckRangeKey(THLVValues* AKey)
{
    return GetRangeInEffect() ? CompareWithRange(AKey) : 0;
}

int32_t THLVCursorIndexNavigator::CheckStepKey(THLVValues* AKey)
{
    // (GetRangeInEffect, AcceptsKeysInRange and GetRowCount without their virtual calls.)
    if (!FUnbounded && FCursor->GetRangeInEffect())
        if (const int32_t range = CompareWithRange(AKey); range != 0)
            return range;
    const bool accepted =
        !FRestrictedKey && (FUnbounded ? THLVIndexNavigator::GetRowCount() > 0
                                       : (FCursor->KeyRangeFiltered() || FCursor->AllRowsVisible()) &&
                                             FCursor->GetRowCount() > 0);
    return accepted ? StepKeyAccepted : 0;
}

int32_t THLVCursorIndexNavigator::CheckRestrictedKey(THLVValues* AKey)
{
    if (!FRestrictedKey)
        return 0;
    if (AKey == nullptr || AKey->Count() == 0)
        return 1;
    // The key compared with the restriction: the restriction's collations and directions are the index's.
    return -FRestrictedKeyValues->Compare(*AKey, FRestrictedPartialLength, FRestrictedCaseInsensitive);
}

void THLVCursorIndexNavigator::SetRestrictedKey(THLVValues& AValues, int32_t APartialLength, bool ACaseInsensitive)
{
    if (FRestrictedKeyValues == nullptr)
        FRestrictedKeyValues = std::make_unique<THLVContainedIndexKeyValues>(FCursor->CharacterSet(), Index());
    FRestrictedKeyValues->Assign(AValues);
    FRestrictedPartialLength = APartialLength;
    FRestrictedCaseInsensitive = ACaseInsensitive;
    FRestrictedKey = true;
}

void THLVCursorIndexNavigator::SetCursor(THLVIndexedLocalCursor* ACursor)
{
    FCursor = ACursor;
    ClearRestrictedKey();
    FRestrictedKeyValues.reset();
    FUnbounded = false;
    if (ACursor == nullptr) {
        ClearPosition();
        SetBoF(false);
        SetEoF(false);
    }
}

void THLVCursorIndexNavigator::ClearRestrictedKey()
{
    FRestrictedKey = false;
    FRestrictedPartialLength = 0;
    FRestrictedCaseInsensitive = false;
}

// ---- Cursor ---------------------------------------------------------------------------------------------------------

THLVIndexedLocalCursor::THLVIndexedLocalCursor(THLVTableManager* ATableManager, const String& ACursorName,
                                               bool AOpenReadOnly, bool AOpenExclusive, bool AMapColumns)
    : THLVLocalCursor(ATableManager, ACursorName, AOpenReadOnly, AOpenExclusive,
                      ATableManager->TakeSpareDefinition(ATableManager->EngineManager()->Settings().CharacterSet()),
                      AMapColumns)
{
    // Copies taken over from a closed cursor hold the indexes already.
    if (Indexes().Count() != ATableManager->Table()->Indexes().Count())
        Indexes().Assign(ATableManager->Table()->Indexes(), true);
}

THLVIndexedLocalCursor::~THLVIndexedLocalCursor()
{
    KeepIndexNavigator();
    // The key objects of the ranges go to the next cursor on the table.
    try {
        for (THLVCursorKeyRange* range :
             {&FRange, &FSeqRange, &FExprRange, &FFilterKeys, &FBoundingRange, &FWalkKeys, &FWalkHull}) {
            TableManager()->KeepSpareKey(std::move(range->Start));
            TableManager()->KeepSpareKey(std::move(range->End));
            range->Clear();
        }
    } catch (...) {
    }
}

void THLVIndexedLocalCursor::KeepIndexNavigator()
{
    // Only a navigator of the table's current index file is of use (a closed table has none).
    if (FIndexNavigator != nullptr && FIndexNavigator->IndexManager() == TableManager()->GetIndexManager())
        try {
            FIndexNavigator->SetCursor(nullptr);
            TableManager()->KeepSpareNavigator(std::move(FIndexNavigator));
        } catch (...) {
        }
    FIndexNavigator.reset();
}

THLVCursorIndexNavigator& THLVIndexedLocalCursor::Navigator()
{
    if (FIndexNavigator == nullptr)
        RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR,
                   {Name(), u"The cursor has no active index yet (set one before positioning the cursor)"});
    return *FIndexNavigator;
}

THLVIndex* THLVIndexedLocalCursor::ActiveIndexObject() { return Table()->Indexes().GetIndex(FActiveIndex); }

std::unique_ptr<THLVContainedIndexKeyValues> THLVIndexedLocalCursor::NewKey()
{
    // A key a closed cursor left for this index, else a new one.
    THLVIndex* index = ActiveIndexObject();
    if (std::unique_ptr<THLVContainedIndexKeyValues> kept = TableManager()->TakeSpareKey(index, CharacterSet()))
        return kept;
    return std::make_unique<THLVContainedIndexKeyValues>(CharacterSet(), index);
}

void THLVIndexedLocalCursor::BuildIndexKey(THLVRowValues& AValues, int32_t AIndexNumber, THLVIndexKeyValues& AKey)
{
    THLVIndex* index = Table()->Indexes().GetIndex(AIndexNumber < 0 ? FActiveIndex : AIndexNumber);
    AKey.DeleteAll();
    for (int32_t i = 0; i < index->IndexColumns().Count(); ++i)
        AKey.Add(AValues.Items(index->IndexColumns().GetIndexColumn(i)->SourceColumn()->Position()));
    const int32_t type = index->IndexType();
    const bool rowID = type == HLV_INDEX_PLAIN || type == HLV_INDEX_FOREIGN_KEY || type == HLV_INDEX_UNIQUE;
    AKey.SetRowID(rowID && !AValues.Items(0)->Null() ? AValues.Items(0)->AsInteger() : 0);
}

void THLVIndexedLocalCursor::SetActiveIndex(int32_t AValue)
{
    if (AValue == FActiveIndex)
        return;
    Logged(200, [&] {
        THLVIndexes& indexes = Table()->Indexes();
        if (AValue < 0 || AValue >= indexes.Count())
            RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR,
                       {Name(), FormatText(u"The %s %s has no index number %s",
                                           {Table()->GetTypeName(), Table()->GetName(), IntegerToStr(AValue)})});
        if (indexes.GetIndex(AValue)->IndexType() == HLV_INDEX_TEXT)
            RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR,
                       {Name(), FormatText(u"The text index %s cannot order the rows of a cursor",
                                           {indexes.GetIndex(AValue)->GetName()})});
        THLVLocalCursor::SetActiveIndex(AValue);
        FActiveIndex = AValue;
        // The navigator of a closed cursor on that index, else a new one.
        KeepIndexNavigator();
        THLVIndexManager* indexManager = TableManager()->GetIndexManager();
        std::unique_ptr<THLVNavigator> spare = TableManager()->TakeSpareNavigator([&](THLVNavigator& ANavigator) {
            auto* navigator = dynamic_cast<THLVCursorIndexNavigator*>(&ANavigator);
            return navigator != nullptr && navigator->IndexManager() == indexManager && navigator->IndexNumber() == AValue;
        });
        if (spare != nullptr) {
            FIndexNavigator.reset(static_cast<THLVCursorIndexNavigator*>(spare.release()));
            FIndexNavigator->SetCursor(this);
            FIndexNavigator->SetIndexNumber(AValue);
        } else
            FIndexNavigator = std::make_unique<THLVCursorIndexNavigator>(this, indexManager, AValue);
        // Keys of the old index mean nothing on the new one: the range ends; a sequence range counts positions of
        // the new index.
        FRange.Clear();
        FExprRange.Clear();
        FFilterKeys.Clear();
        FSeqRange.Start.reset();
        FSeqRange.End.reset();
        FBoundingRange.Clear();
        FIntegerRange = false;
        BuildFilters();
        Resynchronize();
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
}

// ---- Positioning ------------------------------------------------------------------------------------------------------

void THLVIndexedLocalCursor::Place(int32_t ADirection, bool& AFoundChanges)
{
    FIndexStale = false;
    THLVCursorIndexNavigator& navigator = Navigator();
    const int32_t number = navigator.RowNumber();
    if (number < 1 || (navigator.BoF() && navigator.EoF())) {
        RowsetNavigator().SetRow(nullptr);
        return;
    }
    RowsetNavigator().GotoNumber(number, ADirection, AFoundChanges);
}

void THLVIndexedLocalCursor::Positioned(int32_t AFunctionCode, bool ACheckChanges, int32_t ASeekDirection,
                                        const std::function<void(bool&)>& AStep)
{
    Navigator();
    Frame(AFunctionCode, ACheckChanges, [&](bool& AFoundChanges) {
        AStep(AFoundChanges);
        if (!AFoundChanges)
            Place(ASeekDirection < 0 ? 0 : ASeekDirection, AFoundChanges);
    });
    UpdateBoFEoF();
    if (ASeekDirection >= 0)
        SeekFilteredRow(ASeekDirection);
}

bool THLVIndexedLocalCursor::CalcBoF()
{
    if (FIndexStale)
        return THLVLocalCursor::CalcBoF();
    return FIndexNavigator == nullptr || FIndexNavigator->BoF();
}

bool THLVIndexedLocalCursor::CalcEoF()
{
    if (FIndexStale)
        return THLVLocalCursor::CalcEoF();
    return FIndexNavigator == nullptr || FIndexNavigator->EoF();
}

int32_t THLVIndexedLocalCursor::GetRowNumber()
{
    if (FIndexStale)
        return THLVLocalCursor::GetRowNumber();
    if (FIndexNavigator == nullptr || (FIndexNavigator->BoF() && FIndexNavigator->EoF()))
        return 0;
    return THLVLocalCursor::GetRowNumber();
}

bool THLVIndexedLocalCursor::KeyRowVisible()
{
    // Under a key range the row was found by the search of the range's own key (its only one): it lies in the range
    // without a read of the row.
    return KeyRangeFiltered() || CheckFilterBitmap(FKeyRow);
}

bool THLVIndexedLocalCursor::FirstFromKeyRow()
{
    // The only visible row, on which the index position still stands since the search that found it (the index has
    // not changed since): the first row in index order, without a search.
    if (FIndexNavigator == nullptr || FKeyRow == 0 || Static() || !GetFiltersInEffect() || FilterRowCount() != 1 ||
        HasChanges() || FKeyRowCounter != TableManager()->GetUpdateCounter() ||
        FIndexNavigator->RowNumber() != FKeyRow || !KeyRowVisible())
        return false;
    bool placed = false;
    Logged(210, [&] {
        bool foundChanges = false;
        if (RowsetNavigator().Row() == nullptr || RowsetNavigator().Row()->Number() != FKeyRow)
            Place(1, foundChanges);
        placed = !foundChanges && RowsetNavigator().Row() != nullptr && RowsetNavigator().Row()->Number() == FKeyRow;
        if (placed) {
            FIndexNavigator->SetBoF(true);
            FIndexNavigator->SetEoF(false);
        }
    });
    if (!placed)
        return false;
    UpdateBoFEoF();
    SeekFilteredRow(1);
    return true;
}

void THLVIndexedLocalCursor::First()
{
    if (FirstFromKeyRow())
        return;
    Positioned(210, true, 1, [&](bool& AFoundChanges) { Navigator().First(AFoundChanges); });
}

void THLVIndexedLocalCursor::Last()
{
    Positioned(211, true, 2, [&](bool& AFoundChanges) { Navigator().Last(AFoundChanges); });
}

void THLVIndexedLocalCursor::Step(bool ABackward)
{
    // A walk's common step: nothing changed since the cursor last looked, and the next key inside the leaf is a
    // position as it comes (no range or one of whole numbers that holds the key, no restricted key, no rows hidden
    // by a bitmap, rows to show: what CheckStepKey accepts at once). The index moves one entry and the row is left
    // pending, as below.
    if (FIndexNavigator != nullptr && FFlagsFromNavigator && FIndexNavigator->BoundByCursor() &&
        (!FBoundingRange.Active || FIntegerRange) && (KeyRangeFiltered() || AllRowsVisible()) &&
        (Static() || !HasChanges()) && VisibleRowCount() > 0 &&
        FIndexNavigator->StepInLeaf(ABackward, FBoundingRange.Active, FIntegerLow, FIntegerHigh)) {
        const int32_t number = FIndexNavigator->EntryRowNumber();
        LeaveRowPending(number < 1 ? 0 : number, ABackward ? 2 : 1, ABackward ? 213 : 212);
        FBOF = false;
        FEOF = false;
        return;
    }
    THLVCursorIndexNavigator& navigator = Navigator();
    if (CheckForChanges(false))
        Resynchronize();
    const int32_t functionCode = ABackward ? 213 : 212;
    const int32_t direction = ABackward ? 2 : 1;
    // The common step finds no change: the index moves, without the frame's closures (a failure is logged as the
    // frame logs it), and the row is read when something uses it (see LeaveRowPending): a caller that only steps
    // and counts never reads it.
    bool foundChanges = false;
    try {
        if (ABackward)
            navigator.Prior(foundChanges);
        else
            navigator.Next(foundChanges);
    } catch (const std::exception&) {
        // Rethrown inside Logged (the exception is still the one being handled): logged, then passed on.
        Logged(functionCode, [] { throw; });
    }
    if (!foundChanges) {
        const int32_t number = navigator.RowNumber();
        LeaveRowPending(number < 1 || (navigator.BoF() && navigator.EoF()) ? 0 : number, direction, functionCode);
        UpdateBoFEoF();
        return;
    }
    // The index found a change: the cursor re-finds its row and the index moves again; a change found while
    // placing repeats only the placing.
    bool moved = false;
    bool resynchronize = true;
    Logged(functionCode, [&] { CheckForChanges(false); });
    Frame(functionCode, false, [&](bool& AFoundChanges) {
        if (resynchronize)
            Resynchronize();
        resynchronize = false;
        if (!moved) {
            if (ABackward)
                Navigator().Prior(AFoundChanges);
            else
                Navigator().Next(AFoundChanges);
            if (AFoundChanges) {
                resynchronize = true;
                return;
            }
            moved = true;
        }
        Place(direction, AFoundChanges);
    });
    UpdateBoFEoF();
}

void THLVIndexedLocalCursor::StepNext() { Step(false); }
void THLVIndexedLocalCursor::StepPrior() { Step(true); }

void THLVIndexedLocalCursor::SetRowNumber(int32_t AValue)
{
    Navigator();
    if (PlacedByNumber()) {
        FIndexStale = true;
        THLVLocalCursor::SetRowNumber(AValue);
        return;
    }
    THLVLocalCursor::SetRowNumber(AValue);
    Logged(215, [&] { Resynchronize(); });
    UpdateBoFEoF();
}

void THLVIndexedLocalCursor::PlacingByNumberEnded()
{
    if (!FIndexStale)
        return;
    FIndexStale = false;
    if (FIndexNavigator != nullptr) {
        FIndexNavigator->ClearPosition();
        FIndexNavigator->SetBoF(true);
        FIndexNavigator->SetEoF(true);
    }
    RowsetNavigator().SetRow(nullptr);
    UpdateBoFEoF();
}

bool THLVIndexedLocalCursor::SetToBookmark(THLVKeyValues& ABookmarkValues)
{
    bool found = false;
    Positioned(217, true, 0, [&](bool& AFoundChanges) {
        found = Navigator().GotoKey(ABookmarkValues, AFoundChanges) == 0 && !AFoundChanges &&
                Navigator().Key().RowID() == ABookmarkValues.RowID();
    });
    return found;
}

void THLVIndexedLocalCursor::SetToSequenceNumber(int32_t AValue)
{
    Positioned(214, true, 0, [&](bool& AFoundChanges) { Navigator().GotoSequenceNumber(AValue, AFoundChanges); });
}

void THLVIndexedLocalCursor::SetToRowValues(THLVRowValues& AValues)
{
    Navigator();
    THLVIndexKeyValues key(CharacterSet(), ActiveIndexObject());
    BuildIndexKey(AValues, -1, key);
    Positioned(216, true, 0, [&](bool& AFoundChanges) { Navigator().GotoKey(key, AFoundChanges); });
}

bool THLVIndexedLocalCursor::Locate(THLVMappedCursorColumns& AColumnsToSearch, THLVValues& AColumnValues,
                                    int32_t APartialLength, bool ACaseInsensitive)
{
    Navigator();
    const bool found = THLVLocalCursor::Locate(AColumnsToSearch, AColumnValues, APartialLength, ACaseInsensitive);
    Logged(218, [&] { Resynchronize(); });
    UpdateBoFEoF();
    return found;
}

bool THLVIndexedLocalCursor::Find(THLVKeyValues& AValues, bool ANearestMatch, bool ACaseInsensitive)
{
    Navigator();
    const int32_t partialLength = ANearestMatch ? GetPartialKeyLength(AValues) : 0;
    bool found = false;
    Positioned(219, true, -1, [&](bool& AFoundChanges) {
        THLVCursorIndexNavigator& navigator = Navigator();
        if (ANearestMatch) {
            found = navigator.Search(AValues, partialLength, ACaseInsensitive, AFoundChanges) == 0;
            return;
        }
        struct TClear {
            THLVCursorIndexNavigator& Navigator;
            ~TClear() { Navigator.ClearRestrictedKey(); }
        } clear{navigator};
        navigator.SetRestrictedKey(AValues, 0, ACaseInsensitive);
        found = navigator.Search(AValues, 0, ACaseInsensitive, AFoundChanges) == 0;
    });
    if (!SeekFilteredRow(0))
        found = CurrentRowMatches(*GetColumnsForActiveIndex(), AValues, partialLength, ACaseInsensitive);
    return found && GetRowNumber() != 0;
}

void THLVIndexedLocalCursor::Resynchronize()
{
    // (From the row navigator's row, as a stale index position asks.)
    FIndexStale = false;
    if (FIndexNavigator == nullptr) {
        THLVLocalCursor::Resynchronize();
        return;
    }
    for (int32_t round = 0;; ++round) {
        bool foundChanges = false;
        const int32_t number = THLVLocalCursor::GetRowNumber();
        if (number > 0) {
            // The row's key as stored now (the cursor's copy may be older), else as the cursor last read it.
            THLVRowsetNavigator& stored = *TableManager()->RowsetNavigator();
            const bool read = stored.GotoNumber(number, 0, foundChanges) && !foundChanges &&
                              stored.Row()->Number() == number && stored.Row()->Status() != HLV_ROW_DELETED;
            THLVIndexKeyValues key(CharacterSet(), ActiveIndexObject());
            BuildIndexKey(read ? stored.RowValues() : RowsetNavigator().RowValues(), -1, key);
            foundChanges = false;
            FIndexNavigator->GotoKey(key, foundChanges);
        }
        if (!foundChanges)
            Place(0, foundChanges);
        if (!foundChanges || round > 100)
            return;
        CheckForChanges(false);
    }
}

bool THLVIndexedLocalCursor::StandsAsQueryLeft(int32_t AFilterCount)
{
    return THLVLocalCursor::StandsAsQueryLeft(AFilterCount) && FIndexNavigator != nullptr &&
           FIndexNavigator->IndexManager() == TableManager()->GetIndexManager() && FIndexNavigator->BoundByCursor() &&
           !FRange.Active && !FSeqRange.Active;
}

void THLVIndexedLocalCursor::Rest()
{
    THLVLocalCursor::Rest();
    if (FIndexNavigator != nullptr) {
        FIndexNavigator->ClearPosition();
        FIndexNavigator->SetBoF(false);
        FIndexNavigator->SetEoF(false);
    }
}

void THLVIndexedLocalCursor::PositionAfterDelete(THLVCursorRow& ADeletedRow)
{
    if (FIndexNavigator == nullptr || Static()) {
        THLVLocalCursor::PositionAfterDelete(ADeletedRow);
        return;
    }
    // The key is gone from the index: its place is the next key.
    THLVIndexKeyValues key(CharacterSet(), ActiveIndexObject());
    BuildIndexKey(ADeletedRow.Values(), -1, key);
    for (int32_t round = 0; round < 100; ++round) {
        bool foundChanges = false;
        FIndexNavigator->GotoKey(key, foundChanges);
        if (!foundChanges)
            Place(1, foundChanges);
        if (!foundChanges)
            return;
        CheckForChanges(false);
    }
}

// ---- Ranges -----------------------------------------------------------------------------------------------------------

void THLVIndexedLocalCursor::SetRange(THLVKeyValues& AStartValues, THLVKeyValues& AEndValues)
{
    Navigator();
    Logged(220, [&] {
        CheckForChanges(false);
        FRange.Start = NewKey();
        FRange.Start->Assign(AStartValues);
        FRange.Start->SetRowID(0);
        FRange.End = NewKey();
        FRange.End->Assign(AEndValues);
        FRange.End->SetRowID(0);
        FRange.Active = true;
        try {
            BuildFilters();
        } catch (const EHLVException& error) {
            FRange.Clear();
            BuildFilters();
            RaiseFilterError(error.ErrorMsg());
        }
        Resynchronize();
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
}

void THLVIndexedLocalCursor::CancelRange()
{
    Navigator();
    Logged(221, [&] {
        if (!FRange.Active)
            return;
        FRange.Clear();
        BuildFilters();
        Resynchronize();
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
}

void THLVIndexedLocalCursor::SetSequenceRange(int32_t AStartSeqNumber, int32_t AEndSeqNumber)
{
    Navigator();
    Logged(226, [&] {
        CheckForChanges(false);
        FSeqStart = AStartSeqNumber;
        FSeqEnd = AEndSeqNumber;
        FSeqRange.Active = true;
        BuildFilters();
        Resynchronize();
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
}

void THLVIndexedLocalCursor::CancelSequenceRange()
{
    Logged(227, [&] {
        if (!FSeqRange.Active)
            return;
        FSeqRange.Clear();
        CheckForChanges(false);
        BuildFilters();
        Resynchronize();
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
}

void THLVIndexedLocalCursor::BuildRangeBitmap(THLVSparseBitmap& ABitmap)
{
    if (FActiveIndex < 0)
        return;
    THLVIndexNavigator& walker = *TableManager()->IndexNavigator(FActiveIndex);
    THLVSparseBitmap rows(false, false);
    rows.SetBitCount(ABitmap.BitCount());
    bool first = true;
    const auto merge = [&] {
        if (first)
            ABitmap.Assign(rows);
        else
            ABitmap.AndBits(rows);
        first = false;
    };
    // A walk is started again while another session changes the index under it.
    if (FRange.Active) {
        for (bool foundChanges = true; foundChanges;) {
            rows.ClearBits();
            foundChanges = false;
            walker.Search(*FRange.Start, 0, false, foundChanges);
            bool positioned = !foundChanges && walker.RowNumber() != 0 && !(walker.BoF() && walker.EoF());
            while (positioned) {
                THLVIndexKey& key = walker.Key();
                if (FRange.End->Compare(key, 0, false) < 0)
                    break;
                if (FRange.Start->Compare(key, 0, false) <= 0)
                    rows.SetBit(walker.RowNumber());
                positioned = walker.Next(foundChanges);
            }
        }
        merge();
    }
    if (FSeqRange.Active) {
        for (bool foundChanges = true; foundChanges;) {
            rows.ClearBits();
            FSeqRange.Start.reset();
            FSeqRange.End.reset();
            foundChanges = false;
            bool positioned = walker.First(foundChanges);
            for (int32_t position = 1; positioned && !foundChanges && position <= FSeqEnd; ++position) {
                if (position >= FSeqStart) {
                    rows.SetBit(walker.RowNumber());
                    std::unique_ptr<THLVContainedIndexKeyValues>& bound =
                        FSeqRange.Start == nullptr ? FSeqRange.Start : FSeqRange.End;
                    bound = NewKey();
                    bound->Assign(walker.Key());
                    bound->SetRowID(0);
                }
                positioned = walker.Next(foundChanges);
            }
        }
        if (FSeqRange.Start != nullptr && FSeqRange.End == nullptr) {
            FSeqRange.End = NewKey();
            FSeqRange.End->Assign(*FSeqRange.Start);
        }
        merge();
    }
}

bool THLVIndexedLocalCursor::InKeyRange(const THLVCursorKeyRange& ARange, THLVRowValues& AValues)
{
    if (!ARange.Active || FActiveIndex < 0)
        return true;
    if (ARange.Start == nullptr || ARange.End == nullptr)
        return false;
    THLVIndexKeyValues key(CharacterSet(), ActiveIndexObject());
    BuildIndexKey(AValues, -1, key);
    return ARange.Start->Compare(key, 0, false) <= 0 && ARange.End->Compare(key, 0, false) >= 0;
}

bool THLVIndexedLocalCursor::CheckRangeFilters(THLVRowValues& ARowValues)
{
    return InKeyRange(FRange, ARowValues) && InKeyRange(FSeqRange, ARowValues);
}

void THLVIndexedLocalCursor::KeyHullOfRows(THLVSparseBitmap& ABitmap, THLVCursorKeyRange& ARange)
{
    THLVRowsetNavigator& stored = *TableManager()->RowsetNavigator();
    for (bool foundChanges = true; foundChanges;) {
        ARange.Clear();
        foundChanges = false;
        int32_t number = 0;
        while (!foundChanges && ABitmap.NextBitSet(number)) {
            if (!stored.GotoNumber(number, 0, foundChanges) || foundChanges || stored.Row()->Number() != number ||
                stored.Row()->Status() == HLV_ROW_DELETED)
                continue;
            THLVIndexKeyValues key(CharacterSet(), ActiveIndexObject());
            BuildIndexKey(stored.RowValues(), -1, key);
            key.SetRowID(0);
            if (ARange.Start == nullptr || ARange.Start->Compare(key, 0, false) > 0) {
                ARange.Start = NewKey();
                ARange.Start->Assign(key);
            }
            if (ARange.End == nullptr || ARange.End->Compare(key, 0, false) < 0) {
                ARange.End = NewKey();
                ARange.End->Assign(key);
            }
        }
    }
    ARange.Active = ARange.Start != nullptr;
}

void THLVIndexedLocalCursor::IndexKeyTaken(int32_t AIndexNumber, THLVIndexKey& AKey, bool AFollowsLast)
{
    if (AIndexNumber != FActiveIndex || FWalkHull.Active)
        return;
    // The next key of a range walked in order is the new end, without a comparison: only its values are copied
    // (the end key has the index's column count and row ID 0 since the first key taken).
    if (AFollowsLast && FWalkKeys.End != nullptr) {
        FWalkKeys.End->THLVValues::Assign(AKey);
        return;
    }
    // The walk of one range goes in index order; the ranges of an IN list may come in any order. A key past the
    // end so far (the common case of a walk in index order) cannot lie before the start: one comparison.
    if (FWalkKeys.End != nullptr && FWalkKeys.End->Compare(AKey, 0, false) < 0) {
        FWalkKeys.End->Assign(AKey);
        FWalkKeys.End->SetRowID(0);
        return;
    }
    if (FWalkKeys.Start == nullptr || FWalkKeys.Start->Compare(AKey, 0, false) > 0) {
        if (FWalkKeys.Start == nullptr)
            FWalkKeys.Start = NewKey();
        FWalkKeys.Start->Assign(AKey);
        FWalkKeys.Start->SetRowID(0);
    }
    if (FWalkKeys.End == nullptr || FWalkKeys.End->Compare(AKey, 0, false) < 0) {
        if (FWalkKeys.End == nullptr)
            FWalkKeys.End = NewKey();
        FWalkKeys.End->Assign(AKey);
        FWalkKeys.End->SetRowID(0);
    }
    FWalkKeys.Active = true;
}

void THLVIndexedLocalCursor::IndexFilterDone(bool ASucceeded)
{
    // Only a filter answered whole bounds the rows: a walk given up part-way took some of them.
    if (ASucceeded && FWalkKeys.Active && !FWalkHull.Active)
        std::swap(FWalkHull, FWalkKeys);
    FWalkKeys.Clear();
}

THLVIndexKey* THLVIndexedLocalCursor::SearchUniqueKey(int32_t AIndexNumber, THLVValue& AValue, bool& ASearched)
{
    ASearched = false;
    // Only an index position that stands nowhere is taken for it: a step under way (a change found while it places
    // the row builds the filters again) goes on from where its navigator stands.
    if (AIndexNumber != FActiveIndex || FIndexNavigator == nullptr || FIndexNavigator->RowNumber() != 0)
        return nullptr;
    THLVIndex* index = ActiveIndexObject();
    if (!index->UniqueKeys() || index->IndexColumns().Count() != 1)
        return nullptr;
    THLVCursorIndexNavigator& navigator = *FIndexNavigator;
    struct TBounded {
        THLVCursorIndexNavigator& Navigator;
        ~TBounded() { Navigator.SetUnbounded(false); }
    } bounded{navigator};
    navigator.SetUnbounded(true);
    bool foundChanges = false;
    THLVInValues values(CharacterSet());
    values.Add(&AValue);
    const bool bof = navigator.BoF();
    const bool eof = navigator.EoF();
    const int32_t c = navigator.Search(values, 0, false, foundChanges);
    if (foundChanges) {
        // The table's walker answers instead; the position stands nowhere again.
        navigator.ClearPosition();
        navigator.SetBoF(bof);
        navigator.SetEoF(eof);
        return nullptr;
    }
    ASearched = true;
    FKeySearched = true;
    FKeyRowCounter = TableManager()->GetUpdateCounter();
    if (c != 0 || navigator.RowNumber() == 0 || navigator.Key().Items(0)->Null())
        return nullptr;
    FKeyRow = navigator.RowNumber();
    return &navigator.Key();
}

namespace {

// The first index whose leading key column is the ascending whole-number column at AColumnPosition: with AUnique a
// unique index of that one column, otherwise a non-unique one (of one or more columns); -1 when there is none.
int32_t WholeNumberKeyIndex(THLVIndexes& AIndexes, int32_t AColumnPosition, bool AUnique)
{
    for (int32_t i = 0; i < AIndexes.Count(); ++i) {
        THLVIndex* index = AIndexes.GetIndex(i);
        const int32_t columns = index->IndexColumns().Count();
        if (index->UniqueKeys() != AUnique || index->IndexType() == HLV_INDEX_TEXT || columns < 1 ||
            (AUnique && columns != 1))
            continue;
        THLVIndexColumn* keyColumn = index->IndexColumns().GetIndexColumn(0);
        THLVColumn* source = keyColumn->SourceColumn();
        if (source != nullptr && !keyColumn->Descending() && source->Position() == AColumnPosition &&
            (source->DataType() == HLV_TYPE_SMALLINT || source->DataType() == HLV_TYPE_INTEGER ||
             source->DataType() == HLV_TYPE_BIGINT))
            return i;
    }
    return -1;
}

} // namespace

int32_t THLVIndexedLocalCursor::UniqueIntegerIndex(int32_t AColumnPosition)
{
    return WholeNumberKeyIndex(Table()->Indexes(), AColumnPosition, true);
}

int32_t THLVIndexedLocalCursor::UniqueKeyNumber(THLVIndexNavigator& AIndex, int64_t AKey, int32_t ANumber,
                                                bool AChanges)
{
    int32_t number = ANumber;
    bool changes = AChanges;
    if (number < 0 && !changes) {
        // The general search, with the key as a value of the key column's type (no row has a number outside it).
        if (!SetSeekKey(AIndex, AKey))
            return 0;
        number = AIndex.FindUniqueKey(*FSeekKey, changes);
    }
    return changes || number < 0 ? -1 : number;
}

int32_t THLVIndexedLocalCursor::SeekUniqueRowOtherwise(THLVIndexNavigator& AIndex, int64_t AKey, int32_t ANumber,
                                                       bool AChanges, THLVCursorRow& ARow)
{
    const int32_t number = UniqueKeyNumber(AIndex, AKey, ANumber, AChanges);
    return number <= 0 ? number : ReadSeekRow(number, ARow);
}

bool THLVIndexedLocalCursor::SetSeekKey(THLVIndexNavigator& AIndex, int64_t AKey)
{
    const int32_t type = AIndex.Index()->IndexColumns().GetIndexColumn(0)->SourceColumn()->DataType();
    if ((type == HLV_TYPE_SMALLINT && (AKey < INT16_MIN || AKey > INT16_MAX)) ||
        (type == HLV_TYPE_INTEGER && (AKey < INT32_MIN || AKey > INT32_MAX)))
        return false;
    if (FSeekKey == nullptr) {
        FSeekValue = std::make_unique<THLVContainedValue>(CharacterSet());
        FSeekKey = std::make_unique<THLVInValues>(CharacterSet());
        FSeekKey->Add(FSeekValue.get());
    }
    FSeekValue->SetDataType(type);
    if (type == HLV_TYPE_BIGINT)
        FSeekValue->SetAsLargeInt(AKey);
    else if (type == HLV_TYPE_SMALLINT)
        FSeekValue->SetAsSmallInt(static_cast<int16_t>(AKey));
    else
        FSeekValue->SetAsInteger(static_cast<int32_t>(AKey));
    return true;
}

int32_t THLVIndexedLocalCursor::EqualIntegerIndex(int32_t AColumnPosition)
{
    return WholeNumberKeyIndex(Table()->Indexes(), AColumnPosition, false);
}

int32_t THLVIndexedLocalCursor::SeekEqualRows(int32_t AIndexNumber, int64_t AKey, THLVCursorRow& ARow,
                                              const std::function<bool()>& AVisit)
{
    // The table's own navigator of the index (as the filters' index answers walk it): the cursor's position stays.
    THLVIndexNavigator& index = *TableManager()->IndexNavigator(AIndexNumber);
    bool changes = false;
    // A key of a few rows (the common case) has their numbers read from the index's pages in place; the rows are
    // read once no page is held.
    std::array<int32_t, SeekRowsBatch> numbers;
    const int32_t found = FindEqualKeyRows(index, AKey, numbers.data(), SeekRowsBatch, changes);
    if (changes)
        return -1;
    int32_t visited = 0;
    if (found <= SeekRowsBatch) {
        for (int32_t i = 0; i < found; ++i) {
            if (ReadSeekRow(numbers[static_cast<size_t>(i)], ARow) < 0)
                return -1;
            ++visited;
            if (!AVisit())
                break;
        }
        return visited;
    }
    // More rows: the navigator walks them from the first.
    if (!SetSeekKey(index, AKey))
        return 0;
    index.Search(*FSeekKey, 0, false, changes);
    bool positioned = !changes && index.RowNumber() != 0;
    while (positioned) {
        // The keys equal to AKey lie together from the first one the search found (a NULL key sorts first).
        THLVValue& key = *index.Key().Items(0);
        if (key.Null() || key.AsLargeInt() != AKey)
            break;
        if (ReadSeekRow(index.RowNumber(), ARow) < 0)
            return -1;
        ++visited;
        if (!AVisit())
            return visited;
        positioned = index.Next(changes);
    }
    return changes ? -1 : visited;
}

void THLVIndexedLocalCursor::TColumnRows::Reset()
{
    Refused = false;
    Next = 1;
    Complete = false;
    Met.clear();
    // A large table of values goes (the next walk may meet few); a small one is emptied for the next walk.
    constexpr size_t SmallSlots = 1024;
    if (Slots.size() > SmallSlots)
        Slots = {};
    else if (Keys > 0)
        std::fill(Slots.begin(), Slots.end(), TKey{0, -1, -1});
    Keys = 0;
}

int32_t THLVIndexedLocalCursor::TColumnRows::FirstOf(int64_t AKey) const
{
    if (Keys == 0)
        return -1;
    const size_t mask = Slots.size() - 1;
    for (size_t slot = Home(AKey);; slot = (slot + 1) & mask) {
        const TKey& key = Slots[slot];
        if (key.First < 0)
            return -1;
        if (key.Key == AKey)
            return key.First;
    }
}

void THLVIndexedLocalCursor::TColumnRows::Add(int64_t AKey, int32_t ANumber)
{
    // At most half the slots in use.
    if (static_cast<size_t>(Keys + 1) * 2 > Slots.size())
        Rehash(std::max<size_t>(64, Slots.size() * 2));
    const int32_t at = static_cast<int32_t>(Met.size());
    Met.push_back({ANumber, -1});
    const size_t mask = Slots.size() - 1;
    for (size_t slot = Home(AKey);; slot = (slot + 1) & mask) {
        TKey& key = Slots[slot];
        if (key.First < 0) {
            key = {AKey, at, at};
            ++Keys;
            return;
        }
        if (key.Key == AKey) {
            Met[static_cast<size_t>(key.Last)].NextSame = at;
            key.Last = at;
            return;
        }
    }
}

void THLVIndexedLocalCursor::TColumnRows::Rehash(size_t ACapacity)
{
    std::vector<TKey> old(ACapacity, TKey{0, -1, -1});
    old.swap(Slots);
    Shift = 64 - std::countr_zero(ACapacity);
    const size_t mask = ACapacity - 1;
    for (const TKey& key : old)
        if (key.First >= 0) {
            size_t slot = Home(key.Key);
            while (Slots[slot].First >= 0)
                slot = (slot + 1) & mask;
            Slots[slot] = key;
        }
}

THLVIndexedLocalCursor::TColumnRows& THLVIndexedLocalCursor::ColumnRows(int32_t AColumnPosition)
{
    // (Kept for one statement execution: a rollback takes the update counter back, and later changes could reach
    // the same count with other rows.)
    const int32_t counter = TableManager()->GetUpdateCounter();
    const uint64_t execution = Session()->Evaluator().StatementExecution();
    auto kept = std::find_if(FColumnRows.begin(), FColumnRows.end(),
                             [AColumnPosition](const TColumnRows& ARows) { return ARows.Position == AColumnPosition; });
    // (Rows being visited stay as they are: SeekColumnRows refuses to walk them again from within a visit.)
    if (kept != FColumnRows.end() &&
        (kept->Walking || (kept->UpdateCounter == counter && kept->Execution == execution)))
        return *kept;
    TColumnRows& keyed = kept != FColumnRows.end() ? *kept : FColumnRows.emplace_back();
    keyed.Position = AColumnPosition;
    keyed.UpdateCounter = counter;
    keyed.Execution = execution;
    keyed.Reset();
    return keyed;
}

int32_t THLVIndexedLocalCursor::SeekColumnRows(int32_t AColumnPosition, int64_t AKey, THLVCursorRow& ARow,
                                               const std::function<bool()>& AVisit)
{
    TColumnRows& keyed = ColumnRows(AColumnPosition);
    if (keyed.Refused || keyed.Walking)
        return -1;
    keyed.Walking = true;
    struct TWalking {
        bool& Flag;
        ~TWalking() { Flag = false; }
    } walking{keyed.Walking};
    int32_t visited = 0;
    // The rows of AKey met so far, in row order.
    for (int32_t at = keyed.FirstOf(AKey); at >= 0; at = keyed.Met[static_cast<size_t>(at)].NextSame) {
        if (ReadSeekRow(keyed.Met[static_cast<size_t>(at)].Number, ARow) < 0)
            return -1;
        ++visited;
        if (!AVisit())
            return visited;
    }
    if (keyed.Complete)
        return visited;
    // The walk goes on: every row met is kept by its value (a NULL equals no key); AKey's rows are visited as met.
    bool stopped = false;
    bool unread = false;
    const bool keyable =
        WalkStoredColumnFrom(AColumnPosition, keyed.Next, [&](THLVStaticRowValue& AValue, int32_t ANumber) {
            if (!IsWholeNumberType(AValue.DataType()))
                return TColumnStep::Refuse;
            int64_t key = 0;
            if (!AValue.ReadWholeNumber(key))
                return TColumnStep::Next;
            keyed.Add(key, ANumber);
            if (key != AKey)
                return TColumnStep::Next;
            if (ReadSeekRow(ANumber, ARow) < 0) {
                unread = true;
                return TColumnStep::Stop;
            }
            ++visited;
            if (AVisit())
                return TColumnStep::Next;
            stopped = true;
            return TColumnStep::Stop;
        });
    if (!keyable) {
        keyed.Reset();
        keyed.Refused = true;
        return -1;
    }
    if (unread)
        return -1;
    if (!stopped)
        keyed.Complete = true;
    return visited;
}

int32_t THLVIndexedLocalCursor::SeekAnyRow(int32_t AIndexNumber, bool AUnique, int64_t AKey)
{
    // The table's own navigator of the index, as SeekUniqueRow and SeekEqualRows search it. The index holds an entry
    // exactly for every row of the table as this session sees it (a deleted row's entries go with it), so an entry
    // found is a row that exists: no row is read.
    THLVIndexNavigator& index = *TableManager()->IndexNavigator(AIndexNumber);
    bool changes = false;
    if (!AUnique) {
        int32_t first = 0;
        const int32_t found = FindEqualKeyRows(index, AKey, &first, 1, changes);
        return changes ? -1 : found > 0 ? 1 : 0;
    }
    const int32_t fast = index.FindUniqueInteger(AKey, changes);
    const int32_t number = UniqueKeyNumber(index, AKey, fast, changes);
    return number <= 0 ? number : 1;
}

int32_t THLVIndexedLocalCursor::FindEqualKeyRows(THLVIndexNavigator& AIndex, int64_t AKey, int32_t* ANumbers,
                                                 int32_t AMax, bool& AChanges)
{
    const int32_t found = AIndex.FindIntegerKeyRows(AKey, ANumbers, AMax, AChanges);
    if (AChanges)
        return 0;
    if (found >= 0)
        return found;
    if (!SetSeekKey(AIndex, AKey))
        return 0;
    return AIndex.FindKeyRows(*FSeekKey, ANumbers, AMax, AChanges);
}

int32_t THLVIndexedLocalCursor::ReadSeekRow(int32_t ANumber, THLVCursorRow& ARow)
{
    const int32_t number = ANumber;
    bool changes = false;
    THLVRowsetNavigator& rows = *TableManager()->RowsetNavigator();
    THLVHeldRow held;
    if (rows.FindHeldRow(number, 1, held))
        return TakeSeekRow(number, held, ARow);
    THLVRowsetManager& manager = *rows.RowsetManager();
    if (number > manager.LastNumber())
        return -1;
    // Rows asked for in file order are read a run at a time, as a walk reads them; others one by one.
    const int32_t maxRun = manager.MaxReadAheadBufferCount();
    const bool inOrder = number > FSeekLastNumber && number - FSeekLastNumber <= maxRun;
    const int32_t run = inOrder ? std::min(maxRun, manager.LastNumber() - number + 1) : 1;
    THLVRowsetRow* row = manager.GetRow(number, run > 1, run > 1 ? 1 : 0, run, changes);
    if (row == nullptr || changes)
        return -1;
    // The row is now cached or in the window just read.
    manager.PutRow(row);
    return rows.FindHeldRow(number, 1, held) ? TakeSeekRow(number, held, ARow) : -1;
}

int32_t THLVIndexedLocalCursor::TakeSeekRow(int32_t ANumber, const THLVHeldRow& AHeld, THLVCursorRow& ARow)
{
    if (AHeld.Status != 0)
        return -1;
    FSeekLastNumber = ANumber;
    TakeHeldRow(ARow, ANumber, AHeld);
    return 1;
}

bool THLVIndexedLocalCursor::AnswerByKeyRange(THLVExprToken* ACondition, int32_t& ARowCount, String& AAccess)
{
    if (FActiveIndex < 0 || FIndexNavigator == nullptr || ACondition == nullptr)
        return false;
    THLVIndex* index = ActiveIndexObject();
    if (index->IndexType() == HLV_INDEX_TEXT || index->IndexColumns().Count() != 1)
        return false;
    THLVIndexColumn* keyColumn = index->IndexColumns().GetIndexColumn(0);
    THLVColumn* source = keyColumn->SourceColumn();
    if (source == nullptr || keyColumn->Descending() || source->DataType() != HLV_TYPE_INTEGER)
        return false;
    THLVExprToken* column = nullptr;
    int32_t low = 0, high = 0;
    if (!IntegerConditionRange(ACondition, column, low, high) || column->Position != source->Position())
        return false;
    // An equality on a unique key is one search of the cursor's own index position, which stays on the row found
    // (FirstFromKeyRow starts there); it is this index's when no other index leads with the column (that one would
    // answer it otherwise).
    bool descending = false;
    const bool uniqueEquality =
        ACondition->TokenType == ttBINARY && ACondition->TokenOperator == toEQ && index->UniqueKeys();
    if (uniqueEquality && IndexForColumn(column, descending) != FActiveIndex)
        return false;
    // Keys of the active index (SetActiveIndex drops them), used again from build to build.
    for (std::unique_ptr<THLVContainedIndexKeyValues>* bound : {&FFilterKeys.Start, &FFilterKeys.End}) {
        if (*bound == nullptr)
            *bound = NewKey();
        (*bound)->Reset();
        (*bound)->Items(0)->SetAsInteger(bound == &FFilterKeys.Start ? low : high);
    }
    // The rows of any other range are counted from the index's leaves, again while another session changes the
    // index under the count.
    int32_t count = 0;
    bool searched = false;
    if (uniqueEquality)
        count = SearchUniqueKey(FActiveIndex, *FFilterKeys.Start->Items(0), searched) != nullptr ? 1 : 0;
    if (low <= high && !searched) {
        THLVIndexNavigator& walker = *TableManager()->IndexNavigator(FActiveIndex);
        bool foundChanges = true;
        for (int32_t round = 0; foundChanges; ++round) {
            if (round == 100)
                return false;
            foundChanges = false;
            count = walker.CountEntries(*FFilterKeys.Start, *FFilterKeys.End, foundChanges);
        }
    }
    FFilterKeyColumn = source->Position();
    FFilterKeyLow = low;
    FFilterKeyHigh = high;
    FFilterKeys.Active = true;
    ARowCount = count;
    AAccess = u"INDEX " + index->GetName();
    return true;
}

int32_t THLVIndexedLocalCursor::NarrowRangeIndex(THLVExprToken* ACondition)
{
    THLVExprToken* column = nullptr;
    int32_t low = 0, high = 0;
    if (!UseIndexes || ACondition == nullptr || !IntegerConditionRange(ACondition, column, low, high))
        return -1;
    bool descending = false;
    const int32_t number = IndexForColumn(column, descending);
    if (number < 0 || descending)
        return -1;
    THLVIndex* index = Table()->Indexes().GetIndex(number);
    THLVColumn* source = index->IndexColumns().Count() == 1 ? index->IndexColumns().GetIndexColumn(0)->SourceColumn()
                                                            : nullptr;
    if (source == nullptr || source->DataType() != HLV_TYPE_INTEGER)
        return -1;
    if (low > high)
        return number;
    // One key of a unique index holds one row at most: no count needed.
    const int32_t rows = TableManager()->GetRowsetManager()->RowCount();
    if (low == high && rows >= 50 &&
        (index->IndexType() == HLV_INDEX_PRIMARY_KEY || index->IndexType() == HLV_INDEX_UNIQUE))
        return number;
    THLVContainedIndexKeyValues start(CharacterSet(), index);
    THLVContainedIndexKeyValues end(CharacterSet(), index);
    start.Reset();
    end.Reset();
    start.Items(0)->SetAsInteger(low);
    end.Items(0)->SetAsInteger(high);
    bool foundChanges = false;
    const int32_t count = TableManager()->IndexNavigator(number)->CountEntries(start, end, foundChanges);
    return !foundChanges && count <= rows / 50 ? number : -1;
}

void THLVIndexedLocalCursor::UseNarrowRangeOrder(THLVExprToken* ACondition, int32_t& ASavedOrder)
{
    const int32_t narrow = NarrowRangeIndex(ACondition);
    if (narrow >= 0) {
        if (ASavedOrder < 0 && narrow != FActiveIndex)
            ASavedOrder = FActiveIndex;
        SetActiveIndex(narrow);
    } else if (ASavedOrder >= 0) {
        SetActiveIndex(ASavedOrder);
        ASavedOrder = -1;
    }
}

void THLVIndexedLocalCursor::DropFilterKeyRange()
{
    FFilterKeys.Active = false;
    MergeBoundingRange();
}

bool THLVIndexedLocalCursor::InFilterKeyRange(THLVRowValues& AValues)
{
    // The column is of type Integer (AnswerByKeyRange).
    THLVValue& value = *AValues.Items(FFilterKeyColumn);
    if (value.GetNull())
        return false;
    const int32_t key = value.GetDataInteger();
    return key >= FFilterKeyLow && key <= FFilterKeyHigh;
}

int32_t THLVIndexedLocalCursor::FilterKeyRangeRowsAhead(int32_t ADirection, int32_t AMax)
{
    // The rows that follow in the index's leaf: those the walk reads next.
    return FIndexNavigator != nullptr ? FIndexNavigator->GetReadAhead(0, ADirection, AMax) : 1;
}

void THLVIndexedLocalCursor::FiltersBuilding()
{
    FWalkKeys.Clear();
    FWalkHull.Clear();
    FKeyRow = 0;
    FKeySearched = false;
}

void THLVIndexedLocalCursor::FiltersBuilt(bool AConditions)
{
    // A unique key's search moved the index position: it stays only on a row the filters show, else the cursor has
    // no position (as when nothing was found).
    if (FKeySearched && FIndexNavigator != nullptr && (FKeyRow == 0 || !KeyRowVisible())) {
        FKeyRow = 0;
        FIndexNavigator->ClearPosition();
        FIndexNavigator->SetBoF(true);
        FIndexNavigator->SetEoF(true);
    }
    FKeySearched = false;
    FExprRange.Clear();
    // A filter that keeps fewer than 2 % of the rows also gives the key range of its rows, so index walks skip the
    // keys outside it. A filter answered by a walk of the active index gave that range already (every filtered row
    // is among the rows it took); otherwise the rows are read for their keys, unless the caller walks no index after
    // the build (it only counts the rows, or the build's visitor took every row from its walk): a later walk then
    // tests the keys outside against the bitmap.
    if (AConditions && FActiveIndex >= 0 && FilterRowCount() > 0 && !KeyRangeFiltered() && !FilterRowsVisited() &&
        !FSkipKeyHull) {
        const int64_t physical = TableManager()->GetRowsetManager()->LastNumber();
        if (physical > 0 && static_cast<int64_t>(FilterRowCount()) * 100 / physical <= 1) {
            if (FWalkHull.Active)
                std::swap(FExprRange, FWalkHull);
            else
                KeyHullOfRows(FilterBitmap(), FExprRange);
        }
    }
    FWalkHull.Clear();
    FWalkKeys.Clear();
    MergeBoundingRange();
}

void THLVIndexedLocalCursor::MergeBoundingRange()
{
    // A partial key covers every key that begins with it: on a tie the shorter one is the wider bound.
    const auto wider = [](THLVContainedIndexKeyValues& ANew, THLVContainedIndexKeyValues& AOld, int32_t ASign) {
        const int32_t c = ANew.Compare(AOld, 0, false) * ASign;
        return c < 0 || (c == 0 && ANew.Count() < AOld.Count());
    };
    THLVContainedIndexKeyValues* start = nullptr;
    THLVContainedIndexKeyValues* end = nullptr;
    for (THLVCursorKeyRange* range : {&FRange, &FSeqRange, &FExprRange, &FFilterKeys}) {
        if (!range->Active || range->Start == nullptr || range->End == nullptr)
            continue;
        if (start == nullptr || wider(*range->Start, *start, 1))
            start = range->Start.get();
        if (end == nullptr || wider(*range->End, *end, -1))
            end = range->End.get();
    }
    if (start == nullptr) {
        // (Its key objects go to the table's spare keys, for the next merge of this cursor or of another.)
        TableManager()->KeepSpareKey(std::move(FBoundingRange.Start));
        TableManager()->KeepSpareKey(std::move(FBoundingRange.End));
        FBoundingRange.Clear();
        return;
    }
    // The key objects were made for the active index (SetActiveIndex clears the range before it merges again).
    if (FBoundingRange.Start == nullptr)
        FBoundingRange.Start = NewKey();
    FBoundingRange.Start->Assign(*start);
    if (FBoundingRange.End == nullptr)
        FBoundingRange.End = NewKey();
    FBoundingRange.End->Assign(*end);
    FBoundingRange.Active = true;
    // One value at both ends on an ascending Integer leading column (the key values take the column's type): the
    // whole numbers. NULL sorts first there, so a key whose leading value is NULL lies before the range.
    FIntegerRange = false;
    if (FIndexNavigator == nullptr)
        return;
    THLVIndexColumns& columns = FIndexNavigator->Index()->IndexColumns();
    if (FBoundingRange.Start->Count() != 1 || FBoundingRange.End->Count() != 1 || columns.Count() == 0)
        return;
    THLVIndexColumn* leading = columns.GetIndexColumn(0);
    if (leading->Descending() || leading->SourceColumn() == nullptr ||
        leading->SourceColumn()->DataType() != HLV_TYPE_INTEGER)
        return;
    THLVValue& low = *FBoundingRange.Start->Items(0);
    THLVValue& high = *FBoundingRange.End->Items(0);
    if (low.GetNull() || high.GetNull())
        return;
    FIntegerRange = true;
    FIntegerLow = low.GetDataInteger();
    FIntegerHigh = high.GetDataInteger();
}

void THLVIndexedLocalCursor::CopyKeyRange(THLVCursorKeyRange& AFrom, THLVCursorKeyRange& ATo)
{
    const auto copy = [&](std::unique_ptr<THLVContainedIndexKeyValues>& AKey,
                          std::unique_ptr<THLVContainedIndexKeyValues>& AInto) {
        if (AKey == nullptr) {
            AInto.reset();
            return;
        }
        if (AInto == nullptr)
            AInto = NewKey();
        AInto->Assign(*AKey);
    };
    copy(AFrom.Start, ATo.Start);
    copy(AFrom.End, ATo.End);
    ATo.Active = AFrom.Active;
}

std::shared_ptr<void> THLVIndexedLocalCursor::KeepFilterBounds()
{
    auto kept = std::make_shared<THLVCursorKeyRange>();
    CopyKeyRange(FExprRange, *kept);
    return kept;
}

bool THLVIndexedLocalCursor::RestoreFilterBounds(void* ABounds)
{
    // The same rows as when the range was kept (the memo is forgotten when the active index changes).
    CopyKeyRange(*static_cast<THLVCursorKeyRange*>(ABounds), FExprRange);
    FWalkHull.Clear();
    FWalkKeys.Clear();
    MergeBoundingRange();
    return true;
}

} // namespace hlv
