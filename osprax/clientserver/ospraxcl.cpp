/*
 * Runs the client end of a remote session: it opens the socket, agrees on the protocol, logs in
 * and turns method calls into request frames whose answers it unpacks. The named requests go
 * through Request, which takes the session lock, packs into the shared FCodec and lets SendReceive
 * send the frame and read until the final answer. Callbacks that arrive in between go to the
 * cursor, statement, database or session they concern. FCodec holds one exchange at a time, so it
 * is saved and restored around nested ones. Connect comes first, then Login, then the requests; a
 * lost connection is resumed only for a logged-in session.
 */
#include "osprax/clientserver/ospraxcl.h"

#include <cstring>
#include <sstream>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen_dbmgr.h"

namespace osprax {

namespace {

// Identifies this process to the server, as the computer name directly followed by the process
// number; Connect and Reconnect send the same text.
std::string ClientProcessText() { return GetComputerNameStr() + std::to_string(GetProcessIDValue()); }

// The statement of the session that stands for the server's statement ARemoteID (nullptr when none does).
TOSPRAXStatementManager* FindStatement(TOSPRAXSessionManager& ASession, int32_t ARemoteID)
{
    // Starts at handle 0 and lets NextObject advance it. The test of ARemoteID comes first, so an
    // id of 0 finds nothing without touching the list.
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (ARemoteID != 0 && ASession.DatabaseManagers().NextObject(handle, object))
        if (auto* database = dynamic_cast<TOSPRAXDatabaseManager*>(object))
            for (int i = 0; i < database->StatementManagerCount(); ++i)
                if (auto* statement = dynamic_cast<TOSPRAXStatementManager*>(database->StatementManager(i)))
                    if (statement->RemoteID() == ARemoteID)
                        return statement;
    return nullptr;
}

// Runs the handler of a callback; when it fails, AOnFailure sets the safe answer.
void HandleCallback(const std::function<void()>& AHandler, const std::function<void()>& AOnFailure)
{
    // Catches everything, because an exception that left here would end SendReceive in the middle
    // of an exchange, with the server still waiting for its answer.
    try {
        AHandler();
    } catch (...) {
        AOnFailure();
    }
}

} // namespace

// The codec is bound to the session's engine manager by reference, so the session must have one
// before this object is made and keep it as long as this object lives.
TOSPRAXRemoteClient::TOSPRAXRemoteClient(TOSPRAXSessionManager& ASession)
    : FSession(ASession), FCodec(*ASession.EngineManager())
{
}

TOSPRAXRemoteClient::~TOSPRAXRemoteClient()
{
    // An exception must not leave a destructor, so a failing logout is swallowed.
    try {
        Disconnect();
    } catch (...) {
    }
    // Disconnect reaches StopPinging only through Logout, thus only for a logged-in session. The
    // second call makes sure the thread is joined, since destroying a joinable std::thread ends
    // the process.
    StopPinging();
}

// The name of the server in error messages: the host, or the address when no host is set.
std::string TOSPRAXRemoteClient::RemoteLocation() const
{
    return FSession.Host().empty() ? FSession.Address() : FSession.Host();
}

// Writes the version number as major and fraction: 43800 gives 4 and "3800", which is cut to
// "4.38"; 40500 gives 500, padded to "0500" and cut to "4.05".
std::string TOSPRAXRemoteClient::RemoteEngineVersionText() const
{
    const int64_t version = FSession.RemoteEngineVersion();
    std::ostringstream text;
    text << version / 10000 << '.';
    std::string fraction = std::to_string(version % 10000);
    // The zeros in front keep the place value of the fraction; without them 500 would read as .50
    // and not as .05.
    fraction = std::string(4 - std::min<size_t>(4, fraction.size()), '0') + fraction;
    // Zeros at the end go, but two digits stay, so 50000 reads "5.00" and 43805 keeps all four as
    // "4.3805".
    while (fraction.size() > 2 && fraction.back() == '0')
        fraction.pop_back();
    text << fraction << " Build " << FSession.RemoteEngineBuildNumber();
    return text.str();
}

void TOSPRAXRemoteClient::OpenSocket()
{
    // Any standard exception from opening becomes the one engine error OSPRAX_REMOTECONNECT, with
    // the socket closed before it is raised.
    try {
        FSocket.Open(FSession.Host(), FSession.Address(), FSession.Port(), 15000);
    } catch (const std::exception&) {
        FSocket.Close();
        FSession.EngineManager()->RaiseError(OSPRAX_REMOTECONNECT, {.RemoteName = RemoteLocation()});
    }
}

// Searches the open databases of the session for the cursor the server knows by this id; nullptr
// when none has it, for which callers must be prepared.
TOSPRAXCursor* TOSPRAXRemoteClient::FindCursor(int32_t ARemoteID) const
{
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (FSession.DatabaseManagers().NextObject(handle, object))
        if (auto* database = dynamic_cast<TOSPRAXDatabaseManager*>(object))
            if (auto* cursor = dynamic_cast<TOSPRAXCursor*>(database->FindCursorByRemoteID(ARemoteID)))
                return cursor;
    return nullptr;
}

// Ends in an exception. SendReceive and Request rely on that, as the line after their call would
// otherwise reconnect.
void TOSPRAXRemoteClient::ConnectionLost()
{
    FSocket.Close();
    FSession.EngineManager()->RaiseError(OSPRAX_REMOTECOMMLOST, {.RemoteName = RemoteLocation()});
}

// Code 0 means success; any other code of the last answer is raised as an engine error naming the
// server.
void TOSPRAXRemoteClient::CheckForException()
{
    if (FCodec.Code() != 0)
        FCodec.RaiseErrorBlock(FCodec.Code(), RemoteLocation());
}

// Opens a new server session, unlike Reconnect, which resumes one. It does nothing when a
// connection is open, and it does not log in.
void TOSPRAXRemoteClient::Connect()
{
    if (Connected())
        return;
    // The ids of an earlier session are cleared first, since the new ones come with the answer and
    // the unique id comes only from servers of version 43800 or later.
    FSession.SetRemoteID(0);
    FSession.SetRemoteUniqueID(std::string());
    OpenSocket();
    // Key, encryption and compression must be set before the first frame is packed. Reconnect does
    // not set them again but goes on with these.
    FCodec.SetKey(MD5DigestOfString(FSession.EncryptPassword()));
    FCodec.SetEncrypted(FSession.IsEncrypted());
    FCodec.SetCompression(FSession.Compression());
    // The server's version is unknown until its answer is read, so it counts as 0 during the
    // handshake and is set at the end.
    FCodec.SetPeerVersion(0);
    FCodec.SetInitializing(true);
    TCVNCriticalSectionGuard guard(FSession.SessionLock());
    try {
        FCodec.BeginPack();
        FCodec.PackInt64(OSPRAXProtocolVersion);
        FCodec.PackBool(FSession.IsEncrypted());
        FCodec.PackString(ClientProcessText());
        FCodec.PackInt32(static_cast<int32_t>(GetThreadIDValue()));
        FCodec.EndPack(REQUEST_CONNECTPARAMS);
        SendReceive(false);
        // The code is copied and the socket closed before the error is raised, so a refused
        // connection does not stay open.
        if (FCodec.Code() != 0) {
            const uint16_t code = FCodec.Code();
            FSocket.Close();
            FSession.EngineManager()->RaiseError(code, {.RemoteName = RemoteLocation()});
        }
        // The answer is read by position: session id, version, then the build number only from
        // version 42300 on. Asking an older server's answer for it would take bytes that belong to
        // something else.
        FSession.SetRemoteID(FCodec.UnpackInt32());
        const int64_t version = FCodec.UnpackInt64();
        FSession.SetRemoteEngineVersion(version);
        FSession.SetRemoteEngineBuildNumber(version >= 42300 ? FCodec.UnpackInt32() : 0);
        FCodec.SkipUnpack();
        if (version >= 43800)
            FSession.SetRemoteUniqueID(FCodec.UnpackString());
        FCodec.SetPeerVersion(version);
    } catch (...) {
        // The handshake mode is left on failure too; otherwise the codec would treat later frames
        // as part of a handshake.
        FCodec.SetInitializing(false);
        throw;
    }
    FCodec.SetInitializing(false);
}

// Resumes the session on a new socket by sending its id, and its unique id from version 43800 on.
// It can be called while a request waits to be repeated, so it must give back the codec as it
// found it.
void TOSPRAXRemoteClient::Reconnect()
{
    if (Connected())
        return;
    OpenSocket();
    // Saves the interrupted request, because the frames of the reconnection go through the same
    // codec.
    TOSPRAXFrameCodec::TSaved saved = FCodec.Save();
    FCodec.SetInitializing(true);
    try {
        FCodec.BeginPack();
        FCodec.PackInt64(OSPRAXProtocolVersion);
        FCodec.PackInt32(FSession.RemoteID());
        FCodec.PackBool(FSession.IsEncrypted());
        FCodec.PackString(ClientProcessText());
        FCodec.PackInt32(static_cast<int32_t>(GetThreadIDValue()));
        if (FSession.RemoteEngineVersion() >= 43800)
            FCodec.PackString(FSession.RemoteUniqueID());
        FCodec.EndPack(REQUEST_RECONNECT);
        // Passing false keeps this from calling itself: a connection lost here raises an error and
        // starts no further reconnection.
        SendReceive(false);
        // Read before Restore, which brings back the state of the interrupted request and with it
        // loses the code of this answer.
        const uint16_t code = FCodec.Code();
        FCodec.Restore(std::move(saved));
        FCodec.SetInitializing(false);
        if (code != 0) {
            FSocket.Close();
            FSession.EngineManager()->RaiseError(code, {.RemoteName = RemoteLocation()});
        }
    } catch (...) {
        FCodec.SetInitializing(false);
        throw;
    }
}

// Sends the packed frame and returns when an answer other than a callback has been unpacked. An
// error code in that answer is not raised here: Request checks it, while Connect, Reconnect and
// Login judge it themselves.
void TOSPRAXRemoteClient::SendReceive(bool AReconnect)
{
    for (int attempt = 0;; ++attempt) {
        bool lost = !FCodec.SendFrame(FSocket);
        while (!lost) {
            // A setting of 0 counts as 1, so the wait is never zero: 0 gives 1000 and the largest
            // setting, 65535, gives 65535000, which still fits 32 bits. The full time is granted
            // again for each frame, so callbacks prolong a long request.
            const uint32_t timeout = uint32_t(std::max<uint16_t>(FSession.TimeOut(), 1)) * 1000;
            if (FCodec.ReceiveFrame(FSocket, timeout) != TOSPRAXReceiveResult::Received) {
                lost = true;
                break;
            }
            // A frame that cannot be unpacked is handled like a broken connection, as nothing read
            // after it could be matched to the request.
            try {
                FCodec.BeginUnpack();
            } catch (const std::exception&) {
                lost = true;
                break;
            }
            if (FCodec.Code() != OSPRAX_REMOTECALLBACK)
                return;
            // A callback inside the request: answered where an answer is expected, then the next frame is read.
            const uint16_t type = FCodec.UnpackWord();
            if (type == 2 || type == 4 || type == 5) {
                // Progress, stepped progress and log: of a cursor when the notification ends with its handle, of a
                // statement when the handle is followed by the byte 1, else of the database whose backup or restore
                // waits.
                const std::string text = type != 2 ? FCodec.UnpackString() : std::string();
                // The fields come as text, percent, handle and statement mark, and those a type
                // lacks are not in the frame: type 2 has no text and type 5 no percent.
                const uint16_t percent = type != 5 ? FCodec.UnpackWord() : 0;
                // The handle may be absent; it then reads as 0, which selects the database branch
                // below.
                const int32_t handle = FCodec.Remaining() > 0 ? FCodec.UnpackInt32() : 0;
                const bool ofStatement = FCodec.Remaining() > 0 && FCodec.UnpackByte() == 1;
                // The mark decides before the handle is looked at, since a cursor and a statement
                // may carry the same number. A notification whose statement is not found is
                // dropped.
                if (ofStatement) {
                    if (TOSPRAXStatementManager* statement = FindStatement(FSession, handle)) {
                        if (type == 2 && statement->FOnProgress)
                            HandleCallback([&] { statement->FOnProgress(percent); }, [] {});
                        else if (type == 4 && statement->FOnSteppedProgress)
                            HandleCallback([&] { statement->FOnSteppedProgress(text, percent); }, [] {});
                        else if (type == 5 && statement->FOnLog)
                            HandleCallback([&] { statement->FOnLog(text); }, [] {});
                    }
                } else if (handle != 0) {
                    if (TOSPRAXCursor* cursor = FindCursor(handle))
                        type == 2   ? cursor->DoProgress(percent)
                        : type == 4 ? cursor->DoSteppedProgress(text, percent)
                                    : cursor->DoLog(text);
                } else if (FCallbackDatabase != nullptr && type == 4) {
                    // Reached without a handle. Only types 4 and 5 have a receiver here; a plain
                    // progress of type 2 is dropped.
                    FCallbackDatabase->DoSteppedProgress(text, percent);
                } else if (FCallbackDatabase != nullptr && type == 5) {
                    FCallbackDatabase->DoLog(text);
                }
                // These notifications get no answer; sending one would put a frame on the
                // connection that the server does not expect.
                continue;
            }
            if (type == 1) {
                // A row of a callback filter: the cursor's handler answers. It may make requests of its own (a BLOB
                // read of the row), so the request's frame is kept around it.
                const int32_t cursorHandle = FCodec.UnpackInt32();
                // The values are unpacked into locals before the handler runs, because a request
                // made by the handler reuses the codec.
                const int32_t filterHandle = FCodec.UnpackInt32();
                const int32_t recordNumber = FCodec.UnpackInt32();
                const std::vector<uint8_t> record = FCodec.UnpackBlock();
                const TOSPRAXFrameCodec::TSaved request = FCodec.Save();
                bool passes = true;
                try {
                    if (TOSPRAXCursor* cursor = FindCursor(cursorHandle))
                        passes = cursor->RemoteFilterCallback(filterHandle, recordNumber, record.data(),
                                                              int32_t(record.size()));
                } catch (const std::exception&) {
                    // A failing handler lets the row pass, as a local callback filter's caller decides.
                    passes = true;
                }
                FCodec.BeginPack();
                FCodec.PackBool(passes);
                FCodec.EndPack(REQUEST_CALLBACKRESPONSE_CODE);
                // A failed send ends the inner loop, and the whole request is then treated as
                // lost.
                lost = !FCodec.SendFrame(FSocket);
                // Brings the original request back into the codec, so that a repeat after a lost
                // connection sends the request and not this answer.
                FCodec.Restore(request);
                continue;
            }
            // The other callbacks wait for an answer: the handler of the object they name decides, and a missing or
            // failing handler gives the answer that keeps data safe (stop, do not go on). A handler may make requests
            // of its own, so the request's frame is kept around it.
            const TOSPRAXFrameCodec::TSaved request = FCodec.Save();
            // The answer is gathered here and packed after the switch, since a frame begun earlier
            // would be overwritten by a request of the handler.
            std::vector<uint8_t> answer;
            std::vector<uint8_t> answerRecord;
            auto answerBool = [&](bool AValue) { answer.push_back(AValue ? 1 : 0); };
            switch (type) {
            case 0:
                answerBool(FSession.AskForPassword());
                break;
            case 3: {
                // A statement's progress with abort: percent, abort, the statement's handle.
                const uint16_t percent = FCodec.UnpackWord();
                // Starts with the server's value, which goes back unchanged when no statement or
                // handler is found. A handler that fails turns it into true.
                bool abort = FCodec.UnpackBool();
                const int32_t handle = FCodec.Remaining() > 0 ? FCodec.UnpackInt32() : 0;
                if (TOSPRAXStatementManager* statement = FindStatement(FSession, handle)) {
                    if (statement->FOnAbortProgress)
                        HandleCallback([&] { statement->FOnAbortProgress(percent, abort); }, [&] { abort = true; });
                }
                answerBool(abort);
                break;
            }
            case 6: {
                // Data lost in an alteration: cause, context, continue, stop asking, the cursor's handle.
                const uint8_t cause = FCodec.UnpackByte();
                const std::string context = FCodec.UnpackString();
                bool goOn = FCodec.UnpackBool();
                bool stopAsking = FCodec.UnpackBool();
                const int32_t handle = FCodec.Remaining() > 0 ? FCodec.UnpackInt32() : 0;
                const bool ofStatement = FCodec.Remaining() > 0 && FCodec.UnpackByte() == 1;
                // A handle belongs either to a cursor or to a statement, so at most one of the two
                // pointers is set; with neither, the alteration is told not to go on.
                TOSPRAXCursor* cursor = !ofStatement && handle != 0 ? FindCursor(handle) : nullptr;
                TOSPRAXStatementManager* statement = ofStatement ? FindStatement(FSession, handle) : nullptr;
                if (cursor != nullptr)
                    HandleCallback([&] { cursor->DoDataLost(cause, context, goOn, stopAsking); },
                                   [&] { goOn = false; });
                else if (statement != nullptr && statement->FOnDataLost)
                    HandleCallback([&] { statement->FOnDataLost(cause, context, goOn, stopAsking); },
                                   [&] { goOn = false; });
                else
                    goOn = false;
                // Two bytes in fixed order, continue and then stop asking. A failing handler
                // changes only the first.
                answerBool(goOn);
                answerBool(stopAsking);
                break;
            }
            case 7: {
                // A server procedure's progress: status, percent, abort.
                const std::string status = FCodec.UnpackString();
                const uint16_t percent = FCodec.UnpackWord();
                bool abort = FCodec.UnpackBool();
                HandleCallback([&] { FSession.DoProcedureProgress(status, percent, abort); }, [&] { abort = true; });
                answerBool(abort);
                break;
            }
            case 8: {
                // A row of a stream load that failed: the cursor's cache-error handler gives the response (0 raise,
                // 1 stop, 2 retry with the record as the handler left it, other values skip the row).
                std::vector<uint8_t> record = FCodec.UnpackBlock();
                // Both blocks are modifiable copies, as the handler gets pointers into them and
                // may correct the record for a retry.
                std::vector<uint8_t> oldRecord = FCodec.UnpackBlock();
                const int32_t recordNumber = FCodec.UnpackInt32();
                const uint8_t operation = FCodec.UnpackByte();
                const bool retrying = FCodec.UnpackBool();
                const uint16_t code = FCodec.UnpackWord();
                std::exception_ptr error;
                // Raises the server's error only to catch it at once, which gives the handler the
                // same exception object that a raised error would carry.
                try {
                    FCodec.RaiseErrorBlock(code, RemoteLocation());
                } catch (...) {
                    error = std::current_exception();
                }
                TOSPRAXCursor* cursor = FCodec.Remaining() > 0 ? FindCursor(FCodec.UnpackInt32()) : nullptr;
                uint8_t response = 0;
                // The handler works on bare pointers with the cursor's record size, so both blocks
                // must have exactly that size. With a size of 100, a block of 96 bytes skips the
                // handler and leaves response 0.
                if (cursor != nullptr && cursor->OnCacheError() && int32_t(record.size()) == cursor->RecordSize() &&
                    oldRecord.size() == record.size())
                    HandleCallback(
                        [&] {
                            cursor->OnCacheError()(cursor, recordNumber, cursor->RecordSize(), record.data(),
                                                   oldRecord.data(), error, operation, retrying, response);
                        },
                        [&] { response = 0; });
                answer.push_back(response);
                // A retry takes the record as the handler left it.
                if (response == 2)
                    answerRecord = std::move(record);
                break;
            }
            // An unknown callback still gets one byte, false, because the server waits for an
            // answer.
            default:
                answerBool(false);
                break;
            }
            // The bytes of the answer come first. Only a retry adds more: the byte 2 followed by
            // the changed record.
            FCodec.BeginPack();
            for (const uint8_t value : answer)
                FCodec.PackByte(value);
            if (!answerRecord.empty())
                FCodec.Pack(answerRecord.data(), int32_t(answerRecord.size()));
            FCodec.EndPack(REQUEST_CALLBACKRESPONSE_CODE);
            lost = !FCodec.SendFrame(FSocket);
            FCodec.Restore(request);
        }
        // Reached only when the exchange was lost. The socket is closed first because Reconnect
        // returns at once while a connection is open.
        FSocket.Close();
        // Attempt 0 may reconnect and send the same frame again; a loss in attempt 1 is final, so
        // a request is sent at most twice.
        if (!AReconnect || attempt > 0 || !FSession.LoggedIn())
            ConnectionLost();
        Reconnect();
    }
}

// The common path of requests: APack writes the fields, and on return the answer stands in FCodec
// for the caller to unpack in the server's order. An error code raises instead, so callers read
// results only of a successful request.
void TOSPRAXRemoteClient::Request(uint16_t ACode, const std::function<void()>& APack, bool AReconnect)
{
    TCVNCriticalSectionGuard guard(FSession.SessionLock());
    // The connection is restored before packing starts. Without permission to reconnect, or
    // without a login to resume, the request fails here.
    if (!Connected()) {
        if (!AReconnect || !FSession.LoggedIn())
            ConnectionLost();
        Reconnect();
    }
    FCodec.BeginPack();
    // Requests without fields pass an empty function, and their frame holds only the code.
    if (APack)
        APack();
    FCodec.EndPack(ACode);
    // Counts requests: a repeat after a lost connection, the callbacks inside and the frames of
    // Connect, Login and Ping are not added.
    ++FExchanges;
    SendReceive(AReconnect);
    CheckForException();
}

// Tries the session's user and password first and then those AOnLogin supplies, three attempts in
// all. Success marks the session as logged in, which is what permits later requests to reconnect.
void TOSPRAXRemoteClient::Login(const TLoginEvent& AOnLogin)
{
    std::string user = FSession.UserName();
    std::string password = FSession.Password();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (user.empty() || password.empty()) {
            // AOnLogin fills both strings by reference. When it is missing or returns false, the
            // login is given up and the connection closed.
            if (!AOnLogin || !AOnLogin(user, password)) {
                FSocket.Close();
                FSession.EngineManager()->RaiseError(OSPRAX_REMOTEINVLOGIN,
                                                     {.RemoteName = RemoteLocation(), .UserName = user});
            }
        }
        // Each length must fit one byte of the block, so longer text is cut to 255 bytes.
        const size_t userLength = std::min<size_t>(user.size(), 255);
        const size_t passwordLength = std::min<size_t>(password.size(), 255);
        // Two length bytes are added and the sum is rounded up to a multiple of 8: a user of 5 and
        // a password of 6 bytes make 13, so the block has 16.
        const size_t size = (user.size() + password.size() + 2 + 7) / 8 * 8;
        std::vector<uint8_t> block(size, 0);
        // Layout: length, user, length, password, zeros. With 5 and 6 bytes the user lies at 1 to
        // 5, the second length at 6, the password at 7 to 12 and zeros at 13 to 15.
        block[0] = uint8_t(userLength);
        std::memcpy(block.data() + 1, user.data(), userLength);
        block[1 + userLength] = uint8_t(passwordLength);
        std::memcpy(block.data() + 2 + userLength, password.data(), passwordLength);
        FCodec.EncryptBlock(block.data(), int32_t(size));
        // Taken inside the loop, so the lock is not held while AOnLogin waits for someone to type.
        TCVNCriticalSectionGuard guard(FSession.SessionLock());
        FCodec.BeginPack();
        FCodec.PackInt32(int32_t(size));
        FCodec.Pack(block.data(), int32_t(size));
        FCodec.EndPack(REQUEST_LOGIN);
        SendReceive(false);
        const uint16_t code = FCodec.Code();
        if (code == 0) {
            std::fill(password.begin(), password.end(), '\0');
            FSession.SetLoggedIn(true);
            StartPinging();
            return;
        }
        // Only a refused user or password is worth another attempt; any other code ends the login
        // at once.
        if (code != OSPRAX_REMOTEINVLOGIN) {
            FSocket.Close();
            FSession.EngineManager()->RaiseError(code, {.RemoteName = RemoteLocation(), .UserName = user});
        }
        // Emptying both makes the next attempt ask AOnLogin instead of sending the refused pair
        // again.
        user.clear();
        std::fill(password.begin(), password.end(), '\0');
        password.clear();
    }
    FSocket.Close();
    FSession.EngineManager()->RaiseError(OSPRAX_REMOTEINVLOGIN, {.RemoteName = RemoteLocation(), .UserName = user});
}

