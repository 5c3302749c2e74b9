// The HTTP vocabulary shared by the server and the outgoing clients: methods, URL helpers and URL coding, the header
// and cookie validators, cookies, header lists, path components, parameters, form values and multipart body parts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "platform/stream.h"

// ---- Methods --------------------------------------------------------------------------------------------------------

enum TCVNHTTPMethod { hmUnknown, hmGet, hmHead, hmPost, hmPut, hmDelete, hmOptions, hmPatch };
enum TCVNHTTPResponseType { hrText, hrStream };

// A set of methods.
struct TCVNHTTPMethods {
    uint32_t Bits = 0;

    constexpr TCVNHTTPMethods() = default;
    constexpr TCVNHTTPMethods(std::initializer_list<TCVNHTTPMethod> AMethods)
    {
        for (TCVNHTTPMethod m : AMethods)
            Include(m);
    }
    constexpr void Include(TCVNHTTPMethod AMethod) { Bits |= 1u << AMethod; }
    constexpr void Exclude(TCVNHTTPMethod AMethod) { Bits &= ~(1u << AMethod); }
    constexpr bool Contains(TCVNHTTPMethod AMethod) const { return (Bits & (1u << AMethod)) != 0; }
};

// The member whose name equals the text exactly (callers upper-case first); hmUnknown otherwise.
TCVNHTTPMethod StrToHTTPMethod(std::u16string_view AName);
// "GET", "HEAD", ...; empty for hmUnknown.
String HTTPMethodToStr(TCVNHTTPMethod AMethod);
// The names of the members in enumeration order joined with "," (no blanks).
String HTTPMethodsToStr(TCVNHTTPMethods AMethods);

// ---- URLs -----------------------------------------------------------------------------------------------------------

// The text before the first "://" (the whole URL when there is none).
String ExtractURLProtocol(std::u16string_view AURL);
// Without the scheme and "://", the text before the first "/" (host and port).
String ExtractURLHost(std::u16string_view AURL);
// ExtractURLHost without the colon and port.
String ExtractURLHostName(std::u16string_view AURL);
// 443 when secure, else 80.
int DefaultHTTPPort(bool ASecure);
// The number after the first ":" of a host part; DefaultHTTPPort when there is none or it is not a port number.
int ExtractURLPort(std::u16string_view AHost, bool ASecure);
// Without the scheme and "://", the text from the first "/" (path and query); "/" when there is none.
String ExtractURLPath(std::u16string_view AURL);
// The URL with an explicit port when it differs from the default of its scheme ("http" or "https").
String SetURLPort(std::u16string_view AURL, int APort, int ASecurePort);
// "http://..." or "https://..." (letter case ignored).
bool IsHTTPURL(std::u16string_view AURL);
// The host equals the domain, or is a sub-domain of it (letter case ignored).
bool IsDomainOrSubDomain(std::u16string_view AHost, std::u16string_view ADomain);
// ExtractToken at "/".
void ExtractPathComponent(String& APath, String& AComponent);
// The file-name part of a local path.
String ExtractURLFileName(std::u16string_view APath);
// The text without any character below 32.
String RemoveControlChars(std::u16string_view AText);
// Appends the leading ASCII characters of the text (up to the first of 0x80 or above, or the first AStop) as bytes,
// in one step; the number taken. Header and log text is ASCII nearly always, and goes over without a character-by-
// character append.
size_t AppendASCIIRun(AnsiString& ATarget, std::u16string_view AText, char16_t AStop = 0x80);

// Percent decoding of URL bytes: each "%" and the two hexadecimal digits after it become that byte, everything else
// (including "+") is copied; the bytes are then decoded as UTF-8. A "%" without two hexadecimal digits raises
// "Error decoding URL  - " (DecodeURLComponent: "Error decoding URL component  - ") followed by the input.
String DecodeURL(std::string_view AURL);
String DecodeURLComponent(std::string_view AComponent);
// The UTF-8 bytes of the text, each byte outside the allowed set written as "%" and two upper-case hexadecimal digits.
// EncodeURL keeps the set of encodeURI (letters, digits, ! # $ & ' ( ) * + , - . / : ; = ? @ _ ~); EncodeURLComponent
// the set of encodeURIComponent (letters, digits, ! ' ( ) * - . _ ~).
String EncodeURL(std::u16string_view AText);
String EncodeURLComponent(std::u16string_view AText);
// The percent decoding itself, on bytes: false (ABytes unspecified) for a "%" without two hexadecimal digits. With
// APlusIsBlank every "+" becomes a blank (URL-encoded form content).
bool TryPercentDecode(std::string_view AText, bool APlusIsBlank, std::string& ABytes);

