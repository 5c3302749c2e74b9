// What the storage services use of the configuration and catalog objects: the configuration-object base (identity,
// flags, owner and parent, the basic stream form) and the lockable object (lock types and states, the place of its
// lock space in a lock file, time-outs and lock errors), with the engine-log object. The lock manager, the engine
// log and the configuration-file manager work only through these classes; the configuration and catalog model
// derives its objects from them and fills in the rest of their behaviour.
#pragma once

#include <cstdint>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

// ---- Lock types and states ------------------------------------------------------------------------------------------

enum THLVLockType : uint8_t { ltNone, ltShared, ltExclusive, ltRead, ltWrite, ltTransaction };

enum THLVLockState : uint8_t { lsSharedLocked, lsExclusiveLocked, lsReadLocked, lsWriteLocked, lsTransactionLocked };

// A set of lock states, one bit each: lsSharedLocked 1, lsExclusiveLocked 2, lsReadLocked 4, lsWriteLocked 8,
// lsTransactionLocked 16.
using THLVLockStates = uint8_t;

constexpr THLVLockStates LockStateBit(THLVLockState AState) { return static_cast<THLVLockStates>(1u << AState); }
constexpr bool LockStateIncluded(THLVLockStates AStates, THLVLockState AState)
{
    return (AStates & LockStateBit(AState)) != 0;
}

// The word of a lock type in messages: "none", "shared", "exclusive", "read", "write", "transaction".
String LockTypeName(THLVLockType ALockType);

// ---- Shared routines of the object model ----------------------------------------------------------------------------

// Block sizes by character set (0 ANSI, 1 Unicode; 0 for any other value).
int32_t MinIndexPageSize(int32_t ACharacterSet);
int32_t DefaultIndexPageSize(int32_t ACharacterSet);
int32_t MinBlobBlockSize(int32_t ACharacterSet);
int32_t DefaultBlobBlockSize(int32_t ACharacterSet);
int32_t MinPublishBlockSize(int32_t ACharacterSet);
int32_t DefaultPublishBlockSize(int32_t ACharacterSet);

// Privileges 0..11: "Select", "Insert", "Update", "Delete", "Create", "Alter", "Drop", "Maintain", "Backup",
// "Restore", "Execute", "All"; empty for any other number. The number of a name ignoring case, -1 for none.
constexpr int32_t HLV_PRIVILEGE_ALL = 11;
String GetPrivilegeName(int32_t APrivilege);
int32_t GetPrivilegeNumber(std::u16string_view AName);
// A privilege set is a 32-bit set; the privilege is taken modulo 32.
bool PrivilegeInSet(int32_t ASet, int32_t APrivilege);
void IncludePrivilege(int32_t& ASet, int32_t APrivilege);

// The newest stream version this engine reads (2.05, scaled by 10,000).
constexpr int64_t HLV_MAX_STREAM_VERSION = 20500;

// ---- Configuration object -------------------------------------------------------------------------------------------

// The base of every object of the configuration and catalog model. Config is the owning configuration root (none for
// the root itself and for objects made outside a configuration); Parent is the object or list that holds it.
class THLVConfigObject : public THLVBaseObject {
public:
    explicit THLVConfigObject(THLVConfigObject* AOwnerConfig = nullptr) : FConfig(AOwnerConfig) {}
    ~THLVConfigObject() override;

    THLVConfigObject* Config() const { return FConfig; }
    THLVConfigObject* Parent() const { return FParent; }
    void SetParent(THLVConfigObject* AValue) { FParent = AValue; }

