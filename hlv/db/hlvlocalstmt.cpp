// The local statement manager and the INSERT, UPDATE and DELETE execution managers.
#include "hlv/db/hlvlocalstmt.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/hlvdirectjoin.h"
#include "hlv/db/hlvlocaldb.h"
#include "hlv/db/hlvlocalindexcursor.h"
#include "hlv/db/hlvlocalsession.h"
#include "hlv/db/hlvlocalvalues.h"
#include "hlv/db/hlvprocvalues.h"
#include "hlv/db/hlvview.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

using TContextScope = THLVContextScope;

// The bytes of row images that a result table keeps cached (16 MB: about 200,000 rows of three small columns).
constexpr int32_t ResultRowCacheSize = 16 * 1048576;

// The bytes of row images that a plain result keeps in memory before its rows go to its table (as many as its
// table's cache keeps).
int64_t ResultMemorySize = ResultRowCacheSize;

// Milliseconds since AStart.
uint32_t MillisecondsSince(std::chrono::steady_clock::time_point AStart)
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count());
}

// The argument of a slot of the query token, or nullptr.
THLVExprToken* Slot(THLVExprToken* AQuery, int32_t ASlot)
{
    return AQuery != nullptr && ASlot < AQuery->NumArguments() ? AQuery->Argument(ASlot) : nullptr;
}

int32_t CountOf(THLVExprToken* AClause) { return AClause != nullptr ? AClause->NumArguments() : 0; }

// Gives every ? of a condition tree its value (a reference to the statement's parameter).
void SetupParameterReferences(THLVLocalExprEvaluator& AEvaluator, THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    if (AToken->TokenType == ttDYNPARAMREF)
        AEvaluator.SetupTokenValue(AToken);
    SetupParameterReferences(AEvaluator, AToken->LeftToken());
    SetupParameterReferences(AEvaluator, AToken->RightToken());
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        SetupParameterReferences(AEvaluator, AToken->Argument(i));
}

// A row image (the bytes after the row prefix) appended to a table as its insert would store it, for a table that an
// insert would check, compute, lock and index nothing for: row ID and version handed out first (they may raise),
// then a new row buffer taken; the row ID is written into the copied image. Inside a batch the change is counted,
// as every row change does. Answers the row ID.
int32_t AppendRowImage(THLVTableManager& AManager, const uint8_t* AImage, size_t ASize)
{
    THLVRowsetManager& rows = *AManager.GetRowsetManager();
    const int32_t rowID = rows.GetLastRowID();
    const int32_t version = rows.GetLastVersion();
    THLVRowsetRow* row = rows.GetNextFreeRow();
    THLVMemoryStream& to = row->BufferStream();
    const int64_t room = to.Size() - THLVColumns::RowPrefixSize;
    const size_t count = room > 0 ? std::min(ASize, static_cast<size_t>(room)) : 0;
    if (count > 0)
        std::memcpy(to.Memory() + THLVColumns::RowPrefixSize, AImage, count);
    row->SetRowID(rowID);
    // A row taken from the chain of deleted rows is in use again (no BLOB chains to take over).
    if (row->Status() == HLV_ROW_REUSED)
        row->SetStatus(HLV_ROW_IN_USE);
    row->SetVersion(version);
    row->IncUpdateCounter();
    row->SetModified(true);
    rows.SetLastRowID(std::max(rows.LastRowID(), rowID));
    rows.SetLastVersion(version);
    rows.IncRowCount();
    rows.PutRow(row);
    AManager.Write(false);
    return rowID;
}

// The version that the AOffset-th version handed out after ALast is (versions restart at 1 past the largest).
int32_t VersionAfter(int32_t ALast, int32_t AOffset)
{
    const int64_t version = static_cast<int64_t>(ALast) + AOffset;
    return version > INT32_MAX ? static_cast<int32_t>(version - INT32_MAX) : static_cast<int32_t>(version);
}

// A hold on one execution's result table; the last holder to let go drops the table (nothing when the database
// closed since and dropped it with its other work tables).
//
// A plain result whose rows the table would take as images may keep them here instead, in memory: the row images
// after their prefix, Stride bytes each, in the order the table would number them (row N is the N-th image; its
// row ID, version and update counter are those the table would hand out). The table stays empty until something
// needs its rows; Spill then stores them all, as the build would have. Cursors read the images while InMemory, and
// those that still do (Readers) keep them after a spill.
struct TResultTableHold {
    TResultTableHold(THLVLocalDatabaseManager* ADatabase, THLVBaseTable* ATable) : Database(ADatabase), Table(ATable) {}
    TResultTableHold(const TResultTableHold&) = delete;
    TResultTableHold& operator=(const TResultTableHold&) = delete;

    THLVLocalDatabaseManager* Database;
    THLVBaseTable* Table;
    // The images in chunks, each twice the size of the one before (the first holds FirstChunkRows images): an
    // image, once appended, never moves.
    static constexpr int FirstChunkShift = 4;
    static constexpr uint64_t FirstChunkRows = uint64_t{1} << FirstChunkShift;
    std::vector<std::unique_ptr<uint8_t[]>> Chunks;
    uint8_t* NextImage = nullptr;
    uint64_t RoomLeft = 0;
    size_t Stride = 0;
    int32_t Rows = 0;
    int32_t LastRowID = 0;
    int32_t LastVersion = 0;
    bool InMemory = false;
    int32_t Readers = 0;
    // The build assigns every column of each row it keeps (it need not clear the row between them).
    bool WholeRows = false;

    // The bytes of the images kept.
    size_t Bytes() const { return static_cast<size_t>(Rows) * Stride; }
    const uint8_t* Image(int32_t ANumber) const
    {
        // Chunk c holds the images whose index (from 0) plus FirstChunkRows lies in [2^(c+shift), 2^(c+1+shift)).
        const uint64_t index = static_cast<uint64_t>(ANumber - 1) + FirstChunkRows;
        const int level = std::bit_width(index) - 1;
        return Chunks[static_cast<size_t>(level - FirstChunkShift)].get() +
               (index - (uint64_t{1} << level)) * Stride;
    }
    // Room for image Rows + 1, which counts once Appended (an image written and not counted is written again).
    uint8_t* Append()
    {
        if (RoomLeft == 0) {
            const uint64_t rows = FirstChunkRows << Chunks.size();
            Chunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(rows * std::max<size_t>(Stride, 1)));
            NextImage = Chunks.back().get();
            RoomLeft = rows;
        }
        return NextImage;
    }
    void Appended()
    {
        NextImage += Stride;
        --RoomLeft;
        ++Rows;
    }
    int32_t RowID(int32_t ANumber) const { return LastRowID + ANumber; }
    int32_t Version(int32_t ANumber) const { return VersionAfter(LastVersion, ANumber); }
    // The images appended to the table (inside a batch of the caller's), which holds the rows from now on.
    void Store(THLVTableManager& AManager)
    {
        for (int32_t number = 1; number <= Rows; ++number)
            AppendRowImage(AManager, Image(number), Stride);
        InMemory = false;
        Release();
    }
    // The images stored in a batch of their own (nothing once stored).
    void Spill(THLVTableManager& AManager)
    {
        if (!InMemory)
            return;
        AManager.BeginBatchUpdate();
        try {
            Store(AManager);
        } catch (...) {
            try {
                AManager.AbortBatchUpdate();
            } catch (...) {
            }
            throw;
        }
        AManager.EndBatchUpdate();
    }
    // The images go once the table holds the rows and no cursor reads them.
    void Release()
    {
        if (!InMemory && Readers == 0) {
            Chunks.clear();
            Chunks.shrink_to_fit();
            NextImage = nullptr;
            RoomLeft = 0;
        }
    }

    ~TResultTableHold()
    {
        try {
            Database->DropTemporaryTable(Table);
        } catch (const std::exception& error) {
            Database->LocalSession()->LogErrorEvent(error, 184);
        } catch (...) {
        }
    }
};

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
// cursor placed on the same row, then runs on the table.
class THLVResultCursor : private TResultHolder, public THLVIndexedLocalCursor {
public:
    THLVResultCursor(std::shared_ptr<TResultTableHold> AHold, THLVTableManager* ATableManager)
        : TResultHolder{std::move(AHold)}, THLVIndexedLocalCursor(ATableManager, u"Result", true, false),
          FRowsetOrder(ATableManager->Table()->Indexes().Count() == 0)
    {
        // (Without rows in rowset order the flags are the index navigator's, see CalcBoF.)
        FFlagsFromNavigator = !FRowsetOrder;
        if (!FRowsetOrder || !Hold->InMemory)
            return;
        FMemory = true;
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
        return FMemory ? FImageNumber
                       : FRowsetOrder ? THLVLocalCursor::GetRowNumber() : THLVIndexedLocalCursor::GetRowNumber();
    }
    void SetRowNumber(int32_t AValue) override
    {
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
        ARow.SetNumber(FImageNumber);
        ARow.SetStatus(HLV_ROW_IN_USE);
        ARow.SetVersion(Hold->Version(FImageNumber));
        ARow.SetUpdateCounter(1);
        ARow.SetInternalCounter(0);
        // The image (the row ID in it) into the row's buffer, as the values of the stored row would be assigned.
        THLVRowValues& values = ARow.Values();
        values.Reset();
        if (THLVMemoryStream* buffer = values.BufferStream()) {
            const int64_t room = buffer->Size() - THLVColumns::RowPrefixSize;
            const size_t count = room > 0 ? std::min(Hold->Stride, static_cast<size_t>(room)) : 0;
            if (count > 0)
                std::memcpy(buffer->Memory() + THLVColumns::RowPrefixSize, Hold->Image(FImageNumber), count);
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
        if (!FRowsetOrder)
            return THLVIndexedLocalCursor::SetToBookmark(ABookmarkValues);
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
    // Without an index no key range can be in effect: nothing to cancel.
    void CancelRange() override
    {
        if (!FRowsetOrder)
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
        --Hold->Readers;
        Hold->Release();
        CheckForChanges(false);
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

// Whether a token of the tree (its top included) answers the test.
template <typename TTest>
bool AnyToken(THLVExprToken* AToken, const TTest& ATest)
{
    if (AToken == nullptr)
        return false;
    if (ATest(AToken) || AnyToken(AToken->LeftToken(), ATest) || AnyToken(AToken->RightToken(), ATest))
        return true;
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (AnyToken(AToken->Argument(i), ATest))
            return true;
    return false;
}

bool HoldsTokenType(THLVExprToken* AToken, THLVTokenType AType)
{
    return AnyToken(AToken, [AType](THLVExprToken* AItem) { return AItem->TokenType == AType; });
}

// Whether a tree holds a subquery below its top token (a set operation's right-hand query is not one).
bool HoldsSubquery(THLVExprToken* AToken)
{
    return AnyToken(AToken, [AToken](THLVExprToken* AItem) {
        return AItem != AToken && AItem->TokenType == ttQUERY &&
               (AItem->TokenOperator == toCORRELATED || AItem->TokenOperator == toUNCORRELATED);
    });
}

// Whether a source of the tree reads a view built into a result table: that is built again at each execution.
bool ReadsViewResult(THLVExprToken* AToken)
{
    return AnyToken(AToken, [](THLVExprToken* AItem) {
        THLVCursorValue* value = AItem->TokenType == ttTABLEREF ? THLVCursorValue::Of(AItem) : nullptr;
        return value != nullptr && value->ViewResult();
    });
}

bool IsDistinctSetOperator(THLVTokenOperator AOperator)
{
    return AOperator == toUNION || AOperator == toEXCEPT || AOperator == toINTERSECT;
}

// A live query's condition for a filter of its result cursor, which outlives the statement: a copy in which the
// columns of the query's table read the filtered row and each ? is a constant holding its value of this execution,
// so that no reference leads back into the statement. Nullptr when some other reference would (the condition then
// goes to the cursor as text).
THLVTokenTree OwnedLiveCondition(THLVExprToken* ACondition, THLVExprToken* ATable)
{
    THLVTokenTree copy(CopyTokenTree(ACondition));
    copy->UpperToken = nullptr;
    const bool outside = AnyToken(copy.get(), [&](THLVExprToken* AToken) {
        AToken->AssignedToken = nullptr;
        AToken->OptimizeWhereSource = nullptr;
        AToken->FilterObject = nullptr;
        if (AToken->TokenType == ttCOLUMNREF && AToken->SourceToken == ATable)
            AToken->SourceToken = nullptr;
        else if (AToken->TokenType == ttDYNPARAMREF && AToken->SourceToken != nullptr &&
                 AToken->SourceToken->Value != nullptr) {
            THLVValue& parameter = *AToken->SourceToken->Value;
            AToken->TokenType = ttCONST;
            AToken->SourceToken = nullptr;
            AToken->TokenConstant = parameter.Null() ? String(u"NULL") : parameter.AsString();
            AToken->Value = ContainedCopy(parameter);
        }
        return AToken->SourceToken != nullptr || AToken->TargetToken != nullptr;
    });
    if (outside)
        copy.reset();
    return copy;
}

// The constants that OwnedLiveCondition made of the ? values of ACondition take their values of this execution in
// the copy ACopy, as a new copy would hold them; false when the copy does not mirror the condition or a ? has no
// value (a new copy is then made).
bool RefreshOwnedConstants(THLVExprToken* ACondition, THLVExprToken* ACopy)
{
    if (ACondition == nullptr || ACopy == nullptr)
        return ACondition == ACopy;
    if (ACondition->NumArguments() != ACopy->NumArguments())
        return false;
    if (ACondition->TokenType == ttDYNPARAMREF) {
        if (ACopy->TokenType != ttCONST || ACondition->SourceToken == nullptr ||
            ACondition->SourceToken->Value == nullptr)
            return false;
        THLVValue& parameter = *ACondition->SourceToken->Value;
        ACopy->TokenConstant = parameter.Null() ? String(u"NULL") : parameter.AsString();
        THLVValue* held = ACopy->Value.get();
        if (held != nullptr && held->DataType() == parameter.DataType() && held->SubType() == parameter.SubType() &&
            held->Scale() == parameter.Scale() && held->Collation() == parameter.Collation() &&
            held->Length() == parameter.Length() && held->CharacterSet() == parameter.CharacterSet())
            held->Assign(parameter);
        else
            ACopy->Value = ContainedCopy(parameter);
    }
    if (!RefreshOwnedConstants(ACondition->LeftToken(), ACopy->LeftToken()) ||
        !RefreshOwnedConstants(ACondition->RightToken(), ACopy->RightToken()))
        return false;
    for (int32_t i = 0; i < ACondition->NumArguments(); ++i)
        if (!RefreshOwnedConstants(ACondition->Argument(i), ACopy->Argument(i)))
            return false;
    return true;
}

} // namespace

std::unique_ptr<THLVContainedValue> ContainedCopy(THLVValue& AValue)
{
    auto copy = std::make_unique<THLVContainedValue>(AValue.CharacterSet());
    copy->SetDataType(AValue.DataType());
    copy->SetSubType(AValue.SubType());
    copy->SetScale(AValue.Scale());
    copy->SetCollation(AValue.Collation());
    copy->SetLength(AValue.Length());
    copy->Assign(AValue);
    return copy;
}

// ---- Execution managers -----------------------------------------------------------------------------------------------

THLVExecutionManager::THLVExecutionManager(THLVLocalExprEvaluator* AEvaluator, THLVLocalDatabaseManager* ADatabase,
                                           THLVExprToken* AStatement)
    : FEvaluator(AEvaluator), FStatement(AStatement)
{
    FContext.SetDatabaseManager(ADatabase);
}

THLVExecutionManager::~THLVExecutionManager() = default;

THLVInsertManager::~THLVInsertManager() = default;

THLVExprToken* THLVExecutionManager::Query() const
{
    return FStatement->NumArguments() > 0 ? FStatement->Argument(0) : nullptr;
}

THLVExprToken* THLVExecutionManager::TargetToken() const
{
    THLVExprToken* from = Slot(Query(), HLV_QUERY_SLOT_FROM);
    if (from == nullptr || from->NumArguments() == 0)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The statement has no target table"});
    return from->Argument(0);
}

THLVCursorValue& THLVExecutionManager::Target() const
{
    THLVCursorValue* target = THLVCursorValue::Of(TargetToken());
    if (target == nullptr || target->Cursor() == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The statement is not prepared"});
    return *target;
}

void THLVExecutionManager::Prepare()
{
    TContextScope scope(*FEvaluator, FContext);
    FEvaluator->Initialize(Query());
    FEvaluator->EvaluateTableReference(TargetToken());
}

THLVValue& THLVExecutionManager::ValueOf(THLVExprToken* AToken)
{
    FEvaluator->Evaluate(AToken);
    return *AToken->Value;
}

void THLVExecutionManager::ForgetParameters()
{
    std::fill(FParameterValues.begin(), FParameterValues.end(), nullptr);
    FEveryParameterTaken = false;
}

namespace {

// A computed column keeps no value of its own: the NULL standing in its place in an INSERT without a column list
// (the only value the statement check lets through for it) is not written.
bool IsComputedTarget(THLVIndexedLocalCursor& ACursor, THLVExprToken* AColumn)
{
    THLVColumns& columns = ACursor.Columns();
    if (AColumn->Position < 0 || AColumn->Position >= columns.Count())
        return false;
    return static_cast<THLVColumn*>(columns.Objects(AColumn->Position))->Computed();
}

// The value a reference stands for when that has the reference's own type, else the reference itself. The target
// columns and ? values of an INSERT are references, and an assignment between two of them reads and writes each
// several times, every time finding the row or parameter anew; the value found once converts as the reference would.
THLVValue& Resolved(THLVValue& AValue)
{
    // Whether a value is a reference depends on its class alone; the answer is kept per class, since a dynamic cast
    // through the deep value hierarchy costs more than the assignment it would serve.
    thread_local std::vector<std::pair<const std::type_info*, bool>> classes;
    const std::type_info& type = typeid(AValue);
    // The classes of a target column and of a ? are the references the evaluator makes for them; any other class
    // is looked up. (The same class nearly always gives the same type_info object: its address is tried first, as
    // comparing the names of two different classes costs a string comparison.)
    bool isReference = &type == &typeid(THLVColumnReferenceValue) || &type == &typeid(THLVVariableReferenceValue);
    if (!isReference) {
        auto known =
            std::find_if(classes.begin(), classes.end(), [&](const auto& AEntry) { return AEntry.first == &type; });
        if (known == classes.end())
            known = std::find_if(classes.begin(), classes.end(), [&](const auto& AEntry) { return *AEntry.first == type; });
        if (known == classes.end()) {
            classes.emplace_back(&type, dynamic_cast<THLVReferenceValue*>(&AValue) != nullptr);
            known = classes.end() - 1;
        }
        isReference = known->second;
    }
    if (!isReference)
        return AValue;
    THLVValue& value = static_cast<THLVReferenceValue&>(AValue).GetReferencedValue();
    const bool alike = value.DataType() == AValue.DataType() && value.SubType() == AValue.SubType() &&
                       value.Scale() == AValue.Scale() && value.Collation() == AValue.Collation() &&
                       value.CharacterSet() == AValue.CharacterSet();
    return alike ? value : AValue;
}

} // namespace

bool THLVInsertManager::DirectValuesGiven() const
{
    if (!FDirectPlanned)
        return false;
    for (const TDirectValue& direct : FDirectValues)
        if (direct.Target != nullptr && FParameterValues[static_cast<size_t>(direct.Position)] == nullptr)
            return false;
    return true;
}

void THLVInsertManager::PlanDirectValues(THLVExprToken* AValues, THLVExprToken* AColumns)
{
    FDirectValues.clear();
    FDirectWriter.Clear();
    FDirectPlanned = false;
    if (FColumnTargetsRow == nullptr || FValueParameters.size() != 1 ||
        FValueParameters[0].size() != static_cast<size_t>(CountOf(AColumns)) ||
        FColumnTargets.size() != static_cast<size_t>(CountOf(AColumns)) || CountOf(AValues) != CountOf(AColumns))
        return;
    std::vector<TDirectValue> plan;
    for (int32_t j = 0; j < CountOf(AColumns); ++j) {
        const TValueParameter& slot = FValueParameters[0][static_cast<size_t>(j)];
        const TColumnTarget& kept = FColumnTargets[static_cast<size_t>(j)];
        THLVExprToken* valueToken = AValues->Argument(j);
        // The general way assigns nothing else for the column only when its value is a set-up ? (whose
        // evaluation would only set it up).
        if (valueToken == nullptr || valueToken->Value == nullptr || valueToken->TokenType != ttDYNPARAMREF)
            return;
        if (kept.Computed) {
            plan.push_back(TDirectValue{});
            continue;
        }
        if (slot.Position < 0 || slot.ReadsTokenValue != 1 || kept.Value == nullptr ||
            FParameterValues[static_cast<size_t>(slot.Position)] == nullptr)
            return;
        plan.push_back(TDirectValue{slot.Position, kept.Value});
    }
    FDirectValues = std::move(plan);
    FDirectPlanned = true;
    for (const TDirectValue& direct : FDirectValues)
        if (direct.Target != nullptr)
            FDirectWriter.Add(direct.Target, direct.Position);
}

void THLVInsertManager::Prepare()
{
    FTargetToken = nullptr;
    THLVExecutionManager::Prepare();
    FTargetToken = TargetToken();
    FColumnTargets.clear();
    FColumnTargetsRow = nullptr;
    FDirectValues.clear();
    FDirectWriter.Clear();
    FDirectPlanned = false;
    FValueParameters.clear();
    FReadsParameter.clear();
    FParameterValues.clear();
    THLVExprToken* query = Query();
    THLVExprToken* parameters = Slot(query, HLV_QUERY_SLOT_ZERO);
    THLVExprToken* rows = Slot(query, HLV_QUERY_SLOT_VALUES);
    if (CountOf(parameters) == 0 || CountOf(rows) == 0 || Slot(query, HLV_QUERY_SLOT_SOURCE) != nullptr)
        return;
    // How many tokens of the whole statement read each parameter (one walk of the tree).
    std::unordered_map<const THLVExprToken*, int32_t> positions;
    for (int32_t k = 0; k < CountOf(parameters); ++k)
        if (THLVExprToken* parameter = parameters->Argument(k))
            positions.emplace(parameter, k);
    std::vector<int32_t> readers(positions.size() > 0 ? static_cast<size_t>(CountOf(parameters)) : 0, 0);
    AnyToken(FStatement, [&](THLVExprToken* AToken) {
        if (AToken->SourceToken != nullptr)
            if (auto found = positions.find(AToken->SourceToken); found != positions.end())
                ++readers[static_cast<size_t>(found->second)];
        return false;
    });
    FReadsParameter.assign(static_cast<size_t>(CountOf(parameters)), 0);
    FParameterValues.assign(static_cast<size_t>(CountOf(parameters)), nullptr);
    FValueParameters.resize(static_cast<size_t>(CountOf(rows)));
    for (int32_t r = 0; r < CountOf(rows); ++r) {
        THLVExprToken* values = rows->Argument(r);
        std::vector<TValueParameter>& row = FValueParameters[static_cast<size_t>(r)];
        for (int32_t j = 0; j < CountOf(values); ++j) {
            THLVExprToken* value = values->Argument(j);
            TValueParameter slot;
            if (value != nullptr && value->TokenType == ttDYNPARAMREF && value->SourceToken != nullptr)
                if (auto found = positions.find(value->SourceToken);
                    found != positions.end() && readers[static_cast<size_t>(found->second)] == 1)
                    slot.Position = found->second;
            row.push_back(slot);
            if (slot.Position >= 0)
                FReadsParameter[static_cast<size_t>(slot.Position)] = 1;
        }
    }
}

bool THLVInsertManager::Execute()
{
    TContextScope scope(*FEvaluator, FContext);
    const auto started = std::chrono::steady_clock::now();
    FAffectedRowCount = 0;
    THLVExprToken* query = Query();
    // The target opened by Prepare needs no refresh: rows are only added through it (the table checks for other
    // sessions' changes under its own locks), and it brings itself up to date when it is positioned.
    THLVExprToken* targetToken = FTargetToken != nullptr ? FTargetToken : TargetToken();
    THLVCursorValue* opened = THLVCursorValue::Of(targetToken);
    if (opened == nullptr || opened->Cursor() == nullptr || opened->ViewResult()) {
        FEvaluator->EvaluateTableReference(targetToken);
        // (Opening again makes a new active row: the target columns' values are found anew.)
        FColumnTargetsRow = nullptr;
        opened = nullptr;
    }
    // (A target left open is the one Target() would find again.)
    THLVCursorValue& target = opened != nullptr ? *opened : Target();
    THLVIndexedLocalCursor& cursor = *target.Cursor();
    THLVCursorRow& row = *target.ActiveRow();
    // A one-row VALUES list of the caller's values, planned by an earlier execution: the row takes them straight
    // into its kept targets, which hold while the target stays open with the same active row and no row of the
    // statement's context stands in for it.
    // (Every parameter taken: each value the plan reads is there.)
    if (opened != nullptr && FColumnTargetsRow == &row.Values() &&
        (FEveryParameterTaken ? FDirectPlanned : DirectValuesGiven())) {
        THLVEvaluatorContext* context = FEvaluator->Context();
        if (context == nullptr || context->CurrentRowValues == nullptr) {
            // (Without a plan wanted, written or left from before, the plan's steps have nothing to do.)
            const bool plan = FWantExecutionPlan || FWritePlan || !FPlan.empty();
            if (plan)
                StartStatementPlan(u"Insert");
            cursor.InitializeRow(row);
            FDirectWriter.Write(FParameterValues.data());
            if (cursor.InsertUnpositioned(row))
                ++FAffectedRowCount;
            FElapsedTime = MillisecondsSince(started);
            if (plan)
                AddPlanFooter(true, u"inserted");
            return true;
        }
    }
    THLVExprToken* columns = Slot(query, HLV_QUERY_SLOT_SELECT);
    StartStatementPlan(u"Insert");
    // The statement's rows go in as one batch, as UPDATE's and DELETE's changes do: a row refused (or a crash)
    // part-way leaves none of them.
    struct TBatch {
        THLVIndexedLocalCursor& Cursor;
        bool Open = false;
        ~TBatch()
        {
            if (Open)
                try {
                    Cursor.AbortUpdate();
                } catch (...) {
                }
        }
        void End()
        {
            if (!Open)
                return;
            Open = false;
            Cursor.EndUpdate();
        }
    } batch{cursor};
    if (THLVExprToken* source = Slot(query, HLV_QUERY_SLOT_SOURCE)) {
        // INSERT ... SELECT: the whole result is built first (a query of the target itself reads it as it was),
        // then its rows are inserted in the result's order.
        if (FSource == nullptr) {
            FSource = std::make_unique<THLVQueryManager>(FEvaluator, FContext.DatabaseManager(), source);
            FSource->SetSubquery();
            FSource->SetPlanAsSource();
        }
        // The query's own plan (its tables, filters, joins and rows) follows the target's section.
        FSource->SetWantExecutionPlan(FWritePlan);
        bool completed = FSource->Execute();
        if (FWritePlan) {
            AddPlanLine(u"Source Query");
            AddPlanLine(RepeatStr(u"-", 12));
            AddPlanLine(String());
            FPlan += u"\r\n" + FSource->ExecutionPlan();
        }
        if (FSource->ResultColumnCount() != CountOf(columns))
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The query gives %s columns for %s columns",
                                   {IntegerToStr(FSource->ResultColumnCount()), IntegerToStr(CountOf(columns))})});
        cursor.BeginUpdate();
        batch.Open = true;
        for (int32_t number = 1; completed && number <= FSource->ResultLastNumber(); ++number) {
            if (!FSource->ReadResultRow(number))
                continue;
            cursor.InitializeRow(row);
            for (int32_t j = 0; j < CountOf(columns); ++j) {
                if (IsComputedTarget(cursor, columns->Argument(j)))
                    continue;
                FEvaluator->SetupTokenValue(columns->Argument(j));
                columns->Argument(j)->Value->Assign(FSource->ResultValue(j));
            }
            if (cursor.InsertUnpositioned(row))
                ++FAffectedRowCount;
        }
        batch.End();
        FElapsedTime = MillisecondsSince(started);
        AddPlanFooter(completed, u"inserted");
        return completed;
    }
    THLVExprToken* rows = Slot(query, HLV_QUERY_SLOT_VALUES);
    // The target columns' values kept from an earlier execution hold while the active row is the same object and
    // no row of the statement's context stands in for it (the column references would read that row instead).
    THLVEvaluatorContext* context = FEvaluator->Context();
    const bool keepTargets = context == nullptr || context->CurrentRowValues == nullptr;
    if (!keepTargets || FColumnTargetsRow != &row.Values() ||
        FColumnTargets.size() != static_cast<size_t>(CountOf(columns))) {
        FColumnTargets.assign(static_cast<size_t>(CountOf(columns)), TColumnTarget{});
        FColumnTargetsRow = keepTargets ? &row.Values() : nullptr;
        FDirectValues.clear();
        FDirectWriter.Clear();
        FDirectPlanned = false;
    }
    // (One row is a change of its own already.)
    if (CountOf(rows) > 1) {
        cursor.BeginUpdate();
        batch.Open = true;
    }
    for (int32_t r = 0; r < CountOf(rows); ++r) {
        THLVExprToken* values = rows->Argument(r);
        if (CountOf(values) != CountOf(columns))
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {FormatText(u"The row %s of the VALUES list has %s values for %s columns",
                                   {IntegerToStr(r + 1), IntegerToStr(CountOf(values)), IntegerToStr(CountOf(columns))})});
        cursor.InitializeRow(row);
        TValueParameter* slots = static_cast<size_t>(r) < FValueParameters.size() &&
                                         FValueParameters[static_cast<size_t>(r)].size() ==
                                             static_cast<size_t>(CountOf(columns))
                                     ? FValueParameters[static_cast<size_t>(r)].data()
                                     : nullptr;
        for (int32_t j = 0; j < CountOf(columns); ++j) {
            // A ? or a constant whose value is set up has nothing to evaluate (its evaluation only sets it up).
            THLVExprToken* valueToken = values->Argument(j);
            // The caller's value of a ? that this INSERT reads itself (the statement left its parameter token as it
            // was); the token takes it first wherever the token is read.
            TValueParameter* slot = slots != nullptr && slots[j].Position >= 0 ? &slots[j] : nullptr;
            THLVValue* given = slot != nullptr ? FParameterValues[static_cast<size_t>(slot->Position)] : nullptr;
            if (given != nullptr && valueToken->Value == nullptr) {
                valueToken->SourceToken->Value->Assign(*given);
                given = nullptr;
            }
            const bool ready = valueToken->Value != nullptr &&
                               (valueToken->TokenType == ttDYNPARAMREF || valueToken->TokenType == ttCONST);
            THLVValue& value = ready ? *valueToken->Value : ValueOf(valueToken);
            TColumnTarget& kept = FColumnTargets[static_cast<size_t>(j)];
            if (kept.Computed)
                continue;
            THLVValue* found = kept.Value;
            if (found == nullptr) {
                THLVExprToken* column = columns->Argument(j);
                if (IsComputedTarget(cursor, column)) {
                    kept.Computed = FColumnTargetsRow != nullptr;
                    continue;
                }
                FEvaluator->SetupTokenValue(column);
                found = &Resolved(*column->Value);
                // Kept when it is the reference itself or the active row's own value of the column, which stay
                // while the row does.
                if (FColumnTargetsRow != nullptr &&
                    (found == column->Value.get() ||
                     (column->Position >= 0 && column->Position < row.Values().Count() &&
                      found == row.Values().Items(column->Position))))
                    kept.Value = found;
            }
            THLVValue& target = *found;
            if (given != nullptr) {
                // A ? that reads its parameter token's value as it is takes the caller's value, which would have been
                // copied into the token unchanged; any other ? converts the token's value.
                if (slot->ReadsTokenValue < 0)
                    slot->ReadsTokenValue = &Resolved(value) != &value ? 1 : 0;
                if (slot->ReadsTokenValue != 0) {
                    target.Assign(*given);
                    continue;
                }
                valueToken->SourceToken->Value->Assign(*given);
            }
            target.Assign(Resolved(value));
        }
        if (cursor.InsertUnpositioned(row))
            ++FAffectedRowCount;
        if (CountOf(rows) == 1 && !FDirectPlanned)
            PlanDirectValues(values, columns);
    }
    batch.End();
    FElapsedTime = MillisecondsSince(started);
    AddPlanFooter(true, u"inserted");
    return true;
}

