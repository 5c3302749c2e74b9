// External modules: loading, validation and binding of a module library, and the calls of its interface.
#include "hlv/modules/hlvmodule.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/sql/hlvparam.h"
#include "platform/dynlib.h"

namespace hlv {

namespace {

// The array is indexed by TEntryPoint, so a name must stand at the position of its enum value. A
// name out of place makes Bind store one function under another's entry, and the call then goes
// through a function type that does not match it. The migrator names from epGetParams to
// epGetInsertParams must also stay together, because BindEntryPoints walks that range.
const char* const EntryPointNames[THLVModule::epCount] = {
    "ValidateHLVModule",          "ValidateHLVModuleCharacterSet", "SetHLVModuleCallbackFunction",
    "OpenHLVModule",              "GetHLVModuleErrorMsg",          "CloseHLVModule",
    "CallHLVRoutine",             "GetHLVOutputParams",            "CallHLVTextFilter",
    "GetHLVOutputText",           "CallHLVWordGenerator",          "GetHLVParams",
    "SetHLVParams",               "GetHLVObjectNames",             "GetHLVCreateObjectStatement",
    "GetHLVTableNames",           "GetHLVCreateTableStatement",    "GetHLVIndexNames",
    "GetHLVCreateIndexStatement", "GetHLVTriggerNames",            "GetHLVCreateTriggerStatement",
    "GetHLVViewNames",            "GetHLVCreateViewStatement",     "GetHLVFunctionNames",
    "GetHLVCreateFunctionStatement", "GetHLVProcedureNames",       "GetHLVCreateProcedureStatement",
    "GetHLVRowsToInsert",         "GetHLVInsertStatement",         "GetHLVInsertParameterStatement",
    "GetHLVInsertParameters"};

// The library interface. Texts are pointers to 8-bit characters (ANSI) or UTF-16 code units (Unicode): the same
// pointer at the call, so one function type serves both.
using TCallbackFunction = uint8_t (*)(uintptr_t, int32_t, uintptr_t, int32_t*);
using TValidate = uint8_t (*)(int32_t);
using TSetCallback = uint8_t (*)(uintptr_t, TCallbackFunction);
using TOpen = uint8_t (*)(uintptr_t*);
using THandleOnly = uint8_t (*)(uintptr_t);
using TOutput = uint8_t (*)(uintptr_t, void*, int32_t*);
using TNameOutput = uint8_t (*)(uintptr_t, const void*, void*, int32_t*);
using TTwoNamesOutput = uint8_t (*)(uintptr_t, const void*, const void*, void*, int32_t*);
using TCallRoutine = uint8_t (*)(uintptr_t, const void*, const void*, int32_t);
using TCallTextFilter = uint8_t (*)(uintptr_t, const void*, const void*, int32_t);
using TCallWordGenerator = uint8_t (*)(uintptr_t, int32_t, const void*, int32_t, void*, int32_t, int32_t*, int32_t*,
                                       uint8_t);
using TSetParams = uint8_t (*)(uintptr_t, const void*, int32_t);
using TCreateObject = uint8_t (*)(uintptr_t, const void*, const void*, uint8_t, void*, int32_t*);
using TRowsToInsert = uint8_t (*)(uintptr_t, const void*, int32_t*);

// The live module objects: the callback answers only for them.
std::mutex InstancesLock;
// Holds the addresses of the live modules as plain numbers, so that Callback can look up a value
// without treating it as a pointer first. InstancesLock must be held around every use of the
// returned reference.
std::set<uintptr_t>& Instances()
{
    // Built at first use, so the set exists whenever the first module registers itself, whatever
    // the order in which static objects are initialized.
    static std::set<uintptr_t> instances;
    return instances;
}

// Reads errno at the moment of the call, so it describes the failure only while nothing in between
// has set errno again.
String OSMessage() { return THLVEnvironment::ErrorMessage(errno); }

// A text handed to the library: zero-terminated, in the configuration's character set.
class TLibraryText {
public:
    // Only one of the two buffers is filled, chosen by AAnsi, and ACodePage matters for the ANSI
    // form alone. The object owns the converted text, so it must outlive each library call that
    // receives its Pointer().
    TLibraryText(const String& AText, bool AAnsi, int32_t ACodePage) : FAnsi(AAnsi)
    {
        if (AAnsi)
            FBytes = MapStringToAnsi(AText, ACodePage);
        else
            FUnits = AText;
    }
    const void* Pointer() const { return FAnsi ? static_cast<const void*>(FBytes.c_str()) : FUnits.c_str(); }
    // Counts characters of the form in use, without the terminator: bytes for ANSI, UTF-16 code
    // units for Unicode. The text "abc" gives 3 in both, though it takes 6 bytes in the Unicode
    // form.
    int32_t Length() const { return static_cast<int32_t>(FAnsi ? FBytes.size() : FUnits.size()); }

private:
    bool FAnsi;
    std::string FBytes;
    String FUnits;
};

// The default host: the module's own configuration, when it is known.
class TConfigHost : public THLVModuleHost {
public:
    explicit TConfigHost(THLVConfigObject* AConfig) : FConfig(AConfig) {}
    // Without a configuration the answer is 1, which ModuleCharSetName calls Unicode.
    int32_t CharacterSet() override { return FConfig != nullptr ? FConfig->GetConfigCharacterSet() : 1; }

private:
    THLVConfigObject* FConfig;
};

} // namespace

// The host must be settled first, since the parameter stream is created in the host's character
// set. A host passed in is only pointed to and must outlive the module, because the destructor
// still calls it.
THLVModule::THLVModule(THLVConfigObject* AOwnerConfig, THLVModuleHost* AHost)
    : THLVLockableConfigObject(AOwnerConfig), FHost(AHost)
{
    if (FHost == nullptr) {
        FDefaultHost = std::make_unique<TConfigHost>(AOwnerConfig);
        FHost = FDefaultHost.get();
    }
    FParamsStream = std::make_unique<THLVMemoryStream>(FHost->CharacterSet());
    std::lock_guard<std::mutex> guard(InstancesLock);
    // Registration comes last: a constructor that throws never gets its destructor run, so an
    // address registered earlier would stay in the set with no object behind it.
    Instances().insert(reinterpret_cast<uintptr_t>(this));
}

// The address leaves the set before the library is unloaded, so a callback the library makes while
// it is going away is answered with 0 instead of reaching a half-destroyed module.
THLVModule::~THLVModule()
{
    {
        std::lock_guard<std::mutex> guard(InstancesLock);
        Instances().erase(reinterpret_cast<uintptr_t>(this));
    }
    try {
        // Unloads even when uses are still counted or the host caches libraries. Errors are
        // swallowed because an exception leaving a destructor ends the program.
        ReleaseLibrary(true);
    } catch (...) {
    }
}

// Marks the object modified only for a real change, so setting the same path again causes no
// needless save. The path takes effect at the next load; a library already loaded stays as it is.
void THLVModule::SetPath(const String& AValue)
{
    if (AValue != FPath) {
        FPath = AValue;
        SetModified(true);
    }
}

void THLVModule::SetLockSlot(int32_t AValue)
{
    if (AValue != FLockSlot) {
        FLockSlot = AValue;
        SetModified(true);
    }
}

// A path starting with a slash is used as it stands; any other is taken relative to the host's
// configuration folder, with exactly one slash added when the folder lacks it. With the folder
// /data/cfg, mods/a.so becomes /data/cfg/mods/a.so. An empty folder leaves the path relative.
String THLVModule::FullPath() const
{
    if (!FPath.empty() && FPath[0] == u'/')
        return FPath;
    String folder = FHost->ConfigPath();
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    return folder + FPath;
}

// An unknown type gives an empty name, which then leaves a gap in the error texts built from it.
String THLVModule::ModuleTypeName(int32_t AType)
{
    switch (AType) {
    case HLV_MODULE_ROUTINES: return u"External Routines";
    case HLV_MODULE_TEXT_FILTER: return u"Text Filter";
    case HLV_MODULE_WORD_GENERATOR: return u"Word Generator";
    case HLV_MODULE_MIGRATOR: return u"Migrator";
    default: return String();
    }
}

String THLVModule::ModuleCharSetName(int32_t ACharSet)
{
    return ACharSet == 0 ? u"ANSI" : ACharSet == 1 ? u"Unicode" : String();
}

// ---- Errors ---------------------------------------------------------------------------------------------------------

void THLVModule::ModuleError(const String& AMessage)
{
    // All module errors end here, so they share one error code and name the object's type and name
    // before the detail. The other error methods only shape that detail.
    RaiseError(HLV_ERROR_MODULE, u"An error occurred with the %s %s (%s)", {GetTypeName(), GetName(), AMessage});
}

void THLVModule::ModuleLoadError(const String& AOSMessage)
{
    ModuleError(FormatText(u"The module could not be loaded (OS Error: %s)", {AOSMessage}));
}

void THLVModule::ModuleCallError(const String& AFunctionName, const String& AOSMessage)
{
    ModuleError(FormatText(u"An error occurred with the module call %s (OS Error: %s)", {AFunctionName, AOSMessage}));
}

void THLVModule::ModuleExecutionError(const String& AMessage)
{
    ModuleError(FormatText(u"Module execution error: %s", {AMessage}));
}

void THLVModule::ModuleUnloadError(const String& AMessage)
{
    ModuleError(FormatText(u"Error unloading the module: %s", {AMessage}));
}

// ---- Library use ------------------------------------------------------------------------------------------------------

void THLVModule::CheckInsideAllowedFolders(const std::filesystem::path& APath)
{
    // The list is asked for at each check, so a changed setting counts from the next load on. An
    // empty list means there is no restriction.
    const std::vector<String> allowed = FHost->AllowedModuleFolders();
    if (allowed.empty())
        return;
    for (const String& folder : allowed) {
        // A folder that cannot be resolved is skipped and allows nothing. When every folder in the
        // list is skipped, the path is refused, unlike with an empty list.
        std::error_code error;
        const std::filesystem::path root = std::filesystem::weakly_canonical(StringToUTF8(folder), error);
        if (error || root.empty())
            continue;
        // Whole components: /srv/mods does not hold /srv/modsx/a.so.
        auto rootPart = root.begin();
        // Both paths are walked component by component until they differ or one ends. For the root
        // /srv/mods and the path /srv/mods/a.so, the root is used up and a.so remains, so the path
        // is inside. For /srv/modsx/a.so the walk stops at mods against modsx with the root
        // unfinished.
        auto pathPart = APath.begin();
        for (; rootPart != root.end() && pathPart != APath.end() && *rootPart == *pathPart; ++rootPart, ++pathPart) {
        }
        // A folder written with a slash at its end, such as /srv/mods/, yields an empty last
        // component that no path component equals. The root counts as matched when only that one
        // is left.
        const bool trailing = rootPart != root.end() && rootPart->empty() && std::next(rootPart) == root.end();
        // Something must remain of the path after the root, so a path equal to the folder itself
        // is refused.
        if ((rootPart == root.end() || trailing) && pathPart != APath.end())
            return;
    }
    ModuleError(FormatText(u"The module path %s is outside the folders modules may be loaded from",
                           {UTF8ToString(APath.string())}));
}

// Checks the configured path without loading anything. The weak form of canonical resolves what
// exists and accepts a missing rest, so a path can be checked before its file is in place.
void THLVModule::CheckAllowedPath()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::weakly_canonical(StringToUTF8(FullPath()), error);
    if (error)
        ModuleLoadError(UTF8ToString(error.message()));
    CheckInsideAllowedFolders(path);
}