    int32_t ID() const { return FID; }
    // A different value is stored and marks the object modified.
    void SetID(int32_t AValue);
    // Index of the object in its owning list; -1 after construction.
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t AValue) { FPosition = AValue; }
    int32_t NewPosition() const { return FNewPosition; }
    void SetNewPosition(int32_t AValue) { FNewPosition = AValue; }
    bool Removed() const { return FRemoved; }
    void SetRemoved(bool AValue) { FRemoved = AValue; }
    int32_t DependencyOrder() const { return FDependencyOrder; }
    void SetDependencyOrder(int32_t AValue) { FDependencyOrder = AValue; }

    virtual String GetName() const { return FName; }
    // A text that differs from the stored one is stored without its trailing blanks and marks the object modified.
    virtual void SetName(const String& AValue);
    const String& InternalName() const { return FInternalName; }
    void SetInternalName(const String& AValue) { FInternalName = AValue; }
    const String& Description() const { return FDescription; }
    void SetDescription(const String& AValue);
    // Whether the stream form holds the name and the description, and an empty name is refused.
    virtual bool GetNameRequired() const { return true; }
    // Whether names are checked at all.
    virtual bool GetNameValidation() const { return true; }
    // The identifier rule; users and roles answer their own.
    virtual bool IsValidName(const String& AName) const;
    // 406 for an empty required name, a name breaking the identifier rule, or (unless temporary) more than 40
    // characters.
    void ValidateName(const String& AName);

    // The object's type word in messages ("configuration" for the configuration root, "catalog" for a catalog).
    virtual String GetTypeName() const { return u"object"; }
    // Whether the object is a list of objects (a list's members name the list's parent as their parent).
    virtual bool IsObjectList() const { return false; }
    // The parent's name and type word; empty without a parent.
    virtual String GetParentName() const;
    virtual String GetParentTypeName() const;

    bool Hidden() const { return FHidden; }
    virtual void SetHidden(bool AValue) { FHidden = AValue; }
    bool ReadOnly() const { return FReadOnly; }
    // The file managers set it when a file can only be opened for reading.
    virtual void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool SystemObject() const { return FSystemObject; }
    virtual void SetSystemObject(bool AValue) { FSystemObject = AValue; }
    bool Temporary() const { return FTemporary; }
    virtual void SetTemporary(bool AValue) { FTemporary = AValue; }
    bool TemporaryForSession() const { return FTemporaryForSession; }
    virtual void SetTemporaryForSession(bool AValue) { FTemporaryForSession = AValue; }
    bool Loaded() const { return FLoaded; }
    void SetLoaded(bool AValue) { FLoaded = AValue; }

    // The owner's character set (0 ANSI, 1 Unicode); -1 without an owner. The roots answer their own.
    virtual int32_t GetConfigCharacterSet() const;
    // The owner's stream version (what Load gates later fields on); 0 without an owner. The roots answer their own,
    // catalog objects their catalog's.
    virtual Currency GetConfigVersion() const;
    // The name of a collation number for SQL text (the configuration root asks its handler); empty without one.
    virtual String GetInformationCollationName(int32_t ACollation)
    {
        return FConfig != nullptr ? FConfig->GetInformationCollationName(ACollation) : String();
    }
    // The owner's modified flag (false without an owner); the roots keep their own. Setting it reaches the owner
    // only for an object that has a parent and is neither a system object nor temporary.
    virtual bool GetModified() const;
    virtual void SetModified(bool AValue);

    // Copies position, ID, name, description, Hidden and ReadOnly and marks the object modified.
    virtual void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences);
    // The IDs (only with ACompareID), the names ignoring case, the descriptions exactly.
    virtual bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const;
    // Same class and names equal ignoring case.
    virtual bool Same(const THLVConfigObject& AObjectToCompare) const;
    // Integer ID, then (when the name is required) the name and the description as counted strings, Boolean
    // Hidden, Boolean ReadOnly; the CRC-only form writes the name and Hidden. The roots write their whole tree.
    virtual void Save(THLVMemoryStream& AStream, bool ACRCOnly);
    // Reads the full form; the internal name becomes the name. Raises on a stream it cannot read.
    virtual void Load(THLVMemoryStream& AStream);
    // Checks the object (a tree for a root); the base checks the name. Raises on an inconsistency.
    virtual void Validate() { ValidateName(GetName()); }
    // Drops what the object worked out about objects that depend on it.
    virtual void Reset() { ResetDependencies(); }
    virtual void Compile() {}
    virtual void Decompile() {}

    // Checksum of the CRC-only stream form.
    uint32_t CRC32();
    // The Integer at the stream's position; the position is restored.
    static int32_t PeekID(THLVMemoryStream& AStream);
    // 100 "The object has been updated by a newer version of the engine" for a version above 2.05.
    void CheckVersion(Currency AVersion);
    // Trailing blanks, then every trailing CR LF pair, removed.
    static String TrimSQL(std::u16string_view AText);

    // ---- Errors (type and name of the object, with its parent's when both are known) ----
    [[noreturn]] virtual void MetadataError(const String& AMessage, int32_t ALine, int32_t AColumn);
    [[noreturn]] virtual void InvalidNameError(const String& AName);
    [[noreturn]] virtual void SystemObjectError();
    [[noreturn]] virtual void ReferencedError(THLVConfigObject* ADependentObject, const String& AOperationName);
    virtual void CheckSystemObject()
    {
        if (FSystemObject)
            SystemObjectError();
    }

    // A list of the configuration dropped this member in a merging load, just before freeing it (the root tells
    // its OnObjectRemoved handler).
    virtual void ObjectRemoved(THLVConfigObject* /*AObject*/) {}

    // ---- Identity ----
    // The next ID of the configuration (roots and catalogs answer their counters); 0 in the base.
    virtual int32_t GetNextID() { return 0; }
    // Draws an ID from the owner when the object has none.
    virtual void AssignID();
    // Draws a new ID, tells IDChanging, then stores it (also when IDChanging raises).
    virtual void ResetID();
    virtual void IDChanging(int32_t /*ANewID*/) {}

    // ---- Dependencies: the objects that refer to this one, built on demand ----
    const std::vector<THLVConfigObject*>& Dependencies() const { return FDependencies; }
    // What the object holds in memory, for the engine's memory report: its own size, its texts at 2 bytes a
    // character, the dependency list and the lists it owns; and how many objects it counts for.
    virtual int64_t MemorySize() const;
    virtual int32_t MemoryCount() const { return 1; }
    // Adds an object that refers to this one (called by AddDependentTo of referencing objects).
    void AddDependency(THLVConfigObject* ADependent) { FDependencies.push_back(ADependent); }
    bool HasDependencies() const { return !FDependencies.empty(); }
    bool HasMutualDependencies();
    virtual THLVConfigObject* GetDependencyParentObject() { return this; }
    virtual bool MatchesObject(THLVConfigObject* AObject);
    virtual void BuildDependencies() {}
    // When not hidden: DependencyOrder := 0 and the object joins the selection (lists pass it to their members).
    virtual void AddToSelection(THLVConfigObject* ASelection);
    // What a selection does with an object that joins it (a selection appends it); nothing in the base.
    virtual void AddSelected(THLVConfigObject* /*AObject*/) {}
    virtual void RenameDependents(const String& /*ANewName*/) {}
    virtual void DropDependents() {}
    virtual void AddDependentTo(THLVConfigObject* /*AReferencedObject*/) {}
    virtual void UpdateReferenceID(THLVConfigObject* /*AReferencedObject*/, int32_t /*ANewID*/) {}
    virtual void RenameReference(THLVConfigObject* /*AReferencedObject*/, const String& /*ANewName*/) {}
    virtual void DropReference(THLVConfigObject* /*AReferencedObject*/) {}
    void UpdateDependencies();
    // 201 naming the first dependent, when there is one.
    void CheckDependencies(const String& AOperationName);
    void AlterDependencies(const String& ANewName);
    void DropDependencies();
    // Whether ASourceObject (or its dependency parent) is a direct dependent; false while the list is being worked
    // on (a cycle). With AOrderedOnly, dependents already ranked are skipped.
    virtual bool DependencyExists(THLVConfigObject* ASourceObject, bool AOrderedOnly);

    // ---- SQL text hooks (empty in the base) ----
    virtual void BuildAlterSQL(int32_t /*ADifferenceType*/, THLVConfigObject* /*AOtherObject*/,
                               char16_t /*AStatementTerminator*/)
    {
    }
    virtual String GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/,
                                bool /*ARestricted*/)
    {
        return {};
    }
    virtual String GetPostCreateSQL() { return {}; }
    virtual String GetAlterSQL() { return {}; }
    virtual String GetPreDropSQL() { return {}; }
    virtual String GetDropSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/) { return {}; }

