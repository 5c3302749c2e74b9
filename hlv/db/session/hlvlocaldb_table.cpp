// Opening a table or view of a local database as a cursor of its own (the table component's way in): the cursor
// reads in the order of the table's primary key (else its first ordering index) and writes through the table
// manager, whose inserts, updates and deletes check the user's privileges row by row.
#include "hlv/db/session/hlvlocaldb.h"

#include <memory>

#include "hlv/catalog/hlvschema.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocalsession.h"

namespace hlv {

namespace {

// A table cursor's place in its database's count (see HasTableCursors). A base of the cursor, so that it is made
// before the cursor opens the table's manager and goes after the cursor has let go of it: an exclusive open takes
// the table's exclusive lock first (the manager then holds no shared lock besides), and the last cursor's leaving
// may close the manager and give the lock back.
class THLVTableCursorEntry {
public:
    THLVTableCursorEntry(THLVLocalDatabaseManager& ADatabase, THLVBaseTable* ATable, bool AExclusive)
        : FDatabase(ADatabase), FTable(ATable)
    {
        if (AExclusive)
            FDatabase.HoldTableExclusively(FTable);
        FDatabase.TableCursorOpened(FTable);
    }
    ~THLVTableCursorEntry() { FDatabase.TableCursorClosed(FTable); }
    THLVTableCursorEntry(const THLVTableCursorEntry&) = delete;
    THLVTableCursorEntry& operator=(const THLVTableCursorEntry&) = delete;

private:
    THLVLocalDatabaseManager& FDatabase;
    THLVBaseTable* FTable;
};

class THLVOpenTableCursor : private THLVTableCursorEntry, public THLVIndexedLocalCursor {
public:
    THLVOpenTableCursor(THLVLocalDatabaseManager& ADatabase, THLVBaseTable* ATable, bool AReadOnly, bool AExclusive)
        : THLVTableCursorEntry(ADatabase, ATable, AExclusive),
          THLVIndexedLocalCursor(ADatabase.OpenTableManager(ATable), ATable->GetName(), AReadOnly, AExclusive)
    {
    }
};

} // namespace

void THLVLocalDatabaseManager::TableCursorOpened(THLVBaseTable* ATable) { ++FTableCursors[ATable].Count; }

void THLVLocalDatabaseManager::TableCursorClosed(THLVBaseTable* ATable)
{
    auto found = FTableCursors.find(ATable);
    if (found == FTableCursors.end() || --found->second.Count > 0)
        return;
    // The last cursor of an exclusive open: the table is closed and its lock given back, unless the running
    // transaction still has the table's changes to end (the lock then goes with the transaction).
    const bool exclusive = found->second.Exclusive;
    if (exclusive && TableJoinsTransaction(ATable))
        return;
    FTableCursors.erase(found);
    if (exclusive) {
        try {
            CloseTable(ATable, true);
        } catch (...) {
        }
    }
}

bool THLVLocalDatabaseManager::HasTableCursors(THLVBaseTable* ATable) const
{
    auto found = FTableCursors.find(ATable);
    return found != FTableCursors.end() && found->second.Count > 0;
}

void THLVLocalDatabaseManager::ReleaseExclusiveTables()
{
    for (auto it = FTableCursors.begin(); it != FTableCursors.end();) {
        THLVBaseTable* table = it->first;
        if (it->second.Count > 0 || TableJoinsTransaction(table)) {
            ++it;
            continue;
        }
        it = FTableCursors.erase(it);
        try {
            CloseTable(table, true);
        } catch (...) {
        }
    }
}

void THLVLocalDatabaseManager::HoldTableExclusively(THLVBaseTable* ATable)
{
    auto found = FTableCursors.find(ATable);
    if (found != FTableCursors.end()) {
        // Held already by an exclusive open of this session; a shared open's manager cannot change its lock.
        if (!found->second.Exclusive)
            ATable->LockError(ltExclusive);
        return;
    }
    // A table in the running transaction has changes in its manager, which the exclusive open would close.
    if (TableJoinsTransaction(ATable))
        ATable->LockError(ltExclusive);
    // Prepared statements let go of the table, whose manager is opened again under the exclusive lock.
    ClearCachedManagers(true);
    CloseTable(ATable, false);
    FLockManager->LockObject(ATable, ltExclusive, -1);
    FTableCursors[ATable].Exclusive = true;
}

THLVCursor* THLVLocalDatabaseManager::OpenTable(const String& ASchemaName, const String& ATableName,
                                                bool AOpenReadOnly, bool AOpenExclusive)
{
    const String text = FormatText(u"OPEN TABLE %s", {ATableName});
    try {
        CheckOpened(text);
        RegisterSystemTables();
        const bool systemUser = FLocalSession->IsSystemUser();
        std::unique_ptr<THLVIndexedLocalCursor> cursor;
        const auto openCursor = [&](THLVBaseTable* ATable, bool AReadOnly, bool AExclusive) {
            cursor = std::make_unique<THLVOpenTableCursor>(*this, ATable, AReadOnly, AExclusive);
            cursor->SetActiveIndex(DefaultReadOrder(*ATable));
        };
        if (THLVBaseTable* table = FindTemporaryTable(ATableName); table != nullptr && ASchemaName.empty()) {
            // No other session sees a temporary table of this one: it is exclusive without a lock.
            openCursor(table, AOpenReadOnly || FDatabase->ReadOnly(), false);
        } else if (THLVBaseTable* table = FindQueryTable(ASchemaName, ATableName)) {
            // Reading needs SELECT on the table; writing is checked by the table manager at each row.
            if (!systemUser && !table->TemporaryForSession() && table->TableLoadClass().empty())
                FLocalSession->CheckUserPrivilege(table, HLV_PRIVILEGE_SELECT, text);
            // The information tables are filled for each reader: there is nothing to hold exclusively.
            if (AOpenExclusive && !table->TableLoadClass().empty())
                RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                           {FormatText(u"The system table %s cannot be opened exclusively", {ATableName})});
            const bool readOnly = AOpenReadOnly || FDatabase->ReadOnly() || !table->TableLoadClass().empty();
            openCursor(table, readOnly, AOpenExclusive);
        } else if (THLVView* view = ASchemaName.empty() ? FindSchemaView(*FCatalog, ATableName) : nullptr) {
            if (!systemUser)
                FLocalSession->CheckUserPrivilege(view, HLV_PRIVILEGE_SELECT, text);
            // A view reads its tables through its own statement, which holds no lock of the view to make exclusive.
            if (AOpenExclusive)
                RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                           {FormatText(u"The view %s cannot be opened exclusively", {ATableName})});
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
