// Views of a local database: their statements, the cursor a view is read through, and the checks statements that
// name views pass.
#include "hlv/db/query/hlvview.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/catalog/hlvschema.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/config/hlvdatabase.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/db/statement/hlvlocalstmt_shared.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// Pre-order walk: the token is visited before its left, right and argument tokens, and a null
// token ends that branch, so an empty tree may be passed. The walk cannot be stopped early, which
// is why callers that search keep a flag and combine it with "found || ...".
template <typename TVisit>
void VisitTokens(THLVExprToken* AToken, const TVisit& AVisit)
{
    if (AToken == nullptr)
        return;
    AVisit(AToken);
    VisitTokens(AToken->LeftToken(), AVisit);
    VisitTokens(AToken->RightToken(), AVisit);
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        VisitTokens(AToken->Argument(i), AVisit);
}

// False for a token that is no table reference, so callers may test whatever the walk gives them.
// A table reference is derived when its operator says so or when its derived query slot is filled;
// the slot number is compared with the argument count first because shorter argument lists occur.
bool IsNamedTable(THLVExprToken* AToken)
{
    return AToken->TokenType == ttTABLEREF && AToken->TokenOperator != toDERIVED &&
           (AToken->NumArguments() <= HLV_TABLE_SLOT_DERIVED_QUERY ||
            AToken->Argument(HLV_TABLE_SLOT_DERIVED_QUERY) == nullptr);
}

// Since this does not return, callers use the value they have just tested right after the call,
// without an else branch.
[[noreturn]] void ViewError(const String& AViewName, const String& AReason)
{
    RaiseError(HLV_ERROR_VIEW, HLV_MSG_VIEW, {AViewName, AReason});
}

[[noreturn]] void NestingError(const String& AViewName)
{
    ViewError(AViewName, FormatText(u"Views cannot be nested more than %s levels deep",
                                    {IntegerToStr(THLVView::MaximumNesting)}));
}

// A view's query text compiled against the catalog (names resolved, columns typed).
class TViewQuery {
public:
    // Raises when the text does not compile or when its top token is not a query. Query() hands
    // out tokens held by FExpr, so the TViewQuery must stay alive for as long as they are used.
    TViewQuery(THLVCatalog& ACatalog, const String& AText)
    {
        FExpr.SetCatalog(&ACatalog);
        FExpr.SetExpression(AText);
        FExpr.Compile();
        if (FExpr.Tokens() == nullptr || FExpr.Tokens()->TokenType != ttQUERY)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"A view is defined by a query"});
    }
    THLVExprToken* Query() const { return FExpr.Tokens(); }
    THLVCatalogStatement& Expr() { return FExpr; }

private:
    THLVCatalogStatement FExpr;
};

// The table or view an updateable view's query reads; nullptr when the query cannot give an updateable view: one
// named table or updateable view without joins, no grouping, DISTINCT, set operation, ORDER BY, options or
// subqueries, every condition on the table, and plain distinct columns of it in its own order, none renamed to the
// name of another of its columns.
THLVVirtualTable* UpdateableSource(THLVCatalog& ACatalog, THLVExprToken* AQuery)
{
    THLVExprToken* from = Slot(AQuery, HLV_QUERY_SLOT_FROM);
    // A table with a database name is refused as well: the chain of an updateable view is followed
    // by plain names in this catalog (see OpenUpdateableView), which could not lead to another
    // database.
    if (CountOf(from) != 1 || !IsNamedTable(from->Argument(0)) || !from->Argument(0)->DatabaseName.empty())
        return nullptr;
    THLVExprToken* table = from->Argument(0);
    if (CountOf(Slot(table, HLV_TABLE_SLOT_JOINS)) > 0)
        return nullptr;
    THLVExprToken* setOperator = Slot(AQuery, HLV_QUERY_SLOT_SET_OPERATOR);
    // Conditions on the one table are expected in that table's own conditions slot, where
    // OpenUpdateableView picks them up. Anything still in the WHERE slot could not be turned into
    // a filter there, so it rules the view out.
    if ((setOperator != nullptr && setOperator->TokenOperator != toNONE) ||
        Slot(AQuery, HLV_QUERY_SLOT_SET_OPERATION) != nullptr || CountOf(Slot(AQuery, HLV_QUERY_SLOT_GROUP_BY)) > 0 ||
        CountOf(Slot(AQuery, HLV_QUERY_SLOT_HAVING)) > 0 || CountOf(Slot(AQuery, HLV_QUERY_SLOT_ORDER_BY)) > 0 ||
        CountOf(Slot(AQuery, HLV_QUERY_SLOT_WHERE)) > 0 || CountOf(Slot(AQuery, HLV_QUERY_SLOT_INTO)) > 0)
        return nullptr;
    for (int32_t i = HLV_QUERY_SLOT_FIRST_OPTION; i < AQuery->NumArguments(); ++i)
        if (AQuery->Argument(i) != nullptr)
            return nullptr;
    bool subquery = false;
    // The top query is itself a ttQUERY token, so it is left out of the test; another one anywhere
    // below it, in a select item or a condition, counts as a subquery.
    VisitTokens(AQuery, [&](THLVExprToken* AToken) {
        subquery = subquery || (AToken != AQuery && AToken->TokenType == ttQUERY);
    });
    THLVExprToken* select = Slot(AQuery, HLV_QUERY_SLOT_SELECT);
    if (subquery || select == nullptr || select->TokenOperator == toDISTINCT || CountOf(select) == 0)
        return nullptr;
    THLVSchema* schema = table->SourceName.empty()
                             ? ACatalog.DefaultSchema()
                             : static_cast<THLVSchema*>(ACatalog.Schemas().FindByName(table->SourceName, true));
    THLVVirtualTable* source = ACatalog.FindVirtualTable(schema, table->Name, nullptr, true, true);
    if (auto* view = dynamic_cast<THLVView*>(source); view != nullptr && !view->Updateable())
        return nullptr;
    int32_t last = 0;
    // Positions must rise strictly, starting above 0. Selecting columns 1, 3, 4 passes; 1, 3, 3
    // fails as a duplicate and 3, 1 fails as a new order, because the view keeps its source's
    // positions and could not show either.
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* item = select->Argument(i);
        THLVExprToken* column = item->Argument(0);
        if (item->Hidden || column == nullptr || column->TokenType != ttCOLUMNREF || column->Position <= last ||
            column->Position >= source->Columns().Count())
            return nullptr;
        last = column->Position;
        // Unselected columns stay in the view as hidden ones under their own names, so a new name
        // must not meet one of them. With columns ID (1), Name (2) and Code (3), "Name AS Code"
        // finds Code at 3 instead of 2 and is refused; "Name AS Title" finds nothing and passes.
        const String name = item->CorrelationName.empty() ? column->Name : item->CorrelationName;
        auto* other = static_cast<THLVColumn*>(source->Columns().FindByName(name, false));
        if (other != nullptr && other->Position() != column->Position)
            return nullptr;
    }
    return source;
}

