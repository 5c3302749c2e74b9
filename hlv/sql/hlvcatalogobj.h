// What row values, cursors and table storage use of the catalog model: collections of configuration objects, the
// catalog object and collection bases, table columns with the layout of a stored row, and indexes with their
// columns. The catalog model builds on these classes in place (column expressions, dependencies, validation rules,
// the catalog stream forms and SQL text); everything here already behaves as the catalog specifies it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

class THLVExprToken;

// ---- Collections ----------------------------------------------------------------------------------------------------

// An ordered collection of configuration objects that owns its members (frees them) or only refers to them. Its own
// type word is the word of its members ("column", "index"), used by the not-found error.
class THLVConfigObjects : public THLVConfigObject {
public:
    explicit THLVConfigObjects(THLVConfigObject* AOwnerConfig = nullptr, bool AOwnsObjects = true);
    ~THLVConfigObjects() override;

    bool OwnsObjects() const { return FOwnsObjects; }
    // A list of references that is working state (the tables a transaction or a batch holds) and part of no
    // definition: its changes leave the definition stamp as it is, so what was worked out from the definitions
    // (statement checks, row and constraint plans, table look-ups) still holds after each transaction's start and end.
    void SetWorkingState() { FWorkingState = true; }
    int32_t Count() const { return static_cast<int32_t>(FObjects.size()); }
    // A slot per member place, and the members an owning list holds.
    int64_t MemorySize() const override;
    int32_t MemoryCount() const override;
    // The member at a position; a position outside the list raises "List index out of bounds (%s)".
    THLVConfigObject* Objects(int32_t AIndex) const
    {
        if (AIndex < 0 || AIndex >= Count())
            RaiseIndexOutOfBounds(AIndex);
        return FObjects[static_cast<size_t>(AIndex)];
    }

    // An owning list sets the member's parent, passes on its own system and temporary marks, validates the member,
    // gives it the next Position, appends it and marks itself modified; a list that does not own its members only
    // appends the reference.
    virtual void Add(THLVConfigObject* ANewObject);
    // An owning list frees its members (last first) and marks itself modified; any list forgets them.
    virtual void Clear();
    // Takes the member at AIndex out without freeing it; the positions of the later members follow.
    void Extract(int32_t AIndex);
    // A new member from the member factory (nullptr when the list makes none), not yet added.
    THLVConfigObject* GetNewObject() { return NewObjectInstance(); }
    // Takes a member out of the list and puts another in its place (for selections that reorder).
    void SetObject(int32_t AIndex, THLVConfigObject* AObject) { FObjects.at(static_cast<size_t>(AIndex)) = AObject; }
    // The member with that ID in list order; none: nullptr, or with ARaiseException the not-found error.
    THLVConfigObject* FindByID(int32_t ASearchID, bool ARaiseException);
    // The first member whose name equals ASearchName without case; none as FindByID.
    THLVConfigObject* FindByName(const String& ASearchName, bool ARaiseException);
    int32_t IndexOf(const THLVConfigObject* AObject) const;

    // Code 401 "The %s %s does not exist" (" in the %s %s" with the list's parent when it is known).
    [[noreturn]] virtual void RaiseNotFoundError(const String& AName);
    // Code 400 naming the existing member.
    [[noreturn]] virtual void AlreadyExistsError(THLVConfigObject* AObject);
    // Code 405 with GetMaximumCount.
    [[noreturn]] virtual void MaximumReachedError();
    // The largest allowed Count (modules 1024, users 4096, table columns 2048, ...).
    virtual int32_t GetMaximumCount() const { return INT32_MAX; }
    virtual bool NamesMatch(THLVConfigObject* AObject, THLVConfigObject* AMember) const;
    // 400 for a member named like ANewObject.
    virtual void CheckExists(THLVConfigObject* ANewObject);
    // Called at the end of every change of the member list.
    virtual void ObjectsChanged() {}
    THLVConfigObject* FindByInternalName(const String& ASearchName, bool ARaiseException);
    // Inserts at AInsertPos as Add appends (an owning list checks, numbers and validates).
    virtual void Insert(int32_t AInsertPos, THLVConfigObject* ANewObject);
    // Removes the member at ADeletePos without freeing it.
    virtual void Delete(int32_t ADeletePos);
    // An owning list deletes the member and marks it removed; a selection drops its last reference to it.
    void Remove(THLVConfigObject* AObjectToRemove);
    // 406 for an invalid name, 400 when another member has it.
    virtual void CheckRename(THLVConfigObject* AObjectToRename, const String& ANewName);
    // APrefix followed by the first number 1, 2, ... that no member's name has.
    String GetUniqueName(const String& APrefix) const;
    // MakeValidIdentifier(APrefix + n) with n from a counter shared by all lists, unique among internal names.
    String GetUniqueInternalName(const String& APrefix) const;
    virtual String GetCreateSQLSeparator() const { return u",\r\n"; }

