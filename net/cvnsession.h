// Clients of a server of this system over HTTP: the server request (one described request run by the HTTP client),
// the queue that runs such requests one after the other, and the server session (authentication, effective roles and
// privileges, logout).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvncomponent.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnnotification.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "net/cvnhttpcommon.h"
#include "net/cvnhttprequest.h"

enum TCVNServerRequestType { rtSynchronous, rtAsynchronous };

class TCVNServerRequest;
class TCVNServerRequestQueue;
class TCVNServerSession;

using TCVNServerRequestEvent = std::function<void(TCVNServerRequest* ARequest)>;
using TCVNServerRequestProgressEvent = std::function<void(TCVNServerRequest* ARequest, int64_t ACurrent, int64_t ATotal)>;
using TCVNServerRequestErrorEvent = std::function<void(TCVNServerRequest* ARequest, const String& AErrorMsg)>;
using TCVNServerSessionEvent = std::function<void(TCVNServerSession* ASession)>;
using TCVNServerSessionProgressEvent =
    std::function<void(TCVNServerSession* ASession, int64_t ACurrent, int64_t ATotal, bool& AAborted)>;
using TCVNServerSessionAuthenticateEvent = std::function<void(TCVNServerSession* ASession, bool& AContinue)>;

// The notification identifiers of a server session.
constexpr int32_t CVN_SESSION_AUTHENTICATED = 201;
constexpr int32_t CVN_SESSION_DEAUTHENTICATED = 202;

// One content: headers, text, and a stream (borrowed) that is sent in place of the text when set.
class TCVNServerRequestContent : public TCVNObject {
public:
    TCVNHTTPHeaders& Headers() { return FHeaders; }
    const TCVNHTTPHeaders& Headers() const { return FHeaders; }
    const String& Content() const { return FContent; }
    void SetContent(String AValue) { FContent = std::move(AValue); }
    TCVNStream* ContentStream() const { return FContentStream; }
    void SetContentStream(TCVNStream* AValue) { FContentStream = AValue; }
    virtual void Assign(const TCVNServerRequestContent& ASource);

private:
    TCVNHTTPHeaders FHeaders;
    String FContent;
    TCVNStream* FContentStream = nullptr;
};

class TCVNMultiPartServerRequestContent : public TCVNObject {
public:
    TCVNMultiPartServerRequestContent() : FContent(true) {}
    int Count() const { return FContent.Count(); }
    TCVNServerRequestContent* GetContent(int AIndex) const { return FContent.GetObject(AIndex); }
    TCVNServerRequestContent* Add() { return FContent.Add(std::make_unique<TCVNServerRequestContent>()); }
    void Delete(int AIndex) { FContent.Delete(AIndex); }
    void Clear() { FContent.Clear(); }
    void Assign(const TCVNMultiPartServerRequestContent& ASource);

private:
    TCVNObjectList<TCVNServerRequestContent> FContent;
};

// One request to the server: method, URL, parameters, headers and content (or multipart content), run by its own
// HTTP request. Execute makes at most two attempts: a transport failure of the first is retried once. The answer's
// headers, content and status are copied when it completes; a request in a queue then hands over to the next one,
// unless its status was not 2xx.
class TCVNServerRequest : public TCVNComponent {
public:
    // A queue as owner makes the request part of that queue.
    explicit TCVNServerRequest(TCVNComponent* AOwner = nullptr);
    ~TCVNServerRequest() override;

    // Method GET, everything cleared, StatusCode 0, StatusText "The request timed out", response type hrText.
    void Reset();
    void Execute();
    // Stops the running exchange. With AKeepExecuting false, a queue stops after it.
    void Cancel(bool AKeepExecuting);

