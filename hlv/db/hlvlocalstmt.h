// Prepared statements of a local database: the statement text compiled against the database's catalog and run by
// the manager its top token calls for. INSERT, UPDATE and DELETE run through their execution managers, which change
// rows through the target table's cursor (constraints, triggers and row locks apply as for any cursor change);
// queries through the query manager; every other statement through the session evaluator's dispatch.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/db/hlvlocaleval.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvrowwrite.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

class THLVBaseTable;
class THLVCursorValue;
class THLVIndexedLocalCursor;
class THLVRowsetRow;
class THLVRowsetRowValues;
class THLVTableManager;
class THLVLocalDatabaseManager;
class THLVLocalFilter;
class THLVView;

// What every execution manager keeps: its evaluator, its own context, the statement's tree (borrowed), the rows it
// changed and the time it took.
class THLVExecutionManager : public THLVBaseObject {
public:
    THLVExecutionManager(THLVLocalExprEvaluator* AEvaluator, THLVLocalDatabaseManager* ADatabase,
                         THLVExprToken* AStatement);
    ~THLVExecutionManager() override;

    int32_t AffectedRowCount() const { return FAffectedRowCount; }
    uint32_t ElapsedTime() const { return FElapsedTime; }
    // The execution plan of the last execution (of a query: the last that built its result): lines separated by
    // CR LF.
    const String& ExecutionPlan() const { return FPlan; }
    // Whether executions write a plan (off at creation).
    void SetWantExecutionPlan(bool AValue) { FWantExecutionPlan = AValue; }
    // Opens the target table's cursor value (and initialises the tree for evaluation).
    virtual void Prepare();
    // True when the statement ran to its end (false: the progress check stopped it).
    virtual bool Execute() = 0;
    // A parameter the manager reads from the caller's value itself (by its position in the statement's parameter
    // list) when that value converts to the parameter token's as a plain copy: the manager keeps the value for this
    // execution and true tells the statement to leave the token as it is. The values are forgotten by
    // ForgetParameters, which the statement calls when the execution ends.
    bool TakeParameter(int32_t AIndex, THLVValue& AValue, THLVValue& ATokenValue)
    {
        const auto index = static_cast<size_t>(AIndex);
        if (index >= FReadsParameter.size() || FReadsParameter[index] == 0 || !CopiesUnchanged(AValue, ATokenValue))
            return false;
        FParameterValues[index] = &AValue;
        return true;
    }
    void ForgetParameters();
    // The statement handed every parameter of the list (ACount of them) to TakeParameter and each was taken: the
    // manager holds a value for every position (forgotten with the values).
    void NoteEveryParameterTaken(size_t ACount) { FEveryParameterTaken = ACount == FParameterValues.size(); }
    // Whether assigning AFrom to ATo (a parameter token's value, which holds text of any length) stores AFrom's
    // value unchanged: the same type attributes, of a type whose data is copied as it is (text of varying length
    // included; fixed-length text and bytes, intervals and BLOBs are left to the assignment).
    static bool CopiesUnchanged(const THLVValue& AFrom, const THLVValue& ATo)
    {
        if (AFrom.DataType() != ATo.DataType() || AFrom.SubType() != ATo.SubType() || AFrom.Scale() != ATo.Scale() ||
            AFrom.Collation() != ATo.Collation() || AFrom.CharacterSet() != ATo.CharacterSet())
            return false;
        switch (AFrom.DataType()) {
        case HLV_TYPE_BOOLEAN:
        case HLV_TYPE_SMALLINT:
        case HLV_TYPE_INTEGER:
        case HLV_TYPE_BIGINT:
        case HLV_TYPE_DATE:
        case HLV_TYPE_TIME:
        case HLV_TYPE_TIMESTAMP:
        case HLV_TYPE_FLOAT:
        case HLV_TYPE_DECIMAL: return true;
        case HLV_TYPE_CHAR: return AFrom.SubType() != HLV_SUBTYPE_FIXED && AFrom.SubType() != HLV_SUBTYPE_GUID;
        default: return false;
        }
    }

protected:
    // The statement's query token (its fixed slots) and its target table token.
    THLVExprToken* Query() const;
    THLVExprToken* TargetToken() const;
    THLVCursorValue& Target() const;
    // The value of the expression token for the current row.
    THLVValue& ValueOf(THLVExprToken* AToken);