bool THLVUpdateManager::ChangeRow()
{
    THLVCursorValue& target = Target();
    THLVIndexedLocalCursor& cursor = *target.Cursor();
    THLVCursorRow& row = *target.ActiveRow();
    THLVExprToken* query = Query();
    THLVExprToken* columns = Slot(query, HLV_QUERY_SLOT_SELECT);
    THLVExprToken* values = Slot(query, HLV_QUERY_SLOT_VALUES);
    const bool pessimistic = cursor.TableManager()->SessionManager()->RowLockProtocol() == rpPessimistic;
    // Read for the change (locked under the pessimistic protocol; released by Update, or here on a failure).
    cursor.GetCurrentRow(row, pessimistic);
    try {
        // One column per target: SET (A, B) = (x, y) sets A to x and B to y.
        std::vector<std::pair<THLVExprToken*, THLVExprToken*>> targets;
        for (int32_t i = 0; i < CountOf(columns); ++i) {
            THLVExprToken* column = columns->Argument(i);
            THLVExprToken* value = values->Argument(i);
            if (column->TokenType == ttROWVALUE && value->TokenType == ttROWVALUE &&
                column->NumArguments() == value->NumArguments())
                for (int32_t j = 0; j < column->NumArguments(); ++j)
                    targets.emplace_back(column->Argument(j), value->Argument(j));
            else
                targets.emplace_back(column, value);
        }
        // Every new value is computed from the row as it was before any column is set (SET A = B, B = A swaps).
        std::vector<std::unique_ptr<THLVContainedValue>> computed;
        for (const auto& [column, value] : targets)
            computed.push_back(ContainedCopy(ValueOf(value)));
        for (size_t i = 0; i < targets.size(); ++i) {
            THLVExprToken* column = targets[i].first;
            FEvaluator->SetupTokenValue(column);
            column->Value->Assign(*computed[i]);
        }
        return cursor.Update(row);
    } catch (...) {
        if (pessimistic)
            try {
                cursor.Cancel(row);
            } catch (...) {
            }
        throw;
    }
}

bool THLVDeleteManager::ChangeRow()
{
    THLVCursorValue& target = Target();
    THLVCursorRow& row = *target.ActiveRow();
    target.Cursor()->GetCurrentRow(row, false);
    return target.Cursor()->Delete(row);
}

bool THLVUpdateManager::Execute()
{
    TContextScope scope(*FEvaluator, FContext);
    const auto started = std::chrono::steady_clock::now();
    FAffectedRowCount = 0;
    THLVExprToken* tableToken = TargetToken();
    FEvaluator->EvaluateTableReference(tableToken);
    THLVCursorValue& target = Target();
    THLVIndexedLocalCursor& cursor = *target.Cursor();
    // The single-table conditions of the WHERE clause (the validator places them on the table) become filters of
    // the target cursor, made anew each execution; the remaining conditions are tested per row.
    for (int32_t handle : FFilterHandles)
        cursor.DropQueryFilter(handle);
    FFilterHandles.clear();
    const bool deleting = FStatement->TokenOperator == toDELETE;
    StartStatementPlan(deleting ? u"Delete" : u"Update");
    bool completed = true;
    THLVExprToken* conditions = tableToken->NumArguments() > HLV_TABLE_SLOT_CONDITIONS
                                    ? tableToken->Argument(HLV_TABLE_SLOT_CONDITIONS)
                                    : nullptr;
    // The rows are found first and changed after, so their order is free: a lone range condition is walked
    // through its own index when that finds its few rows without walking the table (unless triggers would see the
    // rows change in another order).
    THLVExprToken* where = Slot(Query(), HLV_QUERY_SLOT_WHERE);
    cursor.UseNarrowRangeOrder(CountOf(conditions) == 1 && CountOf(where) == 0 &&
                                       cursor.Table()->Triggers().Count() == 0 &&
                                       !HoldsSubquery(conditions->Argument(0))
                                   ? conditions->Argument(0)
                                   : nullptr,
                               FOrderBeforeRange);
    // A condition with a subquery is tested per row too: a correlated one reads the target's active row.
    std::vector<THLVExprToken*> remaining;
    std::vector<std::pair<THLVExprToken*, THLVLocalFilter*>> filters;
    for (int32_t i = 0; i < CountOf(conditions); ++i)
        if (THLVExprToken* condition = conditions->Argument(i)) {
            if (HoldsSubquery(condition))
                remaining.push_back(condition);
            else {
                THLVLocalFilter* filter = cursor.CreateQueryFilter(condition, tableToken);
                FFilterHandles.push_back(filter->Handle());
                filters.emplace_back(condition, filter);
            }
        }
    for (size_t i = 0; i < FFilterHandles.size() && completed; ++i)
        completed = cursor.ActivateQueryFilter(FFilterHandles[i], true);
    for (int32_t i = 0; i < CountOf(where); ++i)
        remaining.push_back(where->Argument(i));
    if (FWritePlan && (!filters.empty() || !remaining.empty())) {
        AddPlanLine(u"Filtering");
        AddPlanLine(RepeatStr(u"-", 9));
        AddPlanLine(String());
        for (const auto& [condition, filter] : filters) {
            AddPlanLine(FormatText(u"The following filter condition was applied to the %s table:",
                                   {THLVQueryManager::DisplayName(tableToken)}));
            AddPlanLine(String());
            AddPlanLine(FilterPlanText(condition, filter->Access, tableToken->Name));
            AddPlanLine(String());
        }
        AddWherePlan(remaining);
    }
    const auto matches = [&] {
        for (THLVExprToken* condition : remaining) {
            THLVValue& value = ValueOf(condition);
            if (value.Null() || !value.AsBoolean())
                return false;
        }
        return true;
    };
    if (completed) {
        cursor.BeginUpdate();
        try {
            struct TStatic {
                THLVIndexedLocalCursor& Cursor;
                ~TStatic() { Cursor.SetStatic(false); }
            } unfreeze{cursor};
            cursor.SetStatic(true);
            // The matching rows are found first and changed after: a changed key moves its row along the index
            // the walk follows, so changing during the walk would skip the rows it jumps over (or meet the row
            // again further on).
            std::vector<int32_t> matching;
            for (bool found = target.FirstRow(true, completed); found && completed;
                 found = target.NextRow(true, completed)) {
                const int32_t number = target.ActiveRow()->Number();
                if (number >= 1 && matches())
                    matching.push_back(number);
            }
            for (size_t i = 0; i < matching.size() && completed; ++i) {
                cursor.SetRowNumber(matching[i]);
                if (cursor.RowNumber() == matching[i] && ChangeRow())
                    ++FAffectedRowCount;
            }
        } catch (...) {
            try {
                cursor.AbortUpdate();
            } catch (...) {
            }
            FElapsedTime = MillisecondsSince(started);
            throw;
        }
        cursor.EndUpdate();
    }
    FElapsedTime = MillisecondsSince(started);
    AddPlanFooter(completed, deleting ? u"deleted" : u"updated");
    return completed;
}

// ---- Queries -----------------------------------------------------------------------------------------------------------

bool THLVQueryManager::PrepareLive()
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    THLVExprToken* query = FStatement;
    if (!database.Catalog()->ReturnsLiveResult(query, FLiveIndex))
        return false;
    THLVVirtualTable* named = database.Catalog()->FindQuerySourceTable(query, false);
    // A plain base table is told by its type alone, cheaper than the casts that the other kinds take.
    if (named != nullptr && typeid(*named) == typeid(THLVBaseTable)) {
        FView = nullptr;
        FTable = static_cast<THLVBaseTable*>(named);
    } else {
        FView = dynamic_cast<THLVView*>(named);
        FTable =
            FView != nullptr ? database.Catalog()->UpdateableViewTable(FView) : dynamic_cast<THLVBaseTable*>(named);
    }
    if (FTable == nullptr)
        return false;
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* column = select->Argument(i)->Argument(0);
        if (column == nullptr || column->TokenType != ttCOLUMNREF)
            return false;
    }
    if (CountOf(Slot(query, HLV_QUERY_SLOT_WHERE)) > 0)
        return false;
    // A live cursor's sequence range counts the positions of its index, before its filters: a RANGE over a
    // condition (the query's, or a view's) is built, so that it counts the rows of the result.
    THLVExprToken* table = Slot(query, HLV_QUERY_SLOT_FROM)->Argument(0);
    return RangeOption() == nullptr || (FView == nullptr && (table->NumArguments() <= HLV_TABLE_SLOT_CONDITIONS ||
                                                             CountOf(table->Argument(HLV_TABLE_SLOT_CONDITIONS)) == 0));
}

