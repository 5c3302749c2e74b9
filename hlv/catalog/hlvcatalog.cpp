// The catalog root of a database.
#include "hlv/catalog/hlvcatalog.h"

#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvnamememo.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

// Keeps the root of a database's definitions: a collection of schemas, a version and the counter
// for new object IDs. FSchemas holds the schemas, while FInformationSchema and FDefaultSchema only
// point into it and must be set anew whenever its contents are replaced. Look-ups by name fall
// back to the default schema, and those for tables and views are remembered per thread for as long
// as the definition stamp stands still. Save and Load pass the same fields in the same order, and
// the lock methods at the end place the catalog's own locks in the lock space.
THLVCatalog::THLVCatalog(THLVConfigObject* AOwnerConfig) : THLVLockableConfigObject(AOwnerConfig)
{
    SetID(1);
    FSchemas = std::make_unique<THLVSchemas>(AOwnerConfig, this);
    FSchemas->SetParent(this);
    // The unique_ptr holds the schema until it is handed to the collection, so a setter that
    // raises leaks nothing. The plain pointer is saved first because release() gives up the owner.
    auto information = std::unique_ptr<THLVSchema>(static_cast<THLVSchema*>(FSchemas->GetNewObject()));
    information->SetSystemObject(true);
    information->SetName(u"Information");
    information->SetDescription(u"Information Schema");
    FInformationSchema = information.get();
    FSchemas->Add(information.release());
    auto defaultSchema = std::unique_ptr<THLVSchema>(static_cast<THLVSchema*>(FSchemas->GetNewObject()));
    defaultSchema->SetName(u"Default");
    defaultSchema->SetDescription(u"Default Schema");
    FDefaultSchema = defaultSchema.get();
    FSchemas->Add(defaultSchema.release());
    // Creating the built-in schemas does not count as a change to the catalog.
    FModified = false;
}

THLVCatalog::~THLVCatalog()
{
    FSchemas->Decompile();
    // Both pointers are cleared before the collection they point into is destroyed, so neither is
    // left dangling while the schemas go.
    FInformationSchema = nullptr;
    FDefaultSchema = nullptr;
    FSchemas.reset();
}

// The flag is passed on to the default schema but not to the information schema. The null check
// covers calls made while the catalog is being built or torn down.
void THLVCatalog::SetTemporary(bool AValue)
{
    THLVLockableConfigObject::SetTemporary(AValue);
    if (FDefaultSchema != nullptr)
        FDefaultSchema->SetTemporary(AValue);
}

void THLVCatalog::SetTemporaryForSession(bool AValue)
{
    THLVLockableConfigObject::SetTemporaryForSession(AValue);
    if (FDefaultSchema != nullptr)
        FDefaultSchema->SetTemporaryForSession(AValue);
}

void THLVCatalog::SetVersion(Currency AValue)
{
    // Setting the version it already has does not mark the catalog as modified.
    if (AValue != FVersion) {
        FVersion = AValue;
        FModified = true;
    }
}

// The counter is part of what Save writes, so handing out an ID marks the catalog as modified even
// if the ID is never used.
int32_t THLVCatalog::GetNextID()
{
    const int32_t id = WrapIncrement(FLastID, 1);
    FModified = true;
    return id;
}

// Marks the slots in use and returns the first gap: with 1, 2 and 4 taken the answer is 3. Nothing
// is reserved, so a second call returns the same slot until an object holding it is in the list.
int32_t THLVCatalog::LowestFreeSlot(THLVConfigObjects& AList)
{
    constexpr int32_t slots = 4096;
    // One element more than there are slots, so that a slot number is its own index; element 0
    // stays unused.
    std::vector<bool> used(slots + 1, false);
    for (int32_t i = 0; i < AList.Count(); ++i) {
        const auto* object = dynamic_cast<const THLVVirtualTable*>(AList.Objects(i));
        const int32_t slot = object != nullptr ? object->LockSlot() : 0;
        if (slot > 0 && slot <= slots)
            used[static_cast<size_t>(slot)] = true;
    }
    for (int32_t slot = 1; slot <= slots; ++slot)
        if (!used[static_cast<size_t>(slot)])
            return slot;
    // Slot 0 would overlap the lock ranges of other objects: the creation fails instead.
    RaiseError(HLV_ERROR_MAXIMUM, HLV_MSG_MAXIMUM, {AList.GetTypeName(), IntegerToStr(slots)});
}

