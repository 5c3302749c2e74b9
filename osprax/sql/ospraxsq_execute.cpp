// Execution of SELECT: the frame of an execution, the candidate rows through the join tree and the conditions, and
// the generators that fill the canned result table (plain rows, distinct rows, groups with their aggregates and
// HAVING, the single aggregate row, the identity row). Until the cursor's filters exist, WHERE is checked on every
// candidate row.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/sql/ospraxsq_trees.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

using namespace sqltrees;

namespace {

// A field value as the record stores it (strings of at most 512 characters and their terminator).
using TFieldValue = std::array<uint8_t, 1024>;

// The text of a row's BLOB column (empty when blank). An open value of the row is read where it is.
std::string RowBlobText(TOSPRAXCursor* AResult, uint16_t AResultNum, uint8_t* ARow)
{
    // A value already open in the row is read in place and stays open: whoever opened it still has
    // to free it. Below this branch the method opens the value itself and therefore frees it too.
    if (AResult->ValidBlobHandle(AResultNum, ARow, false)) {
        int32_t size = 0;
        AResult->GetBlobSize(AResultNum, ARow, size, false);
        std::string text(size_t(std::max(size, 0)), '\0');
        int32_t actual = 0;
        if (size > 0)
            AResult->GetBlob(AResultNum, ARow, 0, reinterpret_cast<uint8_t*>(text.data()), size, actual, false);
        // The text is cut to the bytes really delivered, so a short read leaves no zero padding at
        // its end.
        text.resize(size_t(std::max(actual, 0)));
        return text;
    }
    // With a null destination GetField reports only whether the column is blank, and a blank
    // column is never opened.
    bool blank = true;
    AResult->GetField(AResultNum, ARow, blank, nullptr);
    if (blank)
        return {};
    int32_t size = 0;
    // Opened for reading only. From here on both the normal and the failing path must call
    // FreeBlob, or the handle stays open in the row.
    AResult->OpenBlob(AResultNum, ARow, TOSPRAXBlobBuffer::omRead, false, true, size);
    std::string text(size_t(std::max(size, 0)), '\0');
    int32_t actual = 0;
    try {
        if (size > 0)
            AResult->GetBlob(AResultNum, ARow, 0, reinterpret_cast<uint8_t*>(text.data()), size, actual, false);
    } catch (...) {
        AResult->FreeBlob(AResultNum, ARow, false, true);
        throw;
    }
    AResult->FreeBlob(AResultNum, ARow, false, true);
    text.resize(size_t(std::max(actual, 0)));
    return text;
}

// LIST: the candidate's value is appended to the group's, after the separator when the group holds a value
// already. The candidate's open value is released: the candidate row is not stored.
void MergeListValue(TOSPRAXCursor* AResult, const TOSPRAXResultField& AField, uint8_t* ACandidate, uint8_t* AGroup)
{
    // With a group holding "a", the separator ", " and a candidate "b", size is 1, tail becomes ",
    // b" and it is written at offset 1, giving "a, b". Only the tail is written, so the text
    // gathered so far is not copied again for each row.
    const uint16_t number = AField.FResultNum;
    // Copied out before the candidate's handle is released just below, because the text can't be
    // read from the candidate afterwards.
    const std::string value = RowBlobText(AResult, number, ACandidate);
    if (AResult->ValidBlobHandle(number, ACandidate, false))
        AResult->FreeBlob(number, ACandidate, false, true);
    // An empty or blank value adds neither text nor a separator, so a list has no doubled
    // separators. The candidate's handle has already been released by then.
    if (value.empty())
        return;
    // Size is the length of the group's list so far and becomes the write offset. It comes from
    // the open handle if the row has one, otherwise from opening the stored value for writing.
    int32_t size = 0;
    if (AResult->ValidBlobHandle(number, AGroup, false))
        AResult->GetBlobSize(number, AGroup, size, false);
    else
        AResult->OpenBlob(number, AGroup, TOSPRAXBlobBuffer::omReadWrite, false, true, size);
    std::string tail;
    if (size > 0)
        tail = AField.FListSeparator;
    tail += value;
    AResult->PutBlob(number, AGroup, size, reinterpret_cast<const uint8_t*>(tail.data()), int32_t(tail.size()), false);
}

// Rounds a fixed-point quotient half away from zero.
int64_t RoundedQuotient(int64_t ADividend, int64_t ADivisor)
{
    // Integer division truncates toward zero, and the remainder decides about one more step: 7 / 2
    // gives 3 with remainder 1, and 2 * 1 >= 2 makes it 4, while 7 / 3 stays 2. The divisor must
    // not be zero; FinishAggregates checks the count before calling.
    int64_t quotient = ADividend / ADivisor;
    const int64_t remainder = ADividend % ADivisor;
    // The direction comes from the signs of the operands, as the truncated quotient may be 0 and
    // carry no sign: -1 / 2 gives 0 and is then moved to -1.
    if (remainder != 0 && 2 * (remainder < 0 ? -remainder : remainder) >= (ADivisor < 0 ? -ADivisor : ADivisor))
        quotient += (ADividend < 0) != (ADivisor < 0) ? -1 : 1;
    return quotient;
}

// Widens a stored value to 64 bits according to its type. Words and booleans are read as unsigned
// 16 bits, and a type without a case of its own is read as 4 signed bytes, which is how dates and
// times get here. Floats and BCD values must not be passed in.
int64_t ReadInteger(uint8_t ADataType, const uint8_t* AValue)
{
    // The bytes are copied with memcpy instead of being read through a cast pointer, since a value
    // inside a record buffer need not be aligned for its type.
    switch (ADataType) {
    case fdtSmallInt: {
        int16_t value;
        std::memcpy(&value, AValue, 2);
        return value;
    }
    case fdtWord:
    case fdtBoolean: {
        uint16_t value;
        std::memcpy(&value, AValue, 2);
        return value;
    }
    case fdtLargeInt: {
        int64_t value;
        std::memcpy(&value, AValue, 8);
        return value;
    }
    default: {
        int32_t value;
        std::memcpy(&value, AValue, 4);
        return value;
    }
    }
}

// Reads the 8 bytes of a double. Timestamps are combined through this as well, so they share the
// float branches of the aggregates.
double ReadFloat(const uint8_t* AValue)
{
    double value;
    std::memcpy(&value, AValue, 8);
    return value;
}

// The destination needs room for 8 bytes but no particular alignment.
void WriteFloat(uint8_t* AValue, double AFloat)
{
    std::memcpy(AValue, &AFloat, 8);
}

// The types PutPreparedValue turns into a double through ReadInteger for a standard deviation. BCD
// is converted separately there, and whatever else arrives is taken as an 8-byte float.
bool IsWholeNumberType(uint8_t ADataType)
{
    return ADataType == fdtSmallInt || ADataType == fdtInteger || ADataType == fdtWord || ADataType == fdtLargeInt ||
           ADataType == fdtDate || ADataType == fdtTime;
}

} // namespace

// ---- Frame ------------------------------------------------------------------------------------------------------------

