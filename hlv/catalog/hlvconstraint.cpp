// Constraints: parts by type, resolution of columns, tables and keys, validation, stream form, dependencies,
// comparison, alter states and SQL text.
#include "hlv/catalog/hlvconstraint.h"

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvschema.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// A constraint keeps its references to columns, tables, keys and indexes as IDs, which are what
// gets streamed, and resolves them to object pointers on first use through the table that owns it.
// CreateParts decides which parts exist for a constraint type, and the later code dereferences
// those parts by type without testing them, so the type and the parts must change together. A key
// lists the foreign keys that point at it as source constraints, and each foreign key names its
// target table and key, so the two sides describe the same link. Comparisons run in two modes: by
// ID within one catalog, or by name when the IDs need not agree. The SQL methods build on one
// definition text, with foreign keys held back so that they can be added after the tables they
// refer to.
constexpr const char16_t* CRLF = u"\r\n";

String Quoted(const String& AName) { return QuoteString(AName, u'"'); }

// Setters go through here so that storing an equal value leaves the modified flag alone. Callers
// that also keep a pointer update it themselves, because an unchanged ID does nothing here.
template <typename T>
void StoreChanged(THLVConfigObject& AObject, T& AField, const T& AValue)
{
    if (AField != AValue) {
        AField = AValue;
        AObject.SetModified(true);
    }
}

// Yields null for a null table as well as for a table whose schema is of another class, so callers
// need a single test.
THLVSchema* SchemaOf(THLVBaseTable* ATable)
{
    return ATable != nullptr ? dynamic_cast<THLVSchema*>(ATable->Schema()) : nullptr;
}

// A table by ID among the schema's tables, or its maintenance copy while it is maintained.
THLVBaseTable* FindSchemaTable(THLVSchema* ASchema, int32_t AID)
{
    // A missing schema is reported as a missing table, so a part that is not attached to a table
    // fails with an error instead of a null dereference.
    if (ASchema == nullptr)
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"table", IntegerToStr(AID)});
    auto* table = static_cast<THLVBaseTable*>(ASchema->Tables().FindByID(AID, true));
    // While a table is being maintained its copy has the same ID in the temporary tables, and
    // references must reach the copy. If there is no copy yet, the lookup falls through to the
    // table itself.
    if (table->Maintaining())
        if (auto* copy = static_cast<THLVBaseTable*>(ASchema->TemporaryTables().FindByID(AID, false)); copy != nullptr)
            return copy;
    return table;
}

// A null table raises the same error as an unknown column, so callers can pass on the result of
// OwnerTable without testing it.
THLVColumn* FindColumn(THLVBaseTable* ATable, int32_t AID)
{
    if (ATable == nullptr)
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"column", IntegerToStr(AID)});
    return static_cast<THLVColumn*>(ATable->Columns().FindByID(AID, true));
}

// Converts just a to z, independent of locale, which suffices for the fixed keyword texts passed
// in: "Foreign Key" becomes "FOREIGN KEY". Other characters stay as they are.
String UpperText(const String& AText)
{
    String result = AText;
    for (char16_t& c : result)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return result;
}

} // namespace

// ---- Parts ----------------------------------------------------------------------------------------------------------

THLVConstraint* THLVConstraintPart::OwnerConstraint() const
{
    // A part's parent is the list that holds it, and the list's parent is the constraint, hence
    // two steps up. A part outside a list, or in a list without a constraint, gets null.
    const THLVConfigObject* list = Parent();
    return list != nullptr ? dynamic_cast<THLVConstraint*>(list->Parent()) : nullptr;
}

THLVBaseTable* THLVConstraintPart::OwnerTable() const
{
    THLVConstraint* constraint = OwnerConstraint();
    return constraint != nullptr ? constraint->Table() : nullptr;
}

// Dependencies are reported at table level. A part that is not attached to a table answers for
// itself, so the result is never null.
THLVConfigObject* THLVConstraintPart::GetDependencyParentObject()
{
    THLVBaseTable* table = OwnerTable();
    return table != nullptr ? static_cast<THLVConfigObject*>(table) : this;
}

// Works without raising: the resolved column is asked first, then the owner table is searched by
// ID, and last the inherited name is used. The search result is not cached, since the method is
// const.
String THLVConstraintColumn::GetName() const
{
    if (FColumn != nullptr)
        return FColumn->GetName();
    if (THLVBaseTable* table = OwnerTable(); table != nullptr)
        if (THLVConfigObject* column = table->Columns().FindByID(FColumnID, false); column != nullptr)
            return column->GetName();
    return THLVConstraintPart::GetName();
}

// Resolves on first use and keeps the pointer until the ID changes or the references are reset.
// Raises when the part has no table; unlike GetName it has no fallback.
THLVColumn* THLVConstraintColumn::Column()
{
    if (FColumn == nullptr)
        FColumn = FindColumn(OwnerTable(), FColumnID);
    return FColumn;
}

void THLVConstraintColumn::SetColumn(THLVColumn* AValue)
{
    // The pointer is stored even when the ID stays the same, because a different object may now
    // carry that ID. A null column is stored as ID 0.
    FColumn = AValue;
    StoreChanged(*this, FColumnID, AValue != nullptr ? AValue->ID() : 0);
}

void THLVConstraintColumn::SetColumnID(int32_t AValue)
{
    // The cached column belongs to the old ID, so it must go before the new ID is stored;
    // otherwise Column would keep answering the old one.
    if (AValue != FColumnID)
        FColumn = nullptr;
    StoreChanged(*this, FColumnID, AValue);
}

void THLVConstraintColumn::Validate()
{
    THLVConstraintPart::Validate();
    THLVBaseTable* table = OwnerTable();
    // An unattached part or an unset ID of 0 has nothing to check, and going on would make Column
    // raise. From here on OwnerConstraint is not null, since the table was reached through it.
    if (table == nullptr || FColumnID == 0)
        return;
    THLVColumn* column = Column();
    if (column->DataType() == HLV_TYPE_BLOB)
        OwnerConstraint()->MetadataError(
            FormatText(u"The BLOB column %s cannot be used in a constraint", {column->GetName()}), 0, 0);
}

void THLVConstraintColumn::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVConstraintPart::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVConstraintColumn*>(&AFromObject); from != nullptr) {
        FColumnID = from->FColumnID;
        // The copy may sit in another table, so the ID is taken over but the source's pointer is
        // not; Column looks the ID up again in the copy's own table.
        FColumn = nullptr;
    }
}

