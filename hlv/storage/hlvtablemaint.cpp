// Table maintenance on the open table: verification of its files and of every stored row (string lengths, BLOB
// references, constraints, index keys), repair of what was found (rows cut, BLOB references cleared, rows that
// break a constraint deleted, damaged indexes rebuilt), and optimisation (every row copied in the order of one
// index into new files, keeping its row ID).
#include <algorithm>
#include <vector>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_date.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/storage/hlvblob.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablefile.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// Verifies, repairs and reorders an open table through its file managers and navigators. Verify
// lets each file check its own structure first, then walks the row numbers once, passing each
// row's values through the string, BLOB, constraint and index key checks in that order. Findings
// meet in two places: AFoundErrors, which decides whether files are written, and the rebuild mark
// on each index, which RebuildMarkedIndexes works off at the end. Optimize instead follows one
// index and inserts what it finds into a second table manager, leaving the exchange of the files
// to its caller. A false result means that the work stopped early, not that errors were found.
String Now() { return TimestampToText(GetCurrentTimeStamp(), true); }

// The product is formed in 64 bits because a row number above about 21 million times 100 no longer
// fits 32. Row 50 of 200 gives 25, and an empty table counts as finished with 100.
int32_t MaintPercent(int64_t ANumber, int64_t ALast) { return ALast <= 0 ? 100 : static_cast<int32_t>(ANumber * 100 / ALast); }

// Logs the start of an operation and, when the scope ends by any way, its end.
class TStartEndLog {
public:
    TStartEndLog(THLVSessionManager* ASession, THLVBaseTable* ATable, const char16_t* AStarted, const char16_t* AEnded)
        : FSession(ASession), FTable(ATable), FEnded(AEnded)
    {
        FSession->LogMessage(FormatText(AStarted, {ATable->GetTypeName(), ATable->GetName(), Now()}));
    }
    ~TStartEndLog()
    {
        // This may run while another exception unwinds the scope, where a second one leaving the
        // destructor would end the process, so a failed log entry is dropped.
        try {
            FSession->LogMessage(FormatText(FEnded, {FTable->GetTypeName(), FTable->GetName(), Now()}));
        } catch (...) {
        }
    }

private:
    THLVSessionManager* FSession;
    THLVBaseTable* FTable;
    // Only the pointer is kept, so the text must outlive the scope; the callers pass literals.
    const char16_t* FEnded;
};

// Selects the columns whose stored text Verify measures against the declared length; computed
// columns are left out.
bool IsVariableText(THLVColumn* AColumn)
{
    return AColumn->DataType() == HLV_TYPE_CHAR && AColumn->SubType() == 0 && !AColumn->Computed();
}

} // namespace

// AErrorObject is the column or index at fault, or null when the table as a whole is meant. The
// callers here pass ARepairErrors as AFixed and log before they change the value, so the last word
// reflects the mode of the run.
void THLVTableManager::LogVerifyError(const String& AMessage, THLVCatalogObject* AErrorObject, bool AFixed)
{
    const String fixed = AFixed ? u"Fixed" : u"Not Fixed";
    if (AErrorObject != nullptr)
        SessionManager()->LogMessage(FormatText(u"Verification error for the %s %s in the %s %s (%s) - %s",
                                                {AErrorObject->GetTypeName(), AErrorObject->GetName(),
                                                 FTable->GetName(), FTable->GetTypeName(), AMessage, fixed}));
    else
        SessionManager()->LogMessage(FormatText(u"Verification error for the %s %s (%s) - %s",
                                                {FTable->GetName(), FTable->GetTypeName(), AMessage, fixed}));
}

bool THLVTableManager::VerifyFiles(bool& AFoundErrors, bool ARepairErrors)
{
    bool result = true;
    ForEachFile([&](THLVTableFileManager& AFile) {
        // ForEachFile has no early exit, so after the first file that returns false the remaining
        // ones are visited but not verified.
        if (result)
            result = AFile.Verify(AFoundErrors, ARepairErrors);
    });
    return result;
}

