// ISAM table cursor: bookmarks (the record number in physical order, the current key in an index) and the look-ups
// of field and index definitions over the cursor's logical fields and the table's stored ones.
#include <cstring>
#include <string>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_tablemgr.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

// ---- Bookmarks ----------------------------------------------------------------------------------------------------

void TOSPRAXCursor::GetBookmark(uint8_t* ABookmarkBuffer) const
{
    Operations().GetBookmark(ABookmarkBuffer);
}

// A bookmark has two layouts. In physical order it is the record number as four little-endian
// bytes, in an index order it is KeySize() raw key bytes. Nothing in the buffer tells which one
// was used, so it must be read back under the same order.
void TOSPRAXLocalCursor::GetBookmark(uint8_t* ABookmarkBuffer)
{
    if (FCursor.IsPhysicalNavigation()) {
        PutLEInt32(ABookmarkBuffer, FState.FCurRecordNumber);
        return;
    }
    // Without a current page there is no key to ask for. The bookmark is then all zeros, which
    // still fills the whole key length, so a later comparison reads no stale bytes.
    const uint8_t* key = FState.FCurrentPage != nullptr ? FCursor.GetCurrentKey() : nullptr;
    if (key != nullptr)
        std::memcpy(ABookmarkBuffer, key, FCursor.KeySize());
    else
        std::memset(ABookmarkBuffer, 0, FCursor.KeySize());
}

void TOSPRAXCursor::ClearBookmark(uint8_t* ABookmarkBuffer) const
{
    std::memset(ABookmarkBuffer, 0, size_t(GetBookmarkSize()));
}

// Both bookmarks must have been taken in the order that is active now. Record numbers are decoded
// first because their little-endian bytes do not sort numerically: 256 is stored as 00 01 00 00
// and would come before 1, stored as 01 00 00 00, in a bytewise comparison.
int TOSPRAXCursor::CompareBookmarks(const uint8_t* AFirstBuffer, const uint8_t* ASecondBuffer) const
{
    if (IsPhysicalNavigation()) {
        const int32_t first = GetLEInt32(AFirstBuffer);
        const int32_t second = GetLEInt32(ASecondBuffer);
        return first < second ? -1 : (first > second ? 1 : 0);
    }
    return CompareKeys(AFirstBuffer, ASecondBuffer, KeySize());
}

bool TOSPRAXCursor::SetToBookmark(const uint8_t* ABookmarkBuffer, bool ANearSet, bool ASuppressChangeDetection)
{
    CheckOpen();
    return Operations().SetToBookmark(ABookmarkBuffer, ANearSet, ASuppressChangeDetection);
}

// Moves to the bookmark, then refreshes and verifies the record reached. With ANearSet false the
// result tells whether that record is exactly the bookmarked one.
bool TOSPRAXLocalCursor::SetToBookmark(const uint8_t* ABookmarkBuffer, bool ANearSet, bool ASuppressChangeDetection)
{
    FState.FRepositionShift = 0;
    // The read access taken here is paired with ReadUnlockTable on both the normal and the
    // exception path. When change detection is suppressed, neither half runs.
    if (!ASuppressChangeDetection)
        FCursor.BeginReadAccess();
    try {
        if (FCursor.IsPhysicalNavigation())
            FCursor.SetToPhysicalRecordNumber(GetLEInt32(ABookmarkBuffer));
        else
            FCursor.FindKey(ABookmarkBuffer, true, ANearSet);
        FCursor.RefreshCurrentRecord(OSPRAXDirectionForward);
        FCursor.VerifyCurrentRecord(OSPRAXDirectionForward);
    } catch (...) {
        if (!ASuppressChangeDetection)
            FCursor.ReadUnlockTable();
        throw;
    }
    if (!ASuppressChangeDetection)
        FCursor.ReadUnlockTable();
    // A near search counts as successful wherever it lands, so the caller cannot learn from the
    // result whether the position is exact.
    if (ANearSet)
        return true;
    // At least four bytes, since the physical layout writes a 32-bit number: a size of 2 gives 4
    // bytes, a size of 20 gives 20.
    std::vector<uint8_t> reached(size_t(std::max<int32_t>(FCursor.GetBookmarkSize(), 4)), 0);
    FCursor.GetBookmark(reached.data());
    return FCursor.CompareBookmarks(reached.data(), ABookmarkBuffer) == 0;
}

// Runs its work once until FServerSynched is reset. The cursor moves only if its own bookmark
// differs from the given one, and then by a near search, so a vanished row leads to a neighbouring
// position instead of a failure.
void TOSPRAXCursor::VerifyBookmarkPosition(const uint8_t* ABookmarkBuffer, bool AWasBOF, bool AWasEOF)
{
    if (FServerSynched)
        return;
    try {
        FBOF = AWasBOF;
        FEOF = AWasEOF;
        std::vector<uint8_t> own(size_t(std::max<int32_t>(GetBookmarkSize(), 4)), 0);
        GetBookmark(own.data());
        if (CompareBookmarks(own.data(), ABookmarkBuffer) != 0)
            SetToBookmark(ABookmarkBuffer, true, false);
    } catch (...) {
        // The flag is set on failure too, so the next call returns at once instead of repeating
        // the failed positioning.
        FServerSynched = true;
        throw;
    }
    FServerSynched = true;
}

// ---- Field and index definitions ----------------------------------------------------------------------------------

