// B+-tree maintenance behind the index navigator's Insert and Delete: one descent, the entry inserted or removed on
// the leaf, then splits of overflowing pages, frees and merges of underflowing leaves, parent entries kept equal to
// their children's first entries, a new root when the root splits and a promoted root when it keeps one child.
//
// Entries of root and internal pages are copies of the first entries below them (key values and row ID), so a
// change of a page's first entry is carried up while it is also the parent's first entry. Internal pages are never
// merged: one is removed when its last entry goes.
#include "hlv/storage/hlvindexnav.h"

#include <typeinfo>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvrow.h"

namespace hlv {

namespace {

bool OnFirstEntry(THLVIndexKey& AKey) { return AKey.KeyIndex() == 0 && AKey.RowIndex() == 0; }

bool OnLastEntry(THLVIndexKey& AKey)
{
    return AKey.KeyIndex() == AKey.IndexPage()->KeyCount() - 1 && AKey.RowIndex() == AKey.RowCount() - 1;
}

// The first value of key values as a present Integer (the one kind of value a one-Integer-column key compares
// as a number with).
bool ReadIntegerValue(THLVValues& AValues, int32_t& ANumber)
{
    if (AValues.Count() == 0)
        return false;
    THLVValue& value = *AValues.Items(0);
    if (value.DataType() != HLV_TYPE_INTEGER || value.Null())
        return false;
    ANumber = value.GetDataInteger();
    return true;
}

// A row's value as a present Integer: a stored column's flag and number read from the row buffer at once, any other
// value through its own calls.
[[gnu::always_inline]] inline bool ReadRowInteger(THLVValue& AValue, int64_t& ANumber)
{
    if (AValue.DataType() != HLV_TYPE_INTEGER)
        return false;
    if (typeid(AValue) == typeid(THLVStaticRowValue))
        return static_cast<THLVStaticRowValue&>(AValue).ReadWholeNumber(ANumber);
    if (AValue.Null())
        return false;
    ANumber = AValue.GetDataInteger();
    return true;
}

// Still the rightmost leaf of the current tree (the stamp says so; the page's own fields agree), with room for one
// more entry: a split needs the path, which the descent builds.
bool IsRightmostLeafWithRoom(THLVIndexManager& AManager, THLVIndexPage& ALeaf)
{
    const bool root = ALeaf.Number() == AManager.RootNumber();
    return ALeaf.IsLeaf() && ALeaf.NextNumber() == 0 && ALeaf.KeyCount() > 0 && root == (ALeaf.PageType() == 3) &&
           ALeaf.HasRoomForEntry();
}

} // namespace

void THLVIndexNavigator::Relink(int32_t APageNumber, int32_t APriorNumber)
{
    if (APageNumber == 0)
        return;
    THLVIndexPage* page = FIndexManager->GetPage(APageNumber);
    page->SetPriorNumber(APriorNumber);
    FIndexManager->PutPage(page);
}

void THLVIndexNavigator::Insert(THLVKeyValues& ANewValues, int32_t ANewNumber, bool AAfterLastEntry)
{
    // A kept leaf comes from the check of these values, which ran Begin: the index is made current again, and
    // AppendToKeptLeaf uses the leaf only while the tree's stamp is the one of that check (a tree created, altered,
    // dropped or reloaded since has a new stamp), so Begin's look-up of the index object can wait for the other ways.
    // A number kept without its leaf (IntegerAfterLastEntry) fetches the leaf here, once for check and insert.
    if (FKeptLeaf != nullptr || (FKeptKeyKnown && AAfterLastEntry)) {
        FIndexManager->SetIndexNumber(FIndexNumber);
        bool inUse = true;
        if (THLVIndexPage* kept = FKeptLeaf != nullptr ? TakeKeptLeaf() : FetchAppendLeaf(inUse);
            kept != nullptr && AppendToKeptLeaf(*kept, ANewValues, ANewNumber, AAfterLastEntry, inUse))
            return;
    }
    FKeptKeyKnown = false;
    Begin();
    FIndexManager->CheckUsable();
    bool changes = false;
    TPathGuard guard(*this, changes);
    FLevel = 0;
    // Remembered leaves are trusted only if nothing changed the tree since they were seen.
    const uint64_t stamp = FIndexManager->TreeStamp();
    const int32_t appendLeaf = FAppendLeaf != 0 && stamp == FAppendStamp ? FAppendLeaf : 0;
    const int32_t searchLeaf = FSearchLeaf != 0 && stamp == FSearchStamp && FIndex->UniqueKeys() ? FSearchLeaf : 0;
    FAppendLeaf = 0;
    FLanePage = nullptr;
    FSearchLeaf = 0;
    FIndexManager->NoteTreeChange();
    if (FIndexManager->RootNumber() == 0) {
        THLVIndexPage* root = FIndexManager->GetNextFreePage(3);
        Level(0).SetPage(root);
        FIndexManager->SetRootNumber(root->Number());
        root->InsertKey(ANewValues, ANewNumber, Level(0).Key());
        NoteAppend(root->Number());
        return;
    }
    // AfterLastEntry compared the values with the last entry of this same leaf under this same stamp.
    if (appendLeaf != 0 && AppendToRightmostLeaf(appendLeaf, ANewValues, ANewNumber, AAfterLastEntry))
        return;
    if (searchLeaf != 0 && InsertIntoSearchedLeaf(searchLeaf, ANewValues, ANewNumber))
        return;
    int32_t c = 0;
    Descend(
        [&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.IsLeaf() ? 0 : APage.SearchKey(ANewValues, AKey); },
        c, changes, false);
    THLVIndexPage* leaf = CurrentLevel().Page();
    const int32_t leafLevel = FLevel;
    leaf->InsertKey(ANewValues, ANewNumber, CurrentLevel().Key());
    const bool appended = leaf->NextNumber() == 0 && OnLastEntry(Level(leafLevel).Key());
    AdjustPath();
    // A split leaves the entry on the new page after the leaf (the leaf itself stays in the path until the end).
    if (appended)
        NoteAppend(leaf->NextNumber() != 0 ? leaf->NextNumber() : leaf->Number());
}

bool THLVIndexNavigator::AppendToRightmostLeaf(int32_t ALeafNumber, THLVKeyValues& ANewValues, int32_t ANewNumber,
                                               bool AAfterLastEntry)
{
    THLVIndexLevel& level = Level(0);
    THLVIndexPage* leaf = FIndexManager->GetPage(ALeafNumber);
    level.SetPage(leaf);
    if (IsRightmostLeafWithRoom(*FIndexManager, *leaf) &&
        leaf->AppendKey(ANewValues, ANewNumber, level.Key(), AAfterLastEntry)) {
        NoteAppend(leaf->Number());
        return true;
    }
    FIndexManager->PutPage(leaf);
    level.SetPage(nullptr);
    return false;
}

bool THLVIndexNavigator::AppendToKeptLeaf(THLVIndexPage& ALeaf, THLVKeyValues& ANewValues, int32_t ANewNumber,
                                          bool AAfterLastEntry, bool AInUse)
{
    // No path is built: the one page is given back here, used or not. The leaf is still the place while the tree is
    // as the check saw it (its stamp unchanged); its own fields must agree, and it must have room.
    THLVIndexKey& key = FNavigateLevel->Key();
    // The number AfterLastEntry read from these values, when it did.
    const bool keyKnown = FKeptKeyKnown;
    FKeptKeyKnown = false;
    bool appended = false;
    try {
        if (AAfterLastEntry && FAppendLeaf == ALeaf.Number() && FIndexManager->TreeStamp() == FAppendStamp &&
            !FIndexManager->RequiresRebuild(FIndexNumber) &&
            ALeaf.IsLeaf() && ALeaf.NextNumber() == 0 && ALeaf.KeyCount() > 0 &&
            (ALeaf.Number() == FIndexManager->RootNumber()) == (ALeaf.PageType() == 3) && ALeaf.HasRoomForEntry()) {
            FAppendLeaf = 0;
            FLanePage = nullptr;
            FSearchLeaf = 0;
            FIndexManager->NoteTreeChange();
            appended = keyKnown && ALeaf.AppendIntegerKey(FKeptKey, ANewNumber);
            if (!appended) {
                appended = ALeaf.AppendKey(ANewValues, ANewNumber, key, true);
                key.SetIndexPage(nullptr);
            }
            if (appended) {
                NoteAppend(ALeaf.Number());
                FAppendKeyKnown = keyKnown;
                FAppendKey = FKeptKey;
            }
        }
    } catch (...) {
        key.SetIndexPage(nullptr);
        if (AInUse)
            FIndexManager->PutPage(&ALeaf);
        throw;
    }
    if (AInUse)
        FIndexManager->PutPage(&ALeaf);
    return appended;
}

bool THLVIndexNavigator::InsertIntoSearchedLeaf(int32_t ALeafNumber, THLVKeyValues& ANewValues, int32_t ANewNumber)
{
    // The leaves part the key order by their first entries: the descent for the values ends on the leaf whose first
    // entry is the last one not after them. Strictly after the first entry also means that no parent entry changes.
    THLVIndexLevel& level = Level(0);
    THLVIndexPage* leaf = FIndexManager->GetPage(ALeafNumber);
    level.SetPage(leaf);
    const bool root = leaf->Number() == FIndexManager->RootNumber();
    bool fits = leaf->IsLeaf() && leaf->KeyCount() > 0 && root == (leaf->PageType() == 3) && leaf->HasRoomForEntry();
    THLVIndexKey& key = level.Key();
    if (fits && !root) {
        key.First();
        fits = key.Compare(ANewValues, 0, false) < 0;
    }
    if (fits && leaf->NextNumber() != 0) {
        key.Last();
        if (key.Compare(ANewValues, 0, false) <= 0) {
            THLVIndexPage* next = FIndexManager->GetPage(leaf->NextNumber());
            FNavigateLevel->SetPage(next);
            fits = next->IsLeaf() && next->KeyCount() > 0 && FNavigateLevel->Key().Compare(ANewValues, 0, false) > 0;
            FIndexManager->PutPage(next);
            FNavigateLevel->SetPage(nullptr);
        }
    }
    if (!fits) {
        FIndexManager->PutPage(leaf);
        level.SetPage(nullptr);
        return false;
    }
    leaf->InsertKey(ANewValues, ANewNumber, key);
    if (leaf->NextNumber() == 0 && OnLastEntry(key))
        NoteAppend(leaf->Number());
    return true;
}

bool THLVIndexNavigator::IntegerAfterLastEntry(int32_t ANumber)
{
    Begin();
    return NumberAfterLastEntry(ANumber);
}

bool THLVIndexNavigator::RowIntegerAfterLastEntry(THLVValues& ARowValues)
{
    int64_t number = 0;
    // On the lane the last append's tree, index object and column position still hold: the number is compared
    // with the last key at once (what Begin, the position and NumberAfterLastEntry would find again).
    if (FLanePage != nullptr && FAppendKeyKnown && FKeptLeaf == nullptr &&
        FLaneDefinitionStamp == HLVDefinitionStamp()) {
        FIndexManager->SetIndexNumber(FIndexNumber);
        if (FIndexManager->TreeStamp() == FAppendStamp && FLanePosition < ARowValues.Count() &&
            ReadRowInteger(*ARowValues.Items(FLanePosition), number)) {
            FKeptKeyKnown = number > FAppendKey;
            FKeptKey = static_cast<int32_t>(number);
            return FKeptKeyKnown;
        }
    }
    return RowIntegerAfterLastEntryOffLane(ARowValues);
}

[[gnu::noinline]] bool THLVIndexNavigator::RowIntegerAfterLastEntryOffLane(THLVValues& ARowValues)
{
    int64_t number = 0;
    // (Noted before the definition is read: a change meanwhile leaves what is seen here out of date.)
    const uint64_t definitionStamp = HLVDefinitionStamp();
    Begin();
    if (!FIntegerKey || !FAppendKeyKnown)
        return false;
    // The column as BuildKey finds it for the key values.
    const int32_t position = FIndex->IndexColumns().GetIndexColumn(0)->SourceColumn()->Position();
    if (position < 0 || position >= ARowValues.Count())
        return false;
    FCheckedDefinitionStamp = definitionStamp;
    FCheckedPosition = position;
    return ReadRowInteger(*ARowValues.Items(position), number) && NumberAfterLastEntry(static_cast<int32_t>(number));
}

bool THLVIndexNavigator::NumberAfterLastEntry(int32_t ANumber)
{
    ReleaseKeptLeaf();
    // The last key is known only while the tree is as the append or check that learnt it left it (the stamp): the
    // rightmost leaf then was a leaf with keys and no next leaf, and still is.
    if (!FIntegerKey || !FAppendKeyKnown || ANumber <= FAppendKey || FAppendLeaf == 0 ||
        FIndexManager->TreeStamp() != FAppendStamp || FIndexManager->RequiresRebuild(FIndexNumber))
        return false;
    FKeptKeyKnown = true;
    FKeptKey = ANumber;
    return true;
}

bool THLVIndexNavigator::AppendKeptInteger(int32_t ANewNumber)
{
    if (!FKeptKeyKnown || FKeptLeaf != nullptr || FAppendLeaf == 0)
        return false;
    FIndexManager->SetIndexNumber(FIndexNumber);
    if (FIndexManager->TreeStamp() != FAppendStamp)
        return false;
    // On the lane (the stamps and the cache as the last append left them) only the page's queued state and room
    // can have changed since: a write of the queued pages, or the entries that fill it.
    if (THLVIndexPage* lane = FLanePage; lane != nullptr) {
        if (FLaneUncacheCount == FIndexManager->UncacheCount() && FLaneDefinitionStamp == HLVDefinitionStamp() &&
            lane->WriteFlag() && lane->Modified() && !lane->Damaged() && lane->HasRoomForEntry()) {
            FKeptKeyKnown = false;
            FSearchLeaf = 0;
            // (The leaf stays FAppendLeaf: the entry is its last. An append that fails leaves the old stamp.)
            const uint64_t stamp = FIndexManager->NoteTreeChange();
            lane->AppendLaneInteger(FKeptKey, ANewNumber);
            FAppendStamp = stamp;
            FAppendKey = FKeptKey;
            return true;
        }
    }
    return AppendKeptIntegerOffLane(ANewNumber);
}

[[gnu::noinline]] bool THLVIndexNavigator::AppendKeptIntegerOffLane(int32_t ANewNumber)
{
    FLanePage = nullptr;
    // The check made the index current and saw this tree (the stamp): the leaf was the rightmost leaf with keys
    // then, and its own fields must still say so. The entry is the number's 5 key bytes and the row number, as
    // AppendIntegerKey writes it.
    if (FIndexManager->RequiresRebuild(FIndexNumber))
        return false;
    THLVIndexPage* leaf = FIndexManager->QueuedPage(FAppendLeaf, FIndex);
    if (leaf == nullptr || !leaf->IsLeaf() || leaf->NextNumber() != 0 || leaf->KeyCount() == 0 ||
        !leaf->UniqueKeys() || leaf->KeySize() != 5 ||
        (leaf->Number() == FIndexManager->RootNumber()) != (leaf->PageType() == 3) || !leaf->HasRoomForEntry())
        return false;
    FKeptKeyKnown = false;
    FAppendLeaf = 0;
    FLanePage = nullptr;
    FSearchLeaf = 0;
    FIndexManager->NoteTreeChange();
    if (!leaf->AppendIntegerKey(FKeptKey, ANewNumber))
        return false;
    NoteAppend(leaf->Number());
    FAppendKeyKnown = true;
    FAppendKey = FKeptKey;
    // The lane opens when the index object and column position that the check saw are still the definition's.
    if (FCheckedDefinitionStamp != 0 && FCheckedDefinitionStamp == HLVDefinitionStamp()) {
        FLanePage = leaf;
        FLaneUncacheCount = FIndexManager->UncacheCount();
        FLaneDefinitionStamp = FCheckedDefinitionStamp;
        FLanePosition = FCheckedPosition;
    }
    return true;
}

THLVIndexPage* THLVIndexNavigator::FetchAppendLeaf(bool& AInUse)
{
    AInUse = false;
    if (FAppendLeaf == 0 || FIndexManager->TreeStamp() != FAppendStamp)
        return nullptr;
    // The leaf that the last appends of this transaction changed is usually still queued.
    if (THLVIndexPage* queued = FIndexManager->QueuedPage(FAppendLeaf, FIndex))
        return queued;
    bool changes = false;
    THLVIndexPage* leaf = FIndexManager->GetPage(FAppendLeaf, changes);
    AInUse = leaf != nullptr;
    return leaf;
}

bool THLVIndexNavigator::AfterLastEntry(THLVValues& AValues, bool AKeepLeaf)
{
    // A present Integer of a one-Integer-column key against the remembered last key: two numbers compared.
    int32_t number = 0;
    if (FIntegerKey && FAppendKeyKnown && ReadIntegerValue(AValues, number)) {
        const bool after = IntegerAfterLastEntry(number);
        if (!AKeepLeaf)
            FKeptKeyKnown = false;
        // (Begin may have found another index object, which forgets the last key: then the general way below.)
        if (after || FAppendKeyKnown)
            return after;
    }
    Begin();
    ReleaseKeptLeaf();
    if (FAppendLeaf == 0 || FIndexManager->TreeStamp() != FAppendStamp || FIndexManager->RequiresRebuild(FIndexNumber))
        return false;
    bool changes = false;
    THLVIndexPage* leaf = FIndexManager->GetPage(FAppendLeaf, changes);
    if (leaf == nullptr)
        return false;
    // The one page is given back here (no path is built): on every way out but the kept leaf's.
    bool after = false;
    THLVIndexKey& last = FNavigateLevel->Key();
    try {
        if (leaf->IsLeaf() && leaf->NextNumber() == 0 && leaf->KeyCount() > 0) {
            last.SetIndexPage(leaf);
            // (A unique key has one row entry: its last entry is the last key's.)
            if (leaf->UniqueKeys())
                last.MoveTo(leaf->KeyCount() - 1);
            else
                last.Last();
            after = last.Compare(AValues, 0, false) < 0;
            // The last key kept as a number for the checks that follow.
            if (FIntegerKey)
                FAppendKeyKnown = static_cast<THLVIndexKeyValue&>(*last.Items(0)).ReadInteger(FAppendKey);
            last.SetIndexPage(nullptr);
        }
    } catch (...) {
        last.SetIndexPage(nullptr);
        FIndexManager->PutPage(leaf);
        throw;
    }
    if (after && AKeepLeaf) {
        FKeptLeaf = leaf;
        FKeptDiscardCount = FIndexManager->DiscardCount();
        FKeptKeyKnown = FIntegerKey && ReadIntegerValue(AValues, number);
        FKeptKey = number;
    } else
        FIndexManager->PutPage(leaf);
    return after;
}

THLVIndexPage* THLVIndexNavigator::TakeKeptLeaf() noexcept
{
    THLVIndexPage* leaf = FKeptLeaf;
    FKeptLeaf = nullptr;
    return leaf != nullptr && FIndexManager->DiscardCount() == FKeptDiscardCount ? leaf : nullptr;
}

void THLVIndexNavigator::ReleaseKeptLeaf() noexcept
{
    FKeptKeyKnown = false;
    if (FKeptLeaf == nullptr)
        return;
    if (THLVIndexPage* leaf = TakeKeptLeaf(); leaf != nullptr) {
        try {
            FIndexManager->PutPage(leaf);
        } catch (...) {
            // Only queueing a modified page can fail (out of memory): the page then stays in use, which costs
            // nothing but its place in the cache.
        }
    }
}

void THLVIndexNavigator::NoteAppend(int32_t ALeafNumber)
{
    FLanePage = nullptr;
    FAppendLeaf = ALeafNumber;
    FAppendStamp = FIndexManager->TreeStamp();
    FAppendKeyKnown = false;
}

void THLVIndexNavigator::Delete(THLVKeyValues& AExistingValues, int32_t /*AExistingNumber*/)
{
    Begin();
    FIndexManager->CheckUsable();
    FIndexManager->NoteTreeChange();
    bool changes = false;
    TPathGuard guard(*this, changes);
    int32_t c = 1;
    if (FIndexManager->RootNumber() != 0)
        Descend([&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.SearchKey(AExistingValues, AKey); }, c,
                changes, false);
    if (c != 0) {
        // A word that was never indexed for the row.
        if (FIndex->IndexType() == HLV_INDEX_TEXT)
            return;
        FIndexManager->RaiseCorrupt(FormatText(u"The index %s is missing a required key", {FIndex->GetName()}));
    }
    CurrentLevel().Page()->DeleteKey(CurrentLevel().Key());
    for (;;) {
        THLVIndexPage* page = CurrentLevel().Page();
        if (!page->Underflowed())
            break;
        const uint8_t type = page->PageType();
        if (type == 3) {
            if (page->RowCount() == 0) {
                FIndexManager->SetNextFreePage(page);
                FIndexManager->SetRootNumber(0);
            }
            break;
        }
        if ((type == 1 || type == 2) && page->RowCount() == 0) {
            if (type == 2) {
                const int32_t prior = page->PriorNumber();
                const int32_t next = page->NextNumber();
                if (prior != 0) {
                    THLVIndexPage* left = FIndexManager->GetPage(prior);
                    left->SetNextNumber(next);
                    FIndexManager->PutPage(left);
                }
                Relink(next, prior);
            }
            FIndexManager->SetNextFreePage(page);
            if (FLevel == 0)
                FIndexManager->RaiseCorrupt(FormatText(u"Invalid %s type (%s)", {u"index page", IntegerToStr(type)}));
            --FLevel;
            CurrentLevel().Page()->DeleteKey(CurrentLevel().Key());
            continue;
        }
        if (type == 2 && page->PriorNumber() != 0) {
            THLVIndexPage* left = FIndexManager->GetPage(page->PriorNumber());
            FMergeLevel->SetPage(left);
            if (!page->CanMerge(*left) || !left->IsLeaf() || left->KeyCount() == 0)
                break;
            THLVIndexKey& first = CurrentLevel().Key();
            first.First();
            THLVIndexKey& last = FMergeLevel->Key();
            last.Last();
            int32_t adjust = 0;
            if (!FIndex->UniqueKeys() && first.Compare(last, 0, false) == 0) {
                adjust = 1;
                last.IncRowCount(first.RowCount());
            }
            page->Merge(*left, adjust);
            left->SetNextNumber(page->NextNumber());
            Relink(page->NextNumber(), left->Number());
            FIndexManager->SetNextFreePage(page);
            FIndexManager->PutPage(left);
            FMergeLevel->SetPage(nullptr);
            --FLevel;
            CurrentLevel().Page()->DeleteKey(CurrentLevel().Key());
            continue;
        }
        if (type == 0 && page->RowCount() == 0) {
            FIndexManager->SetNextFreePage(page);
            FIndexManager->SetRootNumber(0);
            break;
        }
        if (type == 0 && page->RowCount() == 1) {
            THLVIndexKey& only = CurrentLevel().Key();
            only.First();
            THLVIndexPage* child = FIndexManager->GetPage(only.Number());
            FRootLevel->SetPage(child);
            FIndexManager->SetNextFreePage(page);
            if (child->IsLeaf())
                child->SetPageType(3);
            else {
                child->SetPageType(0);
                FIndexManager->DecInternalPages();
                FIndexManager->SetInternalKeys(FIndexManager->InternalKeys() - child->RowCount());
            }
            FIndexManager->SetRootNumber(child->Number());
            child->SetNextNumber(0);
            child->SetPriorNumber(0);
            return;
        }
        break;
    }
    // A freed root leaves nothing to adjust.
    if (FIndexManager->RootNumber() != 0 && CurrentLevel().Page()->KeyCount() > 0)
        AdjustPath();
}

void THLVIndexNavigator::AdjustPath()
{
    for (;;) {
        THLVIndexLevel& level = CurrentLevel();
        THLVIndexPage* page = level.Page();
        if (page->Overflowed()) {
            const bool onFirst = OnFirstEntry(level.Key());
            const bool keepFull = FFillLeaves && page->IsLeaf() && page->NextNumber() == 0 && OnLastEntry(level.Key());
            THLVIndexPage* sibling = FIndexManager->GetNextFreePage(page->IsLeaf() ? 2 : 1);
            FSplitLevel->SetPage(sibling);
            if (sibling->IsLeaf()) {
                sibling->SetPriorNumber(page->Number());
                sibling->SetNextNumber(page->NextNumber());
                page->SetNextNumber(sibling->Number());
                Relink(sibling->NextNumber(), sibling->Number());
            }
            page->Split(*sibling, keepFull);
            FSplitLevel->Key().SetIndexPage(sibling);
            FSplitLevel->Key().First();
            if (page->PageType() == 0 || page->PageType() == 3) {
                GrowTree(*page, *sibling);
                return;
            }
            level.Key().SetIndexPage(page);
            level.Key().First();
            --FLevel;
            THLVIndexLevel& parent = CurrentLevel();
            if (onFirst) {
                parent.Page()->DeleteKey(parent.Key());
                parent.Page()->InsertKey(FSplitLevel->Key(), sibling->Number(), parent.Key());
                parent.Page()->InsertKey(level.Key(), page->Number(), parent.Key());
            } else
                parent.Page()->InsertKey(FSplitLevel->Key(), sibling->Number(), parent.Key());
            FIndexManager->PutPage(sibling);
            FSplitLevel->SetPage(nullptr);
            continue;
        }
        if (FLevel == 0 || !OnFirstEntry(level.Key()) || page->KeyCount() == 0)
            return;
        // The page's first entry changed: so does its parent's entry for it.
        level.Key().First();
        --FLevel;
        THLVIndexLevel& parent = CurrentLevel();
        parent.Page()->DeleteKey(parent.Key());
        parent.Page()->InsertKey(level.Key(), page->Number(), parent.Key());
    }
}

void THLVIndexNavigator::GrowTree(THLVIndexPage& AOldRoot, THLVIndexPage& ANewPage)
{
    if (AOldRoot.PageType() == 3)
        AOldRoot.SetPageType(2);
    else {
        AOldRoot.SetPageType(1);
        FIndexManager->IncInternalPages();
        FIndexManager->SetInternalKeys(FIndexManager->InternalKeys() + AOldRoot.RowCount() + ANewPage.RowCount());
    }
    THLVIndexPage* root = FIndexManager->GetNextFreePage(0);
    FRootLevel->SetPage(root);
    FIndexManager->SetRootNumber(root->Number());
    THLVIndexKey& oldFirst = CurrentLevel().Key();
    oldFirst.SetIndexPage(&AOldRoot);
    oldFirst.First();
    root->InsertKey(oldFirst, AOldRoot.Number(), FRootLevel->Key());
    root->InsertKey(FSplitLevel->Key(), ANewPage.Number(), FRootLevel->Key());
    FIndexManager->PutPage(root);
    FRootLevel->SetPage(nullptr);
    FIndexManager->PutPage(&ANewPage);
    FSplitLevel->SetPage(nullptr);
}

} // namespace hlv
