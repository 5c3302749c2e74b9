// The index file: header records per index, page hand-out and the free chain, tree creation and removal, costs,
// space figures, the dump text and verification.
#include "hlv/storage/hlvindexmgr.h"

#include <algorithm>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// Bytes one index takes in the header: the five 4-byte integers that LoadHeader reads and
// SaveHeader writes in the same order (root, internal pages and keys, external pages and keys). A
// further field would have to change this size and both loops together.
constexpr int32_t RecordSize = 20;

String Line(const String& ACaption, int32_t AValue) { return u"\r\n" + ACaption + IntegerToStr(AValue); }

} // namespace

THLVIndexManager::THLVIndexManager(THLVTableManager* AOwner) : THLVTableFileManager(AOwner) { FitRecords(); }

// The navigators noted in FReaders may still be reading a leaf of this manager's in place, so they
// are made to let go of it before the pages go away.
THLVIndexManager::~THLVIndexManager() { DetachReaders(); }

// Searches from the back and removes one entry. A navigator that is not in the list is no error:
// the loop runs out and nothing changes.
void THLVIndexManager::ForgetReader(THLVIndexNavigator* ANavigator) noexcept
{
    // (Few walks of one table are open at a time: the last one noted is the usual one to go.)
    for (auto at = FReaders.end(); at != FReaders.begin();) {
        --at;
        if (*at == ANavigator) {
            FReaders.erase(at);
            return;
        }
    }
}

// Takes the last reader again and again until the list is empty. DetachLeaf normally shortens the
// list itself through ForgetReader, so no iterator is kept across that call.
void THLVIndexManager::DetachReadersNow() noexcept
{
    // (Each navigator forgets itself as it detaches.)
    while (!FReaders.empty()) {
        THLVIndexNavigator* reader = FReaders.back();
        reader->DetachLeaf();
        // Only when the reader is still last after detaching is it removed here. Without this the
        // loop would meet the same reader for ever.
        if (!FReaders.empty() && FReaders.back() == reader)
            FReaders.pop_back();
    }
}

// ---- Records --------------------------------------------------------------------------------------------------------

THLVIndex* THLVIndexManager::IndexAt(int32_t AIndexNumber) const
{
    // Gives null for a number outside the catalog's list, so callers can pass an unchecked
    // FIndexNumber and test the result.
    THLVIndexes& indexes = Table()->Indexes();
    return AIndexNumber >= 0 && AIndexNumber < indexes.Count() ? indexes.GetIndex(AIndexNumber) : nullptr;
}

// FIndexNumber is the selection that the tree methods share: the root, the counters, the page
// binding and the key layout all follow it. A method that takes an index number sets it first and
// mostly leaves it set afterwards.
THLVIndex* THLVIndexManager::ActiveIndex() const { return IndexAt(FIndexNumber); }

void THLVIndexManager::RaiseInvalidIndexNumber()
{
    // (Called by its class's name: a virtual call would not tell the compiler that it does not return.)
    THLVTableFileManager::RaiseCorrupt(FormatText(u"Invalid index number (%s)", {IntegerToStr(FIndexNumber)}));
}

// Besides storing the root, this decides when a tree's collation version is renewed. That happens
// only on the step from 0 to a page number. When a root moves from one page to another, the
// entries sorted under the old version are still in the tree, so the stored version must stay.
void THLVIndexManager::SetRootNumber(int32_t AValue)
{
    THLVIndexHeader& header = Current();
    if (header.RootNumber == AValue)
        return;
    // A tree started from empty is sorted under the running collations.
    if (header.RootNumber == 0 && AValue != 0 && ActiveIndex() != nullptr) {
        FCollationVersions[static_cast<size_t>(FIndexNumber)] = CurrentCollationVersion(*ActiveIndex());
        FRequiresRebuild[static_cast<size_t>(FIndexNumber)] = false;
    }
    header.RootNumber = AValue;
    SetModified(true);
}

// The header is marked modified only when the value differs, so setting the same count again
// causes no header write. SetInternalKeys does the same.
void THLVIndexManager::SetInternalPages(int32_t AValue)
{
    if (Current().InternalPages != AValue) {
        Current().InternalPages = AValue;
        SetModified(true);
    }
}

void THLVIndexManager::SetInternalKeys(int32_t AValue)
{
    if (Current().InternalKeys != AValue) {
        Current().InternalKeys = AValue;
        SetModified(true);
    }
}

// Whole-number division, rounded down: 7 keys on 2 pages give 3. A tree without counted internal
// pages gives 0 instead of dividing by zero.
int32_t THLVIndexManager::AverageInternalKeys() const
{
    return InternalPages() > 0 ? InternalKeys() / InternalPages() : 0;
}

int32_t THLVIndexManager::AverageExternalKeys() const
{
    return ExternalPages() > 0 ? ExternalKeys() / ExternalPages() : 0;
}

// Folds the versions of the columns' collations into one number, in column order, so the same
// collations in another order give another result. Columns whose version is 0 are left out.
// CollationChanged compares this value with the stored one to tell whether a tree's sort order can
// still be relied on.
uint32_t THLVIndexManager::CurrentCollationVersion(THLVIndex& AIndex)
{
    // FNV-1a over the versions of the index's linguistic collations; 0 when it has none.
    uint32_t result = 0;
    bool any = false;
    uint32_t hash = 2166136261u;
    THLVIndexColumns& columns = AIndex.IndexColumns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        const uint32_t version = THLVEnvironment::CollationVersion(columns.GetIndexColumn(i)->Collation());
        if (version == 0)
            continue;
        any = true;
        // Feeds the version in byte by byte, lowest first: 0x00000102 goes in as 02, 01, 00, 00.
        // Unsigned multiplication wraps round, as FNV-1a expects.
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (version >> shift) & 0xFF;
            hash *= 16777619u;
        }
    }
    // 0 is reserved for an index with no versioned collation, so a hash that happens to come out
    // as 0 is stored as 1.
    if (any)
        result = hash != 0 ? hash : 1;
    return result;
}

