// The web server component on a loopback port in a temporary folder: built-in objects, the deferred server-database
// write and its flush at stop, the privilege upgrade of older files, settings while started, failed starts, local
// paths of resource-relative names, and the server's own files that are never content.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "language/app/cvnapplication.h"
#include "serverregistries.h"
#include "tests/cvntesthttp.h"
#include "vm/cvnexeccontext.h"
#include "webserver/cvnwebrequest.h"
#include "webserver/cvnwebserver.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace webservertest {

namespace {

// Gives each test a new temporary folder and a stopped server configured over it. The tests call
// Start and Stop themselves, look at the managers directly while the server runs, or send raw HTTP
// requests through Exchange and compare the answer with the managers' state. What must outlive a
// run is checked on disk or by starting the same server object again, which then reads back what
// the earlier Stop left in the database file. Settings are mostly changed between runs, since many
// of them are refused while the server is started.
class WebServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, so a test has to ask ListeningPort after Start.
    // The directory names are relative to the base directory, which puts everything the server
    // writes inside the temporary folder.
    void SetUp() override
    {
        Server.SetBaseDirectory(Folder.Name());
        Server.SetAddress(u"127.0.0.1");
        Server.SetPort(0);
        Server.SetContentDirectory(u"www");
        Server.SetDatabaseDirectory(u"db");
        Server.SetLogDirectory(u"logs");
        Server.SetRequestLogging(false);
        Server.SetDefaultAdministratorPassword(u"first-secret");
        Server.SetWarnDefaultAuthentication(true);
    }

    // The folder is quoted but the pattern is not, so the shell still expands it. Without any log
    // file the error output is dropped and the text is empty. The entries of all starts within one
    // test are joined, so a match may come from an earlier start.
    std::string EventLogText()
    {
        std::string text;
        text = cvntest::RunCommand("cat '" + Folder.Path() + "'/logs/System/*.elog 2>/dev/null");
        return text;
    }

    // Looks at the path that follows from the database directory given in SetUp; a test that
    // changes that directory cannot use it.
    bool DatabaseFileExists() { return FileExists(UTF8ToString(Folder.File("db/cvnsrvr.db"))); }

    // Declared before the server and therefore destroyed after it: the folder is still there while
    // the server is being destroyed.
    TTempFolder Folder;
    TCVNWebServer Server;
};

TEST_F(WebServerTest, StartCreatesTheBuiltInObjectsWithoutWritingThem)
{
    Server.Start();
    ASSERT_TRUE(Server.Active());
    // The configured port stays 0; this is the port really bound.
    EXPECT_NE(Server.ListeningPort(), 0);
    TStringArray privileges;
    Server.PrivilegeManager()->Instances().GetNames(privileges, false);
    // Has to be adapted whenever a built-in privilege is added or dropped.
    EXPECT_EQ(privileges.size(), 62u);
    TStringArray granted;
    Server.RoleManager()->GetRolePrivileges(u"Administrators", granted, false);
    // Comparing the whole lists makes a new privilege fail here when the role was not given it
    // too.
    EXPECT_EQ(granted, privileges);
    Server.RoleManager()->GetRolePrivileges(u"Public", granted, false);
    EXPECT_TRUE(granted.empty());
    // The configured password of the built-in administrator, and the empty one of "Anonymous".
    EXPECT_TRUE(Server.UserManager()->CheckUserPassword(u"Administrator", u"first-secret"));
    // A second password has to fail, or the check above would prove nothing.
    EXPECT_FALSE(Server.UserManager()->CheckUserPassword(u"Administrator", u"WJPHarbors"));
    EXPECT_TRUE(Server.UserManager()->CheckUserPassword(u"Anonymous", u""));
    Server.Stop();
    EXPECT_FALSE(Server.Active());
    // Nothing changed while it ran: no file.
    EXPECT_FALSE(DatabaseFileExists());
    const std::string log = EventLogText();
    EXPECT_NE(log.find("The password for the Administrator user is still set to the default password"),
              std::string::npos);
    EXPECT_NE(log.find("logins, passwords and session cookies travel unencrypted"), std::string::npos);
    // The same two warnings that were looked for in the log: the default password and the
    // unencrypted connection.
    EXPECT_EQ(Server.StartWarnings().size(), 2u);
}

