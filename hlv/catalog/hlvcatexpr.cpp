// Catalog expressions.
#include "hlv/catalog/hlvcatexpr.h"

#include <vector>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvroutine.h"
#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvnamememo.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

// The first non-null catalog set becomes the original; later calls move only the current one.
// After SetCatalog(A) and SetCatalog(B), names resolve in B until RestoreCatalog returns to A,
// which parsing an expression, validating and unlocking each do first.
void THLVCatalogExpr::SetCatalog(THLVCatalog* AValue)
{
    FCatalog = AValue;
    if (FOriginalCatalog == nullptr)
        FOriginalCatalog = AValue;
}

THLVTokenTree THLVCatalogExpr::ParseExpressionTree()
{
    RestoreCatalog();
    THLVExprParser parser;
    parser.Initialize(this);
    return parser.ParseExpr(FParseOptions);
}

// Reads a whole statement with ParseStatement instead of a single expression. Unlike the base
// class's version, it leaves the current catalog as it is.
THLVTokenTree THLVCatalogStatement::ParseExpressionTree()
{
    THLVExprParser parser;
    parser.Initialize(this);
    return parser.ParseStatement(FParseOptions);
}

void THLVCatalogExpr::ValidateExpression()
{
    // Validation starts from the expression's own catalog, so a catalog set for another purpose in
    // between cannot change what the names resolve to.
    RestoreCatalog();
    FValidater.Initialize(this);
    FValidater.SetRequiredDataType(0);
    FValidater.SetRequiredSubType(0);
    try {
        FValidater.Validate();
    } catch (...) {
        // The same Initialize and Unlock pair as in Unlock(): what the unfinished validation
        // opened is ended first, then the original error goes on to the caller.
        FValidater.Initialize(this);
        FValidater.Unlock();
        throw;
    }
}

void THLVCatalogExpr::Unlock()
{
    // The catalog goes back first because CloseTokenDatabase finds the database through FCatalog,
    // and validation opened it through the original one.
    RestoreCatalog();
    FValidater.Initialize(this);
    FValidater.Unlock();
}

void THLVCatalogExpr::ExpressionChanged()
{
    THLVCompiledExpr::ExpressionChanged();
    if (FParent != nullptr)
        FParent->SetModified(true);
}

// Turns AReason into a compile error at the token's line and column, so AToken must not be null.
void THLVCatalogExpr::Fail(THLVExprToken* AToken, const String& AReason)
{
    RaiseCompileError(AReason, AToken->Line, AToken->Col);
    throw EHLVException(HLV_ERROR_COMPILE, AReason); // RaiseCompileError always raises
}

// A name found by the base class wins; the owner table's name is only the fallback, and the result
// stays empty when there is no owner table.
String THLVCatalogExpr::GetColumnTableName(THLVExprToken* AColumnToken)
{
    String name = THLVCompiledExpr::GetColumnTableName(AColumnToken);
    if (name.empty())
        if (THLVVirtualTable* owner = GetOwnerTable(); owner != nullptr)
            name = owner->GetName();
    return name;
}

namespace {

// Finds the database through the configuration root above the catalog. A null catalog or one
// without a root raises the same "does not exist" error as an unknown name, so callers use the
// result without a null test.
THLVDatabaseContainer* FindDatabase(THLVCatalog* ACatalog, const String& AName)
{
    THLVConfig* root = ACatalog != nullptr ? ConfigRootOf(ACatalog) : nullptr;
    if (root == nullptr)
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"database", AName});
    return static_cast<THLVDatabaseContainer*>(root->Databases().FindByName(AName, true));
}

} // namespace

