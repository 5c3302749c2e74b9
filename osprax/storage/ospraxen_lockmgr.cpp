// ISAM engine lock file and lock managers: creating and opening the lock file, reading and appending the table list,
// the retry loops of slots and ranges, and the table and database locks.
#include "osprax/storage/ospraxen_lockmgr.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_journal.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

namespace {

// The list locks wait this long whatever the engine's settings.
constexpr uint16_t ListLockTimeout = 90;
// The highest slot number. Slots count from 1, so a region used for slots needs at least this many
// bytes.
constexpr int32_t SlotCount = 65534;
// Two little-endian 32-bit numbers: the update count at offset 0 and the list size at offset 4.
// The names follow.
constexpr int32_t ListHeadSize = 8;

// Creation of in-memory lock files: one at a time in the process, so that two sessions never both create one.
std::mutex MemoryLockFileCreation;

// Runs AAttempt until it succeeds or ATimeout seconds (measured in full on a steady clock) have passed. Between
// attempts the thread first yields, then sleeps briefly, so that a long wait does not take a processor.
template <class F> bool RetryUntil(uint16_t ATimeout, F&& AAttempt)
{
    // A timeout of 0 fails without a single attempt. Any other value gives at least one, because
    // the clock is read only after an attempt has failed.
    if (ATimeout == 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    // Widening to 64 bits comes before the multiplication; the largest timeout, 65535 seconds, is
    // 65535000 milliseconds.
    const auto limit = std::chrono::milliseconds(int64_t(ATimeout) * 1000);
    for (int attempt = 0;; ++attempt) {
        if (AAttempt())
            return true;
        if (std::chrono::steady_clock::now() - start >= limit)
            return false;
        // The first 16 retries only yield, the next 48 sleep 1 ms each and later ones 5 ms, so a
        // short conflict ends quickly and a long one costs little.
        if (attempt < 16)
            YieldThread();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 64 ? 1 : 5));
    }
}

// Slots are drawn at random so that readers seldom pick the same byte. 0 is turned into 1, because
// LockSlot locks the byte at start + slot - 1 and slot 0 would fall just before the region.
uint16_t DrawSlot()
{
    const auto slot = static_cast<uint16_t>(Random64(SlotCount + 1));
    return slot == 0 ? 1 : slot;
}

} // namespace

// ---- TOSPRAXTableLockManager --------------------------------------------------------------------------------------

TOSPRAXTableLockManager::TOSPRAXTableLockManager(TOSPRAXDatabaseLockManager* AOwner) : FLockManager(AOwner) {}

std::string TOSPRAXTableLockManager::ProperDatabaseName() const
{
    return FLockManager->ProperDatabaseName();
}

// An entry is one length byte followed by that many name bytes. For 3, 'A', 'B', 'C' at position 0
// the name is "ABC" and APosition becomes 4. An entry that runs past the buffer returns false and
// leaves the position alone.
bool TOSPRAXTableLockManager::Read(const uint8_t* ABuffer, int32_t ABufferSize, int32_t& APosition)
{
    if (APosition >= ABufferSize)
        return false;
    const int32_t length = ABuffer[APosition];
    if (APosition + 1 + length > ABufferSize)
        return false;
    FTableName.assign(reinterpret_cast<const char*>(ABuffer + APosition + 1), static_cast<size_t>(length));
    APosition += 1 + length;
    return true;
}

void TOSPRAXTableLockManager::Write(std::vector<uint8_t>& ABuffer) const
{
    // The length must fit in one byte, so a longer name is cut at 255, the same limit that
    // AppendEntry applies.
    const size_t length = std::min<size_t>(FTableName.size(), 255);
    ABuffer.push_back(static_cast<uint8_t>(length));
    ABuffer.insert(ABuffer.end(), FTableName.begin(), FTableName.begin() + static_cast<std::ptrdiff_t>(length));
}

