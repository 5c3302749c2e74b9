// The web server's request object: it dispatches the dynamic requests to the keep-alive, authentication,
// administration, databases, modules, applications and debugger resources.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/cvnjson.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnsrvrequest.h"
#include "webserver/cvnadmin.h"
#include "webserver/cvnwebserver.h"

// A table from names (compared without regard to case) to handlers, sorted; a name added twice keeps its first
// handler.
template <class THandler> class TCVNWebServerDispatchTable {
public:
    void Add(std::u16string_view AName, THandler AHandler)
    {
        String key = UpperCase(AName);
        auto position = std::lower_bound(FEntries.begin(), FEntries.end(), key,
                                         [](const auto& AEntry, const String& AKey) { return AEntry.first < AKey; });
        if (position != FEntries.end() && position->first == key)
            return;
        FEntries.insert(position, {std::move(key), std::move(AHandler)});
    }
    // The handler, or nullptr.
    const THandler* Find(std::u16string_view AName) const
    {
        const String key = UpperCase(AName);
        auto position = std::lower_bound(FEntries.begin(), FEntries.end(), key,
                                         [](const auto& AEntry, const String& AKey) { return AEntry.first < AKey; });
        return position != FEntries.end() && position->first == key ? &position->second : nullptr;
    }
    int Count() const { return static_cast<int>(FEntries.size()); }

private:
    std::vector<std::pair<String, THandler>> FEntries;
};

// A resource operation; APath holds the rest of the URL path after the resource name.
using TCVNWebServerResourceHandler = void (TCVNWebServerRequest::*)(String& APath);
// An operation chosen by the "method" parameter.
using TCVNWebServerMethodHandler = std::function<void(TCVNWebServerRequest& ARequest)>;

// The request object of one connection thread, reused for each of its requests. Requests that are no static file
// reach HandleDynamicRequest: the first path component names a resource, whose operation answers.
//
// Every request gets exactly one answer: a helper that answers an error (CheckRequestMethod, GetParameter,
// GetResourceComponent, CheckAuthenticated, CallMethod) returns false and the operation stops there; an exception
// escaping an operation is answered 500 with its message as the body.
//
// Sessions: LookupSession (or the creation of a new session by "authenticate") takes one use of the session, which
// the request gives back once when the operation ends, so that a session whose client stops can expire.
// The content type of every JSON answer.
inline constexpr std::u16string_view JSONContentType = u"application/json; charset=utf-8";

class TCVNWebServerRequest : public TCVNHTTPServerRequest {
public:
    TCVNWebServerRequest(TCVNWebServer* AWebServer, TCVNHTTPServerThread* AThread);
    ~TCVNWebServerRequest() override;

    void Reset() override;
    bool HandleDynamicRequest() override;
    // The component's content folder (it may change while the server runs).
    String GetContentDirectory() override;
    // The server's own files are never sent as content, even where the content folder holds them: the INI file,
    // the server database and its transaction log, and the event and request logs.
    bool AllowStaticFile(std::string_view ACanonicalFileName) override;

    // ---- Helpers of every operation
    // False, with 405 "Method not allowed for this resource" and "Allow" naming the allowed methods, when the
    // request's method is not among them.
    bool CheckRequestMethod(TCVNHTTPMethods AAllowed);
    // A query parameter; false, with 400 "Required parameter %s not specified", when it is required and empty.
    bool GetParameter(std::u16string_view AName, bool ARequired, String& AValue);
    // Cuts the next component off APath (one leading "/" removed); false, with 400 "Required resource %s not
    // specified" naming AWhat, when it is required and empty.
    bool GetResourceComponent(String& APath, bool ARequired, String& AComponent, std::u16string_view AWhat);
    // The session of the "CVNSessionID" cookie (one use taken), its expiration refreshed, the session parameters set.
    // Looks up at most once per request.
    void LookupSession();
    void TouchSession();
    // The request parameters "CVNSessionID" and "CVNUserName" from the session, or both empty without one (values
    // the client put in the query are replaced).
    void SetSessionParameters();
    // LookupSession; false, with 403 "Access denied, connection not authenticated", unless the session is
    // authenticated.
    bool CheckAuthenticated();
    // The "CVNSessionID" cookie of the session (HttpOnly, SameSite=Lax, Secure over TLS, path "/", the component's
    // domain, no expiry), when there is a session.
    void AddSessionCookie();
    void SetResponseNoCacheHeader();
    // 200, "application/json; charset=utf-8", "Cache-Control: no-cache" and the session cookie.
    void SendJSONContent(std::u16string_view AContent);
    // Gives back the request's use of its session.
    void ReleaseSession();
    String GetSessionUserName();
    // The "method" parameter (required) looked up in the table; 400 "Invalid method" when it is not there.
    void CallMethod(const TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& ATable);