    bool GetNameRequired() const override { return false; }
    bool IsObjectList() const override { return true; }
    String GetParentName() const override;
    String GetParentTypeName() const override;
    // The count of non-system members, then each of them; a selection writes nothing.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    // A fresh load into an empty list, or a merge that keeps the member objects whose IDs are stored again.
    void Load(THLVMemoryStream& AStream) override;
    void Validate() override;
    void Reset() override;
    void Compile() override;
    void Decompile() override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void AssignID() override {}
    void ResetID() override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;
    void DropReference(THLVConfigObject* AReferencedObject) override;
    bool DependencyExists(THLVConfigObject* ASourceObject, bool AOrderedOnly) override;
    // Every member joins the selection.
    void AddToSelection(THLVConfigObject* ASelection) override;
    // A selection appends the object; an owning list takes nothing in this way.
    void AddSelected(THLVConfigObject* AObject) override;
    // The name of the list's information table; empty when it has none.
    virtual String GetTableName() const { return {}; }
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;

    // An owning list empties itself and adds a copy of every member of another list (made by the member factory
    // and assigned from the other member); a list of references copies the references.
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    void SetSystemObject(bool AValue) override;
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;

protected:
    virtual THLVConfigObject* NewObjectInstance() { return nullptr; }

private:
    void Join(THLVConfigObject* ANewObject);
    // (Out of line: Objects is read for every column and index look-up of the engine.)
    [[noreturn]] static void RaiseIndexOutOfBounds(int32_t AIndex);

    // A member list change: the definition stamp moves unless the list is working state.
    void DefinitionChanged() const;

    bool FOwnsObjects;
    bool FWorkingState = false;
    std::vector<THLVConfigObject*> FObjects;
    int32_t FLastLocalID = 0;
};

// A selection of objects owned elsewhere.
class THLVSelectedConfigObjects : public THLVConfigObjects {
public:
    explicit THLVSelectedConfigObjects(THLVConfigObject* AOwnerConfig = nullptr)
        : THLVConfigObjects(AOwnerConfig, false)
    {
    }

    void SortByID();
    // Names compared ignoring case.
    void SortByName();
    void SortByDependencyOrder();
    // Ranks the members 1, 2, ...: an object comes after the objects that depend on it one way; members of a
    // cycle are ranked in list order.
    void SetDependencyOrder();
    // Drops, from the end, every member whose ID equals the one before it (the selection is sorted by ID).
    void RemoveDuplicates();
    // Once after Clear: CollectObjects, sort by ID, rank, sort by rank.
    void Build();
    void Clear() override;
    THLVConfigObject* GetConfigObject(int32_t AIndex) const { return Objects(AIndex); }
    String GetTableName() const override { return u"ConfigObjects"; }
    // An empty object of the class of AObject for a difference (the caller owns it); none in the base.
    virtual THLVConfigObject* CreateDifferenceObject(THLVConfigObject* /*AObject*/) { return nullptr; }
    // The owner of a list of referenced objects becomes a dependent of each of them.
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    // The member with the referenced object's ID takes the new ID; the selection is sorted by ID again.
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    void RenameReference(THLVConfigObject* /*AReferencedObject*/, const String& /*ANewName*/) override {}
    void DropReference(THLVConfigObject* /*AReferencedObject*/) override {}

protected:
    // Gathers the objects to select (usually through AddToSelection of lists); empty in the base.
    virtual void CollectObjects() {}
    void SortBy(bool (*ALess)(const THLVConfigObject*, const THLVConfigObject*));

private:
    bool FBuilt = false;
};

// The objects to create, alter and drop to turn one selection into another, each with its alter text: new objects
// and altered ones in the target's dependency order, then dropped ones in reverse source order. New objects are
// copies of target objects owned by the difference.
class THLVConfigObjectsDifference : public THLVSelectedConfigObjects {
public:
    using THLVSelectedConfigObjects::THLVSelectedConfigObjects;
    ~THLVConfigObjectsDifference() override;

    String GetTableName() const override { return u"ConfigDifference"; }
    // Also frees the copies made by the last Build.
    void Clear() override;
    void Build(THLVSelectedConfigObjects& ASourceObjects, THLVSelectedConfigObjects& ATargetObjects,
               char16_t AStatementTerminator);
    using THLVSelectedConfigObjects::Build;
    // The alter texts of the members joined by the terminator and an empty line.
    String GetDifferenceSQL(char16_t AStatementTerminator);

private:
    std::vector<std::unique_ptr<THLVConfigObject>> FNewObjects;
};

