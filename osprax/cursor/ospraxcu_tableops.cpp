// ISAM engine table cursor: whole-table operations (delete, rename, empty, optimise, copy), the three file headers
// (also of a closed or an older table), the backup and restore steps around rebuilds, and the BLOB space in use.
#include <cstring>
#include <functional>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/cursor/ospraxcu_oldtables.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// The hook is a function-local static, so it is built on first use and one instance serves all
// cursors in the process. It starts empty, and SwapStep then does nothing.
std::function<void(int)>& SwapStepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

// Marks a point between file operations. The hook may throw here, and the exception then takes the
// same path as a failed rename at that point.
void SwapStep(int AStep)
{
    if (SwapStepHook())
        SwapStepHook()(AStep);
}

// Closes a cursor (and its database's use when given) whatever happens; used on failure paths.
void CloseQuietly(TOSPRAXCursor* ACursor)
{
    // The cleanup paths call this while another exception is being handled. A second exception
    // from CloseCursor must not replace the first, so it is swallowed. A null cursor is accepted,
    // because the failure may have come before the cursor was created.
    try {
        if (ACursor != nullptr)
            ACursor->CloseCursor(false);
    } catch (...) {
    }
}

} // namespace

// Passing an empty function removes the hook again, since SwapStep tests it before each call.
void TOSPRAXCursor::SetSwapStepHook(std::function<void(int)> AHook)
{
    SwapStepHook() = std::move(AHook);
}

// Upgrade steps are shifted by 10 so that a single hook can tell them from steps 1 to 3 of
// SwapInRebuiltTable: upgrade step 2 arrives as 12.
void TOSPRAXCursor::SwapStepForUpgrade(int AStep)
{
    SwapStep(10 + AStep);
}

// ---- Headers ------------------------------------------------------------------------------------------------------

void TOSPRAXCursor::GetDataHeader(TOSPRAXDataHeader& AHeader, std::string& APassword)
{
    // An open table answers from the header held by its table manager, without reading the file.
    // APassword stays empty when the table is not encrypted or when the session has no password
    // matching the digest; this path never prompts. A closed table goes through Operations().
    APassword.clear();
    TOSPRAXSessionManager* session = SessionManager();
    if (FIsOpen && FTableManager != nullptr) {
        AHeader = FTableManager->GetDataHeader();
        if (AHeader.Encrypted)
            if (TOSPRAXPassword* password = session->FindPasswordByDigest(AHeader.Digest))
                APassword = password->Password();
        return;
    }
    Operations().GetDataHeader(AHeader, APassword);
}

