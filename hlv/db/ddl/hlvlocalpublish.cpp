// Publishing, saving and loading updates of a local database.
#include "hlv/db/ddl/hlvlocalpublish.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlvcompress.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/ddl/hlvlocalbackup.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocalstore.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvvalue.h"
#include "hlv/storage/hlvbackupfile.h"
#include "hlv/storage/hlvdbfiles.h"
#include "hlv/storage/hlvpublish.h"
#include "hlv/storage/hlvpublishlog.h"
#include "hlv/storage/hlvtablefile.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// Fills the three placeholders of ATemplate in order: the word "database", the database's name and
// AReason, as in "Error saving updates for the database Sales (reason)". It never returns, so
// callers need no return after it.
[[noreturn]] void RaiseDatabaseError(int32_t ACode, const char16_t* ATemplate, THLVLocalDatabaseManager& ADatabase,
                                     const String& AReason)
{
    RaiseError(ACode, ATemplate, {u"database", ADatabase.Database()->GetName(), AReason});
}

// Both templates take type, name and reason, in the order RaiseDatabaseError supplies them; a new
// template for that function needs the same three placeholders.
constexpr const char16_t* SaveTemplate = u"Error saving updates for the %s %s (%s)";
constexpr const char16_t* LoadTemplate = u"Error loading the updates for the %s %s (%s)";

// Formats a template with two placeholders, first the table's type name and then its name. The
// result mostly serves as the bracketed reason of RaiseDatabaseError, so it is built before the
// outer message.
String TableText(const char16_t* ATemplate, THLVBaseTable* ATable)
{
    return FormatText(ATemplate, {ATable->GetTypeName(), ATable->GetName()});
}

// The table's files: the ones that exist are opened, a missing one (the published-updates file of a table being
// published) is created; the others are never created anew.
void SwitchPublished(THLVLocalDatabaseManager& ADatabase, THLVBaseTable* ATable, bool APublish, int32_t APublishBy)
{
    // Held until the function returns, so the flag change, the checksum and the file work below
    // happen under one exclusive lock on the table.
    THLVObjectLockGuard exclusive(*ADatabase.LockManager(), ATable, ltExclusive);
    THLVTableManager files(&ADatabase, ATable);
    files.SetLockManager(ADatabase.LockManager());
    if (APublish) {
        // The state is set before the file managers are created further down, so they are built
        // for a table that already counts as published.
        ATable->SetIsPublished(true);
        ATable->SetPublishType(APublishBy);
    } else {
        // The log moves aside as its backup copy; nothing stays under its own name.
        files.CreateBackupCopy(true, false, false, false, true, true);
        // Cleared after the backup copy, which therefore still runs while the table is marked as
        // published.
        ATable->SetIsPublished(false);
    }
    // Recomputed here because the published flag, and on publishing the type too, have just
    // changed. It has to follow both branches.
    ATable->SetCheckSum();
    files.CreateFileManagers();
    files.ForEachFile([](THLVTableFileManager& AFile) {
        if (AFile.FileExists())
            AFile.Open();
        else
            AFile.CreateAndOpen();
    });
    // Marking comes after the files are open and before they are closed and their managers freed;
    // the order of these last three calls matters.
    files.MarkFilesChanged();
    files.CloseFiles();
    files.FreeFileManagers();
}

} // namespace

// Switches the listed tables to the wanted state one after the other. The database is held with a
// shared lock throughout, while SwitchPublished takes an exclusive lock on one table at a time. It
// is refused inside a transaction.
void PublishDatabase(THLVLocalSessionManager& ASession, const String& ADatabaseName, const TStringArray& ATables,
                     bool APublish, int32_t APublishBy)
{
    const String text = FormatText(APublish ? u"PUBLISH DATABASE %s" : u"UNPUBLISH DATABASE %s", {ADatabaseName});
    THLVDatabaseScope scope(ASession, ADatabaseName, HLV_PRIVILEGE_MAINTAIN, text, ltShared);
    THLVLocalDatabaseManager& database = *scope.Database;
    database.CheckNoTransaction(text);
    const std::vector<THLVBaseTable*> tables = BatchTables(database, ATables);
    // The whole list is checked before the first switch, so one temporary table in it fails the
    // call with no table changed.
    for (THLVBaseTable* table : tables)
        if (table->TemporaryForSession())
            RaiseDatabaseError(APublish ? HLV_ERROR_PUBLISH : HLV_ERROR_UNPUBLISH,
                               APublish ? u"Error publishing the %s %s (%s)" : u"Error unpublishing the %s %s (%s)",
                               database, TableText(u"Cannot publish the %s %s", table));
    // Statements are invalidated and the database's table managers closed before the loop, because
    // SwitchPublished works on the files through a table manager of its own.
    database.InvalidateStatements();
    database.CloseTableManagers();
    THLVCatalogManager& catalog = *database.CatalogManager();
    catalog.BeginUpdate();
    // Tables switched before a failure stay switched: the catalog is written in any case.
    try {
        // Tables already in the wanted state are skipped. Publishing an already published table
        // again therefore leaves its publish type as it was, even when APublishBy differs.
        for (THLVBaseTable* table : tables)
            if (table->IsPublished() != APublish)
                SwitchPublished(database, table, APublish, APublishBy);
    } catch (...) {
        // An error from EndUpdate is dropped here so that the caller sees the one that stopped the
        // switch.
        try {
            catalog.EndUpdate();
        } catch (...) {
        }
        throw;
    }
    catalog.EndUpdate();
}

