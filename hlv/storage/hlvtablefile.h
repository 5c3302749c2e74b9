// The design that the four files of a table share (rows, indexes, BLOBs, published updates): a header region at
// the start of the file, then equal-sized buffers numbered from 1; a common header with the check sum of the table
// definition, the engine's signature and password digests, the character set, the update counter through which
// other sessions notice changes, the buffer counters and the Writing flag that brackets every flush; a cache of
// buffers with least-recently-used ejection, read-ahead and sorted, coalesced writes; a chain of free buffers;
// transactions that keep every change in the cache; a backup copy of the file; the file's section of a database
// backup; and verification with optional repair.
//
// Common header (little-endian): 0 CheckSum (LongWord), 4 SignatureDigest (16), 20 CharacterSet (Integer),
// 24 Encrypted (Boolean), 25 PasswordDigest (16), 41 UpdateCounter (Integer), 45 NextFreeNumber (Integer),
// 49 NextNumber (Integer), 53 Writing (Boolean), 54 the kind's own fields. Buffer N lies at AvailableHeaderSize +
// (N - 1) x BufferSize; a buffer starts with its Integer NextNumber. An encrypted file enciphers the header image
// and each buffer on its own (Blowfish CBC over whole 8-byte blocks).
//
// A durable flush (FlushAfterWrite) writes the header with Writing set, syncs, writes the buffers, syncs, writes
// the header with Writing cleared and syncs again, so a file whose header says Writing was cut off in the middle of
// a flush and needs a repair.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvdigest.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

class THLVBaseTable;
class THLVConfigObject;
class THLVDatabaseManager;
class THLVEngineManager;
class THLVSessionManager;
class THLVTableFileManager;
class THLVTableManager;
class THLVValues;

// ---- Buffer ---------------------------------------------------------------------------------------------------------

class THLVTableFileBuffer : public THLVBaseObject {
public:
    explicit THLVTableFileBuffer(THLVTableFileManager* AOwner);
    ~THLVTableFileBuffer() override;

    THLVTableFileManager* TableFileManager() const { return FTableFileManager; }
    THLVMemoryStream& BufferStream() { return FBufferStream; }
    bool Modified() const { return FModified; }
    void SetModified(bool AValue) { FModified = AValue; }
    int32_t UseCount() const { return FUseCount; }
    bool WriteFlag() const { return FWriteFlag; }
    void SetWriteFlag(bool AValue) { FWriteFlag = AValue; }
    bool ReadFlag() const { return FReadFlag; }
    void SetReadFlag(bool AValue) { FReadFlag = AValue; }
    bool LoadFlag() const { return FLoadFlag; }
    void SetLoadFlag(bool AValue) { FLoadFlag = AValue; }
    int32_t Number() const { return FNumber; }
    void SetNumber(int32_t AValue) { FNumber = AValue; }
    int32_t NextNumber() const { return FNextNumber; }
    // A different value marks the buffer modified.
    void SetNextNumber(int32_t AValue);
    THLVTableFileBuffer* NextBuffer() const { return FNextBuffer; }
    THLVTableFileBuffer* PrevBuffer() const { return FPrevBuffer; }

    // Bytes of the buffer's own header fields (4: NextNumber).
    virtual int32_t HeaderSize() const { return 4; }
    // BufferSize bytes from the stream's position into the buffer stream, and back.
    virtual void LoadFromStream(THLVStream& AStream);
    virtual void SaveToStream(THLVStream& AStream);
    // Modified, Number, NextNumber and the bytes; kinds add their fields.
    virtual void Assign(THLVTableFileBuffer& AFromBuffer);
    // Number, NextNumber and every header field of the kind.
    virtual bool Compare(THLVTableFileBuffer& ABufferToCompare);
    // A buffer in use, modified or marked by ReadFlag keeps its contents (the bytes are skipped and ReadFlag
    // cleared); any other takes them and parses them on its next use.
    virtual void Read(THLVMemoryStream& AStream);
    // The header fields into the buffer stream, then ASize bytes of it to ATarget (zeros past its end); WriteFlag
    // cleared. A kind may store its fields as raw bytes instead of through Save (a commit writes every buffer it
    // queued).
    virtual void Write(uint8_t* ATarget, int32_t ASize);
    // NextNumber (kinds append their fields); not modified afterwards.
    virtual void Save(THLVMemoryStream& AStream);
    virtual void Load(THLVMemoryStream& AStream);
    // NextNumber 0, ReadFlag false, fields valid, not modified; kinds reset their fields.
    virtual void Initialize();

    // Parses the fields from the bytes when they are not parsed yet.
    void CheckLoad();
    // Takes the bytes of buffer ANumber as the file holds them (ASize bytes, the buffer stream sized to them) with
    // the NextNumber they start with: not modified afterwards, its fields counted as parsed (a kind parses its own
    // fields after this). For a buffer of its own that copies what the file manager holds (see
    // THLVTableFileManager::HeldBuffer).
    void TakeBytes(int32_t ANumber, const uint8_t* ABytes, int32_t ASize);
    // Number and NextNumber of a buffer whose bytes are taken later: not modified, its fields counted as parsed.
    void TakeHeader(int32_t ANumber, int32_t ANextNumber)
    {
        FNumber = ANumber;
        FNextNumber = ANextNumber;
        FModified = false;
        FLoadFlag = true;
    }
    void IncUseCount() { ++FUseCount; }
    void DecUseCount()
    {
        if (FUseCount > 0)
            --FUseCount;
    }

protected:
    // A buffer whose stream works on ASize bytes at AMemory, allocated together with the buffer by its kind (see
    // THLVRowsetRow::Create), which fills them (zeros, or the bytes of a row appended with its values). Should its
    // size ever have to change, the stream takes a copy of its own.
    THLVTableFileBuffer(THLVTableFileManager* AOwner, uint8_t* AMemory, int32_t ASize);

private:
    friend class THLVTableFileManager;
    // (Pointers first, then the counts, then the flags: no padding between them, and a kind's fields fill the
    // bytes after the flags. A cache holds thousands of buffers, a transaction's changed rows all of theirs.)
    THLVTableFileManager* FTableFileManager;
    // (Held in place: a transaction that appends rows makes a buffer for every one of them.)
    THLVMemoryStream FBufferStream;
    THLVTableFileBuffer* FNextBuffer = nullptr;
    THLVTableFileBuffer* FPrevBuffer = nullptr;
    int32_t FUseCount = 0;
    int32_t FNumber = 0;
    int32_t FNextNumber = 0;
    bool FModified = false;
    bool FWriteFlag = false;
    bool FReadFlag = false;
    bool FLoadFlag = true;
    // A copy of a read window's bytes handed out by GetBuffer, not a buffer of the cache.
    bool FWindowCopy = false;
    // Queued for writing and taken out of the list of recent use (see THLVTableFileManager::FindEjectableBuffer):
    // in the map, in no list, until it is written or used again.
    bool FParked = false;