// Reads the header of a closed table straight from its data file, in the current or an older
// layout. The file is opened, locked, read and closed again before anything is checked, so a bad
// header or a password prompt never leaves it open or locked.
void TOSPRAXLocalCursor::GetDataHeader(TOSPRAXDataHeader& AHeader, std::string& APassword)
{
    TOSPRAXSessionManager* session = FCursor.SessionManager();
    TOSPRAXEngineManager* manager = FCursor.EngineManager();
    TOSPRAXEngineFile file(manager);
    file.SetFileName(FCursor.FDatabaseManager->Directory() +
                     ChangeFileExtension(FCursor.FTableName, manager->DataExtension(), manager->DataExtension()));
    file.SetInMemory(FCursor.FDatabaseManager->InMemory());
    file.OpenFile();
    uint8_t bytes[DataHeaderSize] = {};
    int32_t read = 0;
    try {
        file.LockFile();
        try {
            // A short file gives a short count rather than the full header, so the count is kept
            // and compared with the size of each layout below. The rest of the buffer stays zero.
            read = file.ReadAt(0, bytes, DataHeaderSize);
        } catch (...) {
            file.UnlockFile();
            throw;
        }
        file.UnlockFile();
    } catch (...) {
        file.CloseFile();
        throw;
    }
    file.CloseFile();
    // The older header size is the minimum for both layouts. This check must come before the
    // version byte is read, or a truncated file would be judged by the zero fill.
    if (read < OldDataHeaderSize)
        FCursor.RaiseCursorError(OSPRAX_BADSIGNATURE);
    const uint8_t version = bytes[8];
    if (!TOSPRAXEngineManager::ValidVersion(version))
        FCursor.RaiseCursorError(OSPRAX_BADSIGNATURE);
    if (version == OSPRAXCurrentVersion) {
        // The first check only covered the older size. A current header has to be present in full
        // before FromBytes may interpret it.
        if (read < DataHeaderSize)
            FCursor.RaiseCursorError(OSPRAX_BADSIGNATURE);
        AHeader.FromBytes(bytes);
        // Two signatures are accepted, the engine manager's own and the default one. The error is
        // raised only when the header matches neither.
        if (!MD5DigestsEqual(AHeader.FileSignature, manager->SignatureDigest()) &&
            !MD5DigestsEqual(AHeader.FileSignature, DefaultSignatureDigest()))
            FCursor.RaiseCursorError(OSPRAX_BADSIGNATURE);
        if (AHeader.Encrypted) {
            TOSPRAXPassword* password = session->FindPasswordByDigest(AHeader.Digest);
            // Each pass prompts once and searches the session again, so a wrong password leads to
            // another prompt. The loop ends when a password matches the digest, or with a rights
            // error when AskForPassword returns false.
            while (password == nullptr) {
                if (!session->AskForPassword())
                    FCursor.RaiseCursorError(OSPRAX_NOTSUFFTABLERIGHTS);
                password = session->FindPasswordByDigest(AHeader.Digest);
            }
            APassword = password->Password();
        }
        return;
    }
    TOSPRAXOldDataHeader old;
    old.FromBytes(bytes);
    // Callers see only the current header type. The older layout is converted, with the signature
    // supplied by the engine manager, so CopySettings and the others need no case for old tables.
    AHeader = old.ToDataHeader(manager->SignatureDigest());
    if (old.Encrypted) {
        // An older header gives the password itself instead of a digest, so the session is checked
        // for that string. The prompting rule is the same as for current tables.
        while (!session->CheckForPassword(old.Password))
            if (!session->AskForPassword())
                FCursor.RaiseCursorError(OSPRAX_NOTSUFFTABLERIGHTS);
        APassword = old.Password;
    }
}

// Fills AHeader only while the cursor is open. On a closed cursor it returns without an error and
// leaves the argument as the caller passed it; GetBlobHeader behaves the same way.
void TOSPRAXCursor::GetIndexHeader(TOSPRAXIndexHeader& AHeader) const
{
    if (FIsOpen && FTableManager != nullptr)
        AHeader = FTableManager->GetIndexHeader();
}

void TOSPRAXCursor::GetBlobHeader(TOSPRAXBlobHeader& AHeader) const
{
    if (FIsOpen && FTableManager != nullptr)
        FTableManager->GetBlobHeader(AHeader);
}

void TOSPRAXCursor::UpdateDataHeader(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion,
                                     uint16_t ANewUserMinorVersion, bool ANewEncrypted,
                                     const std::string& ANewPassword, const std::string& ANewDescription,
                                     int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize, int32_t ANewLastAutoIncID)
{
    CheckOpen();
    FTableManager->UpdateDataHeader(ANewLocaleID, ANewUserMajorVersion, ANewUserMinorVersion, ANewEncrypted,
                                    ANewPassword, ANewDescription, ANewIndexPageSize, ANewBlobBlockSize,
                                    ANewLastAutoIncID);
}

// ---- Delete, rename, backup and restore ---------------------------------------------------------------------------

void TOSPRAXCursor::DeleteTable()
{
    CheckTransaction();
    CheckNotOpen();
    Operations().DeleteTable();
}

void TOSPRAXLocalCursor::DeleteTable()
{
    TOSPRAXDataHeader header;
    std::string password;
    // The header and password are not used afterwards. The call is here for its checks: an
    // unreadable header or a missing password throws before a file is deleted. RenameTable does
    // the same before it renames.
    FCursor.GetDataHeader(header, password);
    FCursor.FDatabaseManager->DeleteTable(FCursor.FTableName);
}

void TOSPRAXCursor::RenameTable(const std::string& ANewTableName)
{
    CheckTransaction();
    CheckNotOpen();
    Operations().RenameTable(ANewTableName);
}

