// ISAM table cursor: upgrade of a closed table of the older versions 0 to 5 to the current version. The old files are
// read (unscrambled when the table is encrypted), a complete new table is built beside them through the engine (field
// definitions, records in their old slots, each BLOB value written into a chain of the new block size, index
// definitions without pages), and the three new files then replace the old ones together, which stay behind under the
// upgrade extensions; a failure before the swap leaves the old files as they were. A repair then rebuilds the indexes,
// counts the records and corrects the counters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "foundation/cvntime.h"
#include "osprax/cursor/ospraxcu_upgrade.h"
#include "osprax/cursor/ospraxcu_oldtables.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// Reads exactly ALength bytes at AOffset of an old file (8963-style corruption when the file is short).
void ReadOld(TOSPRAXEngineFile& AFile, int64_t AOffset, uint8_t* ABuffer, int32_t ALength,
             const std::function<void()>& ACorrupt)
{
    // A zero or negative length is a no-op, so a table without field definitions passes without
    // touching the file.
    if (ALength <= 0)
        return;
    // ReadOld returns nothing, so a short read is reported only through ACorrupt, which has to
    // throw; if it came back, the caller would go on with a partly filled buffer.
    if (AFile.ReadAt(AOffset, ABuffer, ALength) != ALength)
        ACorrupt();
}

// An old byte offset into the BLOB file as a block number (0 stays 0).
int32_t OffsetToBlock(int32_t AOffset, int32_t AOldBlockSize)
{
    // The BLOB file starts with a 512-byte header and its blocks count from 1, so with blocks of
    // 256 bytes offset 512 is block 1 and offset 1024 is (1024 - 512) / 256 + 1 = 3.
    // ReadOldBlobValues reads block b at the inverse of this formula, and the two must stay in
    // step.
    return AOffset > 0 && AOldBlockSize > 0 ? (AOffset - 512) / AOldBlockSize + 1 : AOffset;
}

} // namespace

// Rewrites a minimum, maximum or default text for the given data type. Old keywords are matched
// first, ignoring case, and become the CURRENT_ names; other date and time texts are parsed and
// written again only if they pass the validity check, and otherwise come back unchanged.
std::string TOSPRAXTableUpgrade::UpgradeConstraintText(const std::string& AText, uint8_t ADataType)
{
    if (AText.empty())
        return AText;
    const auto is = [&](const char* AWord) { return CompareTextNoCase(AText, AWord) == 0; };
    switch (ADataType) {
        case fdtDate:
            if (is("DATE"))
                return "CURRENT_DATE";
            if (IsValidLocalDateStr(AText))
                return DateToAnsiStr(AnsiStrToDate(AText));
            return AText;
        case fdtFloat:
            // Unlike the date and time types, numbers have no validity check here: any non-empty
            // text goes through the conversion. The early return above keeps an empty text,
            // meaning no constraint, from being turned into a number.
            return FloatToAnsiStr(AnsiStrToFloat(AText));
        case fdtBCD:
            return CurrToAnsiStr(AnsiStrToCurr(AText));
        case fdtTime:
            if (is("TIME"))
                return "CURRENT_TIME";
            if (IsValidLocalTimeStr(AText))
                return TimeToAnsiStr(1, AnsiStrToTime(AText));
            return AText;
        case fdtTimestamp:
            if (is("NOW"))
                return "CURRENT_TIMESTAMP";
            if (is("DATE"))
                return "CURRENT_DATE";
            if (is("TIME"))
                return "CURRENT_TIME";
            // The fullest form is tried first, then date alone, then time alone, so a timestamp
            // constraint holding only a date is written back as a date without an added time.
            if (IsValidLocalDateTimeStr(AText))
                return DateTimeToAnsiStr(1, AnsiStrToDateTime(AText));
            if (IsValidLocalDateStr(AText))
                return DateToAnsiStr(AnsiStrToDate(AText));
            if (IsValidLocalTimeStr(AText))
                return TimeToAnsiStr(1, AnsiStrToTime(AText));
            return AText;
        default:
            return AText;
    }
}

