// ISAM dataset components, the table's maintenance operations (create, alter, indexes, empty, delete, rename, copy,
// optimise, verify, repair, upgrade) and the header properties of its files.
#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_table.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

namespace {

// Each byte of the engine text becomes one member of the set, so the order of the characters and
// repeats are lost. A character that ToEngineText turns into several bytes adds each of those
// bytes on its own. Empty text gives the set as it was default-constructed.
TOSPRAXCharSet CharSetOf(const String& AText)
{
    TOSPRAXCharSet set;
    // The cast keeps bytes from 0x80 upwards in the range 128 to 255. Where char is signed, 0xE9
    // would otherwise be the number -23.
    for (const char c : ToEngineText(AText))
        set.Include(static_cast<uint8_t>(c));
    return set;
}

TOSPRAXNewTableSettings EngineSettings(const TOSPRAXTableCreateSettings& ASettings)
{
    TOSPRAXNewTableSettings settings;
    settings.LocaleID = ASettings.LocaleID;
    settings.UserMajorVersion = ASettings.UserMajorVersion;
    settings.UserMinorVersion = ASettings.UserMinorVersion;
    settings.Encrypted = ASettings.Encrypted;
    settings.Password = ToEngineText(ASettings.Password);
    settings.Description = ToEngineText(ASettings.Description);
    settings.IndexPageSize = ASettings.IndexPageSize;
    settings.BlobBlockSize = ASettings.BlobBlockSize;
    // The value goes through unchanged because the alteration gives -1 a meaning of its own: it
    // then keeps the number stored in the table's header.
    settings.LastAutoIncID = ASettings.LastAutoIncValue;
    // An empty list is not handed on. TextStopWords then stays as the settings' own construction
    // left it, while the two character sets below are replaced in each case, even by empty ones.
    if (!ASettings.TextIndexStopWords.empty()) {
        std::vector<std::string> words;
        for (const String& word : ASettings.TextIndexStopWords)
            words.push_back(ToEngineText(word));
        settings.TextStopWords = std::move(words);
    }
    settings.TextSpaceChars = CharSetOf(ASettings.TextIndexSpaceChars);
    settings.TextIncludeChars = CharSetOf(ASettings.TextIndexIncludeChars);
    return settings;
}

// Relays installed on a cursor for one operation and removed afterwards, also on failure.
struct TCursorRelays {
    // A reference, so the struct must end before the cursor does. Each operation declares it
    // inside the lambda given to WithCursor, which ends it before WithCursor has control again.
    TOSPRAXCursor& Cursor;
    // Clears the four handlers whichever of them were set, and does not bring back handlers that
    // were there before. The relays capture the table and, in RunRepair, parameters of a call that
    // is over by then, so a relay left behind could later be called on dangling references.
    ~TCursorRelays()
    {
        Cursor.SetOnProgress(nullptr);
        Cursor.SetOnSteppedProgress(nullptr);
        Cursor.SetOnLog(nullptr);
        Cursor.SetOnDataLost(nullptr);
    }
};

} // namespace

// ---- Definitions handed to the engine -------------------------------------------------------------------------------

void TOSPRAXTable::FieldDefsFromFields()
{
    // Definitions that are already present win. Only an empty list is derived, first from the
    // field objects and then from the dataset's own FieldDefs.
    if (FFieldDefs.Count() > 0)
        return;
    for (int i = 0; i < FieldCount(); ++i) {
        const TField& field = Fields()[i];
        // Calculated and lookup fields have no column in the table, so they must not become
        // definitions.
        if (field.FieldKind() != fkData)
            continue;
        TOSPRAXFieldDefValues values;
        values.FieldNo = field.FieldNo();
        values.Name = field.FieldName();
        values.DataType = field.DataType();
        values.Size = field.Size();
        values.Required = field.Required();
        FFieldDefs.Add(values);
    }
    // Going on from here means that there are no field objects or that none of them is a data
    // field.
    if (FFieldDefs.Count() > 0)
        return;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const TFieldDef& def = FieldDefs()[i];
        TOSPRAXFieldDefValues values;
        values.FieldNo = def.FieldNo();
        values.Name = def.Name();
        values.DataType = def.DataType();
        values.Size = def.Size();
        values.Required = def.Required();
        FFieldDefs.Add(values);
    }
}