THLVCatalog* THLVCatalogExpr::TokenCatalog(THLVExprToken* AToken)
{
    if (FCatalog == nullptr)
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"catalog", String()});
    if (AToken == nullptr)
        return FCatalog;
    // The token's own database name comes first, then that of its FROM table. A column reference
    // without a database whose table token names database Sales is therefore looked up in Sales,
    // not in the current catalog.
    const String* database = &AToken->DatabaseName;
    if (database->empty() && AToken->SourceToken != nullptr)
        database = &AToken->SourceToken->DatabaseName;
    if (database->empty())
        return FCatalog;
    THLVDatabaseContainer* container = FindDatabase(FCatalog, *database);
    // A database can be listed in the configuration while its catalog is not loaded, so finding it
    // by name is not enough.
    if (container->Catalog() == nullptr)
        container->CatalogNotReadError();
    return container->Catalog();
}

void THLVCatalogExpr::OpenTokenDatabase(THLVExprToken* ANameToken)
{
    if (ANameToken == nullptr || ANameToken->DatabaseName.empty())
        return;
    THLVDatabaseContainer* database = FindDatabase(FCatalog, ANameToken->DatabaseName);
    // The catalog's own database is not opened again. DatabaseOpen stays false for it, which makes
    // the later CloseTokenDatabase call do nothing.
    if (database == FCatalog->Database())
        return;
    ConfigRootOf(FCatalog)->DoBeginReadCatalog(database);
    // Set only after the read has begun: if DoBeginReadCatalog raises, the token is not marked and
    // no unmatched end follows.
    ANameToken->DatabaseOpen = true;
}

void THLVCatalogExpr::CloseTokenDatabase(THLVExprToken* ANameToken)
{
    if (ANameToken == nullptr || ANameToken->DatabaseName.empty() || !ANameToken->DatabaseOpen)
        return;
    // Cleared before the call, so that a repeated close, or one after a failure here, does not end
    // the read twice. The database is found by name again, so the token's DatabaseName must not
    // change between open and close.
    ANameToken->DatabaseOpen = false;
    ConfigRootOf(FCatalog)->DoEndReadCatalog(FindDatabase(FCatalog, ANameToken->DatabaseName));
}

// Meant for table and routine tokens, whose SourceName is the schema. In a column token SourceName
// holds the table's name or alias, so callers pass that column's table token instead.
THLVSchema* THLVCatalogExpr::FindTokenSchema(THLVExprToken* AToken)
{
    THLVCatalog* catalog = TokenCatalog(AToken);
    if (AToken == nullptr || AToken->SourceName.empty())
        return catalog->DefaultSchema();
    return static_cast<THLVSchema*>(catalog->Schemas().FindByName(AToken->SourceName, true));
}

namespace {

// The columns found by this thread's last look-ups in a table's column list: a statement's validation asks for
// each column twice, where it binds the reference and where it resolves it.
thread_local THLVNameMemo<const THLVColumns*, THLVColumn> GColumnLookups;

// The table's column of that name (without case), or nullptr.
THLVColumn* FindTableColumn(THLVVirtualTable& ATable, const String& AName)
{
    // One stamp serves both the search in the memo and the entry kept, so a column pointer is
    // reused only while the definition stamp is unchanged. The list's address alone would not be
    // enough, as a freed table's address can be used again.
    const uint64_t stamp = HLVDefinitionStamp();
    THLVColumns* columns = &ATable.Columns();
    if (THLVColumn* kept =
            GColumnLookups.Find(stamp, AName, [columns](const THLVColumns* AAsked) { return AAsked == columns; }))
        return kept;
    auto* column = static_cast<THLVColumn*>(columns->FindByName(AName, false));
    // A missing column gives nullptr, which reads as a miss above, so an unknown name is searched
    // for again on each call.
    GColumnLookups.Keep(stamp, columns, AName, column);
    return column;
}

// The query of a derived table token (a query in FROM), or nullptr for a named table.
THLVExprToken* DerivedQuery(const THLVExprToken* ATableToken)
{
    // The argument count is tested before the slot is read, so a derived table token that does not
    // yet hold its query counts as a named table.
    return ATableToken != nullptr && ATableToken->TokenType == ttTABLEREF && ATableToken->TokenOperator == toDERIVED &&
                   ATableToken->NumArguments() > HLV_TABLE_SLOT_DERIVED_QUERY
               ? ATableToken->Argument(HLV_TABLE_SLOT_DERIVED_QUERY)
               : nullptr;
}

// A derived table's column is the select item of its query: its place in the query's result table (after the
// system column, hidden ORDER BY items included) and its type.
void AssignDerivedColumn(THLVExprToken* AToken, THLVExprToken* AQuery, THLVExprToken* AItem)
{
    // AItem is matched by address, not by name, and must be in the select list. The third item has
    // index 2 and gets Position 3; an item from elsewhere would get a position past the end.
    THLVExprToken* select = AQuery->Argument(HLV_QUERY_SLOT_SELECT);
    int32_t index = 0;
    while (index < select->NumArguments() && select->Argument(index) != AItem)
        ++index;
    AToken->Position = index + 1;
    AToken->CorrelationDescription.clear();
    AToken->SetDataType(AItem->DataType());
    AToken->SetSubType(AItem->SubType());
    AToken->SetLength(AItem->Length());
    AToken->SetScale(AItem->Scale());
    AToken->Collation = AItem->Collation;
}

} // namespace

