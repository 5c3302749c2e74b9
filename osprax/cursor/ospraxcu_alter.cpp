// ISAM table cursor: alteration of a closed table. The cursor decides how much work a change needs: when the stored
// form of the rows changes, every row is copied with conversion into a new table that is then swapped in safely; when
// only indexes change, the changed ones are rebuilt in place behind a backup of the index file; otherwise only the
// definitions and the header are rewritten. Rows or values that cannot be carried over go through the data-lost
// event, whose answer decides whether the alteration goes on without them or leaves the table as it was.
#include <algorithm>
#include <cstring>

#include "osprax/cursor/ospraxcu_alter.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// Causes of the data-lost event.
constexpr uint8_t dlUnknown = 0;
// The context is the name of the violated index. Both the row copy and the index rebuild report
// this cause.
constexpr uint8_t dlKeyViolation = 1;
// Covers a value below the minimum, one above the maximum and a missing required one; the context
// is the field's name.
constexpr uint8_t dlValidityCheckFail = 2;
// Reported during the row copy for an old field whose number no new field has; the context is the
// old field's name.
constexpr uint8_t dlFieldDeletion = 3;
// The context is the old field's name. If the alteration goes on, the new field is null in that
// row.
constexpr uint8_t dlFieldConversion = 4;

// A memo carried into a string field keeps at most this many bytes.
constexpr size_t MemoToStringLimit = 512;

// For ways out where another exception may be under way: a failing close must not take its place.
// Null is accepted.
void CloseQuietly(TOSPRAXCursor* ACursor)
{
    try {
        if (ACursor != nullptr)
            ACursor->CloseCursor(false);
    } catch (...) {
    }
}

} // namespace

// Once the handler has set StopAsking, the event is not raised again and its last Continue answer
// stands for later losses. With Continue true and StopAsking true, the rest is dropped without
// further questions.
void TOSPRAXTableAlteration::ReportLoss(uint8_t ACause, const std::string& AContextInfo, TOSPRAXLossAnswers& AAnswers)
{
    if (!AAnswers.StopAsking)
        FCursor.DoDataLost(ACause, AContextInfo, AAnswers.Continue, AAnswers.StopAsking);
}

