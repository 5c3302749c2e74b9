// Triggers and their firing lists.
#include "hlv/catalog/hlvtrigger.h"

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"

namespace hlv {

namespace {

// Checks that a fixed-size read will fit, without consuming anything. Callers pass the size of the
// next fields: 4 for an integer, 8 for two integers or a currency.
void NeedBytes(THLVConfigObject& AObject, THLVMemoryStream& AStream, int64_t ACount)
{
    if (AStream.Available() < ACount)
        AObject.MetadataError(u"The object stream ends before the object", 0, 0);
}

// Changes only the letters a to z, which is enough for the fixed English names passed in: "Instead
// Of" becomes "INSTEAD OF".
String UpperText(const String& AText)
{
    String result = AText;
    for (char16_t& c : result)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return result;
}

// The stored body without its first line (the TRIGGER header the statement keeps with it).
String BodyWithoutHeader(const String& AText)
{
    // The 2 skips the line break itself: "TRIGGER x\r\nBEGIN\r\nEND" gives "BEGIN\r\nEND". Text
    // without a line break is all header and gives an empty body.
    const size_t lineEnd = AText.find(u"\r\n");
    return lineEnd == String::npos ? String() : AText.substr(lineEnd + 2);
}

} // namespace

// ---- Trigger columns ------------------------------------------------------------------------------------------------

THLVTrigger* THLVTriggerColumn::Trigger() const
{
    // Two levels up: the parent is the column list, whose parent the trigger's constructor set to
    // the trigger. Null while the column is in no list or the list is in no trigger.
    return Parent() != nullptr ? dynamic_cast<THLVTrigger*>(Parent()->Parent()) : nullptr;
}

// FColumnID is what is stored; FColumn is only a cached pointer, looked up on first use. Code that
// changes the ID or replaces the table's columns has to clear the cache, or this returns the
// former column.
THLVColumn* THLVTriggerColumn::Column() const
{
    if (FColumn == nullptr) {
        THLVTrigger* trigger = Trigger();
        THLVColumns* columns = trigger != nullptr ? trigger->TableColumns() : nullptr;
        if (columns == nullptr)
            return nullptr;
        FColumn = static_cast<THLVColumn*>(columns->FindByID(FColumnID, true));
    }
    return FColumn;
}

// The name is not stored but looked up by ID on each call, so a renamed column shows its new name
// at once. Without a table or a matching column the name is empty.
String THLVTriggerColumn::GetName() const
{
    THLVTrigger* trigger = Trigger();
    THLVColumns* columns = trigger != nullptr ? trigger->TableColumns() : nullptr;
    THLVConfigObject* column = columns != nullptr ? columns->FindByID(FColumnID, false) : nullptr;
    return column != nullptr ? column->GetName() : String();
}

void THLVTriggerColumn::SetColumnID(int32_t AValue)
{
    if (AValue != FColumnID) {
        FColumnID = AValue;
        FColumn = nullptr;
        SetModified(true);
    }
}

// Null clears only the cached pointer. The ID stays, so the next Column() call looks the same
// column up again.
void THLVTriggerColumn::SetColumn(THLVColumn* AValue)
{
    FColumn = AValue;
    if (AValue != nullptr && AValue->ID() != FColumnID) {
        FColumnID = AValue->ID();
        SetModified(true);
    }
}

// The pointer refers to an object owned elsewhere that may be replaced; the ID is kept so that the
// column can be found again.
void THLVTriggerColumn::ResetDependencies()
{
    THLVCatalogObject::ResetDependencies();
    FColumn = nullptr;
}

void THLVTriggerColumn::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVCatalogObject::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVTriggerColumn*>(&AFromObject))
        FColumnID = from->FColumnID;
}

// The name is left out because it follows from FColumnID. The object's own ID counts only when
// ACompareID is set.
bool THLVTriggerColumn::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    const auto* other = dynamic_cast<const THLVTriggerColumn*>(&AObjectToCompare);
    return other != nullptr && (!ACompareID || ID() == other->ID()) && FColumnID == other->FColumnID;
}

void THLVTriggerColumn::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVCatalogObject::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FColumnID);
}

