// Outgoing HTTP client against Python's http.server and against a scripted in-process peer: synchronous and
// asynchronous requests, uploads, the framing of answers, connection reuse, limits, time-outs, aborts and refused
// request lines and headers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnhttprequest.h"
#include "tests/net/clienttesthelpers.h"

using clienttest::PumpUntil;
using clienttest::S;
using clienttest::TPeerProcess;
using clienttest::TScriptedAnswer;
using clienttest::TScriptedPeer;
using clienttest::U;
using cvntest::ErrorOf;

namespace {

// Rewinds the stream before reading, so the caller's position doesn't matter; afterwards the
// position stands at the end. A null stream gives "(nil)", so a missing response stream shows up
// as a failed comparison instead of a crash.
std::string StreamText(TCVNStream* AStream)
{
    if (AStream == nullptr)
        return "(nil)";
    std::string bytes(static_cast<size_t>(AStream->Size()), '\0');
    AStream->SetPosition(0);
    AStream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// The text the Python peer compresses for /deflate, /gzip and /close.
std::string PeerText()
{
    std::string text;
    // The decoded answers are compared with this text byte for byte, so the repeat count and the
    // wording must stay equal to the peer's.
    for (int i = 0; i < 50; ++i)
        text += "Grüße aus dem Test – ";
    return text;
}

// Builds a complete 200 answer whose Content-Length is the body's size in bytes. Each line in
// AExtraHeaders must bring its own CR LF, because the blank line that ends the headers is appended
// directly after it. Answer("ok") gives "HTTP/1.1 200 OK", "Content-Length: 2", an empty line and
// then "ok".
std::string Answer(const std::string& ABody, const std::string& AExtraHeaders = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n" + AExtraHeaders + "\r\n" +
           ABody;
}

// Holds the one Python peer that the tests of this suite share, started before the first test and
// ended after the last. Tests that need exact answer bytes or a count of connections create a
// TScriptedPeer of their own, and the HTTPS test starts separate peers with certificates.
class HTTPRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FPeer = new TPeerProcess(clienttest::E2EScript("http_peer.py")); }
    static void TearDownTestSuite()
    {
        delete FPeer;
        FPeer = nullptr;
    }
    static String PeerURL(const std::string& APath) { return U(FPeer->URL(APath)); }

    // Records ready states, progress and the final event of a request.
    struct TRecorder : clienttest::TClientRecorder {
        // Passes 4, the ready state these tests expect of a completed request, and "timeout", the
        // word TimeOutsAndAborts expects in Final when the time runs out.
        TRecorder() : TClientRecorder(4, "timeout") {}
    };

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so PeerURL
    // may be called only between the two.
    static TPeerProcess* FPeer;
};

TPeerProcess* HTTPRequestTest::FPeer = nullptr;

// ---- Requests against Python's http.server ---------------------------------------------------------------------------