uint32_t THLVIndexManager::CollationVersion(int32_t AIndexNumber) const
{
    return AIndexNumber >= 0 && AIndexNumber < IndexCount() ? FCollationVersions[static_cast<size_t>(AIndexNumber)]
                                                             : 0;
}

// A stored 0 (no versioned collation, or a header without versions) and an empty tree both count
// as unchanged, as there is nothing to compare or nothing to be out of order. The number is used
// as a subscript before IndexAt tests it, so it must lie within the record vectors.
bool THLVIndexManager::CollationChanged(int32_t AIndexNumber) const
{
    // A tree sorted under another version of its collations may be out of order.
    const uint32_t stored = FCollationVersions[static_cast<size_t>(AIndexNumber)];
    THLVIndex* index = IndexAt(AIndexNumber);
    if (stored == 0 || index == nullptr || FIndexHeaders[static_cast<size_t>(AIndexNumber)].RootNumber == 0)
        return false;
    return stored != CurrentCollationVersion(*index);
}

// A number outside the records is ignored. The flag lives in memory only: SaveHeader does not
// write it, and LoadHeader derives it again from the collation versions.
void THLVIndexManager::SetRequiresRebuild(int32_t AIndexNumber, bool AValue)
{
    if (AIndexNumber < 0 || AIndexNumber >= IndexCount())
        return;
    // (A tree found to need a rebuild gets a new stamp: what a navigator trusts under the old one is not usable.)
    if (AValue)
        NoteAllTreesChanged();
    FRequiresRebuild[static_cast<size_t>(AIndexNumber)] = AValue;
}

void THLVIndexManager::RaiseRebuildRequired()
{
    THLVIndex* index = ActiveIndex();
    THLVTableFileManager::RaiseCorrupt(
        FormatText(u"The index %s must be rebuilt", {index != nullptr ? index->GetName() : String()}));
}

// Brings the per-index vectors to the length of the catalog's index list. Entries already there
// keep their values, and added ones start as empty records. The catalog must therefore list a new
// index before this is called, as CreateIndex relies on.
void THLVIndexManager::FitRecords()
{
    NoteAllTreesChanged();
    const auto count = static_cast<size_t>(Table()->Indexes().Count());
    FTreeStamps.resize(count, 0);
    const size_t old = FIndexHeaders.size();
    FIndexHeaders.resize(count);
    FCollationVersions.resize(count, 0);
    FRequiresRebuild.resize(count, false);
    // Only the added entries get the running version. Going from 2 to 3 indexes stamps number 2
    // alone; numbers 0 and 1 keep the version their trees were sorted under, or a change of
    // collation would go unnoticed.
    for (size_t i = old; i < count; ++i)
        FCollationVersions[i] = CurrentCollationVersion(*IndexAt(static_cast<int32_t>(i)));
}

// The records start at byte 54, behind the common header values, and the area is padded to a
// multiple of 8. Three indexes need 54 + 60 = 114 bytes, which become 120; the collation versions
// start there.
int32_t THLVIndexManager::RecordAreaSize(int32_t AIndexCount) { return RoundUpToMultiple(54 + RecordSize * AIndexCount, 8); }

// ---- File kind ------------------------------------------------------------------------------------------------------

String THLVIndexManager::GetDefaultFileExtension() { return SessionManager()->EngineSettings().IndexExtension(); }

// Stops the file from growing past the page number range or the size limit. The product is taken
// in 64 bits because it can pass the 32-bit range: 300000 pages of 8192 bytes are already
// 2457600000.
void THLVIndexManager::CheckFileSize()
{
    if (NextNumber() >= INT32_MAX ||
        AvailableHeaderSize() + static_cast<int64_t>(NextNumber()) * BufferSize() > FileManager()->MaximumFileSize())
        RaiseError(HLV_ERROR_FULL, HLV_MSG_FULL, {Table()->GetTypeName(), Table()->GetName(), FullFileName()});
}

// The room kept in front of the first page. Records and versions of 40 indexes take 856 + 160 =
// 1016 of the 1024 bytes; those of 338 indexes take 6816 + 1352 = 8168 of the 8192. The value
// enters the file size in CheckFileSize.
int32_t THLVIndexManager::AvailableHeaderSize() { return Table()->SystemObject() ? 1024 : 8192; }

// The header up to the end of the records, without the collation versions, which is the shorter
// form that LoadHeader still accepts. For three indexes this is 120 bytes, while ActualHeaderSize
// gives 120 + 16 = 136.
int32_t THLVIndexManager::MinimumHeaderSize() { return RecordAreaSize(Table()->Indexes().Count()); }

int32_t THLVIndexManager::ActualHeaderSize()
{
    const int32_t count = Table()->Indexes().Count();
    return RecordAreaSize(count) + RoundUpToMultiple(4 * count, 8);
}

int32_t THLVIndexManager::BufferSize() { return Table()->IndexPageSize(); }

// Turns a cache size in bytes into a number of pages, never below 8: 65536 bytes with 4096-byte
// pages give 16, while 16384 bytes would give 4 and are raised to 8. The inner max keeps a page
// size of 0 from dividing by zero.
int32_t THLVIndexManager::GetMaxBufferCount()
{
    // The engine may give every table a larger cache than its catalog stores (MinimumTableBufferSize).
    const int32_t bytes =
        std::max(Table()->MaxIndexBufferSize(), SessionManager()->EngineSettings().MinimumTableBufferSize());
    return std::max(bytes / std::max(BufferSize(), 1), 8);
}

