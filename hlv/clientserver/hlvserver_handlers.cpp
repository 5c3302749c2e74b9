// The engine server's request handlers: each reads its request's fields with the message codec, runs one
// operation of the local engine on the client's session and writes the reply (code 0 and the result fields; a
// failure becomes the error reply of the connection thread).
#include <algorithm>

#include "hlv/clientserver/hlvserver.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvlocks.h"
#include "hlv/common/hlvstoremgr.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

namespace {

// The codes a client may send while the server waits for its answer to a callback.
bool AllowedInCallback(int32_t ACode)
{
    // The script codes are tested as a range, so any code numbered between rcGetScriptCursor and
    // rcGetScriptVariableData counts as allowed. A new code placed in that range can then be sent
    // during a callback too.
    return ACode == rcGetServerName || ACode == rcGetServerDescription || ACode == rcGetServerDateTime ||
           ACode == rcGetServerUTCDateTime || (ACode >= rcGetScriptCursor && ACode <= rcGetScriptVariableData) || ACode == rcUserFunction;
}

// The most rows one block may carry, whatever the client asks.
constexpr int32_t MaxRowsToRead = 10000;

// Looks the handle up among this session's own databases. An unknown handle and a handle of
// another kind of object both come out of the cast as null and end as an invalid request, so
// callers use the result without testing it.
THLVDatabaseManager* FindDatabase(THLVServerUserSessionManager& ASession, int32_t AHandle)
{
    auto* database = dynamic_cast<THLVDatabaseManager*>(ASession.DatabaseManagers().FindObject(AHandle));
    if (database == nullptr)
        RaiseInvalidRequest();
    return database;
}

} // namespace

// Sets the session's four callbacks for one prepare or execute. The lambdas capture this thread,
// so each caller pairs the call with RemoveHooks on the normal path and on the exception path.
void THLVServerThread::InstallHooks(THLVServerUserSessionManager& ASession, bool AWantProgress, bool AWantStatus,
                                    bool AWantLog, bool ASetProgressSession)
{
    // When the client wants no progress, a hook is still set: it sends nothing, but it fills
    // AContinue from LocalContinue, as the abort check does.
    if (AWantProgress)
        ASession.SetOnProgress([this](int32_t APercentDone, bool& AContinue) { ProgressCallback(APercentDone, AContinue); });
    else
        ASession.SetOnProgress([this](int32_t, bool& AContinue) { AContinue = LocalContinue(); });
    ASession.SetOnAbortCheck([this](bool& AContinue) { AContinue = LocalContinue(); });
    // An unwanted status or log hook is set to null rather than left as it was, so the state after
    // this call depends on the flags alone.
    if (AWantStatus)
        ASession.SetOnStatusMessage([this](const String& AText) { StatusCallback(AText); });
    else
        ASession.SetOnStatusMessage(nullptr);
    if (AWantLog)
        ASession.SetOnLogMessage([this](const String& AText) { LogCallback(AText); });
    else
        ASession.SetOnLogMessage(nullptr);
    // Executions and rcPrepareStatement ask for this pointer, while preparing a procedure or a
    // script leaves it unset.
    if (ASetProgressSession)
        FProgressSessionManager = &ASession;
}

// Clears everything without looking at what InstallHooks was asked for, so one call fits every
// combination of flags, including the failure path of a prepare or execute.
void THLVServerThread::RemoveHooks(THLVServerUserSessionManager& ASession)
{
    ASession.SetOnProgress(nullptr);
    ASession.SetOnAbortCheck(nullptr);
    ASession.SetOnStatusMessage(nullptr);
    ASession.SetOnLogMessage(nullptr);
    FProgressSessionManager = nullptr;
}

