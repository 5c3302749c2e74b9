// The configuration-object base, the lockable object and the engine-log object.
#include "hlv/common/hlvconfigobj.h"

#include <algorithm>
#include <typeinfo>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_sql.h"

namespace hlv {

// Gives configuration objects their shared behaviour: naming, change tracking, dependency lists,
// streaming and error texts. Setters compare first and then call SetModified, which announces the
// changed definition and passes the flag to the owning configuration. Dependents are collected on
// demand by UpdateDependencies and kept until a reset; one processing flag stops the dependency
// methods from running in circles. Save and Load must handle the same items in the same order. The
// lockable object adds attributes and lock-state bits, and the log object supplies the lock
// positions that the lockable base leaves empty.
String LockTypeName(THLVLockType ALockType)
{
    switch (ALockType) {
    case ltNone:
        return u"none";
    case ltShared:
        return u"shared";
    case ltExclusive:
        return u"exclusive";
    case ltRead:
        return u"read";
    case ltWrite:
        return u"write";
    case ltTransaction:
        return u"transaction";
    }
    return u"none";
}

// ---- Shared routines ------------------------------------------------------------------------------------------------

namespace {

// Runs a routine when the scope ends, also on an exception.
template <typename F> class TOnExit {
public:
    // The routine must not throw: it runs in a destructor, where an escaping exception ends the
    // program.
    explicit TOnExit(F ARoutine) : FRoutine(ARoutine) {}
    ~TOnExit() { FRoutine(); }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    F FRoutine;
};

// Set 0 takes the size as given and set 1 doubles it, so MinIndexPageSize(1) is 2048. Other sets
// give 0, including the -1 that GetConfigCharacterSet returns without a configuration.
int32_t BySet(int32_t ACharacterSet, int32_t AAnsi)
{
    return ACharacterSet == 0 ? AAnsi : ACharacterSet == 1 ? AAnsi * 2 : 0;
}

// The index is the privilege number, so the order must stay as it is, with an entry for each
// number up to HLV_PRIVILEGE_ALL.
constexpr const char16_t* PrivilegeNames[] = {u"Select", u"Insert", u"Update",  u"Delete",  u"Create",  u"Alter",
                                              u"Drop",   u"Maintain", u"Backup", u"Restore", u"Execute", u"All"};

} // namespace

int32_t MinIndexPageSize(int32_t ACharacterSet) { return BySet(ACharacterSet, 1024); }
int32_t DefaultIndexPageSize(int32_t ACharacterSet) { return BySet(ACharacterSet, 4096); }
int32_t MinBlobBlockSize(int32_t ACharacterSet) { return BySet(ACharacterSet, 64); }
int32_t DefaultBlobBlockSize(int32_t ACharacterSet) { return BySet(ACharacterSet, 512); }
int32_t MinPublishBlockSize(int32_t ACharacterSet) { return BySet(ACharacterSet, 64); }
int32_t DefaultPublishBlockSize(int32_t ACharacterSet) { return BySet(ACharacterSet, 512); }

String GetPrivilegeName(int32_t APrivilege)
{
    if (APrivilege < 0 || APrivilege > HLV_PRIVILEGE_ALL)
        return {};
    return PrivilegeNames[APrivilege];
}

// The reverse of GetPrivilegeName, ignoring case. Check for -1 before using the result with a set:
// the set routines keep the low five bits, which would turn -1 into bit 31.
int32_t GetPrivilegeNumber(std::u16string_view AName)
{
    for (int32_t i = 0; i <= HLV_PRIVILEGE_ALL; ++i)
        if (SameTextNoCase(PrivilegeNames[i], AName))
            return i;
    return -1;
}

// A set holds one bit per privilege number: 5 (binary 101) contains 0 and 2, Select and Update.
// The mask keeps the shift below 32, where a larger one would be undefined.
bool PrivilegeInSet(int32_t ASet, int32_t APrivilege)
{
    return ((static_cast<uint32_t>(ASet) >> (static_cast<uint32_t>(APrivilege) & 31u)) & 1u) != 0;
}

void IncludePrivilege(int32_t& ASet, int32_t APrivilege)
{
    // Sets a single bit, so including All does not set the bits of the other privileges. The
    // unsigned arithmetic keeps bit 31 clear of signed overflow.
    ASet = static_cast<int32_t>(static_cast<uint32_t>(ASet) | (1u << (static_cast<uint32_t>(APrivilege) & 31u)));
}

// ---- Configuration object -------------------------------------------------------------------------------------------

// A freed object may have been part of a definition that others worked something out from.
THLVConfigObject::~THLVConfigObject() { HLVDefinitionChanged(); }

void THLVConfigObject::SetID(int32_t AValue)
{
    if (AValue != FID) {
        FID = AValue;
        SetModified(true);
    }
}

// Trailing blanks are dropped before storing. The name is not checked here; that is the task of
// ValidateName.
void THLVConfigObject::SetName(const String& AValue)
{
    if (AValue == FName)
        return;
    FName = TrimTrailingChar(AValue, u' ');
    SetModified(true);
}

void THLVConfigObject::SetDescription(const String& AValue)
{
    if (AValue != FDescription) {
        FDescription = AValue;
        SetModified(true);
    }
}

// Skips over object lists: when the parent is a list, the list is asked for its own parent, and so
// on upward. GetParentTypeName climbs the same way, so the two together describe one object.
String THLVConfigObject::GetParentName() const
{
    if (FParent == nullptr)
        return {};
    return FParent->IsObjectList() ? FParent->GetParentName() : FParent->GetName();
}

String THLVConfigObject::GetParentTypeName() const
{
    if (FParent == nullptr)
        return {};
    return FParent->IsObjectList() ? FParent->GetParentTypeName() : FParent->GetTypeName();
}

int32_t THLVConfigObject::GetConfigCharacterSet() const
{
    return FConfig != nullptr ? FConfig->GetConfigCharacterSet() : -1;
}

Currency THLVConfigObject::GetConfigVersion() const
{
    return FConfig != nullptr ? FConfig->GetConfigVersion() : Currency();
}

void THLVConfigObject::AddToSelection(THLVConfigObject* ASelection)
{
    if (FHidden || ASelection == nullptr)
        return;
    // Clears the order left by an earlier selection, since DependencyExists treats a nonzero order
    // as already placed.
    FDependencyOrder = 0;
    ASelection->AddSelected(this);
}

// The object keeps no flag of its own; the answer is that of the whole configuration, and false
// without one.
bool THLVConfigObject::GetModified() const { return FConfig != nullptr && FConfig->GetModified(); }

void THLVConfigObject::SetModified(bool AValue)
{
    // Also for system, temporary and unowned objects, whose changes reach no configuration.
    HLVDefinitionChanged();
    // An object without a parent is not yet part of the configuration, so changes made while it is
    // being built do not mark it.
    if (FConfig != nullptr && FParent != nullptr && !FSystemObject && !FTemporary && !FTemporaryForSession)
        FConfig->SetModified(AValue);
}

// Writes the fields directly and reports one change at the end. The ID is taken over too, so a
// copy that needs its own must call ResetID afterwards. Parent, configuration and the system and
// temporary flags stay those of this object.
void THLVConfigObject::Assign(const THLVConfigObject& AFromObject, bool /*ACopyReferences*/)
{
    HLVDefinitionChanged();
    FPosition = AFromObject.FPosition;
    FID = AFromObject.FID;
    FName = AFromObject.GetName();
    FDescription = AFromObject.FDescription;
    FHidden = AFromObject.FHidden;
    FReadOnly = AFromObject.FReadOnly;
    SetModified(true);
    ResetDependencies();
}

// Names match without regard to case, descriptions must match exactly. Position and the hidden and
// read-only flags play no part.
bool THLVConfigObject::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (ACompareID && FID != AObjectToCompare.FID)
        return false;
    return SameTextNoCase(GetName(), AObjectToCompare.GetName()) && FDescription == AObjectToCompare.FDescription;
}