    TCVNServerRequestQueue* Queue() const { return FQueue; }
    TCVNServerRequestType RequestType() const { return FRequestType; }
    void SetRequestType(TCVNServerRequestType AValue) { FRequestType = AValue; }
    int32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int32_t AValue) { FConnectTimeout = AValue; }
    int32_t Timeout() const { return FTimeout; }
    void SetTimeout(int32_t AValue) { FTimeout = AValue; }
    TCVNHTTPMethod Method() const { return FMethod; }
    void SetMethod(TCVNHTTPMethod AValue) { FMethod = AValue; }
    String MethodLiteral() const { return HTTPMethodToStr(FMethod); }
    const String& URL() const { return FURL; }
    void SetURL(String AValue) { FURL = std::move(AValue); }
    TCVNHTTPParameters& Params() { return FParams; }
    // The URL encoded, followed by the encoded parameters.
    String CompleteURL() const;
    TCVNHTTPHeaders& Headers() { return FHeaders; }
    const String& Content() const { return FContent; }
    void SetContent(String AValue) { FContent = std::move(AValue); }
    TCVNStream* ContentStream() const { return FContentStream; }
    void SetContentStream(TCVNStream* AValue) { FContentStream = AValue; }
    TCVNMultiPartServerRequestContent& MultiPartContent() { return FMultiPartContent; }
    const TCVNHTTPHeaders& ResponseHeaders() const { return FResponseHeaders; }
    // The answer's Content-Type up to the first ";".
    String ResponseContentType() const;
    TCVNHTTPResponseType ResponseType() const { return FRequest->ResponseType(); }
    void SetResponseType(TCVNHTTPResponseType AValue) { FRequest->SetResponseType(AValue); }
    const String& ResponseContent() const { return FResponseContent; }
    // The HTTP request's stream (it keeps it).
    TCVNStream* ResponseContentStream() const { return FResponseContentStream; }
    int32_t StatusCode() const { return FStatusCode; }
    const String& StatusText() const { return FStatusText; }
    TCVNHTTPCookies& Cookies() { return FRequest->Cookies(); }
    TCVNObject* Data() const { return FData; }
    void SetData(TCVNObject* AValue) { FData = AValue; }
    bool Cancelled() const { return FCancelled; }
    bool KeepExecuting() const { return FKeepExecuting; }
    TCVNHTTPRequest& HTTPRequest() { return *FRequest; }

    void SetOnStart(TCVNServerRequestEvent AValue) { FOnStart = std::move(AValue); }
    void SetOnComplete(TCVNServerRequestEvent AValue) { FOnComplete = std::move(AValue); }
    void SetOnProgress(TCVNServerRequestProgressEvent AValue) { FOnProgress = std::move(AValue); }
    void SetOnError(TCVNServerRequestErrorEvent AValue) { FOnError = std::move(AValue); }
    void SetOnCancel(TCVNServerRequestEvent AValue) { FOnCancel = std::move(AValue); }
    void SetOnTimeout(TCVNServerRequestEvent AValue) { FOnTimeout = std::move(AValue); }

protected:
    virtual void DoStart();
    virtual void DoComplete();
    virtual void DoProgress(int64_t ACurrent, int64_t ATotal);
    virtual void DoError(const String& AErrorMsg);
    virtual void DoCancel();
    virtual void DoTimeout();

private:
    friend class TCVNServerRequestQueue;

    TCVNServerRequestQueue* FQueue;
    std::unique_ptr<TCVNHTTPRequest> FRequest;
    TCVNServerRequestType FRequestType = rtSynchronous;
    int32_t FConnectTimeout = 10;
    int32_t FTimeout = 30;
    String FURL;
    TCVNHTTPMethod FMethod = hmGet;
    TCVNHTTPParameters FParams;
    TCVNHTTPHeaders FHeaders;
    String FContent;
    TCVNStream* FContentStream = nullptr;
    TCVNMultiPartServerRequestContent FMultiPartContent;
    TCVNHTTPHeaders FResponseHeaders;
    String FResponseContent;
    TCVNStream* FResponseContentStream = nullptr;
    int32_t FStatusCode = 0;
    String FStatusText = u"The request timed out";
    bool FCancelled = false;
    bool FKeepExecuting = true;
    bool FCompleting = false;
    TCVNObject* FData = nullptr;
    TCVNServerRequestEvent FOnStart;
    TCVNServerRequestEvent FOnComplete;
    TCVNServerRequestProgressEvent FOnProgress;
    TCVNServerRequestErrorEvent FOnError;
    TCVNServerRequestEvent FOnCancel;
    TCVNServerRequestEvent FOnTimeout;

    // One attempt: open, headers, time-outs and the send.
    void Attempt();
    void HTTPReadyStateChange();
    void Complete();
};

