// Tests of the HTTP server request (head and body parsing, local paths, content codings) and of the server manager
// (start and stop, request-log lines). The wire behaviour is tested end to end in tests/e2e/test_httpserver.py.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cvnstring.h"
#include "net/cvnhttpmgr.h"
#include "net/cvnsrvrequest.h"
#include "net/cvnstaticcontent.h"
#include "sockettesthelpers.h"

using namespace sockettest;

namespace {

// A request without a connection: it parses, but cannot answer.
class TParsedRequest : public TCVNHTTPServerRequest {
public:
    TParsedRequest() : TCVNHTTPServerRequest(nullptr) {}
    using TCVNHTTPServerRequest::SetResponseStatus;

    TCVNHTTPParseResult Parse(const std::string& AHead)
    {
        Reset();
        return ParseRequestHead(AHead);
    }
};

struct THeadCase {
    const char* Name;
    std::string Head;
    int32_t Status; // 0: accepted
    const char16_t* Message;
};

} // namespace

// ---- Request heads --------------------------------------------------------------------------------------------------

TEST(HTTPServerRequest, RequestHeadsAreAcceptedOrRefusedWithTheRightStatus)
{
    const std::vector<THeadCase> cases = {
        {"plain GET", "GET / HTTP/1.1\r\nHost: h", 0, u""},
        {"version 1.0", "GET / HTTP/1.0\r\nHost: h", 0, u""},
        {"lower-case method and version", "get / http/1.1\r\nHost: h", 0, u""},
        {"version 2.0", "GET / HTTP/2.0\r\nHost: h", 505, u"HTTP HTTP/2.0 not supported"},
        {"unknown method", "BREW / HTTP/1.1\r\nHost: h", 501, u"Method not implemented"},
        {"no version", "GET /", 400, u"Bad request"},
        {"empty line", "", 400, u"Bad request"},
        {"two blanks", "GET  / HTTP/1.1", 400, u"Bad request"},
        {"version not HTTP", "GET / FTP/1.1", 400, u"Bad request"},
        {"version not a number", "GET / HTTP/1.x", 400, u"Bad request"},
        {"version with a blank", "GET / HTTP/1.1 extra", 400, u"Bad request"},
        {"bad percent sequence in the path", "GET /a%zz HTTP/1.1", 400, u"Bad request"},
        {"bad percent sequence in the query", "GET /a?b=%2 HTTP/1.1", 400, u"Bad request"},
        {"length", "POST / HTTP/1.1\r\nContent-Length: 10", 0, u""},
        {"zero length", "POST / HTTP/1.1\r\nContent-Length: 0", 0, u""},
        {"duplicated length", "POST / HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3", 400,
         u"Invalid content length"},
        {"length list", "POST / HTTP/1.1\r\nContent-Length: 3, 3", 400, u"Invalid content length"},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +3", 400, u"Invalid content length"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1", 400, u"Invalid content length"},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length:", 400, u"Invalid content length"},
        {"hexadecimal length", "POST / HTTP/1.1\r\nContent-Length: $10", 400, u"Invalid content length"},
        {"overlong length", "POST / HTTP/1.1\r\nContent-Length: 1234567890123456789", 400,
         u"Invalid content length"},
        {"blank before the colon", "POST / HTTP/1.1\r\nContent-Length : 3", 400, u"Bad request"},
        {"folded first header", "GET / HTTP/1.1\r\n Host: h", 400, u"Bad request"},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked", 501, u"Transfer encoding not implemented"},
        {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked", 501,
         u"Transfer encoding not implemented"},
    };
    TParsedRequest request;
    for (const THeadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCVNHTTPParseResult result = request.Parse(c.Head);
        EXPECT_EQ(result.StatusCode, c.Status);
        EXPECT_EQ(result.StatusMessage, c.Message);
    }
}

TEST(HTTPServerRequest, TargetIsDecodedIntoPathComponentsAndParameters)
{
    struct TTargetCase {
        std::string Target;
        String URL, Path, Params;
        std::vector<String> Components;
        std::vector<String> Parameters;
    };
    const std::vector<TTargetCase> cases = {
        {"/a%20b?x=1", u"/a b?x=1", u"/a b", u"x=1", {u"a b"}, {u"x=1"}},
        // An encoded "?" stays in the path; an encoded "&" or "=" stays in its value.
        {"/a%3Fb?q=1%26&z=%3D2", u"/a?b?q=1&&z==2", u"/a?b", u"q=1&&z==2", {u"a?b"}, {u"q=1&", u"z==2"}},
        {"/x/y/", u"/x/y/", u"/x/y/", u"", {u"x", u"y"}, {}},
        // Control characters (also encoded ones) are removed from the decoded path.
        {"/a%00b%0D%0A", u"/ab", u"/ab", u"", {u"ab"}, {}},
        {"/%C3%A9t%C3%A9", u"/\u00E9t\u00E9", u"/\u00E9t\u00E9", u"", {u"\u00E9t\u00E9"}, {}},
        {"/p?", u"/p?", u"/p", u"", {u"p"}, {}},
    };
    TParsedRequest request;
    for (const TTargetCase& c : cases) {
        SCOPED_TRACE(c.Target);
        ASSERT_TRUE(request.Parse("GET " + c.Target + " HTTP/1.1\r\nHost: h").Ok());
        EXPECT_EQ(request.RequestURL(), c.URL);
        EXPECT_EQ(request.RequestURLPath(), c.Path);
        EXPECT_EQ(request.RequestURLParams(), c.Params);
        std::vector<String> components;
        for (int i = 0; i < request.RequestPathComponents().Count(); ++i)
            components.push_back(request.RequestPathComponents().Components(i));
        EXPECT_EQ(components, c.Components);
        std::vector<String> parameters;
        for (int i = 0; i < request.RequestParameters().Count(); ++i)
            parameters.push_back(request.RequestParameters().Strings(i));
        EXPECT_EQ(parameters, c.Parameters);
    }
}

