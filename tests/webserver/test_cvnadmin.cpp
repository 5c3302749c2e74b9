// The administration operation frame on a running web server: method and authentication checks, the strict body,
// privilege checks with their event-log entries, secrets kept out of the details, multipart bodies, answers; and every
// row of the operation table walked for its method, authentication and privilege answers.
#include <gtest/gtest.h>


#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/cvnjson.h"
#include "serverregistries.h"
#include "tests/cvntesthttp.h"
#include "webserver/cvnadmin.h"
#include "webserver/cvnwebrequest.h"
#include "webserver/cvnwebserver.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace admintest {

namespace {

// An event-log entry held as UTF-8 copies. AddLogEntry gets views of texts it does not own, and
// the copies let the tests compare entries with plain literals after the call has returned.
struct TEvent {
    TCVNWebServerLogEntryCategory Category;
    std::string ID;
    std::string Details;
};

// A web server that also keeps every event-log entry it is handed.
class TCapturingServer : public TCVNWebServer {
public:
    // Requests are served on the server's threads while the test runs on its own, so FEvents is
    // touched only under FLock, here and in TakeEvents.
    void AddLogEntry(TCVNWebServerLogEntryCategory ACategory, std::u16string_view AID,
                     std::u16string_view ADetails) override
    {
        {
            // The inner block frees the lock before the inherited call. std::mutex is not
            // recursive, so an inherited method that logged again through this override would
            // otherwise lock up.
            std::lock_guard<std::mutex> guard(FLock);
            FEvents.push_back({ACategory, U8(AID), U8(ADetails)});
        }
        TCVNWebServer::AddLogEntry(ACategory, AID, ADetails);
    }
    std::vector<TEvent> TakeEvents()
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Hands over the entries and leaves the list empty, so each call returns only what was
        // recorded since the one before. The tests count events per step and rely on this.
        return std::exchange(FEvents, {});
    }

private:
    std::mutex FLock;
    std::vector<TEvent> FEvents;
};

using TAnswer = cvntest::THTTPAnswer;

// One request on its own connection ("Connection: close"), read to the end.
TAnswer Exchange(int APort, const std::string& AMethod, const std::string& APath, const std::string& ABody,
                 const std::string& ACookie, const std::string& AContentType = "application/json")
{
    std::string request = AMethod + " " + APath + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n";
    // An empty cookie sends no Cookie header at all, which is how the tests make a request without
    // a session.
    if (!ACookie.empty())
        request += "Cookie: CVNSessionID=" + ACookie + "\r\n";
    // A POST without a body still states "Content-Length: 0", so the server knows that nothing
    // follows. A GET with an empty body sends neither header.
    if (!ABody.empty() || AMethod == "POST")
        request += "Content-Type: " + AContentType + "\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n";
    request += "\r\n" + ABody;
    return cvntest::HTTPExchange(APort, request);
}

// A multipart/mixed body of the given parts (content type, bytes) and its content type.
std::pair<std::string, std::string> Multipart(const std::vector<std::pair<std::string, std::string>>& AParts)
{
    const std::string boundary = "cvn-test-boundary-7Hq";
    std::string body;
    // The line break after the bytes belongs to the next delimiter and not to the part, so
    // "chunk-bytes" arrives without it. Nothing is escaped: no part may contain the boundary.
    for (const auto& [type, bytes] : AParts)
        body += "--" + boundary + "\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n";
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/mixed; boundary=" + boundary};
}