// Runs requests strictly one at a time, in order, and stops at the first answer that is not 2xx (or at a cancel
// without keep-executing), leaving that request at the head for a later ExecuteRequests. Finished requests wait on
// the available stack to be reused by GetNewRequest.
class TCVNServerRequestQueue : public TCVNComponent {
public:
    explicit TCVNServerRequestQueue(TCVNComponent* AOwner = nullptr);
    ~TCVNServerRequestQueue() override;

    // A finished request (reset) or a new one owned by the queue.
    TCVNServerRequest* GetNewRequest();
    void AddRequest(TCVNServerRequest* ARequest);
    void ExecuteRequests();
    // The head of the pending requests, or nil.
    TCVNServerRequest* NextPendingRequest() const;
    void CancelRequest(bool AKeepExecuting);
    void CancelAllRequests();

    int NumPendingRequests() const { return static_cast<int>(FPendingQueue.size()); }
    int NumAvailableRequests() const { return static_cast<int>(FAvailableStack.size()); }
    bool Executing() const { return FExecuting; }
    TCVNServerRequest* Request() const { return FRequest; }

protected:
    void ComponentFreed(TCVNComponent* AComponent) override;

private:
    friend class TCVNServerRequest;

    std::vector<TCVNServerRequest*> FAvailableStack; // borrowed: the queue's own requests are its components
    std::deque<TCVNServerRequest*> FPendingQueue;
    bool FExecuting = false;
    TCVNServerRequest* FRequest = nullptr;
};

// A bag of request settings with the meanings of TCVNServerRequest's.
class TCVNServerRequestSettings : public TCVNObject {
public:
    int32_t ConnectTimeout = 10;
    int32_t Timeout = 30;
    String URL;
    TCVNHTTPMethod Method = hmGet;
    TCVNHTTPParameters Params;
    TCVNHTTPHeaders Headers;
    String Content;
    TCVNStream* ContentStream = nullptr;
    TCVNMultiPartServerRequestContent MultiPartContent;
};

// Asks for user name and password in place of a login dialog; false cancels the authentication.
using TCVNRemoteLoginHook = std::function<bool(String& AUserName, String& APassword)>;
// Installs the process's prompt (an empty hook removes it). Without one, an authentication that needs a prompt is
// cancelled.
void SetRemoteLoginHook(TCVNRemoteLoginHook AHook);

// A client of the server's own resources: logs in, reads the user's effective roles and privileges and logs out.
// Every operation is one synchronous request; a status of 0 or of 400 and above raises, and 403 also drops the
// authentication. Dependants are told 201 after a login and 202 after a logout.
class TCVNServerSession : public TCVNNotificationComponent {
public:
    explicit TCVNServerSession(TCVNComponent* AOwner = nullptr);
    ~TCVNServerSession() override;

    void Authenticate();
    void RefreshEffectiveAccess();
    void Deauthenticate();
    // Sorted look-ups without regard to case; an empty privilege name is always held.
    bool HasRole(std::u16string_view AName) const;
    bool HasPrivilege(std::u16string_view AName) const;
    // Cancels the running request (once).
    void CancelRequest();

