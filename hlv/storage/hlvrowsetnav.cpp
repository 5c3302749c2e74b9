// Moves over the row file and the physical row changes.
#include "hlv/storage/hlvrowsetnav.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlverror.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// Unbinds row values from a cached row and gives the row back when the scope ends.
class TRowScope {
public:
    TRowScope(THLVRowsetManager& AManager, THLVRowsetRow*& ARow, THLVRowsetRowValues& AValues)
        : FManager(AManager), FRow(ARow), FValues(AValues)
    {
    }
    ~TRowScope()
    {
        // (Values that were not bound to the row have nothing to unbind.)
        if (FValues.Row() != nullptr)
            FValues.SetRow(nullptr);
        if (FRow != nullptr)
            FManager.PutRow(std::exchange(FRow, nullptr));
    }
    TRowScope(const TRowScope&) = delete;
    TRowScope& operator=(const TRowScope&) = delete;

private:
    THLVRowsetManager& FManager;
    THLVRowsetRow*& FRow;
    THLVRowsetRowValues& FValues;
};

} // namespace

THLVRowsetNavigator::THLVRowsetNavigator(THLVRowsetManager* AOwner)
    : FRowsetManager(AOwner), FRow(AOwner->CreateNewRow())
{
    FRowValues = std::make_unique<THLVRowsetRowValues>(AOwner, true);
    FRowValues->SetRow(FRow.get());
    FSearchRowValues = std::make_unique<THLVRowsetRowValues>(AOwner, true);
    FUpdateRowValues = std::make_unique<THLVRowsetRowValues>(AOwner, true);
}

THLVRowsetNavigator::~THLVRowsetNavigator() = default;

int32_t THLVRowsetNavigator::GetRowCount() { return FRowsetManager->RowCount(); }

int32_t THLVRowsetNavigator::GetRowNumber() { return FRow->Number(); }

void THLVRowsetNavigator::ClearRow()
{
    FRowDeferred = false;
    FRow->SetNumber(0);
    FRow->Initialize();
    FRow->SetStatus(HLV_ROW_IN_USE);
    FRowValues->Clear();
}

void THLVRowsetNavigator::SetRow(THLVRowsetRow* AValue)
{
    if (AValue == nullptr) {
        ClearRow();
        return;
    }
    if (FRow->Number() == AValue->Number() && FRow->Version() == AValue->Version() &&
        FRow->UpdateCounter() == AValue->UpdateCounter())
        return;
    // Binding the values to the copied row resets them (modified flags cleared, BLOB streams unloaded): no reset is
    // needed before the copy too.
    FRow->AssignRow(*AValue);
    FRowDeferred = false;
    FRowValues->SetRow(FRow.get());
}

bool THLVRowsetNavigator::NoRows()
{
    if (FRowsetManager->LastNumber() >= 1)
        return false;
    ClearRow();
    FBOF = true;
    FEOF = true;
    return true;
}

bool THLVRowsetNavigator::FindHeldRowInCache(int32_t ANumber, int32_t ADirection, THLVHeldRow& ARow)
{
    if (ANumber < 1 || ANumber > FRowsetManager->LastNumber())
        return false;
    const uint8_t* bytes = nullptr;
    if (THLVTableFileBuffer* cached = FRowsetManager->HeldBuffer(ANumber, ADirection, bytes); cached != nullptr) {
        TakeCachedRow(static_cast<THLVRowsetRow*>(cached), ARow);
        return true;
    }
    if (bytes == nullptr)
        return false;
    // (Out of line: the cached path above then saves fewer registers.)
    [this, bytes, &ARow]() __attribute__((noinline)) {
        const int32_t size = FRowsetManager->BufferSize();
        if (size < THLVColumns::RowPrefixSize)
            FRowsetManager->RaiseCorrupt(u"A row buffer is smaller than its header fields");
        TakeWindowRow(bytes, size, ARow);
    }();
    return true;
}