// An index of a view by names, to be made again over columns derived anew.
struct TViewIndexForm {
    struct TColumn {
        String Name;
        int32_t Collation;
        bool Descending;
    };
    String Name;
    String Description;
    std::vector<TColumn> Columns;
};

// The forms are copies holding names and settings only, with no pointers into the view, so they
// stay usable after the view's indexes and columns have been cleared.
std::vector<TViewIndexForm> ViewIndexForms(THLVView& AView)
{
    std::vector<TViewIndexForm> forms;
    for (int32_t i = 0; i < AView.Indexes().Count(); ++i) {
        THLVIndex* index = AView.Indexes().GetIndex(i);
        TViewIndexForm form{index->GetName(), index->Description(), {}};
        for (int32_t j = 0; j < index->IndexColumns().Count(); ++j) {
            THLVIndexColumn* column = index->IndexColumns().GetIndexColumn(j);
            form.Columns.push_back({column->GetName(), column->Collation(), column->Descending()});
        }
        forms.push_back(std::move(form));
    }
    return forms;
}

// A new index of ATable (not yet added) named and ordered like AForm over the columns of ATable with the same names;
// nullptr when a column is missing and ARequired is false (401 when it is true).
std::unique_ptr<THLVIndex> IndexFromForm(THLVVirtualTable& ATable, const TViewIndexForm& AForm, bool ARequired)
{
    // Held by a unique_ptr so that a half-filled index is freed on the early return below or when
    // a lookup raises.
    std::unique_ptr<THLVIndex> index(static_cast<THLVIndex*>(ATable.Indexes().GetNewObject()));
    index->SetName(AForm.Name);
    index->SetDescription(AForm.Description);
    for (const TViewIndexForm::TColumn& each : AForm.Columns) {
        auto* source = static_cast<THLVColumn*>(ATable.Columns().FindByName(each.Name, ARequired));
        // A hidden column counts as missing. This gives nullptr even when ARequired is true, so
        // callers that require the columns must still test the result.
        if (source == nullptr || source->Hidden())
            return nullptr;
        auto* column = static_cast<THLVIndexColumn*>(index->IndexColumns().GetNewObject());
        // The new column joins the list before its settings are made, so from here on it belongs
        // to the index and goes with it if the index is given up.
        index->IndexColumns().Add(column);
        column->SetSourceColumn(source);
        column->SetCollation(each.Collation);
        column->SetDescending(each.Descending);
    }
    return index;
}

// The columns of the view from its compiled query (see THLVView). The indexes of a view that is not updateable
// stay while the columns they name are still there.
void DeriveColumns(THLVCatalog& ACatalog, THLVView& AView, THLVExprToken* AQuery)
{
    // Taken before the lists are cleared: an index names columns that are about to be replaced,
    // and its form is what it can be made from again.
    const std::vector<TViewIndexForm> indexes = ViewIndexForms(AView);
    AView.Indexes().Clear();
    AView.Columns().Clear();
    THLVVirtualTable* source = UpdateableSource(ACatalog, AQuery);
    int32_t level = 1;
    if (source != nullptr) {
        // An updateable view takes over all columns of its source at the same positions, and those
        // not selected are hidden below. Equal positions let a condition or column reference be
        // carried from the view to the table by position alone.
        AView.Columns().Assign(source->Columns(), false);
        std::vector<String> names(static_cast<size_t>(source->Columns().Count()));
        THLVExprToken* select = Slot(AQuery, HLV_QUERY_SLOT_SELECT);
        // For a source with ID (1), Name (2) and Code (3), "SELECT ID, Code AS Ref" fills names[1]
        // with ID and names[3] with Ref. names[2] stays empty, so the next loop hides column 2 and
        // renames column 3 to Ref.
        for (int32_t i = 0; i < CountOf(select); ++i) {
            THLVExprToken* item = select->Argument(i);
            names[static_cast<size_t>(item->Argument(0)->Position)] =
                item->CorrelationName.empty() ? item->Argument(0)->Name : item->CorrelationName;
        }
        for (int32_t i = 1; i < AView.Columns().Count(); ++i) {
            THLVColumn* column = AView.Columns().GetColumn(i);
            if (names[static_cast<size_t>(i)].empty())
                column->SetHidden(true);
            else
                column->SetName(names[static_cast<size_t>(i)]);
        }
        AView.SetUpdateable(true);
        AView.SetSourceName(source->GetName());
    } else {
        // The view takes the columns of the query's result. Its index list is cleared again
        // afterwards, so that it ends up holding only the indexes made from the saved forms.
        ACatalog.BuildResultTable(AQuery, &AView, false, false);
        AView.Indexes().Clear();
        AView.SetUpdateable(false);
        AView.SetSourceName(String());
        // An index whose columns are no longer all present and visible is dropped silently here:
        // IndexFromForm is told not to require them and gives nullptr.
        for (const TViewIndexForm& form : indexes)
            if (std::unique_ptr<THLVIndex> index = IndexFromForm(AView, form, false))
                AView.Indexes().Add(index.release());
    }
    // The nesting level: one more than the deepest view the query reads.
    VisitTokens(AQuery, [&](THLVExprToken* AToken) {
        // The walk covers subqueries and derived tables too, not just the outer FROM. A query over
        // tables alone stays at level 1; one reading views of levels 1 and 3 gets level 4.
        if (AToken->TokenType == ttTABLEREF && IsNamedTable(AToken) && AToken->DatabaseName.empty())
            if (THLVView* inner = FindSchemaView(ACatalog, AToken->Name))
                level = std::max(level, inner->NestingLevel() + 1);
    });
    if (level > THLVView::MaximumNesting)
        NestingError(AView.GetName());
    AView.SetNestingLevel(level);
}

