// The ordering families of String (>=, >, <=, <) in their 36 location forms: ordinal order of UTF-16 code units,
// a proper prefix first; other values take part as their text.
#include "vm/cvncomparekit.h"

namespace {

using TStringGreaterEqual = TCVNStringCompareOperation<eoGE>;
using TStringGreaterThan = TCVNStringCompareOperation<eoGT>;
using TStringLessEqual = TCVNStringCompareOperation<eoLE>;
using TStringLessThan = TCVNStringCompareOperation<eoLT>;

constexpr TCVNInstructionClass OrderStringClasses[] = {
    CVN_BINARY_FAMILY(String, GreaterEqual, TStringGreaterEqual)
    CVN_BINARY_FAMILY(String, GreaterThan, TStringGreaterThan)
    CVN_BINARY_FAMILY(String, LessEqual, TStringLessEqual)
    CVN_BINARY_FAMILY(String, LessThan, TStringLessThan)
};
static_assert(std::size(OrderStringClasses) == 4 * 36);

} // namespace

void RegisterOrderStringInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, OrderStringClasses);
}