    // Sizes the buffer stream (own memory taken first when it works on the kind's memory).
    void SizeBufferStream(int64_t ASize);
};

// The write queue of a file manager.
using THLVTableFileBuffers = std::vector<THLVTableFileBuffer*>;

// The cached buffers of a file manager by number, owned by the map. Numbers are grouped in pages of 64 neighbours
// (a scan and its read-ahead use runs of neighbouring buffers, which so share a page and the cache lines it lies in);
// the pages are found by an open-addressing table kept at most half full, and the page of the last lookup is tried
// first. A page that becomes empty is freed.
class THLVBufferMap {
public:
    THLVBufferMap() = default;
    ~THLVBufferMap() { Clear(); }
    THLVBufferMap(const THLVBufferMap&) = delete;
    THLVBufferMap& operator=(const THLVBufferMap&) = delete;

    // nullptr when the number is not mapped.
    THLVTableFileBuffer* Find(int32_t ANumber) const
    {
        const TPage* page = FindPage(ANumber >> PageBits);
        return page != nullptr ? page->Buffers[ANumber & PageMask] : nullptr;
    }
    // Maps a number (above 0) to the buffer; a buffer it was mapped to before is replaced, not freed.
    void Insert(int32_t ANumber, THLVTableFileBuffer* ABuffer)
    {
        // (Appended buffers come in ascending numbers: most go into the page of the last lookup.)
        if (FLastPage != nullptr && ANumber > 0 && FLastPage->Key == (ANumber >> PageBits)) {
            THLVTableFileBuffer*& entry = FLastPage->Buffers[ANumber & PageMask];
            if (entry == nullptr)
                ++FLastPage->Count;
            entry = ABuffer;
            return;
        }
        InsertElsewhere(ANumber, ABuffer);
    }
    // Unmaps the number when it maps to ABuffer, freeing the buffer with AFree; false (nothing changed) otherwise.
    bool Remove(int32_t ANumber, THLVTableFileBuffer* ABuffer, bool AFree)
    {
        ++FRemovals;
        // (A commit's trim frees runs of neighbours: most leave a page of the last lookup that keeps others.)
        if (FLastPage != nullptr && ANumber > 0 && FLastPage->Key == (ANumber >> PageBits) && FLastPage->Count > 1) {
            THLVTableFileBuffer*& entry = FLastPage->Buffers[ANumber & PageMask];
            if (entry == nullptr || entry != ABuffer)
                return false;
            entry = nullptr;
            --FLastPage->Count;
            if (AFree)
                delete ABuffer;
            return true;
        }
        return RemoveElsewhere(ANumber, ABuffer, AFree);
    }
    // Unmaps and frees every buffer.
    void Clear();
    // Counts Remove and Clear calls, the only ways a buffer leaves the map (to be freed or to take another number):
    // a buffer found for a number stays that number's while the count holds.
    uint64_t Removals() const { return FRemovals; }
    // Whether some number from AFirst to ALast may be mapped (false: none is; true may also mean a neighbour is).
    bool MayHoldAny(int32_t AFirst, int32_t ALast) const
    {
        if (FCount == 0)
            return false;
        for (int32_t key = AFirst >> PageBits; key <= (ALast >> PageBits); ++key)
            if (FindPage(key) != nullptr)
                return true;
        return false;
    }
    // Sets bit (number - AFirst) of ABits (words of 64 bits, the lowest bit first) for every mapped number from
    // AFirst to ALast (AFirst above 0); other bits stay as they are.
    void MarkMapped(int32_t AFirst, int32_t ALast, uint64_t* ABits) const;

private:
    static constexpr int32_t PageBits = 6;
    static constexpr int32_t PageMask = (1 << PageBits) - 1;
    struct TPage {
        int32_t Key = 0;
        int32_t Count = 0;
        THLVTableFileBuffer* Buffers[1 << PageBits] = {};
    };
    // The page table: nullptr marks a free slot.
    std::vector<TPage*> FSlots;
    size_t FMask = 0;
    int32_t FShift = 64;
    size_t FCount = 0;
    mutable TPage* FLastPage = nullptr;
    uint64_t FRemovals = 0;

    size_t Home(int32_t AKey) const
    {
        return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(AKey)) * 0x9E3779B97F4A7C15ULL) >>
                                   FShift);
    }
    TPage* FindPage(int32_t AKey) const
    {
        if (FLastPage != nullptr && FLastPage->Key == AKey)
            return FLastPage;
        if (FCount == 0)
            return nullptr;
        for (size_t slot = Home(AKey);; slot = (slot + 1) & FMask) {
            TPage* page = FSlots[slot];
            if (page == nullptr)
                return nullptr;
            if (page->Key == AKey)
                return FLastPage = page;
        }
    }
    void Rehash(size_t ACapacity);
    void RemovePage(TPage* APage);
    // Insert and Remove outside the page of the last lookup (or emptying it).
    void InsertElsewhere(int32_t ANumber, THLVTableFileBuffer* ABuffer);
    bool RemoveElsewhere(int32_t ANumber, THLVTableFileBuffer* ABuffer, bool AFree);
};

// wbNormal: shared access, every write of the table manager flushes; wbWhenFull: the table is locked exclusively,
// changed buffers stay cached until the cache is full, the table is flushed or closed; wbNever: inside a
// transaction, nothing is written before Commit.
enum THLVWriteBehavior : uint8_t { wbNormal, wbWhenFull, wbNever };

// ---- Cache budget ---------------------------------------------------------------------------------------------------

// The bytes that the table files' caches of the whole process may take beyond each file's own limit (the catalog's
// or the engine's buffer size: MaxBufferCount), shared by every session and table. A file whose kind gives it a
// larger bound (GetBoundBufferCount: index and row files) grows its cache one buffer at a time while the budget has
// room (a row file only while its reads are mostly rereads, see GrowsOnRereadsOnly), and gives its share back when
// its cache is dropped (another session's change found, rollback of the whole cache, close). Once the budget is spent
// a file reuses its own least recently used buffers, as at its own limit.
class THLVCacheBudget {
public:
    // A sixteenth of the machine's memory, at least 64 MiB.
    static int64_t DefaultLimit();
    // The most one file's cache may take from the budget: a 256th of the machine's memory, from 4 to 64 MiB. A cache
    // grows only as far as the file is read, so small tables take little of it.
    static int64_t FileBound();
    // FileBound in buffers of ABufferSize bytes.
    static int32_t FileBoundCount(int32_t ABufferSize);
    static int64_t Limit();
    // A limit of 0 or below restores the default. Files keep what they took until they give it back.
    static void SetLimit(int64_t ABytes);
    // The bytes taken now.
    static int64_t Used();
    // Takes ABytes when they fit under the limit.
    static bool Take(int64_t ABytes);
    static void Give(int64_t ABytes);
};