// Runs the upgrade in phases: check the version, read the old definitions, build a temporary
// table, fill it, close everything, swap the files, repair. The locals declared before the try
// block record how far it has come, and the catch block undoes only what was reached.
void TOSPRAXTableUpgrade::UpgradeTable(bool /*ASendProgress*/, bool /*ASendLog*/)
{
    FCursor.CheckLocal();
    TOSPRAXEngineManager* manager = FCursor.EngineManager();
    TOSPRAXSessionManager* session = FCursor.SessionManager();
    const bool inMemory = FCursor.FDatabaseManager->InMemory();
    // The path without an extension; the old files, the upgrade names and the swap are all formed
    // by appending an extension to it.
    const std::string base =
        FCursor.FDatabaseManager->Directory() + RemoveFileExtension(FCursor.FTableName, manager->DataExtension());
    // A copy of the handler is kept, so the messages sent through say do not depend on FOnLog
    // staying unchanged during the run.
    const TOSPRAXLogEvent log = FCursor.FOnLog;
    const auto say = [&](const std::string& ALine) {
        if (log)
            log(ALine);
    };
    const auto corrupt = [&] { FCursor.RaiseCursorError(OSPRAX_HEADERCORRUPT); };
    const std::string current = TOSPRAXEngineManager::VersionToStr(OSPRAXCurrentVersion);

    TOSPRAXEngineFile data(manager);
    data.SetFileName(base + manager->DataExtension());
    data.SetInMemory(inMemory);
    data.SetExclusive(true);
    data.OpenFile();
    // Cleared just before each CloseFile rather than after it, so that if closing throws, the
    // catch block does not close the same file a second time.
    bool dataOpen = true;
    TOSPRAXDatabaseManager* temp = nullptr;
    TOSPRAXCursor* target = nullptr;
    std::string tempName;
    bool tempCreated = false;
    try {
        uint8_t headerBytes[OldDataHeaderSize] = {};
        ReadOld(data, 0, headerBytes, OldDataHeaderSize, corrupt);
        // Taken from the raw header before the password check, so a table that is already current,
        // or newer, is turned away without a password prompt and with a log line instead of an
        // error.
        const uint8_t version = headerBytes[8];
        if (version == OSPRAXCurrentVersion) {
            say(FCursor.FTableName + " is already at the highest " + "table version of " + current +
                ", upgrade aborted");
            dataOpen = false;
            data.CloseFile();
            return;
        }
        if (version > OSPRAXCurrentVersion) {
            say(FCursor.FTableName + " is already at a higher " + "table version then the current engine version" +
                ", upgrade aborted");
            dataOpen = false;
            data.CloseFile();
            return;
        }
        // A file left under an upgrade name by an earlier upgrade is never overwritten.
        for (const std::string& extension :
             {manager->DataUpgradeExtension(), manager->IndexUpgradeExtension(), manager->BlobUpgradeExtension()})
            if (manager->FileExists(base + extension, inMemory, false))
                FCursor.RaiseCursorError(OSPRAX_TABLEEXISTS);
        say("Upgrade of table " + FCursor.FTableName + " to version " + current + " started at " +
            FCursor.LogTimeText());
        TOSPRAXOldDataHeader old;
        old.FromBytes(headerBytes);
        // Each failed check leads to another prompt. The loop ends when the session holds the
        // table's password, or with an error as soon as AskForPassword returns false.
        if (old.Encrypted)
            while (!session->CheckForPassword(old.Password))
                if (!session->AskForPassword())
                    FCursor.RaiseCursorError(OSPRAX_NOTSUFFTABLERIGHTS);
        const auto unscramble = [&](uint8_t* ABuffer, int32_t ALength) {
            if (old.Encrypted && ALength > 0)
                ScrambleBuffer(ABuffer, ALength, OldDataScrambleUp, OldDataScrambleDown);
        };
        // Versions 0 to 2 store 265 bytes per field definition and later ones 768; the same flag
        // also selects the layout of the index header further down.
        const bool smallDefinitions = version <= 2;
        const int32_t definitionSize = smallDefinitions ? 265 : 768;
        const int32_t oldBlockSize = old.BlobBlockSize;

        // Field definitions.
        std::vector<uint8_t> definitions(size_t(old.FieldCount) * size_t(definitionSize), 0);
        ReadOld(data, OldDataHeaderSize, definitions.data(), int32_t(definitions.size()), corrupt);
        // Up to version 3 only the total length modulo 65536 is unscrambled. With 100 definitions
        // of 768 bytes, 76800 bytes in all, that is the first 11264 bytes; the rest is taken as it
        // stands. Later versions have the whole block unscrambled.
        unscramble(definitions.data(),
                   version <= 3 ? int32_t(definitions.size() % 65536) : int32_t(definitions.size()));
        TOSPRAXFieldDefinitions fields;
        // Holds one old record offset per definition, in file order. UpgradeRecords looks it up by
        // physical position minus one, so the new table must keep the fields in this same order.
        std::vector<uint16_t> oldOffsets;
        // The lock covers the whole loop because UpgradeConstraintText converts dates, times and
        // numbers in it. The catch block and the normal path each unlock once.
        manager->LockLocaleSettings();
        try {
            for (uint16_t i = 0; i < old.FieldCount; ++i) {
                const uint8_t* d = definitions.data() + size_t(i) * size_t(definitionSize);
                // In the 768-byte layout everything from the record offset onwards lies two bytes
                // later: the offset moves from 88 to 90, the required flag from 90 to 92 and the
                // minimum from 92 to 94.
                const int shift = smallDefinitions ? 0 : 2;
                TOSPRAXFieldDefinition field;
                field.FieldNum = GetLEWord(d);
                field.FieldName = GetShortString(d + 2, 30);
                field.Description = GetShortString(d + 33, 50);
                field.DataType = d[84];
                field.SubType = d[85];
                field.Length = d[86];
                field.Decimals = d[87];
                oldOffsets.push_back(GetLEWord(d + 88 + shift));
                field.Required = d[90 + shift] != 0;
                // Read only from version 4 on, where the shift is 2, so byte 93 lies between the
                // required flag at 92 and the minimum at 94. In the small layout the same byte
                // belongs to the text of the minimum.
                field.CharCase = version >= 4 ? d[93] : 0;
                field.Minimum = GetShortString(d + 92 + shift, 50);
                field.Maximum = GetShortString(d + 143 + shift, 50);
                // The stored default can hold up to 70 or 255 characters, but 100 at most are
                // carried over.
                field.Default = GetShortString(d + 194 + shift, smallDefinitions ? 70 : 255).substr(0, 100);
                // BLOB subtypes other than memo and graphic are reduced to the plain subtype 0.
                if (field.DataType == fdtBlob && field.SubType != 0 && field.SubType != fstMemo &&
                    field.SubType != fstGraphic)
                    field.SubType = 0;
                // The texts are cut again after the conversion because it can lengthen them: DATE
                // has 4 characters, CURRENT_DATE has 12.
                if (version <= 4) {
                    field.Minimum = UpgradeConstraintText(field.Minimum, field.DataType).substr(0, 100);
                    field.Maximum = UpgradeConstraintText(field.Maximum, field.DataType).substr(0, 100);
                    field.Default = UpgradeConstraintText(field.Default, field.DataType).substr(0, 100);
                }
                // The comparison ignores case, so recordid is renamed too, to _recordid. Programs
                // that use the old field name have to follow, which is why the change is logged.
                if (CompareTextNoCase(field.FieldName, "RecordID") == 0 ||
                    CompareTextNoCase(field.FieldName, "RecordHash") == 0) {
                    say("Field name '" + field.FieldName + "'" + " is a reserved field name and has been changed to " +
                        "'" + "_" + field.FieldName + "'");
                    field.FieldName = "_" + field.FieldName;
                }
                fields.push_back(field);
            }
        } catch (...) {
            manager->UnlockLocaleSettings();
            throw;
        }
        manager->UnlockLocaleSettings();

        // Index definitions from the old index file, when there is one.
        TOSPRAXIndexDefinitions indexes{};
        uint8_t indexCount = 0;
        const std::string indexName = base + manager->IndexExtension();
        if (manager->FileExists(indexName, inMemory, false)) {
            TOSPRAXEngineFile index(manager);
            index.SetFileName(indexName);
            index.SetInMemory(inMemory);
            index.SetExclusive(true);
            index.OpenFile();
            try {
                // Either size holds all 31 definition slots behind the 14 leading bytes: 14 + 31 *
                // 76 = 2370 of 2560, and 14 + 31 * 120 = 3734 of 4096. The flag read at byte 3978
                // below exists only in the larger header.
                std::vector<uint8_t> header(smallDefinitions ? 2560 : 4096, 0);
                ReadOld(index, 0, header.data(), int32_t(header.size()), corrupt);
                unscramble(header.data(), int32_t(header.size()));
                indexCount = header[13];
                const int32_t size = smallDefinitions ? 76 : 120;
                // Slot 0 is the primary index and is not included in indexCount, hence the <=: a
                // count of 2 reads slots 0, 1 and 2. The second condition keeps a damaged count
                // within the header buffer.
                for (int32_t i = 0; i <= indexCount && i < 31; ++i) {
                    const uint8_t* d = header.data() + 14 + size_t(i) * size_t(size);
                    TOSPRAXIndexDefinition& definition = indexes[size_t(i)];
                    definition.IndexName = GetShortString(d, 30);
                    definition.KeyDescending = d[smallDefinitions ? 32 : 33] != 0;
                    definition.KeyCaseInsensitive = d[smallDefinitions ? 33 : 34] != 0;
                    definition.KeyUnique = d[smallDefinitions ? 34 : 35] != 0;
                    definition.KeyCompressionType = smallDefinitions ? 0 : d[36];
                    definition.KeyFieldCount = d[smallDefinitions ? 35 : 37];
                    // Sixteen field numbers are stored per index; the second bound protects the
                    // target array should MaxKeyFields be smaller.
                    for (size_t k = 0; k < 16 && k < MaxKeyFields; ++k)
                        definition.KeyFields[k] = GetLEWord(d + (smallDefinitions ? 36 : 54) + k * 2);
                    // One descending flag is read for the whole index, so it is applied to each
                    // key field alike.
                    for (auto& flag : definition.KeyDescendingFields)
                        flag = definition.KeyDescending;
                }
                // The automatic primary index of versions 3 to 5 is the record-ID index.
                if (!smallDefinitions && header[3978] != 0)
                    indexes[0] = TOSPRAXIndexDefinition{};
            } catch (...) {
                index.CloseFile();
                throw;
            }
            index.CloseFile();
        } else
            indexes[0] = TOSPRAXIndexDefinition{};

        // The new table, built through the engine in the rebuild database.
        temp = FCursor.OpenRebuildDatabase();
        target = new TOSPRAXCursor(temp);
        tempName = temp->GetTempTableName();
        target->SetTableName(tempName);
        target->SetErrorTableName(FCursor.FTableName);
        target->SetTemporary(false);
        target->SetExclusive(true);
        target->SetAlteringStructure(true);
        TOSPRAXNewTableSettings settings;
        settings.LocaleID = int32_t(MakeLocaleID(old.LocaleLanguage, old.LocaleSort));
        settings.UserMajorVersion = old.UserMajorVersion;
        settings.UserMinorVersion = old.UserMinorVersion;
        settings.Encrypted = old.Encrypted;
        settings.Password = old.Password;
        settings.Description = old.Description;
        settings.IndexPageSize = 4096;
        // The new block size is at least 64 and a multiple of 8: an old size of 30 becomes 64, and
        // 100 becomes 104. As block boundaries can move, BLOB values are written anew and not
        // copied block by block.
        settings.BlobBlockSize = RoundUpToMultipleOf8(std::max(oldBlockSize, 64));
        settings.LastAutoIncID = old.LastAutoIncID;
        target->CreateTable(settings, true, fields, indexCount, indexes, true);
        // Set only once CreateTable has succeeded, so the catch block never tries to delete a
        // table that was not created.
        tempCreated = true;
        target->WriteLockTable();
        try {
            // Keyed by the number of a value's first block in the old file. All values are loaded
            // before the first record is handled, so memory use grows with the size of the BLOB
            // file; without BLOB fields that file is not opened at all.
            std::map<int32_t, std::vector<uint8_t>> values;
            if (old.BlobFieldCount > 0)
                values = ReadOldBlobValues(base, old, version, corrupt);
            UpgradeRecords(data, old, version, definitionSize, oldOffsets, target, values, corrupt);
            target->SetLastRecordID(old.LastAutoIncID);
            target->SetLastAutoIncID(old.LastAutoIncID);
            // Up to version 3 this is the highest signature UpgradeRecords can hand out. With 10
            // records and 2 BLOB fields, NextEndingRecord is 11 and the result 2 * 10 = 20, the
            // number given to the second BLOB of record 10. Later versions store the value
            // themselves.
            target->SetLastBlobSignature(version <= 3 ? int32_t(old.BlobFieldCount) * (old.NextEndingRecord - 1)
                                                      : old.LastBlobSignature);
            target->TableManager()->SetRecordCount(0);
            target->TableManager()->FlushBuffers(false, true, true, true, true);
        } catch (...) {
            target->WriteUnlockTable();
            throw;
        }
        // The new table is unlocked and closed, and the old data file closed, before the swap,
        // which renames the files of both.
        target->WriteUnlockTable();
        target->CloseCursor(false);
        dataOpen = false;
        data.CloseFile();
        SwapInUpgradedTable(temp, tempName);
        tempCreated = false;
    } catch (...) {
        // The cleanup steps swallow their own errors, so a failed close neither stops the steps
        // after it nor hides the original error, which is thrown on at the end.
        try {
            if (dataOpen)
                data.CloseFile();
        } catch (...) {
        }
        if (target != nullptr)
            try {
                target->CloseCursor(false);
            } catch (...) {
            }
        if (tempCreated)
            try {
                temp->DeleteTable(tempName);
            } catch (...) {
            }
        // The cursor was created on the temporary database, so it goes before that database is
        // closed.
        delete target;
        if (temp != nullptr)
            session->CloseDatabase(temp, true);
        throw;
    }
    delete target;
    session->CloseDatabase(temp, true);

    // This runs after the try block: an error here reaches the caller with the new files already
    // in place and the old ones under their upgrade names, and nothing is rolled back.
    FCursor.RepairTable(false, true, false, true, false, false);
    say("Upgrade of table " + FCursor.FTableName + " to version " + current + " completed at " + FCursor.LogTimeText());
    FCursor.FOnSteppedProgress = nullptr;
    FCursor.FOnLog = nullptr;
}