    // ---- Resources (the operations of the resource table)
    //
    // Notes for the units that complete the resources:
    // - Administration: each group of operations adds its rows to the operation table (webserver/cvnadmin.h) with a
    //   registration function of its own, which BuildAdministrationTable calls; every row runs through the one frame
    //   there (HTTP method, authentication, strict body, session write lock, privileges, event-log entry, answer).
    //   CallMethod answers a missing "method" (400) and an unknown one (400 "Invalid method").
    // - Databases, modules, applications: HandleDatabases, HandleModules and HandleApplications check the method,
    //   the path and the session as their Parts say, then answer the registry's "does not exist" error for an object
    //   that is missing or that the session may not use, and 404 for one that exists. Replace the last step (the
    //   AnswerUnavailable call) with the operations.
    // - Debugger: every method checks its HTTP method and the session and then fails with "There is no active debug
    //   context for this session" (no session can hold a context yet); "getcontext" checks "application" and the
    //   "DebugApplication" privilege first. Replace the entries of BuildDebuggerTable, and give contexts back in
    //   TCVNWebServer::PutApplicationDebuggerContext.
    virtual void HandleKeepAlive(String& APath);
    virtual void HandleAuthentication(String& APath);
    virtual void HandleAdministration(String& APath);
    virtual void HandleDatabases(String& APath);
    // The rows of a dataset as JSON, streamed once they pass StreamedRowsThreshold characters.
    void SendDataSetRows(TCVNWebServerSession& ASession, TCVNDatabaseManager& ADatabases,
                         std::u16string_view ADatabaseName, std::u16string_view ADataSetName);
    static constexpr size_t StreamedRowsThreshold = 65536;
    virtual void HandleModules(String& APath);
    virtual void HandleApplications(String& APath);
    virtual void HandleDebugger(String& APath);

    // ---- Modules (webserver/cvnwebrequest_modules.cpp)
    // CheckAuthenticated (403), the parameter block of this request (with its ID in the table of live module
    // requests) in ModuleParamsStream, then the session's module operation: with the session's write lock, the
    // registry's ExecuteModule; a module that answered nothing fails with "An error occurred with the web server
    // module %s (The module sent no response)"; a failure writes the Error event "ExecuteModule" ("Name", "Error")
    // and passes on (answered 500).
    void ExecuteModuleRequest(std::u16string_view AName);
    // The parameter block of the request (webserver/cvnmodule.h), ModuleParamsStream emptied first.
    void WriteModuleParams(uint32_t ARequestID);

    // ---- Authentication methods
    void Authenticate();
    void Deauthenticate();
    void GetEffectiveAccess();

    TCVNWebServer* WebServer() const { return FWebServer; }
    TCVNWebServerSession* RequestSession() const { return FRequestSession; }
    TCVNJSONReader& Reader() { return FReader; }
    TCVNJSONWriter& Writer() { return FWriter; }
    TCVNMemoryStream& ModuleParamsStream() { return *FModuleParamsStream; }
    TCVNMemoryStream& ModuleCallbackStream() { return *FModuleCallbackStream; }
    // The resource table follows the component's resource names; the method tables are the same for every request
    // object and are built once, on first use.
    TCVNWebServerDispatchTable<TCVNWebServerResourceHandler>& ResourceDispatchTable() { return FResourceDispatchTable; }
    static const TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& AuthenticationDispatchTable();
    static const TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& AdministrationDispatchTable();
    static const TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& DebuggerDispatchTable();
    // The rows behind the administration dispatch table, in the order of registration.
    static const TCVNAdministrationTable& AdministrationOperations();

protected:
    // Filled by the constructor.
    void BuildResourceTable();
    // Fill the tables built once.
    static void BuildAuthenticationTable(TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& ATable);
    static void BuildAdministrationTable(TCVNAdministrationTable& AOperations,
                                         TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& ATable);
    static void BuildDebuggerTable(TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& ATable);

private:
    // The tables built once.
    struct TTables;
    static const TTables& Tables();
    // The strict body of "authenticate": {"User": string, "Password": string}.
    void ReadCredentials(String& AUser, String& APassword);
    void WriteAccess(TCVNJSONWriter& AWriter, const TStringArray& ARoles, const TStringArray& APrivileges);

    TCVNWebServer* FWebServer;
    TCVNWebServerSession* FRequestSession = nullptr; // one use held while set
    bool FSessionLookedUp = false;
    // The component's file paths as of FFilePathsGeneration.
    uint64_t FFilePathsGeneration = 0;
    TCVNWebServerFilePaths FFilePaths;
    TCVNJSONReader FReader{dtfRaw};
    TCVNJSONWriter FWriter{dtfRaw, 3, false};
    std::unique_ptr<TCVNMemoryStream> FModuleParamsStream;
    std::unique_ptr<TCVNMemoryStream> FModuleCallbackStream;
    TCVNWebServerDispatchTable<TCVNWebServerResourceHandler> FResourceDispatchTable;
};
