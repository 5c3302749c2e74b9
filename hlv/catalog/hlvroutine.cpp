// Stored procedures and functions of a schema: parameters, routine text, stream form, SQL texts and the schema
// lists that hold them.
#include "hlv/catalog/hlvroutine.h"

#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Keeps procedures and functions as catalog objects and turns them into SQL text, a binary stream
// or typed tokens. A routine owns three parts: its definition text, its parameter list and a
// separate result parameter. Attribute setters and text changes end in THLVRoutine::SetModified,
// which stamps the routine with the current catalog version. CREATE text is rebuilt from the
// parameter objects plus the part of the stored text that starts at BEGIN, so parameters and text
// work together there. The two schema lists check names against each other, and the look-ups at
// the end go through those lists by name.
constexpr const char16_t* RoutineLineBreak = u"\r\n";

String QuotedRoutineName(const String& AName) { return QuoteString(AName, u'"'); }
// The text is trimmed before it is quoted, so blanks around a description or attribute text do not
// reach the SQL.
String Literal(const String& AText) { return QuoteString(THLVConfigObject::TrimSQL(AText), u'\''); }

} // namespace

// ---- Parameters -----------------------------------------------------------------------------------------------------

void THLVRoutineParam::SetParamType(int32_t AValue)
{
    if (AValue != FParamType) {
        FParamType = AValue;
        SetModified(true);
    }
}

void THLVRoutineParam::SetDataType(int32_t AValue)
{
    if (AValue != FDataType) {
        // The fields are handed to AssignDataType together because subtype, length, size, scale
        // and collation depend on the type. A caller that wants its own length or scale must
        // therefore set it after the type, not before.
        AssignDataType(GetConfigCharacterSet(), AValue, FDataType, FCollation, FScale, FSize, FLength, FSubType);
        SetModified(true);
    }
}

void THLVRoutineParam::SetSubType(int32_t AValue)
{
    if (AValue != FSubType) {
        AssignSubType(GetConfigCharacterSet(), FDataType, AValue, FCollation, FScale, FSize, FLength, FSubType);
        SetModified(true);
    }
}

void THLVRoutineParam::SetLength(int32_t AValue)
{
    if (AValue != FLength) {
        // Size and length are passed together, so the stored size can follow the new length. There
        // is no separate setter for the size.
        AssignLength(GetConfigCharacterSet(), FDataType, FSubType, false, FSize, FLength, AValue);
        SetModified(true);
    }
}

void THLVRoutineParam::SetScale(int32_t AValue)
{
    if (AValue != FScale) {
        AssignScale(FDataType, FSubType, AValue, FScale);
        SetModified(true);
    }
}

void THLVRoutineParam::SetCollation(int32_t AValue)
{
    if (AValue != FCollation) {
        AssignCollation(FDataType, FSubType, AValue, FCollation);
        SetModified(true);
    }
}

String THLVRoutineParam::ModeName() const
{
    switch (FParamType) {
    case HLV_PARAM_IN:
        return u"In";
    case HLV_PARAM_OUT:
        return u"Out";
    case HLV_PARAM_INOUT:
        return u"InOut";
    default:
        return u"Unknown";
    }
}

// The fields are zeroed directly and not through the setters, because SetDataType would fill in
// defaults for the type instead of leaving everything at 0. With mode 0 in the result parameter,
// GetDefinitionSQL writes no RETURNS line.
void THLVRoutineParam::ClearParam()
{
    FParamType = HLV_PARAM_NONE;
    SetName(String());
    FDataType = FSubType = FLength = FSize = FScale = FCollation = 0;
}

void THLVRoutineParam::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVCatalogObject::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVRoutineParam*>(&AFromObject); from != nullptr) {
        FParamType = from->FParamType;
        FDataType = from->FDataType;
        FSubType = from->FSubType;
        FLength = from->FLength;
        FSize = from->FSize;
        FScale = from->FScale;
        FCollation = from->FCollation;
    }
}

bool THLVRoutineParam::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVCatalogObject::Compare(AObjectToCompare, ACompareID))
        return false;
    // For an object of another class only the base comparison counts, since there are no parameter
    // fields to compare.
    const auto* other = dynamic_cast<const THLVRoutineParam*>(&AObjectToCompare);
    return other == nullptr ||
           (FParamType == other->FParamType && FDataType == other->FDataType && FSubType == other->FSubType &&
            FLength == other->FLength && FSize == other->FSize && FScale == other->FScale &&
            FCollation == other->FCollation);
}

