// ISAM table cursor: adding an index to a filled table (keys built from every record, on a backup of the index file
// that a stopped build puts back), deleting indexes, the page-use statistics of an index and a text dump of its tree.
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// Causes of the data-lost event.
constexpr uint8_t dlUnknown = 0;
// BuildIndexKeys sends this cause with the index name as context when a record's key is already in
// a unique index; other failures go out as dlUnknown with an empty context.
constexpr uint8_t dlKeyViolation = 1;

} // namespace

// ---- Events -----------------------------------------------------------------------------------------------------------

void TOSPRAXCursor::DoSteppedProgress(const std::string& AStep, uint16_t APercentDone)
{
    if (FOnSteppedProgress)
        FOnSteppedProgress(AStep, APercentDone);
}

void TOSPRAXCursor::DoLog(const std::string& ALogMessage)
{
    if (FOnLog)
        FOnLog(ALogMessage);
}

void TOSPRAXCursor::DoProgress(uint16_t APercentDone)
{
    if (FOnProgress)
        FOnProgress(APercentDone);
}

void TOSPRAXCursor::DoDataLost(uint8_t ACause, const std::string& AContextInfo, bool& AContinue, bool& AStopAsking)
{
    // Without a handler both flags keep the caller's values. BuildIndexKeys starts with keepGoing
    // true and stopAsking false, so an unattended build goes on and notes the records that broke
    // the index.
    if (FOnDataLost)
        FOnDataLost(ACause, AContextInfo, AContinue, AStopAsking);
}

// ---- Adding -------------------------------------------------------------------------------------------------------------

void TOSPRAXCursor::AddPrimaryIndex(TOSPRAXIndexDefinition& ANewIndexDefinition, bool ASuppressKeyViolation,
                                    bool /*ASendProgress*/, bool /*ASendDataLost*/)
{
    // The second argument marks the primary index: it is built at PrimaryIndexPos, reported under
    // the name Primary, and its keys get no record number at the end.
    AddIndex(ANewIndexDefinition, true, ASuppressKeyViolation);
}

void TOSPRAXCursor::AddSecondaryIndex(TOSPRAXIndexDefinition& ANewIndexDefinition, bool ASuppressKeyViolation,
                                      bool /*ASendProgress*/, bool /*ASendDataLost*/)
{
    AddIndex(ANewIndexDefinition, false, ASuppressKeyViolation);
}

void TOSPRAXCursor::ReloadIndexPos(uint8_t AIndexPos)
{
    // The definition behind a position may have changed: select another position first so that it loads again.
    SelectIndexPos(AIndexPos == PhysicalOrderPos ? PrimaryIndexPos : PhysicalOrderPos);
    SelectIndexPos(AIndexPos);
}

// The guards run before the work is handed to Operations(), so a refused call has taken no lock,
// made no backup and left the definition untouched.
void TOSPRAXCursor::AddIndex(TOSPRAXIndexDefinition& ADefinition, bool APrimary, bool ASuppressKeyViolation)
{
    CheckOpen();
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    Operations().AddIndex(ADefinition, APrimary, ASuppressKeyViolation);
}

