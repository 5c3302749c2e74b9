// Tables and views of a catalog: parts, flags, lock space, stream form, validation, hidden key and foreign-key
// relations.
#include "hlv/catalog/hlvtable.h"

#include <algorithm>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvinfotable.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/catalog/hlvschema.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Yields null when the object is no catalog, and callers test for that. The const is cast away so
// that const methods can reach the catalog's modifiable lists.
THLVCatalog* CatalogOf(const THLVConfigObject* ACatalog) { return dynamic_cast<THLVCatalog*>(const_cast<THLVConfigObject*>(ACatalog)); }

} // namespace

// ---- Index lists of tables ------------------------------------------------------------------------------------------

int32_t THLVTableIndexes::OwnerIndexPageSize() const
{
    // Indexes whose parent is not a base table, such as those of a view, have no page size of
    // their own and get 0.
    const auto* table = dynamic_cast<const THLVBaseTable*>(Parent());
    return table != nullptr ? table->IndexPageSize() : 0;
}

// Finds the constraint that an index belongs to through the table above the index list. A parent
// that is not a base table has no constraints, so the answer is null.
THLVConfigObject* THLVTableIndexes::FindOwnerConstraint(int32_t AID)
{
    auto* table = dynamic_cast<THLVBaseTable*>(Parent());
    if (table == nullptr)
        return nullptr;
    return table->Constraints().FindByID(AID, !table->Maintenance());
}

bool THLVTableIndexes::OwnerInMaintenance() const
{
    // Asks for the wider class than the two methods above, because the maintenance flag already
    // exists on virtual tables.
    const auto* table = dynamic_cast<const THLVVirtualTable*>(Parent());
    return table != nullptr && table->Maintenance();
}

// Looks for dependents among the tables of the default schema. Each table passes the question on
// to its own parts through AddDependentTo. Without a catalog or a default schema, nothing is
// recorded.
void THLVTableIndexes::BuildDependenciesOf(THLVConfigObject* AObject)
{
    THLVCatalog* catalog = CatalogOf(Catalog());
    if (catalog != nullptr && catalog->DefaultSchema() != nullptr)
        catalog->DefaultSchema()->Tables().AddDependentTo(AObject);
}

// ---- Virtual tables -------------------------------------------------------------------------------------------------

THLVVirtualTable::THLVVirtualTable(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog,
                                   THLVUser* AOwnerUser)
    : THLVPrivilegedSchemaObject(AOwnerConfig, AOwnerUser, AOwnerCatalog),
      FColumns(std::make_unique<THLVColumns>(AOwnerConfig, AOwnerCatalog)),
      FIndexes(std::make_unique<THLVTableIndexes>(AOwnerConfig, AOwnerCatalog, FColumns.get())),
      FTriggers(std::make_unique<THLVTriggers>(AOwnerConfig, AOwnerCatalog))
{
    // The index list was given a pointer to the column list, so the columns must be declared ahead
    // of the indexes in the class: members are initialized in declaration order, whatever the
    // initializer list says. The parent links let the index list find its table in the helpers
    // above.
    FColumns->SetParent(this);
    FIndexes->SetParent(this);
    FTriggers->SetParent(this);
    FTriggers->SetTableColumns(FColumns.get());
}

THLVVirtualTable::~THLVVirtualTable()
{
    // The triggers and indexes both hold a pointer to the column list, so the columns are released
    // last.
    FTriggers.reset();
    FIndexes.reset();
    FColumns.reset();
}

// An unchanged value does not mark the table as modified. The slot decides which part of the lock
// space the table uses, as computed in GetLockSpaceOffset and GetLockIndex.
void THLVVirtualTable::SetLockSlot(int32_t AValue)
{
    if (AValue != FLockSlot) {
        FLockSlot = AValue;
        SetModified(true);
    }
}

// Adds the hidden row number column. It has to be the first column of the table, because
// CreateSystemConstraint builds the hidden primary key over column 0. The column is complete
// before the list takes over its ownership.
void THLVVirtualTable::CreateSystemColumns()
{
    auto column = std::make_unique<THLVColumn>(Config(), Catalog());
    column->SetHidden(true);
    column->SetName(u"__RowID");
    column->SetDataType(HLV_TYPE_INTEGER);
    FColumns->Add(column.release());
}

void THLVVirtualTable::SetSystemObject(bool AValue)
{
    THLVPrivilegedSchemaObject::SetSystemObject(AValue);
    FColumns->SetSystemObject(AValue);
    FIndexes->SetSystemObject(AValue);
    FTriggers->SetSystemObject(AValue);
}

void THLVVirtualTable::SetTemporary(bool AValue)
{
    THLVPrivilegedSchemaObject::SetTemporary(AValue);
    FColumns->SetTemporary(AValue);
    FIndexes->SetTemporary(AValue);
    FTriggers->SetTemporary(AValue);
}

void THLVVirtualTable::SetTemporaryForSession(bool AValue)
{
    THLVPrivilegedSchemaObject::SetTemporaryForSession(AValue);
    FColumns->SetTemporaryForSession(AValue);
    FIndexes->SetTemporaryForSession(AValue);
    FTriggers->SetTemporaryForSession(AValue);
}

void THLVVirtualTable::Reset()
{
    THLVPrivilegedSchemaObject::Reset();
    FColumns->Reset();
    FIndexes->Reset();
    FTriggers->Reset();
}

void THLVVirtualTable::Validate()
{
    THLVPrivilegedSchemaObject::Validate();
    FColumns->Validate();
    FIndexes->Validate();
    FTriggers->Validate();
}

void THLVVirtualTable::Compile()
{
    FColumns->Compile();
    FTriggers->Compile();
}

void THLVVirtualTable::Decompile()
{
    FColumns->Decompile();
    FTriggers->Decompile();
}

void THLVVirtualTable::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVPrivilegedSchemaObject::Assign(AFromObject, ACopyReferences);
    // The lock slot is not copied here. The lock positions are computed from it, so two tables
    // with the same slot would block each other.
    if (const auto* from = dynamic_cast<const THLVVirtualTable*>(&AFromObject); from != nullptr) {
        FColumns->Assign(*from->FColumns, ACopyReferences);
        FIndexes->Assign(*from->FIndexes, ACopyReferences);
        FTriggers->Assign(*from->FTriggers, ACopyReferences);
    }
}

