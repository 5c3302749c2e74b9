// ISAM engine index file: the header and the definition slots (encrypted as one region in an encrypted table), the
// rules for adding and removing indexes, the checks run when a table opens, and the pages with their four key
// compression forms, unpacked into fixed slots when read and packed when written.
#include "osprax/storage/ospraxen_indexfile.h"

#include <algorithm>
#include <vector>

#include "osprax/storage/ospraxen_datafile.h"
#include "osprax/storage/ospraxen_fields.h"

namespace osprax {

namespace {

// Keeps a table's index trees on disk and in memory, with one class for a page and one for the
// whole file. Opening reads the header and then the definitions, because the header's index count
// decides how many definition slots are loaded, and checks both before buffers are set up. A page
// takes its key form from a definition through Initialize, is filled by Read and Unpack, is edited
// slot by slot in memory, and goes back through Pack and Write. Edits only set dirty marks: one on
// each page, one on the header and a separate one on the definitions. The two file marks are
// cleared by WriteHeader and WriteIndexDefinitions, so a change that touches both regions must set
// both.
constexpr const char* PrimaryIndexName = "Primary";

} // namespace

// ---- TOSPRAXPage: life cycle and transfers ------------------------------------------------------------------------

TOSPRAXPage::TOSPRAXPage(TOSPRAXIndexFile* AOwner, uint8_t* ARoom, size_t ARoomSize)
    : TOSPRAXBuffer(AOwner, ARoom, ARoomSize)
{
    FSize = 0;
}

// The cast holds because the constructor accepts only a TOSPRAXIndexFile as owner.
TOSPRAXIndexFile* TOSPRAXPage::IndexFile() const
{
    return static_cast<TOSPRAXIndexFile*>(FBufferedFile);
}

// The bytes past FSize are always zero, so that a page taken for another block clears only what it used.
void TOSPRAXPage::ClearFrom(int32_t ASize)
{
    if (ASize < FSize)
        std::memset(FBuffer.data() + std::max(ASize, 0), 0, size_t(FSize - std::max(ASize, 0)));
}

// The buffer grows when needed but never shrinks here. Slots gained are already zero, because
// bytes past the old FSize are kept zero, and slots lost are cleared to keep that rule. Growing
// may move the buffer, so slot pointers taken earlier must not be used afterwards.
void TOSPRAXPage::SetSlotCount(int32_t ACount)
{
    const size_t size = size_t(std::max(ACount, 0)) * size_t(SlotSize());
    if (size > FBuffer.size())
        FBuffer.resize(size, 0);
    ClearFrom(static_cast<int32_t>(size));
    FSize = static_cast<int32_t>(size);
}

// The buffer is made large enough and the surplus cleared while FSize is still this page's own
// size. The key form is copied along with the bytes, because slots can only be addressed with the
// key size they were laid out for.
void TOSPRAXPage::Copy(const TOSPRAXBuffer& AToCopy)
{
    const auto& source = static_cast<const TOSPRAXPage&>(AToCopy);
    if (FBuffer.size() < static_cast<size_t>(source.FSize))
        FBuffer.resize(static_cast<size_t>(source.FSize), 0);
    ClearFrom(source.FSize);
    FSize = source.FSize;
    TOSPRAXBuffer::Copy(AToCopy);
    FHeader = source.FHeader;
    FKeySize = source.FKeySize;
    FKeyUnique = source.FKeyUnique;
    FKeyCompressionType = source.FKeyCompressionType;
    FNoKeyStatistics = source.FNoKeyStatistics;
}

// Empties the page and takes over the key form of the index at ADefinitionPos. This has to come
// before Read, as Unpack depends on FKeySize, FKeyUnique, the compression type and the statistics
// setting. The page keeps its own copy of these values, so a later change to the definition does
// not reach it until it is initialized again.
void TOSPRAXPage::Initialize(uint8_t ADefinitionPos)
{
    ClearFrom(0);
    FSize = 0;
    FWriteFlag = false;
    FReadFlag = false;
    FIsDirty = false;
    FHeader = TOSPRAXPageHeader{};
    // These positions have no key definition. With a key size of 0, Unpack and Pack raise the
    // corrupt error for a page that claims keys, unless its type is ptData. The last test also
    // keeps the lookup below inside the definition slots.
    if (ADefinitionPos == PhysicalOrderPos || ADefinitionPos == NoIndexPos || ADefinitionPos >= IndexDefinitionSlots) {
        FKeySize = 0;
        FKeyUnique = false;
        FKeyCompressionType = 0;
        FNoKeyStatistics = false;
        return;
    }
    const TOSPRAXIndexDefinition& definition = IndexFile()->GetIndexDefinition(ADefinitionPos);
    FKeySize = definition.KeySize;
    FKeyUnique = definition.KeyUnique;
    FKeyCompressionType = definition.KeyCompressionType;
    FNoKeyStatistics = definition.NoKeyStatistics;
}

// Gives a ptData page its full block of raw bytes, as such a page has no slots to size it by.
void TOSPRAXPage::AllocateBuffer()
{
    const int32_t size = std::max(IndexFile()->BufferSize(), 0);
    if (FBuffer.size() < static_cast<size_t>(size))
        FBuffer.resize(static_cast<size_t>(size), 0);
    ClearFrom(size);
    FSize = size;
}

// Turns a raw block into the header and the unpacked slots. AReadBuffer itself stays unchanged,
// even for an encrypted table.
void TOSPRAXPage::Read(const uint8_t* AReadBuffer)
{
    // A page that is in use or has unsaved edits keeps its contents in memory, as reading over it
    // would lose them or change data under its user. FReadFlag asks for one read to be skipped and
    // is used up by that.
    if (FUseCount > 0 || FIsDirty || FReadFlag) {
        FReadFlag = false;
        return;
    }
    TOSPRAXIndexFile* file = IndexFile();
    const int32_t size = file->IOBlockSize();
    // Only an encrypted page needs a copy to decrypt in.
    std::vector<uint8_t> block;
    const uint8_t* bytes = AReadBuffer;
    if (file->Owner()->GetEncrypted()) {
        block.assign(AReadBuffer, AReadBuffer + size);
        file->Owner()->Decrypt(block.data(), size);
        bytes = block.data();
    }
    // The header comes first: Unpack takes the page type and the number of keys from it.
    FHeader.FromBytes(bytes);
    try {
        Unpack(bytes + PageHeaderSize, size - PageHeaderSize);
    } catch (...) {
        // Nothing of a page that cannot be read stays behind.
        FHeader = TOSPRAXPageHeader{};
        ClearFrom(0);
        FSize = 0;
        throw;
    }
    FIsDirty = false;
}

// Builds the whole block in AWriteBuffer, which must hold IOBlockSize() bytes. The block is zeroed
// first so that the space after the last entry does not carry bytes from an earlier use of the
// buffer.
void TOSPRAXPage::Write(uint8_t* AWriteBuffer)
{
    TOSPRAXIndexFile* file = IndexFile();
    const int32_t size = file->IOBlockSize();
    std::memset(AWriteBuffer, 0, static_cast<size_t>(size));
    Pack(AWriteBuffer + PageHeaderSize, size - PageHeaderSize);
    // The header goes in after Pack, because Pack sets CompressedSize, and before encryption,
    // which covers header and entries together just as Read decrypts them.
    FHeader.ToBytes(AWriteBuffer);
    if (file->Owner()->GetEncrypted())
        file->Owner()->Encrypt(AWriteBuffer, size);
    // The flags are cleared last, so a page whose packing throws stays marked as dirty.
    FWriteFlag = false;
    FIsDirty = false;
}

// ---- TOSPRAXPage: unpacking and packing ---------------------------------------------------------------------------

void TOSPRAXPage::Unpack(const uint8_t* AData, int32_t ALength)
{
    if (FHeader.PageType == ptData) {
        AllocateBuffer();
        // The smaller of the two sizes keeps the copy inside both the buffer and the block.
        std::memcpy(FBuffer.data(), AData, static_cast<size_t>(std::min(FSize, ALength)));
        return;
    }
    const int32_t count = FHeader.NumberOfKeys;
    if (count == 0) {
        SetSlotCount(0);
        return;
    }
    const int32_t K = FKeySize;
    // The compression type matters only for leaves, since node entries are stored whole whatever
    // the definition says.
    if ((!IsLeaf() && !IsNode()) || K == 0 || (IsLeaf() && FKeyCompressionType > kcFull))
        IndexFile()->RaiseCorruptError();
    // The smallest entry the page's form allows bounds the count before anything is allocated.
    int32_t smallest;
    // A node entry is the key plus 4 bytes, with 4 more for the lower key count when statistics
    // are kept. In the compressed forms the key part can shrink to nothing, which leaves the count
    // bytes and the 4-byte record number: 1 + 4 or 2 + 4.
    if (IsNode())
        smallest = FNoKeyStatistics ? K + 4 : K + 8;
    else if (FKeyCompressionType == kcNone)
        smallest = K + 4;
    else
        smallest = FKeyCompressionType == kcFull ? 6 : 5;
    // With 1000 data bytes and K = 20, an uncompressed leaf has entries of 24 bytes, so a count
    // above 41 is refused here.
    if (count > ALength / smallest)
        IndexFile()->RaiseCorruptError();
    // All slots are allocated before the loop, so the pointer to the previous slot stays valid
    // while the next one is filled.
    SetSlotCount(count);
    int32_t position = 0;
    // Must be called before each read from AData. Comparing with the bytes left means position
    // never passes ALength.
    const auto need = [&](int32_t ABytes) {
        if (ABytes > ALength - position)
            IndexFile()->RaiseCorruptError();
    };
    for (int32_t k = 1; k <= count; ++k) {
        uint8_t* slot = Slot(k);
        // Zeroing the slot does real work: bytes that trailing compression left out are not
        // written below and must read as 0, and a node without statistics needs a lower key count
        // of 0.
        std::memset(slot, 0, static_cast<size_t>(SlotSize()));
        const uint8_t* previous = k > 1 ? Slot(k - 1) : nullptr;
        int32_t d = 0;
        int32_t t = 0;
        if (IsNode()) {
            const int32_t entry = FNoKeyStatistics ? K + 4 : K + 8;
            need(entry);
            std::memcpy(slot, AData + position, static_cast<size_t>(entry));
            position += entry;
            continue;
        }
        switch (FKeyCompressionType) {
        case kcNone:
            need(K + 4);
            std::memcpy(slot, AData + position, static_cast<size_t>(K) + 4);
            position += K + 4;
            continue;
        case kcDuplicate:
            need(1);
            // The first key has no predecessor to share bytes with, so its stored count is taken
            // as 0. Later keys copy their first d bytes from the slot before, which is already
            // complete, so entries have to be unpacked in ascending order.
            d = k == 1 ? 0 : AData[position];
            if (d > K)
                IndexFile()->RaiseCorruptError();
            // With K = 12 and d = 9, the entry is 1 count byte, 3 key bytes and 4 record number
            // bytes, 8 in all instead of 16.
            need(1 + (K - d) + 4);
            if (d > 0)
                std::memcpy(slot, previous, static_cast<size_t>(d));
            std::memcpy(slot + d, AData + position + 1, static_cast<size_t>(K - d));
            std::memcpy(slot + K, AData + position + 1 + (K - d), 4);
            position += 1 + (K - d) + 4;
            break;
        case kcTrailing: {
            need(1);
            t = AData[position];
            // A non-unique key keeps its 4-byte record-ID tail whole.
            if (t > K || (!FKeyUnique && t > K - 4))
                IndexFile()->RaiseCorruptError();
            need(1 + (K - t) + 4);
            const uint8_t* stored = AData + position + 1;
            if (FKeyUnique) {
                std::memcpy(slot, stored, static_cast<size_t>(K - t));
            } else {
                // The dropped zeros lie in front of the 4-byte tail, not at the end of the key.
                // With K = 12 and t = 3, 5 bytes go to positions 0 to 4, positions 5 to 7 stay
                // zero, and the tail goes to 8 to 11.
                std::memcpy(slot, stored, static_cast<size_t>(K - t - 4));
                std::memcpy(slot + K - 4, stored + (K - t - 4), 4);
            }
            std::memcpy(slot + K, stored + (K - t), 4);
            position += 1 + (K - t) + 4;
            break;
        }
        default: { // kcFull
            need(2);
            d = k == 1 ? 0 : AData[position];
            t = AData[position + 1];
            // The shared prefix and the dropped zeros must not overlap, or the length of the
            // stored middle part, K - d - t, would be negative.
            if (d > K || t > K || d + t > K)
                IndexFile()->RaiseCorruptError();
            // The tail is stored separately only while at least one byte lies between the prefix
            // and the tail. Once d reaches K - 4, the prefix touches or enters the tail and what
            // remains is stored as one piece. Pack makes the same test, and the two must stay in
            // step.
            const bool tail = !FKeyUnique && K - d >= 5;
            if (tail && d + t > K - 4)
                IndexFile()->RaiseCorruptError();
            // With K = 12, d = 3 and t = 2 on a non-unique key, the entry takes 2 + 7 + 4 = 13
            // bytes. Three stored bytes go to positions 3 to 5, positions 6 and 7 stay zero, and
            // the tail fills 8 to 11.
            need(2 + (K - d - t) + 4);
            if (d > 0)
                std::memcpy(slot, previous, static_cast<size_t>(d));
            const uint8_t* stored = AData + position + 2;
            if (tail) {
                std::memcpy(slot + d, stored, static_cast<size_t>(K - d - t - 4));
                std::memcpy(slot + K - 4, stored + (K - d - t - 4), 4);
            } else {
                std::memcpy(slot + d, stored, static_cast<size_t>(K - d - t));
            }
            std::memcpy(slot + K, stored + (K - d - t), 4);
            position += 2 + (K - d - t) + 4;
            break;
        }
        }
        // The counts stay with the slot so that EntrySize can later give the packed size of the
        // entry without comparing keys again.
        SetCounts(k, d, t);
    }
    // The packed size as read, whatever the header claimed.
    if (IsCompressedLeaf())
        FHeader.CompressedSize = static_cast<uint16_t>(position);
}

// The reverse of Unpack: writes the entries one after another and returns the bytes used, 0 for a
// page without keys. It also refreshes the counts in the slots and CompressedSize, so it changes
// the page as well as AData.
int32_t TOSPRAXPage::Pack(uint8_t* AData, int32_t ALength)
{
    if (FHeader.PageType == ptData) {
        const int32_t size = std::min(FSize, ALength);
        std::memcpy(AData, FBuffer.data(), static_cast<size_t>(std::max(size, 0)));
        return size;
    }
    const int32_t count = FHeader.NumberOfKeys;
    if (count == 0)
        return 0;
    const int32_t K = FKeySize;
    // The last test makes sure the slots cover the number of keys in the header, so the loop does
    // not read past the data held.
    if ((!IsLeaf() && !IsNode()) || K == 0 || (IsLeaf() && FKeyCompressionType > kcFull) ||
        FSize < count * SlotSize())
        IndexFile()->RaiseCorruptError();
    int32_t position = 0;
    // Slots in memory may outgrow a block, so a page can hold more than fits. Such a page raises
    // the corrupt error here, which means an overflowing page has to be relieved of keys before it
    // is written.
    const auto room = [&](int32_t ABytes) {
        if (ABytes > ALength - position)
            IndexFile()->RaiseCorruptError();
    };
    for (int32_t k = 1; k <= count; ++k) {
        const uint8_t* slot = Slot(k);
        if (IsNode() || FKeyCompressionType == kcNone) {
            // The entry is the front part of the slot, so one copy takes key, record number and,
            // for a node with statistics, the lower key count. The two count bytes behind them are
            // not stored.
            const int32_t entry = IsNode() && !FNoKeyStatistics ? K + 8 : K + 4;
            room(entry);
            std::memcpy(AData + position, slot, static_cast<size_t>(entry));
            position += entry;
            continue;
        }
        // The counts are taken from the keys themselves, so the entries always match them.
        const int32_t d = FKeyCompressionType == kcTrailing ? 0 : PrefixCount(k - 1, k);
        // The order matters: the trailing count is limited by the duplicate count, so that a zero
        // byte already covered by the prefix is not dropped a second time.
        const int32_t t = FKeyCompressionType == kcDuplicate ? 0 : TrailingCount(k, d);
        SetCounts(k, d, t);
        switch (FKeyCompressionType) {
        case kcDuplicate:
            room(1 + (K - d) + 4);
            AData[position] = static_cast<uint8_t>(d);
            std::memcpy(AData + position + 1, slot + d, static_cast<size_t>(K - d));
            std::memcpy(AData + position + 1 + (K - d), slot + K, 4);
            position += 1 + (K - d) + 4;
            break;
        case kcTrailing: {
            room(1 + (K - t) + 4);
            AData[position] = static_cast<uint8_t>(t);
            uint8_t* stored = AData + position + 1;
            if (FKeyUnique) {
                std::memcpy(stored, slot, static_cast<size_t>(K - t));
            } else {
                std::memcpy(stored, slot, static_cast<size_t>(K - t - 4));
                std::memcpy(stored + (K - t - 4), slot + K - 4, 4);
            }
            std::memcpy(stored + (K - t), slot + K, 4);
            position += 1 + (K - t) + 4;
            break;
        }
        default: { // kcFull
            room(2 + (K - d - t) + 4);
            AData[position] = static_cast<uint8_t>(d);
            AData[position + 1] = static_cast<uint8_t>(t);
            uint8_t* stored = AData + position + 2;
            // The same split as in Unpack: the part between prefix and dropped zeros, then the
            // 4-byte tail. TrailingCount returns 0 when fewer than 5 bytes remain, so the other
            // branch loses nothing for a non-unique key.
            if (!FKeyUnique && K - d >= 5) {
                std::memcpy(stored, slot + d, static_cast<size_t>(K - d - t - 4));
                std::memcpy(stored + (K - d - t - 4), slot + K - 4, 4);
            } else {
                std::memcpy(stored, slot + d, static_cast<size_t>(K - d - t));
            }
            std::memcpy(stored + (K - d - t), slot + K, 4);
            position += 2 + (K - d - t) + 4;
            break;
        }
        }
    }
    if (IsCompressedLeaf())
        FHeader.CompressedSize = static_cast<uint16_t>(position);
    return position;
}

// ---- TOSPRAXPage: header and slots --------------------------------------------------------------------------------

void TOSPRAXPage::SetPageType(uint8_t AValue)
{
    if (FHeader.PageType != AValue) {
        FHeader.PageType = AValue;
        FIsDirty = true;
    }
}

// Resizes the slot area along with the count. Added slots start as zeros, and slots beyond a
// smaller count are cleared for good.
void TOSPRAXPage::SetNumberOfKeys(uint16_t AValue)
{
    if (FHeader.NumberOfKeys != AValue) {
        FHeader.NumberOfKeys = AValue;
        SetSlotCount(AValue);
        FIsDirty = true;
    }
}

void TOSPRAXPage::SetLeftNumber(int32_t AValue)
{
    if (FHeader.LeftNumber != AValue) {
        FHeader.LeftNumber = AValue;
        FIsDirty = true;
    }
}

void TOSPRAXPage::SetRightNumber(int32_t AValue)
{
    if (FHeader.RightNumber != AValue) {
        FHeader.RightNumber = AValue;
        FIsDirty = true;
    }
}

// Key positions count from 1, and one outside the page gives a null pointer. The pointer leads
// into the page's own buffer: it goes stale when the slots are resized, and writing through it
// does not set FIsDirty.
uint8_t* TOSPRAXPage::GetKey(int32_t AKeyCounter)
{
    if (AKeyCounter < 1 || AKeyCounter > FHeader.NumberOfKeys)
        return nullptr;
    return Slot(AKeyCounter);
}

int32_t TOSPRAXPage::GetRecordNumber(int32_t AKeyCounter) const
{
    if (AKeyCounter < 1 || AKeyCounter > FHeader.NumberOfKeys)
        return 0;
    return GetLEInt32(Slot(AKeyCounter) + FKeySize);
}

void TOSPRAXPage::SetRecordNumber(int32_t AKeyCounter, int32_t AValue)
{
    if (AKeyCounter < 1 || AKeyCounter > FHeader.NumberOfKeys)
        return;
    PutLEInt32(Slot(AKeyCounter) + FKeySize, AValue);
    FIsDirty = true;
}

// Puts the key after position AKeyCounter and returns its new position there. With 5 keys, 0
// inserts in front, 2 makes the new key number 3, and anything above 5 appends. Record number,
// lower key count and compression counts start as 0, so the caller sets the record number
// separately and calls AdjustCompressedSize once the key is in.
void TOSPRAXPage::InsertKey(const uint8_t* ABuffer, int32_t& AKeyCounter)
{
    const int32_t count = FHeader.NumberOfKeys;
    const int32_t after = std::clamp(AKeyCounter, 0, count);
    // NumberOfKeys has 16 bits, so one more key would wrap the count to 0.
    if (count >= 65535)
        IndexFile()->RaiseCorruptError();
    // The room is made before any slot pointer is taken, because growing the buffer can move it.
    SetSlotCount(count + 1);
    FHeader.NumberOfKeys = static_cast<uint16_t>(count + 1);
    uint8_t* slot = Slot(after + 1);
    if (after < count)
        std::memmove(slot + SlotSize(), slot, size_t(count - after) * size_t(SlotSize()));
    std::memset(slot, 0, static_cast<size_t>(SlotSize()));
    std::memcpy(slot, ABuffer, FKeySize);
    AKeyCounter = after + 1;
    FIsDirty = true;
}

// Replaces only the key bytes. The record number and the counts in the slot stay, so on a
// compressed leaf the counts still describe the old key until they are worked out again.
void TOSPRAXPage::UpdateKey(const uint8_t* ABuffer, int32_t AKeyCounter)
{
    if (AKeyCounter < 1 || AKeyCounter > FHeader.NumberOfKeys)
        return;
    std::memcpy(Slot(AKeyCounter), ABuffer, FKeySize);
    FIsDirty = true;
}

// Closes the gap by moving the later slots down. AKeyCounter then names the key that followed, or
// the new last key when the last one went: deleting key 5 of 5 leaves 4, and deleting the only key
// leaves 0. AdjustCompressedSize needs the slot still in place, so it has to run before this.
void TOSPRAXPage::DeleteKey(int32_t& AKeyCounter)
{
    const int32_t count = FHeader.NumberOfKeys;
    if (AKeyCounter < 1 || AKeyCounter > count)
        return;
    if (AKeyCounter < count)
        std::memmove(Slot(AKeyCounter), Slot(AKeyCounter + 1), size_t(count - AKeyCounter) * size_t(SlotSize()));
    FHeader.NumberOfKeys = static_cast<uint16_t>(count - 1);
    // The vacated last slot is cleared here, which keeps the bytes past FSize zero.
    SetSlotCount(count - 1);
    if (AKeyCounter > count - 1)
        AKeyCounter = count - 1;
    FIsDirty = true;
}

// A leaf key counts as 1 whatever AKeyCounter is. For a node, the count comes from the slot, and a
// position outside the page gives 0.
int32_t TOSPRAXPage::GetLowerKeyCount(int32_t AKeyCounter) const
{
    if (IsLeaf())
        return 1;
    if (FHeader.NumberOfKeys == 0 || AKeyCounter < 1 || AKeyCounter > FHeader.NumberOfKeys)
        return 0;
    return GetLEInt32(Slot(AKeyCounter) + FKeySize + 4);
}

// Does nothing on a leaf or where the index keeps no key statistics, so the two methods that step
// the count by one can be called on either without harm.
void TOSPRAXPage::SetLowerKeyCount(int32_t AKeyCounter, int32_t AValue)
{
    if (!IsNode() || FNoKeyStatistics || AKeyCounter < 1 || AKeyCounter > FHeader.NumberOfKeys)
        return;
    PutLEInt32(Slot(AKeyCounter) + FKeySize + 4, AValue);
    FIsDirty = true;
}

void TOSPRAXPage::IncLowerKeyCount(int32_t AKeyCounter)
{
    SetLowerKeyCount(AKeyCounter, GetLowerKeyCount(AKeyCounter) + 1);
}

void TOSPRAXPage::DecLowerKeyCount(int32_t AKeyCounter)
{
    SetLowerKeyCount(AKeyCounter, GetLowerKeyCount(AKeyCounter) - 1);
}

// A node without statistics gives 0, since its slots hold zero counts.
int32_t TOSPRAXPage::GetTotalLowerKeyCount() const
{
    if (IsLeaf())
        return FHeader.NumberOfKeys;
    int32_t total = 0;
    for (int32_t k = 1; k <= FHeader.NumberOfKeys; ++k)
        total += GetLowerKeyCount(k);
    return total;
}

// Answers how many keys come before position AKeyCounter, counting for a node everything under the
// earlier entries. With lower key counts of 5, 7 and 4, position 3 gives 12.
int32_t TOSPRAXPage::GetPageKeyCount(int32_t AKeyCounter) const
{
    if (IsLeaf())
        return AKeyCounter - 1;
    // Every key search of a node sums these counts: one pass along the slots, without the checks of
    // GetLowerKeyCount for each.
    const int32_t last = std::min<int32_t>(AKeyCounter - 1, FHeader.NumberOfKeys);
    const size_t stride = size_t(SlotSize());
    const uint8_t* count = FBuffer.data() + FKeySize + 4;
    int32_t total = 0;
    for (int32_t k = 1; k <= last; ++k, count += stride)
        total += GetLEInt32(count);
    return total;
}

uint8_t TOSPRAXPage::GetDuplicateCount(int32_t AKeyCounter) const
{
    if (AKeyCounter < 1 || AKeyCounter > FHeader.NumberOfKeys)
        return 0;
    return Slot(AKeyCounter)[FKeySize + 8];
}

uint8_t TOSPRAXPage::GetTrailingCount(int32_t AKeyCounter) const
{
    if (AKeyCounter < 1 || AKeyCounter > FHeader.NumberOfKeys)
        return 0;
    return Slot(AKeyCounter)[FKeySize + 9];
}

// Does not check the position, so the slot must exist. Each count is kept in one byte, as in the
// packed entry.
void TOSPRAXPage::SetCounts(int32_t AKeyCounter, int32_t ADuplicates, int32_t ATrailing)
{
    uint8_t* slot = Slot(AKeyCounter);
    slot[FKeySize + 8] = static_cast<uint8_t>(ADuplicates);
    slot[FKeySize + 9] = static_cast<uint8_t>(ATrailing);
}

// ---- TOSPRAXPage: capacity and compression counts -----------------------------------------------------------------

int32_t TOSPRAXPage::GetMaximumKeys() const
{
    const int32_t bufferSize = std::max(IndexFile()->BufferSize(), 0);
    if (IsNode() && !FNoKeyStatistics)
        return bufferSize / (FKeySize + 8);
    return bufferSize / (FKeySize + 4);
}

// A compressed leaf is measured by its packed bytes, because the number of keys it can hold
// depends on the keys. The answer is therefore only as good as CompressedSize, which must be kept
// current through AdjustCompressedSize or CalculateCompressedSize.
bool TOSPRAXPage::PageDataOverflowed() const
{
    if (IsCompressedLeaf())
        return FHeader.CompressedSize > IndexFile()->BufferSize();
    return FHeader.NumberOfKeys > GetMaximumKeys();
}

// A position outside the page gives 0, so callers can pass k - 1 for the first key without a test
// of their own.
int32_t TOSPRAXPage::PrefixCount(int32_t ASlot1, int32_t ASlot2) const
{
    if (ASlot1 < 1 || ASlot2 < 1 || ASlot1 > FHeader.NumberOfKeys || ASlot2 > FHeader.NumberOfKeys)
        return 0;
    return CommonPrefixLength(Slot(ASlot1), Slot(ASlot2), FKeySize);
}

// Counts the zero bytes that can be left out, without going back into the first ADuplicates bytes.
// A non-unique key is scanned from the byte before its 4-byte tail: with K = 12 and 3 duplicates
// the scan starts at byte 7 and covers at most 5 bytes, 7 down to 3.
int32_t TOSPRAXPage::TrailingCount(int32_t AKeyCounter, int32_t ADuplicates) const
{
    const uint8_t* key = Slot(AKeyCounter);
    const int32_t K = FKeySize;
    if (FKeyUnique)
        return K - ADuplicates > 0 ? TrailingZeroCount(key + K - 1, K - ADuplicates) : 0;
    if (K - ADuplicates < 5)
        return 0;
    return TrailingZeroCount(key + K - 5, K - ADuplicates - 4);
}

// The constants are the 4-byte record number plus one count byte for the duplicate and trailing
// forms, or two for the full form. The result relies on the counts held in the slot, so they must
// be current.
int32_t TOSPRAXPage::EntrySize(int32_t AKeyCounter) const
{
    const int32_t K = FKeySize;
    switch (FKeyCompressionType) {
    case kcDuplicate:
        return K - GetDuplicateCount(AKeyCounter) + 5;
    case kcTrailing:
        return K - GetTrailingCount(AKeyCounter) + 5;
    case kcFull:
        return K - GetDuplicateCount(AKeyCounter) - GetTrailingCount(AKeyCounter) + 6;
    default:
        return K + 4;
    }
}

// Updates the packed size for one key instead of measuring the whole page. After an insert, it
// must run with the key already at AKeyCounter; for a delete, it must run while the key is still
// there. Only this key and the next one can change, because an entry depends on no slot but its
// own and the one before.
void TOSPRAXPage::AdjustCompressedSize(int32_t AKeyCounter, bool AInserted, bool ACountsOnly)
{
    if (!IsCompressedLeaf()) {
        FHeader.CompressedSize = 0;
        return;
    }
    const int32_t k = AKeyCounter;
    const int32_t count = FHeader.NumberOfKeys;
    if (k < 1 || k > count)
        return;
    int32_t size = FHeader.CompressedSize;
    // Counts slot k + 1 again against the slot before it once slot k is in or about to go.
    const auto recountNext = [&](int32_t APrevious) {
        if (k >= count)
            return;
        // The old size is taken off before SetCounts overwrites the counts it is worked out from.
        size -= EntrySize(k + 1);
        const int32_t d = FKeyCompressionType == kcTrailing ? 0 : PrefixCount(APrevious, k + 1);
        const int32_t t = FKeyCompressionType == kcDuplicate ? 0 : TrailingCount(k + 1, d);
        SetCounts(k + 1, d, t);
        size += EntrySize(k + 1);
    };
    if (AInserted) {
        const int32_t d = FKeyCompressionType == kcTrailing ? 0 : PrefixCount(k - 1, k);
        const int32_t t = FKeyCompressionType == kcDuplicate ? 0 : TrailingCount(k, d);
        SetCounts(k, d, t);
        size += EntrySize(k);
        // In the trailing form an entry does not refer to its neighbour, so the next key needs no
        // recount.
        if (FKeyCompressionType != kcTrailing)
            recountNext(k);
    } else {
        size -= EntrySize(k);
        // The next key will follow slot k - 1 once slot k is gone. When k is 1 that is position 0,
        // for which PrefixCount gives 0, as the first key of a page needs.
        if (FKeyCompressionType != kcTrailing)
            recountNext(k - 1);
    }
    // With ACountsOnly the counts in the slots are refreshed but the size in the header stays as
    // it was.
    if (!ACountsOnly)
        FHeader.CompressedSize = static_cast<uint16_t>(std::clamp(size, 0, 65535));
    FIsDirty = true;
}

// Adds up the entry sizes from the counts in the slots, without comparing keys again. For a page
// that is not a compressed leaf the size is 0.
void TOSPRAXPage::CalculateCompressedSize()
{
    int32_t size = 0;
    if (IsCompressedLeaf())
        for (int32_t k = 1; k <= FHeader.NumberOfKeys; ++k)
            size += EntrySize(k);
    if (FHeader.CompressedSize != size) {
        FHeader.CompressedSize = static_cast<uint16_t>(std::min(size, 65535));
        FIsDirty = true;
    }
}

// ---- TOSPRAXIndexFile: life cycle ---------------------------------------------------------------------------------

TOSPRAXIndexFile::TOSPRAXIndexFile(TOSPRAXEngineManager* AEngineManager, TOSPRAXTableFileOwner* AOwner)
    : TOSPRAXBufferedFile(AEngineManager, AOwner), FOwner(AOwner)
{
}

// An exception that left a destructor would end the program, so errors from closing are dropped.
// Code that needs to know about them has to call CloseFile itself.
TOSPRAXIndexFile::~TOSPRAXIndexFile()
{
    try {
        TOSPRAXIndexFile::CloseFile();
    } catch (...) {
    }
}

std::string TOSPRAXIndexFile::GetProperFileName() const
{
    return FOwner->TableName();
}

// Must not return: callers go straight on to use what they have just found to be wrong, as
// KeyFieldsSize does with a null field.
void TOSPRAXIndexFile::RaiseFileError(uint16_t AErrorCode, const std::string& AIndexName,
                                     const std::string& AFieldName)
{
    RaiseTableFileError(*this, AErrorCode, {.FieldName = AFieldName, .IndexName = AIndexName});
}

// The block size and the field definitions come from the data file, so that file has to be ready
// before this runs.
void TOSPRAXIndexFile::OpenFile()
{
    TOSPRAXBufferedFile::OpenFile();
    FHeader = TOSPRAXIndexHeader{};
    ClearIndexDefinitions();
    ReadHeader();
    CheckTableFileSignature(*this, FHeader.VersionNum, FHeader.FileSignature);
    // Checked even while repairing, because the count is used to index the definition slots and
    // the root page arrays.
    if (FHeader.IndexCount > MaxSecondaryIndexes)
        RaiseFileError(OSPRAX_HEADERCORRUPT);
    // The pages the header claims must fit in the file. With a block size of 4096 and 40960 bytes
    // after the header there is room for 10 pages, so NextEndingPage may be at most 11. While
    // repairing, this and CheckLayout are skipped, so that a damaged table opens and RepairHeader
    // can work on it.
    if (!FRepairing) {
        const int64_t size = GetSize();
        if (FHeader.NextEndingPage < 1 || size < IndexFileHeaderSize || BufferSize() <= 0 ||
            int64_t(FHeader.NextEndingPage - 1) > (size - IndexFileHeaderSize) / IOBlockSize())
            RaiseFileError(OSPRAX_HEADERCORRUPT);
    }
    ReadIndexDefinitions();
    if (!FRepairing)
        CheckLayout();
    InitializeBuffers();
}

void TOSPRAXIndexFile::CloseFile()
{
    ClearIndexDefinitions();
    TOSPRAXBufferedFile::CloseFile();
}

void TOSPRAXIndexFile::CreateFile()
{
    TOSPRAXBufferedFile::CreateFile();
    FHeader = TOSPRAXIndexHeader{};
    ClearIndexDefinitions();
    FHeader.VersionNum = OSPRAXCurrentVersion;
    FHeader.FileSignature = FEngineManager->SignatureDigest();
    // Page numbers start at 1, so an ending page of 1 means that the file has no pages yet.
    FHeader.NextEndingPage = 1;
    FHeader.IsDirty = true;
}

// ---- Geometry and limits ------------------------------------------------------------------------------------------

TOSPRAXBuffer* TOSPRAXIndexFile::CreateBuffer()
{
    // A cached page's slots start in room behind the buffer object (a page whose unpacked slots outgrow the block
    // moves them to the heap): a search touches one place in memory per page.
    return TOSPRAXBuffer::NewWithRoom<TOSPRAXPage>(this, static_cast<size_t>(std::max<int32_t>(BufferSize(), 0)));
}

void TOSPRAXIndexFile::RaiseCorruptError()
{
    RaiseFileError(OSPRAX_INDEXCORRUPT);
}

// The header size plus the blocks in use is compared with the limit. The block count is widened to
// 64 bits before multiplying, as the product can exceed 32 bits.
void TOSPRAXIndexFile::CheckFileFull()
{
    if (HeaderSize() + int64_t(IOBlocksUsed()) * IOBlockSize() > FEngineManager->MaximumFileSize())
        RaiseFileError(OSPRAX_TABLEFULL);
}

void TOSPRAXIndexFile::IncIOBlocksUsed()
{
    ++FHeader.NextEndingPage;
    MarkDirty();
}

// The memory limit divided by the buffer size, held to the limit on the number of buffers and
// never below 1. A limit of 1000000 bytes with buffers of 4000 gives 250, or 100 if the buffer
// limit is 100. Without a usable buffer size the buffer limit alone decides.
int32_t TOSPRAXIndexFile::GetMaxBuffers()
{
    const int32_t bufferSize = BufferSize();
    const int32_t count = bufferSize <= 0 ? FEngineManager->MaxIndexBufferCount()
                                          : FEngineManager->MaxIndexBufferSize() / bufferSize;
    return std::max(1, std::min(count, FEngineManager->MaxIndexBufferCount()));
}

// The page size is taken from the data file, not from this file's header.
int32_t TOSPRAXIndexFile::IOBlockSize()
{
    return FOwner->DataFile()->GetIndexPageSize();
}

// ---- Header and definitions ---------------------------------------------------------------------------------------

void TOSPRAXIndexFile::ReadHeader()
{
    uint8_t bytes[IndexHeaderSize];
    ReadTableFileBytes(*this, 0, bytes, IndexHeaderSize);
    if (FOwner->GetEncrypted())
        FOwner->Decrypt(bytes, IndexHeaderSize);
    FHeader.FromBytes(bytes);
    FHeader.IsDirty = false;
}

// Writes the header if it is dirty or the write is forced, and answers whether it did. Each write
// raises UpdateStamp, which is how CheckForChanges in another session notices it. The bytes are
// encrypted in a local copy, so the header in memory stays readable.
bool TOSPRAXIndexFile::WriteHeader(bool AForceHeader)
{
    if (!AForceHeader && !FHeader.IsDirty)
        return false;
    ++FHeader.UpdateStamp;
    uint8_t bytes[IndexHeaderSize];
    FHeader.ToBytes(bytes);
    if (FOwner->GetEncrypted())
        FOwner->Encrypt(bytes, IndexHeaderSize);
    WriteTableFileBytes(*this, 0, bytes, IndexHeaderSize);
    FOwner->SetWrittenTo();
    FHeader.IsDirty = false;
    return true;
}

void TOSPRAXIndexFile::UpdateHeaderStamp()
{
    ++FHeader.UpdateStamp;
    MarkDirty();
    FOwner->SetWrittenTo();
}

// Rereads the header and answers whether its stamp differs from the one held before. The header in
// memory is replaced in either case.
bool TOSPRAXIndexFile::CheckForChanges()
{
    const int32_t stamp = FHeader.UpdateStamp;
    ReadHeader();
    return stamp != FHeader.UpdateStamp;
}

void TOSPRAXIndexFile::ClearHeader()
{
    TOSPRAXBufferedFile::ClearHeader();
    FHeader.VersionNum = OSPRAXCurrentVersion;
    FHeader.UpdateStamp = 0;
    // With no pages left, the free page pointer and all root pages must be 0 too, as
    // IsValidPageNumber accepts no other number now. The definitions and IndexCount are not among
    // what is reset here.
    FHeader.NextEndingPage = 1;
    FHeader.NextFreePage = 0;
    FHeader.RootPages.fill(0);
    FHeader.DataRootPages.fill(0);
    MarkDirty();
}

// The header must have been read first, as its count says which slots are filled. The whole region
// is read even for a single index, because it was encrypted in one piece and has to be decrypted
// the same way.
void TOSPRAXIndexFile::ReadIndexDefinitions()
{
    const int32_t size = IndexDefinitionSlots * IndexDefinitionSize;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    ReadTableFileBytes(*this, IndexHeaderSize, bytes.data(), size);
    if (FOwner->GetEncrypted())
        FOwner->Decrypt(bytes.data(), size);
    const int32_t last = std::min<int32_t>(FHeader.IndexCount, MaxSecondaryIndexes);
    for (int32_t slot = 0; slot <= last; ++slot)
        FIndexDefinitions[size_t(slot)].FromBytes(bytes.data() + size_t(slot) * IndexDefinitionSize);
    // The text index has a fixed slot outside the counted ones, so it is handled separately here
    // and in WriteIndexDefinitions.
    FIndexDefinitions[TextIndexPos].FromBytes(bytes.data() + size_t(TextIndexPos) * IndexDefinitionSize);
    FIndexesAreDirty = false;
}

bool TOSPRAXIndexFile::WriteIndexDefinitions(bool AForceWrite)
{
    if (!AForceWrite && !FIndexesAreDirty)
        return false;
    const int32_t size = IndexDefinitionSlots * IndexDefinitionSize;
    // Slots that are not in use go to the file as zeros, so a removed definition does not linger
    // there.
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    const int32_t last = std::min<int32_t>(FHeader.IndexCount, MaxSecondaryIndexes);
    for (int32_t slot = 0; slot <= last; ++slot)
        FIndexDefinitions[size_t(slot)].ToBytes(bytes.data() + size_t(slot) * IndexDefinitionSize);
    FIndexDefinitions[TextIndexPos].ToBytes(bytes.data() + size_t(TextIndexPos) * IndexDefinitionSize);
    if (FOwner->GetEncrypted())
        FOwner->Encrypt(bytes.data(), size);
    WriteTableFileBytes(*this, IndexHeaderSize, bytes.data(), size);
    if (FOwner->ForceBufferFlush())
        Flush();
    FIndexesAreDirty = false;
    return true;
}

void TOSPRAXIndexFile::ClearIndexDefinitions()
{
    FIndexDefinitions.fill(TOSPRAXIndexDefinition{});
}

// ---- Index definitions --------------------------------------------------------------------------------------------

void TOSPRAXIndexFile::TakeDefinition(TOSPRAXIndexDefinition& ASlot, const TOSPRAXIndexDefinition& ABuffer)
{
    ASlot.IndexName = ABuffer.IndexName.substr(0, 60);
    ASlot.KeySize = ABuffer.KeySize;
    ASlot.KeyDescending = ABuffer.KeyDescending;
    ASlot.KeyCaseInsensitive = ABuffer.KeyCaseInsensitive;
    ASlot.KeyUnique = ABuffer.KeyUnique;
    ASlot.KeyCompressionType = ABuffer.KeyCompressionType;
    ASlot.NoKeyStatistics = ABuffer.NoKeyStatistics;
    ASlot.KeyFieldCount = ABuffer.KeyFieldCount;
    ASlot.KeyFields = ABuffer.KeyFields;
    ASlot.KeyDescendingFields = ABuffer.KeyDescendingFields;
}

// A new definition starts with an empty tree, hence root page 0. The mask wraps the position into
// 0 to 31, so 33 would address slot 1. Root pages are in the header and the definition is in its
// own region, so both are marked dirty.
void TOSPRAXIndexFile::SetIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer)
{
    TOSPRAXIndexDefinition& slot = FIndexDefinitions[AIndexPos & 31];
    TakeDefinition(slot, ABuffer);
    slot.IndexChanged = false;
    slot.EmptySpace.fill(0);
    FHeader.RootPages[AIndexPos & 31] = 0;
    MarkDirty();
    FIndexesAreDirty = true;
}

