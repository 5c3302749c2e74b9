// The local cursor with an active index: navigation in the order of that index, bookmarks (keys of the active
// index), Find by key, a key range and a range of index positions, and a row kept across changes by its key.
//
// The cursor's range is the hull of its key ranges: the range set with SetRange, the keys of a sequence range, and
// the smallest and largest key of the rows a narrow filter lets through (fewer than 2 % of the table), so that every
// index walk skips the keys outside it. A filter that is a single range of whole numbers on the active index is that
// range alone, with no bitmap of rows. The rows of SetRange and of a sequence range also enter the filter bitmap,
// so RowCount counts only them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexnav.h"

namespace hlv {

class THLVIndexedLocalCursor;
class THLVLocalDatabaseManager;
class THLVQueryManager;

// The navigator of the active index: it respects the cursor's range, a restricted key (Find without a nearest
// match) and the rows the filters hide.
class THLVCursorIndexNavigator : public THLVIndexNavigator {
public:
    THLVCursorIndexNavigator(THLVIndexedLocalCursor* ACursor, THLVIndexManager* AOwner, int32_t ANumber);

    int32_t GetRowCount() override;
    bool CheckRange(int32_t ARowNumber, int32_t ADirection, bool& AAtEnd) override;
    bool GetRangeInEffect() override;
    THLVValues* GetRangeStartValues() override;
    THLVValues* GetRangeEndValues() override;
    int32_t CheckRangeKey(THLVValues* AKey) override;
    bool GetRestrictedKey() override { return FRestrictedKey; }
    bool AcceptsKeysInRange() override;
    int32_t CheckStepKey(THLVValues* AKey) override;
    int32_t CheckRestrictedKey(THLVValues* AKey) override;
    void SetRestrictedKey(THLVValues& AValues, int32_t APartialLength, bool ACaseInsensitive);
    void ClearRestrictedKey();
    // While set, the navigator walks the whole index: the cursor's range and filters do not apply (a search that
    // answers a filter while the filters are built).
    void SetUnbounded(bool AValue) { FUnbounded = AValue; }
    // Neither unbounded nor restricted: the cursor's own state (range, filters) decides which keys a step accepts.
    bool BoundByCursor() const { return !FUnbounded && !FRestrictedKey; }
    // Kept by the table manager when its cursor closes (no cursor, no position, no restriction), and handed to the
    // next cursor on the same index.
    void SetCursor(THLVIndexedLocalCursor* ACursor);

private:
    THLVIndexedLocalCursor* FCursor;
    bool FUnbounded = false;
    bool FRestrictedKey = false;
    int32_t FRestrictedPartialLength = 0;
    bool FRestrictedCaseInsensitive = false;
    std::unique_ptr<THLVContainedIndexKeyValues> FRestrictedKeyValues;
    // CheckRangeKey with the range in effect (inline: every step of a key range walk asks it).
    [[gnu::always_inline]] inline int32_t CompareWithRange(THLVValues* AKey);
};

// A key range of the active index: start and end keys (partial keys compare over their columns), both included.
struct THLVCursorKeyRange {
    bool Active = false;
    std::unique_ptr<THLVContainedIndexKeyValues> Start;
    std::unique_ptr<THLVContainedIndexKeyValues> End;
    void Clear()
    {
        Active = false;
        Start.reset();
        End.reset();
    }
};

class THLVIndexedLocalCursor : public THLVLocalCursor {
public:
    // The active index is -1 until SetActiveIndex: navigation is refused until then. Without AMapColumns the cursor
    // columns stay empty (the caller sets its own).
    THLVIndexedLocalCursor(THLVTableManager* ATableManager, const String& ACursorName, bool AOpenReadOnly,
                           bool AOpenExclusive, bool AMapColumns = true);
    ~THLVIndexedLocalCursor() override;

