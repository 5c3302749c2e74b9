// Indexes and index columns: key size and page size, validation, stream forms, dependencies, comparison, alter
// states, SQL text and the look-up of the index that serves a column reference.
#include <algorithm>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Implements indexes, their key columns and the list that holds them, for ordinary and text
// indexes. References are stored as IDs; the matching pointers are found on demand by climbing to
// the list's columns or constraints, and the ID setters, Assign and Load clear them. Key and page
// sizes are derived from the source columns or the word length and checked by Validate. Text
// indexes follow rules of their own for collation, size, stream fields and SQL clauses. The list
// also finds an index for a column reference: the one with the smallest key among ordinary
// indexes, the first match among text indexes.
template <typename T>
void StoreChangedIndexValue(THLVConfigObject& AObject, T& AField, const T& AValue)
{
    // An equal value is not stored again and leaves the modified flag alone.
    if (AField != AValue) {
        AField = AValue;
        AObject.SetModified(true);
    }
}

// Null gives false, so the result of TrySourceColumn can be passed straight in.
bool IsCharacterOrClob(const THLVColumn* AColumn)
{
    return AColumn != nullptr && (AColumn->DataType() == HLV_TYPE_CHAR ||
                                  (AColumn->DataType() == HLV_TYPE_BLOB && AColumn->SubType() == HLV_SUBTYPE_CLOB));
}

String Quoted(const String& AName) { return QuoteString(AName, u'"'); }

// The source column of an index column, or nullptr when it cannot be resolved (no column list, unknown ID).
THLVColumn* TrySourceColumn(THLVIndexColumn& AColumn)
{
    // Turns the error into null for callers that can do without the column, such as the SQL text
    // and the dependency code. Validate calls SourceColumn directly, so there the error gets out.
    try {
        return AColumn.SourceColumn();
    } catch (const EHLVException&) {
        return nullptr;
    }
}

// These names are compared without regard to case, and they count only for hidden indexes.
const char16_t* const ResultSetIndexNames[] = {u"__OrderBy", u"__Distinct", u"__GroupBy"};

} // namespace

// ---- Index columns --------------------------------------------------------------------------------------------------

THLVIndex* THLVIndexColumn::OwnerIndex() const
{
    // The climb has two steps: the parent is the list of index columns, and that list's parent is
    // the index. A null at either step gives null.
    const THLVConfigObject* list = Parent();
    return list != nullptr ? dynamic_cast<THLVIndex*>(list->Parent()) : nullptr;
}

// Goes from the index column through its index to the index list, which knows the columns. A break
// in the chain gives null, so callers test for it before resolving an ID.
THLVColumns* THLVIndexColumn::SourceColumns() const
{
    THLVIndex* index = OwnerIndex();
    THLVIndexes* indexes = index != nullptr ? index->OwnerIndexes() : nullptr;
    return indexes != nullptr ? indexes->Columns() : nullptr;
}

// Tries the cached column, then a look-up by ID that does not raise, then the base name. An index
// column therefore shows the new name once its source column has been renamed.
String THLVIndexColumn::GetName() const
{
    if (FSourceColumn != nullptr)
        return FSourceColumn->GetName();
    if (THLVColumns* columns = SourceColumns(); columns != nullptr)
        if (THLVConfigObject* column = columns->FindByID(FSourceColumnID, false); column != nullptr)
            return column->GetName();
    return THLVCatalogObject::GetName();
}

// Resolves the ID once and keeps the pointer. A missing column list or an unknown ID raises, so
// callers may use the result without a null test.
THLVColumn* THLVIndexColumn::SourceColumn()
{
    if (FSourceColumn == nullptr) {
        THLVColumns* columns = SourceColumns();
        if (columns == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"column", IntegerToStr(FSourceColumnID)});
        FSourceColumn = static_cast<THLVColumn*>(columns->FindByID(FSourceColumnID, true));
    }
    return FSourceColumn;
}

void THLVIndexColumn::SetSourceColumn(THLVColumn* AValue)
{
    // The pointer is stored even when the ID is the same, so a new object for the same column
    // replaces the old one without touching the collation. Null clears only the pointer; the ID
    // stays and serves the next look-up.
    FSourceColumn = AValue;
    HLVDefinitionChanged();
    if (AValue == nullptr || AValue->ID() == FSourceColumnID)
        return;
    FSourceColumnID = AValue->ID();
    // A character or CLOB column hands its collation on, and a text index adds the ignore-case
    // flag to it. For other types FCollation stays as it was.
    if (IsCharacterOrClob(AValue)) {
        FCollation = AValue->Collation();
        if (THLVIndex* index = OwnerIndex(); index != nullptr && index->IndexType() == HLV_INDEX_TEXT)
            FCollation |= HLV_COLLATION_IGNORE_CASE;
    }
    // Marks the collation as inherited, which lets ResetCollation follow later changes of the
    // source column. SetCollation ends this.
    FDefaultCollation = true;
    SetModified(true);
}

