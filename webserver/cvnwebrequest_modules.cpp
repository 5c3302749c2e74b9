// The modules resource of the request object: the parameter block a module reads and the session's module operation.
#include <exception>

#include "foundation/cvnexception.h"
#include "webserver/cvnwebrequest.h"

namespace {

// The session's module operation: one module call of a session at a time (its write lock), and an Error event for
// every failure.
void ExecuteSessionModule(TCVNWebServerSession& ASession, TCVNModuleManager& AModules, std::u16string_view AName,
                          TCVNMemoryStream& AParams, const TCVNModuleRequest& ARequest)
{
    TCVNWebServerSessionWriteGuard guard(ASession);
    ASession.BeginLogEntry(u"ExecuteModule");
    ASession.AddLogDetail(u"Name", Variant(String(AName)));
    try {
        AModules.ExecuteModule(AName, AParams, &ASession);
        // A module that returned success without answering: the client still gets one answer.
        if (!ARequest.Answered())
            TCVNModuleManager::RaiseModuleError(AName, u"The module sent no response");
    } catch (const std::exception& e) {
        ASession.AddLogDetail(u"Error", Variant(ExceptionMessage(e)));
        ASession.EndLogEntry(lcError);
        throw;
    }
}

} // namespace

void TCVNWebServerRequest::ExecuteModuleRequest(std::u16string_view AName)
{
    if (!CheckAuthenticated())
        return;
    TCVNModuleRequestRegistration registration(*this, *FModuleCallbackStream);
    WriteModuleParams(registration.ID());
    ExecuteSessionModule(*FRequestSession, *FWebServer->ModuleManager(), AName, *FModuleParamsStream,
                         registration.Request());
}

void TCVNWebServerRequest::WriteModuleParams(uint32_t ARequestID)
{
    TCVNMemoryStream& block = *FModuleParamsStream;
    block.Clear();
    block.WriteUInt32(ARequestID);
    block.WriteString(RequestHost());
    block.WriteString(UpperCase(RequestMethodName()));
    block.WriteString(RequestURL());
    block.WriteString(RequestURLPath());
    block.WriteString(RequestURLParams());
    RequestPathComponents().SaveToStream(block);
    RequestParameters().SaveToStream(block);
    RequestFormValues().SaveToStream(block);
    RequestContentParts().SaveToStream(block);
    RequestCookies().SaveToStream(block);
    RequestHeaders().SaveToStream(block);
    // The raw body in place: its address (64 bits wide) and the number of bytes there.
    const AnsiString& raw = RawRequestContent();
    block.WriteUInt64(raw.empty() ? 0 : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(raw.data())));
    block.WriteInt64(static_cast<int64_t>(raw.size()));
    block.WriteString(RequestContent());
    block.WriteString(RequestContentType());
    block.WriteInt64(RequestContentLength());
    block.WriteString(RequestClientAddress());
    block.WriteString(GetSessionUserName());
}