bool THLVVirtualTable::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVPrivilegedSchemaObject::Compare(AObjectToCompare, ACompareID))
        return false;
    // An object that is no virtual table is judged by the base comparison alone. The lock slot is
    // not compared here, so two tables that differ only in their slot can still be equal.
    const auto* other = dynamic_cast<const THLVVirtualTable*>(&AObjectToCompare);
    if (other == nullptr)
        return true;
    return FColumns->Compare(*other->FColumns, ACompareID) && FIndexes->Compare(*other->FIndexes, ACompareID) &&
           FTriggers->Compare(*other->FTriggers, ACompareID);
}

// Writes either the full stream form or the shorter form for a check sum. The full form must match
// Load step by step. The short form ends after the indexes, so a change to a trigger or to the
// lock slot leaves the check sum as it was.
void THLVVirtualTable::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVPrivilegedSchemaObject::Save(AStream, ACRCOnly);
    FColumns->Save(AStream, ACRCOnly);
    if (ACRCOnly && FMaintenance) {
        // A maintenance copy's check sum must equal its table's: only the indexes the table itself stores count.
        std::vector<THLVIndex*> counted;
        for (int32_t i = 0; i < FIndexes->Count(); ++i) {
            THLVIndex* index = static_cast<THLVIndexes&>(*FIndexes).GetIndex(i);
            // The range test relies on the key index types having consecutive values from primary
            // key to unique.
            const bool keyIndex = index->IndexType() >= HLV_INDEX_PRIMARY_KEY && index->IndexType() <= HLV_INDEX_UNIQUE;
            // A key index counts when a constraint owns it, and another index counts when it is
            // not a system object. A copy with an owned primary key, a unique index without a
            // constraint, one user index and two system indexes writes the count 2 and then two
            // indexes.
            if (keyIndex ? index->OwnerConstraintID() != 0 : !index->SystemObject())
                counted.push_back(index);
        }
        AStream.WriteInteger(static_cast<int32_t>(counted.size()));
        for (THLVIndex* index : counted)
            index->Save(AStream, true);
    } else
        FIndexes->Save(AStream, ACRCOnly);
    if (ACRCOnly)
        return;
    FTriggers->Save(AStream, false);
    AStream.WriteInteger(FLockSlot);
}

void THLVVirtualTable::Load(THLVMemoryStream& AStream)
{
    THLVPrivilegedSchemaObject::Load(AStream);
    FColumns->Load(AStream);
    FIndexes->Load(AStream);
    // Streams up to version 10200 hold the triggers further on, and THLVBaseTable::Load reads them
    // there. The two version tests must stay exact opposites, or the triggers would be read twice
    // or not at all.
    if (GetConfigVersion().Scaled > 10200)
        FTriggers->Load(AStream);
    // The slot follows the triggers, or comes directly after the indexes in the older layout.
    FLockSlot = ReadStreamInteger(*this, AStream);
}

// Stops at the first part that reports the dependency. Indexes are not asked.
bool THLVVirtualTable::DependencyExists(THLVConfigObject* ASourceObject, bool AOrderedOnly)
{
    return THLVPrivilegedSchemaObject::DependencyExists(ASourceObject, AOrderedOnly) ||
           FColumns->DependencyExists(ASourceObject, AOrderedOnly) ||
           FTriggers->DependencyExists(ASourceObject, AOrderedOnly);
}

// Gives the combined list of tables and views in the default schema, or null when there is no
// catalog or no default schema. Callers treat null as having no dependents.
THLVConfigObjects* THLVVirtualTable::DefaultSchemaVirtualTables() const
{
    THLVCatalog* catalog = CatalogOf(Catalog());
    return catalog != nullptr && catalog->DefaultSchema() != nullptr ? &catalog->DefaultSchema()->VirtualTables()
                                                                     : nullptr;
}

// Works from the other side: the tables and views of the default schema are asked whether they
// refer to this object, and those that do register themselves.
void THLVVirtualTable::BuildDependencies()
{
    if (THLVConfigObjects* list = DefaultSchemaVirtualTables(); list != nullptr)
        list->AddDependentTo(this);
}

// Changes the name where other objects refer to this one. The object's own name is not touched
// here.
void THLVVirtualTable::RenameDependents(const String& ANewName)
{
    if (THLVConfigObjects* list = DefaultSchemaVirtualTables(); list != nullptr)
        list->RenameReference(this, ANewName);
}

// The question goes to the object itself and then down to its columns, indexes and triggers, since
// a reference can sit in any of these parts. UpdateReferenceID and RenameReference follow the same
// path.
void THLVVirtualTable::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    THLVPrivilegedSchemaObject::AddDependentTo(AReferencedObject);
    FColumns->AddDependentTo(AReferencedObject);
    FIndexes->AddDependentTo(AReferencedObject);
    FTriggers->AddDependentTo(AReferencedObject);
}

void THLVVirtualTable::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    THLVPrivilegedSchemaObject::UpdateReferenceID(AReferencedObject, ANewID);
    FColumns->UpdateReferenceID(AReferencedObject, ANewID);
    FIndexes->UpdateReferenceID(AReferencedObject, ANewID);
    FTriggers->UpdateReferenceID(AReferencedObject, ANewID);
}

void THLVVirtualTable::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    THLVPrivilegedSchemaObject::RenameReference(AReferencedObject, ANewName);
    FColumns->RenameReference(AReferencedObject, ANewName);
    FIndexes->RenameReference(AReferencedObject, ANewName);
    FTriggers->RenameReference(AReferencedObject, ANewName);
}

void THLVVirtualTable::DropReference(THLVConfigObject* AReferencedObject)
{
    THLVPrivilegedSchemaObject::DropReference(AReferencedObject);
    // Unlike the methods above, a dropped reference is passed on to the indexes alone.
    FIndexes->DropReference(AReferencedObject);
}

int32_t THLVVirtualTable::GetLockSpaceOffset(THLVLockType ALockType) const
{
    switch (ALockType) {
    case ltShared:
    case ltExclusive:
        // Each slot takes a block of 4096 positions. Slot 3 starts at 3 * 4096 + 8193 = 20481 and
        // ends at 24576, and slot 4 starts at 24577.
        return FLockSlot * 4096 + 8193;
    case ltRead:
    case ltWrite:
        return FLockSlot * 4096 + 16789505;
    case ltTransaction:
        return FLockSlot + 16789504;
    default:
        return 0;
    }
}

