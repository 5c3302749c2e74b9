// Navigation of a table's rows in the order of one index: exact, prefix and partial searches with ranges and
// restricted keys, steps through the leaf chain, approximate counts for the optimiser, and the insert and delete of
// keys with the tree maintenance (page splits, merges, new and promoted roots).
//
// A position is a leaf and a key on it: the index cache's page of that leaf, read in place while the navigator holds
// one use of it, or a private copy of the leaf. A walk (First, Last, Next, Prior, SearchToWalk) reads an unchanged
// cached leaf in place; the manager has every such navigator copy its leaf before anything may change or free a
// cached page (see THLVIndexManager::DetachReaders), so a position sees its leaf as it was when it stepped onto it,
// as a copy would. A leaf changed in the cache but not yet written, and the leaf of Search, are copied at once.
// Next and Prior step inside the leaf and fetch the neighbour leaf by its links. Besides the leaf read in place only
// the leaf that AfterLastEntry keeps for the insert that follows it stays in use between calls. Read operations stop
// with FoundChanges when a cache miss finds the file changed by another session; the caller resynchronises (for
// example with GotoKey from its bookmark) and repeats.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/common/hlvnavigate.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexmgr.h"

namespace hlv {

// One step of a descent: a cached page (or none) and a key on it.
class THLVIndexLevel : public THLVBaseObject {
public:
    THLVIndexLevel(int32_t ACharacterSet, THLVIndex* AIndex);

    THLVIndexPage* Page() const { return FPage; }
    // Points the key at the page and, for a page, moves it to the first entry.
    void SetPage(THLVIndexPage* AValue);
    THLVIndexKey& Key() { return *FKey; }

private:
    THLVIndexPage* FPage = nullptr;
    std::unique_ptr<THLVIndexKey> FKey;
};

class THLVIndexNavigator : public THLVNavigator {
public:
    THLVIndexNavigator(THLVIndexManager* AOwner, int32_t ANumber);
    ~THLVIndexNavigator() override;

    THLVIndexManager* IndexManager() const { return FIndexManager; }
    int32_t IndexNumber() const { return FIndexNumber; }
    void SetIndexNumber(int32_t AValue);
    THLVIndex* Index() const { return FIndex; }
    // The leaf of the position (the cached page read in place, or the private copy): read only.
    THLVIndexPage& Page() { return *FLeaf; }
    THLVIndexKey& Key() { return *FKey; }

    int32_t GetRowCount() override;
    void ClearPosition() override;
    // The navigator as a new one on the same index: no position, no page held, nothing remembered of the tree
    // (leaves, stamps, the last key) and no leaf filling. For the index's files about to be emptied: their pages
    // go, and the navigator's keys and levels, which only depend on the index's layout, are kept.
    void Reset();
    bool CheckRange(int32_t ARowNumber, int32_t ADirection, bool& AAtEnd) override;
    int32_t GetRowNumber() override;
    int32_t GetReadAhead(int32_t AStartingRowNumber, int32_t ADirection, int32_t AMaxReadAhead) override;
    // 0 positioned on a matching key, 1 on the first greater one (or none), -1 on a smaller one.
    int32_t Search(THLVValues& ASearchValues, int32_t APartialLength, bool ACaseInsensitive,
                   bool& AFoundChanges) override;
    // Search (a full key, no prefix) for the start of a walk: the leaf it ends on is read in place, as First reads
    // its leaf, instead of copied. For a position that the caller steps from at once; one that stays (a key check,
    // a row found for a change) takes Search.
    int32_t SearchToWalk(THLVValues& ASearchValues, bool& AFoundChanges);
    // Positioning by row number is not offered in index order: nothing moves.
    bool GotoNumber(int32_t ANewNumber, int32_t ADirection, bool& AFoundChanges) override;
    // The N-th entry (1-based), walking from the nearer end.
    void GotoSequenceNumber(int32_t ANewSequenceNumber, bool& AFoundChanges) override;
    bool First(bool& AFoundChanges) override;
    bool Next(bool& AFoundChanges) override;
    bool Prior(bool& AFoundChanges) override;
    bool Last(bool& AFoundChanges) override;

