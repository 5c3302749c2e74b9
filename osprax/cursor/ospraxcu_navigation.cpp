// ISAM table cursor: where the cursor stands and how it moves. In index order the position is a private copy of the
// leaf that holds the current key with its slot and the key's sequence number (1-based among all keys of the index,
// summed from the lower key counts on the way down); in physical order it is a record number moved over the bitmap of
// the visible records. Every operation that gets pages can be told by the cache that another cursor changed the
// table; it then releases what it holds and starts again.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/cursor/ospraxcu_remote.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_tablemgr.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// How often one operation starts again before the table is taken for damaged (a page that keeps vanishing).
constexpr int MaxRestarts = 64;

} // namespace

// ---- Walk helpers -------------------------------------------------------------------------------------------------

void TOSPRAXCursor::ReleaseWalk(TWalk& AWalk)
{
    // A walk owns one page taken from the cache, and it has to go back exactly once. Clearing the
    // pointer afterwards makes a second release do nothing, which the early exits of the callers
    // and the reuse of a walk by Descend depend on.
    if (AWalk.Page != nullptr)
        PutPage(AWalk.Page);
    AWalk.Page = nullptr;
}

// Goes from the root to a leaf and leaves the walk on one key with its 1-based sequence number.
// One page is held at a time: a parent goes back before its child is fetched. On true the caller
// owns the leaf in AWalk. False with ARestart set means that the tree changed under the descent
// and the caller must begin again; false without it means there was no root page to walk.
bool TOSPRAXCursor::Descend(TDescent AHow, const uint8_t* AKey, int32_t ATarget, TWalk& AWalk, bool& AFound,
                            bool& ARestart)
{
    AFound = false;
    ARestart = false;
    // A caller may hand in a walk that still holds a page, as RangeOrdinals does for its second
    // descent, so that page goes back first.
    ReleaseWalk(AWalk);
    TOSPRAXPage* page = nullptr;
    if (!GetRootPage(page, ARestart))
        return false;
    // Here sequence is the number of the first key below the current page. Each level adds the
    // keys that lie before the chosen slot, so at the leaf it has become the number of the chosen
    // key itself.
    int32_t sequence = 1;
    for (int32_t level = 0;; ++level) {
        // Damaged child links could form a loop, so the depth is bounded. The page goes back
        // before the error is raised because nothing else would release it.
        if (level > MaxIndexLevels) {
            PutPage(page);
            RaiseCursorError(OSPRAX_INDEXCORRUPT);
        }
        const int32_t count = page->GetNumberOfKeys();
        if (count == 0) {
            PutPage(page);
            RaiseCursorError(OSPRAX_INDEXCORRUPT);
        }
        int32_t slot = 1;
        bool found = false;
        // The keys of the page before the slot: a key search counts them on its way.
        int32_t below = -1;
        switch (AHow) {
        case TDescent::First:
            slot = 1;
            break;
        case TDescent::Last:
            slot = count;
            break;
        case TDescent::Soft:
        case TDescent::Plain:
            below = 0;
            slot = SearchPageSequence(page, AKey, AHow == TDescent::Soft, below, found);
            break;
        case TDescent::Sequence:
            // At the leaf the target becomes a slot: with the first key numbered 41 and a target
            // of 45 the slot is 5. Clamping puts a target outside the leaf on its nearest key.
            if (page->IsLeaf())
                slot = std::clamp(ATarget - sequence + 1, 1, count);
            else {
                // The last slot whose first key's sequence number is not beyond the target.
                int32_t start = sequence;
                slot = 1;
                // With sequence 1, lower key counts 10, 20 and 5 and target 25, the slots start at
                // 1, 11 and 31. The loop stops at the third and keeps slot 2, whose subtree holds
                // keys 11 to 30.
                for (int32_t k = 1; k <= count; ++k) {
                    if (start > ATarget)
                        break;
                    slot = k;
                    start += page->GetLowerKeyCount(k);
                }
            }
            break;
        }
        // A key search has already counted the keys before the slot in below. The other ways of
        // descending leave it at -1, and the page is asked for the count.
        sequence += below >= 0 ? below : page->GetPageKeyCount(slot);
        if (page->IsLeaf()) {
            // A key search reads the record it finds next: its look-up slot is fetched while the cursor takes the
            // leaf.
            if (below >= 0)
                FTableManager->DataFile()->PrefetchSlot(page->GetRecordNumber(slot));
            AWalk.Page = page;
            AWalk.Slot = slot;
            AWalk.Sequence = sequence;
            AFound = found;
            return true;
        }
        const int32_t child = page->GetRecordNumber(slot);
        PutPage(page);
        page = nullptr;
        // The child number came from a page that has gone back already. When the child cannot be
        // fetched, the descent holds nothing and can be repeated from the root.
        if (!GetPage(child, page)) {
            ARestart = true;
            return false;
        }
    }
}

// Moves one key along the leaf chain without looking at the range or the filters. On false the
// walk still holds its old page and slot, so the caller can stay there or must release it.
// ARestart tells a changed tree from the plain end of the index.
bool TOSPRAXCursor::StepRaw(TWalk& AWalk, int ADirection, bool& ARestart)
{
    ARestart = false;
    TOSPRAXPage* page = AWalk.Page;
    if (ADirection > 0 && AWalk.Slot < page->GetNumberOfKeys()) {
        ++AWalk.Slot;
        ++AWalk.Sequence;
        return true;
    }
    if (ADirection < 0 && AWalk.Slot > 1) {
        --AWalk.Slot;
        --AWalk.Sequence;
        return true;
    }
    const int32_t neighbour = ADirection > 0 ? page->GetRightNumber() : page->GetLeftNumber();
    if (neighbour == 0)
        return false;
    TOSPRAXPage* next = nullptr;
    // The neighbour is fetched while the current leaf is still held. Were the leaf given back
    // first, a failed fetch would leave the walk without a position.
    if (!GetPage(neighbour, next)) {
        ARestart = true;
        return false;
    }
    // The link may lead to a page that has been emptied or turned into an inner page since. Its
    // slots are no use as leaf keys, so the operation starts again.
    if (next->GetNumberOfKeys() == 0 || !next->IsLeaf()) {
        PutPage(next);
        ARestart = true;
        return false;
    }
    PutPage(page);
    AWalk.Page = next;
    AWalk.Slot = ADirection > 0 ? 1 : next->GetNumberOfKeys();
    AWalk.Sequence += ADirection > 0 ? 1 : -1;
    return true;
}

// The range bounds are inclusive: a key equal to the begin key is not below it, and KeyAboveEnd
// treats the end key likewise. Without a range neither test excludes a key.
bool TOSPRAXCursor::KeyBelowBegin(const uint8_t* AKey) const
{
    return FRangeInEffect && CompareKeys(AKey, FState->FBeginBuffer.data(), KeySize()) < 0;
}

bool TOSPRAXCursor::KeyAboveEnd(const uint8_t* AKey) const
{
    return FRangeInEffect && CompareKeys(AKey, FState->FEndBuffer.data(), KeySize()) > 0;
}