void TOSPRAXRemoteClient::Logout()
{
    // The ping thread ends first, so that no ping follows the logout on the connection.
    StopPinging();
    if (!FSession.LoggedIn())
        return;
    try {
        TCVNCriticalSectionGuard guard(FSession.SessionLock());
        if (Connected()) {
            FCodec.BeginPack();
            FCodec.EndPack(REQUEST_LOGOUT);
            // No answer is read; the socket is closed right after.
            FCodec.SendFrame(FSocket);
        }
    } catch (const std::exception&) {
        // A logout that cannot be sent leaves the server's sweep to end the session.
    }
    // Runs whether or not the logout could be sent. With the mark cleared, later requests cannot
    // resume this session.
    FSession.SetLoggedIn(false);
    FSocket.Close();
}

void TOSPRAXRemoteClient::Disconnect()
{
    // The owner ends the session: a logged-in one logs out, so the server frees it at once.
    if (FSession.LoggedIn())
        Logout();
    // Needed for a connection that was opened but never logged in, which Logout is not called for.
    FSocket.Close();
}

// Sends one frame and reads no answer, so true means only that it could be sent. It does not
// reconnect.
bool TOSPRAXRemoteClient::Ping()
{
    TCVNCriticalSectionGuard guard(FSession.SessionLock());
    if (!Connected())
        return false;
    FCodec.BeginPack();
    FCodec.EndPack(REQUEST_PING);
    return FCodec.SendFrame(FSocket);
}

