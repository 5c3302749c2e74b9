// ISAM engine table manager: the local implementation of its differing work hands it to the manager's local half;
// the remote one keeps only the open state.
#include "osprax/storage/ospraxen_tableops.h"

#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

// ---- Local ----------------------------------------------------------------------------------------------------------

bool TOSPRAXLocalTable::Journalled() const
{
    // A table on disk that is not temporary.
    return !FTable.FDatabaseManager->InMemory() && !FTable.FTemporary;
}

// The local half does all of the opening; both flags pass through unchanged. The remote
// counterpart ignores them, so their meaning lives only in LocalOpenTable.
void TOSPRAXLocalTable::OpenTable(bool ASystemOpen, bool ADoHeaderChecks)
{
    FTable.LocalOpenTable(ASystemOpen, ADoHeaderChecks);
}

void TOSPRAXLocalTable::CloseTable(bool AFreeIfTemporary, bool ASystemOpen)
{
    FTable.LocalCloseTable(AFreeIfTemporary, ASystemOpen);
}

void TOSPRAXLocalTable::CreateTable(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion,
                                    uint16_t ANewUserMinorVersion, bool ANewEncrypted,
                                    const std::string& ANewPassword, const std::string& ANewDescription,
                                    int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize,
                                    int32_t ANewLastAutoIncValue, uint16_t ANumberOfFields,
                                    const TOSPRAXFieldDefinition* const* AFieldDefinitions, uint8_t ANumberOfIndexes,
                                    const TOSPRAXIndexDefinition* const* AIndexDefinitions, bool AUseTemporaryFlag,
                                    bool AIsResultSet)
{
    // The definition arrays hold pointers, and their lengths come only from ANumberOfFields and
    // ANumberOfIndexes; the latter is 8 bits wide, so it cannot pass 255. Keep the argument order
    // exact: the page size, the block size and the last autoincrement value are all int32_t, so
    // the language accepts them swapped.
    FTable.LocalCreateTable(ANewLocaleID, ANewUserMajorVersion, ANewUserMinorVersion, ANewEncrypted, ANewPassword,
                            ANewDescription, ANewIndexPageSize, ANewBlobBlockSize, ANewLastAutoIncValue,
                            ANumberOfFields, AFieldDefinitions, ANumberOfIndexes, AIndexDefinitions,
                            AUseTemporaryFlag, AIsResultSet);
}

void TOSPRAXLocalTable::DeleteTable()
{
    FTable.LocalDeleteTable();
}

void TOSPRAXLocalTable::RenameTable(TOSPRAXDatabaseManager* ANewDatabaseManager, const std::string& ANewTableName,
                                    bool ABackupExtensions)
{
    FTable.LocalRenameTable(ANewDatabaseManager, ANewTableName, ABackupExtensions);
}

bool TOSPRAXLocalTable::LockRecordInFile(int32_t ARecordToLock)
{
    // Callers must not read false as a refused lock: it says that the table did not change
    // meanwhile.
    return FTable.LocalLockRecordInFile(ARecordToLock);
}

bool TOSPRAXLocalTable::UnlockRecordInFile(int32_t ARecordToUnlock)
{
    // (A record locked outside a transaction is given back on its own, as often as one is changed.)
    if (!FTable.FRecordLocksWidened)
        return FTable.FDataFile->UnlockRecord(ARecordToUnlock);
    // With widened locks a single record takes the same path as a commit, as a list of one, which
    // meets the highest-first order by itself.
    return FTable.LocalUnlockRecordsInFile({ARecordToUnlock});
}

bool TOSPRAXLocalTable::UnlockRecordsInFile(const std::vector<int32_t>& ARecords)
{
    // The list is passed on as it comes and is not sorted here, so the caller has to supply the
    // highest record first.
    return FTable.LocalUnlockRecordsInFile(ARecords);
}

bool TOSPRAXLocalTable::LockTableInFile()
{
    return FTable.LocalLockTableInFile();
}

bool TOSPRAXLocalTable::UnlockTableInFile()
{
    // Taking the table lock goes through the local half, but giving it back goes straight to the
    // data file, so FDataFile must still be there when this is called.
    return FTable.FDataFile->UnlockTable();
}

bool TOSPRAXLocalTable::LockSemaphoreInFile(int32_t ASemaphoreToLock)
{
    // Here true means that the lock was had, unlike the record and table lock calls, whose result
    // reports a change.
    return FTable.LocalLockSemaphoreInFile(ASemaphoreToLock);
}

bool TOSPRAXLocalTable::UnlockSemaphoreInFile(int32_t ASemaphoreToUnlock)
{
    return FTable.FDataFile->UnlockSemaphore(ASemaphoreToUnlock);
}

bool TOSPRAXLocalTable::PerformChangeDetection()
{
    return FTable.LocalPerformChangeDetection();
}

void TOSPRAXLocalTable::StartTransaction()
{
    FTable.LocalStartTransaction();
}

void TOSPRAXLocalTable::DropTransactionChanges()
{
    // A rollback needs no local counterpart: dropping the buffers discards the changes held in
    // them, which is the whole of the files' part.
    FTable.FreeBuffers(true, true, false);
}

void TOSPRAXLocalTable::FlushBuffers(bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                                     bool AForceBlobHeader)
{
    FTable.LocalFlushBuffers(AAdjustBuffers, AForceDataHeader, AForceIndexHeader, AForceBlobHeader);
}

// ---- Remote ---------------------------------------------------------------------------------------------------------

void TOSPRAXRemoteTable::OpenTable(bool, bool)
{
    // No file is touched and both arguments are ignored, so this flag alone marks the table as
    // open.
    FTable.FIsOpen = true;
}

void TOSPRAXRemoteTable::CloseTable(bool, bool)
{
    // The locks go first, while the table still counts as open; otherwise this process's lock
    // bookkeeping would outlast the closing.
    FTable.UnlockAll(false);
    FTable.FIsOpen = false;
}

} // namespace osprax