// The cached pointer belongs to the old ID and must go with it, or SourceColumn would keep
// returning the former column. Unlike SetSourceColumn, this takes over no collation.
void THLVIndexColumn::SetSourceColumnID(int32_t AValue)
{
    if (AValue != FSourceColumnID) {
        FSourceColumnID = AValue;
        FSourceColumn = nullptr;
        SetModified(true);
    }
}

void THLVIndexColumn::SetCollation(int32_t AValue)
{
    // A source column known to hold no text makes the call do nothing. If the source cannot be
    // resolved yet, the value is stored unchecked.
    THLVColumn* column = SourceColumns() != nullptr ? TrySourceColumn(*this) : nullptr;
    if (column != nullptr && !IsCharacterOrClob(column))
        return;
    // Setting the collation already held keeps the inherited state, so the index column goes on
    // following its source.
    if (AValue != FCollation) {
        FCollation = AValue;
        FDefaultCollation = false;
        SetModified(true);
    }
}

void THLVIndexColumn::SetDescending(bool AValue) { StoreChangedIndexValue(*this, FDescending, AValue); }

// Only an index column that uses the given column's ID reacts. If that column holds no text, the
// collation returns to 0 and counts as inherited; otherwise the new collation reaches only index
// columns that still inherit theirs.
void THLVIndexColumn::ResetCollation(THLVColumn* AColumnToReset)
{
    if (AColumnToReset == nullptr || AColumnToReset->ID() != FSourceColumnID)
        return;
    if (!IsCharacterOrClob(AColumnToReset)) {
        FCollation = 0;
        FDefaultCollation = true;
        SetModified(true);
    } else if (FDefaultCollation) {
        int32_t collation = AColumnToReset->Collation();
        // Must apply the same rule as SetSourceColumn. Without the flag here, a reset would change
        // a text index whose source collation had stayed the same.
        if (THLVIndex* index = OwnerIndex(); index != nullptr && index->IndexType() == HLV_INDEX_TEXT)
            collation |= HLV_COLLATION_IGNORE_CASE;
        StoreChangedIndexValue(*this, FCollation, collation);
    }
}

void THLVIndexColumn::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVCatalogObject::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVIndexColumn*>(&AFromObject); from != nullptr) {
        FSourceColumnID = from->FSourceColumnID;
        FCollation = from->FCollation;
        FDefaultCollation = from->FDefaultCollation;
        FDescending = from->FDescending;
        // The source object's pointer may lead into another table's columns. Clearing it makes the
        // next SourceColumn call look the ID up in this index's own list.
        FSourceColumn = nullptr;
    }
}

// With IDs the source column IDs must match. Without them the names are compared, so indexes of
// two tables can be equal although their columns are numbered differently.
bool THLVIndexColumn::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    const auto* other = dynamic_cast<const THLVIndexColumn*>(&AObjectToCompare);
    if (other == nullptr)
        return false;
    if (ACompareID ? FSourceColumnID != other->FSourceColumnID : !SameTextNoCase(GetName(), other->GetName()))
        return false;
    return FCollation == other->FCollation && FDefaultCollation == other->FDefaultCollation &&
           FDescending == other->FDescending;
}

void THLVIndexColumn::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVCatalogObject::Save(AStream, ACRCOnly);
    // The checksum form has the source column's name in place of its ID and leaves out the
    // direction and the inherited flag.
    if (ACRCOnly) {
        AStream.WriteString(GetName());
        AStream.WriteInteger(FCollation);
        return;
    }
    AStream.WriteInteger(FSourceColumnID);
    AStream.WriteInteger(FCollation);
    AStream.WriteBoolean(FDefaultCollation);
    AStream.WriteBoolean(FDescending);
}

void THLVIndexColumn::Load(THLVMemoryStream& AStream)
{
    THLVCatalogObject::Load(AStream);
    // Two integers and two booleans: 4 + 4 + 1 + 1 = 10 bytes.
    NeedStreamBytes(*this, AStream, 10);
    FSourceColumnID = AStream.ReadInteger();
    FCollation = AStream.ReadInteger();
    FDefaultCollation = AStream.ReadBoolean();
    FDescending = AStream.ReadBoolean();
    FSourceColumn = nullptr;
}

void THLVIndexColumn::Validate()
{
    THLVCatalogObject::Validate();
    THLVIndex* index = OwnerIndex();
    // A column added before its source column is set is checked when the index is validated again.
    if (index == nullptr || SourceColumns() == nullptr || (FSourceColumnID == 0 && FSourceColumn == nullptr))
        return;
    THLVColumn* column = SourceColumn();
    // A text index takes only character and CLOB columns, an ordinary one refuses blobs. A CHAR
    // column can therefore be in either kind, a CLOB only in a text index.
    if (index->IndexType() == HLV_INDEX_TEXT) {
        if (!IsCharacterOrClob(column))
            index->MetadataError(u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index",
                                 0, 0);
    } else if (column->DataType() == HLV_TYPE_BLOB)
        index->MetadataError(u"BLOB columns cannot be included in a non-text index", 0, 0);
}

