// Remote databases and stores, and the statement, procedure and script proxies a remote database prepares.
#include "hlv/remote/hlvremote.h"

namespace hlv {

// ---- Database -------------------------------------------------------------------------------------------------------

THLVRemoteDatabaseManager::THLVRemoteDatabaseManager(THLVRemoteSessionManager* ASessionManagerToUse,
                                                     const String& AName, int32_t AServerHandleToUse)
    : THLVDatabaseManager(ASessionManagerToUse, AName, nullptr, String()), FSessionManager(ASessionManagerToUse),
      FServerHandle(AServerHandleToUse)
{
}

// An exception leaving a destructor would end the program, so a close that fails is dropped here
// and the local object goes anyway.
THLVRemoteDatabaseManager::~THLVRemoteDatabaseManager()
{
    try {
        Close(true);
    } catch (...) {
    }
}

// Turns the cursor description at the end of an execute reply into a cursor. A handle of 0 means
// there is no cursor: nothing further is read and the result is null. The cursor is not entered in
// the database's list here, the caller owns it. If loading the description throws, the unique_ptr
// destroys the cursor, whose destructor asks the server to free the handle.
std::unique_ptr<THLVRemoteCursor> THLVRemoteDatabaseManager::ReadCursorDescription(THLVMessageCodec& AIn)
{
    int32_t handle = 0;
    AIn.Field(handle);
    if (handle == 0)
        return nullptr;
    String name;
    bool readOnly = false, exclusive = false;
    AIn.Field(name);
    AIn.Field(readOnly);
    AIn.Field(exclusive);
    auto cursor = std::make_unique<THLVRemoteCursor>(this, handle, name, readOnly, exclusive);
    cursor->LoadDescription(AIn, true);
    return cursor;
}

// Opens a table on the server and wraps the returned handle in a cursor. The read-only state of
// that cursor is the one the server reports, while the exclusive flag is taken from the request.
THLVCursor* THLVRemoteDatabaseManager::OpenTable(const String& ASchemaName, const String& ATableName,
                                                 bool AOpenReadOnly, bool AOpenExclusive)
{
    THLVRemoteCall call(*FSessionManager, rcOpenTable);
    THLVOpenTableRequest open{FServerHandle, ASchemaName, ATableName, AOpenReadOnly, AOpenExclusive};
    open.Transfer(call.Out());
    THLVMessageCodec& in = call.Execute(ATableName);
    int32_t handle = 0;
    in.Field(handle);
    bool readOnly = false;
    // Servers before 1.06 do not send this flag. Reading it regardless would shift everything
    // behind it, so it is skipped and readOnly stays false.
    if (in.From(10600))
        in.Field(readOnly);
    auto cursor = std::make_unique<THLVRemoteCursor>(this, handle, ATableName, readOnly, AOpenExclusive);
    // Only servers from 2.03 on put separate cursor columns in this reply; for older ones
    // LoadDescription maps them from the table's columns.
    cursor->LoadDescription(in, in.From(20300));
    // The database's cursor list owns it from here.
    Cursors().AddObject(cursor.get(), false);
    return cursor.release();
}

namespace {

// The reply of a prepare: the handle, then the parameters.
template <typename TManager>
TManager* Prepare(THLVRemoteDatabaseManager& ADatabase, THLVHandleObjects& AList, int32_t ACode, const String& AText)
{
    // One body for statements, procedures and scripts, which differ in proxy type, list and
    // request code. The proxy is made as soon as the handle is known, so if reading the parameters
    // fails, its destructor still frees the object on the server.
    THLVRemoteCall call(*ADatabase.RemoteSession(), ACode);
    THLVPrepareRequest prepare{ADatabase.ServerHandle(), AText};
    prepare.Transfer(call.Out());
    THLVMessageCodec& in = call.Execute(AText);
    THLVHandleMessage reply;
    reply.Transfer(in);
    auto manager = std::make_unique<TManager>(&ADatabase, reply.Handle);
    in.Params(manager->ParamValues());
    AList.AddObject(manager.get(), false);
    return manager.release();
}

// A free request of a prepared object; every failure swallowed (the local object goes anyway).
void FreeOnServer(THLVRemoteDatabaseManager* ADatabase, int32_t ACode, int32_t AHandle)
{
    try {
        THLVRemoteCall call(*ADatabase->RemoteSession(), ACode);
        call.Out().Field(AHandle);
        call.Execute(IntegerToStr(AHandle));
    } catch (...) {
    }
}

} // namespace

// The pointer returned is entered in this database's list of statement managers and stays valid
// until FreeStatementManager deletes it; the procedure and script variants work the same way with
// their own lists.
THLVStatementManager* THLVRemoteDatabaseManager::PrepareStatement(const String& AStatementToPrepare)
{
    return Prepare<THLVRemoteStatementManager>(*this, StatementManagers(), rcPrepareStatement, AStatementToPrepare);
}

THLVProcedureManager* THLVRemoteDatabaseManager::PrepareProcedure(const String& AProcedureToPrepare)
{
    return Prepare<THLVRemoteProcedureManager>(*this, ProcedureManagers(), rcPrepareProcedure, AProcedureToPrepare);
}

THLVScriptManager* THLVRemoteDatabaseManager::PrepareScript(const String& AScriptToPrepare)
{
    return Prepare<THLVRemoteScriptManager>(*this, ScriptManagers(), rcPrepareScript, AScriptToPrepare);
}

// Deleting the proxy does the whole job: its destructor leaves the database's list and sends the
// free request. The caller's pointer is cleared, so a second call with the same variable deletes
// null, which does nothing.
void THLVRemoteDatabaseManager::FreeStatementManager(THLVStatementManager*& AStatementManager)
{
    delete AStatementManager;
    AStatementManager = nullptr;
}

void THLVRemoteDatabaseManager::FreeProcedureManager(THLVProcedureManager*& AProcedureManager)
{
    delete AProcedureManager;
    AProcedureManager = nullptr;
}

void THLVRemoteDatabaseManager::FreeScriptManager(THLVScriptManager*& AScriptManager)
{
    delete AScriptManager;
    AScriptManager = nullptr;
}

// The table count goes ahead of the names so that the server knows how many to read: two tables
// give the handle, 2, the two names and then the timeout. An empty array sends a count of 0 and no
// names.
void THLVRemoteDatabaseManager::StartTransaction(const TStringArray& ATableNames, int32_t ALockTimeout)
{
    THLVRemoteCall call(*FSessionManager, rcStartTransaction);
    int32_t handle = FServerHandle;
    int32_t count = static_cast<int32_t>(ATableNames.size());
    call.Out().Field(handle);
    call.Out().Field(count);
    for (String name : ATableNames)
        call.Out().Field(name);
    // Servers before 2.03 do not expect a timeout, so for them ALockTimeout has no effect.
    if (call.Out().From(20300))
        call.Out().Field(ALockTimeout);
    call.Execute(HandleText());
}

// The outcome is known only through Execute: a normal return means that the server accepted the
// commit, and a refusal or lost connection arrives as an exception. Nothing is read from the
// reply.
void THLVRemoteDatabaseManager::Commit(bool AFlush, bool AKeepLocks)
{
    THLVRemoteCall call(*FSessionManager, rcCommitTransaction);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    call.Out().Field(AFlush);
    call.Out().Field(AKeepLocks);
    call.Execute(HandleText());
}

void THLVRemoteDatabaseManager::Rollback()
{
    THLVRemoteCall call(*FSessionManager, rcRollbackTransaction);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    call.Execute(HandleText());
}

// ---- Store ----------------------------------------------------------------------------------------------------------

THLVRemoteStoreManager::~THLVRemoteStoreManager()
{
    // As with the database, a failing close must not leave the destructor.
    try {
        Close(true);
    } catch (...) {
    }
}

// Serves the store requests that consist of the handle and some names and whose reply carries
// nothing to read. The names go out in list order, so callers must give them as the server
// expects, such as the source before the new name in CopyFile. Each is copied because the elements
// of an initializer list are const and Field takes a modifiable variable.
void THLVRemoteStoreManager::Simple(int32_t ACode, std::initializer_list<String> ANames)
{
    THLVRemoteCall call(*FSessionManager, ACode);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    for (String name : ANames)
        call.Out().Field(name);
    call.Execute(IntegerToStr(handle));
}

void THLVRemoteStoreManager::RefreshFiles(const String& AFilesToList)
{
    // Emptied first, so a failed call leaves no stale list.
    FilesList().Clear();
    THLVRemoteCall call(*FSessionManager, rcListStoreFiles);
    int32_t handle = FServerHandle;
    String mask = AFilesToList;
    call.Out().Field(handle);
    call.Out().Field(mask);
    FilesList().Load(call.Execute(IntegerToStr(handle)).Stream());
}

// Starts a download and returns the size the server reports. The proxy keeps no record of the
// file: ReadFile sends only the store handle and a byte count, so the server tracks which file is
// being read and how far.
int64_t THLVRemoteStoreManager::BeginReadFile(const String& AFileToRead)
{
    THLVRemoteCall call(*FSessionManager, rcBeginReadFile);
    int32_t handle = FServerHandle;
    String name = AFileToRead;
    call.Out().Field(handle);
    call.Out().Field(name);
    int64_t size = 0;
    call.Execute(IntegerToStr(handle)).Field(size);
    return size;
}

// Appends one chunk at the destination's current position and returns its length, which may be
// less than asked for: a request for 4096 bytes answered with 1000 writes 1000 and returns 1000. A
// count of 0 writes nothing.
int32_t THLVRemoteStoreManager::ReadFile(THLVMemoryStream& ADestStream, int32_t ABytesToRead)
{
    THLVRemoteCall call(*FSessionManager, rcReadFile);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    call.Out().Field(ABytesToRead);
    THLVMessageCodec& in = call.Execute(IntegerToStr(handle));
    int32_t count = 0;
    in.Field(count);
    // Never more than asked for, and never more than the reply holds.
    if (count < 0 || count > ABytesToRead || count > in.Stream().Available())
        RaiseInvalidRequest();
    if (count > 0)
        ADestStream.Write(in.Stream().Memory() + in.Stream().GetPosition(), count);
    return count;
}

void THLVRemoteStoreManager::CancelReadFile() { Simple(rcCancelReadFile, {}); }
void THLVRemoteStoreManager::EndReadFile() { Simple(rcEndReadFile, {}); }
// Only the name is sent, not a size; the data follows through WriteFile, whose requests again
// carry just the store handle, the count and the bytes.
void THLVRemoteStoreManager::BeginWriteFile(const String& AFileToWrite) { Simple(rcBeginWriteFile, {AFileToWrite}); }

// Sends the next chunk from the source's current position. The result is the count the server says
// it wrote, which is not compared here with the count sent.
int32_t THLVRemoteStoreManager::WriteFile(THLVMemoryStream& ASourceStream, int32_t ABytesToWrite)
{
    THLVRemoteCall call(*FSessionManager, rcWriteFile);
    int32_t handle = FServerHandle;
    const int64_t available = ASourceStream.Available();
    // Limits the request to what the source still holds and lifts a negative count to 0. Asked for
    // 500 with 120 bytes left, 120 are sent; asked for -1, none. A count of 0 still makes the
    // exchange.
    int32_t count = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(ABytesToWrite, available)));
    call.Out().Field(handle);
    call.Out().Field(count);
    if (count > 0) {
        call.Out().Stream().Write(ASourceStream.Memory() + ASourceStream.GetPosition(), count);
        // The bytes were taken straight from memory, so the source is advanced by hand; otherwise
        // the next call would send the same chunk again. This happens before Execute, so the
        // source has moved even if the request then fails.
        ASourceStream.SetPosition(ASourceStream.GetPosition() + count);
    }
    int32_t written = 0;
    call.Execute(IntegerToStr(handle)).Field(written);
    return written;
}

