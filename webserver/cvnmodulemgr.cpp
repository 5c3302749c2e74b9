// Server module definitions, their versions with the loaded libraries and pooled contexts, the module registry with
// the execution of requests, the table of live module requests and the response callback.
#include "webserver/cvnmodulemgr.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "foundation/cvnos.h"
#include "language/app/cvnappfile.h"
#include "net/cvnhttpcommon.h"
#include "net/cvnsrvrequest.h"
#include "webserver/cvnsessionmgr.h"

namespace {

// The export names, in the order of TCVNModuleVersion::FMissing.
enum TModuleExport { meValidate, meSetCallback, meOpen, meExecute, meGetErrorMsg, meClose };
constexpr const char* ExportNames[] = {"ValidateCVNModule", "SetCVNModuleCallbackFunction", "OpenCVNModule",
                                       "CVNExecute",        "GetCVNModuleErrorMsg",         "CloseCVNModule"};

String ExportName(TModuleExport AExport)
{
    return UTF8ToString(ExportNames[AExport]);
}

[[noreturn]] void RaiseCallError(TModuleExport AExport, const String& AReason)
{
    throw Exception(u"An error occurred with the web server module call %s (OS Error: %s)",
                    {ExportName(AExport), AReason});
}

// The call error of a call that returned false, with the text of the errno value it left.
[[noreturn]] void RaiseFailedCall(TModuleExport AExport, int AErrorCode)
{
    RaiseCallError(AExport, GetOSErrorMessage(AErrorCode));
}

// ---- The table of live module requests ----

// Never freed: a table that outlived a request thread's registration at exit must not free what it does not own.
TCVNHandleObjects& ModuleRequests()
{
    static auto* table = new TCVNHandleObjects(64, false, true);
    return *table;
}

thread_local TCVNModuleRequest* CurrentModuleRequest = nullptr;

// The request the callback names: registered on this thread and current. Only the pointers are compared, so an ID
// of another thread's request (which may end at any moment) is never followed.
TCVNModuleRequest* FindCallingRequest(CVNRequestID AID)
{
    if (AID == 0 || AID > static_cast<CVNRequestID>(INT32_MAX))
        return nullptr;
    TCVNHandleObject* found = ModuleRequests().FindObject(static_cast<int32_t>(AID));
    TCVNModuleRequest* current = CurrentModuleRequest;
    return found != nullptr && found == current ? current : nullptr;
}

class TCallbackRefused : public Exception {
public:
    TCallbackRefused() : Exception(String(u"The module response was refused")) {}
};

void Refuse()
{
    throw TCallbackRefused();
}

// Reads the body of a stream response to its end into the request's callback stream, positioned at 0.
void ReadContentStream(const CVNContentStream* AStream, TCVNMemoryStream& ABody)
{
    if (AStream == nullptr || AStream->Read == nullptr)
        Refuse();
    ABody.Clear();
    std::vector<uint8_t> chunk(static_cast<size_t>(TCVNStream::ChunkSize));
    for (;;) {
        const int64_t count = AStream->Read(AStream->Context, chunk.data(), static_cast<int64_t>(chunk.size()));
        if (count < 0 || count > static_cast<int64_t>(chunk.size()))
            Refuse();
        if (count == 0)
            break;
        ABody.WriteBuffer(chunk.data(), count);
    }
    ABody.SetPosition(0);
}

// A cookie list of a response block; none for an empty one (most answers carry no cookies: no table is made).
std::unique_ptr<TCVNHTTPCookies> LoadCookies(TCVNStream& AData)
{
    const int64_t at = AData.Position();
    if (AData.ReadInt32() == 0)
        return nullptr;
    AData.SetPosition(at);
    auto cookies = std::make_unique<TCVNHTTPCookies>();
    cookies->LoadFromStream(AData);
    return cookies;
}

// The answer's text of a response block (ABlock is the memory that AData reads): seen in place in the library's
// block, which outlives the callback's sending, when its units are aligned; otherwise copied into ACopy. A count
// past the block's end raises as ReadString does.
std::u16string_view ReadContent(TCVNStream& AData, const void* ABlock, String& ACopy)
{
    const int64_t at = AData.Position();
    const int64_t start = at + 4;
    const int32_t count = AData.ReadInt32();
    const auto* units = static_cast<const uint8_t*>(ABlock) + start;
    if (count >= 0 && count <= (AData.Size() - start) / 2 &&
        reinterpret_cast<uintptr_t>(units) % alignof(char16_t) == 0) {
        AData.SetPosition(start + static_cast<int64_t>(count) * 2);
        return {reinterpret_cast<const char16_t*>(units), static_cast<size_t>(count)};
    }
    AData.SetPosition(at);
    ACopy = AData.ReadString();
    return ACopy;
}

// Decodes the response block of the kind, checks what will go on the wire, loads the headers and cookies into the
// response and sends it. Raises for anything that fails; the response is left untouched unless it was sent.
void SendModuleResponse(TCVNModuleRequest& AEntry, int32_t AKind, const CVNContentStream* AContentStream,
                        TCVNStream& AData, const void* ABlock)
{
    String contentCopy;
    std::u16string_view content;
    AnsiString ansiContent;
    String contentType;
    String contentEncoding;
    String contentDisposition;
    String location;
    int32_t statusCode = 200;
    String statusMessage;
    const auto readCustom = [&] {
        contentType = AData.ReadString();
        contentEncoding = AData.ReadString();
        contentDisposition = AData.ReadString();
    };
    switch (AKind) {
    case CVN_RESPONSE_CONTENT:
        content = ReadContent(AData, ABlock, contentCopy);
        statusCode = AData.ReadInt32();
        statusMessage = AData.ReadString();
        break;
    case CVN_RESPONSE_CUSTOM_CONTENT:
        content = ReadContent(AData, ABlock, contentCopy);
        readCustom();
        break;
    case CVN_RESPONSE_CUSTOM_ANSI_CONTENT:
        ansiContent = AData.ReadAnsiString();
        readCustom();
        break;
    case CVN_RESPONSE_REDIRECT:
        location = AData.ReadString();
        content = ReadContent(AData, ABlock, contentCopy);
        statusCode = AData.ReadInt32();
        statusMessage = AData.ReadString();
        break;
    case CVN_RESPONSE_ERROR:
        statusCode = AData.ReadInt32();
        statusMessage = AData.ReadString();
        content = ReadContent(AData, ABlock, contentCopy);
        break;
    case CVN_RESPONSE_CONTENT_STREAM:
    case CVN_RESPONSE_EMPTY_CONTENT:
        statusCode = AData.ReadInt32();
        statusMessage = AData.ReadString();
        break;
    case CVN_RESPONSE_CUSTOM_CONTENT_STREAM:
    case CVN_RESPONSE_EMPTY_CUSTOM_CONTENT:
        readCustom();
        break;
    default:
        return; // nothing to read or send
    }
    TCVNHTTPHeaders headers;
    headers.LoadFromStream(AData);
    const std::unique_ptr<TCVNHTTPCookies> cookies = LoadCookies(AData);
    const std::unique_ptr<TCVNHTTPCookies> sessionCookies = LoadCookies(AData);

    // Everything that goes on the wire is checked before anything is sent: a status line or header that could split
    // the answer never leaves, and the request keeps no half-loaded response.
    if (statusCode < 100 || statusCode > 999 || !IsValidHTTPHeaderValue(statusMessage))
        Refuse();
    CheckHTTPHeaderValue(u"Content-Type", contentType);
    CheckHTTPHeaderValue(u"Content-Encoding", contentEncoding);
    CheckHTTPHeaderValue(u"Content-Disposition", contentDisposition);
    CheckHTTPHeaderValue(u"Location", location);
    headers.CheckHeaders();
    for (const auto* list : {cookies.get(), sessionCookies.get()})
        if (list != nullptr)
            list->GetSetCookieText();
    if (AKind == CVN_RESPONSE_CONTENT_STREAM || AKind == CVN_RESPONSE_CUSTOM_CONTENT_STREAM)
        ReadContentStream(AContentStream, AEntry.CallbackStream());

    TCVNHTTPServerRequest& request = AEntry.Request();
    request.ResponseHeaders().Assign(headers);
    for (const auto& [target, list] : {std::pair{&request.ResponseCookies(), cookies.get()},
                                       std::pair{&request.ResponseSessionCookies(), sessionCookies.get()}}) {
        if (list != nullptr)
            target->Assign(*list);
        else
            target->Clear();
    }
    AEntry.SetAnswered();
    switch (AKind) {
    case CVN_RESPONSE_CONTENT:
        request.SendContent(content, statusCode, statusMessage);
        break;
    case CVN_RESPONSE_CUSTOM_CONTENT:
        request.SendCustomContent(content, contentType, contentEncoding, contentDisposition);
        break;
    case CVN_RESPONSE_CUSTOM_ANSI_CONTENT:
        request.SendCustomAnsiContent(ansiContent, contentType, contentEncoding, contentDisposition);
        break;
    case CVN_RESPONSE_REDIRECT:
        request.SendRedirect(location, content, statusCode, statusMessage);
        break;
    case CVN_RESPONSE_ERROR:
        request.SendError(statusCode, statusMessage, content);
        break;
    case CVN_RESPONSE_CONTENT_STREAM:
        request.SendContentStream(&AEntry.CallbackStream(), statusCode, statusMessage);
        break;
    case CVN_RESPONSE_CUSTOM_CONTENT_STREAM:
        request.SendCustomContentStream(&AEntry.CallbackStream(), contentType, contentEncoding, contentDisposition);
        break;
    case CVN_RESPONSE_EMPTY_CONTENT:
        request.SendContent({}, statusCode, statusMessage);
        break;
    case CVN_RESPONSE_EMPTY_CUSTOM_CONTENT:
        request.SendCustomContent({}, contentType, contentEncoding, contentDisposition);
        break;
    default:
        break;
    }
}

} // namespace