    const String& BaseURL() const { return FBaseURL; }
    void SetBaseURL(String AValue) { FBaseURL = std::move(AValue); }
    const String& KeepAliveResource() const { return FKeepAliveResource; }
    void SetKeepAliveResource(String AValue) { FKeepAliveResource = std::move(AValue); }
    const String& AuthenticationResource() const { return FAuthenticationResource; }
    void SetAuthenticationResource(String AValue) { FAuthenticationResource = std::move(AValue); }
    const String& AdministrationResource() const { return FAdministrationResource; }
    void SetAdministrationResource(String AValue) { FAdministrationResource = std::move(AValue); }
    const String& DatabasesResource() const { return FDatabasesResource; }
    void SetDatabasesResource(String AValue) { FDatabasesResource = std::move(AValue); }
    const String& ModulesResource() const { return FModulesResource; }
    void SetModulesResource(String AValue) { FModulesResource = std::move(AValue); }
    const String& ApplicationsResource() const { return FApplicationsResource; }
    void SetApplicationsResource(String AValue) { FApplicationsResource = std::move(AValue); }
    const String& DebuggerResource() const { return FDebuggerResource; }
    void SetDebuggerResource(String AValue) { FDebuggerResource = std::move(AValue); }
    const String& UserName() const { return FUserName; }
    void SetUserName(String AValue) { FUserName = std::move(AValue); }
    const String& Password() const { return FPassword; }
    void SetPassword(String AValue) { FPassword = std::move(AValue); }

    bool RequestExecuting() const { return FRequestExecuting; }
    int32_t RequestStatusCode() const { return FRequest->StatusCode(); }
    const String& RequestStatusText() const { return FRequest->StatusText(); }
    TCVNHTTPCookies& RequestCookies() { return FRequest->Cookies(); }
    TCVNServerRequest& Request() { return *FRequest; }
    bool Authenticating() const { return FAuthenticating; }
    bool Authenticated() const { return FAuthenticated; }
    const String& ID() const { return FID; }
    const String& FullName() const { return FFullName; }
    const TStringArray& EffectiveRoles() const { return FEffectiveRoles; }
    const TStringArray& EffectivePrivileges() const { return FEffectivePrivileges; }

    void SetOnAuthenticate(TCVNServerSessionAuthenticateEvent AValue) { FOnAuthenticate = std::move(AValue); }
    void SetOnComplete(TCVNServerSessionEvent AValue) { FOnComplete = std::move(AValue); }
    void SetOnProgress(TCVNServerSessionProgressEvent AValue) { FOnProgress = std::move(AValue); }

private:
    std::unique_ptr<TCVNServerRequest> FRequest;
    bool FRequestExecuting = false;
    bool FRequestCancelled = false;
    TCVNServerRequestSettings FRequestSettings;
    String FBaseURL;
    String FKeepAliveResource = u"keepalive";
    String FAuthenticationResource = u"authentication";
    String FAdministrationResource = u"administration";
    String FDatabasesResource = u"databases";
    String FModulesResource = u"modules";
    String FApplicationsResource = u"applications";
    String FDebuggerResource = u"debugger";
    String FUserName = u"Anonymous";
    String FPassword;
    std::unique_ptr<TCVNJSONReader> FReader;
    std::unique_ptr<TCVNJSONWriter> FWriter;
    bool FAuthenticating = false;
    bool FAuthenticated = false;
    String FID;
    String FFullName;
    TStringArray FEffectiveRoles;
    TStringArray FEffectivePrivileges;
    TCVNServerSessionAuthenticateEvent FOnAuthenticate;
    TCVNServerSessionEvent FOnComplete;
    TCVNServerSessionProgressEvent FOnProgress;

    // Runs one operation on a resource; raises for a time-out or a status of 400 and above.
    void ExecuteRequest(TCVNHTTPMethod AMethod, std::u16string_view AOperation, std::u16string_view AResource,
                        const String& AContent = String());
    void CompleteRequest();
    void ClearAuthentication();
    // Reads "Roles" and "Privileges" (sorted) at the reader's position.
    void ReadEffectiveAccess();
};