void THLVRemoteStoreManager::CancelWriteFile() { Simple(rcCancelWriteFile, {}); }
void THLVRemoteStoreManager::EndWriteFile() { Simple(rcEndWriteFile, {}); }

void THLVRemoteStoreManager::CopyFile(const String& AFileToCopy, const String& ANewFileName)
{
    Simple(rcCopyFile, {AFileToCopy, ANewFileName});
}

void THLVRemoteStoreManager::RenameFile(const String& AFileToRename, const String& ANewFileName)
{
    Simple(rcRenameFile, {AFileToRename, ANewFileName});
}

void THLVRemoteStoreManager::DeleteFile(const String& AFileToDelete) { Simple(rcDeleteFile, {AFileToDelete}); }

// ---- Statements -----------------------------------------------------------------------------------------------------

namespace {

// Parameter values are made in the session's character set, the one the session's other strings
// travel in.
std::unique_ptr<THLVParamValues> NewParams(THLVRemoteDatabaseManager* ADatabase)
{
    return std::make_unique<THLVParamValues>(ADatabase->RemoteSession()->Settings().CharacterSet());
}

// Starts the session's progress for an execute that wants it and ends it however the call ends.
class TProgressGuard {
public:
    // A null session stands for progress that was not wanted, so the destructor needs no flag of
    // its own and calls EndProgress only where StartProgress was called.
    TProgressGuard(THLVSessionManager* ASession, bool AWanted) : FSession(AWanted ? ASession : nullptr)
    {
        if (FSession != nullptr)
            FSession->StartProgress();
    }
    ~TProgressGuard()
    {
        if (FSession != nullptr)
            FSession->EndProgress();
    }

private:
    THLVSessionManager* FSession;
};

} // namespace