// The columns the view was created with must still be the ones its query gives: a table it reads may have been
// altered since.
void CheckColumnsUnchanged(THLVView& AView, THLVColumns& AColumns, const std::function<int32_t(int32_t)>& APosition)
{
    // Counts the visible columns met so far. APosition turns that zero-based number into a
    // position in the view's columns, or gives -1 when there is none, which the range test below
    // reports as a change.
    int32_t visible = 0;
    for (int32_t i = 1; i < AColumns.Count(); ++i) {
        THLVColumn* column = AColumns.GetColumn(i);
        if (column->Hidden())
            continue;
        // Take a view showing source columns 1 and 3 of three: numbers 0 and 1 must map to 1 and
        // 3. If a column has since been put in before the third, the query now gives position 4,
        // which is past the view's last column, and the error is raised.
        const int32_t position = APosition(visible++);
        if (position < 1 || position >= AView.Columns().Count() ||
            AView.Columns().GetColumn(position)->DataType() != column->DataType())
            ViewError(AView.GetName(), u"The tables the view reads have changed: define the view again");
    }
}

// The depth of views being opened by this thread (a view's query opens the views it reads).
thread_local int32_t ViewOpenDepth = 0;

// Levels is how much this opening has added to ViewOpenDepth. The destructor takes exactly that
// back, also when an exception ends the opening halfway, so the thread's next opening starts from
// the right depth.
struct TDepthGuard {
    int32_t Levels;
    ~TDepthGuard() { ViewOpenDepth -= Levels; }
};

std::unique_ptr<THLVIndexedLocalCursor> OpenUpdateableView(THLVLocalDatabaseManager& ADatabase, THLVView& AView,
                                                           TDepthGuard& ADepth)
{
    THLVCatalog& catalog = *ADatabase.Catalog();
    // The chain from this view down to its table.
    std::vector<THLVView*> chain;
    THLVVirtualTable* current = &AView;
    // Each view met adds one level, and the limit is tested before the counters move, so
    // ViewOpenDepth and Levels stay in step when the error is raised. The limit also ends the loop
    // should views come to read each other in a circle.
    while (auto* view = dynamic_cast<THLVView*>(current)) {
        if (ViewOpenDepth + 1 > THLVView::MaximumNesting)
            NestingError(view->GetName());
        ++ViewOpenDepth;
        ++ADepth.Levels;
        // Can only concern a view beneath AView, as OpenViewCursor has tested AView itself. An
        // inner view may have been altered into one that is not updateable after the outer one was
        // defined.
        if (!view->Updateable())
            ViewError(AView.GetName(), FormatText(u"The view %s it reads is not updateable", {view->GetName()}));
        chain.push_back(view);
        // The link to the next view or table is the name stored by DeriveColumns.
        // RenameViewReferences has to keep that name current, or the chain breaks here.
        current = catalog.FindVirtualTable(nullptr, view->SourceName(), nullptr, true, true);
    }
    auto* table = dynamic_cast<THLVBaseTable*>(current);
    if (table == nullptr)
        ViewError(AView.GetName(), u"The view reads no table");
    // The cursor works directly on the table's manager and only carries the view's name. No rows
    // are copied, which is what lets changes made through the view reach the table.
    auto cursor = std::make_unique<THLVIndexedLocalCursor>(ADatabase.OpenTableManager(table), AView.GetName(),
                                                           false, false);
    cursor->SetActiveIndex(DefaultReadOrder(*table));
    // WITH CHECK OPTION of a view holds for the views beneath it too: those, innermost first, form the bottom layer.
    size_t checked = 0;
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i]->WithCheck())
            checked = chain.size() - i;
    // Goes from the view next to the table up to the one being opened: for three views k is 2, 1,
    // 0. The test comes before the decrement because k is unsigned and could never be below zero.
    for (size_t k = chain.size(); k-- > 0;) {
        THLVView& view = *chain[k];
        TViewQuery query(catalog, view.Definition());
        THLVExprToken* select = Slot(query.Query(), HLV_QUERY_SLOT_SELECT);
        // The query has just been compiled against the present source, so its select items carry
        // today's positions, while view.Columns() holds those from the definition. Comparing the
        // two shows whether the source has changed in between.
        CheckColumnsUnchanged(view, view.Columns(), [&](int32_t AIndex) {
            return AIndex < CountOf(select) ? select->Argument(AIndex)->Argument(0)->Position : -1;
        });
        // An updateable view has exactly one FROM item (see UpdateableSource), so the first one is
        // its source.
        THLVExprToken* source = Slot(query.Query(), HLV_QUERY_SLOT_FROM)->Argument(0);
        THLVExprToken* conditions = Slot(source, HLV_TABLE_SLOT_CONDITIONS);
        for (int32_t i = 0; i < CountOf(conditions); ++i) {
            THLVExprToken* condition = conditions->Argument(i);
            if (condition == nullptr)
                continue;
            // The condition names the columns of the view's source; the filter those of the table at the same
            // places.
            VisitTokens(condition, [&](THLVExprToken* AToken) {
                // Positions are the same all along the chain, so they lead straight to the table.
                // If an inner view shows table column 2, Name, as Title, a condition on Title in
                // an outer view has position 2 and is rewritten to Name. The qualifiers are
                // cleared because they may name a view, which the table's filter does not know.
                if (AToken->TokenType == ttCOLUMNREF && AToken->Position > 0 &&
                    AToken->Position < table->Columns().Count()) {
                    AToken->Name = table->Columns().GetColumn(AToken->Position)->GetName();
                    AToken->SourceName.clear();
                    AToken->DatabaseName.clear();
                }
            });
            // The filter is created from text, so the changed tokens are first written out as an
            // expression again.
            THLVExprBuilder builder;
            builder.BuildExpr(condition);
            cursor->ActivateFilter(cursor->CreateFilter(builder.ExpressionLiteral(), false, true, false));
        }
        if (chain.size() - k == checked)
            cursor->PushFilterLayer();
    }
    if (checked > 0) {
        cursor->SetConstraintLayers(1);
        cursor->SetConstrained(true);
    }
    cursor->PushFilterLayer();
    return cursor;
}