int32_t THLVIndexManager::GetBoundBufferCount()
{
    // Searches of an index larger than its cache read a page from the file for each step down the tree: a cache
    // sized to the machine, under the process's budget, keeps the pages of most indexes.
    return THLVCacheBudget::FileBoundCount(BufferSize());
}

// The new page is bound to whichever index is selected at this moment. If it is later asked for
// under another index, GetPage binds it anew.
std::unique_ptr<THLVTableFileBuffer> THLVIndexManager::CreateBuffer()
{
    return std::make_unique<THLVIndexPage>(this, ActiveIndex());
}

void THLVIndexManager::InitializeHeader()
{
    THLVTableFileManager::InitializeHeader();
    // FitRecords keeps the entries it finds and stamps only added ones. Emptying the vectors first
    // makes each index an added one, with an empty record and the running collation version.
    FIndexHeaders.clear();
    FCollationVersions.clear();
    FRequiresRebuild.clear();
    FitRecords();
}

// Reads the records and, if present, the collation versions that SaveHeader wrote. The vectors are
// sized by the catalog, so the catalog must list the same indexes in the same order as when the
// header was written.
void THLVIndexManager::LoadHeader()
{
    NoteAllTreesChanged();
    THLVTableFileManager::LoadHeader();
    const auto count = static_cast<size_t>(Table()->Indexes().Count());
    FIndexHeaders.assign(count, THLVIndexHeader());
    FCollationVersions.assign(count, 0);
    // Resized rather than reset: a flag that was already set survives a reload of the header, and
    // the loop at the end only ever sets flags.
    FRequiresRebuild.resize(count, false);
    THLVMemoryStream& stream = HeaderStream();
    stream.SetPosition(54);
    for (THLVIndexHeader& header : FIndexHeaders) {
        header.RootNumber = stream.ReadInteger();
        header.InternalPages = stream.ReadInteger();
        header.InternalKeys = stream.ReadInteger();
        header.ExternalPages = stream.ReadInteger();
        header.ExternalKeys = stream.ReadInteger();
    }
    // A header written without the collation versions (an older form) leaves them unknown.
    if (HeaderTailStored()) {
        // Skips the padding after the records. With three indexes they end at byte 114 and the
        // versions begin at 120.
        stream.SetPosition(RecordAreaSize(static_cast<int32_t>(count)));
        for (uint32_t& version : FCollationVersions)
            version = stream.ReadLongWord();
    }
    // Comes last because CollationChanged needs both the stored version and the root number. An
    // index with an empty tree is not flagged.
    for (size_t i = 0; i < count; ++i)
        if (CollationChanged(static_cast<int32_t>(i)))
            FRequiresRebuild[i] = true;
}

// The base class writes the common values first, and the records follow from where it leaves the
// stream, which must be the byte 54 that LoadHeader starts from. Count and order come from
// FIndexHeaders, so the vectors have to be fitted to the catalog beforehand.
void THLVIndexManager::SaveHeader(bool AIncrementUpdateCounter)
{
    THLVTableFileManager::SaveHeader(AIncrementUpdateCounter);
    THLVMemoryStream& stream = HeaderStream();
    const auto count = static_cast<int32_t>(FIndexHeaders.size());
    for (const THLVIndexHeader& header : FIndexHeaders) {
        stream.WriteInteger(header.RootNumber);
        stream.WriteInteger(header.InternalPages);
        stream.WriteInteger(header.InternalKeys);
        stream.WriteInteger(header.ExternalPages);
        stream.WriteInteger(header.ExternalKeys);
    }
    while (stream.Position() < RecordAreaSize(count))
        stream.WriteByte(0);
    for (int32_t i = 0; i < count; ++i) {
        // An empty tree is sorted under any version: it takes the running one.
        uint32_t& version = FCollationVersions[static_cast<size_t>(i)];
        if (FIndexHeaders[static_cast<size_t>(i)].RootNumber == 0 && IndexAt(i) != nullptr)
            version = CurrentCollationVersion(*IndexAt(i));
        stream.WriteTHLVLongWord(version);
    }
    // Pads the versions to a multiple of 8 so that the bytes written match ActualHeaderSize. Three
    // versions end at 120 + 12 = 132 and are filled up to 136.
    while (stream.Position() < RecordAreaSize(count) + RoundUpToMultiple(4 * count, 8))
        stream.WriteByte(0);
}

void THLVIndexManager::AssignHeader(THLVTableFileManager& AFromManager)
{
    // The index records (roots, page and key counts) describe the trees of this file: another file's records would
    // point into pages that are not here. Only the common header values are taken.
    THLVTableFileManager::AssignHeader(AFromManager);
}

// ---- Pages ----------------------------------------------------------------------------------------------------------

std::unique_ptr<THLVIndexPage> THLVIndexManager::CreateNewPage()
{
    // The page belongs to the caller: it is not taken from the cache, is not put back with PutPage
    // and raises no page count. Its stream is set to a full page size once Initialize has run.
    auto page = std::make_unique<THLVIndexPage>(this, ActiveIndex());
    page->Initialize();
    page->BufferStream().SetSize(BufferSize());
    return page;
}