// Changes only the name and the field numbers. Key size, compression and root page stay as they
// are, so the existing pages remain readable; a change to the layout of the keys cannot be made
// through this method.
void TOSPRAXIndexFile::UpdateIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer)
{
    TOSPRAXIndexDefinition& slot = FIndexDefinitions[AIndexPos & 31];
    slot.IndexName = ABuffer.IndexName.substr(0, 60);
    slot.KeyFields = ABuffer.KeyFields;
    slot.KeyDescendingFields = ABuffer.KeyDescendingFields;
    FIndexesAreDirty = true;
}

// Refuses BLOB columns as key fields. The list ends at its first 0 or after KeyFieldCount entries.
// Numbers for which no field is found are passed over here, and KeyFieldsSize judges them.
void TOSPRAXIndexFile::CheckNewKeyFields(const TOSPRAXIndexDefinition& ADefinition, const std::string& AIndexName)
{
    const int32_t count = std::min<int32_t>(ADefinition.KeyFieldCount, MaxKeyFields);
    for (int32_t j = 0; j < count && ADefinition.KeyFields[size_t(j)] != 0; ++j) {
        const TOSPRAXFieldDefinition* field = FOwner->DataFile()->GetFieldDefinitionByNumber(ADefinition.KeyFields[size_t(j)]);
        if (field != nullptr && field->DataType == fdtBlob)
            RaiseFileError(OSPRAX_SEARCHCOLREQD, AIndexName, field->FieldName);
    }
}

