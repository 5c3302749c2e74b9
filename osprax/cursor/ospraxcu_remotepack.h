// ISAM table cursor of a remote session: the items of a new or altered table's settings and definitions as the
// server's create and alter requests read them.
#pragma once

#include "osprax/protocol/ospraxcs.h"
#include "osprax/cursor/ospraxcu_cursor.h"

namespace osprax {

// Locale, versions, encryption, password, description, page and block sizes, last auto-increment value, then the
// text-index parameters (stop-word count, -1 for the engine's own words, the words, the two character sets).
void PackNewTableSettings(TOSPRAXFrameCodec& ACodec, const TOSPRAXNewTableSettings& ASettings);
// The field count and definitions, the secondary index count, the primary and secondary indexes, the full-text index.
void PackTableStructure(TOSPRAXFrameCodec& ACodec, const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                        const TOSPRAXIndexDefinitions& AIndexes);

} // namespace osprax