// Every test gets its own folder and server. SetUp only configures; a derived fixture calls it
// first, adds what must be in place before requests arrive, and then calls Start, which sets Port
// and the second user.
class AdministrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server.SetBaseDirectory(Folder.Name());
        Server.SetAddress(u"127.0.0.1");
        // Port 0 lets the system pick a free port, so that runs side by side do not collide. Start
        // reads the chosen one back through ListeningPort.
        Server.SetPort(0);
        Server.SetSecurePort(0);
        Server.SetContentDirectory(u"www");
        Server.SetDatabaseDirectory(u"db");
        Server.SetLogDirectory(u"logs");
        Server.SetRequestLogging(false);
        Server.SetDefaultAdministratorPassword(u"admin-secret");
    }
    // Stops the server while the whole fixture still exists. The resource event of FrameTest reads
    // Rows, a member of the derived class that is destroyed before Server.
    void TearDown() override { Server.Stop(); }

    void Start()
    {
        Server.Start();
        Port = Server.ListeningPort();
        // A user with the "Public" role only: authenticated, without any privilege.
        Server.UserManager()->AddUser(u"plain", u"Plain User", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
        Server.UserManager()->ActivateUser(u"plain");
        Server.UserManager()->SetUserPassword(u"plain", u"plain-secret");
        Server.UserManager()->GrantUserRole(u"plain", u"Public");
        // Drops whatever starting and adding the user recorded, so that the tests count from an
        // empty list.
        Server.TakeEvents();
    }

    // Returns the session ID for use as the ACookie of Exchange, or an empty text if the answer
    // sets no such cookie. User and password are spliced into the JSON as they are, so they must
    // not hold quotes or backslashes. Events recorded up to then are dropped.
    std::string Login(const std::string& AUser, const std::string& APassword)
    {
        const TAnswer answer = Exchange(Port, "POST", "/authentication?method=authenticate",
                                        R"({"User": ")" + AUser + R"(", "Password": ")" + APassword + R"("})", "");
        EXPECT_EQ(answer.Status, 200) << answer.Body;
        // One arm is a literal, so the conditional makes a temporary string; binding it to a const
        // reference keeps it alive until the end of the method.
        const std::string& cookie = answer.Headers.count("set-cookie") ? answer.Headers.at("set-cookie") : "";
        const size_t start = cookie.find("CVNSessionID=");
        Server.TakeEvents();
        // "CVNSessionID=" has 13 characters. For "CVNSessionID=abc; Path=/" start is 0 and the
        // semicolon is at 16, so 16 - 0 - 13 = 3 characters are taken: "abc". Without a semicolon
        // the count is huge and substr stops at the end of the text.
        return start == std::string::npos ? "" : cookie.substr(start + 13, cookie.find(';', start) - start - 13);
    }

    // Declared before Server so that it is destroyed after it: the server's directories lie in
    // this folder.
    TTempFolder Folder;
    TCapturingServer Server;
    int Port = 0;
};

// ---- The frame ------------------------------------------------------------------------------------------------------

class FrameTest : public AdministrationTest {
protected:
    void SetUp() override
    {
        AdministrationTest::SetUp();
        // The order of the arguments is part of the contract: the body must give them in this
        // order. The false on Secret keeps its value out of the event details.
        AddAdministrationOperation(Rows, u"echo", hmPost, u"GetUsers", u"Echo",
                                   {{u"Name"},
                                    {u"Count", aatInteger},
                                    {u"Secret", aatString, false},
                                    {u"Items", aatStrings},
                                    {u"Settings", aatProperties}},
                                   [](TCVNAdministrationCall& ACall) {
                                       // Raised before the log detail is added, so the event of a
                                       // failed call has no "Result"; the test of handler failures
                                       // checks that.
                                       if (ACall.GetString(u"Name") == u"fail")
                                           throw Exception(String(u"The handler failed"));
                                       ACall.AddLogDetail(u"Result", Variant(u"done"));
                                       TCVNJSONWriter& answer = ACall.Answer();
                                       // Asks for "name" although the argument is declared as
                                       // "Name": the lookup must ignore case for the expected
                                       // answer to come out.
                                       answer.StringProperty(u"Name", ACall.GetString(u"name"));
                                       answer.IntegerProperty(u"Count", ACall.GetInteger(u"Count"));
                                       answer.StringsProperty(u"Items", ACall.GetStrings(u"Items"), false);
                                       answer.IntegerProperty(u"Settings", ACall.GetProperties(u"Settings").Count());
                                   });
        AddAdministrationOperation(Rows, u"quiet", hmGet, u"GetUsers", u"Quiet", {}, [](TCVNAdministrationCall&) {
        }).LogFailuresOnly = true;
        // The reference points into the table. It is used before the next row is added, so it does
        // not depend on the table keeping its rows in place as it grows.
        TCVNAdministrationOperation& chunk = AddAdministrationOperation(
            Rows, u"chunk", hmPost, u"GetUsers", u"Chunk", {{u"Name"}},
            [](TCVNAdministrationCall& ACall) { ACall.Answer().StringProperty(u"Data", UTF8ToString(ACall.Data())); });
        chunk.Body = abMultipart;
        AddAdministrationOperation(Rows, u"open", hmPost, u"GetUsers", u"Open", {{u"Name"}},
                                   [](TCVNAdministrationCall&) {})
            .Body = abOpenObject;
        // The rows are reached through the component's resource event: /frame/<row name>.
        Server.SetOnResource([this](TCVNWebServer*, TCVNWebServerRequest& ARequest) {
            // The path must match a row's name exactly. True tells the server that the request was
            // answered, false that this event did not handle it. Rows is not changed after Start,
            // so the server's threads can read it without a lock.
            for (const TCVNAdministrationOperation& row : Rows)
                if (ARequest.RequestURLPath() == u"/frame/" + row.Name) {
                    RunAdministrationOperation(ARequest, row);
                    return true;
                }
            return false;
        });
        Start();
        // Logging in needs Port, which Start has just set. Login also drops its events, so each
        // test begins with none.
        Admin = Login("Administrator", "admin-secret");
        Plain = Login("plain", "plain-secret");
    }