// Moves each old record slot, deleted ones included, to the same slot number in the new table.
// Each row is rebuilt field by field, since offsets, BLOB references and BCD values can differ
// between the layouts.
void TOSPRAXTableUpgrade::UpgradeRecords(TOSPRAXEngineFile& AData, const TOSPRAXOldDataHeader& AOld, uint8_t AVersion,
                                         int32_t ADefinitionSize, const std::vector<uint16_t>& AOldOffsets,
                                         TOSPRAXCursor* ATarget, const std::map<int32_t, std::vector<uint8_t>>& AValues,
                                         const std::function<void()>& ACorrupt)
{
    const int64_t start = OldDataHeaderSize + int64_t(AOld.FieldCount) * ADefinitionSize;
    const int32_t oldLength = AOld.RecordLength;
    const int32_t newLength = ATarget->PhysicalRecordSize();
    // At least 9 bytes, even if the header gives a shorter record, because the record prefix
    // copied below has that length.
    std::vector<uint8_t> oldRecord(size_t(std::max(oldLength, 9)), 0);
    std::vector<uint8_t> row(size_t(newLength), 0);
    const uint16_t count = ATarget->PhysicalFieldCount();
    // NextEndingRecord is one past the last slot in use: 11 means 10 records, and 1 means that the
    // loop does not run.
    const int32_t records = AOld.NextEndingRecord - 1;
    int32_t last = 0;
    const std::string step = "Upgrading records for " + FCursor.FTableName;
    for (int32_t n = 1; n <= records; ++n) {
        std::fill(oldRecord.begin(), oldRecord.end(), 0);
        ReadOld(AData, start + int64_t(n - 1) * oldLength, oldRecord.data(), oldLength, ACorrupt);
        if (AOld.Encrypted)
            ScrambleBuffer(oldRecord.data(), oldLength, OldDataScrambleUp, OldDataScrambleDown);
        std::fill(row.begin(), row.end(), 0);
        std::memcpy(row.data(), oldRecord.data(), 9);
        // Counts the BLOB fields within the current record, from 1, for the signatures made up for
        // old versions.
        int32_t k = 0;
        for (uint16_t position = 1; position <= count; ++position) {
            const TOSPRAXFieldDefinition& field = *ATarget->GetPhysicalFieldDefinitionByPos(position);
            const size_t from = AOldOffsets[position - 1u];
            uint8_t* to = row.data() + field.Offset;
            const auto copy = [&](size_t ALength) {
                // The old offsets come from the file, so each one is checked against the record
                // buffer before it is used.
                if (from + ALength > oldRecord.size())
                    ACorrupt();
                std::memcpy(to, oldRecord.data() + from, ALength);
            };
            // Old autoincrement fields have no leading null flag, unlike the other types. The flag
            // is set to 1 here and the data placed behind it: a 4-byte value at old offset 9 comes
            // from bytes 9 to 12 and goes to to[1] to to[4].
            if (field.DataType == fdtInteger && field.SubType == fstAutoInc) {
                to[0] = 1;
                if (from + size_t(field.DataSize) > oldRecord.size())
                    ACorrupt();
                std::memcpy(to + 1, oldRecord.data() + from, size_t(field.DataSize));
            } else if (field.DataType == fdtBlob) {
                ++k;
                // Up to version 3 the reference is a flag and a 4-byte position; from version 4
                // on, a 4-byte signature follows.
                copy(AVersion <= 3 ? 5 : 9);
                int32_t block = GetLEInt32(to + 1);
                if (AVersion <= 4)
                    block = OffsetToBlock(block, AOld.BlobBlockSize);
                // Gives each BLOB field of each record its own number: with 2 BLOB fields, the
                // second one of record 3 gets (3 - 1) * 2 + 2 = 6.
                if (AVersion <= 3)
                    PutLEInt32(to + 5, (n - 1) * int32_t(AOld.BlobFieldCount) + k);
                // The value is written afresh in blocks of the new size (a block of the old size held a different
                // share of it); a deleted row keeps no chain.
                const auto value = AValues.find(block);
                int32_t first = 0;
                // A reference that matches no value read from the old file is not an error: first
                // stays 0 and the field becomes null below.
                if (oldRecord[0] == rsActive && block > 0 && value != AValues.end() && !value->second.empty()) {
                    TOSPRAXBlobFile* file = ATarget->TableManager()->BlobFile();
                    const int32_t signature = GetLEInt32(to + 5);
                    if (!file->WriteBlobChain(ATarget, first, signature, value->second.data(),
                                              int32_t(value->second.size())))
                        ACorrupt();
                }
                PutLEInt32(to + 1, first);
                to[0] = first != 0 ? 1 : 0;
            } else if (field.DataType == fdtBCD && AVersion <= 4) {
                // The flag is copied first, so a null field keeps zero bytes behind it. Otherwise
                // the 8 packed bytes are turned into a currency value and then into a TBcd with
                // the field's decimals.
                copy(1);
                if (to[0] != 0) {
                    TBcd bcd{};
                    int64_t packed = 0;
                    if (from + 9 > oldRecord.size())
                        ACorrupt();
                    std::memcpy(&packed, oldRecord.data() + from + 1, sizeof(packed));
                    CurrToBCDValue(field.Decimals, bcd, OldBCDToCurr(packed));
                    std::memcpy(to + 1, &bcd, std::min(sizeof(bcd), size_t(field.DataSize)));
                }
            } else
                copy(size_t(field.DataSize) + 1);
        }
        // The hash is calculated from the new layout, so this must follow the last field; changing
        // the row afterwards would leave it stale. Deleted rows get none.
        if (TOSPRAXCursor::GetRecordStatus(row.data()) == rsActive)
            FCursor.PutRecordHash(ATarget->CalcRecordHash(row.data()), row.data());
        TOSPRAXRecord* slot = ATarget->AllocateRecord();
        // The new record must land in slot n. On a mismatch the record is handed back before the
        // error is raised, so it does not stay allocated.
        if (slot->Number() != n) {
            ATarget->PutRecord(slot);
            ACorrupt();
        }
        slot->CopyBuffer(row.data());
        slot->SetIsDirty(true);
        ATarget->PutRecord(slot);
        // The product is formed in 64 bits because n * 100 would overflow 32 bits above 21474836
        // records. Dividing is possible because the loop body runs only when records is at least
        // 1.
        const int32_t percent = int32_t(int64_t(n) * 100 / records);
        // Reports only when the percentage has grown by the set step; the second condition stops
        // repeats of one value if that step is 0.
        if (percent >= last + FCursor.ProgressPercent() && percent != last) {
            last = percent;
            FCursor.DoSteppedProgress(step, uint16_t(percent));
        }
    }
    // Also sends the closing 100 when the table has no records or the last step fell short of it.
    if (last != 100)
        FCursor.DoSteppedProgress(step, 100);
    // The free list starts with a slot number, which can be taken over unchanged only because each
    // record kept its slot.
    ATarget->SetNextFreeRecordNumber(AOld.NextFreeRecord);
    FCursor.DoLog(std::to_string(records) + " records of " + FCursor.FTableName + " upgraded to " +
                  "latest table version " + TOSPRAXEngineManager::VersionToStr(OSPRAXCurrentVersion));
}

