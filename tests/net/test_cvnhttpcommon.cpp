// Tests of the HTTP common types: methods, URL helpers and coding, validators, cookies, headers, path components,
// parameters, form values, content parts and their stream forms.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "foundation/cvnstream.h"
#include "foundation/cvntime.h"
#include "net/cvnhttpcommon.h"
#include "tests/cvntestutil.h"

namespace {

using cvntest::MessageOf;

// Bytes from hexadecimal pairs separated by blanks.
std::string Hex(const char* AText)
{
    std::string out;
    std::string text(AText);
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string Bytes(TCVNMemoryStream& AStream)
{
    return std::string(reinterpret_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

void Load(TCVNMemoryStream& AStream, const std::string& ABytes)
{
    AStream.Clear();
    AStream.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
    AStream.SetPosition(0);
}

} // namespace

// ---- Methods and URLs -----------------------------------------------------------------------------------------------

TEST(HTTPMethods, NamesAndSets)
{
    EXPECT_EQ(StrToHTTPMethod(u"PATCH"), hmPatch);
    EXPECT_EQ(StrToHTTPMethod(u"get"), hmUnknown); // callers upper-case first
    EXPECT_EQ(StrToHTTPMethod(u""), hmUnknown);
    EXPECT_EQ(HTTPMethodToStr(hmOptions), u"OPTIONS");
    EXPECT_EQ(HTTPMethodToStr(hmUnknown), u"");
    EXPECT_EQ(HTTPMethodsToStr({hmPatch, hmGet, hmPost}), u"GET,POST,PATCH");
    EXPECT_EQ(HTTPMethodsToStr({}), u"");
}

TEST(HTTPURLs, SplittingAndJoining)
{
    const String url = u"https://www.example.com:8443/a/b?x=1";
    EXPECT_EQ(ExtractURLProtocol(url), u"https");
    EXPECT_EQ(ExtractURLHost(url), u"www.example.com:8443");
    EXPECT_EQ(ExtractURLHostName(url), u"www.example.com");
    EXPECT_EQ(ExtractURLPath(url), u"/a/b?x=1");
    EXPECT_EQ(ExtractURLProtocol(u"no-scheme/x"), u"no-scheme/x");
    EXPECT_EQ(ExtractURLHost(u"host/x"), u"host");
    EXPECT_EQ(ExtractURLPath(u"http://host"), u"/");
    EXPECT_EQ(ExtractURLHostName(u"http://[::1]:8080/"), u"[::1]");

    EXPECT_EQ(ExtractURLPort(u"h:8080", false), 8080);
    EXPECT_EQ(ExtractURLPort(u"h", true), 443);
    EXPECT_EQ(ExtractURLPort(u"h", false), 80);
    EXPECT_EQ(ExtractURLPort(u"h:x1", false), 80);
    EXPECT_EQ(ExtractURLPort(u"h:99999", true), 443);
    EXPECT_EQ(ExtractURLPort(u"[::1]:81", true), 81);

    EXPECT_EQ(SetURLPort(u"http://h/x", 8080, 443), u"http://h:8080/x");
    EXPECT_EQ(SetURLPort(u"http://h/x", 80, 8443), u"http://h/x");
    EXPECT_EQ(SetURLPort(u"HTTPS://h/x", 80, 8443), u"HTTPS://h:8443/x");
    EXPECT_EQ(SetURLPort(u"https://h/x", 8080, 443), u"https://h/x");
    // A URL that already names a port gets the new one instead of a second one.
    EXPECT_EQ(SetURLPort(u"http://h:81/x", 8080, 443), u"http://h:8080/x");
    EXPECT_EQ(SetURLPort(u"ftp://h/x", 8080, 8443), u"ftp://h/x");

    EXPECT_TRUE(IsHTTPURL(u"http://h"));
    EXPECT_TRUE(IsHTTPURL(u"HTTPS://h"));
    EXPECT_FALSE(IsHTTPURL(u"ftp://h"));
    EXPECT_FALSE(IsHTTPURL(u"httpx://h"));
    EXPECT_FALSE(IsHTTPURL(u"http:/h"));

    EXPECT_TRUE(IsDomainOrSubDomain(u"www.Example.com", u"example.COM"));
    EXPECT_TRUE(IsDomainOrSubDomain(u"example.com", u"example.com"));
    EXPECT_FALSE(IsDomainOrSubDomain(u"example.com", u"www.example.com"));
    EXPECT_FALSE(IsDomainOrSubDomain(u"badexample.com", u"example.com"));
    EXPECT_FALSE(IsDomainOrSubDomain(u"com", u"example.com"));

    String path = u"a/b";
    String component;
    ExtractPathComponent(path, component);
    EXPECT_EQ(component, u"a");
    EXPECT_EQ(path, u"b");
    EXPECT_EQ(ExtractURLFileName(u"/srv/www/index.html"), u"index.html");
    EXPECT_EQ(RemoveControlChars(u"a\tb\r\nc\x1f"), u"abc");
}

TEST(HTTPURLs, Encoding)
{
    struct Case {
        const char16_t* Text;
        const char16_t* URL;
        const char16_t* Component;
    };
    const Case cases[] = {
        {u"a b", u"a%20b", u"a%20b"},
        {u"/x?y=1&z", u"/x?y=1&z", u"%2Fx%3Fy%3D1%26z"},
        {u"\u00e9", u"%C3%A9", u"%C3%A9"},
        {u"!'()*-._~", u"!'()*-._~", u"!'()*-._~"},
        {u"#$+,:;@", u"#$+,:;@", u"%23%24%2B%2C%3A%3B%40"},
        {u"%", u"%25", u"%25"},
        {u"\"<>\\^`{|}", u"%22%3C%3E%5C%5E%60%7B%7C%7D", u"%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {u"\U0001F600", u"%F0%9F%98%80", u"%F0%9F%98%80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeURL(c.Text), c.URL) << StringToUTF8(c.Text);
        EXPECT_EQ(EncodeURLComponent(c.Text), c.Component) << StringToUTF8(c.Text);
        EXPECT_EQ(DecodeURLComponent(StringToUTF8(c.Component)), c.Text);
    }
}

TEST(HTTPURLs, Decoding)
{
    struct Case {
        std::string Input;
        std::optional<std::u16string> Output; // none: fails
    };
    const Case cases[] = {
        {"%41", u"A"},
        {"a+b", u"a+b"}, // "+" stays in URLs
        {"%2b%2B", u"++"},
        {"%C3%A9", u"\u00e9"},
        {"a%26b", u"a&b"},
        {"%00", std::u16string(1, u'\0')},
        {"%C3", u"\ufffd"}, // a broken UTF-8 sequence
        {"", u""},
        {"%", std::nullopt},
        {"a%4", std::nullopt},
        {"%4g", std::nullopt},
        {"%g4", std::nullopt},
        {"%%41", std::nullopt},
        {"%+1", std::nullopt},
        {"%-1", std::nullopt},
        {"% 1", std::nullopt},
        {"%0x", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.Output) {
            EXPECT_EQ(DecodeURL(c.Input), *c.Output) << c.Input;
            EXPECT_EQ(DecodeURLComponent(c.Input), *c.Output) << c.Input;
        } else {
            EXPECT_EQ(MessageOf([&] { DecodeURL(c.Input); }), u"Error decoding URL  - " + UTF8ToString(c.Input))
                << c.Input;
            EXPECT_EQ(MessageOf([&] { DecodeURLComponent(c.Input); }),
                      u"Error decoding URL component  - " + UTF8ToString(c.Input));
        }
    }
}

// ---- Validators -----------------------------------------------------------------------------------------------------

TEST(HTTPValidators, TokensAndValues)
{
    struct TokenCase {
        std::u16string Text;
        bool Valid;
    };
    const TokenCase tokens[] = {
        {u"Content-Type", true},
        {u"X-A_b.c~1!#$%&'*+^`|", true},
        {u"", false},
        {u"Bad Name", false},
        {u"Bad:Name", false},
        {u"Bad\r\nX-Injected", false},
        {u"a(b)", false},
        {u"a\"b", false},
        {u"a/b", false},
        {u"a;b", false},
        {u"a=b", false},
        {u"a\tb", false},
        {std::u16string(u"a\0b", 3), false},
        {u"\u00e9", false},
        {u"a\x7f", false},
    };
    for (const TokenCase& c : tokens) {
        EXPECT_EQ(IsValidHTTPToken(c.Text), c.Valid) << StringToUTF8(c.Text);
        EXPECT_EQ(IsValidHTTPCookieName(c.Text), c.Valid);
    }
    struct ValueCase {
        std::u16string Text;
        bool Valid;
    };
    const ValueCase values[] = {
        {u"", true},
        {u"text/html; charset=utf-8", true},
        {u"a\tb \u00e9", true},
        {u"a\r\nSet-Cookie: x=1", false},
        {u"a\rb", false},
        {u"a\nb", false},
        {std::u16string(u"a\0b", 3), false},
    };
    for (const ValueCase& c : values) {
        EXPECT_EQ(IsValidHTTPHeaderValue(c.Text), c.Valid) << StringToUTF8(c.Text);
        EXPECT_EQ(IsValidHTTPCookieValue(c.Text), c.Valid);
    }

    EXPECT_EQ(MessageOf([] { CheckHTTPHeaderName(u"X\r\nY"); }), u"Invalid HTTP header name: \"X\\u000D\\u000AY\"");
    EXPECT_EQ(MessageOf([] { CheckHTTPHeaderValue(u"X-A", u"secret\nvalue"); }),
              u"Invalid value for the HTTP header \"X-A\"");
    EXPECT_EQ(MessageOf([] { CheckHTTPCookieName(u"a b"); }), u"Invalid HTTP cookie name: \"a b\"");
    EXPECT_EQ(MessageOf([] { CheckHTTPCookieValue(u"sid", u"x\r"); }), u"Invalid value for the HTTP cookie \"sid\"");
    EXPECT_THROW(CheckHTTPHeaderName(u"X\r\nY"), ECVNHTTPHeaderException);
    EXPECT_NO_THROW(CheckHTTPHeaderLine(u"Host: example.com"));
    EXPECT_THROW(CheckHTTPHeaderLine(u"Host : example.com"), ECVNHTTPHeaderException);
    EXPECT_THROW(CheckHTTPHeaderLine(u"no colon"), ECVNHTTPHeaderException);
    EXPECT_THROW(CheckHTTPHeaderLine(std::u16string(u"A: b\0", 5)), ECVNHTTPHeaderException);
}

// ---- Headers --------------------------------------------------------------------------------------------------------

TEST(HTTPHeaders, BlockParsing)
{
    TCVNHTTPHeaders headers;
    headers.SetText(u"Host:  example.com  \r\nX-Long: a\r\n  b\r\n\tc\r\nno colon here\r\n"
                    u"X-Rep: 1\nX-Rep: 2\rEmpty:\r\n");
    ASSERT_EQ(headers.Count(), 5);
    EXPECT_EQ(headers.Lines(0), u"Host: example.com");
    EXPECT_EQ(headers.Lines(1), u"X-Long: a b c");
    EXPECT_EQ(headers.Lines(2), u"X-Rep: 1");
    EXPECT_EQ(headers.Lines(3), u"X-Rep: 2");
    EXPECT_EQ(headers.Lines(4), u"Empty: ");
    EXPECT_EQ(headers.Values(u"x-rep"), u"1");
    EXPECT_EQ(headers.Values(u"HOST"), u"example.com");
    EXPECT_EQ(headers.Values(u"Missing"), u"");
    EXPECT_EQ(headers.Names(1), u"X-Long");
    EXPECT_EQ(headers.ValueFromIndex(1), u"a b c");
    EXPECT_EQ(headers.Text(), u"Host: example.com\r\nX-Long: a b c\r\nX-Rep: 1\r\nX-Rep: 2\r\nEmpty: \r\n");

    // The edge case of the header block: a value continued on a line of two blanks and b.
    headers.SetText(u"X-Long: a\r\n  b\r\nWithout colon\r\n");
    ASSERT_EQ(headers.Count(), 1);
    EXPECT_EQ(headers.Values(u"X-Long"), u"a b");
}

TEST(HTTPHeaders, SetValueReplacesDeletesAndRefusesInjection)
{
    TCVNHTTPHeaders headers;
    headers.SetValue(u"Accept", u"  text/html ");
    headers.SetValue(u"X-Multi", u" one \r\n two ");
    headers.SetValue(u"accept", u"*/*");
    ASSERT_EQ(headers.Count(), 2);
    EXPECT_EQ(headers.Lines(0), u"accept: */*");
    EXPECT_EQ(headers.Lines(1), u"X-Multi: one two");
    headers.SetValue(u"ACCEPT", u"");
    ASSERT_EQ(headers.Count(), 1);
    EXPECT_EQ(headers.Names(0), u"X-Multi");

    // A lone CR or LF, or a NUL, survives the joining of CR LF lines and is refused; so is a name that is no token.
    EXPECT_THROW(headers.SetValue(u"X-A", u"v\nSet-Cookie: a=1"), ECVNHTTPHeaderException);
    EXPECT_THROW(headers.SetValue(u"X-A", u"v\rX: 1"), ECVNHTTPHeaderException);
    EXPECT_THROW(headers.SetValue(u"X-A", std::u16string(u"v\0w", 3)), ECVNHTTPHeaderException);
    EXPECT_THROW(headers.SetValue(u"X-A\r\nX-B", u"v"), ECVNHTTPHeaderException);
    EXPECT_THROW(headers.SetValue(u"", u"v"), ECVNHTTPHeaderException);
    EXPECT_EQ(headers.Count(), 1);

    // Lines that arrive by other roads are checked before they are written.
    headers.Assign(TStringArray{u"Good: 1", u"Bad Name: 2"});
    EXPECT_THROW(headers.CheckHeaders(), ECVNHTTPHeaderException);
    headers.Assign(TStringArray{u"Good: 1", u"Also-Good: \u00e9"});
    EXPECT_NO_THROW(headers.CheckHeaders());
    // Neither a line set since nor a failed check makes such lines pass; a parsed block is checked alike.
    headers.Assign(TStringArray{u"Bad Name: 2"});
    headers.SetValue(u"Good", u"1");
    EXPECT_THROW(headers.CheckHeaders(), ECVNHTTPHeaderException);
    EXPECT_THROW(headers.CheckHeaders(), ECVNHTTPHeaderException);
    TCVNHTTPHeaders copy;
    copy.Assign(headers);
    EXPECT_THROW(copy.CheckHeaders(), ECVNHTTPHeaderException);
    headers.SetText(u"Good: 1\r\nBad Name: 2\r\n");
    EXPECT_THROW(headers.CheckHeaders(), ECVNHTTPHeaderException);
    headers.Clear();
    headers.SetValue(u"Good", u"1");
    EXPECT_NO_THROW(headers.CheckHeaders());
}

TEST(HTTPHeaders, StreamForm)
{
    TCVNHTTPHeaders headers;
    headers.SetValue(u"A", u"b");
    TCVNMemoryStream stream;
    headers.SaveToStream(stream);
    EXPECT_EQ(Bytes(stream), Hex("01 00 00 00 04 00 00 00 41 00 3A 00 20 00 62 00"));

    headers.SetText(u"Host: h\r\nX-\u00e9: \u20ac\r\n");
    stream.Clear();
    headers.SaveToStream(stream);
    stream.SetPosition(0);
    TCVNHTTPContentPartHeaders copy;
    copy.LoadFromStream(stream);
    EXPECT_EQ(copy.Text(), headers.Text());
    EXPECT_EQ(stream.Position(), stream.Size());

    // Truncated forms and counts that cannot fit raise the stream's read failure before allocating.
    Load(stream, Hex("02 00 00 00 01 00 00 00 41 00"));
    EXPECT_THROW(copy.LoadFromStream(stream), Exception);
    Load(stream, Hex("FF FF FF 7F"));
    EXPECT_EQ(MessageOf([&] { copy.LoadFromStream(stream); }),
              u"Stream read failure (Expected: 8589934588 bytes, Read: 0 bytes)");
    Load(stream, Hex("FE FF FF FF"));
    EXPECT_EQ(MessageOf([&] { copy.LoadFromStream(stream); }), u"Invalid item count in stream (-2)");
}

// ---- Path components, parameters, form values -----------------------------------------------------------------------

TEST(HTTPPathComponents, TextAndStreamForm)
{
    struct Case {
        const char16_t* Text;
        TStringArray Components;
    };
    const Case cases[] = {
        {u"/a//b/", {u"a", u"", u"b"}},
        {u"a/b", {u"a", u"b"}},
        {u"", {}},
        {u"/", {}},
        {u"/ x /y", {u"x", u"y"}},
        {u"//", {u""}},
    };
    TCVNHTTPPathComponents components;
    for (const Case& c : cases) {
        components.SetText(c.Text);
        ASSERT_EQ(components.Count(), static_cast<int>(c.Components.size())) << StringToUTF8(c.Text);
        for (int i = 0; i < components.Count(); ++i)
            EXPECT_EQ(components.Components(i), c.Components[static_cast<size_t>(i)]);
    }
    components.SetText(u"a/b");
    EXPECT_EQ(components.Text(), u"/a/b");
    EXPECT_EQ(MessageOf([&] { components.Components(2); }), u"Invalid path component index 2");
    EXPECT_EQ(MessageOf([&] { components.Components(-1); }), u"Invalid path component index -1");

    components.SetText(u"/a/");
    components.Add(u"");
    TCVNMemoryStream stream;
    components.SaveToStream(stream);
    EXPECT_EQ(Bytes(stream), Hex("02 00 00 00 01 00 00 00 61 00 00 00 00 00"));
    stream.SetPosition(0);
    TCVNHTTPPathComponents copy;
    copy.LoadFromStream(stream);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.Text(), u"/a/");
}

TEST(HTTPParameters, TextEncodedTextAndStreamForm)
{
    TCVNHTTPParameters parameters;
    parameters.SetText(u"?x=1&y=2");
    ASSERT_EQ(parameters.Count(), 2);
    EXPECT_EQ(parameters.Values(u"X"), u"1");
    EXPECT_EQ(parameters.Names(1), u"y");
    EXPECT_EQ(parameters.Text(), u"?x=1&y=2");

    parameters.Clear();
    EXPECT_EQ(parameters.Text(), u"");
    parameters.SetValue(u"q", u"a b&c=\u00e9");
    parameters.SetValue(u"flag", u"on");
    EXPECT_EQ(parameters.EncodedText(), u"?q=a%20b%26c%3D%C3%A9&flag=on");
    parameters.SetValue(u"FLAG", u"");
    EXPECT_EQ(parameters.Count(), 1);

    // The raw query is split before it is decoded, so encoded "&" and "=" stay inside their value; "+" stays.
    struct Case {
        const char16_t* Query;
        TStringArray Entries;
    };
    const Case cases[] = {
        {u"?q=a%26b&r=1", {u"q=a&b", u"r=1"}},
        {u"k=%3D%3D&m=x=y", {u"k===", u"m=x=y"}},
        {u"s=1+2&t=%2B", {u"s=1+2", u"t=+"}},
        {u"n%61me=v&&flag&=x", {u"name=v", u"flag=", u"=x"}},
        {u"e=%C3%A9", {u"e=\u00e9"}},
        {u"", {}},
    };
    for (const Case& c : cases) {
        parameters.SetEncodedText(c.Query);
        ASSERT_EQ(parameters.Count(), static_cast<int>(c.Entries.size())) << StringToUTF8(c.Query);
        for (int i = 0; i < parameters.Count(); ++i)
            EXPECT_EQ(parameters.Strings(i), c.Entries[static_cast<size_t>(i)]) << StringToUTF8(c.Query);
    }
    parameters.SetEncodedText(u"q=a%26b%3D");
    EXPECT_EQ(parameters.Values(u"q"), u"a&b=");
    TCVNHTTPParameters again;
    again.SetEncodedText(parameters.EncodedText());
    EXPECT_EQ(again.Values(u"q"), u"a&b=");
    EXPECT_EQ(MessageOf([&] { parameters.SetEncodedText(u"a=%zz"); }), u"Error decoding URL component  - a=%zz");

    parameters.SetText(u"x=1");
    TCVNMemoryStream stream;
    parameters.SaveToStream(stream);
    EXPECT_EQ(Bytes(stream), Hex("01 00 00 00 03 00 00 00 78 00 3D 00 31 00"));
}

TEST(HTTPFormValues, URLEncodedBodies)
{
    struct Case {
        const char* Body;
        TStringArray Entries;
    };
    const Case cases[] = {
        {"a=1&b=x%2By+z", {u"a=1", u"b=x+y z"}},
        {"q=a%26b&c=d", {u"q=a&b", u"c=d"}}, // an encoded "&" stays in its value
        {"k=a%3Db", {u"k=a=b"}},
        {"t=caf%C3%A9&u=caf\xC3\xA9", {u"t=caf\u00e9", u"u=caf\u00e9"}},
        {"first+name=J+Doe", {u"first name=J Doe"}},
        {"empty=&flag", {u"empty=", u"flag="}},
        {" a=1 &&b=2\r\n", {u"a=1", u"b=2"}},
        {"", {}},
    };
    TCVNHTTPFormValues values;
    for (const Case& c : cases) {
        values.SetContent(c.Body);
        ASSERT_EQ(values.Count(), static_cast<int>(c.Entries.size())) << c.Body;
        for (int i = 0; i < values.Count(); ++i)
            EXPECT_EQ(values.Strings(i), c.Entries[static_cast<size_t>(i)]) << c.Body;
    }
    values.SetText(u"a=1&b=x%2By+z&c=\u00e9");
    EXPECT_EQ(values.Values(u"B"), u"x+y z");
    EXPECT_EQ(values.Values(u"c"), u"\u00e9");
    EXPECT_EQ(values.Text(), u"a=1\r\nb=x+y z\r\nc=\u00e9\r\n");

    for (const char* bad : {"a=%", "a=%4", "a=%G1&b=1", "x%=1"})
        EXPECT_EQ(MessageOf([&] { values.SetContent(bad); }),
                  u"Error decoding URL-encoded content - " + UTF8ToString(bad));

    values.SetContent("a=1&b=2");
    TCVNMemoryStream stream;
    values.SaveToStream(stream);
    EXPECT_EQ(Bytes(stream), Hex("02 00 00 00 03 00 00 00 61 00 3D 00 31 00 03 00 00 00 62 00 3D 00 32 00"));
    stream.SetPosition(0);
    TCVNHTTPFormValues copy;
    copy.LoadFromStream(stream);
    EXPECT_EQ(copy.Text(), values.Text());
}

// ---- Cookies --------------------------------------------------------------------------------------------------------

TEST(HTTPCookies, TextForms)
{
    TCVNHTTPCookie cookie(u"sid");
    cookie.SetValue(u"abc");
    EXPECT_EQ(cookie.GetText(), u"sid=abc");
    cookie.SetExpires(784111777);
    cookie.SetMaxAge(60);
    cookie.SetDomain(u"example.com");
    cookie.SetPath(u"/");
    cookie.SetSecure(true);
    cookie.SetHTTPOnly(true);
    EXPECT_EQ(cookie.GetText(),
              u"sid=abc; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Domain=example.com; Path=/; Secure; HttpOnly");

    TCVNHTTPCookie parsed(u"sid");
    parsed.SetText(u" abc ; expires=Sun, 06 Nov 1994 08:49:37 GMT; DOMAIN = example.com ;path=/p; secure; httponly; "
                   u"max-age=120; Other=1");
    EXPECT_EQ(parsed.Value(), u"abc");
    EXPECT_EQ(parsed.Expires(), 784111777);
    EXPECT_EQ(parsed.MaxAge(), 120);
    EXPECT_EQ(parsed.Domain(), u"example.com");
    EXPECT_EQ(parsed.Path(), u"/p");
    EXPECT_TRUE(parsed.Secure());
    EXPECT_TRUE(parsed.HTTPOnly());

    // Without ";" the whole text is the value, untrimmed, and every attribute is reset.
    parsed.SetText(u" v w ");
    EXPECT_EQ(parsed.Value(), u" v w ");
    EXPECT_EQ(parsed.Expires(), 0);
    EXPECT_EQ(parsed.Domain(), u"");
    EXPECT_FALSE(parsed.Secure());

    parsed.SetText(u"v; Expires=yesterday; Max-Age=soon");
    EXPECT_EQ(parsed.Expires(), 0);
    EXPECT_EQ(parsed.MaxAge(), 0);
    parsed.SetText(u"v; Max-Age=99999999999999999999999");
    EXPECT_EQ(parsed.MaxAge(), 0);
    parsed.SetText(u"v; Expires=Sunday, 06-Nov-94 08:49:37 GMT");
    EXPECT_NE(parsed.Expires(), 0);

    // What cannot be written safely is refused, without showing the value.
    TCVNHTTPCookie bad(u"a b");
    EXPECT_EQ(MessageOf([&] { (void)bad.GetText(); }), u"Invalid HTTP cookie name: \"a b\"");
    TCVNHTTPCookie injected(u"sid");
    injected.SetValue(u"x\r\nSet-Cookie: admin=1");
    EXPECT_EQ(MessageOf([&] { (void)injected.GetText(); }), u"Invalid value for the HTTP cookie \"sid\"");
    injected.SetValue(u"x");
    injected.SetPath(u"/\n");
    EXPECT_THROW((void)injected.GetText(), ECVNHTTPHeaderException);
}

TEST(HTTPCookies, ExpiryDefaultsAndMatching)
{
    const int64_t now = NowMilliseconds() / 1000;
    TCVNHTTPCookie cookie(u"c");
    EXPECT_FALSE(cookie.IsExpired());
    cookie.SetExpires(now - 10);
    EXPECT_TRUE(cookie.IsExpired());
    cookie.SetExpires(now + 100);
    EXPECT_FALSE(cookie.IsExpired());
    cookie.SetExpires(0);
    cookie.SetMaxAge(-1);
    EXPECT_TRUE(cookie.IsExpired());
    cookie.SetMaxAge(INT64_MAX); // no overflow: far in the future
    EXPECT_FALSE(cookie.IsExpired());
    cookie.SetMaxAge(INT64_MIN);
    EXPECT_TRUE(cookie.IsExpired());

    TCVNHTTPCookie defaults(u"d");
    defaults.SetPath(u"/keep");
    defaults.SetDefaults(true, false, u"/", u"example.com", 123);
    EXPECT_EQ(defaults.Path(), u"/keep");
    EXPECT_EQ(defaults.Domain(), u"example.com");
    EXPECT_EQ(defaults.Expires(), 123);
    EXPECT_TRUE(defaults.Secure());
    EXPECT_FALSE(defaults.HTTPOnly());

    struct Case {
        const char16_t* Domain;
        const char16_t* Path;
        bool Secure;
        const char16_t* Host;
        const char16_t* RequestPath;
        bool RequestSecure;
        bool Matches;
    };
    const Case cases[] = {
        {u"example.com", u"", false, u"example.com", u"/", false, true},
        {u"example.com", u"", false, u"www.EXAMPLE.com:8080", u"/x?y", false, true},
        {u".example.com", u"/", false, u"a.example.com", u"/", false, true},
        {u"example.com", u"", false, u"evil.com", u"/", false, false},
        {u"example.com", u"", false, u"badexample.com", u"/", false, false},
        {u"www.example.com", u"", false, u"example.com", u"/", false, false},
        {u"", u"", false, u"example.com", u"/", false, false}, // no Domain: the origin is unknown
        {u"example.com", u"", true, u"example.com", u"/", false, false},
        {u"example.com", u"", true, u"example.com", u"/", true, true},
        {u"example.com", u"/app", false, u"example.com", u"/app", false, true},
        {u"example.com", u"/app", false, u"example.com", u"/app/x", false, true},
        {u"example.com", u"/app/", false, u"example.com", u"/app/x", false, true},
        {u"example.com", u"/app", false, u"example.com", u"/application", false, false},
        {u"example.com", u"/app", false, u"example.com", u"/", false, false},
        {u"example.com", u"/app", false, u"example.com", u"/App", false, false},
        {u"example.com", u"", false, u"example.com", u"", false, true},
    };
    for (const Case& c : cases) {
        TCVNHTTPCookie k(u"k");
        k.SetDomain(c.Domain);
        k.SetPath(c.Path);
        k.SetSecure(c.Secure);
        EXPECT_EQ(k.MatchesRequest(c.Host, c.RequestPath, c.RequestSecure), c.Matches)
            << StringToUTF8(c.Domain) << " " << StringToUTF8(c.Path) << " " << StringToUTF8(c.Host) << " "
            << StringToUTF8(c.RequestPath);
    }
}

TEST(HTTPCookies, Collections)
{
    TCVNHTTPCookies cookies;
    EXPECT_EQ(cookies.GetSetCookieText(), u"");
    TCVNHTTPCookie* b = cookies.Add(u"b");
    b->SetValue(u"2");
    cookies.Add(u"a")->SetValue(u"1");
    EXPECT_EQ(cookies.Add(u"b"), b);
    cookies.Add(u"Z")->SetValue(u"3");
    EXPECT_EQ(cookies.GetNames(), (TStringArray{u"Z", u"a", u"b"}));
    EXPECT_EQ(cookies.GetSetCookieText(), u"Set-Cookie: Z=3\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n");

    cookies.SetDefaults(false, true, u"/", u"example.com", 0);
    EXPECT_EQ(cookies.GetCookie(u"a")->GetText(), u"a=1; Domain=example.com; Path=/; HttpOnly");
    cookies.GetCookie(u"a")->SetExpires(1); // long expired
    cookies.Add(u"bad name")->SetDomain(u"example.com");
    EXPECT_EQ(cookies.GetCookieHeaderText(u"www.example.com", u"/x", false), u"Cookie: Z=3; b=2\r\n");
    EXPECT_FALSE(cookies.Exists(u"a")); // the expired cookie was removed on the way
    EXPECT_EQ(cookies.GetCookieHeaderText(u"other.org", u"/", false), u"");

    TCVNHTTPCookies copy;
    copy.Add(u"old");
    copy.Assign(cookies);
    EXPECT_FALSE(copy.Exists(u"old"));
    EXPECT_EQ(copy.GetCookie(u"b")->Domain(), u"example.com");
    EXPECT_EQ(copy.GetCookie(u"b")->CreatedOn(), b->CreatedOn());
    copy.Remove(u"b");
    copy.Remove(u"missing");
    EXPECT_EQ(copy.Count(), 2);
    copy.Merge(cookies);
    EXPECT_EQ(copy.Count(), 3);
}

TEST(HTTPCookies, CookieHeaderParsing)
{
    TCVNHTTPCookies cookies;
    ParseCookieHeader(u" CVNSessionID=ABC123 ; theme=dark;; flag ; =novalue; v=a=b; e=", cookies);
    EXPECT_EQ(cookies.GetNames(), (TStringArray{u"CVNSessionID", u"e", u"flag", u"theme", u"v"}));
    EXPECT_EQ(cookies.GetCookie(u"CVNSessionID")->Value(), u"ABC123");
    EXPECT_EQ(cookies.GetCookie(u"v")->Value(), u"a=b");
    EXPECT_EQ(cookies.GetCookie(u"flag")->Value(), u"");
    ParseCookieHeader(u"", cookies);
    EXPECT_EQ(cookies.Count(), 5);
}

TEST(HTTPCookies, StreamForm)
{
    TCVNHTTPCookies cookies;
    TCVNMemoryStream stream;
    cookies.SaveToStream(stream);
    EXPECT_EQ(Bytes(stream), Hex("00 00 00 00"));

    TCVNHTTPCookie* cookie = cookies.Add(u"n");
    cookie->SetValue(u"v");
    cookie->SetExpires(1);
    cookie->SetMaxAge(2);
    cookie->SetDomain(u"d");
    cookie->SetPath(u"/");
    cookie->SetSecure(true);
    stream.Clear();
    cookies.SaveToStream(stream);
    EXPECT_EQ(Bytes(stream), Hex("01 00 00 00  01 00 00 00 6E 00  01 00 00 00 76 00  01 00 00 00 00 00 00 00  "
                                 "02 00 00 00 00 00 00 00  01 00 00 00 64 00  01 00 00 00 2F 00  01  00"));

    cookies.Add(u"second")->SetHTTPOnly(true);
    stream.Clear();
    cookies.SaveToStream(stream);
    stream.SetPosition(0);
    TCVNHTTPCookies copy;
    copy.Add(u"stale");
    copy.LoadFromStream(stream);
    EXPECT_EQ(copy.GetNames(), (TStringArray{u"n", u"second"}));
    EXPECT_EQ(copy.GetCookie(u"n")->GetText(), cookie->GetText());
    EXPECT_EQ(copy.GetCookie(u"n")->MaxAge(), 2);
    EXPECT_TRUE(copy.GetCookie(u"second")->HTTPOnly());

    // A count larger than the bytes can hold, and a truncated cookie, fail with the stream's read failure.
    Load(stream, Hex("10 00 00 00 01 00 00 00 6E 00"));
    EXPECT_THROW(copy.LoadFromStream(stream), Exception);
    std::string truncated = Bytes(stream);
    stream.Clear();
    cookies.SaveToStream(stream);
    truncated = Bytes(stream).substr(0, 40);
    Load(stream, truncated);
    EXPECT_THROW(copy.LoadFromStream(stream), Exception);
    // A string count that reaches past the end is refused before anything is allocated.
    Load(stream, Hex("01 00 00 00 FF FF FF 7F"));
    EXPECT_THROW(copy.LoadFromStream(stream), Exception);
}

// ---- Content parts --------------------------------------------------------------------------------------------------

TEST(HTTPContentParts, RawContentAndProperties)
{
    TCVNHTTPContentParts parts;
    TCVNHTTPContentPart* text = parts.Add();
    EXPECT_EQ(text->Owner(), &parts);
    text->Headers().SetText(
        u"Content-Type: application/json; charset=UTF-8\r\n"
        u"Content-Disposition: form-data; name=\"args\"; filename=\"a b.json\"\r\n"
        u"Content-Transfer-Encoding: binary\r\n");
    EXPECT_EQ(text->ContentType(), u"application/json");
    EXPECT_EQ(text->ContentCharSet(), u"UTF-8");
    EXPECT_EQ(text->ContentDisposition(), u"form-data");
    EXPECT_EQ(text->ContentName(), u"args");
    EXPECT_EQ(text->ContentFileName(), u"a b.json");
    EXPECT_EQ(text->ContentTransferEncoding(), u"binary");
    text->SetRawContent("{\"k\":\"\xC3\xA9\"}");
    EXPECT_EQ(text->Content(), u"{\"k\":\"\u00e9\"}");

    // The owned content stream reads the raw bytes in place.
    TCVNHTTPContentPart* binary = parts.Add();
    binary->Headers().SetValue(u"Content-Type", u"image/png");
    binary->SetRawContent(std::string("\x89PNG\0\xE9", 6));
    EXPECT_EQ(binary->Content(), String(u"\u2030PNG\0\u00e9", 6));
    ASSERT_NE(binary->ContentStream(), nullptr);
    EXPECT_EQ(binary->ContentStream()->Size(), 6);
    EXPECT_EQ(static_cast<TCVNMemoryStream*>(binary->ContentStream())->Memory(),
              reinterpret_cast<const uint8_t*>(binary->RawContent().data()));
    binary->SetRawContent(std::string(5000, 'x'));
    EXPECT_EQ(binary->ContentStream()->Size(), 5000);
    EXPECT_EQ(binary->ContentStream()->ReadAnsiChars(3), "xxx");

    TCVNMemoryStream target;
    target.WriteAnsiChars("previous content");
    TCVNStreamAdapter adapter(&target);
    binary->SetRawContent("abc");
    binary->SaveToStream(adapter);
    EXPECT_EQ(Bytes(target), "abc");

    parts.Remove(text);
    EXPECT_EQ(parts.Count(), 1);
    parts.Delete(0);
    EXPECT_EQ(parts.Count(), 0);
}

TEST(HTTPContentParts, StreamForm)
{
    TCVNHTTPContentParts parts;
    TCVNHTTPContentPart* part = parts.Add();
    part->Headers().SetValue(u"X", u"y");
    part->SetRawContent("ab");
    TCVNMemoryStream stream;
    parts.SaveToStream(stream);
    EXPECT_EQ(Bytes(stream), Hex("01 00 00 00  01 00 00 00 04 00 00 00 58 00 3A 00 20 00 79 00  02 00 00 00 61 62"));

    TCVNHTTPContentPart* second = parts.Add();
    second->Headers().SetValue(u"Content-Type", u"text/plain");
    second->SetRawContent("\xC3\xA9t\xC3\xA9");
    stream.Clear();
    parts.SaveToStream(stream);
    stream.SetPosition(0);
    TCVNHTTPContentParts copy;
    copy.Add();
    copy.LoadFromStream(stream);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.ContentParts(0)->RawContent(), "ab");
    EXPECT_EQ(copy.ContentParts(1)->Content(), u"\u00e9t\u00e9");
    EXPECT_EQ(copy.ContentParts(1)->ContentStream()->Size(), 5);

    Load(stream, Hex("01 00 00 00 00 00 00 00 05 00 00 00 61 62"));
    EXPECT_EQ(MessageOf([&] { copy.LoadFromStream(stream); }), u"Stream read failure (Expected: 5 bytes, Read: 2 bytes)");
}
