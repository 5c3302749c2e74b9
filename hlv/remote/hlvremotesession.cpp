// The remote session: connection, handshake, login, the call pattern with callbacks and reconnects, pings.
#include <cstdio>

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/remote/hlvremote.h"
#include "hlv/remote/hlvremotecache.h"
#include "hlv/remote/hlvremoteeval.h"

namespace hlv {

namespace {

// Runs a client session against a remote server over one socket. An operation builds a
// THLVRemoteCall, which takes the session lock, sees to a connection and starts a request; Execute
// then sends it, answers callbacks until the real reply comes, turns an error code into an
// exception and returns a reader for the results. A lost connection is replaced by a new handshake
// that presents the handle and unique ID kept from the first one. Pings come in from a timer and
// take the same lock. Open has to come before Login, and Login before pings start.
constexpr const char16_t* MsgTimedOut = u"Timed out while receiving stream";
constexpr const char16_t* MsgCommsPassword =
    u"The encrypted request or reply could not be read: the communications encryption password of the session "
    u"probably differs from the server's";
constexpr const char16_t* MsgCancelled = u"The reconnection was cancelled";

} // namespace

// Tells whether the traffic stays on this machine, in which case WarnUnencrypted keeps quiet. The
// host goes before the address, and with both empty the answer is true. An address alone is judged
// by its text; a host name the text test does not recognise is looked up.
bool THLVRemoteSessionManager::LoopbackServer(const String& AHost, const String& AAddress)
{
    const String name = !AHost.empty() ? AHost : AAddress;
    if (name.empty() || SameTextNoCase(name, u"localhost") || name == u"::1" || name.rfind(u"127.", 0) == 0)
        return true;
    if (AHost.empty())
        return false;
    try {
        const uint32_t address = THLVSocketWrapper::LookupName(AHost);
        return (address & 0xFF) == 127;
    } catch (...) {
        // A name that cannot be looked up counts as remote, so the warning is given.
        return false;
    }
}

// ---- Comms manager and settings -------------------------------------------------------------------------------------

void THLVRemoteCommsManager::DoTimeout(bool& AStayConnected)
{
    // During a handshake this false is final, because the application's timeout handler is asked
    // only on an established connection.
    AStayConnected = false;
    if (!InitializingConnection())
        FSessionManager->DoTimeout(AStayConnected);
}

void THLVRemoteCommsManager::DoSendProgress(int32_t ANumBytes, int32_t APercentDone)
{
    FSessionManager->DoSendProgress(ANumBytes, APercentDone);
}

void THLVRemoteCommsManager::DoReceiveProgress(int32_t ANumBytes, int32_t APercentDone)
{
    FSessionManager->DoReceiveProgress(ANumBytes, APercentDone);
}

void THLVRemoteCommsManager::DoError(const String& AMsg)
{
    // The same failure is reported as 1100 during a handshake and as 1101 afterwards; the second
    // way also closes the connection.
    if (InitializingConnection())
        FSessionManager->RaiseConnectError(AMsg);
    FSessionManager->RaiseConnectionLost(AMsg, false);
}

void THLVRemoteCommsManager::DoTrace(THLVCommsTrace& ATrace) { FSessionManager->DoTrace(ATrace); }

void THLVRemoteSessionEngineManagerSettings::CheckEngineClosed(const String& AOperation)
{
    // Settings without a session, or with one that is not open, pass the check.
    if (FSessionManager != nullptr && FSessionManager->Opened())
        RaiseEngineOpenError(AOperation);
}

// ---- Session --------------------------------------------------------------------------------------------------------

THLVRemoteSessionManager::THLVRemoteSessionManager(THLVEngineManager* AEngineManagerToUse, bool AAcquireLock)
    : THLVEngineSessionManager(AEngineManagerToUse, AAcquireLock)
{
    FSettings = std::make_unique<THLVRemoteSessionEngineManagerSettings>(AEngineManagerToUse, this);
    FSettings->Assign(&AEngineManagerToUse->Settings());
    // Comes after Assign, because the character set is read from the settings just copied.
    FParamValues = std::make_unique<THLVParamValues>(FSettings->CharacterSet());
    JoinSessionLoops();
}

THLVRemoteSessionManager::~THLVRemoteSessionManager()
{
    LeaveSessionLoops();
    // An exception must not leave a destructor, so a failing close is dropped and the members are
    // still released.
    try {
        Close();
    } catch (...) {
    }
    FParamValues.reset();
    FSettings.reset();
}

int32_t THLVRemoteSessionManager::GetCharacterSet() { return FSettings->CharacterSet(); }

String THLVRemoteSessionManager::GetCollationName(int32_t AID)
{
    return THLVEnvironment::Instance().GetCollationName(AID, FSettings->CharacterSet());
}

void THLVRemoteSessionManager::SetEncrypted(bool AValue)
{
    // While connected the call is ignored without an error: the handshake has already told the
    // server whether the session is encrypted.
    if (!FConnected)
        FEncrypted = AValue;
}

void THLVRemoteSessionManager::SetCompression(int32_t AValue)
{
    // Handshakes and calls copy this field into their requests; a connected comms manager is told
    // at once as well.
    FCompression = AValue;
    if (FConnected && FCommsManager)
        FCommsManager->SetCompression(AValue);
}

void THLVRemoteSessionManager::SetTimeout(int32_t AValue)
{
    FTimeout = AValue;
    if (FConnected && FCommsManager)
        FCommsManager->SetTimeout(AValue);
}

void THLVRemoteSessionManager::SetPing(bool AValue)
{
    if (AValue == FPing)
        return;
    // Turning pings on before a login only stores the flag, since StartPingTimer does nothing
    // until FLoggedIn is set; Login then starts the timer.
    FPing = AValue;
    if (FPing)
        StartPingTimer();
    else
        StopPingTimer();
}

void THLVRemoteSessionManager::SetPingInterval(int32_t AValue)
{
    if (AValue == FPingInterval)
        return;
    FPingInterval = AValue;
    // The restart makes a running timer take the new interval. With pings off or nobody logged in,
    // StartPingTimer returns early and the timer stays disabled.
    StopPingTimer();
    StartPingTimer();
}

// ---- Lifecycle ------------------------------------------------------------------------------------------------------

void THLVRemoteSessionManager::Initialize()
{
    // A second call keeps the existing objects, which an open connection may be using.
    if (FInitialized)
        return;
    try {
        // Kept in a field because both kinds of handshake send it: a reconnect made from the ping
        // timer still presents the thread that initialized the session.
        FThreadID = static_cast<int32_t>(THLVEnvironment::ThreadID());
        // The wait for the session lock covers a whole reply wait: Timeout is in seconds.
        FLockWaitTimeout = static_cast<uint32_t>(FTimeout > 0 ? FTimeout : 0) * 1000u + 500u;
        FCompressionManager = std::make_unique<THLVCompressionManager>();
        // Receives the compression manager, so it is made after it and destroyed before it in
        // Uninitialize.
        FCommsManager = std::make_unique<THLVRemoteCommsManager>(*FSettings, this, *FCompressionManager);
        FCommsManager->SetEncrypted(FEncrypted);
        FCommsManager->SetCompression(FCompression);
        FCommsManager->SetTimeout(FTimeout);
        FPingTimer = std::make_unique<THLVThreadTimer>();
        FInitialized = true;
    } catch (...) {
        // FInitialized is still false here; Uninitialize does not test it and so clears whatever
        // was made before the failure.
        Uninitialize();
        throw;
    }
}

void THLVRemoteSessionManager::Uninitialize()
{
    // The timer goes first, because its handler uses the comms manager and the socket released
    // below.
    FPingTimer.reset();
    FCommsManager.reset();
    FCompressionManager.reset();
    FSocket.reset();
    FInitialized = false;
}

void THLVRemoteSessionManager::Open(const String& ASessionProcessName, const String& ASessionName,
                                    const String& ASessionDescription)
{
    THLVSessionManager::Open(ASessionProcessName, ASessionName, ASessionDescription);
    Initialize();
    try {
        ConnectSession();
    } catch (...) {
        // Failures of the cleanup are swallowed, so that the final throw gives the caller the
        // error that stopped the connection.
        try {
            DisconnectSession();
        } catch (...) {
        }
        THLVSessionManager::Close();
        Uninitialize();
        throw;
    }
}

void THLVRemoteSessionManager::Close()
{
    // Pings stop before anything is taken apart; a ping that found the connection gone would try
    // to open a new one.
    StopPingTimer();
    THLVSessionManager::Close();
    // What the application left open goes without a word to the server (the connection closes with it).
    try {
        DatabaseManagers().FreeObjects();
        StoreManagers().FreeObjects();
    } catch (...) {
    }
    try {
        DisconnectSession();
    } catch (...) {
    }
    Uninitialize();
}

void THLVRemoteSessionManager::ConnectSession()
{
    ConnectToServer();
    // Comes after the handshake, so a server that could not be reached gives only its error.
    // Reconnects do not pass here and do not repeat the warning.
    WarnUnencrypted();
}

void THLVRemoteSessionManager::DisconnectSession() { CloseConnection(); }

void THLVRemoteSessionManager::WarnUnencrypted()
{
    if (FEncrypted || LoopbackServer(FHost, FAddress))
        return;
    const String text = FormatText(u"The connection to the server at '%s' is not encrypted", {ServerName()});
    if (FOnWarning)
        FOnWarning(text);
    else
        std::fprintf(stderr, "hlv: warning: %s\n", StringToUTF8(text).c_str());
}

// ---- Connection -----------------------------------------------------------------------------------------------------

void THLVRemoteSessionManager::ConnectToServer()
{
    if (FConnected)
        return;
    // A first connect starts a new server session, so the handle and ID of an earlier one are
    // wiped, along with an earlier wish not to be asked about reconnecting.
    FReconnectStopAsking = false;
    FServerHandle = 0;
    FServerUniqueID.clear();
    Handshake(false);
}

void THLVRemoteSessionManager::ReconnectToServer()
{
    if (FConnected)
        return;
    // The handle and unique ID are left as they are, because the reconnect request has to name the
    // session it continues.
    Handshake(true);
}

// Opens a socket and carries out the first exchange on it. Only a first connect reads the reply's
// body, so a reconnect keeps the server version, handle and unique ID it had. A failure after the
// socket has opened closes the connection again and goes on to the caller.
void THLVRemoteSessionManager::Handshake(bool AReconnect)
{
    FSocket = std::make_unique<THLVSocketWrapper>();
    try {
        FSocket->Open(FHost, FAddress, FService, FPort, FConnectionTimeout * 1000, true);
    } catch (const std::exception& e) {
        // FConnected is not set yet, so CloseConnection would do nothing; dropping the socket is
        // all the cleanup needed before the error is raised again as 1100.
        FSocket.reset();
        RaiseConnectError(UTF8ToString(e.what()));
    }
    // Declared outside the try block so that the handler can give it back to the comms manager.
    std::unique_ptr<THLVCommsRequest> request;
    try {
        FCommsManager->Open(FSocket.get());
        // Set before the server has agreed, because CloseConnection returns at once while it is
        // false and ReceiveReply takes false for a lost connection.
        FConnected = true;
        FCommsManager->SetInitializingConnection(true);
        request = FCommsManager->GetNewRequest();
        request->SetCompression(FCompression);
        request->StartWriting(AReconnect ? rcReconnectSession : rcConnectSession);
        // The client's own protocol version is used here, since the server's is known only from
        // the reply. Later calls use FServerEngineVersion.
        THLVMessageCodec out(request->WriteStream(), true, ProtocolVersion(HLVProtocolVersion));
        if (AReconnect) {
            THLVReconnectRequest reconnect;
            reconnect.Encrypted = FEncrypted;
            reconnect.ProcessName = ProcessName();
            reconnect.SessionName = Name();
            reconnect.ThreadID = FThreadID;
            reconnect.SessionHandle = FServerHandle;
            reconnect.SessionUniqueID = FServerUniqueID;
            reconnect.Transfer(out);
        } else {
            THLVConnectRequest connect;
            connect.Encrypted = FEncrypted;
            connect.ProcessName = ProcessName();
            connect.SessionName = Name();
            connect.SessionDescription = Description();
            connect.ThreadID = FThreadID;
            connect.KeepTablesOpen = KeepTablesOpen();
            connect.RowLockProtocol = static_cast<uint8_t>(RowLockProtocol());
            connect.RowLockRetries = RowLockRetries();
            connect.RowLockWait = RowLockWait();
            connect.DetectRowChanges = DetectRowChanges();
            connect.FlushWrites = FlushWrites();
            connect.ProgressInterval = ProgressInterval();
            connect.ODBCVersion = ODBCVersion();
            connect.StatementCacheSize = StatementCacheSize();
            connect.ProcedureCacheSize = ProcedureCacheSize();
            connect.Transfer(out);
        }
        request->FinishWriting();
        SendRequest(*request, u"");
        // Tells ServeCallback that this exchange does not manage the session lock, so a callback
        // served during the handshake neither releases nor takes it.
        bool unlocked = false;
        if (!ReceiveReply(*request, unlocked))
            RaiseConnectionLost(MsgTimedOut, false);
        // Has to come before the body is read: an error reply is laid out differently from a
        // connect reply.
        CheckReply(*request);
        if (!AReconnect) {
            THLVMessageCodec in(request->ReadStream(), false, ProtocolVersion(HLVProtocolVersion));
            THLVConnectReply reply;
            reply.Transfer(in);
            FServerEngineVersion = reply.ServerVersion;
            FServerEngineBuild = reply.ServerBuild;
            FServerEngineType = reply.ServerType;
            FServerHandle = reply.SessionHandle;
            // The ID is taken only from a version of at least 21600: 21600 passes, 21599 leaves
            // the field empty.
            FServerUniqueID = reply.ServerVersion.Scaled >= 21600 ? reply.SessionUniqueID : String();
        }
        FCommsManager->SetInitializingConnection(false);
        FCommsManager->PutRequest(std::move(request));
    } catch (...) {
        if (request && FCommsManager)
            FCommsManager->PutRequest(std::move(request));
        // Left on, the flag would make later failures come out as 1100 and keep timeouts from the
        // application's handler.
        if (FCommsManager)
            FCommsManager->SetInitializingConnection(false);
        CloseConnection();
        throw;
    }
}

void THLVRemoteSessionManager::CloseConnection()
{
    if (!FConnected)
        return;
    // Lowered before the closing starts, so that a second call made meanwhile, for instance
    // through RaiseConnectionLost, returns at the test above.
    FConnected = false;
    if (FCommsManager)
        FCommsManager->Close();
    // Only the link is cut. The socket object stays until the next handshake replaces it or
    // Uninitialize frees it, so the pointer given to the comms manager does not dangle in between.
    if (FSocket) {
        try {
            FSocket->Disconnect();
        } catch (...) {
        }
    }
}

void THLVRemoteSessionManager::DropDeadConnection()
{
    // Between exchanges the server sends nothing: data or an end of stream waiting now means the peer has gone (a
    // relay or the server closed the connection while the session was idle). Such a connection is closed before the
    // next request, so the request is sent on a new one and is known not to have reached the old one.
    if (!FConnected || !FSocket)
        return;
    bool waiting = false;
    try {
        char probe = 0;
        // Only -1 from ReceiveNow counts as a quiet, open line; a byte read or a 0 counts as a
        // dead one. The probe takes the byte out of the stream, which is acceptable only because
        // the connection is then closed.
        waiting = !FSocket->Connected() || FSocket->ReceiveNow(&probe, 1) != -1;
    } catch (...) {
        // A socket that fails the probe is treated like one whose peer has gone.
        waiting = true;
    }
    if (waiting)
        CloseConnection();
}

void THLVRemoteSessionManager::CheckConnected()
{
    if (!FConnected)
        Reconnect();
}

void THLVRemoteSessionManager::Reconnect()
{
    // A handler that refused and asked not to be asked again ends up here on the next attempt: an
    // abort exception, with no question and no socket opened.
    if (FReconnectStopAsking)
        RaiseConnectionLost(MsgCancelled, true);
    bool continueWork = true;
    // These starting values serve the ping: it skips the handler and counts as having consent, so
    // the timer never brings up a question.
    bool handled = true;
    if (!FPinging) {
        bool stopAsking = FReconnectStopAsking;
        handled = DoReconnect(continueWork, stopAsking);
        FReconnectStopAsking = stopAsking;
    }
    // A refusal throws before the flag is cleared, so a wish to stop asking survives it; consent
    // clears the flag. When no handler took the question, the reconnect simply goes ahead.
    if (handled) {
        if (!continueWork)
            RaiseConnectionLost(MsgCancelled, false);
        FReconnectStopAsking = false;
    }
    ReconnectToServer();
}

// Returns without effect unless every condition holds, so callers go on with their own error
// afterwards.
void THLVRemoteSessionManager::CheckCommsPassword(int32_t AFrameCode, int32_t AErrorCode)
{
    // A compressed body encrypted under one communications password and decrypted under another is garbage that the
    // decompression rejects (1201), here or at the server. Before a login nothing else that is encrypted fails so.
    // (An uncompressed login garbled so is answered as a refused login, 501, which says nothing more.)
    if (AErrorCode == HLV_ERROR_UNCOMPRESS && !FLoggedIn && FCommsManager->BodyEncrypted(AFrameCode))
        RaiseConnectError(MsgCommsPassword);
}

void THLVRemoteSessionManager::RaiseConnectError(const String& AMsg)
{
    RaiseError(1100, u"A connection to the server at '%s' cannot be established ('%s')", {ServerName(), AMsg});
}

// Does not return. With AAbort the connection state is left alone and the abort type is thrown;
// otherwise the connection is closed first, so that the next call finds FConnected false and
// reconnects.
void THLVRemoteSessionManager::RaiseConnectionLost(const String& AMsg, bool AAbort)
{
    const String text = FormatText(u"The connection to the server at '%s' has been lost ('%s')", {ServerName(), AMsg});
    if (AAbort)
        throw EHLVAbortException(text);
    CloseConnection();
    throw EHLVException(1101, text);
}

// ---- Exchanges ------------------------------------------------------------------------------------------------------

bool THLVRemoteSessionManager::RepeatableRequest(int32_t ACode)
{
    // Reads and cursor moves: the server puts its cursor where the client stands (synchronize block) or at an
    // absolute place before it acts, so a second run gives the same answer and changes nothing. An identified apply
    // is answered from the outcome of its first run.
    switch (ACode) {
        case rcRefreshCursor:
        case rcReadBlob:
        case rcSetActiveIndex:
        case rcFirstRow:
        case rcLastRow:
        case rcNextRow:
        case rcPriorRow:
        case rcSetToSequenceNumber:
        case rcSetToRowNumber:
        case rcSetToRowValues:
        case rcSetToBookmark:
        case rcLocateRow:
        case rcFindRowByKey:
        case rcSetRange:
        case rcCancelRange:
        case 226:
        case 227:
        case rcInitializeRow:
        case rcGetServerName:
        case rcGetServerDescription:
        case rcGetServerDateTime:
        case rcGetServerUTCDateTime:
        case rcListStoreFiles:
        case rcApplyCachedUpdatesOnce:
            return true;
        // An unlisted code is not repeated once it has been sent. A new request belongs in the
        // list only if a second run changes nothing and gives the same answer.
        default:
            return false;
    }
}

void THLVRemoteSessionManager::SendRequest(THLVCommsRequest& ARequest, const String& ATraceInfo)
{
    // Runs before the connection is tested, so it also hears of a request that then fails to go
    // out, of repeats and of callback answers.
    if (FOnExchange)
        FOnExchange(ARequest.WriteStream().Code());
    // Raised before anything is sent, so SendAndReceive still has its sent flag false and may
    // repeat even a request that changes data.
    if (!FCommsManager || !FCommsManager->Opened())
        RaiseConnectionLost(u"There was an error while sending the stream", false);
    FCommsManager->Send(ARequest);
    if (FTracing)
        FCommsManager->TraceRequest(ARequest, ATraceInfo);
}

// Waits for the frame that ends the exchange and serves callbacks on the way. False means that the
// wait timed out and was not to go on; other failures are exceptions. ALocked follows the session
// lock, which a callback releases for a while.
bool THLVRemoteSessionManager::ReceiveReply(THLVCommsRequest& ARequest, bool& ALocked)
{
    for (;;) {
        bool stay = true;
        FCommsManager->Receive(ARequest, stay);
        if (!stay)
            return false;
        if (!FConnected || !FSocket || !FSocket->Connected())
            RaiseConnectionLost(u"The stream signature was not received", false);
        try {
            ARequest.StartReading();
        } catch (const EHLVException& e) {
            // Throws 1100 when a differing password explains the failure; otherwise it returns and
            // the original exception goes on.
            CheckCommsPassword(ARequest.ReadStream().Code(), e.ErrorCode());
            throw;
        }
        if (FTracing)
            FCommsManager->TraceReply(ARequest, ARequest.ElapsedTime(), u"");
        const int32_t code = ARequest.ReadStream().Code();
        // Relies on the callback codes lying together, with the login callback lowest and debug
        // completion highest.
        if (code >= rcLoginCallback && code <= rcDebugCompletionCallback) {
            ServeCallback(ARequest, code, ALocked);
            // The callback has been answered on the same request object, which now waits for the
            // server's next frame.
            continue;
        }
        if (code == 9500)
            continue;
        return true;
    }
}

// Reads the callback's fields, runs the handler without the session lock, takes the lock back and
// sends the answer. The body is read in full first, because the request object is used again for
// the answer.
void THLVRemoteSessionManager::ServeCallback(THLVCommsRequest& ARequest, int32_t ACode, bool& ALocked)
{
    THLVMessageCodec in(ARequest.ReadStream(), false, FServerEngineVersion);
    THLVLoginCallback login;
    int32_t percent = 0;
    String text;
    int32_t line = 0, errorCode = 0, errorLine = 0, errorColumn = 0;
    bool stopped = false;
    switch (ACode) {
        case rcLoginCallback:
            login.Transfer(in, false);
            break;
        case rcProgressCallback:
            in.Field(percent);
            break;
        case rcStatusCallback:
        case rcLogCallback:
            in.Field(text);
            break;
        case rcDebugNotificationCallback:
            in.Field(line);
            in.Field(errorCode);
            // The text and position are in the stream only when the code is not 0; reading them
            // regardless would ask for fields that were not sent.
            if (errorCode != 0) {
                in.Field(text);
                in.Field(errorLine);
                in.Field(errorColumn);
            }
            break;
        // Any other code of the callback range is read as a debug completion, which carries a
        // single flag.
        default:
            in.Field(stopped);
            break;
    }
    // The event runs without the session lock, so its handler may call the session (the server takes only a few
    // requests meanwhile); the lock is taken again before the answer goes out.
    bool answer = true;
    // Remembered separately because ALocked changes below. A handshake passes false, and then
    // there is nothing to release or to take back.
    const bool wasLocked = ALocked;
    if (wasLocked) {
        Unlock();
        ALocked = false;
    }
    // The lock is taken back on both ways out of the handler. A handler's exception goes on to the caller once the
    // lock is back; when the lock cannot be had (506), that failure goes instead and ALocked stays false, so the
    // caller does not unlock what it no longer holds.
    const auto relock = [&] {
        if (wasLocked && !ALocked) {
            Lock(FLockWaitTimeout);
            ALocked = true;
        }
    };
    try {
        switch (ACode) {
            case rcLoginCallback:
                login.Handled = DoLogin(login.UserName, login.Password, login.Continue);
                break;
            case rcProgressCallback:
                // Progress is the only callback whose handler decides the general answer; the
                // others leave it true.
                answer = DoProgress(percent);
                break;
            case rcStatusCallback:
                DoStatusMessage(text);
                break;
            case rcLogCallback:
                DoLogMessage(text);
                break;
            case rcDebugNotificationCallback:
                if (errorCode != 0) {
                    EHLVException error(errorCode, text, errorLine, errorColumn);
                    DebugNotification(line, &error, false);
                } else
                    DebugNotification(line, nullptr, false);
                break;
            default:
                DebugCompletion(stopped);
                break;
        }
    } catch (...) {
        // Tells SendAndReceive that the failure came from the handler and not from the connection,
        // so the request is not sent again.
        FCallbackFailed = true;
        relock();
        throw;
    }
    try {
        relock();
    } catch (...) {
        FCallbackFailed = true;
        throw;
    }
    // The answer takes the place of the original request in the write stream. If the connection
    // fails after this, SendAndReceive finds a response code there, which is not in the repeatable
    // list, so an exchange that has served a callback is not started over.
    ARequest.StartWriting(ACode == rcLoginCallback ? rcLoginCallbackResponse : rcGeneralCallbackResponse);
    THLVMessageCodec out(ARequest.WriteStream(), true, FServerEngineVersion);
    if (ACode == rcLoginCallback) {
        login.Transfer(out, true);
        FCurrentUserName = login.UserName;
    } else
        out.Field(answer);
    ARequest.FinishWriting();
    SendRequest(ARequest, u"");
}

// Carries out one exchange with at most one repeat on a new connection. A failure before the
// request went out allows the repeat for any code; after that only RepeatableRequest's codes get
// it. An exception from Reconnect itself goes straight to the caller.
void THLVRemoteSessionManager::SendAndReceive(THLVCommsRequest& ARequest, const String& ATraceInfo, bool& ALocked)
{
    bool retried = false;
    for (;;) {
        // Both flags start afresh on each pass, so the decision to repeat rests on the attempt
        // that has just failed.
        bool sent = false;
        FCallbackFailed = false;
        try {
            SendRequest(ARequest, ATraceInfo);
            sent = true;
            if (ReceiveReply(ARequest, ALocked))
                return;
        } catch (const EHLVException&) {
            // A request that reached the server may have run there: only reads and cursor moves go again.
            const bool repeat = !sent || RepeatableRequest(ARequest.WriteStream().Code());
            if (retried || !repeat || FCallbackFailed)
                throw;
            Reconnect();
            retried = true;
            continue;
        }
        // Reached only when ReceiveReply gave up waiting. A timeout is not repeated, even for a
        // read.
        RaiseConnectionLost(MsgTimedOut, false);
    }
}

void THLVRemoteSessionManager::CheckReply(THLVCommsRequest& ARequest)
{
    // The reply's code doubles as the result: 0 is success, and any other value is the error
    // number thrown below.
    const int32_t code = ARequest.ReadStream().Code();
    if (code == 0)
        return;
    // On an encrypted session a refused login gets this fixed text, and the reply's body is not
    // read.
    if (code == 501 && FEncrypted)
        RaiseError(501, u"Login failed (%s)", {u"The user name or password is incorrect"});
    // Given the code of the request, because the question is whether what this side sent was
    // encrypted. It has to precede the general error, which would hide the hint about the
    // password.
    CheckCommsPassword(ARequest.WriteStream().Code(), code);
    THLVMessageCodec in(ARequest.ReadStream(), false, FServerEngineVersion);
    THLVErrorReply error;
    error.Transfer(in, code);
    throw EHLVException(code, error.Message, error.Line, error.Column);
}

// ---- Hooks ----------------------------------------------------------------------------------------------------------

void THLVRemoteSessionManager::DoTimeout(bool& AStayConnected)
{
    // Without a handler the wait ends; a handler has to set true to go on waiting.
    AStayConnected = false;
    if (FOnTimeout)
        FOnTimeout(AStayConnected);
}

void THLVRemoteSessionManager::DoSendProgress(int32_t ANumBytes, int32_t APercentDone)
{
    // Pings are left out, so the application sees progress only for its own requests.
    if (FOnSendProgress && !FPinging)
        FOnSendProgress(ANumBytes, APercentDone);
}

void THLVRemoteSessionManager::DoReceiveProgress(int32_t ANumBytes, int32_t APercentDone)
{
    if (FOnReceiveProgress && !FPinging)
        FOnReceiveProgress(ANumBytes, APercentDone);
}

void THLVRemoteSessionManager::DoTrace(THLVCommsTrace& ATrace)
{
    if (FOnTrace)
        FOnTrace(ATrace);
}

bool THLVRemoteSessionManager::DoReconnect(bool& AContinue, bool& AStopAsking)
{
    bool handled = false;
    if (FOnReconnect)
        FOnReconnect(handled, AContinue, AStopAsking);
    return handled;
}

// ---- Calls ----------------------------------------------------------------------------------------------------------

THLVRemoteCall::THLVRemoteCall(THLVRemoteSessionManager& ASession, int32_t ACode, bool ACheckConnected)
    : FSession(ASession)
{
    // A session that is not open, or that logged out and closed its connection, has nothing to reconnect to.
    if (!FSession.FInitialized || (ACheckConnected && !FSession.FConnected && !FSession.FLoggedIn))
        RaiseError(1101, u"The connection to the server at '%s' has been lost ('%s')",
                   {FSession.ServerName(), u"The session is not connected"});
    // Stands outside the try block: when the lock cannot be had there is nothing to give back yet.
    FSession.Lock(FSession.FLockWaitTimeout);
    // The call keeps its own record of the lock, because a callback can release it and fail to get
    // it back.
    FLocked = true;
    try {
        if (ACheckConnected) {
            // The order matters: the probe lowers FConnected on a dead connection, and that flag
            // is what CheckConnected acts on.
            FSession.DropDeadConnection();
            FSession.CheckConnected();
        }
        FRequest = FSession.FCommsManager->GetNewRequest();
        FRequest->SetCompression(FSession.FCompression);
        FRequest->StartWriting(ACode);
        // Made after the connection is there, since a first connect is what supplies the server
        // version.
        FOut = std::make_unique<THLVMessageCodec>(FRequest->WriteStream(), true, FSession.FServerEngineVersion);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the request and
        // the lock are given back here.
        if (FRequest && FSession.FCommsManager)
            FSession.FCommsManager->PutRequest(std::move(FRequest));
        FSession.Unlock();
        FLocked = false;
        throw;
    }
}

THLVRemoteCall::~THLVRemoteCall()
{
    // Both codecs were made over the request's streams, so they go before the request returns to
    // the comms manager.
    FIn.reset();
    FOut.reset();
    if (FRequest && FSession.FCommsManager)
        FSession.FCommsManager->PutRequest(std::move(FRequest));
    if (FLocked)
        FSession.Unlock();
}

// Sends the request and returns a reader placed on the reply's results. The reader belongs to the
// call object, so results have to be read while that object lives.
THLVMessageCodec& THLVRemoteCall::Execute(const String& ATraceInfo)
{
    FRequest->FinishWriting();
    FSession.SendAndReceive(*FRequest, ATraceInfo, FLocked);
    // Set before the reply is checked, so it is also true when the server answered with an error.
    FReplied = true;
    FSession.CheckReply(*FRequest);
    FIn = std::make_unique<THLVMessageCodec>(FRequest->ReadStream(), false, FSession.FServerEngineVersion);
    return *FIn;
}

// ---- Operations -----------------------------------------------------------------------------------------------------

void THLVRemoteSessionManager::Login(const String& AUserName, const String& APassword)
{
    THLVRemoteCall call(*this, rcLoginToSession, false);
    THLVLoginRequest login{AUserName, APassword};
    login.Transfer(call.Out());
    // Set before the exchange, because a login callback served inside Execute replaces it with the
    // name its handler gave.
    FCurrentUserName = AUserName;
    call.Execute(u"");
    FLoggedIn = true;
    // Comes after FLoggedIn is set; StartPingTimer returns at once without it.
    StartPingTimer();
}

void THLVRemoteSessionManager::Logout()
{
    if (!FLoggedIn)
        return;
    StopPingTimer();
    // When the lock is not free in time, the logout is noted on this side only and no request is
    // sent.
    if (!FInitialized || !TryLock(FLockWaitTimeout)) {
        FLoggedIn = false;
        return;
    }
    // Written out by hand instead of through THLVRemoteCall, because the lock is already held and
    // no reply is waited for.
    const auto send = [this] {
        DropDeadConnection();
        CheckConnected();
        auto request = FCommsManager->GetNewRequest();
        request->StartWriting(rcLogoutFromSession);
        request->FinishWriting();
        try {
            SendRequest(*request, u"");
        } catch (...) {
            FCommsManager->PutRequest(std::move(request));
            throw;
        }
        FCommsManager->PutRequest(std::move(request));
    };
    try {
        send();
    } catch (const EHLVException&) {
        // One more attempt on a new connection. If it fails too, the error is dropped, since the
        // session logs out either way.
        try {
            Reconnect();
            send();
        } catch (...) {
        }
    } catch (...) {
    }
    // With this flag and FConnected both down, a later THLVRemoteCall fails with 1101 instead of
    // reconnecting; only calls that skip the connection check, such as Login, get past that test.
    FLoggedIn = false;
    CloseConnection();
    Unlock();
}

void THLVRemoteSessionManager::RowLockingChanged()
{
    // Without a connection there is nobody to tell; a first connect sends the same four settings.
    if (!FConnected)
        return;
    THLVRemoteCall call(*this, rcSetSessionRowLocking);
    uint8_t protocol = static_cast<uint8_t>(RowLockProtocol());
    int32_t retries = RowLockRetries();
    int32_t wait = RowLockWait();
    bool detect = DetectRowChanges();
    // Field both reads and writes through its argument, hence the local variables. The order of
    // the four is part of the message.
    call.Out().Field(protocol);
    call.Out().Field(retries);
    call.Out().Field(wait);
    call.Out().Field(detect);
    call.Execute(u"");
}

THLVDatabaseManager* THLVRemoteSessionManager::OpenDatabase(const String& ADatabaseName,
                                                            THLVLockType ADatabaseLockType)
{
    THLVRemoteCall call(*this, rcOpenDatabase);
    THLVOpenRequest open{ADatabaseName, static_cast<uint8_t>(ADatabaseLockType)};
    open.Transfer(call.Out());
    THLVHandleMessage reply;
    reply.Transfer(call.Execute(ADatabaseName));
    // Made only once the server has answered, because the local object needs the server's handle
    // to address later requests.
    auto database = std::make_unique<THLVRemoteDatabaseManager>(this, ADatabaseName, reply.Handle);
    database->Open(ADatabaseLockType);
    DatabaseManagers().AddObject(database.get(), false);
    // Released only after the list has taken the object, so an exception from Open or AddObject
    // destroys it here.
    return database.release();
}

void THLVRemoteSessionManager::CloseDatabase(THLVDatabaseManager*& ADatabaseManagerToClose)
{
    if (ADatabaseManagerToClose == nullptr)
        return;
    auto* database = dynamic_cast<THLVRemoteDatabaseManager*>(ADatabaseManagerToClose);
    // Statements, procedures, scripts and cursors go first, each with its own free request.
    try {
        ADatabaseManagerToClose->Close(false);
    } catch (...) {
    }
    // A manager of another type has no server handle, so it is only closed and deleted on this
    // side.
    if (database != nullptr) {
        try {
            THLVRemoteCall call(*this, rcCloseDatabase);
            int32_t handle = database->ServerHandle();
            call.Out().Field(handle);
            call.Execute(IntegerToStr(handle));
        } catch (...) {
        }
    }
    // Reached whatever the server said, as the failures above are swallowed. The object is taken
    // out of the list before it is deleted, so the list is not left with a dangling pointer, and
    // the caller's pointer is cleared last.
    DatabaseManagers().RemoveObject(ADatabaseManagerToClose, false);
    delete ADatabaseManagerToClose;
    ADatabaseManagerToClose = nullptr;
}

THLVStoreManager* THLVRemoteSessionManager::OpenStore(const String& AStoreName, THLVLockType AStoreLockType,
                                                      bool /*ALocalOnly*/)
{
    THLVRemoteCall call(*this, rcOpenStore);
    THLVOpenRequest open{AStoreName, static_cast<uint8_t>(AStoreLockType)};
    open.Transfer(call.Out());
    THLVHandleMessage reply;
    reply.Transfer(call.Execute(AStoreName));
    // As in OpenDatabase, the unique pointer owns the store until the list has it, so a failing
    // Open leaves nothing behind.
    auto store = std::make_unique<THLVRemoteStoreManager>(this, reply.Handle);
    store->Open(AStoreLockType);
    StoreManagers().AddObject(store.get(), false);
    return store.release();
}

void THLVRemoteSessionManager::CloseStore(THLVStoreManager*& AStoreManagerToClose)
{
    if (AStoreManagerToClose == nullptr)
        return;
    try {
        AStoreManagerToClose->Close(false);
    } catch (...) {
    }
    // The handle is read from the object for this request, so the server is told before the object
    // is deleted below.
    if (auto* store = dynamic_cast<THLVRemoteStoreManager*>(AStoreManagerToClose)) {
        try {
            THLVRemoteCall call(*this, rcCloseStore);
            int32_t handle = store->ServerHandle();
            call.Out().Field(handle);
            call.Execute(IntegerToStr(handle));
        } catch (...) {
        }
    }
    StoreManagers().RemoveObject(AStoreManagerToClose, false);
    delete AStoreManagerToClose;
    AStoreManagerToClose = nullptr;
}

void THLVRemoteSessionManager::FreeCachedStatementManagers(const String& ADatabaseName)
{
    THLVRemoteCall call(*this, rcFreeCachedStatements);
    String name = ADatabaseName;
    call.Out().Field(name);
    call.Execute(name);
}

void THLVRemoteSessionManager::FreeCachedProcedureManagers(const String& ADatabaseName)
{
    THLVRemoteCall call(*this, rcFreeCachedProcedures);
    String name = ADatabaseName;
    call.Out().Field(name);
    call.Execute(name);
}

String THLVRemoteSessionManager::GetRemoteServerName()
{
    // The four queries for the server's name, description and times send no fields and are all
    // repeatable, so a connection lost while waiting for the answer leads to one more attempt.
    THLVRemoteCall call(*this, rcGetServerName);
    String text;
    call.Execute(u"").Field(text);
    return text;
}

String THLVRemoteSessionManager::GetRemoteServerDescription()
{
    THLVRemoteCall call(*this, rcGetServerDescription);
    String text;
    call.Execute(u"").Field(text);
    return text;
}

double THLVRemoteSessionManager::GetRemoteDateTime()
{
    THLVRemoteCall call(*this, rcGetServerDateTime);
    double value = 0;
    call.Execute(u"").Field(value);
    return value;
}

double THLVRemoteSessionManager::GetRemoteUTCDateTime()
{
    THLVRemoteCall call(*this, rcGetServerUTCDateTime);
    double value = 0;
    call.Execute(u"").Field(value);
    return value;
}

void THLVRemoteSessionManager::CallServerProcedure(const String& ANameOfProcedure)
{
    THLVRemoteCall call(*this, rcUserFunction);
    String name = ANameOfProcedure;
    call.Out().Field(name);
    // The session's parameter values go out after the name and are filled from the reply by
    // OutputParams, so they are input and result at once. This request is not repeatable: once
    // sent, it is not run again after a lost connection.
    call.Out().Params(*FParamValues);
    call.Execute(name).OutputParams(*FParamValues);
}

// ---- Pings ----------------------------------------------------------------------------------------------------------

void THLVRemoteSessionManager::PingServer()
{
    // A lock that is not free at once means that another call is using the connection, which makes
    // this ping needless; it is skipped until the next interval.
    if (!FInitialized || !TryLock(1))
        return;
    // Set only while the lock is held, so it cannot silence the handlers of another thread's call.
    FPinging = true;
    // The timer has no caller who could take an exception, so failures end here and the next ping
    // tries again.
    try {
        DropDeadConnection();
        CheckConnected();
        auto request = FCommsManager->GetNewRequest();
        request->StartWriting(rcPingServer);
        request->FinishWriting();
        try {
            // The ping ends with the sending and no reply is read. The inner catch makes sure the
            // request is given back.
            SendRequest(*request, u"");
        } catch (...) {
        }
        FCommsManager->PutRequest(std::move(request));
    } catch (...) {
    }
    FPinging = false;
    Unlock();
}

void THLVRemoteSessionManager::StartPingTimer()
{
    if (!FLoggedIn || !FPing || !FPingTimer)
        return;
    FPingTimer->SetOnTimer([this](THLVBaseObject*) { PingServer(); });
    // An interval below 1 is raised to 1 before the conversion: 0 gives 1000 and 30 gives 30000.
    FPingTimer->SetInterval(static_cast<uint32_t>(FPingInterval > 0 ? FPingInterval : 1) * 1000u);
    FPingTimer->SetEnabled(true);
}

void THLVRemoteSessionManager::StopPingTimer()
{
    // The timer exists only between Initialize and Uninitialize, while Close and SetPing may call
    // this outside that time.
    if (FPingTimer)
        FPingTimer->SetEnabled(false);
}

} // namespace hlv