int64_t TOSPRAXTableLockManager::RegionStart() const
{
    TOSPRAXEngineManager* manager = FLockManager->DatabaseManager()->EngineManager();
    // Regions are laid out downwards from ReadLockByte. With base B and range R, table 1 starts at
    // B - R and table 2 at B - 2R. The place follows from the table ID, so processes agree on it
    // only while they share the same list order.
    return manager->ReadLockByte() - int64_t(FTableID) * manager->ReadLockRange();
}

int64_t TOSPRAXTableLockManager::TransByte() const
{
    // One byte per table, also counted downwards: table 1 has the byte just below TransLockByte.
    // TransLockDatabase locks a range that ends at that same byte.
    return FLockManager->DatabaseManager()->EngineManager()->TransLockByte() - FTableID;
}

void TOSPRAXTableLockManager::RaiseTableError(uint16_t AErrorCode) const
{
    FLockManager->DatabaseManager()->EngineManager()->RaiseError(
        AErrorCode, {.DatabaseName = ProperDatabaseName(), .TableName = FTableName});
}

// A reader locks one random byte of the table's region, so readers in different slots do not wait
// for each other, while a writer locks a range from the start of the region. The result is true
// when this call took the lock; with any state already set it is false and nothing is locked.
bool TOSPRAXTableLockManager::ReadLock()
{
    if (!FLockStates.Empty())
        return false;
    uint16_t slot = 0;
    if (!FLockManager->LockSlot(RegionStart(), FLockManager->DatabaseManager()->EngineManager()->ReadLockTimeout(),
                                slot))
        RaiseTableError(OSPRAX_READLOCK);
    // ReadUnlock must release exactly this byte, so the slot is kept until then.
    FReadLockSlot = slot;
    FLockStates.Include(lsReadLocked);
    return true;
}

void TOSPRAXTableLockManager::ReadUnlock()
{
    if (!FLockStates.Contains(lsReadLocked))
        return;
    if (!FLockManager->UnlockSlot(RegionStart(), FReadLockSlot))
        RaiseTableError(OSPRAX_READUNLOCK);
    // The state changes after the unlock has worked. If the unlock fails, the error leaves the
    // table marked as locked.
    FLockStates.Exclude(lsReadLocked);
}

// Returns whether this call also took the transaction byte. The caller needs that to know whether
// WriteUnlock should release it; false can also mean that the write lock was already held.
bool TOSPRAXTableLockManager::WriteLock(bool ATransLock)
{
    if (FLockStates.Contains(lsWriteLocked))
        return false;
    TOSPRAXEngineManager* manager = FLockManager->DatabaseManager()->EngineManager();
    const uint16_t timeout = manager->WriteLockTimeout();
    bool transTaken = false;
    // The transaction byte is taken before the region. A table that already holds it, for example
    // through TransLock, keeps it and transTaken stays false.
    if (ATransLock && !FLockStates.Contains(lsTransLocked)) {
        if (!FLockManager->LockRange(TransByte(), 1, timeout))
            RaiseTableError(OSPRAX_WRITELOCK);
        FLockStates.Include(lsTransLocked);
        transTaken = true;
    }
    if (!FLockManager->LockRange(RegionStart(), manager->WriteLockRange(), timeout)) {
        // Only a byte taken by this call is given back on failure, so a transaction lock held from
        // before survives the error.
        if (transTaken) {
            FLockManager->UnlockRange(TransByte(), 1);
            FLockStates.Exclude(lsTransLocked);
        }
        RaiseTableError(OSPRAX_WRITELOCK);
    }
    FLockStates.Include(lsWriteLocked);
    return transTaken;
}

void TOSPRAXTableLockManager::WriteUnlock(bool ATransUnlock)
{
    if (!FLockStates.Contains(lsWriteLocked))
        return;
    TOSPRAXEngineManager* manager = FLockManager->DatabaseManager()->EngineManager();
    if (!FLockManager->UnlockRange(RegionStart(), manager->WriteLockRange()))
        RaiseTableError(OSPRAX_WRITEUNLOCK);
    FLockStates.Exclude(lsWriteLocked);
    // The region is released first and the transaction byte second, the reverse of WriteLock. If
    // the second unlock fails, the table is already marked as no longer write locked.
    if (ATransUnlock && FLockStates.Contains(lsTransLocked)) {
        if (!FLockManager->UnlockRange(TransByte(), 1))
            RaiseTableError(OSPRAX_WRITEUNLOCK);
        FLockStates.Exclude(lsTransLocked);
    }
}

