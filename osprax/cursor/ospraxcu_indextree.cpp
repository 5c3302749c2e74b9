// ISAM engine index trees: key order, keys of records, and B-tree maintenance in the index file.
#include "osprax/cursor/ospraxcu_indextree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_defs.h"
#include "osprax/storage/ospraxen_fields.h"

namespace osprax {

namespace {

// Layout of a text index key: 3 leading bytes, a word of up to 61 bytes, and the rest from byte 64
// (3 + 61). CompareKeysByField orders the word by locale and the parts around it byte by byte.
constexpr int32_t TreeTextKeyWordOffset = 3;
constexpr int32_t TextKeyWordLength = 61;
constexpr int32_t TreeTextKeyRecordOffset = 64;

// A length of zero or less compares as equal, so a caller may pass what remains of a key without
// testing it first.
int CompareBytes(const uint8_t* A, const uint8_t* B, int32_t ALength)
{
    return ALength <= 0 ? 0 : CompareKeyBytes(A, B, ALength);
}

// Reduces a comparison to -1, 0 or 1, so that callers can negate it for a descending field and
// treat it like a byte comparison.
int Sign(int AValue)
{
    return AValue < 0 ? -1 : (AValue > 0 ? 1 : 0);
}

// A zero-terminated copy of at most ALength bytes (key strings are terminated unless they fill their room).
std::string KeyText(const uint8_t* AText, int32_t ALength)
{
    const auto* end = static_cast<const uint8_t*>(std::memchr(AText, 0, static_cast<size_t>(ALength)));
    return std::string(reinterpret_cast<const char*>(AText), end != nullptr ? size_t(end - AText) : size_t(ALength));
}

// Describes the two key fields that lie in the record's header instead of the table's field list:
// the record ID, 4 bytes at offset 5, and the record hash, 16 bytes right after it at offset 9.
// Neither has a null flag byte in the record.
TOSPRAXFieldDefinition PseudoField(uint16_t ANumber)
{
    TOSPRAXFieldDefinition field;
    field.FieldNum = ANumber;
    if (ANumber == RecordIDFieldNum) {
        field.DataType = fdtInteger;
        field.DataSize = 4;
        field.Offset = 5;
    } else {
        field.DataType = fdtBytes;
        field.SubType = 100;
        field.Length = 16;
        field.DataSize = 16;
        field.Offset = 9;
    }
    return field;
}

bool IsPseudoField(uint16_t ANumber)
{
    return ANumber == RecordIDFieldNum || ANumber == RecordHashFieldNum;
}

} // namespace

// ---- TOSPRAXKeyOrder ----------------------------------------------------------------------------------------------

TOSPRAXKeyOrder::TOSPRAXKeyOrder(const TOSPRAXIndexDefinition& ADefinition, uint8_t AIndexPos,
                                 const TOSPRAXFieldDefinitions& AFields, int32_t ALocaleID)
    : FIndexPos(AIndexPos),
      FKeySize(ADefinition.KeySize),
      FKeyUnique(ADefinition.KeyUnique),
      FKeyCaseInsensitive(ADefinition.KeyCaseInsensitive),
      FLocaleID(ALocaleID)
{
    // Text index keys have the fixed layout given by the constants above, so there are no key
    // fields to resolve.
    if (AIndexPos == TextIndexPos)
        return;
    for (int32_t k = 0; k < MaxKeyFields && ADefinition.KeyFields[k] != 0; ++k) {
        // The pseudo fields are recognised first because their numbers are no positions in
        // AFields. An ordinary field number counts from 1: field 3 is AFields[2]. Zero has already
        // ended the loop.
        const uint16_t number = ADefinition.KeyFields[k];
        if (IsPseudoField(number))
            FKeyFieldDefinitions.push_back(PseudoField(number));
        else if (number >= 1 && number <= AFields.size())
            FKeyFieldDefinitions.push_back(AFields[number - 1]);
        else
            RaiseEngineError(OSPRAX_INVALIDIDXDESC, {.FieldName = std::to_string(number)});
        FKeyDescendingFields.push_back(ADefinition.KeyDescendingFields[k]);
    }
    FKeyFieldCount = static_cast<int32_t>(FKeyFieldDefinitions.size());
    // CompareKeys compares such fields, and what follows them, byte by byte in order: one comparison of the bytes
    // answers the same.
    FBytewise = true;
    // One field that needs its own rule is enough to rule out the plain comparison: a descending
    // one, or a non-wide string under a locale. Two ascending integers stay bytewise, and so does
    // a string when the locale ID is 0.
    for (int32_t i = 0; i < FKeyFieldCount; ++i) {
        const TOSPRAXFieldDefinition& field = FKeyFieldDefinitions[size_t(i)];
        if (FKeyDescendingFields[size_t(i)] ||
            (FLocaleID != 0 && field.DataType == fdtString && field.SubType != fstWideChar))
            FBytewise = false;
    }
}

// Builds the key of a record as a flag byte and a value for each field, followed by the record
// number if the index is not unique. AKey must have room for FKeySize bytes.
void TOSPRAXKeyOrder::GetKeyValues(const uint8_t* ARecord, uint8_t* AKey) const
{
    // Bytes that no field fills must be the same in all keys, because comparisons and the test for
    // a known path read the whole key.
    std::memset(AKey, 0, FKeySize);
    int32_t position = 0;
    for (const TOSPRAXFieldDefinition& field : FKeyFieldDefinitions) {
        const int32_t size = GetFieldKeySize(field);
        // Stops before a field could run past the key when the definition's key size does not
        // match its fields.
        if (position + size + 1 > FKeySize)
            RaiseEngineError(OSPRAX_INVALIDKEY);
        // A pseudo field is never null and its value starts right at its offset. An ordinary field
        // has its null flag there and its value one byte later. Flag 0 sorts below 1, so nulls
        // come first in an ascending field.
        if (IsPseudoField(field.FieldNum)) {
            AKey[position] = 1;
            BuildFieldKeyValue(field, ARecord + field.Offset, AKey + position, FLocaleID, FKeyCaseInsensitive);
        } else {
            AKey[position] = ARecord[field.Offset] != 0 ? 1 : 0;
            BuildFieldKeyValue(field, ARecord + field.Offset + 1, AKey + position, FLocaleID, FKeyCaseInsensitive);
        }
        position += size + 1;
    }
    // The number is written only if the key size left room for it. One field of key size 4 ends at
    // position 5: a non-unique key of 9 bytes takes the number in bytes 5 to 8, while a primary
    // key of 5 bytes goes without, even if its definition is not marked unique.
    if (!FKeyUnique && position + 4 <= FKeySize)
        IntegerToKey(GetLEInt32(ARecord + 5), AKey + position);
}

// Compares the first ACompareLength bytes of two keys by the rules of their fields. A shorter
// length compares a prefix: with key sizes 4 and 10, length 5 looks at the first field and its
// flag alone.
int TOSPRAXKeyOrder::CompareKeysByField(const uint8_t* AKey1, const uint8_t* AKey2, int32_t ACompareLength) const
{
    ACompareLength = std::min<int32_t>(ACompareLength, FKeySize);
    if (FIndexPos == TextIndexPos) {
        // The leading bytes decide before the word, and the word before the bytes behind it. Each
        // step ends the comparison when it finds a difference or the compared length is used up.
        int result = CompareBytes(AKey1, AKey2, std::min(ACompareLength, TreeTextKeyWordOffset));
        if (result != 0 || ACompareLength <= TreeTextKeyWordOffset)
            return result;
        const int32_t wordLength = std::min(ACompareLength - TreeTextKeyWordOffset, TextKeyWordLength);
        result = Sign(CompareLocaleStrings(static_cast<uint32_t>(FLocaleID),
                                           KeyText(AKey1 + TreeTextKeyWordOffset, wordLength).c_str(),
                                           KeyText(AKey2 + TreeTextKeyWordOffset, wordLength).c_str(), false,
                                           static_cast<uint16_t>(wordLength)));
        if (result != 0 || ACompareLength <= TreeTextKeyRecordOffset)
            return result;
        return CompareBytes(AKey1 + TreeTextKeyRecordOffset, AKey2 + TreeTextKeyRecordOffset,
                            ACompareLength - TreeTextKeyRecordOffset);
    }
    int32_t total = 0;
    for (int32_t i = 0; i < FKeyFieldCount && total < ACompareLength; ++i) {
        const TOSPRAXFieldDefinition& field = FKeyFieldDefinitions[i];
        const int32_t size = GetFieldKeySize(field);
        const bool descending = FKeyDescendingFields[i];
        int result;
        if (FLocaleID == 0 || field.DataType != fdtString || field.SubType == fstWideChar) {
            result = CompareBytes(AKey1 + total, AKey2 + total, std::min(size + 1, ACompareLength - total));
        } else {
            // The flag byte is compared on its own before the text, so a null and an empty string
            // differ whatever the locale says about their text.
            result = CompareBytes(AKey1 + total, AKey2 + total, 1);
            const int32_t chars = std::min(size, ACompareLength - total - 1);
            if (result == 0 && chars > 0)
                result = Sign(CompareLocaleStrings(static_cast<uint32_t>(FLocaleID),
                                                   KeyText(AKey1 + total + 1, chars).c_str(),
                                                   KeyText(AKey2 + total + 1, chars).c_str(), false,
                                                   static_cast<uint16_t>(chars)));
        }
        // Descending turns the whole result around, flag included, so nulls come last in such a
        // field.
        if (result != 0)
            return descending ? -result : result;
        total += size + 1;
    }
    // What follows the fields, such as the record number of a non-unique key, is compared as bytes
    // and ascending, even behind descending fields.
    if (total < ACompareLength)
        return CompareBytes(AKey1 + total, AKey2 + total, ACompareLength - total);
    return 0;
}

// ---- TOSPRAXIndexTree: pages ----------------------------------------------------------------------------------------

TOSPRAXIndexTree::TPageRef& TOSPRAXIndexTree::TPageRef::operator=(TPageRef&& AOther) noexcept
{
    // The page held so far goes back before the new one is taken over, and the source is emptied
    // so that its destructor does not give the same page back a second time. Assigning an object
    // to itself must not release its page.
    if (this != &AOther) {
        if (FPage != nullptr)
            FFile->PutBuffer(FPage);
        FFile = AOther.FFile;
        FPage = AOther.FPage;
        AOther.FPage = nullptr;
    }
    return *this;
}

TOSPRAXIndexTree::TPageRef::~TPageRef()
{
    // Each page held is given back exactly once here, also when an error unwinds a walk through
    // the tree.
    if (FPage != nullptr)
        FFile->PutBuffer(FPage);
}

TOSPRAXIndexTree::TOSPRAXIndexTree(TOSPRAXIndexFile* AFile, const TOSPRAXKeyOrder& AOrder)
    : FFile(AFile), FOrder(AOrder)
{
}

void TOSPRAXIndexTree::RaiseCorrupt() const
{
    FFile->RaiseFileError(OSPRAX_INDEXCORRUPT);
}

// Returns a page held by the caller's TPageRef. A number outside the file, a page type past the
// last one or a key size other than this index's counts as corruption, so searches never read
// slots in a foreign layout.
TOSPRAXIndexTree::TPageRef TOSPRAXIndexTree::GetPage(int32_t APageNumber)
{
    if (APageNumber < 1 || APageNumber > FFile->IOBlocksUsed())
        RaiseCorrupt();
    // Under the table's lock the cache delivers; a refusal (another process changed the table) is asked again a
    // bounded number of times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        TOSPRAXBuffer* buffer = nullptr;
        if (FFile->GetBuffer(nullptr, FOrder.IndexPos(), APageNumber, false, OSPRAXDirectionNone, buffer)) {
            // Wrapped before the checks, so that a page that fails them goes back to the cache as
            // the error leaves.
            TPageRef page(FFile, static_cast<TOSPRAXPage*>(buffer));
            if (page->GetPageType() > ptRootLeaf || page->KeySize() != FOrder.KeySize())
                RaiseCorrupt();
            return page;
        }
    }
    RaiseCorrupt();
}

