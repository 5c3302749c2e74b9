// The lock manager: session slots, object locks in the lock file and their state rules.
#include "hlv/common/hlvlockmgr.h"

#include <algorithm>

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvosfilemgr.h"

namespace hlv {

namespace {

// Tries AAttempt until it succeeds or ATimeout milliseconds have passed since the start. The first attempt is
// always made, so a time-out of 0 takes a free lock without waiting (rather than failing whatever the lock's state).
// Between attempts the thread yields, and after the first few it sleeps a millisecond so that a long wait does not
// keep a processor busy.
template <typename TAttempt>
bool PollLock(int32_t ATimeout, TAttempt AAttempt)
{
    // The unsigned difference to this start value stays right when the tick counter wraps: from
    // 4294967290 to 4 is 10 ticks.
    const uint32_t start = GetTicks();
    int attempts = 0;
    for (;;) {
        if (AAttempt())
            return true;
        // The time is tested only after a failed attempt, so a time-out of 0 makes exactly one
        // attempt.
        if (GetTicks() - start >= static_cast<uint32_t>(ATimeout))
            return false;
        // The first 31 failures yield; from the 32nd on each one sleeps.
        if (++attempts < 32)
            YieldThread();
        else
            THLVEnvironment::Sleep(1);
    }
}

} // namespace

THLVLockManager::THLVLockManager(THLVLockableConfigObject* AConfigObjectToManage, THLVFileManager* AFileManagerToUse)
    : FConfigObject(AConfigObjectToManage), FFileManager(AFileManagerToUse)
{
}

THLVLockManager::~THLVLockManager() { FFileStream.reset(); }

void THLVLockManager::SetFileName(const String& AValue)
{
    // While the manager is open the call is ignored without an error, as Drop later finds the file
    // to delete by this name.
    if (!FOpened)
        FFileName = AValue;
}

void THLVLockManager::RaiseMaxSessionsError(int32_t ACount)
{
    RaiseError(HLV_ERROR_MAX_SESSIONS, HLV_MSG_MAX_SESSIONS, {IntegerToStr(ACount)});
}

bool THLVLockManager::LockSlot(int32_t ASlot)
{
    // Without a lock file to coordinate through, every slot counts as free, and AcquireSessionSlot
    // then settles on slot 1.
    if (FConfigObject->ReadOnly() || FConfigObject->Temporary() || !FFileStream)
        return true;
    return FFileStream->LockRegion(ASlot - 1, 1);
}

bool THLVLockManager::UnlockSlot(int32_t ASlot)
{
    if (FConfigObject->ReadOnly() || FConfigObject->Temporary() || !FFileStream)
        return true;
    return FFileStream->UnlockRegion(ASlot - 1, 1);
}

void THLVLockManager::AcquireSessionSlot()
{
    // Reserved slots are taken off the upper end: with 4096 slots and 6 reserved, sessions get 1
    // to 4090.
    const int32_t limit = GetMaxSessionSlots() - GetReservedSessionSlots();
    if (limit < 1)
        RaiseMaxSessionsError(limit);
    for (int32_t slot = 1; slot <= limit; ++slot) {
        // Holding the byte is what makes the slot taken, so testing and taking are one step and
        // two sessions cannot get the same slot. A refusal means only that the next one is tried.
        if (LockSlot(slot)) {
            SetSessionLockSlot(slot);
            return;
        }
    }
    RaiseMaxSessionsError(limit);
}

void THLVLockManager::ReleaseSessionSlot()
{
    // The number is not reset to 0 here. LockSession finds it on the next open and goes back to
    // the same slot instead of searching.
    const int32_t slot = GetSessionLockSlot();
    if (slot > 0)
        UnlockSlot(slot);
}

void THLVLockManager::CheckSessionCount()
{
    const int32_t limit = GetMaxSessionSlots() - GetReservedSessionSlots();
    const bool counted = !FConfigObject->ReadOnly() && !FConfigObject->Temporary() && FFileStream;
    // The count includes this session. Without a shared file it is taken to be the only one, so 1
    // is compared with the limit.
    const int32_t count = counted ? FFileStream->ExclusiveIncSessionCount() : 1;
    if (count > limit) {
        // The session has already been counted, so a refusal must take it off again: with a limit
        // of 5 the sixth session raises the count to 6, puts it back to 5 and then gets the error.
        if (counted)
            FFileStream->ExclusiveDecSessionCount();
        RaiseMaxSessionsError(limit);
    }
    SetSessionChecked(true);
}

void THLVLockManager::ReleaseSessionCount()
{
    // The same conditions as for counting in CheckSessionCount, so nothing is subtracted that was
    // never added.
    if (FConfigObject->ReadOnly() || FConfigObject->Temporary() || !FFileStream)
        return;
    FFileStream->ExclusiveDecSessionCount();
}

void THLVLockManager::LockSession()
{
    if (FFileManager->ExclusiveFileAccess()) {
        // A session that passed the limit on an earlier open is counted again without a new check,
        // because the flag outlives the close.
        if (GetSessionChecked()) {
            if (!FConfigObject->ReadOnly() && !FConfigObject->Temporary() && FFileStream)
                FFileStream->ExclusiveIncSessionCount();
        } else {
            CheckSessionCount();
        }
        return;
    }
    const int32_t slot = GetSessionLockSlot();
    if (slot > 0)
        LockSlot(slot);
    else
        AcquireSessionSlot();
}

void THLVLockManager::UnlockSession()
{
    if (FFileManager->ExclusiveFileAccess()) {
        // The flag is set only after a successful check, so a session that was refused is not
        // subtracted. It stays set here for the next LockSession.
        if (GetSessionChecked())
            ReleaseSessionCount();
        return;
    }
    ReleaseSessionSlot();
}

void THLVLockManager::OpenLockFile()
{
    // The stream stays empty for a temporary object, and the slot and lock methods then grant
    // everything.
    if (FConfigObject->Temporary())
        return;
    const String name = GetFullFileName();
    if (FFileManager->FileExists(name, FileOptionBit(foHidden))) {
        FFileStream = FFileManager->OpenFile(name, FileOptionBit(foHidden));
        // Locks cannot be shared through a file open only for reading, so the managed object must
        // not be changed from here on. LocksAreFree then grants its locks without the file.
        if (!FConfigObject->ReadOnly() && FileOptionIncluded(FFileStream->Options(), foReadOnly))
            FConfigObject->SetReadOnly(true);
    } else {
        // A failed creation, as in a folder without write access, is not an error for the caller:
        // the object still opens, but read-only.
        try {
            FFileStream = FFileManager->CreateFile(name, FileOptionBit(foHidden));
        } catch (const Exception&) {
            FFileStream.reset();
            FConfigObject->SetReadOnly(true);
        }
    }
    // The in-process locks must exist before the first ExclusiveReadLock or ExclusiveWriteLock
    // addresses one by its index.
    if (FFileStream && FFileManager->ExclusiveFileAccess())
        FFileStream->ExclusiveSetReadWriteLockCount(GetReadWriteLockCount());
}

void THLVLockManager::CloseLockFile() { FFileStream.reset(); }

void THLVLockManager::Open()
{
    if (FOpened)
        return;
    // The file comes first, because the session's slot is a byte locked in it.
    OpenLockFile();
    try {
        LockSession();
    } catch (...) {
        CloseLockFile();
        throw;
    }
    // Set last, so after a failed open the manager still counts as closed, Close does nothing and
    // Open can be tried again.
    FOpened = true;
}

void THLVLockManager::Close()
{
    if (!FOpened)
        return;
    // Cleared before the release: if UnlockSession throws, the manager is closed all the same and
    // the file is let go before the error is passed on.
    FOpened = false;
    try {
        UnlockSession();
    } catch (...) {
        CloseLockFile();
        throw;
    }
    CloseLockFile();
}

void THLVLockManager::Drop()
{
    if (FConfigObject->Temporary())
        return;
    // The file is closed before it is deleted. If Close throws, the delete is skipped, and either
    // failure ends here.
    try {
        Close();
        FFileManager->DeleteFile(GetFullFileName());
    } catch (...) {
    }
}

bool THLVLockManager::LocksAreFree(const THLVLockableConfigObject* AObject) const
{
    // The lock and unlock methods all ask this first, so a lock granted without the file is also
    // released without it. The test of the stream comes last and lets those methods use
    // FFileStream without checking it again.
    return FConfigObject->ReadOnly() || FConfigObject->Temporary() || AObject->Temporary() ||
           AObject->TemporaryForSession() || !FFileStream;
}

int32_t THLVLockManager::ResolveTimeout(const THLVLockableConfigObject* AObject, THLVLockType ALockType,
                                        int32_t AWaitTimeout)
{
    // Only -1 selects the object's own time-out. Any other negative value becomes 0, which
    // PollLock treats as a single attempt.
    return AWaitTimeout == -1 ? AObject->GetLockTimeout(ALockType) : std::max(AWaitTimeout, 0);
}

bool THLVLockManager::ReadLockObject(THLVLockableConfigObject* AObject, THLVLockType ALockType, int32_t AWaitTimeout)
{
    if (LocksAreFree(AObject))
        return true;
    const int32_t timeout = ResolveTimeout(AObject, ALockType, AWaitTimeout);
    if (FFileManager->ExclusiveFileAccess())
        return FFileStream->ExclusiveReadLock(AObject->GetLockIndex(ALockType), static_cast<uint32_t>(timeout));
    // With a space at offset 8192, slot 1 locks byte 8192 and slot 3 byte 8194. Readers in
    // different slots therefore never meet, while a writer's range covers all their bytes.
    const int64_t offset = static_cast<int64_t>(AObject->GetLockSpaceOffset(ALockType)) + GetSessionLockSlot() - 1;
    return PollLock(timeout, [&] { return FFileStream->LockRegion(offset, 1); });
}

bool THLVLockManager::ReadUnlockObject(THLVLockableConfigObject* AObject, THLVLockType ALockType)
{
    if (LocksAreFree(AObject))
        return true;
    if (FFileManager->ExclusiveFileAccess())
        return FFileStream->ExclusiveReadUnlock(AObject->GetLockIndex(ALockType));
    // Must give the same byte as ReadLockObject did, so the session's slot may not change while it
    // holds a read or shared lock.
    const int64_t offset = static_cast<int64_t>(AObject->GetLockSpaceOffset(ALockType)) + GetSessionLockSlot() - 1;
    return FFileStream->UnlockRegion(offset, 1);
}

bool THLVLockManager::WriteLockObject(THLVLockableConfigObject* AObject, THLVLockType ALockType, int32_t AWaitTimeout)
{
    if (LocksAreFree(AObject))
        return true;
    const int32_t timeout = ResolveTimeout(AObject, ALockType, AWaitTimeout);
    if (FFileManager->ExclusiveFileAccess())
        return FFileStream->ExclusiveWriteLock(AObject->GetLockIndex(ALockType), static_cast<uint32_t>(timeout));
    // The whole space is asked for in one request, so a single reader's byte anywhere in it keeps
    // the writer waiting.
    const int64_t offset = AObject->GetLockSpaceOffset(ALockType);
    const int64_t range = AObject->GetLockSpaceRange(ALockType);
    return PollLock(timeout, [&] { return FFileStream->LockRegion(offset, range); });
}

bool THLVLockManager::WriteUnlockObject(THLVLockableConfigObject* AObject, THLVLockType ALockType)
{
    if (LocksAreFree(AObject))
        return true;
    if (FFileManager->ExclusiveFileAccess())
        return FFileStream->ExclusiveWriteUnlock(AObject->GetLockIndex(ALockType));
    return FFileStream->UnlockRegion(AObject->GetLockSpaceOffset(ALockType), AObject->GetLockSpaceRange(ALockType));
}

bool THLVLockManager::LockObject(THLVLockableConfigObject* AObjectToLock, THLVLockType ALockType, int32_t ALockTimeout)
{
    // The states are read once, before anything is locked. They describe what this object holds
    // already; other sessions show up only through the file lock.
    const THLVLockStates state = AObjectToLock->LockState();
    const bool shared = LockStateIncluded(state, lsSharedLocked);
    const bool exclusive = LockStateIncluded(state, lsExclusiveLocked);
    const bool read = LockStateIncluded(state, lsReadLocked);
    const bool write = LockStateIncluded(state, lsWriteLocked);
    const bool transaction = LockStateIncluded(state, lsTransactionLocked);
    switch (ALockType) {
    case ltNone:
        return false;
    case ltShared:
        // Asking again for a held shared lock is harmless and takes nothing, so there is no second
        // lock to release.
        if (shared)
            return false;
        // LockError raises, so the state change at the end is not reached. A shared lock on top of
        // the object's own exclusive lock is refused without trying the file.
        if (exclusive || !ReadLockObject(AObjectToLock, ALockType, ALockTimeout))
            AObjectToLock->LockError(ALockType);
        break;
    case ltExclusive:
        // A shared lock is not turned into an exclusive one: it must be released first. A repeated
        // request is an error too, unlike for a shared lock.
        if (exclusive || shared || !WriteLockObject(AObjectToLock, ALockType, ALockTimeout))
            AObjectToLock->LockError(ALockType);
        break;
    case ltRead:
        // Any of these locks already held makes a separate read lock unnecessary; the false result
        // tells the caller that there is nothing to release.
        if (AObjectToLock->ReadOnly() || exclusive || read || write || transaction)
            return false;
        if (!ReadLockObject(AObjectToLock, ALockType, ALockTimeout))
            AObjectToLock->LockError(ALockType);
        break;
    case ltWrite:
        // A write lock is taken only at the outermost transaction level. With a count of 0 there
        // is no transaction, and with 2 the call is made from a nested one; both return false.
        if (AObjectToLock->ReadOnly() || exclusive || AObjectToLock->TransactionLockCount() != 1 || write)
            return false;
        if (!WriteLockObject(AObjectToLock, ALockType, ALockTimeout))
            AObjectToLock->LockError(ALockType);
        break;
    case ltTransaction:
        // Returns before the level is counted. UnlockObject makes the same test before counting
        // down, so the two stay in step.
        if (AObjectToLock->ReadOnly() || exclusive)
            return false;
        AObjectToLock->IncTransactionLockCount();
        if (transaction)
            return false; // a nested level is only counted
        if (!WriteLockObject(AObjectToLock, ALockType, ALockTimeout)) {
            // The level must be taken back before LockError raises, or the count would say 1 with
            // no lock held.
            AObjectToLock->DecTransactionLockCount();
            AObjectToLock->LockError(ALockType);
        }
        break;
    }
    // Recorded only once the lock has been granted, so the states never claim a lock that was
    // refused.
    AObjectToLock->Lock(ALockType);
    return true;
}

void THLVLockManager::UnlockObject(THLVLockableConfigObject* AObjectToUnlock, THLVLockType AUnlockType)
{
    const THLVLockStates state = AObjectToUnlock->LockState();
    const bool exclusive = LockStateIncluded(state, lsExclusiveLocked);
    switch (AUnlockType) {
    case ltShared:
        if (LockStateIncluded(state, lsSharedLocked)) {
            // The file's lock goes first and the state after it: if the release fails, UnlockError
            // raises and the object still shows the lock as held.
            if (!ReadUnlockObject(AObjectToUnlock, AUnlockType))
                AObjectToUnlock->UnlockError(AUnlockType);
            AObjectToUnlock->Unlock(AUnlockType);
        }
        break;
    case ltExclusive:
        if (exclusive) {
            if (!WriteUnlockObject(AObjectToUnlock, AUnlockType))
                AObjectToUnlock->UnlockError(AUnlockType);
            AObjectToUnlock->Unlock(AUnlockType);
        }
        break;
    case ltRead:
        // An exclusive lock makes LockObject skip read, write and transaction locks, so their
        // release is skipped under the same condition.
        if (!AObjectToUnlock->ReadOnly() && !exclusive && LockStateIncluded(state, lsReadLocked)) {
            if (!ReadUnlockObject(AObjectToUnlock, AUnlockType))
                AObjectToUnlock->UnlockError(AUnlockType);
            AObjectToUnlock->Unlock(AUnlockType);
        }
        break;
    case ltWrite:
        if (!AObjectToUnlock->ReadOnly() && !exclusive && LockStateIncluded(state, lsWriteLocked)) {
            if (!WriteUnlockObject(AObjectToUnlock, AUnlockType))
                AObjectToUnlock->UnlockError(AUnlockType);
            AObjectToUnlock->Unlock(AUnlockType);
        }
        break;
    case ltTransaction:
        if (!AObjectToUnlock->ReadOnly() && !exclusive) {
            // Only the outermost level gives the range back. At a count of 2 the lock stays and
            // the count drops to 1; the next call releases it and the count reaches 0.
            if (LockStateIncluded(state, lsTransactionLocked) && AObjectToUnlock->TransactionLockCount() == 1) {
                if (!WriteUnlockObject(AObjectToUnlock, AUnlockType))
                    AObjectToUnlock->UnlockError(AUnlockType);
                AObjectToUnlock->Unlock(AUnlockType);
            }
            AObjectToUnlock->DecTransactionLockCount();
        }
        break;
    case ltNone:
        break;
    }
}

bool THLVLockManager::UnlockWriteAndTransaction(THLVLockableConfigObject* AObject)
{
    const THLVLockStates state = AObject->LockState();
    // LocksAreFree is asked here so that FFileStream is known to exist before the next statement
    // uses it.
    const bool both = !AObject->ReadOnly() && !LockStateIncluded(state, lsExclusiveLocked) &&
                      LockStateIncluded(state, lsWriteLocked) && LockStateIncluded(state, lsTransactionLocked) &&
                      AObject->TransactionLockCount() == 1 && !LocksAreFree(AObject) &&
                      !FFileManager->ExclusiveFileAccess();
    // Only a THLVOSFile offers the handle needed for a joint release; any other kind of file gives
    // nullptr and leaves the work to the two separate unlocks.
    auto* file = both ? dynamic_cast<THLVOSFile*>(FFileStream->FileObject()) : nullptr;
    if (file == nullptr)
        return false;
    const TCVNFileRange write{AObject->GetLockSpaceOffset(ltWrite), AObject->GetLockSpaceRange(ltWrite)};
    const TCVNFileRange transaction{AObject->GetLockSpaceOffset(ltTransaction),
                                    AObject->GetLockSpaceRange(ltTransaction)};
    // Put in order of offset, because the overlap test below compares the end of the first range
    // with the start of the second: a first range of 50 bytes at 100 allows a second from 150 on,
    // but not at 149.
    std::vector<TCVNFileRange> ranges{write, transaction};
    if (transaction.Offset < write.Offset)
        std::swap(ranges[0], ranges[1]);
    TCVNFileLockTarget target;
    const int handle = file->LockHandle(target);
    // Both ranges are checked as held (each exactly as it was locked) before either goes: a refusal leaves both held
    // for the caller's unlocks, which raise their errors as ever.
    if (handle < 0 || ranges[0].Offset + ranges[0].Count > ranges[1].Offset ||
        !UnlockFileRanges(handle, target, ranges))
        return false;
    // The file's ranges are already free, so only the object's own record is brought up to date,
    // with the same result as the two UnlockObject calls: both states gone and the level count
    // down from 1 to 0.
    AObject->Unlock(ltWrite);
    AObject->Unlock(ltTransaction);
    AObject->DecTransactionLockCount();
    return true;
}

} // namespace hlv
