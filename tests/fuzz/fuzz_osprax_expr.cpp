// Fuzz target: the ISAM expression front end. An input whose first byte has its high bit set is a packed tree for
// UnpackExpression; any other is expression text for the grammar, parsed with the options in the first byte's low six
// bits. A tree that parses must print as text that parses again to an equal tree, and every tree must pack, unpack
// and pack again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_expr.h"

using namespace osprax;

namespace {

TOSPRAXExprTree ParseText(const std::string& AText, TOSPRAXParseModifiers AOptions)
{
    TOSPRAXExprParser parser(nullptr);
    parser.ErrorCode = OSPRAX_INVALIDFILTER;
    parser.ErrorContext = "filter expression";
    parser.SetExpression(AText, 1, 1);
    parser.NextToken();
    return TOSPRAXExprTree(parser.ParseExpression1(AOptions));
}

// Packs the tree, unpacks it and packs it again: the same bytes. A tree that came from packed bytes itself also
// compares equal to its copy through the bytes (the packed form leaves out what packed trees lack, such as table
// qualifiers).
void CheckPackedTree(TOSPRAXExprToken* ATree, bool AFromBytes)
{
    (void)ExpressionToStr(ATree);
    std::vector<uint8_t> bytes;
    PackExpression(ATree, bytes);
    TOSPRAXExprToken* again = nullptr;
    UnpackExpression(bytes.data(), static_cast<int32_t>(bytes.size()), again);
    TOSPRAXExprTree owned(again);
    std::vector<uint8_t> repacked;
    PackExpression(again, repacked);
    if (repacked != bytes || (AFromBytes && !CompareExpressions(ATree, again)))
        __builtin_trap();
    TOSPRAXExprTree copy(CopyExpression(again));
    if (!CompareExpressions(again, copy.get()))
        __builtin_trap();
    ConvertTokenTypesForPacking(copy.get());
    ConvertTokenTypesAfterUnpacking(copy.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize == 0 || ASize > 1 << 20)
        return 0;
    if ((AData[0] & 0x80) != 0) {
        TOSPRAXExprToken* tree = nullptr;
        try {
            UnpackExpression(AData + 1, static_cast<int32_t>(ASize - 1), tree);
        } catch (const EOSPRAXEngineError&) {
            return 0;
        }
        TOSPRAXExprTree owned(tree);
        CheckPackedTree(tree, true);
        return 0;
    }
    const auto options = static_cast<TOSPRAXParseModifiers>(AData[0] & 0x3F);
    const std::string text(reinterpret_cast<const char*>(AData + 1), ASize - 1);
    TOSPRAXExprTree tree;
    try {
        tree = ParseText(text, options);
    } catch (const EOSPRAXEngineError&) {
        return 0;
    }
    const std::string printed = ExpressionToStr(tree.get());
    TOSPRAXExprTree again;
    try {
        again = ParseText(printed, options);
    } catch (const EOSPRAXEngineError&) {
        __builtin_trap();
    }
    if (!CompareExpressions(tree.get(), again.get()) || ExpressionToStr(again.get()) != printed)
        __builtin_trap();
    CheckPackedTree(tree.get(), false);
    return 0;
}