// The seven integers have no tags or count in the stream, so their order is the format. Load lists
// the same fields in the same order, and a field added to one must be added at the same place in
// the other. ACRCOnly matters to the base part only; these values are written either way.
void THLVRoutineParam::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVCatalogObject::Save(AStream, ACRCOnly);
    for (int32_t value : {FParamType, FDataType, FSubType, FLength, FSize, FScale, FCollation})
        AStream.WriteInteger(value);
}

void THLVRoutineParam::Load(THLVMemoryStream& AStream)
{
    THLVCatalogObject::Load(AStream);
    // The loop runs over pointers so that each value read lands in the field itself. Writing the
    // fields directly also avoids the setters, which would reset fields already read and mark the
    // parameter modified.
    for (int32_t* value : {&FParamType, &FDataType, &FSubType, &FLength, &FSize, &FScale, &FCollation})
        *value = ReadStreamInteger(*this, AStream);
}

String THLVRoutineParam::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/,
                                      bool /*ARestricted*/)
{
    static const char16_t* const modes[] = {u"", u"IN", u"OUT", u"INOUT", u"RETURNS"};
    // The mode is the index into the table, and the range test keeps any other value, for example
    // from a stream, from reading past its five entries. Mode 3 with name A and an integer type
    // gives INOUT "A" INTEGER. Mode 4 gives RETURNS and the type without a name.
    String result = FParamType >= 1 && FParamType <= 4 ? String(modes[FParamType]) : String();
    const String type = GetDataTypeDefinition(FDataType, FSubType, FLength, FScale);
    if (FParamType == HLV_PARAM_RESULT)
        result += u" " + type;
    else
        result += u" " + QuotedRoutineName(GetName()) + u" " + type;
    // The collation is written by name only; without a name the parameter keeps the default one.
    if (!Description().empty())
        result += u" DESCRIPTION " + Literal(Description());
    return result;
}

String THLVRoutineParams::ParamsSQL()
{
    // An empty list gives an empty string, which GetDefinitionSQL puts between its parentheses as
    // "()".
    String result;
    for (int32_t i = 0; i < Count(); ++i) {
        if (i > 0)
            result += u", ";
        result += GetParam(i)->GetCreateSQL(false, false, false);
    }
    return result;
}

// ---- Routine text ---------------------------------------------------------------------------------------------------

String THLVRoutineText::TypeName() const
{
    // The name comes before the kind, so a procedure P reads "P procedure". A text without a
    // routine falls back to the plain word.
    return FRoutine != nullptr ? FRoutine->GetName() + u" " + FRoutine->GetTypeName() : String(u"routine");
}

void THLVRoutineText::ExpressionChanged()
{
    // The base class handles the change first; then the routine is marked, which also renews its
    // version stamp.
    THLVCompiledExpr::ExpressionChanged();
    if (FRoutine != nullptr)
        FRoutine->SetModified(true);
}

// ---- Routines -------------------------------------------------------------------------------------------------------

THLVRoutine::THLVRoutine(THLVConfigObject* AOwnerConfig, THLVUser* AOwnerUser, THLVConfigObject* AOwnerCatalog)
    : THLVPrivilegedSchemaObject(AOwnerConfig, AOwnerUser, AOwnerCatalog),
      FDefinition(std::make_unique<THLVRoutineText>(this)),
      FParams(std::make_unique<THLVRoutineParams>(AOwnerConfig, AOwnerCatalog)),
      FResultParam(std::make_unique<THLVRoutineParam>(AOwnerConfig, AOwnerCatalog)), FRoutineVersion(VersionNow())
{
    FParams->SetParent(this);
    FResultParam->SetParent(this);
}

THLVRoutine::~THLVRoutine() = default;

// The constructor already calls this, so it must cope with a routine that has no catalog. Such a
// routine gets the highest stream version as its stamp.
Currency THLVRoutine::VersionNow() const
{
    return Catalog() != nullptr ? Catalog()->GetConfigVersion() : Currency(HLV_MAX_STREAM_VERSION);
}

void THLVRoutine::SetImplementationType(int32_t AValue)
{
    // An equal value must not reach SetModified, because that would renew FRoutineVersion although
    // nothing changed. The other setters of the routine keep the same rule.
    if (AValue != FImplementationType) {
        FImplementationType = AValue;
        SetModified(true);
    }
}