// The view's indexes built on its materialised result (the result table's columns carry the view's names), after
// the result table's own indexes; the cursor learns them too.
void CreateResultTableIndexes(THLVView& AView, THLVIndexedLocalCursor& ACursor)
{
    THLVBaseTable* table = ACursor.Table();
    THLVTableManager* manager = ACursor.TableManager();
    // Stays false for a view without indexes, which then skips the closing steps below and leaves
    // the cursor's index list as it was.
    bool created = false;
    for (const TViewIndexForm& form : ViewIndexForms(AView)) {
        std::unique_ptr<THLVIndex> index = IndexFromForm(*table, form, true);
        // A missing column has already raised an error inside IndexFromForm; what is left for this
        // test is a column that exists but is hidden.
        if (index == nullptr)
            ViewError(AView.GetName(), u"The tables the view reads have changed: define the view again");
        table->AdjustIndexPageSize(index.get());
        // The table's list takes ownership on the next line. The plain pointer is kept because the
        // index's position, needed to build it, is read after it has been added.
        THLVIndex* added = index.get();
        table->Indexes().Add(index.release());
        created = true;
        if (!manager->CreateIndex(added->Position(), false))
            ViewError(AView.GetName(), FormatText(u"The index %s could not be built on the view's rows", {form.Name}));
    }
    if (!created)
        return;
    manager->DropIndexBackupCopy();
    ACursor.Indexes().Assign(table->Indexes(), true);
}

// Runs the view's query and uses the cursor over its result as the view. The views that query
// reads are opened while this level is still counted, so nesting adds up across the calls.
std::unique_ptr<THLVIndexedLocalCursor> OpenResultView(THLVLocalDatabaseManager& ADatabase, THLVView& AView,
                                                       TDepthGuard& ADepth)
{
    if (ViewOpenDepth + 1 > THLVView::MaximumNesting)
        NestingError(AView.GetName());
    ++ViewOpenDepth;
    ++ADepth.Levels;
    TViewQuery query(*ADatabase.Catalog(), AView.Definition());
    THLVQueryManager manager(&ADatabase.LocalSession()->Evaluator(), &ADatabase, query.Query());
    std::unique_ptr<THLVIndexedLocalCursor> owned = manager.OpenSourceCursor();
    if (owned == nullptr)
        ViewError(AView.GetName(), u"The view's query was stopped");
    // CheckColumnsUnchanged walks only the columns of the result, so a result with fewer columns
    // than the view could pass it. Comparing the counts first closes that gap.
    if (owned->Columns().Count() != AView.Columns().Count())
        ViewError(AView.GetName(), u"The tables the view reads have changed: define the view again");
    // Finds the view column with the given number among the visible ones. With columns A (1), a
    // hidden one (2) and B (3), number 0 gives 1, number 1 gives 3 and number 2 gives -1.
    CheckColumnsUnchanged(AView, owned->Columns(), [&](int32_t AIndex) {
        int32_t visible = 0;
        for (int32_t i = 1; i < AView.Columns().Count(); ++i)
            if (!AView.Columns().GetColumn(i)->Hidden() && visible++ == AIndex)
                return i;
        return -1;
    });
    CreateResultTableIndexes(AView, *owned);
    return owned;
}

// Looks in the default schema only. The lookup is told to raise on an unknown name, so callers use
// the result without a null test.
THLVView* ViewOrRaise(THLVCatalog& ACatalog, const String& AName)
{
    return static_cast<THLVView*>(ACatalog.DefaultSchema()->Views().FindByName(AName, true));
}

// What every view statement needs: an open, writable database outside a transaction.
void CheckViewStatement(THLVLocalDatabaseManager& ADatabase, const String& AText)
{
    // Statements make these checks before they start a catalog update, so a refusal here leaves no
    // update to undo and sends no status message.
    ADatabase.CheckOpened(AText);
    ADatabase.CheckReadOnly(AText);
    ADatabase.CheckNoTransaction(AText);
}

// The right to change an existing view: the privilege on the database, and no system view for other users.
void CheckViewChange(THLVLocalDatabaseManager& ADatabase, THLVView& AView, int32_t APrivilege, const String& AText)
{
    // Called inside the try block of the statements that use it, after their first status message,
    // so that a refusal is reported as a failure before the exception goes on.
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    session.CheckUserPrivilege(ADatabase.Database(), APrivilege, AText);
    if (!session.IsSystemUser())
        AView.CheckSystemObject();
}

} // namespace