// ---- Requests and the response callback -----------------------------------------------------------------------------

TCVNModuleRequestRegistration::TCVNModuleRequestRegistration(TCVNHTTPServerRequest& ARequest,
                                                             TCVNMemoryStream& ACallbackStream)
    : FRequest(ARequest, ACallbackStream), FPrevious(CurrentModuleRequest)
{
    ModuleRequests().AddObject(&FRequest, false);
    CurrentModuleRequest = &FRequest;
}

TCVNModuleRequestRegistration::~TCVNModuleRequestRegistration()
{
    CurrentModuleRequest = FPrevious;
    ModuleRequests().RemoveObject(&FRequest, false);
}

extern "C" CVNBool ModuleResponseCallback(CVNRequestID ARequest, int32_t AKind,
                                          const CVNContentStream* AContentStream, const void* AData,
                                          const int32_t* ADataSize)
{
    // Nothing may escape into the library's frames.
    try {
        TCVNModuleRequest* entry = FindCallingRequest(ARequest);
        if (entry == nullptr || entry->Answered() || entry->InCallback() || entry->Request().ResponseStatusCode() != 0)
            return 0;
        if (ADataSize == nullptr || *ADataSize < 0 || (*ADataSize > 0 && AData == nullptr))
            return 0;
        // A read-only view of the library's block (the stream never writes to memory it does not own).
        TCVNMemoryStream data(TCVNMemoryStream::DefaultBlockSize);
        data.SetMemory(const_cast<void*>(AData), *ADataSize);
        // A content stream that calls back while it is read is refused.
        entry->SetInCallback(true);
        try {
            SendModuleResponse(*entry, AKind, AContentStream, data, AData);
        } catch (...) {
            entry->SetInCallback(false);
            throw;
        }
        entry->SetInCallback(false);
        return 1;
    } catch (...) {
        return 0;
    }
}