// ---- Validators -----------------------------------------------------------------------------------------------------
// Everything that writes a header line or a cookie to the wire checks it with these first, so that no name or value
// can end a line early and smuggle in another header or a second message.

// Raised for a header or cookie that cannot be written safely.
class ECVNHTTPHeaderException : public Exception {
public:
    using Exception::Exception;
};

// A non-empty token of RFC 7230 (tchar: letters, digits and ! # $ % & ' * + - . ^ _ ` | ~).
bool IsValidHTTPToken(std::u16string_view AText);
// No CR, LF or NUL anywhere in the text.
bool IsValidHTTPHeaderValue(std::u16string_view AText);
// A cookie name is a token; a cookie value (and its Domain and Path) follows the header value rule.
bool IsValidHTTPCookieName(std::u16string_view AName);
bool IsValidHTTPCookieValue(std::u16string_view AValue);
// Raise ECVNHTTPHeaderException: "Invalid HTTP header name: %s", "Invalid value for the HTTP header %s",
// "Invalid HTTP cookie name: %s", "Invalid value for the HTTP cookie %s". Names are shown escaped; values are never
// shown (they may be secrets).
void CheckHTTPHeaderName(std::u16string_view AName);
void CheckHTTPHeaderValue(std::u16string_view AName, std::u16string_view AValue);
void CheckHTTPCookieName(std::u16string_view AName);
void CheckHTTPCookieValue(std::u16string_view AName, std::u16string_view AValue);
// A whole stored header line: a valid name, ":", a valid value.
void CheckHTTPHeaderLine(std::u16string_view ALine);

// ---- Cookies --------------------------------------------------------------------------------------------------------

class TCVNHTTPCookie : public TCVNObject {
public:
    // CreatedOn := now (milliseconds).
    explicit TCVNHTTPCookie(std::u16string_view AName);

    const String& Name() const { return FName; }
    const String& Value() const { return FValue; }
    void SetValue(std::u16string_view AValue) { FValue = AValue; }
    int64_t CreatedOn() const { return FCreatedOn; }
    // Unix seconds, UTC; 0 = none.
    int64_t Expires() const { return FExpires; }
    void SetExpires(int64_t AValue) { FExpires = AValue; }
    // Seconds; 0 = none.
    int64_t MaxAge() const { return FMaxAge; }
    void SetMaxAge(int64_t AValue) { FMaxAge = AValue; }
    const String& Domain() const { return FDomain; }
    void SetDomain(std::u16string_view AValue) { FDomain = AValue; }
    const String& Path() const { return FPath; }
    void SetPath(std::u16string_view AValue) { FPath = AValue; }
    bool Secure() const { return FSecure; }
    void SetSecure(bool AValue) { FSecure = AValue; }
    bool HTTPOnly() const { return FHTTPOnly; }
    void SetHTTPOnly(bool AValue) { FHTTPOnly = AValue; }
    // "Strict", "Lax" or "None"; empty: no SameSite attribute. Written only, never part of the stream form.
    const String& SameSite() const { return FSameSite; }
    void SetSameSite(std::u16string_view AValue) { FSameSite = AValue; }

    // The Set-Cookie text: name=value; Expires=...; Domain=...; Path=...; Secure; HttpOnly; SameSite=... (MaxAge is
    // never written). Raises ECVNHTTPHeaderException when the name is not a token or the value, Domain or Path holds
    // CR, LF or NUL, or SameSite is not a token.
    String GetText() const;
    String Text() const { return GetText(); }
    // Parses a value followed by optional attributes (without the cookie's name).
    void SetText(std::u16string_view AText);
    // Fills only what is unset.
    void SetDefaults(bool ASecure, bool AHTTPOnly, std::u16string_view APath, std::u16string_view ADomain,
                     int64_t AExpires);
    // Past its Expires instant, or past CreatedOn + MaxAge.
    bool IsExpired() const;
    // Whether an outgoing request to the host (a port is ignored), the URL path (a query is ignored) and over TLS or
    // not may carry this cookie: a Secure cookie only over TLS; the host must equal the cookie's Domain (a leading
    // "." ignored) or be a sub-domain of it, and a cookie without a Domain matches no host (a client stamps the host
    // it received a cookie from as its Domain before keeping it); the path must equal the cookie's Path (empty: "/")
    // or lie below it.
    bool MatchesRequest(std::u16string_view AHost, std::u16string_view APath, bool ASecure) const;
    // Copies everything but the name.
    void AssignValues(const TCVNHTTPCookie& ACookie);