// Filters the request by the state of the connection, then routes it by code. Short requests are
// answered in place; the others go to a handler that makes its own codec over the same read
// stream, so no field may be read here before such a call.
void THLVServerThread::Dispatch(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, bool AInCallback)
{
    const int32_t code = ARequest.ReadStream().Code();
    // Tested ahead of the login check, so a code outside the callback list is refused as an
    // invalid request whatever the login state is.
    if (AInCallback && !AllowedInCallback(code)) {
        InvalidRequest(ARequest);
        return;
    }
    // Before a login only the login itself is served (connect, reconnect and ping never reach here).
    if (code != rcLoginToSession && !ASession.LoggedIn())
        RaiseError(501, u"Login failed (%s)", {u"Not logged in"});
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    switch (code) {
        case rcLoginToSession:
            HandleLogin(ARequest, ASession);
            return;
        case rcLogoutFromSession:
            HandleLogout(ARequest, ASession);
            return;
        case rcSetSessionRowLocking: {
            THLVRowLockingRequest locking;
            locking.Transfer(in);
            // The byte comes from the client and is brought into the enum's range before the cast:
            // 0 and 1 are taken as they are, while 2 or 200 becomes rpPessimistic.
            const uint8_t protocol = locking.RowLockProtocol;
            ASession.SetRowLockProtocol(protocol > 1 ? rpPessimistic : static_cast<THLVRowLockProtocol>(protocol));
            ASession.SetRowLockRetries(locking.RowLockRetries);
            ASession.SetRowLockWait(locking.RowLockWait);
            ASession.SetDetectRowChanges(locking.DetectRowChanges);
            // The reply is begun once the settings are made. An exception thrown earlier therefore
            // reaches the connection thread with no success reply started.
            ARequest.StartWriting(0);
            return;
        }
        case rcOpenDatabase:
            HandleOpenDatabase(ARequest, ASession);
            return;
        case rcCloseDatabase:
            HandleCloseDatabase(ARequest, ASession);
            return;
        case rcStartTransaction:
        case rcCommitTransaction:
        case rcRollbackTransaction:
            HandleTransaction(ARequest, ASession, code);
            return;
        case rcOpenTable:
            HandleOpenTable(ARequest, ASession);
            return;
        case rcPrepareStatement:
        case rcPrepareProcedure:
        case rcPrepareScript:
            HandlePrepare(ARequest, ASession, code);
            return;
        case rcExecuteStatement:
            HandleExecuteStatement(ARequest, ASession);
            return;
        case rcExecuteProcedure:
        case rcExecuteScript:
            HandleExecuteRoutine(ARequest, ASession, code);
            return;
        case rcFreeStatement:
        case rcFreeProcedure:
        case rcFreeScript:
            HandleFreePrepared(ARequest, ASession);
            return;
        case rcFreeCachedStatements:
        case rcFreeCachedProcedures: {
            String name;
            in.Field(name);
            if (FEngineManager->Tracing)
                FCommsManager->TraceRequest(ARequest, u"Name: " + name);
            if (code == rcFreeCachedStatements)
                ASession.FreeCachedStatementManagers(name);
            else
                ASession.FreeCachedProcedureManagers(name);
            ARequest.StartWriting(0);
            return;
        }
        case rcGetServerName:
        case rcGetServerDescription: {
            String text = code == rcGetServerName ? FEngineManager->Name : FEngineManager->Description;
            ARequest.StartWriting(0);
            THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
            out.Field(text);
            return;
        }
        case rcGetServerDateTime:
        case rcGetServerUTCDateTime: {
            // The argument is true only for the UTC request, which is the whole difference between
            // the two codes. The time travels as a date-time double, not as the raw time stamp.
            double now = TimeStampValueToDateTime(GetCurrentTimeStamp(code == rcGetServerUTCDateTime));
            ARequest.StartWriting(0);
            THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
            out.Field(now);
            return;
        }
        case rcUserFunction:
            HandleUserFunction(ARequest, ASession);
            return;
        case rcDebugScript:
        case rcGetScriptCursor:
        case rcSetScriptBreakpoint:
        case rcScriptBreakpoint:
        case rcRemoveScriptBreakpoint:
        case rcPauseScript:
        case rcStepOverScript:
        case rcStepIntoScript:
        case rcResumeScript:
        case rcStopScript:
        case rcGetScriptVariableNames:
        case rcGetScriptVariableData:
            // AInCallback goes along because the codes in the range that AllowedInCallback accepts
            // can arrive in either state, during a callback or outside one.
            HandleDebug(ARequest, ASession, code, AInCallback);
            return;
        case rcOpenStore: {
            THLVOpenRequest open;
            open.Transfer(in);
            if (FEngineManager->Tracing)
                FCommsManager->TraceRequest(ARequest, u"Name: " + open.Name);
            // Values above ltTransaction are refused before the cast, so OpenStore is not handed a
            // number past the last lock type accepted here.
            if (open.LockType > ltTransaction)
                RaiseInvalidRequest();
            THLVStoreManager* store = ASession.OpenStore(open.Name, static_cast<THLVLockType>(open.LockType), false);
            ARequest.StartWriting(0);
            THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
            THLVHandleMessage reply{store->Handle()};
            reply.Transfer(out);
            return;
        }
        // These codes share a body that starts with the store's handle, which HandleStore reads
        // first. rcOpenStore has its own case because it carries a name and creates the handle.
        case rcCloseStore:
        case rcListStoreFiles:
        case rcBeginReadFile:
        case rcReadFile:
        case rcCancelReadFile:
        case rcEndReadFile:
        case rcBeginWriteFile:
        case rcWriteFile:
        case rcCancelWriteFile:
        case rcEndWriteFile:
        case rcCopyFile:
        case rcRenameFile:
        case rcDeleteFile:
            HandleStore(ARequest, ASession, code);
            return;
        // These codes share a body that starts with a cursor handle. HandleCursor serves part of
        // them itself and offers the rest to HandleCursorRows, so a new code needs an entry here
        // and a branch in one of the two.
        case rcRefreshCursor:
        case rcFlushCursor:
        case rcEmptyCursor:
        case rcFreeCursor:
        case rcReadBlob:
        case rcSetActiveIndex:
        case rcFirstRow:
        case rcLastRow:
        case rcNextRow:
        case rcPriorRow:
        case rcSetToSequenceNumber:
        case rcSetToRowNumber:
        case rcSetToBookmark:
        case rcSetToRowValues:
        case rcLocateRow:
        case rcFindRowByKey:
        case rcSetRange:
        case rcCancelRange:
        case rcCreateFilter:
        case rcDropFilter:
        case rcActivateFilter:
        case rcDeactivateFilter:
        case rcLockRow:
        case rcUnlockRow:
        case rcUnlockAllRows:
        case rcInitializeRow:
        case rcGetCurrentRow:
        case rcInsertRow:
        case rcUpdateRow:
        case rcDeleteRow:
        case rcCancelRow:
        case rcLoadFromStream:
        case rcSaveToStream:
        case rcApplyCachedUpdates:
        case rcApplyCachedUpdatesOnce:
        case rcImportFromFile:
        case rcExportToFile:
            HandleCursor(ARequest, ASession, code);
            return;
        default:
            InvalidRequest(ARequest);
    }
}

// A login passes three gates in order: the body must decode, the engine manager's login event must
// leave it allowed, and the session's own Login must return without an exception. Only then is the
// thread marked as logged in.
void THLVServerThread::HandleLogin(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession)
{
    THLVLoginRequest login;
    // Any engine exception while decoding is turned into the same 501 text that a refusal by the
    // login event gives, so the client sees no difference between the two.
    try {
        THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
        login.Transfer(in);
    } catch (const EHLVException&) {
        // A name or password longer than the protocol allows, or a count beyond the body.
        RaiseError(501, u"Login failed (%s)", {u"Login not allowed"});
    }
    // Starts as true, so a login event that leaves the flag alone lets the login go on to the
    // session's own check.
    bool allow = true;
    FEngineManager->DoSessionManagerLoginEvent(login.UserName, login.Password, FClientAddress, FClientProcessName,
                                               FClientThreadID, FClientVersion, FClientBuild, allow);
    if (!allow)
        RaiseError(501, u"Login failed (%s)", {u"Login not allowed"});
    // Set before Login so that a call made during it reaches LoginCallback. The handler captures
    // this thread and stays on the session after the login.
    ASession.SetOnLogin([this](bool& AHandled, String& AUserName, String& APassword, bool& AContinue) {
        LoginCallback(AHandled, AUserName, APassword, AContinue);
    });
    ASession.Login(login.UserName, login.Password);
    // Comes after Login on purpose: if Login throws, this line is skipped and the thread does not
    // count as logged in.
    SetLoggedIn(true);
    ARequest.StartWriting(0);
}

