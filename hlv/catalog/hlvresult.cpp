// Query result tables: the shape a query's result takes (none, one row, grouped, ordered, distinct, merged,
// ranged, one function, live) and the columns and hidden indexes of its result table.
#include <algorithm>
#include <typeinfo>
#include <vector>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvconstraint.h"
#include "hlv/common/hlverror.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// A null query reads as one with no clauses, so the tests below can chain slot lookups without
// checking the query first.
THLVExprToken* Slot(THLVExprToken* AQuery, int32_t ASlot)
{
    return AQuery != nullptr ? AQuery->Argument(ASlot) : nullptr;
}

// A clause that is present but holds no items counts the same as a missing one.
bool HasItems(THLVExprToken* AClause) { return AClause != nullptr && AClause->NumArguments() > 0; }

bool IsSetOperator(THLVTokenOperator AOperator)
{
    return AOperator == toUNION || AOperator == toUNIONALL || AOperator == toEXCEPT || AOperator == toEXCEPTALL ||
           AOperator == toINTERSECT || AOperator == toINTERSECTALL;
}

// The operators that compare rows with each other. UNION ALL does not count in either mode, since
// it only appends. EXCEPT ALL and INTERSECT ALL count when AAllCounts is true: they keep
// duplicates but must still find matching rows, which matters for building an index and not for
// calling a result distinct.
bool IsDistinctSetOperator(THLVTokenOperator AOperator, bool AAllCounts)
{
    return AOperator == toUNION || AOperator == toEXCEPT || AOperator == toINTERSECT ||
           (AAllCounts && (AOperator == toEXCEPTALL || AOperator == toINTERSECTALL));
}

// The operator sits on the right-hand query of a set operation: in A UNION B, A holds B in its set
// operation slot and B holds the UNION. A query that starts a chain therefore gives toNONE.
THLVTokenOperator SetOperatorOf(THLVExprToken* AQuery)
{
    THLVExprToken* slot = Slot(AQuery, HLV_QUERY_SLOT_SET_OPERATOR);
    return slot != nullptr ? slot->TokenOperator : toNONE;
}

// The column reference a select or ORDER BY item stands for; nullptr when it is something else.
THLVExprToken* ItemColumnReference(THLVExprToken* AItem)
{
    if (AItem == nullptr)
        return nullptr;
    // An ORDER BY item can point at a select item instead of a column. That one step is followed
    // to the select item's expression, so ORDER BY on a selected plain column gives the same
    // reference as the select item itself.
    THLVExprToken* expression = AItem->Argument(0);
    if (expression != nullptr && expression->TokenType == ttSELECTCOLUMNREF && expression->SourceToken != nullptr)
        expression = expression->SourceToken->Argument(0);
    return expression != nullptr && expression->TokenType == ttCOLUMNREF ? expression : nullptr;
}

// The order matters: BuildUpdatesTable pairs these names by position with its types and lengths,
// and indexes the first three.
const char16_t* const UpdatesColumns[] = {u"TableName", u"UpdateType", u"UpdateTimeStamp",
                                          u"Manifest",  u"KeyData",    u"RowData"};

} // namespace

bool THLVCatalog::ReturnsNoTableResult(THLVExprToken* AQueryToken) const
{
    return !HasItems(Slot(AQueryToken, HLV_QUERY_SLOT_FROM));
}

bool THLVCatalog::ReturnsParamsResult(THLVExprToken* AQueryToken) const
{
    return Slot(AQueryToken, HLV_QUERY_SLOT_INTO) != nullptr;
}

bool THLVCatalog::ReturnsGroupedResult(THLVExprToken* AQueryToken) const
{
    return HasItems(Slot(AQueryToken, HLV_QUERY_SLOT_GROUP_BY));
}

bool THLVCatalog::ReturnsOrderedResult(THLVExprToken* AQueryToken) const
{
    return HasItems(Slot(AQueryToken, HLV_QUERY_SLOT_ORDER_BY));
}

// True for the left operand, the query that has another one chained to it.
// ReturnsMergedInputResult tests the other side, a query that carries the operator joining it to
// the one before.
bool THLVCatalog::ReturnsMergedResult(THLVExprToken* AQueryToken) const
{
    return Slot(AQueryToken, HLV_QUERY_SLOT_SET_OPERATION) != nullptr;
}

bool THLVCatalog::ReturnsMergedInputResult(THLVExprToken* AQueryToken) const
{
    return IsSetOperator(SetOperatorOf(AQueryToken));
}