    // One line of the plan, reflowed to 80 columns (breaking at spaces and commas) when AWrap; nothing while no
    // plan is written.
    void AddPlanLine(const String& AText, bool AWrap = true);
    // The plan text of a filter's condition: the condition, a blank line and how the filter was answered (an index
    // scan naming the indexes, or a row scan naming the table).
    static String FilterPlanText(THLVExprToken* ACondition, const String& AAccess, const String& ATableName);
    // The plan's opening rule, "SQL <AKind> (Executed by ...)" and note, and its closing rule with the rows
    // counted ("%s row(s) <AVerb> in %s secs").
    void AddPlanHeader(const char16_t* AKind);
    void AddPlanFooter(bool ACompleted, const char16_t* AVerb);
    // The conditions tested on each row as it is generated.
    void AddWherePlan(const std::vector<THLVExprToken*>& AConditions);
    // INSERT, UPDATE and DELETE: the header, the statement's SQL and the "Target Table" section (the target's rows).
    void StartStatementPlan(const char16_t* AKind);

    THLVLocalExprEvaluator* FEvaluator;
    THLVEvaluatorContext FContext;
    String FPlan;
    bool FWantExecutionPlan = false;
    bool FWritePlan = false;
    THLVExprToken* FStatement;
    int32_t FAffectedRowCount = 0;
    uint32_t FElapsedTime = 0;
    // Per parameter of the list: whether the manager reads it itself (set by the manager's Prepare), and the value
    // the statement handed over for this execution (nullptr: the token holds the value).
    std::vector<uint8_t> FReadsParameter;
    std::vector<THLVValue*> FParameterValues;
    bool FEveryParameterTaken = false;
};

class THLVQueryManager;

// The bytes of row images that a plain query result keeps in memory before its rows go to its result table (16 MB
// at start); a small bound lets a test reach that with a few rows.
void SetResultMemorySize(int64_t ABytes);

// INSERT ... VALUES (rows inserted one by one, in order, counted when accepted) and INSERT ... SELECT (the query's
// result built whole first, then inserted in its order).
class THLVInsertManager : public THLVExecutionManager {
public:
    using THLVExecutionManager::THLVExecutionManager;
    ~THLVInsertManager() override;
    void Prepare() override;
    bool Execute() override;

private:
    std::unique_ptr<THLVQueryManager> FSource;
    // The target table's token, found by Prepare (the tree stays while the manager lives).
    THLVExprToken* FTargetToken = nullptr;
    // Per value of the VALUES rows (row by row): the position of the parameter a ? standing alone there reads when
    // no other token of the statement reads it (else -1), and whether the ? reads its parameter token's value as it
    // is (its type attributes alike; -1 until first asked: both values keep their types while the tree lives).
    struct TValueParameter {
        int32_t Position = -1;
        int8_t ReadsTokenValue = -1;
    };
    std::vector<std::vector<TValueParameter>> FValueParameters;
    // Per target column (the same for every row of VALUES): the value an assignment to it writes, found once while
    // the target's active row stays the same object and the statement reads no row of its own (a computed column,
    // which keeps no value, is marked; nullptr: the column's reference is asked at every row). Each target column
    // otherwise costs a token set-up, a reference look-up and a computed-column check per row.
    struct TColumnTarget {
        THLVValue* Value = nullptr;
        bool Computed = false;
    };
    std::vector<TColumnTarget> FColumnTargets;
    THLVRowValues* FColumnTargetsRow = nullptr;
    // The plan of a one-row VALUES list whose every value is a ? taking the caller's value as it is (or stands for
    // a computed column, which takes nothing): per column the parameter's position and the kept target value, in
    // column order. Made from the first execution that went the general way; while the kept targets hold and every
    // parameter is given, a row is these assignments alone. Empty: no plan.
    struct TDirectValue {
        int32_t Position = -1;
        THLVValue* Target = nullptr;
    };
    std::vector<TDirectValue> FDirectValues;
    bool FDirectPlanned = false;
    // The plan's assignments, the caller's values written straight into the row's buffer where they can be.
    THLVRowValueWriter FDirectWriter;
    // Whether the plan can run now (every parameter it reads given by the caller).
    bool DirectValuesGiven() const;
    // The plan of a one-row VALUES list, worked out after that row went the general way.
    void PlanDirectValues(THLVExprToken* AValues, THLVExprToken* AColumns);
};