// The primary key's index if there is one, otherwise the first index that is not a text index.
// With a text index at 0, a plain one at 1 and no primary key the result is 1; with no usable
// index it stays negative.
int32_t DefaultReadOrder(THLVBaseTable& ATable)
{
    THLVIndexes& indexes = ATable.Indexes();
    int32_t order = indexes.GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY);
    for (int32_t i = 0; order < 0 && i < indexes.Count(); ++i)
        if (indexes.GetIndex(i)->IndexType() != HLV_INDEX_TEXT)
            order = i;
    return order;
}

// Gives nullptr both when the catalog has no default schema and when that schema has no view of
// this name.
THLVView* FindSchemaView(THLVCatalog& ACatalog, const String& AName)
{
    THLVSchema* schema = ACatalog.DefaultSchema();
    return schema != nullptr ? static_cast<THLVView*>(schema->Views().FindByName(AName, false)) : nullptr;
}

std::unique_ptr<THLVIndexedLocalCursor> OpenViewCursor(THLVLocalDatabaseManager& ADatabase, THLVView& AView)
{
    // Lives until this function returns, so the depth counts openings in progress; a cursor that
    // is merely being read takes up no level.
    TDepthGuard depth{0};
    std::unique_ptr<THLVIndexedLocalCursor> cursor =
        AView.Updateable() ? OpenUpdateableView(ADatabase, AView, depth) : OpenResultView(ADatabase, AView, depth);
    // Comes last because the active index, the filters and the added indexes are set after the
    // cursor was made, and the first row depends on them.
    cursor->First();
    return cursor;
}

// ---- Statements ---------------------------------------------------------------------------------------------------

void CreateOrAlterView(THLVLocalDatabaseManager& ADatabase, THLVExprToken* AStatement, bool ACreate)
{
    // Argument 0 names the view and the statement token's constant holds the query text. Arguments
    // 2 to 5 are the check option, description, version and attributes; one that is absent leaves
    // the view's present value alone.
    const String name = AStatement->Argument(0)->Name;
    const String text = FormatText(ACreate ? u"CREATE VIEW %s" : u"ALTER VIEW %s", {name});
    CheckViewStatement(ADatabase, text);
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    THLVCatalog& catalog = *ADatabase.Catalog();
    TUpdateGuard update(*ADatabase.CatalogManager());
    THLVViews& views = catalog.DefaultSchema()->Views();
    // Owns a new view until the schema's list takes it, so a failed CREATE frees it. It is
    // declared outside the try block because the handler still passes the view to the failure
    // message.
    std::unique_ptr<THLVView> created;
    THLVView* view = nullptr;
    if (ACreate) {
        session.CheckUserPrivilege(ADatabase.Database(), HLV_PRIVILEGE_CREATE, text);
        if (!session.IsSystemUser())
            ADatabase.Database()->CheckSystemObject();
        created.reset(static_cast<THLVView*>(views.GetNewObject(session.CurrentUser())));
        view = created.get();
        view->SetName(name);
        view->SetInternalName(name);
        view->SetLockSlot(catalog.GetNewVirtualTableLockSlot());
        view->GrantDefaultPrivileges();
        // The status calls take a stage: 0 before the work, 1 when it failed and 2 when it is
        // finished. The other statements here use the same numbers.
        session.CreateStatusMessage(0, view);
    } else {
        view = ViewOrRaise(catalog, name);
        session.AlterStatusMessage(0, view);
        session.CheckUserPrivilege(ADatabase.Database(), HLV_PRIVILEGE_ALTER, text);
    }
    try {
        // The query text as written, without the blanks and line breaks around it.
        const String definition = TrimSpacesAndLineBreaks(AStatement->TokenConstant);
        if (ACreate || definition != view->Definition()) {
            TViewQuery query(catalog, definition);
            DeriveColumns(catalog, *view, query.Query());
            view->SetDefinition(definition);
        }
        // The clause without a constant switches the option on; with a constant it is on only for
        // TRUE in any letter case, so FALSE switches it off.
        if (THLVExprToken* check = AStatement->Argument(2))
            view->SetWithCheck(check->TokenType != ttCONST || SameTextNoCase(check->TokenConstant, u"TRUE"));
        // Tested once both the query and the option are settled, since either can break the rule:
        // an ALTER that turns the query into a join is refused while an earlier check option is
        // still on.
        if (view->WithCheck() && !view->Updateable())
            ViewError(name, u"WITH CHECK OPTION needs an updateable view");
        if (THLVExprToken* description = AStatement->Argument(3))
            view->SetDescription(description->TokenConstant);
        if (THLVExprToken* version = AStatement->Argument(4)) {
            // Text that cannot be read as a number is passed over without an error, and the view
            // keeps the version it had.
            Currency value;
            if (TryParseCurrency(version->TokenConstant, value))
                view->SetUserVersion(value);
        }
        if (THLVExprToken* attributes = AStatement->Argument(5))
            view->SetAttributes(attributes->TokenConstant);
        // The view enters the list only after its query has been compiled, so a new view cannot
        // find itself under its own name.
        if (ACreate) {
            views.CheckExists(view);
            views.Add(created.release());
        }
        ADatabase.CatalogManager()->EndUpdate();
        // Told only after EndUpdate has succeeded, so that an exception at an earlier point leaves
        // the guard still in charge of the update.
        update.Done();
    } catch (...) {
        if (ACreate)
            session.CreateStatusMessage(1, view);
        else
            session.AlterStatusMessage(1, view);
        throw;
    }
    if (ACreate)
        session.CreateStatusMessage(2, view);
    else
        session.AlterStatusMessage(2, view);
}