String THLVIndexColumn::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/,
                                     bool /*ARestricted*/)
{
    String result = Quoted(GetName());
    // An unresolved source column just leaves out the COLLATE clause, so SQL text can still be
    // made for an index outside a table.
    if (SourceColumns() != nullptr && IsCharacterOrClob(TrySourceColumn(*this)))
        result += u" COLLATE " + Quoted(GetInformationCollationName(FCollation));
    if (FDescending)
        result += u" DESC";
    return result;
}

// Passes the question on to the index, which answers with the object above its list; an index
// column without an index answers for itself.
THLVConfigObject* THLVIndexColumn::GetDependencyParentObject()
{
    THLVIndex* index = OwnerIndex();
    return index != nullptr ? index->GetDependencyParentObject() : this;
}

void THLVIndexColumn::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    THLVIndex* index = OwnerIndex();
    if (index == nullptr || AReferencedObject == nullptr || index->Hidden())
        return;
    // An equal ID is not enough, since a column of another table can have the same number; the
    // resolved source must be the very same object. The dependency is recorded for the index, not
    // for the index column.
    if (dynamic_cast<THLVColumn*>(AReferencedObject) != nullptr && AReferencedObject->ID() == FSourceColumnID &&
        SourceColumns() != nullptr && TrySourceColumn(*this) == AReferencedObject)
        AReferencedObject->AddDependency(index);
}

// The match uses the object's current ID, so this must run before the object itself takes ANewID;
// afterwards the stored number would no longer be found.
void THLVIndexColumn::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    if (dynamic_cast<THLVColumn*>(AReferencedObject) != nullptr && AReferencedObject->ID() == FSourceColumnID) {
        FSourceColumnID = ANewID;
        SetModified(true);
    }
}

THLVConfigObject* THLVIndexColumns::NewObjectInstance() { return new THLVIndexColumn(Config(), Catalog()); }

int32_t THLVIndexColumns::KeySize()
{
    const auto* index = dynamic_cast<const THLVIndex*>(Parent());
    // For a text index the size follows from the word length and not from the columns: with 2-byte
    // characters and a word length of 30 it is 2 * 30 + 3 = 63.
    if (index != nullptr && index->IndexType() == HLV_INDEX_TEXT)
        return CharacterSetCharSize(CatalogCharacterSet()) * index->TextWordLength() + 3;
    int32_t size = 0;
    // Sums the index sizes of the source columns. One that cannot be resolved raises, and an empty
    // list gives 0.
    for (int32_t i = 0; i < Count(); ++i)
        size += GetIndexColumn(i)->SourceColumn()->IndexSize();
    return size;
}

// A key size of 20 gives 4 * (20 + 10) + 11 = 131, rounded up to 136. Validate holds the owner's
// page size against this result.
int32_t THLVIndexColumns::RequiredPageSize() { return RoundUpToMultiple(4 * (KeySize() + 10) + 11, 8); }

// ---- Indexes --------------------------------------------------------------------------------------------------------

THLVIndex::THLVIndex(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog)
    : THLVCatalogObject(AOwnerConfig, AOwnerCatalog),
      FIndexColumns(std::make_unique<THLVIndexColumns>(AOwnerConfig, AOwnerCatalog))
{
    // OwnerIndex, and through it the look-up of source columns, climbs by this parent, so it is
    // set before columns can be added.
    FIndexColumns->SetParent(this);
    HLVDefinitionChanged();
}

THLVIndex::~THLVIndex() = default;

THLVIndexes* THLVIndex::OwnerIndexes() const { return dynamic_cast<THLVIndexes*>(Parent()); }

// A visible index does not count, even if it bears one of the listed names.
bool THLVIndex::ResultSetIndex() const
{
    if (!Hidden())
        return false;
    for (const char16_t* name : ResultSetIndexNames)
        if (SameTextNoCase(GetName(), name))
            return true;
    return false;
}

void THLVIndex::SetIndexType(int32_t AValue)
{
    // The flag follows from the type. Load and Validate derive it again in the same way, which is
    // why Save does not write it.
    FUniqueKeys = AValue == HLV_INDEX_PRIMARY_KEY;
    StoreChangedIndexValue(*this, FIndexType, AValue);
}

void THLVIndex::SetTextWordLength(int32_t AValue) { StoreChangedIndexValue(*this, FTextWordLength, AValue); }

// A different ID makes the cached constraint wrong, so it is dropped before the new ID is stored;
// the same ID keeps it.
void THLVIndex::SetOwnerConstraintID(int32_t AValue)
{
    if (AValue != FOwnerConstraintID)
        FOwnerConstraint = nullptr;
    StoreChangedIndexValue(*this, FOwnerConstraintID, AValue);
}

