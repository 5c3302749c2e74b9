// The cursor on a query's result table: rows read in index or stored order, from the table or from the row images
// a plain result keeps in memory, and the query manager's OpenResult that answers it.
#include "hlv/db/query/hlvlocalquery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/query/hlvlocalquery_hold.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

struct TResultHolder {
    std::shared_ptr<TResultTableHold> Hold;
};

// The cursor on a result table holds the table while it lives. The holder is the first base, so it goes last,
// after the cursor has let go of the table's manager.
//
// A result table without an index (a plain result: no ORDER BY, DISTINCT or grouping asks for an order) is read in
// the order its rows were stored (rowset order), with no active index: moves, row counts, filters and Locate as on
// any local cursor; a bookmark is the row's number (no key columns, the row ID slot holding the number); RANGE's
// sequence range counts positions in rowset order; Find and key ranges need an index and are refused (1000).
//
// While the result's rows are images in memory (see TResultTableHold) the cursor reads them there: moves, row
// numbers and counts, bookmarks and row reads behave as on the stored rows (the row stays on the first or last row
// at the beginning or end, as the table's navigator does). Every other operation first has the rows stored and the
// cursor placed on the same row, then runs on the table. A result ordered by one whole-number item reads its images
// in the order of its index's keys (the hold's Order) the same way, its position counting rows in that order; placing
// it by row number or bookmark, or by sequence number, stores the rows first as well.
class THLVResultCursor : private TResultHolder, public THLVIndexedLocalCursor {
public:
    THLVResultCursor(std::shared_ptr<TResultTableHold> AHold, THLVTableManager* ATableManager)
        : TResultHolder{std::move(AHold)}, THLVIndexedLocalCursor(ATableManager, u"Result", true, false),
          FRowsetOrder(ATableManager->Table()->Indexes().Count() == 0)
    {
        // (Without rows in rowset order the flags are the index navigator's, see CalcBoF.)
        FFlagsFromNavigator = !FRowsetOrder;
        if ((!FRowsetOrder && !Hold->Ordered) || !Hold->InMemory)
            return;
        FMemory = true;
        FFlagsFromNavigator = false;
        ++Hold->Readers;
    }
    ~THLVResultCursor() override
    {
        if (FMemory) {
            --Hold->Readers;
            Hold->Release();
        }
    }

    bool RowsetOrder() const { return FRowsetOrder; }

