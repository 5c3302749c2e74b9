// Collections, catalog objects, columns with the row layout, and indexes with their columns.
#include "hlv/sql/hlvcatalogobj.h"

#include <algorithm>
#include <atomic>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

// ---- Collections ----------------------------------------------------------------------------------------------------

THLVConfigObjects::THLVConfigObjects(THLVConfigObject* AOwnerConfig, bool AOwnsObjects)
    : THLVConfigObject(AOwnerConfig), FOwnsObjects(AOwnsObjects)
{
}

// Reports a definition change unless the list is flagged FWorkingState. Insert, Extract and Clear
// go through here, whereas Load and Assign call HLVDefinitionChanged directly, whatever the flag
// says.
void THLVConfigObjects::DefinitionChanged() const
{
    if (!FWorkingState)
        HLVDefinitionChanged();
}

// Members of an owning list are freed last first, the reverse of list order. A list of references
// frees nothing, because its members belong to other lists.
THLVConfigObjects::~THLVConfigObjects()
{
    if (FOwnsObjects)
        for (auto it = FObjects.rbegin(); it != FObjects.rend(); ++it)
            delete *it;
}

void THLVConfigObjects::RaiseIndexOutOfBounds(int32_t AIndex)
{
    throw Exception(u"List index out of bounds (%s)", {IntegerToStr(AIndex)});
}

// Prepares an object for an owning list; Insert calls it before the object is in FObjects. Count()
// therefore excludes the newcomer: with a maximum of 10, the tenth object passes with Count() at
// 9. The parent is set before the ID and Validate steps, so both can reach the list through the
// object. An error at any step leaves FObjects unchanged, and the guard in Insert frees the
// object.
void THLVConfigObjects::Join(THLVConfigObject* ANewObject)
{
    if (Count() >= GetMaximumCount())
        MaximumReachedError();
    CheckExists(ANewObject);
    ANewObject->SetParent(this);
    // The flags pass one way, from list to member. A system object joining an ordinary list stays
    // a system object and does not change the list.
    if (SystemObject() && !ANewObject->SystemObject())
        ANewObject->SetSystemObject(true);
    if (Temporary() && !ANewObject->Temporary())
        ANewObject->SetTemporary(true);
    // Permanent objects get their ID through AssignID. Temporary ones without an ID take a number
    // from this list's own counter instead, so they use up no catalog ID. The counter goes from
    // INT32_MAX back to 1 and so skips 0, which marks an object without an ID.
    if (!ANewObject->Temporary())
        ANewObject->AssignID();
    else if (ANewObject->ID() == 0) {
        FLastLocalID = FLastLocalID == INT32_MAX ? 1 : FLastLocalID + 1;
        ANewObject->SetID(FLastLocalID);
    }
    ANewObject->Validate();
}

int64_t THLVConfigObjects::MemorySize() const
{
    // The slots are counted by the vector's capacity, not by Count(), so room reserved but unused
    // is included: a capacity of 16 adds 64. Members are added for an owning list alone, as
    // otherwise they would be counted once in each list that refers to them.
    int64_t result = THLVConfigObject::MemorySize() + 4 * static_cast<int64_t>(FObjects.capacity());
    if (FOwnsObjects)
        for (const THLVConfigObject* member : FObjects)
            result += member->MemorySize();
    return result;
}

int32_t THLVConfigObjects::MemoryCount() const
{
    int32_t result = THLVConfigObject::MemoryCount();
    if (FOwnsObjects) {
        // Each member counts as one here, plus whatever its own MemoryCount reports.
        result += Count();
        for (const THLVConfigObject* member : FObjects)
            result += member->MemoryCount();
    }
    return result;
}

void THLVConfigObjects::Add(THLVConfigObject* ANewObject)
{
    Insert(Count(), ANewObject);
}

// Inserts at 0 to Count(), where Count() appends; nullptr is ignored. A reference list just stores
// the pointer and leaves the object's parent, ID and position alone. An owning list takes the
// object over, but not before the range check: after a bad position the caller still holds it.
void THLVConfigObjects::Insert(int32_t AInsertPos, THLVConfigObject* ANewObject)
{
    if (ANewObject == nullptr)
        return;
    DefinitionChanged();
    if (AInsertPos < 0 || AInsertPos > Count())
        throw Exception(u"List index out of bounds (%s)", {IntegerToStr(AInsertPos)});
    if (!FOwnsObjects) {
        FObjects.insert(FObjects.begin() + AInsertPos, ANewObject);
        ObjectsChanged();
        return;
    }
    // A refused object is freed: the list took it over.
    std::unique_ptr<THLVConfigObject> guard(ANewObject);
    Join(ANewObject);
    FObjects.insert(FObjects.begin() + AInsertPos, guard.release());
    // Members from the insert position on have moved up by one, so their stored positions are
    // renumbered. Those before it keep theirs.
    for (int32_t i = AInsertPos; i < Count(); ++i)
        FObjects[static_cast<size_t>(i)]->SetPosition(i);
    // System and temporary objects do not make the list modified, matching the rule in
    // SetCatalogModified.
    if (!ANewObject->SystemObject() && !ANewObject->Temporary() && !ANewObject->TemporaryForSession())
        SetModified(true);
    ObjectsChanged();
}

// Takes the member out without freeing it, even from an owning list; Remove still uses the object
// after this call. Whoever deletes from an owning list has to look after the object from then on.
void THLVConfigObjects::Delete(int32_t ADeletePos)
{
    Extract(ADeletePos);
    if (FOwnsObjects)
        SetModified(true);
    ObjectsChanged();
}

