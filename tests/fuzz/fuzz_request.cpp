// Fuzz target: the HTTP server's request parsing (request line, target, headers, cookies, body framing), the body
// parsing by content type, the local path of the target and its confinement to the content folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"
#include "net/cvnsrvrequest.h"

namespace {

class TFuzzRequest : public TCVNHTTPServerRequest {
public:
    TFuzzRequest() : TCVNHTTPServerRequest(nullptr) {}
    using TCVNHTTPServerRequest::SetRawRequestContent;
    void SetLocalPath(String APath) { const_cast<String&>(RequestLocalPath()) = std::move(APath); }
};

// Some component of the path is "..".
bool ClimbsUp(std::u16string_view APath)
{
    size_t start = 0;
    while (start <= APath.size()) {
        size_t end = APath.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = APath.size();
        if (APath.substr(start, end - start) == u"..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string_view bytes(reinterpret_cast<const char*>(AData), ASize);
    const size_t end = bytes.find("\r\n\r\n");
    const std::string_view head = bytes.substr(0, end);
    const std::string_view body = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 4);

    static TFuzzRequest request;
    request.Reset();
    const TCVNHTTPParseResult result = request.ParseRequestHead(head);
    if (result.Ok()) {
        // An accepted head has a known method, a version of at most 1.1 and a checked length.
        if (request.RequestMethod() == hmUnknown || request.RequestVersionNumber().Scaled > 11000 ||
            request.RawRequestContentLength() < 0)
            std::abort();
        // The decoded path holds no control character.
        for (char16_t c : request.RequestURLPath())
            if (c < 32)
                std::abort();
        // A local path inside the content folder never climbs out of it.
        request.SetRequestLocalDirectory(u"/srv/www");
        request.SetLocalPath(request.GetLocalFileName());
        if (request.IsInsideLocalDirectory() &&
            (request.RequestLocalPath().rfind(u"/srv/www/", 0) != 0 || ClimbsUp(request.RequestLocalPath())))
            std::abort();
        (void)request.AcceptsContentEncoding(u"gzip");
        (void)request.GetSecureURL();
        request.SetRawRequestContent(body);
        try {
            request.ParseRequestContent();
        } catch (const Exception&) {
            // A malformed form body raises; the request loop answers it with 400.
        }
    } else if (result.StatusCode != 400 && result.StatusCode != 501 && result.StatusCode != 505) {
        std::abort();
    }
    return 0;
}