// ID 0 means that no constraint owns the index and gives null. A constraint that is not found
// raises, except while the owner is in maintenance or when the index is in no list, so callers
// must allow for null even with an ID set.
THLVConfigObject* THLVIndex::OwnerConstraint()
{
    if (FOwnerConstraint == nullptr && FOwnerConstraintID != 0) {
        THLVIndexes* indexes = OwnerIndexes();
        if (indexes == nullptr)
            return nullptr;
        FOwnerConstraint = indexes->FindOwnerConstraint(FOwnerConstraintID);
        if (FOwnerConstraint == nullptr && !indexes->OwnerInMaintenance())
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST,
                       {u"constraint", IntegerToStr(FOwnerConstraintID)});
    }
    return FOwnerConstraint;
}

// Pointer and ID change together; null stores ID 0, which reads as no owner.
void THLVIndex::SetOwnerConstraint(THLVConfigObject* AValue)
{
    FOwnerConstraint = AValue;
    StoreChangedIndexValue(*this, FOwnerConstraintID, AValue != nullptr ? AValue->ID() : 0);
}

void THLVIndex::SetTextFilterTypeColumnID(int32_t AValue)
{
    if (AValue != FTextFilterTypeColumnID)
        FTextFilterTypeColumn = nullptr;
    StoreChangedIndexValue(*this, FTextFilterTypeColumnID, AValue);
}

// Stricter than OwnerConstraint: with an ID set, a missing column list or an unknown column
// raises. A null result therefore means that no filter type column is set.
THLVColumn* THLVIndex::TextFilterTypeColumn()
{
    if (FTextFilterTypeColumn == nullptr && FTextFilterTypeColumnID != 0) {
        THLVIndexes* indexes = OwnerIndexes();
        THLVColumns* columns = indexes != nullptr ? indexes->Columns() : nullptr;
        if (columns == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST,
                       {u"column", IntegerToStr(FTextFilterTypeColumnID)});
        FTextFilterTypeColumn = static_cast<THLVColumn*>(columns->FindByID(FTextFilterTypeColumnID, true));
    }
    return FTextFilterTypeColumn;
}

void THLVIndex::SetTextFilterTypeColumn(THLVColumn* AValue)
{
    FTextFilterTypeColumn = AValue;
    StoreChangedIndexValue(*this, FTextFilterTypeColumnID, AValue != nullptr ? AValue->ID() : 0);
}

void THLVIndex::SetWordGeneratorName(const String& AValue)
{
    // A name that differs only in letter case keeps the stored spelling and does not mark the
    // index modified.
    if (!SameTextNoCase(AValue, FWordGeneratorName) || AValue.empty() != FWordGeneratorName.empty()) {
        FWordGeneratorName = AValue;
        SetModified(true);
    }
}

void THLVIndex::SetWordGeneratorID(int32_t AValue) { StoreChangedIndexValue(*this, FWordGeneratorID, AValue); }

// An empty name stands for "Default". The SQL text uses this resolved form, so going from an empty
// name to "Default" puts no WORD GENERATOR clause into an ALTER statement.
String THLVIndex::ResolvedWordGeneratorName() const
{
    return FWordGeneratorName.empty() ? String(u"Default") : FWordGeneratorName;
}

THLVAlterStates THLVIndex::GetAlterState(THLVIndex& AOldIndex)
{
    FAltered = true;
    THLVAlterStates result = AlterStateBit(asIndexAltered);
    // The key columns are compared by ID, collation and direction. A difference there calls for a
    // rebuild, while a new description alone leaves just the altered state.
    if (!FIndexColumns->Compare(*AOldIndex.FIndexColumns, true))
        result |= AlterStateBit(asRebuildIndex);
    // These settings decide what a text index contains, so a change in one of them also asks for a
    // rebuild. For other types they are not looked at.
    if (FIndexType == HLV_INDEX_TEXT &&
        (FTextWordLength != AOldIndex.FTextWordLength ||
         FTextFilterTypeColumnID != AOldIndex.FTextFilterTypeColumnID ||
         FWordGeneratorID != AOldIndex.FWordGeneratorID ||
         !SameTextNoCase(FWordGeneratorName, AOldIndex.FWordGeneratorName)))
        result |= AlterStateBit(asRebuildIndex);
    return result;
}

void THLVIndex::ResetCollation(THLVColumn* AColumnToReset)
{
    for (int32_t i = 0; i < FIndexColumns->Count(); ++i)
        FIndexColumns->GetIndexColumn(i)->ResetCollation(AColumnToReset);
}

void THLVIndex::SetHidden(bool AValue)
{
    if (AValue != Hidden()) {
        THLVCatalogObject::SetHidden(AValue);
        SetModified(true);
    }
}

// The column list has a state of its own, so the setting is passed on to keep both in step. The
// two temporary setters below do the same.
void THLVIndex::SetSystemObject(bool AValue)
{
    THLVCatalogObject::SetSystemObject(AValue);
    FIndexColumns->SetSystemObject(AValue);
}

void THLVIndex::SetTemporary(bool AValue)
{
    THLVCatalogObject::SetTemporary(AValue);
    FIndexColumns->SetTemporary(AValue);
}