THLVRemoteStatementManager::THLVRemoteStatementManager(THLVRemoteDatabaseManager* ADatabaseManagerToUse,
                                                       int32_t AServerHandleToUse)
    : FDatabaseManager(ADatabaseManagerToUse), FServerHandle(AServerHandleToUse)
{
}

// Leaves the list before the free request, so the database no longer refers to this object while
// the exchange runs. FreeOnServer lets no exception out, as a destructor requires.
THLVRemoteStatementManager::~THLVRemoteStatementManager()
{
    FDatabaseManager->StatementManagers().RemoveObject(this, false);
    FreeOnServer(FDatabaseManager, rcFreeStatement, FServerHandle);
}

std::unique_ptr<THLVParamValues> THLVRemoteStatementManager::CreateParamValues() { return NewParams(FDatabaseManager); }

// Sends the options set on this object together with the parameter values, then reads the reply in
// fixed order: output parameters, the execution figures, a cursor description. The result is null
// when the statement produced no cursor; otherwise the caller owns the cursor.
std::unique_ptr<THLVCursor> THLVRemoteStatementManager::Execute()
{
    THLVRemoteSessionManager& session = *FDatabaseManager->RemoteSession();
    // The session's progress events run outside the session lock, as the server's progress callbacks do.
    TProgressGuard progress(&session, WantProgress);
    THLVRemoteCall call(session, rcExecuteStatement);
    THLVExecuteStatementRequest request;
    request.StatementHandle = FServerHandle;
    request.WantLiveResult = WantLiveResult;
    request.WantConstrained = WantConstrained;
    request.WantExecutionPlan = WantExecutionPlan;
    request.WantProgress = WantProgress;
    request.WantStatusMessages = WantStatusMessages;
    request.WantLogMessages = WantLogMessages;
    request.Transfer(call.Out());
    call.Out().Params(ParamValues());
    THLVMessageCodec* in = &call.Execute(IntegerToStr(FServerHandle));
    // Output parameters come only from servers from 1.06 on; with older ones the values stay as
    // they were sent.
    if (in->From(10600))
        in->OutputParams(ParamValues());
    THLVExecuteStatementReply reply;
    reply.Transfer(*in);
    FLiveResult = reply.LiveResult;
    FExecutionPlan = reply.ExecutionPlan;
    FAffectedRowCount = reply.AffectedRowCount;
    FElapsedTime = static_cast<uint32_t>(reply.ElapsedTime);
    // The statement's own result counts only from 2.08 servers on; for older ones it is false
    // whatever the reply structure holds.
    FStmtResult = in->From(20800) && reply.StmtResult;
    return FDatabaseManager->ReadCursorDescription(*in);
}

