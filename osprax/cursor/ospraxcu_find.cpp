// ISAM table cursor: finding records by key on the active index (whole, partial and nearest), locating them by the
// values of any fields (through a fitting index, else by a scan of the view), and ranges of keys.
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

// Adds up, for the first AFieldCount fields of the active key order, the field's key size plus one
// flag byte, which gives the length of a key prefix. With key sizes 4 and 20, one field gives 5
// and two give 26. A count beyond the key's fields is cut to them, and zero or less gives 0.
int32_t TOSPRAXCursor::KeyFieldsLength(int32_t AFieldCount) const
{
    int32_t length = 0;
    const int32_t count = std::min<int32_t>(AFieldCount, KeyOrder().KeyFieldCount());
    for (int32_t i = 0; i < count; ++i)
        length += GetFieldKeySize(KeyOrder().KeyField(i)) + 1;
    return std::min<int32_t>(length, KeySize());
}

// Works in two ways. A prefix search does a soft FindKey and compares the key it reaches over
// ACompareLength bytes; a whole-key search takes FindKey's own answer and leaves ACompareLength at
// 0, which callers read as KeySize(). The cursor moves even on a miss, and AKey returns the key
// searched for so that callers can check the record against it.
bool TOSPRAXCursor::SearchActiveIndex(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount,
                                      bool AIsSoftSeek, uint16_t APartialLength, std::vector<uint8_t>& AKey,
                                      int32_t& ACompareLength)
{
    AKey.assign(size_t(MaxKeySize), 0);
    if (AKeyProvided)
        std::memcpy(AKey.data(), ABuffer, KeySize());
    else
        GetKeyValues(ABuffer, AKey.data());
    const int32_t fieldCount = KeyOrder().KeyFieldCount();
    int32_t count = std::max(ASearchFieldCount, 0);
    // A non-unique index takes the prefix way even when all key fields are given, so that the
    // bytes of the fields alone decide a match.
    const bool partial =
        (count > 0 && count < fieldCount) || !KeyUnique() || (count == 0 && APartialLength != 0);
    // Neither a field count nor a partial length means all key fields; without this the prefix
    // would have no bytes to compare.
    if (!KeyUnique() && count == 0 && APartialLength == 0)
        count = fieldCount;
    bool found = false;
    ACompareLength = 0;
    if (partial) {
        // With key sizes 4 and 20, a count of 1 and a partial length of 3 on a string second
        // field, this is 5 + 3 + 1 = 9 bytes.
        int32_t length = KeyFieldsLength(count);
        // The null flag and the leading characters of the next key field when it is a string.
        if (APartialLength != 0 && count < fieldCount && KeyOrder().KeyField(count).DataType == fdtString)
            length += std::min<int32_t>(APartialLength, GetFieldKeySize(KeyOrder().KeyField(count))) + 1;
        ACompareLength = std::min<int32_t>(length, KeySize());
        // What follows the compared prefix is filled low, so the soft search arrives in front of
        // the entries that share the prefix and not among them.
        RangeKeys().FillKeyLow(AKey.data(), ACompareLength);
        FindKey(AKey.data(), true, false);
        const uint8_t* current = GetCurrentKey();
        // The soft search may stop on a larger key, so its result is ignored and the prefix of the
        // key reached decides.
        found = GetRecordCount() > 0 && !FEOF && !FBOF && current != nullptr &&
                CompareKeys(current, AKey.data(), ACompareLength) == 0;
    } else
        found = FindKey(AKey.data(), AIsSoftSeek, false);
    // The answer is already settled here, but these calls may change which record is current. That
    // is why LocalFind (unless seeking softly) and LocateByIndex compare the record with the key
    // once more.
    RefreshCurrentRecord(OSPRAXDirectionForward);
    VerifyCurrentRecord(OSPRAXDirectionForward);
    if (FEOF && !FBOF) {
        // A search beyond the last key ends on the last visible record.
        MoveToLastKey();
        RefreshCurrentRecord(OSPRAXDirectionBackward);
        VerifyCurrentRecord(OSPRAXDirectionBackward);
    }
    return found;
}