void TOSPRAXRemoteClient::StartPinging()
{
    // A joinable thread means pinging already runs; assigning another to it would end the process.
    if (!FSession.Ping() || FPingThread.joinable())
        return;
    FPingStop = false;
    FPingThread = std::thread([this] {
        // The thread holds FPingLock except while it waits, so StopPinging cannot set the flag
        // between the test and the wait and have its wake-up missed.
        std::unique_lock<std::mutex> lock(FPingLock);
        while (!FPingStop) {
            // An interval of 0 counts as 1 second, which keeps the loop from spinning. Waking
            // early does no harm beyond an early ping.
            FPingWake.wait_for(lock, std::chrono::seconds(std::max<uint16_t>(FSession.PingInterval(), 1)));
            if (FPingStop)
                break;
            // A request under way keeps the connection alive itself.
            if (FSession.SessionLock().TryEnter()) {
                // Nothing may escape: the lock must still be left below, and an exception leaving
                // a thread ends the process. A failed ping is ignored, and the next request finds
                // out about the loss.
                try {
                    if (Connected()) {
                        FCodec.BeginPack();
                        FCodec.EndPack(REQUEST_PING);
                        FCodec.SendFrame(FSocket);
                    }
                } catch (...) {
                }
                FSession.SessionLock().Leave();
            }
        }
    });
}

