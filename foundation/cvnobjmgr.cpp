// The registry of named objects: objects with their versions, the name-ordered containers and the locked managers.
#include "foundation/cvnobjmgr.h"

#include <exception>

namespace {

// ARefCount is the stored reference count and not the length of AReferences, so the two can
// differ. With an empty list the message simply ends after the blank line.
String StillReferencedMessage(std::u16string_view ATypeName, std::u16string_view AName, int32_t ARefCount,
                              const TStringArray& AReferences)
{
    return FormatMessageParams(u"The %s %s is still referenced by the following %s object(s):\r\n\r\n%s",
                               {String(ATypeName), String(AName), IntegerToStr(ARefCount),
                                JoinStrings(AReferences, u"\r\n")});
}

} // namespace

// The base class is initialised first, so the message is built from ATypeName and AName before the
// field initialisers move them away.
ECVNObjectInstanceReferenced::ECVNObjectInstanceReferenced(String ATypeName, String AName, int32_t ARefCount,
                                                           const TStringArray& AReferences)
    : Exception(StillReferencedMessage(ATypeName, AName, ARefCount, AReferences)), FTypeName(std::move(ATypeName)),
      FName(std::move(AName)), FRefCount(ARefCount)
{
}

// ---- TCVNObjectInstanceVersions -------------------------------------------------------------------------------------

TCVNObjectInstanceVersion* TCVNObjectInstanceVersions::Add(std::unique_ptr<TCVNObjectInstanceVersion> AVersion)
{
    // The new version goes to the end of the list, which makes it the current one.
    return FList.Add(std::move(AVersion));
}

bool TCVNObjectInstanceVersions::Remove(TCVNObjectInstanceVersion* AVersion)
{
    return FList.Remove(AVersion);
}

bool TCVNObjectInstanceVersions::InUse() const
{
    for (auto* version : FList)
        if (version->UseCount() > 0)
            return true;
    return false;
}

// ---- TCVNObjectInstance ---------------------------------------------------------------------------------------------

TCVNObjectInstance::TCVNObjectInstance(TCVNObjectInstances* AInstances, std::u16string_view AName)
    : FInstances(AInstances), FVersions(std::make_unique<TCVNObjectInstanceVersions>()), FName(AName)
{
}

TCVNObjectInstance::~TCVNObjectInstance() = default;

TCVNObjectInstanceManager* TCVNObjectInstance::Manager() const
{
    // An instance may have no container; Manager and Changed allow for that, while the methods
    // that build messages from TypeName() need one.
    return FInstances != nullptr ? FInstances->Manager() : nullptr;
}

// Passes the mark up from object to container to manager, where it only sets a flag. That is cheap
// enough to do under the object's lock; the manager's own Changed runs later, from NotifyChanged.
void TCVNObjectInstance::Changed()
{
    if (FInstances != nullptr)
        FInstances->Changed();
}

void TCVNObjectInstance::Assign(const TCVNObjectInstance& AInstance)
{
    // The active flag, the reference count and the versions are not copied here, so a fresh copy
    // keeps its defaults: active, with no references.
    FName = AInstance.FName;
}

void TCVNObjectInstance::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion /*AVersion*/)
{
    // The fields must be read in the order in which SaveToStream writes them, under the same
    // Supports conditions. A field that is not supported keeps its present value and takes no
    // bytes.
    if (SupportsActive())
        FActive = AStream.ReadBoolean();
    if (SupportsRefCount())
        FRefCount = AStream.ReadInt32();
}

void TCVNObjectInstance::SaveToJSON(TCVNJSONWriter& AWriter)
{
    AWriter.StringProperty(u"Name", FName);
    if (SupportsActive())
        AWriter.BooleanProperty(u"Active", FActive);
}

void TCVNObjectInstance::SaveToStream(TCVNStream& AStream, TCVNObjectVersion /*AVersion*/)
{
    // The name comes first because the container reads it to create the object before handing over
    // the rest of the stream.
    AStream.WriteString(FName);
    if (SupportsActive())
        AStream.WriteBoolean(FActive);
    if (SupportsRefCount())
        AStream.WriteInt32(FRefCount);
}