    int32_t GetActiveIndex() override { return FActiveIndex; }
    // A text index cannot order rows: refused. Ends a range set with SetRange; filters and a sequence range stay.
    void SetActiveIndex(int32_t AValue) override;
    // For a reader that takes its rows in no particular order (aggregates without grouping, the row search of an
    // UPDATE or DELETE): the index whose key range answers ACondition (a range on one whole-number column with an
    // ascending one-column index) when the range holds at most a fiftieth of the table's rows; -1 otherwise.
    // Walked through that index, the rows are found inside the range, where the default order walks the whole
    // table past them.
    int32_t NarrowRangeIndex(THLVExprToken* ACondition);
    // Makes NarrowRangeIndex's index the active one, remembering the order it replaces in ASavedOrder (-1: none
    // replaced); with no such index a replaced order comes back.
    void UseNarrowRangeOrder(THLVExprToken* ACondition, int32_t& ASavedOrder);
    bool GetRangeInEffect() override { return FBoundingRange.Active; }
    THLVKeyValues* GetRangeStartValues() override { return FBoundingRange.Start.get(); }
    THLVKeyValues* GetRangeEndValues() override { return FBoundingRange.End.get(); }
    bool CalcBoF() override;
    bool CalcEoF() override;
    int32_t GetRowNumber() override;
    void SetRowNumber(int32_t AValue) override;
    void First() override;
    void Last() override;
    void StepNext() override;
    void StepPrior() override;
    // True when the index holds exactly that key (with its row ID); else the cursor stands where the search left.
    bool SetToBookmark(THLVKeyValues& ABookmarkValues) override;
    // 1-based position in index order.
    void SetToSequenceNumber(int32_t AValue) override;
    void SetToRowValues(THLVRowValues& AValues) override;
    // A scan of the visible rows; the row found keeps its place in index order.
    bool Locate(THLVMappedCursorColumns& AColumnsToSearch, THLVValues& AColumnValues, int32_t APartialLength,
                bool ACaseInsensitive) override;
    // Whether the key reached compares equal to AValues (with ANearestMatch over the length of the last character
    // value).
    bool Find(THLVKeyValues& AValues, bool ANearestMatch, bool ACaseInsensitive) override;
    void SetRange(THLVKeyValues& AStartValues, THLVKeyValues& AEndValues) override;
    void CancelRange() override;
    // The rows at positions AStartSeqNumber to AEndSeqNumber of the active index (1-based).
    void SetSequenceRange(int32_t AStartSeqNumber, int32_t AEndSeqNumber) override;
    void CancelSequenceRange() override;
    // Re-finds the current row's key in the active index.
    void Resynchronize() override;
    // Also no range or sequence range, no restricted key, and the index navigator on the current index file.
    bool StandsAsQueryLeft(int32_t AFilterCount) override;
    // Also the index position stands nowhere, as a new cursor's (a unique key's search of the filters takes it).
    void Rest() override;

