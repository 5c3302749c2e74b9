// Server requests, the request queue and the server session against a scripted stub server on loopback.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnnotification.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnsession.h"
#include "tests/net/clienttesthelpers.h"

using clienttest::PumpUntil;
using clienttest::S;
using clienttest::TScriptedAnswer;
using clienttest::TScriptedPeer;
using clienttest::U;
using cvntest::ErrorOf;

namespace {

// Builds a raw HTTP response whose Content-Length is counted from the body's bytes, so the client
// knows where the body ends even when the connection stays open. AExtraHeaders goes directly
// before the blank line, so each header in it must end with its own CR LF. Answer(200, "one",
// close) gives a length of 3, then "Connection: close", the blank line and "one".
std::string Answer(int AStatus, const std::string& ABody, const std::string& AExtraHeaders = "")
{
    return "HTTP/1.1 " + std::to_string(AStatus) + " Status\r\nContent-Type: application/json; charset=utf-8\r\n" +
           "Content-Length: " + std::to_string(ABody.size()) + "\r\n" + AExtraHeaders + "\r\n" + ABody;
}

// Cuts at the first CR LF. If there is none, find() gives npos and the entire text is returned, so
// a malformed request shows up whole in the failure message.
std::string RequestLine(const std::string& ARequest)
{
    return ARequest.substr(0, ARequest.find("\r\n"));
}

// ---- Server requests and the queue -------------------------------------------------------------------------------------

TEST(ServerRequestQueue, StopsAtTheFirstFailureWithThatRequestAtTheHead)
{
    // Each request has a connection of its own: the stub serves one connection at a time, so each answer closes.
    const std::string close = "Connection: close\r\n";
    // Four answers serve three requests because /2 is sent twice: it takes the 500 first and,
    // after the queue is resumed, the 200 with "two".
    TScriptedPeer peer({{Answer(200, "one", close), true},
                        {Answer(500, "boom", close), true},
                        {Answer(200, "two", close), true},
                        {Answer(200, "three", close), true}});
    TCVNServerRequestQueue queue;
    std::vector<std::string> completed;
    std::vector<TCVNServerRequest*> requests;
    for (const char* path : {"/1", "/2", "/3"}) {
        TCVNServerRequest* request = queue.GetNewRequest();
        request->SetRequestType(rtAsynchronous);
        request->SetURL(U(peer.URL(path)));
        // The path is captured by value; it points to a string literal, so it stays valid after
        // the loop has moved on. The results go to the shared vector in the order of completion.
        request->SetOnComplete([&completed, path](TCVNServerRequest* ARequest) {
            completed.push_back(std::string(path) + " " + std::to_string(ARequest->StatusCode()) + " " +
                                S(ARequest->ResponseContent()));
        });
        requests.push_back(request);
    }
    for (TCVNServerRequest* request : requests)
        queue.AddRequest(request);
    // Three were added but two are pending: the queue started /1 by itself when it was added, and
    // a request in flight is not counted.
    EXPECT_EQ(queue.NumPendingRequests(), 2);

    // Waiting for Executing() to turn false as well keeps the checks below from looking at the
    // queue while it is still dealing with the failed request.
    ASSERT_TRUE(PumpUntil([&] { return completed.size() == 2 && !queue.Executing(); }));
    EXPECT_EQ(completed, (std::vector<std::string>{"/1 200 one", "/2 500 boom"}));
    EXPECT_EQ(queue.NextPendingRequest(), requests[1]);
    // The failed /2 counts as pending again, together with /3.
    EXPECT_EQ(queue.NumPendingRequests(), 2);
    // The third was never started.
    PumpUntil([] { return false; }, 200);
    // The condition pumped above can never hold, so the call runs to its limit and gives a wrongly
    // started /3 the time to reach the stub. Its result is of no interest.
    EXPECT_EQ(peer.Requests().size(), 2u);

    // After a failure the queue waits for this call. It begins with the head, so /2 is repeated
    // before /3 gets its turn, and the completions grow from 2 to 4.
    queue.ExecuteRequests();
    ASSERT_TRUE(PumpUntil([&] { return completed.size() == 4 && !queue.Executing(); }));
    EXPECT_EQ(completed[2], "/2 200 two");
    EXPECT_EQ(completed[3], "/3 200 three");
    EXPECT_EQ(queue.NumPendingRequests(), 0);
    EXPECT_EQ(queue.NumAvailableRequests(), 3);
    // Finished requests are handed out again, reset.
    TCVNServerRequest* reused = queue.GetNewRequest();
    // Any of the three objects will do; which one is handed out first is left open.
    EXPECT_NE(std::find(requests.begin(), requests.end(), reused), requests.end());
    EXPECT_EQ(reused->URL(), u"");
    EXPECT_EQ(reused->StatusCode(), 0);
    // Status code 0 goes with the time-out text: this is how a request reads until a response
    // replaces both.
    EXPECT_EQ(reused->StatusText(), u"The request timed out");
}

// One request object is sent three times with Reset() in between. The answers hardly matter; the
// checks at the end are made on the raw text the peer received.
TEST(ServerRequest, ContentTypesURLsAndMultipartContent)
{
    TScriptedPeer peer({{Answer(200, "{}")}, {Answer(200, "{}")}, {Answer(200, "{}")}});
    TCVNServerRequest request;
    request.SetMethod(hmPost);
    request.SetURL(U(peer.URL("/path with space")));
    request.Params().SetValue(u"a", u"x&y");
    // The space in the path becomes %20, and the ampersand in the value becomes %26 so that it
    // cannot split the parameter in two.
    EXPECT_EQ(S(request.CompleteURL()), peer.URL("/path%20with%20space?a=x%26y"));
    request.SetContent(u"{\"a\": 1}");
    request.Execute();
    EXPECT_EQ(request.StatusCode(), 200);
    // The answer's header also carries "; charset=utf-8"; only the media type is returned.
    EXPECT_EQ(request.ResponseContentType(), u"application/json");

    request.Reset();
    request.SetMethod(hmPut);
    request.SetURL(U(peer.URL("/typed")));
    request.Headers().SetValue(u"Content-Type", u"text/plain");
    request.Headers().SetValue(u"X-Extra", u"  padded  ");
    request.SetContent(u"plain");
    request.Execute();

    request.Reset();
    request.SetMethod(hmPost);
    request.SetURL(U(peer.URL("/parts")));
    // This part is given no headers, so it shows the default type that a part's text content gets.
    request.MultiPartContent().Add()->SetContent(u"{\"first\": true}");
    TCVNMemoryStream stream;
    stream.WriteBuffer("binary", 6);
    TCVNServerRequestContent* second = request.MultiPartContent().Add();
    second->Headers().SetValue(u"Content-Type", u"application/octet-stream");
    second->Headers().SetValue(u"Content-Disposition", u"attachment; filename=\"b.bin\"");
    // The stream is not rewound after the write, yet all six bytes are expected in the part.
    second->SetContentStream(&stream);
    request.Execute();

    const std::vector<std::string> sent = peer.Requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(RequestLine(sent[0]), "POST /path%20with%20space?a=x%26y HTTP/1.1");
    // No type was set for the first request, so this is the default for text content.
    EXPECT_NE(sent[0].find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << sent[1];
    // The spaces around the value are trimmed before it is sent.
    EXPECT_NE(sent[1].find("\r\nX-Extra: padded\r\n"), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find("\r\nContent-Type: multipart/mixed; boundary="), std::string::npos) << sent[2];
    EXPECT_NE(sent[2].find("\r\nContent-Type: application/json; charset=utf-8\r\n\r\n{\"first\": true}\r\n"),
              std::string::npos)
        << sent[2];
    EXPECT_NE(sent[2].find("Content-Disposition: attachment; filename=\"b.bin\"\r\n\r\nbinary\r\n"), std::string::npos)
        << sent[2];
}

TEST(ServerRequest, ATransportFailureIsRetriedOnce)
{
    // The first connection ends without an answer; the second attempt gets one.
    TScriptedPeer peer({{"", true}, {Answer(200, "second attempt")}});
    TCVNServerRequest request;
    int starts = 0;
    int completions = 0;
    request.SetOnStart([&](TCVNServerRequest*) { ++starts; });
    request.SetOnComplete([&](TCVNServerRequest*) { ++completions; });
    request.SetURL(U(peer.URL("/retry")));
    request.Execute();
    // The start event fires for each attempt, the completion event only once, with the final
    // outcome. Code that counts starts must therefore not expect as many completions.
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(request.StatusCode(), 200);
    EXPECT_EQ(request.ResponseContent(), u"second attempt");
}

// ---- Server session ----------------------------------------------------------------------------------------------------

class TDependant : public TCVNComponent, public ICVNNotificationInterface {
public:
    std::vector<int32_t> IDs;
    // Keeps only the IDs, in order of arrival, so that a missing, repeated or misplaced
    // notification makes the comparison fail.
    bool HandleNotification(TCVNComponent*, int32_t AID, TCVNObject*) override
    {
        IDs.push_back(AID);
        return false;
    }
};

TEST(ServerSession, AuthenticationRolesAndLogout)
{
    const std::string login =
        "{\"FullName\": \"Anonymous User\", \"Roles\": [\"Users\", \"Admins\"], \"Privileges\": [\"Write\", \"Read\"]}";
    // The answers are used up in order: anonymous login, refreshed access, refused refresh, Mary's
    // login, logout, and a last request left unanswered. The cancelled login in the middle sends
    // nothing and so takes no entry.
    TScriptedPeer peer({{Answer(200, login, "Set-Cookie: CVNSessionID=abc123; Path=/\r\n")},
                        {Answer(200, "{\"Roles\": [\"Zeta\", \"alpha\"], \"Privileges\": []}")},
                        {Answer(403, "Forbidden by the test")},
                        {Answer(200, "{\"FullName\": \"Mary\", \"Roles\": [], \"Privileges\": [\"Read\"]}")},
                        {Answer(200, "{}")},
                        {"", false, true}});
    // Declared before the session so that it is destroyed after it, as the session has it
    // registered.
    TDependant dependant;
    TCVNServerSession session;
    session.Register(&dependant);
    session.SetBaseURL(U(peer.URL("")));
    int asked = 0;
    // The handler leaves the bool argument alone, and the session goes on to its own login
    // request.
    session.SetOnAuthenticate([&](TCVNServerSession*, bool&) { ++asked; });
    int prompted = 0;
    SetRemoteLoginHook(nullptr);

    // "Anonymous" without a password: no prompt.
    session.Authenticate();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(session.Authenticated());
    // The ID is the value of the session cookie, without the "; Path=/" attribute.
    EXPECT_EQ(session.ID(), u"abc123");
    EXPECT_EQ(session.FullName(), u"Anonymous User");
    // The server listed "Users" first; the session keeps the roles sorted.
    EXPECT_EQ(session.EffectiveRoles(), (TStringArray{u"Admins", u"Users"}));
    EXPECT_TRUE(session.HasRole(u"admins"));
    EXPECT_FALSE(session.HasRole(u"Guests"));
    EXPECT_TRUE(session.HasPrivilege(u"READ"));
    // An empty privilege name means that nothing is required, so it counts as held.
    EXPECT_TRUE(session.HasPrivilege(u""));
    EXPECT_EQ(dependant.IDs, (std::vector<int32_t>{CVN_SESSION_AUTHENTICATED}));

    session.RefreshEffectiveAccess();
    // The order ignores case: by character code "Zeta" would come before "alpha". The new lists
    // replace the old ones, so the empty privilege list also takes "Read" away.
    EXPECT_EQ(session.EffectiveRoles(), (TStringArray{u"alpha", u"Zeta"}));
    EXPECT_FALSE(session.HasPrivilege(u"Read"));

    // A 403 drops the authentication and raises.
    const std::string url = peer.URL("/authentication");
    // The message names the URL without its query string and uses the response body as the detail.
    EXPECT_EQ(ErrorOf([&] { session.RefreshEffectiveAccess(); }),
              "Error executing request to " + url + ":\r\n\r\nForbidden by the test");
    EXPECT_FALSE(session.Authenticated());
    EXPECT_EQ(session.ID(), u"");
    EXPECT_TRUE(session.EffectiveRoles().empty());
    EXPECT_FALSE(session.RequestExecuting());

    // A user with no password needs the prompt; without one, the authentication is cancelled.
    session.SetUserName(u"mary");
    EXPECT_EQ(ErrorOf([&] { session.Authenticate(); }), "The session authentication was cancelled");
    // The hook is global and the lambda refers to local variables, so it is removed again right
    // after the login. It receives the user name and fills in the password through the reference;
    // true accepts the login.
    SetRemoteLoginHook([&](String& AUserName, String& APassword) {
        ++prompted;
        EXPECT_EQ(AUserName, u"mary");
        APassword = u"pw";
        return true;
    });
    session.Authenticate();
    SetRemoteLoginHook(nullptr);
    EXPECT_EQ(prompted, 1);
    EXPECT_EQ(session.FullName(), u"Mary");

    session.Deauthenticate();
    EXPECT_FALSE(session.Authenticated());
    // The two logins and the explicit logout each notify once. Neither the refreshes nor the
    // authentication lost through the 403 add an entry.
    EXPECT_EQ(dependant.IDs,
              (std::vector<int32_t>{CVN_SESSION_AUTHENTICATED, CVN_SESSION_AUTHENTICATED, CVN_SESSION_DEAUTHENTICATED}));

    // A server that does not answer in time.
    session.Request().SetTimeout(1);
    // Back to the user that needs no prompt, since the hook is gone by now.
    session.SetUserName(u"Anonymous");
    session.SetPassword(u"");
    // With no response body to quote, the status text becomes the detail.
    EXPECT_EQ(ErrorOf([&] { session.Authenticate(); }),
              "Error executing request to " + url + ":\r\n\r\nThe request timed out");

    const std::vector<std::string> sent = peer.Requests();
    // The login that timed out is not held to a count; only the five answered requests are certain
    // to be recorded.
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(RequestLine(sent[0]), "POST /authentication?method=authenticate HTTP/1.1");
    EXPECT_NE(sent[0].find("\r\n\r\n{ \"User\": \"Anonymous\", \"Password\": \"\" }"), std::string::npos) << sent[0];
    EXPECT_EQ(RequestLine(sent[1]), "GET /authentication?method=geteffectiveaccess HTTP/1.1");
    EXPECT_NE(sent[1].find("\r\nCookie: CVNSessionID=abc123\r\n"), std::string::npos) << sent[1];
    // Index 3 follows the refused refresh directly, which shows that the cancelled login never
    // reached the server.
    EXPECT_NE(sent[3].find("{ \"User\": \"mary\", \"Password\": \"pw\" }"), std::string::npos) << sent[3];
    EXPECT_EQ(RequestLine(sent[4]), "POST /authentication?method=deauthenticate HTTP/1.1");
}

} // namespace