// UPDATE and DELETE: the WHERE condition becomes a query filter of the target cursor (answered from indexes where it
// can be); the rows it lets through are found first and then changed one by one while the cursor is static, so that
// a changed key, which moves its row along the walk, neither skips rows nor visits one again.
class THLVUpdateManager : public THLVExecutionManager {
public:
    using THLVExecutionManager::THLVExecutionManager;
    bool Execute() override;

protected:
    // The change of one matching row (the active row of the target); true when it was made.
    virtual bool ChangeRow();

private:
    // The target cursor's filters made by the last execution.
    std::vector<int32_t> FFilterHandles;
    // The target cursor's order that a narrow range's index replaced (-1: none; UseNarrowRangeOrder).
    int32_t FOrderBeforeRange = -1;
};

class THLVDeleteManager : public THLVUpdateManager {
public:
    using THLVUpdateManager::THLVUpdateManager;

protected:
    bool ChangeRow() override;
};

// A query. One whose rows can be read and changed in place (one base table read through one index, the one that
// gives its ORDER BY, else the primary key; plain columns of the table in the select list) answers a cursor on the
// table itself with its WHERE conditions as filters beneath the caller's own; the cursor owns copies of the
// conditions, so it outlives the statement. Every other query is built into a result table of its own (joins,
// grouping with HAVING, DISTINCT, aggregates, computed columns, ORDER BY without an index): an engine work table of
// the database, read through an insensitive cursor in the order of its ORDER BY (else of its group or the first
// table's key). The table goes when both the statement has let it go (it executes again or is freed) and the cursor
// on it is gone, at the latest with the database's other work tables when it closes. UNION, EXCEPT and INTERSECT
// chains are merged left to right, each operand's result table into this one's (a parenthesized operand first
// merges its own chain). A subquery's manager builds its result table without a cursor; the subquery's value reads
// its rows.
class THLVQueryManager : public THLVExecutionManager {
public:
    using THLVExecutionManager::THLVExecutionManager;
    ~THLVQueryManager() override;
    void Prepare() override;
    bool Execute() override;
    // The result of the last execution (the caller owns it).
    std::unique_ptr<THLVCursor> TakeResult() { return std::move(FResult); }
    // The query's rows as the source of another query (a derived table, a view whose rows are built): executed
    // into a result table (never live; the table of the last execution again while the tables it read are
    // unchanged) and answered as a read-only cursor on it, on its first row; nullptr when the progress check
    // stopped the build.
    std::unique_ptr<THLVIndexedLocalCursor> OpenSourceCursor();
    // A table's name for the plan: "Name (Correlation)" or "Name".
    static String DisplayName(THLVExprToken* ATable);
    // Whether the last execution answered the result table of the one before (its tables had not changed).
    bool ResultReused() const { return FResultReused; }