bool TOSPRAXQueryManager::ExecuteQuery(TOSPRAXCursor*& AResultSet)
{
    // The steady clock isn't affected by changes of the system time, so the measured duration
    // can't become negative.
    const auto start = std::chrono::steady_clock::now();
    WritePlanHeader();
    // Sub-queries run before anything of this query is evaluated. A false answer from one of them
    // ends the whole statement at once, without the execution time and the plan tail.
    for (auto& sub : FSubQueries)
        if (!sub->ExecuteQuery(AResultSet))
            return false;
    // The joined queries run first; their rows are merged once this query's own rows are there.
    for (auto& merge : FMergeQueries) {
        // The cursor handed back is not used here. The merge itself happens in ExecuteSelect
        // through MergeResults.
        TOSPRAXCursor* mergeResult = nullptr;
        if (!merge->ExecuteQuery(mergeResult))
            return false;
    }
    // The sub-queries were given the same reference and may have left their own result in it.
    // Clearing it keeps a statement without rows of its own from returning a sub-query's cursor.
    AResultSet = nullptr;
    bool answer = true;
    // Parameter values can differ between two executions of one prepared statement, so values and
    // conditions that were verified earlier are verified again when there are parameters.
    const bool parameters = !FStatementManager->ConstantParameters().empty();
    if (FQueryType == sqSelect)
        answer = ExecuteSelect(AResultSet);
    else if (FQueryType == sqInsert) {
        if (parameters)
            VerifyUpdateValues(false);
        // Without a sub-query the row comes from the statement's own values. Otherwise the source
        // rows come from the sub-query that ran above, and the tables are refreshed first so that
        // the plan and the insertion work on their current state.
        if (FSubQueries.empty())
            ExecuteInsert();
        else {
            RefreshSourceTables();
            WriteTablesPlan();
            RefreshExtraTables();
            answer = ExecuteInsertSelect();
        }
    } else if (FQueryType == sqUpdate || FQueryType == sqDelete) {
        // Filters of an earlier execution go first, then the conditions are verified with the
        // current parameter values, and only then are the tables refreshed and changed.
        ResetFilters();
        if (parameters && FQueryType == sqUpdate)
            VerifyUpdateValues(false);
        if (parameters)
            VerifyConditionsAgain();
        RefreshSourceTables();
        WriteTablesPlan();
        RefreshExtraTables();
        // One routine carries out both statements; the argument is true for DELETE and false for
        // UPDATE.
        answer = ExecuteChange(FQueryType == sqDelete);
    } else if (FQueryType == sqCreateTable)
        ExecuteCreateTable();
    else if (FQueryType == sqAlterTable)
        ExecuteAlterTable();
    else if (FQueryType == sqCreateIndex)
        ExecuteCreateIndex();
    else if (FQueryType == sqExportTable || FQueryType == sqImportTable)
        ExecuteTransferStatement();
    else if ((FQueryType >= sqEmptyTable && FQueryType <= sqRenameTable) || FQueryType == sqDropIndex)
        ExecuteTableStatement();
    else if (FQueryType >= sqStartTransaction && FQueryType <= sqCommit)
        ExecuteTransactionStatement();
    else
        // The backup and restore kinds have no statement text: nothing parses to them.
        ExecuteError("Statement not supported");
    // Taken before the plan tail is written, so FExecutionTime is already set when WritePlanTail
    // runs and doesn't include it.
    FExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WritePlanTail();
    return answer;
}

// Verifies WHERE, the scan conditions and the join conditions once more for the current parameter
// values. It is called only when the statement has constant parameters, and before the conditions
// are applied or evaluated.
void TOSPRAXQueryManager::VerifyConditionsAgain()
{
    if (FHasWhereExpression)
        VerifyWhereExpression(true, false);
    if (FHasScanExpressions)
        VerifyScanExpression(true, false);
    // Join conditions belong to the single source tables, so each table verifies its own; without
    // a join there are none to look at.
    if (FJoinedResult)
        for (auto& table : FSourceTables)
            table->VerifyJoins(true, false);
}

// Brings the open source cursors up to date before rows are counted, planned or read. A source
// table without a cursor is simply passed over.
void TOSPRAXQueryManager::RefreshSourceTables()
{
    for (auto& table : FSourceTables)
        if (table->FCursor != nullptr)
            table->FCursor->Refresh();
}

// These tables serve the LASTAUTOINC() and IDENT_CURRENT() functions. Unlike a source table, one
// without a cursor is an error here, because the function would have no table to ask.
void TOSPRAXQueryManager::RefreshExtraTables()
{
    for (auto& table : FExtraTables) {
        if (table->FCursor == nullptr)
            ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        table->FCursor->Refresh();
    }
}

// Prepares the conditions and tables, then either returns the driver's own cursor or refills the
// result table through one of the generators. The refill order is fixed: empty the table, choose
// its index, apply conditions, settle the join order, build the join filters, generate, merge, and
// finally place the cursor on the first row.
bool TOSPRAXQueryManager::ExecuteSelect(TOSPRAXCursor*& AResultSet)
{
    if (!FInPlaceResult && FResultCursor == nullptr)
        ExecuteError("The statement has not been prepared");
    ResetFilters();
    if (!FStatementManager->ConstantParameters().empty())
        VerifyConditionsAgain();
    RefreshSourceTables();
    WriteTablesPlan();
    RefreshExtraTables();
    WriteResultPlan();
    if (FInPlaceResult) {
        // The driver's own cursor is the whole answer: every WHERE condition becomes one of its filters.
        WriteWherePlanHeader(0);
        ApplyWhereConditions(0);
        AResultSet = FResultCursor;
        FRowsAffected = FResultCursor->GetRecordCount();
        FIsOpen = true;
        return true;
    }
    TOSPRAXCursor* result = FResultCursor;
    // A streamed walk of the previous execution may be unfinished. If it were kept,
    // ContinueStreamedRows would append rows of the old execution to the new result.
    FStreamWalk.reset();
    // The result table is kept between executions of a prepared statement, so the rows of the last
    // one have to go first.
    EmptyResultTable();
    // FindGroupRow searches through whatever index is active, so a distinct or grouped result must
    // have its index chosen before the first candidate arrives. A sub-select or a merged query is
    // filled in physical order, other results under index 0.
    if (FDistinctResult)
        result->SetIndexName("Distinct");
    else if (FGroupedResult && !FSingleRowResult)
        result->SetIndexName("GroupBy");
    else if (FSubSelectType == stSubSelect || FMergeType != mtNone)
        result->SetIndexPos(PhysicalOrderPos);
    else
        result->SetIndexPos(0);
    WriteWherePlanHeader(1);
    ApplyWhereConditions(1);
    // The join order may change only when the rows needn't follow an existing index. GenerateRows
    // sets that index on the driving table, so with such an ORDER BY the driver has to stay the
    // same.
    if (FJoinedResult && !(FOrderedResult && FOrderByExistingIndex))
        OptimizeJoinOrder();
    WriteWherePlanHeader(0);
    ApplyWhereConditions(0);
    WriteScanPlan();
    if (FJoinedResult)
        WriteJoinExecutionPlan();
    // Built after the conditions are applied and the join order is settled, and before a generator
    // reads the first candidate.
    if (FJoinedResult)
        for (auto& table : FSourceTables)
            table->BuildJoinFilters();
    // The order of the tests matters: a grouped query with a single row is also grouped and must
    // be caught first, and streaming is considered only when no special form applies. The answer
    // is false when the walk was aborted.
    bool answer;
    if (FGroupedResult && FSingleRowResult)
        answer = GenerateSingleRow();
    else if (FGroupedResult)
        answer = GenerateRows(true, false);
    else if (FDistinctResult)
        answer = GenerateRows(false, true);
    else if (FIdentityOnly)
        answer = GenerateIdentity();
    else if (CanStreamResult())
        answer = StartStreamedRows();
    else
        answer = GenerateRows(false, false);
    // Rows of the joined queries are added only after this query's own rows exist, and before the
    // row count is taken, so FRowsAffected includes them.
    MergeResults();
    result->ForceRefresh();
    result->SetIndexPos(0);
    result->SetToBegin();
    // For a streamed result this counts only the first batch; ContinueStreamedRows raises it as
    // further rows arrive.
    FRowsAffected = result->GetRecordCount();
    AResultSet = result;
    FIsOpen = true;
    return answer;
}