TEST_F(HTTPRequestTest, SynchronousGetSendsStandardHeadersAndReadsJSON)
{
    TCVNHTTPRequest request;
    TRecorder recorder;
    // Attached before Open, because the change to state 1 happens there and is part of the
    // expected list of states.
    recorder.Attach(request);
    // The fragment is there to be dropped: the peer must see "/echo?x=1" as the path, without
    // "#fragment".
    request.Open(u"GET", PeerURL("/echo?x=1#fragment"), false);
    EXPECT_EQ(request.ReadyState(), 1);
    EXPECT_EQ(request.ResponseText(), u"");
    // Has to follow Open; before it, the call is refused, as RequestLinesAndHeadersAreChecked
    // shows.
    request.SetRequestHeader(u"X-Test", u"yes");
    request.Send();

    EXPECT_EQ(request.Status(), 200);
    EXPECT_EQ(request.StatusText(), u"OK");
    EXPECT_EQ(request.ReadyState(), 4);
    EXPECT_EQ(recorder.States, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_GT(recorder.ProgressCalls, 0);
    EXPECT_EQ(request.GetResponseHeader(u"content-type"), u"application/json; charset=utf-8");
    // /echo answers with a JSON description of the request as it arrived, so the checks below look
    // at what went over the wire and not at the client's own state.
    const std::string json = S(request.ResponseText());
    EXPECT_NE(json.find("\"method\": \"GET\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"path\": \"/echo?x=1\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"host\": \"127.0.0.1:" + std::to_string(FPeer->Port()) + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"user-agent\": \"CVN/3.0 (3.02 Build 8)\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"connection\": \"Keep-Alive\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"x-test\": \"yes\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"date\": \""), std::string::npos) << json;
}

TEST_F(HTTPRequestTest, SynchronousPostOfTextAndStream)
{
    TCVNHTTPRequest request;
    const String text = u"Grüße – \u20AC";
    // Without a third argument Open makes a synchronous request, which is why the answer can be
    // read straight after Send.
    request.Open(u"POST", PeerURL("/echo"));
    request.Send(text, u"text/plain; charset=utf-8");
    std::string json = S(request.ResponseText());
    // The length counts UTF-8 bytes, not characters: the text has 9 characters, but ü and ß take 2
    // bytes each and the dash and the euro sign 3 each, which makes 15.
    EXPECT_NE(json.find("\"length\": " + std::to_string(S(text).size())), std::string::npos) << json;
    EXPECT_NE(json.find("\"content-type\": \"text/plain; charset=utf-8\""), std::string::npos) << json;
    // The peer's JSON writes characters beyond ASCII as escapes, so the euro sign is found in this
    // form only if the body was sent and decoded as UTF-8.
    EXPECT_NE(json.find("\\u20ac"), std::string::npos) << json;

    TCVNMemoryStream stream;
    const std::string bytes(100000, 'z');
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    request.Open(u"PUT", PeerURL("/echo"));
    // The stream is not rewound after the write above. The full 100000 bytes expected below
    // require that Send starts at the beginning of the stream and not at its current position.
    request.Send(&stream, u"application/octet-stream");
    json = S(request.ResponseText());
    EXPECT_NE(json.find("\"method\": \"PUT\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"length\": 100000"), std::string::npos) << json;
}

TEST_F(HTTPRequestTest, MultipartUploadsArriveWhole)
{
    TCVNMemoryStream file;
    std::string bytes;
    // The letters repeat every 26 bytes: index 25 gives 'z' and index 26 'a' again. The checks
    // below compare the start of this pattern and the total length.
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>('a' + i % 26);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));

    // Both modes send the same stream object, which is not rewound between the passes, so the
    // second pass also shows that the first one's reading doesn't shorten the upload.
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        TCVNHTTPRequest request;
        TRecorder recorder;
        recorder.Attach(request);
        request.Open(u"POST", PeerURL("/multipart"), async);
        // The order is fixed: BeginSend starts the body, each AddToSend appends one part, and
        // EndSend sends the request. In synchronous mode EndSend returns with the answer complete.
        request.BeginSend(u"multipart/form-data");
        request.AddToSend(u"Grüße", u"text/plain; charset=utf-8", u"form-data; name=\"greeting\"");
        request.AddToSend(&file, u"application/octet-stream", u"form-data; name=\"upload\"; filename=\"data.bin\"");
        request.EndSend();
        if (async) {
            // An asynchronous request reports its end through events that arrive while this thread
            // pumps, so the result may be checked only after Final is set.
            ASSERT_TRUE(PumpUntil([&] { return !recorder.Final.empty(); }));
        }
        EXPECT_EQ(recorder.Final, "done");
        EXPECT_EQ(request.Status(), 200);
        const std::string json = S(request.ResponseText());
        EXPECT_NE(json.find("\"type\": \"multipart/form-data\""), std::string::npos) << json;
        // The length 7 is again in bytes: "Grüße" has 5 characters, two of which take 2 bytes. The
        // peer reports the type without its charset parameter.
        EXPECT_NE(json.find("\"name\": \"greeting\", \"filename\": null, \"type\": \"text/plain\", \"length\": 7, "
                            "\"text\": \"Gr\\u00fc\\u00dfe\""),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find("\"name\": \"upload\", \"filename\": \"data.bin\", \"type\": \"application/octet-stream\", "
                            "\"length\": 70000, \"text\": \"abcdefghij"),
                  std::string::npos)
            << json;
    }

    // No parts: an empty body with Content-Length 0, the boundary still in the content type.
    TCVNHTTPRequest request;
    request.Open(u"POST", PeerURL("/echo"));
    request.BeginSend(u"multipart/mixed");
    request.EndSend();
    const std::string json = S(request.ResponseText());
    EXPECT_NE(json.find("\"content-length\": \"0\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"content-type\": \"multipart/mixed; boundary="), std::string::npos) << json;
}

