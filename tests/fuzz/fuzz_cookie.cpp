// Fuzz target: the Cookie header parser, Set-Cookie attribute parsing and writing, and the cookies' stream form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/cvnexception.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnhttpcommon.h"

namespace {

std::string SavedBytes(const TCVNHTTPCookies& ACookies)
{
    TCVNMemoryStream stream;
    ACookies.SaveToStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string_view bytes(reinterpret_cast<const char*>(AData), ASize);
    const String text = UTF8ToString(bytes);

    TCVNHTTPCookies cookies;
    ParseCookieHeader(text, cookies);
    for (const String& name : cookies.GetNames()) {
        TCVNHTTPCookie* cookie = cookies.GetCookie(name);
        if (!cookie)
            std::abort();
        cookie->SetText(text);
        (void)cookie->IsExpired();
        (void)cookie->MatchesRequest(u"www.example.com:8080", u"/a/b?c", true);
    }
    // Whatever is written is whole lines "Set-Cookie: ..." with no other line break or NUL in them.
    try {
        const String setCookie = cookies.GetSetCookieText();
        size_t start = 0;
        while (start < setCookie.size()) {
            const size_t end = setCookie.find(u"\r\n", start);
            if (end == String::npos || setCookie.compare(start, 12, u"Set-Cookie: ") != 0)
                std::abort();
            if (setCookie.substr(start, end - start).find_first_of(String(u"\r\n\0", 3)) != String::npos)
                std::abort();
            start = end + 2;
        }
    } catch (const ECVNHTTPHeaderException&) {
    }
    const String header = cookies.GetCookieHeaderText(u"example.com", u"/", true);
    if (!header.empty() && header.find_first_of(String(u"\r\n\0", 3)) != header.size() - 2)
        std::abort();

    // The stream form reads back what it wrote.
    const std::string saved = SavedBytes(cookies);
    TCVNMemoryStream stream;
    stream.WriteBuffer(saved.data(), static_cast<int64_t>(saved.size()));
    stream.SetPosition(0);
    TCVNHTTPCookies copy;
    copy.LoadFromStream(stream);
    if (SavedBytes(copy) != saved)
        std::abort();

    // Outside bytes as a stream form: counts and lengths are checked.
    stream.Clear();
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    try {
        copy.LoadFromStream(stream);
        for (const String& name : copy.GetNames()) {
            try {
                (void)copy.GetCookie(name)->GetText();
            } catch (const ECVNHTTPHeaderException&) {
            }
            (void)copy.GetCookie(name)->IsExpired();
        }
    } catch (const Exception&) {
    }
    return 0;
}
