// Fuzz target: multipart bodies (the boundary is taken from the body's first line, as a real body has it), the
// server's form-data handling, and the stream forms of content parts and MIME parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/cvnexception.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnhttpcommon.h"
#include "net/cvnmime.h"

namespace {

std::string SavedBytes(const TCVNHTTPContentParts& AParts)
{
    TCVNMemoryStream stream;
    AParts.SaveToStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string_view body(reinterpret_cast<const char*>(AData), ASize);

    std::string boundary = "b";
    if (body.substr(0, 2) == "--") {
        const size_t end = body.find("\r\n");
        boundary = std::string(body.substr(2, end == std::string_view::npos ? 0 : end - 2));
    }

    TCVNHTTPContentParts parts;
    TCVNHTTPFormValues values;
    try {
        ParseMultipartRequestContent(u"multipart/form-data; boundary=\"" + UTF8ToString(boundary) + u"\"", body,
                                     parts, values);
    } catch (const Exception&) {
    }
    for (int i = 0; i < parts.Count(); ++i) {
        const TCVNHTTPContentPart* part = parts.ContentParts(i);
        (void)part->ContentFileName();
        (void)part->ContentCharSet();
        if (part->ContentStream()->Size() != static_cast<int64_t>(part->RawContent().size()))
            std::abort();
    }

    // The parts' stream form reads back what it wrote.
    const std::string saved = SavedBytes(parts);
    TCVNMemoryStream stream;
    stream.WriteBuffer(saved.data(), static_cast<int64_t>(saved.size()));
    stream.SetPosition(0);
    TCVNHTTPContentParts copy;
    copy.LoadFromStream(stream);
    if (SavedBytes(copy) != saved)
        std::abort();

    // Outside bytes as stream forms.
    stream.Clear();
    stream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
    stream.SetPosition(0);
    try {
        copy.LoadFromStream(stream);
    } catch (const Exception&) {
    }
    stream.SetPosition(0);
    TCVNMIMEParts mime;
    try {
        mime.LoadFromStream(stream);
        for (int i = 0; i < mime.Count(); ++i) {
            mime.MIMEParts(i)->EncodeBase64();
            mime.MIMEParts(i)->EncodeQuotedPrintable();
        }
    } catch (const Exception&) {
    }
    return 0;
}
