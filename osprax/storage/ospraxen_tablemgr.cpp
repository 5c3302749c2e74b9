// ISAM engine table manager: opening, creating, closing, deleting and renaming a table's files; record, table and
// semaphore locks; the lock-file locks with change detection and journal recovery; transactions; journalled flushes;
// passwords and headers.
#include "osprax/storage/ospraxen_tablemgr.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/cvncrypto.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_journal.h"
#include "osprax/storage/ospraxen_lockmgr.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tableops.h"

namespace osprax {

namespace {

// Keeps the data, index and BLOB files of one table in step across opening, locking, transactions
// and flushing. Public methods check the state held here and pass the work to FOperations, the
// remote or local form chosen at construction; the methods named Local do the work on the files.
// Access follows one order: take the lock, settle a journal or redo log left behind, drop caches
// that are out of date, and only then read. Writes stay cached during a transaction and reach the
// files through a journal. The lock bitmaps, FTableLock, FInTransaction and FUseCount are shared
// by nearly all of these steps.
constexpr int32_t InitialLockBits = 8192;

void SleepMilliseconds(uint16_t AValue)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(AValue));
}

// Grows a lock bitmap's bit count to take a record number.
void Reach(TOSPRAXSparseBitmap& ABitmap, int32_t AValue)
{
    // The bitmap only grows. Locking record 9000 with the initial 8192 bits raises the count to
    // 9000, while a smaller number leaves it alone. It has to run before SetBit for a record
    // number that may lie beyond the count.
    if (AValue > ABitmap.BitCount())
        ABitmap.SetBitCount(AValue);
}

} // namespace

// ---- Life cycle ---------------------------------------------------------------------------------------------------

TOSPRAXTableManager::TOSPRAXTableManager(TOSPRAXDatabaseManager* AOwner)
    : FDatabaseManager(AOwner), FRecordLocks(true, false), FTransactionRecordLocks(true, false),
      FSemaphoreLocks(true, false)
{
    FDataPassword = std::make_unique<TOSPRAXPassword>(AOwner->SessionManager());
    FRecordLocks.SetBitCount(InitialLockBits);
    FTransactionRecordLocks.SetBitCount(InitialLockBits);
    // LockSemaphore refuses numbers outside 1 to SemaphoreLockRange, so this bitmap gets its final
    // size here and needs no Reach.
    FSemaphoreLocks.SetBitCount(static_cast<int32_t>(EngineManager()->SemaphoreLockRange()));
    FDataFile = std::make_unique<TOSPRAXDataFile>(EngineManager(), this);
    FIndexFile = std::make_unique<TOSPRAXIndexFile>(EngineManager(), this);
    FBlobFile = std::make_unique<TOSPRAXBlobFile>(EngineManager(), this);
    // The choice is made once, from the database the table belongs to. It comes last because the
    // operations object receives this manager with its password and files already made.
    if (GetIsRemote())
        FOperations = std::make_unique<TOSPRAXRemoteTable>(*this);
    else
        FOperations = std::make_unique<TOSPRAXLocalTable>(*this);
}

// CloseTable can raise, and an exception that left the destructor would end the program.
TOSPRAXTableManager::~TOSPRAXTableManager()
{
    try {
        CloseTable(true, false);
    } catch (...) {
    }
    // The files close (their caches dropped) with their objects.
}

TOSPRAXEngineManager* TOSPRAXTableManager::EngineManager() const
{
    return FDatabaseManager->EngineManager();
}

TOSPRAXSessionManager* TOSPRAXTableManager::SessionManager() const
{
    return FDatabaseManager->SessionManager();
}

std::string TOSPRAXTableManager::GetProperDatabaseName() const
{
    return FDatabaseManager->ProperDatabaseName();
}

bool TOSPRAXTableManager::GetIsRemote() const
{
    return FDatabaseManager->IsRemote();
}

bool TOSPRAXTableManager::GetConnected() const
{
    return FDatabaseManager->Connected();
}

bool TOSPRAXTableManager::ForceBufferFlush() const
{
    return SessionManager()->ForceBufferFlush();
}

bool TOSPRAXTableManager::StrictChangeDetection() const
{
    return SessionManager()->StrictChangeDetection();
}

void TOSPRAXTableManager::RaiseTableError(uint16_t AErrorCode) const
{
    EngineManager()->RaiseError(AErrorCode, {.DatabaseName = GetProperDatabaseName(), .TableName = GetProperTableName()});
}

std::string TOSPRAXTableManager::LockName() const
{
    // One name has to serve the lock entry, the journal and the redo log, whichever way the caller
    // wrote it. With a data extension of ".dat", " orders.dat " and "orders" should both lead to
    // the same entry.
    std::string name = FTableName;
    size_t first = 0;
    // The cast matters where char is signed: a byte from 0x80 up would be negative there, compare
    // as below the blank and be trimmed off a name that starts with an accented letter.
    while (first < name.size() && static_cast<uint8_t>(name[first]) <= ' ')
        ++first;
    name.erase(0, first);
    while (!name.empty() && static_cast<uint8_t>(name.back()) <= ' ')
        name.pop_back();
    return RemoveFileExtension(name, EngineManager()->DataExtension());
}

int32_t TOSPRAXTableManager::LockID() const
{
    // There is no lock entry for a table that is exclusive, marked read-only or without a lock
    // manager; 0 stands for that.
    return FTableManagerLocks != nullptr ? FTableManagerLocks->TableID() : 0;
}

bool TOSPRAXTableManager::Journalled() const
{
    return FOperations->Journalled();
}

void TOSPRAXTableManager::AssignTableParams(bool AUseTemporaryFlag, bool AIsResultSet)
{
    TOSPRAXEngineManager* manager = EngineManager();
    const std::string& data = manager->DataExtension();
    // The arrays run in parallel: 0 is the data file, 1 the index file, 2 the BLOB file.
    // FTemporary alone selects the temporary extensions; AUseTemporaryFlag only decides whether
    // the file objects are also told that they are temporary.
    const std::string extensions[3] = {
        FTemporary ? manager->DataTempExtension() : data,
        FTemporary ? manager->IndexTempExtension() : manager->IndexExtension(),
        FTemporary ? manager->BlobTempExtension() : manager->BlobExtension(),
    };
    TOSPRAXBufferedFile* files[3] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
    for (int i = 0; i < 3; ++i) {
        files[i]->SetFileName(FDatabaseManager->Directory() + ChangeFileExtension(FTableName, data, extensions[i]));
        files[i]->SetExclusive(FExclusive);
        files[i]->SetReadOnly(FReadOnly);
        files[i]->SetInMemory(FDatabaseManager->InMemory());
        files[i]->SetTemporary(AUseTemporaryFlag && FTemporary);
    }
    if (AIsResultSet && !FIndexFile->InMemory())
        FIndexFile->SetBufferAll(true);
}

// ---- Journals -----------------------------------------------------------------------------------------------------

bool TOSPRAXTableManager::RecoveryWaiting() const
{
    // This only looks for files and takes no lock, so the answer can be outdated at once. That is
    // why the lock methods ask again after they hold their lock.
    const std::string directory = FDatabaseManager->Directory();
    const std::string extension = EngineManager()->DataExtension();
    return JournalExists(directory, LockName(), extension) || RedoLogLooksPending(directory, LockName(), extension);
}

void TOSPRAXTableManager::TableFileNames(std::string (&ANames)[3]) const
{
    ANames[0] = FDataFile->FileName();
    ANames[1] = FIndexFile->FileName();
    ANames[2] = FBlobFile->FileName();
}

