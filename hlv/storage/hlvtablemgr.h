// The open table as its files see it: the table definition, the database and session it is used in, its file
// managers, the change check that every cache miss runs, the writing of pending changes, transactions over the
// files, the metadata errors, and the BLOB and computed-column services that its row values call. The table manager
// proper (opening steps and locks, batches, row changes with key enforcement, triggers) builds on this class.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvstream.h"
#include "hlv/storage/hlvvirtualtablemgr.h"

namespace hlv {

class THLVBaseTable;
struct THLVCursorDefinition;
class THLVContainedIndexKeyValues;
class THLVBlobManager;
class THLVCatalogObject;
class THLVColumn;
class THLVConstraint;
class THLVTrigger;
class THLVUser;
class THLVIndex;
class THLVIndexKeyValues;
class THLVIndexNavigator;
class THLVNavigator;
class THLVKeyValues;
class THLVRowLocks;
class THLVRowsetNavigator;
class THLVRowsetRow;
class THLVRowsetRowValues;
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
class THLVSparseBitmap;
class THLVTableFileManager;
class THLVValue;
class THLVWordList;

// A cursor whose step left the reading of its row to the row's first use: the table manager has it read before
// the table's rows change (a row change, an empty, a rollback), so that the cursor sees the row as it was when the
// cursor stepped onto it.
class THLVPendingRowOwner {
public:
    virtual void PlacePendingRow() = 0;

protected:
    ~THLVPendingRowOwner() = default;
};

// What a row change's constraint check (THLVTableManager::CheckConstraints) has to check on a table, worked out from
// the table's definition once and used for every row until the definition changes: the required columns, the
// constraints that are not hidden with the numbers of their enforcing indexes, and the primary-key and unique indexes
// that enforce no constraint. It is valid while the catalog's definition stamp (HLVDefinitionStamp) and the counts of
// the table's lists are what they were when it was built.
struct THLVConstraintPlan {
    struct TCheck {
        // The constraint checked (not hidden), or nullptr for an index that enforces no constraint.
        THLVConstraint* Constraint = nullptr;
        // The index whose key is checked: the constraint's enforcing index (nullptr for a check constraint).
        THLVIndex* Index = nullptr;
        // The index's number in the table; -1 where there is none (a check constraint, or an enforcing index that
        // is not among the table's indexes: the check raises the metadata error then).
        int32_t IndexNumber = -1;
        // The constraint's type, or the index's type for an index.
        int32_t Type = 0;
        // Every column of the key is a required column: once those passed, the key holds no NULL.
        bool KeyNeverNull = false;
    };
    bool Built = false;
    uint64_t Stamp = 0;
    int32_t ColumnCount = 0;
    int32_t ConstraintCount = 0;
    int32_t IndexCount = 0;
    // Row-value positions of the required columns, in column order, with the column for the error.
    std::vector<std::pair<int32_t, THLVColumn*>> RequiredColumns;
    // In the table's constraint order.
    std::vector<TCheck> Constraints;
    // In the table's index order.
    std::vector<TCheck> Indexes;
    // When an insert's checks are the required columns and one key of one column (the only entry of Constraints
    // and Indexes, a primary or unique key on an index numbered below 64): that check (IndexNumber -1: not so),
    // and its key column's row-value position, whose required check a present key makes needless.
    TCheck InsertKey;
    int32_t InsertKeyPosition = -1;
};

class THLVTableManager : public THLVVirtualTableManager {
public:
    THLVTableManager(THLVDatabaseManager* ADatabaseManager, THLVBaseTable* ATable);
    ~THLVTableManager() override;

    THLVBaseTable* Table() const { return FTable; }
    THLVEngineManager* EngineManager() const;

    // ---- Lifecycle steps of a counted open (see THLVSchemaObjectManager) -------------------------------------------
    // Only when the session keeps tables open, for a table that is neither temporary nor exclusively locked.
    bool CanKeepOpen() override;
    // The table compiled, the file managers, navigators and key buffers made, the files opened (or created), and a
    // table that takes part in the running transaction joins it.
    void OpenObject() override;
    // Unless in a transaction: every file drops its cache and reads its header again, under the read lock.
    void ReopenObject() override;
    // An information table marked not loaded, the row locks released, the files closed, the navigators, key buffers
    // and file managers freed.
    void CloseObject() override;
    bool InTransaction() const override;
    // Whether the table takes part in the database's running transaction (then an open joins it).
    virtual bool JoinsTransaction() { return false; }
    THLVFileManager* FileManager() const;

    THLVRowsetManager* GetRowsetManager() const override { return FRowsetManager.get(); }
    // Values an alteration could not convert to their column's new type (each became NULL), since the last reset.
    int32_t NullConversions() const { return FNullConversions; }
    void ResetNullConversions() { FNullConversions = 0; }
    // nullptr for a table without indexes.
    THLVIndexManager* GetIndexManager() const { return FIndexManager.get(); }
    // nullptr without BLOB columns.
    THLVBlobManager* GetBlobManager() const { return FBlobManager.get(); }
    // nullptr unless the table is published.
    THLVPublishedUpdatesManager* GetPublishedUpdatesManager() const { return FPublishedUpdatesManager.get(); }
    // The file managers that exist, in the order rows, indexes, BLOBs, published updates.
    void ForEachFile(const std::function<void(THLVTableFileManager&)>& AAction) const;
    // The same four file managers in that order, nullptr for those that do not exist.
    std::array<THLVTableFileManager*, 4> Files() const;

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
    void CreateAndOpenFiles();
    void OpenFiles();
    void CloseFiles();
    void StartWritingFiles();

    // Whether another session changed the table's files (rows and BLOBs; the caches of a changed file are dropped).
    virtual bool CheckForChanges(bool AManualRefresh);

