// The row-file navigator: moves through a table's rows in physical order (row numbers 1 to LastNumber) holding a
// copy of the current row, and performs the physical insert, update and delete of rows for the table manager. Every
// move reads through the row file's cache; when another session's change is found the move stops with
// FoundChanges and the caller starts over. Deleted rows are returned like any other row: skipping them is left to
// the range check of derived navigators and to the callers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "hlv/common/hlvnavigate.h"
#include "hlv/storage/hlvrowset.h"

namespace hlv {

// A row that the row file holds (cached, or for a walk in a read window), as THLVRowsetNavigator::FindHeldRow
// answers it: its bytes as a buffer of the file (Size of them) and its header fields. Valid until the row file is
// used again.
struct THLVHeldRow {
    // The cached row, else nullptr (the bytes are a read window's).
    THLVRowsetRow* Cached = nullptr;
    const uint8_t* Bytes = nullptr;
    int32_t Size = 0;
    int32_t NextNumber = 0;
    uint8_t Status = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    int32_t InternalCounter = 0;
};

class THLVRowsetNavigator : public THLVNavigator {
public:
    explicit THLVRowsetNavigator(THLVRowsetManager* AOwner);
    ~THLVRowsetNavigator() override;

    THLVRowsetManager* RowsetManager() const { return FRowsetManager; }
    // The current row: a copy of its own, number 0 when there is none. (A row taken by TakeHeldIdentity gets its
    // bytes here.)
    THLVRowsetRow* Row() const
    {
        if (FRowDeferred)
            const_cast<THLVRowsetNavigator*>(this)->CompleteRow();
        return FRow.get();
    }
    // The current row's number and status, without its bytes.
    int32_t RowNumber() const { return FRow->Number(); }
    uint8_t RowStatus() const { return FRow->Status(); }
    // nullptr clears the current row; a row with the same number, version and update counter as the current one
    // changes nothing (its values and loaded BLOB streams stay); any other is copied.
    void SetRow(THLVRowsetRow* AValue);
    THLVRowsetRowValues& RowValues()
    {
        if (FRowDeferred)
            CompleteRow();
        return *FRowValues;
    }

    // Row ANumber (1 to the last number) when the row file holds it: cached, or for a walk (ADirection 1 or 2) in a
    // read window; false when it must be read from the file. (Counted as the row file's hit, as a read of it is.)
    // (Inline: a walk finds row after row in the window of its last one, or in the cache.)
    bool FindHeldRow(int32_t ANumber, int32_t ADirection, THLVHeldRow& ARow)
    {
        int32_t size = 0;
        const uint8_t* bytes = ADirection != 0 && ANumber >= 1 ? FRowsetManager->WalkWindowBytes(ANumber, size) : nullptr;
        if (bytes == nullptr) {
            // (A window answers only numbers the cache does not hold, so the cache is asked after it.)
            if (THLVTableFileBuffer* cached = FRowsetManager->ReadyCachedBuffer(ANumber); cached != nullptr) {
                TakeCachedRow(static_cast<THLVRowsetRow*>(cached), ARow);
                return true;
            }
        } else if (size >= THLVColumns::RowPrefixSize) {
            TakeWindowRow(bytes, size, ARow);
            return true;
        }
        return FindHeldRowInCache(ANumber, ADirection, ARow);
    }
    // What GotoNumber does with a row that FindHeldRow has just answered, for a caller that copies the row's bytes
    // from there itself: the row becomes current with its number and header fields, its bytes are copied only when
    // Row or RowValues is asked for (from the row file again: the same number, version and update counter are the
    // same bytes). A walk that reads every row into a row of its own so copies each row once. The same row as the
    // current one changes nothing, as in SetRow.
    void TakeHeldIdentity(int32_t ANumber, int32_t ADirection, const THLVHeldRow& ARow);
    // The bytes of a row taken by TakeHeldIdentity are copied now (nothing for any other row): before the table's
    // rows change, so that the row stays as it was when it was taken.
    void CompleteHeldRow()
    {
        if (FRowDeferred)
            CompleteRow();
    }

    int32_t GetRowCount() override;
    void ClearPosition() override { ClearRow(); }
    // The navigator as a new one: no current row and both flags down. (Its row copy and values, which only depend on
    // the table's columns, are kept: for the row file about to be emptied.)
    void Reset()
    {
        ClearRow();
        FBOF = false;
        FEOF = false;
        FValidating = false;
    }
    virtual void ClearRow();
    int32_t GetRowNumber() override;
    // 0 when a row (not deleted, in range) matches the values; then it is current. 1 otherwise.
    int32_t Search(THLVValues& ASearchValues, int32_t APartialLength, bool ACaseInsensitive,
                   bool& AFoundChanges) override;
    bool GotoNumber(int32_t ANewNumber, int32_t ADirection, bool& AFoundChanges) override;
    // GotoNumber forward for a walk over every row in turn: a row read from the file brings the rows after it with
    // it (as many as the file reads ahead, into a read window when the cache has no room), where GotoNumber reads as
    // many as the navigator's own read-ahead asks (one for a navigator without a cursor).
    bool GotoNumberReadingAhead(int32_t ANewNumber, bool& AFoundChanges);
    void GotoSequenceNumber(int32_t ANewSequenceNumber, bool& AFoundChanges) override;
    bool First(bool& AFoundChanges) override;
    bool Next(bool& AFoundChanges) override;
    bool Prior(bool& AFoundChanges) override;
    bool Last(bool& AFoundChanges) override;