// Does nothing unless a journal or a pending redo log is found. AAtOpen says that this manager has
// not opened the files yet; together with FExclusive it permits recovery without the lock on the
// table's journal.
void TOSPRAXTableManager::ResolveJournal(bool AAtOpen)
{
    if (!Journalled())
        return;
    const std::string directory = FDatabaseManager->Directory();
    const std::string name = LockName();
    const std::string extension = EngineManager()->DataExtension();
    const bool journal = JournalExists(directory, name, extension);
    if (!journal && !RedoLogLooksPending(directory, name, extension))
        return;
    // A table that cannot be written cannot be put back; reading it as it lies would hand out a half-written table.
    if (FDatabaseManager->ReadOnly())
        RaiseTableError(OSPRAX_OSEACCES);
    // A journal can involve further tables of the database. Recovery locks and unlocks those
    // through this callback, by table name.
    const TOSPRAXJournalLockEvent lockOther = [this](const std::string& ATable, bool ALock) {
        FDatabaseManager->LockJournalTable(ATable, ALock);
    };
    std::string files[3];
    TableFileNames(files);
    // (A flush over several tables empties each one's log before it writes journals, so the two never wait at once;
    // the journal goes first all the same.)
    const auto recover = [&](bool AExclusive) {
        if (journal)
            RecoverJournal(EngineManager(), directory, name, AExclusive, lockOther);
        RecoverRedoLog(EngineManager(), directory, name, files, AExclusive);
    };
    // Other callers take the journal lock first and give it back on both the normal and the
    // failing path. It is held for the whole recovery.
    if (AAtOpen && FExclusive) {
        recover(true);
        return;
    }
    FDatabaseManager->LockJournalTable(name, true);
    try {
        recover(false);
    } catch (...) {
        FDatabaseManager->LockJournalTable(name, false);
        throw;
    }
    FDatabaseManager->LockJournalTable(name, false);
}

void TOSPRAXTableManager::CheckpointRedoLog()
{
    if (!Journalled())
        return;
    // A closed file is passed as null but keeps its place in the array.
    TOSPRAXEngineFile* const files[3] = {FDataFile->IsOpen() ? FDataFile.get() : nullptr,
                                         FIndexFile->IsOpen() ? FIndexFile.get() : nullptr,
                                         FBlobFile->IsOpen() ? FBlobFile.get() : nullptr};
    // The qualifier is needed: inside this method the plain name means the member itself, and the
    // call would not reach the free function.
    osprax::CheckpointRedoLog(EngineManager(), FDatabaseManager->Directory(), LockName(), files);
}

// ---- Open, create, close ------------------------------------------------------------------------------------------

void TOSPRAXTableManager::RecreateIndexFile()
{
    // CheckHeaders reads this flag and leaves the new index file unchecked.
    FMissingIndex = true;
    FIndexFile->CloseFile();
    FIndexFile->CreateFile();
    // Only slot 0 and slot 31 are filled. Secondary indexes that the lost file defined are not
    // rebuilt here.
    FIndexFile->SetIndexDefinition(PrimaryIndexPos, TOSPRAXIndexDefinition::AutoPrimary());
    FIndexFile->SetIndexDefinition(TextIndexPos, TOSPRAXIndexDefinition::EmptyText());
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteIndexDefinitions(true);
    // LocalOpenTable goes on as if its own OpenFile had succeeded, so the file is closed after
    // creation and opened the regular way.
    FIndexFile->CloseFile();
    FIndexFile->OpenFile();
}

void TOSPRAXTableManager::OpenTable(bool ASystemOpen, bool ADoHeaderChecks)
{
    // A system open leaves the use count alone, and CloseTable must be called with the same
    // ASystemOpen to keep the count balanced. On an open table the count is the only thing that
    // changes.
    if (!ASystemOpen)
        IncUseCount();
    if (!FIsOpen)
        FOperations->OpenTable(ASystemOpen, ADoHeaderChecks);
}

void TOSPRAXTableManager::LocalOpenTable(bool ASystemOpen, bool ADoHeaderChecks)
{
    FMissingIndex = false;
    // Set before anything is opened: the handler below cleans up through CloseTable, which returns
    // at once while FIsOpen is false and would then neither lower the use count nor close the
    // files.
    FIsOpen = true;
    try {
        AssignTableParams(true, false);
        // Recovery rewrites the files, so it comes before the first of them is opened and its
        // header read.
        ResolveJournal(true);
        FDataFile->OpenFile();
        try {
            FIndexFile->OpenFile();
        } catch (const EOSPRAXEngineError& e) {
            // A missing index file and one too short to read are both replaced by a new one. Other
            // errors, such as a refused access, end the open.
            if (e.ErrorCode() != OSPRAX_OSENOENT && e.ErrorCode() != OSPRAX_READERR)
                throw;
            RecreateIndexFile();
        }
        if (HasBlobFields())
            FBlobFile->OpenFile();
        FMarkedReadOnly = FDataFile->MarkedReadOnly() || FIndexFile->MarkedReadOnly() ||
                          (HasBlobFields() && FBlobFile->MarkedReadOnly());
        // Read-only status of one file makes the whole table read-only. FReadOnly is only ever
        // raised here, so a caller's own request for read-only stays in force.
        FReadOnly = FReadOnly || FMarkedReadOnly || FDataFile->ReadOnly() || FIndexFile->ReadOnly() ||
                    (HasBlobFields() && FBlobFile->ReadOnly());
        // With a null entry the lock-file methods below return false without locking, and no
        // change detection follows from them.
        FTableManagerLocks = FExclusive || FMarkedReadOnly || FDatabaseManager->LockManager() == nullptr
                                 ? nullptr
                                 : FDatabaseManager->LockManager()->AddTable(LockName());
        bool locked = FTableManagerLocks != nullptr && FTableManagerLocks->ReadLock();
        // The read lock is released before ResolveJournal, which needs the journal lock of this
        // same table, and is taken again before the headers are read.
        if (locked && Journalled() && RecoveryWaiting()) {
            // A writer died between the check above and this lock.
            FTableManagerLocks->ReadUnlock();
            locked = false;
            ResolveJournal(false);
            locked = FTableManagerLocks->ReadLock();
        }
        // The headers are read and checked under one read lock, so that they belong together. The
        // lock is given back on both paths.
        try {
            ReadHeaders();
            if (ADoHeaderChecks)
                CheckHeaders();
        } catch (...) {
            if (locked)
                FTableManagerLocks->ReadUnlock();
            throw;
        }
        if (locked)
            FTableManagerLocks->ReadUnlock();
    } catch (...) {
        try {
            CloseTable(true, ASystemOpen);
        } catch (...) {
        }
        // CloseTable may have returned early, because other users are counted or the database
        // keeps its tables open. The flag is cleared anyway so that the next OpenTable starts
        // afresh.
        FIsOpen = false;
        throw;
    }
}

void TOSPRAXTableManager::CloseTable(bool AFreeIfTemporary, bool ASystemOpen)
{
    if (!FIsOpen)
        return;
    // The count drops first, and the files stay open while a transaction runs or another user
    // remains. With two users the first close takes the count from 2 to 1 and returns; the second
    // goes on to FOperations.
    if (!ASystemOpen)
        DecUseCount();
    if (FInTransaction || FUseCount > 0)
        return;
    try {
        RollbackTransaction();
    } catch (...) {
    }
    FOperations->CloseTable(AFreeIfTemporary, ASystemOpen);
}

void TOSPRAXTableManager::LocalCloseTable(bool AFreeIfTemporary, bool ASystemOpen)
{
    // A temporary table about to go loses its cached changes unwritten, since its files are not
    // needed again. Other exclusive tables have them flushed.
    if (FExclusive && !FReadOnly) {
        if (AFreeIfTemporary && FTemporary)
            FreeBuffers(true, false, false);
        else
            FlushBuffers(true, false, false, false, false);
    }
    // UnlockAll must come before the lock-file unlocks: ReadUnlockTable and WriteUnlockTable do
    // nothing while FTableLock is set, and UnlockAll is what clears it. All of them come before
    // the data file is closed, because record, table and semaphore locks are held through it.
    UnlockAll(false);
    UnlockAllSemaphores();
    ReadUnlockTable();
    WriteUnlockTable();
    // The files and FIsOpen stay as they are, so the next OpenTable only counts a user. System
    // closes and exclusive tables do not take this shortcut.
    if (FDatabaseManager->KeepTablesOpen() && !ASystemOpen && !FExclusive)
        return;
    FIndexFile->CloseFile();
    // The BLOB file is also closed when it is found open although the table has no BLOB fields.
    if (HasBlobFields() || FBlobFile->IsOpen())
        FBlobFile->CloseFile();
    FDataFile->CloseFile();
    FMissingIndex = false;
    FWrittenTo = false;
    FIsOpen = false;
}

