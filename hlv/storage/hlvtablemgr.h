// The open table as its files see it: the table definition, the database and session it is used in, its file
// managers, the change check that every cache miss runs, the writing of pending changes, transactions over the
// files, the metadata errors, and the BLOB and computed-column services that its row values call. The table manager
// proper (opening steps and locks, batches, row changes with key enforcement, triggers) builds on this class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

class THLVBaseTable;
class THLVBlobManager;
class THLVDatabaseManager;
class THLVEngineManager;
class THLVExprToken;
class THLVFileManager;
class THLVIndexManager;
class THLVLockManager;
class THLVPublishedUpdatesManager;
class THLVRowsetManager;
class THLVRowValues;
class THLVSessionManager;
class THLVTableFileManager;
class THLVValue;

class THLVTableManager : public THLVBaseObject {
public:
    THLVTableManager(THLVDatabaseManager* ADatabaseManager, THLVBaseTable* ATable);
    ~THLVTableManager() override;

    THLVBaseTable* Table() const { return FTable; }
    THLVDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    THLVSessionManager* SessionManager() const;
    THLVEngineManager* EngineManager() const;
    THLVFileManager* FileManager() const;

    THLVRowsetManager* GetRowsetManager() const { return FRowsetManager.get(); }
    // nullptr for a table without indexes.
    THLVIndexManager* GetIndexManager() const { return FIndexManager.get(); }
    // nullptr without BLOB columns.
    THLVBlobManager* GetBlobManager() const { return FBlobManager.get(); }
    // nullptr unless the table is published.
    THLVPublishedUpdatesManager* GetPublishedUpdatesManager() const { return FPublishedUpdatesManager.get(); }
    // The file managers that exist, in the order rows, indexes, BLOBs, published updates.
    void ForEachFile(const std::function<void(THLVTableFileManager&)>& AAction) const;

    // The row file always, the index file for a table with indexes, the BLOB file for a table with BLOB columns, the published-updates file for a published
    // table.
    virtual void CreateFileManagers();
    virtual void FreeFileManagers();
    void InitializeFileHeaders();
    // Whether the table's files exist (the BLOB file only for a table with BLOB columns, the published-updates file
    // only for a published table).
    bool Exists();
    // Opens the files under the read lock when they exist; otherwise creates them under the transaction and write
    // locks, testing again under the transaction lock so that two sessions or processes create them once. Hot
    // commit journals are rolled back first, under the transaction and write locks.
    void OpenOrCreateFiles();
    // The lock manager of the database lock file through which the table's object locks go (none: every lock is
    // taken as granted).
    THLVLockManager* LockManager() const { return FLockManager; }
    void SetLockManager(THLVLockManager* AValue) { FLockManager = AValue; }
    void CreateAndOpenFiles();
    void OpenFiles();
    void CloseFiles();
    void StartWritingFiles();

    // Whether another session changed the table's files (rows and BLOBs; the caches of a changed file are dropped).
    virtual bool CheckForChanges(bool AManualRefresh);
    // Inside a transaction each file only counts the change; otherwise each file flushes. When one fails, every
    // file forgets what it had not written and the error passes on.
    virtual void Write(bool AFlushAfterWrite);
    void Flush() { Write(true); }
    virtual void StartTransaction();
    // Writes every file's changes as one whole: through a commit journal on disk files (see hlvjournal.h).
    virtual void Commit(bool AFlushAfterCommit);
    virtual void Rollback();
    // Ends the table's transaction whether its commit succeeded or not: the files write normally again.
    void EndTransactionFiles();

    // A batch buffers every change of the table until FlushBatchUpdate or EndBatchUpdate writes them as one whole;
    // AbortBatchUpdate drops them. Nothing when the table is already in a transaction.
    void BeginBatchUpdate();
    void FlushBatchUpdate();
    void EndBatchUpdate();
    void AbortBatchUpdate();
    bool InBatchUpdate() const;

    // Whether commits of this table go through a journal (disk files of a table that is not temporary).
    bool UsesJournal() const;
    // The folder of the table's files, where its commit journals live.
    String FilesFolder() const;
    // Rolls back the hot journals of the table's folder (done before any of its files is read).
    void RecoverJournals();
    // Runs AWrite, which flushes the changes of the managers' files, as one commit: the before-images of every file
    // go to one journal first; when AWrite fails, the journal puts the files back and their changes are discarded.
    static void WriteAsOneCommit(const std::vector<THLVTableManager*>& AManagers, const std::function<void()>& AWrite);

    // Code 100 "There is an error in the metadata for the %s %s (%s)" with the table's type name and name.
    [[noreturn]] virtual void RaiseMetadataError(const String& ADetail);
    // The same with "A write operation did not complete and a repair is required".
    [[noreturn]] virtual void RaiseRepairRequired();

    // Reads one BLOB value (decompressing it with ADecompress).
    virtual void ReadBlobStream(int32_t ARowVersion, int32_t ABlockNumber, THLVMemoryStream& ABlobStream,
                                bool ADecompress);
    // Writes one BLOB value (compressed at ABlobCompression when above 0); answers its first block and stored size.
    // An empty value without a block writes nothing.
    virtual void WriteBlobStream(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& ABlobStream,
                                 int32_t ABlobCompression, int32_t& ACompressedSize);
    // Evaluates a computed or generated column's expression with ARowValues as the current row; the result goes to
    // ATarget when it is given. Nothing here: the evaluator supplies it.
    virtual void EvaluateColumnExpression(THLVRowValues& ARowValues, THLVExprToken* AExpression, THLVValue* ATarget);

private:
    THLVLockManager* FLockManager = nullptr;
    // A failed commit whose journal could not put the files back: the journal is left hot, and no later commit of
    // this table may write before it is rolled back (its before-images would otherwise undo that commit later).
    bool FRecoveryPending = false;
    // After a failed commit: every file forgets its unwritten changes, reads its header again and drops its whole
    // cache (buffers written before the failure were put back on disk by the journal).
    void ResetAfterFailedCommit();
    // Rolls back a journal left by an earlier failed commit of this table and drops the caches (done when a row
    // change, transaction or batch starts; a commit that meets such a journal fails after rolling it back).
    void RecoverPendingJournal();
    void LockTable(int32_t ALockType);
    void UnlockTable(int32_t ALockType);
    // Runs AAction holding the lock; released in reverse also when AAction fails.
    void UnderTableLock(int32_t ALockType, const std::function<void()>& AAction);
    THLVDatabaseManager* FDatabaseManager;
    THLVBaseTable* FTable;
    std::unique_ptr<THLVRowsetManager> FRowsetManager;
    std::unique_ptr<THLVIndexManager> FIndexManager;
    std::unique_ptr<THLVBlobManager> FBlobManager;
    std::unique_ptr<THLVPublishedUpdatesManager> FPublishedUpdatesManager;
    std::unique_ptr<THLVMemoryStream> FBlobCompressStream;
};

// The open tables of a transaction, in handle order: start, commit (one journal over every file of every table) and
// roll back together.
class THLVTableManagers {
public:
    void Add(THLVTableManager* AManager) { FItems.push_back(AManager); }
    void Clear() { FItems.clear(); }
    const std::vector<THLVTableManager*>& Items() const { return FItems; }
    void StartTransaction();
    void Commit(bool AFlushAfterCommit);
    void Rollback();

private:
    std::vector<THLVTableManager*> FItems;
};

} // namespace hlv
