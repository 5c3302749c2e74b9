// Data-access framework: definitions, fields, the dataset's open/close, movement and editing steps, SQL datasets and
// connections.
#include "platform/db.h"

#include <algorithm>
#include <cstring>

#include "foundation/cvnexception.h"

namespace {

// Presents a back-end's records through a ring of record buffers, and ties fields, queries and
// connections to it. Opening allocates FBufferCount buffers plus a spare; a fetch fills the slot
// after the last row, and MoveBuffer rotates it into place. FActiveRecord is the row the user is
// on, while FCurrentRecord is the row the back-end cursor stands on, so the cursor is aligned
// before an operation that depends on it. Fields hold no values themselves but read and write
// through the dataset. Post, Cancel, Delete and Refresh end in Resync, which rebuilds the ring
// around the cursor, and DataEvent tells the attached sources.
[[noreturn]] void NotSupported(const char16_t* AOperation)
{
    throw Exception(FormatMessageParams(u"The %s operation is not supported by this dataset", {String(AOperation)}));
}

} // namespace

// Splits at semicolons, trims each part and drops empty ones, so "A; ;B" gives A and B.
TStringArray ExtractFieldNames(std::u16string_view AFieldList)
{
    TStringArray names;
    String rest(AFieldList);
    while (!rest.empty()) {
        String token;
        ExtractToken(rest, u";", token);
        token = TrimText(token);
        if (!token.empty())
            names.push_back(std::move(token));
    }
    return names;
}

// ---- TFieldDef / TFieldDefs -----------------------------------------------------------------------------------------

void TFieldDef::SetRequired(bool ARequired)
{
    if (ARequired)
        FAttributes.Include(faRequired);
    else
        FAttributes.Exclude(faRequired);
}

// The new field belongs to the dataset's field list, and the reference points into that list. An
// empty AFieldName takes the definition's own name.
TField& TFieldDef::CreateField(TDataSet* ADataSet, const String& AFieldName) const
{
    TField& field = CreateFieldOfType(ADataSet, AFieldName.empty() ? FName : AFieldName, FDataType, FSize);
    field.SetFieldNo(FFieldNo);
    field.SetPrecision(FPrecision);
    field.SetRequired(Required());
    field.SetReadOnly(FAttributes.Contains(faReadonly));
    if (FInternalCalcField)
        field.SetFieldKind(fkInternalCalc);
    if (auto* text = dynamic_cast<TStringField*>(&field))
        text->SetFixedChar(FAttributes.Contains(faFixed) || FDataType == ftFixedChar || FDataType == ftFixedWideChar);
    return field;
}

// The field number is copied too, so it replaces the one AddFieldDef has just given to a new
// definition.
void TFieldDef::Assign(const TFieldDef& ASource)
{
    FName = ASource.FName;
    FDataType = ASource.FDataType;
    FSize = ASource.FSize;
    FPrecision = ASource.FPrecision;
    FAttributes = ASource.FAttributes;
    FFieldNo = ASource.FFieldNo;
    FInternalCalcField = ASource.FInternalCalcField;
}

TFieldDef& TFieldDefs::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw Exception(FormatMessageParams(u"List index out of bounds (%s)", {IntToStr(AIndex)}));
    return *FItems[static_cast<size_t>(AIndex)];
}

TFieldDef& TFieldDefs::Add(const String& AName, TFieldType AType, int32_t ASize, bool ARequired)
{
    // Tested before anything is appended, so a refused name leaves the list as it was.
    if (AName.empty())
        throw Exception(String(u"Field name missing"));
    TFieldDef& def = AddFieldDef();
    def.SetName(AName);
    def.SetDataType(AType);
    def.SetSize(ASize);
    def.SetRequired(ARequired);
    return def;
}

TFieldDef& TFieldDefs::AddFieldDef()
{
    FItems.push_back(std::make_unique<TFieldDef>(this));
    // The count already includes the new item, so field numbers start at 1: the first definition
    // gets 1, the second 2.
    FItems.back()->SetFieldNo(Count());
    return *FItems.back();
}

int TFieldDefs::IndexOf(std::u16string_view AName) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i]->Name(), AName))
            return static_cast<int>(i);
    return -1;
}

TFieldDef* TFieldDefs::FindDef(std::u16string_view AName) const
{
    const int index = IndexOf(AName);
    return index < 0 ? nullptr : FItems[static_cast<size_t>(index)].get();
}

// The raising form of FindDef, for callers that cannot go on without the definition.
TFieldDef& TFieldDefs::Find(std::u16string_view AName) const
{
    TFieldDef* def = FindDef(AName);
    if (!def)
        throw Exception(FormatMessageParams(u"Field '%s' not found", {String(AName)}));
    return *def;
}

void TFieldDefs::Assign(const TFieldDefs& ASource)
{
    // Assigning a list to itself would otherwise clear the items before they could be copied.
    if (&ASource == this)
        return;
    FItems.clear();
    for (const auto& def : ASource.FItems)
        AddFieldDef().Assign(*def);
}

void TFieldDefs::Update()
{
    if (FUpdated || !FDataSet)
        return;
    FDataSet->InitFieldDefs();
    // Set after the call, so that a failed InitFieldDefs is tried again by the next Update.
    FUpdated = true;
}

// ---- TIndexDef / TIndexDefs -----------------------------------------------------------------------------------------

bool TIndexDef::IsCaseInsensitiveField(std::u16string_view AFieldName) const
{
    // The option covers all fields of the index; without it, just the fields listed in
    // FCaseInsFields ignore case.
    if (FOptions.Contains(ixCaseInsensitive))
        return true;
    for (const String& name : ExtractFieldNames(FCaseInsFields))
        if (SameText(name, AFieldName))
            return true;
    return false;
}

void TIndexDef::Assign(const TIndexDef& ASource)
{
    FName = ASource.FName;
    FFields = ASource.FFields;
    FDescFields = ASource.FDescFields;
    FCaseInsFields = ASource.FCaseInsFields;
    FExpression = ASource.FExpression;
    FOptions = ASource.FOptions;
}

TIndexDef& TIndexDefs::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw Exception(FormatMessageParams(u"List index out of bounds (%s)", {IntToStr(AIndex)}));
    return *FItems[static_cast<size_t>(AIndex)];
}

TIndexDef& TIndexDefs::Add(const String& AName, const String& AFields, TIndexOptions AOptions)
{
    // Names are compared without regard to case. An empty name counts like any other, so a second
    // unnamed index is refused here, while AddIndexDef makes no such test.
    if (IndexOf(AName) >= 0)
        throw Exception(FormatMessageParams(u"Duplicate index name '%s'", {AName}));
    TIndexDef& def = AddIndexDef();
    def.SetName(AName);
    def.SetFields(AFields);
    def.SetOptions(AOptions);
    return def;
}

