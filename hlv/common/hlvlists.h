// The engine's containers: the object list and stack, their locked counterparts for threads, the numbered handle
// table (with an optional write lock for each entry) and the least-recently-used cache of reusable objects.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvlocks.h"
#include "hlv/common/hlvthread.h"

namespace hlv {

// A list of objects, owning them or not. Its array grows in steps of 256 entries and never shrinks. An index
// outside 0..Count - 1 raises "List index out of bounds (%s)".
class THLVObjectList : public THLVBaseObject {
public:
    static constexpr int32_t CapacityStep = 256;

    explicit THLVObjectList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
    ~THLVObjectList() override { Clear(); }

    bool OwnsObjects() const { return FOwnsObjects; }
    int32_t Count() const { return static_cast<int32_t>(FObjects.size()); }
    int32_t Capacity() const { return static_cast<int32_t>(FObjects.capacity()); }

    void Add(THLVBaseObject* AValue);
    // Makes room at AIndex (0..Count) by moving the entries from there up by one.
    void Insert(int32_t AIndex, THLVBaseObject* AValue);
    // Frees the entry when AFreeObject is set and the list owns its objects, and moves the rest down by one.
    void Delete(int32_t AIndex, bool AFreeObject);
    bool Remove(THLVBaseObject* AValue, bool AFreeObject);
    // The first index holding that very object; -1 when none.
    int32_t Find(const THLVBaseObject* AValue) const;
    THLVBaseObject* GetObject(int32_t AIndex) const;
    // Replaces an entry (the old one is not freed).
    void SetObject(int32_t AIndex, THLVBaseObject* AValue);
    template <class T>
    T* ObjectAs(int32_t AIndex) const
    {
        return static_cast<T*>(GetObject(AIndex));
    }
    // Frees every entry, last to first, when the list owns them; the capacity stays.
    void Clear();

private:
    bool FOwnsObjects;
    std::vector<THLVBaseObject*> FObjects;

    void CheckIndex(int32_t AIndex, int32_t ALimit) const;
    void Grow();
};

// A stack that owns the objects still on it (freed top first when it is destroyed).
class THLVObjectStack : public THLVBaseObject {
public:
    static constexpr int32_t CapacityStep = 256;

    ~THLVObjectStack() override;
    int32_t Count() const { return static_cast<int32_t>(FObjects.size()); }
    void Push(THLVBaseObject* AValue);
    // In array order: the last one ends on top.
    void Push(const std::vector<THLVBaseObject*>& AValues);
    // The top object, removed (the caller owns it again); nullptr when empty.
    THLVBaseObject* Pop();
    THLVBaseObject* Peek() const { return FObjects.empty() ? nullptr : FObjects.back(); }

private:
    std::vector<THLVBaseObject*> FObjects;
};

// An owning list of threads under a critical section (held for each operation, waits included).
class THLVThreadList : public THLVBaseObject {
public:
    THLVThreadList() : FList(true) {}
    ~THLVThreadList() override { Clear(); }

    void Lock() { FSection.Enter(); }
    void Unlock() { FSection.Leave(); }
    int32_t Count();
    THLVThread* GetThread(int32_t AIndex);
    void Add(THLVThread* AValue);
    void Insert(int32_t AIndex, THLVThread* AValue);
    // Takes the thread out, clears its FreeOnTerminate, terminates it, waits for it and frees it.
    bool Remove(THLVThread* AValue);
    // The same for every thread, last to first.
    void Clear();

private:
    THLVCriticalSection FSection;
    THLVObjectList FList;
};

// The locked stack of idle threads of the engine server (the foundation's thread stack).
class THLVThreadStack : public THLVBaseObject {
public:
    int32_t Count() const { return FStack.Count(); }
    void Push(THLVThread* AValue) { FStack.Push(AValue); }
    THLVThread* Pop() { return dynamic_cast<THLVThread*>(FStack.Pop()); }
    // Terminates, waits for and frees every thread on the stack.
    void Clear() { FStack.Clear(); }

private:
    TCVNThreadStack FStack;
};

// The foundation's handle table with the engine's interface: objects numbered 1..MaximumSize (0: no handle), always
// the lowest free number first, a fixed number of handles. The table does not own its objects except in FreeObjects.
// With lockable objects each entry has a write lock, created on first use and kept until the table is freed.
class THLVHandleObjects : public THLVBaseObject, public TCVNHandleObjects {
public:
    THLVHandleObjects(int32_t AMaximumSize, bool AObjectsAreLockable)
        : TCVNHandleObjects(AMaximumSize, AObjectsAreLockable, false)
    {
    }