// A null buffer is answered before CheckOpen, so it gives false even on a closed cursor. Physical
// navigation has no key order to search and gives false as well.
bool TOSPRAXCursor::KeySearchPossible(const uint8_t* ABuffer) const
{
    if (ABuffer == nullptr)
        return false;
    CheckOpen();
    return !IsPhysicalNavigation();
}

bool TOSPRAXCursor::Find(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
                         uint16_t APartialLength, uint8_t* ANewRecordBuffer)
{
    if (!KeySearchPossible(ABuffer))
        return false;
    return Operations().Find(AKeyProvided, ABuffer, ASearchFieldCount, AIsSoftSeek, APartialLength, ANewRecordBuffer);
}

// Runs the search under read access. A soft seek returns the index search's answer as it is; any
// other search must also find the current record matching the key.
bool TOSPRAXCursor::LocalFind(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
                              uint16_t APartialLength, uint8_t* ANewRecordBuffer)
{
    TOSPRAXReadAccess access(this);
    std::vector<uint8_t> key;
    int32_t length = 0;
    bool found = SearchActiveIndex(AKeyProvided, ABuffer, ASearchFieldCount, AIsSoftSeek, APartialLength, key, length);
    if (found && !AIsSoftSeek)
        found = !(FBOF || FEOF) && CompareCurrentRecordToKey(key.data(), length != 0 ? length : KeySize());
    // The record is copied after a miss too, so the caller receives the one the cursor ended on.
    CopyCurrentRecord(ANewRecordBuffer);
    return found;
}

// Looks for the whole key built from the field values in ABuffer. On false, ANewRecordBuffer is
// not written.
bool TOSPRAXCursor::ExactFind(const uint8_t* ABuffer, uint8_t* ANewRecordBuffer)
{
    // The SQL engine's searches on its own cursors: no request carries them.
    CheckLocal();
    if (!KeySearchPossible(ABuffer))
        return false;
    std::vector<uint8_t> key(size_t(MaxKeySize), 0);
    GetKeyValues(ABuffer, key.data());
    if (!FindExactKey(key.data()))
        return false;
    RefreshCurrentRecord(OSPRAXDirectionNone);
    CopyCurrentRecord(ANewRecordBuffer);
    return true;
}

// Moves the cursor to the nearest key without handing the record out. For a part of the key fields
// it returns true when the key reached is not greater than the search key within the prefix; for
// the whole key it returns FindKey's result.
bool TOSPRAXCursor::CompareFind(const uint8_t* ABuffer, int32_t ASearchFieldCount)
{
    CheckLocal();
    if (!KeySearchPossible(ABuffer))
        return false;
    TOSPRAXReadAccess access(this);
    std::vector<uint8_t> key(size_t(MaxKeySize), 0);
    GetKeyValues(ABuffer, key.data());
    bool result = false;
    // A count of 0, or one that covers all key fields, goes to the whole-key search below.
    if (ASearchFieldCount > 0 && ASearchFieldCount < KeyOrder().KeyFieldCount()) {
        const int32_t length = KeyFieldsLength(ASearchFieldCount);
        RangeKeys().FillKeyLow(key.data(), length);
        FindKey(key.data(), true, false);
        const uint8_t* current = GetCurrentKey();
        result = GetRecordCount() > 0 && !FEOF && !FBOF && current != nullptr &&
                 CompareKeys(current, key.data(), length) <= 0;
    } else
        result = FindKey(key.data(), true, false);
    // A search that ran past the last key is brought back to it before the record is refreshed.
    if (FEOF)
        MoveToLastKey();
    RefreshCurrentRecord(OSPRAXDirectionNone);
    return result;
}

// ---- Locate -------------------------------------------------------------------------------------------------------