// Resolves links and dot components first, checks the result and returns that same resolved path
// for loading. Loading FullPath() instead could open a file other than the one checked, when a
// link leads out of the allowed folders. Here the file must exist, otherwise a load error is
// raised.
std::string THLVModule::CheckedLibraryPath()
{
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(StringToUTF8(FullPath()), error);
    if (error)
        ModuleLoadError(UTF8ToString(error.message()));
    CheckInsideAllowedFolders(canonical);
    return canonical.string();
}

// Takes one use of the library, loading it when it is not in memory. The count rises only as the
// last step, so a call that throws has taken no use. Every successful call must be matched by one
// ReleaseLibrary.
void THLVModule::AcquireLibrary()
{
    // The host hears of each period of use once, at its start and at its end, also when the library stays cached
    // between periods (its handler takes and gives back a lock on the module).
    const bool first = !FUseAnnounced;
    if (first) {
        // Called outside the try block and before the flag is set: when the host's handler throws,
        // the use was never announced and no matching ModuleUnload follows.
        FHost->ModuleLoad(this);
        FUseAnnounced = true;
    }
    try {
        if (FLibrary == nullptr) {
            // No version resources on this system: version and description stay empty.
            FModuleVersion.clear();
            FModuleDescription.clear();
            // The path is resolved and checked at each real load, not when it is set, so links and
            // folder settings are judged as they are now.
            const std::string path = CheckedLibraryPath();
            try {
                FLibrary = TPlatformLibrary::Load(path);
            } catch (const Exception& error) {
                FHost->LogMessage(FormatText(u"The module %s could not be loaded from %s (%s)",
                                             {GetName(), UTF8ToString(path), UTF8ToString(error.what())}));
                ModuleLoadError(UTF8ToString(error.what()));
            }
            FHost->LogMessage(FormatText(u"The module %s was loaded from %s", {GetName(), UTF8ToString(path)}));
            // Pointers are cleared before binding so that entries not bound below read as missing.
            // The six bound here are the ones needed whatever the module's type; the rest wait for
            // BindEntryPoints.
            std::fill(std::begin(FEntryPoints), std::end(FEntryPoints), nullptr);
            for (TEntryPoint entry : {epValidate, epValidateCharSet, epSetCallback, epOpen, epErrorMsg, epClose})
                Bind(entry);
        }
    } catch (...) {
        // Only the call that opened the period of use closes it again after a failure. When the
        // use was announced by an earlier call, that one's release still has to end it.
        if (first && FModuleInstanceCount == 0)
            AnnounceUnused();
        throw;
    }
    ++FModuleInstanceCount;
}

