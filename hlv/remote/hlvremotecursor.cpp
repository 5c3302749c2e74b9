// The remote cursor: read-ahead row blocks, moves inside the block without exchanges, the synchronize block that
// tells the server where the client stands, row changes, BLOBs on demand and filters.
#include <cstring>

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/remote/hlvremote.h"
#include "hlv/remote/hlvremotecache.h"
#include "hlv/remote/hlvremoteeval.h"

namespace hlv {

// Drives a cursor that lives on the server while keeping a block of its rows here. Move carries
// the positioning and row-changing requests: it sends the server handle, the arguments and, where
// wanted, the client's position, then takes in the state block and a fresh rows block. Single
// steps try the cached block first and go to the server only at its edge. These paths share the
// cached rows, the offset into them and FSynchronizeRow, so LoadDescription must run before other
// exchanges to build the synchronize objects.
THLVRemoteCursor::THLVRemoteCursor(THLVRemoteDatabaseManager* ADatabaseManagerToUse, int32_t AServerHandleToUse,
                                   const String& ACursorName, bool AOpenReadOnly, bool AOpenExclusive)
    : THLVCursor(ACursorName, ADatabaseManagerToUse->RemoteSession()->Settings().CharacterSet(), AOpenReadOnly,
                 AOpenExclusive),
      FDatabaseManager(ADatabaseManagerToUse), FServerHandle(AServerHandleToUse)
{
}

// Leaves the database's list, then asks the server to free its cursor. Nothing may escape a
// destructor, so a failed request is swallowed and the local object still goes. The filters are
// freed locally, with no drop request for each.
THLVRemoteCursor::~THLVRemoteCursor()
{
    RowLocks().RemoveAll();
    FDatabaseManager->Cursors().RemoveObject(this, false);
    try {
        THLVRemoteCall call(Session(), rcFreeCursor);
        int32_t handle = FServerHandle;
        call.Out().Field(handle);
        call.Execute(Name());
    } catch (...) {
    }
    FFilters.FreeObjects();
}

// Reads the description in the order it was written: table columns, the cursor's own columns if
// ACursorColumns is set, indexes, state block. Without cursor columns they are mapped from the
// table's. The closing state block builds the first synchronize objects.
void THLVRemoteCursor::LoadDescription(THLVMessageCodec& AIn, bool ACursorColumns)
{
    const Currency version = Session().ServerEngineVersion();
    Columns().SetCatalogVersion(version);
    Indexes().SetCatalogVersion(version);
    Columns().Load(AIn.Stream());
    THLVRemoteExprEvaluator::CompileComputedColumns(Columns());
    if (ACursorColumns)
        CursorColumns().Load(AIn.Stream());
    Indexes().Load(AIn.Stream());
    if (!ACursorColumns)
        MapDefaultTableColumns();
    ReadCursorState(AIn);
}

// ---- Blocks ---------------------------------------------------------------------------------------------------------

void THLVRemoteCursor::ResetSynchronizeObjects()
{
    // The three objects are replaced together, so the position and range values held by the old
    // ones are gone. SetRange fills the new range copies afterwards for that reason.
    FSynchronizeRow = CreateRow(true);
    FRangeStartValues = std::make_unique<THLVContainedCursorKeyValues>(this);
    FRangeEndValues = std::make_unique<THLVContainedCursorKeyValues>(this);
}

// Takes over the server's view of index, filters, range and counts. It must have run before
// ReadRowsBlock, which loads the current row into FSynchronizeRow and would find no object there
// on the first reply.
void THLVRemoteCursor::ReadCursorState(THLVMessageCodec& AIn)
{
    THLVCursorState state;
    state.Transfer(AIn);
    // A server cursor without an index reports -1, the initial value: the synchronize objects are built at the
    // first state block whatever it reports.
    if (state.ActiveIndex != FActiveIndex || !FSynchronizeRow) {
        // The base method is named explicitly: this class's own SetActiveIndex would send a
        // request and come back here through Move.
        THLVCursor::SetActiveIndex(state.ActiveIndex);
        FActiveIndex = state.ActiveIndex;
        ResetSynchronizeObjects();
    }
    FFiltersInEffect = state.FiltersInEffect;
    FFilterExecutionTime = state.FilterExecutionTime;
    FRangeInEffect = state.RangeInEffect;
    FRowCount = state.RowCount;
    FTotalRowCount = state.TotalRowCount;
}

// Replaces the cached block. An entry is a 4-byte row number followed by the row image, and
// CurrentEntry is the byte offset of the current entry. With 100-byte images an entry takes 104
// bytes; in a block of 208, offsets 0 and 104 pass, 50 is off an entry boundary and 208 lies past
// the end. The checks come before the cached fields change, so a refused block leaves the old one
// in place.
void THLVRemoteCursor::ReadRowsBlock(THLVMessageCodec& AIn)
{
    THLVRowsBlock block;
    block.Transfer(AIn, static_cast<int32_t>(std::min<int64_t>(AIn.Stream().Available(), INT32_MAX)));
    const int32_t entry = EntrySize();
    // Whole entries only, and a current entry that is one of them.
    if (block.Rows.size() % static_cast<size_t>(entry) != 0 || block.CurrentEntry < 0 ||
        block.CurrentEntry % entry != 0 ||
        (!block.Rows.empty() && static_cast<size_t>(block.CurrentEntry) >= block.Rows.size()))
        RaiseError(1101, u"The connection to the server at '%s' has been lost ('%s')",
                   {Session().ServerName(), u"The rows block received is invalid"});
    FCachedBOF = block.BOF;
    FCachedEOF = block.EOF_;
    FCachedRows = std::move(block.Rows);
    // An empty block is legal: there is no current row, and FSynchronizeRow keeps the values it
    // had, which the next synchronize block sends.
    if (FCachedRows.empty()) {
        FCachedPosition = 0;
        FRowNumber = 0;
        return;
    }
    int32_t number = 0;
    std::memcpy(&number, FCachedRows.data() + block.CurrentEntry, 4);
    FRowNumber = number;
    // The position points past the row number, at the image itself; the steps inside the block
    // count from there.
    FCachedPosition = block.CurrentEntry + 4;
    LoadCachedRow(*FSynchronizeRow);
}

// Fills ARow from the current image without an exchange. With no cached rows it is initialised and
// its identity cleared, so nothing of an earlier row remains in it.
void THLVRemoteCursor::LoadCachedRow(THLVCursorRow& ARow)
{
    if (FCachedRows.empty()) {
        ARow.Initialize();
        ARow.ClearIdentity();
        return;
    }
    THLVMemoryStream stream(CharacterSet());
    stream.SetMemory(FCachedRows.data() + FCachedPosition, Columns().RowsetRowSize());
    ARow.Load(stream, false, false);
    // The synchronize row is loaded from the same image, so it follows the row just handed out.
    // The stream is rewound because the first load has moved it.
    if (&ARow != FSynchronizeRow.get()) {
        stream.SetPosition(0);
        FSynchronizeRow->Load(stream, false, false);
    }
}

// Steps one entry forward inside the block. With 100-byte images and 208 cached bytes, position 4
// gives next = 104, where the second row number is read, and the position becomes 108; from 108,
// next is 208 and no further number fits, so the result is false. Position and row number then
// stay, and StepNext has the server go on from this row.
bool THLVRemoteCursor::NextCachedRow()
{
    // Cleared even when the step fails, so the synchronize block of the request that follows
    // reports neither end.
    FCachedBOF = false;
    FCachedEOF = false;
    const int64_t next = FCachedPosition + Columns().RowsetRowSize();
    if (FCachedRows.empty() || next + 4 > static_cast<int64_t>(FCachedRows.size()))
        return false;
    int32_t number = 0;
    std::memcpy(&number, FCachedRows.data() + next, 4);
    FRowNumber = number;
    FCachedPosition = next + 4;
    return true;
}

bool THLVRemoteCursor::PriorCachedRow()
{
    FCachedBOF = false;
    FCachedEOF = false;
    // The 8 bytes are the row numbers of the current entry and of the one before it. With 100-byte
    // images, position 108 gives 0, the start of the first entry; position 4 gives -104, so the
    // block holds nothing earlier.
    const int64_t prior = FCachedPosition - (Columns().RowsetRowSize() + 8);
    if (FCachedRows.empty() || prior < 0)
        return false;
    int32_t number = 0;
    std::memcpy(&number, FCachedRows.data() + prior, 4);
    FRowNumber = number;
    FCachedPosition = prior + 4;
    return true;
}

void THLVRemoteCursor::WriteSynchronizeBlock(THLVMessageCodec& AOut)
{
    // The row the client stands on, whether or not it was read since the last move inside the block.
    if (!FCachedRows.empty())
        LoadCachedRow(*FSynchronizeRow);
    FSynchronizeRow->BookmarkValues().Save(AOut.Stream());
    THLVSynchronizeFlags flags{FCachedBOF, FCachedEOF};
    flags.Transfer(AOut);
}

void THLVRemoteCursor::WriteRowsToRead(THLVMessageCodec& AOut)
{
    int32_t rows = RowsToRead();
    AOut.Field(rows);
}

// The common exchange. The request is the handle, AWrite's fields, the optional synchronize block
// and the number of rows to read; the reply is AReadBefore's fields, state, rows, AReadAfter's
// fields. A callback must consume exactly the fields in its place, or what follows is misread. The
// cached block is replaced only after Execute returns, so a failed request keeps it.
void THLVRemoteCursor::Move(int32_t ACode, const String& ATraceInfo, bool ASynchronize,
                            const std::function<void(THLVMessageCodec&)>& AWrite,
                            const std::function<void(THLVMessageCodec&)>& AReadBefore,
                            const std::function<void(THLVMessageCodec&)>& AReadAfter)
{
    THLVRemoteCall call(Session(), ACode);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    if (AWrite)
        AWrite(call.Out());
    if (ASynchronize)
        WriteSynchronizeBlock(call.Out());
    WriteRowsToRead(call.Out());
    THLVMessageCodec& in = call.Execute(ATraceInfo);
    if (AReadBefore)
        AReadBefore(in);
    ReadCursorState(in);
    ReadRowsBlock(in);
    if (AReadAfter)
        AReadAfter(in);
}

// ---- Navigation -----------------------------------------------------------------------------------------------------

void THLVRemoteCursor::First()
{
    // An absolute move needs no synchronize block. First and Next pass 1 to the filter seek, Last
    // and Prior pass 2, and moves without a direction pass 0.
    Move(rcFirstRow, Name(), false, nullptr);
    SeekFilteredRow(1);
}

void THLVRemoteCursor::Last()
{
    Move(rcLastRow, Name(), false, nullptr);
    SeekFilteredRow(2);
}

// One raw step, without the filter seek that Next adds. The exchange is synchronized so that the
// server steps from the client's row and not from where its last reply left it.
void THLVRemoteCursor::StepNext()
{
    if (NextCachedRow())
        return;
    Move(rcNextRow, Name(), true, nullptr);
}

void THLVRemoteCursor::StepPrior()
{
    if (PriorCachedRow())
        return;
    Move(rcPriorRow, Name(), true, nullptr);
}

void THLVRemoteCursor::Next()
{
    StepNext();
    SeekFilteredRow(1);
}

void THLVRemoteCursor::Prior()
{
    StepPrior();
    SeekFilteredRow(2);
}

void THLVRemoteCursor::MoveToNumber(int32_t ACode, int32_t AValue, bool ASynchronize)
{
    Move(ACode, Name() + u": " + IntegerToStr(AValue), ASynchronize,
         [AValue](THLVMessageCodec& AOut) {
             // The captured value is const inside the lambda, so Field, which also reads values
             // from replies, gets a modifiable copy.
             int32_t number = AValue;
             AOut.Field(number);
         });
    SeekFilteredRow(0);
}

// Sends the client's position along with the new index; the two number moves below name their
// target by themselves and go without it.
void THLVRemoteCursor::SetActiveIndex(int32_t AValue) { MoveToNumber(rcSetActiveIndex, AValue, true); }
void THLVRemoteCursor::SetRowNumber(int32_t AValue) { MoveToNumber(rcSetToRowNumber, AValue, false); }
void THLVRemoteCursor::SetToSequenceNumber(int32_t AValue) { MoveToNumber(rcSetToSequenceNumber, AValue, false); }

void THLVRemoteCursor::SetToRowValues(THLVRowValues& AValues)
{
    Move(216, Name(), false, [this, &AValues](THLVMessageCodec& AOut) {
        AValues.Save(AOut.Stream());
    });
    SeekFilteredRow(0);
}

bool THLVRemoteCursor::SetToBookmark(THLVKeyValues& ABookmarkValues)
{
    bool found = false;
    Move(
        rcSetToBookmark, Name(), false,
        [this, &ABookmarkValues](THLVMessageCodec& AOut) {
            ABookmarkValues.Save(AOut.Stream());
        },
        nullptr, [&found](THLVMessageCodec& AIn) { AIn.Field(found); });
    SeekFilteredRow(0);
    return found;
}

bool THLVRemoteCursor::Refresh()
{
    bool result = false;
    Move(
        rcRefreshCursor, Name(), true,
        nullptr,
        [&result](THLVMessageCodec& AIn) {
            // The result precedes the state block and is sent only by servers from 2.01 on. With
            // an older one nothing is read and Refresh returns false; reading it anyway would eat
            // the first bytes of the state block.
            if (AIn.From(20100))
                AIn.Field(result);
        });
    SeekFilteredRow(0);
    return result;
}

// The server's answer stands when the filter seek returns true. Otherwise the row the cursor now
// stands on is compared here with the searched values, using a partial key length of 0 unless the
// nearest match was asked for.
bool THLVRemoteCursor::Find(THLVKeyValues& AValues, bool ANearestMatch, bool ACaseInsensitive)
{
    const int32_t partial = ANearestMatch ? GetPartialKeyLength(AValues) : 0;
    bool found = false;
    Move(
        219, Name(), true,
        [&](THLVMessageCodec& AOut) {
            AValues.Save(AOut.Stream());
            AOut.Field(ANearestMatch);
            AOut.Field(ACaseInsensitive);
        },
        nullptr, [&found](THLVMessageCodec& AIn) { AIn.Field(found); });
    if (SeekFilteredRow(0))
        return found;
    // Fetched after the move, so the columns belong to the index named by the latest state block.
    auto columns = GetColumnsForActiveIndex();
    return CurrentRowMatches(*columns, AValues, partial, ACaseInsensitive);
}

bool THLVRemoteCursor::Locate(THLVMappedCursorColumns& AColumnsToSearch, THLVValues& AColumnValues,
                              int32_t APartialLength, bool ACaseInsensitive)
{
    bool found = false;
    Move(
        218, Name(), true,
        [&](THLVMessageCodec& AOut) {
            AColumnsToSearch.Save(AOut.Stream(), false);
            AColumnValues.Save(AOut.Stream());
            AOut.Field(APartialLength);
            AOut.Field(ACaseInsensitive);
        },
        nullptr, [&found](THLVMessageCodec& AIn) { AIn.Field(found); });
    if (SeekFilteredRow(0))
        return found;
    return CurrentRowMatches(AColumnsToSearch, AColumnValues, APartialLength, ACaseInsensitive);
}

void THLVRemoteCursor::SetRange(THLVKeyValues& AStartValues, THLVKeyValues& AEndValues)
{
    Move(220, Name(), true, [&](THLVMessageCodec& AOut) {
        AStartValues.Save(AOut.Stream());
        AEndValues.Save(AOut.Stream());
    });
    // After the state block, which may have switched the index and built empty range copies.
    FRangeStartValues->Assign(AStartValues);
    FRangeEndValues->Assign(AEndValues);
    SeekFilteredRow(0);
}

void THLVRemoteCursor::CancelRange()
{
    Move(rcCancelRange, Name(), true, nullptr);
    // Reached only when the request succeeded; a failure throws past these lines and the local
    // range copies keep their values.
    FRangeStartValues->Clear();
    FRangeEndValues->Clear();
    SeekFilteredRow(0);
}

void THLVRemoteCursor::SetSequenceRange(int32_t AStartSeqNumber, int32_t AEndSeqNumber)
{
    Move(226, Name(), true, [&](THLVMessageCodec& AOut) {
        AOut.Field(AStartSeqNumber);
        AOut.Field(AEndSeqNumber);
    });
    SeekFilteredRow(0);
}

void THLVRemoteCursor::CancelSequenceRange()
{
    Move(227, Name(), true, nullptr);
    SeekFilteredRow(0);
}

void THLVRemoteCursor::Empty(bool AIgnoreConstraints)
{
    Move(rcEmptyCursor, Name(), false, [&](THLVMessageCodec& AOut) {
        AOut.Field(AIgnoreConstraints);
    });
    SeekFilteredRow(0);
}

void THLVRemoteCursor::Copy(THLVCursor& /*ADestinationCursor*/)
{
    RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR, {Name(), u"A remote cursor cannot be copied"});
}

