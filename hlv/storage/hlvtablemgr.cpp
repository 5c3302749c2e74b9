// The open table's file set: file managers, change checks, writing, transactions, BLOB values with compression.
#include "hlv/storage/hlvtablemgr.h"

#include <algorithm>
#include <exception>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/storage/hlvblob.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvjournal.h"
#include "hlv/storage/hlvpublish.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"

namespace hlv {

THLVTableManager::THLVTableManager(THLVDatabaseManager* ADatabaseManager, THLVBaseTable* ATable)
    : THLVVirtualTableManager(ADatabaseManager, ATable), FTable(ATable)
{
}

THLVTableManager::~THLVTableManager()
{
    try {
        CloseFiles();
    } catch (...) {
    }
    FreeNavigators();
    FreeFileManagers();
}

THLVEngineManager* THLVTableManager::EngineManager() const { return SessionManager()->EngineManager(); }

THLVFileManager* THLVTableManager::FileManager() const { return DatabaseManager()->FileManager(); }

// ---- Lifecycle steps ---------------------------------------------------------------------------------------------------

bool THLVTableManager::CanKeepOpen()
{
    THLVSessionManager* session = SessionManager();
    return session != nullptr && session->KeepTablesOpen() && !FTable->Temporary() && !FTable->TemporaryForSession() &&
           !LockStateIncluded(FTable->LockState(), lsExclusiveLocked);
}

void THLVTableManager::OpenObject()
{
    ResetConstraintPlan();
    CreateFileManagers();
    OpenOrCreateFiles();
    CreateNavigators();
    if (JoinsTransaction())
        StartTransaction();
}

void THLVTableManager::ReopenObject()
{
    ResetConstraintPlan();
    if (FTable->InObjectState(osInTransaction))
        return;
    // No header of the database's table files was written since these files read theirs: nothing to reload.
    if (FilesUnchanged())
        return;
    UnderTableLock(ltRead, [this] {
        RecoverHotJournals();
        ReloadFiles();
    });
}

void THLVTableManager::CloseObject()
{
    // Every step runs; the first failure passes on once the manager holds nothing.
    std::exception_ptr first;
    const auto step = [&first](const std::function<void()>& AStep) {
        try {
            AStep();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    };
    ResetConstraintPlan();
    // An information table is filled again when it is next opened.
    if (FTable->InformationSchemaTable())
        FTable->SetTableLoaded(false);
    if (FRowLocks != nullptr && !FTable->InObjectState(osInTransaction))
        step([this] { UnlockAll(nullptr); });
    step([this] { CloseFiles(); });
    FreeTriggerStates();
    FreeNavigators();
    FreeFileManagers();
    if (first)
        std::rethrow_exception(first);
}

bool THLVTableManager::InTransaction() const { return FTable->InObjectState(osInTransaction); }

std::array<THLVTableFileManager*, 4> THLVTableManager::Files() const
{
    return {FRowsetManager.get(), FIndexManager.get(), FBlobManager.get(), FPublishedUpdatesManager.get()};
}

void THLVTableManager::ForEachFile(const std::function<void(THLVTableFileManager&)>& AAction) const
{
    for (THLVTableFileManager* file : Files())
        if (file != nullptr)
            AAction(*file);
}

void THLVTableManager::CreateFileManagers()
{
    if (FRowsetManager == nullptr)
        FRowsetManager = std::make_unique<THLVRowsetManager>(this);
    if (FIndexManager == nullptr && FTable->Indexes().Count() > 0)
        FIndexManager = std::make_unique<THLVIndexManager>(this);
    if (FBlobManager == nullptr && FTable->Columns().GetHasBlobColumns())
        FBlobManager = std::make_unique<THLVBlobManager>(this);
    if (FPublishedUpdatesManager == nullptr && FTable->IsPublished())
        FPublishedUpdatesManager = std::make_unique<THLVPublishedUpdatesManager>(this);
    if (FBlobCompressStream == nullptr) {
        FBlobCompressStream = std::make_unique<THLVMemoryStream>(-1);
        FBlobCompressStream->SetBlockSize(FTable->BlobBlockSize());
    }
    NoteFileCounters();
}

void THLVTableManager::FreeFileManagers()
{
    FPublishedUpdatesManager.reset();
    FBlobManager.reset();
    FIndexManager.reset();
    FRowsetManager.reset();
    NoteFileCounters();
}

void THLVTableManager::InitializeFileHeaders()
{
    ForEachFile([](THLVTableFileManager& AFile) { AFile.InitializeHeader(); });
}

bool THLVTableManager::Exists()
{
    bool result = true;
    ForEachFile([&](THLVTableFileManager& AFile) { result = result && AFile.FileExists(); });
    return result;
}

bool THLVTableManager::LockTable(int32_t ALockType)
{
    // A transaction lock is counted, so its release always undoes this level; any other lock is released only
    // when this call placed it (an outer level may hold it).
    return LockManager() != nullptr && (LockManager()->LockObject(FTable, static_cast<THLVLockType>(ALockType)) ||
                                       ALockType == ltTransaction);
}

void THLVTableManager::UnlockTable(int32_t ALockType)
{
    if (LockManager() != nullptr)
        LockManager()->UnlockObject(FTable, static_cast<THLVLockType>(ALockType));
}

void THLVTableManager::UnderTableLock(int32_t ALockType, const std::function<void()>& AAction)
{
    const bool placed = LockTable(ALockType);
    try {
        AAction();
    } catch (...) {
        if (placed)
            UnlockTable(ALockType);
        throw;
    }
    if (placed)
        UnlockTable(ALockType);
}

void THLVTableManager::OpenOrCreateFiles()
{
    InitializeFileHeaders();
    const auto openFiles = [this] { ForEachFile([](THLVTableFileManager& AFile) { AFile.Open(); }); };
    if (UsesJournal() && THLVCommitJournal::Present(FilesFolder()))
        UnderTableLock(ltTransaction, [&] {
            UnderTableLock(ltWrite, [&] { RecoverJournalsRaising(); });
        });
    if (Exists()) {
        UnderTableLock(ltRead, openFiles);
        return;
    }
    UnderTableLock(ltTransaction, [&] {
        // Another session or process may have created the files meanwhile.
        if (Exists())
            openFiles();
        else
            UnderTableLock(ltWrite, [&] { ForEachFile([](THLVTableFileManager& AFile) { AFile.CreateAndOpen(); }); });
    });
}

void THLVTableManager::CreateAndOpenFiles()
{
    RecoverJournals();
    ForEachFile([](THLVTableFileManager& AFile) { AFile.CreateAndOpen(); });
}

void THLVTableManager::OpenFiles()
{
    RecoverJournals();
    ForEachFile([](THLVTableFileManager& AFile) { AFile.Open(); });
}

void THLVTableManager::CloseFiles()
{
    ForEachFile([](THLVTableFileManager& AFile) { AFile.Close(); });
}

void THLVTableManager::StartWritingFiles()
{
    RecoverPendingJournal();
    if (FTable->InObjectState(osInTransaction))
        return;
    RecoverHotJournals();
    ForEachFile([](THLVTableFileManager& AFile) { AFile.StartWriting(); });
}

bool THLVTableManager::CheckForChanges(bool /*AManualRefresh*/)
{
    // Rows and BLOBs (and indexes): every file is checked, the published-updates file is not. A manager with
    // private rows is the only writer of its table: nothing else can have changed the files.
    if (FPrivateRows)
        return false;
    bool changed = false;
    if (FRowsetManager != nullptr && FRowsetManager->CheckForChanges())
        changed = true;
    if (FIndexManager != nullptr && FIndexManager->CheckForChanges())
        changed = true;
    if (FBlobManager != nullptr && FBlobManager->CheckForChanges())
        changed = true;
    return changed;
}

void THLVTableManager::Write(bool AFlushAfterWrite)
{
    if (FTable->InObjectState(osInTransaction)) {
        // (Each row change of a transaction passes here: the files are visited directly.)
        for (THLVTableFileManager* file : Files())
            if (file != nullptr)
                file->MarkUpdated();
        return;
    }
    if (UsesJournal()) {
        // One row change outside a transaction is one commit.
        WriteAsOneCommit({this}, [&] { ForEachFile([](THLVTableFileManager& AFile) { AFile.FlushChanges(true); }); });
        return;
    }
    try {
        ForEachFile([&](THLVTableFileManager& AFile) { AFile.FlushChanges(AFlushAfterWrite); });
    } catch (...) {
        ForEachFile([](THLVTableFileManager& AFile) { AFile.DiscardChanges(); });
        throw;
    }
}

void THLVTableManager::FlushDurably()
{
    try {
        ForEachFile([](THLVTableFileManager& AFile) { AFile.FlushDurably(); });
    } catch (...) {
        ForEachFile([](THLVTableFileManager& AFile) { AFile.DiscardChanges(); });
        throw;
    }
}

bool THLVTableManager::UsesJournal() const
{
    return FRowsetManager != nullptr && !FileManager()->VirtualOnly() && !FTable->Temporary() &&
           !FTable->TemporaryForSession();
}

String THLVTableManager::FilesFolder() const { return FRowsetManager != nullptr ? FRowsetManager->Path() : String(); }

void THLVTableManager::RecoverJournals()
{
    if (UsesJournal() && THLVCommitJournal::Present(FilesFolder()))
        RecoverJournalsRaising();
}

// ---- Change word of the database's table files ----------------------------------------------------------------------

bool THLVTableManager::FilesUnchanged() const
{
    if (FPrivateRows)
        return true;
    return (FRowsetManager == nullptr || FRowsetManager->UnchangedSinceHeaderRead()) &&
           (FIndexManager == nullptr || FIndexManager->UnchangedSinceHeaderRead()) &&
           (FBlobManager == nullptr || FBlobManager->UnchangedSinceHeaderRead());
}

void THLVTableManager::RaiseFilesChangeWord()
{
    if (LockManager() != nullptr)
        if (uint64_t* word = LockManager()->FilesChangeWord())
            THLVFile::RaiseFilesChangeWord(word);
}

int32_t THLVTableManager::RecoverJournalsRaising()
{
    // Before and after each rollback, as around a header write: a reader that loads the word in between reads the
    // headers again later.
    std::vector<String> files;
    ForEachFile([&](THLVTableFileManager& AFile) { files.push_back(AFile.FullFileName()); });
    return THLVCommitJournal::Recover(FileManager(), FilesFolder(), files, [this] { RaiseFilesChangeWord(); });
}

void THLVTableManager::RecoverHotJournals()
{
    if (!UsesJournal())
        return;
    // A journal that covers this table and was not there at this table's last look (made under its lock too) was
    // sealed under the table's write lock since, and its writer raised the word before the journal took its final
    // name: while the word has not moved, no such journal can be there. Others do not touch this table.
    uint64_t* word = LockManager() != nullptr ? LockManager()->FilesChangeWord() : nullptr;
    const uint64_t change = word != nullptr ? THLVFile::LoadFilesChangeWord(word) : 0;
    if (word != nullptr && FJournalsChecked && change == FJournalsCheckedWord)
        return;
    FJournalsChecked = false;
    // The same holds for a look by another table of the database that found no journal at all: a commit over
    // several tables starts each of them, and they need not list the folder one after the other.
    const String folder = FilesFolder();
    THLVDatabaseManager* database = DatabaseManager();
    const bool seen =
        word != nullptr && database != nullptr && database->SeenFolderWithoutJournals(folder, word, change);
    if (!seen && THLVCommitJournal::Present(folder)) {
        if (RecoverJournalsRaising() > 0)
            ResetAfterFailedCommit();
    } else if (!seen && word != nullptr && database != nullptr)
        database->NoteFolderWithoutJournals(folder, word, change);
    FJournalsCheckedWord = change;
    FJournalsChecked = word != nullptr;
}

void THLVTableManager::ResetAfterFailedCommit()
{
    ForEachFile([](THLVTableFileManager& AFile) {
        AFile.DiscardChanges();
        AFile.DiscardBuffers(false);
    });
}

void THLVTableManager::RecoverPendingJournal()
{
    if (!FRecoveryPending)
        return;
    RecoverJournals();
    FRecoveryPending = false;
    ResetAfterFailedCommit();
}

void THLVTableManager::WriteAsOneCommit(const std::vector<THLVTableManager*>& AManagers,
                                        const std::function<void()>& AWrite)
{
    std::vector<THLVTableManager*> journaled;
    for (THLVTableManager* manager : AManagers)
        if (manager->UsesJournal())
            journaled.push_back(manager);
    std::unique_ptr<THLVCommitJournal> journal;
    // The files change word before the commit and this thread's raises of it (see NoteOwnFilesChanges).
    uint64_t* word = nullptr;
    if (!journaled.empty() && journaled.front()->LockManager() != nullptr)
        word = journaled.front()->LockManager()->FilesChangeWord();
    const uint64_t wordBefore = word != nullptr ? THLVFile::LoadFilesChangeWord(word) : 0;
    const THLVFilesChangeRaises raisesBefore = THLVFile::FilesChangeRaisesOfThisThread();
    const auto setJournaled = [&](bool AValue) {
        for (THLVTableManager* manager : journaled)
            manager->ForEachFile([&](THLVTableFileManager& AFile) { AFile.SetJournaled(AValue); });
    };
    try {
        // Changes made over a journal that is still to be rolled back cannot be written: the rollback would undo
        // them later. They go with the caches.
        for (THLVTableManager* manager : journaled)
            if (manager->FRecoveryPending) {
                manager->RecoverPendingJournal();
                manager->RaiseMetadataError(u"An earlier commit that failed had to be rolled back first, and the "
                                            u"changes made since were discarded");
            }
        if (!journaled.empty()) {
            journal = std::make_unique<THLVCommitJournal>(journaled.front()->FileManager(),
                                                          journaled.front()->FilesFolder(),
                                                          journaled.front()->DatabaseManager()->KeptJournal());
            for (THLVTableManager* manager : journaled)
                manager->ForEachFile([&](THLVTableFileManager& AFile) {
                    journal->AddFile(AFile);
                    AFile.SetJournaled(true);
                });
            if (journal->Empty())
                journal.reset();
            else
                // Before the journal takes its final name: processes that have these tables open look for hot
                // journals again (see RecoverHotJournals).
                journal->Seal([&] {
                    for (THLVTableManager* manager : journaled)
                        manager->RaiseFilesChangeWord();
                });
        }
        if (journal == nullptr)
            setJournaled(false);
        AWrite();
        // The files' syncs, left by their flushes until every file was written (each one's write-back started).
        for (THLVTableManager* manager : journaled)
            manager->ForEachFile([&](THLVTableFileManager& AFile) { AFile.SyncOwed(); });
        setJournaled(false);
        if (journal != nullptr)
            journal->Finish();
        if (word != nullptr)
            NoteOwnFilesChanges(journaled, word, wordBefore, raisesBefore);
    } catch (...) {
        setJournaled(false);
        if (journal != nullptr)
            try {
                for (THLVTableManager* manager : journaled)
                    manager->RaiseFilesChangeWord();
                journal->RollBack();
                for (THLVTableManager* manager : journaled)
                    manager->RaiseFilesChangeWord();
            } catch (...) {
                for (THLVTableManager* manager : journaled)
                    manager->RaiseFilesChangeWord();
                // The journal stays on disk (hot once this object is gone); it is rolled back before the next commit
                // of these tables, or by their next opener.
                for (THLVTableManager* manager : journaled)
                    manager->FRecoveryPending = true;
            }
        journal.reset();
        for (THLVTableManager* manager : AManagers)
            manager->ResetAfterFailedCommit();
        throw;
    }
}

void THLVTableManager::NoteOwnFilesChanges(const std::vector<THLVTableManager*>& AManagers, uint64_t* AWord,
                                           uint64_t AWordBefore, const THLVFilesChangeRaises& ARaisesBefore)
{
    // A word that moved by exactly the raises this thread made since was raised by nobody else: no other writer
    // wrote a header of these tables, nor made a journal (a writer raises the word before its journal is seen). What
    // the tables knew at the word's value before the commit, or learnt during it, still holds at its value now, and
    // the next transaction need not read the headers nor list the folder again.
    const uint64_t now = THLVFile::LoadFilesChangeWord(AWord);
    if (!THLVFile::RaisedOnlyByThisThread(AWord, AWordBefore, now, ARaisesBefore))
        return;
    for (THLVTableManager* manager : AManagers) {
        if (manager->LockManager() == nullptr || manager->LockManager()->FilesChangeWord() != AWord)
            continue;
        manager->ForEachFile([&](THLVTableFileManager& AFile) { AFile.NoteOwnFilesChanges(AWordBefore, now); });
        if (manager->FJournalsChecked && manager->FJournalsCheckedWord == AWordBefore)
            manager->FJournalsCheckedWord = now;
        // (The look names its folder; it is moved without the folder's path being made, which costs more than the
        // rest of this.)
        if (THLVDatabaseManager* database = manager->DatabaseManager())
            database->MoveFolderWithoutJournals(AWord, AWordBefore, now);
    }
}

void THLVTableManager::StartTransaction()
{
    if (InBatchUpdate())
        return;
    RecoverPendingJournal();
    // The transaction lock is held: the transaction starts from whole commits.
    RecoverHotJournals();
    if (FInsertedRows != nullptr)
        FInsertedRows->ClearBits();
    FTable->StartTransaction();
    try {
        ForEachFile([](THLVTableFileManager& AFile) { AFile.StartTransaction(); });
    } catch (...) {
        Rollback();
        throw;
    }
}

void THLVTableManager::RefuseDoomedCommit(const std::vector<THLVTableManager*>& AManagers)
{
    for (THLVTableManager* manager : AManagers)
        if (manager->FTransactionDoomed) {
            for (THLVTableManager* item : AManagers)
                try {
                    item->Rollback();
                } catch (...) {
                }
            manager->RaiseMetadataError(u"A row change failed part-way, so the transaction was rolled back");
        }
}

void THLVTableManager::Commit(bool AFlushAfterCommit)
{
    if (InBatchUpdate())
        return;
    RefuseDoomedCommit({this});
    const bool flush = AFlushAfterCommit || UsesJournal();
    try {
        WriteAsOneCommit({this}, [&] { ForEachFile([&](THLVTableFileManager& AFile) { AFile.Commit(flush, true); }); });
    } catch (...) {
        EndTransactionFiles();
        throw;
    }
    EndTransactionFiles();
}

void THLVTableManager::EndTransactionFiles()
{
    FTransactionDoomed = false;
    // The rows kept locked for the transaction are released while it still counts as one.
    try {
        UnlockAll(nullptr);
    } catch (...) {
    }
    FTable->EndTransaction();
    ForEachFile([](THLVTableFileManager& AFile) { AFile.ResetWriteBehavior(); });
}

bool THLVTableManager::InBatchUpdate() const { return FTable->InObjectState(osInBatchUpdate); }

void THLVTableManager::BeginBatchUpdate()
{
    if (FTable->InObjectState(osInTransaction))
        return;
    RecoverPendingJournal();
    // The batch holds the transaction lock until its end (a counted lock: every level is released).
    FBatchTransactionLock = LockTable(ltTransaction);
    try {
        RecoverHotJournals();
    } catch (...) {
        ReleaseBatchLock();
        throw;
    }
    if (FInsertedRows != nullptr)
        FInsertedRows->ClearBits();
    FTable->StartBatchUpdate();
    FTable->StartTransaction();
    try {
        ForEachFile([](THLVTableFileManager& AFile) { AFile.StartTransaction(); });
    } catch (...) {
        ForEachFile([](THLVTableFileManager& AFile) { AFile.Rollback(); });
        FTable->EndTransaction();
        FTable->EndBatchUpdate();
        ReleaseBatchLock();
        throw;
    }
}

void THLVTableManager::ReleaseBatchLock()
{
    if (!FBatchTransactionLock)
        return;
    FBatchTransactionLock = false;
    try {
        UnlockTable(ltTransaction);
    } catch (...) {
        // A lock that cannot be released goes with the session's slot.
    }
}

void THLVTableManager::FlushBatchUpdate()
{
    if (!InBatchUpdate())
        return;
    if (FTransactionDoomed) {
        AbortBatchUpdate();
        RaiseMetadataError(u"A row change failed part-way, so the batch was dropped");
    }
    UnderTableLock(ltWrite, [&] {
        WriteAsOneCommit({this}, [&] {
            ForEachFile([](THLVTableFileManager& AFile) {
                AFile.FlushChanges(true);
                AFile.TrimBuffers(true);
            });
        });
    });
    try {
        UnlockAll(nullptr);
    } catch (...) {
    }
}

void THLVTableManager::EndBatchUpdate()
{
    if (!InBatchUpdate())
        return;
    if (FTransactionDoomed) {
        AbortBatchUpdate();
        RaiseMetadataError(u"A row change failed part-way, so the batch was dropped");
    }
    struct TEnd {
        THLVTableManager* Manager;
        ~TEnd()
        {
            Manager->EndTransactionFiles();
            Manager->Table()->EndBatchUpdate();
            Manager->ReleaseBatchLock();
        }
    } end{this};
    UnderTableLock(ltWrite, [&] {
        WriteAsOneCommit({this}, [&] { ForEachFile([](THLVTableFileManager& AFile) { AFile.Commit(true, true); }); });
    });
}

void THLVTableManager::AbortBatchUpdate()
{
    if (!InBatchUpdate())
        return;
    // (A row that cannot be read now does not stop the files from being put back.)
    try {
        PlacePendingRows();
    } catch (...) {
    }
    FTransactionDoomed = false;
    const uint32_t counters = FileCounterSum();
    ForEachFile([](THLVTableFileManager& AFile) { AFile.Rollback(); });
    ShiftPastRollback(counters);
    try {
        UnlockAll(nullptr);
    } catch (...) {
    }
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
    ReleaseBatchLock();
}

void THLVTableManagers::StartTransaction()
{
    size_t started = 0;
    try {
        for (; started < FItems.size(); ++started)
            FItems[started]->StartTransaction();
    } catch (...) {
        for (size_t i = 0; i < started; ++i)
            FItems[i]->Rollback();
        throw;
    }
}

void THLVTableManagers::Commit(bool AFlushAfterCommit)
{
    // A table in a batch commits at the batch's end, not here.
    std::vector<THLVTableManager*> items;
    for (THLVTableManager* manager : FItems)
        if (!manager->InBatchUpdate())
            items.push_back(manager);
    THLVTableManager::RefuseDoomedCommit(items);
    // Every file of every table under one journal; a failure puts every file back and ends the transaction.
    struct TEnd {
        const std::vector<THLVTableManager*>& Items;
        ~TEnd()
        {
            for (THLVTableManager* manager : Items)
                manager->EndTransactionFiles();
        }
    } end{items};
    bool journaled = false;
    for (THLVTableManager* manager : items)
        journaled = journaled || manager->UsesJournal();
    THLVTableManager::WriteAsOneCommit(items, [&] {
        for (THLVTableManager* manager : items)
            manager->ForEachFile(
                [&](THLVTableFileManager& AFile) { AFile.Commit(AFlushAfterCommit || journaled, true); });
    });
}

void THLVTableManagers::Rollback()
{
    for (THLVTableManager* manager : FItems)
        manager->Rollback();
}

void THLVTableManager::Rollback()
{
    if (InBatchUpdate())
        return;
    // (A row that cannot be read now does not stop the files from being put back.)
    try {
        PlacePendingRows();
    } catch (...) {
    }
    // Every file is put back and the transaction ends even when one of them cannot read its header again (that file
    // drops its whole cache; its error passes on).
    std::exception_ptr error;
    const uint32_t counters = FileCounterSum();
    ForEachFile([&](THLVTableFileManager& AFile) {
        try {
            AFile.Rollback();
        } catch (...) {
            if (error == nullptr)
                error = std::current_exception();
            AFile.DiscardChanges();
            AFile.DiscardBuffers(false);
            AFile.ResetWriteBehavior();
        }
    });
    ShiftPastRollback(counters);
    FTransactionDoomed = false;
    try {
        UnlockAll(nullptr);
    } catch (...) {
    }
    FTable->EndTransaction();
    if (error != nullptr)
        std::rethrow_exception(error);
}

void THLVTableManager::RaiseMetadataError(const String& ADetail)
{
    RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA, {FTable->GetTypeName(), FTable->GetName(), ADetail});
}

void THLVTableManager::RaiseRepairRequired()
{
    const String detail = u"A write operation did not complete and a repair is required";
    RaiseMetadataError(detail);
    RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA, {FTable->GetTypeName(), FTable->GetName(), detail});
}

