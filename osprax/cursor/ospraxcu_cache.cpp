// Cached updates of a table cursor: a copy of the rows the cursor shows in a temporary table of a private in-memory
// database, edited through a cache cursor that marks what it appends, changes and deletes, and applied back to the
// owning cursor's table through a stream of the marked rows, each failing row decided by the cache-error handler.
#include <algorithm>
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_engine.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

namespace {

// The pseudo key fields an index may name besides table fields.
bool IsPseudoKeyField(uint16_t AFieldNum)
{
    return AFieldNum == RecordIDFieldNum || AFieldNum == RecordHashFieldNum;
}

} // namespace

TOSPRAXCursor* TOSPRAXCursor::GetCachedUpdatesCursor()
{
    CheckOpen();
    if (FCacheCursor == nullptr) {
        try {
            if (FCacheSessionManager == nullptr)
                FCacheSessionManager = EngineManager()->StartSession();
            if (FCacheDatabaseManager == nullptr)
                FCacheDatabaseManager = FCacheSessionManager->OpenDatabase("Memory", "Temp", false, false, false);
            FCacheCursor = new TOSPRAXCursor(FCacheDatabaseManager);

            // The stored fields that are not hidden, renumbered without gaps; Renumbered maps old numbers to new.
            TOSPRAXFieldDefinitions fields;
            std::vector<uint16_t> renumbered(size_t(MaxFieldCount) + 2, 0);
            for (const TOSPRAXFieldDefinition& physical : FPhysicalFields) {
                if (physical.Hidden)
                    continue;
                TOSPRAXFieldDefinition field = physical;
                field.FieldNum = static_cast<uint16_t>(fields.size() + 1);
                if (physical.FieldNum < renumbered.size())
                    renumbered[physical.FieldNum] = field.FieldNum;
                fields.push_back(field);
            }
            // An index is copied when each key field is a pseudo field or a copied field; the first copy is the
            // primary index, the others secondary ones. An index on a hidden field is left out.
            const auto copy = [&](const TOSPRAXIndexDefinition& ASource, TOSPRAXIndexDefinition& ATarget) {
                TOSPRAXIndexDefinition index = ASource;
                for (uint8_t i = 0; i < index.KeyFieldCount; ++i) {
                    const uint16_t number = index.KeyFields[i];
                    if (IsPseudoKeyField(number))
                        continue;
                    if (number == 0 || number > FFieldCount || number >= renumbered.size() || renumbered[number] == 0)
                        return false;
                    index.KeyFields[i] = renumbered[number];
                }
                ATarget = index;
                return true;
            };
            TOSPRAXIndexDefinitions indexes{};
            int32_t copies = 0;
            const uint8_t count = IndexCount();
            for (uint8_t position = 0; position <= count; ++position)
                if (copy(GetIndexDefinition(position), indexes[size_t(copies)]))
                    ++copies;
            {
                // The full-text index keeps the copied fields it names.
                TOSPRAXIndexDefinition text = GetIndexDefinition(TextIndexPos);
                uint8_t kept = 0;
                for (uint8_t i = 0; i < text.KeyFieldCount; ++i) {
                    const uint16_t number = text.KeyFields[i];
                    if (number < renumbered.size() && renumbered[number] != 0)
                        text.KeyFields[kept++] = renumbered[number];
                }
                for (uint8_t i = kept; i < MaxKeyFields; ++i)
                    text.KeyFields[i] = 0;
                text.KeyFieldCount = kept;
                indexes[TextIndexPos] = text;
            }

            TOSPRAXNewTableSettings settings = CopySettings();
            settings.Encrypted = false;
            settings.Password.clear();
            const TOSPRAXLocaleStringList& words = TextStopWords();
            std::vector<std::string> stopWords;
            for (int i = 0; i < words.Count(); ++i)
                stopWords.push_back(words.Strings(i));
            settings.TextStopWords = std::move(stopWords);
            settings.TextSpaceChars = TextSpaceChars();
            settings.TextIncludeChars = TextIncludeChars();

            FCacheCursor->SetTableName(
                RemoveFileExtension(FCacheDatabaseManager->GetTempTableName(), EngineDataExtension()));
            FCacheCursor->SetErrorTableName(FTableName);
            FCacheCursor->FCachedUpdates = true;
            FCacheCursor->FCacheTable = true;
            FCacheCursor->SetTemporary(true);
            FCacheCursor->SetExclusive(true);
            FCacheCursor->SetSuppressTriggers(true);
            FCacheCursor->CreateTable(settings, true, fields, static_cast<uint8_t>(std::max(copies - 1, 0)), indexes,
                                      true);
            FCacheCursor->OpenCursor(false, true);
            if (FResultSet && FSourceTable) {
                TOSPRAXFieldDefinitions logical;
                for (uint16_t position = 1; position <= FFieldCount; ++position)
                    logical.push_back(*GetFieldDefinition(position));
                FCacheCursor->SetFieldMapping(logical);
            }
        } catch (...) {
            FreeCachedUpdatesCursor();
            throw;
        }
    }
    // The same order as this cursor where the cache has that index (an index on a hidden field was not copied).
    if (IsPhysicalNavigation())
        FCacheCursor->SetIndexPos(PhysicalOrderPos);
    else if (FIndexPos == PrimaryIndexPos || FIndexName.empty() || FCacheCursor->IndexExists(FIndexName))
        FCacheCursor->SetIndexName(FIndexPos == PrimaryIndexPos ? std::string() : FIndexName);
    PopulateCachedUpdates();
    return FCacheCursor;
}