    // String Name, String Value, Int64 Expires, Int64 MaxAge, String Domain, String Path, Boolean Secure, Boolean
    // HTTPOnly. The reader starts after the name.
    void LoadFromStream(TCVNStream& AStream);
    void SaveToStream(TCVNStream& AStream) const;

private:
    String FName;
    String FValue;
    int64_t FCreatedOn;
    int64_t FExpires = 0;
    int64_t FMaxAge = 0;
    String FDomain;
    String FPath;
    bool FSecure = false;
    bool FHTTPOnly = false;
    String FSameSite;
};

// Cookies by name (128 buckets), walked in ordinal name order.
class TCVNHTTPCookies : public TCVNObject {
public:
    TCVNHTTPCookies();

    int Count() const { return FTable.Count(); }
    // The existing cookie of that name, or a new one stored under it.
    TCVNHTTPCookie* Add(std::u16string_view AName);
    // The cookie or nil.
    TCVNHTTPCookie* GetCookie(std::u16string_view AName) const { return FTable.GetObject(AName); }
    TCVNHTTPCookie* Cookies(std::u16string_view AName) const { return GetCookie(AName); }
    bool Exists(std::u16string_view AName) const { return FTable.ObjectExists(AName); }
    TStringArray GetNames() const { return FTable.Count() == 0 ? TStringArray() : FTable.GetKeys(); }
    void Remove(std::u16string_view AName);
    // Cleared for every request, while mostly empty: an empty table is not walked.
    void Clear()
    {
        if (FTable.Count() != 0)
            FTable.Clear();
    }
    void Assign(const TCVNHTTPCookies& ACookies);
    void Merge(const TCVNHTTPCookies& ACookies);
    void SetDefaults(bool ASecure, bool AHTTPOnly, std::u16string_view APath, std::u16string_view ADomain,
                     int64_t AExpires);
    // "Set-Cookie: " + text + CR LF for every cookie; raises as TCVNHTTPCookie::GetText does.
    String GetSetCookieText() const;
    // "Cookie: a=1; b=2" + CR LF for an outgoing request; expired cookies are removed on the way, and cookies that
    // could not be written safely are left out. Empty when nothing is sent.
    String GetCookieHeaderText(std::u16string_view AHost, std::u16string_view APath, bool ASecure);

    void LoadFromStream(TCVNStream& AStream);
    void SaveToStream(TCVNStream& AStream) const;

private:
    TCVNObjectHashTable<TCVNHTTPCookie> FTable;
};

// The Cookie header of a request: cut at ";", each piece trimmed and cut at its first "=" into name and value (a
// piece without "=" is a name with an empty value); pieces without a name are skipped.
void ParseCookieHeader(std::u16string_view AText, TCVNHTTPCookies& ACookies);

// ---- Header lists ---------------------------------------------------------------------------------------------------

// One line per header, stored as the name, ":", one blank and the value. Names are looked up without letter case.
class TCVNHTTPHeaders : public TCVNObject {
public:
    TCVNHTTPHeaders() = default;

    int Count() const { return static_cast<int>(FStrings.size()); }
    // All lines, each followed by CR LF.
    virtual String GetText() const;
    // Parses a header block (see the .cpp): lines without ":" are dropped, continuation lines are joined.
    virtual void SetText(std::u16string_view AText);
    String Text() const { return GetText(); }

    // The stored line.
    const String& Lines(int AIndex) const;
    // Trimmed name and value of a line (empty name and value for a line without ":").
    String Names(int AIndex) const;
    String ValueFromIndex(int AIndex) const;
    // The trimmed value of the first line with that name; empty when absent.
    String Values(std::u16string_view AName) const;
    // The same value as a view into the stored line (valid until the headers change): no copy.
    std::u16string_view ValueView(std::u16string_view AName) const;
    int IndexOfName(std::u16string_view AName) const;
    // A non-empty value replaces the first line of that name or is added at the end (a multi-line value becomes one
    // line); an empty value deletes the first line of that name. The name must be a token and the value may not hold
    // CR, LF or NUL after the joining (ECVNHTTPHeaderException).
    void SetValue(std::u16string_view AName, std::u16string_view AValue);
    void Delete(int AIndex);
    void Clear()
    {
        FStrings.clear();
        FChecked = true;
    }
    void Assign(const TCVNHTTPHeaders& AHeaders);
    void Assign(const TStringArray& ALines);
    // Checks every line with CheckHTTPHeaderLine: the writers of a message call it before sending the text. Lines
    // that only SetValue wrote were checked as they were set and are not looked at again.
    void CheckHeaders() const;

