// An ISAM server publishing one directory as the database "Data" on a loopback port, in this process or as the
// ospsrvr program in a child process, and a logged-in remote session of another engine on it: cursor tests that take
// a database run the same way locally and through the server.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "osprax/clientserver/ospraxcl.h"
#include "osprax/clientserver/ospraxsv.h"
#include "osprax/clientserver/ospraxsv_config.h"
#include "osprax/components/ospraxtb_remote.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxpeoplefixture.h"

namespace ospraxtest {

// The ospsrvr program beside the test program (run from the build folder), started on an ephemeral loopback port;
// Port stays 0 when it is missing or did not start.
class TOspsrvrProcess {
public:
    explicit TOspsrvrProcess(const std::vector<std::string>& AArgs)
    {
        int fds[2];
        if (access("./ospsrvr", X_OK) != 0 || pipe(fds) != 0)
            return;
        std::vector<std::string> args{"./ospsrvr", "--address", "127.0.0.1", "--port", "0"};
        args.insert(args.end(), AArgs.begin(), AArgs.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (posix_spawn(&FPid, "./ospsrvr", &actions, nullptr, argv.data(), environ) != 0)
            FPid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c;
        while (FPid != 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        const size_t at = line.rfind(' ');
        if (line.find("port") != std::string::npos && at != std::string::npos)
            Port = std::stoi(line.substr(at + 1));
    }
    // The exit status after SIGTERM.
    int Stop()
    {
        if (FPid == 0)
            return -1;
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
        FPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~TOspsrvrProcess() { Stop(); }
    TOspsrvrProcess(const TOspsrvrProcess&) = delete;
    TOspsrvrProcess& operator=(const TOspsrvrProcess&) = delete;
    int32_t Port = 0;

private:
    pid_t FPid = 0;
};

// Where a parameterised cursor test runs: on a local database, through a server in this process, or through the
// ospsrvr program as a child process.
enum class TServerKind { Local, InProcess, Program };

inline std::string ServerKindName(const ::testing::TestParamInfo<TServerKind>& AInfo)
{
    switch (AInfo.param) {
    case TServerKind::Local:
        return "Local";
    case TServerKind::InProcess:
        return "Remote";
    default:
        return "Ospsrvr";
    }
}

inline const auto AllServerKinds =
    ::testing::Values(TServerKind::Local, TServerKind::InProcess, TServerKind::Program);

class TInProcessServer {
public:
    // ADirectory holds the served tables. AProgram: served by ospsrvr in a child process (Available() tells whether
    // it started) with a user of all rights on "Data".
    explicit TInProcessServer(const std::string& ADirectory, bool AProgram = false)
    {
        osprax::RegisterOSPRAXClientServer();
        FClientEngine.Initialize("osprax.lck");
        if (AProgram) {
            setenv("OSPRAX_TEST_FIXTURE_PASSWORD", "Fixture-Pass", 1);
            FProgram = std::make_unique<TOspsrvrProcess>(std::vector<std::string>{
                "--config", ADirectory + "/ospsrvr", "--database", "Data=" + ADirectory, "--user",
                "fixture:OSPRAX_TEST_FIXTURE_PASSWORD", "--grant", "Data:fixture:2047"});
            FPort = FProgram->Port;
            FUser = "fixture";
            FPassword = "Fixture-Pass";
            return;
        }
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
        FPort = FServer->MainPort();
    }
    ~TInProcessServer()
    {
        if (FSession != nullptr)
            FClientEngine.CloseSession(FSession);
        FServer.reset();
        FProgram.reset();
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
            FSession->SetPort(FPort);
            FSession->SetUserName(FUser);
            FSession->SetPassword(FPassword);
            FSession->SetTimeOut(20);
            auto& client = static_cast<osprax::TOSPRAXRemoteClient&>(FSession->RemoteRequests());
            client.Connect();
            client.Login();
        }
        return FSession->OpenDatabase("Data", "", false, false, false);
    }
    bool Available() const { return FPort > 0; }

private:
    osprax::TOSPRAXEngineManager FServerEngine;
    osprax::TOSPRAXEngineManager FClientEngine;
    std::unique_ptr<osprax::TOSPRAXServerManager> FServer;
    std::unique_ptr<TOspsrvrProcess> FProgram;
    int32_t FPort = 0;
    std::string FUser = "Admin";
    std::string FPassword = "QZOtter";
    osprax::TOSPRAXSessionManager* FSession = nullptr;
};

// A cursor test run on each server kind (INSTANTIATE_TEST_SUITE_P(..., AllServerKinds, ServerKindName)): the served
// kinds swap the fixture's Database for the remote database of a server on the test's directory.
class OSPRAXServedCursorTest : public OSPRAXCursorTest, public ::testing::WithParamInterface<TServerKind> {
protected:
    std::unique_ptr<TInProcessServer> Server;

    void SetUp() override
    {
        if (GetParam() == TServerKind::Local)
            return;
        Server = std::make_unique<TInProcessServer>(Dir.Path(), GetParam() == TServerKind::Program);
        if (!Server->Available())
            GTEST_SKIP() << "ospsrvr is not built beside the test program";
        Database = Server->RemoteDatabase();
    }
    // The remote cursors go with their session, before the server.
    void TearDown() override { Server.reset(); }
    bool Remote() const { return GetParam() != TServerKind::Local; }
    // The engine error code AAction raises, 0 for none.
    static uint16_t ErrorOf(const std::function<void()>& AAction)
    {
        try {
            AAction();
        } catch (const osprax::EOSPRAXEngineError& E) {
            return E.ErrorCode();
        }
        return 0;
    }
};

} // namespace ospraxtest
