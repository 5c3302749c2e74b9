// Preparation of a SELECT: opening the source tables, the result columns, the checks of HAVING, ORDER BY, GROUP BY
// and DISTINCT with their messages, the live or canned decision, the single-row and simple-function results, and
// the join tree of a canned result.
#include <algorithm>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/sql/ospraxsq_trees.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

using namespace sqltrees;

namespace {

// Prepares a SELECT in a fixed order of steps that ends either in a live result, read straight
// through the first source table's cursor, or in a canned one written to a result table.
// PrepareSelect drives the steps, and CanUseLiveResult decides between the two from flags set
// before it is asked. The steps share the manager's lists and flags, and later ones rely on what
// earlier ones filled in, such as the column number stored in each ORDER BY item. Errors in the
// statement are reported through the shared expression verifier, with the offending token for its
// position.
constexpr size_t MaxSortColumns = 1024;
constexpr size_t MaxGroupByColumns = MaxKeyFields - 1;

} // namespace

void TOSPRAXQueryManager::OpenSourceTables()
{
    for (size_t i = 0; i < FSourceTables.size(); ++i) {
        TOSPRAXSourceTable* table = FSourceTables[i].get();
        // Join orders count from 1 in the order of the list, so the first table gets 1.
        table->FJoinOrder = static_cast<uint16_t>(i + 1);
        if (!table->IsOpen())
            table->Open(FWantLiveResult);
        // The first table supplies the locale unless one was set explicitly. FindResultField
        // compares names under this locale, which is one reason why tables are opened before
        // result columns are looked up.
        if (i == 0 && !FLocaleIDSet && table->FCursor != nullptr)
            FLocaleID = static_cast<int32_t>(table->FCursor->LocaleID());
    }
}

// Opens the tables registered through AddExtraTable. They are opened with false, whatever
// FWantLiveResult says about the source tables.
void TOSPRAXQueryManager::OpenExtraTables()
{
    for (auto& table : FExtraTables)
        if (!table->IsOpen())
            table->Open(false);
}

// ---- Conditions -------------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::VerifyWhereExpression(bool AAllowUnknownTypes, bool ASetupParameters)
{
    VerifyJoinExpression(FWhereExpressionTokens.get(), AAllowUnknownTypes, ASetupParameters);
}

void TOSPRAXQueryManager::VerifyScanExpression(bool AAllowUnknownTypes, bool ASetupParameters)
{
    VerifyJoinExpression(FScanExpressionTokens.get(), AAllowUnknownTypes, ASetupParameters);
}

// Runs twice around ResolveHavingAggregates. The first pass (false) binds the columns inside
// aggregates to their source tables; the second (true) binds what is left to the columns of the
// result. A query without HAVING returns at once.
void TOSPRAXQueryManager::VerifyHavingExpression(bool AResultMode)
{
    TOSPRAXExprToken* having = FHavingExpressionTokens.get();
    if (having == nullptr)
        return;
    TOSPRAXExprVerifier& verifier = Verifier();
    if (!AResultMode) {
        // Columns inside aggregates are bound to their tables; the rest wait for the result binding.
        InstallColumnBinding();
        // The current handler is copied before it is replaced, and the new one calls the copy.
        // Capturing the member itself would make the handler call itself without end.
        auto tableBinding = verifier.OnVerifyField;
        verifier.OnVerifyField = [tableBinding](TOSPRAXExprToken* AFieldToken) {
            // Looks at the token's parent, so it depends on the links that LinkParents sets below
            // before the expression is verified.
            if (!IsAggregateToken(AFieldToken->UpperExpToken))
                return true;
            return tableBinding(AFieldToken);
        };
    } else {
        verifier.OnVerifyField = [this](TOSPRAXExprToken* AFieldToken) {
            uint16_t resultNum = 0;
            // Aggregates are included in the search, since HAVING is mostly written about them.
            // From here on the token stands for a column of the result row, which is why its tie
            // to a source table is cleared.
            TOSPRAXResultField* field = FindResultField(true, AFieldToken->FieldName, resultNum,
                                                        AFieldToken->SourceAlias);
            if (field == nullptr)
                return false;
            AFieldToken->FieldNumber = field->FResultNum;
            AFieldToken->SourceAlias = field->FAliasName;
            AFieldToken->DataSource = nullptr;
            AFieldToken->DataType = field->FResultDataType;
            AFieldToken->SubType = field->FResultSubType;
            AFieldToken->SetDataSize(field->FResultDataSize);
            AFieldToken->DataDecimals = field->FResultDataDecimals;
            return true;
        };
        verifier.OnVerifyFieldObject = this;
    }
    LinkParents(having, nullptr);
    verifier.VerifyExpression(having, true, true, false);
    // Comes after VerifyExpression, because the types it looks at are filled in there.
    verifier.CheckBooleanTypes(having, false);
}