void TOSPRAXTableManager::CreateTable(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion,
                                      uint16_t ANewUserMinorVersion, bool ANewEncrypted,
                                      const std::string& ANewPassword, const std::string& ANewDescription,
                                      int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize,
                                      int32_t ANewLastAutoIncValue, uint16_t ANumberOfFields,
                                      const TOSPRAXFieldDefinition* const* AFieldDefinitions,
                                      uint8_t ANumberOfIndexes, const TOSPRAXIndexDefinition* const* AIndexDefinitions,
                                      bool AUseTemporaryFlag, bool AIsResultSet)
{
    // Count and flag are set ahead of the work; when creation fails, the handler in
    // LocalCreateTable takes both back.
    IncUseCount();
    FIsOpen = true;
    FOperations->CreateTable(ANewLocaleID, ANewUserMajorVersion, ANewUserMinorVersion, ANewEncrypted, ANewPassword,
                             ANewDescription, ANewIndexPageSize, ANewBlobBlockSize, ANewLastAutoIncValue,
                             ANumberOfFields, AFieldDefinitions, ANumberOfIndexes, AIndexDefinitions,
                             AUseTemporaryFlag, AIsResultSet);
}

void TOSPRAXTableManager::LocalCreateTable(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion,
                                           uint16_t ANewUserMinorVersion, bool ANewEncrypted,
                                           const std::string& ANewPassword, const std::string& ANewDescription,
                                           int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize,
                                           int32_t ANewLastAutoIncValue, uint16_t ANumberOfFields,
                                           const TOSPRAXFieldDefinition* const* AFieldDefinitions,
                                           uint8_t ANumberOfIndexes,
                                           const TOSPRAXIndexDefinition* const* AIndexDefinitions,
                                           bool AUseTemporaryFlag, bool AIsResultSet)
{
    try {
        AssignTableParams(AUseTemporaryFlag, AIsResultSet);
        FDataFile->CreateFile();
        TMD5Digest digest;
        if (ANewEncrypted) {
            // The password joins the session's list first, so that GetDigestForPassword can find
            // it there without asking the user.
            SessionManager()->AddPassword(ANewPassword);
            digest = GetDigestForPassword(ANewPassword);
        }
        // A starting value of -1 is stored as 0, so a new table's header does not receive the -1
        // itself.
        FDataFile->UpdateHeader(ANewLocaleID, ANewUserMajorVersion, ANewUserMinorVersion, ANewEncrypted, digest,
                                ANewDescription, ANewIndexPageSize, ANewBlobBlockSize,
                                ANewLastAutoIncValue == -1 ? 0 : ANewLastAutoIncValue);
        FDataFile->SetFieldDefinitions(ANumberOfFields, AFieldDefinitions);
        FDataFile->WriteHeader(true);
        FDataFile->WriteFieldDefinitions();
        FDataFile->InitializeBuffers();
        FIndexFile->CreateFile();
        FIndexFile->SetIndexDefinition(PrimaryIndexPos, TOSPRAXIndexDefinition::AutoPrimary());
        // AIndexDefinitions is indexed by slot. When it is not null it must have 32 entries, since
        // entry 31 is read below whatever ANumberOfIndexes says. Null entries are skipped.
        if (AIndexDefinitions != nullptr && AIndexDefinitions[0] != nullptr)
            FIndexFile->AddPrimaryIndex(*AIndexDefinitions[0]);
        // The second bound keeps secondary indexes out of slot 31: with ANumberOfIndexes at 40 the
        // loop ends after slot 30. It also keeps the one-byte counter from wrapping round.
        for (uint8_t i = 1; i <= ANumberOfIndexes && i <= MaxSecondaryIndexes; ++i)
            if (AIndexDefinitions != nullptr && AIndexDefinitions[i] != nullptr)
                FIndexFile->AddSecondaryIndex(*AIndexDefinitions[i]);
        FIndexFile->SetIndexDefinition(TextIndexPos, AIndexDefinitions != nullptr &&
                                                             AIndexDefinitions[TextIndexPos] != nullptr
                                                         ? *AIndexDefinitions[TextIndexPos]
                                                         : TOSPRAXIndexDefinition::EmptyText());
        FIndexFile->WriteHeader(true);
        FIndexFile->WriteIndexDefinitions(true);
        FIndexFile->InitializeBuffers();
        if (HasBlobFields()) {
            FBlobFile->CreateFile();
            FBlobFile->WriteHeader(true);
            FBlobFile->InitializeBuffers();
        }
        // A new table's files reach the disk before anyone is told it exists.
        if (Journalled()) {
            // Naming the base class calls its Flush directly, past an override in the derived
            // files; the headers and definitions have been written by this point.
            FDataFile->TOSPRAXEngineFile::Flush();
            FIndexFile->TOSPRAXEngineFile::Flush();
            if (HasBlobFields())
                FBlobFile->TOSPRAXEngineFile::Flush();
        }
        FWrittenTo = false;
    } catch (...) {
        // Only files that are open are deleted, so one that this call did not get open is left
        // alone. Each file has its own handler, so that a failed deletion neither stops the next
        // one nor replaces the error being reported. The casts give the list a single element
        // type.
        for (TOSPRAXBufferedFile* file : {static_cast<TOSPRAXBufferedFile*>(FIndexFile.get()),
                                          static_cast<TOSPRAXBufferedFile*>(FBlobFile.get()),
                                          static_cast<TOSPRAXBufferedFile*>(FDataFile.get())}) {
            try {
                if (file->IsOpen()) {
                    file->CloseFile();
                    file->DeleteFile();
                }
            } catch (...) {
            }
        }
        // Undoes the count and flag that CreateTable set.
        DecUseCount();
        FIsOpen = false;
        throw;
    }
}

void TOSPRAXTableManager::DeleteTable()
{
    FOperations->DeleteTable();
}

void TOSPRAXTableManager::LocalDeleteTable()
{
    AssignTableParams(true, false);
    // A pending journal is settled first: as the master of a flush it may still have other tables to put back.
    const bool exclusive = FExclusive;
    // Nobody else should be using the table by now, so FExclusive is set for the moment to make
    // ResolveJournal skip the journal lock. The file objects received the real value in
    // AssignTableParams and keep it, and the member is restored on both paths.
    FExclusive = true;
    try {
        ResolveJournal(true);
    } catch (...) {
        FExclusive = exclusive;
        throw;
    }
    FExclusive = exclusive;
    if (Journalled()) {
        RemoveJournalSpare(FDatabaseManager->Directory(), LockName(), EngineManager()->DataExtension());
        // No file names are passed, unlike in LocalRenameTable: these files are about to be
        // deleted, so the log's contents need not be brought into them.
        RemoveRedoLog(EngineManager(), FDatabaseManager->Directory(), LockName(), nullptr);
    }
    FDataFile->DeleteFile();
    FIndexFile->DeleteFile();
    // The BLOB file exists only for some tables, so it is looked for first. The data and index
    // files are expected to be there.
    if (FBlobFile->Exists())
        FBlobFile->DeleteFile();
}

void TOSPRAXTableManager::RenameTable(TOSPRAXDatabaseManager* ANewDatabaseManager, const std::string& ANewTableName,
                                      bool ABackupExtensions)
{
    FOperations->RenameTable(ANewDatabaseManager, ANewTableName, ABackupExtensions);
}

