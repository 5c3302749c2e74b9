// Server requests, the request queue and the server session: attempts and completion of a request, the queue's
// one-at-a-time order, and the session's authentication operations with their JSON.
#include "net/cvnsession.h"

#include <algorithm>
#include <mutex>

#include "net/cvnsmtprequest.h"

namespace {

// Guards the hook below: SetRemoteLoginHook may run on one thread while Authenticate copies the
// hook on another.
std::mutex LoginHookLock;
TCVNRemoteLoginHook& LoginHook()
{
    // Created on first use and left allocated until the process ends, so that code running during
    // static destruction can still reach it.
    static auto* hook = new TCVNRemoteLoginHook();
    return *hook;
}

// The order of the session's role and privilege lists. It must stay the same CompareText order
// that SortedContains searches by, or names that are present would not be found.
bool LessText(const String& A, const String& B)
{
    return CompareText(A, B) < 0;
}

// Binary search. lower_bound gives the first item not less than the name, so a second comparison
// has to tell a match from the next larger item. An empty list gives false.
bool SortedContains(const TStringArray& AList, std::u16string_view AName)
{
    const auto it = std::lower_bound(AList.begin(), AList.end(), AName,
                                     [](const String& AItem, std::u16string_view AKey) { return CompareText(AItem, AKey) < 0; });
    return it != AList.end() && CompareText(*it, AName) == 0;
}

} // namespace

void SetRemoteLoginHook(TCVNRemoteLoginHook AHook)
{
    std::lock_guard<std::mutex> guard(LoginHookLock);
    LoginHook() = std::move(AHook);
}

// ---- Contents -------------------------------------------------------------------------------------------------------

void TCVNServerRequestContent::Assign(const TCVNServerRequestContent& ASource)
{
    if (&ASource == this)
        return;
    FHeaders.Assign(ASource.FHeaders);
    FContent = ASource.FContent;
    // Only the pointer is taken over: both contents then refer to the same stream, which must
    // outlive them both.
    FContentStream = ASource.FContentStream;
}

void TCVNMultiPartServerRequestContent::Assign(const TCVNMultiPartServerRequestContent& ASource)
{
    // Without this check, assigning an object to itself would clear the parts before they could be
    // copied.
    if (&ASource == this)
        return;
    Clear();
    for (int i = 0; i < ASource.Count(); ++i)
        Add()->Assign(*ASource.GetContent(i));
}

// ---- Server request -------------------------------------------------------------------------------------------------

TCVNServerRequest::TCVNServerRequest(TCVNComponent* AOwner)
    : TCVNComponent(AOwner), FQueue(dynamic_cast<TCVNServerRequestQueue*>(AOwner)),
      FRequest(std::make_unique<TCVNHTTPRequest>())
{
    FRequest->SetOnReadyStateChange([this] { HTTPReadyStateChange(); });
    FRequest->SetOnProgress([this](int64_t ALoaded, int64_t ATotal) { DoProgress(ALoaded, ATotal); });
    FRequest->SetOnError([this](const String& AMessage) { DoError(AMessage); });
    FRequest->SetOnAbort([this] { DoCancel(); });
    FRequest->SetOnTimeout([this] { DoTimeout(); });
}

TCVNServerRequest::~TCVNServerRequest()
{
    // Stops an exchange that is still open while the HTTP request and its handlers exist; the
    // handlers are detached only afterwards.
    Cancel(true);
    // No event of the HTTP request may reach this half-destroyed object.
    FRequest->SetOnReadyStateChange(nullptr);
    FRequest->SetOnProgress(nullptr);
    FRequest->SetOnError(nullptr);
    FRequest->SetOnAbort(nullptr);
    FRequest->SetOnTimeout(nullptr);
    FRequest.reset();
}

void TCVNServerRequest::Reset()
{
    // The request type, both time-outs, the event handlers and Data are left as they are, so a
    // request taken again from a queue's available stack still carries those of its previous use.
    FMethod = hmGet;
    FURL.clear();
    FParams.Clear();
    FHeaders.Clear();
    FContent.clear();
    FContentStream = nullptr;
    FMultiPartContent.Clear();
    FResponseHeaders.Clear();
    FResponseContent.clear();
    FResponseContentStream = nullptr;
    FStatusCode = 0;
    // Complete copies no answer after a cancel without keep-executing, so status 0 and this text
    // are what such a request then shows.
    FStatusText = u"The request timed out";
    FCancelled = false;
    FKeepExecuting = true;
    FRequest->SetResponseType(hrText);
}

