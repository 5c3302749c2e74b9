// The open table's file set: file managers, change checks, writing, transactions, BLOB values with compression.
#include "hlv/storage/hlvtablemgr.h"

#include <algorithm>
#include <exception>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsessionmgr.h"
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
    : FDatabaseManager(ADatabaseManager), FTable(ATable)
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

THLVSessionManager* THLVTableManager::SessionManager() const { return FDatabaseManager->SessionManager(); }

THLVEngineManager* THLVTableManager::EngineManager() const { return SessionManager()->EngineManager(); }

THLVFileManager* THLVTableManager::FileManager() const { return FDatabaseManager->FileManager(); }

void THLVTableManager::ForEachFile(const std::function<void(THLVTableFileManager&)>& AAction) const
{
    if (FRowsetManager != nullptr)
        AAction(*FRowsetManager);
    if (FIndexManager != nullptr)
        AAction(*FIndexManager);
    if (FBlobManager != nullptr)
        AAction(*FBlobManager);
    if (FPublishedUpdatesManager != nullptr)
        AAction(*FPublishedUpdatesManager);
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
}

void THLVTableManager::FreeFileManagers()
{
    FPublishedUpdatesManager.reset();
    FBlobManager.reset();
    FIndexManager.reset();
    FRowsetManager.reset();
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
    return FLockManager != nullptr && (FLockManager->LockObject(FTable, static_cast<THLVLockType>(ALockType)) ||
                                       ALockType == ltTransaction);
}

void THLVTableManager::UnlockTable(int32_t ALockType)
{
    if (FLockManager != nullptr)
        FLockManager->UnlockObject(FTable, static_cast<THLVLockType>(ALockType));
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
            UnderTableLock(ltWrite, [&] { THLVCommitJournal::Recover(FileManager(), FilesFolder()); });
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
    ForEachFile([](THLVTableFileManager& AFile) { AFile.StartWriting(); });
}

bool THLVTableManager::CheckForChanges(bool /*AManualRefresh*/)
{
    // Rows and BLOBs (and indexes): every file is checked, the published-updates file is not.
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
        ForEachFile([](THLVTableFileManager& AFile) { AFile.MarkUpdated(); });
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

bool THLVTableManager::UsesJournal() const
{
    return FRowsetManager != nullptr && !FileManager()->VirtualOnly() && !FTable->Temporary() &&
           !FTable->TemporaryForSession();
}

String THLVTableManager::FilesFolder() const { return FRowsetManager != nullptr ? FRowsetManager->Path() : String(); }

void THLVTableManager::RecoverJournals()
{
    if (UsesJournal())
        THLVCommitJournal::Recover(FileManager(), FilesFolder());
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
                                                          journaled.front()->FilesFolder());
            for (THLVTableManager* manager : journaled)
                manager->ForEachFile([&](THLVTableFileManager& AFile) { journal->AddFile(AFile); });
            if (journal->Empty())
                journal.reset();
            else
                journal->Seal();
        }
        AWrite();
        if (journal != nullptr)
            journal->Finish();
    } catch (...) {
        if (journal != nullptr)
            try {
                journal->RollBack();
            } catch (...) {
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

void THLVTableManager::StartTransaction()
{
    RecoverPendingJournal();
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
    FTable->StartBatchUpdate();
    FTable->StartTransaction();
    try {
        ForEachFile([](THLVTableFileManager& AFile) { AFile.StartTransaction(); });
    } catch (...) {
        ForEachFile([](THLVTableFileManager& AFile) { AFile.Rollback(); });
        FTable->EndTransaction();
        FTable->EndBatchUpdate();
        throw;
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
    WriteAsOneCommit({this}, [&] {
        ForEachFile([](THLVTableFileManager& AFile) {
            AFile.FlushChanges(true);
            AFile.TrimBuffers(true);
        });
    });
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
        }
    } end{this};
    WriteAsOneCommit({this}, [&] { ForEachFile([](THLVTableFileManager& AFile) { AFile.Commit(true, true); }); });
}

void THLVTableManager::AbortBatchUpdate()
{
    if (!InBatchUpdate())
        return;
    FTransactionDoomed = false;
    ForEachFile([](THLVTableFileManager& AFile) { AFile.Rollback(); });
    try {
        UnlockAll(nullptr);
    } catch (...) {
    }
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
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
    THLVTableManager::RefuseDoomedCommit(FItems);
    // Every file of every table under one journal; a failure puts every file back and ends the transaction.
    struct TEnd {
        const std::vector<THLVTableManager*>& Items;
        ~TEnd()
        {
            for (THLVTableManager* manager : Items)
                manager->EndTransactionFiles();
        }
    } end{FItems};
    bool journaled = false;
    for (THLVTableManager* manager : FItems)
        journaled = journaled || manager->UsesJournal();
    THLVTableManager::WriteAsOneCommit(FItems, [&] {
        for (THLVTableManager* manager : FItems)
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
    // Every file is put back and the transaction ends even when one of them cannot read its header again (that file
    // drops its whole cache; its error passes on).
    std::exception_ptr error;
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

} // namespace hlv
