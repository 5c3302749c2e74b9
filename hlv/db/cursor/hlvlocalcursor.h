// The local engine's row cursor over one open table manager: physical-order navigation that skips deleted rows and
// rows hidden by the filters, change detection through the table's update counter (a cursor re-synchronises on the
// row number it stood on when another cursor or session wrote), row reads, row locks by protocol, inserts, updates
// and deletes through the table manager (constraints and triggers included), locate, batches and user filters.
//
// Filters: each user filter is an SQL condition over the table's columns; the active ones are evaluated row by row
// into a bitmap of visible row numbers, kept in step with the rows changed through the cursor and rebuilt when the
// table changed under it. In static mode the bitmap is frozen. A plain cursor has no active index: operations that
// need one (find, ranges, bookmarks, synchronising to a client's bookmark) are refused with a clear error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

class THLVBaseTable;
class THLVCachedUpdates;
class THLVContainedValue;
class THLVExprEvaluator;
class THLVInValues;
class THLVIndexKey;
class THLVLocalCursor;
class THLVLocalDatabaseManager;
class THLVLocalSessionManager;
class THLVSessionManager;
class THLVSparseBitmap;
class THLVStaticRowValue;
class THLVTableManager;

// Arithmetic over whole numbers of the form THLVLocalCursor::KnownExpression takes (+, -, *, MOD and negation of
// SMALLINT, INTEGER and BIGINT constants, parameters and outer columns), worked out on the numbers themselves as the
// evaluator works it out, without its per-token frame: the key a join seeks, or the bounds of the range it walks,
// reckoned for every outer row. Whatever it cannot reckon so is left to the evaluator.
class THLVKnownArithmetic {
public:
    // Takes the expression, its constants' numbers read now (the program lasts one statement execution); false for
    // any other form (a division, whose value is no whole number, a constant of another type, an expression too
    // deep): the evaluator then reckons it.
    bool Compile(THLVExprEvaluator& AEvaluator, THLVExprToken* AToken);
    bool Compiled() const { return !FSteps.empty(); }
    // The value: 1 with it in AValue, 0 for NULL, -1 when the evaluator must reckon it (a value read of another type,
    // a result past its type's range, which the evaluator reports). The reference AKnown (nullptr: none) is not read
    // but taken as the number AKnownNumber of type AKnownType (the outer key a caller already holds).
    int32_t Value(THLVExprEvaluator& AEvaluator, int64_t& AValue, const THLVExprToken* AKnown = nullptr,
                  int64_t AKnownNumber = 0, int32_t AKnownType = 0) const;

private:
    // The expression in postfix order: a constant's number or a value read (a parameter or outer column, through
    // the evaluator) pushed, an operator applied to the top of the stack, its result held in the type its token
    // declares (as the evaluator's value of the token holds it).
    struct TStep {
        enum TKind : uint8_t { skNumber, skRead, skAdd, skSub, skMul, skMod, skNegate } Kind = skRead;
        int32_t Type = 0;
        int64_t Number = 0;
        THLVExprToken* Token = nullptr;
        // skRead: the token's value object met last, and whether it refers to another value (a column's).
        mutable const THLVValue* Seen = nullptr;
        mutable bool Reference = false;
    };
    static constexpr int32_t MaxDepth = 16;
    std::vector<TStep> FSteps;
    // Adds the steps of AToken, whose value lands at stack depth ADepth (0 the bottom).
    bool Add(THLVExprEvaluator& AEvaluator, THLVExprToken* AToken, int32_t ADepth);
};

// The physical-order navigator of a cursor: rows that are deleted or hidden by the cursor's filters are skipped.
class THLVCursorRowsetNavigator : public THLVRowsetNavigator {
public:
    THLVCursorRowsetNavigator(THLVLocalCursor* ACursor, THLVRowsetManager* ARowsetManager);
    bool CheckRange(int32_t ARowNumber, int32_t ADirection, bool& AAtEnd) override;
    // Lands on a visible row: the one asked for, else the next (ADirection 0 or 1) or prior (2) visible one.
    bool GotoNumber(int32_t ANewNumber, int32_t ADirection, bool& AFoundChanges) override;
    int32_t GetRowCount() override;
    // Rows read in one go when a walk goes on in a direction: the visible rows that follow the one asked for
    // without a gap (an index walk of a filtered cursor reads them next when the index order follows the rows').
    int32_t GetReadAhead(int32_t AStartingRowNumber, int32_t ADirection, int32_t AMaxReadAhead) override;
    // Kept by the table manager when its cursor closes (no cursor, no row), and handed to the next cursor.
    void SetCursor(THLVLocalCursor* ACursor) { FCursor = ACursor; }

private:
    THLVLocalCursor* FCursor;
    // The row and direction of the GotoNumber under way.
    int32_t FTargetNumber = 0;
    int32_t FTargetDirection = 0;
};

// A cursor filter's condition: unqualified columns are the table's; CONTAINS searches its text indexes.
class THLVCursorFilterExpr : public THLVCatalogExpr {
public:
    explicit THLVCursorFilterExpr(THLVBaseTable* ATable) : THLVCatalogExpr(ATable), FTable(ATable)
    {
        SetCatalog(dynamic_cast<THLVCatalog*>(ATable->Catalog()));
        FParseOptions = FParseOptions + poAllowContains;
    }
    ~THLVCursorFilterExpr() override { Clear(); }
    String TypeName() const override { return u"filter"; }
    THLVVirtualTable* GetOwnerTable() const override { return FTable; }
    // A column of the table that a text index of the table serves (same collation).
    bool IsTextIndexedColumn(THLVExprToken* AColumnToken) override
    {
        return FTable->Indexes().GetTextIndexNumberForToken(AColumnToken) >= 0;
    }

private:
    THLVBaseTable* FTable;
};

