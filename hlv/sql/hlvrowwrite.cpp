// The row writer: given values copied straight into the stored columns of one row's buffer.
#include "hlv/sql/hlvrowwrite.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

void THLVRowValueWriter::Clear()
{
    FColumns.clear();
    FRow = nullptr;
    FEnd = 0;
    FStamp = 0;
}

void THLVRowValueWriter::Add(THLVValue* ATarget, int32_t ASourcePosition)
{
    TColumn column;
    column.Target = ATarget;
    column.Source = ASourcePosition;
    FColumns.push_back(column);
    FStamp = 0;
}

void THLVRowValueWriter::Plan()
{
    // (Noted before the definitions are read: a change meanwhile makes the next write plan again.)
    FStamp = HLVDefinitionStamp();
    FRow = nullptr;
    FEnd = 0;
    for (TColumn& planned : FColumns) {
        planned.Kind = wkGeneral;
        if (typeid(*planned.Target) != typeid(THLVStaticRowValue))
            continue;
        auto& value = static_cast<THLVStaticRowValue&>(*planned.Target);
        THLVColumn* column = value.Column();
        // One row's buffer is written; a column without storage of its own, or one that computed columns read (its
        // change passes on to them), is assigned the general way.
        if ((FRow != nullptr && value.RowValues() != FRow) || column->Computed() || column->GetHasReferencingColumns())
            continue;
        const int64_t offset = column->RowOffset();
        if (offset < THLVColumns::RowPrefixSize)
            continue;
        planned.DataType = value.DataType();
        planned.Offset = static_cast<int32_t>(offset);
        planned.Kind = KindOf(value, planned.Length);
        if (planned.Kind == wkGeneral)
            continue;
        FRow = value.RowValues();
        FEnd = std::max(FEnd, offset + column->RowsetSize());
    }
}

THLVRowValueWriter::TKind THLVRowValueWriter::KindOf(THLVStaticRowValue& AValue, int32_t& ALength)
{
    THLVColumn* column = AValue.Column();
    const int64_t size = column->RowsetSize();
    ALength = std::max(column->Length(), 0);
    if (column->Computed())
        return wkGeneral;
    switch (AValue.DataType()) {
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME: return size >= 5 ? wkInt32 : wkGeneral;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP: return size >= 9 ? wkInt64 : wkGeneral;
    case HLV_TYPE_CHAR:
        // Unicode text of varying length: a count of characters and the characters.
        return AValue.CharacterSet() != HLV_CHARSET_ANSI && AValue.SubType() != HLV_SUBTYPE_FIXED &&
                       AValue.SubType() != HLV_SUBTYPE_GUID && size >= 3 + 2 * static_cast<int64_t>(ALength)
                   ? wkText
                   : wkGeneral;
    default: return wkGeneral;
    }
}

namespace {

// CopyContained's work, inline in Write's loop (it runs for each column of each row).
[[gnu::always_inline]] inline bool CopyIntoArea(THLVRowValueWriter::TKind AKind, int32_t ALength,
                                                THLVContainedValue& AFrom, uint8_t* AArea)
{
    using enum THLVRowValueWriter::TKind;
    THLVMemoryStream& store = AFrom.RawStream();
    const int64_t size = store.THLVMemoryStream::GetSize();
    const uint8_t* memory = store.Memory();
    if (memory == nullptr)
        return false;
    switch (AKind) {
    case wkInt32:
        if (size < 4)
            return false;
        AArea[0] = 1;
        std::memcpy(AArea + 1, memory, 4);
        return true;
    case wkInt64:
        if (size < 8)
            return false;
        AArea[0] = 1;
        std::memcpy(AArea + 1, memory, 8);
        return true;
    case wkText: {
        // Unicode text of varying length that the column holds whole (its count bounded by the store, as
        // GetDataUnicodeBuffer reads it); text the column would cut, refused or not, takes the general way.
        if (AFrom.CharacterSet() == HLV_CHARSET_ANSI || AFrom.SubType() == HLV_SUBTYPE_FIXED ||
            AFrom.SubType() == HLV_SUBTYPE_GUID || size < 4)
            return false;
        int32_t count = 0;
        std::memcpy(&count, memory, 4);
        const auto units = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(count) * 2, 0, size - 4) / 2);
        if (units > ALength || (units == 0 && count != 0))
            return false;
        AArea[0] = 1;
        const auto stored = static_cast<uint16_t>(units);
        std::memcpy(AArea + 1, &stored, 2);
        if (units > 0)
            std::memcpy(AArea + 3, memory + 4, static_cast<size_t>(units) * 2);
        return true;
    }
    default: return false;
    }
}

} // namespace

bool THLVRowValueWriter::CopyContained(TKind AKind, int32_t ALength, THLVContainedValue& AFrom, uint8_t* AArea)
{
    return CopyIntoArea(AKind, ALength, AFrom, AArea);
}

// (Inline in Write's loop: it runs for each column of each row.)
[[gnu::always_inline]] inline bool THLVRowValueWriter::WriteDirect(const TColumn& AColumn, THLVValue& ASource,
                                                                   uint8_t* ABuffer)
{
    // A parameter or plain value of exactly those classes keeps its data in its store (what its accessors read).
    const std::type_info& source = typeid(ASource);
    if (!(&source == &typeid(THLVParamValue) || &source == &typeid(THLVContainedValue) ||
          source == typeid(THLVParamValue) || source == typeid(THLVContainedValue)))
        return false;
    // (The column's place is asked again: a plan never writes where the column no longer lies.)
    auto& from = static_cast<THLVContainedValue&>(ASource);
    if (from.DataType() != AColumn.DataType || AColumn.Target->DataType() != AColumn.DataType ||
        from.THLVContainedValue::GetNull() ||
        static_cast<THLVStaticRowValue*>(AColumn.Target)->Column()->RowOffset() != AColumn.Offset)
        return false;
    return CopyIntoArea(AColumn.Kind, AColumn.Length, from, ABuffer + AColumn.Offset);
}

void THLVRowValueWriter::Write(THLVValue* const* ASources)
{
    if (FStamp != HLVDefinitionStamp())
        Plan();
    // The row is marked changed once, before any of its values is (as the first assignment would mark it).
    uint8_t* buffer = nullptr;
    if (FRow != nullptr) {
        THLVMemoryStream* stream = FRow->BufferStream();
        if (stream != nullptr && stream->Memory() != nullptr && stream->THLVMemoryStream::GetSize() >= FEnd) {
            buffer = stream->Memory();
            FRow->MarkModified();
        }
    }
    for (const TColumn& column : FColumns) {
        THLVValue& source = *ASources[column.Source];
        if (buffer == nullptr || column.Kind == wkGeneral || !WriteDirect(column, source, buffer)) {
            column.Target->Assign(source);
            continue;
        }
        static_cast<THLVStaticRowValue*>(column.Target)->SetModifiedFlags();
    }
}

} // namespace hlv