// A result is distinct through its own SELECT DISTINCT, through the operator that joins it to the
// previous query, or through the operator on the next query. Only the directly following query is
// looked at, not the rest of the chain, and the ALL variants do not count.
bool THLVCatalog::ReturnsDistinctResult(THLVExprToken* AQueryToken) const
{
    THLVExprToken* select = Slot(AQueryToken, HLV_QUERY_SLOT_SELECT);
    if (select != nullptr && select->TokenOperator == toDISTINCT)
        return true;
    if (IsDistinctSetOperator(SetOperatorOf(AQueryToken), false))
        return true;
    THLVExprToken* next = Slot(AQueryToken, HLV_QUERY_SLOT_SET_OPERATION);
    return next != nullptr && IsDistinctSetOperator(SetOperatorOf(next), false);
}

// One row results when at least one select item aggregates and no other item reads a column
// outside an aggregate. COUNT(*), 1 gives true; COUNT(*), Name gives false because of Name; a lone
// constant gives false because nothing aggregates. GROUP BY is not considered here, so a caller
// has to test ReturnsGroupedResult separately.
bool THLVCatalog::ReturnsSingleRowResult(THLVExprToken* AQueryToken) const
{
    THLVExprToken* select = Slot(AQueryToken, HLV_QUERY_SLOT_SELECT);
    bool aggregates = false;
    for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
        // The aggregate test comes first because SUM(x) also contains a column reference; tested
        // the other way round, it would be taken for a plain column.
        THLVExprToken* expression = select->Argument(i)->Argument(0);
        if (TokenHasAggregates(expression))
            aggregates = true;
        else if (TokenHasColumnRefs(expression))
            return false;
    }
    return aggregates;
}

// The range has no slot of its own: it is one of the options after the fixed clauses, so each
// argument from the first option slot on is checked for it.
bool THLVCatalog::ReturnsRangedResult(THLVExprToken* AQueryToken) const
{
    for (int32_t i = HLV_QUERY_SLOT_FIRST_OPTION; AQueryToken != nullptr && i < AQueryToken->NumArguments(); ++i)
        if (AQueryToken->Argument(i) != nullptr && AQueryToken->Argument(i)->TokenOperator == toRANGE)
            return true;
    return false;
}

// Only the first FROM item is resolved, so with a join the result describes just the leftmost
// table. Null means no FROM items or a derived table in first place. A database name on the item
// moves the lookup to that database's catalog, which has to be read already; an empty schema name
// means the default schema of whichever catalog was chosen.
THLVVirtualTable* THLVCatalog::FindQuerySourceTable(THLVExprToken* AQueryToken, bool /*AResolveViews*/)
{
    THLVExprToken* from = Slot(AQueryToken, HLV_QUERY_SLOT_FROM);
    if (!HasItems(from))
        return nullptr;
    THLVExprToken* item = from->Argument(0);
    // A derived table (a query in FROM) is no table of the catalog.
    if (item->TokenOperator == toDERIVED)
        return nullptr;
    THLVCatalog* catalog = this;
    if (!item->DatabaseName.empty()) {
        THLVConfig* root = ConfigRootOf(this);
        if (root == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"database", item->DatabaseName});
        auto* database = static_cast<THLVDatabaseContainer*>(root->Databases().FindByName(item->DatabaseName, true));
        if (database->Catalog() == nullptr)
            database->CatalogNotReadError();
        catalog = database->Catalog();
    }
    THLVSchema* schema = item->SourceName.empty()
                             ? catalog->DefaultSchema()
                             : static_cast<THLVSchema*>(catalog->Schemas().FindByName(item->SourceName, true));
    // A view is the source as named (its rows are read through its own cursor).
    return catalog->FindVirtualTable(schema, item->Name, nullptr, true, true);
}

