// ISAM engine table cursor: the handle on one open table (or result set) of one database. It shares the table's
// files with the other cursors of its database through one table manager, sees the changes of other cursors,
// sessions and processes through the tables' update stamps, maps logical fields onto the physical record, keeps the
// active index with its key order and B-tree, and creates tables from checked definitions.
//
// A cursor of a remote session keeps a twin of a cursor on the engine server (TOSPRAXRemoteCursor): its calls travel
// as requests of the session's client and each reply's cursor information block brings the cursor up to date; the
// records it reads ahead are served from the twin's buffer. The operations that differ between the two kinds of
// session go through one interface (TOSPRAXCursorOperations) with a local and a remote implementation.
#pragma once

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "osprax/cursor/ospraxcu_definitions.h"
#include "osprax/cursor/ospraxcu_indextree.h"
#include "osprax/cursor/ospraxcu_operations.h"
#include "osprax/cursor/ospraxcu_rangekeys.h"
#include "osprax/lib/ospraxlb_eval.h"
#include "osprax/storage/ospraxen_blobfile.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_dbobjects.h"

namespace osprax {

// The settings of a new table besides its definitions (CreateTable).
struct TOSPRAXNewTableSettings {
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password{};
    std::string Description{};
    int32_t IndexPageSize = 4096;
    int32_t BlobBlockSize = 512;
    int32_t LastAutoIncID = 0;
    // Full-text parameters: a given stop-word list (also an empty one) replaces the default words; a set that is
    // not empty replaces its default set.
    std::optional<std::vector<std::string>> TextStopWords{};
    TOSPRAXCharSet TextSpaceChars{};
    TOSPRAXCharSet TextIncludeChars{};
};

// The silent abort of an edit that the error hook asked for (no message is shown for it).
class EOSPRAXAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// The answers of the data-lost event over one operation: Continue decides whether it goes on without what was lost;
// once StopAsking is set no further loss is reported and the last Continue stands.
struct TOSPRAXLossAnswers {
    bool Continue = true;
    bool StopAsking = false;
};

class TOSPRAXFilter;
class TOSPRAXEngineFile;
class TOSPRAXRemoteCursor;
class TOSPRAXLocalCursor;
struct TOSPRAXLocalCursorState;
class TOSPRAXCursorText;
struct TOSPRAXOldDataHeader;

// The search words and field of a node TEXTSEARCH(words, field) = TRUE whose words are a constant (nullptr for any
// other node): the form the full-text index answers.
const char* TextSearchWords(const TOSPRAXExprToken* ANode, const TOSPRAXExprToken*& AField, int32_t& ALength);

class TOSPRAXCursor : public TOSPRAXCursorBase, public TOSPRAXExprCursorHooks {
public:
    static constexpr int32_t MaxIndexLevels = 64;
    static constexpr int32_t BookmarkBufferSize = MaxKeySize + 1;
    // Handles of open BLOB values: every BLOB field of a record can be open, for editing and as a copy.
    static constexpr int32_t MaxOpenBlobs = 2 * MaxBlobFieldCount + 16;

    // A closed cursor in AOwner's database, which lists it (and owns it) until the cursor is destroyed.
    explicit TOSPRAXCursor(TOSPRAXDatabaseManager* AOwner, bool ANoRemoteCall = false);
    ~TOSPRAXCursor() override;

    // ---- Life cycle ----

    // Closes the cursor and frees what the constructor built besides the object itself; the cursor stays usable
    // (the database manager calls it for cursors still open when it goes).
    void Reset() override;
    // Opens the cursor on TableName (nothing when open). AInitializeOnly: the table manager is already set (a table
    // just created and left open) and only the cursor's own state is built.
    void OpenCursor(bool ANoRemoteCall = false, bool AInitializeOnly = false);
    // Nothing when closed. AFreeIfTemporary lets the database delete a temporary table at its last close.
    void CloseCursor(bool AFreeIfTemporary = true);

    int32_t RemoteID() const override { return FRemoteID; }
    void SetRemoteID(int32_t AValue) { FRemoteID = AValue; }
    void SetCursorEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                const TOSPRAXLogEvent& ALogHandler, const TOSPRAXProgressEvent& AProgressHandler,
                                const TOSPRAXDataLostEvent& ADataLostHandler,
                                const TOSPRAXFilterEvent& AFilterHandler) override;

    // ---- Change detection ----

    // True when the table changed since the cursor last synchronised (never for an exclusive cursor or a table
    // marked read-only).
    bool PerformChangeDetection();
    void SynchLastUpdateStamps();
    // Re-synchronises when PerformChangeDetection says so (skipped with NoCursorChangeDetection).
    void CheckForChanges();
    // Re-synchronises unconditionally.
    void ForceRefresh();
    // Before every read; callers end it with ReadUnlockTable. With the session's strict change detection this takes
    // the table's read lock.
    void BeginReadAccess();
    // Takes the table's read lock and re-synchronises when the table changed; ReadUnlockTable gives it back.
    void ReadLockTable();
    void ReadUnlockTable();
    // Takes the table's write lock (re-synchronising when the table changed); WriteUnlockTable gives it back.
    void WriteLockTable();
    void WriteUnlockTable();
    // Brings the cursor up to date with the table now.
    void Refresh();
    // How many times the cursor re-synchronised (for tests and statistics).
    int32_t SynchCount() const;

    // ---- Field mapping ----