// ---- Saving -----------------------------------------------------------------------------------------------------------

bool SaveDatabaseUpdates(THLVLocalSessionManager& ASession, const String& ADatabaseName, const String& AUpdatesName,
                         const String& AStoreName, const TStringArray& ATables, bool ARemoveUpdates,
                         const String& ADescription, int32_t ACompression, bool AOnlyIfNotEmpty)
{
    // Saving runs in four steps: collect the log records of the tables in memory, write them to a
    // temporary file, give that file its final name, and lastly empty the logs if asked. A failure
    // in an earlier step leaves the logs as they were.
    const String text = FormatText(u"SAVE UPDATES TO DATABASE %s", {ADatabaseName});
    THLVDatabaseScope scope(ASession, ADatabaseName, HLV_PRIVILEGE_MAINTAIN, text, ltShared);
    THLVLocalDatabaseManager& database = *scope.Database;
    database.CheckNoTransaction(text);
    // Values outside 0 to 9 are pulled to the nearest end: 12 becomes 9 and -3 becomes 0. With 0
    // the records are stored uncompressed.
    const int32_t compression = std::clamp(ACompression, 0, 9);
    const std::vector<THLVBaseTable*> tables = BatchTables(database, ATables);
    for (THLVBaseTable* table : tables)
        if (!table->IsPublished())
            RaiseDatabaseError(HLV_ERROR_SAVE_UPDATES, SaveTemplate, database,
                               TableText(u"The %s %s is not published", table));
    // Lives to the end of the function and so spans both the reading of the logs and their
    // emptying. A change logged between those two steps would be emptied without having been
    // saved.
    THLVTransactionLocks locks(database, tables);
    const String root = TrimStoreFileName(AUpdatesName);
    // The data is written under this name first, so a save that breaks off halfway does not touch
    // an existing file with the final name.
    const String tempName = root + u".Tmp";
    const String finalName = root + ASession.Settings().UpdateExtension();
    THLVStoreScope store(ASession, AStoreName, HLV_PRIVILEGE_CREATE, text);
    store.Store->CheckFileName(finalName);
    // Every table's records, read before anything is written.
    THLVStoreFileHeader header(true);
    header.Signature.Assign(ASession.Settings().SignatureDigest());
    header.Description = ADescription;
    header.DatabaseName = database.Database()->GetName();
    header.DatabasePath = database.Database()->SystemObject() ? String() : database.Database()->Path();
    // Starts at the current time and is raised below to the newest record's time stamp if that is
    // later. With the clock at 100 and a record stamped 120, the header carries 120.
    header.CreatedOn = GetCurrentTimeStamp(false);
    header.CreatedBy = ASession.GetCurrentUserName();
    header.CompressionLevel = compression;
    // sections, managers, header.Tables and tables grow in step, one element per table; the write
    // loop relies on the same index i meaning the same table.
    std::vector<std::unique_ptr<THLVMemoryStream>> sections;
    std::vector<THLVTableManager*> managers;
    int64_t total = 0;
    for (THLVBaseTable* table : tables) {
        THLVTableManager* manager = database.OpenTableManager(table);
        managers.push_back(manager);
        THLVMemoryStream& section = *sections.emplace_back(std::make_unique<THLVMemoryStream>(1));
        THLVMemoryStream packed(1);
        // Appends one length-prefixed chunk per log record to the table's section.
        // ReadUpdateSection reads this same layout, so the two must change together.
        ForEachPublishedRecord(*manager, [&](THLVMemoryStream& ARecord) {
            THLVPublishedUpdate update;
            // The record is parsed here just for its time stamp; what goes into the section is the
            // record's own bytes, compressed or not.
            if (update.Parse(ARecord.Memory(), ARecord.Size(), 1))
                header.CreatedOn = std::max(header.CreatedOn, update.TimeStamp);
            THLVMemoryStream* chunk = &ARecord;
            if (compression > 0) {
                THLVCompressionManager& compressor = ASession.CompressionManager();
                compressor.SetCompressionLevel(compression);
                // packed is shared by all records of the table, so it is emptied and rewound
                // first; otherwise bytes of the previous record would remain. ARecord is rewound
                // too, so that compression starts at its first byte.
                packed.SetSize(0);
                packed.SetPosition(0);
                ARecord.SetPosition(0);
                compressor.Compress(ARecord, packed);
                chunk = &packed;
            }
            // The prefix holds the stored size, not the expanded one. A record of 100 bytes that
            // packs to 40 adds 4 + 40 = 44 bytes to the section; uncompressed it adds 104.
            section.WriteInteger(static_cast<int32_t>(chunk->Size()));
            section.Write(chunk->Memory(), chunk->Size());
        });
        THLVStoreFileTableEntry entry;
        entry.Name = table->GetName();
        // The size counts the length prefixes as well as the records. The offset is not known yet
        // and is filled in while the sections are written.
        entry.Size = section.Size();
        total += entry.Size;
        header.Tables.push_back(entry);
    }
    // Without any record no file is written and one already there under the final name stays. The
    // result is still true, and the emptying step is skipped because there is nothing to remove.
    if (AOnlyIfNotEmpty && total == 0)
        return true;
    store.Store->DeleteFile(tempName);
    store.Store->BeginWriteFile(tempName);
    try {
        THLVStream& file = *store.Store->FileStream();
        // Writes a four-byte header length and then the header, starting at position 0. It is
        // called twice: first to reserve the space, then to store the section offsets. The second
        // call must produce a header of the same length, or it would run into the first section or
        // leave a gap.
        const auto writeHeader = [&] {
            THLVMemoryStream bytes(ASession.Settings().CharacterSet());
            header.Save(bytes);
            file.SetPosition(0);
            const auto size = static_cast<int32_t>(bytes.Size());
            if (file.WriteInteger(size) != 4 || file.Write(bytes.Memory(), size) != size)
                RaiseDatabaseError(HLV_ERROR_SAVE_UPDATES, SaveTemplate, database,
                                   u"Error writing the header to the update file");
        };
        writeHeader();
        for (size_t i = 0; i < sections.size(); ++i) {
            // Taken from the current position just before the section is written. With a header of
            // 200 bytes the first section starts at 4 + 200 = 204, and if it holds 50 bytes the
            // second starts at 254.
            header.Tables[i].Offset = file.Position();
            if (file.Write(sections[i]->Memory(), sections[i]->Size()) != sections[i]->Size())
                RaiseDatabaseError(HLV_ERROR_SAVE_UPDATES, SaveTemplate, database,
                                   TableText(u"Error writing the %s %s to the update file", tables[i]));
        }
        // Repeats the header now that the offsets are known; the first copy was written before
        // they were set.
        writeHeader();
        // The file is on disk under its name before any log is emptied.
        store.Store->EndWriteFile();
    } catch (...) {
        // Drops the unfinished temporary file and passes the error on. The final name has not been
        // used up to this point.
        store.Store->CancelWriteFile();
        throw;
    }
    // Runs after the write has ended. If it throws, the logs have not been emptied and the same
    // updates can be saved again.
    store.Store->ReplaceFile(tempName, finalName);
    if (ARemoveUpdates)
        for (THLVTableManager* manager : managers)
            if (THLVPublishedUpdatesManager* log = manager->GetPublishedUpdatesManager()) {
                // The log is emptied first and the change then flushed, so the flush covers the
                // emptied state.
                log->Empty();
                log->FlushChanges(true);
            }
    return true;
}

