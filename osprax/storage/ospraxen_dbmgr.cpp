// ISAM engine database manager: life cycle and bookkeeping, the shared table managers and their opens and closes,
// renames and deletes, temporary names, transactions with their journalled commit, and the locks of journal recovery.
#include "osprax/storage/ospraxen_dbmgr.h"

#include <algorithm>
#include <cstdlib>

#include "osprax/storage/ospraxen_dbops.h"
#include "osprax/storage/ospraxen_journal.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

constexpr size_t MaxNameLength = 60;

std::string Trimmed(const std::string& AText)
{
    size_t first = 0;
    size_t last = AText.size();
    while (first < last && static_cast<uint8_t>(AText[first]) <= ' ')
        ++first;
    while (last > first && static_cast<uint8_t>(AText[last - 1]) <= ' ')
        --last;
    return AText.substr(first, last - first);
}

} // namespace

// ---- Life cycle ---------------------------------------------------------------------------------------------------

TOSPRAXDatabaseManager::TOSPRAXDatabaseManager(TOSPRAXSessionManager* AOwner, const std::string& ANewName,
                                               const std::string& ANewDirectory)
    : FSessionManager(AOwner), FName(ANewName.substr(0, MaxNameLength)), FDirectory(ANewDirectory)
{
    if (IsRemote()) {
        FOperations = std::make_unique<TOSPRAXRemoteDatabase>(*this);
        return;
    }
    FOperations = std::make_unique<TOSPRAXLocalDatabase>(*this);
    FLockManager = std::make_unique<TOSPRAXDatabaseLockManager>(this);
    FLockManager->Open();
    FReadOnly = FLockManager->ReadOnly();
}

TOSPRAXDatabaseManager::~TOSPRAXDatabaseManager()
{
    try {
        Reset(false);
    } catch (...) {
    }
    FFreeing = true;
    FStatementManagerList.Clear();
    FCursorList.Clear();
    FTransactionTableManagers.Clear();
    FTableManagers.Clear();
    FFreeing = false;
    FLockManager.reset();
}

TOSPRAXEngineManager* TOSPRAXDatabaseManager::EngineManager() const
{
    return FSessionManager->EngineManager();
}

bool TOSPRAXDatabaseManager::IsRemote() const
{
    return FSessionManager->IsRemote();
}

bool TOSPRAXDatabaseManager::IsEncrypted() const
{
    return FSessionManager->IsEncrypted();
}

bool TOSPRAXDatabaseManager::Connected() const
{
    return FSessionManager->Connected();
}

uint16_t TOSPRAXDatabaseManager::ProgressPercent() const
{
    return FSessionManager->ProgressPercent();
}

int64_t TOSPRAXDatabaseManager::RemoteEngineVersion() const
{
    return FSessionManager->RemoteEngineVersion();
}

int32_t TOSPRAXDatabaseManager::RemoteEngineBuildNumber() const
{
    return FSessionManager->RemoteEngineBuildNumber();
}

std::string TOSPRAXDatabaseManager::ProperDatabaseName() const
{
    return FOperations->ProperDatabaseName();
}

void TOSPRAXDatabaseManager::Reset(bool AResetCursors)
{
    FResetting = true;
    try {
        FCallbackDatabaseObject.reset();
        FOperations->Reset();
        for (int i = 0; i < FStatementManagerList.Count(); ++i)
            StatementManager(i)->Reset();
        if (AResetCursors) {
            for (int i = 0; i < FCursorList.Count(); ++i)
                Cursor(i)->Reset();
            for (int i = 0; i < FTableManagers.Count(); ++i)
                TableManager(i)->Reset();
        }
    } catch (...) {
        FResetting = false;
        throw;
    }
    FResetting = false;
}

void TOSPRAXDatabaseManager::AddCursor(TOSPRAXCursorBase* ACursorToAdd)
{
    FCursorList.Add(ACursorToAdd);
}

void TOSPRAXDatabaseManager::AddStatementManager(TOSPRAXStatementManagerBase* AStatementManagerToAdd)
{
    FStatementManagerList.Add(AStatementManagerToAdd);
}

void TOSPRAXDatabaseManager::RemoveCursor(TOSPRAXCursorBase* ACursorToRemove)
{
    FSessionManager->DoRemoveCursor(ACursorToRemove);
    if (FFreeing)
        return;
    const int index = FCursorList.Find(ACursorToRemove);
    if (index >= 0)
        FCursorList.Extract(index);
}

