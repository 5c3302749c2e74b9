// ISAM remote administration: the administration requests of a remote session, item by item as the server's admin
// listener reads and answers them.
#include "osprax/clientserver/ospraxcl_admin.h"

#include <algorithm>

#include "osprax/protocol/ospraxcs.h"
#include "osprax/storage/ospraxen_requests.h"
#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

namespace {

// Sent by ModifyRemoteUserPassword with two texts, the user name first and then the password.
constexpr uint16_t RequestModifyUserPassword = 840;
// Servers before 4.09 send no connection limit of a user.
constexpr int64_t MaxConnectionsVersion = 40900;

} // namespace

// This is the session's single codec: requests are packed into it and the reply is read back from
// it. The items of one reply must therefore be read before the next request is made.
TOSPRAXFrameCodec& TOSPRAXRemoteAdministration::Codec()
{
    return FSession.RemoteRequests().Codec();
}

// Every request of this class goes through here. False means the session is not remote and nothing
// was sent; true means the reply has arrived and its items wait in Codec(), to be read in the
// order the server packed them. An error reported by the server leaves as an exception from
// Request, so callers test only for the local case.
bool TOSPRAXRemoteAdministration::Call(uint16_t ACode, const std::function<void(TOSPRAXFrameCodec&)>& APack)
{
    if (!FSession.IsRemote())
        return false;
    TOSPRAXFrameCodec& codec = Codec();
    // Requests without items pass no APack, and invoking an empty std::function would throw, hence
    // the test inside the wrapper.
    FSession.RemoteRequests().Request(ACode, [&] {
        if (APack)
            APack(codec);
    });
    return true;
}

// AName is a pointer so that a request without a name (nullptr) differs from one with an empty
// name, which is still packed as an item.
void TOSPRAXRemoteAdministration::Names(uint16_t ACode, const std::string* AName, std::vector<std::string>& AList)
{
    // Clearing first leaves the list empty, not stale, when the session is local or the request
    // raises.
    AList.clear();
    if (Call(ACode, [&](TOSPRAXFrameCodec& ACodec) {
            if (AName != nullptr)
                ACodec.PackString(*AName);
        }))
        AList = Codec().UnpackNames();
}

// The 0 of a local session cannot be told from a 0 sent by the server; callers that care must
// check IsRemote themselves.
int32_t TOSPRAXRemoteAdministration::Number(uint16_t ACode)
{
    return Call(ACode) ? Codec().UnpackInt32() : 0;
}

// As with Number, an empty result can mean a local session or an empty text from the server.
std::string TOSPRAXRemoteAdministration::Text(uint16_t ACode)
{
    return Call(ACode) ? Codec().UnpackString() : std::string();
}

// Packs the texts in list order and then the rights, if given. The order of ATexts is thus the
// wire order, and swapping two arguments in a caller changes the meaning of the request.
bool TOSPRAXRemoteAdministration::Send(uint16_t ACode, std::initializer_list<std::string_view> ATexts,
                                       std::optional<int32_t> ARights)
{
    return Call(ACode, [&](TOSPRAXFrameCodec& ACodec) {
        for (std::string_view text : ATexts)
            ACodec.PackString(text);
        // This tests whether rights were passed, not their value: rights of 0 are still sent as an
        // item, while a call without the argument ends after the texts.
        if (ARights)
            ACodec.PackInt32(*ARights);
    });
}

// Adding and modifying a user share this item list and differ only in the request code. The result
// of Call is dropped, so on a local session nothing happens and the caller is not told.
void TOSPRAXRemoteAdministration::SendUser(uint16_t ACode, const std::string& AUserName, const TOSPRAXServerUser& AUser)
{
    Call(ACode, [&](TOSPRAXFrameCodec& ACodec) {
        ACodec.PackString(AUserName);
        ACodec.PackString(AUser.Password);
        ACodec.PackString(AUser.Description);
        ACodec.PackBool(AUser.IsAdministrator);
        // The item count must match what the peer reads. A peer at 40899 gets four items, ending
        // with the administrator flag; one at 40900 gets the connection limit as a fifth.
        if (ACodec.PeerVersion() >= MaxConnectionsVersion)
            ACodec.PackWord(AUser.MaxConnections);
    });
}

