// The HTTP vocabulary shared by the server and the outgoing clients: methods, URLs and URL coding, validators,
// cookies, header lists, path components, parameters, form values and multipart body parts with their stream forms.
#include "net/cvnhttpcommon.h"

#include <array>
#include <limits>
#include <optional>
#include <unordered_map>

#include "foundation/cvntime.h"
#include "net/cvnmime.h"

namespace {

// Indexed by the numeric value of TCVNHTTPMethod, so the order here must follow the enumeration
// and MethodCount must follow the array. Slot 0 is a placeholder that the conversions below step
// over.
constexpr const char16_t* MethodNames[] = {u"", u"GET", u"HEAD", u"POST", u"PUT", u"DELETE", u"OPTIONS", u"PATCH"};
constexpr int MethodCount = 8;

// The smallest stream forms of one item, for the count checks.
constexpr int64_t StringFormSize = 4;
// Adds up to 34 bytes and must follow TCVNHTTPCookie::SaveToStream. A figure above the real
// minimum would make ReadStreamCount reject streams that are in order.
constexpr int64_t CookieFormSize = 4 * 4 + 8 * 2 + 2; // four Strings, two Int64s, two Booleans
constexpr int64_t ContentPartFormSize = 4 + 4;        // an empty headers form and an empty AnsiString

// Unix seconds whose HTTP date the calendar can write (years 1 to 9999).
constexpr int64_t MinCookieSeconds = -62135596800;
constexpr int64_t MaxCookieSeconds = 253402300799;

// Takes both letter cases and gives -1 for a character that is no hex digit; TryPercentDecode
// relies on that negative value to detect a broken escape.
int HexValue(char AChar)
{
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0';
    if (AChar >= 'A' && AChar <= 'F')
        return AChar - 'A' + 10;
    if (AChar >= 'a' && AChar <= 'f')
        return AChar - 'a' + 10;
    return -1;
}

using TByteSet = std::array<bool, 256>;

// Letters and digits plus the bytes of AExtra. Bytes from 128 up stay false, so PercentEncode
// escapes each byte of a non-ASCII character.
TByteSet MakeByteSet(std::string_view AExtra)
{
    TByteSet set{};
    for (int c = 'A'; c <= 'Z'; ++c)
        set[static_cast<size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        set[static_cast<size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        set[static_cast<size_t>(c)] = true;
    // The cast matters where char is signed: a byte above 127 would otherwise become a huge index.
    for (char c : AExtra)
        set[static_cast<uint8_t>(c)] = true;
    return set;
}

// Keeps the delimiters of a whole URL ("/", "?", "&", "=") unescaped. "%" is not in the set, so
// text that is already encoded gets encoded again: "%20" becomes "%2520".
const TByteSet& URLChars()
{
    static const TByteSet set = MakeByteSet("!#$&'()*+,-./:;=?@_~");
    return set;
}

// Leaves out "/", "?", "&", "=" and "+", so an encoded value can stand inside a query pair without
// being cut there. The set is built once, on first use.
const TByteSet& URLComponentChars()
{
    static const TByteSet set = MakeByteSet("!'()*-._~");
    return set;
}

// Has no blank, control character, ":", ";" or "=", which is what lets names checked against it be
// written in front of those separators and found again.
const TByteSet& TokenChars()
{
    static const TByteSet set = MakeByteSet("!#$%&'*+-.^_`|~");
    return set;
}

// Works on the UTF-8 bytes, not on the UTF-16 units: "é" is the two bytes C3 A9 and comes out as
// "%C3%A9".
String PercentEncode(std::u16string_view AText, const TByteSet& AAllowed)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    const std::string bytes = StringToUTF8(AText);
    String out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (AAllowed[b]) {
            out.push_back(static_cast<char16_t>(b));
        } else {
            // The high half of the byte comes first: "/" is 0x2F, so b >> 4 gives "2" and b & 15
            // gives "F", together "%2F".
            out.push_back(u'%');
            out.push_back(static_cast<char16_t>(Hex[b >> 4]));
            out.push_back(static_cast<char16_t>(Hex[b & 15]));
        }
    }
    return out;
}

// The escapes are turned into bytes for the whole text before the UTF-8 conversion, because one
// character may be spread over several escapes. On failure the message is followed by the text as
// it came in, undecoded.
String DecodeOrRaise(std::string_view AText, bool APlusIsBlank, std::u16string_view AMessage)
{
    std::string bytes;
    if (!TryPercentDecode(AText, APlusIsBlank, bytes))
        throw Exception(String(AMessage) + UTF8ToString(AText));
    return UTF8ToString(bytes);
}

// The text before the first ":" of a host part, minding an IPv6 literal in brackets; APort gets the rest after ":".
String SplitHostPort(std::u16string_view AHost, String* APort)
{
    size_t colon;
    if (!AHost.empty() && AHost[0] == u'[') {
        // The search for the port's colon starts at the "]", past the colons of the address:
        // "[::1]:8080" gives the host "[::1]", brackets included, and the port "8080". Without a
        // closing bracket the whole text is the host.
        const size_t close = AHost.find(u']');
        colon = close == std::u16string_view::npos ? std::u16string_view::npos : AHost.find(u':', close);
    } else {
        colon = AHost.find(u':');
    }
    // An empty port means either no colon or nothing after it; ExtractURLPort treats both as the
    // default port.
    if (APort)
        *APort = colon == std::u16string_view::npos ? String() : String(AHost.substr(colon + 1));
    return String(AHost.substr(0, colon));
}

// Without "scheme://" when there is one.
std::u16string_view StripScheme(std::u16string_view AURL)
{
    const size_t p = AURL.find(u"://");
    return p == std::u16string_view::npos ? AURL : AURL.substr(p + 3);
}

// The name part (untrimmed) of a stored "name<sep>value" entry; the whole entry when it has no separator.
std::u16string_view EntryName(std::u16string_view AEntry, char16_t ASeparator)
{
    const size_t p = AEntry.find(ASeparator);
    return p == std::u16string_view::npos ? AEntry : AEntry.substr(0, p);
}

// Splits at the first separator only, so "a=b=c" has the value "b=c". An entry without a separator
// and one with nothing after it both give an empty value.
std::u16string_view EntryValue(std::u16string_view AEntry, char16_t ASeparator)
{
    const size_t p = AEntry.find(ASeparator);
    return p == std::u16string_view::npos ? std::u16string_view() : AEntry.substr(p + 1);
}

// A sum can only overflow when both operands have the same sign, so the sign of B alone tells
// which limit to return.
int64_t SaturatingAdd(int64_t A, int64_t B)
{
    int64_t r;
    if (__builtin_add_overflow(A, B, &r))
        return B > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// On overflow neither operand is zero, so comparing the signs gives the sign of the true product
// and with it the limit to return.
int64_t SaturatingMul(int64_t A, int64_t B)
{
    int64_t r;
    if (__builtin_mul_overflow(A, B, &r))
        return (A < 0) != (B < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
}

// C++ division rounds toward zero, which would move times before 1970 forward: -1500 / 1000 is -1,
// and the correction makes it -2. An exact quotient is left as it is.
int64_t FloorDiv(int64_t A, int64_t B)
{
    int64_t q = A / B;
    if ((A % B != 0) && ((A < 0) != (B < 0)))
        --q;
    return q;
}

// Cuts raw bytes at "&" and each piece at its first "=", trims the piece, decodes name and value and appends them.
void AddDecodedPairs(std::string_view AText, bool APlusIsBlank, std::u16string_view AMessage,
                     TCVNHTTPNameValueList& AList)
{
    size_t start = 0;
    // The loop also runs for an empty last piece, which is then dropped. It ends because start
    // becomes AText.size() + 1 after the piece that reaches the end.
    while (start <= AText.size()) {
        size_t end = AText.find('&', start);
        if (end == std::string_view::npos)
            end = AText.size();
        std::string_view piece = AText.substr(start, end - start);
        // Trimming comes before decoding, so a blank written as "%20" at either end survives. The
        // unsigned cast keeps UTF-8 bytes above 127 from counting as negative and being trimmed.
        while (!piece.empty() && static_cast<uint8_t>(piece.front()) <= 32)
            piece.remove_prefix(1);
        while (!piece.empty() && static_cast<uint8_t>(piece.back()) <= 32)
            piece.remove_suffix(1);
        if (!piece.empty()) {
            // The cuts at "&" and "=" are made on the raw text, so escaped ones stay data:
            // "a=x%26y" is one pair with the value "x&y".
            const size_t eq = piece.find('=');
            std::string name, value;
            // Name and value are both decoded before anything is added for this piece. Pairs added
            // for earlier pieces stay in AList when this raises.
            if (!TryPercentDecode(piece.substr(0, eq), APlusIsBlank, name) ||
                (eq != std::string_view::npos && !TryPercentDecode(piece.substr(eq + 1), APlusIsBlank, value)))
                throw Exception(String(AMessage) + UTF8ToString(AText));
            // A piece without "=" is a name with an empty value. Add writes the "=" regardless, so
            // "flag" is stored as "flag=".
            if (eq == std::string_view::npos)
                AList.Add(UTF8ToString(name), String());
            else
                AList.Add(UTF8ToString(name), UTF8ToString(value));
        }
        start = end + 1;
    }
}

// Calls AAction with each piece of the text between the delimiters, in order (ExtractToken's cuts without copying
// the rest each time): "a;;b" gives "a", "" and "b"; an empty text gives no piece, a trailing delimiter no extra one.
template <class F> void ForEachPiece(std::u16string_view AText, char16_t ADelimiter, F AAction)
{
    size_t start = 0;
    while (start < AText.size()) {
        size_t end = AText.find(ADelimiter, start);
        if (end == std::u16string_view::npos)
            end = AText.size();
        AAction(AText.substr(start, end - start));
        start = end + 1;
    }
}

// A rejected name may hold line ends or other control characters, so it is escaped and quoted
// before it goes into an exception message.
String EscapedForMessage(std::u16string_view AText)
{
    return u"\"" + EscapeJSString(AText) + u"\"";
}

} // namespace

// ---- Methods --------------------------------------------------------------------------------------------------------

TCVNHTTPMethod StrToHTTPMethod(std::u16string_view AName)
{
    // The comparison minds the case, as HTTP methods do: "get" is hmUnknown.
    for (int i = 1; i < MethodCount; ++i)
        if (AName == MethodNames[i])
            return static_cast<TCVNHTTPMethod>(i);
    return hmUnknown;
}

String HTTPMethodToStr(TCVNHTTPMethod AMethod)
{
    // The range check guards the array index; a value outside 1 to 7 gives an empty name.
    const int i = static_cast<int>(AMethod);
    return i > 0 && i < MethodCount ? String(MethodNames[i]) : String();
}

// The names come out in the order of the enumeration, whatever order the set was filled in, for
// example "GET,POST".
String HTTPMethodsToStr(TCVNHTTPMethods AMethods)
{
    String out;
    for (int i = 1; i < MethodCount; ++i)
        if (AMethods.Contains(static_cast<TCVNHTTPMethod>(i)))
            AppendDelimited(MethodNames[i], out, u",");
    return out;
}

// ---- URLs -----------------------------------------------------------------------------------------------------------

String ExtractURLProtocol(std::u16string_view AURL)
{
    // Without "://" the whole text comes back, not an empty one, so a caller who needs to know
    // whether there is a scheme must look for "://" itself, as SetURLPort does.
    const size_t p = AURL.find(u"://");
    return String(p == std::u16string_view::npos ? AURL : AURL.substr(0, p));
}

String ExtractURLHost(std::u16string_view AURL)
{
    const std::u16string_view rest = StripScheme(AURL);
    return String(rest.substr(0, rest.find(u'/')));
}

String ExtractURLHostName(std::u16string_view AURL)
{
    return SplitHostPort(ExtractURLHost(AURL), nullptr);
}

int DefaultHTTPPort(bool ASecure)
{
    return ASecure ? 443 : 80;
}

// AHost is a host part such as "host:8080", not a URL: the colon of a scheme would be taken for
// the port's. It does not raise for a bad port but falls back to the default one.
int ExtractURLPort(std::u16string_view AHost, bool ASecure)
{
    String port;
    SplitHostPort(AHost, &port);
    int64_t value = 0;
    bool valid = false;
    try {
        // The first character must be a digit, so a sign or a leading blank is refused before the
        // number is parsed. TryParseInteger can fail by returning false or by raising, and both
        // end in the default port.
        valid = !port.empty() && IsDigitChar(port[0]) && TryParseInteger(port, value);
    } catch (const EConvertError&) {
        valid = false;
    }
    // "host:0" and "host:70000" lie outside the range of TCP ports and give 80 or 443 like a
    // missing port.
    if (!valid || value < 1 || value > 65535)
        return DefaultHTTPPort(ASecure);
    return static_cast<int>(value);
}

// The result starts at the first "/" after the host and keeps a query or fragment that follows. A
// URL that ends with its host gives "/".
String ExtractURLPath(std::u16string_view AURL)
{
    const std::u16string_view rest = StripScheme(AURL);
    const size_t p = rest.find(u'/');
    return p == std::u16string_view::npos ? String(u"/") : String(rest.substr(p));
}

String SetURLPort(std::u16string_view AURL, int APort, int ASecurePort)
{
    const String protocol = ExtractURLProtocol(AURL);
    if (AURL.find(u"://") == std::u16string_view::npos)
        return String(AURL);
    int port;
    if (SameText(protocol, u"http") && APort != 80)
        port = APort;
    else if (SameText(protocol, u"https") && ASecurePort != 443)
        port = ASecurePort;
    else
        return String(AURL);
    // The host name without a port it may already carry, so that the result holds one port only.
    return protocol + u"://" + ExtractURLHostName(AURL) + u":" + IntToStr(port) + ExtractURLPath(AURL);
}

bool IsHTTPURL(std::u16string_view AURL)
{
    if (AURL.size() >= 7 && AURL.substr(4, 3) == u"://" && SameText(AURL.substr(0, 4), u"http"))
        return true;
    return AURL.size() >= 8 && AURL.substr(5, 3) == u"://" && SameText(AURL.substr(0, 5), u"https");
}

// Drops one label at a time from the left: "a.b.example.com" is compared as "b.example.com",
// "example.com" and "com". As only text after a dot is compared, "myexample.com" does not belong
// to "example.com".
bool IsDomainOrSubDomain(std::u16string_view AHost, std::u16string_view ADomain)
{
    if (SameText(AHost, ADomain))
        return true;
    std::u16string_view rest = AHost;
    for (;;) {
        const size_t dot = rest.find(u'.');
        if (dot == std::u16string_view::npos)
            return false;
        rest = rest.substr(dot + 1);
        // Reached for a host that ends with a dot. Stopping here also keeps an empty ADomain from
        // matching such a host.
        if (rest.empty())
            return false;
        if (SameText(rest, ADomain))
            return true;
    }
}

void ExtractPathComponent(String& APath, String& AComponent)
{
    ExtractToken(APath, u"/", AComponent);
}

String ExtractURLFileName(std::u16string_view APath)
{
    return ExtractFileName(APath);
}

// Copies the leading ASCII characters up to AStop and returns how many there were, so the caller
// can go on at that position with the stop character or with text that needs a real conversion. It
// returns 0 when the first character already ends the run.
size_t AppendASCIIRun(AnsiString& ATarget, std::u16string_view AText, char16_t AStop)
{
    size_t count = 0;
    // Below 0x80 one UTF-16 unit is exactly one UTF-8 byte, which is why a plain cast is enough in
    // the copy loop.
    while (count < AText.size() && AText[count] < 0x80 && AText[count] != AStop)
        ++count;
    const size_t at = ATarget.size();
    ATarget.resize(at + count);
    // Taken after the resize, which may move the buffer.
    char* out = ATarget.data() + at;
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<char>(AText[i]);
    return count;
}

// Tabs and line ends are dropped too, not replaced by a blank, so "a\tb" becomes "ab". Character
// 127 stays.
String RemoveControlChars(std::u16string_view AText)
{
    String out;
    out.reserve(AText.size());
    for (char16_t c : AText)
        if (c >= 32)
            out.push_back(c);
    return out;
}

// Produces bytes, not text; the caller decides how to read them. After a false result ABytes holds
// what was decoded up to the broken escape and must not be used.
bool TryPercentDecode(std::string_view AText, bool APlusIsBlank, std::string& ABytes)
{
    ABytes.clear();
    ABytes.reserve(AText.size());
    const size_t length = AText.size();
    for (size_t i = 0; i < length; ++i) {
        const char c = AText[i];
        if (c == '%') {
            // An escape needs three characters counted from the "%", so "%4" at the end fails here
            // before AText[i + 2] is read.
            if (length - i < 3)
                return false;
            const int high = HexValue(AText[i + 1]);
            const int low = HexValue(AText[i + 2]);
            if (high < 0 || low < 0)
                return false;
            // "%C3" gives 12 * 16 + 3 = 195. The two digits are skipped below and the loop itself
            // steps past the "%".
            ABytes.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && APlusIsBlank) {
            // Decoded bytes are not looked at again, so in form content "+" is a blank while "%2B"
            // is a real plus sign.
            ABytes.push_back(' ');
        } else {
            ABytes.push_back(c);
        }
    }
    return true;
}

// A "+" stays a "+". The only difference from DecodeURLComponent is the wording of the exception.
String DecodeURL(std::string_view AURL)
{
    return DecodeOrRaise(AURL, false, u"Error decoding URL  - ");
}

String DecodeURLComponent(std::string_view AComponent)
{
    return DecodeOrRaise(AComponent, false, u"Error decoding URL component  - ");
}

String EncodeURL(std::u16string_view AText)
{
    return PercentEncode(AText, URLChars());
}

String EncodeURLComponent(std::u16string_view AText)
{
    return PercentEncode(AText, URLComponentChars());
}

// ---- Validators -----------------------------------------------------------------------------------------------------

bool IsValidHTTPToken(std::u16string_view AText)
{
    // Needed because the loop would let an empty text pass, and an empty header or cookie name
    // must be refused.
    if (AText.empty())
        return false;
    // The test against 255 has to come before the lookup, as the set has only 256 entries.
    for (char16_t c : AText)
        if (c > 255 || !TokenChars()[c])
            return false;
    return true;
}

// CR or LF would end the header line and let the rest of the value start a new one, so they are
// refused along with the null character. An empty value is valid.
bool IsValidHTTPHeaderValue(std::u16string_view AText)
{
    for (char16_t c : AText)
        if (c == u'\r' || c == u'\n' || c == 0)
            return false;
    return true;
}

bool IsValidHTTPCookieName(std::u16string_view AName)
{
    return IsValidHTTPToken(AName);
}

bool IsValidHTTPCookieValue(std::u16string_view AValue)
{
    return IsValidHTTPHeaderValue(AValue);
}

void CheckHTTPHeaderName(std::u16string_view AName)
{
    if (!IsValidHTTPToken(AName))
        throw ECVNHTTPHeaderException(u"Invalid HTTP header name: %s", {EscapedForMessage(AName)});
}

void CheckHTTPHeaderValue(std::u16string_view AName, std::u16string_view AValue)
{
    if (!IsValidHTTPHeaderValue(AValue))
        throw ECVNHTTPHeaderException(u"Invalid value for the HTTP header %s", {EscapedForMessage(AName)});
}

void CheckHTTPCookieName(std::u16string_view AName)
{
    if (!IsValidHTTPCookieName(AName))
        throw ECVNHTTPHeaderException(u"Invalid HTTP cookie name: %s", {EscapedForMessage(AName)});
}

void CheckHTTPCookieValue(std::u16string_view AName, std::u16string_view AValue)
{
    if (!IsValidHTTPCookieValue(AValue))
        throw ECVNHTTPHeaderException(u"Invalid value for the HTTP cookie %s", {EscapedForMessage(AName)});
}

void CheckHTTPHeaderLine(std::u16string_view ALine)
{
    const size_t colon = ALine.find(u':');
    if (colon == std::u16string_view::npos)
        CheckHTTPHeaderName(ALine);
    // The name is checked untrimmed, so "Host : x" raises because of the blank before the colon,
    // although IndexOfName would find that line as "Host".
    CheckHTTPHeaderName(ALine.substr(0, colon));
    CheckHTTPHeaderValue(ALine.substr(0, colon), ALine.substr(colon + 1));
}

// ---- Stream-form helpers --------------------------------------------------------------------------------------------

int32_t ReadStreamCount(TCVNStream& AStream, int64_t AMinItemSize)
{
    const int32_t count = AStream.ReadInt32();
    if (count < 0)
        throw Exception(u"Invalid item count in stream (%s)", {IntToStr(count)});
    const int64_t available = AStream.KnownAvailableSize();
    // Tests the count against the bytes left before a caller reserves memory for it: 1,000,000
    // strings need at least 4,000,000 bytes, so a stream with 100 left raises at once. The product
    // is made in 64 bits, where it cannot overflow. A negative available size skips the test.
    const int64_t needed = static_cast<int64_t>(count) * AMinItemSize;
    if (available >= 0 && needed > available)
        TCVNStream::RaiseReadFailure(needed, available);
    return count;
}

// ---- Cookies --------------------------------------------------------------------------------------------------------

TCVNHTTPCookie::TCVNHTTPCookie(std::u16string_view AName) : FName(AName), FCreatedOn(NowMilliseconds()) {}

// Checks every text that goes into the header before building it, so an invalid cookie raises and
// yields no partial text. The result has no "Set-Cookie: " and no line end; GetSetCookieText adds
// both.
String TCVNHTTPCookie::GetText() const
{
    CheckHTTPCookieName(FName);
    CheckHTTPCookieValue(FName, FValue);
    CheckHTTPCookieValue(FName, FDomain);
    CheckHTTPCookieValue(FName, FPath);
    // An empty SameSite means the attribute is left out, so only a filled one has to be a token.
    if (!FSameSite.empty() && !IsValidHTTPToken(FSameSite))
        throw ECVNHTTPHeaderException(u"Invalid value for the HTTP cookie %s", {EscapedForMessage(FName)});
    String text = FName + u"=" + FValue;
    if (FExpires != 0) {
        // FExpires is in seconds, with 0 for no expiry date. Clamping first keeps the year within
        // what the date format can write and the multiplication by 1000 within 64 bits.
        const int64_t seconds = std::clamp(FExpires, MinCookieSeconds, MaxCookieSeconds);
        text += u"; Expires=" + FormatHTTPDateMilliseconds(seconds * 1000);
    }
    if (!FDomain.empty())
        text += u"; Domain=" + FDomain;
    if (!FPath.empty())
        text += u"; Path=" + FPath;
    if (FSecure)
        text += u"; Secure";
    if (FHTTPOnly)
        text += u"; HttpOnly";
    if (!FSameSite.empty())
        text += u"; SameSite=" + FSameSite;
    return text;
}

// AText starts with the value; the name is not part of it and FName stays as it is. Attributes may
// come in any order and letter case, unknown ones are skipped, and the last of a repeated
// attribute counts.
void TCVNHTTPCookie::SetText(std::u16string_view AText)
{
    const size_t semicolon = AText.find(u';');
    // All attributes are cleared before parsing, so that none of the earlier text survives when
    // the new text does not mention it.
    FExpires = 0;
    FMaxAge = 0;
    FDomain.clear();
    FPath.clear();
    FSecure = false;
    FHTTPOnly = false;
    FSameSite.clear();
    if (semicolon == std::u16string_view::npos) {
        FValue = AText;
        return;
    }
    FValue = TrimText(AText.substr(0, semicolon));
    ForEachPiece(AText.substr(semicolon + 1), u';', [this](std::u16string_view APiece) {
        const String attribute = TrimText(APiece);
        const size_t eq = attribute.find(u'=');
        // For an attribute without "=", such as "Secure", eq is npos and substr returns the whole
        // text as the name.
        const String name = TrimText(std::u16string_view(attribute).substr(0, eq));
        const String value =
            eq == String::npos ? String() : TrimText(std::u16string_view(attribute).substr(eq + 1));
        if (SameText(name, u"Expires")) {
            // A date that cannot be parsed must not make the whole cookie fail; it leaves 0, the
            // value for no expiry date.
            try {
                FExpires = FloorDiv(DateTimeToMilliseconds(ParseHTTPDate(value)), 1000);
            } catch (const Exception&) {
                FExpires = 0;
            }
        } else if (SameText(name, u"Max-Age")) {
            int64_t maxAge = 0;
            try {
                // Text that is no number may show as a false result or as an EConvertError; both
                // leave 0, which IsExpired reads as no Max-Age.
                if (!TryParseInteger(value, maxAge))
                    maxAge = 0;
            } catch (const EConvertError&) {
                maxAge = 0;
            }
            FMaxAge = maxAge;
        } else if (SameText(name, u"Domain")) {
            FDomain = value;
        } else if (SameText(name, u"Path")) {
            FPath = value;
        } else if (SameText(name, u"SameSite")) {
            FSameSite = value;
        } else if (SameText(name, u"Secure")) {
            // Presence alone counts: a value after "=" is ignored, so "Secure=no" sets the flag as
            // well.
            FSecure = true;
        } else if (SameText(name, u"HttpOnly")) {
            FHTTPOnly = true;
        }
    });
}

// Only fills gaps: what the cookie already has wins, and the two flags can be switched on here but
// not off. An empty path or domain and an AExpires of 0 mean that there is no default.
void TCVNHTTPCookie::SetDefaults(bool ASecure, bool AHTTPOnly, std::u16string_view APath,
                                 std::u16string_view ADomain, int64_t AExpires)
{
    if (AExpires != 0 && FExpires == 0)
        FExpires = AExpires;
    if (!ADomain.empty() && FDomain.empty())
        FDomain = ADomain;
    if (!APath.empty() && FPath.empty())
        FPath = APath;
    if (ASecure && !FSecure)
        FSecure = true;
    if (AHTTPOnly && !FHTTPOnly)
        FHTTPOnly = true;
}

bool TCVNHTTPCookie::IsExpired() const
{
    const int64_t now = NowMilliseconds();
    // Compared in whole seconds, and the named second still counts as valid: with FExpires 1000
    // the cookie holds at 1000999 ms and has expired at 1001000 ms.
    if (FExpires != 0)
        return FExpires < FloorDiv(now, 1000);
    // Max-Age is in seconds and runs from FCreatedOn, which is in milliseconds. The saturating
    // steps keep a huge value in the far future, where plain arithmetic would overflow; a negative
    // one puts the end before the creation.
    if (FMaxAge != 0)
        return SaturatingAdd(FCreatedOn, SaturatingMul(FMaxAge, 1000)) < now;
    return false;
}

// Decides whether a request carries the cookie: security first, then the host, then the path.
// AHost may carry a port and APath a query, as both are cut off here.
bool TCVNHTTPCookie::MatchesRequest(std::u16string_view AHost, std::u16string_view APath, bool ASecure) const
{
    if (FSecure && !ASecure)
        return false;
    std::u16string_view domain = FDomain;
    // ".example.com" and "example.com" mean the same here, as subdomains match in either form.
    if (!domain.empty() && domain[0] == u'.')
        domain.remove_prefix(1);
    // A cookie without a domain matches no request, so whoever collects cookies must give them one
    // first, for example through SetDefaults.
    if (domain.empty())
        return false;
    const String host = SplitHostPort(AHost, nullptr);
    if (host.empty() || !IsDomainOrSubDomain(host, domain))
        return false;
    std::u16string_view path = APath.substr(0, APath.find_first_of(u"?#"));
    if (path.empty())
        path = u"/";
    const std::u16string_view cookiePath = FPath.empty() ? std::u16string_view(u"/") : std::u16string_view(FPath);
    if (path == cookiePath)
        return true;
    // A prefix has to end at a "/" border: the cookie path "/app" covers "/app/x" but not
    // "/apple". The size test keeps path[cookiePath.size()] in range, and back() has a character
    // because an empty cookie path was replaced by "/".
    return path.size() > cookiePath.size() && path.substr(0, cookiePath.size()) == cookiePath &&
           (cookiePath.back() == u'/' || path[cookiePath.size()] == u'/');
}

// Everything but the name is copied, as the name is the key under which the table holds this
// cookie. The creation time comes along so that Max-Age keeps running from the original moment.
void TCVNHTTPCookie::AssignValues(const TCVNHTTPCookie& ACookie)
{
    if (&ACookie == this)
        return;
    FValue = ACookie.FValue;
    FCreatedOn = ACookie.FCreatedOn;
    FExpires = ACookie.FExpires;
    FMaxAge = ACookie.FMaxAge;
    FDomain = ACookie.FDomain;
    FPath = ACookie.FPath;
    FSecure = ACookie.FSecure;
    FHTTPOnly = ACookie.FHTTPOnly;
    FSameSite = ACookie.FSameSite;
}

// Reads no name although SaveToStream writes one first: TCVNHTTPCookies::LoadFromStream has
// already taken it from the stream to create the cookie. The remaining order must mirror
// SaveToStream exactly.
void TCVNHTTPCookie::LoadFromStream(TCVNStream& AStream)
{
    FValue = AStream.ReadString();
    FExpires = AStream.ReadInt64();
    FMaxAge = AStream.ReadInt64();
    FDomain = AStream.ReadString();
    FPath = AStream.ReadString();
    FSecure = AStream.ReadBoolean();
    FHTTPOnly = AStream.ReadBoolean();
}

void TCVNHTTPCookie::SaveToStream(TCVNStream& AStream) const
{
    AStream.WriteString(FName);
    AStream.WriteString(FValue);
    AStream.WriteInt64(FExpires);
    AStream.WriteInt64(FMaxAge);
    AStream.WriteString(FDomain);
    AStream.WriteString(FPath);
    AStream.WriteBoolean(FSecure);
    AStream.WriteBoolean(FHTTPOnly);
}

TCVNHTTPCookies::TCVNHTTPCookies() : FTable(128) {}

// Returns the existing cookie when the name is known, so a repeated name updates it and makes no
// second one. The table keeps the object; the pointer is good until the cookie is removed.
TCVNHTTPCookie* TCVNHTTPCookies::Add(std::u16string_view AName)
{
    if (TCVNHTTPCookie* cookie = FTable.GetObject(AName))
        return cookie;
    auto cookie = std::make_unique<TCVNHTTPCookie>(AName);
    // The unique_ptr gives the cookie up only after the table has taken it, so an exception in
    // SetObject does not leak it.
    FTable.SetObject(AName, cookie.get());
    return cookie.release();
}

void TCVNHTTPCookies::Remove(std::u16string_view AName)
{
    // Setting null hands back the object stored before, which is deleted here. For an unknown name
    // that is null, and deleting null does nothing.
    delete FTable.SetObject(AName, nullptr);
}

void TCVNHTTPCookies::Assign(const TCVNHTTPCookies& ACookies)
{
    // Without this test, assigning a list to itself would clear the source before it is copied.
    if (&ACookies == this)
        return;
    Clear();
    Merge(ACookies);
}

// Cookies of the same name take over the values of ACookies, and the others stay. Values are
// copied into objects of this list, so the two lists share none.
void TCVNHTTPCookies::Merge(const TCVNHTTPCookies& ACookies)
{
    if (&ACookies == this)
        return;
    for (const String& name : ACookies.GetNames())
        Add(name)->AssignValues(*ACookies.GetCookie(name));
}

void TCVNHTTPCookies::SetDefaults(bool ASecure, bool AHTTPOnly, std::u16string_view APath,
                                  std::u16string_view ADomain, int64_t AExpires)
{
    for (TCVNHTTPCookie* cookie : FTable.GetObjects())
        cookie->SetDefaults(ASecure, AHTTPOnly, APath, ADomain, AExpires);
}

// Each cookie gets a header line of its own. One invalid cookie makes the whole call raise,
// through GetText.
String TCVNHTTPCookies::GetSetCookieText() const
{
    String text;
    for (const String& name : GetNames())
        text += u"Set-Cookie: " + GetCookie(name)->GetText() + u"\r\n";
    return text;
}

// Changes the list as a side effect: expired cookies are removed on the way. The result is a
// complete line with its CR LF or an empty text, so a caller can append it to the headers without
// a test.
String TCVNHTTPCookies::GetCookieHeaderText(std::u16string_view AHost, std::u16string_view APath, bool ASecure)
{
    String pairs;
    for (const String& name : GetNames()) {
        const TCVNHTTPCookie* cookie = GetCookie(name);
        if (cookie->IsExpired()) {
            // Removing inside the loop relies on GetNames giving a list of names that Remove does
            // not alter.
            Remove(name);
            continue;
        }
        // A cookie that could not be written correctly is left out here, where GetSetCookieText
        // would raise, so one bad cookie does not stop the request.
        if (!cookie->MatchesRequest(AHost, APath, ASecure) || !IsValidHTTPCookieName(cookie->Name()) ||
            !IsValidHTTPCookieValue(cookie->Value()))
            continue;
        AppendDelimited(cookie->Name() + u"=" + cookie->Value(), pairs, u"; ");
    }
    return pairs.empty() ? String() : u"Cookie: " + pairs + u"\r\n";
}

void TCVNHTTPCookies::LoadFromStream(TCVNStream& AStream)
{
    Clear();
    const int32_t count = ReadStreamCount(AStream, CookieFormSize);
    for (int32_t i = 0; i < count; ++i) {
        // The name is read first because Add needs it to create the cookie, which then reads the
        // rest. If a name occurs twice, the later values replace the earlier ones.
        const String name = AStream.ReadString();
        Add(name)->LoadFromStream(AStream);
    }
}

void TCVNHTTPCookies::SaveToStream(TCVNStream& AStream) const
{
    const TStringArray names = GetNames();
    AStream.WriteInt32(static_cast<int32_t>(names.size()));
    for (const String& name : names)
        GetCookie(name)->SaveToStream(AStream);
}

// Adds to what ACookies already holds, and the last value of a repeated name counts. "a=1; b=2"
// sets two cookies; this header has no attributes, so each piece is a cookie.
void ParseCookieHeader(std::u16string_view AText, TCVNHTTPCookies& ACookies)
{
    ForEachPiece(AText, u';', [&ACookies](std::u16string_view APiece) {
        const String piece = TrimText(APiece);
        const size_t eq = piece.find(u'=');
        const String name = TrimText(std::u16string_view(piece).substr(0, eq));
        // Drops empty pieces, as in "a=1;;b=2", and pieces such as "=x" that have no name.
        if (name.empty())
            return;
        ACookies.Add(name)->SetValue(eq == String::npos ? std::u16string_view()
                                                        : std::u16string_view(piece).substr(eq + 1));
    });
}

// ---- Header lists ---------------------------------------------------------------------------------------------------

namespace {

// One line for a value: " " + the trimmed value, or, for a value of several CR LF-separated lines, " " + each
// trimmed line.
String FormatHeaderValue(std::u16string_view AValue)
{
    if (AValue.find(u"\r\n") == std::u16string_view::npos)
        return u" " + TrimText(AValue);
    String out;
    size_t start = 0;
    for (;;) {
        const size_t end = AValue.find(u"\r\n", start);
        // With no further line end, end is npos and the piece runs to the end of the text. "a\r\n
        // b" becomes " a b". A single CR or LF inside a piece stays and is refused by the check in
        // SetValue.
        out += u" " + TrimText(AValue.substr(start, end == std::u16string_view::npos ? end : end - start));
        if (end == std::u16string_view::npos)
            break;
        start = end + 2;
    }
    return out;
}

} // namespace

String TCVNHTTPHeaders::GetText() const
{
    String text;
    for (const String& line : FStrings) {
        text += line;
        text += u"\r\n";
    }
    return text;
}

// The text is split into lines at CR LF, LF or CR. A line without ":" is dropped; otherwise its value is trimmed and
// stored after one blank, with every following continuation line (starting with a blank or a tab) trimmed and
// appended after one blank. Repeated names stay as separate lines.
void TCVNHTTPHeaders::SetText(std::u16string_view AText)
{
    // One pass over the text (every request's headers come through here): each stored line is built once, in place.
    const size_t length = AText.size();
    // The line that starts at AStart, and where the next one starts.
    const auto nextLine = [AText, length](size_t AStart, size_t& ANext) {
        // CR LF counts as one line end. ANext may lie past the end of the text, so users must
        // compare it with length before reading there.
        size_t end = AStart;
        while (end < length && AText[end] != u'\r' && AText[end] != u'\n')
            ++end;
        ANext = end + 1;
        if (end < length && AText[end] == u'\r' && end + 1 < length && AText[end + 1] == u'\n')
            ++ANext;
        return AText.substr(AStart, end - AStart);
    };
    FStrings.clear();
    FChecked = false;
    size_t start = 0;
    while (start < length) {
        size_t next = 0;
        const std::u16string_view line = nextLine(start, next);
        start = next;
        const size_t colon = line.find(u':');
        if (colon == std::u16string_view::npos)
            continue;
        // The reference stays valid while the continuation lines are appended, because nothing
        // else is added to FStrings until the next header line.
        String& stored = FStrings.emplace_back();
        const std::u16string_view value = TrimTextView(line.substr(colon + 1));
        stored.reserve(colon + 2 + value.size());
        stored.append(line.substr(0, colon));
        stored += u": ";
        stored.append(value);
        // Folded lines are joined here: "X: a" followed by a line "  b" is stored as "X: a b", so
        // each entry is a single line.
        while (start < length && (AText[start] == u' ' || AText[start] == u'\t')) {
            const std::u16string_view continuation = nextLine(start, next);
            start = next;
            stored += u' ';
            stored.append(TrimTextView(continuation));
        }
    }
}

const String& TCVNHTTPHeaders::Lines(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FStrings[static_cast<size_t>(AIndex)];
}

// Gives an empty name for a line without a colon. SetText stores no such line, but Assign and
// LoadFromStream take lines as they come.
String TCVNHTTPHeaders::Names(int AIndex) const
{
    const String& line = Lines(AIndex);
    const size_t colon = line.find(u':');
    return colon == String::npos ? String() : TrimText(std::u16string_view(line).substr(0, colon));
}

String TCVNHTTPHeaders::ValueFromIndex(int AIndex) const
{
    const String& line = Lines(AIndex);
    const size_t colon = line.find(u':');
    return colon == String::npos ? String() : TrimText(std::u16string_view(line).substr(colon + 1));
}

// Finds the first line of that name, ignoring case; Values, ValueView and SetValue therefore see
// only the first of repeated headers.
int TCVNHTTPHeaders::IndexOfName(std::u16string_view AName) const
{
    // Looked up several times per request: the names are trimmed in place, never copied.
    for (size_t i = 0; i < FStrings.size(); ++i) {
        const std::u16string_view line = FStrings[i];
        const size_t colon = line.find(u':');
        if (colon == String::npos)
            continue;
        size_t begin = 0, end = colon;
        while (begin < end && line[begin] < 33)
            ++begin;
        while (end > begin && line[end - 1] < 33)
            --end;
        if (end - begin == AName.size() && SameText(line.substr(begin, end - begin), AName))
            return static_cast<int>(i);
    }
    return -1;
}

// Gives a copy that outlives changes to the list. A missing header and one with an empty value
// look the same; IndexOfName tells them apart.
String TCVNHTTPHeaders::Values(std::u16string_view AName) const
{
    return String(ValueView(AName));
}

// The view points into the stored line and is only good until the headers are changed.
std::u16string_view TCVNHTTPHeaders::ValueView(std::u16string_view AName) const
{
    const int index = IndexOfName(AName);
    if (index < 0)
        return {};
    // Trimmed as ValueFromIndex trims (the line has its colon: IndexOfName found its name before it).
    const std::u16string_view line = FStrings[static_cast<size_t>(index)];
    return TrimTextView(line.substr(line.find(u':') + 1));
}

void TCVNHTTPHeaders::SetValue(std::u16string_view AName, std::u16string_view AValue)
{
    int index = IndexOfName(AName);
    // An empty value removes the first line of that name; further lines with the same name stay.
    // No check of the name is needed, since nothing is written.
    if (AValue.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    // All checks come before the list is touched, so an invalid name or value raises and leaves
    // the headers as they were. FChecked needs no reset, because the new line has passed the same
    // checks as CheckHeaders makes.
    CheckHTTPHeaderName(AName);
    // Set several times per answer: a one-line value goes into the line in place, without a formatted copy.
    String formatted;
    std::u16string_view value;
    if (AValue.find(u"\r\n") == std::u16string_view::npos) {
        size_t begin = 0, end = AValue.size();
        while (begin < end && AValue[begin] < 33)
            ++begin;
        while (end > begin && AValue[end - 1] < 33)
            --end;
        value = AValue.substr(begin, end - begin);
        CheckHTTPHeaderValue(AName, value);
    } else {
        formatted = FormatHeaderValue(AValue);
        CheckHTTPHeaderValue(AName, formatted);
        // FormatHeaderValue starts its text with a blank, which is cut off here because ": " below
        // already brings one.
        value = std::u16string_view(formatted).substr(1);
    }
    if (index < 0) {
        FStrings.emplace_back();
        index = static_cast<int>(FStrings.size() - 1);
    }
    // The line is emptied before it is rebuilt, so AName and AValue must not point into it; a
    // result of ValueView for the same header has to be copied first.
    String& line = FStrings[static_cast<size_t>(index)];
    line.clear();
    line.reserve(AName.size() + 2 + value.size());
    line.append(AName);
    line += u": ";
    line.append(value);
}

void TCVNHTTPHeaders::Delete(int AIndex)
{
    // Called only for its range check, which raises before erase could get an iterator outside the
    // list.
    Lines(AIndex);
    FStrings.erase(FStrings.begin() + AIndex);
}

void TCVNHTTPHeaders::Assign(const TCVNHTTPHeaders& AHeaders)
{
    if (&AHeaders != this) {
        FStrings = AHeaders.FStrings;
        // The flag travels with the lines it describes, so a list that was already checked is not
        // checked again after the copy.
        FChecked = AHeaders.FChecked;
    }
}

void TCVNHTTPHeaders::Assign(const TStringArray& ALines)
{
    FStrings = ALines;
    // The lines are taken over unchecked, so the next CheckHeaders has to look at them.
    FChecked = false;
}

// Remembers a successful pass so that repeated calls cost nothing. When a line raises, FChecked
// stays false and the next call checks again. Code that stores unchecked lines must reset the
// flag.
void TCVNHTTPHeaders::CheckHeaders() const
{
    if (FChecked)
        return;
    for (const String& line : FStrings)
        CheckHTTPHeaderLine(line);
    FChecked = true;
}

void TCVNHTTPHeaders::LoadFromStream(TCVNStream& AStream)
{
    FStrings.clear();
    FChecked = false;
    const int32_t count = ReadStreamCount(AStream, StringFormSize);
    FStrings.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        FStrings.push_back(AStream.ReadString());
}

void TCVNHTTPHeaders::SaveToStream(TCVNStream& AStream) const
{
    AStream.WriteInt32(static_cast<int32_t>(FStrings.size()));
    for (const String& line : FStrings)
        AStream.WriteString(line);
}

// ---- Path components ------------------------------------------------------------------------------------------------

String TCVNHTTPPathComponents::GetText() const
{
    // An empty list gives an empty text, not "/".
    String text;
    for (const String& component : FStrings)
        text += u"/" + component;
    return text;
}

// One leading "/" is dropped, as it would otherwise make an empty first component. "/a//b/" gives
// "a", "" and "b": inner empty components are kept, while the trailing "/" leaves none and is
// missing when GetText puts the path together again.
void TCVNHTTPPathComponents::SetText(std::u16string_view AText)
{
    FStrings.clear();
    std::u16string_view text = AText;
    if (!text.empty() && text[0] == u'/')
        text.remove_prefix(1);
    ForEachPiece(text, u'/', [this](std::u16string_view AComponent) { FStrings.push_back(TrimText(AComponent)); });
}

const String& TCVNHTTPPathComponents::Components(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        throw Exception(u"Invalid path component index " + IntToStr(AIndex));
    return FStrings[static_cast<size_t>(AIndex)];
}

void TCVNHTTPPathComponents::LoadFromStream(TCVNStream& AStream)
{
    FStrings.clear();
    const int32_t count = ReadStreamCount(AStream, StringFormSize);
    FStrings.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        FStrings.push_back(AStream.ReadString());
}

void TCVNHTTPPathComponents::SaveToStream(TCVNStream& AStream) const
{
    AStream.WriteInt32(static_cast<int32_t>(FStrings.size()));
    for (const String& component : FStrings)
        AStream.WriteString(component);
}

// ---- Parameters and form values -------------------------------------------------------------------------------------

const String& TCVNHTTPNameValueList::Strings(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FStrings[static_cast<size_t>(AIndex)];
}

String TCVNHTTPNameValueList::Names(int AIndex) const
{
    return String(EntryName(Strings(AIndex), u'='));
}

String TCVNHTTPNameValueList::ValueFromIndex(int AIndex) const
{
    return String(EntryValue(Strings(AIndex), u'='));
}

// Ignores case and returns the first match, but unlike the header list it does not trim the names.
int TCVNHTTPNameValueList::IndexOfName(std::u16string_view AName) const
{
    for (size_t i = 0; i < FStrings.size(); ++i)
        if (SameText(EntryName(FStrings[i], u'='), AName))
            return static_cast<int>(i);
    return -1;
}

String TCVNHTTPNameValueList::Values(std::u16string_view AName) const
{
    const int index = IndexOfName(AName);
    return index < 0 ? String() : ValueFromIndex(index);
}

// An empty value removes the first entry of that name, so an entry such as "a=" cannot be made
// here; Add can make one. Replacing an entry also takes over the spelling of AName.
void TCVNHTTPNameValueList::SetValue(std::u16string_view AName, std::u16string_view AValue)
{
    const int index = IndexOfName(AName);
    if (AValue.empty()) {
        if (index >= 0)
            FStrings.erase(FStrings.begin() + index);
        return;
    }
    // Built completely before the list is changed, so AName and AValue may point into the list.
    String entry = String(AName) + u"=" + String(AValue);
    if (index >= 0)
        FStrings[static_cast<size_t>(index)] = std::move(entry);
    else
        FStrings.push_back(std::move(entry));
}

// Has the same effect as calling SetValue for each pair in order, without searching the list each
// time. The entries are worked on in a copy, and FStrings is not touched until all pairs are done.
void TCVNHTTPNameValueList::SetValues(const std::vector<std::pair<String, String>>& APairs)
{
    // The entries of each name (folded as SameText folds) are tracked by ascending index, so that "the first entry
    // of that name" is found without a scan.
    std::vector<std::optional<String>> entries(FStrings.begin(), FStrings.end());
    // Holds positions in entries. A removed entry becomes an empty optional and is not erased, so
    // that the positions of the others stay right.
    std::unordered_map<String, std::vector<size_t>> byName;
    for (size_t i = 0; i < entries.size(); ++i)
        byName[UpperCase(EntryName(*entries[i], u'='))].push_back(i);
    for (const auto& [name, value] : APairs) {
        std::vector<size_t>& indexes = byName[UpperCase(name)];
        if (value.empty()) {
            if (!indexes.empty()) {
                // Taking the first index off the list makes the next entry of that name the first
                // one. With "a=1", "b=2", "a=3", the pairs (a, "") and (a, "9") drop "a=1" and
                // turn "a=3" into "a=9", leaving "b=2", "a=9".
                entries[indexes.front()].reset();
                indexes.erase(indexes.begin());
            }
        } else if (!indexes.empty()) {
            entries[indexes.front()] = name + u"=" + value;
        } else {
            // The size before the append is the position the new entry is about to get, so a later
            // pair of the same name finds it.
            indexes.push_back(entries.size());
            entries.emplace_back(name + u"=" + value);
        }
    }
    FStrings.clear();
    for (auto& entry : entries)
        if (entry)
            FStrings.push_back(std::move(*entry));
}

// Appends without looking for the name, so repeated names are kept as separate entries. The "=" is
// written even for an empty value.
void TCVNHTTPNameValueList::Add(std::u16string_view AName, std::u16string_view AValue)
{
    FStrings.push_back(String(AName) + u"=" + String(AValue));
}

void TCVNHTTPNameValueList::LoadFromStream(TCVNStream& AStream)
{
    FStrings.clear();
    const int32_t count = ReadStreamCount(AStream, StringFormSize);
    FStrings.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        FStrings.push_back(AStream.ReadString());
}

void TCVNHTTPNameValueList::SaveToStream(TCVNStream& AStream) const
{
    AStream.WriteInt32(static_cast<int32_t>(FStrings.size()));
    for (const String& entry : FStrings)
        AStream.WriteString(entry);
}

String TCVNHTTPParameters::GetText() const
{
    String text;
    for (size_t i = 0; i < FStrings.size(); ++i) {
        text += i == 0 ? u"?" : u"&";
        text += FStrings[i];
    }
    return text;
}

// Stores the pieces as they are, without decoding; SetEncodedText is the one that decodes. One
// leading "?" and empty pieces are dropped.
void TCVNHTTPParameters::SetText(std::u16string_view AText)
{
    FStrings.clear();
    std::u16string_view text = AText;
    if (!text.empty() && text[0] == u'?')
        text.remove_prefix(1);
    ForEachPiece(text, u'&', [this](std::u16string_view APiece) {
        String piece = TrimText(APiece);
        if (!piece.empty())
            FStrings.push_back(std::move(piece));
    });
}

String TCVNHTTPParameters::GetEncodedText() const
{
    String text;
    for (size_t i = 0; i < FStrings.size(); ++i) {
        text += i == 0 ? u"?" : u"&";
        // Only the text after the first "=" is encoded, so the "=" that divides the entry
        // survives: "q=a&b" becomes "?q=a%26b".
        const size_t eq = FStrings[i].find(u'=');
        if (eq == String::npos) {
            text += FStrings[i];
        } else {
            text += std::u16string_view(FStrings[i]).substr(0, eq + 1);
            text += EncodeURLComponent(std::u16string_view(FStrings[i]).substr(eq + 1));
        }
    }
    return text;
}

void TCVNHTTPParameters::SetEncodedText(std::u16string_view AText)
{
    FStrings.clear();
    std::u16string_view text = AText;
    if (!text.empty() && text[0] == u'?')
        text.remove_prefix(1);
    // Here "+" stays a plus sign, while SetContent of the form values turns it into a blank. The
    // list was cleared above, so after a decoding error it holds the pairs before the bad one.
    AddDecodedPairs(StringToUTF8(text), false, u"Error decoding URL component  - ", *this);
}

String TCVNHTTPFormValues::GetText() const
{
    String text;
    for (const String& entry : FStrings) {
        text += entry;
        text += u"\r\n";
    }
    return text;
}

// Expects URL-encoded pairs joined by "&", while GetText writes decoded entries on lines of their
// own, so the output of GetText is not input for this method.
void TCVNHTTPFormValues::SetText(std::u16string_view AText)
{
    SetContent(StringToUTF8(AText));
}

void TCVNHTTPFormValues::SetContent(std::string_view AContent)
{
    FStrings.clear();
    AddDecodedPairs(AContent, true, u"Error decoding URL-encoded content - ", *this);
}

// ---- Body parts -----------------------------------------------------------------------------------------------------

TCVNBodyPart::TCVNBodyPart(std::unique_ptr<TCVNHTTPHeaders> AHeaders)
    : FHeaders(std::move(AHeaders)), FOwnedContentStream(std::make_unique<TCVNMemoryStream>(1024))
{
    FContentStream = FOwnedContentStream.get();
}

TCVNBodyPart::~TCVNBodyPart() = default;

String TCVNBodyPart::ContentType() const
{
    const String value = FHeaders->Values(u"Content-Type");
    // Cuts off the parameters: "text/html; charset=utf-8" gives "text/html". Without a ";" find
    // returns npos and the whole value is kept.
    return TrimText(std::u16string_view(value).substr(0, value.find(u';')));
}

String TCVNBodyPart::ContentCharSet() const
{
    return ExtractHeaderParameter(u"charset", FHeaders->Values(u"Content-Type"));
}

String TCVNBodyPart::ContentDisposition() const
{
    const String value = FHeaders->Values(u"Content-Disposition");
    return TrimText(std::u16string_view(value).substr(0, value.find(u';')));
}

String TCVNBodyPart::ContentName() const
{
    return ExtractHeaderParameter(u"name", FHeaders->Values(u"Content-Disposition"));
}

String TCVNBodyPart::ContentFileName() const
{
    return ExtractHeaderParameter(u"filename", FHeaders->Values(u"Content-Disposition"));
}

String TCVNBodyPart::ContentTransferEncoding() const
{
    return FHeaders->Values(u"Content-Transfer-Encoding");
}

// The headers must be in place before this call, because Content-Type decides whether the bytes
// are read as UTF-8 or as ANSI text. A later change of that header does not convert FContent
// again.
void TCVNBodyPart::SetRawContent(std::string_view ABytes)
{
    FRawContent.assign(ABytes.data(), ABytes.size());
    FContent = IsTextContentType(FHeaders->Values(u"Content-Type")) ? UTF8ToString(FRawContent)
                                                                     : AnsiToString(FRawContent);
    // Has to follow the assignment, which may have moved the bytes the stream points at.
    PointContentStreamAtRawContent();
}

// With AOwned the part owns the stream and AStream is ignored. Without it the part uses AStream
// but does not own it, so the caller must keep it alive while the part uses it.
void TCVNBodyPart::ReplaceContentStream(TCVNStream* AStream, std::unique_ptr<TCVNStream> AOwned)
{
    // This destroys the stream owned before, so until the last line FContentStream may point at a
    // dead object and must not be used.
    FOwnedContentStream = std::move(AOwned);
    FOwnsContentStream = FOwnedContentStream != nullptr;
    FContentStream = FOwnsContentStream ? FOwnedContentStream.get() : AStream;
}

void TCVNBodyPart::PointContentStreamAtRawContent()
{
    // A stream supplied by the caller is left alone: it is the caller's to fill.
    if (!FOwnsContentStream)
        return;
    auto* stream = dynamic_cast<TCVNMemoryStream*>(FContentStream);
    if (!stream) {
        auto replacement = std::make_unique<TCVNMemoryStream>(1024);
        stream = replacement.get();
        ReplaceContentStream(nullptr, std::move(replacement));
    }
    // The stream works on the bytes of FRawContent itself, so after a change to FRawContent it has
    // to be pointed there again.
    stream->SetMemory(FRawContent.data(), static_cast<int64_t>(FRawContent.size()));
}

// Gives the part's stream its own copy of the bytes, so that it no longer depends on FRawContent.
// Nothing happens for a stream the part does not own, one of another type, or one that already
// owns its memory.
void TCVNBodyPart::DetachContentStream()
{
    if (!FOwnsContentStream)
        return;
    auto* stream = dynamic_cast<TCVNMemoryStream*>(FContentStream);
    if (!stream || stream->OwnsMemory())
        return;
    auto copy = std::make_unique<TCVNMemoryStream>(1024);
    copy->WriteBuffer(stream->Memory(), stream->Size());
    // The position is carried over so that a reader goes on where it was. The copy must be
    // complete before ReplaceContentStream, which destroys the stream it was made from.
    copy->SetPosition(stream->Position());
    ReplaceContentStream(nullptr, std::move(copy));
}

TCVNHTTPContentPart::TCVNHTTPContentPart(TCVNHTTPContentParts* AOwner)
    : TCVNBodyPart(std::make_unique<TCVNHTTPContentPartHeaders>()), FOwner(AOwner)
{
}

void TCVNHTTPContentPart::SaveToStream(TPlatformStream& AStream) const
{
    // Empties the target first, so that nothing of longer earlier content is left behind the new
    // bytes.
    AStream.SetSize(0);
    const auto size = static_cast<int64_t>(FRawContent.size());
    int64_t written = 0;
    while (written < size) {
        // One Write may take fewer bytes than asked: of 100 bytes it may take 60, and the next
        // round offers the other 40. A result of 0 or less raises, as the loop would otherwise
        // never end.
        const int64_t n = AStream.Write(FRawContent.data() + written, size - written);
        if (n <= 0)
            TCVNStream::RaiseWriteFailure(size, written);
        written += n;
    }
}

// The headers come first, both in the stream and here, because SetRawContent looks up Content-Type
// to convert the bytes.
void TCVNHTTPContentPart::ReadFromStream(TCVNStream& AStream)
{
    Headers().LoadFromStream(AStream);
    SetRawContent(AStream.ReadAnsiString());
}

void TCVNHTTPContentPart::WriteToStream(TCVNStream& AStream) const
{
    Headers().SaveToStream(AStream);
    // Only the raw bytes are written; the text form is made from them again by SetRawContent when
    // the part is read.
    AStream.WriteAnsiString(FRawContent);
}

TCVNHTTPContentPart* TCVNHTTPContentParts::Add()
{
    return FList.Add(std::make_unique<TCVNHTTPContentPart>(this));
}

// The earlier parts are gone before the count is read. When a part fails to load, those already
// read stay in the list, followed by the incomplete one.
void TCVNHTTPContentParts::LoadFromStream(TCVNStream& AStream)
{
    Clear();
    const int32_t count = ReadStreamCount(AStream, ContentPartFormSize);
    for (int32_t i = 0; i < count; ++i)
        Add()->ReadFromStream(AStream);
}

void TCVNHTTPContentParts::SaveToStream(TCVNStream& AStream) const
{
    AStream.WriteInt32(FList.Count());
    for (const TCVNHTTPContentPart* part : FList)
        part->WriteToStream(AStream);
}
