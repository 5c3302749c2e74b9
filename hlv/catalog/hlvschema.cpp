// Schemas and their table collections.
#include "hlv/catalog/hlvschema.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "hlv/catalog/hlvroutine.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

// ---- Tables ---------------------------------------------------------------------------------------------------------

THLVSchema* THLVBaseTables::Schema() const { return dynamic_cast<THLVSchema*>(Parent()); }

// Makes an ownerless table for callers that name no user; the overload below passes the owner
// through. Both only build the object, and joining the list, with its name check, is a separate
// step.
THLVConfigObject* THLVBaseTables::NewObjectInstance() { return new THLVBaseTable(Config(), Catalog()); }

THLVConfigObject* THLVBaseTables::NewObjectInstance(THLVUser* AOwnerUser)
{
    return new THLVBaseTable(Config(), Catalog(), AOwnerUser);
}

// Checks the name in this list first, then in the schema's other lists of tables and views. The
// qualified calls run the base check on those lists and bypass their overrides, so a list that is
// being asked does not turn round and ask the others again. Without a schema as parent, only this
// list is checked.
void THLVBaseTables::CheckExists(THLVConfigObject* ANewObject)
{
    THLVConfigObjects::CheckExists(ANewObject);
    THLVSchema* schema = Schema();
    if (schema == nullptr || FCheckingDuplicates)
        return;
    FCheckingDuplicates = true;
    try {
        // The list that started the check is skipped, because the base call above has already
        // searched it. The permanent tables are left out of this loop and handled by the test
        // after it.
        for (THLVConfigObjects* list : std::initializer_list<THLVConfigObjects*>{
                 &schema->TemporaryTables(), &schema->Views(), &schema->TemporaryViews()})
            if (list != this)
                list->THLVConfigObjects::CheckExists(ANewObject);
        if (this != &schema->Tables())
            schema->Tables().THLVConfigObjects::CheckExists(ANewObject);
    } catch (...) {
        // The flag must be cleared before the error goes on. If it stayed set, later checks on
        // this list would return after the first step and miss names used in the other lists.
        FCheckingDuplicates = false;
        throw;
    }
    FCheckingDuplicates = false;
    // The limit of tables and views together is checked before the object joins, so a refused one is in no list.
    if (this == &schema->Tables() && !schema->Tables().OwnsObjects())
        return;
    // Only the permanent list counts against the limit, so temporary tables are free of it. With
    // 4094 tables and views a new table gives 4095 and passes; with 4095 it gives 4096 and is
    // refused. The combined list therefore never needs more than 4095 entries, the same bound that
    // RefreshVirtualTables applies.
    if (this == &schema->Tables() &&
        schema->Tables().Count() + schema->Views().Count() + 1 >= THLVVirtualTables::MaximumCount)
        schema->VirtualTables().MaximumReachedError();
}

// Keeps the combined list in step with the permanent tables. The identity test matters because
// other lists share this class, and a change in them must not trigger a rebuild.
void THLVBaseTables::ObjectsChanged()
{
    if (THLVSchema* schema = Schema(); schema != nullptr && this == &schema->Tables())
        schema->RefreshVirtualTables();
}

void THLVBaseTables::ResetPublishIDs()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetTable(i)->ResetPublishID();
}

// The counter is static and atomic, so two lists never draw the same stamp, even from different
// threads. The first stamp handed out is 1, which leaves 0 free to mean that nothing has been
// looked at yet.
uint64_t THLVTemporaryTables::NewStamp()
{
    static std::atomic<uint64_t> stamps{0};
    return ++stamps;
}

// A maintenance copy stands in this list under the ID of the table it copies, as
// THLVBaseTable::MaintenanceCopy relies on, so the duplicate check is passed over for it. Other
// temporary tables go through the full check.
void THLVTemporaryTables::CheckExists(THLVConfigObject* ANewObject)
{
    if (const auto* table = dynamic_cast<const THLVVirtualTable*>(ANewObject); table != nullptr && table->Maintenance())
        return;
    THLVBaseTables::CheckExists(ANewObject);
}