    TCVNAdministrationTable Rows;
    std::string Admin;
    std::string Plain;
};

// A valid body for the echo row, with its properties in declared order. It holds two secrets that
// are kept out of the log in different ways: Secret is left out as a whole, the password inside
// Settings is masked.
const char* EchoBody = R"({"Name": "n1", "Count": 7, "Secret": "hush-hush", "Items": ["a", "b"],)"
                       R"( "Settings": {"Host": "x", "Password": "p"}})";

TEST_F(FrameTest, ASuccessfulCallAnswersItsObjectAndRecordsAnInfoEvent)
{
    // Not const, because Headers[] inserts a name that is absent. A header the server did not send
    // then compares as an empty text and fails the check instead of raising.
    TAnswer answer = Exchange(Port, "POST", "/frame/echo", EchoBody, Admin);
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    EXPECT_EQ(answer.Body, R"({ "Name": "n1", "Count": 7, "Items": ["a", "b"], "Settings": 2 })");
    EXPECT_EQ(answer.Headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(answer.Headers["cache-control"], "no-cache");
    EXPECT_NE(answer.Headers["set-cookie"].find("CVNSessionID=" + Admin), std::string::npos);
    const std::vector<TEvent> events = Server.TakeEvents();
    // An assertion that ends the test, since the lines below index the list and would read past
    // its end if it were empty.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Category, lcInformation);
    EXPECT_EQ(events[0].ID, "Echo");
    // Details in key order; the unlogged argument is absent, the password inside the bag is masked.
    EXPECT_EQ(events[0].Details, R"({ "Count": 7, "Items": "a;b", "Name": "n1", "Result": "done", )"
                                 R"("SessionUser": "Administrator", )"
                                 R"("Settings": "{ \"Host\": \"x\", \"Password\": \"********\" }" })");
    EXPECT_EQ(events[0].Details.find("hush-hush"), std::string::npos);

    // Without an answer object the body is empty; with LogFailuresOnly a success records nothing.
    TAnswer quiet = Exchange(Port, "GET", "/frame/quiet", "", Admin);
    EXPECT_EQ(quiet.Status, 200);
    EXPECT_EQ(quiet.Body, "");
    EXPECT_EQ(quiet.Headers["content-type"], "application/json; charset=utf-8");
    EXPECT_TRUE(Server.TakeEvents().empty());
}

TEST_F(FrameTest, MethodAndAuthenticationAreCheckedFirstAndRecordNothing)
{
    // Sent with the administrator's session, so that only the method can be the reason for the
    // refusal.
    TAnswer answer = Exchange(Port, "GET", "/frame/echo", "", Admin);
    EXPECT_EQ(answer.Status, 405);
    EXPECT_EQ(answer.Reason, "Method not allowed for this resource");
    EXPECT_EQ(answer.Headers["allow"], "POST");
    // No cookie and an unknown session ID must get the same answer. The event check after the loop
    // covers these two requests and the 405 above.
    for (const std::string& cookie : {std::string(), std::string("no-such-session")}) {
        answer = Exchange(Port, "POST", "/frame/echo", EchoBody, cookie);
        EXPECT_EQ(answer.Status, 403);
        EXPECT_EQ(answer.Reason, "Access denied, connection not authenticated");
    }
    EXPECT_TRUE(Server.TakeEvents().empty());
}

TEST_F(FrameTest, BodiesThatDoNotMatchFailInTheReaderBeforeAnyEvent)
{
    // Positions in the messages count from 0: in {"Name": 5 the brace is 0, "Name" takes 1 to 6,
    // the colon is 7, the space 8 and the 5 is at 9. The reader stops at the first mismatch, so a
    // body with two faults reports the earlier one. Every declared argument is required, and
    // nothing may follow the last.
    const struct {
        const char* Body;
        const char* Message;
    } cases[] = {
        {R"({"Count": 7, "Name": "n1"})", R"(Expected "Name", instead found "Count" at 1)"},
        {R"({"Name": "n1"})", R"(Expected ",", instead found } at 13)"},
        {R"({"Name": 5, "Count": 7})", "Expected String, instead found 5 at 9"},
        {R"({"Name": "n", "Count": "7"})", R"(Expected Integer, instead found "7" at 23)"},
        {R"({"Name": "n", "Count": 1, "Secret": "", "Items": "a", "Settings": {}})",
         R"(Expected "[", instead found "a" at 49)"},
        {R"({"Name": "n", "Count": 1, "Secret": "", "Items": [], "Settings": [], "More": 1})",
         R"(Expected "{", instead found [ at 65)"},
        {R"({"Name": "n", "Count": 1, "Secret": "", "Items": [], "Settings": {}, "More": 1})",
         R"(Expected "}", instead found , at 67)"},
        {"", R"(Missing "{")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        const TAnswer answer = Exchange(Port, "POST", "/frame/echo", c.Body, Admin);
        EXPECT_EQ(answer.Status, 500);
        EXPECT_EQ(answer.Body, c.Message);
    }
    // Property names match without regard to case; an open body ignores what follows its last property.
    EXPECT_EQ(Exchange(Port, "POST", "/frame/echo",
                       R"({"name": "n", "COUNT": 1, "secret": "", "items": [], "settings": {}})", Admin)
                  .Status,
              200);
    EXPECT_EQ(Exchange(Port, "POST", "/frame/open", R"({"Name": "n", "Other": [1, 2]})", Admin).Status, 200);
    // A JSON body under a content type that is not text reads as empty.
    const TAnswer binary = Exchange(Port, "POST", "/frame/echo", EchoBody, Admin, "application/octet-stream");
    EXPECT_EQ(binary.Body, R"(Missing "{")");
    const std::vector<TEvent> events = Server.TakeEvents();
    // The eight cases and the binary body leave no event; the two entries are those of the calls
    // that answered 200, in the order they were sent.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].ID, "Echo");
    EXPECT_EQ(events[1].ID, "Open");
}

TEST_F(FrameTest, MissingPrivilegesAndHandlerFailuresAreRecordedAsErrors)
{
    // The body is valid, so the call gets past the reader and fails on the privilege.
    TAnswer answer = Exchange(Port, "POST", "/frame/echo", EchoBody, Plain);
    EXPECT_EQ(answer.Status, 500);
    EXPECT_EQ(answer.Body, "Only users that have been granted the GetUsers privilege may perform this operation");
    answer = Exchange(Port, "POST", "/frame/echo",
                      R"({"Name": "fail", "Count": 1, "Secret": "s", "Items": [], "Settings": {}})", Admin);
    EXPECT_EQ(answer.Status, 500);
    EXPECT_EQ(answer.Body, "The handler failed");
    // A failure of an operation that records only failures is recorded too.
    EXPECT_EQ(Exchange(Port, "GET", "/frame/quiet", "", Plain).Status, 500);
    const std::vector<TEvent> events = Server.TakeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].Category, lcError);
    // The arguments are in the details although the call was refused: the body is read before the
    // privilege is checked. That is also why a body that does not match leaves no event even for a
    // user without the privilege.
    EXPECT_EQ(events[0].Details,
              R"({ "Count": 7, "Error": "Only users that have been granted the GetUsers privilege may perform this )"
              R"(operation", "Items": "a;b", "Name": "n1", "SessionUser": "plain", )"
              R"("Settings": "{ \"Host\": \"x\", \"Password\": \"********\" }" })");
    EXPECT_EQ(events[1].Category, lcError);
    EXPECT_NE(events[1].Details.find(R"("Error": "The handler failed")"), std::string::npos);
    EXPECT_EQ(events[1].Details.find("Result"), std::string::npos);
    EXPECT_EQ(events[2].ID, "Quiet");
    EXPECT_EQ(events[2].Category, lcError);
}

TEST_F(FrameTest, MultipartBodiesHoldTheArgumentsAndTheBytes)
{
    const auto [body, type] =
        Multipart({{"application/json", R"({"Name": "x"})"}, {"application/octet-stream", "chunk-bytes"}});
    TAnswer answer = Exchange(Port, "POST", "/frame/chunk", body, Admin, type);
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    EXPECT_EQ(answer.Body, R"({ "Data": "chunk-bytes" })");
    // One part and three parts are both refused: the row takes exactly two, the arguments and the
    // bytes.
    for (const auto& parts : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {{"application/json", R"({"Name": "x"})"}},
             {{"application/json", R"({"Name": "x"})"}, {"text/plain", "a"}, {"text/plain", "b"}}}) {
        const auto [wrong, wrongType] = Multipart(parts);
        answer = Exchange(Port, "POST", "/frame/chunk", wrong, Admin, wrongType);
        EXPECT_EQ(answer.Status, 400);
        EXPECT_EQ(answer.Reason, "Invalid multi-part request");
    }
    answer = Exchange(Port, "POST", "/frame/chunk", R"({"Name": "x"})", Admin);
    EXPECT_EQ(answer.Status, 400);
    // The event is that of the successful call. The three requests answered with 400 record
    // nothing.
    EXPECT_EQ(Server.TakeEvents().size(), 1u);
}