// Compares the run-time classes exactly, so an object of a derived class is not the same as one of
// its base class.
bool THLVConfigObject::Same(const THLVConfigObject& AObjectToCompare) const
{
    return typeid(*this) == typeid(AObjectToCompare) && SameTextNoCase(GetName(), AObjectToCompare.GetName());
}

bool THLVConfigObject::IsValidName(const String& AName) const { return IsValidIdentifier(AName); }

void THLVConfigObject::ValidateName(const String& AName)
{
    // An empty name fails just where a name is required; otherwise it passes without further
    // checks.
    if (GetNameRequired() && AName.empty())
        InvalidNameError(AName);
    if (AName.empty() || !GetNameValidation())
        return;
    // A name of 40 characters passes and one of 41 fails, except on temporary objects, which have
    // no length limit here.
    if (!IsValidName(AName) || (!FTemporary && AName.size() > 40))
        InvalidNameError(AName);
}

// Checksums the short form that Save writes with ACRCOnly set. In the base part that leaves out
// the ID, the description and the read-only flag, so objects differing just in those give the same
// value. Without a configuration the stream uses set 1.
uint32_t THLVConfigObject::CRC32()
{
    const int32_t set = GetConfigCharacterSet();
    THLVMemoryStream stream(set == 0 ? 0 : 1);
    stream.SetBlockSize(16384);
    Save(stream, true);
    stream.SetPosition(0);
    return stream.CalculateCRC32(stream.Size());
}