    // The exact entry of key values and row ID (the row ID only where entries carry one): 0 when it is there,
    // else the position is the next entry (answer 1) or, when no entry follows, the last one (answer -1).
    int32_t GotoKey(THLVKeyValues& ANewKeyValues, bool& AFoundChanges);
    // The row entries whose keys order from AStart to AEnd (both included, AStart not after AEnd), counted leaf by
    // leaf from a descent to the start; the range and restricted key of a derived navigator do not apply, and the
    // position does not move.
    int32_t CountEntries(THLVValues& AStart, THLVValues& AEnd, bool& AFoundChanges);
    // The row number of the entry whose key equals AValues (every column, none NULL) in an index of unique keys, by
    // a descent that leaves the position where it was: 0 when no entry has the key, -1 when the index's keys are not
    // unique.
    int32_t FindUniqueKey(THLVValues& AValues, bool& AFoundChanges);
    // FindUniqueKey for an index of unique keys on one ascending SmallInt, Integer or BigInt column and a whole
    // number (0 for one outside the column's range): the child numbers and the leaf's row number are read from the
    // cached pages' bytes, one page at a time. -1 when it cannot answer that way (another kind of index, a page
    // whose bytes or type are not as expected): the general search then answers (and reports what is wrong).
    int32_t FindUniqueInteger(int64_t AValue, bool& AFoundChanges);
    // The row numbers of the entries whose leading key values equal AValues (none NULL), in the index's order, into
    // ANumbers (room for AMax): how many there are, AMax + 1 when there are more (ANumbers then holds the first
    // AMax). Read from the cached pages in place by a descent that leaves the position where it was and holds no page
    // once it returns; 0 with AFoundChanges when another session's change was met on the way.
    int32_t FindKeyRows(THLVValues& AValues, int32_t* ANumbers, int32_t AMax, bool& AFoundChanges);
    // FindKeyRows for an index of non-unique keys whose first key column is an ascending SmallInt, Integer or BigInt
    // and a whole number: WalkIntegerKeyRows of that one value. -1 when it cannot answer that way: FindKeyRows then
    // answers.
    int32_t FindIntegerKeyRows(int64_t AValue, int32_t* ANumbers, int32_t AMax, bool& AFoundChanges);
    // The row numbers of the entries whose first key value lies from ALow to AHigh (both included; NULL keys never),
    // in the index's order, each handed to AAdd, which answers false to stop the walk (it then answers -2); else how
    // many there were. For an index of non-unique keys whose first key column is an ascending SmallInt, Integer or
    // BigInt: a descent to the first key not below ALow and a walk along the leaves, the child and row numbers read
    // from the cached pages' bytes one page at a time (as FindUniqueInteger reads them); the position does not move
    // and no page is held once it returns. -1 when it cannot answer that way (another kind of index, a page whose
    // bytes or type are not as expected); 0 with AFoundChanges when another session's change was met on the way.
    int32_t WalkIntegerKeyRows(int64_t ALow, int64_t AHigh, const std::function<bool(int32_t)>& AAdd,
                               bool& AFoundChanges);
    // Restores the flags of a bookmark after GotoKey.
    void SetBoundaryFlags(bool ABookmarkBOF, bool ABookmarkEOF, bool& AFoundChanges);
    // Approximate entries before the first match, up to the last match, and in all.
    int32_t GetRowCountEstimate(THLVValues& ASearchValues, int32_t APartialLength, bool& AFoundChanges,
                                bool ACaseInsensitive);
    int32_t GetNextRowCountEstimate(THLVValues& ASearchValues, int32_t APartialLength, bool& AFoundChanges,
                                    bool ACaseInsensitive);
    int32_t GetLastRowCountEstimate(bool& AFoundChanges);
    // Whether the index holds the entry with these key values and row ID, pointing at AExistingNumber.
    bool Verify(THLVKeyValues& AExistingValues, int32_t AExistingNumber);
    // True when the key values order after the tree's last entry, known without a descent from this navigator's
    // last insert (see Insert): no entry has them then. False when that is not known that way.
    // With AKeepLeaf a true answer keeps that rightmost leaf in use for the Insert of the same values with
    // AAfterLastEntry, which then appends to it without fetching it again or building a path; whoever asks for it
    // gives it back with ReleaseKeptLeaf when that Insert does not follow (an Insert takes the kept leaf in any
    // case).
    bool AfterLastEntry(THLVValues& AValues, bool AKeepLeaf = false);
    // The same for the present Integer of a key of one ascending Integer column, as a number: true only when the
    // number orders after the tree's last key as this navigator's last append or check left it known (see
    // FAppendKey), without a page. A true answer keeps the number for the Insert of the same values with
    // AAfterLastEntry, which then fetches the rightmost leaf once and writes the number into it (used once;
    // ReleaseKeptLeaf forgets it).
    bool IntegerAfterLastEntry(int32_t ANumber);
    // IntegerAfterLastEntry for the key of a row: its one key column's value read from the row's values (by the
    // column's position) without building key values; false for anything but a present Integer.
    bool RowIntegerAfterLastEntry(THLVValues& ARowValues);
    // The insert of the number IntegerAfterLastEntry kept, for the row ANewNumber, when the rightmost leaf is still
    // queued for writing (see THLVIndexManager::QueuedPage), the tree as the check saw it and the entry fits: the
    // number goes to the end of the leaf without key values, a descent or a page use. False, with nothing changed
    // and the number still kept for Insert, otherwise.
    bool AppendKeptInteger(int32_t ANewNumber);
    // Gives back the leaf that AfterLastEntry kept, if any (nothing when the cache has been discarded since).
    void ReleaseKeptLeaf() noexcept;