void TOSPRAXLocalCursor::RenameTable(const std::string& ANewTableName)
{
    TOSPRAXDataHeader header;
    std::string password;
    FCursor.GetDataHeader(header, password);
    FCursor.FDatabaseManager->RenameTable(FCursor.FTableName, FCursor.FDatabaseManager, ANewTableName, false);
}

void TOSPRAXCursor::InternalBackupTable()
{
    CheckNotOpen();
    // Source and destination are the same table. The last argument makes the difference: with true
    // the files take the backup extensions, with false they get their normal ones.
    FDatabaseManager->RenameTable(FTableName, FDatabaseManager, FTableName, true);
}

// The reverse of InternalBackupTable, but the files may go to another database and another table
// name. The cursor must be closed here as well.
void TOSPRAXCursor::InternalRestoreTable(TOSPRAXDatabaseManager* AActualDatabaseManager,
                                         const std::string& AActualTableName)
{
    CheckNotOpen();
    FDatabaseManager->RenameTable(FTableName, AActualDatabaseManager, AActualTableName, false);
}

std::string TOSPRAXCursor::InternalBackupIndex(TOSPRAXDatabaseManager* ATempDatabaseManager)
{
    // The index backup works through the table manager of an open cursor, whereas
    // InternalBackupTable requires a closed one. The two cannot be called in the same cursor
    // state.
    CheckOpen();
    return FTableManager->InternalBackupIndex(ATempDatabaseManager);
}

void TOSPRAXCursor::InternalRestoreIndex(TOSPRAXDatabaseManager* ATempDatabaseManager, const std::string& ABackupName,
                                         bool ARemoveOnly, bool ARemoveBackup)
{
    CheckOpen();
    FTableManager->InternalRestoreIndex(ATempDatabaseManager, ABackupName, ARemoveOnly, ARemoveBackup);
}

// Replaces the table's files with those of a rebuilt copy in three steps, ordered so that a
// complete set, old or new, exists on disk at each point. The callers close both tables first,
// since their files change names.
void TOSPRAXCursor::SwapInRebuiltTable(TOSPRAXDatabaseManager* ATempDatabase, const std::string& ATempTableName,
                                       bool ASuppressBackups)
{
    TOSPRAXEngineManager* manager = EngineManager();
    const bool inMemory = FDatabaseManager->InMemory();
    const std::string base = FDatabaseManager->Directory() + RemoveFileExtension(FTableName, manager->DataExtension());
    const std::string normal[3] = {manager->DataExtension(), manager->IndexExtension(), manager->BlobExtension()};
    const std::string backup[3] = {manager->DataBackupExtension(), manager->IndexBackupExtension(),
                                   manager->BlobBackupExtension()};
    // 1. The old files take the backup names (a failed rename is undone by the table manager).
    SwapStep(1);
    // This rename stands outside the try block. If it fails, no new file has moved in, and the
    // restore loop below must not run.
    FDatabaseManager->RenameTable(FTableName, FDatabaseManager, FTableName, true);
    // 2. The new files move in; on failure the backups take their names again.
    try {
        SwapStep(2);
        ATempDatabase->RenameTable(ATempTableName, FDatabaseManager, FTableName, false);
    } catch (...) {
        // Puts back the data, index and BLOB files one at a time. Each has its own try block, so
        // that trouble with one does not keep the others from being restored. The final throw
        // passes on the exception that stopped the move.
        for (int i = 0; i < 3; ++i) {
            try {
                // A table need not have all three files. Without a backup there is nothing to
                // restore for that extension, and the file under the normal name is left alone.
                if (!manager->FileExists(base + backup[i], inMemory, false))
                    continue;
                // A new file may already have moved in before the failure. It has to go first to
                // free the normal name for the backup.
                if (manager->FileExists(base + normal[i], inMemory, false))
                    manager->DeleteFile(base + normal[i], inMemory);
                manager->RenameFile(base + backup[i], inMemory, base + normal[i]);
            } catch (...) {
            }
        }
        throw;
    }
    // 3. The backups go last: the table is complete whatever happens to them.
    if (ASuppressBackups) {
        // An exception from here on leaves the rebuilt table in place, because the restore loop
        // belongs to step 2 only. When backups are not suppressed, this step is skipped and the
        // old files remain under the backup names.
        SwapStep(3);
        for (int i = 0; i < 3; ++i)
            if (manager->FileExists(base + backup[i], inMemory, false))
                manager->DeleteFile(base + backup[i], inMemory);
    }
}