bool TOSPRAXCursor::SlotVisible(TWalk& AWalk) const
{
    // The bitmap is indexed by physical record number, not by key position, so the record number
    // is taken from the slot first.
    return !FState->FFiltersInEffect || FState->FFilterBitmap->BitSet(AWalk.Page->GetRecordNumber(AWalk.Slot));
}

bool TOSPRAXCursor::SlotAcceptable(TWalk& AWalk)
{
    const uint8_t* key = AWalk.Page->GetKey(AWalk.Slot);
    return !KeyBelowBegin(key) && !KeyAboveEnd(key) && SlotVisible(AWalk);
}

// Steps until it meets a visible key. False has three causes: ARestart, a key beyond the range
// (AUnacceptable, with the walk now standing on that outside key), or the end of the index, where
// the walk may stand on a hidden key. Callers therefore test both AUnacceptable and SlotAcceptable
// before they keep the place.
bool TOSPRAXCursor::StepMode(TWalk& AWalk, int ADirection, bool& ARestart, bool& AUnacceptable)
{
    AUnacceptable = false;
    for (;;) {
        if (!StepRaw(AWalk, ADirection, ARestart))
            return false;
        const uint8_t* key = AWalk.Page->GetKey(AWalk.Slot);
        // Just the bound lying in the direction of travel is tested. A walk that starts outside
        // the other end of the range has to be brought inside by its caller first.
        if ((ADirection > 0 && KeyAboveEnd(key)) || (ADirection < 0 && KeyBelowBegin(key))) {
            AUnacceptable = true;
            return false;
        }
        if (SlotVisible(AWalk))
            return true;
    }
}

void TOSPRAXCursor::TakeWalk(TWalk& AWalk)
{
    // A walk along a leaf (a scan, a range) ends on the page it started from most of the time: the copy is made
    // again only when the page or the index file's content changed since the last one.
    const uint64_t stamp = FTableManager->IndexFile()->ContentStamp();
    if (FState->FCurrentPageStamp != stamp || FState->FCurrentPage->Number() != AWalk.Page->Number()) {
        // The record the cursor reads next is fetched while the leaf is copied (a key search prefetched its look-up
        // slot on the way down).
        if (AWalk.Page->IsLeaf() && AWalk.Slot >= 1 && AWalk.Slot <= AWalk.Page->GetNumberOfKeys())
            FTableManager->DataFile()->PrefetchBuffer(AWalk.Page->GetRecordNumber(AWalk.Slot));
        FState->FCurrentPage->Copy(*AWalk.Page);
        FState->FCurrentPageStamp = stamp;
    }
    // Slot and sequence change on nearly every step, even when the page copy is kept, so they are
    // stored outside the test. The page goes back last because the copy above reads from it.
    FState->FCurKeyCounter = AWalk.Slot;
    FState->FSequenceNumber = AWalk.Sequence;
    ReleaseWalk(AWalk);
}

void TOSPRAXCursor::PrefetchAhead(const TWalk& AWalk, int ADirection) const
{
    // Key order is not the data file's order: each record a walk reads lies somewhere else in memory, and waiting for
    // it (its look-up slot, then the buffer) is most of a step's time. Fetching the slot of the key SlotDistance steps
    // ahead and the buffer of the key BufferDistance steps ahead (whose slot was fetched earlier) overlaps those
    // waits with the work on the keys between.
    constexpr int32_t BufferDistance = 8;
    constexpr int32_t SlotDistance = 16;
    const TOSPRAXPage* page = AWalk.Page;
    // The record numbers of an inner page's slots are child page numbers, as Descend uses them, so
    // prefetching them as data records would be meaningless.
    if (page == nullptr || !page->IsLeaf())
        return;
    const TOSPRAXDataFile* data = FTableManager->DataFile();
    const int32_t count = page->GetNumberOfKeys();
    const int32_t buffer = AWalk.Slot + ADirection * BufferDistance;
    const int32_t slot = AWalk.Slot + ADirection * SlotDistance;
    // The look-ahead ends at the edges of the leaf. From slot 10 of a 20-key leaf going forward,
    // the buffer of slot 18 is fetched and slot 26 is skipped; going backward, slot 2 is fetched
    // and -6 skipped.
    if (buffer >= 1 && buffer <= count)
        data->PrefetchBuffer(page->GetRecordNumber(buffer));
    if (slot >= 1 && slot <= count)
        data->PrefetchSlot(page->GetRecordNumber(slot));
}

// The operation returns true when it is finished, also when it found nothing, and false when it
// must run again. It has to release its pages before returning false and set up its walk anew on
// each attempt, as no cleanup happens here.
void TOSPRAXCursor::WithRestarts(const std::function<bool()>& AOperation)
{
    for (int attempt = 0; attempt < MaxRestarts; ++attempt)
        if (AOperation())
            return;
    RaiseCursorError(OSPRAX_INDEXCORRUPT);
}

// ---- Position states ----------------------------------------------------------------------------------------------

void TOSPRAXCursor::ClearPosition()
{
    // Zeroed sequence bounds and filter count make GetRecordCount return 0. The moves therefore
    // keep answering with an empty view until the range and filters are worked out again. Both
    // flags set together is the sign of that state.
    FState->FSequenceNumber = 0;
    FState->FBeginSequenceNumber = 0;
    FState->FEndSequenceNumber = 0;
    FState->FFilterRecordCount = 0;
    FBOF = FEOF = true;
    if (FState->FCurrentPage != nullptr)
        FState->FCurrentPage->Initialize(FIndexPos);
    // The page copy was just emptied, so its stamp must not match the index file, or TakeWalk
    // could keep the empty page in place of a new copy.
    FState->FCurrentPageStamp = 0;
    FState->FCurKeyCounter = 0;
    FState->FCurRecordNumber = 0;
    FState->FFilterKeyPos = 0;
}

int32_t TOSPRAXCursor::GetRecordCount() const
{
    // Read inside the local work's loops: no call through the operations' interface.
    if (IsRemote())
        return FRemote->FRecordCount;
    if (FState->FFiltersInEffect)
        return FState->FFilterRecordCount;
    if (FState->FBeginSequenceNumber <= 0 || FState->FEndSequenceNumber <= 0)
        return 0;
    // Both ends count: a range from sequence number 5 to 9 holds 9 - 5 + 1 = 5 records.
    return std::max(0, FState->FEndSequenceNumber - FState->FBeginSequenceNumber + 1);
}

int32_t TOSPRAXCursor::GetRecordNumber() const
{
    // Read inside the local work's loops: no call through the operations' interface.
    if (IsRemote())
        return FRemote->FRecordNumber;
    if (GetRecordCount() == 0 || FState->FSequenceNumber <= 0)
        return 0;
    // With a range that begins at 5, the key with sequence number 7 is record 3. Under filters the
    // number is not renumbered among the visible rows: the index's own sequence number 7 is
    // returned as 7. Physical order keeps the sequence number at 0 and so gives 0 above.
    return FState->FSequenceNumber - (FState->FFiltersInEffect ? 1 : FState->FBeginSequenceNumber) + 1;
}

