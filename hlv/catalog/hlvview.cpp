// Views of a catalog and the views list of a schema.
#include "hlv/catalog/hlvview.h"

#include "hlv/catalog/hlvschema.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstream.h"
#include "hlv/catalog/hlvsqltext.h"
#include "hlv/common/hlvstring.h"
#include "hlv/config/hlvconfig.h"

namespace hlv {

THLVView::THLVView(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog, THLVUser* AOwnerUser)
    : THLVVirtualTable(AOwnerConfig, AOwnerCatalog, AOwnerUser)
{
}

// Like the four setters after it, it marks the view modified only when the value really differs,
// so setting an equal text leaves the modified state alone.
void THLVView::SetDefinition(const String& AValue)
{
    if (AValue != FDefinition) {
        FDefinition = AValue;
        SetModified(true);
    }
}

void THLVView::SetWithCheck(bool AValue)
{
    if (AValue != FWithCheck) {
        FWithCheck = AValue;
        SetModified(true);
    }
}

void THLVView::SetUpdateable(bool AValue)
{
    if (AValue != FUpdateable) {
        FUpdateable = AValue;
        SetModified(true);
    }
}

void THLVView::SetSourceName(const String& AValue)
{
    if (AValue != FSourceName) {
        FSourceName = AValue;
        SetModified(true);
    }
}

void THLVView::SetNestingLevel(int32_t AValue)
{
    if (AValue != FNestingLevel) {
        FNestingLevel = AValue;
        SetModified(true);
    }
}

// Raises the error only for an updateable view; any other view passes and may take an index.
void THLVView::CheckIndexable()
{
    if (FUpdateable)
        UpdateableViewIndexError();
}

void THLVView::UpdateableViewIndexError()
{
    RaiseError(HLV_ERROR_VIEW, HLV_MSG_VIEW, {GetName(), u"You cannot create an index on an updateable view"});
}

// Walks the numeric range from HLV_PRIVILEGE_SELECT to HLV_PRIVILEGE_DROP, so a privilege constant
// placed between these two values is granted here as well.
void THLVView::GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    for (int32_t privilege = HLV_PRIVILEGE_SELECT; privilege <= HLV_PRIVILEGE_DROP; ++privilege)
        GrantPrivilege(AEffectiveUser, AGrantTo, privilege);
}

// Names its four privileges one by one, so unlike GrantAllPrivileges it does not depend on how the
// constants are numbered.
void THLVView::GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    for (int32_t privilege : {HLV_PRIVILEGE_SELECT, HLV_PRIVILEGE_INSERT, HLV_PRIVILEGE_UPDATE, HLV_PRIVILEGE_DELETE})
        GrantPrivilege(AEffectiveUser, AGrantTo, privilege);
}

// Copies the fields directly, past the setters, so these copies do not call SetModified. FAlterSQL
// is not copied. A source that is not a view passes on only its virtual table part.
void THLVView::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVVirtualTable::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVView*>(&AFromObject); from != nullptr) {
        FDefinition = from->FDefinition;
        FWithCheck = from->FWithCheck;
        FUpdateable = from->FUpdateable;
        FSourceName = from->FSourceName;
        FNestingLevel = from->FNestingLevel;
    }
}

// The nesting level is left out, so two views that differ only in it count as equal and
// BuildAlterSQL gives no statement for them. An object that is not a view is judged by the base
// comparison alone.
bool THLVView::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVVirtualTable::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVView*>(&AObjectToCompare);
    return other == nullptr ||
           (other->FDefinition == FDefinition && other->FWithCheck == FWithCheck &&
            other->FUpdateable == FUpdateable && other->FSourceName == FSourceName);
}

// The order and types of these writes are the stream format, and Load must read them the same way.
// ACRCOnly affects only the base part; the five fields here are written in both cases.
void THLVView::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVVirtualTable::Save(AStream, ACRCOnly);
    AStream.WriteString(FDefinition);
    AStream.WriteBoolean(FWithCheck);
    AStream.WriteBoolean(FUpdateable);
    AStream.WriteString(FSourceName);
    AStream.WriteInteger(FNestingLevel);
}

void THLVView::Load(THLVMemoryStream& AStream)
{
    THLVVirtualTable::Load(AStream);
    AStream.ReadString(FDefinition);
    FWithCheck = AStream.ReadBoolean();
    FUpdateable = AStream.ReadBoolean();
    AStream.ReadString(FSourceName);
    FNestingLevel = AStream.ReadInteger();
}