// An object that is not in the list is ignored. An owning list also flags the object as removed. A
// reference list may hold the same pointer twice and drops the last one: A, B, A becomes A, B.
void THLVConfigObjects::Remove(THLVConfigObject* AObjectToRemove)
{
    if (FOwnsObjects) {
        const int32_t index = IndexOf(AObjectToRemove);
        if (index < 0)
            return;
        Delete(index);
        AObjectToRemove->SetRemoved(true);
        return;
    }
    for (int32_t i = Count() - 1; i >= 0; --i)
        if (FObjects[static_cast<size_t>(i)] == AObjectToRemove) {
            Delete(i);
            return;
        }
}

// CheckExists decides on duplicates through this method, while CheckRename and FindByName compare
// names directly. A change here affects what may join a list, not what a search by name finds.
bool THLVConfigObjects::NamesMatch(THLVConfigObject* AObject, THLVConfigObject* AMember) const
{
    return SameTextNoCase(AObject->GetName(), AMember->GetName());
}

// The object itself is skipped, so one that is already a member does not clash with its own name.
void THLVConfigObjects::CheckExists(THLVConfigObject* ANewObject)
{
    for (THLVConfigObject* member : FObjects)
        if (member != ANewObject && NamesMatch(ANewObject, member))
            AlreadyExistsError(member);
}

// The name's form is checked for every list, but its uniqueness only in an owning one. Skipping
// the object itself lets a rename change just the upper or lower case of its name.
void THLVConfigObjects::CheckRename(THLVConfigObject* AObjectToRename, const String& ANewName)
{
    ValidateName(ANewName);
    if (!FOwnsObjects)
        return;
    for (THLVConfigObject* member : FObjects)
        if (member != AObjectToRename && SameTextNoCase(member->GetName(), ANewName))
            AlreadyExistsError(member);
}

// Returns the prefix with the lowest free number, counting from 1 and ignoring case. With the
// prefix "Col" and members COL1 and col3 the result is "Col2". The search stops at INT32_MAX so
// that n cannot overflow.
String THLVConfigObjects::GetUniqueName(const String& APrefix) const
{
    for (int32_t n = 1;; ++n) {
        const String name = APrefix + IntegerToStr(n);
        const bool taken = std::any_of(FObjects.begin(), FObjects.end(), [&](const THLVConfigObject* AMember) {
            return SameTextNoCase(AMember->GetName(), name);
        });
        if (!taken || n == INT32_MAX)
            return name;
    }
}

namespace {

// One counter serves every list in the process, so generated internal names do not start again at
// 1 for each list.
std::atomic<int32_t> NextInternalNameNumber{0};

// Takes the next number without a lock. When another thread gets in first, compare_exchange_weak
// reloads current and the loop works out next again, so two threads do not take the same number
// from one counter value. After INT32_MAX it goes on with 1.
int32_t TakeInternalNameNumber()
{
    int32_t current = NextInternalNameNumber.load();
    int32_t next = 0;
    do
        next = current == INT32_MAX ? 1 : current + 1;
    while (!NextInternalNameNumber.compare_exchange_weak(current, next));
    return next;
}

} // namespace

// Each try uses up a number, so gaps are normal. The name is compared after MakeValidIdentifier,
// because that is the form that is returned and has to be unique.
String THLVConfigObjects::GetUniqueInternalName(const String& APrefix) const
{
    for (;;) {
        const String name = MakeValidIdentifier(APrefix + IntegerToStr(TakeInternalNameNumber()));
        const bool taken = std::any_of(FObjects.begin(), FObjects.end(), [&](const THLVConfigObject* AMember) {
            return SameTextNoCase(AMember->InternalName(), name);
        });
        if (!taken)
            return name;
    }
}

void THLVConfigObjects::AlreadyExistsError(THLVConfigObject* AObject)
{
    const String parentType = GetParentTypeName();
    const String parentName = GetParentName();
    // The longer message needs both the parent's type and its name. RaiseError has to throw here,
    // as otherwise the shorter message below would be raised as well.
    if (!parentType.empty() && !parentName.empty())
        RaiseError(HLV_ERROR_ALREADY_EXISTS, HLV_MSG_ALREADY_EXISTS_IN,
                   {AObject->GetTypeName(), AObject->GetName(), parentType, parentName});
    RaiseError(HLV_ERROR_ALREADY_EXISTS, HLV_MSG_ALREADY_EXISTS, {AObject->GetTypeName(), AObject->GetName()});
}

void THLVConfigObjects::MaximumReachedError()
{
    const String parentType = GetParentTypeName();
    const String parentName = GetParentName();
    const String maximum = IntegerToStr(GetMaximumCount());
    if (!parentType.empty() && !parentName.empty())
        RaiseError(HLV_ERROR_MAXIMUM, HLV_MSG_MAXIMUM_IN, {GetTypeName(), parentType, parentName, maximum});
    RaiseError(HLV_ERROR_MAXIMUM, HLV_MSG_MAXIMUM, {GetTypeName(), maximum});
}

String THLVConfigObjects::GetParentName() const { return Parent() != nullptr ? Parent()->GetName() : String(); }

String THLVConfigObjects::GetParentTypeName() const
{
    return Parent() != nullptr ? Parent()->GetTypeName() : String();
}