// Locks the same byte as WriteLock does with ATransLock, but waits for the transaction timeout.
// True means that this call took it.
bool TOSPRAXTableLockManager::TransLock()
{
    if (FLockStates.Contains(lsTransLocked))
        return false;
    TOSPRAXEngineManager* manager = FLockManager->DatabaseManager()->EngineManager();
    if (!FLockManager->LockRange(TransByte(), 1, manager->TransLockTimeout()))
        manager->RaiseError(OSPRAX_TRANSLOCK, {.DatabaseName = ProperDatabaseName()});
    FLockStates.Include(lsTransLocked);
    return true;
}

void TOSPRAXTableLockManager::TransUnlock()
{
    if (!FLockStates.Contains(lsTransLocked))
        return;
    if (!FLockManager->UnlockRange(TransByte(), 1))
        FLockManager->DatabaseManager()->EngineManager()->RaiseError(OSPRAX_TRANSUNLOCK,
                                                                     {.DatabaseName = ProperDatabaseName()});
    FLockStates.Exclude(lsTransLocked);
}

// ---- TOSPRAXDatabaseLockManager: life cycle -----------------------------------------------------------------------

TOSPRAXDatabaseLockManager::TOSPRAXDatabaseLockManager(TOSPRAXDatabaseManager* AOwner)
    : FDatabaseManager(AOwner), FLockFile(std::make_unique<TOSPRAXEngineFile>(AOwner->EngineManager()))
{
}

TOSPRAXDatabaseLockManager::~TOSPRAXDatabaseLockManager()
{
    FTableLockManagers.Clear();
    // Closing may raise an error, and an exception that leaves a destructor ends the process, so
    // it is swallowed here.
    try {
        FLockFile->CloseFile();
    } catch (...) {
    }
}

TOSPRAXEngineManager* TOSPRAXDatabaseLockManager::EngineManager() const
{
    return FDatabaseManager->EngineManager();
}

bool TOSPRAXDatabaseLockManager::InMemory() const
{
    return FDatabaseManager->InMemory();
}

std::string TOSPRAXDatabaseLockManager::ProperDatabaseName() const
{
    return FDatabaseManager->ProperDatabaseName();
}

std::string TOSPRAXDatabaseLockManager::LockFileName() const
{
    // The two parts are joined without a separator, so Directory() has to end with one.
    return FDatabaseManager->Directory() + EngineManager()->LockFileName();
}

int64_t TOSPRAXDatabaseLockManager::ListLockStart() const
{
    // The range ends just below FileLockByte. Open locks a single slot in it to read the list, and
    // AddTable locks all of it to change the list, so a change waits until such readers are done.
    return EngineManager()->FileLockByte() - EngineManager()->FileLockRange();
}

void TOSPRAXDatabaseLockManager::RaiseDatabaseError(uint16_t AErrorCode) const
{
    EngineManager()->RaiseError(AErrorCode, {.DatabaseName = ProperDatabaseName()});
}