TEST(HTTPServerRequest, HeadFieldsCookiesAndVersion)
{
    TParsedRequest request;
    ASSERT_TRUE(request
                    .Parse("post /form HTTP/1.0\r\nHost: example.test:8080\r\nCookie: a=1; b=two\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\nCookie: c=3")
                    .Ok());
    EXPECT_EQ(request.RequestMethodName(), u"POST");
    EXPECT_EQ(request.RequestMethod(), hmPost);
    EXPECT_EQ(request.RequestVersion(), u"HTTP/1.0");
    EXPECT_EQ(request.RequestVersionNumber(), Currency(10000));
    EXPECT_EQ(request.RequestContentType(), u"application/x-www-form-urlencoded");
    EXPECT_EQ(request.RawRequestContentLength(), 7);
    // Every Cookie header goes into the cookies and leaves the headers.
    EXPECT_EQ(request.RequestHeaders().IndexOfName(u"Cookie"), -1);
    ASSERT_EQ(request.RequestCookies().Count(), 3);
    EXPECT_EQ(request.RequestCookies().GetCookie(u"b")->Value(), u"two");
    EXPECT_EQ(request.RequestCookies().GetCookie(u"c")->Value(), u"3");
    // Reset clears the request for the next one.
    request.Reset();
    EXPECT_EQ(request.RequestCookies().Count(), 0);
    EXPECT_EQ(request.RequestHeaders().Count(), 0);
    EXPECT_EQ(request.RawRequestContentLength(), 0);
    EXPECT_EQ(request.RequestMethod(), hmUnknown);
}

TEST(HTTPServerRequest, AcceptsContentEncodingRefusesOnlyCodingsWeighedZero)
{
    struct TCodingCase {
        const char* Header; // nullptr: no Accept-Encoding
        bool GZip;
        bool Deflate;
    };
    const std::vector<TCodingCase> cases = {
        {nullptr, false, false},
        {"gzip, deflate, br", true, true},
        {"GZIP;q=0.5", true, false},
        {" deflate ; q=1 , identity", false, true},
        {"*", true, true},
        {"gzipx, xdeflate", false, false},
        {"", false, false},
        {"gzip;q=0, deflate", false, true},
        {"gzip; Q = 0.000 , deflate;q=0.001", false, true},
        {"*;q=0", false, false},
        {"gzip, *;q=0", true, false},
        {"gzip;q=0, *", false, true},
        {"deflate;q=0;level=1, gzip;q=0.", false, false},
        {"gzip;level=1;q=0.01", true, false},
    };
    TParsedRequest request;
    for (const TCodingCase& c : cases) {
        SCOPED_TRACE(c.Header != nullptr ? c.Header : "(none)");
        std::string head = "GET / HTTP/1.1\r\nHost: h";
        if (c.Header != nullptr)
            head += std::string("\r\nAccept-Encoding: ") + c.Header;
        ASSERT_TRUE(request.Parse(head).Ok());
        EXPECT_EQ(request.AcceptsContentEncoding(u"gzip"), c.GZip);
        EXPECT_EQ(request.AcceptsContentEncoding(u"deflate"), c.Deflate);
    }
}

// ---- Local paths ----------------------------------------------------------------------------------------------------

TEST(HTTPServerRequest, LocalPathsStayInsideTheContentFolderComparedWithLetterCase)
{
    struct TPathCase {
        const char* Directory;
        const char* Target;
        const char16_t* LocalPath;
        bool Inside;
    };
    const std::vector<TPathCase> cases = {
        {"/srv/www", "/", u"/srv/www/", true},
        {"/srv/www/", "/a/b.html", u"/srv/www/a/b.html", true},
        {"/srv/www", "/a/./b/../c.txt", u"/srv/www/a/c.txt", true},
        {"/srv/www", "/a/..", u"/srv/www/", true},
        {"/srv/www", "/../x", u"/srv/x", false},
        {"/srv/www", "/%2e%2e/x", u"/srv/x", false},
        {"/srv/www", "/a/..%2f..%2fx", u"/srv/x", false},
        // A sibling whose name starts with the folder's name, and one that differs only by letter case.
        {"/srv/www", "/../www2/x", u"/srv/www2/x", false},
        {"/srv/www", "/../WWW/x", u"/srv/WWW/x", false},
        {"/srv/www", "/../../../../../etc/passwd", u"/etc/passwd", false},
    };
    TParsedRequest request;
    for (const TPathCase& c : cases) {
        SCOPED_TRACE(c.Target);
        ASSERT_TRUE(request.Parse(std::string("GET ") + c.Target + " HTTP/1.1\r\nHost: h").Ok());
        request.SetRequestLocalDirectory(UTF8ToString(c.Directory));
        EXPECT_EQ(request.GetLocalFileName(), c.LocalPath);
    }
    // The inside test itself runs on the request's local path (set by the request loop).
    class TPathRequest : public TParsedRequest {
    public:
        bool Inside(const char* ADirectory, const char* ATarget)
        {
            Parse(std::string("GET ") + ATarget + " HTTP/1.1");
            SetRequestLocalDirectory(UTF8ToString(ADirectory));
            const_cast<String&>(RequestLocalPath()) = GetLocalFileName();
            return IsInsideLocalDirectory();
        }
    } pathRequest;
    for (const TPathCase& c : cases) {
        SCOPED_TRACE(c.Target);
        EXPECT_EQ(pathRequest.Inside(c.Directory, c.Target), c.Inside);
    }
    // Without a content folder nothing is inside it.
    EXPECT_FALSE(pathRequest.Inside("", "/etc/passwd"));
}