void TOSPRAXQueryManager::EmptyResultTable()
{
    // Physical order is used so that the emptying doesn't depend on the index the last execution
    // left active.
    TOSPRAXCursor* result = FResultCursor;
    result->SetIndexPos(PhysicalOrderPos);
    std::vector<uint8_t> row(size_t(result->PhysicalRecordSize()), 0);
    // Each deletion starts again from the beginning: a deletion may move the position on by one.
    for (int32_t remaining = result->GetRecordCount(); remaining >= 0; --remaining) {
        // The loop makes one pass more than there are records: with 3 rows, the passes at 3, 2 and
        // 1 delete and the pass at 0 finds the end and returns. The counter also bounds the loop
        // if a deletion should leave its row in place.
        result->SetToBegin();
        if (result->GetNextRecord(row.data()) != 0)
            return;
        result->DeleteRecord(row.data(), true);
    }
}

// ---- Candidate rows ---------------------------------------------------------------------------------------------------

bool TOSPRAXQueryManager::ConditionPasses(TOSPRAXExprToken* ACondition)
{
    // No record is passed, as the columns are fetched through ColumnHandler. A null result counts
    // as not passed, following SQL, where an unknown condition doesn't select the row.
    EvaluateExpression(ACondition, nullptr, LocaleID(), ColumnHandler());
    return !ACondition->IsNull && ACondition->Value() != nullptr &&
           NumericValueToInteger(fdtWord, ACondition->Value()) != 0;
}

// Checks the scan conditions first and the temporary scan conditions second; the second tree isn't
// evaluated once the first fails. A flag without its tree, or a tree without its flag, restricts
// nothing.
bool TOSPRAXQueryManager::CandidatePasses()
{
    if (FHasScanExpressions && FScanExpressionTokens && !ConditionPasses(FScanExpressionTokens.get()))
        return false;
    return !(FHasTempScanExpressions && FTempScanExpressionTokens &&
             !ConditionPasses(FTempScanExpressionTokens.get()));
}

bool TOSPRAXQueryManager::FirstCandidateRow()
{
    // A condition without columns that fails ends the statement before any row is read.
    for (TOSPRAXExprToken* condition : {FScanExpressionTokens.get(), FTempScanExpressionTokens.get()})
        if (condition != nullptr && !ExpressionHasColumn(condition) && !ConditionPasses(condition))
            return false;
    TOSPRAXSourceTable* driver = MasterSourceTable();
    return driver != nullptr && driver->FirstRecordRead(jtNone);
}

// Tells whether the walk must stop before handling one more row, with ARows being the rows handled
// so far. With TOP 5 it answers true when a sixth candidate has passed, and with TOP 0 already at
// the first.
bool TOSPRAXQueryManager::RowLimitReached(int32_t ARows) const
{
    // A negative FMaxNumOfRows means no limit. Unlike TOP below, this limit holds for each kind of
    // result.
    if (FMaxNumOfRows >= 0 && ARows >= FMaxNumOfRows)
        return true;
    // TOP may cut the walk short only if candidates arrive in their final form and order. With
    // grouping, DISTINCT, HAVING or a sort into a new order, a later candidate can still change
    // the first rows, so GenerateRows removes the surplus afterwards.
    return FTopRows != -1 && FMergeQueries.empty() && !FHavingResult && !FGroupedResult && !FDistinctResult &&
           (!FOrderedResult || FOrderByExistingIndex) && ARows == FTopRows;
}

// Runs a whole walk without a batch limit and hands each passing row to AHandleRow. The result is
// false if the walk was aborted through the progress call.
bool TOSPRAXQueryManager::CandidateLoop(const std::function<void(std::vector<uint8_t>&)>& AHandleRow)
{
    TCandidateWalk walk;
    BeginCandidates(walk);
    WalkCandidates(walk, -1, AHandleRow);
    return EndCandidates(walk);
}

// Sets up the state that lets a walk stop and go on later: the driver's row count for the
// percentage, the progress step, the row buffer and the first candidate. Must run before
// WalkCandidates.
void TOSPRAXQueryManager::BeginCandidates(TCandidateWalk& AWalk)
{
    TOSPRAXSourceTable* driver = MasterSourceTable();
    AWalk.Total = driver->FCursor != nullptr ? driver->FCursor->GetRecordCount() : 0;
    TOSPRAXDatabaseManager* database = DatabaseManager();
    // Without a database manager the step is 100, so progress isn't reported in small steps.
    AWalk.Step = database != nullptr ? database->SessionManager()->ProgressPercent() : uint16_t(100);
    // One buffer serves all candidates of the walk. BuildCandidateRow initialises it anew for each
    // of them, so a handler that needs a row later has to store or copy it.
    AWalk.Row.assign(size_t(FResultCursor->PhysicalRecordSize()), 0);
    AWalk.More = FirstCandidateRow();
    // Starting from the first row's own number keeps this row from being counted as a move of the
    // driver.
    if (AWalk.More)
        AWalk.LastPhysical = driver->FCursor != nullptr ? driver->FCursor->GetPhysicalRecordNumber() : 0;
}

// Handles at most AMaxRows passing rows, or all of them when it is negative. Everything needed to
// resume is held in AWalk and in the source tables' positions, so a second call goes on where the
// first one stopped.
void TOSPRAXQueryManager::WalkCandidates(TCandidateWalk& AWalk, int32_t AMaxRows,
                                         const std::function<void(std::vector<uint8_t>&)>& AHandleRow)
{
    TOSPRAXSourceTable* driver = MasterSourceTable();
    int32_t handled = 0;
    while (AWalk.More && !AWalk.Abort) {
        // The driver already stands on the next candidate, which hasn't been examined yet. More
        // stays true, and that is how the callers recognise an unfinished walk.
        if (AMaxRows >= 0 && handled >= AMaxRows)
            return;
        // In a join, one row of the driver can yield many candidates. Progress therefore counts
        // changes of the driver's physical record number, not candidates.
        const int32_t physical = driver->FCursor != nullptr ? driver->FCursor->GetPhysicalRecordNumber() : 0;
        if (physical != AWalk.LastPhysical) {
            AWalk.LastPhysical = physical;
            // Multiplied in 64 bits, since a count above some 21 million times 100 would overflow
            // 32 bits. With a total of 200 and a step of 10, a counter of 20 gives 10 percent and
            // triggers a report; the next one follows at 20 percent. An empty total counts as 100.
            const auto percent =
                static_cast<uint16_t>(AWalk.Total > 0 ? int64_t(AWalk.Counter) * 100 / AWalk.Total : 100);
            if (percent >= AWalk.Step + AWalk.Reported) {
                DoAbortProgress(percent, AWalk.Abort);
                AWalk.Reported = percent;
            }
            ++AWalk.Counter;
        }
        // The progress call just above may have set Abort, in which case this candidate is no
        // longer handled.
        if (!AWalk.Abort && CandidatePasses()) {
            BuildCandidateRow(AWalk.Row.data());
            // Checked after the conditions, so only passing rows count against the limit. Clearing
            // More marks the walk as finished, not merely paused.
            if (RowLimitReached(AWalk.Rows)) {
                AWalk.More = false;
                break;
            }
            AHandleRow(AWalk.Row);
            // Rows counts over the whole walk and feeds the row limit, while handled counts only
            // this call and feeds the batch limit.
            ++AWalk.Rows;
            ++handled;
        }
        if (AWalk.Abort || !driver->NextRecordRead())
            AWalk.More = false;
    }
}