    // Whether a query that can be answered by a cursor on its table is (on at creation; off: always a result table).
    void SetWantLiveResult(bool AValue) { FWantLiveResult = AValue; }
    // A subquery: always a result table, and no cursor on it.
    void SetSubquery()
    {
        FWantLiveResult = false;
        FGenerateCursor = false;
    }
    // The source query of INSERT ... SELECT writes its plan (when one is wanted) though it makes no cursor.
    void SetPlanAsSource() { FPlanAsSource = true; }
    // The rows of the last result by number (1 to ResultLastNumber; false for a row not in the result) and the
    // value of the loaded row's visible column AColumn (0 the first).
    int32_t ResultLastNumber();
    bool ReadResultRow(int32_t ANumber) { return LoadResultRow(ANumber); }
    int32_t ResultColumnCount() const;
    THLVValue& ResultValue(int32_t AColumn);

private:
    // The live path's table and index; false when the query needs a result table.
    bool PrepareLive();
    void ExecuteLive();
    // ---- Result building
    // A new result table laid out for the query, its manager and row buffers.
    void CreateResultTable();
    // Whether the result table goes without the default "__OrderBy" index (a plain result: no ORDER BY, DISTINCT,
    // grouping or distinct set operator gives its rows an order or needs to find them by key).
    bool ResultInRowsetOrder(THLVBaseTable& ATable) const;
    // Opens every FROM table with its own conditions as its filters (those of a table that an outer join may leave
    // without a row, those reading other tables or holding a subquery, and those an index would answer for too
    // large a part of an inner-joined table are tested per row combination), lets the join optimiser choose the
    // driver and makes each join's condition the joined cursor's query filter; false when the progress check
    // stopped it.
    bool PrepareSources(bool AWantProgress);
    // The filters of the last execution dropped from the cursors they were made on, before the tables are opened
    // again (a derived table or a view built into a result opens a new cursor at each execution).
    void DropSourceFilters();
    void CreateJoinFilters();
    // The join optimiser: an INNER-joined table (no outer join leading to the table that joins it) with fewer rows
    // through its filters than the driver becomes the driver when the estimate of its joins is no worse; repeated
    // until nothing changes. True when the FROM order changed (it stays for later executions).
    bool OptimizeJoinOrder();
    // The estimate of a table as the driver: OptimizeType 2 combined with those of its joins (an index answers the
    // join condition: 2, else 0), and with ACosts OptimizeCount its rows times the rows its joins visit.
    void EstimateDriverCost(THLVExprToken* ATable, bool ACosts);
    void EstimateJoinCosts(THLVExprToken* ATable, bool ACosts);
    // The plan lines of the driver and of the joins in the current order.
    std::vector<String> JoinsPlanLines() const;
    // Fills the result table (AContinue: goes on with the sources where the last build stopped at its RANGE end).
    bool BuildResult(bool AWantProgress, bool AContinue);
    // The execution that extends a plain result stopped at a smaller RANGE end.
    bool ContinueResult(std::chrono::steady_clock::time_point AStarted);
    // Whether a ? outside the RANGE option is read (a result that reads one is built anew at each execution).
    bool HoldsParameterOutsideRange() const;
    // The conditions that are not filters of the first table, true for the current row combination.
    bool WhereMatches();
    // An empty result row, not stored yet.
    void ClearResultRow();
    void BuildResultRow();
    // The select columns' values (aggregates accumulate in place) and the GROUP BY items' values into the result
    // row, or into ATarget.
    void EvaluateSelectColumns(bool ANoRows);
    void EvaluateSelectColumns(bool ANoRows, THLVRowValues& ATarget);
    void LoadGroupColumns();
    void LoadGroupColumns(THLVRowValues& ATarget);
    void FinishGroupedResult();
    // Whether a GROUP BY accumulates its groups in memory (no BLOB column, an empty result table).
    bool GroupsInMemory() const;
    // Whether the result row's key is new in the current result index (ALoadFound: the stored row is loaded).
    bool IsNewResultRow(bool ALoadFound);
    // A stored row other than row AExclude (0: none) with the result row's key in the current result index, and
    // for the distinct index equal in every visible column (its key holds the first 128), into FFoundRow.
    bool FindEqualRow(int32_t AExclude);
    void InsertResultRow();
    // Whether the result table takes its rows as images (FAppendsImages) and the append of the result row's image.
    bool AppendsImages() const;
    void AppendResultImage();
    // A plain result's rows kept as images in memory instead (the hold's, see the result cursor): whether this
    // build may, its start, one row kept (stored with the rows so far past the memory bound) and the rows stored
    // in the table at once (for the readers of the table).
    bool KeepsImagesInMemory() const;
    void StartImagesInMemory();
    void KeepResultImage();
    // A row to keep whose select items are all copied as stored bytes (TResultCopy::cwStored) goes straight from
    // its columns' areas into a new image, without the result row; false, keeping nothing, where BuildResultRow and
    // InsertResultRow must take the row.
    bool KeepDirectImage();
    void StoreResultImages();
    // The stored row the result row was loaded from, written back (or deleted).
    void UpdateResultRow();
    void DeleteResultRow();
    // Row N of the result table into the result row; false past the last row or for a deleted row.
    bool LoadResultRow(int32_t ANumber);
    int32_t ResultIndexNumber(const char16_t* AName) const;
    // COUNT(*), or MIN or MAX of an indexed column, of the one table into the result row; false when it cannot.
    bool AnswerFunctionResult(THLVCursorValue& ADriver);
    // The right-hand query's result merged into this one's by the set operator.
    void MergeResult(THLVTokenOperator ASetOperator, THLVQueryManager& AOther);
    std::unique_ptr<THLVCursor> OpenResult();
    // The plan's opening (header, the query's SQL, "Source Tables"), the result set section, the filters of the
    // first table and the row conditions, the joins section and the closing line.
    void StartExecutionPlan();
    void AddResultSetPlan(bool ASingleRow);
    void AddJoinsPlan();
    void FinishExecutionPlan(bool ACompleted);
    // SELECT ... INTO: the first row of the result into the INTO targets; the cursor goes.
    void AssignParamsResult();
    // RANGE: the option token, its bounds for this execution (1-based; end -1: no end) and the result cursor
    // limited to them.
    THLVExprToken* RangeOption() const;
    void UpdateRange();
    void ApplyRange(THLVCursor& ACursor);
    // The tables the result read, brought up to date, and their update counters.
    std::vector<std::pair<THLVTableManager*, int32_t>> SourceCounters();