// Writes the number of members that are not system objects, then those members in list order. The
// count and the loop must use the same test, since Load reads exactly as many objects as the count
// says. A reference list writes nothing, and Load reads nothing for it.
void THLVConfigObjects::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    if (!FOwnsObjects)
        return;
    const auto stored = static_cast<int32_t>(std::count_if(
        FObjects.begin(), FObjects.end(), [](const THLVConfigObject* AMember) { return !AMember->SystemObject(); }));
    AStream.WriteInteger(stored);
    for (THLVConfigObject* member : FObjects)
        if (!member->SystemObject())
            member->Save(AStream, ACRCOnly);
}

// Brings an owning list in line with the stream. An empty list is simply filled. Otherwise members
// are matched by ID: a match is moved to its stored place and loaded again as the same object, so
// pointers to it stay valid. Unknown IDs get new objects, and members missing from the stream are
// removed. System objects are not stored and stay in front.
void THLVConfigObjects::Load(THLVMemoryStream& AStream)
{
    HLVDefinitionChanged();
    if (!FOwnsObjects)
        return;
    if (AStream.Available() < 4)
        MetadataError(u"The object stream ends before the list", 0, 0);
    const int32_t count = AStream.ReadInteger();
    // Every stored object takes at least its 4-byte ID: a larger count cannot be right.
    if (count > 0 && static_cast<int64_t>(count) * 4 > AStream.Available())
        MetadataError(u"The object stream holds fewer objects than it counts", 0, 0);
    if (count > 0 && FObjects.empty()) {
        for (int32_t i = 0; i < count; ++i) {
            std::unique_ptr<THLVConfigObject> member(GetNewObject());
            if (member == nullptr)
                MetadataError(u"The list cannot hold stored objects", 0, 0);
            member->SetParent(this);
            member->SetPosition(i);
            // The unique_ptr keeps the new member until it has loaded, so a failing Load frees it
            // and the list holds just the members read so far.
            member->Load(AStream);
            FObjects.push_back(member.release());
        }
        ObjectsChanged();
        return;
    }
    // Clears the mark on every member, so that after the loop the flag tells which ones the stream
    // contained.
    for (THLVConfigObject* member : FObjects)
        member->SetLoaded(false);
    // Finds the place after the last system object, where the stored objects start. With two
    // system objects followed by A and B, base is 2 and stored object j belongs at index 2 + j.
    size_t base = 0;
    for (size_t i = 0; i < FObjects.size(); ++i)
        if (FObjects[i]->SystemObject())
            base = i + 1;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t id = PeekID(AStream);
        const size_t target = base + static_cast<size_t>(j);
        THLVConfigObject* member = nullptr;
        // The search starts at the target place because the slots before it already hold system
        // objects or objects placed earlier. Take S, A(5), B(6), C(7) with stored IDs 7 and 5. C
        // moves from index 3 to 1, giving S, C, A, B; then A is found at its target 2. B stays
        // unloaded and is removed below.
        for (size_t k = target; k < FObjects.size(); ++k)
            if (FObjects[k]->ID() == id) {
                member = FObjects[k];
                FObjects.erase(FObjects.begin() + static_cast<std::ptrdiff_t>(k));
                break;
            }
        std::unique_ptr<THLVConfigObject> created;
        if (member == nullptr) {
            created.reset(GetNewObject());
            if (created == nullptr)
                MetadataError(u"The list cannot hold stored objects", 0, 0);
            created->SetParent(this);
            member = created.get();
        }
        const size_t at = std::min(target, FObjects.size());
        // The member goes into the list before it is loaded, so if Load fails the list already
        // owns it. A new object is released by the unique_ptr after the insertion, which means
        // that a failed insertion still frees it.
        FObjects.insert(FObjects.begin() + static_cast<std::ptrdiff_t>(at), member);
        created.release();
        member->SetPosition(static_cast<int32_t>(at));
        member->Load(AStream);
    }
    // Runs backwards so that an erase does not shift members not yet visited. The member leaves
    // the list first, then the configuration is told while the object still exists, and it is
    // freed last. System objects are kept although the stream did not load them.
    for (int32_t i = Count() - 1; i >= 0; --i) {
        THLVConfigObject* member = FObjects[static_cast<size_t>(i)];
        if (!member->Loaded() && !member->SystemObject()) {
            FObjects.erase(FObjects.begin() + i);
            if (Config() != nullptr)
                Config()->ObjectRemoved(member);
            delete member;
        }
    }
    for (int32_t i = 0; i < Count(); ++i)
        FObjects[static_cast<size_t>(i)]->SetPosition(i);
    ObjectsChanged();
}

void THLVConfigObjects::Validate()
{
    THLVConfigObject::Validate();
    if (!FOwnsObjects)
        return;
    if (Count() >= GetMaximumCount())
        MaximumReachedError();
    for (THLVConfigObject* member : FObjects)
        member->Validate();
}

// Reaches the members of a reference list too, unlike Validate and ResetID, which stop at owned
// ones.
void THLVConfigObjects::Reset()
{
    THLVConfigObject::Reset();
    for (THLVConfigObject* member : FObjects)
        member->Reset();
}

void THLVConfigObjects::Compile()
{
    for (THLVConfigObject* member : FObjects)
        member->Compile();
}

void THLVConfigObjects::Decompile()
{
    for (THLVConfigObject* member : FObjects)
        member->Decompile();
}

// Compares pair by pair, so order matters: A, B differs from B, A. Owned members are compared by
// content, references by pointer, where two equal but separate objects count as different.
bool THLVConfigObjects::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    const auto* other = dynamic_cast<const THLVConfigObjects*>(&AObjectToCompare);
    if (other == nullptr || other->Count() != Count())
        return false;
    for (size_t i = 0; i < FObjects.size(); ++i) {
        if (FOwnsObjects ? !FObjects[i]->Compare(*other->FObjects[i], ACompareID) : FObjects[i] != other->FObjects[i])
            return false;
    }
    return true;
}