void TOSPRAXTableAlteration::AlterTable(const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups,
                                        bool /*ASendProgress*/, bool /*ASendDataLost*/,
                                        TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                                        TOSPRAXIndexDefinitions& AIndexes)
{
    FCursor.CheckLocal();
    TOSPRAXNewTableSettings settings = ASettings;
    // Rounded before the comparison with the header, so a request of 4090 against a stored 4096
    // does not count as a change and does not cause a copy of the rows.
    settings.IndexPageSize = RoundUpToMultipleOf8(settings.IndexPageSize);
    settings.BlobBlockSize = RoundUpToMultipleOf8(settings.BlobBlockSize);
    {
        TOSPRAXTableSettings checked;
        checked.LocaleID = settings.LocaleID;
        checked.Encrypted = settings.Encrypted;
        checked.Password = settings.Password;
        checked.IndexPageSize = settings.IndexPageSize;
        checked.BlobBlockSize = settings.BlobBlockSize;
        // A request of -1, which keeps the stored number, is checked as 0 here. The real value is
        // known only after the header has been read.
        checked.LastAutoIncID = std::max(settings.LastAutoIncID, 0);
        ValidateTableDefinition(checked, AFields, ANumberOfIndexes, AIndexes, false, FCursor.DefinitionNames());
    }
    // Opened after the definitions have passed the check, so a refused definition leaves the table
    // unopened. It stands outside the try block because there is nothing to clean up if it fails.
    FCursor.OpenCursor();
    TOSPRAXDatabaseManager* temp = nullptr;
    try {
        FCursor.SelectIndexPos(PhysicalOrderPos);
        temp = FCursor.OpenRebuildDatabase();
        TOSPRAXDataHeader header;
        std::string password;
        FCursor.GetDataHeader(header, password);
        if (settings.LastAutoIncID == -1)
            settings.LastAutoIncID = header.LastAutoIncID;

        // These settings shape the stored rows or files as a whole, so a difference in one of them
        // is enough for a copy. The version numbers, the description and the auto-increment number
        // are not among them, as the header alone holds them.
        bool copyRows = settings.Encrypted != header.Encrypted || settings.Password != password ||
                        settings.IndexPageSize != header.IndexPageSize ||
                        settings.BlobBlockSize != header.BlobBlockSize || settings.LocaleID != header.LocaleID ||
                        AFields.size() != FCursor.PhysicalFieldCount();
        // Fields are compared position by position. The indexing stays within FPhysicalFields
        // because different field counts have already set copyRows, which keeps the loop from
        // starting.
        for (size_t i = 0; !copyRows && i < AFields.size(); ++i)
            copyRows = FieldDefinitionChanged(FCursor.FPhysicalFields[i], AFields[i]);
        bool rebuild = false;
        // Not looked at when the rows are copied, since the new table is created with the new
        // indexes anyway.
        if (!copyRows) {
            rebuild = ANumberOfIndexes != FCursor.IndexCount() ||
                      IndexChangedAt(TextIndexPos, AIndexes[TextIndexPos], AFields);
            // Position 0 is the primary index, hence the loop up to and including IndexCount. It
            // runs only when the old and new counts are equal, so both sides have each position.
            for (int32_t position = 0; !rebuild && position <= FCursor.IndexCount(); ++position)
                rebuild = IndexChangedAt(uint8_t(position), AIndexes[size_t(position)], AFields);
        }
        if (copyRows)
            AlterByCopy(temp, settings, ASuppressBackups, AFields, ANumberOfIndexes, AIndexes);
        else if (rebuild)
            AlterByIndexRebuild(temp, settings, ASuppressBackups, AFields, ANumberOfIndexes, AIndexes);
        else
            AlterDefinitions(settings, AFields, ANumberOfIndexes, AIndexes);
    } catch (...) {
        // The cursor is closed before the rebuild database, and the first exception goes on to the
        // caller. temp is still null when opening that database was what failed.
        CloseQuietly(&FCursor);
        if (temp != nullptr)
            FCursor.SessionManager()->CloseDatabase(temp, true);
        throw;
    }
    CloseQuietly(&FCursor);
    FCursor.SessionManager()->CloseDatabase(temp, true);
}

bool TOSPRAXTableAlteration::IndexChangedAt(uint8_t APosition, const TOSPRAXIndexDefinition& ANew,
                                            const TOSPRAXFieldDefinitions& ANewFields) const
{
    // A copy, because the mapping would otherwise change the definition the cursor itself works
    // with.
    TOSPRAXIndexDefinition existing = FCursor.GetIndexDefinition(APosition);
    MapIndexFieldNumbersToPositions(existing, FCursor.FPhysicalFields);
    return IndexDefinitionChanged(existing, FCursor.FPhysicalFields, ANew, ANewFields);
}

// Runs on its own when neither rows nor keys change, and as the last stage of AlterByIndexRebuild.
// It needs as many new fields as the table has, because both lists are indexed by the same
// position; AlterTable sends a different count to the copy.
void TOSPRAXTableAlteration::AlterDefinitions(const TOSPRAXNewTableSettings& ASettings,
                                              const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                                              const TOSPRAXIndexDefinitions& AIndexes)
{
    FCursor.WriteLockTable();
    try {
        for (uint16_t position = 1; position <= AFields.size(); ++position) {
            TOSPRAXFieldDefinition field = AFields[position - 1u];
            // The number comes from the table, not from the caller, so the fields keep the numbers
            // they are stored under.
            field.FieldNum = FCursor.FPhysicalFields[position - 1u].FieldNum;
            FCursor.UpdatePhysicalFieldDefinitionByPos(position, field);
        }
        // The text index is not part of this loop. It is either unchanged or has already been
        // stored by AlterByIndexRebuild.
        for (int32_t position = 0; position <= ANumberOfIndexes; ++position)
            FCursor.UpdateIndexDefinition(uint8_t(position), AIndexes[size_t(position)]);
        FCursor.FTableManager->UpdateDataHeader(ASettings.LocaleID, ASettings.UserMajorVersion,
                                                ASettings.UserMinorVersion, ASettings.Encrypted, ASettings.Password,
                                                ASettings.Description, ASettings.IndexPageSize, ASettings.BlobBlockSize,
                                                ASettings.LastAutoIncID);
        // Written out while the write lock is still held, so that others get to the table only
        // after the new definitions are down.
        FCursor.FTableManager->FlushBuffers(false, true, true, true, true);
    } catch (...) {
        FCursor.WriteUnlockTable();
        throw;
    }
    FCursor.WriteUnlockTable();
    // The cursor's own field list still holds the old definitions and is loaded again from what
    // was just written.
    FCursor.LoadPhysicalFields();
}