void TOSPRAXCursor::PopulateCachedUpdates()
{
    if (FCacheCursor == nullptr) {
        GetCachedUpdatesCursor();
        return;
    }
    TOSPRAXCursor* cache = FCacheCursor;
    const auto restore = [cache] {
        cache->FCachedUpdates = true;
        cache->ForceRefresh();
    };
    cache->FCachedUpdates = false;
    try {
        std::vector<uint8_t> stream;
        SaveToStream(stream, 1, false);
        cache->FCacheRecordNumbers.clear();
        cache->EmptyTable();
        cache->LoadFromStream(stream.data(), stream.size(), 1, false, false);
        cache->SetLastAutoIncID(LastAutoIncID());
    } catch (...) {
        try {
            restore();
        } catch (...) {
            // The refill's own error is the one to report.
        }
        throw;
    }
    restore();
}

void TOSPRAXCursor::ApplyCachedUpdatesToCursor(TOSPRAXCursor* ADestCursor, bool /*ASendErrors*/)
{
    if (!FCachedUpdates || ADestCursor == nullptr)
        return;
    std::vector<uint8_t> stream;
    SaveToStream(stream, 2, false);
    ADestCursor->LoadFromStream(stream.data(), stream.size(), 2, false, false);
}

void TOSPRAXCursor::CacheError(int32_t ARecordNumber, uint8_t* ARecordBuffer, uint8_t* AOldRecordBuffer,
                               const std::exception_ptr& AError, uint8_t AOperationType, bool ARetrying,
                               uint8_t& AResponse)
{
    AResponse = 0;
    if (!FOnCacheError)
        return;
    const auto restoreBlocks = [&] {
        if (AOldRecordBuffer != nullptr && FIsOpen && BlobFieldCount() > 0)
            RestoreBlobBlockNumbers(AOldRecordBuffer, false);
    };
    try {
        FOnCacheError(this, ARecordNumber, RecordSize(), ARecordBuffer, AOldRecordBuffer, AError, AOperationType,
                      ARetrying, AResponse);
    } catch (...) {
        restoreBlocks();
        throw;
    }
    restoreBlocks();
}