TEST_F(WebServerTest, ChangesAreWrittenAfterTheDelayAndAtStop)
{
    Server.SetMaxDatabaseWriteDelay(0); // becomes 1 second
    EXPECT_EQ(Server.MaxDatabaseWriteDelay(), 1);
    Server.Start();
    Server.PrivilegeManager()->AddPrivilege(u"ReadOrders", u"Read the orders");
    // Waits at most 100 x 50 ms = 5 seconds for a write due after 1 second. The file has to be
    // seen before Stop, whose own flush would otherwise hide a delayed write that never came.
    for (int i = 0; i < 100 && !DatabaseFileExists(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(DatabaseFileExists());
    Server.Stop();

    // A long delay: the change made just before the stop is written by the stop.
    Server.SetMaxDatabaseWriteDelay(3600);
    Server.Start();
    // This start read the file, so the privilege survived the write and the reading back.
    EXPECT_TRUE(Server.PrivilegeManager()->PrivilegeExists(u"ReadOrders"));
    // With a delay of 3600 seconds the timer cannot fire during the test, so only Stop can save
    // this change.
    Server.UserManager()->SetUserPassword(u"Administrator", u"second-secret");
    Server.Stop();
    Server.Start();
    // The stored password wins over the configured default, which is still set on the component.
    EXPECT_TRUE(Server.UserManager()->CheckUserPassword(u"Administrator", u"second-secret"));
    // The administrator no longer has a default password: no warning at this start.
    EXPECT_EQ(Server.StartWarnings().size(), 1u);
    Server.Stop();
}

TEST_F(WebServerTest, AnOlderDatabaseGainsTheUpgradedPrivileges)
{
    Server.Start();
    // Makes the older file: together with the removal below, neither the privilege nor its grant
    // is left when Stop writes the database.
    Server.RoleManager()->RevokeRolePrivilege(u"Administrators", u"UploadFiles");
    Server.PrivilegeManager()->RemovePrivilege(u"UploadFiles");
    // Here only the grant is taken away and the privilege stays, so the next start has to restore
    // grants also for privileges that already exist.
    Server.RoleManager()->RevokeRolePrivilege(u"Administrators", u"DownloadFiles");
    Server.Stop();
    Server.Start();
    EXPECT_TRUE(Server.PrivilegeManager()->PrivilegeExists(u"UploadFiles"));
    EXPECT_TRUE(Server.RoleManager()->RolePrivilegeExists(u"Administrators", u"UploadFiles"));
    EXPECT_TRUE(Server.RoleManager()->RolePrivilegeExists(u"Administrators", u"DownloadFiles"));
    Server.Stop();
}

TEST_F(WebServerTest, SettingsWhileStarted)
{
    Server.Start();
    // The one message shared by every refused setter below; ErrorOf gives the text of the error
    // raised, or "(no error)".
    const std::string inactive = "Cannot perform this operation when the web server has been started";
    EXPECT_EQ(ErrorOf([&] { Server.SetPort(1234); }), inactive);
    EXPECT_EQ(ErrorOf([&] { Server.SetSessionExpiration(5); }), inactive);
    EXPECT_EQ(ErrorOf([&] { Server.SetCertificateName(u"x"); }), inactive);
    EXPECT_EQ(ErrorOf([&] { Server.SetDefaultAdministratorPassword(u"x"); }), inactive);
    // A refused setter must leave the old value in place.
    EXPECT_EQ(Server.Port(), 0);
    // The current value, and the live and plain settings, may be set.
    EXPECT_EQ(ErrorOf([&] { Server.SetPort(0); }), "(no error)");
    EXPECT_EQ(ErrorOf([&] {
                  Server.SetRequestLogging(true);
                  Server.SetCrossOriginResources(true);
                  Server.SetContentDirectory(u"other");
                  Server.SetLogging(false);
                  Server.SetLogging(true);
              }),
              "(no error)");
    // The values have to arrive in the running server manager, not only in the component's own
    // settings.
    EXPECT_TRUE(Server.ServerManager()->Logging());
    EXPECT_TRUE(Server.ServerManager()->CrossOriginResources());
    Server.Stop();
    // The same call that was refused above passes once the server is stopped.
    EXPECT_EQ(ErrorOf([&] { Server.SetPort(1234); }), "(no error)");
}

TEST_F(WebServerTest, AFailedStartIsLoggedAndLeavesTheServerStopped)
{
    // A server database that does not inflate.
    ASSERT_EQ(std::system(("mkdir -p '" + Folder.File("db") + "' && echo garbage > '" + Folder.File("db/cvnsrvr.db") +
                           "'")
                              .c_str()),
              0);
    // ErrorOf catches the error, so the state after the failed start can be examined.
    const std::string error = ErrorOf([&] { Server.Start(); });
    EXPECT_NE(error.find("Error reading from the web server database"), std::string::npos) << error;
    EXPECT_FALSE(Server.Active());
    // The manager exists only for a started server; a failed start must not leave a half-built one
    // behind.
    EXPECT_EQ(Server.ServerManager(), nullptr);
    // The event log is written even though the start did not succeed.
    EXPECT_NE(EventLogText().find("\"Category\": \"Error\", \"ID\": \"ServerStart\""), std::string::npos);

    // A port that is taken: the error names it through ErrorPort.
    std::remove(Folder.File("db/cvnsrvr.db").c_str());
    // The test holds a port itself. The zeroed address leaves the port at 0, so the system picks a
    // free one, and getsockname then tells which.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    // Read and written by getsockname, so it must hold the size of the buffer before the call.
    socklen_t length = sizeof(address);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket address keeps the port in network byte order. The setter is accepted because the
    // failed start above left the server stopped.
    Server.SetPort(ntohs(address.sin_port));
    EXPECT_NE(ErrorOf([&] { Server.Start(); }).find("Address already in use"), std::string::npos);
    EXPECT_EQ(Server.ErrorPort(), ntohs(address.sin_port));
    EXPECT_FALSE(Server.Active());
    ::close(taken);
}

TEST_F(WebServerTest, LocalFileNamesStayInsideTheirFolder)
{
    const std::string root = Folder.Path();
    // "www" is the content folder and "WWW" a separate sibling, which needs a file system that
    // respects letter case. The link "www/out" leads from the first into the second.
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/www/a' '" + root + "/WWW' '" + root + "/mods' && ln -s '" + root +
                           "/WWW' '" + root + "/www/out'")
                              .c_str()),
              0);
    Server.SetModuleDirectory(u"mods");
    const String base = Folder.Name();
    // Rows with a result go through both lookup methods, rows without one only through
    // GetLocalFileName. In "/Content/a\..\..\x" the backslashes count as separators: the first
    // ".." cancels "a", the second leaves the content folder, and the name is refused.
    const struct {
        const char16_t* Name;
        String Result; // empty: "Invalid path %s specified"
    } cases[] = {
        {u"/content/a/b.txt", base + u"/www/a/b.txt"},
        {u"/Content", base + u"/www"},
        {u"\\Content\\a\\b.txt", base + u"/www/a/b.txt"},
        {u"  /Modules/demo.so ", base + u"/mods/demo.so"},
        {u"/Content/a/../b.txt", base + u"/www/b.txt"},
        {u"/Content/../x", u""},
        {u"/Content/a\\..\\..\\x", u""},
        {u"/Content/../WWW/x", u""},   // a sibling that differs only in letter case
        {u"/Content///etc/passwd", base + u"/www/etc/passwd"}, // taken below the folder, as static content takes it
        {u"/Content/out/secret.txt", u""}, // a link inside the folder that leads out of it
        {u"/Modules/../www/index.html", u""},
    };
    for (const auto& c : cases) {
        // Names the failing row, since all rows share the same checks.
        SCOPED_TRACE(U8(c.Name));
        if (c.Result.empty()) {
            // The message quotes the name as it was passed in, backslashes included.
            EXPECT_EQ(ErrorOf([&] { Server.GetLocalFileName(c.Name); }),
                      "Invalid path " + U8(c.Name) + " specified");
        } else {
            EXPECT_EQ(U8(Server.GetLocalFileName(c.Name)), U8(c.Result));
            EXPECT_EQ(U8(Server.ExpandLocalFileName(c.Name)), U8(c.Result));
        }
    }
    // The text part alone: what lies outside as text is empty, a link is not looked at.
    EXPECT_EQ(U8(Server.ExpandLocalFileName(u"/Content/../x")), "");
    // An unknown resource gives an empty text here, whereas GetLocalFileName raises an error for
    // it below.
    EXPECT_EQ(U8(Server.ExpandLocalFileName(u"/Other/x")), "");
    // GetLocalFileName refuses this same name in the table above, so a result of
    // ExpandLocalFileName does not prove that the file lies inside the folder.
    EXPECT_EQ(U8(Server.ExpandLocalFileName(u"/Content/out/secret.txt")), U8(base + u"/www/out/secret.txt"));
    EXPECT_EQ(ErrorOf([&] { Server.GetLocalPath(u"Other"); }), "Invalid resource Other specified");
    EXPECT_EQ(ErrorOf([&] { Server.GetLocalFileName(u"/Other/x"); }), "Invalid resource Other specified");
    // An empty setting is the base folder, never the whole file system.
    Server.SetApplicationDirectory(u"");
    EXPECT_EQ(U8(Server.GetLocalPath(u"Applications")), U8(base));
    // The resource folder is now the base folder itself, so already the first ".." leaves it.
    EXPECT_EQ(ErrorOf([&] { Server.GetLocalFileName(u"/Applications/../../etc/passwd"); }),
              "Invalid path /Applications/../../etc/passwd specified");
}