// The false makes the list non-owning: clearing or destroying it leaves the tables alone.
THLVReferencedTables::THLVReferencedTables(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog)
    : THLVBaseTables(AOwnerConfig, AOwnerCatalog, false)
{
}

namespace {

// Reorders a list of references with a strict weak ordering (stable, so equal entries keep their order).
template <typename TLess>
void SortReferences(THLVConfigObjects& AList, TLess ALess)
{
    // The pointers are sorted in a separate vector and then written back slot by slot. During the
    // write-back a pointer can stand in the list twice: B, A becomes A, A and then A, B. That
    // suits the reference lists sorted here, which do not own their objects.
    std::vector<THLVConfigObject*> items;
    for (int32_t i = 0; i < AList.Count(); ++i)
        items.push_back(AList.Objects(i));
    std::stable_sort(items.begin(), items.end(), ALess);
    for (int32_t i = 0; i < AList.Count(); ++i)
        AList.SetObject(i, items[static_cast<size_t>(i)]);
}

// The cast is unchecked, so a list sorted by lock slot must hold nothing but tables and views.
int32_t LockSlotOf(const THLVConfigObject* AObject) { return static_cast<const THLVVirtualTable*>(AObject)->LockSlot(); }

} // namespace

void THLVReferencedTables::SortByLockSlot()
{
    SortReferences(*this, [](const THLVConfigObject* A, const THLVConfigObject* B) { return LockSlotOf(A) < LockSlotOf(B); });
}

// Puts entries with equal IDs next to each other, which is what RemoveDuplicates needs.
void THLVReferencedTables::SortByID()
{
    SortReferences(*this, [](const THLVConfigObject* A, const THLVConfigObject* B) { return A->ID() < B->ID(); });
}

void THLVReferencedTables::SortByTimeStamp()
{
    // The dependency part is not a strict weak ordering in general: an insertion sort applies the comparison
    // pairwise as given.
    std::vector<THLVBaseTable*> items;
    for (int32_t i = 0; i < Count(); ++i)
        items.push_back(GetTable(i));
    // Returns a negative value when A belongs before B, a positive one when after, and 0 when the
    // order is free. Dependencies are looked at only when the time stamps are equal.
    const auto compare = [](THLVBaseTable* A, THLVBaseTable* B) -> int {
        if (A->BatchTimeStamp() != B->BatchTimeStamp())
            return A->BatchTimeStamp() < B->BatchTimeStamp() ? -1 : 1;
        // The same table may be listed twice, and a table with a foreign key onto itself reports a
        // dependency, so identity has to be settled before the dependency tests.
        if (A == B)
            return 0;
        // If two tables depend on each other, this first test decides and the later entry stays
        // where it is.
        if (A->DependsUponTable(B))
            return 1;
        if (B->DependsUponTable(A))
            return -1;
        return 0;
    };
    for (size_t i = 1; i < items.size(); ++i) {
        THLVBaseTable* item = items[i];
        size_t j = i;
        // Only a strictly smaller result moves an entry, so equal ones keep their order. Stamps 5,
        // 3, 4 become 3, 5, 4 in the first pass and 3, 4, 5 in the second.
        while (j > 0 && compare(item, items[j - 1]) < 0) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = item;
    }
    for (int32_t i = 0; i < Count(); ++i)
        SetObject(i, items[static_cast<size_t>(i)]);
}

void THLVReferencedTables::RemoveDuplicates()
{
    // Runs backwards so that a deletion shifts only entries already examined. IDs 4, 4, 7, 7, 7
    // shrink to 4, 7. Lists with no entry or one entry never enter the loop.
    for (int32_t i = Count() - 1; i > 0; --i)
        if (Objects(i)->ID() == Objects(i - 1)->ID())
            Delete(i);
}

THLVVirtualTables::THLVVirtualTables(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog)
    : THLVPrivilegedCatalogObjects(AOwnerConfig, AOwnerCatalog, false)
{
}

