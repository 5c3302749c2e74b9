// Database-level statements of the local database manager: CREATE and DROP of tables and indexes.
#include <optional>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvprivgen.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocaltablemgr.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/storage/hlvblob.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvpublish.h"
#include "hlv/storage/hlvrowset.h"

namespace hlv {

bool THLVLocalDatabaseManager::InSchema(THLVBaseTable* ATable)
{
    THLVSchema* schema = FCatalog->DefaultSchema();
    return schema != nullptr && schema->Tables().IndexOf(ATable) >= 0;
}

THLVBaseTable* THLVLocalDatabaseManager::FindTableOrRaise(const String& ATableName)
{
    THLVBaseTable* table = FindSchemaTable(ATableName);
    if (table == nullptr)
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN,
                   {u"table", ATableName, FDatabase->GetTypeName(), FDatabase->GetName()});
    return table;
}

void THLVLocalDatabaseManager::CloseTable(THLVBaseTable* ATable, bool AReleaseExclusive)
{
    // A table cursor of this session still uses the manager. A statement that closes the table to change it is
    // refused as if another session held the table, before anything changes; the clean-up after such a refusal
    // (closing with the exclusive lock's release) leaves the manager to the cursor.
    if (HasTableCursors(ATable)) {
        if (!AReleaseExclusive)
            ATable->LockError(ltExclusive);
    } else if (THLVSchemaObjectManager* manager = FTableManagers->Get(ATable, false)) {
        // Statements may read the table through its manager; a statement's own work table is no such table.
        if (!ATable->Temporary() || ATable->TemporaryForSession())
            InvalidateStatements();
        // Closed without giving up an exclusive lock that the statement holds; the shared lock of the open goes.
        manager->SetKeepOpen(false);
        try {
            manager->Close(true, true, false);
        } catch (...) {
        }
        try {
            manager->UnlockObject(ltShared);
        } catch (...) {
        }
        FTableManagers->Remove(ATable);
    }
    // An exclusive open's lock stays with its table cursors.
    const auto cursors = FTableCursors.find(ATable);
    const bool heldByCursors = cursors != FTableCursors.end() && cursors->second.Exclusive;
    if (AReleaseExclusive && !heldByCursors && LockStateIncluded(ATable->LockState(), lsExclusiveLocked))
        FLockManager->UnlockObject(ATable, ltExclusive);
}

// ---- CREATE TABLE ---------------------------------------------------------------------------------------------------

THLVBaseTable* THLVLocalDatabaseManager::BeginCreateTable(const String& ANewTableName)
{
    const String text = FormatText(u"CREATE TABLE %s", {ANewTableName});
    CheckOpened(text);
    CheckReadOnly(text);
    CheckNoTransaction(text);
    FLocalSession->CheckUserPrivilege(FDatabase, 4, text);
    if (!FLocalSession->IsSystemUser())
        FDatabase->CheckSystemObject();
    TUpdateGuard update(*FCatalogManager);
    THLVBaseTables& tables = FCatalog->DefaultSchema()->Tables();
    std::unique_ptr<THLVBaseTable> table(
        static_cast<THLVBaseTable*>(tables.GetNewObject(FLocalSession->CurrentUser())));
    table->SetName(ANewTableName);
    table->SetInternalName(ANewTableName);
    table->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    table->GrantDefaultPrivileges();
    FLocalSession->CreateStatusMessage(0, table.get());
    update.Done();
    return table.release();
}