// Hands out a page bound to the selected index, which the caller must give back with PutPage.
// Valid numbers run from 1 to LastNumber(); others raise an error. A null result means that
// GetBuffer had no page to give, and AFoundChanges then carries what it reported.
THLVIndexPage* THLVIndexManager::GetPage(int32_t APageNumber, bool& AFoundChanges)
{
    AFoundChanges = false;
    if (APageNumber < 1 || APageNumber > LastNumber())
        RaiseCorrupt(FormatText(u"Invalid %s number (%s)", {BufferName(), IntegerToStr(APageNumber)}));
    auto* page = static_cast<THLVIndexPage*>(GetBuffer(APageNumber, false, AFoundChanges, 1, 0));
    if (page == nullptr)
        return nullptr;
    // The cache finds pages by number, not by index, so a buffer may still be bound to another
    // index whose columns differ. Reading its keys under that layout would give wrong values.
    if (THLVIndex* index = ActiveIndex(); index != nullptr && page->OwnerIndex() != index) {
        // (The page's fields are parsed anew under the other index: a walk reading it in place copies it first.)
        DetachReaders();
        page->Rebind(index);
    }
    // The page is given back before the error is raised, because the caller never receives the
    // pointer and could not release it.
    if (page->Damaged()) {
        PutPage(page);
        page->RaiseIfDamaged();
    }
    return page;
}

// Tries twice and then raises, so the result is never null and callers use it without a test.
// FIndexNumber must be set first, as it decides which index the page is bound to.
THLVIndexPage* THLVIndexManager::GetPage(int32_t APageNumber)
{
    bool foundChanges = false;
    THLVIndexPage* page = GetPage(APageNumber, foundChanges);
    // The callers brought the cache up to date before; a page that still cannot be had is not readable.
    if (page == nullptr)
        page = GetPage(APageNumber, foundChanges);
    if (page == nullptr)
        RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
    return page;
}

THLVIndexPage* THLVIndexManager::GetNextFreePage(uint8_t ANewPageType)
{
    auto* page = static_cast<THLVIndexPage*>(GetNextFreeBuffer());
    page->SetPageType(ANewPageType);
    page->SetModified(true);
    // Type 1 counts as internal, types 2 and up as external. Type 0, a root with pages below it,
    // goes into neither count; VerifyIndexPage and CalculateInternalPages leave it out in the same
    // way.
    if (ANewPageType == 1)
        IncInternalPages();
    else if (ANewPageType >= 2)
        IncExternalPages();
    return page;
}

// The reverse of GetNextFreePage. The counters are adjusted first, while the page still has the
// type it had in the tree. The caller keeps its hold and still calls PutPage, as FreeIndexPages
// does.
void THLVIndexManager::SetNextFreePage(THLVIndexPage* AFreePage)
{
    if (AFreePage->PageType() == 1)
        DecInternalPages();
    else if (AFreePage->IsLeaf())
        DecExternalPages();
    SetNextFreeBuffer(AFreePage);
}

void THLVIndexManager::PutPage(THLVIndexPage* APage) { PutBuffer(APage); }

// Returns the cached page only if it holds changes waiting to be written, is loaded and undamaged,
// and is already bound to AIndex. Unlike GetPage it never binds the page anew. A null AIndex gives
// null, since an unbound page would otherwise match it.
THLVIndexPage* THLVIndexManager::QueuedPage(int32_t APageNumber, const THLVIndex* AIndex) const
{
    // (Whatever the cache holds for the number is that page's one buffer, so no remembered pointer is trusted.)
    auto* page = static_cast<THLVIndexPage*>(CachedBuffer(APageNumber));
    if (page == nullptr || !page->WriteFlag() || !page->Modified() || !page->LoadFlag() || page->Damaged() ||
        page->OwnerIndex() != AIndex || AIndex == nullptr)
        return nullptr;
    return page;
}

// ---- Trees ----------------------------------------------------------------------------------------------------------

void THLVIndexManager::CreateIndex(int32_t AIndexNumberToCreate)
{
    // The index must already be in the catalog under this number: FitRecords makes room for its
    // record, and ActiveIndex is used without a null test. The record is then reset, so the tree
    // starts empty.
    FIndexNumber = AIndexNumberToCreate;
    FitRecords();
    Current() = THLVIndexHeader();
    FCollationVersions[static_cast<size_t>(FIndexNumber)] = CurrentCollationVersion(*ActiveIndex());
    FRequiresRebuild[static_cast<size_t>(FIndexNumber)] = false;
    SetModified(true);
    FlushChanges(true);
}

// Leaves the index under the same number with an empty record and the running collation version.
// The old tree is released before the record is reset, because FreeIndexPages needs the root
// number to start from and the external key count for its progress.
void THLVIndexManager::AlterIndex(int32_t AIndexNumberToAlter)
{
    FIndexNumber = AIndexNumberToAlter;
    FitRecords();
    if (RootNumber() > 0) {
        int32_t freed = 0;
        FreeIndexPages(RootNumber(), ExternalKeys(), freed);
        Current() = THLVIndexHeader();
    }
    FCollationVersions[static_cast<size_t>(FIndexNumber)] = CurrentCollationVersion(*ActiveIndex());
    FRequiresRebuild[static_cast<size_t>(FIndexNumber)] = false;
    SetModified(true);
    FlushChanges(true);
}