void TOSPRAXDatabaseManager::RemoveStatementManager(TOSPRAXStatementManagerBase* AStatementManagerToRemove)
{
    FSessionManager->DoRemoveStatementManager(AStatementManagerToRemove);
    if (FFreeing)
        return;
    const int index = FStatementManagerList.Find(AStatementManagerToRemove);
    if (index >= 0)
        FStatementManagerList.Extract(index);
}

TOSPRAXCursorBase* TOSPRAXDatabaseManager::FindCursorByRemoteID(int32_t AID) const
{
    for (int i = 0; i < FCursorList.Count(); ++i)
        if (Cursor(i)->RemoteID() == AID)
            return Cursor(i);
    return nullptr;
}

void TOSPRAXDatabaseManager::SetCursorEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                                    const TOSPRAXLogEvent& ALogHandler,
                                                    const TOSPRAXProgressEvent& AProgressHandler,
                                                    const TOSPRAXDataLostEvent& ADataLostHandler,
                                                    const TOSPRAXFilterEvent& AFilterHandler)
{
    for (int i = 0; i < FCursorList.Count(); ++i)
        Cursor(i)->SetCursorEventHandlers(ASteppedProgressHandler, ALogHandler, AProgressHandler, ADataLostHandler,
                                          AFilterHandler);
}

void TOSPRAXDatabaseManager::SetStatementEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                                       const TOSPRAXLogEvent& ALogHandler,
                                                       const TOSPRAXProgressEvent& AProgressHandler,
                                                       const TOSPRAXDataLostEvent& ADataLostHandler,
                                                       const TOSPRAXAbortProgressEvent& AAbortProgressHandler)
{
    for (int i = 0; i < FStatementManagerList.Count(); ++i)
        StatementManager(i)->SetStatementEventHandlers(ASteppedProgressHandler, ALogHandler, AProgressHandler,
                                                       ADataLostHandler, AAbortProgressHandler);
}

void TOSPRAXDatabaseManager::DoSteppedProgress(const std::string& AStep, uint16_t APercentDone)
{
    if (FOnSteppedProgress)
        FOperations->DoSteppedProgress(AStep, APercentDone);
}

void TOSPRAXDatabaseManager::LocalDoSteppedProgress(const std::string& AStep, uint16_t APercentDone)
{
    TOSPRAXEngineManager* manager = EngineManager();
    const std::string name = ExtractFileNameNoExt(AStep, "");
    const size_t slash = ConvertSlashesToBackslashes(AStep).find_last_of('/');
    const std::string fileName = slash == std::string::npos ? AStep : AStep.substr(slash + 1);
    const size_t dot = fileName.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    if (CompareTextNoCase(extension, manager->DataExtension()) == 0)
        FOnSteppedProgress(name + " (data)", APercentDone);
    else if (CompareTextNoCase(extension, manager->IndexExtension()) == 0)
        FOnSteppedProgress(name + " (indexes)", APercentDone);
    else if (CompareTextNoCase(extension, manager->BlobExtension()) == 0)
        FOnSteppedProgress(name + " (BLOBs)", APercentDone);
}

void TOSPRAXDatabaseManager::DoLog(const std::string& ALogMessage)
{
    if (FOnLog)
        FOnLog(ALogMessage);
}

// ---- Tables -------------------------------------------------------------------------------------------------------