// Takes the first page of the free chain, or the page after the end of the file when the chain is
// empty. The page comes back initialized and dirty but with no type chosen; the caller sets that.
TOSPRAXIndexTree::TPageRef TOSPRAXIndexTree::AllocatePage()
{
    const int32_t head = FFile->GetNextFreePageNumber();
    const int32_t end = FFile->IOBlocksUsed() + 1;
    TOSPRAXBuffer* buffer = nullptr;
    // An empty chain is written either as 0 or as the number one past the last page. With 40 pages
    // in use, a head of 0 or 41 both give page 41.
    if (head == end || head == 0) {
        if (!FFile->GetBuffer(nullptr, FOrder.IndexPos(), end, false, OSPRAXDirectionNone, buffer))
            RaiseCorrupt();
        FFile->SetNextFreePageNumber(0);
    } else {
        if (head < 1 || head > FFile->IOBlocksUsed())
            RaiseCorrupt();
        if (!FFile->GetBuffer(nullptr, FOrder.IndexPos(), head, false, OSPRAXDirectionNone, buffer))
            RaiseCorrupt();
        auto* free = static_cast<TOSPRAXPage*>(buffer);
        // The right link of a free page names the next free one. It has to be read before
        // Initialize prepares the page for its new use.
        const int32_t next = free->GetRightNumber();
        if (next == head || next < 0 || next > FFile->IOBlocksUsed()) {
            // No TPageRef owns the buffer yet, so it is put back by hand before the error.
            FFile->PutBuffer(free);
            RaiseCorrupt();
        }
        FFile->SetNextFreePageNumber(next);
    }
    TPageRef page(FFile, static_cast<TOSPRAXPage*>(buffer));
    page->Initialize(FOrder.IndexPos());
    page->SetIsDirty(true);
    return page;
}