THLVQueryManager::TLiveSeen THLVQueryManager::CatalogSeen() const
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    if (database.CatalogManager()->Updating() || database.Catalog() == nullptr ||
        database.Catalog()->DefaultSchema() == nullptr)
        return {};
    return {database.Catalog(), database.CatalogManager()->UpdateCounter(),
            database.Catalog()->DefaultSchema()->TemporaryTables().Count()};
}

void THLVQueryManager::Prepare()
{
    THLVExprToken* query = FStatement;
    // A live query keeps its table and index while the catalog they were found in stands unchanged (no update of
    // it under way, none counted since, the same temporary tables).
    const TLiveSeen seen = CatalogSeen();
    if (FLive && FWantLiveResult && seen.Catalog != nullptr && seen == FLiveSeen)
        return;
    // A query with a subquery is built into a result table (the subquery's value is read row by row).
    FLive = FWantLiveResult && !FMergedInput && !HoldsSubquery(query) && PrepareLive();
    FLiveSeen = FLive ? seen : TLiveSeen{};
    if (FLive)
        return;
    FTable = nullptr;
    FView = nullptr;
    // Each operand after this query in a chain of UNION, EXCEPT and INTERSECT fills a result table of its own. The
    // chain goes on from a plain operand; a parenthesized one holds a chain of its own, which it merges itself.
    FMerged.clear();
    if (FMergesOwnChain)
        for (THLVExprToken* next = Slot(query, HLV_QUERY_SLOT_SET_OPERATION); next != nullptr;) {
            auto operand = std::make_unique<THLVQueryManager>(FEvaluator, FContext.DatabaseManager(), next);
            operand->FMergedInput = true;
            operand->FMergesOwnChain = next->Parentheses;
            operand->Prepare();
            FMerged.push_back(std::move(operand));
            next = next->Parentheses ? nullptr : Slot(next, HLV_QUERY_SLOT_SET_OPERATION);
        }
}

bool THLVQueryManager::Execute()
{
    TContextScope scope(*FEvaluator, FContext);
    const auto started = std::chrono::steady_clock::now();
    FResult.reset();
    FResultReused = false;
    // A built result stands while the tables it read are unchanged (and it reads no ? value, which may differ; the
    // RANGE bounds may be ? values): the new cursor reads the same result table.
    // (A subquery's result is kept by its value's own rules: no counters for it.)
    if (FGenerateCursor && FResultCreated && FResultTableManager != nullptr && !HoldsParameterOutsideRange() &&
        CountOf(Slot(FStatement, HLV_QUERY_SLOT_FROM)) > 0 && !ReadsViewResult(FStatement) &&
        SourceCounters() == FSourceCounters) {
        UpdateRange();
        // A plain result whose build stopped at the end of a smaller RANGE goes on from the row it stopped at.
        if (FStoppedAtRange && (FEndRange < 0 || FEndRange > FLastMaxRows))
            return ContinueResult(started);
        FResult = OpenResult();
        ApplyRange(*FResult);
        FAffectedRowCount = FResult->RowCount();
        FResultReused = true;
        AssignParamsResult();
        FElapsedTime = MillisecondsSince(started);
        return true;
    }
    FResultCreated = false;
    FStoppedAtRange = false;
    // A subquery's result table (no cursor reads it) is emptied and filled again, and so is a cursor's once its
    // caller let the last result go (nothing but this manager holds the table) while the catalog stands as it did
    // when the table was made: making and dropping a table's files costs more than a small query's whole build.
    // Any other goes now: the caller still reads it through its cursor.
    const bool reuseTable =
        FResultTableManager != nullptr &&
        (!FGenerateCursor || (FResultHold.use_count() == 1 && FResultSeen.Catalog != nullptr &&
                              FResultSeen == CatalogSeen()));
    if (!reuseTable)
        ReleaseResultTable();
    // The table and its index are looked up again: the catalog may have been read anew since the preparation.
    Prepare();
    UpdateRange();
    // Top-level queries write a plan; a set operand writes its own into the first query's.
    if (!FMergedInput)
        FWritePlan = (FGenerateCursor || FPlanAsSource) && FWantExecutionPlan;
    StartExecutionPlan();
    bool completed = true;
    if (FLive)
        ExecuteLive();
    else {
        if (reuseTable) {
            // (The images of the last result go with its rows.)
            if (FResultHold != nullptr) {
                DropDirectImages();
                static_cast<TResultTableHold*>(FResultHold.get())->InMemory = false;
            }
            FImagesInMemory = false;
            FResultTableManager->Empty(true);
        } else
            CreateResultTable();
        completed = BuildResult(FGenerateCursor, false);
        FResultCreated = completed;
        FLastMaxRows = FEndRange;
        if (completed && FGenerateCursor)
            FSourceCounters = SourceCounters();
        if (completed && FGenerateCursor) {
            FResult = OpenResult();
            ApplyRange(*FResult);
            FAffectedRowCount = FResult->RowCount();
        }
    }
    FElapsedTime = MillisecondsSince(started);
    if (FGenerateCursor)
        FinishExecutionPlan(completed);
    if (FWritePlan)
        FBuiltPlan = FPlan;
    if (completed && FResult != nullptr)
        AssignParamsResult();
    return completed;
}

bool THLVQueryManager::ContinueResult(std::chrono::steady_clock::time_point AStarted)
{
    // The plan is the one of the build that made the result, under a banner that says so; the closing line counts
    // the rows of the extended result.
    FWritePlan = FWantExecutionPlan;
    FPlan.clear();
    if (FWritePlan) {
        AddPlanLine(RepeatStr(u"=", 80));
        AddPlanLine(u"Cached Execution Plan:  The query result set was cached from the last execution and this is a "
                    u"copy of the execution plan from the last actual execution of the query.  This is due to the "
                    u"fact that the source tables referenced by the query had not changed since the last execution.");
        AddPlanLine(RepeatStr(u"=", 80));
        AddPlanLine(String());
        AddPlanLine(String());
        AddPlanLine(FBuiltPlan, false);
    }
    const bool completed = BuildResult(true, true);
    FResultCreated = completed;
    FLastMaxRows = FEndRange;
    if (completed) {
        FSourceCounters = SourceCounters();
        FResult = OpenResult();
        ApplyRange(*FResult);
        FAffectedRowCount = FResult->RowCount();
    }
    FElapsedTime = MillisecondsSince(AStarted);
    FinishExecutionPlan(completed);
    return completed;
}

bool THLVQueryManager::HoldsParameterOutsideRange() const
{
    THLVExprToken* range = RangeOption();
    for (int32_t i = 0; i < FStatement->NumArguments(); ++i)
        if (THLVExprToken* argument = FStatement->Argument(i); argument != range && HoldsTokenType(argument, ttDYNPARAMREF))
            return true;
    return false;
}

std::unique_ptr<THLVIndexedLocalCursor> THLVQueryManager::OpenSourceCursor()
{
    FWantLiveResult = false;
    FGenerateCursor = true;
    FSourceCursor = true;
    if (!Execute())
        return nullptr;
    std::unique_ptr<THLVCursor> result = TakeResult();
    auto* cursor = dynamic_cast<THLVIndexedLocalCursor*>(result.get());
    if (cursor == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The query gave no rows to read"});
    result.release();
    return std::unique_ptr<THLVIndexedLocalCursor>(cursor);
}

void THLVQueryManager::AssignParamsResult()
{
    THLVExprToken* into = Slot(FStatement, HLV_QUERY_SLOT_INTO);
    if (CountOf(into) == 0)
        return;
    FResult->First();
    std::unique_ptr<THLVCursorRow> row = FResult->CreateRow(false);
    const bool found = !FResult->EoF();
    if (found)
        FResult->ReadCurrentRow(*row);
    for (int32_t i = 0; i < CountOf(into); ++i) {
        THLVExprToken* target = into->Argument(i);
        SetupParameterReferences(*FEvaluator, target);
        if (!found || i >= FResult->CursorColumns().Count())
            target->Value->SetNull(true);
        else
            target->Value->Assign(
                *row->Values().Items(FResult->CursorColumns().GetCursorColumn(i)->SourceColumn()->Position()));
    }
    row.reset();
    FResult.reset();
}

void THLVQueryManager::ExecuteLive()
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    THLVExprToken* query = FStatement;
    THLVExprToken* tableToken = Slot(query, HLV_QUERY_SLOT_FROM)->Argument(0);
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    const int32_t liveIndex = FLiveIndex;
    THLVBaseTable* table = FTable;
    if (!table->TableLoadClass().empty())
        database.LoadSystemTable(table); // a system table is filled for the user who reads it
    THLVExprToken* conditions =
        tableToken->NumArguments() > HLV_TABLE_SLOT_CONDITIONS ? tableToken->Argument(HLV_TABLE_SLOT_CONDITIONS) : nullptr;
    // The cursor the caller gave back serves again: a plain table's (not a system table filled per reader, nor a work
    // table that closes without the statements knowing), no plan to write, no RANGE, and every condition a filter
    // over its own copy (see OwnedLiveCondition), whose ? constants take this execution's values.
    const bool keepable = FView == nullptr && !FWritePlan && RangeOption() == nullptr &&
                          table->TableLoadClass().empty() && (!table->Temporary() || table->TemporaryForSession());
    THLVTableManager* manager = FView == nullptr ? database.OpenTableManager(table) : nullptr;
    std::unique_ptr<THLVIndexedLocalCursor> cursor =
        keepable ? TakeKeptLiveCursor(manager, CountOf(conditions)) : nullptr;
    for (int32_t i = 0; cursor != nullptr && i < CountOf(conditions); ++i) {
        SetupParameterReferences(*FEvaluator, conditions->Argument(i));
        if (!RefreshOwnedConstants(conditions->Argument(i), cursor->OwnedCondition(i + 1)))
            cursor.reset();
    }
    if (cursor != nullptr) {
        cursor->RebuildFilters();
        cursor->First();
        FAffectedRowCount = cursor->RowCount();
        FLiveCursors.HandOut(cursor.get(), CountOf(conditions));
        FResult = std::move(cursor);
        return;
    }
    // An updateable view's cursor reads its table through the views' conditions (and is constrained to the checked
    // ones): rows changed through the result reach the table as through the view.
    cursor = FView != nullptr ? OpenViewCursor(database, *FView)
                              : std::make_unique<THLVIndexedLocalCursor>(manager, u"Query", false, false, false);
    // The select list, in its order and names.
    cursor->CursorColumns().Clear();
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* item = select->Argument(i);
        THLVExprToken* column = item->Argument(0);
        // Columns the validator added for ORDER BY alone are not shown.
        if (item->Hidden)
            continue;
        auto cursorColumn = std::make_unique<THLVCursorColumn>();
        THLVColumn* source = cursor->Columns().GetColumn(column->Position);
        cursorColumn->SetSourceColumn(source);
        // A view's column keeps its own name (a view may rename its table's columns; it keeps their places).
        const String& name = FView != nullptr ? FView->Columns().GetColumn(column->Position)->GetName() : source->GetName();
        cursorColumn->SetName(item->Name.empty() ? name : item->Name);
        cursorColumn->SetReadOnly(source->ReadOnly());
        cursor->CursorColumns().Add(cursorColumn.release());
    }
    cursor->SetActiveIndex(liveIndex);
    if (FWritePlan) {
        AddPlanLine(FormatText(u"%s: %s rows", {DisplayName(tableToken), IntegerToStr(cursor->RowCount())}));
        AddResultSetPlan(false);
    }
    // The conditions as filters of the bottom layer (copies of their trees, or of their SQL text), the caller's
    // filters above them.
    bool allOwned = true;
    if (FWritePlan && CountOf(conditions) > 0) {
        AddPlanLine(u"Filtering");
        AddPlanLine(RepeatStr(u"-", 9));
        AddPlanLine(String());
    }
    for (int32_t i = 0; i < CountOf(conditions); ++i) {
        // The copy and the text carry the current values of the parameters.
        SetupParameterReferences(*FEvaluator, conditions->Argument(i));
        int32_t handle = 0;
        if (THLVTokenTree owned = OwnedLiveCondition(conditions->Argument(i), tableToken))
            handle = cursor->CreateFilter(std::move(owned));
        else {
            THLVExprBuilder builder;
            builder.SetIncludeParameterValues(true);
            builder.BuildExpr(conditions->Argument(i));
            handle = cursor->CreateFilter(builder.ExpressionLiteral(), false, true, false);
            allOwned = false;
        }
        cursor->ActivateFilter(handle);
        if (!FWritePlan)
            continue;
        AddPlanLine(FormatText(u"The following filter condition was applied to the %s table:", {DisplayName(tableToken)}));
        AddPlanLine(String());
        AddPlanLine(FilterPlanText(conditions->Argument(i), cursor->FilterAccess(handle), tableToken->Name));
        AddPlanLine(String());
    }
    cursor->PushFilterLayer();
    ApplyRange(*cursor);
    cursor->First();
    FAffectedRowCount = cursor->RowCount();
    FLiveCursors.HandOut(cursor.get(), keepable && allOwned ? CountOf(conditions) : -1);
    FResult = std::move(cursor);
}

std::unique_ptr<THLVIndexedLocalCursor> THLVQueryManager::TakeKeptLiveCursor(THLVTableManager* AManager,
                                                                             int32_t AFilterCount)
{
    std::unique_ptr<THLVIndexedLocalCursor> kept = std::move(FLiveCursors.Kept);
    if (kept == nullptr || kept->TableManager() != AManager || kept->ActiveIndex() != FLiveIndex ||
        !kept->StandsAsQueryLeft(AFilterCount))
        return nullptr;
    // The select list as the cursor was given it (a caller may have changed the cursor columns).
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    int32_t shown = 0;
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* item = select->Argument(i);
        if (item->Hidden)
            continue;
        THLVColumn* source = kept->Columns().GetColumn(item->Argument(0)->Position);
        if (shown >= kept->CursorColumns().Count())
            return nullptr;
        THLVCursorColumn* column = kept->CursorColumns().GetCursorColumn(shown++);
        if (column->SourceColumn() != source || column->GetName() != (item->Name.empty() ? source->GetName() : item->Name) ||
            column->ReadOnly() != source->ReadOnly())
            return nullptr;
    }
    if (shown != kept->CursorColumns().Count())
        return nullptr;
    return kept;
}

THLVQueryManager::TLiveCursors::TLiveCursors() = default;

THLVQueryManager::TLiveCursors::~TLiveCursors()
{
    if (Out != nullptr)
        Out->SetKeeper(nullptr);
}

void THLVQueryManager::TLiveCursors::HandOut(THLVIndexedLocalCursor* ACursor, int32_t AFilterCount)
{
    if (Out != nullptr)
        Out->SetKeeper(nullptr);
    Out = nullptr;
    FilterCount = AFilterCount;
    if (AFilterCount < 0)
        return;
    Out = ACursor;
    Out->SetKeeper(this);
}

bool THLVQueryManager::TLiveCursors::TakeBack(THLVCursor* ACursor) noexcept
{
    if (ACursor != Out)
        return false;
    THLVIndexedLocalCursor* cursor = Out;
    Out = nullptr;
    if (Kept != nullptr)
        return false;
    try {
        if (!cursor->StandsAsQueryLeft(FilterCount))
            return false;
        cursor->Rest();
        // Kept by the statement, it no longer holds the table (statements let go of it when the table closes).
        cursor->LeaveTableCursors();
    } catch (...) {
        return false;
    }
    Kept.reset(cursor);
    return true;
}

std::vector<std::pair<THLVTableManager*, int32_t>> THLVQueryManager::SourceCounters()
{
    // Every table reference of the tree that has been opened: the query's own, its set operands' and its
    // subqueries'. A subquery table never opened did not take part in the result.
    std::vector<std::pair<THLVTableManager*, int32_t>> counters;
    AnyToken(FStatement, [&](THLVExprToken* AToken) {
        if (AToken->TokenType == ttTABLEREF)
            if (THLVCursorValue* value = THLVCursorValue::Of(AToken); value != nullptr && value->Cursor() != nullptr) {
                value->Cursor()->Refresh();
                THLVTableManager* manager = value->Cursor()->TableManager();
                counters.emplace_back(manager, manager->GetUpdateCounter());
            }
        return false;
    });
    return counters;
}

THLVExprToken* THLVQueryManager::RangeOption() const
{
    for (int32_t i = HLV_QUERY_SLOT_FIRST_OPTION; i < FStatement->NumArguments(); ++i)
        if (THLVExprToken* option = FStatement->Argument(i); option != nullptr && option->TokenOperator == toRANGE)
            return option;
    return nullptr;
}

void THLVQueryManager::UpdateRange()
{
    FStartRange = 1;
    FEndRange = -1;
    THLVExprToken* range = RangeOption();
    if (range == nullptr)
        return;
    // The bounds may be ? values: each execution reads them anew. A start below 1 starts at the first row.
    const auto bound = [&](THLVExprToken* AToken, int32_t ADefault) {
        if (AToken == nullptr)
            return ADefault;
        SetupParameterReferences(*FEvaluator, AToken);
        THLVValue& value = ValueOf(AToken);
        return value.Null() ? ADefault : static_cast<int32_t>(std::clamp<int64_t>(value.AsLargeInt(), -1, INT32_MAX));
    };
    FStartRange = std::max(1, bound(range->Argument(0), 1));
    FEndRange = range->NumArguments() > 1 ? bound(range->Argument(1), -1) : -1;
}

void THLVQueryManager::ApplyRange(THLVCursor& ACursor)
{
    if (RangeOption() == nullptr)
        return;
    ACursor.SetSequenceRange(FStartRange, FEndRange < 0 ? INT32_MAX : FEndRange);
    ACursor.First();
}

// ---- Result tables ---------------------------------------------------------------------------------------------------

void SetResultMemorySize(int64_t ABytes) { ResultMemorySize = ABytes; }

namespace {

// The select item's expression accumulates into its own result column (an aggregate): nothing to assign.
bool IsOwnAggregate(THLVExprToken* AItem, THLVExprToken* AExpression)
{
    return AExpression->TokenType == ttFUNCREF && IsAggregateOperator(AExpression->TokenOperator) &&
           AExpression->UpperToken == AItem;
}

bool IsTrue(THLVValue& AValue) { return !AValue.Null() && AValue.AsBoolean(); }

// An integer group key's value: whether it is NULL, else its number.
struct TKeyNumber {
    bool Null = true;
    int64_t Value = 0;
    bool operator==(const TKeyNumber& AOther) const { return Null == AOther.Null && Value == AOther.Value; }
};

// The groups of a GROUP BY while its source rows are read: one row image of the result table per group, kept in
// memory with values bound to it for good, found by its group values (compared as the __GroupBy index compares its
// keys) and written to the result table once at the end, in the order the groups were met, so that group N is stored
// as row number ABase + N + 1 (the number the aggregates key their lists by while they accumulate).
class TGroupRows {
public:
    TGroupRows(THLVRowsetManager* ARows, THLVIndex& AIndex, THLVRowsetRowValues& AProbe, int32_t ABase)
        : FRows(ARows), FProbe(AProbe), FBase(ABase), FOrder(TLess{this})
    {
        for (int32_t k = 0; k < AIndex.IndexColumns().Count(); ++k) {
            THLVIndexColumn* column = AIndex.IndexColumns().GetIndexColumn(k);
            const int32_t type = column->SourceColumn()->DataType();
            FKeys.push_back({column->SourceColumn()->Position(), column->Collation(),
                             type == HLV_TYPE_SMALLINT || type == HLV_TYPE_INTEGER || type == HLV_TYPE_BIGINT, type});
        }
        FProbeNumbers.resize(FKeys.size());
        FAllIntegers = std::all_of(FKeys.begin(), FKeys.end(), [](const TKey& AKey) { return AKey.Integer; });
    }

    int32_t Count() const { return static_cast<int32_t>(FGroups.size()); }
    // The key of the result column at APosition, -1 when it is none.
    int32_t KeyAt(int32_t APosition) const
    {
        for (size_t k = 0; k < FKeys.size(); ++k)
            if (FKeys[k].Position == APosition)
                return static_cast<int32_t>(k);
        return -1;
    }
    int32_t KeyCount() const { return static_cast<int32_t>(FKeys.size()); }
    int32_t KeyType(int32_t AKey) const { return FKeys[static_cast<size_t>(AKey)].Type; }
    bool AllIntegers() const { return FAllIntegers; }