// Fills the engine's arrays and returns the number of secondary indexes. Slot 0 belongs to the
// primary index, the slots from 1 on to the secondary ones and the last slot to the text index.
// The component's own lists change as well: field numbers are written back to FFieldDefs, and
// FIndexDefs may be put in a new order.
uint8_t TOSPRAXTable::BuildDefinitionArrays(bool AAlter, TOSPRAXFieldDefinitions& AFields,
                                            TOSPRAXIndexDefinitions& AIndexes, const TOSPRAXTableCreateSettings& ASettings)
{
    // The limits are checked before anything is filled: the engine's arrays hold 1024 fields and 31 indexes.
    if (FFieldDefs.Count() > MaxFieldCount)
        OSPRAXDatabaseErrorFmt(u"A table cannot have more than %s fields", {IntToStr(MaxFieldCount)});
    // MaxIndexDefs counts the primary definition too. Without a primary one definition fewer fits,
    // which is checked further down once it is known whether there is one.
    if (FIndexDefs.Count() > TOSPRAXIndexDefs::MaxIndexDefs)
        OSPRAXDatabaseErrorFmt(u"A table cannot have more than %s secondary indexes",
                               {IntToStr(MaxSecondaryIndexes)});
    // Field numbers: a new table numbers its fields in order; an altered one keeps them and numbers new ones above
    // the largest.
    if (AAlter) {
        // The largest number must be known before any is given out, or a new field could take the
        // number of a field later in the list. Numbers 1, 4, 0, 0 become 1, 4, 5, 6. The kept
        // numbers are what a copying alteration matches old columns by: an old number missing here
        // counts as a deleted field.
        int32_t next = 0;
        for (int i = 0; i < FFieldDefs.Count(); ++i)
            next = std::max(next, FFieldDefs[i].FieldNo());
        for (int i = 0; i < FFieldDefs.Count(); ++i)
            if (FFieldDefs[i].FieldNo() == 0)
                FFieldDefs[i].SetFieldNo(++next);
    } else {
        // Numbers the definitions already had are overwritten, so the order of the list alone
        // decides.
        for (int i = 0; i < FFieldDefs.Count(); ++i)
            FFieldDefs[i].SetFieldNo(i + 1);
    }
    AFields.assign(static_cast<size_t>(FFieldDefs.Count()), TOSPRAXFieldDefinition{});
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TOSPRAXFieldDef& def = FFieldDefs[i];
        // Read after the numbering above, so a new field already carries its number here.
        TOSPRAXFieldDefValues values;
        values.FieldNo = def.FieldNo();
        values.Name = def.Name();
        values.DataType = def.DataType();
        values.Size = def.Size();
        values.Required = def.Required();
        values.DefaultValue = def.DefaultValue();
        values.MinValue = def.MinValue();
        values.MaxValue = def.MaxValue();
        values.Description = def.Description();
        values.CharCase = def.CharCase();
        values.Compression = def.Compression();
        AFields[static_cast<size_t>(i)] = BuildFieldDefinition(values);
    }
    // The primary definition goes first. The others are re-added in their order with every setting they had,
    // key statistics included.
    int primary = -1;
    // The scan goes on past the first primary definition so that a second one is found and
    // refused.
    for (int i = 0; i < FIndexDefs.Count(); ++i) {
        if (!FIndexDefs[i].Options().Contains(ixPrimary))
            continue;
        if (primary >= 0)
            OSPRAXDatabaseError(u"Only one primary index allowed per table");
        primary = i;
    }
    // Nothing moves when the primary is already at 0 or when there is none (-1). With A, B, C and
    // B as primary, the list becomes B, A, C.
    if (primary > 0) {
        // The settings are gathered as values before Clear, because FIndexDefs[i] refers to
        // entries that Clear removes.
        std::vector<TOSPRAXIndexDefValues> values;
        auto valuesOf = [](const TOSPRAXIndexDef& ADef) {
            return TOSPRAXIndexDefValues{ADef.Name(),    ADef.Fields(),      ADef.DescFields(),
                                         ADef.Options(), ADef.Compression(), ADef.NoKeyStatistics()};
        };
        values.push_back(valuesOf(FIndexDefs[primary]));
        for (int i = 0; i < FIndexDefs.Count(); ++i)
            if (i != primary)
                values.push_back(valuesOf(FIndexDefs[i]));
        FIndexDefs.Clear();
        for (const TOSPRAXIndexDefValues& v : values)
            FIndexDefs.Add(v);
    }
    // Slots that are not filled below reach the engine as blank definitions, slot 0 included when
    // the table has no primary index.
    AIndexes.fill(TOSPRAXIndexDefinition{});
    const bool hasPrimary = FIndexDefs.Count() > 0 && FIndexDefs[0].Options().Contains(ixPrimary);
    // With a primary and two others the list fills slots 0, 1 and 2; with two secondary
    // definitions alone it fills slots 1 and 2 and leaves 0 blank. Both cases return 2.
    const int firstSlot = hasPrimary ? 0 : 1;
    if (!hasPrimary && FIndexDefs.Count() > TOSPRAXIndexDefs::MaxIndexDefs - 1)
        OSPRAXDatabaseErrorFmt(u"A table cannot have more than %s secondary indexes",
                               {IntToStr(MaxSecondaryIndexes)});
    for (int i = 0; i < FIndexDefs.Count(); ++i) {
        const TOSPRAXIndexDef& def = FIndexDefs[i];
        AIndexes[static_cast<size_t>(firstSlot + i)] = BuildIndexDefinition(
            {def.Name(), def.Fields(), def.DescFields(), def.Options(), def.Compression(), def.NoKeyStatistics()},
            FFieldDefs);
    }
    // The text index has its fixed place in the last slot and is not part of the returned count.
    // The engine learns of it from the slot's content alone.
    if (!ASettings.TextIndexFields.empty())
        AIndexes[IndexDefinitionSlots - 1] =
            BuildIndexDefinition({u"Sys Text", ASettings.TextIndexFields, {}, {}, icFull, true}, FFieldDefs);
    return static_cast<uint8_t>(hasPrimary ? FIndexDefs.Count() - 1 : FIndexDefs.Count());
}