// The definition of the "Dependencies" information table.
class THLVDependencies : public THLVSelectedConfigObjects {
public:
    using THLVSelectedConfigObjects::THLVSelectedConfigObjects;
    String GetTableName() const override { return u"Dependencies"; }
};

// Checked reads of object streams: each raises the object's metadata error (100) when the stream ends first.
void NeedStreamBytes(THLVConfigObject& AObject, THLVMemoryStream& AStream, int64_t ACount);
int32_t ReadStreamInteger(THLVConfigObject& AObject, THLVMemoryStream& AStream);
bool ReadStreamBoolean(THLVConfigObject& AObject, THLVMemoryStream& AStream);
int64_t ReadStreamLargeInt(THLVConfigObject& AObject, THLVMemoryStream& AStream);
Currency ReadStreamCurrency(THLVConfigObject& AObject, THLVMemoryStream& AStream);
String ReadStreamString(THLVConfigObject& AObject, THLVMemoryStream& AStream);

// ---- Catalog objects ------------------------------------------------------------------------------------------------

// An object of a database catalog; Catalog is the catalog root (none for the free-standing columns and indexes of
// cursors and result sets).
class THLVCatalogObject : public THLVConfigObject {
public:
    explicit THLVCatalogObject(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr)
        : THLVConfigObject(AOwnerConfig), FCatalog(AOwnerCatalog)
    {
    }

    THLVConfigObject* Catalog() const { return FCatalog; }
    // The catalog character set of the collection that holds the object, else the inherited answer.
    int32_t GetConfigCharacterSet() const override;
    // The catalog's version; 0 without a catalog.
    Currency GetConfigVersion() const override;
    // The catalog's modified flag; false without a catalog. Setting it reaches the catalog only for an object that
    // has a parent and is neither a system object nor temporary.
    bool GetModified() const override;
    void SetModified(bool AValue) override;
    // IDs come from the catalog (none without one).
    void AssignID() override;

private:
    THLVConfigObject* FCatalog;
};

// The catalog rules of Modified, ConfigVersion and AssignID, for classes that cannot derive from THLVCatalogObject.
bool CatalogModified(const THLVConfigObject* ACatalog);
void SetCatalogModified(THLVConfigObject& AObject, THLVConfigObject* ACatalog, bool AValue);
void AssignCatalogID(THLVConfigObject& AObject, THLVConfigObject* ACatalog);

// A collection of catalog objects; without a catalog it keeps its own character set and catalog version.
class THLVCatalogObjects : public THLVConfigObjects {
public:
    explicit THLVCatalogObjects(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr,
                                bool AOwnsObjects = true)
        : THLVConfigObjects(AOwnerConfig, AOwnsObjects), FCatalog(AOwnerCatalog)
    {
    }

    THLVConfigObject* Catalog() const { return FCatalog; }
    int32_t CatalogCharacterSet() const;
    void SetCatalogCharacterSet(int32_t AValue) { FCatalogCharacterSet = AValue; }
    // The catalog's version when there is a catalog, else the one stored here.
    Currency CatalogVersion() const { return FCatalog != nullptr ? FCatalog->GetConfigVersion() : FCatalogVersion; }
    void SetCatalogVersion(Currency AValue) { FCatalogVersion = AValue; }
    int32_t GetConfigCharacterSet() const override { return CatalogCharacterSet(); }
    bool GetModified() const override { return CatalogModified(FCatalog); }
    void SetModified(bool AValue) override { SetCatalogModified(*this, FCatalog, AValue); }

private:
    THLVConfigObject* FCatalog;
    int32_t FCatalogCharacterSet = 1;
    Currency FCatalogVersion = Currency(20500);
};

// ---- Columns --------------------------------------------------------------------------------------------------------

class THLVSelectedColumns;
class THLVColumnExpr;
enum THLVColumnExprKind : uint8_t;

// What an ALTER TABLE must do (bit n of a THLVAlterStates set is state n).
enum THLVAlterState : uint8_t {
    asRebuild,
    asRebuildAll,
    asRebuildRows,
    asRebuildIndexes,
    asRebuildAllIndexes,
    asRebuildUpdates,
    asIdentityColumnsAltered,
    asColumnsAltered,
    asColumnAdded,
    asColumnAltered,
    asColumnDropped,
    asIndexesAltered,
    asIndexesDropped,
    asConstraintsAltered,
    asKeyConstraintAdded,
    asKeyConstraintAltered,
    asKeyConstraintDropped,
    asCheckConstraintAdded,
    asCheckConstraintAltered,
    asCheckConstraintDropped,
    asIndexAltered,
    asRebuildIndex
};
using THLVAlterStates = uint32_t;
constexpr THLVAlterStates AlterStateBit(THLVAlterState AState) { return 1u << AState; }
constexpr THLVAlterStates AlterStates(std::initializer_list<THLVAlterState> AStates)
{
    THLVAlterStates result = 0;
    for (THLVAlterState state : AStates)
        result |= AlterStateBit(state);
    return result;
}

