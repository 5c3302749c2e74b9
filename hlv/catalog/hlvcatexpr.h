// Catalog expressions: SQL text stored in a catalog (check conditions, statements) that parses and validates
// against the catalog: tables and views by schema and name (temporary ones first), their columns with types,
// collations by name with their comparison suffixes, "*" expanded to the visible columns, INSERT column lists.
#pragma once

#include <cstdint>

#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlvvalidater.h"

namespace hlv {

class THLVCatalog;
class THLVConfigObject;
class THLVSchema;
class THLVUser;
class THLVVirtualTable;

class THLVCatalogExpr : public THLVCompiledExpr {
public:
    explicit THLVCatalogExpr(THLVConfigObject* AParentObject = nullptr) : FParent(AParentObject) {}
    ~THLVCatalogExpr() override { Clear(); }

    // The catalog names are resolved against; the first one set is the expression's own (OriginalCatalog).
    THLVCatalog* Catalog() const { return FCatalog; }
    void SetCatalog(THLVCatalog* AValue);
    THLVCatalog* OriginalCatalog() const { return FOriginalCatalog; }
    void RestoreCatalog() { FCatalog = FOriginalCatalog; }
    THLVConfigObject* Parent() const { return FParent; }
    // The user whose privileges filter look-ups of tables and views; none: no filtering.
    THLVUser* EffectiveUser = nullptr;

    String TypeName() const override { return u"expression"; }
    // The table unqualified column references resolve to first; none here.
    virtual THLVVirtualTable* GetOwnerTable() const { return nullptr; }

    THLVTokenTree ParseExpressionTree() override;
    // Restores the catalog and validates; a failure ends what validation opened before it leaves.
    void ValidateExpression() override;
    void Unlock() override;
    String GetColumnTableName(THLVExprToken* AColumnToken) override;
    bool TableHasColumn(THLVExprToken* ATableToken, THLVExprToken* AColumnToken) override;
    // A column that a text index of its table serves (same collation): CONTAINS may test it.
    bool IsTextIndexedColumn(THLVExprToken* AColumnToken) override;
    bool IsComputedColumn(THLVExprToken* AColumnToken) override;
    void ResolveReference(THLVExprToken* ANameToken, THLVTokenType AKind, bool ARequired) override;
    // One select column per visible column of the table (or of every FROM table): the hidden row ID never joins.
    void ExpandSelectAll(THLVExprToken* AQueryToken, THLVExprToken* ATableToken, THLVExprToken* ASelectColumnToken,
                         int32_t& APosition) override;
    void ExpandInsertColumns(THLVExprToken* ATableToken, THLVExprToken* AColumnsToken) override;
    // The owner (when there is one) is marked modified.
    void ExpressionChanged() override;
    // A token naming another database holds that database's catalog open for reading (through the configuration's
    // catalog events) until it is closed again.
    void OpenTokenDatabase(THLVExprToken* ANameToken) override;
    void CloseTokenDatabase(THLVExprToken* ANameToken) override;
    // Parameter AParameterNumber of a stored function or procedure of the default schema, as a new token.
    THLVExprToken* GetFunctionParam(const String& ARoutineName, int32_t AParameterNumber) override;
    THLVExprToken* GetProcedureParam(const String& ARoutineName, int32_t AParameterNumber) override;

protected:
    // The catalog a token refers to: its database's, else its FROM table's database's, else the current one.
    THLVCatalog* TokenCatalog(THLVExprToken* AToken);
    // The schema a table token names (its schema qualifier, else the default schema).
    THLVSchema* FindTokenSchema(THLVExprToken* AToken);
    // The table or view of a column reference (its FROM table, else the owner table, else the query's first table).
    THLVVirtualTable* FindTokenTable(THLVExprToken* AColumnToken);
    THLVExprValidater FValidater;
    THLVParseOptions FParseOptions{poAllowSchemaQualifier, poAllowTableQualifier};

private:
    [[noreturn]] void Fail(THLVExprToken* AToken, const String& AReason);

    THLVCatalog* FCatalog = nullptr;
    THLVCatalog* FOriginalCatalog = nullptr;
    THLVConfigObject* FParent;
};

// A whole statement held in a catalog (queries allowed).
class THLVCatalogStatement : public THLVCatalogExpr {
public:
    explicit THLVCatalogStatement(THLVConfigObject* AParentObject = nullptr) : THLVCatalogExpr(AParentObject)
    {
        FParseOptions = THLVParseOptions{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier};
    }
    ~THLVCatalogStatement() override { Clear(); }
    String TypeName() const override { return u"statement"; }
    THLVTokenTree ParseExpressionTree() override;
};

} // namespace hlv