// Works in stages: size the key, back up the index file, lock the table, register the definition,
// build the keys, then either purge the duplicates and keep the index or put the backup back.
// ADefinition is changed too: its KeySize and KeyFieldCount are filled in before it is registered.
void TOSPRAXLocalCursor::AddIndex(TOSPRAXIndexDefinition& ADefinition, bool APrimary, bool ASuppressKeyViolation)
{
    FCursor.CheckLocal();
    // Used for errors, events and the log; the IndexName in the definition of a primary index
    // plays no part in them.
    const std::string name = APrimary ? std::string("Primary") : ADefinition.IndexName;
    int32_t keySize = 0;
    uint8_t fieldCount = 0;
    // The field list ends at the first zero or after MaxKeyFields entries. Each field takes one
    // byte more than its value, because GetKeyValues puts a null flag in front of it. Two fields
    // with key sizes 4 and 20 give 5 + 21 = 26.
    for (int32_t i = 0; i < MaxKeyFields && ADefinition.KeyFields[size_t(i)] != 0; ++i) {
        const TOSPRAXFieldDefinition* field =
            FCursor.GetPhysicalFieldDefinitionByNumber(ADefinition.KeyFields[size_t(i)]);
        if (field == nullptr)
            FCursor.RaiseOutOfRange(std::to_string(ADefinition.KeyFields[size_t(i)]));
        keySize += GetFieldKeySize(*field) + 1;
        ++fieldCount;
    }
    // The fields may take at most MaxKeySize bytes and a third of the page buffer: with a buffer
    // of 4096 bytes, 1365 passes and 1366 is refused. A secondary index needs at least one field,
    // while a primary one may come with none.
    if (keySize > MaxKeySize || keySize > FCursor.IndexPageBufferSize() / 3 || (!APrimary && keySize == 0))
        FCursor.EngineManager()->RaiseError(OSPRAX_INVALIDKEY, {.DatabaseName = FCursor.ProperDatabaseName(),
                                                        .TableName = FCursor.ProperTableName(), .IndexName = name});
    // Room for the record number that ends the key of a non-unique index. It keeps keys with equal
    // field values distinct, so a removal can name exactly one entry; the 26 bytes above become
    // 30.
    if (!APrimary && !ADefinition.KeyUnique)
        keySize += 4;
    ADefinition.KeySize = static_cast<uint16_t>(keySize);
    ADefinition.KeyFieldCount = fieldCount;

    const uint8_t previous = FCursor.FIndexPos;
    // Taken before the lock and before the first change to the index file, so that a failure here
    // leaves nothing to undo.
    const std::string backup = FCursor.FTableManager->InternalBackupIndex(FCursor.FDatabaseManager);
    FCursor.WriteLockTable();
    std::vector<int32_t> duplicates;
    bool keepGoing = true;
    try {
        // The automatic primary index gives way to the new one: its pages go back to the free chain.
        // (Freed while its own definition is loaded: the walk reads the pages with its key layout.)
        const int32_t oldAutoRoot =
            APrimary && FCursor.AutoPrimaryIndex() ? FCursor.FTableManager->GetRootPageNumber(0) : 0;
        if (oldAutoRoot > 0) {
            FCursor.ReloadIndexPos(PrimaryIndexPos);
            FCursor.FreeIndexPages(oldAutoRoot);
        }
        if (APrimary)
            FCursor.FTableManager->AddPrimaryIndex(ADefinition);
        else
            FCursor.FTableManager->AddSecondaryIndex(ADefinition);
        // The primary index is position 0 and the secondary ones follow up to IndexCount(), so a
        // new secondary index is the last. The count must therefore be read after the definition
        // has been added.
        const uint8_t target = APrimary ? PrimaryIndexPos : FCursor.IndexCount();
        FCursor.ReloadIndexPos(target);
        keepGoing = FCursor.BuildIndexKeys(target, name, ASuppressKeyViolation, duplicates);
    } catch (...) {
        // A second failure during the restore is swallowed, so that the lock is still released and
        // the caller gets the error that stopped the build. The buffers are freed after the
        // restore, because pages cached during the build no longer match the file.
        try {
            FCursor.FTableManager->InternalRestoreIndex(FCursor.FDatabaseManager, backup, false, true);
            FCursor.FTableManager->FreeBuffers(false, true, true);
        } catch (...) {
        }
        FCursor.WriteUnlockTable();
        // The position selected before may be gone: with previous 3 and an index count of 2 the
        // primary index is taken instead. Physical order is tested apart because it stays valid
        // whatever the count.
        FCursor.ReloadIndexPos(previous <= FCursor.IndexCount() || previous == PhysicalOrderPos ? previous
                                                                                               : PrimaryIndexPos);
        throw;
    }
    try {
        if (keepGoing) {
            // The records that broke the unique index go only now, after the whole build succeeded.
            for (int32_t number : duplicates)
                FCursor.PurgeBuildDuplicate(number, APrimary ? PrimaryIndexPos : FCursor.IndexCount(), name);
            // The new index is flushed before the backup is settled. The third argument of
            // InternalRestoreIndex tells the two outcomes apart: true after a finished build,
            // false where the old index has to come back.
            FCursor.FlushBuffers(true, false, true, true, true);
            FCursor.FTableManager->InternalRestoreIndex(FCursor.FDatabaseManager, backup, true, true);
        } else {
            // The data-lost handler stopped the build. The old index returns as it does after an
            // error, but nothing is thrown, and no record has been purged yet.
            FCursor.FTableManager->InternalRestoreIndex(FCursor.FDatabaseManager, backup, false, true);
            FCursor.FTableManager->FreeBuffers(false, true, true);
        }
    } catch (...) {
        FCursor.WriteUnlockTable();
        FCursor.ReloadIndexPos(PrimaryIndexPos);
        throw;
    }
    FCursor.WriteUnlockTable();
    FCursor.SynchLastUpdateStamps();
    FCursor.ClearRange();
    FCursor.ReloadIndexPos(previous <= FCursor.IndexCount() || previous == PhysicalOrderPos ? previous
                                                                                           : PrimaryIndexPos);
    RecalcFiltersInEffect();
    FCursor.RefreshRangeAndFilters();
    // The record the cursor stood on before is not looked up again; the cursor starts at the
    // beginning of the order it had.
    FCursor.SetToBegin();
}