void TOSPRAXTableManager::LocalRenameTable(TOSPRAXDatabaseManager* ANewDatabaseManager,
                                           const std::string& ANewTableName, bool ABackupExtensions)
{
    TOSPRAXEngineManager* manager = EngineManager();
    AssignTableParams(true, false);
    const bool exclusive = FExclusive;
    // Borrowed and restored as in LocalDeleteTable, for the same reason.
    FExclusive = true;
    try {
        ResolveJournal(true);
    } catch (...) {
        FExclusive = exclusive;
        throw;
    }
    FExclusive = exclusive;
    if (Journalled()) {
        RemoveJournalSpare(FDatabaseManager->Directory(), LockName(), manager->DataExtension());
        // What the log holds reaches the files before they take their new names without it.
        std::string names[3];
        TableFileNames(names);
        RemoveRedoLog(manager, FDatabaseManager->Directory(), LockName(), &names);
    }
    const std::string base = RemoveFileExtension(ANewTableName, manager->DataExtension());
    const std::string normal[3] = {manager->DataExtension(), manager->IndexExtension(), manager->BlobExtension()};
    const std::string backup[3] = {manager->DataBackupExtension(), manager->IndexBackupExtension(),
                                   manager->BlobBackupExtension()};
    TOSPRAXBufferedFile* files[3] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
    // The file part of the new name goes into the new database's directory.
    std::string filePart = base;
    const size_t slash = ConvertSlashesToBackslashes(filePart).rfind('/');
    if (slash != std::string::npos)
        filePart = filePart.substr(slash + 1);
    // Pairs of old and new name for the files already renamed, which lets a failure at the second
    // or third file be undone.
    std::vector<std::pair<std::string, std::string>> done;
    try {
        for (int i = 0; i < 3; ++i) {
            const std::string target =
                ANewDatabaseManager->Directory() + filePart + (ABackupExtensions ? backup[i] : normal[i]);
            // A missing file is passed over, as with a table that has no BLOB file.
            if (!files[i]->Exists())
                continue;
            // Only an earlier backup is cleared out of the way. A normal rename does not delete a
            // file that already has the target name.
            if (ABackupExtensions && manager->FileExists(target, files[i]->InMemory(), false)) {
                const int32_t result = manager->DeleteFile(target, files[i]->InMemory());
                // DeleteFile answers a failure as the negated error code, so -5 would be raised as
                // 5.
                if (result < 0)
                    manager->RaiseError(static_cast<uint16_t>(-result), {.TableName = GetProperTableName()});
            }
            // The old name is read before the rename, because the handler needs it to put the file
            // back.
            const std::string old = files[i]->FileName();
            files[i]->RenameFile(target);
            done.emplace_back(old, target);
        }
    } catch (...) {
        // Back to the old names, last rename first.
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            manager->RenameFile(it->second, FDatabaseManager->InMemory(), it->first);
        // The file objects are given the old names again, to match what is on disk.
        AssignTableParams(true, false);
        throw;
    }
}

void TOSPRAXTableManager::EmptyTable()
{
    // The headers are cleared first and the buffers dropped after them. Neither headers nor index
    // definitions are read back here.
    ClearHeaders();
    FreeBuffers(true, false, false);
}

void TOSPRAXTableManager::EmptyIndex()
{
    // The log is checkpointed before the header is cleared, as in the other methods here that
    // change headers directly.
    CheckpointRedoLog();
    FIndexFile->ClearHeader();
    FIndexFile->FreeBuffers();
}

std::string TOSPRAXTableManager::InternalBackupIndex(TOSPRAXDatabaseManager* ATempDatabaseManager)
{
    // The copy is made from the file, so cached changes have to be written first. During a
    // transaction or on a read-only table this flush writes no pages, and the copy holds what the
    // file holds.
    FlushBuffers(false, false, false, false, false);
    TOSPRAXEngineManager* manager = EngineManager();
    std::string target = ATempDatabaseManager->Directory();
    // Within the table's own database the backup takes the table's name with the index backup
    // extension. The returned path is what InternalRestoreIndex expects as ABackupName.
    if (ATempDatabaseManager == FDatabaseManager) {
        target += ChangeFileExtension(FTableName, manager->DataExtension(), manager->IndexBackupExtension());
    } else {
        // 64 random bits after the table's name: no two backups of the shared directory meet, whatever process or
        // session makes them.
        static constexpr char Digits[] = "0123456789abcdef";
        std::string suffix = "-";
        // Each byte gives two hexadecimal digits, high half first: 0x3f becomes "3f", and eight
        // bytes make 16 characters.
        for (const uint8_t byte : GenerateRandomBytes(8)) {
            suffix += Digits[byte >> 4];
            suffix += Digits[byte & 15];
        }
        target += RemoveFileExtension(FTableName, manager->DataExtension()) + suffix + manager->IndexBackupExtension();
    }
    FIndexFile->CopyToFile(target, 0, nullptr, 0);
    return target;
}

void TOSPRAXTableManager::InternalRestoreIndex(TOSPRAXDatabaseManager* ATempDatabaseManager,
                                               const std::string& ABackupName, bool ARemoveOnly, bool ARemoveBackup)
{
    TOSPRAXEngineManager* manager = EngineManager();
    const bool backupInMemory = ATempDatabaseManager->InMemory();
    // ARemoveOnly leaves the index file as it is; only the backup is dealt with.
    if (!ARemoveOnly)
        FIndexFile->CopyFromFile(ABackupName, nullptr, 0);
    if (ARemoveBackup) {
        // A backup kept in the table's own database needs nothing more, since it already has its
        // final name. One in another database is copied next to the table and then removed.
        if (manager->FileExists(ABackupName, backupInMemory, false))
            manager->DeleteFile(ABackupName, backupInMemory);
    } else if (ATempDatabaseManager != FDatabaseManager) {
        TOSPRAXEngineFile backup(manager);
        backup.SetFileName(ABackupName);
        backup.SetInMemory(backupInMemory);
        backup.SetExclusive(true);
        backup.OpenFile();
        try {
            backup.CopyToFile(FDatabaseManager->Directory() +
                                  ChangeFileExtension(FTableName, manager->DataExtension(),
                                                      manager->IndexBackupExtension()),
                              0, nullptr, 0);
        } catch (...) {
            // When the copy fails, the backup is closed but not deleted, so it is still there
            // after the error.
            backup.CloseFile();
            throw;
        }
        backup.CloseFile();
        backup.DeleteFile();
    }
}

// ---- Remote tables ------------------------------------------------------------------------------------------------

void TOSPRAXTableManager::UnpackStaticTableInfo(TOSPRAXTableInfoReader& AReader)
{
    uint8_t flag = 0;
    // The items must be taken in the order the server packed them: two single-byte flags, then the
    // data, index and BLOB parts. A read left out or moved would shift all that follow.
    AReader.Unpack(&flag, 1);
    FReadOnly = flag != 0;
    AReader.Unpack(&flag, 1);
    FMarkedReadOnly = flag != 0;
    if (FMarkedReadOnly)
        FReadOnly = true;
    FDataFile->UnpackStaticTableInfo(AReader);
    FIndexFile->UnpackStaticTableInfo(AReader);
    FBlobFile->UnpackStaticTableInfo(AReader);
}

void TOSPRAXTableManager::UnpackVariableTableInfo(TOSPRAXTableInfoReader& AReader)
{
    FDataFile->UnpackVariableTableInfo(AReader);
}

void TOSPRAXTableManager::LocalUnpackVariableTableInfo(TOSPRAXTableInfoReader& AReader)
{
    FDataFile->LocalUnpackVariableTableInfo(AReader);
}

// ---- Record, table and semaphore locks ----------------------------------------------------------------------------

bool TOSPRAXTableManager::LockRecord(int32_t ARecordToLock)
{
    // The table lock covers the records, so no bit is set and no file lock taken. The return value
    // says whether the caches were dropped because another writer changed the table; a caller that
    // gets true must fetch its buffers again.
    if (FTableLock || FTransactionTableLock)
        return false;
    // Locking a record twice is an error and not a nested lock, and record numbers start at 1.
    if (ARecordToLock <= 0 || FRecordLocks.BitSet(ARecordToLock))
        RaiseTableError(OSPRAX_RECLOCKFAILED);
    // A record is in one of the two bitmaps at most: held now, or given back inside the transaction that still
    // holds its byte.
    bool result = false;
    // The byte in the file is still held from earlier in the transaction, so the record only moves
    // back to the first bitmap. There is no system call and no change detection.
    if (FTransactionRecordLocks.BitSet(ARecordToLock))
        FTransactionRecordLocks.ClearBit(ARecordToLock);
    else
        result = FOperations->LockRecordInFile(ARecordToLock);
    // The bit is set after the file lock succeeded, so a failed attempt leaves no trace in the
    // bitmap. LocalLockRecordInFile relies on this order when it counts.
    Reach(FRecordLocks, ARecordToLock);
    FRecordLocks.SetBit(ARecordToLock);
    return result;
}