// Each step has its own try block, so a failure in Logout still lets Disconnect and Close run, and
// nothing can keep the session from being deleted at the end.
void THLVServerThread::HandleLogout(THLVCommsRequest& /*ARequest*/, THLVServerUserSessionManager& ASession)
{
    // The session goes with its connection; no reply is sent.
    try {
        ASession.Logout();
    } catch (...) {
    }
    try {
        ASession.Disconnect();
    } catch (...) {
    }
    try {
        ASession.Close();
    } catch (...) {
    }
    // ASession must not be used after this call. FSessionFreed and the zero handle tell the rest
    // of the thread that the session is gone.
    FEngineManager->DeleteServerSession(&ASession);
    FSessionFreed = true;
    FSessionHandle = 0;
    FLoggedIn = false;
}

void THLVServerThread::HandleOpenDatabase(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    THLVOpenRequest open;
    open.Transfer(in);
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, open.Name);
    if (open.LockType > ltTransaction)
        RaiseInvalidRequest();
    THLVDatabaseManager* database = ASession.OpenDatabase(open.Name, static_cast<THLVLockType>(open.LockType));
    // The handle is known only now, after the request was traced, so it is kept in FTraceReplyInfo
    // for the trace of the reply.
    if (FEngineManager->Tracing)
        FTraceReplyInfo = u"Handle: " + IntegerToStr(database->Handle());
    ARequest.StartWriting(0);
    THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
    THLVHandleMessage reply{database->Handle()};
    reply.Transfer(out);
}

void THLVServerThread::HandleCloseDatabase(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    THLVHandleMessage request;
    request.Transfer(in);
    THLVDatabaseManager* database = FindDatabase(ASession, request.Handle);
    auto* local = dynamic_cast<THLVLocalDatabaseManager*>(database);
    // The trace data is collected before CloseDatabase, because the database object may be gone
    // after it. A database that is not a local one has no such data and is traced by its handle
    // alone.
    if (FEngineManager->Tracing) {
        FCommsManager->TraceRequest(ARequest, u"Handle: " + IntegerToStr(request.Handle));
        // What the database still has open as it closes goes with the reply's trace.
        if (local != nullptr)
            FTraceReplyInfo = u"Additional Trace Data: " + local->GetTraceData();
    }
    // Its last close frees what it prepared and closes the tables its cursors read: the client's handles of them
    // go first, so that none is left over freed objects.
    if (local == nullptr || local->UseCount() <= 1)
        ASession.FreeClientObjects(database);
    // The use count tested above still includes the open being closed. At 2 the client's handles
    // stay, since the other open goes on using them; at 1 they have just been freed.
    ASession.CloseDatabase(database);
    ARequest.StartWriting(0);
}

// The three codes share the leading database handle and then differ: a start reads table names and
// a timeout, a commit reads two flags, and a rollback reads nothing more.
void THLVServerThread::HandleTransaction(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession,
                                         int32_t ACode)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    int32_t handle = 0;
    in.Field(handle);
    THLVDatabaseManager* database = FindDatabase(ASession, handle);
    if (ACode == rcStartTransaction) {
        int32_t count = 0;
        in.Field(count);
        // Each name takes at least its 4-byte count: a count beyond the body is a bad request.
        if (count < 0 || count > in.Stream().Available() / 4)
            RaiseInvalidRequest();
        // The count is checked before it sizes the array. With 40 bytes left in the body, 10 names
        // pass and 11 are refused. A count of 0 is valid and hands StartTransaction an empty list.
        TStringArray tables(static_cast<size_t>(count));
        for (String& table : tables)
            in.Field(table);
        // The timeout field is read only for clients from version 20300 on. For an older client
        // the value stays -1 and goes to StartTransaction like that.
        int32_t timeout = -1;
        if (in.From(20300))
            in.Field(timeout);
        if (FEngineManager->Tracing) {
            String names;
            for (const String& table : tables)
                names += (names.empty() ? u"" : u"\r\n") + table;
            FCommsManager->TraceRequest(ARequest, u"Handle: " + IntegerToStr(handle) + u"\r\nTimeout: " +
                                                      IntegerToStr(timeout) + u"\r\nTables: " + names);
        }
        database->StartTransaction(tables, timeout);
    } else if (ACode == rcCommitTransaction) {
        bool flush = false, keepLocks = false;
        // The two flags are read in the order they have in the body, flush first; both are
        // booleans, so swapping the reads would still decode and quietly exchange their meaning.
        in.Field(flush);
        in.Field(keepLocks);
        database->Commit(flush, keepLocks);
    } else
        database->Rollback();
    ARequest.StartWriting(0);
}

void THLVServerThread::HandleOpenTable(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    THLVOpenTableRequest open;
    open.Transfer(in);
    THLVDatabaseManager* database = FindDatabase(ASession, open.DatabaseHandle);
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, u"Name: " + open.TableName);
    std::unique_ptr<THLVCursor> cursor(
        database->OpenTable(open.SchemaName, open.TableName, open.OpenReadOnly, open.OpenExclusive));
    // The reference is taken before the move below, which leaves the unique_ptr empty. The session
    // owns the cursor afterwards, and the rest of the reply is written through this reference.
    THLVCursor& table = *cursor;
    int32_t handle = ASession.AddCursor(std::move(cursor), database);
    if (FEngineManager->Tracing)
        FTraceReplyInfo = u"Handle: " + IntegerToStr(handle);
    ARequest.StartWriting(0);
    THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
    out.Field(handle);
    // A client before 10600 does not expect this field, and sending it would shift everything it
    // reads after the handle.
    if (out.From(10600)) {
        bool readOnly = table.ReadOnly();
        out.Field(readOnly);
    }
    // The cursor's own column list goes out here only from 20300 on, whereas
    // WriteCursorDescription sends it for any version. The two replies must not be assumed to have
    // the same layout.
    WriteCursorLists(out, table, out.From(20300));
    WriteCursorState(out, table);
}