bool TOSPRAXDatabaseLockManager::CreateLockFile(bool& AReadOnlyMedium)
{
    AReadOnlyMedium = false;
    const std::string name = LockFileName();
    std::vector<std::string> names;
    FDatabaseManager->ListTableNames(names, false);
    // The list is cut to the limit that ReadList enforces; a longer one would be rejected there as
    // corrupt.
    if (names.size() > static_cast<size_t>(MaxLockFileTables))
        names.resize(MaxLockFileTables);
    // The first list: update count 1, the list size, the names in the order the directory lists them.
    std::vector<uint8_t> content(ListHeadSize, 0);
    for (const std::string& tableName : names) {
        const size_t length = std::min<size_t>(tableName.size(), 255);
        content.push_back(static_cast<uint8_t>(length));
        content.insert(content.end(), tableName.begin(), tableName.begin() + static_cast<std::ptrdiff_t>(length));
    }
    PutLEInt32(content.data(), 1);
    // The size counts its own four bytes plus the names. One table "ABC" makes 8 + 4 = 12 bytes of
    // content and a size of 8; an empty list has size 4.
    PutLEInt32(content.data() + 4, static_cast<int32_t>(content.size()) - 4);
    if (!InMemory()) {
        int error = 0;
        // EEXIST means that another process created the file in the meantime. That file is just as
        // good, so it counts as success.
        if (CreateWholeFile(name, content.data(), content.size(), false, error) || error == EEXIST)
            return true;
        // These errors mean that the file cannot be created here at all. The flag lets Open stop
        // retrying and go on without locks.
        AReadOnlyMedium = error == EROFS || error == EACCES || error == EPERM;
        if (error == ENOENT || error == ENOTDIR)
            EngineManager()->RaiseError(OSPRAX_OSENOENT,
                                        {.DatabaseName = ProperDatabaseName(), .TableName = FDatabaseManager->Directory()});
        return false;
    }
    std::lock_guard<std::mutex> guard(MemoryLockFileCreation);
    TOSPRAXEngineManager* manager = EngineManager();
    // Checked again under the mutex, because another session may have created the file after the
    // caller's own check.
    if (manager->FileExists(name, true, true))
        return true;
    TOSPRAXFile* file = nullptr;
    const int32_t handle = manager->CreateFile(name, true, file, false, true);
    if (handle < 0)
        return false;
    const bool written =
        file->WriteAt(0, content.data(), static_cast<int32_t>(content.size())) == static_cast<int32_t>(content.size());
    manager->CloseFile(file, true, handle);
    // A file with half a list must not remain, since the next session would find it and take it as
    // complete.
    if (!written)
        manager->DeleteFile(name, true);
    return written;
}

void TOSPRAXDatabaseLockManager::Open()
{
    TOSPRAXEngineManager* manager = EngineManager();
    const std::string name = LockFileName();
    FLockFile->SetFileName(name);
    FLockFile->SetInMemory(InMemory());
    FLockFile->SetHidden(true);
    FLockFile->SetExclusive(false);
    bool readOnlyMedium = false;
    // At least one second is allowed, because RetryUntil makes no attempt at all with a timeout of
    // 0.
    const bool opened = RetryUntil(std::max<uint16_t>(manager->ReadLockTimeout(), 1), [&] {
        // A directory that does not exist fails at once (in CreateLockFile).
        if (!FLockFile->Exists() && !CreateLockFile(readOnlyMedium))
            return readOnlyMedium;
        try {
            // Write access is asked for anew on each attempt.
            FLockFile->SetReadOnly(false);
            FLockFile->OpenFile();
        } catch (const EOSPRAXEngineError&) {
            return false;
        }
        return true;
    });
    if (!FLockFile->IsOpen()) {
        if (readOnlyMedium) {
            // No lock file can exist here, so no process can write the directory either.
            FReadOnly = true;
            FLockFree = true;
            return;
        }
        if (!opened)
            RaiseDatabaseError(OSPRAX_LOCKREADLOCK);
    }
    // Read back after the open, since the file object holds the mode it really has. It decides
    // whether AddTable may write.
    FReadOnly = FLockFile->ReadOnly();
    try {
        if (!LockSlot(ListLockStart(), ListLockTimeout, FLockSlot))
            RaiseDatabaseError(OSPRAX_LOCKREADLOCK);
        // The slot is released on the error path too, or it would keep blocking AddTable in other
        // processes.
        try {
            ReadList();
        } catch (...) {
            UnlockSlot(ListLockStart(), FLockSlot);
            throw;
        }
        if (!UnlockSlot(ListLockStart(), FLockSlot))
            RaiseDatabaseError(OSPRAX_LOCKREADUNLOCK);
    } catch (...) {
        // Leaves the object with no entries and no open file, so a failed Open holds nothing.
        FTableLockManagers.Clear();
        FLockFile->CloseFile();
        throw;
    }
}