TEST_F(HTTPRequestTest, AsynchronousGetReportsOnTheOwningThread)
{
    TCVNHTTPRequest request;
    TRecorder recorder;
    recorder.Attach(request);
    request.Open(u"GET", PeerURL("/chunked"), true);
    request.Send();
    // Nothing is pumped between Send and this check, so the test counts on the answer staying
    // invisible until PumpUntil runs, however quickly the peer replies.
    EXPECT_EQ(request.ResponseText(), u""); // not complete yet
    ASSERT_TRUE(PumpUntil([&] { return !recorder.Final.empty(); }));
    EXPECT_EQ(recorder.Final, "done");
    EXPECT_EQ(recorder.States, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(request.ResponseText(), u"Hello, chunked world");

    // The same object again, now synchronously: the worker thread goes away.
    request.Open(u"GET", PeerURL("/echo"), false);
    request.Send();
    EXPECT_EQ(request.Status(), 200);
    // The mode belongs to the latest Open, not to the object.
    EXPECT_FALSE(request.Asynchronous());
}

TEST_F(HTTPRequestTest, ContentCodingsAndFramings)
{
    TCVNHTTPRequest request;
    // Chunk-size lines with extensions, and a trailer.
    request.Open(u"GET", PeerURL("/chunked"));
    request.Send();
    EXPECT_EQ(request.ResponseText(), u"Hello, chunked world");

    // deflate is inflated into the response stream.
    request.SetResponseType(hrStream);
    request.Open(u"GET", PeerURL("/deflate"));
    request.Send();
    EXPECT_EQ(StreamText(request.ResponseStream()), PeerText());

    // gzip is left as it came, labelled by its header.
    request.Open(u"GET", PeerURL("/gzip"));
    request.Send();
    const std::string raw = StreamText(request.ResponseStream());
    // An ASSERT and not an EXPECT, because the next lines index the first two bytes.
    ASSERT_GE(raw.size(), 2u);
    // 0x1F 0x8B are the bytes a gzip stream starts with, so finding them shows that the content
    // was not unpacked.
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8B);
    EXPECT_EQ(request.GetResponseHeader(u"Content-Encoding"), u"gzip");

    // deflate needs a stream.
    request.SetResponseType(hrText);
    request.Open(u"GET", PeerURL("/deflate"));
    // ErrorOf runs the action and returns the message of the exception it throws, or "(no error)"
    // if there is none.
    EXPECT_EQ(ErrorOf([&] { request.Send(); }),
              "The response type for the request must be set to a stream for deflated content");
    // The failure closed the request, so another Open has to come before the next Send.
    EXPECT_EQ(request.ReadyState(), 0);

    // An HTTP/1.0 answer without a length runs to the end of the connection.
    request.Open(u"GET", PeerURL("/close"));
    request.Send();
    EXPECT_EQ(request.ResponseText(), U(PeerText()));
    // ... and the next request gets a new connection.
    request.Open(u"GET", PeerURL("/echo"));
    request.Send();
    EXPECT_EQ(request.Status(), 200);
}

