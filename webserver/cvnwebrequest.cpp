// The web server's request object: resource dispatch, the helpers every operation uses (method check, parameters,
// path components, sessions, JSON answers with the session cookie), the keep-alive and authentication interfaces, and
// the resources whose operations other units provide.
#include <exception>
#include <functional>

#include "foundation/cvnexception.h"
#include "webserver/cvnwebrequest.h"

namespace {

constexpr std::u16string_view SessionCookieName = u"CVNSessionID";
constexpr std::u16string_view NoDebugContextMessage = u"There is no active debug context for this session";

// Whether the named object exists and the session may use it (it holds the object's guarding privilege). The privilege
// is read under the registry's lock and checked after it is left: a session's lock is never taken while a registry
// lock is held.
template <class TObject>
bool ObjectVisible(TCVNObjectInstanceManager& AManager, std::u16string_view AName, TCVNWebServerSession* ASession)
{
    String privilege;
    {
        TCVNSpinReadGuard guard(AManager.InstancesLock());
        auto* object = static_cast<TObject*>(AManager.GetInstance(AName));
        if (object == nullptr)
            return false;
        privilege = object->Privilege();
    }
    return ASession == nullptr || ASession->HasPrivilege(privilege);
}

// A resource whose object is missing, or that the session may not use, answers as missing (the registry's "does not
// exist" error); one that exists answers 404 until its operations are provided.
template <class TObject>
void AnswerUnavailable(TCVNWebServerRequest& ARequest, TCVNObjectInstanceManager& AManager,
                       std::u16string_view AName)
{
    if (!ObjectVisible<TObject>(AManager, AName, ARequest.RequestSession()))
        AManager.RaiseNotFound(AName);
    ARequest.SendNotFound();
}

} // namespace

TCVNWebServerRequest::TCVNWebServerRequest(TCVNWebServer* AWebServer, TCVNHTTPServerThread* AThread)
    : TCVNHTTPServerRequest(AThread), FWebServer(AWebServer),
      FModuleParamsStream(std::make_unique<TCVNMemoryStream>(1024)),
      FModuleCallbackStream(std::make_unique<TCVNMemoryStream>(1024))
{
    BuildResourceTable();
}

TCVNWebServerRequest::~TCVNWebServerRequest()
{
    ReleaseSession();
}

// ---- Tables ---------------------------------------------------------------------------------------------------------

void TCVNWebServerRequest::BuildResourceTable()
{
    const std::pair<String, TCVNWebServerResourceHandler> resources[] = {
        {FWebServer->KeepAliveResourceName(), &TCVNWebServerRequest::HandleKeepAlive},
        {FWebServer->AuthenticationResourceName(), &TCVNWebServerRequest::HandleAuthentication},
        {FWebServer->AdministrationResourceName(), &TCVNWebServerRequest::HandleAdministration},
        {FWebServer->DatabasesResourceName(), &TCVNWebServerRequest::HandleDatabases},
        {FWebServer->ModulesResourceName(), &TCVNWebServerRequest::HandleModules},
        {FWebServer->ApplicationsResourceName(), &TCVNWebServerRequest::HandleApplications},
        {FWebServer->DebuggerResourceName(), &TCVNWebServerRequest::HandleDebugger},
    };
    for (const auto& [name, handler] : resources)
        if (!TrimText(name).empty())
            FResourceDispatchTable.Add(TrimText(name), handler);
}

void TCVNWebServerRequest::BuildAuthenticationTable(TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& ATable)
{
    ATable.Add(u"authenticate", [](TCVNWebServerRequest& R) { R.Authenticate(); });
    ATable.Add(u"deauthenticate", [](TCVNWebServerRequest& R) { R.Deauthenticate(); });
    ATable.Add(u"geteffectiveaccess", [](TCVNWebServerRequest& R) { R.GetEffectiveAccess(); });
}