// ---- TCVNModuleContext ----------------------------------------------------------------------------------------------

void TCVNModuleContext::Execute(const void* AParams, int64_t AParamsSize)
{
    TCVNModuleVersion& version = *FVersion;
    if (AParamsSize < 0 || AParamsSize > INT32_MAX)
        RaiseFailedCall(meExecute, E2BIG);
    if (version.FOpen == nullptr)
        RaiseCallError(meOpen, UTF8ToString(version.FMissing[meOpen]));
    uint32_t handle = 0;
    errno = 0;
    if (!version.FOpen(&handle))
        RaiseFailedCall(meOpen, errno);
    FHandle = handle;
    std::exception_ptr failure;
    try {
        if (version.FExecute == nullptr)
            RaiseCallError(meExecute, UTF8ToString(version.FMissing[meExecute]));
        errno = 0;
        if (!version.FExecute(handle, AParamsSize > 0 ? AParams : nullptr, static_cast<int32_t>(AParamsSize)) &&
            handle != 0) {
            // The library's own text for the failure.
            if (version.FGetErrorMsg == nullptr)
                RaiseCallError(meGetErrorMsg, UTF8ToString(version.FMissing[meGetErrorMsg]));
            int32_t length = 0;
            errno = 0;
            if (!version.FGetErrorMsg(handle, nullptr, &length))
                RaiseFailedCall(meGetErrorMsg, errno);
            if (length < 0 || length > CVN_MODULE_MAX_ERROR_LENGTH)
                RaiseFailedCall(meGetErrorMsg, ERANGE);
            // One unit more than asked for, zeroed: the text ends at the first NUL or after Length units.
            String text(static_cast<size_t>(length) + 1, u'\0');
            int32_t given = length;
            errno = 0;
            if (!version.FGetErrorMsg(handle, text.data(), &given))
                RaiseFailedCall(meGetErrorMsg, errno);
            text.resize(static_cast<size_t>(length));
            const size_t end = text.find(u'\0');
            if (end != String::npos)
                text.resize(end);
            throw Exception(u"Web server module execution error: %s", {text});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (handle != 0) {
        try {
            if (version.FClose == nullptr)
                RaiseCallError(meClose, UTF8ToString(version.FMissing[meClose]));
            errno = 0;
            if (!version.FClose(handle))
                RaiseFailedCall(meClose, errno);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        FHandle = 0;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// ---- TCVNModuleVersion ----------------------------------------------------------------------------------------------

TCVNModuleVersion::TCVNModuleVersion(TCVNObjectInstance* AInstance)
    : TCVNObjectInstanceVersion(AInstance), FManager(static_cast<TCVNModule*>(AInstance)->ModuleManager())
{
}

TCVNModuleVersion::~TCVNModuleVersion()
{
    FContextStack.clear();
    FContexts.clear();
    if (FModuleInstance != nullptr && FManager != nullptr)
        FManager->QueueUnload(std::move(FModuleInstance));
}

void TCVNModuleVersion::Initialize()
{
    // Runs under the module's write lock (GetCurrentVersion), so the fields are read directly.
    auto* module = static_cast<TCVNModule*>(Instance());
    FFileName = module->FFileName;
    FLocalFileName = module->ModuleManager()->GetLocalFileName(FFileName);
}

TCVNModuleContext* TCVNModuleVersion::GetContext()
{
    std::lock_guard<std::mutex> guard(FLock);
    TCVNModuleContext* context;
    if (!FContextStack.empty()) {
        context = FContextStack.back();
        FContextStack.pop_back();
    } else {
        FContexts.push_back(std::make_unique<TCVNModuleContext>(this));
        context = FContexts.back().get();
    }
    try {
        DoLoadModule(CVNModuleInterfaceVersion);
    } catch (...) {
        FContextStack.push_back(context);
        throw;
    }
    context->FLoaded = true;
    return context;
}

void TCVNModuleVersion::PutContext(TCVNModuleContext* AContext)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (AContext->FLoaded) {
        AContext->FLoaded = false;
        if (FModuleInstanceCount > 0)
            --FModuleInstanceCount;
    }
    AContext->FHandle = 0;
    FContextStack.push_back(AContext);
}

void TCVNModuleVersion::LoadModule(int32_t AVersion)
{
    std::lock_guard<std::mutex> guard(FLock);
    DoLoadModule(AVersion);
}

void TCVNModuleVersion::DoLoadModule(int32_t AVersion)
{
    bool justLoaded = false;
    if (FModuleInstance == nullptr) {
        try {
            FModuleInstance = TPlatformLibrary::Load(StringToUTF8(FLocalFileName));
        } catch (const EPlatformLibraryError& e) {
            throw Exception(u"The web server module could not be loaded (OS Error: %s)", {e.Message()});
        }
        const auto lookUp = [this](TModuleExport AExport) {
            FMissing[AExport].clear();
            return FModuleInstance->Symbol(ExportNames[AExport], &FMissing[AExport]);
        };
        FValidate = reinterpret_cast<CVNValidateModuleFunction>(lookUp(meValidate));
        FSetCallback = reinterpret_cast<CVNSetModuleCallbackFunction>(lookUp(meSetCallback));
        FOpen = reinterpret_cast<CVNOpenModuleFunction>(lookUp(meOpen));
        FGetErrorMsg = reinterpret_cast<CVNGetModuleErrorMsgFunction>(lookUp(meGetErrorMsg));
        FClose = reinterpret_cast<CVNCloseModuleFunction>(lookUp(meClose));
        justLoaded = true;
    }
    ++FModuleInstanceCount;
    try {
        if (FValidate == nullptr || !FValidate(AVersion))
            throw Exception(String(u"The module is not a valid web server module"));
        if (justLoaded) {
            if (FSetCallback != nullptr) {
                errno = 0;
                if (!FSetCallback(&ModuleResponseCallback))
                    RaiseFailedCall(meSetCallback, errno);
            }
            // The entry point of this interface version.
            FMissing[meExecute].clear();
            FExecute = AVersion == CVNModuleInterfaceVersion
                           ? reinterpret_cast<CVNExecuteFunction>(
                                 FModuleInstance->Symbol(ExportNames[meExecute], &FMissing[meExecute]))
                           : nullptr;
        }
    } catch (...) {
        if (--FModuleInstanceCount <= 0) {
            FModuleInstanceCount = 0;
            UnloadLibrary();
        }
        throw;
    }
}

void TCVNModuleVersion::UnloadLibrary()
{
    FValidate = nullptr;
    FSetCallback = nullptr;
    FOpen = nullptr;
    FExecute = nullptr;
    FGetErrorMsg = nullptr;
    FClose = nullptr;
    FModuleInstance.reset();
}

bool TCVNModuleVersion::Loaded()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FModuleInstance != nullptr;
}

int32_t TCVNModuleVersion::ModuleInstanceCount()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FModuleInstanceCount;
}

int TCVNModuleVersion::ContextCount()
{
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FContexts.size());
}

void* TCVNModuleVersion::LibrarySymbol(const char* AName)
{
    std::lock_guard<std::mutex> guard(FLock);
    return FModuleInstance != nullptr ? FModuleInstance->Symbol(AName) : nullptr;
}

// ---- TCVNModule -----------------------------------------------------------------------------------------------------

TCVNModuleManager* TCVNModule::ModuleManager() const
{
    return static_cast<TCVNModuleManager*>(Manager());
}

void TCVNModule::ReferencePrivilege(std::u16string_view AName)
{
    ModuleManager()->ReferenceGrantedPrivilege(AName);
}

void TCVNModule::DereferencePrivilege(std::u16string_view AName)
{
    ModuleManager()->DereferenceGrantedPrivilege(AName);
}

std::unique_ptr<TCVNObjectInstanceVersion> TCVNModule::CreateVersion()
{
    return std::make_unique<TCVNModuleVersion>(this);
}

TCVNModule::TFileSeen TCVNModule::LookAtFile(std::u16string_view AFileName)
{
    const TCVNFileIdentity identity = TCVNFileIdentity::Of(AFileName);
    TFileSeen result;
    if (identity.Exists)
        result = {identity.Device, identity.Inode, identity.Size, identity.ModificationTime, true};
    return result;
}

TCVNModuleVersion* TCVNModule::BeginRequest()
{
    // The path is checked again each time (the module folder may have been moved, a link on the way changed); the
    // file is looked at by path, so a file renamed onto the old one counts as a change as much as one written over
    // it. Both happen outside the module's write lock, which every request of the module takes; the file name cannot
    // change meanwhile, since that takes the registry's lock exclusively and the caller holds it shared. The full
    // check resolves every link on the way; it is skipped when the path as text is the one checked last and still
    // leads to the same file (what the check accepted then is what would be loaded now).
    TCVNModuleManager* manager = ModuleManager();
    const String fileName = FileName();
    String localFileName = manager->ExpandLocalFileName(fileName);
    TFileSeen identity;
    if (!localFileName.empty())
        identity = LookAtFile(localFileName);
    const bool exists = identity.Exists;
    bool checked = false;
    if (exists) {
        TCVNSpinReadGuard guard(InstanceLock());
        checked = localFileName == FCheckedFileName && identity == FCheckedIdentity;
    }
    bool remember = false;
    if (!checked) {
        // Kept as checked only when the path led to the same file before and after the check.
        const String expanded = localFileName;
        localFileName = manager->GetLocalFileName(fileName);
        const TFileSeen after = LookAtFile(localFileName);
        remember = exists && localFileName == expanded && after == identity;
        identity = after;
    }
    TCVNSpinWriteGuard guard(InstanceLock());
    if (remember) {
        FCheckedFileName = localFileName;
        FCheckedIdentity = identity;
    }
    if (localFileName != FLastLocalFileName || identity != FLastIdentity) {
        FLastLocalFileName = localFileName;
        FLastIdentity = identity;
        SetNewVersionRequired();
    }
    auto* version = static_cast<TCVNModuleVersion*>(GetCurrentVersion());
    version->BeginUse();
    return version;
}

std::unique_ptr<TCVNObjectInstance> TCVNModules::CreateInstance(std::u16string_view AName)
{
    return std::make_unique<TCVNModule>(this, AName);
}

// ---- TCVNModuleManager ----------------------------------------------------------------------------------------------

TCVNModuleManager::TCVNModuleManager()
{
    SetInstances(TCVNModuleManager::CreateInstances());
}

TCVNModuleManager::~TCVNModuleManager()
{
    // The versions go while this registry's unload queue still exists.
    try {
        RemoveAllVersions();
    } catch (...) {
    }
    UnloadQueuedLibraries();
}

std::unique_ptr<TCVNObjectInstances> TCVNModuleManager::CreateInstances()
{
    return std::make_unique<TCVNModules>(this);
}

bool TCVNModuleManager::SessionHasPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession)
{
    return ASession == nullptr || ASession->HasPrivilege(AName);
}