    // Int32 N, then N Strings (the stored lines); the reader clears first and adds the lines as they are.
    void LoadFromStream(TCVNStream& AStream);
    void SaveToStream(TCVNStream& AStream) const;

private:
    TStringArray FStrings;
    // Every line passed CheckHTTPHeaderLine (set by SetValue, which checks what it writes, or by CheckHeaders);
    // lines taken as they are (SetText, Assign, LoadFromStream) clear it.
    mutable bool FChecked = true;
};

// The headers of one body part: the same in every respect.
class TCVNHTTPContentPartHeaders : public TCVNHTTPHeaders {
};

// ---- Path components ------------------------------------------------------------------------------------------------

class TCVNHTTPPathComponents : public TCVNObject {
public:
    int Count() const { return static_cast<int>(FStrings.size()); }
    virtual String Delimiter() const { return u"/"; }
    // Every component preceded by "/".
    virtual String GetText() const;
    // Clears; one leading "/" is dropped; then the text is cut at "/", each component trimmed; inner empty components
    // stay and a trailing "/" adds none.
    virtual void SetText(std::u16string_view AText);
    String Text() const { return GetText(); }
    // "Invalid path component index %s" outside 0..Count-1.
    const String& Components(int AIndex) const;
    void Add(std::u16string_view AComponent) { FStrings.emplace_back(AComponent); }
    void Clear() { FStrings.clear(); }
    void Assign(const TCVNHTTPPathComponents& AComponents) { FStrings = AComponents.FStrings; }

    // Int32 N, then N Strings.
    void LoadFromStream(TCVNStream& AStream);
    void SaveToStream(TCVNStream& AStream) const;

private:
    TStringArray FStrings;
};

// ---- Parameters and form values -------------------------------------------------------------------------------------

// Entries "name=value" with "=" as separator; names compare without letter case.
class TCVNHTTPNameValueList : public TCVNObject {
public:
    int Count() const { return static_cast<int>(FStrings.size()); }
    virtual String GetText() const = 0;
    virtual void SetText(std::u16string_view AText) = 0;
    String Text() const { return GetText(); }

    // The stored entry.
    const String& Strings(int AIndex) const;
    // The text before the first "=" (the whole entry when it has none) and the text after it.
    String Names(int AIndex) const;
    String ValueFromIndex(int AIndex) const;
    // The value of the first entry with that name; empty when absent.
    String Values(std::u16string_view AName) const;
    int IndexOfName(std::u16string_view AName) const;
    // A non-empty value replaces the first entry of that name or is added; an empty value removes it.
    void SetValue(std::u16string_view AName, std::u16string_view AValue);
    // SetValue for each pair in order, in time linear in the entries and pairs (a form may hold very many fields).
    void SetValues(const std::vector<std::pair<String, String>>& APairs);
    // Appends an entry (repeated names stay).
    void Add(std::u16string_view AName, std::u16string_view AValue);
    void Clear() { FStrings.clear(); }

    // Int32 N, then N Strings (the stored entries).
    void LoadFromStream(TCVNStream& AStream);
    void SaveToStream(TCVNStream& AStream) const;

protected:
    TStringArray FStrings;
};

// Query parameters.
class TCVNHTTPParameters : public TCVNHTTPNameValueList {
public:
    // "?a=1&b=2"; empty without entries.
    String GetText() const override;
    // Clears; drops a leading "?"; cuts at "&" and appends each trimmed piece as it is (no decoding: for text that
    // is already decoded).
    void SetText(std::u16string_view AText) override;
    // GetText with each value passed through EncodeURLComponent.
    String GetEncodedText() const;
    // The query as it came on the wire: cut at "&" and each piece at its first "=" first, then name and value each
    // decoded with DecodeURLComponent, so "%26" or "%3D" inside a value stays in that value.
    void SetEncodedText(std::u16string_view AText);
    String EncodedText() const { return GetEncodedText(); }
    void Assign(const TCVNHTTPParameters& AParameters) { FStrings = AParameters.FStrings; }
};

// The fields of a URL-encoded or multipart form.
class TCVNHTTPFormValues : public TCVNHTTPNameValueList {
public:
    // The entries, each followed by CR LF.
    String GetText() const override;
    // A URL-encoded body as text: its UTF-8 bytes go to SetContent.
    void SetText(std::u16string_view AText) override;
    // A URL-encoded body: cut at "&" and each piece at its first "=" first, then name and value each decoded as
    // URL-encoded content ("+" is a blank), so "%26" inside a value stays in it. Raises "Error decoding URL-encoded
    // content - " followed by the body for a bad percent sequence.
    void SetContent(std::string_view AContent);
};

