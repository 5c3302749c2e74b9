// Views of a catalog: a stored query (its text), WITH CHECK OPTION, and the columns the query gives. An updateable
// view reads one table (or one updateable view) with plain columns in the table's order and conditions only on that
// table: its columns are those of the table at the same positions, the columns the query does not name hidden and the
// named ones under the query's names, so that a row of the view is a row of the table. Any other view's columns are
// those of the query's result table.
#pragma once

#include <cstdint>

#include "hlv/catalog/hlvtable.h"

namespace hlv {

class THLVView : public THLVVirtualTable {
public:
    // Views read through at most this many levels of views.
    static constexpr int32_t MaximumNesting = 6;

    explicit THLVView(THLVConfigObject* AOwnerConfig = nullptr, THLVConfigObject* AOwnerCatalog = nullptr,
                      THLVUser* AOwnerUser = nullptr);

    String GetTypeName() const override { return Temporary() ? u"derived table" : u"view"; }

    // The query text, as the CREATE or ALTER statement wrote it.
    const String& Definition() const { return FDefinition; }
    void SetDefinition(const String& AValue);
    bool WithCheck() const { return FWithCheck; }
    void SetWithCheck(bool AValue);
    bool Updateable() const { return FUpdateable; }
    void SetUpdateable(bool AValue);
    // An updateable view: the name of the table or view its rows come from.
    const String& SourceName() const { return FSourceName; }
    void SetSourceName(const String& AValue);
    // The number of views, this one included, that a read of this view passes through.
    int32_t NestingLevel() const { return FNestingLevel; }
    void SetNestingLevel(int32_t AValue);

    // 902: an updateable view takes no index.
    void CheckIndexable() override;
    [[noreturn]] void UpdateableViewIndexError();

    void GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;
    void GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    // The virtual table's form, then the definition, WithCheck, Updateable, the source name and the nesting level.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;

    // "CREATE VIEW name AS" + CRLF + query [+ CRLF + "WITH CHECK OPTION"] [+ DESCRIPTION], "DROP VIEW name".
    String GetCreateSQL() const;
    String GetDropSQL() const;
    // The statement text of a schema difference: this view's CREATE (ADifferenceType 0) or DROP (2) text, or (1) the
    // ALTER VIEW that turns it into AOtherObject (empty when they are equal), followed, when the query text changed,
    // by the CREATE INDEX of each of the new view's indexes, separated by the terminator and an empty line.
    void BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                       char16_t AStatementTerminator) override;
    String GetAlterSQL() override { return FAlterSQL; }

private:
    String FDefinition;
    bool FWithCheck = false;
    bool FUpdateable = false;
    String FSourceName;
    int32_t FNestingLevel = 1;
    String FAlterSQL;
};

// The views of a schema (owning): a name must be free among the schema's tables, temporary tables and views.
class THLVViews : public THLVPrivilegedCatalogObjects {
public:
    using THLVPrivilegedCatalogObjects::THLVPrivilegedCatalogObjects;
    String GetTypeName() const override { return u"view"; }
    String GetTableName() const override { return u"Views"; }
    THLVView* GetView(int32_t AIndex) const { return static_cast<THLVView*>(Objects(AIndex)); }
    void CheckExists(THLVConfigObject* ANewObject) override;
    void ObjectsChanged() override;

protected:
    THLVConfigObject* NewObjectInstance() override;
    THLVConfigObject* NewObjectInstance(THLVUser* AOwnerUser) override;

private:
    bool FCheckingDuplicates = false;
};

} // namespace hlv
