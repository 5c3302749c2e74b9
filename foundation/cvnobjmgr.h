// The registry of named objects: lockable, reference-counted, versioned objects kept in case-insensitive name order,
// their containers and the locked managers through which the web server changes them, with stream and JSON forms.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnlocks.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"

// ---- Lock order -----------------------------------------------------------------------------------------------------
//
// Every registry has a registry lock (TCVNObjectInstanceManager::FInstancesLock) and every object a lock of its own
// (TCVNObjectInstance::FLock). Locks are always taken in this one order, from the referring registry to the referred
// one, and within a registry the registry lock before any of its objects' locks:
//
//   1. users (registry, then user)            a user refers to roles
//   2. roles (registry, then role)            a role refers to privileges
//   3. databases, modules, applications       each refers to privileges
//   4. privileges (registry, then privilege)
//
// A nested collection (a role's privileges, a user's roles and password history) lives under its outer object's lock.
// Nothing ever reaches back up this order while holding a lock: a removal that finds its object still referenced
// leaves its registry lock before it asks the referring registries for their descriptions (RemoveNamedInstance), so
// the question runs without any lock held. The spin locks have no time-out, so a break of this order would be a
// deadlock, not an error.

class TCVNObjectInstance;
class TCVNObjectInstances;
class TCVNObjectInstanceManager;

// The server-database format version handed to the loads and saves (a fixed-point number scaled by 10,000).
using TCVNObjectVersion = Currency;

// "The %s %s is still referenced by the following %s object(s):" CR LF CR LF "%s". The container raises it with no
// descriptions while its registry lock is held; the manager fills in the descriptions after leaving the lock.
class ECVNObjectInstanceReferenced : public Exception {
public:
    ECVNObjectInstanceReferenced(String ATypeName, String AName, int32_t ARefCount, const TStringArray& AReferences);

    const String& TypeName() const { return FTypeName; }
    const String& Name() const { return FName; }
    int32_t RefCount() const { return FRefCount; }

private:
    String FTypeName;
    String FName;
    int32_t FRefCount;
};

// ---- Versions -------------------------------------------------------------------------------------------------------

// A snapshot of an object's definition that requests use while the definition may change under them. The use count
// is changed under the object's write lock.
class TCVNObjectInstanceVersion : public TCVNObject {
public:
    explicit TCVNObjectInstanceVersion(TCVNObjectInstance* AInstance) : FInstance(AInstance) {}

    // Copies what the version needs from its instance; may raise, and the version is then dropped.
    virtual void Initialize() {}

    TCVNObjectInstance* Instance() const { return FInstance; }
    int32_t UseCount() const { return FUseCount; }
    void BeginUse() { ++FUseCount; }
    // Never below 0.
    void EndUse()
    {
        if (FUseCount > 0)
            --FUseCount;
    }

private:
    TCVNObjectInstance* FInstance; // borrowed: the object owns its versions
    int32_t FUseCount = 0;
};

// The versions of one object, oldest first; the last one is current.
class TCVNObjectInstanceVersions : public TCVNObject {
public:
    TCVNObjectInstanceVersions() : FList(true) {}

    int Count() const { return FList.Count(); }
    TCVNObjectInstanceVersion* GetVersion(int AIndex) const { return FList.GetObject(AIndex); }
    TCVNObjectInstanceVersion* CurrentVersion() const { return FList.Last(); }
    TCVNObjectInstanceVersion* Add(std::unique_ptr<TCVNObjectInstanceVersion> AVersion);
    // Frees the version; false when it is not in the list.
    bool Remove(TCVNObjectInstanceVersion* AVersion);
    void Clear() { FList.Clear(); }
    // True when any version has users.
    bool InUse() const;

private:
    TCVNObjectList<TCVNObjectInstanceVersion> FList;
};

// ---- Objects --------------------------------------------------------------------------------------------------------

// One named object of a registry. Its own fields are guarded by InstanceLock(): shared for reads, exclusive for
// changes. The name is read without the object lock: it changes only under the registry's exclusive lock (or, in a
// nested collection, the outer object's write lock), which every reader holds shared at least.
class TCVNObjectInstance : public TCVNObject {
public:
    TCVNObjectInstance(TCVNObjectInstances* AInstances, std::u16string_view AName);
    ~TCVNObjectInstance() override;

