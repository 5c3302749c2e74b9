// Tests of body handling: content-type tests, media types, multipart bodies (a real one captured from curl and
// malformed ones), the server's form-data handling, and MIME parts with their encodings and stream form.
#include <gtest/gtest.h>

#include <ctime>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "foundation/cvnstream.h"
#include "net/cvnmime.h"
#include "tests/cvntestutil.h"

namespace {

using cvntest::MessageOf;

// Checks how HTTP bodies become parts and form values, and how MIME parts are built, encoded and
// stored. Input goes from content-type tests and boundary extraction to the plain parser, which
// yields parts, and to the request parser, which also moves form fields into a value list.
// Malformed, nested and very large bodies then pin the limits of that parsing. The part tests
// cover how headers decide the encoding of the content, which operations change the stream as well
// as the raw bytes, and who owns the stream. Small helpers read data files and stream contents as
// byte strings, so comparisons are made on exact bytes.
std::string ReadDataFile(const char* AName)
{
    // Binary mode keeps CR LF pairs and other control bytes as stored. A file that cannot be
    // opened yields an empty string instead of an error, so callers check for emptiness
    // themselves.
    std::ifstream file(std::string(CVN_TEST_DATA_DIR) + "/" + AName, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Takes the whole memory block whatever the stream's position is, and does not move it. The
// explicit size keeps NUL bytes in the result.
std::string MimeBytes(TCVNMemoryStream& AStream)
{
    return std::string(reinterpret_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// Reads from the start and then puts the position back, so a look at the content does not disturb
// a test that goes on to read the stream or check its position.
std::string StreamBytes(TCVNStream& AStream)
{
    const int64_t position = AStream.Position();
    AStream.SetPosition(0);
    std::string bytes = AStream.ReadAnsiChars(AStream.Size());
    AStream.SetPosition(position);
    return bytes;
}

} // namespace

// ---- Content types --------------------------------------------------------------------------------------------------

TEST(MIMEContentTypes, Tests)
{
    struct Case {
        const char16_t* ContentType;
        bool Text, URLEncoded, Multipart;
    };
    // No row sets more than one flag, and some rows sit just past a limit. A charset parameter
    // other than utf-8, or a further parameter after it, stops a type from counting as text; the
    // URL-encoded type must stand alone, without parameters; and "multipar" is one letter short of
    // the multipart prefix.
    const Case cases[] = {
        {u"", true, false, false},
        {u"application/json; charset=utf-8", true, false, false},
        {u"Application/JSON;CHARSET=UTF-8", true, false, false},
        {u"text/plain ; charset=utf-8", true, false, false},
        {u"application/json; charset=iso-8859-1", false, false, false},
        {u"text/html; charset=utf-8; format=flowed", false, false, false},
        {u"text/css", false, false, false},
        {u"application/pdf", true, false, false},
        {u"application/x-www-form-urlencoded", false, true, false},
        {u"APPLICATION/X-WWW-FORM-URLENCODED", false, true, false},
        {u"application/x-www-form-urlencoded; charset=utf-8", false, false, false},
        {u"multipart/form-data; boundary=x", false, false, true},
        {u"MultiPart/mixed", false, false, true},
        {u"multipar", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTextContentType(c.ContentType), c.Text) << StringToUTF8(c.ContentType);
        EXPECT_EQ(IsURLEncodedContentType(c.ContentType), c.URLEncoded) << StringToUTF8(c.ContentType);
        EXPECT_EQ(IsMultipartContentType(c.ContentType), c.Multipart) << StringToUTF8(c.ContentType);
    }
    String media, parameters;
    // Blanks go on both sides of the semicolon and at the end, while the inside of each half is
    // left alone.
    SplitContentType(u"text/html ;  charset=utf-8 ", media, parameters);
    EXPECT_EQ(media, u"text/html");
    EXPECT_EQ(parameters, u"charset=utf-8");
    // The two strings still hold the results of the previous call, so this also shows that an
    // empty content type overwrites both outputs.
    SplitContentType(u"", media, parameters);
    EXPECT_EQ(media, u"");
    EXPECT_EQ(parameters, u"");
    EXPECT_TRUE(IsUTF8CharSet(u"Charset=UTF-8"));
    // The hyphen is required: "utf8" is not taken as another spelling of UTF-8.
    EXPECT_FALSE(IsUTF8CharSet(u"charset=utf8"));

    // Quotes are not part of the boundary, and its letter case is kept because delimiter lines are
    // matched case-sensitively. The parameter's name may be in any case, but it counts only in a
    // multipart type.
    EXPECT_EQ(ExtractBoundary(u"multipart/form-data; boundary=\"AbC-1\""), "AbC-1");
    EXPECT_EQ(ExtractBoundary(u"multipart/form-data; BOUNDARY=AbC"), "AbC");
    EXPECT_EQ(ExtractBoundary(u"text/plain; boundary=AbC"), "");
    EXPECT_EQ(ExtractBoundary(u"multipart/form-data"), "");

    const AnsiString boundary = GenerateBoundary();
    ASSERT_EQ(boundary.size(), 30u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(GenerateBoundary(), boundary);

    EXPECT_EQ(UTF8ByteCount(u""), 0);
    // The last character is a surrogate pair in UTF-16. It must count once as 4 bytes, not as two
    // units of 3 bytes each, which gives 10 in total.
    EXPECT_EQ(UTF8ByteCount(u"a\u00e9\u20ac\U0001F600"), 1 + 2 + 3 + 4);
    // The replacement character takes 3 bytes and the x takes 1. The hex escape ends at the x
    // because that is not a hex digit.
    EXPECT_EQ(UTF8ByteCount(u"\xD800x"), 4); // a lone surrogate is written as U+FFFD
}

TEST(MIMEContentTypes, MediaTypeByExtension)
{
    struct Case {
        const char16_t* FileName;
        const char16_t* MediaType;
    };
    // The last dot of the file name decides, so "archive.tar.gz" goes by "gz". A dot in a
    // directory name does not count: "/srv/x.y/noext" has no extension and gets the same general
    // type as an unknown one.
    const Case cases[] = {
        {u"index.html", u"text/html"},      {u"a.HTM", u"text/html"},
        {u"photo.JPEG", u"image/jpeg"},     {u"/srv/x.y/style.css", u"text/css"},
        {u"app.js", u"application/javascript"}, {u"data.json", u"application/json"},
        {u"font.woff2", u"application/font-woff2"},
        {u"archive.tar.gz", u"application/x-gzip-compressed"},
        {u"clip.qt", u"video/quicktime"},   {u"song.mp2", u"audio/mpeg"},
        {u"README", u"application/octet-stream"}, {u"setup.exe", u"application/octet-stream"},
        {u"/srv/x.y/noext", u"application/octet-stream"}, {u"", u"application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentTypeFromExtension(c.FileName), c.MediaType) << StringToUTF8(c.FileName);
    }
    EXPECT_TRUE(IsTextualContentType(u"TEXT/XML"));
    EXPECT_FALSE(IsTextualContentType(u"text/css"));
}

TEST(MIMEContentTypes, URLEncodedContent)
{
    // A plus sign becomes a blank, but one that comes from %2B stays a plus, so the two
    // replacements must not run one after the other over the same text. The separators & and = are
    // left in place.
    EXPECT_EQ(DecodeURLEncodedContent("a=1&b=x%2By+z"), u"a=1&b=x+y z");
    // The two escapes form one character: the bytes must be gathered first and then decoded as
    // UTF-8, not turned into characters one by one.
    EXPECT_EQ(DecodeURLEncodedContent("%C3%A9+"), u"\u00e9 ");
    // An escape cut off after one hex digit is an error, and the message repeats the input.
    EXPECT_EQ(MessageOf([] { DecodeURLEncodedContent("a=%2"); }), u"Error decoding URL-encoded content - a=%2");
}

// ---- Multipart bodies -----------------------------------------------------------------------------------------------

// The body that `curl -F 'title=é' -F 'upload=@upload.bin;filename=report.dat;type=application/octet-stream'` sent
// to a Python http.server, as it arrived, with its Content-Type header and the uploaded file.
TEST(MIMEMultipart, CurlFormUpload)
{
    const std::string body = ReadDataFile("curl_form.body");
    const std::string contentType = ReadDataFile("curl_form.ctype");
    const std::string upload = ReadDataFile("curl_form_upload.bin");
    ASSERT_FALSE(body.empty());
    ASSERT_FALSE(upload.empty());

    TCVNHTTPContentParts parts;
    TCVNHTTPFormValues values;
    // The request parser returns the boundary as the header gives it. The dashes it starts with
    // belong to it; the two dashes that introduce a delimiter line are not included.
    const AnsiString boundary = ParseMultipartRequestContent(UTF8ToString(contentType), body, parts, values);
    EXPECT_EQ(boundary, "------------------------a2001c7d243a4f5f");

    // Both parts leave a value: the plain field its text, the file part its file name. Only the
    // file part also stays in the part list, so the list below holds one entry.
    ASSERT_EQ(values.Count(), 2);
    EXPECT_EQ(values.Values(u"title"), u"\u00e9");
    EXPECT_EQ(values.Values(u"upload"), u"report.dat");

    ASSERT_EQ(parts.Count(), 1);
    const TCVNHTTPContentPart* file = parts.ContentParts(0);
    EXPECT_EQ(file->ContentDisposition(), u"form-data");
    EXPECT_EQ(file->ContentName(), u"upload");
    EXPECT_EQ(file->ContentFileName(), u"report.dat");
    EXPECT_EQ(file->ContentType(), u"application/octet-stream");
    EXPECT_EQ(file->Headers().Count(), 2);
    EXPECT_EQ(file->RawContent(), upload); // CR LF, LF, NUL and 0xFF inside the file survive
    EXPECT_EQ(StreamBytes(*file->ContentStream()), upload);

    // The plain parse keeps both parts in order.
    TCVNHTTPContentParts all;
    // The plain parser expects the complete delimiter, so the two dashes are put in front of the
    // boundary here. It fills no value list, which is why the title remains a part.
    ParseMultipartContent(body, "--" + boundary, all);
    ASSERT_EQ(all.Count(), 2);
    EXPECT_EQ(all.ContentParts(0)->ContentName(), u"title");
    EXPECT_EQ(all.ContentParts(0)->RawContent(), "\xC3\xA9");
    EXPECT_EQ(all.ContentParts(0)->Content(), u"\u00e9"); // no Content-Type: text
}

TEST(MIMEMultipart, MalformedBodies)
{
    struct Case {
        const char* Name;
        std::string Body;
        int Parts;
        const char* FirstContent; // raw bytes of the first part, when there is one
    };
    const std::string ok = "--b\r\nX: 1\r\n\r\none\r\n--b\r\nX: 2\r\n\r\ntwo\r\n--b--\r\n";
    // A part counts only once a further delimiter ends it, so a truncated last part is dropped
    // while the ones before it stay. The line break before a delimiter belongs to the delimiter:
    // "one\r\n--b" gives "one". Nothing after the closing delimiter is read, so the part with X: 3
    // is ignored. Headers that run straight into a delimiter, without a blank line, still make a
    // part with empty content.
    const Case cases[] = {
        {"well formed", ok, 2, "one"},
        {"preamble and epilogue", "ignored\r\n" + ok + "\r\n--b\r\nX: 3\r\n\r\nepilogue\r\n--b--", 2, "one"},
        {"no delimiter", "X: 1\r\n\r\none\r\n", 0, nullptr},
        {"empty", "", 0, nullptr},
        {"delimiter only", "--b", 0, nullptr},
        {"delimiter and one byte", "--b\r", 0, nullptr},
        {"closing delimiter only", "--b--\r\n", 0, nullptr},
        {"truncated second part", "--b\r\nX: 1\r\n\r\none\r\n--b\r\nX: 2\r\n\r\ntw", 1, "one"},
        {"truncated headers", "--b\r\nContent-Disposition: form-da", 0, nullptr},
        {"no closing delimiter", "--b\r\nX: 1\r\n\r\none\r\n--b\r\n", 1, "one"},
        {"boundary in another case", "--B\r\nX: 1\r\n\r\none\r\n--B--\r\n", 0, nullptr},
        {"inner line in another case", "--b\r\nX: 1\r\n\r\none\r\n--B\r\nX: 2\r\n\r\ntwo\r\n--b--", 1,
         "one\r\n--B\r\nX: 2\r\n\r\ntwo"},
        {"headers only", "--b\r\nX: 1\r\n--b--", 1, ""},
        {"no headers", "--b\r\n\r\nbare\r\n--b--", 1, "bare"},
        {"empty content", "--b\r\nX: 1\r\n\r\n\r\n--b--", 1, ""},
        {"bare LF line ends", "--b\nX: 1\n\none\n--b--", 0, nullptr},
    };
    for (const Case& c : cases) {
        TCVNHTTPContentParts parts;
        ParseMultipartContent(c.Body, "--b", parts);
        // Stops the test on a wrong count, because the next check reads the first part and needs
        // it to exist.
        ASSERT_EQ(parts.Count(), c.Parts) << c.Name;
        if (c.Parts > 0) {
            EXPECT_EQ(parts.ContentParts(0)->RawContent(), c.FirstContent) << c.Name;
        }
    }
    TCVNHTTPContentParts parts;
    ParseMultipartContent(ok, "--", parts); // an empty boundary would match any "--"
    EXPECT_EQ(parts.Count(), 0);
    ParseMultipartContent(ok, "", parts);
    EXPECT_EQ(parts.Count(), 0);
    // The list is used again after the two refused delimiters, and the single part is the one from
    // this body. Its header is kept although no blank line follows it.
    ParseMultipartContent("--b\r\nX: 1\r\n--b--", "--b", parts);
    ASSERT_EQ(parts.Count(), 1);
    EXPECT_EQ(parts.ContentParts(0)->Headers().Values(u"X"), u"1");

    // A request whose content type has no boundary, or a boundary that is not the body's, gives nothing.
    TCVNHTTPFormValues values;
    TCVNHTTPContentParts requestParts;
    EXPECT_EQ(ParseMultipartRequestContent(u"multipart/form-data", ok, requestParts, values), "");
    EXPECT_EQ(ParseMultipartRequestContent(u"multipart/form-data; boundary=", ok, requestParts, values), "");
    // The boundary is returned even though no delimiter in the body matches it. A non-empty result
    // therefore says that the content type named a boundary, not that parts were found.
    EXPECT_EQ(ParseMultipartRequestContent(u"multipart/form-data; boundary=B", ok, requestParts, values), "B");
    EXPECT_EQ(ParseMultipartRequestContent(u"text/plain; boundary=b", ok, requestParts, values), "");
    EXPECT_EQ(requestParts.Count(), 0);
    EXPECT_EQ(values.Count(), 0);
}

TEST(MIMEMultipart, NestedMultipart)
{
    // The second outer part has no content of its own, only another multipart body with its own
    // boundary. The title is a form field and goes to the values; the two attachments do not and
    // stay parts.
    const std::string body =
        "--outer\r\n"
        "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
        "T\r\n"
        "--outer\r\n"
        "Content-Type: multipart/mixed; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n\r\nA\r\n"
        "--inner\r\nContent-Disposition: attachment; filename=\"b.txt\"\r\n\r\nB\r\n"
        "--inner--\r\n"
        "--outer--\r\n";
    TCVNHTTPContentParts parts;
    TCVNHTTPFormValues values;
    ParseMultipartRequestContent(u"multipart/form-data; boundary=outer", body, parts, values);
    EXPECT_EQ(values.Text(), u"title=T\r\n");
    ASSERT_EQ(parts.Count(), 2); // the nesting part is replaced by its own parts
    EXPECT_EQ(parts.ContentParts(0)->ContentFileName(), u"a.txt");
    EXPECT_EQ(parts.ContentParts(0)->RawContent(), "A");
    EXPECT_EQ(parts.ContentParts(1)->RawContent(), "B");

    // Nesting beyond the limit is refused, and nothing of the refused level stays behind.
    std::string deep = "X";
    // Builds the body from the inside out. Level 0 holds the plain content, and each further level
    // wraps the text so far in a part whose header names the boundary one below its own: level 1
    // uses b1 and announces b0. The last level, MaxMultipartNesting + 1, is the outermost and one
    // too many.
    for (int level = 0; level <= MaxMultipartNesting + 1; ++level) {
        const std::string b = "b" + std::to_string(level);
        const std::string headers =
            level == 0 ? std::string("X: 1") : "Content-Type: multipart/mixed; boundary=b" + std::to_string(level - 1);
        deep = "--" + b + "\r\n" + headers + "\r\n\r\n" + deep + "\r\n--" + b + "--";
    }
    TCVNHTTPContentParts deepParts;
    const std::string top = "--b" + std::to_string(MaxMultipartNesting + 1);
    EXPECT_EQ(MessageOf([&] { ParseMultipartContent(deep, top, deepParts); }), u"Multipart content nested too deeply");
    EXPECT_EQ(deepParts.Count(), 0);
    // One level less is accepted.
    const size_t inner = deep.find("\r\n\r\n") + 4;
    // Peels off the outermost level. The first blank line ends its headers, and the last line
    // break followed by two dashes starts its closing delimiter; what lies between is the complete
    // body of the next level.
    const std::string shallower = deep.substr(inner, deep.rfind("\r\n--") - inner);
    ParseMultipartContent(shallower, "--b" + std::to_string(MaxMultipartNesting), deepParts);
    // Each nesting part gives way to what it contains, so only the innermost part remains, however
    // many levels were around it.
    ASSERT_EQ(deepParts.Count(), 1);
    EXPECT_EQ(deepParts.ContentParts(0)->RawContent(), "X");
}

TEST(MIMEMultipart, FormFieldsAndOtherDispositions)
{
    const std::string body =
        "--x\r\nContent-Disposition: FORM-DATA; name=\"a\"\r\n\r\n1\r\n"
        "--x\r\nContent-Disposition: attachment; name=\"kept\"\r\n\r\nk\r\n"
        "--x\r\nContent-Disposition: form-data; name=\"f\"; filename=\"../../etc/passwd\"\r\n\r\nF\r\n"
        "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n2\r\n"
        "--x--";
    TCVNHTTPContentParts parts;
    TCVNHTTPFormValues values;
    ParseMultipartRequestContent(u"multipart/form-data; boundary=x", body, parts, values);
    // The second "a" replaces the first value in its place, so "a" still comes before "f". The
    // disposition is compared without regard to case, or the first field would have stayed a part.
    EXPECT_EQ(values.Text(), u"a=2\r\nf=../../etc/passwd\r\n"); // the file name is a value, never a path
    // The attachment has a name but is not form data, so it appears in the part list and not among
    // the values. The order of the body is kept.
    ASSERT_EQ(parts.Count(), 2);
    EXPECT_EQ(parts.ContentParts(0)->ContentName(), u"kept");
    EXPECT_EQ(parts.ContentParts(1)->RawContent(), "F");
}

// ---- MIME parts -----------------------------------------------------------------------------------------------------

TEST(MIMEParts, ContentAndEncodings)
{
    TCVNMIMEParts parts;
    TCVNMIMEPart* text = parts.Add();
    EXPECT_EQ(text->Owner(), &parts);
    // The headers are set before the content because their charset decides the bytes that
    // SetContent produces. The empty second argument, the transfer encoding, writes no header
    // line.
    text->SetHeaders(u"text/plain; charset=utf-8", u"", u"inline");
    EXPECT_EQ(text->Headers().Text(), u"Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: inline\r\n");
    text->SetContent(u"caf\u00e9");
    EXPECT_EQ(text->RawContent(), "caf\xC3\xA9");
    EXPECT_EQ(StreamBytes(*text->ContentStream()), "caf\xC3\xA9");
    // Quoted-printable changes the stream along with the raw content. Base64, further down,
    // changes the raw content alone.
    text->EncodeQuotedPrintable();
    EXPECT_EQ(text->RawContent(), "caf=C3=A9");
    EXPECT_EQ(StreamBytes(*text->ContentStream()), "caf=C3=A9");

    TCVNMIMEPart* latin = parts.Add();
    latin->SetHeaders(u"text/plain; charset=windows-1252", u"", u"");
    latin->SetContent(u"caf\u00e9\u20ac");
    // In this charset the accented letter and the euro sign take one byte each, E9 and 80, where
    // UTF-8 would need two and three.
    EXPECT_EQ(latin->RawContent(), "caf\xE9\x80");

    // Base64 in lines of 76 characters; the stream keeps reading its own bytes.
    TCVNMIMEPart* binary = parts.Add();
    binary->SetHeaders(u"application/octet-stream", u"base64", u"attachment; filename=\"x.bin\"");
    // 57 bytes are 19 groups of three, and 19 times 4 characters fill exactly one line of 76. No
    // line break may follow a last line that is just full.
    binary->SetContent(String(57, u'a'));
    // A position in the middle shows that encoding takes the whole stream, not just the rest, and
    // then puts the position back.
    binary->ContentStream()->SetPosition(5);
    binary->EncodeBase64();
    EXPECT_EQ(binary->RawContent().size(), 76u);
    EXPECT_EQ(binary->RawContent().find("\r\n"), std::string::npos);
    EXPECT_EQ(binary->ContentStream()->Position(), 5);
    EXPECT_EQ(StreamBytes(*binary->ContentStream()), std::string(57, 'a'));

    binary->SetContent(String(58, u'a'));
    binary->EncodeBase64();
    // The 58th byte starts a second line: 76 characters, a line break of 2, and "YQ==" for the
    // single letter left over.
    ASSERT_EQ(binary->RawContent().size(), 76u + 2 + 4);
    EXPECT_EQ(binary->RawContent().substr(76, 2), "\r\n");
    EXPECT_EQ(binary->RawContent().substr(78), "YQ==");
    // Encoding twice works from the stream's bytes, which stayed the content's.
    binary->EncodeBase64();
    EXPECT_EQ(binary->RawContent().substr(78), "YQ==");
    EXPECT_EQ(StreamBytes(*binary->ContentStream()), std::string(58, 'a'));

    auto own = std::make_unique<TCVNMemoryStream>();
    own->WriteAnsiChars(std::string(114, 'b') + "c");
    // Handing over the pointer makes the part the owner. The raw content of the earlier stream is
    // cleared and stays empty until the next encoding call.
    binary->SetContentStream(std::move(own));
    EXPECT_TRUE(binary->OwnsContentStream());
    EXPECT_EQ(binary->RawContent(), "");
    binary->EncodeBase64();
    // 115 bytes make two full lines and one byte more: 76 + 2 + 76 + 2 + 4 = 160 characters.
    EXPECT_EQ(binary->RawContent().size(), 76u * 2 + 2 + 2 + 4);

    TCVNMemoryStream borrowed;
    borrowed.WriteAnsiChars("xyz");
    // A plain pointer lends the stream, so the caller has to keep it alive while the part refers
    // to it. This one is declared after the part list and would be destroyed before it; setting
    // nullptr below ends the loan in time.
    binary->SetContentStream(&borrowed);
    EXPECT_FALSE(binary->OwnsContentStream());
    binary->EncodeBase64();
    EXPECT_EQ(binary->RawContent(), "eHl6");
    binary->SetContent(u"text"); // a borrowed stream is not repointed
    EXPECT_EQ(StreamBytes(borrowed), "xyz");
    binary->SetContentStream(nullptr);
    // Without a stream, encoding gives empty raw content and raises no error.
    binary->EncodeBase64();
    EXPECT_EQ(binary->RawContent(), "");

    parts.Delete(1);
    EXPECT_EQ(parts.Count(), 2);
    parts.Clear();
    EXPECT_EQ(parts.Count(), 0);
}

TEST(MIMEParts, StreamForm)
{
    TCVNMIMEParts parts;
    parts.Add()->SetContent(u"\u00e9");
    TCVNMemoryStream stream;
    parts.SaveToStream(stream);
    // 14 bytes: the part count 1, a zero for the headers this part does not have, the content
    // length 2, each as a 32-bit little-endian number, and then the two UTF-8 bytes. The length is
    // passed explicitly because the text would otherwise end at the first NUL.
    EXPECT_EQ(MimeBytes(stream), std::string("\x01\0\0\0" "\0\0\0\0" "\x02\0\0\0" "\xC3\xA9", 14));

    TCVNMIMEPart* second = parts.Add();
    second->SetHeaders(u"application/json", u"", u"form-data; name=\"args\"");
    second->SetContent(u"{\"a\":1}");
    stream.Clear();
    parts.SaveToStream(stream);
    // Saving leaves the position at the end, and loading reads from the current position, so the
    // stream has to be rewound first.
    stream.SetPosition(0);
    TCVNMIMEParts copy;
    // This extra part must disappear: a count of 2 after loading shows that the list is replaced
    // and not appended to.
    copy.Add();
    copy.LoadFromStream(stream);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.MIMEParts(0)->Content(), u"\u00e9");
    EXPECT_EQ(copy.MIMEParts(1)->ContentName(), u"args");
    EXPECT_EQ(copy.MIMEParts(1)->RawContent(), "{\"a\":1}");

    stream.Clear();
    // Announces 1000 parts, but the data ends within the first one. Loading has to raise an
    // exception instead of returning a partly filled list.
    stream.WriteInt32(1000);
    stream.WriteInt32(0);
    stream.SetPosition(0);
    EXPECT_THROW(copy.LoadFromStream(stream), Exception);
}

namespace {
// CPU time of the calling thread: unlike the wall clock, it does not grow when the machine is loaded.
std::chrono::nanoseconds ThreadCPUTime()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Only work done on the calling thread is counted, so the limits below hold for parsing that
    // runs on the thread of the test.
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
} // namespace

// Bodies shaped to make a naive search or a field-by-field scan quadratic stay fast: a long repetitive boundary
// against a body of near-matches, and a form with very many distinct fields.
TEST(MIMEMultipart, AdversarialBodiesStayLinear)
{
    // The delimiter is 60002 dashes long, and each run in the body has 59999, so no run can match.
    // A search that starts afresh at each position would compare tens of thousands of bytes again
    // and again over 8 million positions.
    const std::string boundary(60000, '-');
    std::string body;
    while (body.size() < 8000000)
        body += std::string(59999, '-') + "X";
    auto started = ThreadCPUTime();
    TCVNHTTPContentParts parts;
    ParseMultipartContent(body, "--" + boundary, parts);
    EXPECT_EQ(parts.Count(), 0);
    EXPECT_LT(ThreadCPUTime() - started, std::chrono::seconds(5));

    std::string form;
    const int fields = 50000;
    for (int i = 0; i < fields; ++i)
        form += "--x\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\nv\r\n";
    form += "--x\r\nContent-Disposition: form-data; name=\"F7\"\r\n\r\nlast\r\n"; // replaces the first f7
    form += "--x\r\nContent-Disposition: form-data; name=\"f8\"\r\n\r\n\r\n";     // an empty value removes f8
    form += "--x--";
    // The clock is read again here so that building the form does not count against the parser.
    started = ThreadCPUTime();
    TCVNHTTPFormValues values;
    ParseMultipartRequestContent(u"multipart/form-data; boundary=x", form, parts, values);
    EXPECT_LT(ThreadCPUTime() - started, std::chrono::seconds(10));
    EXPECT_EQ(parts.Count(), 0);
    // 50000 distinct names, less the removed f8. "F7" adds none because names are compared without
    // regard to case.
    ASSERT_EQ(values.Count(), fields - 1);
    // The replaced field keeps its index but takes the spelling of the later name. Removing f8
    // moves f9 up to index 8.
    EXPECT_EQ(values.Strings(7), u"F7=last");
    EXPECT_EQ(values.Strings(8), u"f9=v");
}

TEST(MIMEMultipart, SetValuesActsAsSetValueInOrder)
{
    TCVNHTTPFormValues expected, actual;
    // Both lists start out the same, with a name that occurs twice in different case, so any
    // difference at the end comes from the way the pairs were applied.
    for (TCVNHTTPFormValues* v : {&expected, &actual}) {
        v->Add(u"a", u"1");
        v->Add(u"A", u"2"); // a repeated name
        v->Add(u"b", u"3");
    }
    // The pairs depend on their order. "B" with an empty value removes b=3, and the later "b" adds
    // the name again with 6; "c" is added and then removed; the last pair sets the remaining "a"
    // to 8 and its spelling to lower case.
    const std::vector<std::pair<String, String>> pairs = {
        {u"a", u""}, {u"c", u"4"}, {u"A", u"5"}, {u"B", u""}, {u"b", u"6"}, {u"c", u""}, {u"d", u"7"}, {u"a", u"8"}};
    for (const auto& [name, value] : pairs)
        expected.SetValue(name, value);
    actual.SetValues(pairs);
    EXPECT_EQ(actual.Text(), expected.Text());
    // The fixed text is checked as well, because two lists that were wrong in the same way would
    // pass the comparison above.
    EXPECT_EQ(actual.Text(), u"a=8\r\nb=6\r\nd=7\r\n");
}
