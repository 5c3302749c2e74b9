// Fuzz target: SQL validation, normalisation and the optimiser against the tests' in-memory catalog. Any bytes (as
// UTF-8 text), compiled as a query and as a filter expression, give a validated tree or the compile error 700; a
// validated tree survives Normalize, Optimize, Unlock and a copy.
#include <cstddef>
#include <cstdint>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvcommon.h"
// The catalog is a test fixture, built into this program with it.
#include "../hlv/hlvtestcatalog.cpp"

using namespace hlv;
using namespace hlv::testcatalog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static const TCatalog catalog = TCatalog::Standard();
    const String text = UTF8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
    for (TMode mode : {TMode::Query, TMode::Expression}) {
        const THLVParseOptions options = mode == TMode::Query
                                             ? StatementOptions() + poAllowRowValues + poAllowContains
                                             : ExpressionOptions();
        TCatalogExpr expr(catalog, mode, options);
        expr.SetExpression(text);
        try {
            expr.Compile();
            THLVTokenTree copy(CopyTokenTree(expr.Tokens()));
            if (!SameTokenTrees(expr.Tokens(), copy.get()))
                __builtin_trap();
            expr.SetCostOptimization(ASize % 2 == 0);
            expr.SetNoIndexThreshhold(0.5);
            expr.Normalize(true, false);
            expr.Optimize();
            expr.Unlock();
            if (expr.Opened != expr.Closed)
                __builtin_trap();
        } catch (const EHLVException& e) {
            if (e.ErrorCode() != 700)
                __builtin_trap();
            // A failed compile released what it opened.
            if (expr.Opened != expr.Closed)
                __builtin_trap();
        }
    }
    return 0;
}
