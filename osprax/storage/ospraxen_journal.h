// ISAM engine commits that survive a crash. Every flush that writes table files holds its writes back. A flush of
// one table goes through the table's redo log (see Redo logs below). A flush of several tables journals the bytes its
// writes will overwrite, applies them in place and removes the journal, so that it is all-or-nothing across a crash;
// a journal left by a writer that died is rolled back by the next opener or reader of its table.
//
// One flush writes one journal per table it touches, beside the table: "<data file>.jnl" (written into the hidden
// spare ".<data file>.jnl.spare" that the table's last commit left, then renamed; at the commit point it is renamed
// back to the spare, so that commits reuse one file). All journals of one flush
// carry its random commit ID and name its master, the table that comes first in lock-file order. The master's
// journal is written like the others before any table byte changes, and removing it is the commit point: a journal
// whose master (with the same commit ID) is gone belongs to a finished flush and is stale. Whoever finds a journal of
// its table under the table's write lock therefore rolls the table back when the master still stands and discards
// the journal otherwise; the master's own recoverer first resolves the other tables' journals of the flush (under
// their write locks), then its own, and removes the master last.
//
// Journal file (little-endian; its own form, read only by this unit): "OSPRAXJ1"; the commit ID (16 bytes); the
// master's table name and this journal's table name (length byte and bytes); the number of tables of the flush and
// their names; the number of file entries, each: the file name relative to the database directory, the file's old
// size (Int64), the number of before-images, each an offset (Int64), a length (Int32) and the bytes; last the MD5
// digest of everything before it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "osprax/storage/ospraxen_buffers.h"

namespace osprax {

// ---- Test switches (process-wide) ---------------------------------------------------------------------------------

// Journals on (the default) or off. With them off a flush still applies its writes in the same order, so that a
// crash test shows what the journal prevents.
void SetJournalEnabled(bool AValue);
bool JournalEnabled();
// Called before each in-place write of a flush (and of nothing else) with the file's name, the offset and the count:
// the answer is how many of the bytes are written; fewer makes the write fail after that many bytes, as a short
// write of the system does. The hook may end the process to stop a flush half-way.
using TOSPRAXTableWriteHook = std::function<int32_t(const std::string& AFileName, int64_t AOffset, int32_t ACount)>;
void SetTableWriteHook(TOSPRAXTableWriteHook AHook);

// ---- Files made whole ---------------------------------------------------------------------------------------------

// Writes ASize bytes to a private name in AName's directory, syncs them and gives the file its name: without
// AReplace only when no file of that name exists (AError EEXIST otherwise). With ASyncDirectory the directory entry
// is synced too. False with the system's error in AError on failure (nothing is left behind).
bool CreateWholeFile(const std::string& AName, const void* AData, size_t ASize, bool AReplace, int& AError,
                     bool ASyncDirectory = true);
// Syncs a directory's entries; false on failure.
bool SyncDirectory(const std::string& ADirectory);
// Clears AList and adds the names of the visible subdirectories of ADirectory, sorted.
void ListDirectoryNames(const std::string& ADirectory, std::vector<std::string>& AList);

// ---- Journals -----------------------------------------------------------------------------------------------------

// The journal of a table of the database in ADirectory.
std::string JournalFileName(const std::string& ADirectory, const std::string& ATableName,
                            const std::string& ADataExtension);

// One flush over one or more tables of a database.
class TOSPRAXJournal {
public:
    TOSPRAXJournal(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory, bool AInMemory);
    // A journal neither committed nor cancelled stops capturing: the held-back writes are dropped.
    ~TOSPRAXJournal();
    TOSPRAXJournal(const TOSPRAXJournal&) = delete;
    TOSPRAXJournal& operator=(const TOSPRAXJournal&) = delete;

    // Starts holding back the writes of the table's open files (ABlobFile may be nullptr). ALockID orders the
    // tables (0 for a table without an entry in the lock file, which comes first). A table is added once.
    void AddTable(const std::string& ATableName, int32_t ALockID, TOSPRAXBufferedFile* ADataFile,
                  TOSPRAXBufferedFile* AIndexFile, TOSPRAXBufferedFile* ABlobFile);
    bool HasTable(const std::string& ATableName) const;
    bool Capturing() const { return FCapturing; }

