// Index navigation: descents, searches with ranges and restricted keys, steps through the leaf chain, sequence
// numbers, bookmarks' boundary flags and count estimates.
#include "hlv/storage/hlvindexnav.h"

#include <algorithm>
#include <cstring>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvcatalogobj.h"

namespace hlv {

// ---- Level ----------------------------------------------------------------------------------------------------------

THLVIndexLevel::THLVIndexLevel(int32_t ACharacterSet, THLVIndex* AIndex)
    : FKey(std::make_unique<THLVIndexKey>(ACharacterSet, AIndex))
{
}

void THLVIndexLevel::SetPage(THLVIndexPage* AValue)
{
    FPage = AValue;
    FKey->SetIndexPage(AValue);
    if (AValue != nullptr)
        FKey->First();
}

// ---- Life -----------------------------------------------------------------------------------------------------------

THLVIndexNavigator::THLVIndexNavigator(THLVIndexManager* AOwner, int32_t ANumber)
    : FIndexManager(AOwner), FIndexNumber(ANumber)
{
    Begin();
}

THLVIndexNavigator::~THLVIndexNavigator() { LeaveCachedLeaf(); }

// ---- The position's leaf --------------------------------------------------------------------------------------------

void THLVIndexNavigator::TakeLeaf(THLVIndexPage* APage)
{
    // A leaf changed in the cache is queued for writing, and a flush must not meet it in use: it is copied. So is a
    // page not parsed (its fields are not its bytes' yet).
    if (APage->Modified() || APage->WriteFlag() || !APage->LoadFlag()) {
        LeaveCachedLeaf();
        struct TGiveBack {
            THLVIndexManager& Manager;
            THLVIndexPage* Page;
            ~TGiveBack() { Manager.PutPage(Page); }
        } giveBack{*FIndexManager, APage};
        FPage->AssignEntries(*APage);
        FKey->SetIndexPage(FPage.get());
        return;
    }
    if (FInPlace)
        FIndexManager->PutPage(FLeaf);
    else {
        try {
            FIndexManager->NoteReader(this);
        } catch (...) {
            FIndexManager->PutPage(APage);
            throw;
        }
        FInPlace = true;
    }
    FLeaf = APage;
    FKey->SetIndexPage(APage);
}

void THLVIndexNavigator::LeaveCachedLeaf() noexcept
{
    if (!FInPlace)
        return;
    THLVIndexPage* leaf = FLeaf;
    FInPlace = false;
    FLeaf = FPage.get();
    FIndexManager->ForgetReader(this);
    try {
        FIndexManager->PutPage(leaf);
    } catch (...) {
        // Only queueing a modified page can fail (out of memory), and a page read in place is unchanged.
    }
}

void THLVIndexNavigator::DetachLeaf() noexcept
{
    if (!FInPlace)
        return;
    THLVIndexPage* leaf = FLeaf;
    try {
        FPage->AssignEntries(*leaf);
    } catch (...) {
        // No memory for the copy (its buffer and counts are normally as large already): the position is lost, as
        // after ClearPosition, and a step from it ends the walk.
        FPage->Initialize();
        FKey->SetIndexPage(nullptr);
        FKey->MoveToEntry(0, 0);
    }
    LeaveCachedLeaf();
    // (The same indexes on the copy: the key's offsets are computed again for it.)
    FKey->SetIndexPage(FPage.get());
}

void THLVIndexNavigator::SetIndexNumber(int32_t AValue)
{
    FIndexNumber = AValue;
    Begin();
}

void THLVIndexNavigator::SelectIndex(THLVIndex* AIndex)
{
    THLVIndex* index = AIndex;
    if (index == nullptr)
        FIndexManager->RaiseCorrupt(FormatText(u"Invalid index number (%s)", {IntegerToStr(FIndexNumber)}));
    if (index == FIndex)
        return;
    // Keys carry the layout of their index: a different index object needs new ones (the position is not kept).
    ReleaseKeptLeaf();
    LeaveCachedLeaf();
    FIndex = index;
    ForgetTree();
    THLVIndexColumns& columns = index->IndexColumns();
    FIntegerKey = index->IndexType() != HLV_INDEX_TEXT && columns.Count() == 1 &&
                  columns.GetIndexColumn(0)->SourceColumn()->DataType() == HLV_TYPE_INTEGER &&
                  !columns.GetIndexColumn(0)->Descending();
    FLeadKeyWidth = 0;
    if (index->IndexType() != HLV_INDEX_TEXT && columns.Count() >= 1 && !columns.GetIndexColumn(0)->Descending())
        switch (columns.GetIndexColumn(0)->SourceColumn()->DataType()) {
        case HLV_TYPE_SMALLINT: FLeadKeyWidth = 2; break;
        case HLV_TYPE_INTEGER: FLeadKeyWidth = 4; break;
        case HLV_TYPE_BIGINT: FLeadKeyWidth = 8; break;
        default: break;
        }
    FUniqueKeyWidth = columns.Count() == 1 ? FLeadKeyWidth : 0;
    const int32_t characterSet = FIndexManager->CharacterSet();
    FPage = FIndexManager->CreateNewPage();
    FLeaf = FPage.get();
    FKey = std::make_unique<THLVIndexKey>(characterSet, index);
    FKey->SetIndexPage(FPage.get());
    // (FindUniqueInteger reads the key's bytes at this offset in every entry: the key's layout is the index's.)
    FLeadKeyOffset = FLeadKeyWidth != 0 ? static_cast<THLVIndexKeyValue&>(*FKey->Items(0)).KeyOffset() : 0;
    FUniqueKeyOffset = FUniqueKeyWidth != 0 ? FLeadKeyOffset : 0;
    FReadAheadKey = std::make_unique<THLVIndexKey>(characterSet, index);
    FReadAheadKey->SetIndexPage(FPage.get());
    FNavigateLevel = std::make_unique<THLVIndexLevel>(characterSet, index);
    FRootLevel = std::make_unique<THLVIndexLevel>(characterSet, index);
    FSplitLevel = std::make_unique<THLVIndexLevel>(characterSet, index);
    FMergeLevel = std::make_unique<THLVIndexLevel>(characterSet, index);
    FLevels.clear();
    FLevels.push_back(std::make_unique<THLVIndexLevel>(characterSet, index));
}

THLVIndexLevel& THLVIndexNavigator::Level(int32_t ALevel)
{
    // A path longer than any tree of 2^31 pages loops through its own pages.
    if (ALevel > 64)
        FIndexManager->RaiseCorrupt(FormatText(u"Invalid recursive %s pointer (%s)", {u"index page", IntegerToStr(ALevel)}));
    while (static_cast<int32_t>(FLevels.size()) <= ALevel)
        FLevels.push_back(std::make_unique<THLVIndexLevel>(FIndexManager->CharacterSet(), FIndex));
    return *FLevels[static_cast<size_t>(ALevel)];
}

void THLVIndexNavigator::ReleasePath(bool AFoundChanges)
{
    const bool give = !AFoundChanges || FIndexManager->BufferCount() > 0;
    const auto release = [&](THLVIndexLevel& ALevel) {
        // (Most levels are unused: an insert at the right edge or a check of the last entry uses one.)
        if (ALevel.Page() == nullptr && ALevel.Key().IndexPage() == nullptr)
            return;
        if (ALevel.Page() != nullptr && give)
            FIndexManager->PutPage(ALevel.Page());
        ALevel.SetPage(nullptr);
    };
    for (auto& level : FLevels)
        release(*level);
    release(*FNavigateLevel);
    release(*FRootLevel);
    release(*FSplitLevel);
    release(*FMergeLevel);
}

THLVIndexNavigator::TPathGuard::~TPathGuard()
{
    try {
        FNavigator.ReleasePath(FFoundChanges);
    } catch (...) {
    }
}

// ---- Descents -------------------------------------------------------------------------------------------------------

bool THLVIndexNavigator::Descend(const TPageSearch& ASearch, int32_t& AResult, bool& AFoundChanges, bool ADetectChanges,
                                 int64_t* AEstimate)
{
    AFoundChanges = false;
    FLevel = 0;
    int32_t number = FIndexManager->RootNumber();
    for (;;) {
        THLVIndexLevel& level = CurrentLevel();
        THLVIndexPage* page =
            ADetectChanges ? FIndexManager->GetPage(number, AFoundChanges) : FIndexManager->GetPage(number);
        if (page == nullptr)
            return false;
        level.SetPage(page);
        // The root is the only page without a parent, and leaves are the only pages of type 2 or 3.
        if ((FLevel == 0) != (page->PageType() == 0 || page->PageType() == 3))
            FIndexManager->RaiseCorrupt(
                FormatText(u"Invalid %s type (%s)", {u"index page", IntegerToStr(page->PageType())}));
        AResult = ASearch(*page, level.Key());
        if (AEstimate != nullptr) {
            const int64_t average =
                page->IsLeaf() ? FIndexManager->AverageExternalKeys() : FIndexManager->AverageInternalKeys();
            *AEstimate = *AEstimate + *AEstimate * average + page->GetEntryPosition(level.Key());
            *AEstimate = std::min<int64_t>(*AEstimate, INT32_MAX);
        }
        if (page->IsLeaf())
            return true;
        number = level.Key().Number();
        ++FLevel;
    }
}

int32_t THLVIndexNavigator::StepAndCompare(THLVValues& AValues, int32_t APartialLength, bool ACaseInsensitive,
                                           bool& AFoundChanges)
{
    THLVIndexLevel& level = CurrentLevel();
    THLVIndexKey& key = level.Key();
    if (!key.Next()) {
        const int32_t next = level.Page()->NextNumber();
        if (next != 0) {
            THLVIndexPage* page = FIndexManager->GetPage(next, AFoundChanges);
            if (page == nullptr)
                return 0;
            FIndexManager->PutPage(level.Page());
            level.SetPage(page);
            page->CheckKeys();
        }
    }
    return level.Key().Compare(AValues, APartialLength, ACaseInsensitive);
}

int32_t THLVIndexNavigator::StepPastKey(bool& AFoundChanges)
{
    THLVIndexLevel& level = CurrentLevel();
    THLVIndexKey& key = level.Key();
    int32_t result = std::max<int32_t>(key.RowCount() - 1 - key.RowIndex(), 0);
    key.LastRow();
    if (key.Next())
        return result + 1;
    const int32_t next = level.Page()->NextNumber();
    if (next == 0)
        return result;
    THLVIndexPage* page = FIndexManager->GetPage(next, AFoundChanges);
    if (page == nullptr)
        return result;
    FIndexManager->PutPage(page);
    return result + 1;
}

void THLVIndexNavigator::Settle(bool ABoF, bool AEoF, int32_t ADirection, bool& AFoundChanges)
{
    THLVIndexLevel& level = CurrentLevel();
    // A walk's first leaf is read in place (its use handed over from the path), and so is the leaf of a search that
    // starts a walk (SearchToWalk); another search's leaf is copied: the position may stay for long (a key check, a
    // row found for a change), and a leaf in use is never ejected.
    if (ADirection != 0 || FSearchToWalk) {
        THLVIndexPage* leaf = level.Page();
        FKey->MoveToKey(level.Key());
        level.SetPage(nullptr);
        TakeLeaf(leaf);
    } else {
        LeaveCachedLeaf();
        FPage->AssignEntries(*level.Page());
        FKey->SetIndexPage(FPage.get());
        FKey->MoveToKey(level.Key());
    }
    ReleasePath(false);
    FBOF = ABoF;
    FEOF = AEoF;
    ValidatePosition(ADirection, AFoundChanges);
}

bool THLVIndexNavigator::ExactSearch(THLVValues& AValues, int32_t APartialLength)
{
    return FIndex->UniqueKeys() && AValues.Count() >= FIndex->IndexColumns().Count() && APartialLength == 0;
}

bool THLVIndexNavigator::LinearSearch(THLVValues& AValues, int32_t APartialLength)
{
    if (APartialLength == 0 || AValues.Count() == 0)
        return false;
    const int32_t column = AValues.Count() - 1;
    if (column >= FIndex->IndexColumns().Count())
        return false;
    // A linguistic collation: prefixes do not bisect in its order.
    int32_t collation = FIndex->IndexColumns().GetIndexColumn(column)->Collation();
    ClearCollationFlags(collation);
    return collation != 0;
}

// ---- Navigator operations -------------------------------------------------------------------------------------------

int32_t THLVIndexNavigator::GetRowCount()
{
    FIndexManager->SetIndexNumber(FIndexNumber);
    return FIndexManager->ExternalKeys();
}

void THLVIndexNavigator::ClearPosition()
{
    LeaveCachedLeaf();
    FPage->Initialize();
    FKey->SetIndexPage(FPage.get());
    FKey->First();
}

void THLVIndexNavigator::Reset()
{
    Begin();
    ReleaseKeptLeaf();
    LeaveCachedLeaf();
    ReleasePath(false);
    FSearchToWalk = false;
    FLevel = 0;
    ForgetTree();
    FFillLeaves = false;
    FKeyInRange = false;
    FBOF = false;
    FEOF = false;
    FValidating = false;
    ClearPosition();
    FReadAheadKey->SetIndexPage(FPage.get());
}

void THLVIndexNavigator::ForgetTree()
{
    FAppendLeaf = 0;
    FAppendStamp = 0;
    FAppendKeyKnown = false;
    FAppendKey = 0;
    FKeptKeyKnown = false;
    FKeptKey = 0;
    FLanePage = nullptr;
    FLaneUncacheCount = 0;
    FLaneDefinitionStamp = 0;
    FLanePosition = 0;
    FCheckedDefinitionStamp = 0;
    FCheckedPosition = 0;
    FSearchLeaf = 0;
    FSearchStamp = 0;
    FUniqueLeaf = 0;
    FUniquePage = nullptr;
    FUniqueUncacheCount = 0;
    FUniqueEntries = TIntegerEntries();
    FUniqueMemory = nullptr;
    FUniqueDefinitions = 0;
    FUniqueStamp = 0;
    FUniqueIndex = 0;
    FKeptDiscardCount = 0;
}

int32_t THLVIndexNavigator::GetRowNumber() { return EntryRowNumber(); }

int32_t THLVIndexNavigator::GetReadAhead(int32_t /*AStartingRowNumber*/, int32_t ADirection, int32_t AMaxReadAhead)
{
    if (FLeaf->KeyCount() == 0 || ADirection == 0)
        return 1;
    FReadAheadKey->SetIndexPage(FLeaf);
    FReadAheadKey->MoveToKey(*FKey);
    return FLeaf->GetReadAhead(*FReadAheadKey, ADirection, AMaxReadAhead);
}

bool THLVIndexNavigator::CheckRange(int32_t /*ARowNumber*/, int32_t ADirection, bool& AAtEnd)
{
    AAtEnd = false;
    const auto check = [&](int32_t r) {
        if (r == 0)
            return true;
        if (ADirection == 2)
            AAtEnd = r < 0;
        else
            AAtEnd = r > 0;
        return false;
    };
    bool result = true;
    const bool keyInRange = FKeyInRange;
    FKeyInRange = false;
    if (!keyInRange && GetRangeInEffect())
        result = check(CheckRangeKey(FKey.get()));
    if (result && GetRestrictedKey())
        result = check(CheckRestrictedKey(FKey.get()));
    return result;
}

int32_t THLVIndexNavigator::Search(THLVValues& ASearchValues, int32_t APartialLength, bool ACaseInsensitive,
                                   bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return 1;
    FIndexManager->CheckUsable();
    const int32_t range = CheckRangeKey(&ASearchValues);
    if (range < 0) {
        First(AFoundChanges);
        return -1;
    }
    if (range > 0) {
        Last(AFoundChanges);
        return 1;
    }
    int32_t c = 1;
    {
        TPathGuard guard(*this, AFoundChanges);
        bool ok;
        if (ExactSearch(ASearchValues, APartialLength)) {
            ok = Descend(
                [&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.Search(ASearchValues, ACaseInsensitive, AKey); },
                c, AFoundChanges);
            FSearchLeaf = ok ? CurrentLevel().Page()->Number() : 0;
            FSearchStamp = FIndexManager->TreeStamp();
        } else {
            const bool linear = LinearSearch(ASearchValues, APartialLength);
            ok = Descend(
                [&](THLVIndexPage& APage, THLVIndexKey& AKey) {
                    return APage.IsLeaf() ? APage.SearchPartial(ASearchValues, APartialLength, linear, AKey, ACaseInsensitive)
                                          : APage.SearchPartial(ASearchValues, 0, false, AKey, ACaseInsensitive);
                },
                c, AFoundChanges);
        }
        if (!ok)
            return 0;
        if (c < 0) {
            c = StepAndCompare(ASearchValues, APartialLength, ACaseInsensitive, AFoundChanges);
            if (AFoundChanges)
                return 0;
        }
        Settle(false, false, 0, AFoundChanges);
    }
    if (AFoundChanges)
        return 0;
    if (FLeaf->KeyCount() == 0)
        return 1;
    return FKey->Compare(ASearchValues, APartialLength, ACaseInsensitive);
}

int32_t THLVIndexNavigator::SearchToWalk(THLVValues& ASearchValues, bool& AFoundChanges)
{
    const THLVRestore<bool> inPlace(FSearchToWalk, true);
    return Search(ASearchValues, 0, false, AFoundChanges);
}

int32_t THLVIndexNavigator::GotoKey(THLVKeyValues& ANewKeyValues, bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return 1;
    FIndexManager->CheckUsable();
    const int32_t range = CheckRangeKey(&ANewKeyValues);
    if (range < 0) {
        First(AFoundChanges);
        return -1;
    }
    if (range > 0) {
        Last(AFoundChanges);
        return 1;
    }
    {
        TPathGuard guard(*this, AFoundChanges);
        int32_t c = 1;
        if (!Descend([&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.SearchKey(ANewKeyValues, AKey); }, c,
                     AFoundChanges))
            return 0;
        // The leaf the descent reached may end before the wanted entry (a key's rows can end one leaf and the
        // next entry start the next): the place is then the next leaf's first entry.
        if (CompareEntry(CurrentLevel().Key(), ANewKeyValues) < 0) {
            StepAndCompare(ANewKeyValues, 0, false, AFoundChanges);
            if (AFoundChanges)
                return 0;
        }
        Settle(false, false, 0, AFoundChanges);
    }
    if (AFoundChanges)
        return 0;
    if (FLeaf->KeyCount() == 0)
        return 1;
    return CompareEntry(*FKey, ANewKeyValues);
}

int32_t THLVIndexNavigator::CountEntries(THLVValues& AStart, THLVValues& AEnd, bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return 0;
    FIndexManager->CheckUsable();
    TPathGuard guard(*this, AFoundChanges);
    int32_t c = 0;
    if (!Descend([&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.SearchRangeStartKey(AStart, AKey); }, c,
                 AFoundChanges))
        return 0;
    THLVIndexLevel& level = CurrentLevel();
    bool endReached = false;
    int64_t count = level.Page()->CountEntries(&AStart, AEnd, level.Key(), endReached);
    // The leaves after the first one hold no key before the start.
    for (int32_t next = level.Page()->NextNumber(); !endReached && next != 0; next = level.Page()->NextNumber()) {
        THLVIndexPage* page = FIndexManager->GetPage(next, AFoundChanges);
        if (page == nullptr)
            return 0;
        FIndexManager->PutPage(level.Page());
        level.SetPage(page);
        // A neighbour that is no longer a leaf with entries: the index changed under the walk.
        if (!page->IsLeaf() || page->KeyCount() == 0) {
            ReleasePath(false);
            AFoundChanges = true;
            return 0;
        }
        count += page->CountEntries(nullptr, AEnd, level.Key(), endReached);
    }
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

int32_t THLVIndexNavigator::FindUniqueKey(THLVValues& AValues, bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return 0;
    if (!ExactSearch(AValues, 0))
        return -1;
    FIndexManager->CheckUsable();
    TPathGuard guard(*this, AFoundChanges);
    int32_t c = 1;
    if (!Descend([&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.Search(AValues, false, AKey); }, c,
                 AFoundChanges))
        return 0;
    // Past the leaf's last key: the key may be the next leaf's first (as Search steps).
    if (c < 0)
        c = StepAndCompare(AValues, 0, false, AFoundChanges);
    THLVIndexLevel& level = CurrentLevel();
    if (AFoundChanges || c != 0 || level.Page()->KeyCount() == 0)
        return 0;
    return level.Key().Number();
}

int32_t THLVIndexNavigator::FindKeyRows(THLVValues& AValues, int32_t* ANumbers, int32_t AMax, bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return 0;
    FIndexManager->CheckUsable();
    TPathGuard guard(*this, AFoundChanges);
    int32_t c = 1;
    // The first entry not before the values (as Search descends), then its row entries and those of the equal
    // keys after it, across leaves while the next leaf starts with the same key.
    if (!Descend(
            [&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.SearchPartial(AValues, 0, false, AKey, false); },
            c, AFoundChanges))
        return 0;
    THLVIndexLevel& level = CurrentLevel();
    if (level.Page()->KeyCount() == 0)
        return 0;
    int32_t found = 0;
    bool onEntry = c >= 0;
    for (;;) {
        if (onEntry) {
            if (level.Key().Compare(AValues, 0, false) != 0)
                return found;
            if (found == AMax)
                return AMax + 1;
            ANumbers[found++] = level.Key().Number();
        }
        if (level.Key().Next()) {
            onEntry = true;
            continue;
        }
        const int32_t next = level.Page()->NextNumber();
        if (next == 0)
            return found;
        THLVIndexPage* page = FIndexManager->GetPage(next, AFoundChanges);
        if (page == nullptr)
            return 0;
        FIndexManager->PutPage(level.Page());
        level.SetPage(page);
        // A neighbour that is no longer a leaf with entries: the index changed under the walk.
        if (!page->IsLeaf() || page->KeyCount() == 0 || page->Damaged()) {
            ReleasePath(false);
            AFoundChanges = true;
            return 0;
        }
        onEntry = true;
    }
}

// (Inline: a search compares entries of one page after another.)
inline bool THLVIndexNavigator::TIntegerEntries::Open(THLVIndexPage& APage, int32_t AKeyOffset)
{
    Count = APage.KeyCount();
    Stride = APage.KeyStreamSize();
    KeyOffset = AKeyOffset;
    NumberOffset = APage.KeySize();
    // (The page's own header size and the stream's size without virtual calls: a search reads one page a step.)
    const int64_t header = APage.THLVIndexPage::HeaderSize();
    if (Count == 0 || APage.Damaged() || !APage.UniqueKeys() || AKeyOffset < 0 || AKeyOffset + 1 + Width > NumberOffset ||
        Stride < NumberOffset + 4 ||
        header + static_cast<int64_t>(Count - 1) * Stride + NumberOffset + 4 >
            APage.BufferStream().THLVMemoryStream::GetSize())
        return false;
    Entries = APage.BufferStream().Memory() + header;
    return true;
}

namespace {

// A whole-number key value of AWidth bytes (2, 4 or 8) behind its NULL flag byte, from a page's bytes, against
// AValue: -1 smaller or NULL (NULL orders first), 0 equal, 1 greater.
inline int32_t CompareIntegerKey(const uint8_t* AKey, int32_t AWidth, int64_t AValue)
{
    int64_t number = 0;
    if (AWidth == 4) {
        int32_t value = 0;
        std::memcpy(&value, AKey + 1, sizeof(value));
        number = value;
    } else if (AWidth == 8)
        std::memcpy(&number, AKey + 1, sizeof(number));
    else {
        int16_t value = 0;
        std::memcpy(&value, AKey + 1, sizeof(value));
        number = value;
    }
    return AKey[0] == 0 || number < AValue ? -1 : number > AValue ? 1 : 0;
}

} // namespace

inline int32_t THLVIndexNavigator::TIntegerEntries::Compare(int32_t AIndex, int64_t AValue) const
{
    return CompareIntegerKey(Entries + static_cast<ptrdiff_t>(AIndex) * Stride + KeyOffset, Width, AValue);
}

inline int32_t THLVIndexNavigator::TIntegerEntries::Number(int32_t AIndex) const
{
    int32_t number = 0;
    std::memcpy(&number, Entries + static_cast<ptrdiff_t>(AIndex) * Stride + NumberOffset, sizeof(number));
    return number;
}

inline int32_t THLVIndexNavigator::TIntegerEntries::Bisect(int64_t AValue, int32_t& AResult) const
{
    int32_t low = 0, high = Count - 1, middle = 0;
    AResult = -1;
    while (low <= high) {
        middle = (low + high) / 2;
        AResult = Compare(middle, AValue);
        if (AResult == 0)
            break;
        if (AResult < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return middle;
}

void THLVIndexNavigator::KeepUniquePage(THLVIndexPage* APage, const TIntegerEntries& AEntries, uint64_t ADefinitions)
{
    FUniquePage = APage;
    FUniqueUncacheCount = FIndexManager->UncacheCount();
    FUniqueEntries = AEntries;
    FUniqueMemory = APage != nullptr ? APage->BufferStream().Memory() : nullptr;
    FUniqueDefinitions = ADefinitions;
}

namespace {

// One index page for a search that is done with it once its numbers are read: a cached page of the index as it is
// (nothing else uses the cache meanwhile, so no use is counted), else one that GetPage reads, given back. AKnown: a
// page the caller kept, taken as it is while no buffer has left the cache since AKnownCount.
struct TPageUse {
    THLVIndexManager& Manager;
    THLVIndexPage* Page = nullptr;
    bool Counted = false;
    TPageUse(THLVIndexManager& AManager, THLVIndex* AIndex, int32_t ANumber, THLVIndexPage* AKnown, uint64_t AKnownCount,
             bool& AFoundChanges)
        : Manager(AManager)
    {
        // (Unchanged and parsed: HeldBuffer would only move it to the front of the cache's order.)
        if (AKnown != nullptr && AKnownCount == Manager.UncacheCount() && AKnown->Number() == ANumber &&
            AKnown->OwnerIndex() == AIndex && AKnown->LoadFlag() && !AKnown->Modified() && !AKnown->Damaged()) {
            Page = AKnown;
            return;
        }
        const uint8_t* window = nullptr;
        Page = ANumber > 0 ? static_cast<THLVIndexPage*>(Manager.HeldBuffer(ANumber, 0, window)) : nullptr;
        if (Page != nullptr && Page->OwnerIndex() == AIndex && !Page->Damaged())
            return;
        Page = Manager.GetPage(ANumber, AFoundChanges);
        Counted = Page != nullptr;
    }
    ~TPageUse()
    {
        if (Counted)
            Manager.PutPage(Page);
    }
    TPageUse(const TPageUse&) = delete;
    TPageUse& operator=(const TPageUse&) = delete;
};

} // namespace

int32_t THLVIndexNavigator::FindUniqueInteger(int64_t AValue, bool& AFoundChanges)
{
    // The entry after the last one found (keys asked for in order), on the kept leaf as the search that kept it read
    // it: what Begin, the leaf's use (TPageUse) and the entries' Open would find again, while no definition changed
    // (FIndex is still the index at its number), the tree is as it was (so the index is still usable, as the search
    // checked) and the page is still that cached leaf, unchanged, with the same bytes. (Apart from the search, whose
    // frame it does not pay.)
    const uint64_t definitions = HLVDefinitionStamp();
    if (THLVIndexPage* page = FUniquePage; page != nullptr && FUniqueDefinitions == definitions) {
        FIndexManager->SetIndexNumber(FIndexNumber);
        AFoundChanges = false;
        const int32_t hint = FUniqueIndex + 1;
        if (hint < FUniqueEntries.Count && FUniqueStamp == FIndexManager->TreeStamp() &&
            FUniqueUncacheCount == FIndexManager->UncacheCount() && page->Number() == FUniqueLeaf &&
            page->OwnerIndex() == FIndex && page->LoadFlag() && !page->Modified() && !page->Damaged() &&
            page->BufferStream().Memory() == FUniqueMemory && FUniqueEntries.Compare(hint, AValue) == 0) {
            FUniqueIndex = hint;
            return FUniqueEntries.Number(hint);
        }
    }
    return SearchUniqueInteger(AValue, definitions, AFoundChanges);
}

int32_t THLVIndexNavigator::SearchUniqueInteger(int64_t AValue, uint64_t ADefinitions, bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return 0;
    if (FUniqueKeyWidth == 0 || !FIndex->UniqueKeys())
        return -1;
    FIndexManager->CheckUsable();
    if ((FUniqueKeyWidth == 2 && (AValue < INT16_MIN || AValue > INT16_MAX)) ||
        (FUniqueKeyWidth == 4 && (AValue < INT32_MIN || AValue > INT32_MAX)))
        return 0;
    const int32_t keyOffset = FUniqueKeyOffset;
    const uint64_t stamp = FIndexManager->TreeStamp();
    // One page at a time, done with once its numbers are read (see TPageUse). The cached leaf of the last search
    // (FUniquePage) is taken as it is while no buffer has left the cache since (UncacheCount: a GetPage of this
    // search may also eject it).
    TIntegerEntries entries;
    entries.Width = FUniqueKeyWidth;
    // The leaf of the last search and the one after it, while the tree is as it was then: the leaves part the key
    // order, so a value from a leaf's first key to its last is on that leaf or nowhere, and one between a leaf's last
    // key and the next leaf's first is nowhere. Keys asked for in order so mostly read one leaf.
    if (FUniqueLeaf != 0 && FUniqueStamp == stamp) {
        int32_t leafNumber = FUniqueLeaf;
        for (int32_t step = 0; step < 2 && leafNumber != 0; ++step) {
            TPageUse use(*FIndexManager, FIndex, leafNumber, FUniquePage, FUniqueUncacheCount, AFoundChanges);
            if (use.Page == nullptr)
                return 0;
            if (!use.Page->IsLeaf() || !entries.Open(*use.Page, keyOffset))
                break;
            // The entry after the last one found first: the next key of keys asked for in order.
            const int32_t hint = step == 0 ? FUniqueIndex + 1 : 0;
            if (hint < entries.Count && entries.Compare(hint, AValue) == 0) {
                FUniqueLeaf = leafNumber;
                FUniqueIndex = hint;
                KeepUniquePage(use.Counted ? nullptr : use.Page, entries, ADefinitions);
                return entries.Number(hint);
            }
            if (entries.Compare(0, AValue) > 0) {
                if (step == 0)
                    break;
                return 0;
            }
            if (entries.Compare(entries.Count - 1, AValue) >= 0) {
                int32_t c = 0;
                const int32_t at = entries.Bisect(AValue, c);
                FUniqueLeaf = leafNumber;
                FUniqueIndex = at;
                KeepUniquePage(use.Counted ? nullptr : use.Page, entries, ADefinitions);
                return c == 0 ? entries.Number(at) : 0;
            }
            leafNumber = use.Page->NextNumber();
            if (leafNumber == 0)
                return 0;
        }
    }
    FUniqueLeaf = 0;
    int32_t pageNumber = FIndexManager->RootNumber();
    bool nextLeaf = false;
    for (int32_t depth = 0; depth <= 64; ++depth) {
        TPageUse use(*FIndexManager, FIndex, pageNumber, FUniquePage, FUniqueUncacheCount, AFoundChanges);
        if (use.Page == nullptr)
            return 0;
        THLVIndexPage& page = *use.Page;
        const uint8_t type = page.PageType();
        const bool leaf = type == 2 || type == 3;
        // The root is the only page without a parent, and leaves are the only pages of type 2 or 3.
        if ((!nextLeaf && (depth == 0) != (type == 0 || type == 3)) || (nextLeaf && !leaf) ||
            !entries.Open(page, keyOffset))
            return -1;
        int32_t c = 0;
        int32_t at = nextLeaf ? 0 : entries.Bisect(AValue, c);
        if (nextLeaf)
            c = entries.Compare(0, AValue);
        if (!leaf) {
            // The child of the last entry not greater than the value (the first child for a value below every key).
            pageNumber = entries.Number(c > 0 && at > 0 ? at - 1 : at);
            continue;
        }
        // Past a smaller key the search goes on to the entry after it, on the next leaf after the last entry.
        if (c < 0 && !nextLeaf && at + 1 < entries.Count)
            c = entries.Compare(++at, AValue);
        FUniqueLeaf = page.Number();
        FUniqueStamp = stamp;
        FUniqueIndex = at;
        KeepUniquePage(use.Counted ? nullptr : &page, entries, ADefinitions);
        if (c == 0)
            return entries.Number(at);
        if (c > 0 || nextLeaf || page.NextNumber() == 0)
            return 0;
        if (at + 1 < entries.Count)
            return -1;
        nextLeaf = true;
        pageNumber = page.NextNumber();
    }
    return -1;
}

template <typename TAdd>
int32_t THLVIndexNavigator::WalkIntegerKeys(int64_t ALow, int64_t AHigh, TAdd&& AAdd, bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return 0;
    if (FLeadKeyWidth == 0 || FIndex->UniqueKeys())
        return -1;
    FIndexManager->CheckUsable();
    // The bounds inside the column's type: a range wholly outside it holds no key.
    const int64_t least = FLeadKeyWidth == 2 ? INT16_MIN : FLeadKeyWidth == 4 ? INT32_MIN : INT64_MIN;
    const int64_t most = FLeadKeyWidth == 2 ? INT16_MAX : FLeadKeyWidth == 4 ? INT32_MAX : INT64_MAX;
    if (ALow > AHigh || ALow > most || AHigh < least)
        return 0;
    ALow = std::max(ALow, least);
    AHigh = std::min(AHigh, most);
    const int32_t width = FLeadKeyWidth;
    const int32_t keyOffset = FLeadKeyOffset;
    int32_t pageNumber = FIndexManager->RootNumber();
    int32_t found = 0;
    bool nextLeaf = false;
    for (int32_t depth = 0; depth <= 64 || nextLeaf; ++depth) {
        TPageUse use(*FIndexManager, FIndex, pageNumber, nullptr, 0, AFoundChanges);
        if (use.Page == nullptr)
            return AFoundChanges ? 0 : -1;
        THLVIndexPage& page = *use.Page;
        const uint8_t type = page.PageType();
        const bool leaf = type == 2 || type == 3;
        const int32_t count = page.KeyCount();
        const int32_t stride = page.KeyStreamSize();
        const int32_t header = page.THLVIndexPage::HeaderSize();
        // Key entries (key bytes, Word row count), then the row entries of all keys (Integer RowID, Integer
        // number) in key order; KeyRowCounts gives each key's first row entry.
        const int64_t rowArea = header + static_cast<int64_t>(count) * stride;
        // The root is the only page without a parent, and leaves are the only pages of type 2 or 3; a next leaf
        // is a leaf below the root.
        if ((nextLeaf ? type != 2 : (depth == 0) != (type == 0 || type == 3)) || count == 0 || page.Damaged() ||
            page.UniqueKeys() || keyOffset + 1 + width > page.KeySize() || stride < page.KeySize() + 2 ||
            static_cast<int64_t>(page.KeyRowCounts().size()) < count ||
            rowArea + static_cast<int64_t>(page.RowCount()) * 8 > page.BufferStream().THLVMemoryStream::GetSize())
            return -1;
        const uint8_t* keys = page.BufferStream().Memory() + header;
        const uint8_t* rows = page.BufferStream().Memory() + rowArea;
        const auto key = [&](int32_t AIndex) { return keys + static_cast<ptrdiff_t>(AIndex) * stride + keyOffset; };
        const auto rowNumber = [&](int32_t AEntry) {
            int32_t number = 0;
            std::memcpy(&number, rows + static_cast<ptrdiff_t>(AEntry) * 8 + 4, sizeof(number));
            return number;
        };
        const THLVIntegers& firstRows = page.KeyRowCounts();
        // The first key not below the low bound (a next leaf is walked from its first key).
        int32_t low = 0, high = nextLeaf ? 0 : count;
        while (low < high) {
            const int32_t middle = (low + high) / 2;
            if (CompareIntegerKey(key(middle), width, ALow) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        if (!leaf) {
            // The child of the row entry just before that key's first (the child whose entries may begin below the
            // value and reach it); the first child when there is none before, the last when every key is below.
            const int32_t entry = low < count ? std::max(firstRows[static_cast<size_t>(low)] - 1, 0) : page.RowCount() - 1;
            if (entry < 0 || entry >= page.RowCount())
                return -1;
            pageNumber = rowNumber(entry);
            continue;
        }
        for (int32_t k = low; k < count; ++k) {
            if (CompareIntegerKey(key(k), width, ALow) < 0)
                continue; // (NULL keys, and any below the bound that a next leaf may begin with)
            if (CompareIntegerKey(key(k), width, AHigh) > 0)
                return found;
            uint16_t rowCount = 0;
            std::memcpy(&rowCount, key(k) - keyOffset + page.KeySize(), sizeof(rowCount));
            const int32_t first = firstRows[static_cast<size_t>(k)];
            if (first + rowCount > page.RowCount())
                return -1;
            for (int32_t r = 0; r < rowCount; ++r) {
                if (!AAdd(rowNumber(first + r)))
                    return -2;
                ++found;
            }
        }
        // Keys up to the leaf's end may go on in the next leaf.
        if (page.NextNumber() == 0)
            return found;
        nextLeaf = true;
        pageNumber = page.NextNumber();
    }
    return -1;
}

int32_t THLVIndexNavigator::WalkIntegerKeyRows(int64_t ALow, int64_t AHigh, const std::function<bool(int32_t)>& AAdd,
                                               bool& AFoundChanges)
{
    return WalkIntegerKeys(ALow, AHigh, AAdd, AFoundChanges);
}

int32_t THLVIndexNavigator::FindIntegerKeyRows(int64_t AValue, int32_t* ANumbers, int32_t AMax, bool& AFoundChanges)
{
    // (The walk inlined with its small adder: a correlated subquery's look-up runs once per outer row.)
    int32_t found = 0;
    const int32_t result = WalkIntegerKeys(
        AValue, AValue,
        [&](int32_t ANumber) {
            if (found == AMax)
                return false;
            ANumbers[found++] = ANumber;
            return true;
        },
        AFoundChanges);
    return result == -2 ? AMax + 1 : result;
}

// Orders an entry against key values with a row ID: key values first, then (where entries carry one) the row ID.
int32_t THLVIndexNavigator::CompareEntry(THLVIndexKey& AKey, THLVKeyValues& AValues)
{
    const int32_t c = AKey.Compare(AValues, 0, false);
    if (c != 0 || FIndex->UniqueKeys())
        return c;
    const int32_t rowID = AKey.GetRowID();
    return rowID < AValues.RowID() ? -1 : rowID > AValues.RowID() ? 1 : 0;
}

// On an empty index there is no position and both ends are reached (answers false).
bool THLVIndexNavigator::NoTree()
{
    ClearPosition();
    FBOF = FEOF = true;
    return false;
}

bool THLVIndexNavigator::First(bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return false;
    FIndexManager->CheckUsable();
    {
        TPathGuard guard(*this, AFoundChanges);
        int32_t c = 0;
        THLVValues* start = GetRangeInEffect() ? GetRangeStartValues() : nullptr;
        bool ok;
        if (start != nullptr) {
            ok = Descend([&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.SearchRangeStartKey(*start, AKey); },
                         c, AFoundChanges);
            if (ok && c < 0) {
                StepAndCompare(*start, 0, false, AFoundChanges);
                ok = !AFoundChanges;
            }
        } else
            ok = Descend(
                [](THLVIndexPage& APage, THLVIndexKey& AKey) {
                    APage.CheckKeys();
                    AKey.First();
                    return 0;
                },
                c, AFoundChanges);
        if (!ok)
            return false;
        Settle(true, false, 1, AFoundChanges);
    }
    return !AFoundChanges && !FEOF;
}

bool THLVIndexNavigator::Last(bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return false;
    FIndexManager->CheckUsable();
    {
        TPathGuard guard(*this, AFoundChanges);
        int32_t c = 0;
        THLVValues* end = GetRangeInEffect() ? GetRangeEndValues() : nullptr;
        bool ok;
        if (end != nullptr)
            ok = Descend([&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.SearchRangeEndKey(*end, AKey); }, c,
                         AFoundChanges);
        else
            ok = Descend(
                [](THLVIndexPage& APage, THLVIndexKey& AKey) {
                    APage.CheckKeys();
                    AKey.Last();
                    return 0;
                },
                c, AFoundChanges);
        if (!ok)
            return false;
        Settle(false, true, 2, AFoundChanges);
    }
    return !AFoundChanges && !FBOF;
}

void THLVIndexNavigator::ValidateCheckedKey(int32_t ADirection, bool AKeyInRange, bool& AFoundChanges)
{
    // The position a check would accept at once (it would leave everything as it is).
    if (AKeyInRange && (ADirection <= 1 ? !FEOF : !FBOF) && AcceptsKeysInRange() && GetRowCount() > 0)
        return;
    struct TForget {
        bool& Flag;
        ~TForget() { Flag = false; }
    } forget{FKeyInRange};
    FKeyInRange = AKeyInRange;
    ValidatePosition(ADirection, AFoundChanges);
}

bool THLVIndexNavigator::Next(bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return false;
    FIndexManager->CheckUsable();
    FBOF = false;
    bool keyInRange = false;
    if (FLeaf->KeyCount() > 0 && FKey->Next()) {
        const int32_t range = CheckStepKey(FKey.get());
        // (What the checks below would end with for such a key.)
        if (range == StepKeyAccepted) {
            FEOF = false;
            return true;
        }
        if (range == 1 || CheckRestrictedKey(FKey.get()) == 1) {
            FKey->Prior();
            FEOF = true;
            ValidatePosition(2, AFoundChanges);
            return false;
        }
        keyInRange = range == 0;
        FEOF = false;
    } else {
        const int32_t next = FLeaf->NextNumber();
        if (FLeaf->KeyCount() == 0 || next == 0) {
            FEOF = true;
            return false;
        }
        TPathGuard guard(*this, AFoundChanges);
        THLVIndexPage* page = FIndexManager->GetPage(next, AFoundChanges);
        if (page == nullptr)
            return false;
        FNavigateLevel->SetPage(page);
        // A neighbour that is no longer a leaf with entries: the position is stale, the caller resynchronises.
        if (!page->IsLeaf() || page->KeyCount() == 0) {
            AFoundChanges = true;
            ReleasePath(false);
            return false;
        }
        if (CheckRangeKey(&FNavigateLevel->Key()) == 1 || CheckRestrictedKey(&FNavigateLevel->Key()) == 1) {
            FEOF = true;
            ReleasePath(false);
            ValidatePosition(2, AFoundChanges);
            return false;
        }
        // (The page's use passes from the path to the position.)
        FNavigateLevel->SetPage(nullptr);
        FKey->MoveToEntry(0, 0);
        TakeLeaf(page);
        FKey->First();
        FEOF = false;
        ReleasePath(false);
    }
    ValidateCheckedKey(1, keyInRange, AFoundChanges);
    return !AFoundChanges && !FEOF;
}

bool THLVIndexNavigator::Prior(bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return false;
    FIndexManager->CheckUsable();
    FEOF = false;
    bool keyInRange = false;
    if (FLeaf->KeyCount() > 0 && FKey->Prior()) {
        const int32_t range = CheckStepKey(FKey.get());
        if (range == StepKeyAccepted) {
            FBOF = false;
            return true;
        }
        if (range == -1 || CheckRestrictedKey(FKey.get()) == -1) {
            FKey->Next();
            FBOF = true;
            ValidatePosition(1, AFoundChanges);
            return false;
        }
        keyInRange = range == 0;
        FBOF = false;
    } else {
        const int32_t prior = FLeaf->PriorNumber();
        if (FLeaf->KeyCount() == 0 || prior == 0) {
            FBOF = true;
            return false;
        }
        TPathGuard guard(*this, AFoundChanges);
        THLVIndexPage* page = FIndexManager->GetPage(prior, AFoundChanges);
        if (page == nullptr)
            return false;
        FNavigateLevel->SetPage(page);
        if (!page->IsLeaf() || page->KeyCount() == 0) {
            AFoundChanges = true;
            ReleasePath(false);
            return false;
        }
        FNavigateLevel->Key().Last();
        if (CheckRangeKey(&FNavigateLevel->Key()) == -1 || CheckRestrictedKey(&FNavigateLevel->Key()) == -1) {
            FBOF = true;
            ReleasePath(false);
            ValidatePosition(1, AFoundChanges);
            return false;
        }
        FNavigateLevel->SetPage(nullptr);
        FKey->MoveToEntry(0, 0);
        TakeLeaf(page);
        FKey->Last();
        FBOF = false;
        ReleasePath(false);
    }
    ValidateCheckedKey(2, keyInRange, AFoundChanges);
    return !AFoundChanges && !FBOF;
}

bool THLVIndexNavigator::GotoNumber(int32_t /*ANewNumber*/, int32_t /*ADirection*/, bool& AFoundChanges)
{
    AFoundChanges = false;
    return false;
}

void THLVIndexNavigator::GotoSequenceNumber(int32_t ANewSequenceNumber, bool& AFoundChanges)
{
    if (!BeginOnTree(AFoundChanges))
        return;
    do {
        const int32_t total = FIndexManager->ExternalKeys();
        if (total < ANewSequenceNumber)
            Last(AFoundChanges);
        else if (ANewSequenceNumber > total / 2) {
            Last(AFoundChanges);
            if (!AFoundChanges && !FBOF) {
                FEOF = false;
                for (int32_t n = total; n > ANewSequenceNumber && !AFoundChanges && !FBOF; --n)
                    Prior(AFoundChanges);
            }
        } else {
            First(AFoundChanges);
            if (!AFoundChanges && !FEOF) {
                FBOF = false;
                for (int32_t n = 1; n < ANewSequenceNumber && !AFoundChanges && !FEOF; ++n)
                    Next(AFoundChanges);
            }
        }
        // Another session changed the index: the walk starts over on the fresh cache.
    } while (AFoundChanges);
}

void THLVIndexNavigator::SetBoundaryFlags(bool ABookmarkBOF, bool ABookmarkEOF, bool& AFoundChanges)
{
    Begin();
    AFoundChanges = false;
    if (FIndexManager->RootNumber() == 0 || CheckRangeKey(FKey.get()) != 0) {
        FBOF = FEOF = true;
        return;
    }
    const bool eof = FEOF;
    if (ABookmarkBOF) {
        if (!FBOF) {
            Prior(AFoundChanges);
            if (!AFoundChanges && !FBOF)
                Next(AFoundChanges);
        }
        FEOF = eof;
    } else
        FBOF = false;
    if (FBOF || AFoundChanges)
        return;
    const bool bof = FBOF;
    if (ABookmarkEOF) {
        if (!FEOF) {
            Next(AFoundChanges);
            if (!AFoundChanges && !FEOF)
                Prior(AFoundChanges);
        }
        FBOF = bof;
    } else
        FEOF = false;
}

// ---- Estimates ------------------------------------------------------------------------------------------------------

int32_t THLVIndexNavigator::Estimate(THLVValues& AValues, int32_t APartialLength, bool& AFoundChanges,
                                     bool ACaseInsensitive, bool ANext)
{
    Begin();
    AFoundChanges = false;
    if (FIndexManager->RootNumber() == 0)
        return 0;
    FIndexManager->CheckUsable();
    TPathGuard guard(*this, AFoundChanges);
    int64_t estimate = 0;
    int32_t c = 0;
    bool ok;
    if (ExactSearch(AValues, APartialLength))
        ok = Descend(
            [&](THLVIndexPage& APage, THLVIndexKey& AKey) {
                return ANext ? APage.SearchNext(AValues, ACaseInsensitive, AKey)
                             : APage.Search(AValues, ACaseInsensitive, AKey);
            },
            c, AFoundChanges, true, &estimate);
    else {
        const bool linear = LinearSearch(AValues, APartialLength);
        ok = Descend(
            [&](THLVIndexPage& APage, THLVIndexKey& AKey) {
                const int32_t partial = APage.IsLeaf() ? APartialLength : 0;
                const bool leafLinear = APage.IsLeaf() && linear;
                return ANext ? APage.SearchNextPartial(AValues, partial, leafLinear, AKey, ACaseInsensitive)
                             : APage.SearchPartial(AValues, partial, leafLinear, AKey, ACaseInsensitive);
            },
            c, AFoundChanges, true, &estimate);
    }
    if (ok) {
        if (c < 0)
            estimate += StepPastKey(AFoundChanges);
        else if (c == 0 && ANext)
            estimate += 1;
    }
    return static_cast<int32_t>(std::min<int64_t>(estimate, INT32_MAX));
}

int32_t THLVIndexNavigator::GetRowCountEstimate(THLVValues& ASearchValues, int32_t APartialLength,
                                                bool& AFoundChanges, bool ACaseInsensitive)
{
    return Estimate(ASearchValues, APartialLength, AFoundChanges, ACaseInsensitive, false);
}

int32_t THLVIndexNavigator::GetNextRowCountEstimate(THLVValues& ASearchValues, int32_t APartialLength,
                                                    bool& AFoundChanges, bool ACaseInsensitive)
{
    return Estimate(ASearchValues, APartialLength, AFoundChanges, ACaseInsensitive, true);
}

int32_t THLVIndexNavigator::GetLastRowCountEstimate(bool& AFoundChanges)
{
    Begin();
    AFoundChanges = false;
    if (FIndexManager->RootNumber() == 0)
        return 0;
    FIndexManager->CheckUsable();
    TPathGuard guard(*this, AFoundChanges);
    int64_t estimate = 0;
    int32_t c = 0;
    Descend(
        [](THLVIndexPage& APage, THLVIndexKey& AKey) {
            APage.SearchLast(AKey);
            return 0;
        },
        c, AFoundChanges, true, &estimate);
    return static_cast<int32_t>(std::min<int64_t>(estimate, INT32_MAX));
}

bool THLVIndexNavigator::Verify(THLVKeyValues& AExistingValues, int32_t AExistingNumber)
{
    Begin();
    if (FIndexManager->RootNumber() == 0)
        return false;
    bool changes = false;
    TPathGuard guard(*this, changes);
    int32_t c = 1;
    Descend([&](THLVIndexPage& APage, THLVIndexKey& AKey) { return APage.SearchKey(AExistingValues, AKey); }, c,
            changes, false);
    return c == 0 && CurrentLevel().Key().Number() == AExistingNumber;
}

void THLVIndexNavigator::Update(THLVKeyValues& /*AExistingValues*/, int32_t /*AExistingNumber*/) { Begin(); }

} // namespace hlv