TIndexDef& TIndexDefs::AddIndexDef()
{
    FItems.push_back(std::make_unique<TIndexDef>());
    return *FItems.back();
}

int TIndexDefs::IndexOf(std::u16string_view AName) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i]->Name(), AName))
            return static_cast<int>(i);
    return -1;
}

TIndexDef& TIndexDefs::Find(std::u16string_view AName) const
{
    const int index = IndexOf(AName);
    if (index < 0)
        throw Exception(FormatMessageParams(u"Index '%s' not found", {String(AName)}));
    return *FItems[static_cast<size_t>(index)];
}

// Looks for an index on exactly these fields first, and for one that merely begins with them
// second. Expression indexes are passed over, and with ACaseInsensitive so are indexes without
// ixCaseInsensitive. Returns null when nothing fits.
TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view AFields, bool ACaseInsensitive) const
{
    // The definitions are loaded on first need, which changes the object behind a const method.
    const_cast<TIndexDefs*>(this)->Update();
    auto usable = [&](const TIndexDef& ADef) {
        return !ADef.Options().Contains(ixExpression) &&
               (!ACaseInsensitive || ADef.Options().Contains(ixCaseInsensitive));
    };
    for (const auto& def : FItems)
        if (usable(*def) && SameText(def->Fields(), AFields))
            return def.get();
    for (const auto& def : FItems) {
        const String& fields = def->Fields();
        // The semicolon test makes the prefix end at a field boundary: a search for "A" accepts an
        // index on "A;B" but not one on "AB". The size test comes first to keep the subscript
        // inside the text.
        if (usable(*def) && fields.size() > AFields.size() && fields[AFields.size()] == u';' &&
            SameText(std::u16string_view(fields).substr(0, AFields.size()), AFields))
            return def.get();
    }
    return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::u16string_view AFields) const
{
    TIndexDef* def = GetIndexForFields(AFields, false);
    if (!def)
        throw Exception(FormatMessageParams(u"No index for fields '%s'", {String(AFields)}));
    return *def;
}

// Prefers a primary index, then takes the first unique one. It looks at the definitions already
// loaded and does not call Update itself.
TIndexDef* TIndexDefs::FindKeyIndex() const
{
    for (const auto& def : FItems)
        if (def->Options().Contains(ixPrimary))
            return def.get();
    for (const auto& def : FItems)
        if (def->Options().Contains(ixUnique))
            return def.get();
    return nullptr;
}

void TIndexDefs::Assign(const TIndexDefs& ASource)
{
    if (&ASource == this)
        return;
    FItems.clear();
    for (const auto& def : ASource.FItems)
        AddIndexDef().Assign(*def);
}

void TIndexDefs::Update()
{
    if (FUpdated || !FDataSet)
        return;
    FDataSet->UpdateIndexDefs();
    // As with the field definitions, a failed load leaves the flag unset and is repeated next
    // time.
    FUpdated = true;
}

// ---- Fields ---------------------------------------------------------------------------------------------------------

TField::TField(TDataSet* ADataSet, const String& AFieldName, TFieldType AType, int32_t ASize)
    : FDataSet(ADataSet), FFieldName(AFieldName), FDataType(AType), FSize(ASize)
{
}

int TField::Index() const { return FDataSet ? FDataSet->Fields().IndexOf(this) : -1; }

// False means that there is no value: the field is null or belongs to no dataset.
bool TField::GetData(void* ABuffer) const
{
    return FDataSet && FDataSet->GetFieldData(const_cast<TField*>(this), ABuffer);
}

void TField::SetData(const void* ABuffer)
{
    if (!FDataSet)
        throw Exception(FormatMessageParams(u"Field '%s' has no dataset", {DisplayName()}));
    FDataSet->SetFieldData(this, ABuffer);
}

Variant TField::AsVariant() const
{
    // At least one byte is allocated, so data() points to real storage even when DataSize is 0.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(DataSize(), 1)));
    if (!GetData(buffer.data()))
        return Variant::Null();
    return FieldDataToVariant(FDataType, FSize, buffer.data());
}

// A clear value empties the field. Anything else is converted into a local buffer first, so a
// failed conversion leaves the record untouched.
void TField::SetAsVariant(const Variant& AValue)
{
    if (AValue.IsClear()) {
        Clear();
        return;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(DataSize(), 1)));
    try {
        VariantToFieldData(FDataType, FSize, AValue, buffer.data());
    } catch (const EVariantTypeCastError& e) {
        // The same exception type is raised again with the field's name added, so callers that
        // catch it by type still do.
        throw EVariantTypeCastError(FormatMessageParams(u"%s (field '%s')", {e.Message(), DisplayName()}));
    }
    SetData(buffer.data());
}

String TField::AsString() const
{
    // BCD values are read as TBcd and formatted from that, without the detour through a Variant
    // that the other types take.
    if (FDataType == ftFMTBcd || FDataType == ftBCD) {
        TBcd bcd;
        if (!GetData(&bcd))
            return {};
        return BcdToStr(bcd);
    }
    const Variant v = AsVariant();
    return v.IsNull() ? String() : v.AsString();
}

// Like the other typed getters, this reads null as the type's zero value. A caller that must tell
// null from 0 has to ask for it separately.
int32_t TField::AsInteger() const
{
    const Variant v = AsVariant();
    return v.IsNull() ? 0 : v.AsInteger();
}

int64_t TField::AsLargeInt() const
{
    const Variant v = AsVariant();
    return v.IsNull() ? 0 : v.AsInt64();
}

bool TField::AsBoolean() const
{
    const Variant v = AsVariant();
    return v.IsNull() ? false : v.AsBoolean();
}

double TField::AsFloat() const
{
    const Variant v = AsVariant();
    return v.IsNull() ? 0 : v.AsDouble();
}

Currency TField::AsCurrency() const
{
    const Variant v = AsVariant();
    return v.IsNull() ? Currency() : v.AsCurrency();
}

double TField::AsDateTime() const
{
    const Variant v = AsVariant();
    return v.IsNull() ? 0 : v.AsDateTime();
}

TBytes TField::AsBytes() const
{
    const Variant v = AsVariant();
    if (v.IsNull())
        return {};
    // The Variant's byte string serves as a container for raw bytes here, and SetAsBytes packs
    // them the same way.
    const std::string raw = v.AsAnsiString();
    return TBytes(raw.begin(), raw.end());
}

void TField::SetAsString(const String& AValue) { SetAsVariant(Variant(AValue)); }