TEST_F(HTTPRequestTest, NonOKAnswersArriveAsTextAndCookiesStayWithTheirHost)
{
    TCVNHTTPRequest request;
    request.SetResponseType(hrStream);
    request.Open(u"GET", PeerURL("/status/404"));
    request.Send();
    EXPECT_EQ(request.Status(), 404);
    // An answer other than 200 switches the request from stream to text, and ResponseStream is
    // then null. Code that asked for a stream must therefore look at the status before it uses the
    // stream.
    EXPECT_EQ(request.ResponseType(), hrText);
    EXPECT_EQ(request.ResponseText(), u"status page");
    EXPECT_EQ(request.ResponseStream(), nullptr);

    request.SetResponseType(hrText);
    request.Open(u"GET", PeerURL("/cookie"));
    request.Send();
    // Ends the test on a missing cookie, since the next line dereferences the pointer.
    ASSERT_NE(request.Cookies().GetCookie(u"sid"), nullptr);
    EXPECT_EQ(request.Cookies().GetCookie(u"sid")->Domain(), u"127.0.0.1");
    EXPECT_EQ(request.Cookies().GetCookie(u"other"), nullptr); // for a domain this host is not in
    // Set-Cookie is withheld from the header lookup; cookies are reached through Cookies().
    EXPECT_EQ(request.GetResponseHeader(u"Set-Cookie"), u"");
    request.Open(u"GET", PeerURL("/cookie/check"));
    request.Send();
    // The peer returns the cookies it was sent. "other" was not stored, so only "sid" comes back.
    EXPECT_EQ(request.ResponseText(), u"sid=abc123");
}

TEST_F(HTTPRequestTest, HTTPSVerifiesTheServer)
{
    auto& certificates = clienttest::TClientCertificates::Get();
    TPeerProcess server(clienttest::E2EScript("http_peer.py"), certificates.ServerFiles());
    const std::string port = std::to_string(server.Port());

    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        TCVNHTTPRequest request;
        TRecorder recorder;
        recorder.Attach(request);
        request.Open(u"POST", U("https://localhost:" + port + "/echo"), async);
        request.Send(u"over TLS", u"text/plain");
        if (async) {
            ASSERT_TRUE(PumpUntil([&] { return !recorder.Final.empty(); }));
        }
        EXPECT_EQ(recorder.Final, "done");
        const std::string json = S(request.ResponseText());
        EXPECT_NE(json.find("\"body\": \"over TLS\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"host\": \"localhost:" + port + "\""), std::string::npos) << json;
        // The connection is kept for the next request.
        request.Open(u"GET", U("https://localhost:" + port + "/chunked"), async);
        request.Send();
        if (async) {
            // Waits for the ready state and not for Final, which may still hold "done" from the
            // first exchange and would end the wait at once. Open has already set the state back
            // from 4.
            ASSERT_TRUE(PumpUntil([&] { return request.ReadyState() == 4; }));
        }
        EXPECT_EQ(request.ResponseText(), u"Hello, chunked world");
    }

    TCVNHTTPRequest request;
    // The server's certificate does not carry the address.
    request.Open(u"GET", U("https://127.0.0.1:" + port + "/echo"));
    // Searches for a part of the message, so that further detail about the TLS failure may
    // surround it.
    EXPECT_NE(ErrorOf([&] { request.Send(); }).find("Internal error during TLS handshake"), std::string::npos);
    // A server whose certificate no trusted root signed.
    TPeerProcess rogue(clienttest::E2EScript("http_peer.py"), certificates.RogueFiles());
    request.Open(u"GET", U("https://localhost:" + std::to_string(rogue.Port()) + "/echo"));
    EXPECT_NE(ErrorOf([&] { request.Send(); }).find("Internal error during TLS handshake"), std::string::npos);
    EXPECT_EQ(request.Status(), 0);
}

