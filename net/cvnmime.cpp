// Content-type tests, media types by extension, URL-encoded and multipart bodies, and the MIME parts of composed
// multipart bodies and mail with their Base64 and quoted-printable transfer encodings.
#include "net/cvnmime.h"

#include <cstring>
#include <functional>
#include <vector>

#include "foundation/cvncrypto.h"
#include "foundation/cvnos.h"
#include "foundation/cvntime.h"

// ---- Content types --------------------------------------------------------------------------------------------------

void SplitContentType(std::u16string_view AContentType, String& AMediaType, String& AParameters)
{
    // Without a semicolon, find gives npos, so substr(0, npos) takes the whole text as the media
    // type and the parameters stay empty.
    const size_t semicolon = AContentType.find(u';');
    AMediaType = TrimText(AContentType.substr(0, semicolon));
    AParameters = semicolon == std::u16string_view::npos ? String() : TrimText(AContentType.substr(semicolon + 1));
}

// Expects a bare media type: "text/html; charset=utf-8" matches no entry, so callers split the
// parameters off with SplitContentType first.
bool IsTextualContentType(std::u16string_view AMediaType)
{
    static constexpr const char16_t* Textual[] = {u"text/plain",      u"text/html",        u"text/xml",
                                                  u"application/xml", u"application/json", u"application/javascript",
                                                  u"application/pdf"};
    for (const char16_t* type : Textual)
        if (SameText(AMediaType, type))
            return true;
    return false;
}

bool IsTextContentType(std::u16string_view AContentType)
{
    // A missing content type counts as text, so a part without the header is encoded as UTF-8 by
    // SetContent.
    if (AContentType.empty())
        return true;
    String mediaType, parameters;
    SplitContentType(AContentType, mediaType, parameters);
    // The parameters must be absent or consist of the UTF-8 charset alone. "text/html" passes,
    // while "text/html; charset=iso-8859-1" fails although its media type is in the list.
    return IsTextualContentType(mediaType) && (parameters.empty() || IsUTF8CharSet(parameters));
}

bool IsUTF8CharSet(std::u16string_view AParameters)
{
    // The whole parameter string is compared, so a further parameter beside the charset makes the
    // test fail.
    return SameText(AParameters, u"charset=utf-8");
}

bool IsURLEncodedContentType(std::u16string_view AContentType)
{
    return SameText(AContentType, u"application/x-www-form-urlencoded");
}

bool IsMultipartContentType(std::u16string_view AContentType)
{
    // Only the nine letters of "multipart" are compared, which lets every subtype through, such as
    // multipart/form-data and multipart/mixed.
    return AContentType.size() >= 9 && SameText(AContentType.substr(0, 9), u"multipart");
}

AnsiString ExtractBoundary(std::u16string_view AContentType)
{
    // An empty result means there is nothing to split. The parsers below rely on this and treat
    // such content as a single body.
    if (!IsMultipartContentType(AContentType))
        return {};
    return StringToUTF8(ExtractHeaderParameter(u"boundary", AContentType));
}

AnsiString GenerateBoundary()
{
    return StringToUTF8(GenerateRandom(15));
}

// Computes the encoded length without building the encoded text. For example, "a", U+00E9 and
// U+20AC count 1 + 2 + 3 = 6 bytes.
int64_t UTF8ByteCount(std::u16string_view AText)
{
    int64_t count = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char16_t c = AText[i];
        if (c < 0x80)
            count += 1;
        else if (c < 0x800)
            count += 2;
        else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 &&
                 AText[i + 1] <= 0xDFFF) {
            // A surrogate pair is two UTF-16 units but one four-byte character. Skipping the low
            // half keeps it from being counted again as a lone surrogate.
            count += 4;
            ++i;
        } else {
            count += 3; // other units, and a lone surrogate written as U+FFFD
        }
    }
    return count;
}