void THLVTableManager::ReadBlobStream(int32_t ARowVersion, int32_t ABlockNumber, THLVMemoryStream& ABlobStream,
                                      bool ADecompress)
{
    if (FBlobManager == nullptr)
        RaiseMetadataError(u"The table has no BLOB file");
    if (!ADecompress) {
        FBlobManager->ReadStream(ARowVersion, ABlockNumber, ABlobStream);
        return;
    }
    struct TEmpty {
        THLVMemoryStream& Stream;
        ~TEmpty() { Stream.SetSize(0); }
    } empty{*FBlobCompressStream};
    FBlobManager->ReadStream(ARowVersion, ABlockNumber, *FBlobCompressStream);
    ABlobStream.SetSize(0);
    ABlobStream.SetPosition(0);
    if (FBlobCompressStream->Size() > 0) {
        FBlobCompressStream->SetPosition(0);
        SessionManager()->CompressionManager().Decompress(*FBlobCompressStream, ABlobStream);
    }
    ABlobStream.SetPosition(0);
}

void THLVTableManager::WriteBlobStream(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& ABlobStream,
                                       int32_t ABlobCompression, int32_t& ACompressedSize)
{
    if (FBlobManager == nullptr)
        RaiseMetadataError(u"The table has no BLOB file");
    if (ABlobStream.Size() > 0 && ABlobCompression > 0) {
        struct TEmpty {
            THLVMemoryStream& Stream;
            ~TEmpty() { Stream.SetSize(0); }
        } empty{*FBlobCompressStream};
        THLVCompressionManager& compression = SessionManager()->CompressionManager();
        compression.SetCompressionLevel(std::min(ABlobCompression, 9));
        FBlobCompressStream->SetSize(0);
        FBlobCompressStream->SetPosition(0);
        ABlobStream.SetPosition(0);
        compression.Compress(ABlobStream, *FBlobCompressStream);
        FBlobManager->WriteStream(ARowVersion, ABlockNumber, *FBlobCompressStream);
        ACompressedSize = static_cast<int32_t>(FBlobCompressStream->Size());
        return;
    }
    ACompressedSize = static_cast<int32_t>(ABlobStream.Size());
    if (ABlobStream.Size() > 0 || ABlockNumber != 0)
        FBlobManager->WriteStream(ARowVersion, ABlockNumber, ABlobStream);
}