// ---- Empty ----------------------------------------------------------------------------------------------------------

void TOSPRAXCursor::EmptyTable()
{
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    CheckOpen();
    Operations().EmptyTable();
}

void TOSPRAXLocalCursor::EmptyTable()
{
    // The full-text parameters live in the index file: kept in memory and written back when the cursor closes.
    FCursor.MarkTextIndexParamsChanged();
    // BLOB buffers held by the cursor belong to records about to disappear, so they are released
    // before the table manager empties the files.
    FCursor.FreeAllBlobs(true);
    FCursor.FTableManager->EmptyTable();
    FCursor.FTableManager->FlushBuffers(false, true, true, true, false);
    FCursor.SynchLastUpdateStamps();
    // The range and filters are refreshed and the cursor repositioned only after the emptied table
    // has been flushed. Done earlier, they would be worked out from the old records.
    FCursor.RefreshRangeAndFilters();
    FCursor.SetToBegin();
}

void TOSPRAXCursor::EmptyIndex()
{
    CheckOpen();
    FTableManager->EmptyIndex();
}

// ---- Copies ---------------------------------------------------------------------------------------------------------

TOSPRAXNewTableSettings TOSPRAXCursor::CopySettings()
{
    TOSPRAXDataHeader header;
    std::string password;
    GetDataHeader(header, password);
    TOSPRAXNewTableSettings settings;
    settings.LocaleID = header.LocaleID;
    settings.UserMajorVersion = header.UserMajorVersion;
    settings.UserMinorVersion = header.UserMinorVersion;
    settings.Encrypted = header.Encrypted;
    // The password comes from the session through GetDataHeader, not from the header structure,
    // and has to be carried separately so that the copy is created with the same encryption.
    settings.Password = password;
    settings.Description = header.Description;
    settings.IndexPageSize = header.IndexPageSize;
    settings.BlobBlockSize = header.BlobBlockSize;
    settings.LastAutoIncID = header.LastAutoIncID;
    return settings;
}

// Chooses where the rebuilt copy is made: in memory for an in-memory table, otherwise in the
// table's own directory or in the session's private directory, as the engine setting says. Each
// call opens a database that the caller must close with CloseDatabase, as OptimizeTable does on
// both its paths.
TOSPRAXDatabaseManager* TOSPRAXCursor::OpenRebuildDatabase()
{
    TOSPRAXSessionManager* session = SessionManager();
    if (FDatabaseManager->InMemory())
        return session->OpenDatabase("Memory", "Temp", false, true, false);
    if (EngineManager()->TempTablesInDatabase())
        return session->OpenDatabase(FDatabaseManager->Name(), FDatabaseManager->Directory(), false, true, false);
    return session->OpenDatabase(session->PrivateDirectory(), session->PrivateDirectory(), false, true, false);
}

// Entry j of AFieldMap is the source position for target field j + 1. A map of 1, 3 therefore
// fills target field 1 from source field 1 and target field 2 from source field 3.
void TOSPRAXCursor::CopyRecordFields(const uint8_t* ASourceRecord, TOSPRAXCursor* ATarget, uint8_t* ATargetRecord,
                                     const std::vector<uint16_t>& AFieldMap)
{
    // The BLOB calls below take a writable record buffer, so they work on a private copy and the
    // caller's record stays unchanged.
    std::vector<uint8_t> source(ASourceRecord, ASourceRecord + RecordBufferSize());
    std::vector<uint8_t> value;
    for (size_t j = 0; j < AFieldMap.size(); ++j) {
        const uint16_t targetPos = static_cast<uint16_t>(j + 1);
        const TOSPRAXFieldDefinition& field = *GetFieldDefinition(AFieldMap[j]);
        bool blank = true;
        // The first call passes no value buffer and only asks whether the field is blank. Blank
        // fields are written as null, which keeps them distinct from an empty or zero value.
        GetField(AFieldMap[j], source.data(), blank, nullptr);
        if (blank) {
            ATarget->PutField(targetPos, ATargetRecord, nullptr);
            continue;
        }
        if (field.DataType == fdtBlob) {
            int32_t size = 0;
            OpenBlob(AFieldMap[j], source.data(), TOSPRAXBlobBuffer::omRead, false, true, size);
            value.assign(size_t(size), 0);
            int32_t actual = 0;
            try {
                if (size > 0)
                    GetBlob(AFieldMap[j], source.data(), 0, value.data(), size, actual, false);
            } catch (...) {
                // The source BLOB is released on the failure path as well as the normal one. The
                // target BLOB stays open on purpose: the callers append the record first and then
                // call FreeAllBlobs on the target.
                FreeBlob(AFieldMap[j], source.data(), false, true);
                throw;
            }
            FreeBlob(AFieldMap[j], source.data(), false, true);
            int32_t newSize = 0;
            ATarget->OpenBlob(targetPos, ATargetRecord, TOSPRAXBlobBuffer::omReadWrite, false, true, newSize);
            if (actual > 0)
                ATarget->PutBlob(targetPos, ATargetRecord, 0, value.data(), actual, false);
            continue;
        }
        value.assign(size_t(field.DataSize) + 8, 0);
        GetField(AFieldMap[j], source.data(), blank, value.data());
        ATarget->PutField(targetPos, ATargetRecord, value.data());
    }
}