// ---- Loading ----------------------------------------------------------------------------------------------------------

// The error of an update file whose header is cut short, out of range or foreign.
static std::function<void(bool)> UpdateHeaderError(THLVLocalDatabaseManager& ADatabase)
{
    // The returned function keeps a reference to ADatabase, so the database must outlive the
    // reader it is given to. The flag picks the message: true for a wrong signature, false for a
    // header that could not be read.
    return [&ADatabase](bool ASignature) {
        RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, ADatabase,
                           ASignature ? u"Invalid update file header signature"
                                      : u"Error reading the header from the update file");
    };
}

// Reads one table's section and appends its parsed records to AUpdates in file order. A malformed
// section gives false rather than an error, which leaves it to the caller to name the table.
// Records read before the bad one are already in AUpdates then, so the caller must not use them.
bool ReadUpdateSection(THLVLocalSessionManager& ASession, THLVStoreFileReader& AReader,
                       const THLVStoreFileTableEntry& AEntry, std::vector<std::unique_ptr<THLVPublishedUpdate>>& AUpdates)
{
    THLVStream& file = AReader.File();
    const int64_t fileSize = AReader.Size;
    // The section has to lie between the end of the header and the end of the file. Subtracting
    // the offset from the file size avoids an overflow in offset plus size. In a file of 1000
    // bytes, offset 900 with size 200 fails because 200 is more than the 100 left.
    if (AEntry.Offset < AReader.SectionsStart || AEntry.Offset > fileSize || AEntry.Size > fileSize - AEntry.Offset)
        return false;
    THLVMemoryStream record(1);
    THLVMemoryStream expanded(1);
    file.SetPosition(AEntry.Offset);
    int64_t done = 0;
    // done counts the bytes used so far, prefixes included. The loop ends well only when the
    // records fill the section exactly; a remainder of one to three bytes is rejected by the next
    // check.
    while (done < AEntry.Size) {
        int32_t length = 0;
        // The tests run from left to right, so the prefix is read only if four bytes remain, and
        // the length is checked before a buffer is sized by it. In a section of 104 bytes the
        // first record may have at most 100.
        if (AEntry.Size - done < 4 || file.ReadInteger(length) != 4 || length < 0 || length > AEntry.Size - done - 4 ||
            length > THLVPublishedUpdate::MaxRecordSize)
            return false;
        record.SetSize(length);
        record.SetPosition(0);
        if (file.Read(record.Memory(), length) != length)
            return false;
        done += 4 + static_cast<int64_t>(length);
        THLVMemoryStream* plain = &record;
        // The level merely tells whether the records were packed; which of the levels 1 to 9 was
        // used makes no difference here.
        if (AReader.Header.CompressionLevel > 0) {
            expanded.SetSize(0);
            expanded.SetPosition(0);
            // A decompression error of the engine's own type counts as a malformed section.
            // Exceptions of other types pass through to the caller.
            try {
                ASession.CompressionManager().Decompress(record, expanded);
            } catch (const EHLVException&) {
                return false;
            }
            plain = &expanded;
        }
        auto update = std::make_unique<THLVPublishedUpdate>();
        if (!update->Parse(plain->Memory(), plain->Size(), 1))
            return false;
        AUpdates.push_back(std::move(update));
    }
    return true;
}