void TCVNWebServerRequest::BuildAdministrationTable(TCVNAdministrationTable& AOperations,
                                                    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& ATable)
{
    RegisterAdministrationUserOperations(AOperations);
    RegisterAdministrationDatabaseOperations(AOperations);
    RegisterAdministrationModuleOperations(AOperations);
    RegisterAdministrationApplicationOperations(AOperations);
    RegisterAdministrationFileOperations(AOperations);
    // The rows stay where they are for the process's life, so each handler keeps its row's position.
    for (size_t i = 0; i < AOperations.size(); ++i)
        ATable.Add(AOperations[i].Name, [i](TCVNWebServerRequest& R) {
            RunAdministrationOperation(R, AdministrationOperations()[i]);
        });
}

// The method tables and the administration rows, built once on first use (a thread-safe static) and only read after
// that.
struct TCVNWebServerRequest::TTables {
    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler> Authentication;
    TCVNAdministrationTable AdministrationOperations;
    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler> Administration;
    TCVNWebServerDispatchTable<TCVNWebServerMethodHandler> Debugger;
};

const TCVNWebServerRequest::TTables& TCVNWebServerRequest::Tables()
{
    static const TTables tables = [] {
        TTables built;
        BuildAuthenticationTable(built.Authentication);
        BuildAdministrationTable(built.AdministrationOperations, built.Administration);
        BuildDebuggerTable(built.Debugger);
        return built;
    }();
    return tables;
}

const TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& TCVNWebServerRequest::AuthenticationDispatchTable()
{
    return Tables().Authentication;
}

const TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& TCVNWebServerRequest::AdministrationDispatchTable()
{
    return Tables().Administration;
}

const TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& TCVNWebServerRequest::DebuggerDispatchTable()
{
    return Tables().Debugger;
}

const TCVNAdministrationTable& TCVNWebServerRequest::AdministrationOperations()
{
    return Tables().AdministrationOperations;
}

namespace {

// A breakpoint body, read strictly: "UnitName", then "UnitLine", then the end of the object.
void ReadBreakpoint(TCVNWebServerRequest& ARequest, String& AUnitName, int32_t& ALine)
{
    TCVNJSONReader& reader = ARequest.Reader();
    reader.Initialize(ARequest.RequestContent());
    reader.BeginObject();
    reader.ReadPropertyName(u"UnitName");
    AUnitName = reader.ReadString();
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"UnitLine");
    ALine = static_cast<int32_t>(reader.ReadInteger());
    reader.EndObject();
    reader.ErrorIfNotEndOfText();
}

} // namespace