    // The result so far without duplicate rows (by "__Distinct").
    void RemoveDuplicateRows();
    int32_t DistinctIndexNumber() const;
    // The result table and the rows that read it let go (the table itself goes once no cursor reads it).
    void ReleaseResultTable();

    // The current execution's hold on its result table: declared first, so it goes after everything that reads it.
    std::shared_ptr<void> FResultHold;
    bool FLive = false;
    bool FWantLiveResult = true;
    bool FGenerateCursor = true;
    // The result is read as another query's source (OpenSourceCursor): its cursor keeps an index (joins and ranges
    // of the outer query use it); otherwise a plain result table gets none and is read in rowset order.
    bool FSourceCursor = false;
    // The source cursor's order that a narrow range's index replaced (-1: none; UseNarrowRangeOrder).
    int32_t FOrderBeforeRange = -1;
    bool FResultCreated = false;
    bool FResultReused = false;
    std::vector<std::pair<THLVTableManager*, int32_t>> FSourceCounters;
    int32_t FStartRange = 1;
    int32_t FEndRange = -1;
    // The RANGE end the result was last built to, whether that build stopped there with source rows left, and the
    // rows a plain result holds.
    int32_t FLastMaxRows = -1;
    bool FStoppedAtRange = false;
    int32_t FPlainRows = 0;
    // The plan of the last execution that built its result (copied under the banner of a continued one).
    String FBuiltPlan;
    // The operands after this query in its set operation chain, in text order, and whether this manager is one
    // (always a result table) that merges the rest of its own chain (a parenthesized operand does).
    std::vector<std::unique_ptr<THLVQueryManager>> FMerged;
    bool FMergedInput = false;
    bool FPlanAsSource = false;
    bool FMergesOwnChain = true;
    // Whether the last BuildResult stored distinct rows.
    bool FRowsDistinct = false;
    int32_t FLiveIndex = -1;
    // What a live preparation's table and index were found in: the catalog, its update counter and the number of
    // temporary tables (all unchanged, the next execution keeps them).
    struct TLiveSeen {
        const void* Catalog = nullptr;
        int32_t Counter = -1;
        int32_t Temporary = -1;
        bool operator==(const TLiveSeen&) const = default;
    } FLiveSeen;
    // The catalog as it stands now (no Catalog while an update of it is under way).
    TLiveSeen CatalogSeen() const;
    // The catalog as it stood when the result table was made: while it stands so, a later execution whose
    // caller let the last result go fills the same table again.
    TLiveSeen FResultSeen;
    THLVBaseTable* FTable = nullptr;
    // The updateable view a live result reads (FTable is the table beneath it), or nullptr.
    THLVView* FView = nullptr;
    std::unique_ptr<THLVCursor> FResult;
    // The live result cursor handed out last, while its caller holds it, and one that its caller gave back as the
    // query left it, kept for the next execution: that one builds the filters of the kept cursor anew (their ?
    // constants set to the new values) instead of making a cursor (see ExecuteLive).
    struct TLiveCursors final : THLVCursorKeeper {
        THLVIndexedLocalCursor* Out = nullptr;
        // The query's filters on Out (-1: Out is not to be kept).
        int32_t FilterCount = -1;
        std::unique_ptr<THLVIndexedLocalCursor> Kept;
        TLiveCursors();
        TLiveCursors(const TLiveCursors&) = delete;
        TLiveCursors& operator=(const TLiveCursors&) = delete;
        ~TLiveCursors();
        bool TakeBack(THLVCursor* ACursor) noexcept override;
        // ACursor goes to the caller; with AFilterCount >= 0 it comes back here when the caller deletes it (a cursor
        // handed out before goes its own way then).
        void HandOut(THLVIndexedLocalCursor* ACursor, int32_t AFilterCount);
    } FLiveCursors;
    // The kept cursor when it can serve this execution on AManager (else it goes).
    std::unique_ptr<THLVIndexedLocalCursor> TakeKeptLiveCursor(THLVTableManager* AManager, int32_t AFilterCount);
    // The current execution's result table (a work table of the database) and its rows.
    THLVBaseTable* FResultTable = nullptr;
    THLVTableManager* FResultTableManager = nullptr;
    int32_t FResultIndex = -1;
    // The result table has nothing for an insert to check, compute or lock: its rows are appended as images.
    bool FAppendsImages = false;
    // The current build keeps its rows in memory.
    bool FImagesInMemory = false;
    std::unique_ptr<THLVRowsetRow> FResultRow;
    std::unique_ptr<THLVRowsetRowValues> FResultRowValues;
    // How BuildResultRow copies each select item that is a column reference, found on one row and checked on every
    // row after it: the column is read from its table's active row without the evaluator, and the way of the copy
    // is chosen again whenever the source or target value is another object.
    struct TResultCopy {
        enum TWay { cwReference, cwColumn, cwStored };
        THLVExprToken* Expression = nullptr;
        // The reference's value, its table and column position (Table nullptr: the item is evaluated every row);
        // Own: the reference reads the context's current row instead where there is one.
        THLVValue* Reference = nullptr;
        THLVExprToken* Table = nullptr;
        int32_t Position = -1;
        bool Own = false;
        // The column and result values the way was chosen for: the reference itself (another type), the column's
        // value, or its stored bytes.
        THLVValue* Source = nullptr;
        THLVValue* Target = nullptr;
        TWay Way = cwReference;
        // The source's column when it is a stored row value: another row object of the same column (a joined
        // table's kept rows, shown in turn) is copied the same way.
        THLVColumn* SourceColumn = nullptr;
    };
    std::vector<TResultCopy> FResultCopies;
    // The column that a copy's reference reads, as the reference finds it (its table's active row); nullptr when
    // the table is not open or the context's row (AContextRow: there is one) would be read instead.
    static THLVValue* CopiedColumn(const TResultCopy& ACopy, bool AContextRow);
    // The way to copy AColumn, which AReference reads, into ATarget.
    static TResultCopy::TWay CopyWay(THLVValue& AColumn, THLVValue& ATarget, THLVValue& AReference);
    // While rows are kept as images: where each select item's column lies in an image (offset past the row
    // prefix, size), when the row ID and the items' columns fill the image without a gap up to its padding, which
    // starts at FImagePadding (else empty: no direct images).
    struct TImageArea {
        size_t Offset;
        size_t Size;
    };
    std::vector<TImageArea> FImageAreas;
    size_t FImagePadding = 0;
    // Where KeepDirectImage reads each select item (FImageAreas' order), resolved once per build from the copies
    // BuildResultRow found: per row only the objects on the way to the column are compared with the ones noted
    // (the token's value, the table's value, its shown row, the row's value at the position, its buffer) and the
    // column's bytes copied; another object is checked as a new copy once.
    struct TDirectSource {
        // The copy as the first row found it (its expression, reference, table token, position, Own) and the
        // table token's value.
        TResultCopy Copy;
        THLVCursorValue* Table = nullptr;
        // The column's value noted (a stored row value) and its stored column's area in the row buffer.
        THLVValue* Value = nullptr;
        THLVColumn* Column = nullptr;
        size_t RowOffset = 0;
        size_t RowEnd = 0;
        // A text or bytes of varying length: the most units its count may hold (else -1).
        int32_t MaxUnits = -1;
        // Its area in the image (FImageAreas').
        size_t ImageOffset = 0;
        size_t ImageSize = 0;
    };
    std::vector<TDirectSource> FDirectSources;
    // The images the memory bound holds (the build's direct images stop before it).
    int32_t FDirectRowLimit = 0;
    // The direct sources from the copies (false when an item has none: the row takes the checked way).
    bool StartDirectSources();
    // Notes AValue, read from the table's shown row, as the source's value: false when it is not copied as its
    // stored bytes into the item's result column.
    bool TakeDirectValue(TDirectSource& ASource, size_t AItem, THLVValue* AValue);
    // A plain inner join of two tables on the joined table's unique whole-number key, its rows kept as images in
    // memory, built straight from the tables' row bytes (hlvdirectjoin.cpp): the driving table walked in its active
    // index's order, the joined row found by its key, each image written from the source bytes. True when it built
    // the result (ACompleted cleared when the progress handler stopped it; AKept: it kept a row); false, with no
    // image kept, when the statement or a row it met needs the general build.
    bool BuildDirectJoin(THLVCursorValue& ADriver, bool AWantProgress, bool& ACompleted, bool& AKept);
    // The direct build's room in the images kept in memory: Left images from Next on, the first of them with the
    // row ID RowID; Stride bytes each, at most Limit images in all (the memory bound).
    struct TImageRoom {
        uint8_t* Next = nullptr;
        uint64_t Left = 0;
        int32_t RowID = 0;
        size_t Stride = 0;
        int64_t Limit = 0;
    };
    // AWritten images written at the room handed out before are counted; with AMore the room for the next ones
    // (Next nullptr at the memory bound).
    void DirectImageRoom(int32_t AWritten, bool AMore, TImageRoom& ARoom);
    // The images kept so far go (the general build starts again).
    void DropDirectImages();
    std::unique_ptr<THLVRowsetRow> FFoundRow;
    // The FROM tables' filters made by the last execution; conditions tested per row combination.
    struct TSourceFilter {
        THLVExprToken* Table;
        THLVExprToken* Condition;
        THLVLocalFilter* Filter;
    };
    std::vector<TSourceFilter> FSourceFilters;
    std::vector<THLVExprToken*> FRowConditions;
    // The joins as declared (plan lines) and whether the optimiser changed their order, in the last execution.
    std::vector<String> FJoinsBefore;
    bool FJoinsReordered = false;
};