// Adds the key of each record that is not deleted to the index at ATarget. Returns false when the
// data-lost handler asked to stop. Otherwise ADuplicates lists the records whose key was already
// taken; they stay in the table until PurgeBuildDuplicate removes them.
bool TOSPRAXCursor::BuildIndexKeys(uint8_t ATarget, const std::string& AName, bool ASuppressKeyViolation,
                                   std::vector<int32_t>& ADuplicates)
{
    bool keepGoing = true;
    bool stopAsking = false;
    uint16_t reported = 0;
    const uint16_t step = ProgressPercent();
    // The primary index counts as unique whatever its definition says, because its keys have no
    // record number to tell equal values apart.
    const bool unique = ATarget == PrimaryIndexPos || GetIndexDefinition(ATarget).KeyUnique;
    std::vector<uint8_t> record(size_t(PhysicalRecordSize()), 0);
    std::vector<uint8_t> key(size_t(MaxKeySize), 0);
    // Every record of the table, whatever a range or filter of this cursor hides.
    for (int32_t number = 1; number <= PhysicalRecordsUsed(); ++number) {
        // This read stands outside the inner try block, so a failure is not offered to the
        // handler: it ends the build, and AddIndex puts the old index back.
        if (!ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), false))
            RaiseCursorError(OSPRAX_READERR);
        if (record[0] != rsDeleted) {
            // GetKeyValues takes the record number for the end of a non-unique key from the record
            // image, so the number has to be there first.
            PutRecordNo(number, record.data());
            try {
                // Selected for each record rather than once, so that the key layout and the tree
                // used below belong to the target index whatever was selected before.
                SelectIndexPos(ATarget);
                GetKeyValues(record.data(), key.data());
                // Records come in rising number, so the first holder of a value keeps its place:
                // if records 3 and 7 share a key, 3 is indexed and 7 becomes the duplicate. With
                // ASuppressKeyViolation it is listed without asking; otherwise the violation is
                // raised and handled just below.
                if (!unique)
                    AddIndexKey(key.data(), number);
                else if (!KeyExists(key.data()))
                    AddIndexKey(key.data(), number);
                else if (ASuppressKeyViolation)
                    ADuplicates.push_back(number);
                else
                    RaiseKeyViolation();
            } catch (const EOSPRAXEngineError& E) {
                if (E.ErrorCode() == OSPRAX_KEYVIOL) {
                    // Once the handler has set stopAsking, its last answer in keepGoing stands for
                    // later violations. A record is listed for removal only while the build goes
                    // on.
                    if (!stopAsking)
                        DoDataLost(dlKeyViolation, AName, keepGoing, stopAsking);
                    if (keepGoing)
                        ADuplicates.push_back(number);
                } else if (!stopAsking)
                    DoDataLost(dlUnknown, std::string(), keepGoing, stopAsking);
            } catch (const std::exception&) {
                DoDataLost(dlUnknown, std::string(), keepGoing, stopAsking);
            }
        }
        // Multiplied in 64 bits: from 21,474,837 records on, number * 100 no longer fits in 32
        // bits.
        const auto percent = static_cast<uint16_t>(int64_t(number) * 100 / std::max(1, PhysicalRecordsUsed()));
        // Reports only after a gain of at least step percent since the last report. With a step of
        // 5, three records report 33, 66 and 100.
        if (percent >= step + reported) {
            DoProgress(percent);
            reported = percent;
        }
        if (!keepGoing)
            break;
    }
    // An empty table, where the loop never runs, and a stopped build still end their progress at
    // 100.
    if (reported != 100)
        DoProgress(100);
    return keepGoing;
}