bool THLVConstraintColumn::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    const auto* other = dynamic_cast<const THLVConstraintColumn*>(&AObjectToCompare);
    if (other == nullptr)
        return false;
    // Names are compared without regard to case and come from GetName, so this mode works between
    // two tables that number their columns differently.
    return ACompareID ? FColumnID == other->FColumnID : SameTextNoCase(GetName(), other->GetName());
}

void THLVConstraintColumn::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVConstraintPart::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FColumnID);
}

void THLVConstraintColumn::Load(THLVMemoryStream& AStream)
{
    THLVConstraintPart::Load(AStream);
    FColumnID = ReadStreamInteger(*this, AStream);
    FColumn = nullptr;
}

// An ID match alone is not enough, because columns of different tables can share an ID; the column
// must also be in the owner table's list. The dependency is registered for the whole constraint,
// not for this part.
void THLVConstraintColumn::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    if (dynamic_cast<THLVColumn*>(AReferencedObject) != nullptr && AReferencedObject->ID() == FColumnID &&
        OwnerTable() != nullptr && OwnerTable()->Columns().IndexOf(AReferencedObject) >= 0)
        AReferencedObject->AddDependency(OwnerConstraint());
}

// Must run while the column still has its old ID, since that is what is matched. The cached
// pointer stays, as it is the same column under a new number.
void THLVConstraintColumn::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    if (dynamic_cast<THLVColumn*>(AReferencedObject) != nullptr && AReferencedObject->ID() == FColumnID &&
        OwnerTable() != nullptr && OwnerTable()->Columns().IndexOf(AReferencedObject) >= 0) {
        FColumnID = ANewID;
        SetModified(true);
    }
}

String THLVConstraintColumn::GetCreateSQL(bool, bool, bool) { return Quoted(GetName()); }

void THLVConstraintColumn::ResetDependencies()
{
    THLVConstraintPart::ResetDependencies();
    FColumn = nullptr;
}

// Reaching the target table can raise, for instance when it is not in the schema. That error is
// swallowed so that asking for a name falls back to the inherited one; a target table ID of 0
// skips the lookup altogether.
String THLVTargetTableColumn::GetName() const
{
    if (FTargetColumn != nullptr)
        return FTargetColumn->GetName();
    try {
        if (THLVConstraint* constraint = OwnerConstraint(); constraint != nullptr && constraint->TargetTableID() != 0)
            if (THLVBaseTable* target = constraint->TargetTable(); target != nullptr)
                if (THLVConfigObject* column = target->Columns().FindByID(FTargetColumnID, false); column != nullptr)
                    return column->GetName();
    } catch (const EHLVException&) {
    }
    return THLVConstraintPart::GetName();
}

// Columns are looked up in the constraint's target table, not in the table that owns the
// constraint. Without a constraint a null table is passed, which makes FindColumn raise.
THLVColumn* THLVTargetTableColumn::TargetColumn()
{
    if (FTargetColumn == nullptr) {
        THLVConstraint* constraint = OwnerConstraint();
        FTargetColumn = FindColumn(constraint != nullptr ? constraint->TargetTable() : nullptr, FTargetColumnID);
    }
    return FTargetColumn;
}

void THLVTargetTableColumn::SetTargetColumn(THLVColumn* AValue)
{
    FTargetColumn = AValue;
    StoreChanged(*this, FTargetColumnID, AValue != nullptr ? AValue->ID() : 0);
}

void THLVTargetTableColumn::SetTargetColumnID(int32_t AValue)
{
    // Same rule as for the constraint's own columns: a changed ID makes the cached column stale.
    if (AValue != FTargetColumnID)
        FTargetColumn = nullptr;
    StoreChanged(*this, FTargetColumnID, AValue);
}

void THLVTargetTableColumn::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVConstraintPart::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVTargetTableColumn*>(&AFromObject); from != nullptr) {
        FTargetColumnID = from->FTargetColumnID;
        // The pointer is resolved again through the target table of the constraint that receives
        // the copy.
        FTargetColumn = nullptr;
    }
}

bool THLVTargetTableColumn::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    const auto* other = dynamic_cast<const THLVTargetTableColumn*>(&AObjectToCompare);
    if (other == nullptr)
        return false;
    return ACompareID ? FTargetColumnID == other->FTargetColumnID : SameTextNoCase(GetName(), other->GetName());
}

void THLVTargetTableColumn::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVConstraintPart::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FTargetColumnID);
}

void THLVTargetTableColumn::Load(THLVMemoryStream& AStream)
{
    THLVConstraintPart::Load(AStream);
    FTargetColumnID = ReadStreamInteger(*this, AStream);
    FTargetColumn = nullptr;
}

// Climbs from the column to its list and on to its table, and compares that table by ID with the
// constraint's target. Comparing IDs avoids resolving the target table, which could raise here.
void THLVTargetTableColumn::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    THLVConstraint* constraint = OwnerConstraint();
    if (dynamic_cast<THLVColumn*>(AReferencedObject) == nullptr || AReferencedObject->ID() != FTargetColumnID ||
        constraint == nullptr || AReferencedObject->Parent() == nullptr ||
        AReferencedObject->Parent()->Parent() == nullptr ||
        AReferencedObject->Parent()->Parent()->ID() != constraint->TargetTableID())
        return;
    FTargetColumnID = ANewID;
    SetModified(true);
}

String THLVTargetTableColumn::GetCreateSQL(bool, bool, bool) { return Quoted(GetName()); }

void THLVTargetTableColumn::ResetDependencies()
{
    THLVConstraintPart::ResetDependencies();
    FTargetColumn = nullptr;
}

// Fills in a table ID that is still 0 and leaves one already set untouched, so calling it again
// has no effect.
void THLVSourceConstraint::AssignSourceTableID(int32_t ATableID)
{
    if (FSourceTableID == 0 && ATableID != 0) {
        FSourceTableID = ATableID;
        SetModified(true);
    }
}

// Goes through the schema of the key's own table, so the source table, or its maintenance copy,
// has to be in that same schema.
THLVBaseTable* THLVSourceConstraint::SourceTable()
{
    if (FSourceTable == nullptr)
        FSourceTable = FindSchemaTable(SchemaOf(OwnerTable()), FSourceTableID);
    return FSourceTable;
}

void THLVSourceConstraint::SetSourceTable(THLVBaseTable* AValue)
{
    FSourceTable = AValue;
    StoreChanged(*this, FSourceTableID, AValue != nullptr ? AValue->ID() : 0);
}