void THLVTriggerColumn::Load(THLVMemoryStream& AStream)
{
    THLVCatalogObject::Load(AStream);
    NeedBytes(*this, AStream, 4);
    FColumnID = AStream.ReadInteger();
    FColumn = nullptr;
}

// ---- Condition and body ---------------------------------------------------------------------------------------------

String THLVTriggerText::TypeName() const
{
    const String name = FTrigger != nullptr ? FTrigger->GetName() : String();
    return name + (FBody ? u" trigger" : u" trigger condition");
}

// Editing the condition or body counts as a change of the trigger, which also renews its routine
// version through SetModified.
void THLVTriggerText::ExpressionChanged()
{
    THLVCompiledExpr::ExpressionChanged();
    if (FTrigger != nullptr)
        FTrigger->SetModified(true);
}

// ---- Triggers -------------------------------------------------------------------------------------------------------

THLVTrigger::THLVTrigger(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog)
    : THLVCatalogObject(AOwnerConfig, AOwnerCatalog),
      FTriggerColumns(std::make_unique<THLVTriggerColumns>(AOwnerConfig, AOwnerCatalog)),
      FConditionExpr(std::make_unique<THLVTriggerText>(this, false)),
      FDefinition(std::make_unique<THLVTriggerText>(this, true))
{
    // Trigger() of the columns climbs through this parent link; without it they would find neither
    // the trigger nor their table, and their names would be empty.
    FTriggerColumns->SetParent(this);
    FRoutineVersion = CatalogVersionNow();
}

THLVTrigger::~THLVTrigger() = default;

// Takes the first version available: that of the list holding the trigger, then that of the
// catalog, then the highest stream version when the trigger belongs to neither.
Currency THLVTrigger::CatalogVersionNow() const
{
    if (const auto* list = dynamic_cast<const THLVCatalogObjects*>(Parent()))
        return list->CatalogVersion();
    if (Catalog() != nullptr)
        return Catalog()->GetConfigVersion();
    return Currency(HLV_MAX_STREAM_VERSION);
}

// The columns are reached through the list that holds the trigger, so a trigger outside a
// THLVTriggers list has none.
THLVColumns* THLVTrigger::TableColumns() const
{
    const auto* list = dynamic_cast<const THLVTriggers*>(Parent());
    return list != nullptr ? list->TableColumns() : nullptr;
}

// Setting the flag stamps the trigger with the current catalog version. Clearing it leaves the
// stamp as it is.
void THLVTrigger::SetModified(bool AValue)
{
    THLVCatalogObject::SetModified(AValue);
    if (AValue)
        FRoutineVersion = CatalogVersionNow();
}

// Setting the same value again does nothing, so neither the modified flag nor the routine version
// moves without a real change.
void THLVTrigger::SetActionTime(int32_t AValue)
{
    if (AValue != FActionTime) {
        FActionTime = AValue;
        SetModified(true);
    }
}

void THLVTrigger::SetActionType(int32_t AValue)
{
    if (AValue != FActionType) {
        FActionType = AValue;
        SetModified(true);
    }
}

// The names are also the source of the SQL keywords, which GetDefinitionSQL makes by upper-casing
// them. An unknown value gives an empty string.
String THLVTrigger::ActionTimeName() const
{
    switch (FActionTime) {
    case HLV_TRIGGER_BEFORE: return u"Before";
    case HLV_TRIGGER_AFTER: return u"After";
    case HLV_TRIGGER_ERROR: return u"Error";
    case HLV_TRIGGER_INSTEAD_OF: return u"Instead Of";
    default: return {};
    }
}

String THLVTrigger::ActionTypeName() const
{
    switch (FActionType) {
    case HLV_TRIGGER_INSERT: return u"Insert";
    case HLV_TRIGGER_UPDATE: return u"Update";
    case HLV_TRIGGER_DELETE: return u"Delete";
    case HLV_TRIGGER_ALL: return u"All";
    case HLV_TRIGGER_LOAD_UPDATE: return u"Load Update";
    default: return {};
    }
}

void THLVTrigger::Validate()
{
    THLVCatalogObject::Validate();
    // A range test, so the action time constants have to stay consecutive with these two as the
    // ends; the same goes for the action types below.
    if (FActionTime < HLV_TRIGGER_BEFORE || FActionTime > HLV_TRIGGER_INSTEAD_OF)
        MetadataError(u"The trigger action time is invalid", 0, 0);
    if (FActionType < HLV_TRIGGER_INSERT || FActionType > HLV_TRIGGER_LOAD_UPDATE)
        MetadataError(u"The trigger action type is invalid", 0, 0);
}