    // Replaces the logical field list (result sets, cached updates); the definitions are checked and completed,
    // expression fields get slots after the physical record.
    void SetFieldMapping(const TOSPRAXFieldDefinitions& ANewFieldDefinitions);
    void SetDefaultFieldMapping();
    void LoadFieldDefinitions();
    void FreeFieldDefinitions();
    // A logical field by position 1..FieldCount, or by number while the cursor alters the table's structure; 9985
    // naming the number when there is none.
    TOSPRAXFieldDefinition* GetFieldDefinition(uint16_t AFieldNum) const;
    // The same choice over the stored fields; nullptr when there is none.
    TOSPRAXFieldDefinition* GetPhysicalFieldDefinition(uint16_t AFieldNum) const;
    // Logical look-ups; 9985 when absent (names compare without regard to case).
    TOSPRAXFieldDefinition* GetFieldDefinitionByNumber(uint16_t AFieldNum) const;
    TOSPRAXFieldDefinition* GetFieldDefinitionByPos(uint16_t AFieldIndex) const;
    TOSPRAXFieldDefinition* GetFieldDefinitionByName(const std::string& ANameOfField) const;
    bool FieldExists(const std::string& ANameOfField) const;
    // Look-ups over the stored fields (nullptr when absent).
    TOSPRAXFieldDefinition* GetPhysicalFieldDefinitionByNumber(uint16_t AFieldNum) const;
    TOSPRAXFieldDefinition* GetPhysicalFieldDefinitionByPos(uint16_t AFieldIndex) const;
    TOSPRAXFieldDefinition* GetPhysicalFieldDefinitionByName(const std::string& ANameOfField) const;
    uint16_t GetPhysicalFieldNumber(const std::string& ANameOfField) const;
    // The stored field that the logical field of that name shows (nullptr for a field that shows none).
    TOSPRAXFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const std::string& ANameOfField) const;
    void UpdateFieldDefinitionByPos(uint16_t AFieldIndex, const TOSPRAXFieldDefinition& ABuffer);
    void UpdatePhysicalFieldDefinitionByPos(uint16_t AFieldIndex, const TOSPRAXFieldDefinition& ABuffer);
    TOSPRAXIndexDefinition& GetIndexDefinition(uint8_t AIndexPos) const;

    // ---- Bookmarks ----
    // Physical order: the record number (4 bytes, little-endian); an index: the current key (KeySize bytes).

    void GetBookmark(uint8_t* ABookmarkBuffer) const;
    void ClearBookmark(uint8_t* ABookmarkBuffer) const;
    int CompareBookmarks(const uint8_t* AFirstBuffer, const uint8_t* ASecondBuffer) const;
    // True with ANearSet, else only when the row reached has the bookmark asked for.
    bool SetToBookmark(const uint8_t* ABookmarkBuffer, bool ANearSet, bool ASuppressChangeDetection);
    // Server side: once per request, puts the cursor where the client believes it stands.
    void VerifyBookmarkPosition(const uint8_t* ABookmarkBuffer, bool AWasBOF, bool AWasEOF);
    bool ServerSynched() const { return FServerSynched; }
    void SetServerSynched(bool AValue) { FServerSynched = AValue; }

    // ---- Checks ----

    void CheckExclusive() const;
    void CheckNotReadOnly() const;
    void CheckNotOpen() const;
    void CheckTransaction() const;

    // ---- Names ----

    const std::string& TableName() const { return FTableName; }
    // 10031 when open; keeps the file-name part without the data extension, at most 60 characters.
    void SetTableName(const std::string& AValue);
    const std::string& ErrorTableName() const { return FErrorTableName; }
    void SetErrorTableName(const std::string& AValue);
    const std::string& ProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
    std::string ProperDatabaseName() const { return FDatabaseManager->ProperDatabaseName(); }

    // ---- Record-buffer accessors (no checks) ----

    static uint8_t GetRecordStatus(const uint8_t* ARecordBuffer) { return ARecordBuffer[0]; }
    static void PutRecordStatus(uint8_t ARecordStatus, uint8_t* ARecordBuffer) { ARecordBuffer[0] = ARecordStatus; }
    static int32_t GetRecordNo(const uint8_t* ARecordBuffer) { return GetLEInt32(ARecordBuffer + 1); }
    static void PutRecordNo(int32_t AValue, uint8_t* ARecordBuffer) { PutLEInt32(ARecordBuffer + 1, AValue); }
    static int32_t GetRecordID(const uint8_t* ARecordBuffer) { return GetLEInt32(ARecordBuffer + 5); }
    static void PutRecordID(int32_t AValue, uint8_t* ARecordBuffer) { PutLEInt32(ARecordBuffer + 5, AValue); }
    static TMD5Digest GetRecordHash(const uint8_t* ARecordBuffer);
    static void PutRecordHash(const TMD5Digest& AValue, uint8_t* ARecordBuffer);
    int32_t GetBlobSignature(uint16_t AFieldNum, const uint8_t* ARecordBuffer, bool AUsePhysicalFields) const;
    void PutBlobSignature(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t ABlobSignature,
                          bool AUsePhysicalFields) const;
    void ResetBlobNull(uint16_t AFieldNum, uint8_t* ARecordBuffer, bool AUsePhysicalFields) const;

    // ---- Pages, records and blocks through the table's caches ----
    // A false answer of a get: the cache found the table changed by another process and the cursor re-synchronised;
    // the caller asks again.

    bool GetPage(int32_t APageNum, TOSPRAXPage*& APage);
    void PutPage(TOSPRAXPage* APage);
    std::unique_ptr<TOSPRAXPage> CreatePage();
    // The free page at the head of the chain (or a new one at the end), initialised for the active index.
    TOSPRAXPage* AllocatePage();
    void DeallocatePage(TOSPRAXPage* APage);
    // False with ARetry false when the active index has no root page, with ARetry true when the cache did not
    // deliver it; 8965 for a root that is neither a root node nor a root leaf, or that holds no key.
    bool GetRootPage(TOSPRAXPage*& APage, bool& ARetry);
    bool GetRecord(int32_t ARecordNum, bool AReadAhead, uint8_t ADirection, TOSPRAXRecord*& ARecord,
                   bool ASetOriginalNumber);
    // Copies the record into ABuffer (at least RecordSize bytes); false when the record could not be had.
    bool ReadRecordToBuffer(int32_t ARecordNum, bool AReadAhead, uint8_t ADirection, uint8_t* ABuffer,
                            bool ASetOriginalNumber);
    void PutRecord(TOSPRAXRecord* ARecord);
    std::unique_ptr<TOSPRAXRecord> CreateRecord();
    // The record at the head of the free chain (or a new one at the end), its number in bytes 1-4.
    TOSPRAXRecord* AllocateRecord();
    // Marks the record deleted and puts it at the head of the free chain.
    void DeallocateRecord(TOSPRAXRecord* ARecord);
    // A BLOB block through the cache, reading forwards AReadAheadBlocks blocks.
    bool GetBlock(int32_t ABlockNum, bool AReadAhead, int32_t AReadAheadBlocks, TOSPRAXBlock*& ABlock);
    void PutBlock(TOSPRAXBlock* ABlock);
    // The free block at the head of the chain (or a new one at the end), empty.
    TOSPRAXBlock* AllocateBlock();
    int32_t ReadAheadBlocks() const;

    // Full-text parameter pages: the chain at definition position 31.
    int32_t GetTextParamsRootPageNumber() const { return FTableManager->GetDataRootPageNumber(TextIndexPos); }
    void SetTextParamsRootPageNumber(int32_t AValue) { FTableManager->SetDataRootPageNumber(TextIndexPos, AValue); }
    bool GetTextParamsPage(int32_t APageNum, TOSPRAXPage*& APage);
    TOSPRAXPage* AllocateTextParamsPage();
    // False when there is no chain; 8965 for a first page that is not a parameter page.
    bool GetFirstTextParamsPage(TOSPRAXPage*& APage);

    // ---- Index walk state ----

    int32_t GetIndexKeyCounter() const;
    void SetIndexKeyCounter(int32_t AValue);
    void ClearIndexKeyCounters();
    int32_t GetParentPage() const;
    void SetParentPage(int32_t AValue);
    void ClearParentPages();
    // 8965 beyond 64 levels.
    void IncIndexLevel();
    void DecIndexLevel();
    uint8_t CurIndexLevel() const;
    void SetCurIndexLevel(uint8_t AValue);

    // ---- Active index ----

    // Stores the position and loads its definition (255: physical order, served through the filter bitmap). No
    // repositioning, the range is left alone.
    void SelectIndexPos(uint8_t AIndexPos);
    // Switches the active index (range cleared, cursor repositioned).
    void SetIndexPos(uint8_t AValue);
    // The first index of 0..IndexCount with that name (case ignored; the primary index answers to ""); 10022 when
    // none, the active index unchanged.
    void SetIndexName(const std::string& AValue);
    bool IndexExists(const std::string& ANewName) const { return FTableManager->IndexExists(ANewName); }
    uint8_t IndexCount() const { return FTableManager->GetIndexCount(); }
    void SetIndexCount(uint8_t AValue) { FTableManager->SetIndexCount(AValue); }
    bool AutoPrimaryIndex() const { return FTableManager->GetAutoPrimaryIndex(); }
    void SetIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer);
    void UpdateIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer);
    bool IsIndexUnique(uint8_t AIndexPos) const;
    uint8_t IndexPos() const { return FIndexPos; }
    const std::string& IndexName() const { return FIndexName; }
    uint16_t KeySize() const { return FKeyOrder.KeySize(); }
    uint8_t KeyFieldCount() const { return static_cast<uint8_t>(FKeyOrder.KeyFieldCount()); }
    uint16_t KeyField(int32_t AIndex) const { return FKeyFields[size_t(AIndex)]; }
    bool KeyUnique() const { return FKeyOrder.KeyUnique(); }
    bool KeyDescending() const { return FKeyDescending; }
    bool KeyCaseInsensitive() const { return FKeyOrder.KeyCaseInsensitive(); }
    uint8_t CompressionType() const { return FKeyCompressionType; }
    bool NoKeyStatistics() const { return FNoKeyStatistics; }
    const TOSPRAXKeyOrder& KeyOrder() const { return FKeyOrder; }
    // The range keys of the active index under the table's locale.
    TOSPRAXRangeKeys RangeKeys() const;

    // ---- Keys and the tree of the active index ----

    void GetKeyValues(const uint8_t* ARecordBuffer, uint8_t* AKeyBuffer) const;
    int CompareKeys(const uint8_t* AKey1, const uint8_t* AKey2, int32_t ACompareLength) const;
    // The key at the current slot of the current page (nullptr when there is none).
    const uint8_t* GetCurrentKey() const;
    // Whether the key of the current record equals AKeyBuffer over ACompareLength bytes.
    bool CompareCurrentRecordToKey(const uint8_t* AKeyBuffer, int32_t ACompareLength) const;
    // The caller holds the table's write lock for changes. With APlace, where the key landed (AddIndexKey) or where
    // the key after it now is (RemoveIndexKey).
    void AddIndexKey(const uint8_t* AKey, int32_t ARecordNumber, TOSPRAXIndexTree::TKeyPlace* APlace = nullptr);
    void RemoveIndexKey(const uint8_t* AKey, TOSPRAXIndexTree::TKeyPlace* APlace = nullptr);
    void ReplaceIndexKey(const uint8_t* AOldKey, const uint8_t* ANewKey, int32_t ARecordNumber);
    bool KeyExists(const uint8_t* AKey);
    bool KeyExistsForRecord(const uint8_t* AKey, int32_t ARecordNumber);
    bool VerifyIndexSubtree(int32_t APageNumber, const uint8_t* AFirstKey, int32_t AExpectedCount);
    void FreeIndexPages(int32_t APageNumber);
    // 9729 naming the active index ("Primary" for the primary index), the table and the database.
    [[noreturn]] void RaiseKeyViolation() const;

    // ---- Searches inside one page (active index) ----
    // All raise 8965 for a page without keys. The sequence forms add the keys below the slots before the chosen one
    // to ASequence.

    int32_t SearchPage(TOSPRAXPage* APage, const uint8_t* AKey, int32_t ACompareLength, bool& AFound) const;
    int32_t SearchPageSoft(TOSPRAXPage* APage, const uint8_t* AKey, bool& AFound) const;
    int32_t SearchPageSequence(TOSPRAXPage* APage, const uint8_t* AKey, bool ASoftSeek, int32_t& ASequence,
                               bool& AFound) const;
    // Sets in ABitmap the record numbers of the keys from AKeyCounter of the leaf APage up to AUpperKey (compared
    // over the key size), following the leaf chain. APage is replaced as the walk moves on (the caller releases the
    // page it ends with). ARetry: the cache did not deliver a page (the table changed); the caller starts again.
    void CollectKeyRecords(TOSPRAXPage*& APage, TOSPRAXSparseBitmap& ABitmap, bool& ARetry, int32_t AKeyCounter,
                           const uint8_t* AUpperKey);
    // From slot AKeyCounter, at most AMaxCount slots whose record numbers run on by one (ADirection 1 upwards, else
    // downwards from the slot back).
    int32_t CountConsecutiveRecords(TOSPRAXPage* APage, int32_t AMaxCount, int32_t AKeyCounter,
                                    uint8_t ADirection) const;

    // ---- Filter keys ----
    // A filtered view of few rows in index order moves through the sorted list of its rows' keys, one descent a
    // step, instead of stepping over every hidden key of the index. The list is built with the filter bitmap when
    // no range is set and the rows that pass are at most the engine's FilterIndexThreshhold percent of the table;
    // edits of the cursor keep it, and a list that no longer matches the index is dropped for the plain walk.

    void ClearFilterKeys();
    // Binary search of a KeySize-byte key among the sorted filter keys; false with the insert position when absent.
    bool FindFilterKey(const uint8_t* AKey, int32_t& AIndex) const;
    std::vector<std::vector<uint8_t>>& FilterKeys();
    // Navigation goes through the filter key list.
    bool UsesFilterKeys() const;

    // ---- Navigation and positioning ----
    // Crack states: BOF and EOF clear on a record; BOF alone before the first visible record (which is the current
    // entry); EOF alone after the last; both when nothing is visible. Reads at the ends answer 8705 or 8706.

    void SetToBegin();
    void SetToEnd();
    // Moves to the record number Value of the view; true when the record number reached equals Value.
    bool SetToRecordNumber(int32_t AValue);
    // Moves one record and copies it into ARecordBuffer (RecordBufferSize bytes: the record with its computed
    // columns; may be nullptr): 0, or 8706 / 8705 at the end with the buffer zero-filled.
    uint16_t GetNextRecord(uint8_t* ARecordBuffer);
    uint16_t GetPriorRecord(uint8_t* ARecordBuffer);
    // Back to the current record (or the nearest visible one) after the table, the range or the filters changed.
    void RepositionCurrentRecord();
    // Re-reads the current record into CurrentRecord (ADirection 1 forwards, 2 backwards for read-ahead).
    void RefreshCurrentRecord(uint8_t ADirection);
    // Moves off a current record that is no longer visible, in ADirection first.
    void VerifyCurrentRecord(uint8_t ADirection);
    // Reads physical record ARecNumber into CurrentRecord without moving the index position.
    void SetCurrentRecord(int32_t ARecNumber);
    // Physical order only: moves to record number AValue (or the nearest existing record).
    void SetToPhysicalRecordNumber(int32_t AValue);
    int32_t GetRecordNumber() const;
    int32_t GetPhysicalRecordNumber() const;
    int32_t GetRecordCount() const;
    int32_t GetBookmarkSize() const { return IsPhysicalNavigation() ? 4 : KeySize(); }
    // Recomputes the range's sequence numbers and the filter state (physical order: the bitmap of existing records).
    void RefreshRangeAndFilters();
    void RefreshRangeAndFilterUpdate(int32_t ARecordUpdated, const uint8_t* ARecordBuffer,
                                     const uint8_t* AOldRecordBuffer);
    void RefreshRangeAndFilterDelete(int32_t ARecordDeleted, const uint8_t* ARecordBuffer);
    // Whether the record (a physical record buffer) lies in the range and passes the filters.
    bool IsRecordVisible(const uint8_t* ARecordBuffer) const;

    void MoveToFirstKey();
    void MoveToLastKey();
    void MoveBy(int32_t ACount);
    bool FindKey(const uint8_t* AKey, bool ASoftSeek, bool AKeepCrack);
    bool FindExactKey(const uint8_t* AKey);
    bool FindKeyWithSequence(const uint8_t* AKey, bool& ARestart);
    void SetToSequenceNumber(int32_t AValue);
    void ClearPosition();
    void IncRecordCount() { FTableManager->IncRecordCount(); }
    void DecRecordCount() { FTableManager->DecRecordCount(); }
    int32_t GetRecordReadAheadCount(int32_t AMaxCount, uint8_t ADirection);
    int32_t GetBlobBlockCount(int32_t ASize, int32_t AOffset) const;
    int32_t GetBlobReadAheadBlockCount(int32_t ACount) const;
    int32_t ReadAheadRecords() const { return FReadAheadRecords; }
    void SetReadAheadRecords(int32_t AValue) { FReadAheadRecords = AValue; }

    // ---- Find, locate and ranges ----
    // Search keys have the active index's layout: given as a key (AKeyProvided) or built from a record buffer.
    // Physical order has no keys: the searches answer False there and a range is refused (10022).

    // A search on the active index: ASearchFieldCount first key fields (0: all), APartialLength leading characters
    // of the next (string) key field; partial searches stand on the first key with that beginning. A search beyond
    // the last key ends on the last visible record. ANewRecordBuffer (may be nullptr) receives the current record.
    bool Find(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
              uint16_t APartialLength, uint8_t* ANewRecordBuffer);
    // Any record with the field values of ABuffer's key (the caller holds the locks it needs).
    bool ExactFind(const uint8_t* ABuffer, uint8_t* ANewRecordBuffer);
    // Where a row with ABuffer's key would fall: True when the cursor stands on a key with the same first
    // ASearchFieldCount fields.
    bool CompareFind(const uint8_t* ABuffer, int32_t ASearchFieldCount);
    // The first record (in the active order) whose listed fields equal those of ARecordBuffer (a physical record),
    // through an index that has exactly these first key fields, else by a scan of the view. ALastPartialLength
    // compares only that many leading characters of the last field. A failed search leaves the cursor where it was.
    bool Locate(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, const uint8_t* ARecordBuffer,
                bool AIsCaseInsensitive, uint16_t ALastPartialLength, uint8_t* ANewRecordBuffer);
    // The first index of 0..IndexCount whose first key fields are AFields (with the same case rule for strings).
    bool IndexAvailableForFields(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, bool AIsCaseInsensitive,
                                 bool AMatchDescending, uint8_t& AAvailableIndexPos) const;
    // Whether ASecond can serve as AFirst: AFirst's key fields are a prefix of ASecond's (all of them unless
    // APartialFieldsMatch), the case rule equal when a string field takes part, the directions equal with
    // ADescendingFieldsMatch.
    bool CompareIndexDefinitions(const TOSPRAXIndexDefinition& AFirst, const TOSPRAXIndexDefinition& ASecond,
                                 bool APartialFieldsMatch, bool ADescendingFieldsMatch) const;
    // Restricts the view to the keys between the two (nullptr: a key of zeros); field counts below the key's (or any
    // count on a non-unique index, 0 meaning all fields) make the begin key the lowest and the end key the highest
    // with those first fields.
    void SetRange(bool AKeysProvided, const uint8_t* ABeginBuffer, int32_t ABeginFieldCount, const uint8_t* AEndBuffer,
                  int32_t AEndFieldCount);
    void ResetRange();
    // Removes the range without repositioning.
    void ClearRange();

    // ---- Filters ----
    // Up to MaxFilters conditions at once: filter text (parsed, checked and reduced here), a ready-made tree (the
    // SQL engine's) or a callback. Each keeps the bitmap of the physical records that pass it; the active ones,
    // with the range, make the cursor's view. Handles are what callers hold; handle 0 means every filter.

    static constexpr int32_t MaxFilters = 64;
    // A new inactive filter; its handle. 9482 beyond MaxFilters, 10051 for bad filter text or none at all.
    // ACaseInsensitive and ANoPartialMatch shape the string comparisons of filter text (trailing "*" is a prefix
    // match unless ANoPartialMatch). A tree given with AFreeTokens belongs to the filter from then on.
    int32_t AddFilter(std::string_view AFilterExpr, TOSPRAXExprToken* ANextToken, bool AFreeTokens,
                      const TOSPRAXFilterEvent& AFilterHandler, bool AUseExisting, bool ACalculateCosts,
                      bool ACaseInsensitive, bool ANoPartialMatch);
    // 10050 when no filter has the handle.
    TOSPRAXFilter* FindFilter(int32_t AFilterHandle) const;
    void DropFilter(int32_t AFilterHandle);
    void ActivateFilter(int32_t AFilterHandle);
    void DeactivateFilter(int32_t AFilterHandle);
    // Activates the filter and refreshes the constants of its tree that take their values from an outer row
    // (through AFieldEvaluationHandler); the bitmaps are rebuilt only when a value changed.
    void ResetFilter(int32_t AFilterHandle, const uint8_t* ARecordBuffer,
                     const TOSPRAXColumnHandler& AFieldEvaluationHandler, int32_t ALocaleID, bool AForceReset);
    // A remote cursor counts the server's filters it added.
    int32_t FilterCount() const;
    // Seconds the last activation spent evaluating.
    double FilterExecutionTime() const { return FFilterExecutionTime; }
    bool HasActiveFilters() const;
    // The levels of all filters combined as by AND (olNone without filters).
    TOSPRAXOptimizeLevel GetFilterOptimizeLevel() const;
    static TOSPRAXOptimizeLevel EvaluateAndOptimizeLevels(TOSPRAXOptimizeLevel ALeftLevel,
                                                          TOSPRAXOptimizeLevel ARightLevel);
    static TOSPRAXOptimizeLevel EvaluateOrOptimizeLevels(TOSPRAXOptimizeLevel ALeftLevel,
                                                         TOSPRAXOptimizeLevel ARightLevel);
    // How far the indexes answer the tree: writes every node's level, chosen index position and (ACalculateCosts)
    // estimated row count and cost. The active index is the same afterwards, also on an error.
    TOSPRAXOptimizeLevel GetExpressionOptimizeLevel(TOSPRAXExprToken* ANextToken, bool ACalculateCosts);
    // Reorders AND chains so that the cheapest condition comes first; true when anything moved.
    bool RewriteExpression(TOSPRAXExprToken* ANextToken, bool AUseCosts);
    // Makes the index with the smallest key whose first key field is the field active (case rule equal unless
    // AAnyIndex or the field is not a string); false, nothing changed, when there is none.
    bool ChangeToIndexForFields(uint16_t AFieldNum, bool AIsCaseInsensitive, bool AAnyIndex);
    // Estimated rows of "field operator constant" on the active index, from its key statistics.
    int32_t GetOptimizationCount(TOSPRAXExprOperator AOperator, const TOSPRAXExprToken* AFieldToken,
                                 const TOSPRAXExprToken* AConstantToken, int32_t APartialLength);
    // Keys of the active index between the two keys (both included), from the pages' key counts.
    int32_t CountKeysInRange(const uint8_t* ABeginKey, const uint8_t* AEndKey);
    bool HasTextIndexField(uint16_t AFieldNum) const;
    // Services of the filters: the records whose keys of the active index lie between the two keys are set in
    // ABitmap; rows are read in physical order (AUpperAnd: only those set) and the bits of failing or deleted rows
    // cleared; one row tested by the callback or the tree.
    void BuildKeyRangeBitmap(const uint8_t* ABeginKey, const uint8_t* AEndKey, TOSPRAXSparseBitmap& ABitmap);
    void ScanFilterRecords(TOSPRAXSparseBitmap& ABitmap, TOSPRAXExprToken* ATokens,
                           const TOSPRAXFilterEvent& AFilterHandler, bool AUpperAnd);
    void ClearDeletedRecordBits(TOSPRAXSparseBitmap& ABitmap);
    bool FilterRecord(const uint8_t* ARecordBuffer, int32_t ARecordNumber, const TOSPRAXFilterEvent& AFilterHandler,
                      TOSPRAXExprToken* ATokens, TOSPRAXSparseBitmap& ABitmap);
    // AKey := presence byte 1 and the key form of the constant for the field under the active index's case rule.
    void BuildConstantKey(const TOSPRAXFieldDefinition& AField, const TOSPRAXExprToken& AConstant,
                          uint8_t* AKey) const;
    // The field reader of filter expressions (physical fields of a record buffer).
    TOSPRAXColumnHandler ColumnReader();
    // The bitmap of the records the view shows while filters are in effect.
    const TOSPRAXSparseBitmap& FilterBitmap() const;

    // ---- Index creation and deletion ----
    // Exclusive cursors only. An index is added to a filled table by building its keys from every record, on a
    // backup of the index file: a build that the data-lost handler stops puts the backup back and changes nothing.
    // Records that break a new unique index are reported to the data-lost handler (cause 1, the index name) or,
    // with ASuppressKeyViolation, removed without asking (each removal is logged); they are removed only once the
    // whole build succeeded. The definition gets its KeySize and KeyFieldCount. 10026 for a key of no bytes
    // (secondary), more than 4106 bytes or more than a third of an index page.

    void AddPrimaryIndex(TOSPRAXIndexDefinition& ANewIndexDefinition, bool ASuppressKeyViolation, bool ASendProgress,
                         bool ASendDataLost);
    void AddSecondaryIndex(TOSPRAXIndexDefinition& ANewIndexDefinition, bool ASuppressKeyViolation,
                           bool ASendProgress, bool ASendDataLost);
    // By name (blanks around it and case ignored; "" is the primary index); 10022 when no index has it. Deleting a
    // user-defined primary index rebuilds the automatic one from the records.
    void DeleteIndex(const std::string& ADeleteIndexName);
    void DeleteIndexByPos(uint8_t ACurIndexPos, bool AAddPrimaryIfNeeded, bool AAdjustIndexDefinitions);
    void DeleteAllIndexes();
    // Page counts and bytes of an index tree: internal pages, leaves (external pages), and the keys.
    void GetIndexFreeSpaceStats(uint8_t AIndexPosToCheck, int32_t& AInternalCount, int32_t& AInternalSpace,
                                int32_t& AExternalCount, int32_t& AExternalSpace);
    void GetIndexSpaceStats(uint8_t AIndexPosToCheck, int32_t& AInternalCount, int32_t& AInternalSpace,
                            int32_t& AExternalCount, int32_t& AExternalSpace, int32_t& AKeyCount);
    // A readable dump of an index tree (empty for an empty index).
    std::string DumpIndex(int32_t AIndexPosToDump);
    // The cursor's events, when handlers are assigned.
    void DoSteppedProgress(const std::string& AStep, uint16_t APercentDone);
    void DoLog(const std::string& ALogMessage);
    // The moment in the start and end lines of repair, verification and upgrade logs: short date and long time.
    static std::string LogTimeText();
    void DoProgress(uint16_t APercentDone);
    void DoDataLost(uint8_t ACause, const std::string& AContextInfo, bool& AContinue, bool& AStopAsking);

    // ---- Record reading and editing ----

    // The current record into ARecordBuffer (RecordSize bytes): 0, or 8709 / 8705 / 8706 with a zeroed buffer.
    // ALockIt begins an edit: the before-image is kept, and the record is locked (pessimistic protocol) and checked
    // against the hash ARecordBuffer carries (8708 when another cursor changed or deleted it).
    uint16_t GetCurrentRecord(uint8_t* ARecordBuffer, bool ALockIt);
    // A new record with the current record's values (auto-increment fields blank); 0 or 8709.
    uint16_t CloneCurrentRecord(uint8_t* ARecordBuffer);
    void ClearRecord(uint8_t* ARecordBuffer) const;
    // Zero-filled, then the fields' default values.
    void InitRecord(uint8_t* ARecordBuffer);
    // 9732 for a blank required field, 9730 / 9731 for a value below the minimum or above the maximum.
    void CheckRecordValidity(const uint8_t* ARecordBuffer);
    void SetAutoIncFields(uint8_t* ARecordBuffer, bool AIncrement);
    void SetRecordID(uint8_t* ARecordBuffer, bool AIncrement);
    TMD5Digest CalcRecordHash(const uint8_t* ARecordBuffer);
    // Appends ARecordBuffer; its bytes 1-4 get the new record's number.
    void AppendRecord(uint8_t* ARecordBuffer, bool ARefreshFilter = true, bool ASetRecordHash = true,
                      bool ASkipKeyChecks = false, bool ASkipAutoInc = false, bool ACopyRecordNo = false);
    // Changes the current record to ARecordBuffer (the edit began with GetCurrentRecord with ALockIt).
    void ModifyRecord(uint8_t* ARecordBuffer, bool AUnlockIt = true, bool ARefreshFilter = true,
                      bool ASkipKeyChecks = false);
    void CancelRecord();
    // Deletes the current record; ARecordBuffer is the caller's copy of it.
    void DeleteRecord(uint8_t* ARecordBuffer, bool ARefreshFilter = true);
    bool InTransaction() const { return FTableManager != nullptr && FTableManager->InTransaction(); }
    bool SuppressTriggers() const { return FSuppressTriggers; }
    void SetSuppressTriggers(bool AValue) { FSuppressTriggers = AValue; }
    bool SuppressRecordIDs() const { return FSuppressRecordIDs; }
    void SetSuppressRecordIDs(bool AValue) { FSuppressRecordIDs = AValue; }
    bool SuppressFieldTrimming() const { return FSuppressFieldTrimming; }
    void SetSuppressFieldTrimming(bool AValue) { FSuppressFieldTrimming = AValue; }
    TOSPRAXRecord* LastRecord() const;

    // ---- Field values in record buffers ----
    // AFieldBuffer may be nullptr (get: only the blank flag; put: the field becomes blank).

    void GetField(uint16_t AFieldNum, const uint8_t* ARecordBuffer, bool& AIsBlank, uint8_t* AFieldBuffer) const;
    void PutField(uint16_t AFieldNum, uint8_t* ARecordBuffer, const uint8_t* AFieldBuffer,
                  bool AWriteToExpressions = false, bool ABlobEmpty = false);
    void GetPhysicalField(uint16_t AFieldNum, const uint8_t* ARecordBuffer, bool& AIsBlank,
                          uint8_t* AFieldBuffer) const;
    void PutPhysicalField(uint16_t AFieldNum, uint8_t* ARecordBuffer, const uint8_t* AFieldBuffer,
                          bool ABlobEmpty = false);

    // ---- BLOB values ----
    // A BLOB field holds the first block of its chain (0: none); while the value is open in this cursor it holds the
    // negated handle of the buffer with the whole value. AMode: TOSPRAXBlobBuffer::omRead, omReadWrite, omCopy.
    // The record-level operations work on the buffers whose handles ARecordBuffer's BLOB fields hold.

    // Opens the value (shared when the field already holds an open handle); its size in ANewSize. A value rewritten
    // by another cursor since ARecordBuffer was read is reloaded from the record as stored now (8708 when that
    // record was deleted or replaced). A blank field opens empty.
    void OpenBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, uint8_t AMode, bool AUsePhysicalFields,
                  bool ASystemBlob, int32_t& ANewSize, bool ANoRemoteCall = false);
    // One use less; the last puts the block number back into the field and frees the buffer.
    void FreeBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, bool AUsePhysicalFields, bool ASystemBlob);
    void GetBlob(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t AOffset, uint8_t* ABuffer,
                 int32_t AReadBytes, int32_t& AActualBytes, bool AUsePhysicalFields) const;
    // Read-write buffers only (other modes ignore the call); 9998 for a negative offset or count, or a size beyond
    // 2 GiB.
    void PutBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t AOffset, const uint8_t* ABuffer,
                 int32_t AWriteBytes, bool AUsePhysicalFields);
    void TruncateBlob(uint16_t AFieldNum, uint8_t* ARecordBuffer, int32_t ANewLength, bool AUsePhysicalFields);
    void GetBlobSize(uint16_t AFieldNum, const uint8_t* ARecordBuffer, int32_t& ASize, bool AUsePhysicalFields) const;
    bool ValidBlobHandle(uint16_t AFieldNum, const uint8_t* ARecordBuffer, bool AUsePhysicalFields) const;
    // 10030 when no buffer has that handle.
    TOSPRAXBlobBuffer* FindBlobBuffer(int32_t AHandle) const;
    // The number of open BLOB buffers.
    int32_t OpenBlobCount() const;
    // Copies every BLOB field's value and signature (with its has-value byte) from one record to another.
    void CopyBlobBlocks(const uint8_t* ASourceRecordBuffer, uint8_t* ADestRecordBuffer, bool AUsePhysicalFields) const;
    // Opens every BLOB field in copy mode so that the old values stay readable while a copy of the record is edited.
    void CreateBlobCopies(uint8_t* ARecordBuffer, bool AUsePhysicalFields);
    // Frees the record's buffers that are unchanged or engine-owned; changed caller-owned ones stay open.
    void CancelAllBlobs(uint8_t* ARecordBuffer);
    // Opens every BLOB field read-write (engine-owned) and truncates it to 0 bytes.
    void DeleteAllBlobs(uint8_t* ARecordBuffer);
    // Releases one use of each of the record's buffers; the field shows the block number again when none remain.
    void RestoreBlobBlockNumbers(uint8_t* ARecordBuffer, bool AUsePhysicalFields);
    // Frees every engine-owned buffer, or every buffer with AForceFree.
    void FreeAllBlobs(bool AForceFree, bool ANoRemoteCall = false);

    // ---- Expression fields ----

    // Computes the logical expression fields of ARecordBuffer (RecordSize bytes) from its physical fields; a NULL
    // result leaves the field blank. Nothing while a column is being read for an expression.
    void CalculateExpressionFields(uint8_t* ARecordBuffer);
    // The column reader of the expressions: loads the physical field that AToken names (a BLOB whole, a memo with a
    // terminating zero byte) into the token, its null flag the field's blank state.
    void ReadExpressionColumn(const uint8_t* ARecordBuffer, TOSPRAXExprToken* AToken);

    // ---- Record locks ----

    // No lock for an exclusive cursor (the file is the cursor's alone). A lock that shows the table changed
    // re-synchronises the cursor.
    void LockRecord(int32_t ARecordNumber);
    void UnlockRecord(int32_t ARecordNumber);
    bool RecordIsLocked() const;
    // The whole table (exclusive and read-only cursors take nothing); a change found re-synchronises.
    void LockTable();
    void UnlockTable();
    bool TableIsLocked() const { return FTableManager != nullptr && FTableManager->TableIsLocked(); }
    bool LockSemaphore(int32_t ASemaphoreToLock);
    bool UnlockSemaphore(int32_t ASemaphoreToUnlock);

    // Puts the cursor on the row on which ASourceCursor (same table) stands; 8710 when this cursor cannot reach it.
    void SetToCursor(TOSPRAXCursor* ASourceCursor);
    int64_t GetTableSize() const;

    // ---- Buffers ----

    void FlushBuffers(bool AForceFlush, bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                      bool AForceBlobHeader);
    void FreeBuffers(bool AAdjustBuffers, bool AReadHeaders, bool AReadIndexes);
    void FlushOSBuffers();

    // ---- Full-text index (TOSPRAXCursorText, ospraxcu_fulltext.h) ----
    // Parameters, the words of rows and text searches: the cursor's text index does them.

    using TMemoTexts = std::vector<std::pair<uint16_t, std::string>>;
    using TTextValueVisit = std::function<bool(const TOSPRAXFieldDefinition&, const std::string&)>;
    void GetTextIndexParams();
    const TOSPRAXLocaleStringList& TextStopWords();
    TOSPRAXCharSet TextSpaceChars();
    TOSPRAXCharSet TextIncludeChars();
    void SetTextIndexParams(const std::vector<std::string>* AStopWords, const TOSPRAXCharSet& ASpaceChars,
                            const TOSPRAXCharSet& AIncludeChars);
    void ReadTextIndexParams();
    void WriteTextIndexParams();
    bool TextParamsDirty() const;
    void SetTextParamsDirty(bool AValue);
    static std::string PackTextIndexParams(const std::vector<std::string>* AStopWords,
                                           const TOSPRAXCharSet& ASpaceChars, const TOSPRAXCharSet& AIncludeChars);
    static void UnpackTextIndexParams(std::string_view AData, TOSPRAXLocaleStringList& AStopWords,
                                      TOSPRAXCharSet& ASpaceChars, TOSPRAXCharSet& AIncludeChars);
    void BuildWordList(const std::string& AFieldName, bool ASearchForm, bool ACountOccurrences,
                       TOSPRAXLocaleStringList& AList, int32_t ATextSize, const char* AText);
    bool HasTextIndex() const;
    void AddRecordWords(const uint8_t* ARecord, int32_t ARecordNumber, const TMemoTexts& AMemos);
    bool UpdateRecordWords(const uint8_t* ARecord, const uint8_t* AOldRecord, int32_t ARecordNumber,
                           const TMemoTexts& AOldMemos, const TMemoTexts& ANewMemos);
    void DeleteRecordWords(const uint8_t* ARecord, const TMemoTexts& AMemos);
    bool VisitTextValues(const uint8_t* ARecord, const TMemoTexts& AMemos, const TTextValueVisit& AVisit);
    TMemoTexts StoredMemoTexts(const uint8_t* ARecord);
    void RebuildRecordWords(const uint8_t* ARecord, int32_t ARecordNumber);
    bool VerifyRecordWords(const uint8_t* ARecord, int32_t ARecordNumber);
    void InsertWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber, int32_t ARecordID,
                     int32_t AInBytes, const char* AInBuffer);
    bool UpdateWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber, int32_t AOldRecordID,
                     int32_t ANewRecordID, int32_t AOldBytes, const char* AOldBuffer, int32_t ACurrentBytes,
                     const char* ACurrentBuffer);
    void DeleteWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordID, int32_t AInBytes,
                     const char* AInBuffer);
    bool CheckWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber, int32_t ARecordID,
                    int32_t AInBytes, const char* AInBuffer);
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>
    TextSearchRanges(uint16_t AFieldNum, const std::string& AFieldName, int32_t ASearchLength, const char* ASearchText);
    void BuildTextSearchBitmap(TOSPRAXSparseBitmap& ABitmap, uint16_t AFieldNum, int32_t ASearchLength,
                               const char* ASearchText, const std::string& AFieldName);
    int32_t GetTextSearchOptimizationCount(uint16_t AFieldNum, const std::string& AFieldName, const char* AWordBuffer,
                                           int32_t AWordBufferSize);
    std::string StoredMemoText(const TOSPRAXFieldDefinition& AField, const uint8_t* AStoredRecord);

    // Expression services (TEXTSEARCH, TEXTOCCURS, record count, last auto-increment value).
    std::string ExprTableName() const override { return FTableName; }
    bool TextSearch(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                    const char* AValueWordBuffer, int32_t ASearchWordBufferSize,
                    const char* ASearchWordBuffer) override;
    int32_t TextOccurs(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                       const char* AValueWordBuffer, int32_t ASearchWordBufferSize,
                       const char* ASearchWordBuffer) override;
    int32_t GetRecordCount() override { return static_cast<const TOSPRAXCursor*>(this)->GetRecordCount(); }
    int32_t GetLastAutoIncID() override { return LastAutoIncID(); }

    // ---- Streams ----

    // The rows the cursor shows (mode 0; mode 1 with a header of record number, ID, hash and status for an exact
    // copy) or, in mode 2, every physical record whose status is not 0, in the engine's stream format.
    void SaveToStream(std::vector<uint8_t>& ADest, uint8_t AMode, bool ASendProgress);
    // Loads such a stream into the table, matching fields by name: mode 0 appends, mode 1 appends keeping record
    // numbers and IDs, mode 2 deletes, changes or appends by each row's header. 11312 for a malformed stream.
    void LoadFromStream(const uint8_t* ASource, size_t ASourceSize, uint8_t AMode, bool ASendProgress,
                        bool ASendErrors);

    // Delimited text files (CR LF lines, one-character delimiter, values optionally quoted, doubled quotes inside):
    // the rows the cursor shows written in the order of the given fields (string values in double quotes), or the
    // file's lines appended (with AReadHeaders the first line names the fields, and AFieldDefinitions receives
    // them). The rows written or appended; 11310 and 11309 for failures.
    int32_t ExportTable(const std::string& AExportToFile, char ADelimiter, const TOSPRAXFieldDefinitions& AFieldDefinitions,
                        const std::string& ADateFormat, const std::string& ATimeFormat, char ADecSeparator,
                        bool AWriteHeaders, bool ASendProgress);
    int32_t ImportTable(const std::string& AFileToImport, char ADelimiter, TOSPRAXFieldDefinitions& AFieldDefinitions,
                        const std::string& ADateFormat, const std::string& ATimeFormat, char ADecSeparator,
                        bool AReadHeaders, bool ASendProgress);

    // ---- Cached updates ----
    // A copy of the cursor's rows in a private in-memory table, edited through a second cursor (the cache cursor,
    // owned by this one) whose changed, added and deleted rows keep their marks, then applied back in one go.

    // The cache cursor, created and filled the first time; a later call refills it from this cursor's rows.
    TOSPRAXCursor* GetCachedUpdatesCursor();
    // Refills the cache cursor with this cursor's rows (the rows it shows, with record numbers, IDs and hashes).
    void PopulateCachedUpdates();
    // Called on the cache cursor: posts its marked rows to ADestCursor (deleted, changed or appended there); each
    // failing row goes to ADestCursor's CacheError. Nothing when this cursor is not a cache cursor.
    void ApplyCachedUpdatesToCursor(TOSPRAXCursor* ADestCursor, bool ASendErrors);
    // Asks OnCacheError what to do about a row that failed while changes were applied: AOperationType 0 append,
    // 1 change, 2 delete. AResponse: 0 (also without a handler) re-raise, 1 stop, 2 retry with ARecordBuffer as the
    // handler left it, any other value skip the row.
    void CacheError(int32_t ARecordNumber, uint8_t* ARecordBuffer, uint8_t* AOldRecordBuffer,
                    const std::exception_ptr& AError, uint8_t AOperationType, bool ARetrying, uint8_t& AResponse);
    // Closes and frees the cache cursor, its database and its session (also when this cursor closes).
    void FreeCachedUpdatesCursor();
    TOSPRAXCursor* CacheCursor() const { return FCacheCursor; }
    // A cache cursor marks the rows it appends, changes and deletes.
    void SetCachedUpdates(bool AValue) { FCachedUpdates = AValue; }
    // The row of a cache cursor's table: the record number it has in the owning cursor's table (0: a new row).
    int32_t CachedRecordNumber(int32_t ARecordNumber) const;
    using TOSPRAXCacheErrorEvent =
        std::function<void(TOSPRAXCursor* ACursor, int32_t ARecordNumber, int32_t ARecordSize, uint8_t* ARecordBuffer,
                           uint8_t* AOldRecordBuffer, const std::exception_ptr& AError, uint8_t AOperationType,
                           bool ARetrying, uint8_t& AResponse)>;
    const TOSPRAXCacheErrorEvent& OnCacheError() const { return FOnCacheError; }
    void SetOnCacheError(TOSPRAXCacheErrorEvent AValue) { FOnCacheError = std::move(AValue); }

    // ---- Table creation ----

    // Creates the table TableName (closed, exclusive, not read-only cursor). The definitions are completed in
    // place; ANumberOfIndexes secondary indexes follow the primary one at 0, the full-text index is at 31.
    void CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting, TOSPRAXFieldDefinitions& AFields,
                     uint8_t ANumberOfIndexes, TOSPRAXIndexDefinitions& AIndexes, bool ALeaveOpen);
    // The names that errors of definition checks carry.
    TOSPRAXDefinitionNames DefinitionNames() const;
    // Makes field numbers equal to field positions in the open table (index key fields follow).
    void RenumberPhysicalFields();

    // ---- Whole-table operations and headers ----

    // The data header (open or closed; a closed table of an older version gives its header in the current form)
    // and, for an encrypted table, its password (asked for while the session does not know it; 10498 when none
    // comes). 12036 for a version or signature the engine does not accept.
    void GetDataHeader(TOSPRAXDataHeader& AHeader, std::string& APassword);
    // Only while open: a closed cursor leaves AHeader unchanged (so does GetBlobHeader for a table without BLOBs).
    void GetIndexHeader(TOSPRAXIndexHeader& AHeader) const;
    void GetBlobHeader(TOSPRAXBlobHeader& AHeader) const;
    void UpdateDataHeader(int32_t ANewLocaleID, uint16_t ANewUserMajorVersion, uint16_t ANewUserMinorVersion,
                          bool ANewEncrypted, const std::string& ANewPassword, const std::string& ANewDescription,
                          int32_t ANewIndexPageSize, int32_t ANewBlobBlockSize, int32_t ANewLastAutoIncID);
    // Closed cursor: the table must exist and be readable (its header is read first).
    void DeleteTable();
    void RenameTable(const std::string& ANewTableName);
    // The closed table's files take the backup extensions; InternalRestoreTable moves this closed table into
    // AActualDatabaseManager as AActualTableName.
    void InternalBackupTable();
    void InternalRestoreTable(TOSPRAXDatabaseManager* AActualDatabaseManager, const std::string& AActualTableName);
    // The index backup's name (see the table manager's InternalBackupIndex), which the restore takes.
    std::string InternalBackupIndex(TOSPRAXDatabaseManager* ATempDatabaseManager);
    void InternalRestoreIndex(TOSPRAXDatabaseManager* ATempDatabaseManager, const std::string& ABackupName,
                              bool ARemoveOnly, bool ARemoveBackup);
    // Open, exclusive, writable cursor.
    void EmptyTable();
    void EmptyIndex();
    // Rewrites the closed table in the order of the index (record IDs kept) and answers the records written. The
    // rebuilt table is swapped in safely: the old files take the backup names, the new ones move in, and with
    // ASuppressBackups the backups are deleted last; a failed step puts the old table back.
    int32_t OptimizeTable(const std::string& AOptimizeIndexName, bool ASuppressBackups, bool ASendProgress);
    // Copies the open table (structure, optionally indexes and rows) to another table, replacing one of that name.
    void CopyTable(const std::string& ANewDatabaseName, const std::string& ANewTableName, bool ACopyIndexes,
                   bool ASendProgress, bool ACopyData);
    // Bytes of the BLOB file taken by values and free blocks.
    int64_t GetBlobSpaceUsed();
    // Moves the rebuilt closed table ATempTableName of ATempDatabase into this closed table's place (see
    // OptimizeTable); the old table comes back when any step fails.
    void SwapInRebuiltTable(TOSPRAXDatabaseManager* ATempDatabase, const std::string& ATempTableName,
                            bool ASuppressBackups);
    // Tests: called before each step of a swap (1 old files to backups, 2 new files in, 3 backups deleted); an
    // exception thrown there is a failed step.
    // (An upgrade's swap calls it with 11 for the old files to their upgrade names and 12 for the new files in.)
    static void SetSwapStepHook(std::function<void(int)> AHook);

    // ---- Alteration ----

    // Changes the closed table (exclusive, writable) to the new settings and definitions. Fields carry the FieldNum
    // of the field they continue (a new number for a new field); ANumberOfIndexes secondary indexes follow the
    // primary one at 0, the full-text index at 31. ASettings.LastAutoIncID -1 keeps the table's counter. Rows are
    // copied into a new table (swapped in safely) when their stored form changes, changed indexes are rebuilt in place
    // behind a backup of the index file when only indexes change, else only definitions and header are rewritten.
    // Losses go through the data-lost event (causes 0 unknown, 1 key violation, 2 validity check, 3 field deletion,
    // 4 field conversion); a Continue of false leaves the table as it was.
    void AlterTable(const TOSPRAXNewTableSettings& ASettings, bool ASuppressBackups, bool ASendProgress,
                    bool ASendDataLost, TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                    TOSPRAXIndexDefinitions& AIndexes);

    // ---- Upgrade of older tables ----

    // Turns the closed table (exclusive, writable) of an older version 0 to 5 into the current version: a new table
    // is built from the old files (records in their slots, BLOB values in chains of the new block size, index
    // definitions), the three new files replace the old ones together (which stay under the upgrade extensions; an
    // existing file of such a name is never overwritten: the table-exists error comes before anything is touched),
    // and a repair rebuilds the indexes and counters. A table already current only logs a line.
    void UpgradeTable(bool ASendProgress, bool ASendLog);
    // An old minimum, maximum or default text in the current fixed form.
    static std::string UpgradeConstraintText(const std::string& AText, uint8_t ADataType);

    // ---- Verification and repair ----

    // Walks the closed table (exclusive; writable unless AVerifyOnly) end to end: headers, every physical record
    // (record ID, checksum, BLOB chains, auto-increment values, index keys), the index trees and the counters. Each
    // finding is one log line; a repair fixes it, rebuilding all indexes from the records when they do not match.
    // True when nothing was found. AFixBlobSignatures accepts a chain whose first block carries another signature
    // and gives it the record's; ARecoverDeletedRecords brings deleted records back (and rebuilds the indexes).
    bool RepairTable(bool AVerifyOnly, bool AFixBlobSignatures, bool ASendProgress, bool ASendLog,
                     bool AForceIndexRebuild, bool ARecoverDeletedRecords);
    // Checks (and with AVerifyOnly false repairs) the block chain of one BLOB value of physical record
    // ARecordNumber; ABlockNumber becomes 0 when the value has to be dropped.
    bool VerifyBlobBlocks(bool AVerifyOnly, int32_t& ABlockNumber, int32_t ASignature, int32_t ARecordNumber,
                          int32_t ARecordID, bool AFixBlobSignatures);

    // ---- Properties ----

    TOSPRAXDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    TOSPRAXTableManager* TableManager() const { return FTableManager; }
    TOSPRAXSessionManager* SessionManager() const { return FDatabaseManager->SessionManager(); }
    bool IsOpen() const { return FIsOpen; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool AValue) { FExclusive = AValue; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool AValue) { FTemporary = AValue; }
    bool SystemOpen() const { return FSystemOpen; }
    void SetSystemOpen(bool AValue) { FSystemOpen = AValue; }
    bool ResultSet() const { return FResultSet; }
    void SetResultSet(bool AValue) { FResultSet = AValue; }
    bool SourceTable() const { return FSourceTable; }
    void SetSourceTable(bool AValue) { FSourceTable = AValue; }
    bool CachedUpdates() const { return FCachedUpdates; }
    bool Repairing() const { return FRepairing; }
    void SetRepairing(bool AValue) { FRepairing = AValue; }
    bool AlteringStructure() const { return FAlteringStructure; }
    void SetAlteringStructure(bool AValue) { FAlteringStructure = AValue; }
    bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
    void SetNoCursorChangeDetection(bool AValue) { FNoCursorChangeDetection = AValue; }
    bool IsRemote() const;
    uint16_t ProgressPercent() const;
    bool HasValidityChecks() const { return FHasValidityChecks; }
    bool HasDefaultValues() const { return FHasDefaultValues; }
    bool HasExpressionFields() const { return FHasExpressionFields; }
    bool HasAutoIncFields() const { return FHasAutoIncFields; }
    uint16_t FieldCount() const { return FFieldCount; }
    uint16_t RecordSize() const { return FRecordSize; }
    uint16_t PhysicalFieldCount() const { return FTableManager->GetFieldCount(); }
    int32_t PhysicalRecordSize() const { return FTableManager->GetRecordSize(); }
    // Bytes of a record buffer of this cursor: the stored record and the slots of its computed columns.
    int32_t RecordBufferSize() const { return std::max<int32_t>(FRecordSize, PhysicalRecordSize()); }
    int32_t TotalRecordCount() const { return FTableManager->GetRecordCount(); }
    int32_t PhysicalRecordsUsed() const { return FTableManager->GetPhysicalRecordsUsed(); }
    int32_t PhysicalPagesUsed() const { return FTableManager->GetPhysicalPagesUsed(); }
    int32_t PhysicalBlocksUsed() const { return FTableManager->GetPhysicalBlocksUsed(); }
    uint16_t BlobFieldCount() const { return FTableManager->GetBlobFieldCount(); }
    int32_t LastRecordID() const { return FTableManager->GetLastRecordID(); }
    void SetLastRecordID(int32_t AValue) { FTableManager->SetLastRecordID(AValue); }
    int32_t NextRecordID() { return FTableManager->GetNextRecordID(); }
    void SetLastAutoIncID(int32_t AValue) { FTableManager->SetLastAutoIncID(AValue); }
    int32_t LastBlobSignature() const { return FTableManager->GetLastBlobSignature(); }
    void SetLastBlobSignature(int32_t AValue) { FTableManager->SetLastBlobSignature(AValue); }
    int32_t NextBlobSignature() { return FTableManager->GetNextBlobSignature(); }
    int32_t NextFreeRecordNumber() const { return FTableManager->GetNextFreeRecordNumber(); }
    void SetNextFreeRecordNumber(int32_t AValue) { FTableManager->SetNextFreeRecordNumber(AValue); }
    int32_t GetNextFreeBlockNumber() const { return FTableManager->GetNextFreeBlockNumber(); }
    void SetNextFreeBlockNumber(int32_t AValue) { FTableManager->SetNextFreeBlockNumber(AValue); }
    int32_t LocaleID() const;
    const TOSPRAXLocaleCharMap& CharMap() const { return *FCharMap; }
    // The table's data header: the open table's, else read from the closed table's files.
    TOSPRAXDataHeader TableDataHeader() const;
    int32_t LastAutoIncID() const { return TableDataHeader().LastAutoIncID; }
    // The table's description, last update (a date-time), encryption and password; a closed cursor answers from
    // the table's files, opened for the moment.
    std::string GetDescription() const;
    double GetLastUpdated() const;
    bool GetEncrypted() const;
    std::string GetPassword() const;
    // Whether a callback filter of the cursor is active (a read lock then always refreshes the filters).
    bool HasActiveCallbackFilter() const;
    int32_t BlobBlockSize() const { return TableDataHeader().BlobBlockSize; }
    int32_t BlobBlockBufferSize() const { return BlobBlockSize() - BlockHeaderSize; }
    int32_t IndexPageSize() const { return TableDataHeader().IndexPageSize; }
    int32_t IndexPageBufferSize() const { return IndexPageSize() - PageHeaderSize; }
    uint16_t UserMajorVersion() const { return TableDataHeader().UserMajorVersion; }
    uint16_t UserMinorVersion() const { return TableDataHeader().UserMinorVersion; }
    std::string VersionNum() const;
    bool IsPhysicalNavigation() const { return FIndexPos == PhysicalOrderPos; }
    int32_t GetRootPageNumber() const { return FTableManager->GetRootPageNumber(FIndexPos); }
    void SetRootPageNumber(int32_t AValue) { FTableManager->SetRootPageNumber(FIndexPos, AValue); }
    int32_t GetNextFreePageNumber() const { return FTableManager->GetNextFreePageNumber(); }
    void SetNextFreePageNumber(int32_t AValue) { FTableManager->SetNextFreePageNumber(AValue); }
    bool IsEOF() const { return FEOF; }
    bool IsBOF() const { return FBOF; }
    int32_t SequenceNumber() const;
    int32_t BeginSequenceNumber() const;
    int32_t EndSequenceNumber() const;
    bool RangeInEffect() const { return FRangeInEffect; }
    bool FiltersInEffect() const;
    TOSPRAXRecord* CurrentRecord() const { return FCurrentRecord.get(); }
    TOSPRAXPage* CurrentPage() const;
    const TOSPRAXSteppedProgressEvent& OnSteppedProgress() const { return FOnSteppedProgress; }
    void SetOnSteppedProgress(TOSPRAXSteppedProgressEvent AValue) { FOnSteppedProgress = std::move(AValue); }
    const TOSPRAXLogEvent& OnLog() const { return FOnLog; }
    void SetOnLog(TOSPRAXLogEvent AValue) { FOnLog = std::move(AValue); }
    const TOSPRAXProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TOSPRAXProgressEvent AValue) { FOnProgress = std::move(AValue); }
    const TOSPRAXDataLostEvent& OnDataLost() const { return FOnDataLost; }
    void SetOnDataLost(TOSPRAXDataLostEvent AValue) { FOnDataLost = std::move(AValue); }

    // ---- Remote cursor ----
    // How many records one remote read asks for (1: no read-ahead); the rows beyond the one asked for wait in the
    // cursor's buffer until a read in the same direction takes them or another call of the cursor drops them.
    int32_t RemoteReadAheadRecords() const;
    void SetRemoteReadAheadRecords(int32_t AValue);
    // The rows waiting in the read-ahead buffer.
    int32_t RemoteBufferedRows() const;
    // A remote statement's result (a cursor made with ANoRemoteCall and the server's handle as RemoteID): opened from
    // the reply the session's codec stands on (an optional table description, the information block and the index
    // position). Its server twin belongs to the statement: closing or freeing this cursor sends nothing.
    void OpenRemoteResult();
    // The server's callback of a callback filter of this cursor: whether the row passes (a handle this cursor does
    // not know lets the row pass). The handler may call the cursor again (a BLOB read of the row).
    bool RemoteFilterCallback(int32_t AFilterHandle, int32_t ARecordNumber, const uint8_t* ARecordBuffer,
                              int32_t ARecordSize);

    // ---- Record blocks (ospraxcu_recordblocks.cpp) ----
    // Many records in one call, for clients of the database server. Records buffers hold entries of RecordSize
    // bytes, bookmarks buffers entries of GetBookmarkSize bytes; entry i of both belong together. Reads fill up to
    // ANumRecords entries and set it to the number filled: 0, or 8706 / 8705 when the end was reached first.
    // Refresh, add, update and delete report each record in its entry's header (status byte and bytes 1-4: 0 and
    // the record number when done; 1 and 8708 when the bookmark's record is gone; 2 and the error code when the
    // record failed) and raise nothing for a failing record. On a remote cursor each call is one request.
    uint16_t ReadFirstRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    uint16_t ReadNextRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    uint16_t ReadPriorRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    uint16_t ReadLastRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    // Entry 1 holds record number AReadOffset of the view.
    uint16_t ReadAbsoluteRecordBlock(int32_t AReadOffset, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                     uint8_t* ABookmarksBuffer);
    // Entry 1 holds the record AReadOffset places after the bookmarked one (0: that record); AResetPosition puts
    // the cursor back on the bookmark afterwards. A bookmark whose record is gone: nothing read, 8706.
    uint16_t ReadBookmarkRecordBlock(int32_t AReadOffset, const uint8_t* ABookmarkBuffer, bool AResetPosition,
                                     int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    void RefreshRecordBlock(int32_t ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    // One record from a field value list (AParamRecordBuffer): one item per logical field in field order, a BLOB
    // field RecordBlockBlobItemSize bytes (see PutRecordBlockBlobItem), any other 1 + DataSize bytes (a has-value
    // byte, then the value). ARecordBuffer comes back as posted, ABookmarkBuffer with the record's bookmark.
    void AddRecordBlock(int32_t& ARecordsAdded, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                        uint8_t* ABookmarkBuffer);
    // As AddRecordBlock for the record at ABookmarkBuffer; ARecordBuffer is the caller's copy, checked for changes.
    void UpdateRecordBlock(int32_t& ARecordsUpdated, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                           uint8_t* ABookmarkBuffer);
    void DeleteRecordBlock(int32_t ANumRecords, int32_t& ARecordsDeleted, uint8_t* ARecordsBuffer,
                           uint8_t* ABookmarksBuffer);
    // A BLOB item of a field value list: a flag byte (carried, not read), the value's size (Int32) and the address
    // of its bytes (a full pointer: the list never leaves this process; on the wire the bytes follow the item).
    static constexpr int32_t RecordBlockBlobItemSize = 13;
    static void PutRecordBlockBlobItem(uint8_t* AItem, uint8_t AFlag, const uint8_t* ABytes, int32_t ASize);
    // The size of the field value list of this cursor's fields.
    int32_t RecordBlockParamSize() const;

private:
    TOSPRAXDatabaseManager* FDatabaseManager;
    TOSPRAXTableManager* FTableManager = nullptr;
    int32_t FRemoteID = 0;
    std::string FTableName;
    std::string FErrorTableName;

    bool FNoCursorChangeDetection = false;
    bool FIsOpen = false;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FResultSet = false;
    bool FSourceTable = false;
    bool FTemporary = false;
    bool FSystemOpen = false;
    bool FCachedUpdates = false;
    // ---- Cached updates (fields) ----
    TOSPRAXSessionManager* FCacheSessionManager = nullptr;
    TOSPRAXDatabaseManager* FCacheDatabaseManager = nullptr;
    TOSPRAXCursor* FCacheCursor = nullptr;
    TOSPRAXCacheErrorEvent FOnCacheError;
    // A cache cursor's table: by its record number, the row's record number in the owning table (0: new).
    bool FCacheTable = false;
    std::vector<int32_t> FCacheRecordNumbers;
    void NoteCachedRecordNumber(int32_t ARecordNumber, int32_t AOwnerNumber);
    // One row of a mode 2 stream (already read into ARow) applied to this table.
    void ApplyStreamRow(int32_t ANumber, uint8_t AStatus, const TMD5Digest& AHash, int32_t AID, bool AHashed,
                        bool ARetrying, uint8_t* ARow, uint8_t* AOld);
    bool FRepairing = false;
    bool FAlteringStructure = false;

    std::unique_ptr<TOSPRAXRecord> FCurrentRecord;

    TOSPRAXSteppedProgressEvent FOnSteppedProgress;
    TOSPRAXLogEvent FOnLog;
    TOSPRAXProgressEvent FOnProgress;
    TOSPRAXDataLostEvent FOnDataLost;
    TOSPRAXFilterEvent FOnFilter;

    bool FEOF = false;
    bool FBOF = false;

    std::string FIndexName;
    uint8_t FIndexPos = NoIndexPos;
    std::array<uint16_t, MaxKeyFields> FKeyFields{};
    uint8_t FKeyCompressionType = 0;
    bool FKeyDescending = false;
    bool FNoKeyStatistics = false;
    TOSPRAXKeyOrder FKeyOrder;

    bool FRangeInEffect = false;

    // Logical fields 1..FFieldCount at index 0..FFieldCount-1.
    std::vector<std::unique_ptr<TOSPRAXFieldDefinition>> FFieldDefinitions;
    // The physical fields of the open table by position (what keys are built from).
    TOSPRAXFieldDefinitions FPhysicalFields;
    uint16_t FFieldCount = 0;
    uint16_t FRecordSize = 0;
    int32_t FLocaleID = 0;
    const TOSPRAXLocaleCharMap* FCharMap = nullptr;
    bool FHasValidityChecks = false;
    bool FHasDefaultValues = false;
    bool FHasExpressionFields = false;
    bool FHasAutoIncFields = false;

    TOSPRAXEngineManager* EngineManager() const;
    // Runs a read through the table's caches. A cache miss outside a read access takes the table's read lock to
    // look for changes of other processes: a read that began without any lock gives it back. With AResynchronise a
    // false answer (the cache found the table changed) re-synchronises the cursor.
    bool GuardedRead(const std::function<bool()>& ARead, bool AResynchronise);
    [[noreturn]] void RaiseCursorError(uint16_t ACode) const;
    // Physical order without the range while it lives (when active); the index and range restored after.
    class TPhysicalWalk {
    public:
        TPhysicalWalk(TOSPRAXCursor& ACursor, bool AActive);
        TPhysicalWalk(const TPhysicalWalk&) = delete;
        TPhysicalWalk& operator=(const TPhysicalWalk&) = delete;
        ~TPhysicalWalk();

    private:
        TOSPRAXCursor& FCursor;
        uint8_t FIndexPos;
        bool FRange;
        bool FActive;
    };
    void CheckLocal() const;
    bool GetPageAt(uint8_t ADefinitionPos, int32_t APageNum, TOSPRAXPage*& APage);
    TOSPRAXPage* AllocatePageAt(uint8_t ADefinitionPos);
    void CheckOpen() const;
    void AllocateObjects();
    void FreeObjects();
    void Resynchronise(bool AReposition = false);
    void LoadIndexDefinition();
    void LoadPhysicalFields();
    // Sets the origins of a logical field (table.field, database) for a cursor that is not a result set.
    void SetFieldOrigins(TOSPRAXFieldDefinition& AField) const;
    // The field that AFieldNum names among the logical (or physical) fields.
    const TOSPRAXFieldDefinition* BlobField(uint16_t AFieldNum, bool AUsePhysicalFields) const;
    TOSPRAXIndexTree& Tree();
    // A position in the active index while an operation walks it: a page held from the cache, its slot and the
    // sequence number of that slot's key.
    struct TWalk {
        TOSPRAXPage* Page = nullptr;
        int32_t Slot = 0;
        int32_t Sequence = 0;
    };
    enum class TDescent { First, Last, Soft, Plain, Sequence };
    // Descends from the root of the active index; false with ARestart when the cache did not deliver a page, false
    // without it when there is no root.
    bool Descend(TDescent AHow, const uint8_t* AKey, int32_t ATarget, TWalk& AWalk, bool& AFound, bool& ARestart);
    void ReleaseWalk(TWalk& AWalk);
    // One key forwards (ADirection > 0) or backwards along the leaves; false when there is no further key.
    bool StepRaw(TWalk& AWalk, int ADirection, bool& ARestart);
    // One acceptable key in the mode of the cursor (range and filters); AUnacceptable: it stopped on a key beyond
    // the range.
    bool StepMode(TWalk& AWalk, int ADirection, bool& ARestart, bool& AUnacceptable);
    bool SlotAcceptable(TWalk& AWalk);
    bool SlotVisible(TWalk& AWalk) const;
    bool KeyBelowBegin(const uint8_t* AKey) const;
    bool KeyAboveEnd(const uint8_t* AKey) const;
    // Takes the walk's page, slot and sequence as the position (the page is released).
    void TakeWalk(TWalk& AWalk);
    // After a delete: the cursor on the active index's next key where the removal left it (APlace), without a search;
    // false (nothing changed) when the place is not known or the cursor's mode needs the search.
    bool PositionAfterRemoval(const TOSPRAXIndexTree::TKeyPlace& APlace);
    // Starts the processor fetching the cached records of the keys a few steps further along the walk's leaf in
    // ADirection, while the caller reads the current one.
    void PrefetchAhead(const TWalk& AWalk, int ADirection) const;
    // Runs AOperation until it no longer asks for a restart (bounded; a table that keeps changing is an error).
    void WithRestarts(const std::function<bool()>& AOperation);
    bool MoveToFirstKeyOnce();
    bool MoveToLastKeyOnce();
    bool MoveByOnce(int32_t ACount);
    void RepositionPhysical();
    void RepositionByKey();
    // Stands the cursor on the key that the record ANumber just added to the active index at APlace, as a key search
    // for it would (no search): false, leaving the position alone, where that search could land elsewhere (a range,
    // filters, a crack to keep, an index without key statistics) or the place no longer holds the key.
    bool PlaceOnAddedKey(const TOSPRAXIndexTree::TKeyPlace& APlace, int32_t ANumber, const uint8_t* AKey);
    void CalculateRangeSequenceNumbers();
    void BuildPhysicalBitmap();
    // The current record with its computed columns (RecordBufferSize bytes) into ARecordBuffer, when given.
    void CopyCurrentRecord(uint8_t* ARecordBuffer) const;
    // Makes room in the current record for the computed columns of the field mapping.
    void ReserveCurrentRecord();
    double FFilterExecutionTime = 0;
    // 1-based ordinals of the first key not below ABeginKey and the last key not above AEndKey (0 and 0: none).
    void RangeOrdinals(const uint8_t* ABeginKey, const uint8_t* AEndKey, int32_t& AFirst, int32_t& ALast);
    void AddIndex(TOSPRAXIndexDefinition& ADefinition, bool APrimary, bool ASuppressKeyViolation);
    // Builds the keys of the index at ATarget from every record; the records whose key is a duplicate go to
    // ADuplicates. False when the data-lost handler stopped the build.
    bool BuildIndexKeys(uint8_t ATarget, const std::string& AName, bool ASuppressKeyViolation,
                        std::vector<int32_t>& ADuplicates);
    // Removes a record that broke the new index from the table and its other indexes.
    void PurgeBuildDuplicate(int32_t ANumber, uint8_t ANewIndexPos, const std::string& AName);
    // Selects the position with its definition loaded afresh.
    void ReloadIndexPos(uint8_t AIndexPos);
    void WalkIndexPages(uint8_t AIndexPos, const std::function<void(TOSPRAXPage*)>& AVisit);
    bool FServerSynched = false;
    bool FSuppressTriggers = false;
    bool FSuppressRecordIDs = false;
    bool FSuppressFieldTrimming = false;
    void ReadFieldData(const TOSPRAXFieldDefinition& ADefinition, const uint8_t* ARecordBuffer, bool& AIsBlank,
                       uint8_t* AFieldBuffer) const;
    void WriteFieldData(const TOSPRAXFieldDefinition& ADefinition, uint8_t* ARecordBuffer, bool ABlobEmpty,
                        bool AWriteToExpressions, const uint8_t* AFieldBuffer);
    bool CheckConstraint(const std::string& AText, int AKind, const TOSPRAXFieldDefinition& AField,
                         const uint8_t* AValue) const;
    // Runs one edit with the error hook's retry and abort answers (AErrorType), dropping what a failed edit left
    // in the caches outside a transaction.
    void RunEdit(uint8_t AErrorType, const std::function<int32_t()>& ARecordNumber, uint8_t* ARecordBuffer,
                 const std::function<void()>& AEdit);
    void BeginWrite();
    void EndWrite();
    void RestoreAfterEdit(uint8_t AIndexPos);
    std::vector<uint8_t> RecordKey(const uint8_t* ARecordBuffer) const;
    [[noreturn]] void RaiseOutOfRange(const std::string& AName) const;
    int32_t FReadAheadRecords = 0;
    bool FCalculatingFields = false;
    // An open value of a record being posted: its physical field and buffer, and the buffer's state before the post
    // (put back when the post fails).
    struct TPostedBlob {
        const TOSPRAXFieldDefinition* Field = nullptr;
        TOSPRAXBlobBuffer* Buffer = nullptr;
        int32_t BlockNumber = 0;
        int32_t Signature = 0;
        int32_t RecordNumber = 0;
        bool IsDirty = false;
    };
    // The buffer whose handle the field holds; 10030 when it holds none.
    TOSPRAXBlobBuffer* DecodeBlobHandle(const TOSPRAXFieldDefinition& AField, const uint8_t* ARecordBuffer) const;
    // Fills the buffer from its chain; false (nothing loaded) when the first block carries another signature.
    bool LoadBlobBuffer(TOSPRAXBlobBuffer* ABuffer);
    void ReleaseBlobBuffer(TOSPRAXBlobBuffer* ABuffer);
    // Marks the field of an open value blank when the value is empty.
    void ShowBlobHandle(const TOSPRAXFieldDefinition& AField, uint8_t* ARecordBuffer, TOSPRAXBlobBuffer* ABuffer,
                        bool AMarkBlank) const;
    std::vector<TPostedBlob> PostedBlobs(const uint8_t* ARecordBuffer) const;
    // The texts of the full-text indexed memo fields: from the posted buffers (those that are open), or without
    // APosted the values stored for AStored.
    TMemoTexts TextIndexedMemos(const uint8_t* AStored, const std::vector<TPostedBlob>* APosted);
    // Writes the open values of a record being posted into its chains (AStored: the record as it will be stored,
    // whose BLOB fields name its chains) and sets the record's BLOB fields; true when anything was written.
    // AForceWrite writes every value (a new record owns none of the chains its buffers came from).
    bool WritePostedBlobs(std::vector<TPostedBlob>& ABlobs, uint8_t* AStored, int32_t ARecordNumber,
                          bool AForceWrite);
    // Writes one value into the chain at ABuffer's block (0: a new chain) under ASignature.
    void WriteBlobValue(TOSPRAXBlobBuffer* ABuffer, int32_t ASignature);
    // Empties the stored record's values (a delete) with new signatures; true when any chain was written.
    bool ClearStoredBlobs(uint8_t* AStored);
    // After a post: the caller's record buffer gets the stored signatures, freed buffers their block numbers.
    void FinishPostedBlobs(const std::vector<TPostedBlob>& ABlobs, uint8_t* ARecordBuffer, int32_t ARecordNumber);
    void RestorePostedBlobs(const std::vector<TPostedBlob>& ABlobs);
    // Steps of a key search on the active index shared by Find and Locate: the key (MaxKeySize bytes) and the
    // compared length (0: the whole key) come back; the cursor stands on a visible record unless the view is empty.
    bool SearchActiveIndex(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
                           uint16_t APartialLength, std::vector<uint8_t>& AKey, int32_t& ACompareLength);
    // A search with a key buffer: false (nothing to do) for a nil buffer or physical order.
    bool KeySearchPossible(const uint8_t* ABuffer) const;
    // The key bytes of the first AFieldCount key fields of the active index.
    int32_t KeyFieldsLength(int32_t AFieldCount) const;
    bool LocateByIndex(uint8_t AIndexPos, const uint8_t* ARecordBuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
                       uint16_t APartialLength, uint8_t* ANewRecordBuffer);
    // Locate without a fitting index: a temporary filter of equality comparisons (AND, left-deep) over the view.
    bool LocateByFilter(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, const uint8_t* ARecordBuffer,
                        bool AIsCaseInsensitive, uint16_t ALastPartialLength, uint8_t* ANewRecordBuffer);
    // The filter tree of a Locate; nil with AImpossible when a BLOB value is searched (it can never match).
    TOSPRAXExprToken* BuildLocateExpression(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields,
                                            const uint8_t* ARecordBuffer, bool AIsCaseInsensitive,
                                            uint16_t ALastPartialLength, bool& AImpossible) const;
    // Opens (engine-owned) the values that ARecordBuffer names by chain but does not hold open, unless AStored (the
    // record being changed) names the same chain: a record copied from another one gets copies of its values.
    void OpenCopiedBlobs(uint8_t* ARecordBuffer, const uint8_t* AStored);
    // Rebuilds the primary index from the records (an index file that was missing and created anew).
    void RebuildPrimaryIndex();
    // The opened database into which a rebuilt copy of this table goes (closed with CloseDatabase).
    TOSPRAXDatabaseManager* OpenRebuildDatabase();
    // Copies the logical fields of ASource's record (a buffer of ASource's logical size) into ATarget's new record
    // (field j of the target from field AFieldMap[j] of the source); BLOB values are copied whole.
    void CopyRecordFields(const uint8_t* ASourceRecord, TOSPRAXCursor* ATarget, uint8_t* ATargetRecord,
                          const std::vector<uint16_t>& AFieldMap);
    // The settings of a copy of this table.
    TOSPRAXNewTableSettings CopySettings();
    void ReportProgress(int32_t ADone, int32_t ATotal, int32_t& ALastReported);
    static void SwapStepForUpgrade(int AStep);
    void MarkTextIndexParamsChanged();
    void AddTextWords(const uint8_t* ARecordBuffer, int32_t ARecordNumber);
    void RemoveTextWords(const uint8_t* ARecordBuffer, int32_t ARecordNumber);

    // ---- The full-text index (ospraxcu_fulltext.h) ----
    friend class TOSPRAXCursorText;
    friend class TOSPRAXTableRepair;
    friend class TOSPRAXTableUpgrade;
    friend class TOSPRAXTableAlteration;
    std::unique_ptr<TOSPRAXCursorText> FText;

    // ---- Remote cursor: the twin on the engine server (ospraxcu_remote.h) ----
    friend class TOSPRAXRemoteCursor;
    std::unique_ptr<TOSPRAXRemoteCursor> FRemote;

    // ---- The operations' two implementations (ospraxcu_operations.h) ----
    // A public operation checks its call and hands the work to the implementation of the cursor's session: the
    // remote twin, or the local one. The local one does BLOB values, bookmarks, filters, indexes, streams and table
    // operations itself and hands navigation, searches, ranges, records and record blocks (the per-record paths) to
    // the cursor's local half below.
    friend class TOSPRAXLocalCursor;
    std::unique_ptr<TOSPRAXLocalCursor> FLocal;
    // The local half's state (ospraxcu_local.h), owned by FLocal; one pointer keeps the per-record paths short.
    TOSPRAXLocalCursorState* FState = nullptr;
    // Chosen once, with the twin: a database's session is local or remote for the database's whole life.
    TOSPRAXCursorOperations* FOperations = nullptr;
    TOSPRAXCursorOperations& Operations() const { return *FOperations; }
    // Searches and ranges
    bool LocalFind(bool AKeyProvided, const uint8_t* ABuffer, int32_t ASearchFieldCount, bool AIsSoftSeek,
                   uint16_t APartialLength, uint8_t* ANewRecordBuffer);
    bool LocalLocate(uint16_t ANumberOfFields, const TOSPRAXKeyFields& AFields, const uint8_t* ARecordBuffer,
                     bool AIsCaseInsensitive, uint16_t ALastPartialLength, uint8_t* ANewRecordBuffer);
    void LocalSetRange(bool AKeysProvided, const uint8_t* ABeginBuffer, int32_t ABeginFieldCount,
                       const uint8_t* AEndBuffer, int32_t AEndFieldCount);
    void LocalResetRange();
    // Navigation
    void LocalSetToBegin();
    void LocalSetToEnd();
    bool LocalSetToRecordNumber(int32_t AValue);
    uint16_t LocalGetNextRecord(uint8_t* ARecordBuffer);
    uint16_t LocalGetPriorRecord(uint8_t* ARecordBuffer);
    // Record blocks
    uint16_t LocalReadFirstRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    uint16_t LocalReadNextRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    uint16_t LocalReadPriorRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    uint16_t LocalReadLastRecordBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    uint16_t LocalReadAbsoluteRecordBlock(int32_t AReadOffset, int32_t& ANumRecords, uint8_t* ARecordsBuffer,
                                          uint8_t* ABookmarksBuffer);
    uint16_t LocalReadBookmarkRecordBlock(int32_t AReadOffset, const uint8_t* ABookmarkBuffer, bool AResetPosition,
                                          int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    void LocalRefreshRecordBlock(int32_t ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    void LocalAddRecordBlock(int32_t& ARecordsAdded, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                             uint8_t* ABookmarkBuffer);
    void LocalUpdateRecordBlock(int32_t& ARecordsUpdated, const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer,
                                uint8_t* ABookmarkBuffer);
    void LocalDeleteRecordBlock(int32_t ANumRecords, int32_t& ARecordsDeleted, uint8_t* ARecordsBuffer,
                                uint8_t* ABookmarksBuffer);
    // Records, locks and buffers
    uint16_t LocalGetCurrentRecord(uint8_t* ARecordBuffer, bool ALockIt);
    uint16_t LocalCloneCurrentRecord(uint8_t* ARecordBuffer);
    void LocalUnlockRecord(int32_t ARecordNumber);
    void LocalLockTable();
    void LocalUnlockTable();
    bool LocalLockSemaphore(int32_t ASemaphoreToLock);
    bool LocalUnlockSemaphore(int32_t ASemaphoreToUnlock);
    void LocalAppendRecord(uint8_t* ARecordBuffer, bool ARefreshFilter, bool ASetRecordHash, bool ASkipKeyChecks,
                           bool ASkipAutoInc, bool ACopyRecordNo);
    void LocalModifyRecord(uint8_t* ARecordBuffer, bool AUnlockIt, bool ARefreshFilter, bool ASkipKeyChecks);
    void LocalCancelRecord();
    void LocalDeleteRecord(uint8_t* ARecordBuffer, bool ARefreshFilter);
    void LocalFlushBuffers(bool AForceFlush, bool AAdjustBuffers, bool AForceDataHeader, bool AForceIndexHeader,
                           bool AForceBlobHeader);
    void LocalSetToCursor(TOSPRAXCursor* ASourceCursor);
    int64_t LocalGetTableSize() const;
    void LocalFlushOSBuffers();

    // ---- Record blocks ----
    uint16_t FillForwardBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    uint16_t FillBackwardBlock(int32_t& ANumRecords, uint8_t* ARecordsBuffer, uint8_t* ABookmarksBuffer);
    void ApplyFieldValues(const uint8_t* AParamRecordBuffer, uint8_t* ARecordBuffer);
};

// Runs a read access of the cursor for the length of a scope.
class TOSPRAXReadAccess {
public:
    explicit TOSPRAXReadAccess(TOSPRAXCursor* ACursor) : FCursor(ACursor) { FCursor->BeginReadAccess(); }
    ~TOSPRAXReadAccess() { FCursor->ReadUnlockTable(); }
    TOSPRAXReadAccess(const TOSPRAXReadAccess&) = delete;
    TOSPRAXReadAccess& operator=(const TOSPRAXReadAccess&) = delete;

private:
    TOSPRAXCursor* FCursor;
};

} // namespace osprax