// ---- File manager ---------------------------------------------------------------------------------------------------

class THLVTableFileManager : public THLVBaseObject {
public:
    // Runs of written buffers end before they pass this many bytes (a single buffer may be larger).
    static constexpr int32_t MaxWriteRunSize = 1048576;
    // The longest gap between two buffers to write that a journaled flush's run spans (see WriteBuffers).
    static constexpr int32_t MaxFilledGap = 8192;
    // Backup sections are read in pieces of this size.
    static constexpr int32_t BackupPieceSize = 65536;
    // Runs larger than this are read into the cache, never into a read window.
    static constexpr int64_t MaxReadWindowSize = 131072;

    explicit THLVTableFileManager(THLVTableManager* AOwner);
    ~THLVTableFileManager() override;

    // ---- Properties -------------------------------------------------------------------------------------------
    THLVTableManager* TableManager() const { return FTableManager; }
    THLVBaseTable* Table() const;
    THLVSessionManager* SessionManager() const;
    THLVDatabaseManager* DatabaseManager() const;
    THLVEngineManager* EngineManager() const;
    THLVFileManager* FileManager() const;
    const String& FileName() const { return FFileName; }
    void SetFileName(const String& AValue) { FFileName = AValue; }
    const String& FileExtension() const { return FFileExtension; }
    // While the file is closed: replaces the old extension of FileName, or appends the new one.
    void SetFileExtension(const String& AValue);
    THLVFileStream* FileStream() const { return FFileStream.get(); }
    THLVMemoryStream& HeaderStream() { return *FHeaderStream; }
    uint32_t CheckSum() const { return FCheckSum; }
    const THLVDigest& SignatureDigest() const { return FSignatureDigest; }
    int32_t CharacterSet() const { return FCharacterSet; }
    bool Encrypted() const { return FEncrypted; }
    const THLVDigest& PasswordDigest() const { return FPasswordDigest; }
    int32_t NextNumber() const { return FNextNumber; }
    int32_t LastNumber() const { return FNextNumber - 1; }
    // NextNumber when the free chain is empty.
    int32_t NextFreeNumber() const { return FNextFreeNumber > 0 ? FNextFreeNumber : FNextNumber; }
    // A different value marks the header modified.
    void SetNextFreeNumber(int32_t AValue);
    int32_t UpdateCounter() const { return FUpdateCounter; }
    // Where the counter lives while this file manager exists (the table manager sums its files' counters inline).
    const int32_t* UpdateCounterAddress() const { return &FUpdateCounter; }
    bool Writing() const { return FWriting; }
    int32_t BufferCount() const { return FBufferCount; }
    // The file's own cache limit; the cache may grow past it under the process's budget (CacheLimit).
    int32_t MaxBufferCount() const { return FMaxBufferCount; }
    // How many buffers the cache keeps now: MaxBufferCount and those it took from the process's budget.
    int32_t CacheLimit() const { return FMaxBufferCount + FBudgetBufferCount; }
    // The bytes this file's cache holds of the process's budget.
    int64_t BudgetBytes() const { return FBudgetBufferCount * FBudgetUnit; }
    int32_t MaxReadAheadBufferCount() const { return FMaxReadAheadBufferCount; }
    int32_t WriteBufferCount() const { return static_cast<int32_t>(FBuffersToWrite.size()); }
    int32_t MaxWriteBufferCount() const { return FMaxWriteBufferCount; }
    THLVWriteBehavior WriteBehavior() const { return FWriteBehavior; }
    void SetWriteBehavior(THLVWriteBehavior AValue) { FWriteBehavior = AValue; }
    bool Modified() const { return FModified; }
    void SetModified(bool AValue) { FModified = AValue; }
    int64_t Hits() const { return FHits; }
    int64_t Misses() const { return FMisses; }
    int64_t Reads() const { return FReads; }
    int64_t BytesRead() const { return FBytesRead; }
    int64_t Writes() const { return FWrites; }
    int64_t BytesWritten() const { return FBytesWritten; }
    // Reads of the file's header from disk (at open and by change checks).
    int64_t HeaderReads() const { return FHeaderReads; }
    // False for temporary tables.
    bool FileExists();
    // The folder of the table's files (with a trailing delimiter when not empty).
    String Path();
    String FullFileName() { return Path() + FFileName; }
    String FullBackupCopyFileName();
    // The most recently used buffer first.
    THLVTableFileBuffer* FirstBuffer() const { return FFirstBuffer; }
    THLVTableFileBuffer* LastBuffer() const { return FLastBuffer; }

