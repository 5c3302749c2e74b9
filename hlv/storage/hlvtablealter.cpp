// The steps of ALTER TABLE on the open table: the rows copied or rewritten into the altered table's new files, the
// stored rows checked against new constraints, identity counters restarted, the index file rebuilt or copied, key
// constraints added, altered and dropped, and the published-update records carried over.
#include <algorithm>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvcompress.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/storage/hlvblob.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvpublish.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablefile.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// The first %s takes the row's key text, the second the error text. LogRowFailure and the delayed
// check in Alter share it, so both report a bad row in the same form.
const char16_t* const AlterRowErrorTemplate = u"The alteration could not complete due to an error with the row %s (%s)";

bool HasState(THLVBaseTable* ATable, THLVAlterState AState) { return (ATable->AlterState() & AlterStateBit(AState)) != 0; }

// These are the constraint types that have an enforcing index, so AlterConstraints must add,
// refill or drop that index with them. Check constraints are handled row by row in
// CheckAlteredCheckConstraints instead.
bool IsKeyConstraint(THLVConstraint* AConstraint)
{
    const int32_t type = AConstraint->ConstraintType();
    return type == HLV_CONSTRAINT_PRIMARY_KEY || type == HLV_CONSTRAINT_FOREIGN_KEY || type == HLV_CONSTRAINT_UNIQUE;
}

// Pairs the constraints of the old and the new table by ID, so a changed name or place in the list
// does not matter. Answers nullptr when the other table has no such constraint.
THLVConstraint* ConstraintWithID(THLVBaseTable* ATable, int32_t AID)
{
    THLVConstraints& constraints = ATable->Constraints();
    for (int32_t i = 0; i < constraints.Count(); ++i)
        if (constraints.GetConstraint(i)->ID() == AID)
            return constraints.GetConstraint(i);
    return nullptr;
}

// The answer is a position in the list and goes stale as soon as an index before it is deleted, so
// callers look it up again after such a change. It is -1 when no index has the ID.
int32_t IndexNumberWithID(THLVBaseTable* ATable, int32_t AID)
{
    for (int32_t i = 0; i < ATable->Indexes().Count(); ++i)
        if (ATable->Indexes().GetIndex(i)->ID() == AID)
            return i;
    return -1;
}

// The progress of row ANumber of ALast (every row done at ALast).
int32_t Percent(int64_t ANumber, int64_t ALast) { return ALast <= 0 ? 100 : static_cast<int32_t>(ANumber * 100 / ALast); }

// The error's text for a log line: an engine error's message without its number, any other error's message.
String ErrorText(const std::exception_ptr& AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const EHLVException& AEngineError) {
        return AEngineError.ErrorMsg();
    } catch (const std::exception& AOther) {
        return UTF8ToString(AOther.what());
    } catch (...) {
        return u"Unknown error";
    }
}

} // namespace

// ---- Shared helpers ---------------------------------------------------------------------------------------------------

String THLVTableManager::RowKeyText(THLVRowValues& ARowValues)
{
    // Names a row for log messages: by its primary key when the table has one, else by its first
    // column, which gives an empty text when NULL. The key is built in this manager's own key
    // values for that index, so the navigators must exist first and a key built there earlier is
    // lost.
    CreateNavigators();
    for (int32_t n = 0; n < FTable->Indexes().Count(); ++n)
        if (FTable->Indexes().GetIndex(n)->IndexType() == HLV_INDEX_PRIMARY_KEY) {
            BuildKey(ARowValues, n, false);
            return KeyValuesToText(KeyValues(n));
        }
    return ARowValues.Items(0)->Null() ? String() : ARowValues.Items(0)->AsString();
}

// Wraps the work on one row. A failure is logged with the row's key and then passed on unchanged,
// so it still ends the alteration; the log line only tells which row was to blame.
void THLVTableManager::LogRowFailure(THLVRowValues& ARowValues, const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            SessionManager()->LogMessage(FormatText(AlterRowErrorTemplate, {RowKeyText(ARowValues), ErrorText(error)}));
        } catch (...) {
            // The row's own error is the one reported.
        }
        std::rethrow_exception(error);
    }
}

// Moves one row from the old column layout to the new one. If the old columns were a, b, c at 0,
// 1, 2 and b was dropped, c now has position 1 and old position 2, so old item 2 is assigned to
// new item 1.
void THLVTableManager::CopyValuesByOldPosition(THLVRowValues& AOldValues, THLVRowValues& ANewValues)
{
    THLVColumns& columns = *ANewValues.Columns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        const int32_t old = column->OldPosition();
        // A column without a place in the old row is new, and a computed one is not copied. Their
        // values stay as they were, so callers clear the new row first and fill these columns
        // afterwards.
        if (old < 0 || old >= AOldValues.Count() || column->Computed())
            continue;
        try {
            ANewValues.Items(column->Position())->Assign(*AOldValues.Items(old));
        } catch (...) {
            // A value that does not convert to the new type does not stop the alteration: it
            // becomes NULL, is counted in FNullConversions and is logged under the old row's key.
            // If the column is required and no default fills it, the row still fails at the later
            // check for required columns.
            const std::exception_ptr error = std::current_exception();
            ANewValues.Items(column->Position())->SetNull(true);
            ++FNullConversions;
            SessionManager()->LogMessage(
                FormatText(u"The value for the %s column has been set to NULL for the row %s due to an error (%s)",
                           {column->GetName(), RowKeyText(AOldValues), ErrorText(error)}));
        }
    }
}