// ---- Bodies ---------------------------------------------------------------------------------------------------------

TEST(HTTPServerRequest, BodiesAreParsedByContentType)
{
    class TBodyRequest : public TParsedRequest {
    public:
        void Body(const std::string& AContentType, const std::string& ABody)
        {
            Parse("POST / HTTP/1.1\r\nContent-Type: " + AContentType +
                  "\r\nContent-Length: " + std::to_string(ABody.size()));
            SetRawRequestContent(ABody);
            ParseRequestContent();
        }
    };
    TBodyRequest request;
    // A URL-encoded form is cut into fields before decoding: "%26" stays inside its value, "+" is a blank.
    request.Body("application/x-www-form-urlencoded", "a=1&b=%26+2");
    ASSERT_EQ(request.RequestFormValues().Count(), 2);
    EXPECT_EQ(request.RequestFormValues().Values(u"b"), u"& 2");
    EXPECT_EQ(request.RequestContent(), u"");
    EXPECT_EQ(request.RequestContentLength(), 0);
    // A textual body is decoded as UTF-8; its length counts characters.
    request.Body("text/plain; charset=utf-8", "caf\xC3\xA9");
    EXPECT_EQ(request.RequestContent(), u"caf\u00E9");
    EXPECT_EQ(request.RequestContentLength(), 4);
    EXPECT_EQ(request.RequestContentStream().Size(), 5);
    // Multipart: fields become form values, files stay as parts.
    request.Body("multipart/form-data; boundary=XyZ",
                 "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nvalue\r\n"
                 "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.bin\"\r\n\r\n\x01\x02\r\n"
                 "--XyZ--\r\n");
    EXPECT_EQ(request.RequestFormValues().Values(u"f"), u"value");
    EXPECT_EQ(request.RequestFormValues().Values(u"up"), u"a.bin");
    ASSERT_EQ(request.RequestContentParts().Count(), 1);
    EXPECT_EQ(request.RequestContentParts().ContentParts(0)->RawContent(), std::string("\x01\x02"));
    // A malformed form body raises (the loop answers 400).
    EXPECT_THROW(request.Body("application/x-www-form-urlencoded", "a=%zz"), Exception);
}

// ---- Kept bodies of static files -----------------------------------------------------------------------------------

namespace {

TCVNFileStamp Stamp(uint64_t AInode, int64_t ASize, int64_t AChanged = 1000)
{
    TCVNFileStamp stamp;
    stamp.Device = 1;
    stamp.Inode = AInode;
    stamp.Size = ASize;
    stamp.ModifiedNs = 1000;
    stamp.ChangedNs = AChanged;
    stamp.Mode = 0100644;
    return stamp;
}

TCVNStaticBodyRef Body(const TCVNFileStamp& AStamp, char AFill, size_t ASize)
{
    auto body = std::make_shared<TCVNStaticBody>();
    body->Stamp = AStamp;
    body->Canonical = "/www/file";
    body->Bytes.assign(ASize, AFill);
    return body;
}

// Keys that fall into the same shard as the first, so that one shard's bound shows.
std::vector<std::string> KeysOfOneShard(size_t ACount)
{
    std::vector<std::string> keys;
    const size_t shard = std::hash<std::string_view>()("/www/0") % TCVNStaticBodyCache::ShardCount;
    for (int i = 0; keys.size() < ACount; ++i) {
        std::string key = "/www/" + std::to_string(i);
        if (std::hash<std::string_view>()(key) % TCVNStaticBodyCache::ShardCount == shard)
            keys.push_back(std::move(key));
    }
    return keys;
}

} // namespace

// A body found again and again on one thread (kept by the thread as well) is never answered once the cache has
// dropped or replaced it, and two caches never answer each other's bodies under the same key.
TEST(StaticBodyCache, ABodyFoundBeforeIsNotAnsweredOnceDroppedOrReplaced)
{
    const TCVNFileStamp stamp = Stamp(7, 100);
    const std::vector<std::pair<const char*, std::function<void(TCVNStaticBodyCache&)>>> drops = {
        {"removed", [](TCVNStaticBodyCache& ACache) { ACache.Remove("/www/a.html"); }},
        {"cleared", [](TCVNStaticBodyCache& ACache) { ACache.Clear(); }},
        {"switched off", [](TCVNStaticBodyCache& ACache) { ACache.SetMaxBytes(0); }},
        {"dropped on another thread for a changed file",
         [](TCVNStaticBodyCache& ACache) {
             std::thread([&ACache] { EXPECT_EQ(ACache.Find("/www/a.html", Stamp(8, 100)), nullptr); }).join();
         }},
        {"replaced", [stamp](TCVNStaticBodyCache& ACache) { ACache.Add("/www/a.html", Body(stamp, 'n', 10)); }},
    };
    for (const auto& [what, drop] : drops) {
        SCOPED_TRACE(what);
        TCVNStaticBodyCache cache(1 << 20), other(1 << 20);
        cache.SetSettleTime(0);
        other.SetSettleTime(0);
        cache.Add("/www/a.html", Body(stamp, 'a', 10));
        other.Add("/www/a.html", Body(stamp, 'o', 10));
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(cache.Find("/www/a.html", stamp), nullptr);
            EXPECT_EQ(cache.Find("/www/a.html", stamp)->Bytes, std::string(10, 'a'));
            EXPECT_EQ(other.Find("/www/a.html", stamp)->Bytes, std::string(10, 'o'));
        }
        drop(cache);
        const TCVNStaticBodyRef found = cache.Find("/www/a.html", stamp);
        if (found != nullptr)
            EXPECT_EQ(found->Bytes, std::string(10, 'n'));
        else
            EXPECT_EQ(cache.Count(), 0);
        EXPECT_EQ(other.Find("/www/a.html", stamp)->Bytes, std::string(10, 'o'));
    }
    // What a thread found is not held by it: a dropped body (with a descriptor it may keep) goes with its last
    // request.
    TCVNStaticBodyCache cache(1 << 20);
    cache.SetSettleTime(0);
    cache.Add("/www/a.html", Body(stamp, 'a', 10));
    const std::weak_ptr<const TCVNStaticBody> found = cache.Find("/www/a.html", stamp);
    ASSERT_FALSE(found.expired());
    cache.Remove("/www/a.html");
    EXPECT_TRUE(found.expired());
}