// Constraint IDs are searched within one table, so the source table is resolved first. Either step
// can raise.
THLVConstraint* THLVSourceConstraint::SourceTableConstraint()
{
    if (FSourceTableConstraint == nullptr)
        FSourceTableConstraint =
            static_cast<THLVConstraint*>(SourceTable()->Constraints().FindByID(FSourceTableConstraintID, true));
    return FSourceTableConstraint;
}

void THLVSourceConstraint::SetSourceTableConstraint(THLVConstraint* AValue)
{
    FSourceTableConstraint = AValue;
    StoreChanged(*this, FSourceTableConstraintID, AValue != nullptr ? AValue->ID() : 0);
}

void THLVSourceConstraint::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVConstraintPart::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVSourceConstraint*>(&AFromObject); from != nullptr) {
        FSourceTableID = from->FSourceTableID;
        FSourceTableConstraintID = from->FSourceTableConstraintID;
        // Both pointers are dropped together, because the constraint pointer was found through the
        // table pointer.
        FSourceTable = nullptr;
        FSourceTableConstraint = nullptr;
    }
}

bool THLVSourceConstraint::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    const auto* other = dynamic_cast<const THLVSourceConstraint*>(&AObjectToCompare);
    if (other == nullptr)
        return false;
    if (ACompareID)
        return FSourceTableID == other->FSourceTableID && FSourceTableConstraintID == other->FSourceTableConstraintID;
    // The accessors fill their caches and so are not const, although nothing that is saved
    // changes. The casts let a const comparison use them.
    auto* self = const_cast<THLVSourceConstraint*>(this);
    auto* that = const_cast<THLVSourceConstraint*>(other);
    try {
        return SameTextNoCase(self->SourceTable()->GetName(), that->SourceTable()->GetName()) &&
               SameTextNoCase(self->SourceTableConstraint()->GetName(), that->SourceTableConstraint()->GetName());
    } catch (const EHLVException&) {
        // If either side cannot be resolved there are no names to compare, so the IDs decide
        // instead of the error reaching the caller.
        return FSourceTableID == other->FSourceTableID && FSourceTableConstraintID == other->FSourceTableConstraintID;
    }
}

void THLVSourceConstraint::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVConstraintPart::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FSourceTableID);
    AStream.WriteInteger(FSourceTableConstraintID);
}

void THLVSourceConstraint::Load(THLVMemoryStream& AStream)
{
    THLVConstraintPart::Load(AStream);
    FSourceTableID = ReadStreamInteger(*this, AStream);
    FSourceTableConstraintID = ReadStreamInteger(*this, AStream);
    FSourceTable = nullptr;
    FSourceTableConstraint = nullptr;
}

void THLVSourceConstraint::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    // Matches the table ID while the table still has its old one; the cached table pointer remains
    // right because the object is the same.
    if (dynamic_cast<THLVBaseTable*>(AReferencedObject) != nullptr && AReferencedObject->ID() == FSourceTableID) {
        FSourceTableID = ANewID;
        SetModified(true);
    }
}

void THLVSourceConstraint::ResetDependencies()
{
    THLVConstraintPart::ResetDependencies();
    FSourceTable = nullptr;
    FSourceTableConstraint = nullptr;
}

// Drops entries whose foreign key no longer exists or no longer points at this key. Example: for
// key 5, an entry for table 9 and constraint 3 stays if table 9 has constraint 3 and that one's
// target constraint ID is 5; if it is 6, the entry is removed.
void THLVSourceConstraints::Validate()
{
    THLVCatalogObjects::Validate();
    // A list that has just been loaded is left as stored. THLVConstraint::Validate clears the flag
    // after this call, so pruning starts with the next validation.
    if (Loaded())
        return;
    THLVConstraint* key = dynamic_cast<THLVConstraint*>(Parent());
    if (key == nullptr || key->Table() == nullptr || SchemaOf(key->Table()) == nullptr)
        return;
    // Runs from the end because Delete closes the gap: removing entry 2 moves entry 3 to place 2,
    // and a forward loop would skip it.
    for (int32_t i = Count() - 1; i >= 0; --i) {
        THLVSourceConstraint* entry = GetSourceConstraint(i);
        // Both lookups tolerate a missing object, since a dropped table or foreign key is just the
        // case to be found here. The accessors of the entry would raise instead.
        THLVConfigObject* table = SchemaOf(key->Table())->Tables().FindByID(entry->SourceTableID(), false);
        auto* foreign = table != nullptr ? dynamic_cast<THLVConstraint*>(static_cast<THLVBaseTable*>(table)
                                                                             ->Constraints()
                                                                             .FindByID(entry->SourceTableConstraintID(),
                                                                                       false))
                                         : nullptr;
        if (foreign != nullptr && foreign->TargetTableConstraintID() == key->ID())
            continue;
        // The entry is first taken out of the list and then freed, so the list never holds a
        // dangling pointer.
        Delete(i);
        delete entry;
        // The pruned list is a change of the catalog that must be written.
        SetModified(true);
    }
}

// ---- Check expressions ----------------------------------------------------------------------------------------------

THLVCheckExpr::THLVCheckExpr(THLVConstraint* AConstraint) : THLVCatalogExpr(AConstraint), FConstraint(AConstraint)
{
    // Without a constraint there is no catalog to take over, and the expression is left without a
    // type prefix and an owner table too.
    if (AConstraint != nullptr)
        SetCatalog(dynamic_cast<THLVCatalog*>(AConstraint->Catalog()));
}

String THLVCheckExpr::TypeName() const
{
    return (FConstraint != nullptr ? FConstraint->GetName() : String()) + u" check constraint expression";
}

// Gives the expression the table that owns the constraint, asked anew on each call, so it follows
// the constraint when its parent changes.
THLVVirtualTable* THLVCheckExpr::GetOwnerTable() const
{
    return FConstraint != nullptr ? FConstraint->Table() : nullptr;
}

// ---- Constraints ----------------------------------------------------------------------------------------------------

THLVConstraint::THLVConstraint(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog)
    : THLVCatalogObject(AOwnerConfig, AOwnerCatalog)
{
    HLVDefinitionChanged();
}

// Frees the parts while the other members of the constraint still exist, in the order set by
// CreateParts.
THLVConstraint::~THLVConstraint() { CreateParts(0); }

THLVBaseTable* THLVConstraint::Table() const
{
    const THLVConfigObject* list = Parent();
    return list != nullptr ? dynamic_cast<THLVBaseTable*>(list->Parent()) : nullptr;
}