// ---- The table list -----------------------------------------------------------------------------------------------

void TOSPRAXDatabaseLockManager::ReadList()
{
    if (FLockFree)
        return;
    FLockFile->LockFile();
    try {
        uint8_t head[ListHeadSize];
        const int32_t got = FLockFile->ReadAt(0, head, ListHeadSize);
        const int64_t fileSize = FLockFile->GetSize();
        const int32_t updateCount = got == ListHeadSize ? GetLEInt32(head) : 0;
        // An unchanged update count means that the entries in memory are current, so only the head
        // is read. A short head always enters the branch and is reported there as corrupt, because
        // its list size is set to -1.
        if (got != ListHeadSize || updateCount != FUpdateCount) {
            const int32_t listSize = got == ListHeadSize ? GetLEInt32(head + 4) : -1;
            // The size must cover its own four bytes and must not reach past the end of the file,
            // which starts counting at offset 4. In a 12-byte file the largest valid size is 8.
            // This also bounds the allocation that follows.
            if (listSize < 4 || int64_t(listSize) > fileSize - 4)
                EngineManager()->RaiseError(OSPRAX_HEADERCORRUPT,
                                            {.DatabaseName = ProperDatabaseName(),
                                             .TableName = EngineManager()->LockFileName()});
            std::vector<uint8_t> names(static_cast<size_t>(listSize - 4));
            if (!names.empty() && FLockFile->ReadAt(ListHeadSize, names.data(), listSize - 4) != listSize - 4)
                RaiseDatabaseError(OSPRAX_LOCKREADLOCK);
            // The whole list is checked before any entry is taken from it.
            std::vector<std::unique_ptr<TOSPRAXTableLockManager>> entries;
            int32_t position = 0;
            const auto size = static_cast<int32_t>(names.size());
            while (position < size) {
                auto entry = std::make_unique<TOSPRAXTableLockManager>(this);
                if (!entry->Read(names.data(), size, position) || entries.size() >= size_t(MaxLockFileTables))
                    EngineManager()->RaiseError(OSPRAX_HEADERCORRUPT,
                                                {.DatabaseName = ProperDatabaseName(),
                                                 .TableName = EngineManager()->LockFileName()});
                // IDs count from 1 in list order, and the lock bytes are computed from them, so an
                // entry must never move in the list.
                entry->FTableID = static_cast<int32_t>(entries.size()) + 1;
                entries.push_back(std::move(entry));
            }
            // Only entries beyond those already known are added. The existing objects stay,
            // because callers hold pointers to them from AddTable and they carry the current lock
            // states and slots.
            for (size_t i = static_cast<size_t>(FTableLockManagers.Count()); i < entries.size(); ++i)
                FTableLockManagers.Add(entries[i].release());
            FUpdateCount = updateCount;
        }
    } catch (...) {
        FLockFile->UnlockFile();
        throw;
    }
    FLockFile->UnlockFile();
}

// Writes the whole list. The caller must hold the list range and have called ReadList under it, as
// AddTable does; otherwise entries that another process added would be overwritten.
void TOSPRAXDatabaseLockManager::WriteList()
{
    if (FReadOnly || FLockFree)
        return;
    FLockFile->LockFile();
    try {
        // Other processes detect a change by comparing this count. It wraps from INT32_MAX to 1,
        // which avoids signed overflow.
        const int32_t updateCount = FUpdateCount == INT32_MAX ? 1 : FUpdateCount + 1;
        std::vector<uint8_t> names;
        for (int i = 0; i < FTableLockManagers.Count(); ++i)
            TableLockManager(i)->Write(names);
        uint8_t head[ListHeadSize];
        PutLEInt32(head, updateCount);
        PutLEInt32(head + 4, static_cast<int32_t>(names.size()) + 4);
        // Names first, head last: until the head is written the old list stands.
        if ((!names.empty() && FLockFile->WriteAt(ListHeadSize, names.data(), static_cast<int32_t>(names.size())) !=
                                   static_cast<int32_t>(names.size())) ||
            FLockFile->WriteAt(0, head, ListHeadSize) != ListHeadSize)
            RaiseDatabaseError(OSPRAX_LOCKWRITELOCK);
        FLockFile->Flush();
        // Taken over only after the write and flush have worked, so after a failure the next
        // ReadList still compares with the old count.
        FUpdateCount = updateCount;
    } catch (...) {
        FLockFile->UnlockFile();
        throw;
    }
    FLockFile->UnlockFile();
}

