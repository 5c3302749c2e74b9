// Database-level statements of the local database manager that change what exists: ALTER, RENAME and EMPTY of
// tables, ALTER and RENAME of indexes, the trigger statements and the ENABLE and DISABLE switches.
#include <algorithm>
#include <functional>
#include <optional>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstring_date.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocaltablemgr.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"

namespace hlv {

namespace {

// The kinds of a table's files that an alteration with the given state rebuilds into new files and swaps in.
struct TSwappedFiles {
    bool Any = false;
    bool Rows = false;
    bool Indexes = false;
    bool Blobs = false;
    bool Updates = false;
};

// The other tables whose keys a foreign key of the new definition references while their constraints change (the
// key learns of a new foreign key); with AAll every table a foreign key of it references.
std::vector<THLVBaseTable*> AlteredKeyTables(THLVBaseTable* ANewTable, bool AAll = false)
{
    std::vector<THLVBaseTable*> tables;
    for (int32_t i = 0; i < ANewTable->Constraints().Count(); ++i) {
        THLVConstraint* constraint = ANewTable->Constraints().GetConstraint(i);
        if (constraint->ConstraintType() != HLV_CONSTRAINT_FOREIGN_KEY)
            continue;
        THLVBaseTable* target = constraint->TargetTable();
        if (target != nullptr && target != ANewTable && target->ID() != ANewTable->ID() &&
            (AAll || target->AlteringConstraint()) && std::find(tables.begin(), tables.end(), target) == tables.end())
            tables.push_back(target);
    }
    return tables;
}

TSwappedFiles SwappedFiles(THLVAlterStates AState)
{
    const auto has = [AState](THLVAlterState AItem) { return (AState & AlterStateBit(AItem)) != 0; };
    TSwappedFiles result;
    if (!has(asRebuild))
        return result;
    const bool all = has(asRebuildAll);
    result.Any = true;
    result.Rows = all || has(asRebuildRows);
    result.Indexes = all || has(asRebuildIndexes);
    result.Blobs = result.Rows;
    result.Updates = all || has(asRebuildUpdates);
    return result;
}

} // namespace

THLVBaseTable* THLVLocalDatabaseManager::FindTemporaryTable(const String& ATableName)
{
    THLVSchema* schema = FCatalog->DefaultSchema();
    if (schema == nullptr)
        return nullptr;
    auto* table = static_cast<THLVBaseTable*>(schema->TemporaryTables().FindByName(ATableName, false));
    return table != nullptr && table->TemporaryForSession() && !table->Maintenance() ? table : nullptr;
}

void THLVLocalDatabaseManager::CheckTableStatement(THLVBaseTable* ATable, int32_t APrivilege, THLVConfigObject* AOn,
                                                  const String& AText)
{
    if (ATable->TemporaryForSession())
        return;
    CheckNoTransaction(AText);
    FLocalSession->CheckUserPrivilege(static_cast<THLVPrivilegedConfigObject*>(AOn), APrivilege, AText);
}

// ---- RENAME TABLE ---------------------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::RenameTable(const String& AExistingTableName, const String& ANewTableName)
{
    const String text = FormatText(u"RENAME TABLE %s TO %s", {AExistingTableName, ANewTableName});
    CheckOpened(text);
    CheckReadOnly(text);
    // A table temporary for the session is never written to the catalog file: it needs no catalog update.
    THLVBaseTable* table = FindTemporaryTable(AExistingTableName);
    const bool temporary = table != nullptr;
    std::optional<TUpdateGuard> update;
    if (!temporary) {
        update.emplace(*FCatalogManager);
        table = FindTableOrRaise(AExistingTableName);
    }
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        FLocalSession->RenameStatusMessage(APhase, AObject);
    }, table);
    CheckTableStatement(table, HLV_PRIVILEGE_ALTER, FDatabase, text);
    if (!FLocalSession->IsSystemUser())
        table->CheckSystemObject();
    THLVBaseTables& list = temporary ? static_cast<THLVBaseTables&>(FCatalog->DefaultSchema()->TemporaryTables())
                                     : FCatalog->DefaultSchema()->Tables();
    list.CheckRename(table, ANewTableName);
    if (THLVView* view = FindSchemaView(*FCatalog, ANewTableName))
        FCatalog->DefaultSchema()->Views().AlreadyExistsError(view);
    CloseTable(table, false);
    {
        THLVObjectLockGuard exclusive(*FLockManager, table, ltExclusive);
        if (!temporary) {
            THLVLocalTableManager manager(this, table);
            manager.SetLockManager(FLockManager.get());
            manager.Rename(ANewTableName, true, true, true, true);
        }
        table->AlterDependencies(ANewTableName);
        if (!temporary)
            RenameViewReferences(*FCatalog, table->GetName(), ANewTableName);
        table->SetName(ANewTableName);
        if (!temporary)
            table->SetInternalName(ANewTableName);
        else
            list.ObjectsChanged(); // the names of the temporary tables changed (RegisterSystemTables looks again)
        table->SetCheckSum();
    }
    if (!temporary) {
        FCatalogManager->EndUpdate();
        update->Done();
    }
    status.Done();
    FLocalSession->RenameStatusMessage(2, table);
}

// ---- EMPTY TABLE ----------------------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::EmptyTable(const String& AExistingTableName, bool AIgnoreConstraints)
{
    const String text = FormatText(u"EMPTY TABLE %s", {AExistingTableName});
    CheckOpened(text);
    CheckReadOnly(text);
    THLVConfigReadGuard read(*FCatalogManager);
    THLVBaseTable* table = FindTemporaryTable(AExistingTableName);
    if (table == nullptr)
        table = FindTableOrRaise(AExistingTableName);
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        FLocalSession->EmptyStatusMessage(APhase, AObject);
    }, table);
    if (!table->TemporaryForSession()) {
        CheckNoTransaction(text);
        if (AIgnoreConstraints)
            FLocalSession->CheckAdministrator(text);
        else
            FLocalSession->CheckUserPrivilege(table, HLV_PRIVILEGE_DELETE,
                                              FormatText(u"EMPTY TABLE %s", {table->GetName()}));
    }
    if (!FLocalSession->IsSystemUser())
        table->CheckSystemObject();
    if (AIgnoreConstraints) {
        // Nothing is checked: every row goes at once through the table's files, written as one commit (which needs
        // the table to oneself).
        CloseTable(table, false);
        THLVObjectLockGuard exclusive(*FLockManager, table, ltExclusive);
        TCloseTableOnExit close{this, table, false};
        THLVTableManager* manager = OpenTableManager(table);
        manager->Empty(true);
        manager->Flush();
    } else {
        DeleteAllRows(table);
    }
    status.Done();
    FLocalSession->EmptyStatusMessage(2, table);
}