// May be called again or without a running thread, as joinable is then false. It must not be
// called from the ping thread, which cannot join itself.
void TOSPRAXRemoteClient::StopPinging()
{
    {
        std::lock_guard<std::mutex> guard(FPingLock);
        FPingStop = true;
    }
    FPingWake.notify_all();
    if (FPingThread.joinable())
        FPingThread.join();
}

// ---- Requests ---------------------------------------------------------------------------------------------------

void TOSPRAXRemoteClient::SetSessionParams()
{
    // The fields carry no names, so their order and widths (two bools, byte, word, byte, word) are
    // part of the protocol and must stay as they are.
    Request(REQUEST_SESSIONPARAMS, [&] {
        FCodec.PackBool(FSession.ForceBufferFlush());
        FCodec.PackBool(FSession.StrictChangeDetection());
        FCodec.PackByte(FSession.LockRetries());
        FCodec.PackWord(FSession.LockWait());
        FCodec.PackByte(FSession.LockProtocol());
        FCodec.PackWord(FSession.Progress());
    });
}

void TOSPRAXRemoteClient::AddPassword(const std::string& AValue)
{
    Request(REQUEST_ADDPASSWORD, [&] { FCodec.PackString(AValue); });
}

void TOSPRAXRemoteClient::DeletePassword(const std::string& AValue)
{
    Request(REQUEST_DELPASSWORD, [&] { FCodec.PackString(AValue); });
}