// Ends the period of use once the count is 0, and does nothing while users remain or when no use
// was announced. It can therefore be called on every way out of ReleaseLibrary.
void THLVModule::AnnounceUnused()
{
    if (FModuleInstanceCount != 0 || !FUseAnnounced)
        return;
    // Cleared before the host is called, so a handler that throws or comes back here does not get
    // a second unload for the same period.
    FUseAnnounced = false;
    try {
        FHost->ModuleUnload(this);
    } catch (...) {
    }
}

// Gives back one use. The library stays in memory while others use it or while the host caches
// libraries; in the cached case the host is still told that the use has ended. AForceUnload skips
// both conditions.
void THLVModule::ReleaseLibrary(bool AForceUnload)
{
    if (FModuleInstanceCount > 0)
        --FModuleInstanceCount;
    if (!AForceUnload && (FModuleInstanceCount > 0 || FHost->CacheModuleLibraries())) {
        AnnounceUnused();
        return;
    }
    // The setup flag and the entry points go before the library does, since the pointers lead into
    // its code. Resetting the flag makes the next LoadModule validate the library and hand over
    // the callback again.
    FModuleSetup = false;
    std::fill(std::begin(FEntryPoints), std::end(FEntryPoints), nullptr);
    try {
        FLibrary.reset();
    } catch (const std::exception& error) {
        AnnounceUnused();
        ModuleUnloadError(UTF8ToString(error.what()));
    }
    AnnounceUnused();
}

// A name the library does not export is stored as nullptr and raises nothing here. Optional
// entries are tested by their callers, the needed ones by Required at the time of the call.
void* THLVModule::Bind(TEntryPoint AEntryPoint)
{
    FEntryPoints[AEntryPoint] = FLibrary != nullptr ? FLibrary->Symbol(EntryPointNames[AEntryPoint]) : nullptr;
    return FEntryPoints[AEntryPoint];
}

// Turns a missing entry into an error that names it, instead of a call through a null pointer. The
// caller casts the result and must choose the function type that belongs to the entry.
void* THLVModule::Required(TEntryPoint AEntryPoint)
{
    if (FEntryPoints[AEntryPoint] == nullptr)
        ModuleCallError(UTF8ToString(EntryPointNames[AEntryPoint]), u"The entry point is not bound");
    return FEntryPoints[AEntryPoint];
}

void THLVModule::BindEntryPoints(int32_t ATypeOfModule)
{
    switch (ATypeOfModule) {
    case HLV_MODULE_ROUTINES:
        Bind(epCallRoutine);
        Bind(epOutputParams);
        break;
    case HLV_MODULE_TEXT_FILTER:
        Bind(epCallTextFilter);
        Bind(epOutputText);
        break;
    case HLV_MODULE_WORD_GENERATOR: Bind(epCallWordGenerator); break;
    case HLV_MODULE_MIGRATOR:
        // Relies on the migrator entries being consecutive in TEntryPoint. A new one must be
        // placed inside this range to be bound.
        for (int32_t entry = epGetParams; entry <= epGetInsertParams; ++entry)
            Bind(static_cast<TEntryPoint>(entry));
        break;
    default: break;
    }
}

// Takes one use and, at the first typed load, prepares the library for calls: validate, hand over
// the callback, bind the type's entry points. Type 0 loads without any of this, which lets the
// migrator questions look at a library without judging it; FModuleSetup then stays false for a
// later typed load.
void THLVModule::LoadModule(int32_t ATypeOfModule)
{
    // Remembered to tell in the handler below whether AcquireLibrary got as far as counting a use.
    // Releasing without this test would take away another caller's use.
    const int32_t count = FModuleInstanceCount;
    try {
        AcquireLibrary();
        if (!FModuleSetup) {
            if (FLibrary == nullptr)
                ModuleLoadError(OSMessage());
            if (ATypeOfModule != 0) {
                ValidateModule(ATypeOfModule);
                SetModuleCallbackFunction();
                BindEntryPoints(ATypeOfModule);
                // Set only after all three steps have succeeded, so a failure in any of them makes
                // the next load go through the whole setup again.
                FModuleSetup = true;
            }
        } else if (ATypeOfModule != 0)
            ValidateModule(ATypeOfModule);
    } catch (...) {
        // The use this call took (if any) goes again.
        if (FModuleInstanceCount > count)
            try {
                // An error while releasing is dropped so that the caller gets the one that made
                // the load fail.
                ReleaseLibrary(false);
            } catch (...) {
            }
        throw;
    }
}

// The type check is mandatory: a library without that entry point is refused. The character set
// entry is optional, and a library lacking it is taken as fitting. Both checks must pass before
// any text is exchanged, since texts travel as untyped pointers in the configuration's character
// set.
void THLVModule::ValidateModule(int32_t ATypeOfModule)
{
    const auto validate = reinterpret_cast<TValidate>(FEntryPoints[epValidate]);
    if (validate == nullptr || validate(ATypeOfModule) == 0)
        ModuleError(FormatText(u"The module is not a %s module", {ModuleTypeName(ATypeOfModule)}));
    const auto charSet = reinterpret_cast<TValidate>(FEntryPoints[epValidateCharSet]);
    const int32_t configCharSet = FHost->CharacterSet();
    if (charSet != nullptr && charSet(configCharSet) == 0)
        ModuleError(FormatText(u"The module is not compiled to use the %s character set",
                               {ModuleCharSetName(configCharSet)}));
}

// Gives the library this object's address as a number; the library passes it back with each
// callback, and Callback finds the module by it. A library without this entry point simply gets no
// callback.
void THLVModule::SetModuleCallbackFunction()
{
    const auto set = reinterpret_cast<TSetCallback>(FEntryPoints[epSetCallback]);
    if (set != nullptr && set(reinterpret_cast<uintptr_t>(this), &THLVModule::Callback) == 0)
        ModuleCallError(u"SetHLVModuleCallbackFunction", OSMessage());
}