void TOSPRAXIndexFile::AddPrimaryIndex(const TOSPRAXIndexDefinition& ANewIndexDefinition)
{
    // An automatic primary index may be replaced, but one that was defined on purpose must be
    // removed first.
    if (FIndexDefinitions[0].KeySize != 0 && !GetAutoPrimaryIndex())
        RaiseFileError(OSPRAX_PRIMARYKEYREDEFINE, PrimaryIndexName);
    if (ANewIndexDefinition.KeyFieldCount > MaxKeyFields)
        RaiseFileError(OSPRAX_INDEXLIMIT, PrimaryIndexName);
    CheckNewKeyFields(ANewIndexDefinition, PrimaryIndexName);
    TOSPRAXIndexDefinition& slot = FIndexDefinitions[0];
    TakeDefinition(slot, ANewIndexDefinition);
    // The primary index is kept without a name and is always unique, whatever the caller passed.
    // CheckHeader treats anything else as corrupt.
    slot.IndexName.clear();
    slot.KeyUnique = true;
    FHeader.RootPages[0] = 0;
    FHeader.DataRootPages[0] = 0;
    MarkDirty();
    FIndexesAreDirty = true;
}

// Appends the index in the slot after the last one. All checks come before IndexCount is raised,
// so a refused definition leaves the file's state untouched.
void TOSPRAXIndexFile::AddSecondaryIndex(const TOSPRAXIndexDefinition& ANewIndexDefinition)
{
    const std::string& name = ANewIndexDefinition.IndexName;
    if (FHeader.IndexCount >= MaxSecondaryIndexes || ANewIndexDefinition.KeyFieldCount > MaxKeyFields)
        RaiseFileError(OSPRAX_INDEXLIMIT, name);
    if (name.empty())
        RaiseFileError(OSPRAX_INDEXNAMEREQUIRED, name);
    if (!IsIdentStartChar(name[0]))
        RaiseFileError(OSPRAX_INVALIDINDEXNAME, name);
    // Names are compared without outer blanks and without regard to case, so " ByName" clashes
    // with "BYNAME".
    const std::string trimmed(TrimBlanks(name));
    for (int32_t slot = 1; slot <= FHeader.IndexCount; ++slot)
        if (CompareTextNoCase(TrimBlanks(FIndexDefinitions[size_t(slot)].IndexName), trimmed) == 0)
            RaiseFileError(OSPRAX_INDEXEXISTS, name);
    CheckNewKeyFields(ANewIndexDefinition, name);
    ++FHeader.IndexCount;
    TOSPRAXIndexDefinition& slot = FIndexDefinitions[FHeader.IndexCount];
    TakeDefinition(slot, ANewIndexDefinition);
    slot.IndexChanged = false;
    slot.EmptySpace.fill(0);
    FHeader.RootPages[FHeader.IndexCount] = 0;
    FHeader.DataRootPages[FHeader.IndexCount] = 0;
    MarkDirty();
    FIndexesAreDirty = true;
}

