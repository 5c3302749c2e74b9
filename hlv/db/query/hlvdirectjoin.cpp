// The direct build of a plain join's result: the driving table's rows walked in its active index's order straight
// from the row file's bytes, the joined row found by its unique whole-number key, and each result image written
// from the source bytes, without cursor rows, join positioning or the general build's per-row copies.
#include "hlv/db/query/hlvdirectjoin.h"

#include <algorithm>
#include <typeinfo>
#include <utility>
#include <vector>

#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

bool DirectJoinsOn = true;
int64_t DirectBuilds = 0;

THLVExprToken* SlotOf(THLVExprToken* AToken, int32_t ASlot)
{
    return AToken != nullptr && ASlot < AToken->NumArguments() ? AToken->Argument(ASlot) : nullptr;
}

int32_t CountIn(THLVExprToken* AList) { return AList != nullptr ? AList->NumArguments() : 0; }

// A stored column's area in its table's row bytes (the row prefix included) and in the result image.
struct TColumnArea {
    size_t Offset = 0;
    size_t Size = 0;
    size_t ImageOffset = 0;
    // A text or bytes of varying length: the most units its count may hold (else -1).
    int32_t MaxUnits = -1;
};

// How an area is copied, worked out once: two overlapping copies of 4, 8, 16 or 32 bytes, or a library call.
struct TAreaCopy {
    uint32_t Offset = 0;
    uint32_t ImageOffset = 0;
    uint32_t Size = 0;
    int32_t MaxUnits = -1;
    // The fixed copy's size (0: a library call) and where its second copy starts.
    uint32_t Fixed = 0;
    uint32_t Second = 0;
};

TAreaCopy CopyOf(const TColumnArea& AArea)
{
    TAreaCopy copy;
    copy.Offset = static_cast<uint32_t>(AArea.Offset);
    copy.ImageOffset = static_cast<uint32_t>(AArea.ImageOffset);
    copy.Size = static_cast<uint32_t>(AArea.Size);
    copy.MaxUnits = AArea.MaxUnits;
    for (uint32_t fixed : {4u, 8u, 16u, 32u})
        if (copy.Fixed == 0 && copy.Size >= fixed && copy.Size <= 2 * fixed) {
            copy.Fixed = fixed;
            copy.Second = copy.Size - fixed;
        }
    return copy;
}

// A copy of a fixed size the compiler makes with plain moves.
template <uint32_t ASize>
[[gnu::always_inline]] inline void CopyFixed(uint8_t* ATarget, const uint8_t* ASource, uint32_t ASecond)
{
    std::memcpy(ATarget, ASource, ASize);
    std::memcpy(ATarget + ASecond, ASource + ASecond, ASize);
}

// The area of a row value stored in its row buffer (false for any other value).
bool StoredAreaOf(THLVValue* AValue, TColumnArea& AArea)
{
    if (AValue == nullptr || typeid(*AValue) != typeid(THLVStaticRowValue))
        return false;
    THLVColumn* column = static_cast<THLVStaticRowValue*>(AValue)->Column();
    if (column == nullptr || column->Computed() || column->RowOffset() < THLVColumns::RowPrefixSize ||
        column->RowsetSize() <= 0)
        return false;
    AArea.Offset = static_cast<size_t>(column->RowOffset());
    AArea.Size = static_cast<size_t>(column->RowsetSize());
    AArea.MaxUnits = VaryingUnitsLimit(AValue->DataType(), AValue->SubType(), column->Length());
    return true;
}

// The whole number of a stored SMALLINT, INTEGER or BIGINT value (AWidth 2, 4 or 8 bytes after its NULL flag, which
// the caller has checked).
[[gnu::always_inline]] inline int64_t WholeNumberAt(const uint8_t* AValue, size_t AWidth)
{
    if (AWidth == 4) {
        int32_t number = 0;
        std::memcpy(&number, AValue + 1, 4);
        return number;
    }
    if (AWidth == 2) {
        int16_t number = 0;
        std::memcpy(&number, AValue + 1, 2);
        return number;
    }
    int64_t number = 0;
    std::memcpy(&number, AValue + 1, 8);
    return number;
}