void THLVLocalDatabaseManager::DeleteAllRows(THLVBaseTable* ATable)
{
    THLVTableManager* manager = OpenTableManager(ATable);
    TCloseTableOnExit close{this, ATable, false};
    // Every row is deleted through the row checks (rows of other tables that refer to these keep them), all in
    // one batch of the table's files. The batch holds the table's transaction lock from the listing of the rows to
    // its commit, so no other writer changes the table in between (its change would be missed, or written over);
    // each row is locked before its checks, so no other session holds it or comes to refer to it meanwhile. The
    // row locks are kept until the batch ends, which releases them.
    THLVBaseObject owner;
    manager->BeginBatchUpdate();
    try {
        manager->CheckForChanges(false);
        std::vector<int32_t> rows;
        {
            THLVRowsetRow row(manager->GetRowsetManager());
            for (int32_t number = 1; manager->GetRowByNumber(number, row); ++number)
                if (row.Status() == HLV_ROW_IN_USE)
                    rows.push_back(number);
        }
        manager->CreateNavigators();
        std::unique_ptr<THLVRowsetRow> current = manager->GetRowsetManager()->CreateNewRow();
        THLVRowsetRowValues values(manager->GetRowsetManager(), false);
        for (int32_t number : rows) {
            bool changes = false;
            manager->RowsetNavigator()->GotoNumber(number, 0, changes);
            current->Assign(*manager->RowsetNavigator()->Row());
            values.SetRow(current.get());
            int32_t counter = current->UpdateCounter();
            const bool locked = manager->LockAndRefresh(&owner, number, current->Version(), counter,
                                                        values.Items(0)->AsInteger(), false, true, true);
            try {
                manager->DeleteRow(values, number, current->Version(), counter);
            } catch (...) {
                if (locked)
                    manager->UnlockRowInternal(number);
                throw;
            }
            // Inside the batch the lock stays with the batch until it ends.
            if (locked)
                manager->Unlock(number);
        }
    } catch (...) {
        try {
            manager->AbortBatchUpdate();
        } catch (...) {
        }
        throw;
    }
    manager->EndBatchUpdate();
}

// ---- ALTER TABLE ----------------------------------------------------------------------------------------------------

THLVBaseTable* THLVLocalDatabaseManager::BeginAlterTable(const String& AExistingTableName)
{
    const String text = FormatText(u"ALTER TABLE %s", {AExistingTableName});
    THLVBaseTable* table = nullptr;
    try {
        CheckOpened(text);
        CheckReadOnly(text);
        FCatalogManager->BeginUpdate();
        table = FindTemporaryTable(AExistingTableName);
        if (table == nullptr)
            table = FindTableOrRaise(AExistingTableName);
        FLocalSession->AlterStatusMessage(0, table);
        CheckTableStatement(table, HLV_PRIVILEGE_ALTER, FDatabase,
                            FormatText(u"ALTER TABLE %s", {table->GetName()}));
        // A system table is never altered, not even by the System user.
        table->CheckSystemObject();
        return table;
    } catch (...) {
        THLVBaseTable* none = nullptr;
        try {
            CancelAlterTable(table, none);
        } catch (...) {
        }
        throw;
    }
}

// The files of temporary and maintenance tables of every session of every process on this machine may share one
// folder (the temporary tables path, /tmp by default). The process id keeps the names of processes running side
// by side apart; the number, taken from one counter of the whole process, those of the sessions of one process.
String THLVLocalDatabaseManager::UniqueTemporaryName(const String& AKind) const
{
    return FCatalog->DefaultSchema()->TemporaryTables().GetUniqueInternalName(
        AKind + u"P" + IntToStr(THLVEnvironment::ProcessID()) + u"_" +
        FDatabase->GetName() + u"_");
}

THLVBaseTable* THLVLocalDatabaseManager::CreateMaintenanceTable(THLVBaseTable* ATable)
{
    THLVTemporaryTables& temporary = FCatalog->DefaultSchema()->TemporaryTables();
    std::unique_ptr<THLVBaseTable> copy(
        static_cast<THLVBaseTable*>(temporary.GetNewObject(FLocalSession->CurrentUser())));
    copy->SetTemporaryForSession(true);
    copy->SetMaintenance(true);
    copy->SetTemporaryMaintenance(ATable->TemporaryForSession());
    copy->Assign(*ATable, true);
    copy->AssignCheckSum(ATable->CheckSum());
    copy->SetInternalName(UniqueTemporaryName(u"Maintenance_"));
    for (int32_t i = 0; i < copy->Columns().Count(); ++i) {
        THLVColumn* column = copy->Columns().GetColumn(i);
        column->SetOldPosition(i);
        column->SetAlterRestartIdentity(false);
    }
    THLVBaseTable* result = copy.get();
    temporary.Add(copy.release());
    ATable->SetMaintaining(true);
    return result;
}

void THLVLocalDatabaseManager::RemoveTemporaryTable(THLVBaseTable*& AExistingTable)
{
    THLVBaseTable* table = AExistingTable;
    AExistingTable = nullptr;
    if (table == nullptr)
        return;
    THLVTemporaryTables& temporary = FCatalog->DefaultSchema()->TemporaryTables();
    const int32_t index = temporary.IndexOf(table);
    if (index >= 0)
        temporary.Delete(index);
    delete table;
}