    // The step of a walk whose keys nothing but their order decides, or with ABounded an index of unique keys on one
    // Integer column and whole-number bounds: the caller knows that no other range, no restricted key and no hidden
    // row applies and that the table has not changed since it last looked. The neighbouring entry inside the leaf
    // copy (with ABounded only when its key lies from ALow to AHigh), with the flags a checked step leaves there
    // (neither end); false, without moving, at the copy's end, for a key outside the bounds, or without a position
    // (Next or Prior decides then). (Inline: a walk steps so from entry to entry; the tree and index checks of Next
    // are those of the leaf's crossing.)
    bool StepInLeaf(bool ABackward, bool ABounded = false, int32_t ALow = 0, int32_t AHigh = 0)
    {
        THLVIndexPage& page = *FLeaf;
        THLVIndexKey& key = *FKey;
        const int32_t count = page.KeyCount();
        if (count == 0)
            return false;
        if (page.UniqueKeys() && key.FIndexPage == &page) {
            // One row entry per key: the key's offsets move by one entry (as Position would compute them).
            const int32_t at = key.FKeyIndex + (ABackward ? -1 : 1);
            if (at < 0 || at >= count)
                return false;
            const int32_t offset = key.FPageOffset + (ABackward ? -page.KeyStreamSize() : page.KeyStreamSize());
            if (ABounded) {
                // The key's first column in place: a NULL flag byte, then the number.
                const uint8_t* value = page.BufferStream().Memory() + offset +
                                       static_cast<THLVIndexKeyValue*>(key.Items(0))->KeyOffset();
                int32_t number;
                std::memcpy(&number, value + 1, 4);
                if (value[0] == 0 || number < ALow || number > AHigh)
                    return false;
            }
            key.FKeyIndex = at;
            key.FRowIndex = 0;
            key.FPageOffset = offset;
        } else if (ABounded || !(ABackward ? key.Prior() : key.Next()))
            return false;
        FIndexManager->SetIndexNumber(FIndexNumber);
        FBOF = false;
        FEOF = false;
        return true;
    }
    // The current entry's row number (GetRowNumber without its virtual call; read in place with unique keys).
    int32_t EntryRowNumber()
    {
        THLVIndexPage& page = *FLeaf;
        if (page.KeyCount() == 0)
            return 0;
        THLVIndexKey& key = *FKey;
        if (!page.UniqueKeys() || key.FIndexPage != &page)
            return key.Number();
        int32_t number;
        std::memcpy(&number, page.BufferStream().Memory() + key.FPageOffset + page.KeySize(), 4);
        return number;
    }