// Relies on the full form of Save putting the ID first. The position is put back by the guard,
// also when the stream is too short and the error is raised.
int32_t THLVConfigObject::PeekID(THLVMemoryStream& AStream)
{
    const int64_t position = AStream.GetPosition();
    const TOnExit restore([&] { AStream.SetPosition(position); });
    if (AStream.Available() < 4)
        RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA, {u"object", u"", u"The object stream ends before the object"});
    return AStream.ReadInteger();
}

// A stream at exactly the highest known version is accepted; one above it is refused.
void THLVConfigObject::CheckVersion(Currency AVersion)
{
    if (AVersion.Scaled > HLV_MAX_STREAM_VERSION)
        MetadataError(u"The object has been updated by a newer version of the engine", 0, 0);
}

// Blanks go first, then CR LF pairs from the end, so "SELECT 1" followed by two line breaks and a
// blank becomes "SELECT 1". Blanks in front of a removed line break stay, and so does a lone LF.
String THLVConfigObject::TrimSQL(std::u16string_view AText)
{
    String result = TrimTrailingChar(AText, u' ');
    while (result.size() >= 2 && result[result.size() - 2] == u'\r' && result.back() == u'\n')
        result.resize(result.size() - 2);
    return result;
}

namespace {

// The type and name of an object, followed by its parent's type and name when both are known.
TStringArray Naming(const THLVConfigObject& AObject, bool& AHasParent)
{
    const String parentType = AObject.GetParentTypeName();
    const String parentName = AObject.GetParentName();
    // The array has four entries with a parent and two without. Callers use this flag to pick the
    // template with the matching number of placeholders.
    AHasParent = !parentType.empty() && !parentName.empty();
    if (AHasParent)
        return {AObject.GetTypeName(), AObject.GetName(), parentType, parentName};
    return {AObject.GetTypeName(), AObject.GetName()};
}

} // namespace

void THLVConfigObject::MetadataError(const String& AMessage, int32_t ALine, int32_t AColumn)
{
    bool hasParent = false;
    TStringArray args = Naming(*this, hasParent);
    args.push_back(AMessage);
    // Thrown directly because RaiseError has no way to carry the line and column.
    throw EHLVException(HLV_ERROR_METADATA,
                        FormatText(hasParent ? HLV_MSG_METADATA_IN : HLV_MSG_METADATA, args), ALine, AColumn);
}

void THLVConfigObject::InvalidNameError(const String& AName)
{
    bool hasParent = false;
    TStringArray args = Naming(*this, hasParent);
    // The rejected name replaces the object's current one, which may still be the old name or
    // empty.
    args[1] = AName;
    RaiseError(HLV_ERROR_INVALID_IDENTIFIER, hasParent ? HLV_MSG_INVALID_IDENTIFIER_IN : HLV_MSG_INVALID_IDENTIFIER,
               args);
}

void THLVConfigObject::SystemObjectError()
{
    bool hasParent = false;
    const TStringArray args = Naming(*this, hasParent);
    RaiseError(HLV_ERROR_SYSTEM_OBJECT, hasParent ? HLV_MSG_SYSTEM_OBJECT_IN : HLV_MSG_SYSTEM_OBJECT, args);
}

// The text grows together with the arguments: two names, or four with a parent, then the
// operation, then two or four for the dependent. With both parents that makes nine placeholders
// and nine arguments. Changing the order of one means changing the other.
void THLVConfigObject::ReferencedError(THLVConfigObject* ADependentObject, const String& AOperationName)
{
    bool hasParent = false;
    bool dependentHasParent = false;
    TStringArray args = Naming(*this, hasParent);
    args.push_back(AOperationName);
    const TStringArray dependent = Naming(*ADependentObject, dependentHasParent);
    args.insert(args.end(), dependent.begin(), dependent.end());
    String text = hasParent ? u"The %s %s in the %s %s cannot be %s" : u"The %s %s cannot be %s";
    text += u" because it is still referenced by the %s %s";
    if (dependentHasParent)
        text += u" in the %s %s";
    RaiseError(HLV_ERROR_REFERENCED, text, args);
}

