// Helpers of the validation tests: compile a text against the test catalog and read the root's type, the error, or
// the tree's shape.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hlvparsetest.h"
#include "hlvtestcatalog.h"

namespace hlv::validatetest {

using testcatalog::TCatalog;
using testcatalog::TCatalogExpr;
using testcatalog::TMode;
using testcatalog::TResult;

inline const TCatalog& Catalog()
{
    static const TCatalog catalog = TCatalog::Standard();
    return catalog;
}

inline THLVParseOptions QueryOptions()
{
    return testcatalog::StatementOptions() + poAllowRowValues + poAllowContains;
}

struct TCompiled {
    std::unique_ptr<TCatalogExpr> Expr;
    TResult Result;
    THLVExprToken* Root() const { return Expr->Tokens(); }
    // "type/subtype/length/scale" of the root, or "error: <inner message>".
    std::string Type() const
    {
        if (Result.Failed)
            return "error: " + Result.Error;
        const THLVExprToken* root = Root();
        return std::to_string(root->DataType()) + "/" + std::to_string(root->SubType()) + "/" +
               std::to_string(root->Length()) + "/" + std::to_string(root->Scale());
    }
    std::string Error() const { return Result.Failed ? Result.Error : std::string("no error"); }
};

inline TCompiled Compile(std::u16string_view AText, TMode AMode = TMode::Expression)
{
    TCompiled compiled;
    const THLVParseOptions options =
        AMode == TMode::Expression ? testcatalog::ExpressionOptions() : QueryOptions();
    compiled.Expr = std::make_unique<TCatalogExpr>(Catalog(), AMode, options);
    compiled.Expr->SetExpression(String(AText));
    compiled.Result = testcatalog::CompileCatching(*compiled.Expr);
    return compiled;
}

inline TCompiled CompileQuery(std::u16string_view AText) { return Compile(AText, TMode::Query); }

// The select columns of a compiled query: "name:type/subtype" each, hidden ones marked with "~".
inline std::string SelectColumns(const THLVExprToken* AQuery)
{
    std::string text;
    const THLVExprToken* list = AQuery->Argument(2);
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
        const THLVExprToken* column = list->Argument(i);
        if (!text.empty())
            text += ", ";
        text += (column->Hidden ? "~" : "") + parsetest::Narrow(column->CorrelationName) + ":" +
                std::to_string(column->DataType()) + "/" + std::to_string(column->SubType());
    }
    return text;
}

} // namespace hlv::validatetest