// ---- Every row of the operation table -------------------------------------------------------------------------------

// A body that the row's reader accepts: every argument with a value of its type.
std::pair<std::string, std::string> ValidBody(const TCVNAdministrationOperation& ARow)
{
    // A row without arguments gets no body at all, but a multipart row still needs its two parts,
    // the first then being "{}".
    if (ARow.Arguments.empty() && ARow.Body != abMultipart)
        return {"", "application/json"};
    std::string json = "{";
    for (const TCVNAdministrationArgument& argument : ARow.Arguments) {
        // Longer than the opening brace means that a property is already there, so a comma is due.
        // A string Name and an integer Count give {"Name": "x", "Count": 1}, in declared order as
        // the strict reader wants.
        if (json.size() > 1)
            json += ", ";
        json += "\"" + U8(argument.Name) + "\": ";
        // There is no default: a type not listed here would get no value, and the row would fail
        // in the reader instead of on the privilege.
        switch (argument.Type) {
        case aatString:
            json += "\"x\"";
            break;
        case aatInteger:
        case aatDateTime:
            json += "1";
            break;
        case aatBoolean:
            json += "true";
            break;
        case aatStrings:
            json += "[\"x\"]";
            break;
        case aatProperties:
            json += "{}";
            break;
        }
    }
    json += "}";
    if (ARow.Body == abMultipart)
        return Multipart({{"application/json", json}, {"application/octet-stream", "x"}});
    return {json, "application/json"};
}