// One area copied from a row into the image: false for a text count that its column cannot hold (a damaged row,
// which the general build refuses or reports).
[[gnu::always_inline]] inline bool CopyArea(uint8_t* __restrict AImage, const uint8_t* __restrict ARow,
                                            const TAreaCopy& AArea)
{
    const uint8_t* from = ARow + AArea.Offset;
    uint8_t* to = AImage + AArea.ImageOffset;
    if (AArea.MaxUnits >= 0 && from[0] != 0) {
        uint16_t units = 0;
        std::memcpy(&units, from + 1, 2);
        if (units > AArea.MaxUnits)
            return false;
    }
    switch (AArea.Fixed) {
    case 4:
        CopyFixed<4>(to, from, AArea.Second);
        break;
    case 8:
        CopyFixed<8>(to, from, AArea.Second);
        break;
    case 16:
        CopyFixed<16>(to, from, AArea.Second);
        break;
    case 32:
        CopyFixed<32>(to, from, AArea.Second);
        break;
    default:
        std::memcpy(to, from, AArea.Size);
    }
    return true;
}

// The areas from AFirst to ALast copied so (one area, the usual case, without the loop).
[[gnu::always_inline]] inline bool CopyAreas(uint8_t* AImage, const uint8_t* ARow, const TAreaCopy* AFirst,
                                             const TAreaCopy* ALast)
{
    if (ALast - AFirst == 1)
        return CopyArea(AImage, ARow, *AFirst);
    for (const TAreaCopy* area = AFirst; area != ALast; ++area)
        if (!CopyArea(AImage, ARow, *area))
            return false;
    return true;
}

// The bytes of the joined rows met for the small keys (0 to Keys - 1), as their areas for the image: the general
// build's kept rows, without a row object. Keys stop being kept once they come back less often than new ones.
struct TKeptJoinRows {
    static constexpr int64_t Keys = 4096;
    static constexpr int32_t Unknown = -2;
    static constexpr int32_t NoRow = -1;
    // Per key: Unknown, NoRow or the offset of its areas in Bytes.
    std::vector<int32_t> Slots;
    std::vector<uint8_t> Bytes;
    size_t RowSize = 0;
    bool Keeping = true;
    int64_t NewKeys = 0;

    // Notes a new key's answer (ARow nullptr: no row) where keys are still kept (AHits: the keys found kept so
    // far).
    void Keep(int64_t AKey, const uint8_t* ARow, const std::vector<TColumnArea>& AAreas, int64_t AHits)
    {
        if (!Keeping || AKey < 0 || AKey >= Keys)
            return;
        if (++NewKeys % 256 == 0 && AHits < NewKeys) {
            Keeping = false;
            return;
        }
        if (static_cast<uint64_t>(AKey) >= Slots.size())
            Slots.resize(static_cast<size_t>(AKey) + 1, Unknown);
        if (ARow == nullptr) {
            Slots[static_cast<size_t>(AKey)] = NoRow;
            return;
        }
        const size_t at = Bytes.size();
        Bytes.resize(at + RowSize);
        size_t offset = at;
        for (const TColumnArea& area : AAreas) {
            std::memcpy(Bytes.data() + offset, ARow + area.Offset, area.Size);
            offset += area.Size;
        }
        Slots[static_cast<size_t>(AKey)] = static_cast<int32_t>(at);
    }
};