void THLVTableManager::EvaluateColumnExpression(THLVRowValues& /*ARowValues*/, THLVExprToken* /*AExpression*/,
                                                THLVValue* /*ATarget*/)
{
}

// ---- Files as a whole -------------------------------------------------------------------------------------------------

void THLVTableManager::BeginBatchRead()
{
    ForEachFile([](THLVTableFileManager& AFile) { AFile.CheckForChanges(); });
}

void THLVTableManager::NoteFileCounters()
{
    FFileCounters[0] = FRowsetManager != nullptr ? FRowsetManager->UpdateCounterAddress() : &FNoFileCounter;
    FFileCounters[1] = FIndexManager != nullptr ? FIndexManager->UpdateCounterAddress() : &FNoFileCounter;
    FFileCounters[2] = FBlobManager != nullptr ? FBlobManager->UpdateCounterAddress() : &FNoFileCounter;
}

int64_t THLVTableManager::GetFileSizes(bool AIncludeUpdates) const
{
    int64_t result = 0;
    ForEachFile([&](THLVTableFileManager& AFile) {
        if (AFile.FileStream() != nullptr && (AIncludeUpdates || &AFile != FPublishedUpdatesManager.get()))
            result += AFile.FileStream()->Size();
    });
    return result;
}

void THLVTableManager::MarkFilesChanged()
{
    ForEachFile([](THLVTableFileManager& AFile) { AFile.SetModified(true); });
}

