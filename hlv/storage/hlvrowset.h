// The row file: one row per buffer in row-number order. Its header adds the row count, the last row ID and row
// version handed out, a status byte, the time of the last header write and one last value per column (identity
// columns); a row buffer adds its status (0 in use, 1 deleted and on the chain of deleted rows, 4 taken from the
// chain and not yet filled), version, update counter and internal counter before the column values. Deleted rows
// are reused last in, first out, with their BLOB chains. Row locks are one-byte locks of the row file above
// MaximumLockedFileSize, so they never touch row data.
//
// Header extension: 54 RowCount, 58 LastRowID, 62 LastVersion (Integers), 66 Status (Byte), 67 Updated (Int64),
// 75 LastValues (one Integer per column); ActualHeaderSize is 75 + 4 x columns rounded up to 8. Row buffer: 0
// NextNumber, 4 Status, 5 Version, 9 UpdateCounter, 13 InternalCounter, 17 the column values (the row ID column
// first: its not-null byte at 17, its Integer at 18).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "hlv/sql/hlvrow.h"
#include "hlv/storage/hlvtablefile.h"

namespace hlv {

class THLVRowsetManager;

// Memory for the rows a row file appends: slots of one size cut in order from chunks of a few dozen slots, one
// allocation a chunk instead of one a row (a transaction that appends rows makes a row for each, and the commit that
// ends it frees most of them). A slot starts with the address of its chunk (nullptr for memory of its own, see
// AllocatePlain); a chunk counts its live slots and is freed by the last of them once it is no longer being filled,
// so rows may outlive the slab. Freed slots are not reused: a chunk lives as long as any of its rows (the rows that
// stay cached after a commit are the newest appended, which lie together).
class THLVRowSlab {
public:
    // Bytes before the memory handed out (the chunk's address, padded to keep the memory 16-byte aligned).
    static constexpr std::size_t SlotHeaderSize = 16;

    THLVRowSlab() = default;
    ~THLVRowSlab() { Detach(); }
    THLVRowSlab(const THLVRowSlab&) = delete;
    THLVRowSlab& operator=(const THLVRowSlab&) = delete;

    // ASize bytes in a slot of the chunk being filled (another size starts a new chunk).
    void* Allocate(std::size_t ASize)
    {
        const std::size_t slotSize = (ASize + SlotHeaderSize + 15) & ~std::size_t{15};
        if (slotSize != FSlotSize || FNext == FEnd)
            StartChunk(slotSize);
        uint8_t* slot = FNext;
        FNext += slotSize;
        *reinterpret_cast<TChunk**>(slot) = FChunk;
        ++FChunk->Live;
        return slot + SlotHeaderSize;
    }
    // ASize bytes of their own, released alone.
    static void* AllocatePlain(std::size_t ASize);
    // Memory from Allocate or AllocatePlain (nullptr: nothing).
    static void Release(void* AMemory);

private:
    struct alignas(16) TChunk {
        std::size_t Live = 0;
        bool Filling = true;
    };
    TChunk* FChunk = nullptr;
    std::size_t FSlotSize = 0;
    uint8_t* FNext = nullptr;
    uint8_t* FEnd = nullptr;

    // Leaves the chunk being filled to its rows (freed now when it has none).
    void Detach();
    // A new chunk of slots of ASlotSize bytes to fill.
    void StartChunk(std::size_t ASlotSize);
};

// Row statuses.
constexpr uint8_t HLV_ROW_IN_USE = 0;
constexpr uint8_t HLV_ROW_DELETED = 1;
constexpr uint8_t HLV_ROW_REUSED = 4;

class THLVRowsetRow final : public THLVTableFileBuffer {
public:
    explicit THLVRowsetRow(THLVRowsetManager* AOwner);
    // A row whose bytes lie in the same allocation as the row (the cache's rows: a transaction that appends rows
    // makes one for every row, so one allocation and one zeroing a row instead of two each).
    // With ASlab the memory comes from it (rows appended to the file), else from an allocation of its own.
    static std::unique_ptr<THLVRowsetRow> Create(THLVRowsetManager* AOwner, THLVRowSlab* ASlab = nullptr);
    // A row of ASize bytes (zeros) from the slab, not owned by anyone yet.
    static THLVRowsetRow* CreateInSlab(THLVRowsetManager* AOwner, THLVRowSlab& ASlab, int32_t ASize)
    {
        return new (TTrailingBytes{static_cast<std::size_t>(ASize), &ASlab}) THLVRowsetRow(AOwner, ASize);
    }

    static void* operator new(std::size_t ASize) { return THLVRowSlab::AllocatePlain(ASize); }
    static void operator delete(void* AMemory) { THLVRowSlab::Release(AMemory); }