void TOSPRAXTableAlteration::AlterByCopy(TOSPRAXDatabaseManager* ATemp, const TOSPRAXNewTableSettings& ASettings,
                                         bool ASuppressBackups, const TOSPRAXFieldDefinitions& AFields,
                                         uint8_t ANumberOfIndexes, const TOSPRAXIndexDefinitions& AIndexes)
{
    TOSPRAXSessionManager* session = FCursor.SessionManager();
    // Owned by this function through a plain pointer, so both the normal end and the exception
    // handler have to delete it.
    auto* target = new TOSPRAXCursor(ATemp);
    std::string tempName;
    // True from the creation of the temporary table until the swap or its deletion is done. A swap
    // that throws still finds it true, so the handler drops the temporary table.
    bool tempCreated = false;
    bool passwordAdded = false;
    TOSPRAXLossAnswers answers;
    try {
        target->SetAlteringStructure(true);
        tempName = ATemp->GetTempTableName();
        target->SetTableName(tempName);
        // Errors raised on the new table then name the table being altered and not the temporary
        // one.
        target->SetErrorTableName(FCursor.FTableName);
        target->SetTemporary(false);
        target->SetExclusive(true);
        // The session needs the new password while the new table is in use. It is taken out again
        // at the end only if it was added here, so a password the session already had stays.
        if (ASettings.Encrypted && !session->CheckForPassword(ASettings.Password)) {
            session->AddPassword(ASettings.Password);
            passwordAdded = true;
        }
        // CreateTable takes both by non-const reference, so it gets copies. The loops below use
        // this list of fields and not the caller's, since it is the one the new table was created
        // with.
        TOSPRAXFieldDefinitions fields = AFields;
        TOSPRAXIndexDefinitions indexes = AIndexes;
        target->CreateTable(ASettings, true, fields, ANumberOfIndexes, indexes, true);
        tempCreated = true;
        // The rows bring their old record IDs, which are put into each row before it is appended,
        // so the new table must not hand out its own.
        target->SetSuppressRecordIDs(true);
        target->SetSuppressTriggers(true);
        target->SelectIndexPos(PhysicalOrderPos);

        const size_t oldSize = size_t(FCursor.RecordBufferSize());
        const size_t newSize = size_t(target->RecordBufferSize());
        std::vector<uint8_t> record(oldSize, 0);
        std::vector<uint8_t> row(newSize, 0);
        std::vector<uint8_t> value;
        int32_t lastReported = 0;
        int32_t largestAutoInc = 0;
        // The range counts record slots, not live rows, which is why the status of each is tested
        // below.
        const int32_t used = FCursor.PhysicalRecordsUsed();
        for (int32_t number = 1; number <= used && answers.Continue; ++number) {
            if (!FCursor.ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), true))
                FCursor.RaiseCursorError(OSPRAX_READERR);
            if (FCursor.GetRecordStatus(record.data()) != rsActive) {
                // Skipped slots count as progress too, or the percentage would stand still over a
                // stretch of deleted rows.
                FCursor.ReportProgress(number, used, lastReported);
                continue;
            }
            FCursor.PutRecordNo(number, record.data());
            // Fields that are new in this structure have no old value and are not touched by the
            // loop below, so they keep what InitRecord puts there.
            target->InitRecord(row.data());
            for (uint16_t position = 1; position <= FCursor.FPhysicalFields.size() && answers.Continue; ++position) {
                const TOSPRAXFieldDefinition& old = FCursor.FPhysicalFields[position - 1u];
                if (old.Hidden)
                    continue;
                // Matching is by number and not by name or position: a renamed or moved field
                // keeps its data, while a field dropped and added again under the same name but a
                // new number starts without it.
                const auto found = std::find_if(fields.begin(), fields.end(), [&](const TOSPRAXFieldDefinition& F) {
                    return F.FieldNum == old.FieldNum;
                });
                if (found == fields.end()) {
                    // Asked for each live row, even where the old value is blank, until the
                    // handler stops the questions or the alteration.
                    ReportLoss(dlFieldDeletion, old.FieldName, answers);
                    continue;
                }
                CarryFieldValue(record.data(), old, position, target, row.data(), *found, answers, value);
            }
            // The loop over the fields may have ended halfway, so an incomplete row must not be
            // appended.
            if (!answers.Continue)
                break;
            FCursor.PutRecordID(FCursor.GetRecordID(record.data()), row.data());
            try {
                target->AppendRecord(row.data(), false, true, false, true, false);
                for (const TOSPRAXFieldDefinition& field : fields)
                    if (field.DataType == fdtInteger && field.SubType == fstAutoInc) {
                        bool blank = true;
                        int32_t stored = 0;
                        // The numbers are read back after the append, so rows that were refused do
                        // not count towards the largest one.
                        target->GetField(field.FieldNum, row.data(), blank, reinterpret_cast<uint8_t*>(&stored));
                        if (!blank)
                            largestAutoInc = std::max(largestAutoInc, stored);
                    }
            } catch (const EOSPRAXEngineError& e) {
                target->FreeAllBlobs(true);
                const uint16_t code = e.ErrorCode();
                // A refused row is missing from the new table, and the answer decides whether the
                // copy goes on without it. If a new unique index meets the same key in rows 3 and
                // 8, row 3 is already in, and row 8 is reported under the name of that index.
                if (code == OSPRAX_KEYVIOL)
                    ReportLoss(dlKeyViolation, e.ErrorIndexName(), answers);
                else if (code == OSPRAX_MINVALERR || code == OSPRAX_MAXVALERR || code == OSPRAX_REQDERR)
                    ReportLoss(dlValidityCheckFail, e.ErrorFieldName(), answers);
                else
                    ReportLoss(dlUnknown, std::string(), answers);
            } catch (const std::exception&) {
                target->FreeAllBlobs(true);
                ReportLoss(dlUnknown, std::string(), answers);
            }
            target->FreeAllBlobs(false);
            FCursor.FreeAllBlobs(false);
            FCursor.ReportProgress(number, used, lastReported);
        }
        // Reports the end when the loop did not get to 100 itself, as with an empty table, where
        // the loop does not run at all.
        if (answers.Continue && FCursor.FOnProgress && lastReported != 100)
            FCursor.FOnProgress(100);
        if (answers.Continue) {
            // Has to wait until the last row is over: the copy finds the fields by their old
            // numbers, which change here.
            target->RenumberPhysicalFields();
            // The counter must not fall behind a number already in use. With 57 as the largest
            // copied number and 40 requested it becomes 57; with 100 requested it becomes 100.
            const int32_t last = std::max(largestAutoInc, target->LastAutoIncID());
            target->SetLastAutoIncID(std::max(last, ASettings.LastAutoIncID));
            // Carried over because the rows kept their record IDs; new rows then continue after
            // the old table's last one.
            target->SetLastRecordID(FCursor.LastRecordID());
        }
        // Both tables are closed before the swap, which replaces the files of one with those of
        // the other.
        target->CloseCursor(false);
        FCursor.CloseCursor(false);
        if (answers.Continue) {
            // The old table goes (in memory, or without backups) or keeps the backup names; a failed step puts it
            // back in place.
            FCursor.SwapInRebuiltTable(ATemp, tempName, ASuppressBackups || FCursor.FDatabaseManager->InMemory());
        } else
            ATemp->DeleteTable(tempName);
        // The temporary name is settled by now, either swapped in or deleted, so the handler below
        // must not delete it again.
        tempCreated = false;
    } catch (...) {
        CloseQuietly(target);
        if (tempCreated)
            try {
                ATemp->DeleteTable(tempName);
            } catch (...) {
            }
        delete target;
        if (passwordAdded)
            session->DeletePassword(ASettings.Password);
        throw;
    }
    delete target;
    if (passwordAdded)
        session->DeletePassword(ASettings.Password);
}