// Closes a walk with a final report of 100 percent unless that was already sent. This report can
// itself set Abort, so the answer is formed only afterwards.
bool TOSPRAXQueryManager::EndCandidates(TCandidateWalk& AWalk)
{
    if (!AWalk.Abort && AWalk.Reported != 100)
        DoAbortProgress(100, AWalk.Abort);
    return !AWalk.Abort;
}

// Called after each streamed batch, both the first one and the later ones.
void TOSPRAXQueryManager::FlushStreamedRows()
{
    // The result table is exclusive: its changes stay in the caches until a forced flush, which here keeps them to
    // the size of one batch.
    FResultCursor->FlushBuffers(true, true, false, false, false);
}

// Streaming needs plain rows that never have to be revisited: no grouping, DISTINCT, HAVING or
// ordering, and no outer or merged query that needs the complete result. It is used only with more
// than one source table. TOP needs no exclusion, because under these conditions RowLimitReached
// already applies it during the walk.
bool TOSPRAXQueryManager::CanStreamResult() const
{
    return FStreamResult && FParentQuery == nullptr && FSubSelectType == stNone && FMergeType == mtNone &&
           FMergeQueries.empty() && FSourceTables.size() > 1 && !FGroupedResult && !FDistinctResult &&
           !FIdentityOnly && !FOrderedResult && !FHavingResult && FResultCursor->AutoPrimaryIndex();
}

// Fills the first batch and keeps the walk for ContinueStreamedRows if candidates remain. A result
// that fits into the batch is finished at once like any other.
bool TOSPRAXQueryManager::StartStreamedRows()
{
    // The result table is read through its primary index on the record IDs, which the appended rows get in
    // ascending order: rows added later always come after the ones read.
    auto walk = std::make_unique<TCandidateWalk>();
    BeginCandidates(*walk);
    TOSPRAXCursor* result = FResultCursor;
    WalkCandidates(*walk, StreamBatchRows, [result](std::vector<uint8_t>& ARow) {
        result->AppendRecord(ARow.data(), true, true, true, true, false);
    });
    FlushStreamedRows();
    // A stored walk hasn't been closed, so its final progress report is still to come. More only
    // says that unexamined candidates are left; they may all fail the conditions, and then a later
    // call adds no row.
    if (walk->More && !walk->Abort) {
        FStreamWalk = std::move(walk);
        return true;
    }
    return EndCandidates(*walk);
}

// Adds the next batch to a streamed result and leaves the cursor where the reader can go on. The
// answer is true only if rows were added, and false also when no stream is open.
bool TOSPRAXQueryManager::ContinueStreamedRows()
{
    if (!FStreamWalk || FResultCursor == nullptr)
        return false;
    TOSPRAXCursor* result = FResultCursor;
    // The reader stands at the end of the rows so far: it goes on after the last of them.
    std::vector<uint8_t> row(size_t(result->PhysicalRecordSize()), 0);
    // The bookmark keeps the last old row across the appends and the refresh, both of which may
    // move the cursor.
    std::vector<uint8_t> last(size_t(TOSPRAXCursor::BookmarkBufferSize), 0);
    result->SetToEnd();
    const bool hadRows = result->GetPriorRecord(row.data()) == 0;
    if (hadRows)
        result->GetBookmark(last.data());
    // Taken before the batch so that the comparison at the end shows whether the batch brought any
    // rows.
    const int32_t before = result->GetRecordCount();
    // Taken out first: a failure ends the stream.
    std::unique_ptr<TCandidateWalk> walk = std::move(FStreamWalk);
    WalkCandidates(*walk, StreamBatchRows, [result](std::vector<uint8_t>& ARow) {
        result->AppendRecord(ARow.data(), true, true, true, true, false);
    });
    FlushStreamedRows();
    // An unfinished walk goes back for the next call. Otherwise it is closed here; the answer of
    // EndCandidates isn't used, since this method reports only whether rows were added.
    if (walk->More && !walk->Abort)
        FStreamWalk = std::move(walk);
    else
        EndCandidates(*walk);
    result->ForceRefresh();
    // Standing on the last old row makes the next read return the first new one. If there were no
    // rows before, reading starts at the beginning.
    if (hadRows)
        result->SetToBookmark(last.data(), false, true);
    else
        result->SetToBegin();
    FRowsAffected = result->GetRecordCount();
    return FRowsAffected > before;
}

// ---- Building a row ---------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::PutPreparedValue(TOSPRAXResultField& AField, uint8_t* ARow, uint8_t ASourceType,
                                           uint8_t* AValue)
{
    // Writes one value as if its row were a group of its own: the sum is the value and the count
    // is 1. The first row of a group can thus be stored unchanged, and MergeIntoGroup adds the
    // later ones to it.
    TOSPRAXCursor* result = FResultCursor;
    const auto putInt32 = [&](uint16_t ANumber, int32_t AInteger) {
        uint8_t buffer[4];
        std::memcpy(buffer, &AInteger, 4);
        result->PutField(ANumber, ARow, buffer);
    };
    switch (AField.FCalculationType) {
    case rcSum:
    case rcRunSum:
    case rcAvg:
        // Sums and averages are kept in the next wider integer, 16 bits in 32 and 32 bits in 64.
        // The value is widened in place, so AValue must have room for 8 bytes whatever its source
        // type; both callers pass a TFieldValue.
        if (ASourceType == fdtSmallInt || ASourceType == fdtWord) {
            const auto value = static_cast<int32_t>(ReadInteger(ASourceType, AValue));
            std::memcpy(AValue, &value, 4);
        } else if (ASourceType == fdtInteger) {
            const int64_t value = ReadInteger(ASourceType, AValue);
            std::memcpy(AValue, &value, 8);
        }
        result->PutField(AField.FResultNum, ARow, AValue);
        // The average is kept as sum and count until FinishAggregates divides them. A blank value
        // doesn't get this far, so its count stays blank as well.
        if (AField.FCalculationType == rcAvg)
            putInt32(AField.FCountNum, 1);
        return;
    // A standard deviation needs three running figures: the sum in FSumNum, the sum of squares in
    // FResultNum and the count in FCountNum. A value of 3 is stored as 3, 9 and 1.
    case rcStdDev: {
        TBcd bcd{};
        if (ASourceType == fdtBCD)
            std::memcpy(&bcd, AValue, sizeof(bcd));
        // BCDValueToCurr yields the value times 10,000, so 2.5 arrives as 25000 and is divided
        // back to 2.5.
        const double value = ASourceType == fdtBCD ? double(BCDValueToCurr(bcd)) / 10000.0
                             : IsWholeNumberType(ASourceType) ? static_cast<double>(ReadInteger(ASourceType, AValue))
                                                              : ReadFloat(AValue);
        uint8_t buffer[8];
        WriteFloat(buffer, value);
        result->PutField(AField.FSumNum, ARow, buffer);
        WriteFloat(buffer, value * value);
        result->PutField(AField.FResultNum, ARow, buffer);
        putInt32(AField.FCountNum, 1);
        return;
    }
    // Blank values are dealt with by BuildCandidateRow, so whatever arrives here counts as one
    // row. The value itself is ignored.
    case rcCount:
        putInt32(AField.FResultNum, 1);
        return;
    default:
        result->PutField(AField.FResultNum, ARow, AValue);
        return;
    }
}

