// ISAM dataset components, field and index definitions: size rules, collections and the engine record conversions.
#include "osprax/components/ospraxtb_defs.h"

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_params.h"

namespace osprax {

namespace {

// The cut is made after the conversion, so the limit counts bytes of the engine text and not
// UTF-16 characters. Longer text is shortened without an error.
std::string EngineName(const String& AText, size_t AMaxLength)
{
    return ToEngineText(AText).substr(0, AMaxLength);
}

// The two reserved names are tested first and ignore case, so a column bearing one of them is not
// reached by name here. Any other name must exist in AFieldDefs, or Find raises its error.
uint16_t KeyFieldNumber(const String& AName, const TOSPRAXFieldDefs& AFieldDefs)
{
    if (SameText(AName, u"RecordID"))
        return RecordIDFieldNum;
    if (SameText(AName, u"RecordHash"))
        return RecordHashFieldNum;
    return static_cast<uint16_t>(AFieldDefs.Find(AName).FieldNo());
}

// The reverse of KeyFieldNumber. Number n is read as item n - 1, so the definitions must stand in
// field number order. Zero or a number past the count clears AFound and gives an empty name, which
// lets the caller skip the key field.
String KeyFieldName(uint16_t ANumber, const TOSPRAXFieldDefs& AFieldDefs, bool& AFound)
{
    AFound = true;
    if (ANumber == RecordIDFieldNum)
        return u"RecordID";
    if (ANumber == RecordHashFieldNum)
        return u"RecordHash";
    if (ANumber >= 1 && ANumber <= AFieldDefs.Count())
        return AFieldDefs[ANumber - 1].Name();
    AFound = false;
    return {};
}

} // namespace

void CheckFieldSize(TFieldType ADataType, int32_t ASize)
{
    bool valid;
    switch (ADataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftBytes:
    case ftVarBytes: valid = ASize >= 1 && ASize <= 512; break;
    case ftBCD: valid = ASize >= 0 && ASize <= 32; break;
    // Types without a length of their own accept nothing but 0.
    default: valid = ASize == 0;
    }
    if (!valid)
        OSPRAXDatabaseError(u"Invalid field size");
}

int32_t DefaultFieldSize(TFieldType ADataType)
{
    switch (ADataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return 20;
    case ftBytes:
    case ftVarBytes: return 16;
    case ftBCD: return 4;
    case ftArray: return 10;
    case ftGuid: return 38;
    default: return 0;
    }
}

TFieldType EngineTypeToFieldType(uint8_t ADataType, uint8_t ASubType)
{
    switch (ADataType) {
    // A string subtype that is neither fixed nor GUID becomes ftString. ftWideString is not among
    // the results, so a wide string column does not come back as one.
    case fdtString: return ASubType == fstFixedChar ? ftFixedChar : ASubType == fstGUID ? ftGuid : ftString;
    case fdtDate: return ftDate;
    case fdtBlob: {
        // By subtype from 22: memo, BLOB, memo, BLOB, graphic, BLOB (27 to 32), memo (33), BLOB (34 to 36).
        static constexpr TFieldType BySubType[] = {ftMemo, ftBlob, ftMemo, ftBlob, ftGraphic, ftBlob, ftBlob, ftBlob,
                                                   ftBlob, ftBlob, ftBlob, ftMemo, ftBlob, ftBlob, ftBlob};
        // The range test guards the table: subtype 26 reads entry 4, the graphic type, and 36
        // reads the last entry, 14. Subtypes outside it are plain BLOBs.
        if (ASubType >= 22 && ASubType <= 36)
            return BySubType[ASubType - 22];
        return ftBlob;
    }
    case fdtBoolean: return ftBoolean;
    case fdtSmallInt: return ftSmallint;
    case fdtInteger: return ASubType == fstAutoInc ? ftAutoInc : ftInteger;
    case fdtFloat: return ASubType == fstCurrency ? ftCurrency : ftFloat;
    case fdtBCD: return ftBCD;
    case fdtBytes: return ftBytes;
    case fdtTime: return ftTime;
    case fdtTimestamp: return ftDateTime;
    case fdtWord: return ftWord;
    case 13: return ftInteger;
    case fdtVarBytes: return ftVarBytes;
    case 18:
    case 19: return ftLargeint;
    case 20: return ftADT;
    case 21: return ftArray;
    case 22: return ftReference;
    case 23: return ftDataSet;
    default: return ftUnknown;
    }
}

// ---- Field definitions ----------------------------------------------------------------------------------------------

void TOSPRAXFieldDef::SetDataType(TFieldType AValue)
{
    TFieldDef::SetDataType(AValue);
    // The base setter stores the default directly. Since the size is replaced here, callers that
    // want another size must set it after the type.
    TFieldDef::SetSize(DefaultFieldSize(AValue));
}

void TOSPRAXFieldDef::SetSize(int32_t AValue)
{
    if (DataType() != ftUnknown && AValue != 0)
        CheckFieldSize(DataType(), AValue);
    TFieldDef::SetSize(AValue);
}

void TOSPRAXFieldDef::Assign(const TFieldDef& ASource)
{
    SetFieldNo(ASource.FieldNo());
    SetName(ASource.Name());
    // The type goes before the size because setting it resets the size to the default: a string of
    // 50 would otherwise end up as 20. The base setter then takes the source's size unchecked.
    SetDataType(ASource.DataType());
    TFieldDef::SetSize(ASource.Size());
    TFieldDef::SetAttributes(ASource.Attributes());
}

void TOSPRAXFieldDef::Assign(const TOSPRAXFieldDef& ASource)
{
    if (&ASource == this)
        return;
    // The cast selects the overload for the framework's part of the values; without it this method
    // would call itself.
    Assign(static_cast<const TFieldDef&>(ASource));
    FDefaultValue = ASource.FDefaultValue;
    FMinValue = ASource.FMinValue;
    FMaxValue = ASource.FMaxValue;
    FDescription = ASource.FDescription;
    FCharCase = ASource.FCharCase;
    FCompression = ASource.FCompression;
}

void TOSPRAXFieldDef::AssignTo(TFieldDef& ADest) const
{
    ADest.SetFieldNo(FieldNo());
    ADest.SetName(Name());
    ADest.SetDataType(DataType());
    ADest.SetSize(Size());
    ADest.SetPrecision(0);
    ADest.SetAttributes(Attributes());
    ADest.SetInternalCalcField(false);
}

TOSPRAXFieldDef& TOSPRAXFieldDefs::FieldDefs(int AIndex) const
{
    return OwnedItem(FItems, AIndex);
}

// Appends, by inserting at the position one past the last item; the limit is checked there.
TOSPRAXFieldDef& TOSPRAXFieldDefs::AddFieldDef()
{
    return InsertFieldDef(Count());
}

// AInsertPos may run from 0 to Count, where Count appends. Items are held by pointer, so the
// returned reference stays good when later insertions move the vector's elements, until the item
// itself is deleted or the list cleared.
TOSPRAXFieldDef& TOSPRAXFieldDefs::InsertFieldDef(int AInsertPos)
{
    if (Count() >= MaxFieldCount)
        OSPRAXDatabaseErrorFmt(u"A table cannot have more than %s fields", {IntToStr(MaxFieldCount)});
    if (AInsertPos < 0 || AInsertPos > Count())
        OSPRAXDatabaseErrorFmt(u"List index out of bounds (%s)", {IntToStr(AInsertPos)});
    auto item = std::make_unique<TOSPRAXFieldDef>(this);
    TOSPRAXFieldDef& result = *item;
    FItems.insert(FItems.begin() + AInsertPos, std::move(item));
    return result;
}

// Shared by Add and Insert. Name and size are checked before the item is created, so a refused
// definition leaves no half-filled item in the list. With ftUnknown the size is taken as given.
TOSPRAXFieldDef& TOSPRAXFieldDefs::InsertValues(int AInsertPos, const TOSPRAXFieldDefValues& AValues)
{
    if (AValues.Name.empty())
        OSPRAXDatabaseError(u"Field name missing");
    if (AValues.DataType != ftUnknown)
        CheckFieldSize(AValues.DataType, AValues.Size);
    TOSPRAXFieldDef& def = InsertFieldDef(AInsertPos);
    def.SetFieldNo(AValues.FieldNo);
    def.SetName(AValues.Name);
    def.SetDataType(AValues.DataType);
    // Goes after SetDataType, which has just put the default size in place. The base setter is
    // enough because the size was checked above.
    def.TFieldDef::SetSize(AValues.Size);
    def.SetRequired(AValues.Required);
    def.SetDefaultValue(AValues.DefaultValue);
    def.SetMinValue(AValues.MinValue);
    def.SetMaxValue(AValues.MaxValue);
    def.SetDescription(AValues.Description);
    def.SetCharCase(AValues.CharCase);
    def.SetCompression(AValues.Compression);
    return def;
}

TOSPRAXFieldDef& TOSPRAXFieldDefs::Add(const TOSPRAXFieldDefValues& AValues)
{
    return InsertValues(Count(), AValues);
}

TOSPRAXFieldDef& TOSPRAXFieldDefs::Insert(int AInsertPos, const TOSPRAXFieldDefValues& AValues)
{
    return InsertValues(AInsertPos, AValues);
}

void TOSPRAXFieldDefs::Delete(int AIndex)
{
    // The lookup is made for its index handling alone and its result is dropped; erase does no
    // range check itself.
    FieldDefs(AIndex);
    FItems.erase(FItems.begin() + AIndex);
}

// Gives null for an unknown name, where Find raises an error.
TOSPRAXFieldDef* TOSPRAXFieldDefs::FindDef(std::u16string_view AName) const
{
    return FindNamedItem(FItems, AName, [](const TOSPRAXFieldDef& ADef) { return ADef.Name(); });
}

TOSPRAXFieldDef& TOSPRAXFieldDefs::Find(std::u16string_view AName) const
{
    return NamedItem(FItems, AName, [](const TOSPRAXFieldDef& ADef) { return ADef.Name(); }, u"Field '%s' not found");
}

// ---- Index definitions ----------------------------------------------------------------------------------------------

String TOSPRAXIndexDef::Fields() const
{
    return Options().Contains(ixExpression) ? String() : TIndexDef::Fields();
}

void TOSPRAXIndexDef::SetFields(const String& AValue)
{
    // With ixExpression set, Fields() reports an empty list while the base still holds the text,
    // so the comparison uses the base value. Storing even an equal list then turns the expression
    // index into an ordinary one.
    if (AValue != TIndexDef::Fields() || Options().Contains(ixExpression)) {
        TIndexOptions options = Options();
        TIndexDef::SetOptions(options.Exclude(ixExpression));
        TIndexDef::SetFields(AValue);
    }
}

void TOSPRAXIndexDef::SetDescFields(const String& AValue)
{
    if (AValue == DescFields())
        return;
    // Emptying the list leaves ixDescending as it is; only a non-empty list switches it on.
    if (!AValue.empty()) {
        TIndexOptions options = Options();
        TIndexDef::SetOptions(options.Include(ixDescending));
    }
    TIndexDef::SetDescFields(AValue);
}

void TOSPRAXIndexDef::SetOptions(TIndexOptions AValue)
{
    if (AValue == Options())
        return;
    TIndexDef::SetOptions(AValue);
    // For fields "A;B" and no descending list, adding ixDescending makes the descending list "A;B"
    // as well. A list already set is kept.
    if (AValue.Contains(ixDescending) && DescFields().empty())
        TIndexDef::SetDescFields(TIndexDef::Fields());
}

String TOSPRAXIndexDef::DisplayName() const
{
    if (Name().empty() && Options().Contains(ixPrimary))
        return u"<Primary>";
    return Name();
}

// The options go last because SetFields removes ixExpression and SetDescFields may add
// ixDescending; the source's own set then replaces what they left. The two values a framework
// definition lacks return to their defaults.
void TOSPRAXIndexDef::Assign(const TIndexDef& ASource)
{
    SetName(ASource.Name());
    SetFields(ASource.Fields());
    SetDescFields(ASource.DescFields());
    SetOptions(ASource.Options());
    FCompression = icNone;
    FNoKeyStatistics = false;
}

void TOSPRAXIndexDef::Assign(const TOSPRAXIndexDef& ASource)
{
    if (&ASource == this)
        return;
    SetName(ASource.Name());
    // The base accessors copy the stored values as they are. Going through Fields() would lose the
    // text of an expression index, and this class's setters would alter the options on the way.
    TIndexDef::SetFields(ASource.TIndexDef::Fields());
    TIndexDef::SetDescFields(ASource.DescFields());
    TIndexDef::SetOptions(ASource.Options());
    FCompression = ASource.FCompression;
    FNoKeyStatistics = ASource.FNoKeyStatistics;
}

// Uses this class's Fields(), so an expression index hands over an empty field list together with
// its ixExpression option.
void TOSPRAXIndexDef::AssignTo(TIndexDef& ADest) const
{
    ADest.SetName(Name());
    ADest.SetFields(Fields());
    ADest.SetDescFields(DescFields());
    ADest.SetOptions(Options());
}

TOSPRAXIndexDef& TOSPRAXIndexDefs::IndexDefs(int AIndex) const
{
    return OwnedItem(FItems, AIndex);
}

// The limit covers the primary index too, so it is one more than the number of secondary indexes
// named in the message.
TOSPRAXIndexDef& TOSPRAXIndexDefs::AddIndexDef()
{
    if (Count() >= MaxIndexDefs)
        OSPRAXDatabaseErrorFmt(u"A table cannot have more than %s secondary indexes",
                               {IntToStr(MaxSecondaryIndexes)});
    FItems.push_back(std::make_unique<TOSPRAXIndexDef>(this));
    return *FItems.back();
}

TOSPRAXIndexDef& TOSPRAXIndexDefs::Add(const TOSPRAXIndexDefValues& AValues)
{
    // Tested before the item is created, so a duplicate name leaves the collection unchanged.
    if (FindDef(AValues.Name) != nullptr)
        OSPRAXDatabaseErrorFmt(u"Duplicate index name '%s'", {AValues.Name});
    TOSPRAXIndexDef& def = AddIndexDef();
    def.SetName(AValues.Name);
    def.SetFields(AValues.Fields);
    def.SetDescFields(AValues.DescFields);
    TIndexOptions options = AValues.Options;
    // SetOptions replaces the whole set, so the ixDescending that SetDescFields may have just
    // added is carried over. With fields "A;B", descending "B" and no options given, the
    // definition keeps ixDescending and only B descends.
    if (def.Options().Contains(ixDescending))
        options.Include(ixDescending);
    def.SetOptions(options);
    def.SetCompression(AValues.Compression);
    def.SetNoKeyStatistics(AValues.NoKeyStatistics);
    return def;
}

TOSPRAXIndexDef* TOSPRAXIndexDefs::FindDef(std::u16string_view AName) const
{
    return FindNamedItem(FItems, AName, [](const TOSPRAXIndexDef& ADef) { return ADef.Name(); });
}

TOSPRAXIndexDef& TOSPRAXIndexDefs::Find(std::u16string_view AName) const
{
    return NamedItem(FItems, AName, [](const TOSPRAXIndexDef& ADef) { return ADef.Name(); }, u"Index '%s' not found");
}

TOSPRAXIndexDef* TOSPRAXIndexDefs::GetIndexForFields(std::u16string_view AFields, bool ACaseInsensitive) const
{
    // Without ACaseInsensitive both kinds of index qualify; the flag narrows the choice and does
    // not prefer one kind.
    const auto usable = [&](const TOSPRAXIndexDef& ADef) {
        return !ADef.Options().Contains(ixExpression) &&
               (!ACaseInsensitive || ADef.Options().Contains(ixCaseInsensitive));
    };
    // A full pass for exact matches runs first, so an exact index further down the list wins over
    // an earlier one that merely begins with the fields.
    for (const auto& item : FItems)
        if (usable(*item) && SameText(item->Fields(), AFields))
            return item.get();
    for (const auto& item : FItems) {
        const String fields = item->Fields();
        if (!usable(*item) || fields.size() < AFields.size() ||
            !SameText(std::u16string_view(fields).substr(0, AFields.size()), AFields))
            continue;
        // The next character must be the separator, so that only whole names match: "Last" finds
        // "Last;First" but not "LastName;First".
        if (fields.size() == AFields.size() || fields[AFields.size()] == u';')
            return item.get();
    }
    return nullptr;
}

// The raising form of GetIndexForFields. It accepts case-sensitive and case-insensitive indexes
// alike.
TOSPRAXIndexDef& TOSPRAXIndexDefs::FindIndexForFields(std::u16string_view AFields) const
{
    TOSPRAXIndexDef* def = GetIndexForFields(AFields, false);
    if (def == nullptr)
        OSPRAXDatabaseErrorFmt(u"No index for fields '%s'", {String(AFields)});
    return *def;
}

// ---- Engine records -------------------------------------------------------------------------------------------------

TOSPRAXFieldDefinition BuildFieldDefinition(const TOSPRAXFieldDefValues& AValues)
{
    TOSPRAXFieldDefinition d;
    d.FieldName = EngineName(AValues.Name, 60);
    d.FieldNum = static_cast<uint16_t>(AValues.FieldNo);
    // Fills both the engine type and the subtype; the switch below adds the length or the
    // decimals, whichever the type uses.
    FieldTypeToEngineType(AValues.DataType, d.DataType, d.SubType);
    switch (AValues.DataType) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
        CheckFieldSize(AValues.DataType, AValues.Size);
        d.Length = static_cast<uint16_t>(AValues.Size);
        break;
    // A GUID is stored as text of fixed length, so the Size in the values is neither checked nor
    // used.
    case ftGuid: d.Length = 38; break;
    // For BCD the size means the number of decimal places, so it goes to Decimals and Length keeps
    // its initial value.
    case ftBCD:
        CheckFieldSize(AValues.DataType, AValues.Size);
        d.Decimals = static_cast<uint8_t>(AValues.Size);
        break;
    default: break;
    }
    d.Required = AValues.Required;
    d.Default = EngineName(AValues.DefaultValue, 100);
    d.Minimum = EngineName(AValues.MinValue, 100);
    d.Maximum = EngineName(AValues.MaxValue, 100);
    d.Description = EngineName(AValues.Description, 100);
    d.CharCase = AValues.CharCase;
    d.Compression = AValues.Compression;
    return d;
}