TEST(StaticBodyCache, KeepsBodiesPerFileStateWithinItsSize)
{
    const int64_t shardBytes = 2000;
    TCVNStaticBodyCache cache(shardBytes * TCVNStaticBodyCache::ShardCount);
    cache.SetSettleTime(0);
    const TCVNFileStamp stamp = Stamp(7, 100);
    cache.Add("1:/www/a.html", Body(stamp, 'a', 300));
    cache.Add("2:/www/a.html", Body(stamp, 'z', 200));
    ASSERT_NE(cache.Find("1:/www/a.html", stamp), nullptr);
    EXPECT_EQ(cache.Find("2:/www/a.html", stamp)->Bytes, std::string(200, 'z'));
    // Any other stamp (another inode, size or change time): the file changed, and its entry is gone for good.
    EXPECT_EQ(cache.Find("1:/www/a.html", Stamp(8, 100)), nullptr);
    EXPECT_EQ(cache.Find("1:/www/a.html", stamp), nullptr);
    EXPECT_EQ(cache.Find("2:/www/a.html", Stamp(7, 100, 2000)), nullptr);
    EXPECT_EQ(cache.Count(), 0);
    // A body over half a shard's part is never kept, nor one of a file that changed within the settle time.
    EXPECT_EQ(cache.MaxBodySize(), shardBytes / 2);
    cache.Add("/www/big.html", Body(stamp, 'b', shardBytes / 2 + 1));
    EXPECT_EQ(cache.Count(), 0);
    cache.SetSettleTime(60000);
    TCVNFileStamp recent = stamp;
    recent.ChangedNs = (std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)) - 1000000000;
    EXPECT_FALSE(cache.Keeps(recent, 10));
    EXPECT_TRUE(cache.Keeps(stamp, 10));
    cache.Add("/www/recent.html", Body(recent, 'r', 10));
    EXPECT_EQ(cache.Count(), 0);
    // A full shard drops its least recently used bodies first.
    const std::vector<std::string> keys = KeysOfOneShard(4);
    for (size_t i = 0; i < 3; ++i)
        cache.Add(keys[i], Body(stamp, 'x', 400));
    ASSERT_NE(cache.Find(keys[0], stamp), nullptr);
    cache.Add(keys[3], Body(stamp, 'x', 400));
    EXPECT_LE(cache.Bytes(), shardBytes);
    EXPECT_NE(cache.Find(keys[0], stamp), nullptr);
    EXPECT_EQ(cache.Find(keys[1], stamp), nullptr);
    EXPECT_NE(cache.Find(keys[3], stamp), nullptr);
    // Size 0 keeps nothing at all.
    cache.SetMaxBytes(0);
    EXPECT_EQ(cache.Count(), 0);
    cache.Add(keys[0], Body(stamp, 'x', 1));
    EXPECT_EQ(cache.Find(keys[0], stamp), nullptr);
}

