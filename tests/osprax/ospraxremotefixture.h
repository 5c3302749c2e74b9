// An in-process ISAM server publishing one directory as the database "Data" on a loopback port, and a logged-in
// remote session of another engine on it: cursor tests that take a database run the same way through the server.
#pragma once

#include <memory>
#include <string>

#include "osprax/clientserver/ospraxcl.h"
#include "osprax/clientserver/ospraxsv.h"
#include "osprax/clientserver/ospraxsv_config.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"

namespace ospraxtest {

class TInProcessServer {
public:
    // ADirectory holds the served tables.
    explicit TInProcessServer(const std::string& ADirectory)
    {
        osprax::RegisterOSPRAXClientServer();
        FServerEngine.Initialize("osprax.lck");
        FServerEngine.SetIsServer(true);
        osprax::TOSPRAXServerManagerOptions options;
        options.Settings.ServerMainAddress = "127.0.0.1";
        options.Settings.ServerAdminAddress = "127.0.0.1";
        options.Settings.ServerConfigFileName = ADirectory + "/ospsrvr";
        options.Settings.ServerName = "TestServer";
        FServer = std::make_unique<osprax::TOSPRAXServerManager>(FServerEngine, options);
        bool directoryError = false;
        FServer->Config().AddDatabase("Data", {.Description = {}, .Path = ADirectory}, directoryError);
        FServer->StartMainServer();
        FClientEngine.Initialize("osprax.lck");
    }
    ~TInProcessServer()
    {
        if (FSession != nullptr)
            FClientEngine.CloseSession(FSession);
        FServer.reset();
        osprax::UnregisterOSPRAXClientServer();
    }
    TInProcessServer(const TInProcessServer&) = delete;
    TInProcessServer& operator=(const TInProcessServer&) = delete;

    // The served database through a remote session of the administrator (opened once).
    osprax::TOSPRAXDatabaseManager* RemoteDatabase()
    {
        if (FSession == nullptr) {
            FSession = FClientEngine.StartSession();
            FSession->SetIsRemote(true);
            FSession->SetAddress("127.0.0.1");
            FSession->SetPort(FServer->MainPort());
            FSession->SetUserName("Admin");
            FSession->SetPassword("QZOtter");
            FSession->SetTimeOut(20);
            auto& client = static_cast<osprax::TOSPRAXRemoteClient&>(FSession->RemoteRequests());
            client.Connect();
            client.Login();
        }
        return FSession->OpenDatabase("Data", "", false, false, false);
    }

private:
    osprax::TOSPRAXEngineManager FServerEngine;
    osprax::TOSPRAXEngineManager FClientEngine;
    std::unique_ptr<osprax::TOSPRAXServerManager> FServer;
    osprax::TOSPRAXSessionManager* FSession = nullptr;
};

} // namespace ospraxtest
