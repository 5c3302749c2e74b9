// ISAM engine backup and restore of a database's tables: the backup file (header, table list, a section of copy
// streams per table), its description, and a restore that writes every table under a private name and gives the
// tables their names only when all of them are written.
#include <cstdio>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_dbops.h"
#include "osprax/storage/ospraxen_journal.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// Stored as a 64-bit field straight after the 16 signature bytes. ReadBackupHeader steps over it,
// so its width matters to the reader: the date follows at byte 24 and the description at byte 32.
constexpr int64_t BackupVersion = 45000;

std::string NowText()
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    DecodeDateTime(MillisecondsToDateTime(NowMilliseconds(true)), year, month, day, hour, minute, second,
                   millisecond);
    // The formatted text takes 19 characters plus the terminator for a four-digit year, so 32
    // bytes leave room to spare. Milliseconds are decoded only because the call returns them; they
    // are not printed.
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

std::string MessageOf(const std::exception& AE)
{
    return UnicodeToAnsi(ExceptionMessage(AE));
}

void WriteInt32(TOSPRAXEngineFile& AFile, int32_t AValue)
{
    uint8_t bytes[4];
    PutLEInt32(bytes, AValue);
    AFile.Write(bytes, 4);
}

// Low word first, then high word, each little-endian, so the file reads the same on any host. The
// value 45000 (0xAFC8) becomes the bytes C8 AF 00 00 00 00 00 00.
void WriteInt64(TOSPRAXEngineFile& AFile, int64_t AValue)
{
    uint8_t bytes[8];
    PutLEInt32(bytes, static_cast<int32_t>(AValue));
    // Shifting the unsigned form brings in zero bits, which keeps the shift well defined for
    // negative values too.
    PutLEInt32(bytes + 4, static_cast<int32_t>(static_cast<uint64_t>(AValue) >> 32));
    AFile.Write(bytes, 8);
}

int32_t ReadInt32(TOSPRAXEngineFile& AFile)
{
    uint8_t bytes[4];
    // The last argument is false here and true for the signature read, where the caller itself
    // compares the returned count with 16.
    AFile.Read(bytes, 4, false);
    return GetLEInt32(bytes);
}

int64_t ReadInt64(TOSPRAXEngineFile& AFile)
{
    uint8_t bytes[8];
    AFile.Read(bytes, 8, false);
    // Each half goes through uint32_t before it is widened. Without that, a low word of FF FF FF
    // FF would arrive as -1, and its sign bits would overwrite the whole upper half when the two
    // are joined.
    return static_cast<int64_t>(uint64_t(uint32_t(GetLEInt32(bytes))) | uint64_t(uint32_t(GetLEInt32(bytes + 4))) << 32);
}