// Runs AAsk with the library loaded for just this question. When the library cannot be loaded, the
// answer is AUnloaded rather than an error, so a configuration can be inspected although a
// module's file is missing.
int32_t THLVModule::AskLibrary(int32_t AUnloaded, const std::function<int32_t()>& AAsk)
{
    try {
        AcquireLibrary();
    } catch (const EHLVException&) {
        ReleaseLibrary(false);
        return AUnloaded;
    }
    // Gives the use back on every way out, also when AAsk throws. The destructor catches
    // everything, because a second exception during unwinding would end the program.
    struct TRelease {
        THLVModule* Module;
        ~TRelease()
        {
            try {
                Module->ReleaseLibrary(false);
            } catch (...) {
            }
        }
    } release{this};
    return FLibrary == nullptr ? AUnloaded : AAsk();
}

// Offers the library each known type in turn and answers the first it accepts, so one that accepts
// several is reported as the earliest in the list. The answer is 0 when it accepts none or has no
// validation entry point.
int32_t THLVModule::ModuleType()
{
    return AskLibrary(HLV_MODULE_NOT_LOADED, [this] {
        const auto validate = reinterpret_cast<TValidate>(FEntryPoints[epValidate]);
        if (validate == nullptr)
            return 0;
        for (int32_t type :
             {HLV_MODULE_ROUTINES, HLV_MODULE_TEXT_FILTER, HLV_MODULE_WORD_GENERATOR, HLV_MODULE_MIGRATOR})
            if (validate(type) != 0)
                return type;
        return 0;
    });
}

// Asks for 0 (ANSI) before 1 (Unicode), so a library that accepts both is reported as ANSI.
// Without the entry point the character set is unknown, whereas ValidateModule lets such a library
// pass.
int32_t THLVModule::ModuleCharSet()
{
    return AskLibrary(HLV_MODULE_CHARSET_UNKNOWN, [this] {
        const auto charSet = reinterpret_cast<TValidate>(FEntryPoints[epValidateCharSet]);
        if (charSet == nullptr)
            return HLV_MODULE_CHARSET_UNKNOWN;
        if (charSet(0) != 0)
            return 0;
        return charSet(1) != 0 ? 1 : HLV_MODULE_CHARSET_UNKNOWN;
    });
}

// A library that cannot be loaded ends up in this error too, since AskLibrary turns the load error
// into an ordinary answer that does not match the wanted type.
void THLVModule::CheckModuleType(int32_t ATypeOfModule)
{
    if (ModuleType() != ATypeOfModule)
        ModuleError(FormatText(u"The module is not a %s module", {ModuleTypeName(ATypeOfModule)}));
}

void THLVModule::CheckModuleCharSet(int32_t ACharSetOfModule)
{
    const int32_t charSet = ModuleCharSet();
    if (charSet != ACharSetOfModule)
        ModuleError(FormatText(u"The module is not compiled to use the %s character set", {ModuleCharSetName(charSet)}));
}

bool THLVModule::ObjectMigratorModule()
{
    LoadModule(0);
    // Asks the library directly instead of reading FEntryPoints, because loading with type 0 does
    // not bind the migrator entries.
    const bool result = FLibrary != nullptr && FLibrary->Symbol(EntryPointNames[epGetObjectNames]) != nullptr;
    UnloadModule();
    return result;
}

bool THLVModule::InsertParamsMigratorModule()
{
    LoadModule(0);
    // Both entries are needed: one supplies the INSERT statement with parameters, the other the
    // parameter values for it.
    const bool result = FLibrary != nullptr && FLibrary->Symbol(EntryPointNames[epGetInsertParamStatement]) != nullptr &&
                        FLibrary->Symbol(EntryPointNames[epGetInsertParams]) != nullptr;
    UnloadModule();
    return result;
}

// Opens an instance inside the library and returns its handle, which the calls below take. The
// caller owns the handle and gives it back through CloseModule, while the library is still loaded.
uintptr_t THLVModule::OpenModule()
{
    const auto open = reinterpret_cast<TOpen>(Required(epOpen));
    uintptr_t handle = 0;
    if (open(&handle) == 0)
        ModuleCallError(u"OpenHLVModule", OSMessage());
    return handle;
}

// A handle of 0 means nothing is open and is ignored, so closing twice does no harm.
void THLVModule::CloseModule(uintptr_t& AModuleHandle)
{
    if (AModuleHandle == 0)
        return;
    const uintptr_t handle = AModuleHandle;
    // The caller's variable is cleared before the library is called, so a failing close does not
    // leave a handle behind that would be closed a second time.
    AModuleHandle = 0;
    const auto close = reinterpret_cast<THandleOnly>(FEntryPoints[epClose]);
    if (close == nullptr || close(handle) == 0)
        ModuleCallError(u"CloseHLVModule", OSMessage());
}