bool THLVTableManager::VerifyKey(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber)
{
    THLVIndexNavigator* navigator = IndexNavigator(AIndexNumber);
    // A missing navigator counts as a failed check, which makes Verify mark the index for
    // rebuilding.
    if (navigator == nullptr)
        return false;
    // BuildKey fills the key buffer of this index, which the navigator then looks up together with
    // the row number. Verify reads the same buffer again for its log entry, so the key must stay
    // there after a failure.
    BuildKey(ARowValues, AIndexNumber, true);
    return navigator->Verify(KeyValues(AIndexNumber), ARowNumber);
}

// One row can own many keys here, one for each that ForEachTextKey derives from its word list. The
// row passes only if all of them are found, and a row that yields no key passes.
bool THLVTableManager::VerifyTextKeys(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber)
{
    THLVIndexNavigator* navigator = IndexNavigator(AIndexNumber);
    if (navigator == nullptr)
        return false;
    std::unique_ptr<THLVWordList> words = BuildWordList(ARowValues, AIndexNumber);
    bool result = true;
    ForEachTextKey(*words, ARowValues.Items(0)->AsInteger(), AIndexNumber, [&](THLVIndexKeyValues& AKey) {
        if (result)
            result = navigator->Verify(AKey, ARowNumber);
    });
    return result;
}

// Checks the BLOB references of one row against the blocks they point to and returns whether the
// row's values were changed, which happens only in repair mode. ABlocksUsed is shared by all rows
// of a run, so it must hold an entry for every number up to the last block.
bool THLVTableManager::VerifyRowBlobs(THLVRowsetRow& ARow, THLVRowValues& AValues, std::vector<bool>& ABlocksUsed,
                                      bool& AFoundErrors, bool ARepairErrors)
{
    bool modified = false;
    // Without a BLOB file the limit is 0, so every block number other than 0 is rejected by the
    // range check before FBlobManager is used.
    const int32_t lastBlock = FBlobManager != nullptr ? FBlobManager->LastNumber() : 0;
    THLVColumns& columns = FTable->Columns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (column->DataType() != HLV_TYPE_BLOB || column->Computed())
            continue;
        THLVRowValue* value = AValues.RowValue(column->Position());
        const int32_t block = value->BlobBlockNumber();
        const int32_t size = value->BlobSize();
        if (block == 0)
            continue;
        // Building the key text can itself fail on a damaged row; the row number then identifies
        // it in the log.
        const String key = [&] {
            try {
                return RowKeyText(AValues);
            } catch (...) {
                return IntegerToStr(ARow.Number());
            }
        }();
        // Logs one finding and, if AClear is set in repair mode, empties the reference so that the
        // value no longer points at a block. AClear is false where the BLOB is kept and only its
        // version or size is brought into line.
        const auto finding = [&](const char16_t* ATemplate, int32_t AShown, bool AClear) {
            LogVerifyError(FormatText(ATemplate, {key, IntegerToStr(AShown)}), column, ARepairErrors);
            AFoundErrors = true;
            if (ARepairErrors && AClear) {
                value->SetBlobBlockNumber(0);
                value->SetBlobSize(0);
                modified = true;
            }
        };
        // This test must come before ABlocksUsed is indexed. With 40 blocks, number 41 or -1 is
        // reported and cleared, while 40 passes.
        if (block < 0 || block > lastBlock) {
            finding(u"Invalid BLOB block number in the row %s (%s)", block, true);
            continue;
        }
        // A first block belongs to one value only. If rows 3 and 9 both name block 12, row 3
        // claims it because it is met first, and row 9 loses its reference.
        if (ABlocksUsed[static_cast<size_t>(block)]) {
            finding(u"Invalid BLOB block number in the row %s (%s)", block, true);
            continue;
        }
        ABlocksUsed[static_cast<size_t>(block)] = true;
        THLVBlobBlock* first = FBlobManager->GetBlock(block, false, 0);
        struct TPut {
            THLVBlobManager* Manager;
            THLVBlobBlock* Block;
            // Hands the block back on every way out of this iteration, including the continue
            // below and an exception.
            ~TPut() { Manager->PutBlock(Block); }
        } put{FBlobManager.get(), first};
        // A reference has to lead to a block of type 1; one that lands on another type is cleared,
        // since the value cannot start there.
        if (first->BlockType() != 1) {
            finding(u"Invalid BLOB block number in the row %s (%s)", first->BlockType(), true);
            continue;
        }
        if (size != 0) {
            // The version is compared first, and the size only when the versions agree.
            if (first->Version() != ARow.Version()) {
                finding(u"Invalid BLOB row version in the row %s (%s)", first->Version(), false);
                // The row's version wins and is written into the block, so the row itself stays
                // unmodified.
                if (ARepairErrors)
                    first->SetVersion(ARow.Version());
            } else if (first->TotalSize() != size) {
                finding(u"Invalid BLOB size in the row %s (%s)", first->TotalSize(), false);
                if (ARepairErrors) {
                    // Here the block wins: if the row says 500 bytes and the block 480, the row is
                    // set to 480.
                    value->SetBlobSize(first->TotalSize());
                    modified = true;
                }
            }
        } else if (first->Version() == 0 && ARow.Version() != 0)
            finding(u"Invalid BLOB row version in the row %s (%s)", first->Version(), true);
    }
    return modified;
}