String ContentTypeFromExtension(std::u16string_view AFileName)
{
    struct Entry {
        const char16_t* Extension;
        const char16_t* MediaType;
    };
    static constexpr Entry Types[] = {
        {u"htm", u"text/html"},
        {u"html", u"text/html"},
        {u"css", u"text/css"},
        {u"txt", u"text/plain"},
        {u"bmp", u"image/bmp"},
        {u"gif", u"image/gif"},
        {u"png", u"image/png"},
        {u"jpg", u"image/jpeg"},
        {u"jpeg", u"image/jpeg"},
        {u"tif", u"image/tiff"},
        {u"tiff", u"image/tiff"},
        {u"svg", u"image/svg+xml"},
        {u"js", u"application/javascript"},
        {u"json", u"application/json"},
        {u"zip", u"application/x-zip-compressed"},
        {u"gz", u"application/x-gzip-compressed"},
        {u"pdf", u"application/pdf"},
        {u"aac", u"audio/aac"},
        {u"m4a", u"audio/mp4"},
        {u"mp1", u"audio/mpeg"},
        {u"mp2", u"audio/mpeg"},
        {u"mp3", u"audio/mpeg"},
        {u"oga", u"audio/ogg"},
        {u"wav", u"audio/wav"},
        {u"mpg", u"video/mpeg"},
        {u"mp4", u"video/mp4"},
        {u"ogg", u"video/ogg"},
        {u"ogv", u"video/ogg"},
        {u"mov", u"video/quicktime"},
        {u"qt", u"video/quicktime"},
        {u"wmv", u"video/x-ms-wmv"},
        {u"flv", u"video/x-flv"},
        {u"webm", u"video/webm"},
        {u"ttf", u"application/x-font-truetype"},
        {u"otf", u"application/x-font-opentype"},
        {u"woff", u"application/font-woff"},
        {u"woff2", u"application/font-woff2"},
    };
    // The table holds lower-case extensions without the dot, so "Photo.JPG" is looked up as "jpg".
    // A name without an extension matches no entry and gets the generic binary type.
    const String extension = LowerCase(ReplaceAll(ExtractFileExt(AFileName), u".", u""));
    for (const Entry& entry : Types)
        if (extension == entry.Extension)
            return entry.MediaType;
    return u"application/octet-stream";
}

// ---- Bodies ---------------------------------------------------------------------------------------------------------

String DecodeURLEncodedContent(std::string_view AContent)
{
    std::string bytes;
    // Percent escapes stand for bytes, not characters: "%C3%A9" is one letter in two escapes. All
    // bytes are therefore collected before the UTF-8 conversion.
    if (!TryPercentDecode(AContent, true, bytes))
        throw Exception(u"Error decoding URL-encoded content - " + UTF8ToString(AContent));
    return UTF8ToString(bytes);
}

namespace {

// Knuth-Morris-Pratt search: time linear in the text whatever the pattern (a boundary comes from the client and may be
// long and repetitive), with memchr to skip to the pattern's first byte.
class TByteFinder {
public:
    // Builds the failure table: FFailure[i] is the length of the longest proper prefix of the
    // pattern that also ends at i. For "--a--b" it is 0, 1, 0, 1, 2, 0, so a mismatch after
    // "--a--" resumes with two bytes already matched.
    explicit TByteFinder(std::string_view APattern) : FPattern(APattern), FFailure(APattern.size(), 0)
    {
        size_t k = 0;
        for (size_t i = 1; i < FPattern.size(); ++i) {
            while (k > 0 && FPattern[i] != FPattern[k])
                k = FFailure[k - 1];
            if (FPattern[i] == FPattern[k])
                ++k;
            FFailure[i] = k;
        }
    }

