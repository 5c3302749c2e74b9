// Test writer of the ISAM cursor tests: appends and deletes records through a cursor's data file and keeps every
// index of the table in step through the cursor's index trees, under the table's write lock, flushed at the end.
// (The cursor's own record editing comes with its editing operations; until then this is how tests fill tables.)
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/storage/ospraxen_defs.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace ospraxtest {

using namespace osprax;

// An empty record of the cursor (the stored record and the slots of its computed columns).
inline std::vector<uint8_t> NewRecord(TOSPRAXCursor* ACursor)
{
    return std::vector<uint8_t>(size_t(ACursor->RecordBufferSize()), 0);
}

inline const TOSPRAXFieldDefinition& PhysicalField(TOSPRAXCursor* ACursor, const std::string& AName)
{
    const TOSPRAXFieldDefinition* field = ACursor->TableManager()->GetFieldDefinitionByName(AName);
    if (field == nullptr)
        throw std::runtime_error("no field " + AName);
    return *field;
}

inline void SetInteger(TOSPRAXCursor* ACursor, std::vector<uint8_t>& ARecord, const std::string& AName,
                       int32_t AValue)
{
    const TOSPRAXFieldDefinition& field = PhysicalField(ACursor, AName);
    ARecord[field.Offset] = 1;
    PutLEInt32(ARecord.data() + field.Offset + 1, AValue);
}

inline void SetString(TOSPRAXCursor* ACursor, std::vector<uint8_t>& ARecord, const std::string& AName,
                      const std::string& AValue)
{
    const TOSPRAXFieldDefinition& field = PhysicalField(ACursor, AName);
    ARecord[field.Offset] = 1;
    std::memset(ARecord.data() + field.Offset + 1, 0, field.DataSize);
    std::memcpy(ARecord.data() + field.Offset + 1, AValue.data(), std::min<size_t>(AValue.size(), field.DataSize - 1u));
}

inline int32_t GetInteger(TOSPRAXCursor* ACursor, const std::vector<uint8_t>& ARecord, const std::string& AName)
{
    return GetLEInt32(ARecord.data() + PhysicalField(ACursor, AName).Offset + 1);
}

inline std::string GetString(TOSPRAXCursor* ACursor, const std::vector<uint8_t>& ARecord, const std::string& AName)
{
    const TOSPRAXFieldDefinition& field = PhysicalField(ACursor, AName);
    return std::string(reinterpret_cast<const char*>(ARecord.data() + field.Offset + 1),
                       strnlen(reinterpret_cast<const char*>(ARecord.data() + field.Offset + 1), field.DataSize));
}

// Runs AChange under the table's write lock and flushes; the active index is restored afterwards.
template <typename TChange>
inline void LockedChange(TOSPRAXCursor* ACursor, TChange AChange)
{
    const uint8_t previous = ACursor->IndexPos();
    ACursor->WriteLockTable();
    try {
        AChange();
        ACursor->SelectIndexPos(previous);
        ACursor->TableManager()->FlushBuffers(true, false, false, false, false);
    } catch (...) {
        ACursor->SelectIndexPos(previous);
        ACursor->WriteUnlockTable();
        throw;
    }
    ACursor->WriteUnlockTable();
    ACursor->SynchLastUpdateStamps();
}

// Appends ARecord (fields filled, header bytes are set here) and adds its keys to every index; a duplicate key of a
// unique index raises the key violation before anything is written. The caller holds the write lock (LockedChange).
// The new record's number.
inline int32_t InsertRecord(TOSPRAXCursor* ACursor, std::vector<uint8_t> ARecord)
{
    int32_t number = 0;
    {
        TOSPRAXTableManager* table = ACursor->TableManager();
        const int32_t id = table->GetLastRecordID() == 2147483647 ? 1 : table->GetLastRecordID() + 1;
        TOSPRAXCursor::PutRecordID(id, ARecord.data());
        const uint8_t count = ACursor->IndexCount();
        std::vector<std::vector<uint8_t>> keys;
        for (uint8_t position = 0; position <= count; ++position) {
            ACursor->SelectIndexPos(position);
            std::vector<uint8_t> key(ACursor->KeySize(), 0);
            ACursor->GetKeyValues(ARecord.data(), key.data());
            if (ACursor->KeyUnique() && ACursor->KeyExists(key.data()))
                ACursor->RaiseKeyViolation();
            keys.push_back(std::move(key));
        }
        TOSPRAXRecord* slot = ACursor->AllocateRecord();
        number = slot->Number();
        table->GetNextRecordID();
        TOSPRAXCursor::PutRecordStatus(rsActive, ARecord.data());
        TOSPRAXCursor::PutRecordNo(number, ARecord.data());
        TOSPRAXCursor::PutRecordHash(table->DataFile()->CalcRecordHash(ARecord.data()), ARecord.data());
        slot->CopyBuffer(ARecord.data());
        slot->SetIsDirty(true);
        ACursor->PutRecord(slot);
        table->IncRecordCount();
        for (uint8_t position = 0; position <= count; ++position) {
            ACursor->SelectIndexPos(position);
            ACursor->AddIndexKey(keys[position].data(), number);
        }
    }
    return number;
}

// InsertRecord as one change of its own.
inline int32_t AppendRecord(TOSPRAXCursor* ACursor, const std::vector<uint8_t>& ARecord)
{
    int32_t number = 0;
    LockedChange(ACursor, [&] { number = InsertRecord(ACursor, ARecord); });
    return number;
}

// Deletes the record and removes its keys from every index (the caller holds the write lock).
inline void RemoveRecord(TOSPRAXCursor* ACursor, int32_t ANumber)
{
    {
        std::vector<uint8_t> record = NewRecord(ACursor);
        if (!ACursor->ReadRecordToBuffer(ANumber, false, OSPRAXDirectionNone, record.data(), false))
            throw std::runtime_error("record not read");
        const uint8_t count = ACursor->IndexCount();
        for (uint8_t position = 0; position <= count; ++position) {
            ACursor->SelectIndexPos(position);
            std::vector<uint8_t> key(ACursor->KeySize(), 0);
            ACursor->GetKeyValues(record.data(), key.data());
            ACursor->RemoveIndexKey(key.data());
        }
        TOSPRAXRecord* slot = nullptr;
        if (!ACursor->GetRecord(ANumber, false, OSPRAXDirectionNone, slot, false))
            throw std::runtime_error("record not delivered");
        ACursor->DeallocateRecord(slot);
        ACursor->PutRecord(slot);
        ACursor->TableManager()->DecRecordCount();
    }
}

// RemoveRecord as one change of its own.
inline void DeleteRecord(TOSPRAXCursor* ACursor, int32_t ANumber)
{
    LockedChange(ACursor, [&] { RemoveRecord(ACursor, ANumber); });
}

// The record numbers of the active index in key order (a walk along the leaves).
inline std::vector<int32_t> IndexOrder(TOSPRAXCursor* ACursor)
{
    std::vector<int32_t> numbers;
    TOSPRAXPage* page = nullptr;
    bool retry = false;
    if (!ACursor->GetRootPage(page, retry))
        return numbers;
    while (!page->IsLeaf()) {
        const int32_t child = page->GetRecordNumber(1);
        ACursor->PutPage(page);
        if (!ACursor->GetPage(child, page))
            throw std::runtime_error("page not delivered");
    }
    for (;;) {
        for (int32_t slot = 1; slot <= page->GetNumberOfKeys(); ++slot)
            numbers.push_back(page->GetRecordNumber(slot));
        const int32_t right = page->GetRightNumber();
        ACursor->PutPage(page);
        if (right == 0)
            break;
        if (!ACursor->GetPage(right, page))
            throw std::runtime_error("page not delivered");
    }
    return numbers;
}

} // namespace ospraxtest