bool TOSPRAXCursor::CompareIndexDefinitions(const TOSPRAXIndexDefinition& AFirst, const TOSPRAXIndexDefinition& ASecond,
                                            bool APartialFieldsMatch, bool ADescendingFieldsMatch) const
{
    // The count runs to the first zero field number and does not use KeyFieldCount, so AFirst's
    // fields must be filled from the front without gaps.
    int32_t count = 0;
    while (count < MaxKeyFields && AFirst.KeyFields[size_t(count)] != 0)
        ++count;
    for (int32_t i = 0; i < count; ++i) {
        const TOSPRAXFieldDefinition* field = GetPhysicalFieldDefinitionByNumber(AFirst.KeyFields[size_t(i)]);
        // Case handling matters for string fields alone; an index on other types serves both kinds
        // of search.
        if (field != nullptr && field->DataType == fdtString &&
            AFirst.KeyCaseInsensitive != ASecond.KeyCaseInsensitive)
            return false;
    }
    if (!APartialFieldsMatch && AFirst.KeyFieldCount != ASecond.KeyFieldCount)
        return false;
    if (ADescendingFieldsMatch && AFirst.KeyDescending != ASecond.KeyDescending)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        if (AFirst.KeyFields[size_t(i)] != ASecond.KeyFields[size_t(i)])
            return false;
        if (ADescendingFieldsMatch && AFirst.KeyDescendingFields[size_t(i)] != ASecond.KeyDescendingFields[size_t(i)])
            return false;
    }
    return true;
}

bool TOSPRAXCursor::IndexAvailableForFields(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields,
                                            bool AIsCaseInsensitive, bool AMatchDescending,
                                            uint8_t& AAvailableIndexPos) const
{
    TOSPRAXIndexDefinition wanted;
    wanted.KeyCaseInsensitive = AIsCaseInsensitive;
    const uint16_t count = std::min<uint16_t>(ANumberOfFields, uint16_t(MaxKeyFields));
    wanted.KeyFieldCount = uint8_t(std::min<uint16_t>(count, 255));
    for (uint16_t i = 0; i < count; ++i)
        wanted.KeyFields[i] = AFields[i];
    if (count == 0)
        return false;
    // The upper bound is included: with IndexCount() of 2, positions 0, 1 and 2 are tried. The
    // lowest fitting position wins, and AAvailableIndexPos stays untouched when none fits.
    for (uint8_t position = 0; position <= IndexCount(); ++position) {
        if (CompareIndexDefinitions(wanted, GetIndexDefinition(position), true, AMatchDescending)) {
            AAvailableIndexPos = position;
            return true;
        }
    }
    return false;
}

bool TOSPRAXCursor::LocateByIndex(uint8_t AIndexPos, const uint8_t* ARecordBuffer, int32_t ASearchFieldCount,
                                  bool AIsSoftSeek, uint16_t APartialLength, uint8_t* ANewRecordBuffer)
{
    const uint8_t active = FIndexPos;
    std::vector<uint8_t> bookmark(BookmarkBufferSize, 0);
    // Taken before the index changes, because it is used after the former index is active again.
    GetBookmark(bookmark.data());
    const bool wasBOF = FBOF;
    const bool wasEOF = FEOF;
    SelectIndexPos(AIndexPos);
    std::vector<uint8_t> key;
    int32_t length = 0;
    bool found = false;
    try {
        found = SearchActiveIndex(false, ARecordBuffer, ASearchFieldCount, AIsSoftSeek, APartialLength, key, length);
        // Unlike in LocalFind, a soft seek is checked here too, so a merely nearest record is not
        // reported as found.
        if (found)
            found = !(FBOF || FEOF) && CompareCurrentRecordToKey(key.data(), length != 0 ? length : KeySize());
    } catch (...) {
        // The former index must come back before the error goes on, or the caller would be left in
        // another order.
        SelectIndexPos(active);
        throw;
    }
    SelectIndexPos(active);
    if (AIndexPos != active) {
        // The record found is taken up in the active order; otherwise the cursor goes back to where it was.
        if (found) {
            std::vector<uint8_t> activeKey(size_t(MaxKeySize), 0);
            // These steps rely on FCurrentRecord still holding the record found through the other
            // index: its record number or its key values lead to the same record in the active
            // order.
            if (IsPhysicalNavigation()) {
                SetToPhysicalRecordNumber(GetRecordNo(FCurrentRecord->Buffer()));
                RefreshCurrentRecord(OSPRAXDirectionNone);
            } else {
                GetKeyValues(FCurrentRecord->Buffer(), activeKey.data());
                // A record whose full key is not met in the active order turns the hit into a
                // miss, and the position is then restored below.
                found = FindKey(activeKey.data(), true, false) && CompareCurrentRecordToKey(activeKey.data(), KeySize());
                RefreshCurrentRecord(OSPRAXDirectionNone);
            }
        }
        if (!found) {
            if (wasBOF && wasEOF)
                ClearPosition();
            else {
                SetToBookmark(bookmark.data(), true, true);
                // The flags are set again after the move, so a cursor that stood at either end
                // reports that as before.
                FBOF = wasBOF;
                FEOF = wasEOF;
            }
        }
    }
    if (found)
        CopyCurrentRecord(ANewRecordBuffer);
    return found;
}