void TCVNModuleManager::CheckSessionPrivilege(std::u16string_view AName, TCVNWebServerSession* ASession)
{
    if (ASession != nullptr)
        ASession->CheckPrivilege(AName);
}

void TCVNModuleManager::UninstallModule(std::u16string_view AName)
{
    try {
        RemoveNamedInstance(AName);
    } catch (...) {
        UnloadQueuedLibraries();
        throw;
    }
    UnloadQueuedLibraries();
}

void TCVNModuleManager::RaiseModuleError(std::u16string_view AModuleName, std::u16string_view AMessage)
{
    throw Exception(u"An error occurred with the web server module %s (%s)", {String(AModuleName), String(AMessage)});
}

void TCVNModuleManager::ExecuteModule(std::u16string_view AName, TCVNMemoryStream& AParamsStream,
                                      TCVNWebServerSession* ASession)
{
    // The session's lock comes before the registry's (and makes its privilege check lock-free below).
    std::optional<TCVNWebServerSessionWriteGuard> sessionGuard;
    if (ASession != nullptr)
        sessionGuard.emplace(*ASession);

    // Libraries of versions freed on the way are unloaded at the end, outside the registry's locks.
    struct TUnloadAtEnd {
        TCVNModuleManager* Manager;
        ~TUnloadAtEnd() { Manager->UnloadQueuedLibraries(); }
    } unloadAtEnd{this};

    String moduleName;
    TCVNModuleVersion* version = nullptr;
    {
        TCVNSpinReadGuard guard(InstancesLock());
        auto* module = static_cast<TCVNModule*>(GetInstance(AName));
        if (module == nullptr || !SessionHasPrivilege(module->Privilege(), ASession))
            RaiseNotFound(AName);
        moduleName = module->Name();
        try {
            version = module->BeginRequest();
        } catch (const std::exception& e) {
            RaiseModuleError(moduleName, ExceptionMessage(e));
        }
    }

    TCVNModuleContext* context = nullptr;
    std::optional<String> failure;
    try {
        context = version->GetContext();
        context->Execute(AParamsStream.Memory(), AParamsStream.Size());
    } catch (const std::exception& e) {
        failure = ExceptionMessage(e);
    }
    if (context != nullptr)
        version->PutContext(context);
    EndRequest(version);
    if (failure)
        RaiseModuleError(moduleName, *failure);
}