// Adds no rows of its own: the tests go through /administration to the server's own operation
// table.
class OperationTableTest : public AdministrationTest {
protected:
    void SetUp() override
    {
        AdministrationTest::SetUp();
        Start();
        Admin = Login("Administrator", "admin-secret");
        Plain = Login("plain", "plain-secret");
    }

    std::string Admin;
    std::string Plain;
};

TEST_F(OperationTableTest, EveryRowAnswersMethodAuthenticationAndPrivilegeFailuresAsSpecified)
{
    // Built without a connection, only to reach the table. It stays in scope for the whole walk
    // because rows is a reference obtained from it.
    const TCVNWebServerRequest request(&Server, nullptr);
    const TCVNAdministrationTable& rows = request.AdministrationOperations();
    ASSERT_FALSE(rows.empty());
    std::set<String> names;
    for (const TCVNAdministrationOperation& row : rows) {
        const std::string name = U8(row.Name);
        SCOPED_TRACE(name);
        // The names are compared in upper case because requests match them without regard to case:
        // two that differ only in case would clash.
        EXPECT_TRUE(names.insert(UpperCase(row.Name)).second) << "registered twice";
        ASSERT_TRUE(row.Method == hmGet || row.Method == hmPost);
        ASSERT_FALSE(row.Privileges.empty());
        ASSERT_TRUE(row.Handler);
        EXPECT_FALSE(row.EventID.empty());
        for (const String& privilege : row.Privileges)
            EXPECT_TRUE(Server.PrivilegeManager()->PrivilegeExists(privilege)) << U8(privilege);
        const std::string path = "/administration?method=" + name;
        const std::string method = row.Method == hmGet ? "GET" : "POST";
        // The body must be valid although no call here is meant to succeed: a mismatch would end
        // in the reader, with another message and no event, before the privilege check.
        const auto [body, type] = ValidBody(row);

        // The other HTTP method: 405 naming the row's.
        TAnswer answer = Exchange(Port, row.Method == hmGet ? "POST" : "GET", path, "", Admin);
        EXPECT_EQ(answer.Status, 405);
        EXPECT_EQ(answer.Reason, "Method not allowed for this resource");
        EXPECT_EQ(answer.Headers["allow"], method);
        // No session: 403.
        answer = Exchange(Port, method, path, body, "", type);
        EXPECT_EQ(answer.Status, 403);
        EXPECT_EQ(answer.Reason, "Access denied, connection not authenticated");
        EXPECT_TRUE(Server.TakeEvents().empty());

        // A session without the privilege: 500 with the message, and an Error event with the message.
        answer = Exchange(Port, method, path, body, Plain, type);
        // The message names the first privilege of the row; the plain user has none of them, so
        // the check fails there.
        const std::string message = "Only users that have been granted the " + U8(row.Privileges.front()) +
                                    " privilege may perform this operation";
        EXPECT_EQ(answer.Status, 500);
        EXPECT_EQ(answer.Body, message);
        const std::vector<TEvent> events = Server.TakeEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Category, lcError);
        EXPECT_EQ(events[0].ID, U8(row.EventID));
        // Searched for and not compared as a whole, because the details also hold the row's
        // arguments, which differ from row to row.
        EXPECT_NE(events[0].Details.find("\"Error\": \"" + message + "\""), std::string::npos) << events[0].Details;
        EXPECT_NE(events[0].Details.find("\"SessionUser\": \"plain\""), std::string::npos) << events[0].Details;
    }
    // The method name is matched without regard to case.
    EXPECT_EQ(Exchange(Port, "GET", "/administration?method=GetUsers", "", Admin).Status, 200);
}