    // Whether the position's leaf is the index cache's page, read in place.
    bool ReadsInPlace() const { return FInPlace; }
    // The position's cached leaf becomes a private copy of it, as it is now, and the page is given back (the
    // position is kept). The manager calls it before a cached page may change (see THLVIndexManager::DetachReaders).
    void DetachLeaf() noexcept;

    // ---- Hooks of the derived navigators --------------------------------------------------------------------------------
    virtual bool GetRangeInEffect() { return false; }
    virtual THLVValues* GetRangeStartValues() { return nullptr; }
    virtual THLVValues* GetRangeEndValues() { return nullptr; }
    // -1 before the range (or no key), 1 after it, 0 inside or without a range.
    virtual int32_t CheckRangeKey(THLVValues* /*AKey*/) { return 0; }
    virtual bool GetRestrictedKey() { return false; }
    // Whether CheckRange accepts every key inside the range (no restricted key, no rows hidden otherwise): a step
    // that found its key inside the range then needs no further check of its position.
    virtual bool AcceptsKeysInRange() { return !GetRestrictedKey(); }
    // The key compared with the restricting values; 0 without a restriction.
    virtual int32_t CheckRestrictedKey(THLVValues* /*AKey*/) { return 0; }
    // CheckRangeKey for the key that a step reached inside its leaf, or StepKeyAccepted when the key is a position
    // as it comes: inside the range (or no range), no restricted key, no rows hidden otherwise, and rows to show.
    // The step then needs no further check of its key or position, which would accept it at once: one question
    // instead of the several that the checks ask.
    static constexpr int32_t StepKeyAccepted = 2;
    virtual int32_t CheckStepKey(THLVValues* AKey)
    {
        const int32_t range = CheckRangeKey(AKey);
        return range == 0 && AcceptsKeysInRange() && GetRowCount() > 0 ? StepKeyAccepted : range;
    }