// Throws away the present parts with their contents and builds empty ones for the given type. It
// does not set FConstraintType; callers must do that as well, because Save, Compare and others
// pick parts by type and use them unchecked.
void THLVConstraint::CreateParts(int32_t AType)
{
    FCheckExpr.reset();
    FSourceConstraints.reset();
    FTargetTableColumns.reset();
    FConstraintColumns.reset();
    // Builds a part of whatever class the member pointer holds and makes this constraint its
    // parent, which is how list entries find their constraint and table.
    const auto make = [this](auto& APart) {
        using T = typename std::remove_reference_t<decltype(APart)>::element_type;
        APart = std::make_unique<T>(Config(), Catalog());
        APart->SetParent(this);
    };
    // Keys can be referenced and so get a source list; foreign keys get target columns instead.
    // AddSourceConstraint relies on the missing source list to refuse other types.
    if (AType == HLV_CONSTRAINT_PRIMARY_KEY || AType == HLV_CONSTRAINT_UNIQUE) {
        make(FConstraintColumns);
        make(FSourceConstraints);
    } else if (AType == HLV_CONSTRAINT_FOREIGN_KEY) {
        make(FConstraintColumns);
        make(FTargetTableColumns);
    } else if (AType == HLV_CONSTRAINT_CHECK)
        FCheckExpr = std::make_unique<THLVCheckExpr>(this);
    // The resolved pointers are cleared with the parts, but the IDs stay and will be looked up
    // again.
    FEnforcingIndex = nullptr;
    FTargetTable = nullptr;
    FTargetTableConstraint = nullptr;
}

void THLVConstraint::SetConstraintType(int32_t AValue)
{
    // Returning early matters: CreateParts would empty the column lists even though the type is
    // the same.
    if (AValue == FConstraintType)
        return;
    CreateParts(AValue);
    FConstraintType = AValue;
    // The parts are new and do not know the flags that were set on the constraint earlier, so they
    // are passed on again.
    PassFlag(&THLVConfigObject::SetSystemObject, SystemObject());
    PassFlag(&THLVConfigObject::SetTemporary, Temporary());
    PassFlag(&THLVConfigObject::SetTemporaryForSession, TemporaryForSession());
    SetModified(true);
}

String THLVConstraint::ConstraintTypeName() const
{
    switch (FConstraintType) {
    case HLV_CONSTRAINT_PRIMARY_KEY:
        return u"primary key constraint";
    case HLV_CONSTRAINT_FOREIGN_KEY:
        return u"foreign key constraint";
    case HLV_CONSTRAINT_UNIQUE:
        return u"unique constraint";
    case HLV_CONSTRAINT_CHECK:
        return u"check constraint";
    default:
        return {};
    }
}

// These texts are turned into SQL keywords by GetDefinitionSQL, so changing their words changes
// the generated statements. An unknown type gives an empty text.
String THLVConstraint::GetCreateConstraintTypeName() const
{
    switch (FConstraintType) {
    case HLV_CONSTRAINT_PRIMARY_KEY:
        return u"Primary Key";
    case HLV_CONSTRAINT_FOREIGN_KEY:
        return u"Foreign Key";
    case HLV_CONSTRAINT_UNIQUE:
        return u"Unique";
    case HLV_CONSTRAINT_CHECK:
        return u"Check";
    default:
        return {};
    }
}

// Covers all actions that have a name, including some that Validate refuses for a foreign key.
// GetDefinitionSQL puts the upper-case form after ON UPDATE and ON DELETE.
String THLVConstraint::GetCreateActionName(int32_t AAction)
{
    switch (AAction) {
    case HLV_ACTION_NO_ACTION:
        return u"No Action";
    case HLV_ACTION_CASCADE:
        return u"Cascade";
    case HLV_ACTION_SET_NULL:
        return u"Set Null";
    case HLV_ACTION_SET_DEFAULT:
        return u"Set Default";
    case HLV_ACTION_RESTRICT:
        return u"Restrict";
    default:
        return {};
    }
}

void THLVConstraint::CheckConstraintTypeAlter(int32_t ANewConstraintType)
{
    if (ANewConstraintType != FConstraintType)
        MetadataError(u"You cannot alter the constraint type", 0, 0);
}

// The index is looked up by ID in the constraint's own table on first use. A constraint without a
// table raises the error itself, as there is no index list to ask.
THLVIndex* THLVConstraint::EnforcingIndex()
{
    if (FEnforcingIndex == nullptr) {
        THLVBaseTable* table = Table();
        if (table == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"index", IntegerToStr(FEnforcingIndexID)});
        FEnforcingIndex = static_cast<THLVIndex*>(table->Indexes().FindByID(FEnforcingIndexID, true));
    }
    return FEnforcingIndex;
}

void THLVConstraint::SetEnforcingIndex(THLVIndex* AValue)
{
    FEnforcingIndex = AValue;
    HLVDefinitionChanged();
    StoreChanged(*this, FEnforcingIndexID, AValue != nullptr ? AValue->ID() : 0);
}

// Sets the target table ID if it is still 0 and never overwrites one. The cached table is dropped
// so that TargetTable uses the new ID.
void THLVConstraint::AssignTargetTableID(int32_t ATableID)
{
    if (FTargetTableID == 0 && ATableID != 0) {
        FTargetTableID = ATableID;
        FTargetTable = nullptr;
        SetModified(true);
    }
}

THLVBaseTable* THLVConstraint::TargetTable()
{
    if (FTargetTable == nullptr) {
        // A foreign key to its own table answers that table, also while it is being defined (not in the schema yet).
        THLVBaseTable* own = Table();
        // ID 0 is excluded because an unset target would otherwise match an own table that has no
        // ID yet. Example: in table 7, target 7 gives the table itself, while target 9 is looked
        // up in the schema.
        FTargetTable = own != nullptr && FTargetTableID != 0 && own->ID() == FTargetTableID
                           ? own
                           : FindSchemaTable(SchemaOf(own), FTargetTableID);
    }
    return FTargetTable;
}

// Both tables must be temporary for the session or neither. A session table that is a maintenance
// copy is exempt on either side, as it stands in for a regular table. The test comes before the
// assignment, so a refused target leaves the old one in place.
void THLVConstraint::SetTargetTable(THLVBaseTable* AValue)
{
    THLVBaseTable* table = Table();
    if (AValue != nullptr && table != nullptr && AValue->TemporaryForSession() != table->TemporaryForSession() &&
        !(AValue->TemporaryForSession() && AValue->Maintenance()) &&
        !(table->TemporaryForSession() && table->Maintenance()))
        MetadataError(u"Foreign keys cannot be established between temporary tables and non-temporary tables", 0, 0);
    FTargetTable = AValue;
    StoreChanged(*this, FTargetTableID, AValue != nullptr ? AValue->ID() : 0);
}