TOSPRAXFieldDefValues ReadFieldDefinition(const TOSPRAXFieldDefinition& ADefinition)
{
    TOSPRAXFieldDefValues v;
    v.Name = FromEngineText(ADefinition.FieldName);
    v.FieldNo = ADefinition.FieldNum;
    v.DataType = EngineTypeToFieldType(ADefinition.DataType, ADefinition.SubType);
    // Chosen by engine type and not by framework type, so fixed strings and GUIDs, which are
    // string subtypes, get their length here too.
    switch (ADefinition.DataType) {
    case fdtString:
    case fdtBytes:
    case fdtVarBytes: v.Size = ADefinition.Length; break;
    case fdtBCD: v.Size = ADefinition.Decimals; break;
    default: v.Size = 0;
    }
    v.Required = ADefinition.Required;
    v.DefaultValue = FromEngineText(ADefinition.Default);
    v.MinValue = FromEngineText(ADefinition.Minimum);
    v.MaxValue = FromEngineText(ADefinition.Maximum);
    v.Description = FromEngineText(ADefinition.Description);
    // The record's number may lie outside the enumeration; anything above fcUpperCase is read as
    // no change of case.
    v.CharCase = ADefinition.CharCase <= fcUpperCase ? static_cast<TFieldCharCase>(ADefinition.CharCase) : fcNoChange;
    v.Compression = ADefinition.Compression;
    return v;
}