    // The owner (the buffer's file manager).
    THLVRowsetManager* RowsetManager() const;
    // The Integer at byte 18; setting it also sets the not-null byte at 17.
    int32_t RowID()
    {
        int32_t value = 0;
        if (BufferStream().Size() >= 22)
            std::memcpy(&value, BufferStream().Memory() + 18, 4);
        return value;
    }
    void SetRowID(int32_t AValue);
    uint8_t Status() const { return FStatus; }
    void SetStatus(uint8_t AValue);
    int32_t Version() const { return FVersion; }
    void SetVersion(int32_t AValue)
    {
        if (AValue != FVersion) {
            FVersion = AValue;
            SetModified(true);
        }
    }
    int32_t UpdateCounter() const { return FUpdateCounter; }
    void SetUpdateCounter(int32_t AValue);
    int32_t InternalCounter() const { return FInternalCounter; }
    void SetInternalCounter(int32_t AValue);
    // Add 1 (2147483647 restarts at 1).
    void IncVersion();
    void IncUpdateCounter()
    {
        FUpdateCounter = FUpdateCounter == INT32_MAX ? 1 : FUpdateCounter + 1;
        SetModified(true);
    }

    int32_t HeaderSize() const override { return 17; }
    void Assign(THLVTableFileBuffer& AFromBuffer) override;
    // The same from a row, without finding out its kind (a navigator copies the row of every step).
    void AssignRow(THLVRowsetRow& AFromRow);
    // Row ANumber from the bytes the file holds (ASize bytes, at least the 17 of the row's header fields), its
    // fields parsed: what the row file's buffer of those bytes would give AssignRow.
    void TakeRowBytes(int32_t ANumber, const uint8_t* ABytes, int32_t ASize);
    // Row ANumber's header fields alone (NextNumber, status, version, counters), not modified; the bytes stay as
    // they are (for a navigator that copies them later, see THLVRowsetNavigator::TakeHeldIdentity).
    void TakeIdentity(int32_t ANumber, int32_t ANextNumber, uint8_t AStatus, int32_t AVersion, int32_t AUpdateCounter,
                      int32_t AInternalCounter)
    {
        TakeHeader(ANumber, ANextNumber);
        FStatus = AStatus;
        FVersion = AVersion;
        FUpdateCounter = AUpdateCounter;
        FInternalCounter = AInternalCounter;
    }
    bool Compare(THLVTableFileBuffer& ABufferToCompare) override;
    void Save(THLVMemoryStream& AStream) override;
    void Load(THLVMemoryStream& AStream) override;
    // What the buffer's Write gives, with the fields stored as raw bytes.
    void Write(uint8_t* ATarget, int32_t ASize) override;
    // Counters 0; a deleted row becomes "taken from the chain" (its values stay for the insert that reuses it).
    void Initialize() override;

private:
    // The fields (NextNumber, status, version, counters) into the 17 bytes at AFields.
    void StoreFields(uint8_t* AFields) const
    {
        const int32_t nextNumber = NextNumber();
        std::memcpy(AFields, &nextNumber, 4);
        AFields[4] = FStatus;
        std::memcpy(AFields + 5, &FVersion, 4);
        std::memcpy(AFields + 9, &FUpdateCounter, 4);
        std::memcpy(AFields + 13, &FInternalCounter, 4);
    }

    // The bytes that Create allocates behind the row.
    struct TTrailingBytes {
        std::size_t Count;
        THLVRowSlab* Slab;
    };
    static void* operator new(std::size_t ASize, TTrailingBytes ABytes)
    {
        return ABytes.Slab != nullptr ? ABytes.Slab->Allocate(ASize + ABytes.Count)
                                      : THLVRowSlab::AllocatePlain(ASize + ABytes.Count);
    }
    static void operator delete(void* AMemory, TTrailingBytes /*ABytes*/) { THLVRowSlab::Release(AMemory); }
    // ASize bytes behind the row, zeroed.
    THLVRowsetRow(THLVRowsetManager* AOwner, int32_t ASize);

    // (The status first: it fills the byte after the buffer's flags.)
    uint8_t FStatus = HLV_ROW_IN_USE;
    int32_t FVersion = 0;
    int32_t FUpdateCounter = 0;
    int32_t FInternalCounter = 0;
};

// Row values bound to a row buffer: BLOBs and computed columns go through the table manager.
class THLVRowsetRowValues : public THLVRowValues {
public:
    THLVRowsetRowValues(THLVRowsetManager* AOwner, bool ACreateComputed);

    THLVRowsetRow* Row() const { return FRow; }
    // Binds the values to the row's buffer (nullptr unbinds them).
    void SetRow(THLVRowsetRow* AValue);

    void LoadBlob(int32_t ABlockNumber, THLVMemoryStream& AStream, bool ACompressed) override;
    void SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& AStream, int32_t ACompression,
                  int32_t& AStoredSize) override;
    void EvaluateComputedColumn(THLVExprToken* AToken, THLVValue& AValue) override;

private:
    THLVRowsetManager* FRowsetManager;
    THLVRowsetRow* FRow = nullptr;
};

class THLVRowsetManager : public THLVTableFileManager {
public:
    explicit THLVRowsetManager(THLVTableManager* AOwner);
    ~THLVRowsetManager() override;