    // ---- Change word of the database's table files (see THLVTableFileManager::FilesChangeWord) ----
    // Whether CheckForChanges would read nothing: no header of the database's table files was written since each
    // file of this table read its own (no file operation, no lock).
    bool FilesUnchanged() const;
    // Raises the word of the database's lock file by one (journal rollbacks write whole headers of several tables).
    void RaiseFilesChangeWord();
    // Rolls back the hot journals of the table's folder, each between two raises of the word (waiting for one that
    // another process is rolling back when it covers a file of this table); answers how many of those rolled back
    // covered a file of this table.
    int32_t RecoverJournalsRaising();
    // Rolls back the hot journals of the table's folder that writers which died left (in this or another process)
    // since this table last looked, and drops the caches when one was rolled back: the files are whole commits again.
    // Done with the table's transaction or read lock held, whenever a process goes on with a table it already has
    // open (a row change, transaction or batch starts, or a kept-open table is brought up to date): otherwise it
    // would read torn rows, and the next opener would roll the journal back over its own later commits. Cheap while
    // the database's files change word has not moved since the last look (a writer raises it before its journal
    // takes its final name); otherwise one listing of the folder.
    void RecoverHotJournals();
    // Inside a transaction each file only counts the change; otherwise each file flushes. When one fails, every
    // file forgets what it had not written and the error passes on.
    virtual void Write(bool AFlushAfterWrite);
    void Flush() { Write(true); }
    // Writes and syncs every file of the table and their folder as a durable flush does, also when the table is
    // temporary (the rebuilt copy of an altered table before its files replace the table's). When a file fails,
    // every file forgets what it had not written and the error passes on.
    void FlushDurably();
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
    // A manager whose rows no other cursor or session can reach (a statement's own result table while it is
    // filled) takes no row locks, as under an exclusive table lock.
    void SetPrivateRows(bool AValue) { FPrivateRows = AValue; }

    // Whether commits of this table go through a journal (disk files of a table that is not temporary).
    bool UsesJournal() const;
    // The folder of the table's files, where its commit journals live.
    String FilesFolder() const;
    // Rolls back the hot journals of the table's folder (done before any of its files is read).
    void RecoverJournals();
    // Runs AWrite, which flushes the changes of the managers' files, as one commit: the before-images of every file
    // go to one journal first; when AWrite fails, the journal puts the files back and their changes are discarded.
    static void WriteAsOneCommit(const std::vector<THLVTableManager*>& AManagers, const std::function<void()>& AWrite);
    // After a commit: when the files change word AWord moved from AWordBefore by this thread's raises alone (taken in
    // ARaisesBefore), the managers' files and journal looks that were current at AWordBefore are current now.
    static void NoteOwnFilesChanges(const std::vector<THLVTableManager*>& AManagers, uint64_t* AWord,
                                    uint64_t AWordBefore, const THLVFilesChangeRaises& ARaisesBefore);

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

    // ---- Files as a whole ---------------------------------------------------------------------------------------------
    // Every file's cache brought up to date before a run of reads (the published-updates file too).
    void BeginBatchRead();
    // The sum of the update counters of the row, index and BLOB files (another session's change alters it), moved
    // past every value a rolled-back transaction passed through (see FRollbackShift). Read through the files' counter
    // addresses, which follow every creation and release of a file manager.
    int32_t GetUpdateCounter() const { return static_cast<int32_t>(FileCounterSum() + FRollbackShift); }
    // Bytes of the row, index and BLOB files, and with AIncludeUpdates of the published-updates file.
    int64_t GetFileSizes(bool AIncludeUpdates) const;
    void MarkFilesChanged();
    // The chosen files of the table, each kind by its own file manager made for the operation (the table's files
    // need not be open): rename; backup copies (with AUseRename the files are moved, else the open files are copied);
    // the BLOB and published-updates files only when the table has them or with AForceAll. Dropping never fails.
    void Rename(const String& ANewName, bool ARenameRows, bool ARenameIndexes, bool ARenameBlobs, bool ARenameUpdates);
    void CreateBackupCopy(bool AUseRename, bool ABackupRows, bool ABackupIndexes, bool ABackupBlobs,
                          bool ABackupUpdates, bool AForceAll);
    void RestoreBackupCopy(bool AUseRename, bool ARestoreRows, bool ARestoreIndexes, bool ARestoreBlobs,
                           bool ARestoreUpdates);
    void DropBackupCopy(bool ADropRows, bool ADropIndexes, bool ADropBlobs, bool ADropUpdates, bool AForceAll = false);
    // Puts the chosen kinds of ASource's files (another table's, closed) in place of this table's: every chosen kind
    // of this table's files moves aside as its backup copy (a stale backup copy of that kind goes, also of a kind
    // the table does not have now), then ASource's files take the table's names, and the folder is synced. When a
    // step fails, every kind already moved is put back as it was (ASource's files that came in are deleted) and the
    // error passes on. The backup copies stay: RestoreReplacedFiles undoes the whole replacement, DropBackupCopy
    // ends it.
    void ReplaceFiles(THLVTableManager& ASource, bool ARows, bool AIndexes, bool ABlobs, bool AUpdates);
    // Undoes a ReplaceFiles of the same kinds: the files that came in are deleted, the backup copies take their
    // names again.
    void RestoreReplacedFiles(bool ARows, bool AIndexes, bool ABlobs, bool AUpdates);
    void Drop(bool AForceAll);

    // A transaction with a failed row change is rolled back and its commit refused.
    static void RefuseDoomedCommit(const std::vector<THLVTableManager*>& AManagers);

    // ---- Navigators and key buffers ----------------------------------------------------------------------------------
    // The row navigator and, per index N, a navigator and a key buffer (a text index's buffer owns its value).
    void CreateNavigators() override;
    void FreeNavigators();
    THLVRowsetNavigator* RowsetNavigator() const { return FRowsetNavigator.get(); }
    THLVIndexNavigator* IndexNavigator(int32_t AIndexNumber) const;
    THLVIndexKeyValues& KeyValues(int32_t AIndexNumber) const;

