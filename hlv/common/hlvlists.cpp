// The engine's lists, stacks, handle table and object cache.
#include "hlv/common/hlvlists.h"

#include <algorithm>

#include "hlv/common/hlvstring.h"

namespace hlv {

// ---- Object list -----------------------------------------------------------------------------------------------

void THLVObjectList::CheckIndex(int32_t AIndex, int32_t ALimit) const
{
    // ALimit is exclusive, so the caller decides which index is the last one allowed: with 3
    // entries Delete passes 3 and accepts 0 to 2, while Insert passes 4 and also accepts 3, the
    // position after the last entry.
    if (AIndex < 0 || AIndex >= ALimit)
        throw Exception(FormatText(u"List index out of bounds (%s)", {IntegerToStr(AIndex)}));
}

void THLVObjectList::Grow()
{
    // Room is reserved only when the array is full. With 256 entries in a full array, 257 is
    // rounded up to 512, so the following 255 additions move nothing.
    if (FObjects.size() == FObjects.capacity())
        FObjects.reserve(static_cast<size_t>(RoundUpToMultiple(Count() + 1, CapacityStep)));
}

void THLVObjectList::Add(THLVBaseObject* AValue)
{
    Grow();
    FObjects.push_back(AValue);
}

void THLVObjectList::Insert(int32_t AIndex, THLVBaseObject* AValue)
{
    CheckIndex(AIndex, Count() + 1);
    Grow();
    FObjects.insert(FObjects.begin() + AIndex, AValue);
}

void THLVObjectList::Delete(int32_t AIndex, bool AFreeObject)
{
    CheckIndex(AIndex, Count());
    THLVBaseObject* object = FObjects[static_cast<size_t>(AIndex)];
    // The entry leaves the array before its object is freed, so the object's destructor no longer
    // finds itself in the list.
    FObjects.erase(FObjects.begin() + AIndex);
    if (AFreeObject && FOwnsObjects)
        delete object;
}

bool THLVObjectList::Remove(THLVBaseObject* AValue, bool AFreeObject)
{
    // Only the first occurrence goes; an object that was added twice stays in the list once.
    const int32_t index = Find(AValue);
    if (index < 0)
        return false;
    Delete(index, AFreeObject);
    return true;
}

int32_t THLVObjectList::Find(const THLVBaseObject* AValue) const
{
    const auto found = std::find(FObjects.begin(), FObjects.end(), AValue);
    return found == FObjects.end() ? -1 : static_cast<int32_t>(found - FObjects.begin());
}

THLVBaseObject* THLVObjectList::GetObject(int32_t AIndex) const
{
    CheckIndex(AIndex, Count());
    return FObjects[static_cast<size_t>(AIndex)];
}

void THLVObjectList::SetObject(int32_t AIndex, THLVBaseObject* AValue)
{
    CheckIndex(AIndex, Count());
    FObjects[static_cast<size_t>(AIndex)] = AValue;
}

void THLVObjectList::Clear()
{
    // The list is tested anew on each pass and the entry is popped before the delete, so the list
    // holds no pointer to a freed object while a destructor runs.
    while (!FObjects.empty()) {
        THLVBaseObject* object = FObjects.back();
        FObjects.pop_back();
        if (FOwnsObjects)
            delete object;
    }
}

// ---- Object stack ----------------------------------------------------------------------------------------------

THLVObjectStack::~THLVObjectStack()
{
    // Pop returns nullptr once the stack is empty, which ends the loop.
    while (THLVBaseObject* object = Pop())
        delete object;
}

void THLVObjectStack::Push(THLVBaseObject* AValue)
{
    if (FObjects.size() == FObjects.capacity())
        FObjects.reserve(static_cast<size_t>(RoundUpToMultiple(Count() + 1, CapacityStep)));
    FObjects.push_back(AValue);
}

void THLVObjectStack::Push(const std::vector<THLVBaseObject*>& AValues)
{
    for (THLVBaseObject* value : AValues)
        Push(value);
}

THLVBaseObject* THLVObjectStack::Pop()
{
    if (FObjects.empty())
        return nullptr;
    THLVBaseObject* object = FObjects.back();
    FObjects.pop_back();
    return object;
}

// ---- Thread list -----------------------------------------------------------------------------------------------

int32_t THLVThreadList::Count()
{
    THLVCriticalSectionGuard guard(FSection);
    return FList.Count();
}

THLVThread* THLVThreadList::GetThread(int32_t AIndex)
{
    THLVCriticalSectionGuard guard(FSection);
    // The list keeps the thread: the pointer is good only until Remove or Clear ends that thread.
    return FList.ObjectAs<THLVThread>(AIndex);
}

void THLVThreadList::Add(THLVThread* AValue)
{
    THLVCriticalSectionGuard guard(FSection);
    FList.Add(AValue);
}

void THLVThreadList::Insert(int32_t AIndex, THLVThread* AValue)
{
    THLVCriticalSectionGuard guard(FSection);
    FList.Insert(AIndex, AValue);
}

namespace {

void EndThread(THLVThread* AThread)
{
    // Takes ownership at once, so the thread object is freed even if one of the calls below
    // throws.
    std::unique_ptr<THLVThread> thread(AThread);
    // Must come before Terminate: a thread that freed itself on ending would be gone during
    // WaitFor and then be deleted a second time here.
    thread->SetFreeOnTerminate(false);
    thread->Terminate();
    thread->WaitFor();
}

} // namespace

bool THLVThreadList::Remove(THLVThread* AValue)
{
    THLVCriticalSectionGuard guard(FSection);
    // False keeps the owning list from deleting a thread that may still be running; EndThread
    // frees it after the wait. A thread that is not in the list is left untouched.
    if (!FList.Remove(AValue, false))
        return false;
    EndThread(AValue);
    return true;
}

void THLVThreadList::Clear()
{
    THLVCriticalSectionGuard guard(FSection);
    while (FList.Count() > 0) {
        auto* thread = FList.ObjectAs<THLVThread>(FList.Count() - 1);
        FList.Delete(FList.Count() - 1, false);
        EndThread(thread);
    }
}

// ---- Object cache ----------------------------------------------------------------------------------------------

void THLVObjectCache::Unlink(THLVCachedObject* AEntry)
{
    // A missing neighbour means either an end of the chain or an entry that is not linked at all.
    // The comparison with the end pointer tells them apart, so an unlinked entry changes nothing.
    if (AEntry->FPrevObject != nullptr)
        AEntry->FPrevObject->FNextObject = AEntry->FNextObject;
    else if (FFirstObject == AEntry)
        FFirstObject = AEntry->FNextObject;
    if (AEntry->FNextObject != nullptr)
        AEntry->FNextObject->FPrevObject = AEntry->FPrevObject;
    else if (FLastObject == AEntry)
        FLastObject = AEntry->FPrevObject;
    AEntry->FNextObject = AEntry->FPrevObject = nullptr;
}

void THLVObjectCache::LinkFirst(THLVCachedObject* AEntry)
{
    // The entry must be out of the chain already, because its old neighbours are not repaired
    // here.
    AEntry->FPrevObject = nullptr;
    AEntry->FNextObject = FFirstObject;
    if (FFirstObject != nullptr)
        FFirstObject->FPrevObject = AEntry;
    FFirstObject = AEntry;
    // In an empty chain the new entry is both the first and the last.
    if (FLastObject == nullptr)
        FLastObject = AEntry;
}

THLVBaseObject* THLVObjectCache::Get(uint32_t AID)
{
    for (int32_t i = FObjects.Count() - 1; i >= 0; --i) {
        auto* entry = FObjects.ObjectAs<THLVCachedObject>(i);
        // An entry in use is passed over even when its ID matches. Add does not look for an
        // existing ID, so several entries can share one and serve several users at once.
        if (entry->FID == AID && entry->FUseCount == 0) {
            Unlink(entry);
            LinkFirst(entry);
            entry->IncUseCount();
            return entry->FObjectRef;
        }
    }
    return nullptr;
}

void THLVObjectCache::Add(uint32_t AID, THLVBaseObject* AObjectRef)
{
    THLVCachedObject* entry = nullptr;
    // The search runs from the least recently used end and stops at the first idle entry. With a
    // maximum of 2 and both in use, a third entry is created; later calls reuse idle entries but
    // the count stays at 3.
    if (FObjects.Count() >= FMaxCount)
        for (THLVCachedObject* e = FLastObject; e != nullptr; e = e->FPrevObject)
            if (e->FUseCount == 0) {
                entry = e;
                break;
            }
    if (entry != nullptr) {
        // When the reused entry already holds the very object being added, freeing it would leave
        // the cache with a dead pointer.
        if (entry->FObjectRef != AObjectRef)
            delete entry->FObjectRef;
        Unlink(entry);
    } else {
        entry = new THLVCachedObject();
        FObjects.Add(entry);
    }
    entry->FID = AID;
    entry->FObjectRef = AObjectRef;
    LinkFirst(entry);
    // Both a new entry and a reused idle one start from a use count of 0, so the caller's use
    // makes it 1.
    entry->IncUseCount();
}

void THLVObjectCache::Put(THLVBaseObject* AObjectRef)
{
    if (AObjectRef == nullptr)
        return;
    for (int32_t i = FObjects.Count() - 1; i >= 0; --i) {
        auto* entry = FObjects.ObjectAs<THLVCachedObject>(i);
        // The search is by object, not by ID, since several entries may have the same ID. The
        // entry keeps its place in the chain: Get and Add set the order of use, not Put.
        if (entry->FObjectRef == AObjectRef) {
            entry->DecUseCount();
            return;
        }
    }
}

void THLVObjectCache::Clear(bool AFreeObjectRefs)
{
    // An OnRemove handler or a destructor run from the loop below may call Clear again; that inner
    // call does nothing.
    if (FClearing)
        return;
    // Resets the flag on every way out, an exception from OnRemove included; otherwise later calls
    // would all return at once.
    struct TClearing {
        bool& Flag;
        ~TClearing() { Flag = false; }
    } clearing{FClearing};
    FClearing = true;
    if (AFreeObjectRefs)
        for (int32_t i = FObjects.Count() - 1; i >= 0; --i) {
            auto* entry = FObjects.ObjectAs<THLVCachedObject>(i);
            THLVBaseObject* object = entry->FObjectRef;
            // Cleared before the object is handed on, so a Put made meanwhile no longer finds it
            // in this entry.
            entry->FObjectRef = nullptr;
            if (entry->FUseCount > 0) {
                if (FOnRemove)
                    FOnRemove(object);
            } else
                delete object;
        }
    // Frees the entries only: an entry does not delete its FObjectRef when it is destroyed.
    FObjects.Clear();
    FFirstObject = FLastObject = nullptr;
}

} // namespace hlv