    // The key of row values for an index (-1: the active one), with the row ID where the index needs it. The key
    // refers to the row's values.
    void BuildIndexKey(THLVRowValues& AValues, int32_t AIndexNumber, THLVIndexKeyValues& AKey);
    // Whether row values lie inside a key range (an inactive range holds every row).
    bool InKeyRange(const THLVCursorKeyRange& ARange, THLVRowValues& AValues);
    // The cursor's range as whole numbers when it is the key range of a filter answered by it alone (an ascending
    // Integer column): a step then compares them directly; false otherwise.
    bool IntegerRangeBounds(int32_t& ALow, int32_t& AHigh) const
    {
        ALow = FIntegerLow;
        AHigh = FIntegerHigh;
        return FIntegerRange;
    }
    // Whether the bounding range came from a narrow filter (fewer than 2 % of the rows).
    bool NarrowedByFilters() const { return FExprRange.Active; }
    // While set, the filters' builds leave out the key range of their few rows (FiltersBuilt reads each row for its
    // key): for a caller that only counts the rows and walks no index after the build. A later walk is still right,
    // testing the keys outside against the filters' bitmap.
    void SkipKeyHull(bool AValue) { FSkipKeyHull = AValue; }
    // The number of a unique index whose only key column is the SmallInt, Integer or BigInt column at
    // AColumnPosition (ascending, not a text index); -1 when the table has none.
    int32_t UniqueIntegerIndex(int32_t AColumnPosition);
    // The row whose key in that index is AKey, read into ARow from the table's rows as they are now, without moving
    // the cursor or building its filters: 1 when read, 0 when no row has the key, -1 when the search cannot tell (it
    // met another session's change, or the row's status is one the cursor's walk skips).
    int32_t SeekUniqueRow(int32_t AIndexNumber, int64_t AKey, THLVCursorRow& ARow);
    // Row ANumber read into ARow as SeekUniqueRow reads its row (from the cache, a read window or the file, without
    // moving the cursor): 1 when read, -1 when it cannot be read so (another session's change met, or a status the
    // cursor's walk skips).
    int32_t ReadRowByNumber(int32_t ANumber, THLVCursorRow& ARow) { return ReadSeekRow(ANumber, ARow); }
    // The number of an index (not a text index, not unique, ascending) whose first key column is the SmallInt,
    // Integer or BigInt column at AColumnPosition; -1 when the table has none.
    int32_t EqualIntegerIndex(int32_t AColumnPosition);
    // Every row whose first key in that index is AKey, in the index's order, read into ARow as SeekUniqueRow reads
    // one, and AVisit called for each (false: stop there). The rows visited, or -1 when the walk cannot tell (it met
    // another session's change, or a row's status is one the cursor's walk skips); the cursor does not move.
    int32_t SeekEqualRows(int32_t AIndexNumber, int64_t AKey, THLVCursorRow& ARow,
                          const std::function<bool()>& AVisit);
    // Whether a row has AKey as its first key in the index AIndexNumber (a unique index as UniqueIntegerIndex finds
    // one with AUnique, else one as EqualIntegerIndex finds), answered by the index alone: 1 yes, 0 no, -1 when the
    // search cannot tell (it met another session's change). Neither the cursor nor its rows are read or moved.
    int32_t SeekAnyRow(int32_t AIndexNumber, bool AUnique, int64_t AKey);
    // SeekEqualRows for a whole-number column that no index answers: the table's rows are walked once, lazily, and
    // every row met is kept by its value of the column at AColumnPosition (kept while the table's update counter
    // holds). The rows of AKey already met are read into ARow in row order, AVisit called for each; while AVisit asks
    // for more, the walk goes on from where it last stopped, keeping what it meets, and visits AKey's rows as it meets
    // them, until AVisit stops it (the walk stops there too) or it reaches the last row (every key is then known).
    // The rows visited, or -1 when the rows cannot be keyed so (a value that is not a stored whole number, another
    // session's change met) or a row cannot be read.
    int32_t SeekColumnRows(int32_t AColumnPosition, int64_t AKey, THLVCursorRow& ARow,
                           const std::function<bool()>& AVisit);
    // JoinFilterAlone for a cursor of exactly this class: its ranges asked without the virtual call.
    bool PlainJoinFilterAlone(int32_t AFilterHandle)
    {
        return !THLVIndexedLocalCursor::RangeFiltersActive() && OnlyJoinFilter(AFilterHandle);
    }

protected:
    bool RangeFiltersActive() override { return FRange.Active || FSeqRange.Active; }
    void BuildRangeBitmap(THLVSparseBitmap& ABitmap) override;
    bool CheckRangeFilters(THLVRowValues& ARowValues) override;
    void FiltersBuilt(bool AConditions) override;
    void FiltersBuilding() override;
    void IndexKeyTaken(int32_t AIndexNumber, THLVIndexKey& AKey, bool AFollowsLast) override;
    void IndexFilterDone(bool ASucceeded) override;
    THLVIndexKey* SearchUniqueKey(int32_t AIndexNumber, THLVValue& AValue, bool& ASearched) override;
    // Whether CalcBoF and CalcEoF answer the index navigator's flags (as this class's do): a step inside the leaf
    // then sets the flags itself. A class whose overrides answer otherwise clears it.
    bool FFlagsFromNavigator = true;
    // A range of whole numbers on the active index when it has one ascending Integer column (an equality on a unique
    // key is answered by SearchUniqueKey, which stays on the row).
    bool AnswerByKeyRange(THLVExprToken* ACondition, int32_t& ARowCount, String& AAccess) override;
    void DropFilterKeyRange() override;
    bool InFilterKeyRange(THLVRowValues& AValues) override;
    int32_t FilterKeyRangeRowsAhead(int32_t ADirection, int32_t AMax) override;
    // The key range of a narrow filter's rows (a copy of it) and the bounding range made from it again.
    std::shared_ptr<void> KeepFilterBounds() override;
    bool RestoreFilterBounds(void* ABounds) override;
    void PositionAfterDelete(THLVCursorRow& ADeletedRow) override;
    // A batch placed by number leaves no index position behind that it did not find.
    void PlacingByNumberEnded() override;

private:
    // SetRowNumber inside a batch placed by number (BeginUpdate(true)) places the row navigator alone: the row's
    // number, flags and values come from it, and the index position is found from the row's key only when a step
    // or placing needs it (Resynchronize, Place), or dropped at the batch's end. A change by row number needs no
    // index position, and an UPDATE by key would otherwise search its key twice a row.
    bool FIndexStale = false;
    THLVCursorIndexNavigator& Navigator();
    THLVIndex* ActiveIndexObject();
    // The navigator goes to the table manager for the next cursor on the table.
    void KeepIndexNavigator();
    std::unique_ptr<THLVContainedIndexKeyValues> NewKey();
    // Puts the row navigator on the index navigator's row (none when the index navigator has no position).
    void Place(int32_t ADirection, bool& AFoundChanges);
    // One row forward or backward in index order.
    void Step(bool ABackward);
    // The positioning frame: the step on the index navigator with the placing, repeated while changes are found.
    void Positioned(int32_t AFunctionCode, bool ACheckChanges, int32_t ASeekDirection,
                    const std::function<void(bool&)>& AStep);
    // The hull of the active key ranges; empty when none is active. The bounding range's key objects are used again.
    void MergeBoundingRange();
    // ATo made equal to AFrom (keys copied into ATo's own key objects of the active index).
    void CopyKeyRange(THLVCursorKeyRange& AFrom, THLVCursorKeyRange& ATo);
    // The smallest and largest key of the rows set in ABitmap.
    void KeyHullOfRows(THLVSparseBitmap& ABitmap, THLVCursorKeyRange& ARange);