    // With only integer keys: the group of the values the row gives its keys (AValues[k] for key k), read as the
    // probe would hold them after LoadGroupColumns, without storing them there; AGroup -1 when no group has them.
    // False when a value is not of its key's type (its number could differ once stored in the key's column).
    bool FindValues(const std::vector<THLVValue*>& AValues, int32_t& AGroup)
    {
        for (size_t k = 0; k < FKeys.size(); ++k) {
            if (AValues[k]->DataType() != FKeys[k].Type)
                return false;
            THLVValue& value = IntegerTarget(*AValues[k]);
            FProbeNumbers[k].Null = value.Null();
            FProbeNumbers[k].Value = FProbeNumbers[k].Null ? 0 : value.AsLargeInt();
        }
        AGroup = FindNumbers();
        return true;
    }

    // With only integer keys: the numbers of the keys to look for (as the probe would hold them), and the group
    // that has them, -1 when none has.
    std::vector<TKeyNumber>& ProbeNumbers() { return FProbeNumbers; }
    int32_t FindNumbers()
    {
        if (FSlots.empty())
            return -1;
        const size_t mask = FSlots.size() - 1;
        for (size_t slot = Hash(FProbeNumbers) & mask;; slot = (slot + 1) & mask) {
            const int32_t group = FSlots[slot];
            if (group < 0 || FGroups[static_cast<size_t>(group)].Numbers == FProbeNumbers)
                return group;
        }
    }

    // Whether the result column at APosition is a key compared as a number (equal groups hold the same value there).
    bool IntegerKey(int32_t APosition) const
    {
        return std::any_of(FKeys.begin(), FKeys.end(),
                           [APosition](const TKey& AKey) { return AKey.Integer && AKey.Position == APosition; });
    }
    THLVRowsetRow& Image(int32_t AGroup) { return *FGroups[static_cast<size_t>(AGroup)].Image; }
    THLVRowsetRowValues& Values(int32_t AGroup) { return *FGroups[static_cast<size_t>(AGroup)].Values; }

    // The group whose values the probe holds, -1 when no group has them yet.
    int32_t Find()
    {
        ReadNumbers(FProbe, FProbeNumbers);
        if (FAllIntegers)
            return FindNumbers();
        const auto found = FOrder.find(-1);
        return found != FOrder.end() ? *found : -1;
    }

    // A new group: a copy of the probe's row numbered for the group.
    int32_t Add()
    {
        TGroup group;
        group.Image = FRows->CreateNewRow();
        group.Image->Assign(*FProbe.Row());
        group.Image->SetNumber(FBase + Count() + 1);
        group.Values = std::make_unique<THLVRowsetRowValues>(FRows, false);
        group.Values->SetRow(group.Image.get());
        group.Numbers.resize(FKeys.size());
        ReadNumbers(*group.Values, group.Numbers);
        FGroups.push_back(std::move(group));
        if (FAllIntegers)
            AddSlot(Count() - 1);
        else
            FOrder.insert(Count() - 1);
        return Count() - 1;
    }

private:
    struct TKey {
        int32_t Position;
        int32_t Collation;
        // An integer key is compared as a number read once per row (NULL first).
        bool Integer;
        int32_t Type;
    };
    struct TGroup {
        std::unique_ptr<THLVRowsetRow> Image;
        std::unique_ptr<THLVRowsetRowValues> Values;
        std::vector<TKeyNumber> Numbers;
    };
    struct TLess {
        TGroupRows* Owner;
        bool operator()(int32_t ALeft, int32_t ARight) const { return Owner->Compare(ALeft, ARight) < 0; }
    };

    // Groups whose keys are all integers are found by hashing their numbers (equal numbers are equal keys, as the
    // ordered search compares them), in a table of group numbers (-1 free) at least twice as large as the groups.
    static size_t Hash(const std::vector<TKeyNumber>& ANumbers)
    {
        uint64_t hash = 0x9E3779B97F4A7C15ULL;
        for (const TKeyNumber& number : ANumbers) {
            hash ^= number.Null ? 0x5851F42D4C957F2DULL : static_cast<uint64_t>(number.Value);
            hash *= 0xBF58476D1CE4E5B9ULL;
            hash ^= hash >> 31;
        }
        return static_cast<size_t>(hash);
    }
    void AddSlot(int32_t AGroup)
    {
        if (static_cast<size_t>(Count()) * 2 > FSlots.size()) {
            FSlots.assign(std::max<size_t>(FSlots.size() * 2, 64), -1);
            for (int32_t group = 0; group < Count(); ++group)
                if (group != AGroup)
                    PutSlot(group);
        }
        PutSlot(AGroup);
    }
    void PutSlot(int32_t AGroup)
    {
        const size_t mask = FSlots.size() - 1;
        size_t slot = Hash(FGroups[static_cast<size_t>(AGroup)].Numbers) & mask;
        while (FSlots[slot] >= 0)
            slot = (slot + 1) & mask;
        FSlots[slot] = AGroup;
    }

    // Group -1 is the probe.
    THLVRowValues& KeyValues(int32_t AGroup) { return AGroup < 0 ? FProbe : Values(AGroup); }

    std::vector<TKeyNumber>& Numbers(int32_t AGroup)
    {
        return AGroup < 0 ? FProbeNumbers : FGroups[static_cast<size_t>(AGroup)].Numbers;
    }

    void ReadNumbers(THLVRowValues& AValues, std::vector<TKeyNumber>& ANumbers)
    {
        for (size_t k = 0; k < FKeys.size(); ++k)
            if (FKeys[k].Integer) {
                THLVValue& value = *AValues.Items(FKeys[k].Position);
                ANumbers[k].Null = value.Null();
                ANumbers[k].Value = ANumbers[k].Null ? 0 : value.AsLargeInt();
            }
    }

    int32_t Compare(int32_t ALeft, int32_t ARight)
    {
        THLVRowValues& left = KeyValues(ALeft);
        THLVRowValues& right = KeyValues(ARight);
        const std::vector<TKeyNumber>& leftNumbers = Numbers(ALeft);
        const std::vector<TKeyNumber>& rightNumbers = Numbers(ARight);
        for (size_t k = 0; k < FKeys.size(); ++k) {
            const TKey& key = FKeys[k];
            if (key.Integer) {
                const TKeyNumber& mine = leftNumbers[k];
                const TKeyNumber& theirs = rightNumbers[k];
                if (mine.Null != theirs.Null)
                    return mine.Null ? -1 : 1;
                if (mine.Value != theirs.Value)
                    return mine.Value < theirs.Value ? -1 : 1;
                continue;
            }
            THLVValue& mine = *left.Items(key.Position);
            THLVValue& theirs = *right.Items(key.Position);
            const bool text = mine.DataType() == HLV_TYPE_CHAR ||
                              (mine.DataType() == HLV_TYPE_BLOB && mine.SubType() == HLV_SUBTYPE_CLOB);
            if (const int32_t answer = mine.Compare(theirs, 0, false, text ? key.Collation : 0); answer != 0)
                return answer;
        }
        return 0;
    }

    THLVRowsetManager* FRows;
    THLVRowsetRowValues& FProbe;
    int32_t FBase;
    std::vector<TKey> FKeys;
    std::vector<TKeyNumber> FProbeNumbers;
    std::vector<TGroup> FGroups;
    std::set<int32_t, TLess> FOrder;
    bool FAllIntegers = false;
    std::vector<int32_t> FSlots;
};

// COUNT(*), and COUNT, SUM, MIN and MAX of SMALLINT, INTEGER and BIGINT columns of the source rows, kept per group
// as numbers while the rows are read and written into the groups' accumulator columns once at the end: what the
// evaluator's aggregates do in those columns for every row, without a value object between. The columns are
// read once per row, each from the value its reference forwards to; a row whose column is not of its reference's
// type, or that would take a count or sum past its type's range, is left to the evaluator (after Flush), which
// converts or raises as it does for every row.
class TNumberAggregates {
public:
    // The index of the column read per row for AToken, -1 when it is not a SMALLINT, INTEGER or BIGINT column of
    // the row being read.
    int32_t AddColumn(THLVLocalExprEvaluator& AEvaluator, THLVExprToken* AToken)
    {
        if (AToken == nullptr || AToken->TokenType != ttCOLUMNREF || !IsIntegerType(AToken->DataType()))
            return -1;
        for (size_t c = 0; c < FColumns.size(); ++c)
            if (FColumns[c].Token == AToken)
                return static_cast<int32_t>(c);
        AEvaluator.SetupTokenValue(AToken);
        THLVValue* reference = AToken->Value.get();
        if (reference == nullptr || typeid(*reference) != typeid(THLVColumnReferenceValue))
            return -1;
        THLVCursorValue* table = THLVCursorValue::Of(AToken->SourceToken);
        FColumns.push_back({AToken, static_cast<THLVColumnReferenceValue*>(reference), AToken->DataType(), {},
                            table != nullptr && typeid(*table) == typeid(THLVCursorValue) ? table : nullptr});
        return static_cast<int32_t>(FColumns.size()) - 1;
    }

    // Takes the own aggregate AToken of the result column AResultColumn (at APosition); false when it is not one
    // counted here.
    bool AddAggregate(THLVLocalExprEvaluator& AEvaluator, THLVExprToken* AToken, THLVValue& AResultColumn,
                      int32_t APosition)
    {
        const int32_t type = AToken->DataType();
        THLVExprToken* argument = AToken->NumArguments() > 0 ? AToken->Argument(0) : nullptr;
        if (AToken->TokenType != ttFUNCREF || AToken->TokenID != 0 || argument == nullptr ||
            AResultColumn.DataType() != type)
            return false;
        TAggregate aggregate{APosition, type, TKind::Sum, -1};
        switch (AToken->TokenOperator) {
        case toCOUNT:
            if (type != HLV_TYPE_INTEGER)
                return false;
            aggregate.Kind = argument->TokenType == ttCOLUMNREF && argument->Name == u"*" ? TKind::CountRows
                                                                                            : TKind::Count;
            break;
        case toSUM:
            if (type != HLV_TYPE_INTEGER && type != HLV_TYPE_BIGINT)
                return false;
            break;
        case toMIN: aggregate.Kind = TKind::Min; break;
        case toMAX: aggregate.Kind = TKind::Max; break;
        default: return false;
        }
        if (aggregate.Kind != TKind::CountRows) {
            aggregate.Column = AddColumn(AEvaluator, argument);
            if (aggregate.Column < 0)
                return false;
            const int32_t argumentType = FColumns[static_cast<size_t>(aggregate.Column)].Type;
            // An INTEGER sum adds numbers that fit in it; MIN and MAX keep a value of their column's own type.
            if ((aggregate.Kind == TKind::Sum && type == HLV_TYPE_INTEGER && argumentType == HLV_TYPE_BIGINT) ||
                ((aggregate.Kind == TKind::Min || aggregate.Kind == TKind::Max) && argumentType != type))
                return false;
        }
        FAggregates.push_back(aggregate);
        FNext.resize(FAggregates.size());
        return true;
    }

    // Reads the row's columns; false when one is not of its reference's type. Without a context row (ACurrentRow)
    // a column reads its table's shown row as its reference does, looked up once for the columns of one table,
    // and a stored whole number straight from the row buffer.
    [[gnu::always_inline]] bool ReadRow(THLVRowValues* ACurrentRow)
    {
        THLVCursorValue* lastTable = nullptr;
        THLVValues* lastRow = nullptr;
        for (TColumn& column : FColumns) {
            if (column.Token->Value.get() != column.Reference)
                return false;
            THLVValue* value = nullptr;
            if (THLVCursorValue* table = column.Table; table != nullptr && ACurrentRow == nullptr &&
                                                       column.Token->SourceToken->Value.get() == table &&
                                                       table->Cursor() != nullptr && table->ActiveRow() != nullptr) {
                if (table != lastTable) {
                    lastTable = table;
                    lastRow = &table->ActiveRow()->Values();
                }
                if (column.Token->Position >= 0 && column.Token->Position < lastRow->Count())
                    value = lastRow->Items(column.Token->Position);
            }
            if (value == nullptr)
                value = &column.Reference->GetReferencedValue();
            // The stored value read before (of the column noted): its number at the place noted, where its row
            // buffer holds it.
            if (value == column.Stored && column.Stored->Column() == column.StoredColumn) {
                THLVMemoryStream* buffer = column.Stored->RowValues()->BufferStream();
                if (buffer != nullptr && buffer->Memory() != nullptr &&
                    column.End <= buffer->THLVMemoryStream::GetSize()) {
                    const uint8_t* area = buffer->Memory() + column.Offset;
                    column.Number.Null = area[0] == 0;
                    column.Number.Value = column.Number.Null ? 0 : ReadStoredNumber(area + 1, column.Type);
                    continue;
                }
            }
            if (value->DataType() != column.Type)
                return false;
            if (typeid(*value) == typeid(THLVStaticRowValue)) {
                auto* stored = static_cast<THLVStaticRowValue*>(value);
                int64_t number = 0;
                column.Number.Null = !stored->ReadWholeNumber(number);
                column.Number.Value = number;
                // (A computed column has no area: it is read as NULL each time.)
                if (THLVColumn* source = stored->Column();
                    !source->Computed() && source->RowOffset() >= THLVColumns::RowPrefixSize) {
                    column.Stored = stored;
                    column.StoredColumn = source;
                    column.Offset = source->RowOffset();
                    column.End = column.Offset + source->RowsetSize();
                }
                continue;
            }
            column.Number.Null = value->Null();
            if (column.Number.Null)
                column.Number.Value = 0;
            else if (column.Type == HLV_TYPE_INTEGER)
                column.Number.Value = value->GetDataInteger();
            else if (column.Type == HLV_TYPE_BIGINT)
                column.Number.Value = value->GetDataLargeInt();
            else
                column.Number.Value = value->GetDataSmallInt();
        }
        return true;
    }

    const TKeyNumber& Column(int32_t AIndex) const { return FColumns[static_cast<size_t>(AIndex)].Number; }

    // Adds the row read last to the accumulators of AGroup; false, with nothing changed, when a count or sum would
    // leave its type's range.
    [[gnu::always_inline]] bool Accumulate(int32_t AGroup)
    {
        const size_t count = FAggregates.size();
        const size_t first = static_cast<size_t>(AGroup) * count;
        if (FSums.size() < first + count)
            FSums.resize(first + count);
        TKeyNumber* sums = FSums.data() + first;
        // Each new number worked out first (a few on the stack), then all taken: a count or sum that would leave
        // its range changes nothing.
        TNext few[8];
        TNext* next = count <= std::size(few) ? few : FNext.data();
        for (size_t a = 0; a < count; ++a) {
            const TAggregate& aggregate = FAggregates[a];
            const TKeyNumber& sum = sums[a];
            next[a] = {sum.Null, sum.Value};
            if (aggregate.Kind == TKind::CountRows) {
                if (!sum.Null && sum.Value >= INT32_MAX)
                    return false;
                next[a] = {false, sum.Null ? 1 : sum.Value + 1};
                continue;
            }
            const TKeyNumber& value = Value(aggregate);
            if (value.Null) {
                if (aggregate.Kind == TKind::Count && sum.Null)
                    next[a] = {false, 0};
                continue;
            }
            switch (aggregate.Kind) {
            case TKind::Count:
                if (!sum.Null && sum.Value >= INT32_MAX)
                    return false;
                next[a] = {false, sum.Null ? 1 : sum.Value + 1};
                break;
            case TKind::Sum:
                if (sum.Null)
                    next[a] = {false, value.Value};
                else if (__builtin_add_overflow(sum.Value, value.Value, &next[a].Value) ||
                         (aggregate.Type == HLV_TYPE_INTEGER && (next[a].Value < INT32_MIN || next[a].Value > INT32_MAX)))
                    return false;
                break;
            case TKind::Min:
                if (sum.Null || value.Value < sum.Value)
                    next[a] = {value.Null, value.Value};
                break;
            case TKind::Max:
                if (sum.Null || value.Value > sum.Value)
                    next[a] = {value.Null, value.Value};
                break;
            case TKind::CountRows: break;
            }
        }
        for (size_t a = 0; a < count; ++a)
            sums[a] = {next[a].Null, next[a].Value};
        return true;
    }

    // Writes the numbers into the groups' accumulator columns (those still NULL stay so) and forgets them.
    void Flush(TGroupRows& AGroups)
    {
        for (int32_t group = 0; group < AGroups.Count(); ++group)
            Store(group, AGroups.Values(group));
        FSums.clear();
    }
    // The same for the one row of a result without groups (group 0).
    void Flush(THLVRowValues& AValues)
    {
        Store(0, AValues);
        FSums.clear();
    }

private:
    enum class TKind { CountRows, Count, Sum, Min, Max };
    struct TColumn {
        THLVExprToken* Token;
        THLVColumnReferenceValue* Reference;
        int32_t Type;
        TKeyNumber Number;
        // The table value whose shown row the reference reads (nullptr: the reference finds the column).
        THLVCursorValue* Table;
        // The stored row value read last, its column, and the column's area in the row buffer (offset and end).
        THLVStaticRowValue* Stored = nullptr;
        THLVColumn* StoredColumn = nullptr;
        int64_t Offset = 0;
        int64_t End = 0;
    };
    // A SMALLINT, INTEGER or BIGINT number stored at AData.
    static int64_t ReadStoredNumber(const uint8_t* AData, int32_t AType)
    {
        if (AType == HLV_TYPE_SMALLINT) {
            int16_t value = 0;
            std::memcpy(&value, AData, sizeof(value));
            return value;
        }
        if (AType == HLV_TYPE_INTEGER) {
            int32_t value = 0;
            std::memcpy(&value, AData, sizeof(value));
            return value;
        }
        int64_t value = 0;
        std::memcpy(&value, AData, sizeof(value));
        return value;
    }
    struct TAggregate {
        int32_t Position;
        int32_t Type;
        TKind Kind;
        // The column counted or summed, -1 for COUNT(*).
        int32_t Column;
    };

    static bool IsIntegerType(int32_t AType)
    {
        return AType == HLV_TYPE_SMALLINT || AType == HLV_TYPE_INTEGER || AType == HLV_TYPE_BIGINT;
    }
    void Store(int32_t AGroup, THLVRowValues& AValues)
    {
        const size_t count = FAggregates.size();
        const size_t first = static_cast<size_t>(AGroup) * count;
        for (size_t a = 0; a < count && first + a < FSums.size(); ++a) {
            const TKeyNumber& sum = FSums[first + a];
            if (sum.Null)
                continue;
            THLVValue& column = *AValues.Items(FAggregates[a].Position);
            if (FAggregates[a].Type == HLV_TYPE_BIGINT)
                column.SetAsLargeInt(sum.Value);
            else
                column.SetAsInteger(static_cast<int32_t>(sum.Value));
        }
    }
    // The number the aggregate counts or sums in the row read last (COUNT(*) has none).
    const TKeyNumber& Value(const TAggregate& AAggregate) const
    {
        return FColumns[static_cast<size_t>(AAggregate.Column)].Number;
    }

    std::vector<TColumn> FColumns;
    std::vector<TAggregate> FAggregates;
    // Accumulate's new numbers beyond a few, one per aggregate (uninitialised: each is set from its sum first).
    struct TNext {
        bool Null;
        int64_t Value;
    };
    std::vector<TNext> FNext;
    // Per group, one number for each aggregate (NULL while it has counted or summed nothing).
    std::vector<TKeyNumber> FSums;
};

} // namespace

THLVQueryManager::~THLVQueryManager() = default;

void THLVQueryManager::ReleaseResultTable()
{
    FResultRowValues.reset();
    FResultRow.reset();
    FFoundRow.reset();
    FResultTableManager = nullptr;
    FResultTable = nullptr;
    FResultIndex = -1;
    FAppendsImages = false;
    FImagesInMemory = false;
    FResultHold.reset();
    FResultSeen = {};
}

int32_t THLVQueryManager::ResultLastNumber()
{
    if (FResultTableManager == nullptr)
        return 0;
    StoreResultImages();
    return FResultTableManager->GetRowsetManager()->LastNumber();
}

int32_t THLVQueryManager::ResultColumnCount() const
{
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    int32_t count = 0;
    for (int32_t i = 0; i < CountOf(select); ++i)
        if (!select->Argument(i)->Hidden)
            ++count;
    return count;
}

THLVValue& THLVQueryManager::ResultValue(int32_t AColumn)
{
    // The visible select columns in order (hidden ones hold ORDER BY values only).
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    int32_t item = 0;
    for (int32_t seen = -1; item < CountOf(select); ++item)
        if (!select->Argument(item)->Hidden && ++seen == AColumn)
            break;
    if (item >= CountOf(select))
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The query result has no such column"});
    return *FResultRowValues->Items(item + 1);
}

int32_t THLVQueryManager::DistinctIndexNumber() const
{
    const int32_t index = ResultIndexNumber(u"__Distinct");
    if (index < 0)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The result of the set operation has no __Distinct index"});
    return index;
}