// The value of a subquery (scalar, IN, EXISTS): its own query manager builds the result. A correlated subquery is
// built again for every evaluation, any other once per execution of the statement. The scalar value is the first
// column of the only row (NULL for no row); two rows or more where one value is wanted raise 1011.
// A value of its own with the type and contents of AValue.
std::unique_ptr<THLVContainedValue> ContainedCopy(THLVValue& AValue);

class THLVQueryValue : public THLVContainedValue, public THLVRowElements {
public:
    THLVQueryValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken, int32_t ACharacterSetToUse);
    ~THLVQueryValue() override;

    // Builds the result when it is due and takes the scalar value (a query of several columns compared as a row:
    // the values of its row, all NULL without one).
    void Execute();
    // Whether the result has a row; whether a row's first column equals AValue (ASawNull: some row's is NULL).
    bool HasRows();
    bool Contains(THLVValue& AValue, int32_t APartialLength, int32_t ACollation, bool& ASawNull);
    // Whether a row of the result equals the row ATested, column by column: 1 true, 0 false, -1 NULL (no row
    // equal and some row compared with a NULL).
    int32_t ContainsRow(THLVRowElements& ATested, int32_t APartialLength);
    int32_t RowElementCount() override { return static_cast<int32_t>(FRow.size()); }
    THLVValue* RowElement(int32_t AIndex) override;
    // The subquery's own value, or nullptr.
    static THLVQueryValue* Of(THLVExprToken* AToken);