// A row's bytes where the row file holds them, as THLVRowsetNavigator::FindHeldRow finds them (the read window of
// the walk's last row, the cache, another read window of a walk), without its row of header fields: the bytes
// (nullptr when the row must be read from the file), their count and the row's status (a cached row's field, else
// the header byte after the next number).
[[gnu::always_inline]] inline const uint8_t* HeldBytes(THLVRowsetManager& AFile, int32_t ANumber, int32_t& ASize,
                                                      uint8_t& AStatus)
{
    if (const uint8_t* bytes = AFile.WalkWindowBytes(ANumber, ASize);
        bytes != nullptr && ASize >= THLVColumns::RowPrefixSize) {
        AStatus = bytes[4];
        return bytes;
    }
    if (ANumber < 1 || ANumber > AFile.LastNumber())
        return nullptr;
    const uint8_t* window = nullptr;
    THLVTableFileBuffer* cached = AFile.ReadyCachedBuffer(ANumber);
    if (cached == nullptr)
        cached = AFile.HeldBuffer(ANumber, 1, window);
    if (cached != nullptr) {
        auto* row = static_cast<THLVRowsetRow*>(cached);
        ASize = static_cast<int32_t>(row->BufferStream().Size());
        AStatus = row->Status();
        return row->BufferStream().Memory();
    }
    ASize = window != nullptr ? AFile.BufferSize() : 0;
    if (ASize < THLVColumns::RowPrefixSize)
        return nullptr;
    AStatus = window[4];
    return window;
}

// How many rows ahead of its turn a cached row's buffer, and then its list neighbours and bytes, are asked for.
constexpr size_t PrefetchFar = 16;
constexpr size_t PrefetchNear = 8;

// A row that the row file does not hold (HeldBytes answered nullptr), read into it and then found there: with the
// rows after it when it follows ALastNumber closely (a walk in the file's order): as many as fill the largest read
// window (some 1,600 rows of 80 bytes: a walk that reads every row makes few file reads, each a system call; the
// window's marks of cached numbers keep its other rows on the quick path).
// Nullptr when the read met another session's change or the row is not in the file.
[[gnu::noinline]] const uint8_t* ReadHeldBytes(THLVRowsetManager& AFile, int32_t ANumber, int32_t ALastNumber,
                                               int32_t& ASize, uint8_t& AStatus)
{
    if (ANumber < 1 || ANumber > AFile.LastNumber())
        return nullptr;
    const int32_t maxRun = AFile.MaxReadAheadBufferCount();
    const int32_t bufferSize = std::max(AFile.BufferSize(), 1);
    const int32_t windowRun =
        std::max<int32_t>(maxRun, static_cast<int32_t>(THLVTableFileManager::MaxReadWindowSize / bufferSize));
    const bool inOrder = ANumber > ALastNumber && ANumber - ALastNumber <= maxRun;
    const int32_t run = inOrder ? std::min(windowRun, AFile.LastNumber() - ANumber + 1) : 1;
    bool changes = false;
    THLVRowsetRow* row = AFile.GetRow(ANumber, run > 1, run > 1 ? 1 : 0, run, changes);
    if (row == nullptr || changes)
        return nullptr;
    AFile.PutRow(row);
    return HeldBytes(AFile, ANumber, ASize, AStatus);
}

// The joined table's unique key index walked along with keys that come in ascending order (a join of two tables
// on keys that both follow the driving table's order): a key is found a step or two after the one before, from the
// walk's leaf copy, instead of by a search from the root. The entries of the leaf copy from the walk's position on
// (a leaf of unique keys: key, then row number, per entry): Keys (the key column's whole number) and Numbers.
struct TKeyWalk {
    static constexpr int32_t MaxSteps = 16;
    bool On = false;
    // The walk has passed the index's last entry.
    bool Ended = false;
    std::vector<int64_t> Keys;
    std::vector<int32_t> Numbers;
    size_t At = 0;
    // The key of the entry before At (none below the index's first entry).
    int64_t Below = INT64_MIN;
    // Searches in a row that the walk left to the general search (keys far ahead): the walk stops after a few.
    int32_t Misses = 0;
};