int32_t THLVCatalog::GetNewVirtualTableLockSlot() { return LowestFreeSlot(FDefaultSchema->VirtualTables()); }

int32_t THLVCatalog::GetNewRoutineLockSlot() { return LowestFreeSlot(FDefaultSchema->Routines()); }

namespace {

// The rest of a table look-up's question (FindVirtualTable).
struct TTableQuestion {
    const THLVCatalog* Catalog;
    THLVSchema* Schema;
    THLVUser* User;
    bool RaiseException;
    bool IncludeTemporary;
};

// The tables and views found by this thread's last look-ups: a statement's validation asks for the same names
// several times.
thread_local THLVNameMemo<TTableQuestion, THLVVirtualTable> GTableLookups;

// Temporary tables come first, then temporary views, then the schema's lasting ones, so a
// temporary object hides a lasting one of the same name. The temporary searches take no user and
// are told not to raise; ARaiseException matters only for the last search.
THLVVirtualTable* LookUpVirtualTable(THLVSchema* ASchema, const String& ATableName, THLVUser* AEffectiveUser,
                                     bool ARaiseException, bool AIncludeTemporary)
{
    if (AIncludeTemporary) {
        if (THLVConfigObject* found = ASchema->TemporaryTables().FindByName(ATableName, false); found != nullptr)
            return static_cast<THLVVirtualTable*>(found);
        if (THLVConfigObject* found = ASchema->TemporaryViews().FindByName(ATableName, false); found != nullptr)
            return dynamic_cast<THLVVirtualTable*>(found);
    }
    return static_cast<THLVVirtualTable*>(
        ASchema->VirtualTables().FindByName(ATableName, AEffectiveUser, ARaiseException));
}

} // namespace

// Answers from this thread's memo if it can, otherwise through LookUpVirtualTable. Only tables
// that were found are kept, so a name that does not exist is searched for again on each call.
THLVVirtualTable* THLVCatalog::FindVirtualTable(THLVSchema* ASchema, const String& ATableName,
                                                THLVUser* AEffectiveUser, bool ARaiseException,
                                                bool AIncludeTemporary)
{
    // Filled in before the memo is asked, so that null and the default schema count as the same
    // question.
    if (ASchema == nullptr)
        ASchema = FDefaultSchema;
    // Read before the look-up, to be compared with the stamp afterwards.
    const uint64_t stamp = HLVDefinitionStamp();
    // A look-up without the error checks no rights: any look-up of the name answers it. One with the error is
    // answered only by one with the error for the same user.
    if (THLVVirtualTable* kept = GTableLookups.Find(stamp, ATableName, [&](const TTableQuestion& AAsked) {
            return AAsked.Catalog == this && AAsked.Schema == ASchema &&
                   AAsked.IncludeTemporary == AIncludeTemporary &&
                   (!ARaiseException || (AAsked.RaiseException && AAsked.User == AEffectiveUser));
        }))
        return kept;
    THLVVirtualTable* table =
        LookUpVirtualTable(ASchema, ATableName, AEffectiveUser, ARaiseException, AIncludeTemporary);
    // A look-up that changed something on its way (a table created on first use, privileges worked out) raised
    // the stamp: its answer is not kept.
    if (table != nullptr && HLVDefinitionStamp() == stamp)
        GTableLookups.Keep(stamp, {this, ASchema, AEffectiveUser, ARaiseException, AIncludeTemporary}, ATableName,
                           table);
    return table;
}

// Searches base tables only: views are not considered, and the memo of FindVirtualTable is neither
// read nor filled.
THLVBaseTable* THLVCatalog::FindTable(THLVSchema* ASchema, const String& ATableName, THLVUser* AEffectiveUser,
                                      bool ARaiseException, bool AIncludeTemporary)
{
    if (ASchema == nullptr)
        ASchema = FDefaultSchema;
    if (AIncludeTemporary)
        if (THLVConfigObject* found = ASchema->TemporaryTables().FindByName(ATableName, false); found != nullptr)
            return static_cast<THLVBaseTable*>(found);
    return static_cast<THLVBaseTable*>(ASchema->Tables().FindByName(ATableName, AEffectiveUser, ARaiseException));
}