void TCVNObjectInstance::RemoveAllVersions()
{
    TCVNSpinWriteGuard guard(FLock);
    // Clears the list directly and not through FreeVersion, so BeforeFreeVersion and
    // AfterFreeVersion do not run.
    FVersions->Clear();
}

void TCVNObjectInstance::AddReferenceDescription(std::u16string_view /*AName*/, TStringArray& AList)
{
    // For the name Admins in a container whose type name is "user role", this gives "Admins (User
    // Role)".
    String description = FName;
    description += u" (";
    description += CapitalizeWords(FInstances->TypeName());
    description += u")";
    AList.push_back(std::move(description));
}

bool TCVNObjectInstance::Active()
{
    TCVNSpinReadGuard guard(FLock);
    return FActive;
}

int32_t TCVNObjectInstance::RefCount()
{
    TCVNSpinReadGuard guard(FLock);
    return FRefCount;
}

bool TCVNObjectInstance::HasVersions()
{
    TCVNSpinReadGuard guard(FLock);
    return FVersions->Count() > 0;
}

bool TCVNObjectInstance::VersionsInUse()
{
    TCVNSpinReadGuard guard(FLock);
    return FVersions->InUse();
}

bool TCVNObjectInstance::PendingRemoval()
{
    TCVNSpinReadGuard guard(FLock);
    return FPendingRemoval;
}

void TCVNObjectInstance::SetActive(bool AValue)
{
    TCVNSpinWriteGuard guard(FLock);
    // Setting the value the flag already has leaves the registry unmarked, so a repeated
    // activation causes no notification of its own.
    if (FActive != AValue) {
        FActive = AValue;
        Changed();
    }
}

void TCVNObjectInstance::Reference()
{
    TCVNSpinWriteGuard guard(FLock);
    ++FRefCount;
    Changed();
}

void TCVNObjectInstance::Dereference()
{
    TCVNSpinWriteGuard guard(FLock);
    // The count stops at 0, but the registry is marked modified even when nothing was subtracted.
    if (FRefCount > 0)
        --FRefCount;
    Changed();
}

bool TCVNObjectInstance::Rename(std::u16string_view ANewName)
{
    TCVNSpinWriteGuard guard(FLock);
    // Only the name is replaced here. The container must then move the object to its new place in
    // the name order, or Find would bisect an unsorted list.
    if (SameText(ANewName, FName))
        return false;
    FName = ANewName;
    Changed();
    return true;
}

void TCVNObjectInstance::CheckNotReferenced()
{
    // The count is read once under the read lock, so the value tested is also the value reported.
    // The description list stays empty because the referring registries may not be asked while
    // this registry is locked.
    const int32_t refCount = RefCount();
    if (refCount > 0)
        throw ECVNObjectInstanceReferenced(FInstances->TypeName(), FName, refCount, {});
}

void TCVNObjectInstance::RaiseUpdateError(std::u16string_view AMessage)
{
    throw Exception(u"Error updating the %s %s (%s)", {FInstances->TypeName(), FName, String(AMessage)});
}

void TCVNObjectInstance::SetNewVersionRequired()
{
    FNewVersionRequired = true;
}

TCVNObjectInstanceVersion* TCVNObjectInstance::GetCurrentVersion()
{
    // An unused current version is freed at once, since no later EndVersionUse would come to
    // release it. One in use stays in the list: with version 1 used twice, version 2 is appended
    // and becomes current, and version 1 goes at its second EndVersionUse.
    if (FNewVersionRequired) {
        FNewVersionRequired = false;
        TCVNObjectInstanceVersion* current = FVersions->CurrentVersion();
        if (current != nullptr && current->UseCount() == 0)
            FreeVersion(current);
        return CreateNewVersion();
    }
    if (TCVNObjectInstanceVersion* current = FVersions->CurrentVersion())
        return current;
    return CreateNewVersion();
}