// Tests whether the items match the leading columns of the index in order, direction and
// collation. The index may have more columns than there are items: A, B DESC matches an index on
// A, B DESC, C, but not one on B DESC, A. An item that is not a plain column fails the match, and
// an empty list matches any index. Callers that need the whole index to be covered must compare
// the counts themselves.
bool THLVCatalog::IndexMatchesColumns(THLVExprToken* /*AQueryToken*/, THLVColumns& AColumnsToUse,
                                      THLVExprToken* ATokensToUse, THLVIndex* AIndex)
{
    const int32_t count = ATokensToUse != nullptr ? ATokensToUse->NumArguments() : 0;
    bool collationsMatch = true;
    for (int32_t k = 0; k < count; ++k) {
        THLVExprToken* item = ATokensToUse->Argument(k);
        THLVExprToken* reference = ItemColumnReference(item);
        if (reference == nullptr)
            return false;
        auto* column = static_cast<THLVColumn*>(AColumnsToUse.FindByName(reference->Name, true));
        if (k >= AIndex->IndexColumns().Count())
            return false;
        THLVIndexColumn* indexColumn = AIndex->IndexColumns().GetIndexColumn(k);
        if (!SameTextNoCase(indexColumn->SourceColumn()->GetName(), column->GetName()))
            return false;
        // An explicit COLLATE is resolved onto the item (the clause holds only the name).
        THLVExprToken* collation = item->TokenType == ttSELECTCOLUMN ? nullptr : item->Argument(1);
        if (collation != nullptr && item->Collation != indexColumn->Collation())
            return false;
        // Select items have neither COLLATE nor direction, so those arguments are read only for
        // other items. For a DISTINCT list this means that each matched index column must be
        // ascending.
        THLVExprToken* direction = item->TokenType == ttSELECTCOLUMN ? nullptr : item->Argument(2);
        const bool descending = direction != nullptr && direction->TokenOperator == toDESC;
        if (descending != indexColumn->Descending())
            return false;
        // Without an explicit COLLATE the index has to use the column's own collation; otherwise
        // its order would differ from the one the query asks for.
        if (collation == nullptr && indexColumn->Collation() != column->Collation())
            collationsMatch = false;
    }
    return collationsMatch;
}

// Follows a view to the base table below it, one source name at a time, and gives null as soon as
// a view on the way is not updateable. The loop runs one pass more than the nesting limit, because
// after the deepest allowed view one more pass is needed to recognize the base table.
THLVBaseTable* THLVCatalog::UpdateableViewTable(THLVView* AView)
{
    THLVVirtualTable* current = AView;
    for (int32_t level = 0; level <= THLVView::MaximumNesting; ++level) {
        auto* view = dynamic_cast<THLVView*>(current);
        if (view == nullptr)
            return dynamic_cast<THLVBaseTable*>(current);
        if (!view->Updateable())
            return nullptr;
        current = FindVirtualTable(nullptr, view->SourceName(), nullptr, false, true);
    }
    return nullptr;
}

// Decides whether the query can read its source table directly through an index instead of filling
// a result table. Each test rules out a shape that needs its rows built first: set operations,
// joins, grouping, aggregates, outer references or a correlated query in WHERE. ALiveIndex is the
// number of the index to read by and has meaning only when the result is true, since a late
// refusal can leave a number in it.
bool THLVCatalog::ReturnsLiveResult(THLVExprToken* AQueryToken, int32_t& ALiveIndex)
{
    ALiveIndex = -1;
    THLVVirtualTable* named = FindQuerySourceTable(AQueryToken, false);
    // An updateable view of this database is read live through the cursor of its base table (its conditions below the
    // query's); any other view's rows come from its query's result: a query of it builds its result.
    // (A plain base table is told by its type alone, cheaper than the casts that the other kinds take.)
    const bool plainTable = named != nullptr && typeid(*named) == typeid(THLVBaseTable);
    THLVVirtualTable* source = named;
    if (auto* view = plainTable ? nullptr : dynamic_cast<THLVView*>(named))
        source = Slot(AQueryToken, HLV_QUERY_SLOT_FROM)->Argument(0)->DatabaseName.empty()
                     ? UpdateableViewTable(view)
                     : nullptr;
    if (source == nullptr || (!plainTable && dynamic_cast<THLVBaseTable*>(source) == nullptr))
        return false;
    THLVExprToken* from = Slot(AQueryToken, HLV_QUERY_SLOT_FROM);
    if (IsSetOperator(SetOperatorOf(AQueryToken)) || from->NumArguments() != 1 || ReturnsGroupedResult(AQueryToken) ||
        ReturnsMergedResult(AQueryToken))
        return false;
    THLVExprToken* select = Slot(AQueryToken, HLV_QUERY_SLOT_SELECT);
    // For a subquery under IN or NOT IN the outer query's value is compared with the first select
    // item, so that item has to be a plain column for the live table to serve.
    if ((AQueryToken->TokenOperator == toCORRELATED || AQueryToken->TokenOperator == toUNCORRELATED) &&
        AQueryToken->UpperToken != nullptr &&
        (AQueryToken->UpperToken->TokenOperator == toIN || AQueryToken->UpperToken->TokenOperator == toNOTIN) &&
        ItemColumnReference(select->Argument(0)) == nullptr)
        return false;
    // The indexes come from the base table, while column names are looked up in the table or view
    // as the query names it. For a view these are two different objects.
    THLVIndexes& indexes = source->Indexes();
    // DISTINCT stays live only when the select list is exactly the primary key, whose rows are
    // already unique. With a key on A, B the list A, B qualifies; A alone fails on the count, and
    // B, A fails on the order.
    if (select->TokenOperator == toDISTINCT) {
        for (int32_t i = 0; i < indexes.Count() && ALiveIndex < 0; ++i) {
            THLVIndex* index = indexes.GetIndex(i);
            if (index->IndexType() == HLV_INDEX_PRIMARY_KEY && index->IndexColumns().Count() == select->NumArguments() &&
                IndexMatchesColumns(AQueryToken, named->Columns(), select, index))
                ALiveIndex = i;
        }
        if (ALiveIndex < 0)
            return false;
    }
    for (int32_t i = 0; i < select->NumArguments(); ++i) {
        THLVExprToken* expression = select->Argument(i)->Argument(0);
        if (TokenHasAggregates(expression) || TokenHasOuterColumnRefs(expression))
            return false;
    }
    if (THLVExprToken* where = Slot(AQueryToken, HLV_QUERY_SLOT_WHERE); where != nullptr && TokenHasCorrelatedQuery(where))
        return false;
    if (ReturnsOrderedResult(AQueryToken)) {
        THLVExprToken* order = Slot(AQueryToken, HLV_QUERY_SLOT_ORDER_BY);
        // The first index whose leading columns give the requested order is taken. Text indexes
        // are passed over, as they do not hold rows in column order.
        for (int32_t i = 0; i < indexes.Count(); ++i) {
            THLVIndex* index = indexes.GetIndex(i);
            if (index->IndexType() != HLV_INDEX_TEXT && IndexMatchesColumns(AQueryToken, named->Columns(), order, index)) {
                ALiveIndex = i;
                break;
            }
        }
        return ALiveIndex != -1;
    }
    // With no DISTINCT and no ORDER BY any row order will do, so the primary key index is used, or
    // index 0 when no index has that type.
    if (ALiveIndex == -1) {
        const int32_t key = indexes.GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY);
        ALiveIndex = key >= 0 ? key : 0;
    }
    return true;
}