    // Whether the active flag, and the reference count, are part of the stream form (and the flag of the JSON form).
    virtual bool SupportsActive() const { return false; }
    virtual bool SupportsRefCount() const { return false; }
    // Marks the registry modified (through the container). Called with the object's write lock held.
    virtual void Changed();
    // Gives back the references this object holds on objects of other registries; called by the container just
    // before the object is freed after a removal.
    virtual void ReleaseReferences() {}
    // Copies the definition (here the name).
    virtual void Assign(const TCVNObjectInstance& AInstance);
    // The part of the stream form after the name (the container has read the name).
    virtual void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion);
    // The properties of the object's JSON form; the container has opened the object and holds the read lock.
    virtual void SaveToJSON(TCVNJSONWriter& AWriter);
    // The whole stream form, name first; the container holds the read lock.
    virtual void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion);
    // The version object for a new version; none means that the class has no versions.
    virtual std::unique_ptr<TCVNObjectInstanceVersion> CreateVersion() { return nullptr; }
    virtual void BeforeCreateVersion() {}
    virtual void AfterCreateVersion(TCVNObjectInstanceVersion* /*AVersion*/) {}
    virtual void BeforeFreeVersion(TCVNObjectInstanceVersion* /*AVersion*/) {}
    // After a version was freed. Freeing an object pending removal with its last version is done by the caller of
    // ReleaseVersion once it has left the object's lock (the lock lives inside the object).
    virtual void AfterFreeVersion() {}
    // Frees every version, under the write lock.
    virtual void RemoveAllVersions();
    // Appends "name (Type Name)" to AList: the name and the container's type name with every word capitalised.
    virtual void AddReferenceDescription(std::u16string_view AName, TStringArray& AList);
    // Whether this object refers to the named object of another registry.
    virtual bool References(std::u16string_view /*AName*/) { return false; }

    TCVNReadWriteSpinLock& InstanceLock() { return FLock; }
    const String& Name() const { return FName; }
    TCVNObjectInstances* Instances() const { return FInstances; }
    TCVNObjectInstanceManager* Manager() const;
    // Under the read lock.
    bool Active();
    int32_t RefCount();
    bool HasVersions();
    bool VersionsInUse();
    bool PendingRemoval();
    // Under the write lock; Activate and Deactivate change (and mark) only when the flag differs.
    void SetActive(bool AValue);
    void Activate() { SetActive(true); }
    void Deactivate() { SetActive(false); }
    // The reference count + 1 (Dereference: - 1 when above 0), then Changed.
    void Reference();
    void Dereference();
    // Under the write lock: false (nothing changed) when the new name equals the old one without regard to case.
    bool Rename(std::u16string_view ANewName);
    // Raises ECVNObjectInstanceReferenced (without descriptions) when the reference count is above 0.
    void CheckNotReferenced();
    // "Error updating the %s %s (%s)": the container's type name, the name and the message of the failure. Raised by
    // the definitions of databases, modules and applications when a change fails.
    [[noreturn]] void RaiseUpdateError(std::u16string_view AMessage);

    // ---- Versions: the caller holds the object's write lock (and, for ReleaseVersion, the registry's write lock).
    // The definition changed: the next GetCurrentVersion makes a new version.
    void SetNewVersionRequired();
    // The current version, made when there is none or a new one is required; none for a class without versions.
    TCVNObjectInstanceVersion* GetCurrentVersion();
    // For owners that make a version outside the object's lock (a long load): whether a new version is required,
    // clearing the flag; and the made version added as the current one, the previous current one freed when unused.
    bool TakeNewVersionRequired();
    TCVNObjectInstanceVersion* AddCurrentVersion(std::unique_ptr<TCVNObjectInstanceVersion> AVersion);
    // Frees AVersion when nobody uses it and it is not current; for an object pending removal every unused version
    // goes, current or not. True when the object is pending removal and has no version left: the caller must then
    // leave the object's lock and free it with the container's DestroyInstance.
    bool ReleaseVersion(TCVNObjectInstanceVersion* AVersion);
    TCVNObjectInstanceVersions& Versions() { return *FVersions; }

protected:
    // Field access for subclasses that already hold the lock.
    bool FActive = true;
    int32_t FRefCount = 0;

private:
    friend class TCVNObjectInstances;

    TCVNObjectInstanceVersion* CreateNewVersion();
    void FreeVersion(TCVNObjectInstanceVersion* AVersion);

    TCVNObjectInstances* FInstances; // borrowed: the container owns the object
    TCVNReadWriteSpinLock FLock;
    std::unique_ptr<TCVNObjectInstanceVersions> FVersions;
    String FName;
    bool FNewVersionRequired = false;
    bool FPendingRemoval = false;
};