// Stores an expression value as a BLOB column of the row. A null, an empty string and a memo
// holding nothing but its terminating zero all become a blank column.
void TOSPRAXQueryManager::PutBlobValue(uint16_t AResultNum, uint8_t* ARow, const TOSPRAXExprToken& AValue)
{
    TOSPRAXCursor* result = FResultCursor;
    // A string is stored up to its terminating zero, a memo without the zero it carries; other values whole.
    int32_t size = AValue.IsNull || AValue.Value() == nullptr ? 0 : AValue.DataSize();
    // The search for the terminator is bounded by the data size, so a string that fills its buffer
    // without a zero isn't read beyond it. A memo "abc" with its zero has size 4 and is stored
    // with 3 bytes.
    if (size > 0 && AValue.DataType == fdtString)
        size = int32_t(strnlen(reinterpret_cast<const char*>(AValue.Value()), size_t(size)));
    else if (size > 0 && AValue.SubType == fstMemo && AValue.Value()[size - 1] == 0)
        --size;
    if (size <= 0) {
        result->PutField(AResultNum, ARow, nullptr);
        return;
    }
    // An engine-owned value of the row, written into the result table with the row and freed after it.
    int32_t ignored = 0;
    result->OpenBlob(AResultNum, ARow, TOSPRAXBlobBuffer::omReadWrite, false, true, ignored);
    result->PutBlob(AResultNum, ARow, 0, AValue.Value(), size, false);
}

// Fills the result row from the source tables' current records in two passes, first the plain
// columns and then the expressions. Aggregates get their one-row starting values through
// PutPreparedValue. Expressions over aggregates are left out, as they need the finished groups.
void TOSPRAXQueryManager::BuildCandidateRow(uint8_t* ARow)
{
    TOSPRAXCursor* result = FResultCursor;
    // The buffer still holds the previous candidate, so it is initialised before any column is
    // written.
    result->InitRecord(ARow);
    TFieldValue value{};
    for (auto& entry : FResultFields) {
        TOSPRAXResultField& field = *entry;
        if (field.FIsExpression || field.FIsAggregateExpression || field.FSourceTable == nullptr)
            continue;
        TOSPRAXSourceTable* source = field.FSourceTable;
        if (field.FDataType == fdtBlob || field.FResultDataType == fdtBlob) {
            // A BLOB column, or a string listed into one (the verifier lets no other aggregate take a BLOB).
            TOSPRAXExprToken column;
            column.FieldNumber = field.FFieldNum;
            column.FieldName = field.FFieldName;
            source->Records()->GetColumnValue(source->FCurRecordBuffer.data(), &column);
            if (field.FCalculationType == rcCount) {
                // Counted like any other column: a blank value is no row to count.
                uint8_t one[4] = {1, 0, 0, 0};
                result->PutField(field.FResultNum, ARow, !column.IsNull || field.FCountAll ? one : nullptr);
            } else if (field.FResultDataType == fdtBlob)
                PutBlobValue(field.FResultNum, ARow, column);
            continue;
        }
        bool blank = true;
        value.fill(0);
        source->FCursor->GetPhysicalField(field.FFieldNum, source->FCurRecordBuffer.data(), blank, value.data());
        // COUNT over all rows counts the row even if the column it is tied to is blank; other
        // aggregates skip a blank.
        if (field.FCalculationType == rcCount && field.FCountAll)
            blank = false;
        if (blank) {
            result->PutField(field.FResultNum, ARow, nullptr);
            continue;
        }
        PutPreparedValue(field, ARow, field.FDataType, value.data());
    }
    if (!FHasExpressions)
        return;
    for (auto& entry : FResultFields) {
        // The tree of an aggregate is not evaluated as such here. For a sum over a * b only the
        // argument a * b is computed for the candidate, and the summing happens in MergeIntoGroup.
        TOSPRAXResultField& field = *entry;
        TOSPRAXExprToken* tree = field.FExpressionTokens.get();
        if (!field.FIsExpression || field.FIsAggregateExpression || tree == nullptr)
            continue;
        // An aggregate over an expression evaluates its argument; any other expression the whole tree.
        TOSPRAXExprToken* evaluated = tree;
        if (field.FCalculationType != rcNone && IsAggregateToken(tree) && tree->GetArgumentExpToken(0) != nullptr)
            evaluated = tree->GetArgumentExpToken(0);
        EvaluateExpression(evaluated, nullptr, LocaleID(), ColumnHandler());
        if (field.FResultDataType == fdtBlob) {
            PutBlobValue(field.FResultNum, ARow, *evaluated);
            continue;
        }
        // A null argument leaves the column blank, and MergeIntoGroup then ignores this candidate
        // for the field.
        if (evaluated->IsNull || evaluated->Value() == nullptr) {
            result->PutField(field.FResultNum, ARow, nullptr);
            continue;
        }
        // At most 512 bytes go into a cleared buffer of 1024, so a string of full length still
        // ends with a zero.
        value.fill(0);
        std::memcpy(value.data(), evaluated->Value(), size_t(std::min<int32_t>(evaluated->DataSize(), 512)));
        // The type passed on is that of the evaluated value, since the widening depends on how the
        // bytes are laid out now.
        PutPreparedValue(field, ARow, evaluated->DataType, value.data());
    }
}

// ---- Aggregation --------------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::MergeIntoGroup(const uint8_t* ACandidate, uint8_t* AGroup)
{
    // Adds one candidate row to a stored group row, field by field, changing only AGroup's
    // columns. ACandidate must come from BuildCandidateRow: it stands for exactly one source row,
    // which is why counts rise by 1 here.
    TOSPRAXCursor* result = FResultCursor;
    TFieldValue candidate{};
    TFieldValue group{};
    for (auto& entry : FResultFields) {
        TOSPRAXResultField& field = *entry;
        // Fields without an aggregate keep the values of the row that opened the group.
        if (field.FCalculationType == rcNone)
            continue;
        if (field.FCalculationType == rcList) {
            MergeListValue(result, field, const_cast<uint8_t*>(ACandidate), AGroup);
            continue;
        }
        bool candidateBlank = true;
        bool groupBlank = true;
        candidate.fill(0);
        group.fill(0);
        result->GetField(field.FResultNum, ACandidate, candidateBlank, candidate.data());
        result->GetField(field.FResultNum, AGroup, groupBlank, group.data());
        // Blank values don't take part in an aggregate. For the values 4, blank and 8 the sum is
        // 12 and the count 2, so the average becomes 6, not 4.
        if (!candidateBlank) {
            CombineValues(field, groupBlank, group.data(), candidate.data());
            result->PutField(field.FResultNum, AGroup, group.data());
        }
        // CombineValues has just added the squares held in FResultNum; the plain sum lives in a
        // second column and is added here. Both are needed by FinishAggregates.
        if (field.FCalculationType == rcStdDev) {
            bool blank = true;
            candidate.fill(0);
            group.fill(0);
            result->GetField(field.FSumNum, ACandidate, blank, candidate.data());
            if (!blank) {
                result->GetField(field.FSumNum, AGroup, groupBlank, group.data());
                WriteFloat(group.data(), (groupBlank ? 0 : ReadFloat(group.data())) + ReadFloat(candidate.data()));
                result->PutField(field.FSumNum, AGroup, group.data());
            }
        }
        // The count rises only with a value that took part, so that it matches the sum. If the
        // group began with a blank value its count is blank too and starts from 0.
        if ((field.FCalculationType == rcAvg || field.FCalculationType == rcStdDev) && !candidateBlank) {
            bool blank = true;
            group.fill(0);
            result->GetField(field.FCountNum, AGroup, blank, group.data());
            const int32_t count = (blank ? 0 : static_cast<int32_t>(ReadInteger(fdtInteger, group.data()))) + 1;
            std::memcpy(group.data(), &count, 4);
            result->PutField(field.FCountNum, AGroup, group.data());
        }
    }
}

