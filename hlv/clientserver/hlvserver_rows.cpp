// The engine server's cursor requests that carry rows and values: positioning by row values, locate, find and
// ranges (the values are read into objects of their own, typed by the cursor's columns and active index), row locks
// and row changes (the client's row is read into the cursor's synchronize row), and the bulk transfers (cursor
// streams, cached updates, text import and export).
#include "hlv/clientserver/hlvserver.h"
#include "hlv/db/cursor/hlvlocalcache.h"
#include "hlv/db/cursor/hlvlocalcursor.h"

namespace hlv {

void THLVServerThread::WithRowHooks(THLVServerUserSessionManager& ASession, const std::function<void()>& AOperation)
{
    // A row change reports its progress, status and log messages to the client whatever the client asked.
    InstallHooks(ASession, true, true, true, false);
    try {
        AOperation();
    } catch (...) {
        RemoveHooks(ASession);
        throw;
    }
    RemoveHooks(ASession);
}

bool THLVServerThread::HandleCursorRows(THLVMessageCodec& AIn, THLVServerUserSessionManager& ASession,
                                        THLVServerCursor& AEntry, int32_t ACode, TCursorReply& AReply)
{
    THLVCursor& cursor = *AEntry.Cursor;
    THLVCursorRow& row = *AEntry.SynchronizeRow;
    const bool rowBlobs = RowRecordHasBlobs(FClientVersion);
    switch (ACode) {
        case rcSetToRowValues:
            row.Values().Load(AIn.Stream(), false);
            AIn.Field(FRowsToRead);
            cursor.SetToRowValues(row.Values());
            return true;
        case rcLocateRow: {
            THLVMappedCursorColumns columns(&cursor);
            AIn.Columns(columns);
            THLVContainedCursorColumnValues values(&columns);
            AIn.Values(values);
            THLVLocateOptions options;
            options.Transfer(AIn);
            Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            AReply.Found = cursor.Locate(columns, values, options.PartialLength, options.CaseInsensitive);
            AReply.WithFound = true;
            return true;
        }
        case rcFindRowByKey: {
            THLVContainedCursorKeyValues key(&cursor);
            AIn.Values(key);
            THLVFindOptions options;
            options.Transfer(AIn);
            Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            AReply.Found = cursor.Find(key, options.NearestMatch, options.CaseInsensitive);
            AReply.WithFound = true;
            return true;
        }
        case rcSetRange: {
            THLVContainedCursorKeyValues start(&cursor);
            THLVContainedCursorKeyValues end(&cursor);
            AIn.Values(start);
            AIn.Values(end);
            Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            cursor.SetRange(start, end);
            return true;
        }
        case rcLockRow: {
            AIn.Row(row, false, rowBlobs);
            THLVLockRowOptions options;
            options.Transfer(AIn);
            cursor.LockRow(row, options.RetryCount, options.WaitTime);
            AReply.NoState = true;
            return true;
        }
        case rcUnlockRow:
            AIn.Row(row, false, rowBlobs);
            cursor.UnlockRow(row);
            AReply.NoState = true;
            return true;
        case rcUnlockAllRows:
            cursor.UnlockAllRows();
            AReply.NoState = true;
            return true;
        case rcInitializeRow:
            cursor.InitializeRow(row);
            AReply.NoState = true;
            AReply.Prefix = [&row](THLVMessageCodec& AOut) { AOut.Row(row, AOut.From(20500), AOut.From(20700)); };
            return true;
        case rcGetCurrentRow:
            AIn.Row(row, false, rowBlobs);
            Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            AReply.FirstRowLock = true;
            return true;
        case rcInsertRow:
        case rcUpdateRow:
            AIn.Row(row, true, true);
            if (ACode == rcUpdateRow)
                Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            WithRowHooks(ASession, [&] {
                if (ACode == rcInsertRow)
                    cursor.Insert(row);
                else
                    cursor.Update(row);
            });
            return true;
        case rcDeleteRow:
            AIn.Row(row, false, rowBlobs);
            Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            WithRowHooks(ASession, [&] { cursor.Delete(row); });
            return true;
        case rcCancelRow:
            AIn.Row(row, false, rowBlobs);
            cursor.Cancel(row);
            AReply.NoState = true;
            return true;
        case rcLoadFromStream: {
            int32_t count = 0;
            AIn.Field(count);
            if (count < 0 || count > AIn.Stream().Available())
                RaiseInvalidRequest();
            // Read straight from the request; the fields after the bytes are read from where they end.
            const int64_t end = AIn.Stream().Position() + count;
            cursor.LoadFromStream(AIn.Stream(), count);
            AIn.Stream().SetPosition(end);
            Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            return true;
        }
        case rcSaveToStream:
            Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            // Written straight into the reply, before the state and the rows. The rows block takes at most half the
            // largest frame, so the saved rows may take the other half; more is refused before anything is sent.
            AReply.Prefix = [this, &cursor](THLVMessageCodec& AOut) {
                cursor.SaveToStream(AOut.Stream(), true);
                if (AOut.Stream().Size() > FEngineManager->MaxFrameSize / 2 - HLVCommsHeaderSize - 1024)
                    RaiseError(HLVErrorInvalidRequest, u"The cursor's rows are larger than the largest frame (%s bytes)",
                               {IntegerToStr(FEngineManager->MaxFrameSize)});
            };
            return true;
        case rcApplyCachedUpdates:
        case rcApplyCachedUpdatesOnce: {
            int64_t applyID = 0;
            if (ACode == rcApplyCachedUpdatesOnce)
                AIn.Field(applyID);
            THLVApplyOptions options;
            options.Transfer(AIn);
            int32_t size = 0;
            AIn.Field(size);
            auto* local = dynamic_cast<THLVLocalCursor*>(&cursor);
            if (local == nullptr || size < 0 || size > AIn.Stream().Available())
                RaiseInvalidRequest();
            const int64_t end = AIn.Stream().Position() + size;
            if (const THLVApplyOutcome* outcome = applyID != 0 ? ASession.FindApplyOutcome(applyID) : nullptr) {
                // Sent again after its reply was lost: answered as the first run was, nothing applied again.
                if (outcome->ErrorCode != 0)
                    throw EHLVException(outcome->ErrorCode, outcome->Message, outcome->Line, outcome->Column);
            } else {
                THLVLoadUpdatesFlags flags;
                flags.MergeDuplicateInserts = options.MergeDuplicateInserts;
                flags.IgnoreMissingUpdates = options.IgnoreMissingUpdates;
                flags.InsertMissingUpdates = options.InsertMissingUpdates;
                try {
                    LoadCachedUpdates(*local, AIn.Stream(), size, flags);
                } catch (const EHLVAbortException&) {
                    // Stopped before its end: nothing was applied, and a repeat applies the changes.
                    throw;
                } catch (const std::exception& e) {
                    // Refused and rolled back: a repeat is refused the same way.
                    if (applyID != 0)
                        ASession.RememberApplyOutcome(THLVApplyOutcome::Of(applyID, e));
                    throw;
                }
                if (applyID != 0) {
                    THLVApplyOutcome applied;
                    applied.ID = applyID;
                    ASession.RememberApplyOutcome(applied);
                }
            }
            AIn.Stream().SetPosition(end);
            Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            return true;
        }
        case rcImportFromFile:
        case rcExportToFile: {
            THLVTransferRequest transfer;
            transfer.Transfer(AIn);
            // The file is one of the store's own files.
            CheckStoreFileName(transfer.FileName);
            const THLVTextTransferOptions& o = transfer.Options;
            if (ACode == rcImportFromFile)
                cursor.Import(transfer.FileName, transfer.StoreName, o.Columns, o.Format, o.Encoding, o.DelimiterChar,
                              o.QuoteChar, o.DateFormat, o.TimeFormat, o.AMText, o.PMText, o.DecimalChar, o.TrueText,
                              o.FalseText, o.Headers, o.MaxRows);
            else
                cursor.Export(transfer.FileName, transfer.StoreName, o.Columns, o.Format, o.Encoding, o.DelimiterChar,
                              o.QuoteChar, o.DateFormat, o.TimeFormat, o.AMText, o.PMText, o.DecimalChar, o.TrueText,
                              o.FalseText, o.Headers, o.MaxRows);
            Synchronize(AIn, AEntry);
            AIn.Field(FRowsToRead);
            return true;
        }
        default:
            return false;
    }
}

} // namespace hlv