// Makes one equality comparison per field and joins them from the left: three fields give ((a AND
// b) AND c). The caller receives the raw tree and must pass it on or free it; until then a smart
// pointer holds it, so an error or an impossible search frees what was built.
TOSPRAXExprToken* TOSPRAXCursor::BuildLocateExpression(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields,
                                                       const uint8_t* ARecordBuffer, bool AIsCaseInsensitive,
                                                       uint16_t ALastPartialLength, bool& AImpossible) const
{
    AImpossible = false;
    TOSPRAXExprTree tree;
    for (uint16_t i = 0; i < ANumberOfFields && i < MaxKeyFields; ++i) {
        const TOSPRAXFieldDefinition* field = GetPhysicalFieldDefinitionByNumber(AFields[i]);
        if (field == nullptr)
            RaiseOutOfRange(std::to_string(AFields[i]));
        // The byte at the field's offset is its flag, 0 for blank; the value starts one byte
        // later.
        const bool blank = ARecordBuffer[field->Offset] == 0;
        // A value search does not read BLOB contents: only a blank BLOB can be found (as a blank field).
        if (field->DataType == fdtBlob && !blank) {
            AImpossible = true;
            return nullptr;
        }
        TOSPRAXExprTree compare(new TOSPRAXExprToken);
        compare->TokenType = etCOMPARE;
        compare->TokenOperator = eoEQ;
        compare->TokenLiteral = "=";
        compare->DataType = fdtBoolean;
        compare->SetDataSize(2);
        compare->CaseInsensitive = AIsCaseInsensitive;
        // The partial length applies to the last field if it is a string; the comparisons before
        // it take whole values.
        if (i + 1 == ANumberOfFields && field->DataType == fdtString)
            compare->PartialLength = ALastPartialLength;
        auto* column = new TOSPRAXExprToken;
        compare->LeftExpToken = column;
        column->TokenType = etFIELD;
        column->FieldName = field->FieldName;
        column->TokenLiteral = field->FieldName;
        column->FieldNumber = field->FieldNum;
        column->DataType = field->DataType;
        column->SubType = field->SubType;
        column->SetDataSize(field->DataSize);
        column->DataDecimals = field->DataDecimals;
        column->UpperExpToken = compare.get();
        auto* constant = new TOSPRAXExprToken;
        compare->RightExpToken = constant;
        constant->TokenType = etCONST;
        constant->DataType = field->DataType;
        constant->SubType = field->SubType;
        constant->DataDecimals = field->DataDecimals;
        constant->UpperExpToken = compare.get();
        if (blank)
            constant->IsNull = true;
        else if (field->DataType == fdtString && field->SubType != fstWideChar) {
            // The length is bounded by the field size, since a text that fills the field need not
            // end in a zero.
            const char* text = reinterpret_cast<const char*>(ARecordBuffer + field->Offset + 1);
            constant->SetStringValue(std::string_view(text, strnlen(text, field->DataSize)));
        } else {
            constant->SetDataSize(field->DataSize);
            std::memcpy(constant->Value(), ARecordBuffer + field->Offset + 1, field->DataSize);
        }
        if (!tree) {
            tree = std::move(compare);
            continue;
        }
        auto* both = new TOSPRAXExprToken;
        both->TokenType = etBINARY;
        both->TokenOperator = eoAND;
        both->TokenLiteral = "AND";
        both->DataType = fdtBoolean;
        both->SetDataSize(2);
        // Both sides are released into the new node first. The tree pointer is then empty, so the
        // reset below takes the node without deleting its left side.
        both->LeftExpToken = tree.release();
        both->RightExpToken = compare.release();
        both->LeftExpToken->UpperExpToken = both;
        both->RightExpToken->UpperExpToken = both;
        tree.reset(both);
    }
    return tree.release();
}