void TOSPRAXCursor::ReportProgress(int32_t ADone, int32_t ATotal, int32_t& ALastReported)
{
    if (!FOnProgress || ATotal <= 0)
        return;
    // The product is formed in 64 bits, since 30,000,000 records times 100 no longer fits in 32
    // bits.
    const int32_t percent = static_cast<int32_t>(int64_t(ADone) * 100 / ATotal);
    // Reports only when a full step has been gained. With a step of 10 and 20 last reported, 29
    // percent stays silent and 30 percent calls the handler.
    if (percent >= ALastReported + ProgressPercent()) {
        ALastReported = std::min(percent, 100);
        FOnProgress(static_cast<uint16_t>(ALastReported));
    }
}

int32_t TOSPRAXCursor::OptimizeTable(const std::string& AOptimizeIndexName, bool ASuppressBackups,
                                     bool ASendProgress)
{
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    return Operations().OptimizeTable(AOptimizeIndexName, ASuppressBackups, ASendProgress);
}

int32_t TOSPRAXLocalCursor::OptimizeTable(const std::string& AOptimizeIndexName, bool ASuppressBackups,
                                          bool /*ASendProgress*/)
{
    FCursor.CheckLocal();
    FCursor.OpenCursor();
    TOSPRAXDatabaseManager* temp = nullptr;
    TOSPRAXCursor* target = nullptr;
    std::string tempName;
    bool tempCreated = false;
    int32_t written = 0;
    int32_t lastReported = 0;
    try {
        // The active index decides the order in which GetNextRecord delivers records, and they are
        // appended in that order. This is how the chosen index becomes the physical order of the
        // new table.
        FCursor.SetIndexName(AOptimizeIndexName);
        temp = FCursor.OpenRebuildDatabase();
        target = new TOSPRAXCursor(temp);
        TOSPRAXFieldDefinitions fields;
        for (uint16_t position = 1; position <= FCursor.FFieldCount; ++position)
            fields.push_back(*FCursor.GetFieldDefinition(position));
        TOSPRAXIndexDefinitions indexes{};
        const uint8_t count = FCursor.IndexCount();
        // The loop includes both ends because slot 0 holds the primary index and the count covers
        // only the secondary ones. The text index has its own position and is fetched separately.
        for (uint8_t position = 0; position <= count; ++position)
            indexes[position] = FCursor.GetIndexDefinition(position);
        // An automatic primary index is not copied as a definition. An empty slot 0 leaves
        // CreateTable to set up the automatic record-ID key itself.
        if (FCursor.AutoPrimaryIndex())
            indexes[0] = TOSPRAXIndexDefinition{};
        indexes[TextIndexPos] = FCursor.GetIndexDefinition(TextIndexPos);
        tempName = temp->GetTempTableName();
        target->SetTableName(tempName);
        target->SetErrorTableName(FCursor.FTableName);
        target->SetTemporary(false);
        target->SetExclusive(true);
        target->CreateTable(FCursor.CopySettings(), true, fields, count, indexes, true);
        // Set only once CreateTable has succeeded, so the failure path deletes the temporary table
        // only if it was made. It is cleared after the swap, when the files no longer carry the
        // temporary name.
        tempCreated = true;
        // The records bring their own IDs, set by PutRecordID below, so the target must not assign
        // new ones. Triggers are off because these appends move existing records and are not new
        // insertions.
        target->SetSuppressRecordIDs(true);
        target->SetSuppressTriggers(true);
        target->SelectIndexPos(PhysicalOrderPos);
        std::vector<uint16_t> map(FCursor.FFieldCount);
        for (uint16_t position = 1; position <= FCursor.FFieldCount; ++position)
            map[position - 1u] = position;
        const int32_t total = FCursor.TotalRecordCount();
        const size_t size = size_t(FCursor.RecordBufferSize());
        std::vector<uint8_t> record(size, 0);
        std::vector<uint8_t> copy(size_t(target->RecordBufferSize()), 0);
        FCursor.SetToBegin();
        while (FCursor.GetNextRecord(record.data()) == 0) {
            target->InitRecord(copy.data());
            FCursor.CopyRecordFields(record.data(), target, copy.data(), map);
            FCursor.PutRecordID(FCursor.GetRecordID(record.data()), copy.data());
            target->AppendRecord(copy.data(), false, true, true, true, false);
            // Both cursors drop their BLOB buffers after each record; otherwise the buffers would
            // pile up over the whole table. The target's may go only after AppendRecord.
            target->FreeAllBlobs(false);
            FCursor.FreeAllBlobs(false);
            ++written;
            FCursor.ReportProgress(written, total, lastReported);
        }
        // The counters are carried over from the source, so that numbering continues from its last
        // values even if the highest numbered records were deleted.
        target->SetLastAutoIncID(FCursor.LastAutoIncID());
        target->SetLastRecordID(FCursor.LastRecordID());
        target->CloseCursor(false);
        FCursor.CloseCursor(false);
        FCursor.SwapInRebuiltTable(temp, tempName, ASuppressBackups);
        tempCreated = false;
    } catch (...) {
        // The order matters: both cursors close before the temporary table is deleted, and the
        // target object goes before the database it was built on.
        CloseQuietly(target);
        CloseQuietly(&FCursor);
        // The half-built copy is of no use: it goes, the source table was not touched.
        if (tempCreated)
            try {
                temp->DeleteTable(tempName);
            } catch (...) {
            }
        delete target;
        if (temp != nullptr)
            FCursor.SessionManager()->CloseDatabase(temp, true);
        throw;
    }
    delete target;
    FCursor.SessionManager()->CloseDatabase(temp, true);
    if (FCursor.FOnProgress && lastReported != 100)
        FCursor.FOnProgress(100);
    return written;
}