// ---- Containers -----------------------------------------------------------------------------------------------------

// The objects of one kind, owned, enumerated in case-insensitive name order (CompareText: one fixed folding, so the
// order of JSON answers and of the server database file is the same everywhere). Two names that differ only in case
// cannot coexist. Objects pending removal stay owned here but are no longer findable. Not locked itself: the manager's
// registry lock (or the outer object's lock for a nested collection) guards it.
class TCVNObjectInstances : public TCVNObject {
public:
    explicit TCVNObjectInstances(TCVNObjectInstanceManager* AManager);
    ~TCVNObjectInstances() override;

    // The live object at a position of the name order.
    virtual TCVNObjectInstance* GetInstance(int AIndex) const;
    virtual std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) = 0;
    // ReleaseReferences of the object, then frees it (also when ReleaseReferences fails; the error then passes).
    virtual void DestroyInstance(TCVNObjectInstance* AInstance);
    // "The %s must be assigned a name"
    [[noreturn]] virtual void RaiseNameRequired();
    // "The %s %s does not exist"
    [[noreturn]] virtual void RaiseNotFound(std::u16string_view AName);
    // "The %s %s already exists"
    [[noreturn]] virtual void RaiseAlreadyExists(std::u16string_view AName);
    // Marks the manager modified.
    virtual void Changed();
    // Clear, then a copy of every object of AInstances in name order; Changed.
    virtual void Assign(const TCVNObjectInstances& AInstances);
    // The singular, lower-case kind used in messages ("privilege", "user role", ...).
    virtual String TypeName() const = 0;
    // Whether Add of an existing name answers the existing object instead of failing.
    virtual bool AllowAddExisting() const { return false; }
    // Int32 count, then each object: the name, Add, and the object's load. Clears first.
    virtual void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion);
    // An array of the objects in name order, each written under its read lock.
    virtual void SaveToJSON(TCVNJSONWriter& AWriter);
    // Int32 count of live objects, then each object's stream form in name order, each under its read lock.
    virtual void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion);
    // Frees every object, pending ones too, without ReleaseReferences.
    virtual void Clear();
    // The live object of that name (any letter case), or none.
    virtual TCVNObjectInstance* Get(std::u16string_view AName) const;
    // "must be assigned a name" for an empty name; an existing name answers the object or raises "already exists";
    // otherwise a new object, then Changed.
    virtual TCVNObjectInstance* Add(std::u16string_view AName);
    // False when AName is absent. An empty new name raises "must be assigned a name" (a nameless object could not be
    // loaded back from the server database); an existing new name, including AName in another case, "already exists".
    virtual bool Rename(std::u16string_view AName, std::u16string_view ANewName);
    // False when AName is absent; a referenced object raises ECVNObjectInstanceReferenced and nothing changes. The
    // name is free at once; an object whose versions are in use stays, pending removal, until its last version goes.
    virtual bool Remove(std::u16string_view AName);
    // The names in order, appended or replacing the list's contents.
    virtual void GetNames(TStringArray& ANames, bool AAppend) const;
    virtual void RemoveAllVersions();
    // Whether any object, pending ones included, refers to the name.
    virtual bool ReferencesInstance(std::u16string_view AName);
    // The description of every object (in the order of addition, pending ones included) that refers to the name.
    virtual void AddReferencingInstances(std::u16string_view AName, TStringArray& ANames);

    // Bisection of the name order: true and the position when found, else false and the insertion position.
    bool Find(std::u16string_view AName, int& AIndex) const;
    int Count() const { return static_cast<int>(FNames.size()); }
    TCVNObjectInstanceManager* Manager() const { return FManager; }

private:
    TCVNObjectInstanceManager* FManager; // borrowed
    TCVNObjectList<TCVNObjectInstance> FList; // owning, in the order of addition
    std::vector<TCVNObjectInstance*> FNames;  // the live objects in name order
};

// ---- Managers -------------------------------------------------------------------------------------------------------

// The locked owner of one container. Look-ups and changes of single objects hold the registry lock shared; changes of
// the set of objects and releases of versions hold it exclusively. Each operation that changed something calls
// NotifyChanged once at its end (also when it fails part way, so that the changes made before the failure are
// written), which calls Changed once for all the changes it made.
class TCVNObjectInstanceManager : public TCVNObject {
public:
    TCVNObjectInstanceManager() = default;
    ~TCVNObjectInstanceManager() override;