    int32_t FActiveIndex = -1;
    std::unique_ptr<THLVCursorIndexNavigator> FIndexNavigator;
    // The range of SetRange, the key range of a sequence range, the narrowing of a filter, and their hull.
    THLVCursorKeyRange FRange;
    THLVCursorKeyRange FSeqRange;
    int32_t FSeqStart = 0;
    int32_t FSeqEnd = 0;
    THLVCursorKeyRange FExprRange;
    // The range of a filter answered by its key range alone (AnswerByKeyRange): its column and bounds.
    THLVCursorKeyRange FFilterKeys;
    int32_t FFilterKeyColumn = 0;
    int32_t FFilterKeyLow = 0;
    int32_t FFilterKeyHigh = 0;
    THLVCursorKeyRange FBoundingRange;
    bool FIntegerRange = false;
    int32_t FIntegerLow = 0;
    int32_t FIntegerHigh = 0;
    // While the filters are built: the key range on the active index of the rows the current filter's index walk
    // took, and the first such range of a filter answered whole by its walk (a bound of the filtered rows).
    THLVCursorKeyRange FWalkKeys;
    THLVCursorKeyRange FWalkHull;
    // Set while the caller's filters are built for a COUNT of their rows alone: no walk follows to use a key hull.
    bool FSkipKeyHull = false;
    // The row a unique key's search of the filters left the index position on, and the table's update counter
    // then (0: no such position): First finds it there while it is the only visible row and nothing changed.
    int32_t FKeyRow = 0;
    int32_t FKeyRowCounter = 0;
    bool FKeySearched = false;
    bool FirstFromKeyRow();
    // The rows of a key that SeekEqualRows reads from the index's pages in one search; a key with more is walked.
    static constexpr int32_t SeekRowsBatch = 16;
    // The row numbers of AKey's entries in the non-unique index AIndex, as THLVIndexNavigator::FindKeyRows gives
    // them (its whole-number search from the page bytes first).
    int32_t FindEqualKeyRows(THLVIndexNavigator& AIndex, int64_t AKey, int32_t* ANumbers, int32_t AMax,
                             bool& AChanges);
    // SeekUniqueRow's search key (one value of the key column's type), made at its first use.
    std::unique_ptr<THLVContainedValue> FSeekValue;
    std::unique_ptr<THLVValues> FSeekKey;
    // The row number SeekUniqueRow read last: a row just after it is read from the file with the rows that follow
    // (keys that come in the order of the table's rows, as a join of two tables filled alike has them).
    int32_t FSeekLastNumber = 0;
    // The row number of AKey in the unique index AIndex, from FindUniqueInteger's answer (ANumber, AChanges) or else
    // the general search: 0 none, -1 when the search cannot tell (it met another session's change).
    int32_t UniqueKeyNumber(THLVIndexNavigator& AIndex, int64_t AKey, int32_t ANumber, bool AChanges);
    // SeekUniqueRow past a row found and held (ANumber and AChanges: FindUniqueInteger's answer): the general
    // search, a number without a row, a row read from the file.
    int32_t SeekUniqueRowOtherwise(THLVIndexNavigator& AIndex, int64_t AKey, int32_t ANumber, bool AChanges,
                                   THLVCursorRow& ARow);
    // The row ANumber into ARow from the cache, a read window or the file: 1, or -1 when it cannot be read so.
    int32_t ReadSeekRow(int32_t ANumber, THLVCursorRow& ARow);
    // SeekUniqueRow's search key set to AKey as a value of the index's first key column's type: false when no
    // value of that type is AKey.
    bool SetSeekKey(THLVIndexNavigator& AIndex, int64_t AKey);
    // SeekUniqueRow's answer for row ANumber held as AHeld: its identity and bytes into ARow (1), or -1 for a status
    // the cursor's walk skips.
    int32_t TakeSeekRow(int32_t ANumber, const THLVHeldRow& AHeld, THLVCursorRow& ARow);
    // Whether the filters show the row a unique key's search stays on (FKeyRow).
    bool KeyRowVisible();
    // SeekColumnRows' rows of a column: those met by the walk so far (not deleted, whose value is not NULL), found by
    // their value, with the update counter and statement execution they were read at; Refused when the column's rows
    // cannot be keyed.
    struct TColumnRows {
        int32_t Position = -1;
        int32_t UpdateCounter = 0;
        uint64_t Execution = 0;
        bool Refused = false;
        // The row the walk goes on from; Complete once it has passed the last row.
        int32_t Next = 1;
        bool Complete = false;
        // Set while SeekColumnRows visits rows (a visit that asked for this column's rows again is refused).
        bool Walking = false;
        // A row met, and the next one met with the same value (-1: none), as an index into Met.
        struct TRow {
            int32_t Number;
            int32_t NextSame;
        };
        std::vector<TRow> Met;
        // Open addressing by value: each value's first and last row in Met (First < 0: an empty slot).
        struct TKey {
            int64_t Key;
            int32_t First;
            int32_t Last;
        };
        std::vector<TKey> Slots;
        int32_t Keys = 0;
        int32_t Shift = 64;