// Removes one record that the new unique index could not take: first its keys in the other
// indexes, then its blobs, then its slot. A record that is already deleted or cannot be read is
// left alone without an error.
void TOSPRAXCursor::PurgeBuildDuplicate(int32_t ANumber, uint8_t ANewIndexPos, const std::string& AName)
{
    std::vector<uint8_t> record(size_t(PhysicalRecordSize()), 0);
    if (!ReadRecordToBuffer(ANumber, false, OSPRAXDirectionNone, record.data(), false) ||
        record[0] == rsDeleted)
        return;
    PutRecordNo(ANumber, record.data());
    const uint8_t count = IndexCount();
    for (uint8_t position = 0; position <= count; ++position) {
        // The key in the new index belongs to the record that was kept. Removing it here would
        // take that record out of the index.
        if (position == ANewIndexPos)
            continue;
        // RecordKey builds the key in the layout of the selected index, so the selection has to
        // come first.
        SelectIndexPos(position);
        RemoveIndexKey(RecordKey(record.data()).data());
    }
    DecRecordCount();
    TOSPRAXRecord* slot = nullptr;
    // A refused GetRecord is asked once more before it counts as a read error.
    if (!GetRecord(ANumber, false, OSPRAXDirectionNone, slot, false) &&
        !GetRecord(ANumber, false, OSPRAXDirectionNone, slot, false))
        RaiseCursorError(OSPRAX_READERR);
    // The blobs are cleared through the record's own buffer, so this comes before the slot is
    // deallocated. On failure the slot is given back before the error goes on.
    try {
        if (BlobFieldCount() > 0)
            ClearStoredBlobs(slot->Buffer());
    } catch (...) {
        PutRecord(slot);
        throw;
    }
    DeallocateRecord(slot);
    PutRecord(slot);
    DoLog("Record " + std::to_string(ANumber) + " of the table '" + ProperTableName() +
          "' was removed because it violates the unique index " + AName);
}

// ---- Deleting -----------------------------------------------------------------------------------------------------------

void TOSPRAXCursor::DeleteIndex(const std::string& ADeleteIndexName)
{
    CheckOpen();
    CheckExclusive();
    CheckNotReadOnly();
    Operations().DeleteIndex(ADeleteIndexName);
}

void TOSPRAXLocalCursor::DeleteIndex(const std::string& ADeleteIndexName)
{
    FCursor.CheckLocal();
    // Names match without regard to case or surrounding blanks, and the first match wins. The
    // search includes position 0, so the primary index can be deleted by name too.
    const std::string wanted(TrimBlanks(ADeleteIndexName));
    int32_t found = -1;
    for (int32_t position = 0; position <= FCursor.IndexCount() && found < 0; ++position) {
        const std::string name(TrimBlanks(FCursor.GetIndexDefinition(uint8_t(position)).IndexName));
        if (CompareTextNoCase(name, wanted) == 0)
            found = position;
    }
    if (found < 0)
        FCursor.EngineManager()->RaiseError(OSPRAX_INVALIDINDEXNAME, {.DatabaseName = FCursor.ProperDatabaseName(),
                                                              .TableName = FCursor.ProperTableName(),
                                                              .IndexName = ADeleteIndexName});
    FCursor.ClearRange();
    FCursor.DeleteIndexByPos(uint8_t(found), true, true);
    FCursor.ReloadIndexPos(PrimaryIndexPos);
    FCursor.RefreshRangeAndFilters();
    FCursor.SetToBegin();
}