bool TOSPRAXDatabaseManager::FindTablePosition(const std::string& ATableName, int& APosition) const
{
    const std::string key = Trimmed(ATableName);
    int low = 0;
    int high = FTableManagers.Count() - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int result = CompareTextNoCase(Trimmed(TableManager(middle)->GetTableName()), key);
        if (result == 0) {
            APosition = middle;
            return true;
        }
        if (result < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    APosition = low;
    return false;
}

TOSPRAXTableManager* TOSPRAXDatabaseManager::FindTableManager(const std::string& ATableName) const
{
    int position = 0;
    return FindTablePosition(ATableName, position) ? TableManager(position) : nullptr;
}

void TOSPRAXDatabaseManager::InsertTableManager(TOSPRAXTableManager* ATableManager)
{
    int position = 0;
    FindTablePosition(ATableManager->GetTableName(), position);
    FTableManagers.Insert(position, ATableManager);
}

bool TOSPRAXDatabaseManager::CountsClientUse(bool AIsResultSet, bool AIsSourceTable)
{
    return (!AIsSourceTable && !AIsResultSet) || (AIsSourceTable && AIsResultSet);
}

void TOSPRAXDatabaseManager::ListTableNames(std::vector<std::string>& ATableNameList, bool APartialDirectory)
{
    ATableNameList.clear();
    FOperations->ListTableNames(ATableNameList, APartialDirectory);
}

void TOSPRAXDatabaseManager::LocalListTableNames(std::vector<std::string>& ATableNameList, bool APartialDirectory)
{
    TOSPRAXEngineManager* manager = EngineManager();
    if (!APartialDirectory) {
        manager->GetFileNames(InMemory(), FDirectory + "*" + manager->DataExtension(), false, false, ATableNameList);
        return;
    }
    // The tables of every directory whose name begins with the database directory's name.
    const std::string mask = RemoveTrailingBackslash(FDirectory) + "*/*" + manager->DataExtension();
    if (InMemory()) {
        manager->GetFileNames(true, mask, false, false, ATableNameList);
        return;
    }
    const std::string base = RemoveTrailingBackslash(FDirectory);
    const size_t slash = base.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? base : base.substr(slash + 1);
    std::vector<std::string> directories;
    ListDirectoryNames(parent.empty() ? std::string(".") : parent, directories);
    for (const std::string& directory : directories) {
        if (!WildcardMatch(directory, prefix + "*", false, false, '\0'))
            continue;
        std::vector<std::string> names;
        manager->GetFileNames(false, parent + directory + "/*" + manager->DataExtension(), false, false, names);
        ATableNameList.insert(ATableNameList.end(), names.begin(), names.end());
    }
}

void TOSPRAXDatabaseManager::CheckNotReadOnly(const std::string& ATableName)
{
    if (FReadOnly)
        EngineManager()->RaiseError(OSPRAX_OSEACCES, {.DatabaseName = ProperDatabaseName(), .TableName = ATableName});
}

void TOSPRAXDatabaseManager::CheckTransaction()
{
    if (FInTransaction)
        CommitTransaction(true, true, false);
}

namespace {

// A table that the database keeps open after its last cursor closes its files before they are renamed, deleted or
// made anew.
void CloseKeptTable(bool& AKeepTablesOpen, TOSPRAXTableManager* ATable)
{
    if (!AKeepTablesOpen)
        return;
    AKeepTablesOpen = false;
    try {
        ATable->CloseTable(true, false);
    } catch (...) {
        AKeepTablesOpen = true;
        throw;
    }
    AKeepTablesOpen = true;
}

} // namespace

TOSPRAXTableManager* TOSPRAXDatabaseManager::CreateTable(
    const std::string& ANewTableName, int32_t ANewLocaleID, uint16_t ANewUserMajorVersion,
    uint16_t ANewUserMinorVersion, bool ANewEncrypted, const std::string& ANewPassword,
    const std::string& ANewDescription, int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize,
    int32_t ANewLastAutoIncValue, uint16_t ANumberOfFields, const TOSPRAXFieldDefinition* const* AFieldDefinitions,
    uint8_t ANumberOfIndexes, const TOSPRAXIndexDefinition* const* AIndexDefinitions, bool AIsTemporary,
    bool AUseTemporaryFlag, bool AIsResultSet)
{
    CheckNotReadOnly(ANewTableName);
    const auto create = [&](TOSPRAXTableManager* ATable) {
        ATable->CreateTable(ANewLocaleID, ANewUserMajorVersion, ANewUserMinorVersion, ANewEncrypted, ANewPassword,
                            ANewDescription, ANewIndexPageSize, ANewBlobBlockSize, ANewLastAutoIncValue,
                            ANumberOfFields, AFieldDefinitions, ANumberOfIndexes, AIndexDefinitions,
                            AUseTemporaryFlag, AIsResultSet);
    };
    if (TOSPRAXTableManager* existing = FindTableManager(ANewTableName)) {
        if (existing->UseCount() > 0 || FTransactionTableManagers.Find(existing) >= 0)
            EngineManager()->RaiseError(OSPRAX_OSEACCES,
                                        {.DatabaseName = ProperDatabaseName(), .TableName = ANewTableName});
        CloseKeptTable(FKeepTablesOpen, existing);
        existing->SetExclusive(true);
        existing->SetTemporary(AIsTemporary);
        create(existing);
        return existing;
    }
    auto table = std::make_unique<TOSPRAXTableManager>(this);
    table->SetTableName(ANewTableName);
    table->SetExclusive(true);
    table->SetTemporary(AIsTemporary);
    create(table.get());
    TOSPRAXTableManager* result = table.release();
    InsertTableManager(result);
    return result;
}

TOSPRAXTableManager* TOSPRAXDatabaseManager::OpenTable(const std::string& AExistingTableName,
                                                       const std::string& AExistingErrorTableName, bool AIsExclusive,
                                                       bool AIsTemporary, bool AIsResultSet, bool AIsSourceTable,
                                                       bool AIsSystemOpen, bool ADoHeaderChecks)
{
    const bool unrestricted = FInTransaction && !FRestrictedTransaction;
    if (TOSPRAXTableManager* table = FindTableManager(AExistingTableName)) {
        if (AIsSystemOpen)
            return table;
        const bool inTransaction = FTransactionTableManagers.Find(table) >= 0 || (unrestricted && table->InTransaction());
        if (table->UseCount() > 0 || inTransaction || FKeepTablesOpen) {
            if ((table->Exclusive() || AIsExclusive) && (table->UseCount() > 0 || !inTransaction))
                EngineManager()->RaiseError(OSPRAX_OSEACCES, {.DatabaseName = ProperDatabaseName(),
                                                              .TableName = AExistingTableName});
            table->OpenTable(false, ADoHeaderChecks);
        } else {
            table->SetExclusive(AIsExclusive);
            table->SetTemporary(AIsTemporary);
            table->OpenTable(false, ADoHeaderChecks);
            if (unrestricted && !AIsResultSet)
                table->StartTransaction();
        }
        if (CountsClientUse(AIsResultSet, AIsSourceTable))
            table->IncClientUseCount();
        return table;
    }
    auto table = std::make_unique<TOSPRAXTableManager>(this);
    table->SetTableName(AExistingTableName);
    table->SetErrorTableName(AExistingErrorTableName);
    table->SetExclusive(AIsExclusive);
    table->SetTemporary(AIsTemporary);
    table->SetReadOnly(FReadOnly);
    table->OpenTable(AIsSystemOpen, ADoHeaderChecks);
    if (!AIsSystemOpen && CountsClientUse(AIsResultSet, AIsSourceTable))
        table->IncClientUseCount();
    if (unrestricted && !AIsResultSet)
        table->StartTransaction();
    TOSPRAXTableManager* result = table.release();
    InsertTableManager(result);
    return result;
}

void TOSPRAXDatabaseManager::CloseTable(TOSPRAXTableManager* AExistingTableManager, bool AFreeIfTemporary,
                                        bool AIsResultSet, bool AIsSourceTable, bool AIsSystemOpen)
{
    // A manager that is not listed may be gone already: it is not touched.
    const int index = FTableManagers.Find(AExistingTableManager);
    if (index < 0)
        EngineManager()->RaiseError(OSPRAX_OSENOENT, {.DatabaseName = ProperDatabaseName()});
    TOSPRAXTableManager* table = AExistingTableManager;
    const bool inTransaction = FTransactionTableManagers.Find(table) >= 0 || table->InTransaction();
    if (AIsSystemOpen) {
        table->CloseTable(AFreeIfTemporary, true);
        if (table->UseCount() == 0 && !inTransaction)
            FTableManagers.Delete(FTableManagers.Find(table));
        return;
    }
    if (table->UseCount() > 0)
        table->CloseTable(AFreeIfTemporary, false);
    if (table->UseCount() == 0 && !inTransaction && (!FKeepTablesOpen || table->Exclusive())) {
        FTableManagers.Delete(FTableManagers.Find(table));
        return;
    }
    if (CountsClientUse(AIsResultSet, AIsSourceTable))
        table->DecClientUseCount();
}

void TOSPRAXDatabaseManager::RenameTable(const std::string& AExistingTableName,
                                         TOSPRAXDatabaseManager* ANewDatabaseManager,
                                         const std::string& ANewTableName, bool ABackupExtensions)
{
    CheckNotReadOnly(AExistingTableName);
    if (TOSPRAXTableManager* table = FindTableManager(AExistingTableName)) {
        if (table->UseCount() > 0)
            EngineManager()->RaiseError(OSPRAX_OSEACCES,
                                        {.DatabaseName = ProperDatabaseName(), .TableName = AExistingTableName});
        CloseKeptTable(FKeepTablesOpen, table);
        table->RenameTable(ANewDatabaseManager, ANewTableName, ABackupExtensions);
        FTableManagers.Extract(FTableManagers.Find(table));
        table->SetTableName(ANewTableName);
        InsertTableManager(table);
        return;
    }
    TOSPRAXTableManager table(this);
    table.SetTableName(AExistingTableName);
    table.RenameTable(ANewDatabaseManager, ANewTableName, ABackupExtensions);
}

void TOSPRAXDatabaseManager::DeleteTable(const std::string& AExistingTableName)
{
    CheckNotReadOnly(AExistingTableName);
    if (TOSPRAXTableManager* table = FindTableManager(AExistingTableName)) {
        if (table->UseCount() > 0)
            EngineManager()->RaiseError(OSPRAX_OSEACCES,
                                        {.DatabaseName = ProperDatabaseName(), .TableName = AExistingTableName});
        CloseKeptTable(FKeepTablesOpen, table);
        table->DeleteTable();
        FTableManagers.Delete(FTableManagers.Find(table));
        return;
    }
    TOSPRAXTableManager table(this);
    table.SetTableName(AExistingTableName);
    table.DeleteTable();
}

bool TOSPRAXDatabaseManager::ReleaseKeptTable(const std::string& ATableName)
{
    TOSPRAXTableManager* table = FindTableManager(ATableName);
    if (table == nullptr || !FKeepTablesOpen || table->UseCount() > 0 || table->InTransaction() ||
        FTransactionTableManagers.Find(table) >= 0)
        return false;
    CloseKeptTable(FKeepTablesOpen, table);
    FTableManagers.Delete(FTableManagers.Find(table));
    return true;
}

bool TOSPRAXDatabaseManager::TableExists(const std::string& ASearchTableName, bool AOpenOnly, bool AIsTemporary)
{
    TOSPRAXEngineManager* manager = EngineManager();
    const std::string& extension = AIsTemporary ? manager->DataTempExtension() : manager->DataExtension();
    const std::string key = ExtractFileNameNoExt(Trimmed(ASearchTableName), extension).substr(0, MaxNameLength);
    if (FindTableManager(key) != nullptr)
        return true;
    if (AOpenOnly)
        return false;
    return FOperations->StoredTableExists(ASearchTableName, AIsTemporary);
}

bool TOSPRAXDatabaseManager::LocalStoredTableExists(const std::string& ASearchTableName, bool AIsTemporary)
{
    TOSPRAXEngineManager* manager = EngineManager();
    const std::string fileName =
        AIsTemporary ? ChangeFileExtension(ASearchTableName, manager->DataExtension(), manager->DataTempExtension())
                     : ChangeFileExtension(ASearchTableName, manager->DataExtension(), manager->DataExtension());
    return manager->FileExists(FDirectory + fileName, InMemory(), false);
}

std::string TOSPRAXDatabaseManager::GetTempTableName()
{
    const std::string prefix =
        LeftStr(std::to_string(std::llabs(static_cast<long long>(static_cast<int32_t>(GetThreadIDValue())))), 5);
    const std::string& extension = EngineManager()->DataExtension();
    for (uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
        const std::string candidate = prefix + std::to_string(counter) + extension;
        if (!TableExists(candidate, false, true))
            return candidate;
    }
    EngineManager()->RaiseError(OSPRAX_TABLEEXISTS, {.DatabaseName = ProperDatabaseName(), .TableName = prefix});
}

// ---- Transactions -------------------------------------------------------------------------------------------------

void TOSPRAXDatabaseManager::FireTransactionTrigger(uint8_t ATriggerType, const std::vector<std::string>* ATables)
{
    if (!FSuppressTriggers)
        EngineManager()->TransactionTrigger(ATriggerType, FSessionManager, this, ATables);
}

void TOSPRAXDatabaseManager::StartTransaction(bool ANoRemoteCall, const std::vector<std::string>* ATablesList)
{
    if (FReadOnly || FInTransaction)
        return;
    if (!ANoRemoteCall)
        FOperations->StartServerTransaction(ATablesList);
    TOSPRAXEngineManager* manager = EngineManager();
    if (ATablesList != nullptr && !ATablesList->empty()) {
        FRestrictedTransaction = true;
        std::vector<std::string> names;
        for (const std::string& name : *ATablesList)
            names.push_back(RemoveFileExtension(Trimmed(name), manager->DataExtension()).substr(0, MaxNameLength));
        try {
            for (const std::string& name : names)
                if (FindTableManager(name) == nullptr)
                    OpenTable(name, name, false, false, false, false, true, true);
            FTransactionTableManagers.Clear();
            for (int i = 0; i < FTableManagers.Count(); ++i)
                for (const std::string& name : names)
                    if (CompareTextNoCase(Trimmed(TableManager(i)->GetTableName()).substr(0, MaxNameLength), name) ==
                        0)
                        FTransactionTableManagers.Add(TableManager(i));
            // Tables take their transaction bytes in lock-file order, so that two restricted transactions never wait
            // for each other in a circle.
            FTransactionTableManagers.Sort([](TOSPRAXBaseObject* A, TOSPRAXBaseObject* B) {
                const int32_t idA = static_cast<TOSPRAXTableManager*>(A)->LockID();
                const int32_t idB = static_cast<TOSPRAXTableManager*>(B)->LockID();
                return idA < idB ? -1 : (idA > idB ? 1 : 0);
            });
            for (int i = 0; i < FTransactionTableManagers.Count(); ++i)
                FTransactionTableManagers.ObjectAs<TOSPRAXTableManager>(i)->StartTransaction();
            FInTransaction = true;
            FireTransactionTrigger(0, ATablesList);
        } catch (...) {
            for (int i = FTransactionTableManagers.Count() - 1; i >= 0; --i) {
                try {
                    FTransactionTableManagers.ObjectAs<TOSPRAXTableManager>(i)->RollbackTransaction();
                } catch (...) {
                }
            }
            FInTransaction = false;
            FTransactionTableManagers.Clear();
            FRestrictedTransaction = false;
            CloseIdleTables();
            throw;
        }
        return;
    }
    FRestrictedTransaction = false;
    bool locked = false;
    try {
        if (FLockManager != nullptr) {
            FLockManager->TransLockDatabase();
            locked = true;
        }
        for (int i = 0; i < FTableManagers.Count(); ++i)
            TableManager(i)->StartTransaction();
        FInTransaction = true;
        FireTransactionTrigger(0, nullptr);
    } catch (...) {
        for (int i = 0; i < FTableManagers.Count(); ++i) {
            try {
                TableManager(i)->RollbackTransaction();
            } catch (...) {
            }
        }
        if (locked) {
            try {
                FLockManager->TransUnlockDatabase();
            } catch (...) {
            }
        }
        FInTransaction = false;
        throw;
    }
}

void TOSPRAXDatabaseManager::CommitTables(const std::vector<TOSPRAXTableManager*>& ATables, bool AForceFlush,
                                          bool AReleaseLocks)
{
    std::vector<TOSPRAXTableManager*> tables;
    for (TOSPRAXTableManager* table : ATables)
        if (std::find(tables.begin(), tables.end(), table) == tables.end() && table->InTransaction())
            tables.push_back(table);
    // The write locks first: a table whose lock cannot be had leaves the transaction as it was.
    size_t locked = 0;
    try {
        for (; locked < tables.size(); ++locked)
            tables[locked]->CommitLock();
    } catch (...) {
        for (size_t i = 0; i < locked; ++i) {
            try {
                tables[i]->CommitUnlock(false);
            } catch (...) {
            }
        }
        throw;
    }
    // One flush over every table: all of them change, or none.
    TOSPRAXJournal journal(EngineManager(), FDirectory, InMemory());
    FActiveJournal = &journal;
    try {
        for (TOSPRAXTableManager* table : tables)
            table->CommitFlush(AForceFlush, AReleaseLocks);
        FActiveJournal = nullptr;
        journal.Commit();
    } catch (...) {
        FActiveJournal = nullptr;
        journal.Cancel();
        for (TOSPRAXTableManager* table : tables)
            table->AbortCommit();
        throw;
    }
    for (TOSPRAXTableManager* table : tables)
        table->CommitUnlock(AReleaseLocks);
}

void TOSPRAXDatabaseManager::CloseIdleTables()
{
    for (int i = FTableManagers.Count() - 1; i >= 0; --i) {
        TOSPRAXTableManager* table = TableManager(i);
        if (table->UseCount() == 0 && !table->InTransaction()) {
            try {
                CloseTable(table, true, false, false, false);
            } catch (...) {
            }
        }
    }
}

void TOSPRAXDatabaseManager::CommitTransaction(bool AForceFlush, bool AReleaseLocks, bool ANoRemoteCall)
{
    if (FReadOnly || !FInTransaction)
        return;
    if (!ANoRemoteCall)
        FOperations->CommitServerTransaction(AForceFlush, AReleaseLocks);
    std::vector<TOSPRAXTableManager*> tables;
    try {
        if (FRestrictedTransaction) {
            for (int i = FTransactionTableManagers.Count() - 1; i >= 0; --i)
                tables.push_back(FTransactionTableManagers.ObjectAs<TOSPRAXTableManager>(i));
            CommitTables(tables, AForceFlush, AReleaseLocks);
        } else {
            for (int i = FTableManagers.Count() - 1; i >= 0; --i)
                tables.push_back(TableManager(i));
            if (FLockManager != nullptr)
                FLockManager->TransWriteLockDatabase();
            try {
                CommitTables(tables, AForceFlush, AReleaseLocks);
            } catch (...) {
                if (FLockManager != nullptr)
                    FLockManager->TransWriteUnlockDatabase();
                throw;
            }
            if (FLockManager != nullptr)
                FLockManager->TransWriteUnlockDatabase();
            if (AReleaseLocks && FLockManager != nullptr)
                FLockManager->TransUnlockDatabase();
        }
    } catch (const EOSPRAXEngineError&) {
        // A flush that failed ended the transaction (its tables are as they were before it); a write lock that
        // could not be had leaves it running.
        bool anyLeft = false;
        for (TOSPRAXTableManager* table : tables)
            anyLeft = anyLeft || table->InTransaction();
        if (!anyLeft && !tables.empty()) {
            if (!FRestrictedTransaction && FLockManager != nullptr) {
                try {
                    FLockManager->TransUnlockDatabase();
                } catch (...) {
                }
            }
            FInTransaction = false;
            FTransactionTableManagers.Clear();
            CloseIdleTables();
        }
        throw;
    }
    if (!AReleaseLocks)
        return;
    FInTransaction = false;
    FireTransactionTrigger(1, nullptr);
    FTransactionTableManagers.Clear();
    CloseIdleTables();
}

void TOSPRAXDatabaseManager::RollbackTransaction(bool ANoRemoteCall)
{
    if (FReadOnly || !FInTransaction)
        return;
    if (!ANoRemoteCall)
        FOperations->RollbackServerTransaction();
    if (FRestrictedTransaction) {
        for (int i = FTransactionTableManagers.Count() - 1; i >= 0; --i)
            FTransactionTableManagers.ObjectAs<TOSPRAXTableManager>(i)->RollbackTransaction();
    } else {
        for (int i = FTableManagers.Count() - 1; i >= 0; --i)
            TableManager(i)->RollbackTransaction();
        if (FLockManager != nullptr)
            FLockManager->TransUnlockDatabase();
    }
    FInTransaction = false;
    FTransactionTableManagers.Clear();
    FireTransactionTrigger(2, nullptr);
    CloseIdleTables();
}

// ---- Journals -----------------------------------------------------------------------------------------------------

void TOSPRAXDatabaseManager::LockJournalTable(const std::string& ATableName, bool ALock)
{
    if (FLockManager == nullptr || FLockManager->LockFree())
        return;
    TOSPRAXTableLockManager* entry = FLockManager->AddTable(ATableName);
    if (ALock) {
        TJournalLock lock{entry, false, false};
        if (!entry->LockStates().Contains(lsWriteLocked)) {
            lock.TransTaken = entry->WriteLock(!entry->LockStates().Contains(lsTransLocked));
            lock.Taken = true;
        }
        FJournalLocks.push_back(lock);
        return;
    }
    for (auto it = FJournalLocks.rbegin(); it != FJournalLocks.rend(); ++it) {
        if (it->Entry == entry) {
            const TJournalLock lock = *it;
            FJournalLocks.erase(std::next(it).base());
            if (lock.Taken)
                entry->WriteUnlock(lock.TransTaken);
            return;
        }
    }
}

} // namespace osprax