// The order of Fields is the order of the key. The primary option is not written to the record: on
// reading, the position alone tells which index is primary.
TOSPRAXIndexDefinition BuildIndexDefinition(const TOSPRAXIndexDefValues& AValues, const TOSPRAXFieldDefs& AFieldDefs)
{
    TOSPRAXIndexDefinition d;
    d.IndexName = EngineName(AValues.Name, 60);
    d.KeyDescending = AValues.Options.Contains(ixDescending);
    d.KeyCaseInsensitive = AValues.Options.Contains(ixCaseInsensitive);
    d.KeyUnique = AValues.Options.Contains(ixUnique);
    for (const String& name : ExtractFieldNames(AValues.Fields)) {
        // Key fields past MaxKeyFields are left out without an error, which keeps the write inside
        // the array.
        if (d.KeyFieldCount >= MaxKeyFields)
            break;
        d.KeyFields[d.KeyFieldCount++] = KeyFieldNumber(name, AFieldDefs);
    }
    // Descending marks belong to key positions, not to field numbers. With A and B as fields 1 and
    // 2, Fields "B;A" and DescFields "A", the key is 2, 1 and the second position is marked. A
    // known field that is not in the key marks nothing, while an unknown name raises the error of
    // Find.
    for (const String& name : ExtractFieldNames(AValues.DescFields)) {
        const uint16_t number = KeyFieldNumber(name, AFieldDefs);
        for (int i = 0; i < d.KeyFieldCount; ++i)
            if (d.KeyFields[static_cast<size_t>(i)] == number)
                d.KeyDescendingFields[static_cast<size_t>(i)] = true;
    }
    d.KeyCompressionType = AValues.Compression;
    d.NoKeyStatistics = AValues.NoKeyStatistics;
    return d;
}