void THLVServerThread::HandlePrepare(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    THLVPrepareRequest prepare;
    prepare.Transfer(in);
    THLVDatabaseManager* database = FindDatabase(ASession, prepare.DatabaseHandle);
    // The text as traced never carries a password literal.
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, (ACode == rcPrepareStatement ? u"SQL: "
                                               : ACode == rcPrepareScript ? u"Script: "
                                                                          : u"Name: ") +
                                                  MaskPasswordClauses(prepare.Text));
    // One of the three manager pointers is filled, depending on the request code. The execute
    // handlers later test that same pointer to tell what kind of object a handle stands for.
    THLVServerPrepared prepared;
    prepared.Database = database;
    // Points at the values held by the prepared manager, not at anything in the local struct, so
    // it is still good for the reply after the struct has been handed to AddPrepared.
    THLVParamValues* params = nullptr;
    // A prepare sends no progress, status or log to the client, but the progress and abort hooks
    // still answer from LocalContinue.
    InstallHooks(ASession, false, false, false, ACode == rcPrepareStatement);
    try {
        if (ACode == rcPrepareStatement) {
            prepared.Statement = database->PrepareStatement(prepare.Text);
            params = &prepared.Statement->ParamValues();
        } else if (ACode == rcPrepareProcedure) {
            prepared.Procedure = database->PrepareProcedure(prepare.Text);
            params = &prepared.Procedure->ParamValues();
        } else {
            prepared.Script = database->PrepareScript(prepare.Text);
            params = &prepared.Script->ParamValues();
        }
    } catch (...) {
        // Without this the session would keep lambdas pointing at this thread after a failed
        // prepare. The exception then goes on unchanged to become the error reply.
        RemoveHooks(ASession);
        throw;
    }
    RemoveHooks(ASession);
    const int32_t handle = ASession.AddPrepared(prepared);
    if (FEngineManager->Tracing)
        FTraceReplyInfo = u"Handle: " + IntegerToStr(handle);
    ARequest.StartWriting(0);
    THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
    THLVHandleMessage reply{handle};
    reply.Transfer(out);
    // The client learns the parameters from this list; their values come back in the body of the
    // execute request, after its fixed fields.
    out.Params(*params);
}

// Puts the client's options and parameter values on the prepared statement, runs it with the hooks
// in place, and only then starts the reply. Callbacks made during the run therefore happen before
// any part of the reply is written.
void THLVServerThread::HandleExecuteStatement(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    THLVExecuteStatementRequest execute;
    execute.Transfer(in);
    THLVServerPrepared* prepared = ASession.FindPrepared(execute.StatementHandle);
    // The handle of a prepared procedure or script is found as well, but its Statement is null, so
    // it is refused in the same way as an unknown handle.
    if (prepared == nullptr || prepared->Statement == nullptr)
        RaiseInvalidRequest();
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, u"Handle: " + IntegerToStr(execute.StatementHandle));
    THLVStatementManager& statement = *prepared->Statement;
    statement.WantLiveResult = execute.WantLiveResult;
    statement.WantConstrained = execute.WantConstrained;
    statement.WantExecutionPlan = execute.WantExecutionPlan;
    statement.WantProgress = execute.WantProgress;
    statement.WantStatusMessages = execute.WantStatusMessages;
    statement.WantLogMessages = execute.WantLogMessages;
    // The values follow the fixed fields in the body and are decoded straight into the statement's
    // own parameters, so this must come after Transfer and before Execute.
    in.Params(statement.ParamValues());
    std::unique_ptr<THLVCursor> cursor;
    InstallHooks(ASession, execute.WantProgress, execute.WantStatusMessages, execute.WantLogMessages, true);
    try {
        cursor = statement.Execute();
    } catch (...) {
        RemoveHooks(ASession);
        throw;
    }
    RemoveHooks(ASession);
    ARequest.StartWriting(0);
    THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
    // The order of the reply is fixed: output parameters for clients from 10600 on, then the
    // result fields, then the cursor description. A field added anywhere but behind a version test
    // would break older clients.
    if (out.From(10600))
        out.OutputParams(statement.ParamValues());
    THLVExecuteStatementReply reply;
    reply.LiveResult = statement.LiveResult();
    reply.ExecutionPlan = statement.ExecutionPlan();
    reply.AffectedRowCount = statement.AffectedRowCount();
    reply.ElapsedTime = static_cast<int32_t>(statement.ElapsedTime());
    reply.StmtResult = statement.StmtResult();
    reply.Transfer(out);
    // The cursor is null when the statement returned none; the description is then a single zero.
    // The database goes along so that a new cursor is registered under the one the statement was
    // prepared on.
    WriteCursorDescription(out, ASession, std::move(cursor), prepared->Database);
}

