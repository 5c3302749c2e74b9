// The groups of a GROUP BY kept in memory: key blocks, their hash and order, and the row images made from them.
#include "hlv/db/query/hlvlocalquery_groups.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvrow.h"

namespace hlv {

namespace {

// A key in a block: the NULL flag, a free byte, the UInt16 units of text or bytes, then the data; the next key
// starts at an even offset, so that text data lies on whole characters.
constexpr size_t KeyHeaderSize = 4;
// The chunks the groups' blocks are taken from.
constexpr size_t ChunkSize = 64 * 1024;

// Rounds up to the next even size: 7 becomes 8, while 8 stays 8.
size_t EvenSize(size_t ASize) { return (ASize + 1) & ~size_t{1}; }

// Copies the bytes out instead of casting the pointer: keys start at even offsets with their data
// 4 bytes further on, so an 8-byte number is often not on its natural alignment.
template <typename T>
T Read(const uint8_t* AData)
{
    T value;
    std::memcpy(&value, AData, sizeof(T));
    return value;
}

// The running hash goes into each step, so the order of the keys counts: (1, 2) and (2, 1) take
// different paths. The last shift brings high bits down to the low ones, which choose the slot.
uint64_t Mix(uint64_t AHash, uint64_t AValue)
{
    AHash ^= AValue + 0x9E3779B97F4A7C15ULL + (AHash << 6) + (AHash >> 2);
    AHash *= 0xBF58476D1CE4E5B9ULL;
    return AHash ^ (AHash >> 31);
}

// The types whose stored data WholeNumber can read as one signed number. A type added here needs
// its width there too, since WholeNumber reads 8 bytes for a type it does not list.
bool IsWholeType(int32_t AType)
{
    switch (AType) {
    case HLV_TYPE_BOOLEAN:
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_DECIMAL:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_YEAR_MONTH:
    case HLV_TYPE_DAY_TIME: return true;
    default: return false;
    }
}

// A stored value of a whole-number kind as the value compares it (a Decimal by its scaled number, a Boolean as 0 or
// 1).
int64_t WholeNumber(int32_t AType, const uint8_t* AData)
{
    switch (AType) {
    // Any non-zero byte is true, so two true keys may differ in their bytes and still be equal.
    case HLV_TYPE_BOOLEAN: return AData[0] != 0 ? 1 : 0;
    case HLV_TYPE_SMALLINT: return Read<int16_t>(AData);
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: return Read<int32_t>(AData);
    default: return Read<int64_t>(AData);
    }
}

// Compares instead of subtracting, as the difference of two 64-bit numbers can overflow.
int32_t Order(int64_t A, int64_t B) { return A < B ? -1 : A > B ? 1 : 0; }

} // namespace

// The probe is held by reference and must outlive this object. FOrder keeps a pointer to this
// object, because its elements are bare group numbers whose blocks are looked up here.
THLVGroupRows::THLVGroupRows(THLVRowsetManager* ARows, THLVIndex& AIndex, THLVRowsetRowValues& AProbe, int32_t ABase)
    : FRows(ARows), FProbe(AProbe), FBase(ABase), FOrder(TLess{this})
{
    // Must come before the loop: the cast to THLVStaticRowValue and the use of each source column
    // below rely on what Supported has checked.
    if (!Supported(AIndex, AProbe))
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The groups of the result cannot be kept in memory"});
    FHashed = true;
    for (int32_t k = 0; k < AIndex.IndexColumns().Count(); ++k) {
        THLVIndexColumn* indexColumn = AIndex.IndexColumns().GetIndexColumn(k);
        THLVColumn* column = indexColumn->SourceColumn();
        auto& value = static_cast<THLVStaticRowValue&>(*AProbe.Items(column->Position()));
        // The column's area in the row is a NULL flag byte followed by the data, hence the one
        // taken off: a RowsetSize of 9 gives a DataSize of 8.
        TKey key{column->Position(), indexColumn->Collation(), column->DataType(), TKind::Whole, false, true,
                 0, column->RowsetSize() - 1, column->RowOffset(), 1};
        if (key.Type == HLV_TYPE_FLOAT) {
            // (Doubles compare equal across their bytes, -0 and 0 for one.)
            key.Kind = TKind::Float;
            key.Hashed = false;
        } else if (key.Type == HLV_TYPE_CHAR || key.Type == HLV_TYPE_BYTE) {
            key.Kind = key.Type == HLV_TYPE_BYTE ? TKind::Bytes
                       : value.CharacterSet() == HLV_CHARSET_ANSI ? TKind::Ansi
                                                                  : TKind::Unicode;
            // Bytes per character, by which unit counts are turned into byte counts throughout.
            key.Unit = key.Kind == TKind::Unicode ? 2 : 1;
            // A fixed column has no count stored before its data, so its unit count is taken from
            // the column's length.
            key.Fixed = value.SubType() == HLV_SUBTYPE_FIXED || value.SubType() == HLV_SUBTYPE_GUID;
            key.Length = std::max(column->Length(), 0);
            // Text under a locale's collation has no hash that follows its equality: such groups are ordered.
            key.Hashed = key.Kind == TKind::Bytes || OrdinalLocale(key.Collation);
        }
        // A single key without a hash sends all groups to FOrder; the two ways of finding a group
        // are not mixed.
        FHashed = FHashed && key.Hashed;
        FKeys.push_back(key);
    }
    // One number for each key, so that callers of ProbeNumbers can fill them by index.
    FProbeNumbers.resize(FKeys.size());
    // Narrower than TKind::Whole: a DATE or DECIMAL key is a whole number too, but EncodeNumbers
    // writes just these three types from a TKeyNumber.
    FAllIntegers = std::all_of(FKeys.begin(), FKeys.end(), [](const TKey& AKey) {
        return AKey.Type == HLV_TYPE_SMALLINT || AKey.Type == HLV_TYPE_INTEGER || AKey.Type == HLV_TYPE_BIGINT;
    });
}

THLVGroupRows::~THLVGroupRows() = default;

bool THLVGroupRows::Supported(THLVIndex& AIndex, THLVRowValues& AProbe)
{
    for (int32_t k = 0; k < AIndex.IndexColumns().Count(); ++k) {
        THLVColumn* column = AIndex.IndexColumns().GetIndexColumn(k)->SourceColumn();
        // The position is checked against the probe's count before it is used to fetch a value.
        if (column == nullptr || column->Position() < 0 || column->Position() >= AProbe.Count())
            return false;
        THLVValue* value = AProbe.Items(column->Position());
        const int32_t type = column->DataType();
        // The exact class is required, not a derived one, because the keys are read straight from
        // the value's stored area. The value and its column must also agree on the type, since the
        // column's type decides how those bytes are read.
        if (value == nullptr || typeid(*value) != typeid(THLVStaticRowValue) || column->Computed() ||
            column->RowOffset() < THLVColumns::RowPrefixSize || value->DataType() != type ||
            !(IsWholeType(type) || type == HLV_TYPE_FLOAT || type == HLV_TYPE_CHAR || type == HLV_TYPE_BYTE))
            return false;
        // (The unit of text is the value's character set.)
        if (type == HLV_TYPE_CHAR && value->CharacterSet() != HLV_CHARSET_ANSI &&
            value->CharacterSet() != HLV_CHARSET_UNICODE)
            return false;
    }
    return true;
}

int32_t THLVGroupRows::KeyAt(int32_t APosition) const
{
    for (size_t k = 0; k < FKeys.size(); ++k)
        if (FKeys[k].Position == APosition)
            return static_cast<int32_t>(k);
    return -1;
}

// False for a DATE, BOOLEAN or DECIMAL key as well as for a column that is no key.
bool THLVGroupRows::IntegerKey(int32_t APosition) const
{
    return std::any_of(FKeys.begin(), FKeys.end(), [APosition](const TKey& AKey) {
        return AKey.Position == APosition &&
               (AKey.Type == HLV_TYPE_SMALLINT || AKey.Type == HLV_TYPE_INTEGER || AKey.Type == HLV_TYPE_BIGINT);
    });
}

// AValues must hold a value for each key, in the order of the keys.
bool THLVGroupRows::FindValues(const std::vector<THLVValue*>& AValues, int32_t& AGroup)
{
    for (size_t k = 0; k < FKeys.size(); ++k) {
        // AGroup is left as it was here, so the caller must test the answer before using it. The
        // numbers of earlier keys have already been overwritten.
        if (AValues[k]->DataType() != FKeys[k].Type)
            return false;
        THLVValue& value = IntegerTarget(*AValues[k]);
        FProbeNumbers[k].Null = value.Null();
        // A NULL gets the value 0 because TKeyNumber's comparison looks at Value even when both
        // sides are NULL.
        FProbeNumbers[k].Value = FProbeNumbers[k].Null ? 0 : value.AsLargeInt();
    }
    AGroup = FindNumbers();
    return true;
}

// Looks for whatever FProbeNumbers holds now; the probe row is not read.
int32_t THLVGroupRows::FindNumbers()
{
    EncodeNumbers();
    return FindScratch();
}

// Leaves the probe's encoded keys in FScratch, where Respell expects them.
int32_t THLVGroupRows::Find()
{
    EncodeProbe();
    return FindScratch();
}

// Does not look for an equal group: the caller must have found that there is none. With a
// duplicate, FOrder would refuse the number while FGroups had already grown.
int32_t THLVGroupRows::Add(bool AImage)
{
    // Encoded again from the probe, since the last search may have filled FScratch from numbers
    // instead.
    EncodeProbe();
    const int32_t group = Count();
    const uint8_t* block = Keep(FScratch.data(), FScratch.size());
    FGroups.push_back({block, static_cast<uint32_t>(FScratch.size()), FHashed ? HashScratch() : 0});
    if (AImage)
        MakeImage(group);
    // The group must be in FGroups by now: AddSlot reads its hash from there, and the insertion
    // into FOrder compares its block by its number.
    if (FHashed)
        AddSlot(group);
    else
        FOrder.insert(group);
    return group;
}

// Takes the new spelling from FScratch, so nothing may encode other keys between the search and
// this call. The row image, if there is one, is not changed here.
void THLVGroupRows::Respell(int32_t AGroup)
{
    TGroup& group = FGroups[static_cast<size_t>(AGroup)];
    // With the same bytes nothing is kept again. Otherwise the replaced block stays in its chunk,
    // unused, until this object is destroyed.
    if (group.Size == FScratch.size() && std::memcmp(group.Key, FScratch.data(), FScratch.size()) == 0)
        return;
    // (Equal keys hash alike and keep their place in the order.)
    group.Key = Keep(FScratch.data(), FScratch.size());
    group.Size = static_cast<uint32_t>(FScratch.size());
}

void THLVGroupRows::MakeImages(const std::function<void()>& AClear)
{
    for (int32_t group = 0; group < Count(); ++group)
        if (!HasImage(group)) {
            // Needed before each group: StoreKeys writes just the flag of a NULL key, and
            // MakeImage copies the whole row, so data of the previous group would otherwise end up
            // in this image. The probe's own content is lost.
            AClear();
            StoreKeys(group, FProbe);
            MakeImage(group);
        }
}

std::vector<int32_t> THLVGroupRows::Ordered()
{
    // The set already holds the group numbers in key order.
    if (!FHashed)
        return {FOrder.begin(), FOrder.end()};
    // Hashed keys order by an ordinal comparison, a strict order of distinct keys. The groups are sorted by a
    // prefix of their first key that orders as the key does where prefixes differ (the number, the first characters
    // or bytes); groups of equal prefixes are sorted again by the next characters of a text or bytes key, and only
    // groups whose first keys are used up and equal compare their blocks. Most steps of the sort then compare
    // numbers, and each key's text is read once a round instead of at every comparison.
    std::vector<TSortEntry> entries(FGroups.size());
    const TKey& first = FKeys.front();
    const bool text = first.Kind == TKind::Unicode || first.Kind == TKind::Ansi || first.Kind == TKind::Bytes;
    for (size_t g = 0; g < entries.size(); ++g) {
        const TGroup& group = FGroups[g];
        TSortEntry& entry = entries[g];
        entry = {0, 0, group.Key, nullptr, 0, group.Size, static_cast<int32_t>(g)};
        const uint8_t* position = group.Key;
        const TKeyView view = ReadKey(first, position);
        // A NULL keeps a prefix of zeros and no text. Empty text and the smallest 64-bit number
        // have that prefix too; CompareBlocks then settles the tie and puts the NULL first.
        if (view.Null)
            continue;
        entry.Text = view.Data;
        switch (first.Kind) {
        case TKind::Whole:
            // Flipping the sign bit makes unsigned order follow signed order: -1 becomes
            // 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000.
            entry.High = static_cast<uint64_t>(WholeNumber(first.Type, view.Data)) ^ (uint64_t{1} << 63);
            break;
        case TKind::Unicode:
            // Trailing spaces do not count in the comparison, so they must not ask for further
            // rounds of sorting.
            entry.Units = BufferTrimmedLength(reinterpret_cast<const char16_t*>(view.Data), view.Units);
            break;
        case TKind::Ansi:
            entry.Units = AnsiTrimmedLength(reinterpret_cast<const char*>(view.Data), view.Units);
            break;
        case TKind::Bytes: entry.Units = view.Units; break;
        // A Float key is never hashed, so groups with one have returned above.
        case TKind::Float: break;
        }
    }
    if (text)
        for (TSortEntry& entry : entries)
            TextPrefix(entry, 0);
    SortEntries(entries.data(), entries.data() + entries.size(), 0, text);
    std::vector<int32_t> groups(entries.size());
    for (size_t g = 0; g < groups.size(); ++g)
        groups[g] = entries[g].Group;
    return groups;
}

// Sets the entry's prefix from its first key's units at AFrom onwards, replacing that of the round
// before.
void THLVGroupRows::TextPrefix(TSortEntry& AEntry, int32_t AFrom) const
{
    AEntry.High = 0;
    AEntry.Low = 0;
    const int32_t units = AEntry.Units - AFrom;
    // A NULL, or text that ends before AFrom, keeps zeros and so sorts no later than one that goes
    // on.
    if (AEntry.Text == nullptr || units <= 0)
        return;
    const TKey& first = FKeys.front();
    if (first.Kind == TKind::Unicode)
        OrdinalPrefix(first.Collation, reinterpret_cast<const char16_t*>(AEntry.Text) + AFrom, units, AEntry.High,
                      AEntry.Low);
    else if (first.Kind == TKind::Ansi)
        OrdinalAnsiPrefix(first.Collation, reinterpret_cast<const char*>(AEntry.Text) + AFrom, units, AEntry.High,
                          AEntry.Low);
    else {
        // Short data is filled up with zeros, so the bytes 01 and 01 00 get equal prefixes; the
        // later comparison of their blocks tells them apart.
        uint8_t bytes[16] = {};
        std::memcpy(bytes, AEntry.Text + AFrom, std::min<size_t>(sizeof(bytes), static_cast<size_t>(units)));
        // The first byte goes into the highest place, so comparing the numbers compares the bytes
        // from the left: 01 02 gives a High of 0x0102000000000000.
        for (size_t i = 0; i < 8; ++i) {
            AEntry.High = AEntry.High << 8 | bytes[i];
            AEntry.Low = AEntry.Low << 8 | bytes[i + 8];
        }
    }
}

// Sorts the range by the current prefixes, then each run of equal prefixes by itself. The entries
// must hold their prefixes from AFrom when this is called.
void THLVGroupRows::SortEntries(TSortEntry* ABegin, TSortEntry* AEnd, int32_t AFrom, bool AText) const
{
    std::sort(ABegin, AEnd, [](const TSortEntry& ALeft, const TSortEntry& ARight) {
        return ALeft.High != ARight.High ? ALeft.High < ARight.High : ALeft.Low < ARight.Low;
    });
    // The prefix covers this many units from AFrom (8 characters of UTF-16, 16 bytes).
    const int32_t step = FKeys.front().Kind == TKind::Unicode ? 8 : 16;
    for (TSortEntry* run = ABegin; run != AEnd;) {
        TSortEntry* next = run + 1;
        while (next != AEnd && next->High == run->High && next->Low == run->Low)
            ++next;
        if (next - run > 1) {
            // Equal so far: the next units where any of the run's first keys goes on, else the whole blocks.
            const bool more =
                AText && std::any_of(run, next, [&](const TSortEntry& AEntry) { return AEntry.Units > AFrom + step; });
            if (more) {
                for (TSortEntry* entry = run; entry != next; ++entry)
                    TextPrefix(*entry, AFrom + step);
                SortEntries(run, next, AFrom + step, AText);
            } else
                std::sort(run, next, [this](const TSortEntry& ALeft, const TSortEntry& ARight) {
                    // Starts again at the first key, which also settles ties the prefixes cannot
                    // show, and then goes on to the later keys.
                    return CompareBlocks(ALeft.Key, ALeft.Size, ARight.Key, ARight.Size) < 0;
                });
        }
        run = next;
    }
}

void THLVGroupRows::MakeImage(int32_t AGroup)
{
    // FImages grows when an image is made, so it can be shorter than FGroups; HasImage allows for
    // that. Growing moves the pointers but not the rows, so references to images stay valid.
    if (FImages.size() < FGroups.size())
        FImages.resize(FGroups.size());
    TImage& image = FImages[static_cast<size_t>(AGroup)];
    image.Image = FRows->CreateNewRow();
    image.Image->Assign(*FProbe.Row());
    // With a base of 100, group 0 gets row number 101.
    image.Image->SetNumber(FBase + AGroup + 1);
    // Bound to the image's row by pointer. TImage declares Values after Image, so the values are
    // destroyed before their row.
    image.Values = std::make_unique<THLVRowsetRowValues>(FRows, false);
    image.Values->SetRow(image.Image.get());
}

// The reverse of EncodeProbe: unpacks a block into the columns' places in the row.
void THLVGroupRows::StoreKeys(int32_t AGroup, THLVRowValues& AValues) const
{
    uint32_t size = 0;
    const uint8_t* position = KeyBlock(AGroup, size);
    THLVMemoryStream* buffer = AValues.BufferStream();
    for (const TKey& key : FKeys) {
        const TKeyView view = ReadKey(key, position);
        // The end of the column at its full length, not of this value: a varying UTF-16 column of
        // 10 characters at offset 20 needs 20 + 1 + 2 + 20 = 43 bytes.
        const int64_t end = int64_t{key.RowOffset} + 1 + (key.Kind == TKind::Whole || key.Kind == TKind::Float
                                                              ? key.DataSize
                                                              : (key.Fixed ? 0 : 2) + key.Length * key.Unit);
        if (buffer == nullptr || buffer->Memory() == nullptr || end > buffer->THLVMemoryStream::GetSize())
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"A group of the result does not fit its row"});
        uint8_t* area = buffer->Memory() + key.RowOffset;
        area[0] = view.Null ? 0 : 1;
        // The data bytes after the flag stay as they are, which is why the row must be cleared
        // beforehand.
        if (view.Null)
            continue;
        if (key.Kind == TKind::Whole || key.Kind == TKind::Float)
            std::memcpy(area + 1, view.Data, static_cast<size_t>(key.DataSize));
        else if (key.Fixed)
            std::memcpy(area + 1, view.Data, static_cast<size_t>(view.Units) * static_cast<size_t>(key.Unit));
        else {
            // The count in the row is 16 bits and stands at an offset that may be odd, so it is
            // copied as bytes.
            const auto units = static_cast<uint16_t>(view.Units);
            std::memcpy(area + 1, &units, 2);
            std::memcpy(area + 3, view.Data, static_cast<size_t>(view.Units) * static_cast<size_t>(key.Unit));
        }
    }
}

