// THLVCompiledExpr: an SQL text together with the token tree compiled from it on demand. It owns the text, the
// compiled state and its life cycle, the stream form (the text alone), the normalisation of filter conditions, the
// renaming of symbols inside the text, the linking of column references to a target table and the three-pass
// optimiser that orders and costs the conditions of a filter for index use. The parser reads its text from it and
// the validator asks it about names, tables, columns and routines: the catalog, filter and execution layers derive
// from it and fill the hooks below; here every hook does nothing (or answers nothing).
#pragma once

#include <cstdint>

#include "hlv/sql/hlvexpr.h"

namespace hlv {

class THLVMemoryStream;

class THLVCompiledExpr : public THLVExpr {
public:
    THLVCompiledExpr();
    ~THLVCompiledExpr() override;
    THLVCompiledExpr(const THLVCompiledExpr&) = delete;
    THLVCompiledExpr& operator=(const THLVCompiledExpr&) = delete;

    // ---- Text and state -----------------------------------------------------------------------------------------
    const String& Expression() const { return FExpression; }
    // A text that differs (exactly, case included) is stored and ExpressionChanged is called (a compiled tree is
    // dropped); an equal text changes nothing.
    void SetExpression(const String& AValue);
    int32_t ExpressionLength() const { return FExpressionLength; }
    // The life-cycle switch: true parses, validates and calls AfterCompile; false frees the tree (releasing every
    // token) and calls AfterDecompile. A change asked for while another is in progress is ignored. A failure while
    // compiling leaves the expression not compiled and without a tree, and passes on.
    bool Compiled() const { return FCompiled; }
    void SetCompiled(bool AValue);
    void Compile() { SetCompiled(true); }
    void Decompile() { SetCompiled(false); }
    // The statement terminator the parser accepts (";" unless changed).
    char16_t LineTerm() const { return FLineTerm; }
    void SetLineTerm(char16_t AValue) { FLineTerm = AValue; }
    // When not 0, the line and column reported in compile errors instead of the ones found.
    int32_t StartLine() const { return FStartLine; }
    void SetStartLine(int32_t AValue) { FStartLine = AValue; }
    int32_t StartColumn() const { return FStartColumn; }
    void SetStartColumn(int32_t AValue) { FStartColumn = AValue; }
    // The optimiser compares costs, not only optimisation levels.
    bool CostOptimization() const { return FCostOptimization; }
    void SetCostOptimization(bool AValue) { FCostOptimization = AValue; }
    // An index scan whose key count exceeds row count times this factor becomes a row scan.
    double NoIndexThreshhold() const { return FNoIndexThreshhold; }
    void SetNoIndexThreshhold(double AValue) { FNoIndexThreshhold = AValue; }
    // The plan text of the tree (Build with APlan); empty here.
    String Plan();

    // ---- THLVExpr -----------------------------------------------------------------------------------------------
    // Raises EHLVException 700 "An error was found in the <TypeName> at line L and column C (AMessage)", with
    // StartLine and StartColumn in place of the given ones when set.
    void RaiseCompileError(const String& AMessage, int32_t ALine, int32_t AColumn) override;
    // Copies the tree; the text becomes the TokenConstant of the root's upper token (when it has one) and the
    // expression counts as compiled. Nothing (nullptr) empties the text and leaves it not compiled.
    void SetTokens(THLVExprToken* AValue) override;
    int64_t GetMemorySize() const override;
    // ReleaseToken for every token of the owned tree (operands and arguments before their token), then frees it.
    void Clear() override;
    // The tree only with ACopyReferences; then, from a compiled expression, the text, and Compiled as the other's
    // with ACopyReferences, else false.
    void Assign(THLVExpr& AFromExpr, bool ACopyReferences) override;
    // The texts, ignoring case, trailing spaces and then trailing CR LF pairs; the trees are not compared.
    bool Compare(THLVExpr& AExprToCompare) override;
    // The text alone as one counted string (4-byte character count, the stream's character set).
    void Save(THLVMemoryStream& AStream) override;
    // Reads such a text; the same text keeps a compiled tree, another one is stored not compiled.
    void Load(THLVMemoryStream& AStream) override;

    // ---- Tree work (each does nothing unless compiled with a tree) ----------------------------------------------
    // Prepares filter conditions: comparisons of a column with a character constant match without regard to case
    // when asked, "abc*" becomes a partial-length match on "abc", a lone "*" an existence test; finally NOT is
    // pushed down to the leaves.
    void Normalize(bool ACaseInsensitiveMatch, bool ANoPartialMatch);
    // Orders and costs the conditions for index use (three passes; see the implementation).
    void Optimize();
    // Renames every token of that kind and name (ignoring case) in the tree and in the text, which is patched at
    // each occurrence; compiles first.
    void RenameSymbols(THLVTokenType ASymbolType, const String& AOldName, const String& ANewName);
    // Column references bound to a table other than ATargetTableToken become linked column references, and back.
    void SetupLinkedColumns(THLVExprToken* ATargetTableToken);
    // Frees the row bitmap of every condition token.
    void ResetBitmaps();