void THLVIndex::SetTemporaryForSession(bool AValue)
{
    THLVCatalogObject::SetTemporaryForSession(AValue);
    FIndexColumns->SetTemporaryForSession(AValue);
}

void THLVIndex::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVCatalogObject::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVIndex*>(&AFromObject); from != nullptr) {
        FIndexType = from->FIndexType;
        FUniqueKeys = from->FUniqueKeys;
        FTextWordLength = from->FTextWordLength;
        FOwnerConstraintID = from->FOwnerConstraintID;
        FTextFilterTypeColumnID = from->FTextFilterTypeColumnID;
        FWordGeneratorID = from->FWordGeneratorID;
        FWordGeneratorName = from->FWordGeneratorName;
        // Only the IDs are taken over. The pointers are found again through this index's own list
        // when they are next asked for.
        FOwnerConstraint = nullptr;
        FTextFilterTypeColumn = nullptr;
        FIndexColumns->Assign(*from->FIndexColumns, ACopyReferences);
    }
}

bool THLVIndex::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVCatalogObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVIndex*>(&AObjectToCompare);
    if (other == nullptr || FIndexType != other->FIndexType ||
        !FIndexColumns->Compare(*other->FIndexColumns, ACompareID))
        return false;
    // Constraint IDs can differ between two otherwise equal tables, so they are skipped when IDs
    // do not count.
    if (ACompareID && FOwnerConstraintID != other->FOwnerConstraintID)
        return false;
    if (FTextWordLength != other->FTextWordLength)
        return false;
    if (ACompareID) {
        if (FTextFilterTypeColumnID != other->FTextFilterTypeColumnID || FWordGeneratorID != other->FWordGeneratorID)
            return false;
    } else if (FTextFilterTypeColumnID != 0 && other->FTextFilterTypeColumnID != 0) {
        // Resolving a filter column fills its cached pointer, which needs access that a const
        // method does not have. The compared values stay the same.
        auto* self = const_cast<THLVIndex*>(this);
        auto* that = const_cast<THLVIndex*>(other);
        THLVColumn* mine = nullptr;
        THLVColumn* theirs = nullptr;
        // A filter column that cannot be resolved ends only the name check, not the comparison:
        // with either pointer null, this point is passed over.
        try {
            mine = self->TextFilterTypeColumn();
            theirs = that->TextFilterTypeColumn();
        } catch (const EHLVException&) {
        }
        if (mine != nullptr && theirs != nullptr && !SameTextNoCase(mine->GetName(), theirs->GetName()))
            return false;
    }
    return SameTextNoCase(FWordGeneratorName, other->FWordGeneratorName);
}

void THLVIndex::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVCatalogObject::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FIndexType);
    FIndexColumns->Save(AStream, ACRCOnly);
    // The checksum form holds the type, the columns and, for a text index, the word length. The
    // constraint, filter column and word generator stay out.
    if (ACRCOnly) {
        if (FIndexType == HLV_INDEX_TEXT)
            AStream.WriteInteger(FTextWordLength);
        return;
    }
    // The rest depends on the type: the range from primary key to unique carries a constraint ID,
    // a text index its own settings, and other types nothing more. The range test relies on the
    // order of the HLV_INDEX values.
    if (FIndexType >= HLV_INDEX_PRIMARY_KEY && FIndexType <= HLV_INDEX_UNIQUE)
        AStream.WriteInteger(FOwnerConstraintID);
    else if (FIndexType == HLV_INDEX_TEXT) {
        AStream.WriteInteger(FTextWordLength);
        AStream.WriteInteger(FTextFilterTypeColumnID);
        // From 20300 on the word generator is stored by name, before that by ID. Load branches on
        // the same limit, so both sides need the same catalog version.
        if (FIndexColumns->CatalogVersion().Scaled >= 20300)
            AStream.WriteString(FWordGeneratorName);
        else
            AStream.WriteInteger(FWordGeneratorID);
    }
}

void THLVIndex::Load(THLVMemoryStream& AStream)
{
    THLVCatalogObject::Load(AStream);
    // The type comes first in the stream because it decides which fields follow the columns.
    FIndexType = ReadStreamInteger(*this, AStream);
    FUniqueKeys = FIndexType == HLV_INDEX_PRIMARY_KEY;
    FIndexColumns->Load(AStream);
    FOwnerConstraint = nullptr;
    FTextFilterTypeColumn = nullptr;
    if (FIndexType >= HLV_INDEX_PRIMARY_KEY && FIndexType <= HLV_INDEX_UNIQUE)
        FOwnerConstraintID = ReadStreamInteger(*this, AStream);
    else if (FIndexType == HLV_INDEX_TEXT) {
        FTextWordLength = ReadStreamInteger(*this, AStream);
        FTextFilterTypeColumnID = ReadStreamInteger(*this, AStream);
        if (FIndexColumns->CatalogVersion().Scaled >= 20300)
            FWordGeneratorName = ReadStreamString(*this, AStream);
        else
            FWordGeneratorID = ReadStreamInteger(*this, AStream);
    }
}