// ---- Users --------------------------------------------------------------------------------------------------------

void TOSPRAXRemoteAdministration::GetRemoteUserNames(std::vector<std::string>& AUserNamesList)
{
    Names(REQUEST_GETUSERNAMES, nullptr, AUserNamesList);
}

// The reply does not repeat the name; its items follow the order in which SendUser packs them
// after the name. On a local session AUser keeps its old contents.
void TOSPRAXRemoteAdministration::GetRemoteUser(const std::string& AUserName, TOSPRAXServerUser& AUser)
{
    if (!Send(REQUEST_GETUSER, {AUserName}))
        return;
    TOSPRAXFrameCodec& codec = Codec();
    AUser.Password = codec.UnpackString();
    AUser.Description = codec.UnpackString();
    AUser.IsAdministrator = codec.UnpackBool();
    // An older server's reply ends before this item, so nothing is read and 100 stands in;
    // otherwise the field would keep whatever the caller had in it.
    AUser.MaxConnections = codec.PeerVersion() >= MaxConnectionsVersion ? codec.UnpackWord() : 100;
}

void TOSPRAXRemoteAdministration::AddRemoteUser(const std::string& AUserName, const TOSPRAXServerUser& AUser)
{
    SendUser(REQUEST_ADDUSER, AUserName, AUser);
}

// Only one name is sent, so this request cannot express a rename.
void TOSPRAXRemoteAdministration::ModifyRemoteUser(const std::string& AUserName, const TOSPRAXServerUser& AUser)
{
    SendUser(REQUEST_MODIFYUSER, AUserName, AUser);
}

void TOSPRAXRemoteAdministration::ModifyRemoteUserPassword(const std::string& AUserName,
                                                           const std::string& AUserPassword)
{
    Send(RequestModifyUserPassword, {AUserName, AUserPassword});
}

void TOSPRAXRemoteAdministration::DeleteRemoteUser(const std::string& AUserName)
{
    Send(REQUEST_DELETEUSER, {AUserName});
}

// ---- Databases ----------------------------------------------------------------------------------------------------

void TOSPRAXRemoteAdministration::GetRemoteDatabaseNames(std::vector<std::string>& ADatabaseNamesList)
{
    Names(REQUEST_GETDBNAMES, nullptr, ADatabaseNamesList);
}

// Fills description and path in the order that adding and modifying send them. ADatabase is left
// untouched on a local session.
void TOSPRAXRemoteAdministration::GetRemoteDatabase(const std::string& ADatabaseName,
                                                    TOSPRAXServerDatabase& ADatabase)
{
    if (!Send(REQUEST_GETDB, {ADatabaseName}))
        return;
    ADatabase.Description = Codec().UnpackString();
    ADatabase.Path = Codec().UnpackString();
}

void TOSPRAXRemoteAdministration::AddRemoteDatabase(const std::string& ADatabaseName,
                                                    const TOSPRAXServerDatabase& ADatabase)
{
    Send(REQUEST_ADDDB, {ADatabaseName, ADatabase.Description, ADatabase.Path});
}

// Description and path are both sent each time, so to change one of them the caller must supply
// the current value of the other.
void TOSPRAXRemoteAdministration::ModifyRemoteDatabase(const std::string& ADatabaseName,
                                                       const TOSPRAXServerDatabase& ADatabase)
{
    Send(REQUEST_MODIFYDB, {ADatabaseName, ADatabase.Description, ADatabase.Path});
}

void TOSPRAXRemoteAdministration::DeleteRemoteDatabase(const std::string& ADatabaseName)
{
    Send(REQUEST_DELETEDB, {ADatabaseName});
}