// Frees the tree and closes the gap in the per-index vectors. False means that the progress check
// stopped the freeing; the changes are then discarded and the vectors keep their length.
bool THLVIndexManager::DropIndex(int32_t AIndexNumberToDrop)
{
    // (The dropped tree's pages are freed before the stamps change.)
    DetachReaders();
    FIndexNumber = AIndexNumberToDrop;
    bool result = true;
    if (RootNumber() >= 1) {
        int32_t freed = 0;
        result = FreeIndexPages(RootNumber(), ExternalKeys(), freed);
        Current().RootNumber = 0;
    }
    if (!result) {
        DiscardChanges();
        return false;
    }
    // Dropping number 1 of 0 to 3 makes the old 2 the new 1 and the old 3 the new 2, so the
    // vectors must lose the same position. The length of FTreeStamps is tested because LoadHeader
    // sizes the other three but not this one.
    const auto at = static_cast<std::ptrdiff_t>(FIndexNumber);
    // The indexes after the dropped one move down a number.
    NoteAllTreesChanged();
    if (static_cast<size_t>(at) < FTreeStamps.size())
        FTreeStamps.erase(FTreeStamps.begin() + at);
    FIndexHeaders.erase(FIndexHeaders.begin() + at);
    FCollationVersions.erase(FCollationVersions.begin() + at);
    FRequiresRebuild.erase(FRequiresRebuild.begin() + at);
    SetModified(true);
    FlushChanges(true);
    // The dropped number now stands for the next index or for none, so the selection goes back to
    // the first.
    FIndexNumber = 0;
    return true;
}

// Puts a subtree on the free chain, children before their parent, since the parent's keys hold the
// child numbers. AFreedKeys adds up leaf rows over the whole recursion for the progress figure.
// False means stopped by the progress check; a page number outside the file counts as nothing to
// free and gives true.
bool THLVIndexManager::FreeIndexPages(int32_t APageNumber, int32_t ATotalKeys, int32_t& AFreedKeys)
{
    if (APageNumber <= 0 || APageNumber > LastNumber())
        return true;
    THLVIndexPage* page = GetPage(APageNumber);
    bool result = true;
    try {
        // This call's own hold makes the count 1. A higher count means the page is held elsewhere,
        // and it is left alone with what lies below it. The pages on the way down stay held too,
        // so a child pointer leading back to one of them ends here instead of recursing for ever.
        if (page->UseCount() != 1) {
            PutPage(page);
            return true;
        }
        if (page->IsLeaf()) {
            AFreedKeys += page->RowCount();
            SetNextFreePage(page);
        } else {
            THLVIndexKey key(CharacterSet(), ActiveIndex());
            key.SetIndexPage(page);
            key.First();
            if (page->KeyCount() > 0)
                do {
                    result = FreeIndexPages(key.Number(), ATotalKeys, AFreedKeys);
                    if (!result)
                        break;
                    // 250 of 1000 keys give 25. The product is taken in 64 bits, as 30 million
                    // keys times 100 passes the 32-bit range, and the result is capped at 100
                    // because the pages may hold more rows than the header's count says.
                    const int64_t percent = ATotalKeys > 0 ? static_cast<int64_t>(AFreedKeys) * 100 / ATotalKeys : 100;
                    result = SessionManager()->CheckProgressInterval(static_cast<int32_t>(std::min<int64_t>(percent, 100)));
                    if (!result)
                        break;
                } while (key.Next());
            if (result)
                SetNextFreePage(page);
        }
    } catch (...) {
        PutPage(page);
        throw;
    }
    PutPage(page);
    return result;
}

// The cost is in bytes: the leaf pages that AValue keys fill at the average load, rounded up,
// times the page size. With 100 keys a page, 250 keys cost 2 + 1 = 3 pages. An empty tree, or a
// count within one average page, costs one page.
int64_t THLVIndexManager::GetCostForCount(int32_t AValue)
{
    const int32_t average = AverageExternalKeys();
    if (average > 0 && average < AValue)
        return static_cast<int64_t>(AValue / average + (AValue % average != 0 ? 1 : 0)) * BufferSize();
    return BufferSize();
}

// Visits a page before those below it, from left to right. The pages from the root down to the
// current one stay held during the descent, and each is given back even if the visitor throws. The
// visitor must not keep the reference after it returns.
void THLVIndexManager::WalkTree(int32_t APageNumber, int32_t ADepth, const std::function<void(THLVIndexPage&)>& AVisit)
{
    // A tree deeper than any page count allows loops through its own pages.
    if (ADepth > 64)
        RaiseCorrupt(FormatText(u"Invalid recursive %s %s key page pointer (%s)",
                                {BufferName(), IntegerToStr(APageNumber), IntegerToStr(APageNumber)}));
    THLVIndexPage* page = GetPage(APageNumber);
    try {
        AVisit(*page);
        if (!page->IsLeaf() && page->KeyCount() > 0) {
            THLVIndexKey key(CharacterSet(), ActiveIndex());
            key.SetIndexPage(page);
            key.First();
            do
                WalkTree(key.Number(), ADepth + 1, AVisit);
            while (key.Next());
        }
    } catch (...) {
        PutPage(page);
        throw;
    }
    PutPage(page);
}

// Adds up the used bytes of the tree's pages by reading each of them; an empty tree gives 0.
// FIndexNumber stays on the calculated index afterwards, as it does in the two methods below.
int32_t THLVIndexManager::CalculateSpace(int32_t AIndexNumberToCalculate)
{
    FIndexNumber = AIndexNumberToCalculate;
    int32_t result = 0;
    if (RootNumber() > 0)
        WalkTree(RootNumber(), 0, [&](THLVIndexPage& APage) { result += APage.TotalPageSize(); });
    return result;
}

int32_t THLVIndexManager::CalculateSlackSpace(int32_t AIndexNumberToCalculate)
{
    FIndexNumber = AIndexNumberToCalculate;
    int32_t result = 0;
    // The unused rest of each page: one of 4096 bytes with 3000 in use adds 1096. Used space and
    // slack together make up the page count times the page size.
    if (RootNumber() > 0)
        WalkTree(RootNumber(), 0, [&](THLVIndexPage& APage) { result += BufferSize() - APage.TotalPageSize(); });
    return result;
}

