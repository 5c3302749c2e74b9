// The abstract row walker: one rowset or one index seen as an ordered set of rows with a current position, flags
// for the beginning and the end of the set, and a range check through which a derived navigator restricts the rows
// it accepts. Table storage implements it for the row file and for indexes; cursors and filters derive from those.
// Directions: 0 or 1 forward, 2 backward. A move that finds the stored rows changed by another session sets
// FoundChanges and stops at once; its caller starts over.
#pragma once

#include <cstdint>

#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVValues;

class THLVNavigator : public THLVBaseObject {
public:
    bool BoF() const { return FBOF; }
    bool EoF() const { return FEOF; }
    void SetBoF(bool AValue) { FBOF = AValue; }
    void SetEoF(bool AValue) { FEOF = AValue; }
    int32_t RowCount() { return GetRowCount(); }
    int32_t RowNumber() { return GetRowNumber(); }

    virtual int32_t GetRowCount() = 0;
    // Leaves no current row.
    virtual void ClearPosition() = 0;
    // Whether ARowNumber lies in the active range for the direction; AAtEnd when the range's end in that direction
    // has been passed. The base accepts every row.
    virtual bool CheckRange(int32_t ARowNumber, int32_t ADirection, bool& AAtEnd);
    // 0 when there is no current row.
    virtual int32_t GetRowNumber() = 0;
    // How many rows to read ahead; 1 in the base.
    virtual int32_t GetReadAhead(int32_t AStartingRowNumber, int32_t ADirection, int32_t AMaxReadAhead);
    // Positions on the first row whose key matches; 0 when found.
    virtual int32_t Search(THLVValues& ASearchValues, int32_t APartialLength, bool ACaseInsensitive,
                           bool& AFoundChanges) = 0;
    virtual bool GotoNumber(int32_t ANewNumber, int32_t ADirection, bool& AFoundChanges) = 0;
    virtual void GotoSequenceNumber(int32_t ANewSequenceNumber, bool& AFoundChanges) = 0;
    virtual bool First(bool& AFoundChanges);
    virtual bool Next(bool& AFoundChanges) = 0;
    virtual bool Prior(bool& AFoundChanges) = 0;
    virtual bool Last(bool& AFoundChanges);
    // Lands on a row that CheckRange accepts, searching first in ADirection and then the other way; with no such
    // row (or no rows) the position is cleared and both flags are set. Entered again while it runs, it returns at
    // once.
    virtual void ValidatePosition(int32_t ADirection, bool& AFoundChanges);

protected:
    bool FBOF = false;
    bool FEOF = false;
    bool FValidating = false;
};

} // namespace hlv