    // ---- Rows placed on first use ------------------------------------------------------------------------------------
    // The owners of pending rows (see THLVPendingRowOwner); an owner is noted once and removed when its row is
    // placed or the owner goes.
    void AddPendingRow(THLVPendingRowOwner* AOwner) { FPendingRows.push_back(AOwner); }
    void RemovePendingRow(THLVPendingRowOwner* AOwner);
    // Every pending row placed (each owner removed before its row is read).
    void PlacePendingRows()
    {
        if (!FPendingRows.empty())
            PlaceEveryPendingRow();
    }

    // ---- Navigators of closed cursors ------------------------------------------------------------------------------
    // A cursor that closes leaves its own navigators here for the next cursor on the table (making them, with their
    // page and row buffers, costs more than a search by key). A few are kept; they go with the table's navigators.
    void KeepSpareNavigator(std::unique_ptr<THLVNavigator> ANavigator);
    // The first kept navigator that AFits accepts, taken out; nullptr when none does.
    std::unique_ptr<THLVNavigator> TakeSpareNavigator(const std::function<bool(THLVNavigator&)>& AFits);
    // The same for a closing indexed cursor's copies of the table's definition (columns, bookmark columns,
    // indexes): one is kept, with the table's checksum then, unless the table has computed columns (a cursor
    // compiles its own).
    void KeepSpareDefinition(std::unique_ptr<THLVCursorDefinition> ADefinition);
    // The kept copies while the table's definition is the one they were made from (the same checksum, and the same
    // columns and indexes by name and type) in that character set; nullptr otherwise.
    std::unique_ptr<THLVCursorDefinition> TakeSpareDefinition(int32_t ACharacterSet);
    // The same for the key objects of a closing cursor's key ranges (each made for one of the table's indexes).
    void KeepSpareKey(std::unique_ptr<THLVContainedIndexKeyValues> AKey);
    // A kept key of that index and character set, reset (every value NULL, row ID 0); nullptr when none.
    std::unique_ptr<THLVContainedIndexKeyValues> TakeSpareKey(THLVIndex* AIndex, int32_t ACharacterSet);

    // ---- Row locks and refresh (a one-byte lock of the row file per row) -----------------------------------------------
    // Locks a row for an owner, retrying RowLockRetries times after RowLockWait ms; inside a transaction a lock
    // kept for the transaction is taken over. Every row-lock operation succeeds at once on an exclusively locked
    // table.
    bool LockRowInternal(THLVBaseObject* ALockOwner, int32_t ARowNumber, bool AKeepTrans);
    // Releases a row lock; inside a transaction a lock with the keep flag stays until the transaction ends.
    bool UnlockRowInternal(int32_t ARowNumber);
    bool IsRowLocked(int32_t ARowNumber, bool AIncludeTransaction) const;
    // The rows a statement has found and is about to lock and change, in any order (an UPDATE or DELETE finds all
    // of its rows before the first change). While a transaction's row locks are held as spans, a row locked past a
    // span takes the bytes up to the next planned rows in the same call (see LockPlannedRows); the statement forgets
    // its plan when it ends. Outside a transaction nothing is kept.
    void PlanRowLocks(const std::vector<int32_t>& ARows);
    void ForgetPlannedRowLocks() noexcept { FPlannedRowLocks.clear(); }
    // A row inserted in a transaction stays locked until the transaction ends. AUnreachable: the session held the
    // table's transaction lock before the insert (see FInsertedRows).
    void KeepInsertedRowLock(int32_t ARowNumber, bool AUnreachable = false);
    // 1006 when the lock cannot be released.
    void Unlock(int32_t ARowNumber) override;
    // The locks of an owner (nullptr: every owner); inside a transaction only nullptr does anything, releasing the
    // locks kept for the transaction. 1006 when a release fails.
    void UnlockAll(THLVBaseObject* ALockOwner);
    // Whether a cached row is still the same: 0 the same, 1 deleted (or gone), 3 modified, 5 another row. The row
    // navigator is left on the row.
    int32_t CheckRow(int32_t ARowNumber, int32_t ARowVersion, int32_t ARowUpdateCounter, int32_t ARowID,
                     bool ASkipRowModifiedCheck, bool AForceRowModifiedCheck);
    // CheckRow, raising 1007, 1008 or 1012.
    void Refresh(int32_t ARowNumber, int32_t ARowVersion, int32_t ARowUpdateCounter, int32_t ARowID,
                 bool ASkipRowModifiedCheck, bool AForceRowModifiedCheck) override;
    // Locks the row for ARowOwner (1005 when another owner or session holds it), then checks it as Refresh does
    // (unlocking it before an error). False when the owner held the lock already (nothing checked).
    bool LockAndRefresh(THLVBaseObject* ARowOwner, int32_t ARowNumber, int32_t ARowVersion, int32_t ARowUpdateCounter,
                        int32_t ARowID, bool ASkipRowModifiedCheck, bool AForceRowModifiedCheck,
                        bool AKeepTransactionLock) override;
    // 1010 (after unlocking ALockedRowNumber) when the locked row is not the current one.
    void CheckLockVisibility(int32_t ALockedRowNumber, int32_t ARowNumber);
    // One of the row errors 1005 to 1012 with the table's type name and name.
    [[noreturn]] void RaiseRowError(int32_t ACode, const char16_t* ATemplate);

