// Outgoing SMTP client against a real SMTP server (aiosmtpd) on loopback: delivery with AUTH PLAIN, the transparency
// of the data, multipart messages, asynchronous mode, refused recipients, a server without STARTTLS, masked
// credentials in the transcript and refused command text.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"
#include "net/cvnsmtprequest.h"
#include "tests/net/clienttesthelpers.h"

using clienttest::PumpUntil;
using clienttest::S;
using clienttest::TPeerProcess;
using cvntest::ErrorOf;

namespace {

// The Python that has Debian's packages (aiosmtpd); a Python of its own on the path may lack them.
std::string SystemPython()
{
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// The value of a JSON string property in one line of the peer's output (plain values only).
std::string JSONString(const std::string& AJSON, const std::string& AName)
{
    // The key includes the colon and exactly one space, the way the peer writes its JSON. Other
    // spacing would read as a missing property.
    const std::string key = "\"" + AName + "\": \"";
    const size_t start = AJSON.find(key);
    // A marker instead of an empty string, so that an absent property can be told from an empty
    // value.
    if (start == std::string::npos)
        return "(missing)";
    const size_t end = AJSON.find('"', start + key.size());
    return AJSON.substr(start + key.size(), end - start - key.size());
}

// The data the server received, after it removed the transparency dots.
std::string ReceivedContent(const std::string& AJSON)
{
    // The peer sends the content as Base64, which keeps its line ends and quotes from disturbing
    // the one-line record and the simple search in JSONString().
    const TBytes bytes = Base64DecodeBytes(std::string_view(JSONString(AJSON, "content")));
    return std::string(bytes.begin(), bytes.end());
}

// The fixture holds no state of its own: each test starts the servers it needs and creates its own
// request, so no message or setting carries over from one test to the next.
class SMTPRequestTest : public ::testing::Test {
protected:
    // Records ready states and the final event; the time-out event is how a refusing reply ends the exchange.
    struct TRecorder : clienttest::TClientRecorder {
        // 7 is the ready state of a completed exchange, for which Final reads "done"; "refused" is
        // the word recorded when the time-out event ends it instead.
        TRecorder() : TClientRecorder(7, "refused") {}
    };

    static std::unique_ptr<TPeerProcess> StartServer(const std::vector<std::string>& AArguments = {})
    {
        // The caller owns the process and has to keep the pointer for as long as the server is
        // needed.
        return std::make_unique<TPeerProcess>(clienttest::E2EScript("smtp_peer.py"), AArguments, SystemPython());
    }
};

// ---- Delivery ----------------------------------------------------------------------------------------------------------

TEST_F(SMTPRequestTest, DeliversWithAuthAndKeepsEveryLineIntact)
{
    // The password contains a space, so the login also shows that it is passed on whole.
    auto server = StartServer({"--auth", "mailer:s3cret pass"});
    TCVNSMTPRequest request;
    TRecorder recorder;
    // Attached before Open(), otherwise the change to state 1 would not be recorded.
    recorder.Attach(request);
    // The third argument is the security level: 0 stays in plain text, 1 upgrades with STARTTLS,
    // and 2 uses TLS from the first byte.
    request.Open(u"127.0.0.1", server->Port(), 0, u"client.test", u"mailer", u"s3cret pass");
    EXPECT_EQ(request.ReadyState(), 1);
    request.SetSender(u"sender@example.test");
    request.AddRecipient(u"one@example.test");
    request.AddRecipient(u"two@example.test");
    request.SetHeader(u"From", u"Sender <sender@example.test>");
    request.SetHeader(u"To", u"one@example.test, two@example.test");
    request.SetHeader(u"Subject", u"Dots and line ends");
    // A line holding only ".", lines that start with ".", a bare LF and a bare CR: all arrive as lines of their own.
    const std::string body = "First line\r\n.\r\n.leading dot\r\n..two dots\r\nbare LF\nbare CR\rlast line";
    request.Send(UTF8ToString(body), u"text/plain; charset=utf-8");

    // In synchronous mode Send() returns when the exchange is over, so nothing has to be pumped
    // here.
    EXPECT_EQ(recorder.Final, "done");
    EXPECT_EQ(request.ReadyState(), 7);
    // State 2 belongs to STARTTLS and is skipped at level 0. State 3 belongs to the login and
    // appears because a user was given.
    EXPECT_EQ(recorder.States, (std::vector<int>{1, 3, 4, 5, 6, 7}));
    // 221 is the server's reply to QUIT, the last command of the exchange.
    EXPECT_EQ(request.Status(), 221);

    // The server prints one line for each message it has accepted.
    const std::string record = server->ReadLine();
    EXPECT_EQ(JSONString(record, "mail_from"), "sender@example.test");
    EXPECT_NE(record.find("\"rcpt_tos\": [\"one@example.test\", \"two@example.test\"]"), std::string::npos) << record;
    EXPECT_EQ(JSONString(record, "login"), "mailer");
    EXPECT_EQ(JSONString(record, "subject"), "Dots and line ends");
    const std::string content = ReceivedContent(record);
    // The test sets neither MIME-Version nor Date; the request adds both.
    EXPECT_NE(content.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\r\nDate: "), std::string::npos) << content;
    // On the wire a line that starts with a dot gets a second one, which the server removes:
    // ".leading dot" travels as "..leading dot". Without this, the line holding only "." would end
    // the message after "First line". The bare LF and the bare CR both arrive as CR LF.
    EXPECT_NE(content.find("\r\n\r\nFirst line\r\n.\r\n.leading dot\r\n..two dots\r\nbare LF\r\nbare CR\r\nlast line"),
              std::string::npos)
        << content;

    // The transcript: a multi-line EHLO reply read as one 250 reply, and AUTH without its credentials.
    const std::string transcript = S(request.Transcript());
    EXPECT_NE(transcript.find("EHLO client.test\r\n250-smtp.test\r\n"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("\r\nAUTH PLAIN ********\r\n235 "), std::string::npos) << transcript;
    // AUTH PLAIN encodes NUL, user, NUL, password: 1 + 6 + 1 + 11 = 19 characters. The length is
    // given explicitly because the literal begins with a NUL. Both this encoded form and the plain
    // password must be absent.
    EXPECT_EQ(transcript.find(S(Base64EncodeText(String(u"\0mailer\0s3cret pass", 19)))), std::string::npos);
    EXPECT_EQ(transcript.find("s3cret"), std::string::npos);
    EXPECT_NE(transcript.find("\r\nQUIT\r\n221 "), std::string::npos) << transcript;
}

TEST_F(SMTPRequestTest, MultipartMessagesArriveDecodable)
{
    auto server = StartServer();
    TCVNMemoryStream attachment;
    std::string bytes;
    // The values run from 0 to 250 and repeat, so the attachment contains NUL, CR, LF and bytes
    // above 127, none of which may be altered on the way.
    for (int i = 0; i < 100000; ++i)
        bytes += static_cast<char>(i % 251);
    attachment.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    TCVNMemoryStream rawText;
    // A line with a lone dot again, this time from a stream that is added without a transfer
    // encoding, so the dot handling has to cover streams as well as strings.
    const std::string raw = "raw stream\r\n.\r\nstill raw";
    rawText.WriteBuffer(raw.data(), static_cast<int64_t>(raw.size()));

    // Both passes send the same two streams. The second must deliver them in full although the
    // first has already read them, so the request cannot rely on where a stream's position was
    // left.
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        TCVNSMTPRequest request;
        TRecorder recorder;
        recorder.Attach(request);
        request.Open(u"127.0.0.1", server->Port(), 0, u"client.test", u"", u"", async);
        request.SetSender(u"sender@example.test");
        request.AddRecipient(u"one@example.test");
        request.SetHeader(u"Subject", u"Parts");
        // BeginSend() opens the multipart message, each AddToSend() adds one part with its own
        // type, encoding and disposition, and EndSend() completes it.
        request.BeginSend(u"multipart/mixed");
        request.AddToSend(u"Grüße\r\n.\r\nEnde", u"text/plain; charset=utf-8", u"quoted-printable");
        request.AddToSend(u"encoded as base64", u"text/plain; charset=utf-8", u"base64");
        request.AddToSend(&attachment, u"application/octet-stream", u"base64",
                          u"attachment; filename=\"data.bin\"");
        request.AddToSend(&rawText, u"text/plain");
        request.EndSend();
        // In asynchronous mode EndSend() returns before the exchange is over, and the final event
        // arrives only while messages are pumped. The synchronous pass is already finished here.
        if (async) {
            ASSERT_TRUE(PumpUntil([&] { return !recorder.Final.empty(); }));
        }
        // An assertion that stops the test, because after a failed exchange the server would have
        // no line for ReadLine() to return.
        ASSERT_EQ(recorder.Final, "done") << S(request.Transcript());
        // Neither security nor a user was asked for, so states 2 and 3 are both skipped, in the
        // same way for both modes.
        EXPECT_EQ(recorder.States, (std::vector<int>{1, 4, 5, 6, 7}));

        const std::string record = server->ReadLine();
        EXPECT_NE(record.find("{\"type\": \"text/plain\", \"filename\": null, \"length\": 16, "
                              "\"crc32\": 2467718618, \"text\": \"Gr\\u00fc\\u00dfe\\r\\n.\\r\\nEnde\"}"),
                  std::string::npos)
            << record.substr(0, 300);
        EXPECT_NE(record.find("\"text\": \"encoded as base64\""), std::string::npos);
        // The checksum is computed here from the source bytes, so that the record can prove 100000
        // bytes intact without containing them.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        EXPECT_NE(record.find("{\"type\": \"application/octet-stream\", \"filename\": \"data.bin\", \"length\": 100000, "
                              "\"crc32\": " + std::to_string(crc) + "}"),
                  std::string::npos)
            << record;
        EXPECT_NE(record.find("\"text\": \"raw stream\\r\\n.\\r\\nstill raw\""), std::string::npos);
        // Base64 goes in lines that mail servers accept.
        EXPECT_NE(record.find("\"longest_line\": 76"), std::string::npos) << record;
    }
}

TEST_F(SMTPRequestTest, STARTTLSAndTLSFromTheStartVerifyTheServer)
{
    auto& certificates = clienttest::TClientCertificates::Get();
    std::vector<std::string> arguments = certificates.ServerFiles();
    // The certificate arguments come first and the login is appended; the same list is extended
    // again for the second server below.
    arguments.insert(arguments.end(), {"--auth", "mailer:s3cret"});
    auto server = StartServer(arguments);

    TCVNSMTPRequest request;
    TRecorder recorder;
    recorder.Attach(request);
    // Level 1 connects in plain text and upgrades with STARTTLS before it logs in.
    request.Open(u"localhost", server->Port(), 1, u"client.test", u"mailer", u"s3cret");
    request.SetSender(u"sender@example.test");
    request.AddRecipient(u"one@example.test");
    request.SetHeader(u"Subject", u"Over TLS");
    request.Send(u"before\r\n.\r\nafter");
    EXPECT_EQ(recorder.Final, "done") << S(request.Transcript());
    // With both STARTTLS and a login, the exchange passes through every state from 1 to 7.
    EXPECT_EQ(recorder.States, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    std::string record = server->ReadLine();
    EXPECT_NE(record.find("\"login\": \"mailer\", \"tls\": true"), std::string::npos) << record;
    EXPECT_NE(ReceivedContent(record).find("\r\n\r\nbefore\r\n.\r\nafter\r\n"), std::string::npos);
    // EHLO again after STARTTLS; AUTH only over TLS and masked.
    const std::string transcript = S(request.Transcript());
    // The position of the accepted STARTTLS command is kept, because the checks that follow are
    // about what comes after it.
    const size_t starttls = transcript.find("\r\nSTARTTLS\r\n220 ");
    ASSERT_NE(starttls, std::string::npos) << transcript;
    // The search starts at the upgrade, so the EHLO sent before it cannot satisfy this check. What
    // a server offers has to be asked again once TLS is active.
    EXPECT_NE(transcript.find("\r\nEHLO client.test\r\n250-", starttls), std::string::npos) << transcript;
    EXPECT_GT(transcript.find("\r\nAUTH PLAIN ********\r\n235 "), starttls) << transcript;
    EXPECT_EQ(transcript.find("s3cret"), std::string::npos);

    // TLS from the connection's start; the same object, synchronous again after the STARTTLS upgrade.
    arguments.push_back("--implicit");
    // A second server process with the same certificate and login, which expects TLS as soon as a
    // client connects.
    auto implicitServer = StartServer(arguments);
    // Assigning a fresh recorder empties the lists but keeps the object at its address, so the
    // request's handlers need not be attached again.
    recorder = TRecorder();
    request.Open(u"localhost", implicitServer->Port(), 2, u"client.test", u"mailer", u"s3cret");
    request.SetSender(u"sender@example.test");
    request.AddRecipient(u"one@example.test");
    request.Send(u"implicit");
    EXPECT_EQ(recorder.Final, "done") << S(request.Transcript());
    // TLS is active before the first reply, so there is no STARTTLS step and state 2 is missing.
    EXPECT_EQ(recorder.States, (std::vector<int>{1, 3, 4, 5, 6, 7}));
    record = implicitServer->ReadLine();
    EXPECT_NE(record.find("\"tls\": true"), std::string::npos) << record;
}

TEST_F(SMTPRequestTest, AnUntrustedServerNeverSeesTheCredentials)
{
    auto& certificates = clienttest::TClientCertificates::Get();
    // The same setup as for the trusted server, but with the certificate files that the client
    // must reject.
    std::vector<std::string> arguments = certificates.RogueFiles();
    arguments.insert(arguments.end(), {"--auth", "mailer:s3cret"});
    auto server = StartServer(arguments);
    TCVNSMTPRequest request;
    request.Open(u"localhost", server->Port(), 1, u"client.test", u"mailer", u"s3cret");
    request.SetSender(u"sender@example.test");
    request.AddRecipient(u"one@example.test");
    // Open() still succeeds at level 1, since the handshake comes only after STARTTLS. The failure
    // is then raised from Send() as an exception, not reported as a refusing reply.
    EXPECT_NE(ErrorOf([&] { request.Send(u"body"); }).find("Internal error during TLS handshake"), std::string::npos);
    EXPECT_EQ(request.ReadyState(), 0);
    // The transcript would show the command even with its credentials masked, so its absence
    // proves that no login was tried.
    EXPECT_EQ(S(request.Transcript()).find("AUTH PLAIN"), std::string::npos) << S(request.Transcript());
}

// ---- Refusals ------------------------------------------------------------------------------------------------------------

TEST_F(SMTPRequestTest, ARefusedRecipientStopsBeforeData)
{
    auto server = StartServer();
    TCVNSMTPRequest request;
    TRecorder recorder;
    recorder.Attach(request);
    request.Open(u"127.0.0.1", server->Port(), 0, u"client.test", u"", u"");
    request.SetSender(u"sender@example.test");
    request.AddRecipient(u"one@example.test");
    // The first recipient is accepted and the second refused. The request then gives up the
    // message for both instead of delivering it to the one that is left.
    request.AddRecipient(u"reject@example.test");
    request.Send(u"never delivered");
    EXPECT_EQ(recorder.Final, "refused");
    EXPECT_EQ(request.Status(), 550);
    // The text keeps the enhanced code 5.1.1 but not the reply code, which Status() returns
    // separately.
    EXPECT_EQ(request.StatusText(), u"5.1.1 No such user here");
    EXPECT_EQ(request.ReadyState(), 0);
    EXPECT_EQ(S(request.Transcript()).find("DATA"), std::string::npos);
    // Nothing was delivered: the next line the server prints is the next message's.
    request.Open(u"127.0.0.1", server->Port(), 0, u"client.test", u"", u"");
    // Sender and recipients are given anew after the second Open(). Had the earlier list been
    // kept, the refused address would end this exchange as well.
    request.SetSender(u"sender@example.test");
    request.AddRecipient(u"one@example.test");
    request.Send(u"delivered");
    EXPECT_NE(ReceivedContent(server->ReadLine()).find("delivered"), std::string::npos);
}

TEST_F(SMTPRequestTest, STARTTLSIsRequiredByDefaultAndNeverDropped)
{
    // This server offers no STARTTLS: the exchange ends at state 2, before the credentials could leave in the clear.
    auto server = StartServer({"--auth", "mailer:secret"});
    TCVNSMTPRequest request;
    TRecorder recorder;
    recorder.Attach(request);
    // The level is 1 before any Open(), so encryption is what a request starts out with.
    EXPECT_EQ(request.SecurityLevel(), 1);
    request.Open(u"127.0.0.1", server->Port(), 1, u"client.test", u"mailer", u"secret");
    request.SetSender(u"sender@example.test");
    request.AddRecipient(u"one@example.test");
    request.Send(u"body");
    // From state 2 the exchange falls back to 0 and never reaches state 3, where the login would
    // take place.
    EXPECT_EQ(recorder.States, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(recorder.Final, "refused");
    // 454 is the server's answer to STARTTLS, so the final status names the step that failed.
    EXPECT_EQ(request.Status(), 454);
    const std::string transcript = S(request.Transcript());
    EXPECT_NE(transcript.find("\r\nSTARTTLS\r\n454 "), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("\r\nAUTH PLAIN"), std::string::npos) << transcript;

    // A failed Open does not lower the level the next Open asks for.
    const int closedPort = [] {
        // A peer is started only to learn a port number. It is destroyed when the lambda returns,
        // after which nothing should be listening on that port.
        TPeerProcess probe(clienttest::E2EScript("smtp_peer.py"), {}, SystemPython());
        return probe.Port();
    }();
    TCVNSMTPRequest other;
    // Limits the wait in case the connection attempt is not refused at once.
    other.SetTimeouts(5, 5);
    // ErrorOf() gives "(no error)" when nothing is raised. The message itself is left open, as it
    // depends on how the system reports the failed connection.
    EXPECT_NE(ErrorOf([&] { other.Open(u"127.0.0.1", closedPort, 1, u"client.test", u"u", u"p"); }),
              "(no error)");
    // The same object again, now with a server that listens: the level must still be 1 after the
    // failed attempt.
    other.Open(u"127.0.0.1", server->Port(), 1, u"client.test", u"", u"");
    EXPECT_EQ(other.SecurityLevel(), 1);
}

TEST_F(SMTPRequestTest, CommandTextIsChecked)
{
    TCVNSMTPRequest request;
    // The action is stored as a function and runs only inside ErrorOf() in the loop, so building
    // the table raises nothing.
    struct TCase {
        const char* Name;
        std::function<void()> Action;
        std::string Message;
    };
    // All these cases use a request that is not open, so they also fix the order of the checks: a
    // bad address is reported as such, not as a missing Open(), and Open() checks its arguments
    // before it connects. A CR or LF would end the command line and make the rest a command of its
    // own. The NUL case passes its length, 8 + 1 + 1 = 10, because the text would otherwise stop
    // at the NUL.
    const std::vector<TCase> cases = {
        {"sender with CR LF", [&] { request.SetSender(u"a@b.test>\r\nRCPT TO:<victim@c.test"); },
         "Invalid sender address"},
        {"recipient with LF", [&] { request.AddRecipient(u"a@b.test>\nDATA"); }, "Invalid recipient address"},
        {"recipient with NUL", [&] { request.AddRecipient(String(u"a@b.test\0x", 10)); },
         "Invalid recipient address"},
        {"client host with CR LF", [&] { request.Open(u"127.0.0.1", 25, 0, u"me\r\nMAIL FROM:<x>", u"", u""); },
         "Invalid client host name"},
        {"empty host", [&] { request.Open(u"", 25, 0, u"me", u"", u""); }, "The request host must be specified"},
        {"security level", [&] { request.Open(u"127.0.0.1", 25, 3, u"me", u"", u""); }, "Invalid security level 3"},
        {"header before Open", [&] { request.SetHeader(u"Subject", u"x"); },
         "Cannot perform this operation before the request is opened"},
        {"AddToSend without BeginSend", [&] { request.AddToSend(u"x"); },
         "Cannot perform this operation before the request is opened"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ErrorOf(c.Action), c.Message);
    }

    auto server = StartServer();
    // The refused calls have left the request usable. It must be open now, or the header calls
    // below would fail for that reason before their text is checked.
    request.Open(u"127.0.0.1", server->Port(), 0, u"client.test", u"", u"");
    EXPECT_EQ(ErrorOf([&] { request.SetHeader(u"Subject", String(u"a\0b", 3)); }),
              "Invalid value for the HTTP header \"Subject\"");
    EXPECT_EQ(ErrorOf([&] { request.SetHeader(u"Bcc: x@y\r\nSubject", u"a"); }),
              "Invalid HTTP header name: \"Bcc: x@y\\u000D\\u000ASubject\"");
    // The same call as in the table, but on an open request: what it lacks now is BeginSend(), and
    // the message changes accordingly.
    EXPECT_EQ(ErrorOf([&] { request.AddToSend(u"x"); }),
              "Cannot perform this operation unless a send has been started for the request");
}

} // namespace