void THLVLocalDatabaseManager::EndCreateTable(THLVBaseTable* ANewTable)
{
    THLVBaseTables& tables = FCatalog->DefaultSchema()->Tables();
    // The list frees an object it refuses: its checks run first, while the table is still the caller's.
    tables.CheckExists(ANewTable);
    ANewTable->Validate();
    FRefusedTable = ANewTable;
    tables.Add(ANewTable);
    FRefusedTable = nullptr;
    ANewTable->SetCheckSum();
    {
        // Files left under the name (by a crash, say) become backup copies; the new table starts empty.
        THLVLocalTableManager manager(this, ANewTable);
        manager.SetLockManager(FLockManager.get());
        manager.CreateBackupCopy(true, true, true, true, true, false);
        manager.Drop(true);
    }
    FCatalogManager->EndUpdate();
    FLocalSession->CreateStatusMessage(2, ANewTable);
    FLastCreatedTable = ANewTable;
}

void THLVLocalDatabaseManager::CancelCreateTable(THLVBaseTable* ANewTable)
{
    if (ANewTable != nullptr && ANewTable == FRefusedTable) {
        // The schema refused the table and freed it already.
        FRefusedTable = nullptr;
    } else if (ANewTable != nullptr) {
        FLocalSession->CreateStatusMessage(1, ANewTable);
        // A table that never got into the schema is freed; one that End put there goes with the catalog's reload.
        if (!InSchema(ANewTable))
            delete ANewTable;
    }
    FLastCreatedTable = nullptr;
    FCatalogManager->CancelUpdate();
}

// ---- DROP TABLE -----------------------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::DropTable(const String& ATableName)
{
    const String text = FormatText(u"DROP TABLE %s", {ATableName});
    CheckOpened(text);
    CheckReadOnly(text);
    if (THLVBaseTable* temporary = FindTemporaryTable(ATableName)) {
        // Never in the catalog file: no update, no transaction or privilege check, and its backups go too.
        FLocalSession->DropStatusMessage(0, temporary);
        try {
            if (!FLocalSession->IsSystemUser())
                temporary->CheckSystemObject();
            CloseTable(temporary, false);
            THLVObjectLockGuard exclusive(*FLockManager, temporary, ltExclusive);
            THLVLocalTableManager manager(this, temporary);
            manager.SetLockManager(FLockManager.get());
            manager.Drop(false);
            manager.DropBackupCopy(true, true, true, true);
        } catch (...) {
            FLocalSession->DropStatusMessage(1, temporary);
            throw;
        }
        THLVTemporaryTables& list = FCatalog->DefaultSchema()->TemporaryTables();
        list.Delete(list.IndexOf(temporary));
        std::unique_ptr<THLVBaseTable> removed(temporary);
        FLocalSession->DropStatusMessage(2, removed.get());
        return;
    }
    TUpdateGuard update(*FCatalogManager);
    THLVBaseTable* table = FindTableOrRaise(ATableName);
    FLocalSession->DropStatusMessage(0, table);
    try {
        CheckNoTransaction(text);
        FLocalSession->CheckUserPrivilege(FDatabase, 6, text);
        if (!FLocalSession->IsSystemUser())
            table->CheckSystemObject();
        table->CheckDependencies(u"dropped");
        CheckViewReferences(*FCatalog, table, table->GetName(), u"dropped");
        CloseTable(table, false);
        // An open manager of a table this one references lists it among its constraint tables: closed, it lists
        // them anew at the next open, without the dropped table.
        for (int32_t i = 0; i < table->Constraints().Count(); ++i) {
            THLVConstraint* constraint = table->Constraints().GetConstraint(i);
            THLVBaseTable* target = constraint->ConstraintType() == HLV_CONSTRAINT_FOREIGN_KEY
                                        ? constraint->TargetTable()
                                        : nullptr;
            if (target != nullptr && target != table)
                CloseTable(target, false);
        }
        THLVObjectLockGuard exclusive(*FLockManager, table, ltExclusive);
        {
            THLVLocalTableManager manager(this, table);
            manager.SetLockManager(FLockManager.get());
            manager.Drop(false);
        }
        exclusive.Release();
        table->RemoveSourceConstraints();
        FCatalog->DefaultSchema()->Tables().Remove(table);
        std::unique_ptr<THLVBaseTable> removed(table);
        FCatalogManager->EndUpdate();
        update.Done();
        FLocalSession->DropStatusMessage(2, removed.get());
    } catch (...) {
        FLocalSession->DropStatusMessage(1, table);
        throw;
    }
}

