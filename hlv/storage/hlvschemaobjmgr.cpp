// Counted opening and closing of the managers of tables, views and routines, and their per-database lists.
#include "hlv/storage/hlvschemaobjmgr.h"

#include <exception>
#include <functional>

#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/config/hlvprivcatobj.h"

namespace hlv {

namespace {

// Sets a flag for a scope and clears it when the scope is left, by return or by exception.
struct TFlagScope {
    bool& Flag;
    explicit TFlagScope(bool& AFlag) : Flag(AFlag) { Flag = true; }
    ~TFlagScope() { Flag = false; }
};

} // namespace

THLVSchemaObjectManager::THLVSchemaObjectManager(THLVDatabaseManager* ADatabaseManager,
                                                 THLVPrivilegedSchemaObject* ASchemaObject)
    : FDatabaseManager(ADatabaseManager), FSchemaObject(ASchemaObject)
{
}

THLVSchemaObjectManager::~THLVSchemaObjectManager() = default;

THLVSessionManager* THLVSchemaObjectManager::SessionManager() const
{
    return FDatabaseManager != nullptr ? FDatabaseManager->SessionManager() : nullptr;
}

// On failure FinalizeObject undoes whatever InitializeObject had done. Its own exception is
// swallowed, so the closing throw passes on the error that InitializeObject raised.
void THLVSchemaObjectManager::Initialize()
{
    try {
        InitializeObject();
        FInitialized = true;
    } catch (...) {
        try {
            FinalizeObject();
        } catch (...) {
        }
        FInitialized = false;
        throw;
    }
}

void THLVSchemaObjectManager::Open(bool AOpenReferenced)
{
    // FOpening stops a reference cycle from opening the same object twice: a nested call skips
    // this block and goes straight to the count at the end.
    if (!FOpening) {
        TFlagScope opening(FOpening);
        if (!FOpened) {
            // CanKeepOpen is asked on a real open, not when a kept-open object is reopened, so a
            // KeepOpen cleared in between stays cleared until the object has really been closed.
            FKeepOpen = CanKeepOpen();
            try {
                OpenObject();
                FOpened = true;
                Initialize();
            } catch (...) {
                try {
                    CloseObject();
                } catch (...) {
                }
                // OpenObject may have failed halfway, or Initialize after FOpened was set, so the
                // flag is cleared in both cases and the next Open starts from the beginning.
                FOpened = false;
                throw;
            }
        } else if (FUseCount == 0) {
            // Kept open while unused: brought up to date, and initialized again after its last close finalized it.
            if (!InTransaction()) {
                ReopenObject();
                // An object locked exclusively loses KeepOpen, so that its last close really
                // closes it and can give the lock back.
                FKeepOpen = FKeepOpen && !LockStateIncluded(FSchemaObject->LockState(), lsExclusiveLocked);
            }
            if (!FInitialized)
                Initialize();
        }
        if (AOpenReferenced) {
            OpenReferencedObjects();
            ++FRefOpenCount;
        }
    }
    // A nested open is counted too once the object is open and initialized, and needs its own
    // Close. One that arrives earlier, from within OpenObject or InitializeObject, adds no use.
    if (FOpened && FInitialized)
        ++FUseCount;
}

void THLVSchemaObjectManager::Close(bool AForceClose, bool ACloseReferenced, bool AUnlockAfterClose)
{
    if (!FOpened)
        return;
    // The use is given back before the FClosing test, so a close nested in this object's own close
    // still counts. If A and B reference each other, opening A leaves A with two uses, one of them
    // from B; closing A takes it to 1, and B's nested close takes it to 0.
    if (FUseCount > 0)
        --FUseCount;
    if (FClosing)
        return;
    TFlagScope closing(FClosing);
    // The referenced objects are closed before the use count is tested below, because in a cycle
    // their closing can take this object's last use away.
    if (ACloseReferenced && FRefOpenCount > 0) {
        --FRefOpenCount;
        CloseReferencedObjects();
    }
    if (AForceClose || FUseCount == 0) {
        // The guard clears FInitialized also when FinalizeObject throws, so a later Open runs
        // Initialize again.
        struct TUninitialized {
            bool& Flag;
            ~TUninitialized() { Flag = false; }
        } uninitialized{FInitialized};
        FinalizeObject();
    }
    if (AForceClose || (FUseCount == 0 && !FKeepOpen)) {
        // The lock goes and the manager counts as closed also when closing the object fails.
        struct TClosed {
            THLVSchemaObjectManager* Manager;
            bool Unlock;
            ~TClosed()
            {
                // The destructor runs after CloseObject, so the lock is held until the object is
                // closed. Errors are swallowed because an exception leaving a destructor would end
                // the program. The lock state decides which kind of lock is given up.
                if (Unlock)
                    try {
                        Manager->UnlockObject(
                            LockStateIncluded(Manager->FSchemaObject->LockState(), lsExclusiveLocked) ? ltExclusive
                                                                                                    : ltShared);
                    } catch (...) {
                    }
                Manager->FUseCount = 0;
                Manager->FOpened = false;
            }
        } closed{this, AUnlockAfterClose};
        CloseObject();
    }
}

void THLVSchemaObjectManager::CloseCompletely()
{
    FKeepOpen = false;
    Close(true, true, true);
}

bool THLVSchemaObjectManager::LockObject(THLVLockType ALockType)
{
    if (ALockType == ltNone || FLockManager == nullptr)
        return false;
    // A kept-open object holds the shared lock of its last use; an exclusive lock needs it given up first.
    if (ALockType == ltExclusive && FOpened && FUseCount == 0 &&
        LockStateIncluded(FSchemaObject->LockState(), lsSharedLocked))
        FLockManager->UnlockObject(FSchemaObject, ltShared);
    return FLockManager->LockObject(FSchemaObject, ALockType);
}

void THLVSchemaObjectManager::UnlockObject(THLVLockType ALockType)
{
    if (ALockType == ltNone || FLockManager == nullptr)
        return;
    FLockManager->UnlockObject(FSchemaObject, ALockType);
}

// ---- The list ---------------------------------------------------------------------------------------------------------

THLVSchemaObjectManagers::THLVSchemaObjectManagers(THLVDatabaseManager* ADatabaseManager, int32_t AMaximumSize)
    : FDatabaseManager(ADatabaseManager), FManagers(std::make_unique<THLVHandleObjects>(AMaximumSize, false))
{
}

THLVSchemaObjectManagers::~THLVSchemaObjectManagers()
{
    // The handles are cleared while the managers still exist, since each object is reached through
    // its manager and FreeObjects comes afterwards.
    int32_t handle = 0;
    THLVSchemaObjectManager* manager = nullptr;
    while (NextManager(handle, manager))
        manager->SchemaObject()->SetManagerHandle(0);
    FManagers->FreeObjects();
}

THLVSchemaObjectManager* THLVSchemaObjectManagers::Get(THLVPrivilegedSchemaObject* ASchemaObject,
                                                      bool ACreateIfNotFound)
{
    const int32_t handle = ASchemaObject->ManagerHandle();
    // A handle alone is no proof, as the number may by now belong to another object's manager. It
    // counts only when the manager points back to this same object; otherwise the object is
    // treated as having none.
    if (handle != 0 && FManagers->ObjectExists(handle)) {
        auto* found = static_cast<THLVSchemaObjectManager*>(FManagers->FindObject(handle));
        if (found != nullptr && found->SchemaObject() == ASchemaObject)
            return found;
    }
    if (!ACreateIfNotFound)
        return nullptr;
    // Owned here until it is registered, so a failing AddObject does not leak the new manager.
    // After release the list holds it.
    std::unique_ptr<THLVSchemaObjectManager> manager(CreateManager(ASchemaObject));
    FManagers->AddObject(manager.get(), false);
    ASchemaObject->SetManagerHandle(manager->Handle());
    return manager.release();
}

THLVSchemaObjectManager* THLVSchemaObjectManagers::Open(THLVPrivilegedSchemaObject* ASchemaObject,
                                                       THLVLockType ALockType)
{
    THLVSchemaObjectManager* manager = Get(ASchemaObject, true);
    try {
        if (manager->Opening())
            manager->Open(true);
        else {
            // LockObject answers false when the lock was held already, so a failed open below
            // gives back only a lock that this call took.
            const bool locked = manager->LockObject(ALockType);
            try {
                manager->Open(true);
            } catch (...) {
                if (locked)
                    try {
                        manager->UnlockObject(ALockType);
                    } catch (...) {
                    }
                throw;
            }
        }
    } catch (...) {
        // A manager that others still use stays in the list. Errors of the removal are dropped, so
        // the caller sees why the open failed.
        if (manager->UseCount() == 0)
            try {
                Remove(ASchemaObject);
            } catch (...) {
            }
        throw;
    }
    return manager;
}

void THLVSchemaObjectManagers::FreeManager(THLVSchemaObjectManager* AManager)
{
    // The manager is detached from its object and from the list before it is closed, so Get no
    // longer finds it while it closes. The unique_ptr frees it even when CloseCompletely throws.
    AManager->SchemaObject()->SetManagerHandle(0);
    FManagers->RemoveObject(AManager, false);
    std::unique_ptr<THLVSchemaObjectManager> owned(AManager);
    owned->CloseCompletely();
}

void THLVSchemaObjectManagers::Remove(THLVPrivilegedSchemaObject* ASchemaObject)
{
    if (THLVSchemaObjectManager* manager = Get(ASchemaObject, false))
        FreeManager(manager);
    else
        ASchemaObject->SetManagerHandle(0);
}

void THLVSchemaObjectManagers::ForEachManager(const std::function<void(THLVSchemaObjectManager*)>& AAction)
{
    int32_t handle = 0;
    THLVSchemaObjectManager* manager = nullptr;
    std::exception_ptr first;
    // The walk goes on from the handle, not from the manager, so AAction may free the manager it
    // was given, as RemoveAllUnused does.
    while (NextManager(handle, manager))
        try {
            AAction(manager);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    if (first)
        std::rethrow_exception(first);
}

void THLVSchemaObjectManagers::CloseAllUnused()
{
    ForEachManager([](THLVSchemaObjectManager* AManager) {
        if (AManager->UseCount() == 0)
            AManager->Close(false, true, true);
    });
}

void THLVSchemaObjectManagers::CloseAll()
{
    // One close per manager: with a use count of 0 or 1 an open manager really closes, with 2 it
    // drops to 1 and stays open for its remaining user.
    ForEachManager([](THLVSchemaObjectManager* AManager) {
        AManager->SetKeepOpen(false);
        AManager->Close(false, true, true);
    });
}

void THLVSchemaObjectManagers::RemoveAllUnused()
{
    ForEachManager([this](THLVSchemaObjectManager* AManager) {
        if (!AManager->Opened())
            FreeManager(AManager);
    });
}

int32_t THLVSchemaObjectManagers::Count() const
{
    int32_t count = 0;
    int32_t handle = 0;
    THLVSchemaObjectManager* manager = nullptr;
    while (NextManager(handle, manager))
        ++count;
    return count;
}

bool THLVSchemaObjectManagers::NextManager(int32_t& AHandle, THLVSchemaObjectManager*& AManager) const
{
    THLVHandleObject* object = nullptr;
    const bool found = FManagers->NextObject(AHandle, object);
    AManager = static_cast<THLVSchemaObjectManager*>(object);
    return found;
}

} // namespace hlv
