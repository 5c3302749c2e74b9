// Index pages: stored header, entry layout, size accounting, the searches inside a page and the page-level
// changes (insert and delete of one entry, split, merge).
#include "hlv/storage/hlvindexpage.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexmgr.h"

namespace hlv {

// Keeps one page of an index tree in its stored byte form: a header, packed key entries in key
// order and, for keys that are not unique, the row entries of each key behind them. Loading sums
// the rows into FKeyRowCounts, the row entries before each key, from which byte offsets follow.
// Searches leave the place they find in the caller's key and, above the leaves, end on the entry
// whose child to enter. Changes shift bytes and must bring the counts and the total size along,
// because the next call relies on both.
THLVIndexPage::THLVIndexPage(THLVTableFileManager* AOwner, THLVIndex* AOwnerIndex)
    : THLVTableFileBuffer(AOwner), FIndexManager(dynamic_cast<THLVIndexManager*>(AOwner))
{
    SetOwnerIndex(AOwnerIndex);
}

// The index decides how the bytes are read, so the sizes are computed again with it. Without an
// index the key size is 0 and the keys count as not unique; the bytes themselves are not touched.
void THLVIndexPage::SetOwnerIndex(THLVIndex* AValue)
{
    FOwnerIndex = AValue;
    FUniqueKeys = AValue != nullptr && AValue->UniqueKeys();
    FKeySize = AValue != nullptr ? AValue->IndexColumns().KeySize() : 0;
    ComputeSizes();
}

// Reads the same bytes under the layout of another index. No entry is converted: Load parses the
// header again and counts the rows with the new key size, and a page that does not fit the new
// layout comes out empty and marked damaged.
void THLVIndexPage::Rebind(THLVIndex* AIndex)
{
    if (AIndex == FOwnerIndex)
        return;
    // The stored fields of the page go to its bytes first, so the parse under the new layout sees them.
    const bool modified = Modified();
    THLVMemoryStream& stream = BufferStream();
    if (stream.Size() >= HeaderSize()) {
        stream.SetPosition(0);
        Save(stream);
    }
    SetOwnerIndex(AIndex);
    if (stream.Size() >= 11) {
        stream.SetPosition(0);
        Load(stream);
    }
    // A new reading changes nothing that has to be written, so the page keeps the modified state
    // it had before the header was saved and parsed.
    SetModified(modified);
}

// A unique key is followed by a 4-byte number; any other key by a 2-byte row count, with its rows
// as 8-byte entries in the row area. With 5-byte keys, 10 keys and 25 rows that are not unique
// take 10 * 7 + 25 * 8 = 270 bytes after the header, while 10 unique keys take 90.
void THLVIndexPage::ComputeSizes()
{
    FKeyStreamSize = FKeySize + (FUniqueKeys ? 4 : 2);
    FRowStreamSize = FUniqueKeys ? 0 : 8;
    FTotalPageSize = HeaderSize() + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
}

// The one count beyond the keys holds the total, so that the rows of the last key also end at a
// count. The list only grows here: 63 keys need 64 counts and fit one step, 64 keys need 65 and
// get 128.
void THLVIndexPage::GrowKeyRowCounts()
{
    // At least KeyCount + 1 entries, in steps of 64.
    if (static_cast<int32_t>(FKeyRowCounts.size()) < FKeyCount + 1)
        FKeyRowCounts.resize(static_cast<size_t>((FKeyCount + 1 + 63) / 64 * 64), 0);
}

// The header is longer on a leaf, which also stores the prior page's number, so the total size
// depends on the type. The entries in the buffer do not move along: a change that alters the
// header's length suits a page without entries.
void THLVIndexPage::SetPageType(uint8_t AValue)
{
    if (AValue != FPageType) {
        FPageType = AValue;
        ComputeSizes();
        SetModified(true);
    }
}

void THLVIndexPage::SetPriorNumber(int32_t AValue)
{
    if (AValue != FPriorNumber) {
        FPriorNumber = AValue;
        SetModified(true);
    }
}

// Only the list's length follows the new count. The running counts, FRowCount and FTotalPageSize
// keep their values until the rows are counted again.
void THLVIndexPage::SetKeyCount(uint16_t AValue)
{
    if (AValue != FKeyCount) {
        FKeyCount = AValue;
        GrowKeyRowCounts();
        SetModified(true);
    }
}

// The number of keys that fit when each of them has a single row, which is the most a page can
// hold. The lower bound of 1 keeps the divisor from being 0.
int32_t THLVIndexPage::MaxKeyCount()
{
    return (IndexManager()->BufferSize() - HeaderSize()) / std::max(FKeyStreamSize + FRowStreamSize, 1);
}

// OpenSpace lets the buffer grow beyond the page size, so an insert first completes and the page
// is then asked whether it has to be split.
bool THLVIndexPage::Overflowed() { return FTotalPageSize > IndexManager()->BufferSize(); }

// The position of the key's row entry among all row entries of the page, from 0. With rows 3, 1
// and 5 the counts are 0, 3, 4 and 9, so row 2 of key 2 is entry 6. A key index beyond the list
// counts as the end, a negative one as key 0.
int32_t THLVIndexPage::GetEntryPosition(THLVIndexKey& AKey) const
{
    if (FUniqueKeys)
        return AKey.KeyIndex();
    const auto index = static_cast<size_t>(std::max(AKey.KeyIndex(), 0));
    return (index < FKeyRowCounts.size() ? FKeyRowCounts[index] : FRowCount) + AKey.RowIndex();
}

// Both totals include a header although the merged page has only one, so the answer leaves at
// least a header's bytes to spare.
bool THLVIndexPage::CanMerge(THLVIndexPage& APage)
{
    return IndexManager()->BufferSize() - FTotalPageSize >= APage.FTotalPageSize;
}

// For changes that rewrote the key entries: here a mismatch raises an error, where Load keeps the
// text and marks the page.
void THLVIndexPage::RecountRows()
{
    String detail;
    if (!CountRows(detail))
        IndexManager()->RaiseCorrupt(detail);
}

// Rebuilds the counts, FRowCount and FTotalPageSize from the stored entries and FKeyCount. Answers
// false with a text instead of raising, so that Load can still keep a damaged page. FTotalPageSize
// is set only when everything fits the buffer.
bool THLVIndexPage::CountRows(String& ADetail)
{
    GrowKeyRowCounts();
    const int64_t size = BufferStream().Size();
    // Checked before the loop below reads the row counts, which lie inside the key entries and
    // could otherwise be beyond the buffer. The product is taken in 64 bits, so a large key count
    // cannot wrap and pass.
    if (HeaderSize() + static_cast<int64_t>(FKeyCount) * FKeyStreamSize > size) {
        ADetail = FormatText(u"Invalid %s key count (%s)", {u"index page", IntegerToStr(FKeyCount)});
        return false;
    }
    if (FUniqueKeys) {
        // With one entry per key the count before key i is i itself. Deletes rely on this: they
        // lower FKeyCount and leave the list as it is.
        for (int32_t i = 0; i <= FKeyCount; ++i)
            FKeyRowCounts[static_cast<size_t>(i)] = i;
        FRowCount = FKeyCount;
    } else {
        int32_t running = 0;
        const uint8_t* memory = BufferStream().Memory();
        for (int32_t i = 0; i < FKeyCount; ++i) {
            FKeyRowCounts[static_cast<size_t>(i)] = running;
            uint16_t rows;
            std::memcpy(&rows, memory + HeaderSize() + static_cast<int64_t>(i) * FKeyStreamSize + FKeySize, 2);
            // Every key holds at least one row entry.
            if (rows == 0) {
                ADetail = FormatText(u"Invalid %s key row count (%s)", {u"index page", IntegerToStr(i)});
                return false;
            }
            running += rows;
        }
        FKeyRowCounts[FKeyCount] = running;
        FRowCount = running;
        // The number of rows is known only after the sum, so the row area gets its own check once
        // the key area has passed.
        if (HeaderSize() + static_cast<int64_t>(FKeyCount) * FKeyStreamSize +
                static_cast<int64_t>(FRowCount) * FRowStreamSize >
            size) {
            ADetail = FormatText(u"Invalid %s row count (%s)", {u"index page", IntegerToStr(FRowCount)});
            return false;
        }
    }
    FTotalPageSize = HeaderSize() + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
    return true;
}

// Called before a page's entries are searched or changed, because a damaged page is parsed as
// empty and would otherwise look like a page that merely has no keys.
void THLVIndexPage::RaiseIfDamaged()
{
    if (FDamaged)
        IndexManager()->RaiseCorrupt(FDamage);
}

// Writes the header only: the entries are kept in their stored form in the buffer all the time.
// The order of the fields must match Load, including the prior number that only a leaf has.
void THLVIndexPage::Save(THLVMemoryStream& AStream)
{
    THLVTableFileBuffer::Save(AStream);
    AStream.WriteByte(FPageType);
    if (IsLeaf())
        AStream.WriteInteger(FPriorNumber);
    AStream.WriteWord(FKeyCount);
}

void THLVIndexPage::Load(THLVMemoryStream& AStream)
{
    THLVTableFileBuffer::Load(AStream);
    FDamaged = false;
    FDamage.clear();
    const uint8_t type = AStream.ReadByte();
    // A page whose stored form does not fit the layout of its index is parsed as empty and marked damaged: its
    // NextNumber (a free page's link) stays usable, and a tree that reaches it reports error 601.
    const auto damage = [&](const String& ADetail) {
        FDamaged = true;
        FDamage = ADetail;
        FKeyCount = 0;
        FRowCount = 0;
        ComputeSizes();
        GrowKeyRowCounts();
        // The whole list is cleared, since CountRows may have filled part of it before it met the
        // bad entry.
        std::fill(FKeyRowCounts.begin(), FKeyRowCounts.end(), 0);
    };
    if (type > 3) {
        FPageType = 2;
        FPriorNumber = 0;
        damage(FormatText(u"Invalid %s type (%s)", {u"index page", IntegerToStr(type)}));
        return;
    }
    // The type comes first because it decides whether a prior number follows and how long the
    // header is. CountRows needs the sizes computed from it, so it runs last.
    FPageType = type;
    FPriorNumber = IsLeaf() ? AStream.ReadInteger() : 0;
    FKeyCount = AStream.ReadWord();
    FRowCount = 0;
    ComputeSizes();
    String detail;
    if (!CountRows(detail))
        damage(detail);
}

void THLVIndexPage::Initialize()
{
    THLVTableFileBuffer::Initialize();
    // A page object may be used again for another index, so the layout is taken from the manager's
    // active index. Without a manager or an active index the page keeps the layout it had.
    if (FIndexManager != nullptr)
        if (THLVIndex* index = FIndexManager->ActiveIndex(); index != nullptr)
            SetOwnerIndex(index);
    FPageType = 3;
    FPriorNumber = 0;
    FKeyCount = 0;
    FRowCount = 0;
    FDamaged = false;
    FDamage.clear();
    // Every count 0, in a list cut back to a fresh page's length (a long list of an earlier page is not zeroed
    // whole: a navigator clears its page copy at every cursor's close).
    FKeyRowCounts.clear();
    GrowKeyRowCounts();
    ComputeSizes();
}

// A full copy including the layout, so the copy can be searched without the index being set on it.
// From a buffer that is no index page only the base part is taken.
void THLVIndexPage::Assign(THLVTableFileBuffer& AFromBuffer)
{
    THLVTableFileBuffer::Assign(AFromBuffer);
    if (auto* from = dynamic_cast<THLVIndexPage*>(&AFromBuffer); from != nullptr) {
        FOwnerIndex = from->FOwnerIndex;
        FUniqueKeys = from->FUniqueKeys;
        FKeySize = from->FKeySize;
        FPageType = from->FPageType;
        FKeyStreamSize = from->FKeyStreamSize;
        FRowStreamSize = from->FRowStreamSize;
        FPriorNumber = from->FPriorNumber;
        FKeyCount = from->FKeyCount;
        FRowCount = from->FRowCount;
        FKeyRowCounts = from->FKeyRowCounts;
        FTotalPageSize = from->FTotalPageSize;
        FDamaged = from->FDamaged;
        FDamage = from->FDamage;
    }
}

// A cheaper Assign: only the header, the entries in use and the counts that belong to them are
// copied. Bytes behind the entries keep whatever this buffer held, so nothing may read beyond
// FTotalPageSize on such a copy.
void THLVIndexPage::AssignEntries(THLVIndexPage& AFromPage)
{
    SetNumber(AFromPage.Number());
    SetNextNumber(AFromPage.NextNumber());
    SetModified(AFromPage.Modified());
    SetLoadFlag(true);
    THLVMemoryStream& from = AFromPage.BufferStream();
    BufferStream().SetSize(from.Size());
    // The used length comes from the source's own counts and is held to its buffer, so the copy
    // stays inside both streams. A damaged page has counts of 0 and gives at most its header.
    const int64_t used = std::min<int64_t>(from.Size(), static_cast<int64_t>(AFromPage.HeaderSize()) +
                                                            static_cast<int64_t>(AFromPage.FKeyCount) * AFromPage.FKeyStreamSize +
                                                            static_cast<int64_t>(AFromPage.FRowCount) * AFromPage.FRowStreamSize);
    if (used > 0)
        std::memcpy(BufferStream().Memory(), from.Memory(), static_cast<size_t>(used));
    FOwnerIndex = AFromPage.FOwnerIndex;
    FUniqueKeys = AFromPage.FUniqueKeys;
    FKeySize = AFromPage.FKeySize;
    FPageType = AFromPage.FPageType;
    FKeyStreamSize = AFromPage.FKeyStreamSize;
    FRowStreamSize = AFromPage.FRowStreamSize;
    FPriorNumber = AFromPage.FPriorNumber;
    FKeyCount = AFromPage.FKeyCount;
    FRowCount = AFromPage.FRowCount;
    const size_t counts = std::min(AFromPage.FKeyRowCounts.size(), static_cast<size_t>(FKeyCount) + 1);
    FKeyRowCounts.assign(AFromPage.FKeyRowCounts.begin(), AFromPage.FKeyRowCounts.begin() + static_cast<std::ptrdiff_t>(counts));
    // The copied list may be shorter than the step size or, for a source with a short list, than
    // the keys need; this brings it to its regular length.
    GrowKeyRowCounts();
    FTotalPageSize = AFromPage.FTotalPageSize;
    FDamaged = AFromPage.FDamaged;
    FDamage = AFromPage.FDamage;
}

bool THLVIndexPage::Compare(THLVTableFileBuffer& ABufferToCompare)
{
    auto* other = dynamic_cast<THLVIndexPage*>(&ABufferToCompare);
    return other != nullptr && THLVTableFileBuffer::Compare(ABufferToCompare) && FPageType == other->FPageType &&
           FPriorNumber == other->FPriorNumber && FKeyCount == other->FKeyCount && FRowCount == other->FRowCount;
}

// ---- Searches -------------------------------------------------------------------------------------------------------

void THLVIndexPage::RaiseEmpty()
{
    IndexManager()->RaiseCorrupt(FormatText(u"The %s is empty", {u"index page"}));
}

// Damage is tested first: a damaged page also has no keys, and the error should carry the reason
// that Load found, not that the page is empty.
void THLVIndexPage::CheckKeys()
{
    RaiseIfDamaged();
    if (FKeyCount == 0)
        RaiseEmpty();
}

// Answers the comparison of the last key looked at (-1 key smaller, 0 equal, 1 greater) and leaves
// AKey there, which need not be the key the rule names. In keys 10, 20, 30, 40 a search for 20 by
// FirstGreaterOrEqual compares 20, goes left, compares 10 and ends there with -1. The key sought
// is then the next one; after a result that goes left it is the key itself. The finishes below and
// CountEntries build on this.
int32_t THLVIndexPage::Bisect(THLVValues& AValues, int32_t APartialLength, bool ACaseInsensitive, THLVIndexKey& AKey,
                              TBisection ARule, bool ALinear)
{
    int32_t c = -1;
    if (ALinear) {
        // The linear way stops at the first key that meets the rule. When none does, the key stays
        // on the last entry with that entry's comparison, as the bisection would leave it.
        for (int32_t i = 0; i < FKeyCount; ++i) {
            AKey.MoveTo(i);
            c = AKey.Compare(AValues, APartialLength, ACaseInsensitive);
            if (ARule == TBisection::FirstGreater ? c == 1 : c >= 0)
                break;
        }
        return c;
    }
    int32_t low = 0, high = FKeyCount - 1;
    // The shortcut is for one present Integer against one ascending Integer column. When it
    // answers false nothing has been decided, and the general bisection below starts from the full
    // range.
    if (FKeyCount > 0 && AValues.Count() == 1 && AKey.OneAscendingInteger())
        if (THLVValue& value = *AValues.Items(0);
            value.DataType() == HLV_TYPE_INTEGER && !value.Null() && BisectIntegers(value.GetDataInteger(), AKey, ARule, c))
            return c;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        AKey.MoveTo(middle);
        c = AKey.Compare(AValues, APartialLength, ACaseInsensitive);
        switch (ARule) {
        case TBisection::Equal:
            if (c == 0)
                return c;
            if (c < 0)
                low = middle + 1;
            else
                high = middle - 1;
            break;
        case TBisection::FirstGreaterOrEqual:
            if (c < 0)
                low = middle + 1;
            else
                high = middle - 1;
            break;
        case TBisection::FirstGreater:
            if (c <= 0)
                low = middle + 1;
            else
                high = middle - 1;
            break;
        }
    }
    return c;
}