// ---- Rows -----------------------------------------------------------------------------------------------------------

void THLVRemoteCursor::GetCurrentRow(THLVCursorRow& ACurrentRow, bool ALockIt)
{
    if (!ALockIt) {
        LoadCachedRow(ACurrentRow);
        SeekFilteredRow(0);
        return;
    }
    // A locking read sends the caller's row and reloads it from the returned block, so it holds
    // the row as that reply delivered it. The end flags are updated in place of a filter seek.
    Move(234, Name(), true, [&](THLVMessageCodec& AOut) {
        ACurrentRow.Save(AOut.Stream(), false, true);
    });
    LoadCachedRow(ACurrentRow);
    UpdateBoFEoF();
}

// Sends the row, then overwrites ARow with the row the reply makes current. After a delete that is
// whichever row the server stands on now, or an initialised row if the block is empty.
void THLVRemoteCursor::RowCall(int32_t ACode, THLVCursorRow& ARow, bool AFlags, bool ASynchronize)
{
    Move(ACode, Name(), ASynchronize, [&](THLVMessageCodec& AOut) { ARow.Save(AOut.Stream(), AFlags, true); });
    LoadCachedRow(ARow);
    SeekFilteredRow(0);
}

// A read-only cursor is refused before anything is sent. No position goes with a new row, unlike
// Update and Delete. The result is true whenever the method returns; failures come as exceptions.
bool THLVRemoteCursor::Insert(THLVCursorRow& ANewRow)
{
    CheckReadOnly();
    RowCall(235, ANewRow, true, false);
    return true;
}

