// The string-character reads: Char or String result x 4 targets x 3 string locations x 3 index locations.
#include "vm/cvnelementkit.h"

namespace {

constexpr TCVNInstructionClass CharacterClassRows[] = {CVN_TARGETS4(CVN_CHARACTER_TARGET_ROWS)};
static_assert(std::size(CharacterClassRows) == 72);

} // namespace

std::span<const TCVNInstructionClass> CharacterClasses() { return CharacterClassRows; }