void TCVNWebServerRequest::BuildDebuggerTable(TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& ATable)
{
    // Every operation checks its HTTP method and the session, then works on the session's held context without the
    // session's lock (a debugged run of the same session may be paused inside another request).
    using TManager = TCVNServerApplicationManager;
    using TOperation = std::function<void(TCVNWebServerRequest&, TManager&, TCVNServerApplicationContext*)>;
    const auto add = [&ATable](const char16_t* AName, TCVNHTTPMethod AMethod, TOperation AOperation) {
        ATable.Add(AName, [AMethod, AOperation](TCVNWebServerRequest& R) {
            if (!R.CheckRequestMethod({AMethod}) || !R.CheckAuthenticated())
                return;
            R.RequestSession()->UseDebuggerContext([&](TCVNServerApplicationContext* AContext) {
                if (AContext == nullptr)
                    throw Exception(String(NoDebugContextMessage));
                AOperation(R, *R.WebServer()->ApplicationManager(), AContext);
            });
        });
    };
    const auto command = [&add](const char16_t* AName, void (TManager::*ACommand)(TCVNServerApplicationContext*)) {
        add(AName, hmPost, [ACommand](TCVNWebServerRequest& R, TManager& M, TCVNServerApplicationContext* C) {
            (M.*ACommand)(C);
            R.SendJSONContent({});
        });
    };
    using TBreakpointChange = void (TManager::*)(TCVNServerApplicationContext*, std::u16string_view, int32_t);
    const auto breakpoint = [&add](const char16_t* AName, TBreakpointChange AChange) {
        add(AName, hmPost, [AChange](TCVNWebServerRequest& R, TManager& M, TCVNServerApplicationContext* C) {
            String unit;
            int32_t line = 0;
            ReadBreakpoint(R, unit, line);
            (M.*AChange)(C, unit, line);
            R.SendJSONContent({});
        });
    };

    ATable.Add(u"getcontext", [](TCVNWebServerRequest& R) {
        String application;
        if (!R.CheckRequestMethod({hmPost}) || !R.CheckAuthenticated() ||
            !R.GetParameter(u"application", true, application))
            return;
        TCVNWebServerSession& session = *R.RequestSession();
        session.SelectDebuggerContext([&] {
            return R.WebServer()->ApplicationManager()->GetApplicationDebuggerContext(application, &session);
        });
        R.SendJSONContent({});
    });
    add(u"setbreakpoints", hmPost, [](TCVNWebServerRequest& R, TManager& M, TCVNServerApplicationContext* C) {
        R.Reader().Initialize(R.RequestContent());
        R.Writer().Initialize();
        M.DebuggerSetBreakpoints(C, R.Reader(), R.Writer());
        R.SendJSONContent(R.Writer().Output());
    });
    add(u"monitor", hmGet, [](TCVNWebServerRequest& R, TManager& M, TCVNServerApplicationContext* C) {
        M.DebuggerMonitor(C, R.Writer());
        R.SendJSONContent(R.Writer().Output());
    });
    breakpoint(u"setbreakpoint", &TManager::DebuggerSetBreakpoint);
    breakpoint(u"clearbreakpoint", &TManager::DebuggerClearBreakpoint);
    breakpoint(u"enablebreakpoint", &TManager::DebuggerEnableBreakpoint);
    breakpoint(u"disablebreakpoint", &TManager::DebuggerDisableBreakpoint);
    command(u"pause", &TManager::DebuggerPause);
    command(u"stepover", &TManager::DebuggerStepOver);
    command(u"stepinto", &TManager::DebuggerStepInto);
    command(u"stepout", &TManager::DebuggerStepOut);
    command(u"continue", &TManager::DebuggerContinue);
    command(u"reset", &TManager::DebuggerReset);
}

// ---- Dispatch -------------------------------------------------------------------------------------------------------

void TCVNWebServerRequest::Reset()
{
    TCVNHTTPServerRequest::Reset();
    ReleaseSession();
    FSessionLookedUp = false;
}

bool TCVNWebServerRequest::HandleDynamicRequest()
{
    FSessionLookedUp = false;
    try {
        bool handled = false;
        try {
            String path = TrimText(RequestURLPath());
            if (!path.empty() && path.front() == u'/')
                path.erase(0, 1);
            const size_t slash = path.find(u'/');
            const String name = path.substr(0, slash);
            String rest = slash == String::npos ? String() : path.substr(slash + 1);
            if (const TCVNWebServerResourceHandler* handler = FResourceDispatchTable.Find(name)) {
                (this->**handler)(rest);
                handled = true;
            } else {
                handled = FWebServer->DoResource(*this);
            }
        } catch (...) {
            ReleaseSession();
            throw;
        }
        ReleaseSession();
        return handled;
    } catch (const ECVNHTTPHeaderException& e) {
        // A header or cookie that could not be written: nothing of that answer left, so the error is the answer.
        try {
            SendInternalError(e.Message());
        } catch (...) {
            StopHandlingRequests();
        }
    } catch (const std::exception& e) {
        // One answer per request: an operation that failed after it answered leaves its answer alone; one that failed
        // while its answer was streaming ends the connection before the answer's end.
        try {
            if (ResponseStreaming())
                AbortStreamedResponse();
            else if (ResponseStatusCode() == 0)
                SendInternalError(ExceptionMessage(e));
        } catch (...) {
            StopHandlingRequests();
        }
    }
    return true;
}