void TOSPRAXCursor::DeleteIndexByPos(uint8_t ACurIndexPos, bool AAddPrimaryIfNeeded, bool AAdjustIndexDefinitions)
{
    // Read before the deletion, which changes what AutoPrimaryIndex answers. The end of the method
    // needs to know what the index was, not what it has become.
    const bool wasAutomatic = AutoPrimaryIndex();
    const uint8_t previous = FIndexPos;
    WriteLockTable();
    try {
        // An automatic primary index skips the freeing. For the others the root is looked up and
        // the pages freed while the definition is still there, because the walk needs its key
        // layout.
        if (ACurIndexPos != PrimaryIndexPos || !wasAutomatic) {
            const int32_t root = FTableManager->GetRootPageNumber(ACurIndexPos);
            if (root > 0) {
                ReloadIndexPos(ACurIndexPos);
                FreeIndexPages(root);
            }
        }
        FTableManager->DeleteIndex(ACurIndexPos, AAdjustIndexDefinitions);
        FlushBuffers(true, false, true, true, false);
    } catch (...) {
        WriteUnlockTable();
        ReloadIndexPos(PrimaryIndexPos);
        throw;
    }
    WriteUnlockTable();
    SynchLastUpdateStamps();
    ReloadIndexPos(previous <= IndexCount() || previous == PhysicalOrderPos ? previous : PrimaryIndexPos);
    // Deleting a primary index that was not automatic leaves the table without its record order,
    // so a new one is built if the caller asked for it. Position 0 is loaded again first so that
    // the rebuild uses the definition now in place.
    if (ACurIndexPos == PrimaryIndexPos && !wasAutomatic && AAddPrimaryIfNeeded) {
        ReloadIndexPos(PrimaryIndexPos);
        RebuildPrimaryIndex();
        SynchLastUpdateStamps();
    }
}

void TOSPRAXCursor::DeleteAllIndexes()
{
    CheckOpen();
    CheckExclusive();
    CheckNotReadOnly();
    Operations().DeleteAllIndexes();
}

void TOSPRAXLocalCursor::DeleteAllIndexes()
{
    FCursor.CheckLocal();
    FCursor.ClearRange();
    // Goes from the last position down, so that a deletion does not shift those still to come. The
    // primary index is last, and a rebuild of it happens once, after the secondary ones are gone.
    // The counter is signed and wider than a position because it must reach -1 to end the loop.
    for (int32_t position = FCursor.IndexCount(); position >= 0; --position)
        FCursor.DeleteIndexByPos(uint8_t(position), true, true);
    FCursor.ReloadIndexPos(PrimaryIndexPos);
    FCursor.RefreshRangeAndFilters();
    FCursor.SetToBegin();
}

// ---- Statistics and dump ----------------------------------------------------------------------------------------------

void TOSPRAXCursor::WalkIndexPages(uint8_t AIndexPos, const std::function<void(TOSPRAXPage*)>& AVisit)
{
    // Calls AVisit for each page of the tree under a read lock, a parent before its children. A
    // page is on loan for the visit and must not be kept. An index without a root gives no visits,
    // and the earlier index position comes back on success and on error alike.
    ReadLockTable();
    const uint8_t previous = FIndexPos;
    try {
        ReloadIndexPos(AIndexPos);
        const int32_t pages = PhysicalPagesUsed();
        int32_t visited = 0;
        // Depth first in slot order; a page count above the file's pages means a cycle.
        std::function<void(int32_t, int32_t)> walk = [&](int32_t APageNumber, int32_t ADepth) {
            if (++visited > pages + 1 || ADepth > MaxIndexLevels)
                RaiseCursorError(OSPRAX_INDEXCORRUPT);
            TOSPRAXPage* page = nullptr;
            if (!GetPage(APageNumber, page))
                RaiseCursorError(OSPRAX_READERR);
            // The page stays held while its subtrees are walked, since its slots are still being
            // read. An error on a lower level therefore gives back one page per level on its way
            // up.
            try {
                AVisit(page);
                if (page->IsNode())
                    for (int32_t slot = 1; slot <= page->GetNumberOfKeys(); ++slot)
                        walk(page->GetRecordNumber(slot), ADepth + 1);
            } catch (...) {
                PutPage(page);
                throw;
            }
            PutPage(page);
        };
        if (GetRootPageNumber() > 0)
            walk(GetRootPageNumber(), 0);
    } catch (...) {
        ReloadIndexPos(previous);
        ReadUnlockTable();
        throw;
    }
    ReloadIndexPos(previous);
    ReadUnlockTable();
}