// ---- Procedures and scripts -----------------------------------------------------------------------------------------

namespace {

// 261 and 361: handle, the three options (to procedures only from 1.02 servers), parameters; the reply carries the
// output parameters, the elapsed time (from 1.06) and a cursor description.
std::unique_ptr<THLVCursor> ExecuteRoutine(THLVRemoteDatabaseManager* ADatabase, int32_t ACode, int32_t AHandle,
                                           bool AWantProgress, bool AWantStatus, bool AWantLog,
                                           THLVParamValues& AParams, uint32_t& AElapsedTime)
{
    THLVRemoteSessionManager& session = *ADatabase->RemoteSession();
    // Declared before the call object, so it is destroyed after it: the progress starts before the
    // exchange and ends once the call is over, also when an exception unwinds.
    TProgressGuard progress(&session, AWantProgress);
    THLVRemoteCall call(session, ACode);
    call.Out().Field(AHandle);
    // Scripts take the three options from every server, procedures only from 1.02 on. Sent to an
    // older server, they would be read as the start of the parameters.
    if (ACode == rcExecuteScript || call.Out().From(10200)) {
        call.Out().Field(AWantProgress);
        call.Out().Field(AWantStatus);
        call.Out().Field(AWantLog);
    }
    call.Out().Params(AParams);
    THLVMessageCodec* in = &call.Execute(IntegerToStr(AHandle));
    in->OutputParams(AParams);
    // Without the elapsed time in the reply, AElapsedTime keeps its earlier value, since it refers
    // to the manager's own field.
    if (in->From(10600)) {
        int32_t elapsed = 0;
        in->Field(elapsed);
        AElapsedTime = static_cast<uint32_t>(elapsed);
    }
    return ADatabase->ReadCursorDescription(*in);
}

} // namespace