void THLVConfigObjects::ResetID()
{
    if (FOwnsObjects)
        for (THLVConfigObject* member : FObjects)
            member->ResetID();
}

// The referenced object may itself be a member and is skipped, so that it is not recorded as its
// own dependent.
void THLVConfigObjects::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    for (THLVConfigObject* member : FObjects)
        if (member != AReferencedObject)
            member->AddDependentTo(AReferencedObject);
}

void THLVConfigObjects::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    for (THLVConfigObject* member : FObjects)
        member->UpdateReferenceID(AReferencedObject, ANewID);
}

void THLVConfigObjects::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    for (THLVConfigObject* member : FObjects)
        member->RenameReference(AReferencedObject, ANewName);
}

void THLVConfigObjects::DropReference(THLVConfigObject* AReferencedObject)
{
    for (THLVConfigObject* member : FObjects)
        member->DropReference(AReferencedObject);
}

bool THLVConfigObjects::DependencyExists(THLVConfigObject* ASourceObject, bool AOrderedOnly)
{
    return std::any_of(FObjects.begin(), FObjects.end(), [&](THLVConfigObject* AMember) {
        return AMember->DependencyExists(ASourceObject, AOrderedOnly);
    });
}

void THLVConfigObjects::AddToSelection(THLVConfigObject* ASelection)
{
    for (int32_t i = 0; i < Count(); ++i)
        FObjects[static_cast<size_t>(i)]->AddToSelection(ASelection);
}

// Selections collect references. An owning list ignores the call, because adding the object would
// take it away from the list it belongs to.
void THLVConfigObjects::AddSelected(THLVConfigObject* AObject)
{
    if (!FOwnsObjects)
        Add(AObject);
}

// Joins the members' scripts with the separator between non-empty texts, so a hidden member or one
// without SQL leaves no stray separator. Three texts of which the second is empty give the first,
// one separator and the third.
String THLVConfigObjects::GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted)
{
    String result;
    for (THLVConfigObject* member : FObjects) {
        if (member->Hidden())
            continue;
        const String text = member->GetCreateSQL(AIncludeDependentObjects, ADependentObjectsOnly, ARestricted);
        if (!text.empty())
            result += (result.empty() ? String() : GetCreateSQLSeparator()) + text;
    }
    return result;
}

String THLVConfigObjects::GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly)
{
    String result;
    for (THLVConfigObject* member : FObjects) {
        if (member->Hidden())
            continue;
        const String text = member->GetDropSQL(AIncludeDependentObjects, ADependentObjectsOnly);
        if (!text.empty())
            result += (result.empty() ? String() : GetCreateSQLSeparator()) + text;
    }
    return result;
}

void THLVConfigObjects::Clear()
{
    DefinitionChanged();
    if (FOwnsObjects) {
        // Remembered before the members go, so that clearing a list that was already empty does
        // not mark it modified.
        const bool any = !FObjects.empty();
        while (!FObjects.empty()) {
            delete FObjects.back();
            FObjects.pop_back();
        }
        if (any)
            SetModified(true);
    } else
        FObjects.clear();
    ObjectsChanged();
}

// Removes the member without freeing it or marking the list modified. Positions are renumbered in
// an owning list alone: a reference list must not change them, since they give the place in the
// list that owns the object.
void THLVConfigObjects::Extract(int32_t AIndex)
{
    Objects(AIndex); // range check
    DefinitionChanged();
    FObjects.erase(FObjects.begin() + AIndex);
    if (FOwnsObjects)
        for (int32_t i = AIndex; i < Count(); ++i)
            FObjects[static_cast<size_t>(i)]->SetPosition(i);
}

int32_t THLVConfigObjects::IndexOf(const THLVConfigObject* AObject) const
{
    const auto it = std::find(FObjects.begin(), FObjects.end(), AObject);
    return it == FObjects.end() ? -1 : static_cast<int32_t>(it - FObjects.begin());
}

// Returns the first member with the ID. Without ARaiseException a miss gives nullptr, which the
// caller has to check.
THLVConfigObject* THLVConfigObjects::FindByID(int32_t ASearchID, bool ARaiseException)
{
    for (THLVConfigObject* object : FObjects)
        if (object->ID() == ASearchID)
            return object;
    if (ARaiseException)
        RaiseNotFoundError(IntegerToStr(ASearchID));
    return nullptr;
}

THLVConfigObject* THLVConfigObjects::FindByName(const String& ASearchName, bool ARaiseException)
{
    for (THLVConfigObject* object : FObjects)
        if (SameTextNoCase(object->GetName(), ASearchName))
            return object;
    if (ARaiseException)
        RaiseNotFoundError(ASearchName);
    return nullptr;
}

THLVConfigObject* THLVConfigObjects::FindByInternalName(const String& ASearchName, bool ARaiseException)
{
    for (THLVConfigObject* object : FObjects)
        if (SameTextNoCase(object->InternalName(), ASearchName))
            return object;
    if (ARaiseException)
        RaiseNotFoundError(ASearchName);
    return nullptr;
}

void THLVConfigObjects::RaiseNotFoundError(const String& AName)
{
    const String parentType = GetParentTypeName();
    const String parentName = GetParentName();
    if (!parentType.empty() && !parentName.empty())
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN, {GetTypeName(), AName, parentType, parentName});
    RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {GetTypeName(), AName});
}