    // Stores a new row in the head of the deleted-row chain (taking over its BLOB chains) or in an appended row;
    // answers its number and update counter.
    virtual void Insert(int32_t ANewVersion, THLVRowValues& ANewValues, int32_t& ANewNumber,
                        int32_t& ANewUpdateCounter);
    // Rewrites a row in use (BLOB values first); its version stays. A deleted row raises 1007.
    virtual void Update(THLVRowValues& AExistingValues, int32_t AExistingNumber, int32_t& AExistingUpdateCounter);
    // Moves a row in use to the head of the deleted-row chain; its bytes stay for the insert that reuses it. A
    // deleted row raises 1007.
    virtual void Delete(THLVRowValues& AExistingValues, int32_t AExistingNumber, int32_t& AExistingUpdateCounter);

private:
    // FindHeldRow without the window of the last walk.
    bool FindHeldRowInCache(int32_t ANumber, int32_t ADirection, THLVHeldRow& ARow);
    // A cached row's fields are current; its header bytes may not be until it is saved.
    static void TakeCachedRow(THLVRowsetRow* ACached, THLVHeldRow& ARow)
    {
        ARow.Cached = ACached;
        ARow.Bytes = ACached->BufferStream().Memory();
        ARow.Size = static_cast<int32_t>(ACached->BufferStream().Size());
        ARow.NextNumber = ACached->NextNumber();
        ARow.Status = ACached->Status();
        ARow.Version = ACached->Version();
        ARow.UpdateCounter = ACached->UpdateCounter();
        ARow.InternalCounter = ACached->InternalCounter();
    }
    // A window's bytes are the file's: the header fields are read from them.
    static void TakeWindowRow(const uint8_t* ABytes, int32_t ASize, THLVHeldRow& ARow)
    {
        ARow.Cached = nullptr;
        ARow.Bytes = ABytes;
        ARow.Size = ASize;
        std::memcpy(&ARow.NextNumber, ABytes, 4);
        ARow.Status = ABytes[4];
        std::memcpy(&ARow.Version, ABytes + 5, 4);
        std::memcpy(&ARow.UpdateCounter, ABytes + 9, 4);
        std::memcpy(&ARow.InternalCounter, ABytes + 13, 4);
    }
    THLVRowsetManager* FRowsetManager;
    std::unique_ptr<THLVRowsetRow> FRow;
    std::unique_ptr<THLVRowsetRowValues> FRowValues;
    THLVRowsetRow* FSearchRow = nullptr;
    std::unique_ptr<THLVRowsetRowValues> FSearchRowValues;
    THLVRowsetRow* FUpdateRow = nullptr;
    std::unique_ptr<THLVRowsetRowValues> FUpdateRowValues;
    // The current row holds the identity of a row taken by TakeHeldIdentity, not yet its bytes; FDeferredDirection:
    // the direction it was taken in (a read window's bytes are only for a walk).
    mutable bool FRowDeferred = false;
    int32_t FDeferredDirection = 0;

    // Copies the bytes of the row taken by TakeHeldIdentity.
    void CompleteRow();

    // Reads a row into the current row; false when another session's change was found.
    bool ReadRow(int32_t ANumber, int32_t ADirection, int32_t AReadAhead, bool& AFoundChanges);
    // The row's copy made straight from the cache or, for a walk, from a read window (as SetRow would take it from
    // the buffer that GetRow hands out, without the handed-out copy and its use); false, changing nothing, when the
    // row must be read from the file.
    bool CopyHeldRow(int32_t ANumber, int32_t ADirection);
    // ReadRow through the row file's GetRow (which reads from the file when needed).
    bool ReadRowThroughCache(int32_t ANumber, int32_t ADirection, int32_t AReadAhead, bool& AFoundChanges);
    // GotoNumber with the read-ahead of a row read from the file (0: the navigator's GetReadAhead).
    bool GotoNumberWith(int32_t ANewNumber, int32_t ADirection, int32_t AReadAhead, bool& AFoundChanges);
    bool NoRows();
    // The cached row of a change: in use, else 1007.
    THLVRowsetRow* RowToChange(int32_t ANumber);
    [[noreturn]] void RaiseRowDeleted();
};

} // namespace hlv
