// Argument nodes for the tests that make the VM's call instructions from the compiler's call nodes: an argument
// whose parameter store the compiler picks (a Variant store from a local slot into the parameter of its index).
#pragma once

#include <cstdint>
#include <memory>

#include "tests/language/vmfakenodes.h"

namespace vmtest {

// Argument AIndex read from the local slot ASource (a Variant parameter store copies it as it is).
inline std::unique_ptr<TFakeExprNode> LocalArgumentNode(int32_t AIndex, int32_t ASource)
{
    auto node = std::make_unique<TFakeExprNode>();
    node->FIsArgument = true;
    node->FArgumentIndex = AIndex;
    node->SourceIndex = ASource;
    node->OperandLocation = ioLocal;
    node->ValueType = itVariant;
    return node;
}

} // namespace vmtest
