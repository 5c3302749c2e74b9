// BACKUP DATABASE and RESTORE DATABASE: the backup file written whole before it takes its name, and tables restored
// beside themselves and swapped in together.
#include "hlv/db/ddl/hlvlocalbackup.h"

#include <cstring>

#include "foundation/cvnosfile.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocalstore.h"
#include "hlv/storage/hlvbackupfile.h"
#include "hlv/storage/hlvdbfiles.h"
#include "hlv/storage/hlvpublish.h"
#include "hlv/storage/hlvtablefile.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// Ends in an exception, so callers need no return after it. The HLV_ERROR_BACKUP code matters as
// well: BackupDatabase tests for it to tell an error already worded for the backup from one it
// still has to wrap.
[[noreturn]] void RaiseBackupError(THLVLocalDatabaseManager& ADatabase, const String& AReason)
{
    RaiseError(HLV_ERROR_BACKUP, HLV_MSG_BACKUP, {u"database", ADatabase.Database()->GetName(), AReason});
}

[[noreturn]] void RaiseRestoreError(THLVLocalDatabaseManager& ADatabase, const String& AReason)
{
    RaiseError(HLV_ERROR_RESTORE, HLV_MSG_RESTORE, {u"database", ADatabase.Database()->GetName(), AReason});
}

// Sets the fields that describe the backup as a whole. The catalog image and the table entries are
// left to the caller, which must add them before the header is written.
void FillHeaderStart(THLVStoreFileHeader& AHeader, THLVLocalSessionManager& ASession,
                     THLVLocalDatabaseManager& ADatabase, const String& ADescription, int32_t ACompression)
{
    AHeader.Signature.Assign(ASession.Settings().SignatureDigest());
    AHeader.Description = ADescription;
    AHeader.DatabaseName = ADatabase.Database()->GetName();
    // A system database is recorded with an empty path.
    AHeader.DatabasePath = ADatabase.Database()->SystemObject() ? String() : ADatabase.Database()->Path();
    AHeader.CreatedOn = GetCurrentTimeStamp(false);
    AHeader.CreatedBy = ASession.GetCurrentUserName();
    AHeader.CompressionLevel = ACompression;
}

// Writes the header size and the header at the start of the file; a short write is AError.
void WriteHeader(THLVStream& AFile, THLVStoreFileHeader& AHeader, int32_t ACharacterSet,
                 const std::function<void()>& AError)
{
    THLVMemoryStream bytes(ACharacterSet);
    AHeader.Save(bytes);
    // Seeking to the start lets the same function write the header a second time over the first.
    // The layout is a 4-byte length and then the header itself, so a 200-byte header takes the
    // first 204 bytes of the file.
    AFile.SetPosition(0);
    const auto size = static_cast<int32_t>(bytes.Size());
    if (AFile.WriteInteger(size) != 4 || AFile.Write(bytes.Memory(), size) != size)
        AError();
}

} // namespace

// Strips blanks, tabs and line ends from both ends and leaves those inside the name alone: "
// Daily run\r\n" becomes "Daily run". Both loops stop when the two indexes meet, so a name of
// blanks alone gives an empty string.
String TrimStoreFileName(const String& AName)
{
    size_t first = 0;
    size_t last = AName.size();
    while (first < last && (AName[first] == u' ' || AName[first] == u'\r' || AName[first] == u'\n' ||
                            AName[first] == u'\t'))
        ++first;
    while (last > first && (AName[last - 1] == u' ' || AName[last - 1] == u'\r' || AName[last - 1] == u'\n' ||
                            AName[last - 1] == u'\t'))
        --last;
    return AName.substr(first, last - first);
}