bool THLVRemoteCursor::Update(THLVCursorRow& AExistingRow)
{
    CheckReadOnly();
    RowCall(236, AExistingRow, true, true);
    return true;
}

bool THLVRemoteCursor::Delete(THLVCursorRow& AExistingRow)
{
    CheckReadOnly();
    RowCall(237, AExistingRow, false, true);
    return true;
}

// The base method prepares the row, then the server's copy is loaded over it. The reply is read
// without a state or rows block, so the cached position is untouched.
void THLVRemoteCursor::InitializeRow(THLVCursorRow& ANewRow)
{
    THLVCursor::InitializeRow(ANewRow);
    THLVRemoteCall call(Session(), 233);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    THLVMessageCodec& in = call.Execute(Name());
    ANewRow.Load(in.Stream(), in.From(20500), in.From(20700));
}

void THLVRemoteCursor::Cancel(THLVCursorRow& AExistingRow)
{
    THLVRemoteCall call(Session(), 238);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    AExistingRow.Save(call.Out().Stream(), false, true);
    call.Execute(Name());
}

// The server decides first: if it refuses, Execute throws and the base method is never reached.
// The inner block ends the call object before the base method runs. The retry settings are sent
// only to servers from 2.04 on.
void THLVRemoteCursor::LockRow(THLVCursorRow& ARowToLock, int32_t ARetryCount, int32_t AWaitTime)
{
    {
        THLVRemoteCall call(Session(), 230);
        int32_t handle = FServerHandle;
        call.Out().Field(handle);
        ARowToLock.Save(call.Out().Stream(), false, true);
        if (call.Out().From(20400)) {
            call.Out().Field(ARetryCount);
            call.Out().Field(AWaitTime);
        }
        call.Execute(Name() + u": " + IntegerToStr(ARowToLock.Number()));
    }
    THLVCursor::LockRow(ARowToLock, ARetryCount, AWaitTime);
}

