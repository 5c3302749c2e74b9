// The indexed local cursor: index-order navigation over the active index's navigator, with the row navigator
// placed on the same row after every step; key ranges merged into the filter bitmap and into the navigator's range.
#include "hlv/db/cursor/hlvlocalindexcursor.h"

#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/db/statement/hlvlocalstmt.h"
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

bool THLVIndexedLocalCursor::CalcBoF() { return FIndexNavigator == nullptr || FIndexNavigator->BoF(); }
bool THLVIndexedLocalCursor::CalcEoF() { return FIndexNavigator == nullptr || FIndexNavigator->EoF(); }

int32_t THLVIndexedLocalCursor::GetRowNumber()
{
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
    THLVLocalCursor::SetRowNumber(AValue);
    Logged(215, [&] { Resynchronize(); });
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

int32_t THLVIndexedLocalCursor::UniqueIntegerIndex(int32_t AColumnPosition)
{
    THLVIndexes& indexes = Table()->Indexes();
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        THLVIndex* index = indexes.GetIndex(i);
        if (!index->UniqueKeys() || index->IndexType() == HLV_INDEX_TEXT || index->IndexColumns().Count() != 1)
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

// (Inline: QuickSeekRow asks for every outer row; a row found and held is the common case.)
[[gnu::always_inline]] inline int32_t THLVIndexedLocalCursor::SeekUniqueRow(int32_t AIndexNumber, int64_t AKey,
                                                                            THLVCursorRow& ARow)
{
    // The table's own navigators (as the filters' index answers use them): the cursor's position stays.
    THLVIndexNavigator& index = *TableManager()->IndexNavigator(AIndexNumber);
    bool changes = false;
    const int32_t number = index.FindUniqueInteger(AKey, changes);
    // The row's bytes go straight into ARow from where the row file holds them (the cache, or a read window, which
    // is never older than the file); the table's row navigator and its copy of the row are not used.
    THLVHeldRow held;
    if (number > 0 && !changes && TableManager()->RowsetNavigator()->FindHeldRow(number, 1, held))
        return TakeSeekRow(number, held, ARow);
    return SeekUniqueRowOtherwise(index, AKey, number, changes, ARow);
}

int32_t THLVIndexedLocalCursor::SeekUniqueRowOtherwise(THLVIndexNavigator& AIndex, int64_t AKey, int32_t ANumber,
                                                       bool AChanges, THLVCursorRow& ARow)
{
    int32_t number = ANumber;
    bool changes = AChanges;
    if (number < 0 && !changes) {
        // The general search, with the key as a value of the key column's type (no row has a number outside it).
        const int32_t type = AIndex.Index()->IndexColumns().GetIndexColumn(0)->SourceColumn()->DataType();
        if ((type == HLV_TYPE_SMALLINT && (AKey < INT16_MIN || AKey > INT16_MAX)) ||
            (type == HLV_TYPE_INTEGER && (AKey < INT32_MIN || AKey > INT32_MAX)))
            return 0;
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
        number = AIndex.FindUniqueKey(*FSeekKey, changes);
    }
    if (changes || number < 0)
        return -1;
    if (number == 0)
        return 0;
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
    THLVContainedIndexKeyValues start(CharacterSet(), index);
    THLVContainedIndexKeyValues end(CharacterSet(), index);
    start.Reset();
    end.Reset();
    start.Items(0)->SetAsInteger(low);
    end.Items(0)->SetAsInteger(high);
    bool foundChanges = false;
    const int32_t count = TableManager()->IndexNavigator(number)->CountEntries(start, end, foundChanges);
    return !foundChanges && count <= TableManager()->GetRowsetManager()->RowCount() / 50 ? number : -1;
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
    // is among the rows it took); otherwise the rows are read for their keys.
    if (AConditions && FActiveIndex >= 0 && FilterRowCount() > 0 && !KeyRangeFiltered()) {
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

// ---- Table reference values -------------------------------------------------------------------------------------------

struct THLVCursorValue::TJoinKey {
    // Known: the outer values make a key, which is the whole number Value (Number) or else Text.
    bool Known = false;
    bool Number = false;
    int64_t Value = 0;
    String Text;
};

struct THLVCursorValue::TJoinRows {
    static constexpr size_t MaxEntries = 4096;
    struct TEntry {
        // nullptr: no row matched.
        std::unique_ptr<THLVCursorRow> Row;
        // More than one row matched: the key is walked through the cursor.
        bool Many = false;
    };
    int32_t Handle = 0;
    int32_t UpdateCounter = 0;
    bool Blobs = false;
    // The filter's outer-value references that make a key (Keyed false: the filter reads more than them) and the
    // evaluator that reads them.
    bool Keyed = false;
    std::vector<THLVExprToken*> KeyTokens;
    THLVExprEvaluator* Evaluator = nullptr;
    std::unordered_map<String, TEntry> Entries;
    // The keys of a single whole-number outer value of type NumberType (the first such value's type), as numbers:
    // no text is made or hashed for every outer row. The small non-negative ones (the keys of a small joined table
    // mostly are) are found by their place in an array, the others by a hash.
    struct TNumbers {
        static constexpr int64_t DirectKeys = static_cast<int64_t>(MaxEntries);
        // Entry N of key N; Present: the key was met.
        struct TSlot {
            TEntry Entry;
            bool Present = false;
        };
        std::vector<TSlot> Direct;
        std::unordered_map<int64_t, TEntry> Others;
        size_t Count = 0;

        size_t size() const { return Count; }
        void clear()
        {
            Direct.clear();
            Others.clear();
            Count = 0;
        }
        // The one row kept for the key (nullptr: the key is unknown, matched nothing or matched more than one row).
        [[gnu::always_inline]] THLVCursorRow* SingleRow(int64_t AKey) const
        {
            if (static_cast<uint64_t>(AKey) < Direct.size()) {
                const TEntry& entry = Direct[static_cast<size_t>(AKey)].Entry;
                return entry.Many ? nullptr : entry.Row.get();
            }
            if (AKey >= 0 && AKey < DirectKeys)
                return nullptr;
            const auto found = Others.find(AKey);
            return found != Others.end() && !found->second.Many ? found->second.Row.get() : nullptr;
        }
        TEntry* Find(int64_t AKey)
        {
            if (static_cast<uint64_t>(AKey) < Direct.size()) {
                TSlot& slot = Direct[static_cast<size_t>(AKey)];
                return slot.Present ? &slot.Entry : nullptr;
            }
            if (AKey >= 0 && AKey < DirectKeys)
                return nullptr;
            const auto found = Others.find(AKey);
            return found != Others.end() ? &found->second : nullptr;
        }
        // The key's entry, made empty when new (as std::unordered_map's operator[]).
        TEntry& operator[](int64_t AKey)
        {
            if (AKey >= 0 && AKey < DirectKeys) {
                if (static_cast<uint64_t>(AKey) >= Direct.size())
                    Direct.resize(static_cast<size_t>(AKey) + 1);
                TSlot& slot = Direct[static_cast<size_t>(AKey)];
                if (!slot.Present) {
                    slot.Present = true;
                    ++Count;
                }
                return slot.Entry;
            }
            const auto [place, added] = Others.try_emplace(AKey);
            if (added)
                ++Count;
            return place->second;
        }
    };
    TNumbers Numbers;
    int32_t NumberType = 0;
    // The first row of the key met last, until the next step tells whether it is the only one.
    TJoinKey PendingKey;
    std::unique_ptr<THLVCursorRow> Pending;
    // QuickJoinRow's way, resolved once for the walk (Join nullptr: not resolved): the join and its filter, the
    // key token's value and its table's value as they were, the outer table and the key column's position in its
    // rows, and the joined table's manager (whose update counter the rows were kept under).
    THLVExprToken* Join = nullptr;
    THLVBaseObject* Filter = nullptr;
    THLVValue* KeyValue = nullptr;
    THLVValue* OuterValue = nullptr;
    THLVCursorValue* Outer = nullptr;
    int32_t OuterPosition = 0;
    THLVTableManager* Table = nullptr;
    // The outer value object met last in the outer table's own row (which lives as long as its cursor), when it is
    // a stored column of the type NumberType: its number is then read straight from its area in the row buffer
    // (StoredOffset, up to StoredEnd) without asking its type, kind and column again.
    THLVValue* StoredValue = nullptr;
    size_t StoredOffset = 0;
    size_t StoredEnd = 0;
    // SeekJoinRow's way: the unique index of the joined table's key column (-1: none, -2: not yet asked), the row
    // object a sought row is read into while rows are not kept, and whether they are: rows are kept while they are
    // found again at least as often as new keys come (Hits against NewKeys).
    int32_t SeekIndex = -2;
    std::unique_ptr<THLVCursorRow> SeekRow;
    // QuickSeekRow's last number when no row had it (Missed), under the update counter the rows are kept under.
    bool Missed = false;
    int64_t Miss = 0;
    bool Keeping = true;
    int64_t NewKeys = 0;
    int64_t Hits = 0;
    // A kept row costs many searches (a row object made and freed), so a join that SeekJoinRow serves starts by
    // searching every key, noting the keys met (Seen, up to ProbedKeys of them) and how many came again (Repeats):
    // rows are kept once keys are seen to come again, and never when the first ProbedKeys keys are all new.
    // (A key asked for twice for one outer row, ProbedRow, counts once.)
    static constexpr size_t ProbedKeys = 256;
    bool Probing = false;
    std::unordered_set<int64_t> Seen;
    size_t Repeats = 0;
    int32_t ProbedRow = 0;
    int32_t OuterRowNumber() const
    {
        return Outer != nullptr && Outer->FActiveRow != nullptr ? Outer->FActiveRow->Number() : 0;
    }
    // Notes a searched key of outer row ARow while probing; true when rows are to be kept from now on.
    bool Probe(int64_t AKey, int32_t ARow)
    {
        if (!Seen.insert(AKey).second && ARow != ProbedRow)
            ++Repeats;
        ProbedRow = ARow;
        if (Repeats >= 8 && Repeats * 8 >= Seen.size())
            Keeping = true;
        if (Keeping || Seen.size() >= ProbedKeys) {
            Probing = false;
            Seen = {};
        }
        return Keeping;
    }

    size_t Size() const { return Entries.size() + Numbers.size(); }
    // The resolved outer column's number in the outer table's shown row (the outer objects still those resolved);
    // false when the general path must read it (a NULL, another type, a short row buffer).
    bool OuterNumber(int64_t& ANumber);
    TEntry* Find(const TJoinKey& AKey)
    {
        if (AKey.Number)
            return Numbers.Find(AKey.Value);
        const auto found = Entries.find(AKey.Text);
        return found != Entries.end() ? &found->second : nullptr;
    }
    TEntry& Entry(const TJoinKey& AKey) { return AKey.Number ? Numbers[AKey.Value] : Entries[AKey.Text]; }
};

THLVCursorValue::THLVCursorValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* ATableToken,
                                 int32_t ACharacterSetToUse)
    : THLVLocalReferenceValue(AEvaluator, ATableToken, ACharacterSetToUse)
{
}

THLVCursorValue::~THLVCursorValue()
{
    FShownRow = nullptr;
    FJoinRows.reset();
    FActiveRow.reset();
    FCursor.reset();
    // The derived table's result table goes while its database is still open.
    FDerived.reset();
    if (THLVLocalDatabaseManager* database = FDatabaseManager) {
        FDatabaseManager = nullptr;
        try {
            database->Close(false);
        } catch (...) {
        }
    }
}

THLVCursorValue* THLVCursorValue::OfOther(THLVValue* AValue) { return dynamic_cast<THLVCursorValue*>(AValue); }

bool THLVCursorValue::Derived() const
{
    return FToken->TokenOperator == toDERIVED && FToken->NumArguments() > HLV_TABLE_SLOT_DERIVED_QUERY &&
           FToken->Argument(HLV_TABLE_SLOT_DERIVED_QUERY) != nullptr;
}

void THLVCursorValue::RaiseAt(const String& AReason) const
{
    RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR_AT,
               {FToken->Name, IntegerToStr(FToken->Line), IntegerToStr(FToken->Col), AReason});
}

THLVLocalDatabaseManager* THLVCursorValue::OpenCurrentDatabase(const char16_t* AFor)
{
    THLVEvaluatorContext* context = FEvaluator->Context();
    THLVLocalDatabaseManager* database = context != nullptr ? context->CurrentDatabaseManager() : nullptr;
    if (database == nullptr)
        RaiseAt(FormatText(u"There is no current database to %s", {AFor}));
    database->Open(ltShared);
    return database;
}

void THLVCursorValue::Open()
{
    // Kept rows belong to the cursor about to be replaced or refreshed.
    ForgetJoinRows();
    if (Derived()) {
        if (FDerived == nullptr) {
            FDatabaseManager = OpenCurrentDatabase(u"build the derived table in");
            FDerived = std::make_unique<THLVQueryManager>(FEvaluator, FDatabaseManager,
                                                          FToken->Argument(HLV_TABLE_SLOT_DERIVED_QUERY));
        }
        SetOwnRow(nullptr);
        FCursor.reset();
        FCursor = FDerived->OpenSourceCursor();
        if (FCursor == nullptr)
            RaiseAt(u"The derived table's query was stopped");
        SetOwnRow(FCursor->CreateRow(true));
    } else if (FCursor != nullptr && FViewResult) {
        // The view's tables may have changed since its result was built.
        SetOwnRow(nullptr);
        FCursor.reset();
        THLVView* view = FindSchemaView(*FDatabaseManager->Catalog(), FToken->Name);
        if (view == nullptr)
            RaiseAt(u"The view does not exist");
        FCursor = OpenViewCursor(*FDatabaseManager, *view);
        SetOwnRow(FCursor->CreateRow(true));
    } else if (FCursor != nullptr)
        FCursor->Refresh();
    else {
        THLVLocalDatabaseManager* database =
            !FToken->DatabaseName.empty()
                ? dynamic_cast<THLVLocalDatabaseManager*>(
                      FEvaluator->Session()->OpenDatabase(FToken->DatabaseName, ltShared))
                : OpenCurrentDatabase(u"open the table in");
        FDatabaseManager = database;
        try {
            THLVBaseTable* table = database->FindQueryTable(FToken->SourceName, FToken->Name);
            THLVView* view = table == nullptr ? FindSchemaView(*database->Catalog(), FToken->Name) : nullptr;
            if (table == nullptr && view == nullptr)
                RaiseAt(u"The table does not exist");
            if (view != nullptr) {
                FCursor = OpenViewCursor(*database, *view);
                FViewResult = !view->Updateable();
            }
            else {
                FCursor = std::make_unique<THLVIndexedLocalCursor>(database->OpenTableManager(table), FToken->Name,
                                                                   false, false);
                FCursor->SetActiveIndex(DefaultReadOrder(*table));
            }
            SetOwnRow(FCursor->CreateRow(true));
        } catch (...) {
            SetOwnRow(nullptr);
            FCursor.reset();
            FDatabaseManager = nullptr;
            try {
                database->Close(false);
            } catch (...) {
            }
            throw;
        }
    }
    FCursor->First();
    ReadActiveRow();
}

THLVValue& THLVCursorValue::GetReferencedValue()
{
    if (FCursor == nullptr)
        RaiseAt(u"An attempt was made to access a closed cursor");
    return *FShownRow->Values().Items(FCursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position());
}

THLVExprToken* THLVCursorValue::Join(int32_t AIndex) const
{
    return FToken->Argument(HLV_TABLE_SLOT_JOINS)->Argument(AIndex);
}

int32_t THLVCursorValue::JoinCount() const
{
    THLVExprToken* joins = FToken->NumArguments() > HLV_TABLE_SLOT_JOINS ? FToken->Argument(HLV_TABLE_SLOT_JOINS)
                                                                          : nullptr;
    return joins != nullptr ? joins->NumArguments() : 0;
}

void THLVCursorValue::ShowOwnRowAgain()
{
    FActiveRow->Assign(*FShownRow);
    FShownRow = FActiveRow.get();
}

void THLVCursorValue::SetOwnRow(std::unique_ptr<THLVCursorRow> ARow)
{
    FShownRow = nullptr;
    FActiveRow = std::move(ARow);
    FShownRow = FActiveRow.get();
}

void THLVCursorValue::ReadActiveRow()
{
    ShowOwnRow();
    // Without a row handler, reading the row is all that GetCurrentRow does after the move that placed the cursor
    // (which left its flags current): the row of every step is read so.
    if (!FCursor->OnFilterRow())
        FCursor->ReadCurrentRow(*FActiveRow);
    else
        FCursor->GetCurrentRow(*FActiveRow, false);
}

void THLVCursorValue::ClearActiveRow()
{
    ShowOwnRow();
    FActiveRow->Values().Clear();
    FActiveRow->SetNumber(0);
}

void THLVCursorValue::FirstActiveRow()
{
    FCursor->First();
    ReadActiveRow();
    while (FActiveRow->Status() != 0 && !FCursor->EoF()) {
        FCursor->Next();
        ReadActiveRow();
    }
}

void THLVCursorValue::LastActiveRow()
{
    FCursor->Last();
    ReadActiveRow();
    while (FActiveRow->Status() != 0 && !FCursor->BoF()) {
        FCursor->Prior();
        ReadActiveRow();
    }
}

// (Always inline: NextCombination steps so for every row.)
[[gnu::always_inline]] inline void THLVCursorValue::NextActiveRow()
{
    do {
        FCursor->Next();
        ReadActiveRow();
    } while (FActiveRow->Status() != 0 && !FCursor->EoF());
}

void THLVCursorValue::PriorActiveRow()
{
    do {
        FCursor->Prior();
        ReadActiveRow();
    } while (FActiveRow->Status() != 0 && !FCursor->BoF());
}

namespace {

// The join's filter, asked for every outer row: a query's join filter is exactly a local filter, which the type's
// identity tells without the search of a dynamic_cast.
THLVLocalFilter* JoinFilterOf(THLVBaseObject* AFilterObject)
{
    if (AFilterObject == nullptr)
        return nullptr;
    if (typeid(*AFilterObject) == typeid(THLVLocalFilter))
        return static_cast<THLVLocalFilter*>(AFilterObject);
    return dynamic_cast<THLVLocalFilter*>(AFilterObject);
}

// The outer column a join key token names, read from its table's active row as the token's reference reads it
// (without the evaluator); nullptr when the token is not such a reference or its table is not open. (Inline: it is
// read for every outer row.)
[[gnu::always_inline]] inline THLVValue* OuterColumnValue(THLVExprToken* AToken)
{
    if (AToken->TokenType != ttLINKEDCOLUMNREF || AToken->Value == nullptr ||
        typeid(*AToken->Value) != typeid(THLVColumnReferenceValue))
        return nullptr;
    THLVCursorValue* table = THLVCursorValue::Of(AToken->SourceToken);
    if (table == nullptr || table->Cursor() == nullptr || table->ActiveRow() == nullptr)
        return nullptr;
    THLVValues& row = table->ActiveRow()->Values();
    return AToken->Position >= 0 && AToken->Position < row.Count() ? row.Items(AToken->Position) : nullptr;
}

// A whole-number type: such a value keys its kept rows as a number.
bool WholeNumberType(int32_t AType)
{
    return AType == HLV_TYPE_SMALLINT || AType == HLV_TYPE_INTEGER || AType == HLV_TYPE_BIGINT;
}

// The whole number of a kept key's outer value (a value of the type NumberType, not NULL).
int64_t WholeNumberOf(THLVValue& AValue, int32_t AType)
{
    return AType == HLV_TYPE_SMALLINT  ? AValue.GetDataSmallInt()
           : AType == HLV_TYPE_INTEGER ? AValue.GetDataInteger()
                                       : AValue.GetDataLargeInt();
}

} // namespace

[[gnu::always_inline]] inline bool THLVCursorValue::TJoinRows::OuterNumber(int64_t& ANumber)
{
    // The key token and its outer table are still the objects resolved; the outer row's value of the key column.
    THLVExprToken* token = KeyTokens[0];
    if (token->Value.get() != KeyValue || token->SourceToken->Value.get() != OuterValue ||
        Outer->FCursor == nullptr || Outer->FShownRow == nullptr)
        return false;
    THLVValues& outerRow = Outer->FShownRow->Values();
    if (OuterPosition >= outerRow.Count())
        return false;
    THLVValue* value = outerRow.Items(OuterPosition);
    const bool ownRow = Outer->FShownRow == Outer->FActiveRow.get();
    if (value == StoredValue && ownRow) {
        // (The buffer holds the area whole, as Area asks; else the general path reads the value.)
        THLVMemoryStream* buffer = static_cast<THLVRowValue*>(value)->RowValues()->BufferStream();
        if (buffer == nullptr || buffer->Memory() == nullptr ||
            static_cast<int64_t>(StoredEnd) > buffer->THLVMemoryStream::GetSize())
            return false;
        const uint8_t* area = buffer->Memory() + StoredOffset;
        if (area[0] == 0)
            return false;
        if (NumberType == HLV_TYPE_INTEGER) {
            int32_t integer = 0;
            std::memcpy(&integer, area + 1, sizeof(integer));
            ANumber = integer;
        } else if (NumberType == HLV_TYPE_SMALLINT) {
            int16_t small = 0;
            std::memcpy(&small, area + 1, sizeof(small));
            ANumber = small;
        } else
            std::memcpy(&ANumber, area + 1, sizeof(ANumber));
        return true;
    }
    StoredValue = nullptr;
    if (value->DataType() != NumberType)
        return false;
    const bool stored = typeid(*value) == typeid(THLVStaticRowValue);
    if (stored && ownRow) {
        // Noted with its area (a stored column's, as Area finds it).
        THLVColumn* column = static_cast<THLVStaticRowValue*>(value)->Column();
        const int64_t offset = column->RowOffset();
        if (!column->Computed() && offset >= THLVColumns::RowPrefixSize && column->RowsetSize() >= 0) {
            StoredValue = value;
            StoredOffset = static_cast<size_t>(offset);
            StoredEnd = static_cast<size_t>(offset + column->RowsetSize());
        }
    }
    if (stored)
        return static_cast<THLVStaticRowValue*>(value)->ReadWholeNumber(ANumber);
    if (value->Null())
        return false;
    ANumber = WholeNumberOf(*value, NumberType);
    return true;
}

[[gnu::always_inline]] inline int32_t THLVCursorValue::QuickJoinRow(THLVExprToken* AJoin)
{
    // What PositionJoin and KeptJoinRow check, in their order, for the cases they end in showing a kept or sought
    // row, with what cannot change during the walk resolved once (ResolveQuickJoin): the join and its filter are
    // still the objects resolved, no first row waits to be kept, the table has not changed, and the outer row's key
    // (rows are resolved only for one whole-number outer column, without BLOB columns).
    TJoinRows* rows = FJoinRows.get();
    if (rows == nullptr || rows->Join != AJoin || AJoin->FilterObject != rows->Filter || rows->Pending != nullptr)
        return -1;
    return ResolvedJoinRow(*rows);
}

[[gnu::always_inline]] inline int32_t THLVCursorValue::ResolvedJoinRow(TJoinRows& ARows)
{
    TJoinRows* rows = &ARows;
    int64_t number = 0;
    if (rows->UpdateCounter != rows->Table->GetUpdateCounter() || !rows->OuterNumber(number))
        return -1;
    if (rows->Numbers.size() != 0) {
        if (THLVCursorRow* row = rows->Numbers.SingleRow(number)) {
            ++rows->Hits;
            FShownRow = row;
            FKeptRow = true;
            return 1;
        }
        // A number noted otherwise (no row, more than one, a search that could not answer) is the general path's.
        if (rows->Numbers.Find(number) != nullptr)
            return -1;
    }
    if (rows->Keeping || rows->SeekIndex < 0 || rows->SeekRow == nullptr)
        return -1;
    return QuickSeekRow(*rows, number);
}

void THLVCursorValue::ResolveQuickJoin(THLVExprToken* AJoin, THLVLocalFilter& AFilter)
{
    TJoinRows* rows = FJoinRows.get();
    if (rows == nullptr || rows->NumberType == 0 || rows->KeyTokens.size() != 1 ||
        rows->Handle != AFilter.Handle() || FCursor == nullptr)
        return;
    // As OuterColumnValue reads the key.
    THLVExprToken* token = rows->KeyTokens[0];
    if (token->TokenType != ttLINKEDCOLUMNREF || token->Value == nullptr ||
        typeid(*token->Value) != typeid(THLVColumnReferenceValue) || token->Position < 0)
        return;
    THLVCursorValue* outer = Of(token->SourceToken);
    if (outer == nullptr || outer->Cursor() == nullptr)
        return;
    rows->Join = AJoin;
    rows->Filter = AJoin->FilterObject;
    rows->KeyValue = token->Value.get();
    rows->OuterValue = token->SourceToken->Value.get();
    rows->Outer = outer;
    rows->OuterPosition = token->Position;
    rows->Table = FCursor->TableManager();
}

bool THLVCursorValue::SeekJoinRow(THLVLocalFilter& AFilter, const TJoinKey& AKey, bool& AFound)
{
    TJoinRows* rows = FJoinRows.get();
    if (rows == nullptr || !AKey.Known || !AKey.Number || rows->Handle != AFilter.Handle())
        return false;
    if (rows->SeekIndex == -2) {
        rows->SeekIndex = UniqueSeekIndex(AFilter);
        rows->Probing = rows->SeekIndex >= 0;
        rows->Keeping = !rows->Probing;
    }
    if (rows->SeekIndex < 0 || !FCursor->JoinFilterAlone(AFilter.Handle()))
        return false;
    if (rows->SeekRow == nullptr)
        rows->SeekRow = FCursor->CreateRow(true);
    const int32_t answer = FCursor->SeekUniqueRow(rows->SeekIndex, AKey.Value, *rows->SeekRow);
    if (answer < 0)
        return false;
    AFound = answer > 0;
    if (rows->Probing)
        rows->Probe(AKey.Value, rows->OuterRowNumber());
    // Kept rows pay for themselves only when their keys come again. Once they do not, those kept go too: a new key
    // then needs no look-up among them (QuickSeekRow).
    if (rows->Keeping && ++rows->NewKeys % 256 == 0 && rows->Hits < rows->NewKeys) {
        rows->Keeping = false;
        ShowOwnRow();
        rows->Entries.clear();
        rows->Numbers.clear();
    }
    THLVCursorRow* row = rows->SeekRow.get();
    if (rows->Keeping) {
        if (rows->Size() >= TJoinRows::MaxEntries) {
            ShowOwnRow();
            rows->Entries.clear();
            rows->Numbers.clear();
        }
        TJoinRows::TEntry& entry = rows->Entry(AKey);
        if (AFound)
            entry.Row = std::move(rows->SeekRow);
    }
    if (AFound) {
        FShownRow = row;
        FKeptRow = true;
    }
    return true;
}

int32_t THLVCursorValue::QuickSeekRow(TJoinRows& ARows, int64_t ANumber)
{
    // (The cursor is exactly an indexed local cursor: UniqueSeekIndex found its index.)
    if (!FCursor->PlainJoinFilterAlone(ARows.Handle))
        return -1;
    // Keys that come again are kept from now on: the general path's SeekJoinRow keeps this one's row.
    if (ARows.Probing && ARows.Probe(ANumber, ARows.OuterRowNumber()))
        return -1;
    // (A number without a row is noted: NextCombination's search and then PositionJoins' ask for it in turn.)
    const int32_t answer = ARows.Missed && ARows.Miss == ANumber
                               ? 0
                               : FCursor->SeekUniqueRow(ARows.SeekIndex, ANumber, *ARows.SeekRow);
    if (answer < 0)
        return -1;
    ARows.Missed = answer == 0;
    ARows.Miss = ANumber;
    if (answer == 0) {
        FKeptRow = false;
        return 0;
    }
    FShownRow = ARows.SeekRow.get();
    FKeptRow = true;
    return 1;
}

int32_t THLVCursorValue::UniqueSeekIndex(THLVLocalFilter& AFilter)
{
    // A plain table whose join condition is exactly its whole-number column (SmallInt, Integer or BigInt) equal to the
    // one outer column of the key, the column being a unique index's only key column: a search of that index finds
    // the one matching row.
    if (typeid(*FCursor) != typeid(THLVIndexedLocalCursor) || FViewResult || Derived() || FJoinRows->Blobs ||
        !FJoinRows->Keyed)
        return -1;
    THLVExprToken* condition = AFilter.Tokens();
    if (condition == nullptr || condition->TokenType != ttBINARY || condition->TokenOperator != toEQ ||
        condition->PartialLength != 0)
        return -1;
    THLVExprToken* column = condition->LeftToken();
    THLVExprToken* outer = condition->RightToken();
    if (column != nullptr && column->TokenType == ttLINKEDCOLUMNREF)
        std::swap(column, outer);
    if (column == nullptr || outer != FJoinRows->KeyTokens[0] || column->TokenType != ttCOLUMNREF ||
        column->SourceToken != FToken || column->Position < 0 ||
        (column->DataType() != HLV_TYPE_SMALLINT && column->DataType() != HLV_TYPE_INTEGER &&
         column->DataType() != HLV_TYPE_BIGINT))
        return -1;
    return FCursor->UniqueIntegerIndex(column->Position);
}

bool THLVCursorValue::PositionJoin(THLVExprToken* AJoin, bool ABackward, bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    THLVCursorValue* joined = Of(AJoin->TargetToken);
    if (joined == nullptr || joined->Cursor() == nullptr)
        RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR_AT,
                   {AJoin->TargetToken != nullptr ? AJoin->TargetToken->Name : String(), IntegerToStr(AJoin->Line),
                    IntegerToStr(AJoin->Col), u"An attempt was made to access a closed cursor"});
    joined->FKeptRow = false;
    THLVLocalFilter* filter =
        AJoin->TokenOperator != toCROSSJOIN ? JoinFilterOf(AJoin->FilterObject) : nullptr;
    // Walking forwards, a joined table without joins of its own takes the row kept for the same outer values.
    TJoinKey key;
    bool found = false;
    const bool kept =
        filter != nullptr && !ABackward && joined->JoinCount() == 0 && joined->KeptJoinRow(*filter, key, found);
    // A new key of a unique Integer key: a search of the index finds its row.
    const bool sought = !kept && key.Known && joined->SeekJoinRow(*filter, key, found);
    if (!kept && !sought) {
        if (filter != nullptr)
            joined->Cursor()->ActivateJoinFilter(filter->Handle());
        // Walking backwards the joined rows start from their last combination.
        found = ABackward ? joined->LastRow(AWantProgress, AContinue) : joined->FirstRow(AWantProgress, AContinue);
        if (key.Known && AContinue)
            joined->KeepJoinRow(*filter, key, found);
    }
    if (key.Known)
        joined->ResolveQuickJoin(AJoin, *filter);
    if (found)
        return true;
    if (AJoin->TokenOperator != toLEFTOUTERJOIN)
        return false;
    // Nothing matched: the outer row comes once, with NULL for the joined table.
    joined->ClearActiveRow();
    return true;
}

bool THLVCursorValue::PositionJoins(bool ABackward, bool AWantProgress, bool& AContinue)
{
    bool result = true;
    for (int32_t i = 0; i < JoinCount() && AContinue; ++i) {
        THLVExprToken* join = Join(i);
        if (THLVCursorValue* joined = Of(join->TargetToken); !ABackward && joined != nullptr) {
            // A kept or sought row; none is the join's NULL row or no combination.
            if (const int32_t quick = joined->QuickJoinRow(join); quick >= 0) {
                if (quick == 0 && join->TokenOperator == toLEFTOUTERJOIN)
                    joined->ClearActiveRow();
                else if (quick == 0)
                    result = false;
                continue;
            }
        }
        if (!PositionJoin(join, ABackward, AWantProgress, AContinue))
            result = false;
    }
    return result;
}

void THLVCursorValue::PositionJoinsAtEnd(bool AWantProgress, bool& AContinue)
{
    for (int32_t i = 0; i < JoinCount() && AContinue; ++i)
        PositionJoin(Join(i), false, AWantProgress, AContinue);
}

bool THLVCursorValue::StepJoinCombination(int32_t AIndex, bool ABackward, bool AWantProgress, bool& AContinue)
{
    if (AIndex < 0)
        return false;
    THLVExprToken* join = Join(AIndex);
    THLVCursorValue* joined = Of(join->TargetToken);
    // A left join that matched nothing stands on its NULL row: it has no other row. The joins advance like an
    // odometer, the last one fastest.
    if (joined->ActiveRow()->Number() != 0 && !joined->FKeptRow) {
        const bool next =
            ABackward ? joined->PriorRow(AWantProgress, AContinue) : joined->NextRow(AWantProgress, AContinue);
        // A new key's first row is kept when no second one follows.
        if (TJoinRows* kept = joined->FJoinRows.get(); kept != nullptr && kept->Pending != nullptr) {
            if (!ABackward && AContinue)
                kept->Entry(kept->PendingKey).Many = next;
            if (!ABackward && AContinue && !next)
                kept->Entry(kept->PendingKey).Row = std::move(kept->Pending);
            kept->Pending.reset();
        }
        if (next)
            return true;
    }
    if (!StepJoinCombination(AIndex - 1, ABackward, AWantProgress, AContinue))
        return false;
    return PositionJoin(join, ABackward, AWantProgress, AContinue);
}

bool THLVCursorValue::KeptJoinRow(THLVLocalFilter& AFilter, TJoinKey& AKey, bool& AFound)
{
    AFound = false;
    const int32_t counter = FCursor->TableManager()->GetUpdateCounter();
    // The rows are those of one filter over the table as it was: a change of either forgets them.
    if (FJoinRows != nullptr && (FJoinRows->Handle != AFilter.Handle() || FJoinRows->UpdateCounter != counter))
        ForgetJoinRows();
    if (FJoinRows != nullptr)
        FJoinRows->Pending.reset();
    if (FJoinRows == nullptr) {
        FJoinRows = std::make_unique<TJoinRows>();
        FJoinRows->Handle = AFilter.Handle();
        FJoinRows->UpdateCounter = counter;
        FJoinRows->Keyed = FCursor->JoinFilterKeyTokens(AFilter.Handle(), FJoinRows->KeyTokens, FJoinRows->Evaluator);
        // A BLOB value is read from the table as it is used: such rows are always read through the cursor.
        THLVColumns& columns = FCursor->Columns();
        for (int32_t i = 0; i < columns.Count(); ++i)
            FJoinRows->Blobs = FJoinRows->Blobs || columns.GetColumn(i)->DataType() == HLV_TYPE_BLOB;
    }
    bool keyed = FJoinRows->Keyed && !FJoinRows->Blobs;
    AKey.Number = false;
    AKey.Text.clear();
    // One outer column of a whole-number type (not NULL): the number itself is the key.
    if (keyed && FJoinRows->KeyTokens.size() == 1) {
        THLVExprToken* token = FJoinRows->KeyTokens[0];
        if (token->Value == nullptr)
            FJoinRows->Evaluator->Evaluate(token);
        if (THLVValue* value = OuterColumnValue(token); value != nullptr && !value->Null()) {
            const int32_t type = value->DataType();
            if (FJoinRows->NumberType == 0 && WholeNumberType(type))
                FJoinRows->NumberType = type;
            if (type == FJoinRows->NumberType) {
                AKey.Number = true;
                AKey.Value = WholeNumberOf(*value, type);
            }
        }
    }
    for (size_t i = 0; i < FJoinRows->KeyTokens.size() && keyed && !AKey.Number; ++i)
        keyed = THLVLocalCursor::AppendJoinKeyValue(*FJoinRows->Evaluator, FJoinRows->KeyTokens[i], AKey.Text);
    // (Keys that cannot be kept, such as the empty key of a filter without outer values, are walked through the
    // cursor.)
    AKey.Known = keyed && (AKey.Number || !AKey.Text.empty());
    if (!AKey.Known)
        return false;
    TJoinRows::TEntry* entry = FJoinRows->Find(AKey);
    if (entry == nullptr)
        return false;
    if (entry->Many) {
        // Walked through the cursor.
        AKey.Known = false;
        return false;
    }
    if (entry->Row == nullptr)
        return true;
    FShownRow = entry->Row.get();
    FKeptRow = true;
    AFound = true;
    return true;
}

void THLVCursorValue::KeepJoinRow(THLVLocalFilter& AFilter, const TJoinKey& AKey, bool AFound)
{
    if (!AKey.Known || FJoinRows == nullptr || FJoinRows->Handle != AFilter.Handle())
        return;
    if (FJoinRows->Size() >= TJoinRows::MaxEntries) {
        ShowOwnRow();
        FJoinRows->Entries.clear();
        FJoinRows->Numbers.clear();
    }
    if (!AFound) {
        FJoinRows->Entry(AKey);
        return;
    }
    FJoinRows->Pending = FCursor->CreateRow(true);
    FJoinRows->Pending->Assign(*FActiveRow);
    FJoinRows->PendingKey = AKey;
}

void THLVCursorValue::ForgetJoinRows()
{
    ShowOwnRow();
    FJoinRows.reset();
    FKeptRow = false;
}

void THLVCursorValue::ForgetJoinedRows()
{
    FJoinsKept = false;
    for (int32_t i = 0; i < JoinCount(); ++i)
        if (THLVCursorValue* joined = Of(Join(i)->TargetToken))
            joined->ForgetJoinRows();
}

bool THLVCursorValue::SeekCombination(bool ABackward, bool AWantProgress, bool& AContinue)
{
    for (;;) {
        if (PositionJoins(ABackward, AWantProgress, AContinue))
            return true;
        if (!AContinue)
            return false;
        if (ABackward) {
            PriorActiveRow();
            if (FCursor->BoF())
                return false;
        } else {
            NextActiveRow();
            if (FCursor->EoF())
                return false;
        }
        if (AWantProgress)
            AContinue = FEvaluator->Session()->CheckProgressInterval();
        if (!AContinue)
            return false;
    }
}

namespace {

// Whether the table is the first of its FROM list (its joins need no positioning when it has no rows).
bool FirstFromTable(const THLVExprToken* AToken)
{
    return AToken->UpperToken != nullptr && AToken->UpperToken->NumArguments() > 0 &&
           AToken->UpperToken->Argument(0) == AToken;
}

} // namespace

bool THLVCursorValue::FirstRow(bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    ForgetJoinedRows();
    FirstActiveRow();
    if (FCursor->RowNumber() == 0 || (FCursor->EoF() && FActiveRow->Status() != 0)) {
        if (!FirstFromTable(FToken))
            PositionJoinsAtEnd(AWantProgress, AContinue);
        return false;
    }
    if (JoinCount() == 0)
        return true;
    return SeekCombination(false, AWantProgress, AContinue);
}

bool THLVCursorValue::LastRow(bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    ForgetJoinedRows();
    LastActiveRow();
    if (FCursor->RowNumber() == 0 || (FCursor->BoF() && FActiveRow->Status() != 0)) {
        PositionJoinsAtEnd(AWantProgress, AContinue);
        return false;
    }
    if (JoinCount() == 0)
        return true;
    return SeekCombination(true, AWantProgress, AContinue);
}

bool THLVCursorValue::NextRow(bool AWantProgress, bool& AContinue)
{
    // (As JoinCount: the join list is read once for the step, which does not change the tree.)
    THLVExprToken* joins = FToken->Argument(HLV_TABLE_SLOT_JOINS);
    if (joins == nullptr || joins->NumArguments() == 0) {
        NextActiveRow();
        return !FCursor->EoF();
    }
    return NextCombination(*joins, AWantProgress, AContinue);
}

bool THLVCursorValue::NextCombination(THLVExprToken& AJoins, bool AWantProgress, bool& AContinue)
{
    const int32_t joins = AJoins.NumArguments();
    // Joined tables that all stand on their kept rows have no other combination for this row (StepJoinCombination
    // would pass them all and answer false); the last step says so when it found them there.
    const bool resolved = FJoinsKept;
    bool kept = resolved;
    FJoinsKept = false;
    if (!kept) {
        kept = true;
        for (int32_t i = 0; i < joins && kept; ++i) {
            THLVCursorValue* joined = Of(AJoins.Argument(i)->TargetToken);
            kept = joined != nullptr && joined->FKeptRow;
        }
    }
    if (!kept && StepJoinCombination(joins - 1, false, AWantProgress, AContinue))
        return true;
    NextActiveRow();
    if (FCursor->EoF())
        return false;
    // The new row's combination straight from the kept rows, as PositionJoins finds it; else the joins are
    // positioned again from the first (those done here find the same rows). After a step that found every join so
    // (FJoinsKept), each joined table's rows still resolved for its join have the same filter and no first row
    // pending: only PositionJoin and what clears FJoinsKept change them, and the filters are built before the walk.
    kept = AContinue;
    for (int32_t i = 0; i < joins && kept; ++i) {
        THLVExprToken* join = AJoins.Argument(i);
        THLVCursorValue* joined = Of(join->TargetToken);
        if (TJoinRows* rows = joined != nullptr ? joined->FJoinRows.get() : nullptr;
            resolved && rows != nullptr && rows->Join == join)
            kept = joined->ResolvedJoinRow(*rows) > 0;
        else
            kept = joined != nullptr && joined->QuickJoinRow(join) > 0;
    }
    if (kept) {
        FJoinsKept = true;
        return true;
    }
    return SeekCombination(false, AWantProgress, AContinue);
}

bool THLVCursorValue::PriorRow(bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    if (JoinCount() == 0) {
        PriorActiveRow();
        return !FCursor->BoF();
    }
    if (StepJoinCombination(JoinCount() - 1, true, AWantProgress, AContinue))
        return true;
    PriorActiveRow();
    if (FCursor->BoF())
        return false;
    return SeekCombination(true, AWantProgress, AContinue);
}

bool THLVCursorValue::RefreshRow(bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    ReadActiveRow();
    if (FActiveRow->Number() == 0) {
        PositionJoinsAtEnd(AWantProgress, AContinue);
        return false;
    }
    if (JoinCount() == 0)
        return true;
    return SeekCombination(false, AWantProgress, AContinue);
}

} // namespace hlv