void TOSPRAXDatabaseLockManager::AppendEntry(const std::string& ATableName)
{
    auto entry = std::make_unique<TOSPRAXTableLockManager>(this);
    entry->FTableName = ATableName.substr(0, 255);
    // The ID is the position plus one, the same rule as in ReadList, so this process and later
    // readers of the file compute the same lock bytes.
    entry->FTableID = FTableLockManagers.Count() + 1;
    FTableLockManagers.Add(entry.release());
}

// Must run before AppendEntry, which does not check the limit itself.
void TOSPRAXDatabaseLockManager::CheckTableLimit()
{
    if (FTableLockManagers.Count() >= MaxLockFileTables)
        RaiseDatabaseError(OSPRAX_DATABASEFULL);
}

// Returns the position in the list, not the table ID, which is one higher; -1 means not found.
// Names are compared without regard to case.
int32_t TOSPRAXDatabaseLockManager::FindTable(const std::string& ATableName) const
{
    for (int i = 0; i < FTableLockManagers.Count(); ++i)
        if (CompareTextNoCase(TableLockManager(i)->TableName(), ATableName) == 0)
            return i;
    return -1;
}

TOSPRAXTableLockManager* TOSPRAXDatabaseLockManager::AddTable(const std::string& ATableName)
{
    if (FReadOnly || FLockFree) {
        // Nothing is written: the IDs are this process's own, in the order the tables are added.
        if (!FLockFree)
            ReadList();
        // Searched first, so asking for the same table again returns the same object and ID.
        const int32_t index = FindTable(ATableName);
        if (index >= 0)
            return TableLockManager(index);
        CheckTableLimit();
        AppendEntry(ATableName);
        return TableLockManager(FTableLockManagers.Count() - 1);
    }
    // The whole range is locked, not a slot, so no other process can read the list in Open or
    // append to it until this is done.
    if (!LockRange(ListLockStart(), EngineManager()->FileLockRange(), ListLockTimeout))
        RaiseDatabaseError(OSPRAX_LOCKWRITELOCK);
    TOSPRAXTableLockManager* result = nullptr;
    try {
        // Another process may have added this table, or others, since the last read. Reading again
        // under the lock keeps IDs unique.
        ReadList();
        const int32_t index = FindTable(ATableName);
        if (index >= 0) {
            result = TableLockManager(index);
        } else {
            CheckTableLimit();
            AppendEntry(ATableName);
            try {
                WriteList();
            } catch (...) {
                // Takes the new entry out again, so that memory matches the file and its ID is
                // free for the next table.
                FTableLockManagers.Delete(FTableLockManagers.Count() - 1);
                throw;
            }
            result = TableLockManager(FTableLockManagers.Count() - 1);
        }
    } catch (...) {
        UnlockRange(ListLockStart(), EngineManager()->FileLockRange());
        throw;
    }
    // If this unlock fails the error is raised although the table has been added; it stays in the
    // list, and a later call finds it.
    if (!UnlockRange(ListLockStart(), EngineManager()->FileLockRange()))
        RaiseDatabaseError(OSPRAX_LOCKWRITEUNLOCK);
    return result;
}

// ---- Lock primitives ----------------------------------------------------------------------------------------------