// The entries of the walk's leaf copy from its position on, when it is a leaf of unique keys: their row numbers
// and, with AKeys, their keys' whole numbers (the key value at AKeyOffset in an entry: its NULL flag, then AKeyWidth
// bytes); the position is left on the leaf's last entry, so that the next step crosses to the next leaf. False,
// with nothing read, for any other leaf (or a NULL key).
bool LeafEntries(THLVIndexNavigator& AWalk, std::vector<int32_t>& ANumbers, std::vector<int64_t>* AKeys,
                 int32_t AKeyOffset, int32_t AKeyWidth)
{
    THLVIndexPage& page = AWalk.Page();
    THLVIndexKey& position = AWalk.Key();
    if (!page.UniqueKeys() || position.IndexPage() != &page || page.KeyCount() == 0 || position.KeyIndex() < 0 ||
        position.KeyIndex() >= page.KeyCount())
        return false;
    const int32_t last = page.KeyCount() - 1;
    const int64_t entrySize = page.KeyStreamSize();
    const int64_t count = last - position.KeyIndex() + 1;
    const int64_t keyEnd = AKeys != nullptr ? AKeyOffset + 1 + AKeyWidth : 0;
    if (static_cast<int64_t>(position.PageOffset()) + (count - 1) * entrySize +
            std::max<int64_t>(page.KeySize() + 4, keyEnd) >
        page.BufferStream().Size())
        return false;
    const uint8_t* entry = page.BufferStream().Memory() + position.PageOffset();
    ANumbers.resize(static_cast<size_t>(count));
    if (AKeys != nullptr)
        AKeys->resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i, entry += entrySize) {
        std::memcpy(&ANumbers[static_cast<size_t>(i)], entry + page.KeySize(), 4);
        if (AKeys == nullptr)
            continue;
        const uint8_t* value = entry + AKeyOffset;
        if (value[0] == 0)
            return false;
        (*AKeys)[static_cast<size_t>(i)] = WholeNumberAt(value, AKeyWidth);
    }
    position.MoveTo(last);
    return true;
}

// The leaves after the walk's leaf read from the index file in one run into its cache, ahead of the step that
// crosses to the next leaf, when that leaf follows the walk's leaf in the file (an index whose leaves were appended
// in key order): the walk's steps then find them cached instead of reading a page at a time, each read a system
// call. A leaf stored elsewhere is left to the step. False when the read met another session's change.
bool ReadLeavesAhead(THLVIndexNavigator& AWalk)
{
    THLVIndexPage& page = AWalk.Page();
    const int32_t next = page.NextNumber();
    THLVIndexManager& file = *AWalk.IndexManager();
    if (next <= 0 || next != page.Number() + 1 || next > file.LastNumber())
        return true;
    // The index file's read-ahead count (a read of up to 64 KiB keeps its memory for the next), at most an eighth
    // of the cache (a run ejects as many cached pages).
    const int32_t run = std::min(file.MaxReadAheadBufferCount(), file.MaxBufferCount() / 8);
    if (run < 2)
        return true;
    bool changes = false;
    file.PutBuffer(file.GetBuffer(next, true, changes, run, 1));
    return !changes;
}

} // namespace

void SetDirectJoins(bool AEnabled) { DirectJoinsOn = AEnabled; }
bool DirectJoins() { return DirectJoinsOn; }
int64_t DirectJoinBuilds() { return DirectBuilds; }

