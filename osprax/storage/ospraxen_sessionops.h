// ISAM engine session manager: the work that differs between a session of this process's own files and a session of
// an engine server, behind one interface with a local and a remote implementation. The session is made local and
// changes its implementation only with its kind (SetIsRemote, while it is not connected).
#pragma once

#include <string>

namespace osprax {

class TOSPRAXSessionManager;
class TOSPRAXDatabaseManager;

class TOSPRAXSessionOperations {
public:
    virtual ~TOSPRAXSessionOperations() = default;

    // A setting of the session changed.
    virtual void SettingChanged() = 0;
    // Table passwords (see TOSPRAXSessionManager).
    virtual void AddPassword(const std::string& AValue) = 0;
    virtual void DeletePassword(const std::string& AValue) = 0;
    virtual void DeleteAllPasswords() = 0;
    // Opens a database of the session or counts one more use of an open one. ANoRemoteCall: a remote session lists
    // a database that the server opened already (a statement's result).
    virtual TOSPRAXDatabaseManager* OpenDatabase(const std::string& ADatabaseName, const std::string& ADatabasePath,
                                                 bool AKeepSharedTablesOpen, bool ANoRemoteCall,
                                                 bool ACompareNames) = 0;
    // The server's part of closing a database after its last use (none for a local session); never fails.
    virtual void CloseServerDatabase(TOSPRAXDatabaseManager& ADatabase) = 0;
};

// A session of this process's own files: the session manager's local half does the work.
class TOSPRAXLocalSession final : public TOSPRAXSessionOperations {
public:
    explicit TOSPRAXLocalSession(TOSPRAXSessionManager& ASession) : FSession(ASession) {}

    void SettingChanged() override {}
    void AddPassword(const std::string& AValue) override;
    void DeletePassword(const std::string& AValue) override;
    void DeleteAllPasswords() override;
    TOSPRAXDatabaseManager* OpenDatabase(const std::string& ADatabaseName, const std::string& ADatabasePath,
                                         bool AKeepSharedTablesOpen, bool ANoRemoteCall, bool ACompareNames) override;
    void CloseServerDatabase(TOSPRAXDatabaseManager&) override {}

private:
    TOSPRAXSessionManager& FSession;
};

// A session of an engine server: the work is a request of the session's client, under the session's lock.
class TOSPRAXRemoteSession final : public TOSPRAXSessionOperations {
public:
    explicit TOSPRAXRemoteSession(TOSPRAXSessionManager& ASession) : FSession(ASession) {}

    // Only a logged-in session tells the server (the login sends the settings).
    void SettingChanged() override;
    void AddPassword(const std::string& AValue) override;
    void DeletePassword(const std::string& AValue) override;
    void DeleteAllPasswords() override;
    // Databases are known by name: the server's database of that name, listed once.
    TOSPRAXDatabaseManager* OpenDatabase(const std::string& ADatabaseName, const std::string& ADatabasePath,
                                         bool AKeepSharedTablesOpen, bool ANoRemoteCall, bool ACompareNames) override;
    void CloseServerDatabase(TOSPRAXDatabaseManager& ADatabase) override;

private:
    TOSPRAXSessionManager& FSession;
};

} // namespace osprax