// ---- CREATE INDEX ---------------------------------------------------------------------------------------------------

THLVIndex* THLVLocalDatabaseManager::BeginCreateIndex(const String& ATableName, THLVBaseTable*& AExistingTable,
                                                       const String& ANewIndexName)
{
    const String text = FormatText(u"CREATE INDEX %s ON %s", {ANewIndexName, ATableName});
    AExistingTable = nullptr;
    CheckOpened(text);
    CheckReadOnly(text);
    TUpdateGuard update(*FCatalogManager);
    THLVBaseTable* table = FindTableOrRaise(ATableName);
    if (!FLocalSession->IsSystemUser())
        table->CheckSystemObject();
    CheckNoTransaction(text);
    auto* index = static_cast<THLVIndex*>(table->Indexes().GetNewObject());
    index->SetName(ANewIndexName);
    AExistingTable = table;
    FLocalSession->CreateStatusMessage(0, index);
    update.Done();
    return index;
}

void THLVLocalDatabaseManager::EndCreateIndex(THLVBaseTable* AExistingTable, THLVIndex* ANewIndex, bool ABackupFile)
{
    TCloseTableOnExit close{this, AExistingTable, true};
    CloseTable(AExistingTable, false);
    FLockManager->LockObject(AExistingTable, ltExclusive, -1);
    // The files are opened as they stand, before the definition counts the new index: the index file's header
    // holds only the indexes it has.
    THLVTableManager* manager = OpenTableManager(AExistingTable);
    AExistingTable->Indexes().Add(ANewIndex);
    if (!manager->CreateIndex(ANewIndex->Position(), false)) {
        CancelCreateIndex(AExistingTable, ANewIndex);
        return;
    }
    EndIndexFileChange(AExistingTable, manager, ABackupFile,
                       [&](int32_t APhase) { FLocalSession->CreateStatusMessage(APhase, ANewIndex); });
}

void THLVLocalDatabaseManager::EndIndexFileChange(THLVBaseTable* ATable, THLVTableManager* AManager, bool AKeepBackup,
                                                  const std::function<void(int32_t)>& AStatus)
{
    try {
        ATable->SetCheckSum();
        FCatalogManager->EndUpdate();
        AManager->Write(false);
    } catch (...) {
        AManager->RestoreIndexBackupCopy();
        AStatus(1);
        throw;
    }
    if (!AKeepBackup)
        AManager->DropIndexBackupCopy();
    AStatus(2);
}

void THLVLocalDatabaseManager::CancelCreateIndex(THLVBaseTable* AExistingTable, THLVIndex* ANewIndex)
{
    if (ANewIndex != nullptr) {
        FLocalSession->CreateStatusMessage(1, ANewIndex);
        if (AExistingTable != nullptr && ANewIndex->OwnerIndexes() == &AExistingTable->Indexes()) {
            CloseTable(AExistingTable, true);
            AExistingTable->Indexes().Delete(ANewIndex->Position());
        }
        delete ANewIndex;
    }
    FCatalogManager->CancelUpdate();
}