void THLVQueryManager::RemoveDuplicateRows()
{
    const int32_t order = FResultIndex;
    FResultIndex = DistinctIndexNumber();
    const int32_t last = FResultTableManager->GetRowsetManager()->LastNumber();
    // A row goes when the index finds another stored row with its key; the one found stays.
    for (int32_t number = 1; number <= last; ++number)
        if (LoadResultRow(number) && FindEqualRow(number))
            DeleteResultRow();
    FResultIndex = order;
}

int32_t THLVQueryManager::ResultIndexNumber(const char16_t* AName) const
{
    THLVIndexes& indexes = FResultTable->Indexes();
    for (int32_t i = 0; i < indexes.Count(); ++i)
        if (SameTextNoCase(indexes.GetIndex(i)->GetName(), AName))
            return i;
    return -1;
}

void THLVQueryManager::CreateResultTable()
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    ReleaseResultTable();
    // Each execution fills a table of its own: the cursor of an earlier one may still be reading its table.
    THLVBaseTable* table = database.BeginCreateTemporaryTable(u"Result", false);
    try {
        database.Catalog()->BuildResultTable(FStatement, table, false, false);
        // A plain result is read in the order its rows are stored: the default index would only cost an insert
        // per row.
        if (ResultInRowsetOrder(*table)) {
            THLVIndexes& indexes = table->Indexes();
            THLVIndex* order = indexes.GetIndex(0);
            indexes.Delete(0);
            delete order;
        }
        // The result's rows stay in the cache up to ResultRowCacheSize bytes: a result read right after it was
        // built is then read from memory, not back from its file.
        table->SetMaxRowBufferSize(std::max(table->MaxRowBufferSize(), ResultRowCacheSize));
        database.EndCreateTemporaryTable(table);
    } catch (...) {
        database.CancelCreateTemporaryTable(table);
        throw;
    }
    FResultHold = std::make_shared<TResultTableHold>(&database, table);
    FResultTable = table;
    FResultTableManager = database.OpenTableManager(table);
    // Only this manager writes the new table, and cursors reach it only once it is built.
    FResultTableManager->SetPrivateRows(true);
    THLVRowsetManager* rows = FResultTableManager->GetRowsetManager();
    FResultRow = rows->CreateNewRow();
    FFoundRow = rows->CreateNewRow();
    FResultRowValues = std::make_unique<THLVRowsetRowValues>(rows, false);
    FResultRowValues->SetRow(FResultRow.get());
    FResultIndex = ResultIndexNumber(u"__OrderBy");
    FAppendsImages = AppendsImages();
    FResultSeen = CatalogSeen();
}

bool THLVQueryManager::ResultInRowsetOrder(THLVBaseTable& ATable) const
{
    // The default index is the only one and no ORDER BY asked for it; a source cursor (a derived table, a view's
    // rows) keeps it, as the outer query's joins and ranges work through the cursor's index.
    THLVIndexes& indexes = ATable.Indexes();
    return !FSourceCursor && indexes.Count() == 1 && SameTextNoCase(indexes.GetIndex(0)->GetName(), u"__OrderBy") &&
           CountOf(Slot(FStatement, HLV_QUERY_SLOT_ORDER_BY)) == 0 && !FContext.DatabaseManager()->Catalog()->ReturnsGroupedResult(FStatement);
}

namespace {

THLVExprToken* TableSlot(THLVExprToken* ATable, int32_t ASlot)
{
    return ATable->NumArguments() > ASlot ? ATable->Argument(ASlot) : nullptr;
}

THLVIndexedLocalCursor& CursorOf(THLVExprToken* ATable) { return *THLVCursorValue::Of(ATable)->Cursor(); }

// Whether an outer join leads to the table, directly or through joins of any kind from its target: the table's row
// may then be missing (NULL) in a row combination.
bool ReachedByOuterJoin(THLVExprToken* AFrom, const THLVExprToken* ATable)
{
    const THLVExprToken* table = ATable;
    for (int32_t steps = 0; table != nullptr && steps <= CountOf(AFrom); ++steps) {
        const THLVExprToken* owner = nullptr;
        for (int32_t i = 0; i < CountOf(AFrom) && owner == nullptr; ++i) {
            THLVExprToken* joins = TableSlot(AFrom->Argument(i), HLV_TABLE_SLOT_JOINS);
            for (int32_t k = 0; k < CountOf(joins) && owner == nullptr; ++k)
                if (joins->Argument(k)->TargetToken == table) {
                    if (joins->Argument(k)->TokenOperator == toLEFTOUTERJOIN ||
                        joins->Argument(k)->TokenOperator == toRIGHTOUTERJOIN)
                        return true;
                    owner = AFrom->Argument(i);
                }
        }
        table = owner;
    }
    return false;
}

// Each join of the FROM tables in the current order, with the table it belongs to.
void ForEachJoin(THLVExprToken* AFrom, const std::function<void(THLVExprToken*, THLVExprToken*)>& AAction)
{
    for (int32_t i = 0; i < CountOf(AFrom); ++i) {
        THLVExprToken* joins = TableSlot(AFrom->Argument(i), HLV_TABLE_SLOT_JOINS);
        for (int32_t k = 0; k < CountOf(joins); ++k)
            AAction(AFrom->Argument(i), joins->Argument(k));
    }
}

} // namespace

void THLVQueryManager::DropSourceFilters()
{
    for (const TSourceFilter& filter : FSourceFilters)
        CursorOf(filter.Table).DropQueryFilter(filter.Filter->Handle());
    FSourceFilters.clear();
    ForEachJoin(Slot(FStatement, HLV_QUERY_SLOT_FROM), [](THLVExprToken*, THLVExprToken* AJoin) {
        if (auto* filter = static_cast<THLVLocalFilter*>(AJoin->FilterObject)) {
            AJoin->FilterObject = nullptr;
            CursorOf(AJoin->TargetToken).DropQueryFilter(filter->Handle());
        }
    });
}

void THLVQueryManager::CreateJoinFilters()
{
    ForEachJoin(Slot(FStatement, HLV_QUERY_SLOT_FROM), [](THLVExprToken*, THLVExprToken* AJoin) {
        if (AJoin->TokenOperator != toCROSSJOIN)
            AJoin->FilterObject = CursorOf(AJoin->TargetToken).CreateQueryFilter(AJoin->Argument(0), AJoin->TargetToken);
    });
}

bool THLVQueryManager::PrepareSources(bool AWantProgress)
{
    THLVExprToken* query = FStatement;
    THLVExprToken* from = Slot(query, HLV_QUERY_SLOT_FROM);
    DropSourceFilters();
    FRowConditions.clear();
    FJoinsBefore.clear();
    FJoinsReordered = false;
    for (int32_t i = 0; i < CountOf(from); ++i) {
        FEvaluator->EvaluateTableReference(from->Argument(i));
        // The table's rows before any filter (those of the last execution are still on its cursor).
        if (FWritePlan)
            AddPlanLine(FormatText(u"%s: %s rows", {DisplayName(from->Argument(i)),
                                                     IntegerToStr(CursorOf(from->Argument(i)).TotalRowCount())}));
    }
    AddResultSetPlan(FContext.DatabaseManager()->Catalog()->ReturnsSingleRowResult(query));
    // One table read for aggregates alone (no grouping, no ORDER BY, no joins) takes its rows in any order: a
    // lone range condition is walked through its own index when that finds its few rows without walking the table.
    if (CountOf(from) == 1) {
        THLVExprToken* table = from->Argument(0);
        THLVExprToken* conditions = TableSlot(table, HLV_TABLE_SLOT_CONDITIONS);
        THLVCatalog& catalog = *FContext.DatabaseManager()->Catalog();
        const bool orderFree = !FSourceCursor && CountOf(TableSlot(table, HLV_TABLE_SLOT_JOINS)) == 0 &&
                               CountOf(Slot(query, HLV_QUERY_SLOT_WHERE)) == 0 &&
                               CountOf(Slot(query, HLV_QUERY_SLOT_ORDER_BY)) == 0 && CountOf(conditions) == 1 &&
                               catalog.ReturnsSingleRowResult(query) && !catalog.ReturnsGroupedResult(query) &&
                               !HoldsSubquery(conditions->Argument(0)) && !ReachedByOuterJoin(from, table);
        CursorOf(table).UseNarrowRangeOrder(orderFree ? conditions->Argument(0) : nullptr, FOrderBeforeRange);
    }
    // Conditions on inner-joined tables leave the index alone when it would answer more than this share of the
    // table's rows.
    const double threshold = QueryHasJoinIndexThreshold(query) ? GetJoinIndexThreshold(query) : 0.75;
    for (int32_t i = 0; i < CountOf(from); ++i) {
        THLVExprToken* table = from->Argument(i);
        THLVIndexedLocalCursor& cursor = CursorOf(table);
        THLVExprToken* conditions = TableSlot(table, HLV_TABLE_SLOT_CONDITIONS);
        // A filter would turn a missing match of an outer join into no row at all, where the WHERE clause must see
        // the NULL row.
        const bool filtered = !ReachedByOuterJoin(from, table);
        const bool innerJoined = QueryHasInnerJoinTo(query, table);
        // A condition that also reads another FROM table (an AND of terms on several tables is placed whole on the
        // table of its first column) would read that table's row before the joins have positioned it; a subquery
        // (a correlated one reads the active rows) is evaluated per row combination too.
        const auto readsOtherTable = [&](THLVExprToken* ACondition) {
            return AnyToken(ACondition, [&](THLVExprToken* AItem) {
                if (AItem->TokenType != ttCOLUMNREF || AItem->SourceToken == nullptr || AItem->SourceToken == table)
                    return false;
                for (int32_t t = 0; t < CountOf(from); ++t)
                    if (from->Argument(t) == AItem->SourceToken)
                        return true;
                return false;
            });
        };
        for (int32_t k = 0; k < CountOf(conditions); ++k) {
            THLVExprToken* condition = conditions->Argument(k);
            if (condition == nullptr)
                continue;
            if (!filtered || HoldsSubquery(condition) || readsOtherTable(condition)) {
                FRowConditions.push_back(condition);
                continue;
            }
            THLVLocalFilter* filter = cursor.CreateQueryFilter(condition, table);
            if (innerJoined && cursor.IndexCanAnswer(condition)) {
                const int32_t estimate = cursor.EstimateConditionCount(condition);
                if (estimate >= 0 && estimate > threshold * cursor.TotalRowCount()) {
                    cursor.DropQueryFilter(filter->Handle());
                    FRowConditions.push_back(condition);
                    continue;
                }
            }
            FSourceFilters.push_back({table, condition, filter});
        }
    }
    THLVExprToken* where = Slot(query, HLV_QUERY_SLOT_WHERE);
    for (int32_t i = 0; i < CountOf(where); ++i)
        FRowConditions.push_back(where->Argument(i));
    // The filters apply before the join order is chosen: the row counts the optimiser compares are theirs.
    bool completed = true;
    for (size_t k = 0; k < FSourceFilters.size() && completed; ++k)
        completed = CursorOf(FSourceFilters[k].Table).ActivateQueryFilter(FSourceFilters[k].Filter->Handle(),
                                                                          AWantProgress);
    if (FWritePlan && (!FSourceFilters.empty() || !FRowConditions.empty())) {
        AddPlanLine(u"Filtering");
        AddPlanLine(RepeatStr(u"-", 9));
        AddPlanLine(String());
        for (const TSourceFilter& filter : FSourceFilters) {
            AddPlanLine(FormatText(u"The following filter condition was applied to the %s table:",
                                   {DisplayName(filter.Table)}));
            AddPlanLine(String());
            AddPlanLine(FilterPlanText(filter.Condition, filter.Filter->Access, filter.Table->Name));
            AddPlanLine(String());
        }
        AddWherePlan(FRowConditions);
    }
    if (!completed)
        return false;
    if (CountOf(from) > 1) {
        FJoinsBefore = JoinsPlanLines();
        FJoinsReordered = !QueryHasNoJoinOptimize(query) && OptimizeJoinOrder();
        // A joined table's filters are merged again with its join's filter for every outer row: its own
        // conditions are then tested on the rows the join lets through instead of walking an index each time.
        for (const TSourceFilter& filter : FSourceFilters)
            filter.Filter->ByRows = filter.Table != from->Argument(0);
    }
    CreateJoinFilters();
    return true;
}

bool THLVQueryManager::OptimizeJoinOrder()
{
    THLVExprToken* query = FStatement;
    THLVExprToken* from = Slot(query, HLV_QUERY_SLOT_FROM);
    const bool costs = QueryHasJoinOptimizeCosts(query);
    bool changed = false;
    // A table can drive when an INNER join reaches it and no outer join leads to the table joining it.
    const auto candidate = [&](THLVExprToken* ATable) {
        THLVExprToken* owner = FindJoinedTable(query, toINNERJOIN, ATable);
        return owner != nullptr && !ReachedByOuterJoin(from, owner);
    };
    for (bool again = CountOf(from) > 1; again;) {
        again = false;
        THLVExprToken* best = from->Argument(0);
        int32_t bestCount = CursorOf(best).RowCount();
        THLVExprToken* previous = best;
        for (int32_t i = 1; i < CountOf(from); ++i) {
            THLVExprToken* table = from->Argument(i);
            if (candidate(table) && CursorOf(table).RowCount() < bestCount) {
                previous = best;
                best = table;
                bestCount = CursorOf(table).RowCount();
            }
            if (best == from->Argument(0))
                continue;
            // Best as the driver: the INNER join reaching it moves under it (turned around).
            EstimateDriverCost(previous, costs);
            const int32_t previousType = previous->OptimizeType;
            const int32_t previousCount = previous->OptimizeCount;
            MoveJoinToTable(query, toINNERJOIN, best, false);
            NumberQueryTables(query, false);
            EstimateDriverCost(best, costs);
            if (best->OptimizeCount <= previousCount && best->OptimizeType >= previousType && QueryJoinsValid(query)) {
                NumberQueryTables(query, true);
                changed = true;
                again = true;
                break;
            }
            // Back as it was, the join at its former place.
            MoveJoinToTable(query, toINNERJOIN, previous, true);
            NumberQueryTables(query, false);
            best = previous;
            bestCount = CursorOf(best).RowCount();
        }
    }
    return changed;
}

void THLVQueryManager::EstimateDriverCost(THLVExprToken* ATable, bool ACosts)
{
    ATable->OptimizeType = 2;
    ATable->OptimizeCount = ACosts ? CursorOf(ATable).RowCount() : 0;
    ATable->OptimizeCost = 0;
    EstimateJoinCosts(ATable, ACosts);
}

void THLVQueryManager::EstimateJoinCosts(THLVExprToken* ATable, bool ACosts)
{
    THLVExprToken* joins = TableSlot(ATable, HLV_TABLE_SLOT_JOINS);
    int32_t combined = 2;
    int64_t visited = 0;
    for (int32_t k = 0; k < CountOf(joins); ++k) {
        THLVExprToken* join = joins->Argument(k);
        THLVExprToken* target = join->TargetToken;
        if (join->TokenOperator != toCROSSJOIN) {
            // The condition as the target's filter would have it (columns of the other tables linked), judged and
            // dropped again.
            THLVIndexedLocalCursor& cursor = CursorOf(target);
            THLVLocalFilter* filter = cursor.CreateQueryFilter(join->Argument(0), target);
            bool indexed = false;
            try {
                indexed = cursor.IndexCanAnswer(filter->Tokens());
            } catch (...) {
                cursor.DropQueryFilter(filter->Handle());
                throw;
            }
            cursor.DropQueryFilter(filter->Handle());
            target->OptimizeType = indexed ? 2 : 0;
            // An index visits the matching keys (taken as one row an outer row), a row scan every row.
            if (ACosts)
                target->OptimizeCount = indexed ? 1 : cursor.RowCount();
            if (CountOf(TableSlot(target, HLV_TABLE_SLOT_JOINS)) > 0)
                EstimateJoinCosts(target, ACosts);
        } else if (ACosts)
            target->OptimizeCount = CursorOf(target).RowCount();
        combined = CombineOptimizeTypes(combined, target->OptimizeType);
        visited += target->OptimizeCount;
    }
    if (CountOf(joins) == 0)
        return;
    ATable->OptimizeType = CombineOptimizeTypes(ATable->OptimizeType, combined);
    if (ACosts)
        ATable->OptimizeCount =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(ATable->OptimizeCount) * visited, INT32_MAX));
}

// ---- Execution plans ------------------------------------------------------------------------------------------------

void THLVExecutionManager::AddPlanLine(const String& AText, bool AWrap)
{
    if (!FWritePlan)
        return;
    if (!FPlan.empty())
        FPlan += u"\r\n";
    FPlan += AWrap ? FormatTextLines(AText, u"\r\n", u" ,", 80) : AText;
}

String THLVExecutionManager::FilterPlanText(THLVExprToken* ACondition, const String& AAccess, const String& ATableName)
{
    // The condition's root carries the access for the builder's plan text.
    const bool rows = AAccess.empty() || AAccess == u"ROWS";
    String name = ATableName;
    if (!rows) {
        name.clear();
        for (size_t at = 0; at < AAccess.size();) {
            if (AAccess.compare(at, 6, u"INDEX ") == 0)
                at += 6;
            else
                name += AAccess[at++];
        }
    }
    const int32_t type = ACondition->OptimizeType;
    const String previous = ACondition->OptimizeName;
    ACondition->OptimizeType = rows ? 0 : 2;
    ACondition->OptimizeName = name;
    THLVExprBuilder builder;
    builder.SetIndentationLevel(-1);
    builder.SetIncludePlan(true);
    builder.BuildExpr(ACondition);
    ACondition->OptimizeType = type;
    ACondition->OptimizeName = previous;
    return builder.ExpressionLiteral();
}

String THLVQueryManager::DisplayName(THLVExprToken* ATable)
{
    return ATable->CorrelationName.empty() ? ATable->Name : ATable->Name + u" (" + ATable->CorrelationName + u")";
}

void THLVQueryManager::StartExecutionPlan()
{
    FPlan.clear();
    if (!FWritePlan)
        return;
    if (!FMergedInput)
        AddPlanHeader(u"Query");
    THLVExprBuilder builder;
    builder.SetIndentationLevel(-1);
    builder.SetIncludeLineBreaks(true);
    builder.BuildQuery(FStatement, false);
    AddPlanLine(builder.ExpressionLiteral());
    AddPlanLine(String());
    if (CountOf(Slot(FStatement, HLV_QUERY_SLOT_FROM)) > 0) {
        AddPlanLine(u"Source Tables");
        AddPlanLine(RepeatStr(u"-", 13));
        AddPlanLine(String());
    }
}

void THLVQueryManager::AddResultSetPlan(bool ASingleRow)
{
    AddPlanLine(String());
    AddPlanLine(u"Result Set");
    AddPlanLine(RepeatStr(u"-", 10));
    AddPlanLine(String());
    if (FLive) {
        AddPlanLine(u"The result set was sensitive");
        AddPlanLine(u"The result set consisted of zero or more rows");
        const String index = FTable->Indexes().GetIndex(FLiveIndex)->GetName();
        bool natural = false;
        for (const char16_t* name : {u"__PrimaryKey", u"__Distinct", u"__GroupBy", u"__OrderBy"})
            natural = natural || SameTextNoCase(index, name);
        AddPlanLine(natural ? String(u"The result set was ordered using the table's natural order")
                            : FormatText(u"The result set was ordered using the index %s", {index}));
    } else {
        AddPlanLine(u"The result set was insensitive and read-only");
        AddPlanLine(ASingleRow ? u"The result set consisted of one row" : u"The result set consisted of zero or more rows");
    }
    AddPlanLine(String());
}

std::vector<String> THLVQueryManager::JoinsPlanLines() const
{
    THLVExprToken* from = Slot(FStatement, HLV_QUERY_SLOT_FROM);
    std::vector<String> lines{FormatText(u"The driver table was the %s table", {DisplayName(from->Argument(0))})};
    ForEachJoin(from, [&](THLVExprToken* ATable, THLVExprToken* AJoin) {
        if (AJoin->TokenOperator == toCROSSJOIN)
            return;
        const char16_t* kind = AJoin->TokenOperator == toINNERJOIN       ? u"inner join"
                               : AJoin->TokenOperator == toLEFTOUTERJOIN ? u"left outer join"
                                                                          : u"right outer join";
        THLVExprBuilder builder;
        builder.SetIndentationLevel(-1);
        builder.BuildExpr(AJoin->Argument(0));
        lines.insert(lines.end(), {String(),
                                   FormatText(u"The %s table was joined to the %s table with the %s expression:",
                                              {DisplayName(ATable), DisplayName(AJoin->TargetToken), kind}),
                                   String(), builder.ExpressionLiteral()});
    });
    return lines;
}