// The key is searched in the target table's constraints, so both the table and the key must exist
// or an error is raised.
THLVConstraint* THLVConstraint::TargetTableConstraint()
{
    if (FTargetTableConstraint == nullptr)
        FTargetTableConstraint =
            static_cast<THLVConstraint*>(TargetTable()->Constraints().FindByID(FTargetTableConstraintID, true));
    return FTargetTableConstraint;
}

void THLVConstraint::SetTargetTableConstraint(THLVConstraint* AValue)
{
    FTargetTableConstraint = AValue;
    StoreChanged(*this, FTargetTableConstraintID, AValue != nullptr ? AValue->ID() : 0);
}

void THLVConstraint::SetUpdateAction(int32_t AValue) { StoreChanged(*this, FUpdateAction, AValue); }
void THLVConstraint::SetDeleteAction(int32_t AValue) { StoreChanged(*this, FDeleteAction, AValue); }
void THLVConstraint::SetErrorCode(int32_t AValue) { StoreChanged(*this, FErrorCode, AValue); }
void THLVConstraint::SetErrorMessage(const String& AValue) { StoreChanged(*this, FErrorMessage, AValue); }

// Removes the first entry whose foreign key ID matches and then frees it. A null argument, a
// constraint type without a source list and an unknown ID all end in the same error, so a normal
// return means an entry was removed.
void THLVConstraint::RemoveSourceConstraint(THLVConstraint* AValue)
{
    if (FSourceConstraints != nullptr && AValue != nullptr)
        for (int32_t i = 0; i < FSourceConstraints->Count(); ++i) {
            THLVSourceConstraint* entry = FSourceConstraints->GetSourceConstraint(i);
            if (entry->SourceTableConstraintID() == AValue->ID()) {
                FSourceConstraints->Delete(i);
                delete entry;
                SetModified(true);
                return;
            }
        }
    RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST,
               {u"source constraint", IntegerToStr(AValue != nullptr ? AValue->ID() : 0)});
}

// Registers a foreign key with the key it points at. The foreign key must not be null, and should
// already be in its table, since the entry takes the table ID from there and records 0 without
// one.
THLVSourceConstraint* THLVConstraint::AddSourceConstraint(THLVConstraint* AForeignKey)
{
    if (FSourceConstraints == nullptr)
        MetadataError(u"Only primary key and unique constraints can be referenced by a foreign key", 0, 0);
    auto entry = std::make_unique<THLVSourceConstraint>(Config(), Catalog());
    // The plain pointer is taken before release, because the unique pointer is empty once the list
    // has the entry.
    THLVSourceConstraint* result = entry.get();
    FSourceConstraints->Add(entry.release());
    result->SetSourceTable(AForeignKey->Table());
    result->SetSourceTableConstraint(AForeignKey);
    return result;
}

// Tells what must be redone when this constraint replaces the old one. Both must be of the same
// type, since the old one's parts are used without a test; CheckConstraintTypeAlter refuses a
// change of type.
THLVAlterStates THLVConstraint::GetAlterState(THLVConstraint& AOldConstraint)
{
    FAltered = true;
    const THLVAlterStates keyChange = AlterStates({asRebuild, asRebuildIndexes, asConstraintsAltered,
                                                   asKeyConstraintAltered});
    switch (FConstraintType) {
    case HLV_CONSTRAINT_PRIMARY_KEY:
    case HLV_CONSTRAINT_UNIQUE:
        // Equal column IDs mean the constraint changed in name, message or the like, and no
        // rebuild is asked for. Different columns change the index, so rows and indexes are
        // rebuilt.
        return FConstraintColumns->Compare(*AOldConstraint.FConstraintColumns, true) ? AlterStateBit(asConstraintsAltered)
                                                                                      : keyChange;
    case HLV_CONSTRAINT_FOREIGN_KEY:
        if (!FConstraintColumns->Compare(*AOldConstraint.FConstraintColumns, true))
            return keyChange;
        // The foreign key's own columns are the same here, so a new target or action needs the key
        // to be checked again but no rebuild.
        if (FTargetTableID == AOldConstraint.FTargetTableID &&
            FTargetTableColumns->Compare(*AOldConstraint.FTargetTableColumns, true) &&
            FTargetTableConstraintID == AOldConstraint.FTargetTableConstraintID &&
            FUpdateAction == AOldConstraint.FUpdateAction && FDeleteAction == AOldConstraint.FDeleteAction)
            return AlterStateBit(asConstraintsAltered);
        return AlterStates({asConstraintsAltered, asKeyConstraintAltered});
    case HLV_CONSTRAINT_CHECK:
        return AOldConstraint.FCheckExpr != nullptr && FCheckExpr->Compare(*AOldConstraint.FCheckExpr)
                   ? AlterStateBit(asConstraintsAltered)
                   : AlterStates({asConstraintsAltered, asCheckConstraintAltered});
    default:
        return AlterStateBit(asConstraintsAltered);
    }
}

// Calls the given setter on the parts that exist for the present type. The check expression is not
// among them.
void THLVConstraint::PassFlag(void (THLVConfigObject::*ASetter)(bool), bool AValue)
{
    for (THLVConfigObject* part : std::initializer_list<THLVConfigObject*>{
             FConstraintColumns.get(), FSourceConstraints.get(), FTargetTableColumns.get()})
        if (part != nullptr)
            (part->*ASetter)(AValue);
}

// Marks the constraint modified on a real change. Unlike the flags below, this one is not handed
// on to the parts.
void THLVConstraint::SetHidden(bool AValue)
{
    if (AValue != Hidden()) {
        THLVCatalogObject::SetHidden(AValue);
        SetModified(true);
    }
}

void THLVConstraint::SetSystemObject(bool AValue)
{
    THLVCatalogObject::SetSystemObject(AValue);
    PassFlag(&THLVConfigObject::SetSystemObject, AValue);
}

void THLVConstraint::SetTemporary(bool AValue)
{
    THLVCatalogObject::SetTemporary(AValue);
    PassFlag(&THLVConfigObject::SetTemporary, AValue);
}

void THLVConstraint::SetTemporaryForSession(bool AValue)
{
    THLVCatalogObject::SetTemporaryForSession(AValue);
    PassFlag(&THLVConfigObject::SetTemporaryForSession, AValue);
}