bool THLVRowsetNavigator::CopyHeldRow(int32_t ANumber, int32_t ADirection)
{
    THLVHeldRow held;
    if (!FindHeldRow(ANumber, ADirection, held))
        return false;
    if (held.Cached != nullptr) {
        SetRow(held.Cached);
        return true;
    }
    // The window's bytes as SetRow treats a row: the same number, version and update counter change nothing.
    if (FRow->Number() == ANumber && FRow->Version() == held.Version && FRow->UpdateCounter() == held.UpdateCounter)
        return true;
    FRow->TakeRowBytes(ANumber, held.Bytes, held.Size);
    FRowDeferred = false;
    FRowValues->SetRow(FRow.get());
    return true;
}

void THLVRowsetNavigator::TakeHeldIdentity(int32_t ANumber, int32_t ADirection, const THLVHeldRow& ARow)
{
    // (As GotoNumber ends for a row number inside the file.)
    FBOF = false;
    FEOF = false;
    if (FRow->Number() == ANumber && FRow->Version() == ARow.Version && FRow->UpdateCounter() == ARow.UpdateCounter)
        return;
    FRow->TakeIdentity(ANumber, ARow.NextNumber, ARow.Status, ARow.Version, ARow.UpdateCounter, ARow.InternalCounter);
    FRowDeferred = true;
    FDeferredDirection = ADirection;
    // Another row: its values start reset, as binding them to a copied row leaves them (they stay bound to the
    // current row, whose bytes they read only as they are used).
    FRowValues->ResetForCopy();
}

void THLVRowsetNavigator::CompleteRow()
{
    FRowDeferred = false;
    const int32_t number = FRow->Number();
    try {
        THLVHeldRow held;
        if (FindHeldRow(number, FDeferredDirection, held) && held.Version == FRow->Version() &&
            held.UpdateCounter == FRow->UpdateCounter()) {
            if (held.Cached != nullptr)
                FRow->AssignRow(*held.Cached);
            else
                FRow->TakeRowBytes(number, held.Bytes, held.Size);
            return;
        }
        // No longer held: read again (the row as it is now, should another session have changed it since).
        THLVRowsetRow* row = FRowsetManager->GetRow(number, false, 0, 1);
        try {
            FRow->AssignRow(*row);
        } catch (...) {
            FRowsetManager->PutRow(row);
            throw;
        }
        FRowsetManager->PutRow(row);
        FRowValues->SetRow(FRow.get());
    } catch (...) {
        FRowDeferred = true;
        throw;
    }
}

bool THLVRowsetNavigator::ReadRow(int32_t ANumber, int32_t ADirection, int32_t AReadAhead, bool& AFoundChanges)
{
    AFoundChanges = false;
    return CopyHeldRow(ANumber, ADirection) || ReadRowThroughCache(ANumber, ADirection, AReadAhead, AFoundChanges);
}

bool THLVRowsetNavigator::ReadRowThroughCache(int32_t ANumber, int32_t ADirection, int32_t AReadAhead,
                                              bool& AFoundChanges)
{
    THLVRowsetRow* row =
        FRowsetManager->GetRow(ANumber, ADirection != 0 && AReadAhead > 1, ADirection, AReadAhead, AFoundChanges);
    if (row == nullptr)
        return false;
    try {
        SetRow(row);
    } catch (...) {
        FRowsetManager->PutRow(row);
        throw;
    }
    FRowsetManager->PutRow(row);
    return true;
}

bool THLVRowsetNavigator::First(bool& AFoundChanges)
{
    AFoundChanges = false;
    if (NoRows())
        return false;
    if (!ReadRow(1, 1, FRowsetManager->MaxReadAheadBufferCount(), AFoundChanges))
        return false;
    FBOF = true;
    FEOF = false;
    ValidatePosition(1, AFoundChanges);
    return !AFoundChanges && !FEOF;
}

bool THLVRowsetNavigator::Next(bool& AFoundChanges)
{
    AFoundChanges = false;
    if (NoRows())
        return false;
    if (GetRowNumber() >= FRowsetManager->LastNumber()) {
        FBOF = false;
        FEOF = true;
        ValidatePosition(2, AFoundChanges);
        return false;
    }
    if (!ReadRow(GetRowNumber() + 1, 1, FRowsetManager->MaxReadAheadBufferCount(), AFoundChanges))
        return false;
    FBOF = false;
    FEOF = false;
    ValidatePosition(1, AFoundChanges);
    return !FEOF;
}