    bool CalcBoF() override
    {
        return FMemory ? FImageBoF : FRowsetOrder ? THLVLocalCursor::CalcBoF() : THLVIndexedLocalCursor::CalcBoF();
    }
    bool CalcEoF() override
    {
        return FMemory ? FImageEoF : FRowsetOrder ? THLVLocalCursor::CalcEoF() : THLVIndexedLocalCursor::CalcEoF();
    }
    int32_t GetRowNumber() override
    {
        return FMemory ? (FImageNumber > 0 ? Hold->ImageAt(FImageNumber) : 0)
                       : FRowsetOrder ? THLVLocalCursor::GetRowNumber() : THLVIndexedLocalCursor::GetRowNumber();
    }
    void SetRowNumber(int32_t AValue) override
    {
        if (!FRowsetOrder)
            UseTable();
        if (FMemory) {
            // The row asked for, else the nearest one; the flags say when it lay before the first or past the last.
            if (Hold->Rows > 0)
                PlaceImage(std::clamp(AValue, 1, Hold->Rows), AValue <= 0, AValue > Hold->Rows);
            UpdateBoFEoF();
            SeekFilteredRow(0);
        } else if (FRowsetOrder)
            THLVLocalCursor::SetRowNumber(AValue);
        else
            THLVIndexedLocalCursor::SetRowNumber(AValue);
    }
    int32_t GetRowCount() override { return FMemory ? Hold->Rows : THLVIndexedLocalCursor::GetRowCount(); }
    int32_t GetTotalRowCount() override { return FMemory ? Hold->Rows : THLVIndexedLocalCursor::GetTotalRowCount(); }
    void ReadCurrentRow(THLVCursorRow& ARow) override
    {
        if (!FMemory) {
            THLVIndexedLocalCursor::ReadCurrentRow(ARow);
            return;
        }
        if (FImageNumber == 0) {
            ARow.Initialize();
            ARow.ClearIdentity();
            return;
        }
        const int32_t number = Hold->ImageAt(FImageNumber);
        ARow.SetNumber(number);
        ARow.SetStatus(HLV_ROW_IN_USE);
        ARow.SetVersion(Hold->Version(number));
        ARow.SetUpdateCounter(1);
        ARow.SetInternalCounter(0);
        // The image (the row ID in it) into the row's buffer, as the values of the stored row would be assigned.
        THLVRowValues& values = ARow.Values();
        values.Reset();
        if (THLVMemoryStream* buffer = values.BufferStream()) {
            const int64_t room = buffer->Size() - THLVColumns::RowPrefixSize;
            const size_t count = room > 0 ? std::min(Hold->Stride, static_cast<size_t>(room)) : 0;
            if (count > 0)
                std::memcpy(buffer->Memory() + THLVColumns::RowPrefixSize, Hold->Image(number), count);
        }
    }
    void GetCurrentRow(THLVCursorRow& ACurrentRow, bool ALockIt) override
    {
        if (FMemory && !ALockIt) {
            ReadCurrentRow(ACurrentRow);
            SeekFilteredRow(0);
            return;
        }
        UseTable();
        THLVIndexedLocalCursor::GetCurrentRow(ACurrentRow, ALockIt);
    }
    void First() override
    {
        if (FMemory) {
            if (Hold->Rows > 0)
                PlaceImage(1, true, false);
            UpdateBoFEoF();
            SeekFilteredRow(1);
        } else if (FRowsetOrder)
            THLVLocalCursor::First();
        else
            THLVIndexedLocalCursor::First();
    }
    void Last() override
    {
        if (FMemory) {
            if (Hold->Rows > 0)
                PlaceImage(Hold->Rows, false, true);
            UpdateBoFEoF();
            SeekFilteredRow(2);
        } else if (FRowsetOrder)
            THLVLocalCursor::Last();
        else
            THLVIndexedLocalCursor::Last();
    }
    void StepNext() override
    {
        if (FMemory) {
            StepImage(false);
            UpdateBoFEoF();
        } else if (FRowsetOrder)
            THLVLocalCursor::StepNext();
        else
            THLVIndexedLocalCursor::StepNext();
    }
    void StepPrior() override
    {
        if (FMemory) {
            StepImage(true);
            UpdateBoFEoF();
        } else if (FRowsetOrder)
            THLVLocalCursor::StepPrior();
        else
            THLVIndexedLocalCursor::StepPrior();
    }
    // A move in memory sets the flags itself where no filter handler has a say (the step and SeekFilteredRow would
    // find the same flags through their virtual reads).
    void Next() override
    {
        if (!FMemory || OnFilterRow()) {
            THLVIndexedLocalCursor::Next();
            return;
        }
        StepImage(false);
        FBOF = FImageBoF;
        FEOF = FImageEoF;
    }
    void Prior() override
    {
        if (!FMemory || OnFilterRow()) {
            THLVIndexedLocalCursor::Prior();
            return;
        }
        StepImage(true);
        FBOF = FImageBoF;
        FEOF = FImageEoF;
    }
    // Nothing changes the rows in memory.
    bool Refresh() override
    {
        if (!FMemory)
            return THLVIndexedLocalCursor::Refresh();
        UpdateBoFEoF();
        SeekFilteredRow(0);
        return false;
    }
    void Resynchronize() override
    {
        if (FMemory)
            return;
        if (FRowsetOrder)
            THLVLocalCursor::Resynchronize();
        else
            THLVIndexedLocalCursor::Resynchronize();
    }
    bool SetToBookmark(THLVKeyValues& ABookmarkValues) override
    {
        if (!FRowsetOrder) {
            UseTable();
            return THLVIndexedLocalCursor::SetToBookmark(ABookmarkValues);
        }
        const int32_t number = ABookmarkValues.GetRowID();
        if (ABookmarkValues.Count() != 0 || number < 1) {
            UseTable();
            return THLVLocalCursor::SetToBookmark(ABookmarkValues);
        }
        SetRowNumber(number);
        return !BoF() && !EoF() && GetRowNumber() == number;
    }
    void SetToSequenceNumber(int32_t AValue) override
    {
        if (!FRowsetOrder) {
            UseTable();
            THLVIndexedLocalCursor::SetToSequenceNumber(AValue);
            return;
        }
        // The AValue-th visible row (1-based); past the last row the cursor stands at the end.
        First();
        for (int32_t position = 1; position < AValue && !EoF(); ++position)
            Next();
    }
    void SetToRowValues(THLVRowValues& AValues) override
    {
        UseTable();
        if (FRowsetOrder)
            THLVLocalCursor::SetToRowValues(AValues);
        else
            THLVIndexedLocalCursor::SetToRowValues(AValues);
    }
    bool Locate(THLVMappedCursorColumns& AColumnsToSearch, THLVValues& AColumnValues, int32_t APartialLength,
                bool ACaseInsensitive) override
    {
        UseTable();
        return FRowsetOrder ? THLVLocalCursor::Locate(AColumnsToSearch, AColumnValues, APartialLength, ACaseInsensitive)
                            : THLVIndexedLocalCursor::Locate(AColumnsToSearch, AColumnValues, APartialLength,
                                                             ACaseInsensitive);
    }
    bool Find(THLVKeyValues& AValues, bool ANearestMatch, bool ACaseInsensitive) override
    {
        UseTable();
        return FRowsetOrder ? THLVLocalCursor::Find(AValues, ANearestMatch, ACaseInsensitive)
                            : THLVIndexedLocalCursor::Find(AValues, ANearestMatch, ACaseInsensitive);
    }
    void SetRange(THLVKeyValues& AStartValues, THLVKeyValues& AEndValues) override
    {
        UseTable();
        if (FRowsetOrder)
            THLVLocalCursor::SetRange(AStartValues, AEndValues);
        else
            THLVIndexedLocalCursor::SetRange(AStartValues, AEndValues);
    }
    // Without an index, or while the rows are in memory, no key range can be in effect: nothing to cancel.
    void CancelRange() override
    {
        if (!FRowsetOrder && !FMemory)
            THLVIndexedLocalCursor::CancelRange();
    }
    void SetSequenceRange(int32_t AStartSeqNumber, int32_t AEndSeqNumber) override
    {
        UseTable();
        if (!FRowsetOrder) {
            THLVIndexedLocalCursor::SetSequenceRange(AStartSeqNumber, AEndSeqNumber);
            return;
        }
        Logged(226, [&] {
            CheckForChanges(false);
            FSeqStart = AStartSeqNumber;
            FSeqEnd = AEndSeqNumber;
            FSeqActive = true;
            BuildFilters();
            Resynchronize();
        });
        UpdateBoFEoF();
        SeekFilteredRow(0);
    }
    void CancelSequenceRange() override
    {
        UseTable();
        if (!FRowsetOrder) {
            THLVIndexedLocalCursor::CancelSequenceRange();
            return;
        }
        Logged(227, [&] {
            if (!FSeqActive)
                return;
            FSeqActive = false;
            CheckForChanges(false);
            BuildFilters();
            Resynchronize();
        });
        UpdateBoFEoF();
        SeekFilteredRow(0);
    }

