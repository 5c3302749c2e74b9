// Fuzz target: the cursor stream reader's checks. Any bytes, read as the chunk of column names and then as row
// values of every data type, are either refused or read wholly within the bytes: a value that is accepted lies
// inside the chunk and loads into a value of its type without reading past the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hlv/common/hlvstream.h"
#include "hlv/db/cursor/hlvlocalcursor_stream.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalue.h"

using namespace hlv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    for (int32_t characterSet : {0, 1}) {
        THLVMemoryStream chunk(characterSet);
        chunk.Write(AData, static_cast<int64_t>(ASize));
        chunk.SetPosition(0);
        TStringArray names;
        if (ReadCursorStreamColumns(chunk, names) &&
            (names.empty() || names.size() > static_cast<size_t>(HLVCursorStreamMaxColumns) ||
             chunk.Position() > chunk.Size()))
            std::abort();
        for (int32_t type = HLV_TYPE_NONE; type <= HLV_TYPE_DAY_TIME; ++type) {
            chunk.SetPosition(0);
            while (chunk.Available() > 0) {
                const int64_t at = chunk.Position();
                if (!SkipCursorStreamValue(chunk, type))
                    break;
                if (chunk.Position() > chunk.Size() || chunk.Position() <= at)
                    std::abort();
                const int64_t end = chunk.Position();
                chunk.SetPosition(at);
                THLVContainedValue value(characterSet);
                value.SetDataType(type);
                value.Load(chunk);
                if (chunk.Position() != end)
                    std::abort();
            }
        }
    }
    return 0;
}