String THLVView::GetCreateSQL() const
{
    String result = u"CREATE VIEW " + SQLQuotedName(GetName()) + u" AS" + SQLLineBreak + TrimSQL(FDefinition);
    if (FWithCheck)
        result += SQLLineBreak + String(u"WITH CHECK OPTION");
    if (!Description().empty())
        result += SQLLineBreak + (u"DESCRIPTION " + SQLLiteral(Description()));
    return result;
}

String THLVView::GetDropSQL() const { return u"DROP VIEW " + SQLQuotedName(GetName()); }

// The previous text is cleared first, so a call that finds no difference leaves GetAlterSQL empty
// instead of returning an old statement.
void THLVView::BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject, char16_t AStatementTerminator)
{
    FAlterSQL.clear();
    if (ADifferenceType == 0) {
        FAlterSQL = GetCreateSQL();
        return;
    }
    if (ADifferenceType == 2) {
        FAlterSQL = GetDropSQL();
        return;
    }
    auto* newView = dynamic_cast<THLVView*>(AOtherObject);
    if (newView == nullptr || Compare(*newView, false))
        return;
    FAlterSQL = u"ALTER VIEW " + SQLQuotedName(newView->GetName()) + u" AS" + SQLLineBreak +
                TrimSQL(newView->Definition());
    // The clause appears only on a change: from off to on gives WITH CHECK OPTION, from on to off
    // gives WITHOUT CHECK OPTION, and an unchanged option is not mentioned.
    if (newView->WithCheck() != FWithCheck)
        FAlterSQL += SQLLineBreak + String(newView->WithCheck() ? u"WITH CHECK OPTION" : u"WITHOUT CHECK OPTION");
    if (newView->Description() != Description())
        FAlterSQL += SQLLineBreak + (u"DESCRIPTION " + SQLLiteral(newView->Description()));
    // When only the check option or the description changed, the text ends with the ALTER VIEW and
    // no index statement follows.
    if (newView->Definition() == FDefinition)
        return;
    // A new query derives the columns again and builds the indexes anew.
    for (int32_t i = 0; i < newView->Indexes().Count(); ++i) {
        THLVIndex* index = newView->Indexes().GetIndex(i);
        if (index->Hidden())
            continue;
        const String text = index->GetCreateSQL(true, false, false);
        // The terminator goes in front of each index statement, so the whole text neither starts
        // nor ends with one.
        if (!text.empty())
            FAlterSQL += String(1, AStatementTerminator) + SQLLineBreak + SQLLineBreak + text;
    }
}

// ---- The views of a schema --------------------------------------------------------------------------------------------

THLVConfigObject* THLVViews::NewObjectInstance() { return new THLVView(Config(), Catalog()); }

THLVConfigObject* THLVViews::NewObjectInstance(THLVUser* AOwnerUser)
{
    return new THLVView(Config(), Catalog(), AOwnerUser);
}

// The base call looks for the name among the views themselves; the rest looks through the schema's
// other three lists. Without a schema as parent only the first check is made.
void THLVViews::CheckExists(THLVConfigObject* ANewObject)
{
    THLVConfigObjects::CheckExists(ANewObject);
    auto* schema = dynamic_cast<THLVSchema*>(Parent());
    if (schema == nullptr || FCheckingDuplicates)
        return;
    // While the flag is set, a nested call on this list stops after its own check, so checks
    // between the lists cannot go round in circles. The qualified call below also bypasses each
    // list's own override.
    FCheckingDuplicates = true;
    try {
        for (THLVConfigObjects* list : std::initializer_list<THLVConfigObjects*>{
                 &schema->Tables(), &schema->TemporaryTables(), &schema->TemporaryViews()})
            list->THLVConfigObjects::CheckExists(ANewObject);
    } catch (...) {
        // Without this reset a duplicate name would leave the flag set, and later calls would skip
        // the other lists.
        FCheckingDuplicates = false;
        throw;
    }
    FCheckingDuplicates = false;
    // Tables and views share one limit, and the 1 stands for the new object. With a limit of 100,
    // 60 tables and 39 views give 60 + 39 + 1 = 100, which is already refused. Temporary tables
    // and views are not counted.
    if (schema->Tables().Count() + Count() + 1 >= THLVVirtualTables::MaximumCount)
        schema->VirtualTables().MaximumReachedError();
}

// The schema's combined list of virtual tables is refreshed on each change of this list; without a
// schema as parent nothing happens.
void THLVViews::ObjectsChanged()
{
    if (auto* schema = dynamic_cast<THLVSchema*>(Parent()))
        schema->RefreshVirtualTables();
}

} // namespace hlv