void DropView(THLVLocalDatabaseManager& ADatabase, const String& AViewName)
{
    const String text = FormatText(u"DROP VIEW %s", {AViewName});
    CheckViewStatement(ADatabase, text);
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    THLVCatalog& catalog = *ADatabase.Catalog();
    TUpdateGuard update(*ADatabase.CatalogManager());
    THLVView* view = ViewOrRaise(catalog, AViewName);
    session.DropStatusMessage(0, view);
    try {
        CheckViewChange(ADatabase, *view, HLV_PRIVILEGE_DROP, text);
        // Refuses the drop while another view reads this one. The view is passed as the object
        // itself so that it is not counted among its own readers.
        CheckViewReferences(catalog, view, view->GetName(), u"dropped");
        catalog.DefaultSchema()->Views().Remove(view);
    } catch (...) {
        session.DropStatusMessage(1, view);
        throw;
    }
    // Remove has taken the view off the list but left the object alive. It is owned from here on
    // and freed only after the last status message has used it.
    std::unique_ptr<THLVView> removed(view);
    ADatabase.CatalogManager()->EndUpdate();
    update.Done();
    session.DropStatusMessage(2, removed.get());
}

void RenameView(THLVLocalDatabaseManager& ADatabase, const String& AExistingName, const String& ANewName)
{
    const String text = FormatText(u"RENAME VIEW %s TO %s", {AExistingName, ANewName});
    CheckViewStatement(ADatabase, text);
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    THLVCatalog& catalog = *ADatabase.Catalog();
    TUpdateGuard update(*ADatabase.CatalogManager());
    THLVView* view = ViewOrRaise(catalog, AExistingName);
    session.RenameStatusMessage(0, view);
    try {
        CheckViewChange(ADatabase, *view, HLV_PRIVILEGE_ALTER, text);
        THLVViews& views = catalog.DefaultSchema()->Views();
        views.CheckRename(view, ANewName);
        // Tables and views share one set of names, so tables are searched too. Finding the view
        // itself is allowed: renaming Orders to ORDERS changes only the letter case.
        if (THLVVirtualTable* other = catalog.FindVirtualTable(nullptr, ANewName, nullptr, false, true);
            other != nullptr && other != view)
            views.AlreadyExistsError(other);
        // Must come before the new name is set: the views that read this one are compiled during
        // the change, and their queries still use the old name.
        RenameViewReferences(catalog, view->GetName(), ANewName);
        view->SetName(ANewName);
        view->SetInternalName(ANewName);
        ADatabase.CatalogManager()->EndUpdate();
        update.Done();
    } catch (...) {
        session.RenameStatusMessage(1, view);
        throw;
    }
    session.RenameStatusMessage(2, view);
}

// ---- Indexes of views --------------------------------------------------------------------------------------------

void CreateViewIndex(THLVLocalDatabaseManager& ADatabase, THLVView& AView, const String& AIndexName,
                     const std::function<void(THLVIndex&)>& AFill)
{
    // Only the definition of the index goes into the catalog here. The index itself is built on
    // the result each time the view is opened, by CreateResultTableIndexes.
    const String text = FormatText(u"CREATE INDEX %s ON %s", {AIndexName, AView.GetName()});
    CheckViewStatement(ADatabase, text);
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    TUpdateGuard update(*ADatabase.CatalogManager());
    // An updateable view is read through its table's indexes (902).
    AView.CheckIndexable();
    std::unique_ptr<THLVIndex> index(static_cast<THLVIndex*>(AView.Indexes().GetNewObject()));
    index->SetName(AIndexName);
    session.CreateStatusMessage(0, index.get());
    try {
        CheckViewChange(ADatabase, AView, HLV_PRIVILEGE_ALTER, text);
        // The caller's function supplies the columns and may set the type, so the checks on both
        // have to follow it.
        AFill(*index);
        if (index->IndexType() != HLV_INDEX_PLAIN)
            ViewError(AView.GetName(), u"Only plain indexes can be created on a view");
        if (index->IndexColumns().Count() == 0)
            ViewError(AView.GetName(), u"An index needs at least one column");
        AView.Indexes().CheckExists(index.get());
        // The list gets the pointer while the unique_ptr keeps it until the try block is left,
        // because the handler needs it for the failure message. It is released right after, so
        // that the index has one owner.
        AView.Indexes().Add(index.get());
    } catch (...) {
        session.CreateStatusMessage(1, index.get());
        throw;
    }
    THLVIndex* added = index.release();
    ADatabase.CatalogManager()->EndUpdate();
    update.Done();
    session.CreateStatusMessage(2, added);
}

void DropViewIndex(THLVLocalDatabaseManager& ADatabase, THLVView& AView, const String& AIndexName)
{
    const String text = FormatText(u"DROP INDEX %s FROM %s", {AIndexName, AView.GetName()});
    CheckViewStatement(ADatabase, text);
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    TUpdateGuard update(*ADatabase.CatalogManager());
    // An unknown index name raises here, before the first status message, so no failure message is
    // sent for it.
    auto* index = static_cast<THLVIndex*>(AView.Indexes().FindByName(AIndexName, true));
    session.DropStatusMessage(0, index);
    try {
        CheckViewChange(ADatabase, AView, HLV_PRIVILEGE_ALTER, text);
        AView.Indexes().Delete(index->Position());
    } catch (...) {
        session.DropStatusMessage(1, index);
        throw;
    }
    std::unique_ptr<THLVIndex> removed(index);
    ADatabase.CatalogManager()->EndUpdate();
    update.Done();
    session.DropStatusMessage(2, removed.get());
}