// Walks the condition with its own stack and turns each aggregate, in place, into a reference to
// the result column that computes it. With SUM(Qty) in the select list, HAVING SUM(Qty) > 10
// becomes a test of that column against 10. Changing the node itself keeps its parent's pointer to
// it valid.
void TOSPRAXQueryManager::ResolveHavingAggregates()
{
    // The plan shows the condition with its aggregates as written, before they become result columns.
    FHavingPlanText = FHavingExpressionTokens ? ExpressionToStr(FHavingExpressionTokens.get()) : std::string();
    std::vector<TOSPRAXExprToken*> stack{FHavingExpressionTokens.get()};
    LinkParents(FHavingExpressionTokens.get(), nullptr);
    while (!stack.empty()) {
        TOSPRAXExprToken* node = stack.back();
        stack.pop_back();
        // Missing operands are pushed like the others and dropped here, which saves a null test at
        // each push.
        if (node == nullptr)
            continue;
        if (IsAggregateToken(node)) {
            // The match is by structure, so an aggregate in HAVING must also appear as an item of
            // the select list or it is reported as an error.
            TOSPRAXResultField* field = FindResultFieldByExpression(node);
            if (field == nullptr)
                Verifier().GeneralError(node, "Expression in HAVING clause not found in source columns");
            // The list holds plain pointers, so the arguments are freed before it is cleared;
            // clearing alone would leak them.
            for (TOSPRAXExprToken*& argument : node->ArgumentExpTokens)
                FreeExpression(argument);
            node->ArgumentExpTokens.clear();
            node->TokenType = etFIELD;
            node->TokenOperator = static_cast<TOSPRAXExprOperator>(0);
            node->FieldName = field->FResultName;
            // With an empty alias the second verification can find the column by its result name.
            // FindResultField compares an aliased name only with the source column's name.
            node->SourceAlias.clear();
            node->FieldNumber = field->FResultNum;
            node->DataType = field->FResultDataType;
            node->SubType = field->FResultSubType;
            node->SetDataSize(field->FResultDataSize);
            node->DataDecimals = field->FResultDataDecimals;
            continue;
        }
        stack.push_back(node->LeftExpToken);
        stack.push_back(node->RightExpToken);
        for (TOSPRAXExprToken* argument : node->ArgumentExpTokens)
            stack.push_back(argument);
    }
}

// ---- ORDER BY, GROUP BY and DISTINCT ------------------------------------------------------------------------------

template <typename TItem>
void TOSPRAXQueryManager::CheckSortFields(std::vector<std::unique_ptr<TItem>>& AItems, const std::string& AClause,
                                          size_t ALimit)
{
    TOSPRAXExprVerifier& verifier = Verifier();
    // The item at index ALimit is the first one too many, so the error points at it: with a limit
    // of 1024 that is the 1025th.
    if (AItems.size() > ALimit)
        verifier.GeneralError(AItems[ALimit]->FExpressionTokens.get(),
                              "Maximum number of " + AClause + " columns (" + std::to_string(ALimit) + ") exceeded");
    for (auto& item : AItems) {
        TOSPRAXExprToken* token = item->FExpressionTokens.get();
        // A number other than 0 means the item was given by position. Positions count from 1: with
        // three result columns, 3 reads index 2 and 4 is reported as an error before the list is
        // indexed.
        if (item->FFieldNum != 0) {
            if (item->FFieldNum > FResultFields.size())
                verifier.ExpectedExpressionError(token, "column number");
            if (FResultFields[item->FFieldNum - 1u]->FDataType == fdtBlob)
                verifier.GeneralError(token, "Invalid " + AClause + " BLOB column number");
            continue;
        }
        uint16_t resultNum = 0;
        // Aggregates do not match by their source column here, but still match by result name. For
        // SUM(Qty) AS Total, ORDER BY Total finds the column and ORDER BY Qty does not.
        TOSPRAXResultField* field = FindResultField(false, item->FFieldName, resultNum, item->FAliasName);
        if (field == nullptr)
            verifier.ExpectedExpressionError(token, "column name");
        // The name is replaced by its position, so after this method each item carries a number,
        // which CheckOrderByIndex relies on.
        item->FFieldNum = resultNum;
        if (field->FDataType == fdtBlob)
            verifier.GeneralError(token, "Invalid " + AClause + " BLOB column name");
    }
}