// Entered from library code, so no exception may leave it: every failure becomes the answer 0.
// AInstance is whatever the library passes, and is looked up among the live modules before it is
// used as a pointer.
uint8_t THLVModule::Callback(uintptr_t AInstance, int32_t ACallbackID, uintptr_t AData, int32_t* ADataSize)
{
    {
        // The lock covers only the lookup. It is not recursive, so a host handler that creates or
        // destroys a module on this thread would block itself if the lock were still held.
        std::lock_guard<std::mutex> guard(InstancesLock);
        if (Instances().count(AInstance) == 0)
            return 0;
    }
    auto* module = reinterpret_cast<THLVModule*>(AInstance);
    try {
        // The size goes in and out through a local copy, so a library that passes no size pointer
        // is served as well. The new size is written back only when the handler returns normally.
        int32_t size = ADataSize != nullptr ? *ADataSize : 0;
        module->FHost->ModuleCallback(module, ACallbackID, AData, size);
        if (ADataSize != nullptr)
            *ADataSize = size;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Leaves the shared stream empty and at its start, rebuilding it when the host's character set has
// changed since it was made. The stream serves both directions, so what an earlier call left in it
// is lost here.
void THLVModule::ResetParamsStream()
{
    if (FParamsStream->CharacterSet() != FHost->CharacterSet())
        FParamsStream = std::make_unique<THLVMemoryStream>(FHost->CharacterSet());
    FParamsStream->Truncate();
    FParamsStream->SetPosition(0);
}

// ---- Transfers ----------------------------------------------------------------------------------------------------------

int32_t THLVModule::CheckedLength(int32_t ALength, int32_t AMaximum, TEntryPoint AEntryPoint)
{
    // Lengths come from the library and are used to size buffers, so they are held to the range
    // before any use. A second answer is checked against the first: after an announced length of
    // 100, an answer of 120 is an error, while 80 shortens the text.
    if (ALength < 0 || ALength > AMaximum)
        ModuleError(FormatText(u"The module answered the length %s from %s, outside 0 to %s",
                               {IntegerToStr(ALength), UTF8ToString(EntryPointNames[AEntryPoint]),
                                IntegerToStr(AMaximum)}));
    return ALength;
}

// Fetches the text of the library's last error for the handle and raises it. With a handle of 0
// there is nothing to ask, and the method returns normally; callers that must not go on therefore
// return right after it.
void THLVModule::RaiseModuleError(uintptr_t AModuleHandle)
{
    if (AModuleHandle == 0)
        return;
    const auto errorMsg = reinterpret_cast<TOutput>(FEntryPoints[epErrorMsg]);
    if (errorMsg == nullptr)
        ModuleCallError(u"GetHLVModuleErrorMsg", OSMessage());
    String message;
    bool fetched = true;
    int32_t length = 0;
    if (errorMsg(AModuleHandle, nullptr, &length) == 0)
        fetched = false;
    else {
        length = CheckedLength(length, MaxTransferSize, epErrorMsg);
        if (Ansi()) {
            std::string buffer(static_cast<size_t>(length) + 1, '\0');
            int32_t filled = length;
            fetched = errorMsg(AModuleHandle, buffer.data(), &filled) != 0;
            // Here a wrong second length is clamped instead of raised, so the module's own message
            // is not replaced by a complaint about its length. With an announced length of 40, an
            // answer of 55 is read as 40 and -1 as 0.
            buffer.resize(static_cast<size_t>(std::clamp(filled, 0, length)));
            message = MapStringToUnicode(buffer, 0);
        } else {
            String buffer(static_cast<size_t>(length) + 1, u'\0');
            int32_t filled = length;
            fetched = errorMsg(AModuleHandle, buffer.data(), &filled) != 0;
            buffer.resize(static_cast<size_t>(std::clamp(filled, 0, length)));
            message = buffer;
        }
    }
    if (!fetched)
        ModuleCallError(u"GetHLVModuleErrorMsg", OSMessage());
    ModuleExecutionError(message);
}

// Every text is fetched in two calls: the first with a null buffer asks for the length, the second
// fills a buffer of that length. ACall wraps the entry point with its fixed arguments and so runs
// twice. AEntryPoint is used only to name the source of a bad length, and ACodePage only for ANSI.
String THLVModule::FetchText(uintptr_t AModuleHandle, TEntryPoint AEntryPoint, int32_t ACodePage,
                             const std::function<uint8_t(void*, int32_t*)>& ACall)
{
    int32_t length = 0;
    if (ACall(nullptr, &length) == 0)
        RaiseModuleError(AModuleHandle);
    length = CheckedLength(length, MaxTransferSize, AEntryPoint);
    if (length == 0)
        return String();
    int32_t filled = length;
    if (Ansi()) {
        // One character more than announced is allocated, so a library that writes a terminator
        // stays inside the buffer. The terminator is not counted in the length and is cut off by
        // the resize below.
        std::string buffer(static_cast<size_t>(length) + 1, '\0');
        if (ACall(buffer.data(), &filled) == 0)
            RaiseModuleError(AModuleHandle);
        buffer.resize(static_cast<size_t>(CheckedLength(filled, length, AEntryPoint)));
        return MapStringToUnicode(buffer, ACodePage);
    }
    String buffer(static_cast<size_t>(length) + 1, u'\0');
    if (ACall(buffer.data(), &filled) == 0)
        RaiseModuleError(AModuleHandle);
    buffer.resize(static_cast<size_t>(CheckedLength(filled, length, AEntryPoint)));
    return buffer;
}

// The same two calls as in FetchText, for binary data that lands in FParamsStream. The answer true
// means the stream holds the data and stands at its start, ready to be loaded; false means there
// was none.
bool THLVModule::FetchData(uintptr_t AModuleHandle, TEntryPoint AEntryPoint,
                           const std::function<uint8_t(void*, int32_t*)>& ACall)
{
    int32_t size = 0;
    if (ACall(nullptr, &size) == 0)
        RaiseModuleError(AModuleHandle);
    // A negative size is taken as no data here, not as an error. The stream is then left
    // untouched, so callers must not read it after false.
    if (size <= 0)
        return false;
    size = CheckedLength(size, MaxTransferSize, AEntryPoint);
    // Clearing the stream discards a request still in it, so FetchData may run only after the
    // library has finished reading that request.
    ResetParamsStream();
    FParamsStream->SetSize(size);
    int32_t filled = size;
    if (ACall(FParamsStream->Memory(), &filled) == 0)
        RaiseModuleError(AModuleHandle);
    // Shrinks the stream to what was really written, so the loader does not read the unfilled end.
    // Position 0 is where the loader starts.
    FParamsStream->SetSize(CheckedLength(filled, size, AEntryPoint));
    FParamsStream->SetPosition(0);
    return true;
}

void THLVModule::FetchNames(uintptr_t AModuleHandle, TEntryPoint AEntryPoint, THLVStringsList& ANames,
                            const std::function<uint8_t(void*, int32_t*)>& ACall)
{
    // The names arrive as one comma-separated text, which the list splits itself; an empty text
    // stands for no names.
    const String names = FetchText(AModuleHandle, AEntryPoint, 0, ACall);
    ANames.SetCommaText(names);
}

// Serves the entries that answer a statement for one or two names. Whether ASecond is null selects
// the function type, so it must be null exactly for the entries that take a single name.
void THLVModule::FetchStatement(uintptr_t AModuleHandle, TEntryPoint AEntryPoint, const String& AFirst,
                                const String* ASecond, String& AStatement)
{
    void* entry = Required(AEntryPoint);
    // Kept in a local because the lambda hands out its pointer in both calls made by FetchText.
    const TLibraryText first(AFirst, Ansi(), 0);
    if (ASecond == nullptr) {
        const auto call = reinterpret_cast<TNameOutput>(entry);
        AStatement = FetchText(AModuleHandle, AEntryPoint, 0, [&](void* ABuffer, int32_t* ALength) {
            return call(AModuleHandle, first.Pointer(), ABuffer, ALength);
        });
        return;
    }
    const TLibraryText second(*ASecond, Ansi(), 0);
    const auto call = reinterpret_cast<TTwoNamesOutput>(entry);
    AStatement = FetchText(AModuleHandle, AEntryPoint, 0, [&](void* ABuffer, int32_t* ALength) {
        return call(AModuleHandle, first.Pointer(), second.Pointer(), ABuffer, ALength);
    });
}

// ---- Calls --------------------------------------------------------------------------------------------------------------

void THLVModule::CallRoutine(uintptr_t AModuleHandle, const String& ARoutineName, THLVParamValues& AParamValues)
{
    const auto call = reinterpret_cast<TCallRoutine>(Required(epCallRoutine));
    // The parameters travel in the shared stream, which must be cleared first: leftovers of the
    // call before would become part of the request and of its size.
    ResetParamsStream();
    AParamValues.Save(*FParamsStream);
    const TLibraryText name(ARoutineName, Ansi(), 0);
    const int32_t size = static_cast<int32_t>(FParamsStream->Size());
    // An empty stream is passed as a null pointer with size 0, so the library never gets the
    // address of an empty buffer.
    if (call(AModuleHandle, name.Pointer(), size > 0 ? FParamsStream->Memory() : nullptr, size) == 0) {
        RaiseModuleError(AModuleHandle);
        return;
    }
    const auto output = reinterpret_cast<TOutput>(Required(epOutputParams));
    // Output parameters are collected by a separate call with the same handle, after the routine
    // has succeeded. When the library has none, AParamValues keeps the values it came with.
    if (FetchData(AModuleHandle, epOutputParams,
                  [&](void* ABuffer, int32_t* ASize) { return output(AModuleHandle, ABuffer, ASize); }))
        AParamValues.LoadOutputParams(*FParamsStream);
}

void THLVModule::CallTextFilter(uintptr_t AModuleHandle, int32_t ACollation, const String& AFilterType,
                                const String& ATextToFilter)
{
    const auto call = reinterpret_cast<TCallTextFilter>(Required(epCallTextFilter));
    // Both entry points are demanded before the filter runs, so a library lacking the output entry
    // fails before doing any work.
    const auto output = reinterpret_cast<TOutput>(Required(epOutputText));
    // Bits 20 to 23 of the collation are cleared before the code page is looked up: 0x00100409
    // becomes 0x00000409. The text must go out and come back in this same code page, while the
    // filter type uses code page 0.
    const int32_t codePage = THLVEnvironment::LocaleToCodePage(ACollation & ~(0xF << 20));
    const TLibraryText type(AFilterType, Ansi(), 0);
    const TLibraryText text(ATextToFilter, Ansi(), codePage);
    if (call(AModuleHandle, type.Pointer(), text.Pointer(), text.Length()) == 0) {
        RaiseModuleError(AModuleHandle);
        return;
    }
    // The filtered text is kept in the module instead of being returned. It stays there until the
    // next successful filter call replaces it.
    FText = FetchText(AModuleHandle, epOutputText, codePage,
                      [&](void* ABuffer, int32_t* ALength) { return output(AModuleHandle, ABuffer, ALength); });
}

// Fetches one word per call into a buffer of fixed size, with no call for the length beforehand.
// APosition is handed over by address, so the library sees where the caller stands and can move it
// on for the next call.
void THLVModule::CallWordGenerator(uintptr_t AModuleHandle, int32_t ACollation, const String& AText,
                                   int32_t& APosition, String& AWord, bool ASearchWords)
{
    const auto call = reinterpret_cast<TCallWordGenerator>(Required(epCallWordGenerator));
    const int32_t codePage = THLVEnvironment::LocaleToCodePage(ACollation & ~(0xF << 20));
    const TLibraryText text(AText, Ansi(), codePage);
    int32_t resultLength = 0;
    uint8_t ok = 0;
    std::string ansiWord;
    String word;
    if (Ansi()) {
        ansiWord.assign(WordBufferLength, '\0');
        // The library gets the collation unchanged; the cleared bits matter only for the code page
        // lookup above.
        ok = call(AModuleHandle, ACollation, text.Pointer(), text.Length(), ansiWord.data(), WordBufferLength,
                  &resultLength, &APosition, ASearchWords ? 1 : 0);
    } else {
        word.assign(WordBufferLength, u'\0');
        ok = call(AModuleHandle, ACollation, text.Pointer(), text.Length(), word.data(), WordBufferLength,
                  &resultLength, &APosition, ASearchWords ? 1 : 0);
    }
    if (ok == 0) {
        RaiseModuleError(AModuleHandle);
        return;
    }
    // The library was told the buffer's size, but its answer is still checked: a length above
    // WordBufferLength would make the resize below add characters that were never written to the
    // word.
    resultLength = CheckedLength(resultLength, WordBufferLength, epCallWordGenerator);
    if (Ansi()) {
        ansiWord.resize(static_cast<size_t>(resultLength));
        AWord = MapStringToUnicode(ansiWord, codePage);
    } else {
        word.resize(static_cast<size_t>(resultLength));
        AWord = word;
    }
}

// The values are replaced as a whole. No data means no parameters, so the list is emptied and
// nothing of an earlier answer lingers.
void THLVModule::CallGetParams(uintptr_t AModuleHandle, THLVParamValues& AParamValues)
{
    const auto call = reinterpret_cast<TOutput>(Required(epGetParams));
    if (FetchData(AModuleHandle, epGetParams,
                  [&](void* ABuffer, int32_t* ASize) { return call(AModuleHandle, ABuffer, ASize); }))
        AParamValues.Load(*FParamsStream);
    else
        AParamValues.RemoveAll();
}

// Sends the whole set in one block, in the form CallGetParams loads, with a null pointer when the
// set takes no bytes.
void THLVModule::CallSetParams(uintptr_t AModuleHandle, THLVParamValues& AParamValues)
{
    const auto call = reinterpret_cast<TSetParams>(Required(epSetParams));
    ResetParamsStream();
    AParamValues.Save(*FParamsStream);
    const int32_t size = static_cast<int32_t>(FParamsStream->Size());
    if (call(AModuleHandle, size > 0 ? FParamsStream->Memory() : nullptr, size) == 0)
        RaiseModuleError(AModuleHandle);
}

// Defines a method that fetches a list of names needing nothing but the handle. The macro covers
// only entries of the TOutput type; those that also take a table name have a macro of their own
// below.
#define HLV_NAME_LIST(AMethod, AEntry)                                                                                 \
    void THLVModule::AMethod(uintptr_t AModuleHandle, THLVStringsList& ANames)                                         \
    {                                                                                                                  \
        const auto call = reinterpret_cast<TOutput>(Required(AEntry));                                                 \
        FetchNames(AModuleHandle, AEntry, ANames,                                                                      \
                   [&](void* ABuffer, int32_t* ALength) { return call(AModuleHandle, ABuffer, ALength); });            \
    }
HLV_NAME_LIST(CallGetObjectNames, epGetObjectNames)
HLV_NAME_LIST(CallGetTableNames, epGetTableNames)
HLV_NAME_LIST(CallGetViewNames, epGetViewNames)
HLV_NAME_LIST(CallGetFunctionNames, epGetFunctionNames)
HLV_NAME_LIST(CallGetProcedureNames, epGetProcedureNames)
#undef HLV_NAME_LIST

#define HLV_TABLE_NAME_LIST(AMethod, AEntry)                                                                           \
    void THLVModule::AMethod(uintptr_t AModuleHandle, const String& ATableName, THLVStringsList& ANames)               \
    {                                                                                                                  \
        const auto call = reinterpret_cast<TNameOutput>(Required(AEntry));                                             \
        const TLibraryText table(ATableName, Ansi(), 0);                                                               \
        FetchNames(AModuleHandle, AEntry, ANames, [&](void* ABuffer, int32_t* ALength) {                               \
            return call(AModuleHandle, table.Pointer(), ABuffer, ALength);                                             \
        });                                                                                                            \
    }
HLV_TABLE_NAME_LIST(CallGetIndexNames, epGetIndexNames)
HLV_TABLE_NAME_LIST(CallGetTriggerNames, epGetTriggerNames)
#undef HLV_TABLE_NAME_LIST

void THLVModule::CallGetCreateObjectStatement(uintptr_t AModuleHandle, const String& AObjectName,
                                              const String& AObjectType, bool APostCreate,
                                              String& ACreateObjectStatement)
{
    // The only statement entry with a flag besides its two names, so it has its own function type
    // and cannot go through FetchStatement.
    const auto call = reinterpret_cast<TCreateObject>(Required(epGetCreateObject));
    const TLibraryText name(AObjectName, Ansi(), 0);
    const TLibraryText type(AObjectType, Ansi(), 0);
    ACreateObjectStatement =
        FetchText(AModuleHandle, epGetCreateObject, 0, [&](void* ABuffer, int32_t* ALength) {
            return call(AModuleHandle, name.Pointer(), type.Pointer(), APostCreate ? 1 : 0, ABuffer, ALength);
        });
}

void THLVModule::CallGetCreateTableStatement(uintptr_t AModuleHandle, const String& ATableName, String& AStatement)
{
    FetchStatement(AModuleHandle, epGetCreateTable, ATableName, nullptr, AStatement);
}

void THLVModule::CallGetCreateIndexStatement(uintptr_t AModuleHandle, const String& ATableName,
                                             const String& AIndexName, String& AStatement)
{
    // The table name goes first and the index name second. Both are plain strings, so swapping
    // them would compile and ask the library for the wrong object.
    FetchStatement(AModuleHandle, epGetCreateIndex, ATableName, &AIndexName, AStatement);
}

void THLVModule::CallGetCreateTriggerStatement(uintptr_t AModuleHandle, const String& ATableName,
                                               const String& ATriggerName, String& AStatement)
{
    FetchStatement(AModuleHandle, epGetCreateTrigger, ATableName, &ATriggerName, AStatement);
}

void THLVModule::CallGetCreateViewStatement(uintptr_t AModuleHandle, const String& AViewName, String& AStatement)
{
    FetchStatement(AModuleHandle, epGetCreateView, AViewName, nullptr, AStatement);
}

void THLVModule::CallGetCreateFunctionStatement(uintptr_t AModuleHandle, const String& AFunctionName,
                                                String& AStatement)
{
    FetchStatement(AModuleHandle, epGetCreateFunction, AFunctionName, nullptr, AStatement);
}

void THLVModule::CallGetCreateProcedureStatement(uintptr_t AModuleHandle, const String& AProcedureName,
                                                 String& AStatement)
{
    FetchStatement(AModuleHandle, epGetCreateProcedure, AProcedureName, nullptr, AStatement);
}

void THLVModule::CallGetInsertStatement(uintptr_t AModuleHandle, const String& ATableName, String& AStatement)
{
    FetchStatement(AModuleHandle, epGetInsertStatement, ATableName, nullptr, AStatement);
}

void THLVModule::CallGetInsertParamStatement(uintptr_t AModuleHandle, const String& ATableName, String& AStatement)
{
    FetchStatement(AModuleHandle, epGetInsertParamStatement, ATableName, nullptr, AStatement);
}

void THLVModule::CallGetRowsToInsert(uintptr_t AModuleHandle, const String& ATableName, int32_t& ARowsToInsert)
{
    const auto call = reinterpret_cast<TRowsToInsert>(Required(epGetRowsToInsert));
    const TLibraryText table(ATableName, Ansi(), 0);
    int32_t rows = 0;
    if (call(AModuleHandle, table.Pointer(), &rows) == 0)
        RaiseModuleError(AModuleHandle);
    // A negative count from the library is taken as 0, so a caller looping up to it does nothing.
    ARowsToInsert = std::max(rows, 0);
}

void THLVModule::CallGetInsertParams(uintptr_t AModuleHandle, const String& ATableName,
                                     THLVParamValues& AParamValues)
{
    const auto call = reinterpret_cast<TNameOutput>(Required(epGetInsertParams));
    const TLibraryText table(ATableName, Ansi(), 0);
    // Works like CallGetParams, with the table's name added: what the library answers replaces the
    // values, and no data empties them, so values of an earlier row are not inserted again.
    if (FetchData(AModuleHandle, epGetInsertParams, [&](void* ABuffer, int32_t* ASize) {
            return call(AModuleHandle, table.Pointer(), ABuffer, ASize);
        }))
        AParamValues.Load(*FParamsStream);
    else
        AParamValues.RemoveAll();
}

// ---- Configuration object -----------------------------------------------------------------------------------------------

void THLVModule::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVLockableConfigObject::Save(AStream, ACRCOnly);
    AStream.WriteString(FPath);
    AStream.WriteInteger(FLockSlot);
}

void THLVModule::Load(THLVMemoryStream& AStream)
{
    THLVLockableConfigObject::Load(AStream);
    AStream.ReadString(FPath);
    // Streams of configurations below this version end without a lock slot, and FLockSlot then
    // keeps the value it has. The four bytes are checked for first, so a cut-off stream gives a
    // metadata error.
    if (GetConfigVersion().Scaled >= 20400) {
        if (AStream.Available() < 4)
            MetadataError(u"The object stream ends before the object", 0, 0);
        FLockSlot = AStream.ReadInteger();
    }
}

void THLVModule::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVLockableConfigObject::Assign(AFromObject, ACopyReferences);
    // Only the path is copied, and only from another module. The lock slot is left alone, which is
    // why THLVModules::Load sets it separately after assigning.
    if (const auto* from = dynamic_cast<const THLVModule*>(&AFromObject))
        FPath = from->FPath;
}