void THLVCatalog::DoAddTemporaryView(THLVConfigObject* AView)
{
    // The handler is optional; without one the call does nothing.
    if (OnAddTemporaryView)
        OnAddTemporaryView(AView);
}

void THLVCatalog::DoRemoveTemporaryView(THLVConfigObject*& AView)
{
    if (OnRemoveTemporaryView)
        OnRemoveTemporaryView(AView);
}

// Resets the default schema alone, whereas Validate goes through the whole collection.
// FDefaultSchema is used unchecked and must be set.
void THLVCatalog::Reset()
{
    THLVLockableConfigObject::Reset();
    FDefaultSchema->Reset();
}

void THLVCatalog::Validate()
{
    THLVLockableConfigObject::Validate();
    FSchemas->Validate();
}

// A source that is not a catalog gives only what the base class copies. Otherwise the built-in
// schemas are found again by the names the constructor gave them, so those names must stay the
// same in both places; a missing one leaves its pointer null.
void THLVCatalog::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVLockableConfigObject::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVCatalog*>(&AFromObject); from != nullptr) {
        FVersion = from->FVersion;
        FLastID = from->FLastID;
        FSchemas->Assign(*from->FSchemas, ACopyReferences);
        // The copies of the two built-in schemas take their places.
        FInformationSchema = static_cast<THLVSchema*>(FSchemas->FindByName(u"Information", false));
        FDefaultSchema = static_cast<THLVSchema*>(FSchemas->FindByName(u"Default", false));
    }
}

// FLastID is left out, so catalogs that differ only in the IDs handed out so far compare as equal.
bool THLVCatalog::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVLockableConfigObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVCatalog*>(&AObjectToCompare);
    if (other == nullptr)
        return true;
    return FVersion == other->FVersion && FSchemas->Compare(*other->FSchemas, ACompareID);
}

// The order of version, counter and schemas must match Load. ACRCOnly affects only the schemas;
// version and counter are written either way.
void THLVCatalog::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    AStream.WriteCurrency(FVersion);
    AStream.WriteInteger(FLastID);
    FSchemas->Save(AStream, ACRCOnly);
    FModified = false;
}

void THLVCatalog::Load(THLVMemoryStream& AStream)
{
    // Eight bytes for the currency version and four for FLastID; what follows is left to the
    // schemas' own Load.
    if (AStream.Available() < 12)
        MetadataError(u"The object stream ends before the object", 0, 0);
    FVersion = AStream.ReadCurrency();
    // The version is checked before anything after it is read.
    CheckVersion(FVersion);
    FLastID = AStream.ReadInteger();
    FSchemas->Load(AStream);
    FModified = false;
}

// The transaction lock sits at 8192, directly below the read and write range, which with its
// length of 4096 covers 8193 to 12288. The two must not overlap, so a change here has to be
// matched in GetLockSpaceRange.
int32_t THLVCatalog::GetLockSpaceOffset(THLVLockType ALockType) const
{
    if (ALockType == ltRead || ALockType == ltWrite)
        return 8193;
    return ALockType == ltTransaction ? 8192 : 0;
}

// A transaction lock is a single position; lock types the catalog does not use get a range of 0.
int32_t THLVCatalog::GetLockSpaceRange(THLVLockType ALockType) const
{
    if (ALockType == ltRead || ALockType == ltWrite)
        return 4096;
    return ALockType == ltTransaction ? 1 : 0;
}

// Read and write locks share index 2, just as they share one range; -1 marks a lock type without
// an index.
int32_t THLVCatalog::GetLockIndex(THLVLockType ALockType) const
{
    if (ALockType == ltRead || ALockType == ltWrite)
        return 2;
    return ALockType == ltTransaction ? 1 : -1;
}

} // namespace hlv