void THLVLocalDatabaseManager::EndAlterTable(THLVBaseTable* AExistingTable, THLVBaseTable*& ANewTable)
{
    try {
        ANewTable->Validate();
        FLocalSession->LogMessage(FormatText(u"Alteration of the %s %s started at %s",
                                             {AExistingTable->GetTypeName(), AExistingTable->GetName(),
                                              TimestampToText(GetCurrentTimeStamp(), true)}));
        struct TEnded {
            THLVLocalDatabaseManager* Manager;
            THLVBaseTable* Table;
            ~TEnded()
            {
                try {
                    Manager->FLocalSession->LogMessage(FormatText(u"Alteration of the %s %s ended at %s",
                                                                  {Table->GetTypeName(), Table->GetName(),
                                                                   TimestampToText(GetCurrentTimeStamp(), true)}));
                } catch (...) {
                }
            }
        } ended{this, AExistingTable};
        CloseTable(AExistingTable, false);
        // A table whose key gains or loses a foreign key of the new definition is locked exclusively when the
        // rebuild opens it: the statements of this session that keep it open close it first.
        // The rebuild takes that exclusive lock for this alteration only: once it has ended, well or not, it is given
        // up again (a table this session held exclusively before keeps its lock). Looked up by name at the end, as
        // the catalog may hold new objects by then.
        struct TKeyTableLocks {
            THLVLocalDatabaseManager* Manager;
            std::vector<String> Names;
            ~TKeyTableLocks()
            {
                for (const String& name : Names)
                    try {
                        THLVBaseTable* table = Manager->FindSchemaTable(name);
                        if (table != nullptr && LockStateIncluded(table->LockState(), lsExclusiveLocked))
                            Manager->CloseTable(table, true);
                    } catch (...) {
                    }
            }
        } keyTableLocks{this, {}};
        for (THLVBaseTable* target : AlteredKeyTables(ANewTable)) {
            if (!LockStateIncluded(target->LockState(), lsExclusiveLocked))
                keyTableLocks.Names.push_back(target->GetName());
            CloseTable(target, false);
        }
        THLVObjectLockGuard exclusive(*FLockManager, AExistingTable, ltExclusive);
        // The table storage rebuilds what the alter state names: into new files under the copy's internal name,
        // which then replace the table's files, or in place for checks of the stored rows and identity restarts.
        // The replaced files stay as backup copies until the catalog holds the new definition (afterwards only
        // when asked), so that a failure up to then puts the old files back.
        const TSwappedFiles swapped = SwappedFiles(ANewTable->AlterState());
        const bool keepBackupFiles = ANewTable->AlterBackupFiles();
        // A session's temporary table stays one: the copy's flags are not the table's.
        const bool temporaryForSession = AExistingTable->TemporaryForSession();
        FAlterIdentityLastValues.clear();
        // Identity restarts that need no rebuild are written into the table's own row file; until the catalog
        // holds the new definition, a failure sets the counters back.
        struct TIdentityUndo {
            THLVLocalDatabaseManager* Manager;
            THLVBaseTable* Table;
            bool Done = false;
            ~TIdentityUndo()
            {
                if (!Done)
                    Manager->RestoreIdentityLastValues(Table);
            }
        } identityUndo{this, AExistingTable};
        if (!RunAlterationSteps(AExistingTable, ANewTable)) {
            RestoreIdentityLastValues(AExistingTable);
            identityUndo.Done = true;
            CancelAlterTable(AExistingTable, ANewTable);
            return;
        }
        const auto swappedFiles = [&](const std::function<void(THLVTableManager&)>& AAction) {
            THLVTableManager files(this, AExistingTable);
            files.SetLockManager(FLockManager.get());
            AAction(files);
        };
        const uint32_t oldCheckSum = AExistingTable->CheckSum();
        uint32_t newCheckSum = oldCheckSum;
        try {
            ANewTable->SetCheckSum();
            newCheckSum = ANewTable->CheckSum();
            const int32_t position = AExistingTable->Position();
            const String name = AExistingTable->GetName();
            const String internalName = AExistingTable->InternalName();
            ANewTable->ResetConstraintTables();
            ANewTable->Decompile();
            AExistingTable->Assign(*ANewTable, true);
            AExistingTable->AssignCheckSum(newCheckSum);
            RemoveTemporaryTable(ANewTable);
            AExistingTable->SetPosition(position);
            AExistingTable->SetName(name);
            AExistingTable->SetInternalName(internalName);
            AExistingTable->SetMaintenance(false);
            AExistingTable->SetTemporaryForSession(temporaryForSession);
            AExistingTable->SetMaintaining(false);
            AExistingTable->ResetConstraintTables();
            AExistingTable->Decompile();
            AExistingTable->Compile();
            AExistingTable->Validate();
            // The entries that the keys of referenced tables keep for the table's foreign keys, and their
            // constraint tables, may still point at the copy (now freed) or at the table's replaced constraints:
            // they are looked up again (listed again when they were listed).
            for (THLVBaseTable* target : AlteredKeyTables(AExistingTable, true)) {
                const bool listed = target->HasConstraintTables();
                target->ResetConstraintTables();
                if (listed)
                    target->SetupConstraintTables();
            }
            DeriveDependentViews(*FCatalog, name);
            FCatalogManager->EndUpdate();
            identityUndo.Done = true;
            FAlterIdentityLastValues.clear();
        } catch (...) {
            try {
                RestoreIdentityLastValues(AExistingTable);
            } catch (...) {
            }
            identityUndo.Done = true;
            // The catalog keeps the old definition (the cancel reads it back), so the table's files must be the
            // old ones again: the swapped-in files go and the backup copies take their names.
            if (swapped.Any)
                try {
                    CloseTable(AExistingTable, false);
                    swappedFiles([&](THLVTableManager& AFiles) {
                        AFiles.RestoreReplacedFiles(swapped.Rows, swapped.Indexes, swapped.Blobs, swapped.Updates);
                    });
                } catch (...) {
                    // A backup copy that could not take its name back stays beside the file; the first error is
                    // the one reported.
                }
            throw;
        }
        // The catalog holds the new definition: the replaced files are no longer needed unless kept as backups.
        if (swapped.Any && !keepBackupFiles)
            swappedFiles([&](THLVTableManager& AFiles) {
                AFiles.DropBackupCopy(swapped.Rows, swapped.Indexes, swapped.Blobs, swapped.Updates, true);
            });
        if (oldCheckSum != newCheckSum) {
            // Opening the table's files writes the new checksum into their headers. The new definition is already
            // committed and matches the files, so the alteration has succeeded: should this fail, the next open
            // writes the checksum.
            try {
                OpenTableManager(AExistingTable);
            } catch (...) {
            }
            try {
                CloseTable(AExistingTable, false);
            } catch (...) {
            }
        }
        FLocalSession->AlterStatusMessage(2, AExistingTable);
        // Values that could not be converted became NULL: how many follows the success text.
        if (FAlterNullConversions > 0)
            FLocalSession->StatusMessage(
                FormatText(u"%s values of the table %s could not be converted and were set to NULL",
                           {IntegerToStr(FAlterNullConversions), AExistingTable->GetName()}),
                false);
    } catch (...) {
        CancelAlterTable(AExistingTable, ANewTable);
        throw;
    }
}