void TOSPRAXTable::CreateTable(const TOSPRAXTableCreateSettings& ASettings)
{
    CheckInactive();
    // Has to come before BuildDefinitionArrays, which reads nothing but FFieldDefs and FIndexDefs.
    FieldDefsFromFields();
    WithCursor(3, false, true, false, [&](TOSPRAXCursor& ACursor) {
        TOSPRAXFieldDefinitions fields;
        TOSPRAXIndexDefinitions indexes;
        const uint8_t count = BuildDefinitionArrays(false, fields, indexes, ASettings);
        ACursor.CreateTable(EngineSettings(ASettings), false, fields, count, indexes, false);
    });
    // The index definitions are marked as out of date once the table exists. When the creation
    // throws, this line is not reached and the flag stays as it was.
    FIndexDefsUpdated = false;
}

void TOSPRAXTable::AlterTable(const TOSPRAXTableCreateSettings& ASettings, bool ASuppressBackups)
{
    CheckInactive();
    // Definitions derived here take over the field numbers of the field objects, so the alteration
    // can still match them with the table's columns.
    FieldDefsFromFields();
    WithCursor(3, false, true, false, [&](TOSPRAXCursor& ACursor) {
        TOSPRAXFieldDefinitions fields;
        TOSPRAXIndexDefinitions indexes;
        const uint8_t count = BuildDefinitionArrays(true, fields, indexes, ASettings);
        // Declared before the first handler is set, so that an exception while setting one still
        // clears the others.
        TCursorRelays relays{ACursor};
        if (FOnAlterProgress)
            ACursor.SetOnProgress([this](uint16_t APercent) { FOnAlterProgress(*this, APercent); });
        // AContinue and AStop are passed on by reference. What the handler writes into them is the
        // answer the engine acts on: go on without the lost data or not, and ask again or not.
        if (FOnDataLost)
            ACursor.SetOnDataLost([this](uint8_t ACause, const std::string& AContext, bool& AContinue, bool& AStop) {
                FOnDataLost(*this, ACause, FromEngineText(AContext), AContinue, AStop);
            });
        ACursor.AlterTable(EngineSettings(ASettings), ASuppressBackups, static_cast<bool>(FOnAlterProgress),
                           static_cast<bool>(FOnDataLost), fields, count, indexes);
    });
    // Both lists are out of date now. After a copy of the rows the engine renumbers the table's
    // fields, so the field numbers held here may no longer match it.
    FFieldDefsUpdated = false;
    FIndexDefsUpdated = false;
}

// ---- Indexes --------------------------------------------------------------------------------------------------------

