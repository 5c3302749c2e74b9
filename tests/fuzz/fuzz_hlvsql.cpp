// Fuzz target: the SQL tokenizer and parser. Any bytes (as UTF-8 text) give a token tree or the compile error 700 in
// each of the three entry points; a tree survives copying, comparing, the text form and NOT push-down.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvparser.h"

using namespace hlv;

namespace {

void Exercise(THLVExprToken* ATree)
{
    if (ATree == nullptr)
        return;
    THLVTokenTree copy(CopyTokenTree(ATree));
    if (!SameTokenTrees(ATree, copy.get()))
        __builtin_trap();
    (void)TokenTreeToText(copy.get());
    (void)copy->MemorySize();
    THLVTokenTree rewritten(PushDownNot(copy.release(), false));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    // The first four bytes choose the parse switches; the rest is the SQL text.
    uint32_t bits = 0xFFFFFFFFu;
    if (ASize >= 4) {
        std::memcpy(&bits, AData, 4);
        AData += 4;
        ASize -= 4;
    }
    const THLVParseOptions options = THLVParseOptions::FromBits(bits);
    THLVCompiledExpr expr;
    expr.SetExpression(UTF8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize)));
    THLVExprParser parser;
    for (int mode = 0; mode < 3; ++mode) {
        try {
            parser.Initialize(&expr);
            THLVTokenTree tree = mode == 0   ? parser.ParseStatement(options)
                                 : mode == 1 ? parser.ParseExpr(options)
                                             : parser.ParseQuery(options);
            Exercise(tree.get());
        } catch (const EHLVException& e) {
            if (e.ErrorCode() != 700)
                __builtin_trap();
        }
    }
    return 0;
}