// A column of a table, view, cursor or result set. The type attributes follow the data-type rules (a 2-byte length
// prefix for variable-length columns).
class THLVColumn : public THLVCatalogObject {
public:
    explicit THLVColumn(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr);
    ~THLVColumn() override;

    String GetTypeName() const override { return u"column"; }
    void SetHidden(bool AValue) override;
    void SetReadOnly(bool AValue) override;

    // Required-value error: 0 for the standard error, else this code with ErrorMessage.
    int32_t ErrorCode() const { return FErrorCode; }
    void SetErrorCode(int32_t AValue);
    const String& ErrorMessage() const { return FErrorMessage; }
    void SetErrorMessage(const String& AValue);
    bool Defaulted() const { return FDefaulted; }
    // Creates or frees the default expression and its two reference lists.
    void SetDefaulted(bool AValue);
    // The expressions; nullptr while their flag is clear.
    THLVColumnExpr* GenerateExpr() const { return FGenerateExpr.get(); }
    THLVColumnExpr* ComputeExpr() const { return FComputeExpr.get(); }
    THLVColumnExpr* DefaultExpr() const { return FDefaultExpr.get(); }
    // Columns of the same collection the generate or compute expression reads; nullptr unless generated or computed.
    THLVSelectedColumns* ReferencedColumns() const { return FReferencedColumns.get(); }
    THLVSelectedConfigObjects* ReferencedFunctions() const { return FReferencedFunctions.get(); }
    THLVSelectedColumns* ReferencedDefaultColumns() const { return FReferencedDefaultColumns.get(); }
    THLVSelectedConfigObjects* ReferencedDefaultFunctions() const { return FReferencedDefaultFunctions.get(); }
    bool ReferencesFunctions() const { return FReferencesFunctions; }
    void SetReferencesFunctions(bool AValue) { FReferencesFunctions = AValue; }
    // Where a result or view column comes from: database, schema, table and column joined by ".".
    const String& Origin() const { return FOrigin; }
    int64_t MemorySize() const override
    {
        return THLVCatalogObject::MemorySize() + 2 * static_cast<int64_t>(FErrorMessage.size() + FOrigin.size());
    }
    void SetOrigin(const String& AValue);
    bool OriginUnique() const { return FOriginUnique; }
    void SetOriginUnique(bool AValue) { FOriginUnique = AValue; }
    bool OriginKey() const { return FOriginKey; }
    void SetOriginKey(bool AValue) { FOriginKey = AValue; }
    int32_t OriginPosition() const { return FOriginPosition; }
    void SetOriginPosition(int32_t AValue) { FOriginPosition = AValue; }
    String DataTypeName() const;
    bool IgnoreAccent() const { return (FCollation & (1 << 21)) != 0; }
    void SetIgnoreAccent(bool AValue);
    bool IgnoreKana() const { return (FCollation & (1 << 22)) != 0; }
    void SetIgnoreKana(bool AValue);
    bool IgnoreWidth() const { return (FCollation & (1 << 23)) != 0; }
    void SetIgnoreWidth(bool AValue);