// ---- Scripted answers ------------------------------------------------------------------------------------------------

TEST_F(HTTPRequestTest, HeadEndsAtItsHeadersAndKeepAliveReusesTheConnection)
{
    // One entry for each request, in order; a true after the text makes the peer close the
    // connection once the answer is sent. The second entry holds two answers in one text: the
    // interim 100 and the final 200. The first three requests share a connection and the fourth
    // needs a new one.
    TScriptedPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
                        {"HTTP/1.1 100 Continue\r\n\r\n" + Answer("ok")},
                        {Answer("second", "Connection: close\r\n"), true},
                        {Answer("third")}});
    TCVNHTTPRequest request;
    request.Open(u"HEAD", U(peer.URL("")));
    request.Send();
    EXPECT_EQ(request.Status(), 200);
    // The header is reported as sent, although no body follows. A client that waited for these 10
    // bytes would stall or take them from the next answer.
    EXPECT_EQ(request.GetResponseHeader(u"Content-Length"), u"10");
    EXPECT_EQ(request.ResponseText(), u"");
    // The HEAD answer's length announced no bytes: the next answer is read whole from the same connection, past
    // an interim 100 answer.
    request.Open(u"GET", U(peer.URL("/a")));
    request.Send();
    EXPECT_EQ(request.ResponseText(), u"ok");
    request.Open(u"GET", U(peer.URL("/b")));
    request.Send();
    EXPECT_EQ(request.ResponseText(), u"second");
    EXPECT_EQ(peer.Connections(), 1);
    // "Connection: close" was honoured: a new connection.
    request.Open(u"GET", U(peer.URL("/c")));
    request.Send();
    EXPECT_EQ(request.ResponseText(), u"third");
    EXPECT_EQ(peer.Connections(), 2);

    const std::vector<std::string> requests = peer.Requests();
    // Also shows that the interim 100 answer didn't make the client send its request again. The
    // ASSERT guards the indexing below.
    ASSERT_EQ(requests.size(), 4u);
    // A URL without a path asks for "/"; the Host carries the port.
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "HEAD / HTTP/1.1");
    // The search includes the CR LF on both sides, so it matches the whole header line and not a
    // part of another one.
    EXPECT_NE(requests[0].find("\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n"), std::string::npos);
}

TEST_F(HTTPRequestTest, AKeptConnectionClosedByTheServerIsRetriedOnce)
{
    // The first answer keeps the connection by its headers, but the server drops it afterwards.
    TScriptedPeer peer({{Answer("one"), true}, {Answer("two")}});
    TCVNHTTPRequest request;
    request.Open(u"GET", U(peer.URL("/1")));
    request.Send();
    EXPECT_EQ(request.ResponseText(), u"one");
    // The second request is a POST with a body, so sending again over a new connection is not
    // limited to requests without content.
    request.Open(u"POST", U(peer.URL("/2")));
    request.Send(u"payload");
    EXPECT_EQ(request.ResponseText(), u"two");
    EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(HTTPRequestTest, ChunkedAnswersAreReadAndChecked)
{
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Expected; // content, or the failure's message
    };
    // Sizes are hexadecimal: "A" announces 10 bytes, and "100001" is 1048577, one more than the
    // limit of 1048576. The 24 digits of the last case need 96 bits, so the limit has to be
    // applied while the digits are read, before the value can wrap round to a small one. Both
    // oversized cases send no data after the size line, so the refusal must not wait for any.
    const std::vector<TCase> cases = {
        {"size 5 then 0", "5\r\nHello\r\n0\r\n\r\n", "Hello"},
        {"extensions and trailers", "5;a=b\r\nHello\r\n1 ; x\r\n!\r\n0;end\r\nX-T: 1\r\n\r\n", "Hello!"},
        {"upper-case size", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"not a size", "zz\r\nHello\r\n0\r\n\r\n", "Invalid chunk size in the response content"},
        {"missing CR LF after the data", "5\r\nHelloX\r\n0\r\n\r\n", "Invalid chunk size in the response content"},
        {"size beyond the limit", "100001\r\n", "Maximum response chunk size 1048576 exceeded"},
        {"size that would overflow", "FFFFFFFFFFFFFFFFFFFFFFFF\r\n", "Maximum response chunk size 1048576 exceeded"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPeer peer({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + c.Body}});
        TCVNHTTPRequest request;
        // Keeps a client that waits for bytes the script doesn't send from holding up the run. A
        // time-out throws nothing, so such a case would show up as a wrong text below.
        request.SetTimeout(5);
        request.Open(u"GET", U(peer.URL("/")));
        const std::string message = ErrorOf([&] { request.Send(); });
        // Expected serves both outcomes: it is compared with the content if Send succeeded and
        // with the message if it threw.
        EXPECT_EQ(message == "(no error)" ? S(request.ResponseText()) : message, c.Expected);
    }
}