// Replaces the contents; a source of another type, or the list itself, changes nothing. A
// reference list takes over the pointers, an owning list makes its own copies. The copies do not
// go through Join, so no name, maximum or ID check runs for them.
void THLVConfigObjects::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    HLVDefinitionChanged();
    const auto* from = dynamic_cast<const THLVConfigObjects*>(&AFromObject);
    if (from == nullptr || from == this)
        return;
    Clear();
    for (THLVConfigObject* object : from->FObjects) {
        if (!FOwnsObjects) {
            FObjects.push_back(object);
            continue;
        }
        std::unique_ptr<THLVConfigObject> copy(NewObjectInstance());
        if (copy == nullptr)
            return;
        copy->SetParent(this);
        copy->Assign(*object, ACopyReferences);
        // Count() does not include the copy yet, so it equals the index the copy is about to get.
        copy->SetPosition(Count());
        FObjects.push_back(copy.release());
    }
}

// An owning list passes the flag on to its members. A reference list changes just itself, as the
// objects belong elsewhere; the two setters below follow the same rule.
void THLVConfigObjects::SetSystemObject(bool AValue)
{
    THLVConfigObject::SetSystemObject(AValue);
    if (FOwnsObjects)
        for (THLVConfigObject* object : FObjects)
            object->SetSystemObject(AValue);
}

void THLVConfigObjects::SetTemporary(bool AValue)
{
    THLVConfigObject::SetTemporary(AValue);
    if (FOwnsObjects)
        for (THLVConfigObject* object : FObjects)
            object->SetTemporary(AValue);
}

void THLVConfigObjects::SetTemporaryForSession(bool AValue)
{
    THLVConfigObject::SetTemporaryForSession(AValue);
    if (FOwnsObjects)
        for (THLVConfigObject* object : FObjects)
            object->SetTemporaryForSession(AValue);
}

// ---- Selections ---------------------------------------------------------------------------------------------------

void THLVSelectedConfigObjects::SortBy(bool (*ALess)(const THLVConfigObject*, const THLVConfigObject*))
{
    // Sorts a copy of the pointers and writes them back slot by slot. The sort is stable, so
    // members that compare equal keep their order; Build relies on the order by ID made before
    // ranking.
    std::vector<THLVConfigObject*> members;
    for (int32_t i = 0; i < Count(); ++i)
        members.push_back(Objects(i));
    std::stable_sort(members.begin(), members.end(), ALess);
    for (int32_t i = 0; i < Count(); ++i)
        SetObject(i, members[static_cast<size_t>(i)]);
}

void THLVSelectedConfigObjects::SortByID()
{
    SortBy([](const THLVConfigObject* A, const THLVConfigObject* B) { return A->ID() < B->ID(); });
}

void THLVSelectedConfigObjects::SortByName()
{
    SortBy([](const THLVConfigObject* A, const THLVConfigObject* B) {
        return CompareTextNoCase(A->GetName(), B->GetName()) < 0;
    });
}

void THLVSelectedConfigObjects::SortByDependencyOrder()
{
    SortBy([](const THLVConfigObject* A, const THLVConfigObject* B) {
        return A->DependencyOrder() < B->DependencyOrder();
    });
}

// Gives members ranks from 1, where 0 means not ranked yet. Member x waits while an unranked y
// exists for which x->DependencyExists(y, true) holds. If that links A to B and B to C, the first
// pass ranks C as 1, the second B as 2 and the third A as 3. A rank given in a pass already counts
// for the members after it.
void THLVSelectedConfigObjects::SetDependencyOrder()
{
    int32_t ranked = 0;
    while (ranked < Count()) {
        bool rankedAny = false;
        for (int32_t i = 0; i < Count(); ++i) {
            THLVConfigObject* x = Objects(i);
            if (x->DependencyOrder() != 0)
                continue;
            bool heldBack = false;
            for (int32_t j = 0; j < Count(); ++j) {
                THLVConfigObject* y = Objects(j);
                if (y == x || y->DependencyOrder() != 0 || !x->DependencyExists(y, true))
                    continue;
                // Only the first unranked dependent decides; a mutual dependency does not hold X back.
                heldBack = !y->DependencyExists(x, true);
                break;
            }
            if (!heldBack) {
                x->SetDependencyOrder(++ranked);
                rankedAny = true;
            }
        }
        // A pass without a new rank means the rest form a ring of three or more, or wait for one.
        // They are ranked in list order, as otherwise the outer loop would not end.
        if (!rankedAny) {
            for (int32_t i = 0; i < Count(); ++i)
                if (Objects(i)->DependencyOrder() == 0)
                    Objects(i)->SetDependencyOrder(++ranked);
            break;
        }
    }
}

// Compares neighbours only, so the list must be sorted by ID first. Going backwards keeps the
// first of each run: IDs 3, 5, 5, 5, 9 become 3, 5, 9.
void THLVSelectedConfigObjects::RemoveDuplicates()
{
    for (int32_t i = Count() - 1; i > 0; --i)
        if (Objects(i)->ID() == Objects(i - 1)->ID())
            Delete(i);
}

// Fills the selection once; later calls return at once until Clear resets FBuilt. Sorting by ID
// first makes the ranking independent of the order in which objects were collected. FBuilt is set
// last, so a failed build is started again by the next call.
void THLVSelectedConfigObjects::Build()
{
    if (FBuilt)
        return;
    Clear();
    CollectObjects();
    SortByID();
    SetDependencyOrder();
    SortByDependencyOrder();
    FBuilt = true;
}