// Takes one old value into the new row along one of three ways: a blank stays null, a blob is read
// whole and written to a blob or string, and anything else is converted in AValue. AValue is
// scratch space the caller keeps from field to field, and its earlier content is discarded.
void TOSPRAXTableAlteration::CarryFieldValue(const uint8_t* ARecord, const TOSPRAXFieldDefinition& AOld,
                                             uint16_t AOldPos, TOSPRAXCursor* ATarget, uint8_t* ARow,
                                             const TOSPRAXFieldDefinition& ANew, TOSPRAXLossAnswers& AAnswers,
                                             std::vector<uint8_t>& AValue)
{
    // A private copy of the row, because the calls below take a buffer they may write to, while
    // the caller's record is const.
    std::vector<uint8_t> source(ARecord, ARecord + FCursor.RecordBufferSize());
    bool blank = true;
    // Called without a buffer, so it only tells whether the value is blank.
    FCursor.GetPhysicalField(AOldPos, source.data(), blank, nullptr);
    if (blank) {
        ATarget->PutField(ANew.FieldNum, ARow, nullptr);
        return;
    }
    // The blob is opened even for a length of 0; just the write is left out then.
    const auto putBlob = [&](const uint8_t* AData, int32_t ALength) {
        int32_t size = 0;
        ATarget->OpenBlob(ANew.FieldNum, ARow, TOSPRAXBlobBuffer::omReadWrite, false, true, size);
        if (ALength > 0)
            ATarget->PutBlob(ANew.FieldNum, ARow, 0, AData, ALength, false);
    };
    if (AOld.DataType == fdtBlob) {
        int32_t size = 0;
        FCursor.OpenBlob(AOldPos, source.data(), TOSPRAXBlobBuffer::omRead, true, true, size);
        AValue.assign(size_t(size), 0);
        int32_t actual = 0;
        try {
            if (size > 0)
                FCursor.GetBlob(AOldPos, source.data(), 0, AValue.data(), size, actual, true);
        } catch (...) {
            FCursor.FreeBlob(AOldPos, source.data(), true, true);
            throw;
        }
        // Frees the opened blob on the normal way, as the handler above does on failure. The bytes
        // are in AValue by now, so the target can be written afterwards.
        FCursor.FreeBlob(AOldPos, source.data(), true, true);
        if (ANew.DataType == fdtBlob)
            putBlob(AValue.data(), actual);
        else if (ANew.DataType == fdtString && AOld.SubType == fstMemo) {
            // At most 512 bytes, and never more than the string field holds.
            const size_t room = ANew.DataSize > 0 ? size_t(ANew.DataSize) - 1 : 0;
            const size_t take = std::min({size_t(actual), MemoToStringLimit, room});
            std::vector<uint8_t> text(size_t(ANew.DataSize) + 1, 0);
            std::memcpy(text.data(), AValue.data(), take);
            // The text ends at its first zero byte, should the memo contain one. The next line
            // pads it with zeros again to the full width of the field plus one, so that PutField
            // does not read past the buffer.
            text.resize(std::strlen(reinterpret_cast<const char*>(text.data())) + 1);
            text.resize(std::max<size_t>(text.size(), size_t(ANew.DataSize) + 1), 0);
            ATarget->PutField(ANew.FieldNum, ARow, text.data());
        } else {
            ReportLoss(dlFieldConversion, AOld.FieldName, AAnswers);
            ATarget->PutField(ANew.FieldNum, ARow, nullptr);
        }
        return;
    }
    // The conversion below works in place, so the buffer has to hold the larger of the two forms
    // and some more.
    const size_t room = size_t(std::max(AOld.DataSize, ANew.DataSize)) + 512;
    AValue.assign(room, 0);
    FCursor.GetPhysicalField(AOldPos, source.data(), blank, AValue.data());
    if (ANew.DataType == fdtBlob) {
        // A string gives its text without terminator or padding; other types give their stored
        // bytes in full. A string field with DataSize 21 that holds "abc" makes a blob of 3 bytes.
        const int32_t length =
            AOld.DataType == fdtString
                ? int32_t(strnlen(reinterpret_cast<const char*>(AValue.data()), size_t(AOld.DataSize)))
                : int32_t(AOld.DataSize);
        putBlob(AValue.data(), length);
        return;
    }
    // A text that no longer fits its field would be cut: that is a conversion that lost data.
    const bool tooLong = AOld.DataType == fdtString && ANew.DataType == fdtString &&
                         strnlen(reinterpret_cast<const char*>(AValue.data()), AValue.size()) >= size_t(ANew.DataSize);
    // A DataSize of 11 holds 10 characters and the terminator, so a text of 10 passes and one of
    // 11 does not. A text that is too long is not handed to the conversion at all.
    bool converted = !tooLong && ConvertFieldValue(AOld.DataType, AOld.DataSize, AOld.Decimals, ANew.DataType,
                                                   ANew.DataSize, ANew.Decimals, AValue.data(), AValue.size());
    // Needed for values that have only now become text: a number may be converted and still have
    // more digits than the string field has room for.
    if (converted && ANew.DataType == fdtString &&
        strnlen(reinterpret_cast<const char*>(AValue.data()), AValue.size()) >= size_t(ANew.DataSize))
        converted = false;
    if (!converted) {
        ReportLoss(dlFieldConversion, AOld.FieldName, AAnswers);
        ATarget->PutField(ANew.FieldNum, ARow, nullptr);
        return;
    }
    ATarget->PutField(ANew.FieldNum, ARow, AValue.data());
}