// Passing the address of the name makes Names pack it as the request's one item.
void TOSPRAXRemoteAdministration::GetRemoteDatabaseUserNames(const std::string& ADatabaseName,
                                                             std::vector<std::string>& AUserNamesList)
{
    Names(REQUEST_GETDBUSERNAMES, &ADatabaseName, AUserNamesList);
}

// Returns the rights value as the server sent it. A local session also gives 0, without any
// request.
int32_t TOSPRAXRemoteAdministration::GetRemoteDatabaseUser(const std::string& ADatabaseName,
                                                           const std::string& AAuthorizedUser)
{
    return Send(REQUEST_GETDBUSER, {ADatabaseName, AAuthorizedUser}) ? Codec().UnpackInt32() : 0;
}

// The rights travel as a 32-bit integer after the two names, the same type that
// GetRemoteDatabaseUser reads back.
void TOSPRAXRemoteAdministration::AddRemoteDatabaseUser(const std::string& ADatabaseName,
                                                        const std::string& AAuthorizedUser, int32_t ARightsToAssign)
{
    Send(REQUEST_ADDDBUSER, {ADatabaseName, AAuthorizedUser}, ARightsToAssign);
}

void TOSPRAXRemoteAdministration::ModifyRemoteDatabaseUser(const std::string& ADatabaseName,
                                                           const std::string& AAuthorizedUser,
                                                           int32_t ARightsToAssign)
{
    Send(REQUEST_MODIFYDBUSER, {ADatabaseName, AAuthorizedUser}, ARightsToAssign);
}

void TOSPRAXRemoteAdministration::DeleteRemoteDatabaseUser(const std::string& ADatabaseName,
                                                           const std::string& AAuthorizedUser)
{
    Send(REQUEST_DELETEDBUSER, {ADatabaseName, AAuthorizedUser});
}

// ---- Procedures ---------------------------------------------------------------------------------------------------

void TOSPRAXRemoteAdministration::GetRemoteProcedureNames(std::vector<std::string>& AProcedureNamesList)
{
    Names(REQUEST_GETPROCNAMES, nullptr, AProcedureNamesList);
}

// The description is the only item read from the reply; an empty string is returned for a local
// session.
std::string TOSPRAXRemoteAdministration::GetRemoteProcedure(const std::string& AProcedureName)
{
    return Send(REQUEST_GETPROC, {AProcedureName}) ? Codec().UnpackString() : std::string();
}

void TOSPRAXRemoteAdministration::AddRemoteProcedure(const std::string& AProcedureName,
                                                     const std::string& AProcedureDescription)
{
    Send(REQUEST_ADDPROC, {AProcedureName, AProcedureDescription});
}

void TOSPRAXRemoteAdministration::ModifyRemoteProcedure(const std::string& AProcedureName,
                                                        const std::string& AProcedureDescription)
{
    Send(REQUEST_MODIFYPROC, {AProcedureName, AProcedureDescription});
}

void TOSPRAXRemoteAdministration::DeleteRemoteProcedure(const std::string& AProcedureName)
{
    Send(REQUEST_DELETEPROC, {AProcedureName});
}

void TOSPRAXRemoteAdministration::GetRemoteProcedureUserNames(const std::string& AProcedureName,
                                                              std::vector<std::string>& AUserNamesList)
{
    Names(REQUEST_GETPROCUSERNAMES, &AProcedureName, AUserNamesList);
}

// Same exchange as for a database user, with the procedure name as the first text.
int32_t TOSPRAXRemoteAdministration::GetRemoteProcedureUser(const std::string& AProcedureName,
                                                            const std::string& AAuthorizedUser)
{
    return Send(REQUEST_GETPROCUSER, {AProcedureName, AAuthorizedUser}) ? Codec().UnpackInt32() : 0;
}

void TOSPRAXRemoteAdministration::AddRemoteProcedureUser(const std::string& AProcedureName,
                                                         const std::string& AAuthorizedUser, int32_t ARightsToAssign)
{
    Send(REQUEST_ADDPROCUSER, {AProcedureName, AAuthorizedUser}, ARightsToAssign);
}