// Tries the FROM table the reference is bound to, then the owner table, then a table name in the
// default schema. Callers sort out derived tables beforehand, because their names are not in the
// catalog. A failed look-up raises.
THLVVirtualTable* THLVCatalogExpr::FindTokenTable(THLVExprToken* AColumnToken)
{
    THLVExprToken* source = AColumnToken->SourceToken;
    if (source != nullptr && source->TokenType == ttTABLEREF)
        return TokenCatalog(source)->FindVirtualTable(FindTokenSchema(source), source->Name, EffectiveUser, true,
                                                      true);
    // OldRow and NewRow qualify a version of a row, not a table, so they are treated like a
    // missing qualifier and lead to the owner table.
    const bool rowQualifier =
        SameTextNoCase(AColumnToken->SourceName, u"OldRow") || SameTextNoCase(AColumnToken->SourceName, u"NewRow");
    if ((AColumnToken->SourceName.empty() || rowQualifier) && GetOwnerTable() != nullptr)
        return GetOwnerTable();
    String name = AColumnToken->SourceName.empty() || rowQualifier ? GetColumnTableName(AColumnToken)
                                                                   : AColumnToken->SourceName;
    return FCatalog->FindVirtualTable(FCatalog->DefaultSchema(), name, EffectiveUser, true, true);
}

// A probe that answers false where ResolveReference would raise, so it can be asked of one FROM
// table after another.
bool THLVCatalogExpr::TableHasColumn(THLVExprToken* ATableToken, THLVExprToken* AColumnToken)
{
    if (FCatalog == nullptr || AColumnToken == nullptr || ATableToken == nullptr ||
        AColumnToken->TokenType != ttCOLUMNREF)
        return false;
    if (DerivedQuery(ATableToken) != nullptr)
        return FindDerivedTableColumn(ATableToken, AColumnToken->Name) != nullptr;
    try {
        // The table look-up is told not to raise, but finding the database or the schema still
        // can; the catch turns that into false too.
        THLVVirtualTable* table = TokenCatalog(ATableToken)->FindVirtualTable(
            FindTokenSchema(ATableToken), ATableToken->Name, EffectiveUser, false, true);
        return table != nullptr && FindTableColumn(*table, AColumnToken->Name) != nullptr;
    } catch (const EHLVException&) {
        return false;
    }
}