bool THLVRowsetNavigator::Prior(bool& AFoundChanges)
{
    AFoundChanges = false;
    if (NoRows())
        return false;
    if (GetRowNumber() < 2) {
        FBOF = true;
        FEOF = false;
        ValidatePosition(1, AFoundChanges);
        return false;
    }
    if (!ReadRow(GetRowNumber() - 1, 2, FRowsetManager->MaxReadAheadBufferCount(), AFoundChanges))
        return false;
    FBOF = false;
    FEOF = false;
    ValidatePosition(2, AFoundChanges);
    return !FBOF;
}

bool THLVRowsetNavigator::Last(bool& AFoundChanges)
{
    AFoundChanges = false;
    if (NoRows())
        return false;
    // Forward from the last row: it is read alone.
    if (!ReadRow(FRowsetManager->LastNumber(), 1, FRowsetManager->MaxReadAheadBufferCount(), AFoundChanges))
        return false;
    FBOF = false;
    FEOF = true;
    ValidatePosition(2, AFoundChanges);
    return !FBOF;
}

bool THLVRowsetNavigator::GotoNumber(int32_t ANewNumber, int32_t ADirection, bool& AFoundChanges)
{
    return GotoNumberWith(ANewNumber, ADirection, 0, AFoundChanges);
}

bool THLVRowsetNavigator::GotoNumberReadingAhead(int32_t ANewNumber, bool& AFoundChanges)
{
    return GotoNumberWith(ANewNumber, 1, FRowsetManager->MaxReadAheadBufferCount(), AFoundChanges);
}

bool THLVRowsetNavigator::GotoNumberWith(int32_t ANewNumber, int32_t ADirection, int32_t AReadAhead,
                                         bool& AFoundChanges)
{
    AFoundChanges = false;
    if (NoRows())
        return false;
    const int32_t last = FRowsetManager->LastNumber();
    const int32_t number = std::clamp(ANewNumber, 1, last);
    // The rows read ahead matter only when the row comes from the file: most steps of a walk find it cached.
    if (!CopyHeldRow(number, ADirection)) {
        const int32_t readAhead =
            FRowsetManager->RowCached(number)
                ? 1
                : (AReadAhead > 0 ? AReadAhead : GetReadAhead(1, 1, FRowsetManager->MaxReadAheadBufferCount()));
        if (!ReadRowThroughCache(number, ADirection, readAhead, AFoundChanges))
            return false;
    }
    FBOF = ANewNumber <= 0;
    FEOF = ANewNumber > last;
    return true;
}

void THLVRowsetNavigator::GotoSequenceNumber(int32_t ANewSequenceNumber, bool& AFoundChanges)
{
    GotoNumber(ANewSequenceNumber, 0, AFoundChanges);
}

int32_t THLVRowsetNavigator::Search(THLVValues& ASearchValues, int32_t APartialLength, bool ACaseInsensitive,
                                    bool& AFoundChanges)
{
    AFoundChanges = false;
    if (NoRows())
        return 1;
    const int32_t last = FRowsetManager->LastNumber();
    for (int32_t i = 1; i <= last; ++i) {
        FSearchRow = FRowsetManager->GetRow(i, true, 1, FRowsetManager->MaxReadAheadBufferCount(), AFoundChanges);
        if (FSearchRow == nullptr)
            return 1;
        TRowScope scope(*FRowsetManager, FSearchRow, *FSearchRowValues);
        bool atEnd = false;
        if (FSearchRow->Status() == HLV_ROW_DELETED || !CheckRange(i, 1, atEnd))
            continue;
        FSearchRowValues->SetRow(FSearchRow);
        if (FSearchRowValues->Compare(ASearchValues, APartialLength, ACaseInsensitive) == 0) {
            FSearchRowValues->SetRow(nullptr);
            SetRow(FSearchRow);
            FBOF = false;
            FEOF = false;
            return 0;
        }
        if (i == last) {
            FSearchRowValues->SetRow(nullptr);
            SetRow(FSearchRow);
            FBOF = false;
            FEOF = true;
        }
    }
    return 1;
}