    // The position of the first occurrence at or after AFrom; npos when none.
    size_t Find(std::string_view AText, size_t AFrom) const
    {
        const size_t m = FPattern.size();
        // An empty pattern matches wherever the search starts, provided that lies within the text.
        // Returning here also keeps the loop from indexing an empty pattern.
        if (m == 0)
            return AFrom <= AText.size() ? AFrom : std::string_view::npos;
        size_t j = 0;
        for (size_t i = AFrom; i < AText.size(); ++i) {
            if (j == 0) {
                const void* hit = std::memchr(AText.data() + i, FPattern[0], AText.size() - i);
                if (!hit)
                    return std::string_view::npos;
                // Jumps to the byte memchr found, which is known to equal FPattern[0], so the
                // comparison below raises j to 1.
                i = static_cast<size_t>(static_cast<const char*>(hit) - AText.data());
            }
            // On a mismatch only j falls back; i never moves backwards, which is what keeps the
            // search linear.
            while (j > 0 && AText[i] != FPattern[j])
                j = FFailure[j - 1];
            if (AText[i] == FPattern[j])
                ++j;
            // Here i is the last byte of the match, so with m = 3 and i = 7 the match starts at 5.
            // Returning at once also keeps j below m for the next comparison.
            if (j == m)
                return i + 1 - m;
        }
        return std::string_view::npos;
    }

private:
    // The finder owns a copy because callers pass temporaries: the separator in
    // ParseMultipartLevel is built from a string that dies at the end of its statement.
    std::string FPattern;
    std::vector<size_t> FFailure;
};

using TPartSink = std::function<void(std::unique_ptr<TCVNHTTPContentPart>)>;

// Declared ahead because this function and TakeMultipartPart call each other for nested content.
void ParseMultipartLevel(std::string_view AData, std::string_view ADelimiter, TCVNHTTPContentParts& AOwner,
                         const TPartSink& ASink, int ADepth);

// Builds the part whose text lies between a delimiter line and the next one and hands it to ASink; a nested
// multipart part is replaced by its own parts (and freed, also when they fail to parse).
void TakeMultipartPart(std::string_view AText, TCVNHTTPContentParts& AOwner, const TPartSink& ASink, int ADepth)
{
    auto part = std::make_unique<TCVNHTTPContentPart>(&AOwner);
    if (AText.substr(0, 2) == "\r\n") {
        // No headers: the empty line follows the delimiter line at once.
        part->SetRawContent(AText.substr(2));
    } else {
        const size_t emptyLine = AText.find("\r\n\r\n");
        if (emptyLine == std::string_view::npos) {
            // With no empty line the whole text is taken as headers, and no content is set.
            part->Headers().SetText(UTF8ToString(AText));
        } else {
            part->Headers().SetText(UTF8ToString(AText.substr(0, emptyLine)));
            // The four bytes skipped are the last header's CR LF and the empty line. In "A:
            // b\r\n\r\nxyz" the empty line is found at 4 and the content starts at 8.
            part->SetRawContent(AText.substr(emptyLine + 4));
        }
    }
    const String contentType = part->Headers().Values(u"Content-Type");
    const AnsiString boundary = IsMultipartContentType(contentType) ? ExtractBoundary(contentType) : AnsiString();
    // A multipart part that names no boundary cannot be split, so it is delivered whole like an
    // ordinary part.
    if (boundary.empty()) {
        ASink(std::move(part));
        return;
    }
    // The depth comes from the input, and each level is a recursive call, so the limit bounds
    // stack use. Parts already handed to the sink stay there when this throws.
    if (ADepth >= MaxMultipartNesting)
        throw Exception(u"Multipart content nested too deeply");
    // The same sink receives the inner parts, so the result is one flat list in document order.
    // The local part stays alive until the call returns.
    ParseMultipartLevel(part->RawContent(), "--" + boundary, AOwner, ASink, ADepth + 1);
}

void ParseMultipartLevel(std::string_view AData, std::string_view ADelimiter, TCVNHTTPContentParts& AOwner,
                         const TPartSink& ASink, int ADepth)
{
    if (ADelimiter.size() <= 2)
        return; // "--" and an empty boundary
    // The first delimiter is searched without a leading CR LF because it may stand at the very
    // start of the data. Text in front of it is skipped.
    size_t position = TByteFinder(ADelimiter).Find(AData, 0);
    if (position == std::string_view::npos)
        return;
    // Later delimiters must follow a CR LF, and that CR LF belongs to the delimiter, not to the
    // content before it.
    const TByteFinder separator("\r\n" + std::string(ADelimiter));
    // Traced for "--B\r\n\r\nhi\r\n--B--" with delimiter "--B": position is 0, start 5 and next 9,
    // so the part text is "\r\nhi" and its content "hi". Position becomes 11, and the "--" at 14
    // ends the loop.
    for (;;) {
        const size_t afterDelimiter = position + ADelimiter.size();
        if (AData.substr(afterDelimiter, 2) == "--")
            break; // the closing delimiter
        // The part starts after the delimiter line's CR LF.
        const size_t start = afterDelimiter + 2;
        if (start > AData.size())
            break;
        const size_t next = separator.Find(AData, start);
        if (next == std::string_view::npos)
            break; // a part that no delimiter closes
        TakeMultipartPart(AData.substr(start, next - start), AOwner, ASink, ADepth);
        // The separator begins with CR LF, so two bytes on is the delimiter itself, where the next
        // round expects it.
        position = next + 2;
    }
}

} // namespace

