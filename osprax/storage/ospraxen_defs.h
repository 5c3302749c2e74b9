// ISAM engine records shared across the storage engine: field definitions, custom SQL function declarations and the
// database server's log record, as in-memory structures. Their disk and wire images are written and read field by
// field by the code that owns each format; nothing here is copied to or from bytes as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace osprax {

class TOSPRAXExprToken;

// Pseudo field numbers: the record ID and the record hash, usable as key fields and in result columns.
constexpr uint16_t RecordIDFieldNum = 65535;
constexpr uint16_t RecordHashFieldNum = 65534;

// One field of a table, a query result or a parameter list. Texts hold at most the lengths noted (the stored forms
// are short strings of that capacity).
struct TOSPRAXFieldDefinition {
    uint16_t FieldNum = 0;        // in a table the field's position, 1-based
    std::string FieldName{};        // at most 60 characters
    std::string Description{};      // at most 100
    uint8_t DataType = 0;         // fdt* code
    uint8_t SubType = 0;          // fst* code
    uint16_t Length = 0;          // declared length of string, bytes and varbytes fields
    uint8_t Decimals = 0;         // declared decimals of BCD fields
    uint16_t DataSize = 0;        // bytes of the value in the record
    uint8_t DataDecimals = 0;     // decimals as stored
    uint16_t Offset = 0;          // offset of the has-value byte in the record
    bool Required = false;
    uint8_t CharCase = 0;
    std::string Minimum{};          // at most 100, empty for none
    std::string Maximum{};          // at most 100
    std::string Default{};          // at most 100
    uint8_t Compression = 0;      // 0..9, BLOB data
    bool ExpressionField = false; // a calculated column of a query result (no room in the record)
    TOSPRAXExprToken* ExpressionTokens = nullptr; // its expression; in memory only, never stored
    bool Hidden = false;
    std::string FieldOrigin{};      // at most 100: the source column of a result field
    uint16_t OriginFieldNum = 0;
    uint16_t FieldPos = 0;        // position found by the last look-up
    std::string FieldDatabaseOrigin{}; // at most 100
};

// A custom SQL function declared by the host. Parameters beyond ParamCount are unused.
struct TOSPRAXFunctionDefinition {
    struct TParamType {
        uint8_t DataType = 0;
        uint8_t SubType = 0;
    };
    static constexpr int MaxParams = 64;
    static constexpr int MaxNameLength = 128;

    std::string FunctionName{}; // at most 128 characters, compared without regard to case
    uint8_t ResultType = 0;
    uint8_t ResultSubType = 0;
    uint8_t ParamCount = 0;   // at most 64
    std::array<TParamType, MaxParams> ParamDefinitions{};
};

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
