// ISAM engine records shared across the storage engine: the pseudo field numbers and the database server's log
// record, as in-memory structures (field definitions and custom SQL function declarations come from the base
// library). Their disk and wire images are written and read field by field by the code that owns each format; nothing
// here is copied to or from bytes as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "osprax/lib/ospraxlb_engine.h"

namespace osprax {

// Pseudo field numbers: the record ID and the record hash, usable as key fields and in result columns.
constexpr uint16_t RecordIDFieldNum = 65535;
constexpr uint16_t RecordHashFieldNum = 65534;

// The database server's log: category and kind of an entry.
enum TLogCategory : uint8_t { lcInformation, lcWarning, lcError };

enum TLogEventType : uint8_t {
    leNone,
    leServerStart,
    leServerStop,
    leConnect,
    leReconnect,
    leDisconnect,
    leLogin,
    leLogout,
    leDeadSession,
    leNoSession,
    leAddressBlock,
    leMaxConnect,
    leInvalidLogin,
    leLoginDenied,
    leConfiguration,
    leScheduledEvent,
    leEncryptionMismatch,
    leVersionMismatch
};

// One entry of the database server's log. The engine manager only passes it between the server and the host.
struct TOSPRAXLogRecord {
    double DateTime = 0;             // local date-time of the event
    TLogCategory Category = lcInformation;
    TLogEventType EventType = leNone;
    std::string Text{};                // at most 255 characters
    int64_t ServerVersion = 0;       // fixed point x 10,000
    int64_t ClientVersion = 0;       // 0 for events without a client
    std::string ClientAddress{};       // at most 60
    bool ClientEncrypted = false;
    std::string ClientUser{};          // at most 30
    uint16_t ClientRequest = 0;      // request code, 0 when none
    std::string ClientRequestName{};   // at most 30
    int32_t ClientThread = 0;
    int32_t ClientSession = 0;
};

// Days of the week (Sunday first) and months on which a scheduled event of the database server runs.
using TOSPRAXConfigDays = std::array<bool, 7>;
using TOSPRAXConfigMonths = std::array<bool, 12>;

} // namespace osprax