// ADelimiter includes the two leading dashes, unlike the bare boundary that ExtractBoundary
// returns. New parts are appended; AParts is not cleared first.
void ParseMultipartContent(std::string_view AData, std::string_view ADelimiter, TCVNHTTPContentParts& AParts)
{
    ParseMultipartLevel(AData, ADelimiter, AParts,
                        [&AParts](std::unique_ptr<TCVNHTTPContentPart> APart) { AParts.Add(std::move(APart)); }, 0);
}

AnsiString ParseMultipartRequestContent(std::u16string_view AContentType, std::string_view ABody,
                                        TCVNHTTPContentParts& AParts, TCVNHTTPFormValues& AFormValues)
{
    const AnsiString boundary = ExtractBoundary(AContentType);
    // The empty boundary tells the caller that nothing was parsed; neither AParts nor AFormValues
    // has been touched.
    if (boundary.empty())
        return boundary;
    // Form-data fields become form values in part order: a text field's part is dropped, a file's part is kept.
    std::vector<std::pair<String, String>> fields;
    const TPartSink sink = [&](std::unique_ptr<TCVNHTTPContentPart> APart) {
        if (SameText(APart->ContentDisposition(), u"form-data")) {
            const String fileName = APart->ContentFileName();
            if (fileName.empty()) {
                fields.emplace_back(APart->ContentName(), UTF8ToString(APart->RawContent()));
                return;
            }
            // A file field gets its file name as the form value, while the bytes stay in the part
            // that is added below. Parts with another disposition are added without a form value.
            fields.emplace_back(APart->ContentName(), fileName);
        }
        AParts.Add(std::move(APart));
    };
    ParseMultipartLevel(ABody, "--" + boundary, AParts, sink, 0);
    // Set only after the whole body has parsed, so an exception leaves AFormValues as it was,
    // though AParts may already hold some parts.
    AFormValues.SetValues(fields);
    return boundary;
}

// ---- MIME parts -----------------------------------------------------------------------------------------------------

TCVNMIMEPart::TCVNMIMEPart(TCVNMIMEParts* AOwner) : TCVNBodyPart(std::make_unique<TCVNMIMEHeaders>()), FOwner(AOwner)
{
}

// An empty argument leaves the present header unchanged, so this method cannot be used to remove
// one.
void TCVNMIMEPart::SetHeaders(std::u16string_view AContentType, std::u16string_view AContentTransferEncoding,
                              std::u16string_view AContentDisposition)
{
    if (!AContentType.empty())
        Headers().SetValue(u"Content-Type", AContentType);
    if (!AContentTransferEncoding.empty())
        Headers().SetValue(u"Content-Transfer-Encoding", AContentTransferEncoding);
    if (!AContentDisposition.empty())
        Headers().SetValue(u"Content-Disposition", AContentDisposition);
}

// The Content-Type header must be set before this call, because it decides the encoding of the raw
// bytes. Changing the header later does not encode the text again.
void TCVNMIMEPart::SetContent(std::u16string_view AText)
{
    FContent = AText;
    FRawContent = IsTextContentType(Headers().Values(u"Content-Type")) ? StringToUTF8(AText) : StringToAnsi(AText);
    // The raw bytes have just been replaced, so the content stream has to be set up over the new
    // ones.
    PointContentStreamAtRawContent();
}

