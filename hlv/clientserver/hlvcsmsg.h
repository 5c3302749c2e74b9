// The message level of the engine's client/server protocol: the request and reply codes, and one codec per
// message that writes and reads it (the same description of the fields serves both directions, so the client and
// the server cannot drift apart). Fields travel in the order of each message's Transfer; a field added by a later
// protocol version travels only when the peer's version allows it (From).
#pragma once

#include <cstdint>
#include <string>

#include "hlv/common/hlvstream.h"
#include "hlv/db/cursor/hlvlocalcursor_text.h"

namespace hlv {

class THLVColumns;
class THLVCursorColumns;
class THLVCursorIndexes;
class THLVCursorRow;
class THLVMappedCursorColumns;
class THLVParamValues;
class THLVValues;

// ---- Codes ----------------------------------------------------------------------------------------------------------

enum THLVRequestCode : int32_t {
    rcConnectSession = 2,
    rcLoginToSession = 3,
    rcLogoutFromSession = 4,
    rcReconnectSession = 5,
    rcSetSessionRowLocking = 8,
    rcOpenDatabase = 33,
    rcCloseDatabase = 34,
    rcOpenStore = 38,
    rcCloseStore = 39,
    rcStartTransaction = 40,
    rcCommitTransaction = 41,
    rcRollbackTransaction = 42,
    rcOpenTable = 123,
    rcRefreshCursor = 180,
    rcFlushCursor = 181,
    rcEmptyCursor = 183,
    rcFreeCursor = 184,
    rcReadBlob = 190,
    rcSetActiveIndex = 200,
    rcFirstRow = 210,
    rcLastRow = 211,
    rcNextRow = 212,
    rcPriorRow = 213,
    rcSetToSequenceNumber = 214,
    rcSetToRowNumber = 215,
    rcSetToRowValues = 216,
    rcSetToBookmark = 217,
    rcLocateRow = 218,
    rcFindRowByKey = 219,
    rcSetRange = 220,
    rcCancelRange = 221,
    rcCreateFilter = 222,
    rcDropFilter = 223,
    rcActivateFilter = 224,
    rcDeactivateFilter = 225,
    rcLockRow = 230,
    rcUnlockRow = 231,
    rcUnlockAllRows = 232,
    rcInitializeRow = 233,
    rcGetCurrentRow = 234,
    rcInsertRow = 235,
    rcUpdateRow = 236,
    rcDeleteRow = 237,
    rcCancelRow = 238,
    rcLoadFromStream = 240,
    rcSaveToStream = 241,
    rcApplyCachedUpdates = 243,
    rcImportFromFile = 245,
    rcExportToFile = 246,
    // 243 with an identifier Int64 of the apply after the cursor handle: the server remembers the outcome of the last
    // identifiers of the session and answers one sent again (its reply was lost) with that outcome, not a second
    // apply.
    rcApplyCachedUpdatesOnce = 247,
    rcPrepareStatement = 250,
    rcExecuteStatement = 251,
    rcFreeStatement = 252,
    rcFreeCachedStatements = 253,
    rcPrepareProcedure = 260,
    rcExecuteProcedure = 261,
    rcFreeProcedure = 262,
    rcFreeCachedProcedures = 263,
    rcGetServerName = 300,
    rcGetServerDescription = 301,
    rcGetServerDateTime = 303,
    rcGetServerUTCDateTime = 304,
    rcPrepareScript = 360,
    rcExecuteScript = 361,
    rcFreeScript = 362,
    // The script debugger.
    rcDebugScript = 363,
    rcGetScriptCursor = 364,
    rcSetScriptBreakpoint = 365,
    rcScriptBreakpoint = 366,
    rcRemoveScriptBreakpoint = 367,
    rcPauseScript = 368,
    rcStepOverScript = 369,
    rcStepIntoScript = 370,
    rcResumeScript = 371,
    rcStopScript = 372,
    rcGetScriptVariableNames = 373,
    rcGetScriptVariableData = 374,
    rcListStoreFiles = 401,
    rcBeginReadFile = 402,
    rcReadFile = 403,
    rcCancelReadFile = 404,
    rcEndReadFile = 405,
    rcBeginWriteFile = 406,
    rcWriteFile = 407,
    rcCancelWriteFile = 408,
    rcEndWriteFile = 409,
    rcCopyFile = 410,
    rcRenameFile = 411,
    rcDeleteFile = 412,
    rcPingServer = 800,
    rcUserFunction = 10000,
    // Callbacks of the server while a request runs, and the client's answers.
    rcLoginCallback = 9000,
    rcProgressCallback = 9001,
    rcStatusCallback = 9002,
    rcLogCallback = 9003,
    rcDebugNotificationCallback = 9004,
    rcDebugCompletionCallback = 9005,
    rcLoginCallbackResponse = 9998,
    rcGeneralCallbackResponse = 9999,
};

// Protocol versions as Currency values (2.36 travels as 23600).
constexpr int64_t HLVProtocolVersion = 23600;
constexpr int32_t HLVProtocolBuild = 1;
constexpr const char16_t* HLVServerType = u"HLVBRANTOLE";
constexpr const char16_t* HLVClientType = u"HLVBRANTOLE";
inline Currency ProtocolVersion(int64_t AScaled) { return Currency(AScaled); }

// The longest user name and password a login may carry.
constexpr int32_t HLVMaxLoginNameLength = 40;
// The most bytes one Read File request may ask for.
constexpr int32_t HLVMaxReadFileBytes = 65536;

// Engine-server error codes of the protocol.
constexpr int32_t HLVErrorConnectionLost = 1102;
constexpr int32_t HLVErrorInvalidRequest = 1103;
constexpr int32_t HLVErrorAddressBlocked = 1104;
constexpr int32_t HLVErrorEncryptionRequired = 1105;
constexpr int32_t HLVErrorSessionGone = 1107;
constexpr int32_t HLVErrorCannotDisconnectCurrent = 1108;
constexpr const char16_t* HLVMsgInvalidRequest = u"An invalid or unknown request was sent to the server";
constexpr const char16_t* HLVMsgEncryptionRequired = u"An encrypted connection is required";

// ---- Codec ----------------------------------------------------------------------------------------------------------

// Writes or reads the fields of one message body at the stream's position. Reading is bounded by the body: a
// field past its end reads as 0, False or empty; counts are checked against the bytes left and the limit of
// their destination before anything is allocated (a count that breaks them raises 1103, so a bad request is an
// error reply).
class THLVMessageCodec {
public:
    THLVMessageCodec(THLVMemoryStream& AStream, bool AWriting, Currency APeerVersion)
        : FStream(AStream), FWriting(AWriting), FPeerVersion(APeerVersion)
    {
    }

