// ISAM engine table definitions: checks, record layout, key sizes and structure-change comparisons.
#include "osprax/cursor/ospraxcu_definitions.h"

#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_defs.h"
#include "osprax/storage/ospraxen_fields.h"

namespace osprax {

namespace {

constexpr int32_t MaxNameLength = 60;
constexpr int32_t MaxPasswordLength = 128;
constexpr int32_t IndexKeyTailSize = 4; // the record ID that makes keys of a non-unique index distinct
constexpr int32_t RecordIDKeySize = 5;
constexpr int32_t RecordHashKeySize = 17;

[[noreturn]] void RaiseTableError(uint16_t ACode, const TOSPRAXDefinitionNames& ANames)
{
    RaiseEngineError(ACode, {.DatabaseName = ANames.DatabaseName, .TableName = ANames.ProperTableName});
}

[[noreturn]] void RaiseFieldError(uint16_t ACode, const std::string& AFieldName, const TOSPRAXDefinitionNames& ANames)
{
    RaiseEngineError(ACode, {.DatabaseName = ANames.DatabaseName, .TableName = ANames.ProperTableName,
                             .FieldName = AFieldName});
}

// Key errors name the table as the cursor knows it.
[[noreturn]] void RaiseKeyError(uint16_t ACode, const std::string& AIndexName, const std::string& AFieldName,
                                const TOSPRAXDefinitionNames& ANames)
{
    RaiseEngineError(ACode, {.DatabaseName = ANames.DatabaseName, .TableName = ANames.TableName,
                             .FieldName = AFieldName, .IndexName = AIndexName});
}

bool IsIdentifierStart(char AChar)
{
    const auto c = static_cast<uint8_t>(AChar);
    // The cast to an unsigned byte above matters: where char is signed, bytes from 128 up would be
    // negative and fail the last range. Digits cannot start a name, and neither can byte 255.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsValidName(const std::string& AName)
{
    // Length is counted in bytes, and just the first character is checked, so blanks or
    // punctuation inside a name pass. The empty test has to come before AName[0].
    return !AName.empty() && static_cast<int32_t>(AName.size()) <= MaxNameLength && IsIdentifierStart(AName[0]);
}

bool IsTextField(uint8_t ADataType)
{
    return ADataType == fdtString || ADataType == fdtBytes || ADataType == fdtVarBytes;
}

const TOSPRAXFieldDefinition* FindFieldByNum(const TOSPRAXFieldDefinitions& AFields, uint16_t AFieldNum)
{
    // The first match wins, which is unambiguous as long as field numbers are unique. The pointer
    // refers into AFields and must not outlive a change to that vector.
    for (const TOSPRAXFieldDefinition& field : AFields)
        if (field.FieldNum == AFieldNum)
            return &field;
    return nullptr;
}

void MakeAutoPrimary(TOSPRAXIndexDefinition& AIndex)
{
    // Describes a unique index on the record ID alone. The other key fields are zeroed first, so
    // that the list ends after its first entry.
    AIndex.IndexName.clear();
    AIndex.KeyDescending = false;
    AIndex.KeyCaseInsensitive = false;
    AIndex.KeyUnique = true;
    AIndex.KeyCompressionType = 0;
    AIndex.KeyFieldCount = 1;
    AIndex.KeyDescendingFields.fill(false);
    AIndex.KeyFields.fill(0);
    AIndex.KeyFields[0] = RecordIDFieldNum;
    AIndex.KeySize = RecordIDKeySize;
    AIndex.NoKeyStatistics = false;
}

void CompletePrimary(TOSPRAXIndexDefinition& AIndex)
{
    // The primary index is nameless and unique whatever the caller asked for. Only the first key
    // field is tested, so a list such as 0, 3 is replaced by the record ID key and does not come
    // up later as a gap.
    AIndex.IndexName.clear();
    AIndex.KeyUnique = true;
    if (AIndex.KeyFields[0] == 0)
        MakeAutoPrimary(AIndex);
}

// The key fields of an index up to the end of their list; a 0 followed by a non-zero entry is an error reported
// through AGap (the position of the gap), -1 when the list is well formed.
int32_t CountKeyFields(const TOSPRAXIndexDefinition& AIndex, int32_t& AGap)
{
    // The list 3, 5, 0, 0 gives a count of 2 and no gap; 3, 0, 5 gives a count of 1 and a gap at
    // 1. The second loop starts at count + 1 because slot count is the 0 that ended the list, and
    // with every slot in use it does not run at all.
    AGap = -1;
    int32_t count = 0;
    while (count < MaxKeyFields && AIndex.KeyFields[count] != 0)
        ++count;
    for (int32_t i = count + 1; i < MaxKeyFields; ++i)
        if (AIndex.KeyFields[i] != 0) {
            AGap = count;
            break;
        }
    return count;
}

int32_t KeyFieldSize(const TOSPRAXFieldDefinition& AField)
{
    return GetFieldKeySize(AField) + 1;
}

} // namespace

int32_t RoundUpToMultipleOf8(int32_t ASize)
{
    // Zero and negative sizes come back unchanged, so that the caller's range checks see them as
    // given.
    if (ASize <= 0)
        return ASize;
    // The sum is made in 64 bits because adding 7 could overflow near the top of the 32-bit range.
    // 4096 stays 4096 and 4097 becomes 4104; INT32_MAX would round up to 2147483648 and is held to
    // INT32_MAX, which is the one result that is not a multiple of 8.
    const int64_t rounded = (int64_t(ASize) + 7) / 8 * 8;
    return rounded > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rounded);
}

// Not a pure check: AFields and AIndexes are normalized and completed along the way. The first
// problem raises an error, and the definitions may be partly changed by then.
void ValidateTableDefinition(const TOSPRAXTableSettings& ASettings, TOSPRAXFieldDefinitions& AFields,
                             uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes,
                             bool AAllowExpressionFields, const TOSPRAXDefinitionNames& ANames)
{
    if (ASettings.Encrypted) {
        // The length is taken after trimming, so a password made of blanks counts as empty. The
        // stored password itself is not altered.
        const size_t length = TrimBlanks(ASettings.Password).size();
        if (length < 1 || length > MaxPasswordLength)
            RaiseTableError(OSPRAX_INVALIDPASSWORD, ANames);
    }
    if (ASettings.LocaleID != 0 && !TOSPRAXEngineManager::IsValidLocale(ASettings.LocaleID))
        RaiseTableError(OSPRAX_CANNOTLOADLDDRV, ANames);
    if (AFields.empty() || AFields.size() > size_t(MaxFieldCount))
        RaiseTableError(OSPRAX_FLDLIMIT, ANames);
    if (ASettings.IndexPageSize < MinIndexPageSize || ASettings.IndexPageSize > MaxIndexPageSize)
        RaiseTableError(OSPRAX_INDEXLIMIT, ANames);
    if (ANumberOfIndexes > MaxSecondaryIndexes)
        RaiseTableError(OSPRAX_INDEXLIMIT, ANames);
    if (ASettings.BlobBlockSize < MinBlobBlockSize || ASettings.BlobBlockSize > MaxBlobBlockSize)
        RaiseTableError(OSPRAX_BLOBLIMIT, ANames);
    // Fields go before indexes, since key sizes are worked out from field data that this step
    // settles.
    ValidateFieldDefinitions(true, AFields, AAllowExpressionFields, ANames);
    ValidateIndexDefinitions(ASettings.IndexPageSize, ANumberOfIndexes, AIndexes, AFields, ANames);
}

// AAssignOffsets only decides whether Offset is written. With false the record length is still
// checked, and names, lengths, decimals and data sizes are still brought into shape.
void ValidateFieldDefinitions(bool AAssignOffsets, TOSPRAXFieldDefinitions& AFields, bool AAllowExpressionFields,
                              const TOSPRAXDefinitionNames& ANames)
{
    if (AFields.size() > size_t(MaxFieldCount))
        RaiseTableError(OSPRAX_FLDLIMIT, ANames);
    // All names are trimmed before the main loop, because the duplicate test compares each field
    // with later ones as well.
    for (TOSPRAXFieldDefinition& field : AFields)
        field.FieldName = std::string(TrimBlanks(field.FieldName));
    int32_t offset = RecordHeaderSize;
    int32_t blobFields = 0;
    for (size_t i = 0; i < AFields.size(); ++i) {
        TOSPRAXFieldDefinition& field = AFields[i];
        const std::string& name = field.FieldName;
        if (name.empty() || CompareTextNoCase(name, "RecordID") == 0 || CompareTextNoCase(name, "RecordHash") == 0 ||
            !IsValidName(name))
            RaiseFieldError(OSPRAX_INVALIDFIELDNAME, name, ANames);
        for (size_t j = 0; j < AFields.size(); ++j)
            if (j != i && CompareTextNoCase(name, AFields[j].FieldName) == 0)
                RaiseFieldError(OSPRAX_INVALIDFIELDNAME, name, ANames);
        // Key fields refer to fields by number and the lookup takes the first match, so two
        // ordinary fields must not share one. The two reserved numbers are exempt from the test.
        if (field.FieldNum != RecordIDFieldNum && field.FieldNum != RecordHashFieldNum)
            for (size_t j = 0; j < AFields.size(); ++j)
                if (j != i && AFields[j].FieldNum == field.FieldNum)
                    RaiseFieldError(OSPRAX_INVALIDFLDTYPE, name, ANames);
        if (field.DataType == fdtUnknown)
            RaiseFieldError(OSPRAX_INVALIDFLDTYPE, name, ANames);
        if (IsTextField(field.DataType)) {
            // The limit for wide text is half of that for other text. Types without a length have
            // theirs set to 0, so a stray value from the caller does no harm and raises no error.
            const uint16_t maxLength = field.SubType == fstWideChar ? 256 : 512;
            if (field.Length < 1 || field.Length > maxLength)
                RaiseFieldError(OSPRAX_INVALIDFLDTYPE, name, ANames);
        } else
            field.Length = 0;
        for (const std::string* text : {&field.Default, &field.Minimum, &field.Maximum})
            if (!IsValidFieldValueStr(*text, field.DataType))
                RaiseFieldError(OSPRAX_INVALIDVCHKSTRUCT, name, ANames);
        if (field.Compression > (field.DataType == fdtBlob ? 9 : 0))
            RaiseFieldError(OSPRAX_INVALIDFLDTYPE, name, ANames);
        if (field.ExpressionField && !AAllowExpressionFields)
            RaiseFieldError(OSPRAX_INVALIDFLDTYPE, name, ANames);
        if (field.DataType != fdtBCD)
            field.Decimals = 0;
        // The data size is worked out after the length and decimals have been settled, and before
        // the layout below uses it.
        CalculateFieldDataSize(field);
        CalculateFieldDataDecimals(field);
        // Expression fields get a data size but no place in the record: they take no offset, add
        // nothing to the record length and do not count as BLOB fields.
        if (field.ExpressionField)
            continue;
        // A record's offsets are 16-bit and a table holds at most 256 BLOB fields: past either the layout would
        // wrap or the BLOB bookkeeping overflow.
        if (field.DataType == fdtBlob && ++blobFields > MaxBlobFieldCount)
            RaiseTableError(OSPRAX_FLDLIMIT, ANames);
        // Each field takes its data size plus one byte. With a data size of 4 and then 10, the
        // offsets are RecordHeaderSize and RecordHeaderSize + 5, and the next field starts at
        // RecordHeaderSize + 16. The test comes before the narrowing to 16 bits.
        if (offset + field.DataSize + 1 > MaxRecordLength)
            RaiseTableError(OSPRAX_FLDLIMIT, ANames);
        if (AAssignOffsets)
            field.Offset = static_cast<uint16_t>(offset);
        offset += field.DataSize + 1;
    }
}

// Expects fields that have been through ValidateFieldDefinitions. It fills in KeySize and
// KeyFieldCount and rewrites the fixed parts of the primary and text indexes. Index 0 is checked
// even when ANumberOfIndexes is 0.
void ValidateIndexDefinitions(int32_t AIndexPageSize, uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes,
                              const TOSPRAXFieldDefinitions& AFields, const TOSPRAXDefinitionNames& ANames)
{
    if (ANumberOfIndexes > MaxSecondaryIndexes)
        RaiseTableError(OSPRAX_INDEXLIMIT, ANames);
    for (int32_t j = 1; j <= ANumberOfIndexes; ++j)
        AIndexes[j].IndexName = std::string(TrimBlanks(AIndexes[j].IndexName));
    // A key may take up at most a third of what the page has left after its header.
    const int32_t pageLimit = (AIndexPageSize - PageHeaderSize) / 3;
    for (int32_t j = 0; j <= ANumberOfIndexes; ++j) {
        TOSPRAXIndexDefinition& index = AIndexes[j];
        if (j == 0)
            CompletePrimary(index);
        else {
            if (!IsValidName(index.IndexName))
                RaiseEngineError(OSPRAX_INVALIDINDEXNAME, {.DatabaseName = ANames.DatabaseName,
                                                           .TableName = ANames.ProperTableName,
                                                           .IndexName = index.IndexName});
            for (int32_t k = 1; k <= ANumberOfIndexes; ++k)
                if (k != j && CompareTextNoCase(index.IndexName, AIndexes[k].IndexName) == 0)
                    RaiseEngineError(OSPRAX_INDEXEXISTS, {.DatabaseName = ANames.DatabaseName,
                                                          .TableName = ANames.ProperTableName,
                                                          .IndexName = index.IndexName});
        }
        const std::string errorName = j == 0 ? std::string("Primary") : index.IndexName;
        int32_t gap;
        const int32_t count = CountKeyFields(index, gap);
        int32_t size = 0;
        for (int32_t k = 0; k < count; ++k) {
            // Key fields are still field numbers at this stage, not positions in the record. The
            // two reserved numbers match no field definition and have fixed sizes.
            const uint16_t number = index.KeyFields[k];
            if (number == RecordIDFieldNum)
                size += RecordIDKeySize;
            else if (number == RecordHashFieldNum)
                size += RecordHashKeySize;
            else {
                const TOSPRAXFieldDefinition* field = FindFieldByNum(AFields, number);
                if (field == nullptr)
                    RaiseKeyError(OSPRAX_INVALIDIDXDESC, errorName, std::to_string(number), ANames);
                if (field->DataType == fdtBlob)
                    RaiseKeyError(OSPRAX_SEARCHCOLREQD, errorName, field->FieldName, ANames);
                size += KeyFieldSize(*field);
            }
        }
        if (gap >= 0)
            RaiseKeyError(OSPRAX_INVALIDIDXDESC, errorName, "0", ANames);
        // A secondary index without key fields arrives here with size 0 and is refused; the
        // primary one has been given the record ID by then. The limits apply before the tail is
        // added: two fields taking 5 and 21 bytes are tested as 26, and a non-unique index then
        // stores 30.
        if (size < 1 || size > MaxKeySize || size > pageLimit)
            RaiseKeyError(OSPRAX_INVALIDKEY, errorName, std::string(), ANames);
        if (!index.KeyUnique)
            size += IndexKeyTailSize;
        index.KeySize = static_cast<uint16_t>(size);
        index.KeyFieldCount = static_cast<uint8_t>(count);
    }
    // Name, key size, compression and statistics of the text index are fixed and overwrite what
    // the caller passed; its key fields are the caller's choice. An empty list is allowed here and
    // gives a field count of 0, and there is no size test.
    TOSPRAXIndexDefinition& text = AIndexes[TextIndexPos];
    text.IndexName = TextIndexName;
    text.KeySize = TextIndexKeySize;
    text.KeyCompressionType = 3;
    text.NoKeyStatistics = true;
    int32_t gap;
    const int32_t count = CountKeyFields(text, gap);
    for (int32_t k = 0; k < count; ++k) {
        const uint16_t number = text.KeyFields[k];
        const TOSPRAXFieldDefinition* field = FindFieldByNum(AFields, number);
        if (field == nullptr)
            RaiseKeyError(OSPRAX_INVALIDIDXDESC, TextIndexName, std::to_string(number), ANames);
        if (field->DataType != fdtString && !(field->DataType == fdtBlob && field->SubType == fstMemo))
            RaiseKeyError(OSPRAX_SEARCHCOLREQD, TextIndexName, field->FieldName, ANames);
    }
    if (gap >= 0)
        RaiseKeyError(OSPRAX_INVALIDIDXDESC, TextIndexName, "0", ANames);
    text.KeyFieldCount = static_cast<uint8_t>(count);
}

// Picks an index page size from the longest key. It raises no errors of its own, so it can run on
// definitions not yet validated: the index count is capped and key fields that match no field add
// nothing. The text index plays no part.
int32_t GetMaxPageSize(const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                       const TOSPRAXIndexDefinitions& AIndexes)
{
    int32_t largest = 0;
    const int32_t last = ANumberOfIndexes > MaxSecondaryIndexes ? MaxSecondaryIndexes : ANumberOfIndexes;
    for (int32_t j = 0; j <= last; ++j) {
        TOSPRAXIndexDefinition index = AIndexes[j];
        if (j == 0)
            CompletePrimary(index);
        int32_t gap;
        const int32_t count = CountKeyFields(index, gap);
        int32_t size = 0;
        for (int32_t k = 0; k < count; ++k) {
            const uint16_t number = index.KeyFields[k];
            if (number == RecordIDFieldNum)
                size += RecordIDKeySize;
            else if (number == RecordHashFieldNum)
                size += RecordHashKeySize;
            else if (const TOSPRAXFieldDefinition* found = FindFieldByNum(AFields, number)) {
                // Size calculations are done on copies of the field and the index, so the caller's
                // definitions stay as they were.
                TOSPRAXFieldDefinition field = *found;
                CalculateFieldDataSize(field);
                size += KeyFieldSize(field);
            }
        }
        if (!index.KeyUnique)
            size += IndexKeyTailSize;
        if (size > largest)
            largest = size;
    }
    // The tail of non-unique indexes is included here, so 254 bytes of key fields fit the smallest
    // size in a unique index, but make 258 and call for 8192 in a non-unique one.
    if (largest <= 256)
        return 4096;
    if (largest <= 512)
        return 8192;
    return 16384;
}

// Tells whether a field differs in ways that matter for a structure change; a new name alone does
// not. Lengths are compared through DataSize, so that must have been calculated on both sides. Of
// the subtypes, only the step from none to auto-increment counts by itself, and default, minimum
// and maximum texts that differ just in case are taken as equal.
bool FieldDefinitionChanged(const TOSPRAXFieldDefinition& AOld, const TOSPRAXFieldDefinition& ANew)
{
    return AOld.FieldNum != ANew.FieldNum || AOld.DataType != ANew.DataType ||
           (AOld.SubType == fstNone && ANew.SubType == fstAutoInc) || AOld.DataSize != ANew.DataSize ||
           AOld.DataDecimals != ANew.DataDecimals || AOld.Required != ANew.Required ||
           AOld.CharCase != ANew.CharCase || AOld.Compression != ANew.Compression ||
           CompareTextNoCase(AOld.Default, ANew.Default) != 0 || CompareTextNoCase(AOld.Minimum, ANew.Minimum) != 0 ||
           CompareTextNoCase(AOld.Maximum, ANew.Maximum) != 0;
}

// AExisting holds positions in its key fields and ANew holds field numbers, and the two are
// compared directly. A key therefore counts as unchanged only where number and position agree: an
// existing 2 matches a new field number 2, and then the second existing field is compared with the
// new field of that number. A renamed index is not a change.
bool IndexDefinitionChanged(const TOSPRAXIndexDefinition& AExisting, const TOSPRAXFieldDefinitions& AExistingFields,
                            const TOSPRAXIndexDefinition& ANew, const TOSPRAXFieldDefinitions& ANewFields)
{
    if (AExisting.KeySize != ANew.KeySize || AExisting.KeyFieldCount != ANew.KeyFieldCount ||
        AExisting.KeyCaseInsensitive != ANew.KeyCaseInsensitive || AExisting.KeyUnique != ANew.KeyUnique ||
        AExisting.KeyCompressionType != ANew.KeyCompressionType || AExisting.NoKeyStatistics != ANew.NoKeyStatistics)
        return true;
    // The loop follows the new list alone; the equal field counts required above keep an existing
    // key with more fields from passing as the same.
    for (int32_t k = 0; k < MaxKeyFields && ANew.KeyFields[k] != 0; ++k) {
        const uint16_t number = ANew.KeyFields[k];
        const uint16_t position = AExisting.KeyFields[k];
        const bool pseudo = number == RecordIDFieldNum || number == RecordHashFieldNum;
        const TOSPRAXFieldDefinition* field = pseudo ? nullptr : FindFieldByNum(ANewFields, number);
        if (!pseudo && field == nullptr)
            RaiseEngineError(OSPRAX_OUTOFRANGE, {.FieldName = std::to_string(number)});
        if (number != position || ANew.KeyDescendingFields[k] != AExisting.KeyDescendingFields[k])
            return true;
        if (pseudo)
            continue;
        // The existing key field is a position into the existing record; one outside it means the key changed.
        if (position < 1 || position > AExistingFields.size())
            return true;
        // A key also counts as changed when the definition of one of its fields did, even though
        // the list of key fields is the same. Positions start at 1 and the vector at 0.
        if (FieldDefinitionChanged(AExistingFields[position - 1], *field))
            return true;
    }
    return false;
}

// Turns field numbers into positions counted from 1, in place. With fields numbered 4, 9, 2, the
// key 2, 4 becomes 3, 1. Each entry is mapped once, but a second call on the same definition would
// read the positions as numbers, so start from an unmapped one. Reserved numbers, and numbers that
// no field has, stay as they are.
void MapIndexFieldNumbersToPositions(TOSPRAXIndexDefinition& AIndex, const TOSPRAXFieldDefinitions& AFields)
{
    for (int32_t k = 0; k < MaxKeyFields && AIndex.KeyFields[k] != 0; ++k) {
        const uint16_t number = AIndex.KeyFields[k];
        if (number == RecordIDFieldNum || number == RecordHashFieldNum)
            continue;
        for (size_t i = 0; i < AFields.size(); ++i)
            if (AFields[i].FieldNum == number) {
                AIndex.KeyFields[k] = static_cast<uint16_t>(i + 1);
                break;
            }
    }
}

} // namespace osprax
