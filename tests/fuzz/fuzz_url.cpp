// Fuzz target: URL and query decoding and encoding, form bodies, path components and header blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"
#include "net/cvnhttpcommon.h"
#include "net/cvnmime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string_view bytes(reinterpret_cast<const char*>(AData), ASize);
    const String text = UTF8ToString(bytes);

    try {
        (void)DecodeURL(bytes);
    } catch (const Exception&) {
    }
    try {
        (void)DecodeURLEncodedContent(bytes);
    } catch (const Exception&) {
    }
    TCVNHTTPFormValues form;
    try {
        form.SetContent(bytes);
    } catch (const Exception&) {
    }
    (void)form.GetText();
    TCVNHTTPParameters parameters;
    try {
        parameters.SetEncodedText(text);
    } catch (const Exception&) {
    }
    parameters.SetText(text);
    (void)parameters.GetEncodedText();

    // Encoding and decoding are inverse for any text (UTF8ToString leaves no lone surrogates).
    if (DecodeURLComponent(StringToUTF8(EncodeURLComponent(text))) != text)
        std::abort();
    if (DecodeURL(StringToUTF8(EncodeURL(text))) != text)
        std::abort();
    // A value survives the encoded query whatever it holds ("&", "=", "%", "+").
    if (!text.empty()) {
        TCVNHTTPParameters query;
        query.SetValue(u"k", text);
        query.SetValue(u"z", u"1");
        TCVNHTTPParameters back;
        back.SetEncodedText(query.GetEncodedText());
        if (back.Count() != 2 || back.Values(u"k") != text || back.Values(u"z") != u"1")
            std::abort();
    }

    TCVNHTTPPathComponents components;
    components.SetText(text);
    (void)components.GetText();

    // A parsed header block never keeps a line break inside a line.
    TCVNHTTPHeaders headers;
    headers.SetText(text);
    for (int i = 0; i < headers.Count(); ++i)
        if (headers.Lines(i).find_first_of(u"\r\n") != String::npos)
            std::abort();
    try {
        headers.CheckHeaders();
    } catch (const ECVNHTTPHeaderException&) {
    }
    TCVNHTTPHeaders set;
    try {
        set.SetValue(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
    } catch (const ECVNHTTPHeaderException&) {
    }
    set.CheckHeaders(); // what SetValue accepted can be written

    (void)ExtractURLHost(text);
    (void)ExtractURLPath(text);
    (void)ExtractURLPort(ExtractURLHost(text), true);
    (void)SetURLPort(text, 8080, 8443);
    (void)IsDomainOrSubDomain(text, text.substr(text.size() / 2));
    return 0;
}