// Returns false when a file check fails or the progress callback stops the run; damage itself is
// reported through AFoundErrors. With AStructureOnly the row pass is skipped, but in repair mode
// the indexes marked by the file check are still rebuilt.
bool THLVTableManager::Verify(bool& AFoundErrors, bool ARepairErrors, bool AStructureOnly)
{
    THLVSessionManager* session = SessionManager();
    TStartEndLog log(session, FTable, u"Verification of the %s %s started at %s",
                     u"Verification of the %s %s ended at %s");
    FConstraintsDeletedRows = false;
    FIndexBuildDeletedRows = false;
    THLVIndexes& indexes = FTable->Indexes();
    // Marks left from earlier work are cleared first, because everything marked at the end of this
    // run gets rebuilt.
    for (int32_t n = 0; n < indexes.Count(); ++n)
        indexes.GetIndex(n)->SetRequiresRebuild(false);
    // A repair changes the rows it walks over: they are read into the cache, not into read windows.
    struct TSuspendWindows {
        // A reference to the owning pointer, not a copy of its value, lets the destructor notice
        // that the manager was replaced.
        std::unique_ptr<THLVRowsetManager>& Owner;
        THLVRowsetManager* Rows;
        explicit TSuspendWindows(std::unique_ptr<THLVRowsetManager>& AOwner) : Owner(AOwner), Rows(AOwner.get())
        {
            if (Rows != nullptr)
                Rows->SuspendReadWindows();
        }
        ~TSuspendWindows()
        {
            // (Only the manager that was suspended, should the table's files have been made anew meanwhile.)
            if (Rows != nullptr && Owner.get() == Rows)
                Rows->ResumeReadWindows();
        }
        // A copy would resume the read windows a second time when it is destroyed.
        TSuspendWindows(const TSuspendWindows&) = delete;
        TSuspendWindows& operator=(const TSuspendWindows&) = delete;
    } suspend(FRowsetManager);
    bool result = VerifyFiles(AFoundErrors, ARepairErrors);
    // Indexes that the structural check found damaged (or sorted under another collation) are rebuilt.
    if (FIndexManager != nullptr)
        for (int32_t n = 0; n < indexes.Count() && n < FIndexManager->IndexCount(); ++n)
            if (FIndexManager->RequiresRebuild(n))
                indexes.GetIndex(n)->SetRequiresRebuild(true);
    if (result && !AStructureOnly) {
        CreateNavigators();
        session->VerifyStatusMessage(0, FTable, u"Verifying table contents (logical)");
        THLVProgressScope progress(session);
        const int32_t last = FRowsetManager->LastNumber();
        // Block numbers start at 1 and are used directly as positions, hence the extra entry: 40
        // blocks need positions 0 to 40. The vector lives outside the row loop so that a block
        // shared by two rows is noticed.
        std::vector<bool> blocksUsed(static_cast<size_t>(FBlobManager != nullptr ? FBlobManager->LastNumber() : 0) + 1,
                                     false);
        THLVRowsetRowValues values(FRowsetManager.get(), false);
        for (int32_t number = 1; number <= last && result; ++number) {
            THLVRowsetRow* row = FRowsetManager->GetRow(number, true, 1, FRowsetManager->MaxReadAheadBufferCount());
            struct TRelease {
                THLVRowsetManager& Rows;
                THLVRowsetRow* Row;
                THLVRowsetRowValues& Values;
                ~TRelease()
                {
                    // The values object is reused for the next row, so it lets go of this one
                    // before the row is returned to the manager.
                    Values.SetRow(nullptr);
                    Rows.PutRow(Row);
                }
            } release{*FRowsetManager, row, values};
            values.SetRow(row);
            bool modified = false;
            const auto keyText = [&] {
                try {
                    return RowKeyText(values);
                } catch (...) {
                    return IntegerToStr(number);
                }
            };
            THLVColumns& columns = FTable->Columns();
            for (int32_t i = 0; i < columns.Count(); ++i) {
                THLVColumn* column = columns.GetColumn(i);
                if (!IsVariableText(column))
                    continue;
                THLVRowValue* value = values.RowValue(column->Position());
                if (value->Null())
                    continue;
                const String text = value->AsString();
                if (static_cast<int32_t>(text.size()) <= column->Length())
                    continue;
                LogVerifyError(FormatText(u"Invalid string column size in the row %s (%s)",
                                          {keyText(), IntegerToStr(static_cast<int32_t>(text.size()))}),
                               column, ARepairErrors);
                AFoundErrors = true;
                if (ARepairErrors) {
                    // Keeps the leading part: in a column of length 10, a text of 12 characters
                    // loses its last two.
                    value->SetAsString(text.substr(0, static_cast<size_t>(column->Length())));
                    modified = true;
                }
            }
            if (VerifyRowBlobs(*row, values, blocksUsed, AFoundErrors, ARepairErrors))
                modified = true;
            if (row->Status() != HLV_ROW_DELETED) {
                try {
                    CheckConstraints(values, number, 4, false);
                    // The locks taken for the check are released after each row, on success here
                    // and on failure in the handlers below, so that they do not pile up over the
                    // table.
                    ReleaseConstraintLocks();
                } catch (const EHLVException& error) {
                    try {
                        ReleaseConstraintLocks();
                    } catch (...) {
                    }
                    // Only a real constraint violation costs the row its place. Any other failure
                    // of the check leaves the row as it is.
                    if (error.ErrorCode() == HLV_ERROR_CONSTRAINT) {
                        // Kept on purpose: a row that breaks a constraint goes, and the log names it.
                        session->LogMessage(FormatText(u"Row %s deleted (%s)", {keyText(), error.ErrorMsg()}));
                        AFoundErrors = true;
                        if (ARepairErrors) {
                            // Deleting takes all these steps together: the status, the update
                            // counter, the chain of free rows and the row count have to agree. The
                            // rowset is verified again after the rebuild for this reason.
                            row->SetStatus(HLV_ROW_DELETED);
                            row->IncUpdateCounter();
                            FRowsetManager->SetNextFreeRow(row);
                            FRowsetManager->DecRowCount();
                            modified = true;
                            FConstraintsDeletedRows = true;
                            // Every index may still hold a key for the deleted row, so all of them
                            // are rebuilt. The marks also end the key checks for the rest of the
                            // pass.
                            for (int32_t n = 0; n < indexes.Count(); ++n)
                                indexes.GetIndex(n)->SetRequiresRebuild(true);
                        }
                    }
                } catch (...) {
                    try {
                        ReleaseConstraintLocks();
                    } catch (...) {
                    }
                }
            }
            // The status is read again because the constraint step may just have deleted the row.
            if (row->Status() != HLV_ROW_DELETED)
                for (int32_t n = 0; n < indexes.Count(); ++n) {
                    THLVIndex* index = indexes.GetIndex(n);
                    // An index already due for a rebuild gains nothing from more lookups, so each
                    // index logs at most one bad key in a run.
                    if (index->RequiresRebuild())
                        continue;
                    bool sound = false;
                    try {
                        // An exception while the key is built or looked up counts as a missing key
                        // and does not stop the verification.
                        sound = IsTextIndexNumber(n) ? VerifyTextKeys(values, number, n) : VerifyKey(values, number, n);
                    } catch (const Exception&) {
                        sound = false;
                    }
                    if (sound)
                        continue;
                    if (IsTextIndexNumber(n))
                        LogVerifyError(FormatText(u"Invalid text index key value for row %s", {keyText()}), index,
                                       ARepairErrors);
                    else
                        LogVerifyError(FormatText(u"Invalid index key value for row %s (%s)",
                                                  {keyText(), KeyValuesToText(KeyValues(n))}),
                                       index, ARepairErrors);
                    AFoundErrors = true;
                    index->SetRequiresRebuild(true);
                }
            if (modified && ARepairErrors)
                row->SetModified(true);
            // A false answer ends the loop, and the repair block below is then skipped as well.
            result = session->CheckProgressInterval(MaintPercent(number, last));
        }
    }
    if (result && ARepairErrors) {
        // Marking every file as modified makes Write take them all, and the corrected rows go out
        // before any index is rebuilt.
        if (AFoundErrors) {
            MarkFilesChanged();
            Write(false);
        }
        // This does not depend on AFoundErrors, because the index manager can ask for a rebuild by
        // itself.
        result = RebuildMarkedIndexes();
        // Rows that were deleted after VerifyFiles ran changed the free chain and the row count,
        // so the rowset alone is checked once more.
        if (result && (FConstraintsDeletedRows || FIndexBuildDeletedRows)) {
            result = FRowsetManager->Verify(AFoundErrors, ARepairErrors);
            if (AFoundErrors) {
                MarkFilesChanged();
                Write(false);
            }
        }
    }
    return result;
}