TEST_F(OperationTableTest, AnUploadIntoANewFolderAlsoNeedsCreateFolder)
{
    Server.RoleManager()->AddRole(u"Uploaders", u"");
    Server.RoleManager()->GrantRolePrivilege(u"Uploaders", u"UploadFiles");
    Server.UserManager()->GrantUserRole(u"plain", u"Uploaders");
    // Logs in after the role is granted. Login also drops the events recorded so far, so the count
    // below covers the uploads only.
    const std::string uploader = Login("plain", "plain-secret");
    const auto upload = [&](const std::string& AName) {
        // Size is 2 because the bytes are "ok", and offset 0 with all of them makes the upload
        // complete in one request.
        const auto [body, type] = Multipart(
            {{"application/json", R"({"Name": ")" + AName + R"(", "Size": 2, "LastModified": 0, "Offset": 0})"},
             {"application/octet-stream", "ok"}});
        return Exchange(Port, "POST", "/administration?method=uploadfile", body, uploader, type);
    };
    TAnswer answer = upload("/Content/new/x.txt");
    EXPECT_EQ(answer.Status, 500);
    EXPECT_EQ(answer.Body, "Error uploading the /Content/new/x.txt file (Only users that have been granted the "
                           "CreateFolder privilege may perform this operation)");
    // The refused upload must not leave the folder behind. /Content stands for the content
    // directory, so /Content/new is www/new on disk.
    EXPECT_FALSE(DirExists(UTF8ToString(Folder.File("www/new"))));
    // Makes the folder directly on disk, without the server. The same upload then needs no
    // CreateFolder privilege, which shows that the folder alone made the difference.
    ASSERT_EQ(std::system(("mkdir -p '" + Folder.File("www/new") + "'").c_str()), 0);
    answer = upload("/Content/new/x.txt");
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    std::vector<TEvent> events = Server.TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Category, lcError);
    EXPECT_EQ(events[1].Category, lcInformation);
    // The details show the arguments in key order but not the uploaded bytes. The slashes of the
    // name are escaped in the log's JSON, while the error text above has them plain.
    EXPECT_EQ(events[1].Details, R"({ "LastModified": 0, "Name": "\/Content\/new\/x.txt", "Offset": 0, )"
                                 R"("SessionUser": "plain", "Size": 2 })");
}

} // namespace

} // namespace admintest