void TOSPRAXCursor::RaiseOutOfRange(const std::string& AName) const
{
    // This call must not return: look-ups by number and by name end in it without a return value,
    // and the one by position would go on to index outside the list.
    EngineManager()->RaiseError(OSPRAX_OUTOFRANGE,
                                {.DatabaseName = ProperDatabaseName(), .TableName = FTableName, .FieldName = AName});
}

TOSPRAXFieldDefinition* TOSPRAXCursor::GetFieldDefinition(uint16_t AFieldNum) const
{
    // The same argument is matched against FieldNum while the structure is being altered, and
    // taken as a 1-based position otherwise.
    return FAlteringStructure ? GetFieldDefinitionByNumber(AFieldNum) : GetFieldDefinitionByPos(AFieldNum);
}

TOSPRAXFieldDefinition* TOSPRAXCursor::GetPhysicalFieldDefinition(uint16_t AFieldNum) const
{
    // Unlike the other physical look-ups, which call CheckOpen, this one answers null when there
    // is no table manager.
    if (FTableManager == nullptr)
        return nullptr;
    // Pseudo fields (record ID, record hash) are found by number in either case.
    if (FAlteringStructure || AFieldNum > FTableManager->GetFieldCount())
        return FTableManager->GetFieldDefinitionByNumber(AFieldNum);
    return FTableManager->GetFieldDefinitionByPos(AFieldNum);
}

TOSPRAXFieldDefinition* TOSPRAXCursor::GetFieldDefinitionByNumber(uint16_t AFieldNum) const
{
    for (const auto& field : FFieldDefinitions)
        if (field->FieldNum == AFieldNum)
            return field.get();
    RaiseOutOfRange(std::to_string(AFieldNum));
}

TOSPRAXFieldDefinition* TOSPRAXCursor::GetFieldDefinitionByPos(uint16_t AFieldIndex) const
{
    // Positions start at 1, so with five fields 1 to 5 map to elements 0 to 4. Zero has to be
    // refused here because 0 - 1u wraps to a huge index.
    if (AFieldIndex < 1 || AFieldIndex > FFieldDefinitions.size())
        RaiseOutOfRange(std::to_string(AFieldIndex));
    return FFieldDefinitions[AFieldIndex - 1u].get();
}

TOSPRAXFieldDefinition* TOSPRAXCursor::GetFieldDefinitionByName(const std::string& ANameOfField) const
{
    for (const auto& field : FFieldDefinitions)
        if (CompareTextNoCase(field->FieldName, ANameOfField) == 0)
            return field.get();
    RaiseOutOfRange(ANameOfField);
}

// Matches names without regard to case, as GetFieldDefinitionByName does, but answers false where
// that one raises an error.
bool TOSPRAXCursor::FieldExists(const std::string& ANameOfField) const
{
    for (const auto& field : FFieldDefinitions)
        if (CompareTextNoCase(field->FieldName, ANameOfField) == 0)
            return true;
    return false;
}

TOSPRAXFieldDefinition* TOSPRAXCursor::GetPhysicalFieldDefinitionByNumber(uint16_t AFieldNum) const
{
    CheckOpen();
    return FTableManager->GetFieldDefinitionByNumber(AFieldNum);
}

TOSPRAXFieldDefinition* TOSPRAXCursor::GetPhysicalFieldDefinitionByPos(uint16_t AFieldIndex) const
{
    CheckOpen();
    return FTableManager->GetFieldDefinitionByPos(AFieldIndex);
}

TOSPRAXFieldDefinition* TOSPRAXCursor::GetPhysicalFieldDefinitionByName(const std::string& ANameOfField) const
{
    CheckOpen();
    return FTableManager->GetFieldDefinitionByName(ANameOfField);
}

uint16_t TOSPRAXCursor::GetPhysicalFieldNumber(const std::string& ANameOfField) const
{
    CheckOpen();
    return FTableManager->GetFieldNumber(ANameOfField);
}

// Goes from the logical field's name to its OriginFieldNum and from there to the stored field, so
// the two names may differ. An unknown logical name raises an error.
TOSPRAXFieldDefinition* TOSPRAXCursor::GetPhysicalFieldDefinitionForFieldName(const std::string& ANameOfField) const
{
    const TOSPRAXFieldDefinition* logical = GetFieldDefinitionByName(ANameOfField);
    // Zero means the logical field has no stored field behind it, and callers must expect null.
    if (logical->OriginFieldNum == 0)
        return nullptr;
    return GetPhysicalFieldDefinitionByNumber(logical->OriginFieldNum);
}

// Overwrites the whole definition in place, FieldNum included, so pointers already handed out stay
// valid but show the new values.
void TOSPRAXCursor::UpdateFieldDefinitionByPos(uint16_t AFieldIndex, const TOSPRAXFieldDefinition& ABuffer)
{
    *GetFieldDefinitionByPos(AFieldIndex) = ABuffer;
}

void TOSPRAXCursor::UpdatePhysicalFieldDefinitionByPos(uint16_t AFieldIndex, const TOSPRAXFieldDefinition& ABuffer)
{
    CheckOpen();
    FTableManager->UpdateFieldDefinitionByPos(AFieldIndex, ABuffer);
}

// The reference is writable even though the method is const, so a change made through it reaches
// the table manager's definition.
TOSPRAXIndexDefinition& TOSPRAXCursor::GetIndexDefinition(uint8_t AIndexPos) const
{
    CheckOpen();
    return FTableManager->GetIndexDefinition(AIndexPos);
}

} // namespace osprax
