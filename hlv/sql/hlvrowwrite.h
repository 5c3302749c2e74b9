// The row writer: given values (a prepared statement's parameters) copied straight into the stored columns of one
// row's buffer, by a plan worked out once per statement and column definitions.
#pragma once

#include <cstdint>
#include <vector>

#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

// Assigns values to target values of a row, the targets and the positions of their sources fixed. Where a target is
// a stored column of the row (a static value no computed column reads) and the source is a plain or parameter value
// of the column's type that is not NULL and fits the column, its data goes straight into the column's area of the
// row buffer (the NULL flag and data in one store, the value's changed flags set, the row marked once); every other
// pair is assigned the general way (THLVValue::Assign). Either way each target ends as that assignment leaves it.
// The plan of each column (kind, offset, length) is worked out again once the definition stamp has moved.
class THLVRowValueWriter {
public:
    // Forgets every target.
    void Clear();
    // Adds a target and the position of its source in the list that Write reads (in the order the assignments
    // run).
    void Add(THLVValue* ATarget, int32_t ASourcePosition);
    bool Empty() const { return FColumns.empty(); }
    // Assigns each target the value at its source position of ASources (which must be there, not nullptr).
    void Write(THLVValue* const* ASources);

    // How a static value's column takes a plain or parameter value of its type straight into its area: a whole
    // number of 4 or 8 bytes, Unicode text of varying length (ALength: the characters the column holds), or only
    // the general way (computed columns and every other type).
    enum TKind : uint8_t { wkGeneral, wkInt32, wkInt64, wkText };
    static TKind KindOf(THLVStaticRowValue& AValue, int32_t& ALength);
    // The data of AFrom (a plain or parameter value of the column's type that is not NULL) written into the column's
    // area AArea as the general assignment stores it, the not-NULL flag included; false, writing nothing, where the
    // general assignment is needed (a short store, text of another kind or too long for the column).
    static bool CopyContained(TKind AKind, int32_t ALength, THLVContainedValue& AFrom, uint8_t* AArea);

private:
    struct TColumn {
        THLVValue* Target = nullptr;
        int32_t Source = -1;
        TKind Kind = wkGeneral;
        // The column's type (a direct source has the same), its area's offset in the row buffer and end, and the
        // characters a text column holds.
        int32_t DataType = 0;
        int32_t Offset = 0;
        int32_t Length = 0;
    };
    std::vector<TColumn> FColumns;
    // The row of the direct targets (nullptr: none), the buffer size their areas need, and the definition stamp
    // the plan was made under (0: not made).
    THLVRowValues* FRow = nullptr;
    int64_t FEnd = 0;
    uint64_t FStamp = 0;

    void Plan();
    // The direct copy of one pair; false, changing nothing, where the general way is needed.
    static bool WriteDirect(const TColumn& AColumn, THLVValue& ASource, uint8_t* ABuffer);
};

} // namespace hlv