namespace {

// A transaction that holds this many record locks in a data file tries to hold them as one lock of every record
// (WidenRecordLocks), and tries again after as many more while another holds a record. The system compares each new
// lock with every lock held on the file, so a transaction taking a lock per changed record would cost the square of
// its records; widened, it takes none. Until the transaction ends, other processes and sessions find every record
// of the table locked.
constexpr int32_t RecordLocksToWiden = 256;

} // namespace

bool TOSPRAXTableManager::LocalLockRecordInFile(int32_t ARecordToLock)
{
    bool result = false;
    TOSPRAXSessionManager* session = SessionManager();
    // When a read lock is taken here it is still held on a successful return; nothing in this
    // method releases it.
    if (!session->StrictChangeDetection())
        result = ReadLockTable();
    // (Every record lies inside the widened lock: record numbers end at the record-lock range.)
    if (FRecordLocksWidened && ARecordToLock <= EngineManager()->RecordLockRange())
        return result;
    // (The bitmaps are counted only every so many locks: a count walks them.)
    if (FInTransaction && !FRecordLocksWidened && ++FRecordLocksSinceCount >= RecordLocksToWiden) {
        FRecordLocksSinceCount = 0;
        const int32_t held = FRecordLocks.TotalBitsSet() + FTransactionRecordLocks.TotalBitsSet();
        // (The record asked for makes one more.)
        if (held + 1 >= RecordLocksToWiden && FDataFile->WidenRecordLocks(static_cast<size_t>(held))) {
            FRecordLocksWidened = true;
            return result;
        }
    }
    // With LockRetries at 3 there are four attempts: failures 1 to 3 are followed by a wait, the
    // fourth raises.
    int failures = 0;
    while (!FDataFile->LockRecord(ARecordToLock)) {
        // The read lock is dropped for the wait, so that a writer holding the record can finish.
        ReadUnlockTable();
        if (++failures > session->LockRetries())
            RaiseTableError(OSPRAX_RECLOCKFAILED);
        SleepMilliseconds(session->LockWait());
        // The call stands on its own line because "result || ReadLockTable()" would skip it, and
        // with it the lock, once result is true. A change seen in one round is kept to the end.
        const bool changed = ReadLockTable();
        result = result || changed;
    }
    return result;
}

// ARecords must be in descending order, as UnlockAll supplies it: the binary search walks it
// backwards to see ascending numbers. The bitmaps may still contain these records, since UnlockAll
// clears its bitmap only after success.
bool TOSPRAXTableManager::LocalUnlockRecordsInFile(const std::vector<int32_t>& ARecords)
{
    if (!FRecordLocksWidened)
        return FDataFile->UnlockRecords(ARecords);
    // The records this table manager goes on holding inside the widened lock: those of both bitmaps but ARecords
    // (ordered alike). A record outside it holds a lock of its own and gives it back so.
    const int64_t range = EngineManager()->RecordLockRange();
    std::vector<int32_t> keep;
    // NextBitSet moves forward from the given number, so the walk can stop at the first record
    // past the range. With records 3, 5 and 7 set and ARecords holding 7 and 3, only 5 is kept.
    const auto collect = [&](const TOSPRAXSparseBitmap& ABitmap) {
        int32_t record = 0;
        while (ABitmap.NextBitSet(record) && record <= range)
            if (!std::binary_search(ARecords.rbegin(), ARecords.rend(), record))
                keep.push_back(record);
    };
    collect(FRecordLocks);
    collect(FTransactionRecordLocks);
    std::sort(keep.begin(), keep.end(), std::greater<>());
    // On failure FRecordLocksWidened stays true, since the wide lock has not been replaced.
    if (!FDataFile->NarrowRecordLocks(keep))
        return false;
    FRecordLocksWidened = false;
    // Records beyond the range were locked one by one even while the wide lock stood, so they are
    // released one by one as well.
    std::vector<int32_t> outside;
    for (const int32_t record : ARecords)
        if (record > range)
            outside.push_back(record);
    return outside.empty() || FDataFile->UnlockRecords(outside);
}

void TOSPRAXTableManager::UnlockRecord(int32_t ARecordToUnlock)
{
    // Under a table lock LockRecord took nothing, so there is nothing to give back.
    if (FTableLock || FTransactionTableLock)
        return;
    if (ARecordToUnlock <= 0 ||
        (!FRecordLocks.BitSet(ARecordToUnlock) && !FTransactionRecordLocks.BitSet(ARecordToUnlock)))
        RaiseTableError(OSPRAX_UNLOCKFAILED);
    // Inside a transaction the lock in the file is kept and the record only moves to the second
    // bitmap; the end of the transaction releases it through UnlockAll(true). Outside, the file
    // lock goes first and the bits are cleared once that has worked.
    if (FInTransaction) {
        Reach(FTransactionRecordLocks, ARecordToUnlock);
        FTransactionRecordLocks.SetBit(ARecordToUnlock);
    } else {
        if (!FOperations->UnlockRecordInFile(ARecordToUnlock))
            RaiseTableError(OSPRAX_UNLOCKFAILED);
        FTransactionRecordLocks.ClearBit(ARecordToUnlock);
    }
    FRecordLocks.ClearBit(ARecordToUnlock);
}

bool TOSPRAXTableManager::CheckForRecordLock(int32_t ARecordNum) const
{
    return FRecordLocks.BitSet(ARecordNum);
}

bool TOSPRAXTableManager::CheckForTransactionRecordLock(int32_t ARecordNum) const
{
    return FTransactionRecordLocks.BitSet(ARecordNum);
}

bool TOSPRAXTableManager::RecordIsLocked(int32_t ARecordNum) const
{
    // 0 stands for no record and is answered without asking the bitmap.
    return ARecordNum != 0 && CheckForRecordLock(ARecordNum);
}

void TOSPRAXTableManager::UnlockAll(bool ATransactionLocks)
{
    TOSPRAXSparseBitmap& bitmap = ATransactionLocks ? FTransactionRecordLocks : FRecordLocks;
    // Highest record first: record locks lie below the record-lock byte in reverse record order, and the system keeps
    // a file's locks sorted by offset, so releasing them in offset order finds each at the front of the list instead
    // of walking every lock still held (a transaction holds one per changed record).
    std::vector<int32_t> records;
    // The records are collected before any are released, because UnlockRecord changes the bitmap
    // being walked.
    int32_t record = 0;
    while (bitmap.NextBitSet(record))
        records.push_back(record);
    std::reverse(records.begin(), records.end());
    // The call is also made with an empty list while the lock is widened, since the wide lock has
    // to be narrowed even when this bitmap holds nothing.
    if (!FInTransaction && !FTableLock && !FTransactionTableLock && (!records.empty() || FRecordLocksWidened)) {
        // Given back together: one system call covers a run of them with no other lock of this process between
        // (a commit releases one lock per changed record).
        if (!FOperations->UnlockRecordsInFile(records))
            RaiseTableError(OSPRAX_UNLOCKFAILED);
        // Every bit of the bitmap went; the other one holds none of these records (see LockRecord).
        bitmap.ClearBits();
    } else {
        // In a transaction this moves ordinary locks to the transaction bitmap and leaves locks
        // already there untouched, so no file lock is released. Under a table lock UnlockRecord
        // returns at once.
        for (const int32_t unlocked : records)
            UnlockRecord(unlocked);
    }
    if (ATransactionLocks ? FTransactionTableLock : FTableLock)
        UnlockTable();
}

bool TOSPRAXTableManager::LockTable()
{
    // Record locks must all be gone first, those kept for the transaction included; a table lock
    // is not built on top of them.
    if (FTableLock || FRecordLocks.TotalBitsSet() > 0 || FTransactionRecordLocks.TotalBitsSet() > 0)
        RaiseTableError(OSPRAX_LOCKED);
    bool result = false;
    // If the transaction still holds the file lock from an earlier LockTable, only the flag has to
    // be set again.
    if (!FTransactionTableLock)
        result = FOperations->LockTableInFile();
    FTableLock = true;
    return result;
}