    // The data type, collation, compression, generation, identity, computation or default, NOT NULL with its
    // error, and (when asked) the description, as in a column definition.
    String GetDefinitionSQL(bool AIncludeDescription);
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;
    void BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                       char16_t AStatementTerminator) override;
    String GetAlterSQL() override { return FAlterSQL; }
    // What an ALTER TABLE must do for this column against its old definition (the parts that concern the column
    // itself; the dependent constraints and indexes add theirs through DependentAlterState).
    THLVAlterStates GetAlterState(THLVColumn& AOldColumn);
    // The key part of GetAlterState: dependent constraints and indexes are marked and answer what they need;
    // nothing here (tables with constraints and indexes override it through their columns).
    virtual THLVAlterStates DependentAlterState() { return 0; }
    // Error 200 for the hidden row-ID column "__RowID" (any letter case), for no other.
    void CheckRowIDColumn();
    // The type, size, scale, compression, identity and generation rules; error 100 with the rule's message.
    void Validate() override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void Compile() override;
    void Decompile() override;
    // As a referring object (its expressions compiled first): a referenced column of the same list gets this
    // column as a dependent; renaming it rewrites the expressions; a new ID follows into the reference lists.
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;

    int32_t RowOffset() const { return FRowOffset; }
    void SetRowOffset(int32_t AValue) { FRowOffset = AValue; }
    int32_t DataType() const { return FDataType; }
    void SetDataType(int32_t AValue);
    int32_t SubType() const { return FSubType; }
    void SetSubType(int32_t AValue);
    int32_t Length() const { return FLength; }
    void SetLength(int32_t AValue);
    int32_t Size() const { return FSize; }
    int32_t Scale() const { return FScale; }
    void SetScale(int32_t AValue);
    int32_t Collation() const { return FCollation; }
    void SetCollation(int32_t AValue);
    bool Required() const { return FRequired; }
    void SetRequired(bool AValue);
    bool Generated() const { return FGenerated; }
    void SetGenerated(bool AValue);
    bool Identity() const { return FIdentity; }
    void SetIdentity(bool AValue);
    bool DefaultIdentity() const { return FDefaultIdentity; }
    void SetDefaultIdentity(bool AValue);
    int32_t SeedValue() const { return FSeedValue; }
    void SetSeedValue(int32_t AValue);
    int32_t IncrementValue() const { return FIncrementValue; }
    void SetIncrementValue(int32_t AValue);
    bool Computed() const { return FComputed; }
    void SetComputed(bool AValue);
    int32_t BlobCompression() const { return FBlobCompression; }
    void SetBlobCompression(int32_t AValue);
    // During an alteration: the position in the old definition, -1 for a new column.
    int32_t OldPosition() const { return FOldPosition; }
    void SetOldPosition(int32_t AValue) { FOldPosition = AValue; }
    bool AlterRestartIdentity() const { return FAlterRestartIdentity; }
    // Only identity columns can have their sequence restarted (error 100 otherwise).
    void SetAlterRestartIdentity(bool AValue);
    int32_t LastValue() const { return FLastValue; }
    void SetLastValue(int32_t AValue) { FLastValue = AValue; }

    // Bytes of the column's area in a stored row: 9 for BLOB and CLOB (flag, first block, stored size), else the
    // size and the flag byte.
    int32_t RowsetSize() const { return FDataType == 3 ? 9 : FSize + 1; }
    // Bytes of the column's value in an index key: the flag byte and the size.
    int32_t IndexSize() const { return FSize + 1; }
    bool IgnoreCase() const { return (FCollation & (1 << 20)) != 0; }
    void SetIgnoreCase(bool AValue);

    // The root token of the compiled compute (generate) expression that the engine evaluates for this column;
    // nullptr until the expression is compiled.
    virtual THLVExprToken* GetComputeTokens() const;
    virtual THLVExprToken* GetGenerateTokens() const;

    // The computed and generated columns of the same collection whose expressions read this column.
    bool GetHasReferencingColumns() const;
    THLVSelectedColumns& GetReferencingColumns();

    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;

private:
    int32_t FRowOffset = 0;
    int32_t FDataType = 0;
    int32_t FSubType = 0;
    int32_t FLength = 0;
    int32_t FSize = 0;
    int32_t FScale = 0;
    int32_t FCollation = 0;
    bool FRequired = false;
    bool FGenerated = false;
    bool FIdentity = false;
    bool FDefaultIdentity = false;
    int32_t FSeedValue = 0;
    int32_t FIncrementValue = 1;
    bool FComputed = false;
    int32_t FBlobCompression = 0;
    int32_t FOldPosition = -1;
    bool FAlterRestartIdentity = false;
    int32_t FLastValue = 0;
    std::unique_ptr<THLVSelectedColumns> FReferencingColumns;
    int32_t FErrorCode = 0;
    String FErrorMessage;
    bool FDefaulted = false;
    bool FReferencesFunctions = false;
    String FOrigin;
    bool FOriginUnique = false;
    bool FOriginKey = false;
    int32_t FOriginPosition = 0;
    String FAlterSQL;
    std::unique_ptr<THLVColumnExpr> FGenerateExpr;
    std::unique_ptr<THLVColumnExpr> FComputeExpr;
    std::unique_ptr<THLVColumnExpr> FDefaultExpr;
    std::unique_ptr<THLVSelectedColumns> FReferencedColumns;
    std::unique_ptr<THLVSelectedConfigObjects> FReferencedFunctions;
    std::unique_ptr<THLVSelectedColumns> FReferencedDefaultColumns;
    std::unique_ptr<THLVSelectedConfigObjects> FReferencedDefaultFunctions;

    int32_t CharacterSet() const;
    Currency ListCatalogVersion() const;
    // Creates or frees the expression of a kind with the reference lists the computed and generated kinds share.
    void SetExpressionObjects(THLVColumnExprKind AKind, bool AValue);
    [[noreturn]] void ColumnError(const String& AMessage);
};