protected:
    virtual void ResetDependencies();

private:
    THLVConfigObject* FConfig;
    THLVConfigObject* FParent = nullptr;
    int32_t FPosition = -1;
    bool FLoaded = false;
    int32_t FID = 0;
    String FName;
    String FInternalName;
    String FDescription;
    bool FHidden = false;
    bool FReadOnly = false;
    bool FSystemObject = false;
    bool FTemporary = false;
    bool FTemporaryForSession = false;
    int32_t FNewPosition = 0;
    bool FRemoved = false;
    int32_t FDependencyOrder = 0;
    std::vector<THLVConfigObject*> FDependencies;
    bool FProcessingDependencies = false;
    bool FDependenciesSet = false;
};

// ---- Lockable object ------------------------------------------------------------------------------------------------

// An object that the lock manager locks in a lock file: each lock type has a lock space (first byte and length) and,
// for the in-process locks of exclusive-file-access mode, a lock index. The object records which locks this process
// holds on it; the lock manager does the locking.
class THLVLockableConfigObject : public THLVConfigObject {
public:
    using THLVConfigObject::THLVConfigObject;

    // Whether the stream form holds Attributes (users, roles and privileged objects answer true).
    virtual bool GetUseAttributes() const { return false; }
    const String& Attributes() const { return FAttributes; }
    int64_t MemorySize() const override { return THLVConfigObject::MemorySize() + 2 * static_cast<int64_t>(FAttributes.size()); }
    // A different text is stored and marks the object modified.
    void SetAttributes(const String& AValue);
    // The inherited form, then Attributes (not in the CRC-only form; read from version 2.04 on).
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    // With another lockable object, also Attributes equal ignoring case.
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;