// Replaces the order of tables before views until RefreshVirtualTables next rebuilds the list.
void THLVVirtualTables::SortByLockSlot()
{
    SortReferences(*this, [](const THLVConfigObject* A, const THLVConfigObject* B) { return LockSlotOf(A) < LockSlotOf(B); });
}

// ---- Schema objects for a difference --------------------------------------------------------------------------------

void THLVSchemaObjects::CollectObjects()
{
    // Temporary tables, temporary views and maintenance copies are not offered to the selection,
    // so a difference between schemas does not see them.
    FSchema->Tables().AddToSelection(this);
    FSchema->Views().AddToSelection(this);
    FSchema->Functions().AddToSelection(this);
    FSchema->Procedures().AddToSelection(this);
}

// Only a table gets a new object, created for the same owner as the given one. Views, functions
// and procedures yield null.
THLVConfigObject* THLVSchemaObjects::CreateDifferenceObject(THLVConfigObject* AObject)
{
    auto* table = dynamic_cast<THLVBaseTable*>(AObject);
    if (table == nullptr)
        return nullptr;
    return FSchema->Tables().GetNewObject(table->Owner());
}

// ---- Schemas --------------------------------------------------------------------------------------------------------

THLVSchema::THLVSchema(THLVConfigObject* AOwnerConfig, THLVUser* AOwnerUser, THLVConfigObject* AOwnerCatalog)
    : THLVPrivilegedCatalogObject(AOwnerConfig, AOwnerUser, AOwnerCatalog)
{
    THLVConfigObject* catalog = AOwnerCatalog;
    FVirtualTables = std::make_unique<THLVVirtualTables>(AOwnerConfig, catalog);
    FTables = std::make_unique<THLVBaseTables>(AOwnerConfig, catalog);
    FTemporaryTables = std::make_unique<THLVTemporaryTables>(AOwnerConfig, catalog);
    FBatchTables = std::make_unique<THLVReferencedTables>(AOwnerConfig, catalog);
    FTransactionTables = std::make_unique<THLVReferencedTables>(AOwnerConfig, catalog);
    // Filled and emptied by every transaction and batch: which tables they hold changes no definition.
    FBatchTables->SetWorkingState();
    FTransactionTables->SetWorkingState();
    FViews = std::make_unique<THLVViews>(AOwnerConfig, catalog);
    FTemporaryViews = std::make_unique<THLVSchemaObjectList>(AOwnerConfig, catalog, u"temporary view",
                                                             u"TemporaryViews");
    // The false makes this list non-owning: the functions and procedures in it belong to the two
    // lists created next.
    FRoutines = std::make_unique<THLVSchemaObjectList>(AOwnerConfig, catalog, u"routine", u"Routines", false);
    FProcedures = std::make_unique<THLVRoutineList>(AOwnerConfig, catalog, false);
    FFunctions = std::make_unique<THLVRoutineList>(AOwnerConfig, catalog, true);
    // From here on THLVBaseTables::Schema finds this schema. Until the parent is set it returns
    // null, and name checks and refreshes stay within the single list.
    for (THLVConfigObject* list : std::initializer_list<THLVConfigObject*>{
             FVirtualTables.get(), FTables.get(), FTemporaryTables.get(), FBatchTables.get(),
             FTransactionTables.get(), FViews.get(), FTemporaryViews.get(), FRoutines.get(), FProcedures.get(),
             FFunctions.get()})
        list->SetParent(this);
    FSchemaObjects = std::make_unique<THLVSchemaObjects>(AOwnerConfig, this);
    FSchemaDifference = std::make_unique<THLVSchemaDifference>(AOwnerConfig);
}