    // ---- Kind operations ------------------------------------------------------------------------------------------
    virtual String GetDefaultFileExtension() = 0;
    // Code 407 when appending buffer NextNumber would pass the kind's size limit.
    virtual void CheckFileSize() = 0;
    virtual int32_t AvailableHeaderSize() = 0;
    virtual int32_t ActualHeaderSize() { return 54; }
    // The smallest stored header the kind still reads (an older, shorter form); ActualHeaderSize in the base.
    virtual int32_t MinimumHeaderSize() { return ActualHeaderSize(); }
    // Reads the header (deciphered, kind fields included); with ACheckHeader also checks it against the table and
    // the engine. A header marked Writing raises the repair-required error unless the table is being repaired.
    virtual void ReadHeader(bool ACheckHeader);
    // ReadHeader of a file that another session (of this process or another) may be flushing right now, read
    // without a lock against it: its header carries the writing mark until the flush ends. Only a mark that
    // stays is an interrupted write.
    void ReadHeaderBesideWriters(bool ACheckHeader);
    // Writes what changed: the Writing bracket, the queued buffers, the header (see the file's comment). False when
    // nothing or only the header was written.
    virtual bool FlushChanges(bool AFlushAfterWrite);
    // Whether a commit journal holds the before-images of the next flush (set by the commit around its writes):
    // a crash part-way is then undone by the journal's rollback, so the flush syncs the file once at its end
    // instead of around its Writing bracket too. The mark is still written, for readers beside the writer.
    // A journaled durable flush starts the file's write-back and leaves its sync to the commit (SyncOwed), which
    // syncs every file it wrote once all of them are written, so that their writes overlap. Clearing the mark also
    // drops a final header that GetPendingWriteRanges prepared and no flush used, and a sync still owed (the commit
    // failed: the journal undoes what was written).
    void SetJournaled(bool AValue)
    {
        FJournaled = AValue;
        if (!AValue) {
            FPreparedHeader.clear();
            FSyncOwed = false;
        }
    }
    // Syncs the file when a journaled flush left its sync to the commit.
    void SyncOwed()
    {
        if (FSyncOwed) {
            SyncFile();
            FSyncOwed = false;
        }
    }
    // Forgets the changes not yet written: the header as on disk, the queued buffers dropped.
    virtual void DiscardChanges();
    // Whether the next FlushChanges writes anything, and the byte ranges (offset, length) it may overwrite: the
    // header area and every queued buffer. A commit journal saves these ranges before the flush.
    //
    // With AAfterSums the CRC-32 (BufferCRC32) of what the flush leaves in each range goes there too, one a range,
    // so that a recoverer can tell a finished flush from one cut short: the final header is built now (with the
    // change counted and the Writing mark cleared) and the next flush writes that image last instead of building
    // its own; each queued buffer's image is made as its write will make it. Answers false (and no sums) when
    // they cannot be known beforehand: an encrypted or emptied file, a header larger than its space, or a queue
    // of more than MaxAfterImageBuffers buffers (whose images would cost as much again as the flush).
    bool HasPendingWrites() const { return FFileStream != nullptr && (FModified || !FBuffersToWrite.empty() || FEmptied); }
    bool GetPendingWriteRanges(std::vector<std::pair<int64_t, int64_t>>& ARanges,
                               std::vector<uint32_t>* AAfterSums = nullptr);
    static constexpr size_t MaxAfterImageBuffers = 256;
    // The update counter the prepared final header holds (see GetPendingWriteRanges); valid while one is prepared.
    int32_t PreparedUpdateCounter() const { return FPreparedCounter; }
    virtual void InitializeHeader();
    virtual void LoadHeader();
    // See the checks in the source; each failure is error 100.
    virtual void CheckHeader();
    virtual void SaveHeader(bool AIncrementUpdateCounter);
    virtual void AssignHeader(THLVTableFileManager& AFromManager);
    // Inside a transaction: the change is counted (UpdateCounter + 1) when there is one.
    virtual void MarkUpdated();
    // NextNumber + 1, the header modified; code 407 when NextNumber is the largest Integer.
    void IncNextNumber()
    {
        if (FNextNumber == INT32_MAX)
            RaiseNumbersExhausted();
        ++FNextNumber;
        FModified = true;
    }
    virtual bool WriteBuffers();
    virtual String BufferName() = 0;
    virtual std::unique_ptr<THLVTableFileBuffer> CreateBuffer() = 0;
    // Code 601 "The %s %s is corrupt (%s)" with the table's type name and name.
    [[noreturn]] virtual void RaiseCorrupt(const String& AMessage);
    virtual int32_t GetMaxBufferCount() = 0;
    // The most buffers the cache may hold when the process's cache budget has room (THLVCacheBudget); at most
    // GetMaxBufferCount (the base: the cache never grows past its own limit).
    virtual int32_t GetBoundBufferCount() { return 0; }
    // Whether the cache grows past its own limit only while the buffers it reads are mostly ones it ejected a
    // short while ago (see NoteMiss); false in the base: it grows with every buffer read while the budget has room.
    // (A buffer read once, as a walk in another order or a lookup by key reads most rows, gains nothing from a
    // larger cache and would cost a new buffer instead of an ejected one reused.)
    virtual bool GrowsOnRereadsOnly() { return false; }
    virtual int32_t GetMaxReadAheadBufferCount() = 0;
    // A buffer for a number appended to the file, initialized (CreateBuffer and Initialize in the base; a kind may
    // keep such buffers together, and skip an Initialize that would change nothing).
    virtual std::unique_ptr<THLVTableFileBuffer> CreateAppendedBuffer()
    {
        std::unique_ptr<THLVTableFileBuffer> buffer = CreateBuffer();
        buffer->Initialize();
        return buffer;
    }
    virtual int32_t BufferSize() = 0;
    virtual int32_t BufferStreamSize() { return BufferSize(); }
    [[noreturn]] virtual void RaiseBackupReadError();
    [[noreturn]] virtual void RaiseBackupWriteError();
    [[noreturn]] virtual void RaiseBackupError(const String& AMessage);
    [[noreturn]] virtual void RaiseRestoreReadError();
    [[noreturn]] virtual void RaiseRestoreWriteError();
    [[noreturn]] virtual void RaiseRestoreError(const String& AMessage);
    // A line of the session's log: "Verification error for the <table> <type> file <file> (<message>) - Fixed"
    // (with the object of the table that is wrong, such as an index, when AErrorObject is given).
    virtual void LogVerifyError(const String& AMessage, THLVConfigObject* AErrorObject, bool AFixed);
    virtual bool VerifyHeader(bool& AFoundErrors, bool ARepairErrors);
    virtual bool VerifyBuffers(bool& AFoundErrors, bool ARepairErrors) = 0;

    // ---- Life of the file -----------------------------------------------------------------------------------------
    // Opens the file when it exists (and the table is not temporary), else creates it with a fresh header.
    void CreateAndOpen();
    void Open();
    void Reopen();
    // Whether another session or process has flushed since the header was read; when it has, the header is read
    // again and the cache dropped. Nothing is read while the database's change word (see below) holds the value it
    // had before the header was last read or written here.
    bool CheckForChanges();
    // The change word of the database's table files: the lock file's FilesChangeWord, raised before and after every
    // header write of a table file that other sessions can open (and around every other write of a whole file or its
    // header: journal rollback, backup copy and restore), so that a file which remembers the word it loaded before
    // its last header read knows without any file operation that no header changed since. Raised before the write
    // too: a writer that dies between its header write and the raise after it leaves the word raised already, so
    // the next writer (which checks under the table lock) reads that header. nullptr for a temporary table's file
    // (only its own session writes it) or without a shared lock file (the header is read each time, as before).
    uint64_t* FilesChangeWord() const;
    // Whether the word still holds the remembered value: CheckForChanges would read nothing and find nothing.
    bool UnchangedSinceHeaderRead() const;
    // Raises the word (when there is one) by one.
    void RaiseFilesChangeWord();
    // The word moved from AFrom to ATo by this session's own commit alone (no other writer raised it meanwhile, see
    // THLVTableManager::WriteAsOneCommit): a header read or written at AFrom or later is still the one on disk.
    void NoteOwnFilesChanges(uint64_t AFrom, uint64_t ATo)
    {
        if (FFileStream != nullptr && FChangeSeenValid && FChangeSeen >= AFrom && FChangeSeen <= ATo)
            FChangeSeen = ATo;
    }
    // Writes pending changes (a file inside a transaction drops them instead), closes the file, drops the cache.
    void Close();
    void StartWriting();
    void StartTransaction();
    void Commit(bool AFlushAfterCommit, bool AAdjustBuffersAfterCommit);
    void Rollback();
    bool Verify(bool& AFoundErrors, bool ARepairErrors);
    // Rename works on the closed file; the backup copy and drop operations also on an open one (restoring a copy
    // into the open file reads its header anew).
    void Rename(const String& ANewName);
    // Makes everything written to the file durable as a flush of a table that is not temporary does (pending changes
    // inside the Writing bracket, each step synced), then syncs the folder; also for a temporary table's file, such
    // as the rebuilt copy of an altered table whose files are about to take the table's place.
    void FlushDurably();
    // Syncs the folder of the file (nothing for a temporary table's file), so that names created, renamed or
    // deleted there last.
    void SyncFolder();
    void CreateBackupCopy(bool AUseRename);
    void RestoreBackupCopy(bool AUseRename);
    void DropBackupCopy();
    void Drop();
    // No buffers, a fresh header; the file is cut back at the next write. UpdateCounter keeps counting.
    virtual void Empty();
    // The file as chunks (Integer length, bytes), compressed at ABackupCompression when above 0, ended by a
    // chunk of length 0; false when the client stopped the backup through the progress report.
    bool Backup(THLVStream& ATargetFileStream, int64_t ATotalBackupSize, int64_t& ACurrentSize,
                int32_t ABackupCompression, bool AWriteEmpty);
    // Rebuilds the file from such chunks.
    bool Restore(THLVStream& ASourceFileStream, int64_t ATotalBackupSize, int64_t& ACurrentSize,
                 int32_t ABackupCompression);
    void ClearStatistics();
    // Frees unmodified buffers that are not in use from the least recently used end down to the largest write
    // queue ever flushed (AUseWriteHighWater) or to MaxBufferCount.
    void TrimBuffers(bool AUseWriteHighWater);
    // wbWhenFull under an exclusive table lock, else wbNormal.
    void ResetWriteBehavior();