// Values are looked up by ATable's column positions, so the row must be laid out as ATable
// describes it, even when ATable is not this manager's own table. The first required column found
// NULL raises the error.
void THLVTableManager::CheckRequiredColumns(THLVBaseTable* ATable, THLVRowValues& ARowValues)
{
    THLVColumns& columns = ATable->Columns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (column->Required() && ARowValues.Items(column->Position())->Null())
            RaiseNullColumnError(column);
    }
}

void THLVTableManager::CheckAlteredCheckConstraints(THLVBaseTable* ATable, THLVRowValues& ARowValues)
{
    // Stored rows are checked only when a check constraint was added or altered. Once that is so,
    // each check constraint that is not hidden is evaluated, not just the changed one.
    if (!HasState(ATable, asConstraintsAltered) ||
        !(HasState(ATable, asCheckConstraintAdded) || HasState(ATable, asCheckConstraintAltered)))
        return;
    THLVConstraints& constraints = ATable->Constraints();
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        THLVConstraint* constraint = constraints.GetConstraint(i);
        if (constraint->ConstraintType() != HLV_CONSTRAINT_CHECK || constraint->Hidden())
            continue;
        THLVContainedValue result(EngineManager()->Settings().CharacterSet());
        result.SetDataType(HLV_TYPE_BOOLEAN);
        // The result starts as NULL, and NULL passes: as in SQL, only False violates a check. With
        // a check of qty > 0, a row whose qty is NULL is accepted and a row with 0 is refused.
        result.SetNull(true);
        EvaluateCheckExpression(ARowValues, constraint, result);
        if (!result.Null() && !result.AsBoolean())
            RaiseConstraintViolation(constraint, u"Check expression evaluated to False");
    }
}

// Creates the index file on first need and does nothing when there is one. Writing is started here
// because a StartWritingFiles call made before the file existed could not have included it.
void THLVTableManager::EnsureIndexFile()
{
    if (FIndexManager != nullptr)
        return;
    FIndexManager = std::make_unique<THLVIndexManager>(this);
    NoteFileCounters();
    FIndexManager->CreateAndOpen();
    FIndexManager->StartWriting();
}

void THLVTableManager::OpenIndexAccess(int32_t AIndexNumber)
{
    CreateNavigators();
    // FIndexNavigators and FKeyValues run parallel to the table's index list: slot n of both
    // belongs to index n. They are grown together, and what the slot held before is replaced.
    const auto size = static_cast<size_t>(FTable->Indexes().Count());
    if (FIndexNavigators.size() < size) {
        FIndexNavigators.resize(size);
        FKeyValues.resize(size);
    }
    const auto at = static_cast<size_t>(AIndexNumber);
    FIndexNavigators[at] = std::make_unique<THLVIndexNavigator>(FIndexManager.get(), AIndexNumber);
    FKeyValues[at].reset(CreateKeyValuesFor(AIndexNumber));
}