void TOSPRAXQueryManager::CheckOrderByFields()
{
    CheckSortFields(FOrderByFields, "ORDER BY", MaxSortColumns);
}

void TOSPRAXQueryManager::CheckGroupByFields()
{
    // The result table's primary index holds the GROUP BY columns and the record ID in one key of 128 fields.
    CheckSortFields(FGroupByFields, "GROUP BY", MaxGroupByColumns);
}

// DISTINCT compares whole rows, so the limit and the BLOB test apply to the full list of result
// columns.
void TOSPRAXQueryManager::CheckDistinctFields()
{
    TOSPRAXExprVerifier& verifier = Verifier();
    if (FResultFields.size() > MaxSortColumns)
        verifier.GeneralError(FResultFields[MaxSortColumns]->FExpressionTokens.get(),
                              "Maximum number of DISTINCT columns (" + std::to_string(MaxSortColumns) + ") exceeded");
    for (auto& field : FResultFields)
        if (field->FDataType == fdtBlob)
            verifier.GeneralError(field->FExpressionTokens.get(), "Invalid DISTINCT BLOB column");
}

// ---- Result shape ---------------------------------------------------------------------------------------------------

bool TOSPRAXQueryManager::IsSingleRowResult() const
{
    return FContainsCalcFields && !FContainsNonCalcFields;
}

// Recognises a query that is just COUNT(*), or MIN or MAX of one plain column, over a single
// table. COUNT(*) needs no index. MIN and MAX need one that starts with the column: an index on
// (Price, ID) serves MIN(Price), one on (ID, Price) does not.
bool TOSPRAXQueryManager::IsSimpleFunctionResult()
{
    if (!FSubQueries.empty() || FSourceTables.size() != 1 || FResultFields.size() != 1)
        return false;
    const TOSPRAXResultField& field = *FResultFields[0];
    if (field.FCalculationType == rcCount && field.FCountAll)
        return true;
    if (field.FIsExpression || (field.FCalculationType != rcMin && field.FCalculationType != rcMax))
        return false;
    TOSPRAXCursor* cursor = FSourceTables[0]->FCursor;
    if (cursor == nullptr || !cursor->IsOpen())
        return false;
    // An index led by the column, case-sensitive, in either direction.
    for (uint8_t position = 0; position <= cursor->IndexCount(); ++position) {
        const TOSPRAXIndexDefinition& index = cursor->GetIndexDefinition(position);
        if (index.KeyFieldCount > 0 && index.KeyFields[0] == field.FFieldNum && !index.KeyCaseInsensitive) {
            // The position is kept along with the answer, and 0, the primary index, is a valid
            // value. It means something only for MIN and MAX, since COUNT(*) returns before the
            // search.
            FSimpleFunctionIndexPos = position;
            return true;
        }
    }
    return false;
}

bool TOSPRAXQueryManager::CanUseLiveResult() const
{
    if (!FWantLiveResult || !FResultTableName.empty() || FDistinctResult || FJoinedResult || FGroupedResult ||
        FHasHavingExpression)
        return false;
    // An ORDER BY is acceptable only if an existing index already gives that order, so
    // CheckOrderByIndex must have run before this question is asked.
    if (!FOrderByFields.empty() && !(FOrderByExistingIndex && !FOrderByContainsExpressions))
        return false;
    // -1 in FTopRows means that no row limit was given.
    if (FHasBlobExpressions || FTopRows != -1 || !FMergeQueries.empty() || !FSubQueries.empty())
        return false;
    if (FSubSelectType == stNone)
        return true;
    if (FSubSelectType == stSubSelect)
        return !FHasExpressions;
    // The SELECT of INSERT ... SELECT: live unless it reads the table it inserts into.
    const TOSPRAXSourceTable* target = FParentQuery != nullptr ? FParentQuery->MasterSourceTable() : nullptr;
    if (target == nullptr)
        return true;
    // Database and table name must both match. Reading live from the table being filled could make
    // the SELECT meet rows that the same INSERT has just added.
    for (const auto& table : FSourceTables)
        if (CompareTextNoCase(table->FDatabaseName, target->FDatabaseName) == 0 &&
            CompareTextNoCase(table->FTableName, target->FTableName) == 0)
            return false;
    return true;
}