void TOSPRAXCursor::CopyTable(const std::string& ANewDatabaseName, const std::string& ANewTableName,
                              bool ACopyIndexes, bool ASendProgress, bool ACopyData)
{
    CheckTransaction();
    CheckOpen();
    Operations().CopyTable(ANewDatabaseName, ANewTableName, ACopyIndexes, ASendProgress, ACopyData);
}

void TOSPRAXLocalCursor::CopyTable(const std::string& ANewDatabaseName, const std::string& ANewTableName,
                                   bool ACopyIndexes, bool /*ASendProgress*/, bool ACopyData)
{
    TOSPRAXSessionManager* session = FCursor.SessionManager();
    // The read lock is held for the whole copy, so that record count, records and BLOBs belong
    // together. Both the normal and the failure path release it last.
    FCursor.ReadLockTable();
    TOSPRAXDatabaseManager* database = nullptr;
    TOSPRAXCursor* target = nullptr;
    try {
        std::string name = ANewDatabaseName;
        // Trailing separators are cut off before the name is compared or opened, so "sales//" and
        // "sales" mean the same database.
        while (!name.empty() && (name.back() == '\\' || name.back() == '/'))
            name.pop_back();
        if (session->IsServer()) {
            if (name.empty())
                name = FCursor.FDatabaseManager->Name();
            std::string path;
            session->DoGetPath(name, path);
            int32_t rights = 0;
            session->DoGetRights(name, rights);
            database = session->OpenDatabase(name, path, false, true, false);
            database->SetServerRights(rights);
            // The rights are checked after the database has been opened and assigned, so a refusal
            // still reaches the catch block with a pointer it can close.
            session->DoCheckRights(database, 4);
        } else if (name.empty()) {
            database = session->OpenDatabase(FCursor.FDatabaseManager->Name(),
                                             FCursor.FDatabaseManager->Directory(), false, true, false);
        } else if (IsMemoryDirectory(name)) {
            std::string path;
            session->DoGetPath(name, path);
            database = session->OpenDatabase(name, path, false, true, false);
        } else
            database = session->OpenDatabase(name, name, false, true, false);

        target = new TOSPRAXCursor(database);
        TOSPRAXFieldDefinitions fields;
        std::vector<uint16_t> map;
        for (uint16_t position = 1; position <= FCursor.FFieldCount; ++position) {
            TOSPRAXFieldDefinition field = *FCursor.GetFieldDefinition(position);
            // Hidden fields are left out and the rest are numbered without gaps. If field 2 of
            // three is hidden, the map becomes 1, 3 and source field 3 gets FieldNum 2.
            if (field.Hidden)
                continue;
            // An expression field becomes an ordinary stored field in the copy. Its value is
            // calculated from the source record before the fields are copied.
            field.ExpressionField = false;
            field.ExpressionTokens = nullptr;
            field.FieldOrigin.clear();
            field.FieldDatabaseOrigin.clear();
            field.FieldNum = static_cast<uint16_t>(fields.size() + 1);
            fields.push_back(field);
            map.push_back(position);
        }
        TOSPRAXIndexDefinitions indexes{};
        uint8_t copied = 0;
        if (ACopyIndexes) {
            // An index is copied when every key field is a pseudo field or a field of this cursor. A primary index
            // that cannot be copied leaves slot 0 to the automatic record-ID key, never to a secondary index.
            const auto copyable = [&](const TOSPRAXIndexDefinition& ADefinition) {
                for (uint16_t key : ADefinition.KeyFields) {
                    if (key == 0)
                        break;
                    // Key numbers from 65534 up are the pseudo fields. With five fields, key 7
                    // rejects the index while 65534 passes.
                    if (key < 65534 && key > FCursor.FFieldCount)
                        return false;
                }
                return true;
            };
            const uint8_t count = FCursor.IndexCount();
            int32_t next = 1;
            if (!FCursor.AutoPrimaryIndex() && copyable(FCursor.GetIndexDefinition(0)))
                indexes[0] = FCursor.GetIndexDefinition(0);
            // Copied indexes close up: if 1 and 3 of three can be copied, they take slots 1 and 2
            // and the count becomes 2. Slot 0 is not part of that count.
            for (uint8_t position = 1; position <= count; ++position)
                if (copyable(FCursor.GetIndexDefinition(position)))
                    indexes[size_t(next++)] = FCursor.GetIndexDefinition(position);
            copied = static_cast<uint8_t>(next - 1);
            indexes[TextIndexPos] = FCursor.GetIndexDefinition(TextIndexPos);
        }
        target->SetTableName(ANewTableName);
        target->SetErrorTableName(FCursor.FTableName);
        target->SetExclusive(true);
        target->CreateTable(FCursor.CopySettings(), true, fields, copied, indexes, ACopyData);
        if (ACopyData) {
            target->SetSuppressRecordIDs(true);
            target->SetSuppressTriggers(true);
            target->SelectIndexPos(PhysicalOrderPos);
            const int32_t total = FCursor.PhysicalRecordsUsed();
            const size_t size = size_t(FCursor.RecordBufferSize());
            std::vector<uint8_t> record(size, 0);
            std::vector<uint8_t> copy(
                size_t(target->RecordBufferSize()), 0);
            int32_t lastReported = 0;
            // Walks the physical record numbers from 1, not an index, so the copy keeps the
            // source's physical order. Slots that are not active are skipped but still count as
            // progress.
            for (int32_t number = 1; number <= total; ++number) {
                std::fill(record.begin(), record.end(), 0);
                if (!FCursor.ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), true))
                    FCursor.RaiseCursorError(OSPRAX_READERR);
                if (FCursor.GetRecordStatus(record.data()) == rsActive) {
                    // The record number is placed in the buffer before the expression fields are
                    // calculated from that buffer.
                    FCursor.PutRecordNo(number, record.data());
                    FCursor.CalculateExpressionFields(record.data());
                    target->InitRecord(copy.data());
                    FCursor.CopyRecordFields(record.data(), target, copy.data(), map);
                    FCursor.PutRecordID(FCursor.GetRecordID(record.data()), copy.data());
                    // The stored hash travels with the record here, whereas OptimizeTable does not
                    // set it and passes a different third argument to AppendRecord.
                    FCursor.PutRecordHash(FCursor.GetRecordHash(record.data()), copy.data());
                    target->AppendRecord(copy.data(), false, false, true, true, false);
                    target->FreeAllBlobs(false);
                    FCursor.FreeAllBlobs(false);
                }
                FCursor.ReportProgress(number, total, lastReported);
            }
            if (FCursor.FOnProgress && lastReported != 100)
                FCursor.FOnProgress(100);
            target->SetLastAutoIncID(FCursor.LastAutoIncID());
            target->SetLastRecordID(FCursor.LastRecordID());
            target->CloseCursor(false);
        }
    } catch (...) {
        CloseQuietly(target);
        delete target;
        if (database != nullptr)
            session->CloseDatabase(database, true);
        FCursor.ReadUnlockTable();
        throw;
    }
    delete target;
    session->CloseDatabase(database, true);
    FCursor.ReadUnlockTable();
}