void TCVNServerRequest::Cancel(bool AKeepExecuting)
{
    // Both flags are set before the abort, because a ready-state event raised by the abort runs
    // Complete, which decides by them what happens to the request and its queue.
    FCancelled = true;
    FKeepExecuting = AKeepExecuting;
    if (FRequest->ReadyState() > 0)
        FRequest->Abort();
}

String TCVNServerRequest::CompleteURL() const
{
    return EncodeURL(FURL) + FParams.GetEncodedText();
}

String TCVNServerRequest::ResponseContentType() const
{
    const String value = FResponseHeaders.Values(u"Content-Type");
    // Without a ";" find returns npos and substr keeps the whole value. "text/html; charset=utf-8"
    // gives "text/html".
    return TrimText(std::u16string_view(value).substr(0, value.find(u';')));
}

void TCVNServerRequest::DoStart()
{
    if (FOnStart)
        FOnStart(this);
}

void TCVNServerRequest::DoComplete()
{
    if (FOnComplete)
        FOnComplete(this);
}

void TCVNServerRequest::DoProgress(int64_t ACurrent, int64_t ATotal)
{
    if (FOnProgress)
        FOnProgress(this, ACurrent, ATotal);
}

void TCVNServerRequest::DoError(const String& AErrorMsg)
{
    if (FOnError)
        FOnError(this, AErrorMsg);
}

void TCVNServerRequest::DoCancel()
{
    if (FOnCancel)
        FOnCancel(this);
}

void TCVNServerRequest::DoTimeout()
{
    if (FOnTimeout)
        FOnTimeout(this);
}

void TCVNServerRequest::Attempt()
{
    // OnStart fires once per attempt, so twice for a request that is retried. It runs before
    // anything is read from the request, so a handler can still change the URL, parameters,
    // headers or content.
    DoStart();
    FCancelled = false;
    FKeepExecuting = true;
    FRequest->Open(MethodLiteral(), CompleteURL(), FRequestType == rtAsynchronous);
    String contentType;
    for (int i = 0; i < FHeaders.Count(); ++i) {
        const String name = FHeaders.Names(i);
        if (name.empty())
            continue;
        const String value = FHeaders.ValueFromIndex(i);
        FRequest->SetRequestHeader(name, value);
        // Remembered because the text content's Send takes the type as an argument; if the header
        // occurs more than once, the last value counts.
        if (SameText(name, u"Content-Type"))
            contentType = value;
    }
    FRequest->SetConnectTimeout(FConnectTimeout);
    FRequest->SetTimeout(FTimeout);
    // As soon as one part exists, the request's own content and content stream are not sent; the
    // parts alone form the body.
    if (FMultiPartContent.Count() == 0) {
        if (FContentStream != nullptr)
            FRequest->Send(FContentStream, u"application/octet-stream");
        else
            FRequest->Send(FContent, contentType.empty() ? String(u"application/json; charset=utf-8") : contentType);
        return;
    }
    FRequest->BeginSend(u"multipart/mixed");
    for (int i = 0; i < FMultiPartContent.Count(); ++i) {
        const TCVNServerRequestContent* part = FMultiPartContent.GetContent(i);
        String partType = part->Headers().Values(u"Content-Type");
        if (partType.empty())
            partType = u"application/json; charset=utf-8";
        const String disposition = part->Headers().Values(u"Content-Disposition");
        if (part->ContentStream() != nullptr)
            FRequest->AddToSend(part->ContentStream(), partType, disposition);
        else
            FRequest->AddToSend(part->Content(), partType, disposition);
    }
    FRequest->EndSend();
}

void TCVNServerRequest::Execute()
{
    // Only ECVNHTTPRequestException leads to the second attempt. Any other exception leaves at
    // once, without Complete, and ExecuteRequests then puts a queued request back at the head.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            Attempt();
            return;
        } catch (const ECVNHTTPRequestException&) {
            // A transport failure: once more, then the request completes (with status 0).
            if (attempt == 2)
                Complete();
        }
    }
}

void TCVNServerRequest::HTTPReadyStateChange()
{
    // States 4 and 0 end an exchange, 0 being the state without an open request, as after an
    // abort. The states between them are ignored.
    const int32_t state = FRequest->ReadyState();
    if (state == 4 || state == 0)
        Complete();
}