// Folds AValue into AGroup in place, both in the result column's type. Besides MergeIntoGroup,
// ApplyRunningSums uses it to build its totals. Callers must not pass a blank AValue; a blank
// group is announced by AGroupBlank.
void TOSPRAXQueryManager::CombineValues(const TOSPRAXResultField& AField, bool AGroupBlank, uint8_t* AGroup,
                                        const uint8_t* AValue)
{
    const uint8_t type = AField.FResultDataType;
    // The number of bytes to copy when the value replaces the group's. A string takes its
    // terminator along, and BCD never gets here unless it is counted, as it has a branch of its
    // own.
    const auto size = [&]() -> size_t {
        switch (type) {
        case fdtSmallInt:
        case fdtWord:
        case fdtBoolean:
            return 2;
        case fdtFloat:
        case fdtTimestamp:
        case fdtLargeInt:
            return 8;
        case fdtString:
            return std::strlen(reinterpret_cast<const char*>(AValue)) + 1;
        default:
            return 4;
        }
    };
    const TOSPRAXResultCalculation calculation = AField.FCalculationType;
    if (type == fdtBCD && calculation != rcCount) {
        // Currency arithmetic (value x 10,000), stored back with the column's decimals.
        if (AGroupBlank) {
            std::memcpy(AGroup, AValue, sizeof(TBcd));
            return;
        }
        TBcd group{};
        TBcd value{};
        std::memcpy(&group, AGroup, sizeof(group));
        std::memcpy(&value, AValue, sizeof(value));
        const int64_t left = BCDValueToCurr(group);
        const int64_t right = BCDValueToCurr(value);
        if (calculation == rcMin || calculation == rcMax) {
            // The original BCD bytes are copied instead of a converted value, so a minimum or
            // maximum is stored exactly as it was read.
            if ((calculation == rcMin && right < left) || (calculation == rcMax && right > left))
                std::memcpy(AGroup, AValue, sizeof(TBcd));
            return;
        }
        if (calculation == rcSum || calculation == rcRunSum || calculation == rcAvg) {
            int64_t sum = 0;
            // A signed overflow would be undefined behaviour in C++, so the builtin detects it and
            // the statement ends with an error rather than a wrapped sum.
            if (__builtin_add_overflow(left, right, &sum))
                ExecuteError("The sum of the column " + AField.FResultName + " is out of range");
            CurrToBCDValue(AField.FResultDataDecimals, group, sum);
            std::memcpy(AGroup, &group, sizeof(group));
        }
        return;
    }
    // The first value of a group is taken over as it is. A count is excluded, because it must
    // become the number 1 and not a copy of the value.
    if (AGroupBlank && calculation != rcCount) {
        std::memcpy(AGroup, AValue, size());
        return;
    }
    switch (calculation) {
    case rcSum:
    case rcRunSum:
    case rcAvg: {
        if (type == fdtFloat || type == fdtTimestamp) {
            WriteFloat(AGroup, ReadFloat(AGroup) + ReadFloat(AValue));
            return;
        }
        // Sums add in 64 bits and must fit their column.
        const int64_t left = ReadInteger(type, AGroup);
        const int64_t right = ReadInteger(type, AValue);
        int64_t sum = 0;
        if (__builtin_add_overflow(left, right, &sum))
            ExecuteError("The sum of the column " + AField.FResultName + " is out of range");
        if (type == fdtLargeInt) {
            std::memcpy(AGroup, &sum, 8);
            return;
        }
        // Types other than the 64-bit one are written back as 32 bits. Adding 2,000,000,000 twice
        // gives 4,000,000,000, which fits the 64-bit sum but not the column, and is refused here.
        if (sum < INT32_MIN || sum > INT32_MAX)
            ExecuteError("The sum of the column " + AField.FResultName + " is out of range");
        const auto sum32 = static_cast<int32_t>(sum);
        std::memcpy(AGroup, &sum32, 4);
        return;
    }
    // The comparison is negative when the new value is the smaller one. Equal values leave the
    // group as it is.
    case rcMin:
    case rcMax: {
        int comparison;
        // Strings are compared under the query's locale, so a minimum or maximum follows language
        // rules and not byte values.
        if (type == fdtString)
            comparison = CompareLocaleStrings(LocaleID(), reinterpret_cast<const char*>(AValue),
                                              reinterpret_cast<const char*>(AGroup), false, 0);
        else if (type == fdtFloat || type == fdtTimestamp) {
            const double a = ReadFloat(AValue);
            const double b = ReadFloat(AGroup);
            comparison = a < b ? -1 : a > b ? 1 : 0;
        } else {
            const int64_t a = ReadInteger(type, AValue);
            const int64_t b = ReadInteger(type, AGroup);
            comparison = a < b ? -1 : a > b ? 1 : 0;
        }
        if ((calculation == rcMin && comparison < 0) || (calculation == rcMax && comparison > 0))
            std::memcpy(AGroup, AValue, size());
        return;
    }
    // Both sides already hold squares, prepared by PutPreparedValue, so they are simply added.
    case rcStdDev:
        WriteFloat(AGroup, ReadFloat(AGroup) + ReadFloat(AValue));
        return;
    case rcCount: {
        const int32_t count = (AGroupBlank ? 0 : static_cast<int32_t>(ReadInteger(fdtInteger, AGroup))) + 1;
        std::memcpy(AGroup, &count, 4);
        return;
    }
    default:
        return;
    }
}

// Turns the gathered figures of averages and standard deviations into their final values; other
// fields are left alone. It must run once per row only, and after the last merge, since the result
// replaces the sum in the same column.
void TOSPRAXQueryManager::FinishAggregates(uint8_t* ARow)
{
    TOSPRAXCursor* result = FResultCursor;
    TFieldValue value{};
    TFieldValue other{};
    for (auto& entry : FResultFields) {
        TOSPRAXResultField& field = *entry;
        bool blank = true;
        bool countBlank = true;
        if (field.FCalculationType == rcAvg) {
            result->GetField(field.FResultNum, ARow, blank, value.data());
            // A group without a single non-blank value has no average and stays blank.
            if (blank)
                continue;
            result->GetField(field.FCountNum, ARow, countBlank, other.data());
            const int64_t count = countBlank ? 0 : ReadInteger(fdtInteger, other.data());
            const uint8_t type = field.FResultDataType;
            if (type == fdtFloat || type == fdtTimestamp)
                WriteFloat(value.data(), count == 0 ? 0 : ReadFloat(value.data()) / double(count));
            else if (type == fdtLargeInt) {
                // Integer averages drop the fraction: a sum of 7 over 2 rows gives 3. The BCD
                // branch below rounds instead.
                const int64_t average = count == 0 ? 0 : ReadInteger(type, value.data()) / count;
                std::memcpy(value.data(), &average, 8);
            } else if (type == fdtInteger || type == fdtDate || type == fdtTime) {
                const auto average = static_cast<int32_t>(count == 0 ? 0 : ReadInteger(type, value.data()) / count);
                std::memcpy(value.data(), &average, 4);
            } else if (type == fdtBCD) {
                TBcd bcd{};
                std::memcpy(&bcd, value.data(), sizeof(bcd));
                // The division happens on the value times 10,000: a sum of 1.0001 over 2 rows is
                // 10001 / 2, rounded to 5001, which is 0.5001. CurrToBCDValue then applies the
                // column's decimals.
                const int64_t sum = BCDValueToCurr(bcd);
                CurrToBCDValue(field.FResultDataDecimals, bcd, count == 0 ? 0 : RoundedQuotient(sum, count));
                std::memcpy(value.data(), &bcd, sizeof(bcd));
            } else
                continue;
            result->PutField(field.FResultNum, ARow, value.data());
        } else if (field.FCalculationType == rcStdDev) {
            result->GetField(field.FSumNum, ARow, blank, other.data());
            if (blank)
                continue;
            // Computes the sample standard deviation from sum, squares and count. The values 2, 4
            // and 6 give sum 12 and squares 56; 12 * 12 / 3 is 48, the difference is 8, divided by
            // 2 it is 4, and the root is 2.
            const double sum = ReadFloat(other.data());
            result->GetField(field.FCountNum, ARow, countBlank, other.data());
            const int64_t count = countBlank ? 0 : ReadInteger(fdtInteger, other.data());
            result->GetField(field.FResultNum, ARow, blank, value.data());
            const double squares = blank ? 0 : ReadFloat(value.data());
            const double mean = count == 0 ? 0 : sum * sum / double(count);
            // A tiny negative variance from rounding is no variance at all.
            const double variance = std::max(squares - mean, 0.0);
            // With one value the divisor count - 1 would be 0, so the deviation is set to 0
            // directly.
            WriteFloat(value.data(), count == 1 ? 0 : std::sqrt(variance / double(count - 1)));
            result->PutField(field.FResultNum, ARow, value.data());
        }
    }
}