bool THLVCatalogExpr::IsTextIndexedColumn(THLVExprToken* AColumnToken)
{
    if (FCatalog == nullptr || AColumnToken == nullptr || AColumnToken->TokenType != ttCOLUMNREF ||
        DerivedQuery(AColumnToken->SourceToken) != nullptr)
        return false;
    try {
        THLVVirtualTable* table = FindTokenTable(AColumnToken);
        // Index numbers start at 0, so 0 is a match and only a negative number means that no text
        // index serves the column.
        return table != nullptr && table->Indexes().GetTextIndexNumberForToken(AColumnToken) >= 0;
    } catch (const EHLVException&) {
        return false;
    }
}

// False also covers a reference that cannot be resolved and any column of a derived table, even
// when the select item behind it is a computed column.
bool THLVCatalogExpr::IsComputedColumn(THLVExprToken* AColumnToken)
{
    if (FCatalog == nullptr || AColumnToken == nullptr || AColumnToken->TokenType != ttCOLUMNREF ||
        DerivedQuery(AColumnToken->SourceToken) != nullptr)
        return false;
    try {
        THLVVirtualTable* table = FindTokenTable(AColumnToken);
        auto* column = table != nullptr
                           ? static_cast<THLVColumn*>(table->Columns().FindByName(AColumnToken->Name, false))
                           : nullptr;
        return column != nullptr && column->Computed();
    } catch (const EHLVException&) {
        return false;
    }
}

namespace {

// Copies the type only. Position and description are left to the caller, since not every caller
// sets both.
void AssignColumnType(THLVExprToken* AToken, THLVColumn* AColumn)
{
    AToken->SetDataType(AColumn->DataType());
    AToken->SetSubType(AColumn->SubType());
    AToken->SetLength(AColumn->Length());
    AToken->SetScale(AColumn->Scale());
    AToken->Collation = AColumn->Collation();
}

} // namespace

// Binds a name token to its catalog object and copies type and place onto it. Catalog errors come
// without a position in the SQL text, so they leave here as compile errors at the token. A missing
// object raises whatever the caller passes as the last argument.
void THLVCatalogExpr::ResolveReference(THLVExprToken* ANameToken, THLVTokenType AKind, bool /*ARequired*/)
{
    try {
        switch (AKind) {
        case ttCOLLATIONREF: {
            String base;
            bool caseInsensitive = false, accentInsensitive = false, kanaInsensitive = false, widthInsensitive = false;
            // The stored name is a base collation plus comparison suffixes. Only the base is
            // looked up in the configuration; the suffixes become the token's ignore flags, so one
            // collation ID serves several comparison rules.
            ParseCollationName(ANameToken->Name, base, caseInsensitive, accentInsensitive, kanaInsensitive,
                               widthInsensitive);
            THLVConfig* root = FCatalog != nullptr ? ConfigRootOf(FCatalog) : nullptr;
            if (root == nullptr)
                RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"collation", base});
            ANameToken->Collation = root->Collations().FindByName(base, true)->ID();
            ANameToken->SetIgnoreCase(caseInsensitive);
            ANameToken->SetIgnoreAccent(accentInsensitive);
            ANameToken->SetIgnoreKana(kanaInsensitive);
            ANameToken->SetIgnoreWidth(widthInsensitive);
            return;
        }
        case ttCOLUMNREF:
        case ttROWCOLUMNREF: {
            // "*" names no single column, so there is nothing to bind.
            if (ANameToken->Name == u"*")
                return;
            // Must come before FindTokenTable, which would look for the derived table's name in
            // the catalog and fail.
            if (THLVExprToken* derived = DerivedQuery(ANameToken->SourceToken)) {
                THLVExprToken* item = FindDerivedTableColumn(ANameToken->SourceToken, ANameToken->Name);
                if (item == nullptr)
                    RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN,
                               {u"column", ANameToken->Name, u"derived table", ANameToken->SourceToken->Name});
                AssignDerivedColumn(ANameToken, derived, item);
                return;
            }
            THLVVirtualTable* table = FindTokenTable(ANameToken);
            THLVColumn* column = FindTableColumn(*table, ANameToken->Name);
            // Repeats the failed search with raising switched on, so that the column list itself
            // words the error; past this line the column is not null.
            if (column == nullptr)
                column = static_cast<THLVColumn*>(table->Columns().FindByName(ANameToken->Name, true));
            ANameToken->Position = column->Position();
            ANameToken->CorrelationDescription = column->Description();
            AssignColumnType(ANameToken, column);
            return;
        }
        case ttFUNCREF:
        case ttPROCREF: {
            // The routine look-up's result is dropped: it is made for the error on an unknown
            // name. A procedure token gets no type.
            THLVSchema* schema = FindTokenSchema(ANameToken);
            (AKind == ttFUNCREF ? schema->Functions() : schema->Procedures()).FindByName(ANameToken->Name, true);
            // A function call has the type of the function's result.
            if (AKind == ttFUNCREF)
                if (THLVRoutineParam* result = FindFunctionResult(schema, ANameToken->Name)) {
                    ANameToken->SetDataType(result->DataType());
                    ANameToken->SetSubType(result->SubType());
                    ANameToken->SetLength(result->Length());
                    ANameToken->SetScale(result->Scale());
                    ANameToken->Collation = result->Collation();
                }
            return;
        }
        case ttTABLEREF:
            // A derived table's query was validated before it: its columns are that query's select list.
            if (ANameToken->TokenOperator == toDERIVED)
                return;
            // Only the check matters here: the table or view must exist and be visible to
            // EffectiveUser. Columns look it up again when they are resolved.
            TokenCatalog(ANameToken)->FindVirtualTable(FindTokenSchema(ANameToken), ANameToken->Name, EffectiveUser,
                                                       true, true);
            return;
        default:
            return;
        }
    } catch (const EHLVException& E) {
        // A compile error already carries its own position, so it passes unchanged instead of
        // being wrapped at this token.
        if (E.ErrorCode() == HLV_ERROR_COMPILE)
            throw;
        Fail(ANameToken, E.ErrorMsg());
    }
}

