// Index pages: stored header, entry layout and size accounting.
#include "hlv/storage/hlvindexpage.h"

#include <algorithm>
#include <cstring>

#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/storage/hlvindexkey.h"

namespace hlv {

THLVIndexPage::THLVIndexPage(THLVTableFileManager* AOwner, THLVIndex* AOwnerIndex) : THLVTableFileBuffer(AOwner)
{
    SetOwnerIndex(AOwnerIndex);
}

void THLVIndexPage::SetOwnerIndex(THLVIndex* AValue)
{
    FOwnerIndex = AValue;
    FUniqueKeys = AValue != nullptr && AValue->UniqueKeys();
    FKeySize = AValue != nullptr ? AValue->IndexColumns().KeySize() : 0;
    ComputeSizes();
}

void THLVIndexPage::ComputeSizes()
{
    FKeyStreamSize = FKeySize + (FUniqueKeys ? 4 : 2);
    FRowStreamSize = FUniqueKeys ? 0 : 8;
    FTotalPageSize = HeaderSize() + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
}

void THLVIndexPage::GrowKeyRowCounts()
{
    // At least KeyCount + 1 entries, in steps of 64.
    if (static_cast<int32_t>(FKeyRowCounts.size()) < FKeyCount + 1)
        FKeyRowCounts.resize(static_cast<size_t>((FKeyCount + 1 + 63) / 64 * 64), 0);
}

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

void THLVIndexPage::SetKeyCount(uint16_t AValue)
{
    if (AValue != FKeyCount) {
        FKeyCount = AValue;
        GrowKeyRowCounts();
        SetModified(true);
    }
}

int32_t THLVIndexPage::MaxKeyCount()
{
    return (IndexManager()->BufferSize() - HeaderSize()) / std::max(FKeyStreamSize + FRowStreamSize, 1);
}

bool THLVIndexPage::Overflowed() { return FTotalPageSize > IndexManager()->BufferSize(); }

int32_t THLVIndexPage::GetEntryPosition(THLVIndexKey& AKey) const
{
    if (FUniqueKeys)
        return AKey.KeyIndex();
    return FKeyRowCounts[static_cast<size_t>(AKey.KeyIndex())] + AKey.RowIndex();
}

bool THLVIndexPage::CanMerge(THLVIndexPage& APage)
{
    return IndexManager()->BufferSize() - FTotalPageSize >= APage.FTotalPageSize;
}

void THLVIndexPage::RecountRows()
{
    GrowKeyRowCounts();
    const int64_t size = BufferStream().Size();
    if (HeaderSize() + static_cast<int64_t>(FKeyCount) * FKeyStreamSize > size)
        IndexManager()->RaiseCorrupt(FormatText(u"Invalid %s key count (%s)", {u"index page", IntegerToStr(FKeyCount)}));
    if (FUniqueKeys) {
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
            running += rows;
        }
        FKeyRowCounts[FKeyCount] = running;
        FRowCount = running;
        if (HeaderSize() + static_cast<int64_t>(FKeyCount) * FKeyStreamSize +
                static_cast<int64_t>(FRowCount) * FRowStreamSize >
            size)
            IndexManager()->RaiseCorrupt(
                FormatText(u"Invalid %s row count (%s)", {u"index page", IntegerToStr(FRowCount)}));
    }
    FTotalPageSize = HeaderSize() + FKeyCount * FKeyStreamSize + FRowCount * FRowStreamSize;
}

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
    FPageType = AStream.ReadByte();
    if (FPageType > 3)
        IndexManager()->RaiseCorrupt(FormatText(u"Invalid %s type (%s)", {u"index page", IntegerToStr(FPageType)}));
    FPriorNumber = IsLeaf() ? AStream.ReadInteger() : 0;
    FKeyCount = AStream.ReadWord();
    ComputeSizes();
    RecountRows();
}

void THLVIndexPage::Initialize()
{
    THLVTableFileBuffer::Initialize();
    FPageType = 3;
    FPriorNumber = 0;
    FKeyCount = 0;
    FRowCount = 0;
    GrowKeyRowCounts();
    std::fill(FKeyRowCounts.begin(), FKeyRowCounts.end(), 0);
    ComputeSizes();
}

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
    }
}

bool THLVIndexPage::Compare(THLVTableFileBuffer& ABufferToCompare)
{
    auto* other = dynamic_cast<THLVIndexPage*>(&ABufferToCompare);
    return other != nullptr && THLVTableFileBuffer::Compare(ABufferToCompare) && FPageType == other->FPageType &&
           FPriorNumber == other->FPriorNumber && FKeyCount == other->FKeyCount && FRowCount == other->FRowCount;
}

} // namespace hlv