void THLVSelectedConfigObjects::Clear()
{
    THLVConfigObjects::Clear();
    FBuilt = false;
}

// Replaces the inherited walk through the members: the referenced object is matched by ID, and the
// owner of this selection becomes the dependent. Without a parent there is nothing to record.
void THLVSelectedConfigObjects::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    if (Parent() == nullptr)
        return;
    for (int32_t i = 0; i < Count(); ++i)
        if (Objects(i)->ID() == AReferencedObject->ID())
            AReferencedObject->AddDependency(Parent());
}

void THLVSelectedConfigObjects::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    for (int32_t i = 0; i < Count(); ++i)
        if (Objects(i)->ID() == AReferencedObject->ID()) {
            // The new ID can break the order by ID, so the list is sorted again. The method then
            // returns, because the sort may have moved members under the loop index.
            Objects(i)->SetID(ANewID);
            SortByID();
            return;
        }
}

// ---- Differences ----------------------------------------------------------------------------------------------------

THLVConfigObjectsDifference::~THLVConfigObjectsDifference()
{
    // The members are references; the copies are freed last first.
    THLVConfigObjects::Clear();
    while (!FNewObjects.empty())
        FNewObjects.pop_back();
}

void THLVConfigObjectsDifference::Clear()
{
    // The references go first, so the list does not point to copies that are freed below.
    THLVSelectedConfigObjects::Clear();
    while (!FNewObjects.empty())
        FNewObjects.pop_back();
}

// Works out the steps that turn the source into the target. BuildAlterSQL gets 0 for an object
// found only in the target, 1 for one found in both and 2 for one found only in the source. With
// A, B as source and B, C as target, B is compared, C is created and A is dropped.
void THLVConfigObjectsDifference::Build(THLVSelectedConfigObjects& ASourceObjects,
                                        THLVSelectedConfigObjects& ATargetObjects, char16_t AStatementTerminator)
{
    Clear();
    ASourceObjects.Build();
    ATargetObjects.Build();
    // Same() on the objects decides which two belong together; neither the position nor the rank
    // plays a part.
    const auto findSame = [](THLVSelectedConfigObjects& AList, THLVConfigObject* AObject) -> THLVConfigObject* {
        for (int32_t i = 0; i < AList.Count(); ++i)
            if (AList.Objects(i)->Same(*AObject))
                return AList.Objects(i);
        return nullptr;
    };
    for (int32_t i = 0; i < ATargetObjects.Count(); ++i) {
        THLVConfigObject* target = ATargetObjects.Objects(i);
        if (target->Hidden())
            continue;
        THLVConfigObject* source = findSame(ASourceObjects, target);
        if (source == nullptr) {
            std::unique_ptr<THLVConfigObject> copy(ATargetObjects.CreateDifferenceObject(target));
            if (copy == nullptr)
                continue;
            THLVConfigObject* created = copy.get();
            // This list holds references, so FNewObjects has to own the copy. Moving the
            // unique_ptr leaves the object where it is, and the created pointer stays valid. The
            // script is built on the copy, so the target object is not touched.
            FNewObjects.push_back(std::move(copy));
            created->Assign(*target, false);
            created->BuildAlterSQL(0, nullptr, AStatementTerminator);
            Add(created);
        } else {
            source->BuildAlterSQL(1, target, AStatementTerminator);
            // An object that is the same on both sides yields no SQL and is left out.
            if (!source->GetAlterSQL().empty())
                Add(source);
        }
    }
    // Drops come after the creations and changes and run from the highest rank down, the reverse
    // of the order used above.
    for (int32_t i = ASourceObjects.Count() - 1; i >= 0; --i) {
        THLVConfigObject* source = ASourceObjects.Objects(i);
        if (source->Hidden() || findSame(ATargetObjects, source) != nullptr)
            continue;
        source->BuildAlterSQL(2, nullptr, AStatementTerminator);
        Add(source);
    }
}

// Joins the scripts with a terminator and an empty line. With "!" as terminator, both "A" and "A!"
// followed by "B" give "A!", the empty line and "B". Nothing is added after the last script.
String THLVConfigObjectsDifference::GetDifferenceSQL(char16_t AStatementTerminator)
{
    String result;
    for (int32_t i = 0; i < Count(); ++i) {
        const String text = Objects(i)->GetAlterSQL();
        if (text.empty())
            continue;
        // A table's ALTER script ends with its own terminator: it is not doubled.
        if (!result.empty())
            result += (result.back() == AStatementTerminator ? String() : String(1, AStatementTerminator)) +
                      u"\r\n\r\n";
        result += text;
    }
    return result;
}

// ---- Catalog objects ------------------------------------------------------------------------------------------------

void NeedStreamBytes(THLVConfigObject& AObject, THLVMemoryStream& AStream, int64_t ACount)
{
    // The read helpers below call this first, so a stream that is too short raises an error naming
    // the object concerned instead of being read past its end.
    if (AStream.Available() < ACount)
        AObject.MetadataError(u"The object stream ends before the object", 0, 0);
}

int32_t ReadStreamInteger(THLVConfigObject& AObject, THLVMemoryStream& AStream)
{
    NeedStreamBytes(AObject, AStream, 4);
    return AStream.ReadInteger();
}

bool ReadStreamBoolean(THLVConfigObject& AObject, THLVMemoryStream& AStream)
{
    NeedStreamBytes(AObject, AStream, 1);
    return AStream.ReadBoolean();
}

