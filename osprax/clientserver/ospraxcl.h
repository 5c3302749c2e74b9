// ISAM remote session client: the requests of an engine session whose IsRemote is set, carried over one connection
// to a database server: connect, login, reconnect (by the session's random unique ID), ping and logout, then the
// session, database and transaction requests. Registered with the engine (and the session component) by
// RegisterOSPRAXClient.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "osprax/protocol/ospraxcs.h"
#include "osprax/protocol/ospraxsk.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

class TOSPRAXCursor;

class TOSPRAXRemoteClient : public TOSPRAXRemoteRequests {
public:
    // Asks for credentials when the stored ones are missing or refused; false gives up.
    using TLoginEvent = std::function<bool(std::string& AUserName, std::string& APassword)>;

    explicit TOSPRAXRemoteClient(TOSPRAXSessionManager& ASession);
    ~TOSPRAXRemoteClient() override;

    // Opens the connection and sends the connect request; 11280 when the server cannot be reached, the server's
    // code when it refuses.
    void Connect();
    // At most three attempts; after a refused one the login event is asked for new credentials.
    void Login(const TLoginEvent& AOnLogin = {});
    void Logout();
    // Opens a new connection and resumes the server's session (by its handle and unique ID).
    void Reconnect();
    // One ping (no reply is awaited).
    bool Ping();
    // Closes the socket without telling the session (the next request meets a broken connection).
    void ChaosDisconnect() { FSocket.Close(); }
    TOSPRAXFrameCodec& Codec() override { return FCodec; }
    // One request: APack packs its items, the reply's error block is raised, and its items stay in Codec() for the
    // caller to read (the cursor, table and statement calls of a remote session go through here).
    void Request(uint16_t ACode, const std::function<void()>& APack, bool AReconnect = true) override;
    int64_t Exchanges() const override { return FExchanges; }
    std::string RemoteLocation() const;
    // "4.50 Build 5".
    std::string RemoteEngineVersionText() const;
    // Requests of the server's identity and clock (1090, 1100, 1240, 1250) and the database names (900).
    std::string GetServerName();
    std::string GetServerDescription();
    double GetServerDateTime(bool AUTC);
    void GetDatabaseNames(std::vector<std::string>& AList);

    // ---- TOSPRAXRemoteRequests ----
    bool Connected() const override { return FSocket.Connected(); }
    void Disconnect() override;
    void SetSessionParams() override;
    void AddPassword(const std::string& AValue) override;
    void DeletePassword(const std::string& AValue) override;
    void DeleteAllPasswords() override;
    void OpenDatabase(const std::string& ADatabaseName, bool AKeepSharedTablesOpen, int32_t& ARemoteID,
                      bool& AReadOnly) override;
    void CloseDatabase(int32_t ARemoteID) override;
    void GetTableNames(TOSPRAXDatabaseManager* ADatabase, std::vector<std::string>& AList) override;
    bool TableExists(TOSPRAXDatabaseManager* ADatabase, const std::string& ATableName) override;
    void StartTransaction(TOSPRAXDatabaseManager* ADatabase, const std::vector<std::string>* ATables) override;
    void CommitTransaction(TOSPRAXDatabaseManager* ADatabase, bool AReleaseLocks, bool AForceFlush) override;
    void RollbackTransaction(TOSPRAXDatabaseManager* ADatabase) override;
    bool Backup(TOSPRAXDatabaseManager* ADatabase, const std::string& ABackupName,
                const std::string& ABackupDescription, uint8_t ACompression, const std::vector<std::string>& ATables,
                bool ASendProgress, bool ASendLog) override;
    bool BackupInfo(TOSPRAXDatabaseManager* ADatabase, const std::string& ABackupName,
                    std::string& ABackupDescription, double& ABackupDateTime,
                    std::vector<std::string>& ATables) override;
    bool Restore(TOSPRAXDatabaseManager* ADatabase, const std::string& ABackupName,
                 const std::vector<std::string>& ATables, bool ASendProgress, bool ASendLog) override;

private:
    TOSPRAXSessionManager& FSession;
    TOSPRAXSocket FSocket;
    TOSPRAXFrameCodec FCodec;
    int64_t FExchanges = 0;
    // Pings.
    std::thread FPingThread;
    std::mutex FPingLock;
    std::condition_variable FPingWake;
    bool FPingStop = false;
    // The database whose request is waiting, for the progress and log callbacks.
    TOSPRAXDatabaseManager* FCallbackDatabase = nullptr;
    struct TCallbackDatabase {
        TCallbackDatabase(TOSPRAXDatabaseManager*& ASlot, TOSPRAXDatabaseManager* AValue) : Slot(ASlot)
        {
            Slot = AValue;
        }
        ~TCallbackDatabase() { Slot = nullptr; }
        TOSPRAXDatabaseManager*& Slot;
    };

    void OpenSocket();
    // Sends the finished frame and reads the reply, answering password callbacks; 11276 when the connection is lost.
    void SendReceive(bool AReconnect = true);
    void CheckForException();
    // The cursor of this session that stands for the server's cursor ARemoteID (nullptr when none does).
    TOSPRAXCursor* FindCursor(int32_t ARemoteID) const;
    [[noreturn]] void ConnectionLost();
    void StartPinging();
    void StopPinging();
};

} // namespace osprax