TEST(StaticContentFolder, KeptFilesAnswerOnlyWhileTheFileIsUnchanged)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("cvn-static-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "www" / "sub");
    const auto write = [](const fs::path& APath, const std::string& AText) {
        std::ofstream(APath, std::ios::binary | std::ios::trunc) << AText;
    };
    write(dir / "www" / "a.txt", "first");
    write(dir / "outside.txt", "never");
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the files' times lie in the past
    TCVNStaticBodyCache files(1 << 20);
    files.SetSettleTime(10);
    TCVNStaticContentFolder folder;
    folder.SetDirectory(UTF8ToString((dir / "www").string()));
    const String path = folder.ExpandedDirectory() + u"a.txt";
    bool allow = true;
    const auto open = [&](TCVNStaticFile& AFile) {
        return folder.Open(path, [&allow](std::string_view) { return allow; }, AFile, &files);
    };
    // The bytes a request would send: the kept copy, or the file read through its descriptor.
    const auto text = [](const TCVNStaticFile& AFile) {
        if (AFile.Content)
            return AFile.Content->Bytes;
        std::string bytes(static_cast<size_t>(AFile.Size), '\0');
        ReadStaticFile(AFile.Handle, bytes.data(), AFile.Size);
        return bytes;
    };
    {
        TCVNStaticFile file; // read from disk and kept
        ASSERT_EQ(open(file), slFile);
        EXPECT_GE(file.Handle, 0);
        ASSERT_NE(file.Content, nullptr);
        EXPECT_EQ(file.Content->Bytes, "first");
    }
    {
        TCVNStaticFile file; // answered from memory: no descriptor
        ASSERT_EQ(open(file), slFile);
        EXPECT_LT(file.Handle, 0);
        ASSERT_NE(file.Content, nullptr);
        EXPECT_EQ(file.Content->Bytes, "first");
        EXPECT_EQ(file.Size, 5);
        EXPECT_EQ(file.Canonical, StringToUTF8(path));
        // What decides whether a file is content still decides for a kept one.
        allow = false;
        TCVNStaticFile refused;
        EXPECT_EQ(open(refused), slNoFile);
        allow = true;
    }
    // The same size and modification time written again: the change time differs, the new bytes are sent.
    const auto modified = fs::last_write_time(dir / "www" / "a.txt");
    write(dir / "www" / "a.txt", "again");
    fs::last_write_time(dir / "www" / "a.txt", modified);
    for (int i = 0; i < 2; ++i) { // at once (too recent to keep), then settled (kept)
        TCVNStaticFile file;
        ASSERT_EQ(open(file), slFile);
        EXPECT_EQ(text(file), "again");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    {
        TCVNStaticFile file;
        ASSERT_EQ(open(file), slFile);
        EXPECT_LT(file.Handle, 0);
        EXPECT_EQ(text(file), "again");
    }
    // Replaced by another file (renamed over it), then by a link that leads out of the folder.
    write(dir / "www" / "b.txt", "third");
    fs::rename(dir / "www" / "b.txt", dir / "www" / "a.txt");
    {
        TCVNStaticFile file;
        ASSERT_EQ(open(file), slFile);
        EXPECT_EQ(text(file), "third");
    }
    fs::remove(dir / "www" / "a.txt");
    {
        TCVNStaticFile file;
        EXPECT_EQ(open(file), slNoFile);
    }
    fs::create_symlink(dir / "outside.txt", dir / "www" / "a.txt");
    {
        TCVNStaticFile file;
        EXPECT_EQ(open(file), slOutside);
    }
    // A folder under the name is no file.
    fs::remove(dir / "www" / "a.txt");
    fs::create_directory(dir / "www" / "a.txt");
    {
        TCVNStaticFile file;
        EXPECT_EQ(open(file), slNoFile);
    }
    fs::remove_all(dir);
}

TEST(StaticContentFolder, AFileTooLargeToKeepIsSentFromAKeptDescriptorOnlyInTheStateItWasOpened)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / ("cvn-static-large-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "www");
    const auto write = [](const fs::path& APath, char AByte) {
        std::ofstream(APath, std::ios::binary | std::ios::trunc) << std::string(CVNStaticCachedFileSize + 1, AByte);
    };
    write(dir / "www" / "big.txt", 'a');
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    TCVNStaticBodyCache files(1 << 20, CVNStaticCachedFileSize);
    files.SetSettleTime(10);
    TCVNStaticContentFolder folder;
    folder.SetDirectory(UTF8ToString((dir / "www").string()));
    const String path = folder.ExpandedDirectory() + u"big.txt";
    const auto open = [&](TCVNStaticFile& AFile) {
        return folder.Open(path, [](std::string_view) { return true; }, AFile, &files);
    };
    const auto first = [](const TCVNStaticFile& AFile) {
        char byte = 0;
        ReadStaticFile(AFile.Descriptor(), &byte, 1);
        return byte;
    };
    TCVNFileHandle kept = -1;
    {
        TCVNStaticFile file; // opened; the entry keeps where the name led and the open descriptor
        ASSERT_EQ(open(file), slFile);
        EXPECT_EQ(file.Content, nullptr);
        ASSERT_NE(file.Kept, nullptr);
        kept = file.Descriptor();
        EXPECT_GE(kept, 0);
    }
    {
        TCVNStaticFile file; // found again: sent from the kept descriptor, nothing opened
        ASSERT_EQ(open(file), slFile);
        EXPECT_FALSE(file.Unopened());
        EXPECT_LT(file.Handle, 0);
        EXPECT_EQ(file.Descriptor(), kept);
        EXPECT_EQ(file.Size, CVNStaticCachedFileSize + 1);
        EXPECT_EQ(file.Canonical, StringToUTF8(path));
        EXPECT_EQ(first(file), 'a');
    }
    {
        // Replaced under the name: the old entry and its descriptor are dropped, the new file is opened.
        write(dir / "www" / "new.txt", 'b');
        fs::rename(dir / "www" / "new.txt", dir / "www" / "big.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        TCVNStaticFile file;
        ASSERT_EQ(open(file), slFile);
        EXPECT_EQ(first(file), 'b');
        EXPECT_NE(file.Kept, nullptr);
    }
    {
        // Deleted: no file, and the entry (with its descriptor) leaves the cache at once.
        EXPECT_EQ(files.Count(), 1);
        fs::remove(dir / "www" / "big.txt");
        TCVNStaticFile file;
        EXPECT_EQ(open(file), slNoFile);
        EXPECT_EQ(files.Count(), 0);
    }
    // With every descriptor the server may keep in use, the entry records where the name led without one: a later
    // request opens the file by its canonical path only as it was found.
    write(dir / "www" / "big.txt", 'c');
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::vector<std::unique_ptr<TCVNStaticBody>> holders;
    for (;;) {
        auto holder = std::make_unique<TCVNStaticBody>();
        const TCVNFileHandle handle = ::dup(0);
        ASSERT_GE(handle, 0);
        if (!holder->KeepHandle(handle)) {
            ::close(handle);
            break;
        }
        holders.push_back(std::move(holder));
    }
    {
        TCVNStaticFile file; // opened; no descriptor kept
        ASSERT_EQ(open(file), slFile);
        EXPECT_GE(file.Handle, 0);
        EXPECT_EQ(file.Kept, nullptr);
    }
    {
        TCVNStaticFile file; // found again without an open; opened when asked
        ASSERT_EQ(open(file), slFile);
        ASSERT_TRUE(file.Unopened());
        ASSERT_TRUE(TCVNStaticContentFolder::Reopen(file));
        EXPECT_EQ(first(file), 'c');
    }
    {
        // Replaced between the lookup and the open: refused, and found anew without the cache.
        TCVNStaticFile file;
        ASSERT_EQ(open(file), slFile);
        ASSERT_TRUE(file.Unopened());
        write(dir / "www" / "new.txt", 'd');
        fs::rename(dir / "www" / "new.txt", dir / "www" / "big.txt");
        EXPECT_FALSE(TCVNStaticContentFolder::Reopen(file));
        EXPECT_LT(file.Handle, 0);
        TCVNStaticFile again;
        ASSERT_EQ(folder.Open(path, [](std::string_view) { return true; }, again, nullptr), slFile);
        EXPECT_EQ(first(again), 'd');
    }
    holders.clear();
    fs::remove_all(dir);
}

// ---- Request-log lines ----------------------------------------------------------------------------------------------

TEST(HTTPServerLogEntry, LineHasSixteenFieldsWithQuotedTextAndPlainNumbers)
{
    TParsedRequest request;
    ASSERT_TRUE(request.Parse("GET /index.html?q=\"x\" HTTP/1.1\r\nHost: h\r\nReferer: r").Ok());
    request.SetRequestClientAddress(u"10.0.0.1");
    request.SetResponseStatus(200, u"Said \"ok\" \u00e9\"t\u00e9\"");
    TCVNHTTPServerLogEntry entry;
    entry.Initialize(request);
    const AnsiString line = entry.GetText();
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // Everything after the date (field 1).
    const size_t afterDate = line.find("\",\"");
    ASSERT_NE(afterDate, std::string::npos);
    EXPECT_EQ(line.substr(afterDate + 2),
              "\"10.0.0.1\",\"HTTP\",\"h\",\"HTTP/1.1\",\"GET\",\"/index.html?q=\"\"x\"\"\",\"\",\"r\",\"\",0,0,200,"
              "\"Said \"\"ok\"\" \xc3\xa9\"\"t\xc3\xa9\"\"\",\"\",0\r\n");
    EXPECT_EQ(line.front(), '"');
    EXPECT_NE(line.find(" GMT\","), std::string::npos);
    // SaveToStream writes the same bytes without a length prefix.
    TCVNMemoryStream stream;
    entry.SaveToStream(stream);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size())), line);
}