// Puts the page at the front of the free chain, so the page freed last is used first. Its
// neighbours and its parent are not touched: callers must read its links beforehand, since they
// are overwritten here.
void TOSPRAXIndexTree::DeallocatePage(TOSPRAXPage* APage)
{
    const int32_t head = FFile->GetNextFreePageNumber();
    APage->SetNumberOfKeys(0);
    APage->SetLeftNumber(0);
    // A head one past the end means an empty chain and is stored as 0. AllocatePage treats a link
    // beyond the last page as corruption.
    APage->SetRightNumber(head == FFile->IOBlocksUsed() + 1 ? 0 : head);
    APage->SetIsDirty(true);
    FFile->SetNextFreePageNumber(APage->Number());
}

// The walk state describes the path from the root: FIndexKeyCounters holds the slot taken on each
// level and FParentPages the page above it. Levels count from 1, and the 0 left as parent of level
// 1 is how later steps recognise the root.
void TOSPRAXIndexTree::ClearWalk()
{
    FCurIndexLevel = 1;
    FIndexKeyCounters.fill(0);
    FParentPages.fill(0);
}

void TOSPRAXIndexTree::EnterLevel(int32_t AParentPage)
{
    ++FCurIndexLevel;
    // Tested before the write below, so a tree that is too deep or runs in a circle cannot write
    // past the arrays. Going from slot 2 of root page 5 to a child sets FParentPages[2] to 5, with
    // FIndexKeyCounters[1] at 2.
    if (FCurIndexLevel > MaxLevels)
        RaiseCorrupt();
    FParentPages[FCurIndexLevel] = AParentPage;
}

// A copy is needed wherever the page may change before the key is used, because GetKey points into
// the page itself.
std::vector<uint8_t> TOSPRAXIndexTree::KeyCopy(TOSPRAXPage* APage, int32_t ASlot) const
{
    const uint8_t* key = APage->GetKey(ASlot);
    return std::vector<uint8_t>(key, key + FOrder.KeySize());
}

// ---- Searches -------------------------------------------------------------------------------------------------------

// The equal slot (found only in a leaf), else the last slot whose key is lower (1 when none is).
int32_t TOSPRAXIndexTree::SearchPage(TOSPRAXPage* APage, const uint8_t* AKey, int32_t ALength, bool& AFound)
{
    AFound = false;
    // An emptied page leaves the tree at once, so a page without keys that is reached by a search
    // is damage.
    const int32_t count = APage->GetNumberOfKeys();
    if (count == 0)
        RaiseCorrupt();
    int32_t low = 1;
    int32_t high = count;
    int32_t lastLower = 0;
    // A binary search for the first slot not lower. For 25 among 10, 20 and 30: slot 2 is lower,
    // so lastLower is 2; slot 3 is higher, so low ends at 3. That slot is not equal, and the
    // result is 2, where the walk goes down.
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        const int result = FOrder.CompareKeys(APage->GetKey(mid), AKey, ALength);
        if (result < 0) {
            lastLower = mid;
            low = mid + 1;
        } else
            high = mid - 1;
    }
    // low is now the first slot not lower than the key.
    if (low <= count && FOrder.CompareKeys(APage->GetKey(low), AKey, ALength) == 0) {
        AFound = APage->IsLeaf();
        // In a node the subtree of the slot before may still hold equal keys when only a prefix is compared.
        if (!APage->IsLeaf() && ALength < FOrder.KeySize() && lastLower > 0)
            return lastLower;
        // A whole key equal to a node's slot is the first key of that child, so the walk goes
        // straight into it.
        return low;
    }
    return lastLower > 0 ? lastLower : 1;
}

// The equal slot, else in a node the last slot lower (1 when none), in a leaf the last slot lower (0 when none).
int32_t TOSPRAXIndexTree::SearchPageForInsert(TOSPRAXPage* APage, const uint8_t* AKey)
{
    const int32_t count = APage->GetNumberOfKeys();
    if (count == 0)
        RaiseCorrupt();
    int32_t low = 1;
    int32_t high = count;
    int32_t lastNotHigher = 0;
    // Passes over equal keys as well, so it ends on the last slot not higher than the key: for 20
    // among 10, 20 and 30 that is slot 2.
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        if (FOrder.CompareKeys(APage->GetKey(mid), AKey, FOrder.KeySize()) <= 0) {
            lastNotHigher = mid;
            low = mid + 1;
        } else
            high = mid - 1;
    }
    // A key below all others still has to go down some subtree, and that is the first. In a leaf
    // the 0 is kept, since it means an insertion in front of slot 1.
    if (APage->IsNode() && lastNotHigher == 0)
        return 1;
    return lastNotHigher;
}