// Serves procedures and scripts with one body layout and one reply layout; the code decides only
// which of the two managers is used. Whatever is changed in one branch of the run usually belongs
// in the other too.
void THLVServerThread::HandleExecuteRoutine(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession,
                                            int32_t ACode)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    THLVExecuteRoutineRequest execute;
    execute.Transfer(in);
    THLVServerPrepared* prepared = ASession.FindPrepared(execute.Handle);
    // The pointer tested must match the code, so a procedure's handle sent with rcExecuteScript is
    // refused instead of reaching a null Script below.
    if (prepared == nullptr || (ACode == rcExecuteProcedure ? prepared->Procedure == nullptr : prepared->Script == nullptr))
        RaiseInvalidRequest();
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, u"Handle: " + IntegerToStr(execute.Handle));
    THLVParamValues& params =
        ACode == rcExecuteProcedure ? prepared->Procedure->ParamValues() : prepared->Script->ParamValues();
    in.Params(params);
    std::unique_ptr<THLVCursor> cursor;
    // Declared outside the try block because it is read from the manager inside it and written to
    // the reply after the hooks are gone.
    uint32_t elapsed = 0;
    InstallHooks(ASession, execute.WantProgress, execute.WantStatusMessages, execute.WantLogMessages, true);
    try {
        if (ACode == rcExecuteProcedure) {
            prepared->Procedure->WantProgress = execute.WantProgress;
            prepared->Procedure->WantStatusMessages = execute.WantStatusMessages;
            prepared->Procedure->WantLogMessages = execute.WantLogMessages;
            cursor = prepared->Procedure->Execute();
            elapsed = prepared->Procedure->ElapsedTime();
        } else {
            prepared->Script->WantProgress = execute.WantProgress;
            prepared->Script->WantStatusMessages = execute.WantStatusMessages;
            prepared->Script->WantLogMessages = execute.WantLogMessages;
            cursor = prepared->Script->Execute();
            elapsed = prepared->Script->ElapsedTime();
        }
    } catch (...) {
        RemoveHooks(ASession);
        throw;
    }
    RemoveHooks(ASession);
    ARequest.StartWriting(0);
    THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
    // Sent to every client version, unlike the output parameters of a statement, which start with
    // 10600. Here only the elapsed time depends on the version.
    out.OutputParams(params);
    if (out.From(10600)) {
        int32_t time = static_cast<int32_t>(elapsed);
        out.Field(time);
    }
    WriteCursorDescription(out, ASession, std::move(cursor), prepared->Database);
}

void THLVServerThread::HandleFreePrepared(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    THLVHandleMessage request;
    request.Transfer(in);
    if (ASession.FindPrepared(request.Handle) == nullptr)
        RaiseInvalidRequest();
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, u"Handle: " + IntegerToStr(request.Handle));
    // The prepared object is found and freed by its handle alone, which is why the statement,
    // procedure and script codes can share this handler.
    ASession.FreePrepared(request.Handle);
    ARequest.StartWriting(0);
}

// Every store request begins with the store's handle; what follows is read inside the case that
// needs it. Each case starts its own reply, since some have to do so before the operation and
// others after it.
void THLVServerThread::HandleStore(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    int32_t handle = 0;
    in.Field(handle);
    auto* store = dynamic_cast<THLVStoreManager*>(ASession.StoreManagers().FindObject(handle));
    if (store == nullptr)
        RaiseInvalidRequest();
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, u"Handle: " + IntegerToStr(handle));
    // Each call takes the next string from the body and passes it through CheckStoreFileName
    // before the store sees it. Calling it also moves the read position, so it must run exactly
    // once for each name in the request.
    auto name = [&] {
        String value;
        in.Field(value);
        CheckStoreFileName(value);
        return value;
    };
    switch (ACode) {
        case rcCloseStore:
            ASession.CloseStore(store);
            ARequest.StartWriting(0);
            return;
        case rcListStoreFiles: {
            // The mask goes through the same check as a file name, and the list is refreshed with
            // it before the reply saves the list.
            const String mask = name();
            store->RefreshFiles(mask);
            ARequest.StartWriting(0);
            store->FilesList().Save(ARequest.WriteStream());
            return;
        }
        case rcBeginReadFile: {
            int64_t size = store->BeginReadFile(name());
            ARequest.StartWriting(0);
            THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
            out.Field(size);
            return;
        }
        case rcReadFile: {
            int32_t bytes = 0;
            in.Field(bytes);
            // An out-of-range request is cut rather than refused: -5 becomes 0, and a size above
            // HLVMaxReadFileBytes becomes that limit. The count in the reply tells the client what
            // it really got.
            bytes = std::clamp(bytes, 0, HLVMaxReadFileBytes);
            ARequest.StartWriting(0);
            THLVMemoryStream& out = ARequest.WriteStream();
            // The file is read straight into the reply, so its count is not known when its place
            // is passed: a zero is written there and replaced later. If 1000 bytes are asked and
            // 300 arrive, the stream grows by 4 + 1000 bytes, is cut back to 4 + 300, and 300 is
            // written over the zero.
            const int64_t countAt = out.Position();
            out.WriteInteger(0);
            const int64_t dataAt = out.Position();
            out.SetSize(dataAt + bytes);
            out.SetPosition(dataAt);
            int32_t count = store->ReadFile(out, bytes);
            // The store's result is held within what was reserved, so the resize below can neither
            // cut into the count field nor leave bytes beyond the reserved space.
            count = std::clamp(count, 0, bytes);
            out.SetSize(dataAt + count);
            out.SetPosition(countAt);
            out.WriteInteger(count);
            // Writing the count left the position at the start of the data; it is moved to the end
            // so that anything written later does not overwrite the file's bytes.
            out.SetPosition(dataAt + count);
            return;
        }
        case rcCancelReadFile:
            store->CancelReadFile();
            ARequest.StartWriting(0);
            return;
        case rcEndReadFile:
            store->EndReadFile();
            ARequest.StartWriting(0);
            return;
        case rcBeginWriteFile:
            store->BeginWriteFile(name());
            ARequest.StartWriting(0);
            return;
        case rcWriteFile: {
            int32_t bytes = 0;
            in.Field(bytes);
            // Here a bad size is refused, not cut as in a read, because it describes data that
            // should already be in the body. It may be neither negative, nor over the limit, nor
            // more than the bytes left to read.
            if (bytes < 0 || bytes > HLVMaxWriteFileBytes || bytes > in.Stream().Available())
                RaiseInvalidRequest();
            int32_t written = store->WriteFile(in.Stream(), bytes);
            ARequest.StartWriting(0);
            THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
            out.Field(written);
            return;
        }
        case rcCancelWriteFile:
            store->CancelWriteFile();
            ARequest.StartWriting(0);
            return;
        case rcEndWriteFile:
            store->EndWriteFile();
            ARequest.StartWriting(0);
            return;
        case rcCopyFile:
        case rcRenameFile: {
            // The names are read in two separate statements because C++ leaves the order in which
            // function arguments are evaluated open; with both calls inside the CopyFile
            // arguments, source and target could change places.
            const String from = name();
            const String to = name();
            if (ACode == rcCopyFile)
                store->CopyFile(from, to);
            else
                store->RenameFile(from, to);
            ARequest.StartWriting(0);
            return;
        }
        case rcDeleteFile:
            store->DeleteFile(name());
            ARequest.StartWriting(0);
            return;
        default:
            InvalidRequest(ARequest);
    }
}