    // First byte of the lock space for the lock type; 0 in the base.
    virtual int32_t GetLockSpaceOffset(THLVLockType ALockType) const;
    // Bytes of the lock space (what a write, exclusive or transaction lock covers); 0 in the base.
    virtual int32_t GetLockSpaceRange(THLVLockType ALockType) const;
    // The in-process read/write lock used in exclusive-file-access mode; -1 in the base.
    virtual int32_t GetLockIndex(THLVLockType ALockType) const;
    // Milliseconds: 1,000 for shared and exclusive, 90,000 for read, write and transaction, 0 for none.
    virtual int32_t GetLockTimeout(THLVLockType ALockType) const;
    // Set or clear the lock type's state bit; ltNone does nothing.
    virtual void Lock(THLVLockType ALockType);
    virtual void Unlock(THLVLockType ALockType);
    // Code 300 "Cannot lock the %s %s for %s access" (with " in the %s %s" when the parent is known).
    [[noreturn]] virtual void LockError(THLVLockType ALockType);
    // Code 301, "unlock" in place of "lock".
    [[noreturn]] virtual void UnlockError(THLVLockType ALockType);
    virtual void IncTransactionLockCount() { ++FTransactionLockCount; }
    // Not below 0.
    virtual void DecTransactionLockCount();

    THLVLockStates LockState() const { return FLockState; }
    int32_t TransactionLockCount() const { return FTransactionLockCount; }

private:
    String FAttributes;
    THLVLockStates FLockState = 0;
    int32_t FTransactionLockCount = 0;
};

// The configuration's engine-log object: its transaction byte is 8193 and its read and write space bytes 8194 to
// 12289 of the configuration lock file (lock indexes 2 and 3).
class THLVLog : public THLVLockableConfigObject {
public:
    using THLVLockableConfigObject::THLVLockableConfigObject;

    String GetTypeName() const override { return u"log"; }
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;
};

} // namespace hlv
