// The server-session client against the real authentication and keep-alive interfaces of a running web server.
#include <gtest/gtest.h>

#include "net/cvnsession.h"
#include "serverregistries.h"
#include "webserver/cvnwebserver.h"

using namespace registrytest;

TEST(ServerSessionLive, LogsInReadsAccessAndLogsOut)
{
    TTempFolder folder;
    TCVNWebServer server;
    server.SetBaseDirectory(folder.Name());
    server.SetAddress(u"127.0.0.1");
    server.SetPort(0);
    server.SetContentDirectory(u"www");
    server.SetDatabaseDirectory(u"db");
    server.SetLogDirectory(u"logs");
    server.SetRequestLogging(false);
    server.SetDefaultAdministratorPassword(u"live-secret");
    server.Start();

    TCVNServerSession session;
    session.SetBaseURL(u"http://127.0.0.1:" + IntToStr(server.ListeningPort()));
    session.SetUserName(u"Administrator");
    session.SetPassword(u"live-secret");
    session.Authenticate();
    EXPECT_TRUE(session.Authenticated());
    EXPECT_FALSE(session.ID().empty());
    EXPECT_EQ(session.FullName(), u"Administrator User");
    EXPECT_TRUE(session.HasRole(u"administrators"));
    EXPECT_TRUE(session.HasPrivilege(u"AddUser"));
    EXPECT_FALSE(session.HasPrivilege(u"NoSuchPrivilege"));

    // The session survives a refresh (keep-alive and effective access run on the same cookie).
    session.RefreshEffectiveAccess();
    EXPECT_TRUE(session.HasPrivilege(u"GetUsers"));

    session.Deauthenticate();
    EXPECT_FALSE(session.Authenticated());
    EXPECT_TRUE(session.EffectiveRoles().empty());

    // A wrong password is refused with the server's message.
    session.SetPassword(u"wrong");
    EXPECT_THROW(session.Authenticate(), Exception);
    EXPECT_FALSE(session.Authenticated());
    server.Stop();
}