// ---- DROP INDEX -----------------------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::DropIndex(const String& ATableName, const String& AIndexName, bool ABackupFile)
{
    const String text = FormatText(u"DROP INDEX %s FROM %s", {AIndexName, ATableName});
    CheckOpened(text);
    CheckReadOnly(text);
    if (FindSchemaTable(ATableName) == nullptr)
        if (THLVView* view = FindSchemaView(*FCatalog, ATableName)) {
            DropViewIndex(*this, *view, AIndexName);
            return;
        }
    TUpdateGuard update(*FCatalogManager);
    THLVBaseTable* table = FindTableOrRaise(ATableName);
    auto* index = static_cast<THLVIndex*>(table->Indexes().FindByName(AIndexName, true));
    FLocalSession->DropStatusMessage(0, index);
    try {
        CheckNoTransaction(text);
        if (!FLocalSession->IsSystemUser())
            index->CheckSystemObject();
        TCloseTableOnExit close{this, table, true};
        CloseTable(table, false);
        FLockManager->LockObject(table, ltExclusive, -1);
        THLVTableManager* manager = OpenTableManager(table);
        if (!manager->DropIndex(index->Position(), true)) {
            FLocalSession->DropStatusMessage(1, index);
            return;
        }
        table->Indexes().Delete(index->Position());
        std::unique_ptr<THLVIndex> removed(index);
        try {
            table->SetCheckSum();
            FCatalogManager->EndUpdate();
            update.Done();
            manager->Write(false);
        } catch (...) {
            manager->RestoreIndexBackupCopy();
            throw;
        }
        if (!ABackupFile)
            manager->DropIndexBackupCopy();
        FLocalSession->DropStatusMessage(2, removed.get());
    } catch (...) {
        FLocalSession->DropStatusMessage(1, table);
        throw;
    }
}

// ---- The database's own files ---------------------------------------------------------------------------------------

std::vector<String> THLVLocalDatabaseManager::OwnFileNames()
{
    std::vector<String> names;
    const auto add = [&names](const String& AFullName) {
        if (AFullName.empty())
            return;
        const size_t slash = AFullName.find_last_of(u"/\\");
        names.push_back(slash == String::npos ? AFullName : AFullName.substr(slash + 1));
    };
    for (THLVBaseTable* table : SchemaTables()) {
        CloseTable(table, false);
        THLVLocalTableManager files(this, table);
        files.SetLockManager(FLockManager.get());
        files.CreateFileManagers();
        for (THLVTableFileManager* manager :
             {static_cast<THLVTableFileManager*>(files.GetRowsetManager()),
              static_cast<THLVTableFileManager*>(files.GetIndexManager()),
              static_cast<THLVTableFileManager*>(files.GetBlobManager()),
              static_cast<THLVTableFileManager*>(files.GetPublishedUpdatesManager())}) {
            if (manager == nullptr)
                continue;
            // A file manager that was never opened has no extension yet.
            manager->SetFileExtension(manager->GetDefaultFileExtension());
            add(manager->FullFileName());
            add(manager->FullBackupCopyFileName());
        }
    }
    add(FCatalogManager->GetFullFileName());
    add(FCatalogManager->FullBackupCopyFileName());
    add(FLockManager->GetFullFileName());
    return names;
}

// ---- Read rights of a statement ------------------------------------------------------------------------------------

namespace {

void CollectTableReferences(THLVExprToken* AToken, std::vector<THLVExprToken*>& AFound)
{
    if (AToken->TokenType == ttTABLEREF)
        AFound.push_back(AToken);
    // (Empty operands and slots, many in a query token, are passed over without a call.)
    if (AToken->LeftToken() != nullptr)
        CollectTableReferences(AToken->LeftToken(), AFound);
    if (AToken->RightToken() != nullptr)
        CollectTableReferences(AToken->RightToken(), AFound);
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (THLVExprToken* argument = AToken->Argument(i))
            CollectTableReferences(argument, AFound);
}

// A table of another database (db.name) must be visible to the user there too (its views are checked with this
// database's by CheckStatementViews).
void CheckOtherDatabaseReference(THLVLocalSessionManager& ASession, THLVExprToken& AReference, THLVUser* AUser)
{
    THLVDatabaseContainer* container = ASession.FindDatabase(AReference.DatabaseName);
    THLVCatalog* catalog = container != nullptr ? container->Catalog() : nullptr;
    if (catalog == nullptr || catalog->DefaultSchema() == nullptr)
        return;
    THLVSchema* schema = AReference.SourceName.empty()
                             ? catalog->DefaultSchema()
                             : static_cast<THLVSchema*>(catalog->Schemas().FindByName(AReference.SourceName, false));
    if (schema == nullptr)
        return;
    THLVBaseTable* object = catalog->FindTable(schema, AReference.Name, nullptr, false, false);
    if (object != nullptr && !object->ObjectVisible(AUser))
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN,
                   {object->GetTypeName(), AReference.Name, container->GetTypeName(), container->GetName()});
}

} // namespace