// Recognizes a query whose single select item is COUNT(*), or MAX or MIN of a plain column that an
// index of the source table serves. Such a value can be had without reading rows into a result.
// More than one select item or FROM item, an expression as the argument, or a correlated query in
// WHERE gives false.
bool THLVCatalog::ReturnsFunctionResult(THLVExprToken* AQueryToken)
{
    THLVExprToken* select = Slot(AQueryToken, HLV_QUERY_SLOT_SELECT);
    THLVExprToken* from = Slot(AQueryToken, HLV_QUERY_SLOT_FROM);
    if (select == nullptr || select->NumArguments() != 1 || from == nullptr || from->NumArguments() != 1)
        return false;
    THLVExprToken* call = select->Argument(0)->Argument(0);
    THLVExprToken* argument = call != nullptr ? call->Argument(0) : nullptr;
    if (argument == nullptr || argument->TokenType != ttCOLUMNREF)
        return false;
    bool answers = false;
    // The star of COUNT(*) is parsed as a column reference named *, so COUNT(Name) passes the
    // check above but is not answered here.
    if (call->TokenOperator == toCOUNT)
        answers = argument->Name == u"*";
    else if (call->TokenOperator == toMAX || call->TokenOperator == toMIN) {
        THLVVirtualTable* source = FindQuerySourceTable(AQueryToken, true);
        answers = source != nullptr && source->Indexes().GetIndexNumberForToken(argument) != -1;
    }
    if (THLVExprToken* where = Slot(AQueryToken, HLV_QUERY_SLOT_WHERE); answers && where != nullptr)
        answers = !TokenHasCorrelatedQuery(where);
    return answers;
}