namespace {

// Table is an index into the list of tables being loaded, and so also into the list of appliers.
// It is needed because sorting by time mixes the records of different tables.
struct TLoadedUpdate {
    size_t Table = 0;
    std::unique_ptr<THLVPublishedUpdate> Update;
};

// The value of an update column, in a value of the column's type; 1305 when the types differ.
void LoadColumnValue(THLVLocalDatabaseManager& ADatabase, THLVBaseTable* ATable, THLVColumn& AColumn,
                     THLVPublishedUpdate& AUpdate, const THLVUpdateColumn& AEntry, THLVValue& ATarget)
{
    // Just the data type is compared. A difference in subtype does not stop the load at this
    // point.
    if (AColumn.DataType() != AEntry.DataType)
        RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, ADatabase,
                           FormatText(u"Invalid or mismatched metadata for the %s %s in the %s %s in the update file",
                                      {AColumn.GetTypeName(), AColumn.GetName(), ATable->GetTypeName(),
                                       ATable->GetName()}));
    // Load reads from the current position, so the stream is moved to the value first. This lets
    // the entries of a record be read in any order and more than once.
    AUpdate.Record->SetPosition(AEntry.ValueStart);
    ATarget.Load(*AUpdate.Record);
}

// Applies records to one table through a cursor on its primary key: the stored row of an update or delete is found
// by a seek of that index, not by a scan.
class TApplier {
public:
    // The table must have a primary key, since its index number is made the cursor's active index
    // here; both places that create an applier check this first. AOptions is kept by reference and
    // has to outlive the applier.
    TApplier(THLVLocalDatabaseManager& ADatabase, THLVBaseTable* ATable, const THLVLoadUpdatesFlags& AOptions)
        : FDatabase(ADatabase), FTable(ATable), FOptions(AOptions),
          FCursor(std::make_unique<THLVIndexedLocalCursor>(ADatabase.OpenTableManager(ATable), ATable->GetName(),
                                                           false, false)),
          FRow(FCursor->CreateRow(true)), FKeyRow(FCursor->CreateRow(false))
    {
        FCursor->SetActiveIndex(ATable->Indexes().GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY));
    }
    // False when the record was not applied (it has passed this table's publication already).
    bool Apply(THLVPublishedUpdate& AUpdate);

private:
    THLVLocalDatabaseManager& FDatabase;
    THLVBaseTable* FTable;
    const THLVLoadUpdatesFlags& FOptions;
    std::unique_ptr<THLVIndexedLocalCursor> FCursor;
    // Holds the stored row after a successful FindRow, or the new row during Insert. It is reused
    // from record to record, so it must be filled by one of the two before it is written.
    std::unique_ptr<THLVCursorRow> FRow;
    // The key of the record being applied, in the columns of the primary key.
    std::unique_ptr<THLVCursorRow> FKeyRow;

    // Gives null for an unknown name and for a column whose position is not above 0. The position
    // is used as an index into the row's values, so callers have to test the result.
    THLVColumn* Column(const String& AName)
    {
        auto* column = static_cast<THLVColumn*>(FTable->Columns().FindByName(AName, false));
        return column != nullptr && column->Position() > 0 ? column : nullptr;
    }
    // Columns the table does not have are passed over without an error, and columns the record
    // does not mention keep what FRow already holds. FindRow is stricter and raises an error for
    // an unknown key column.
    void AssignValues(THLVPublishedUpdate& AUpdate, const std::vector<THLVUpdateColumn>& AColumns)
    {
        for (const THLVUpdateColumn& entry : AColumns)
            if (THLVColumn* column = Column(entry.Name))
                LoadColumnValue(FDatabase, FTable, *column, AUpdate, entry, *FRow->Values().Items(column->Position()));
    }
    bool FindRow(THLVPublishedUpdate& AUpdate);
    String KeyText(THLVPublishedUpdate& AUpdate);
    void Insert(THLVPublishedUpdate& AUpdate, bool AWithKey);
};