    // ---- Operations on the stored rows ----------------------------------------------------------------------------
    void SetActiveIndex(int32_t AValue) override
    {
        // (Ordered images are read in the order of the index that orders them: taking it needs no stored rows.)
        if (!FMemory || !Hold->Ordered || Hold->Keys == nullptr || AValue != Hold->Keys->Index)
            UseTable();
        THLVIndexedLocalCursor::SetActiveIndex(AValue);
    }
    void LoadBlob(int32_t ARowVersion, int32_t ABlockNumber, bool ACompressed, THLVMemoryStream& AStream) override
    {
        UseTable();
        THLVIndexedLocalCursor::LoadBlob(ARowVersion, ABlockNumber, ACompressed, AStream);
    }
    void SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& AStream, int32_t ACompressionLevel,
                  int32_t& AStoredSize) override
    {
        UseTable();
        THLVIndexedLocalCursor::SaveBlob(ARowVersion, ABlockNumber, AStream, ACompressionLevel, AStoredSize);
    }
    void LockRow(THLVCursorRow& ARowToLock, int32_t ARetryCount, int32_t AWaitTime) override
    {
        UseTable();
        THLVIndexedLocalCursor::LockRow(ARowToLock, ARetryCount, AWaitTime);
    }
    void UnlockRow(THLVCursorRow& ARowToUnlock) override
    {
        UseTable();
        THLVIndexedLocalCursor::UnlockRow(ARowToUnlock);
    }
    void UnlockAllRows() override
    {
        UseTable();
        THLVIndexedLocalCursor::UnlockAllRows();
    }
    void CloneCurrentRow(THLVCursorRow& ANewRow) override
    {
        UseTable();
        THLVIndexedLocalCursor::CloneCurrentRow(ANewRow);
    }
    bool Insert(THLVCursorRow& ANewRow) override
    {
        UseTable();
        return THLVIndexedLocalCursor::Insert(ANewRow);
    }
    bool Update(THLVCursorRow& AExistingRow) override
    {
        UseTable();
        return THLVIndexedLocalCursor::Update(AExistingRow);
    }
    bool Delete(THLVCursorRow& AExistingRow) override
    {
        UseTable();
        return THLVIndexedLocalCursor::Delete(AExistingRow);
    }
    void Cancel(THLVCursorRow& AExistingRow) override
    {
        UseTable();
        THLVIndexedLocalCursor::Cancel(AExistingRow);
    }
    void Flush() override
    {
        UseTable();
        THLVIndexedLocalCursor::Flush();
    }
    int32_t CreateFilter(const String& AFilterExpression, bool ACaseInsensitiveMatch, bool ANoPartialMatch,
                         bool AOptimizationCosts) override
    {
        UseTable();
        return THLVIndexedLocalCursor::CreateFilter(AFilterExpression, ACaseInsensitiveMatch, ANoPartialMatch,
                                                    AOptimizationCosts);
    }
    void DropFilter(int32_t AFilterHandle) override
    {
        UseTable();
        THLVIndexedLocalCursor::DropFilter(AFilterHandle);
    }
    void ActivateFilter(int32_t AFilterHandle) override
    {
        UseTable();
        THLVIndexedLocalCursor::ActivateFilter(AFilterHandle);
    }
    void DeactivateFilter(int32_t AFilterHandle) override
    {
        UseTable();
        THLVIndexedLocalCursor::DeactivateFilter(AFilterHandle);
    }
    void LoadFromStream(THLVStream& ASourceStream, int64_t ABytesToLoad) override
    {
        UseTable();
        THLVIndexedLocalCursor::LoadFromStream(ASourceStream, ABytesToLoad);
    }
    void SaveToStream(THLVStream& ADestinationStream, bool AWriteSize) override
    {
        UseTable();
        THLVIndexedLocalCursor::SaveToStream(ADestinationStream, AWriteSize);
    }
    void Import(const String& AImportFile, const String& AStoreName, const THLVStringsArray& AColumnsToImport,
                int32_t AFormat, int32_t AEncoding, char16_t ADelimiterChar, char16_t AQuoteChar,
                const String& ADateFormatStr, const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr, bool AUseHeaders,
                int32_t AMaxRows) override
    {
        UseTable();
        THLVIndexedLocalCursor::Import(AImportFile, AStoreName, AColumnsToImport, AFormat, AEncoding, ADelimiterChar,
                                       AQuoteChar, ADateFormatStr, ATimeFormatStr, AAMStr, APMStr, ADecimalChar,
                                       ATrueStr, AFalseStr, AUseHeaders, AMaxRows);
    }
    void Export(const String& AExportFile, const String& AStoreName, const THLVStringsArray& AColumnsToExport,
                int32_t AFormat, int32_t AEncoding, char16_t ADelimiterChar, char16_t AQuoteChar,
                const String& ADateFormatStr, const String& ATimeFormatStr, const String& AAMStr, const String& APMStr,
                char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr, bool AIncludeHeaders,
                int32_t AMaxRows) override
    {
        UseTable();
        THLVIndexedLocalCursor::Export(AExportFile, AStoreName, AColumnsToExport, AFormat, AEncoding, ADelimiterChar,
                                       AQuoteChar, ADateFormatStr, ATimeFormatStr, AAMStr, APMStr, ADecimalChar,
                                       ATrueStr, AFalseStr, AIncludeHeaders, AMaxRows);
    }
    void Copy(THLVCursor& ADestinationCursor) override
    {
        UseTable();
        THLVIndexedLocalCursor::Copy(ADestinationCursor);
    }
    void Empty(bool AIgnoreConstraints) override
    {
        UseTable();
        THLVIndexedLocalCursor::Empty(AIgnoreConstraints);
    }
    THLVCursor* StartCachedUpdates() override
    {
        UseTable();
        return THLVIndexedLocalCursor::StartCachedUpdates();
    }
    void ApplyCachedUpdates(THLVApplyUpdatesOptions AApplyOptions) override
    {
        UseTable();
        THLVIndexedLocalCursor::ApplyCachedUpdates(AApplyOptions);
    }
    void CancelCachedUpdates() override
    {
        UseTable();
        THLVIndexedLocalCursor::CancelCachedUpdates();
    }