// Supplies column values from a result row, where ColumnHandler serves the candidate stage.
// Aggregate expressions and HAVING use it, so a token's FieldNumber must be a column number of the
// result table here. The cursor pointer is captured by value and has to outlive the handler.
TOSPRAXColumnHandler TOSPRAXQueryManager::ResultColumnHandler()
{
    TOSPRAXCursor* result = FResultCursor;
    return [result](const uint8_t* ARecord, TOSPRAXExprToken* AToken) {
        TFieldValue value{};
        bool blank = true;
        result->GetField(AToken->FieldNumber, ARecord, blank, value.data());
        const TOSPRAXFieldDefinition* definition = result->GetFieldDefinition(AToken->FieldNumber);
        AToken->DataType = definition->DataType;
        AToken->SubType = definition->SubType;
        AToken->DataDecimals = definition->DataDecimals;
        AToken->IsNull = blank;
        if (definition->DataType == fdtBlob) {
            // The content (a LIST of the row, stored or still open), a memo's with its terminating zero. It is read
            // from a copy: the row keeps its own reference to the value.
            std::vector<uint8_t> row(ARecord, ARecord + result->RecordBufferSize());
            const std::string text = RowBlobText(result, AToken->FieldNumber, row.data());
            const bool memo = definition->SubType == fstMemo;
            // The size is checked in 64 bits, including the extra zero of a memo, before the
            // token's buffer is sized. A LIST can grow well beyond what an expression may hold.
            if (int64_t(text.size()) + (memo ? 1 : 0) > MaxExprValueSize())
                RaiseEngineError(OSPRAX_INVALIDBLOBLEN, {.Message = "The value of " + definition->FieldName +
                                                                    " is too large for an expression"});
            // The data size is set before writing, because the copy below goes straight into the
            // token's value.
            AToken->SetDataSize(int32_t(text.size()) + (memo ? 1 : 0));
            if (!text.empty())
                std::memcpy(AToken->Value(), text.data(), text.size());
            if (memo)
                AToken->Value()[text.size()] = 0;
        } else if (definition->DataType == fdtString)
            AToken->SetStringValue(reinterpret_cast<const char*>(value.data()));
        else {
            AToken->SetDataSize(definition->DataSize);
            std::memcpy(AToken->Value(), value.data(), definition->DataSize);
        }
    };
}

// Computes expressions built on aggregates, such as SUM(a) / COUNT(*), from the finished columns
// of the row. FinishAggregates has to run first; otherwise an average would still hold its sum.
void TOSPRAXQueryManager::EvaluateAggregateExpressions(uint8_t* ARow)
{
    TOSPRAXCursor* result = FResultCursor;
    for (auto& entry : FResultFields) {
        TOSPRAXResultField& field = *entry;
        if (!field.FIsAggregateExpression || !field.FExpressionTokens)
            continue;
        TOSPRAXExprToken* tree = field.FExpressionTokens.get();
        EvaluateExpression(tree, ARow, LocaleID(), ResultColumnHandler());
        if (field.FResultDataType == fdtBlob)
            PutBlobValue(field.FResultNum, ARow, *tree);
        else if (tree->IsNull || tree->Value() == nullptr)
            result->PutField(field.FResultNum, ARow, nullptr);
        else
            result->PutField(field.FResultNum, ARow, tree->Value());
    }
}

// ---- Generators ---------------------------------------------------------------------------------------------------------

bool TOSPRAXQueryManager::GenerateIdentity()
{
    // Answers a query for the session's last identity value with a single row, without walking any
    // source table. The value goes into column 1.
    std::vector<uint8_t> row(size_t(FResultCursor->PhysicalRecordSize()), 0);
    FResultCursor->InitRecord(row.data());
    const int32_t identity = DatabaseManager()->SessionManager()->SessionLastAutoInc();
    FResultCursor->PutField(1, row.data(), reinterpret_cast<const uint8_t*>(&identity));
    FResultCursor->AppendRecord(row.data(), false, true, true, true, false);
    return true;
}

// Handles aggregates without groups: all candidates are merged in memory and one row is appended
// at the end. That row also appears when no candidate passed, but not when the walk was aborted.
bool TOSPRAXQueryManager::GenerateSingleRow()
{
    TOSPRAXCursor* result = FResultCursor;
    std::vector<uint8_t> accumulator(size_t(result->PhysicalRecordSize()), 0);
    result->InitRecord(accumulator.data());
    bool first = true;
    // The first row becomes the accumulator as a whole, which also brings in the values of fields
    // without an aggregate. Later rows are merged into it.
    const bool answer = CandidateLoop([&](std::vector<uint8_t>& ARow) {
        if (first)
            accumulator = ARow;
        else
            MergeIntoGroup(ARow.data(), accumulator.data());
        first = false;
    });
    // Over no rows a count is 0 while the other aggregates stay blank, as SQL requires.
    if (first)
        for (auto& field : FResultFields)
            if (field->FCalculationType == rcCount) {
                const int32_t zero = 0;
                result->PutField(field->FResultNum, accumulator.data(), reinterpret_cast<const uint8_t*>(&zero));
            }
    if (answer) {
        FinishAggregates(accumulator.data());
        if (FHasAggregateCalcs)
            EvaluateAggregateExpressions(accumulator.data());
        result->AppendRecord(accumulator.data(), true, true, true, true, false);
    }
    return answer;
}

