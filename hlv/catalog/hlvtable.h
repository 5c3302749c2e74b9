// The table definition as table storage reads it: the table's columns and indexes, its object and lock states, the
// check sum of its definition, and the file-level settings of its four files (row size, page and block sizes,
// cache sizes, encryption, publishing). The catalog model builds the rest of the table on this class (constraints,
// triggers, its stream form, SQL text and alteration).
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/sql/hlvcatalogobj.h"

namespace hlv {

enum THLVObjectState : uint8_t { osInTransaction, osInBatchUpdate, osInRepair, osUpdatingCheckSum };
// A set of object states; state n is bit n (1, 2, 4, 8).
using THLVObjectStates = uint8_t;

constexpr THLVObjectStates ObjectStateBit(THLVObjectState AState)
{
    return static_cast<THLVObjectStates>(1u << AState);
}

class THLVBaseTable : public THLVLockableConfigObject {
public:
    explicit THLVBaseTable(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr);
    ~THLVBaseTable() override;

    // "temporary table" for a temporary table that is not a maintenance copy, else "table".
    String GetTypeName() const override;
    THLVConfigObject* Catalog() const { return FCatalog; }
    THLVColumns& Columns() { return *FColumns; }
    THLVIndexes& Indexes() { return *FIndexes; }

    THLVObjectStates ObjectState() const { return FObjectState; }
    bool InObjectState(THLVObjectState AState) const { return (FObjectState & ObjectStateBit(AState)) != 0; }
    void StartTransaction() { FObjectState |= ObjectStateBit(osInTransaction); }
    void EndTransaction() { FObjectState &= static_cast<THLVObjectStates>(~ObjectStateBit(osInTransaction)); }
    void StartBatchUpdate() { FObjectState |= ObjectStateBit(osInBatchUpdate); }
    void EndBatchUpdate() { FObjectState &= static_cast<THLVObjectStates>(~ObjectStateBit(osInBatchUpdate)); }
    void StartRepair() { FObjectState |= ObjectStateBit(osInRepair); }
    void EndRepair() { FObjectState &= static_cast<THLVObjectStates>(~ObjectStateBit(osInRepair)); }
    void StartUpdatingCheckSum() { FObjectState |= ObjectStateBit(osUpdatingCheckSum); }
    void EndUpdatingCheckSum() { FObjectState &= static_cast<THLVObjectStates>(~ObjectStateBit(osUpdatingCheckSum)); }

    // A maintenance copy (built while a table is altered, repaired or optimised) and one of a temporary table.
    bool Maintenance() const { return FMaintenance; }
    void SetMaintenance(bool AValue) { FMaintenance = AValue; }
    bool TemporaryMaintenance() const { return FTemporaryMaintenance; }
    void SetTemporaryMaintenance(bool AValue) { FTemporaryMaintenance = AValue; }
    // The table belongs to the database's information schema.
    bool InformationSchemaTable() const { return FInformationSchemaTable; }
    void SetInformationSchemaTable(bool AValue) { FInformationSchemaTable = AValue; }

    // The CRC-32 of the definition, stored in the catalog and in every file header of the table.
    uint32_t CheckSum() const { return FCheckSum; }
    void SetCheckSum(uint32_t AValue) { FCheckSum = AValue; }
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool AValue);
    int32_t RowsetRowSize() const { return FRowsetRowSize; }
    // Rounded up to a multiple of 8.
    void SetRowsetRowSize(int32_t AValue);
    int32_t IndexPageSize() const { return FIndexPageSize; }
    void SetIndexPageSize(int32_t AValue);
    int32_t BlobBlockSize() const { return FBlobBlockSize; }
    void SetBlobBlockSize(int32_t AValue);
    int32_t PublishBlockSize() const { return FPublishBlockSize; }
    void SetPublishBlockSize(int32_t AValue);
    // Bytes of buffers each file may cache: at least 4096 (8192 for index pages).
    int32_t MaxRowBufferSize() const { return FMaxRowBufferSize; }
    void SetMaxRowBufferSize(int32_t AValue);
    int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
    void SetMaxIndexBufferSize(int32_t AValue);
    int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
    void SetMaxBlobBufferSize(int32_t AValue);
    int32_t MaxPublishBufferSize() const { return FMaxPublishBufferSize; }
    void SetMaxPublishBufferSize(int32_t AValue);
    int32_t PublishCompression() const { return FPublishCompression; }
    void SetPublishCompression(int32_t AValue);
    bool IsPublished() const { return FPublished; }
    void SetIsPublished(bool AValue);
    bool SuppressCreateWarning() const { return FSuppressCreateWarning; }
    void SetSuppressCreateWarning(bool AValue) { FSuppressCreateWarning = AValue; }

    // Lays out the columns and takes their row size rounded up to a multiple of 8 (not marked as a change).
    void Validate() override;

private:
    THLVConfigObject* FCatalog;
    std::unique_ptr<THLVColumns> FColumns;
    std::unique_ptr<THLVIndexes> FIndexes;
    THLVObjectStates FObjectState = 0;
    bool FMaintenance = false;
    bool FTemporaryMaintenance = false;
    bool FInformationSchemaTable = false;
    uint32_t FCheckSum = 0;
    bool FEncrypted = false;
    int32_t FRowsetRowSize = 24;
    int32_t FIndexPageSize = 8192;
    int32_t FBlobBlockSize = 1024;
    int32_t FPublishBlockSize = 1024;
    int32_t FMaxRowBufferSize = 32768;
    int32_t FMaxIndexBufferSize = 65536;
    int32_t FMaxBlobBufferSize = 32768;
    int32_t FMaxPublishBufferSize = 32768;
    int32_t FPublishCompression = 0;
    bool FPublished = false;
    bool FSuppressCreateWarning = false;

    void StoreSize(int32_t& AField, int32_t AValue, int32_t AMinimum);
};

} // namespace hlv