int32_t TOSPRAXCursor::GetPhysicalRecordNumber() const
{
    // Read inside the local work's loops: no call through the operations' interface.
    if (IsRemote())
        return FRemote->FPhysicalRecordNumber;
    if (GetRecordCount() == 0)
        return 0;
    if (IsPhysicalNavigation())
        return FState->FCurRecordNumber;
    // The slot is read from the private page copy, so no page is fetched here. A slot outside the
    // copy means that there is no current key, and 0 tells callers such as RefreshCurrentRecord to
    // clear the record.
    if (FState->FCurrentPage == nullptr || FState->FCurKeyCounter < 1 ||
        FState->FCurKeyCounter > FState->FCurrentPage->GetNumberOfKeys())
        return 0;
    return FState->FCurrentPage->GetRecordNumber(FState->FCurKeyCounter);
}

// ---- Range and filter state ---------------------------------------------------------------------------------------

void TOSPRAXCursor::BuildPhysicalBitmap()
{
    // The visible records of physical order: every record in use. (Filters proper narrow this bitmap.)
    FState->FFilterBitmap->ClearBits();
    const int32_t used = PhysicalRecordsUsed();
    FState->FFilterBitmap->SetBitCount(used);
    // Every record counts as in use until it is read: the read-ahead counts the visible records after the position,
    // so the scan reads the following records a block at a time (one table read lock and change check a block, not
    // one a record). Deleted records leave the bitmap as they are met.
    for (int32_t number = 1; number <= used; ++number)
        FState->FFilterBitmap->SetBit(number);
    int32_t count = 0;
    std::vector<uint8_t> record(size_t(PhysicalRecordSize()), 0);
    try {
        for (int32_t number = 1; number <= used; ++number) {
            if (!ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), false))
                RaiseCursorError(OSPRAX_READERR);
            if (record[0] != rsDeleted)
                ++count;
            else
                FState->FFilterBitmap->ClearBit(number);
        }
    } catch (...) {
        // A half-read bitmap would still show deleted records as visible. An empty one with a
        // count of 0 is consistent, and the error goes on to the caller.
        FState->FFilterBitmap->ClearBits();
        FState->FFilterRecordCount = 0;
        throw;
    }
    FState->FFilterRecordCount = count;
}

void TOSPRAXCursor::CalculateRangeSequenceNumbers()
{
    // Under filters the bounds span the whole index because the count comes from the filter bitmap
    // and record numbers start from 1. A range still limits the walks through KeyBelowBegin and
    // KeyAboveEnd.
    if (IsPhysicalNavigation() || !FRangeInEffect || FState->FFiltersInEffect) {
        FState->FBeginSequenceNumber = 1;
        FState->FEndSequenceNumber = TotalRecordCount();
        return;
    }
    if (CompareKeys(FState->FBeginBuffer.data(), FState->FEndBuffer.data(), KeySize()) > 0) {
        FState->FBeginSequenceNumber = FState->FEndSequenceNumber = 0;
        return;
    }
    RangeOrdinals(FState->FBeginBuffer.data(), FState->FEndBuffer.data(), FState->FBeginSequenceNumber,
                  FState->FEndSequenceNumber);
}

// Turns a key range into the sequence numbers of its first and last key. With keys 10, 20, 30, 40
// and 50, the range 15 to 40 gives 2 and 4. No matching key gives 0 and 0.
void TOSPRAXCursor::RangeOrdinals(const uint8_t* ABeginKey, const uint8_t* AEndKey, int32_t& AFirst, int32_t& ALast)
{
    AFirst = ALast = 0;
    if (GetRootPageNumber() == 0 || CompareKeys(ABeginKey, AEndKey, KeySize()) > 0)
        return;
    WithRestarts([&] {
        TWalk walk;
        bool found = false;
        bool restart = false;
        int32_t begin = 0;
        int32_t end = 0;
        if (Descend(TDescent::Soft, ABeginKey, 0, walk, found, restart)) {
            bool reached = true;
            // A soft search may end on the last key below the begin key, so one step right reaches
            // the first key inside. If there is no such key, the number stays 0 and the range is
            // empty.
            if (CompareKeys(walk.Page->GetKey(walk.Slot), ABeginKey, KeySize()) < 0)
                reached = StepRaw(walk, 1, restart);
            if (restart) {
                ReleaseWalk(walk);
                return false;
            }
            begin = reached ? walk.Sequence : 0;
        } else if (restart)
            return false;
        if (Descend(TDescent::Plain, AEndKey, 0, walk, found, restart)) {
            bool reached = true;
            if (CompareKeys(walk.Page->GetKey(walk.Slot), AEndKey, KeySize()) > 0)
                reached = StepRaw(walk, -1, restart);
            if (restart) {
                ReleaseWalk(walk);
                return false;
            }
            end = reached ? walk.Sequence : 0;
        } else if (restart)
            return false;
        ReleaseWalk(walk);
        // A range that falls between two keys crosses over: 21 to 29 among 10, 20, 30 and 40 gives
        // begin 3 and end 2, which means no records.
        if (begin == 0 || end == 0 || end < begin)
            begin = end = 0;
        AFirst = begin;
        ALast = end;
        return true;
    });
}

void TOSPRAXCursor::RefreshRangeAndFilters()
{
    // The flag stops a nested refresh while the bitmaps are being rebuilt. It is also cleared on
    // the exception path below; left set, it would turn later refreshes into silent no-ops.
    if (FState->FRangeFilterUpdating || FTableManager == nullptr || FIndexPos == NoIndexPos)
        return;
    FState->FRangeFilterUpdating = true;
    try {
        // The order matters: the key list belongs to the old view and goes first, and
        // CalculateRangeSequenceNumbers reads FFiltersInEffect, which the line between them brings
        // up to date.
        FState->FFilterKeys.clear();
        FLocal->RecalcFiltersInEffect();
        CalculateRangeSequenceNumbers();
        if (HasActiveFilters())
            FLocal->RefreshFilters();
        else if (IsPhysicalNavigation())
            BuildPhysicalBitmap();
    } catch (...) {
        FState->FRangeFilterUpdating = false;
        throw;
    }
    FState->FRangeFilterUpdating = false;
}