int64_t THLVModule::MemorySize() const
{
    // Counts two bytes for each UTF-16 unit, so a path of 20 units adds 40 to the base size.
    return THLVLockableConfigObject::MemorySize() + 2 * static_cast<int64_t>(FPath.size());
}

String THLVModule::GetCreateSQL(bool, bool, bool ARestricted)
{
    // For a restricted caller the path is written as an empty literal: the statement keeps its
    // form but does not tell where the library lies.
    String sql = u"CREATE MODULE " + QuoteString(GetName(), u'"') + u"\r\nPATH " +
                 QuoteString(ARestricted ? String() : FPath, u'\'');
    if (!Description().empty())
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQL(Description()), u'\'');
    return sql;
}

String THLVModule::GetDropSQL(bool, bool) { return u"DROP MODULE " + QuoteString(GetName(), u'"'); }

int32_t THLVModule::GetLockSpaceOffset(THLVLockType ALockType) const
{
    // Each slot gets its own stretch of 4096, the range GetLockSpaceRange answers. Slot 0 starts
    // at 50339842 and slot 1 at 50343938, right after the last position of slot 0. The two methods
    // must change together, or the stretches of neighbouring modules overlap. Other lock types
    // have no space: offset 0, range 0.
    return ALockType == ltShared || ALockType == ltExclusive ? FLockSlot * 4096 + 50339842 : 0;
}