void THLVRemoteCursor::UnlockRow(THLVCursorRow& ARowToUnlock)
{
    {
        THLVRemoteCall call(Session(), 231);
        int32_t handle = FServerHandle;
        call.Out().Field(handle);
        ARowToUnlock.Save(call.Out().Stream(), false, true);
        call.Execute(Name() + u": " + IntegerToStr(ARowToUnlock.Number()));
    }
    THLVCursor::UnlockRow(ARowToUnlock);
}

void THLVRemoteCursor::UnlockAllRows()
{
    {
        THLVRemoteCall call(Session(), 232);
        int32_t handle = FServerHandle;
        call.Out().Field(handle);
        call.Execute(Name());
    }
    THLVCursor::UnlockAllRows();
}

void THLVRemoteCursor::Flush()
{
    THLVRemoteCall call(Session(), rcFlushCursor);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    call.Execute(Name());
}

void THLVRemoteCursor::LoadBlob(int32_t ARowVersion, int32_t ABlockNumber, bool ACompressed,
                                THLVMemoryStream& AStream)
{
    THLVRemoteCall call(Session(), rcReadBlob);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    call.Out().Field(ARowVersion);
    call.Out().Field(ABlockNumber);
    call.Out().Field(ACompressed);
    THLVMessageCodec& in = call.Execute(Name());
    int32_t size = 0;
    in.Field(size);
    // Checked before the destination is resized, so a negative size, or one larger than the rest
    // of the reply, leaves AStream as it was.
    if (size < 0 || size > in.Stream().Available())
        RaiseInvalidRequest();
    AStream.SetSize(size);
    AStream.SetPosition(0);
    if (size > 0)
        AStream.Write(in.Stream().Memory() + in.Stream().GetPosition(), size);
    AStream.SetPosition(0);
}