// Packs the probe's keys one after another into FScratch, in the order of FKeys.
void THLVGroupRows::EncodeProbe()
{
    FScratch.clear();
    for (const TKey& key : FKeys) {
        const uint8_t* area = static_cast<THLVStaticRowValue&>(*FProbe.Items(key.Position)).StoredArea();
        if (area == nullptr)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"A group value of the result is damaged"});
        const bool null = area[0] == 0;
        // A NULL is kept with no units and no data, so all NULLs of a key have the same bytes
        // whatever the row holds behind the flag.
        uint16_t units = 0;
        const uint8_t* data = area + 1;
        size_t bytes = 0;
        if (!null) {
            if (key.Kind == TKind::Whole || key.Kind == TKind::Float)
                bytes = static_cast<size_t>(key.DataSize);
            else {
                if (key.Fixed)
                    units = static_cast<uint16_t>(key.Length);
                else {
                    std::memcpy(&units, area + 1, 2);
                    data = area + 3;
                }
                bytes = static_cast<size_t>(units) * static_cast<size_t>(key.Unit);
            }
        }
        const size_t at = FScratch.size();
        // Resizing can move the buffer, so the place to write is taken afterwards. Three ANSI
        // characters take 4 + 3 = 7 bytes, rounded up to 8.
        FScratch.resize(at + EvenSize(KeyHeaderSize + bytes));
        uint8_t* to = FScratch.data() + at;
        to[0] = null ? 0 : 1;
        to[1] = 0;
        std::memcpy(to + 2, &units, 2);
        if (bytes > 0)
            std::memcpy(to + KeyHeaderSize, data, bytes);
        // The filling byte is set to zero because blocks are compared as whole byte ranges first.
        if (((KeyHeaderSize + bytes) & 1) != 0)
            to[KeyHeaderSize + bytes] = 0;
    }
}