protected:
    bool RangeFiltersActive() override
    {
        return FRowsetOrder ? FSeqActive : THLVIndexedLocalCursor::RangeFiltersActive();
    }
    void BuildRangeBitmap(THLVSparseBitmap& ABitmap) override
    {
        if (!FRowsetOrder) {
            THLVIndexedLocalCursor::BuildRangeBitmap(ABitmap);
            return;
        }
        if (!FSeqActive)
            return;
        // Positions count the stored rows in rowset order (before the filters, as an index's positions do).
        THLVRowsetNavigator& walker = *TableManager()->RowsetNavigator();
        const int32_t last = TableManager()->GetRowsetManager()->LastNumber();
        for (int32_t number = 1, position = 0; number <= last && position < FSeqEnd; ++number) {
            bool foundChanges = false;
            if (!walker.GotoNumber(number, 0, foundChanges) || walker.Row()->Number() != number ||
                walker.Row()->Status() == HLV_ROW_DELETED)
                continue;
            if (++position >= FSeqStart)
                ABitmap.SetBit(number);
        }
    }
    // The cursor is read-only: no row is inserted or changed through it, so no row's values are checked here.
    bool CheckRangeFilters(THLVRowValues& ARowValues) override
    {
        return FRowsetOrder || THLVIndexedLocalCursor::CheckRangeFilters(ARowValues);
    }