    // ---- Buffer access for the kinds ------------------------------------------------------------------------------
    // The buffer with its use count raised; ADirection 0 none, 1 forward, 2 backward. Number NextNumber appends a
    // buffer. nullptr with AFoundChanges when another session changed the table (the cache has been dropped).
    THLVTableFileBuffer* GetBuffer(int32_t ANumber, bool AReadAhead, bool& AFoundChanges, int32_t AReadAheadCount,
                                   int32_t ADirection);
    // Ends a use; a modified buffer not yet queued is queued for writing.
    void PutBuffer(THLVTableFileBuffer* ABuffer)
    {
        if (ABuffer == nullptr)
            return;
        ABuffer->DecUseCount();
        if (ABuffer->FWindowCopy) {
            if (ABuffer->Modified())
                AdoptWindowCopy(ABuffer);
            return;
        }
        if (ABuffer->Modified() && !ABuffer->WriteFlag())
            QueueBuffer(ABuffer);
    }
    // What GetBuffer followed by PutBuffer would give a caller that copies the buffer at once, when nothing needs to
    // be read from the file: the cached buffer of ANumber (counted as a hit and made the most recently used, its
    // fields parsed, queued when it is modified and not yet queued), else nullptr. AWindowBytes then points at
    // BufferSize bytes of a read window holding the number for a walk (ADirection 1 or 2; counted as a hit), else
    // it is nullptr and GetBuffer must read. Both stay valid only until the next call that may change the cache or
    // the windows; no use is counted, so nothing needs to be given back.
    THLVTableFileBuffer* HeldBuffer(int32_t ANumber, int32_t ADirection, const uint8_t*& AWindowBytes);
    // HeldBuffer's answer when the cache holds ANumber in a buffer that needs nothing more (its fields parsed, not
    // modified): the buffer, made the most recently used and counted as a hit; nullptr in every other case, changing
    // nothing (HeldBuffer answers then). (Inline: a walk over cached rows finds its rows so.)
    THLVTableFileBuffer* ReadyCachedBuffer(int32_t ANumber)
    {
        if (ANumber <= 0 || ANumber >= FNextNumber)
            return nullptr;
        THLVTableFileBuffer* buffer = FBuffers.Find(ANumber);
        if (buffer == nullptr || !buffer->LoadFlag() || buffer->Modified())
            return nullptr;
        if (buffer != FFirstBuffer) {
            Unlink(buffer);
            LinkFirst(buffer);
        }
        ++FHits;
        return buffer;
    }
    // HeldBuffer's answer for a walk when the read window that served the last walk holds ANumber and the cache
    // does not (a cached buffer wins over a window's bytes): ASize bytes of the window, counted as HeldBuffer counts
    // them; nullptr otherwise (HeldBuffer answers then). (Inline: a walk reads its rows so, one after another; the
    // window's marks of the numbers that may be cached spare it the cache's lookup.)
    [[gnu::always_inline]] const uint8_t* WalkWindowBytes(int32_t ANumber, int32_t& ASize)
    {
        TReadWindow* window = FWalkWindow;
        if (window == nullptr)
            return nullptr;
        const auto at = static_cast<uint32_t>(ANumber - window->First);
        if (at >= static_cast<uint32_t>(window->Count) || ANumber >= FNextNumber || window->MayBeCached(at))
            return nullptr;
        window->LastUse = ++FReadWindowUses;
        ++FHits;
        ASize = window->Size;
        return window->Bytes->Memory() + static_cast<int64_t>(at) * window->Size;
    }
    // Asks the processor to start loading what WalkWindowBytes or HeldBuffer will read for ANumber, for a walk that
    // knows its numbers some rows ahead (nothing changes, nothing is counted): for a number of the last walk's read
    // window that the cache does not hold, its bytes there (AThen false; nothing more with AThen true); for a cached
    // number, the buffer's fields first (AThen false), then, a few rows later when they have arrived, the neighbours
    // that its move to the front of the recently used list writes and its bytes (AThen true). (Cached rows lie
    // apart in memory: without this, every row of such a walk waits for the memory two or three times.)
    [[gnu::always_inline]] void PrefetchCached(int32_t ANumber, bool AThen) const
    {
        if (ANumber <= 0 || ANumber >= FNextNumber)
            return;
        if (const TReadWindow* window = FWalkWindow; window != nullptr) {
            const auto at = static_cast<uint32_t>(ANumber - window->First);
            if (at < static_cast<uint32_t>(window->Count) && !window->MayBeCached(at)) {
                if (!AThen) {
                    const uint8_t* bytes = window->Bytes->Memory() + static_cast<int64_t>(at) * window->Size;
                    __builtin_prefetch(bytes);
                    __builtin_prefetch(bytes + window->Size - 1);
                }
                return;
            }
        }
        const THLVTableFileBuffer* buffer = FBuffers.Find(ANumber);
        if (buffer == nullptr)
            return;
        if (!AThen) {
            __builtin_prefetch(buffer);
            __builtin_prefetch(reinterpret_cast<const uint8_t*>(buffer) + 64);
            return;
        }
        if (buffer->FPrevBuffer != nullptr)
            __builtin_prefetch(&buffer->FPrevBuffer->FNextBuffer, 1);
        if (buffer->FNextBuffer != nullptr)
            __builtin_prefetch(&buffer->FNextBuffer->FPrevBuffer, 1);
        __builtin_prefetch(buffer->FBufferStream.Memory());
    }
    // The head of the free chain (checked to be a free buffer), or an appended buffer when the chain is empty;
    // Initialized.
    THLVTableFileBuffer* GetNextFreeBuffer();
    // Links a buffer at the head of the free chain (last in, first out).
    void SetNextFreeBuffer(THLVTableFileBuffer* AFreeBuffer);
    // Drops the queued buffers (AOnlyBuffersToWrite) or the whole cache, buffers in use included; the read windows
    // go with either.
    void DiscardBuffers(bool AOnlyBuffersToWrite);
    // Inside a transaction (see SpillDue): writes the queued buffers that the transaction appended past the file's
    // committed end ahead of the commit, as clean cached buffers that later appends reuse, so that a transaction
    // that appends many buffers keeps a cache of its limit instead of all of them in memory until the commit. Only
    // the transaction can reach them: nobody reads a file past the buffer count of its header, which the commit
    // writes last, and the transaction's lock keeps every other writer away. Answers false when nothing was
    // written (no such run, or too short to be worth a write).
    bool SpillAppended();
    // Whether an append should first try SpillAppended: inside a transaction, the cache full, and at least
    // MinSpillBuffers queued. (Inline: a transaction that appends rows asks once a row.)
    bool SpillDue() const
    {
        return FSpillFloor > 0 && FBufferCount >= CacheLimit() &&
               FBuffersToWrite.size() >= static_cast<size_t>(MinSpillBuffers);
    }
    static constexpr int32_t MinSpillBuffers = 64;
    // Whether a buffer is in one of the read windows (GetBuffer of a walk then reads nothing from the file).
    bool InReadWindow(int32_t ANumber) const;
    // Forgets what the read windows hold.
    void ClearReadWindows();
    // Walks read through the cache alone while a suspension is in effect (they nest): a verification that repairs
    // changes the buffers it walks over.
    void SuspendReadWindows() { ++FReadWindowsSuspended; }
    void ResumeReadWindows()
    {
        if (FReadWindowsSuspended > 0)
            --FReadWindowsSuspended;
    }
    // Whether GetNextFreeBuffer appends a buffer just made: the free chain is empty and the cache takes one more
    // buffer without looking for one to eject (it has room, or every cached buffer is queued inside a long
    // transaction). A kind may then make the buffer itself and hand it to CacheAppended.
    bool AppendsNewBuffer() const
    {
        return FNextFreeNumber <= 0 &&
               (FBufferCount < CacheLimit() ||
                (FWriteBehavior != wbWhenFull && WriteBufferCount() + FMaxReadAheadBufferCount >= FBufferCount));
    }
    // Counts the DiscardBuffers calls: a buffer kept in use across calls (see THLVIndexNavigator::AfterLastEntry)
    // still exists while the count is the one seen when it was obtained.
    uint64_t DiscardCount() const { return FDiscardCount; }
    // Changes whenever a cached buffer may have been freed or renumbered: a buffer that HeldBuffer or GetBuffer
    // answered is still the cached one of its number, usable without a use counted, while the count holds.
    uint64_t UncacheCount() const { return FBuffers.Removals(); }

protected:
    // Whether the header read last held bytes from MinimumHeaderSize up to ActualHeaderSize (an older, shorter
    // header has only zeros or nothing there).
    bool HeaderTailStored() const { return FHeaderTailStored; }
    // The head of the free chain as stored: 0 when the chain is empty.
    int32_t FreeChainHead() const { return FNextFreeNumber; }
    // Whether a buffer taken from the free chain is one that was freed; true in the base.
    virtual bool CheckFreeBuffer(THLVTableFileBuffer& /*ABuffer*/) { return true; }
    // The kinds' checks of counts read from the header (error 100 through RaiseHeaderError).
    virtual void CheckHeaderCounts();
    [[noreturn]] void RaiseHeaderError(const String& ADetail);
    // The file's size on disk.
    int64_t FileSize();
    THLVMemoryStream& ReadStream() { return *FReadStream; }
    THLVMemoryStream& WriteStream() { return *FWriteStream; }
    bool Emptied() const { return FEmptied; }
    // The buffer of a number when it is cached (no use counted), else nullptr.
    THLVTableFileBuffer* CachedBuffer(int32_t ANumber) const;
    // Whether walks that the cache cannot hold read through read windows (see GetBuffer); false in the base.
    virtual bool UsesReadWindows() const { return false; }
    // Whether a transaction may write its appended buffers ahead of its commit (see SpillAppended), so that whole
    // buffers past the header's count are a transaction's uncommitted writes; false in the base.
    virtual bool WritesAppendsAhead() const { return false; }
    // What GetNextFreeBuffer gives when AppendsNewBuffer holds, for ABuffer that the kind made for number NextNumber
    // (its bytes zero, initialized, not yet cached; the kind checked CheckFileSize first): the buffer cached as the
    // most recently used, modified, in use, and NextNumber raised. (Inline: a transaction that appends rows passes
    // here once a row.)
    void CacheAppended(THLVTableFileBuffer* ABuffer)
    {
        const int32_t number = FNextNumber;
        if (FBuffers.Find(number) != nullptr) {
            delete ABuffer;
            RaiseAlreadyCached(number);
        }
        ABuffer->FNumber = number;
        FBuffers.Insert(number, ABuffer);
        NoteCached(number);
        LinkFirst(ABuffer);
        ++FBufferCount;
        IncNextNumber();
        ABuffer->FModified = true;
        ++ABuffer->FUseCount;
        ++FHits;
    }

private:
    THLVTableManager* FTableManager;
    String FFileName;
    String FFileExtension;
    std::unique_ptr<THLVFileStream> FFileStream;
    std::unique_ptr<THLVMemoryStream> FHeaderStream;
    uint32_t FCheckSum = 0;
    THLVDigest FSignatureDigest;
    int32_t FCharacterSet = 1;
    bool FEncrypted = false;
    THLVDigest FPasswordDigest;
    int32_t FNextNumber = 1;
    int32_t FNextFreeNumber = 0;
    int32_t FUpdateCounter = 0;
    bool FWriting = false;
    bool FJournaled = false;
    std::unique_ptr<THLVMemoryStream> FReadStream;
    int32_t FReadBufferStart = 0;
    int32_t FReadBufferEnd = 0;
    std::unique_ptr<THLVMemoryStream> FWriteStream;
    THLVTableFileBuffer* FFirstBuffer = nullptr;
    THLVTableFileBuffer* FLastBuffer = nullptr;
    int32_t FBufferCount = 0;
    int32_t FMaxBufferCount = 0;
    // Buffers the cache may hold past FMaxBufferCount, taken from the process's budget (FBudgetUnit bytes each) up to
    // FBoundBufferCount in all.
    int32_t FBudgetBufferCount = 0;
    int32_t FBoundBufferCount = 0;
    // (A buffer's bytes and about what its object, map slot and list links take.)
    int64_t FBudgetUnit = 0;
    // Growth on rereads (GrowsOnRereadsOnly): the numbers of recently ejected buffers, one slot by the number's
    // hash (a newer ejection takes the slot; empty until the cache first ejects), and the count of misses and of
    // those that read an ejected number again in the current round (as many misses as there are slots, at least
    // 64). The cache may grow while the last round found at least a quarter of its misses to be such rereads.
    bool FGrowsOnRereads = false;
    bool FRereadsDominate = false;
    std::vector<int32_t> FEjected;
    int32_t FRoundMisses = 0;
    int32_t FRoundRereads = 0;
    int32_t FMaxReadAheadBufferCount = 0;
    THLVBufferMap FBuffers;
    int32_t FMaxWriteBufferCount = 0;
    THLVTableFileBuffers FBuffersToWrite;
    // The final header image of the next flush, made for its commit journal (see GetPendingWriteRanges); empty when
    // the flush builds its own. FPreparedCounter: the update counter in it.
    TBytes FPreparedHeader;
    int32_t FPreparedCounter = 0;
    bool FSyncOwed = false;
    // The number just past the last queued one while the queue is a run of consecutive ascending numbers (see
    // QueueIsRun), else 0 (numbers start at 1).
    uint32_t FQueueRunNext = 0;
    THLVWriteBehavior FWriteBehavior = wbNormal;
    int64_t FHits = 0;
    int64_t FMisses = 0;
    int64_t FReads = 0;
    int64_t FBytesRead = 0;
    int64_t FWrites = 0;
    int64_t FBytesWritten = 0;
    bool FModified = false;
    bool FEmptied = false;
    bool FHeaderTailStored = true;
    // Set while FlushDurably runs: the file is written as a durable table's.
    bool FForceDurable = false;
    // The change word's value loaded before the header was last read (or after this manager's own header write), and
    // whether it still stands for the header in memory.
    uint64_t FChangeSeen = 0;
    bool FChangeSeenValid = false;
    int64_t FHeaderReads = 0;
    // Read windows: runs of buffers that a walk read from the file while the cache was too full to take them
    // without ejecting buffers (a scan of a file larger than the cache would otherwise replace a cached buffer for
    // every buffer it reads). A window holds the file's bytes (deciphered) of buffers First .. First + Count - 1 as
    // read after the change check; a buffer in the cache always wins over a window's bytes (changed and appended
    // buffers live there). The windows are emptied whenever the cache is dropped (another session's change found,
    // rollback, close, empty, restore), the header is read, and anything is written to the file, so they never
    // hold bytes older than the file.
    struct TReadWindow {
        std::unique_ptr<THLVMemoryStream> Bytes;
        int32_t First = 0;
        int32_t Count = 0;
        uint64_t LastUse = 0;
        // The buffer size when the window was read (the size of each buffer in Bytes).
        int32_t Size = 0;
        // None of its numbers is in the cache (known when it was filled, cleared when one enters the cache): a walk
        // takes its bytes without asking the cache first.
        bool Uncached = false;
        // A bit per number (the first number's lowest), set for the numbers cached when the window was filled and
        // for each that enters the cache later (a bit stays set when its buffer leaves): a clear bit's number is
        // not cached, and a walk takes its bytes without asking the cache.
        std::vector<uint64_t> Cached;