    int32_t RowCount() const { return FRowCount; }
    void SetRowCount(int32_t AValue);
    void IncRowCount()
    {
        ++FRowCount;
        SetModified(true);
    }
    void DecRowCount();
    int32_t LastRowID() const { return FLastRowID; }
    void SetLastRowID(int32_t AValue)
    {
        if (AValue != FLastRowID) {
            FLastRowID = AValue;
            SetModified(true);
        }
    }
    int32_t LastVersion() const { return FLastVersion; }
    void SetLastVersion(int32_t AValue)
    {
        if (AValue != FLastVersion) {
            FLastVersion = AValue;
            SetModified(true);
        }
    }
    uint8_t Status() const { return FStatus; }
    void SetStatus(uint8_t AValue);
    int64_t Updated() const { return FUpdated; }
    int32_t LastValue(int32_t AIndex) const;
    const std::vector<int32_t>& LastValues() const { return FLastValues; }

    // The next row ID; when every row ID has been handed out, error 407 (row IDs are never reused).
    int32_t GetLastRowID();
    // The next row version (2147483647 restarts at 1).
    int32_t GetLastVersion();
    // The next identity value of column AIndex (the last value plus the column's increment); error 407 when the
    // sequence would pass the Integer range.
    int32_t GetLastValue(int32_t AIndex);
    void SetLastValue(int32_t AIndex, int32_t AValue);
    // Raises the last values of the identity columns to the row's values.
    void UpdateLastValues(THLVRowValues& ARowValues);

    std::unique_ptr<THLVRowsetRow> CreateNewRow();
    THLVRowsetRow* GetRow(int32_t ARowNumber, bool AReadAhead, int32_t ADirection, int32_t AReadAheadRows,
                          bool& AFoundChanges);
    // Tries once more when another session's change is found.
    THLVRowsetRow* GetRow(int32_t ARowNumber, bool AReadAhead, int32_t ADirection, int32_t AReadAheadRows);
    // GetNextFreeBuffer's row; one appended to the file is made and cached here without the general way's steps.
    THLVRowsetRow* GetNextFreeRow()
    {
        // (A transaction that fills the cache with appended rows writes them early and reuses their buffers.)
        if (AppendsNewBuffer() && !(SpillDue() && SpillAppended()))
            return AppendRow();
        return static_cast<THLVRowsetRow*>(GetNextFreeBuffer());
    }
    void SetNextFreeRow(THLVRowsetRow* AFreeRow) { SetNextFreeBuffer(AFreeRow); }
    void PutRow(THLVRowsetRow* ARow) { PutBuffer(ARow); }
    // Whether the row's buffer is in the cache or, for a walk, in a read window (GetRow then reads nothing from the
    // file).
    bool RowCached(int32_t ARowNumber) const
    {
        return CachedBuffer(ARowNumber) != nullptr || InReadWindow(ARowNumber);
    }
    // False for row numbers below 1 and for a row another holds.
    bool LockRow(int32_t ARowNumber);
    bool UnlockRow(int32_t ARowNumber);
    // The bytes of the rows AFirst..ALast (1 and up) as one range of the row file, false when any of them is held
    // (or the engine has the files to itself: its row locks are a bitmap). UnlockRowSpan gives back every held
    // byte of those rows, however it was locked.
    bool LockRowSpan(int32_t AFirst, int32_t ALast);
    bool UnlockRowSpan(int32_t AFirst, int32_t ALast);
    // Keeps LastVersion, so versions keep growing across an emptied table.
    void Empty() override;

    String GetDefaultFileExtension() override;
    void CheckFileSize() override;
    int32_t AvailableHeaderSize() override;
    int32_t ActualHeaderSize() override;
    void InitializeHeader() override;
    void LoadHeader() override;
    void SaveHeader(bool AIncrementUpdateCounter) override;
    void AssignHeader(THLVTableFileManager& AFromManager) override;
    String BufferName() override { return u"row"; }
    std::unique_ptr<THLVTableFileBuffer> CreateBuffer() override;
    std::unique_ptr<THLVTableFileBuffer> CreateAppendedBuffer() override;
    int32_t GetMaxBufferCount() override;
    int32_t GetBoundBufferCount() override;
    bool GrowsOnRereadsOnly() override { return true; }
    int32_t GetMaxReadAheadBufferCount() override { return 64; }
    int32_t BufferSize() override;
    bool VerifyBuffers(bool& AFoundErrors, bool ARepairErrors) override;

protected:
    bool CheckFreeBuffer(THLVTableFileBuffer& ABuffer) override;
    void CheckHeaderCounts() override;
    bool UsesReadWindows() const override { return true; }
    bool WritesAppendsAhead() const override { return true; }

private:
    int32_t FRowCount = 0;
    int32_t FLastRowID = 0;
    int32_t FLastVersion = 0;
    uint8_t FStatus = 0;
    int64_t FUpdated = 0;
    std::vector<int32_t> FLastValues;
    THLVRowSlab FAppendSlab;

    int32_t ColumnCount();
    [[noreturn]] void RaiseExhausted(const String& ADetail);
    // GetNextFreeRow's row when AppendsNewBuffer holds: a row appended to the file, zeros, in use.
    THLVRowsetRow* AppendRow();
};

inline THLVRowsetManager* THLVRowsetRow::RowsetManager() const
{
    return static_cast<THLVRowsetManager*>(TableFileManager());
}

} // namespace hlv