// Backup sections hold bare file names, so a backup can be restored into a directory other than
// the one it was taken from. The part after the last '/' is kept; a name without one comes back
// whole.
std::string FileNamePart(const std::string& AName)
{
    const std::string name = ConvertSlashesToBackslashes(AName);
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The header up to the table names; 12036 for a file that is not a backup.
void ReadBackupHeader(TOSPRAXEngineManager* AManager, TOSPRAXEngineFile& AFile, const std::string& ABackupName,
                      std::string& ADescription, double& ADateTime, std::vector<std::string>& ATables)
{
    // Either the manager's own signature or the default one is accepted, so a manager with a
    // custom signature still reads backups written under the default. A file shorter than 16 bytes
    // is refused by the same test.
    TMD5Digest signature;
    if (AFile.Read(signature.Bytes, 16, true) != 16 ||
        (!MD5DigestsEqual(signature, AManager->SignatureDigest()) &&
         !MD5DigestsEqual(signature, DefaultSignatureDigest())))
        AManager->RaiseError(OSPRAX_BADSIGNATURE, {.TableName = ABackupName});
    // Read only to move past the version field; the value has no effect on how the rest is parsed.
    ReadInt64(AFile);
    uint8_t bytes[8];
    AFile.Read(bytes, 8, false);
    ADateTime = GetLEDouble(bytes);
    AFile.ReadString(ADescription, false);
    // The count comes from the file, so it is bounded by the bytes left before the loop trusts it.
    // With 40 bytes remaining, a count of 41 cannot be genuine and is refused instead of driving
    // the loop.
    const int32_t count = ReadInt32(AFile);
    // Every name takes at least its length byte.
    if (count < 0 || count > AFile.GetSize() - AFile.GetPos())
        AManager->RaiseError(OSPRAX_BADSIGNATURE, {.TableName = ABackupName});
    ATables.clear();
    for (int32_t i = 0; i < count; ++i) {
        std::string name;
        AFile.ReadString(name, false);
        ATables.push_back(name);
    }
}

// A file name taken from a backup: a bare name with the expected extension, nothing that leaves the directory.
bool SafeBackupFileName(const std::string& AName, const std::string& AExtension)
{
    // Refusing slashes and the colon rules out paths and drive prefixes. The ".." test looks
    // anywhere in the name, so even a harmless "a..b" is turned down.
    if (AName.empty() || AName.find_first_of("/\\:") != std::string::npos || AName.find("..") != std::string::npos)
        return false;
    // The cast to uint8_t matters where char is signed: bytes from 0x80 up would otherwise compare
    // as negative and be taken for control characters, refusing names with non-ASCII letters.
    for (const char c : AName)
        if (static_cast<uint8_t>(c) < ' ')
            return false;
    // The name must be strictly longer than the extension, so a bare extension with no table name
    // before it fails. This also keeps the substr start within range. Letter case of the extension
    // is ignored.
    return AName.size() > AExtension.size() &&
           CompareTextNoCase(AName.substr(AName.size() - AExtension.size()), AExtension) == 0;
}

} // namespace

// ---- Backup -------------------------------------------------------------------------------------------------------

bool TOSPRAXDatabaseManager::Backup(const std::string& ABackupName, const std::string& ABackupDescription,
                                    uint8_t ACompression, const std::vector<std::string>& ABackupTables,
                                    bool ASendProgress, bool ASendLog)
{
    return FOperations->Backup(ABackupName, ABackupDescription, ACompression, ABackupTables, ASendProgress, ASendLog);
}