    // Stops holding back, journals, applies every write in place (the data files' headers last), syncs the files and
    // removes the journals (the master first). A failure before the journals are removed puts the files back from
    // the before-images, removes the journals and raises; should that fail too, the journals stay for the next
    // opener, and the original error is raised.
    void Commit();
    // Stops holding back; the held-back writes are dropped.
    void Cancel();

private:
    struct TTable;
    TOSPRAXEngineManager* FEngineManager;
    std::string FDirectory;
    bool FInMemory;
    bool FCapturing = true;
    std::vector<std::unique_ptr<TTable>> FTables;

    void StopCapture();
    // A flush of one table through its redo log (see Redo logs below).
    void CommitThroughRedoLog(TTable& ATable, const TOSPRAXTableWriteHook& AHook);
};

// Removes the spare file that the table's commits keep beside it for their journals (for a table that is deleted or
// renamed); nothing when there is none.
void RemoveJournalSpare(const std::string& ADirectory, const std::string& ATableName, const std::string& ADataExtension);

// The table has a journal beside it.
bool JournalExists(const std::string& ADirectory, const std::string& ATableName, const std::string& ADataExtension);

// Takes or gives back the write lock of another table of a flush (ALock), for the master's recovery.
using TOSPRAXJournalLockEvent = std::function<void(const std::string& ATableName, bool ALock)>;

// Resolves the journal of a table (see the unit's head): rolls the table back when its flush never finished, and
// removes the journal. The caller holds the table's write lock, or has the table alone (AExclusive: the files are
// then opened exclusively). True when a journal was found. A journal that cannot be read raises 9217 naming it.
bool RecoverJournal(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory,
                    const std::string& ATableName, bool AExclusive, const TOSPRAXJournalLockEvent& ALockTable);

// ---- Redo logs ----------------------------------------------------------------------------------------------------
//
// A flush that writes one table goes through the table's redo log instead of a journal: the log (the hidden
// ".<data file>.redo" beside the table, a TCVNRedoLog whose targets 0, 1 and 2 are the data, index and BLOB files)
// takes the flush's spans as one record and is synced, which is the commit point; the spans are then written in place
// without syncing the files. Once the log holds RedoLogCheckpointBytes, the flush syncs the table's files and resets
// the log. A flush over several tables first does that for each of them and keeps the journals. A record that a
// writer which died did not finish is redone by the next opener, reader or writer of the table, as a hot journal is
// rolled back; after a restart of the machine every record since the last reset is.

constexpr int64_t RedoLogCheckpointBytes = int64_t{4} << 20;

// The table's redo log.
std::string RedoLogFileName(const std::string& ADirectory, const std::string& ATableName,
                            const std::string& ADataExtension);
// Whether the table's log may hold records to redo (one read of its header; false without a log).
bool RedoLogLooksPending(const std::string& ADirectory, const std::string& ATableName,
                         const std::string& ADataExtension);
// Redoes what waits in the table's log into its files (AFileNames: data, index and BLOB file), syncs them and resets
// the log. The caller holds the table's write lock, or has the table alone (AExclusive: the files are then opened
// exclusively). True when something was redone.
bool RecoverRedoLog(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory,
                    const std::string& ATableName, const std::string (&AFileNames)[3], bool AExclusive);
// The same with the table's files open (nullptr: a file not open), for what changes the files outside a flush
// (emptying or repairing them): whatever the log holds is on disk after it, and the log is empty.
void CheckpointRedoLog(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory,
                       const std::string& ATableName, TOSPRAXEngineFile* const (&AFiles)[3]);
// Starts the table's log over without redoing its records: the files they were for were replaced (a restore).
void ForgetRedoLogRecords(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory,
                          const std::string& ATableName);
// Removes the table's log (a table deleted or renamed). With AFileNames, what waits is
// redone and the files are synced first, so that nothing the log kept is lost (a table renamed); without, the log's
// records go with the files they were for (a table deleted).
void RemoveRedoLog(TOSPRAXEngineManager* AEngineManager, const std::string& ADirectory, const std::string& ATableName,
                   const std::string (*AFileNames)[3]);

} // namespace osprax