bool THLVLocalDatabaseManager::RunAlterationSteps(THLVBaseTable* AExistingTable, THLVBaseTable* ANewTable)
{
    const THLVAlterStates state = ANewTable->AlterState();
    const auto has = [state](THLVAlterState AState) { return (state & AlterStateBit(AState)) != 0; };
    // The stored rows are checked against the table's checks when one is added or altered; a drop alone has nothing
    // new to check (a drop together with an add still checks the added one).
    const bool checkRows =
        has(asConstraintsAltered) &&
        (has(asCheckConstraintAdded) || has(asCheckConstraintAltered) || !has(asCheckConstraintDropped));
    if (!has(asRebuild)) {
        if (!has(asColumnsAltered) && !has(asIdentityColumnsAltered) &&
            !(has(asConstraintsAltered) &&
              (has(asCheckConstraintAdded) || has(asCheckConstraintAltered) || has(asCheckConstraintDropped))))
            return true;
        TCloseTableOnExit close{this, AExistingTable, false};
        THLVTableManager* existing = OpenTableManager(AExistingTable);
        bool ok = !checkRows || existing->AlterCheckConstraints(ANewTable);
        if (ok && has(asIdentityColumnsAltered)) {
            FAlterIdentityLastValues = existing->GetRowsetManager()->LastValues();
            ok = existing->AlterIdentityColumns(ANewTable);
            existing->Flush();
        }
        return ok;
    }
    // The copy's files are made under its own internal name; whatever happens they go unless they replace the table's.
    const auto dropCopyFiles = [this, ANewTable] {
        CloseTable(ANewTable, false);
        THLVTableManager files(this, ANewTable);
        files.SetLockManager(FLockManager.get());
        files.Drop(true);
    };
    bool ok = false;
    FAlterNullConversions = 0;
    try {
        THLVTableManager* existing = OpenTableManager(AExistingTable);
        existing->ResetNullConversions();
        THLVObjectLockGuard copyLock(*FLockManager, ANewTable, ltExclusive);
        THLVTableManager* copy = OpenTableManager(ANewTable);
        if (has(asRebuildAll))
            ok = existing->Alter(copy);
        else {
            if (has(asRebuildRows))
                ok = existing->AlterRows(copy);
            else {
                ok = !checkRows || existing->AlterCheckConstraints(ANewTable);
                if (ok && has(asIdentityColumnsAltered)) {
                    FAlterIdentityLastValues = existing->GetRowsetManager()->LastValues();
                    ok = existing->AlterIdentityColumns(ANewTable);
                }
            }
            if (ok && has(asRebuildIndexes)) {
                if (has(asRebuildAllIndexes) || has(asIndexesAltered) || has(asIndexesDropped))
                    ok = existing->AlterIndexes(copy);
                if (ok && has(asConstraintsAltered) &&
                    (has(asKeyConstraintAdded) || has(asKeyConstraintAltered) || has(asKeyConstraintDropped)))
                    ok = existing->AlterConstraints(copy);
            }
            if (ok && has(asRebuildUpdates))
                ok = existing->AlterPublishedUpdates(copy);
        }
        FAlterNullConversions = existing->NullConversions();
        if (ok) {
            // The copy's files are written like a temporary table's; before they become the table's they are made
            // as durable as a commit makes a table's files, so that a crash after the swap finds them on disk.
            copy->FlushDurably();
            existing->Flush();
        }
        CloseTable(ANewTable, false);
        CloseTable(AExistingTable, false);
    } catch (...) {
        CloseTable(AExistingTable, false);
        try {
            dropCopyFiles();
        } catch (...) {
        }
        throw;
    }
    if (!ok) {
        dropCopyFiles();
        return false;
    }
    // The swap: the rebuilt kinds of the table's files move aside as backup copies, the copy's take their names. The
    // backup copies stay until the catalog holds the new definition (see EndAlterTable).
    const TSwappedFiles swapped = SwappedFiles(state);
    try {
        THLVTableManager existingFiles(this, AExistingTable);
        existingFiles.SetLockManager(FLockManager.get());
        THLVTableManager copyFiles(this, ANewTable);
        copyFiles.SetLockManager(FLockManager.get());
        existingFiles.ReplaceFiles(copyFiles, swapped.Rows, swapped.Indexes, swapped.Blobs, swapped.Updates);
    } catch (...) {
        try {
            dropCopyFiles();
        } catch (...) {
        }
        throw;
    }
    // What the copy had beyond the rebuilt kinds goes; a leftover is harmless, the swap stands.
    try {
        dropCopyFiles();
    } catch (...) {
    }
    return true;
}

void THLVLocalDatabaseManager::RestoreIdentityLastValues(THLVBaseTable* ATable)
{
    const std::vector<int32_t> values = std::move(FAlterIdentityLastValues);
    FAlterIdentityLastValues.clear();
    if (values.empty())
        return;
    try {
        CloseTable(ATable, false);
        // The row file as it is, whatever definition the table object holds now: only its header changes.
        THLVTableManager files(this, ATable);
        files.SetLockManager(FLockManager.get());
        files.CreateFileManagers();
        files.OpenOrCreateFiles();
        THLVRowsetManager* rows = files.GetRowsetManager();
        for (size_t i = 0; i < values.size() && i < rows->LastValues().size(); ++i)
            rows->SetLastValue(static_cast<int32_t>(i), values[i]);
        files.Flush();
        files.CloseFiles();
    } catch (...) {
        // The counters could not be set back: the table keeps restarted identity counters, which is logged.
        try {
            FLocalSession->LogMessage(FormatText(u"The identity counters of the %s %s could not be restored",
                                                 {ATable->GetTypeName(), ATable->GetName()}));
        } catch (...) {
        }
    }
}