// Seeks the row whose primary key matches the record's Key section and reads it into FRow. When it
// returns false, FRow has not been filled and must not be updated or deleted.
bool TApplier::FindRow(THLVPublishedUpdate& AUpdate)
{
    FCursor->InitializeRow(*FKeyRow);
    THLVRowValues& values = FKeyRow->Values();
    // Clears whatever InitializeRow put into the row, so that columns not named in the Key section
    // are null.
    for (int32_t i = 0; i < values.Count(); ++i)
        values.Items(i)->SetNull(true);
    for (const THLVUpdateColumn& entry : AUpdate.Key) {
        THLVColumn* column = Column(entry.Name);
        if (column == nullptr)
            RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, FDatabase,
                               TableText(u"No primary key constraint present in the %s %s", FTable));
        LoadColumnValue(FDatabase, FTable, *column, AUpdate, entry, *values.Items(column->Position()));
    }
    // An exact search of the primary key; the row found is read (and locked) for the change.
    FCursor->PopulateKey(*FKeyRow, -1);
    if (!FCursor->Find(FKeyRow->KeyValues(), false, false))
        return false;
    FCursor->GetCurrentRow(*FRow, true);
    return true;
}

// Builds the key for the "No row found" message, with values joined by a comma and nulls spelled
// out, as in "12, NULL". Each value is read with the type stored in the record, so no table column
// is needed.
String TApplier::KeyText(THLVPublishedUpdate& AUpdate)
{
    String text;
    for (const THLVUpdateColumn& entry : AUpdate.Key) {
        THLVContainedValue value(1);
        value.SetDataType(entry.DataType);
        AUpdate.Record->SetPosition(entry.ValueStart);
        value.Load(*AUpdate.Record);
        text += (text.empty() ? u"" : u", ") + (value.Null() ? String(u"NULL") : value.AsString());
    }
    return text;
}

// Builds a new row from the record and inserts it. Columns the record lacks keep their initial
// values from InitializeRow.
void TApplier::Insert(THLVPublishedUpdate& AUpdate, bool AWithKey)
{
    FCursor->InitializeRow(*FRow);
    // The key goes in before the values so that a changed key wins. With ID 5 in the Key section
    // and ID 7 among the values, the row is inserted with ID 7.
    if (AWithKey)
        AssignValues(AUpdate, AUpdate.Key);
    AssignValues(AUpdate, AUpdate.Values);
    FCursor->Insert(*FRow);
}

bool TApplier::Apply(THLVPublishedUpdate& AUpdate)
{
    // The record lists the publications it has been through. If this published table's own ID is
    // among them, the change is skipped, which keeps it from circling between databases that
    // exchange updates. For an unpublished table the list is not a reason to skip.
    if (std::find(AUpdate.PublishIDs.begin(), AUpdate.PublishIDs.end(), FTable->PublishID()) != AUpdate.PublishIDs.end() &&
        FTable->IsPublished())
        return false;
    // Resets the loading state on every way out, exceptions included. Without it the table would
    // keep a pointer to the PublishIDs of a record that may already be gone.
    struct TLoading {
        THLVBaseTable* Table;
        ~TLoading()
        {
            SetLoadingPublishIDs(Table, nullptr);
            Table->SetLoadingUpdates(false);
        }
    } loading{FTable};
    FTable->SetLoadingUpdates(true);
    SetLoadingPublishIDs(FTable, &AUpdate.PublishIDs);
    switch (AUpdate.Operation) {
    case 1:
        try {
            Insert(AUpdate, false);
        } catch (const EHLVException& error) {
            // A duplicate key is recognized by the words "primary key" in the error message, so
            // the merge depends on that wording. Other failures, such as a different constraint,
            // are passed on unchanged.
            if (!FOptions.MergeDuplicateInserts || error.ErrorMsg().find(u"primary key") == String::npos)
                throw;
            // The row is there: the insert becomes an update of it by the inserted key.
            std::vector<THLVUpdateColumn> keys;
            const int32_t number = FTable->Indexes().GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY);
            if (number < 0)
                throw;
            THLVIndexColumns& indexColumns = FTable->Indexes().GetIndex(number)->IndexColumns();
            // An insert is applied by its values, so the key is picked out of them in the order of
            // the index columns. With a primary key on ID and the values ID 7 and Name X, the key
            // becomes ID 7.
            for (int32_t i = 0; i < indexColumns.Count(); ++i)
                for (const THLVUpdateColumn& entry : AUpdate.Values)
                    if (SameTextNoCase(entry.Name, indexColumns.GetIndexColumn(i)->SourceColumn()->GetName()))
                        keys.push_back(entry);
            AUpdate.Key = keys;
            // If the row is not found after all, this throws the original insert error again.
            if (!FindRow(AUpdate))
                throw;
            // FindRow has loaded the stored row into FRow, so columns the record does not mention
            // keep their stored values.
            AssignValues(AUpdate, AUpdate.Values);
            FCursor->Update(*FRow);
        }
        return true;
    case 2:
        if (FindRow(AUpdate)) {
            AssignValues(AUpdate, AUpdate.Values);
            FCursor->Update(*FRow);
        } else if (FOptions.IgnoreMissingUpdates || FOptions.InsertMissingUpdates)
            Insert(AUpdate, true);
        else
            RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, FDatabase,
                               FormatText(u"No row found in the %s %s with the primary key values of %s",
                                          {FTable->GetTypeName(), FTable->GetName(), KeyText(AUpdate)}));
        return true;
    case 3:
        // A row that is already gone is not an error: the wanted result is there, and the record
        // still counts as applied.
        if (FindRow(AUpdate))
            FCursor->Delete(*FRow);
        return true;
    // An operation other than 1, 2 or 3 changes nothing and is left out of the count.
    default: return false;
    }
}

} // namespace