String THLVRemoteCursor::GetCollationName(int32_t AID)
{
    return THLVEnvironment::Instance().GetCollationName(AID, CharacterSet());
}

// ---- Filters --------------------------------------------------------------------------------------------------------

THLVRemoteFilter& THLVRemoteCursor::FindFilter(int32_t AFilterHandle)
{
    // The cast gives null both for a handle the list does not know and for an object of another
    // type, so one test covers both.
    auto* filter = dynamic_cast<THLVRemoteFilter*>(FFilters.FindObject(AFilterHandle));
    if (filter == nullptr)
        RaiseFilterError(u"Filter not found");
    return *filter;
}

// Two handles are in play: the server's, kept in the filter object for requests, and the local
// one, returned to the caller and looked up by FindFilter. Until the list has taken the object,
// the unique_ptr frees it if something throws.
int32_t THLVRemoteCursor::CreateFilter(const String& AFilterExpression, bool ACaseInsensitiveMatch,
                                       bool ANoPartialMatch, bool AOptimizationCosts)
{
    THLVRemoteCall call(Session(), rcCreateFilter);
    int32_t handle = FServerHandle;
    String expression = AFilterExpression;
    call.Out().Field(handle);
    call.Out().Field(expression);
    call.Out().Field(ACaseInsensitiveMatch);
    call.Out().Field(ANoPartialMatch);
    call.Out().Field(AOptimizationCosts);
    int32_t serverHandle = 0;
    call.Execute(Name()).Field(serverHandle);
    auto filter = std::make_unique<THLVRemoteFilter>(serverHandle, AFilterExpression);
    FFilters.AddObject(filter.get(), false);
    return filter.release()->Handle();
}

