// ISAM database server configuration: server-wide settings, users (passwords kept only as salted hashes), published
// databases with per-user rights, server procedures and scheduled events, kept in one compressed and encrypted file
// that is written at every change (the previous file is kept as ".scb").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_defs.h"

namespace osprax {

// The built-in configuration-file password and default administrator: defaults of settings; the server warns while
// one of them is in use.
inline constexpr std::string_view OSPRAXDefaultConfigPassword = "vidoverevev";
inline constexpr std::string_view OSPRAXDefaultAdminUser = "Admin";
inline constexpr std::string_view OSPRAXDefaultAdminPassword = "QZOtter";
// File versions (Currency): 4.50 stored passwords as entered; 4.51, written now, stores salted hashes.
constexpr int64_t OSPRAXConfigVersionPlain = 45000;
constexpr int64_t OSPRAXConfigVersionHashed = 45100;
// The seeds that unscramble the strings of configuration files before 4.00.
constexpr uint8_t OSPRAXConfigScrambleUp = 0x4D;
constexpr uint8_t OSPRAXConfigScrambleDown = 0xB2;
constexpr int32_t OSPRAXAdminRights = 2047;

// "$pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" of the password's bytes.
std::string HashServerPassword(std::string_view APassword);
// Compares in constant time; false for a text that is no such hash.
bool VerifyServerPassword(std::string_view APassword, std::string_view AStored);

class TOSPRAXServerConfiguration : public TOSPRAXEngineServerConfiguration {
public:
    using TLogEvent = std::function<void(TLogCategory, TLogEventType, const std::string&)>;

    TOSPRAXServerConfiguration(TOSPRAXEngineManager& AEngine, TLogEvent ALog = {});

    void SetFileName(const std::string& AValue) { FFileName = AValue; }
    const std::string& FileName() const { return FFileName; }
    // A change of letter case only is a change (the key is rebuilt).
    void SetPassword(const std::string& AValue);
    bool PasswordIsDefault() const { return FPassword == OSPRAXDefaultConfigPassword; }
    void SetDefaultAdmin(const std::string& AUser, const std::string& APassword);
    // Loads the file (defaults when missing; defaults and a logged error when unreadable); clears IsDirty.
    void ReadFromFile();
    // Writes when dirty; a failure is logged and leaves it dirty.
    void WriteToFile();
    void SetDefault();
    void CheckTemporaryDirectory();
    bool IsDirty() const { return FIsDirty; }
    int64_t LoadedVersion() const { return FLoadedVersion; }
    // The built-in administrator with the built-in password is still configured.
    bool DefaultAdminInUse();

    // ---- Questions of the connection threads ----
    bool CheckIPAddress(const std::string& AAddress);
    bool LoginUser(const std::string& AUser, const std::string& APassword);
    bool CheckForAdministrator(const std::string& AUser);
    bool CheckUserMaxConnections(const std::string& AUser);
    void DisconnectUser(const std::string& AUser);
    int32_t GetDatabaseRights(const std::string& AUser, const std::string& ADatabase);
    bool CheckForDatabase(const std::string& AUser, const std::string& ADatabase, std::string& APath);
    bool CheckForProcedure(const std::string& AUser, const std::string& AProcedure);
    void GetDatabaseList(const std::string& AUser, bool ACheckForAdmin, std::vector<std::string>& AList);
    void GetProcedureList(const std::string& AUser, bool ACheckForAdmin, std::vector<std::string>& AList);
    bool DenyLogins();
    uint16_t MaxConnections();
    uint16_t Timeout();
    std::string TemporaryDirectory();