void TOSPRAXRemoteAdministration::ModifyRemoteProcedureUser(const std::string& AProcedureName,
                                                            const std::string& AAuthorizedUser,
                                                            int32_t ARightsToAssign)
{
    Send(REQUEST_MODIFYPROCUSER, {AProcedureName, AAuthorizedUser}, ARightsToAssign);
}

void TOSPRAXRemoteAdministration::DeleteRemoteProcedureUser(const std::string& AProcedureName,
                                                            const std::string& AAuthorizedUser)
{
    Send(REQUEST_DELETEPROCUSER, {AProcedureName, AAuthorizedUser});
}

// ---- Events -------------------------------------------------------------------------------------------------------

namespace {

// Shared by adding and modifying an event. The order must stay in step with GetRemoteEvent, which
// reads the same items after the name; LastRun is not packed here and only comes back in replies.
void PackEvent(TOSPRAXFrameCodec& ACodec, const std::string& AName, const TOSPRAXServerEvent& AEvent)
{
    ACodec.PackString(AName);
    ACodec.PackString(AEvent.Description);
    ACodec.PackByte(AEvent.RunType);
    // Both dates go before both times, so a start date is not followed by its start time.
    for (double value : {AEvent.StartDate, AEvent.EndDate, AEvent.StartTime, AEvent.EndTime})
        ACodec.PackDouble(value);
    ACodec.PackWord(AEvent.Interval);
    // One buffer serves both the day and the month flags, so neither list may have more than 12
    // entries. Each loop rewrites exactly the bytes that the following Pack sends, so no day flags
    // leak into the months.
    std::array<uint8_t, 12> flags{};
    for (size_t i = 0; i < AEvent.Days.size(); ++i)
        flags[i] = AEvent.Days[i] ? 1 : 0;
    ACodec.Pack(flags.data(), int32_t(AEvent.Days.size()));
    ACodec.PackByte(AEvent.DayOfMonth);
    ACodec.PackByte(AEvent.DayOfWeek);
    for (size_t i = 0; i < AEvent.Months.size(); ++i)
        flags[i] = AEvent.Months[i] ? 1 : 0;
    ACodec.Pack(flags.data(), int32_t(AEvent.Months.size()));
}

} // namespace

void TOSPRAXRemoteAdministration::GetRemoteEventNames(std::vector<std::string>& AEventNamesList)
{
    Names(REQUEST_GETEVENTNAMES, nullptr, AEventNamesList);
}

// Reads the items in PackEvent's order without the name, then one more, the last run. A new field
// has to be added at the same position in both functions. On a local session AEvent is not
// changed.
void TOSPRAXRemoteAdministration::GetRemoteEvent(const std::string& AEventName, TOSPRAXServerEvent& AEvent)
{
    if (!Send(REQUEST_GETEVENT, {AEventName}))
        return;
    TOSPRAXFrameCodec& codec = Codec();
    AEvent.Description = codec.UnpackString();
    AEvent.RunType = codec.UnpackByte();
    AEvent.StartDate = codec.UnpackDouble();
    AEvent.EndDate = codec.UnpackDouble();
    AEvent.StartTime = codec.UnpackDouble();
    AEvent.EndTime = codec.UnpackDouble();
    AEvent.Interval = codec.UnpackWord();
    std::array<uint8_t, 12> flags{};
    codec.Unpack(flags.data(), int32_t(AEvent.Days.size()));
    // Any non-zero byte counts as set, though PackEvent itself sends only 0 and 1.
    for (size_t i = 0; i < AEvent.Days.size(); ++i)
        AEvent.Days[i] = flags[i] != 0;
    AEvent.DayOfMonth = codec.UnpackByte();
    AEvent.DayOfWeek = codec.UnpackByte();
    // Overwrites the day flags, which have already been copied into AEvent.
    codec.Unpack(flags.data(), int32_t(AEvent.Months.size()));
    for (size_t i = 0; i < AEvent.Months.size(); ++i)
        AEvent.Months[i] = flags[i] != 0;
    AEvent.LastRun = codec.UnpackDouble();
}