    // ---- Hooks ----------------------------------------------------------------------------------------------------
    // Parses Expression into a new tree; nothing (nullptr) here.
    virtual THLVTokenTree ParseExpressionTree();
    // Validates the tree just parsed (through a validator); nothing here.
    virtual void ValidateExpression() {}
    // For a column reference: the database, schema and table name of the first FROM table of its enclosing query
    // (the database name only for a ttCOLUMNREF); empty when there is none. Subclasses that supply a default table
    // for unqualified columns answer its names.
    virtual String GetColumnTableDatabaseName(THLVExprToken* AColumnToken);
    virtual String GetColumnTableSourceName(THLVExprToken* AColumnToken);
    virtual String GetColumnTableName(THLVExprToken* AColumnToken);
    virtual void OpenUseDatabase(THLVExprToken* AUseToken) { (void)AUseToken; }
    virtual void CloseUseDatabase(THLVExprToken* AUseToken) { (void)AUseToken; }
    // Replaces the "*" select column at APosition of AQuery (ATableToken: the FROM table of a qualified star, else
    // nullptr for every table) by one select column per table column, typed and bound, and sets APosition to the
    // index after them. Nothing here.
    virtual void ExpandSelectAll(THLVExprToken* AQueryToken, THLVExprToken* ATableToken,
                                 THLVExprToken* ASelectColumnToken, int32_t& APosition);
    // Fills the empty column list of an INSERT with references to the target table's columns.
    virtual void ExpandInsertColumns(THLVExprToken* ATableToken, THLVExprToken* AColumnsToken);
    // Open the database a FROM table, DML target, user-defined function or called procedure names while it is
    // resolved, and close it again. An implementation marks the token it opened (DatabaseOpen) and closes only
    // marked tokens: Unlock after a failed validation also visits tokens that were never opened. The validator
    // closes what a subtree opened before it frees the subtree, and its copies of tokens are never marked.
    virtual void OpenTokenDatabase(THLVExprToken* ANameToken) { (void)ANameToken; }
    virtual void CloseTokenDatabase(THLVExprToken* ANameToken) { (void)ANameToken; }
    // A new token (the caller's) with the type attributes and mode of the routine's parameter number
    // AParameterNumber (0-based), or nullptr when the routine has fewer parameters.
    virtual THLVExprToken* GetFunctionParam(const String& ARoutineName, int32_t AParameterNumber);
    virtual THLVExprToken* GetProcedureParam(const String& ARoutineName, int32_t AParameterNumber);
    // Whether the FROM table has a column of the column token's name.
    virtual bool TableHasColumn(THLVExprToken* ATableToken, THLVExprToken* AColumnToken);
    // Binds a name token to its catalog object (type attributes, SourceToken), checks the rights on it and raises
    // through RaiseCompileError when it cannot. AKind: ttTABLEREF, ttFUNCREF, ttPROCREF, ttCOLLATIONREF,
    // ttCOLUMNREF or ttROWCOLUMNREF. ARequired is false only for the tables of a view definition.
    virtual void ResolveReference(THLVExprToken* ANameToken, THLVTokenType AKind, bool ARequired);
    // Called for every token of the tree before it is freed by Clear (a subclass whose ReleaseToken matters calls
    // Clear in its own destructor; the base destructor frees the tree without it).
    virtual void ReleaseToken(THLVExprToken* AToken) { (void)AToken; }
    // Whether a text index with a matching collation covers the column.
    virtual bool IsTextIndexedColumn(THLVExprToken* AColumnToken);
    // Whether the column is worked out at each read (COMPUTED ALWAYS AS): it takes no value.
    virtual bool IsComputedColumn(THLVExprToken* AColumnToken);
    // Called for each column reference before it is bound; may turn it into a row column reference. Here the
    // token's operator becomes toNONE.
    virtual void BeforeColumnReference(THLVExprToken* AColumnToken);
    virtual void AfterTableReference(THLVExprToken* ATableToken) { (void)ATableToken; }
    virtual void AfterColumnReference(THLVExprToken* AColumnToken) { (void)AColumnToken; }
    virtual void AfterFunctionReference(THLVExprToken* AFunctionToken) { (void)AFunctionToken; }
    virtual void AfterProcedureCall(THLVExprToken* ACallToken) { (void)ACallToken; }
    // The optimiser's view of the table being filtered: row size, row count and name.
    virtual int32_t GetRowSize() { return 0; }
    virtual int32_t GetRowCount() { return 0; }
    virtual String GetTableName() { return String(); }
    // Sets the condition's OptimizeType (0 row scan, 1 partly, 2 fully optimised), OptimizeName (the access
    // chosen), OptimizeHintName, OptimizeCount (keys or rows to visit) and OptimizeCost. Here: a row scan of no
    // cost, without names.
    virtual void OptimizeCondition(THLVExprToken* AConditionToken);
    // Called when the text changes: drops the compiled tree.
    virtual void ExpressionChanged();
    virtual void AfterCompile() {}
    virtual void AfterDecompile() {}
    // Asked by the parser for a table-qualified column name where the parse options do not allow one; an answer of
    // true accepts the qualifier and drops it.
    virtual bool AllowTableQualifier() { return false; }
    // The SQL text of a token subtree (APlan: the plan text); empty here, subclasses use the SQL text builder.
    virtual String Build(THLVExprToken* AToken, bool APlan, bool APlanCosts, bool AShowParameterValues);
    // Releases what validation opened (through the validator's Unlock); nothing here.
    virtual void Unlock() {}

protected:
    String FExpression;
    int32_t FExpressionLength = 0;
    bool FCompiled = false;
    bool FCompiling = false;
    bool FCostOptimization = false;
    double FNoIndexThreshhold = 0;
    char16_t FLineTerm = u';';
    int32_t FStartLine = 0;
    int32_t FStartColumn = 0;

private:
    // The optimiser's passes.
    void AnalyzeConditions(THLVExprToken* AToken);
    void CheckIndexCost(THLVExprToken* AToken);
    void StartRowScan(THLVExprToken* AToken, int32_t ACount);
    bool MoveBestConditionFirst(THLVExprToken* AToken);
    void CostConditions(THLVExprToken* AToken);
};

// Column references of a condition tree bound to a table other than ATargetTableToken become linked column
// references, and back (all of them with nullptr).
void SetupLinkedColumnsOf(THLVExprToken* ATree, THLVExprToken* ATargetTableToken);

} // namespace hlv
