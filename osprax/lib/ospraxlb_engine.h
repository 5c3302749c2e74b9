// What the base library needs of the engine that runs above it: the field and custom-function definition records,
// and the services of the engine manager (error recording, the custom-function registry and its hook, the data-file
// extension) behind a small interface that the engine installs while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_errors.h"

namespace osprax {

class TOSPRAXExprToken;

// One field of a table, a query result or a parameter list (custom-function and procedure parameters). Texts hold at
// most the lengths noted (the stored forms are short strings of that capacity).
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

// The services of the engine manager that the base library calls. The engine manager implements them; the engine
// instance installs its manager with SetEngineServices while it exists. Without one the base library raises its
// errors directly, knows no custom functions and takes ".dat" as the data-file extension.
class TOSPRAXEngineServices {
public:
    virtual ~TOSPRAXEngineServices() = default;
    // Records the context as the engine's last error and raises the engine error; must not return.
    virtual void RaiseLibraryError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext) = 0;
    // The first registered definition whose name equals the name without regard to case; nullptr when none.
    virtual const TOSPRAXFunctionDefinition* GetFunctionDefinitionByName(const std::string& ANameOfFunction) const = 0;
    // Calls the host's custom-function hook: the parameter values lie in AInRecordBuffer at the offsets of their
    // definitions; AResultBuffer is cleared first and holds the result when the function gives one.
    virtual void CustomFunction(const std::string& AFunctionName, uint16_t AInParamCount,
                                const TOSPRAXFieldDefinition* const* AInParamDefinitions,
                                const uint8_t* AInRecordBuffer, uint8_t AResultDataType, uint8_t AResultSubType,
                                int32_t& AResultSize, std::optional<std::vector<uint8_t>>& AResultBuffer) = 0;
    // The extension of table data files (".dat" by default); the grammar removes it from table qualifiers.
    virtual const std::string& DataExtension() const = 0;
};

// Installs the services (nullptr removes them); the caller keeps them alive while installed.
void SetEngineServices(TOSPRAXEngineServices* AServices);
// The installed services, nullptr when none.
TOSPRAXEngineServices* GetEngineServices();
// The look-up of the installed services; nullptr without services.
const TOSPRAXFunctionDefinition* FindFunctionDefinition(const std::string& ANameOfFunction);
// The data-file extension of the installed services, ".dat" without.
std::string EngineDataExtension();

} // namespace osprax