void THLVServerThread::HandleUserFunction(THLVCommsRequest& ARequest, THLVServerUserSessionManager& /*ASession*/)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    String name;
    in.Field(name);
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, u"Name: " + name);
    // FServerProcedure belongs to the thread and is used again for each call, so it must be set up
    // for this name before the parameters are decoded into it. The event then works on the same
    // object, and its output parameters form the reply.
    FServerProcedure->Initialize(name, this);
    in.Params(FServerProcedure->ParamValues());
    FEngineManager->DoServerEngineManagerProcedureEvent(*FServerProcedure);
    ARequest.StartWriting(0);
    THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
    out.OutputParams(FServerProcedure->ParamValues());
}

// ---- Cursors --------------------------------------------------------------------------------------------------------

void THLVServerThread::WriteCursorState(THLVMessageCodec& ACodec, THLVCursor& ACursor)
{
    // Takes the values as they are at the moment of the call. HandleCursor therefore calls this
    // after the operation but before WriteRowsBlock, which moves the cursor.
    THLVCursorState state;
    state.ActiveIndex = ACursor.ActiveIndex();
    state.FiltersInEffect = ACursor.GetFiltersInEffect();
    state.FilterExecutionTime = ACursor.GetFilterExecutionTime();
    state.RangeInEffect = ACursor.GetRangeInEffect();
    state.RowCount = ACursor.RowCount();
    state.TotalRowCount = ACursor.TotalRowCount();
    state.Transfer(ACodec);
}

// Takes over the cursor of an execution, registers it with the session and writes all the client
// needs to open it on its side.
void THLVServerThread::WriteCursorDescription(THLVMessageCodec& ACodec, THLVServerUserSessionManager& ASession,
                                              std::unique_ptr<THLVCursor> ACursor, THLVDatabaseManager* ADatabase)
{
    // Without a cursor the handle 0 is the whole description and no list or state follows. Zero
    // must therefore never be the handle of a real cursor.
    if (!ACursor) {
        int32_t none = 0;
        ACodec.Field(none);
        return;
    }
    THLVCursor& cursor = *ACursor;
    int32_t handle = ASession.AddCursor(std::move(ACursor), ADatabase);
    ACodec.Field(handle);
    String name = cursor.Name();
    bool readOnly = cursor.ReadOnly();
    bool exclusive = cursor.Exclusive();
    ACodec.Field(name);
    ACodec.Field(readOnly);
    ACodec.Field(exclusive);
    WriteCursorLists(ACodec, cursor, true);
    WriteCursorState(ACodec, cursor);
}

void THLVServerThread::WriteCursorLists(THLVMessageCodec& ACodec, THLVCursor& ACursor, bool ACursorColumns)
{
    // The column and index forms follow the catalog version of their lists: stamped with the client's version for
    // the write, so that the client reads what it knows, and put back afterwards.
    THLVColumns& columns = ACursor.Columns();
    THLVCursorIndexes& indexes = ACursor.Indexes();
    const Currency columnsVersion = columns.CatalogVersion();
    const Currency indexesVersion = indexes.CatalogVersion();
    // Each index keeps a separate version for its column list, so all of them are saved by
    // position before the first one is stamped. The index list must not change until they are put
    // back.
    std::vector<Currency> indexColumnsVersions;
    for (int32_t i = 0; i < indexes.Count(); ++i)
        indexColumnsVersions.push_back(indexes.GetIndex(i)->IndexColumns().CatalogVersion());
    const auto stamp = [&](bool AClient) {
        columns.SetCatalogVersion(AClient ? FClientVersion : columnsVersion);
        indexes.SetCatalogVersion(AClient ? FClientVersion : indexesVersion);
        for (int32_t i = 0; i < indexes.Count(); ++i)
            indexes.GetIndex(i)->IndexColumns().SetCatalogVersion(AClient ? FClientVersion
                                                                          : indexColumnsVersions[static_cast<size_t>(i)]);
    };
    stamp(true);
    try {
        columns.Save(ACodec.Stream(), false);
        if (ACursorColumns)
            ACursor.CursorColumns().Save(ACodec.Stream(), false);
        indexes.Save(ACodec.Stream(), false);
    } catch (...) {
        // The lists belong to the cursor, not to this reply. Left stamped after a failed write,
        // they would keep the client's version for whatever uses them next.
        stamp(false);
        throw;
    }
    stamp(false);
}