void THLVLocalDatabaseManager::CheckStatementTables(THLVExprToken* ATree, bool AReadCatalog, THLVStatementCheck* ALast)
{
    if (ATree == nullptr)
        return;
    if (FLocalSession->IsSystemUser()) {
        CheckStatementViews(*FCatalog, ATree, FLocalSession->CurrentUser(), false);
        return;
    }
    // Grants and revokes of other sessions count from now on: the configuration (role grants) and, when asked
    // (before the statement binds its tables), the catalog (table privileges) are read again when their files
    // changed.
    // (A read that would find no change is left out.)
    std::optional<THLVConfigReadGuard> configuration;
    if (!FLocalSession->ConfigManager()->ReadFindsNoChange())
        configuration.emplace(*FLocalSession->ConfigManager());
    std::optional<THLVConfigReadGuard> catalog;
    if (AReadCatalog && !FCatalogManager->ReadFindsNoChange())
        catalog.emplace(*FCatalogManager);
    // Nothing changed since the statement's last passed check (a change being made by this session, not yet
    // counted, never passes this way).
    THLVConfigManager& config = *FLocalSession->ConfigManager();
    THLVStatementCheck seen;
    seen.Passed = !config.Updating() && !FCatalogManager->Updating();
    seen.ConfigCounter = config.UpdateCounter();
    seen.CatalogCounter = FCatalogManager->UpdateCounter();
    seen.RoleGrants = FLocalSession->Config()->RoleGrantGeneration();
    // (A configuration or catalog kept in memory counts no update: its grants and revokes are counted here.)
    seen.Privileges = PrivilegeGeneration();
    seen.User = FLocalSession->CurrentUser();
    if (ALast != nullptr) {
        if (ALast->Passed && seen.Passed && ALast->ConfigCounter == seen.ConfigCounter &&
            ALast->CatalogCounter == seen.CatalogCounter && ALast->RoleGrants == seen.RoleGrants &&
            ALast->Privileges == seen.Privileges && ALast->User == seen.User)
            return;
        ALast->Passed = false;
    }

    std::vector<THLVExprToken*> references;
    CollectTableReferences(ATree, references);
    THLVSchema* schema = FCatalog->DefaultSchema();
    THLVUser* user = FLocalSession->CurrentUser();
    for (THLVExprToken* reference : references) {
        // A derived table's name is its correlation name (the tables its query reads are checked themselves).
        if (reference->TokenOperator == toDERIVED)
            continue;
        if (!reference->DatabaseName.empty() && !SameTextNoCase(reference->DatabaseName, FDatabase->GetName())) {
            CheckOtherDatabaseReference(*FLocalSession, *reference, user);
            continue;
        }
        if (!reference->SourceName.empty() && schema != nullptr &&
            !SameTextNoCase(reference->SourceName, schema->GetName()))
            continue;
        THLVBaseTable* table = schema != nullptr ? FCatalog->FindTable(schema, reference->Name, nullptr, false, false)
                                                 : nullptr;
        if (table != nullptr && !table->TemporaryForSession() && !table->ObjectVisible(user))
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN,
                       {u"table", reference->Name, u"schema", schema->GetName()});
    }
    CheckStatementViews(*FCatalog, ATree, user, true);
    if (ALast != nullptr)
        *ALast = seen;
}

} // namespace hlv
