// The codec of the engine's client/server messages.
#include "hlv/clientserver/hlvcsmsg.h"

#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvparam.h"

namespace hlv {

// Turns the protocol's messages into body bytes and back. Each message's Transfer hands its fields
// one by one to a THLVMessageCodec, which writes or reads at the stream's position by the
// direction fixed when it was built, so the sequence of calls is the wire layout itself. Some
// fields are gated by the peer version the codec holds; the connect and reconnect requests set it
// from their own first field, while other gated messages need it set beforehand. Counts and names
// that break their bounds end in RaiseInvalidRequest, which throws and so never returns to the
// check that called it.
void RaiseInvalidRequest()
{
    throw EHLVException(HLVErrorInvalidRequest, HLVMsgInvalidRequest);
}

// The length is counted in UTF-16 units, 1 to 255. Only the exact names "." and ".." are refused,
// so "a..b" passes, and so do wildcards, because masks come through here too.
void CheckStoreFileName(const String& AName)
{
    if (AName.empty() || AName == u"." || AName == u".." || AName.size() > 255)
        RaiseInvalidRequest();
    for (char16_t c : AName)
        if (c == u'/' || c == u'\\' || c < 32 || c == 127)
            RaiseInvalidRequest();
}

void THLVMessageCodec::NeedBytes(int64_t ACount)
{
    // The sign needs its own test: a negative count would pass the comparison with Available and
    // then turn into a huge size_t in the resize in Bytes.
    if (ACount < 0 || ACount > FStream.Available())
        RaiseInvalidRequest();
}

void THLVMessageCodec::Field(uint8_t& AValue)
{
    if (FWriting)
        FStream.WriteByte(AValue);
    else
        AValue = FStream.ReadByte();
}

void THLVMessageCodec::Field(bool& AValue)
{
    if (FWriting)
        FStream.WriteBoolean(AValue);
    else
        AValue = FStream.ReadBoolean();
}

void THLVMessageCodec::Field(int32_t& AValue)
{
    if (FWriting)
        FStream.WriteInteger(AValue);
    else
        AValue = FStream.ReadInteger();
}

void THLVMessageCodec::Field(uint32_t& AValue)
{
    if (FWriting)
        FStream.WriteTHLVLongWord(AValue);
    else
        AValue = FStream.ReadLongWord();
}

void THLVMessageCodec::Field(int64_t& AValue)
{
    if (FWriting)
        FStream.WriteLargeInt(AValue);
    else
        AValue = FStream.ReadLargeInt();
}

void THLVMessageCodec::Field(double& AValue)
{
    if (FWriting)
        FStream.WriteDouble(AValue);
    else
        AValue = FStream.ReadDouble();
}

void THLVMessageCodec::Field(Currency& AValue)
{
    if (FWriting)
        FStream.WriteCurrency(AValue);
    else
        AValue = FStream.ReadCurrency();
}

void THLVMessageCodec::Field(String& AValue)
{
    if (FWriting)
        FStream.WriteString(AValue);
    else {
        // Cleared first so that the field cannot keep its previous text, however little the body
        // still holds.
        AValue.clear();
        FStream.ReadString(AValue);
    }
}

// Peeks at the count, checks it, then rewinds and lets ReadString do the real read. The limit
// binds the reader only; a writer sends the text at its full length.
void THLVMessageCodec::Field(String& AValue, int32_t AMaxLength)
{
    if (FWriting) {
        FStream.WriteString(AValue);
        return;
    }
    const int64_t start = FStream.Position();
    const int32_t count = FStream.ReadInteger();
    // Characters take two bytes in character set 1 and one otherwise. The 64-bit width also makes
    // the product below 64-bit, so a large count cannot overflow it: 40 characters at width 2 need
    // 80 bytes left after the count.
    const int64_t width = FStream.CharacterSet() == 1 ? 2 : 1;
    if (count < 0 || count > AMaxLength || count * width > FStream.Available())
        RaiseInvalidRequest();
    // Back to the count, because ReadString reads it again itself.
    FStream.SetPosition(start);
    AValue.clear();
    FStream.ReadString(AValue);
}

void THLVMessageCodec::Field(char16_t& AValue)
{
    if (FWriting)
        FStream.WriteChar(AValue);
    else
        AValue = FStream.ReadChar();
}

void THLVMessageCodec::Bytes(TBytes& AValue, int32_t AMaxCount)
{
    if (FWriting) {
        FStream.WriteInteger(static_cast<int32_t>(AValue.size()));
        if (!AValue.empty())
            FStream.Write(AValue.data(), static_cast<int64_t>(AValue.size()));
        return;
    }
    const int32_t count = FStream.ReadInteger();
    // Both checks must come before the resize, so that memory is allocated only for bytes the body
    // really holds. This one applies the caller's limit; NeedBytes refuses a negative count or one
    // past the end.
    if (count > AMaxCount)
        RaiseInvalidRequest();
    NeedBytes(count);
    AValue.resize(static_cast<size_t>(count));
    if (count > 0)
        FStream.Read(AValue.data(), count);
}

void THLVMessageCodec::Params(THLVParamValues& AValue)
{
    if (FWriting)
        AValue.Save(FStream);
    else
        AValue.Load(FStream);
}

void THLVMessageCodec::OutputParams(THLVParamValues& AValue)
{
    if (FWriting)
        AValue.SaveOutputParams(FStream);
    else
        AValue.LoadOutputParams(FStream);
}

void THLVMessageCodec::Values(THLVValues& AValue)
{
    if (FWriting)
        AValue.Save(FStream);
    else
        AValue.Load(FStream);
}

// A reader gets both flags from its caller, not from the codec, so the two ends must settle on the
// same values or the fields after the row are read from the wrong place.
void THLVMessageCodec::Row(THLVCursorRow& AValue, bool AModifiedFlags, bool ABlobs)
{
    if (FWriting)
        AValue.Save(FStream, AModifiedFlags, ABlobs);
    else
        AValue.Load(FStream, AModifiedFlags, ABlobs);
}

void THLVMessageCodec::Columns(THLVMappedCursorColumns& AValue)
{
    if (FWriting)
        AValue.Save(FStream, false);
    else
        AValue.Load(FStream);
}

// ---- Messages -------------------------------------------------------------------------------------------------------

void THLVConnectRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(ClientVersion);
    // The gates of the settings follow the version this very request carries.
    ACodec.SetPeerVersion(ClientVersion);
    ACodec.Field(ClientBuild);
    ACodec.Field(ClientType);
    ACodec.Field(Encrypted);
    ACodec.Field(ProcessName);
    ACodec.Field(SessionName);
    ACodec.Field(SessionDescription);
    ACodec.Field(ThreadID);
    ACodec.Field(KeepTablesOpen);
    ACodec.Field(RowLockProtocol);
    ACodec.Field(RowLockRetries);
    ACodec.Field(RowLockWait);
    ACodec.Field(DetectRowChanges);
    ACodec.Field(FlushWrites);
    ACodec.Field(ProgressInterval);
    // Skipped fields keep the values the struct already had. A 2.16 client (21600) passes this
    // gate but not the one at 22800, so it sends ODBCVersion and neither cache size.
    if (ACodec.From(20100))
        ACodec.Field(ODBCVersion);
    if (ACodec.From(22800)) {
        ACodec.Field(StatementCacheSize);
        ACodec.Field(ProcedureCacheSize);
    }
}