        // Forgets every row met: the walk starts again from the first row.
        void Reset();
        // The first row met with the value AKey, as an index into Met; -1 for none.
        int32_t FirstOf(int64_t AKey) const;
        void Add(int64_t AKey, int32_t ANumber);

    private:
        size_t Home(int64_t AKey) const
        {
            return static_cast<size_t>((static_cast<uint64_t>(AKey) * 0x9E3779B97F4A7C15ULL) >> Shift);
        }
        void Rehash(size_t ACapacity);
    };
    std::deque<TColumnRows> FColumnRows;
    TColumnRows& ColumnRows(int32_t AColumnPosition);
};

// The value of a table reference of a statement (a FROM table, the target of INSERT, UPDATE or DELETE): the table's
// cursor, opened in the token's database (else the context's current one) on the primary key, its active row that
// column references read, and the row combinations of the table with the tables joined to it, as nested loops: a
// join's condition is the query filter (the join token's FilterObject) of the joined table's cursor, evaluated again
// for every outer row. Rows deleted while a statement works on a static cursor are skipped. (Its code is in
// hlvlocalindexcursor_tableref.cpp.)
class THLVCursorValue : public THLVLocalReferenceValue {
public:
    THLVCursorValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* ATableToken, int32_t ACharacterSetToUse);
    ~THLVCursorValue() override;

    THLVLocalDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    THLVIndexedLocalCursor* Cursor() const { return FCursor.get(); }
    // The row that the table's column references read: the cursor's own row, or for a joined table the row kept
    // for the outer values (see TJoinRows), shown in its place without a copy. Only a table that is never joined
    // (a statement's target) is written through it.
    THLVCursorRow* ActiveRow() const { return FShownRow; }
    // The cursor reads a view built into a result table (built again at each Open).
    bool ViewResult() const { return FViewResult; }
    // A derived table (a query in FROM): its own query manager builds the query's result at each Open (or answers
    // the one before while the tables it read are unchanged) and the cursor reads that result table.
    bool Derived() const;
    // A derived table whose reader only counts its rows (see THLVQueryManager::SetRowsOnlyCounted), passed to its
    // query at each Open.
    void SetRowsOnlyCounted(bool AValue) { FRowsOnlyCounted = AValue; }
    // The table reference's value, or nullptr when the token has none of this kind. Column references ask this for
    // every use: a table reference's value is exactly this class, which the type's identity tells without a call or
    // the search of a dynamic_cast (which stays for anything else).
    static THLVCursorValue* Of(THLVExprToken* ATableToken)
    {
        THLVValue* value = ATableToken != nullptr ? ATableToken->Value.get() : nullptr;
        if (value != nullptr && typeid(*value) == typeid(THLVCursorValue))
            return static_cast<THLVCursorValue*>(value);
        return value != nullptr ? OfOther(value) : nullptr;
    }