void RenameViewIndex(THLVLocalDatabaseManager& ADatabase, THLVView& AView, const String& AIndexName,
                     const String& ANewName)
{
    const String text = FormatText(u"RENAME INDEX %s ON %s TO %s", {AIndexName, AView.GetName(), ANewName});
    CheckViewStatement(ADatabase, text);
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    TUpdateGuard update(*ADatabase.CatalogManager());
    auto* index = static_cast<THLVIndex*>(AView.Indexes().FindByName(AIndexName, true));
    session.RenameStatusMessage(0, index);
    try {
        CheckViewChange(ADatabase, AView, HLV_PRIVILEGE_ALTER, text);
        AView.Indexes().CheckRename(index, ANewName);
        // The name in the catalog is all that has to change: the next opening of the view builds
        // the index from its definition under the new name.
        index->SetName(ANewName);
        ADatabase.CatalogManager()->EndUpdate();
        update.Done();
    } catch (...) {
        session.RenameStatusMessage(1, index);
        throw;
    }
    session.RenameStatusMessage(2, index);
}

// ---- Dependencies -------------------------------------------------------------------------------------------------

namespace {

// Whether the view's query names the table or view (parsed only: the names it reads may be gone).
bool ReadsObject(THLVCatalog& ACatalog, THLVView& AView, const String& AName)
{
    THLVCatalogStatement expr;
    expr.SetCatalog(&ACatalog);
    expr.SetExpression(AView.Definition());
    THLVTokenTree tree;
    // A definition that cannot be parsed counts as reading nothing, so such a view does not stand
    // in the way of dropping a table.
    try {
        tree = expr.ParseExpressionTree();
    } catch (const EHLVException&) {
        return false;
    }
    bool found = false;
    VisitTokens(tree.get(), [&](THLVExprToken* AToken) {
        // Names are compared without regard to letter case. A reference with a database name is
        // not counted, even if the table's own name matches.
        found = found || (IsNamedTable(AToken) && AToken->DatabaseName.empty() && SameTextNoCase(AToken->Name, AName));
    });
    return found;
}

} // namespace

std::vector<THLVView*> ViewsReading(THLVCatalog& ACatalog, const String& AName)
{
    // Gives direct readers only. A view that reads one of these views is not in the list unless
    // its query names the object too.
    std::vector<THLVView*> readers;
    THLVViews& views = ACatalog.DefaultSchema()->Views();
    for (int32_t i = 0; i < views.Count(); ++i)
        if (THLVView* view = views.GetView(i); ReadsObject(ACatalog, *view, AName))
            readers.push_back(view);
    return readers;
}

void CheckViewReferences(THLVCatalog& ACatalog, THLVConfigObject* AObject, const String& AName, const String& AAction)
{
    THLVViews& views = ACatalog.DefaultSchema()->Views();
    // Stops with an error at the first reader found, so the message names one view even when
    // several read the object.
    for (int32_t i = 0; i < views.Count(); ++i) {
        THLVView* view = views.GetView(i);
        if (view != AObject && ReadsObject(ACatalog, *view, AName))
            RaiseError(HLV_ERROR_REFERENCED, HLV_MSG_REFERENCED,
                       {AObject->GetTypeName(), AName, AAction, view->GetTypeName(), view->GetName()});
    }
}

void CheckViewColumnReferences(THLVCatalog& ACatalog, THLVConfigObject* AColumn, const String& ATableName,
                               const String& AAction)
{
    const String& name = AColumn->GetName();
    for (THLVView* view : ViewsReading(ACatalog, ATableName)) {
        // Finds a column the query gives without naming it, as SELECT * does. A hidden column does
        // not count, since an updateable view also carries the source columns it does not show.
        auto* viewColumn = static_cast<THLVColumn*>(view->Columns().FindByName(name, false));
        bool found = viewColumn != nullptr && !viewColumn->Hidden();
        THLVCatalogStatement expr;
        expr.SetCatalog(&ACatalog);
        expr.SetExpression(view->Definition());
        THLVTokenTree tree;
        try {
            tree = expr.ParseExpressionTree();
        } catch (const EHLVException&) {
        }
        VisitTokens(tree.get(), [&](THLVExprToken* AToken) {
            // Only the column's name is compared, not the table it belongs to. In a join, a column
            // of the same name in the other table therefore blocks the change as well.
            found = found || (AToken->TokenType == ttCOLUMNREF && SameTextNoCase(AToken->Name, name));
        });
        if (found)
            RaiseError(HLV_ERROR_REFERENCED, HLV_MSG_REFERENCED,
                       {AColumn->GetTypeName(), name, AAction, view->GetTypeName(), view->GetName()});
    }
}

void RenameViewReferences(THLVCatalog& ACatalog, const String& AOldName, const String& ANewName)
{
    THLVViews& views = ACatalog.DefaultSchema()->Views();
    for (int32_t i = 0; i < views.Count(); ++i) {
        THLVView* view = views.GetView(i);
        if (!ReadsObject(ACatalog, *view, AOldName))
            continue;
        THLVCatalogStatement expr;
        expr.SetCatalog(&ACatalog);
        expr.SetExpression(view->Definition());
        // The query is compiled, not just parsed as in ReadsObject, so the old name must still
        // exist in the catalog when this is called.
        expr.Compile();
        expr.RenameSymbols(ttTABLEREF, AOldName, ANewName);
        view->SetDefinition(expr.Expression());
        // OpenUpdateableView follows this stored name to the source, so it has to change together
        // with the query text. The columns stay as they are, for a new table name does not affect
        // them.
        if (SameTextNoCase(view->SourceName(), AOldName))
            view->SetSourceName(ANewName);
    }
}