// The whole event is sent; modifying works the same way, so a caller changing one field must fill
// in the others too.
void TOSPRAXRemoteAdministration::AddRemoteEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent)
{
    Call(REQUEST_ADDEVENT, [&](TOSPRAXFrameCodec& ACodec) { PackEvent(ACodec, AEventName, AEvent); });
}

void TOSPRAXRemoteAdministration::ModifyRemoteEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent)
{
    Call(REQUEST_MODIFYEVENT, [&](TOSPRAXFrameCodec& ACodec) { PackEvent(ACodec, AEventName, AEvent); });
}

void TOSPRAXRemoteAdministration::DeleteRemoteEvent(const std::string& AEventName)
{
    Send(REQUEST_DELETEEVENT, {AEventName});
}

// ---- Settings, log, listeners, clock, sessions --------------------------------------------------------------------

void TOSPRAXRemoteAdministration::GetRemoteConfig(TOSPRAXServerConfig& AConfig)
{
    if (!Call(REQUEST_GETCONFIG))
        return;
    TOSPRAXFrameCodec& codec = Codec();
    AConfig.DenyLogins = codec.UnpackBool();
    AConfig.MaxConnections = codec.UnpackWord();
    AConfig.ConnectTimeout = codec.UnpackWord();
    AConfig.DeadSessionInterval = codec.UnpackWord();
    AConfig.DeadSessionExpires = codec.UnpackWord();
    AConfig.MaxDeadSessions = codec.UnpackWord();
    AConfig.TempDirectory = codec.UnpackString();
    // The two lists arrive in this order, authorized before blocked. Names are added after those
    // already in the list, while the settings above are overwritten, so a caller who wants just
    // the server's addresses passes empty lists.
    for (std::vector<std::string>* list : {&AConfig.AuthorizedAddresses, &AConfig.BlockedAddresses}) {
        const std::vector<std::string> names = codec.UnpackNames();
        list->insert(list->end(), names.begin(), names.end());
    }
}

// Sends the complete configuration in the order GetRemoteConfig reads it. To change one setting,
// fetch the configuration into a fresh object, alter it and send it back.
void TOSPRAXRemoteAdministration::ModifyRemoteConfig(const TOSPRAXServerConfig& AConfig)
{
    Call(REQUEST_MODIFYCONFIG, [&](TOSPRAXFrameCodec& ACodec) {
        ACodec.PackBool(AConfig.DenyLogins);
        for (uint16_t value : {AConfig.MaxConnections, AConfig.ConnectTimeout, AConfig.DeadSessionInterval,
                               AConfig.DeadSessionExpires, AConfig.MaxDeadSessions})
            ACodec.PackWord(value);
        ACodec.PackString(AConfig.TempDirectory);
        ACodec.PackNames(AConfig.AuthorizedAddresses);
        ACodec.PackNames(AConfig.BlockedAddresses);
    });
}

int32_t TOSPRAXRemoteAdministration::GetRemoteLogCount()
{
    return Number(REQUEST_GETLOGCOUNT);
}

// The record comes back as raw bytes of fixed size, for the caller to interpret. On a local
// session all of them are zero.
std::array<uint8_t, RemoteLogRecordSize> TOSPRAXRemoteAdministration::GetRemoteLogRecord(int32_t ANumber)
{
    std::array<uint8_t, RemoteLogRecordSize> record{};
    if (Call(REQUEST_GETLOGRECORD, [&](TOSPRAXFrameCodec& ACodec) { ACodec.PackInt32(ANumber); }))
        Codec().Unpack(record.data(), RemoteLogRecordSize);
    return record;
}

// Carries no items and reads none back; on a local session it does nothing.
void TOSPRAXRemoteAdministration::StartRemoteServer()
{
    Call(REQUEST_STARTSERVER);
}

void TOSPRAXRemoteAdministration::StopRemoteServer()
{
    Call(REQUEST_STOPSERVER);
}