class THLVSelectedColumns : public THLVSelectedConfigObjects {
public:
    using THLVSelectedConfigObjects::THLVSelectedConfigObjects;
    String GetTypeName() const override { return u"column"; }
    THLVColumn* GetColumn(int32_t AIndex) const { return static_cast<THLVColumn*>(Objects(AIndex)); }
};

// The columns of a table, view, cursor or result set, owning them. The row layout: a stored row starts with a
// 17-byte prefix, then every column that is not computed takes its RowsetSize at its RowOffset; a computed column
// shares the offset of the next one and takes no room.
class THLVColumns : public THLVCatalogObjects {
public:
    // A collection holds at most this many columns (error 405 beyond).
    static constexpr int32_t MaximumCount = 2048;
    static constexpr int32_t RowPrefixSize = 17;

    explicit THLVColumns(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr,
                         bool AOwnsObjects = true);
    ~THLVColumns() override;

    String GetTypeName() const override { return u"column"; }
    THLVColumn* GetColumn(int32_t AIndex) const { return static_cast<THLVColumn*>(Objects(AIndex)); }
    // Refuses a member beyond MaximumCount, then adds it and lays out the row again.
    void Add(THLVConfigObject* ANewObject) override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;

    // Lays out the row (RowOffset of every column, RowsetRowSize) and rebuilds the six column lists.
    void BuildColumnLists();
    // Bytes of one stored row of the collection.
    int32_t RowsetRowSize() const { return FRowsetRowSize; }

    bool GetHasBlobColumns() const { return FBlobColumns != nullptr && FBlobColumns->Count() > 0; }
    THLVSelectedColumns& GetBlobColumns();
    THLVSelectedColumns& GetRequiredColumns();
    THLVSelectedColumns& GetGeneratedColumns();
    THLVSelectedColumns& GetIdentityColumns();
    THLVSelectedColumns& GetComputedColumns();
    THLVSelectedColumns& GetDefaultColumns();
    bool GetHasDefaultColumns() const { return FDefaultColumns != nullptr && FDefaultColumns->Count() > 0; }
    // Every column's referencing columns: the generated and computed columns whose expressions read it.
    void BuildReferencingColumns();
    String GetTableName() const override { return u"TableColumns"; }
    // An owning list: the inherited operation, then the row layout and lists again.
    void Load(THLVMemoryStream& AStream) override;
    void Validate() override;
    void Compile() override;
    bool GetHasIdentityColumns() const { return FIdentityColumns != nullptr && FIdentityColumns->Count() > 0; }

protected:
    THLVConfigObject* NewObjectInstance() override;

private:
    int32_t FRowsetRowSize = RowPrefixSize;
    std::unique_ptr<THLVSelectedColumns> FBlobColumns;
    std::unique_ptr<THLVSelectedColumns> FRequiredColumns;
    std::unique_ptr<THLVSelectedColumns> FGeneratedColumns;
    std::unique_ptr<THLVSelectedColumns> FIdentityColumns;
    std::unique_ptr<THLVSelectedColumns> FComputedColumns;
    std::unique_ptr<THLVSelectedColumns> FDefaultColumns;

    THLVSelectedColumns& List(std::unique_ptr<THLVSelectedColumns>& AList);
};

// ---- Indexes --------------------------------------------------------------------------------------------------------

class THLVIndex;
class THLVIndexes;

// One column of an index: the table column (by ID) with the collation and direction of the key.
class THLVIndexColumn : public THLVCatalogObject {
public:
    using THLVCatalogObject::THLVCatalogObject;

    String GetTypeName() const override { return u"index column"; }
    bool GetNameRequired() const override { return false; }
    // The source column's name.
    String GetName() const override;

    // Resolved on first use in the Columns of the index list that holds the index (401 when it is not there), then
    // cached until the references are reset.
    virtual THLVColumn* SourceColumn();
    // Caches the column and takes its ID; a character or CLOB column brings its collation (with the ignore-case
    // flag for a text index) as the default collation.
    void SetSourceColumn(THLVColumn* AValue);
    int32_t SourceColumnID() const { return FSourceColumnID; }
    void SetSourceColumnID(int32_t AValue);
    int32_t Collation() const { return FCollation; }
    // An explicit collation: only for a character or CLOB source column (ignored for others); clears the default
    // flag. Without a resolvable source column the value is stored as given.
    void SetCollation(int32_t AValue);
    bool DefaultCollation() const { return FDefaultCollation; }
    bool Descending() const { return FDescending; }
    void SetDescending(bool AValue);
    // A table column changed its type or collation: a default collation follows it.
    void ResetCollation(THLVColumn* AColumnToReset);
    // The index whose column list holds this column; nullptr outside an index.
    THLVIndex* OwnerIndex() const;