    int32_t MaximumSize() const { return Capacity(); }

    // Stores AValue under the lowest free handle and sets its Handle. A full table raises "Handle objects
    // container capacity (%s) exceeded"; with AAcquireLock on a lockable table the entry is locked within 1 ms, else
    // "Cannot lock new handle object (%s)" (the object stays in the table).
    void AddObject(THLVHandleObject* AValue, bool AAcquireLock) { TCVNHandleObjects::AddObject(AValue, AAcquireLock); }
    THLVHandleObject* FindObject(int32_t AHandle) const
    {
        return static_cast<THLVHandleObject*>(TCVNHandleObjects::FindObject(AHandle));
    }
    // The next handle in use after AHandle (start with 0) and its object.
    bool NextObject(int32_t& AHandle, THLVHandleObject*& AHandleObject) const
    {
        TCVNHandleObject* object = nullptr;
        const bool found = TCVNHandleObjects::NextObject(AHandle, object);
        AHandleObject = static_cast<THLVHandleObject*>(object);
        return found;
    }
};

class THLVObjectCache;

// One cache entry: the cached object (owned by the cache), its key and whether a user has it.
class THLVCachedObject : public THLVBaseObject {
public:
    uint32_t ID() const { return FID; }
    THLVBaseObject* ObjectRef() const { return FObjectRef; }
    int32_t UseCount() const { return FUseCount; }
    void IncUseCount() { ++FUseCount; }
    void DecUseCount()
    {
        if (FUseCount > 0)
            --FUseCount;
    }

private:
    friend class THLVObjectCache;
    uint32_t FID = 0;
    THLVBaseObject* FObjectRef = nullptr;
    int32_t FUseCount = 0;
    THLVCachedObject* FNextObject = nullptr;
    THLVCachedObject* FPrevObject = nullptr;
};

using THLVObjectCacheRemovalEvent = std::function<void(THLVBaseObject* AObjectRef)>;

// A least-recently-used cache of reusable objects keyed by a number (prepared statements and procedures). An
// object is handed to one user at a time. Add reuses the least recently used idle entry once MaxCount entries
// exist, freeing its object; when every entry is in use the cache grows beyond MaxCount.
class THLVObjectCache : public THLVBaseObject {
public:
    explicit THLVObjectCache(int32_t AMaxCount) : FObjects(true), FMaxCount(AMaxCount) {}
    // Drops the entries without freeing the cached objects (owners call Clear(true) first).
    ~THLVObjectCache() override { Clear(false); }

    // An idle entry with that ID (newest first), now in use; nullptr when none.
    THLVBaseObject* Get(uint32_t AID);
    // Caches AObjectRef under AID, in use by the caller.
    void Add(uint32_t AID, THLVBaseObject* AObjectRef);
    // The caller is done with AObjectRef; it stays cached.
    void Put(THLVBaseObject* AObjectRef);
    // Drops every entry; with AFreeObjectRefs idle objects are freed and objects in use go to OnRemove.
    void Clear(bool AFreeObjectRefs);

    int32_t Count() const { return FObjects.Count(); }
    int32_t MaxCount() const { return FMaxCount; }
    void SetOnRemove(THLVObjectCacheRemovalEvent AValue) { FOnRemove = std::move(AValue); }

private:
    THLVObjectList FObjects; // THLVCachedObject, in order of creation
    int32_t FMaxCount;
    THLVCachedObject* FFirstObject = nullptr; // most recently used
    THLVCachedObject* FLastObject = nullptr;  // least recently used
    THLVObjectCacheRemovalEvent FOnRemove;
    bool FClearing = false;

    void Unlink(THLVCachedObject* AEntry);
    void LinkFirst(THLVCachedObject* AEntry);
};

} // namespace hlv