double TOSPRAXRemoteAdministration::GetRemoteDateTime()
{
    return Call(REQUEST_GETDATETIME) ? Codec().UnpackDouble() : 0;
}

double TOSPRAXRemoteAdministration::GetRemoteUTCDateTime()
{
    return Call(REQUEST_GETUTCDATETIME) ? Codec().UnpackDouble() : 0;
}

int64_t TOSPRAXRemoteAdministration::GetRemoteUpTime()
{
    return Call(REQUEST_GETUPTIME) ? Codec().UnpackInt64() : 0;
}

double TOSPRAXRemoteAdministration::GetRemoteMemoryUsage()
{
    return Call(REQUEST_GETMEMORYUSAGE) ? Codec().UnpackDouble() : 0;
}

std::string TOSPRAXRemoteAdministration::GetRemoteServerName()
{
    return Text(REQUEST_GETSERVERNAME);
}

std::string TOSPRAXRemoteAdministration::GetRemoteServerDescription()
{
    return Text(REQUEST_GETSERVERDESC);
}

std::string TOSPRAXRemoteAdministration::GetRemoteMainAddress()
{
    return Text(REQUEST_GETMAINADDRESS);
}

int32_t TOSPRAXRemoteAdministration::GetRemoteMainPort()
{
    return Number(REQUEST_GETMAINPORT);
}

int32_t TOSPRAXRemoteAdministration::GetRemoteMainThreadCacheSize()
{
    return Number(REQUEST_GETMAINTHREADCACHESIZE);
}

std::string TOSPRAXRemoteAdministration::GetRemoteAdminAddress()
{
    return Text(REQUEST_GETADMINADDRESS);
}

int32_t TOSPRAXRemoteAdministration::GetRemoteAdminPort()
{
    return Number(REQUEST_GETADMINPORT);
}

int32_t TOSPRAXRemoteAdministration::GetRemoteAdminThreadCacheSize()
{
    return Number(REQUEST_GETADMINTHREADCACHESIZE);
}

int32_t TOSPRAXRemoteAdministration::GetRemoteSessionCount()
{
    return Number(REQUEST_GETSESSIONS);
}

int32_t TOSPRAXRemoteAdministration::GetRemoteConnectedSessionCount()
{
    return Number(REQUEST_GETCONNECTEDSESSIONS);
}

// The reply opens with a flag, and the session's items are read only when it is true. False
// therefore means either a local session or a false flag from the server, and AInfo is unchanged
// in both cases.
bool TOSPRAXRemoteAdministration::GetRemoteSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionInfo& AInfo)
{
    if (!Call(REQUEST_GETSESSIONINFO, [&](TOSPRAXFrameCodec& ACodec) { ACodec.PackInt32(ASessionNum); }))
        return false;
    TOSPRAXFrameCodec& codec = Codec();
    if (!codec.UnpackBool())
        return false;
    AInfo.SessionID = codec.UnpackInt32();
    AInfo.CreatedOn = codec.UnpackDouble();
    AInfo.LastConnectedOn = codec.UnpackDouble();
    AInfo.UserName = codec.UnpackString();
    AInfo.UserAddress = codec.UnpackString();
    AInfo.IsEncrypted = codec.UnpackBool();
    AInfo.LastUserAddress = codec.UnpackString();
    return true;
}

bool TOSPRAXRemoteAdministration::DisconnectRemoteSession(int32_t ASessionID)
{
    // The && matters: the codec is read only after a request was really sent, since on a local
    // session there is no reply to unpack. True needs the server's own confirmation.
    return Call(REQUEST_DISCONNECTSESSION, [&](TOSPRAXFrameCodec& ACodec) { ACodec.PackInt32(ASessionID); }) &&
           Codec().UnpackBool();
}

bool TOSPRAXRemoteAdministration::RemoveRemoteSession(int32_t ASessionID)
{
    // As in DisconnectRemoteSession, the answer is unpacked only if Call went through.
    return Call(REQUEST_REMOVESESSION, [&](TOSPRAXFrameCodec& ACodec) { ACodec.PackInt32(ASessionID); }) &&
           Codec().UnpackBool();
}