void TOSPRAXQueryManager::VerifyScanAndJoins()
{
    if (FHasScanExpressions)
        VerifyScanExpression(true, true);
    if (!FJoinedResult)
        return;
    for (auto& table : FSourceTables) {
        table->VerifyJoins(true, true);
        table->ReduceJoins();
    }
    // For a canned SELECT with WHERE this is the second call. It runs again here because the joins
    // have been verified and reduced since the first.
    if (FHasWhereExpression)
        MoveWhereJoins(FNoWhereJoins);
}

// ---- SELECT -----------------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::PrepareSelect()
{
    if (FIdentityOnly) {
        SetupResultCursor();
        CreateResultTable();
        return;
    }
    if (FDistinctResult && FGroupedResult)
        FDistinctResult = false;
    OpenSourceTables();
    ResolveResultFields();
    if (FGroupByFields.empty()) {
        if (FHasHavingExpression)
            Verifier().GeneralError(FHavingExpressionTokens.get(),
                                    "A GROUP BY clause must exist in order to use the HAVING clause");
        FSingleRowResult = IsSingleRowResult();
        // From here on a single-row result counts as one group over all rows, which also makes
        // CanUseLiveResult refuse it.
        if (FSingleRowResult)
            FGroupedResult = true;
        FSimpleFunctionResult = IsSimpleFunctionResult();
    }
    if (!FOrderByFields.empty())
        CheckOrderByFields();
    // Must follow CheckOrderByFields: the index search looks at positions, and items written as
    // names get theirs only there.
    CheckOrderByIndex();
    if (CanUseLiveResult()) {
        FInPlaceResult = true;
        FLiveResult = true;
        if (FHasWhereExpression) {
            VerifyWhereExpression(true, true);
            MoveWhereJoins(FNoWhereJoins);
        }
        TOSPRAXCursor* cursor = MasterSourceTable()->FCursor;
        // Only the cursor of the outermost statement is marked as a result set; sub-selects and
        // merged queries use theirs internally.
        if (FSubSelectType == stNone && FMergeType == mtNone && cursor != nullptr) {
            cursor->SetResultSet(true);
            if (cursor->SourceTable())
                cursor->TableManager()->IncClientUseCount();
        }
        OpenExtraTables();
        MapLiveResultFields();
        // The result cursor is the source table's own and not a second one. FInPlaceResult records
        // this, and the destructor uses it to avoid deleting the cursor twice.
        FResultCursor = cursor;
        if (cursor != nullptr) {
            // Sub-selects and merged queries are read in physical order, whatever index
            // CheckOrderByIndex found.
            const bool physical = FSubSelectType == stSubSelect || FMergeType != mtNone;
            cursor->SetIndexPos(physical ? PhysicalOrderPos : FOrderByIndexPos);
        }
        return;
    }
    FLiveResult = false;
    FInPlaceResult = false;
    AddCartesianJoins();
    AddJoinClauses(true);
    ConvertRightOuterJoins();
    // Without a row limit the source index is not used for ordering. With one, the index is
    // searched again, because the answer depends on the master source table and the join steps
    // above have run since the first search.
    if (FTopRows == -1)
        FOrderByExistingIndex = false;
    else
        CheckOrderByIndex();
    if (FHasWhereExpression) {
        VerifyWhereExpression(true, true);
        MoveWhereJoins(FNoWhereJoins);
    }
    if (FHasHavingExpression) {
        // The three calls belong together in this order: the aggregates must be typed before they
        // are matched, and matched before the condition can be bound to the result.
        VerifyHavingExpression(false);
        ResolveHavingAggregates();
        VerifyHavingExpression(true);
    }
    SortSourceTables();
    NumberJoinOrders();
    CheckJoinTargets();
    // A single-row result is marked as grouped but has no GROUP BY columns, so there is nothing to
    // check for it.
    if (FGroupedResult && !FSingleRowResult)
        CheckGroupByFields();
    else if (FDistinctResult)
        CheckDistinctFields();
    VerifyScanAndJoins();
    SetupResultCursor();
    CreateResultTable();
    OpenExtraTables();
}

} // namespace osprax
