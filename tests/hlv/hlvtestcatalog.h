// A small in-memory catalog for the SQL engine's tests, standing in for the catalog objects until they exist:
// tables with typed columns, indexes (text indexes and key counts for the optimiser), user-defined functions and
// collations; and a compiled expression that parses its text, validates it with a validator and answers the
// validator's and the optimiser's hooks from that catalog.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvvalidater.h"

namespace hlv::testcatalog {

struct TColumn {
    String Name;
    int32_t DataType = 0;
    int32_t SubType = 0;
    int32_t Length = 0;
    int32_t Scale = 0;
    int32_t Collation = 0;
};

struct TIndex {
    String Name;
    String Column;
    // A text index (for CONTAINS) and its collation.
    bool Text = false;
    int32_t Collation = 0;
    // The keys an equality search visits.
    int32_t KeyCount = 1;
};

struct TTable {
    String Name;
    std::vector<TColumn> Columns;
    std::vector<TIndex> Indexes;
    int32_t RowCount = 1000;
    int32_t RowSize = 100;
    const TColumn* FindColumn(const String& AName) const;
    const TIndex* FindIndex(const String& AColumn, bool AText) const;
};

struct TFunction {
    String Name;
    TColumn Returns;
    std::vector<TColumn> Params;
};

class TCatalog {
public:
    // The tables "t" (a column of every type), "u", "v" and "w" (a few columns each), the function "twice"
    // (Integer of an Integer) and the collations "ENU" (0) and "ENU_CI" (ignore case).
    static TCatalog Standard();
    const TTable* FindTable(const String& AName) const;
    const TFunction* FindFunction(const String& AName) const;
    std::vector<TTable> Tables;
    std::vector<TFunction> Functions;
    std::map<String, int32_t> Collations;
};

enum class TMode { Expression, Query, Statement };

// The compiled expression the tests use: parses in the given mode, validates with its own validator and binds names
// against the catalog. In expression mode unqualified columns belong to DefaultTable.
class TCatalogExpr : public THLVCompiledExpr {
public:
    TCatalogExpr(const TCatalog& ACatalog, TMode AMode, THLVParseOptions AOptions);
    ~TCatalogExpr() override;

    String DefaultTable = u"t";
    int32_t RequiredDataType = 0;
    int32_t RequiredSubType = 0;
    bool Validate = true;
    // Databases opened and closed through OpenTokenDatabase / CloseTokenDatabase (each token marks what it opened).
    int32_t Opened = 0;
    int32_t Closed = 0;
    THLVExprValidater Validater;

    THLVTokenTree ParseExpressionTree() override;
    void ValidateExpression() override;
    void Unlock() override;
    String GetColumnTableName(THLVExprToken* AColumnToken) override;
    void ResolveReference(THLVExprToken* ANameToken, THLVTokenType AKind, bool ARequired) override;
    bool TableHasColumn(THLVExprToken* ATableToken, THLVExprToken* AColumnToken) override;
    void ExpandSelectAll(THLVExprToken* AQueryToken, THLVExprToken* ATableToken, THLVExprToken* ASelectColumnToken,
                         int32_t& APosition) override;
    void ExpandInsertColumns(THLVExprToken* ATableToken, THLVExprToken* AColumnsToken) override;
    THLVExprToken* GetFunctionParam(const String& ARoutineName, int32_t AParameterNumber) override;
    bool IsTextIndexedColumn(THLVExprToken* AColumnToken) override;
    void OpenTokenDatabase(THLVExprToken* ANameToken) override;
    void CloseTokenDatabase(THLVExprToken* ANameToken) override;
    int32_t GetRowSize() override;
    int32_t GetRowCount() override;
    String GetTableName() override;
    // Equality on an indexed column: a full index scan of the index's key count; a range on an indexed column: a
    // third of the rows; anything else on a column: a row scan.
    void OptimizeCondition(THLVExprToken* AConditionToken) override;

private:
    void Fail(THLVExprToken* AToken, const String& AReason);
    const TTable* TableOf(const THLVExprToken* AColumnToken);
    const TCatalog& FCatalog;
    TMode FMode;
    THLVParseOptions FOptions;
};

// The options a session gives statements (parameters, queries and qualifiers allowed).
THLVParseOptions StatementOptions();
THLVParseOptions ExpressionOptions();

// The outcome of compiling a text: the error's inner message, code, line and column when it failed.
struct TResult {
    bool Failed = false;
    std::string Error;
    std::string Message;
    int32_t Code = 0;
    int32_t Line = 0;
    int32_t Column = 0;
};
TResult CompileCatching(THLVCompiledExpr& AExpr);
std::string Narrow(std::u16string_view AText);

} // namespace hlv::testcatalog