// One filter of a cursor: a user filter compiled from its text or over a compiled tree it was given, or a query
// filter whose condition tree belongs to the query that handed it over.
class THLVLocalFilter : public THLVFilter {
public:
    THLVLocalFilter(THLVBaseTable* ATable, const String& AExpression);
    explicit THLVLocalFilter(THLVExprToken* AQueryTokens);
    explicit THLVLocalFilter(THLVTokenTree AOwnedTokens);
    ~THLVLocalFilter() override;
    THLVCursorFilterExpr& Expression() { return *FExpression; }
    THLVExprToken* Tokens() const;
    bool Query() const { return FQueryTokens != nullptr; }
    // Over a compiled tree the filter took over (CreateFilter with a tree).
    bool Owned() const { return FOwnedTokens != nullptr; }
    bool Active = false;
    // The filter layer it belongs to (0 the first).
    int32_t Layer = 0;
    // How the filter was last answered: "INDEX <name>" (or several joined by AND/OR), or "ROWS".
    String Access;
    // Answered from the rows that the other filters let through, never from an index: the condition of a joined
    // table, whose filters are merged again for every outer row, where the join's filter gives a few candidates.
    bool ByRows = false;

private:
    std::unique_ptr<THLVCursorFilterExpr> FExpression;
    THLVExprToken* FQueryTokens = nullptr;
    THLVTokenTree FOwnedTokens;
};

class THLVLocalCursor : public THLVCursor, public THLVPendingRowOwner {
    // The cursor's place among its database's table cursors while it is a statement's result in a caller's hands (see
    // JoinTableCursors). The first member, so that it goes last: after everything else has let go of the manager.
    struct TTableCursorMark {
        THLVLocalDatabaseManager* Database = nullptr;
        THLVBaseTable* Table = nullptr;
        TTableCursorMark() = default;
        TTableCursorMark(const TTableCursorMark&) = delete;
        TTableCursorMark& operator=(const TTableCursorMark&) = delete;
        ~TTableCursorMark() { Leave(); }
        void Leave() noexcept;
    } FTableCursorMark;

public:
    THLVLocalCursor(THLVTableManager* ATableManager, const String& ACursorName, bool AOpenReadOnly,
                    bool AOpenExclusive);
    ~THLVLocalCursor() override;

    THLVTableManager* TableManager() const { return FTableManager; }
    THLVBaseTable* Table() const;
    // A statement's result that a caller holds counts among the table cursors of its database (see
    // THLVLocalDatabaseManager::HasTableCursors) until it goes or its statement takes it back (LeaveTableCursors):
    // the session cannot close the table's manager under it meanwhile, so a schema change, VERIFY, REPAIR or
    // OPTIMIZE of the table is refused with the table's lock error. Nothing for a temporary table (a work table, a
    // system table, a session's own table), which no such statement reaches while it is read.
    void JoinTableCursors();
    void LeaveTableCursors() noexcept { FTableCursorMark.Leave(); }

