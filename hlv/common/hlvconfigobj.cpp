// The configuration-object base, the lockable object and the engine-log object.
#include "hlv/common/hlvconfigobj.h"

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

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

// ---- Configuration object -------------------------------------------------------------------------------------------

void THLVConfigObject::SetID(int32_t AValue)
{
    if (AValue != FID) {
        FID = AValue;
        SetModified(true);
    }
}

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

String THLVConfigObject::GetParentName() const { return FParent != nullptr ? FParent->GetName() : String(); }

String THLVConfigObject::GetParentTypeName() const { return FParent != nullptr ? FParent->GetTypeName() : String(); }

int32_t THLVConfigObject::GetConfigCharacterSet() const
{
    return FConfig != nullptr ? FConfig->GetConfigCharacterSet() : -1;
}

bool THLVConfigObject::GetModified() const { return FConfig != nullptr && FConfig->GetModified(); }

void THLVConfigObject::SetModified(bool AValue)
{
    if (FConfig != nullptr && FParent != nullptr && !FSystemObject && !FTemporary && !FTemporaryForSession)
        FConfig->SetModified(AValue);
}

void THLVConfigObject::Assign(const THLVConfigObject& AFromObject, bool /*ACopyReferences*/)
{
    FPosition = AFromObject.FPosition;
    FID = AFromObject.FID;
    FName = AFromObject.GetName();
    FDescription = AFromObject.FDescription;
    FHidden = AFromObject.FHidden;
    FReadOnly = AFromObject.FReadOnly;
    SetModified(true);
    ResetDependencies();
}

bool THLVConfigObject::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (ACompareID && FID != AObjectToCompare.FID)
        return false;
    return SameText(GetName(), AObjectToCompare.GetName()) && FDescription == AObjectToCompare.FDescription &&
           FHidden == AObjectToCompare.FHidden && FReadOnly == AObjectToCompare.FReadOnly;
}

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
    // The reads of a memory stream never fail, so a short stream is found by what is left before each item.
    const auto need = [&](int64_t ACount) {
        if (AStream.Available() < ACount)
            RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                       {GetTypeName(), GetName(), u"The object stream ends before the object"});
    };
    need(4);
    FID = AStream.ReadInteger();
    if (GetNameRequired()) {
        need(4);
        AStream.ReadString(FName);
        need(4);
        AStream.ReadString(FDescription);
    }
    need(2);
    FHidden = AStream.ReadBoolean();
    FReadOnly = AStream.ReadBoolean();
    FInternalName = FName;
    ResetDependencies();
    FLoaded = true;
}

// ---- Lockable object ------------------------------------------------------------------------------------------------

int32_t THLVLockableConfigObject::GetLockSpaceOffset(THLVLockType /*ALockType*/) const { return 0; }

int32_t THLVLockableConfigObject::GetLockSpaceRange(THLVLockType /*ALockType*/) const { return 0; }

int32_t THLVLockableConfigObject::GetLockIndex(THLVLockType /*ALockType*/) const { return -1; }

int32_t THLVLockableConfigObject::GetLockTimeout(THLVLockType ALockType) const
{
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

void THLVLockableConfigObject::Lock(THLVLockType ALockType) { FLockState |= StateOfLockType(ALockType); }

void THLVLockableConfigObject::Unlock(THLVLockType ALockType)
{
    FLockState &= static_cast<THLVLockStates>(~StateOfLockType(ALockType));
}

void THLVLockableConfigObject::LockError(THLVLockType ALockType)
{
    const String parentType = GetParentTypeName();
    const String parentName = GetParentName();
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
    if (FTransactionLockCount > 0)
        --FTransactionLockCount;
}

// ---- Engine-log object ----------------------------------------------------------------------------------------------

int32_t THLVLog::GetLockSpaceOffset(THLVLockType ALockType) const
{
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
    if (ALockType == ltRead || ALockType == ltWrite)
        return 4096;
    return 0;
}

int32_t THLVLog::GetLockIndex(THLVLockType ALockType) const
{
    if (ALockType == ltTransaction)
        return 2;
    if (ALockType == ltRead || ALockType == ltWrite)
        return 3;
    return -1;
}

} // namespace hlv