int32_t THLVVirtualTable::GetLockSpaceRange(THLVLockType ALockType) const
{
    switch (ALockType) {
    case ltShared:
    case ltExclusive:
    case ltRead:
    case ltWrite:
        // Must equal the step between slots in GetLockSpaceOffset. A larger range would reach into
        // the block of the next slot.
        return 4096;
    case ltTransaction:
        return 1;
    default:
        return 0;
    }
}

// Numbers the locks of a table densely, with one index shared by the shared and exclusive lock and
// another by read and write. Slot 3 gives 5, 8197 for read and write, and 4101 for the transaction
// lock. For slots 0 to 4095 the three groups do not meet: 2 to 4097, 4098 to 8193 and 8194 to
// 12289. Other lock types give -1.
int32_t THLVVirtualTable::GetLockIndex(THLVLockType ALockType) const
{
    switch (ALockType) {
    case ltShared:
    case ltExclusive:
        return FLockSlot + 2;
    case ltRead:
    case ltWrite:
        return FLockSlot + 8194;
    case ltTransaction:
        return FLockSlot + 4098;
    default:
        return -1;
    }
}

// ---- Base tables ----------------------------------------------------------------------------------------------------

THLVBaseTable::THLVBaseTable(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog, THLVUser* AOwnerUser)
    : THLVVirtualTable(AOwnerConfig, AOwnerCatalog, AOwnerUser),
      FConstraints(std::make_unique<THLVConstraints>(AOwnerConfig, AOwnerCatalog))
{
    FConstraints->SetParent(this);
    // The default sizes depend on the character set, so it is determined first.
    const int32_t charset = CharacterSet();
    FIndexPageSize = DefaultIndexPageSize(charset);
    FBlobBlockSize = DefaultBlobBlockSize(charset);
    FPublishBlockSize = DefaultPublishBlockSize(charset);
    // Rounded up to a multiple of 8, for example 45 to 48. This is a first value; LayOutRows
    // computes it again once the columns are known.
    FRowsetRowSize = RoundUpToMultiple(Columns().RowsetRowSize(), 8);
}

THLVBaseTable::~THLVBaseTable()
{
    // The constraints go last here, yet still before the columns and indexes, which the base class
    // destructor releases afterwards.
    FTableDifference.reset();
    FTableObjects.reset();
    FConstraintTables.reset();
    FConstraints.reset();
}

int32_t THLVBaseTable::CharacterSet() const
{
    const int32_t charset = GetConfigCharacterSet();
    // Any value other than ANSI is treated as Unicode, so the functions for default and minimum
    // sizes only ever receive these two.
    return charset == HLV_CHARSET_ANSI ? HLV_CHARSET_ANSI : HLV_CHARSET_UNICODE;
}

String THLVBaseTable::GetTypeName() const
{
    // A maintenance copy also lives among the temporary tables, but it reports itself as a plain
    // table, so messages about it read like messages about the table it stands for.
    return (Temporary() || TemporaryForSession()) && !Maintenance() ? u"temporary table" : u"table";
}

void THLVBaseTable::SetCheckSum()
{
    // The short form that Save writes for a check sum leaves out the stored check sum itself, so
    // the new value does not depend on the old one.
    FCheckSum = CRC32();
    SetModified(true);
}

void THLVBaseTable::AssignCheckSum(uint32_t ANewCheckSum)
{
    FCheckSum = ANewCheckSum;
    SetModified(true);
}

void THLVBaseTable::SetEncrypted(bool AValue)
{
    if (AValue != FEncrypted) {
        FEncrypted = AValue;
        SetModified(true);
    }
}

// Shared setter for the sizes, with two ways of correcting a value. Without a minimum the value is
// rounded up to a multiple of 8, so 100 becomes 104. With a minimum it is only raised: for 4096, a
// value of 100 becomes 4096 while 5000 stays 5000.
void THLVBaseTable::StoreSize(int32_t& AField, int32_t AValue, int32_t AMinimum)
{
    if (AValue == AField)
        return;
    // Rounded up in 64 bits: a value within 7 of the largest integer stays as it is (and fails validation as no
    // multiple of 8) instead of overflowing.
    const int64_t rounded = (static_cast<int64_t>(AValue) + 7) / 8 * 8;
    // A negative value is kept as given rather than rounded, which leaves it to Validate to judge.
    AField = AMinimum > 0 ? std::max(AValue, AMinimum)
                          : (rounded > INT32_MAX || AValue < 0 ? AValue : static_cast<int32_t>(rounded));
    SetModified(true);
}

// A value set here lasts only until the next LayOutRows, which derives the row size from the
// columns again.
void THLVBaseTable::SetRowsetRowSize(int32_t AValue) { StoreSize(FRowsetRowSize, AValue, 0); }
void THLVBaseTable::SetIndexPageSize(int32_t AValue) { StoreSize(FIndexPageSize, AValue, 0); }
void THLVBaseTable::SetBlobBlockSize(int32_t AValue) { StoreSize(FBlobBlockSize, AValue, 0); }
void THLVBaseTable::SetPublishBlockSize(int32_t AValue) { StoreSize(FPublishBlockSize, AValue, 0); }
// The minimums of these four buffers are the ones Validate checks. If one is changed, the other
// has to follow, or a value accepted here would fail validation.
void THLVBaseTable::SetMaxRowBufferSize(int32_t AValue) { StoreSize(FMaxRowBufferSize, AValue, 4096); }
void THLVBaseTable::SetMaxIndexBufferSize(int32_t AValue) { StoreSize(FMaxIndexBufferSize, AValue, 8192); }
void THLVBaseTable::SetMaxBlobBufferSize(int32_t AValue) { StoreSize(FMaxBlobBufferSize, AValue, 4096); }
void THLVBaseTable::SetMaxPublishBufferSize(int32_t AValue) { StoreSize(FMaxPublishBufferSize, AValue, 4096); }

void THLVBaseTable::SetPublishCompression(int32_t AValue)
{
    // The range is not checked here; Validate raises the error for a value outside 0 to 9.
    if (AValue != FPublishCompression) {
        FPublishCompression = AValue;
        SetModified(true);
    }
}