// Counts type 1 pages by walking the tree instead of trusting the header's counter. A root of type
// 0 is not included.
int32_t THLVIndexManager::CalculateInternalPages(int32_t AIndexNumberToCalculate)
{
    FIndexNumber = AIndexNumberToCalculate;
    int32_t result = 0;
    if (RootNumber() > 0)
        WalkTree(RootNumber(), 0, [&](THLVIndexPage& APage) { result += APage.PageType() == 1 ? 1 : 0; });
    return result;
}

void THLVIndexManager::DumpIndex(int32_t AIndexNumberToDump, bool ARowIDs, String& AResult)
{
    FIndexNumber = AIndexNumberToDump;
    AResult.clear();
    if (RootNumber() > 0)
        DumpPage(RootNumber(), 0, ARowIDs, AResult);
}

// Writes a page's links, counts and keys, then its children. Child numbers are collected first and
// the page is given back before the recursion, so one page is held at a time, where WalkTree holds
// the whole path.
void THLVIndexManager::DumpPage(int32_t APageNumber, int32_t ADepth, bool ARowIDs, String& AResult)
{
    // Subscripted by PageType, so the order is the numbering of the types: 0 a root with pages
    // below, 1 internal, 2 a leaf, 3 a root that is itself a leaf.
    static const char16_t* const Titles[] = {u"Root Page # ", u"Internal Page # ", u"External Page # ",
                                             u"Root/External Page # "};
    if (ADepth > 64)
        RaiseCorrupt(FormatText(u"Invalid recursive %s %s key page pointer (%s)",
                                {BufferName(), IntegerToStr(APageNumber), IntegerToStr(APageNumber)}));
    const String rule(30, u'=');
    THLVIndexPage* page = GetPage(APageNumber);
    std::vector<int32_t> children;
    try {
        AResult += u"\r\n\r\n" + String(Titles[page->PageType()]) + IntegerToStr(APageNumber);
        AResult += u"\r\n" + rule;
        AResult += Line(u"Prior Page #: ", page->PriorNumber());
        AResult += Line(u"Next Page #: ", page->NextNumber());
        AResult += Line(u"Key Count: ", page->KeyCount());
        AResult += Line(u"Row Count: ", page->RowCount());
        AResult += Line(u"Total Page Size: ", page->TotalPageSize());
        AResult += u"\r\n" + rule + u"\r\n";
        THLVIndexKey key(CharacterSet(), ActiveIndex());
        key.SetIndexPage(page);
        for (int32_t k = 0; k < page->KeyCount(); ++k) {
            key.MoveTo(k);
            for (int32_t i = 0; i < key.Count(); ++i) {
                AResult += i == 0 ? u"\r\n" : u"|";
                THLVValue& value = *key.Items(i);
                AResult += value.Null() ? String(u"NULL") : value.AsString();
            }
            AResult += u"\r\n";
            // With unique keys a key carries a single pointer. Otherwise it carries a run of row
            // ID and pointer pairs, of which the first is shown, and the full run only if ARowIDs
            // asks for it.
            if (page->UniqueKeys())
                AResult += Line(u"Row/Page Pointer: ", key.Number());
            else {
                AResult += Line(u"Row Count: ", key.RowCount());
                AResult += Line(u"First Row ID: ", key.RowID());
                AResult += Line(u"First Row/Page Pointer: ", key.Number());
                if (ARowIDs)
                    for (int32_t r = 0; r < key.RowCount(); ++r) {
                        key.MoveToRow(r);
                        AResult += (r == 0 ? u"\r\n" : u"|") + IntegerToStr(key.RowID()) + u"-" + IntegerToStr(key.Number());
                    }
            }
            AResult += u"\r\n";
            if (!page->IsLeaf()) {
                // Collects one child for each row of key k. With three rows the third Next moves
                // on to key k + 1 and ends the loop; MoveTo then sets the position again for the
                // next key. FirstRow is needed because the row ID output may have left the key on
                // its last row.
                key.FirstRow();
                do
                    children.push_back(key.Number());
                while (key.KeyIndex() == k && key.Next() && key.KeyIndex() == k);
            }
        }
    } catch (...) {
        PutPage(page);
        throw;
    }
    PutPage(page);
    for (const int32_t child : children)
        DumpPage(child, ADepth + 1, ARowIDs, AResult);
}

// ---- Verification ---------------------------------------------------------------------------------------------------

int32_t THLVIndexManager::RowFileLastNumber()
{
    // Without a rowset manager the upper limit is open, so the row pointer test in VerifyIndexPage
    // then rejects only numbers below 1.
    THLVRowsetManager* rows = TableManager()->GetRowsetManager();
    return rows != nullptr ? rows->LastNumber() : INT32_MAX;
}

// Findings are reported through AFoundErrors, while the result is false only if the base class's
// check gave false. A root may be 0 (an empty tree) up to LastNumber(); with repair on, one
// outside that range is set to 0.
bool THLVIndexManager::VerifyHeader(bool& AFoundErrors, bool ARepairErrors)
{
    const bool result = THLVTableFileManager::VerifyHeader(AFoundErrors, ARepairErrors);
    if (!result)
        return result;
    for (int32_t i = 0; i < IndexCount(); ++i) {
        THLVIndexHeader& header = FIndexHeaders[static_cast<size_t>(i)];
        if (header.RootNumber < 0 || header.RootNumber > LastNumber()) {
            LogVerifyError(FormatText(u"Invalid root %s pointer (%s)", {BufferName(), IntegerToStr(header.RootNumber)}),
                           IndexAt(i), ARepairErrors);
            AFoundErrors = true;
            if (ARepairErrors) {
                header.RootNumber = 0;
                SetModified(true);
            }
        }
    }
    return result;
}