THLVRemoteProcedureManager::THLVRemoteProcedureManager(THLVRemoteDatabaseManager* ADatabaseManagerToUse,
                                                       int32_t AServerHandleToUse)
    : FDatabaseManager(ADatabaseManagerToUse), FServerHandle(AServerHandleToUse)
{
}

// Same order as for statements: out of the list, then the free request with its failures
// swallowed.
THLVRemoteProcedureManager::~THLVRemoteProcedureManager()
{
    FDatabaseManager->ProcedureManagers().RemoveObject(this, false);
    FreeOnServer(FDatabaseManager, rcFreeProcedure, FServerHandle);
}

std::unique_ptr<THLVParamValues> THLVRemoteProcedureManager::CreateParamValues() { return NewParams(FDatabaseManager); }

std::unique_ptr<THLVCursor> THLVRemoteProcedureManager::Execute()
{
    return ExecuteRoutine(FDatabaseManager, rcExecuteProcedure, FServerHandle, WantProgress, WantStatusMessages,
                          WantLogMessages, ParamValues(), FElapsedTime);
}

THLVRemoteScriptManager::THLVRemoteScriptManager(THLVRemoteDatabaseManager* ADatabaseManagerToUse,
                                                 int32_t AServerHandleToUse)
    : FDatabaseManager(ADatabaseManagerToUse), FServerHandle(AServerHandleToUse)
{
}

THLVRemoteScriptManager::~THLVRemoteScriptManager()
{
    // A debug cursor still held goes first, because its destructor needs the database and sends a
    // request of its own to free the server's cursor before the script itself is freed.
    FDebugCursor.reset();
    FDatabaseManager->ScriptManagers().RemoveObject(this, false);
    FreeOnServer(FDatabaseManager, rcFreeScript, FServerHandle);
}

std::unique_ptr<THLVParamValues> THLVRemoteScriptManager::CreateParamValues() { return NewParams(FDatabaseManager); }

std::unique_ptr<THLVCursor> THLVRemoteScriptManager::Execute()
{
    return ExecuteRoutine(FDatabaseManager, rcExecuteScript, FServerHandle, WantProgress, WantStatusMessages,
                          WantLogMessages, ParamValues(), FElapsedTime);
}

// Starts the script under the debugger. The reply is not read for results: output parameters,
// elapsed time and cursor are collected later by GetDebugCursor, and the requests in between, such
// as Pause or StepOver, go out as separate calls.
void THLVRemoteScriptManager::Debug()
{
    THLVRemoteSessionManager& session = *FDatabaseManager->RemoteSession();
    // The progress stays started until GetDebugCursor ends it.
    if (WantProgress)
        session.StartProgress();
    THLVRemoteCall call(session, 363);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    call.Out().Field(WantProgress);
    call.Out().Field(WantStatusMessages);
    call.Out().Field(WantLogMessages);
    call.Out().Field(WantDebug);
    // An option known only to servers from 2.02 on. It stands between the other options and the
    // parameters, so sending it to an older server would misplace the parameters.
    if (call.Out().From(20200))
        call.Out().Field(WantDebugExceptions);
    call.Out().Params(ParamValues());
    call.Execute(u"");
}