bool TCVNObjectInstance::TakeNewVersionRequired()
{
    // The flag is cleared before the caller starts its long load, so a definition change during
    // the load sets it again and leads to another version.
    const bool required = FNewVersionRequired;
    FNewVersionRequired = false;
    return required;
}

TCVNObjectInstanceVersion* TCVNObjectInstance::AddCurrentVersion(std::unique_ptr<TCVNObjectInstanceVersion> AVersion)
{
    // Must be read before Add, because the added version takes over the last position and with it
    // the role of current version.
    TCVNObjectInstanceVersion* previous = FVersions->CurrentVersion();
    TCVNObjectInstanceVersion* added = FVersions->Add(std::move(AVersion));
    AfterCreateVersion(added);
    if (previous != nullptr && previous->UseCount() == 0)
        FreeVersion(previous);
    return added;
}

TCVNObjectInstanceVersion* TCVNObjectInstance::CreateNewVersion()
{
    // This hook runs even for a class without versions, where CreateVersion then returns nothing.
    // AfterCreateVersion runs only once the version is initialised and in the list.
    BeforeCreateVersion();
    std::unique_ptr<TCVNObjectInstanceVersion> version = CreateVersion();
    if (!version)
        return nullptr;
    version->Initialize(); // a failure frees the version and leaves the list as it was
    TCVNObjectInstanceVersion* added = FVersions->Add(std::move(version));
    AfterCreateVersion(added);
    return added;
}

void TCVNObjectInstance::FreeVersion(TCVNObjectInstanceVersion* AVersion)
{
    // The version is still intact for this hook. Remove frees it, which is why AfterFreeVersion
    // gets no pointer.
    BeforeFreeVersion(AVersion);
    FVersions->Remove(AVersion);
    AfterFreeVersion();
}

bool TCVNObjectInstance::ReleaseVersion(TCVNObjectInstanceVersion* AVersion)
{
    if (FPendingRemoval) {
        // Nobody can ask for a new version of a removed object, so the current one goes too once it is unused.
        for (int i = FVersions->Count() - 1; i >= 0; --i) {
            // The loop runs from the end because FreeVersion takes the entry out of the list;
            // going down, the positions still to be visited do not shift.
            TCVNObjectInstanceVersion* version = FVersions->GetVersion(i);
            if (version->UseCount() == 0)
                FreeVersion(version);
        }
        return FVersions->Count() == 0;
    }
    // An unused current version is kept so that the next request can take it without building a
    // new one.
    if (AVersion == FVersions->CurrentVersion() || AVersion->UseCount() != 0)
        return false;
    FreeVersion(AVersion);
    return false;
}

// ---- TCVNObjectInstances --------------------------------------------------------------------------------------------

TCVNObjectInstances::TCVNObjectInstances(TCVNObjectInstanceManager* AManager) : FManager(AManager), FList(true) {}

TCVNObjectInstances::~TCVNObjectInstances()
{
    // FNames only borrows the objects that FList owns, so it is emptied first and never holds
    // freed pointers.
    FNames.clear();
    FList.Clear();
}

TCVNObjectInstance* TCVNObjectInstances::GetInstance(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FNames[static_cast<size_t>(AIndex)];
}

// Only the owning list is updated here, so a live object must have left FNames beforehand, as
// Remove sees to.
void TCVNObjectInstances::DestroyInstance(TCVNObjectInstance* AInstance)
{
    // The error is held back so that the object is freed even when giving back its references
    // fails; it is rethrown after the removal.
    std::exception_ptr error;
    try {
        AInstance->ReleaseReferences();
    } catch (...) {
        error = std::current_exception();
    }
    FList.Remove(AInstance);
    if (error)
        std::rethrow_exception(error);
}

void TCVNObjectInstances::RaiseNameRequired()
{
    throw Exception(u"The %s must be assigned a name", {TypeName()});
}

void TCVNObjectInstances::RaiseNotFound(std::u16string_view AName)
{
    throw Exception(u"The %s %s does not exist", {TypeName(), String(AName)});
}

void TCVNObjectInstances::RaiseAlreadyExists(std::u16string_view AName)
{
    throw Exception(u"The %s %s already exists", {TypeName(), String(AName)});
}