void THLVIndex::Validate()
{
    THLVCatalogObject::Validate();
    FIndexColumns->Validate();
    THLVIndexes* indexes = OwnerIndexes();
    // The page size test resolves every source column. An index with a column whose ID is still 0
    // is left out of it, since the look-up would raise.
    bool columnsSet = true;
    for (int32_t i = 0; i < FIndexColumns->Count(); ++i)
        columnsSet = columnsSet && FIndexColumns->GetIndexColumn(i)->SourceColumnID() != 0;
    if (indexes != nullptr && indexes->Columns() != nullptr && columnsSet) {
        const int32_t pageSize = indexes->OwnerIndexPageSize();
        const int32_t required = FIndexColumns->RequiredPageSize();
        // An owner page size of 0 or less switches the test off. A key size of 100 needs 4 * 110 +
        // 11 = 451, rounded up to 456, so a page of 448 is refused.
        if (pageSize > 0 && pageSize < required)
            MetadataError(FormatText(u"The index page size is below the required of %s", {IntegerToStr(required)}),
                          0, 0);
    }
    FUniqueKeys = FIndexType == HLV_INDEX_PRIMARY_KEY;
    if (FIndexType != HLV_INDEX_TEXT)
        return;
    // Word lengths from 1 to 1024 pass, both ends included. Other index types have already
    // returned and are not held to this.
    if (FTextWordLength < 1)
        MetadataError(FormatText(u"The word size is below the minimum of %s", {u"1"}), 0, 0);
    if (FTextWordLength > 1024)
        MetadataError(FormatText(u"The word size is above the maximum of %s", {u"1024"}), 0, 0);
    // The result can be used without a null test: the ID is not 0 and the column list exists, so
    // the call returns a column or raises.
    if (FTextFilterTypeColumnID != 0 && indexes != nullptr && indexes->Columns() != nullptr &&
        TextFilterTypeColumn()->DataType() != HLV_TYPE_CHAR)
        MetadataError(u"The text filter type column must be a CHAR column", 0, 0);
}

// An index owned by a constraint is treated like a system object, whatever its own flag says.
void THLVIndex::CheckSystemObject()
{
    if (FOwnerConstraintID != 0 || SystemObject())
        SystemObjectError();
}

// Dependencies count for the parent of the index list; an index without a list, or in a list
// without a parent, stands for itself.
THLVConfigObject* THLVIndex::GetDependencyParentObject()
{
    THLVIndexes* indexes = OwnerIndexes();
    return indexes != nullptr && indexes->Parent() != nullptr ? indexes->Parent() : this;
}

void THLVIndex::BuildDependencies()
{
    if (THLVIndexes* indexes = OwnerIndexes(); indexes != nullptr)
        indexes->BuildDependenciesOf(this);
}

void THLVIndex::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    // Only plain and text indexes register dependencies here; the other types add none.
    if (FIndexType != HLV_INDEX_PLAIN && FIndexType != HLV_INDEX_TEXT)
        return;
    for (int32_t i = 0; i < FIndexColumns->Count(); ++i)
        FIndexColumns->GetIndexColumn(i)->AddDependentTo(AReferencedObject);
    // The filter type column need not be among the key columns, so the loop above can miss it.
    if (FIndexType == HLV_INDEX_TEXT && AReferencedObject != nullptr && FTextFilterTypeColumnID != 0 &&
        dynamic_cast<THLVColumn*>(AReferencedObject) != nullptr &&
        AReferencedObject->ID() == FTextFilterTypeColumnID)
        AReferencedObject->AddDependency(this);
}

void THLVIndex::UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID)
{
    for (int32_t i = 0; i < FIndexColumns->Count(); ++i)
        FIndexColumns->GetIndexColumn(i)->UpdateReferenceID(AReferencedObject, ANewID);
    if (dynamic_cast<THLVColumn*>(AReferencedObject) != nullptr && FTextFilterTypeColumnID != 0 &&
        AReferencedObject->ID() == FTextFilterTypeColumnID) {
        FTextFilterTypeColumnID = ANewID;
        SetModified(true);
    }
}

// Word generators are held by name, so the stored text has to change with them. The call must come
// while the object still has its old name, or the match fails. Columns are held by ID and need
// nothing here.
void THLVIndex::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    // A text index follows its word generator's new name.
    if (FIndexType == HLV_INDEX_TEXT && AReferencedObject != nullptr &&
        AReferencedObject->GetTypeName() == u"word generator" &&
        SameTextNoCase(AReferencedObject->GetName(), FWordGeneratorName)) {
        FWordGeneratorName = ANewName;
        SetModified(true);
    }
}

void THLVIndex::DropReference(THLVConfigObject* AReferencedObject)
{
    if (FIndexType == HLV_INDEX_TEXT && AReferencedObject != nullptr &&
        AReferencedObject->GetTypeName() == u"word generator" &&
        SameTextNoCase(AReferencedObject->GetName(), FWordGeneratorName)) {
        // An empty name falls back to "Default" in ResolvedWordGeneratorName, so the index no
        // longer names the dropped generator.
        FWordGeneratorName.clear();
        SetModified(true);
    }
}