void THLVBaseTable::SetIsPublished(bool AValue)
{
    // Setting the same state again changes nothing, so a table that is already published keeps its
    // time and ID. Switching off clears both, and publishing again later draws a new ID.
    if (AValue == FPublished)
        return;
    FPublished = AValue;
    if (AValue) {
        FPublishedOn = GetCurrentTimeStamp(false);
        FPublishID = CreateGUIDText();
    } else {
        FPublishedOn = 0;
        FPublishID.clear();
    }
    SetModified(true);
}

// Replaces the ID of a published table but keeps the time of publication. An unpublished table has
// an empty ID and stays that way.
void THLVBaseTable::ResetPublishID()
{
    if (FPublished) {
        FPublishID = CreateGUIDText();
        SetModified(true);
    }
}

void THLVBaseTable::SetPublishType(int32_t AValue)
{
    if (AValue != FPublishType) {
        FPublishType = AValue;
        SetModified(true);
    }
}

// ---- Hidden primary key ---------------------------------------------------------------------------------------------

void THLVBaseTable::CheckForPrimaryKeyConstraint()
{
    // Any primary key will do, whether declared by a user or hidden. Only a table without one gets
    // the hidden key together with its index.
    for (int32_t i = 0; i < FConstraints->Count(); ++i)
        if (FConstraints->GetConstraint(i)->ConstraintType() == HLV_CONSTRAINT_PRIMARY_KEY)
            return;
    CreateSystemConstraint(false);
}

// Builds the hidden primary key over column 0, so the table must already have its first column.
// While altering, only the constraint is made, and the index with its links is left out.
void THLVBaseTable::CreateSystemConstraint(bool AAltering)
{
    auto constraint = std::make_unique<THLVConstraint>(Config(), Catalog());
    constraint->SetHidden(true);
    constraint->SetConstraintType(HLV_CONSTRAINT_PRIMARY_KEY);
    constraint->SetName(u"__PrimaryKey");
    // The pointer is kept because the constraint list takes over ownership below, after which the
    // smart pointer is empty. The index and its column are handled in the same way.
    THLVConstraint* key = constraint.get();
    auto column = std::make_unique<THLVConstraintColumn>(Config(), Catalog());
    key->ConstraintColumns()->Add(column.release());
    FConstraints->Add(constraint.release());
    key->ConstraintColumns()->GetConstraintColumn(0)->SetColumn(Columns().GetColumn(0));
    if (AAltering)
        return;
    auto index = std::make_unique<THLVIndex>(Config(), Catalog());
    index->SetHidden(true);
    index->SetName(u"__PrimaryKey");
    index->SetIndexType(HLV_INDEX_PRIMARY_KEY);
    THLVIndex* keyIndex = index.get();
    Indexes().Add(index.release());
    // The index and the constraint are linked in both directions. RemoveSystemConstraint later
    // finds the index through the constraint's side of the link.
    keyIndex->SetOwnerConstraint(key);
    auto indexColumn = std::make_unique<THLVIndexColumn>(Config(), Catalog());
    THLVIndexColumn* first = indexColumn.get();
    keyIndex->IndexColumns().Add(indexColumn.release());
    first->SetSourceColumn(Columns().GetColumn(0));
    key->SetEnforcingIndex(keyIndex);
}

// Removes the hidden primary key and says whether there was one. While altering, the index stays,
// mirroring CreateSystemConstraint, which does not make one in that case.
bool THLVBaseTable::RemoveSystemConstraint(bool AAltering)
{
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        THLVConstraint* constraint = FConstraints->GetConstraint(i);
        // Both marks are needed: a visible constraint that happens to have this name is not the
        // system's, and other hidden constraints have to survive.
        if (!constraint->Hidden() || !SameTextNoCase(constraint->GetName(), u"__PrimaryKey"))
            continue;
        if (!AAltering && constraint->EnforcingIndexSet()) {
            THLVIndex* index = constraint->EnforcingIndex();
            const int32_t at = Indexes().IndexOf(index);
            if (at >= 0) {
                // Delete only takes the entry out of the list, so the object is freed separately.
                // The index goes before its constraint, while the constraint can still be asked
                // for it.
                Indexes().Delete(at);
                delete index;
            }
        }
        FConstraints->Delete(i);
        delete constraint;
        // The loop ends here because the deletion has shifted the remaining positions.
        return true;
    }
    return false;
}

// ---- Foreign-key relations ------------------------------------------------------------------------------------------

bool THLVBaseTable::HasConstraintTables() const { return FConstraintTables != nullptr && FConstraintTables->Count() > 0; }

// Creates the list on first use. Its parent is this table and not a schema, so the list finds no
// schema of its own. HasConstraintTables asks the same question without creating anything.
THLVReferencedTables& THLVBaseTable::ConstraintTables()
{
    if (FConstraintTables == nullptr) {
        FConstraintTables = std::make_unique<THLVReferencedTables>(Config(), Catalog());
        FConstraintTables->SetParent(this);
    }
    return *FConstraintTables;
}

namespace {

// Sets a flag for the duration of a scope, also when it is left by an exception.
class TGuard {
public:
    // The destructor clears the flag and does not restore an earlier value. A guard may therefore
    // be set up only after the flag has been found to be false, as its users do.
    explicit TGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TGuard() { FFlag = false; }
    // A copy would clear the flag at its own end, while the first guard still needs it set.
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    bool& FFlag;
};

} // namespace

// Rebuilds the list of tables tied to this one by foreign keys in either direction, and notes
// whether any foreign key points here. It starts from an empty list and can be repeated after a
// change to the constraints.
void THLVBaseTable::SetupConstraintTables()
{
    // Looking up the related tables may lead back to this table. A nested call leaves the rebuild
    // in progress alone instead of clearing its list.
    if (FProcessingConstraintTables)
        return;
    TGuard guard(FProcessingConstraintTables);
    FIsTargetOfForeignKey = false;
    if (FConstraintTables != nullptr)
        FConstraintTables->Clear();
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        THLVConstraint* constraint = FConstraints->GetConstraint(i);
        // References are reset before any related table is asked for, so the lookups below do not
        // work with pointers from an earlier state.
        constraint->ResetReferences();
        const int32_t type = constraint->ConstraintType();
        if (type == HLV_CONSTRAINT_PRIMARY_KEY || type == HLV_CONSTRAINT_UNIQUE) {
            THLVSourceConstraints* sources = constraint->SourceConstraints();
            // Source constraints are foreign keys, in this or another table, that refer to this
            // key. One of them is enough to make the table a target.
            if (sources->Count() > 0)
                FIsTargetOfForeignKey = true;
            for (int32_t j = 0; j < sources->Count(); ++j) {
                THLVSourceConstraint* source = sources->GetSourceConstraint(j);
                source->ResetReferences();
                if (THLVConstraint* foreign = source->SourceTableConstraint(); foreign != nullptr)
                    foreign->ResetReferences();
                // For a key the related table is the one holding the foreign key; for a foreign
                // key, below, it is the table referred to.
                ConstraintTables().Add(source->SourceTable());
            }
        } else if (type == HLV_CONSTRAINT_FOREIGN_KEY)
            ConstraintTables().Add(constraint->TargetTable());
    }
    if (FConstraintTables != nullptr) {
        // Two foreign keys to one table enter it twice. Lock slots 2, 7, 2 are sorted to 2, 2, 7,
        // and the second entry for the same table is then dropped. RemoveDuplicates compares
        // neighbours only, so the sort has to come first.
        FConstraintTables->SortByLockSlot();
        FConstraintTables->RemoveDuplicates();
    }
}