THLVConfigObject* THLVConstraint::GetDependencyParentObject()
{
    THLVBaseTable* table = Table();
    return table != nullptr ? static_cast<THLVConfigObject*>(table) : this;
}

// Asks the schema's tables to register whatever refers to this constraint. Without a table or a
// schema there is nobody to ask, and nothing is built.
void THLVConstraint::BuildDependencies()
{
    THLVBaseTable* table = Table();
    THLVSchema* schema = SchemaOf(table);
    if (schema != nullptr)
        schema->Tables().AddDependentTo(this);
}

void THLVConstraint::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    if (AReferencedObject == nullptr)
        return;
    // A check expression has to be compiled before its references can be known. For the other
    // types this does nothing.
    Compile();
    if (FConstraintType == HLV_CONSTRAINT_PRIMARY_KEY || FConstraintType == HLV_CONSTRAINT_UNIQUE ||
        FConstraintType == HLV_CONSTRAINT_FOREIGN_KEY) {
        // The index must have the right ID and also be in this table's own list, since an index of
        // another table can have the same ID.
        bool depends = dynamic_cast<THLVIndex*>(AReferencedObject) != nullptr &&
                       AReferencedObject->ID() == FEnforcingIndexID && Table() != nullptr &&
                       Table()->Indexes().IndexOf(AReferencedObject) >= 0;
        // A foreign key depends on its target table and target key too. The key's ID counts only
        // together with its table's ID: constraint 2 of table 4 is not constraint 2 of table 9.
        if (FConstraintType == HLV_CONSTRAINT_FOREIGN_KEY && !depends) {
            if (dynamic_cast<THLVBaseTable*>(AReferencedObject) != nullptr)
                depends = AReferencedObject->ID() == FTargetTableID;
            else if (auto* key = dynamic_cast<THLVConstraint*>(AReferencedObject); key != nullptr)
                depends = key->ID() == FTargetTableConstraintID && key->Table() != nullptr &&
                          key->Table()->ID() == FTargetTableID;
        }
        if (depends)
            AReferencedObject->AddDependency(this);
        FConstraintColumns->AddDependentTo(AReferencedObject);
    }
}

void THLVConstraint::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    if (AReferencedObject == nullptr)
        return;
    // Read once at the start, as all matches are made against the old ID. ID 0 means that no
    // reference is set, so it is never matched and replaced.
    const int32_t id = AReferencedObject->ID();
    if (dynamic_cast<THLVIndex*>(AReferencedObject) != nullptr && id == FEnforcingIndexID && id != 0) {
        FEnforcingIndexID = ANewID;
        SetModified(true);
    }
    if (dynamic_cast<THLVBaseTable*>(AReferencedObject) != nullptr && id == FTargetTableID && id != 0) {
        FTargetTableID = ANewID;
        SetModified(true);
    }
    if (dynamic_cast<THLVConstraint*>(AReferencedObject) != nullptr && id == FTargetTableConstraintID && id != 0) {
        FTargetTableConstraintID = ANewID;
        SetModified(true);
    }
    // The parts test for themselves whether the object concerns them, so each existing one is
    // asked.
    for (THLVConfigObject* part : std::initializer_list<THLVConfigObject*>{
             FConstraintColumns.get(), FTargetTableColumns.get(), FSourceConstraints.get()})
        if (part != nullptr)
            part->UpdateReferenceID(AReferencedObject, ANewID);
}

void THLVConstraint::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    // A check expression follows a renamed column of its own table.
    THLVBaseTable* table = Table();
    // The column is sought by object in the table's list, so a column with the same name in
    // another table does not alter this expression.
    if (FCheckExpr == nullptr || table == nullptr || dynamic_cast<THLVColumn*>(AReferencedObject) == nullptr ||
        table->Columns().IndexOf(AReferencedObject) < 0)
        return;
    const String before = FCheckExpr->Expression();
    // Has to be called before the column takes its new name, because its current name is the one
    // being replaced. Comparing the text before and after keeps an expression that does not use
    // the column from being marked as modified.
    FCheckExpr->RenameSymbols(ttCOLUMNREF, AReferencedObject->GetName(), ANewName);
    if (FCheckExpr->Expression() != before)
        SetModified(true);
}

// An empty expression is skipped rather than compiled, so a check constraint can exist before its
// condition has been set.
void THLVConstraint::Compile()
{
    if (FCheckExpr != nullptr && !FCheckExpr->Expression().empty())
        FCheckExpr->Compile();
}

void THLVConstraint::Decompile()
{
    if (FCheckExpr != nullptr)
        FCheckExpr->Decompile();
}

// Forgets resolved objects but keeps their IDs, so the next access looks them up again.
void THLVConstraint::ResetDependencies()
{
    THLVCatalogObject::ResetDependencies();
    FEnforcingIndex = nullptr;
    FTargetTable = nullptr;
    FTargetTableConstraint = nullptr;
}

void THLVConstraint::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVCatalogObject::Assign(AFromObject, ACopyReferences);
    const auto* from = dynamic_cast<const THLVConstraint*>(&AFromObject);
    if (from == nullptr)
        return;
    // The parts are rebuilt to match the source before they are filled, which is why testing this
    // object's parts below is enough to know that the source has them too. The source must be
    // another object: CreateParts would empty it if it were this one.
    CreateParts(from->FConstraintType);
    FConstraintType = from->FConstraintType;
    if (FConstraintColumns != nullptr)
        FConstraintColumns->Assign(*from->FConstraintColumns, ACopyReferences);
    if (FSourceConstraints != nullptr)
        FSourceConstraints->Assign(*from->FSourceConstraints, ACopyReferences);
    if (FTargetTableColumns != nullptr)
        FTargetTableColumns->Assign(*from->FTargetTableColumns, ACopyReferences);
    // Just the text is copied, into an expression that is already bound to this constraint.
    if (FCheckExpr != nullptr)
        FCheckExpr->SetExpression(from->FCheckExpr->Expression());
    FEnforcingIndexID = from->FEnforcingIndexID;
    FTargetTableID = from->FTargetTableID;
    FTargetTableConstraintID = from->FTargetTableConstraintID;
    FUpdateAction = from->FUpdateAction;
    FDeleteAction = from->FDeleteAction;
    FErrorCode = from->FErrorCode;
    FErrorMessage = from->FErrorMessage;
}