    bool Writing() const { return FWriting; }
    THLVMemoryStream& Stream() { return FStream; }
    Currency PeerVersion() const { return FPeerVersion; }
    void SetPeerVersion(Currency AValue) { FPeerVersion = AValue; }
    // The peer's version is at least AScaled (a field of that version travels).
    bool From(int64_t AScaled) const { return FPeerVersion.Scaled >= AScaled; }

    void Field(uint8_t& AValue);
    void Field(bool& AValue);
    void Field(int32_t& AValue);
    void Field(uint32_t& AValue);
    void Field(int64_t& AValue);
    void Field(double& AValue);
    void Field(Currency& AValue);
    void Field(String& AValue);
    // A string of at most AMaxLength characters; a longer count raises 1103 without reading the characters.
    void Field(String& AValue, int32_t AMaxLength);
    void Field(char16_t& AValue);
    // Int32 count, then the bytes; a count above AMaxCount or beyond the body raises 1103.
    void Bytes(TBytes& AValue, int32_t AMaxCount);
    // The parameter list saved whole, or only its output parameters.
    void Params(THLVParamValues& AValue);
    void OutputParams(THLVParamValues& AValue);
    // A value list in its saved form (key values with their row ID); the reader's list types the values.
    void Values(THLVValues& AValue);
    // A row record: the 17-byte header and the column area, then the modified flags and the BLOB section when asked.
    void Row(THLVCursorRow& AValue, bool AModifiedFlags, bool ABlobs);
    // A mapped column list: Int32 count, then each column's position in the cursor's columns.
    void Columns(THLVMappedCursorColumns& AValue);

private:
    THLVMemoryStream& FStream;
    bool FWriting;
    Currency FPeerVersion;