    // ---- Cursor interface ---------------------------------------------------------------------------------------
    bool CalcBoF() override;
    bool CalcEoF() override;
    bool GetFiltersInEffect() override { return FStatic || FActiveFilters; }
    // How many rows from row ANumber on (ADirection 1) or back (2) a walk reads with it: the visible rows right
    // after it without a gap, or the rows up to the farthest visible one within AMax when at least a quarter of them
    // are visible; at least 1 and at most AMax (AMax without filters).
    int32_t VisibleRowsAhead(int32_t ANumber, int32_t ADirection, int32_t AMax);
    double GetFilterExecutionTime() override { return FFilterExecutionTime; }
    int32_t GetRowNumber() override;
    // The number of the row the last step stands on (0: none), without reading a row the step left pending.
    int32_t StepRowNumber() const
    {
        if (FRowPending)
            return FPendingNumber;
        return FNavigator != nullptr ? FNavigator->RowNumber() : 0;
    }
    void SetRowNumber(int32_t AValue) override;
    // The rows visible through the filters, else the table's live rows.
    int32_t GetRowCount() override;
    int32_t GetTotalRowCount() override;
    void ReadCurrentRow(THLVCursorRow& ARow) override;
    void StepNext() override;
    void StepPrior() override;
    void LoadBlob(int32_t ARowVersion, int32_t ABlockNumber, bool ACompressed, THLVMemoryStream& AStream) override;
    void SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& AStream, int32_t ACompressionLevel,
                  int32_t& AStoredSize) override;
    void EvaluateComputedColumn(THLVExprToken* AToken, THLVRowValues& ARowValues, THLVValue& AValue) override;
    // A row of a table with computed columns always works them out when they are read (a plain row has no room for
    // them and would read NULL); the rest as asked.
    std::unique_ptr<THLVCursorRow> CreateRow(bool ACreateComputedColumns) override;
    void First() override;
    void Next() override;
    void Prior() override;
    void Last() override;
    bool Refresh() override;
    void LockRow(THLVCursorRow& ARowToLock, int32_t ARetryCount, int32_t AWaitTime) override;
    void UnlockRow(THLVCursorRow& ARowToUnlock) override;
    void UnlockAllRows() override;
    // The defaults of the table evaluated into the new row.
    void InitializeRow(THLVCursorRow& ANewRow) override;
    // With ALockIt: pessimistic protocol locks the row (released by Update or Cancel), optimistic only checks it.
    void GetCurrentRow(THLVCursorRow& ACurrentRow, bool ALockIt) override;
    bool Insert(THLVCursorRow& ANewRow) override;
    // Insert without moving the cursor onto the new row (an INSERT statement reads nothing through its target): the
    // cursor keeps its place and brings itself up to date at its next positioning.
    bool InsertUnpositioned(THLVCursorRow& ANewRow);
    bool Update(THLVCursorRow& AExistingRow) override;
    bool Delete(THLVCursorRow& AExistingRow) override;
    void Cancel(THLVCursorRow& AExistingRow) override;
    void Flush() override;
    void SetToRowValues(THLVRowValues& AValues) override;
    bool Locate(THLVMappedCursorColumns& AColumnsToSearch, THLVValues& AColumnValues, int32_t APartialLength,
                bool ACaseInsensitive) override;
    // Need an active index: refused.
    bool SetToBookmark(THLVKeyValues& ABookmarkValues) override;
    bool Find(THLVKeyValues& AValues, bool ANearestMatch, bool ACaseInsensitive) override;
    void SetRange(THLVKeyValues& AStartValues, THLVKeyValues& AEndValues) override;
    void CancelRange() override;
    void SetSequenceRange(int32_t AStartSeqNumber, int32_t AEndSeqNumber) override;
    void CancelSequenceRange() override;
    int32_t CreateFilter(const String& AFilterExpression, bool ACaseInsensitiveMatch, bool ANoPartialMatch,
                         bool AOptimizationCosts) override;
    // A user filter over a condition the cursor takes over, compiled already against the table (its columns read the
    // row by position, no reference leads out of the tree): a prepared query hands over a copy of its condition
    // instead of text to compile again at each execution.
    int32_t CreateFilter(THLVTokenTree ACondition);
    void DropFilter(int32_t AFilterHandle) override;
    void ActivateFilter(int32_t AFilterHandle) override;
    void DeactivateFilter(int32_t AFilterHandle) override;
    void Empty(bool AIgnoreConstraints) override;

    // ---- Cursor streams, import and export, cached updates (hlvlocalcursor_transfer.cpp) ----------------------
    // The stream of the visible rows; loading inserts the stream's rows into the table (1003 for a bad stream).
    void LoadFromStream(THLVStream& ASourceStream, int64_t ABytesToLoad) override;
    void SaveToStream(THLVStream& ADestinationStream, bool AWriteSize) override;
    // Text import and export through a store file, with the privileges of IMPORT TABLE and EXPORT TABLE.
    void Import(const String& AImportFile, const String& AStoreName, const THLVStringsArray& AColumnsToImport,
                int32_t AFormat, int32_t AEncoding, char16_t ADelimiterChar, char16_t AQuoteChar,
                const String& ADateFormatStr, const String& ATimeFormatStr, const String& AAMStr,
                const String& APMStr, char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr,
                bool AUseHeaders, int32_t AMaxRows) override;
    void Export(const String& AExportFile, const String& AStoreName, const THLVStringsArray& AColumnsToExport,
                int32_t AFormat, int32_t AEncoding, char16_t ADelimiterChar, char16_t AQuoteChar,
                const String& ADateFormatStr, const String& ATimeFormatStr, const String& AAMStr,
                const String& APMStr, char16_t ADecimalChar, const String& ATrueStr, const String& AFalseStr,
                bool AIncludeHeaders, int32_t AMaxRows) override;
    // The cache cursor, created on first use (1307 without a primary key) and loaded with this cursor's visible
    // rows at every call; this cursor's filters and range stay as they are. Apply writes the cached changes to the
    // table (read-only state and privileges checked); Cancel discards them. Both do nothing without a cache.
    THLVCursor* StartCachedUpdates() override;
    void ApplyCachedUpdates(THLVApplyUpdatesOptions AApplyOptions) override;
    void CancelCachedUpdates() override;

    // ---- Query filters ------------------------------------------------------------------------------------------
    // A condition of a query over this table (its WHERE part, a join's ON condition): the compiled tree stays the
    // query's. Column references bound to another table than ATargetTableToken (when given) read that table's
    // active row; they and the statement's parameters are read anew at each activation, so a join condition is
    // answered from an index for every outer row. Query filters are apart from the user filters: the user's
    // filter operations do not reach them. Created inactive; the handle is the filter's Handle.
    THLVLocalFilter* CreateQueryFilter(THLVExprToken* ATokens, THLVExprToken* ATargetTableToken);
    // Evaluates the filter again (with the current outer rows and parameters) and switches it on; true unless the
    // progress handler stopped it. Without APlace the cursor is not placed on its row again: a caller that walks
    // from the first row places it itself.
    bool ActivateQueryFilter(int32_t AFilterHandle, bool AWantProgress, bool APlace = true);
    // A visitor of the rows that the next build of the filters lets through, when that build walks every row of
    // the table (no index answers a filter, no range is on): each row's values as the walk reads them, in row
    // number order, so that a caller that takes the rows in any order needs no second walk over them. Armed for
    // one build only (every build disarms it); the visitor answers false to be called no more. Not owned.
    using TFilterRowVisitor = std::function<bool(THLVRowValues&)>;
    void ArmFilterRowVisitor(const TFilterRowVisitor* AVisitor)
    {
        FFilterRowVisitor = AVisitor;
        FFilterRowsVisited = false;
    }
    // Whether the build since the last arming walked every row with the visitor.
    bool FilterRowsVisited() const { return FFilterRowsVisited; }
    // The same for a join, which places the cursor on its first or last row right after: the filter is built anew
    // but the cursor is not placed on its row again in between.
    void ActivateJoinFilter(int32_t AFilterHandle);
    // The rows the join filter AFilterHandle lets through, in row-number order, when its build (or the build kept for
    // the same outer values) found them apart from a walk of every row: among the joined column's equal keys (see
    // JoinKeyCandidates) or the rows of indexes. A walk of them by their place reaches each in turn, where the active
    // index's walk steps over every entry between two of them. nullptr when the filters were built otherwise; valid
    // until they change.
    const std::vector<int32_t>* JoinRunRows(int32_t AFilterHandle) const
    {
        return FJoinRunHandle > 0 && FJoinRunHandle == AFilterHandle ? &FJoinRun : nullptr;
    }
    // The rows JoinRunRows would give for the current outer values, found without building the filters: the join
    // filter AFilterHandle is the cursor's only active filter and an earlier build keyed the table's rows by its
    // column (still valid: same table state and statement execution), or the filter is one range of a whole-number
    // column that leads an ascending index, bounded by whole-number arithmetic over the outer row (a column BETWEEN,
    // =, <, <=, > or >= such values; see FindRangeJoinRun). Their order is JoinRunRows'. False when the filter must be
    // built (ActivateJoinFilter); the cursor's own filter state is left as it was.
    bool FindJoinRun(int32_t AFilterHandle, std::vector<int32_t>& ARows);
    // The key of the outer values that the join filter's rows depend on (as its bitmaps are kept by) is made of
    // the values of the condition's outer-column references, in this order; false when the condition reads more
    // than the table and the outer values (a function, parameter or subquery). AEvaluator: the session's
    // evaluator, which reads them.
    bool JoinFilterKeyTokens(int32_t AFilterHandle, std::vector<THLVExprToken*>& ATokens,
                             THLVExprEvaluator*& AEvaluator);
    // An arithmetic expression (+, -, *, /, MOD, negation) over constants, parameters and outer columns only, such as
    // a join's "outer.Id + 1": it reads nothing of this table's rows, so it is one value for a whole walk of them.
    // Functions, subqueries and this table's columns are not.
    static bool KnownExpression(const THLVExprToken* AToken);
    // Adds the current value of such a reference to a key; false for a value of a type that no key holds.
    static bool AppendJoinKeyValue(THLVExprEvaluator& AEvaluator, THLVExprToken* AToken, String& AKey);
    // Whether the join filter alone decides the cursor's rows: no other filter or range is on, the cursor is not
    // static, and indexes answer conditions (a join may then find its row by a search of its own).
    bool JoinFilterAlone(int32_t AFilterHandle) { return !RangeFiltersActive() && OnlyJoinFilter(AFilterHandle); }
    // JoinFilterAlone apart from the ranges, which a caller that knows the cursor's class asks without the virtual
    // call. (Inline: a join asks for every outer row.)
    bool OnlyJoinFilter(int32_t AFilterHandle) const
    {
        if (FStatic || !UseIndexes)
            return false;
        for (size_t i = 0; i < FFilters.size(); ++i)
            if (FFilters[i] != nullptr && FFilters[i]->Active && static_cast<int32_t>(i) + 1 != AFilterHandle)
                return false;
        return true;
    }
    void DeactivateQueryFilter(int32_t AFilterHandle);
    void DropQueryFilter(int32_t AFilterHandle);
    // Whether handle AFilterHandle is a query filter of the top layer over the tree ATokens (a statement that keeps
    // its filters between executions checks that they are still its own).
    bool HoldsQueryFilter(int32_t AFilterHandle, const THLVExprToken* ATokens) const;
    // A statement's query filters, kept between its executions, evaluated again (their parameters and outer rows
    // may have moved) and the rows they let through frozen, as activating each and SetStatic(true) would leave the
    // cursor, with one build of the filters in place of one an activation and one for the freeze. A filter that
    // cannot be evaluated leaves them off.
    void FreezeQueryFilters(const std::vector<int32_t>& AFilterHandles);
    // Static mode ends with those filters off (kept for the next FreezeQueryFilters): one build of the remaining
    // filters in place of one a deactivation and one for the end of static mode.
    void ThawQueryFilters(const std::vector<int32_t>& AFilterHandles);

    // ---- Local operations ---------------------------------------------------------------------------------------
    // Conditions that indexes can answer are answered from them (else row by row); false evaluates every filter
    // row by row.
    bool UseIndexes = true;
    // Whether the filters are answered by a key range of the active index alone, without a bitmap of rows (see
    // AnswerByKeyRange): an index walk inside that range meets only visible rows.
    bool KeyRangeFiltered() const { return FKeyRangeFilter; }
    // Filter layers: the filters of every layer hide rows, but the filter operations reach only the top layer's
    // filters (a view's cursor puts the user's filters above those of the view's own condition). The first layer
    // exists from the start; layers are only ever added.
    void PushFilterLayer() { ++FFilterLayer; }
    int32_t FilterLayerCount() const { return FFilterLayer; }
    const String& FilterAccess(int32_t AFilterHandle, bool AQuery = false)
    {
        return FilterOf(AFilterHandle, AQuery).Access;
    }
    // The estimated number of rows of a filter whose condition is one predicate on the leading column of an index,
    // from the index's key counts before the first and up to the last matching key (-1: no index serves it).
    int32_t EstimateFilterCount(int32_t AFilterHandle);
    // The same for a condition token (a query filter's, or one not made into a filter).
    int32_t EstimateConditionCount(THLVExprToken* ACondition);
    // Whether the index path can answer the condition (the shapes it reads, over columns that lead an index),
    // without reading the indexes: the optimiser's estimate of a join condition.
    bool IndexCanAnswer(THLVExprToken* ACondition);
    // Whether the condition is a whole-number column IN an uncorrelated subquery, the column leading an index: the
    // filter looks up the subquery's numbers in that index (the subquery built before any row is read).
    bool IndexCanAnswerInQuery(THLVExprToken* ACondition);
    // Whether the row number is visible (not hidden by the filters). Filters answered by a key range (see
    // AnswerByKeyRange) keep no bitmap: the row is read for its key then.
    bool CheckFilterBitmap(int32_t ARowNumber);
    // Whether nothing hides rows (no active filter, not static): CheckFilterBitmap accepts every row then.
    bool AllRowsVisible() const { return !(FStatic || FActiveFilters); }
    // The same for a row whose values are at hand: its bit, or its key with filters answered by a key range.
    bool RowVisible(int32_t ARowNumber, THLVRowValues& AValues)
    {
        return FKeyRangeFilter ? InFilterKeyRange(AValues) : CheckFilterBitmap(ARowNumber);
    }
    // The same for the row navigator's current row (its values are read only for a key range).
    bool RowVisible(int32_t ARowNumber, THLVRowsetNavigator& ANavigator)
    {
        return FKeyRangeFilter ? InFilterKeyRange(ANavigator.RowValues()) : CheckFilterBitmap(ARowNumber);
    }
    // Whether the row values pass every active filter (with ARowFiltersOnly those not answered from indexes; with
    // ABelowLayer those of the layers beneath it, without the ranges).
    bool CheckRowFilters(THLVRowValues& ARowValues, bool ARowFiltersOnly = false, int32_t ABelowLayer = 0);
    // When the table changed since the cursor last looked (or AForce): the filters are evaluated again; true then.
    // Never in static mode.
    bool CheckForChanges(bool AForce);
    bool HasChanges() { return FTableManager->GetUpdateCounter() != FUpdateCounter; }
    // Re-positions the navigator on the current row (by its number here, by its key on an indexed cursor).
    virtual void Resynchronize();
    // Rows inserted or updated through the cursor must pass its filters (1009 otherwise).
    bool Constrained() const { return FConstrained; }
    void SetConstrained(bool AValue) { FConstrained = AValue; }
    // A constrained cursor checks the filters of its lowest ACount layers only (0, as at creation: every filter and
    // range).
    void SetConstraintLayers(int32_t ACount) { FConstraintLayers = ACount; }
    // Freezes the visible rows: no change detection, rows changed through the cursor are not filtered again.
    bool Static() const { return FStatic; }
    void SetStatic(bool AValue);
    // A batch of row changes through the cursor. APlacedByNumber: the caller places the cursor on each row by its
    // number (SetRowNumber) before changing it and steps no further along the cursor's order until EndUpdate, so an
    // update re-reads the changed row but leaves the index position to the next placing (every step and placing of
    // an indexed cursor finds it again from the row's key).
    void BeginUpdate(bool APlacedByNumber = false);
    void FlushUpdate();
    void EndUpdate();
    void AbortUpdate();
    void LockRowInternal(THLVCursorRow& ARow, bool AExplicit);
    void UnlockRowInternal(THLVCursorRow& ARow, bool AExplicit);
    // Unlocks the rows, frees the filters and navigator; runs once (a second call does nothing).
    void Reset();

    // ---- A query's result cursor used again (see THLVQueryManager) --------------------------------------------
    // Whether the cursor stands as a query left it for its caller, apart from its position: the query's AFilterCount
    // filters over trees it handed over (handles 1 on, active) make up the first of two filter layers, the navigators
    // read the table's current files, and nothing of the caller's is left (a filter, a row lock, static or
    // constrained mode, cached updates, a filter row or its handler, rows to read).
    virtual bool StandsAsQueryLeft(int32_t AFilterCount);
    // The cursor at rest while its query keeps it: no row pending or shown.
    virtual void Rest();
    // The tree that filter AFilterHandle took over (nullptr for another filter).
    THLVExprToken* OwnedCondition(int32_t AFilterHandle) const;
    // The filters built anew, as activating them does (the values their conditions read changed since).
    void RebuildFilters();
    // The navigator goes to the table manager for the next cursor on the table.
    void KeepNavigator();
    // Code 1002 "A locate error occurred (%s)".
    [[noreturn]] void RaiseLocateError(const String& AMessage);
    // Code 1009.
    [[noreturn]] void RaiseConstraintError();