bool TOSPRAXIndexTree::KeyExists(const uint8_t* AKey)
{
    // Forgotten first, so that a search which finds the key or ends in an error leaves no path for
    // AddIndexKey to follow.
    FPath.Stamp = 0;
    const int32_t root = RootPageNumber();
    if (root == 0)
        return false;
    // The slot an insertion takes on each level: for a whole key, a node's last slot not higher than the key is
    // also the slot a search for an equal key follows, and in a leaf the key is there exactly when that slot holds
    // it.
    int32_t number = root;
    for (int32_t level = 1; level <= MaxLevels; ++level) {
        bool leaf = false;
        bool found = false;
        int32_t slot = 0;
        {
            // The inner block gives each page back before the content stamp is read further down.
            TPageRef page = GetPage(number);
            slot = SearchPageForInsert(page.Get(), AKey);
            leaf = page->IsLeaf();
            if (leaf)
                found = slot >= 1 && FOrder.CompareKeys(page->GetKey(slot), AKey, FOrder.KeySize()) == 0;
            else
                number = page->GetRecordNumber(slot);
        }
        FPath.Slots[size_t(level)] = slot;
        if (!leaf)
            continue;
        // The path is kept only for a missing key, the case in which an insertion can follow. For
        // 25 with a root of 10 and 40 and a leaf of 10, 20 and 30 it holds slots 1 and 2, and
        // AddIndexKey then inserts after slot 2 without searching again.
        if (!found) {
            FPath.Root = root;
            FPath.Levels = level;
            FPath.Key.assign(AKey, AKey + FOrder.KeySize());
            // Taken after the pages went back: releasing a changed page counts as a change of the file.
            FPath.Stamp = FFile->ContentStamp();
        }
        return found;
    }
    RaiseCorrupt();
}

// Returns the record number of the first entry whose leading ACompareLength bytes equal AKey, or 0
// if there is none. Record numbers start at 1, so 0 cannot be mistaken for one.
int32_t TOSPRAXIndexTree::FindKey(const uint8_t* AKey, int32_t ACompareLength)
{
    int32_t number = RootPageNumber();
    if (number == 0)
        return 0;
    for (int32_t level = 1; level <= MaxLevels; ++level) {
        TPageRef page = GetPage(number);
        bool found;
        int32_t slot = SearchPage(page.Get(), AKey, ACompareLength, found);
        if (page->IsLeaf()) {
            if (found)
                return page->GetRecordNumber(slot);
            // The first key not lower may start the next leaf.
            while (slot <= page->GetNumberOfKeys()) {
                const int result = FOrder.CompareKeys(page->GetKey(slot), AKey, ACompareLength);
                if (result == 0)
                    return page->GetRecordNumber(slot);
                if (result > 0)
                    return 0;
                ++slot;
            }
            const int32_t right = page->GetRightNumber();
            if (right == 0)
                return 0;
            // If this whole leaf is lower than the key, the first key of the next leaf is the next
            // in order. Comparing that single key settles the search.
            TPageRef next = GetPage(right);
            if (next->GetNumberOfKeys() > 0 && FOrder.CompareKeys(next->GetKey(1), AKey, ACompareLength) == 0)
                return next->GetRecordNumber(1);
            return 0;
        }
        number = page->GetRecordNumber(slot);
    }
    RaiseCorrupt();
}

// ---- Insertion ------------------------------------------------------------------------------------------------------

void TOSPRAXIndexTree::AddIndexKey(const uint8_t* AKey, int32_t ARecordNumber, TKeyPlace* APlace)
{
    const uint8_t pos = FOrder.IndexPos();
    // The path of the search before is good while nothing in the file changed since and it was for this key.
    const bool known = FPath.Stamp != 0 && FPath.Stamp == FFile->ContentStamp() && FPath.Root == RootPageNumber() &&
                       std::memcmp(FPath.Key.data(), AKey, FOrder.KeySize()) == 0;
    // A remembered path serves one insertion at most, because the tree changes from here on.
    FPath.Stamp = 0;
    // The first key of an empty index makes a leaf that is also the root. InsertKey takes the slot
    // to insert after and returns the slot used, so the counter goes from 0 to 1 and the key's
    // place is slot 1, sequence 1.
    if (RootPageNumber() == 0) {
        TPageRef page = AllocatePage();
        page->SetPageType(ptRootLeaf);
        int32_t counter = 0;
        page->InsertKey(AKey, counter);
        page->SetRecordNumber(counter, ARecordNumber);
        page->AdjustCompressedSize(counter, true, false);
        FFile->SetRootPageNumber(pos, page->Number());
        if (APlace != nullptr)
            *APlace = {page->Number(), counter, counter};
        return;
    }
    ClearWalk();
    int32_t number = RootPageNumber();
    // The keys below the slots left of the path: the new key's sequence number less its slot in the leaf.
    int32_t lower = 0;
    // The keys below the page at hand, as its parent counts them (-1 at the root).
    int32_t below = -1;
    for (;;) {
        TPageRef page = GetPage(number);
        // A remembered path that does not end in a leaf where it should means the stamp missed a change: the tree is
        // not changed on a guess.
        if (known && (FCurIndexLevel > FPath.Levels || page->IsLeaf() != (FCurIndexLevel == FPath.Levels)))
            RaiseCorrupt();
        const int32_t slot = known ? FPath.Slots[size_t(FCurIndexLevel)] : SearchPageForInsert(page.Get(), AKey);
        FIndexKeyCounters[FCurIndexLevel] = slot;
        if (page->IsLeaf()) {
            InsertIntoPage(page.Get(), AKey, ARecordNumber, 0);
            if (APlace != nullptr)
                *APlace = {FLandingPage, FLandingSlot, lower + FLandingPosition};
            return;
        }
        if (APlace != nullptr) {
            // The keys left of the slot, or all of the page's less those from the slot on, whichever sums fewer
            // slots (a key added near the end of each page, as ascending keys are, sums one or two).
            const int32_t count = page->GetNumberOfKeys();
            // With 10 slots, slot 9 and 100 keys below the page, adding slots 9 and 10 and taking
            // their sum from 100 is shorter than adding slots 1 to 8. The root has no parent count
            // to subtract from, so it always sums from the left.
            if (below < 0 || slot - 1 <= count - slot + 1)
                lower += page->GetPageKeyCount(slot);
            else {
                int32_t right = 0;
                for (int32_t k = slot; k <= count; ++k)
                    right += page->GetLowerKeyCount(k);
                lower += below - right;
            }
            // Read before the count is raised, so that it matches the child's own counts, which do
            // not include the new key yet.
            below = page->GetLowerKeyCount(slot);
        }
        // The counts are raised on the way down, so each node above the leaf already includes the
        // new key when it is inserted.
        page->IncLowerKeyCount(slot);
        page->SetIsDirty(true);
        const int32_t child = page->GetRecordNumber(slot);
        EnterLevel(number);
        number = child;
    }
}