// Applies the records in the order given and returns how many were applied, without those Apply
// skipped. It neither sorts them nor starts a transaction, so both are up to the caller.
int64_t ApplyPublishedUpdates(THLVLocalDatabaseManager& ADatabase, THLVBaseTable* ATable,
                              std::vector<std::unique_ptr<THLVPublishedUpdate>>& AUpdates,
                              const THLVLoadUpdatesFlags& AOptions)
{
    // Has to come before the applier is created, because its constructor activates the primary key
    // index.
    if (ATable->Indexes().GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY) < 0)
        RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, ADatabase,
                           TableText(u"No primary key constraint present in the %s %s", ATable));
    TApplier applier(ADatabase, ATable, AOptions);
    int64_t applied = 0;
    for (std::unique_ptr<THLVPublishedUpdate>& update : AUpdates)
        if (applier.Apply(*update))
            ++applied;
    return applied;
}

int64_t LoadDatabaseUpdates(THLVLocalSessionManager& ASession, const String& ADatabaseName,
                            const String& AUpdatesName, const String& AStoreName, const TStringArray& ATables,
                            const THLVLoadUpdatesFlags& AOptions)
{
    // Loading reads and checks all sections first, merges the records of all tables by time, and
    // then applies them in a single transaction. Either the whole load is committed or none of it
    // is.
    const String text = FormatText(u"LOAD UPDATES FOR DATABASE %s", {ADatabaseName});
    THLVDatabaseScope scope(ASession, ADatabaseName, HLV_PRIVILEGE_MAINTAIN, text, ltShared);
    THLVLocalDatabaseManager& database = *scope.Database;
    database.CheckNoTransaction(text);
    THLVStoreScope store(ASession, AStoreName, HLV_PRIVILEGE_SELECT, text);
    const String fileName = TrimStoreFileName(AUpdatesName) + ASession.Settings().UpdateExtension();
    THLVStoreFileReader reader(ASession, *store.Store, fileName, true, UpdateHeaderError(database));
    const THLVStoreFileHeader& header = reader.Header;
    // Every record of the listed tables, read and checked before anything is applied.
    std::vector<THLVBaseTable*> tables;
    std::vector<TLoadedUpdate> updates;
    for (THLVBaseTable* table : BatchTables(database, ATables)) {
        const int32_t index = header.FindTable(table->GetName());
        // Listed tables that are not in the file, or have an empty section, are left out without
        // an error. They take no part in the transaction, and their triggers are not touched.
        if (index < 0 || header.Tables[static_cast<size_t>(index)].Size == 0)
            continue;
        tables.push_back(table);
        std::vector<std::unique_ptr<THLVPublishedUpdate>> section;
        if (!ReadUpdateSection(ASession, reader, header.Tables[static_cast<size_t>(index)], section))
            RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, database,
                               TableText(u"Error reading the %s %s from the update file", table));
        // The table was added to the list just above, so its index is the size minus one.
        for (auto& update : section)
            updates.push_back({tables.size() - 1, std::move(update)});
    }
    // Returns before triggers, transaction or engine time stamp are touched.
    if (updates.empty())
        return 0;
    // The changes of all tables in the order they were made.
    std::stable_sort(updates.begin(), updates.end(), [](const TLoadedUpdate& A, const TLoadedUpdate& B) {
        return A.Update->TimeStamp < B.Update->TimeStamp;
    });
    TStringArray names;
    for (THLVBaseTable* table : tables)
        names.push_back(table->GetName());
    // DISABLE TRIGGERS: the tables' triggers are off for the load and as they were afterwards, whatever happens.
    struct TTriggerStates {
        std::vector<std::pair<THLVTrigger*, bool>> Saved;
        std::vector<THLVBaseTable*> Tables;
        // Runs when the function is left, after the commit or rollback, because the object is
        // declared before the transaction starts. Triggers that were disabled before the load stay
        // disabled, as their own state was saved.
        ~TTriggerStates()
        {
            for (auto& [trigger, enabled] : Saved)
                trigger->SetEnabled(enabled);
            for (THLVBaseTable* table : Tables)
                table->Triggers().SetupTriggerInformation();
        }
    } triggers;
    if (AOptions.DisableTriggers)
        for (THLVBaseTable* table : tables) {
            THLVTriggers& list = table->Triggers();
            for (int32_t i = 0; i < list.Count(); ++i) {
                // The state is saved before the trigger is switched off; the other way round,
                // false would be saved for all of them.
                triggers.Saved.emplace_back(list.GetTrigger(i), list.GetTrigger(i)->Enabled());
                list.GetTrigger(i)->SetEnabled(false);
            }
            // Repeated after the flags have changed, here and in the destructor, so that the
            // table's trigger information matches them.
            list.SetupTriggerInformation();
            triggers.Tables.push_back(table);
        }
    int64_t applied = 0;
    // Stands before the try block: if the start itself fails, there is no transaction of this load
    // to roll back.
    database.StartTransaction(names, -1);
    try {
        // One applier per table in the same order as tables, so that an update's Table index finds
        // its own. They stay open for the whole load because the sorted records switch between
        // tables.
        std::vector<std::unique_ptr<TApplier>> appliers;
        for (THLVBaseTable* table : tables) {
            if (table->Indexes().GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY) < 0)
                RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, database,
                                   TableText(u"No primary key constraint present in the %s %s", table));
            appliers.push_back(std::make_unique<TApplier>(database, table, AOptions));
        }
        THLVProgressScope progress(&ASession);
        for (size_t i = 0; i < updates.size(); ++i) {
            if (appliers[updates[i].Table]->Apply(*updates[i].Update))
                ++applied;
            // Reports whole percent of the records handled: after 50 of 200 the value is 50 * 100
            // / 200 = 25. A false result raises an error, and the handler below then rolls back
            // what was applied so far.
            if (!ASession.CheckProgressInterval(static_cast<int32_t>((i + 1) * 100 / updates.size())))
                RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, database,
                                   u"The load was stopped before it completed and nothing was applied");
        }
        // Releases the cursors before the commit. When an error is thrown, leaving the try block
        // destroys them before the rollback.
        appliers.clear();
        database.Commit(true, false);
    } catch (...) {
        try {
            // A failing rollback is ignored so that the error that ended the load reaches the
            // caller.
            database.Rollback();
        } catch (...) {
        }
        throw;
    }
    // Done after the commit, so a failed load does not pass a stamp to the engine.
    // SaveDatabaseUpdates makes CreatedOn no earlier than the newest record it could parse.
    if (header.CreatedOn > 0)
        ASession.EngineManager()->SetTimeStamp(header.CreatedOn);
    return applied;
}