// Checks the login, then that the database exists, then the privilege, and opens the database
// last. A constructor that throws gets no destructor call, so with Open at the end a refused check
// leaves nothing to close.
THLVDatabaseScope::THLVDatabaseScope(THLVLocalSessionManager& ASession, const String& AName, int32_t APrivilege,
                                     const String& AText, THLVLockType ALockType)
    : Session(ASession)
{
    ASession.CheckLoggedIn(AText);
    THLVDatabaseContainer* container = ASession.FindDatabase(AName);
    // A database the user may not see raises the same error as one that does not exist, so the
    // message does not reveal that it is there.
    if (container == nullptr || (!ASession.IsSystemUser() && !container->ObjectVisible(ASession.CurrentUser())))
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"database", AName});
    if (!ASession.IsSystemUser())
        container->CheckSystemObject();
    ASession.CheckUserPrivilege(container, APrivilege, AText);
    THLVLocalDatabaseManager* database = ASession.GetDatabaseManager(container);
    database->Open(ALockType);
    Database = database;
}

THLVDatabaseScope::~THLVDatabaseScope()
{
    // An exception leaving a destructor would end the process, and this one may run while another
    // error is already unwinding, so a failing Close is dropped.
    try {
        Database->Close(false);
    } catch (...) {
    }
}

THLVStoreScope::THLVStoreScope(THLVLocalSessionManager& ASession, const String& AName, int32_t APrivilege,
                               const String& AText)
    : Session(ASession), Store(static_cast<THLVLocalStoreManager*>(ASession.OpenStore(AName, ltShared, true)))
{
    // The privilege can be checked only once the store is open. If the check fails the destructor
    // will not run, so the store is closed here before the error goes on.
    try {
        ASession.CheckUserPrivilege(Store->Store(), APrivilege, AText);
    } catch (...) {
        THLVStoreManager* store = Store;
        Session.CloseStore(store);
        throw;
    }
}

THLVStoreScope::~THLVStoreScope()
{
    THLVStoreManager* store = Store;
    try {
        Session.CloseStore(store);
    } catch (...) {
    }
}

// Names the tables to the database and then locks them as one set. With no tables it returns
// before either step and Locked is not set, which is how a backup of the catalog alone runs
// without table locks.
THLVTransactionLocks::THLVTransactionLocks(THLVLocalDatabaseManager& ADatabase,
                                           const std::vector<THLVBaseTable*>& ATables)
    : Database(ADatabase)
{
    if (ATables.empty())
        return;
    TStringArray names;
    for (THLVBaseTable* table : ATables)
        names.push_back(table->GetName());
    ADatabase.SetTransactionTables(names);
    try {
        ADatabase.LockTransactionTables(ltTransaction, -1);
    } catch (...) {
        // The list of names was set before the lock was tried, so a failed lock has to take it
        // back; the destructor does not run for a half-built object.
        ADatabase.ClearTransactionTables();
        throw;
    }
    Locked = true;
}

THLVTransactionLocks::~THLVTransactionLocks()
{
    try {
        if (Locked)
            Database.UnlockTransactionTables(ltTransaction);
    } catch (...) {
    }
    // Stands outside the try so that the list of names is cleared even when unlocking failed.
    Database.ClearTransactionTables();
}

// Opens the store file for reading and loads its header in three checks: the raw bytes, the
// signature, then the fields. AError is expected to throw, because the constructor goes on to the
// next check if it returns. Its argument is true for a wrong signature and false for an unreadable
// header.
THLVStoreFileReader::THLVStoreFileReader(THLVLocalSessionManager& ASession, THLVLocalStoreManager& AStore,
                                         const String& AFileName, bool AUpdateFile,
                                         const std::function<void(bool ASignature)>& AError)
    : Store(AStore), Header(AUpdateFile)
{
    Size = AStore.BeginReadFile(AFileName);
    try {
        THLVMemoryStream bytes(ASession.Settings().CharacterSet());
        if (!ReadStoreFileHeaderBytes(File(), Size, bytes))
            AError(false);
        // The signature comes first: a file of another engine is refused before the rest of its header is read.
        if (bytes.Size() < 16 ||
            std::memcmp(bytes.Memory(), ASession.Settings().SignatureDigest().Data().data(), 16) != 0)
            AError(true);
        if (!Header.Load(bytes))
            AError(false);
        // The table sections begin after the 4-byte length and the header: with a 200-byte header,
        // at 204. RestoreDatabase uses this as the lowest offset a table entry may have.
        SectionsStart = 4 + bytes.Size();
    } catch (...) {
        // Ends the read begun above, since the destructor does not run when the constructor
        // throws.
        AStore.EndReadFile();
        throw;
    }
}

