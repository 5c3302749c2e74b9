// The row-file navigator: moves through a table's rows in physical order (row numbers 1 to LastNumber) holding a
// copy of the current row, and performs the physical insert, update and delete of rows for the table manager. Every
// move reads through the row file's cache; when another session's change is found the move stops with
// FoundChanges and the caller starts over. Deleted rows are returned like any other row: skipping them is left to
// the range check of derived navigators and to the callers.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/common/hlvnavigate.h"
#include "hlv/storage/hlvrowset.h"

namespace hlv {

class THLVRowsetNavigator : public THLVNavigator {
public:
    explicit THLVRowsetNavigator(THLVRowsetManager* AOwner);
    ~THLVRowsetNavigator() override;

    THLVRowsetManager* RowsetManager() const { return FRowsetManager; }
    // The current row: a copy of its own, number 0 when there is none.
    THLVRowsetRow* Row() const { return FRow.get(); }
    // nullptr clears the current row; a row with the same number, version and update counter as the current one
    // changes nothing (its values and loaded BLOB streams stay); any other is copied.
    void SetRow(THLVRowsetRow* AValue);
    THLVRowsetRowValues& RowValues() { return *FRowValues; }

    int32_t GetRowCount() override;
    void ClearPosition() override { ClearRow(); }
    virtual void ClearRow();
    int32_t GetRowNumber() override;
    // 0 when a row (not deleted, in range) matches the values; then it is current. 1 otherwise.
    int32_t Search(THLVValues& ASearchValues, int32_t APartialLength, bool ACaseInsensitive,
                   bool& AFoundChanges) override;
    bool GotoNumber(int32_t ANewNumber, int32_t ADirection, bool& AFoundChanges) override;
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
    THLVRowsetManager* FRowsetManager;
    std::unique_ptr<THLVRowsetRow> FRow;
    std::unique_ptr<THLVRowsetRowValues> FRowValues;
    THLVRowsetRow* FSearchRow = nullptr;
    std::unique_ptr<THLVRowsetRowValues> FSearchRowValues;
    THLVRowsetRow* FUpdateRow = nullptr;
    std::unique_ptr<THLVRowsetRowValues> FUpdateRowValues;

    // Reads a row into the current row; false when another session's change was found.
    bool ReadRow(int32_t ANumber, int32_t ADirection, int32_t AReadAhead, bool& AFoundChanges);
    // The row's copy made straight from the cache or, for a walk, from a read window (as SetRow would take it from
    // the buffer that GetRow hands out, without the handed-out copy and its use); false, changing nothing, when the
    // row must be read from the file.
    bool CopyHeldRow(int32_t ANumber, int32_t ADirection);
    // ReadRow through the row file's GetRow (which reads from the file when needed).
    bool ReadRowThroughCache(int32_t ANumber, int32_t ADirection, int32_t AReadAhead, bool& AFoundChanges);
    bool NoRows();
    // The cached row of a change: in use, else 1007.
    THLVRowsetRow* RowToChange(int32_t ANumber);
    [[noreturn]] void RaiseRowDeleted();
};

} // namespace hlv