// Drops what SetupConstraintTables gathered without filling it again. The list object itself
// remains for later use.
void THLVBaseTable::ResetConstraintTables()
{
    if (FProcessingConstraintTables)
        return;
    TGuard guard(FProcessingConstraintTables);
    FIsTargetOfForeignKey = false;
    if (FConstraintTables != nullptr)
        FConstraintTables->Clear();
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        THLVConstraint* constraint = FConstraints->GetConstraint(i);
        constraint->ResetReferences();
        // Constraints of all types pass through here, and one without a list of sources gives
        // null.
        if (THLVSourceConstraints* sources = constraint->SourceConstraints(); sources != nullptr)
            for (int32_t j = 0; j < sources->Count(); ++j)
                sources->GetSourceConstraint(j)->ResetReferences();
    }
}

// Takes this table's foreign keys out of the source lists of the keys they point to, so that the
// targets no longer count them.
void THLVBaseTable::RemoveSourceConstraints()
{
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        THLVConstraint* constraint = FConstraints->GetConstraint(i);
        if (constraint->ConstraintType() != HLV_CONSTRAINT_FOREIGN_KEY)
            continue;
        THLVBaseTable* target = constraint->TargetTable();
        // Marks the target as being altered as well, since its key is about to change.
        // ResetDependencies clears the mark again.
        target->SetAlteringConstraint(true);
        constraint->TargetTableConstraint()->RemoveSourceConstraint(constraint);
    }
}

// Follows foreign keys from table to table. If A refers to B and B to C, then A depends on C: B is
// not the table sought, so B is asked in turn and finds C.
bool THLVBaseTable::DependsUponTable(THLVBaseTable* ATableToCheck)
{
    // Stops on circles. When the search returns to a table already on its path, that table answers
    // false and the search goes on elsewhere. The flag is shared with SetupConstraintTables, so
    // the answer is also false while that method runs.
    if (FProcessingConstraintTables)
        return false;
    TGuard guard(FProcessingConstraintTables);
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        THLVConstraint* constraint = FConstraints->GetConstraint(i);
        if (constraint->ConstraintType() != HLV_CONSTRAINT_FOREIGN_KEY)
            continue;
        THLVBaseTable* target = constraint->TargetTable();
        // A foreign key onto the table itself also gives true, whichever table was asked about.
        if (target == ATableToCheck || target == this)
            return true;
        if (target->DependsUponTable(ATableToCheck))
            return true;
    }
    return false;
}

// Finds the primary or unique key that a foreign key can point to. The columns must agree in
// number, order, ID and data type, so a key over columns 5, 7 does not serve a reference to 7, 5.
// The first match is taken, and without one the candidate key error is raised.
THLVConstraint* THLVBaseTable::GetConstraintForColumns(THLVTargetTableColumns& ATargetColumns)
{
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        THLVConstraint* constraint = FConstraints->GetConstraint(i);
        const int32_t type = constraint->ConstraintType();
        if (type != HLV_CONSTRAINT_PRIMARY_KEY && type != HLV_CONSTRAINT_UNIQUE)
            continue;
        THLVConstraintColumns* columns = constraint->ConstraintColumns();
        if (columns->Count() != ATargetColumns.Count())
            continue;
        bool matches = true;
        for (int32_t k = 0; k < columns->Count() && matches; ++k) {
            THLVColumn* keyColumn = columns->GetConstraintColumn(k)->Column();
            THLVColumn* target = ATargetColumns.GetTargetColumn(k)->TargetColumn();
            matches = keyColumn->ID() == target->ID() && keyColumn->DataType() == target->DataType();
        }
        if (matches)
            return constraint;
    }
    CandidateKeyError(ATargetColumns);
    return nullptr;
}

void THLVBaseTable::CandidateKeyError(THLVTargetTableColumns& ATargetColumns)
{
    // Lists the requested columns and not those of any key, because the message concerns the
    // reference that could not be resolved.
    String names;
    for (int32_t i = 0; i < ATargetColumns.Count(); ++i) {
        if (i > 0)
            names += u",";
        names += ATargetColumns.GetTargetColumn(i)->GetName();
    }
    THLVConfigObject::MetadataError(FormatText(u"No candidate keys exist in the %s table for the foreign key columns [%s]",
                             {GetName(), names}),
                  0, 0);
}

void THLVBaseTable::CompressionError()
{
    THLVConfigObject::MetadataError(FormatText(u"The compression %s is invalid", {IntegerToStr(FPublishCompression)}), 0, 0);
}

// Hands the ID of this table to its foreign keys and then, through each target table, to the
// source constraints recorded under that table's primary and unique keys. Both ends of a relation
// are thus reached in one pass.
void THLVBaseTable::SetSelfReferenceIDs()
{
    for (int32_t i = 0; i < FConstraints->Count(); ++i) {
        THLVConstraint* constraint = FConstraints->GetConstraint(i);
        if (constraint->ConstraintType() != HLV_CONSTRAINT_FOREIGN_KEY)
            continue;
        constraint->AssignTargetTableID(ID());
        THLVBaseTable* target = constraint->TargetTable();
        // The target may not be found, and then there is no other end to update.
        if (target == nullptr)
            continue;
        for (int32_t j = 0; j < target->Constraints().Count(); ++j) {
            THLVConstraint* key = target->Constraints().GetConstraint(j);
            if (key->ConstraintType() != HLV_CONSTRAINT_PRIMARY_KEY && key->ConstraintType() != HLV_CONSTRAINT_UNIQUE)
                continue;
            for (int32_t k = 0; k < key->SourceConstraints()->Count(); ++k)
                key->SourceConstraints()->GetSourceConstraint(k)->AssignSourceTableID(ID());
        }
    }
}