    // ---- Row changes and keys ----------------------------------------------------------------------------------------
    // Stores a new row: version, row ID (unless AKeepExistingValues), identity values, the constraint checks, the
    // row, every index key, then the write (one commit outside a transaction). A failure after the first file change
    // drops every file's unwritten changes; inside a transaction it also dooms the transaction (its commit fails
    // and rolls back), since the caches then hold half a row change.
    void InsertRow(THLVRowValues& ANewRowValues, int32_t& ANewRowNumber, int32_t& ANewRowVersion,
                   int32_t& ANewRowUpdateCounter, bool AKeepExistingValues) override;
    // The row navigator stands on the stored row (Refresh or LockAndRefresh put it there): its values are the old
    // ones. Only the indexes whose key changed are touched.
    void UpdateRow(THLVRowValues& AExistingRowValues, int32_t AExistingRowNumber, int32_t AExistingRowVersion,
                   int32_t& AExistingRowUpdateCounter) override;
    void DeleteRow(THLVRowValues& AExistingRowValues, int32_t AExistingRowNumber, int32_t AExistingRowVersion,
                   int32_t& AExistingRowUpdateCounter) override;
    // The key of index N from the row's values (referred to, not copied); the row ID only when asked and the index
    // is not a primary key.
    void BuildKey(THLVRowValues& ARowValues, int32_t AIndexNumber, bool AWithRowID);
    bool AllKeyValuesNull(int32_t AIndexNumber) const;
    bool AnyKeyValueNull(int32_t AIndexNumber) const;
    // A key column of index N whose new value is marked modified and differs from the stored row's value.
    bool KeyChanged(THLVRowValues& ARowValues, int32_t AIndexNumber);
    // Whether index N holds the key on a row other than AExcludeRowNumber (0: any row). AAfterLastEntry, when
    // given, tells whether the answer came from the key ordering after the index's last entry; with AKeepLeaf the
    // index navigator then keeps that last leaf in use for the key's insert (see ReleaseKeptLeaves).
    bool KeyExists(THLVKeyValues& AKeyValues, int32_t AIndexNumber, int32_t AExcludeRowNumber,
                   bool* AAfterLastEntry = nullptr, bool AKeepLeaf = false);
    // AAfterLastEntry: the row's key was just found to order after the index's last entry (see
    // FKeysAfterLastEntry). AKeyBuilt: the key buffer still holds the key BuildKey made from these values (see
    // FKeysBuilt); only the row ID is set then.
    void InsertKey(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber, bool AAfterLastEntry = false,
                   bool AKeyBuilt = false);
    // The uniqueness check of an inserted row found its key of index N after the index's last entry (and the
    // index navigator keeps the last leaf, or the key's number, for the insert).
    void NoteKeyAfterLastEntry(int32_t AIndexNumber);
    // Gives back what the navigators kept (a leaf or a number) for the indexes in FKeysAfterLastEntry; clears it.
    void ReleaseKeptLeaves() noexcept;
    // The uniqueness check of an inserted row built its key of index N from the row's values and left it in the
    // key buffer (FKeysBuilt), finding it after the last entry or not.
    void NoteInsertKeyChecked(int32_t AIndexNumber, bool AAfterLastEntry);
    void DeleteKey(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber);
    void UpdateKey(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber);
    // A text index holds one key per word of the row's text (its first column's value, split by the built-in word
    // scanner and cut to the index's word length), each with the row ID. The three key operations above run these
    // for a text index; an update touches only the words that come or go.
    std::unique_ptr<THLVWordList> BuildWordList(THLVRowValues& ARowValues, int32_t AIndexNumber);
    void InsertTextKeys(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber);
    void DeleteTextKeys(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber);
    void UpdateTextKeys(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber);
    // Next identity values into the identity columns (always generated, or generated by default and NULL).
    void AssignIdentity(THLVRowValues& ARowValues);
    // The generated columns' values through EvaluateColumnExpression: all of them (insert), those that call
    // functions, or those marked modified (update). Nothing while the table's generated columns are disabled.
    void ComputeGenerated(THLVRowValues& ARowValues, bool AAll);
    // Each defaulted column whose value is NULL gets its default expression's value (not for a cached table or
    // while defaults are disabled).
    void AssignDefaultValues(THLVRowValues& ARowValues);
    // Whether the table has identity, generated or defaulted columns for AssignIdentity, ComputeGenerated and
    // AssignDefaultValues to fill (false: none of the three has anything to do for any row), worked out again
    // whenever the definition stamp has moved.
    bool InsertFillsColumns()
    {
        if (FInsertFillStamp != HLVDefinitionStamp())
            NoteInsertFill();
        return FInsertFills;
    }
    // Check kinds: 0 insert, 1 update, 2 delete, 4 verification of a stored row. Required columns (1004), then
    // every constraint of the table in order (CheckConstraint), then the primary-key and unique indexes that
    // enforce no constraint (1004 "Duplicate key ..."). On failure the referenced rows' locks are released first.
    virtual void CheckConstraints(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AKind, bool ADelayedOnly);
    // One constraint (hidden ones are skipped): primary and unique keys (new key unique, and no foreign key still
    // referring to a changed or deleted key), foreign keys (the referenced key exists and its row is locked until
    // the row change ends, or inside a transaction until the transaction ends) and checks (false fails, NULL
    // passes). In delayed mode only foreign keys are checked. AIndexNumber: the number of the constraint's enforcing
    // index when the caller has looked it up already (-1: looked up here).
    void CheckConstraint(THLVConstraint* AConstraint, THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AKind,
                         bool ADelayedOnly, int32_t AIndexNumber = -1);
    // The table's constraint plan, built again first when the definition changed since it was built (the row
    // paths may use it for what they check or insert per row).
    const THLVConstraintPlan& ConstraintPlan();
    // Forgets the constraint plan (the next row change builds it again).
    void ResetConstraintPlan() { FConstraintPlan.Built = false; }
    // Unlocks the referenced rows that the foreign-key checks of this table locked (1006 when one fails).
    void ReleaseConstraintLocks();
    // On the referenced table's manager: locks the row under index N's navigator for the foreign-key check (kept
    // for the transaction); true at once on an exclusively or transaction-locked table.
    bool LockConstraintRow(int32_t AIndexNumber);
    // Releases every row that LockConstraintRow locked; false when an unlock failed.
    bool UnlockConstraintRows();
    // Checks every stored row in delayed mode (foreign keys and required columns), logging the first failing row
    // with AErrorTemplate (its primary key as text, the error) before the error passes on. False when the client
    // stopped it.
    bool CheckAllRows(int32_t AKind, const String& AStatusText, const String& AErrorTemplate);
    // Deletes every row (one commit, or part of the transaction). Unless AIgnoreConstraints each stored row is
    // checked first, and the table is refused (1004) while a foreign key of another table still refers to its
    // rows. False when the client stopped the check.
    bool Empty(bool AIgnoreConstraints);
    // The open manager of another table of the database in this session (nullptr: not open). The session layer
    // answers through OnGetTableManager; a foreign key to or from a table that is not open fails with 402.
    std::function<THLVTableManager*(THLVBaseTable*)> OnGetTableManager;
    virtual THLVTableManager* GetTableManager(THLVBaseTable* ATable);
    // Evaluates a check constraint's condition with ARowValues as the current row into AResult (through
    // EvaluateColumnExpression; a result left NULL passes).
    virtual void EvaluateCheckExpression(THLVRowValues& ARowValues, THLVConstraint* AConstraint, THLVValue& AResult);
    [[noreturn]] virtual void RaiseNullColumnError(THLVColumn* AColumn);
    // 1004 "The <constraint type> <name> for the <table type> <table> has been violated (<detail>)".
    [[noreturn]] virtual void RaiseConstraintViolation(const String& AConstraintTypeName, const String& AConstraintName,
                                                       const String& ADetail);
    // The same for a catalog constraint; one with its own error message raises its own code and message instead.
    [[noreturn]] void RaiseConstraintViolation(THLVConstraint* AConstraint, const String& ADetail);
    // 1005 / 1006 with the violation's template.
    [[noreturn]] void RaiseConstraintLockError(THLVConstraint* AConstraint, const String& ADetail);
    [[noreturn]] void RaiseConstraintUnlockError(THLVConstraint* AConstraint, const String& ADetail);
    // 402 "The <type> <name> must be open in order to perform this operation (CHECK CONSTRAINT)".
    [[noreturn]] void RaiseTableNotOpenError(THLVBaseTable* ATable);