// Needs at least one key on the page and a key of one ascending Integer column; Bisect checks both
// before the call.
bool THLVIndexPage::BisectIntegers(int32_t AValue, THLVIndexKey& AKey, TBisection ARule, int32_t& AResult)
{
    // The same steps as the general bisection, each key's NULL flag and number read from the page bytes (NULL
    // orders first, as THLVIndexKey::Compare orders it); the key is moved once, to the last entry compared. Keys
    // that the page's bytes do not hold are left to the general way (which reports them).
    const int64_t first =
        static_cast<int64_t>(HeaderSize()) + static_cast<THLVIndexKeyValue&>(*AKey.Items(0)).KeyOffset();
    // Checks the last key's flag byte and 4-byte number once, which covers every key before it, so
    // the loop reads without further checks.
    if (first < 0 || first + static_cast<int64_t>(FKeyCount - 1) * FKeyStreamSize + 5 > BufferStream().Size())
        return false;
    const uint8_t* keys = BufferStream().Memory() + first;
    int32_t c = -1;
    int32_t low = 0, high = FKeyCount - 1, middle = 0;
    while (low <= high) {
        middle = (low + high) / 2;
        const uint8_t* key = keys + static_cast<ptrdiff_t>(middle) * FKeyStreamSize;
        int32_t number = 0;
        std::memcpy(&number, key + 1, sizeof(number));
        // The flag is tested before the number, so a NULL key orders before the smallest Integer
        // too, whatever its number bytes hold.
        c = key[0] == 0 || number < AValue ? -1 : number > AValue ? 1 : 0;
        // Only the Equal rule may stop here. The other two go on past an equal key to find the
        // edge of the equal keys, as the general bisection does.
        if (ARule == TBisection::Equal && c == 0)
            break;
        if (ARule == TBisection::FirstGreater ? c <= 0 : c < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    AKey.MoveTo(middle);
    AResult = c;
    return true;
}

namespace {

// The finishes of the page searches: after a smaller key (and, for B, an equal one) the key moves to its last row
// and, on a leaf, one entry further; after a greater key (A and B: greater or equal) a root or internal page steps
// back to the entry whose child may hold the values.
struct TFinish {
    bool Leaf;
    THLVIndexKey& Key;
    THLVValues& Values;
    int32_t PartialLength;
    bool CaseInsensitive;

    // On a leaf the following entry is compared again, so the answer describes the entry the key
    // ends on. When the leaf has no further entry the old answer stays, which tells the caller
    // that the search may have to go on in the next leaf.
    int32_t ForwardPastKey(int32_t AResult)
    {
        Key.LastRow();
        if (Leaf && Key.Next())
            return Key.Compare(Values, PartialLength, CaseInsensitive);
        return AResult;
    }
    // For searches of the first match: above the leaves the step back is made for an equal key
    // too, since rows with that key may already begin in the child of the entry before it.
    int32_t A(int32_t c)
    {
        if (c < 0)
            return ForwardPastKey(c);
        if (!Leaf)
            Key.Prior();
        return c;
    }
    // For exact searches: an equal key is the answer on any page, so only smaller and greater keys
    // move on.
    int32_t X(int32_t c)
    {
        if (c < 0)
            return ForwardPastKey(c);
        if (c > 0 && !Leaf)
            Key.Prior();
        return c;
    }
    // For searches past the matches: an equal key is treated like a smaller one. On a leaf the key
    // then stands on the first entry behind it; above the leaves it stays on the last row of that
    // key, in whose child the matches may end.
    int32_t B(int32_t c)
    {
        if (c <= 0)
            return ForwardPastKey(c);
        if (!Leaf)
            Key.Prior();
        return c;
    }
};

} // namespace

int32_t THLVIndexPage::Search(THLVValues& AValues, bool ACaseInsensitive, THLVIndexKey& AKey)
{
    CheckKeys();
    const int32_t c = Bisect(AValues, 0, ACaseInsensitive, AKey, TBisection::Equal, false);
    return TFinish{IsLeaf(), AKey, AValues, 0, ACaseInsensitive}.X(c);
}

// With keys 10, 20, 30 on a leaf and 20 sought, the bisection ends on 10 with -1; the finish steps
// to 20, compares it and answers 0.
int32_t THLVIndexPage::SearchPartial(THLVValues& AValues, int32_t APartialLength, bool ALinear, THLVIndexKey& AKey,
                                     bool ACaseInsensitive)
{
    CheckKeys();
    const int32_t c =
        Bisect(AValues, APartialLength, ACaseInsensitive, AKey, TBisection::FirstGreaterOrEqual, ALinear);
    return TFinish{IsLeaf(), AKey, AValues, APartialLength, ACaseInsensitive}.A(c);
}

int32_t THLVIndexPage::SearchNext(THLVValues& AValues, bool ACaseInsensitive, THLVIndexKey& AKey)
{
    CheckKeys();
    const int32_t c = Bisect(AValues, 0, ACaseInsensitive, AKey, TBisection::Equal, false);
    return TFinish{IsLeaf(), AKey, AValues, 0, ACaseInsensitive}.B(c);
}

int32_t THLVIndexPage::SearchNextPartial(THLVValues& AValues, int32_t APartialLength, bool ALinear,
                                         THLVIndexKey& AKey, bool ACaseInsensitive)
{
    CheckKeys();
    const int32_t c = Bisect(AValues, APartialLength, ACaseInsensitive, AKey, TBisection::FirstGreater, ALinear);
    return TFinish{IsLeaf(), AKey, AValues, 0, ACaseInsensitive}.B(c);
}

int32_t THLVIndexPage::SearchRangeStartKey(THLVValues& AValues, THLVIndexKey& AKey)
{
    CheckKeys();
    const int32_t c = Bisect(AValues, 0, false, AKey, TBisection::FirstGreaterOrEqual, false);
    return TFinish{IsLeaf(), AKey, AValues, 0, false}.A(c);
}

// Leaves the key on the last entry that is not after the values, on leaves and above them alike.
// The answer is that of the last key compared: with keys 10, 20, 30 and an end of 25 it is 1, from
// 30, while the key has stepped back to the last row of 20.
int32_t THLVIndexPage::SearchRangeEndKey(THLVValues& AValues, THLVIndexKey& AKey)
{
    CheckKeys();
    const int32_t c = Bisect(AValues, 0, false, AKey, TBisection::FirstGreater, false);
    if (c <= 0)
        AKey.LastRow();
    else
        AKey.Prior();
    return c;
}

// Counts from the running counts without visiting rows. AStart may be null for a leaf that lies
// wholly behind the start, which then counts from its first key. AEndReached tells that a key
// after the end is on this page, so the following leaves need not be read. AKey is moved by both
// searches.
int32_t THLVIndexPage::CountEntries(THLVValues* AStart, THLVValues& AEnd, THLVIndexKey& AKey, bool& AEndReached)
{
    CheckKeys();
    // The first key not before the start and the first key after the end, as key indexes (FKeyCount: none).
    int32_t first = 0;
    if (AStart != nullptr) {
        const int32_t c = Bisect(*AStart, 0, false, AKey, TBisection::FirstGreaterOrEqual, false);
        // The bisection may end on the key just before the edge, which a negative answer shows.
        // With keys 10, 20, 30, rows 3, 1, 5 and a range from 15 to 25, first is 1 and after is 2,
        // and the counts give 4 - 3 = 1 entry.
        first = AKey.KeyIndex() + (c < 0 ? 1 : 0);
    }
    const int32_t c = Bisect(AEnd, 0, false, AKey, TBisection::FirstGreater, false);
    const int32_t after = AKey.KeyIndex() + (c <= 0 ? 1 : 0);
    AEndReached = after < FKeyCount;
    // Start and end can fall between the same two keys, or the whole page can lie outside the
    // range.
    if (after <= first)
        return 0;
    if (FUniqueKeys)
        return after - first;
    const auto entriesBefore = [&](int32_t AKeyIndex) {
        return AKeyIndex < FKeyCount ? FKeyRowCounts[static_cast<size_t>(AKeyIndex)] : FRowCount;
    };
    return entriesBefore(after) - entriesBefore(first);
}

// Finds one entry by key values and row ID. The row ID is compared only inside an equal key; when
// that key's rows are all smaller or the place lies before a row, the key moves as after a smaller
// or greater key.
int32_t THLVIndexPage::SearchKey(THLVKeyValues& AValues, THLVIndexKey& AKey)
{
    CheckKeys();
    int32_t c = Bisect(AValues, 0, false, AKey, TBisection::Equal, false);
    if (c < 0)
        return TFinish{IsLeaf(), AKey, AValues, 0, false}.A(c);
    if (c == 0) {
        c = AKey.SearchRow(AValues.RowID());
        if (c < 0 && IsLeaf())
            AKey.Next();
        else if (c > 0 && !IsLeaf())
            AKey.Prior();
        return c;
    }
    if (!IsLeaf())
        AKey.Prior();
    return c;
}

// Leaves the key where the new entry belongs. An empty page is allowed here, unlike in the other
// searches, and answers 1 at its start. In keys 10, 20, 30 a search for 25 ends on 30 with 1 and
// stays there; one for 35 ends on 30 with -1 and moves behind it, to index 3.
int32_t THLVIndexPage::SearchKeyForInsert(THLVKeyValues& AValues, THLVIndexKey& AKey)
{
    RaiseIfDamaged();
    AKey.First();
    if (FKeyCount == 0)
        return 1;
    int32_t c = Bisect(AValues, 0, false, AKey, TBisection::Equal, false);
    if (c < 0)
        AKey.MoveTo(AKey.KeyIndex() + 1);
    else if (c == 0)
        c = AKey.SearchRowForInsert(AValues.RowID());
    return c;
}

void THLVIndexPage::SearchLast(THLVIndexKey& AKey)
{
    // An empty page raises here, so the last key's index below is never -1.
    CheckKeys();
    AKey.MoveTo(FKeyCount - 1);
}

// How many entries from the key on have row numbers that follow each other without a gap in the
// given direction, the first included. Numbers 7, 8, 9, 12 read forwards give 3. The key moves
// while counting, so a caller that wants to keep its position passes another key.
int32_t THLVIndexPage::GetReadAhead(THLVIndexKey& AKey, int32_t ADirection, int32_t AMaxReadAhead)
{
    CheckKeys();
    const int32_t step = ADirection == 1 ? 1 : -1;
    int32_t expected = AKey.Number();
    int32_t count = 1;
    while (count < AMaxReadAhead) {
        if (!(step > 0 ? AKey.Next() : AKey.Prior()))
            break;
        expected += step;
        if (AKey.Number() != expected)
            break;
        ++count;
    }
    return count;
}

// ---- Changes --------------------------------------------------------------------------------------------------------

void THLVIndexPage::EnsureStreamSize(int32_t ASize)
{
    if (BufferStream().Size() < ASize)
        BufferStream().SetSize(ASize);
}

// Makes room at the offset by shifting everything behind it. The gap keeps its old bytes and must
// be written by the caller, who also adjusts FKeyCount and the row counts; only the total size is
// updated here.
void THLVIndexPage::OpenSpace(int32_t AOffset, int32_t ASize)
{
    EnsureStreamSize(FTotalPageSize + ASize);
    // The pointer is taken after the stream has grown, since growing may move the memory.
    uint8_t* memory = BufferStream().Memory();
    if (FTotalPageSize > AOffset)
        std::memmove(memory + AOffset + ASize, memory + AOffset, static_cast<size_t>(FTotalPageSize - AOffset));
    FTotalPageSize += ASize;
}

void THLVIndexPage::CloseSpace(int32_t AOffset, int32_t ASize)
{
    uint8_t* memory = BufferStream().Memory();
    const int32_t tail = FTotalPageSize - AOffset - ASize;
    if (tail > 0)
        std::memmove(memory + AOffset, memory + AOffset + ASize, static_cast<size_t>(tail));
    // The freed bytes at the end are cleared so that no remains of a deleted entry stay in the
    // page. With a total of 100, closing 10 bytes at 40 moves 50 bytes down and clears 90 to 99.
    std::memset(memory + FTotalPageSize - ASize, 0, static_cast<size_t>(ASize));
    FTotalPageSize -= ASize;
}

// Keeps the manager's totals in step with single inserts and deletes. Split and Merge do not call
// it, because they move entries without changing how many there are. An entry on a page that is
// neither a leaf nor of type 1 is not counted.
void THLVIndexPage::CountEntry(int32_t ADelta)
{
    if (FIndexManager == nullptr)
        return;
    if (IsLeaf())
        ADelta > 0 ? FIndexManager->IncExternalKeys() : FIndexManager->DecExternalKeys();
    else if (FPageType == 1)
        ADelta > 0 ? FIndexManager->IncInternalKeys() : FIndexManager->DecInternalKeys();
}

namespace {

// Writes key values into the key's bytes: the bytes of a key of the same index are copied as they are.
void StoreKeyValues(THLVIndexKey& AKey, THLVKeyValues& AValues)
{
    // (The key values a row change builds are no index key: known without the cost of a failing dynamic_cast.)
    auto* source = typeid(AValues) == typeid(THLVIndexKeyValues) ? nullptr : dynamic_cast<THLVIndexKey*>(&AValues);
    // The bytes can be taken over only when both keys have the same layout and character set and
    // the source really stands on a page; otherwise each value is converted.
    if (source != nullptr && source->OwnerIndex() == AKey.OwnerIndex() && source->IndexPage() != nullptr &&
        source->CharacterSet() == AKey.CharacterSet()) {
        std::memmove(AKey.IndexPage()->BufferStream().Memory() + AKey.PageOffset(),
                     source->IndexPage()->BufferStream().Memory() + source->PageOffset(),
                     static_cast<size_t>(AKey.IndexPage()->KeySize()));
        return;
    }
    // The opened space still holds bytes of other entries. Cleared first, the columns that get no
    // value, and the bytes that a value does not fill, are 0 and not leftovers.
    std::memset(AKey.IndexPage()->BufferStream().Memory() + AKey.PageOffset(), 0,
                static_cast<size_t>(AKey.IndexPage()->KeySize()));
    const int32_t count = std::min(AKey.Count(), AValues.Count());
    for (int32_t i = 0; i < count; ++i) {
        auto& value = static_cast<THLVIndexKeyValue&>(*AKey.Items(i));
        if (!value.StoreNumber(*AValues.Items(i)))
            value.Assign(*AValues.Items(i));
    }
}

} // namespace

void THLVIndexPage::InsertKey(THLVKeyValues& ANewValues, int32_t ANewNumber, THLVIndexKey& ANewKey)
{
    RaiseIfDamaged();
    ANewKey.SetIndexPage(this);
    // The comparison of the key values alone decides between a new key entry and a new row of a present key.
    int32_t keyResult = 1;
    int32_t rowResult = 1;
    ANewKey.First();
    if (FKeyCount > 0) {
        keyResult = Bisect(ANewValues, 0, false, ANewKey, TBisection::Equal, false);
        // A smaller key means that the new one belongs right behind it; after a greater key the
        // position is already the right one.
        if (keyResult < 0)
            ANewKey.MoveTo(ANewKey.KeyIndex() + 1);
        else if (keyResult == 0)
            rowResult = ANewKey.SearchRowForInsert(ANewValues.RowID());
    }
    InsertEntry(ANewValues, ANewNumber, ANewKey, keyResult, rowResult);
}

// Adds the entry behind the last one without a search, or answers false with the page unchanged.
// With AKeyAfterLast the order is taken from the caller and not compared, so a wrong true would
// put the keys out of order and mislead the bisection.
bool THLVIndexPage::AppendKey(THLVKeyValues& ANewValues, int32_t ANewNumber, THLVIndexKey& ANewKey,
                              bool AKeyAfterLast)
{
    RaiseIfDamaged();
    if (FKeyCount == 0)
        return false;
    ANewKey.SetIndexPage(this);
    if (AKeyAfterLast && FUniqueKeys) {
        // InsertEntry's unique-keys branch at the end of the entries: nothing moves, one key row count is added.
        const int32_t k = FKeyCount;
        OpenSpace(HeaderSize() + k * FKeyStreamSize, FKeyStreamSize);
        ++FKeyCount;
        GrowKeyRowCounts();
        FKeyRowCounts[static_cast<size_t>(k)] = k;
        FKeyRowCounts[static_cast<size_t>(k) + 1] = k + 1;
        FRowCount = FKeyCount;
        ANewKey.MoveTo(k);
        StoreKeyValues(ANewKey, ANewValues);
        ANewKey.SetNumber(ANewNumber);
        CountEntry(1);
        SetModified(true);
        return true;
    }
    if (AKeyAfterLast) {
        ANewKey.MoveTo(FKeyCount);
        InsertEntry(ANewValues, ANewNumber, ANewKey, -1, -1);
        return true;
    }
    ANewKey.Last();
    const int32_t keyResult = ANewKey.Compare(ANewValues, 0, false);
    // Refuses an entry that does not order after the last one. An equal key is accepted only where
    // keys may repeat, and then only with a row ID greater than the last row's.
    if (keyResult > 0 || (keyResult == 0 && (FUniqueKeys || ANewKey.RowID() >= ANewValues.RowID())))
        return false;
    if (keyResult < 0)
        ANewKey.MoveTo(FKeyCount);
    else
        ANewKey.MoveToRow(ANewKey.RowIndex() + 1);
    InsertEntry(ANewValues, ANewNumber, ANewKey, keyResult, -1);
    return true;
}

// The values are not compared: the caller must know that the number orders after the last key. The
// conditions only make sure that the entry has the plain form written here, and an empty page is
// left to the general insert.
bool THLVIndexPage::AppendIntegerKey(int32_t AValue, int32_t ANewNumber)
{
    RaiseIfDamaged();
    // The key: a present flag and the 4 bytes of the number.
    if (FKeyCount == 0 || !FUniqueKeys || FKeySize != 5 || !IsLeaf())
        return false;
    AppendLaneInteger(AValue, ANewNumber);
    return true;
}

// Does the work of AppendIntegerKey without its checks, so a caller must already know that this is
// an undamaged leaf with unique 5-byte keys. An entry takes 9 bytes: the flag, 4 bytes of key and
// 4 bytes of row number. The tenth entry thus begins 81 bytes after the header.
void THLVIndexPage::AppendLaneInteger(int32_t AValue, int32_t ANewNumber)
{
    const int32_t k = FKeyCount;
    const int32_t offset = THLVIndexPage::HeaderSize() + k * FKeyStreamSize;
    OpenSpace(offset, FKeyStreamSize);
    ++FKeyCount;
    if (FKeyRowCounts.size() < static_cast<size_t>(FKeyCount) + 1)
        GrowKeyRowCounts();
    FKeyRowCounts[static_cast<size_t>(k)] = k;
    FKeyRowCounts[static_cast<size_t>(k) + 1] = k + 1;
    FRowCount = FKeyCount;
    uint8_t* key = BufferStream().Memory() + offset;
    key[0] = 1;
    std::memcpy(key + 1, &AValue, sizeof(AValue));
    std::memcpy(key + FKeySize, &ANewNumber, sizeof(ANewNumber));
    // A leaf's entry (CountEntry's case).
    if (FIndexManager != nullptr)
        FIndexManager->IncExternalKeys();
    SetModified(true);
}

// AKeyResult 0 means that the key is present and ANewKey stands at the row's place in it; any
// other value means a new key at ANewKey's index. The caller has found that place; here the bytes,
// the counts and the key are brought in line.
void THLVIndexPage::InsertEntry(THLVKeyValues& ANewValues, int32_t ANewNumber, THLVIndexKey& ANewKey,
                                int32_t AKeyResult, int32_t ARowResult)
{
    const auto duplicate = [&]() {
        IndexManager()->RaiseCorrupt(
            FormatText(u"The index %s contains duplicate keys", {FOwnerIndex != nullptr ? FOwnerIndex->GetName() : String()}));
    };
    const int32_t k = ANewKey.KeyIndex();
    // The counts of the entries before each key are extended by the one entry instead of being counted again:
    // they held for the page before the change (every change of a page ends with them right).
    if (FUniqueKeys) {
        if (AKeyResult == 0)
            duplicate();
        OpenSpace(HeaderSize() + k * FKeyStreamSize, FKeyStreamSize);
        ++FKeyCount;
        GrowKeyRowCounts();
        for (int32_t i = k; i <= FKeyCount; ++i)
            FKeyRowCounts[static_cast<size_t>(i)] = i;
        FRowCount = FKeyCount;
        // The key is positioned again after the space has been opened, so that it writes into the
        // new entry under the new counts.
        ANewKey.MoveTo(k);
        StoreKeyValues(ANewKey, ANewValues);
        ANewKey.SetNumber(ANewNumber);
    } else if (AKeyResult != 0) {
        // Where the new key's only row belongs: before the rows of the key it displaces, or at the
        // end for a key behind all others. Read now, because the counts are changed below.
        const int32_t rowPosition = k < FKeyCount ? FKeyRowCounts[static_cast<size_t>(k)] : FRowCount;
        OpenSpace(HeaderSize() + k * FKeyStreamSize, FKeyStreamSize);
        ++FKeyCount;
        // The key count is raised first since the row area begins behind the key entries, which
        // have just become one longer. With the old count this offset would be one key entry too
        // low.
        OpenSpace(RowAreaOffset() + rowPosition * FRowStreamSize, FRowStreamSize);
        const uint16_t one = 1;
        std::memcpy(BufferStream().Memory() + HeaderSize() + k * FKeyStreamSize + FKeySize, &one, 2);
        // Key k takes the place of the old key k; the keys after it each have one more entry before them.
        GrowKeyRowCounts();
        // Runs from the end so that each count is read before it is overwritten. With counts 0, 3,
        // 4 and a new key at 1 the list becomes 0, 3, 4, 5.
        for (int32_t i = FKeyCount; i > k; --i)
            FKeyRowCounts[static_cast<size_t>(i)] = FKeyRowCounts[static_cast<size_t>(i - 1)] + 1;
        FKeyRowCounts[static_cast<size_t>(k)] = rowPosition;
        ++FRowCount;
        ANewKey.MoveToEntry(k, 0);
        StoreKeyValues(ANewKey, ANewValues);
        ANewKey.SetRowID(ANewValues.RowID());
        ANewKey.SetNumber(ANewNumber);
    } else {
        const int32_t r = ANewKey.RowIndex();
        // The same row under the same key is a duplicate. For a text index it is passed over
        // before anything has changed, so neither the entry totals nor the modified flag move.
        if (ARowResult == 0 || (r < ANewKey.RowCount() && ANewKey.Number() == ANewNumber)) {
            // A word that occurs twice in one row is indexed once.
            if (FOwnerIndex != nullptr && FOwnerIndex->IndexType() == HLV_INDEX_TEXT)
                return;
            duplicate();
        }
        // The row count is stored in 2 bytes. One more than 65535 would wrap to 0, which CountRows
        // takes for damage.
        if (ANewKey.RowCount() >= 0xFFFF)
            IndexManager()->RaiseCorrupt(FormatText(u"Invalid %s key row count (%s)", {u"index page", IntegerToStr(k)}));
        OpenSpace(RowAreaOffset() + (FKeyRowCounts[static_cast<size_t>(k)] + r) * FRowStreamSize, FRowStreamSize);
        ANewKey.IncRowCount(1);
        // Key k still begins at the same row entry; only the keys behind it, and the total at
        // FKeyCount, move up by one.
        for (int32_t i = k + 1; i <= FKeyCount; ++i)
            ++FKeyRowCounts[static_cast<size_t>(i)];
        ++FRowCount;
        ANewKey.MoveToEntry(k, r);
        ANewKey.SetRowID(ANewValues.RowID());
        ANewKey.SetNumber(ANewNumber);
    }
    CountEntry(1);
    SetModified(true);
}

namespace {

// One less in each of ACount counts. (In blocks of a fixed size, which the compiler turns into vector operations: a
// delete on a full leaf moves the counts of a few hundred keys.)
void DecrementCounts(int32_t* ACounts, int32_t ACount)
{
    constexpr int32_t Block = 8;
    for (; ACount >= Block; ACount -= Block, ACounts += Block)
        for (int32_t i = 0; i < Block; ++i)
            --ACounts[i];
    for (; ACount > 0; --ACount, ++ACounts)
        --*ACounts;
}

} // namespace

// Removes the entry the key stands on. The position is checked before any byte moves, so an
// invalid one leaves the page as it was. The page may become empty; merging or freeing it is not
// done here.
void THLVIndexPage::DeleteKey(THLVIndexKey& AExistingKey)
{
    RaiseIfDamaged();
    AExistingKey.Refresh();
    const int32_t k = AExistingKey.KeyIndex();
    const int32_t r = AExistingKey.RowIndex();
    if (k < 0 || k >= FKeyCount || r < 0 || r >= AExistingKey.RowCount())
        IndexManager()->RaiseCorrupt(FormatText(u"Invalid %s key position (%s)", {u"index page", IntegerToStr(k)}));
    // The counts of the entries before each key are moved down by the one entry instead of being counted again (a
    // walk of every key of the page for each entry deleted): they held for the page before the change.
    if (FUniqueKeys) {
        CloseSpace(HeaderSize() + k * FKeyStreamSize, FKeyStreamSize);
        --FKeyCount;
        FRowCount = FKeyCount;
    } else if (AExistingKey.RowCount() == 1) {
        // The last row of a key takes the key with it, as a key without rows is not a valid entry.
        // The row is closed first: closing the key entry would shift the row area and make the
        // offset wrong.
        CloseSpace(RowAreaOffset() + (FKeyRowCounts[static_cast<size_t>(k)] + r) * FRowStreamSize, FRowStreamSize);
        CloseSpace(HeaderSize() + k * FKeyStreamSize, FKeyStreamSize);
        --FKeyCount;
        // Key k goes: each later key takes the place before it, with one entry less before it.
        int32_t* counts = FKeyRowCounts.data();
        // The count after the last key moves along too, hence the extra 1. With counts 0, 3, 4, 9
        // and key 1 with its single row deleted, the move gives 0, 4, 9 and the decrement 0, 3, 8.
        std::memmove(counts + k, counts + k + 1, static_cast<size_t>(FKeyCount - k + 1) * sizeof(int32_t));
        DecrementCounts(counts + k, FKeyCount - k + 1);
        --FRowCount;
    } else {
        CloseSpace(RowAreaOffset() + (FKeyRowCounts[static_cast<size_t>(k)] + r) * FRowStreamSize, FRowStreamSize);
        AExistingKey.DecRowCount(1);
        DecrementCounts(FKeyRowCounts.data() + k + 1, FKeyCount - k);
        --FRowCount;
    }
    AExistingKey.Refresh();
    CountEntry(-1);
    SetModified(true);
}

// Moves the upper entries to ANewPage, which must be empty and of the same index. With AKeepFull
// only the last entry moves, which leaves full pages behind when keys arrive in order. Links, page
// types and the parent's entries are the caller's work.
void THLVIndexPage::Split(THLVIndexPage& ANewPage, bool AKeepFull)
{
    RaiseIfDamaged();
    const int32_t pageSize = IndexManager()->BufferSize();
    const int32_t header = HeaderSize();
    uint8_t* memory = BufferStream().Memory();
    if (FUniqueKeys) {
        // An odd entry stays here: of 7 keys 4 are kept and 3 move.
        const int32_t keep = AKeepFull ? FKeyCount - 1 : FKeyCount - FKeyCount / 2;
        const int32_t moved = FKeyCount - keep;
        ANewPage.EnsureStreamSize(ANewPage.HeaderSize() + moved * FKeyStreamSize);
        std::memcpy(ANewPage.BufferStream().Memory() + ANewPage.HeaderSize(), memory + header + keep * FKeyStreamSize,
                    static_cast<size_t>(moved * FKeyStreamSize));
        const int32_t oldTotal = FTotalPageSize;
        ANewPage.FKeyCount = static_cast<uint16_t>(moved);
        FKeyCount = static_cast<uint16_t>(keep);
        RecountRows();
        // The old total was taken before the recount, which shrinks FTotalPageSize; the bytes
        // between the two belonged to the entries that moved.
        std::memset(memory + FTotalPageSize, 0, static_cast<size_t>(oldTotal - FTotalPageSize));
    } else {
        // The split entry T (the first row entry that moves), the key k holding it and its offset o in that key.
        const auto keyOf = [&](int32_t T, int32_t& k, int32_t& o) {
            int32_t low = 0, high = FKeyCount - 1;
            k = 0;
            while (low <= high) {
                const int32_t middle = (low + high) / 2;
                if (FKeyRowCounts[static_cast<size_t>(middle)] <= T) {
                    k = middle;
                    low = middle + 1;
                } else
                    high = middle - 1;
            }
            o = T - FKeyRowCounts[static_cast<size_t>(k)];
        };
        // Rows are halved, not keys, so the cut can fall inside a key. With rows 3, 5, 2 and T =
        // 5, key 1 is cut at o = 2: this page keeps keys 0 and 1 with 3 and 2 rows, the new one
        // gets keys 1 and 2 with 3 and 2.
        int32_t T = AKeepFull ? FRowCount - 1 : FRowCount - FRowCount / 2;
        int32_t k = 0, o = 0;
        keyOf(T, k, o);
        // The number of keys that stay: a key that is cut through keeps its entry on both pages.
        int32_t a = o == 0 ? k : k + 1;
        // Equal numbers of rows need not be equal bytes, so the cut moves row by row until both
        // parts fit. The new page is tested first. The counter ends the loop when the two
        // conditions push in opposite directions, and each page is left at least one row.
        for (int32_t guard = 0; guard <= FRowCount; ++guard) {
            int32_t next = T;
            if (header + (FKeyCount - k) * FKeyStreamSize + (FRowCount - T) * FRowStreamSize > pageSize)
                next = T + 1;
            else if (header + a * FKeyStreamSize + T * FRowStreamSize <= pageSize)
                break;
            else
                next = T - 1;
            if (next < 1 || next > FRowCount - 1)
                break;
            T = next;
            keyOf(T, k, o);
            a = o == 0 ? k : k + 1;
        }
        const int32_t newKeys = FKeyCount - k;
        const int32_t newRows = FRowCount - T;
        // Both offsets into the row area are based on the key count before the split, so this is
        // read before FKeyCount changes.
        const int32_t rowArea = RowAreaOffset();
        const int32_t newHeader = ANewPage.HeaderSize();
        ANewPage.EnsureStreamSize(newHeader + newKeys * FKeyStreamSize + newRows * FRowStreamSize);
        uint8_t* target = ANewPage.BufferStream().Memory();
        std::memcpy(target + newHeader, memory + header + k * FKeyStreamSize,
                    static_cast<size_t>(newKeys * FKeyStreamSize));
        std::memcpy(target + newHeader + newKeys * FKeyStreamSize, memory + rowArea + T * FRowStreamSize,
                    static_cast<size_t>(newRows * FRowStreamSize));
        uint16_t keyRows;
        std::memcpy(&keyRows, memory + header + k * FKeyStreamSize + FKeySize, 2);
        // The first moved key brings only the rows from the cut on; with o = 0 that is its full
        // count. The count is read before the kept part is written over it below.
        const auto newFirstRows = static_cast<uint16_t>(keyRows - o);
        std::memcpy(target + newHeader + FKeySize, &newFirstRows, 2);
        ANewPage.FKeyCount = static_cast<uint16_t>(newKeys);
        if (o > 0) {
            const auto kept = static_cast<uint16_t>(o);
            std::memcpy(memory + header + k * FKeyStreamSize + FKeySize, &kept, 2);
        }
        // This page keeps key entries 0 .. a - 1 and row entries 0 .. T - 1: the row area moves down.
        const int32_t oldTotal = FTotalPageSize;
        // The rows slide down over the key entries that have moved away. This can only follow the
        // copies to the new page, as it overwrites their source, and the areas may overlap.
        std::memmove(memory + header + a * FKeyStreamSize, memory + rowArea, static_cast<size_t>(T * FRowStreamSize));
        FKeyCount = static_cast<uint16_t>(a);
        RecountRows();
        std::memset(memory + FTotalPageSize, 0, static_cast<size_t>(oldTotal - FTotalPageSize));
    }
    // The new page was filled by bytes and key count only; this gives it its row counts and total
    // size, and checks them against its buffer.
    ANewPage.RecountRows();
    SetModified(true);
    ANewPage.SetModified(true);
}

// Appends all entries of this page to AMergePage, whose entries must order before them, and leaves
// this page empty. The caller has checked that they fit (CanMerge), as the space opened here is
// not limited.
void THLVIndexPage::Merge(THLVIndexPage& AMergePage, int32_t AAdjustKeyCount)
{
    RaiseIfDamaged();
    AMergePage.RaiseIfDamaged();
    const int32_t header = HeaderSize();
    if (FUniqueKeys) {
        const int32_t bytes = FKeyCount * FKeyStreamSize;
        const int32_t at = AMergePage.FTotalPageSize;
        AMergePage.OpenSpace(at, bytes);
        std::memcpy(AMergePage.BufferStream().Memory() + at, BufferStream().Memory() + header,
                    static_cast<size_t>(bytes));
        AMergePage.FKeyCount = static_cast<uint16_t>(AMergePage.FKeyCount + FKeyCount);
    } else {
        // The first AAdjustKeyCount keys are not copied, but their rows are: a key cut by an
        // earlier split becomes one again. The last key of AMergePage must already carry those
        // rows in its count, because the recount below sums the stored counts.
        const int32_t adjust = std::clamp(AAdjustKeyCount, 0, static_cast<int32_t>(FKeyCount));
        const int32_t keys = FKeyCount - adjust;
        const int32_t keyBytes = keys * FKeyStreamSize;
        // The new keys go between the other page's keys and its rows, and its row area shifts up
        // to make room.
        const int32_t keyAt = AMergePage.RowAreaOffset();
        AMergePage.OpenSpace(keyAt, keyBytes);
        std::memcpy(AMergePage.BufferStream().Memory() + keyAt, BufferStream().Memory() + header + adjust * FKeyStreamSize,
                    static_cast<size_t>(keyBytes));
        const int32_t rowBytes = FRowCount * FRowStreamSize;
        // Read after the keys have been inserted, so that the rows land behind the shifted row
        // area.
        const int32_t rowAt = AMergePage.FTotalPageSize;
        AMergePage.OpenSpace(rowAt, rowBytes);
        std::memcpy(AMergePage.BufferStream().Memory() + rowAt, BufferStream().Memory() + RowAreaOffset(),
                    static_cast<size_t>(rowBytes));
        AMergePage.FKeyCount = static_cast<uint16_t>(AMergePage.FKeyCount + keys);
    }
    AMergePage.RecountRows();
    AMergePage.SetModified(true);
    // The total is kept to know how much to clear; after the recount it is only the header, and
    // this page is ready to be given back.
    const int32_t oldTotal = FTotalPageSize;
    FKeyCount = 0;
    RecountRows();
    std::memset(BufferStream().Memory() + FTotalPageSize, 0, static_cast<size_t>(oldTotal - FTotalPageSize));
    SetModified(true);
}

} // namespace hlv