void THLVQueryManager::AddJoinsPlan()
{
    THLVExprToken* from = Slot(FStatement, HLV_QUERY_SLOT_FROM);
    if (!FWritePlan || CountOf(from) < 2)
        return;
    AddPlanLine(u"Joins");
    AddPlanLine(RepeatStr(u"-", 5));
    AddPlanLine(String());
    for (const String& line : FJoinsBefore)
        AddPlanLine(line);
    AddPlanLine(String());
    if (QueryHasNoJoinOptimize(FStatement))
        AddPlanLine(u"The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their declared order");
    else {
        AddPlanLine(u"The optimizer attempted to re-order the joins to a more optimal order");
        AddPlanLine(String());
        if (FJoinsReordered) {
            AddPlanLine(u"The optimizer successfully re-ordered the joins into this more optimal order:");
            AddPlanLine(String());
            for (const String& line : JoinsPlanLines())
                AddPlanLine(line);
        } else
            AddPlanLine(u"The joins were already in the most optimal order");
    }
    AddPlanLine(String());
    ForEachJoin(from, [&](THLVExprToken*, THLVExprToken* AJoin) {
        if (AJoin->TokenOperator == toCROSSJOIN)
            return;
        AddPlanLine(FormatText(u"The following join condition was applied to the %s table:",
                               {DisplayName(AJoin->TargetToken)}));
        AddPlanLine(String());
        auto* filter = static_cast<THLVLocalFilter*>(AJoin->FilterObject);
        AddPlanLine(FilterPlanText(AJoin->Argument(0), filter != nullptr ? filter->Access : String(),
                                   AJoin->TargetToken->Name));
        AddPlanLine(String());
    });
}

void THLVQueryManager::FinishExecutionPlan(bool ACompleted) { AddPlanFooter(ACompleted, u"returned"); }

void THLVExecutionManager::AddPlanHeader(const char16_t* AKind)
{
    AddPlanLine(RepeatStr(u"=", 80));
    AddPlanLine(FormatText(u"SQL %s (Executed by Halvex %s Build %s)", {AKind, u"2.36", u"1"}));
    AddPlanLine(String());
    AddPlanLine(u"Note: The SQL  shown here is generated by Halvex and may not be exactly the same as the SQL that "
                u"was originally entered.  However, none of the differences alter the execution results in any "
                u"way.");
    AddPlanLine(RepeatStr(u"=", 80));
    AddPlanLine(String());
}

void THLVExecutionManager::AddPlanFooter(bool ACompleted, const char16_t* AVerb)
{
    if (!FWritePlan)
        return;
    AddPlanLine(RepeatStr(u"=", 80));
    AddPlanLine(FormatText(ACompleted ? u"%s row(s) %s in %s secs" : u"The execution was aborted, %s row(s) %s in %s secs",
                           {IntegerToStr(FAffectedRowCount), AVerb, FloatToText(FElapsedTime / 1000.0)}));
    AddPlanLine(RepeatStr(u"=", 80));
    AddPlanLine(String());
}

void THLVExecutionManager::AddWherePlan(const std::vector<THLVExprToken*>& AConditions)
{
    for (THLVExprToken* condition : AConditions) {
        AddPlanLine(u"The following filter condition was applied to the result set rows as they were generated:");
        AddPlanLine(String());
        THLVExprBuilder builder;
        builder.SetIndentationLevel(-1);
        builder.BuildExpr(condition);
        AddPlanLine(builder.ExpressionLiteral());
        AddPlanLine(String());
    }
}

void THLVExecutionManager::StartStatementPlan(const char16_t* AKind)
{
    FPlan.clear();
    FWritePlan = FWantExecutionPlan;
    if (!FWritePlan)
        return;
    AddPlanHeader(AKind);
    THLVExprBuilder builder;
    builder.SetIndentationLevel(-1);
    builder.SetIncludeLineBreaks(true);
    builder.BuildStatement(FStatement);
    // The statement's text begins with a line break.
    String text = builder.ExpressionLiteral();
    while (!text.empty() && (text.front() == u'\r' || text.front() == u'\n'))
        text.erase(0, 1);
    AddPlanLine(text);
    AddPlanLine(String());
    AddPlanLine(u"Target Table");
    AddPlanLine(RepeatStr(u"-", 12));
    AddPlanLine(String());
    AddPlanLine(FormatText(u"%s: %s rows", {TargetToken()->Name, IntegerToStr(Target().Cursor()->RowCount())}));
    AddPlanLine(String());
}

bool THLVQueryManager::WhereMatches()
{
    for (THLVExprToken* condition : FRowConditions)
        if (!IsTrue(ValueOf(condition)))
            return false;
    return true;
}

void THLVQueryManager::ClearResultRow()
{
    // A row not stored yet has number 0 (aggregates key their per-row lists by it).
    FResultRow->Initialize();
    FResultRow->SetNumber(0);
    // (Clear resets the values: binding them again would only reset them twice.)
    if (FResultRowValues->Row() != FResultRow.get())
        FResultRowValues->SetRow(FResultRow.get());
    FResultRowValues->Clear();
}

namespace {

// The stored column a row's value holds (nullptr for any other value): two values of the same stored column copy into
// a target the same way.
THLVColumn* StoredColumnOf(THLVValue* AValue)
{
    return AValue != nullptr && typeid(*AValue) == typeid(THLVStaticRowValue)
               ? static_cast<THLVStaticRowValue*>(AValue)->Column()
               : nullptr;
}

} // namespace

// (Inline: each row of a build asks it for each select item.)
inline THLVValue* THLVQueryManager::CopiedColumn(const TResultCopy& ACopy, bool AContextRow)
{
    if (ACopy.Own && AContextRow)
        return nullptr;
    THLVCursorValue* table = THLVCursorValue::Of(ACopy.Table);
    if (table == nullptr || table->Cursor() == nullptr || table->ActiveRow() == nullptr)
        return nullptr;
    THLVValues& row = table->ActiveRow()->Values();
    return ACopy.Position >= 0 && ACopy.Position < row.Count() ? row.Items(ACopy.Position) : nullptr;
}

void THLVQueryManager::BuildResultRow()
{
    // A kept row whose every column is assigned below overwrites the image of the row before: no clearing (bytes
    // past a shorter text, or under a NULL, stay as they were and are never read).
    if (!FImagesInMemory || !static_cast<TResultTableHold*>(FResultHold.get())->WholeRows ||
        FResultRowValues->Row() != FResultRow.get())
        ClearResultRow();
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    const int32_t count = CountOf(select);
    if (FResultCopies.size() != static_cast<size_t>(count))
        FResultCopies.assign(static_cast<size_t>(count), TResultCopy());
    THLVEvaluatorContext* context = FEvaluator->Context();
    const bool contextRow = context != nullptr && context->CurrentRowValues != nullptr;
    for (int32_t i = 0; i < count; ++i) {
        THLVExprToken* expression = select->Argument(i)->Argument(0);
        TResultCopy& copy = FResultCopies[static_cast<size_t>(i)];
        THLVValue& target = *FResultRowValues->Items(i + 1);
        // A column reference found on a row before: its column read from the table's active row.
        if (THLVValue* column = copy.Expression == expression && copy.Table != nullptr &&
                                        expression->Value.get() == copy.Reference
                                    ? CopiedColumn(copy, contextRow)
                                    : nullptr) {
            if (column != copy.Source || &target != copy.Target) {
                THLVColumn* stored = StoredColumnOf(column);
                // (The way depends on the two columns alone.)
                const bool alike = stored != nullptr && stored == copy.SourceColumn && &target == copy.Target;
                copy.Source = column;
                copy.Target = &target;
                copy.SourceColumn = stored;
                if (!alike)
                    copy.Way = CopyWay(*column, target, *copy.Reference);
            }
            // (A row kept as an image in memory has its changed flags cleared once, after the build, and read by
            // nobody before: its stored copies leave them.)
            if (copy.Way == TResultCopy::cwStored &&
                static_cast<THLVStaticRowValue&>(target).CopyStored(*static_cast<THLVStaticRowValue*>(column),
                                                                    !FImagesInMemory))
                continue;
            target.Assign(copy.Way == TResultCopy::cwReference ? *copy.Reference : *column);
            continue;
        }
        THLVValue* value = &ValueOf(expression);
        if (IsOwnAggregate(select->Argument(i), expression))
            continue;
        // A column's value is copied from the column's value itself (its reference finds it again at every read),
        // when both have the same type; the next rows read it as the copy notes.
        copy = TResultCopy();
        if (typeid(*value) == typeid(THLVColumnReferenceValue)) {
            if (expression->TokenType == ttCOLUMNREF || expression->TokenType == ttLINKEDCOLUMNREF) {
                copy.Expression = expression;
                copy.Reference = value;
                copy.Table = expression->SourceToken;
                copy.Position = expression->Position;
                copy.Own = expression->TokenType == ttCOLUMNREF;
            }
            THLVValue& column = static_cast<THLVColumnReferenceValue*>(value)->GetReferencedValue();
            if (column.DataType() == value->DataType() && column.SubType() == value->SubType())
                value = &column;
        }
        // A stored column into a result column stored the same way: its bytes as they stand.
        if (typeid(*value) == typeid(THLVStaticRowValue) && typeid(target) == typeid(THLVStaticRowValue) &&
            static_cast<THLVStaticRowValue&>(target).AssignStored(*static_cast<THLVStaticRowValue*>(value)))
            continue;
        target.Assign(*value);
    }
}

THLVQueryManager::TResultCopy::TWay THLVQueryManager::CopyWay(THLVValue& AColumn, THLVValue& ATarget,
                                                              THLVValue& AReference)
{
    if (AColumn.DataType() != AReference.DataType() || AColumn.SubType() != AReference.SubType())
        return TResultCopy::cwReference;
    return typeid(AColumn) == typeid(THLVStaticRowValue) && typeid(ATarget) == typeid(THLVStaticRowValue) &&
                   static_cast<THLVStaticRowValue&>(ATarget).StoredAlike(static_cast<THLVStaticRowValue&>(AColumn))
               ? TResultCopy::cwStored
               : TResultCopy::cwColumn;
}

void THLVQueryManager::EvaluateSelectColumns(bool ANoRows) { EvaluateSelectColumns(ANoRows, *FResultRowValues); }

void THLVQueryManager::EvaluateSelectColumns(bool ANoRows, THLVRowValues& ATarget)
{
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* expression = select->Argument(i)->Argument(0);
        if (HoldsTokenType(expression, ttSELECTCOLUMNREF) ||
            (ANoRows && (HoldsTokenType(expression, ttCOLUMNREF) || HoldsTokenType(expression, ttLINKEDCOLUMNREF))))
            continue;
        THLVValue& value = ValueOf(expression);
        if (!IsOwnAggregate(select->Argument(i), expression))
            ATarget.Items(i + 1)->Assign(value);
    }
}

void THLVQueryManager::LoadGroupColumns() { LoadGroupColumns(*FResultRowValues); }

void THLVQueryManager::LoadGroupColumns(THLVRowValues& ATarget)
{
    THLVExprToken* groups = Slot(FStatement, HLV_QUERY_SLOT_GROUP_BY);
    for (int32_t i = 0; i < CountOf(groups); ++i) {
        // A GROUP BY item refers to its select column.
        THLVExprToken* reference = groups->Argument(i)->Argument(0);
        THLVExprToken* item = reference != nullptr && reference->TokenType == ttSELECTCOLUMNREF
                                  ? reference->SourceToken
                                  : nullptr;
        if (item == nullptr || item->NumArguments() == 0)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"A GROUP BY item names no select column"});
        ATarget.Items(item->Position + 1)->Assign(ValueOf(item->Argument(0)));
    }
}

bool THLVQueryManager::FindEqualRow(int32_t AExclude)
{
    if (!FResultTableManager->FindIndexRow(*FFoundRow, *FResultRowValues, true, FResultIndex))
        return false;
    // The distinct index keys the first 128 select columns: the visible columns past them are compared here, over
    // every stored row with the same key.
    THLVIndex& index = *FResultTable->Indexes().GetIndex(FResultIndex);
    std::vector<int32_t> keyed, rest;
    for (int32_t k = 0; k < index.IndexColumns().Count(); ++k)
        keyed.push_back(index.IndexColumns().GetIndexColumn(k)->SourceColumn()->Position());
    THLVColumns& columns = FResultTable->Columns();
    for (int32_t i = 1; i < columns.Count(); ++i)
        if (!columns.GetColumn(i)->Hidden() && std::find(keyed.begin(), keyed.end(), i) == keyed.end())
            rest.push_back(i);
    if (rest.empty() || !SameTextNoCase(index.GetName(), u"__Distinct"))
        return FFoundRow->Number() != AExclude;
    THLVRowsetRowValues found(FResultTableManager->GetRowsetManager(), false);
    const auto equal = [&](const std::vector<int32_t>& APositions) {
        for (int32_t position : APositions)
            if (FResultRowValues->Items(position)->Compare(*found.Items(position), 0, false,
                                                          columns.GetColumn(position)->Collation()) != 0)
                return false;
        return true;
    };
    THLVIndexNavigator& navigator = *FResultTableManager->IndexNavigator(FResultIndex);
    for (;;) {
        found.SetRow(FFoundRow.get());
        if (!equal(keyed))
            return false;
        if (FFoundRow->Number() != AExclude && FFoundRow->Status() == HLV_ROW_IN_USE && equal(rest))
            return true;
        bool changes = false;
        if (!navigator.Next(changes) || changes || navigator.GetRowNumber() == 0 ||
            !FResultTableManager->GetRowByNumber(navigator.GetRowNumber(), *FFoundRow))
            return false;
    }
}

bool THLVQueryManager::IsNewResultRow(bool ALoadFound)
{
    if (!FindEqualRow(0))
        return true;
    if (ALoadFound) {
        FResultRow->Assign(*FFoundRow);
        FResultRowValues->SetRow(FResultRow.get());
    }
    return false;
}

bool THLVQueryManager::AppendsImages() const
{
    // Only this manager writes the table (private rows: no row locks, no other session's changes) and an insert
    // would check, compute and index nothing: no index, constraint, trigger or publishing, no identity, generated,
    // defaulted or required column, no BLOB (its value lives outside the image).
    if (FResultTable->Indexes().Count() != 0 || FResultTable->Constraints().Count() != 0 ||
        FResultTable->Triggers().Count() != 0 || FResultTable->IsPublished())
        return false;
    THLVColumns& columns = FResultTable->Columns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (column->Identity() || column->Generated() || column->Defaulted() || column->Required() ||
            column->DataType() == HLV_TYPE_BLOB)
            return false;
    }
    return true;
}

void THLVQueryManager::AppendResultImage()
{
    // What the table manager's insert does for such a table, with the result row's image copied as it stands.
    THLVMemoryStream& from = FResultRow->BufferStream();
    const int64_t size = from.Size() - THLVColumns::RowPrefixSize;
    FResultRow->SetRowID(AppendRowImage(*FResultTableManager, from.Memory() + THLVColumns::RowPrefixSize,
                                        size > 0 ? static_cast<size_t>(size) : 0));
    FResultRowValues->SetModified(false);
}

bool THLVQueryManager::KeepsImagesInMemory() const
{
    // A plain result read by its own cursor (not a source of another query, not merged with others, no RANGE
    // that a later execution continues) whose rows the still empty table would take as images.
    return FAppendsImages && FGenerateCursor && !FSourceCursor && FMerged.empty() && !FMergedInput &&
           RangeOption() == nullptr && FResultTable->InObjectState(osInTransaction) &&
           FResultTableManager->GetRowsetManager()->LastNumber() == 0;
}

void THLVQueryManager::StartImagesInMemory()
{
    TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    THLVRowsetManager& rows = *FResultTableManager->GetRowsetManager();
    const int64_t stride = FResultRow->BufferStream().Size() - THLVColumns::RowPrefixSize;
    hold.Stride = stride > 0 ? static_cast<size_t>(stride) : 0;
    hold.Rows = 0;
    hold.LastRowID = rows.LastRowID();
    hold.LastVersion = rows.LastVersion();
    hold.InMemory = true;
    FImagesInMemory = true;
    // Every column but the row ID is a select item's, and every item is assigned for each row (no aggregate).
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    hold.WholeRows = FResultTable->Columns().Count() == CountOf(select) + 1;
    for (int32_t i = 0; i < CountOf(select) && hold.WholeRows; ++i)
        hold.WholeRows = !IsOwnAggregate(select->Argument(i), select->Argument(i)->Argument(0));
    // Direct images need the columns' areas, the row ID's (an Integer) first, to fill the image without a gap up
    // to the row's padding (zero, as a new row's).
    FImageAreas.clear();
    THLVColumns& columns = FResultTable->Columns();
    std::vector<TImageArea> areas;
    for (int32_t i = 0; i < columns.Count() && hold.WholeRows; ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (column->Computed() || column->RowOffset() < THLVColumns::RowPrefixSize)
            return;
        areas.push_back({static_cast<size_t>(column->RowOffset() - THLVColumns::RowPrefixSize),
                         static_cast<size_t>(column->RowsetSize())});
    }
    if (areas.empty() || areas[0].Offset != 0 || areas[0].Size != 5 ||
        columns.GetColumn(0)->DataType() != HLV_TYPE_INTEGER)
        return;
    std::vector<TImageArea> tiles = areas;
    std::sort(tiles.begin(), tiles.end(), [](const TImageArea& A, const TImageArea& B) { return A.Offset < B.Offset; });
    size_t end = 0;
    for (const TImageArea& tile : tiles) {
        if (tile.Offset != end)
            return;
        end += tile.Size;
    }
    if (end > hold.Stride)
        return;
    FImageAreas.assign(areas.begin() + 1, areas.end());
    FImagePadding = end;
}

void THLVQueryManager::KeepResultImage()
{
    TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    // Past the memory bound the rows so far go to the table, and the next ones straight after them.
    if (hold.Bytes() + hold.Stride > static_cast<size_t>(ResultMemorySize) || hold.Rows == INT32_MAX) {
        hold.Store(*FResultTableManager);
        FImagesInMemory = false;
        AppendResultImage();
        return;
    }
    // The row ID the table would hand out is part of the image.
    FResultRow->SetRowID(hold.RowID(hold.Rows + 1));
    if (hold.Stride > 0)
        std::memcpy(hold.Append(), FResultRow->BufferStream().Memory() + THLVColumns::RowPrefixSize, hold.Stride);
    else
        hold.Append();
    hold.Appended();
}

bool THLVQueryManager::StartDirectSources()
{
    FDirectSources.clear();
    const size_t count = FImageAreas.size();
    if (count == 0 || FResultCopies.size() != count)
        return false;
    std::vector<TDirectSource> sources(count);
    for (size_t i = 0; i < count; ++i) {
        const TResultCopy& copy = FResultCopies[i];
        TDirectSource& source = sources[i];
        if (copy.Way != TResultCopy::cwStored || copy.Expression == nullptr || copy.Table == nullptr ||
            copy.Target == nullptr)
            return false;
        THLVCursorValue* table = THLVCursorValue::Of(copy.Table);
        if (table == nullptr)
            return false;
        if (copy.Position < 0)
            return false;
        source.Copy = copy;
        source.Table = table;
        source.ImageOffset = FImageAreas[i].Offset;
        source.ImageSize = FImageAreas[i].Size;
    }
    // The rows that fit in the memory bound (as KeepResultImage counts it).
    const TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    const size_t bound = static_cast<size_t>(ResultMemorySize);
    FDirectRowLimit = hold.Stride == 0 ? INT32_MAX
                                       : static_cast<int32_t>(std::min<size_t>(bound / hold.Stride, INT32_MAX));
    FDirectSources = std::move(sources);
    return true;
}

bool THLVQueryManager::TakeDirectValue(TDirectSource& ASource, size_t AItem, THLVValue* AValue)
{
    // Another row of the same stored column (a join's kept rows) copies the same way; another column is checked.
    const TResultCopy& copy = FResultCopies[AItem];
    THLVColumn* stored = StoredColumnOf(AValue);
    if (stored == nullptr)
        return false;
    const bool alike = stored == ASource.Column || (stored == copy.SourceColumn && copy.Way == TResultCopy::cwStored) ||
                       CopyWay(*AValue, *copy.Target, *copy.Reference) == TResultCopy::cwStored;
    if (!alike)
        return false;
    // The column's area as the value finds it (its row buffer must hold the whole area).
    const int64_t offset = stored->RowOffset();
    if (stored->Computed() || offset < THLVColumns::RowPrefixSize || stored->RowsetSize() < 0)
        return false;
    ASource.Value = AValue;
    ASource.Column = stored;
    ASource.RowOffset = static_cast<size_t>(offset);
    ASource.RowEnd = static_cast<size_t>(offset) +
                     std::max(static_cast<size_t>(stored->RowsetSize()), FImageAreas[AItem].Size);
    ASource.MaxUnits = VaryingUnitsLimit(AValue->DataType(), AValue->SubType(), stored->Length());
    return true;
}