// An ID of 0 means none has been given yet; an existing ID is kept.
void THLVConfigObject::AssignID()
{
    if (FConfig != nullptr && FID == 0)
        SetID(FConfig->GetNextID());
}

// Draws a new ID but lets IDChanging run while the old one is still in place. With 7 replaced by
// 12, FID goes to 0, AssignID makes it 12, it returns to 7 for the call, and the guard stores 12
// at the end, also on an exception. Without a configuration the new ID is 0.
void THLVConfigObject::ResetID()
{
    const int32_t oldID = FID;
    FID = 0;
    AssignID();
    const int32_t newID = FID;
    FID = oldID;
    const TOnExit store([&] { SetID(newID); });
    IDChanging(newID);
}

// Clearing the flag makes the next UpdateDependencies collect the list afresh.
void THLVConfigObject::ResetDependencies()
{
    FDependencies.clear();
    FDependenciesSet = false;
}

// Does nothing when the list is current, or when BuildDependencies leads back to this object while
// it is being processed.
void THLVConfigObject::UpdateDependencies()
{
    if (FDependenciesSet || FProcessingDependencies)
        return;
    const THLVRestore<bool> guard(FProcessingDependencies, true);
    FDependencies.clear();
    BuildDependencies();
    // Sorting brings equal IDs together, which std::unique needs: 7, 3, 7 becomes 3, 7, 7 and then
    // 3, 7. Dependents therefore need distinct IDs, or one of them drops out of the list.
    std::stable_sort(FDependencies.begin(), FDependencies.end(),
                     [](const THLVConfigObject* A, const THLVConfigObject* B) { return A->ID() < B->ID(); });
    FDependencies.erase(std::unique(FDependencies.begin(), FDependencies.end(),
                                    [](const THLVConfigObject* A, const THLVConfigObject* B) {
                                        return A->ID() == B->ID();
                                    }),
                        FDependencies.end());
    // Set last, so that an exception while building leaves the list marked as not current.
    FDependenciesSet = true;
}

void THLVConfigObject::CheckDependencies(const String& AOperationName)
{
    UpdateDependencies();
    // The list is sorted by ID, so the error names the dependent with the lowest one.
    if (!FDependencies.empty())
        ReferencedError(FDependencies.front(), AOperationName);
}

// The flag ends the recursion when a renamed dependent refers back to this object.
void THLVConfigObject::AlterDependencies(const String& ANewName)
{
    if (FProcessingDependencies)
        return;
    const THLVRestore<bool> guard(FProcessingDependencies, true);
    RenameDependents(ANewName);
}

void THLVConfigObject::DropDependencies()
{
    if (FProcessingDependencies)
        return;
    const THLVRestore<bool> guard(FProcessingDependencies, true);
    DropDependents();
    // The list need not be cleared here, as UpdateDependencies empties it before rebuilding.
    FDependenciesSet = false;
}

// An object also matches the larger object it belongs to for dependency purposes, so a reference
// from a part counts as one from its parent.
bool THLVConfigObject::MatchesObject(THLVConfigObject* AObject)
{
    if (AObject == this)
        return true;
    THLVConfigObject* parent = GetDependencyParentObject();
    return parent != this && AObject == parent;
}

bool THLVConfigObject::DependencyExists(THLVConfigObject* ASourceObject, bool AOrderedOnly)
{
    UpdateDependencies();
    // A call that comes back to an object already being processed answers false, which breaks the
    // circle.
    if (FProcessingDependencies)
        return false;
    // Set after UpdateDependencies, which would return without building the list if the flag were
    // already on.
    const THLVRestore<bool> guard(FProcessingDependencies, true);
    for (THLVConfigObject* dependent : FDependencies) {
        // With AOrderedOnly, dependents that already have an order no longer count; those still at
        // 0 do.
        if (AOrderedOnly && dependent->DependencyOrder() != 0)
            continue;
        if (dependent->MatchesObject(ASourceObject))
            return true;
    }
    return false;
}