// Removes an index by its position, dropping the pointers to its pages but not touching the pages
// themselves. With AAdjustIndexDefinitions a secondary index leaves no gap: deleting 2 of 4 moves
// 3 to 2 and 4 to 3. Positions above the deleted one that a caller still holds are then one too
// high.
void TOSPRAXIndexFile::DeleteIndex(uint8_t AIndexPos, bool AAdjustIndexDefinitions)
{
    const int32_t position = AIndexPos & 31;
    if (AAdjustIndexDefinitions && position >= 1 && position <= MaxSecondaryIndexes) {
        for (int32_t slot = position; slot < MaxSecondaryIndexes; ++slot) {
            // Definition, root page and data root page have to move together, or an index would be
            // read through the tree of another.
            FIndexDefinitions[size_t(slot)] = FIndexDefinitions[size_t(slot) + 1];
            FHeader.RootPages[size_t(slot)] = FHeader.RootPages[size_t(slot) + 1];
            FHeader.DataRootPages[size_t(slot)] = FHeader.DataRootPages[size_t(slot) + 1];
        }
        FIndexDefinitions[MaxSecondaryIndexes] = TOSPRAXIndexDefinition{};
        FHeader.RootPages[MaxSecondaryIndexes] = 0;
        FHeader.DataRootPages[MaxSecondaryIndexes] = 0;
        if (FHeader.IndexCount > 0)
            --FHeader.IndexCount;
    } else if (position != 0 || !GetAutoPrimaryIndex()) {
        // Without adjustment a secondary index keeps its definition and loses only its root page.
        // The primary index cannot be absent, so it falls back to the automatic one, and an index
        // that is already automatic keeps its tree.
        FHeader.RootPages[size_t(position)] = 0;
        if (position == 0)
            FIndexDefinitions[0] = TOSPRAXIndexDefinition::AutoPrimary();
    }
    MarkDirty();
    FIndexesAreDirty = true;
}