void THLVBaseTable::DecompileDependentViews()
{
    // The list of dependents has to be brought up to date first, as the loop reads it directly.
    UpdateDependencies();
    for (THLVConfigObject* dependent : Dependencies())
        if (dependent->GetTypeName() == u"view")
            dependent->Decompile();
}

// Carries a column's new collation into the key indexes that use it. Other indexes are left as
// they are and keep the collation they were given.
void THLVBaseTable::UpdateKeyIndexCollations(THLVColumn* AColumn)
{
    for (int32_t i = 0; i < Indexes().Count(); ++i) {
        THLVIndex* index = Indexes().GetIndex(i);
        if (index->IndexType() < HLV_INDEX_PRIMARY_KEY || index->IndexType() > HLV_INDEX_UNIQUE)
            continue;
        for (int32_t k = 0; k < index->IndexColumns().Count(); ++k) {
            THLVIndexColumn* column = index->IndexColumns().GetIndexColumn(k);
            if (column->SourceColumnID() == AColumn->ID())
                column->SetCollation(AColumn->Collation());
        }
    }
}

// Enlarges the page size until the index fits, in whole multiples of the default page size, and
// never reduces it. With a default of 4096 and a need of 5000 bytes the result is 8192, while a
// page size that is already 16384 stays.
void THLVBaseTable::AdjustIndexPageSize(THLVIndex* AIndex)
{
    const int32_t unit = DefaultIndexPageSize(AIndex->IndexColumns().CatalogCharacterSet() == HLV_CHARSET_ANSI
                                                  ? HLV_CHARSET_ANSI
                                                  : HLV_CHARSET_UNICODE);
    FIndexPageSize = std::max(FIndexPageSize, RoundUpToMultiple(AIndex->IndexColumns().RequiredPageSize(), unit));
}

// Builds an information table in a fixed order. The hidden column has to exist before the hidden
// key that uses it, and the specific columns must be in place before Validate computes the row
// layout.
void THLVBaseTable::CreateDynamically()
{
    CreateSystemColumns();
    CreateSystemConstraint(false);
    GrantDefaultPrivileges();
    // Lets the public role read the table. Without a configuration root there is neither a system
    // user nor a role to name, and the grant is left out.
    if (THLVConfig* root = ConfigRootOf(this); root != nullptr)
        GrantPrivilege(root->SystemUser(), root->PublicRole(), HLV_PRIVILEGE_SELECT);
    // A load class for which no information table can be built ends in an error, before anything
    // is validated.
    if (!BuildInformationTable(FTableLoadClass, CharacterSet(), *this))
        MetadataError(FormatText(u"There is no information table %s", {FTableLoadClass}), 0, 0);
    Validate();
    THLVVirtualTable::CreateDynamically();
}

// ---- Privileges -----------------------------------------------------------------------------------------------------

void THLVBaseTable::GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    // Relies on the privilege constants being consecutive from SELECT to DROP. A new privilege
    // outside that range would not be granted here.
    for (int32_t privilege = HLV_PRIVILEGE_SELECT; privilege <= HLV_PRIVILEGE_DROP; ++privilege)
        GrantPrivilege(AEffectiveUser, AGrantTo, privilege);
}

void THLVBaseTable::GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    GrantPrivilege(AEffectiveUser, AGrantTo, HLV_PRIVILEGE_SELECT);
    // On system tables the restricted set ends with SELECT, so their rows cannot be changed by way
    // of this grant.
    if (SystemObject())
        return;
    GrantPrivilege(AEffectiveUser, AGrantTo, HLV_PRIVILEGE_INSERT);
    GrantPrivilege(AEffectiveUser, AGrantTo, HLV_PRIVILEGE_UPDATE);
    GrantPrivilege(AEffectiveUser, AGrantTo, HLV_PRIVILEGE_DELETE);
}

// ---- Object operations ----------------------------------------------------------------------------------------------

void THLVBaseTable::SetSystemObject(bool AValue)
{
    THLVVirtualTable::SetSystemObject(AValue);
    FConstraints->SetSystemObject(AValue);
}

void THLVBaseTable::SetTemporary(bool AValue)
{
    THLVVirtualTable::SetTemporary(AValue);
    FConstraints->SetTemporary(AValue);
}

void THLVBaseTable::SetTemporaryForSession(bool AValue)
{
    THLVVirtualTable::SetTemporaryForSession(AValue);
    FConstraints->SetTemporaryForSession(AValue);
}

void THLVBaseTable::Reset()
{
    THLVVirtualTable::Reset();
    FConstraints->Reset();
}

void THLVBaseTable::Compile()
{
    THLVVirtualTable::Compile();
    FConstraints->Compile();
}

void THLVBaseTable::Decompile()
{
    THLVVirtualTable::Decompile();
    FConstraints->Decompile();
}

// Adds the constraints to the parts the base class asks, because a foreign key is a dependency
// too.
bool THLVBaseTable::DependencyExists(THLVConfigObject* ASourceObject, bool AOrderedOnly)
{
    return THLVVirtualTable::DependencyExists(ASourceObject, AOrderedOnly) ||
           FConstraints->DependencyExists(ASourceObject, AOrderedOnly);
}

// Besides the dependencies, this returns the state of an alteration to its starting values. Once
// the maintaining flag is off, reference updates go to the table's own parts again and not to the
// maintenance copy.
void THLVBaseTable::ResetDependencies()
{
    THLVVirtualTable::ResetDependencies();
    SetMaintaining(false);
    FDelayedConstraintCheck = false;
    FAlteringConstraint = false;
    FAlterState = 0;
    FAlterBackupFiles = true;
    if (FTableObjects != nullptr)
        FTableObjects->Clear();
}