void THLVRoutine::SetSecurityType(int32_t AValue)
{
    if (AValue != FSecurityType) {
        FSecurityType = AValue;
        SetModified(true);
    }
}

void THLVRoutine::SetModuleName(const String& AValue)
{
    if (AValue != FModuleName) {
        FModuleName = AValue;
        SetModified(true);
    }
}

void THLVRoutine::SetLockSlot(int32_t AValue)
{
    if (AValue != FLockSlot) {
        FLockSlot = AValue;
        SetModified(true);
    }
}

// An INOUT parameter counts here and in NumOutputParams, so the two counts can add up to more than
// the list holds: IN, OUT and INOUT give 2 and 2 for three parameters. The function result lives
// outside the list and is in neither count.
int32_t THLVRoutine::NumInputParams() const
{
    int32_t count = 0;
    for (int32_t i = 0; i < FParams->Count(); ++i)
        if (const int32_t mode = FParams->GetParam(i)->ParamType(); mode == HLV_PARAM_IN || mode == HLV_PARAM_INOUT)
            ++count;
    return count;
}

int32_t THLVRoutine::NumOutputParams() const
{
    int32_t count = 0;
    for (int32_t i = 0; i < FParams->Count(); ++i)
        if (const int32_t mode = FParams->GetParam(i)->ParamType(); mode == HLV_PARAM_OUT || mode == HLV_PARAM_INOUT)
            ++count;
    return count;
}

void THLVRoutine::SetModified(bool AValue)
{
    THLVPrivilegedSchemaObject::SetModified(AValue);
    // Clearing the flag leaves the stamp alone, so the version still tells when the last change
    // was made.
    if (AValue)
        FRoutineVersion = VersionNow();
}

void THLVRoutine::SetSystemObject(bool AValue)
{
    // The parameters and the result are objects with flags of their own, so the flag is passed
    // down to keep them in step with the routine. The two temporary setters below do the same.
    THLVPrivilegedSchemaObject::SetSystemObject(AValue);
    FParams->SetSystemObject(AValue);
    FResultParam->SetSystemObject(AValue);
}

void THLVRoutine::SetTemporary(bool AValue)
{
    THLVPrivilegedSchemaObject::SetTemporary(AValue);
    FParams->SetTemporary(AValue);
    FResultParam->SetTemporary(AValue);
}

void THLVRoutine::SetTemporaryForSession(bool AValue)
{
    THLVPrivilegedSchemaObject::SetTemporaryForSession(AValue);
    FParams->SetTemporaryForSession(AValue);
    FResultParam->SetTemporaryForSession(AValue);
}

void THLVRoutine::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVPrivilegedSchemaObject::Assign(AFromObject, ACopyReferences);
    const auto* from = dynamic_cast<const THLVRoutine*>(&AFromObject);
    if (from == nullptr)
        return;
    FImplementationType = from->FImplementationType;
    FSecurityType = from->FSecurityType;
    FDefinition->SetExpression(from->FDefinition->Expression());
    FModuleName = from->FModuleName;
    FParams->Assign(*from->FParams, ACopyReferences);
    FResultParam->Assign(*from->FResultParam, ACopyReferences);
    // This comes after the other copies, so that any stamp set by SetModified on the way is
    // replaced by the version of the source.
    FRoutineVersion = from->FRoutineVersion;
}

// Parameters are compared as objects, and an SQL text only from BEGIN on, so a different spelling
// of the header in the stored text makes no difference. The module name counts for external
// routines only. The routine version and lock slot are not looked at here.
bool THLVRoutine::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVPrivilegedSchemaObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVRoutine*>(&AObjectToCompare);
    if (other == nullptr)
        return true;
    if (FImplementationType != other->FImplementationType || FSecurityType != other->FSecurityType ||
        !FParams->Compare(*other->FParams, ACompareID) || !FResultParam->Compare(*other->FResultParam, ACompareID))
        return false;
    if (FImplementationType == ImplementationSQL)
        return SameTextNoCase(GetBodyText(), other->GetBodyText());
    if (FImplementationType == ImplementationExternal)
        return SameTextNoCase(FModuleName, other->FModuleName);
    return true;
}

void THLVRoutine::GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    GrantPrivilege(AEffectiveUser, AGrantTo, HLV_PRIVILEGE_EXECUTE);
}