// Returns false for a std::exception raised once the outer try is entered, with the reason in the
// log. CheckTransaction runs before that try, so its exceptions reach the caller directly. The
// nesting mirrors the order of acquisition: database lock, backup file, then one table at a time,
// each level undoing its own step before passing the error on.
bool TOSPRAXDatabaseManager::LocalBackup(const std::string& ABackupName, const std::string& ABackupDescription,
                                         uint8_t ACompression, const std::vector<std::string>& ABackupTables)
{
    TOSPRAXEngineManager* manager = EngineManager();
    CheckTransaction();
    DoLog("Backup of database " + ProperDatabaseName() + " started at " + NowText());
    try {
        // Taken outside the inner try, so a failed lock is never followed by an unlock. Without a
        // lock manager both steps are left out.
        if (FLockManager != nullptr)
            FLockManager->TransLockDatabase();
        try {
            TOSPRAXEngineFile backup(manager);
            backup.SetFileName(ABackupName);
            // Creation stands before the try that deletes the file, so a failure to create it
            // deletes nothing.
            backup.CreateFile();
            DoLog("Backup file " + ABackupName + " created");
            try {
                // Extensions are stripped once here, so callers may pass names with or without
                // them and the header and OpenTable see the same bare form.
                std::vector<std::string> names;
                for (const std::string& table : ABackupTables)
                    names.push_back(RemoveFileExtension(table, manager->DataExtension()));
                backup.Write(manager->SignatureDigest().Bytes, 16);
                WriteInt64(backup, BackupVersion);
                uint8_t bytes[8];
                PutLEDouble(bytes, MillisecondsToDateTime(NowMilliseconds(true)));
                backup.Write(bytes, 8);
                backup.WriteString(ABackupDescription);
                // The count must equal the number of sections that follow: restore loops over the
                // header names and reads one section for each, with no end marker to stop it.
                WriteInt32(backup, static_cast<int32_t>(names.size()));
                for (const std::string& name : names)
                    backup.WriteString(name);
                const TOSPRAXCopyFileEvent progress = [this](const std::string& AFileName, uint16_t APercentDone) {
                    DoSteppedProgress(AFileName, APercentDone);
                };
                for (const std::string& name : names) {
                    DoLog("Starting backup of table " + name);
                    TOSPRAXTableManager* table = OpenTable(name, name, false, false, false, false, false, true);
                    // The read lock keeps writers of other sessions and processes, whose edits outside a
                    // transaction the database's transaction range does not stop, from changing the files while
                    // they are copied.
                    bool readLocked = false;
                    try {
                        table->ReadLockTable();
                        readLocked = true;
                        // Writes one file as name, size and copy stream. The data file alone
                        // carries the BLOB field count between name and size, because a reader
                        // must know before the section ends whether a third file follows the
                        // index.
                        const auto copy = [&](TOSPRAXBufferedFile* AFile, const char* AKind) {
                            backup.WriteString(FileNamePart(AFile->FileName()));
                            if (AFile == table->DataFile())
                                WriteInt32(backup, table->GetBlobFieldCount());
                            // The recorded size is that of the original file, not of the stream
                            // after compression. The read lock keeps it true between this call and
                            // the end of the copy.
                            const int64_t size = AFile->GetSize();
                            WriteInt64(backup, size);
                            DoLog("Backing up table " + name + " (" + AKind + ") " + std::to_string(size) +
                                  " bytes");
                            AFile->CopyTo(&backup, ACompression, progress, ProgressPercent());
                        };
                        // Data, index and BLOBs must stay in this order; restore reads them by
                        // position and has no type mark to tell them apart.
                        copy(table->DataFile(), "data");
                        copy(table->IndexFile(), "index");
                        if (table->GetBlobFieldCount() > 0)
                            copy(table->BlobFile(), "BLOBs");
                    } catch (...) {
                        if (readLocked)
                            table->ReadUnlockTable();
                        CloseTable(table, false, false, false, false);
                        throw;
                    }
                    table->ReadUnlockTable();
                    CloseTable(table, false, false, false, false);
                    DoLog("Backup of table " + name + " completed");
                }
                // Flushed inside the try, so a write error that only shows up here still leads to
                // the incomplete file being deleted.
                backup.Flush();
            } catch (...) {
                // Closed before deletion, since some platforms refuse to delete a file that is
                // open.
                backup.CloseFile();
                backup.DeleteFile();
                throw;
            }
            backup.CloseFile();
        } catch (...) {
            if (FLockManager != nullptr)
                FLockManager->TransUnlockDatabase();
            throw;
        }
        if (FLockManager != nullptr)
            FLockManager->TransUnlockDatabase();
    } catch (const std::exception& e) {
        DoLog("Error during backup of database " + ProperDatabaseName() + " - " + MessageOf(e));
        return false;
    }
    DoLog("Backup of database " + ProperDatabaseName() + " completed at " + NowText());
    return true;
}

bool TOSPRAXDatabaseManager::BackupInfo(const std::string& ABackupName, std::string& ABackupDescription,
                                        double& ABackupDateTime, std::vector<std::string>& ABackupTables)
{
    return FOperations->BackupInfo(ABackupName, ABackupDescription, ABackupDateTime, ABackupTables);
}