void THLVBaseTable::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVVirtualTable::Assign(AFromObject, ACopyReferences);
    const auto* from = dynamic_cast<const THLVBaseTable*>(&AFromObject);
    if (from == nullptr)
        return;
    // The fields are copied directly and not through the setters, so sizes arrive unrounded and
    // exactly as in the source. The check sum is not copied.
    FEncrypted = from->FEncrypted;
    FRowsetRowSize = from->FRowsetRowSize;
    FIndexPageSize = from->FIndexPageSize;
    FBlobBlockSize = from->FBlobBlockSize;
    FPublishBlockSize = from->FPublishBlockSize;
    // The constraints follow the columns and indexes, which the base class has already copied at
    // this point.
    FConstraints->Assign(*from->FConstraints, ACopyReferences);
    FMaxRowBufferSize = from->FMaxRowBufferSize;
    FMaxIndexBufferSize = from->FMaxIndexBufferSize;
    FMaxBlobBufferSize = from->FMaxBlobBufferSize;
    FMaxPublishBufferSize = from->FMaxPublishBufferSize;
    FPublishCompression = from->FPublishCompression;
    FPublished = from->FPublished;
    FPublishedOn = from->FPublishedOn;
    FPublishID = from->FPublishID;
    FPublishType = from->FPublishType;
}

bool THLVBaseTable::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVVirtualTable::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVBaseTable*>(&AObjectToCompare);
    if (other == nullptr)
        return true;
    // Publication state, time, ID, type and compression are not compared here, and neither is the
    // buffer size for published updates. They can still show up through the check sum, as far as
    // it covers them.
    return FCheckSum == other->FCheckSum && FEncrypted == other->FEncrypted &&
           FRowsetRowSize == other->FRowsetRowSize && FIndexPageSize == other->FIndexPageSize &&
           FBlobBlockSize == other->FBlobBlockSize && FPublishBlockSize == other->FPublishBlockSize &&
           FConstraints->Compare(*other->FConstraints, ACompareID) && FMaxRowBufferSize == other->FMaxRowBufferSize &&
           FMaxIndexBufferSize == other->FMaxIndexBufferSize && FMaxBlobBufferSize == other->FMaxBlobBufferSize;
}

void THLVBaseTable::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVVirtualTable::Save(AStream, ACRCOnly);
    // The check sum covers what is written here and by the base class. Constraints, buffer sizes
    // and the time, ID and type of publication are not part of it, so changing them does not alter
    // the check sum.
    if (ACRCOnly) {
        AStream.WriteBoolean(FEncrypted);
        AStream.WriteInteger(FRowsetRowSize);
        AStream.WriteInteger(FIndexPageSize);
        AStream.WriteInteger(FBlobBlockSize);
        AStream.WriteInteger(FPublishBlockSize);
        AStream.WriteInteger(FPublishCompression);
        AStream.WriteBoolean(FPublished);
        return;
    }
    // The order of these fields is the stream format. Load reads them in the same order and uses
    // version tests for those that older streams lack.
    AStream.WriteTHLVLongWord(FCheckSum);
    AStream.WriteBoolean(FEncrypted);
    AStream.WriteInteger(FRowsetRowSize);
    AStream.WriteInteger(FIndexPageSize);
    AStream.WriteInteger(FBlobBlockSize);
    AStream.WriteInteger(FPublishBlockSize);
    FConstraints->Save(AStream, false);
    AStream.WriteInteger(FMaxRowBufferSize);
    AStream.WriteInteger(FMaxIndexBufferSize);
    AStream.WriteInteger(FMaxBlobBufferSize);
    AStream.WriteInteger(FMaxPublishBufferSize);
    AStream.WriteInteger(FPublishCompression);
    AStream.WriteBoolean(FPublished);
    AStream.WriteLargeInt(FPublishedOn);
    AStream.WriteString(FPublishID);
    AStream.WriteInteger(FPublishType);
}

// Reads streams of several versions. A field that an older stream lacks keeps the value it had
// before the call, which for a new table is the default.
void THLVBaseTable::Load(THLVMemoryStream& AStream)
{
    THLVVirtualTable::Load(AStream);
    const int64_t version = GetConfigVersion().Scaled;
    // The check sum is read straight from the stream, so the four bytes are checked for
    // beforehand.
    NeedStreamBytes(*this, AStream, 4);
    FCheckSum = AStream.ReadLongWord();
    // In streams before version 20400 a user version stands between the check sum and the
    // encryption flag. It has to be consumed, or every later field would be read from the wrong
    // place.
    if (version < 20400)
        LoadUserVersion(AStream);
    FEncrypted = ReadStreamBoolean(*this, AStream);
    FRowsetRowSize = ReadStreamInteger(*this, AStream);
    FIndexPageSize = ReadStreamInteger(*this, AStream);
    FBlobBlockSize = ReadStreamInteger(*this, AStream);
    if (version >= 20000)
        FPublishBlockSize = ReadStreamInteger(*this, AStream);
    FConstraints->Load(AStream);
    // The old position of the triggers, behind the constraints. A stream of version 10300 already
    // has them in the base class part and so skips this step; it also lacks the buffer sizes
    // below.
    if (version <= 10200)
        Triggers().Load(AStream);
    if (version > 10400) {
        FMaxRowBufferSize = ReadStreamInteger(*this, AStream);
        FMaxIndexBufferSize = ReadStreamInteger(*this, AStream);
        FMaxBlobBufferSize = ReadStreamInteger(*this, AStream);
    }
    if (version >= 20000) {
        FMaxPublishBufferSize = ReadStreamInteger(*this, AStream);
        FPublishCompression = ReadStreamInteger(*this, AStream);
        FPublished = ReadStreamBoolean(*this, AStream);
        FPublishedOn = ReadStreamLargeInt(*this, AStream);
        FPublishID = ReadStreamString(*this, AStream);
    }
    if (version >= 20400)
        FPublishType = ReadStreamInteger(*this, AStream);
}

// The column lists have to be built first, since the row size is taken from them.
void THLVBaseTable::LayOutRows()
{
    Columns().BuildColumnLists();
    FRowsetRowSize = RoundUpToMultiple(Columns().RowsetRowSize(), 8);
}