void TCVNObjectInstances::Changed()
{
    if (FManager != nullptr)
        FManager->SetModified();
}

void TCVNObjectInstances::Assign(const TCVNObjectInstances& AInstances)
{
    Clear();
    for (auto* instance : AInstances.FNames)
        Add(instance->Name())->Assign(*instance);
    // Clear does not mark the manager and Add marks it only per object, so this call covers an
    // empty source.
    Changed();
}

void TCVNObjectInstances::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    Clear();
    const int32_t count = AStream.ReadInt32();
    for (int32_t i = 0; i < count; ++i) {
        const String name = AStream.ReadString();
        // Add places each object by name, so the stream need not be sorted. A repeated name raises
        // an error unless AllowAddExisting answers true, in which case the later entry loads over
        // the same object.
        Add(name)->LoadFromStream(AStream, AVersion);
    }
}

void TCVNObjectInstances::SaveToJSON(TCVNJSONWriter& AWriter)
{
    AWriter.BeginArray();
    bool first = true;
    for (auto* instance : FNames) {
        if (!first)
            AWriter.Separator();
        first = false;
        TCVNSpinReadGuard guard(instance->InstanceLock());
        AWriter.BeginObject();
        instance->SaveToJSON(AWriter);
        AWriter.EndObject();
    }
    AWriter.EndArray();
}

void TCVNObjectInstances::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    // Count() and the loop both use FNames, so objects pending removal are missing from both and
    // the count matches the entries written.
    AStream.WriteInt32(Count());
    for (auto* instance : FNames) {
        TCVNSpinReadGuard guard(instance->InstanceLock());
        instance->SaveToStream(AStream, AVersion);
    }
}

void TCVNObjectInstances::Clear()
{
    FNames.clear();
    FList.Clear();
}

// With Admin, Guest, Users and the name Backup: middle 1 (Guest) is greater, so high becomes 0;
// middle 0 (Admin) is smaller, so low becomes 1; the loop ends and 1 is the insertion position. An
// empty list gives position 0.
bool TCVNObjectInstances::Find(std::u16string_view AName, int& AIndex) const
{
    int low = 0;
    int high = Count() - 1;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int order = CompareText(FNames[static_cast<size_t>(middle)]->Name(), AName);
        if (order < 0) {
            low = middle + 1;
        } else if (order > 0) {
            high = middle - 1;
        } else {
            AIndex = middle;
            return true;
        }
    }
    AIndex = low;
    return false;
}

TCVNObjectInstance* TCVNObjectInstances::Get(std::u16string_view AName) const
{
    int index;
    return Find(AName, index) ? FNames[static_cast<size_t>(index)] : nullptr;
}

TCVNObjectInstance* TCVNObjectInstances::Add(std::u16string_view AName)
{
    if (AName.empty())
        RaiseNameRequired();
    int index;
    if (Find(AName, index)) {
        if (AllowAddExisting())
            return FNames[static_cast<size_t>(index)];
        RaiseAlreadyExists(AName);
    }
    std::unique_ptr<TCVNObjectInstance> created = CreateInstance(AName);
    TCVNObjectInstance* instance = FList.Add(std::move(created));
    // If the insertion fails, the object is taken out of the owning list again, so that it is not
    // left owned but unfindable.
    try {
        FNames.insert(FNames.begin() + index, instance);
    } catch (...) {
        FList.Remove(instance);
        throw;
    }
    Changed();
    return instance;
}

bool TCVNObjectInstances::Rename(std::u16string_view AName, std::u16string_view ANewName)
{
    int index;
    if (!Find(AName, index))
        return false;
    if (ANewName.empty())
        RaiseNameRequired();
    int newIndex;
    // The search ignores case, so changing only the case of a name finds the object itself and is
    // refused.
    if (Find(ANewName, newIndex))
        RaiseAlreadyExists(ANewName);
    TCVNObjectInstance* instance = FNames[static_cast<size_t>(index)];
    if (instance->Rename(ANewName)) {
        FNames.erase(FNames.begin() + index);
        // Erasing may have shifted the position found earlier. Renaming Admin to Staff among
        // Admin, Guest, Users first gives 2, but after the erase the right place is 1, between
        // Guest and Users. The insertion reuses the room just freed, so it needs no allocation.
        Find(ANewName, newIndex);
        FNames.insert(FNames.begin() + newIndex, instance);
    }
    return true;
}

