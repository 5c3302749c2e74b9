// Helpers of the row, cursor and table-storage tests: column sets built in code and row values whose BLOB store
// and computed-column evaluation live in the test.
#pragma once

#include <cstring>
#include <functional>
#include <map>

#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvtypes.h"

namespace hlvtest {

// Appends a column with the next ID (the list's character set applies to its sizes).
inline hlv::THLVColumn* AddColumn(hlv::THLVColumns& AColumns, const String& AName, int32_t ADataType,
                                  int32_t ALength = 0, int32_t ASubType = 0)
{
    auto* column = new hlv::THLVColumn();
    column->SetParent(&AColumns);
    column->SetName(AName);
    column->SetID(AColumns.Count() + 1);
    column->SetDataType(ADataType);
    if (ASubType != 0)
        column->SetSubType(ASubType);
    if (ALength != 0)
        column->SetLength(ALength);
    AColumns.Add(column);
    return column;
}

// The hidden Integer row-ID column every table starts with.
inline hlv::THLVColumn* AddRowIDColumn(hlv::THLVColumns& AColumns)
{
    hlv::THLVColumn* column = AddColumn(AColumns, u"__RowID", hlv::HLV_TYPE_INTEGER);
    column->SetHidden(true);
    AColumns.BuildColumnLists();
    return column;
}

inline TBytes StreamBytes(hlv::THLVMemoryStream& AStream)
{
    return TBytes(AStream.Memory(), AStream.Memory() + AStream.Size());
}

// Row values that keep BLOBs in a map and evaluate computed columns with a handler.
class TTestRowValues : public hlv::THLVRowValues {
public:
    using THLVRowValues::THLVRowValues;

    void LoadBlob(int32_t ABlockNumber, hlv::THLVMemoryStream& AStream, bool /*ACompressed*/) override
    {
        ++BlobLoads;
        const TBytes& bytes = Blobs.at(ABlockNumber);
        AStream.SetSize(static_cast<int64_t>(bytes.size()));
        if (!bytes.empty())
            std::memcpy(AStream.Memory(), bytes.data(), bytes.size());
    }
    void SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, hlv::THLVMemoryStream& AStream,
                  int32_t /*ACompression*/, int32_t& AStoredSize) override
    {
        if (ABlockNumber < 1)
            ABlockNumber = NextBlock++;
        Blobs[ABlockNumber] = StreamBytes(AStream);
        AStoredSize = static_cast<int32_t>(AStream.Size());
        SavedVersion = ARowVersion;
    }
    void EvaluateComputedColumn(hlv::THLVExprToken* /*AToken*/, hlv::THLVValue& AValue) override
    {
        ++Evaluations;
        if (Evaluate)
            Evaluate(AValue);
    }

    std::map<int32_t, TBytes> Blobs;
    int32_t NextBlock = 1;
    int32_t SavedVersion = 0;
    int BlobLoads = 0;
    int Evaluations = 0;
    std::function<void(hlv::THLVValue&)> Evaluate;
};

} // namespace hlvtest