// Works in two passes, loading all block headers and contents first and then following the chains,
// because a chain may lead to a block further back or ahead in the file. The keys are block
// numbers as OffsetToBlock yields them, which is how UpgradeRecords finds a value.
std::map<int32_t, std::vector<uint8_t>> TOSPRAXTableUpgrade::ReadOldBlobValues(const std::string& ABase,
                                                                               const TOSPRAXOldDataHeader& AOld,
                                                                               uint8_t AVersion,
                                                                               const std::function<void()>& ACorrupt)
{
    TOSPRAXEngineManager* manager = FCursor.EngineManager();
    TOSPRAXEngineFile blobs(manager);
    blobs.SetFileName(ABase + manager->BlobExtension());
    blobs.SetInMemory(FCursor.FDatabaseManager->InMemory());
    blobs.SetExclusive(true);
    blobs.OpenFile();
    std::map<int32_t, std::vector<uint8_t>> values;
    try {
        uint8_t header[512] = {};
        ReadOld(blobs, 0, header, 512, ACorrupt);
        if (AOld.Encrypted)
            ScrambleBuffer(header, 512, OldDataScrambleUp, OldDataScrambleDown);
        const int32_t oldSize = AOld.BlobBlockSize;
        // A block must be larger than its own header, or room, which sizes the contents buffer,
        // would be zero or negative.
        if (oldSize <= BlockHeaderSize)
            ACorrupt();
        int32_t nextEnding = GetLEInt32(header + 13);
        if (AVersion <= 4)
            nextEnding = nextEnding != 0 ? OffsetToBlock(nextEnding, oldSize) : 0;
        FCursor.DoLog("BLOB header of " + FCursor.FTableName + " upgraded to " + "latest table version " +
                      TOSPRAXEngineManager::VersionToStr(OSPRAXCurrentVersion));
        // A next block number of 0 or 1 means that no block is in use, and the result is an empty
        // map.
        const int32_t count = std::max(nextEnding - 1, 0);
        const int32_t room = oldSize - BlockHeaderSize;
        // One entry more than there are blocks, so that block b is headers[b] and entry 0 stays
        // unused. The contents buffer has no such gap, so block b starts there at (b - 1) * room.
        std::vector<TOSPRAXBlockHeader> headers(size_t(count) + 1);
        std::vector<uint8_t> contents(size_t(count) * size_t(room), 0);
        std::vector<uint8_t> block(size_t(oldSize), 0);
        int32_t last = 0;
        const std::string step = "Upgrading BLOB blocks for " + FCursor.FTableName;
        for (int32_t b = 1; b <= count; ++b) {
            ReadOld(blobs, 512 + int64_t(b - 1) * oldSize, block.data(), oldSize, ACorrupt);
            // Header and contents are unscrambled as two separate buffers, not as one run over the
            // whole block.
            if (AOld.Encrypted) {
                ScrambleBuffer(block.data(), BlockHeaderSize, OldDataScrambleUp, OldDataScrambleDown);
                ScrambleBuffer(block.data() + BlockHeaderSize, room, OldDataScrambleUp, OldDataScrambleDown);
            }
            TOSPRAXBlockHeader& h = headers[size_t(b)];
            h.FromBytes(block.data());
            // Up to version 4 the links are byte offsets. A link of 0 stays 0, which the second
            // pass needs to recognise the first block of a chain.
            if (AVersion <= 4) {
                if (h.PrevNumber > 0)
                    h.PrevNumber = OffsetToBlock(h.PrevNumber, oldSize);
                if (h.NextNumber > 0)
                    h.NextNumber = OffsetToBlock(h.NextNumber, oldSize);
            }
            std::memcpy(contents.data() + size_t(b - 1) * size_t(room), block.data() + BlockHeaderSize, size_t(room));
            const int32_t percent = int32_t(int64_t(b) * 100 / count);
            if (percent >= last + FCursor.ProgressPercent() && percent != last) {
                last = percent;
                FCursor.DoSteppedProgress(step, uint16_t(percent));
            }
        }
        if (last != 100)
            FCursor.DoSteppedProgress(step, 100);
        // Every block that starts a value: its chain followed up to the value's length (a link out of the file or
        // back into the chain ends it).
        for (int32_t b = 1; b <= count; ++b) {
            const TOSPRAXBlockHeader& h = headers[size_t(b)];
            // A block with a predecessor is the continuation of another value, and one without a
            // positive total length holds nothing to carry over.
            if (h.PrevNumber != 0 || h.TotalLength <= 0)
                continue;
            std::vector<uint8_t> value;
            std::set<int32_t> seen;
            int32_t current = b;
            while (current >= 1 && current <= count && int64_t(value.size()) < h.TotalLength &&
                   seen.insert(current).second) {
                const TOSPRAXBlockHeader& part = headers[size_t(current)];
                // Takes the smallest of the block's own length, its room and what the value still
                // lacks. With a room of 488 and a total of 1000, full blocks give 488, 488 and 24
                // bytes. A chain that breaks off early yields a shorter value and no error.
                const int32_t take =
                    std::min<int32_t>({int32_t(part.Length), room, int32_t(h.TotalLength - int64_t(value.size()))});
                const uint8_t* from = contents.data() + size_t(current - 1) * size_t(room);
                value.insert(value.end(), from, from + std::max(take, 0));
                current = part.NextNumber;
            }
            values[b] = std::move(value);
        }
        FCursor.DoLog(std::to_string(count) + " BLOB blocks of " + FCursor.FTableName + " upgraded to " +
                      "latest table version " + TOSPRAXEngineManager::VersionToStr(OSPRAXCurrentVersion));
    } catch (...) {
        blobs.CloseFile();
        throw;
    }
    blobs.CloseFile();
    return values;
}