void THLVIndex::AddToSelection(THLVConfigObject* ASelection)
{
    // An index that belongs to a constraint is not selected on its own.
    if (FOwnerConstraintID == 0)
        THLVCatalogObject::AddToSelection(ASelection);
}

// Clears only the cached pointers; the IDs stay and lead to the objects again on the next use.
void THLVIndex::ResetDependencies()
{
    THLVCatalogObject::ResetDependencies();
    FOwnerConstraint = nullptr;
    FTextFilterTypeColumn = nullptr;
}

String THLVIndex::TableName() const
{
    THLVIndexes* indexes = OwnerIndexes();
    return indexes != nullptr && indexes->Parent() != nullptr ? indexes->Parent()->GetName() : String();
}

// Leaves out the verb so that CREATE and ALTER can share the text. An index on two integer columns
// gives INDEX "ByMonth" ON "Orders" ("Year" DESC, "Month").
String THLVIndex::HeaderSQL() const
{
    String result = FIndexType == HLV_INDEX_TEXT ? u"TEXT INDEX " : u"INDEX ";
    result += Quoted(GetName()) + u" ON " + Quoted(TableName()) + u" (";
    for (int32_t i = 0; i < FIndexColumns->Count(); ++i) {
        if (i > 0)
            result += u", ";
        result += FIndexColumns->GetIndexColumn(i)->GetCreateSQL(false, false, false);
    }
    return result + u")";
}

String THLVIndex::TextClauses() const
{
    auto* self = const_cast<THLVIndex*>(this);
    String result = u"\r\nINDEXED WORD LENGTH " + IntegerToStr(FTextWordLength);
    if (FTextFilterTypeColumnID != 0)
        result += u"\r\nFILTER TYPE COLUMN " + Quoted(self->TextFilterTypeColumn()->GetName());
    result += u"\r\nWORD GENERATOR " + Quoted(ResolvedWordGeneratorName());
    return result;
}

String THLVIndex::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/, bool /*ARestricted*/)
{
    // Types other than plain and text have no statement of their own, so callers must allow for an
    // empty result.
    if (FIndexType != HLV_INDEX_PLAIN && FIndexType != HLV_INDEX_TEXT)
        return {};
    String result = u"CREATE " + HeaderSQL();
    const String description = TrimSQL(Description());
    if (!description.empty())
        result += u"\r\nDESCRIPTION " + QuoteString(description, u'\'');
    if (FIndexType == HLV_INDEX_TEXT)
        result += TextClauses();
    return result;
}

String THLVIndex::GetDropSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/)
{
    return u"DROP INDEX " + Quoted(GetName()) + u" FROM " + Quoted(TableName());
}

// Type 0 creates this index, type 2 drops it, and other values alter it into AOtherObject. Equal
// indexes, compared without IDs, leave FAlterSQL empty.
void THLVIndex::BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                              char16_t /*AStatementTerminator*/)
{
    FAlterSQL.clear();
    if (ADifferenceType == 0) {
        FAlterSQL = GetCreateSQL(true, false, false);
        return;
    }
    if (ADifferenceType == 2) {
        FAlterSQL = GetDropSQL(true, false);
        return;
    }
    auto* other = dynamic_cast<THLVIndex*>(AOtherObject);
    if (other == nullptr || Compare(*other, false))
        return;
    // The statement describes the wanted state, so the header with its full column list comes from
    // the other index. The clauses after it are written only where the two differ.
    FAlterSQL = u"ALTER " + other->HeaderSQL();
    if (Description() != other->Description())
        FAlterSQL += u"\r\nDESCRIPTION " + QuoteString(TrimSQL(other->Description()), u'\'');
    if (other->FIndexType != HLV_INDEX_TEXT)
        return;
    if (FTextWordLength != other->FTextWordLength)
        FAlterSQL += u"\r\nINDEXED WORD LENGTH " + IntegerToStr(other->FTextWordLength);
    // The filter columns are compared by name, because the two tables may number their columns
    // differently.
    const String mine = FTextFilterTypeColumnID != 0 ? TextFilterTypeColumn()->GetName() : String();
    const String theirs = other->FTextFilterTypeColumnID != 0 ? other->TextFilterTypeColumn()->GetName() : String();
    if (!SameTextNoCase(mine, theirs))
        FAlterSQL += u"\r\nFILTER TYPE COLUMN " + Quoted(theirs);
    if (!SameTextNoCase(ResolvedWordGeneratorName(), other->ResolvedWordGeneratorName()))
        FAlterSQL += u"\r\nWORD GENERATOR " + Quoted(other->ResolvedWordGeneratorName());
}

// ---- Index lists ----------------------------------------------------------------------------------------------------

int32_t THLVIndexes::GetIndexNumberForType(int32_t AIndexType) const
{
    for (int32_t i = 0; i < Count(); ++i)
        if (GetIndex(i)->IndexType() == AIndexType)
            return i;
    return -1;
}