// The part takes ownership of this stream, whereas the overload taking a plain pointer only
// borrows it.
void TCVNMIMEPart::SetContentStream(std::unique_ptr<TCVNStream> AStream)
{
    FRawContent.clear();
    ReplaceContentStream(nullptr, std::move(AStream));
}

void TCVNMIMEPart::SetContentStream(TCVNStream* AStream)
{
    FRawContent.clear();
    if (FOwnsContentStream && AStream == FContentStream) {
        // The part's own stream handed back: it stays owned rather than being freed under the caller.
        PointContentStreamAtRawContent();
        return;
    }
    ReplaceContentStream(AStream, nullptr);
}

void TCVNMIMEPart::EncodeQuotedPrintable()
{
    // Works from the text in FContent, not from the raw bytes or the stream, so a second call does
    // not encode twice. The encoded form is plain ASCII, which the ANSI conversion leaves intact.
    FRawContent = StringToAnsi(QuotedPrintableEncode(FContent));
    PointContentStreamAtRawContent();
}

// Takes its input from the content stream, unlike EncodeQuotedPrintable, so it also serves binary
// parts. Without a stream the raw content becomes empty.
void TCVNMIMEPart::EncodeBase64()
{
    std::string bytes;
    if (FContentStream) {
        // The stream may be borrowed, so its position is put back both after a successful read and
        // when reading throws.
        const int64_t position = FContentStream->Position();
        FContentStream->SetPosition(0);
        try {
            bytes.resize(static_cast<size_t>(FContentStream->Size()));
            FContentStream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        } catch (...) {
            FContentStream->SetPosition(position);
            throw;
        }
        FContentStream->SetPosition(position);
    }
    // 57 is a multiple of 3, so each full line encodes without padding, and "=" can appear only at
    // the end of the last line.
    static constexpr size_t LineBytes = 57; // 76 Base64 characters
    std::string encoded;
    // Reserves enough to avoid regrowth: 100 bytes give 136 characters plus 2 for one line break,
    // 138 in all.
    encoded.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / LineBytes * 2);
    for (size_t i = 0; i < bytes.size(); i += LineBytes) {
        // Line breaks go between lines only; the encoded text does not end with one.
        if (i > 0)
            encoded += "\r\n";
        encoded += StringToUTF8(Base64EncodeBytes(bytes.data() + i, std::min(LineBytes, bytes.size() - i)));
    }
    // The stream may read the current raw bytes in place: it keeps a copy of its own before they change.
    DetachContentStream();
    FRawContent = std::move(encoded);
}

void TCVNMIMEPart::LoadFromStream(TCVNStream& AStream)
{
    // The headers have to be loaded first, since SetContent reads Content-Type to choose the
    // encoding. The order must also match SaveToStream.
    Headers().LoadFromStream(AStream);
    SetContent(AStream.ReadUTF8String());
}

void TCVNMIMEPart::SaveToStream(TCVNStream& AStream) const
{
    Headers().SaveToStream(AStream);
    // Only the text is stored, not the raw bytes or the content stream. LoadFromStream derives the
    // raw bytes from it again, so an applied transfer encoding is not kept.
    AStream.WriteUTF8String(FContent);
}

TCVNMIMEPart* TCVNMIMEParts::Add()
{
    // The list owns the new part; the returned pointer is for filling it in and must not be
    // deleted by the caller.
    return FList.Add(std::make_unique<TCVNMIMEPart>(this));
}

void TCVNMIMEParts::LoadFromStream(TCVNStream& AStream)
{
    Clear();
    const int32_t count = ReadStreamCount(AStream, 8); // an empty headers form and an empty UTF8String
    // Each part joins the list before it is loaded, so if reading throws, the list keeps the
    // earlier parts and the partly loaded one.
    for (int32_t i = 0; i < count; ++i)
        Add()->LoadFromStream(AStream);
}

void TCVNMIMEParts::SaveToStream(TCVNStream& AStream) const
{
    // The count goes first because LoadFromStream uses it to know how many parts follow.
    AStream.WriteInt32(FList.Count());
    for (const TCVNMIMEPart* part : FList)
        part->SaveToStream(AStream);
}