// Must give the same bytes as EncodeProbe for the same values, so that the quick byte comparison
// in CompareBlocks succeeds. Every key must be one of the three integer types.
void THLVGroupRows::EncodeNumbers()
{
    FScratch.clear();
    for (size_t k = 0; k < FKeys.size(); ++k) {
        const TKey& key = FKeys[k];
        const TKeyNumber& number = FProbeNumbers[k];
        const size_t bytes = number.Null ? 0 : static_cast<size_t>(key.DataSize);
        const size_t at = FScratch.size();
        FScratch.resize(at + EvenSize(KeyHeaderSize + bytes), 0);
        uint8_t* to = FScratch.data() + at;
        to[0] = number.Null ? 0 : 1;
        if (number.Null)
            continue;
        uint8_t* data = to + KeyHeaderSize;
        if (key.Type == HLV_TYPE_SMALLINT) {
            // The number is narrowed to the column's width, so those put into ProbeNumbers must
            // fit their key's type.
            const auto value = static_cast<int16_t>(number.Value);
            std::memcpy(data, &value, std::min(bytes, sizeof(value)));
        } else if (key.Type == HLV_TYPE_INTEGER) {
            const auto value = static_cast<int32_t>(number.Value);
            std::memcpy(data, &value, std::min(bytes, sizeof(value)));
        } else
            std::memcpy(data, &number.Value, std::min(bytes, sizeof(number.Value)));
    }
}