// Reads only the header, so the cost does not depend on the size of the tables. On false the table
// list is empty, but the description and date may already have been overwritten, because they are
// read before the count and names.
bool TOSPRAXDatabaseManager::LocalBackupInfo(const std::string& ABackupName, std::string& ABackupDescription,
                                             double& ABackupDateTime, std::vector<std::string>& ABackupTables)
{
    ABackupTables.clear();
    TOSPRAXEngineFile backup(EngineManager());
    backup.SetFileName(ABackupName);
    backup.SetExclusive(true);
    backup.SetReadOnly(true);
    try {
        backup.OpenFile();
        ReadBackupHeader(EngineManager(), backup, ABackupName, ABackupDescription, ABackupDateTime, ABackupTables);
    } catch (const std::exception&) {
        ABackupTables.clear();
        return false;
    }
    return true;
}

// ---- Restore ------------------------------------------------------------------------------------------------------

bool TOSPRAXDatabaseManager::Restore(const std::string& ABackupName, const std::vector<std::string>& ABackupTables,
                                     bool ASendProgress, bool ASendLog)
{
    return FOperations->Restore(ABackupName, ABackupTables, ASendProgress, ASendLog);
}

// Works in two phases: first every chosen file is written beside the old ones under a private
// name, then all are renamed together. Until the renames begin, a bad or truncated backup costs
// only temporary files. As in LocalBackup, exceptions from CheckTransaction pass to the caller,
// while later std::exceptions give false and a log line.
bool TOSPRAXDatabaseManager::LocalRestore(const std::string& ABackupName,
                                          const std::vector<std::string>& ABackupTables)
{
    TOSPRAXEngineManager* manager = EngineManager();
    const bool inMemory = InMemory();
    CheckTransaction();
    DoLog("Restore of database " + ProperDatabaseName() + " started at " + NowText());
    // The files written so far under private names, with the names they are to take.
    struct TPending {
        std::string Temporary;
        std::string Final;
        std::string Aside; // the old file, moved out of the way during the renames
        bool Renamed = false;
    };
    std::vector<TPending> pending;
    std::vector<std::string> restoredTables;
    // Runs only on the error path. A file marked Renamed no longer exists under its temporary
    // name, so it is passed over; the rename rollback clears the mark to have such files deleted
    // here as well.
    const auto removeTemporaries = [&]() {
        for (const TPending& file : pending)
            if (!file.Renamed)
                manager->DeleteFile(file.Temporary, inMemory);
    };
    try {
        if (FLockManager != nullptr)
            FLockManager->TransLockDatabase();
        try {
            TOSPRAXEngineFile backup(manager);
            backup.SetFileName(ABackupName);
            backup.SetExclusive(true);
            backup.SetReadOnly(true);
            // The backup is opened before the database write lock is asked for, so a missing or
            // unreadable file fails without ever taking that lock.
            backup.OpenFile();
            DoLog("Backup file " + ABackupName + " read");
            if (FLockManager != nullptr)
                FLockManager->TransWriteLockDatabase();
            try {
                std::string description;
                double dateTime = 0;
                std::vector<std::string> names;
                ReadBackupHeader(manager, backup, ABackupName, description, dateTime, names);
                const TOSPRAXCopyFileEvent progress = [this](const std::string& AFileName, uint16_t APercentDone) {
                    DoSteppedProgress(AFileName, APercentDone);
                };
                // File names are appended with no separator in between, so the directory must be
                // empty or already end in one.
                const std::string directory = FDirectory;
                const auto restoreFile = [&](const std::string& AFileName, int64_t ASize, const std::string& ATable,
                                             const char* AKind) {
                    TPending file;
                    file.Final = directory + AFileName;
                    // Staying in the same directory lets the final step be a plain rename, not a
                    // copy across volumes. For orders.dat in process 4711 the name is
                    // .orders.dat.4711.rst, and the process number keeps two processes from
                    // sharing it.
                    file.Temporary = directory + "." + AFileName + "." + std::to_string(GetProcessIDValue()) + ".rst";
                    DoLog("Restoring table " + ATable + " (" + AKind + ") " + std::to_string(ASize) + " bytes");
                    TOSPRAXEngineFile target(manager);
                    target.SetFileName(file.Temporary);
                    target.SetInMemory(inMemory);
                    target.CreateFile();
                    // Listed as soon as the file exists and before any data is copied, so a failed
                    // copy is cleaned up too. A file that could not be created is never listed.
                    pending.push_back(file);
                    try {
                        target.CopyFrom(&backup, ASize, progress, ProgressPercent());
                        target.Flush();
                    } catch (...) {
                        // The handle must be closed before the error travels on, because the outer
                        // handler deletes this file by name.
                        target.CloseFile();
                        throw;
                    }
                    target.CloseFile();
                };
                // Names from the backup are joined to the database directory, so each name of a
                // restored file passes this check before restoreFile uses it.
                const auto checkName = [&](const std::string& AName, const std::string& AExtension) {
                    if (!SafeBackupFileName(AName, AExtension))
                        manager->RaiseError(OSPRAX_BADSIGNATURE, {.TableName = ABackupName});
                };
                // The header names serve only as a section count here; the table is identified by
                // the data file name inside its own section.
                for (size_t section = 0; section < names.size(); ++section) {
                    std::string dataName;
                    backup.ReadString(dataName, false);
                    const int32_t blobFields = ReadInt32(backup);
                    const int64_t dataSize = ReadInt64(backup);
                    checkName(dataName, manager->DataExtension());
                    const std::string tableName = RemoveFileExtension(dataName, manager->DataExtension());
                    // Matching ignores case and any data extension in the caller's list. The
                    // caller's spelling is kept for the log, while the files take the spelling in
                    // the backup. An empty list selects nothing: every section is skipped and the
                    // result is still true.
                    std::string selected;
                    for (const std::string& entry : ABackupTables)
                        if (CompareTextNoCase(RemoveFileExtension(entry, manager->DataExtension()), tableName) == 0)
                            selected = RemoveFileExtension(entry, manager->DataExtension());
                    if (dataSize < 0 || blobFields < 0)
                        manager->RaiseError(OSPRAX_BADSIGNATURE, {.TableName = ABackupName});
                    if (selected.empty()) {
                        // A skipped section must be walked in full, since the next one starts
                        // where it ends. The stored size describes the original file and the
                        // stream may be compressed, so SkipFrom does the stepping instead of a
                        // jump ahead by that number.
                        backup.SkipFrom(&backup, dataSize);
                        std::string name;
                        backup.ReadString(name, false);
                        backup.SkipFrom(&backup, ReadInt64(backup));
                        // Same test as the writer used: a BLOB part is present exactly when the
                        // count is above zero. Misjudging it would make the next section start in
                        // the wrong place.
                        if (blobFields > 0) {
                            backup.ReadString(name, false);
                            backup.SkipFrom(&backup, ReadInt64(backup));
                        }
                        continue;
                    }
                    DoLog("Starting restore of table " + selected);
                    // Keeps the name as the backup's file has it, because the journal and redo
                    // steps further down look up files by this name.
                    restoredTables.push_back(tableName);
                    restoreFile(dataName, dataSize, selected, "data");
                    std::string indexName;
                    backup.ReadString(indexName, false);
                    checkName(indexName, manager->IndexExtension());
                    restoreFile(indexName, ReadInt64(backup), selected, "indexes");
                    if (blobFields > 0) {
                        std::string blobName;
                        backup.ReadString(blobName, false);
                        checkName(blobName, manager->BlobExtension());
                        restoreFile(blobName, ReadInt64(backup), selected, "BLOBs");
                    }
                    DoLog("Restore of table " + selected + " completed");
                }
                // Every table is written: a pending journal of an old table is settled (the old files go anyway,
                // but a master journal may still speak for other tables), idle managers let go of the old files,
                // and then all files take their names, or none does.
                for (const std::string& table : restoredTables) {
                    // In-memory tables skip the journal lookup. This has to come before the
                    // renames, while the old files a journal refers to are still in place.
                    if (!inMemory && JournalExists(directory, table, manager->DataExtension()))
                        RecoverJournal(manager, directory, table, false,
                                       [this](const std::string& ATable, bool ALock) {
                                           LockJournalTable(ATable, ALock);
                                       });
                    if (TOSPRAXTableManager* idle = FindTableManager(table))
                        if (idle->UseCount() == 0 && !idle->InTransaction())
                            FTableManagers.Delete(FTableManagers.Find(idle));
                }
                try {
                    // Two steps per file: the old file moves aside, then the new one takes its
                    // name. The old file is not deleted yet, so there is always something to put
                    // back if a later file fails.
                    for (TPending& file : pending) {
                        if (manager->FileExists(file.Final, inMemory, false)) {
                            const std::string aside = directory + "." + FileNamePart(file.Final) + "." +
                                                      std::to_string(GetProcessIDValue()) + ".old";
                            const int32_t moved = manager->RenameFile(file.Final, inMemory, aside);
                            // RenameFile reports failure as a negated error code, so -5 is raised
                            // as error 5.
                            if (moved < 0)
                                manager->RaiseError(static_cast<uint16_t>(-moved),
                                                    {.DatabaseName = ProperDatabaseName(),
                                                     .TableName = FileNamePart(file.Final)});
                            // Recorded only after the move has succeeded; the rollback treats a
                            // non-empty Aside as proof that an old file is waiting there.
                            file.Aside = aside;
                        }
                        const int32_t renamed = manager->RenameFile(file.Temporary, inMemory, file.Final);
                        if (renamed < 0)
                            manager->RaiseError(static_cast<uint16_t>(-renamed),
                                                {.DatabaseName = ProperDatabaseName(),
                                                 .TableName = FileNamePart(file.Final)});
                        file.Renamed = true;
                    }
                } catch (...) {
                    // Undoes the work in reverse. For each file the new one must leave the final
                    // name before the old one can return to it. If the second of three files moved
                    // its old copy aside but then failed, it only gets that copy back, the first
                    // is undone in both steps, and the third, never reached, is left alone.
                    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
                        if (it->Renamed) {
                            manager->RenameFile(it->Final, inMemory, it->Temporary);
                            // Cleared so that removeTemporaries deletes the file, which is back
                            // under its temporary name.
                            it->Renamed = false;
                        }
                        if (!it->Aside.empty())
                            manager->RenameFile(it->Aside, inMemory, it->Final);
                    }
                    throw;
                }
                // Reached only when every rename has succeeded. From here on the old contents
                // cannot be brought back.
                for (const TPending& file : pending)
                    if (!file.Aside.empty())
                        manager->DeleteFile(file.Aside, inMemory);
                if (!inMemory) {
                    // An empty directory means the current one, which the call needs spelled out
                    // as a path.
                    SyncDirectory(directory.empty() ? std::string(".") : directory);
                    // The old files' redo records go with them (each record also names the file it was for).
                    for (const std::string& table : restoredTables)
                        ForgetRedoLogRecords(manager, directory, table);
                }
            } catch (...) {
                // Temporary files are removed while the write lock is still held; the locks are
                // then released in the reverse of the order they were taken.
                removeTemporaries();
                if (FLockManager != nullptr)
                    FLockManager->TransWriteUnlockDatabase();
                throw;
            }
            if (FLockManager != nullptr)
                FLockManager->TransWriteUnlockDatabase();
        } catch (...) {
            // Also covers failures to open the backup or to obtain the write lock, where only this
            // first lock is held.
            if (FLockManager != nullptr)
                FLockManager->TransUnlockDatabase();
            throw;
        }
        if (FLockManager != nullptr)
            FLockManager->TransUnlockDatabase();
    } catch (const std::exception& e) {
        DoLog("Error during restore of database " + ProperDatabaseName() + " - " + MessageOf(e));
        return false;
    }
    DoLog("Restore of database " + ProperDatabaseName() + " completed at " + NowText());
    return true;
}

} // namespace osprax