// Collects what a debugged script produced: output parameters, elapsed time, then the cursor
// description. Unlike in ExecuteRoutine, the elapsed time is read without a version test.
THLVCursor* THLVRemoteScriptManager::GetDebugCursor()
{
    THLVRemoteSessionManager& session = *FDatabaseManager->RemoteSession();
    TProgressGuard progress(&session, WantProgress);
    THLVRemoteCall call(session, 364);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    THLVMessageCodec* in = &call.Execute(u"");
    in->OutputParams(ParamValues());
    int32_t elapsed = 0;
    in->Field(elapsed);
    FElapsedTime = static_cast<uint32_t>(elapsed);
    FDebugCursor = FDatabaseManager->ReadCursorDescription(*in);
    // Ownership passes to the caller, who must delete the cursor; FDebugCursor is empty again
    // afterwards. The result is null if the script produced no cursor.
    return FDebugCursor.release();
}

// The three breakpoint requests share one layout, the script handle and a line number out and one
// boolean back; only the request code differs. The answer is the server's, as no list of
// breakpoints is kept here.
bool THLVRemoteScriptManager::BreakpointCall(int32_t ACode, int32_t ALineNumber)
{
    THLVRemoteCall call(*FDatabaseManager->RemoteSession(), ACode);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    call.Out().Field(ALineNumber);
    bool result = false;
    call.Execute(u"").Field(result);
    return result;
}

bool THLVRemoteScriptManager::SetBreakpoint(int32_t ALineNumber) { return BreakpointCall(365, ALineNumber); }
bool THLVRemoteScriptManager::BreakpointSet(int32_t ALineNumber) { return BreakpointCall(366, ALineNumber); }
bool THLVRemoteScriptManager::RemoveBreakpoint(int32_t ALineNumber) { return BreakpointCall(367, ALineNumber); }

// Sends a control request that carries only the script handle. Returning means the server accepted
// it; what the script does next is not reported here.
void THLVRemoteScriptManager::DebugCall(int32_t ACode)
{
    THLVRemoteCall call(*FDatabaseManager->RemoteSession(), ACode);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    call.Execute(u"");
}

void THLVRemoteScriptManager::Pause() { DebugCall(368); }
void THLVRemoteScriptManager::StepOver() { DebugCall(369); }
void THLVRemoteScriptManager::StepInto() { DebugCall(370); }
void THLVRemoteScriptManager::Resume() { DebugCall(371); }
void THLVRemoteScriptManager::Stop() { DebugCall(372); }

// The list is loaded straight from the reply, which holds nothing but the names in the list's own
// stream format.
void THLVRemoteScriptManager::GetVariableNames(THLVStringsList& AVariableNames)
{
    THLVRemoteCall call(*FDatabaseManager->RemoteSession(), 373);
    int32_t handle = FServerHandle;
    call.Out().Field(handle);
    AVariableNames.Load(call.Execute(u"").Stream());
}

// Asks for one variable by name and reads its description field by field. The order of the reads
// is the wire format and must not be changed, although the structure's members could be filled in
// any order.
THLVVariableData THLVRemoteScriptManager::GetVariableData(const String& AVariableName)
{
    THLVRemoteCall call(*FDatabaseManager->RemoteSession(), 374);
    int32_t handle = FServerHandle;
    String name = AVariableName;
    call.Out().Field(handle);
    call.Out().Field(name);
    THLVMessageCodec& in = call.Execute(u"");
    THLVVariableData data;
    int32_t type = 0;
    in.Field(data.Name);
    in.Field(type);
    in.Field(data.Line);
    in.Field(data.Column);
    in.Field(data.DataType);
    in.Field(data.Count);
    in.Field(data.Value);
    // The type travels as a 32-bit integer and is turned into the enumeration here, after the
    // remaining fields have been read.
    data.VariableType = static_cast<THLVDebugVariableType>(type);
    return data;
}

} // namespace hlv