THLVStoreFileReader::~THLVStoreFileReader() { Store.EndReadFile(); }

// The stream belongs to the store and is to be used only while this reader lives, as the
// destructor ends the read.
THLVStream& THLVStoreFileReader::File() { return *Store.FileStream(); }

// No names means all the tables of the schema. Otherwise the tables come back in the order they
// were named, and an unknown name is an error rather than being skipped.
std::vector<THLVBaseTable*> BatchTables(THLVLocalDatabaseManager& ADatabase, const TStringArray& ANames)
{
    if (ANames.empty())
        return ADatabase.SchemaTables();
    std::vector<THLVBaseTable*> tables;
    for (const String& name : ANames) {
        THLVBaseTable* table = ADatabase.FindSchemaTable(name);
        if (table == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST_IN,
                       {u"table", name, u"database", ADatabase.Database()->GetName()});
        // A table named twice is taken once, so A, B, A gives A, B and its files are not handled
        // twice.
        if (std::find(tables.begin(), tables.end(), table) == tables.end())
            tables.push_back(table);
    }
    return tables;
}

// Returns true when the backup was completed and false when a file's Backup call reported a stop;
// failures are thrown. The scope objects are released in reverse order, so the store is closed
// first, then the table locks go, and the database is closed last.
bool BackupDatabase(THLVLocalSessionManager& ASession, const String& ADatabaseName, const String& ABackupName,
                    const String& AStoreName, const THLVBackupOptions& AOptions)
{
    const String text = FormatText(u"BACKUP DATABASE %s", {ADatabaseName});
    THLVDatabaseScope scope(ASession, ADatabaseName, HLV_PRIVILEGE_BACKUP, text, ltShared);
    THLVLocalDatabaseManager& database = *scope.Database;
    database.CheckNoTransaction(text);
    // Levels outside 0 to 9 are brought to the nearest end, so 12 becomes 9 and -3 becomes 0.
    const int32_t compression = std::clamp(AOptions.Compression, 0, 9);
    std::vector<THLVBaseTable*> tables;
    if (!AOptions.CatalogOnly)
        tables = BatchTables(database, AOptions.Tables);
    THLVTransactionLocks locks(database, tables);
    const String root = TrimStoreFileName(ABackupName);
    // The data is written under this name, and the final name is touched only by ReplaceFile at
    // the end. An earlier backup of the same name therefore stays in place if this one fails or is
    // stopped.
    const String tempName = root + u".Tmp";
    const String finalName = root + ASession.Settings().BackupExtension();
    THLVStoreScope store(ASession, AStoreName, HLV_PRIVILEGE_CREATE, text);
    store.Store->CheckFileName(finalName);
    // A temporary file left by a backup that was stopped goes first.
    store.Store->DeleteFile(tempName);
    THLVStoreFileHeader header(false);
    FillHeaderStart(header, ASession, database, AOptions.Description, compression);
    header.IncludesCatalog = AOptions.Catalog;
    if (AOptions.Catalog) {
        THLVMemoryStream image(ASession.Settings().CharacterSet());
        database.Catalog()->Save(image, false);
        header.Catalog.assign(reinterpret_cast<const char*>(image.Memory()), static_cast<size_t>(image.Size()));
    }
    // The sizes are added up before anything is written, because each Backup call is given the
    // total for the whole run along with the amount done.
    int64_t total = 0;
    std::vector<THLVTableManager*> managers;
    for (THLVBaseTable* table : tables) {
        THLVTableManager* manager = database.OpenTableManager(table);
        managers.push_back(manager);
        THLVStoreFileTableEntry entry;
        entry.Name = table->GetName();
        entry.CheckSum = table->CheckSum();
        entry.Size = manager->GetFileSizes(AOptions.Updates);
        total += entry.Size;
        header.Tables.push_back(entry);
    }
    store.Store->BeginWriteFile(tempName);
    bool completed = true;
    try {
        THLVStream& file = *store.Store->FileStream();
        const auto headerError = [&] { RaiseBackupError(database, u"Error writing the header to the backup"); };
        // This first write reserves the room for the header, as the table offsets are not known
        // yet. It also leaves the position just behind the header, where the first table's section
        // starts.
        WriteHeader(file, header, ASession.Settings().CharacterSet(), headerError);
        THLVProgressScope progress(&ASession);
        int64_t done = 0;
        for (size_t i = 0; i < managers.size() && completed; ++i) {
            THLVTableManager& manager = *managers[i];
            manager.BeginBatchRead();
            // The section starts wherever the previous one ended. With a 200-byte header the first
            // table gets 204, and if its files take 1000 bytes the second gets 1204.
            header.Tables[i].Offset = file.Position();
            const bool published = tables[i]->IsPublished();
            manager.ForEachFile([&](THLVTableFileManager& AFile) {
                // ForEachFile has no way to break off from inside, so after a stop the remaining
                // files of the table are passed over here; the loop condition then ends the run
                // over the tables.
                if (!completed)
                    return;
                const bool updatesFile = published && &AFile == static_cast<THLVTableFileManager*>(
                                                                    manager.GetPublishedUpdatesManager());
                try {
                    // The last argument is true only for the published updates file of a published
                    // table, and only when the caller did not ask for updates to be included.
                    completed = AFile.Backup(file, total, done, compression, updatesFile && !AOptions.Updates);
                } catch (const EHLVException& error) {
                    // An error already raised as a backup error keeps its own text. Other engine
                    // errors are wrapped so that the message names the file concerned.
                    if (error.ErrorCode() == HLV_ERROR_BACKUP)
                        throw;
                    RaiseBackupError(database, FormatText(u"Unknown error occurred with the file %s (%s)",
                                                          {AFile.FullFileName(), error.ErrorMsg()}));
                }
            });
        }
        if (completed) {
            // Writes the header again, now with the offsets. Only the offsets have changed since
            // the first write, and the header must still save to the same number of bytes, or it
            // would run into the first table's section.
            WriteHeader(file, header, ASession.Settings().CharacterSet(), headerError);
            store.Store->EndWriteFile();
            store.Store->ReplaceFile(tempName, finalName);
        } else
            store.Store->CancelWriteFile();
    } catch (...) {
        store.Store->CancelWriteFile();
        throw;
    }
    return completed;
}