        // Whether the number at AAt (below Count) may be in the cache.
        bool MayBeCached(uint32_t AAt) const { return !Uncached && ((Cached[AAt >> 6] >> (AAt & 63)) & 1) != 0; }
    };
    static constexpr int32_t ReadWindowCount = 4;
    TReadWindow FReadWindows[ReadWindowCount];
    uint64_t FReadWindowUses = 0;
    // The window whose bytes HeldBuffer last answered (see WalkWindowBytes).
    TReadWindow* FWalkWindow = nullptr;
    int32_t FReadWindowsSuspended = 0;
    // The walk that read the last window: the number just past it in its direction, and how many buffers it read.
    int32_t FWindowRunNext = 0;
    int32_t FWindowRunDirection = 0;
    int32_t FWindowRunCount = 0;
    // The buffers handed out with a window's bytes, reused once their use ends.
    std::vector<std::unique_ptr<THLVTableFileBuffer>> FWindowCopies;
    uint64_t FDiscardCount = 0;
    // Inside a transaction: NextNumber as the file's header on disk counts it when the transaction started (the
    // buffers from it on are the transaction's own appends, see SpillAppended); 0 outside one.
    int32_t FSpillFloor = 0;
    // The file's length before the transaction's first spill, -1 when it spilled nothing: a rollback cuts the file
    // back to it.
    int64_t FLengthBeforeSpill = -1;
    // After the header was read again (a rollback or discarded changes): the cached buffers past the buffer count
    // (spilled appends, the only unqueued buffers there) go, and the spill state with them.
    void DropSpilled();