String TCVNWebServerRequest::GetContentDirectory()
{
    const uint64_t generation = FWebServer->FilePathsGeneration();
    if (generation != FFilePathsGeneration) {
        FWebServer->GetFilePaths(FFilePaths);
        FFilePathsGeneration = generation;
    }
    return FFilePaths.ContentDirectory;
}

bool TCVNWebServerRequest::AllowStaticFile(std::string_view ACanonicalFileName)
{
    GetContentDirectory(); // the paths are current
    for (const std::string& file : FFilePaths.PrivateFiles)
        if (ACanonicalFileName == file)
            return false;
    for (const std::string& folder : FFilePaths.PrivateFolders)
        if (ACanonicalFileName.starts_with(folder))
            return false;
    return true;
}

// ---- Helpers --------------------------------------------------------------------------------------------------------

bool TCVNWebServerRequest::CheckRequestMethod(TCVNHTTPMethods AAllowed)
{
    if (AAllowed.Contains(RequestMethod()))
        return true;
    ResponseHeaders().SetValue(u"Allow", HTTPMethodsToStr(AAllowed));
    SendError(405, u"Method not allowed for this resource");
    return false;
}

bool TCVNWebServerRequest::GetParameter(std::u16string_view AName, bool ARequired, String& AValue)
{
    AValue = RequestParameters().Values(AName);
    if (ARequired && AValue.empty()) {
        SendError(400, FormatMessageParams(u"Required parameter %s not specified", {String(AName)}));
        return false;
    }
    return true;
}

bool TCVNWebServerRequest::GetResourceComponent(String& APath, bool ARequired, String& AComponent,
                                                std::u16string_view AWhat)
{
    String path = TrimText(APath);
    if (!path.empty() && path.front() == u'/')
        path.erase(0, 1);
    const size_t slash = path.find(u'/');
    AComponent = path.substr(0, slash);
    APath = slash == String::npos ? String() : path.substr(slash + 1);
    if (ARequired && AComponent.empty()) {
        SendError(400, FormatMessageParams(u"Required resource %s not specified", {String(AWhat)}));
        return false;
    }
    return true;
}

void TCVNWebServerRequest::LookupSession()
{
    if (FSessionLookedUp)
        return;
    FSessionLookedUp = true;
    const TCVNHTTPCookie* cookie = RequestCookies().GetCookie(SessionCookieName);
    if (cookie != nullptr && !cookie->Value().empty() && FWebServer->SessionManager() != nullptr)
        FRequestSession = FWebServer->SessionManager()->GetSession(cookie->Value());
    TouchSession();
    SetSessionParameters();
}

void TCVNWebServerRequest::TouchSession()
{
    if (FRequestSession != nullptr)
        FRequestSession->UpdateExpiration();
}

void TCVNWebServerRequest::SetSessionParameters()
{
    if (FRequestSession != nullptr) {
        RequestParameters().SetValue(u"CVNSessionID", FRequestSession->GetID());
        RequestParameters().SetValue(u"CVNUserName", FRequestSession->GetUserName());
    } else {
        RequestParameters().SetValue(u"CVNSessionID", u"");
        RequestParameters().SetValue(u"CVNUserName", u"");
    }
}

bool TCVNWebServerRequest::CheckAuthenticated()
{
    LookupSession();
    // The access that the user has now, not at the login: changes of users, roles and privileges count from the
    // next request on, and the session of a removed or deactivated user has ended.
    if (FRequestSession != nullptr && FRequestSession->CheckAccess() && FRequestSession->GetAuthenticated())
        return true;
    SendError(403, u"Access denied, connection not authenticated");
    return false;
}