// Moves APosition on to the next key. A block stores no offsets, so its keys have to be read from
// the start, in the order of FKeys, NULLs included.
THLVGroupRows::TKeyView THLVGroupRows::ReadKey(const TKey& AKey, const uint8_t*& APosition) const
{
    TKeyView view{APosition[0] == 0, 0, APosition + KeyHeaderSize};
    size_t bytes = 0;
    if (!view.Null) {
        if (AKey.Kind == TKind::Whole || AKey.Kind == TKind::Float)
            bytes = static_cast<size_t>(AKey.DataSize);
        else {
            view.Units = Read<uint16_t>(APosition + 2);
            bytes = static_cast<size_t>(view.Units) * static_cast<size_t>(AKey.Unit);
        }
    }
    APosition += EvenSize(KeyHeaderSize + bytes);
    return view;
}

uint32_t THLVGroupRows::HashScratch() const { return HashBlock(FScratch.data()); }

// Keys that CompareBlocks finds equal must hash alike, or an existing group would be missed and
// added twice. This is why values are hashed in their compared form and not as raw blocks.
uint32_t THLVGroupRows::HashBlock(const uint8_t* ABlock) const
{
    uint64_t hash = 0x9E3779B97F4A7C15ULL;
    const uint8_t* position = ABlock;
    for (const TKey& key : FKeys) {
        const TKeyView view = ReadKey(key, position);
        if (view.Null) {
            // A NULL mixes in a number of its own, so that its place among the keys still counts.
            hash = Mix(hash, 0x5851F42D4C957F2DULL);
            continue;
        }
        switch (key.Kind) {
        case TKind::Whole: hash = Mix(hash, static_cast<uint64_t>(WholeNumber(key.Type, view.Data))); break;
        case TKind::Unicode:
            hash = Mix(hash, HashOrdinalBuffer(key.Collation, reinterpret_cast<const char16_t*>(view.Data), view.Units));
            break;
        case TKind::Ansi:
            hash = Mix(hash, HashOrdinalAnsiBuffer(key.Collation, reinterpret_cast<const char*>(view.Data), view.Units));
            break;
        case TKind::Bytes: {
            // Starting from the length makes the runs 00 and 00 00 start out differently.
            uint64_t bytes = 0xCBF29CE484222325ULL ^ static_cast<uint64_t>(view.Units);
            for (int32_t i = 0; i < view.Units; ++i)
                bytes = (bytes ^ view.Data[i]) * 0x100000001B3ULL;
            hash = Mix(hash, bytes);
            break;
        }
        case TKind::Float: break;
        }
    }
    // Folds the upper half in, so that it also affects the 32 bits that are kept.
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Group -1 stands for the keys in FScratch, which lets the set search for them without adding
// them. That pointer is good until the next encoding.
const uint8_t* THLVGroupRows::KeyBlock(int32_t AGroup, uint32_t& ASize) const
{
    if (AGroup < 0) {
        ASize = static_cast<uint32_t>(FScratch.size());
        return FScratch.data();
    }
    const TGroup& group = FGroups[static_cast<size_t>(AGroup)];
    ASize = group.Size;
    return group.Key;
}

int32_t THLVGroupRows::CompareBlocks(const uint8_t* ALeft, uint32_t ALeftSize, const uint8_t* ARight,
                                     uint32_t ARightSize) const
{
    // Equal bytes are equal keys, but different bytes prove nothing: spaces at the end, case under
    // some collations or -0 and 0 can differ and still be equal.
    if (ALeftSize == ARightSize && std::memcmp(ALeft, ARight, ALeftSize) == 0)
        return 0;
    for (const TKey& key : FKeys) {
        const TKeyView left = ReadKey(key, ALeft);
        const TKeyView right = ReadKey(key, ARight);
        // NULL comes before any value, and two NULLs are equal here, as grouping needs, so the
        // next key decides.
        if (left.Null || right.Null) {
            if (left.Null != right.Null)
                return left.Null ? -1 : 1;
            continue;
        }
        int32_t answer = 0;
        switch (key.Kind) {
        case TKind::Whole:
            answer = Order(WholeNumber(key.Type, left.Data), WholeNumber(key.Type, right.Data));
            break;
        case TKind::Float: {
            const double a = Read<double>(left.Data), b = Read<double>(right.Data);
            answer = a < b ? -1 : a > b ? 1 : 0;
            break;
        }
        case TKind::Unicode:
            answer = CompareUnicodeBuffers(key.Collation, reinterpret_cast<const char16_t*>(left.Data), left.Units,
                                           reinterpret_cast<const char16_t*>(right.Data), right.Units, false, 0);
            break;
        case TKind::Ansi:
            answer = CompareAnsiBuffers(key.Collation, reinterpret_cast<const char*>(left.Data), left.Units,
                                        reinterpret_cast<const char*>(right.Data), right.Units, false, 0);
            break;
        case TKind::Bytes: answer = CompareByteBuffers(left.Data, left.Units, right.Data, right.Units); break;
        }
        // The first key that differs decides: (1, 9) comes before (2, 0).
        if (answer != 0)
            return answer;
    }
    return 0;
}

bool THLVGroupRows::TLess::operator()(int32_t ALeft, int32_t ARight) const
{
    uint32_t leftSize = 0, rightSize = 0;
    const uint8_t* left = Owner->KeyBlock(ALeft, leftSize);
    const uint8_t* right = Owner->KeyBlock(ARight, rightSize);
    return Owner->CompareBlocks(left, leftSize, right, rightSize) < 0;
}

int32_t THLVGroupRows::FindScratch()
{
    if (!FHashed) {
        // The set never contains -1 itself; TLess turns it into the block in FScratch.
        const auto found = FOrder.find(-1);
        return found != FOrder.end() ? *found : -1;
    }
    // Before the first Add there are no slots, and the mask below would be taken from a size of 0.
    if (FSlots.empty())
        return -1;
    FScratchHash = HashScratch();
    // The number of slots is a power of two, 64 and then doubled, so the mask keeps a slot number
    // in range and wraps the search around.
    const size_t mask = FSlots.size() - 1;
    for (size_t slot = FScratchHash & mask;; slot = (slot + 1) & mask) {
        const int32_t group = FSlots[slot];
        // Groups are never removed, so a free slot proves that the key is not further on. At least
        // half of the slots are free, so the loop ends.
        if (group < 0)
            return -1;
        const TGroup& kept = FGroups[static_cast<size_t>(group)];
        // The whole hash is compared first, which spares most groups in neighbouring slots a
        // comparison of keys.
        if (kept.Hash == FScratchHash &&
            CompareBlocks(kept.Key, kept.Size, FScratch.data(), static_cast<uint32_t>(FScratch.size())) == 0)
            return group;
    }
}

// The returned address stays valid for the life of this object: a chunk is never resized, and
// FChunks moves just its pointers as it grows.
const uint8_t* THLVGroupRows::Keep(const uint8_t* ABlock, size_t ASize)
{
    // Rounded up to 8 bytes (13 takes 16), so that blocks start on multiples of 8 in their chunk
    // and UTF-16 data at even offsets.
    const size_t size = (ASize + 7) & ~size_t{7};
    if (size > FFreeSize) {
        // A block larger than ChunkSize gets a chunk of its own size. What was left of the
        // previous chunk is given up.
        const size_t chunk = std::max(size, ChunkSize);
        FChunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(chunk));
        FFree = FChunks.back().get();
        FFreeSize = chunk;
    }
    uint8_t* block = FFree;
    if (ASize > 0)
        std::memcpy(block, ABlock, ASize);
    FFree += size;
    FFreeSize -= size;
    return block;
}

void THLVGroupRows::AddSlot(int32_t AGroup)
{
    // Count already includes AGroup: the 33rd group makes 66 > 64 and doubles the table to 128
    // slots.
    if (static_cast<size_t>(Count()) * 2 > FSlots.size()) {
        FSlots.assign(std::max<size_t>(FSlots.size() * 2, 64), -1);
        // The others are placed again by their stored hashes, without reading their keys; AGroup
        // follows after the loop.
        for (int32_t group = 0; group < Count(); ++group)
            if (group != AGroup)
                PutSlot(group);
    }
    PutSlot(AGroup);
}

// Takes the first free slot from the hash's own onwards, without looking for an equal key. AddSlot
// has made sure that there is a free one.
void THLVGroupRows::PutSlot(int32_t AGroup)
{
    const size_t mask = FSlots.size() - 1;
    size_t slot = FGroups[static_cast<size_t>(AGroup)].Hash & mask;
    while (FSlots[slot] >= 0)
        slot = (slot + 1) & mask;
    FSlots[slot] = AGroup;
}

} // namespace hlv