// Slot 0 is searched as well, and because the primary index is kept without a name, an empty
// ANewName matches it. The text index slot is not searched.
bool TOSPRAXIndexFile::IndexExists(const std::string& ANewName) const
{
    for (int32_t slot = 0; slot <= std::min<int32_t>(FHeader.IndexCount, MaxSecondaryIndexes); ++slot)
        if (CompareTextNoCase(FIndexDefinitions[size_t(slot)].IndexName, ANewName) == 0)
            return true;
    return false;
}

// ---- Header pointers ----------------------------------------------------------------------------------------------

void TOSPRAXIndexFile::SetIndexCount(uint8_t AValue)
{
    if (FHeader.IndexCount != AValue) {
        FHeader.IndexCount = AValue;
        MarkDirty();
    }
}

void TOSPRAXIndexFile::SetRootPageNumber(uint8_t AIndexPos, int32_t AValue)
{
    if (FHeader.RootPages[AIndexPos & 31] != AValue) {
        FHeader.RootPages[AIndexPos & 31] = AValue;
        MarkDirty();
    }
}

void TOSPRAXIndexFile::SetDataRootPageNumber(uint8_t AIndexPos, int32_t AValue)
{
    if (FHeader.DataRootPages[AIndexPos & 31] != AValue) {
        FHeader.DataRootPages[AIndexPos & 31] = AValue;
        MarkDirty();
    }
}

