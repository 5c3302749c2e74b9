// Fuzz target: evaluation and the SQL text builder. Any bytes (as UTF-8 text) compiled as a filter expression
// against the tests' in-memory catalog either fail to compile (700) or evaluate twice and reset, failing only with
// the engine's value and format errors (1011, 1400); every parsed tree, built as SQL text and parsed again, gives
// the same tree.
#include <cstddef>
#include <cstdint>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/sql/hlveval.h"
#include "hlv/sql/hlvparser.h"
// The catalog is a test fixture, built into this program with it.
#include "../hlv/hlvtestcatalog.cpp"

using namespace hlv;
using namespace hlv::testcatalog;

namespace {

THLVTokenTree ParseText(const String& AText, THLVParseOptions AOptions)
{
    THLVCompiledExpr holder;
    holder.SetExpression(AText);
    THLVExprParser parser;
    parser.Initialize(&holder);
    return parser.ParseExpr(AOptions);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static const TCatalog catalog = TCatalog::Standard();
    const String text = UTF8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
    const THLVParseOptions options = ExpressionOptions();

    // Build and parse again.
    THLVTokenTree parsed;
    try {
        parsed = ParseText(text, options);
    } catch (const EHLVException& e) {
        if (e.ErrorCode() != 700)
            __builtin_trap();
    }
    if (parsed) {
        THLVExprBuilder builder;
        builder.SetIndentationLevel(-1);
        builder.BuildExpr(parsed.get());
        THLVTokenTree again;
        try {
            again = ParseText(builder.ExpressionLiteral(), options);
        } catch (const EHLVException&) {
            __builtin_trap();
        }
        if (!SameTokenTrees(parsed.get(), again.get()))
            __builtin_trap();
    }

    // Compile and evaluate.
    TCatalogExpr expr(catalog, TMode::Expression, options);
    expr.SetExpression(text);
    try {
        expr.Compile();
    } catch (const EHLVException& e) {
        if (e.ErrorCode() != 700)
            __builtin_trap();
        return 0;
    }
    THLVExprEvaluator evaluator(ASize % 2 == 0 ? 1 : 0);
    evaluator.Initialize(expr.Tokens());
    for (int pass = 0; pass < 2; ++pass)
        try {
            evaluator.Evaluate(expr.Tokens());
        } catch (const EHLVException& e) {
            if (e.ErrorCode() != 1011 && e.ErrorCode() != 1400)
                __builtin_trap();
        }
    evaluator.Reset(expr.Tokens());
    return 0;
}