void TOSPRAXRemoteClient::DeleteAllPasswords() { Request(REQUEST_DELALLPASSWORDS, {}); }

void TOSPRAXRemoteClient::OpenDatabase(const std::string& ADatabaseName, bool AKeepSharedTablesOpen,
                                       int32_t& ARemoteID, bool& AReadOnly)
{
    Request(REQUEST_OPENDATADIR, [&] {
        FCodec.PackString(ADatabaseName);
        // Servers before version 41700 do not get this field; it would be an extra byte after the
        // name.
        if (FSession.RemoteEngineVersion() >= 41700)
            FCodec.PackBool(AKeepSharedTablesOpen);
    });
    // This id is what later requests for the database send to name it.
    ARemoteID = FCodec.UnpackInt32();
    AReadOnly = FCodec.UnpackBool();
}

void TOSPRAXRemoteClient::CloseDatabase(int32_t ARemoteID)
{
    Request(REQUEST_CLOSEDATADIR, [&] { FCodec.PackInt32(ARemoteID); });
}

namespace {
void UnpackNameList(TOSPRAXFrameCodec& ACodec, std::vector<std::string>& AList)
{
    const int32_t count = ACodec.UnpackInt32();
    // A name is taken to need at least 4 bytes, so 40 remaining bytes allow at most 10 names. This
    // stops a damaged count before the loop, and the caller's list is still untouched then.
    if (count < 0 || count > ACodec.Remaining() / 4)
        ACodec.Engine().RaiseError(OSPRAX_UNCOMPRESS);
    AList.clear();
    for (int32_t i = 0; i < count; ++i)
        AList.push_back(ACodec.UnpackString());
}
// The counterpart of UnpackNameList: the count and then the names, with an empty list sent as a
// count of 0.
void PackNameList(TOSPRAXFrameCodec& ACodec, const std::vector<std::string>& AList)
{
    ACodec.PackInt32(static_cast<int32_t>(AList.size()));
    for (const std::string& name : AList)
        ACodec.PackString(name);
}
} // namespace