int64_t ReadStreamLargeInt(THLVConfigObject& AObject, THLVMemoryStream& AStream)
{
    NeedStreamBytes(AObject, AStream, 8);
    return AStream.ReadLargeInt();
}

Currency ReadStreamCurrency(THLVConfigObject& AObject, THLVMemoryStream& AStream)
{
    NeedStreamBytes(AObject, AStream, 8);
    return AStream.ReadCurrency();
}

String ReadStreamString(THLVConfigObject& AObject, THLVMemoryStream& AStream)
{
    NeedStreamBytes(AObject, AStream, 4);
    String value;
    AStream.ReadString(value);
    return value;
}

// Asks the list that holds the object first. That list uses its catalog's character set or,
// without a catalog, the one it stores itself. An object outside a catalog list falls back to the
// general rule.
int32_t THLVCatalogObject::GetConfigCharacterSet() const
{
    if (const auto* list = dynamic_cast<const THLVCatalogObjects*>(Parent()); list != nullptr)
        return list->CatalogCharacterSet();
    return THLVConfigObject::GetConfigCharacterSet();
}

bool CatalogModified(const THLVConfigObject* ACatalog) { return ACatalog != nullptr && ACatalog->GetModified(); }

void SetCatalogModified(THLVConfigObject& AObject, THLVConfigObject* ACatalog, bool AValue)
{
    // Also for system, temporary and unowned objects, whose changes reach no catalog.
    HLVDefinitionChanged();
    // An object without a parent is not in a list yet, so setting up a new column does not mark
    // the catalog modified.
    if (ACatalog != nullptr && AObject.Parent() != nullptr && !AObject.SystemObject() && !AObject.Temporary() &&
        !AObject.TemporaryForSession())
        ACatalog->SetModified(AValue);
}

// An ID that is already set is kept, so one read from a stream survives joining a list. Without a
// catalog the ID stays 0.
void AssignCatalogID(THLVConfigObject& AObject, THLVConfigObject* ACatalog)
{
    if (ACatalog != nullptr && AObject.ID() == 0)
        AObject.SetID(ACatalog->GetNextID());
}

Currency THLVCatalogObject::GetConfigVersion() const
{
    return FCatalog != nullptr ? FCatalog->GetConfigVersion() : Currency();
}

bool THLVCatalogObject::GetModified() const { return CatalogModified(FCatalog); }

void THLVCatalogObject::SetModified(bool AValue) { SetCatalogModified(*this, FCatalog, AValue); }

void THLVCatalogObject::AssignID() { AssignCatalogID(*this, FCatalog); }

int32_t THLVCatalogObjects::CatalogCharacterSet() const
{
    return FCatalog != nullptr ? FCatalog->GetConfigCharacterSet() : FCatalogCharacterSet;
}

// ---- Columns --------------------------------------------------------------------------------------------------------

THLVColumn::THLVColumn(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog)
    : THLVCatalogObject(AOwnerConfig, AOwnerCatalog)
{
    HLVDefinitionChanged();
}

THLVColumn::~THLVColumn() = default;

// A negative character set means none is set, and Unicode is used. The type, subtype and length
// setters pass this value on.
int32_t THLVColumn::CharacterSet() const
{
    const int32_t characterSet = GetConfigCharacterSet();
    return characterSet < 0 ? HLV_CHARSET_UNICODE : characterSet;
}

void THLVColumn::SetHidden(bool AValue)
{
    if (AValue != Hidden()) {
        THLVCatalogObject::SetHidden(AValue);
        SetModified(true);
    }
}

void THLVColumn::SetReadOnly(bool AValue)
{
    if (AValue != ReadOnly()) {
        THLVCatalogObject::SetReadOnly(AValue);
        SetModified(true);
    }
}

// FDataType is not stored here: AssignDataType gets it together with the collation, scale, size,
// length and subtype, so that the fields can be kept in step. Setting the type it already has
// returns early and leaves the other fields as they are.
void THLVColumn::SetDataType(int32_t AValue)
{
    if (AValue == FDataType)
        return;
    AssignDataType(CharacterSet(), AValue, FDataType, FCollation, FScale, FSize, FLength, FSubType);
    SetModified(true);
}

void THLVColumn::SetSubType(int32_t AValue)
{
    if (AValue == FSubType)
        return;
    AssignSubType(CharacterSet(), FDataType, AValue, FCollation, FScale, FSize, FLength, FSubType);
    SetModified(true);
}

void THLVColumn::SetLength(int32_t AValue)
{
    if (AValue == FLength)
        return;
    AssignLength(CharacterSet(), FDataType, FSubType, true, FSize, FLength, AValue);
    SetModified(true);
}

void THLVColumn::SetScale(int32_t AValue)
{
    if (AValue == FScale)
        return;
    AssignScale(FDataType, FSubType, AValue, FScale);
    SetModified(true);
}

void THLVColumn::SetCollation(int32_t AValue)
{
    if (AValue == FCollation)
        return;
    AssignCollation(FDataType, FSubType, AValue, FCollation);
    SetModified(true);
}

// The setting is bit 20 of FCollation, and the other bits are kept. A collation of 5 becomes
// 1048581 when switched on and 5 again when switched off.
void THLVColumn::SetIgnoreCase(bool AValue)
{
    FCollation = AValue ? (FCollation | (1 << 20)) : (FCollation & ~(1 << 20));
    SetModified(true);
}

namespace {

// Stores and marks the object modified only when the value differs, so setting a property to what
// it already is does not make the catalog look changed.
template <typename T>
void StoreChanged(THLVConfigObject& AObject, T& AField, T AValue)
{
    if (AField != AValue) {
        AField = AValue;
        AObject.SetModified(true);
    }
}

} // namespace