    // Opens the cursor (or refreshes an open one) and reads the first row. APlace false: a cursor already open is
    // refreshed only and its active row cleared, for a caller that places the cursor itself before it reads a row
    // (an UPDATE or DELETE, which searches its key or walks from the first row).
    void Open(bool APlace = true);
    // For a search that places the active row itself (SeekActiveRow, SeekActiveRows): an open cursor of a plain
    // table is brought up to date with the table (the changes others made since) without going to its first row;
    // anything else opens as Open does.
    void RefreshForSeek();
    // The active row's value of the cursor's first column; 1000 naming the table, line and column before Open.
    THLVValue& GetReferencedValue() override;
    // Each answers whether a row combination is current; a progress handler that answers stop clears AContinue.
    bool FirstRow(bool AWantProgress, bool& AContinue);
    bool LastRow(bool AWantProgress, bool& AContinue);
    bool NextRow(bool AWantProgress, bool& AContinue);
    bool PriorRow(bool AWantProgress, bool& AContinue);
    // Re-reads the current row (whatever its status) and positions the joins for it.
    bool RefreshRow(bool AWantProgress, bool& AContinue);
    // The row of a plain table (every row visible: no filter, range or view between) whose key in the unique
    // whole-number index AIndexNumber is AKey made the active row, read from the table's rows as they are now
    // without moving the cursor (see THLVIndexedLocalCursor::SeekUniqueRow): 1 when read, 0 when no row has the key
    // (the active row is then empty), -1 when the search cannot tell or the table is not such a table (nothing
    // changed).
    int32_t SeekActiveRow(int32_t AIndexNumber, int64_t AKey);
    // SeekActiveRow for every row whose first key in the index AIndexNumber (see EqualIntegerIndex) is AKey, each
    // the active row for AVisit in turn (false: stop): the rows visited (0: none, the active row then empty), -1
    // when the walk cannot tell or the table is not such a table. The caller discards what an answer of -1 visited.
    int32_t SeekActiveRows(int32_t AIndexNumber, int64_t AKey, const std::function<bool()>& AVisit);
    // SeekActiveRows for the rows whose whole-number column at AColumnPosition, which no index answers, is AKey
    // (see THLVIndexedLocalCursor::SeekColumnRows).
    int32_t SeekActiveColumnRows(int32_t AColumnPosition, int64_t AKey, const std::function<bool()>& AVisit);
    // Whether a row of such a table has AKey as its first key in the index AIndexNumber (AUnique: a unique one),
    // from the index alone (see THLVIndexedLocalCursor::SeekAnyRow): 1 yes, 0 no, -1 when the search cannot tell or
    // the table is not such a table. The active row is not read.
    int32_t SeekAnyRow(int32_t AIndexNumber, bool AUnique, int64_t AKey);
    // The numbers of the rows a walk from the first row to the last shows, in its order (appended to ANumbers), for a
    // caller that needs only the numbers: a step that leaves its row pending (an index walk) gives the number without
    // a read of the row. False, with nothing done, for a table with joins or a row handler (their walks read rows).
    bool WalkRowNumbers(std::vector<int32_t>& ANumbers);
    // As a joined table whose columns nothing reads (a build that only counts the combinations): the rows of a run
    // (see StepRun) are shown by their numbers alone, their values not read. A run holds exactly the rows its join
    // filter lets through, as the index or the keyed rows gave them; rows the cursor walks are read as before.
    void SetRunRowsCountedOnly(bool AOnly) { FRunRowsCountedOnly = AOnly; }
    // The join list's only join, when the table has exactly one (nullptr otherwise).
    THLVExprToken* OnlyJoin() const { return JoinCount() == 1 ? Join(0) : nullptr; }

private:
    // Of for a value whose type is not exactly this class.
    static THLVCursorValue* OfOther(THLVValue* AValue);
    // SeekActiveRows through the index AIndexNumber, or (-1) through the rows keyed by the column AColumnPosition.
    int32_t SeekActiveRowsBy(int32_t AIndexNumber, int32_t AColumnPosition, int64_t AKey,
                             const std::function<bool()>& AVisit);
    THLVExprToken* Join(int32_t AIndex) const;
    int32_t JoinCount() const;
    void ReadActiveRow();
    void FirstActiveRow();
    void LastActiveRow();
    void NextActiveRow();
    void PriorActiveRow();
    // The joined table's filter evaluated for the current row and its first (ABackward: last) row combination;
    // true also for a left join without a match.
    bool PositionJoin(THLVExprToken* AJoin, bool ABackward, bool AWantProgress, bool& AContinue);
    // The outer values of a kept join row (see TJoinRows): one whole number as itself, other values as text.
    struct TJoinKey;
    struct TJoinRows;
    // The joined row kept for the join's outer values (the key of its filter): true when the key is known, with
    // AFound saying whether a row matched (it is then the active row and the only one of the combination).
    bool KeptJoinRow(THLVLocalFilter& AFilter, TJoinKey& AKey, bool& AFound);
    // PositionJoin's way for a join whose key is one whole-number outer column (resolved once per walk, see
    // ResolveQuickJoin), without the general path's filter, key and call chain: the outer row's number finds its
    // single kept row, or once rows are no longer kept (SeekJoinRow), a search of the unique index finds it. 1 when a
    // row is shown (the combination's only one), 0 when no row matched (the caller shows the join's NULL row or
    // none), -1 when the general path must decide. Only a joined table without joins of its own has kept rows.
    int32_t QuickJoinRow(THLVExprToken* AJoin);
    // QuickJoinRow once ARows (FJoinRows) are known to be resolved for the join, with no first row pending.
    int32_t ResolvedJoinRow(TJoinRows& ARows);
    // Notes what QuickJoinRow needs of the join, once per walk (the kept rows hold it).
    void ResolveQuickJoin(THLVExprToken* AJoin, THLVLocalFilter& AFilter);
    // A new key of a join on a unique whole-number key of this table: its row found by a search of that index instead
    // of the filter's build and walk, and kept (while kept rows are found again) or shown from one row object.
    // True when the search answered (AFound: a row matched, now the active row and the combination's only one).
    bool SeekJoinRow(THLVLocalFilter& AFilter, const TJoinKey& AKey, bool& AFound);
    // Whether this table can show its join's rows as a run (FRunRows) without its cursor: a plain table without
    // joins of its own, row handler or BLOB columns.
    bool ShowsRuns();
    // After ActivateJoinFilter: the join's rows taken as a run when the filter's build found them so; false
    // otherwise (the cursor is walked).
    bool TakeJoinRun(THLVLocalFilter& AFilter);
    // Before it: the run found without a build (THLVLocalCursor::FindJoinRun).
    bool FindJoinRun(THLVLocalFilter& AFilter);
    // The run's first row from place AFrom on in direction ADirection (1 or -1) shown: false, with an empty active
    // row, when none is left.
    bool StepRun(int32_t AFrom, int32_t ADirection);
    // QuickJoinRow's search of the number (rows no longer kept): as QuickJoinRow answers.
    int32_t QuickSeekRow(TJoinRows& ARows, int64_t ANumber);
    // The unique index that SeekJoinRow searches for the filter, or -1.
    int32_t UniqueSeekIndex(THLVLocalFilter& AFilter);
    // After the first row of a new key: the row is kept once the next step finds no second one.
    void KeepJoinRow(THLVLocalFilter& AFilter, const TJoinKey& AKey, bool AFound);
    void ForgetJoinRows();
    // Each walk of this table starts with no rows kept for its joined tables.
    void ForgetJoinedRows();
    bool PositionJoins(bool ABackward, bool AWantProgress, bool& AContinue);
    void PositionJoinsAtEnd(bool AWantProgress, bool& AContinue);
    // The next (ABackward: prior) combination of the joins up to AIndex for the current row.
    bool StepJoinCombination(int32_t AIndex, bool ABackward, bool AWantProgress, bool& AContinue);
    // NextRow of a table with joins (AJoins: the join list, not empty; apart, so that a table without joins steps
    // without its work).
    bool NextCombination(THLVExprToken& AJoins, bool AWantProgress, bool& AContinue);
    // From the current own row on: the first (ABackward: last) one whose joins find a combination.
    bool SeekCombination(bool ABackward, bool AWantProgress, bool& AContinue);
    // A left outer join without a matching row: the joined table's row is all NULL.
    void ClearActiveRow();
    // The own row shown again before it is written or a kept row goes: it takes the shown kept row's content first,
    // so that it stands exactly as when kept rows were copied into it.
    void ShowOwnRow()
    {
        if (FShownRow != FActiveRow.get())
            ShowOwnRowAgain();
    }
    void ShowOwnRowAgain();
    // The own row replaced (nullptr: gone) and shown.
    void SetOwnRow(std::unique_ptr<THLVCursorRow> ARow);
    // 1000-range cursor error naming the table, its line and column, and the reason.
    [[noreturn]] void RaiseAt(const String& AReason) const;
    // The context's current database, opened (shared) for this value; AFor completes the error without one.
    THLVLocalDatabaseManager* OpenCurrentDatabase(const char16_t* AFor);

