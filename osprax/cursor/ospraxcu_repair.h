// ISAM table cursor: the verification and repair of a closed table, done for the cursor on its table: headers,
// records, BLOB chains, index trees, full-text entries and counters walked end to end, each finding logged and,
// in a repair, fixed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"

namespace osprax {

class TOSPRAXTableRepair {
public:
    explicit TOSPRAXTableRepair(TOSPRAXCursor& ACursor) : FCursor(ACursor) {}
    TOSPRAXTableRepair(const TOSPRAXTableRepair&) = delete;
    TOSPRAXTableRepair& operator=(const TOSPRAXTableRepair&) = delete;

    // The local work of the cursor's operations of the same names (described there), after the cursor's checks.
    bool VerifyBlobBlocks(bool AVerifyOnly, int32_t& ABlockNumber, int32_t ASignature, int32_t ARecordNumber,
                          int32_t ARecordID, bool AFixBlobSignatures);
    bool RepairTable(bool AVerifyOnly, bool AFixBlobSignatures, bool ASendProgress, bool ASendLog,
                     bool AForceIndexRebuild, bool ARecoverDeletedRecords);

private:
    TOSPRAXCursor& FCursor;
    // Empties the index file and inserts the keys of every live record; records that break a unique index are
    // deleted and logged. Answers the records deleted.
    int32_t RebuildAllIndexes(bool AForced, bool& AAnswer);
    // Full-text hooks of verification and repair: the parameters (false when unreadable; a repair installs the
    // defaults), whether a record's words are all indexed, and the maintenance of its words during a rebuild.
    bool RepairTextIndexParams(bool AVerifyOnly);
    bool TextWordsIndexed(const uint8_t* ARecordBuffer, int32_t ARecordNumber);
};

} // namespace osprax