bool TCVNObjectInstances::Remove(std::u16string_view AName)
{
    int index;
    if (!Find(AName, index))
        return false;
    TCVNObjectInstance* instance = FNames[static_cast<size_t>(index)];
    // Comes before any change, so a refused removal leaves the object in place.
    instance->CheckNotReferenced();
    FNames.erase(FNames.begin() + index);
    Changed();
    bool pending;
    {
        // The caller's exclusive registry lock keeps BeginVersionUse out, so no new use can start
        // after this check. FVersions is read directly because VersionsInUse() would take the same
        // object lock again.
        TCVNSpinWriteGuard guard(instance->InstanceLock());
        pending = instance->FVersions->InUse();
        if (pending)
            instance->FPendingRemoval = true;
    }
    // The object lock is part of the object, so the block above has to release it before the
    // object is freed. A pending object is freed later by EndVersionUse.
    if (!pending)
        DestroyInstance(instance);
    return true;
}

void TCVNObjectInstances::GetNames(TStringArray& ANames, bool AAppend) const
{
    if (!AAppend)
        ANames.clear();
    for (auto* instance : FNames)
        ANames.push_back(instance->Name());
}

void TCVNObjectInstances::RemoveAllVersions()
{
    for (auto* instance : FList)
        instance->RemoveAllVersions();
}

bool TCVNObjectInstances::ReferencesInstance(std::u16string_view AName)
{
    for (auto* instance : FList)
        if (instance->References(AName))
            return true;
    return false;
}

void TCVNObjectInstances::AddReferencingInstances(std::u16string_view AName, TStringArray& ANames)
{
    // FList includes objects pending removal; they still count as referring, because they give
    // back their references only in DestroyInstance.
    for (auto* instance : FList)
        if (instance->References(AName))
            instance->AddReferenceDescription(AName, ANames);
}

// ---- TCVNObjectInstanceManager --------------------------------------------------------------------------------------

TCVNObjectInstanceManager::~TCVNObjectInstanceManager() = default;

void TCVNObjectInstanceManager::SaveToJSON(TCVNJSONWriter& AWriter)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    AWriter.PropertyName(PluralTypeName());
    FInstances->SaveToJSON(AWriter);
}

void TCVNObjectInstanceManager::LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    FInstances->LoadFromStream(AStream, AVersion);
}

void TCVNObjectInstanceManager::SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    FInstances->SaveToStream(AStream, AVersion);
}

void TCVNObjectInstanceManager::ReferenceInstance(std::u16string_view AName)
{
    // The shared lock is enough: it keeps the object from being removed, while the count changes
    // under the object's own write lock. An unknown name raises before anything has changed.
    TCVNSpinReadGuard guard(FInstancesLock);
    NeedInstance(AName)->Reference();
    NotifyChanged();
}

void TCVNObjectInstanceManager::DereferenceInstance(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    NeedInstance(AName)->Dereference();
    NotifyChanged();
}

void TCVNObjectInstanceManager::ActivateInstance(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    NeedInstance(AName)->Activate();
    NotifyChanged();
}

void TCVNObjectInstanceManager::DeactivateInstance(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    NeedInstance(AName)->Deactivate();
    NotifyChanged();
}

void TCVNObjectInstanceManager::RemoveAllVersions()
{
    TCVNSpinWriteGuard guard(FInstancesLock);
    FInstances->RemoveAllVersions();
}

void TCVNObjectInstanceManager::AddReferencingInstances(std::u16string_view AName, TStringArray& ANames)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    FInstances->AddReferencingInstances(AName, ANames);
}

void TCVNObjectInstanceManager::RaiseNotFound(std::u16string_view AName)
{
    FInstances->RaiseNotFound(AName);
    // An override that returned: the plain message all the same.
    throw Exception(u"The %s %s does not exist", {FInstances->TypeName(), String(AName)});
}