// Works in the live index file: surplus indexes go, changed ones are emptied and redefined, each
// live row adds its keys, and rows that broke a unique index are purged. Until the loop over the
// rows has been accepted, a failure or a stop brings the backup back. The rows themselves stay
// where they are.
void TOSPRAXTableAlteration::AlterByIndexRebuild(TOSPRAXDatabaseManager* ATemp,
                                                 const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups,
                                                 const TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                                                 const TOSPRAXIndexDefinitions& AIndexes)
{
    // Taken before the first change; both ways back, by exception and by the handler's answer,
    // depend on it.
    const std::string backup = FCursor.FTableManager->InternalBackupIndex(ATemp);
    std::array<bool, IndexDefinitionSlots> changed{};
    std::vector<int32_t> violators;
    TOSPRAXLossAnswers answers;
    FCursor.WriteLockTable();
    try {
        // Surplus positions go from the highest down; new positions are stored empty.
        for (int32_t position = FCursor.IndexCount(); position > ANumberOfIndexes; --position)
            FCursor.DeleteIndexByPos(uint8_t(position), false, false);
        // The smaller of the old and new counts. From 5 to 3 indexes, 5 and 4 have just been
        // deleted and 3 are kept; from 3 to 5 nothing was deleted, 3 are kept, and 4 and 5 are
        // added below.
        const uint8_t kept = FCursor.IndexCount();
        for (int32_t position = 0; position <= kept; ++position) {
            if (!IndexChangedAt(uint8_t(position), AIndexes[size_t(position)], AFields))
                continue;
            changed[size_t(position)] = true;
            const int32_t root = FCursor.FTableManager->GetRootPageNumber(uint8_t(position));
            // An index without a root page has no pages to give back.
            if (root > 0) {
                FCursor.ReloadIndexPos(uint8_t(position));
                FCursor.FreeIndexPages(root);
            }
            // The cursor must not stand on the index whose definition is about to be replaced.
            FCursor.SelectIndexPos(PhysicalOrderPos);
            FCursor.FTableManager->SetIndexDefinition(uint8_t(position), AIndexes[size_t(position)]);
        }
        FCursor.SetIndexCount(ANumberOfIndexes);
        for (int32_t position = kept + 1; position <= ANumberOfIndexes; ++position) {
            changed[size_t(position)] = true;
            FCursor.FTableManager->SetIndexDefinition(uint8_t(position), AIndexes[size_t(position)]);
        }
        if (IndexChangedAt(TextIndexPos, AIndexes[TextIndexPos], AFields)) {
            changed[TextIndexPos] = true;
            // Unlike the other changed indexes, the text index keeps its root page: it is read
            // before the new definition is stored and put back afterwards.
            const int32_t root = FCursor.FTableManager->GetRootPageNumber(TextIndexPos);
            FCursor.FTableManager->SetIndexDefinition(TextIndexPos, AIndexes[TextIndexPos]);
            FCursor.FTableManager->SetRootPageNumber(TextIndexPos, root);
            FCursor.MarkTextIndexParamsChanged();
        }
        // Keys of every live row into the changed indexes. A row that breaks a changed unique index gets none of
        // its new keys; it is removed from the indexes that hold it only once the whole rebuild went through.
        std::vector<uint8_t> record(size_t(FCursor.PhysicalRecordSize()), 0);
        std::vector<uint8_t> key(size_t(MaxKeySize) + 8, 0);
        const int32_t used = FCursor.PhysicalRecordsUsed();
        int32_t lastReported = 0;
        for (int32_t number = 1; number <= used && answers.Continue; ++number) {
            if (!FCursor.ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), false))
                FCursor.RaiseCursorError(OSPRAX_READERR);
            if (FCursor.GetRecordStatus(record.data()) == rsActive) {
                FCursor.PutRecordNo(number, record.data());
                try {
                    // The keys are tested in one pass and added in a second one. With a single
                    // pass, a row accepted by index 1 and refused by index 2 would leave its key
                    // behind in index 1.
                    for (int32_t position = 0; position <= ANumberOfIndexes; ++position) {
                        if (!changed[size_t(position)] || !FCursor.IsIndexUnique(uint8_t(position)))
                            continue;
                        FCursor.SelectIndexPos(uint8_t(position));
                        FCursor.GetKeyValues(record.data(), key.data());
                        // The changed indexes start out empty, so a key found here comes from a
                        // row with a lower number. Of two rows with the same key, the first stays.
                        if (FCursor.KeyExists(key.data()))
                            FCursor.RaiseKeyViolation();
                    }
                    for (int32_t position = 0; position <= ANumberOfIndexes; ++position) {
                        if (!changed[size_t(position)])
                            continue;
                        FCursor.SelectIndexPos(uint8_t(position));
                        FCursor.GetKeyValues(record.data(), key.data());
                        FCursor.AddIndexKey(key.data(), number);
                    }
                    if (changed[TextIndexPos])
                        FCursor.AddTextWords(record.data(), number);
                } catch (const EOSPRAXEngineError& e) {
                    if (e.ErrorCode() == OSPRAX_KEYVIOL) {
                        ReportLoss(dlKeyViolation, e.ErrorIndexName(), answers);
                        // When the handler stops the alteration the row is not listed, since the
                        // old index file comes back and no row may be removed.
                        if (answers.Continue)
                            violators.push_back(number);
                    } else
                        ReportLoss(dlUnknown, std::string(), answers);
                } catch (const std::exception&) {
                    // An unexpected error is put to the handler even if it asked earlier not to be
                    // asked again. That earlier wish is put back afterwards, so key violations
                    // stay silent.
                    bool stop = answers.StopAsking;
                    answers.StopAsking = false;
                    ReportLoss(dlUnknown, std::string(), answers);
                    answers.StopAsking = answers.StopAsking || stop;
                }
                // The next row is read by its number, so the cursor leaves the index it was last
                // set to.
                FCursor.SelectIndexPos(PhysicalOrderPos);
            }
            FCursor.ReportProgress(number, used, lastReported);
        }
        if (answers.Continue) {
            for (int32_t number : violators)
                PurgeRecord(number, changed);
            if (FCursor.FOnProgress && lastReported != 100)
                FCursor.FOnProgress(100);
        }
    } catch (...) {
        try {
            // A failure of the restore is swallowed so that the caller learns of the first error.
            // The cached pages are dropped after it, as they belong to the abandoned rebuild and
            // not to the file that was brought back.
            FCursor.FTableManager->InternalRestoreIndex(ATemp, backup, false, true);
            FCursor.FTableManager->FreeBuffers(false, true, true);
        } catch (...) {
        }
        FCursor.WriteUnlockTable();
        throw;
    }
    FCursor.WriteUnlockTable();
    if (!answers.Continue) {
        // Stopped: the old index file comes back whole.
        FCursor.FTableManager->InternalRestoreIndex(ATemp, backup, false, true);
        FCursor.FTableManager->FreeBuffers(false, true, true);
        return;
    }
    // The rebuilt index is written out before the backup is dealt with, so the old file is still
    // at hand if the writing fails.
    FCursor.FTableManager->FlushBuffers(false, true, true, true, true);
    FCursor.FTableManager->InternalRestoreIndex(ATemp, backup, true, ASuppressBackups || FCursor.FDatabaseManager->InMemory());
    // Comes after the lock above has been released, as it takes the write lock itself. Only now do
    // the fields and the header get their new values.
    AlterDefinitions(ASettings, AFields, ANumberOfIndexes, AIndexes);
}