// Puts the server's cursor on the row where the client stands. The two drift apart because a block
// is read ahead: after rows 1 to 50 were sent, the server's cursor is past row 50 while the client
// may still be on row 10. Requests that depend on the position call this first.
void THLVServerThread::Synchronize(THLVMessageCodec& ACodec, THLVServerCursor& ACursor)
{
    THLVCursor& cursor = *ACursor.Cursor;
    // A bookmark object of its own, typed by the active index as it is now: the synchronize row's bookmark values
    // refer to that row's values (which a row request has just loaded) and to the columns of the index the row
    // was made under.
    THLVContainedBookmarkValues bookmark(&cursor);
    ACodec.Values(bookmark);
    // The flags are read before any decision, so the next field is in place whichever branch is
    // taken. Without key values, a cursor with an active index goes to the first row; without an
    // active index, a row ID slot of 25 leads to row 25 and a slot of 0 to the first row.
    THLVSynchronizeFlags flags;
    flags.Transfer(ACodec);
    // A cursor without an active index (a result read in rowset order) has bookmarks without key values: the row ID
    // slot holds the row's number.
    if (flags.BOF || (bookmark.Count() == 0 && (cursor.ActiveIndex() >= 0 || bookmark.GetRowID() < 1)))
        cursor.First();
    else if (flags.EOF_) {
        // Last by itself leaves the cursor standing on the last row. The Next after it runs
        // against the end, which is the state the client reported.
        cursor.Last();
        cursor.Next();
    } else if (bookmark.Count() == 0)
        cursor.SetRowNumber(bookmark.GetRowID());
    else
        cursor.SetToBookmark(bookmark);
}

// Writes the two end flags, the length of the rows, the rows themselves and the offset of the
// client's current row among them. The cursor is moved on the way, so its position afterwards
// means nothing to the client.
void THLVServerThread::WriteRowsBlock(THLVMessageCodec& ACodec, THLVServerCursor& ACursor, bool AFirstRowLock,
                                      bool ABackward)
{
    THLVCursor& cursor = *ACursor.Cursor;
    // Both flags are read before any move, because the walk back and the row loop change them; the
    // client must get the state the operation itself left.
    bool bof = cursor.BoF();
    bool eof = cursor.EoF();
    // Each entry is a 4-byte row number followed by a row of fixed size, so the place of any entry
    // can be worked out by multiplication, as is done for the current row below.
    const int32_t entrySize = cursor.Columns().RowsetRowSize() + 4;
    // Rows may fill at most half of a frame, which leaves the other half for the state and the
    // other fields of the reply.
    const int64_t limit = FEngineManager->MaxFrameSize / 2;
    // The client's wish is brought into range: 0 or a negative number gives one row, and 50000
    // gives 10000.
    int32_t rowsToRead = std::clamp(FRowsToRead, 1, MaxRowsToRead);
    int32_t n = rowsToRead;
    // A backward block ends with the row the cursor stands on (the client's current entry), so it starts up to
    // rowsToRead - 1 rows before it, no more than the frame holds. Both navigators keep the cursor on its row when
    // Prior finds none before it (BoF is set standing on the first row, EoF standing on the last after Last): a
    // Prior that leaves the row number as it was has reached the start. The walk back counts only real moves, and
    // the rows written are exactly the ones walked over, the first of them possibly the first row.
    const bool onRow = cursor.RowNumber() >= 1;
    if (ABackward) {
        // The size limit is applied before walking back. With a limit of 1000 bytes and entries of
        // 300, at most 3 rows are walked; if more were, the write loop would stop early and drop
        // the end of the block, which is the client's current row.
        rowsToRead = static_cast<int32_t>(std::clamp<int64_t>(limit / entrySize, 1, rowsToRead));
        n = onRow ? 1 : 0;
        int32_t at = cursor.RowNumber();
        // Standing on row 5 with 3 rows wanted, the walk goes to 4 and 3, n becomes 3, and rows 3,
        // 4 and 5 are written. Standing on row 2 with 5 wanted, it ends at row 1 with n at 2.
        while (onRow && n < rowsToRead && !cursor.BoF()) {
            cursor.Prior();
            const int32_t number = cursor.RowNumber();
            if (number < 1) {
                // Stepped off the rows altogether: back onto the first one.
                cursor.Next();
                break;
            }
            if (number == at)
                break;
            at = number;
            ++n;
        }
    }
    // The rows are collected in this reused buffer because their length has to be written before
    // them. It is emptied here and again on both ways out, so that no rows stay in it between
    // requests.
    FRowsStream->SetSize(0);
    try {
        // Backward, the n rows walked over are there whatever EoF says (Last sets it standing on the last row).
        for (int32_t i = 0; i < n && (ABackward ? cursor.RowNumber() >= 1 : !cursor.EoF()) &&
                            FRowsStream->Size() + entrySize <= limit;
             ++i) {
            FRowsStream->WriteInteger(cursor.RowNumber());
            // The row is loaded into the cursor entry's single SynchronizeRow, which each pass
            // overwrites. A lock, if asked for, is taken on the first row of the block only.
            cursor.GetCurrentRow(*ACursor.SynchronizeRow, AFirstRowLock && i == 0);
            ACursor.SynchronizeRow->Save(*FRowsStream);
            cursor.Next();
        }
        ACodec.Field(bof);
        ACodec.Field(eof);
        int32_t length = static_cast<int32_t>(FRowsStream->Size());
        ACodec.Field(length);
        if (length > 0)
            ACodec.Stream().Write(FRowsStream->Memory(), length);
        // Tells the client where its current row starts. Forward that is 0; backward it is the
        // last entry, so three entries of 104 bytes give a length of 312 and an offset of 208. An
        // empty block gives 0.
        int32_t current = ABackward && length > 0 ? length - entrySize : 0;
        ACodec.Field(current);
    } catch (...) {
        FRowsStream->SetSize(0);
        throw;
    }
    FRowsStream->SetSize(0);
}