void TOSPRAXCursor::RefreshRangeAndFilterUpdate(int32_t ARecordUpdated, const uint8_t* ARecordBuffer,
                                                const uint8_t* AOldRecordBuffer)
{
    CalculateRangeSequenceNumbers();
    if (HasActiveFilters()) {
        // The bitmap is updated before the key list, since the row's entry in the list moves or
        // leaves according to whether the row is visible now.
        if (ARecordUpdated > 0)
            FLocal->UpdateFilterRecord(ARecordUpdated, ARecordBuffer);
        FLocal->UpdateFilterKey(ARecordUpdated, ARecordBuffer, AOldRecordBuffer);
        return;
    }
    // The bit test keeps the count right: rewriting a record that is already visible adds nothing.
    // For a new record 11 in a bitmap of 10 bits, the bitmap is lengthened first, then the bit is
    // set and the count goes up by one.
    if (IsPhysicalNavigation() && ARecordUpdated > 0 && !FState->FFilterBitmap->BitSet(ARecordUpdated)) {
        if (FState->FFilterBitmap->BitCount() < ARecordUpdated)
            FState->FFilterBitmap->SetBitCount(ARecordUpdated);
        FState->FFilterBitmap->SetBit(ARecordUpdated);
        ++FState->FFilterRecordCount;
    }
}

void TOSPRAXCursor::RefreshRangeAndFilterDelete(int32_t ARecordDeleted, const uint8_t* ARecordBuffer)
{
    CalculateRangeSequenceNumbers();
    if (HasActiveFilters()) {
        if (ARecordDeleted > 0)
            FLocal->DeleteFilterRecord(ARecordDeleted);
        FLocal->DeleteFilterKey(ARecordBuffer);
        return;
    }
    // The count drops just when the bit was still set, so a record already removed, for instance
    // when it was met as deleted, is not subtracted twice.
    if (FState->FFiltersInEffect && ARecordDeleted > 0 && FState->FFilterBitmap->BitSet(ARecordDeleted)) {
        FState->FFilterBitmap->ClearBit(ARecordDeleted);
        --FState->FFilterRecordCount;
    }
}

// Judges the record's contents rather than an index slot, so it notices a row that was deleted or
// whose key left the range since the position was taken. The buffer must already carry its record
// number, which RefreshCurrentRecord writes before this is asked.
bool TOSPRAXCursor::IsRecordVisible(const uint8_t* ARecordBuffer) const
{
    if (ARecordBuffer[0] == rsDeleted)
        return false;
    const int32_t number = GetRecordNo(ARecordBuffer);
    if (FState->FFiltersInEffect && !FState->FFilterBitmap->BitSet(number))
        return false;
    if (FRangeInEffect && !IsPhysicalNavigation()) {
        std::vector<uint8_t> key(KeySize(), 0);
        GetKeyValues(ARecordBuffer, key.data());
        if (KeyBelowBegin(key.data()) || KeyAboveEnd(key.data()))
            return false;
    }
    return true;
}

// ---- First, last and steps ---------------------------------------------------------------------------------------

bool TOSPRAXCursor::MoveToFirstKeyOnce()
{
    TWalk walk;
    bool found = false;
    bool restart = false;
    const bool descended = FRangeInEffect
                               ? Descend(TDescent::Soft, FState->FBeginBuffer.data(), 0, walk, found, restart)
                               : Descend(TDescent::First, nullptr, 0, walk, found, restart);
    if (!descended) {
        if (restart)
            return false;
        ClearPosition();
        return true;
    }
    bool unacceptable = false;
    if (KeyBelowBegin(walk.Page->GetKey(walk.Slot))) {
        if (!StepRaw(walk, 1, restart)) {
            ReleaseWalk(walk);
            if (restart)
                return false;
            ClearPosition();
            return true;
        }
    }
    if (KeyAboveEnd(walk.Page->GetKey(walk.Slot))) {
        ReleaseWalk(walk);
        ClearPosition();
        return true;
    }
    if (!SlotVisible(walk) && !StepMode(walk, 1, restart, unacceptable)) {
        ReleaseWalk(walk);
        if (restart)
            return false;
        ClearPosition();
        return true;
    }
    TakeWalk(walk);
    FBOF = FEOF = false;
    return true;
}

// Mirror of MoveToFirstKeyOnce: it starts from the end key or the last key and works leftwards
// with the same return rules.
bool TOSPRAXCursor::MoveToLastKeyOnce()
{
    TWalk walk;
    bool found = false;
    bool restart = false;
    const bool descended = FRangeInEffect ? Descend(TDescent::Plain, FState->FEndBuffer.data(), 0, walk, found, restart)
                                          : Descend(TDescent::Last, nullptr, 0, walk, found, restart);
    if (!descended) {
        if (restart)
            return false;
        ClearPosition();
        return true;
    }
    bool unacceptable = false;
    if (KeyAboveEnd(walk.Page->GetKey(walk.Slot))) {
        if (!StepRaw(walk, -1, restart)) {
            ReleaseWalk(walk);
            if (restart)
                return false;
            ClearPosition();
            return true;
        }
    }
    if (KeyBelowBegin(walk.Page->GetKey(walk.Slot))) {
        ReleaseWalk(walk);
        ClearPosition();
        return true;
    }
    if (!SlotVisible(walk) && !StepMode(walk, -1, restart, unacceptable)) {
        ReleaseWalk(walk);
        if (restart)
            return false;
        ClearPosition();
        return true;
    }
    TakeWalk(walk);
    FBOF = FEOF = false;
    return true;
}

void TOSPRAXCursor::MoveToFirstKey()
{
    if (IsPhysicalNavigation()) {
        int32_t number = 0;
        // NextBitSet looks behind the number it is given, so starting from 0 finds the first
        // visible record. MoveToLastKey starts from one past the last used record for the same
        // reason.
        if (GetRecordCount() > 0 && FState->FFilterBitmap->NextBitSet(number)) {
            FBOF = FEOF = false;
            FState->FSequenceNumber = 0;
            FState->FCurRecordNumber = number;
        } else
            ClearPosition();
        return;
    }
    if (GetRecordCount() == 0 || GetRootPageNumber() == 0) {
        ClearPosition();
        return;
    }
    // False from the key list means that it was dropped, as a listed key is no longer in the
    // index. The ordinary index walk then does the move.
    if (UsesFilterKeys() && FLocal->MoveToFilterKeyEnd(false))
        return;
    WithRestarts([&] { return MoveToFirstKeyOnce(); });
}

void TOSPRAXCursor::MoveToLastKey()
{
    if (IsPhysicalNavigation()) {
        int32_t number = PhysicalRecordsUsed() + 1;
        if (GetRecordCount() > 0 && FState->FFilterBitmap->PriorBitSet(number)) {
            FBOF = FEOF = false;
            FState->FSequenceNumber = 0;
            FState->FCurRecordNumber = number;
        } else
            ClearPosition();
        return;
    }
    if (GetRecordCount() == 0 || GetRootPageNumber() == 0) {
        ClearPosition();
        return;
    }
    if (UsesFilterKeys() && FLocal->MoveToFilterKeyEnd(true))
        return;
    WithRestarts([&] { return MoveToLastKeyOnce(); });
}