// Ends an exchange in a fixed order: copy the answer, release the queue, tell OnComplete, start
// the next request. The queue is released before the event so that a handler finds it idle and can
// call ExecuteRequests itself.
void TCVNServerRequest::Complete()
{
    TCVNServerRequestQueue* queue = FQueue;
    try {
        // Skipped after a cancel without keep-executing, which leaves the response fields as they
        // were.
        if (FKeepExecuting) {
            FResponseHeaders.Assign(FRequest->ResponseHeaders());
            if (FRequest->ResponseType() == hrText) {
                FResponseContent = FRequest->ResponseText();
                FResponseContentStream = nullptr;
            } else {
                FResponseContent.clear();
                FResponseContentStream = FRequest->ResponseStream();
            }
            FStatusCode = FRequest->Status();
            FStatusText = FRequest->StatusText();
            // The integer division keeps the status class: 204 / 100 is 2 and the queue goes on,
            // while 404 gives 4 and a failed transport 0, and both stop it. A request cancelled
            // with keep-executing is exempt, so its missing answer does not hold up the others.
            if (!FCancelled && FStatusCode / 100 != 2)
                FKeepExecuting = false;
        }
        // Only the request the queue is currently running may change the queue's state. FRequest
        // is cleared below, so a second completion of the same exchange cannot put the request on
        // a list twice.
        if (queue != nullptr && queue->FRequest == this) {
            if (FKeepExecuting)
                queue->FAvailableStack.push_back(this);
            else
                queue->FPendingQueue.push_front(this);
            queue->FExecuting = false;
            queue->FRequest = nullptr;
        }
    } catch (...) {
        // Completion and the next request still follow.
    }
    DoComplete();
    // This call carries the queue from one request to the next; ExecuteRequests itself starts only
    // one.
    if (queue != nullptr && FKeepExecuting)
        queue->ExecuteRequests();
}

// ---- Request queue --------------------------------------------------------------------------------------------------

TCVNServerRequestQueue::TCVNServerRequestQueue(TCVNComponent* AOwner) : TCVNComponent(AOwner) {}

TCVNServerRequestQueue::~TCVNServerRequestQueue()
{
    // Nothing may be running or pending when the requests are destroyed.
    CancelAllRequests();
    // The queue's requests go while the queue is still whole.
    DestroyComponents();
}

TCVNServerRequest* TCVNServerRequestQueue::GetNewRequest()
{
    // The request finished last is reused first. It is reset here and not on completion, so its
    // answer stays readable until it is handed out again.
    if (!FAvailableStack.empty()) {
        TCVNServerRequest* request = FAvailableStack.back();
        FAvailableStack.pop_back();
        request->Reset();
        return request;
    }
    return new TCVNServerRequest(this); // owned by the queue
}

void TCVNServerRequestQueue::AddRequest(TCVNServerRequest* ARequest)
{
    // A request owned elsewhere can be destroyed without the queue's doing; the notification lets
    // ComponentFreed remove its pointer.
    if (ARequest->Owner() != this)
        FreeNotification(ARequest);
    FPendingQueue.push_back(ARequest);
    // If the queue is idle, this starts the head, which need not be the request just added: after
    // a stop, the request that failed is still first and runs again.
    ExecuteRequests();
}

void TCVNServerRequestQueue::ExecuteRequests()
{
    if (FExecuting || FPendingQueue.empty())
        return;
    TCVNServerRequest* request = FPendingQueue.front();
    // Taken off the list and made current before Execute, because a synchronous request completes
    // inside that call: Complete compares FRequest with itself and may push the request back to
    // the front.
    FPendingQueue.pop_front();
    FExecuting = true;
    FRequest = request;
    try {
        request->Execute();
    } catch (...) {
        // A request that could not even be sent (a refused URL or header) stays at the head; the queue stops.
        if (FRequest == request) {
            // Reached only while this request is still current. When it has already completed and
            // the exception comes from a later request started inside its completion, that later
            // one has been put back by its own call, and this one must not be queued again.
            FPendingQueue.push_front(request);
            FExecuting = false;
            FRequest = nullptr;
        }
        throw;
    }
}

TCVNServerRequest* TCVNServerRequestQueue::NextPendingRequest() const
{
    return FPendingQueue.empty() ? nullptr : FPendingQueue.front();
}

void TCVNServerRequestQueue::CancelRequest(bool AKeepExecuting)
{
    // A running request is cancelled and its completion decides where it goes. When idle, the head
    // is dropped instead, which is how to get past a request that stopped the queue; the next one
    // does not start until ExecuteRequests or AddRequest is called.
    if (FExecuting && FRequest != nullptr) {
        FRequest->Cancel(AKeepExecuting);
        return;
    }
    if (!FPendingQueue.empty()) {
        FAvailableStack.push_back(FPendingQueue.front());
        FPendingQueue.pop_front();
    }
}