void TField::SetAsBytes(const TBytes& AValue)
{
    SetAsVariant(Variant::FromAnsiString(std::string(AValue.begin(), AValue.end())));
}

int64_t TBlobField::BlobSize() const
{
    if (IsNull())
        return 0;
    // Opens a read stream merely to ask its size; the temporary stream is closed at the end of the
    // statement.
    return FDataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead)->Size();
}

TBytes TBlobField::AsBytes() const
{
    if (IsNull())
        return {};
    auto stream = FDataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return ReadAllBytes(*stream);
}

void TBlobField::SetAsBytes(const TBytes& AValue)
{
    if (!FDataSet)
        throw Exception(FormatMessageParams(u"Field '%s' has no dataset", {DisplayName()}));
    auto stream = FDataSet->CreateBlobStream(this, bmWrite);
    // Truncated first, because a shorter new value would otherwise keep the tail of the old one.
    // With an empty value this is the whole change.
    stream->SetSize(0);
    if (!AValue.empty())
        stream->Write(AValue.data(), static_cast<int64_t>(AValue.size()));
}

String TBlobField::AsString() const { return BlobBytesToText(FDataType, AsBytes()); }

void TBlobField::SetAsString(const String& AValue) { SetAsBytes(TextToBlobBytes(FDataType, AValue)); }

Variant TBlobField::AsVariant() const
{
    if (IsNull())
        return Variant::Null();
    // Memos come out as text and other blobs as their raw bytes in a byte string.
    if (IsMemoFieldType(FDataType))
        return Variant(AsString());
    const TBytes bytes = AsBytes();
    return Variant::FromAnsiString(std::string(bytes.begin(), bytes.end()));
}

void TBlobField::SetAsVariant(const Variant& AValue)
{
    if (AValue.IsClear())
        Clear();
    else if (IsMemoFieldType(FDataType) || AValue.VarType() != varString)
        SetAsString(AValue.AsString());
    else
        SetAsBytes(TextToBlobBytes(ftBlob, AnsiToString(AValue.AsAnsiString())));
}

void TBlobField::LoadFromStream(TPlatformStream& AStream) { SetAsBytes(ReadAllBytes(AStream)); }

void TBlobField::SaveToStream(TPlatformStream& AStream) const
{
    const TBytes bytes = AsBytes();
    if (!bytes.empty())
        AStream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Picks the class for a field type and hands the field over to the dataset. The specific tests
// stand before the general ones, so a type that meets several of them gets the narrower class;
// keep that order when adding types.
TField& CreateFieldOfType(TDataSet* ADataSet, const String& AFieldName, TFieldType AType, int32_t ASize)
{
    std::unique_ptr<TField> field;
    if (AType == ftWideMemo)
        field = std::make_unique<TWideMemoField>(ADataSet, AFieldName, AType, 0);
    else if (IsMemoFieldType(AType))
        field = std::make_unique<TMemoField>(ADataSet, AFieldName, AType, 0);
    else if (IsBlobFieldType(AType))
        field = std::make_unique<TBlobField>(ADataSet, AFieldName, AType, 0);
    else if (IsWideStringFieldType(AType))
        field = std::make_unique<TWideStringField>(ADataSet, AFieldName, AType, ASize);
    else if (IsStringFieldType(AType))
        field = std::make_unique<TStringField>(ADataSet, AFieldName, AType, AType == ftGuid && ASize == 0 ? 38 : ASize);
    else if (FieldDataSize(AType, ASize) > 0 || AType == ftBytes)
        field = std::make_unique<TField>(ADataSet, AFieldName, AType, ASize);
    else
        throw Exception(FormatMessageParams(u"Field '%s' is of an unknown type", {AFieldName}));
    // Until the list takes it over, the field is owned by the local pointer, so raising here frees
    // it.
    if (!ADataSet)
        throw Exception(FormatMessageParams(u"Field '%s' has no dataset", {AFieldName}));
    return ADataSet->Fields().Add(std::move(field));
}

TField& TFields::Items(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw Exception(FormatMessageParams(u"List index out of bounds (%s)", {IntToStr(AIndex)}));
    return *FItems[static_cast<size_t>(AIndex)];
}

TField& TFields::Add(std::unique_ptr<TField> AField)
{
    // The list holds pointers to heap objects, so references to fields stay valid when the vector
    // grows.
    FItems.push_back(std::move(AField));
    return *FItems.back();
}

int TFields::IndexOf(const TField* AField) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == AField)
            return static_cast<int>(i);
    return -1;
}

TField* TFields::FindField(std::u16string_view AName) const
{
    for (const auto& field : FItems)
        if (SameText(field->FieldName(), AName))
            return field.get();
    return nullptr;
}

TField& TFields::FieldByName(std::u16string_view AName) const
{
    TField* field = FindField(AName);
    if (!field)
        throw Exception(FormatMessageParams(u"Field '%s' not found", {String(AName)}));
    return *field;
}

// Columns have positive numbers starting at 1, while BindFields gives calculated fields negative
// ones, so the two do not collide.
TField* TFields::FieldByNumber(int AFieldNo) const
{
    for (const auto& field : FItems)
        if (field->FieldNo() == AFieldNo)
            return field.get();
    return nullptr;
}

// ---- TDataSet -------------------------------------------------------------------------------------------------------

TDataSet::TDataSet() : FFieldDefs(this), FFields(this) {}

TDataSet::~TDataSet()
{
    // Nothing closes the cursor in this destructor: virtual calls no longer reach a descendant
    // here, so its own destructor is the last place where it can do that.
    FMasterLink.reset();
    // Sources still pointing here forget the dataset.
    while (!FDataSources.empty())
        FDataSources.back()->SetDataSet(nullptr);
}

void TDataSet::SetState(TDataSetState AState)
{
    // An unchanged state sends no event; SetActive has to work around this when it opens.
    if (FState == AState)
        return;
    FState = AState;
    DataEvent(deUpdateState, 0);
}

// Changes the state without telling the links, for passing states and for opening. The old state
// is returned so that the caller can put it back.
TDataSetState TDataSet::SetTempState(TDataSetState AState)
{
    const TDataSetState old = FState;
    FState = AState;
    return old;
}

void TDataSet::DatabaseError(const String& AMessage) { throw Exception(AMessage); }