int32_t THLVModule::GetLockSpaceRange(THLVLockType ALockType) const
{
    return ALockType == ltShared || ALockType == ltExclusive ? 4096 : 0;
}

int32_t THLVModule::GetLockIndex(THLVLockType ALockType) const
{
    // Consecutive slots give consecutive indexes, so slot 2 gives 12293. The answer -1 marks a
    // lock type that modules do not have.
    return ALockType == ltShared || ALockType == ltExclusive ? FLockSlot + 12291 : -1;
}

// ---- The configuration's list --------------------------------------------------------------------------------------

namespace {

std::mutex AllowedFoldersLock;
// One list for the whole process, used where a configuration names no folders of its own.
// AllowedFoldersLock must be held while the reference is in use.
std::vector<String>& AllowedFoldersSetting()
{
    static std::vector<String> folders;
    return folders;
}

// Connects the modules of a list to its configuration and to the handlers set on the list. Both
// are looked up at every call, so a handler or setting changed later applies to modules that
// already exist. Without a THLVConfig there is no folder, no caching, and character set 1.
class TModulesHost : public THLVModuleHost {
public:
    explicit TModulesHost(THLVModules* AModules) : FModules(AModules) {}
    String ConfigPath() override
    {
        auto* config = dynamic_cast<THLVConfig*>(FModules->Config());
        return config != nullptr ? config->Path() : String();
    }
    int32_t CharacterSet() override
    {
        auto* config = dynamic_cast<THLVConfig*>(FModules->Config());
        return config != nullptr ? config->CharacterSet() : 1;
    }
    bool CacheModuleLibraries() override
    {
        auto* config = dynamic_cast<THLVConfig*>(FModules->Config());
        return config != nullptr && config->CacheModuleLibraries();
    }
    // The engine settings' folders, else the process's.
    std::vector<String> AllowedModuleFolders() override
    {
        auto* config = dynamic_cast<THLVConfig*>(FModules->Config());
        if (config != nullptr && !config->ModuleFolders().empty())
            return config->ModuleFolders();
        return THLVModules::AllowedFolders();
    }
    void LogMessage(const String& AMessage) override
    {
        if (FModules->OnLogMessage)
            FModules->OnLogMessage(AMessage);
    }
    void ModuleCallback(THLVModule* AModule, int32_t ACallbackID, uintptr_t AData, int32_t& ADataSize) override
    {
        // Unlike the other handlers, a missing one is an error here: the library expects an
        // answer, and THLVModule::Callback turns the exception into the 0 that tells it the call
        // failed.
        if (!FModules->OnModuleCallback)
            RaiseError(HLV_ERROR_MODULE, HLV_MSG_GENERAL, {u"No module callback handler"});
        FModules->OnModuleCallback(AModule, ACallbackID, AData, ADataSize);
    }
    void ModuleLoad(THLVModule* AModule) override
    {
        if (FModules->OnModuleLoad)
            FModules->OnModuleLoad(AModule);
    }
    void ModuleUnload(THLVModule* AModule) override
    {
        if (FModules->OnModuleUnload)
            FModules->OnModuleUnload(AModule);
    }

private:
    THLVModules* FModules;
};

} // namespace