bool TOSPRAXTableManager::LocalLockTableInFile()
{
    TOSPRAXSessionManager* session = SessionManager();
    int failures = 0;
    while (!FDataFile->LockTable()) {
        if (++failures > session->LockRetries())
            RaiseTableError(OSPRAX_LOCKED);
        SleepMilliseconds(session->LockWait());
    }
    // Detection runs only when no lock-file lock is held. Where one is held, the method that took
    // it has already looked for changes.
    return FTableManagerLocks != nullptr && FTableManagerLocks->LockStates().Empty() && PerformChangeDetection();
}

void TOSPRAXTableManager::UnlockTable()
{
    if (!FTableLock && !FTransactionTableLock)
        RaiseTableError(OSPRAX_UNLOCKFAILED);
    // As with records, an unlock inside a transaction only notes that the lock is waiting for the
    // end. Outside, the lock in the file is released and both flags are cleared.
    if (FInTransaction) {
        FTransactionTableLock = true;
    } else {
        if (!FOperations->UnlockTableInFile())
            RaiseTableError(OSPRAX_UNLOCKFAILED);
        FTransactionTableLock = false;
    }
    FTableLock = false;
}

bool TOSPRAXTableManager::LockSemaphore(int32_t ASemaphoreToLock)
{
    // A number out of range and a semaphore held elsewhere both answer false; nothing is raised,
    // unlike with record and table locks.
    if (ASemaphoreToLock <= 0 || ASemaphoreToLock > EngineManager()->SemaphoreLockRange())
        return false;
    if (!FOperations->LockSemaphoreInFile(ASemaphoreToLock))
        return false;
    FSemaphoreLocks.SetBit(ASemaphoreToLock);
    return true;
}

bool TOSPRAXTableManager::LocalLockSemaphoreInFile(int32_t ASemaphoreToLock)
{
    TOSPRAXSessionManager* session = SessionManager();
    int failures = 0;
    while (!FDataFile->LockSemaphore(ASemaphoreToLock)) {
        if (++failures > session->LockRetries())
            return false;
        SleepMilliseconds(session->LockWait());
    }
    return true;
}

bool TOSPRAXTableManager::UnlockSemaphore(int32_t ASemaphoreToUnlock)
{
    if (ASemaphoreToUnlock <= 0 || ASemaphoreToUnlock > EngineManager()->SemaphoreLockRange())
        return false;
    if (!FOperations->UnlockSemaphoreInFile(ASemaphoreToUnlock))
        return false;
    FSemaphoreLocks.ClearBit(ASemaphoreToUnlock);
    return true;
}

void TOSPRAXTableManager::UnlockAllSemaphores()
{
    // The search goes on from the last number found, so clearing that bit does not disturb it. A
    // semaphore that cannot be released keeps its bit, and the loop still moves on.
    int32_t semaphore = 0;
    while (FSemaphoreLocks.NextBitSet(semaphore))
        UnlockSemaphore(semaphore);
}

// ---- Lock-file locks and change detection -------------------------------------------------------------------------

bool TOSPRAXTableManager::ReadLockTable()
{
    if (FTableManagerLocks == nullptr || FTableLock)
        return false;
    // When ReadLock answers false, neither recovery nor change detection runs, and the caller is
    // told that nothing changed.
    if (!FTableManagerLocks->ReadLock())
        return false;
    // A writer that died left its journal or a redo record beside the table: it is settled before anything of the
    // table is read.
    if (Journalled() && RecoveryWaiting()) {
        // ResolveJournal takes the journal lock of this table itself, so the read lock is given up
        // around it. Change detection follows and brings the caches in line with what recovery
        // wrote.
        FTableManagerLocks->ReadUnlock();
        ResolveJournal(false);
        FTableManagerLocks->ReadLock();
    }
    return PerformChangeDetection();
}

void TOSPRAXTableManager::ReadUnlockTable()
{
    // The same test as in ReadLockTable: a lock that was not taken because of the table lock is
    // not released either.
    if (FTableManagerLocks == nullptr || FTableLock)
        return;
    FTableManagerLocks->ReadUnlock();
}

bool TOSPRAXTableManager::WriteLockTable()
{
    if (FTableManagerLocks == nullptr || FTableLock)
        return false;
    if (!FTableManagerLocks->WriteLock(!FInTransaction))
        return false;
    // Recovery happens with the write lock held, whereas ReadLockTable lets its lock go first.
    // Change detection must follow it, since recovery may have rewritten pages that are cached.
    if (Journalled() && RecoveryWaiting())
        ResolveJournal(false);
    return PerformChangeDetection();
}

void TOSPRAXTableManager::WriteUnlockTable()
{
    if (FTableManagerLocks == nullptr || FTableLock)
        return;
    FTableManagerLocks->WriteUnlock(!FInTransaction);
}

bool TOSPRAXTableManager::ReadLockTableChanged(TOSPRAXCursor* /*ACursor*/)
{
    return ReadLockTable();
}

bool TOSPRAXTableManager::PerformChangeDetection()
{
    return FOperations->PerformChangeDetection();
}

bool TOSPRAXTableManager::LocalPerformChangeDetection()
{
    // Watching the data file is enough, because WriteFlushSteps makes sure that the data header is
    // written along with an index or BLOB header.
    if (!FDataFile->IsOpen() || !FDataFile->CheckForChanges())
        return false;
    FDataFile->FreeBuffers();
    // Headers of the index and BLOB files are read again as well as their buffers dropped, since
    // free-page and end positions kept in them may have moved.
    FIndexFile->ReadHeader();
    FIndexFile->FreeBuffers();
    if (HasBlobFields() && FBlobFile->IsOpen()) {
        FBlobFile->ReadHeader();
        FBlobFile->FreeBuffers();
    }
    return true;
}

// ---- Transactions -------------------------------------------------------------------------------------------------

void TOSPRAXTableManager::StartTransaction()
{
    if (FReadOnly || FInTransaction)
        return;
    // The flag is set after the operations have run: while it is still false the flush in
    // LocalStartTransaction really writes, and a failed start leaves the table outside a
    // transaction.
    FOperations->StartTransaction();
    FInTransaction = true;
}

void TOSPRAXTableManager::LocalStartTransaction()
{
    FRecordLocksSinceCount = 0;
    // Changes cached from before the transaction go to the files now. Left in the cache, they
    // would be lost together with the transaction's own if it had to be dropped.
    if (FExclusive)
        FlushBuffers(false, false, false, false, false);
    if (FTableManagerLocks != nullptr) {
        bool newlyTaken;
        // A restricted transaction locks just its tables, so this one takes its own transaction
        // lock. Otherwise the database holds the bytes already and only the state is recorded.
        if (FDatabaseManager->RestrictedTransaction())
            newlyTaken = FTableManagerLocks->TransLock();
        else
            newlyTaken = true; // the database's range already holds the table's transaction byte
        if (!FDatabaseManager->RestrictedTransaction())
            FTableManagerLocks->SetLockState(lsTransLocked, true);
        if (newlyTaken) {
            // Inside the transaction the table is read without read locks: a journal or redo record left by a writer
            // that died is settled now.
            if (Journalled() && RecoveryWaiting())
                ResolveJournal(false);
            PerformChangeDetection();
        }
    }
}

void TOSPRAXTableManager::CommitLock()
{
    FCommitLocked = false;
    // FCommitLocked records that the write lock was taken here. CommitUnlock and AbortCommit
    // release it only then, so a write lock the caller already had survives the commit.
    if (FDatabaseManager->RestrictedTransaction() && FTableManagerLocks != nullptr &&
        !FTableManagerLocks->LockStates().Contains(lsWriteLocked)) {
        FTableManagerLocks->WriteLock(false);
        FCommitLocked = true;
    }
}

void TOSPRAXTableManager::CommitFlush(bool AForceFlush, bool AReleaseLocks)
{
    // Cleared before the flush, because FlushBuffers inside a transaction only updates header
    // stamps and would leave the changes in the cache.
    FInTransaction = false;
    FlushBuffers(AReleaseLocks, false, false, false, AForceFlush);
}

