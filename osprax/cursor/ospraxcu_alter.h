// ISAM table cursor: the alteration of a closed table to new settings and definitions, done for the cursor on its
// table: the rows copied into a new table swapped in safely, changed indexes rebuilt in place, or only the
// definitions and header rewritten.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"

namespace osprax {

class TOSPRAXTableAlteration {
public:
    explicit TOSPRAXTableAlteration(TOSPRAXCursor& ACursor) : FCursor(ACursor) {}
    TOSPRAXTableAlteration(const TOSPRAXTableAlteration&) = delete;
    TOSPRAXTableAlteration& operator=(const TOSPRAXTableAlteration&) = delete;

    // The local work of the cursor's operation of the same name (described there), after the cursor's checks.
    void AlterTable(const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups, bool ASendProgress,
                    bool ASendDataLost, TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                    TOSPRAXIndexDefinitions& AIndexes);

private:
    TOSPRAXCursor& FCursor;
    void ReportLoss(uint8_t ACause, const std::string& AContextInfo, TOSPRAXLossAnswers& AAnswers);
    // Whether the stored index at APosition differs from ANew (key fields of ANew as numbers of ANewFields).
    bool IndexChangedAt(uint8_t APosition, const TOSPRAXIndexDefinition& ANew,
                        const TOSPRAXFieldDefinitions& ANewFields) const;
    void AlterDefinitions(const TOSPRAXNewTableSettings& ASettings, const TOSPRAXFieldDefinitions& AFields,
                          uint8_t ANumberOfIndexes, const TOSPRAXIndexDefinitions& AIndexes);
    void AlterByCopy(TOSPRAXDatabaseManager* ATemp, const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups,
                     const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                     const TOSPRAXIndexDefinitions& AIndexes);
    // One field of an old row into the new row of ATarget (converted; a loss reported when it cannot be).
    void CarryFieldValue(const uint8_t* ARecord, const TOSPRAXFieldDefinition& AOld, uint16_t AOldPos,
                         TOSPRAXCursor* ATarget, uint8_t* ARow, const TOSPRAXFieldDefinition& ANew,
                         TOSPRAXLossAnswers& AAnswers, std::vector<uint8_t>& AValue);
    void AlterByIndexRebuild(TOSPRAXDatabaseManager* ATemp, const TOSPRAXNewTableSettings& ASettings,
                             bool ASuppressBackups, const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                             const TOSPRAXIndexDefinitions& AIndexes);
    // Removes a row that broke a rebuilt unique index: its keys from every index not in ARebuilt, its count, BLOB
    // values and full-text words, and its slot.
    void PurgeRecord(int32_t ANumber, const std::array<bool, IndexDefinitionSlots>& ARebuilt);
};

} // namespace osprax