    // ---- Index builds and row access ---------------------------------------------------------------------------------
    // Inserts the key of every stored row into index N; with ARemoveDuplicateRows a row whose key is a duplicate is
    // marked deleted instead. Any other error fails the build. False when the client stopped it.
    bool BuildIndex(int32_t AIndexNumber, bool ARemoveDuplicateRows);
    // Keys of a plain index of one whole-number column (NumberKeyIndex) kept to be added in the index's order at
    // once: each goes to the end of the tree's rightmost leaf, where keys added as their rows come would each descend
    // to a leaf anywhere.
    struct TNumberKey {
        // While every key and row ID fits in 32 bits (Packed), the key with its sign bit flipped (its bits inverted
        // for a descending column) above the row ID: numbers that order as the entries do; else the key itself.
        uint64_t Value;
        int32_t RowID;
        int32_t Number;
    };
    struct TNumberKeys {
        int32_t Index = -1;
        int32_t Position = -1;
        bool Descending = false;
        bool Packed = true;
        // SortNumberKeys put Keys and Nulls in the index's order.
        bool Sorted = false;
        std::vector<TNumberKey> Keys;
        // The rows whose key is NULL (Value unused).
        std::vector<TNumberKey> Nulls;
    };
    bool NumberKeyIndex(int32_t AIndexNumber) const;
    TNumberKeys StartNumberKeys(int32_t AIndexNumber) const;
    static void KeepNumberKey(TNumberKeys& AKeys, THLVRowValues& AValues, int32_t ANumber);
    // Puts the NULL keys in row ID order, and the others by key (reversed for a descending column), then row ID: the
    // index's order within each (the index puts NULL below every key, so last for a descending column).
    static void SortNumberKeys(TNumberKeys& AKeys);
    // False when the progress check (reported from AProgressFrom on; -1: none) stopped it.
    bool AddNumberKeysInOrder(TNumberKeys& AKeys, int32_t AProgressFrom);
    // BuildIndex for such an index: its keys read in one walk, then added in order.
    bool BuildNumberIndexInOrder(int32_t AIndexNumber);
    // From now on InsertRow keeps the keys of such an index AIndexNumber instead of adding them, until
    // AddDeferredKeys adds them in order (DropDeferredKeys forgets them, for a build that failed). For a table that
    // nothing reads through the index in between (a query's result while it is built); room is made for
    // AExpectedRows keys at once. False, with nothing changed, for another index or while keys are kept.
    bool DeferNumberKeys(int32_t AIndexNumber, int32_t AExpectedRows);
    void AddDeferredKeys();
    void DropDeferredKeys() noexcept { FDeferredKeys.reset(); }
    // From now on InsertRow adds no keys to index AIndexNumber (-1: to every index again): the caller adds each
    // row's key itself (InsertKey), in the index's order with the navigator filling its leaves, once the rows are
    // in. For a table that nothing reads through the index in between (a query's result while it is built).
    void SkipIndexKeys(int32_t AIndexNumber) noexcept { FSkippedKeys = AIndexNumber; }
    // Adds index N (already in the table's index list) and builds it (unless ACreateEmpty); on failure or a stop
    // the index file's backup copy is put back and the navigator and key buffer go.
    // With ARemoveDuplicateRows the later rows of a duplicate primary or unique key are deleted.
    bool CreateIndex(int32_t AIndexNumber, bool ACreateEmpty, bool ARemoveDuplicateRows = false);
    bool IndexBuildDeletedRows() const { return FIndexBuildDeletedRows; }
    // A change of index N: its backup copy and an emptied index first, then the rebuild (committed as one; on
    // failure or a stop the backup copy is put back) or the cancel (the backup copy put back).
    void BeginAlterIndex(int32_t AIndexNumber);
    bool EndAlterIndex(int32_t AIndexNumber, bool ARemoveDuplicateRows);
    void CancelAlterIndex(int32_t AIndexNumber);
    // Removes index N from the file (the table's index list still counts it); the later navigators and key
    // buffers move down. With ACreateBackup a failure puts the index file back.
    bool DropIndex(int32_t AIndexNumber, bool ACreateBackup);
    void BackupIndexFile();
    void RestoreIndexBackupCopy();
    void DropIndexBackupCopy();
    // Each file drops its cache and reads its header again.
    void ReloadFiles();
    // Row ARowNumber assigned to ARow; false past the last row.
    bool GetRowByNumber(int32_t ARowNumber, THLVRowsetRow& ARow) override;
    // The navigator of index N to its first / next key, the row it points at assigned to ARow.
    bool FirstIndexRow(THLVRowsetRow& ARow, int32_t AIndexNumber);
    bool NextIndexRow(THLVRowsetRow& ARow, int32_t AIndexNumber);
    void GetIndexRow(THLVRowsetRow& ARow, int32_t AIndexNumber);
    // An exact search of index N for the key of ARowValues; when found and AAssignRow the row goes to ARow.
    bool FindIndexRow(THLVRowsetRow& ARow, THLVRowValues& ARowValues, bool AAssignRow, int32_t AIndexNumber);

