// The ISAM engine under its benchmark: an initialised engine with one session, field definitions of a new table, and
// the fields of a cursor's record buffer written and read by name or by their definition.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"

namespace ospraxbench {

using namespace osprax;

// An engine manager with one session and the lock time-outs given.
class TDBEngine {
public:
    explicit TDBEngine(uint16_t ALockTimeout)
    {
        Manager.SetReadLockTimeout(ALockTimeout);
        Manager.SetWriteLockTimeout(ALockTimeout);
        Manager.SetTransLockTimeout(ALockTimeout);
        Manager.Initialize("osprax.lck");
        Session = Manager.StartSession();
        Session->SetLockWait(10);
        Session->SetLockRetries(3);
    }
    TDBEngine(const TDBEngine&) = delete;
    TDBEngine& operator=(const TDBEngine&) = delete;

    TOSPRAXDatabaseManager* Open(const std::string& ADirectory, const std::string& AName = "db")
    {
        return Session->OpenDatabase(AName, ADirectory, false, false, false);
    }

    TOSPRAXEngineManager Manager;
    TOSPRAXSessionManager* Session = nullptr;
};

// A field of a new table (numbered and laid out by the caller or the engine).
inline TOSPRAXFieldDefinition MakeField(const std::string& AName, uint8_t ADataType, uint16_t ALength = 0)
{
    TOSPRAXFieldDefinition field;
    field.FieldName = AName;
    field.DataType = ADataType;
    field.Length = ALength;
    return field;
}

// A zeroed record buffer of the cursor.
inline std::vector<uint8_t> NewRecord(TOSPRAXCursor* ACursor)
{
    return std::vector<uint8_t>(size_t(ACursor->RecordBufferSize()), 0);
}

// The stored field of that name: its null flag is the byte at Offset, its value follows.
inline const TOSPRAXFieldDefinition& FieldNamed(TOSPRAXCursor* ACursor, const std::string& AName)
{
    if (const TOSPRAXFieldDefinition* field = ACursor->TableManager()->GetFieldDefinitionByName(AName))
        return *field;
    throw std::runtime_error("no field " + AName);
}

inline void SetInteger(const TOSPRAXFieldDefinition& AField, std::vector<uint8_t>& ARecord, int32_t AValue)
{
    ARecord[AField.Offset] = 1;
    PutLEInt32(ARecord.data() + AField.Offset + 1, AValue);
}

inline void SetInteger(TOSPRAXCursor* ACursor, std::vector<uint8_t>& ARecord, const std::string& AName, int32_t AValue)
{
    SetInteger(FieldNamed(ACursor, AName), ARecord, AValue);
}

// The text cut to the field's size less its terminator, the rest of the field zeroed.
inline void SetString(const TOSPRAXFieldDefinition& AField, std::vector<uint8_t>& ARecord, const std::string& AValue)
{
    uint8_t* value = ARecord.data() + AField.Offset + 1;
    ARecord[AField.Offset] = 1;
    std::memset(value, 0, AField.DataSize);
    std::memcpy(value, AValue.data(), std::min<size_t>(AValue.size(), AField.DataSize - 1u));
}

inline void SetString(TOSPRAXCursor* ACursor, std::vector<uint8_t>& ARecord, const std::string& AName,
                      const std::string& AValue)
{
    SetString(FieldNamed(ACursor, AName), ARecord, AValue);
}

inline int32_t GetInteger(const TOSPRAXFieldDefinition& AField, const std::vector<uint8_t>& ARecord)
{
    return GetLEInt32(ARecord.data() + AField.Offset + 1);
}

inline int32_t GetInteger(TOSPRAXCursor* ACursor, const std::vector<uint8_t>& ARecord, const std::string& AName)
{
    return GetInteger(FieldNamed(ACursor, AName), ARecord);
}

} // namespace ospraxbench