THLVSchema::~THLVSchema()
{
    // The difference and the selection go first, because the selection was filled from the lists
    // released below.
    FSchemaDifference.reset();
    FSchemaObjects.reset();
    FFunctions.reset();
    FProcedures.reset();
    FRoutines.reset();
    FTemporaryViews.reset();
    FViews.reset();
    // References go before the tables they refer to.
    FTransactionTables.reset();
    FBatchTables.reset();
    // By declaration order this member would be destroyed last. It is released here because it
    // refers to the tables that follow.
    FVirtualTables.reset();
    FTemporaryTables.reset();
    FTables.reset();
}

void THLVSchema::RefreshVirtualTables()
{
    // While the schema is being built or torn down one of these lists can be absent, and then
    // there is nothing to rebuild.
    if (FVirtualTables == nullptr || FTables == nullptr || FViews == nullptr)
        return;
    FVirtualTables->Clear();
    const auto add = [this](THLVConfigObject* AObject) {
        // The test comes before the addition: the 4095th entry is accepted, and the attempt to add
        // a 4096th raises the error.
        if (FVirtualTables->Count() + 1 >= THLVVirtualTables::MaximumCount)
            FVirtualTables->MaximumReachedError();
        FVirtualTables->Add(AObject);
    };
    for (int32_t i = 0; i < FTables->Count(); ++i)
        add(FTables->Objects(i));
    for (int32_t i = 0; i < FViews->Count(); ++i)
        add(FViews->Objects(i));
}

// Clearing drops references only, since the list does not own its entries. The list shows the
// state at the time of this call, so a later change to either source list needs another call.
void THLVSchema::RefreshRoutines()
{
    FRoutines->Clear();
    for (int32_t i = 0; i < FFunctions->Count(); ++i)
        FRoutines->Add(FFunctions->Objects(i));
    for (int32_t i = 0; i < FProcedures->Count(); ++i)
        FRoutines->Add(FProcedures->Objects(i));
}

void THLVSchema::SetSystemObject(bool AValue)
{
    THLVPrivilegedCatalogObject::SetSystemObject(AValue);
    // These four lists make up the stored definition of the schema, and the methods below work on
    // the same four. The temporary, batch and transaction lists are working state and keep their
    // own flags.
    for (THLVConfigObject* list :
         std::initializer_list<THLVConfigObject*>{FTables.get(), FViews.get(), FProcedures.get(), FFunctions.get()})
        list->SetSystemObject(AValue);
}

void THLVSchema::SetTemporary(bool AValue)
{
    THLVPrivilegedCatalogObject::SetTemporary(AValue);
    for (THLVConfigObject* list :
         std::initializer_list<THLVConfigObject*>{FTables.get(), FViews.get(), FProcedures.get(), FFunctions.get()})
        list->SetTemporary(AValue);
}

void THLVSchema::SetTemporaryForSession(bool AValue)
{
    THLVPrivilegedCatalogObject::SetTemporaryForSession(AValue);
    for (THLVConfigObject* list :
         std::initializer_list<THLVConfigObject*>{FTables.get(), FViews.get(), FProcedures.get(), FFunctions.get()})
        list->SetTemporaryForSession(AValue);
}

void THLVSchema::ResetDependencies()
{
    THLVPrivilegedCatalogObject::ResetDependencies();
    // The selection is created last in the constructor and released early in the destructor, so it
    // may not exist.
    if (FSchemaObjects != nullptr)
        FSchemaObjects->Clear();
}

void THLVSchema::Reset()
{
    THLVPrivilegedCatalogObject::Reset();
    FTables->Reset();
    FViews->Reset();
    FFunctions->Reset();
    FProcedures->Reset();
}

void THLVSchema::Validate()
{
    THLVPrivilegedCatalogObject::Validate();
    FTables->Validate();
    FViews->Validate();
    FProcedures->Validate();
    FFunctions->Validate();
}

void THLVSchema::Decompile()
{
    FTables->Decompile();
    FViews->Decompile();
    FProcedures->Decompile();
    FFunctions->Decompile();
}