int64_t THLVConfigObject::MemorySize() const
{
    // Counts the fixed part of this base class plus two bytes for each UTF-16 unit of the texts.
    // The size of a derived class is not included.
    int64_t result = static_cast<int64_t>(sizeof(*this)) +
                     2 * static_cast<int64_t>(FName.size() + FInternalName.size() + FDescription.size());
    if (FDependenciesSet || !FDependencies.empty())
        result += static_cast<int64_t>(sizeof(FDependencies) + FDependencies.capacity() * sizeof(THLVConfigObject*));
    return result;
}

// True when an object that depends on this one is itself depended on by it, judged by the
// dependent's parent object, which must not be null.
bool THLVConfigObject::HasMutualDependencies()
{
    UpdateDependencies();
    // Iterates over a copy, so the loop stays valid if the calls it makes rebuild this object's
    // list.
    for (THLVConfigObject* dependent : std::vector<THLVConfigObject*>(FDependencies))
        if (dependent->GetDependencyParentObject()->DependencyExists(this, false))
            return true;
    return false;
}

// Load reads the full form item by item, so a new item must go at the same place in both. The
// short form serves the checksum alone and cannot be loaded.
void THLVConfigObject::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    if (ACRCOnly) {
        if (GetNameRequired())
            AStream.WriteString(GetName());
        AStream.WriteBoolean(FHidden);
        return;
    }
    AStream.WriteInteger(FID);
    if (GetNameRequired()) {
        AStream.WriteString(GetName());
        AStream.WriteString(FDescription);
    }
    AStream.WriteBoolean(FHidden);
    AStream.WriteBoolean(FReadOnly);
}

void THLVConfigObject::Load(THLVMemoryStream& AStream)
{
    HLVDefinitionChanged();
    // The reads of a memory stream never fail, so a short stream is found by what is left before each item.
    const auto need = [&](int64_t ACount) {
        if (AStream.Available() < ACount)
            MetadataError(u"The object stream ends before the object", 0, 0);
    };
    need(4);
    // Fields are set directly instead of through the setters, so loading does not mark the
    // configuration as modified.
    FID = AStream.ReadInteger();
    if (GetNameRequired()) {
        need(4);
        AStream.ReadString(FName);
        need(4);
        AStream.ReadString(FDescription);
    }
    // Covers both flags read below, one byte each.
    need(2);
    FHidden = AStream.ReadBoolean();
    FReadOnly = AStream.ReadBoolean();
    // Keeps the name as loaded, which a later SetName leaves untouched.
    FInternalName = FName;
    ResetDependencies();
    FLoaded = true;
}

// ---- Lockable object ------------------------------------------------------------------------------------------------

void THLVLockableConfigObject::SetAttributes(const String& AValue)
{
    if (AValue != FAttributes) {
        FAttributes = AValue;
        SetModified(true);
    }
}

void THLVLockableConfigObject::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVConfigObject::Save(AStream, ACRCOnly);
    // Attributes stay out of the short form, so changing them does not alter the checksum.
    if (GetUseAttributes() && !ACRCOnly)
        AStream.WriteString(FAttributes);
}

void THLVLockableConfigObject::Load(THLVMemoryStream& AStream)
{
    THLVConfigObject::Load(AStream);
    // Versions are scaled by 10,000, so 20400 is version 2.04. For lower versions nothing is read
    // and the attributes keep their value.
    if (GetUseAttributes() && GetConfigVersion().Scaled >= 20400) {
        if (AStream.Available() < 4)
            MetadataError(u"The object stream ends before the object", 0, 0);
        AStream.ReadString(FAttributes);
    }
}

void THLVLockableConfigObject::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVConfigObject::Assign(AFromObject, ACopyReferences);
    // A source that is not lockable has no attributes to give, so the present ones remain.
    if (const auto* from = dynamic_cast<const THLVLockableConfigObject*>(&AFromObject))
        FAttributes = from->FAttributes;
}

bool THLVLockableConfigObject::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVConfigObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVLockableConfigObject*>(&AObjectToCompare);
    // Against an object that is not lockable, the base comparison alone decides.
    return other == nullptr || SameTextNoCase(FAttributes, other->FAttributes);
}

// With offset 0, range 0 and index -1, the base describes no lock position; a class that has one
// overrides all three, as THLVLog does.
int32_t THLVLockableConfigObject::GetLockSpaceOffset(THLVLockType /*ALockType*/) const { return 0; }