    // ---- Alteration ----------------------------------------------------------------------------------------------------
    // This manager holds the table as it is; the new manager the altered definition over new files (its columns know
    // their old positions, its indexes and constraints the IDs of their old counterparts). Each step answers false
    // when the client stopped it; a failing row is logged with its primary key ("The alteration could not complete
    // due to an error with the row %s (%s)") and the error passes on; a value that cannot be converted to its new
    // column becomes NULL with a log line. Only AlterIdentityColumns writes to this table's files (counters in the
    // row file's header); the caller flushes the new manager and swaps the files, or drops the new ones.
    // Every row copied into the new table through its InsertRow (new row numbers; result-set indexes dropped first).
    bool Alter(THLVTableManager* ANewTableManager);
    // Every row rewritten into the new layout at the same row number (deleted rows too, so the free chain matches).
    bool AlterRows(THLVTableManager* ANewTableManager);
    // Every stored row checked against the new table's required columns and (added or altered) check constraints.
    bool AlterCheckConstraints(THLVBaseTable* ANewTable);
    // Identity columns with AlterRestartIdentity start again from their seed.
    bool AlterIdentityColumns(THLVBaseTable* ANewTable);
    // The new index file: every index built from the rows when the index layout changed, else a copy of this one
    // without the dropped result-set indexes.
    bool AlterIndexes(THLVTableManager* ANewTableManager);
    // The enforcing indexes of dropped key constraints removed, of added and altered ones built and checked.
    bool AlterConstraints(THLVTableManager* ANewTableManager);
    // The published-update records copied (recompressed when the compression changed).
    bool AlterPublishedUpdates(THLVTableManager* ANewTableManager);
    // The table's checksum, written into every file's header at the next write.
    void AssignCheckSum(uint32_t ANewCheckSum);
    // Each file's header values from the same kind of file of ASource.
    void AssignFileHeaders(THLVTableManager& ASource);
    // This index file's bytes into the new manager's index file.
    bool CopyIndexFile(THLVTableManager* ANewTableManager);
    // On the new manager: the key of every stored row of ARows into AIndex.
    bool BuildIndexFromRows(THLVRowsetManager* ARows, THLVIndex* AIndex);
    // AIndex made the enforcing index of a key constraint: its name, type, owner and one column per constraint column.
    void SetupEnforcingIndex(THLVConstraint* AConstraint, THLVIndex* AIndex);
    // On the new manager: every stored row of ARows checked against the constraint and its key inserted.
    bool AddKeyConstraintRows(THLVRowsetManager* ARows, THLVConstraint* AConstraint);
    // 1004 (or the column's own error) for a required column of ATable that is NULL in the row.
    void CheckRequiredColumns(THLVBaseTable* ATable, THLVRowValues& ARowValues);
    // With ATable's added or altered check constraints: each visible one evaluated against the row (false: 1004).
    void CheckAlteredCheckConstraints(THLVBaseTable* ATable, THLVRowValues& ARowValues);
    // The row's primary key as text (its row ID for a table without one), for log lines.
    String RowKeyText(THLVRowValues& ARowValues);

    // ---- Verification, repair and optimisation (hlvtablemaint.cpp) ---------------------------------------------------
    // Checks the files (each file's own check) and, unless AStructureOnly, every stored row: string lengths, BLOB
    // references, constraints and index keys. With ARepairErrors what was found is fixed: rows cut or their BLOB
    // references cleared, rows that break a constraint deleted (logged row by row), damaged indexes rebuilt (rows
    // with duplicate unique keys deleted and logged). Findings are log lines and set AFoundErrors; false when the
    // client stopped it.
    bool Verify(bool& AFoundErrors, bool ARepairErrors, bool AStructureOnly);
    // Each file's structural check in file order, each only while the previous one answered true.
    bool VerifyFiles(bool& AFoundErrors, bool ARepairErrors);
    // "Verification error for the ..." through the session's log.
    void LogVerifyError(const String& AMessage, THLVCatalogObject* AErrorObject, bool AFixed);
    // Every stored row copied, in the order of AIndexToUse, into the new manager's files with its row ID; the
    // header values (last row ID, version, identity counters) follow. This table is not changed. False: stopped.
    bool Optimize(THLVTableManager* ANewTableManager, THLVIndex* AIndexToUse);
    bool ConstraintsDeletedRows() const { return FConstraintsDeletedRows; }

private:
    std::unique_ptr<TNumberKeys> FDeferredKeys;
    int32_t FSkippedKeys = -1;
    // InsertFillsColumns' answer and the definition stamp it was worked out under (0: not yet).
    uint64_t FInsertFillStamp = 0;
    bool FInsertFills = true;
    void NoteInsertFill();
    bool FConstraintsDeletedRows = false;
    bool VerifyKey(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber);
    bool VerifyTextKeys(THLVRowValues& ARowValues, int32_t ARowNumber, int32_t AIndexNumber);
    // The BLOB references of one row against the BLOB file (ABlocksUsed: first blocks already referred to); true
    // when the row's values were repaired.
    bool VerifyRowBlobs(THLVRowsetRow& ARow, THLVRowValues& AValues, std::vector<bool>& ABlocksUsed,
                        bool& AFoundErrors, bool ARepairErrors);
    // Rebuilds the indexes marked RequiresRebuild; after a failure the index file starts empty and every index is
    // rebuilt once more.
    bool RebuildMarkedIndexes();