// Turns a select, GROUP BY or ORDER BY list into index columns over the result table.
// AColumnsToUse must hold the system column at 0 and then one column per select item, hidden ones
// included, because select item i is taken to be column i + 1. Items from AMaxColumns on are left
// out, and hidden items are skipped.
void THLVCatalog::BuildResultIndex(THLVColumns& AColumnsToUse, THLVIndex& AIndexToUse, THLVExprToken* ATokensToUse,
                                   int32_t AMaxColumns)
{
    const int32_t count = ATokensToUse != nullptr ? std::min(ATokensToUse->NumArguments(), AMaxColumns) : 0;
    for (int32_t i = 0; i < count; ++i) {
        THLVExprToken* item = ATokensToUse->Argument(i);
        if (item == nullptr || item->Hidden)
            continue;
        auto* column = static_cast<THLVIndexColumn*>(AIndexToUse.IndexColumns().GetNewObject());
        std::unique_ptr<THLVIndexColumn> guard(column);
        THLVColumn* source = nullptr;
        if (item->TokenType == ttSELECTCOLUMN && i + 1 < AColumnsToUse.Count())
            source = AColumnsToUse.GetColumn(i + 1);
        else if (THLVExprToken* first = item->Argument(0); first != nullptr && first->TokenType == ttSELECTCOLUMNREF &&
                                                           first->SourceToken != nullptr) {
            // A GROUP BY or ORDER BY item points at a select item, whose position in the select
            // list gives the result column. An item that refers to the third select item finds k =
            // 2 and so uses column 3.
            THLVExprToken* list = first->SourceToken->UpperToken;
            for (int32_t k = 0; list != nullptr && k < list->NumArguments(); ++k)
                if (list->Argument(k) == first->SourceToken && k + 1 < AColumnsToUse.Count())
                    source = AColumnsToUse.GetColumn(k + 1);
        }
        // The column joins the index before its source is set, so that the source can be resolved
        // through the index and its table. From here on the list owns it, and column is only
        // borrowed.
        AIndexToUse.IndexColumns().Add(guard.release());
        if (source != nullptr)
            column->SetSourceColumn(source);
        if (item->TokenType != ttSELECTCOLUMN) {
            // The validator resolves the COLLATE clause onto the item itself (the clause holds only the name).
            if (item->Argument(1) != nullptr)
                column->SetCollation(item->Collation);
            if (THLVExprToken* direction = item->Argument(2); direction != nullptr)
                column->SetDescending(direction->TokenOperator == toDESC);
        }
    }
}

// Gives an unordered result the order of its source table, as far as the selected columns allow.
// Select items that read a column of the first table's primary key, or of its index 0 if it has
// none, become index columns in select order, not key order. With a key on A, B and a list B, C, A
// the index gets result columns 1 and 3.
void THLVCatalog::BuildDefaultResultIndex(THLVExprToken* AQueryToken, THLVColumns& AColumnsToUse,
                                          THLVIndex& AIndexToUse, THLVExprToken* ATokensToUse)
{
    THLVVirtualTable* source = FindQuerySourceTable(AQueryToken, true);
    if (source != nullptr && source->Indexes().Count() > 0) {
        const int32_t key = source->Indexes().GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY);
        THLVIndex* index = source->Indexes().GetIndex(key >= 0 ? key : 0);
        THLVExprToken* firstItem = Slot(AQueryToken, HLV_QUERY_SLOT_FROM)->Argument(0);
        for (int32_t i = 0; ATokensToUse != nullptr && i < ATokensToUse->NumArguments(); ++i) {
            THLVExprToken* item = ATokensToUse->Argument(i);
            THLVExprToken* reference = item->Argument(0);
            // Only plain columns of the first FROM item count: a column of the same name from a
            // joined table is not part of this key.
            if (item->Hidden || reference == nullptr || reference->TokenType != ttCOLUMNREF ||
                reference->SourceToken != firstItem || i + 1 >= AColumnsToUse.Count())
                continue;
            for (int32_t k = 0; k < index->IndexColumns().Count(); ++k) {
                THLVIndexColumn* keyColumn = index->IndexColumns().GetIndexColumn(k);
                if (!SameTextNoCase(keyColumn->SourceColumn()->GetName(), reference->Name))
                    continue;
                auto* column = static_cast<THLVIndexColumn*>(AIndexToUse.IndexColumns().GetNewObject());
                AIndexToUse.IndexColumns().Add(column);
                column->SetSourceColumn(AColumnsToUse.GetColumn(i + 1));
                column->SetDescending(keyColumn->Descending());
                break;
            }
        }
    }
    // When no key column was selected, or the source is missing or has no indexes, the index falls
    // back to the system column at 0. It therefore always ends up with a column.
    if (AIndexToUse.IndexColumns().Count() == 0) {
        auto* column = static_cast<THLVIndexColumn*>(AIndexToUse.IndexColumns().GetNewObject());
        AIndexToUse.IndexColumns().Add(column);
        column->SetSourceColumn(AColumnsToUse.GetColumn(0));
    }
}