void TOSPRAXTableManager::CommitUnlock(bool AReleaseLocks)
{
    if (FCommitLocked) {
        FCommitLocked = false;
        FTableManagerLocks->WriteUnlock(false);
    }
    if (AReleaseLocks) {
        // FInTransaction is false by now, so UnlockAll(true) really releases the file locks.
        if (FDatabaseManager->RestrictedTransaction() && FTableManagerLocks != nullptr)
            FTableManagerLocks->TransUnlock();
        UnlockAll(true);
    } else {
        // The transaction goes on with its locks. The flag has to be set before UnlockAll, which
        // would otherwise release them.
        FInTransaction = true;
        UnlockAll(true);
    }
}

void TOSPRAXTableManager::AbortCommit()
{
    // With the flag down UnlockAll releases for real. The caches are dropped while the locks are
    // still held, and each release has its own handler so that one failure does not leave the
    // remaining locks in place.
    FInTransaction = false;
    DropCaches();
    try {
        UnlockAll(true);
    } catch (...) {
    }
    if (FCommitLocked) {
        FCommitLocked = false;
        try {
            FTableManagerLocks->WriteUnlock(false);
        } catch (...) {
        }
    }
    if (FDatabaseManager->RestrictedTransaction() && FTableManagerLocks != nullptr) {
        try {
            FTableManagerLocks->TransUnlock();
        } catch (...) {
        }
    }
}

void TOSPRAXTableManager::CommitTransaction(bool AForceFlush, bool AReleaseLocks)
{
    if (FReadOnly || !FInTransaction)
        return;
    try {
        CommitLock();
    } catch (...) {
        throw; // the transaction goes on
    }
    // A failed flush ends the transaction: AbortCommit drops the changes and locks, and the
    // flush's own error is passed on. A failure in CommitLock comes before anything is written, so
    // there the transaction can continue.
    try {
        CommitFlush(AForceFlush, AReleaseLocks);
    } catch (...) {
        AbortCommit();
        throw;
    }
    CommitUnlock(AReleaseLocks);
}

void TOSPRAXTableManager::RollbackTransaction()
{
    if (FReadOnly || !FInTransaction)
        return;
    // Cleared first for the sake of UnlockAll. The changes are discarded before the locks go, so
    // the cache does not hold them once others can lock the records.
    FInTransaction = false;
    FOperations->DropTransactionChanges();
    UnlockAll(true);
    if (FDatabaseManager->RestrictedTransaction() && FTableManagerLocks != nullptr)
        FTableManagerLocks->TransUnlock();
}

// ---- Buffers ------------------------------------------------------------------------------------------------------

void TOSPRAXTableManager::WriteFlushSteps(bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                                          bool AForceBlobHeader)
{
    bool dataHeader = false;
    if (FDataFile->IsOpen()) {
        // Pages go before the header, because whether any were dirty decides if the header must be
        // written. WriteHeader answers whether it wrote, which the last step needs.
        const bool dirty = FDataFile->FlushBuffers();
        dataHeader = FDataFile->WriteHeader(AForceDataHeader || dirty);
        FDataFile->WriteFieldDefinitions();
        if (AAdjustBuffers)
            FDataFile->AdjustBuffers();
    }
    bool otherHeader = false;
    if (FIndexFile->IsOpen()) {
        const bool dirty = FIndexFile->FlushBuffers();
        otherHeader = FIndexFile->WriteHeader(AForceIndexHeader || dirty);
        FIndexFile->WriteIndexDefinitions(false);
        if (AAdjustBuffers)
            FIndexFile->AdjustBuffers();
    }
    if (HasBlobFields() && FBlobFile->IsOpen()) {
        const bool dirty = FBlobFile->FlushBuffers();
        // WriteHeader stands on the left of "||" so that it runs even when the index header was
        // already written.
        otherHeader = FBlobFile->WriteHeader(AForceBlobHeader || dirty) || otherHeader;
        if (AAdjustBuffers)
            FBlobFile->AdjustBuffers();
    }
    // Every write of any file of the table advances the data header's stamp: that is what other processes watch.
    if (FDataFile->IsOpen() && !dataHeader && otherHeader)
        FDataFile->WriteHeader(true);
}

void TOSPRAXTableManager::FlushBuffers(bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                                       bool AForceBlobHeader, bool /*AForceOSFlush*/)
{
    if (FReadOnly)
        return;
    // The changed buffers stay in the cache until CommitFlush; only the stamps of the headers
    // asked for move on.
    if (FInTransaction) {
        UpdateHeaderStamps(AForceDataHeader, AForceIndexHeader, AForceBlobHeader);
        return;
    }
    FOperations->FlushBuffers(AAdjustBuffers, AForceDataHeader, AForceIndexHeader, AForceBlobHeader);
}

void TOSPRAXTableManager::LocalFlushBuffers(bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                                            bool AForceBlobHeader)
{
    // Every flush is synced: the journal's promise needs the files on the disk before the journal goes.
    TOSPRAXJournal* group = FDatabaseManager->ActiveJournal();
    std::unique_ptr<TOSPRAXJournal> own;
    // With a journal already active for the database, this table joins it and leaves commit and
    // cancel to whoever opened it. Otherwise a journal is made for this flush alone.
    if (group == nullptr) {
        own = std::make_unique<TOSPRAXJournal>(EngineManager(), FDatabaseManager->Directory(), !Journalled());
        group = own.get();
    }
    // The table is registered before the first write, so that the journal can hold the writes back
    // until Commit.
    group->AddTable(LockName(), LockID(), FDataFile.get(), FIndexFile.get(),
                    HasBlobFields() ? FBlobFile.get() : nullptr);
    try {
        WriteFlushSteps(AAdjustBuffers, AForceDataHeader, AForceIndexHeader, AForceBlobHeader);
        if (own != nullptr)
            own->Commit();
    } catch (...) {
        // Only a private journal is cancelled here. With a shared one the error just travels up,
        // because other tables depend on the same journal.
        if (own != nullptr) {
            own->Cancel();
            DropCaches();
        }
        throw;
    }
}

void TOSPRAXTableManager::DropCaches()
{
    // The held-back writes are gone and the files hold what they held before: the caches follow the files.
    try {
        // Headers and index definitions are read back too, since the copies in memory may describe
        // pages that were never written. Errors are swallowed because this runs while another
        // error is being handled, and that one should reach the caller.
        FreeBuffers(true, true, true);
    } catch (...) {
    }
}

void TOSPRAXTableManager::UpdateHeaderStamps(bool AUpdateDataHeader, bool AUpdateIndexHeader, bool AUpdateBlobHeader)
{
    if (AUpdateDataHeader && FDataFile->IsOpen())
        FDataFile->UpdateHeaderStamp();
    if (AUpdateIndexHeader && FIndexFile->IsOpen())
        FIndexFile->UpdateHeaderStamp();
    if (AUpdateBlobHeader && HasBlobFields() && FBlobFile->IsOpen())
        FBlobFile->UpdateHeaderStamp();
}

void TOSPRAXTableManager::FreeBuffers(bool AAdjustBuffers, bool AReadHeaders, bool AReadIndexes)
{
    TOSPRAXBufferedFile* files[3] = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
    for (int i = 0; i < 3; ++i) {
        TOSPRAXBufferedFile* file = files[i];
        // Closed files are skipped, and so is the BLOB file of a table without BLOB fields.
        // Changed buffers are not written; a caller that wants to keep them must flush first.
        if (!file->IsOpen() || (i == 2 && !HasBlobFields()))
            continue;
        file->FreeBuffers();
        if (AAdjustBuffers)
            file->AdjustBuffers();
        if (AReadHeaders)
            file->ReadHeader();
        if (i == 1 && AReadIndexes)
            FIndexFile->ReadIndexDefinitions();
    }
}

void TOSPRAXTableManager::FlushOSBuffers()
{
    // Nothing is done for a read-only table or when the session already forces its buffer flushes.
    if (FReadOnly || ForceBufferFlush())
        return;
    for (TOSPRAXBufferedFile* file : {static_cast<TOSPRAXBufferedFile*>(FDataFile.get()),
                                      static_cast<TOSPRAXBufferedFile*>(FIndexFile.get()),
                                      static_cast<TOSPRAXBufferedFile*>(FBlobFile.get())})
        if (file->IsOpen())
            file->Flush();
}

// ---- Passwords and encryption -------------------------------------------------------------------------------------