// Pages on the free list are used up first. Only when that list is empty, shown by 0, does the
// answer point just past the last page of the file.
int32_t TOSPRAXIndexFile::GetNextFreePageNumber() const
{
    return FHeader.NextFreePage != 0 ? FHeader.NextFreePage : FHeader.NextEndingPage;
}

void TOSPRAXIndexFile::SetNextFreePageNumber(int32_t AValue)
{
    if (FHeader.NextFreePage != AValue) {
        FHeader.NextFreePage = AValue;
        MarkDirty();
    }
}

// 0 stands for no page and is valid, as for an empty tree or an empty free list. Any other number
// has to lie among the blocks in use.
bool TOSPRAXIndexFile::IsValidPageNumber(int32_t APageNumber)
{
    if (APageNumber == 0)
        return true;
    return FHeader.NextEndingPage != 1 && APageNumber >= 1 && APageNumber <= IOBlocksUsed();
}

// ---- Checks -------------------------------------------------------------------------------------------------------

int32_t TOSPRAXIndexFile::KeyFieldsSize(const TOSPRAXIndexDefinition& ADefinition, bool ATextIndex)
{
    TOSPRAXDataFile* dataFile = FOwner->DataFile();
    int32_t sum = 0;
    for (int32_t j = 0; j < MaxKeyFields; ++j) {
        const uint16_t number = ADefinition.KeyFields[size_t(j)];
        if (number == 0) {
            // The list ends at a 0 that is last or followed by another 0; a 0 with a field right
            // after it is a gap and means damage. The test for the last position comes first so
            // that the array is not read past its end.
            if (j == MaxKeyFields - 1 || ADefinition.KeyFields[size_t(j) + 1] == 0)
                break;
            RaiseFileError(OSPRAX_HEADERCORRUPT, ADefinition.IndexName);
        }
        if (ATextIndex) {
            const TOSPRAXFieldDefinition* field =
                number == RecordIDFieldNum || number == RecordHashFieldNum ? nullptr
                                                                          : dataFile->GetFieldDefinitionByNumber(number);
            if (field == nullptr ||
                !(field->DataType == fdtString || (field->DataType == fdtBlob && field->SubType == fstMemo)))
                RaiseFileError(OSPRAX_HEADERCORRUPT, ADefinition.IndexName);
            continue;
        }
        if (number == RecordIDFieldNum) {
            sum += 5;
        } else if (number == RecordHashFieldNum) {
            sum += 17;
        } else {
            const TOSPRAXFieldDefinition* field = dataFile->GetFieldDefinitionByNumber(number);
            if (field == nullptr || field->DataType == fdtBlob)
                RaiseFileError(OSPRAX_HEADERCORRUPT, ADefinition.IndexName);
            sum += GetFieldKeySize(*field) + 1;
        }
    }
    return sum;
}

