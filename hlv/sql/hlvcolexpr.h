// The expressions of a column: the compute expression of a computed column, the generate expression of a generated
// column and the default expression. Without a catalog they parse and validate against the columns of their own
// collection (the column references of a computed or generated expression are recorded on the columns).
#pragma once

#include <cstdint>

#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlvvalidater.h"

namespace hlv {

class THLVColumn;
class THLVColumns;

enum THLVColumnExprKind : uint8_t { ckComputed, ckGenerated, ckDefault };

class THLVColumnExpr : public THLVCompiledExpr {
public:
    THLVColumnExpr(THLVColumn* AColumn, THLVColumnExprKind AKind);
    ~THLVColumnExpr() override;

    THLVColumn* Column() const { return FColumn; }
    THLVColumnExprKind Kind() const { return FKind; }
    // False for a result column that shares the token tree of a query.
    bool OwnsExprTokens = true;

    // "<column> column expression", "<column> generated column expression", "<column> column default expression".
    String TypeName() const override;
    bool OwnsTokens() const override { return OwnsExprTokens; }
    THLVTokenTree ParseExpressionTree() override;
    void ValidateExpression() override;
    void Unlock() override;
    // Unqualified column references belong to the column's own table.
    String GetColumnTableName(THLVExprToken* AColumnToken) override;
    bool TableHasColumn(THLVExprToken* ATableToken, THLVExprToken* AColumnToken) override;
    // Columns resolve among the column's collection; functions and collations need a catalog.
    void ResolveReference(THLVExprToken* ANameToken, THLVTokenType AKind, bool ARequired) override;
    void AfterColumnReference(THLVExprToken* AColumnToken) override;
    void AfterFunctionReference(THLVExprToken* AFunctionToken) override;
    void AfterDecompile() override;
    // Drops the tree and marks the column modified.
    void ExpressionChanged() override;
    // Without a catalog a table qualifier is dropped.
    bool AllowTableQualifier() override { return true; }

private:
    THLVColumns* Columns() const;
    [[noreturn]] void Fail(THLVExprToken* AToken, const String& AReason);

    THLVColumn* FColumn;
    THLVColumnExprKind FKind;
    THLVExprValidater FValidater;
};

} // namespace hlv