void THLVLocalDatabaseManager::CancelAlterTable(THLVBaseTable* AExistingTable, THLVBaseTable*& ANewTable)
{
    if (AExistingTable != nullptr) {
        FLocalSession->AlterStatusMessage(1, AExistingTable);
        AExistingTable->SetMaintaining(false);
    }
    RemoveTemporaryTable(ANewTable);
    FCatalogManager->CancelUpdate();
}

// ---- ALTER and RENAME INDEX -----------------------------------------------------------------------------------------

THLVIndex* THLVLocalDatabaseManager::BeginAlterIndex(const String& ATableName, THLVBaseTable*& AExistingTable,
                                                     const String& AExistingIndexName)
{
    const String text = FormatText(u"ALTER INDEX %s ON %s", {AExistingIndexName, ATableName});
    AExistingTable = nullptr;
    THLVIndex* index = nullptr;
    try {
        CheckOpened(text);
        CheckReadOnly(text);
        FCatalogManager->BeginUpdate();
        THLVBaseTable* table = FindTableOrRaise(ATableName);
        CheckTableStatement(table, HLV_PRIVILEGE_ALTER, table, text);
        AExistingTable = table;
        index = static_cast<THLVIndex*>(table->Indexes().FindByName(AExistingIndexName, true));
        FLocalSession->AlterStatusMessage(0, index);
        if (!FLocalSession->IsSystemUser())
            index->CheckSystemObject();
        return index;
    } catch (...) {
        THLVIndex* none = nullptr;
        try {
            CancelAlterIndex(AExistingTable, index, none);
        } catch (...) {
        }
        throw;
    }
}

void THLVLocalDatabaseManager::EndAlterIndex(THLVBaseTable* AExistingTable, THLVIndex* AExistingIndex,
                                             THLVIndex*& ANewIndex, bool ABackupFile)
{
    std::unique_ptr<THLVIndex> newIndex(ANewIndex);
    ANewIndex = nullptr;
    const bool rebuild = (newIndex->AlterState() & AlterStateBit(asRebuildIndex)) != 0;
    if (!rebuild) {
        AExistingIndex->Assign(*newIndex, true);
        AExistingTable->SetCheckSum();
        FCatalogManager->EndUpdate();
        FLocalSession->AlterStatusMessage(2, AExistingIndex);
        return;
    }
    TCloseTableOnExit close{this, AExistingTable, true};
    CloseTable(AExistingTable, false);
    FLockManager->LockObject(AExistingTable, ltExclusive, -1);
    THLVTableManager* manager = OpenTableManager(AExistingTable);
    const int32_t position = AExistingIndex->Position();
    manager->BeginAlterIndex(position);
    AExistingIndex->Assign(*newIndex, true);
    newIndex.reset();
    if (!manager->EndAlterIndex(position, false)) {
        FLocalSession->AlterStatusMessage(1, AExistingIndex);
        FCatalogManager->CancelUpdate();
        return;
    }
    EndIndexFileChange(AExistingTable, manager, ABackupFile,
                       [&](int32_t APhase) { FLocalSession->AlterStatusMessage(APhase, AExistingIndex); });
}

void THLVLocalDatabaseManager::CancelAlterIndex(THLVBaseTable* AExistingTable, THLVIndex* AExistingIndex,
                                                THLVIndex*& ANewIndex)
{
    if (ANewIndex != nullptr && AExistingTable != nullptr && AExistingIndex != nullptr) {
        CloseTable(AExistingTable, true);
        FLocalSession->AlterStatusMessage(1, AExistingIndex);
    }
    delete ANewIndex;
    ANewIndex = nullptr;
    FCatalogManager->CancelUpdate();
}

void THLVLocalDatabaseManager::RenameIndex(const String& ATableName, const String& AExistingIndexName,
                                           const String& ANewIndexName)
{
    const String text = FormatText(u"RENAME INDEX %s ON %s TO %s", {AExistingIndexName, ATableName, ANewIndexName});
    CheckOpened(text);
    CheckReadOnly(text);
    if (FindSchemaTable(ATableName) == nullptr)
        if (THLVView* view = FindSchemaView(*FCatalog, ATableName)) {
            RenameViewIndex(*this, *view, AExistingIndexName, ANewIndexName);
            return;
        }
    TUpdateGuard update(*FCatalogManager);
    THLVBaseTable* table = FindTableOrRaise(ATableName);
    auto* index = static_cast<THLVIndex*>(table->Indexes().FindByName(AExistingIndexName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        FLocalSession->RenameStatusMessage(APhase, AObject);
    }, index);
    CheckTableStatement(table, HLV_PRIVILEGE_ALTER, table, text);
    if (!FLocalSession->IsSystemUser())
        index->CheckSystemObject();
    table->Indexes().CheckRename(index, ANewIndexName);
    {
        TCloseTableOnExit close{this, table, true};
        CloseTable(table, false);
        FLockManager->LockObject(table, ltExclusive, -1);
        THLVTableManager* manager = OpenTableManager(table);
        index->SetName(ANewIndexName);
        manager->MarkFilesChanged();
        table->SetCheckSum();
    }
    FCatalogManager->EndUpdate();
    update.Done();
    status.Done();
    FLocalSession->RenameStatusMessage(2, index);
}

// ---- Triggers -------------------------------------------------------------------------------------------------------