// Expects both tables to be closed and the upgrade names to be free, which UpgradeTable has seen
// to. If it throws, the renames done so far have been reversed as far as possible.
void TOSPRAXTableUpgrade::SwapInUpgradedTable(TOSPRAXDatabaseManager* ATempDatabase, const std::string& ATempTableName)
{
    TOSPRAXEngineManager* manager = FCursor.EngineManager();
    const bool inMemory = FCursor.FDatabaseManager->InMemory();
    const std::string base =
        FCursor.FDatabaseManager->Directory() + RemoveFileExtension(FCursor.FTableName, manager->DataExtension());
    const std::string normal[3] = {manager->DataExtension(), manager->IndexExtension(), manager->BlobExtension()};
    const std::string upgraded[3] = {manager->DataUpgradeExtension(), manager->IndexUpgradeExtension(),
                                     manager->BlobUpgradeExtension()};
    // 1. The old files take the upgrade names; 2. the new ones move in; a failure puts the old ones back.
    std::vector<int> moved;
    try {
        FCursor.SwapStepForUpgrade(1);
        for (int i = 0; i < 3; ++i)
            if (manager->FileExists(base + normal[i], inMemory, false)) {
                manager->RenameFile(base + normal[i], inMemory, base + upgraded[i]);
                // Noted only after the rename has succeeded, so the rollback touches no file that
                // is still under its own name. A table without an index or BLOB file simply skips
                // that entry.
                moved.push_back(i);
            }
        FCursor.SwapStepForUpgrade(2);
        ATempDatabase->RenameTable(ATempTableName, FCursor.FDatabaseManager, FCursor.FTableName, false);
    } catch (...) {
        for (int i : moved)
            try {
                // RenameTable may have failed after moving some of its files, so a new file can
                // already hold the normal name and must go before the old one can return.
                if (manager->FileExists(base + normal[i], inMemory, false))
                    manager->DeleteFile(base + normal[i], inMemory);
                // Each file is restored in its own try block, so a failure with one does not keep
                // the others from being put back.
                manager->RenameFile(base + upgraded[i], inMemory, base + normal[i]);
            } catch (...) {
            }
        throw;
    }
}

// ---- The cursor's operations ----------------------------------------------------------------------------------------

std::string TOSPRAXCursor::UpgradeConstraintText(const std::string& AText, uint8_t ADataType)
{
    return TOSPRAXTableUpgrade::UpgradeConstraintText(AText, ADataType);
}

void TOSPRAXCursor::UpgradeTable(bool ASendProgress, bool ASendLog)
{
    // All four checks come before any file is touched. The cursor itself must be closed, because
    // the upgrade opens the table's files exclusively on its own and later renames them.
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    Operations().UpgradeTable(ASendProgress, ASendLog);
}

} // namespace osprax
