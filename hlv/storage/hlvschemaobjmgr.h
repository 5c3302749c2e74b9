// The run-time side of a table, view or routine that a database session has open. Opening is counted: the same
// object may be opened by several cursors and statements and by the objects that depend on it, and only the last
// close releases it; a manager may stay open after its last use so that the next one costs nothing. Each open
// holds a lock on the object in the database lock file, released when the manager really closes. The kinds of
// manager fill the eight lifecycle steps; the list of one kind in one database hands the managers out by the
// handle that the object carries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvlists.h"
#include "hlv/common/hlvthread.h"

namespace hlv {

class THLVDatabaseManager;
class THLVLockManager;
class THLVPrivilegedSchemaObject;
class THLVSessionManager;

class THLVSchemaObjectManager : public THLVHandleObject {
public:
    THLVSchemaObjectManager(THLVDatabaseManager* ADatabaseManager, THLVPrivilegedSchemaObject* ASchemaObject);
    ~THLVSchemaObjectManager() override;

    THLVDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    THLVSessionManager* SessionManager() const;
    THLVPrivilegedSchemaObject* SchemaObject() const { return FSchemaObject; }
    bool Initialized() const { return FInitialized; }
    bool Opened() const { return FOpened; }
    bool Opening() const { return FOpening; }
    bool Closing() const { return FClosing; }
    int32_t UseCount() const { return FUseCount; }
    bool KeepOpen() const { return FKeepOpen; }
    void SetKeepOpen(bool AValue) { FKeepOpen = AValue; }
    // The lock manager of the database lock file (none: every lock is taken as granted).
    THLVLockManager* LockManager() const { return FLockManager; }
    void SetLockManager(THLVLockManager* AValue) { FLockManager = AValue; }

    // ---- Lifecycle steps (nothing here): filled by the kinds of manager --------------------------------------------
    // Whether the object may stay open after its last use.
    virtual bool CanKeepOpen() { return false; }
    virtual void OpenObject() {}
    // An open object that is not in use, opened again: brought up to date.
    virtual void ReopenObject() {}
    // The objects this one needs while in use (a table: the tables of its foreign keys).
    virtual void OpenReferencedObjects() {}
    virtual void InitializeObject() {}
    virtual void FinalizeObject() {}
    virtual void CloseReferencedObjects() {}
    virtual void CloseObject() {}
    // Whether the object takes part in a running transaction (then a reopen leaves its caches alone).
    virtual bool InTransaction() const { return false; }

    // Counted open: the first runs OpenObject and InitializeObject (a failure closes the object again), a later
    // one of an object kept open while unused runs ReopenObject and InitializeObject; with AOpenReferenced the
    // referenced objects are opened too. An open nested in this object's own open (a foreign-key cycle) only counts.
    void Open(bool AOpenReferenced);
    // Counted close: the last one (or AForceClose) finalizes the object and, unless it is kept open, closes it and
    // with AUnlockAfterClose releases its lock (exclusive when it holds one, else shared).
    void Close(bool AForceClose, bool ACloseReferenced, bool AUnlockAfterClose);
    // KeepOpen cleared, then a forced close with the referenced objects and the lock.
    void CloseCompletely();
    // Locks the object in the database lock file (ltNone: nothing, false); an exclusive lock of an object kept open
    // while unused first gives up the shared lock that keep-open left. False when the object held the lock already;
    // a lock that cannot be had raises the object's lock error (300).
    bool LockObject(THLVLockType ALockType);
    void UnlockObject(THLVLockType ALockType);
    // 503 when the current user does not hold the privilege (1 insert, 2 update, 3 delete, ...) on the object. No
    // check here: the session layer knows the users.
    virtual void CheckPrivilege(int32_t /*APrivilege*/, const String& /*AOperationText*/) {}
    void SaveKeepOpen() { FLastKeepOpen = FKeepOpen; }
    void RestoreKeepOpen() { FKeepOpen = FLastKeepOpen; }

private:
    THLVDatabaseManager* FDatabaseManager;
    THLVPrivilegedSchemaObject* FSchemaObject;
    THLVLockManager* FLockManager = nullptr;
    bool FInitialized = false;
    bool FOpened = false;
    bool FOpening = false;
    bool FClosing = false;
    int32_t FUseCount = 0;
    int32_t FRefOpenCount = 0;
    bool FKeepOpen = false;
    bool FLastKeepOpen = false;
    // InitializeObject; on failure FinalizeObject (its own failure ignored) and the first error passes on.
    void Initialize();
};

// The managers of one kind of object in one database, each under the handle that its object carries.
class THLVSchemaObjectManagers : public THLVBaseObject {
public:
    explicit THLVSchemaObjectManagers(THLVDatabaseManager* ADatabaseManager, int32_t AMaximumSize = 4096);
    // Frees every manager.
    ~THLVSchemaObjectManagers() override;

    THLVDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    // The number of managers in the list.
    int32_t Count() const;

    // The object's manager; a new one (registered under the next free handle, which the object then carries) when
    // there is none and ACreateIfNotFound, else nullptr.
    THLVSchemaObjectManager* Get(THLVPrivilegedSchemaObject* ASchemaObject, bool ACreateIfNotFound);
    // The object's manager locked with ALockType and opened with its referenced objects (an open nested in the
    // manager's own open takes no lock). A failure releases the lock and, when nobody uses the manager, removes it.
    THLVSchemaObjectManager* Open(THLVPrivilegedSchemaObject* ASchemaObject, THLVLockType ALockType);
    // The object's manager closed completely and freed; the object no longer carries a handle.
    void Remove(THLVPrivilegedSchemaObject* ASchemaObject);
    // Each manager not in use: the last close (a kept-open one is only finalized).
    void CloseAllUnused();
    // Each manager: KeepOpen cleared and one close. Every manager is tried; the first failure passes on.
    void CloseAll();
    // Each manager that is not opened: removed and freed.
    void RemoveAllUnused();
    // Walks the managers in handle order (start with AHandle 0).
    bool NextManager(int32_t& AHandle, THLVSchemaObjectManager*& AManager) const;

protected:
    // The manager of the right class for the object.
    virtual THLVSchemaObjectManager* CreateManager(THLVPrivilegedSchemaObject* ASchemaObject) = 0;

private:
    THLVDatabaseManager* FDatabaseManager;
    std::unique_ptr<THLVHandleObjects> FManagers;
    void FreeManager(THLVSchemaObjectManager* AManager);
    // Runs AAction on every manager in handle order; each is tried, the first failure passes on at the end.
    void ForEachManager(const std::function<void(THLVSchemaObjectManager*)>& AAction);
};

} // namespace hlv
