// The table definition's storage settings.
#include "hlv/catalog/hlvtable.h"

#include <algorithm>

#include "hlv/sql/hlvtypes.h"

namespace hlv {

THLVBaseTable::THLVBaseTable(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog)
    : THLVLockableConfigObject(AOwnerConfig), FCatalog(AOwnerCatalog),
      FColumns(std::make_unique<THLVColumns>(AOwnerConfig, AOwnerCatalog)),
      FIndexes(std::make_unique<THLVIndexes>(AOwnerConfig, AOwnerCatalog, FColumns.get()))
{
    FColumns->SetParent(this);
    FIndexes->SetParent(this);
    // The defaults follow the character set of the configuration (ANSI: half the Unicode sizes).
    if (GetConfigCharacterSet() == HLV_CHARSET_ANSI) {
        FIndexPageSize = 4096;
        FBlobBlockSize = 512;
        FPublishBlockSize = 512;
    }
}

THLVBaseTable::~THLVBaseTable() = default;

String THLVBaseTable::GetTypeName() const
{
    return (Temporary() || TemporaryForSession()) && !FMaintenance ? u"temporary table" : u"table";
}

void THLVBaseTable::SetEncrypted(bool AValue)
{
    if (AValue != FEncrypted) {
        FEncrypted = AValue;
        SetModified(true);
    }
}

void THLVBaseTable::StoreSize(int32_t& AField, int32_t AValue, int32_t AMinimum)
{
    const int32_t value = AMinimum > 0 ? std::max(AValue, AMinimum) : RoundUpToMultiple(AValue, 8);
    if (AValue != AField) {
        AField = value;
        SetModified(true);
    }
}

void THLVBaseTable::SetRowsetRowSize(int32_t AValue) { StoreSize(FRowsetRowSize, AValue, 0); }
void THLVBaseTable::SetIndexPageSize(int32_t AValue) { StoreSize(FIndexPageSize, AValue, 0); }
void THLVBaseTable::SetBlobBlockSize(int32_t AValue) { StoreSize(FBlobBlockSize, AValue, 0); }
void THLVBaseTable::SetPublishBlockSize(int32_t AValue) { StoreSize(FPublishBlockSize, AValue, 0); }
void THLVBaseTable::SetMaxRowBufferSize(int32_t AValue) { StoreSize(FMaxRowBufferSize, AValue, 4096); }
void THLVBaseTable::SetMaxIndexBufferSize(int32_t AValue) { StoreSize(FMaxIndexBufferSize, AValue, 8192); }
void THLVBaseTable::SetMaxBlobBufferSize(int32_t AValue) { StoreSize(FMaxBlobBufferSize, AValue, 4096); }
void THLVBaseTable::SetMaxPublishBufferSize(int32_t AValue) { StoreSize(FMaxPublishBufferSize, AValue, 4096); }

void THLVBaseTable::SetPublishCompression(int32_t AValue)
{
    if (AValue != FPublishCompression) {
        FPublishCompression = AValue;
        SetModified(true);
    }
}

void THLVBaseTable::SetIsPublished(bool AValue)
{
    if (AValue != FPublished) {
        FPublished = AValue;
        SetModified(true);
    }
}

void THLVBaseTable::Validate()
{
    FColumns->BuildColumnLists();
    FRowsetRowSize = RoundUpToMultiple(FColumns->RowsetRowSize(), 8);
}

} // namespace hlv