void DeriveDependentViews(THLVCatalog& ACatalog, const String& ATableName)
{
    // A view derived again counts as changed too: views over it follow (each view at most once).
    std::vector<String> changed{ATableName};
    std::vector<THLVView*> done;
    THLVViews& views = ACatalog.DefaultSchema()->Views();
    // A work list that grows while it is read, hence the loop by index. With V1 reading table T
    // and V2 reading V1, it starts as T, gains V1 in the first round and V2 in the second, and
    // ends after a round that adds nothing.
    for (size_t next = 0; next < changed.size(); ++next)
        for (int32_t i = 0; i < views.Count(); ++i) {
            THLVView* view = views.GetView(i);
            if (std::find(done.begin(), done.end(), view) != done.end() ||
                !ReadsObject(ACatalog, *view, changed[next]))
                continue;
            // Marked before the attempt, so a view whose query fails is not compiled again for a
            // later name. Its own name is not added to the list either, so views over it are not
            // derived on its account.
            done.push_back(view);
            try {
                TViewQuery query(ACatalog, view->Definition());
                DeriveColumns(ACatalog, *view, query.Query());
                changed.push_back(view->GetName());
            } catch (const EHLVException&) {
                // The query no longer fits the table (a column it names was dropped): reading the view reports
                // it; the view is defined again with ALTER VIEW or dropped.
            }
        }
}

namespace {

// Whether a catalog that a table reference may read (this one, or another database's) holds a view.
bool ViewsReachable(THLVCatalog& ACatalog)
{
    // Accepts null because a database whose catalog has not been read gives none; such a database
    // simply counts as having no views here.
    const auto holdsViews = [](const THLVCatalog* ACatalogToCheck) {
        return ACatalogToCheck != nullptr && ACatalogToCheck->DefaultSchema() != nullptr &&
               ACatalogToCheck->DefaultSchema()->Views().Count() > 0;
    };
    if (holdsViews(&ACatalog))
        return true;
    THLVConfig* root = ConfigRootOf(&ACatalog);
    if (root == nullptr)
        return false;
    for (int32_t i = 0; i < root->Databases().Count(); ++i)
        if (holdsViews(static_cast<THLVDatabaseContainer*>(root->Databases().Objects(i))->Catalog()))
            return true;
    return false;
}

} // namespace

void CheckStatementViews(THLVCatalog& ACatalog, THLVExprToken* ATree, THLVUser* AUser, bool ACheckVisibility)
{
    // Without a view anywhere no reference reads one (the common case: the walk below is spared).
    if (ATree == nullptr || ACatalog.DefaultSchema() == nullptr || !ViewsReachable(ACatalog))
        return;
    // The catalog a table reference reads: this one, or another database's (db.name) when that one is read.
    const auto catalogOf = [&](THLVExprToken* ATable) -> THLVCatalog* {
        // A reference that spells out the current database's own name is treated like one without
        // a database name.
        if (ATable->DatabaseName.empty() ||
            (ACatalog.Database() != nullptr && SameTextNoCase(ATable->DatabaseName, ACatalog.Database()->GetName())))
            return &ACatalog;
        THLVConfig* root = ConfigRootOf(&ACatalog);
        // An unknown database gives nullptr, which viewOf takes as "not a view"; this function
        // raises no error about it.
        auto* database = root != nullptr ? static_cast<THLVDatabaseContainer*>(
                                               root->Databases().FindByName(ATable->DatabaseName, false))
                                         : nullptr;
        return database != nullptr ? database->Catalog() : nullptr;
    };
    const auto viewOf = [&](THLVExprToken* ATable) -> THLVView* {
        if (ATable == nullptr || !IsNamedTable(ATable))
            return nullptr;
        THLVCatalog* catalog = catalogOf(ATable);
        // For a table reference SourceName is the schema, and views are looked up only in the
        // default one, so a different schema name means that no view is read.
        if (catalog == nullptr || catalog->DefaultSchema() == nullptr || catalog->DefaultSchema()->Views().Count() == 0 ||
            (!ATable->SourceName.empty() && !SameTextNoCase(ATable->SourceName, catalog->DefaultSchema()->GetName())))
            return nullptr;
        // A temporary table of the name comes first.
        if (catalog->DefaultSchema()->TemporaryTables().FindByName(ATable->Name, false) != nullptr)
            return nullptr;
        return FindSchemaView(*catalog, ATable->Name);
    };
    VisitTokens(ATree, [&](THLVExprToken* AToken) {
        if (AToken->TokenType == ttTABLEREF) {
            THLVView* view = viewOf(AToken);
            // The error is the one for a view that does not exist, so a user who may not see the
            // view is not told that it is there.
            if (view != nullptr && ACheckVisibility && !view->ObjectVisible(AUser))
                RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN,
                           {u"view", AToken->Name, u"schema", view->Schema()->GetName()});
        } else if (AToken->TokenType == ttCOLUMNREF && AToken->SourceToken != nullptr && AToken->Position > 0) {
            // The columns an updateable view does not select are still in its list as hidden ones,
            // so a reference to one can compile. It is refused here as if the view had no such
            // column.
            THLVView* view = viewOf(AToken->SourceToken);
            if (view != nullptr && AToken->Position < view->Columns().Count() &&
                view->Columns().GetColumn(AToken->Position)->Hidden())
                RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN,
                           {u"column", AToken->Name, u"view", view->GetName()});
        }
    });
    // Rows change only through an updateable view.
    if (ATree->TokenType == ttDYNSTATEMENT &&
        (ATree->TokenOperator == toINSERT || ATree->TokenOperator == toUPDATE || ATree->TokenOperator == toDELETE)) {
        // The changed table is the first FROM item of the query in argument 0. Views read
        // elsewhere in the statement, in a condition for instance, need not be updateable.
        THLVExprToken* from = Slot(Slot(ATree, 0), HLV_QUERY_SLOT_FROM);
        if (THLVView* view = CountOf(from) > 0 ? viewOf(from->Argument(0)) : nullptr; view != nullptr && !view->Updateable())
            ViewError(view->GetName(), u"Rows cannot be changed through a view that is not updateable");
    }
}

} // namespace hlv