private:
    THLVLocalExprEvaluator* FEvaluator;
    THLVExprToken* FToken;
    std::unique_ptr<THLVQueryManager> FManager;
    // The values of the row of a query of several columns where one row is wanted.
    std::vector<std::unique_ptr<THLVContainedValue>> FRow;
    uint64_t FExecution = 0;
    bool FExecuted = false;
};

// The text of a prepared statement: queries, ? parameters and SELECT ... INTO ? (output parameters) allowed.
class THLVPreparedStatementExpr : public THLVCatalogStatement {
public:
    THLVPreparedStatementExpr() { FParseOptions = FParseOptions + poAllowParameters + poAllowInto; }
    ~THLVPreparedStatementExpr() override { Clear(); }
};

// What a statement's last passed check of its tables saw: the configuration's and the catalog's update counters,
// the role grants and the user. While all are the same the statement's tables are still visible to it.
struct THLVStatementCheck {
    bool Passed = false;
    int32_t ConfigCounter = 0;
    int32_t CatalogCounter = 0;
    uint64_t RoleGrants = 0;
    uint64_t Privileges = 0;
    const void* User = nullptr;
};

class THLVLocalStatementManager : public THLVStatementManager {
public:
    // Compiles the text (700 with the compiler's message) and prepares its manager.
    THLVLocalStatementManager(THLVLocalDatabaseManager* ADatabase, const String& AStatementText);
    ~THLVLocalStatementManager() override;

