// The query manager of a local database: a query answered live by a cursor on its table or built into a result
// table of its own; and the value of a subquery, which a query manager of its own builds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/db/statement/hlvlocalstmt.h"

namespace hlv {

// The bytes of row images that a plain query result (or one ordered by one whole-number item) keeps in memory before
// its rows go to its result table (at start a 256th of the machine's memory, the most one table file's cache may
// take, and at least 16 MB); a small bound lets a test reach that with a few rows, a negative one restores the start.
void SetResultMemorySize(int64_t ABytes);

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
class THLVGroupRows;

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
    // Whether the reader of the source cursor only counts its rows (an outer COUNT(*) answered from the cursor, see
    // CountsDerivedRowsOnly): the result's grouping or distinct index then gets no keys, as nothing reads it. A
    // result built so is not answered again to a reader that needs them.
    void SetRowsOnlyCounted(bool AValue)
    {
        if (FRowsOnlyCounted && !AValue)
            FResultCreated = false;
        FRowsOnlyCounted = AValue;
    }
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
    // A subquery whose rows are asked only whether there is one, or one holds a value, or for the single value
    // (EXISTS, IN, a scalar subquery): the order in which they are found does not show.
    void SetOrderFree() { FOrderFree = true; }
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
    // Arms the filter's walk of the one FROM table of an aggregate query with the visitor that accumulates its rows
    // (BuildResult), where that walk is the whole source: the table alone, one condition made its filter, nothing
    // left for the rows, every select item an aggregate over the table's own stored columns. False: not armed.
    bool ArmScanVisitor(THLVExprToken* ATable);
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
    // COUNT(DISTINCT column) of the driver's table answered by walking the keys of an index whose first key column is
    // that whole-number column (changes of key counted, NULLs left out), into the result row: for a driver whose
    // cursor hides no row. False, with nothing changed, where the walk cannot answer.
    bool AnswerDistinctCount(THLVCursorValue& ADriver);
    // Whether a DISTINCT result keeps its distinct rows in memory as groups until its build ends: an empty result
    // table whose every column is a key of its __Distinct index, of a kind the groups keep.
    bool DistinctRowsInMemory() const;
    // Inserts the rows of the groups in the order met (ALoadRow(N) puts group N's row into the result row values,
    // stored as row ABase + N + 1), then their keys of index AIndex in the index's order with the leaves filled.
    // Stops inserting rows when ACompleted is false; the keys of the rows in are added however it ends (AKeys false:
    // none are, see GroupKeysUnread).
    void InsertGroupRows(THLVGroupRows& AGroups, int32_t AIndex, int32_t ABase,
                         const std::function<void(int32_t)>& ALoadRow, bool ACompleted, bool AKeys);
    // Whether the keys of the grouping or distinct index AIndex may be left out of this build's result: its reader
    // only counts the rows (SetRowsOnlyCounted), the index is not the one the cursor reads, and nothing after the
    // rows (a set operator, HAVING or select column references rewriting the groups) searches or updates it.
    bool GroupKeysUnread(int32_t AIndex, bool AGrouped) const;
    // Whether this query only counts the rows of its one derived table, answered from the table's cursor (COUNT(*),
    // no WHERE, joins, grouping or HAVING): the derived table's query is told so before it is built.
    bool CountsDerivedRowsOnly() const;
    // Whether the query's one-row result is one COUNT (no HAVING): the count AnswerFunctionResult may take from the
    // one table's cursor.
    bool SelectsCount() const;
    // Whether the result row's key is new in the current result index (ALoadFound: the stored row is loaded).
    bool IsNewResultRow(bool ALoadFound);
    // A stored row other than row AExclude (0: none) with the result row's key in the current result index, and
    // for the distinct index equal in every visible column (its key holds the first 128), into FFoundRow.
    bool FindEqualRow(int32_t AExclude);
    void InsertResultRow();
    // Whether the result table takes its rows as images (FAppendsImages) and the append of the result row's image.
    // AOrderIndex: apart from the result's ORDER BY index.
    bool AppendsImages(bool AOrderIndex = false) const;
    void AppendResultImage();
    // A plain result's rows kept as images in memory instead (the hold's, see the result cursor): whether this
    // build may, its start, one row kept (stored with the rows so far past the memory bound) and the rows stored
    // in the table at once (for the readers of the table).
    bool KeepsImagesInMemory() const;
    // A result ordered by one whole-number item (a plain index of that column, NumberKeyIndex) of at most
    // AExpectedRows rows (a bound of the source's rows, 0: unknown) may keep its images too, with their keys: its
    // cursors read them in the keys' order, and storing them adds the keys to the index (see TResultTableHold).
    bool KeepsOrderedImagesInMemory(int32_t AExpectedRows) const;
    void StartImagesInMemory(bool AOrdered = false);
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
    // Whether the one-row result only counts the source's row combinations: every select item COUNT(*), no WHERE
    // condition left to test on the rows, no grouping, HAVING or ORDER BY.
    bool CountsCombinationsOnly() const;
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
    bool FOrderFree = false;
    // The visitor of BuildResult that takes the source rows during the filter's walk (ArmScanVisitor), for the
    // build in progress; whether PrepareSources armed it and whether the walk visited the rows with it.
    const std::function<bool(THLVRowValues&)>* FScanVisitor = nullptr;
    bool FScanArmed = false;
    bool FScanVisited = false;
    bool FMergesOwnChain = true;
    // Whether the last BuildResult stored distinct rows.
    bool FRowsDistinct = false;
    bool FRowsOnlyCounted = false;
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
class THLVAggregateValues;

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
    // The whole numbers of the result's one column, ascending (equal ones repeated), for a caller that looks each up
    // itself; nullptr when some value is of another type or the result has several columns. ASawNull: some row's
    // value is NULL (those rows are not among the numbers).
    const std::vector<int64_t>* WholeNumbers(bool& ASawNull);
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
    // A scalar correlated subquery of one plain table whose condition is an equality of its whole-number column
    // with an outer value (see FSeekKeys for further conditions), the column being a unique index's only key column,
    // and whose one select item reads that table's columns alone, or is COUNT(*), or COUNT, MIN or MAX of such an
    // expression (over one row at most): the value is found by a search of the index with the outer value, without
    // the query manager's build (nothing changes without such a row). The shape is known once (-1 not yet, 0 no, 1
    // yes): the table token, the key column and the outer value's token searched, the select item's expression (an
    // aggregate's argument) and the aggregate (toCOUNT, toMIN, toMAX; toNONE for none; FSeekItem nullptr for
    // COUNT(*)).
    int8_t FSeekShape = -1;
    THLVExprToken* FSeekTable = nullptr;
    THLVExprToken* FSeekColumn = nullptr;
    THLVExprToken* FSeekOuter = nullptr;
    THLVExprToken* FSeekItem = nullptr;
    THLVTokenOperator FSeekAggregate = toNONE;
    // The table's conditions (their AND): each one of the key's shape above is a candidate for the search
    // (FSeekKeys: the condition, its column and its outer value); the search takes the first whose column has an
    // index (a unique one first) and tests the others on every row it finds (FSeekKey the condition taken). The
    // others read the table's columns, outer values and constants alone.
    struct TSeekKey {
        THLVExprToken* Condition;
        THLVExprToken* Column;
        THLVExprToken* Outer;
    };
    std::vector<THLVExprToken*> FSeekConditions;
    std::vector<TSeekKey> FSeekKeys;
    THLVExprToken* FSeekKey = nullptr;
    // Whether the row the search placed meets every condition but the key's.
    bool SeekRowMatches();
    // COUNT(DISTINCT): the distinct values of the key's rows (whole numbers in FSeekNumbers, others compared as the
    // build compares them in FSeekValues).
    bool FSeekDistinct = false;
    std::vector<int64_t> FSeekNumbers;
    std::unique_ptr<THLVAggregateValues> FSeekValues;
    // Under EXISTS (any select items that read the table's columns alone): only whether a row has the key counts.
    // A column without a unique index but with an index whose first key column it is (not unique) is walked
    // through that index's entries of the outer value instead: the rows are counted, or MIN and MAX kept
    // (FSeekBest; whole numbers, or text and other exact types compared as the build compares), a scalar item taken from the only row (a second one leaves the answer to the build,
    // which raises the error). FSeekAnswered: the last execution was answered so, FSeekHasRow whether a row was
    // found (HasRows).
    bool FSeekExists = false;
    bool FSeekAnswered = false;
    bool FSeekHasRow = false;
    std::unique_ptr<THLVContainedValue> FSeekBest;
    // SUM and AVG (of whole numbers or decimals, FSeekType the aggregate's token, its type and scale) over the rows found: the positive
    // and the negative values added apart (decimals as their scaled numbers), the values counted (NULL skipped).
    // Unsure: a value the build would convert, or a part past 64 bits: the build answers.
    struct TSeekSum {
        int64_t Positive = 0;
        int64_t Negative = 0;
        int64_t Count = 0;
        bool Unsure = false;
    };
    THLVExprToken* FSeekType = nullptr;
    // Under IN and NOT IN (one whole-number item, or a text or other exact column; not an aggregate): Execute only
    // notes the table, the index (FSeekInIndex >= 0 the unique key's number, else -1 - the plain index's) and the
    // outer value; Contains walks the rows of that value when the tested value is known. A walk that cannot tell,
    // or a row value tested (ContainsRow), has the build run then (BuildInstead).
    bool FSeekIn = false;
    bool FSeekInNull = false;
    int32_t FSeekInIndex = 0;
    // The key column's position when no index has it (its rows keyed once a statement execution), else -1.
    int32_t FSeekInColumn = -1;
    int64_t FSeekInKey = 0;
    THLVCursorValue* FSeekInTable = nullptr;
    // The whole numbers of the result's first column, ordered, once one build of the result was asked about several
    // values (IN and NOT IN over an uncorrelated subquery ask for every outer row): a search answers instead of a
    // walk of every row. FBuilds counts the manager's builds: the values are those of build Build. Asked: the walks
    // of that build so far (a correlated subquery built for every outer row is asked once and walks); Refused: a
    // value that is not a whole number (every ask walks); SawNull: some row's value is NULL.
    struct TResultNumbers {
        uint64_t Build = 0;
        int32_t Asked = 0;
        bool Ready = false;
        bool Refused = false;
        bool SawNull = false;
        std::vector<int64_t> Numbers;
    };
    TResultNumbers FNumbers;
    uint64_t FBuilds = 0;
    // Contains by those values: 1 found, 0 not, -1 when the values cannot answer (yet).
    int32_t NumbersContain(THLVValue& AValue, int32_t APartialLength, bool& ASawNull);
    // Reads the current build's values into FNumbers (unless done or refused): false when refused.
    bool ReadNumbers();
    // Contains by that walk: 1 found, 0 not, -1 the walk cannot tell.
    int32_t SeekContains(THLVValue& AValue, int32_t APartialLength, int32_t ACollation, bool& ASawNull);
    // The manager's build of this execution, where the search answered Execute but cannot answer what is asked.
    void BuildInstead();
    // Adds the item's value of the row found to ASum: false to stop the walk (Unsure set).
    bool AddToSeekSum(TSeekSum& ASum);
    // The aggregate's value from ASum: false when the build must answer (a partial sum could leave its type).
    bool SetSeekSum(const TSeekSum& ASum);
    bool SeekShape();
    // The value by that search: false when the search cannot tell (the manager's build answers then).
    bool ExecuteBySeek();
};

} // namespace hlv