// Builds the table that a query's rows are written to: system columns, one column per select item,
// then hidden indexes for grouping, removing or matching duplicates, and ordering. The columns
// have to be complete before the first index is built, because index columns are found by select
// position. Validate runs last, over the finished definition.
void THLVCatalog::BuildResultTable(THLVExprToken* AQueryToken, THLVVirtualTable* ATableToUse, bool AIncludePrimaryKey,
                                   bool AIncludeColumnOrigins)
{
    // This must come first: it puts the system column at position 0, which the i + 1 numbering in
    // the index builders relies on.
    ATableToUse->CreateSystemColumns();
    THLVColumns& columns = ATableToUse->Columns();
    THLVExprToken* select = Slot(AQueryToken, HLV_QUERY_SLOT_SELECT);
    THLVExprToken* from = Slot(AQueryToken, HLV_QUERY_SLOT_FROM);
    for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
        THLVExprToken* item = select->Argument(i);
        auto* column = static_cast<THLVColumn*>(columns.GetNewObject());
        // The guard frees the column if a setter or the origin walk raises; release hands it to
        // the list once it is complete.
        std::unique_ptr<THLVColumn> guard(column);
        column->SetName(item->CorrelationName);
        // A hidden item still gets a column. Leaving it out would shift the later columns and make
        // the index builders pick the wrong ones.
        column->SetHidden(item->Hidden);
        THLVExprToken* reference = item->Argument(0);
        const bool isReference = reference != nullptr && reference->TokenType == ttCOLUMNREF;
        if (isReference)
            column->SetDescription(reference->CorrelationDescription);
        column->SetDataType(item->DataType());
        column->SetSubType(item->SubType());
        column->SetLength(item->Length());
        column->SetScale(item->Scale());
        column->SetCollation(item->Collation);
        if (AIncludeColumnOrigins && isReference) {
            // A reference that was not bound to a table is taken to belong to the first FROM item.
            THLVExprToken* table = reference->SourceToken != nullptr ? reference->SourceToken
                                                                     : (HasItems(from) ? from->Argument(0) : nullptr);
            if (table != nullptr)
                column->SetOrigin(BuildQualifiedName(table->DatabaseName, table->SourceName, table->Name,
                                                     reference->Name, u"Default"));
            SetOriginConstraintInfo(column, ATableToUse);
        }
        columns.Add(guard.release());
    }
    auto* baseTable = dynamic_cast<THLVBaseTable*>(ATableToUse);
    // Adds one hidden index and fills it from the item list. ADefault chooses the source table's
    // order, in which case AMax is not used.
    const auto addIndex = [&](const char16_t* AName, THLVExprToken* ATokens, int32_t AMax, bool ADefault) {
        auto* index = static_cast<THLVIndex*>(ATableToUse->Indexes().GetNewObject());
        std::unique_ptr<THLVIndex> guard(index);
        index->SetName(AName);
        index->SetHidden(true);
        // The index joins the table first so that its columns resolve among the result columns.
        ATableToUse->Indexes().Add(guard.release());
        if (ADefault)
            BuildDefaultResultIndex(AQueryToken, columns, *index, ATokens);
        else
            BuildResultIndex(columns, *index, ATokens, AMax);
        // If every item was hidden or the list was empty, the index has no columns and is taken
        // out again. Delete here only removes it from the list, so the object is freed separately.
        if (index->IndexColumns().Count() == 0) {
            ATableToUse->Indexes().Delete(ATableToUse->Indexes().IndexOf(index));
            delete index;
            return;
        }
        if (baseTable != nullptr)
            baseTable->AdjustIndexPageSize(index);
    };
    // A set operation chain merges left to right into the first query's table: any operator of the chain that
    // matches rows (up to a parenthesized operand, which merges its own chain) needs the index there.
    bool distinctSet = IsDistinctSetOperator(SetOperatorOf(AQueryToken), true);
    for (THLVExprToken* next = Slot(AQueryToken, HLV_QUERY_SLOT_SET_OPERATION); next != nullptr && !distinctSet;
         next = next->Parentheses ? nullptr : Slot(next, HLV_QUERY_SLOT_SET_OPERATION))
        distinctSet = IsDistinctSetOperator(SetOperatorOf(next), true);
    THLVExprToken* order = Slot(AQueryToken, HLV_QUERY_SLOT_ORDER_BY);
    // A grouped result needs its grouping index to find the row of each group. It gets an ordering
    // index only when ORDER BY is given, while an ungrouped result always gets one, by default
    // from the source table's key.
    if (ReturnsGroupedResult(AQueryToken)) {
        addIndex(u"__GroupBy", Slot(AQueryToken, HLV_QUERY_SLOT_GROUP_BY), 256, false);
        if (HasItems(order))
            addIndex(u"__OrderBy", order, 256, false);
        if (distinctSet)
            addIndex(u"__Distinct", select, 128, false);
    } else {
        if ((select != nullptr && select->TokenOperator == toDISTINCT) || distinctSet)
            addIndex(u"__Distinct", select, 128, false);
        if (HasItems(order))
            addIndex(u"__OrderBy", order, 256, false);
        else
            addIndex(u"__OrderBy", select, 0, true);
    }
    if (AIncludePrimaryKey && baseTable != nullptr)
        baseTable->CheckForPrimaryKeyConstraint();
    ATableToUse->Validate();
}