void THLVColumn::SetRequired(bool AValue) { StoreChanged(*this, FRequired, AValue); }
void THLVColumn::SetIdentity(bool AValue) { StoreChanged(*this, FIdentity, AValue); }
void THLVColumn::SetDefaultIdentity(bool AValue) { StoreChanged(*this, FDefaultIdentity, AValue); }
void THLVColumn::SetSeedValue(int32_t AValue) { StoreChanged(*this, FSeedValue, AValue); }
void THLVColumn::SetIncrementValue(int32_t AValue) { StoreChanged(*this, FIncrementValue, AValue); }
void THLVColumn::SetBlobCompression(int32_t AValue) { StoreChanged(*this, FBlobCompression, AValue); }

// Identity has to be set before the restart can be requested; switching the request off needs no
// identity. The flag does not mark the column modified.
void THLVColumn::SetAlterRestartIdentity(bool AValue)
{
    if (AValue == FAlterRestartIdentity)
        return;
    if (AValue && !FIdentity)
        ColumnError(u"Only identity columns can have their sequence restarted");
    FAlterRestartIdentity = AValue;
}

// Answers without creating the list, which GetReferencingColumns would do on its first call.
bool THLVColumn::GetHasReferencingColumns() const
{
    return FReferencingColumns != nullptr && FReferencingColumns->Count() > 0;
}

THLVSelectedColumns& THLVColumn::GetReferencingColumns()
{
    if (FReferencingColumns == nullptr)
        FReferencingColumns = std::make_unique<THLVSelectedColumns>(Config());
    return *FReferencingColumns;
}

THLVColumns::THLVColumns(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog, bool AOwnsObjects)
    : THLVCatalogObjects(AOwnerConfig, AOwnerCatalog, AOwnsObjects)
{
}

THLVColumns::~THLVColumns() = default;

THLVConfigObject* THLVColumns::NewObjectInstance() { return new THLVColumn(Config(), Catalog()); }

// In an owning list the row layout is worked out again after each added column, so offsets, row
// size and the lists by kind are up to date when this returns.
void THLVColumns::Add(THLVConfigObject* ANewObject)
{
    if (ANewObject != nullptr && Count() >= MaximumCount) {
        delete ANewObject;
        RaiseError(HLV_ERROR_MAXIMUM, HLV_MSG_MAXIMUM, {GetTypeName(), IntegerToStr(MaximumCount)});
    }
    THLVCatalogObjects::Add(ANewObject);
    // A list of references never lays out the columns it refers to: they belong to another list's row.
    if (OwnsObjects())
        BuildColumnLists();
}

// The inherited Assign stores its copies directly and not through Add, so the layout has to be
// built here, once for the whole list.
void THLVColumns::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVCatalogObjects::Assign(AFromObject, ACopyReferences);
    if (OwnsObjects())
        BuildColumnLists();
}

// Creates a list by kind on first use, so the getters below always return a list, empty if no
// column belongs in it.
THLVSelectedColumns& THLVColumns::List(std::unique_ptr<THLVSelectedColumns>& AList)
{
    if (AList == nullptr)
        AList = std::make_unique<THLVSelectedColumns>(Config());
    return *AList;
}

THLVSelectedColumns& THLVColumns::GetBlobColumns() { return List(FBlobColumns); }
THLVSelectedColumns& THLVColumns::GetRequiredColumns() { return List(FRequiredColumns); }
THLVSelectedColumns& THLVColumns::GetGeneratedColumns() { return List(FGeneratedColumns); }
THLVSelectedColumns& THLVColumns::GetIdentityColumns() { return List(FIdentityColumns); }
THLVSelectedColumns& THLVColumns::GetComputedColumns() { return List(FComputedColumns); }
THLVSelectedColumns& THLVColumns::GetDefaultColumns() { return List(FDefaultColumns); }

// Walks the columns in order, gives each its offset in the row and sorts it into the lists by
// kind. A column can be in several of them, for example as a required BLOB column. A reference
// list returns at once, since changing offsets would damage the layout of the owning list.
void THLVColumns::BuildColumnLists()
{
    if (!OwnsObjects())
        return;
    FRowsetRowSize = RowPrefixSize;
    // Clears just the lists that exist; the others are created below when the first column of
    // their kind turns up.
    for (auto* list :
         {&FBlobColumns, &FRequiredColumns, &FGeneratedColumns, &FIdentityColumns, &FComputedColumns, &FDefaultColumns})
        if (*list != nullptr)
            (*list)->Clear();
    for (int32_t i = 0; i < Count(); ++i) {
        THLVColumn* column = GetColumn(i);
        // The offset is the row size reached so far. A computed column takes no room, so it shares
        // its offset with the column after it. With a prefix of P and sizes 5, computed and 9, the
        // offsets are P, P + 5 and P + 5, and the row size is P + 14.
        column->SetRowOffset(FRowsetRowSize);
        if (column->DataType() == HLV_TYPE_BLOB)
            GetBlobColumns().Add(column);
        if (column->Required())
            GetRequiredColumns().Add(column);
        if (column->Generated())
            GetGeneratedColumns().Add(column);
        if (column->Identity())
            GetIdentityColumns().Add(column);
        if (column->Defaulted())
            GetDefaultColumns().Add(column);
        if (column->Computed())
            GetComputedColumns().Add(column);
        else
            FRowsetRowSize += column->RowsetSize();
    }
}

} // namespace hlv