void TOSPRAXCursor::GetIndexFreeSpaceStats(uint8_t AIndexPosToCheck, int32_t& AInternalCount, int32_t& AInternalSpace,
                                           int32_t& AExternalCount, int32_t& AExternalSpace)
{
    AInternalCount = AInternalSpace = AExternalCount = AExternalSpace = 0;
    const int32_t buffer = IndexPageBufferSize();
    WalkIndexPages(AIndexPosToCheck, [&](TOSPRAXPage* APage) {
        const int32_t keys = APage->GetNumberOfKeys();
        if (APage->IsNode()) {
            ++AInternalCount;
            // A node slot counts as the key plus 8 bytes and a leaf slot as the key plus 4, since
            // a node also stores the count of the keys below each child. With a buffer of 4096
            // bytes and 50 keys of 20 bytes, a node has 4096 - 1400 = 2696 bytes free and a leaf
            // 2896.
            AInternalSpace += buffer - keys * (APage->KeySize() + 8);
        } else {
            ++AExternalCount;
            // The compressed size counts only when the keys would not fit uncompressed. With keys
            // of 20 bytes and a buffer of 4096, up to 170 keys are counted at full size and 171 or
            // more by the compressed size.
            const bool compressed =
                APage->KeyCompressionType() != 0 && keys > (buffer / (APage->KeySize() + 4));
            AExternalSpace += buffer - (compressed ? APage->GetCompressedSize() : keys * (APage->KeySize() + 4));
        }
    });
}

void TOSPRAXCursor::GetIndexSpaceStats(uint8_t AIndexPosToCheck, int32_t& AInternalCount, int32_t& AInternalSpace,
                                       int32_t& AExternalCount, int32_t& AExternalSpace, int32_t& AKeyCount)
{
    AInternalCount = AInternalSpace = AExternalCount = AExternalSpace = AKeyCount = 0;
    WalkIndexPages(AIndexPosToCheck, [&](TOSPRAXPage* APage) {
        const int32_t keys = APage->GetNumberOfKeys();
        if (APage->IsNode()) {
            ++AInternalCount;
            AInternalSpace += keys * (APage->KeySize() + 8);
        } else {
            ++AExternalCount;
            // Here a leaf with compression always counts by its compressed size, unlike in
            // GetIndexFreeSpaceStats, so used and free space of a leaf need not add up to the
            // buffer.
            AExternalSpace += APage->KeyCompressionType() != 0 ? APage->GetCompressedSize()
                                                               : keys * (APage->KeySize() + 4);
            // Leaf keys alone are counted; the keys in nodes repeat the first keys of their
            // children.
            AKeyCount += keys;
        }
    });
}

std::string TOSPRAXCursor::DumpIndex(int32_t AIndexPosToDump)
{
    std::string text;
    try {
        WalkIndexPages(uint8_t(AIndexPosToDump), [&](TOSPRAXPage* APage) {
            static const char* const headings[] = {"Root Page # ", "Internal Page # ", "External Page # ",
                                                   "Root/External Page # "};
            const uint8_t type = APage->GetPageType();
            text += "\r\n\r\n";
            // The page type is the index into the headings, so a type past the last one gets a
            // neutral heading instead of a read beyond the array.
            text += type <= ptRootLeaf ? headings[type] : "Page # ";
            text += std::to_string(APage->Number());
            text += "\r\n" + std::string(30, '=');
            text += "\r\nKey Count: " + std::to_string(APage->GetNumberOfKeys());
            text += "\r\nTotal Page Size: " + std::to_string(APage->GetCompressedSize());
            text += "\r\n" + std::string(30, '=') + "\r\n";
            for (int32_t slot = 1; slot <= APage->GetNumberOfKeys(); ++slot) {
                const auto* key = reinterpret_cast<const char*>(APage->GetKey(slot));
                // Shows the raw key bytes up to the first zero byte or the key size. A key whose
                // first field is null starts with a zero flag and prints as empty.
                text.append(key, strnlen(key, APage->KeySize()));
                text += "\r\n\r\nRow/Page Pointer: " + std::to_string(APage->GetRecordNumber(slot)) + "\r\n\r\n";
            }
        });
    } catch (...) {
        // A dump ends quietly with what it has.
    }
    return text;
}

} // namespace osprax