void THLVRowsetNavigator::RaiseRowDeleted()
{
    THLVBaseTable* table = FRowsetManager->Table();
    RaiseError(HLV_ERROR_ROW_DELETED, HLV_MSG_ROW_DELETED, {table->GetTypeName(), table->GetName()});
}

THLVRowsetRow* THLVRowsetNavigator::RowToChange(int32_t ANumber)
{
    if (ANumber < 1 || ANumber > FRowsetManager->LastNumber())
        RaiseRowDeleted();
    THLVRowsetRow* row = FRowsetManager->GetRow(ANumber, false, 0, 1);
    // Changing a deleted row would link it into the chain of deleted rows twice.
    if (row->Status() != HLV_ROW_IN_USE) {
        FRowsetManager->PutRow(row);
        RaiseRowDeleted();
    }
    return row;
}

void THLVRowsetNavigator::Insert(int32_t ANewVersion, THLVRowValues& ANewValues, int32_t& ANewNumber,
                                 int32_t& ANewUpdateCounter)
{
    FUpdateRow = FRowsetManager->GetNextFreeRow();
    TRowScope scope(*FRowsetManager, FUpdateRow, *FUpdateRowValues);
    ANewNumber = FUpdateRow->Number();
    FUpdateRow->SetVersion(ANewVersion);
    FUpdateRow->IncUpdateCounter();
    ANewUpdateCounter = FUpdateRow->UpdateCounter();
    if (FUpdateRow->Status() == HLV_ROW_REUSED) {
        // The new row takes over the BLOB chains of the deleted row it replaces.
        FUpdateRowValues->SetRow(FUpdateRow);
        ANewValues.SetBlobBlockNumbers(*FUpdateRowValues);
        FUpdateRowValues->Clear();
        FUpdateRow->SetStatus(HLV_ROW_IN_USE);
        ANewValues.SaveBlobStreams(ANewVersion);
    } else if (ANewValues.Columns()->GetHasBlobColumns()) {
        // (Both calls do nothing for a table without BLOB columns.)
        ANewValues.ClearBlobBlockNumbers();
        ANewValues.SaveBlobStreams(ANewVersion);
    }
    // The row's buffer takes the new values' data directly (binding the navigator's values to it only to copy
    // would reset every one of their values twice a row).
    ANewValues.CopyDataTo(FUpdateRow->BufferStream());
    FUpdateRow->SetModified(true);
    FRowsetManager->SetLastRowID(std::max(FRowsetManager->LastRowID(), FUpdateRow->RowID()));
    FRowsetManager->SetLastVersion(FUpdateRow->Version());
    // (The call does nothing for a table without identity columns.)
    if (FRowsetManager->TableManager()->Table()->Columns().GetHasIdentityColumns())
        FRowsetManager->UpdateLastValues(ANewValues);
    FRowsetManager->IncRowCount();
}

void THLVRowsetNavigator::Update(THLVRowValues& AExistingValues, int32_t AExistingNumber,
                                 int32_t& AExistingUpdateCounter)
{
    FUpdateRow = RowToChange(AExistingNumber);
    TRowScope scope(*FRowsetManager, FUpdateRow, *FUpdateRowValues);
    FUpdateRow->IncUpdateCounter();
    AExistingUpdateCounter = FUpdateRow->UpdateCounter();
    AExistingValues.SaveBlobStreams(FUpdateRow->Version());
    FUpdateRowValues->SetRow(FUpdateRow);
    FUpdateRowValues->Assign(AExistingValues);
    FUpdateRow->SetModified(true);
}

void THLVRowsetNavigator::Delete(THLVRowValues& /*AExistingValues*/, int32_t AExistingNumber,
                                 int32_t& AExistingUpdateCounter)
{
    FUpdateRow = RowToChange(AExistingNumber);
    TRowScope scope(*FRowsetManager, FUpdateRow, *FUpdateRowValues);
    FUpdateRow->SetStatus(HLV_ROW_DELETED);
    FUpdateRow->IncUpdateCounter();
    AExistingUpdateCounter = FUpdateRow->UpdateCounter();
    FRowsetManager->SetNextFreeRow(FUpdateRow);
    FRowsetManager->DecRowCount();
}

} // namespace hlv