// Scans the view through a temporary filter and takes the first record that passes. An impossible
// search adds no filter and goes straight to restoring the position.
bool TOSPRAXCursor::LocateByFilter(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields,
                                   const uint8_t* ARecordBuffer, bool AIsCaseInsensitive, uint16_t ALastPartialLength,
                                   uint8_t* ANewRecordBuffer)
{
    std::vector<uint8_t> bookmark(BookmarkBufferSize, 0);
    GetBookmark(bookmark.data());
    const bool wasBOF = FBOF;
    const bool wasEOF = FEOF;
    bool impossible = false;
    TOSPRAXExprToken* tree =
        BuildLocateExpression(ANumberOfFields, AFields, ARecordBuffer, AIsCaseInsensitive, ALastPartialLength,
                              impossible);
    bool found = false;
    if (!impossible) {
        const int32_t handle = AddFilter({}, tree, true, nullptr, true, true, AIsCaseInsensitive, false);
        try {
            ActivateFilter(handle);
            if (GetRecordCount() > 0) {
                MoveToFirstKey();
                // Cleared so that flags from the earlier position cannot spoil the test below;
                // what the next two calls leave in them decides.
                FBOF = FEOF = false;
                RefreshCurrentRecord(OSPRAXDirectionForward);
                VerifyCurrentRecord(OSPRAXDirectionForward);
                found = GetRecordCount() > 0 && !FBOF && !FEOF;
                if (found)
                    CopyCurrentRecord(ANewRecordBuffer);
            }
        } catch (...) {
            DropFilter(handle);
            throw;
        }
        // The filter is dropped on success and on error alike, after the record was copied under
        // it.
        DropFilter(handle);
    }
    if (found)
        return true;
    // A failed search leaves the cursor where it was.
    if (wasBOF && wasEOF)
        ClearPosition();
    else if (wasBOF)
        SetToBegin();
    else if (wasEOF)
        SetToEnd();
    else
        SetToBookmark(bookmark.data(), true, true);
    return false;
}

bool TOSPRAXCursor::Locate(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, const uint8_t* ARecordBuffer,
                           bool AIsCaseInsensitive, uint16_t ALastPartialLength, uint8_t* ANewRecordBuffer)
{
    if (ARecordBuffer == nullptr || ANumberOfFields == 0)
        return false;
    CheckOpen();
    return Operations().Locate(ANumberOfFields, AFields, ARecordBuffer, AIsCaseInsensitive, ALastPartialLength,
                               ANewRecordBuffer);
}