void THLVTrigger::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVCatalogObject::Assign(AFromObject, ACopyReferences);
    const auto* from = dynamic_cast<const THLVTrigger*>(&AFromObject);
    if (from == nullptr)
        return;
    // Time and type are written to the fields directly, so copying them does not go through the
    // setters and their SetModified calls.
    FActionTime = from->FActionTime;
    FActionType = from->FActionType;
    FTriggerColumns->Assign(*from->FTriggerColumns, ACopyReferences);
    FConditionExpr->SetExpression(from->FConditionExpr->Expression());
    FDefinition->SetExpression(from->FDefinition->Expression());
    // Has to stay last: an expression change reported by the texts above runs SetModified, which
    // would overwrite the copied version with the current one.
    FRoutineVersion = from->FRoutineVersion;
}

bool THLVTrigger::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVCatalogObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVTrigger*>(&AObjectToCompare);
    if (other == nullptr)
        return true;
    // The routine version is left out, so two triggers that differ only in it are equal and need
    // no ALTER statement.
    return FActionTime == other->FActionTime && FActionType == other->FActionType &&
           FTriggerColumns->Compare(*other->FTriggerColumns, ACompareID) &&
           FConditionExpr->Compare(*other->FConditionExpr) && FDefinition->Compare(*other->FDefinition);
}

void THLVTrigger::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVCatalogObject::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FActionTime);
    AStream.WriteInteger(FActionType);
    // The column list is in the stream for update triggers only. The action type is written before
    // it because Load needs the type to know whether a list follows; both methods must keep the
    // same test and order.
    if (FActionType == HLV_TRIGGER_UPDATE)
        FTriggerColumns->Save(AStream, ACRCOnly);
    FConditionExpr->Save(AStream);
    FDefinition->Save(AStream);
    AStream.WriteCurrency(FRoutineVersion);
}

void THLVTrigger::Load(THLVMemoryStream& AStream)
{
    THLVCatalogObject::Load(AStream);
    NeedBytes(*this, AStream, 8);
    FActionTime = AStream.ReadInteger();
    FActionType = AStream.ReadInteger();
    // For other types the list is cleared, so columns from an earlier state of this object do not
    // survive the load.
    if (FActionType == HLV_TRIGGER_UPDATE)
        FTriggerColumns->Load(AStream);
    else
        FTriggerColumns->Clear();
    NeedBytes(*this, AStream, 4);
    FConditionExpr->Load(AStream);
    NeedBytes(*this, AStream, 4);
    FDefinition->Load(AStream);
    // Streams of catalogs below this version carry no routine version. Reading one anyway would
    // take 8 bytes that belong to whatever comes next.
    if (CatalogVersionNow().Scaled >= 20400) {
        NeedBytes(*this, AStream, 8);
        FRoutineVersion = AStream.ReadCurrency();
    }
}

// Builds the text shared by CREATE and ALTER, without the leading verb. An update trigger T on
// table Orders with columns A and B starts with TRIGGER "T" BEFORE UPDATE OF "A", "B" ON "Orders"
// when its time is Before.
String THLVTrigger::GetDefinitionSQL(bool AIncludeDescription)
{
    String result = u"TRIGGER " + QuoteString(GetName(), u'"') + u" " + UpperText(ActionTimeName()) + u" " +
                    UpperText(ActionTypeName());
    // An update trigger without listed columns gets no OF part.
    if (FActionType == HLV_TRIGGER_UPDATE && FTriggerColumns->Count() > 0) {
        String columns;
        for (int32_t i = 0; i < FTriggerColumns->Count(); ++i) {
            if (i > 0)
                columns += u", ";
            columns += QuoteString(FTriggerColumns->GetTriggerColumn(i)->GetName(), u'"');
        }
        result += u" OF " + columns;
    }
    result += u" ON " + QuoteString(TableName(), u'"');
    const String condition = TrimSQL(FConditionExpr->Expression());
    if (!condition.empty())
        result += u"\r\nWHEN " + condition;
    // The header was just built from the current fields, so the first line of the stored body is
    // dropped; keeping it would give the statement two headers.
    result += u"\r\n" + TrimSQL(BodyWithoutHeader(FDefinition->Expression()));
    if (AIncludeDescription && !Description().empty())
        result += u"\r\nDESCRIPTION " + QuoteString(TrimSQL(Description()), u'\'');
    return result;
}