void THLVTableManager::CloseIndexAccess(int32_t AIndexNumber)
{
    // Erasing moves the later slots down by one, just as deleting the index moves the later
    // indexes down: with indexes 0, 1 and 2, closing 1 leaves the slots of 2 at 1. It must
    // therefore go together with the removal from the index list. When no slot exists there is
    // nothing to erase.
    const auto at = static_cast<size_t>(AIndexNumber);
    if (at < FIndexNavigators.size()) {
        FKeyValues.erase(FKeyValues.begin() + static_cast<std::ptrdiff_t>(at));
        FIndexNavigators.erase(FIndexNavigators.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

bool THLVTableManager::DropResultSetIndexes()
{
    CreateNavigators();
    THLVIndexes& indexes = FTable->Indexes();
    // Walks from the end, because Delete moves the later indexes down and a forward walk would
    // skip the one after a deleted index.
    for (int32_t n = indexes.Count() - 1; n >= 0; --n) {
        THLVIndex* index = indexes.GetIndex(n);
        if (!index->ResultSetIndex())
            continue;
        if (!DropIndex(n, false))
            return false;
        // The index object goes after DropIndex has succeeded, since DropIndex finds it by its
        // number in the list. Delete takes it out of the list and the object is freed here.
        indexes.Delete(n);
        delete index;
    }
    return true;
}

void THLVTableManager::AssignFileHeaders(THLVTableManager& ASource)
{
    // A header is copied only where both tables have that kind of file. A table may lack an index,
    // BLOB or published-update file, and then the other side keeps its own header.
    if (FRowsetManager != nullptr && ASource.FRowsetManager != nullptr)
        FRowsetManager->AssignHeader(*ASource.FRowsetManager);
    if (FIndexManager != nullptr && ASource.FIndexManager != nullptr)
        FIndexManager->AssignHeader(*ASource.FIndexManager);
    if (FBlobManager != nullptr && ASource.FBlobManager != nullptr)
        FBlobManager->AssignHeader(*ASource.FBlobManager);
    if (FPublishedUpdatesManager != nullptr && ASource.FPublishedUpdatesManager != nullptr)
        FPublishedUpdatesManager->AssignHeader(*ASource.FPublishedUpdatesManager);
}

void THLVTableManager::AssignCheckSum(uint32_t ANewCheckSum)
{
    FTable->AssignCheckSum(ANewCheckSum);
    MarkFilesChanged();
}

// ---- Rows ---------------------------------------------------------------------------------------------------------------

bool THLVTableManager::Alter(THLVTableManager* ANewTableManager)
{
    // Copies the table by inserting its rows into the new one, where AlterRows rewrites them in
    // place number by number. Deleted rows are left out, so a row may get another number and
    // indexes of the old file would not fit the new rows; InsertRow does the work of an ordinary
    // insert.
    CreateNavigators();
    THLVTableManager& target = *ANewTableManager;
    THLVSessionManager* session = SessionManager();
    if (!target.DropResultSetIndexes())
        return false;
    target.CreateNavigators();
    target.StartWritingFiles();
    // One row buffer serves every insert. newValues points into newRow and is declared after it,
    // so it is destroyed first.
    std::unique_ptr<THLVRowsetRow> newRow = target.FRowsetManager->CreateNewRow();
    THLVRowsetRowValues newValues(target.FRowsetManager.get(), false);
    newValues.SetRow(newRow.get());
    bool result = true;
    {
        THLVProgressScope progress(session);
        const int32_t last = FRowsetManager->LastNumber();
        for (int32_t number = 1; number <= last && result; ++number) {
            bool changes = false;
            // False means that another session changed the rows. Part of them has already been
            // copied, so the alteration fails here instead of starting over.
            if (!FRowsetNavigator->GotoNumberReadingAhead(number, changes) || FRowsetNavigator->Row() == nullptr)
                RaiseMetadataError(u"The rows changed while the table was altered");
            if (FRowsetNavigator->Row()->Status() != HLV_ROW_DELETED) {
                THLVRowValues& oldValues = FRowsetNavigator->RowValues();
                // Without this, a new column that has no old value would keep the value of the row
                // copied before.
                newValues.Clear();
                CopyValuesByOldPosition(oldValues, newValues);
                LogRowFailure(oldValues, [&] {
                    int32_t newNumber = 0, version = 0, counter = 0;
                    target.InsertRow(newValues, newNumber, version, counter, true);
                });
            }
            result = session->CheckProgressInterval(Percent(number, last));
        }
    }
    // A false answer from the progress check ends the loop; the method then answers false before
    // the headers are assigned.
    if (!result)
        return false;
    // The flag is up when the inserts put off some constraint check. Now that every row is in
    // place it is cleared and the whole table is checked.
    if (target.FTable->DelayedConstraintCheck()) {
        target.FTable->SetDelayedConstraintCheck(false);
        if (!target.CheckAllRows(4, u"Checking constraints", AlterRowErrorTemplate))
            return false;
    }
    if (!AlterPublishedUpdates(ANewTableManager))
        return false;
    // Done after the last insert, so that the old table's header values are the ones that stay.
    target.AssignFileHeaders(*this);
    target.MarkFilesChanged();
    return true;
}

// Rewrites each row under its old number, deleted rows included. Row numbers stored elsewhere, in
// index keys and in the chain of free rows, therefore stay valid, and AlterIndexes need not
// rebuild anything because of moved rows.
bool THLVTableManager::AlterRows(THLVTableManager* ANewTableManager)
{
    CreateNavigators();
    THLVTableManager& target = *ANewTableManager;
    THLVBaseTable* newTable = target.FTable;
    THLVRowsetManager& newRows = *target.FRowsetManager;
    THLVSessionManager* session = SessionManager();
    session->StatusMessage(u"Altering rows", false);
    target.CreateNavigators();
    target.StartWritingFiles();
    THLVRowsetRowValues newValues(&newRows, false);
    bool result = true;
    {
        THLVProgressScope progress(session);
        const int32_t last = FRowsetManager->LastNumber();
        for (int32_t number = 1; number <= last && result; ++number) {
            bool changes = false;
            if (!FRowsetNavigator->GotoNumberReadingAhead(number, changes) || FRowsetNavigator->Row() == nullptr)
                RaiseMetadataError(u"The rows changed while the table was altered");
            THLVRowsetRow& oldRow = *FRowsetNavigator->Row();
            // The new file must hand out 1, 2, 3 and so on in step with the walk: old row 3 has to
            // land in new row 3. Any other number means the new file was not empty, and going on
            // would break every reference by row number.
            THLVRowsetRow* newRow = newRows.GetNextFreeRow();
            if (newRow->Number() != number) {
                // The release guard is not set up yet at this point, so the row is given back by
                // hand before the error is raised.
                newRows.PutRow(newRow);
                RaiseMetadataError(u"The new rows do not follow the old row numbers");
            }
            // Runs at the end of each pass, also when the row fails. The values let go of the row
            // before it is given back, so they do not point to a row that the file may reuse.
            struct TRelease {
                THLVRowsetManager& Rows;
                THLVRowsetRow* Row;
                THLVRowsetRowValues& Values;
                ~TRelease()
                {
                    Values.SetRow(nullptr);
                    Rows.PutRow(Row);
                }
            } release{newRows, newRow, newValues};
            newValues.SetRow(newRow);
            newValues.Clear();
            // A deleted row keeps its place in the chain of free rows.
            newRow->SetStatus(oldRow.Status());
            // The versions and counters are carried over as they are, so a row still counts as the
            // same row after the alteration.
            newRow->SetVersion(oldRow.Version());
            newRow->SetUpdateCounter(oldRow.UpdateCounter());
            newRow->SetInternalCounter(oldRow.InternalCounter());
            // The link is a row number and stays right because the numbers do not change: if
            // deleted row 5 pointed to deleted row 2, it still does in the new file.
            newRow->SetNextNumber(oldRow.NextNumber());
            if (oldRow.Status() != HLV_ROW_DELETED) {
                THLVRowValues& oldValues = FRowsetNavigator->RowValues();
                CopyValuesByOldPosition(oldValues, newValues);
                // The order completes the row before it is judged: identity, generated and default
                // values come first, so the required columns and check constraints see the final
                // values. BLOB values are saved last, for a row that has passed.
                LogRowFailure(oldValues, [&] {
                    target.AssignIdentity(newValues);
                    newRows.UpdateLastValues(newValues);
                    target.ComputeGenerated(newValues, true);
                    target.AssignDefaultValues(newValues);
                    target.CheckRequiredColumns(newTable, newValues);
                    target.CheckAlteredCheckConstraints(newTable, newValues);
                    newValues.SaveBlobStreams(newRow->Version());
                });
            }
            // Set for deleted rows too, since their status and chain link must reach the new file
            // as well.
            newRow->SetModified(true);
            result = session->CheckProgressInterval(Percent(number, last));
        }
    }
    if (!result)
        return false;
    newRows.AssignHeader(*FRowsetManager);
    // The count is taken over rather than counted in the loop, because the new file holds the same
    // rows in use and the same deleted ones.
    newRows.SetRowCount(FRowsetManager->RowCount());
    const int32_t freeHead = FRowsetManager->NextFreeNumber();
    // A chain head equal to the old file's NextNumber is stored as 0. With NextNumber at 11, a
    // head of 11 becomes 0, while a head of 4 stays 4.
    newRows.SetNextFreeNumber(freeHead == FRowsetManager->NextNumber() ? 0 : freeHead);
    target.MarkFilesChanged();
    return true;
}

bool THLVTableManager::AlterCheckConstraints(THLVBaseTable* ANewTable)
{
    // Used when the rows themselves stay as they are: this table's rows are read and tested
    // against ANewTable's rules, and nothing is written. A row that breaks a rule raises its
    // error, so coming back at all means that the rows passed.
    CreateNavigators();
    THLVSessionManager* session = SessionManager();
    session->StatusMessage(u"Altering check constraints", false);
    THLVProgressScope progress(session);
    const int32_t last = FRowsetManager->LastNumber();
    for (int32_t number = 1; number <= last; ++number) {
        bool changes = false;
        if (!FRowsetNavigator->GotoNumberReadingAhead(number, changes) || FRowsetNavigator->Row() == nullptr)
            RaiseMetadataError(u"The rows changed while the table was altered");
        // A deleted row keeps its old bytes until an insert reuses it, and those values must not
        // fail a constraint.
        if (FRowsetNavigator->Row()->Status() == HLV_ROW_DELETED)
            continue;
        THLVRowValues& values = FRowsetNavigator->RowValues();
        LogRowFailure(values, [&] {
            CheckRequiredColumns(ANewTable, values);
            CheckAlteredCheckConstraints(ANewTable, values);
        });
    }
    return true;
}

// Restarts the counters in this manager's own row file, not in a new one. ANewTable supplies the
// restart mark, the seed and the column position, so the positions must match the file. Columns
// without the mark go on counting from where they were.
bool THLVTableManager::AlterIdentityColumns(THLVBaseTable* ANewTable)
{
    THLVColumns& columns = ANewTable->Columns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (column->Identity() && column->AlterRestartIdentity())
            FRowsetManager->SetLastValue(column->Position(), column->SeedValue());
    }
    return true;
}

// ---- Indexes ------------------------------------------------------------------------------------------------------------

bool THLVTableManager::CopyIndexFile(THLVTableManager* ANewTableManager)
{
    // Copies the index file byte by byte, which is valid as long as the rows keep their numbers
    // and the keys their layout. Where that does not hold, the callers build the indexes from the
    // rows.
    THLVIndexManager* source = FIndexManager.get();
    // A table without indexes has no index file: the new one starts empty.
    if (source == nullptr)
        return true;
    ANewTableManager->EnsureIndexFile();
    THLVIndexManager* target = ANewTableManager->FIndexManager.get();
    if (source->FileStream() == nullptr || target->FileStream() == nullptr)
        RaiseMetadataError(u"The index files are not open");
    THLVSessionManager* session = SessionManager();
    session->StatusMessage(u"Backing up indexes used for constraints", false);
    // The copy must hold every change of this table.
    if (source->HasPendingWrites())
        Write(true);
    THLVProgressScope progress(session);
    THLVFileStream& from = *source->FileStream();
    THLVFileStream& to = *target->FileStream();
    const int64_t size = from.Size();
    // The buffer is as large as the file, but at least 1 byte and at most 65,536. An empty file
    // gets 1 byte, a file of 10,000 bytes is read in one go, and one of 200,000 bytes takes four
    // full-size requests.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), 65536)));
    from.SetPosition(0);
    to.SetPosition(0);
    // Removes what CreateAndOpen put into the new file, so nothing of it is left behind the copied
    // bytes.
    to.SetSize(0);
    int64_t copied = 0;
    bool result = true;
    while (copied < size && result) {
        const int64_t read = from.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
        if (read <= 0)
            break;
        to.Write(buffer.data(), read);
        copied += read;
        result = session->CheckProgressInterval(Percent(copied, size));
    }
    // The file changed underneath its index manager. Its buffers and header still describe the
    // empty file, so the buffers are dropped and the header is read again.
    target->DiscardBuffers(false);
    target->ReadHeader(false);
    return result;
}

// Fills one index from the rows of ARows, which may be another table's row file. The index must
// already exist in the index file and have its slot from OpenIndexAccess, as InsertKey writes
// through this manager. A false progress answer leaves it partly filled and the method answers
// false.
bool THLVTableManager::BuildIndexFromRows(THLVRowsetManager* ARows, THLVIndex* AIndex)
{
    const int32_t indexNumber = FTable->Indexes().IndexOf(AIndex);
    if (indexNumber < 0)
        RaiseMetadataError(u"The index to build is not an index of the table");
    CreateNavigators();
    THLVSessionManager* session = SessionManager();
    // A navigator of its own, so the walk does not move the current row of either table manager.
    THLVRowsetNavigator rows(ARows);
    bool result = true;
    const int32_t last = ARows->LastNumber();
    for (int32_t number = 1; number <= last && result; ++number) {
        bool changes = false;
        if (!rows.GotoNumberReadingAhead(number, changes) || rows.Row() == nullptr)
            RaiseMetadataError(u"The rows changed while the index was built");
        if (rows.Row()->Status() != HLV_ROW_DELETED) {
            THLVRowValues& values = rows.RowValues();
            LogRowFailure(values, [&] { InsertKey(values, number, indexNumber); });
        }
        result = session->CheckProgressInterval(Percent(number, last));
    }
    return result;
}

bool THLVTableManager::AlterIndexes(THLVTableManager* ANewTableManager)
{
    CreateNavigators();
    THLVTableManager& target = *ANewTableManager;
    THLVBaseTable* newTable = target.FTable;
    // If the rows were rebuilt, the new row file holds them in the new layout; if not, they are
    // still in this table's file.
    THLVRowsetManager* rows =
        HasState(newTable, asRebuildRows) ? target.FRowsetManager.get() : FRowsetManager.get();
    THLVSessionManager* session = SessionManager();
    bool result = true;
    if (HasState(newTable, asRebuildAllIndexes) || HasState(newTable, asIndexesAltered)) {
        // The new index file starts empty and every index is built from the rows (an altered index's old tree has
        // another key layout, so none of it is carried over).
        result = target.DropResultSetIndexes();
        // CreateIndex makes the empty index, OpenIndexAccess the navigator and key values that the
        // build inserts through, so the three steps must stay in this order.
        for (int32_t n = 0; n < newTable->Indexes().Count() && result; ++n) {
            THLVIndex* index = newTable->Indexes().GetIndex(n);
            session->StatusMessage(FormatText(u"Altering %s %s", {index->GetTypeName(), index->GetName()}), false);
            target.FIndexManager->CreateIndex(n);
            target.OpenIndexAccess(n);
            THLVProgressScope progress(session);
            result = target.BuildIndexFromRows(rows, index);
        }
        // Tells AlterConstraints that the index file is complete, so that it neither copies the
        // old file over it nor rebuilds it.
        target.FIndexBuiltByAlter = result;
    } else {
        result = CopyIndexFile(ANewTableManager);
        if (result && HasState(newTable, asIndexesDropped)) {
            // Navigators made before the copy belong to the previous contents of the index file.
            // DropResultSetIndexes creates new ones.
            target.FreeNavigators();
            result = target.DropResultSetIndexes();
        }
    }
    if (!result)
        return false;
    if (FIndexManager != nullptr && target.FIndexManager != nullptr)
        target.FIndexManager->AssignHeader(*FIndexManager);
    target.MarkFilesChanged();
    return true;
}

void THLVTableManager::SetupEnforcingIndex(THLVConstraint* AConstraint, THLVIndex* AIndex)
{
    // Turns AIndex into the index that enforces the constraint. Its columns are emptied first, so
    // calling it for an index that already has some does not double them.
    AIndex->IndexColumns().Clear();
    String name = AConstraint->GetName();
    for (int32_t i = 0; i < FTable->Indexes().Count(); ++i) {
        THLVIndex* other = FTable->Indexes().GetIndex(i);
        // AIndex itself is left out of the comparison, else an index already named after its
        // constraint would be renamed. A clash with another index, whatever the case of the
        // letters, gives a unique name derived from the constraint's.
        if (other != AIndex && SameTextNoCase(other->GetName(), name)) {
            name = FTable->Indexes().GetUniqueName(name);
            break;
        }
    }
    AIndex->SetName(name);
    switch (AConstraint->ConstraintType()) {
    case HLV_CONSTRAINT_PRIMARY_KEY: AIndex->SetIndexType(HLV_INDEX_PRIMARY_KEY); break;
    case HLV_CONSTRAINT_FOREIGN_KEY: AIndex->SetIndexType(HLV_INDEX_FOREIGN_KEY); break;
    default: AIndex->SetIndexType(HLV_INDEX_UNIQUE); break;
    }
    AIndex->SetHidden(AConstraint->Hidden());
    AIndex->SetOwnerConstraint(AConstraint);
    THLVConstraintColumns* columns = AConstraint->ConstraintColumns();
    for (int32_t i = 0; columns != nullptr && i < columns->Count(); ++i) {
        // The pointer owns the column until the list has taken it. If the source column then
        // cannot be set, the column is removed from the list and freed here, so no column without
        // a source is left in the index.
        auto column = std::make_unique<THLVIndexColumn>();
        AIndex->IndexColumns().Add(column.get());
        THLVIndexColumn* added = column.release();
        try {
            added->SetSourceColumn(columns->GetConstraintColumn(i)->Column());
        } catch (...) {
            AIndex->IndexColumns().Remove(added);
            delete added;
            throw;
        }
    }
}

// Checks the stored rows against a key constraint and fills its enforcing index in the same walk.
// The index must be empty and open; keys already in it would be met by the checks.
bool THLVTableManager::AddKeyConstraintRows(THLVRowsetManager* ARows, THLVConstraint* AConstraint)
{
    CreateNavigators();
    const int32_t indexNumber = IndexNumberOf(AConstraint->EnforcingIndex());
    THLVSessionManager* session = SessionManager();
    // Lowered first, so that finding it up after the loop means that a check of this very pass was
    // put off.
    FTable->SetDelayedConstraintCheck(false);
    THLVRowsetNavigator rows(ARows);
    const int32_t last = ARows->LastNumber();
    // Makes a row current and answers its values, or nullptr for a deleted one. The pointer refers
    // to the navigator's current row, so it is good until the next call.
    const auto row = [&](int32_t ANumber) -> THLVRowValues* {
        bool changes = false;
        if (!rows.GotoNumber(ANumber, 1, changes) || rows.Row() == nullptr)
            RaiseMetadataError(u"The rows changed while the constraint was added");
        return rows.Row()->Status() == HLV_ROW_DELETED ? nullptr : &rows.RowValues();
    };
    bool result = true;
    {
        THLVProgressScope progress(session);
        for (int32_t number = 1; number <= last && result; ++number) {
            if (THLVRowValues* values = row(number); values != nullptr)
                LogRowFailure(*values, [&] {
                    // The check comes before the row's own key goes in, so the index then holds
                    // just the keys of earlier rows: if rows 1 and 4 have the same unique key, the
                    // clash shows at row 4 and not at row 1.
                    CheckConstraint(AConstraint, *values, number, 0, false);
                    // Given back after each row, so that locks do not pile up over a long walk.
                    ReleaseConstraintLocks();
                    InsertKey(*values, number, indexNumber);
                });
            result = session->CheckProgressInterval(Percent(number, last));
        }
    }
    if (result && FTable->DelayedConstraintCheck()) {
        // A foreign key whose target was under maintenance during the first pass.
        for (int32_t number = 1; number <= last; ++number)
            if (THLVRowValues* values = row(number); values != nullptr)
                LogRowFailure(*values, [&] {
                    // The second pass repeats just the check, now with the last argument true. The
                    // keys went in during the first pass, and inserting them again would double
                    // them.
                    CheckConstraint(AConstraint, *values, number, 0, true);
                    ReleaseConstraintLocks();
                });
    }
    return result;
}

bool THLVTableManager::AlterConstraints(THLVTableManager* ANewTableManager)
{
    // Brings the index file of the new table in line with its key constraints. It runs after
    // AlterIndexes where both are needed, because it goes by what that step left in the new index
    // file.
    CreateNavigators();
    THLVTableManager& target = *ANewTableManager;
    THLVBaseTable* newTable = target.FTable;
    THLVRowsetManager* rows =
        HasState(newTable, asRebuildRows) ? target.FRowsetManager.get() : FRowsetManager.get();
    THLVSessionManager* session = SessionManager();
    // built: AlterIndexes has filled every index from the rows. copied: the file was already taken
    // over from the old table. In both cases copying the old file again would undo that work.
    const bool built = target.FIndexBuiltByAlter;
    const bool copied = !built && (HasState(newTable, asRebuildAllIndexes) || HasState(newTable, asIndexesAltered) ||
                                   HasState(newTable, asIndexesDropped));
    // Which key constraints of the new table need their index filled and checked.
    std::vector<THLVConstraint*> added, altered;
    THLVConstraints& newConstraints = newTable->Constraints();
    for (int32_t i = 0; i < newConstraints.Count(); ++i) {
        THLVConstraint* constraint = newConstraints.GetConstraint(i);
        if (!IsKeyConstraint(constraint))
            continue;
        THLVConstraint* old = ConstraintWithID(FTable, constraint->ID());
        // A constraint counts as added when the old table has none with its ID, or when there is
        // no enforcing index to carry over: unset on either side, or not in the new table's list.
        // What remains is altered if it is marked so.
        if (old == nullptr || !old->EnforcingIndexSet() || !constraint->EnforcingIndexSet() ||
            IndexNumberWithID(newTable, constraint->EnforcingIndexID()) < 0)
            added.push_back(constraint);
        else if (constraint->Altered() && HasState(newTable, asKeyConstraintAltered))
            altered.push_back(constraint);
    }
    // The old index file is copied only when nothing has prepared the new one and no key was
    // altered. With an altered key the file is filled from the rows instead, so a copy would be
    // wasted.
    const bool rebuild = !built && !copied && !altered.empty();
    if (!built && !copied && !rebuild && !CopyIndexFile(ANewTableManager))
        return false;
    target.FreeNavigators();
    bool result = true;

    // 1. The enforcing indexes of dropped key constraints go.
    if (HasState(newTable, asKeyConstraintDropped)) {
        THLVConstraints& oldConstraints = FTable->Constraints();
        for (int32_t i = 0; i < oldConstraints.Count() && result; ++i) {
            THLVConstraint* old = oldConstraints.GetConstraint(i);
            // Skips constraints that live on in the new table and those that had no index to drop.
            if (!IsKeyConstraint(old) || ConstraintWithID(newTable, old->ID()) != nullptr || !old->EnforcingIndexSet())
                continue;
            // Looked up in each pass, because deleting an index below moves the numbers of the
            // later ones. A negative number means that the new table no longer has the index.
            const int32_t number = IndexNumberWithID(newTable, old->EnforcingIndexID());
            if (number < 0)
                continue;
            session->StatusMessage(FormatText(u"Dropping %s %s", {old->ConstraintTypeName(), old->GetName()}), false);
            result = target.DropIndex(number, false);
            if (result) {
                THLVIndex* index = newTable->Indexes().GetIndex(number);
                newTable->Indexes().Delete(number);
                delete index;
            }
        }
    }
    // With an altered key, the new index file is built afresh: every index that keeps its keys from the rows first
    // (the keys that the added and altered constraints check against), then the added and altered ones, checked.
    std::vector<THLVConstraint*> checked = added;
    checked.insert(checked.end(), altered.begin(), altered.end());
    if (result && rebuild) {
        target.CreateNavigators();
        for (int32_t n = 0; n < newTable->Indexes().Count() && result; ++n) {
            THLVIndex* index = newTable->Indexes().GetIndex(n);
            target.FIndexManager->CreateIndex(n);
            target.OpenIndexAccess(n);
            // An index of an added or altered constraint is created here but left empty.
            // AddKeyConstraintRows fills it later with the rows checked; filling it here as well
            // would insert each key twice.
            bool keyChecked = false;
            for (THLVConstraint* constraint : checked)
                keyChecked = keyChecked || (constraint->EnforcingIndexSet() &&
                                            constraint->EnforcingIndexID() == index->ID());
            if (keyChecked)
                continue;
            THLVProgressScope progress(session);
            result = target.BuildIndexFromRows(rows, index);
        }
    }
    // 2. Added key constraints get an enforcing index, filled from the rows.
    for (size_t i = 0; i < added.size() && result; ++i) {
        THLVConstraint* constraint = added[i];
        session->StatusMessage(FormatText(u"Adding %s %s", {constraint->ConstraintTypeName(), constraint->GetName()}), false);
        int32_t number = constraint->EnforcingIndexSet() ? IndexNumberWithID(newTable, constraint->EnforcingIndexID())
                                                         : -1;
        if (number < 0) {
            // The list takes the index over (and frees it when it refuses it).
            auto* created = new THLVIndex(newTable->Config(), newTable->Catalog());
            // The new ID is one above the highest in use: 3, 7 and 5 give 8, and a table without
            // indexes starts at 1.
            int32_t id = 0;
            for (int32_t n = 0; n < newTable->Indexes().Count(); ++n)
                id = std::max(id, newTable->Indexes().GetIndex(n)->ID());
            created->SetID(id + 1);
            created->SetName(newTable->Indexes().FindByName(constraint->GetName(), false) == nullptr
                                 ? constraint->GetName()
                                 : newTable->Indexes().GetUniqueName(constraint->GetName()));
            newTable->Indexes().Add(created);
            // The list already holds the index. If the setup fails, it is taken out and freed, so
            // the new table does not keep an index without its constraint.
            try {
                SetupEnforcingIndex(constraint, created);
                constraint->SetEnforcingIndex(created);
            } catch (...) {
                newTable->Indexes().Remove(created);
                delete created;
                throw;
            }
            // Add has put the new index at the end of the list.
            number = newTable->Indexes().Count() - 1;
        }
        // When the old table had no indexes, CopyIndexFile made no file, so the first key
        // constraint of such a table creates it here.
        target.EnsureIndexFile();
        target.CreateNavigators();
        target.FIndexManager->CreateIndex(number);
        target.OpenIndexAccess(number);
        try {
            result = target.AddKeyConstraintRows(rows, constraint);
        } catch (...) {
            target.FreeNavigators();
            throw;
        }
    }
    // 3. Altered key constraints: their index emptied (unless just built afresh) and filled again.
    for (size_t i = 0; i < altered.size() && result; ++i) {
        THLVConstraint* constraint = altered[i];
        session->StatusMessage(FormatText(u"Altering %s %s", {constraint->ConstraintTypeName(), constraint->GetName()}), false);
        // Looked up now and not earlier, since dropping and adding indexes in the steps before may
        // have changed the numbers.
        const int32_t number = IndexNumberWithID(newTable, constraint->EnforcingIndexID());
        target.CreateNavigators();
        if (!rebuild)
            target.FIndexManager->AlterIndex(number);
        target.OpenIndexAccess(number);
        result = target.AddKeyConstraintRows(rows, constraint);
    }
    if (!result)
        return false;
    // Comes last, after the indexes have been created and filled, so the old file's header values
    // are the ones that stay.
    if (FIndexManager != nullptr && target.FIndexManager != nullptr)
        target.FIndexManager->AssignHeader(*FIndexManager);
    target.MarkFilesChanged();
    return true;
}

// ---- Published updates ----------------------------------------------------------------------------------------------------

bool THLVTableManager::AlterPublishedUpdates(THLVTableManager* ANewTableManager)
{
    // Carries the records over one by one and leaves their contents alone; just the compression
    // may change. There is nothing to do unless both tables are published and both have the file,
    // so the records are not carried over to a table that is no longer published.
    THLVTableManager& target = *ANewTableManager;
    THLVPublishedUpdatesManager* source = FPublishedUpdatesManager.get();
    THLVPublishedUpdatesManager* destination = target.FPublishedUpdatesManager.get();
    if (!FTable->IsPublished() || !target.FTable->IsPublished() || source == nullptr || destination == nullptr)
        return true;
    THLVSessionManager* session = SessionManager();
    session->StatusMessage(u"Altering published updates", false);
    const int32_t oldCompression = FTable->PublishCompression();
    const int32_t newCompression = target.FTable->PublishCompression();
    const int32_t characterSet = EngineManager()->Settings().CharacterSet();
    THLVMemoryStream record(characterSet);
    THLVMemoryStream converted(characterSet);
    bool result = true;
    {
        THLVProgressScope progress(session);
        target.StartWritingFiles();
        const int32_t last = source->LastNumber();
        int32_t block = 1;
        // The loop relies on ReadStream to move block past the record it has read, as nothing else
        // here advances it. A record may take several blocks.
        while (block <= last && result) {
            record.SetSize(0);
            source->ReadStream(block, record);
            THLVMemoryStream* out = &record;
            // With equal settings the stored bytes are written as they are. From 0 to 6 a record
            // is compressed, from 6 to 0 it is expanded, and from 1 to 6 it is expanded and
            // compressed anew, since the level counts as well.
            if (oldCompression != newCompression) {
                // The record's form changes with the compression: plain first, then compressed anew.
                THLVMemoryStream plain(characterSet);
                if (oldCompression > 0) {
                    // Reading starts at the stream's position, which is at the end after the
                    // record was filled, so each stream is rewound before it is used as a source.
                    record.SetPosition(0);
                    THLVCompressionManager().Decompress(record, plain);
                } else {
                    record.SetPosition(0);
                    plain.CopyFrom(record, record.Size());
                }
                converted.SetSize(0);
                plain.SetPosition(0);
                if (newCompression > 0) {
                    THLVCompressionManager compressor;
                    compressor.SetCompressionLevel(newCompression);
                    compressor.Compress(plain, converted);
                } else
                    converted.CopyFrom(plain, plain.Size());
                out = &converted;
            }
            out->SetPosition(0);
            destination->WriteStream(*out);
            // block already points to the next record, so block - 1 is the last block done: with
            // 10 blocks and a first record in blocks 1 to 3, block is 4 and the progress is 30
            // percent.
            result = session->CheckProgressInterval(Percent(block - 1, last));
        }
    }
    record.SetSize(0);
    if (!result)
        return false;
    destination->AssignHeader(*source);
    target.MarkFilesChanged();
    return true;
}

} // namespace hlv