// A chunked answer has no Content-Length: its line counts the body bytes sent, not the chunk framing.
TEST(HTTPServerLogEntry, StreamedAnswerLogsTheBodyBytesItSent)
{
    TParsedRequest request;
    ASSERT_TRUE(request.Parse("GET /rows HTTP/1.1\r\nHost: h").Ok());
    EXPECT_EQ(request.StreamedBodyLength(), -1);
    request.BeginStreamedResponse(u"application/json");
    request.SendStreamedBody("{\"Rows\":[");
    request.SendStreamedBody(std::string(70000, 'x'));
    request.SendStreamedBody("]}");
    request.EndStreamedResponse();
    EXPECT_EQ(request.StreamedBodyLength(), 70011);
    TCVNHTTPServerLogEntry entry;
    entry.Initialize(request);
    const AnsiString line = entry.GetText();
    EXPECT_EQ(line.substr(line.size() - 8), ",70011\r\n");
}

// ---- Server manager -------------------------------------------------------------------------------------------------

TEST(HTTPServerManager, DefaultsAndStartWithThePlainListenerOnly)
{
    TCVNHTTPServerManager manager;
    EXPECT_EQ(manager.Description(), u"Corvane 3 Web Server");
    EXPECT_EQ(manager.ThreadCacheSize(), 128);
    EXPECT_EQ(manager.MaxNumThreads(), 2048);
    EXPECT_EQ(manager.Timeout(), 30);
    EXPECT_EQ(manager.Port(), 80);
    EXPECT_EQ(manager.SecurePort(), 443);
    EXPECT_EQ(manager.MaxRequestSize(), 0);
    EXPECT_TRUE(manager.Logging());
    manager.SetLogging(false);
    manager.SetAddress(u"127.0.0.1");
    manager.SetPort(0);
    manager.StartServer();
    EXPECT_TRUE(manager.Started());
    EXPECT_EQ(manager.ErrorPort(), 0);
    EXPECT_TRUE(manager.ServerSocket().Opened());
    EXPECT_FALSE(manager.SecureServerSocket().Opened());
    EXPECT_EQ(manager.ServerSocket().ServerSocketManager().ThreadCacheSize(), 128);
    const int port = manager.ServerSocket().LocalPort();
    ASSERT_GT(port, 0);

    // One request over a raw connection is counted in the statistics (a first call sets the base of the rates).
    TCVNHTTPServerStatistics statistics;
    manager.GetStatistics(statistics);
    const auto begin = std::chrono::steady_clock::now();
    const int client = ConnectTo(port);
    ASSERT_GE(client, 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    const std::string answer = RecvUntilClosed(client);
    ::close(client);
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Resource not found\r\n", 0), 0u) << answer;
    manager.GetStatistics(statistics);
    // One request within less than a second is at least one per second.
    if (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(900)) {
        EXPECT_GE(statistics.Socket.RequestsPerSecond, 1);
        EXPECT_GT(statistics.Socket.ReadsPerSecond, 0);
    }
    EXPECT_EQ(statistics.SecureSocket.RequestsPerSecond, 0);

    manager.StopServer();
    EXPECT_FALSE(manager.Started());
    EXPECT_FALSE(manager.ServerSocket().Opened());
}

TEST(HTTPServerManager, APortInUseFailsTheStartAndNamesThePort)
{
    TCVNHTTPServerManager first;
    first.SetLogging(false);
    first.SetAddress(u"127.0.0.1");
    first.SetPort(0);
    first.StartServer();
    const int port = first.ServerSocket().LocalPort();

    TCVNHTTPServerManager second;
    second.SetLogging(false);
    second.SetAddress(u"127.0.0.1");
    second.SetPort(port);
    try {
        second.StartServer();
        FAIL() << "the start succeeded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind(u"The web server cannot be started (Socket error: ", 0), 0u);
        EXPECT_EQ(e.Message().back(), u')');
    }
    EXPECT_EQ(second.ErrorPort(), port);
    EXPECT_FALSE(second.Started());
    EXPECT_FALSE(second.ServerSocket().Opened());
    first.StopServer();
}

namespace {

// One request with "Connection: close"; the whole answer.
std::string GetOnce(int APort, const std::string& APath)
{
    const int client = ConnectTo(APort);
    if (client < 0)
        return std::string();
    const std::string request = "GET " + APath + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    ::send(client, request.data(), request.size(), 0);
    std::string answer = RecvUntilClosed(client);
    ::close(client);
    return answer;
}

// The lines of every file in the folder.
size_t CountLogLines(const std::string& AFolder)
{
    size_t lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(AFolder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    return lines;
}

} // namespace

TEST(HTTPServerManager, LoggingSwitchedWhileRunningWritesWhatWasQueued)
{
    char folder[] = "/tmp/cvn-httplog.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string logs = std::string(folder) + "/a/b";
    TCVNHTTPServerManager manager;
    manager.SetAddress(u"127.0.0.1");
    manager.SetPort(0);
    manager.SetLogDirectory(UTF8ToString(logs));
    manager.StartServer();
    const int port = manager.ServerSocket().LocalPort();
    EXPECT_NE(GetOnce(port, "/one").find("404"), std::string::npos);
    // Off: the log thread ends after writing the queued entry.
    manager.SetLogging(false);
    EXPECT_EQ(CountLogLines(logs), 1u);
    GetOnce(port, "/unlogged");
    // Switched on and off again at once: the entry is written even when the new log thread is stopped before it ran.
    for (size_t i = 2; i <= 10; ++i) {
        manager.SetLogging(true);
        GetOnce(port, "/again");
        manager.SetLogging(false);
        ASSERT_EQ(CountLogLines(logs), i);
    }
    manager.SetLogging(true);
    GetOnce(port, "/last");
    manager.StopServer();
    EXPECT_EQ(CountLogLines(logs), 11u);
    EXPECT_EQ(manager.FailedLogBatches(), 0);
    std::filesystem::remove_all(folder);

    // A log folder that cannot be made: nothing is written, requests are served as usual.
    TCVNHTTPServerManager unlogged;
    unlogged.SetAddress(u"127.0.0.1");
    unlogged.SetPort(0);
    unlogged.SetLogDirectory(u"/proc/cvn-no-such-folder/logs");
    unlogged.StartServer();
    EXPECT_EQ(unlogged.LogDirectory(), u"");
    EXPECT_NE(GetOnce(unlogged.ServerSocket().LocalPort(), "/x").find("HTTP/1.1 404"), std::string::npos);
    unlogged.StopServer();
}

namespace {

// One whole answer (head and a body of its Content-Length) from a keep-alive connection; empty when the connection
// ended before.
std::string RecvAnswer(int AFd, std::string& ABuffered)
{
    char buffer[4096];
    for (;;) {
        const size_t head = ABuffered.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t field = ABuffered.find("Content-Length: ");
            const size_t length = field < head ? std::stoul(ABuffered.substr(field + 16)) : 0;
            if (ABuffered.size() >= head + 4 + length) {
                std::string answer = ABuffered.substr(0, head + 4 + length);
                ABuffered.erase(0, head + 4 + length);
                return answer;
            }
        }
        pollfd wait{AFd, POLLIN, 0};
        if (::poll(&wait, 1, LongWaitMs) <= 0)
            return std::string();
        const ssize_t got = ::recv(AFd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return std::string();
        ABuffered.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

// Clients that keep sending requests on their keep-alive connections (served by whichever thread is free) while the
// server stops: the log holds a line for every answer a client got, each connection's lines in the order of its
// requests, every line whole; a second server in the same process logs into its own folder meanwhile. The lines are
// long (a query of 2,000 bytes), so that a pass of the log writes its lines in several parts.
TEST(HTTPServerManager, AStopWritesTheLineOfEveryAnsweredRequestInTheOrderOfEachConnection)
{
    char folder[] = "/tmp/cvn-httplog.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string logs[2] = {std::string(folder) + "/one", std::string(folder) + "/two"};
    TCVNHTTPServerManager managers[2];
    for (int i = 0; i < 2; ++i) {
        managers[i].SetAddress(u"127.0.0.1");
        managers[i].SetPort(0);
        managers[i].SetThreadCacheSize(4);
        managers[i].SetLogDirectory(UTF8ToString(logs[i]));
        managers[i].StartServer();
    }
    constexpr int Clients = 12;
    std::atomic<bool> second{true};
    std::vector<int> answered(Clients, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        // The last client sends to the second server until told to stop.
        const bool toSecond = c == Clients - 1;
        clients.emplace_back([&, c, toSecond] {
            const int client = ConnectTo(managers[toSecond ? 1 : 0].ServerSocket().LocalPort());
            if (client < 0)
                return;
            std::string buffered;
            const std::string query = "?" + std::string(2000, 'q');
            for (int n = 0; !toSecond || second.load(); ++n) {
                const std::string request = "GET /c" + std::to_string(c) + "/" + std::to_string(n) + query +
                                            " HTTP/1.1\r\nHost: h\r\nUser-Agent: a \"quoted\" agent\r\n\r\n";
                if (!SendAll(client, request) || RecvAnswer(client, buffered).find("HTTP/1.1 404") != 0)
                    break;
                answered[c] = n + 1;
                // Now and then longer than a thread waits for its connection's next request: the connection is
                // parked and taken up by whichever thread is free.
                if (n % 8 == 7)
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
            ::close(client);
        });
    }
    // Long enough for the log thread to have written some lines before the stop, and for the clients to be many
    // requests in.
    EXPECT_TRUE(WaitUntil([&] { return answered[0] >= 200; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    managers[0].StopServer();
    second.store(false);
    for (std::thread& client : clients)
        client.join();
    managers[1].StopServer();

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(managers[i].FailedLogBatches(), 0);
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(logs[i])) {
            std::ifstream file(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        std::vector<int> next(Clients, 0);
        size_t begin = 0;
        while (begin < text.size()) {
            const size_t end = text.find("\r\n", begin);
            ASSERT_NE(end, std::string::npos) << "a line without its end";
            const std::string line = text.substr(begin, end - begin);
            begin = end + 2;
            const size_t url = line.find(",\"GET\",\"/c");
            ASSERT_NE(url, std::string::npos) << line;
            ASSERT_NE(line.find(",\"a \"\"quoted\"\" agent\","), std::string::npos) << line;
            const int c = std::stoi(line.substr(url + 10));
            const int n = std::stoi(line.substr(line.find('/', url + 10) + 1));
            ASSERT_TRUE(c >= 0 && c < Clients && (c == Clients - 1) == (i == 1)) << line;
            ASSERT_EQ(n, next[c]) << "connection " << c << " out of order";
            ++next[c];
        }
        for (int c = 0; c < Clients; ++c) {
            if ((c == Clients - 1) != (i == 1))
                continue;
            // A request answered as the stop closed the connection may have its line without the client seeing the
            // answer; none answered lacks one.
            EXPECT_GE(next[c], answered[c]) << "connection " << c;
            EXPECT_LE(next[c], answered[c] + 1) << "connection " << c;
        }
    }
    std::filesystem::remove_all(folder);
}

namespace {

// Requests for /slow are held until released, looking meanwhile whether their client has gone; then "done".
struct TSlowGate {
    std::atomic<int> Entered{0};
    std::atomic<bool> Released{false};
    std::atomic<int> ClientsGone{0};
};

class TSlowRequest : public TCVNHTTPServerRequest {
public:
    TSlowRequest(TCVNHTTPServerThread* AThread, TSlowGate& AGate) : TCVNHTTPServerRequest(AThread), FGate(AGate) {}

    bool HandleDynamicRequest() override
    {
        if (RequestURL() != u"/slow")
            return false;
        ++FGate.Entered;
        while (!FGate.Released.load()) {
            if (ClientGone()) {
                ++FGate.ClientsGone;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        SendContent(u"done");
        return true;
    }

private:
    TSlowGate& FGate;
};

// A manager on a free loopback port whose requests are TSlowRequests.
void StartSlowServer(TCVNHTTPServerManager& AManager, TSlowGate& AGate)
{
    AManager.SetLogging(false);
    AManager.SetAddress(u"127.0.0.1");
    AManager.SetPort(0);
    AManager.SetOnCreateRequest(
        [&AGate](TCVNHTTPServerThread* AThread, std::unique_ptr<TCVNHTTPServerRequest>& ARequest) {
            ARequest = std::make_unique<TSlowRequest>(AThread, AGate);
        });
    AManager.StartServer();
}

} // namespace

TEST(HTTPServerManager, AStopAnswersTheRequestsInProgressAndClosesWaitingConnectionsAtOnce)
{
    TSlowGate gate;
    TCVNHTTPServerManager manager;
    StartSlowServer(manager, gate);
    const int port = manager.ServerSocket().LocalPort();
    const int waiting = ConnectTo(port);
    const int busy = ConnectTo(port);
    ASSERT_GE(waiting, 0);
    ASSERT_GE(busy, 0);
    ASSERT_TRUE(SendAll(busy, "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return gate.Entered.load() == 1; }));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        manager.StopServer();
        stopped = true;
    });
    // The connection without a request closes while the request in progress still holds the stop.
    EXPECT_TRUE(ClosedByPeer(waiting));
    EXPECT_FALSE(stopped.load());
    gate.Released = true;
    const std::string answer = RecvUntilClosed(busy);
    stopper.join();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), "done");
    ::close(waiting);
    ::close(busy);
}

TEST(HTTPServerManager, ARequestSeesThatItsClientHasGone)
{
    TSlowGate gate;
    TCVNHTTPServerManager manager;
    StartSlowServer(manager, gate);
    const int client = ConnectTo(manager.ServerSocket().LocalPort());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendAll(client, "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return gate.Entered.load() == 1; }));
    EXPECT_EQ(gate.ClientsGone.load(), 0);
    ::close(client);
    EXPECT_TRUE(WaitUntil([&] { return gate.ClientsGone.load() == 1; }));
    manager.StopServer();
}