void TOSPRAXTable::AddIndex(const String& AName, const String& AFields, TIndexOptions AOptions,
                            const String& ADescFields, TIndexCompression ACompression, bool ANoKeyStatistics)
{
    // BuildIndexDefinition looks the field names up in FFieldDefs, so that list has to be current
    // first.
    UpdateFieldDefs();
    // A descending index that names no descending fields is descending on its whole key: AFields
    // "A;B" with an empty ADescFields gives "A;B" for both. Without ixDescending the empty list
    // stays empty.
    const String descFields = AOptions.Contains(ixDescending) && ADescFields.empty() ? AFields : ADescFields;
    // Built before the open dataset is touched. If a definition cannot be built, the pending edit
    // and the position are still as they were.
    TOSPRAXIndexDefinition definition =
        BuildIndexDefinition({AName, AFields, descFields, AOptions, ACompression, ANoKeyStatistics}, FFieldDefs);
    if (Active()) {
        CheckBrowseMode();
        CursorPosChanged();
    }
    WithCursor(5, true, true, true, [&](TOSPRAXCursor& ACursor) {
        TCursorRelays relays{ACursor};
        if (FOnIndexProgress)
            ACursor.SetOnProgress([this](uint16_t APercent) { FOnIndexProgress(*this, APercent); });
        if (FOnDataLost)
            ACursor.SetOnDataLost([this](uint8_t ACause, const std::string& AContext, bool& AContinue, bool& AStop) {
                FOnDataLost(*this, ACause, FromEngineText(AContext), AContinue, AStop);
            });
        if (AOptions.Contains(ixPrimary))
            ACursor.AddPrimaryIndex(definition, false, static_cast<bool>(FOnIndexProgress),
                                    static_cast<bool>(FOnDataLost));
        else
            ACursor.AddSecondaryIndex(definition, false, static_cast<bool>(FOnIndexProgress),
                                      static_cast<bool>(FOnDataLost));
    });
    FIndexDefsUpdated = false;
}

void TOSPRAXTable::DeleteIndex(const String& AName)
{
    if (Active())
        CheckBrowseMode();
    const bool own = Active();
    WithCursor(5, true, true, true, [&](TOSPRAXCursor& ACursor) { ACursor.DeleteIndex(ToEngineText(AName)); });
    FIndexDefsUpdated = false;
    // When the dataset was ordered by the index that is now gone, its index name is reset. This
    // comes after the deletion, so a failed deletion leaves the order alone. The names are
    // compared without regard to case, and not at all while FFieldsIndex is set.
    if (own && !FFieldsIndex && SameText(FIndexName, AName))
        SetIndexName(String());
}

void TOSPRAXTable::DeleteAllIndexes()
{
    if (Active())
        CheckBrowseMode();
    const bool own = Active();
    WithCursor(5, true, true, true, [&](TOSPRAXCursor& ACursor) { ACursor.DeleteAllIndexes(); });
    FIndexDefsUpdated = false;
    // No comparison of names is needed here: whichever index an open dataset was using has been
    // deleted.
    if (own)
        SetIndexName(String());
}

// ---- Whole-table operations -----------------------------------------------------------------------------------------

void TOSPRAXTable::EmptyTable()
{
    // An open dataset settles its pending edit before the records go and reloads afterwards. A
    // closed one has no record ring to refresh and takes the short way at the end.
    if (Active()) {
        CheckBrowseMode();
        WithCursor(3, true, true, true, [&](TOSPRAXCursor& ACursor) { ACursor.EmptyTable(); });
        // The ring held records that are gone: it is filled again (empty).
        CursorPosChanged();
        First();
        return;
    }
    WithCursor(3, true, true, false, [&](TOSPRAXCursor& ACursor) { ACursor.EmptyTable(); });
}

void TOSPRAXTable::DeleteTable()
{
    // The table name and the definitions stay in the component, so CreateTable can follow with the
    // same ones.
    WithCursor(3, false, true, false, [&](TOSPRAXCursor& ACursor) { ACursor.DeleteTable(); });
}

void TOSPRAXTable::RenameTable(const String& ANewTableName)
{
    WithCursor(3, false, true, false,
               [&](TOSPRAXCursor& ACursor) { ACursor.RenameTable(ToEngineText(ANewTableName)); });
    // The component takes the new name only after the engine has renamed the table. If that
    // throws, it still points to the old name, which is the one that exists.
    FTableName = ANewTableName;
    FFieldDefsUpdated = false;
    FIndexDefsUpdated = false;
}