void THLVSchema::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVPrivilegedCatalogObject::Assign(AFromObject, ACopyReferences);
    // A source that is no schema contributes only what the base class copies.
    if (const auto* from = dynamic_cast<const THLVSchema*>(&AFromObject); from != nullptr) {
        FTables->Assign(*from->FTables, ACopyReferences);
        FViews->Assign(*from->FViews, ACopyReferences);
        FProcedures->Assign(*from->FProcedures, ACopyReferences);
        FFunctions->Assign(*from->FFunctions, ACopyReferences);
    }
}

bool THLVSchema::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVPrivilegedCatalogObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVSchema*>(&AObjectToCompare);
    // With an object that is no schema, the base comparison above has already decided the result.
    if (other == nullptr)
        return true;
    return FTables->Compare(*other->FTables, ACompareID) && FViews->Compare(*other->FViews, ACompareID) &&
           FProcedures->Compare(*other->FProcedures, ACompareID) &&
           FFunctions->Compare(*other->FFunctions, ACompareID);
}

// The order of the lists here is the stream format: Load reads on from where the previous list
// ended, so both methods must change together.
void THLVSchema::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVPrivilegedCatalogObject::Save(AStream, ACRCOnly);
    FTables->Save(AStream, ACRCOnly);
    FViews->Save(AStream, ACRCOnly);
    FProcedures->Save(AStream, ACRCOnly);
    FFunctions->Save(AStream, ACRCOnly);
}

void THLVSchema::Load(THLVMemoryStream& AStream)
{
    THLVPrivilegedCatalogObject::Load(AStream);
    FTables->Load(AStream);
    FViews->Load(AStream);
    FProcedures->Load(AStream);
    FFunctions->Load(AStream);
}

namespace {

// Other lock types stay on the schema itself and do not touch the transaction tables.
bool ReachesTransactionTables(THLVLockType ALockType) { return ALockType == ltWrite || ALockType == ltTransaction; }

} // namespace

// The transaction tables must be the same ones when Unlock runs, because both walk the list as it
// stands at that moment. A table removed in between would keep its lock.
void THLVSchema::Lock(THLVLockType ALockType)
{
    THLVPrivilegedCatalogObject::Lock(ALockType);
    if (ReachesTransactionTables(ALockType))
        for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
            FTransactionTables->GetTable(i)->Lock(ALockType);
}

void THLVSchema::Unlock(THLVLockType ALockType)
{
    if (ReachesTransactionTables(ALockType))
        for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
            FTransactionTables->GetTable(i)->Unlock(ALockType);
    THLVPrivilegedCatalogObject::Unlock(ALockType);
}

// Counts the schema first and its tables after; DecTransactionLockCount works in the opposite
// order. Each increase needs a matching decrease over the same list of tables.
void THLVSchema::IncTransactionLockCount()
{
    THLVPrivilegedCatalogObject::IncTransactionLockCount();
    for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
        FTransactionTables->GetTable(i)->IncTransactionLockCount();
}

void THLVSchema::DecTransactionLockCount()
{
    for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
        FTransactionTables->GetTable(i)->DecTransactionLockCount();
    THLVPrivilegedCatalogObject::DecTransactionLockCount();
}

// The schema enters the transaction before its tables and leaves it after them, so no table here
// is in a transaction that its schema has already ended.
void THLVSchema::StartTransaction()
{
    THLVPrivilegedCatalogObject::StartTransaction();
    for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
        FTransactionTables->GetTable(i)->StartTransaction();
}

void THLVSchema::EndTransaction()
{
    for (int32_t i = 0; i < FTransactionTables->Count(); ++i)
        FTransactionTables->GetTable(i)->EndTransaction();
    THLVPrivilegedCatalogObject::EndTransaction();
}

THLVConfigObject* THLVSchemas::NewObjectInstance() { return new THLVSchema(Config(), nullptr, Catalog()); }

THLVConfigObject* THLVSchemas::NewObjectInstance(THLVUser* AOwnerUser)
{
    return new THLVSchema(Config(), AOwnerUser, Catalog());
}

} // namespace hlv
