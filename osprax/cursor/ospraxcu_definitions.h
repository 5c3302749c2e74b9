// ISAM engine table definitions: the checks and completion of field and index definitions before a table is created
// or restructured, the index page size that fits the largest key, and the comparisons that tell a structure change
// whether records or keys must be rebuilt.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_engine.h"
#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

// The names an error of a definition check carries: the table name as the cursor knows it, the table's proper name
// (without path and extension) and the database's proper name.
struct TOSPRAXDefinitionNames {
    std::string TableName{};
    std::string ProperTableName{};
    std::string DatabaseName{};
};

using TOSPRAXFieldDefinitions = std::vector<TOSPRAXFieldDefinition>;
// Position 0 the primary index, 1 to 30 the secondary indexes, 31 the full-text index.
using TOSPRAXIndexDefinitions = std::array<TOSPRAXIndexDefinition, IndexDefinitionSlots>;

// The settings of a table besides its fields and indexes that the checks look at.
struct TOSPRAXTableSettings {
    int32_t LocaleID = 0;
    bool Encrypted = false;
    std::string Password{};
    int32_t IndexPageSize = 4096;
    int32_t BlobBlockSize = 512;
    int32_t LastAutoIncID = 0;
};

// Rounds a page or block size up to the next multiple of 8.
int32_t RoundUpToMultipleOf8(int32_t ASize);

// Checks a whole table definition in the engine's order (password, locale, counts, sizes, fields, indexes) and
// completes the definitions in place. Raises the engine error of the first failed check.
void ValidateTableDefinition(const TOSPRAXTableSettings& ASettings, TOSPRAXFieldDefinitions& AFields,
                             uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes,
                             bool AAllowExpressionFields, const TOSPRAXDefinitionNames& ANames);

// Checks and completes field definitions (trimmed names, lengths, sizes); with AAssignOffsets the record is laid
// out after the record header.
void ValidateFieldDefinitions(bool AAssignOffsets, TOSPRAXFieldDefinitions& AFields, bool AAllowExpressionFields,
                              const TOSPRAXDefinitionNames& ANames);

// Checks and completes the index definitions 0 to ANumberOfIndexes and 31: names, key fields, key sizes, the
// automatic primary key and the full-text index.
void ValidateIndexDefinitions(int32_t AIndexPageSize, uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes,
                              const TOSPRAXFieldDefinitions& AFields, const TOSPRAXDefinitionNames& ANames);

// The smallest index page size among 4096, 8192 and 16384 whose keys may be 256, 512 or any bytes long. The
// definitions are not changed; a key field that names no field counts nothing.
int32_t GetMaxPageSize(const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                       const TOSPRAXIndexDefinitions& AIndexes);

// Whether a changed field definition means the records must be rewritten.
bool FieldDefinitionChanged(const TOSPRAXFieldDefinition& AOld, const TOSPRAXFieldDefinition& ANew);

// Whether an index must be rebuilt. AExisting's key fields hold field positions of AExistingFields (after
// MapIndexFieldNumbersToPositions); ANew's hold field numbers of ANewFields.
bool IndexDefinitionChanged(const TOSPRAXIndexDefinition& AExisting, const TOSPRAXFieldDefinitions& AExistingFields,
                            const TOSPRAXIndexDefinition& ANew, const TOSPRAXFieldDefinitions& ANewFields);

// Replaces each key field number that names a field of the list by that field's 1-based position; pseudo fields and
// unknown numbers stay.
void MapIndexFieldNumbersToPositions(TOSPRAXIndexDefinition& AIndex, const TOSPRAXFieldDefinitions& AFields);

} // namespace osprax