int32_t THLVLockableConfigObject::GetLockSpaceRange(THLVLockType /*ALockType*/) const { return 0; }

int32_t THLVLockableConfigObject::GetLockIndex(THLVLockType /*ALockType*/) const { return -1; }

int32_t THLVLockableConfigObject::GetLockTimeout(THLVLockType ALockType) const
{
    // Shared and exclusive locks get a far shorter timeout than read, write and transaction locks.
    switch (ALockType) {
    case ltShared:
    case ltExclusive:
        return 1000;
    case ltRead:
    case ltWrite:
    case ltTransaction:
        return 90000;
    case ltNone:
        break;
    }
    return 0;
}

namespace {

// ltNone maps to no bits, so locking or unlocking with it changes nothing.
THLVLockStates StateOfLockType(THLVLockType ALockType)
{
    switch (ALockType) {
    case ltShared:
        return LockStateBit(lsSharedLocked);
    case ltExclusive:
        return LockStateBit(lsExclusiveLocked);
    case ltRead:
        return LockStateBit(lsReadLocked);
    case ltWrite:
        return LockStateBit(lsWriteLocked);
    case ltTransaction:
        return LockStateBit(lsTransactionLocked);
    case ltNone:
        break;
    }
    return 0;
}

} // namespace

// Records the state and takes no lock itself. Bits are not counted: after two calls with the same
// type, one Unlock clears it.
void THLVLockableConfigObject::Lock(THLVLockType ALockType) { FLockState |= StateOfLockType(ALockType); }

void THLVLockableConfigObject::Unlock(THLVLockType ALockType)
{
    // The complement is computed as an int, so it is cast back to the width of the state.
    FLockState &= static_cast<THLVLockStates>(~StateOfLockType(ALockType));
}

void THLVLockableConfigObject::LockError(THLVLockType ALockType)
{
    const String parentType = GetParentTypeName();
    const String parentName = GetParentName();
    // RaiseError does not return, so the shorter message below is reached just when the parent is
    // unknown.
    if (!parentType.empty() && !parentName.empty())
        RaiseError(HLV_ERROR_LOCK, HLV_MSG_LOCK_IN,
                   {GetTypeName(), GetName(), parentType, parentName, LockTypeName(ALockType)});
    RaiseError(HLV_ERROR_LOCK, HLV_MSG_LOCK, {GetTypeName(), GetName(), LockTypeName(ALockType)});
}

void THLVLockableConfigObject::UnlockError(THLVLockType ALockType)
{
    const String parentType = GetParentTypeName();
    const String parentName = GetParentName();
    if (!parentType.empty() && !parentName.empty())
        RaiseError(HLV_ERROR_UNLOCK, HLV_MSG_UNLOCK_IN,
                   {GetTypeName(), GetName(), parentType, parentName, LockTypeName(ALockType)});
    RaiseError(HLV_ERROR_UNLOCK, HLV_MSG_UNLOCK, {GetTypeName(), GetName(), LockTypeName(ALockType)});
}

void THLVLockableConfigObject::DecTransactionLockCount()
{
    // Stops at zero, so a surplus call cannot make the count negative.
    if (FTransactionLockCount > 0)
        --FTransactionLockCount;
}

// ---- Engine-log object ----------------------------------------------------------------------------------------------

int32_t THLVLog::GetLockSpaceOffset(THLVLockType ALockType) const
{
    // The transaction lock takes position 8193 alone, and the read and write range starts right
    // behind it at 8194. Moving one means checking that they still do not overlap.
    if (ALockType == ltTransaction)
        return 8193;
    if (ALockType == ltRead || ALockType == ltWrite)
        return 8194;
    return 0;
}

int32_t THLVLog::GetLockSpaceRange(THLVLockType ALockType) const
{
    if (ALockType == ltTransaction)
        return 1;
    // Together with the offset of 8194 this covers positions 8194 to 12289.
    if (ALockType == ltRead || ALockType == ltWrite)
        return 4096;
    return 0;
}

int32_t THLVLog::GetLockIndex(THLVLockType ALockType) const
{
    if (ALockType == ltTransaction)
        return 2;
    // Read and write locks share one index, as they share one range; the transaction lock has its
    // own.
    if (ALockType == ltRead || ALockType == ltWrite)
        return 3;
    return -1;
}

} // namespace hlv