// ---- BLOB space -----------------------------------------------------------------------------------------------------

int64_t TOSPRAXCursor::GetBlobSpaceUsed()
{
    CheckOpen();
    CheckLocal();
    if (BlobFieldCount() == 0)
        return 0;
    TOSPRAXReadAccess access(this);
    const int64_t blockSize = BlobBlockSize();
    // Usable bytes per block, as opposed to the full block size. The first decides how many blocks
    // a BLOB needs, the second how much space they take.
    const int32_t room = BlobBlockBufferSize();
    std::vector<const TOSPRAXFieldDefinition*> blobs;
    for (const TOSPRAXFieldDefinition& field : FPhysicalFields)
        if (field.DataType == fdtBlob)
            blobs.push_back(&field);
    std::vector<uint8_t> record(size_t(PhysicalRecordSize()), 0);
    int64_t used = 0;
    const int32_t records = PhysicalRecordsUsed();
    for (int32_t number = 1; number <= records; ++number) {
        if (!ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), false))
            RaiseCursorError(OSPRAX_READERR);
        for (const TOSPRAXFieldDefinition* field : blobs) {
            const int32_t first = GetLEInt32(record.data() + field->Offset + 1);
            // In the physical record a flag byte comes first, followed by the number of the first
            // block in four bytes, little-endian. A zero flag or a number below 1 means that the
            // field has no blocks.
            if (record[field->Offset] == 0 || first <= 0)
                continue;
            TOSPRAXBlock* block = nullptr;
            if (!GetBlock(first, false, 0, block))
                RaiseCursorError(OSPRAX_READERR);
            const int32_t total = block->GetTotalLength();
            PutBlock(block);
            // Only the first block is read, because it holds the total length, and the number of
            // blocks is rounded up. With room for 500 bytes, a BLOB of 1200 needs 2 full blocks
            // and 1 partial one, so 3 block sizes are added.
            used += (total / room + (total % room != 0 ? 1 : 0)) * blockSize;
        }
    }
    // The free-block chain.
    const int32_t end = PhysicalBlocksUsed() + 1;
    int32_t next = GetNextFreeBlockNumber();
    int32_t guard = 0;
    // The chain ends at 0 or at the number just past the last used block. The guard stops a chain
    // that loops: with 10 blocks in use, at most 11 are visited.
    while (next != 0 && next != end && guard++ <= PhysicalBlocksUsed()) {
        TOSPRAXBlock* block = nullptr;
        if (!GetBlock(next, false, 0, block))
            RaiseCursorError(OSPRAX_READERR);
        used += blockSize;
        // The link must be read before PutBlock hands the block back.
        next = block->GetNextNumber();
        PutBlock(block);
    }
    return used;
}

} // namespace osprax