    std::unique_ptr<THLVRowsetNavigator> FRowsetNavigator;
    std::vector<THLVPendingRowOwner*> FPendingRows;
    void PlaceEveryPendingRow();
    std::vector<std::unique_ptr<THLVIndexNavigator>> FIndexNavigators;
    std::vector<std::unique_ptr<THLVIndexKeyValues>> FKeyValues;
    // The indexes (the first 64) whose key the running row insert's uniqueness check found after the last entry,
    // so that the key's insert appends it (or the number the check read) to the leaf the check kept, without
    // fetching or comparing it again: set by CheckConstraints, used and cleared by InsertRow (which gives back what
    // was kept for the inserts that do not take place).
    uint64_t FKeysAfterLastEntry = 0;
    // The indexes (the first 64) whose key buffer holds the key the running row insert's uniqueness check built
    // from the row's values (without row ID): set by CheckConstraints, cleared by every other BuildKey of the index
    // and by the text-key loop, used and cleared by InsertRow.
    uint64_t FKeysBuilt = 0;
    std::vector<std::unique_ptr<THLVNavigator>> FSpareNavigators;
    std::unique_ptr<THLVCursorDefinition> FSpareDefinition;
    uint32_t FSpareDefinitionCheckSum = 0;
    std::vector<std::unique_ptr<THLVContainedIndexKeyValues>> FSpareKeys;
    std::unique_ptr<THLVRowLocks> FRowLocks;
    std::unique_ptr<THLVRowLocks> FTransactionRowLocks;
    // Whether FTransactionRowLocks may hold rows: set where a lock is kept for the transaction, cleared where all of
    // them were released. While false it holds none (an insert then asks it nothing).
    bool FTransactionRowLocksUsed = false;
    // Row-lock escalation. Every row lock is a byte of the row file, and the kernel walks the file's list of locks
    // on each lock, so a transaction of n scattered row locks would cost n^2. Once a transaction holds
    // RowLockEscalation of them on this table, it also locks the bytes between them (the kernel keeps one owner's
    // adjacent ranges as one entry); from then on a row inside the covered spans is locked and unlocked in memory
    // (every byte in them stays held until the transaction ends), and a row outside takes its byte and the bytes
    // up to the nearer span. A span's bytes that another holds stay out of it. Other processes still find every
    // row this transaction locked (and the rows between) held.
    bool LockRowByte(int32_t ARowNumber);
    bool UnlockRowByte(int32_t ARowNumber);
    bool RowByteCovered(int32_t ARowNumber) const;
    void EscalateRowLocks(int32_t ANewRowNumber);
    void CoverLockedRow(int32_t ARowNumber);
    // The row's byte and the bytes between it and the span CoverLockedRow would join, in one lock: false, with
    // nothing locked, when the row touches a span or the lock fails.
    bool LockRowWithGap(int32_t ARowNumber);
    // A row past a span whose statement planned further rows after it: the bytes from the span up to the last of
    // the next RowLockPlanAhead planned rows (never into the next span) in one lock, so that those rows find their
    // bytes covered. False, with nothing locked, when no planned row follows or the lock fails (another holds a byte
    // there): the row then takes the ways above. The bytes held once the planned rows are all locked are those the
    // rows would hold one by one; only a statement that stops early leaves its later planned rows held until the
    // transaction ends.
    bool LockPlannedRows(int32_t ARowNumber);
    // The rows of the running statement's plan, ascending (PlanRowLocks).
    std::vector<int32_t> FPlannedRowLocks;
    // Gives back the spans at the transaction's end, but for the bytes of the rows still locked (FRowLocks), which
    // outlive it.
    bool ReleaseRowLockSpans();
    // Row bytes locked in the row file during the transaction (before escalation).
    int32_t FTransactionFileLocks = 0;
    bool FRowLocksEscalated = false;
    std::map<int32_t, int32_t> FRowLockSpans; // first row -> last row
    // Rows inserted by this transaction while its session holds the table's transaction lock, locked in this
    // manager only: until the transaction ends (and the lock with it) no other session or process can write the
    // table, and the new rows exist only in this manager's cache, so nobody else can reach them and a lock in the
    // row file would guard nothing. Such a row counts as kept for the transaction; an owner that takes it over
    // takes the row file's lock then (it may outlive the transaction).
    std::unique_ptr<THLVSparseBitmap> FInsertedRows;
    // The session holds the table's transaction lock for the whole of its transaction.
    bool TransactionLockHeld() const;
    bool FIndexBuildDeletedRows = false;
    // AlterIndexes built every index of this (new) table's index file from the rows.
    bool FIndexBuiltByAlter = false;
    int32_t FNullConversions = 0;
    bool IsTextIndexNumber(int32_t AIndexNumber) const;
    void ForEachTextKey(const THLVWordList& AWords, int32_t ARowID, int32_t AIndexNumber,
                        const std::function<void(THLVIndexKeyValues&)>& AAction);
    // The rows this manager locked for the foreign-key checks of other row changes (or of its own).
    std::vector<int32_t> FConstraintRowLocks;
    // The managers (with the foreign key that did it) in which this manager's row change locked referenced rows.
    std::vector<std::pair<THLVTableManager*, THLVConstraint*>> FConstraintLockTargets;
    void NoteConstraintLock(THLVTableManager* AManager, THLVConstraint* AConstraint);
    // Whether identity, generated and default values are assigned to the column: always, except in a table being
    // rebuilt by an alteration, which fills only the columns it adds.
    bool ColumnValueAssigned(THLVColumn* AColumn) const;
    // The number of index AIndex in this table (metadata error 100 when it is not there).
    int32_t IndexNumberOf(THLVIndex* AIndex);
    // The manager of another table, or 402.
    THLVTableManager* RequireTableManager(THLVBaseTable* ATable);
    // The transaction lock that a batch holds until its end.
    bool FBatchTransactionLock = false;
    void ReleaseBatchLock();
    // A row change failed part-way inside the transaction: its commit must not write.
    bool FTransactionDoomed = false;
    bool FPrivateRows = false;
    bool RowLocksNeeded() const;
    // Runs a row change: the transaction lock around it, the write under the write lock, and on failure the
    // unwritten changes of every file dropped.
    // AChange (called with a bool&) sets its flag before its first file change; AAfterWrite is called without
    // arguments. (A template, defined where the row changes are: an insert passes here once a row, and two
    // std::function frames around its change cost more than the frame's own work.)
    template <typename TChange, typename TAfterWrite>
    void RunRowChange(const TChange& AChange, const TAfterWrite& AAfterWrite);
    THLVIndexKeyValues* CreateKeyValuesFor(int32_t AIndexNumber);
    // Index N's navigator and key buffer made anew, ABeforeBuild, the build (with ABuild), all committed as one; on
    // failure or a stop the changes go, the navigator and key buffer are freed and the index file's backup copy is
    // put back.
    bool BuildIndexAsOneCommit(int32_t AIndexNumber, const std::function<void()>& ABeforeBuild, bool ABuild,
                               bool ARemoveDuplicateRows);
    // Runs AAction on the chosen kinds of file (rows, indexes, BLOBs, published updates): the open managers, or
    // with AFresh managers made for it. BLOBs and updates count only when the table has them or with AForceAll.
    void ForChosenFiles(bool AFresh, bool ARows, bool AIndexes, bool ABlobs, bool AUpdates, bool AForceAll,
                        const std::function<void(THLVTableFileManager&)>& AAction);
    void AssignIndexRow(THLVRowsetRow& ARow, int32_t AIndexNumber);
    // A failed commit whose journal could not put the files back: the journal is left hot, and no later commit of
    // this table may write before it is rolled back (its before-images would otherwise undo that commit later).
    bool FRecoveryPending = false;
    // The files change word at RecoverHotJournals' last look, when it found the folder free of hot journals.
    uint64_t FJournalsCheckedWord = 0;
    bool FJournalsChecked = false;
    // After a failed commit: every file forgets its unwritten changes, reads its header again and drops its whole
    // cache (buffers written before the failure were put back on disk by the journal).
    void ResetAfterFailedCommit();
    // Rolls back a journal left by an earlier failed commit of this table and drops the caches (done when a row
    // change, transaction or batch starts; a commit that meets such a journal fails after rolling it back).
    void RecoverPendingJournal();
    // Whether the matching UnlockTable is due.
    bool LockTable(int32_t ALockType);

