// REPLACEABLE STAND-IN for the ISAM engine manager: only the services that the expression engine and the import
// scanner call (error raising with its texts, the custom-function registry, the data-file extension, default value
// sizes). When the storage layer's engine manager lands, delete this file and its .cpp and include that header here.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

// Engine error codes raised by the expression front end and the import scanner.
// "Filter error for the table '%s' - %s at line %u, column %u"
constexpr uint16_t OSPRAX_INVALIDFILTER = 10051;
// "An invalid or unknown request was made to the database server at '%s'"
constexpr uint16_t OSPRAX_REMOTEINVREQUEST = 11308;
// "An error occurred during the import into the table '%s' - %s"
constexpr uint16_t OSPRAX_IMPORTERROR = 11309;
// "SQL parsing error - %s at line %u, column %u"
constexpr uint16_t OSPRAX_SQLPARSE = 11949;

#pragma pack(push, 1)
// One custom SQL function as the host declares it: the name as a counted text (length byte, then up to 128
// characters), the result type and subtype, and a data type and subtype for each parameter in order.
struct TOSPRAXFunctionDefinition {
    uint8_t FunctionName[129];
    uint8_t ResultType;
    uint8_t ResultSubType;
    uint8_t ParamCount;
    uint8_t ParamDefinitions[64][2];
};
#pragma pack(pop)

// The engine's failure: a 16-bit code and the context it was raised with; the message reads
// "OSPRAX Engine Error # <code> <text>".
class EOSPRAXEngineError : public Exception {
public:
    EOSPRAXEngineError(uint16_t AErrorCode, const std::string& AText);

    uint16_t ErrorCode() const { return FErrorCode; }
    const std::string& ErrorDatabaseName() const { return FErrorDatabaseName; }
    const std::string& ErrorTableName() const { return FErrorTableName; }
    const std::string& ErrorMessage() const { return FErrorMessage; }
    int32_t ErrorLine() const { return FErrorLine; }
    int32_t ErrorColumn() const { return FErrorColumn; }

private:
    friend class TOSPRAXEngineManager;
    uint16_t FErrorCode;
    std::string FErrorDatabaseName;
    std::string FErrorTableName;
    std::string FErrorMessage;
    int32_t FErrorLine = 0;
    int32_t FErrorColumn = 0;
};

class TOSPRAXEngineManager : public TOSPRAXBaseObject {
public:
    TOSPRAXEngineManager() = default;

    // Raises EOSPRAXEngineError for the code with the context given; never returns.
    [[noreturn]] void RaiseError(uint16_t AErrorCode, const std::string& AErrorRemoteName,
                                 const std::string& AErrorUserName, const std::string& AErrorDatabaseName,
                                 const std::string& AErrorTableName, const std::string& AErrorFieldName,
                                 const std::string& AErrorIndexName, const std::string& AErrorMessage,
                                 const std::string& AErrorProcedureName, const std::string& AErrorScheduledEventName,
                                 int32_t AErrorLine, int32_t AErrorColumn, int32_t AErrorSessionID);

    // The first registered definition whose name equals ANameOfFunction ignoring case; nullptr when none.
    const TOSPRAXFunctionDefinition* GetFunctionDefinitionByName(std::string_view ANameOfFunction) const;
    // Registration by the host (the real manager asks the host once when it starts).
    void AddFunctionDefinition(const TOSPRAXFunctionDefinition& ADefinition);
    void ClearFunctionDefinitions();

    const std::string& DataExtension() const { return FDataExtension; }

private:
    mutable std::mutex FLock;
    std::vector<TOSPRAXFunctionDefinition> FFunctionDefinitions;
    std::string FDataExtension = ".dat";
};

// The engine manager of the process.
TOSPRAXEngineManager* GetEngineManager();

// The buffer size of a computed value without a declared length: string 513 (wide characters 256, GUID 39); BLOB,
// bytes and varbytes 513; date, integer, time 4; boolean, smallint, word 2; float, timestamp, largeint 8; BCD 34;
// any other type 0.
uint16_t GetDefaultDataSize(uint8_t ADataType, uint8_t ASubType);

} // namespace osprax