void TOSPRAXRemoteClient::GetTableNames(TOSPRAXDatabaseManager* ADatabase, std::vector<std::string>& AList)
{
    Request(REQUEST_GETTABLENAMES, [&] { FCodec.PackInt32(ADatabase->RemoteID()); });
    UnpackNameList(FCodec, AList);
}

bool TOSPRAXRemoteClient::TableExists(TOSPRAXDatabaseManager* ADatabase, const std::string& ATableName)
{
    Request(REQUEST_TABLEEXISTS, [&] {
        FCodec.PackInt32(ADatabase->RemoteID());
        FCodec.PackString(ATableName);
    });
    return FCodec.UnpackBool();
}

void TOSPRAXRemoteClient::StartTransaction(TOSPRAXDatabaseManager* ADatabase, const std::vector<std::string>* ATables)
{
    // No table list and an empty one look the same to the server: both send a count of 0.
    Request(REQUEST_STARTTRANS, [&] {
        FCodec.PackInt32(ADatabase->RemoteID());
        PackNameList(FCodec, ATables != nullptr ? *ATables : std::vector<std::string>());
    });
}

void TOSPRAXRemoteClient::CommitTransaction(TOSPRAXDatabaseManager* ADatabase, bool AReleaseLocks, bool AForceFlush)
{
    Request(REQUEST_COMMITTRANS, [&] {
        FCodec.PackInt32(ADatabase->RemoteID());
        FCodec.PackBool(AReleaseLocks);
        FCodec.PackBool(AForceFlush);
    });
}