bool TOSPRAXDatabaseLockManager::LockSlot(int64_t ARegionStart, uint16_t ATimeout, uint16_t& ASlot)
{
    // ASlot is set even in lock-free mode, so the caller has a defined value to hand to
    // UnlockSlot.
    ASlot = DrawSlot();
    if (FLockFree)
        return true;
    return RetryUntil(ATimeout, [&] {
        if (FLockFile->LockRegion(ARegionStart + ASlot - 1, 1, true))
            return true;
        // A busy byte belongs to another reader or to a writer. A new draw avoids the first, while
        // against a writer each draw fails until the writer lets go. On success ASlot is the byte
        // that was locked.
        ASlot = DrawSlot();
        return false;
    });
}

bool TOSPRAXDatabaseLockManager::UnlockSlot(int64_t ARegionStart, uint16_t ASlot)
{
    // The slot must be the one LockSlot returned for the same region start, since the byte is
    // computed in the same way.
    return FLockFree || FLockFile->LockRegion(ARegionStart + ASlot - 1, 1, false);
}

// The range is taken as a whole in one call, so a waiting attempt does not keep part of it while
// it retries.
bool TOSPRAXDatabaseLockManager::LockRange(int64_t AStart, int64_t ALength, uint16_t ATimeout)
{
    if (FLockFree)
        return true;
    return RetryUntil(ATimeout, [&] { return FLockFile->LockRegion(AStart, ALength, true); });
}

bool TOSPRAXDatabaseLockManager::UnlockRange(int64_t AStart, int64_t ALength)
{
    return FLockFree || FLockFile->LockRegion(AStart, ALength, false);
}

// ---- Database locks -----------------------------------------------------------------------------------------------

void TOSPRAXDatabaseLockManager::MarkAll(TOSPRAXLockState AState, bool AInclude)
{
    for (int i = 0; i < FTableLockManagers.Count(); ++i) {
        if (AInclude)
            TableLockManager(i)->FLockStates.Include(AState);
        else
            TableLockManager(i)->FLockStates.Exclude(AState);
    }
}

void TOSPRAXDatabaseLockManager::TransLockDatabase()
{
    TOSPRAXEngineManager* manager = EngineManager();
    // One request covers the range just below TransLockByte, where the tables' own transaction
    // bytes lie. It therefore waits for a process that holds a single table's byte.
    if (!LockRange(manager->TransLockByte() - manager->TransLockRange(), manager->TransLockRange(),
                   manager->TransLockTimeout()))
        RaiseDatabaseError(OSPRAX_TRANSLOCK);
    MarkAll(lsTransLocked, true);
}

void TOSPRAXDatabaseLockManager::TransUnlockDatabase()
{
    TOSPRAXEngineManager* manager = EngineManager();
    if (!UnlockRange(manager->TransLockByte() - manager->TransLockRange(), manager->TransLockRange()))
        RaiseDatabaseError(OSPRAX_TRANSUNLOCK);
    // The flags are cleared after the range is free; if the unlock raises an error, the tables
    // stay marked.
    MarkAll(lsTransLocked, false);
}

void TOSPRAXDatabaseLockManager::TransWriteLockDatabase()
{
    TOSPRAXEngineManager* manager = EngineManager();
    // Uses a range of its own and the write timeout, not the transaction timeout of
    // TransLockDatabase. With the flags set, WriteLock on a table then returns false without
    // locking its region.
    if (!LockRange(manager->TransWriteLockByte() - manager->TransWriteLockRange(), manager->TransWriteLockRange(),
                   manager->WriteLockTimeout()))
        RaiseDatabaseError(OSPRAX_TRANSLOCK);
    MarkAll(lsWriteLocked, true);
}

void TOSPRAXDatabaseLockManager::TransWriteUnlockDatabase()
{
    TOSPRAXEngineManager* manager = EngineManager();
    // Start and length must equal those of TransWriteLockDatabase, so both are computed from the
    // same two manager values.
    if (!UnlockRange(manager->TransWriteLockByte() - manager->TransWriteLockRange(), manager->TransWriteLockRange()))
        RaiseDatabaseError(OSPRAX_TRANSUNLOCK);
    MarkAll(lsWriteLocked, false);
}

} // namespace osprax