// Describes the rows of a live query, which are read from the source, so no indexes are built
// here. Plain columns take their definition from the source column instead of the select item.
void THLVCatalog::BuildLiveResultTable(THLVExprToken* AQueryToken, THLVVirtualTable* ATableToUse)
{
    ATableToUse->CreateSystemColumns();
    THLVVirtualTable* named = FindQuerySourceTable(AQueryToken, false);
    THLVExprToken* select = Slot(AQueryToken, HLV_QUERY_SLOT_SELECT);
    for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
        THLVExprToken* item = select->Argument(i);
        THLVExprToken* reference = item->Argument(0);
        auto* column = static_cast<THLVColumn*>(ATableToUse->Columns().GetNewObject());
        std::unique_ptr<THLVColumn> guard(column);
        column->SetName(item->CorrelationName);
        if (reference != nullptr && reference->TokenType == ttCOLUMNREF && named != nullptr) {
            auto* source = static_cast<THLVColumn*>(named->Columns().FindByName(reference->Name, true));
            // A hidden source column is left out and the guard frees the new column. Positions
            // here can therefore fall behind the select list, unlike in BuildResultTable.
            if (source->Hidden())
                continue;
            column->SetDescription(source->Description());
            column->SetDataType(source->DataType());
            column->SetSubType(source->SubType());
            column->SetLength(source->Length());
            column->SetScale(source->Scale());
            column->SetCollation(source->Collation());
            const THLVConfigObject* schema = named->Schema();
            // The schema is written only when it is not this catalog's default: Orders.ID for a
            // default schema table, Sales.Orders.ID for one in schema Sales. FollowOrigin reads a
            // missing schema as the default one, so both forms lead back to the same column.
            column->SetOrigin(schema == DefaultSchema()
                                  ? named->GetName() + u"." + source->GetName()
                                  : schema->GetName() + u"." + named->GetName() + u"." + source->GetName());
            SetOriginConstraintInfo(column, ATableToUse);
        } else {
            column->SetDataType(item->DataType());
            column->SetSubType(item->SubType());
            column->SetLength(item->Length());
            column->SetScale(item->Scale());
            column->SetCollation(item->Collation);
        }
        ATableToUse->Columns().Add(guard.release());
    }
    ATableToUse->Validate();
}

namespace {

// One step of an origin walk: the table an origin names and its column of that name (401 for anything missing). A
// database named in the origin is looked up in the configuration; otherwise ADefaultCatalog's database is meant.
THLVColumn* FollowOrigin(THLVCatalog* ADefaultCatalog, const String& AOrigin, THLVVirtualTable*& ATable)
{
    String databaseName, schemaName, tableName, columnName;
    SplitQualifiedName(AOrigin, databaseName, schemaName, tableName, columnName);
    THLVCatalog* catalog = ADefaultCatalog;
    if (!databaseName.empty()) {
        THLVConfig* root = catalog != nullptr ? ConfigRootOf(catalog) : nullptr;
        if (root == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"database", databaseName});
        auto* database = static_cast<THLVDatabaseContainer*>(root->Databases().FindByName(databaseName, true));
        catalog = database->Catalog();
        if (catalog == nullptr)
            database->CatalogNotReadError();
    }
    if (catalog == nullptr)
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"catalog", String()});
    THLVSchema* schema = schemaName.empty() ? catalog->DefaultSchema()
                                            : static_cast<THLVSchema*>(catalog->Schemas().FindByName(schemaName, true));
    ATable = catalog->FindVirtualTable(schema, tableName, nullptr, true, true);
    if (ATable == nullptr)
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"table", tableName});
    return static_cast<THLVColumn*>(ATable->Columns().FindByName(columnName, true));
}

// Gives the catalog in which a table's own origins are to be read, or the fallback when there is
// no table or it does not belong to a THLVCatalog.
THLVCatalog* CatalogOfTable(THLVVirtualTable* ATable, THLVCatalog* AFallback)
{
    auto* catalog = ATable != nullptr ? dynamic_cast<THLVCatalog*>(ATable->Catalog()) : nullptr;
    return catalog != nullptr ? catalog : AFallback;
}

} // namespace

// Takes a single step along the origin, and a column without an origin is its own base column. The
// origin is resolved in the column's own catalog where it has one, because a name without a
// database part is relative to that catalog.
THLVColumn* THLVCatalog::GetBaseColumn(THLVColumn* AColumn)
{
    if (AColumn->Origin().empty())
        return AColumn;
    auto* catalog = dynamic_cast<THLVCatalog*>(AColumn->Catalog());
    THLVVirtualTable* table = nullptr;
    // The walk would go on through updatable views, and no view is updatable yet: it ends at the first table
    // reached, base table or view.
    return FollowOrigin(catalog != nullptr ? catalog : this, AColumn->Origin(), table);
}