namespace {

// The entries of a key-field list up to its end (the first 0).
int32_t KeyFieldEntries(const TOSPRAXIndexDefinition& ADefinition)
{
    int32_t count = 0;
    while (count < MaxKeyFields && ADefinition.KeyFields[size_t(count)] != 0)
        ++count;
    return count;
}

} // namespace

// Checks at open everything the page code later takes for granted. Names of ordinary indexes are
// not examined here; CheckHeader does that.
void TOSPRAXIndexFile::CheckLayout()
{
    if (!IsValidPageNumber(FHeader.NextFreePage))
        RaiseFileError(OSPRAX_HEADERCORRUPT);
    const int32_t bufferSize = BufferSize();
    for (int32_t slot = 0; slot <= FHeader.IndexCount; ++slot) {
        const TOSPRAXIndexDefinition& definition = FIndexDefinitions[size_t(slot)];
        const auto corrupt = [&]() { RaiseFileError(OSPRAX_HEADERCORRUPT, definition.IndexName); };
        if (definition.KeyFieldCount < 1 || definition.KeyFieldCount > MaxKeyFields ||
            definition.KeyCompressionType > kcFull || (slot == 0 && !definition.KeyUnique))
            corrupt();
        const int32_t sum = KeyFieldsSize(definition, false);
        // Keys are built and compared KeySize bytes at a time: the stored size must be what the fields give.
        if (sum < 1 || sum > MaxKeySize || sum > bufferSize / 3 ||
            definition.KeySize != sum + (definition.KeyUnique ? 0 : 4) ||
            definition.KeyFieldCount != KeyFieldEntries(definition))
            corrupt();
        if (!IsValidPageNumber(FHeader.RootPages[size_t(slot)]) ||
            !IsValidPageNumber(FHeader.DataRootPages[size_t(slot)]))
            corrupt();
    }
    const TOSPRAXIndexDefinition& text = FIndexDefinitions[TextIndexPos];
    if (CompareTextNoCase(text.IndexName, TextIndexName) != 0 || text.KeySize != TextIndexKeySize ||
        text.KeyCompressionType != kcFull || !text.NoKeyStatistics ||
        text.KeyFieldCount > MaxKeyFields || text.KeyFieldCount != KeyFieldEntries(text) ||
        !IsValidPageNumber(FHeader.RootPages[TextIndexPos]) || !IsValidPageNumber(FHeader.DataRootPages[TextIndexPos]))
        RaiseFileError(OSPRAX_HEADERCORRUPT, text.IndexName);
    // Called only for its checks on the fields, which raise an error when they fail.
    KeyFieldsSize(text, true);
}

// Works on the definitions in memory and, unlike CheckLayout, also examines the index names. It
// does not compare KeySize of the ordinary indexes with the sum of their fields.
void TOSPRAXIndexFile::CheckHeader()
{
    if (!IsValidPageNumber(FHeader.NextFreePage))
        RaiseFileError(OSPRAX_HEADERCORRUPT);
    const int32_t bufferSize = BufferSize();
    for (int32_t slot = 0; slot <= FHeader.IndexCount; ++slot) {
        const TOSPRAXIndexDefinition& definition = FIndexDefinitions[size_t(slot)];
        const auto corrupt = [&]() { RaiseFileError(OSPRAX_HEADERCORRUPT, definition.IndexName); };
        if (slot >= 1) {
            if (definition.IndexName.empty() || !IsIdentStartChar(definition.IndexName[0]) ||
                definition.IndexName.size() > 60)
                corrupt();
            // Each pair is compared under the same rule as in AddSecondaryIndex: outer blanks and
            // case do not count.
            for (int32_t other = 1; other <= FHeader.IndexCount; ++other)
                if (other != slot &&
                    CompareTextNoCase(TrimBlanks(FIndexDefinitions[size_t(other)].IndexName),
                                      TrimBlanks(definition.IndexName)) == 0)
                    corrupt();
        } else if (!definition.IndexName.empty() || !definition.KeyUnique || definition.KeyFields[0] == 0) {
            corrupt();
        }
        if (definition.KeyFieldCount < 1 || definition.KeyFieldCount > MaxKeyFields)
            corrupt();
        const int32_t sum = KeyFieldsSize(definition, false);
        if (sum < 1 || sum > MaxKeySize || sum > bufferSize / 3)
            corrupt();
        if (!IsValidPageNumber(FHeader.RootPages[size_t(slot)]) ||
            !IsValidPageNumber(FHeader.DataRootPages[size_t(slot)]))
            corrupt();
    }
    const TOSPRAXIndexDefinition& text = FIndexDefinitions[TextIndexPos];
    if (text.KeyFieldCount > MaxKeyFields || CompareTextNoCase(text.IndexName, TextIndexName) != 0 ||
        text.KeySize != TextIndexKeySize || text.KeyCompressionType != kcFull || !text.NoKeyStatistics ||
        !IsValidPageNumber(FHeader.RootPages[TextIndexPos]) || !IsValidPageNumber(FHeader.DataRootPages[TextIndexPos]))
        RaiseFileError(OSPRAX_HEADERCORRUPT, text.IndexName);
    KeyFieldsSize(text, true);
}