// Inserts a key after the slot recorded for the current level and splits the page if it overflows.
// A split adds a slot to the parent through this same method, so it can climb up to the root.
// FCurIndexLevel must be the level of APage on entry and is back there on return.
void TOSPRAXIndexTree::InsertIntoPage(TOSPRAXPage* APage, const uint8_t* AKey, int32_t ANumber, int32_t ALowerCount)
{
    int32_t counter = FIndexKeyCounters[FCurIndexLevel];
    APage->InsertKey(AKey, counter);
    FIndexKeyCounters[FCurIndexLevel] = counter;
    APage->SetRecordNumber(counter, ANumber);
    if (APage->IsNode())
        APage->SetLowerKeyCount(counter, ALowerCount);
    APage->AdjustCompressedSize(counter, true, false);
    const bool leaf = APage->IsLeaf();
    if (leaf) {
        FLandingPage = APage->Number();
        FLandingSlot = counter;
        // The position is that in the leaf before a split and stays so, because together with the
        // keys left of the path it gives the sequence number. If a leaf of 11 keys is split 6 and
        // 5, a new key at slot 8 moves to slot 2 of the right page while its position remains 8.
        FLandingPosition = counter;
    }
    // Only a new first key goes up to the parents.
    if (counter == 1)
        PropagateFirstKey(APage, KeyCopy(APage, counter).data());
    // The overflow is tested after the insertion, so a page may hold one key too many for a
    // moment. The split then deals with the new key like any other.
    if (!APage->PageDataOverflowed())
        return;
    // Kept before the split, which turns a root into an ordinary node or leaf.
    const uint8_t oldType = APage->GetPageType();
    TPageRef right = AllocatePage();
    SplitPage(APage, right.Get());
    // A split keeps the keys in order across the two leaves: the new key is in the right one past the left's keys.
    if (leaf && FLandingSlot > APage->GetNumberOfKeys()) {
        FLandingSlot -= APage->GetNumberOfKeys();
        FLandingPage = right->Number();
    }
    if (oldType == ptRootNode || oldType == ptRootLeaf) {
        if (FCurIndexLevel != 1)
            FFile->RaiseFileError(OSPRAX_TABLEFULL);
        // The tree grows at the top: the old root becomes the left child, the new page the right
        // one, and a fresh root holds the first key and the key count of both.
        TPageRef root = AllocatePage();
        root->SetPageType(ptRootNode);
        int32_t rootCounter = 0;
        root->InsertKey(KeyCopy(APage, 1).data(), rootCounter);
        root->SetRecordNumber(rootCounter, APage->Number());
        root->SetLowerKeyCount(rootCounter, APage->GetTotalLowerKeyCount());
        root->InsertKey(KeyCopy(right.Get(), 1).data(), rootCounter);
        root->SetRecordNumber(rootCounter, right->Number());
        root->SetLowerKeyCount(rootCounter, right->GetTotalLowerKeyCount());
        RecountPage(root.Get());
        FFile->SetRootPageNumber(FOrder.IndexPos(), root->Number());
        FIndexKeyCounters[1] = 2;
        return;
    }
    const int32_t parentNumber = FParentPages[FCurIndexLevel];
    if (parentNumber == 0)
        RaiseCorrupt();
    TPageRef parent = GetPage(parentNumber);
    --FCurIndexLevel;
    // The parent still counts all keys for the left page. Of 11, say, 6 remain in this slot and
    // the new slot brings the other 5, so the sum holds and the levels further up need no change.
    parent->SetLowerKeyCount(FIndexKeyCounters[FCurIndexLevel], APage->GetTotalLowerKeyCount());
    parent->SetIsDirty(true);
    InsertIntoPage(parent.Get(), KeyCopy(right.Get(), 1).data(), right->Number(), right->GetTotalLowerKeyCount());
    ++FCurIndexLevel;
}

// Moves a slot with its number and, from a node, its lower count; AAfter 0 puts it in front. The
// key is inserted before the source slot is deleted, because the pointer leads into the source
// page. Compressed sizes are not kept up here, so callers run RecountPage after their moves.
void TOSPRAXIndexTree::MoveSlot(TOSPRAXPage* ASource, int32_t ASlot, TOSPRAXPage* ATarget, int32_t AAfter)
{
    int32_t counter = AAfter;
    ATarget->InsertKey(ASource->GetKey(ASlot), counter);
    ATarget->SetRecordNumber(counter, ASource->GetRecordNumber(ASlot));
    if (ASource->IsNode())
        ATarget->SetLowerKeyCount(counter, ASource->GetLowerKeyCount(ASlot));
    int32_t removed = ASlot;
    ASource->DeleteKey(removed);
}

void TOSPRAXIndexTree::RecountPage(TOSPRAXPage* APage)
{
    for (int32_t k = 1; k <= APage->GetNumberOfKeys(); ++k)
        APage->AdjustCompressedSize(k, true, true);
    APage->CalculateCompressedSize();
    APage->SetIsDirty(true);
}