void TOSPRAXCursor::FreeCachedUpdatesCursor()
{
    std::exception_ptr failure;
    if (FCacheCursor != nullptr) {
        try {
            FCacheCursor->CloseCursor(true);
        } catch (...) {
            failure = std::current_exception();
        }
        delete FCacheCursor;
        FCacheCursor = nullptr;
    }
    if (FCacheDatabaseManager != nullptr) {
        try {
            FCacheSessionManager->CloseDatabase(FCacheDatabaseManager, false);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        FCacheDatabaseManager = nullptr;
    }
    if (FCacheSessionManager != nullptr) {
        try {
            EngineManager()->CloseSession(FCacheSessionManager);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        FCacheSessionManager = nullptr;
    }
    if (failure)
        std::rethrow_exception(failure);
}

int32_t TOSPRAXCursor::CachedRecordNumber(int32_t ARecordNumber) const
{
    if (!FCacheTable)
        return ARecordNumber;
    return ARecordNumber > 0 && size_t(ARecordNumber) < FCacheRecordNumbers.size()
               ? FCacheRecordNumbers[size_t(ARecordNumber)]
               : 0;
}

void TOSPRAXCursor::NoteCachedRecordNumber(int32_t ARecordNumber, int32_t AOwnerNumber)
{
    if (!FCacheTable || ARecordNumber < 1)
        return;
    if (FCacheRecordNumbers.size() <= size_t(ARecordNumber))
        FCacheRecordNumbers.resize(size_t(ARecordNumber) + 1, 0);
    FCacheRecordNumbers[size_t(ARecordNumber)] = AOwnerNumber;
}

// One row of a stream of changes (mode 2): ARow holds the stream's values. A deleted row (status 1) and a changed
// row are checked against the hash the stream carries, so a row that another cursor changed or deleted meanwhile
// fails with 8708; a retry (the handler saw the table's row in AOld) accepts the row as the table holds it now. An
// added row is appended with a new record ID and the hash of its values.
void TOSPRAXCursor::ApplyStreamRow(int32_t ANumber, uint8_t AStatus, const TMD5Digest& AHash, int32_t AID,
                                   bool AHashed, bool ARetrying, uint8_t* ARow, uint8_t* AOld)
{
    const size_t size = size_t(RecordBufferSize());
    if (ANumber == 0) {
        if (AStatus == rsDeleted)
            return; // added and deleted again in the cache
        if (!ARetrying)
            PutRecordID(AID, ARow);
        std::memcpy(AOld, ARow, size);
        // The cache does not hash a row it changes: the new row gets the hash of its values.
        AppendRecord(ARow, true, true);
        return;
    }
    SetToPhysicalRecordNumber(ANumber);
    if (GetPhysicalRecordNumber() == ANumber)
        SetCurrentRecord(ANumber);
    if (GetPhysicalRecordNumber() != ANumber)
        RaiseCursorError(OSPRAX_KEYORRECDELETED);
    // The row as the table holds it now; the stream's hash is what the cache started from.
    if (GetCurrentRecord(AOld, false) != 0)
        RaiseCursorError(OSPRAX_KEYORRECDELETED);
    // A stream without hashes (older than 4.18) cannot tell a row changed meanwhile.
    const TMD5Digest expected = ARetrying || !AHashed ? GetRecordHash(AOld) : AHash;
    if (AStatus == rsDeleted) {
        std::vector<uint8_t> doomed(AOld, AOld + size);
        PutRecordHash(expected, doomed.data());
        DeleteRecord(doomed.data(), true);
        return;
    }
    std::vector<uint8_t> check(AOld, AOld + size);
    PutRecordHash(expected, check.data());
    if (GetCurrentRecord(check.data(), true) != 0)
        RaiseCursorError(OSPRAX_KEYORRECDELETED);
    std::memcpy(AOld, check.data(), size);
    PutRecordID(GetRecordID(AOld), ARow);
    PutRecordHash(GetRecordHash(AOld), ARow);
    try {
        ModifyRecord(ARow, true);
    } catch (...) {
        CancelRecord();
        throw;
    }
}

} // namespace osprax