    // ---- TOSPRAXEngineServerConfiguration ----
    void GetUserList(std::vector<std::string>& AList) override;
    void GetAllDatabaseList(std::vector<std::string>& AList) override;
    void GetAllProcedureList(std::vector<std::string>& AList) override;
    void GetEventList(std::vector<std::string>& AList) override;
    bool GetDatabaseUserList(const std::string& ADatabaseName, std::vector<std::string>& AList) override;
    bool GetProcedureUserList(const std::string& AProcedureName, std::vector<std::string>& AList) override;
    // The password comes back empty: only its hash is kept.
    bool GetUser(const std::string& AUserName, TOSPRAXServerUser& AUser) override;
    bool AddUser(const std::string& AUserName, const TOSPRAXServerUser& AUser) override;
    // An empty password keeps the stored one.
    bool ModifyUser(const std::string& AUserName, const TOSPRAXServerUser& AUser) override;
    bool ModifyUserPassword(const std::string& AUserName, const std::string& AUserPassword) override;
    bool DeleteUser(const std::string& AUserName) override;
    bool GetDatabase(const std::string& ADatabaseName, TOSPRAXServerDatabase& ADatabase) override;
    bool AddDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase,
                     bool& ADirectoryError) override;
    bool ModifyDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase,
                        bool& ADirectoryError) override;
    bool DeleteDatabase(const std::string& ADatabaseName) override;
    bool GetDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName, int32_t& AUserRights) override;
    bool AddDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName, int32_t ARights) override;
    bool ModifyDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName, int32_t ARights) override;
    bool DeleteDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName) override;
    bool GetProcedure(const std::string& AProcedureName, std::string& ADescription) override;
    bool AddProcedure(const std::string& AProcedureName, const std::string& ADescription) override;
    bool ModifyProcedure(const std::string& AProcedureName, const std::string& ADescription) override;
    bool DeleteProcedure(const std::string& AProcedureName) override;
    bool GetProcedureUser(const std::string& AProcedureName, const std::string& AUserName,
                          int32_t& AUserRights) override;
    bool AddProcedureUser(const std::string& AProcedureName, const std::string& AUserName, int32_t ARights) override;
    bool ModifyProcedureUser(const std::string& AProcedureName, const std::string& AUserName,
                             int32_t ARights) override;
    bool DeleteProcedureUser(const std::string& AProcedureName, const std::string& AUserName) override;
    bool GetEvent(const std::string& AEventName, TOSPRAXServerEvent& AEvent) override;
    bool AddEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent) override;
    bool ModifyEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent) override;
    bool DeleteEvent(const std::string& AEventName) override;
    void GetServer(TOSPRAXServerConfig& AConfig) override;
    void ModifyServer(const TOSPRAXServerConfig& AConfig) override;

    // The plain body of a file of that version (tests write older files with it; passwords are the stored texts).
    std::vector<uint8_t> BuildBody(int64_t AVersion);
    // A whole file image (version, then the compressed and encrypted body).
    std::vector<uint8_t> BuildFile(int64_t AVersion);

private:
    struct TNoCase {
        bool operator()(const std::string& A, const std::string& B) const;
    };
    using TRights = std::map<std::string, int32_t, TNoCase>;
    struct TUser {
        std::string FullName, Password, Description; // Password: the stored hash
        bool Administrator = false;
        uint16_t MaxConnections = 100;
        uint16_t CurConnections = 0;
    };
    struct TDatabase {
        std::string Path, Description;
        TRights Users;
    };
    struct TProcedure {
        std::string Description;
        TRights Users;
    };
    TOSPRAXEngineManager& FEngine;
    TLogEvent FLog;
    std::recursive_mutex FSection;
    std::string FFileName;
    std::string FPassword{OSPRAXDefaultConfigPassword};
    TOSPRAXCryptoData FKey;
    int32_t FKeySize = 0;
    std::string FDefaultAdminUser{OSPRAXDefaultAdminUser};
    std::string FDefaultAdminPassword{OSPRAXDefaultAdminPassword};
    std::vector<std::string> FAuthorizedAddresses, FBlockedAddresses;
    bool FDenyLogins = false;
    uint16_t FMaxConnections = 100, FTimeout = 300, FDeadSessionInterval = 30, FDeadSessionExpires = 43200,
             FMaxDeadSessions = 64;
    std::string FTemporaryDirectory;
    std::map<std::string, TUser, TNoCase> FUsers;
    std::map<std::string, TDatabase, TNoCase> FDatabases;
    std::map<std::string, TProcedure, TNoCase> FProcedures;
    std::map<std::string, TOSPRAXServerEvent, TNoCase> FEvents;
    bool FIsDirty = false;
    int64_t FLoadedVersion = 0;

    // Marks the configuration changed and writes it when ADone; answers ADone.
    bool Changed(bool ADone);
    static int32_t Authorize(const TRights& AUsers, const std::string& AUser);
    void ParseBody(const std::vector<uint8_t>& ABody, int64_t AVersion);
    void ParseOldBody(const std::vector<uint8_t>& ABody);
    void Clear();
};

} // namespace osprax