// ---- Updates as rows of a table ---------------------------------------------------------------------------------------

namespace {

// Keeps the table by name rather than by pointer, because a table in an update file need not exist
// in this database.
struct TNamedUpdate {
    String Table;
    std::unique_ptr<THLVPublishedUpdate> Update;
};

// A section of an update record as text: per entry its column name, ": ", the value as text, CR LF.
String SectionText(int32_t ACharacterSet, THLVPublishedUpdate& AUpdate, const std::vector<THLVUpdateColumn>& ASection)
{
    // An ID of 7 and a null Name give the two lines "ID: 7" and "Name: ". A null and an empty
    // string therefore look the same in the text.
    String text;
    for (const THLVUpdateColumn& entry : ASection) {
        THLVParamValue value(ACharacterSet);
        value.SetDataType(entry.DataType);
        value.SetSubType(entry.SubType);
        AUpdate.Record->SetPosition(entry.ValueStart);
        // Calls the base class's Load by name, after the data type and subtype of the entry have
        // been set.
        value.THLVValue::Load(*AUpdate.Record);
        text += entry.Name + u": " + (value.Null() ? String() : value.AsString()) + u"\r\n";
    }
    return text;
}

// Every change as one row of ATable (the updates layout), in the order the changes were made.
int64_t InsertUpdateRows(THLVLocalDatabaseManager& ADatabase, THLVBaseTable* ATable,
                         std::vector<TNamedUpdate>& AUpdates)
{
    std::stable_sort(AUpdates.begin(), AUpdates.end(), [](const TNamedUpdate& A, const TNamedUpdate& B) {
        return A.Update->TimeStamp < B.Update->TimeStamp;
    });
    // Indexed by the operation number minus one, so 1 gives Insert and 3 gives Delete. The records
    // must not carry any other number.
    static const char16_t* const operations[] = {u"Insert", u"Update", u"Delete"};
    THLVLocalCursor cursor(ADatabase.OpenTableManager(ATable), ATable->GetName(), false, false);
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
    const int32_t characterSet = cursor.CharacterSet();
    for (TNamedUpdate& each : AUpdates) {
        THLVPublishedUpdate& update = *each.Update;
        // The same row object serves all records, so it is reset first; otherwise the key or value
        // text of the previous change could remain in a row that does not set it.
        cursor.InitializeRow(*row);
        THLVRowValues& values = row->Values();
        // The positions 1 to 6 follow the layout from BuildUpdatesTable: table, operation, time
        // stamp, publication IDs, key and values. A change of that layout has to be made here as
        // well.
        values.Items(1)->SetAsString(each.Table);
        values.Items(2)->SetAsString(operations[update.Operation - 1]);
        values.Items(3)->SetAsTimeStamp(update.TimeStamp);
        String ids;
        for (const String& id : update.PublishIDs)
            ids += id + u"\r\n";
        values.Items(4)->SetAsString(ids);
        // An insert has no text in the key column, since its key is among its values. In the same
        // way a delete gets no text in the values column below.
        if (update.Operation != 1)
            values.Items(5)->SetAsString(SectionText(characterSet, update, update.Key));
        if (update.Operation != 3)
            values.Items(6)->SetAsString(SectionText(characterSet, update, update.Values));
        cursor.Insert(*row);
    }
    return static_cast<int64_t>(AUpdates.size());
}

} // namespace