void TDataSet::CheckActive() const
{
    if (!Active())
        DatabaseError(u"Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const
{
    if (FState != dsInactive)
        DatabaseError(u"Cannot perform this operation on an open dataset");
}

void TDataSet::CheckCanModify() const
{
    if (!CanModify())
        DatabaseError(u"Cannot modify a read-only dataset");
}

// The states in which a field may take a value. Besides editing, they include the internal ones
// that fill search keys, filters and calculated fields.
bool TDataSet::FieldWriteState(TDataSetState AState)
{
    switch (AState) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
        return true;
    default:
        return false;
    }
}

void TDataSet::CheckFieldWrite(const TField* AField) const
{
    if (!FieldWriteState(FState))
        DatabaseError(u"Dataset not in edit or insert mode");
    // While calculating, only the calculated fields take values.
    if (AField && FState == dsCalcFields && !AField->Calculated() && AField->FieldKind() != fkInternalCalc)
        DatabaseError(u"Dataset not in edit or insert mode");
    // Search keys and filter values are not changes of the record, so a read-only field may be set
    // in those two states. A null AField has just the dataset's state checked.
    if (AField && AField->ReadOnly() && FState != dsSetKey && FState != dsFilter)
        DatabaseError(FormatMessageParams(u"Field '%s' cannot be modified", {AField->DisplayName()}));
}

void TDataSet::SetActive(bool AValue)
{
    if (AValue) {
        if (FState != dsInactive)
            return;
        Fire(FBeforeOpen);
        if (FFiltered)
            CheckFilterSupported();
        // Set silently, so that no link reacts to a dataset whose ring is still empty.
        SetTempState(dsOpening);
        try {
            OpenCursor(false);
            // One buffer more than the ring shows: with FBufferCount 10 there are 11, the last
            // being the spare that receives the next fetch.
            for (int i = 0; i <= FBufferCount; ++i)
                FBuffers.push_back(AllocRecordBuffer());
            ClearBuffers();
            // From here GetActiveRecordBuffer answers with the active row once there is one; in
            // dsOpening it returns null.
            SetTempState(dsBrowse);
            InternalFirst();
            GetNextRecord();
            GetNextRecords();
            // Loading the first row has cleared the flag, although the dataset does stand at its
            // start.
            FBof = true;
        } catch (...) {
            // The state goes back first, then whatever was opened or allocated is released. No
            // close events are fired, since the dataset was not yet announced as open.
            SetTempState(dsInactive);
            CloseCursor();
            throw;
        }
        // The links learn of the open dataset only now that its ring is filled.
        FState = dsOpening;
        // SetState does nothing for an equal state, so the step back to dsOpening is what makes
        // this call send deUpdateState.
        SetState(dsBrowse);
        Fire(FAfterOpen);
    } else {
        if (FState == dsInactive)
            return;
        // Closing gives up a pending edit; a caller that wants to keep it has to post first.
        if (FState == dsEdit || FState == dsInsert)
            Cancel();
        Fire(FBeforeClose);
        // The links are told while the buffers still exist, and CloseCursor releases them
        // afterwards.
        SetState(dsInactive);
        CloseCursor();
        Fire(FAfterClose);
    }
}

// An information query loads just the field definitions and leaves out InternalOpen.
void TDataSet::OpenCursor(bool AInfoQuery)
{
    if (AInfoQuery)
        InternalInitFieldDefs();
    else
        InternalOpen();
}

void TDataSet::FreeBuffers()
{
    for (TRecordBuffer& buffer : FBuffers)
        if (buffer)
            FreeRecordBuffer(buffer);
    FBuffers.clear();
}

// Also runs after a failed open and after an information query, so InternalClose has to cope with
// a cursor that was opened partly or not at all.
void TDataSet::CloseCursor()
{
    FreeBuffers();
    ClearBuffers();
    FAppendReturn.clear();
    FModified = false;
    InternalClose();
}

void TDataSet::InitFieldDefs()
{
    // An open cursor can describe itself. Otherwise one is opened just for the definitions and
    // closed again on success and on failure alike.
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    try {
        OpenCursor(true);
    } catch (...) {
        CloseCursor();
        throw;
    }
    CloseCursor();
}

// ---- The record-buffer ring ----

void TDataSet::ClearBuffers()
{
    // Sets the positions of an empty dataset, where both end flags hold, and frees no buffer.
    // FCurrentRecord -1 says that the cursor stands on no row of the ring.
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBof = true;
    FEof = true;
}

// The state after a first record has been placed in slot 0: it is the one row, active, and the
// cursor stands on it.
void TDataSet::ActivateBuffers()
{
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBof = false;
    FEof = false;
}

// Takes one buffer out and puts it in at another index, moving those between by one. With A B C D,
// moving 3 to 0 gives D A B C, and moving 0 to 3 gives B C D A.
void TDataSet::MoveBuffer(int ACurIndex, int ANewIndex)
{
    if (ACurIndex == ANewIndex)
        return;
    const auto from = FBuffers.begin() + ACurIndex;
    const auto to = FBuffers.begin() + ANewIndex;
    if (ACurIndex < ANewIndex)
        std::rotate(from, from + 1, to + 1);
    else
        std::rotate(to, from, from + 1);
    // FCurrentRecord follows its record: when 3 moves to 0, a cursor row of 1 becomes 2.
    // FActiveRecord is not adjusted, so callers correct it themselves where needed.
    if (FCurrentRecord == ACurIndex)
        FCurrentRecord = ANewIndex;
    else if (ACurIndex < ANewIndex && FCurrentRecord > ACurIndex && FCurrentRecord <= ANewIndex)
        --FCurrentRecord;
    else if (ACurIndex > ANewIndex && FCurrentRecord >= ANewIndex && FCurrentRecord < ACurIndex)
        ++FCurrentRecord;
}

// Brings the back-end cursor to a row of the ring, and costs nothing when it is already there.
// AIndex must be a valid buffer index.
void TDataSet::SetCurrentRecord(int AIndex)
{
    if (FCurrentRecord == AIndex)
        return;
    TRecordBuffer buffer = FBuffers[static_cast<size_t>(AIndex)];
    switch (GetBookmarkFlag(buffer)) {
    // Rows flagged bfBOF or bfEOF stand for the ends of the table, not for a stored record, so the
    // cursor goes to that end.
    case bfBOF:
        InternalFirst();
        break;
    case bfEOF:
        InternalLast();
        break;
    default:
        InternalSetToRecord(buffer);
        break;
    }
    // Noted after the move, so a failed move does not pretend that the cursor has arrived.
    FCurrentRecord = AIndex;
}

// Fetching leaves the cursor on the first or last row of the ring, so this must precede back-end
// work on the active record.
void TDataSet::UpdateCursorPos()
{
    if (FRecordCount > 0)
        SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord()
{
    TGetMode mode = gmNext;
    if (FRecordCount > 0) {
        // The next record is meant relative to the last row, wherever the cursor was before.
        SetCurrentRecord(FRecordCount - 1);
        // The record being inserted is not in the table yet: the one after it is the cursor's own.
        if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    // The slot after the last row is written, so a failed fetch harms none of the rows shown.
    if (FetchRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0)
        ActivateBuffers();
    else if (FRecordCount < FBufferCount)
        ++FRecordCount;
    else
        MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
    return true;
}

// The mirror image of GetNextRecord: it fetches before the first row and rotates the result to the
// front.
bool TDataSet::GetPriorRecord()
{
    if (FRecordCount > 0)
        SetCurrentRecord(0);
    if (FetchRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else {
        MoveBuffer(FRecordCount, 0);
        // While the ring grows, the active record is pushed down one row and its index follows. In
        // a full ring the last row becomes the spare, and the index stays.
        if (FRecordCount < FBufferCount) {
            ++FRecordCount;
            ++FActiveRecord;
        }
    }
    FCurrentRecord = 0;
    return true;
}

// Fills the ring downwards until it is full or the table ends, and returns the number of rows
// added.
int TDataSet::GetNextRecords()
{
    int fetched = 0;
    while (FRecordCount < FBufferCount && GetNextRecord())
        ++fetched;
    return fetched;
}

int TDataSet::GetPriorRecords()
{
    int fetched = 0;
    while (FRecordCount < FBufferCount && GetPriorRecord())
        ++fetched;
    return fetched;
}

// Rebuilds the ring from the back-end cursor's record. With AExact that record must still exist.
// Otherwise the next or the prior one may take its place, and if there is none the dataset is
// shown as empty.
void TDataSet::Resync(bool AExact, bool ACenter)
{
    TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
    if (AExact) {
        CursorPosChanged();
        if (FetchRecord(spare, gmCurrent, true) != grOK)
            DatabaseError(u"Record not found");
    } else if (FetchRecord(spare, gmCurrent, false) != grOK && FetchRecord(spare, gmNext, false) != grOK &&
               FetchRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // The number of rows wanted above the record: its old index keeps it at the same height, while
    // centring a ring of 10 asks for 4. It is read here because ActivateBuffers sets FActiveRecord
    // to 0.
    int count = ACenter ? (FBufferCount - 1) / 2 : FActiveRecord;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    while (count > 0 && GetPriorRecord())
        --count;
    // Fills the rows below. If the table ends before the ring is full, the next call uses the
    // remaining room for more rows above.
    GetNextRecords();
    GetPriorRecords();
    DataEvent(deDataSetChange, 0);
}

void TDataSet::SetBufferCount(int ACount)
{
    if (ACount < 1)
        DatabaseError(u"Invalid buffer count");
    if (ACount == FBufferCount)
        return;
    // While closed there are no buffers to change, and the count takes effect at the next open.
    if (FBuffers.empty()) {
        FBufferCount = ACount;
        return;
    }
    if (ACount < FBufferCount) {
        // Keep the active record: drop records before it when it would fall outside the smaller ring.
        const int drop = std::max(0, FActiveRecord - (ACount - 1));
        // With the active row at 7 and a new count of 5, drop is 3: the first three rows rotate to
        // the end and the active row becomes 4, the last of the smaller ring.
        std::rotate(FBuffers.begin(), FBuffers.begin() + drop, FBuffers.end());
        FActiveRecord -= drop;
        FRecordCount = std::max(0, std::min(FRecordCount - drop, ACount));
        if (FCurrentRecord >= 0)
            FCurrentRecord -= drop;
        // The cursor's row may have been among those dropped, in which case its remembered place
        // no longer counts.
        if (FCurrentRecord < 0 || FCurrentRecord >= FRecordCount)
            CursorPosChanged();
        // Buffers past the new ring and its spare hold no record any more.
        while (static_cast<int>(FBuffers.size()) > ACount + 1) {
            TRecordBuffer buffer = FBuffers.back();
            FBuffers.pop_back();
            FreeRecordBuffer(buffer);
        }
        FBufferCount = ACount;
        return;
    }
    // New buffers go in front of the spare; they hold no record yet.
    while (static_cast<int>(FBuffers.size()) < ACount + 1)
        FBuffers.insert(FBuffers.end() - 1, AllocRecordBuffer());
    FBufferCount = ACount;
    // New room is filled at once just while browsing; during an edit or insert the rows stay as
    // they are.
    if (FState == dsBrowse && FRecordCount > 0) {
        GetNextRecords();
        GetPriorRecords();
    }
}

void TDataSet::First() { FillFromEnd(false); }

void TDataSet::Last() { FillFromEnd(true); }

// First and Last: the ring is emptied and filled from the start (forwards) or from the end (backwards).
void TDataSet::FillFromEnd(bool ALast)
{
    CheckBrowseMode();
    DoBeforeScroll();
    // With no rows left, the first fetch does not reposition the cursor, so it starts from the end
    // chosen below.
    ClearBuffers();
    try {
        if (ALast) {
            InternalLast();
            // Each further prior record pushes the active index down, so the active record ends on
            // the last row.
            GetPriorRecord();
            GetPriorRecords();
        } else {
            InternalFirst();
            // The first fetch makes row 0 active, and the following ones add rows below it.
            GetNextRecord();
            GetNextRecords();
        }
    } catch (...) {
        (ALast ? FEof : FBof) = true;
        // Even after a failure the links must redraw, because the old rows are gone.
        DataEvent(deDataSetChange, 0);
        throw;
    }
    (ALast ? FEof : FBof) = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

// Moves the active row within the ring as far as possible and fetches beyond its edges. The result
// is the signed distance really moved, which is smaller in size than asked when an end is reached.
int TDataSet::MoveBy(int ADistance)
{
    CheckBrowseMode();
    if (ADistance == 0 || (ADistance > 0 && FEof) || (ADistance < 0 && FBof))
        return 0;
    DoBeforeScroll();
    FBof = false;
    FEof = false;
    const int oldRecordCount = FRecordCount;
    int moved = 0;
    int scrolled = 0;
    auto notify = [&] {
        // A changed row count means a full redraw. Otherwise the links learn by how many rows the
        // ring has shifted, which may be 0 when just the active row moved.
        if (FRecordCount != oldRecordCount)
            DataEvent(deDataSetChange, 0);
        else
            DataEvent(deDataSetScroll, scrolled);
    };
    try {
        for (; ADistance > 0; --ADistance, ++moved) {
            if (FActiveRecord < FRecordCount - 1) {
                ++FActiveRecord;
                continue;
            }
            // Taken before the fetch, which may change the count. Rows shift only if the ring was
            // already full: in a full ring of 3 with the last row active, moving by 2 fetches
            // twice and scrolls by -2.
            const int shift = FRecordCount < FBufferCount ? 0 : 1;
            if (!GetNextRecord()) {
                FEof = true;
                break;
            }
            scrolled -= shift;
            FActiveRecord = FRecordCount - 1;
        }
        for (; ADistance < 0; ++ADistance, --moved) {
            if (FActiveRecord > 0) {
                --FActiveRecord;
                continue;
            }
            const int shift = FRecordCount < FBufferCount ? 0 : 1;
            if (!GetPriorRecord()) {
                FBof = true;
                break;
            }
            scrolled += shift;
            FActiveRecord = 0;
        }
    } catch (...) {
        // The moves made before the failure have taken effect, so the links are told of them
        // before the exception goes on.
        notify();
        throw;
    }
    notify();
    DoAfterScroll();
    return moved;
}

void TDataSet::GetFieldNames(TStringArray& AList) const
{
    AList.clear();
    for (int i = 0; i < FFields.Count(); ++i)
        AList.push_back(FFields[i].FieldName());
}

void TDataSet::CreateFields()
{
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& def = FFieldDefs[i];
        // Hidden columns keep their definition but get no field.
        if (!def.Attributes().Contains(faHiddenCol))
            def.CreateField(this);
    }
    FDefaultFields = true;
}

void TDataSet::DestroyFields()
{
    FFields.Clear();
    FDefaultFields = false;
}

void TDataSet::BindFields(bool ABinding)
{
    // The area is laid out anew by each binding; when unbinding, its size just returns to 0.
    FCalcFieldsSize = 0;
    if (!ABinding)
        return;
    for (int i = 0; i < FFields.Count(); ++i) {
        TField& field = FFields[i];
        if (field.Calculated()) {
            // A calculated or lookup field has no column: a place in the calculated-field area instead.
            field.SetFieldNo(-(i + 1));
            field.SetOffset(FCalcFieldsSize);
            // Each calculated field takes one byte more than its data: sizes 4 and 8 give the
            // offsets 0 and 5 and a total of 14.
            FCalcFieldsSize += 1 + field.DataSize();
            continue;
        }
        if (field.FieldKind() != fkData)
            continue;
        // Find raises when the dataset has no column of that name, so a field that matches nothing
        // stops the binding.
        field.SetFieldNo(FFieldDefs.Find(field.FieldName()).FieldNo());
    }
}

// Chooses the record that field access works on. Calculations and filter tests use a buffer of
// their own, which need not be the active row; null means that no record is available.
TRecordBuffer TDataSet::GetActiveRecordBuffer()
{
    switch (FState) {
    case dsBrowse:
    case dsBlockRead:
        return FRecordCount > 0 ? ActiveBuffer() : nullptr;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
        return ActiveBuffer();
    case dsCalcFields:
        return FCalcBuffer;
    case dsFilter:
        return FFilterBuffer;
    default:
        return nullptr;
    }
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) {
        // Leaving a changed record posts it, and leaving an untouched one cancels it, so an insert
        // that nobody filled in vanishes.
        if (FModified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::Edit()
{
    if (FState == dsEdit || FState == dsInsert)
        return;
    CheckActive();
    // There is no record to edit in an empty dataset, so a new one is started instead.
    if (FRecordCount == 0) {
        Append();
        return;
    }
    CheckCanModify();
    CheckBrowseMode();
    Fire(FBeforeEdit);
    // InternalEdit works at the cursor's place, which earlier fetches may have left on another
    // row.
    UpdateCursorPos();
    InternalEdit();
    FModified = false;
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    Fire(FAfterEdit);
}

void TDataSet::InitRecord(TRecordBuffer ABuffer)
{
    InternalInitRecord(ABuffer);
    ClearCalcFields(ABuffer);
    // The new row is marked as not yet stored; Insert and Append then refine where it belongs.
    SetBookmarkFlag(ABuffer, bfInserted);
}

void TDataSet::Insert()
{
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
    FAppendReturn.clear();
    TBookmark current;
    // Remembers the record that the new one is placed in front of. A row that is not a stored
    // record gives no bookmark.
    if (FRecordCount > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
        GetBookmarkData(ActiveBuffer(), current);
    // The spare buffer takes the active place; the records from there on move one down (the last may drop out).
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer buffer = ActiveBuffer();
    try {
        InitRecord(buffer);
    } catch (...) {
        // Undoes the rotation, so the rows are again in the order they had before the attempt.
        MoveBuffer(FActiveRecord, FRecordCount);
        throw;
    }
    // In an empty table the row stands for the start; elsewhere it borrows the bookmark of the
    // record it displaced, which tells the back-end the place.
    if (FRecordCount == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else
        SetBookmarkData(buffer, current);
    if (FRecordCount < FBufferCount)
        ++FRecordCount;
    FModified = false;
    SetState(dsInsert);
    NewRecordSteps();
}

void TDataSet::Append()
{
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
    FAppendReturn.clear();
    if (FRecordCount > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
        // Kept for Cancel, because the ring is about to be emptied and the old position would be
        // lost with it.
        GetBookmarkData(ActiveBuffer(), FAppendReturn);
        FAppendReturnIndex = FActiveRecord;
    }
    ClearBuffers();
    TRecordBuffer buffer = FBuffers[0];
    try {
        InitRecord(buffer);
        // With this flag SetCurrentRecord sends the cursor to the end of the table, so the prior
        // records fetched below are the table's last ones.
        SetBookmarkFlag(buffer, bfEOF);
        FRecordCount = 1;
        FBof = false;
        // The records before the new one fill the rest of the ring.
        GetPriorRecords();
    } catch (...) {
        ClearBuffers();
        Resync();
        throw;
    }
    FModified = false;
    SetState(dsInsert);
    NewRecordSteps();
}

// The end of Insert and Append: the links see the new record, then OnNewRecord may fill it (a failure there cancels
// the insert), then the After steps.
void TDataSet::NewRecordSteps()
{
    DataEvent(deDataSetChange, 0);
    try {
        DoOnNewRecord();
    } catch (...) {
        Cancel();
        throw;
    }
    // Values set by OnNewRecord count as defaults and not as a user's change, so leaving the
    // record now would cancel it.
    FModified = false;
    Fire(FAfterInsert);
    DoAfterScroll();
}

void TDataSet::Post()
{
    if (FState != dsEdit && FState != dsInsert) {
        CheckActive();
        return;
    }
    // Lets the links hand over input they still hold, before the required fields are tested.
    DataEvent(deUpdateRecord, 0);
    Fire(FBeforePost);
    for (int i = 0; i < FFields.Count(); ++i) {
        const TField& field = FFields[i];
        // Read-only and non-data fields are exempt. A failure here leaves the dataset in its
        // editing state, so the value can be supplied and Post called again.
        if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData && field.IsNull())
            DatabaseError(FormatMessageParams(u"Field '%s' must have a value", {field.DisplayName()}));
    }
    // An edited record has a place in the table and the cursor must be on it; an inserted one has
    // none yet.
    if (FState == dsEdit)
        UpdateCursorPos();
    InternalPost();
    FAppendReturn.clear();
    // The back-end left the cursor on the written record: the ring is refilled around it.
    FCurrentRecord = FActiveRecord;
    FModified = false;
    // The state changes only once the write has succeeded, so after an exception from InternalPost
    // the edit is still open.
    SetState(dsBrowse);
    Resync();
    Fire(FAfterPost);
}

void TDataSet::Cancel()
{
    if (FState != dsEdit && FState != dsInsert)
        return;
    Fire(FBeforeCancel);
    if (FState == dsInsert && !FAppendReturn.empty()) {
        // A cancelled append goes back to the record that was active before it, at its old place in the ring.
        InternalCancel();
        TRecordBuffer spare = TempBuffer();
        // The spare buffer is made to look like a row for the old record, so that
        // InternalSetToRecord can find it.
        SetBookmarkData(spare, FAppendReturn);
        SetBookmarkFlag(spare, bfCurrent);
        FAppendReturn.clear();
        InternalSetToRecord(spare);
        // Resync puts the record back at this row. The index is held within the rows present: an
        // old index of 4 with 3 rows becomes 2.
        FActiveRecord = std::min(FAppendReturnIndex, FRecordCount - 1);
    } else {
        UpdateCursorPos();
        InternalCancel();
    }
    FModified = false;
    SetState(dsBrowse);
    Resync();
    Fire(FAfterCancel);
}

void TDataSet::Delete()
{
    CheckActive();
    // The new record is not in the table yet, so deleting it means cancelling the insert.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (FRecordCount == 0)
        DatabaseError(u"Cannot perform this operation on an empty dataset");
    CheckCanModify();
    DataEvent(deCheckBrowseMode, 0);
    Fire(FBeforeDelete);
    DoBeforeScroll();
    // A running edit is dropped at the back-end directly, without the events that Cancel would
    // fire.
    if (FState == dsEdit)
        InternalCancel();
    SetState(dsBrowse);
    FModified = false;
    UpdateCursorPos();
    InternalDelete();
    // The deleted record can no longer be fetched as the current one, so the next record becomes
    // active, or the prior one at the end of the table.
    Resync();
    Fire(FAfterDelete);
    DoAfterScroll();
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    Fire(FBeforeRefresh);
    UpdateCursorPos();
    InternalRefresh();
    // After a refresh the remembered cursor row cannot be relied on, so it is given up before the
    // ring is rebuilt.
    CursorPosChanged();
    Resync();
    Fire(FAfterRefresh);
}

// Gives an empty bookmark when the active row is not a stored record, the dataset is empty or
// another state is set; GotoBookmark ignores such a bookmark.
TBookmark TDataSet::GetBookmark()
{
    TBookmark bookmark;
    if ((FState == dsBrowse || FState == dsEdit || FState == dsInsert) && FRecordCount > 0 &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
        GetBookmarkData(ActiveBuffer(), bookmark);
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& ABookmark)
{
    if (ABookmark.empty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(ABookmark);
    CursorPosChanged();
    // Exact, so a record that has disappeared raises an error instead of landing on a neighbour,
    // and centred to show rows on both sides.
    Resync(true, true);
    DoAfterScroll();
}

// The base class holds no values, so here all fields read as null.
bool TDataSet::GetFieldData(TField*, void*) { return false; }

void TDataSet::SetFieldData(TField* AField, const void*)
{
    // The state is checked first, so a write outside an edit is reported as such and not as
    // unsupported.
    CheckFieldWrite(AField);
    NotSupported(u"field write");
}

std::unique_ptr<TPlatformStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { NotSupported(u"BLOB stream"); }

void TDataSet::CloseBlob(TField*) {}

void TDataSet::DataEvent(TDataEvent AEvent, intptr_t AInfo)
{
    if (AEvent == deFieldChange) {
        // For this event AInfo carries the changed field's address, and null means no particular
        // field.
        const auto* field = reinterpret_cast<const TField*>(AInfo);
        if (FState == dsEdit || FState == dsInsert) {
            if (!field || !field->Calculated())
                FModified = true;
            // The calculated fields follow the data fields of the record being edited.
            if (FAutoCalcFields && FCalcFieldsSize > 0 && field && !field->Calculated())
                GetCalcFields(ActiveBuffer());
        }
        // Passing states (a calculation, a filter test, a search) are no change the links should see.
        if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
            return;
    }
    // Disabled links still hear of state changes, so they know when the dataset opens or closes.
    if (FDisableCount > 0 && AEvent != deUpdateState)
        return;
    // A copy is walked, because a source may attach or detach while it handles the event.
    const std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* source : sources)
        source->DataEvent(AEvent, AInfo);
}

void TDataSet::ConnectionDestroying(TCustomConnection*) { Close(); }

void TDataSet::InternalInitRecord(TRecordBuffer) { NotSupported(u"insert"); }
void TDataSet::InternalPost() { NotSupported(u"post"); }

// Stage two hooks: neutral answers or "not supported" until the framework calls them.
void TDataSet::SetRecNo(int) { NotSupported(u"record number"); }
void TDataSet::InternalRefresh() {}

// Orders bookmarks by their bytes, with a shorter one before a longer one that begins with it:
// {1,2} against {1,2,0} gives -1. An empty bookmark sorts after the others.
int TDataSet::CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2)
{
    if (ABookmark1.empty() && ABookmark2.empty())
        return 0;
    if (ABookmark1.empty())
        return 1;
    if (ABookmark2.empty())
        return -1;
    const int c = std::memcmp(ABookmark1.data(), ABookmark2.data(), std::min(ABookmark1.size(), ABookmark2.size()));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return ABookmark1.size() == ABookmark2.size() ? 0 : (ABookmark1.size() < ABookmark2.size() ? -1 : 1);
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }
void TDataSet::InternalLast() { NotSupported(u"last"); }
void TDataSet::InternalSetToRecord(TRecordBuffer) { NotSupported(u"set to record"); }
void TDataSet::InternalGotoBookmark(const TBookmark&) { NotSupported(u"bookmark"); }
void TDataSet::GetBookmarkData(TRecordBuffer, TBookmark& ABookmark) { ABookmark.clear(); }
void TDataSet::SetBookmarkData(TRecordBuffer, const TBookmark&) {}
// The base class stores no flags, so each row passes for a stored record. A descendant that
// supports inserting needs both flag methods, since Insert and Append mark the new row through
// them.
TBookmarkFlag TDataSet::GetBookmarkFlag(TRecordBuffer) { return bfCurrent; }
void TDataSet::SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) {}
void TDataSet::InternalDelete() { NotSupported(u"delete"); }

// ---- TCustomQuery ---------------------------------------------------------------------------------------------------

TCustomQuery::~TCustomQuery()
{
    // The connection keeps plain pointers to its datasets, so the query must leave the list before
    // it is gone.
    if (FConnection)
        FConnection->UnregisterClient(this);
}

void TCustomQuery::SetConnection(TCustomConnection* AConnection)
{
    if (AConnection == FConnection)
        return;
    // The cursor and the prepared statement belong to the old connection and are released while it
    // is still set.
    Close();
    Unprepare();
    if (FConnection)
        FConnection->UnregisterClient(this);
    FConnection = AConnection;
    if (FConnection)
        FConnection->RegisterClient(this);
}

void TCustomQuery::SetSQL(const String& ASQL)
{
    if (ASQL == FSQL)
        return;
    Close();
    Unprepare();
    FSQL = ASQL;
    if (FParamCheck) {
        // The values already given are saved, because ParseSQL builds the list anew from the text,
        // and are then carried over to the new parameters.
        TParams old;
        old.Assign(FParams);
        FParams.ParseSQL(FSQL, true);
        FParams.AssignValues(old);
    }
}

void TCustomQuery::SetPrepared(bool AValue)
{
    if (AValue == FPrepared)
        return;
    if (AValue) {
        InternalPrepare();
        // Set after InternalPrepare, so a failed preparation is tried again. On the way back the
        // flag falls before InternalUnprepare, so a failure there still leaves the query
        // unprepared.
        FPrepared = true;
    } else {
        Close();
        FPrepared = false;
        InternalUnprepare();
    }
}

int64_t TCustomQuery::ExecSQL()
{
    Prepare();
    // Stays -1 if the execution fails, so no count from an earlier run is mistaken for this one's.
    FRowsAffected = -1;
    FRowsAffected = InternalExecute();
    return FRowsAffected;
}

void TCustomQuery::OpenCursor(bool AInfoQuery)
{
    // An information query needs the prepared statement just as a real open does.
    Prepare();
    TDataSet::OpenCursor(AInfoQuery);
}

void TCustomQuery::ConnectionDestroying(TCustomConnection* AConnection)
{
    Close();
    Unprepare();
    // The pointer is simply dropped: DetachClients has already taken this dataset off its list.
    if (FConnection == AConnection)
        FConnection = nullptr;
}

// ---- TCustomConnection ----------------------------------------------------------------------------------------------

TCustomConnection::~TCustomConnection() { DetachClients(); }

void TCustomConnection::DetachClients()
{
    while (!FDataSets.empty()) {
        TDataSet* dataSet = FDataSets.back();
        // Removed before the call, so the loop moves on whatever the dataset does. When the base
        // destructor starts this, a descendant's overrides are already out of reach; one whose
        // clients need it to close must detach them in its own destructor.
        FDataSets.pop_back();
        dataSet->ConnectionDestroying(this);
    }
}

void TCustomConnection::SetConnected(bool AValue)
{
    if (AValue == GetConnected())
        return;
    if (AValue) {
        FInTransaction = false;
        DoConnect();
        return;
    }
    // Datasets close first, so no cursor is open when the transaction is rolled back and the
    // connection ends.
    CloseDataSets();
    if (GetInTransaction()) {
        try {
            Rollback();
        } catch (const Exception&) {
            // Disconnecting ends the transaction anyway; nothing of it is committed.
            FInTransaction = false;
        }
    }
    FInTransaction = false;
    DoDisconnect();
}

void TCustomConnection::CheckConnected() const
{
    if (!GetConnected())
        throw Exception(String(u"Cannot perform this operation on a closed connection"));
}

void TCustomConnection::StartTransaction()
{
    CheckConnected();
    if (GetInTransaction())
        throw Exception(String(u"A transaction is already active"));
    DoStartTransaction();
    FInTransaction = true;
}

void TCustomConnection::Commit()
{
    CheckConnected();
    if (!GetInTransaction())
        throw Exception(String(u"No transaction is active"));
    // The flag falls after the commit, so when the commit fails FInTransaction stays set and a
    // rollback remains possible.
    DoCommit();
    FInTransaction = false;
}

void TCustomConnection::Rollback()
{
    CheckConnected();
    if (!GetInTransaction())
        throw Exception(String(u"No transaction is active"));
    // Cleared before the call, unlike in Commit: even a failed rollback counts as the end of the
    // transaction here.
    FInTransaction = false;
    DoRollback();
}

void TCustomConnection::GetTableNames(TStringArray& AList, bool ASystemTables)
{
    CheckConnected();
    // A back-end that does not override DoGetTableNames therefore gives an empty list, not the
    // caller's old content.
    AList.clear();
    DoGetTableNames(AList, ASystemTables);
}

TDataSet* TCustomConnection::DataSets(int AIndex) const
{
    if (AIndex < 0 || AIndex >= DataSetCount())
        throw Exception(FormatMessageParams(u"List index out of bounds (%s)", {IntToStr(AIndex)}));
    return FDataSets[static_cast<size_t>(AIndex)];
}

void TCustomConnection::RegisterClient(TDataSet* ADataSet)
{
    // Null and datasets already listed are ignored, so each client is closed or detached once.
    if (ADataSet && std::find(FDataSets.begin(), FDataSets.end(), ADataSet) == FDataSets.end())
        FDataSets.push_back(ADataSet);
}

void TCustomConnection::UnregisterClient(TDataSet* ADataSet)
{
    FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), ADataSet), FDataSets.end());
}

void TCustomConnection::CloseDataSets()
{
    // Works on a copy, since closing a dataset can run handlers that register or unregister
    // clients.
    for (TDataSet* dataSet : std::vector<TDataSet*>(FDataSets))
        dataSet->Close();
}

// By default the three transaction steps raise. StartTransaction sets its flag after this call, so
// an unsupported start leaves no transaction marked as active.
void TCustomConnection::DoStartTransaction() { throw Exception(String(u"Transactions are not supported")); }
void TCustomConnection::DoCommit() { throw Exception(String(u"Transactions are not supported")); }
void TCustomConnection::DoRollback() { throw Exception(String(u"Transactions are not supported")); }
void TCustomConnection::DoGetTableNames(TStringArray&, bool) {}