// Goes through the same rules as the checks above but reports each finding to ALog instead of
// raising an error. Answers true only if nothing was found, so a repair that changed something
// still answers false. With AVerifyOnly the definitions are only reported on. ALog may be empty.
bool TOSPRAXIndexFile::RepairHeader(const std::function<void(const std::string&)>& ALog, bool AVerifyOnly)
{
    bool valid = true;
    // Every finding passes through here, and this is the one place where the result turns false.
    const auto raw = [&](const std::string& ALine) {
        valid = false;
        if (ALog)
            ALog(ALine);
    };
    const auto log = [&](const std::string& AText) { raw(AVerifyOnly ? AText : AText + ", error fixed"); };
    TOSPRAXDataFile* dataFile = FOwner->DataFile();
    const uint16_t fieldCount = dataFile->GetFieldCount();
    const uint32_t locale = static_cast<uint32_t>(dataFile->GetLocaleID());
    // The field at positions 1..FieldCount with that number, nullptr when there is none.
    const auto fieldOf = [&](uint16_t ANumber) -> const TOSPRAXFieldDefinition* {
        for (uint16_t position = 1; position <= fieldCount; ++position) {
            const TOSPRAXFieldDefinition* field = dataFile->GetFieldDefinitionByPos(position);
            if (field != nullptr && field->FieldNum == ANumber)
                return field;
        }
        return nullptr;
    };
    const auto renamed = [](const std::string& AName) { return ("_" + AName).substr(0, 60); };
    // Walks the key-field list; bad entries are logged and (repair) removed. AText: only string and memo fields.
    // Answers the key size and the number of entries.
    const auto walkKeyFields = [&](TOSPRAXIndexDefinition& ADefinition, bool AText, int32_t& AEntries) {
        int32_t sum = 0;
        AEntries = 0;
        int32_t j = 0;
        while (j < MaxKeyFields) {
            const uint16_t number = ADefinition.KeyFields[size_t(j)];
            std::string finding;
            if (number == 0) {
                // The same end of list rule as in KeyFieldsSize, so that a repaired list passes
                // there.
                if (j == MaxKeyFields - 1 || ADefinition.KeyFields[size_t(j) + 1] == 0)
                    break;
                finding = "Invalid field number 0 in index " + ADefinition.IndexName;
            } else if (!AText && number == RecordIDFieldNum) {
                sum += 5;
            } else if (!AText && number == RecordHashFieldNum) {
                sum += 17;
            } else if (const TOSPRAXFieldDefinition* field = fieldOf(number); field == nullptr) {
                finding = "Invalid field number " + std::to_string(number) + " in index " + ADefinition.IndexName;
            } else if (AText) {
                if (!(field->DataType == fdtString || (field->DataType == fdtBlob && field->SubType == fstMemo)))
                    finding = "Invalid field type " +
                              DataTypeToSQLStr(field->DataType, field->SubType, field->DataSize, field->DataDecimals) +
                              " in index " + ADefinition.IndexName;
            } else {
                sum += GetFieldKeySize(*field) + 1;
            }
            if (finding.empty()) {
                ++AEntries;
                ++j;
                continue;
            }
            raw(AVerifyOnly ? finding : finding + ", error fixed and field removed from index");
            if (AVerifyOnly) {
                ++j;
                continue;
            }
            // The later entries move up and j stays, so the entry that took this place is examined
            // next. The list 3, 0, 7 becomes 3, 7. The loop still ends, because each removal puts
            // a 0 at the back.
            for (int32_t k = j; k < MaxKeyFields - 1; ++k)
                ADefinition.KeyFields[size_t(k)] = ADefinition.KeyFields[size_t(k) + 1];
            ADefinition.KeyFields[MaxKeyFields - 1] = 0;
        }
        return sum;
    };
    const auto checkRoots = [&](int32_t ASlot, const std::string& AName) {
        if (!IsValidPageNumber(FHeader.RootPages[size_t(ASlot)]))
            log("Invalid root page pointer for index " + AName);
        if (!IsValidPageNumber(FHeader.DataRootPages[size_t(ASlot)]))
            log("Invalid data root page pointer for index " + AName);
    };

    if (!IsValidPageNumber(FHeader.NextFreePage))
        log("Invalid free index page pointer");
    const int32_t count = std::min<int32_t>(FHeader.IndexCount, MaxSecondaryIndexes);
    const int32_t bufferSize = BufferSize();
    for (int32_t slot = 0; slot <= count; ++slot) {
        TOSPRAXIndexDefinition& definition = FIndexDefinitions[size_t(slot)];
        definition.RemoveIndex = false;
        if (slot >= 1) {
            // Works on a trimmed copy in upper case. It stays blank even after a blank name has
            // been replaced below, so the search for duplicates is skipped for that index.
            std::string upper(TrimBlanks(definition.IndexName));
            LocaleUpperCase(locale, upper);
            if (upper.empty()) {
                log("Invalid index name (blank) for index " + definition.IndexName);
                if (!AVerifyOnly)
                    definition.IndexName = "Repaired_Index" + std::to_string(slot);
            } else if (!IsIdentStartChar(upper[0])) {
                log("Invalid index name for index " + definition.IndexName);
                if (!AVerifyOnly)
                    definition.IndexName = renamed(definition.IndexName);
            }
            if (upper.size() > 60) {
                log("Invalid index name (too long) for index " + definition.IndexName);
                if (!AVerifyOnly)
                    definition.IndexName = definition.IndexName.substr(0, 60);
            }
            for (int32_t other = 1; other <= count && !upper.empty(); ++other) {
                if (other == slot ||
                    CompareTextNoCase(TrimBlanks(FIndexDefinitions[size_t(other)].IndexName), upper) != 0)
                    continue;
                log("Duplicate index name for index " + definition.IndexName);
                if (!AVerifyOnly) {
                    definition.IndexName = renamed(definition.IndexName);
                    // The copy is refreshed so that the rest of the pass compares the new name.
                    upper = std::string(TrimBlanks(definition.IndexName));
                    LocaleUpperCase(locale, upper);
                }
            }
        } else if (!definition.IndexName.empty() || !definition.KeyUnique || definition.KeyFields[0] == 0) {
            log("Invalid primary index definition");
            if (!AVerifyOnly) {
                // Without a first key field there is nothing to keep, so the automatic primary
                // index takes its place. Otherwise the fields stay and only the name and the
                // unique setting are put right. This comes before the key size check, which
                // depends on KeyUnique.
                if (definition.KeyFields[0] == 0)
                    definition = TOSPRAXIndexDefinition::AutoPrimary();
                definition.IndexName.clear();
                definition.KeyUnique = true;
            }
        }
        int32_t entries = 0;
        // In a repair, the size and the count are those after bad fields were removed, so the
        // stored values below are set to match the shortened list.
        const int32_t sum = walkKeyFields(definition, false, entries);
        if (sum > MaxKeySize || sum == 0 || sum > bufferSize / 3) {
            raw("Invalid key size of " + std::to_string(sum) + " for index " + definition.IndexName +
                (AVerifyOnly ? "" : ", error fixed and index removed"));
            if (!AVerifyOnly)
                definition.RemoveIndex = true;
        } else {
            const int32_t expected = sum + (definition.KeyUnique ? 0 : 4);
            if (definition.KeySize != expected) {
                log("Invalid key size of " + std::to_string(definition.KeySize) + " for index " +
                    definition.IndexName);
                if (!AVerifyOnly)
                    definition.KeySize = static_cast<uint16_t>(expected);
            }
        }
        if (definition.KeyFieldCount != entries) {
            log("Invalid key field count of " + std::to_string(definition.KeyFieldCount) + " for index " +
                definition.IndexName);
            if (!AVerifyOnly)
                definition.KeyFieldCount = static_cast<uint8_t>(entries);
        }
        checkRoots(slot, definition.IndexName);
    }
    // The text index has fixed properties, so a wrong one is simply set again; only its field list
    // is taken from the file.
    TOSPRAXIndexDefinition& text = FIndexDefinitions[TextIndexPos];
    if (CompareTextNoCase(text.IndexName, TextIndexName) != 0 || text.KeySize != TextIndexKeySize ||
        text.KeyCompressionType != kcFull || !text.NoKeyStatistics) {
        log("Invalid index definition for index " + text.IndexName);
        if (!AVerifyOnly) {
            text.IndexName = TextIndexName;
            text.KeySize = TextIndexKeySize;
            text.KeyCompressionType = kcFull;
            text.NoKeyStatistics = true;
        }
    }
    int32_t entries = 0;
    walkKeyFields(text, true, entries);
    if (text.KeyFieldCount != entries) {
        log("Invalid key field count of " + std::to_string(text.KeyFieldCount) + " for index " + text.IndexName);
        if (!AVerifyOnly)
            text.KeyFieldCount = static_cast<uint8_t>(entries);
    }
    checkRoots(TextIndexPos, text.IndexName);
    if (!AVerifyOnly) {
        // From the highest slot down, so that a removal does not shift the slots still to be removed.
        for (int32_t slot = count; slot >= 0; --slot)
            if (FIndexDefinitions[size_t(slot)].RemoveIndex) {
                FIndexDefinitions[size_t(slot)].RemoveIndex = false;
                DeleteIndex(static_cast<uint8_t>(slot), true);
            }
        FHeader.VersionNum = OSPRAXCurrentVersion;
        MarkDirty();
        FIndexesAreDirty = true;
    }
    return valid;
}

// ---- Remote tables ------------------------------------------------------------------------------------------------

void TOSPRAXIndexFile::UnpackStaticTableInfo(TOSPRAXTableInfoReader& AReader)
{
    uint8_t bytes[IndexDefinitionSize];
    AReader.Unpack(bytes, IndexHeaderSize);
    TOSPRAXIndexHeader header;
    header.FromBytes(bytes);
    // The count is checked on a local header, so a bad one leaves the present header and
    // definitions as they were. It also bounds the loop that fills the slots.
    if (header.IndexCount > MaxSecondaryIndexes)
        RaiseFileError(OSPRAX_HEADERCORRUPT);
    FHeader = header;
    ClearIndexDefinitions();
    for (int32_t slot = 0; slot <= FHeader.IndexCount; ++slot) {
        AReader.Unpack(bytes, IndexDefinitionSize);
        FIndexDefinitions[size_t(slot)].FromBytes(bytes);
    }
    AReader.Unpack(bytes, IndexDefinitionSize);
    FIndexDefinitions[TextIndexPos].FromBytes(bytes);
}

} // namespace osprax