void TCVNObjectInstanceManager::NotifyChanged()
{
    // The exchange tests and clears the flag in one step, so two threads holding the registry lock
    // shared cannot both report the same mark. A mark set afterwards leads to a further call.
    if (FModified.exchange(false))
        Changed();
}

TCVNObjectInstance* TCVNObjectInstanceManager::NeedInstance(std::u16string_view AName)
{
    // The pointer stays good only while the caller holds the registry lock.
    TCVNObjectInstance* instance = FInstances->Get(AName);
    if (instance == nullptr)
        RaiseNotFound(AName);
    return instance;
}

bool TCVNObjectInstanceManager::GetInstanceActive(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    return NeedInstance(AName)->Active();
}

int32_t TCVNObjectInstanceManager::GetInstanceRefCount(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    return NeedInstance(AName)->RefCount();
}

bool TCVNObjectInstanceManager::InstanceExists(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    return FInstances->Get(AName) != nullptr;
}

void TCVNObjectInstanceManager::RenameNamedInstance(std::u16string_view AName, std::u16string_view ANewName)
{
    TCVNSpinWriteGuard guard(FInstancesLock);
    // The not-found error is raised inside the change, so it too passes through NotifyAfter.
    NotifyAfter([&] {
        if (!RenameInstance(AName, ANewName))
            RaiseNotFound(AName);
    });
}

void TCVNObjectInstanceManager::RemoveNamedInstance(std::u16string_view AName)
{
    try {
        // The guard must stay inside the try block: unwinding to the handler is what releases the
        // lock before the other registries are asked.
        TCVNSpinWriteGuard guard(FInstancesLock);
        NotifyAfter([&] {
            if (!RemoveInstance(AName))
                RaiseNotFound(AName);
        });
    } catch (const ECVNObjectInstanceReferenced& e) {
        // The registry lock is released here: the referring registries come before this one in the lock order.
        RaiseStillReferenced(e);
    }
}

void TCVNObjectInstanceManager::RaiseStillReferenced(const ECVNObjectInstanceReferenced& AError)
{
    TStringArray references;
    // Runs after the lock has been left, so the descriptions may already differ from the count,
    // which dates from the refused removal.
    GetReferencingInstances(AError.Name(), references);
    throw ECVNObjectInstanceReferenced(AError.TypeName(), AError.Name(), AError.RefCount(), references);
}

TCVNObjectInstanceVersion* TCVNObjectInstanceManager::BeginVersionUse(std::u16string_view AName)
{
    TCVNSpinReadGuard guard(FInstancesLock);
    TCVNObjectInstance* instance = NeedInstance(AName);
    // Exclusive, because GetCurrentVersion may add or free versions. BeginUse follows under the
    // same lock, so the version cannot be freed before it is counted as used.
    TCVNSpinWriteGuard instanceGuard(instance->InstanceLock());
    TCVNObjectInstanceVersion* version = instance->GetCurrentVersion();
    if (version != nullptr)
        version->BeginUse();
    return version;
}

void TCVNObjectInstanceManager::EndVersionUse(TCVNObjectInstanceVersion* AVersion)
{
    // Exclusive, because the last release of a removed object takes it out of the container's
    // owning list.
    TCVNSpinWriteGuard guard(FInstancesLock);
    // Fetched first, since ReleaseVersion may free AVersion. AVersion must not be null, so a
    // caller that got none from BeginVersionUse has nothing to end.
    TCVNObjectInstance* instance = AVersion->Instance();
    bool destroy;
    {
        TCVNSpinWriteGuard instanceGuard(instance->InstanceLock());
        AVersion->EndUse();
        destroy = instance->ReleaseVersion(AVersion);
    }
    // Reached once the object's lock has been left. For an object removed while one request used
    // its only version, EndUse brings the count to 0, ReleaseVersion frees the version and returns
    // true, and the object goes here.
    if (destroy)
        instance->Instances()->DestroyInstance(instance);
}