    // ---- Changes (under the table's write lock) ----------------------------------------------------------------------
    // AAfterLastEntry: AfterLastEntry has just answered true for these values (the insert then needs no comparison
    // with the last entry while the tree is still as that answer saw it).
    // Keys inserted in the index's order from now on (AValue true): the rightmost leaf that an insert at its end
    // overflows keeps all but that entry instead of half of them, so that the leaves come out full.
    void SetFillLeaves(bool AValue) { FFillLeaves = AValue; }
    void Insert(THLVKeyValues& ANewValues, int32_t ANewNumber, bool AAfterLastEntry = false);
    // Removes the entry with these key values and row ID; error 601 when it is missing (a text index ignores it).
    void Delete(THLVKeyValues& AExistingValues, int32_t AExistingNumber);
    void Update(THLVKeyValues& AExistingValues, int32_t AExistingNumber);

private:
    THLVIndexManager* FIndexManager;
    int32_t FIndexNumber;
    THLVIndex* FIndex = nullptr;
    // The private copy of the position's leaf.
    std::unique_ptr<THLVIndexPage> FPage;
    // The position's leaf: FPage, or with FInPlace the cached page itself, held with one use while the navigator is
    // noted as a reader with the manager.
    THLVIndexPage* FLeaf = nullptr;
    bool FInPlace = false;
    // A search under way settles in place (SearchToWalk).
    bool FSearchToWalk = false;
    std::unique_ptr<THLVIndexKey> FKey;
    std::unique_ptr<THLVIndexKey> FReadAheadKey;
    std::unique_ptr<THLVIndexLevel> FNavigateLevel;
    std::unique_ptr<THLVIndexLevel> FRootLevel;
    std::unique_ptr<THLVIndexLevel> FSplitLevel;
    std::unique_ptr<THLVIndexLevel> FMergeLevel;
    int32_t FLevel = 0;
    std::vector<std::unique_ptr<THLVIndexLevel>> FLevels;
    // After an insert that went after the last entry of the tree: the rightmost leaf then and the index's change
    // stamp after the insert (FAppendLeaf 0: none). While the stamp is unchanged the tree is as that insert left
    // it, so a greater key goes to the end of that leaf without a descent.
    int32_t FAppendLeaf = 0;
    uint64_t FAppendStamp = 0;
    // An index of one ascending Integer column (known with the index, see Begin): the tree's last key is kept as a
    // number with the rightmost leaf (FAppendKeyKnown; forgotten by every NoteAppend that does not set it, and
    // trusted under FAppendStamp only, as the leaf), so a check of a greater Integer compares two numbers, and the
    // append of the values it kept the leaf for writes that number into the leaf (FKeptKey, used once).
    bool FIntegerKey = false;
    bool FAppendKeyKnown = false;
    int32_t FAppendKey = 0;
    bool FKeptKeyKnown = false;
    bool FFillLeaves = false;
    int32_t FKeptKey = 0;
    // The append lane of such a key: after an append of a number into the queued rightmost leaf (AppendKeptInteger),
    // that leaf's cached page (no use counted), the manager's UncacheCount, the definition stamp under which the
    // index object and the key column's row-value position (FLanePosition) were seen. While FAppendStamp is the
    // tree's stamp and the definition stamp holds, the index object is the one Begin found, RequiresRebuild is
    // still false (raising it moves the tree's stamp), the leaf's layout is what that append checked (a leaf with
    // unique 5-byte keys, no next leaf, the root flag right) and its last key is FAppendKey; while the UncacheCount
    // holds the page is still that leaf's cached buffer. The next check then reads the row's number and compares
    // it, and the next append asks only whether the page is still queued and has room. (nullptr: no lane; closed
    // wherever FAppendLeaf changes.)
    THLVIndexPage* FLanePage = nullptr;
    uint64_t FLaneUncacheCount = 0;
    uint64_t FLaneDefinitionStamp = 0;
    int32_t FLanePosition = 0;
    // What the last check by row (RowIntegerAfterLastEntry) saw: the key column's position under that definition
    // stamp (0: none), from which an append opens the lane.
    uint64_t FCheckedDefinitionStamp = 0;
    int32_t FCheckedPosition = 0;
    // After an exact search (the uniqueness check before an insert): the leaf its descent ended on and the stamp
    // then. An insert into a primary-key index while the stamp is unchanged goes to that leaf without a descent of
    // its own when the leaf's bounds show that the descent would end there too.
    int32_t FSearchLeaf = 0;
    uint64_t FSearchStamp = 0;
    // FindUniqueInteger's last leaf, the stamp then and the entry it ended on (FUniqueLeaf 0: none): while the stamp
    // is unchanged the next search looks there first.
    int32_t FUniqueLeaf = 0;
    // The bytes of the index's key value when it is one ascending SmallInt, Integer or BigInt column (2, 4, 8), else
    // 0 (known with the index, see Begin).
    int32_t FUniqueKeyWidth = 0;
    // The offset of that key value in an entry (with FUniqueKeyWidth).
    int32_t FUniqueKeyOffset = 0;
    // The same for the first key column of an index of one or more columns whose first is such a column (0: not).
    int32_t FLeadKeyWidth = 0;
    int32_t FLeadKeyOffset = 0;
    // The cached page of FUniqueLeaf as HeldBuffer answered it (no use counted; nullptr: none) and the manager's
    // UncacheCount then: while the count holds, the page is still that number's cached page and the next search
    // takes it without a cache lookup. (Its bytes are trusted under FUniqueStamp only, as the leaf.)
    THLVIndexPage* FUniquePage = nullptr;
    uint64_t FUniqueUncacheCount = 0;
    // The entries of a unique-keys page of one whole-number column as a search for a number reads them from the
    // page's bytes: entry i's key (a flag byte, 0 for NULL, and the number in Width bytes) at Entries + i * Stride +
    // KeyOffset, its number (row or child page) after the key's bytes.
    struct TIntegerEntries {
        const uint8_t* Entries = nullptr;
        int32_t Stride = 0;
        int32_t KeyOffset = 0;
        int32_t Width = 4;
        int32_t NumberOffset = 0;
        int32_t Count = 0;