void TOSPRAXRemoteClient::RollbackTransaction(TOSPRAXDatabaseManager* ADatabase)
{
    Request(REQUEST_ROLLBACKTRANS, [&] { FCodec.PackInt32(ADatabase->RemoteID()); });
}

bool TOSPRAXRemoteClient::Backup(TOSPRAXDatabaseManager* ADatabase, const std::string& ABackupName,
                                 const std::string& ABackupDescription, uint8_t ACompression,
                                 const std::vector<std::string>& ATables, bool ASendProgress, bool ASendLog)
{
    // Comes before the request because SendReceive passes stepped progress and log lines without a
    // handle to FCallbackDatabase while the server works.
    const TCallbackDatabase callbackDatabase(FCallbackDatabase, ADatabase);
    Request(REQUEST_BACKUP, [&] {
        FCodec.PackInt32(ADatabase->RemoteID());
        FCodec.PackString(ABackupName);
        FCodec.PackString(ABackupDescription);
        FCodec.PackByte(ACompression);
        PackNameList(FCodec, ATables);
        FCodec.PackBool(ASendProgress);
        FCodec.PackBool(ASendLog);
    });
    return FCodec.UnpackBool();
}

bool TOSPRAXRemoteClient::BackupInfo(TOSPRAXDatabaseManager* ADatabase, const std::string& ABackupName,
                                     std::string& ABackupDescription, double& ABackupDateTime,
                                     std::vector<std::string>& ATables)
{
    Request(REQUEST_BACKUPINFO, [&] {
        FCodec.PackInt32(ADatabase->RemoteID());
        FCodec.PackString(ABackupName);
    });
    // The other fields are read whether or not the backup was found, so the caller's description,
    // time and table list are overwritten in both cases.
    const bool found = FCodec.UnpackBool();
    ABackupDescription = FCodec.UnpackString();
    ABackupDateTime = FCodec.UnpackDouble();
    UnpackNameList(FCodec, ATables);
    return found;
}