// Searches the default schema of the current catalog only. The last argument chooses functions
// (true) or procedures (false), the one difference from GetProcedureParam.
THLVExprToken* THLVCatalogExpr::GetFunctionParam(const String& ARoutineName, int32_t AParameterNumber)
{
    return NewRoutineParamToken(FCatalog != nullptr ? FCatalog->DefaultSchema() : nullptr, ARoutineName,
                                AParameterNumber, true);
}

THLVExprToken* THLVCatalogExpr::GetProcedureParam(const String& ARoutineName, int32_t AParameterNumber)
{
    return NewRoutineParamToken(FCatalog != nullptr ? FCatalog->DefaultSchema() : nullptr, ARoutineName,
                                AParameterNumber, false);
}

// Replaces the "*" item at APosition with one item per visible column and moves APosition just
// past them. For the list a, *, b with APosition 1 and three visible columns, the new items take
// places 1 to 3 and APosition becomes 4, where b now stands. All items are built before the list
// is touched, so a failure leaves the query as it was.
void THLVCatalogExpr::ExpandSelectAll(THLVExprToken* AQueryToken, THLVExprToken* ATableToken,
                                      THLVExprToken* ASelectColumnToken, int32_t& APosition)
{
    THLVExprToken* list = AQueryToken->Argument(HLV_QUERY_SLOT_SELECT);
    const THLVExprToken* from = AQueryToken->Argument(HLV_QUERY_SLOT_FROM);
    std::vector<THLVExprToken*> tables;
    // A given table limits the expansion to its columns; otherwise the FROM tables are taken in
    // order, and a query without FROM yields no columns.
    if (ATableToken != nullptr)
        tables.push_back(ATableToken);
    else
        for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
            tables.push_back(from->Argument(i));
    std::vector<THLVExprToken*> columns;
    // A select item named AName holding a reference to that column of ATable (its place and type set by the
    // caller); the reference is answered. The item takes the reference's type once the caller has set it.
    const auto addItem = [&](const String& AName, THLVExprToken* ATable) {
        auto* reference = new THLVExprToken(ttCOLUMNREF, toNONE);
        reference->Name = AName;
        // An alias replaces the table name as qualifier, which keeps two uses of the same table in
        // one query apart.
        reference->SourceName = ATable->CorrelationName.empty() ? ATable->Name : ATable->CorrelationName;
        reference->SourceToken = ATable;
        // New tokens take the position of the "*", so a later error about them points to text that
        // is really in the statement.
        reference->AssignPos(*ASelectColumnToken);
        auto* item = new THLVExprToken(ttSELECTCOLUMN, toNONE);
        item->AssignPos(*ASelectColumnToken);
        item->CorrelationName = AName;
        item->AddArgument(reference);
        columns.push_back(item);
        return reference;
    };
    try {
        for (THLVExprToken* tableToken : tables) {
            if (THLVExprToken* derived = DerivedQuery(tableToken)) {
                // Hidden select items of the inner query are left out here, but
                // AssignDerivedColumn still counts them, so positions match the inner result. With
                // items x, hidden h and y, the columns are x at 1 and y at 3.
                for (THLVExprToken* source : VisibleSelectColumns(derived))
                    AssignDerivedColumn(addItem(source->CorrelationName, tableToken), derived, source);
                continue;
            }
            // No user is passed, so this look-up is not filtered by privileges; ResolveReference
            // makes the look-up of a table reference with EffectiveUser.
            THLVVirtualTable* table = TokenCatalog(tableToken)->FindVirtualTable(FindTokenSchema(tableToken),
                                                                                 tableToken->Name, nullptr, true, true);
            for (int32_t i = 0; i < table->Columns().Count(); ++i) {
                THLVColumn* column = table->Columns().GetColumn(i);
                if (column->Hidden())
                    continue;
                THLVExprToken* reference = addItem(column->GetName(), tableToken);
                reference->Position = column->Position();
                reference->CorrelationDescription = column->Description();
                AssignColumnType(reference, column);
            }
        }
    } catch (...) {
        // The items are not in the query yet, so nothing else would free them; each tree includes
        // its column reference.
        for (THLVExprToken*& column : columns)
            FreeTokenTree(column);
        throw;
    }
    // Has to wait until here: addItem returns the reference before its type is set, so copying the
    // type there would copy an empty one.
    for (THLVExprToken* item : columns)
        item->AssignType(*item->Argument(0));
    // The item is taken out of the list before its tree is freed, so the query never holds a freed
    // token. ASelectColumnToken must be the item at APosition, and the caller cannot use it
    // afterwards.
    list->DeleteArgument(APosition);
    FreeTokenTree(ASelectColumnToken);
    for (THLVExprToken* column : columns)
        list->InsertArgument(APosition++, column);
}

// Appends one bound reference per visible column, in the table's column order, after anything the
// list already holds.
void THLVCatalogExpr::ExpandInsertColumns(THLVExprToken* ATableToken, THLVExprToken* AColumnsToken)
{
    THLVVirtualTable* table = TokenCatalog(ATableToken)->FindVirtualTable(FindTokenSchema(ATableToken),
                                                                         ATableToken->Name, nullptr, true, true);
    for (int32_t i = 0; i < table->Columns().Count(); ++i) {
        THLVColumn* column = table->Columns().GetColumn(i);
        // Hidden columns, such as the row ID, are not filled by an INSERT without a column list,
        // so they must not count against its values.
        if (column->Hidden())
            continue;
        auto* reference = new THLVExprToken(ttCOLUMNREF, toNONE);
        reference->Name = column->GetName();
        reference->SourceToken = ATableToken;
        reference->Position = column->Position();
        AssignColumnType(reference, column);
        AColumnsToken->AddArgument(reference);
    }
}

} // namespace hlv
