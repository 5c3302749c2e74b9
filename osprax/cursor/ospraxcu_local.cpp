// ISAM table cursor: the local implementation's operations that hand their work to the cursor's local half or to the
// cursor's collaborating classes (the others are defined beside the public operations they serve).
#include "osprax/cursor/ospraxcu_local.h"

#include "osprax/cursor/ospraxcu_alter.h"
#include "osprax/cursor/ospraxcu_repair.h"
#include "osprax/cursor/ospraxcu_upgrade.h"

namespace osprax {

// Passes cursor operations from the TOSPRAXCursorOperations interface to the code that carries
// them out. A public call such as TOSPRAXCursor::GetNextRecord checks that the cursor is open,
// goes through Operations() to the override here, and from there back into the same cursor's
// Local... member. Alter, upgrade and repair go instead to a helper object built around the cursor
// for that one call. No method here checks, locks or changes state itself, so a call made straight
// to this class skips the open check. Results, reference counts and exceptions pass through
// unchanged.
void TOSPRAXLocalCursor::AlterTable(const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups,
                                    bool ASendProgress, bool ASendDataLost, TOSPRAXFieldDefinitions& AFields,
                                    uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes)
{
    // The alteration object is a temporary that ends with this statement, so no alteration state
    // stays in the local cursor. AFields and AIndexes go on as non-const references, so changes
    // made to them on the way reach the caller's own definitions.
    TOSPRAXTableAlteration(FCursor).AlterTable(ASettings, ASuppressBackups, ASendProgress, ASendDataLost, AFields,
                                               ANumberOfIndexes, AIndexes);
}

void TOSPRAXLocalCursor::UpgradeTable(bool ASendProgress, bool ASendLog)
{
    // As with an alteration, the helper lives for this one statement and works on the cursor that
    // owns this object.
    TOSPRAXTableUpgrade(FCursor).UpgradeTable(ASendProgress, ASendLog);
}

bool TOSPRAXLocalCursor::RepairTable(bool AVerifyOnly, bool AFixBlobSignatures, bool ASendProgress, bool ASendLog,
                                     bool AForceIndexRebuild, bool ARecoverDeletedRecords)
{
    // Unlike alteration and upgrade, a repair has a result, which goes back as the helper gave it.
    // The six flags are plain bools in a fixed order, so a swapped pair would still compile; keep
    // the order the same in the interface, here and in the helper.
    return TOSPRAXTableRepair(FCursor).RepairTable(AVerifyOnly, AFixBlobSignatures, ASendProgress, ASendLog,
                                                   AForceIndexRebuild, ARecoverDeletedRecords);
}

bool TOSPRAXLocalCursor::Find(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
                              uint16_t APartialLength, uint8_t* ANewRecordBuffer)
{
    // The bool tells whether the search succeeded, and the row itself travels through
    // ANewRecordBuffer. Both come from the local half, as this layer does not look at the key or
    // the buffers.
    return FCursor.LocalFind(AKeyProvided, ABuffer, ASearchFieldCount, AIsSoftSeek, APartialLength, ANewRecordBuffer);
}

bool TOSPRAXLocalCursor::Locate(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, const uint8_t* ARecordBuffer,
                                bool AIsCaseInsensitive, uint16_t ALastPartialLength, uint8_t* ANewRecordBuffer)
{
    return FCursor.LocalLocate(ANumberOfFields, AFields, ARecordBuffer, AIsCaseInsensitive, ALastPartialLength,
                               ANewRecordBuffer);
}

void TOSPRAXLocalCursor::SetRange(bool AKeysProvided, const uint8_t* ABeginBuffer, int32_t ABeginFieldCount,
                                  const uint8_t* AEndBuffer, int32_t AEndFieldCount)
{
    FCursor.LocalSetRange(AKeysProvided, ABeginBuffer, ABeginFieldCount, AEndBuffer, AEndFieldCount);
}

void TOSPRAXLocalCursor::ResetRange()
{
    FCursor.LocalResetRange();
}

// The local half goes to the first visible record, reads it, and then steps back once, so the
// cursor ends at the crack before it with FBOF set. The next GetNextRecord therefore returns the
// first record, not the second.
void TOSPRAXLocalCursor::SetToBegin()
{
    FCursor.LocalSetToBegin();
}

// Mirror of SetToBegin: the cursor ends behind the last visible record with FEOF set, so the next
// GetPriorRecord returns that last record.
void TOSPRAXLocalCursor::SetToEnd()
{
    FCursor.LocalSetToEnd();
}

// True means that the cursor stands on exactly the number asked for. With 10 visible records and
// no filter, asking for 12 leaves it on record 10 with FEOF set and gives false.
bool TOSPRAXLocalCursor::SetToRecordNumber(int32_t AValue)
{
    return FCursor.LocalSetToRecordNumber(AValue);
}

// Returns 0 with the record copied out, or OSPRAX_EOF with the caller's buffer cleared. A null
// buffer is allowed and just moves the cursor.
uint16_t TOSPRAXLocalCursor::GetNextRecord(uint8_t* ARecordBuffer)
{
    return FCursor.LocalGetNextRecord(ARecordBuffer);
}

// Returns 0 or OSPRAX_BOF, under the same buffer rules as GetNextRecord.
uint16_t TOSPRAXLocalCursor::GetPriorRecord(uint8_t* ARecordBuffer)
{
    return FCursor.LocalGetPriorRecord(ARecordBuffer);
}

// ANumRecords is a reference in the block reads, so a count the local half stores there reaches
// the caller along with the returned code.
uint16_t TOSPRAXLocalCursor::ReadFirstRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                  uint8_t* ABookmarksBuffer)
{
    return FCursor.LocalReadFirstRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXLocalCursor::ReadNextRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                 uint8_t* ABookmarksBuffer)
{
    return FCursor.LocalReadNextRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXLocalCursor::ReadPriorRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                  uint8_t* ABookmarksBuffer)
{
    return FCursor.LocalReadPriorRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXLocalCursor::ReadLastRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                 uint8_t* ABookmarksBuffer)
{
    return FCursor.LocalReadLastRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXLocalCursor::ReadAbsoluteRecordBlock(int32_t AReadOffset, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                     uint8_t* ABookmarksBuffer)
{
    return FCursor.LocalReadAbsoluteRecordBlock(AReadOffset, ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXLocalCursor::ReadBookmarkRecordBlock(int32_t AReadOffset, const uint8_t* ABookmarkBuffer,
                                                     bool AResetPosition, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                                     uint8_t* ABookmarksBuffer)
{
    return FCursor.LocalReadBookmarkRecordBlock(AReadOffset, ABookmarkBuffer, AResetPosition, ANumRecords,
                                                ARecordsBuffer, ABookmarksBuffer);
}

// The count goes in by value here, unlike in the block reads, and there is no return code: the
// caller gets back no number of refreshed rows, and a failure can show itself just as an exception
// or in the buffers.
void TOSPRAXLocalCursor::RefreshRecordBlock(int32_t ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer)
{
    FCursor.LocalRefreshRecordBlock(ANumRecords, ARecordsBuffer, ABookmarksBuffer);
}

void TOSPRAXLocalCursor::AddRecordBlock(int32_t& ARecordsAdded, const uint8_t* AParamRecordBuffer,
                                        uint8_t* ARecordBuffer, uint8_t* ABookmarkBuffer)
{
    FCursor.LocalAddRecordBlock(ARecordsAdded, AParamRecordBuffer, ARecordBuffer, ABookmarkBuffer);
}

void TOSPRAXLocalCursor::UpdateRecordBlock(int32_t& ARecordsUpdated, const uint8_t* AParamRecordBuffer,
                                           uint8_t* ARecordBuffer, uint8_t* ABookmarkBuffer)
{
    FCursor.LocalUpdateRecordBlock(ARecordsUpdated, AParamRecordBuffer, ARecordBuffer, ABookmarkBuffer);
}

void TOSPRAXLocalCursor::DeleteRecordBlock(int32_t ANumRecords, int32_t& ARecordsDeleted, uint8_t* ARecordsBuffer,
                                           uint8_t* ABookmarksBuffer)
{
    FCursor.LocalDeleteRecordBlock(ANumRecords, ARecordsDeleted, ARecordsBuffer, ABookmarksBuffer);
}

uint16_t TOSPRAXLocalCursor::GetCurrentRecord(uint8_t* ARecordBuffer, bool ALockIt)
{
    return FCursor.LocalGetCurrentRecord(ARecordBuffer, ALockIt);
}

uint16_t TOSPRAXLocalCursor::CloneCurrentRecord(uint8_t* ARecordBuffer)
{
    return FCursor.LocalCloneCurrentRecord(ARecordBuffer);
}

// The record to unlock is named by the caller's number, not taken from the cursor's current
// position, so the cursor may have moved on since the lock.
void TOSPRAXLocalCursor::UnlockRecord(int32_t ARecordNumber)
{
    FCursor.LocalUnlockRecord(ARecordNumber);
}

void TOSPRAXLocalCursor::LockTable()
{
    FCursor.LocalLockTable();
}

void TOSPRAXLocalCursor::UnlockTable()
{
    FCursor.LocalUnlockTable();
}

// Semaphore calls report success as a bool that the caller has to look at, whereas LockTable and
// UnlockTable return nothing.
bool TOSPRAXLocalCursor::LockSemaphore(int32_t ASemaphoreToLock)
{
    return FCursor.LocalLockSemaphore(ASemaphoreToLock);
}

bool TOSPRAXLocalCursor::UnlockSemaphore(int32_t ASemaphoreToUnlock)
{
    return FCursor.LocalUnlockSemaphore(ASemaphoreToUnlock);
}

void TOSPRAXLocalCursor::AppendRecord(uint8_t* ARecordBuffer, bool ARefreshFilter, bool ASetRecordHash,
                                      bool ASkipKeyChecks, bool ASkipAutoInc, bool ACopyRecordNo)
{
    FCursor.LocalAppendRecord(ARecordBuffer, ARefreshFilter, ASetRecordHash, ASkipKeyChecks, ASkipAutoInc,
                              ACopyRecordNo);
}

void TOSPRAXLocalCursor::ModifyRecord(uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter, bool ASkipKeyChecks)
{
    FCursor.LocalModifyRecord(ARecordBuffer, AUnlockIt, ARefreshFilter, ASkipKeyChecks);
}

void TOSPRAXLocalCursor::CancelRecord()
{
    FCursor.LocalCancelRecord();
}

void TOSPRAXLocalCursor::DeleteRecord(uint8_t* ARecordBuffer, bool ARefreshFilter)
{
    FCursor.LocalDeleteRecord(ARecordBuffer, ARefreshFilter);
}

void TOSPRAXLocalCursor::FlushBuffers(bool AForceFlush, bool AAdjustBuffers, bool AForceDataHeader,
                                      bool AForceIndexHeader, bool AForceBlobHeader)
{
    FCursor.LocalFlushBuffers(AForceFlush, AAdjustBuffers, AForceDataHeader, AForceIndexHeader, AForceBlobHeader);
}

void TOSPRAXLocalCursor::SetToCursor(TOSPRAXCursor* ASourceCursor)
{
    FCursor.LocalSetToCursor(ASourceCursor);
}

int64_t TOSPRAXLocalCursor::GetTableSize()
{
    return FCursor.LocalGetTableSize();
}

void TOSPRAXLocalCursor::FlushOSBuffers()
{
    FCursor.LocalFlushOSBuffers();
}

} // namespace osprax