void THLVRoutine::GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    GrantPrivilege(AEffectiveUser, AGrantTo, HLV_PRIVILEGE_EXECUTE);
}

// The order of these writes is the stream format and must match Load. The parameter list and
// result stand between the module name and the version, so a change in what a parameter saves
// shifts everything behind it.
void THLVRoutine::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVPrivilegedSchemaObject::Save(AStream, ACRCOnly);
    AStream.WriteInteger(FImplementationType);
    AStream.WriteInteger(FSecurityType);
    FDefinition->Save(AStream);
    AStream.WriteString(FModuleName);
    FParams->Save(AStream, ACRCOnly);
    FResultParam->Save(AStream, ACRCOnly);
    AStream.WriteCurrency(FRoutineVersion);
    AStream.WriteInteger(FLockSlot);
}

void THLVRoutine::Load(THLVMemoryStream& AStream)
{
    THLVPrivilegedSchemaObject::Load(AStream);
    FImplementationType = ReadStreamInteger(*this, AStream);
    FSecurityType = ReadStreamInteger(*this, AStream);
    // FDefinition->Load gets the stream but not this object, unlike the read helpers around it, so
    // the check for its first four bytes is made here.
    NeedStreamBytes(*this, AStream, 4);
    FDefinition->Load(AStream);
    FModuleName = ReadStreamString(*this, AStream);
    FParams->Load(AStream);
    FResultParam->Load(AStream);
    // With a lower configuration version the field is not read: FRoutineVersion keeps the value it
    // had, for a new object the stamp from the constructor, and the next integer is taken as the
    // lock slot.
    if (GetConfigVersion().Scaled >= 20400)
        FRoutineVersion = ReadStreamCurrency(*this, AStream);
    FLockSlot = ReadStreamInteger(*this, AStream);
}

String THLVRoutine::GetBodyText() const
{
    const String text = TrimSQL(FDefinition->Expression());
    // Scanner positions count from 1; after a word the position is just past it.
    int32_t position = 1;
    while (position <= static_cast<int32_t>(text.size())) {
        const int32_t start = position;
        const String word = NextSQLWord(text, position);
        // An empty word without any progress would repeat forever, so the scan stops there and the
        // whole text is returned.
        if (word.empty() && position <= start)
            break;
        // The scan compares whole words, so a name such as BEGINNING does not match. In "AS BEGIN
        // X" the position after the word is 9, and 9 - 1 - 5 = 3 is the zero-based index of its B.
        if (SameTextNoCase(word, u"BEGIN"))
            return text.substr(static_cast<size_t>(position - 1 - static_cast<int32_t>(word.size())));
    }
    return text;
}

// The header is built from the parameter objects and not from the stored text, so changed
// parameters show up at once. A function F with one input A gives FUNCTION "F" (IN "A" INTEGER),
// then RETURNS INTEGER on its own line, then the body from BEGIN on.
String THLVRoutine::GetDefinitionSQL(bool AFull)
{
    String result = UpperCaseText(GetTypeName()) + u" " + QuotedRoutineName(GetName()) + u" (" + FParams->ParamsSQL() + u")" + RoutineLineBreak;
    if (FResultParam->ParamType() != HLV_PARAM_NONE)
        result += FResultParam->GetCreateSQL(false, false, false) + RoutineLineBreak;
    if (FImplementationType == ImplementationExternal)
        result += u"EXTERNAL NAME " + QuotedRoutineName(FModuleName);
    else
        result += GetBodyText();
    if (AFull) {
        if (!Description().empty())
            result += RoutineLineBreak + (u"DESCRIPTION " + Literal(Description()));
        // The version written here is the user's, with two decimals, not the FRoutineVersion
        // stamp. The parentheses are needed because the line break and the keyword are both plain
        // character pointers, which cannot be added; one of them must first join a String.
        result += RoutineLineBreak + (u"VERSION " + CurrencyToStr(UserVersion(), 2));
        if (!Attributes().empty())
            result += RoutineLineBreak + (u"ATTRIBUTES " + Literal(Attributes()));
    }
    return result;
}

String THLVRoutine::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/,
                                 bool /*ARestricted*/)
{
    // The three flags have no effect: the statement always carries the description, version and
    // attributes clauses that apply.
    return u"CREATE " + GetDefinitionSQL(true);
}

String THLVRoutine::GetDropSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/)
{
    return u"DROP " + UpperCaseText(GetTypeName()) + u" " + QuotedRoutineName(GetName());
}