void TOSPRAXTable::CopyTable(const String& ANewDatabaseName, const String& ANewTableName, bool ACopyData)
{
    // FTableName and the definitions are left alone: the component stays on the source table, not
    // on the copy.
    WithCursor(3, true, false, true, [&](TOSPRAXCursor& ACursor) {
        TCursorRelays relays{ACursor};
        if (FOnCopyProgress)
            ACursor.SetOnProgress([this](uint16_t APercent) { FOnCopyProgress(*this, APercent); });
        ACursor.CopyTable(ToEngineText(ANewDatabaseName), ToEngineText(ANewTableName), true,
                          static_cast<bool>(FOnCopyProgress), ACopyData);
    });
}

void TOSPRAXTable::OptimizeTable(const String& AOptimizeIndexName, bool ASuppressBackups)
{
    WithCursor(3, false, true, false, [&](TOSPRAXCursor& ACursor) {
        TCursorRelays relays{ACursor};
        if (FOnOptimizeProgress)
            ACursor.SetOnProgress([this](uint16_t APercent) { FOnOptimizeProgress(*this, APercent); });
        ACursor.OptimizeTable(ToEngineText(AOptimizeIndexName), ASuppressBackups,
                              static_cast<bool>(FOnOptimizeProgress));
    });
}

// The cursor's walk over the closed table, verifying only or repairing, with the stepped-progress and log relays.
template <class TStepped, class TLog>
static bool RunRepair(TOSPRAXTable& ATable, TOSPRAXCursor& ACursor, bool AVerifyOnly, bool AForceIndexRebuild,
                      const TStepped& AOnProgress, const TLog& AOnLog)
{
    // The relays below capture the parameters of this function by reference and are valid only
    // until it returns. The destructor of this object removes them on that way out, whether by
    // return or by exception.
    TCursorRelays relays{ACursor};
    if (AOnProgress)
        ACursor.SetOnSteppedProgress([&](const std::string& AStep, uint16_t APercent) {
            AOnProgress(ATable, FromEngineText(AStep), APercent);
        });
    if (AOnLog)
        ACursor.SetOnLog([&](const std::string& AMessage) { AOnLog(ATable, FromEngineText(AMessage)); });
    // VerifyTable and RepairTable share this call. They differ in AVerifyOnly, in the forced index
    // rebuild, which verifying does not ask for, and in the pair of handlers. The cursor's answer
    // is passed back as it is.
    return ACursor.RepairTable(AVerifyOnly, false, static_cast<bool>(AOnProgress), static_cast<bool>(AOnLog),
                               AForceIndexRebuild, false);
}

bool TOSPRAXTable::VerifyTable()
{
    bool answer = false;
    WithCursor(3, false, true, false, [&](TOSPRAXCursor& ACursor) {
        answer = RunRepair(*this, ACursor, true, false, FOnVerifyProgress, FOnVerifyLog);
    });
    return answer;
}

bool TOSPRAXTable::RepairTable(bool AForceIndexRebuild)
{
    bool answer = false;
    WithCursor(3, false, true, false, [&](TOSPRAXCursor& ACursor) {
        answer = RunRepair(*this, ACursor, false, AForceIndexRebuild, FOnRepairProgress, FOnRepairLog);
    });
    return answer;
}

void TOSPRAXTable::UpgradeTable()
{
    WithCursor(3, false, true, false, [&](TOSPRAXCursor& ACursor) {
        TCursorRelays relays{ACursor};
        if (FOnUpgradeProgress)
            ACursor.SetOnSteppedProgress([this](const std::string& AStep, uint16_t APercent) {
                FOnUpgradeProgress(*this, FromEngineText(AStep), APercent);
            });
        if (FOnUpgradeLog)
            ACursor.SetOnLog([this](const std::string& AMessage) { FOnUpgradeLog(*this, FromEngineText(AMessage)); });
        ACursor.UpgradeTable(static_cast<bool>(FOnUpgradeProgress), static_cast<bool>(FOnUpgradeLog));
    });
}

// ---- Header properties ----------------------------------------------------------------------------------------------

TOSPRAXDataHeader TOSPRAXTable::DataHeader()
{
    TOSPRAXDataHeader header;
    // The header is copied out inside the lambda, so the result does not refer to the cursor once
    // WithCursor has returned.
    WithCursor(3, false, false, true, [&](TOSPRAXCursor& ACursor) { header = ACursor.TableDataHeader(); });
    return header;
}

String TOSPRAXTable::VersionNum()
{
    String text;
    WithCursor(3, false, false, true, [&](TOSPRAXCursor& ACursor) { text = FromEngineText(ACursor.VersionNum()); });
    return text;
}