// Checks the free chain, then each index's tree. Both mark pages in the same FPagesSeen, so a page
// that is free and also in a tree, or in two trees, is found when it is met the second time. A
// false result means that the progress check stopped the work.
bool THLVIndexManager::VerifyBuffers(bool& AFoundErrors, bool ARepairErrors)
{
    THLVSessionManager* session = SessionManager();
    const String name = BufferName();
    DetachReaders();
    FVerifyRepair = ARepairErrors;
    if (ARepairErrors)
        NoteAllTreesChanged();
    std::fill(FRequiresRebuild.begin(), FRequiresRebuild.end(), false);
    FPagesSeen = std::make_unique<THLVSparseBitmap>(true, false);
    FPagesSeen->SetBitCount(LastNumber());
    FRowsSeen = std::make_unique<THLVSparseBitmap>(true, false);
    bool rebuildAll = false;
    bool result = true;
    // The free chain: every link inside the file and no page twice.
    int32_t number = FreeChainHead();
    while (number >= 1 && number <= LastNumber()) {
        bool foundChanges = false;
        THLVTableFileBuffer* buffer = GetBuffer(number, false, foundChanges, 1, 0);
        if (buffer == nullptr)
            break;
        int32_t next = buffer->NextNumber();
        String finding;
        // In a file of 10 pages a link of 11 is accepted and ends the walk, because the loop runs
        // only up to LastNumber(); 12 is a finding. A link of 0 ends the chain as well.
        if (next < 0 || next > LastNumber() + 1)
            finding = FormatText(u"Invalid next free %s pointer (%s)", {name, IntegerToStr(next)});
        else if (next != 0 && (FPagesSeen->BitSet(next) || next == number))
            finding = FormatText(u"Recursive next %s pointer (%s)", {name, IntegerToStr(next)});
        // The walk ends at a bad link, since what follows it cannot be trusted. With repair on,
        // the chain is cut at this page and the whole file is marked for rebuilding.
        if (!finding.empty()) {
            LogVerifyError(finding, nullptr, ARepairErrors);
            AFoundErrors = true;
            if (ARepairErrors) {
                buffer->SetNextNumber(0);
                rebuildAll = true;
            }
            next = 0;
        }
        FPagesSeen->SetBit(number);
        PutBuffer(buffer);
        number = next;
        if (!session->CheckProgressInterval(0))
            return false;
    }
    // When the chain was cut, Empty() is called below in any case, so checking the trees first
    // would be wasted work.
    if (!rebuildAll) {
        for (int32_t i = 0; i < IndexCount() && result; ++i) {
            FIndexNumber = i;
            THLVIndex* index = ActiveIndex();
            if (index == nullptr)
                continue;
            session->VerifyStatusMessage(
                0, Table(),
                FormatText(u"Verifying %s %s (structure-only)", {index->GetTypeName(), index->GetName()}));
            session->StartProgress();
            bool failed = false;
            const int32_t root = RootNumber();
            FCountedInternalPages = FCountedInternalKeys = FCountedExternalPages = FCountedExternalKeys = 0;
            try {
                if (root != 0) {
                    if (root < 0 || root > LastNumber() || FPagesSeen->BitSet(root)) {
                        LogVerifyError(FormatText(u"Invalid recursive root %s pointer (%s)", {name, IntegerToStr(root)}),
                                       nullptr, ARepairErrors);
                        failed = true;
                    } else {
                        // Rows are tracked per index, as each index points at the table's rows
                        // anew. FPagesSeen is not cleared here, because a page may belong to one
                        // tree only.
                        FRowsSeen->ClearBits();
                        FRowsSeen->SetBitCount(RowFileLastNumber());
                        // At least 1, because VerifyIndexPage divides by it for the progress
                        // figure.
                        FExpectedPages = std::max(InternalPages() + ExternalPages(), 1);
                        FVerifyFinding = false;
                        try {
                            result = VerifyIndexPage(root, nullptr, AFoundErrors);
                        } catch (const Exception&) {
                            LogVerifyError(FormatText(u"Error accessing %s (%s)", {name, IntegerToStr(root)}), nullptr,
                                           ARepairErrors);
                            FVerifyFinding = true;
                        }
                        failed = FVerifyFinding;
                    }
                }
                // The collation version is looked at only if the structure gave no finding. Either
                // problem marks all indexes for rebuilding, not just this one.
                if (failed || (root != 0 && CollationChanged(i))) {
                    if (!failed)
                        LogVerifyError(FormatText(u"Invalid %s collation version (%s)",
                                                  {name, IntegerToStr(static_cast<int32_t>(CollationVersion(i)))}),
                                       index, ARepairErrors);
                    rebuildAll = true;
                    AFoundErrors = true;
                } else if (root != 0 && result) {
                    // Compares a header counter with what the tree walk counted. It runs only
                    // after a complete walk, as a stopped one would have counted too little. A
                    // wrong counter needs no rebuild: with repair on, the counted value simply
                    // replaces it.
                    const auto compare = [&](const char16_t* AText, int32_t AStored, int32_t ACounted, int32_t& AField) {
                        if (AStored == ACounted)
                            return;
                        LogVerifyError(FormatText(AText, {name, IntegerToStr(AStored)}), index, ARepairErrors);
                        AFoundErrors = true;
                        if (ARepairErrors) {
                            AField = ACounted;
                            SetModified(true);
                        }
                    };
                    THLVIndexHeader& header = Current();
                    compare(u"Invalid internal %s count (%s)", header.InternalPages, FCountedInternalPages,
                            header.InternalPages);
                    compare(u"Invalid internal %s key count (%s)", header.InternalKeys, FCountedInternalKeys,
                            header.InternalKeys);
                    compare(u"Invalid external %s count (%s)", header.ExternalPages, FCountedExternalPages,
                            header.ExternalPages);
                    compare(u"Invalid external %s key count (%s)", header.ExternalKeys, FCountedExternalKeys,
                            header.ExternalKeys);
                }
            } catch (...) {
                session->EndProgress();
                throw;
            }
            session->EndProgress();
        }
    }
    // Skipped when the check was stopped. The flags are set for all indexes even with repair off;
    // only Empty() depends on repair.
    if (result && rebuildAll) {
        if (ARepairErrors)
            Empty();
        NoteAllTreesChanged();
        FRequiresRebuild.assign(FRequiresRebuild.size(), true);
    }
    FPagesSeen.reset();
    FRowsSeen.reset();
    return result;
}