void TCVNServerRequestQueue::CancelAllRequests()
{
    // Cancelled without keep-executing, so that its completion does not start the next pending
    // request. If that completion puts it back at the head, the loop below moves it to the
    // available stack with the rest.
    if (FExecuting && FRequest != nullptr)
        FRequest->Cancel(false);
    while (!FPendingQueue.empty()) {
        FAvailableStack.push_back(FPendingQueue.front());
        FPendingQueue.pop_front();
    }
}

void TCVNServerRequestQueue::ComponentFreed(TCVNComponent* AComponent)
{
    std::erase(FAvailableStack, AComponent);
    std::erase(FPendingQueue, AComponent);
    if (FRequest == AComponent) {
        FRequest = nullptr;
        // Without this, the queue would count as busy after its running request was destroyed, and
        // ExecuteRequests would return at once from then on.
        FExecuting = false;
    }
}

// ---- Server session -------------------------------------------------------------------------------------------------

TCVNServerSession::TCVNServerSession(TCVNComponent* AOwner)
    : TCVNNotificationComponent(AOwner), FRequest(std::make_unique<TCVNServerRequest>()),
      FBaseURL(u"https://" + LocalMachineHostName()), FReader(std::make_unique<TCVNJSONReader>(dtfRaw)),
      FWriter(std::make_unique<TCVNJSONWriter>(dtfRaw, 3, false))
{
    // The session's OnProgress handler can set its last argument to stop the transfer; the flag
    // starts as false for each event.
    FRequest->SetOnProgress([this](TCVNServerRequest*, int64_t ACurrent, int64_t ATotal) {
        bool aborted = false;
        if (FOnProgress)
            FOnProgress(this, ACurrent, ATotal, aborted);
        if (aborted)
            CancelRequest();
    });
}

TCVNServerSession::~TCVNServerSession()
{
    // Members are destroyed in reverse order of declaration, so FOnProgress would go before
    // FRequest. Freeing the request here means that its progress callback cannot meet a destroyed
    // handler.
    FRequest.reset();
}

void TCVNServerSession::CancelRequest()
{
    if (!FRequestExecuting || FRequestCancelled)
        return;
    FRequestCancelled = true;
    FRequest->Cancel(true);
}

bool TCVNServerSession::HasRole(std::u16string_view AName) const
{
    return SortedContains(FEffectiveRoles, AName);
}

bool TCVNServerSession::HasPrivilege(std::u16string_view AName) const
{
    // After ClearAuthentication the list is empty, so only the empty name is still held.
    return AName.empty() || SortedContains(FEffectivePrivileges, AName);
}

void TCVNServerSession::ExecuteRequest(TCVNHTTPMethod AMethod, std::u16string_view AOperation,
                                       std::u16string_view AResource, const String& AContent)
{
    // Reset leaves the request type alone. The session relies on its synchronous default, since
    // the status is read as soon as Execute returns.
    FRequest->Reset();
    FRequest->SetMethod(AMethod);
    FRequest->Params().SetValue(u"method", AOperation);
    String resource = TrimText(AResource);
    if (!resource.empty() && (resource[0] == u'/' || resource[0] == u'\\'))
        resource.erase(0, 1);
    String url = FBaseURL;
    if (url.empty() || url.back() != u'/')
        url += u'/';
    FRequest->SetURL(url + resource);
    FRequest->SetContent(AContent);
    FRequestCancelled = false;
    FRequestExecuting = true;
    try {
        FRequest->Execute();
    } catch (...) {
        // Runs on this path too, so that the executing flag is cleared and OnComplete is called
        // after a failure as well.
        CompleteRequest();
        throw;
    }
    CompleteRequest();
}

void TCVNServerSession::CompleteRequest()
{
    // The request is over whatever its outcome: a failed one must not read as still executing.
    FRequestExecuting = false;
    // Called before the status is judged, so the handler also sees requests that are about to
    // raise.
    if (FOnComplete)
        FOnComplete(this);
    const int32_t status = FRequest->StatusCode();
    // Statuses from 1 to 399 return normally, redirects included. Among the errors only 403 drops
    // the login; after a 401 or 500 the session still counts as authenticated.
    if (status == 0 || status >= 400) {
        if (status == 403)
            ClearAuthentication();
        throw Exception(FormatMessageParams(u"Error executing request to %s:\r\n\r\n%s",
                                            {FRequest->URL(), status == 0 ? String(u"The request timed out")
                                                                          : FRequest->ResponseContent()}));
    }
}