void THLVRemoteCursor::FilterCall(int32_t ACode, int32_t AFilterHandle)
{
    // An unknown local handle fails before anything is sent.
    THLVRemoteFilter& filter = FindFilter(AFilterHandle);
    Move(
        ACode, Name(), true,
        [&](THLVMessageCodec& AOut) {
            int32_t serverHandle = filter.ServerHandle();
            AOut.Field(serverHandle);
        },
        [&](THLVMessageCodec&) {
            // Only a drop that the server accepted removes the filter here.
            if (ACode == rcDropFilter) {
                // Unlinked before deletion, so the list holds no dangling pointer. The reference
                // is dead from here on; the rest of Move and the seek do not use it.
                FFilters.RemoveObject(&filter, false);
                delete &filter;
            }
        });
    SeekFilteredRow(0);
}

void THLVRemoteCursor::DropFilter(int32_t AFilterHandle) { FilterCall(rcDropFilter, AFilterHandle); }
void THLVRemoteCursor::ActivateFilter(int32_t AFilterHandle) { FilterCall(rcActivateFilter, AFilterHandle); }
void THLVRemoteCursor::DeactivateFilter(int32_t AFilterHandle) { FilterCall(rcDeactivateFilter, AFilterHandle); }

// ---- Streams --------------------------------------------------------------------------------------------------------