bool THLVConstraint::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVCatalogObject::Compare(AObjectToCompare, ACompareID))
        return false;
    // Types are compared before anything else, as the cases below use the other constraint's parts
    // without a test. Source constraints take no part in the result, so a key stays equal when a
    // foreign key is added to it.
    const auto* other = dynamic_cast<const THLVConstraint*>(&AObjectToCompare);
    if (other == nullptr || FConstraintType != other->FConstraintType || FErrorCode != other->FErrorCode ||
        !SameTextNoCase(FErrorMessage, other->FErrorMessage))
        return false;
    switch (FConstraintType) {
    case HLV_CONSTRAINT_PRIMARY_KEY:
    case HLV_CONSTRAINT_UNIQUE:
        // Index IDs are meaningful within one catalog, so they count when comparing by ID and are
        // ignored when comparing by name.
        return FConstraintColumns->Compare(*other->FConstraintColumns, ACompareID) &&
               (!ACompareID || FEnforcingIndexID == other->FEnforcingIndexID);
    case HLV_CONSTRAINT_FOREIGN_KEY: {
        if (!FConstraintColumns->Compare(*other->FConstraintColumns, ACompareID))
            return false;
        if (ACompareID) {
            if (FEnforcingIndexID != other->FEnforcingIndexID || FTargetTableID != other->FTargetTableID ||
                FTargetTableConstraintID != other->FTargetTableConstraintID)
                return false;
        } else {
            auto* self = const_cast<THLVConstraint*>(this);
            auto* that = const_cast<THLVConstraint*>(other);
            // Resolving a target table may raise. In that case the stored table IDs are compared,
            // so an unresolved target does not break off the comparison.
            try {
                if (!SameTextNoCase(self->TargetTable()->GetName(), that->TargetTable()->GetName()))
                    return false;
            } catch (const EHLVException&) {
                if (FTargetTableID != other->FTargetTableID)
                    return false;
            }
        }
        return FTargetTableColumns->Compare(*other->FTargetTableColumns, ACompareID) &&
               FUpdateAction == other->FUpdateAction && FDeleteAction == other->FDeleteAction;
    }
    case HLV_CONSTRAINT_CHECK:
        return FCheckExpr->Compare(*other->FCheckExpr);
    default:
        return true;
    }
}

// Two primary keys are taken as the same constraint whatever their names, since a table can have
// just one. Other types follow the inherited rule.
bool THLVConstraint::Same(const THLVConfigObject& AObjectToCompare) const
{
    const auto* other = dynamic_cast<const THLVConstraint*>(&AObjectToCompare);
    if (other == nullptr || other->FConstraintType != FConstraintType)
        return false;
    if (FConstraintType == HLV_CONSTRAINT_PRIMARY_KEY)
        return true;
    return THLVCatalogObject::Same(AObjectToCompare);
}

// Load reads the fields in exactly this order, so any change here needs the same change there. The
// type is written first because it decides what follows.
void THLVConstraint::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVCatalogObject::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FConstraintType);
    switch (FConstraintType) {
    case HLV_CONSTRAINT_PRIMARY_KEY:
    case HLV_CONSTRAINT_UNIQUE:
        FConstraintColumns->Save(AStream, ACRCOnly);
        AStream.WriteInteger(FEnforcingIndexID);
        FSourceConstraints->Save(AStream, ACRCOnly);
        break;
    case HLV_CONSTRAINT_FOREIGN_KEY:
        FConstraintColumns->Save(AStream, ACRCOnly);
        AStream.WriteInteger(FEnforcingIndexID);
        AStream.WriteInteger(FTargetTableID);
        FTargetTableColumns->Save(AStream, ACRCOnly);
        AStream.WriteInteger(FTargetTableConstraintID);
        AStream.WriteInteger(FUpdateAction);
        AStream.WriteInteger(FDeleteAction);
        break;
    case HLV_CONSTRAINT_CHECK:
        FCheckExpr->Save(AStream);
        break;
    default:
        break;
    }
    AStream.WriteInteger(FErrorCode);
    AStream.WriteString(FErrorMessage);
}

void THLVConstraint::Load(THLVMemoryStream& AStream)
{
    THLVCatalogObject::Load(AStream);
    const int32_t type = ReadStreamInteger(*this, AStream);
    // The parts must exist before they can load themselves. An unknown type creates none and reads
    // no fields of its own; Validate reports it later.
    CreateParts(type);
    FConstraintType = type;
    switch (type) {
    case HLV_CONSTRAINT_PRIMARY_KEY:
    case HLV_CONSTRAINT_UNIQUE:
        FConstraintColumns->Load(AStream);
        FEnforcingIndexID = ReadStreamInteger(*this, AStream);
        FSourceConstraints->Load(AStream);
        // Keeps the next Validate from pruning the list that was just read.
        FSourceConstraints->SetLoaded(true);
        break;
    case HLV_CONSTRAINT_FOREIGN_KEY:
        FConstraintColumns->Load(AStream);
        FEnforcingIndexID = ReadStreamInteger(*this, AStream);
        FTargetTableID = ReadStreamInteger(*this, AStream);
        FTargetTableColumns->Load(AStream);
        FTargetTableConstraintID = ReadStreamInteger(*this, AStream);
        FUpdateAction = ReadStreamInteger(*this, AStream);
        FDeleteAction = ReadStreamInteger(*this, AStream);
        break;
    case HLV_CONSTRAINT_CHECK:
        NeedStreamBytes(*this, AStream, 4);
        FCheckExpr->Load(AStream);
        break;
    default:
        break;
    }
    // Streams with a lower version do not contain these two fields. Reading them anyway would
    // consume data that belongs to whatever comes next, so the members keep their present values.
    if (GetConfigVersion().Scaled >= 20400) {
        FErrorCode = ReadStreamInteger(*this, AStream);
        FErrorMessage = ReadStreamString(*this, AStream);
    }
}

void THLVConstraint::Validate()
{
    THLVCatalogObject::Validate();
    // The range test relies on the primary key having the lowest type number and the check
    // constraint the highest.
    if (FConstraintType < HLV_CONSTRAINT_PRIMARY_KEY || FConstraintType > HLV_CONSTRAINT_CHECK)
        MetadataError(u"The constraint type is invalid", 0, 0);
    if (FSourceConstraints != nullptr) {
        // The order matters: the flag must still be set while the list is validated, and is
        // cleared afterwards so that later validations do prune.
        FSourceConstraints->Validate();
        FSourceConstraints->SetLoaded(false);
    }
    // Cascade, Set Null and Set Default can be stored and named in SQL text, but a foreign key
    // that uses one is rejected here.
    if (FConstraintType == HLV_CONSTRAINT_FOREIGN_KEY &&
        ((FUpdateAction != HLV_ACTION_NO_ACTION && FUpdateAction != HLV_ACTION_RESTRICT) ||
         (FDeleteAction != HLV_ACTION_NO_ACTION && FDeleteAction != HLV_ACTION_RESTRICT)))
        MetadataError(u"The constraint update or delete action is invalid or not supported", 0, 0);
}

