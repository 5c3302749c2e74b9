// Views of a local database: CREATE, ALTER, DROP and RENAME VIEW, and the cursor a statement reads a view through.
// An updateable view is read through a cursor on its base table whose bottom filter layers are the conditions of
// every view of the chain (innermost first); with WITH CHECK OPTION the cursor is constrained to the layers of the
// checked views, so a row written through it must lie inside them. Any other view is run as its query into a
// result table, read-only. A view's query is compiled and run as the view's own (the reader needs rights on the view
// only); its creator needs rights on everything the query reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/common/hlvstring.h"

namespace hlv {

class THLVBaseTable;
class THLVCatalog;
class THLVConfigObject;
class THLVExprToken;
class THLVIndex;
class THLVIndexedLocalCursor;
class THLVLocalDatabaseManager;
class THLVUser;
class THLVView;

// CREATE VIEW / ALTER VIEW from the statement's token (name, query with its text, check option, description,
// version, attributes).
void CreateOrAlterView(THLVLocalDatabaseManager& ADatabase, THLVExprToken* AStatement, bool ACreate);
void DropView(THLVLocalDatabaseManager& ADatabase, const String& AViewName);
// The references of views that read the view are renamed with it.
void RenameView(THLVLocalDatabaseManager& ADatabase, const String& AExistingName, const String& ANewName);

// CREATE INDEX on a view that is not updateable (902 for an updateable one): AFill names the index's columns; the
// index is kept with the view and built on the view's rows each time the view is read. DROP and RENAME INDEX of such
// an index.
void CreateViewIndex(THLVLocalDatabaseManager& ADatabase, THLVView& AView, const String& AIndexName,
                     const std::function<void(THLVIndex&)>& AFill);
void DropViewIndex(THLVLocalDatabaseManager& ADatabase, THLVView& AView, const String& AIndexName);
void RenameViewIndex(THLVLocalDatabaseManager& ADatabase, THLVView& AView, const String& AIndexName,
                     const String& ANewName);

// The index a table is read in when no order is asked for: its primary key, else its first index that is not a
// text index.
int32_t DefaultReadOrder(THLVBaseTable& ATable);
// The view of the catalog's default schema with that name; nullptr when there is none.
THLVView* FindSchemaView(THLVCatalog& ACatalog, const String& AName);
// A cursor over the view's rows, in its base table's key order (updateable) or its query's order.
std::unique_ptr<THLVIndexedLocalCursor> OpenViewCursor(THLVLocalDatabaseManager& ADatabase, THLVView& AView);

// The views of the catalog's default schema whose queries name the table or view AName.
std::vector<THLVView*> ViewsReading(THLVCatalog& ACatalog, const String& AName);
// 201 when a view (other than AObject itself) reads the table or view named AName.
void CheckViewReferences(THLVCatalog& ACatalog, THLVConfigObject* AObject, const String& AName, const String& AAction);
// 201 when a view that reads the table ATableName names the column (a column reference of that name in its query,
// or a column of the view so named, as SELECT * gives): renaming such a column would break the view.
void CheckViewColumnReferences(THLVCatalog& ACatalog, THLVConfigObject* AColumn, const String& ATableName,
                               const String& AAction);
// Every view that reads the table or view AOldName reads it as ANewName from now on.
void RenameViewReferences(THLVCatalog& ACatalog, const String& AOldName, const String& ANewName);
// After ALTER TABLE: every view that reads the table, directly or through other views, derives its columns again
// from its query (a view whose query no longer compiles is left to fail when read).
void DeriveDependentViews(THLVCatalog& ACatalog, const String& ATableName);

// What a statement may do with the views it names: 401 for a view the user may not see or a column the view hides,
// 902 for a change of rows through a view that is not updateable.
void CheckStatementViews(THLVCatalog& ACatalog, THLVExprToken* ATree, THLVUser* AUser, bool ACheckVisibility);

} // namespace hlv
