// REPLACEABLE STAND-IN for the ISAM engine manager (see the header): error texts of the expression and import
// codes, the custom-function registry and the default value sizes.
#include "osprax/lib/ospraxlb_enginestandin.h"

#include <cstring>

namespace osprax {

namespace {

// Only four codes have a text of their own here; any other code gets the unknown-error text and
// drops every argument. ARemote is used only by OSPRAX_REMOTEINVREQUEST, and the position only by
// the filter and SQL parse texts.
std::string ErrorText(uint16_t ACode, const std::string& ARemote, const std::string& ATable,
                      const std::string& AMessage, int32_t ALine, int32_t AColumn)
{
    // The position is printed as an unsigned number, so a line of -1 would read 4294967295.
    const std::string line = std::to_string(static_cast<uint32_t>(ALine));
    const std::string column = std::to_string(static_cast<uint32_t>(AColumn));
    std::string text;
    switch (ACode) {
    case OSPRAX_INVALIDFILTER:
        text = "Filter error for the table '" + ATable + "' - " + AMessage + " at line " + line + ", column " + column;
        break;
    case OSPRAX_REMOTEINVREQUEST:
        text = "An invalid or unknown request was made to the database server at '" + ARemote + "'";
        break;
    case OSPRAX_IMPORTERROR:
        text = "An error occurred during the import into the table '" + ATable + "' - " + AMessage;
        break;
    case OSPRAX_SQLPARSE:
        text = "SQL parsing error - " + AMessage + " at line " + line + ", column " + column;
        break;
    default:
        text = "An unknown error occurred";
        break;
    }
    // Error texts are cut to 254 characters.
    if (text.size() > 254)
        text.resize(254);
    return text;
}

} // namespace

// The code is turned into text first, since both placeholders are %s. Code 11309 gives "OSPRAX
// Engine Error # 11309 " followed by AText. The context fields stay empty or 0 until RaiseError
// fills them.
EOSPRAXEngineError::EOSPRAXEngineError(uint16_t AErrorCode, const std::string& AText)
    : Exception(u"OSPRAX Engine Error # %s %s", {IntToStr(AErrorCode), AnsiToUnicode(AText)}), FErrorCode(AErrorCode)
{
}

void TOSPRAXEngineManager::RaiseError(uint16_t AErrorCode, const std::string& AErrorRemoteName,
                                      const std::string& /*AErrorUserName*/, const std::string& AErrorDatabaseName,
                                      const std::string& AErrorTableName, const std::string& /*AErrorFieldName*/,
                                      const std::string& /*AErrorIndexName*/, const std::string& AErrorMessage,
                                      const std::string& /*AErrorProcedureName*/,
                                      const std::string& /*AErrorScheduledEventName*/, int32_t AErrorLine,
                                      int32_t AErrorColumn, int32_t /*AErrorSessionID*/)
{
    EOSPRAXEngineError error(
        AErrorCode, ErrorText(AErrorCode, AErrorRemoteName, AErrorTableName, AErrorMessage, AErrorLine, AErrorColumn));
    // The constructor takes only the code and the finished text, so the context is stored here
    // through the friend declaration, before the throw. The remote name survives only inside the
    // text, and the unnamed parameters are not recorded at all.
    error.FErrorDatabaseName = AErrorDatabaseName;
    error.FErrorTableName = AErrorTableName;
    error.FErrorMessage = AErrorMessage;
    error.FErrorLine = AErrorLine;
    error.FErrorColumn = AErrorColumn;
    throw error;
}

const TOSPRAXFunctionDefinition* TOSPRAXEngineManager::GetFunctionDefinitionByName(
    std::string_view ANameOfFunction) const
{
    // The lock covers the search only. The caller uses the returned pointer after the lock is
    // released, which works because entries do not move, but the pointer must not be used after
    // ClearFunctionDefinitions.
    std::lock_guard<std::mutex> guard(FLock);
    for (const TOSPRAXFunctionDefinition& definition : FFunctionDefinitions) {
        // Byte 0 holds the length and the characters start at byte 1. The cap keeps the view
        // inside the 129-byte array: a length byte of 200 is read as 128.
        const std::string_view name(reinterpret_cast<const char*>(definition.FunctionName + 1),
                                    std::min<size_t>(definition.FunctionName[0], 128));
        if (CompareTextNoCase(name, ANameOfFunction) == 0)
            return &definition;
    }
    return nullptr;
}

void TOSPRAXEngineManager::AddFunctionDefinition(const TOSPRAXFunctionDefinition& ADefinition)
{
    std::lock_guard<std::mutex> guard(FLock);
    // The real manager holds at most 1,024 definitions whose addresses stay put; so does this one.
    if (FFunctionDefinitions.capacity() == 0)
        FFunctionDefinitions.reserve(1024);
    // A definition beyond the 1,024th is dropped without an error, because growing the vector
    // would move the entries that callers point to.
    if (FFunctionDefinitions.size() < 1024)
        FFunctionDefinitions.push_back(ADefinition);
}

void TOSPRAXEngineManager::ClearFunctionDefinitions()
{
    std::lock_guard<std::mutex> guard(FLock);
    // Clearing keeps the vector's capacity, so later registrations reuse the same storage and the
    // reserve is not repeated.
    FFunctionDefinitions.clear();
}

TOSPRAXEngineManager* GetEngineManager()
{
    // Built on the first call, which C++ makes thread-safe for a local static. Callers share the
    // object and must not delete it.
    static TOSPRAXEngineManager manager;
    return &manager;
}

uint16_t GetDefaultDataSize(uint8_t ADataType, uint8_t ASubType)
{
    switch (ADataType) {
    case fdtString:
        // A string subtype other than wide or GUID falls through to the plain string size.
        return ASubType == fstWideChar ? DefaultWideStringSize : ASubType == fstGUID ? DefaultGUIDSize
                                                                                      : DefaultStringSize;
    case fdtBlob:
    case fdtBytes:
    case fdtVarBytes:
        return DefaultStringSize;
    case fdtDate:
    case fdtInteger:
    case fdtTime:
        return 4;
    case fdtBoolean:
    case fdtSmallInt:
    case fdtWord:
        return 2;
    case fdtFloat:
    case fdtTimestamp:
    case fdtLargeInt:
        return 8;
    case fdtBCD:
        return BCDSize;
    default:
        return 0;
    }
}

} // namespace osprax
