// ISAM remote administration: the calls with which a remote session logged in as an administrator manages its
// engine server (users, databases, procedures and their users, scheduled events, settings, log, listeners, sessions,
// clock), and the server-procedure call of any remote session. Each is one request of the session's client; on a
// local session they do nothing (lists come back empty, numbers 0, texts empty, the log record zero-filled).
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

// The size of a server log record on the wire.
constexpr int32_t RemoteLogRecordSize = 416;

class TOSPRAXRemoteAdministration {
public:
    explicit TOSPRAXRemoteAdministration(TOSPRAXSessionManager& ASession) : FSession(ASession) {}

    // Users (the server never answers a password: GetRemoteUser leaves it empty).
    void GetRemoteUserNames(std::vector<std::string>& AUserNamesList);
    void GetRemoteUser(const std::string& AUserName, TOSPRAXServerUser& AUser);
    void AddRemoteUser(const std::string& AUserName, const TOSPRAXServerUser& AUser);
    void ModifyRemoteUser(const std::string& AUserName, const TOSPRAXServerUser& AUser);
    void ModifyRemoteUserPassword(const std::string& AUserName, const std::string& AUserPassword);
    void DeleteRemoteUser(const std::string& AUserName);
    // Databases and their users.
    void GetRemoteDatabaseNames(std::vector<std::string>& ADatabaseNamesList);
    void GetRemoteDatabase(const std::string& ADatabaseName, TOSPRAXServerDatabase& ADatabase);
    void AddRemoteDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase);
    void ModifyRemoteDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase);
    void DeleteRemoteDatabase(const std::string& ADatabaseName);
    void GetRemoteDatabaseUserNames(const std::string& ADatabaseName, std::vector<std::string>& AUserNamesList);
    int32_t GetRemoteDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser);
    void AddRemoteDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser,
                               int32_t ARightsToAssign);
    void ModifyRemoteDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser,
                                  int32_t ARightsToAssign);
    void DeleteRemoteDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser);
    // Server procedures and their users.
    void GetRemoteProcedureNames(std::vector<std::string>& AProcedureNamesList);
    std::string GetRemoteProcedure(const std::string& AProcedureName);
    void AddRemoteProcedure(const std::string& AProcedureName, const std::string& AProcedureDescription);
    void ModifyRemoteProcedure(const std::string& AProcedureName, const std::string& AProcedureDescription);
    void DeleteRemoteProcedure(const std::string& AProcedureName);
    void GetRemoteProcedureUserNames(const std::string& AProcedureName, std::vector<std::string>& AUserNamesList);
    int32_t GetRemoteProcedureUser(const std::string& AProcedureName, const std::string& AAuthorizedUser);
    void AddRemoteProcedureUser(const std::string& AProcedureName, const std::string& AAuthorizedUser,
                                int32_t ARightsToAssign);
    void ModifyRemoteProcedureUser(const std::string& AProcedureName, const std::string& AAuthorizedUser,
                                   int32_t ARightsToAssign);
    void DeleteRemoteProcedureUser(const std::string& AProcedureName, const std::string& AAuthorizedUser);
    // Scheduled events (LastRun is read only).
    void GetRemoteEventNames(std::vector<std::string>& AEventNamesList);
    void GetRemoteEvent(const std::string& AEventName, TOSPRAXServerEvent& AEvent);
    void AddRemoteEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent);
    void ModifyRemoteEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent);
    void DeleteRemoteEvent(const std::string& AEventName);
    // Server-wide settings: GetRemoteConfig appends to the address lists it is given.
    void GetRemoteConfig(TOSPRAXServerConfig& AConfig);
    void ModifyRemoteConfig(const TOSPRAXServerConfig& AConfig);
    // Log, listeners, clock, sessions.
    int32_t GetRemoteLogCount();
    std::array<uint8_t, RemoteLogRecordSize> GetRemoteLogRecord(int32_t ANumber);
    void StartRemoteServer();
    void StopRemoteServer();
    double GetRemoteDateTime();
    double GetRemoteUTCDateTime();
    int64_t GetRemoteUpTime();
    double GetRemoteMemoryUsage();
    std::string GetRemoteServerName();
    std::string GetRemoteServerDescription();
    std::string GetRemoteMainAddress();
    int32_t GetRemoteMainPort();
    int32_t GetRemoteMainThreadCacheSize();
    std::string GetRemoteAdminAddress();
    int32_t GetRemoteAdminPort();
    int32_t GetRemoteAdminThreadCacheSize();
    int32_t GetRemoteSessionCount();
    int32_t GetRemoteConnectedSessionCount();
    // False (AInfo unchanged) for a session number the server does not have.
    bool GetRemoteSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionInfo& AInfo);
    bool DisconnectRemoteSession(int32_t ASessionID);
    bool RemoveRemoteSession(int32_t ASessionID);
    // A server procedure with in-parameters (a record laid out by their definitions, BLOB slots as has-value,
    // length and address); AResult gets the out-parameters, their record and the BLOB values (a BLOB slot of the
    // out-record holds has-value and length, its bytes are the next entry of OutBlobBuffers).
    void CallRemoteProcedure(const std::string& AProcedureName, uint16_t AInParamCount,
                             const TOSPRAXFieldDefinition* AInParamDefinitions, const uint8_t* AInRecordBuffer,
                             size_t AInRecordBufferSize, TOSPRAXProcedureResult& AResult);

private:
    TOSPRAXSessionManager& FSession;

    // One request when the session is remote (false: a local session, nothing sent).
    bool Call(uint16_t ACode, const std::function<void(TOSPRAXFrameCodec&)>& APack = {});
    TOSPRAXFrameCodec& Codec();
    void Names(uint16_t ACode, const std::string* AName, std::vector<std::string>& AList);
    int32_t Number(uint16_t ACode);
    std::string Text(uint16_t ACode);
    // A request of texts and (when given) a rights value; the user requests pack their own items.
    bool Send(uint16_t ACode, std::initializer_list<std::string_view> ATexts, std::optional<int32_t> ARights = {});
    void SendUser(uint16_t ACode, const std::string& AUserName, const TOSPRAXServerUser& AUser);
};

} // namespace osprax