// Validates the parts first and the table's own sizes after them. The first violation found is the
// one reported.
void THLVBaseTable::Validate()
{
    THLVVirtualTable::Validate();
    FConstraints->Validate();
    // Skipped for a table under maintenance and for its copy, so the references between tables
    // stay untouched during that time.
    if (!Maintaining() && !Maintenance())
        SetSelfReferenceIDs();
    LayOutRows();
    const int32_t charset = CharacterSet();
    const auto fail = [this](const char16_t* AMessage, int32_t AValue) {
        MetadataError(FormatText(AMessage, {IntegerToStr(AValue)}), 0, 0);
    };
    // The minimum depends on the character set, so a size accepted for ANSI need not be enough for
    // Unicode.
    if (FIndexPageSize < MinIndexPageSize(charset))
        fail(u"The index page size is below the minimum of %s", MinIndexPageSize(charset));
    // The setter already rounds, but values from a stream or from Assign never pass through it, so
    // the multiple is checked again.
    if (FIndexPageSize % 8 != 0)
        fail(u"The index page size must be a multiple of %s", 8);
    if (FBlobBlockSize < MinBlobBlockSize(charset))
        fail(u"The BLOB block size is below the minimum of %s", MinBlobBlockSize(charset));
    if (FBlobBlockSize % 8 != 0)
        fail(u"The BLOB block size must be a multiple of %s", 8);
    if (FPublishBlockSize < MinPublishBlockSize(charset))
        fail(u"The published updates log block size is below the minimum of %s", MinPublishBlockSize(charset));
    if (FPublishBlockSize % 8 != 0)
        fail(u"The published updates log block size must be a multiple of %s", 8);
    // The same holds for the buffer sizes: the setters raise them to these minimums, while loaded
    // values arrive as they were stored.
    if (FMaxRowBufferSize < 4096)
        fail(u"The row buffer size is below the minimum of %s", 4096);
    if (FMaxIndexBufferSize < 8192)
        fail(u"The index buffer size is below the minimum of %s", 8192);
    if (FMaxBlobBufferSize < 4096)
        fail(u"The BLOB buffer size is below the minimum of %s", 4096);
    if (FMaxPublishBufferSize < 4096)
        fail(u"The published updates log buffer size is below the minimum of %s", 4096);
    if (FPublishCompression < 0 || FPublishCompression > 9)
        CompressionError();
}

// The copy has the same ID as this table and is kept among the schema's temporary tables. A table
// outside a schema cannot have one, and that is an error. Callers ask only while the table is
// marked as maintaining.
THLVBaseTable* THLVBaseTable::MaintenanceCopy()
{
    auto* schema = dynamic_cast<THLVSchema*>(Schema());
    if (schema == nullptr)
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {GetTypeName(), GetName()});
    return static_cast<THLVBaseTable*>(schema->TemporaryTables().FindByID(ID(), true));
}

void THLVBaseTable::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    // During maintenance the parts of the copy are asked in place of the table's own. They are
    // called one by one, so neither the table nor the copy goes through the object-level step of
    // the base class.
    if (Maintaining()) {
        THLVBaseTable* copy = MaintenanceCopy();
        copy->Columns().AddDependentTo(AReferencedObject);
        copy->Indexes().AddDependentTo(AReferencedObject);
        copy->Triggers().AddDependentTo(AReferencedObject);
        copy->Constraints().AddDependentTo(AReferencedObject);
        return;
    }
    THLVVirtualTable::AddDependentTo(AReferencedObject);
    FConstraints->AddDependentTo(AReferencedObject);
}

void THLVBaseTable::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    THLVVirtualTable::UpdateReferenceID(AReferencedObject, ANewID);
    // The table's own columns, indexes and triggers have been updated by the base class. During
    // maintenance those of the copy follow, so that both carry the new ID. The constraints are
    // updated in one place: in the copy if there is one, otherwise here.
    THLVBaseTable* target = Maintaining() ? MaintenanceCopy() : this;
    if (target != this) {
        target->Columns().UpdateReferenceID(AReferencedObject, ANewID);
        target->Indexes().UpdateReferenceID(AReferencedObject, ANewID);
        target->Triggers().UpdateReferenceID(AReferencedObject, ANewID);
    }
    target->Constraints().UpdateReferenceID(AReferencedObject, ANewID);
}

void THLVBaseTable::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    THLVVirtualTable::RenameReference(AReferencedObject, ANewName);
    // Same path as in UpdateReferenceID: the copy's parts are renamed in addition to the table's
    // own, and the constraints in the copy alone while it exists.
    THLVBaseTable* target = Maintaining() ? MaintenanceCopy() : this;
    if (target != this) {
        target->Columns().RenameReference(AReferencedObject, ANewName);
        target->Indexes().RenameReference(AReferencedObject, ANewName);
        target->Triggers().RenameReference(AReferencedObject, ANewName);
    }
    target->Constraints().RenameReference(AReferencedObject, ANewName);
}

// ---- Table parts for a difference -----------------------------------------------------------------------------------

THLVBaseTableObjects& THLVBaseTable::TableObjects()
{
    // Created on first use, as few tables need to be compared part by part. ResetDependencies
    // empties the selection but keeps the object.
    if (FTableObjects == nullptr)
        FTableObjects = std::make_unique<THLVBaseTableObjects>(Config(), this);
    return *FTableObjects;
}

THLVBaseTableDifference& THLVBaseTable::TableDifference()
{
    if (FTableDifference == nullptr)
        FTableDifference = std::make_unique<THLVBaseTableDifference>(Config());
    return *FTableDifference;
}

void THLVBaseTableObjects::CollectObjects()
{
    // Columns come ahead of the constraints, indexes and triggers, which refer to them.
    FTable->Columns().AddToSelection(this);
    FTable->Constraints().AddToSelection(this);
    FTable->Indexes().AddToSelection(this);
    FTable->Triggers().AddToSelection(this);
}

// Makes an empty object of the same kind as the given part, taken from this table's matching list.
// Since it does not become a member, the list will not free it. An object of any other kind yields
// null.
THLVConfigObject* THLVBaseTableObjects::CreateDifferenceObject(THLVConfigObject* AObject)
{
    // The copy knows its list as its parent (it is not a member), so that its texts name the table.
    const auto made = [](THLVConfigObjects& AList) {
        THLVConfigObject* object = AList.GetNewObject();
        object->SetParent(&AList);
        return object;
    };
    if (dynamic_cast<THLVColumn*>(AObject) != nullptr)
        return made(FTable->Columns());
    if (dynamic_cast<THLVConstraint*>(AObject) != nullptr)
        return made(FTable->Constraints());
    if (dynamic_cast<THLVIndex*>(AObject) != nullptr)
        return made(FTable->Indexes());
    if (dynamic_cast<THLVTrigger*>(AObject) != nullptr)
        return made(FTable->Triggers());
    return nullptr;
}

} // namespace hlv