[[gnu::always_inline]] inline bool THLVQueryManager::KeepDirectImage()
{
    if (FDirectSources.empty() && !StartDirectSources())
        return false;
    TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    // (Past the memory bound, KeepResultImage stores the rows so far.)
    if (hold.Rows >= FDirectRowLimit)
        return false;
    THLVEvaluatorContext* context = FEvaluator->Context();
    const bool contextRow = context != nullptr && context->CurrentRowValues != nullptr;
    uint8_t* image = hold.Append();
    // The padding first: the areas written after it cover what lies before FImagePadding.
    if (FImagePadding < hold.Stride) {
        if (hold.Stride >= 8 && hold.Stride - FImagePadding <= 8)
            std::memset(image + hold.Stride - 8, 0, 8);
        else
            std::memset(image + FImagePadding, 0, hold.Stride - FImagePadding);
    }
    const size_t count = FDirectSources.size();
    for (size_t i = 0; i < count; ++i) {
        TDirectSource& source = FDirectSources[i];
        // The column the reference reads (CopiedColumn's way), compared object by object with the one noted.
        const TResultCopy& copy = source.Copy;
        if (copy.Expression->Value.get() != copy.Reference || copy.Table->Value.get() != source.Table ||
            (copy.Own && contextRow))
            return false;
        THLVCursorRow* row = source.Table->ActiveRow();
        if (row == nullptr || source.Table->Cursor() == nullptr)
            return false;
        THLVValues& values = row->Values();
        if (copy.Position >= values.Count())
            return false;
        THLVValue* value = values.Items(copy.Position);
        // (Another row of the same stored column: a joined table's kept rows, shown in turn.)
        if (value != source.Value) {
            if (typeid(*value) == typeid(THLVStaticRowValue) &&
                static_cast<THLVStaticRowValue*>(value)->Column() == source.Column)
                source.Value = value;
            else if (!TakeDirectValue(source, i, value))
                return false;
        }
        // The area whole (its bytes past a shorter text or under a NULL are never read), where the buffer holds it
        // and a text's count fits its column (else the checked way raises or refuses as it does).
        THLVMemoryStream* buffer = static_cast<THLVRowValue*>(value)->RowValues()->BufferStream();
        if (buffer == nullptr || buffer->Memory() == nullptr ||
            static_cast<int64_t>(source.RowEnd) > buffer->THLVMemoryStream::GetSize())
            return false;
        const uint8_t* area = buffer->Memory() + source.RowOffset;
        if (source.MaxUnits >= 0 && area[0] != 0) {
            uint16_t units = 0;
            std::memcpy(&units, area + 1, 2);
            if (units > source.MaxUnits)
                return false;
        }
        CopyImageBytes(image + source.ImageOffset, area, source.ImageSize);
    }
    // The row ID the table would hand out, not NULL.
    const int32_t rowID = hold.RowID(hold.Rows + 1);
    image[0] = 1;
    std::memcpy(image + 1, &rowID, 4);
    hold.Appended();
    return true;
}

void THLVQueryManager::DirectImageRoom(int32_t AWritten, bool AMore, TImageRoom& ARoom)
{
    TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    hold.NextImage += static_cast<size_t>(AWritten) * hold.Stride;
    hold.RoomLeft -= static_cast<uint64_t>(AWritten);
    hold.Rows += AWritten;
    ARoom.Stride = hold.Stride;
    // (Past the memory bound KeepResultImage stores the rows in the table.)
    ARoom.Limit = hold.Stride == 0 ? INT32_MAX
                                   : std::min<int64_t>(std::max<int64_t>(ResultMemorySize, 0) /
                                                           static_cast<int64_t>(hold.Stride),
                                                       INT32_MAX);
    ARoom.RowID = hold.RowID(hold.Rows + 1);
    ARoom.Next = nullptr;
    ARoom.Left = 0;
    if (!AMore || hold.Rows >= ARoom.Limit)
        return;
    ARoom.Next = hold.Append();
    ARoom.Left = std::min<uint64_t>(hold.RoomLeft, static_cast<uint64_t>(ARoom.Limit - hold.Rows));
}

void THLVQueryManager::DropDirectImages()
{
    TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    hold.Chunks.clear();
    hold.NextImage = nullptr;
    hold.RoomLeft = 0;
    hold.Rows = 0;
}

void THLVQueryManager::StoreResultImages()
{
    FImagesInMemory = false;
    if (FResultHold != nullptr)
        static_cast<TResultTableHold*>(FResultHold.get())->Spill(*FResultTableManager);
}

void THLVQueryManager::InsertResultRow()
{
    if (FImagesInMemory) {
        KeepResultImage();
        return;
    }
    // (Images only inside the build's batch, whose transaction keeps the change in the cache until its commit.)
    if (FAppendsImages && FResultTable->InObjectState(osInTransaction)) {
        AppendResultImage();
        return;
    }
    int32_t number = 0, version = 0, counter = 0;
    FResultTableManager->InsertRow(*FResultRowValues, number, version, counter, false);
}

void THLVQueryManager::UpdateResultRow()
{
    bool changes = false;
    FResultTableManager->RowsetNavigator()->GotoNumber(FResultRow->Number(), 0, changes);
    int32_t counter = FResultRow->UpdateCounter();
    FResultTableManager->UpdateRow(*FResultRowValues, FResultRow->Number(), FResultRow->Version(), counter);
}

void THLVQueryManager::DeleteResultRow()
{
    bool changes = false;
    FResultTableManager->RowsetNavigator()->GotoNumber(FResultRow->Number(), 0, changes);
    int32_t counter = FResultRow->UpdateCounter();
    FResultTableManager->DeleteRow(*FResultRowValues, FResultRow->Number(), FResultRow->Version(), counter);
}

bool THLVQueryManager::LoadResultRow(int32_t ANumber)
{
    if (!FResultTableManager->GetRowByNumber(ANumber, *FResultRow))
        return false;
    FResultRowValues->SetRow(FResultRow.get());
    return FResultRow->Status() == HLV_ROW_IN_USE;
}

bool THLVQueryManager::GroupsInMemory() const
{
    // A BLOB value is kept apart from its row image (in its values until the row is stored): such groups are
    // updated in the result table row by row. So are groups added to a table that held rows before (the numbers
    // the new rows get are known only in an empty one).
    THLVColumns& columns = FResultTable->Columns();
    for (int32_t i = 0; i < columns.Count(); ++i)
        if (columns.GetColumn(i)->DataType() == HLV_TYPE_BLOB)
            return false;
    return ResultIndexNumber(u"__GroupBy") >= 0 && FResultTableManager->GetRowsetManager()->LastNumber() == 0;
}

void THLVQueryManager::FinishGroupedResult()
{
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    THLVExprToken* having = Slot(FStatement, HLV_QUERY_SLOT_HAVING);
    bool references = false;
    for (int32_t i = 0; i < CountOf(select); ++i)
        references = references || HoldsTokenType(select->Argument(i)->Argument(0), ttSELECTCOLUMNREF);
    if (!references && having == nullptr)
        return;
    // Row numbers stay put while rows are rewritten or deleted (an index walk would see changed keys move).
    for (int32_t number = 1;; ++number) {
        if (!FResultTableManager->GetRowByNumber(number, *FResultRow))
            break;
        if (FResultRow->Status() != HLV_ROW_IN_USE)
            continue;
        FResultRowValues->SetRow(FResultRow.get());
        if (references) {
            // From the last select column to the first: a later column may be read by an earlier one.
            for (int32_t i = CountOf(select) - 1; i >= 0; --i) {
                THLVExprToken* expression = select->Argument(i)->Argument(0);
                if (HoldsTokenType(expression, ttSELECTCOLUMNREF))
                    FResultRowValues->Items(i + 1)->Assign(ValueOf(expression));
            }
            UpdateResultRow();
            LoadResultRow(number);
        }
        if (having != nullptr && !IsTrue(ValueOf(having)))
            DeleteResultRow();
    }
}

bool THLVQueryManager::BuildResult(bool AWantProgress, bool AContinue)
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    THLVCatalog& catalog = *database.Catalog();
    THLVExprToken* query = FStatement;
    THLVExprToken* from = Slot(query, HLV_QUERY_SLOT_FROM);
    FEvaluator->Initialize(query);
    FEvaluator->BeginExecution(query);
    // The select items' copies are found again in each build (the values they noted may be gone).
    FResultCopies.clear();
    FDirectSources.clear();
    // Aggregates and select-column references read and accumulate through the result row.
    FEvaluator->Context()->ResultRowValues = FResultRowValues.get();
    struct TDetach {
        THLVEvaluatorContext* Context;
        ~TDetach() { Context->ResultRowValues = nullptr; }
    } detach{FEvaluator->Context()};
    // A continued build keeps the sources as the last build left them: the driver on the row it stopped at.
    bool completed = AContinue || PrepareSources(AWantProgress);
    if (!completed)
        return false;
    if (!AContinue)
        FPlainRows = 0;
    FRowsDistinct = false;
    // A plain operand of a chain is distinct for its own operator only: the next operator applies to the result so
    // far (EXCEPT ALL takes one row away for each of its rows, duplicates too).
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    const bool distinct = FMergesOwnChain ? catalog.ReturnsDistinctResult(query)
                                          : (select != nullptr && select->TokenOperator == toDISTINCT) ||
                                                IsDistinctSetOperator(Slot(query, HLV_QUERY_SLOT_SET_OPERATOR)->TokenOperator);
    // The result rows are written in one batch, flushed every 65,536 source rows; a failure drops it.
    FResultTableManager->BeginBatchUpdate();
    struct TBatch {
        THLVTableManager* Manager;
        bool Done = false;
        ~TBatch()
        {
            if (!Done)
                try {
                    Manager->AbortBatchUpdate();
                } catch (...) {
                }
        }
    } batch{FResultTableManager};
    int32_t visited = 0;
    // With an interval, the progress check reads the clock every 16th row (a report comes at most 15 rows late);
    // with none (0), every row reports, as a client that asks for that expects.
    const bool progressEveryRow = AWantProgress && FEvaluator->Session()->ProgressInterval() == 0;
    const auto progressDue = [&] { return progressEveryRow || (visited & 15) == 0; };
    THLVCursorValue* driver = CountOf(from) > 0 ? THLVCursorValue::Of(from->Argument(0)) : nullptr;
    // Every row combination of the FROM tables that the conditions let through, with the progress check (the
    // action inline in each loop, not called through a function object per row).
    const auto forEachRow = [&](auto&& AAction) {
        for (bool found = driver->FirstRow(AWantProgress, completed); found && completed;
             found = driver->NextRow(AWantProgress, completed)) {
            if (FRowConditions.empty() || WhereMatches())
                AAction();
            if (++visited % 65536 == 0)
                FResultTableManager->FlushBatchUpdate();
            if (AWantProgress && completed && progressDue())
                completed = FEvaluator->Session()->CheckProgressInterval();
        }
    };
    if (driver == nullptr) {
        if (catalog.ReturnsSingleRowResult(query)) {
            ClearResultRow();
            EvaluateSelectColumns(true);
            InsertResultRow();
            FinishGroupedResult();
        } else {
            BuildResultRow();
            InsertResultRow();
        }
    } else if (catalog.ReturnsGroupedResult(query) && GroupsInMemory()) {
        // The groups accumulate in memory; the result table gets each group's row once, in the order met.
        THLVRowsetManager* rows = FResultTableManager->GetRowsetManager();
        const int32_t base = rows->LastNumber();
        TGroupRows groups(rows, *FResultTable->Indexes().GetIndex(ResultIndexNumber(u"__GroupBy")), *FResultRowValues,
                          base);
        // The result values never stay bound to a group's image once the images go (a failure included).
        struct TRebind {
            THLVRowsetRowValues& Values;
            THLVRowsetRow& Row;
            ~TRebind() { Values.SetRow(&Row); }
        } rebind{*FResultRowValues, *FResultRow};
        // The probe (the result row) takes each source row's group values; the select columns are evaluated with
        // the group's own values as the result row, so that no values are bound anew per source row.
        THLVEvaluatorContext* context = FEvaluator->Context();
        struct TRestoreResultRow {
            THLVEvaluatorContext* Context;
            THLVRowValues* Values;
            ~TRestoreResultRow() { Context->ResultRowValues = Values; }
        } restoreResultRow{context, FResultRowValues.get()};
        // The select columns as EvaluateSelectColumns goes through them, decided once: those reading select columns
        // wait for FinishGroupedResult, an aggregate accumulates into its own column, and a plain column reference
        // that is an integer GROUP BY key already holds this row's value in a group met before (the keys are equal
        // as numbers, and LoadGroupColumns has evaluated it for the row).
        struct TSelectItem {
            THLVExprToken* Expression;
            int32_t Position;
            bool Store;
            bool GroupKey;
        };
        std::vector<TSelectItem> items;
        THLVExprToken* groupBy = Slot(query, HLV_QUERY_SLOT_GROUP_BY);
        for (int32_t i = 0; i < CountOf(select); ++i) {
            THLVExprToken* expression = select->Argument(i)->Argument(0);
            if (HoldsTokenType(expression, ttSELECTCOLUMNREF))
                continue;
            bool key = false;
            for (int32_t g = 0; g < CountOf(groupBy) && expression->TokenType == ttCOLUMNREF; ++g)
                if (THLVExprToken* reference = groupBy->Argument(g)->Argument(0);
                    reference != nullptr && reference->TokenType == ttSELECTCOLUMNREF &&
                    reference->SourceToken == select->Argument(i))
                    key = groups.IntegerKey(i + 1);
            items.push_back({expression, i + 1, !IsOwnAggregate(select->Argument(i), expression), key});
        }
        // With only integer keys, each a GROUP BY item's column, the row's group is found from the items' values
        // themselves; the probe takes them only for a new group.
        std::vector<std::pair<int32_t, THLVExprToken*>> keyItems;
        for (int32_t g = 0; g < CountOf(groupBy) && groups.AllIntegers(); ++g) {
            THLVExprToken* reference = groupBy->Argument(g)->Argument(0);
            THLVExprToken* item = reference != nullptr && reference->TokenType == ttSELECTCOLUMNREF
                                      ? reference->SourceToken
                                      : nullptr;
            const int32_t key = item != nullptr && item->NumArguments() > 0 ? groups.KeyAt(item->Position + 1) : -1;
            if (key < 0) {
                keyItems.clear();
                break;
            }
            keyItems.emplace_back(key, item->Argument(0));
        }
        std::vector<bool> keyed(static_cast<size_t>(groups.KeyCount()), false);
        for (const auto& [key, expression] : keyItems)
            keyed[static_cast<size_t>(key)] = true;
        if (std::find(keyed.begin(), keyed.end(), false) != keyed.end())
            keyItems.clear();
        std::vector<THLVValue*> keyValues(static_cast<size_t>(groups.KeyCount()), nullptr);
        // Keys read from integer columns, and nothing else selected but those keys, COUNT(*) and COUNT, SUM, MIN or
        // MAX of integer columns: the rows are grouped and counted as numbers (until a row needs the evaluator).
        TNumberAggregates numbers;
        std::vector<int32_t> keyColumns(static_cast<size_t>(groups.KeyCount()), -1);
        bool counted = !keyItems.empty();
        for (const auto& [key, expression] : keyItems) {
            keyColumns[static_cast<size_t>(key)] = counted ? numbers.AddColumn(*FEvaluator, expression) : -1;
            counted = counted && keyColumns[static_cast<size_t>(key)] >= 0 &&
                      expression->DataType() == groups.KeyType(key);
        }
        for (const TSelectItem& item : items)
            counted = counted && (item.GroupKey || (!item.Store && numbers.AddAggregate(
                                                                       *FEvaluator, item.Expression,
                                                                       *FResultRowValues->Items(item.Position),
                                                                       item.Position)));
        ClearResultRow();
        forEachRow([&] {
            int32_t group = -1;
            bool known = false;
            if (counted && numbers.ReadRow(context->CurrentRowValues)) {
                std::vector<TKeyNumber>& probe = groups.ProbeNumbers();
                for (size_t k = 0; k < keyColumns.size(); ++k)
                    probe[k] = numbers.Column(keyColumns[k]);
                group = groups.FindNumbers();
                known = true;
            } else if (counted) {
                numbers.Flush(groups);
                counted = false;
            }
            if (!known && !keyItems.empty()) {
                for (const auto& [key, expression] : keyItems)
                    keyValues[static_cast<size_t>(key)] = &ValueOf(expression);
                known = groups.FindValues(keyValues, group);
            }
            if (!known) {
                LoadGroupColumns(*FResultRowValues);
                group = groups.Find();
            }
            const bool met = group >= 0;
            if (!met) {
                ClearResultRow();
                LoadGroupColumns(*FResultRowValues);
                group = groups.Add();
            }
            THLVRowsetRowValues& values = groups.Values(group);
            context->ResultRowValues = &values;
            if (counted) {
                // A new group's keys are stored as every new group's are; the aggregates count here.
                for (size_t i = 0; i < items.size() && !met; ++i)
                    if (items[i].GroupKey)
                        values.Items(items[i].Position)->Assign(ValueOf(items[i].Expression));
                if (numbers.Accumulate(group))
                    return;
                numbers.Flush(groups);
                counted = false;
            }
            for (const TSelectItem& item : items) {
                if (met && item.GroupKey)
                    continue;
                THLVValue& value = ValueOf(item.Expression);
                if (item.Store)
                    values.Items(item.Position)->Assign(value);
            }
        });
        if (counted)
            numbers.Flush(groups);
        context->ResultRowValues = FResultRowValues.get();
        for (int32_t group = 0; group < groups.Count() && completed; ++group) {
            FResultRowValues->SetRow(&groups.Image(group));
            int32_t number = 0, version = 0, counter = 0;
            FResultTableManager->InsertRow(*FResultRowValues, number, version, counter, false);
            if (number != base + group + 1)
                RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"A group of the result was stored out of order"});
        }
        ClearResultRow();
        FinishGroupedResult();
    } else if (catalog.ReturnsGroupedResult(query)) {
        const int32_t order = FResultIndex;
        FResultIndex = ResultIndexNumber(u"__GroupBy");
        forEachRow([&] {
            ClearResultRow();
            LoadGroupColumns();
            const bool found = !IsNewResultRow(true);
            EvaluateSelectColumns(false);
            if (found)
                UpdateResultRow();
            else
                InsertResultRow();
        });
        if (order >= 0)
            FResultIndex = order;
        FinishGroupedResult();
    } else if (catalog.ReturnsSingleRowResult(query) && FRowConditions.empty() &&
               Slot(query, HLV_QUERY_SLOT_HAVING) == nullptr && catalog.ReturnsFunctionResult(query) &&
               AnswerFunctionResult(*driver)) {
        // COUNT(*), MIN or MAX of an indexed column answered from the driver cursor itself.
        InsertResultRow();
    } else if (catalog.ReturnsSingleRowResult(query)) {
        ClearResultRow();
        bool matched = false;
        // Nothing selected but COUNT(*) and COUNT, SUM, MIN or MAX of integer columns (and select columns computed
        // from them at the end): the rows are counted as numbers, until a row needs the evaluator.
        TNumberAggregates numbers;
        bool counted = true;
        for (int32_t i = 0; i < CountOf(select) && counted; ++i) {
            THLVExprToken* expression = select->Argument(i)->Argument(0);
            counted = HoldsTokenType(expression, ttSELECTCOLUMNREF) ||
                      (IsOwnAggregate(select->Argument(i), expression) &&
                       numbers.AddAggregate(*FEvaluator, expression, *FResultRowValues->Items(i + 1), i + 1));
        }
        forEachRow([&] {
            matched = true;
            if (counted && numbers.ReadRow(FEvaluator->Context()->CurrentRowValues) && numbers.Accumulate(0))
                return;
            if (counted) {
                numbers.Flush(*FResultRowValues);
                counted = false;
            }
            EvaluateSelectColumns(false);
        });
        if (counted)
            numbers.Flush(*FResultRowValues);
        if (!matched) {
            EvaluateSelectColumns(true);
            THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
            for (int32_t i = 0; i < CountOf(select); ++i)
                if (THLVExprToken* expression = select->Argument(i)->Argument(0);
                    expression->TokenType == ttFUNCREF && expression->TokenOperator == toCOUNT)
                    FResultRowValues->Items(i + 1)->SetAsInteger(0);
        }
        InsertResultRow();
        FinishGroupedResult();
    } else if (distinct) {
        FRowsDistinct = true;
        const int32_t order = FResultIndex;
        FResultIndex = ResultIndexNumber(u"__Distinct");
        forEachRow([&] {
            BuildResultRow();
            if (IsNewResultRow(false))
                InsertResultRow();
        });
        if (order >= 0)
            FResultIndex = order;
    } else if (AContinue || (FGenerateCursor && FEndRange >= 0 && FMerged.empty() && !FMergedInput &&
                             !catalog.ReturnsOrderedResult(query))) {
        // A plain result limited by RANGE stops reading source rows once it holds the range's last row, with the
        // driver on the first row not taken; a later execution with a larger range goes on from there.
        FStoppedAtRange = false;
        for (bool found = AContinue || driver->FirstRow(AWantProgress, completed); found && completed;
             found = driver->NextRow(AWantProgress, completed)) {
            if (FEndRange >= 0 && FPlainRows >= FEndRange) {
                FStoppedAtRange = true;
                break;
            }
            if (WhereMatches()) {
                BuildResultRow();
                InsertResultRow();
                ++FPlainRows;
            }
            if (++visited % 65536 == 0)
                FResultTableManager->FlushBatchUpdate();
            if (AWantProgress && completed && progressDue())
                completed = FEvaluator->Session()->CheckProgressInterval();
        }
    } else {
        // A plain result may keep its rows in memory, as images, until its cursor needs them stored.
        if (KeepsImagesInMemory())
            StartImagesInMemory();
        // A plain join of two tables may be built straight from their rows. Else the first row finds the select
        // items' copies; rows after it whose items are all copied as stored bytes go straight into their images.
        bool direct = false;
        if (!FImagesInMemory || !BuildDirectJoin(*driver, AWantProgress, completed, direct))
            forEachRow([&] {
                direct = FImagesInMemory && KeepDirectImage();
                if (direct)
                    return;
                BuildResultRow();
                InsertResultRow();
            });
        if (FImagesInMemory) {
            // The result row holds the last row kept, as after a build without direct images.
            TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
            if (direct && hold.Stride > 0)
                std::memcpy(FResultRow->BufferStream().Memory() + THLVColumns::RowPrefixSize, hold.Image(hold.Rows),
                            hold.Stride);
            // (The next row clears the flags that a kept row leaves; the last one's go here.)
            FResultRowValues->SetModified(false);
        }
        FImagesInMemory = false;
    }
    if (!AContinue)
        AddJoinsPlan();
    // The chain's operands, left to right, each merged into the result so far; before a distinct operator the
    // result so far loses its duplicates (those of UNION ALL, or of a first query that kept them).
    bool distinctSoFar = FRowsDistinct;
    for (std::unique_ptr<THLVQueryManager>& operand : FMerged) {
        if (!completed)
            break;
        const THLVTokenOperator setOperator = Slot(operand->FStatement, HLV_QUERY_SLOT_SET_OPERATOR)->TokenOperator;
        TContextScope scope(*FEvaluator, operand->FContext);
        operand->CreateResultTable();
        operand->FWritePlan = FWritePlan;
        operand->StartExecutionPlan();
        completed = operand->BuildResult(AWantProgress, false);
        if (FWritePlan) {
            AddPlanLine(RepeatStr(u"-", 80));
            AddPlanLine(u"Merged Query Plan");
            AddPlanLine(RepeatStr(u"-", 80));
            AddPlanLine(String());
            AddPlanLine(operand->FPlan, false);
            AddPlanLine(RepeatStr(u"-", 80));
        }
        if (!completed)
            break;
        if (IsDistinctSetOperator(setOperator) && !distinctSoFar)
            RemoveDuplicateRows();
        MergeResult(setOperator, *operand);
        operand->ReleaseResultTable();
        if (IsDistinctSetOperator(setOperator))
            distinctSoFar = true;
        else if (setOperator == toUNIONALL)
            distinctSoFar = false;
    }
    batch.Done = true;
    FResultTableManager->EndBatchUpdate();
    return completed;
}