TEST_F(HTTPRequestTest, LengthsAndSizesAreBounded)
{
    // Headers that never end.
    {
        // 70000 bytes without a closing blank line pass the limit of 65536, so the client has to
        // give up while still reading headers.
        TScriptedPeer peer({{"HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'x')}});
        TCVNHTTPRequest request;
        request.Open(u"GET", U(peer.URL("/")));
        EXPECT_EQ(ErrorOf([&] { request.Send(); }), "Maximum response headers size 65536 exceeded");
    }
    // A length that does not fit: no content, and the connection is not reused.
    {
        // The number is larger than 64 bits can hold. The bytes "abc" stay unread on the
        // connection; if it were reused, they would be taken for the start of the next answer.
        TScriptedPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc"}, {Answer("next")}});
        TCVNHTTPRequest request;
        request.Open(u"GET", U(peer.URL("/")));
        request.Send();
        EXPECT_EQ(request.Status(), 200);
        EXPECT_EQ(request.ResponseText(), u"");
        request.Open(u"GET", U(peer.URL("/")));
        request.Send();
        EXPECT_EQ(request.ResponseText(), u"next");
        EXPECT_EQ(peer.Connections(), 2);
    }
    // Text beyond the cache size is refused; a stream moves to a temporary file and stays whole.
    {
        const std::string body(5000, 'q');
        // The third answer has neither a length nor chunks, so its content ends where the peer
        // closes the connection, which the true asks for.
        TScriptedPeer peer({{Answer(body)}, {Answer(body)}, {"HTTP/1.1 200 OK\r\n\r\n" + body, true}});
        TCVNHTTPRequest request;
        request.SetResponseCacheSize(1000);
        request.Open(u"GET", U(peer.URL("/")));
        // The same 5000 byte answer is refused as text here and accepted as a stream below: the
        // cache size limits text, but for a stream it only decides when the content moves to a
        // file.
        EXPECT_EQ(ErrorOf([&] { request.Send(); }), "Maximum response content size 1000 exceeded");
        request.SetResponseType(hrStream);
        request.Open(u"GET", U(peer.URL("/")));
        request.Send();
        auto* spill = dynamic_cast<TCVNSpillStream*>(request.ResponseStream());
        ASSERT_NE(spill, nullptr);
        // A file name shows that the content has left memory, as 5000 bytes exceed the cache size
        // of 1000.
        EXPECT_FALSE(spill->FileName().empty());
        EXPECT_EQ(StreamText(spill), body);
        // The name is copied first, because the next Open discards this answer along with its
        // file; spill is not used after that.
        const String file = spill->FileName();
        // Read to the end of the connection, also into a file.
        request.Open(u"GET", U(peer.URL("/")));
        EXPECT_FALSE(FileExists(file)); // the previous answer's file went with it
        request.Send();
        EXPECT_EQ(StreamText(request.ResponseStream()), body);
    }
}

TEST_F(HTTPRequestTest, TimeOutsAndAborts)
{
    // Synchronous: a time-out is not an exception.
    {
        // With an empty answer and the third field set, the peer takes the request and stays
        // silent with the connection open.
        TScriptedPeer peer({{"", false, true}});
        TCVNHTTPRequest request;
        TRecorder recorder;
        recorder.Attach(request);
        request.SetTimeout(1);
        request.Open(u"GET", U(peer.URL("/")));
        // Returns normally although nothing arrived, so a synchronous caller learns of the
        // time-out from the status, the status text or the event.
        request.Send();
        EXPECT_EQ(recorder.Final, "timeout");
        EXPECT_EQ(request.Status(), 0);
        EXPECT_EQ(request.StatusText(), u"Request timed out");
        EXPECT_EQ(request.ReadyState(), 0);
    }
    // Asynchronous: an abort wakes the worker at once, however long the time-out.
    {
        TScriptedPeer peer({{"", false, true}, {"", false, true}});
        TCVNHTTPRequest request;
        TRecorder recorder;
        recorder.Attach(request);
        request.SetTimeout(120);
        request.Open(u"GET", U(peer.URL("/")), true);
        request.Send();
        // Waits until the peer has the request, so that the abort meets a worker that is waiting
        // for the answer and not one that is still connecting.
        ASSERT_TRUE(PumpUntil([&] { return peer.Requests().size() == 1; }));
        const auto start = std::chrono::steady_clock::now();
        request.Abort();
        ASSERT_TRUE(PumpUntil([&] { return !recorder.Final.empty(); }));
        EXPECT_EQ(recorder.Final, "abort");
        EXPECT_EQ(request.ReadyState(), 0);
        // The bound lies far below the time-out of 120, so an exchange that merely ran out of time
        // could not pass for a prompt abort.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        // Finishing closed the request: a new Open is needed.
        EXPECT_EQ(ErrorOf([&] { request.Send(); }), "Cannot perform this operation before the request is opened");
    }
}

TEST_F(HTTPRequestTest, OpenDuringAnAsynchronousExchangeAbortsIt)
{
    TScriptedPeer peer({{"", false, true}});
    TCVNHTTPRequest request;
    TRecorder recorder;
    recorder.Attach(request);
    request.SetTimeout(120);
    request.Open(u"GET", U(peer.URL("/")), true);
    request.Send();
    ASSERT_TRUE(PumpUntil([&] { return peer.Requests().size() == 1; }));
    // Called while the first exchange is still waiting for its silent peer; the new request goes
    // to a different server.
    request.Open(u"GET", PeerURL("/echo"), true);
    request.Send();
    // State 1 was reported during Open and is cleared here with the rest. What follows must be the
    // new exchange alone, so a late event from the aborted one would spoil the expected 2, 3, 4.
    recorder.States.clear();
    // Waits for "done" in particular, since the aborted exchange may set Final to another word
    // first.
    ASSERT_TRUE(PumpUntil([&] { return recorder.Final == "done"; }));
    EXPECT_EQ(request.Status(), 200);
    EXPECT_EQ(recorder.States, (std::vector<int>{2, 3, 4}));
}

// ---- Refused input ---------------------------------------------------------------------------------------------------

TEST_F(HTTPRequestTest, RequestLinesAndHeadersAreChecked)
{
    // Has no answers to give: it supplies a valid URL and counts connections, of which there must
    // be none.
    TScriptedPeer peer({});
    const String url = U(peer.URL("/"));
    TCVNHTTPRequest request;
    struct TCase {
        const char* Name;
        std::function<void()> Action;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {"empty method", [&] { request.Open(u"", url); }, "The request method must be specified"},
        {"empty URL", [&] { request.Open(u"GET", u""); }, "The request URL must be specified"},
        {"ftp", [&] { request.Open(u"GET", u"ftp://host/file"); }, "Invalid protocol ftp specified in the request URL"},
        {"no scheme", [&] { request.Open(u"GET", u"host/file"); },
         "Invalid protocol host/file specified in the request URL"},
        {"method with a blank", [&] { request.Open(u"GET /x HTTP/1.1\r\nX:", url); },
         "Invalid HTTP request method: \"GET \\/x HTTP\\/1.1\\u000D\\u000AX:\""},
        {"URL with CR LF", [&] { request.Open(u"GET", url + u"x HTTP/1.1\r\nHost: evil"); },
         "Invalid HTTP request URL: \"" + S(EscapeJSString(url)) + "x HTTP\\/1.1\\u000D\\u000AHost: evil\""},
        {"URL with a blank", [&] { request.Open(u"GET", url + u"a b"); },
         "Invalid HTTP request URL: \"" + S(EscapeJSString(url)) + "a b\""},
        {"URL with a NUL", [&] { request.Open(u"GET", url + String(1, u'\0')); },
         "Invalid HTTP request URL: \"" + S(EscapeJSString(url)) + "\\u0000\""},
        {"header before Open", [&] { request.SetRequestHeader(u"X-A", u"1"); },
         "Cannot perform this operation before the request is opened"},
        {"AddToSend without BeginSend",
         [&] {
             request.Open(u"POST", url);
             request.AddToSend(u"x");
         },
         "Cannot perform this operation unless a send has been started for the request"},
        {"header value with a NUL",
         [&] {
             request.Open(u"GET", url);
             // The explicit length of 15 covers "1", the NUL and the 13 characters after it.
             // Without it the string would end at the NUL and hold a harmless "1".
             request.SetRequestHeader(u"X-A", String(u"1\0Injected: yes", 15));
         },
         "Invalid value for the HTTP header \"X-A\""},
        {"header name with a colon",
         [&] {
             request.Open(u"GET", url);
             request.SetRequestHeader(u"X-A: 1\r\nX-B", u"2");
         },
         "Invalid HTTP header name: \"X-A: 1\\u000D\\u000AX-B\""},
        {"content type with LF",
         [&] {
             request.Open(u"POST", url);
             // The content type given to Send is checked like a header set by hand, and the
             // refusal comes before a connection is made.
             request.Send(u"body", u"text/plain\nX-Injected: 1");
         },
         "Invalid value for the HTTP header \"Content-Type\""},
        {"part disposition with CR",
         [&] {
             request.Open(u"POST", url);
             request.BeginSend();
             // Headers of a single part are checked as well, already when the part is added and
             // not first in EndSend.
             request.AddToSend(u"x", u"text/plain", u"form-data; name=\"a\"\rX: 1");
         },
         "Invalid value for the HTTP header \"Content-Disposition\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf(c.Action), c.Message);
    }
    // Nothing refused ever reached the peer.
    EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(HTTPRequestTest, AMultiLineHeaderValueGoesOutAsOneLine)
{
    TScriptedPeer peer({{Answer("ok")}});
    TCVNHTTPRequest request;
    request.Open(u"GET", U(peer.URL("/")));
    // Unlike a NUL, a line break followed by more text is accepted here: the CR LF becomes one
    // blank, so "1", CR LF, "Injected: yes" goes out as "1 Injected: yes".
    request.SetRequestHeader(u"X-A", u"1\r\nInjected: yes");
    request.Send();
    ASSERT_EQ(peer.Requests().size(), 1u);
    const std::string sent = peer.Requests()[0];
    EXPECT_NE(sent.find("\r\nX-A: 1 Injected: yes\r\n"), std::string::npos) << sent;
    // No line of the request may begin with "Injected", which would make it a header of its own.
    EXPECT_EQ(sent.find("\r\nInjected"), std::string::npos) << sent;
}

} // namespace