bool TOSPRAXCursor::MoveByOnce(int32_t ACount)
{
    // A fresh copy of the current leaf; when the tree changed under the copy, the position is found again by key.
    TWalk walk;
    bool restart = false;
    const int32_t number = FState->FCurrentPage->Number();
    bool fresh = false;
    if (number >= 1 && number <= PhysicalPagesUsed() && FState->FCurKeyCounter >= 1 &&
        FState->FCurKeyCounter <= FState->FCurrentPage->GetNumberOfKeys()) {
        if (!GetPage(number, walk.Page))
            return false;
        const int32_t count = walk.Page->GetNumberOfKeys();
        // The cached page counts as the same place when the slot still holds the same key and the
        // same record number. An insert before it would shift the slot and fail this test, and
        // then the position is searched by key.
        fresh = walk.Page->IsLeaf() && count > 0 && FState->FCurKeyCounter <= count &&
                std::memcmp(walk.Page->GetKey(FState->FCurKeyCounter),
                            FState->FCurrentPage->GetKey(FState->FCurKeyCounter), KeySize()) == 0 &&
                walk.Page->GetRecordNumber(FState->FCurKeyCounter) ==
                    FState->FCurrentPage->GetRecordNumber(FState->FCurKeyCounter);
    }
    if (!fresh) {
        ReleaseWalk(walk);
        std::vector<uint8_t> key(KeySize(), 0);
        // The key comes from the page copy when the slot is there; otherwise it is built from the
        // current record's buffer, so that buffer must still hold the record the cursor stood on.
        if (FState->FCurrentPage->GetKey(FState->FCurKeyCounter) != nullptr)
            std::memcpy(key.data(), FState->FCurrentPage->GetKey(FState->FCurKeyCounter), KeySize());
        else
            GetKeyValues(FCurrentRecord->Buffer(), key.data());
        bool found = false;
        if (!Descend(TDescent::Soft, key.data(), 0, walk, found, restart)) {
            if (restart)
                return false;
            ClearPosition();
            return true;
        }
    } else {
        walk.Slot = FState->FCurKeyCounter;
        walk.Sequence = FState->FSequenceNumber;
    }
    const int direction = ACount > 0 ? 1 : -1;
    for (int32_t step = 0; step < std::abs(ACount); ++step) {
        bool unacceptable = false;
        if (StepMode(walk, direction, restart, unacceptable)) {
            FBOF = FEOF = false;
            continue;
        }
        if (restart) {
            ReleaseWalk(walk);
            return false;
        }
        // Fell off the view: stand on the last acceptable key in the direction travelled.
        if (unacceptable || !SlotAcceptable(walk)) {
            bool ignored = false;
            if (!StepMode(walk, -direction, restart, ignored)) {
                ReleaseWalk(walk);
                if (restart)
                    return false;
                ClearPosition();
                return true;
            }
        }
        FEOF = direction > 0;
        FBOF = direction < 0;
        break;
    }
    if (!FEOF && !FBOF)
        PrefetchAhead(walk, direction);
    TakeWalk(walk);
    return true;
}

void TOSPRAXCursor::MoveBy(int32_t ACount)
{
    if (ACount == 0)
        return;
    if (GetRecordCount() == 0) {
        ClearPosition();
        return;
    }
    if (IsPhysicalNavigation()) {
        int32_t number = FState->FCurRecordNumber;
        for (int32_t step = 0; step < std::abs(ACount); ++step) {
            int32_t next = number;
            const bool moved =
                ACount > 0 ? FState->FFilterBitmap->NextBitSet(next) : FState->FFilterBitmap->PriorBitSet(next);
            if (!moved) {
                FEOF = ACount > 0;
                FBOF = ACount < 0;
                // The position stays on the last record found (the nearest one when the old one went away).
                if (number == 0 || !FState->FFilterBitmap->BitSet(number)) {
                    int32_t back = number;
                    if (!(ACount > 0 ? FState->FFilterBitmap->PriorBitSet(back)
                                     : FState->FFilterBitmap->NextBitSet(back))) {
                        ClearPosition();
                        return;
                    }
                    number = back;
                }
                FState->FCurRecordNumber = number;
                return;
            }
            number = next;
            FBOF = FEOF = false;
        }
        FState->FCurRecordNumber = number;
        return;
    }
    if (UsesFilterKeys() && FLocal->MoveByFilterKeys(ACount))
        return;
    WithRestarts([&] { return MoveByOnce(ACount); });
}

// ---- Searches -----------------------------------------------------------------------------------------------------

bool TOSPRAXCursor::FindKeyWithSequence(const uint8_t* AKey, bool& ARestart)
{
    ARestart = false;
    if (GetRecordCount() == 0 || GetRootPageNumber() == 0) {
        ClearPosition();
        return false;
    }
    TWalk walk;
    bool found = false;
    if (!Descend(TDescent::Plain, AKey, 0, walk, found, ARestart))
        return false;
    if (!found) {
        ReleaseWalk(walk);
        return false;
    }
    TakeWalk(walk);
    FBOF = FEOF = false;
    return true;
}

bool TOSPRAXCursor::FindExactKey(const uint8_t* AKey)
{
    // In an index that is not unique the last 4 bytes of the key are left out of the comparison:
    // of a 24-byte key, 20 bytes must match.
    const int32_t length = KeyUnique() ? KeySize() : KeySize() - 4;
    bool result = false;
    WithRestarts([&] {
        bool retry = false;
        TOSPRAXPage* page = nullptr;
        if (!GetRootPage(page, retry)) {
            if (retry)
                return false;
            ClearPosition();
            result = false;
            return true;
        }
        for (int32_t level = 0;; ++level) {
            if (level > MaxIndexLevels) {
                PutPage(page);
                RaiseCursorError(OSPRAX_INDEXCORRUPT);
            }
            bool found = false;
            const int32_t slot = SearchPage(page, AKey, length, found);
            if (page->IsLeaf()) {
                if (found) {
                    FState->FCurrentPage->Copy(*page);
                    // This search does not compute a sequence number and marks the copy's stamp as
                    // not known, so the next TakeWalk copies its page anew. Callers must not rely
                    // on FSequenceNumber after it.
                    FState->FCurrentPageStamp = 0;
                    FState->FCurKeyCounter = slot;
                    FBOF = FEOF = false;
                }
                PutPage(page);
                result = found;
                return true;
            }
            const int32_t child = page->GetRecordNumber(slot);
            PutPage(page);
            page = nullptr;
            if (!GetPage(child, page))
                return false;
        }
    });
    return result;
}