    THLVLocalDatabaseManager* FDatabaseManager = nullptr;
    std::unique_ptr<THLVQueryManager> FDerived;
    std::unique_ptr<THLVIndexedLocalCursor> FCursor;
    std::unique_ptr<THLVCursorRow> FActiveRow;
    // What ActiveRow answers: FActiveRow, or a row of FJoinRows while FKeptRow.
    THLVCursorRow* FShownRow = nullptr;
    bool FViewResult = false;
    bool FRowsOnlyCounted = false;
    // As a joined table: the rows its join found for each key of outer values, when at most one matched, kept for
    // one walk of the outer table (an equality on a unique key finds the same row again without a search).
    std::unique_ptr<TJoinRows> FJoinRows;
    // The active row came from FJoinRows: the cursor was not moved, and the combination has no other row.
    bool FKeptRow = false;
    // As a joined table without joins of its own: the rows the join filter let through for the current outer row,
    // when its build took them from the joined column's equal keys (THLVLocalCursor::JoinRunRows), walked by their
    // place in that list with the cursor left where it is; FRunPlace is the shown row's place (-1: no run, the
    // cursor is walked).
    std::vector<int32_t> FRunRows;
    int32_t FRunPlace = -1;
    // Whether the table has a BLOB column (-1: not yet asked): such rows are always read through the cursor.
    int8_t FBlobColumns = -1;
    // The run's rows are shown without their values (SetRunRowsCountedOnly).
    bool FRunRowsCountedOnly = false;
    // As the table joins others: every joined table stands on its kept row, as the last step found them (cleared
    // by every other move and by anything that positions a join), so that the next step has no other combination
    // of this row to try first.
    bool FJoinsKept = false;
};

} // namespace hlv