protected:
    // Between BeginUpdate(true) and its end; the end calls PlacingByNumberEnded.
    bool PlacedByNumber() const { return FPlacedByNumber; }
    virtual void PlacingByNumberEnded() {}
    // A cursor that leaves its copies of the table's definition to the table manager when it closes, and starts
    // from those of a closed cursor when given (see THLVTableManager::TakeSpareDefinition); without AMapColumns the
    // cursor columns stay empty (the caller sets its own).
    THLVLocalCursor(THLVTableManager* ATableManager, const String& ACursorName, bool AOpenReadOnly,
                    bool AOpenExclusive, std::unique_ptr<THLVCursorDefinition> ADefinition, bool AMapColumns);
    THLVLocalSessionManager* Session() const;
    // The row navigator on the current row: a row that a step left to its first use is read first.
    THLVCursorRowsetNavigator& RowsetNavigator()
    {
        if (FRowPending)
            PlaceRowNow();
        return *FNavigator;
    }
    // A step that moved the index but did not read the row: the row navigator is put on row ARowNumber (0: no row)
    // in direction ADirection only when something uses the row (RowsetNavigator, the row number, a read, a
    // positioning, a filter change) or before the table's rows change (see THLVPendingRowOwner). A caller that only
    // steps and counts never reads the rows. AFunctionCode: the step's, under which a failure of the read is logged.
    void LeaveRowPending(int32_t ARowNumber, int32_t ADirection, int32_t AFunctionCode)
    {
        FRowPending = true;
        FPendingNumber = ARowNumber;
        FPendingDirection = static_cast<int16_t>(ADirection);
        FPendingFunctionCode = static_cast<int16_t>(AFunctionCode);
        if (!FPendingNoted)
            NotePendingRow();
    }
    // The pending row is read now (nothing when none is pending).
    void PlaceRowNow();
    // ReadCurrentRow of a pending row that the row file holds and that the step's placing would accept as it is:
    // its bytes go straight into ARow, and the row stays pending with its identity kept: placing it gives the row
    // navigator that identity (see THLVRowsetNavigator::TakeHeldIdentity), so a walk that only reads its rows never
    // places them. False, changing nothing, for any other row.
    bool ReadPendingRow(THLVCursorRow& ARow);
    // ARow becomes row ANumber with the held row's identity and bytes (one copy).
    static void TakeHeldRow(THLVCursorRow& ARow, int32_t ANumber, const THLVHeldRow& AHeld);
    // Puts the row navigator on row ANumber (0: no row) in direction ADirection, as a step's placing does.
    void PlaceRowNumber(int32_t ANumber, int32_t ADirection, bool& AFoundChanges);
    THLVSparseBitmap& FilterBitmap() { return *FFilterBitmap; }
    int32_t FilterRowCount() const { return FFilterRowCount; }
    // This class's GetRowCount without the virtual calls (a step and a row read ask it for every row).
    int32_t VisibleRowCount() const
    {
        return FStatic || FActiveFilters ? FFilterRowCount
                                         : FTableManager->THLVTableManager::GetRowsetManager()->RowCount();
    }
    // Key ranges of a derived cursor (an indexed cursor's range and sequence range): whether one is set, its rows
    // (ABitmap is empty on entry, sized to the table) and whether row values lie inside it.
    virtual bool RangeFiltersActive() { return false; }
    virtual void BuildRangeBitmap(THLVSparseBitmap& /*ABitmap*/) {}
    virtual bool CheckRangeFilters(THLVRowValues& /*ARowValues*/) { return true; }
    // After the filters were merged into the bitmap; AConditions: some filter condition took part.
    virtual void FiltersBuilt(bool /*AConditions*/) {}
    // When the filters are built anew, and while they are: an index walk answering a filter's single condition took the row under AKey of
    // index AIndexNumber (AFollowsLast: the walk of a single key range, in the index's order, took keys before it,
    // so AKey comes at or after every key taken so far), and the walk of one filter ended (ASucceeded: it
    // answered the filter whole). A derived cursor keeps the key range of such rows on its active index, a bound of
    // the filtered rows that costs no row read.
    virtual void FiltersBuilding() {}
    virtual void IndexKeyTaken(int32_t /*AIndexNumber*/, THLVIndexKey& /*AKey*/, bool /*AFollowsLast*/) {}
    virtual void IndexFilterDone(bool /*ASucceeded*/) {}
    // An equality on the whole key of a unique index of one column: a derived cursor may answer it with one search
    // of its own index position, which then stays on the row found. ASearched: it did (else the table's walker
    // answers); the result is the key found (nullptr: none).
    virtual THLVIndexKey* SearchUniqueKey(int32_t /*AIndexNumber*/, THLVValue& /*AValue*/, bool& ASearched)
    {
        ASearched = false;
        return nullptr;
    }
    // A filter that is the cursor's only condition (no key range of its own, no other filter) and one range of
    // whole numbers (see IntegerConditionRange): a derived cursor may answer it by that key range on its active
    // index alone, with no bitmap of rows; true then, with the rows in the range (ARowCount). Its walks keep inside
    // the range, and InFilterKeyRange tells whether row values lie in it.
    virtual bool AnswerByKeyRange(THLVExprToken* /*ACondition*/, int32_t& /*ARowCount*/, String& /*AAccess*/)
    {
        return false;
    }
    virtual void DropFilterKeyRange() {}
    virtual bool InFilterKeyRange(THLVRowValues& /*AValues*/) { return true; }
    // The rows a walk in the range reads next from row ANumber on (at least 1, at most AMax).
    virtual int32_t FilterKeyRangeRowsAhead(int32_t /*ADirection*/, int32_t /*AMax*/) { return 1; }
    // A condition that is one comparison (=, <, <=, >, >=) or BETWEEN of an Integer column with Integer values
    // known for the walk, as the closed range of whole numbers it allows (ALow > AHigh: none); false for another
    // shape, type or a NULL value.
    bool IntegerConditionRange(THLVExprToken* ACondition, THLVExprToken*& AColumn, int32_t& ALow, int32_t& AHigh);
    // What a derived cursor worked out from the rows after a join filter's build (FiltersBuilt), kept with the
    // join filter's memo entry, and set again when the entry serves the same outer values (false: nothing kept,
    // FiltersBuilt works it out again).
    virtual std::shared_ptr<void> KeepFilterBounds() { return nullptr; }
    virtual bool RestoreFilterBounds(void* /*ABounds*/) { return false; }
    // After the current row was deleted: the row after it becomes current (else the one before).
    virtual void PositionAfterDelete(THLVCursorRow& ADeletedRow);
    // The frame of every positioning operation: the step (repeated while it finds changes, after re-synchronising),
    // the table's read lock released once, a failure logged with AFunctionCode before it passes on.
    void Frame(int32_t AFunctionCode, bool ACheckChanges, const std::function<void(bool&)>& AStep);
    void Logged(int32_t AFunctionCode, const std::function<void()>& AAction);
    // Logged without the std::function frame, for the steps an INSERT takes once a row (defined in the source).
    template <typename TAction>
    void LoggedStep(int32_t AFunctionCode, const TAction& AAction);
    // Evaluates the active filters over every row into the bitmap.
    void BuildFilters();
    // The index whose leading column is the column token's, compared the same way; -1 when none.
    int32_t IndexForColumn(const THLVExprToken* AColumn, bool& ADescending);