void TCVNWebServerRequest::AddSessionCookie()
{
    // An ended session (a log-out) is gone: its identifier is not handed out again.
    if (FRequestSession == nullptr || FRequestSession->Ended())
        return;
    TCVNHTTPCookie* cookie = ResponseSessionCookies().Add(SessionCookieName);
    cookie->SetValue(FRequestSession->GetID());
    cookie->SetSecure(RequestSecure());
    cookie->SetHTTPOnly(true);
    // A cross-site page cannot make the browser send the cookie with its forms, so it cannot act with the session.
    cookie->SetSameSite(u"Lax");
    cookie->SetDomain(FWebServer->Domain());
    cookie->SetPath(u"/");
    cookie->SetExpires(0);
}

void TCVNWebServerRequest::SetResponseNoCacheHeader()
{
    ResponseHeaders().SetValue(u"Cache-Control", u"no-cache");
}

void TCVNWebServerRequest::SendJSONContent(std::u16string_view AContent)
{
    SetResponseNoCacheHeader();
    AddSessionCookie();
    SendCustomContent(AContent, JSONContentType);
}

void TCVNWebServerRequest::ReleaseSession()
{
    if (FRequestSession != nullptr) {
        TCVNWebServerSession* session = FRequestSession;
        FRequestSession = nullptr;
        if (TCVNWebServerSessionManager* manager = FWebServer->SessionManager())
            manager->ReleaseSession(session);
        else
            session->EndUse();
    }
}

String TCVNWebServerRequest::GetSessionUserName()
{
    return FRequestSession != nullptr ? FRequestSession->GetUserName() : String();
}

void TCVNWebServerRequest::CallMethod(const TCVNWebServerDispatchTable<TCVNWebServerMethodHandler>& ATable)
{
    String method;
    if (!GetParameter(u"method", true, method))
        return;
    const TCVNWebServerMethodHandler* handler = ATable.Find(method);
    if (handler == nullptr) {
        SendError(400, u"Invalid method");
        return;
    }
    (*handler)(*this);
}

// ---- Resources ------------------------------------------------------------------------------------------------------

void TCVNWebServerRequest::HandleKeepAlive(String& /*APath*/)
{
    if (!CheckRequestMethod({hmPost}) || !CheckAuthenticated())
        return;
    SendJSONContent({});
}

void TCVNWebServerRequest::HandleAuthentication(String& /*APath*/)
{
    CallMethod(AuthenticationDispatchTable());
}

void TCVNWebServerRequest::HandleAdministration(String& /*APath*/)
{
    CallMethod(AdministrationDispatchTable());
}

void TCVNWebServerRequest::HandleDebugger(String& /*APath*/)
{
    CallMethod(DebuggerDispatchTable());
}

void TCVNWebServerRequest::HandleModules(String& APath)
{
    String module;
    if (!GetResourceComponent(APath, true, module, u"server module"))
        return;
    ExecuteModuleRequest(module);
}

void TCVNWebServerRequest::HandleApplications(String& APath)
{
    String application;
    if (!GetResourceComponent(APath, true, application, u"server application") || !CheckAuthenticated())
        return;
    TCVNWebServerSession& session = *FRequestSession;
    TCVNServerApplicationManager& applications = *FWebServer->ApplicationManager();
    if (SameText(RequestParameters().Values(u"mode"), u"debug")) {
        // The application is the one chosen by getcontext; the run takes no session lock, so that the debugger's
        // commands reach it. Its error is answered only while nothing was sent.
        try {
            session.UseDebuggerContext([&](TCVNServerApplicationContext* AContext) {
                if (AContext == nullptr)
                    throw Exception(String(NoDebugContextMessage));
                applications.DebugApplication(AContext, this);
            });
        } catch (const std::exception&) {
            if (ResponseStatusCode() != 0 || ResponseStreaming())
                return;
            throw;
        }
    } else {
        // One application request of a session at a time; a failure is logged as "ExecuteApplication".
        TCVNWebServerSessionWriteGuard guard(session);
        try {
            applications.ExecuteApplication(application, this, &session);
        } catch (const std::exception& e) {
            session.BeginLogEntry(u"ExecuteApplication");
            session.AddLogDetail(u"Name", Variant(application));
            session.AddLogDetail(u"Error", Variant(ExceptionMessage(e)));
            session.EndLogEntry(lcError);
            throw;
        }
    }
    // An application that answered nothing gets an empty JSON answer: every request gets one.
    if (ResponseStatusCode() == 0 && !ResponseStreaming())
        SendJSONContent({});
}