// Gives quoted names separated by commas, such as "ID", "Region". A missing or empty list gives an
// empty text.
String THLVConstraint::ColumnListSQL(THLVConfigObjects* AList) const
{
    String result;
    for (int32_t i = 0; AList != nullptr && i < AList->Count(); ++i) {
        if (i > 0)
            result += u", ";
        result += AList->Objects(i)->GetCreateSQL(false, false, false);
    }
    return result;
}

// A foreign key might read FOREIGN KEY ("CustID") REFERENCES "Customer" ("ID"), then on a new line
// ON UPDATE NO ACTION ON DELETE RESTRICT. The target table must be resolvable, or building the
// text raises.
String THLVConstraint::GetDefinitionSQL(bool AIncludeDescription)
{
    String result = UpperText(GetCreateConstraintTypeName());
    // Relies on the foreign key type lying between primary key and unique, and on the check type
    // lying outside that range; a check constraint has no columns to list.
    if (FConstraintType >= HLV_CONSTRAINT_PRIMARY_KEY && FConstraintType <= HLV_CONSTRAINT_UNIQUE)
        result += u" (" + ColumnListSQL(FConstraintColumns.get()) + u")";
    if (FConstraintType == HLV_CONSTRAINT_FOREIGN_KEY)
        result += u" REFERENCES " + Quoted(TargetTable()->GetName()) + u" (" +
                  ColumnListSQL(FTargetTableColumns.get()) + u")" + CRLF + u"   ON UPDATE " +
                  UpperText(GetCreateActionName(FUpdateAction)) + u" ON DELETE " +
                  UpperText(GetCreateActionName(FDeleteAction));
    if (FConstraintType == HLV_CONSTRAINT_CHECK)
        result += u" " + FCheckExpr->Expression();
    // The message is written only along with a nonzero code. The inner parentheses are needed:
    // CRLF is a plain pointer and cannot be added to a literal, so a String has to be formed
    // first.
    if (FErrorCode != 0)
        result += CRLF + (u"ERROR CODE " + IntegerToStr(FErrorCode) + u" MESSAGE " +
                          QuoteString(TrimSQL(FErrorMessage), u'\''));
    if (AIncludeDescription && !Description().empty())
        result += CRLF + (u"DESCRIPTION " + QuoteString(TrimSQL(Description()), u'\''));
    return result;
}

// Asked for dependent objects alone, it returns foreign keys as ADD CONSTRAINT clauses and nothing
// for other types. Otherwise foreign keys are left out unless dependents are included. A caller
// can thus create the tables first and add the foreign keys once their targets exist.
String THLVConstraint::GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool /*ARestricted*/)
{
    const bool foreign = FConstraintType == HLV_CONSTRAINT_FOREIGN_KEY;
    if (ADependentObjectsOnly)
        return foreign ? u"ADD CONSTRAINT " + Quoted(GetName()) + u" " + GetDefinitionSQL(true) : String();
    if (foreign && !AIncludeDependentObjects)
        return {};
    return u"CONSTRAINT " + Quoted(GetName()) + u" " + GetDefinitionSQL(true);
}

// Mirrors GetCreateSQL: an empty text means that this constraint has no part in the requested
// pass, so callers must expect it.
String THLVConstraint::GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly)
{
    const bool foreign = FConstraintType == HLV_CONSTRAINT_FOREIGN_KEY;
    if ((ADependentObjectsOnly && !foreign) || (foreign && !AIncludeDependentObjects))
        return {};
    return u"DROP CONSTRAINT " + Quoted(GetName());
}

// Difference 0 adds this constraint and 2 drops it; any other value changes it into AOtherObject.
// The text is cleared first, so it stays empty when the two are equal or the other object is not a
// constraint.
void THLVConstraint::BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                                   char16_t /*AStatementTerminator*/)
{
    FAlterSQL.clear();
    if (ADifferenceType == 0) {
        // Dependents are included here and in the drop below, as a foreign key would otherwise
        // yield no text.
        FAlterSQL = u"ADD " + GetCreateSQL(true, false, false);
        return;
    }
    if (ADifferenceType == 2) {
        FAlterSQL = GetDropSQL(true, false);
        return;
    }
    auto* wanted = dynamic_cast<THLVConstraint*>(AOtherObject);
    if (wanted == nullptr || Compare(*wanted, false))
        return;
    // The wanted description is written even when it is empty, which removes an existing one. It
    // is appended separately, so the definition is requested without it and it does not appear
    // twice.
    const String description = Description() != wanted->Description()
                                   ? CRLF + (u"DESCRIPTION " + QuoteString(TrimSQL(wanted->Description()), u'\''))
                                   : String();
    // Primary keys are paired regardless of name, so theirs can differ. The rename comes first
    // because the following clause uses the new name: RENAME CONSTRAINT "PK_Old" TO "PK_New", then
    // ALTER CONSTRAINT "PK_New" AS PRIMARY KEY.
    if (FConstraintType == HLV_CONSTRAINT_PRIMARY_KEY && !SameTextNoCase(GetName(), wanted->GetName()))
        FAlterSQL = u"RENAME CONSTRAINT " + Quoted(GetName()) + u" TO " + Quoted(wanted->GetName()) + u"," + CRLF;
    FAlterSQL += u"ALTER CONSTRAINT " + Quoted(wanted->GetName()) + u" AS " + wanted->GetDefinitionSQL(false) +
                 description;
}

// Lets a primary key match another one under a different name, in line with THLVConstraint::Same.
// A difference in name then becomes a rename in BuildAlterSQL instead of a drop and an add.
bool THLVConstraints::NamesMatch(THLVConfigObject* AObject, THLVConfigObject* AMember) const
{
    if (THLVConfigObjects::NamesMatch(AObject, AMember))
        return true;
    const auto* a = dynamic_cast<const THLVConstraint*>(AObject);
    const auto* b = dynamic_cast<const THLVConstraint*>(AMember);
    return a != nullptr && b != nullptr && a->ConstraintType() == HLV_CONSTRAINT_PRIMARY_KEY &&
           b->ConstraintType() == HLV_CONSTRAINT_PRIMARY_KEY;
}

} // namespace hlv