void TCVNServerSession::ClearAuthentication()
{
    // User name, password and full name are kept, so a later Authenticate can use the same
    // credentials.
    FAuthenticated = false;
    FID.clear();
    FEffectiveRoles.clear();
    FEffectivePrivileges.clear();
}

void TCVNServerSession::ReadEffectiveAccess()
{
    // The properties are read in a fixed order, "Roles" and then "Privileges", and the caller must
    // already have opened the enclosing object.
    FReader->ReadPropertyName(u"Roles");
    FReader->ReadStrings(FEffectiveRoles, false);
    FReader->ErrorIfNotMoreProperties();
    FReader->ReadPropertyName(u"Privileges");
    FReader->ReadStrings(FEffectivePrivileges, false);
    // Sorted, so that HasRole and HasPrivilege find names whatever order the server lists them in.
    std::sort(FEffectiveRoles.begin(), FEffectiveRoles.end(), LessText);
    std::sort(FEffectivePrivileges.begin(), FEffectivePrivileges.end(), LessText);
}

void TCVNServerSession::Authenticate()
{
    // A login that still stands is dropped on this side only, with no request to the server and no
    // 202 notification.
    if (FAuthenticated)
        ClearAuthentication();
    while (!FAuthenticated) {
        bool proceed = true;
        if (FOnAuthenticate)
            FOnAuthenticate(this, proceed);
        // OnAuthenticate has had its chance to set the credentials; the prompt is for what is
        // still missing. "Anonymous" may go without a password, so a new session logs in without a
        // prompt, while "Admin" with an empty password asks.
        if (proceed && (FUserName.empty() || (!SameText(FUserName, u"Anonymous") && FPassword.empty()))) {
            TCVNRemoteLoginHook hook;
            {
                std::lock_guard<std::mutex> guard(LoginHookLock);
                // Copied under the lock and called outside it: a prompt may wait long for its
                // user, and a hook that called SetRemoteLoginHook while the lock was held would
                // block on it.
                hook = LoginHook();
            }
            proceed = hook ? hook(FUserName, FPassword) : false;
        }
        if (!proceed)
            break;

        FAuthenticating = true;
        try {
            FWriter->Initialize();
            FWriter->BeginObject();
            FWriter->StringProperty(u"User", FUserName);
            FWriter->StringProperty(u"Password", FPassword);
            FWriter->EndObject();
            const String content = FWriter->Output();
            FWriter->Initialize(); // the password does not stay in the writer
            ExecuteRequest(hmPost, u"authenticate", FAuthenticationResource, content);

            const TCVNHTTPCookie* cookie = FRequest->Cookies().GetCookie(u"CVNSessionID");
            // An answer without the cookie still logs in, with an empty ID.
            FID = cookie != nullptr ? cookie->Value() : String();
            FReader->Initialize(FRequest->ResponseContent());
            FReader->BeginObject();
            FReader->ReadPropertyName(u"FullName");
            FFullName = FReader->ReadString();
            FReader->ErrorIfNotMoreProperties();
            ReadEffectiveAccess();
            FReader->EndObject();
        } catch (...) {
            FAuthenticating = false;
            throw;
        }
        FAuthenticating = false;
        // Set only once the whole answer has been read, so an answer that cannot be parsed leaves
        // the session unauthenticated.
        FAuthenticated = true;
        Notify(CVN_SESSION_AUTHENTICATED, nullptr);
    }
    if (!FAuthenticated)
        throw Exception(u"The session authentication was cancelled");
}

void TCVNServerSession::RefreshEffectiveAccess()
{
    // Without a login this does nothing and raises nothing. A 403 answer raises and also logs the
    // session out on this side.
    if (!FAuthenticated)
        return;
    ExecuteRequest(hmGet, u"geteffectiveaccess", FAuthenticationResource);
    FReader->Initialize(FRequest->ResponseContent());
    FReader->BeginObject();
    ReadEffectiveAccess();
    FReader->EndObject();
}

void TCVNServerSession::Deauthenticate()
{
    if (!FAuthenticated)
        return;
    // The session is logged out on this side also when the server's answer failed.
    try {
        ExecuteRequest(hmPost, u"deauthenticate", FAuthenticationResource);
    } catch (...) {
        Notify(CVN_SESSION_DEAUTHENTICATED, nullptr);
        ClearAuthentication();
        throw;
    }
    // Dependants are told before the fields are cleared, so they can still read the ID and the
    // roles. On the failure path above, a 403 has already emptied them.
    Notify(CVN_SESSION_DEAUTHENTICATED, nullptr);
    ClearAuthentication();
}