// Checks one page and, through its keys, the pages below. Findings go to FVerifyFinding, which
// covers the current index, and to AFoundErrors, which covers the whole run; false is returned
// only when the progress check says stop. AParentKey is the entry that led here and is null for
// the root.
bool THLVIndexManager::VerifyIndexPage(int32_t APageNumber, THLVIndexKey* AParentKey, bool& AFoundErrors)
{
    const String name = BufferName();
    const String pageText = IntegerToStr(APageNumber);
    THLVIndex* index = ActiveIndex();
    const auto finding = [&](const String& AMessage) {
        LogVerifyError(AMessage, index, FVerifyRepair);
        AFoundErrors = true;
        FVerifyFinding = true;
    };
    THLVIndexPage* page = nullptr;
    bool result = true;
    try {
        page = GetPage(APageNumber);
        FPagesSeen->SetBit(APageNumber);
        const int32_t next = page->NextNumber();
        THLVIndexKey key(CharacterSet(), index);
        key.SetIndexPage(page);
        key.First();
        // At most one of these is reported for a page, and its keys are then not followed. Pages
        // are visited from left to right, so a right neighbour that was already seen means a loop
        // or a page shared with the free chain or another tree. The empty page test comes before
        // the comparison, which needs a first key. A child's first key must equal the parent's key
        // that points to it.
        if (next < 0 || next > LastNumber())
            finding(FormatText(u"Invalid next %s %s pointer (%s)", {name, pageText, IntegerToStr(next)}));
        else if (next != 0 && FPagesSeen->BitSet(next))
            finding(FormatText(u"Recursive next %s pointer (%s)", {name, IntegerToStr(next)}));
        else if (page->IsLeaf() && (page->PriorNumber() < 0 || page->PriorNumber() > LastNumber()))
            finding(FormatText(u"Invalid prior %s %s pointer (%s)", {name, pageText, IntegerToStr(page->PriorNumber())}));
        else if (page->KeyCount() == 0)
            finding(FormatText(u"Invalid %s %s key count (%s)", {name, pageText, u"0"}));
        else if (AParentKey != nullptr && key.Compare(*AParentKey, 0, false) != 0)
            finding(FormatText(u"Invalid %s %s key value (%s)", {name, pageText, KeyValuesToText(key)}));
        else if (page->IsLeaf()) {
            const int32_t lastRow = RowFileLastNumber();
            const bool text = index->IndexType() == HLV_INDEX_TEXT;
            do {
                const int32_t number = key.Number();
                if (number < 1 || number > lastRow) {
                    finding(FormatText(u"Invalid %s %s key row pointer (%s)", {name, pageText, IntegerToStr(number)}));
                    break;
                }
                // A text index may reach one row from several keys, so repeated row pointers are a
                // finding only for other indexes.
                if (!text) {
                    if (FRowsSeen->BitSet(number)) {
                        finding(FormatText(u"Duplicate %s %s key row pointer (%s)", {name, pageText, IntegerToStr(number)}));
                        break;
                    }
                    FRowsSeen->SetBit(number);
                }
            } while (key.Next());
            ++FCountedExternalPages;
            FCountedExternalKeys += page->RowCount();
        } else {
            // A type 0 root is left out of the counts, matching the counters kept by
            // GetNextFreePage.
            if (page->PageType() == 1) {
                ++FCountedInternalPages;
                FCountedInternalKeys += page->RowCount();
            }
            do {
                const int32_t number = key.Number();
                if (number < 1 || number > LastNumber()) {
                    finding(FormatText(u"Invalid %s %s key page pointer (%s)", {name, pageText, IntegerToStr(number)}));
                    break;
                }
                // Tested before going down, so a pointer back to an earlier page ends the walk.
                // This is why no depth limit is needed here, unlike in WalkTree.
                if (FPagesSeen->BitSet(number)) {
                    finding(FormatText(u"Invalid recursive %s %s key page pointer (%s)",
                                       {name, pageText, IntegerToStr(number)}));
                    break;
                }
                result = VerifyIndexPage(number, &key, AFoundErrors);
                // One finding is enough to mark the indexes for rebuilding, so the rest of the
                // tree is not read.
                if (!result || FVerifyFinding)
                    break;
                const int64_t percent =
                    static_cast<int64_t>(FCountedInternalPages + FCountedExternalPages) * 100 / FExpectedPages;
                result = SessionManager()->CheckProgressInterval(static_cast<int32_t>(std::min<int64_t>(percent, 100)));
                if (!result)
                    break;
            } while (key.Next());
        }
    } catch (const Exception&) {
        // A page that cannot be read becomes a finding instead of ending the whole check, so the
        // other indexes are still verified.
        LogVerifyError(FormatText(u"Error accessing %s (%s)", {name, pageText}), nullptr, FVerifyRepair);
        AFoundErrors = true;
        FVerifyFinding = true;
    }
    // The pointer is null if GetPage itself raised; there is then no hold to give back.
    if (page != nullptr)
        PutPage(page);
    return result;
}

} // namespace hlv