    // The source column ID, the collation, the default flag and the direction.
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    // Full form: column ID, collation, default flag, direction; CRC-only form: column name and collation.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    // A BLOB or CLOB column only in a text index; a text index takes only character and CLOB columns.
    void Validate() override;
    // The quoted column name, its collation name for character columns, " DESC".
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    THLVConfigObject* GetDependencyParentObject() override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;

protected:
    void ResetDependencies() override
    {
        THLVCatalogObject::ResetDependencies();
        FSourceColumn = nullptr;
    }
    // The column list in which the source column is looked up.
    virtual class THLVColumns* SourceColumns() const;
    THLVColumn* CachedSourceColumn() const { return FSourceColumn; }
    void CacheSourceColumn(THLVColumn* AColumn) { FSourceColumn = AColumn; }

private:
    THLVColumn* FSourceColumn = nullptr;
    int32_t FSourceColumnID = 0;
    int32_t FCollation = 0;
    bool FDefaultCollation = false;
    bool FDescending = false;
};

// The columns of one index in key order, owning them.
class THLVIndexColumns : public THLVCatalogObjects {
public:
    using THLVCatalogObjects::THLVCatalogObjects;

    String GetTypeName() const override { return u"index column"; }
    String GetTableName() const override { return u"IndexColumns"; }
    THLVIndexColumn* GetIndexColumn(int32_t AIndex) const { return static_cast<THLVIndexColumn*>(Objects(AIndex)); }
    // One table column may appear twice.
    bool NamesMatch(THLVConfigObject* /*AObject*/, THLVConfigObject* /*AMember*/) const override { return false; }
    String GetCreateSQLSeparator() const override { return u", "; }
    // Bytes of one key: the sum of the source columns' IndexSize; for a text index one word of TextWordLength
    // characters with its flag byte and Word count.
    int32_t KeySize();
    // The smallest index page that holds four keys: 4 x (KeySize + 10) + 11, rounded up to a multiple of 8.
    int32_t RequiredPageSize();

protected:
    THLVConfigObject* NewObjectInstance() override;
};

// Index types.
constexpr int32_t HLV_INDEX_PLAIN = 0;
constexpr int32_t HLV_INDEX_PRIMARY_KEY = 1;
constexpr int32_t HLV_INDEX_FOREIGN_KEY = 2;
constexpr int32_t HLV_INDEX_UNIQUE = 3;
constexpr int32_t HLV_INDEX_TEXT = 4;

// The ignore-case flag of a collation number.
constexpr int32_t HLV_COLLATION_IGNORE_CASE = 1 << 20;

class THLVIndex : public THLVCatalogObject {
public:
    explicit THLVIndex(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr);
    ~THLVIndex() override;

    String GetTypeName() const override { return u"index"; }
    int32_t IndexType() const { return FIndexType; }
    // Also sets UniqueKeys: keys are unique exactly in the primary-key index.
    void SetIndexType(int32_t AValue);
    bool UniqueKeys() const { return FUniqueKeys; }
    THLVIndexColumns& IndexColumns() { return *FIndexColumns; }
    const THLVIndexColumns& IndexColumns() const { return *FIndexColumns; }
    // Longest indexed word of a text index, in characters; 30 at creation.
    int32_t TextWordLength() const { return FTextWordLength; }
    void SetTextWordLength(int32_t AValue);
    // The list that holds the index; nullptr outside one.
    THLVIndexes* OwnerIndexes() const;
    // A hidden "__OrderBy", "__Distinct" or "__GroupBy" index of a query result.
    bool ResultSetIndex() const;

    // The constraint that owns a primary-key, foreign-key or unique index (0: none), resolved through the table.
    int32_t OwnerConstraintID() const { return FOwnerConstraintID; }
    void SetOwnerConstraintID(int32_t AValue);
    THLVConfigObject* OwnerConstraint();
    void SetOwnerConstraint(THLVConfigObject* AValue);
    // The column that holds each row's text filter type (0: none).
    int32_t TextFilterTypeColumnID() const { return FTextFilterTypeColumnID; }
    void SetTextFilterTypeColumnID(int32_t AValue);
    THLVColumn* TextFilterTypeColumn();
    void SetTextFilterTypeColumn(THLVColumn* AValue);
    // The word generator of a text index: by name from catalog version 2.03, by ID before.
    const String& WordGeneratorName() const { return FWordGeneratorName; }
    void SetWordGeneratorName(const String& AValue);
    int32_t WordGeneratorID() const { return FWordGeneratorID; }
    void SetWordGeneratorID(int32_t AValue);
    // The name written in SQL text: the stored one, else the built-in "Default".
    String ResolvedWordGeneratorName() const;