THLVTrigger* THLVLocalDatabaseManager::BeginCreateTrigger(const String& ATableName, THLVBaseTable*& AExistingTable,
                                                          const String& ANewTriggerName)
{
    const String text = FormatText(u"CREATE TRIGGER %s ON %s", {ANewTriggerName, ATableName});
    AExistingTable = nullptr;
    CheckOpened(text);
    CheckReadOnly(text);
    CheckNoTransaction(text);
    TUpdateGuard update(*FCatalogManager);
    THLVBaseTable* table = FindTableOrRaise(ATableName);
    if (!FLocalSession->IsSystemUser())
        table->CheckSystemObject();
    FLocalSession->CheckUserPrivilege(table, HLV_PRIVILEGE_CREATE, text);
    CloseTable(table, false);
    FLockManager->LockObject(table, ltExclusive, -1);
    std::unique_ptr<THLVTrigger> trigger;
    try {
        trigger.reset(static_cast<THLVTrigger*>(table->Triggers().GetNewObject()));
        trigger->SetParent(&table->Triggers());
        trigger->SetName(ANewTriggerName);
        FLocalSession->CreateStatusMessage(0, trigger.get());
    } catch (...) {
        FLockManager->UnlockObject(table, ltExclusive);
        throw;
    }
    AExistingTable = table;
    update.Done();
    return trigger.release();
}

namespace {

// Puts a trigger at the place its position asks (a negative one first, one past the end last), or last.
void PlaceTrigger(THLVTriggers& ATriggers, THLVTrigger* ATrigger)
{
    if (ATrigger->PositionChanged()) {
        const int32_t position = std::max(0, ATrigger->Position());
        if (position < ATriggers.Count()) {
            ATriggers.Insert(position, ATrigger);
            return;
        }
    }
    ATriggers.Add(ATrigger);
}

} // namespace

void THLVLocalDatabaseManager::EndCreateTrigger(THLVBaseTable* AExistingTable, THLVTrigger* ANewTrigger)
{
    // The list frees an object it refuses: its checks run first, while the trigger is still the caller's.
    AExistingTable->Triggers().CheckExists(ANewTrigger);
    ANewTrigger->Validate();
    FRefusedTrigger = ANewTrigger;
    PlaceTrigger(AExistingTable->Triggers(), ANewTrigger);
    FRefusedTrigger = nullptr;
    AExistingTable->SetCheckSum();
    FCatalogManager->EndUpdate();
    FLockManager->UnlockObject(AExistingTable, ltExclusive);
    FLocalSession->CreateStatusMessage(2, ANewTrigger);
}

void THLVLocalDatabaseManager::CancelCreateTrigger(THLVBaseTable* AExistingTable, THLVTrigger* ANewTrigger)
{
    if (AExistingTable != nullptr && ANewTrigger != nullptr && ANewTrigger == FRefusedTrigger) {
        FRefusedTrigger = nullptr;
        FLockManager->UnlockObject(AExistingTable, ltExclusive);
    } else if (AExistingTable != nullptr && ANewTrigger != nullptr) {
        FLockManager->UnlockObject(AExistingTable, ltExclusive);
        FLocalSession->CreateStatusMessage(1, ANewTrigger);
        if (AExistingTable->Triggers().IndexOf(ANewTrigger) < 0)
            delete ANewTrigger;
    }
    FCatalogManager->CancelUpdate();
}

THLVTrigger* THLVLocalDatabaseManager::BeginAlterTrigger(const String& ATableName, THLVBaseTable*& AExistingTable,
                                                         const String& AExistingTriggerName)
{
    const String text = FormatText(u"ALTER TRIGGER %s ON %s", {AExistingTriggerName, ATableName});
    AExistingTable = nullptr;
    CheckOpened(text);
    CheckReadOnly(text);
    CheckNoTransaction(text);
    TUpdateGuard update(*FCatalogManager);
    THLVBaseTable* table = FindTableOrRaise(ATableName);
    FLocalSession->CheckUserPrivilege(table, HLV_PRIVILEGE_ALTER, text);
    auto* trigger = static_cast<THLVTrigger*>(table->Triggers().FindByName(AExistingTriggerName, true));
    FLocalSession->AlterStatusMessage(0, trigger);
    // Altering a system object's trigger is refused as dropping it is.
    if (!FLocalSession->IsSystemUser()) {
        table->CheckSystemObject();
        trigger->CheckSystemObject();
    }
    CloseTable(table, false);
    FLockManager->LockObject(table, ltExclusive, -1);
    trigger->SetOldPosition(trigger->Position());
    trigger->SetPositionChanged(false);
    AExistingTable = table;
    update.Done();
    return trigger;
}

void THLVLocalDatabaseManager::EndAlterTrigger(THLVBaseTable* AExistingTable, THLVTrigger* AExistingTrigger)
{
    THLVTriggers& triggers = AExistingTable->Triggers();
    if (AExistingTrigger->PositionChanged()) {
        const int32_t wanted = AExistingTrigger->Position();
        triggers.Extract(AExistingTrigger->OldPosition());
        AExistingTrigger->SetPosition(wanted);
        // Extract leaves the trigger ours; placing it again cannot be refused for its name.
        PlaceTrigger(triggers, AExistingTrigger);
    } else {
        triggers.SetupTriggerInformation();
    }
    AExistingTable->SetCheckSum();
    FCatalogManager->EndUpdate();
    FLockManager->UnlockObject(AExistingTable, ltExclusive);
    FLocalSession->AlterStatusMessage(2, AExistingTrigger);
}

void THLVLocalDatabaseManager::CancelAlterTrigger(THLVBaseTable* AExistingTable, THLVTrigger* AExistingTrigger)
{
    if (AExistingTable != nullptr && AExistingTrigger != nullptr) {
        FLockManager->UnlockObject(AExistingTable, ltExclusive);
        FLocalSession->AlterStatusMessage(1, AExistingTrigger);
    }
    FCatalogManager->CancelUpdate();
}