namespace {

// Matching uses the origin name when the token has one and falls back to the token's own name.
String ReferenceName(const THLVExprToken* AToken) { return AToken->OriginName.empty() ? AToken->Name : AToken->OriginName; }

// Whether the index column with its source column matches one column reference for an ordinary index.
bool ServesColumn(THLVIndexColumn* AColumn, const THLVExprToken* AToken)
{
    THLVColumn* source = AColumn->SourceColumn();
    // A differing collation rules out only CHAR columns; for an INTEGER column it is ignored.
    if (AColumn->Collation() != AToken->Collation && source->DataType() == HLV_TYPE_CHAR)
        return false;
    return SameTextNoCase(source->GetName(), ReferenceName(AToken));
}

// A text index's collation as compared with a reference: a default collation loses its ignore-case flag.
bool ServesTextColumn(THLVIndexColumn* AColumn, const THLVExprToken* AToken)
{
    int32_t collation = AColumn->Collation();
    // Takes off the flag that SetSourceColumn adds for text indexes, so a reference with the
    // source column's plain collation still matches. A collation that was set explicitly must
    // match as it stands.
    if (collation != AToken->Collation && AColumn->DefaultCollation())
        collation &= ~HLV_COLLATION_IGNORE_CASE;
    return collation == AToken->Collation && SameTextNoCase(AColumn->SourceColumn()->GetName(), ReferenceName(AToken));
}

} // namespace

// Gives the position of the fitting ordinary index with the smallest key, or -1 if none fits. A
// single reference is tested against the first key column only, so an index on (Year, Month) does
// not serve Month alone.
int32_t THLVIndexes::GetIndexNumberForToken(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return -1;
    int32_t best = -1;
    int32_t bestSize = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        THLVIndex* index = GetIndex(i);
        THLVIndexColumns& columns = index->IndexColumns();
        if (index->IndexType() == HLV_INDEX_TEXT || columns.Count() == 0)
            continue;
        bool qualifies = true;
        // The elements of a row value must match the leading key columns in order: (Year, Month)
        // is served by an index on (Year, Month, Day), but not by one on (Month, Year).
        if (AToken->TokenType == ttROWVALUE) {
            const int32_t count = AToken->NumArguments();
            if (columns.Count() < count)
                continue;
            // The key columns used must all run in the direction of the first, because a mix of
            // ascending and descending keys does not sort the way row values compare.
            const bool firstDescending = columns.GetIndexColumn(0)->Descending();
            for (int32_t k = 0; k < count && qualifies; ++k) {
                THLVIndexColumn* column = columns.GetIndexColumn(k);
                const THLVExprToken* element = AToken->Argument(k);
                qualifies = element != nullptr && column->Descending() == firstDescending &&
                            ServesColumn(column, element);
            }
        } else
            qualifies = ServesColumn(columns.GetIndexColumn(0), AToken);
        if (!qualifies)
            continue;
        const int32_t size = columns.KeySize();
        // The strict comparison keeps the earlier index on a tie: key sizes 12, 8 and 8 give
        // position 1.
        if (best < 0 || size < bestSize) {
            best = i;
            bestSize = size;
        }
    }
    return best;
}

// Returns the first text index that matches, without weighing key sizes or looking at the
// direction of its columns. Row values are matched against the leading columns as for ordinary
// indexes.
int32_t THLVIndexes::GetTextIndexNumberForToken(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return -1;
    for (int32_t i = 0; i < Count(); ++i) {
        THLVIndex* index = GetIndex(i);
        THLVIndexColumns& columns = index->IndexColumns();
        if (index->IndexType() != HLV_INDEX_TEXT || columns.Count() == 0)
            continue;
        bool qualifies = true;
        if (AToken->TokenType == ttROWVALUE) {
            const int32_t count = AToken->NumArguments();
            if (columns.Count() < count)
                continue;
            for (int32_t k = 0; k < count && qualifies; ++k)
                qualifies = AToken->Argument(k) != nullptr && ServesTextColumn(columns.GetIndexColumn(k), AToken->Argument(k));
        } else
            qualifies = ServesTextColumn(columns.GetIndexColumn(0), AToken);
        if (qualifies)
            return i;
    }
    return -1;
}

void THLVIndexes::Add(THLVConfigObject* ANewObject)
{
    // The list takes charge of the object even on failure: at the limit it is deleted before the
    // error is raised, so the caller must not use or free it afterwards.
    if (ANewObject != nullptr && Count() >= MaximumCount) {
        delete ANewObject;
        RaiseError(HLV_ERROR_MAXIMUM, HLV_MSG_MAXIMUM, {GetTypeName(), IntegerToStr(MaximumCount)});
    }
    THLVCatalogObjects::Add(ANewObject);
}

THLVConfigObject* THLVIndexes::NewObjectInstance() { return new THLVIndex(Config(), Catalog()); }

} // namespace hlv