    bool TemporaryTable() const;
    // Whether writes skip the Writing bracket and the syncs: a temporary table's file, unless made durable.
    bool SkipsSyncs() const { return TemporaryTable() && !FForceDurable; }
    // The header image of the file, deciphered when it is encrypted: whether it is can be told from its
    // signature, so a cipher text is never read as plain fields and a plain header never deciphered.
    void ReadHeaderImage(THLVMemoryStream& AImage);
    void BuildHeader(bool AIncrementUpdateCounter);
    // FPreparedHeader and FPreparedCounter from the fields as they are now.
    void PrepareFinalHeader();
    void StoreHeader();
    void SyncFile();
    void ResetStatistics();
    // AAppended: the number is the one appended to the file (a buffer made for it comes from CreateAppendedBuffer).
    THLVTableFileBuffer* AllocateBuffer(int32_t ANumber, bool AAppended = false);
    // Buffer NextNumber, appended (modified, use count raised).
    THLVTableFileBuffer* AppendBuffer();
    THLVTableFileBuffer* AddBuffer(int32_t ANumber, bool AAppended = false);
    // Whether the cache may take one more buffer: it holds fewer than its limit, or its limit grew by one under the
    // process's budget.
    bool CacheHasRoom()
    {
        return FBufferCount < CacheLimit() ||
               (CacheLimit() < FBoundBufferCount && (!FGrowsOnRereads || FRereadsDominate) && GrowCacheLimit());
    }
    bool GrowCacheLimit();
    // Growth on rereads: a buffer leaves the cache, and a buffer that is not cached is read into it.
    void NoteEjected(int32_t ANumber)
    {
        if (FGrowsOnRereads)
            RememberEjected(ANumber);
    }
    void RememberEjected(int32_t ANumber);
    void NoteMiss(int32_t ANumber)
    {
        if (FGrowsOnRereads)
            CountMiss(ANumber);
    }
    void CountMiss(int32_t ANumber);
    // The ghost slot of a number (FEjected not empty).
    size_t EjectedSlot(int32_t ANumber) const
    {
        return static_cast<size_t>((static_cast<uint32_t>(ANumber) * 0x9E3779B9U) >> 8) & (FEjected.size() - 1);
    }
    // Gives the buffers taken from the process's budget back (the cache has been dropped, or the limits change).
    void GiveBudgetBack();
    THLVTableFileBuffer* ReuseBuffer(int32_t ANumber, bool AAppended = false);
    // The least recently used buffer that may be reused (not modified, in use or queued), or nullptr. Queued
    // buffers not in use that the search passes are parked out of the list: they cannot be reused before the
    // commit writes them, and a transaction that changes many rows would otherwise have every later read walk past
    // all of them.
    THLVTableFileBuffer* FindEjectableBuffer();
    // A parked buffer that was written goes back to the list, at its least recently used end.
    void UnparkWritten(THLVTableFileBuffer* ABuffer)
    {
        if (!ABuffer->FParked)
            return;
        ABuffer->FParked = false;
        ABuffer->FNextBuffer = nullptr;
        ABuffer->FPrevBuffer = FLastBuffer;
        if (FLastBuffer != nullptr)
            FLastBuffer->FNextBuffer = ABuffer;
        FLastBuffer = ABuffer;
        if (FFirstBuffer == nullptr)
            FFirstBuffer = ABuffer;
    }
    // Reads ASize bytes of buffers from AOffset (a short read is an error unless the table is locked for this
    // session alone and something was read); answers the bytes read.
    int64_t ReadRun(int64_t AOffset, int64_t ASize, uint8_t* AMemory);
    THLVTableFileBuffer* ReadBuffers(int32_t ANumber, int32_t ACount, int32_t ADirection);
    // The window that holds a number, else nullptr.
    TReadWindow* FindReadWindow(int32_t ANumber);
    // Reads a run into the least recently used window; nullptr when buffer ANumber is not in what was read.
    TReadWindow* ReadIntoWindow(int32_t ANumber, int32_t ACount, int32_t ADirection);
    // A buffer out of the cache holding the window's bytes of ANumber (not yet parsed).
    THLVTableFileBuffer* CopyFromWindow(TReadWindow& AWindow, int32_t ANumber);
    // The cache's buffer of ANumber (not cached yet, held by a window) filled from the window's bytes instead of the
    // file: a lookup or change of a row that a walk just read (not yet parsed).
    THLVTableFileBuffer* CacheFromWindow(int32_t ANumber);
    // A window copy that its user changed: the change goes to the cache's buffer of its number.
    void AdoptWindowCopy(THLVTableFileBuffer* ABuffer);
    // A buffer of that number has entered the cache: a window holding the number marks it, and is no longer
    // uncached.
    void NoteCached(int32_t ANumber)
    {
        for (TReadWindow& window : FReadWindows)
            if (const auto at = static_cast<uint32_t>(ANumber - window.First);
                at < static_cast<uint32_t>(window.Count)) {
                window.Uncached = false;
                window.Cached[at >> 6] |= uint64_t{1} << (at & 63);
            }
    }
    // The buffer first in the list of recent use (it is in no list), and out of that list. (Inline: every cached
    // buffer a walk reads moves to the front.)
    void LinkFirst(THLVTableFileBuffer* ABuffer)
    {
        ABuffer->FPrevBuffer = nullptr;
        ABuffer->FNextBuffer = FFirstBuffer;
        if (FFirstBuffer != nullptr)
            FFirstBuffer->FPrevBuffer = ABuffer;
        FFirstBuffer = ABuffer;
        if (FLastBuffer == nullptr)
            FLastBuffer = ABuffer;
    }
    void Unlink(THLVTableFileBuffer* ABuffer)
    {
        if (ABuffer->FParked) {
            ABuffer->FParked = false;
            return;
        }
        if (ABuffer->FPrevBuffer != nullptr)
            ABuffer->FPrevBuffer->FNextBuffer = ABuffer->FNextBuffer;
        else
            FFirstBuffer = ABuffer->FNextBuffer;
        if (ABuffer->FNextBuffer != nullptr)
            ABuffer->FNextBuffer->FPrevBuffer = ABuffer->FPrevBuffer;
        else
            FLastBuffer = ABuffer->FPrevBuffer;
        ABuffer->FNextBuffer = ABuffer->FPrevBuffer = nullptr;
    }
    void MapBuffer(THLVTableFileBuffer* ABuffer);
    void UnmapBuffer(THLVTableFileBuffer* ABuffer, bool AFree, const char16_t* AContext);
    void QueueBuffer(THLVTableFileBuffer* ABuffer)
    {
        // (The list grows by doubling: a long transaction queues many thousands of buffers, and growing by a fixed
        // step copied the whole list again every few buffers.)
        // (Numbers lie from 1 to 2147483647: the next one fits unsigned, and 0 matches none.)
        const auto number = static_cast<uint32_t>(ABuffer->FNumber);
        if (number == FQueueRunNext)
            ++FQueueRunNext;
        else
            FQueueRunNext = FBuffersToWrite.empty() ? number + 1 : 0;
        FBuffersToWrite.push_back(ABuffer);
        ABuffer->SetWriteFlag(true);
    }
    // Whether the write queue holds buffers of consecutive ascending numbers, in that order (a transaction that
    // appends rows queues them so): its first and last buffer then tell every number in it without a walk.
    bool QueueIsRun() const
    {
        return !FBuffersToWrite.empty() &&
               FQueueRunNext == static_cast<uint32_t>(FBuffersToWrite.front()->FNumber) + FBuffersToWrite.size();
    }
    void CopyFile(THLVFileStream& ASource, THLVFileStream& ATarget);
    // InitializeHeader for a closed file; an open one only makes sure of its extension.
    void PrepareFileOperation();
    [[noreturn]] void RaiseReadShort(int64_t AOffset, int64_t ARequested, int64_t AActual);
    [[gnu::cold, gnu::noinline]] void RaiseAlreadyCached(int32_t ANumber);
    [[noreturn, gnu::cold, gnu::noinline]] void RaiseNumbersExhausted();
};

inline THLVTableFileBuffer::THLVTableFileBuffer(THLVTableFileManager* AOwner, uint8_t* AMemory, int32_t ASize)
    : FTableFileManager(AOwner), FBufferStream(AOwner->CharacterSet())
{
    FBufferStream.SetMemory(AMemory, ASize);
}

// The texts of the values in order, separated by "," (key messages of the index and table managers).
String KeyValuesToText(THLVValues& AValues);

} // namespace hlv