void THLVLocalDatabaseManager::DropTrigger(const String& ATableName, const String& ATriggerName)
{
    const String text = FormatText(u"DROP TRIGGER %s FROM %s", {ATriggerName, ATableName});
    CheckOpened(text);
    CheckReadOnly(text);
    CheckNoTransaction(text);
    TUpdateGuard update(*FCatalogManager);
    THLVBaseTable* table = FindTableOrRaise(ATableName);
    auto* trigger = static_cast<THLVTrigger*>(table->Triggers().FindByName(ATriggerName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        FLocalSession->DropStatusMessage(APhase, AObject);
    }, trigger);
    FLocalSession->CheckUserPrivilege(table, HLV_PRIVILEGE_DROP, text);
    if (!FLocalSession->IsSystemUser())
        table->CheckSystemObject();
    trigger->CheckDependencies(u"dropped");
    std::unique_ptr<THLVTrigger> removed;
    {
        CloseTable(table, false);
        THLVObjectLockGuard exclusive(*FLockManager, table, ltExclusive);
        table->Triggers().Remove(trigger);
        removed.reset(trigger);
        table->SetCheckSum();
        FCatalogManager->EndUpdate();
        update.Done();
    }
    status.Done();
    FLocalSession->DropStatusMessage(2, removed.get());
}

void THLVLocalDatabaseManager::RenameTrigger(const String& ATableName, const String& AExistingTriggerName,
                                             const String& ANewTriggerName)
{
    const String text =
        FormatText(u"RENAME TRIGGER %s ON %s TO %s", {AExistingTriggerName, ATableName, ANewTriggerName});
    CheckOpened(text);
    CheckReadOnly(text);
    CheckNoTransaction(text);
    TUpdateGuard update(*FCatalogManager);
    THLVBaseTable* table = FindTableOrRaise(ATableName);
    auto* trigger = static_cast<THLVTrigger*>(table->Triggers().FindByName(AExistingTriggerName, true));
    auto status = MakeStatusGuard([this](int32_t APhase, THLVConfigObject* AObject) {
        FLocalSession->RenameStatusMessage(APhase, AObject);
    }, trigger);
    FLocalSession->CheckUserPrivilege(table, HLV_PRIVILEGE_ALTER, text);
    if (!FLocalSession->IsSystemUser())
        table->CheckSystemObject();
    table->Triggers().CheckRename(trigger, ANewTriggerName);
    {
        CloseTable(table, false);
        THLVObjectLockGuard exclusive(*FLockManager, table, ltExclusive);
        trigger->SetName(ANewTriggerName);
        table->SetCheckSum();
        FCatalogManager->EndUpdate();
        update.Done();
    }
    status.Done();
    FLocalSession->RenameStatusMessage(2, trigger);
}

// ---- ENABLE and DISABLE ---------------------------------------------------------------------------------------------

THLVBaseTable* THLVLocalDatabaseManager::BeginSwitch(const String& AText, const String& ATableName)
{
    CheckOpened(AText);
    THLVBaseTable* table = FindTableOrRaise(ATableName);
    FLocalSession->CheckUserPrivilege(table, HLV_PRIVILEGE_ALTER, AText);
    if (!FLocalSession->IsSystemUser())
        table->CheckSystemObject();
    return table;
}

void THLVLocalDatabaseManager::SetTriggerEnabled(const String& ATableName, const String& ATriggerName, bool AEnabled)
{
    const String text = FormatText(AEnabled ? u"ENABLE TRIGGER %s ON %s" : u"DISABLE TRIGGER %s ON %s",
                                   {ATriggerName, ATableName});
    THLVConfigReadGuard read(*FCatalogManager);
    THLVBaseTable* table = BeginSwitch(text, ATableName);
    auto* trigger = static_cast<THLVTrigger*>(table->Triggers().FindByName(ATriggerName, true));
    trigger->SetEnabled(AEnabled);
    table->Triggers().SetupTriggerInformation();
    if (AEnabled)
        FLocalSession->EnableStatusMessage(trigger);
    else
        FLocalSession->DisableStatusMessage(trigger);
}

void THLVLocalDatabaseManager::SetTriggersEnabled(const String& ATableName, bool AEnabled)
{
    const String text = FormatText(AEnabled ? u"ENABLE TRIGGERS ON %s" : u"DISABLE TRIGGERS ON %s", {ATableName});
    THLVConfigReadGuard read(*FCatalogManager);
    THLVBaseTable* table = BeginSwitch(text, ATableName);
    THLVTriggers& triggers = table->Triggers();
    for (int32_t i = 0; i < triggers.Count(); ++i) {
        triggers.GetTrigger(i)->SetEnabled(AEnabled);
        if (AEnabled)
            FLocalSession->EnableStatusMessage(triggers.GetTrigger(i));
        else
            FLocalSession->DisableStatusMessage(triggers.GetTrigger(i));
    }
    triggers.SetupTriggerInformation();
}

void THLVLocalDatabaseManager::SetDefaultsEnabled(const String& ATableName, bool AEnabled)
{
    const String text = FormatText(AEnabled ? u"ENABLE DEFAULTS ON %s" : u"DISABLE DEFAULTS ON %s", {ATableName});
    THLVConfigReadGuard read(*FCatalogManager);
    THLVBaseTable* table = BeginSwitch(text, ATableName);
    table->SetDefaultsEnabled(AEnabled);
    if (AEnabled)
        FLocalSession->EnableAllStatusMessage(table, u"defaults");
    else
        FLocalSession->DisableAllStatusMessage(table, u"defaults");
}

void THLVLocalDatabaseManager::SetGeneratedEnabled(const String& ATableName, bool AEnabled)
{
    const String text = FormatText(AEnabled ? u"ENABLE GENERATED ON %s" : u"DISABLE GENERATED ON %s", {ATableName});
    THLVConfigReadGuard read(*FCatalogManager);
    THLVBaseTable* table = BeginSwitch(text, ATableName);
    table->SetGeneratedEnabled(AEnabled);
    if (AEnabled)
        FLocalSession->EnableAllStatusMessage(table, u"generated");
    else
        FLocalSession->DisableAllStatusMessage(table, u"generated");
}

} // namespace hlv