int64_t LoadUpdatesIntoTable(THLVLocalDatabaseManager& ADatabase, const String& AUpdatesName,
                             const String& AStoreName, THLVBaseTable* ATable)
{
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    const String text = FormatText(u"CREATE TABLE %s", {ATable->GetName()});
    THLVStoreScope store(session, AStoreName, HLV_PRIVILEGE_SELECT, text);
    const String fileName = TrimStoreFileName(AUpdatesName) + session.Settings().UpdateExtension();
    THLVStoreFileReader reader(session, *store.Store, fileName, true, UpdateHeaderError(ADatabase));
    // Every record of every table of the file, read and checked before any row is written.
    std::vector<TNamedUpdate> updates;
    // Goes through the tables named in the file, not those of the database, so changes of tables
    // unknown here are listed too.
    for (const THLVStoreFileTableEntry& entry : reader.Header.Tables) {
        std::vector<std::unique_ptr<THLVPublishedUpdate>> section;
        if (entry.Size > 0 && !ReadUpdateSection(session, reader, entry, section))
            RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, ADatabase,
                               FormatText(u"Error reading the table %s from the update file", {entry.Name}));
        for (auto& update : section)
            updates.push_back({entry.Name, std::move(update)});
    }
    return InsertUpdateRows(ADatabase, ATable, updates);
}

// Lists the records still in the logs of published tables. The logs are only read; nothing is
// removed from them.
int64_t LoadPublishedUpdatesIntoTable(THLVLocalDatabaseManager& ADatabase, const TStringArray& ATables,
                                      THLVBaseTable* ATable)
{
    std::vector<TNamedUpdate> updates;
    for (THLVBaseTable* table : BatchTables(ADatabase, ATables)) {
        // The table being filled is left out so that it does not list itself, and unpublished
        // tables are passed over without an error.
        if (table == ATable || !table->IsPublished())
            continue;
        ForEachPublishedRecord(*ADatabase.OpenTableManager(table), [&](THLVMemoryStream& ARecord) {
            auto update = std::make_unique<THLVPublishedUpdate>();
            if (!update->Parse(ARecord.Memory(), ARecord.Size(), 1))
                RaiseDatabaseError(HLV_ERROR_LOAD_UPDATES, LoadTemplate, ADatabase,
                                   TableText(u"Error reading the published updates of the %s %s", table));
            updates.push_back({table->GetName(), std::move(update)});
        });
    }
    return InsertUpdateRows(ADatabase, ATable, updates);
}

void CreateTableFromUpdates(THLVLocalDatabaseManager& ADatabase, const String& ATableName, THLVExprToken* AFromClause,
                            const std::function<void(THLVBaseTable&)>& AApplyOptions)
{
    THLVLocalSessionManager& session = *ADatabase.LocalSession();
    const String text = FormatText(u"CREATE TABLE %s", {ATableName});
    // Argument 0 is the list of tables, argument 1 the name of the update file and argument 2 its
    // store. A null argument 1 means that the published updates of the database's own tables are
    // the source.
    THLVExprToken* listed = AFromClause->Argument(0);
    THLVExprToken* updatesName = AFromClause->Argument(1);
    TStringArray tables;
    // A missing list leaves tables empty, and BatchTables is then called with an empty list. When
    // a file is loaded, the list is not used at all.
    for (int32_t i = 0; listed != nullptr && i < listed->NumArguments(); ++i)
        if (listed->Argument(i) != nullptr)
            tables.push_back(listed->Argument(i)->Name);
    // FROM PUBLISHED UPDATES shows the changes of the source tables: the caller must be allowed to read each one,
    // checked before anything is created or read.
    if (updatesName == nullptr && !session.IsSystemUser())
        for (THLVBaseTable* table : BatchTables(ADatabase, tables))
            session.CheckUserPrivilege(dynamic_cast<THLVPrivilegedConfigObject*>(table), HLV_PRIVILEGE_SELECT, text);
    THLVBaseTable* table = ADatabase.BeginCreateTable(ATableName);
    try {
        ADatabase.Catalog()->BuildUpdatesTable(table);
        // The caller's options are applied after the standard columns are in place and before the
        // table is compiled and validated, so the checks cover both.
        AApplyOptions(*table);
        table->Compile();
        table->Decompile();
        table->Validate();
        ADatabase.EndCreateTable(table);
    } catch (...) {
        // Ends the creation begun above for a failure in any step up to and including
        // EndCreateTable, then passes the error on.
        ADatabase.CancelCreateTable(table);
        throw;
    }
    // A table that could not be filled is dropped again.
    try {
        // The table is looked up again by name, now that its creation has ended. Filling is a
        // separate step after that, which is why a failure here needs DropTable instead of
        // CancelCreateTable.
        if (updatesName != nullptr)
            LoadUpdatesIntoTable(ADatabase, updatesName->Name, AFromClause->Argument(2)->Name,
                                 ADatabase.FindSchemaTable(ATableName));
        else
            LoadPublishedUpdatesIntoTable(ADatabase, tables, ADatabase.FindSchemaTable(ATableName));
    } catch (...) {
        try {
            // An error while dropping is ignored so that the caller learns why the table could not
            // be filled.
            ADatabase.DropTable(ATableName);
        } catch (...) {
        }
        throw;
    }
}

} // namespace hlv