// Each of these accessors fetches the whole header again. Code that needs several values should
// call DataHeader once, which also gives values that belong to the same moment.
uint16_t TOSPRAXTable::UserMajorVersion() { return DataHeader().UserMajorVersion; }
uint16_t TOSPRAXTable::UserMinorVersion() { return DataHeader().UserMinorVersion; }
int32_t TOSPRAXTable::TableLocaleID() { return DataHeader().LocaleID; }
int32_t TOSPRAXTable::IndexPageSize() { return DataHeader().IndexPageSize; }
int32_t TOSPRAXTable::BlobBlockSize() { return DataHeader().BlobBlockSize; }
int32_t TOSPRAXTable::LastAutoIncValue() { return DataHeader().LastAutoIncID; }

bool TOSPRAXTable::Encrypted()
{
    bool value = false;
    WithCursor(3, false, false, true, [&](TOSPRAXCursor& ACursor) { value = ACursor.GetEncrypted(); });
    return value;
}

String TOSPRAXTable::Password()
{
    String value;
    WithCursor(3, false, false, true, [&](TOSPRAXCursor& ACursor) { value = FromEngineText(ACursor.GetPassword()); });
    return value;
}

String TOSPRAXTable::Description()
{
    String value;
    WithCursor(3, false, false, true,
               [&](TOSPRAXCursor& ACursor) { value = FromEngineText(ACursor.GetDescription()); });
    return value;
}

double TOSPRAXTable::LastUpdated()
{
    double value = 0;
    WithCursor(3, false, false, true, [&](TOSPRAXCursor& ACursor) { value = ACursor.GetLastUpdated(); });
    return value;
}

String TOSPRAXTable::TextIndexFields()
{
    String fields;
    WithCursor(3, true, false, true, [&](TOSPRAXCursor& ACursor) {
        const TOSPRAXIndexDefinition& definition = ACursor.GetIndexDefinition(TextIndexPos);
        // The count is limited to the size of the key so that a larger stored count cannot lead
        // past the end of KeyFields.
        const int count = std::min<int>(definition.KeyFieldCount, MaxKeyFields);
        // The index stores field numbers, so each one is looked up among the cursor's fields and
        // replaced by its name. The result follows the order of the index, not of the table: key
        // fields 7 and 3 named Notes and Title give "Notes;Title". A number that no field of the
        // cursor has is left out.
        for (int i = 0; i < count; ++i)
            for (uint16_t position = 1; position <= ACursor.FieldCount(); ++position)
                if (const TOSPRAXFieldDefinition* field = ACursor.GetFieldDefinitionByPos(position);
                    field != nullptr && field->FieldNum == definition.KeyFields[static_cast<size_t>(i)]) {
                    // The separator goes in front of each name but the first, so the text neither
                    // begins nor ends with one.
                    if (!fields.empty())
                        fields += u";";
                    fields += FromEngineText(field->FieldName);
                    break;
                }
    });
    return fields;
}

const std::vector<String>& TOSPRAXTable::TextIndexStopWords()
{
    std::vector<String> words;
    WithCursor(3, true, false, true, [&](TOSPRAXCursor& ACursor) {
        const TOSPRAXLocaleStringList& list = ACursor.TextStopWords();
        for (int i = 0; i < list.Count(); ++i)
            words.push_back(FromEngineText(list.Strings(i)));
    });
    // The words are gathered in a local list and moved over at the end, so a failed read leaves
    // the previous list intact. The caller gets a reference to this member, and its content is
    // replaced by the next call.
    FTempStopWords = std::move(words);
    return FTempStopWords;
}

String TOSPRAXTable::TextIndexSpaceChars()
{
    String value;
    // The table stores a set, not the text it was made from, so the result may differ from the
    // characters given at creation in order and in repeats.
    WithCursor(3, true, false, true,
               [&](TOSPRAXCursor& ACursor) { value = FromEngineText(CharSetToStr(ACursor.TextSpaceChars())); });
    return value;
}

String TOSPRAXTable::TextIndexIncludeChars()
{
    String value;
    WithCursor(3, true, false, true,
               [&](TOSPRAXCursor& ACursor) { value = FromEngineText(CharSetToStr(ACursor.TextIncludeChars())); });
    return value;
}

int32_t TOSPRAXTable::PhysicalRecordCount()
{
    // Unlike the properties above, this one needs the dataset to be open and reads through its own
    // handle. The number comes from the table's header, so a filter or range on the dataset plays
    // no part in it.
    CheckActive();
    return Handle()->TableDataHeader().RecordCount;
}

} // namespace osprax
