// Body handling shared by the HTTP server and the outgoing clients: content-type tests, media types by extension,
// URL-encoded and multipart bodies, and the MIME parts with which multipart bodies and mail are composed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/cvnlists.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnhttpcommon.h"

// ---- Content types --------------------------------------------------------------------------------------------------
// A content type here is a whole Content-Type header value.

// The media type is the trimmed text before the first ";" (the whole value when there is none); the parameters are
// the trimmed rest after it.
void SplitContentType(std::u16string_view AContentType, String& AMediaType, String& AParameters);
// One of the media types whose bodies are text (letter case ignored): text/plain, text/html, text/xml,
// application/xml, application/json, application/javascript, application/pdf.
bool IsTextualContentType(std::u16string_view AMediaType);
// True for an empty content type; otherwise a textual media type with no parameters or exactly "charset=utf-8".
bool IsTextContentType(std::u16string_view AContentType);
// The parameters equal "charset=utf-8" (letter case ignored).
bool IsUTF8CharSet(std::u16string_view AParameters);
// The whole value equals "application/x-www-form-urlencoded" (letter case ignored; with parameters it does not).
bool IsURLEncodedContentType(std::u16string_view AContentType);
// Starts with "multipart" (letter case ignored).
bool IsMultipartContentType(std::u16string_view AContentType);
// The "boundary" parameter of a multipart type, exactly as written (UTF-8 bytes); empty otherwise.
AnsiString ExtractBoundary(std::u16string_view AContentType);
// 30 random upper-case hexadecimal characters.
AnsiString GenerateBoundary();
// The number of bytes of the text's UTF-8 form.
int64_t UTF8ByteCount(std::u16string_view AText);
// The media type of a file by its extension; "application/octet-stream" for any other or none.
String ContentTypeFromExtension(std::u16string_view AFileName);

// ---- Bodies ---------------------------------------------------------------------------------------------------------

// Every "+" becomes a blank, every "%" and two hexadecimal digits the byte they give, and the bytes are decoded as
// UTF-8. A "%" without two hexadecimal digits raises "Error decoding URL-encoded content - " followed by the input.
// (Form bodies are cut into fields before they are decoded: TCVNHTTPFormValues::SetContent.)
String DecodeURLEncodedContent(std::string_view AContent);

// Nested multipart parts deeper than this are refused ("Multipart content nested too deeply").
constexpr int MaxMultipartNesting = 8;

// Splits a multipart body at ADelimiter ("--" + the boundary, compared byte for byte) and appends its parts to
// AParts. A preamble before the first delimiter is skipped and parsing ends at the closing delimiter; a part that is
// not followed by a delimiter (a truncated body) is dropped. Each part's text up to its first empty line is its
// headers (UTF-8), the rest its raw bytes; a part without an empty line has headers only. A part that is itself
// multipart with a boundary is replaced by its own parts. A body without the delimiter, or an empty boundary, gives
// no parts.
void ParseMultipartContent(std::string_view AData, std::string_view ADelimiter, TCVNHTTPContentParts& AParts);

// The server's handling of a multipart request body: when the content type carries a boundary, the body is parsed
// into AParts; then each "form-data" part becomes a form value: without a file name the field's UTF-8 text (the
// part is deleted), with one the file name (the part stays, with its bytes in memory, for the handler). The file name
// is only ever a value: it is never used as a path. Returns the boundary (empty when there is none).
AnsiString ParseMultipartRequestContent(std::u16string_view AContentType, std::string_view ABody,
                                        TCVNHTTPContentParts& AParts, TCVNHTTPFormValues& AFormValues);

// ---- MIME parts -----------------------------------------------------------------------------------------------------

// The headers of a MIME part: the same in every respect as TCVNHTTPHeaders.
class TCVNMIMEHeaders : public TCVNHTTPHeaders {
};

class TCVNMIMEParts;

class TCVNMIMEPart : public TCVNBodyPart {
public:
    explicit TCVNMIMEPart(TCVNMIMEParts* AOwner);

    TCVNMIMEParts* Owner() const { return FOwner; }
    TCVNMIMEHeaders& Headers() const { return static_cast<TCVNMIMEHeaders&>(BaseHeaders()); }

    // Sets "Content-Type", "Content-Transfer-Encoding" and "Content-Disposition", each only when given.
    void SetHeaders(std::u16string_view AContentType, std::u16string_view AContentTransferEncoding,
                    std::u16string_view AContentDisposition);
    // The text; the raw bytes are its UTF-8 form when the part's Content-Type is textual, else its Windows-1252
    // form; an owned memory content stream is pointed at them.
    void SetContent(std::u16string_view AText);
    // Frees the owned stream, clears the raw bytes and takes the given stream: owned, or borrowed (nil allowed).
    void SetContentStream(std::unique_ptr<TCVNStream> AStream);
    void SetContentStream(TCVNStream* AStream);
    // Raw bytes := the quoted-printable form of the text (lines of at most 76 characters); an owned memory content
    // stream is pointed at them.
    void EncodeQuotedPrintable();
    // Raw bytes := the Base64 form of the whole content stream (its position is kept), in lines of 76 characters
    // separated by CR LF with no line break after the last. The content stream keeps its bytes.
    void EncodeBase64();

    // One part of the MIME parts form: the headers form, then a UTF8String of the text.
    void LoadFromStream(TCVNStream& AStream);
    void SaveToStream(TCVNStream& AStream) const;

private:
    TCVNMIMEParts* FOwner;
};

class TCVNMIMEParts : public TCVNObject {
public:
    TCVNMIMEParts() : FList(true) {}

    int Count() const { return FList.Count(); }
    TCVNMIMEPart* MIMEParts(int AIndex) const { return FList.GetObject(AIndex); }
    TCVNMIMEPart* Add();
    void Delete(int AIndex) { FList.Delete(AIndex); }
    void Clear() { FList.Clear(); }

    // Int32 N, then N parts; the reader clears first.
    virtual void LoadFromStream(TCVNStream& AStream);
    virtual void SaveToStream(TCVNStream& AStream) const;

private:
    TCVNObjectList<TCVNMIMEPart> FList;
};