// The flags have no effect: a trigger has no dependent objects to add or leave out, and the
// description is included when there is one.
String THLVTrigger::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/,
                                 bool /*ARestricted*/)
{
    return u"CREATE " + GetDefinitionSQL(true);
}

String THLVTrigger::GetDropSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/)
{
    return u"DROP TRIGGER " + QuoteString(GetName(), u'"') + u" FROM " + QuoteString(TableName(), u'"');
}

// As for tables, type 0 creates, type 2 drops and other values alter this trigger into
// AOtherObject. No terminator is added, because the table script that takes in this text writes
// its own. Equal triggers leave the text empty.
void THLVTrigger::BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                                char16_t /*AStatementTerminator*/)
{
    FAlterSQL.clear();
    if (ADifferenceType == 0)
        FAlterSQL = GetCreateSQL(false, false, false);
    else if (ADifferenceType == 2)
        FAlterSQL = GetDropSQL(false, false);
    else if (auto* other = dynamic_cast<THLVTrigger*>(AOtherObject); other != nullptr && !Compare(*other, false)) {
        // The definition is written without its description, which follows only if it changed. An
        // emptied description is thus written as well, whereas GetDefinitionSQL would leave it
        // out.
        FAlterSQL = u"ALTER " + other->GetDefinitionSQL(false);
        if (other->Description() != Description())
            FAlterSQL += u"\r\nDESCRIPTION " + QuoteString(TrimSQL(other->Description()), u'\'');
    }
}

// ---- Trigger lists --------------------------------------------------------------------------------------------------

THLVTriggers::~THLVTriggers()
{
    // The firing lists refer to the members: they go first.
    for (auto& row : FLists)
        for (auto& list : row)
            list.reset();
}

// Creates the list on first use, so combinations without triggers cost nothing. The indexes are
// not checked: ATime must be 0 to 2 and AKind 0 to 3, as SetupTriggerInformation ensures.
THLVReferencedTriggers& THLVTriggers::List(int32_t ATime, int32_t AKind)
{
    std::unique_ptr<THLVReferencedTriggers>& list = FLists[ATime][AKind];
    if (list == nullptr)
        list = std::make_unique<THLVReferencedTriggers>(Config());
    return *list;
}

// Sorts the triggers into lists by time and kind, keeping their order in this collection. The
// lists show the triggers as they were at this call, so a later change of time, type or membership
// needs another call.
void THLVTriggers::SetupTriggerInformation()
{
    // Lists are emptied rather than destroyed, so references returned by List() stay valid.
    // Without this step a second call would enter each trigger twice.
    for (auto& row : FLists)
        for (auto& list : row)
            if (list != nullptr)
                list->Clear();
    for (int32_t i = 0; i < Count(); ++i) {
        THLVTrigger* trigger = GetTrigger(i);
        // Turns the action time into a row number starting at 0 for HLV_TRIGGER_BEFORE. Times more
        // than two above it have no row and are skipped, which also keeps List() within its array.
        const int32_t time = trigger->ActionTime() - HLV_TRIGGER_BEFORE;
        if (time < 0 || time > 2)
            continue;
        switch (trigger->ActionType()) {
        case HLV_TRIGGER_INSERT: List(time, 0).Add(trigger); break;
        case HLV_TRIGGER_UPDATE: List(time, 1).Add(trigger); break;
        case HLV_TRIGGER_DELETE: List(time, 2).Add(trigger); break;
        // A trigger for all actions is entered in four lists, including kind 3, the one for load
        // updates. With time row 1 it lands in [1][0], [1][1], [1][2] and [1][3].
        case HLV_TRIGGER_ALL:
            for (int32_t kind = 0; kind < 4; ++kind)
                List(time, kind).Add(trigger);
            break;
        case HLV_TRIGGER_LOAD_UPDATE: List(time, 3).Add(trigger); break;
        default: break;
        }
    }
}

} // namespace hlv