void TOSPRAXTableAlteration::PurgeRecord(int32_t ANumber, const std::array<bool, IndexDefinitionSlots>& ARebuilt)
{
    std::vector<uint8_t> record(size_t(FCursor.PhysicalRecordSize()), 0);
    // The row is read afresh, and one that is no longer active is passed over, so its keys and the
    // record count are not reduced twice.
    if (!FCursor.ReadRecordToBuffer(ANumber, false, OSPRAXDirectionNone, record.data(), false) || record[0] != rsActive)
        return;
    FCursor.PutRecordNo(ANumber, record.data());
    const uint8_t previous = FCursor.FIndexPos;
    // Every index that holds the row loses its key: the ones kept as they were (the rebuilt ones never got it).
    for (int32_t position = 0; position <= FCursor.IndexCount(); ++position) {
        if (ARebuilt[size_t(position)])
            continue;
        FCursor.SelectIndexPos(uint8_t(position));
        // RecordKey has to follow SelectIndexPos, because the key is built for the index selected
        // at that moment.
        FCursor.RemoveIndexKey(FCursor.RecordKey(record.data()).data());
    }
    FCursor.SelectIndexPos(previous);
    FCursor.DecRecordCount();
    FCursor.RemoveTextWords(record.data(), ANumber);
    TOSPRAXRecord* slot = nullptr;
    // A first failed attempt is repeated once before the error is raised.
    if (!FCursor.GetRecord(ANumber, false, OSPRAXDirectionNone, slot, false) &&
        !FCursor.GetRecord(ANumber, false, OSPRAXDirectionNone, slot, false))
        FCursor.RaiseCursorError(OSPRAX_READERR);
    try {
        // The row's buffer leads to its stored blobs, so they are cleared before the record itself
        // is given up.
        if (FCursor.BlobFieldCount() > 0)
            FCursor.ClearStoredBlobs(slot->Buffer());
    } catch (...) {
        // The slot obtained from GetRecord is handed back on both ways out, here and at the end.
        FCursor.PutRecord(slot);
        throw;
    }
    FCursor.DeallocateRecord(slot);
    FCursor.PutRecord(slot);
}

// ---- The cursor's operations ----------------------------------------------------------------------------------------

void TOSPRAXCursor::AlterTable(const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups, bool ASendProgress,
                               bool ASendDataLost, TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                               TOSPRAXIndexDefinitions& AIndexes)
{
    // The checks come before any work. The cursor has to be closed because the alteration opens
    // and closes it itself, and exclusive because files may be replaced as a whole.
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    Operations().AlterTable(ASettings, ASuppressBackups, ASendProgress, ASendDataLost, AFields, ANumberOfIndexes,
                            AIndexes);
}

} // namespace osprax