bool THLVQueryManager::AnswerFunctionResult(THLVCursorValue& ADriver)
{
    THLVExprToken* call = Slot(FStatement, HLV_QUERY_SLOT_SELECT)->Argument(0)->Argument(0);
    THLVIndexedLocalCursor& cursor = *ADriver.Cursor();
    ClearResultRow();
    THLVValue& target = *FResultRowValues->Items(1);
    // The rows that pass the first table's filters (no condition is left for the rows).
    if (call->TokenOperator == toCOUNT) {
        target.SetAsInteger(cursor.RowCount());
        return true;
    }
    THLVExprToken* column = call->Argument(0);
    THLVIndexes& indexes = cursor.Table()->Indexes();
    const int32_t index = indexes.GetIndexNumberForToken(column);
    if (index < 0)
        return false;
    // MIN from the low end of the column's index, MAX from the high end; NULLs are passed over.
    const bool descending = indexes.GetIndex(index)->IndexColumns().GetIndexColumn(0)->Descending();
    const bool fromStart = (call->TokenOperator == toMIN) != descending;
    const int32_t previous = cursor.ActiveIndex();
    struct TRestore {
        THLVIndexedLocalCursor& Cursor;
        int32_t Index;
        ~TRestore()
        {
            try {
                Cursor.SetActiveIndex(Index);
            } catch (...) {
            }
        }
    } restore{cursor, previous};
    cursor.SetActiveIndex(index);
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
    target.SetNull(true);
    if (fromStart)
        cursor.First();
    else
        cursor.Last();
    while (fromStart ? !cursor.EoF() : !cursor.BoF()) {
        cursor.ReadCurrentRow(*row);
        THLVValue& value = *row->Values().Items(column->Position);
        if (!value.Null()) {
            target.Assign(value);
            break;
        }
        if (fromStart)
            cursor.Next();
        else
            cursor.Prior();
    }
    return true;
}

void THLVQueryManager::MergeResult(THLVTokenOperator ASetOperator, THLVQueryManager& AOther)
{
    // Row N of AFrom's result into AInto's result row (as a row not stored yet); false for no row.
    const auto load = [](THLVQueryManager& AFrom, int32_t ANumber, THLVQueryManager& AInto) {
        if (!AFrom.LoadResultRow(ANumber))
            return false;
        AInto.ClearResultRow();
        const int32_t count = std::min(AFrom.FResultRowValues->Count(), AInto.FResultRowValues->Count());
        for (int32_t i = 1; i < count; ++i)
            AInto.FResultRowValues->Items(i)->Assign(*AFrom.FResultRowValues->Items(i));
        return true;
    };
    const int32_t order = FResultIndex;
    const int32_t otherRows = AOther.FResultTableManager->GetRowsetManager()->LastNumber();
    switch (ASetOperator) {
    case toUNIONALL:
        for (int32_t n = 1; n <= otherRows; ++n)
            if (load(AOther, n, *this))
                InsertResultRow();
        break;
    case toUNION:
        FResultIndex = DistinctIndexNumber();
        for (int32_t n = 1; n <= otherRows; ++n)
            if (load(AOther, n, *this) && IsNewResultRow(false))
                InsertResultRow();
        break;
    case toEXCEPT:
    case toEXCEPTALL:
        // One stored row goes for each matching row of the right input.
        FResultIndex = DistinctIndexNumber();
        for (int32_t n = 1; n <= otherRows; ++n)
            if (load(AOther, n, *this) && !IsNewResultRow(true))
                DeleteResultRow();
        break;
    case toINTERSECT:
    case toINTERSECTALL: {
        // Every stored row that has a match in the right input stays.
        AOther.FResultIndex = AOther.DistinctIndexNumber();
        const int32_t ownRows = FResultTableManager->GetRowsetManager()->LastNumber();
        for (int32_t n = 1; n <= ownRows; ++n)
            if (load(*this, n, AOther) && AOther.IsNewResultRow(false)) {
                LoadResultRow(n);
                DeleteResultRow();
            }
        break;
    }
    default:
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"Unknown set operation"});
    }
    FResultIndex = order;
}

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

// ---- Statement manager ------------------------------------------------------------------------------------------------

namespace {

// Tables made, changed or dropped and privileges granted or revoked by other sessions count from now on: the
// catalog is read again when its file changed. A read replaces the catalog objects that compiled trees point into,
// so it comes before a statement holds its tree (the read invalidates the statements of the database, which compile
// again at their next execution), and not while a statement of the database runs (a procedure's statement inside a
// CALL: the caller's tree stays).
void ReadChangedCatalog(THLVLocalDatabaseManager& ADatabase, THLVLocalStatementManager* AStatement)
{
    THLVCatalogManager& catalog = *ADatabase.CatalogManager();
    if (ADatabase.ExecutingStatements() > 0 || catalog.ReadFindsNoChange())
        return;
    const int32_t counter = catalog.UpdateCounter();
    {
        THLVConfigReadGuard read(catalog);
    }
    if (AStatement != nullptr && catalog.UpdateCounter() != counter)
        AStatement->Invalidate();
}

} // namespace

THLVLocalStatementManager::THLVLocalStatementManager(THLVLocalDatabaseManager* ADatabase,
                                                     const String& AStatementText)
    : FDatabase(ADatabase)
{
    // (Compiled against the catalog as the file holds it: a table another session made is found.)
    ReadChangedCatalog(*ADatabase, nullptr);
    FStatement.SetCatalog(ADatabase->Catalog());
    FStatement.SetExpression(AStatementText);
    Prepare();
    // Known to the database from now on, so that every later change of its tables reaches it (not during Prepare:
    // a catalog read that opening the database makes would free the manager being prepared).
    ADatabase->AddLocalStatement(this);
}

void THLVLocalStatementManager::Prepare()
{
    FStatement.Compile();
    THLVExprToken* statement = FStatement.Tokens();
    // A new tree is checked in full.
    FLastCheck = {};
    FChecked.Valid = false;
    FDatabase->CheckStatementTables(statement, false, &FLastCheck);
    THLVLocalExprEvaluator* evaluator = &FDatabase->LocalSession()->Evaluator();
    if (statement != nullptr && statement->TokenType == ttDYNSTATEMENT) {
        switch (statement->TokenOperator) {
        case toINSERT: FManager = std::make_unique<THLVInsertManager>(evaluator, FDatabase, statement); break;
        case toUPDATE: FManager = std::make_unique<THLVUpdateManager>(evaluator, FDatabase, statement); break;
        case toDELETE: FManager = std::make_unique<THLVDeleteManager>(evaluator, FDatabase, statement); break;
        default: break;
        }
    } else if (statement != nullptr && statement->TokenType == ttQUERY)
        FManager = std::make_unique<THLVQueryManager>(evaluator, FDatabase, statement);
    if (FManager != nullptr)
        FManager->Prepare();
}

void THLVLocalStatementManager::Invalidate()
{
    if (FExecuting || FManager == nullptr)
        return;
    FManager.reset();
    // The tree is released too while the catalog objects it names still exist.
    FStatement.Decompile();
    FInvalidated = true;
}

void THLVLocalStatementManager::PrepareAgainWhenInvalidated()
{
    if (!FInvalidated)
        return;
    // Compiled again against the catalog as it is now; a failure (a table dropped meanwhile) leaves the statement
    // invalidated, to be tried again at the next Execute.
    FManager.reset();
    FStatement.Decompile();
    Prepare();
    FInvalidated = false;
}

THLVLocalStatementManager::~THLVLocalStatementManager()
{
    // The execution manager borrows the tree: it goes first.
    FManager.reset();
    FDatabase->RemoveLocalStatement(this);
}

THLVExprToken* THLVLocalStatementManager::ParameterList() const
{
    THLVExprToken* statement = FStatement.Tokens();
    THLVExprToken* query = statement != nullptr && statement->TokenType == ttDYNSTATEMENT && statement->NumArguments() > 0
                               ? statement->Argument(0)
                               : statement;
    return query != nullptr && query->TokenType == ttQUERY ? Slot(query, HLV_QUERY_SLOT_ZERO) : nullptr;
}

std::unique_ptr<THLVParamValues> THLVLocalStatementManager::CreateParamValues()
{
    PrepareAgainWhenInvalidated();
    auto values = std::make_unique<THLVParamValues>(FDatabase->LocalSession()->Evaluator().CharacterSet());
    THLVExprToken* list = ParameterList();
    for (int32_t i = 0; i < CountOf(list); ++i) {
        THLVExprToken* token = list->Argument(i);
        AddParamLike(*values, *token, token->TokenOperator == toOUTPUT ? HLV_PARAM_OUTPUT : HLV_PARAM_INPUT);
    }
    return values;
}

namespace {

// The entry of a slow statement in the engine's list (apart from the test below, which every execution makes).
[[gnu::noinline]] void AddSlowStatement(THLVLocalDatabaseManager& ADatabase, THLVEngineManager* AEngine,
                                        const String& AText, uint32_t AElapsedTime, int32_t ARowsAffected)
{
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    AEngine->LoggedStatements().Add(session.GetCurrentUserName(), session.ProcessName(), session.Handle(),
                                    session.Name(), session.Description(), ADatabase.Name(), AText, AElapsedTime,
                                    ARowsAffected);
}

// A statement that ran at least the engine's minimum execution time while statement logging is on joins the engine's
// list of slow statements (every kind of statement; a failed one never).
inline void LogSlowStatement(THLVLocalDatabaseManager& ADatabase, const String& AText, uint32_t AElapsedTime,
                             int32_t ARowsAffected)
{
    THLVEngineManager* engine = ADatabase.LocalSession()->EngineManager();
    if (engine != nullptr && engine->Settings().StatementLogging() &&
        AElapsedTime >= engine->Settings().MinStatementExecutionTime())
        AddSlowStatement(ADatabase, engine, AText, AElapsedTime, ARowsAffected);
}

} // namespace

bool THLVLocalStatementManager::CheckedFrameHolds() const
{
    if (!FChecked.Valid || FInvalidated || FChecked.Stamp != HLVDefinitionStamp())
        return false;
    THLVLocalSessionManager& session = *FDatabase->LocalSession();
    // (Other processes' changes reach the files alone: a file that changed is read, the full way.)
    return FChecked.User == session.CurrentUser() && FChecked.RoleGrants == session.Config()->RoleGrantGeneration() &&
           FDatabase->CatalogManager()->ReadFindsNoChange() && session.ConfigManager()->ReadFindsNoChange();
}

std::unique_ptr<THLVCursor> THLVLocalStatementManager::Execute()
{
    FAffectedRowCount = 0;
    FElapsedTime = 0;
    // (The checks below either pass as they did for the last execution, or they run; the stamp is taken before
    // they read anything.)
    const bool checked = CheckedFrameHolds();
    const uint64_t stamp = checked ? 0 : HLVDefinitionStamp();
    // (A changed catalog invalidates this statement too: it compiles again here.)
    if (!checked) {
        ReadChangedCatalog(*FDatabase, this);
        PrepareAgainWhenInvalidated();
    }
    // Every statement counts on the database while it runs: a catalog read under it waits until it ends.
    struct TExecutingGuard {
        bool& Flag;
        THLVLocalDatabaseManager* Database;
        TExecutingGuard(bool& AFlag, THLVLocalDatabaseManager* ADatabase) : Flag(AFlag), Database(ADatabase)
        {
            Flag = true;
            if (Database != nullptr)
                Database->StatementStarted();
        }
        ~TExecutingGuard()
        {
            Flag = false;
            if (Database != nullptr)
                Database->StatementFinished();
        }
    } executing{FExecuting, FDatabase};
    if (!checked) {
        FChecked.Valid = false;
        FDatabase->CheckStatementTables(FStatement.Tokens(), false, &FLastCheck);
        // (The system user's check leaves the last passed check as it was: it is made every time.)
        THLVLocalSessionManager& owner = *FDatabase->LocalSession();
        if (FLastCheck.Passed && FLastCheck.User == owner.CurrentUser() && !owner.IsSystemUser() && !FInvalidated)
            FChecked = {true, stamp, owner.Config()->RoleGrantGeneration(), owner.CurrentUser()};
    }
    THLVLocalExprEvaluator& session = FDatabase->LocalSession()->Evaluator();
    // Subqueries that do not read the outer rows are built once in this execution.
    session.BeginStatementExecution();
    // The parameter values go into the statement's parameter tokens, which every ? reads.
    // (An execution manager may read a parameter from the caller's value itself: its token is then left as it is;
    // the manager forgets the values when the execution ends.)
    THLVExprToken* list = ParameterList();
    struct TGivenParameters {
        THLVExecutionManager* Manager;
        ~TGivenParameters()
        {
            if (Manager != nullptr)
                Manager->ForgetParameters();
        }
    } given{FManager.get()};
    THLVParamValues& params = ParamValues();
    const int32_t parameterCount = CountOf(list);
    const int32_t givenCount = params.Count();
    bool anyOutput = false;
    // (Where the last execution's manager took every value, all of them input ones, and the tree stands, the
    // tokens are set up and only whether each value still copies unchanged is asked; else each goes the full way.)
    bool taken = checked && FManagerTakesAll && givenCount == parameterCount;
    for (int32_t i = 0; taken && i < parameterCount; ++i)
        taken = FManager->TakeParameter(i, *params.Items(i), *list->Argument(i)->Value);
    if (taken)
        FManager->NoteEveryParameterTaken(static_cast<size_t>(parameterCount));
    if (!taken) {
        FManagerTakesAll = FManager != nullptr && givenCount == parameterCount;
        for (int32_t i = 0; i < parameterCount; ++i) {
            THLVExprToken* token = list->Argument(i);
            if (token->Value == nullptr)
                session.SetupTokenValue(token);
            anyOutput = anyOutput || token->TokenOperator == toOUTPUT;
            if (i < givenCount && token->TokenOperator != toOUTPUT) {
                THLVValue& param = *params.Items(i);
                if (FManager == nullptr || !FManager->TakeParameter(i, param, *token->Value)) {
                    token->Value->Assign(param);
                    FManagerTakesAll = false;
                }
            } else {
                token->Value->SetNull(true);
                FManagerTakesAll = false;
            }
        }
    }
    if (FManager != nullptr) {
        FManager->SetWantExecutionPlan(WantExecutionPlan);
        {
            // A query or a data change is one progress-reporting operation of the session: its row loops report at
            // the session's progress interval (only ask whether to stop when it runs inside another operation).
            THLVProgressScope progress(FDatabase->LocalSession());
            FStmtResult = FManager->Execute();
        }
        FAffectedRowCount = FManager->AffectedRowCount();
        FElapsedTime = FManager->ElapsedTime();
        // Output parameters take the values the statement gave them.
        for (int32_t i = 0; anyOutput && i < CountOf(list) && i < ParamValues().Count(); ++i)
            if (list->Argument(i)->TokenOperator == toOUTPUT)
                ParamValues().Items(i)->Assign(*list->Argument(i)->Value);
        LogSlowStatement(*FDatabase, FStatement.Expression(), FElapsedTime, FAffectedRowCount);
        // (Prepare made a query manager for a query: its type is known without a dynamic cast at every execution.)
        if (FStatement.Tokens()->TokenType != ttQUERY)
            return nullptr;
        std::unique_ptr<THLVCursor> result = static_cast<THLVQueryManager*>(FManager.get())->TakeResult();
        // A result that reads the table itself keeps the session from closing the table under it.
        if (auto* local = dynamic_cast<THLVLocalCursor*>(result.get()))
            local->JoinTableCursors();
        return result;
    }
    const auto started = std::chrono::steady_clock::now();
    THLVLocalExprEvaluator& evaluator = session;
    THLVEvaluatorContext context;
    context.SetDatabaseManager(FDatabase);
    TContextScope scope(evaluator, context);
    // START TRANSACTION, COMMIT and ROLLBACK run as they do inside a script, on this statement's database.
    if (FStatement.Tokens() != nullptr && FStatement.Tokens()->TokenType == ttCONTROL)
        evaluator.ExecuteControl(FStatement.Tokens());
    else
        evaluator.ExecuteStatement(FStatement.Tokens());
    FStmtResult = true;
    FElapsedTime = MillisecondsSince(started);
    LogSlowStatement(*FDatabase, FStatement.Expression(), FElapsedTime, FAffectedRowCount);
    return nullptr;
}

} // namespace hlv