// Positions on AKey and returns whether that exact key was found and visible. A plain miss inside
// the range leaves the position alone; a soft miss goes to the next visible key and still returns
// false. A key outside the range moves to the first or last record in both modes.
bool TOSPRAXCursor::FindKey(const uint8_t* AKey, bool ASoftSeek, bool AKeepCrack)
{
    if (GetRecordCount() == 0) {
        ClearPosition();
        return false;
    }
    // The flags are saved before the search overwrites them, as the crack handling at the end
    // needs to know where the cursor stood.
    const bool wasBOF = FBOF;
    const bool wasEOF = FEOF;
    if (FRangeInEffect && KeyBelowBegin(AKey)) {
        MoveToFirstKey();
        return false;
    }
    if (FRangeInEffect && KeyAboveEnd(AKey)) {
        MoveToLastKey();
        return false;
    }
    bool result = false;
    bool moved = false;
    // The attempt goes to WithRestarts through one reference, which its std::function holds without allocating.
    const auto attempt = [&] {
        TWalk walk;
        bool found = false;
        bool restart = false;
        if (!Descend(ASoftSeek ? TDescent::Soft : TDescent::Plain, AKey, 0, walk, found, restart)) {
            if (restart)
                return false;
            ClearPosition();
            result = false;
            moved = true;
            return true;
        }
        if (found && SlotAcceptable(walk)) {
            TakeWalk(walk);
            FBOF = FEOF = false;
            result = moved = true;
            return true;
        }
        result = false;
        if (!ASoftSeek) {
            ReleaseWalk(walk);
            return true;
        }
        bool eof = false;
        // With keys 10, 20 and 30, a soft search for 15 ends on 20. A search for 35 lands on 30,
        // cannot step further, and stays on 30 with FEOF set.
        if (CompareKeys(walk.Page->GetKey(walk.Slot), AKey, KeySize()) < 0 || !SlotAcceptable(walk)) {
            bool unacceptable = false;
            if (!StepMode(walk, 1, restart, unacceptable)) {
                if (restart) {
                    ReleaseWalk(walk);
                    return false;
                }
                // The failed step may have left the walk on a key outside the range or on a hidden
                // row, so it looks back for the last visible one. If that fails too, the view
                // holds no record.
                if (unacceptable || !SlotAcceptable(walk)) {
                    bool ignored = false;
                    if (!StepMode(walk, -1, restart, ignored)) {
                        ReleaseWalk(walk);
                        if (restart)
                            return false;
                        ClearPosition();
                        moved = true;
                        return true;
                    }
                }
                eof = true;
            }
        }
        TakeWalk(walk);
        FBOF = false;
        FEOF = eof;
        moved = true;
        return true;
    };
    // The call's own result tells whether the key list could be used; whether the key was found
    // comes back in result. A soft search moves the cursor even on a miss.
    if (UsesFilterKeys() && FLocal->FindKeyInFilterKeys(AKey, ASoftSeek, result))
        moved = result || ASoftSeek;
    else
        WithRestarts([&attempt] { return attempt(); });
    // A cursor that stood at a crack keeps it when the record found is the first (last) visible one.
    if (AKeepCrack && moved && !(FBOF && FEOF) && !(wasBOF && wasEOF)) {
        // A trial step tests whether the record is the first visible one: if moving back sets
        // FBOF, the crack is kept; otherwise the step is undone with MoveBy(1). The same is done
        // at the other end for FEOF.
        if (wasBOF) {
            MoveBy(-1);
            if (!FBOF)
                MoveBy(1);
        } else
            FBOF = false;
        if (wasEOF) {
            MoveBy(1);
            if (!FEOF)
                MoveBy(-1);
        } else
            FEOF = false;
    }
    return result;
}

void TOSPRAXCursor::SetToSequenceNumber(int32_t AValue)
{
    if (IsPhysicalNavigation()) {
        if (GetRecordCount() == 0) {
            ClearPosition();
            return;
        }
        FBOF = FEOF = false;
        FState->FSequenceNumber = 0;
        FState->FCurRecordNumber = 0;
        int32_t number = 0;
        // Physical order has no sequence numbers, so set bits are counted. With bits 2, 5 and 9,
        // the value 3 gives record 9, and 4 also stops at 9 but with FEOF set.
        for (int32_t step = 0; step < AValue; ++step) {
            int32_t next = number;
            if (!FState->FFilterBitmap->NextBitSet(next)) {
                FEOF = true;
                break;
            }
            number = next;
        }
        if (number == 0) {
            MoveToFirstKey();
            FBOF = AValue <= 0;
            return;
        }
        FState->FCurRecordNumber = number;
        return;
    }
    if (GetRecordCount() == 0) {
        ClearPosition();
        return;
    }
    if (UsesFilterKeys() && FLocal->SetToFilterKeySequence(AValue))
        return;
    MoveToFirstKey();
    if (FBOF && FEOF)
        return;
    // The ends are visited first so that a number outside the view stops at its first or last
    // record with the matching flag. The descent after this then works with a number between the
    // two.
    if (AValue < GetRecordNumber()) {
        FBOF = true;
        FEOF = false;
        return;
    }
    MoveToLastKey();
    if (AValue > GetRecordNumber()) {
        FBOF = false;
        FEOF = true;
        return;
    }
    // Turns the view's number into an index sequence number, the reverse of GetRecordNumber:
    // record 3 of a range that begins at 5 is key 3 + 5 - 1 = 7. Under filters the number is used
    // as it stands.
    const int32_t target = AValue + (FState->FFiltersInEffect ? 1 : FState->FBeginSequenceNumber) - 1;
    WithRestarts([&] {
        TWalk walk;
        bool found = false;
        bool restart = false;
        if (!Descend(TDescent::Sequence, nullptr, target, walk, found, restart)) {
            if (restart)
                return false;
            ClearPosition();
            return true;
        }
        bool eof = false;
        // Under filters the target may be a hidden row, and then the next visible one is taken, or
        // the last one before it with FEOF set.
        if (!SlotAcceptable(walk)) {
            bool unacceptable = false;
            if (!StepMode(walk, 1, restart, unacceptable)) {
                if (restart) {
                    ReleaseWalk(walk);
                    return false;
                }
                bool ignored = false;
                if (!StepMode(walk, -1, restart, ignored)) {
                    ReleaseWalk(walk);
                    if (restart)
                        return false;
                    ClearPosition();
                    return true;
                }
                eof = true;
            }
        }
        TakeWalk(walk);
        FBOF = false;
        FEOF = eof;
        return true;
    });
}

void TOSPRAXCursor::SetToPhysicalRecordNumber(int32_t AValue)
{
    if (!IsPhysicalNavigation() || AValue == 0)
        return;
    FBOF = FEOF = false;
    FState->FSequenceNumber = 0;
    // The inner max keeps the upper bound at 1 for a table with no used records, because
    // std::clamp requires a lower bound that does not exceed the upper one.
    FState->FCurRecordNumber = std::clamp(AValue, 1, std::max(1, PhysicalRecordsUsed()));
    RepositionPhysical();
}

void TOSPRAXCursor::RepositionPhysical()
{
    if (GetRecordCount() == 0) {
        ClearPosition();
        return;
    }
    // Starting one below lets the search find the current record itself if its bit is set. With
    // the position at 7 it begins from 6; if 7 is gone and 9 is set it moves to 9, and failing
    // that to the nearest one before 7.
    int32_t number = FState->FCurRecordNumber - 1;
    if (FState->FFilterBitmap->NextBitSet(number)) {
        FState->FCurRecordNumber = number;
        return;
    }
    number = FState->FCurRecordNumber + 1;
    if (FState->FFilterBitmap->PriorBitSet(number)) {
        FState->FCurRecordNumber = number;
        return;
    }
    ClearPosition();
}