    const String& StatementText() const { return FStatement.Expression(); }
    bool GetLiveResult() override { return false; }
    String GetExecutionPlan() override { return FManager != nullptr ? FManager->ExecutionPlan() : String(); }
    int32_t GetAffectedRowCount() override { return FAffectedRowCount; }
    uint32_t GetElapsedTime() override { return FElapsedTime; }
    bool GetStmtResult() override { return FStmtResult; }
    // Runs the statement with the current parameter values; a query answers its result cursor, other statements
    // none.
    std::unique_ptr<THLVCursor> Execute() override;
    // One parameter per ? of the statement, in text order, named Parameter1, Parameter2 ... and typed as the
    // statement needs it: output for the targets of SELECT ... INTO (set from the first row of the result, or NULL
    // without a row; no cursor is answered), input for the others.
    std::unique_ptr<THLVParamValues> CreateParamValues() override;
    // The session is about to change the catalog or close a table: the execution manager (its cursors hold table
    // managers and catalog objects) is freed now, while what it reads still exists, and the statement is compiled
    // and prepared again at its next Execute. A statement that is running keeps its manager.
    void Invalidate();
    bool Invalidated() const { return FInvalidated; }

private:
    // Compiles the text and builds the execution manager of a query, INSERT, UPDATE or DELETE.
    void Prepare();
    void PrepareAgainWhenInvalidated();
    // The statement's parameter tokens (ttDYNPARAM), in order.
    THLVExprToken* ParameterList() const;

    THLVLocalDatabaseManager* FDatabase;
    THLVPreparedStatementExpr FStatement;
    std::unique_ptr<THLVExecutionManager> FManager;
    bool FInvalidated = false;
    bool FExecuting = false;
    // What the last passed check of the statement's tables saw (a check skips its work while nothing changed).
    THLVStatementCheck FLastCheck;
    // What the checks before an execution (the catalog read, the statement prepared again, the check of its tables)
    // rely on, noted when they last passed: the definition stamp from before they ran (every change of a catalog or
    // configuration definition, privileges, an update or read of either raises it), the configuration's role
    // grants and the user. While all are the same and neither file changed, the checks would find what they found
    // then, and the execution leaves them out.
    struct TCheckedFrame {
        bool Valid = false;
        uint64_t Stamp = 0;
        uint64_t RoleGrants = 0;
        const void* User = nullptr;
    };
    TCheckedFrame FChecked;
    // Whether the manager took every parameter value of the last execution that handed them over in full (all
    // given, none an output one).
    bool FManagerTakesAll = false;
    // Whether the checks before an execution would pass as they last did.
    bool CheckedFrameHolds() const;
    int32_t FAffectedRowCount = 0;
    uint32_t FElapsedTime = 0;
    bool FStmtResult = false;
};

} // namespace hlv