void THLVTableManager::ForChosenFiles(bool AFresh, bool ARows, bool AIndexes, bool ABlobs, bool AUpdates,
                                      bool AForceAll, const std::function<void(THLVTableFileManager&)>& AAction)
{
    const bool blobs = ABlobs && (AForceAll || FTable->Columns().GetHasBlobColumns());
    const bool updates = AUpdates && (AForceAll || FTable->IsPublished());
    if (!AFresh) {
        if (ARows && FRowsetManager != nullptr)
            AAction(*FRowsetManager);
        if (AIndexes && FIndexManager != nullptr)
            AAction(*FIndexManager);
        if (blobs && FBlobManager != nullptr)
            AAction(*FBlobManager);
        if (updates && FPublishedUpdatesManager != nullptr)
            AAction(*FPublishedUpdatesManager);
        return;
    }
    if (ARows)
        AAction(*std::make_unique<THLVRowsetManager>(this));
    if (AIndexes)
        AAction(*std::make_unique<THLVIndexManager>(this));
    if (blobs)
        AAction(*std::make_unique<THLVBlobManager>(this));
    if (updates)
        AAction(*std::make_unique<THLVPublishedUpdatesManager>(this));
}

void THLVTableManager::Rename(const String& ANewName, bool ARenameRows, bool ARenameIndexes, bool ARenameBlobs,
                              bool ARenameUpdates)
{
    ForChosenFiles(true, ARenameRows, ARenameIndexes, ARenameBlobs, ARenameUpdates, false,
                   [&](THLVTableFileManager& AFile) { AFile.Rename(ANewName); });
}