void TCVNModuleManager::EndRequest(TCVNModuleVersion* AVersion)
{
    {
        // The common case, the current version of a module that stays: its use ends under the shared registry lock
        // (nothing is freed, and no removal can start while it is held).
        TCVNSpinReadGuard guard(InstancesLock());
        TCVNObjectInstance* module = AVersion->Instance();
        if (!module->PendingRemoval()) {
            TCVNSpinWriteGuard moduleGuard(module->InstanceLock());
            if (module->Versions().CurrentVersion() == AVersion) {
                AVersion->EndUse();
                return;
            }
        }
    }
    // A superseded version, or a module removed meanwhile: the registry frees what is no longer used.
    EndVersionUse(AVersion);
}

void TCVNModuleManager::QueueUnload(std::unique_ptr<TPlatformLibrary> ALibrary)
{
    if (ALibrary == nullptr)
        return;
    std::lock_guard<std::mutex> guard(FUnloadLock);
    FUnloadQueue.push_back(std::move(ALibrary));
}

void TCVNModuleManager::UnloadQueuedLibraries()
{
    std::vector<std::unique_ptr<TPlatformLibrary>> libraries;
    {
        std::lock_guard<std::mutex> guard(FUnloadLock);
        libraries.swap(FUnloadQueue);
    }
    libraries.clear();
}
