// ISAM table cursor: the upgrade of a closed table of an older version, done for the cursor on its table: a new
// table built from the old files and swapped in under the upgrade extensions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"

namespace osprax {

class TOSPRAXTableUpgrade {
public:
    explicit TOSPRAXTableUpgrade(TOSPRAXCursor& ACursor) : FCursor(ACursor) {}
    TOSPRAXTableUpgrade(const TOSPRAXTableUpgrade&) = delete;
    TOSPRAXTableUpgrade& operator=(const TOSPRAXTableUpgrade&) = delete;

    // The local work of the cursor's operation of the same name (described there), after the cursor's checks.
    static std::string UpgradeConstraintText(const std::string& AText, uint8_t ADataType);
    void UpgradeTable(bool ASendProgress, bool ASendLog);

private:
    TOSPRAXCursor& FCursor;
    // The records of an old data file into ATarget's slots of the same numbers; BLOB values (from
    // ReadOldBlobValues, by first block) are written into new chains of the target.
    void UpgradeRecords(TOSPRAXEngineFile& AData, const TOSPRAXOldDataHeader& AOld, uint8_t AVersion,
                        int32_t ADefinitionSize, const std::vector<uint16_t>& AOldOffsets, TOSPRAXCursor* ATarget,
                        const std::map<int32_t, std::vector<uint8_t>>& AValues, const std::function<void()>& ACorrupt);
    // The values of an old BLOB file by the block number that starts each.
    std::map<int32_t, std::vector<uint8_t>> ReadOldBlobValues(const std::string& ABase,
                                                              const TOSPRAXOldDataHeader& AOld, uint8_t AVersion,
                                                              const std::function<void()>& ACorrupt);
    void SwapInUpgradedTable(TOSPRAXDatabaseManager* ATempDatabase, const std::string& ATempTableName);
};

} // namespace osprax