// Most cases follow one pattern: read the request's own fields, synchronize if the operation
// depends on the client's position, read the number of rows wanted, run the operation, and leave
// the reply to the common end. The reads must keep the order of the fields in the body.
void THLVServerThread::HandleCursor(THLVCommsRequest& ARequest, THLVServerUserSessionManager& ASession, int32_t ACode)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FClientVersion);
    int32_t handle = 0;
    in.Field(handle);
    THLVServerCursor* entry = ASession.FindCursor(handle);
    if (entry == nullptr)
        RaiseInvalidRequest();
    if (FEngineManager->Tracing)
        FCommsManager->TraceRequest(ARequest, u"Handle: " + IntegerToStr(handle));
    THLVCursor& cursor = *entry->Cursor;
    // Collects what the common end has to know: the direction of the block, a lock on its first
    // row, a found flag, fields to write first, or that no state follows. HandleCursorRows fills
    // the same structure.
    TCursorReply reply;
    bool refreshResult = false;
    switch (ACode) {
        case rcFreeCursor:
            // After this both entry and cursor refer to a freed object, so the case returns at
            // once and must not fall through to the common end.
            ASession.FreeCursor(handle);
            ARequest.StartWriting(0);
            return;
        case rcFlushCursor:
            cursor.Flush();
            ARequest.StartWriting(0);
            return;
        case rcReadBlob: {
            int32_t version = 0, block = 0;
            bool decompress = false;
            in.Field(version);
            in.Field(block);
            in.Field(decompress);
            THLVMemoryStream blob(-1);
            cursor.LoadBlob(version, block, decompress, blob);
            // The 4 is the length field written before the data. The check comes before the reply
            // is begun, so a BLOB that does not fit gives an error reply instead of an oversized
            // frame.
            if (blob.Size() > FEngineManager->MaxFrameSize - HLVCommsHeaderSize - 4)
                RaiseError(HLVErrorInvalidRequest, u"The BLOB is larger than the largest frame (%s bytes)",
                           {IntegerToStr(FEngineManager->MaxFrameSize)});
            ARequest.StartWriting(0);
            THLVMemoryStream& out = ARequest.WriteStream();
            out.WriteInteger(static_cast<int32_t>(blob.Size()));
            if (blob.Size() > 0)
                out.Write(blob.Memory(), blob.Size());
            return;
        }
        case rcRefreshCursor:
            Synchronize(in, *entry);
            in.Field(FRowsToRead);
            // The result is kept until the reply is written, where it comes before the cursor
            // state and only for clients from 20100 on.
            refreshResult = cursor.Refresh();
            break;
        case rcEmptyCursor: {
            bool ignore = false;
            in.Field(ignore);
            in.Field(FRowsToRead);
            cursor.Empty(ignore);
            break;
        }
        case rcSetActiveIndex: {
            int32_t index = 0;
            in.Field(index);
            Synchronize(in, *entry);
            in.Field(FRowsToRead);
            // Must come after Synchronize: the bookmark sent by the client holds key values of the
            // index still active, and it would be read with the wrong columns once the index had
            // changed.
            cursor.SetActiveIndex(index);
            break;
        }
        case rcFirstRow:
            in.Field(FRowsToRead);
            cursor.First();
            break;
        case rcLastRow:
            in.Field(FRowsToRead);
            cursor.Last();
            // The block is to end with the row reached, not start with it: with 100 rows and 20
            // wanted, the client gets rows 81 to 100 and stands on the last of them.
            reply.Backward = true;
            break;
        case rcNextRow:
            Synchronize(in, *entry);
            in.Field(FRowsToRead);
            cursor.Next();
            break;
        case rcPriorRow:
            Synchronize(in, *entry);
            in.Field(FRowsToRead);
            cursor.Prior();
            reply.Backward = true;
            break;
        case rcSetToSequenceNumber: {
            int32_t value = 0;
            in.Field(value);
            in.Field(FRowsToRead);
            cursor.SetToSequenceNumber(value);
            break;
        }
        case rcSetToRowNumber: {
            int32_t value = 0;
            in.Field(value);
            in.Field(FRowsToRead);
            cursor.SetRowNumber(value);
            break;
        }
        case rcCancelRange:
            // The cursor is first placed where the client stands, so that the range is lifted from
            // that row and not from the end of the last block sent.
            Synchronize(in, *entry);
            in.Field(FRowsToRead);
            cursor.CancelRange();
            break;
        case rcSetToBookmark: {
            THLVContainedBookmarkValues bookmark(&cursor);
            in.Values(bookmark);
            in.Field(FRowsToRead);
            // This bookmark is the target itself, so no Synchronize comes before it. Whether it
            // was found is written after the rows, at the very end of the reply.
            reply.Found = cursor.SetToBookmark(bookmark);
            reply.WithFound = true;
            break;
        }
        case rcCreateFilter: {
            String expression;
            bool caseInsensitive = false, noPartial = false, costs = false;
            in.Field(expression);
            in.Field(caseInsensitive);
            in.Field(noPartial);
            in.Field(costs);
            // Only the new filter's handle is returned, with no state and no rows. Putting the
            // filter to use is a separate request, rcActivateFilter, which sends a fresh block.
            int32_t filter = cursor.CreateFilter(expression, caseInsensitive, noPartial, costs);
            ARequest.StartWriting(0);
            THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
            out.Field(filter);
            return;
        }
        case rcDropFilter:
        case rcActivateFilter:
        case rcDeactivateFilter: {
            int32_t filter = 0;
            in.Field(filter);
            Synchronize(in, *entry);
            in.Field(FRowsToRead);
            if (ACode == rcDropFilter)
                cursor.DropFilter(filter);
            else if (ACode == rcActivateFilter)
                cursor.ActivateFilter(filter);
            else
                cursor.DeactivateFilter(filter);
            break;
        }
        default:
            // A false result means the code is not known there either; the request is then refused
            // and the common end is skipped.
            if (!HandleCursorRows(in, ASession, *entry, ACode, reply)) {
                InvalidRequest(ARequest);
                return;
            }
    }
    ARequest.StartWriting(0);
    THLVMessageCodec out(ARequest.WriteStream(), true, FClientVersion);
    // Results that belong to one operation are written by this function ahead of the state. With
    // NoState set, they are the entire reply.
    if (reply.Prefix)
        reply.Prefix(out);
    if (reply.NoState)
        return;
    if (ACode == rcRefreshCursor && out.From(20100))
        out.Field(refreshResult);
    // The state has to be taken before the rows are written, since WriteRowsBlock moves the cursor
    // through the block.
    WriteCursorState(out, cursor);
    WriteRowsBlock(out, *entry, reply.FirstRowLock, reply.Backward);
    if (reply.WithFound)
        out.Field(reply.Found);
}

} // namespace hlv