void THLVTableManager::CreateBackupCopy(bool AUseRename, bool ABackupRows, bool ABackupIndexes, bool ABackupBlobs,
                                        bool ABackupUpdates, bool AForceAll)
{
    ForChosenFiles(AUseRename, ABackupRows, ABackupIndexes, ABackupBlobs, ABackupUpdates, AForceAll,
                   [&](THLVTableFileManager& AFile) { AFile.CreateBackupCopy(AUseRename); });
}

void THLVTableManager::RestoreBackupCopy(bool AUseRename, bool ARestoreRows, bool ARestoreIndexes, bool ARestoreBlobs,
                                         bool ARestoreUpdates)
{
    ForChosenFiles(AUseRename, ARestoreRows, ARestoreIndexes, ARestoreBlobs, ARestoreUpdates, false,
                   [&](THLVTableFileManager& AFile) { AFile.RestoreBackupCopy(AUseRename); });
}

void THLVTableManager::DropBackupCopy(bool ADropRows, bool ADropIndexes, bool ADropBlobs, bool ADropUpdates,
                                      bool AForceAll)
{
    ForChosenFiles(true, ADropRows, ADropIndexes, ADropBlobs, ADropUpdates, AForceAll, [](THLVTableFileManager& AFile) {
        try {
            AFile.DropBackupCopy();
        } catch (...) {
        }
    });
}

