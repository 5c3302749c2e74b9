// Fuzz target: ISAM SQL statement text into the statement manager's parser (no database, so no table is opened).
// A text either prepares or fails with an engine error; a prepared statement's parameters are described and the
// statement text with its password masked is built. Anything else (a crash, a sanitizer report, a foreign exception,
// a stack overflow from deep nesting) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"

using namespace osprax;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize > 1 << 16)
        return 0;
    static const bool unconfined = [] {
        SetConfineSQLTablePaths(false);
        return true;
    }();
    (void)unconfined;
    const std::string text(reinterpret_cast<const char*>(AData), ASize);
    TOSPRAXStatementManager statement(nullptr);
    try {
        statement.PrepareStatement(text);
    } catch (const EOSPRAXEngineError&) {
        return 0;
    }
    (void)statement.MaskedStatementText();
    std::vector<TOSPRAXFieldDefinition> definitions;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t*> blobs;
    try {
        statement.GetStatementParameters(definitions, buffer, blobs);
    } catch (const EOSPRAXEngineError&) {
    }
    for (uint8_t*& blob : blobs)
        FreeAndNilMemory(blob);
    return 0;
}