    void UnlockTable(int32_t ALockType);
    // Runs AAction holding the lock; released in reverse also when AAction fails.
    void UnderTableLock(int32_t ALockType, const std::function<void()>& AAction);
    // The new manager's index N made ready for a build (navigator and key buffer), or given up again.
    void OpenIndexAccess(int32_t AIndexNumber);
    // The index file made and opened for a table that had no index when its files were opened.
    void EnsureIndexFile();
    void CloseIndexAccess(int32_t AIndexNumber);
    // Drops the result-set indexes of this (new) table from its index file and index list.
    bool DropResultSetIndexes();
    // Fills ANewValues from AOldValues by old position; a value that cannot be converted becomes NULL and is logged.
    void CopyValuesByOldPosition(THLVRowValues& AOldValues, THLVRowValues& ANewValues);
    // Runs AAction for a row; an error is logged with the row's key and passes on.
    void LogRowFailure(THLVRowValues& ARowValues, const std::function<void()>& AAction);
    THLVBaseTable* FTable;
    THLVConstraintPlan FConstraintPlan;
    void BuildConstraintPlan();
    // A new key of a primary-key or unique check, for an insert or a verification (AKind 0 or 4) or an update that
    // changed the key: NULLs refused in a primary key, a duplicate refused (errors named after the check's
    // constraint, or its index's type and name).
    void CheckUniqueKey(const THLVConstraintPlan::TCheck& ACheck, THLVRowValues& ARowValues, int32_t ARowNumber,
                        int32_t AKind);
    std::unique_ptr<THLVRowsetManager> FRowsetManager;
    std::unique_ptr<THLVIndexManager> FIndexManager;
    std::unique_ptr<THLVBlobManager> FBlobManager;
    std::unique_ptr<THLVPublishedUpdatesManager> FPublishedUpdatesManager;
    std::unique_ptr<THLVMemoryStream> FBlobCompressStream;
    // The update counters of the row, index and BLOB files, each pointing at FNoFileCounter while its file manager
    // does not exist. NoteFileCounters sets them again after every change of the three file managers.
    static constexpr int32_t FNoFileCounter = 0;
    std::array<const int32_t*, 3> FFileCounters{&FNoFileCounter, &FNoFileCounter, &FNoFileCounter};
    uint32_t FileCounterSum() const
    {
        return static_cast<uint32_t>(*FFileCounters[0]) + static_cast<uint32_t>(*FFileCounters[1]) +
               static_cast<uint32_t>(*FFileCounters[2]);
    }
    // A rollback reads the files' counters back from their headers: the values the transaction's changes took
    // would come again with other rows, and whatever was kept under one of them (a query's result, a join's keyed
    // rows, a cursor's filters) would be taken for the table as it is then. The shift added to the sum moves it
    // past the last value the transaction reached (counters only grow, so every later one is new too).
    uint32_t FRollbackShift = 0;
    // After the files were put back: the shift for a sum that was ABefore (unshifted) before the rollback.
    void ShiftPastRollback(uint32_t ABefore)
    {
        const uint32_t after = FileCounterSum();
        if (after != ABefore)
            FRollbackShift += (static_cast<int32_t>(ABefore - after) > 0 ? ABefore - after : 0) + 1;
    }
    void NoteFileCounters();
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