// Rebuilds the marked indexes one after another. Returns false when a rebuild is stopped, leaving
// that index and the ones after it marked; an exception triggers one complete second attempt.
bool THLVTableManager::RebuildMarkedIndexes()
{
    THLVSessionManager* session = SessionManager();
    THLVIndexes& indexes = FTable->Indexes();
    const auto rebuild = [&]() {
        FIndexBuildDeletedRows = false;
        for (int32_t n = 0; n < indexes.Count(); ++n) {
            THLVIndex* index = indexes.GetIndex(n);
            if (!index->RequiresRebuild())
                continue;
            session->VerifyStatusMessage(0, FTable, FormatText(u"Rebuilding index %s", {index->GetName()}));
            BeginAlterIndex(n);
            if (!EndAlterIndex(n, true))
                return false;
            // The mark goes only after a finished rebuild, so an interrupted one can still be
            // recognised.
            index->SetRequiresRebuild(false);
        }
        return true;
    };
    try {
        return rebuild();
    } catch (const Exception&) {
        // The index file itself may be beyond a rebuild of single trees: it starts again empty and every index is
        // built anew, once.
        if (FIndexManager == nullptr)
            throw;
        // Pending changes are dropped before the file is emptied, and the empty state is flushed
        // before anything is built on it.
        FIndexManager->DiscardChanges();
        FIndexManager->Empty();
        FIndexManager->SetModified(true);
        FIndexManager->FlushChanges(true);
        // Emptying the file also removed the trees that were sound or already rebuilt, so every
        // index has to be marked again.
        for (int32_t n = 0; n < indexes.Count(); ++n)
            indexes.GetIndex(n)->SetRequiresRebuild(true);
        // The old navigators were made for the previous contents of the index file and are
        // replaced before the second attempt. An error in that attempt passes to the caller.
        FreeNavigators();
        CreateNavigators();
        return rebuild();
    }
}