// Shares the keys of an overflowing page with an empty one to its right and links that page into
// the chain of its level. The parent is not touched; InsertIntoPage does that afterwards from the
// new counts.
void TOSPRAXIndexTree::SplitPage(TOSPRAXPage* ALeft, TOSPRAXPage* ARight)
{
    const bool node = ALeft->IsNode();
    const uint8_t type = node ? ptNode : ptLeaf;
    // The right page takes the node type first, so that its slots keep their lower counts while they move.
    ARight->SetPageType(type);
    const int32_t count = ALeft->GetNumberOfKeys();
    // The left page keeps the larger half: of 11 keys, 6 stay and 5 move. Slot keep + 1 is taken
    // again and again and appended on the right, which keeps the order.
    const int32_t keep = count - count / 2;
    while (ALeft->GetNumberOfKeys() > keep)
        MoveSlot(ALeft, keep + 1, ARight, ARight->GetNumberOfKeys());
    ALeft->SetPageType(type);
    const int32_t neighbour = ALeft->GetRightNumber();
    // The former right neighbour has to point back to the new page, otherwise the chain would skip
    // it when read from the right.
    if (neighbour != 0) {
        TPageRef next = GetPage(neighbour);
        next->SetLeftNumber(ARight->Number());
        ARight->SetRightNumber(neighbour);
    }
    ALeft->SetRightNumber(ARight->Number());
    ARight->SetLeftNumber(ALeft->Number());
    RecountPage(ALeft);
    RecountPage(ARight);
    // Compressed keys differ in size, so halves equal in number may still not fit. The last key of
    // the left page moves right until the left page fits; then the right page hands its first keys
    // back as long as the left one has not overflowed.
    if (ALeft->IsLeaf() && FOrder.KeySize() > 0 && ALeft->KeyCompressionType() != 0) {
        while (ALeft->PageDataOverflowed() && ALeft->GetNumberOfKeys() > 1) {
            MoveSlot(ALeft, ALeft->GetNumberOfKeys(), ARight, 0);
            RecountPage(ALeft);
            RecountPage(ARight);
        }
        while (!ALeft->PageDataOverflowed() && ARight->PageDataOverflowed() && ARight->GetNumberOfKeys() > 1) {
            MoveSlot(ARight, 1, ALeft, ALeft->GetNumberOfKeys());
            RecountPage(ALeft);
            RecountPage(ARight);
        }
    }
    if (ALeft->PageDataOverflowed() || ARight->PageDataOverflowed())
        RaiseCorrupt();
}

// Keeps the rule that a node's key equals the first key of the child behind it. The new first key
// is written into the parent's slot, and the climb goes on while that slot is itself the first of
// its page.
void TOSPRAXIndexTree::PropagateFirstKey(TOSPRAXPage* APage, const uint8_t* AKey)
{
    (void)APage;
    const int32_t parentNumber = FParentPages[FCurIndexLevel];
    // Ends at the root, or where the changed key is not its page's first, since no level above
    // repeats that key.
    if (parentNumber == 0 || FIndexKeyCounters[FCurIndexLevel] != 1)
        return;
    TPageRef parent = GetPage(parentNumber);
    --FCurIndexLevel;
    if (FIndexKeyCounters[FCurIndexLevel] == 0)
        FIndexKeyCounters[FCurIndexLevel] = 1;
    parent->UpdateKey(AKey, FIndexKeyCounters[FCurIndexLevel]);
    parent->SetIsDirty(true);
    // If a leaf loses its first key 10 and 12 follows, and the leaf is slot 1 of its node and the
    // node slot 3 of the root, both slots become 12.
    PropagateFirstKey(parent.Get(), KeyCopy(parent.Get(), FIndexKeyCounters[FCurIndexLevel]).data());
    ++FCurIndexLevel;
}

// ---- Removal --------------------------------------------------------------------------------------------------------

void TOSPRAXIndexTree::RemoveIndexKey(const uint8_t* AKey, TKeyPlace* APlace)
{
    // The place stays empty if the removed key was the last of its leaf or the leaf left the tree.
    // Otherwise it names where the following key now stands.
    if (APlace != nullptr)
        *APlace = TKeyPlace();
    int32_t number = RootPageNumber();
    if (number == 0)
        RaiseCorrupt();
    // One descent finds the key and records the path; the nodes' counts of the keys below them are lowered only once
    // the leaf holds the key, so that a missing key leaves the tree as it was.
    ClearWalk();
    // Starts at 1 and gathers the keys left of the path. With 40 keys in the subtrees to the left
    // and slot 3 in the leaf, the sequence is 1 + 40 + 2 = 43.
    int32_t sequence = 1;
    for (;;) {
        TPageRef page = GetPage(number);
        bool found;
        const int32_t slot = SearchPage(page.Get(), AKey, FOrder.KeySize(), found);
        FIndexKeyCounters[FCurIndexLevel] = slot;
        if (APlace != nullptr)
            sequence += page->GetPageKeyCount(slot);
        if (page->IsLeaf()) {
            if (!found)
                RaiseCorrupt();
            // The walk held one page at a time, so the nodes are fetched again: FParentPages[level
            // + 1] is the page of that level and FIndexKeyCounters[level] the slot taken in it.
            for (int32_t level = 1; level < FCurIndexLevel; ++level) {
                TPageRef node = GetPage(FParentPages[level + 1]);
                node->DecLowerKeyCount(FIndexKeyCounters[level]);
                node->SetIsDirty(true);
            }
            RemoveFromPage(page.Get());
            // A leaf keeps its place while it holds keys (only emptied leaves leave the tree): the keys behind the
            // removed one moved up a slot, and the next key takes the removed key's place in key order.
            if (APlace != nullptr && slot <= page->GetNumberOfKeys() && page->IsLeaf())
                *APlace = TKeyPlace{number, slot, sequence};
            return;
        }
        const int32_t child = page->GetRecordNumber(slot);
        EnterLevel(number);
        number = child;
    }
}

void TOSPRAXIndexTree::ReplaceIndexKey(const uint8_t* AOldKey, const uint8_t* ANewKey, int32_t ARecordNumber)
{
    // The old key goes first: if it is missing, the error comes before the new key is added.
    // Replacing the sole key empties the tree for a moment, and the insertion then starts a new
    // root.
    RemoveIndexKey(AOldKey);
    AddIndexKey(ANewKey, ARecordNumber);
}