TMD5Digest TOSPRAXTableManager::GetDigestForPassword(const std::string& AValue)
{
    TOSPRAXSessionManager* session = SessionManager();
    TOSPRAXPassword* password = session->GetDataPassword(AValue);
    // The user is asked again after a wrong password as long as AskForPassword answers true; when
    // it answers false, the rights error is raised.
    while (password == nullptr) {
        if (!AskForPassword())
            RaiseTableError(OSPRAX_NOTSUFFTABLERIGHTS);
        password = session->GetDataPassword(AValue);
    }
    // The copy becomes the password that Encrypt and Decrypt work with, so asking for a digest
    // also switches the table to that password.
    FDataPassword->Copy(*password);
    return password->GetEncryptedDigest();
}

void TOSPRAXTableManager::VerifyDigest(const TMD5Digest& AValue)
{
    TOSPRAXPassword* password = CheckForDigest(AValue);
    // The same loop as in GetDigestForPassword, but the match is by the proof stored in the file,
    // so the user may enter several passwords before one fits.
    while (password == nullptr) {
        if (!AskForPassword())
            RaiseTableError(OSPRAX_NOTSUFFTABLERIGHTS);
        password = CheckForDigest(AValue);
    }
    FDataPassword->Copy(*password);
}

TOSPRAXPassword* TOSPRAXTableManager::CheckForDigest(const TMD5Digest& AValue) const
{
    return SessionManager()->FindPasswordByDigest(AValue);
}

TOSPRAXPassword* TOSPRAXTableManager::GetDataPassword(const std::string& AValue) const
{
    return SessionManager()->GetDataPassword(AValue);
}

bool TOSPRAXTableManager::AskForPassword()
{
    return SessionManager()->AskForPassword();
}

void TOSPRAXTableManager::Encrypt(void* ABuffer, int32_t ABufferSize)
{
    // There is no password until GetDigestForPassword, VerifyDigest or InitializeDataPassword has
    // set one. Raising here keeps a buffer from being passed on without a key.
    if (FDataPassword->Data() == nullptr)
        RaiseTableError(OSPRAX_NOTSUFFTABLERIGHTS);
    EngineManager()->Encrypt(FDataPassword->Data(), ABuffer, ABufferSize);
}

void TOSPRAXTableManager::Decrypt(void* ABuffer, int32_t ABufferSize)
{
    if (FDataPassword->Data() == nullptr)
        RaiseTableError(OSPRAX_NOTSUFFTABLERIGHTS);
    EngineManager()->Decrypt(FDataPassword->Data(), ABuffer, ABufferSize);
}

void TOSPRAXTableManager::InitializeDataPassword(const std::string& APassword)
{
    FDataPassword->Initialize(APassword);
}

// ---- Headers ------------------------------------------------------------------------------------------------------

void TOSPRAXTableManager::ReadHeaders()
{
    FDataFile->ReadHeader();
    FIndexFile->ReadHeader();
    if (HasBlobFields())
        FBlobFile->ReadHeader();
}

void TOSPRAXTableManager::CheckHeaders()
{
    FDataFile->CheckHeader();
    // An index file made by RecreateIndexFile holds only the automatic primary and the empty text
    // index. Skipping its check lets the table open all the same, so that the index can be dealt
    // with later.
    if (!FMissingIndex)
        FIndexFile->CheckHeader();
    if (HasBlobFields())
        FBlobFile->CheckHeader();
}

void TOSPRAXTableManager::ClearHeaders()
{
    CheckpointRedoLog();
    if (FDataFile->IsOpen())
        FDataFile->ClearHeader();
    if (FIndexFile->IsOpen())
        FIndexFile->ClearHeader();
    if (HasBlobFields() && FBlobFile->IsOpen())
        FBlobFile->ClearHeader();
}

void TOSPRAXTableManager::ClearIndexHeader()
{
    CheckpointRedoLog();
    FIndexFile->ClearHeader();
}

void TOSPRAXTableManager::RepairHeaders(const std::function<void(const std::string&)>& ALog, bool AVerifyOnly,
                                        bool& ADataValid, bool& AIndexValid, bool& ABlobValid)
{
    // A run that only verifies leaves the redo log alone, so it changes nothing on disk by this
    // step.
    if (!AVerifyOnly)
        CheckpointRedoLog();
    ADataValid = FDataFile->RepairHeader(ALog, AVerifyOnly);
    AIndexValid = FIndexFile->RepairHeader(ALog, AVerifyOnly);
    // A table without BLOB fields has no BLOB header to fail, so it counts as valid.
    ABlobValid = HasBlobFields() ? FBlobFile->RepairHeader(ALog, AVerifyOnly) : true;
}

void TOSPRAXTableManager::UpdateDataHeader(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion,
                                           uint16_t ANewUserMinorVersion, bool ANewEncrypted,
                                           const std::string& ANewPassword, const std::string& ANewDescription,
                                           int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize,
                                           int32_t ANewLastAutoIncValue)
{
    TMD5Digest digest;
    // The lookup may ask the user and raise, which happens before the header is touched. It also
    // makes the new password the one used for encryption from here on.
    if (ANewEncrypted)
        digest = GetDigestForPassword(ANewPassword);
    FDataFile->UpdateHeader(ANewLocaleID, ANewUserMajorVersion, ANewUserMinorVersion, ANewEncrypted, digest,
                            ANewDescription, ANewIndexPageSize, ANewBlobBlockSize, ANewLastAutoIncValue);
}

void TOSPRAXTableManager::GetBlobHeader(TOSPRAXBlobHeader& AHeader) const
{
    // Without BLOB fields AHeader keeps what the caller put in it.
    if (FDataFile->GetBlobFieldCount() > 0)
        AHeader = FBlobFile->Header();
}

// ---- Records, pages and blocks ------------------------------------------------------------------------------------

bool TOSPRAXTableManager::GetRecord(TOSPRAXCursor* ACursor, int32_t ARecordNum, bool AReadAhead, uint8_t ADirection,
                                    TOSPRAXRecord*& ARecordToGet)
{
    // The file hands out its buffers by their base class. The cast holds because the data file's
    // buffers are records, and a null buffer stays null; GetPage and GetBlock work alike for their
    // files.
    TOSPRAXBuffer* buffer = nullptr;
    const bool result = FDataFile->GetBuffer(ACursor, 0, ARecordNum, AReadAhead, ADirection, buffer);
    ARecordToGet = static_cast<TOSPRAXRecord*>(buffer);
    return result;
}

std::unique_ptr<TOSPRAXRecord> TOSPRAXTableManager::CreateRecord()
{
    // The record is built for the data file but not fetched through its cache, and it belongs to
    // the caller.
    auto record = std::make_unique<TOSPRAXRecord>(FDataFile.get());
    record->Initialize(0);
    return record;
}

bool TOSPRAXTableManager::GetPage(TOSPRAXCursor* ACursor, uint8_t ADefinitionPos, int32_t APageNum,
                                  TOSPRAXPage*& APageToGet)
{
    TOSPRAXBuffer* buffer = nullptr;
    const bool result =
        FIndexFile->GetBuffer(ACursor, ADefinitionPos, APageNum, false, OSPRAXDirectionNone, buffer);
    APageToGet = static_cast<TOSPRAXPage*>(buffer);
    return result;
}

std::unique_ptr<TOSPRAXPage> TOSPRAXTableManager::CreatePage(uint8_t AIndexPos)
{
    auto page = std::make_unique<TOSPRAXPage>(FIndexFile.get());
    // The new page is set up for the index slot given, where CreateRecord passes a plain 0.
    page->Initialize(AIndexPos);
    return page;
}

bool TOSPRAXTableManager::GetBlock(TOSPRAXCursor* ACursor, int32_t ABlockNum, bool AReadAhead, uint8_t ADirection,
                                   TOSPRAXBlock*& ABlockToGet)
{
    TOSPRAXBuffer* buffer = nullptr;
    const bool result = FBlobFile->GetBuffer(ACursor, 0, ABlockNum, AReadAhead, ADirection, buffer);
    ABlockToGet = static_cast<TOSPRAXBlock*>(buffer);
    return result;
}

} // namespace osprax