TOSPRAXIndexDefValues ReadIndexDefinition(const TOSPRAXIndexDefinition& ADefinition, int APosition,
                                          const TOSPRAXFieldDefs& AFieldDefs)
{
    TOSPRAXIndexDefValues v;
    v.Name = FromEngineText(ADefinition.IndexName);
    if (APosition == 0)
        v.Options.Include(ixPrimary);
    if (ADefinition.KeyDescending)
        v.Options.Include(ixDescending);
    if (ADefinition.KeyCaseInsensitive)
        v.Options.Include(ixCaseInsensitive);
    if (ADefinition.KeyUnique)
        v.Options.Include(ixUnique);
    // The count comes from the record, so it is limited to the size of the arrays before they are
    // indexed.
    const int count = std::min<int>(ADefinition.KeyFieldCount, MaxKeyFields);
    for (int i = 0; i < count; ++i) {
        bool found;
        const String name = KeyFieldName(ADefinition.KeyFields[static_cast<size_t>(i)], AFieldDefs, found);
        // A number without a definition is skipped, so the list can come out shorter than the key.
        if (!found)
            continue;
        // Both lists grow in key order: fields 2 and 1 named B and A, with the second marked
        // descending, give "B;A" and "A".
        AppendDelimited(name, v.Fields, u";");
        if (ADefinition.KeyDescendingFields[static_cast<size_t>(i)])
            AppendDelimited(name, v.DescFields, u";");
    }
    // As with the character case, a number above the last enumerator is not cast but read as no
    // compression.
    v.Compression = ADefinition.KeyCompressionType <= icFull
                        ? static_cast<TIndexCompression>(ADefinition.KeyCompressionType)
                        : icNone;
    v.NoKeyStatistics = ADefinition.NoKeyStatistics;
    return v;
}

} // namespace osprax