// ---- Schema lists ---------------------------------------------------------------------------------------------------

THLVRoutineList::THLVRoutineList(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog, bool AFunctions)
    : THLVSchemaObjectList(AOwnerConfig, AOwnerCatalog, AFunctions ? u"function" : u"procedure",
                           AFunctions ? u"Functions" : u"Procedures"),
      FFunctions(AFunctions)
{
}

// Gives nullptr when the list has no parent or the parent is not a schema. Callers in this class
// test for that and then skip the work that needs the schema.
THLVSchema* THLVRoutineList::Schema() const { return dynamic_cast<THLVSchema*>(Parent()); }

void THLVRoutineList::CheckExists(THLVConfigObject* ANewObject)
{
    THLVSchemaObjectList::CheckExists(ANewObject);
    if (THLVSchema* schema = Schema(); schema != nullptr) {
        THLVSchemaObjectList& other = FFunctions ? schema->Procedures() : schema->Functions();
        // The call names the base class on purpose. A virtual call would run this same override in
        // the other list, which would check this list again, and so on without end. The test
        // against this avoids checking the same list twice.
        if (&other != this)
            other.THLVConfigObjects::CheckExists(ANewObject);
    }
}

void THLVRoutineList::ObjectsChanged()
{
    // Without a schema there is no combined routine list to rebuild.
    if (THLVSchema* schema = Schema(); schema != nullptr)
        schema->RefreshRoutines();
}

THLVConfigObject* THLVRoutineList::NewObjectInstance()
{
    // The kind of list decides the class, which is what lets GetRoutine and FindSchemaRoutine cast
    // entries to THLVRoutine without a check. This form creates the routine without an owner user;
    // the overload below passes one.
    if (FFunctions)
        return new THLVFunction(Config(), nullptr, Catalog());
    return new THLVProcedure(Config(), nullptr, Catalog());
}

THLVConfigObject* THLVRoutineList::NewObjectInstance(THLVUser* AOwnerUser)
{
    if (FFunctions)
        return new THLVFunction(Config(), AOwnerUser, Catalog());
    return new THLVProcedure(Config(), AOwnerUser, Catalog());
}

// ---- Parameter look-ups of the validator ----------------------------------------------------------------------------

namespace {

THLVRoutine* FindSchemaRoutine(THLVSchema* ASchema, const String& AName, bool AFunction)
{
    if (ASchema == nullptr)
        return nullptr;
    THLVSchemaObjectList& list = AFunction ? ASchema->Functions() : ASchema->Procedures();
    // A name that is not found stays nullptr through the cast, so both callers test the result.
    return static_cast<THLVRoutine*>(list.FindByName(AName, false));
}

} // namespace

THLVExprToken* NewRoutineParamToken(THLVSchema* ASchema, const String& ARoutineName, int32_t AIndex, bool AFunction)
{
    THLVRoutine* routine = FindSchemaRoutine(ASchema, ARoutineName, AFunction);
    // The index counts from 0, so a routine with two parameters accepts 0 and 1.
    if (routine == nullptr || AIndex < 0 || AIndex >= routine->Params().Count())
        return nullptr;
    const THLVRoutineParam& param = *routine->Params().GetParam(AIndex);
    // Input is the starting value, so a parameter whose mode was never set is treated as input
    // too.
    THLVTokenOperator mode = toINPUT;
    if (param.ParamType() == HLV_PARAM_OUT)
        mode = toOUTPUT;
    else if (param.ParamType() == HLV_PARAM_INOUT)
        mode = toINPUTOUTPUT;
    auto* token = new THLVExprToken(ttPARAM, mode);
    token->Name = param.GetName();
    token->SetDataType(param.DataType());
    token->SetSubType(param.SubType());
    token->SetLength(param.Length());
    token->SetScale(param.Scale());
    token->Collation = param.Collation();
    return token;
}

THLVRoutineParam* FindFunctionResult(THLVSchema* ASchema, const String& AFunctionName)
{
    THLVRoutine* routine = FindSchemaRoutine(ASchema, AFunctionName, true);
    // The pointer refers to the parameter inside the routine, which keeps owning it, so it must
    // not be deleted or used after the function is gone. A function whose result was never set
    // still gives a pointer, to a parameter of mode 0.
    return routine != nullptr ? &routine->ResultParam() : nullptr;
}

} // namespace hlv