// One request on a new connection: the status code and the value of the session cookie, if any (and the whole
// answer in AAnswer).
std::pair<int, std::string> Exchange(int APort, const std::string& ARequest, std::string* AAnswer = nullptr)
{
    const cvntest::THTTPAnswer answer = cvntest::HTTPExchange(APort, ARequest);
    if (AAnswer != nullptr)
        *AAnswer = answer.Raw;
    const size_t cookie = answer.Raw.find("CVNSessionID=");
    // 13 is the length of "CVNSessionID=". With the name found at 40 and the next semicolon at
    // 117, the value starts at 53 and has 117 - 40 - 13 = 64 characters. Without a semicolon the
    // rest of the answer would be returned.
    return {answer.Status, cookie == std::string::npos
                               ? ""
                               : answer.Raw.substr(cookie + 13, answer.Raw.find(';', cookie) - cookie - 13)};
}

TEST_F(WebServerTest, RequestsGiveBackTheirUseOfTheSession)
{
    Server.Start();
    const int port = Server.ListeningPort();
    // "Anonymous" has an empty password from the start, so this login needs no preparation.
    const std::string body = R"({"User": "Anonymous", "Password": ""})";
    const auto [status, cookie] = Exchange(port, "POST /authentication?method=authenticate HTTP/1.1\r\nHost: t\r\n"
                                                 "Connection: close\r\nContent-Type: application/json\r\n"
                                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(status, 200);
    ASSERT_EQ(cookie.size(), 64u);
    // Ends after the cookie line without the blank line that closes the headers, so each request
    // below can add its own lines and must close them itself.
    const std::string withCookie = "Host: t\r\nConnection: close\r\nCookie: CVNSessionID=" + cookie + "\r\n";
    // The four requests end in four different statuses, so the use of the session has to be given
    // back on the error paths as well.
    EXPECT_EQ(Exchange(port, "POST /keepalive HTTP/1.1\r\n" + withCookie + "Content-Length: 0\r\n\r\n").first, 200);
    EXPECT_EQ(Exchange(port, "GET /keepalive HTTP/1.1\r\n" + withCookie + "\r\n").first, 405);
    EXPECT_EQ(Exchange(port, "GET /modules/x HTTP/1.1\r\n" + withCookie + "\r\n").first, 500);
    EXPECT_EQ(Exchange(port, "GET /administration?method=x HTTP/1.1\r\n" + withCookie + "\r\n").first, 400);
    // The answers are sent before the request ends: wait until every use was given back.
    TCVNWebServerSession* session = nullptr;
    // Waits at most 100 x 20 ms = 2 seconds.
    for (int i = 0; i < 100; ++i) {
        session = Server.SessionManager()->GetSession(UTF8ToString(cookie));
        ASSERT_NE(session, nullptr);
        // The lookup itself counts as a use, so 1 means that no request holds the session any
        // more.
        const int32_t uses = session->UseCount();
        // Gives back the use taken by GetSession. Left out, each round would add one and the count
        // could never come down to 1.
        session->EndUse();
        if (uses == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(session->UseCount(), 0);
    // 1,700,000 milliseconds ahead: a lower bound, not an exact value, because time has passed
    // since the last request.
    EXPECT_GT(session->GetExpiration(), NowMilliseconds() + 1700 * 1000);
    // The login and the four requests with its cookie share one session.
    EXPECT_EQ(Server.SessionManager()->GetSessionCount(), 1);
    // A failed login leaves no session behind.
    const std::string wrong = R"({"User": "Administrator", "Password": "wrong"})";
    EXPECT_EQ(Exchange(port, "POST /authentication?method=authenticate HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                             "Content-Type: application/json\r\nContent-Length: " +
                                 std::to_string(wrong.size()) + "\r\n\r\n" + wrong)
                  .first,
              500);
    // Still the session of "Anonymous" alone.
    EXPECT_EQ(Server.SessionManager()->GetSessionCount(), 1);
    Server.Stop();
}

TEST_F(WebServerTest, EffectiveAccessFollowsChangesMadeAfterTheLogin)
{
    Server.Start();
    const int port = Server.ListeningPort();
    const std::string body = R"({"User": "Administrator", "Password": "first-secret"})";
    const auto [status, cookie] = Exchange(port, "POST /authentication?method=authenticate HTTP/1.1\r\nHost: t\r\n"
                                                 "Connection: close\r\nContent-Type: application/json\r\n"
                                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_EQ(status, 200);
    // Taken away after the login, while the session stays open, so a list of roles remembered at
    // login would now be out of date.
    Server.UserManager()->RevokeUserRole(u"Administrator", u"Administrators");
    std::string answer;
    EXPECT_EQ(Exchange(port,
                       "GET /authentication?method=geteffectiveaccess HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                       "Cookie: CVNSessionID=" + cookie + "\r\n\r\n",
                       &answer)
                  .first,
              200);
    // "Public" is there without having been granted, and it brings no privileges. The text is
    // matched exactly, spacing included.
    EXPECT_NE(answer.find(R"({ "Roles": ["Public"], "Privileges": [] })"), std::string::npos) << answer;
    Server.Stop();
}

TEST_F(WebServerTest, WithoutALogDirectoryOnlyTheRequestLogIsWritten)
{
    Server.SetLogDirectory(u"");
    Server.SetRequestLogging(true);
    Server.Start();
    EXPECT_EQ(Exchange(Server.ListeningPort(), "GET /nothing HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n").first,
              404);
    Server.Stop();
    // With an empty log directory the event log is not written, while the request log goes to a
    // folder directly under the base folder.
    EXPECT_FALSE(DirExists(UTF8ToString(Folder.File("System"))));
    EXPECT_TRUE(DirExists(UTF8ToString(Folder.File("Request"))));
}

TEST_F(WebServerTest, TheServersOwnFilesAreNeverContent)
{
    // Empty means the base folder, which puts the configuration, the database and the logs inside
    // the content folder, where a request could name them.
    Server.SetContentDirectory(u"");
    Server.SetConfigFileName(Folder.Name() + u"/cvnsrvr.ini");
    // Built without a connection and with the server not started: the checks below work on names
    // and settings alone, and the files named need not exist.
    TCVNWebServerRequest request(&Server, nullptr);
    EXPECT_EQ(U8(request.GetContentDirectory()), Folder.Path());
    for (const char* name : {"cvnsrvr.ini", "db/cvnsrvr.db", "db/cvnsrvr.db.log", "logs/System/20240101.elog",
                             "logs/Request/20240101.log"})
        EXPECT_FALSE(request.AllowStaticFile(Folder.File(name))) << name;
    // Neighbours in the same folders are allowed, so the refusal must not cover the database or
    // log folder as a whole.
    for (const char* name : {"index.html", "db/other.db", "logs/notes.txt"})
        EXPECT_TRUE(request.AllowStaticFile(Folder.File(name))) << name;
    // A change of the settings reaches the request object.
    Server.SetLogDirectory(u"elsewhere");
    // The old log location becomes ordinary content as soon as the setting points elsewhere, even
    // for a request object created before the change.
    EXPECT_TRUE(request.AllowStaticFile(Folder.File("logs/System/20240101.elog")));
    EXPECT_FALSE(request.AllowStaticFile(Folder.File("elsewhere/System/20240101.elog")));
}

} // namespace

TEST_F(WebServerTest, StoppingTheServerResetsTheDebuggerContextASessionHolds)
{
    Server.Start();
    TCVNApplication application(u"App", atServerApplication);
    // Takes ownership of the execution context, which was given a pointer to the application;
    // declared after the application, it is destroyed first.
    TCVNServerApplicationContext held(std::make_unique<TCVNExecutionContext>(&application));
    TCVNWebServerSession* session = Server.SessionManager()->GetNewSession();
    session->SetDebuggerContext(&held);
    // Ends the use taken by GetNewSession. The session stays known to the manager, and the
    // server's stop still has to reach the context through it.
    Server.SessionManager()->ReleaseSession(session);
    // No reset is pending yet, so a later true can only come from the stop.
    EXPECT_FALSE(held.ExecutionContext()->Monitor(0));
    // A debugger client waiting for the run hears of the reset when the server stops.
    std::atomic<bool> woke{false};
    // The long timeout keeps the wait from running out before the stop. Nothing makes the thread
    // reach Monitor before Stop is called, so the reset has to be noticed in either order.
    std::thread waiter([&] { woke = held.ExecutionContext()->Monitor(60000); });
    Server.Stop();
    // Has to come before the result is read and before the context used by the thread goes out of
    // scope.
    waiter.join();
    EXPECT_TRUE(woke);
}

} // namespace webservertest