private:
    // The rows of a condition read from indexes alone: comparisons, BETWEEN, IN, IS [NOT] NULL and LIKE prefixes of
    // the leading column of an index, joined by AND and OR. False when some part needs the rows.
    bool IndexBitmap(THLVExprToken* ACondition, THLVSparseBitmap& ABitmap, String& AAccess);
    // Whether IndexBitmap reports the keys it takes (IndexKeyTaken): set for a filter whose top condition is a
    // single predicate (the rows of one side of an OR bound nothing).
    bool FNoteIndexKeys = false;
    // A value of the token's type holding its value known for the walk (a constant's text, else the evaluated
    // value); nullptr for NULL.
    std::unique_ptr<THLVContainedValue> WalkValue(THLVExprToken* AToken);
    // Such a value of type Integer (false for another type or NULL).
    bool IntegerBound(THLVExprToken* AToken, int32_t& AValue);
    // The filters are answered by the derived cursor's key range (AnswerByKeyRange): the bitmap holds nothing.
    bool FKeyRangeFilter = false;
    // Once a row changed through the cursor, the filters keep a bitmap (it follows the changed rows one by one)
    // until a filter is switched or dropped.
    bool FKeyRangeRefused = false;
    void EndKeyRangeFilter();
    // The stored row's number, version and update counter given to the inserted row.
    static void TakeInsertedRow(THLVCursorRow& ANewRow, int32_t ANumber, int32_t AVersion, int32_t ACounter);
    // After a row change through the cursor: the row's bit follows its new values (a deleted row's is cleared).
    void UpdateFilterRow(int32_t ARowNumber, uint8_t AStatus, THLVRowValues& AValues);
    // The same for a positioned change, after which the cursor is up to date with the table; ABehind: the table
    // had changed under the cursor before (the filters are then built anew).
    void FollowChange(bool ABehind, int32_t ARowNumber, uint8_t AStatus, THLVRowValues& AValues);
    // A filter of the top layer of that kind (1001 for another handle).
    THLVLocalFilter& FilterOf(int32_t AFilterHandle, bool AQuery = false);
    int32_t AddFilter(std::unique_ptr<THLVLocalFilter> AFilter);
    // Switches a filter on or off and merges the filters again (one that cannot be evaluated stays off); AForce
    // evaluates it again also when it is already in that state.
    void SwitchFilter(int32_t AFunctionCode, int32_t AFilterHandle, bool AQuery, bool AActive, bool AForce,
                      bool AResynchronize = true);
    void RemoveFilter(int32_t AFilterHandle, bool AQuery);
    void CheckConstraint(THLVRowValues& AValues);
    [[noreturn]] void RaiseNoActiveIndex(const char16_t* AOperation);
    bool Pessimistic() const;

    THLVTableManager* FTableManager;
    // The table manager's session as Session() last found it, and the local session it is (a join asks for each
    // outer row's evaluator).
    mutable THLVSessionManager* FSessionSeen = nullptr;
    mutable THLVLocalSessionManager* FLocalSession = nullptr;
    std::unique_ptr<THLVCursorRowsetNavigator> FNavigator;
    // The row a step left to its first use (LeaveRowPending): PendingRead when ReadPendingRow has read it (placing
    // it then gives the row navigator the identity it read, FPendingHeld), else true or false; and whether the table
    // manager has the cursor noted.
    static constexpr uint8_t PendingRead = 2;
    uint8_t FRowPending = false;
    bool FPendingNoted = false;
    int16_t FPendingDirection = 0;
    int16_t FPendingFunctionCode = 0;
    int32_t FPendingNumber = 0;
    // The identity of the row ReadPendingRow read (its bytes and cached buffer are not used after the read).
    THLVHeldRow FPendingHeld;
    void NotePendingRow();
    // The pending row is forgotten (the cursor closes).
    void DropPendingRow();
    // Called by the table manager, which has taken the cursor off its list.
    void PlacePendingRow() override;
    std::vector<std::unique_ptr<THLVLocalFilter>> FFilters;
    std::unique_ptr<THLVSparseBitmap> FFilterBitmap;
    int32_t FFilterRowCount = 0;
    int32_t FFilterLayer = 1;
    bool FActiveFilters = false;
    double FFilterExecutionTime = 0;
    const TFilterRowVisitor* FFilterRowVisitor = nullptr;
    bool FFilterRowsVisited = false;
    int32_t FUpdateCounter = 0;
    bool FConstrained = false;
    int32_t FConstraintLayers = 0;
    bool FStatic = false;
    // Between BeginUpdate(true) and its EndUpdate or AbortUpdate.
    bool FPlacedByNumber = false;
    bool FReset = false;
    bool FResetting = false;
    bool FKeepDefinition = false;
    // The cache of StartCachedUpdates (last member: freed before the rest of the cursor).
    std::shared_ptr<THLVCachedUpdates> FCachedUpdates;
    // Join filters built for earlier outer values (see ActivateJoinFilter); last members, they only mirror state.
    struct TJoinFilterMemo;
    std::unique_ptr<TJoinFilterMemo> FJoinMemo;
    struct TJoinKeyRows;
    std::unique_ptr<TJoinKeyRows> FJoinKeyRows;
    bool FBuildingJoinFilter = false;
    int32_t FBuildingJoinHandle = 0;
    // JoinRunRows' rows and the filter they are of (0: none).
    std::vector<int32_t> FJoinRun;
    int32_t FJoinRunHandle = 0;
    // The rows whose column the join filter being built pins to the outer row's whole number, in row order, as
    // [AFirst, ALast); false when the filter has no such column or the table's rows cannot be keyed by it (every row
    // is then walked).
    bool JoinKeyCandidates(const std::pair<int64_t, int32_t>*& AFirst, const std::pair<int64_t, int32_t>*& ALast);
    // JoinKeyCandidates' search of the kept keys for the current outer value.
    bool KeyedJoinRun(const std::pair<int64_t, int32_t>*& AFirst, const std::pair<int64_t, int32_t>*& ALast);
    static bool JoinKeyTokens(THLVExprToken* AToken, std::vector<THLVExprToken*>& ATokens);
    void ForgetJoinFilters();
    // FindJoinRun's range: the filter's shape worked out once for a statement execution, then per outer row the
    // bounds reckoned (THLVKnownArithmetic) and the index walked between them, its rows put in row-number order (as
    // the filter's index bitmap gives them). A NULL bound matches no row.
    struct TJoinRangeWalk {
        int32_t Handle = 0;
        const THLVExprToken* Condition = nullptr;
        uint64_t Execution = 0;
        // The filter has the shape: the index, its key column's type, and the bounds (not compiled: open).
        bool Usable = false;
        int32_t IndexNumber = -1;
        int32_t KeyType = 0;
        THLVExprToken* Column = nullptr;
        THLVKnownArithmetic Low;
        THLVKnownArithmetic High;
        bool LowIncluded = true;
        bool HighIncluded = true;
        // The search's key value, made once for the walk's rows (each outer row sets its number).
        std::unique_ptr<THLVContainedValue> Start;
        std::unique_ptr<THLVInValues> Search;
    };
    std::unique_ptr<TJoinRangeWalk> FJoinRangeWalk;
    bool FindRangeJoinRun(int32_t AFilterHandle, std::vector<int32_t>& ARows);

protected:
    // One walk of every row this session sees (its own changes too) that is not deleted: AEach(value, row number)
    // with the row's value of the column at APosition. False when the rows cannot be keyed by that column: the walk
    // met another session's change, the value is not stored in the row (a computed column), or AEach said so.
    bool WalkStoredColumn(int32_t APosition, const std::function<bool(THLVStaticRowValue&, int32_t)>& AEach);
    // What AEach of WalkStoredColumnFrom answers for a row: walk on, stop after this row, or the rows cannot be keyed.
    enum class TColumnStep { Next, Stop, Refuse };
    // WalkStoredColumn from row ANext on, which AEach may stop after a row; ANext is left at the row after the last
    // one walked (past LastNumber at the end), where a later call resumes.
    bool WalkStoredColumnFrom(int32_t APosition, int32_t& ANext,
                              const std::function<TColumnStep(THLVStaticRowValue&, int32_t)>& AEach);
    // For WalkStoredColumn: a whole-number value's (number, row) added to ARows (a NULL adds nothing); false for a
    // value of another type.
    static bool AddWholeNumberRow(THLVStaticRowValue& AValue, int32_t ANumber,
                                  std::vector<std::pair<int64_t, int32_t>>& ARows);
};

} // namespace hlv