    // The capitalised plural kind ("Privileges"): the JSON property name.
    virtual String PluralTypeName() const = 0;
    // The container; each concrete manager's constructor installs it (SetInstances(CreateInstances())).
    virtual std::unique_ptr<TCVNObjectInstances> CreateInstances() = 0;
    // Called once after a change. Runs with registry locks held: only schedule work here.
    virtual void Changed() {}
    // PluralTypeName and the container's array, under the read lock (the caller has opened the enclosing object).
    virtual void SaveToJSON(TCVNJSONWriter& AWriter);
    // Without a lock: loading happens before the server serves.
    virtual void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion);
    // Under the read lock.
    virtual void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion);
    // Read lock; the object by name ("does not exist" when absent); the change under its write lock; NotifyChanged.
    virtual void ReferenceInstance(std::u16string_view AName);
    virtual void DereferenceInstance(std::u16string_view AName);
    virtual void ActivateInstance(std::u16string_view AName);
    virtual void DeactivateInstance(std::u16string_view AName);
    // Under the write lock.
    virtual void RemoveAllVersions();
    // The descriptions of every object of other registries that refers to the name. Called without any lock held.
    virtual void GetReferencingInstances(std::u16string_view /*AName*/, TStringArray& /*AList*/) {}
    // Read lock; the container's AddReferencingInstances.
    virtual void AddReferencingInstances(std::u16string_view AName, TStringArray& ANames);

    [[noreturn]] void RaiseNotFound(std::u16string_view AName);
    void SetModified() { FModified.store(true, std::memory_order_relaxed); }
    bool Modified() const { return FModified.load(std::memory_order_relaxed); }
    // When modified: clear the flag and call Changed.
    void NotifyChanged();

    // The container's operations without locking: the caller holds FInstancesLock (shared for GetInstance, exclusive
    // for the others).
    TCVNObjectInstance* GetInstance(std::u16string_view AName) const { return FInstances->Get(AName); }
    // GetInstance, or "does not exist".
    TCVNObjectInstance* NeedInstance(std::u16string_view AName);
    TCVNObjectInstance* AddInstance(std::u16string_view AName) { return FInstances->Add(AName); }
    bool RenameInstance(std::u16string_view AName, std::u16string_view ANewName)
    {
        return FInstances->Rename(AName, ANewName);
    }
    bool RemoveInstance(std::u16string_view AName) { return FInstances->Remove(AName); }

    // Read lock; the object's active flag ("does not exist" when absent).
    bool GetInstanceActive(std::u16string_view AName);
    // Read lock; the object's reference count ("does not exist" when absent).
    int32_t GetInstanceRefCount(std::u16string_view AName);
    // Read lock; whether an object of that name exists.
    bool InstanceExists(std::u16string_view AName);
    // Write lock; the rename ("does not exist" when absent); NotifyChanged.
    void RenameNamedInstance(std::u16string_view AName, std::u16string_view ANewName);
    // Write lock; the removal ("does not exist" when absent); NotifyChanged. A referenced object: the lock is left
    // first, then GetReferencingInstances collects the descriptions and the still-referenced error is raised.
    void RemoveNamedInstance(std::u16string_view AName);
    // The still-referenced error of a removal with the descriptions of the referring objects. Call without locks.
    [[noreturn]] void RaiseStillReferenced(const ECVNObjectInstanceReferenced& AError);

    // A request's hold on the current version of a named object: read lock, the object ("does not exist"), its write
    // lock, GetCurrentVersion and BeginUse. None when the object's class has no versions.
    TCVNObjectInstanceVersion* BeginVersionUse(std::u16string_view AName);
    // The end of that hold: write lock, the object's write lock, EndUse and ReleaseVersion; an object pending removal
    // is freed with its last version. The version (and perhaps its object) must not be touched afterwards.
    void EndVersionUse(TCVNObjectInstanceVersion* AVersion);

    TCVNReadWriteSpinLock& InstancesLock() { return FInstancesLock; }
    TCVNObjectInstances& Instances() { return *FInstances; }

protected:
    void SetInstances(std::unique_ptr<TCVNObjectInstances> AInstances) { FInstances = std::move(AInstances); }

    // Runs AChange, then NotifyChanged, also when AChange fails (the error then passes on).
    template <class F> void NotifyAfter(F AChange)
    {
        try {
            AChange();
        } catch (...) {
            NotifyChanged();
            throw;
        }
        NotifyChanged();
    }

private:
    TCVNReadWriteSpinLock FInstancesLock;
    std::unique_ptr<TCVNObjectInstances> FInstances;
    std::atomic<bool> FModified{false};
};