namespace {

// The kinds of a table's files that a restore replaces.
struct TKinds {
    bool Rows = true;
    bool Indexes = false;
    bool Blobs = false;
    bool Updates = false;
};

// One table restored beside itself: its maintenance copy, whose files are swapped in at the end.
struct TRestoredTable {
    // Entry points into the header held by the reader, so the reader has to outlive the list of
    // restored tables.
    THLVBaseTable* Table = nullptr;
    THLVBaseTable* Copy = nullptr;
    const THLVStoreFileTableEntry* Entry = nullptr;
    TKinds Kinds;
    bool Swapped = false;
};

// Flushes a file that has already been closed by opening it again under its name. If it cannot be
// opened, nothing is flushed and no error is raised.
void SyncFile(const String& AFileName)
{
    const int handle = SysOpenFile(StringToUTF8(AFileName), ofReadOnly);
    if (handle >= 0) {
        SysSync(handle);
        SysCloseFile(handle);
    }
}

} // namespace

// Works in three stages: check the entries, fill a copy of each table, then swap the copies in.
// Until the swap the original files are not replaced, so a bad section or a stop costs only the
// copies. Returns false when stopped and true otherwise, even if no table needed restoring.
bool RestoreDatabase(THLVLocalSessionManager& ASession, const String& ADatabaseName, const String& ABackupName,
                     const String& AStoreName, const THLVRestoreOptions& AOptions)
{
    const String text = FormatText(u"RESTORE DATABASE %s", {ADatabaseName});
    THLVDatabaseScope scope(ASession, ADatabaseName, HLV_PRIVILEGE_RESTORE, text, ltExclusive);
    THLVLocalDatabaseManager& database = *scope.Database;
    database.CheckNoTransaction(text);
    if (!AOptions.Tables.empty() && AOptions.Catalog)
        RaiseRestoreError(database,
                          u"Restoration of individual tables is not permitted when also restoring the database catalog");
    THLVStoreScope store(ASession, AStoreName, HLV_PRIVILEGE_SELECT, text);
    const String fileName = TrimStoreFileName(ABackupName) + ASession.Settings().BackupExtension();
    THLVStoreFileReader reader(ASession, *store.Store, fileName, false, [&](bool ASignature) {
        RaiseRestoreError(database, ASignature ? u"Invalid backup header signature"
                                               : u"Error reading the header from the backup");
    });
    THLVStream& file = reader.File();
    const THLVStoreFileHeader& header = reader.Header;
    const int64_t fileSize = reader.Size;
    const int64_t sectionsStart = reader.SectionsStart;
    // With the catalog: the backup's catalog replaces the database's in memory under an open catalog update, so that
    // the tables are checked and restored against it; the catalog file is rewritten (under its ".Old" copy) only
    // after every table was swapped in, and any failure or stop before that reads the unchanged file back.
    struct TCatalogUpdate {
        THLVCatalogManager* Files = nullptr;
        ~TCatalogUpdate()
        {
            if (Files != nullptr)
                try {
                    Files->CancelUpdate();
                } catch (...) {
                }
        }
        void End()
        {
            // Files is cleared only after EndUpdate has returned. If EndUpdate throws, the pointer
            // is still set and the destructor cancels the update.
            if (Files != nullptr)
                Files->EndUpdate();
            Files = nullptr;
        }
    } catalogUpdate;
    if (AOptions.Catalog) {
        if (!header.IncludesCatalog)
            RaiseRestoreError(database, u"Cannot restore the catalog, the backup does not contain a catalog");
        THLVCatalogManager& catalogFiles = *database.CatalogManager();
        catalogFiles.BeginUpdate();
        // Set only once BeginUpdate has succeeded, so the destructor does not cancel an update
        // that never began. From here on, any exception or early exit without End puts the catalog
        // back.
        catalogUpdate.Files = &catalogFiles;
        THLVMemoryStream image(ASession.Settings().CharacterSet());
        image.Write(header.Catalog.data(), static_cast<int64_t>(header.Catalog.size()));
        image.SetPosition(0);
        database.Catalog()->Load(image);
        if (AOptions.ResetPublishedTables)
            database.Catalog()->DefaultSchema()->Tables().ResetPublishIDs();
        database.Catalog()->Validate();
        database.Catalog()->SetModified(true);
    }
    if (AOptions.CatalogOnly) {
        catalogUpdate.End();
        return true;
    }
    // Every entry is checked before any table is touched.
    std::vector<TRestoredTable> restored;
    int64_t total = 0;
    for (THLVBaseTable* table : BatchTables(database, AOptions.Tables)) {
        // A table that the backup lacks, or holds with size 0, is passed over and keeps its
        // present contents, even when it was named in the options.
        const int32_t index = header.FindTable(table->GetName());
        if (index < 0)
            continue;
        const THLVStoreFileTableEntry& entry = header.Tables[static_cast<size_t>(index)];
        if (entry.Size == 0)
            continue;
        // The table's checksum comes from the catalog now in memory. When the catalog is restored
        // too, that is the backup's own catalog, so the tables are compared with the definitions
        // they were saved under.
        if (entry.CheckSum != table->CheckSum())
            RaiseRestoreError(database,
                              FormatText(u"The %s %s version in the backup does not match the version in the "
                                         u"database catalog",
                                         {table->GetTypeName(), table->GetName()}));
        // The offset must fall inside the part of the file that holds table data: with sections
        // starting at 204 in a file of 5000 bytes, 204 to 4999 is accepted.
        if (entry.Offset < sectionsStart || entry.Offset >= fileSize)
            RaiseRestoreError(database, FormatText(u"Error reading the file %s from the backup", {table->GetName()}));
        restored.push_back({table, nullptr, &entry, {}, false});
        total += entry.Size;
    }
    if (restored.empty()) {
        catalogUpdate.End();
        return true;
    }
    database.CloseTableManagers();
    bool completed = true;
    // Undoes or finishes the work table by table. A swapped table loses its replaced files on
    // success and gets them back on failure; a table not yet swapped has its copy dropped. If A
    // and B were swapped and C failed, A and B are put back and C's copy is deleted. Each step
    // catches its own errors, so one failure neither stops the rest nor hides the original
    // exception.
    const auto cleanup = [&](bool ASucceeded) {
        for (TRestoredTable& each : restored) {
            try {
                if (each.Swapped) {
                    THLVTableManager files(&database, each.Table);
                    files.SetLockManager(database.LockManager());
                    if (ASucceeded)
                        files.DropBackupCopy(each.Kinds.Rows, each.Kinds.Indexes, each.Kinds.Blobs,
                                             each.Kinds.Updates, true);
                    else
                        files.RestoreReplacedFiles(each.Kinds.Rows, each.Kinds.Indexes, each.Kinds.Blobs,
                                                   each.Kinds.Updates);
                }
            } catch (...) {
            }
            try {
                if (each.Copy != nullptr && !each.Swapped) {
                    THLVTableManager copyFiles(&database, each.Copy);
                    copyFiles.SetLockManager(database.LockManager());
                    copyFiles.Drop(true);
                }
            } catch (...) {
            }
            each.Table->SetMaintaining(false);
            database.RemoveTemporaryTable(each.Copy);
        }
    };
    try {
        THLVProgressScope progress(&ASession);
        int64_t done = 0;
        // Each table's sections go into a copy of the table beside it.
        for (TRestoredTable& each : restored) {
            each.Copy = database.CreateMaintenanceTable(each.Table);
            THLVTableManager copyFiles(&database, each.Copy);
            copyFiles.SetLockManager(database.LockManager());
            copyFiles.CreateFileManagers();
            copyFiles.OpenOrCreateFiles();
            // The kinds are read from the copy's own managers, and the same set is used later to
            // swap, drop or put back, so that all three act on the same files.
            each.Kinds.Indexes = copyFiles.GetIndexManager() != nullptr;
            each.Kinds.Blobs = copyFiles.GetBlobManager() != nullptr;
            each.Kinds.Updates = copyFiles.GetPublishedUpdatesManager() != nullptr;
            std::vector<String> written;
            try {
                // The entry holds one offset for the whole table. Its files follow one another
                // from there and are read in ForEachFile order, which must be the order the backup
                // wrote them in.
                file.SetPosition(each.Entry->Offset);
                copyFiles.ForEachFile([&](THLVTableFileManager& AFile) {
                    if (!completed)
                        return;
                    // The level comes from the backup's header, since the data has to be read the
                    // way it was written.
                    completed = AFile.Restore(file, total, done, header.CompressionLevel);
                    written.push_back(AFile.FullFileName());
                });
            } catch (...) {
                // The files are closed before the error goes on, because cleanup drops them
                // through another manager.
                copyFiles.CloseFiles();
                throw;
            }
            copyFiles.CloseFiles();
            if (!completed)
                break;
            // The copies are flushed before the swap, so the original files are not replaced by
            // data that has yet to reach the disk.
            for (const String& name : written)
                SyncFile(name);
        }
        // All tables were read: their files are swapped in.
        if (completed)
            for (TRestoredTable& each : restored) {
                THLVTableManager files(&database, each.Table);
                files.SetLockManager(database.LockManager());
                THLVTableManager copyFiles(&database, each.Copy);
                copyFiles.SetLockManager(database.LockManager());
                files.ReplaceFiles(copyFiles, each.Kinds.Rows, each.Kinds.Indexes, each.Kinds.Blobs,
                                   each.Kinds.Updates);
                // Set after ReplaceFiles has returned, as cleanup relies on it to choose between
                // putting the old files back and dropping the copy.
                each.Swapped = true;
            }
        // Ending the catalog update inside the try ties it to the tables: if the catalog cannot be
        // written, cleanup puts the old table files back and the update is cancelled, so the two
        // still match.
        if (completed)
            catalogUpdate.End();
    } catch (...) {
        cleanup(false);
        throw;
    }
    cleanup(completed);
    return completed;
}

} // namespace hlv