// ---- Server procedures --------------------------------------------------------------------------------------------

void TOSPRAXRemoteAdministration::CallRemoteProcedure(const std::string& AProcedureName, uint16_t AInParamCount,
                                                      const TOSPRAXFieldDefinition* AInParamDefinitions,
                                                      const uint8_t* AInRecordBuffer, size_t AInRecordBufferSize,
                                                      TOSPRAXProcedureResult& AResult)
{
    // Reset before the request, so that a local session or a raised error leaves no output of an
    // earlier call behind.
    AResult = {};
    if (!Call(REQUEST_PROCEDURE, [&](TOSPRAXFrameCodec& ACodec) {
            ACodec.PackString(AProcedureName);
            PackParameterRecord(ACodec, AInParamCount, AInParamDefinitions, AInRecordBuffer, AInRecordBufferSize);
        }))
        return;
    TOSPRAXFrameCodec& codec = Codec();
    const int32_t count = codec.UnpackWord();
    // Tests the count against the bytes left before anything is built from it, allowing one
    // definition plus 4 bytes per parameter. If the remaining bytes have room for 10 such units, a
    // count of 10 passes and 11 raises the error.
    if (count > codec.Remaining() / (FieldDefinitionSize + 4))
        codec.Engine().RaiseError(OSPRAX_UNCOMPRESS, {.ProcedureName = AProcedureName});
    // One image is reused for all definitions; each Unpack fills it completely.
    std::vector<uint8_t> image(FieldDefinitionSize, 0);
    size_t recordSize = 0;
    for (int32_t i = 0; i < count; ++i) {
        codec.Unpack(image.data(), FieldDefinitionSize);
        // The reference holds only until the next emplace_back, which may move the vector's
        // elements, so it is not used beyond this pass.
        TOSPRAXFieldDefinition& definition = AResult.OutParamDefinitions.emplace_back();
        FieldDefinitionFromBytes(image.data(), definition, false);
        // A slot is one leading byte plus the value; for a blob the value is a 4-byte length,
        // which makes 5. A 20-byte field at offset 0 ends at 21, and a blob at offset 21 ends at
        // 26, so the record needs 26 bytes. Taking the maximum means the definitions need not be
        // sorted by offset.
        const size_t size = definition.DataType == fdtBlob ? 5 : size_t(definition.DataSize) + 1;
        recordSize = std::max(recordSize, size_t(definition.Offset) + size);
    }
    // The buffer gets its final size before any slot pointer is taken, and bytes that no parameter
    // covers stay zero. With no output parameters it is empty.
    AResult.OutRecordBuffer.assign(recordSize, 0);
    // The values follow after all the definitions, in the same order, which is why a second pass
    // is needed.
    for (const TOSPRAXFieldDefinition& definition : AResult.OutParamDefinitions) {
        uint8_t* slot = AResult.OutRecordBuffer.data() + definition.Offset;
        if (definition.DataType != fdtBlob) {
            // The leading byte and the value are copied into the slot together, just as received.
            codec.Unpack(slot, int32_t(definition.DataSize) + 1);
            continue;
        }
        // Of the nine descriptor bytes only the first is kept. The other eight must still be read
        // to reach the block behind them.
        std::array<uint8_t, 9> descriptor{};
        codec.Unpack(descriptor.data(), int32_t(descriptor.size()));
        std::vector<uint8_t> bytes = codec.UnpackBlock();
        slot[0] = descriptor[0];
        // The length is taken from the block actually received, and must be stored before the
        // bytes are moved away below. A block of 300 bytes is written as 2C 01 00 00.
        PutLEInt32(slot + 1, int32_t(bytes.size()));
        // Only blobs add an entry, so the index counts blobs, not parameters: with integer, blob,
        // string, blob, entries 0 and 1 belong to the second and fourth parameter.
        AResult.OutBlobBuffers.push_back(std::move(bytes));
    }
}

} // namespace osprax