// Deletes the slot recorded for the current level and repairs the tree. Leaves stay until they are
// empty, while nodes below half full are merged with a neighbour or filled from it. Each slot lost
// in a parent is removed by the same method one level up, and FCurIndexLevel is back at its old
// value at the end.
void TOSPRAXIndexTree::RemoveFromPage(TOSPRAXPage* APage)
{
    int32_t slot = FIndexKeyCounters[FCurIndexLevel];
    // The size is adjusted while the key is still in its slot.
    APage->AdjustCompressedSize(slot, false, false);
    APage->DeleteKey(slot);
    FIndexKeyCounters[FCurIndexLevel] = slot;
    if (APage->GetNumberOfKeys() > 0)
        PropagateFirstKey(APage, KeyCopy(APage, slot).data());
    const int32_t parentNumber = FParentPages[FCurIndexLevel];
    if (APage->IsNode()) {
        if (APage->GetNumberOfKeys() >= APage->GetMaximumKeys() / 2)
            return;
        // The root may have fewer than half its keys. Only when a single child is left does it
        // give way, and the tree becomes one level lower.
        if (parentNumber == 0) {
            if (APage->GetNumberOfKeys() != 1)
                return;
            // An internal root with one child: the child becomes the root.
            TPageRef child = GetPage(APage->GetRecordNumber(1));
            child->SetPageType(child->IsLeaf() ? ptRootLeaf : ptRootNode);
            child->SetLeftNumber(0);
            child->SetRightNumber(0);
            FFile->SetRootPageNumber(FOrder.IndexPos(), child->Number());
            DeallocatePage(APage);
            return;
        }
        TPageRef parent = GetPage(parentNumber);
        --FCurIndexLevel;
        const int32_t p = FIndexKeyCounters[FCurIndexLevel];
        const int32_t parentCount = parent->GetNumberOfKeys();
        if (parentCount < 2) {
            ++FCurIndexLevel;
            return; // no sibling under the same parent
        }
        const int32_t maximum = APage->GetMaximumKeys();
        if (p > 1) {
            // The left neighbour is preferred, and the right one serves only the first slot. Both
            // are taken from the page's own link and must agree with the parent's slots, since a
            // merge rewrites both.
            const int32_t leftNumber = APage->GetLeftNumber();
            if (leftNumber == 0 || parent->GetRecordNumber(p - 1) != leftNumber)
                RaiseCorrupt();
            TPageRef left = GetPage(leftNumber);
            if (left->GetNumberOfKeys() + APage->GetNumberOfKeys() < maximum) {
                // Taken from the front and appended to the left page, so the order holds and the
                // left page's first key, which the parent repeats, stays the same.
                while (APage->GetNumberOfKeys() > 0)
                    MoveSlot(APage, 1, left.Get(), left->GetNumberOfKeys());
                const int32_t right = APage->GetRightNumber();
                left->SetRightNumber(right);
                if (right != 0)
                    GetPage(right)->SetLeftNumber(leftNumber);
                RecountPage(left.Get());
                DeallocatePage(APage);
                // The left slot gets the merged count before slot p is removed from the parent,
                // which keeps the parent's sum right.
                parent->SetLowerKeyCount(p - 1, left->GetTotalLowerKeyCount());
                parent->SetIsDirty(true);
                RemoveFromPage(parent.Get());
            } else {
                // Too many keys for one page, so they are shared out. With a maximum of 8, a page
                // of 2 and a left neighbour of 7 have 9 together: the left keeps 5 and the page
                // gets 4. Keys leave the end of the left page for the front of this one.
                const int32_t total = left->GetNumberOfKeys() + APage->GetNumberOfKeys();
                const int32_t keepLeft = total - total / 2;
                while (left->GetNumberOfKeys() > keepLeft)
                    MoveSlot(left.Get(), left->GetNumberOfKeys(), APage, 0);
                RecountPage(left.Get());
                RecountPage(APage);
                parent->UpdateKey(KeyCopy(APage, 1).data(), p);
                parent->SetLowerKeyCount(p, APage->GetTotalLowerKeyCount());
                parent->SetLowerKeyCount(p - 1, left->GetTotalLowerKeyCount());
                parent->SetIsDirty(true);
                // The page's first key changed: so may the parent's first key, when p is its first slot.
                PropagateFirstKey(parent.Get(), KeyCopy(parent.Get(), p).data());
            }
        } else {
            const int32_t rightNumber = APage->GetRightNumber();
            if (rightNumber == 0 || parent->GetRecordNumber(p + 1) != rightNumber)
                RaiseCorrupt();
            TPageRef right = GetPage(rightNumber);
            if (right->GetNumberOfKeys() + APage->GetNumberOfKeys() < maximum) {
                // Going to the right, the keys are taken from the end and put in front, which
                // keeps their order.
                while (APage->GetNumberOfKeys() > 0)
                    MoveSlot(APage, APage->GetNumberOfKeys(), right.Get(), 0);
                const int32_t left = APage->GetLeftNumber();
                right->SetLeftNumber(left);
                if (left != 0)
                    GetPage(left)->SetRightNumber(rightNumber);
                RecountPage(right.Get());
                DeallocatePage(APage);
                // The right page now starts with this page's first key, so its slot is updated
                // before slot p goes. The slot then moves down to p and takes over its role.
                parent->UpdateKey(KeyCopy(right.Get(), 1).data(), p + 1);
                parent->SetLowerKeyCount(p + 1, right->GetTotalLowerKeyCount());
                parent->SetIsDirty(true);
                RemoveFromPage(parent.Get());
            } else {
                const int32_t total = right->GetNumberOfKeys() + APage->GetNumberOfKeys();
                // Here the right page keeps the larger part: with 2 and 7 keys, the page is filled
                // to 4 and the right one keeps 5. The page's own first key does not change, so
                // only the key of slot p + 1 is rewritten.
                const int32_t pageKeeps = total / 2;
                while (APage->GetNumberOfKeys() < pageKeeps)
                    MoveSlot(right.Get(), 1, APage, APage->GetNumberOfKeys());
                RecountPage(right.Get());
                RecountPage(APage);
                parent->SetLowerKeyCount(p, APage->GetTotalLowerKeyCount());
                parent->UpdateKey(KeyCopy(right.Get(), 1).data(), p + 1);
                parent->SetLowerKeyCount(p + 1, right->GetTotalLowerKeyCount());
                parent->SetIsDirty(true);
            }
        }
        ++FCurIndexLevel;
        return;
    }
    if (APage->GetNumberOfKeys() > 0)
        return;
    // The last key of the index is gone: the root number 0 marks an empty tree, and the next
    // AddIndexKey creates a new root leaf.
    if (parentNumber == 0) {
        DeallocatePage(APage);
        FFile->SetRootPageNumber(FOrder.IndexPos(), 0);
        return;
    }
    TPageRef parent = GetPage(parentNumber);
    --FCurIndexLevel;
    // Both links are read before DeallocatePage overwrites them. The neighbours are joined to each
    // other so that walks along the leaf chain pass over the freed page.
    const int32_t left = APage->GetLeftNumber();
    const int32_t right = APage->GetRightNumber();
    if (right != 0)
        GetPage(right)->SetLeftNumber(left);
    if (left != 0)
        GetPage(left)->SetRightNumber(right);
    DeallocatePage(APage);
    RemoveFromPage(parent.Get());
    ++FCurIndexLevel;
}