bool THLVQueryManager::BuildDirectJoin(THLVCursorValue& ADriver, bool AWantProgress, bool& ACompleted, bool& AKept)
{
    AKept = false;
    // The shape: no condition but the join's, no plan (it tells how the join's filter was answered), the select
    // items each a column of one of the two tables copied as its stored bytes into an image that they tile.
    if (!DirectJoinsOn || FWritePlan || !FRowConditions.empty() || !FSourceFilters.empty() || FImageAreas.empty() ||
        !FMerged.empty())
        return false;
    if (THLVEvaluatorContext* context = FEvaluator->Context(); context != nullptr && context->CurrentRowValues != nullptr)
        return false;
    THLVExprToken* from = SlotOf(FStatement, HLV_QUERY_SLOT_FROM);
    THLVExprToken* select = SlotOf(FStatement, HLV_QUERY_SLOT_SELECT);
    if (CountIn(from) != 2 || THLVCursorValue::Of(from->Argument(0)) != &ADriver ||
        static_cast<size_t>(CountIn(select)) != FImageAreas.size())
        return false;
    THLVExprToken* outerToken = from->Argument(0);
    THLVExprToken* joins = SlotOf(outerToken, HLV_TABLE_SLOT_JOINS);
    if (CountIn(joins) != 1)
        return false;
    THLVExprToken* join = joins->Argument(0);
    THLVExprToken* innerToken = join->TargetToken;
    if (join->TokenOperator != toINNERJOIN || innerToken == nullptr || innerToken != from->Argument(1) ||
        CountIn(SlotOf(innerToken, HLV_TABLE_SLOT_JOINS)) != 0)
        return false;
    THLVCursorValue* joined = THLVCursorValue::Of(innerToken);
    if (joined == nullptr)
        return false;
    // Two plain tables (no view, derived table or other cursor kind), each with rows of its own, the driving one
    // walked in its active index's order with nothing hiding rows, the joined one with only the join's filter.
    THLVIndexedLocalCursor* outer = ADriver.Cursor();
    THLVIndexedLocalCursor* inner = joined->Cursor();
    if (outer == nullptr || inner == nullptr || typeid(*outer) != typeid(THLVIndexedLocalCursor) ||
        typeid(*inner) != typeid(THLVIndexedLocalCursor) || ADriver.ViewResult() || ADriver.Derived() ||
        joined->ViewResult() || joined->Derived() || ADriver.ActiveRow() == nullptr || joined->ActiveRow() == nullptr)
        return false;
    THLVTableManager* outerTable = outer->TableManager();
    THLVTableManager* innerTable = inner->TableManager();
    if (outerTable == innerTable || outer->GetActiveIndex() < 0 || !outer->AllRowsVisible() ||
        outer->KeyRangeFiltered() || outer->GetRangeInEffect() || outer->OnFilterRow() || inner->OnFilterRow())
        return false;
    auto* filter = dynamic_cast<THLVLocalFilter*>(join->FilterObject);
    if (filter == nullptr || !inner->JoinFilterAlone(filter->Handle()))
        return false;
    // The join: the joined table's column equal to one column of the driving table.
    THLVExprToken* condition = filter->Tokens();
    if (condition == nullptr || condition->TokenType != ttBINARY || condition->TokenOperator != toEQ ||
        condition->PartialLength != 0)
        return false;
    THLVExprToken* keyColumn = condition->LeftToken();
    THLVExprToken* outerColumn = condition->RightToken();
    if (keyColumn != nullptr && keyColumn->TokenType == ttLINKEDCOLUMNREF)
        std::swap(keyColumn, outerColumn);
    if (keyColumn == nullptr || outerColumn == nullptr || keyColumn->TokenType != ttCOLUMNREF ||
        keyColumn->SourceToken != innerToken || keyColumn->Position < 0 ||
        outerColumn->TokenType != ttLINKEDCOLUMNREF || outerColumn->SourceToken != outerToken ||
        outerColumn->Position < 0)
        return false;
    // ... the column the only key column of a unique index (SMALLINT, INTEGER or BIGINT), compared with a stored
    // whole number.
    const int32_t keyIndex = inner->UniqueIntegerIndex(keyColumn->Position);
    THLVValues& outerValues = ADriver.ActiveRow()->Values();
    THLVValues& innerValues = joined->ActiveRow()->Values();
    if (keyIndex < 0 || outerColumn->Position >= outerValues.Count())
        return false;
    TColumnArea key;
    THLVValue* keyValue = outerValues.Items(outerColumn->Position);
    if (!StoredAreaOf(keyValue, key))
        return false;
    const int32_t keyType = keyValue->DataType();
    const size_t keyWidth = keyType == HLV_TYPE_SMALLINT ? 2 : keyType == HLV_TYPE_INTEGER ? 4 : keyType == HLV_TYPE_BIGINT ? 8 : 0;
    if (keyWidth == 0 || key.Size < keyWidth + 1)
        return false;
    // The select items, each copied whole into its image area as the general build's direct images are.
    std::vector<TColumnArea> outerAreas, innerAreas;
    size_t outerEnd = key.Offset + key.Size;
    size_t innerEnd = 0;
    for (int32_t i = 0; i < CountIn(select); ++i) {
        THLVExprToken* expression = select->Argument(i)->Argument(0);
        if (expression == nullptr || expression->TokenType != ttCOLUMNREF || expression->Position < 0 ||
            (expression->SourceToken != outerToken && expression->SourceToken != innerToken))
            return false;
        const bool own = expression->SourceToken == outerToken;
        THLVValues& values = own ? outerValues : innerValues;
        THLVValue& reference = ValueOf(expression);
        if (expression->Position >= values.Count() || typeid(reference) != typeid(THLVColumnReferenceValue))
            return false;
        THLVValue* column = values.Items(expression->Position);
        THLVValue* target = FResultRowValues->Items(i + 1);
        TColumnArea area;
        if (!StoredAreaOf(column, area) || typeid(*target) != typeid(THLVStaticRowValue) ||
            CopyWay(*column, *target, reference) != TResultCopy::cwStored || area.Size != FImageAreas[i].Size)
            return false;
        area.ImageOffset = FImageAreas[static_cast<size_t>(i)].Offset;
        (own ? outerAreas : innerAreas).push_back(area);
        (own ? outerEnd : innerEnd) = std::max(own ? outerEnd : innerEnd, area.Offset + area.Size);
    }
    // Every row fits in the memory bound (else the general build stores the rows past it).
    TImageRoom room;
    DirectImageRoom(0, false, room);
    if (static_cast<int64_t>(outerTable->GetRowsetManager()->RowCount()) > room.Limit)
        return false;

    THLVIndexNavigator& walk = *outerTable->IndexNavigator(outer->GetActiveIndex());
    THLVIndexNavigator& search = *innerTable->IndexNavigator(keyIndex);
    THLVRowsetManager& innerFile = *innerTable->GetRowsetManager();
    const int32_t outerCounter = outerTable->GetUpdateCounter();
    const int32_t innerCounter = innerTable->GetUpdateCounter();
    // The joined rows' areas as kept: one after the other.
    TKeptJoinRows kept;
    std::vector<TColumnArea> keptAreas = innerAreas;
    for (TColumnArea& area : keptAreas) {
        area.Offset = kept.RowSize;
        kept.RowSize += area.Size;
    }
    std::vector<TAreaCopy> outerCopies, innerCopies, keptCopies;
    for (const TColumnArea& area : outerAreas)
        outerCopies.push_back(CopyOf(area));
    for (const TColumnArea& area : innerAreas)
        innerCopies.push_back(CopyOf(area));
    for (const TColumnArea& area : keptAreas)
        keptCopies.push_back(CopyOf(area));
    const TAreaCopy* outerFirst = outerCopies.data();
    const TAreaCopy* outerLast = outerFirst + outerCopies.size();
    const TAreaCopy* innerFirst = innerCopies.data();
    const TAreaCopy* innerLast = innerFirst + innerCopies.size();
    const TAreaCopy* keptFirst = keptCopies.data();
    const TAreaCopy* keptLast = keptFirst + keptCopies.size();
    THLVRowsetManager& outerFile = *outerTable->GetRowsetManager();
    // The kept keys as the loop reads them (taken again after each new key).
    const int32_t* slots = nullptr;
    uint64_t slotCount = 0;
    const uint8_t* keptBytes = nullptr;
    int64_t hits = 0;
    const auto refreshKept = [&] {
        slots = kept.Slots.data();
        slotCount = kept.Slots.size();
        keptBytes = kept.Bytes.data();
    };
    const size_t stride = room.Stride;
    // The padding after the areas is zeroed by one 8-byte store where it is that short (the areas are written
    // after it).
    const size_t padding = FImagePadding < stride ? stride - FImagePadding : 0;
    const bool shortPadding = padding > 0 && stride >= 8 && padding <= 8;
    const size_t keyOffset = key.Offset;
    const bool progressEveryRow = AWantProgress && FEvaluator->Session()->ProgressInterval() == 0;
    // The images are numbered (and given row IDs) from the first room on; Left of the room handed out is left.
    DirectImageRoom(0, true, room);
    const int32_t firstRowID = room.RowID;
    int32_t visited = 0;
    int32_t counted = 0;
    uint8_t* image = room.Next;
    uint64_t left = room.Left;
    int32_t outerRead = 0;
    int32_t innerRead = 0;
    // A row the walk cannot serve: the images so far go and the general build starts again.
    const auto giveUp = [&] {
        DropDirectImages();
        return false;
    };
    // The progress check (false: stop, or the handler changed a table, which the general build then follows).
    bool changedInCheck = false;
    const auto progressGoesOn = [&] {
        ACompleted = FEvaluator->Session()->CheckProgressInterval();
        changedInCheck = ACompleted && (outerTable->GetUpdateCounter() != outerCounter ||
                                        innerTable->GetUpdateCounter() != innerCounter);
        return ACompleted && !changedInCheck;
    };
    bool changes = false;
    bool skipped = false;
    refreshKept();
    // The joined table's key index walked from its first entry.
    TKeyWalk keyWalk;
    const int32_t walkKeyOffset =
        search.Key().Count() == 1 ? static_cast<THLVIndexKeyValue*>(search.Key().Items(0))->KeyOffset() : -1;
    const int32_t innerKeyType = innerValues.Items(keyColumn->Position)->DataType();
    const int32_t walkKeyWidth = innerKeyType == HLV_TYPE_SMALLINT  ? 2
                                 : innerKeyType == HLV_TYPE_INTEGER ? 4
                                 : innerKeyType == HLV_TYPE_BIGINT  ? 8
                                                                    : 0;
    if (walkKeyOffset >= 0 && walkKeyWidth > 0) {
        const bool first = search.First(changes);
        if (changes)
            return giveUp();
        keyWalk.Ended = !first;
        keyWalk.On = !first || LeafEntries(search, keyWalk.Numbers, &keyWalk.Keys, walkKeyOffset, walkKeyWidth);
    }
    // The walk goes leaf by leaf: a leaf of unique keys gives its row numbers from its entries at once (read in
    // place, as the navigator reads one), any other leaf one entry a step.
    std::vector<int32_t> numbers;
    bool stopped = false;
    for (bool found = walk.First(changes); !stopped;) {
        if (changes)
            return giveUp();
        if (!found)
            break;
        const bool run = LeafEntries(walk, numbers, nullptr, 0, 0);
        if (!run)
            numbers.assign(1, walk.EntryRowNumber());
        const size_t numberCount = numbers.size();
        for (size_t place = 0; place < numberCount; ++place) {
            const int32_t number = numbers[place];
            // The driving table's cached rows further on are asked for ahead of their turn (see PrefetchCached).
            // (Not the joined table's: asked so along the key walk, they cost about what the waits did.)
            if (place + PrefetchFar < numberCount)
                outerFile.PrefetchCached(numbers[place + PrefetchFar], false);
            if (place + PrefetchNear < numberCount)
                outerFile.PrefetchCached(numbers[place + PrefetchNear], true);
            // An outer row without a combination checks the progress once the walk has another row (as the general
            // walk's search for the next combination does).
            if (skipped && AWantProgress && !progressGoesOn()) {
                if (changedInCheck)
                    return giveUp();
                stopped = true;
                break;
            }
            skipped = false;
            // The row's bytes where the row file holds them, else read into it.
            int32_t size = 0;
            uint8_t status = HLV_ROW_DELETED;
            const uint8_t* bytes = HeldBytes(outerFile, number, size, status);
            if (bytes == nullptr && (bytes = ReadHeldBytes(outerFile, number, outerRead, size, status)) == nullptr)
                return giveUp();
            outerRead = number;
            if (status != HLV_ROW_IN_USE || static_cast<size_t>(size) < outerEnd)
                return giveUp();
            if (left == 0) {
                DirectImageRoom(visited - counted, true, room);
                counted = visited;
                image = room.Next;
                left = room.Left;
                if (image == nullptr)
                    return giveUp();
            }
            if (shortPadding)
                std::memset(image + stride - 8, 0, 8);
            else if (padding > 0)
                std::memset(image + stride - padding, 0, padding);
            if (!CopyAreas(image, bytes, outerFirst, outerLast))
                return giveUp();
            // The key: NULL matches no row.
            const uint8_t* keyArea = bytes + keyOffset;
            if (keyArea[0] == 0) {
                skipped = true;
                continue;
            }
            const int64_t keyNumber = WholeNumberAt(keyArea, keyWidth);
            // The joined row: kept for its key, else found by the search of the key's index.
            const int32_t slot =
                static_cast<uint64_t>(keyNumber) < slotCount ? slots[keyNumber] : TKeptJoinRows::Unknown;
            if (slot >= 0) {
                ++hits;
                CopyAreas(image, keptBytes + slot, keptFirst, keptLast);
            } else if (slot == TKeptJoinRows::NoRow) {
                ++hits;
                skipped = true;
                continue;
            } else {
                int32_t innerNumber = -1;
                for (int32_t steps = 0; keyWalk.On && steps <= TKeyWalk::MaxSteps; ++steps) {
                    if (keyWalk.At == keyWalk.Keys.size() && !keyWalk.Ended) {
                        // The next leaf (none: the walk has passed the last key).
                        if (!ReadLeavesAhead(search))
                            return giveUp();
                        const bool next = search.Next(changes);
                        if (changes)
                            return giveUp();
                        keyWalk.At = 0;
                        keyWalk.Ended = !next;
                        if (!next)
                            keyWalk.Keys.clear();
                        else if (!LeafEntries(search, keyWalk.Numbers, &keyWalk.Keys, walkKeyOffset, walkKeyWidth))
                            keyWalk.On = false;
                        continue;
                    }
                    const bool past = keyWalk.At == keyWalk.Keys.size();
                    const int64_t at = past ? 0 : keyWalk.Keys[keyWalk.At];
                    if (!past && keyNumber == at) {
                        innerNumber = keyWalk.Numbers[keyWalk.At];
                        break;
                    }
                    if (past || keyNumber < at) {
                        // Between the entry before and this one (or past the last): no row has the key.
                        if (keyNumber > keyWalk.Below)
                            innerNumber = 0;
                        break;
                    }
                    keyWalk.Below = at;
                    ++keyWalk.At;
                }
                if (innerNumber >= 0)
                    keyWalk.Misses = 0;
                else if (keyWalk.On && ++keyWalk.Misses > 8)
                    keyWalk.On = false;
                if (innerNumber < 0)
                    innerNumber = search.FindUniqueInteger(keyNumber, changes);
                if (innerNumber < 0 || changes)
                    return giveUp();
                if (innerNumber == 0) {
                    kept.Keep(keyNumber, nullptr, innerAreas, hits);
                    refreshKept();
                    skipped = true;
                    continue;
                }
                int32_t rowSize = 0;
                uint8_t rowStatus = HLV_ROW_DELETED;
                const uint8_t* rowBytes = HeldBytes(innerFile, innerNumber, rowSize, rowStatus);
                if (rowBytes == nullptr &&
                    (rowBytes = ReadHeldBytes(innerFile, innerNumber, innerRead, rowSize, rowStatus)) == nullptr)
                    return giveUp();
                innerRead = innerNumber;
                if (rowStatus != HLV_ROW_IN_USE || static_cast<size_t>(rowSize) < innerEnd ||
                    !CopyAreas(image, rowBytes, innerFirst, innerLast))
                    return giveUp();
                if (kept.Keeping) {
                    kept.Keep(keyNumber, rowBytes, innerAreas, hits);
                    refreshKept();
                }
            }
            // The row ID the table would hand out, not NULL.
            const int32_t rowID = firstRowID + visited;
            image[0] = 1;
            std::memcpy(image + 1, &rowID, 4);
            image += stride;
            --left;
            if (++visited % 65536 == 0)
                FResultTableManager->FlushBatchUpdate();
            if (AWantProgress && (progressEveryRow || (visited & 15) == 0) && !progressGoesOn()) {
                if (changedInCheck)
                    return giveUp();
                stopped = true;
                break;
            }
        }
        if (run || !walk.StepInLeaf(false)) {
            if (!ReadLeavesAhead(walk))
                return giveUp();
            found = walk.Next(changes);
        }
    }
    DirectImageRoom(visited - counted, false, room);
    AKept = visited > 0;
    ++DirectBuilds;
    return true;
}

} // namespace hlv