void TOSPRAXCursor::RepositionByKey()
{
    if (GetRecordCount() == 0) {
        ClearPosition();
        return;
    }
    std::vector<uint8_t> key(KeySize(), 0);
    // The key is taken from the record buffer, not from the page copy, which may be out of date by
    // now. This must run before the buffer is read again, or the old place is lost.
    GetKeyValues(FCurrentRecord->Buffer(), key.data());
    FindKey(key.data(), true, true);
}

// Puts the cursor on a key whose place is already known, sparing a search from the root. It
// applies without range or filters, where the given sequence number can be used directly. On false
// the position is unchanged, because nothing is stored until the page is confirmed.
bool TOSPRAXCursor::PlaceOnAddedKey(const TOSPRAXIndexTree::TKeyPlace& APlace, int32_t ANumber, const uint8_t* AKey)
{
    // A key search keeps a crack the cursor stood at when the record found is the first (last) visible one; with
    // both or neither flag set it lands on the record itself.
    if (APlace.Page == 0 || FBOF != FEOF || IsPhysicalNavigation() || FRangeInEffect || FState->FFiltersInEffect ||
        HasActiveFilters() || FNoKeyStatistics)
        return false;
    TOSPRAXPage* page = nullptr;
    if (!GetPage(APlace.Page, page))
        return false;
    // The place may be out of date, so the leaf must still hold this record number and the same
    // key bytes at that slot.
    const bool holds = page->IsLeaf() && APlace.Slot >= 1 && APlace.Slot <= page->GetNumberOfKeys() &&
                       page->GetRecordNumber(APlace.Slot) == ANumber &&
                       std::memcmp(page->GetKey(APlace.Slot), AKey, KeySize()) == 0;
    if (holds)
        FState->FCurrentPage->Copy(*page);
    PutPage(page);
    if (!holds)
        return false;
    // Taken after the page went back: releasing a changed page counts as a change of the file.
    FState->FCurrentPageStamp = FTableManager->IndexFile()->ContentStamp();
    FState->FCurKeyCounter = APlace.Slot;
    FState->FSequenceNumber = APlace.Sequence;
    FBOF = FEOF = false;
    return true;
}

void TOSPRAXCursor::RepositionCurrentRecord()
{
    if (IsPhysicalNavigation()) {
        FState->FSequenceNumber = 0;
        RepositionPhysical();
    } else
        RepositionByKey();
    // Reading follows positioning, and the check follows the read, since VerifyCurrentRecord
    // judges what is in the buffer.
    RefreshCurrentRecord(OSPRAXDirectionNone);
    VerifyCurrentRecord(OSPRAXDirectionNone);
}

// ---- The current record -------------------------------------------------------------------------------------------

void TOSPRAXCursor::RefreshCurrentRecord(uint8_t ADirection)
{
    const int32_t number = GetPhysicalRecordNumber();
    uint8_t* buffer = FCurrentRecord->Buffer();
    // Record number 0 means no current record, and the buffer is then zeroed so that the previous
    // row does not linger.
    if (number != 0 && number <= PhysicalRecordsUsed()) {
        // Each refused get re-synchronised the cursor's caches; a few more tries before the table counts as damaged.
        bool read = false;
        for (int attempt = 0; attempt < 8 && !read; ++attempt)
            read = ReadRecordToBuffer(number, ADirection != OSPRAXDirectionNone, ADirection, buffer, false);
        if (!read)
            RaiseCursorError(OSPRAX_READERR);
        // The number is written into the buffer because IsRecordVisible later looks up the filter
        // bitmap with it.
        PutRecordNo(number, buffer);
    } else
        std::memset(buffer, 0, size_t(RecordBufferSize()));
    // The computed columns go with the record wherever it is copied from here.
    CalculateExpressionFields(buffer);
}

// Moves on from a record that proves deleted or outside the view once it has been read. The first
// pass goes in the direction of travel, the second turns back, and if neither finds a visible
// record both flags are set.
void TOSPRAXCursor::VerifyCurrentRecord(uint8_t ADirection)
{
    const int first = ADirection == OSPRAXDirectionBackward ? -1 : 1;
    const auto visible = [&] { return GetPhysicalRecordNumber() != 0 && IsRecordVisible(FCurrentRecord->Buffer()); };
    // Each pass moves at least one record or reaches a crack, so the walks end.
    for (int pass = 0; pass < 2; ++pass) {
        const int direction = pass == 0 ? first : -first;
        const uint8_t readDirection = direction > 0 ? OSPRAXDirectionForward : OSPRAXDirectionBackward;
        while (!(direction > 0 ? FEOF : FBOF)) {
            if (visible()) {
                // A record found after turning back is the last visible one in the direction of
                // travel, so the cursor stands on it with the flag of that end set. A caller
                // reading forward then reports the end rather than returning this row again.
                if (pass == 1) {
                    FBOF = first < 0;
                    FEOF = first > 0;
                }
                return;
            }
            const int32_t before = GetPhysicalRecordNumber();
            // The row is hidden now, so its entry leaves the filter key list before the move;
            // otherwise a walk over the list could come back to it.
            if (before != 0)
                FLocal->DeleteFilterKey(FCurrentRecord->Buffer());
            MoveBy(direction);
            RefreshCurrentRecord(readDirection);
            // A move that changed neither the record nor reached an end would repeat for ever, so
            // this pass gives up.
            if (GetPhysicalRecordNumber() == before && !(direction > 0 ? FEOF : FBOF))
                break;
        }
        if (pass == 0 && visible() && !(FBOF && FEOF))
            return;
    }
    if (!visible())
        FBOF = FEOF = true;
}

void TOSPRAXCursor::SetCurrentRecord(int32_t ARecNumber)
{
    CheckOpen();
    if (ARecNumber < 1 || ARecNumber > PhysicalRecordsUsed()) {
        // A number outside the used records gives a zeroed row instead of an error, and the
        // position and flags stay as they were.
        std::memset(FCurrentRecord->Buffer(), 0, size_t(RecordBufferSize()));
        CalculateExpressionFields(FCurrentRecord->Buffer());
        return;
    }
    TOSPRAXReadAccess access(this);
    FState->FCurRecordNumber = ARecNumber;
    if (!ReadRecordToBuffer(ARecNumber, true, OSPRAXDirectionForward, FCurrentRecord->Buffer(), false))
        RaiseCursorError(OSPRAX_READERR);
    FBOF = FEOF = false;
    CalculateExpressionFields(FCurrentRecord->Buffer());
}

void TOSPRAXCursor::CopyCurrentRecord(uint8_t* ARecordBuffer) const
{
    if (ARecordBuffer != nullptr)
        std::memcpy(ARecordBuffer, FCurrentRecord->Buffer(), size_t(RecordBufferSize()));
}

// ---- Public positioning -------------------------------------------------------------------------------------------

void TOSPRAXCursor::SetToBegin()
{
    CheckOpen();
    Operations().SetToBegin();
}