// ---- Checks -------------------------------------------------------------------------------------------------------

bool TOSPRAXIndexTree::KeyExistsForRecord(const uint8_t* AKey, int32_t ARecordNumber)
{
    // Stricter than KeyExists: the entry must lead to ARecordNumber, and on the way down each slot
    // followed must repeat its child's first key. An empty child or a mismatch gives false.
    int32_t number = RootPageNumber();
    if (number == 0)
        return false;
    for (int32_t level = 1; level <= MaxLevels; ++level) {
        TPageRef page = GetPage(number);
        bool found;
        const int32_t slot = SearchPage(page.Get(), AKey, FOrder.KeySize(), found);
        if (page->IsLeaf())
            return found && page->GetRecordNumber(slot) == ARecordNumber;
        const int32_t childNumber = page->GetRecordNumber(slot);
        TPageRef child = GetPage(childNumber);
        if (child->GetNumberOfKeys() == 0 ||
            FOrder.CompareKeys(page->GetKey(slot), child->GetKey(1), FOrder.KeySize()) != 0)
            return false;
        number = childNumber;
    }
    return false;
}

// Checks order, first keys, key counts and record numbers of a subtree without changing it. A null
// AFirstKey or a negative AExpectedCount leaves out that check. Engine errors, such as a page
// GetPage rejects, count as a failed check and are not passed on.
bool TOSPRAXIndexTree::VerifyIndexSubtree(int32_t APageNumber, const uint8_t* AFirstKey, int32_t AExpectedCount,
                                          int32_t APhysicalRecordsUsed)
{
    try {
        return VerifySubtree(APageNumber, AFirstKey, AExpectedCount, APhysicalRecordsUsed, 1);
    } catch (const EOSPRAXEngineError&) {
        return false;
    }
}

bool TOSPRAXIndexTree::VerifySubtree(int32_t APageNumber, const uint8_t* AFirstKey, int32_t AExpectedCount,
                                     int32_t ARecordsUsed, int32_t ADepth)
{
    if (ADepth > MaxLevels)
        return false;
    TPageRef page = GetPage(APageNumber);
    const int32_t count = page->GetNumberOfKeys();
    if (count == 0)
        return false;
    if (AFirstKey != nullptr && FOrder.CompareKeys(page->GetKey(1), AFirstKey, FOrder.KeySize()) != 0)
        return false;
    // Keys must rise strictly: even a non-unique index has no equal whole keys, since the record
    // number at their end sets them apart.
    for (int32_t k = 2; k <= count; ++k)
        if (FOrder.CompareKeys(page->GetKey(k - 1), page->GetKey(k), FOrder.KeySize()) >= 0)
            return false;
    int32_t total = 0;
    if (page->IsLeaf()) {
        for (int32_t k = 1; k <= count; ++k) {
            const int32_t record = page->GetRecordNumber(k);
            if (record < 1 || record > ARecordsUsed)
                return false;
        }
        total = count;
    } else {
        // A node without key statistics has no counts to compare, so -1 tells the levels below to
        // skip theirs, and the method returns before the meaningless sum is used. With statistics,
        // slots of 6 and 5 must add up to the 11 their parent records.
        const bool statistics = !page->NoKeyStatistics();
        for (int32_t k = 1; k <= count; ++k) {
            const std::vector<uint8_t> key = KeyCopy(page.Get(), k);
            const int32_t child = page->GetRecordNumber(k);
            const int32_t lower = statistics ? page->GetLowerKeyCount(k) : -1;
            if (!VerifySubtree(child, key.data(), lower, ARecordsUsed, ADepth + 1))
                return false;
            total += lower;
        }
        if (!statistics)
            return true;
    }
    return AExpectedCount < 0 || total == AExpectedCount;
}

// Returns the pages of a whole subtree to the free chain. The root page number of the index is not
// changed, so the caller has to replace or drop it.
void TOSPRAXIndexTree::FreeIndexPages(int32_t APageNumber)
{
    FreeSubtree(APageNumber, 1);
}

void TOSPRAXIndexTree::FreeSubtree(int32_t APageNumber, int32_t ADepth)
{
    if (ADepth > MaxLevels)
        RaiseCorrupt();
    TPageRef page = GetPage(APageNumber);
    // The children go first, because DeallocatePage sets the number of keys to 0 and their page
    // numbers could no longer be found.
    if (page->IsNode())
        for (int32_t k = 1; k <= page->GetNumberOfKeys(); ++k)
            FreeSubtree(page->GetRecordNumber(k), ADepth + 1);
    DeallocatePage(page.Get());
}

void TOSPRAXIndexTree::CollectKeys(std::vector<std::vector<uint8_t>>& AKeys, std::vector<int32_t>& ARecordNumbers)
{
    // Fills two lists in key order in which entry i of one belongs to entry i of the other. What
    // they held before is dropped, also when the index is empty.
    AKeys.clear();
    ARecordNumbers.clear();
    int32_t number = RootPageNumber();
    if (number == 0)
        return;
    // Follows the first slot of each node down to the leftmost leaf; the rest is read along the
    // right links without going back to the nodes.
    for (int32_t level = 1;; ++level) {
        if (level > MaxLevels)
            RaiseCorrupt();
        TPageRef page = GetPage(number);
        if (page->IsLeaf())
            break;
        number = page->GetRecordNumber(1);
    }
    // Along the leaf chain; a chain longer than the file has pages is a cycle.
    std::unordered_set<int32_t> seen;
    while (number != 0) {
        // Meeting a page a second time proves a circle in the chain, which would otherwise fill
        // the lists without end.
        if (!seen.insert(number).second)
            RaiseCorrupt();
        TPageRef page = GetPage(number);
        if (!page->IsLeaf())
            RaiseCorrupt();
        for (int32_t k = 1; k <= page->GetNumberOfKeys(); ++k) {
            AKeys.push_back(KeyCopy(page.Get(), k));
            ARecordNumbers.push_back(page->GetRecordNumber(k));
        }
        number = page->GetRightNumber();
    }
}

} // namespace osprax