// Copies the rows into ANewTableManager in the order of AIndexToUse: if the index visits rows 7, 2
// and 5, they are inserted in that sequence. The table needs an index file, and the target must be
// open. On false or an exception the target is incomplete and must not replace the table.
bool THLVTableManager::Optimize(THLVTableManager* ANewTableManager, THLVIndex* AIndexToUse)
{
    THLVSessionManager* session = SessionManager();
    THLVProgressScope progress(session);
    TStartEndLog log(session, FTable, u"Optimization of the %s %s started at %s",
                     u"Optimization of the %s %s ended at %s");
    CreateNavigators();
    const int32_t indexNumber = IndexNumberOf(AIndexToUse);
    THLVTableManager& target = *ANewTableManager;
    target.CreateNavigators();
    target.StartWritingFiles();
    // One row buffer serves all inserts. It is declared before newValues, which points to it, and
    // so is destroyed after it.
    std::unique_ptr<THLVRowsetRow> newRow = target.FRowsetManager->CreateNewRow();
    THLVRowsetRowValues newValues(target.FRowsetManager.get(), false);
    newValues.SetRow(newRow.get());
    THLVIndexNavigator* navigator = IndexNavigator(indexNumber);
    FIndexManager->SetIndexNumber(indexNumber);
    FIndexManager->CheckUsable();
    bool changes = false;
    bool result = true;
    const int32_t last = FRowsetManager->LastNumber();
    int32_t copied = 0;
    navigator->First(changes);
    while (result && !navigator->EoF()) {
        const int32_t number = navigator->GetRowNumber();
        const int32_t readAhead = navigator->GetReadAhead(number, 1, FRowsetManager->MaxReadAheadBufferCount());
        // A row the index names but the rowset cannot deliver stops the copy, because passing over
        // it would silently lose the row.
        if (!FRowsetNavigator->GotoNumber(number, readAhead > 1 ? 1 : 0, changes) || FRowsetNavigator->Row() == nullptr)
            RaiseMetadataError(u"The rows changed while the table was optimized");
        THLVRowValues& oldValues = FRowsetNavigator->RowValues();
        // Clears what the previous row left, so that a target column without a counterpart in the
        // source does not inherit its value.
        newValues.Clear();
        for (int32_t i = 0; i < oldValues.Count() && i < newValues.Count(); ++i)
            newValues.Items(i)->Assign(*oldValues.Items(i));
        int32_t newNumber = 0, version = 0, counter = 0;
        target.InsertRow(newValues, newNumber, version, counter, true);
        ++copied;
        // The total is the highest row number, deleted rows included, so 80 live rows among 100
        // numbers finish at 80 percent.
        result = session->CheckProgressInterval(MaintPercent(copied, last));
        navigator->Next(changes);
    }
    if (!result)
        return false;
    // With the delayed check set, the constraints are tested here in one pass over all copied
    // rows. The flag is switched off first so that it no longer holds the check back.
    if (target.FTable->DelayedConstraintCheck()) {
        target.FTable->SetDelayedConstraintCheck(false);
        if (!target.CheckAllRows(4, u"Checking constraints",
                                 u"The optimization could not complete due to an error with the row %s (%s)"))
            return false;
    }
    if (!AlterPublishedUpdates(ANewTableManager))
        return false;
    // The headers are taken over after the last insert, and all target files are then marked as
    // modified so that a later write includes them; nothing is written here.
    target.AssignFileHeaders(*this);
    target.MarkFilesChanged();
    return true;
}

} // namespace hlv