// ---- Body parts -----------------------------------------------------------------------------------------------------

// What a part of a multipart body and a MIME part of a composed message have in common: headers, the raw bytes, the
// bytes as text and a content stream. An owned memory content stream reads the raw bytes in place.
class TCVNBodyPart : public TCVNObject {
public:
    ~TCVNBodyPart() override;

    const AnsiString& RawContent() const { return FRawContent; }
    const String& Content() const { return FContent; }
    TCVNStream* ContentStream() const { return FContentStream; }
    bool OwnsContentStream() const { return FOwnsContentStream; }

    // The Content-Type value up to ";", trimmed; its "charset" parameter.
    String ContentType() const;
    String ContentCharSet() const;
    // The Content-Disposition value up to ";", trimmed; its "name" and "filename" parameters.
    String ContentDisposition() const;
    String ContentName() const;
    String ContentFileName() const;
    String ContentTransferEncoding() const;

    // The raw bytes; the text is their UTF-8 decoding when the Content-Type is textual (IsTextContentType), else
    // their Windows-1252 decoding; an owned memory content stream is pointed at the bytes.
    void SetRawContent(std::string_view ABytes);

protected:
    explicit TCVNBodyPart(std::unique_ptr<TCVNHTTPHeaders> AHeaders);

    TCVNHTTPHeaders& BaseHeaders() const { return *FHeaders; }
    // Points an owned memory content stream at the raw bytes (an owned stream of another kind is replaced by one).
    void PointContentStreamAtRawContent();
    // Gives an owned memory content stream that reads the raw bytes in place its own copy of them, so that the raw
    // bytes may change without the stream reading freed memory.
    void DetachContentStream();
    void ReplaceContentStream(TCVNStream* AStream, std::unique_ptr<TCVNStream> AOwned);

    std::unique_ptr<TCVNHTTPHeaders> FHeaders;
    AnsiString FRawContent;
    String FContent;
    TCVNStream* FContentStream = nullptr;
    std::unique_ptr<TCVNStream> FOwnedContentStream;
    bool FOwnsContentStream = true;
};

class TCVNHTTPContentParts;

// One part of a multipart body.
class TCVNHTTPContentPart : public TCVNBodyPart {
public:
    explicit TCVNHTTPContentPart(TCVNHTTPContentParts* AOwner);

    TCVNHTTPContentParts* Owner() const { return FOwner; }
    TCVNHTTPContentPartHeaders& Headers() const { return static_cast<TCVNHTTPContentPartHeaders&>(BaseHeaders()); }

    // AStream's size set to 0, then the raw bytes written to it.
    void SaveToStream(TPlatformStream& AStream) const;
    // One part of the content-parts form: the headers form, then an AnsiString of the raw bytes.
    void ReadFromStream(TCVNStream& AStream);
    void WriteToStream(TCVNStream& AStream) const;

private:
    TCVNHTTPContentParts* FOwner;
};

class TCVNHTTPContentParts : public TCVNObject {
public:
    TCVNHTTPContentParts() : FList(true) {}

    int Count() const { return FList.Count(); }
    TCVNHTTPContentPart* ContentParts(int AIndex) const { return FList.GetObject(AIndex); }
    TCVNHTTPContentPart* Add();
    // Takes a part created for this list.
    TCVNHTTPContentPart* Add(std::unique_ptr<TCVNHTTPContentPart> APart) { return FList.Add(std::move(APart)); }
    void Delete(int AIndex) { FList.Delete(AIndex); }
    void Remove(TCVNHTTPContentPart* APart) { FList.Remove(APart); }
    void Clear() { FList.Clear(); }

    // Int32 N, then N parts (TCVNHTTPContentPart::WriteToStream).
    virtual void LoadFromStream(TCVNStream& AStream);
    virtual void SaveToStream(TCVNStream& AStream) const;

private:
    TCVNObjectList<TCVNHTTPContentPart> FList;
};

// ---- Stream-form helpers --------------------------------------------------------------------------------------------

// Reads an Int32 item count and checks it before anything is allocated for it: a negative count, or one whose items
// (at least AMinItemSize bytes each) cannot fit in the bytes the stream has left, raises the stream's read failure.
int32_t ReadStreamCount(TCVNStream& AStream, int64_t AMinItemSize);
