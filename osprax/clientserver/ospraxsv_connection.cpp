// The main listener's connection: its loop, the connection exchanges and the session, database and transaction
// requests. Errors inside a request come back as the error block and keep the connection; bad frames, time-outs,
// rejected connects and a session that stays locked close it.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "osprax/clientserver/ospraxsv.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen_dbmgr.h"

namespace osprax {

namespace fs = std::filesystem;

namespace {

// Counts days from a scale on which 1970-01-01 00:00 is 25569.0, with the time of day as the
// fraction: noon on 1970-01-02 UTC gives 25570.5.
double DayNumberNow(bool AUTC)
{
    using namespace std::chrono;
    double days = 25569.0 + duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0;
    if (!AUTC) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // tm_gmtoff is in seconds east of UTC and already includes daylight saving for the present
        // moment; a zone two hours ahead adds 7200 / 86400, about 0.083 of a day.
        days += double(local.tm_gmtoff) / 86400.0;
    }
    return days;
}

} // namespace

// Sets up the codec for a peer that is still unknown; Authenticated() lifts the frame limit again
// once there is a user.
TOSPRAXServerConnection::TOSPRAXServerConnection(TOSPRAXServerManager& AManager, TOSPRAXSocket& ASocket, bool AAdmin)
    : FManager(AManager), FSocket(ASocket), FCodec(AManager.Engine()), FAdmin(AAdmin)
{
    ClientAddress = ASocket.RemoteAddress();
    // Until the user is known, a frame is bounded by what a connect, reconnect or login needs.
    FCodec.SetMaxFrameSize(std::min(AManager.Options().MaxLoginFrameSize, AManager.Options().MaxFrameSize));
    FCodec.SetKey(AManager.FEncryptionDigest);
    // This state covers the first exchange: Serve() ends it as soon as the first reply has been
    // sent.
    FCodec.SetInitializing(true);
}

// Compares the address text only. Connect() uses the answer to leave out its warning about
// unencrypted connections when the client runs on the same machine.
bool TOSPRAXServerConnection::Loopback() const
{
    return ClientAddress.rfind("127.", 0) == 0 || ClientAddress == "::1";
}

// Ends the restrictions for unknown peers. Call it only when UserName is set, as Login() does
// after its last check and Reconnect() does for a session whose user had logged in before.
void TOSPRAXServerConnection::Authenticated()
{
    FCodec.SetMaxFrameSize(FManager.Options().MaxFrameSize);
    FSocket.SetAuthenticated(true);
}

// Runs the connection to its end. Each turn receives one frame, unpacks it, lets HandleReceive()
// leave one reply in the codec and sends that reply here, so request handlers pack their replies
// but do not send them.
void TOSPRAXServerConnection::Serve()
{
    // A connection that has not logged in has a few seconds for its first request and a short while for its login,
    // so that silent or idle connections never hold a worker or a session for the whole time-out.
    const TOSPRAXServerManagerOptions& options = FManager.Options();
    // Both deadlines count from the moment of acceptance on the steady clock, so neither later
    // requests nor a change of the system time can extend them.
    const auto accepted = std::chrono::steady_clock::now();
    const auto firstDeadline = accepted + std::chrono::seconds(options.FirstRequestTimeout);
    const auto loginDeadline = accepted + std::chrono::seconds(options.LoginTimeout);
    bool anyRequest = false;
    try {
        while (!FManager.FStopping && FSocket.Connected()) {
            // Read anew for every frame, so a changed setting applies from the next wait on. A
            // setting of 0 counts as one second, and the largest, 65535 seconds, still fits 32
            // bits as milliseconds.
            const uint32_t timeout = uint32_t(std::max<uint16_t>(FManager.Config().Timeout(), 1)) * 1000;
            const bool loggedIn = !UserName.empty();
            // Before the first frame the earlier of the two deadlines holds, after it the login
            // deadline, and after login none but the ordinary time-out. Any frame that was
            // received whole counts as the first one, even a ping.
            const TOSPRAXFrameCodec::TDeadline deadline =
                loggedIn ? TOSPRAXFrameCodec::TDeadline::max()
                         : anyRequest ? loginDeadline : std::min(firstDeadline, loginDeadline);
            const TOSPRAXReceiveResult result =
                FCodec.ReceiveFrame(FSocket, timeout, &FManager.FStopping, deadline);
            // Only a passed deadline is reported as such. A client that simply goes away, a
            // logged-in client that times out and a stopping server all end the loop without a
            // warning.
            if (!loggedIn && result != TOSPRAXReceiveResult::Received && !FManager.FStopping &&
                std::chrono::steady_clock::now() >= deadline)
                LogEvent(lcWarning, anyRequest ? "No login within " + std::to_string(options.LoginTimeout) +
                                                     " seconds, connection closed"
                                               : "No request within " +
                                                     std::to_string(options.FirstRequestTimeout) +
                                                     " seconds, connection closed");
            else if (result == TOSPRAXReceiveResult::BadFrame)
                LogEvent(lcWarning, "Bad frame received, connection closed");
            if (result != TOSPRAXReceiveResult::Received)
                break;
            anyRequest = true;
            try {
                // A frame that cannot be unpacked ends the connection, while an exception from
                // HandleReceive() below becomes an error reply and the loop goes on.
                FCodec.BeginUnpack();
            } catch (const std::exception&) {
                LogEvent(lcWarning, "Bad frame received, connection closed");
                break;
            }
            // The reply follows the compression that the client used in the frame just received.
            FCodec.SetCompression(FCodec.PeerCompression());
            const uint16_t code = FCodec.Code();
            // A ping gets no reply. It only starts a new wait, which keeps an idle logged-in
            // client within the time-out.
            if (code == REQUEST_PING)
                continue;
            FRequest = code;
            FNoReply = false;
            try {
                // HandleReceive() catches the errors of session requests itself; this handler is
                // for those of connect, reconnect and logout, which run outside its try block.
                HandleReceive(code);
            } catch (const std::exception& e) {
                ReplyException(e, UserName);
            }
            if (FNoReply)
                break;
            // The reply is sent before FCloseAfterSend is looked at, so a rejected client still
            // learns the reason before the connection closes.
            if (!FCodec.SendFrame(FSocket) || FCloseAfterSend)
                break;
            FCodec.SetInitializing(false);
            FCodec.ShrinkBuffers();
        }
    } catch (const std::exception& e) {
        // What arrives here was thrown outside the handling of a request, for instance while
        // sending or while an error reply was being built, so there is no reply left to give and
        // the connection ends.
        FManager.LogEvent(lcError, leNone, std::string("Internal error [") + e.what() + "]", this, FRequest);
    }
    // Reached after every break and after a caught exception. After a logout SessionHandle is
    // already 0; after a lost connection it still names the session.
    FManager.ConnectionEnded(*this);
}