private:
    void PlaceImage(int32_t ANumber, bool ABoF, bool AEoF)
    {
        FImageNumber = ANumber;
        FImageBoF = ABoF;
        FImageEoF = AEoF;
    }
    // One row on in memory: past the last row (before the first) the cursor stays on it, at the end (beginning).
    void StepImage(bool ABackward)
    {
        if (Hold->Rows == 0)
            return;
        if (ABackward)
            PlaceImage(std::max(FImageNumber - 1, 1), FImageNumber < 2, false);
        else if (FImageNumber >= Hold->Rows)
            PlaceImage(FImageNumber, false, true);
        else
            PlaceImage(FImageNumber + 1, false, false);
    }
    // The rows stored in the table (by this cursor or another on the same result) and the cursor on the row it
    // stood on in memory, with the same flags.
    void UseTable()
    {
        if (!FMemory)
            return;
        Hold->Spill(*TableManager());
        FMemory = false;
        FFlagsFromNavigator = !FRowsetOrder;
        const int32_t number = FImageNumber > 0 ? Hold->ImageAt(FImageNumber) : 0;
        --Hold->Readers;
        Hold->Release();
        CheckForChanges(false);
        if (!FRowsetOrder) {
            // The same row through the index: the first (last) one where the cursor stood at the beginning (end).
            if (number == 0) {
                UpdateBoFEoF();
                return;
            }
            if (FImageEoF)
                THLVIndexedLocalCursor::Last();
            else if (FImageBoF)
                THLVIndexedLocalCursor::First();
            else
                THLVIndexedLocalCursor::SetRowNumber(number);
            return;
        }
        if (FImageNumber > 0) {
            bool foundChanges = false;
            RowsetNavigator().GotoNumber(FImageNumber, 0, foundChanges);
        }
        RowsetNavigator().SetBoF(FImageBoF);
        RowsetNavigator().SetEoF(FImageEoF);
        UpdateBoFEoF();
    }

    const bool FRowsetOrder;
    bool FSeqActive = false;
    int32_t FSeqStart = 0;
    int32_t FSeqEnd = 0;
    // Reading the images in memory: the current row (0: none; no rows) and the flags.
    bool FMemory = false;
    int32_t FImageNumber = 0;
    bool FImageBoF = true;
    bool FImageEoF = true;
};

} // namespace

std::unique_ptr<THLVCursor> THLVQueryManager::OpenResult()
{
    auto cursor =
        std::make_unique<THLVResultCursor>(std::static_pointer_cast<TResultTableHold>(FResultHold), FResultTableManager);
    // The visible select columns, in their order and names (column 0 is the result table's system column).
    cursor->CursorColumns().Clear();
    THLVColumns& columns = FResultTable->Columns();
    for (int32_t i = 1; i < columns.Count(); ++i) {
        THLVColumn* source = cursor->Columns().GetColumn(i);
        if (columns.GetColumn(i)->Hidden())
            continue;
        auto cursorColumn = std::make_unique<THLVCursorColumn>();
        cursorColumn->SetSourceColumn(source);
        cursorColumn->SetName(source->GetName());
        cursorColumn->SetReadOnly(true);
        cursor->CursorColumns().Add(cursorColumn.release());
    }
    if (!cursor->RowsetOrder())
        cursor->SetActiveIndex(FResultIndex >= 0 ? FResultIndex : 0);
    cursor->PushFilterLayer();
    cursor->First();
    return cursor;
}

} // namespace hlv