// The host only stores the pointer to this list, so it can be given it before the list is fully
// constructed.
THLVModules::THLVModules(THLVConfigObject* AOwnerConfig)
    : THLVConfigObjects(AOwnerConfig), FHost(std::make_unique<TModulesHost>(this))
{
}

THLVModules::~THLVModules()
{
    // The members use the host until they go.
    Clear();
}

// Modules made here share the list's host instead of a default one of their own, so they must not
// outlive the list unless SetHost gives them another.
THLVConfigObject* THLVModules::NewObjectInstance() { return new THLVModule(Config(), FHost.get()); }

// Brings the list in line with the stream while keeping the objects of modules that still exist,
// and with them a library in use. With A and B in the list and B and C in the stream, B is updated
// in place, A is removed and C moves in.
void THLVModules::Load(THLVMemoryStream& AStream)
{
    THLVModules stored(Config());
    // Reads into a temporary list through the base class's method; calling Load itself would come
    // back here without end.
    stored.THLVConfigObjects::Load(AStream);
    std::vector<bool> kept(static_cast<size_t>(Count()), false);
    for (int32_t i = 0; i < stored.Count(); ++i) {
        THLVModule* from = stored.GetModule(i);
        if (auto* existing = static_cast<THLVModule*>(FindByName(from->GetName(), false))) {
            existing->Assign(*from, false);
            // Assign leaves the slot out, so it is set here. Both steps can mark the module as
            // modified, and since it now equals what is stored, the mark is taken off afterwards.
            existing->SetLockSlot(from->LockSlot());
            existing->SetModified(false);
            // Indexes in kept refer to the list as it was at the start, which holds because
            // nothing is added or removed before the next loop has used them.
            kept[static_cast<size_t>(IndexOf(existing))] = true;
        }
    }
    // Runs from the end so that removing an entry does not shift those still to be checked away
    // from their place in kept.
    for (int32_t i = Count() - 1; i >= 0; --i)
        if (!kept[static_cast<size_t>(i)]) {
            // The object is taken out of the list first, then reported to the configuration while
            // it still exists, and freed last.
            THLVConfigObject* gone = Objects(i);
            Delete(i);
            if (Config() != nullptr)
                Config()->ObjectRemoved(gone);
            delete gone;
        }
    // The new ones move over from the stored list, taking this list's host.
    for (int32_t i = 0; i < stored.Count();) {
        THLVModule* from = stored.GetModule(i);
        if (FindByName(from->GetName(), false) != nullptr) {
            ++i;
            continue;
        }
        // Taken out of the temporary list, which would otherwise free the module at the end of
        // this method. Its host belongs to that list as well, so it must be replaced before the
        // list goes.
        stored.Extract(i);
        from->SetHost(FHost.get());
        from->SetParent(this);
        Add(from);
    }
    // Positions follow this list's final order, with the modules that were kept before the new
    // ones, and not the order in the stream.
    for (int32_t i = 0; i < Count(); ++i)
        Objects(i)->SetPosition(i);
}

// Replaces the whole list. Modules already loaded are not checked again; the new folders count
// from the next check of a path.
void THLVModules::SetAllowedFolders(const std::vector<String>& AFolders)
{
    std::lock_guard<std::mutex> guard(AllowedFoldersLock);
    AllowedFoldersSetting() = AFolders;
}

std::vector<String> THLVModules::AllowedFolders()
{
    std::lock_guard<std::mutex> guard(AllowedFoldersLock);
    // Returns a copy made under the lock, so the caller can walk the folders while another thread
    // sets new ones.
    return AllowedFoldersSetting();
}

} // namespace hlv