bool TOSPRAXRemoteClient::Restore(TOSPRAXDatabaseManager* ADatabase, const std::string& ABackupName,
                                  const std::vector<std::string>& ATables, bool ASendProgress, bool ASendLog)
{
    const TCallbackDatabase callbackDatabase(FCallbackDatabase, ADatabase);
    // The fields are those of Backup without description and compression; the two flags again come
    // last.
    Request(REQUEST_RESTORE, [&] {
        FCodec.PackInt32(ADatabase->RemoteID());
        FCodec.PackString(ABackupName);
        PackNameList(FCodec, ATables);
        FCodec.PackBool(ASendProgress);
        FCodec.PackBool(ASendLog);
    });
    return FCodec.UnpackBool();
}

std::string TOSPRAXRemoteClient::GetServerName()
{
    Request(1090, {});
    return FCodec.UnpackString();
}

std::string TOSPRAXRemoteClient::GetServerDescription()
{
    Request(1100, {});
    return FCodec.UnpackString();
}

double TOSPRAXRemoteClient::GetServerDateTime(bool AUTC)
{
    // The kind of time is chosen by the request code and not by a field, so the frame is otherwise
    // empty.
    Request(AUTC ? 1250 : 1240, {});
    return FCodec.UnpackDouble();
}

void TOSPRAXRemoteClient::GetDatabaseNames(std::vector<std::string>& AList)
{
    Request(900, {});
    // Replaces what AList held; when the request fails, the exception comes earlier and the list
    // keeps its content.
    UnpackNameList(FCodec, AList);
}

} // namespace osprax