// Uses an index that starts with the wanted fields, in their order, and otherwise falls back on
// the filter scan.
bool TOSPRAXCursor::LocalLocate(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, const uint8_t* ARecordBuffer,
                                bool AIsCaseInsensitive, uint16_t ALastPartialLength, uint8_t* ANewRecordBuffer)
{
    TOSPRAXReadAccess access(this);
    uint8_t position = 0;
    // The range is kept as keys of the active index, so while one is in effect no other index is
    // used.
    if (IndexAvailableForFields(ANumberOfFields, AFields, AIsCaseInsensitive, false, position) &&
        (!FRangeInEffect || position == FIndexPos)) {
        // The last field is passed as the partial one. Two fields with a length of 3 become one
        // whole field plus 3 characters; a single field becomes a count of 0 plus 3 characters.
        if (ALastPartialLength != 0)
            return LocateByIndex(position, ARecordBuffer, ANumberOfFields - 1, true, ALastPartialLength,
                                 ANewRecordBuffer);
        return LocateByIndex(position, ARecordBuffer, ANumberOfFields, false, 0, ANewRecordBuffer);
    }
    return LocateByFilter(ANumberOfFields, AFields, ARecordBuffer, AIsCaseInsensitive, ALastPartialLength,
                          ANewRecordBuffer);
}

// ---- Ranges -------------------------------------------------------------------------------------------------------

void TOSPRAXCursor::ClearRange()
{
    std::fill(FState->FBeginBuffer.begin(), FState->FBeginBuffer.end(), 0);
    std::fill(FState->FEndBuffer.begin(), FState->FEndBuffer.end(), 0);
    // Sequence numbers 1 to the record count span the whole table; without a table manager the end
    // is 0. Nothing is refreshed here, so callers do that themselves.
    FState->FBeginSequenceNumber = 1;
    FState->FEndSequenceNumber = FTableManager != nullptr ? TotalRecordCount() : 0;
    FRangeInEffect = false;
}

void TOSPRAXCursor::SetRange(bool AKeysProvided, const uint8_t* ABeginBuffer, int32_t ABeginFieldCount,
                             const uint8_t* AEndBuffer, int32_t AEndFieldCount)
{
    CheckOpen();
    if (IsPhysicalNavigation())
        EngineManager()->RaiseError(OSPRAX_INVALIDINDEXNAME,
                                    {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName()});
    Operations().SetRange(AKeysProvided, ABeginBuffer, ABeginFieldCount, AEndBuffer, AEndFieldCount);
}

void TOSPRAXCursor::LocalSetRange(bool AKeysProvided, const uint8_t* ABeginBuffer, int32_t ABeginFieldCount,
                                  const uint8_t* AEndBuffer, int32_t AEndFieldCount)
{
    TOSPRAXReadAccess access(this);
    const int32_t fieldCount = KeyOrder().KeyFieldCount();
    // Builds one end of the range. The target buffers are filled and not resized, so they must
    // already hold KeySize() bytes. A null buffer starts from a key of zeros.
    const auto build = [&](const uint8_t* ABuffer, int32_t AFieldCount, std::vector<uint8_t>& AKey, bool AHigh) {
        std::fill(AKey.begin(), AKey.end(), 0);
        if (ABuffer != nullptr) {
            if (AKeysProvided)
                std::memcpy(AKey.data(), ABuffer, KeySize());
            else
                GetKeyValues(ABuffer, AKey.data());
        }
        // Bytes after the given fields go low at the begin and high at the end, so every entry
        // sharing the prefix falls inside. With key sizes 4 and 20 and one field given, the
        // filling starts after byte 5.
        if ((AFieldCount > 0 && AFieldCount < fieldCount) || !KeyUnique()) {
            const int32_t length = KeyFieldsLength(AFieldCount > 0 ? AFieldCount : fieldCount);
            if (AHigh)
                RangeKeys().FillKeyHigh(AKey.data(), length);
            else
                RangeKeys().FillKeyLow(AKey.data(), length);
        }
    };
    build(ABeginBuffer, ABeginFieldCount, FState->FBeginBuffer, false);
    build(AEndBuffer, AEndFieldCount, FState->FEndBuffer, true);
    // Set before the refresh, which has to see the new range; the current record is repositioned
    // last, against the refreshed view.
    FRangeInEffect = true;
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

void TOSPRAXCursor::ResetRange()
{
    CheckOpen();
    Operations().ResetRange();
}

void TOSPRAXCursor::LocalResetRange()
{
    TOSPRAXReadAccess access(this);
    // The same order as in LocalSetRange: range state first, then the view, then the position.
    ClearRange();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
}

} // namespace osprax