void THLVTableManager::ReplaceFiles(THLVTableManager& ASource, bool ARows, bool AIndexes, bool ABlobs, bool AUpdates)
{
    const bool chosen[4] = {ARows, AIndexes, ABlobs, AUpdates};
    bool movedAside[4] = {false, false, false, false};
    // The files of one kind (0 rows, 1 indexes, 2 BLOBs, 3 published updates) of a table, each by a fresh manager.
    const auto forKind = [](THLVTableManager& AManager, int32_t AKind, bool AForceAll,
                            const std::function<void(THLVTableFileManager&)>& AAction) {
        AManager.ForChosenFiles(true, AKind == 0, AKind == 1, AKind == 2, AKind == 3, AForceAll, AAction);
    };
    try {
        // Every kind moves aside before any file comes in, so that a failure finds each kind either untouched or
        // with its backup copy beside whatever came in.
        for (int32_t kind = 0; kind < 4; ++kind)
            if (chosen[kind]) {
                forKind(*this, kind, true, [](THLVTableFileManager& AFile) { AFile.CreateBackupCopy(true); });
                movedAside[kind] = true;
            }
        const String name = FTable->InternalName();
        for (int32_t kind = 0; kind < 4; ++kind)
            if (chosen[kind])
                forKind(ASource, kind, false, [&](THLVTableFileManager& AFile) { AFile.Rename(name); });
        // The source may be a temporary table's, whose renames do not sync: the names are made durable here.
        THLVRowsetManager(this).SyncFolder();
        // Nor do they raise the change word of the table files: the table's files are other files now.
        RaiseFilesChangeWord();
    } catch (...) {
        for (int32_t kind = 0; kind < 4; ++kind)
            if (movedAside[kind])
                try {
                    forKind(*this, kind, true, [](THLVTableFileManager& AFile) { AFile.RestoreBackupCopy(true); });
                } catch (...) {
                    // The backup copy stays beside the file; the first error is the one reported.
                }
        throw;
    }
}

void THLVTableManager::RestoreReplacedFiles(bool ARows, bool AIndexes, bool ABlobs, bool AUpdates)
{
    ForChosenFiles(true, ARows, AIndexes, ABlobs, AUpdates, true,
                   [](THLVTableFileManager& AFile) { AFile.RestoreBackupCopy(true); });
}

void THLVTableManager::Drop(bool AForceAll)
{
    ForChosenFiles(true, true, true, true, true, AForceAll, [](THLVTableFileManager& AFile) {
        try {
            AFile.Drop();
        } catch (...) {
        }
    });
}

} // namespace hlv
