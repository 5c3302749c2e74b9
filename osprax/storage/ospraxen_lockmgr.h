// ISAM engine lock file and lock managers: the lock file of a database directory, whose few data bytes list the
// directory's tables (a table's position is its ID) and whose byte ranges far beyond the data are the locks through
// which every session of every process coordinates reads, writes and transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_files.h"

namespace osprax {

class TOSPRAXDatabaseManager;
class TOSPRAXDatabaseLockManager;

// Locks a table lock manager holds.
enum TOSPRAXLockState : uint8_t { lsReadLocked, lsWriteLocked, lsTransLocked };

class TOSPRAXLockStates {
public:
    bool Contains(TOSPRAXLockState AState) const { return (FBits >> AState) & 1u; }
    void Include(TOSPRAXLockState AState) { FBits = static_cast<uint8_t>(FBits | (1u << AState)); }
    void Exclude(TOSPRAXLockState AState) { FBits = static_cast<uint8_t>(FBits & ~(1u << AState)); }
    bool Empty() const { return FBits == 0; }

private:
    uint8_t FBits = 0;
};

// The lock file holds at most this many tables: the lock regions have room for no more.
constexpr int32_t MaxLockFileTables = 4096;

// One entry of the lock file's table list: the locks of one table, taken on behalf of the shared table manager.
class TOSPRAXTableLockManager : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXTableLockManager(TOSPRAXDatabaseLockManager* AOwner);

    // The entry's name from a list buffer at APosition (a length byte and the bytes), which moves past it; false when
    // the buffer ends inside the entry.
    bool Read(const uint8_t* ABuffer, int32_t ABufferSize, int32_t& APosition);
    // The entry as a length byte and the name (cut to 255 bytes).
    void Write(std::vector<uint8_t>& ABuffer) const;

    // False (and nothing done) when any lock of the table is held already; else a read slot of the table (10225).
    bool ReadLock();
    void ReadUnlock();
    // False when the write lock is held already. With ATransLock the table's transaction byte is taken first when it
    // is not held; the answer is whether it was taken in this call. 10227 when a lock cannot be had in time.
    bool WriteLock(bool ATransLock);
    void WriteUnlock(bool ATransUnlock);
    // False when held already; else the table's transaction byte (10229).
    bool TransLock();
    void TransUnlock();

    TOSPRAXDatabaseLockManager* LockManager() const { return FLockManager; }
    int32_t TableID() const { return FTableID; }
    void SetTableID(int32_t AValue) { FTableID = AValue; }
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& AValue) { FTableName = AValue; }
    TOSPRAXLockStates LockStates() const { return FLockStates; }
    // Marks a state without touching the lock file (a table joining a transaction over the whole database, whose
    // range holds the table's transaction byte).
    void SetLockState(TOSPRAXLockState AState, bool AValue)
    {
        if (AValue)
            FLockStates.Include(AState);
        else
            FLockStates.Exclude(AState);
    }
    std::string ProperDatabaseName() const;

private:
    friend class TOSPRAXDatabaseLockManager;

    TOSPRAXDatabaseLockManager* FLockManager;
    int32_t FTableID = 0;
    std::string FTableName;
    TOSPRAXLockStates FLockStates;
    uint16_t FReadLockSlot = 0;

    int64_t RegionStart() const;
    int64_t TransByte() const;
    [[noreturn]] void RaiseTableError(uint16_t AErrorCode) const;
};

// The lock file of one database manager's directory (or of the in-memory database) and its table list.
//
// The list is written names first and the 8-byte head (update count, list size) last, so that a reader or a crash
// never sees a head that promises names not yet there. A new lock file is written whole under a private name and
// linked into place, so that no opener ever meets a half-made one. A list whose sizes do not fit the file raises 8961
// naming the lock file.
class TOSPRAXDatabaseLockManager : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXDatabaseLockManager(TOSPRAXDatabaseManager* AOwner);
    ~TOSPRAXDatabaseLockManager() override;

    // Opens the lock file, creating it when there is none, and loads the table list. A file that cannot be opened is
    // waited for up to the engine's read-lock time-out (10221). Only a lock file marked read-only makes the database
    // read-only (its locks are then still taken, shared); only a directory in which no lock file can ever be created
    // (a read-only medium) leaves the database read-only and without locks.
    void Open();

    // 9480 when the list holds the most tables it can.
    void CheckTableLimit();
    // The list index (from 0) of the name, compared without regard to case, or -1.
    int32_t FindTable(const std::string& ATableName) const;
    // The table's entry, appended to the list (under the list's write lock) when it is not there.
    TOSPRAXTableLockManager* AddTable(const std::string& ATableName);

    // The database transaction range (10229, 10230) and the database write range (10229, 10230); they mark every
    // entry as transaction-locked and write-locked.
    void TransLockDatabase();
    void TransUnlockDatabase();
    void TransWriteLockDatabase();
    void TransWriteUnlockDatabase();

    TOSPRAXDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    TOSPRAXEngineFile* LockFile() const { return FLockFile.get(); }
    // The list's entries in list order.
    const TOSPRAXObjectList& TableLockManagers() const { return FTableLockManagers; }
    TOSPRAXTableLockManager* TableLockManager(int AIndex) const
    {
        return FTableLockManagers.ObjectAs<TOSPRAXTableLockManager>(AIndex);
    }
    int32_t TableCount() const { return FTableLockManagers.Count(); }
    bool ReadOnly() const { return FReadOnly; }
    // No lock file: every lock succeeds without locking.
    bool LockFree() const { return FLockFree; }
    int32_t UpdateCount() const { return FUpdateCount; }
    std::string ProperDatabaseName() const;
    // The lock file's full name.
    std::string LockFileName() const;

    // ---- Lock primitives (time-outs in seconds; 0 makes no attempt) ----

    // One byte of a region at a slot drawn at random (1..65534); the slot taken is returned.
    bool LockSlot(int64_t ARegionStart, uint16_t ATimeout, uint16_t& ASlot);
    bool UnlockSlot(int64_t ARegionStart, uint16_t ASlot);
    bool LockRange(int64_t AStart, int64_t ALength, uint16_t ATimeout);
    bool UnlockRange(int64_t AStart, int64_t ALength);

private:
    TOSPRAXDatabaseManager* FDatabaseManager;
    std::unique_ptr<TOSPRAXEngineFile> FLockFile;
    int32_t FUpdateCount = 0;
    uint16_t FLockSlot = 0;
    TOSPRAXObjectList FTableLockManagers{true};
    bool FReadOnly = false;
    bool FLockFree = false;

    TOSPRAXEngineManager* EngineManager() const;
    bool InMemory() const;
    int64_t ListLockStart() const;
    [[noreturn]] void RaiseDatabaseError(uint16_t AErrorCode) const;
    // Creates the lock file with AInitialList when there is none. False when this must be tried again; AReadOnlyMedium
    // when no file can be created in the directory.
    bool CreateLockFile(bool& AReadOnlyMedium);
    // Reads the list when its update count changed; raises 8961 for a list that does not fit the file.
    void ReadList();
    void WriteList();
    void AppendEntry(const std::string& ATableName);
    // Every entry's state.
    void MarkAll(TOSPRAXLockState AState, bool AInclude);
};

} // namespace osprax