// Follows the column's origins down to a base table and records whether the column found there
// belongs to a primary key or unique constraint. Both flags are cleared first, so they stay false
// when the column has no origin or the chain ends in a view's computed column.
void THLVCatalog::SetOriginConstraintInfo(THLVColumn* AColumn, THLVVirtualTable* ATableToUse)
{
    AColumn->SetOriginUnique(false);
    AColumn->SetOriginKey(false);
    THLVColumn* current = AColumn;
    THLVCatalog* catalog = CatalogOfTable(ATableToUse, this);
    THLVBaseTable* base = nullptr;
    // A chain of origins longer than the number of tables any catalog may hold is a loop.
    for (int32_t steps = 0; !current->Origin().empty() && base == nullptr; ++steps) {
        if (steps > 4096)
            RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                       {AColumn->GetTypeName(), AColumn->GetName(), u"The column's origins form a loop"});
        THLVVirtualTable* table = nullptr;
        current = FollowOrigin(catalog, current->Origin(), table);
        // The next origin was written relative to the table just reached, so the walk continues in
        // that table's catalog. Without this, a view in another database would have its names
        // looked up in the wrong place.
        catalog = CatalogOfTable(table, catalog);
        base = dynamic_cast<THLVBaseTable*>(table);
    }
    if (base == nullptr)
        return;
    for (int32_t i = 0; i < base->Constraints().Count(); ++i) {
        THLVConstraint* constraint = base->Constraints().GetConstraint(i);
        const int32_t type = constraint->ConstraintType();
        if ((type != HLV_CONSTRAINT_PRIMARY_KEY && type != HLV_CONSTRAINT_UNIQUE) ||
            constraint->ConstraintColumns() == nullptr)
            continue;
        THLVConstraintColumns& columns = *constraint->ConstraintColumns();
        // Being one of several columns in a constraint is enough: with a key on A, B both A and B
        // are marked. The search ends at the first constraint that contains the column, so at most
        // one of the two flags is set, depending on the order of the constraints.
        for (int32_t c = 0; c < columns.Count(); ++c) {
            if (columns.GetConstraintColumn(c)->ColumnID() != current->ID())
                continue;
            if (type == HLV_CONSTRAINT_PRIMARY_KEY)
                AColumn->SetOriginKey(true);
            else
                AColumn->SetOriginUnique(true);
            return;
        }
    }
}

// Defines the table for the contents of an update: six fixed columns, and one single-column index
// on each of the table name, the update type and the time stamp.
void THLVCatalog::BuildUpdatesTable(THLVBaseTable* ATableToUse)
{
    ATableToUse->CreateSystemColumns();
    ATableToUse->CreateSystemConstraint(false);
    // Types and lengths go by position with UpdatesColumns, so a new column needs an entry in all
    // three arrays and a higher loop bound. Entry 1, for example, makes UpdateType a CHAR of 15. A
    // length of 0 means that none is set.
    const int32_t types[] = {HLV_TYPE_CHAR, HLV_TYPE_CHAR, HLV_TYPE_TIMESTAMP, HLV_TYPE_BLOB, HLV_TYPE_BLOB, HLV_TYPE_BLOB};
    const int32_t lengths[] = {40, 15, 0, 0, 0, 0};
    for (int32_t i = 0; i < 6; ++i) {
        auto* column = static_cast<THLVColumn*>(ATableToUse->Columns().GetNewObject());
        column->SetName(UpdatesColumns[i]);
        column->SetDataType(types[i]);
        if (types[i] == HLV_TYPE_BLOB)
            column->SetSubType(HLV_SUBTYPE_CLOB);
        if (lengths[i] > 0)
            column->SetLength(lengths[i]);
        if (types[i] != HLV_TYPE_TIMESTAMP)
            column->SetIgnoreCase(true);
        ATableToUse->Columns().Add(column);
    }
    // Each index takes its column's name. Source column i + 1 skips the system column, so index 0
    // covers TableName at position 1. The index joins the table, and its column the index, before
    // the source column is set.
    for (int32_t i = 0; i < 3; ++i) {
        auto* index = static_cast<THLVIndex*>(ATableToUse->Indexes().GetNewObject());
        index->SetName(UpdatesColumns[i]);
        ATableToUse->Indexes().Add(index);
        auto* column = static_cast<THLVIndexColumn*>(index->IndexColumns().GetNewObject());
        index->IndexColumns().Add(column);
        column->SetSourceColumn(ATableToUse->Columns().GetColumn(i + 1));
    }
}

} // namespace hlv