// Fills the result table for plain, distinct and grouped queries. Candidates are appended or
// merged while the walk runs; afterwards groups are finished, HAVING removes groups and TOP cuts
// the end, in that order.
bool TOSPRAXQueryManager::GenerateRows(bool AGrouped, bool ADistinct)
{
    TOSPRAXCursor* result = FResultCursor;
    TOSPRAXSourceTable* driver = MasterSourceTable();
    // One table into a result keyed on the record ID alone: the rows keep the source's record IDs and so its order.
    const bool keepIDs = !AGrouped && result->AutoPrimaryIndex() && FSourceTables.size() == 1;
    // The driver is read through the index that matches ORDER BY, so the candidates already arrive
    // in the wanted order.
    if (FOrderedResult && FOrderByExistingIndex && driver->FCursor != nullptr)
        driver->FCursor->SetIndexPos(FOrderByIndexPos);
    std::vector<uint8_t> found(size_t(result->PhysicalRecordSize()), 0);
    std::vector<uint8_t> key(size_t(result->KeySize()) + 8, 0);
    // Suppression lets appended rows keep the IDs set in the handler. It is a state of the cursor,
    // so it is switched off again on the normal path and in the catch block.
    result->SetSuppressRecordIDs(keepIDs);
    bool answer = false;
    try {
        answer = CandidateLoop([&](std::vector<uint8_t>& ARow) {
            if (keepIDs)
                TOSPRAXCursor::PutRecordID(TOSPRAXCursor::GetRecordID(driver->FCurRecordBuffer.data()), ARow.data());
            if (ADistinct) {
                // One digest of the field data per row, found through the "Distinct" index.
                const TMD5Digest digest = result->CalcRecordHash(ARow.data());
                // The digest has to be in the row before the search, because FindGroupRow derives
                // the key from the row's own columns.
                TOSPRAXCursor::PutRecordHash(digest, ARow.data());
                // A row with the same digest is already stored, so this one is a duplicate and is
                // dropped.
                if (FindGroupRow(ARow.data(), found.data(), key))
                    return;
                result->AppendRecord(ARow.data(), true, false, true, true, false);
                return;
            }
            if (AGrouped && FindGroupRow(ARow.data(), found.data(), key)) {
                // FindGroupRow has left the cursor on the group's row. It is fetched again with
                // the second argument true before it is changed, as before the other ModifyRecord
                // calls here.
                result->GetCurrentRecord(found.data(), true);
                MergeIntoGroup(ARow.data(), found.data());
                result->ModifyRecord(found.data(), false, false, true);
                return;
            }
            result->AppendRecord(ARow.data(), true, true, true, true, false);
        });
    } catch (...) {
        result->SetSuppressRecordIDs(false);
        if (driver->FCursor != nullptr)
            driver->FCursor->SetIndexPos(PhysicalOrderPos);
        throw;
    }
    result->SetSuppressRecordIDs(false);
    if (driver->FCursor != nullptr && FOrderedResult && FOrderByExistingIndex)
        driver->FCursor->SetIndexPos(PhysicalOrderPos);
    // Groups need a second pass only if something is left to compute or to filter; sums, counts,
    // minimums and maximums are final after merging. An aborted walk skips this pass.
    if (answer && AGrouped && (FHasAggregateCalcs || FHasRunSums || FHasAvgs || FHasStdDevs || FHavingResult)) {
        // Running sums come first, so that expressions and HAVING see the accumulated totals and
        // not the single groups' sums.
        if (FHasRunSums)
            ApplyRunningSums();
        result->SetIndexName("GroupBy");
        result->SetToBegin();
        while (result->GetNextRecord(found.data()) == 0) {
            result->GetCurrentRecord(found.data(), true);
            FinishAggregates(found.data());
            if (FHasAggregateCalcs)
                EvaluateAggregateExpressions(found.data());
            result->ModifyRecord(found.data(), false, false, true);
        }
        if (FHavingResult && FHavingExpressionTokens) {
            // The failing rows are only noted during the walk and deleted afterwards, so that
            // deletions can't shift the position of the walk.
            std::vector<uint32_t> doomed;
            result->SetToBegin();
            while (result->GetNextRecord(found.data()) == 0)
                if (!HavingPasses(found.data()))
                    doomed.push_back(static_cast<uint32_t>(TOSPRAXCursor::GetRecordNo(found.data())));
            result->SetIndexPos(PhysicalOrderPos);
            for (const uint32_t number : doomed) {
                // The table is locked for reading while the cursor is placed on the record, and
                // the lock is given back on failure too.
                result->ReadLockTable();
                try {
                    result->SetToPhysicalRecordNumber(static_cast<int32_t>(number));
                    result->RefreshCurrentRecord(OSPRAXDirectionNone);
                } catch (...) {
                    result->ReadUnlockTable();
                    throw;
                }
                result->ReadUnlockTable();
                // The row is deleted only if the cursor really landed on the noted record number;
                // otherwise a neighbouring row could be removed.
                if (result->GetCurrentRecord(found.data(), false) == 0 &&
                    static_cast<uint32_t>(TOSPRAXCursor::GetRecordNo(found.data())) == number)
                    result->DeleteRecord(found.data(), true);
            }
        }
    }
    // TOP over a reordered result: the rows beyond the limit go from the end of the primary order.
    if (answer && FTopRows != -1 && FMergeQueries.empty()) {
        // With 10 rows and TOP 3, the last 7 rows of index 0 are deleted one by one. If the walk
        // already stopped at the limit, the loop has nothing to do.
        result->SetIndexPos(0);
        while (result->GetRecordCount() > FTopRows) {
            result->SetToEnd();
            if (result->GetPriorRecord(found.data()) != 0)
                break;
            result->DeleteRecord(found.data(), true);
        }
    }
    return answer;
}

// Replaces each group's sum by the total up to and including that group, in the order of index 0.
// Groups with 10, blank and 5 become 10, 10 and 15; blank groups before the first value stay
// blank.
void TOSPRAXQueryManager::ApplyRunningSums()
{
    TOSPRAXCursor* result = FResultCursor;
    const uint8_t previousIndex = result->IndexPos();
    result->SetIndexPos(0);
    std::vector<uint8_t> row(size_t(result->PhysicalRecordSize()), 0);
    std::vector<uint8_t> accumulator(row.size(), 0);
    result->InitRecord(accumulator.data());
    TFieldValue value{};
    TFieldValue total{};
    result->SetToBegin();
    while (result->GetNextRecord(row.data()) == 0) {
        result->GetCurrentRecord(row.data(), true);
        for (auto& entry : FResultFields) {
            TOSPRAXResultField& field = *entry;
            if (field.FCalculationType != rcRunSum)
                continue;
            bool blank = true;
            bool totalBlank = true;
            value.fill(0);
            total.fill(0);
            result->GetField(field.FResultNum, row.data(), blank, value.data());
            // totalBlank describes the total before this row. In the first row with a value the
            // total equals that value, so the row needn't be rewritten.
            result->GetField(field.FResultNum, accumulator.data(), totalBlank, total.data());
            if (!blank) {
                CombineValues(field, totalBlank, total.data(), value.data());
                result->PutField(field.FResultNum, accumulator.data(), total.data());
            }
            // A blank group shows the running total so far.
            if (!totalBlank)
                result->PutField(field.FResultNum, row.data(), total.data());
        }
        result->ModifyRecord(row.data(), false, false, true);
    }
    // The index that was active before is restored, since the method walks the rows under index 0.
    result->SetIndexPos(previousIndex);
}

// Looks up the stored row with the same key as ARow in the active index, which must be "GroupBy"
// or "Distinct". On success AFound holds that row and the cursor stands on it, so the caller can
// modify it directly.
bool TOSPRAXQueryManager::FindGroupRow(const uint8_t* ARow, uint8_t* AFound, std::vector<uint8_t>& AKey)
{
    TOSPRAXCursor* result = FResultCursor;
    // A non-unique key is compared without its record-ID tail: the group columns (or the digest) only.
    std::fill(AKey.begin(), AKey.end(), 0);
    result->GetKeyValues(ARow, AKey.data());
    bool found = false;
    // Search and refresh happen under one read lock, so the table can't change between finding the
    // key and reading its row. The lock is released on the failing path as well.
    result->ReadLockTable();
    try {
        found = result->FindExactKey(AKey.data());
        if (found)
            result->RefreshCurrentRecord(OSPRAXDirectionNone);
    } catch (...) {
        result->ReadUnlockTable();
        throw;
    }
    result->ReadUnlockTable();
    return found && result->GetCurrentRecord(AFound, false) == 0;
}

// Evaluates HAVING on a stored group row, with a null result counting as not passed. The row must
// be finished, as the condition reads averages and aggregate expressions from its columns.
bool TOSPRAXQueryManager::HavingPasses(const uint8_t* ARow)
{
    TOSPRAXExprToken* having = FHavingExpressionTokens.get();
    EvaluateExpression(having, ARow, LocaleID(), ResultColumnHandler());
    return !having->IsNull && having->Value() != nullptr && NumericValueToInteger(fdtWord, having->Value()) != 0;
}

} // namespace osprax
