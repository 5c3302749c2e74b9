// Opening a table or view of a local database as a cursor of its own (the table component's way in): the cursor
// reads in the order of the table's primary key (else its first ordering index) and writes through the table
// manager, whose inserts, updates and deletes check the user's privileges row by row.
#include "hlv/db/hlvlocaldb.h"

#include <memory>

#include "hlv/catalog/hlvschema.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/hlvlocalindexcursor.h"
#include "hlv/db/hlvlocalsession.h"
#include "hlv/db/hlvview.h"

namespace hlv {

namespace {

// A table cursor counted by its database while it lives (see HasTableCursors).
class THLVOpenTableCursor : public THLVIndexedLocalCursor {
public:
    THLVOpenTableCursor(THLVLocalDatabaseManager& ADatabase, THLVBaseTable* ATable, bool AReadOnly)
        : THLVIndexedLocalCursor(ADatabase.OpenTableManager(ATable), ATable->GetName(), AReadOnly, false),
          FDatabase(ADatabase), FTable(ATable)
    {
        FDatabase.TableCursorOpened(FTable);
    }
    ~THLVOpenTableCursor() override { FDatabase.TableCursorClosed(FTable); }

private:
    THLVLocalDatabaseManager& FDatabase;
    THLVBaseTable* FTable;
};

} // namespace

void THLVLocalDatabaseManager::TableCursorOpened(THLVBaseTable* ATable) { ++FTableCursors[ATable]; }

void THLVLocalDatabaseManager::TableCursorClosed(THLVBaseTable* ATable)
{
    auto found = FTableCursors.find(ATable);
    if (found != FTableCursors.end() && --found->second <= 0)
        FTableCursors.erase(found);
}

bool THLVLocalDatabaseManager::HasTableCursors(THLVBaseTable* ATable) const
{
    return FTableCursors.find(ATable) != FTableCursors.end();
}

THLVCursor* THLVLocalDatabaseManager::OpenTable(const String& ASchemaName, const String& ATableName,
                                                bool AOpenReadOnly, bool AOpenExclusive)
{
    const String text = FormatText(u"OPEN TABLE %s", {ATableName});
    try {
        CheckOpened(text);
        // An exclusive open would have to hold the table's exclusive lock for the cursor's life, which the engine's
        // cursors cannot give back yet: refused rather than opened shared under an exclusive name.
        if (AOpenExclusive)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                       {u"Exclusive table opens are not available in this engine yet"});
        RegisterSystemTables();
        const bool systemUser = FLocalSession->IsSystemUser();
        std::unique_ptr<THLVIndexedLocalCursor> cursor;
        if (THLVBaseTable* table = FindTemporaryTable(ATableName); table != nullptr && ASchemaName.empty()) {
            cursor = std::make_unique<THLVOpenTableCursor>(*this, table, AOpenReadOnly || FDatabase->ReadOnly());
            cursor->SetActiveIndex(DefaultReadOrder(*table));
        } else if (THLVBaseTable* table = FindQueryTable(ASchemaName, ATableName)) {
            // Reading needs SELECT on the table; writing is checked by the table manager at each row.
            if (!systemUser && !table->TemporaryForSession() && table->TableLoadClass().empty())
                FLocalSession->CheckUserPrivilege(table, HLV_PRIVILEGE_SELECT, text);
            const bool readOnly = AOpenReadOnly || FDatabase->ReadOnly() || !table->TableLoadClass().empty();
            cursor = std::make_unique<THLVOpenTableCursor>(*this, table, readOnly);
            cursor->SetActiveIndex(DefaultReadOrder(*table));
        } else if (THLVView* view = ASchemaName.empty() ? FindSchemaView(*FCatalog, ATableName) : nullptr) {
            if (!systemUser)
                FLocalSession->CheckUserPrivilege(view, HLV_PRIVILEGE_SELECT, text);
            // A view's cursor is read-only unless the view is updateable; the dataset's own ReadOnly keeps a
            // read-only open of an updateable view from writing.
            cursor = OpenViewCursor(*this, *view);
        } else
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN,
                       {u"table", ATableName, FDatabase->GetTypeName(), FDatabase->GetName()});
        cursor->First();
        return cursor.release();
    } catch (const std::exception& error) {
        FLocalSession->LogErrorEvent(error, 123);
        throw;
    }
}

} // namespace hlv