void THLVRemoteCursor::LoadFromStream(THLVStream& ASourceStream, int64_t /*ABytesToLoad*/)
{
    // Sends everything from the stream's current position to its end; the byte count argument is
    // ignored. The limit is checked before the count is narrowed to 32 bits.
    const int64_t count = ASourceStream.GetSize() - ASourceStream.GetPosition();
    if (count < 0 || count > HLVDefaultMaxFrameSize)
        RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR, {Name(), u"The stream is too large to load"});
    Move(240, Name(), true, [&](THLVMessageCodec& AOut) {
        int32_t size = static_cast<int32_t>(count);
        AOut.Field(size);
        TBytes bytes(static_cast<size_t>(size));
        if (size > 0)
            ASourceStream.Read(bytes.data(), size);
        AOut.Stream().Write(bytes.data(), size);
    });
    SeekFilteredRow(0);
}

void THLVRemoteCursor::SaveToStream(THLVStream& ADestinationStream, bool /*AWriteSize*/)
{
    Move(
        241, Name(), true,
        nullptr,
        [&](THLVMessageCodec& AIn) {
            int32_t size = 0;
            AIn.Field(size);
            if (size < 0 || size > AIn.Stream().Available())
                RaiseInvalidRequest();
            if (size > 0)
                ADestinationStream.Write(AIn.Stream().Memory() + AIn.Stream().GetPosition(), size);
            // The data was copied straight from the reply's memory, which does not move the read
            // position. Without this skip ReadCursorState would take data bytes for the state
            // block: 300 bytes starting at position 24 move it to 324.
            AIn.Stream().SetPosition(AIn.Stream().GetPosition() + size);
        });
    SeekFilteredRow(0);
}

} // namespace hlv