// Asks the client something in the middle of a request and waits for the answer. The half-built
// reply, the half-read request and the request code are set aside and come back afterwards, so the
// caller can go on packing and unpacking where it stopped.
void TOSPRAXServerConnection::Callback(TOSPRAXServerSession& ASession, uint16_t AType,
                                       const std::function<void()>& APack, const std::function<void()>& AUnpack)
{
    constexpr int32_t MaxCallbackDepth = 8;
    // The client may send requests while it works on a callback, and these may call back again.
    // Eight levels are allowed and the ninth raises, before anything has been saved that would
    // need restoring.
    if (FCallbackDepth >= MaxCallbackDepth)
        FManager.Engine().RaiseError(OSPRAX_REMOTEINVREQUEST, {.UserName = ASession.UserName});
    const TOSPRAXFrameCodec::TSaved sent = FCodec.Save();
    TOSPRAXFrameCodec::TSavedReceive received = FCodec.SaveReceive();
    const uint16_t request = FRequest;
    ++FCallbackDepth;
    // Moves the saved receive state out, so it must run exactly once: either in the catch block or
    // at the normal end.
    auto restore = [&] {
        --FCallbackDepth;
        FRequest = request;
        FCodec.Restore(sent);
        FCodec.RestoreReceive(std::move(received));
    };
    try {
        // A callback frame carries the callback type as a word, then the data of APack, and has
        // OSPRAX_REMOTECALLBACK where a reply has its result code.
        FCodec.BeginPack();
        FCodec.PackWord(AType);
        APack();
        FCodec.EndPack(OSPRAX_REMOTECALLBACK);
        bool answered = false;
        bool lost = !FCodec.SendFrame(FSocket);
        // Until the answer comes, the client may send other requests, each served and answered at
        // once, and pings, which only renew the wait.
        while (!lost && !answered) {
            const uint32_t timeout = uint32_t(std::max<uint16_t>(FManager.Config().Timeout(), 1)) * 1000;
            if (FCodec.ReceiveFrame(FSocket, timeout, &FManager.FStopping) != TOSPRAXReceiveResult::Received) {
                lost = true;
                break;
            }
            FCodec.BeginUnpack();
            const uint16_t code = FCodec.Code();
            if (code == REQUEST_CALLBACKRESPONSE_CODE) {
                // The answer must be read here, while its frame is the codec's current one;
                // restore() puts the outer request back in its place.
                AUnpack();
                answered = true;
            } else if (code != REQUEST_PING) {
                FRequest = code;
                try {
                    // Goes straight to Dispatch() because the outer request already holds the
                    // session's lock, and a std::timed_mutex cannot be taken twice by the same
                    // thread as HandleReceive() would try to do.
                    Dispatch(ASession, code);
                } catch (const std::exception& e) {
                    ReplyException(e, ASession.UserName);
                }
                lost = !FCodec.SendFrame(FSocket);
            }
        }
        // Covers a failed send, a time-out, a bad frame and a stopping server alike. Raised inside
        // the try block so that the saved state is restored first.
        if (lost)
            FManager.Engine().RaiseError(OSPRAX_REMOTECOMMLOST, {.UserName = ASession.UserName});
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// Sends a callback frame for which no answer is awaited. Only the packing state has to be saved,
// since nothing is received in between.
void TOSPRAXServerConnection::Notify(uint16_t AType, const std::function<void()>& APack)
{
    const TOSPRAXFrameCodec::TSaved sent = FCodec.Save();
    FCodec.BeginPack();
    FCodec.PackWord(AType);
    APack();
    FCodec.EndPack(OSPRAX_REMOTECALLBACK);
    const bool delivered = FCodec.SendFrame(FSocket);
    FCodec.Restore(sent);
    if (!delivered)
        FManager.Engine().RaiseError(OSPRAX_REMOTECOMMLOST, {.UserName = UserName});
}

void TOSPRAXServerConnection::LogEvent(TLogCategory ACategory, const std::string& AText, TLogEventType AType)
{
    FManager.LogEvent(ACategory, AType, AText, this, FRequest);
}

// Connect and reconnect come before the connection has a session, and logout removes it, so these
// three run without the session lock. Every other request holds that lock until its reply is
// packed.
void TOSPRAXServerConnection::HandleReceive(uint16_t ACode)
{
    switch (ACode) {
    case REQUEST_CONNECTPARAMS:
        Connect();
        return;
    case REQUEST_RECONNECT:
        Reconnect();
        return;
    case REQUEST_LOGOUT:
        Logout();
        return;
    default:
        break;
    }
    // A handle of 0 means that no connect has succeeded yet. The request is refused, but the
    // connection stays open.
    if (SessionHandle == 0) {
        ReplyInvalidRequest();
        return;
    }
    std::shared_ptr<TOSPRAXServerSession> session;
    try {
        // Hands back the session with its Lock already held, null when there is none for the
        // handle, and throws when the lock could not be had.
        session = FManager.AcquireServerSession(SessionHandle, true);
    } catch (const std::exception& e) {
        // The session stayed locked by another connection: answered, then this connection ends.
        ReplyException(e, UserName);
        FCloseAfterSend = true;
        return;
    }
    if (session == nullptr) {
        ReplyInvalidRequest();
        return;
    }
    // The mutex is already locked, so the guard only takes over releasing it. Being declared after
    // the shared pointer, it is destroyed first and unlocks while the session surely still exists.
    std::unique_lock<std::timed_mutex> lock(session->Lock, std::adopt_lock);
    // A session that a reconnect took over belongs to its new connection only.
    if (!FManager.BoundTo(*session, *this)) {
        ReplyInvalidRequest();
        FCloseAfterSend = true;
        return;
    }
    // Login is the only request let through while the session has no user. The reply is only
    // packed here; Serve() sends it after the lock is released, so a slow client does not keep the
    // session locked.
    try {
        if (ACode == REQUEST_LOGIN)
            Login(*session);
        else if (session->UserName.empty())
            ReplyInvalidRequest();
        else if (FAdmin)
            DispatchAdmin(*session, ACode);
        else
            Dispatch(*session, ACode);
    } catch (const std::exception& e) {
        ReplyException(e, session->UserName);
    }
}

// Packs a reply without data; a result code of 0 means success.
void TOSPRAXServerConnection::ReplyEmpty(uint16_t AResultCode)
{
    FCodec.BeginPack();
    FCodec.EndPack(AResultCode);
}

void TOSPRAXServerConnection::ReplyInvalidRequest()
{
    FCodec.BeginPack();
    FCodec.PackErrorBlock({});
    FCodec.EndPack(OSPRAX_REMOTEINVREQUEST);
}

void TOSPRAXServerConnection::ReplyError(uint16_t ACode, const TOSPRAXErrorContext& AContext)
{
    FCodec.BeginPack();
    FCodec.PackErrorBlock(AContext);
    FCodec.EndPack(ACode);
}

// An engine error keeps its own code and context. Any other exception becomes OSPRAX_REMOTEUNKNOWN
// with only its text.
void TOSPRAXServerConnection::ReplyException(const std::exception& AE, const std::string& AUserName)
{
    const auto* engineError = dynamic_cast<const EOSPRAXEngineError*>(&AE);
    const uint16_t code = engineError != nullptr ? engineError->ErrorCode() : OSPRAX_REMOTEUNKNOWN;
    TOSPRAXErrorContext context;
    if (engineError != nullptr) {
        // A copy, so that it can be trimmed for the client: a table given as
        // "/data/shop/orders.dat" goes out as "orders".
        context = engineError->ErrorContext();
        // The table goes without directory and data extension.
        context.TableName = fs::path(context.TableName).stem().string();
    } else {
        context.Message = AE.what();
    }
    // The engine's own user name wins; the caller's fills the gap.
    if (context.UserName.empty())
        context.UserName = AUserName;
    // Ordinary outcomes for a client (deleted or missing records, key violations) are not logged.
    if (code != 8708 && code != 8709 && code != 8710 && code != 9729)
        LogEvent(lcError, std::string("Engine error [") + AE.what() + "]");
    ReplyError(code, context);
}

// ---- Connection exchanges ---------------------------------------------------------------------------------------

void TOSPRAXServerConnection::Reject(uint16_t ACode, const std::string& AText, TLogEventType AType)
{
    LogEvent(lcWarning, AText, AType);
    ReplyEmpty(ACode);
    FCloseAfterSend = true;
}

// Records who the client says it is. When it answers false the refusal is already packed, so the
// caller must return without packing anything more.
bool TOSPRAXServerConnection::TakeClient(int64_t AVersion, bool AEncrypted, const std::string& AProcess,
                                         int32_t AThread)
{
    // One connect or reconnect per connection.
    if (SessionHandle != 0) {
        ReplyInvalidRequest();
        return false;
    }
    ClientVersion = AVersion;
    FCodec.SetPeerVersion(AVersion);
    ClientEncrypted = AEncrypted;
    ClientProcess = AProcess;
    ClientThread = AThread;
    return true;
}

// Checks encryption first, then the number of connections, then the address; the first failure
// decides the code. On false the rejection is already packed and the caller just returns.
bool TOSPRAXServerConnection::Admitted(const std::string& AWhat)
{
    // Admin connections are always encrypted and have no connection limit.
    if ((FAdmin || FManager.Options().Settings.ServerEncryptedOnly) && !ClientEncrypted)
        Reject(OSPRAX_REMOTEENCRYPTREQ, AWhat + " rejected, encrypted connection required", leEncryptionMismatch);
    else if (!FAdmin && !FManager.CheckMaxConnections())
        Reject(OSPRAX_REMOTEMAXCONNECT, AWhat + " rejected, max connections reached", leMaxConnect);
    else if (!FManager.Config().CheckIPAddress(ClientAddress))
        Reject(OSPRAX_REMOTEADDRESSBLOCK, AWhat + " rejected, address is blocked", leAddressBlock);
    else
        return true;
    return false;
}

void TOSPRAXServerConnection::Connect()
{
    // Fields must be unpacked in the order the client packed them. C++ does not fix the order in
    // which arguments are evaluated, so only the last field, the thread, may be unpacked inside
    // the call below.
    const int64_t version = FCodec.UnpackInt64();
    const bool encrypted = FCodec.UnpackBool();
    const std::string process = FCodec.UnpackString();
    if (!TakeClient(version, encrypted, process, FCodec.UnpackInt32()))
        return;
    // Versions carry four decimals, so the division leaves the main number: 45100 (4.51) gives 4
    // and passes, as does all from 40000 to 49999, while 39900 gives 3.
    if (version / 10000 != 4)
        return Reject(OSPRAX_REMOTEVERSION,
                      std::string(FAdmin ? "Admin connection" : "Connection") + " rejected, incorrect client version",
                      leVersionMismatch);
    if (!Admitted(FAdmin ? "Admin connection" : "Connection"))
        return;
    FManager.MakeRoomForLogin(*this);
    // The new session comes back locked, like one from AcquireServerSession(), and stays so until
    // the reply is complete.
    std::shared_ptr<TOSPRAXServerSession> session = FManager.ConnectServerSession(*this);
    std::unique_lock<std::timed_mutex> lock(session->Lock, std::adopt_lock);
    SessionHandle = session->Handle;
    FCodec.BeginPack();
    FCodec.PackInt32(session->Handle);
    FCodec.PackInt64(OSPRAXProtocolVersion);
    // Fields are sent only to clients that know them: one of version 4.30 (43000) gets the build
    // number but not the unique ID, which starts at 4.38. A new field needs such a condition too,
    // or older clients would meet data they do not expect.
    if (version >= 42300)
        FCodec.PackInt32(OSPRAXBuildNumber);
    FCodec.PackString(OSPRAXClientKindTag);
    if (version >= 43800)
        FCodec.PackString(session->UniqueID);
    FCodec.EndPack(0);
    FCodec.SetEncrypted(encrypted);
    LogEvent(lcInformation, "Connection accepted", leConnect);
    // Only a warning: connections that must be encrypted have already been refused in Admitted().
    if (!encrypted && !Loopback())
        LogEvent(lcWarning, "Unencrypted connection from a non-loopback address", leConnect);
}

// Attaches a new connection to a session that is still kept from an earlier one, after the same
// admission checks as a connect.
void TOSPRAXServerConnection::Reconnect()
{
    const int64_t version = FCodec.UnpackInt64();
    const int32_t handle = FCodec.UnpackInt32();
    const bool encrypted = FCodec.UnpackBool();
    const std::string process = FCodec.UnpackString();
    const int32_t thread = FCodec.UnpackInt32();
    // An optional last field, read only when the frame has bytes left; a client that leaves it out
    // is refused below with its own message.
    const std::string uniqueID = FCodec.Remaining() > 0 ? FCodec.UnpackString() : std::string();
    if (!TakeClient(version, encrypted, process, thread))
        return;
    if (!Admitted(FAdmin ? "Admin re-connection" : "Re-connection"))
        return;
    // Only the session's random unique ID identifies it: the handle, process and thread are guessable.
    if (uniqueID.empty())
        return Reject(OSPRAX_REMOTECONNECT,
                      "Re-connection rejected, no session ID given for session " + std::to_string(handle),
                      leNoSession);
    std::shared_ptr<TOSPRAXServerSession> session = FManager.ReconnectServerSession(*this, handle, uniqueID);
    if (session == nullptr)
        return Reject(OSPRAX_REMOTECONNECT, "Re-connection rejected, session not found", leNoSession);
    FCodec.SetEncrypted(encrypted);
    // The session's user had logged in before, so no new login is asked for. Without a user the
    // connection stays under the small frame limit and the login deadline.
    if (!UserName.empty())
        Authenticated();
    ReplyEmpty(0);
    LogEvent(lcInformation, "Re-connection accepted", leReconnect);
}

// Identifies the session's user. A failed check answers with an error and leaves both user names
// empty, so the client may try again on the same connection until the login deadline.
void TOSPRAXServerConnection::Login(TOSPRAXServerSession& ASession)
{
    const int32_t size = FCodec.UnpackInt32();
    std::vector<uint8_t> block = FCodec.UnpackBlock();
    // User and password come in one block encrypted in units of 8 bytes. Two texts of at most 255
    // bytes with a length byte each need up to 512 bytes, so 520 bounds every valid block.
    if (size != int32_t(block.size()) || size < 8 || size % 8 != 0 || size > 520)
        FManager.Engine().RaiseError(OSPRAX_UNCOMPRESS);
    FCodec.DecryptBlock(block.data(), size);
    // The block holds a length byte, the user, a length byte, the password and padding: a user of
    // 5 and a password of 7 bytes take 14 bytes in a block of 16.
    const size_t userLength = block[0];
    // The first test must come first, as it keeps the index of the password's length inside the
    // block. With a user of 5 bytes in a block of 16, that length is at index 6 and may be at most
    // 9.
    if (1 + userLength + 1 > block.size() || 2 + userLength + block[1 + userLength] > block.size())
        FManager.Engine().RaiseError(OSPRAX_UNCOMPRESS);
    const std::string user(reinterpret_cast<const char*>(block.data() + 1), userLength);
    const std::string password(reinterpret_cast<const char*>(block.data() + 2 + userLength), block[1 + userLength]);
    std::fill(block.begin(), block.end(), 0);
    // The user of a session cannot be changed; another user needs a new connection.
    if (!ASession.UserName.empty()) {
        ReplyInvalidRequest();
        return;
    }
    TOSPRAXServerConfiguration& config = FManager.Config();
    // The configuration's login denial is for clients, not administrators.
    if (!FAdmin && config.DenyLogins()) {
        LogEvent(lcWarning, "Login denied", leLoginDenied);
        return ReplyError(OSPRAX_REMOTENOLOGIN, {.UserName = user});
    }
    if (!config.LoginUser(user, password)) {
        LogEvent(lcWarning, std::string(FAdmin ? "Invalid admin login" : "Invalid login") + " (user " + user + ")",
                 leInvalidLogin);
        return ReplyError(OSPRAX_REMOTEINVLOGIN, {.UserName = user});
    }
    if (FAdmin && !config.CheckForAdministrator(user)) {
        LogEvent(lcWarning, "Invalid admin login (user " + user + ")", leInvalidLogin);
        return ReplyError(OSPRAX_REMOTENOTADMIN, {.UserName = user});
    }
    // Counted again although Admitted() did so at connect, because other clients may have come in
    // since then.
    if (!FAdmin && !FManager.CheckMaxConnections()) {
        LogEvent(lcWarning, "Login rejected, max connections reached", leMaxConnect);
        return ReplyError(OSPRAX_REMOTEMAXCONNECT, {.UserName = user});
    }
    // This limit of the single user holds for administrators as well.
    if (!config.CheckUserMaxConnections(user)) {
        LogEvent(lcWarning, "Connection rejected, max user connections reached", leMaxConnect);
        return ReplyError(OSPRAX_REMOTEMAXCONNECT, {.UserName = user});
    }
    // The connection's own UserName follows only after the session has taken the user: if this
    // call throws, Serve() still treats the connection as not logged in.
    FManager.LoginServerSession(ASession, user);
    UserName = user;
    Authenticated();
    ReplyEmpty(0);
    LogEvent(lcInformation, FAdmin ? "Admin login" : "Login", leLogin);
}

// Gives no answer: FNoReply makes Serve() leave its loop. Without a session it merely closes the
// connection.
void TOSPRAXServerConnection::Logout()
{
    FNoReply = true;
    if (SessionHandle == 0)
        return;
    const int32_t handle = SessionHandle;
    // Cleared before the removal, so the connection no longer names a session that is going away,
    // even if the removal throws.
    SessionHandle = 0;
    FManager.RemoveServerSession(handle);
}

// ---- Requests ---------------------------------------------------------------------------------------------------

TOSPRAXDatabaseManager* TOSPRAXServerConnection::GetDatabase(TOSPRAXServerSession& ASession, int32_t AHandle)
{
    // Looks only among the databases of this session's engine, so a handle that another session
    // opened is not found and raises an error.
    auto* database = ASession.Engine->DatabaseManagers().FindObjectAs<TOSPRAXDatabaseManager>(AHandle);
    if (database == nullptr)
        FManager.Engine().RaiseError(OSPRAX_REMOTEINVREQUEST, {.UserName = ASession.UserName});
    return database;
}

void TOSPRAXServerConnection::CheckRight(TOSPRAXServerSession& ASession, TOSPRAXDatabaseManager* ADatabase,
                                         uint8_t ARight)
{
    // ARight is a bit number, not a mask: right 3 tests the value 8. The rights are read from the
    // open database, where REQUEST_OPENDATADIR put them; the configuration is not asked again
    // here.
    if ((ADatabase->ServerRights() & (1 << ARight)) == 0)
        FManager.Engine().RaiseError(OSPRAX_REMOTENOTAUTH,
                                     {.UserName = ASession.UserName, .DatabaseName = ADatabase->Name()});
}

std::string ConfineServerPath(TOSPRAXEngineManager& AEngine, const std::string& AUser, TOSPRAXDatabaseManager* ADatabase,
                              const std::string& AName, const std::string& ATransferDirectory)
{
    // A client names server files inside its database's directory, or by a full name inside the transfer folder
    // when one is set; never with "..".
    std::string name = AName;
    // Done before the name is split, because on Linux a backslash is an ordinary character and
    // "..\x" would pass as one harmless part.
    for (char& c : name)
        if (c == '\\')
            c = '/';
    const fs::path path(name);
    bool escapes = name.empty();
    // Compares whole parts, so "a..b.bak" is accepted, while "sub/../b.bak" is refused although it
    // would end up inside the directory.
    for (const fs::path& part : path)
        if (part == "..")
            escapes = true;
    if (!escapes && path.is_absolute()) {
        // The closing slash makes the comparison stop at a folder's end: "/srv/transfer/" does not
        // match "/srv/transfer2/x", which "/srv/transfer" would.
        std::string folder = ATransferDirectory;
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        // A folder shorter than two characters is either unset or the root, and neither admits any
        // full name.
        escapes = folder.size() < 2 || path.lexically_normal().string().rfind(folder, 0) != 0;
    }
    if (escapes)
        AEngine.RaiseError(OSPRAX_SQLEXEC,
                           {.UserName = AUser, .DatabaseName = ADatabase->Name(),
                            .Message = "A server file must be named inside the database's directory or the transfer "
                                       "folder: " + AName});
    // A relative name is appended without a separator, so this relies on Directory() ending in
    // one.
    return path.is_absolute() ? path.lexically_normal().string() : ADatabase->Directory() + name;
}

std::string TOSPRAXServerConnection::ConfineBackupName(TOSPRAXServerSession& ASession,
                                                       TOSPRAXDatabaseManager* ADatabase, const std::string& AName)
{
    return ConfineServerPath(FManager.Engine(), ASession.UserName, ADatabase, AName,
                             FManager.Options().TransferDirectory);
}

namespace {
// While a backup or restore runs, the database's stepped progress and log messages go to the client as callbacks
// of type 4 and 5 (no answer is awaited) when it asked for them; the previous handlers come back afterwards.
class TProgressRelay {
public:
    // The handlers in place are copied before new ones are set. With a flag off, the matching
    // handler stays as it was.
    TProgressRelay(TOSPRAXDatabaseManager* ADatabase, TOSPRAXFrameCodec& ACodec, TOSPRAXSocket& ASocket,
                   bool AProgress, bool ALog)
        : FDatabase(ADatabase), FProgress(ADatabase->OnSteppedProgress()), FLog(ADatabase->OnLog())
    {
        if (AProgress)
            ADatabase->SetOnSteppedProgress([&ACodec, &ASocket](const std::string& AStep, uint16_t APercent) {
                // Packs straight into the connection's codec without saving its state, so the
                // request must be unpacked in full before the work starts, and the reply begun
                // only after the relay is gone.
                ACodec.BeginPack();
                ACodec.PackWord(4);
                ACodec.PackString(AStep);
                ACodec.PackWord(APercent);
                ACodec.EndPack(OSPRAX_REMOTECALLBACK);
                // The result is not looked at: the work goes on without the client, and the loss
                // shows when Serve() sends the reply.
                ACodec.SendFrame(ASocket);
            });
        if (ALog)
            ADatabase->SetOnLog([&ACodec, &ASocket](const std::string& AMessage) {
                ACodec.BeginPack();
                ACodec.PackWord(5);
                ACodec.PackString(AMessage);
                ACodec.EndPack(OSPRAX_REMOTECALLBACK);
                ACodec.SendFrame(ASocket);
            });
    }
    // Runs on an exception too, so the database never keeps handlers that refer to this
    // connection's codec and socket.
    ~TProgressRelay()
    {
        FDatabase->SetOnSteppedProgress(FProgress);
        FDatabase->SetOnLog(FLog);
    }
    // A copy would put the handlers back a second time, possibly over newer ones.
    TProgressRelay(const TProgressRelay&) = delete;
    TProgressRelay& operator=(const TProgressRelay&) = delete;

private:
    TOSPRAXDatabaseManager* FDatabase;
    TOSPRAXSteppedProgressEvent FProgress;
    TOSPRAXLogEvent FLog;
};

} // namespace

// Serves one request of a logged-in client. Each case unpacks its fields in their fixed order,
// does the work and leaves one complete reply; what it throws becomes the error reply in the
// caller.
void TOSPRAXServerConnection::Dispatch(TOSPRAXServerSession& ASession, uint16_t ACode)
{
    TOSPRAXSessionManager& engine = *ASession.Engine;
    TOSPRAXEngineManager& manager = FManager.Engine();
    TOSPRAXServerConfiguration& config = FManager.Config();
    switch (ACode) {
    case REQUEST_SESSIONPARAMS: {
        // All fields are read before the first is applied, so a request that fails in unpacking
        // changes no setting.
        const bool flush = FCodec.UnpackBool();
        const bool strict = FCodec.UnpackBool();
        const uint8_t retries = FCodec.UnpackByte();
        const uint16_t wait = FCodec.UnpackWord();
        const uint8_t protocol = FCodec.UnpackByte();
        const uint16_t progress = FCodec.UnpackWord();
        engine.SetForceBufferFlush(flush);
        engine.SetStrictChangeDetection(strict);
        engine.SetLockRetries(retries);
        engine.SetLockWait(wait);
        engine.SetLockProtocol(protocol);
        engine.SetProgress(progress);
        return ReplyEmpty(0);
    }
    case REQUEST_DELALLMEMTABLES: {
        FCodec.UnpackString(); // the client's computer name: the session's own in-memory tables are meant
        std::vector<std::string> names;
        manager.GetFileNames(true, ASession.MemoryDirectory() + "*", true, true, names);
        for (const std::string& name : names) {
            try {
                manager.DeleteFile(name, true);
            } catch (const std::exception&) {
                // The next file is tried.
            }
        }
        return ReplyEmpty(0);
    }
    case REQUEST_GETTABLENAMES: {
        TOSPRAXDatabaseManager* database = GetDatabase(ASession, FCodec.UnpackInt32());
        std::vector<std::string> names;
        database->ListTableNames(names, false);
        FCodec.BeginPack();
        FCodec.PackNames(names);
        return FCodec.EndPack(0);
    }
    case REQUEST_OPENDATADIR: {
        const std::string name = FCodec.UnpackString();
        // Read only when the client is of version 4.17 or later and did send the field; otherwise
        // false.
        const bool compareNames = ClientVersion >= 41700 && FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        std::string path;
        int32_t rights;
        const bool memory = IsMemoryDirectory(name);
        if (memory) {
            // Keyed by this server session, so no other session (or client naming the same process) sees it.
            path = ASession.MemoryDirectory();
            // 2047 sets bits 0 to 10, so every CheckRight() for these bits passes. The
            // configuration has no say over a session's own in-memory tables.
            rights = OSPRAXAdminRights;
        } else {
            // The client gives a database name only; the directory comes from the configuration.
            if (!config.CheckForDatabase(ASession.UserName, name, path))
                manager.RaiseError(OSPRAX_REMOTENODB, {.UserName = ASession.UserName, .DatabaseName = name});
            rights = config.GetDatabaseRights(ASession.UserName, name);
        }
        TOSPRAXDatabaseManager* database = engine.OpenDatabase(name, path, !memory, false, compareNames);
        database->SetServerRights(rights);
        // If the reply cannot be built, the client never learns the handle and could not close the
        // database, so it is closed here.
        try {
            FCodec.BeginPack();
            FCodec.PackInt32(database->Handle());
            FCodec.PackBool(database->ReadOnly());
            FCodec.EndPack(0);
        } catch (...) {
            engine.CloseDatabase(database, false);
            throw;
        }
        return;
    }
    case REQUEST_CLOSEDATADIR:
        engine.CloseDatabase(GetDatabase(ASession, FCodec.UnpackInt32()), false);
        return ReplyEmpty(0);
    case REQUEST_ADDPASSWORD:
        engine.AddPassword(FCodec.UnpackString());
        return ReplyEmpty(0);
    case REQUEST_DELPASSWORD:
        engine.DeletePassword(FCodec.UnpackString());
        return ReplyEmpty(0);
    case REQUEST_DELALLPASSWORDS:
        engine.DeleteAllPasswords();
        return ReplyEmpty(0);
    case REQUEST_STARTTRANS: {
        TOSPRAXDatabaseManager* database = GetDatabase(ASession, FCodec.UnpackInt32());
        std::vector<std::string> tables;
        // The table list is optional and known from version 4.06 on. A missing list and an empty
        // one are treated alike: both pass a null pointer.
        if (ClientVersion >= 40600 && FCodec.Remaining() > 0)
            tables = FCodec.UnpackNames();
        database->StartTransaction(false, tables.empty() ? nullptr : &tables);
        return ReplyEmpty(0);
    }
    case REQUEST_COMMITTRANS: {
        TOSPRAXDatabaseManager* database = GetDatabase(ASession, FCodec.UnpackInt32());
        FCodec.UnpackBool(); // release locks: the server always releases them
        const bool forceFlush = FCodec.UnpackBool();
        database->CommitTransaction(forceFlush, true, false);
        return ReplyEmpty(0);
    }
    case REQUEST_ROLLBACKTRANS:
        GetDatabase(ASession, FCodec.UnpackInt32())->RollbackTransaction(false);
        return ReplyEmpty(0);
    case REQUEST_BACKUP: {
        TOSPRAXDatabaseManager* database = GetDatabase(ASession, FCodec.UnpackInt32());
        // The right is checked before the file name is even read, so a user without it learns
        // nothing about which names are accepted.
        CheckRight(ASession, database, OSPRAXRight::Backup);
        const std::string file = ConfineBackupName(ASession, database, FCodec.UnpackString());
        const std::string description = FCodec.UnpackString();
        const uint8_t compression = FCodec.UnpackByte();
        const std::vector<std::string> tables = FCodec.UnpackNames();
        const bool progress = FCodec.UnpackBool();
        const bool log = FCodec.UnpackBool();
        bool ok;
        {
            // The block ends the relay before the reply is packed, which puts the earlier handlers
            // back first.
            TProgressRelay relay(database, FCodec, FSocket, progress, log);
            ok = database->Backup(file, description, compression, tables, progress, log);
        }
        FCodec.BeginPack();
        FCodec.PackBool(ok);
        return FCodec.EndPack(0);
    }
    case REQUEST_BACKUPINFO: {
        TOSPRAXDatabaseManager* database = GetDatabase(ASession, FCodec.UnpackInt32());
        // Looking into a backup takes the right to restore, not the right to back up.
        CheckRight(ASession, database, OSPRAXRight::Restore);
        const std::string file = ConfineBackupName(ASession, database, FCodec.UnpackString());
        std::string description;
        double dateTime = 0;
        std::vector<std::string> tables;
        // The reply has the same four fields whether or not a backup was found, so the client can
        // read it in one way and go by the first.
        const bool found = database->BackupInfo(file, description, dateTime, tables);
        FCodec.BeginPack();
        FCodec.PackBool(found);
        FCodec.PackString(description);
        FCodec.PackDouble(dateTime);
        FCodec.PackNames(tables);
        return FCodec.EndPack(0);
    }
    case REQUEST_RESTORE: {
        TOSPRAXDatabaseManager* database = GetDatabase(ASession, FCodec.UnpackInt32());
        CheckRight(ASession, database, OSPRAXRight::Restore);
        const std::string file = ConfineBackupName(ASession, database, FCodec.UnpackString());
        const std::vector<std::string> tables = FCodec.UnpackNames();
        const bool progress = FCodec.UnpackBool();
        const bool log = FCodec.UnpackBool();
        bool ok;
        {
            TProgressRelay relay(database, FCodec, FSocket, progress, log);
            ok = database->Restore(file, tables, progress, log);
        }
        FCodec.BeginPack();
        FCodec.PackBool(ok);
        return FCodec.EndPack(0);
    }
    case REQUEST_TABLEEXISTS: {
        TOSPRAXDatabaseManager* database = GetDatabase(ASession, FCodec.UnpackInt32());
        const bool exists = database->TableExists(FCodec.UnpackString(), false, false);
        FCodec.BeginPack();
        FCodec.PackBool(exists);
        return FCodec.EndPack(0);
    }
    case 840: {
        const std::string user = FCodec.UnpackString();
        const std::string password = FCodec.UnpackString();
        // Users can change only their own password here. Another user's name and a failed change
        // give the same error, and the name passed on is the session's, not the one received.
        if (CompareTextNoCase(user, ASession.UserName) != 0 || !config.ModifyUserPassword(ASession.UserName, password))
            manager.RaiseError(OSPRAX_REMOTENOUSER, {.UserName = user});
        return ReplyEmpty(0);
    }
    case 900:
    case 901: {
        std::vector<std::string> names;
        if (ACode == 900)
            config.GetDatabaseList(ASession.UserName, true, names);
        else
            config.GetProcedureList(ASession.UserName, true, names);
        FCodec.BeginPack();
        FCodec.PackNames(names);
        return FCodec.EndPack(0);
    }
    case 990: {
        const std::string databaseName = FCodec.UnpackString();
        const std::string user = FCodec.UnpackString();
        // Only the user's own rights can be asked for. Unlike CheckRight(), the answer comes from
        // the present configuration and needs no open database.
        if (CompareTextNoCase(user, ASession.UserName) != 0)
            manager.RaiseError(OSPRAX_REMOTENODBUSER, {.UserName = user, .DatabaseName = databaseName});
        TOSPRAXServerDatabase database;
        if (!config.GetDatabase(databaseName, database))
            manager.RaiseError(OSPRAX_REMOTENODB, {.UserName = user, .DatabaseName = databaseName});
        const int32_t rights = config.GetDatabaseRights(user, databaseName);
        // No rights at all is reported as an error rather than as a 0, so a successful reply
        // always holds at least one right.
        if (rights == 0)
            manager.RaiseError(OSPRAX_REMOTENODBUSER, {.UserName = user, .DatabaseName = databaseName});
        FCodec.BeginPack();
        FCodec.PackInt32(rights);
        return FCodec.EndPack(0);
    }
    case 1090:
    case 1100:
        FCodec.BeginPack();
        FCodec.PackString(ACode == 1090 ? FManager.Options().Settings.ServerName
                                        : FManager.Options().Settings.ServerDescription);
        return FCodec.EndPack(0);
    case 1240:
    case 1250:
        FCodec.BeginPack();
        // 1250 asks for UTC and 1240 for the server's local time.
        FCodec.PackDouble(DayNumberNow(ACode == 1250));
        return FCodec.EndPack(0);
    default:
        // Codes without a case above are offered to DispatchCursor(); its false means that it does
        // not know the code either, and only then is the refusal packed here.
        if (!DispatchCursor(ASession, ACode))
            ReplyInvalidRequest();
        return;
    }
}

} // namespace osprax