    // Raises 1103 unless ACount bytes are left in the body.
    void NeedBytes(int64_t ACount);
};

// The most bytes one Write File request may carry.
constexpr int32_t HLVMaxWriteFileBytes = 1 << 20;

// A store file name or mask from the wire: a plain name inside the store's folder (no folder separators, not "."
// or "..", no control characters); anything else raises 1103.
void CheckStoreFileName(const String& AName);

// 1103 with its text.
[[noreturn]] void RaiseInvalidRequest();

// ---- Messages -------------------------------------------------------------------------------------------------------

// Who the client is: the fields that the connect and reconnect requests share.
struct THLVClientIdentity {
    Currency ClientVersion = ProtocolVersion(HLVProtocolVersion);
    int32_t ClientBuild = HLVProtocolBuild;
    String ClientType = HLVClientType;
    bool Encrypted = false;
    String ProcessName;
    String SessionName;
    int32_t ThreadID = 0;
};

// 2 "Connect Session". The settings' gates follow the client version that the message itself carries.
struct THLVConnectRequest : THLVClientIdentity {
    String SessionDescription;
    bool KeepTablesOpen = false;
    uint8_t RowLockProtocol = 0;
    int32_t RowLockRetries = 15;
    int32_t RowLockWait = 100;
    bool DetectRowChanges = false;
    bool FlushWrites = false;
    uint32_t ProgressInterval = 1000;
    int32_t ODBCVersion = 0;
    int32_t StatementCacheSize = 0;
    int32_t ProcedureCacheSize = 0;
    void Transfer(THLVMessageCodec& ACodec);
};

struct THLVConnectReply {
    Currency ServerVersion = ProtocolVersion(HLVProtocolVersion);
    int32_t ServerBuild = HLVProtocolBuild;
    String ServerType = HLVServerType;
    int32_t SessionHandle = 0;
    // From 2.16 (the client's version).
    String SessionUniqueID;
    void Transfer(THLVMessageCodec& ACodec);
};

// 3 "Login to Session" (always encrypted). The reader keeps both texts within HLVMaxLoginNameLength.
struct THLVLoginRequest {
    String UserName;
    String Password;
    void Transfer(THLVMessageCodec& ACodec);
};

// 5 "Reconnect Session".
struct THLVReconnectRequest : THLVClientIdentity {
    int32_t SessionHandle = 0;
    // From 2.16.
    String SessionUniqueID;
    void Transfer(THLVMessageCodec& ACodec);
};

// The body of every reply whose code is not 0. Line and column travel to peers from 1.09, except after the
// handshake codes 1103, 1104, 1105 and 1107, which carry the message alone.
struct THLVErrorReply {
    String Message;
    int32_t Line = 0;
    int32_t Column = 0;
    void Transfer(THLVMessageCodec& ACodec, int32_t ACode);
};

// 33 "Open Database", 38 "Open Store": a name and a lock type; the reply is the handle.
struct THLVOpenRequest {
    String Name;
    uint8_t LockType = 1;
    void Transfer(THLVMessageCodec& ACodec);
};

// 8 "Set Session Row Locking Parameters".
struct THLVRowLockingRequest {
    uint8_t RowLockProtocol = 0;
    int32_t RowLockRetries = 15;
    int32_t RowLockWait = 100;
    bool DetectRowChanges = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// A reply or request of one Int32 (a handle, a count, a flag as Int32).
struct THLVHandleMessage {
    int32_t Handle = 0;
    void Transfer(THLVMessageCodec& ACodec) { ACodec.Field(Handle); }
};

// 123 "Open Table".
struct THLVOpenTableRequest {
    int32_t DatabaseHandle = 0;
    String SchemaName;
    String TableName;
    bool OpenReadOnly = false;
    bool OpenExclusive = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// 250 "Prepare Statement", 260 "Prepare Procedure", 360 "Prepare Script": database handle and text.
struct THLVPrepareRequest {
    int32_t DatabaseHandle = 0;
    String Text;
    void Transfer(THLVMessageCodec& ACodec);
};

// 251 "Execute Statement" up to (not including) the parameter values.
struct THLVExecuteStatementRequest {
    int32_t StatementHandle = 0;
    bool WantLiveResult = true;
    bool WantConstrained = false;
    bool WantExecutionPlan = false;
    int32_t Reserved = 0;
    bool WantProgress = false;
    bool WantStatusMessages = false;
    bool WantLogMessages = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// 251's reply after the output parameters, up to (not including) the cursor description.
struct THLVExecuteStatementReply {
    bool LiveResult = false;
    String ExecutionPlan;
    int32_t AffectedRowCount = 0;
    int32_t ElapsedTime = 0;
    // From 2.08.
    bool StmtResult = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// 261 "Execute Procedure", 361 "Execute Script" up to the parameter values.
struct THLVExecuteRoutineRequest {
    int32_t Handle = 0;
    bool WantProgress = false;
    bool WantStatusMessages = false;
    bool WantLogMessages = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// Where the client's cursor stands: its bookmark values are sent as saved key values (read by the server into the
// cursor's own bookmark object), then BOF and EOF.
struct THLVSynchronizeFlags {
    bool BOF = false;
    bool EOF_ = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// The cursor state block.
struct THLVCursorState {
    int32_t ActiveIndex = 0;
    bool FiltersInEffect = false;
    double FilterExecutionTime = 0;
    bool RangeInEffect = false;
    int32_t RowCount = 0;
    int32_t TotalRowCount = 0;
    void Transfer(THLVMessageCodec& ACodec);
};

// The rows block: BOF and EOF as they were before the rows were read, the entries (Int32 row number, row record;
// every entry RowsetRowSize + 4 bytes) and the byte offset of the current row's entry.
struct THLVRowsBlock {
    bool BOF = false;
    bool EOF_ = false;
    TBytes Rows;
    int32_t CurrentEntry = 0;
    void Transfer(THLVMessageCodec& ACodec, int32_t AMaxRowsSize);
};

// A row record that a client sends without modified flags (lock, unlock, current row, delete, cancel) carries the
// BLOB section except from clients of 2.07.
inline bool RowRecordHasBlobs(Currency AClientVersion)
{
    return AClientVersion.Scaled < 20700 || AClientVersion.Scaled >= 20800;
}

// 218 "Locate Row" between the column values and the synchronize block.
struct THLVLocateOptions {
    int32_t PartialLength = 0;
    bool CaseInsensitive = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// 219 "Find Row by Key" between the key values and the synchronize block.
struct THLVFindOptions {
    bool NearestMatch = false;
    bool CaseInsensitive = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// 230 "Lock Row" after the row record (from 2.04; older clients leave both at -1).
struct THLVLockRowOptions {
    int32_t RetryCount = -1;
    int32_t WaitTime = -1;
    void Transfer(THLVMessageCodec& ACodec);
};

// 243 "Apply Cached Updates": the options before the cached updates. Clients from 2.29 send three flags, older ones
// only IgnoreMissingUpdates.
struct THLVApplyOptions {
    bool MergeDuplicateInserts = false;
    bool IgnoreMissingUpdates = false;
    bool InsertMissingUpdates = false;
    void Transfer(THLVMessageCodec& ACodec);
};

// 245 "Import From File" and 246 "Export To File" up to the synchronize block: the file, the store, and the
// transfer settings in the order of the cursor's Import and Export (Options.Headers is UseHeaders for an import and
// IncludeHeaders for an export).
struct THLVTransferRequest {
    String FileName;
    String StoreName;
    THLVTextTransferOptions Options;
    void Transfer(THLVMessageCodec& ACodec);
};

// 9000 (and the 9998 answer with Handled first).
struct THLVLoginCallback {
    bool Handled = false;
    String UserName;
    String Password;
    bool Continue = true;
    void Transfer(THLVMessageCodec& ACodec, bool AAnswer);
};

} // namespace hlv