        // False when the page's bytes do not hold its entries as such a page's (the general search reports it).
        bool Open(THLVIndexPage& APage, int32_t AKeyOffset);
        // Entry AIndex's key against AValue: -1 smaller or NULL (NULL orders first), 0 equal, 1 greater.
        int32_t Compare(int32_t AIndex, int64_t AValue) const;
        int32_t Number(int32_t AIndex) const;
        // The page search's bisection (stopping at an equal key): the entry compared last, AResult its comparison.
        int32_t Bisect(int64_t AValue, int32_t& AResult) const;
    };
    // With FUniquePage: its entries as the search that kept it read them, the page buffer's memory then, and the
    // definition stamp under which FIndex was the table's index. While the stamps, the count and the page hold, the
    // next search compares the entry after FUniqueIndex from those bytes without the index's look-up, the page's
    // checks of its layout or a descent.
    TIntegerEntries FUniqueEntries;
    const uint8_t* FUniqueMemory = nullptr;
    uint64_t FUniqueDefinitions = 0;
    void KeepUniquePage(THLVIndexPage* APage, const TIntegerEntries& AEntries, uint64_t ADefinitions);
    // FindUniqueInteger's search from the last leaf or the root (ADefinitions: the definition stamp before it).
    int32_t SearchUniqueInteger(int64_t AValue, uint64_t ADefinitions, bool& AFoundChanges);
    uint64_t FUniqueStamp = 0;
    int32_t FUniqueIndex = 0;
    // The rightmost leaf that AfterLastEntry keeps in use (one use counted) and the manager's DiscardCount then:
    // while that count holds, the page is still the cached one.
    THLVIndexPage* FKeptLeaf = nullptr;
    uint64_t FKeptDiscardCount = 0;
    // IntegerAfterLastEntry after Begin.
    bool NumberAfterLastEntry(int32_t ANumber);
    // RowIntegerAfterLastEntry off the lane, and AppendKeptInteger off the lane once the kept number and the tree's
    // stamp have been found as it needs them. (Apart, so that the lane's short way needs no larger frame.)
    bool RowIntegerAfterLastEntryOffLane(THLVValues& ARowValues);
    bool AppendKeptIntegerOffLane(int32_t ANewNumber);
    // The kept leaf with its use, handed over to the caller; nullptr when none is kept or it no longer exists.
    THLVIndexPage* TakeKeptLeaf() noexcept;
    // The remembered rightmost leaf, fetched for the append of a number that IntegerAfterLastEntry kept: nullptr
    // when the tree changed since or the page cannot be had without a resynchronisation. AInUse: fetched with a
    // use (GetPage), else the queued page itself (see THLVIndexManager::QueuedPage).
    THLVIndexPage* FetchAppendLeaf(bool& AInUse);
    // A step within a leaf has just checked the key it reached against the range: the check of the position that
    // follows (ValidatePosition) takes that answer instead of comparing the same key again. Used once.
    bool FKeyInRange = false;
    // ValidatePosition after a step; AKeyInRange: the step found the key it reached inside the range.
    void ValidateCheckedKey(int32_t ADirection, bool AKeyInRange, bool& AFoundChanges);

    using TPageSearch = std::function<int32_t(THLVIndexPage&, THLVIndexKey&)>;

    // Gives back the path when an operation ends, also by an error.
    class TPathGuard {
    public:
        TPathGuard(THLVIndexNavigator& ANavigator, bool& AFoundChanges)
            : FNavigator(ANavigator), FFoundChanges(AFoundChanges)
        {
        }
        ~TPathGuard();
        TPathGuard(const TPathGuard&) = delete;
        TPathGuard& operator=(const TPathGuard&) = delete;

    private:
        THLVIndexNavigator& FNavigator;
        bool& FFoundChanges;
    };