    bool Altered() const { return FAltered; }
    void SetAltered(bool AValue) { FAltered = AValue; }
    THLVAlterStates AlterState() const { return FAlterState; }
    void SetAlterState(THLVAlterStates AValue) { FAlterState = AValue; }
    bool RequiresRebuild() const { return FRequiresRebuild; }
    void SetRequiresRebuild(bool AValue) { FRequiresRebuild = AValue; }
    // {asIndexAltered}, with asRebuildIndex when the key columns or the text settings changed.
    THLVAlterStates GetAlterState(THLVIndex& AOldIndex);
    void ResetCollation(THLVColumn* AColumnToReset);

    void SetHidden(bool AValue) override;
    void SetSystemObject(bool AValue) override;
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void Validate() override;
    // An index that belongs to a constraint changes only through it (error 200).
    void CheckSystemObject() override;
    THLVConfigObject* GetDependencyParentObject() override;
    void BuildDependencies() override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void UpdateReferenceID(THLVConfigObject* AReferencedObject, int32_t ANewID) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;
    void DropReference(THLVConfigObject* AReferencedObject) override;
    void AddToSelection(THLVConfigObject* ASelection) override;
    // "CREATE [TEXT ]INDEX ..." for plain and text indexes; empty for the key indexes (their constraint writes it).
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;
    void BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                       char16_t AStatementTerminator) override;
    String GetAlterSQL() override { return FAlterSQL; }

protected:
    void ResetDependencies() override;

private:
    String TableName() const;
    String HeaderSQL() const;
    String TextClauses() const;

    int32_t FIndexType = HLV_INDEX_PLAIN;
    bool FUniqueKeys = false;
    std::unique_ptr<THLVIndexColumns> FIndexColumns;
    THLVConfigObject* FOwnerConstraint = nullptr;
    int32_t FOwnerConstraintID = 0;
    int32_t FTextWordLength = 30;
    int32_t FTextFilterTypeColumnID = 0;
    THLVColumn* FTextFilterTypeColumn = nullptr;
    int32_t FWordGeneratorID = 0;
    String FWordGeneratorName;
    bool FAltered = false;
    THLVAlterStates FAlterState = 0;
    bool FRequiresRebuild = false;
    String FAlterSQL;
};

// The indexes of a table in index-number order, owning them. Columns is the column list in which the index
// columns find their source columns.
class THLVIndexes : public THLVCatalogObjects {
public:
    static constexpr int32_t MaximumCount = 512;

    explicit THLVIndexes(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr,
                         THLVColumns* AColumns = nullptr)
        : THLVCatalogObjects(AOwnerConfig, AOwnerCatalog, true), FColumns(AColumns)
    {
    }

    String GetTypeName() const override { return u"index"; }
    String GetTableName() const override { return u"Indexes"; }
    int32_t GetMaximumCount() const override { return MaximumCount; }
    THLVIndex* GetIndex(int32_t AIndex) const { return static_cast<THLVIndex*>(Objects(AIndex)); }
    // The number of the first index of that type; -1 when there is none.
    int32_t GetIndexNumberForType(int32_t AIndexType) const;
    // The plain or key index that serves a column reference or a row value of column references (the smallest key
    // wins, then the lowest number); -1 for none.
    int32_t GetIndexNumberForToken(THLVExprToken* AToken);
    // The first text index that serves it; -1 for none.
    int32_t GetTextIndexNumberForToken(THLVExprToken* AToken);
    virtual THLVColumns* Columns() const { return FColumns; }
    void SetColumns(THLVColumns* AValue) { FColumns = AValue; }
    void Add(THLVConfigObject* ANewObject) override;

    // What the owning table tells its indexes: the index page size every key must fit in (0: no check), the
    // constraint with an ID (nullptr when the owner keeps none), and whether the owner is a maintenance copy.
    virtual int32_t OwnerIndexPageSize() const { return 0; }
    virtual THLVConfigObject* FindOwnerConstraint(int32_t /*AID*/) { return nullptr; }
    virtual bool OwnerInMaintenance() const { return false; }
    // Asks every dependent-capable list of the catalog to register its referrers of AObject (the catalog's tables).
    virtual void BuildDependenciesOf(THLVConfigObject* /*AObject*/) {}

protected:
    THLVConfigObject* NewObjectInstance() override;

private:
    THLVColumns* FColumns;
};

} // namespace hlv
