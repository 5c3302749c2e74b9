// The ordering families of Char (>=, >, <=, <) in their 36 location forms: unsigned 16-bit code units; an Integer
// converted to its low 16 bits.
#include "vm/cvncomparekit.h"

namespace {

using TCharGreaterEqual = TCVNCompareOperation<eoGE, TCVNCharComparand>;
using TCharGreaterThan = TCVNCompareOperation<eoGT, TCVNCharComparand>;
using TCharLessEqual = TCVNCompareOperation<eoLE, TCVNCharComparand>;
using TCharLessThan = TCVNCompareOperation<eoLT, TCVNCharComparand>;

constexpr TCVNInstructionClass OrderCharClasses[] = {
    CVN_BINARY_FAMILY(Char, GreaterEqual, TCharGreaterEqual)
    CVN_BINARY_FAMILY(Char, GreaterThan, TCharGreaterThan)
    CVN_BINARY_FAMILY(Char, LessEqual, TCharLessEqual)
    CVN_BINARY_FAMILY(Char, LessThan, TCharLessThan)
};
static_assert(std::size(OrderCharClasses) == 4 * 36);

} // namespace

void RegisterOrderCharInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, OrderCharClasses); }