    // Sets the manager's index and builds the keys for it when the index object changed. (Inline: every step
    // begins so; the change is rare.)
    void Begin()
    {
        FIndexManager->SetIndexNumber(FIndexNumber);
        if (THLVIndex* index = FIndexManager->ActiveIndex(); index != FIndex || index == nullptr) [[unlikely]]
            SelectIndex(index);
    }
    // The rest of Begin for another index object (nullptr: the index number is invalid).
    void SelectIndex(THLVIndex* AIndex);
    // Makes the cached leaf APage (in use, parsed, of the active index) the position's leaf, read in place when it
    // is unchanged since it was read (else copied, and given back); the key is left on the leaf with its indexes
    // unchanged. The path must no longer hold the page's use.
    void TakeLeaf(THLVIndexPage* APage);
    // The private copy becomes the position's leaf again: a cached leaf read in place is given back without a copy.
    void LeaveCachedLeaf() noexcept;
    // Begin; false, without a position, when the index has no tree yet.
    bool BeginOnTree(bool& AFoundChanges)
    {
        Begin();
        AFoundChanges = false;
        return FIndexManager->RootNumber() != 0 || NoTree();
    }
    // (BeginOnTree without a tree.)
    bool NoTree();
    THLVIndexLevel& Level(int32_t ALevel);
    THLVIndexLevel& CurrentLevel() { return Level(FLevel); }
    // Gives back every cached page of the path and the work levels; after reported changes only while the cache
    // still holds buffers (a dropped cache freed them).
    void ReleasePath(bool AFoundChanges);
    // From the root down to a leaf with a page search on every level; false when a page read reported changes.
    // With AEstimate the approximate entry position is accumulated.
    bool Descend(const TPageSearch& ASearch, int32_t& AResult, bool& AFoundChanges, bool ADetectChanges = true,
                 int64_t* AEstimate = nullptr);
    // After a leaf search that ended on a smaller key: the next entry, crossing to the next leaf.
    int32_t StepAndCompare(THLVValues& AValues, int32_t APartialLength, bool ACaseInsensitive, bool& AFoundChanges);
    int32_t CompareEntry(THLVIndexKey& AKey, THLVKeyValues& AValues);
    int32_t StepPastKey(bool& AFoundChanges);
    // Forgets what the navigator remembers of the tree between calls (leaves, pages and stamps of its last appends,
    // searches and unique look-ups, the last key): for another index or files about to be emptied.
    void ForgetTree();
    // WalkIntegerKeyRows with any callable (defined and used in the navigator's source only).
    template <typename TAdd>
    int32_t WalkIntegerKeys(int64_t ALow, int64_t AHigh, TAdd&& AAdd, bool& AFoundChanges);
    // The leaf of the path becomes the position, in place for a walk (copied when changed and not yet written) or a
    // private copy for a search; the path is given back; the position is validated.
    void Settle(bool ABoF, bool AEoF, int32_t ADirection, bool& AFoundChanges);
    bool LinearSearch(THLVValues& AValues, int32_t APartialLength);
    bool ExactSearch(THLVValues& AValues, int32_t APartialLength);
    int32_t Estimate(THLVValues& AValues, int32_t APartialLength, bool& AFoundChanges, bool ACaseInsensitive,
                     bool ANext);
    // Tree maintenance.
    // The ascending insert: the entry appended to the remembered rightmost leaf when it orders after that leaf's
    // last entry and fits without a split; false (nothing changed) otherwise.
    bool AppendToRightmostLeaf(int32_t ALeafNumber, THLVKeyValues& ANewValues, int32_t ANewNumber,
                               bool AAfterLastEntry);
    // The same for the leaf that AfterLastEntry kept or FetchAppendLeaf fetched (taken over with its use, given back
    // here when AInUse): false when the tree changed since or the entry does not fit; nothing changed then.
    bool AppendToKeptLeaf(THLVIndexPage& ALeaf, THLVKeyValues& ANewValues, int32_t ANewNumber, bool AAfterLastEntry,
                          bool AInUse = true);
    // Remembers the rightmost leaf after an insert that went after the tree's last entry.
    void NoteAppend(int32_t ALeafNumber);
    // The insert into the leaf of the last exact search when the values order after its first entry (so no parent
    // entry changes) and before the next leaf's first one, and the entry fits without a split; false (nothing
    // changed) otherwise.
    bool InsertIntoSearchedLeaf(int32_t ALeafNumber, THLVKeyValues& ANewValues, int32_t ANewNumber);
    void AdjustPath();
    void GrowTree(THLVIndexPage& AOldRoot, THLVIndexPage& ANewPage);
    void Relink(int32_t APageNumber, int32_t APriorNumber);
};

} // namespace hlv