void TOSPRAXCursor::LocalSetToBegin()
{
    TOSPRAXReadAccess access(this);
    MoveToFirstKey();
    RefreshCurrentRecord(OSPRAXDirectionForward);
    VerifyCurrentRecord(OSPRAXDirectionForward);
    // The first record is read and verified before stepping back, because the key alone does not
    // show that the row still exists. The step back then fails at the start of the view and leaves
    // the cursor on that record with FBOF set.
    MoveBy(-1);
    RefreshCurrentRecord(OSPRAXDirectionBackward);
    VerifyCurrentRecord(OSPRAXDirectionBackward);
    if (!FEOF)
        FBOF = true;
}

void TOSPRAXCursor::SetToEnd()
{
    CheckOpen();
    Operations().SetToEnd();
}

void TOSPRAXCursor::LocalSetToEnd()
{
    TOSPRAXReadAccess access(this);
    MoveToLastKey();
    RefreshCurrentRecord(OSPRAXDirectionBackward);
    VerifyCurrentRecord(OSPRAXDirectionBackward);
    MoveBy(1);
    RefreshCurrentRecord(OSPRAXDirectionForward);
    VerifyCurrentRecord(OSPRAXDirectionForward);
    if (!FBOF)
        FEOF = true;
}

bool TOSPRAXCursor::SetToRecordNumber(int32_t AValue)
{
    CheckOpen();
    return Operations().SetToRecordNumber(AValue);
}

bool TOSPRAXCursor::LocalSetToRecordNumber(int32_t AValue)
{
    TOSPRAXReadAccess access(this);
    SetToSequenceNumber(AValue);
    RefreshCurrentRecord(OSPRAXDirectionForward);
    VerifyCurrentRecord(OSPRAXDirectionForward);
    // The number is compared again because a hidden or vanished row may have shifted the cursor to
    // another record. In physical order GetRecordNumber is 0, so no positive value gives true
    // there.
    return !FBOF && !FEOF && GetRecordNumber() == AValue;
}

uint16_t TOSPRAXCursor::GetNextRecord(uint8_t* ARecordBuffer)
{
    CheckOpen();
    return Operations().GetNextRecord(ARecordBuffer);
}

uint16_t TOSPRAXCursor::LocalGetNextRecord(uint8_t* ARecordBuffer)
{
    // The shift is cleared before the access object is made and read just after, so it tells what
    // re-synchronising did in this call and not in an earlier one.
    FState->FRepositionShift = 0;
    TOSPRAXReadAccess access(this);
    // If the current record A vanished and the cursor was moved to its successor B, then B is the
    // next record already. Stepping again would skip it and return the one after.
    const bool stay = FState->FRepositionShift > 0 && !FBOF && !FEOF;
    FState->FRepositionShift = 0;
    // At the crack before the first record the cursor already stands on that record, so MoveBy(1)
    // would pass over it.
    if (FBOF)
        MoveToFirstKey();
    else if (!stay)
        MoveBy(1);
    RefreshCurrentRecord(OSPRAXDirectionForward);
    VerifyCurrentRecord(OSPRAXDirectionForward);
    if (FEOF) {
        if (ARecordBuffer != nullptr)
            ClearRecord(ARecordBuffer);
        return OSPRAX_EOF;
    }
    CopyCurrentRecord(ARecordBuffer);
    return 0;
}

uint16_t TOSPRAXCursor::GetPriorRecord(uint8_t* ARecordBuffer)
{
    CheckOpen();
    return Operations().GetPriorRecord(ARecordBuffer);
}

uint16_t TOSPRAXCursor::LocalGetPriorRecord(uint8_t* ARecordBuffer)
{
    FState->FRepositionShift = 0;
    TOSPRAXReadAccess access(this);
    // Just a shift onto an earlier record counts here. After a shift onto a later one the step
    // back is still needed to reach the prior record.
    const bool stay = FState->FRepositionShift < 0 && !FBOF && !FEOF;
    FState->FRepositionShift = 0;
    if (FEOF)
        MoveToLastKey();
    else if (!stay)
        MoveBy(-1);
    RefreshCurrentRecord(OSPRAXDirectionBackward);
    VerifyCurrentRecord(OSPRAXDirectionBackward);
    if (FBOF) {
        if (ARecordBuffer != nullptr)
            ClearRecord(ARecordBuffer);
        return OSPRAX_BOF;
    }
    CopyCurrentRecord(ARecordBuffer);
    return 0;
}

// ---- Read-ahead ---------------------------------------------------------------------------------------------------

// A record missing from the data file's cache is read with the records the cursor will visit next, up to the file's
// read-ahead limit: each read takes the table read lock and checks the header for changes by others once, so a
// scan pays that once a block of records rather than once a record.
int32_t TOSPRAXTableManager::GetRecordReadAheadCount(TOSPRAXCursor* ACursor, uint8_t ADirection)
{
    if (ACursor == nullptr || ADirection == OSPRAXDirectionNone)
        return 1;
    // The cursor may raise its count to FReadAheadRecords, so the file's limit is applied once
    // more. A limit of 0 still allows one record, the one being asked for.
    return std::min(ACursor->GetRecordReadAheadCount(FDataFile->ReadAheadBuffers(), ADirection),
                    std::max(1, FDataFile->ReadAheadBuffers()));
}

int32_t TOSPRAXCursor::GetRecordReadAheadCount(int32_t AMaxCount, uint8_t ADirection)
{
    int32_t count = 1;
    if (IsPhysicalNavigation()) {
        int32_t number = FState->FCurRecordNumber;
        int32_t found = 0;
        // Counts the visible records that follow in the direction of travel, up to AMaxCount, and
        // works on a local number so that the cursor's position does not move.
        for (; found < AMaxCount; ++found)
            if (!(ADirection == OSPRAXDirectionBackward ? FState->FFilterBitmap->PriorBitSet(number)
                                                         : FState->FFilterBitmap->NextBitSet(number)))
                break;
        count = std::max(1, found);
    } else if (FState->FCurrentPage != nullptr)
        count = std::max(
            1, CountConsecutiveRecords(FState->FCurrentPage.get(), AMaxCount, FState->FCurKeyCounter, ADirection));
    count = std::max(count, FReadAheadRecords);
    ++FState->FTotalReadAheads;
    FState->FTotalSizeReadAheads += count;
    return count;
}

int32_t TOSPRAXCursor::GetBlobBlockCount(int32_t ASize, int32_t AOffset) const
{
    if (ASize == 0 || AOffset >= ASize)
        return 1;
    const int32_t buffer = std::max(1, BlobBlockBufferSize());
    // Rounds up to whole blocks: with a 512-byte buffer, 1000 bytes from offset 0 give 1511 / 512
    // = 2 blocks, and from offset 600 the remaining 400 give 911 / 512 = 1. An empty value or an
    // offset at or past the end counts as one block above.
    return (ASize - AOffset + buffer - 1) / buffer;
}

} // namespace osprax