// ---- Authentication -------------------------------------------------------------------------------------------------

void TCVNWebServerRequest::ReadCredentials(String& AUser, String& APassword)
{
    FReader.Initialize(RequestContent());
    FReader.BeginObject();
    FReader.ReadPropertyName(u"User");
    if (!FReader.IsString())
        FReader.Parser().ExpectedError(u"String");
    AUser = FReader.ReadString();
    FReader.ErrorIfNotMoreProperties();
    FReader.ReadPropertyName(u"Password");
    if (!FReader.IsString())
        FReader.Parser().ExpectedError(u"String");
    APassword = FReader.ReadString();
    FReader.EndObject();
    FReader.ErrorIfNotEndOfText();
}

void TCVNWebServerRequest::WriteAccess(TCVNJSONWriter& AWriter, const TStringArray& ARoles,
                                       const TStringArray& APrivileges)
{
    AWriter.StringsProperty(u"Roles", ARoles, false);
    AWriter.StringsProperty(u"Privileges", APrivileges, false);
}

void TCVNWebServerRequest::Authenticate()
{
    if (!CheckRequestMethod({hmPost}))
        return;
    String user;
    String password;
    ReadCredentials(user, password);
    // Always a new session, whatever cookie came: a session identifier known before the login is never the one
    // that is logged in. It enters the session table only once the login succeeded, so failed logins leave
    // nothing behind however many come.
    TCVNWebServerSessionManager& manager = *FWebServer->SessionManager();
    std::unique_ptr<TCVNWebServerSession> candidate = manager.CreateSession();
    try {
        candidate->Authenticate(user, password);
    } catch (...) {
        manager.DiscardSession(std::move(candidate));
        throw;
    }
    TCVNWebServerSession* session = manager.AddSession(std::move(candidate));
    ReleaseSession();
    FRequestSession = session;
    FSessionLookedUp = true;
    TouchSession();
    SetSessionParameters();
    TStringArray roles;
    TStringArray privileges;
    session->GetEffectiveAccess(roles, privileges);
    FWriter.Initialize();
    FWriter.BeginObject();
    FWriter.StringProperty(u"FullName", session->GetUserFullName());
    WriteAccess(FWriter, roles, privileges);
    FWriter.EndObject();
    SendJSONContent(FWriter.Output());
}

void TCVNWebServerRequest::Deauthenticate()
{
    if (!CheckRequestMethod({hmPost}) || !CheckAuthenticated())
        return;
    // A session that logged out is of no further use: it ends now instead of waiting for its expiry.
    FRequestSession->Deauthenticate();
    FRequestSession->End();
    SetSessionParameters();
    SendJSONContent({});
}

void TCVNWebServerRequest::GetEffectiveAccess()
{
    if (!CheckRequestMethod({hmGet}) || !CheckAuthenticated())
        return;
    FRequestSession->RefreshEffectiveAccess();
    TStringArray roles;
    TStringArray privileges;
    FRequestSession->GetEffectiveAccess(roles, privileges);
    FWriter.Initialize();
    FWriter.BeginObject();
    WriteAccess(FWriter, roles, privileges);
    FWriter.EndObject();
    SendJSONContent(FWriter.Output());
}
