// The Equal and NotEqual families of String (ordinal texts; other values as their text) and Char (code units; an
// Integer converted to its low 16 bits), in their 36 location forms.
#include "vm/cvncomparekit.h"

namespace {

using TStringEqual = TCVNStringCompareOperation<eoEQ>;
using TStringNotEqual = TCVNStringCompareOperation<eoNE>;
using TCharEqual = TCVNCompareOperation<eoEQ, TCVNCharComparand>;
using TCharNotEqual = TCVNCompareOperation<eoNE, TCVNCharComparand>;

constexpr TCVNInstructionClass EqualTextsClasses[] = {
    CVN_BINARY_FAMILY(String, Equal, TStringEqual)
    CVN_BINARY_FAMILY(String, NotEqual, TStringNotEqual)
    CVN_BINARY_FAMILY(Char, Equal, TCharEqual)
    CVN_BINARY_FAMILY(Char, NotEqual, TCharNotEqual)
};
static_assert(std::size(EqualTextsClasses) == 4 * 36);

} // namespace

void RegisterEqualTextsInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, EqualTextsClasses);
}