namespace hlv {

// ---- GRANT and REVOKE -----------------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::ChangePrivilege(bool AGrant, const String& AAuthorizationName, const String& AObjectName,
                                               THLVPrivilegedCatalogObjectType AObjectType, int32_t APrivilege)
{
    const String text = FormatText(AGrant ? u"GRANT %s ON %s TO %s" : u"REVOKE %s ON %s FROM %s",
                                   {GetPrivilegeName(APrivilege), AObjectName, AAuthorizationName});
    CheckOpened(text);
    FLocalSession->CheckAdministrator(text);
    CheckReadOnly(text);
    THLVConfigReadGuard configuration(*FLocalSession->ConfigManager());
    TUpdateGuard update(*FCatalogManager);
    auto* grantee = static_cast<THLVAuthorization*>(
        FLocalSession->Config()->Authorizations().FindByName(AAuthorizationName, true));
    THLVSchema& schema = *FCatalog->DefaultSchema();
    THLVConfigObjects* list = nullptr;
    switch (AObjectType) {
    case otTable:
        list = &schema.Tables();
        break;
    case otView:
        list = &schema.Views();
        break;
    case otProcedure:
        list = &schema.Procedures();
        break;
    case otFunction:
        list = &schema.Functions();
        break;
    }
    auto* object = static_cast<THLVPrivilegedConfigObject*>(list->FindByName(AObjectName, true));
    const String privilegeName = GetPrivilegeName(APrivilege);
    const auto report = [this, AGrant, &privilegeName](int32_t APhase, THLVConfigObject* AObject) {
        if (AGrant)
            FLocalSession->GrantPrivilegeStatusMessage(APhase, AObject, privilegeName);
        else
            FLocalSession->RevokePrivilegeStatusMessage(APhase, AObject, privilegeName);
    };
    auto status = MakeStatusGuard(report, object);
    if (!FLocalSession->IsSystemUser())
        object->CheckSystemObject();
    if (AGrant) {
        if (APrivilege == HLV_PRIVILEGE_ALL)
            object->GrantAllPrivileges(FLocalSession->CurrentUser(), grantee);
        else
            object->GrantPrivilege(FLocalSession->CurrentUser(), grantee, APrivilege);
    } else {
        if (APrivilege == HLV_PRIVILEGE_ALL)
            object->RevokeAllPrivileges(grantee);
        else
            object->RevokePrivilege(grantee, APrivilege);
    }
    FCatalogManager->EndUpdate();
    update.Done();
    status.Done();
    report(2, object);
}

// ---- Temporary tables -----------------------------------------------------------------------------------------------

THLVBaseTable* THLVLocalDatabaseManager::BeginCreateTemporaryTable(const String& ATableName, bool ASessionScope)
{
    const String text = FormatText(u"CREATE TEMPORARY TABLE %s", {ATableName});
    if (ASessionScope) {
        CheckOpened(text);
        CheckReadOnly(text);
        if (!FLocalSession->IsSystemUser())
            FDatabase->CheckSystemObject();
    }
    THLVTemporaryTables& temporary = FCatalog->DefaultSchema()->TemporaryTables();
    std::unique_ptr<THLVBaseTable> table(
        static_cast<THLVBaseTable*>(temporary.GetNewObject(FLocalSession->CurrentUser())));
    if (ASessionScope)
        table->SetTemporaryForSession(true);
    else
        table->SetTemporary(true);
    if (!ATableName.empty())
        table->SetName(ASessionScope ? ATableName : temporary.GetUniqueName(ATableName));
    table->SetInternalName(UniqueTemporaryName(u"T" + IntegerToStr(FLocalSession->Handle()) + u"_"));
    if (table->GetName().empty())
        table->SetName(table->InternalName());
    table->SetParent(&temporary);
    // A statement's own table (a result) is never granted to anyone nor listed: its default grants are made only
    // if something asks for them.
    if (ASessionScope)
        table->GrantDefaultPrivileges();
    else
        table->DeferDefaultPrivileges();
    if (ASessionScope)
        FLocalSession->CreateStatusMessage(0, table.get());
    return table.release();
}

void THLVLocalDatabaseManager::EndCreateTemporaryTable(THLVBaseTable* ANewTable)
{
    THLVTemporaryTables& temporary = FCatalog->DefaultSchema()->TemporaryTables();
    const bool session = ANewTable->TemporaryForSession();
    temporary.CheckExists(ANewTable);
    ANewTable->Validate();
    FRefusedTable = ANewTable;
    temporary.Add(ANewTable);
    FRefusedTable = nullptr;
    if (session)
        FLocalSession->CreateStatusMessage(2, ANewTable);
}

void THLVLocalDatabaseManager::CancelCreateTemporaryTable(THLVBaseTable* ANewTable)
{
    if (ANewTable == nullptr)
        return;
    if (ANewTable == FRefusedTable) {
        FRefusedTable = nullptr;
        return;
    }
    if (ANewTable->TemporaryForSession())
        FLocalSession->CreateStatusMessage(1, ANewTable);
    if (FCatalog->DefaultSchema()->TemporaryTables().IndexOf(ANewTable) < 0)
        delete ANewTable;
}

void THLVLocalDatabaseManager::DropAllTemporaryTables()
{
    THLVTemporaryTables& temporary = FCatalog->DefaultSchema()->TemporaryTables();
    for (int32_t i = temporary.Count() - 1; i >= 0; --i)
        DropTemporaryTable(static_cast<THLVBaseTable*>(temporary.Objects(i)));
}

void THLVLocalDatabaseManager::DropTemporaryTable(THLVBaseTable* ATable)
{
    if (FCatalog == nullptr || FCatalog->DefaultSchema() == nullptr)
        return;
    // The table may be gone already (a result held past the close): it is looked up by address before it is
    // touched, in the default schema's list and then in that of "Information" (its system tables).
    THLVTemporaryTables* list = &FCatalog->DefaultSchema()->TemporaryTables();
    if (list->IndexOf(ATable) < 0 && FCatalog->InformationSchema() != nullptr)
        list = &FCatalog->InformationSchema()->TemporaryTables();
    THLVTemporaryTables& temporary = *list;
    const int32_t index = temporary.IndexOf(ATable);
    if (index < 0)
        return;
    std::unique_ptr<THLVBaseTable> owned(ATable);
    CloseTable(ATable, false);
    temporary.Delete(index);
    if (ATable->Maintenance())
        return; // a maintenance copy has files only while an ALTER runs
    THLVObjectLockGuard exclusive(*FLockManager, ATable, ltExclusive);
    THLVLocalTableManager manager(this, ATable);
    manager.SetLockManager(FLockManager.get());
    manager.Drop(false);
    manager.DropBackupCopy(true, true, true, true);
}

} // namespace hlv