void THLVConnectReply::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(ServerVersion);
    ACodec.Field(ServerBuild);
    ACodec.Field(ServerType);
    ACodec.Field(SessionHandle);
    // The reply does not set the peer version from ServerVersion; the codec must already hold the
    // client's, on both ends.
    if (ACodec.From(21600))
        ACodec.Field(SessionUniqueID);
}

void THLVLoginRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(UserName, HLVMaxLoginNameLength);
    ACodec.Field(Password, HLVMaxLoginNameLength);
}

void THLVReconnectRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(ClientVersion);
    // Must come before the From test below, which would otherwise judge SessionUniqueID by the
    // version the codec was built with.
    ACodec.SetPeerVersion(ClientVersion);
    ACodec.Field(ClientBuild);
    ACodec.Field(ClientType);
    ACodec.Field(Encrypted);
    ACodec.Field(ProcessName);
    ACodec.Field(SessionName);
    ACodec.Field(ThreadID);
    ACodec.Field(SessionHandle);
    if (ACodec.From(21600))
        ACodec.Field(SessionUniqueID);
}

// ACode is not part of this body, so a reader must know the reply's code beforehand and pass the
// same one as the writer; otherwise the two disagree on whether a position follows.
void THLVErrorReply::Transfer(THLVMessageCodec& ACodec, int32_t ACode)
{
    ACodec.Field(Message);
    const bool messageOnly = ACode == HLVErrorInvalidRequest || ACode == HLVErrorAddressBlocked ||
                             ACode == HLVErrorEncryptionRequired || ACode == HLVErrorSessionGone;
    if (!messageOnly && ACodec.From(10900)) {
        ACodec.Field(Line);
        ACodec.Field(Column);
    } else if (!ACodec.Writing()) {
        // Reached by a reader when no position travels; without the reset a reused struct would
        // report the previous error's line and column.
        Line = 0;
        Column = 0;
    }
}

void THLVRowLockingRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(RowLockProtocol);
    ACodec.Field(RowLockRetries);
    ACodec.Field(RowLockWait);
    ACodec.Field(DetectRowChanges);
}

void THLVOpenRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(Name);
    ACodec.Field(LockType);
}

void THLVOpenTableRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(DatabaseHandle);
    ACodec.Field(SchemaName);
    ACodec.Field(TableName);
    ACodec.Field(OpenReadOnly);
    ACodec.Field(OpenExclusive);
}

void THLVPrepareRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(DatabaseHandle);
    ACodec.Field(Text);
}

void THLVExecuteStatementRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(StatementHandle);
    ACodec.Field(WantLiveResult);
    ACodec.Field(WantConstrained);
    ACodec.Field(WantExecutionPlan);
    // Keeps its place in the layout: leaving it out would shift the three flags that follow.
    ACodec.Field(Reserved);
    ACodec.Field(WantProgress);
    ACodec.Field(WantStatusMessages);
    ACodec.Field(WantLogMessages);
}

void THLVExecuteStatementReply::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(LiveResult);
    ACodec.Field(ExecutionPlan);
    ACodec.Field(AffectedRowCount);
    ACodec.Field(ElapsedTime);
    if (ACodec.From(20800))
        ACodec.Field(StmtResult);
}

void THLVExecuteRoutineRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(Handle);
    // For a peer before 1.02 only the handle travels and the flags keep their values, false in a
    // fresh struct.
    if (ACodec.From(10200)) {
        ACodec.Field(WantProgress);
        ACodec.Field(WantStatusMessages);
        ACodec.Field(WantLogMessages);
    }
}

void THLVSynchronizeFlags::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(BOF);
    ACodec.Field(EOF_);
}

void THLVCursorState::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(ActiveIndex);
    ACodec.Field(FiltersInEffect);
    ACodec.Field(FilterExecutionTime);
    ACodec.Field(RangeInEffect);
    ACodec.Field(RowCount);
    ACodec.Field(TotalRowCount);
}

void THLVRowsBlock::Transfer(THLVMessageCodec& ACodec, int32_t AMaxRowsSize)
{
    ACodec.Field(BOF);
    ACodec.Field(EOF_);
    // AMaxRowsSize is enforced only when reading; the writer's block goes out whatever its size.
    ACodec.Bytes(Rows, AMaxRowsSize);
    ACodec.Field(CurrentEntry);
}

void THLVLocateOptions::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(PartialLength);
    ACodec.Field(CaseInsensitive);
}

void THLVFindOptions::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(NearestMatch);
    ACodec.Field(CaseInsensitive);
}

void THLVLockRowOptions::Transfer(THLVMessageCodec& ACodec)
{
    if (ACodec.From(20400)) {
        ACodec.Field(RetryCount);
        ACodec.Field(WaitTime);
    }
}

void THLVApplyOptions::Transfer(THLVMessageCodec& ACodec)
{
    // The older layout is not a prefix of the newer one. The first flag is IgnoreMissingUpdates
    // for a 2.28 peer but MergeDuplicateInserts for a 2.29 peer, so a wrong peer version gives the
    // flag another meaning instead of failing.
    if (ACodec.From(22900)) {
        ACodec.Field(MergeDuplicateInserts);
        ACodec.Field(IgnoreMissingUpdates);
        ACodec.Field(InsertMissingUpdates);
    } else
        ACodec.Field(IgnoreMissingUpdates);
}

void THLVTransferRequest::Transfer(THLVMessageCodec& ACodec)
{
    ACodec.Field(FileName);
    ACodec.Field(StoreName);
    // Holds the real number of columns for a writer; a reader overwrites it with the received
    // count.
    int32_t count = static_cast<int32_t>(Options.Columns.size());
    ACodec.Field(count);
    // The count is checked before the list is sized: with 10 bytes left, 10 / 4 allows at most 2
    // names, and a count of 3 raises 1103.
    if (!ACodec.Writing()) {
        // Each name takes at least its 4-byte count.
        if (count < 0 || count > ACodec.Stream().Available() / 4)
            RaiseInvalidRequest();
        // Replaces any earlier columns with empty strings, one per expected name, so that the loop
        // below can serve both directions.
        Options.Columns.assign(static_cast<size_t>(count), String());
    }
    for (String& column : Options.Columns)
        ACodec.Field(column);
    ACodec.Field(Options.Format);
    ACodec.Field(Options.Encoding);
    ACodec.Field(Options.DelimiterChar);
    ACodec.Field(Options.QuoteChar);
    ACodec.Field(Options.DateFormat);
    ACodec.Field(Options.TimeFormat);
    ACodec.Field(Options.AMText);
    ACodec.Field(Options.PMText);
    ACodec.Field(Options.DecimalChar);
    ACodec.Field(Options.TrueText);
    ACodec.Field(Options.FalseText);
    ACodec.Field(Options.Headers);
    ACodec.Field(Options.MaxRows);
}

void THLVLoginCallback::Transfer(THLVMessageCodec& ACodec, bool AAnswer)
{
    // The body does not say which form it has, so both ends must pass the same AAnswer. Without it
    // Handled is left untouched and UserName comes first.
    if (AAnswer)
        ACodec.Field(Handled);
    ACodec.Field(UserName);
    ACodec.Field(Password);
    ACodec.Field(Continue);
}

} // namespace hlv
