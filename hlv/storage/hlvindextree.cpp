// B+-tree maintenance behind the index navigator's Insert and Delete: one descent, the entry inserted or removed on
// the leaf, then splits of overflowing pages, frees and merges of underflowing leaves, parent entries kept equal to
// their children's first entries, a new root when the root splits and a promoted root when it keeps one child.
//
// Entries of root and internal pages are copies of the first entries below them (key values and row ID), so a
// change of a page's first entry is carried up while it is also the parent's first entry. Internal pages are never
// merged: one is removed when its last entry goes.
#include "hlv/storage/hlvindexnav.h"

#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvcatalogobj.h"

namespace hlv {

namespace {

bool OnFirstEntry(THLVIndexKey& AKey) { return AKey.KeyIndex() == 0 && AKey.RowIndex() == 0; }

} // namespace

void THLVIndexNavigator::Relink(int32_t APageNumber, int32_t APriorNumber)
{
    if (APageNumber == 0)
        return;
    THLVIndexPage* page = FIndexManager->GetPage(APageNumber);
    page->SetPriorNumber(APriorNumber);
    FIndexManager->PutPage(page);
}

void THLVIndexNavigator::Insert(THLVKeyValues& ANewValues, int32_t ANewNumber)
{
    Begin();
    FIndexManager->CheckUsable();
    bool changes = false;
    TPathGuard guard(*this, changes);
    FLevel = 0;
    if (FIndexManager->RootNumber() == 0) {
        THLVIndexPage* root = FIndexManager->GetNextFreePage(3);
        Level(0).SetPage(root);
        FIndexManager->SetRootNumber(root->Number());
        root->InsertKey(ANewValues, ANewNumber, Level(0).Key());
        return;
    }
    int32_t c = 0;
    Descend(
        [&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.IsLeaf() ? 0 : APage.SearchKey(ANewValues, AKey); },
        c, changes, false);
    CurrentLevel().Page()->InsertKey(ANewValues, ANewNumber, CurrentLevel().Key());
    AdjustPath();
}

void THLVIndexNavigator::Delete(THLVKeyValues& AExistingValues, int32_t /*AExistingNumber*/)
{
    Begin();
    FIndexManager->CheckUsable();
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
            THLVIndexPage* sibling = FIndexManager->GetNextFreePage(page->IsLeaf() ? 2 : 1);
            FSplitLevel->SetPage(sibling);
            if (sibling->IsLeaf()) {
                sibling->SetPriorNumber(page->Number());
                sibling->SetNextNumber(page->NextNumber());
                page->SetNextNumber(sibling->Number());
                Relink(sibling->NextNumber(), sibling->Number());
            }
            page->Split(*sibling);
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
