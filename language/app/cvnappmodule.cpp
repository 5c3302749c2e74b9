// Native application modules: loading, validation, export resolution, user counting and the calls.
#include "language/app/cvnappmodule.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/cvnos.h"
#include "foundation/cvnversionres.h"
#include "language/app/cvnapplication.h"
#include "platform/dynlib.h"
#include "vm/cvnexternalvalue.h"
#include "vm/cvnvalue.h"

namespace {

// The exports after ValidateCVNModule, in the order of the entry-point fields.
constexpr const char* ExportNames[] = {
    "ValidateCVNModule",
    "BindCVNModuleClass",
    "BindCVNModuleClassProperty",
    "BindCVNModuleClassArrayProperty",
    "BindCVNModuleClassRoutine",
    "BindCVNModuleVariable",
    "BindCVNModuleRoutine",
    "ExecuteCVNModuleClassProcedure",
    "ExecuteCVNModuleClassFunction",
    "GetCVNModuleClassName",
    "CVNModuleInstanceOfClass",
    "GetCVNModuleClassProperty",
    "SetCVNModuleClassProperty",
    "GetCVNModuleClassArrayProperty",
    "SetCVNModuleClassArrayProperty",
    "GetCVNModuleVariable",
    "SetCVNModuleVariable",
    "ExecuteCVNModuleProcedure",
    "ExecuteCVNModuleFunction",
    "GenerateCVNModuleSource",
    "GetCVNModuleErrorMsg",
};
// Each value is the index of its name in ExportNames, and the same number picks the slot in
// FMissingExportErrors. A new entry point has to go in at the same position in both lists, for
// instance eiBindClass = 1 for "BindCVNModuleClass".
enum TExportIndex {
    eiValidate,
    eiBindClass,
    eiBindClassProperty,
    eiBindClassArrayProperty,
    eiBindClassRoutine,
    eiBindVariable,
    eiBindRoutine,
    eiExecuteClassProcedure,
    eiExecuteClassFunction,
    eiGetClassName,
    eiInstanceOfClass,
    eiGetClassProperty,
    eiSetClassProperty,
    eiGetClassArrayProperty,
    eiSetClassArrayProperty,
    eiGetVariable,
    eiSetVariable,
    eiExecuteProcedure,
    eiExecuteFunction,
    eiGenerateSource,
    eiErrorMsg,
};
// Checks the count alone, not the order. Two swapped names would still compile, and a symbol would
// then be cast to the function type of another export.
static_assert(std::size(ExportNames) == 21);

// Longest texts accepted through the two-call protocol, in UTF-16 units.
constexpr int32_t MaxNameLength = 65536;
constexpr int32_t MaxErrorLength = 1048576;
// 16 * 1048576 is 16777216 units, so the largest generated source takes a buffer of about 32 MB in
// ReadText. The limit applies to the length the module announces, before anything is allocated.
constexpr int32_t MaxSourceLength = 16 * 1048576;

std::mutex GExtensionLock;
String GExtension = u".so";

// The text of the errno value a call left (the caller clears errno first).
String LastOSErrorText()
{
    return GetOSErrorMessage(errno);
}

// The string_view parameters of the calls need not end in a zero, so they are first copied into a
// String whose c_str() does. The pointer is good only as long as that String lives, which is why
// the callers keep it in a named local.
const CVNChar* Text(const String& AText)
{
    return AText.c_str();
}

} // namespace

String ApplicationModuleExtension()
{
    // The return value is copied while the lock is held, so a caller gets either the old or the
    // new extension whole, even when another thread is setting it.
    std::lock_guard lock(GExtensionLock);
    return GExtension;
}

void SetApplicationModuleExtension(std::u16string_view AValue)
{
    std::lock_guard lock(GExtensionLock);
    // Stored exactly as given: the default holds its dot, and none is added here to a value that
    // lacks it.
    GExtension = String(AValue);
}

// The cast is unchecked, so it relies on this list holding TCVNApplicationModule objects and no
// other kind of application file.
TCVNApplicationModule* TCVNApplicationModules::GetModule(int32_t AIndex) const
{
    return static_cast<TCVNApplicationModule*>(GetFile(AIndex));
}

// ---- Life -----------------------------------------------------------------------------------------------------------

TCVNApplicationModule::TCVNApplicationModule(TCVNApplication* AApplication, std::u16string_view AName)
    : TCVNApplicationFile(AApplication, AName)
{
}

TCVNApplicationModule::~TCVNApplicationModule()
{
    // No `is` reaches the module through its tag from here on (a running one is waited for), then the library goes
    // once the calls running in it have ended.
    WithdrawExternal();
    Unload(true);
}

// Null while no library is loaded. The handle belongs to FModuleInstance and must not be used
// after the Unload that releases it.
void* TCVNApplicationModule::ModuleInstance() const
{
    return FModuleInstance != nullptr ? FModuleInstance->Handle() : nullptr;
}

// Each Open that succeeds adds one to the load count and needs its own Close. On a module that is
// already loaded it validates again and counts, but neither searches for the file nor resolves the
// exports a second time.
void TCVNApplicationModule::Open(std::u16string_view APath, bool AReadOnly, TCVNApplicationUnit* AUnit, int32_t ALine,
                                 int32_t AColumn)
{
    Locate(APath, AReadOnly, AUnit, ALine, AColumn);
    Load(CVNApplicationModuleType);
}

// Finds the file once and remembers the place until Unload lets the library go. While FLocated is
// set the arguments are ignored, so a second Open with another path or read-only flag keeps the
// first result. The fields are written after the search has succeeded.
void TCVNApplicationModule::Locate(std::u16string_view APath, bool AReadOnly, TCVNApplicationUnit* AUnit,
                                   int32_t ALine, int32_t AColumn)
{
    if (!FLocated) {
        String path = NormalizeApplicationPath(APath);
        // A model from an application file has no project folder on disk: its modules come from the library search
        // paths alone (the server's module folder).
        if (path.empty() && FApplication != nullptr)
            path = FApplication->LibrarySearchPaths()->FindPathForFile(GetFileName(),
                                                                       !FApplication->FromApplicationFile());
        // An empty folder or a file name that is not a plain name skips the search and ends as
        // "not found", so a name with path parts in it cannot lead out of the chosen folder.
        const String diskName = path.empty() || !IsPlainFileName(GetFileName())
                                    ? String()
                                    : FindFileInFolder(path, GetFileName());
        if (diskName.empty())
            RaiseFileNotFound(AUnit, ALine, AColumn);
        // Loaded by absolute path: a relative folder is taken from the working folder now.
        if (!path.empty() && path[0] != u'/') {
            // With the working folder /srv/app and the path modules, the two are joined into one
            // path below /srv/app, and a later change of the working folder no longer matters. If
            // getcwd fails, the path stays relative.
            char buffer[4096];
            if (::getcwd(buffer, sizeof(buffer)) != nullptr)
                path = JoinApplicationPath(NormalizeApplicationPath(UTF8ToString(buffer)), path);
        }
        FPath = path;
        // Empty means that the name on disk equals GetFileName(); a name is stored only when the
        // folder search returned a different one.
        FDiskFileName = diskName == GetFileName() ? String() : diskName;
        FReadOnly = AReadOnly;
        FLocated = true;
    }
}

// Gives back one Load. The library stays mapped while other loads are still counted, in contrast
// to the destructor, which forces it out.
void TCVNApplicationModule::Close()
{
    Unload(false);
}

// Maps the library on the first load and only counts on later ones. Type 0 loads without
// validating, as ModuleType needs in order to put the question itself. Any failure after the count
// was raised is undone before the exception goes on.
void TCVNApplicationModule::Load(int32_t AModuleType)
{
    const bool fresh = FModuleInstance == nullptr;
    if (fresh) {
        try {
            FModuleInstance = TPlatformLibrary::Load(StringToUTF8(FullFileName()));
        } catch (const EPlatformLibraryError& error) {
            RaiseLoadError(error.Message());
        }
        // Only these two exports are looked up before the module is accepted; the others wait
        // until Validate has agreed to the type. A missing one gives null here, which Validate and
        // RaiseModuleErrorText test for.
        FValidateFunction =
            reinterpret_cast<CVNValidateModuleProc>(FModuleInstance->Symbol(ExportNames[eiValidate]));
        FErrorMsgFunction = reinterpret_cast<CVNTextProc>(FModuleInstance->Symbol(ExportNames[eiErrorMsg]));
    }
    // Counted after the library has loaded and before validation. A failed library load therefore
    // leaves the count alone, while a later failure can be taken back by the Unload in the
    // handler.
    ++FModuleInstanceCount;
    try {
        if (AModuleType != 0)
            Validate(AModuleType);
        if (fresh && AModuleType == CVNApplicationModuleType) {
            ResolveExports();
            ReadVersionInfo();
        }
    } catch (...) {
        // Takes back just this load. On a fresh module the count goes from 1 to 0 and the library
        // is released; with two earlier loads it goes from 3 to 2 and the library stays for them.
        Unload(false);
        throw;
    }
}

void TCVNApplicationModule::Validate(int32_t AModuleType)
{
    if (FValidateFunction == nullptr || !FValidateFunction(AModuleType))
        RaiseModuleError(u"The module is not a valid module");
}

void TCVNApplicationModule::ResolveExports()
{
    // A missing export does not fail the load. Its field becomes null and the loader's message is
    // kept under the same index, so that Entry can report it when that call is first tried. A
    // found export clears any message from an earlier load.
    auto resolve = [this](auto& AField, int AIndex) {
        std::string error;
        AField = reinterpret_cast<std::remove_reference_t<decltype(AField)>>(
            FModuleInstance->Symbol(ExportNames[AIndex], &error));
        FMissingExportErrors[AIndex] = AField == nullptr ? UTF8ToString(error) : String();
    };
    resolve(FValidateFunction, eiValidate);
    resolve(FBindClassFunction, eiBindClass);
    resolve(FBindClassPropertyFunction, eiBindClassProperty);
    resolve(FBindClassArrayPropertyFunction, eiBindClassArrayProperty);
    resolve(FBindClassRoutineFunction, eiBindClassRoutine);
    resolve(FBindVariableFunction, eiBindVariable);
    resolve(FBindRoutineFunction, eiBindRoutine);
    resolve(FExecuteClassProcedureFunction, eiExecuteClassProcedure);
    resolve(FExecuteClassFunctionFunction, eiExecuteClassFunction);
    resolve(FGetClassNameFunction, eiGetClassName);
    resolve(FInstanceOfClassFunction, eiInstanceOfClass);
    resolve(FGetClassPropertyFunction, eiGetClassProperty);
    resolve(FSetClassPropertyFunction, eiSetClassProperty);
    resolve(FGetClassArrayPropertyFunction, eiGetClassArrayProperty);
    resolve(FSetClassArrayPropertyFunction, eiSetClassArrayProperty);
    resolve(FGetVariableFunction, eiGetVariable);
    resolve(FSetVariableFunction, eiSetVariable);
    resolve(FExecuteProcedureFunction, eiExecuteProcedure);
    resolve(FExecuteFunctionFunction, eiExecuteFunction);
    resolve(FGenerateSourceFunction, eiGenerateSource);
    resolve(FErrorMsgFunction, eiErrorMsg);
}

// Takes the version and description from the file's version section first, then lets the module's
// own text replace the version. That export is optional and so is not in ExportNames: when it is
// absent or its read fails, the section's value stays.
void TCVNApplicationModule::ReadVersionInfo()
{
    const auto values = ReadVersionSection(StringToUTF8(FullFileName()));
    auto value = [&values](const char* AKey) {
        auto found = values.find(AKey);
        return found == values.end() ? String() : UTF8ToString(found->second);
    };
    FModuleVersionInfo = value("FileVersion");
    FModuleDescription = value("FileDescription");
    auto versionFunction = reinterpret_cast<CVNTextProc>(FModuleInstance->Symbol("GetCVNModuleVersionInfo"));
    String text;
    if (versionFunction != nullptr &&
        ReadText([versionFunction](CVNChar* ABuffer, int32_t* ALength) { return versionFunction(ABuffer, ALength); },
                 MaxNameLength, text))
        FModuleVersionInfo = text;
}

// Lowers the count, stopping at zero, and releases the library when no load is left or when
// AForced is set, whatever the count. It must not be reached by a thread that is inside one of the
// module calls: that thread holds FCallLock shared, and the exclusive lock here would wait for it.
void TCVNApplicationModule::Unload(bool AForced)
{
    if (FModuleInstanceCount > 0)
        --FModuleInstanceCount;
    if (FModuleInstance != nullptr && (AForced || FModuleInstanceCount == 0)) {
        // Waits for the calls running in the library: its code and the blocks it hands back stay mapped until they
        // end; calls made after this find it unloaded.
        const std::unique_lock guard(FCallLock);
        FModuleInstance.reset();
        FModuleInstanceCount = 0;
    }
    // With the library gone the next Open searches for the file again, so a new path or changed
    // search paths take effect. While it is still loaded the location is kept.
    if (FModuleInstance == nullptr)
        FLocated = false;
}

// Asks the library for its type without leaving a trace in the load count: Load(0) adds one and
// Unload(false) takes it off. A module that was already open stays open, and one that was not is
// released again. A file that is not found or does not load gives 0 instead of an exception.
int32_t TCVNApplicationModule::ModuleType()
{
    try {
        Locate({}, true, nullptr, 0, 0);
        Load(0);
    } catch (const Exception&) {
        // No Unload here: a Load that throws has already restored the count, and a second
        // decrement would take away the load of another user.
        return 0;
    }
    const bool valid = FValidateFunction != nullptr && FValidateFunction(CVNApplicationModuleType);
    Unload(false);
    return valid ? CVNApplicationModuleType : 0;
}

// ---- Errors ---------------------------------------------------------------------------------------------------------

void TCVNApplicationModule::RaiseModuleError(const String& AMessage)
{
    throw ECVNApplicationException(CVN_APPERR_OTHER,
                                   FormatMessageParams(u"An error occurred with the module %s (%s)", {Name(), AMessage}));
}

// The messages are nested: this text becomes the bracketed part of the one RaiseModuleError
// builds, giving "An error occurred with the module X (The module could not be loaded (OS Error:
// ...))". RaiseCallError and RaiseExecutionError work the same way.
void TCVNApplicationModule::RaiseLoadError(const String& AOSError)
{
    RaiseModuleError(FormatMessageParams(u"The module could not be loaded (OS Error: %s)", {AOSError}));
}

void TCVNApplicationModule::RaiseCallError(std::u16string_view AExportName, const String& AOSError)
{
    RaiseModuleError(FormatMessageParams(u"An error occurred with the module call %s (OS Error: %s)",
                                         {String(AExportName), AOSError}));
}

void TCVNApplicationModule::RaiseExecutionError(const String& AMessage)
{
    RaiseModuleError(FormatMessageParams(u"Module execution error: %s", {AMessage}));
}

template <class T> T TCVNApplicationModule::Entry(T AEntry, int AIndex)
{
    // The entry points keep their values after an unload; a call then must not reach unmapped code.
    if (FModuleInstance == nullptr)
        RaiseCallError(UTF8ToString(ExportNames[AIndex]), u"The module is not loaded");
    // The library is loaded but lacks this export, so the reason is the loader message
    // ResolveExports kept for it.
    if (AEntry == nullptr) {
        const String& reason = FMissingExportErrors[AIndex];
        RaiseCallError(UTF8ToString(ExportNames[AIndex]), reason);
    }
    // Cleared just before the call, so that LastOSErrorText does not report an error left over
    // from earlier work on this thread.
    errno = 0;
    return AEntry;
}

// Runs the two-call protocol: the first call, with a null buffer, asks for the length, and the
// second fills the buffer. False means that a call failed or the length was over ALimit. A length
// below 1 is a success with an empty text, and the second call is then left out.
template <class F> bool TCVNApplicationModule::ReadText(F ACall, int32_t ALimit, String& AText)
{
    int32_t length = 0;
    if (!ACall(nullptr, &length))
        return false;
    AText.clear();
    if (length < 1)
        return true;
    // This test also keeps the length + 1 below from overflowing, since the limits used are far
    // under the int32_t maximum.
    if (length > ALimit)
        return false;
    String buffer(static_cast<size_t>(length) + 1, u'\0');
    // The capacity passed in includes the closing zero. With an announced length of 5 the module
    // gets 6 units; if it then reports 3, three are kept, if it reports 9 or leaves the 6
    // unchanged, five are kept, and a negative number gives an empty text.
    int32_t capacity = length + 1;
    if (!ACall(buffer.data(), &capacity))
        return false;
    // Never beyond what the first call announced, nor beyond what the second one says it wrote.
    const int32_t count = capacity < 0 ? 0 : capacity < length ? capacity : length;
    buffer.resize(static_cast<size_t>(count));
    AText = std::move(buffer);
    return true;
}

// Called when an entry point has returned failure, with FCallLock still held by the caller. The
// error export can therefore be called without Entry: the caller has already been through it, so
// the library is loaded and cannot be released meanwhile.
void TCVNApplicationModule::RaiseModuleErrorText()
{
    CVNTextProc function = FErrorMsgFunction;
    String text;
    if (function == nullptr ||
        !ReadText([function](CVNChar* ABuffer, int32_t* ALength) { return function(ABuffer, ALength); },
                  MaxErrorLength, text))
        RaiseCallError(UTF8ToString(ExportNames[eiErrorMsg]), LastOSErrorText());
    RaiseExecutionError(text);
    // An override that returned: the text still fails the call.
    throw ECVNApplicationException(CVN_APPERR_OTHER, text);
}

// ---- Binding --------------------------------------------------------------------------------------------------------

bool TCVNApplicationModule::BindClass(std::u16string_view AClassName, intptr_t& AClassData, intptr_t& AClassTypeData)
{
    // The shared lock lets several threads call into the module at once and holds back only the
    // release of the library. It is taken before Entry, because the loaded check there would
    // otherwise be out of date by the time of the call.
    const std::shared_lock guard(FCallLock);
    auto function = Entry(FBindClassFunction, eiBindClass);
    const String name(AClassName);
    CVNHandle data = 0;
    CVNHandle typeData = 0;
    // False means that the module refused the name, and the caller's variables are then left as
    // they were, since the handles go into locals first. A module that is not loaded or lacks the
    // export raises an exception instead. The other Bind methods follow the same rule.
    if (!function(Text(name), &data, &typeData))
        return false;
    AClassData = data;
    AClassTypeData = typeData;
    return true;
}

bool TCVNApplicationModule::BindClassProperty(std::u16string_view AClassName, std::u16string_view APropertyName,
                                              intptr_t& APropertyData)
{
    const std::shared_lock guard(FCallLock);
    auto function = Entry(FBindClassPropertyFunction, eiBindClassProperty);
    const String className(AClassName), propertyName(APropertyName);
    CVNHandle data = 0;
    if (!function(Text(className), Text(propertyName), &data))
        return false;
    APropertyData = data;
    return true;
}

bool TCVNApplicationModule::BindClassArrayProperty(std::u16string_view AClassName, std::u16string_view APropertyName,
                                                   std::u16string_view AParameters, intptr_t& APropertyData)
{
    const std::shared_lock guard(FCallLock);
    auto function = Entry(FBindClassArrayPropertyFunction, eiBindClassArrayProperty);
    const String className(AClassName), propertyName(APropertyName), parameters(AParameters);
    CVNHandle data = 0;
    if (!function(Text(className), Text(propertyName), Text(parameters), &data))
        return false;
    APropertyData = data;
    return true;
}

bool TCVNApplicationModule::BindClassRoutine(std::u16string_view AClassName, std::u16string_view ARoutineName,
                                             std::u16string_view AParameters, intptr_t& ARoutineData)
{
    const std::shared_lock guard(FCallLock);
    auto function = Entry(FBindClassRoutineFunction, eiBindClassRoutine);
    const String className(AClassName), routineName(ARoutineName), parameters(AParameters);
    CVNHandle data = 0;
    if (!function(Text(className), Text(routineName), Text(parameters), &data))
        return false;
    ARoutineData = data;
    return true;
}

bool TCVNApplicationModule::BindVariable(std::u16string_view AVariableName, intptr_t& AVariableData)
{
    const std::shared_lock guard(FCallLock);
    auto function = Entry(FBindVariableFunction, eiBindVariable);
    const String name(AVariableName);
    CVNHandle data = 0;
    if (!function(Text(name), &data))
        return false;
    AVariableData = data;
    return true;
}

bool TCVNApplicationModule::BindRoutine(std::u16string_view ARoutineName, std::u16string_view AParameters,
                                        intptr_t& ARoutineData)
{
    const std::shared_lock guard(FCallLock);
    auto function = Entry(FBindRoutineFunction, eiBindRoutine);
    const String name(ARoutineName), parameters(AParameters);
    CVNHandle data = 0;
    if (!function(Text(name), Text(parameters), &data))
        return false;
    ARoutineData = data;
    return true;
}

// Unlike the Bind methods this has no way to return a refusal, so a failed read, or a name over
// MaxNameLength, raises a call error with the text of errno.
String TCVNApplicationModule::GetClassName(intptr_t AInstanceData)
{
    const std::shared_lock guard(FCallLock);
    auto function = Entry(FGetClassNameFunction, eiGetClassName);
    String text;
    if (!ReadText([function, AInstanceData](CVNChar* ABuffer,
                                            int32_t* ALength) { return function(AInstanceData, ABuffer, ALength); },
                  MaxNameLength, text))
        RaiseCallError(UTF8ToString(ExportNames[eiGetClassName]), LastOSErrorText());
    return text;
}

bool TCVNApplicationModule::InstanceOfClass(intptr_t AInstanceData, intptr_t AClassTypeData)
{
    const std::shared_lock guard(FCallLock);
    return Entry(FInstanceOfClassFunction, eiInstanceOfClass)(AInstanceData, AClassTypeData) != 0;
}

namespace {

// A block a module handed back, copied into a buffer of the calling thread within the size the module reported: the
// caller reads it after the call has let go of the library, which another thread may then unload. Valid until the
// next module call on this thread. A nil block or a size below 1 passes as it is (the reader refuses it). The copy
// has exactly the reported size, so a reader that went past it would be caught by the address sanitizer.
thread_local std::unique_ptr<uint8_t[]> GModuleResultBuffer;

void KeepResult(const void* ABlock, int32_t ASize, const void*& AResult, int32_t& AResultSize)
{
    AResultSize = ASize;
    // The size is handed on even when nothing is copied, so the reader sees exactly what the
    // module reported, such as a null block with size 0. The buffer of the previous result is left
    // in place in this case.
    if (ABlock == nullptr || ASize < 1) {
        AResult = ABlock;
        return;
    }
    GModuleResultBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ASize));
    std::memcpy(GModuleResultBuffer.get(), ABlock, static_cast<size_t>(ASize));
    AResult = GModuleResultBuffer.get();
}

} // namespace

// ---- Values ---------------------------------------------------------------------------------------------------------

void TCVNApplicationModule::GetClassProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData,
                                             const void*& AValue, int32_t& AValueSize)
{
    const std::shared_lock guard(FCallLock);
    const void* value = nullptr;
    int32_t size = 0;
    if (!Entry(FGetClassPropertyFunction, eiGetClassProperty)(AInstanceType, AInstanceData, APropertyData, &value,
                                                              &size))
        RaiseModuleErrorText();
    // Copied while the guard is still held, because the block is the module's own memory and may
    // go with the library. A caller that needs two results at once must read or copy the first one
    // before asking for the second. The other calls that return a value do the same.
    KeepResult(value, size, AValue, AValueSize);
}

void TCVNApplicationModule::SetClassProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData,
                                             const void* AValue, int32_t AValueSize)
{
    const std::shared_lock guard(FCallLock);
    if (!Entry(FSetClassPropertyFunction, eiSetClassProperty)(AInstanceType, AInstanceData, APropertyData, AValue,
                                                              AValueSize))
        RaiseModuleErrorText();
}

void TCVNApplicationModule::GetClassArrayProperty(int32_t AInstanceType, intptr_t AInstanceData,
                                                  intptr_t APropertyData, int32_t AIndexCount, const void* AIndexes,
                                                  int64_t AIndexesSize, const void*& AValue, int32_t& AValueSize)
{
    const std::shared_lock guard(FCallLock);
    const void* value = nullptr;
    int32_t size = 0;
    // The index values travel as one block with their count and total size in bytes, and are
    // passed to the module unchanged.
    if (!Entry(FGetClassArrayPropertyFunction, eiGetClassArrayProperty)(
            AInstanceType, AInstanceData, APropertyData, AIndexCount, AIndexes, AIndexesSize, &value, &size))
        RaiseModuleErrorText();
    KeepResult(value, size, AValue, AValueSize);
}

void TCVNApplicationModule::SetClassArrayProperty(int32_t AInstanceType, intptr_t AInstanceData,
                                                  intptr_t APropertyData, int32_t AIndexCount, const void* AIndexes,
                                                  int64_t AIndexesSize, const void* AValue, int32_t AValueSize)
{
    const std::shared_lock guard(FCallLock);
    if (!Entry(FSetClassArrayPropertyFunction, eiSetClassArrayProperty)(
            AInstanceType, AInstanceData, APropertyData, AIndexCount, AIndexes, AIndexesSize, AValue, AValueSize))
        RaiseModuleErrorText();
}

void TCVNApplicationModule::ExecuteClassProcedure(int32_t AInstanceType, intptr_t AInstanceData,
                                                  intptr_t ARoutineData, int32_t AArgumentCount,
                                                  const void* AArguments, int64_t AArgumentsSize)
{
    const std::shared_lock guard(FCallLock);
    if (!Entry(FExecuteClassProcedureFunction, eiExecuteClassProcedure)(AInstanceType, AInstanceData, ARoutineData,
                                                                        AArgumentCount, AArguments, AArgumentsSize))
        RaiseModuleErrorText();
}

void TCVNApplicationModule::ExecuteClassFunction(int32_t AInstanceType, intptr_t AInstanceData, intptr_t ARoutineData,
                                                 int32_t AArgumentCount, const void* AArguments,
                                                 int64_t AArgumentsSize, const void*& AResult, int32_t& AResultSize)
{
    const std::shared_lock guard(FCallLock);
    const void* result = nullptr;
    int32_t size = 0;
    if (!Entry(FExecuteClassFunctionFunction, eiExecuteClassFunction)(
            AInstanceType, AInstanceData, ARoutineData, AArgumentCount, AArguments, AArgumentsSize, &result, &size))
        RaiseModuleErrorText();
    KeepResult(result, size, AResult, AResultSize);
}

void TCVNApplicationModule::GetVariable(intptr_t AVariableData, const void*& AValue, int32_t& AValueSize)
{
    const std::shared_lock guard(FCallLock);
    const void* value = nullptr;
    int32_t size = 0;
    if (!Entry(FGetVariableFunction, eiGetVariable)(AVariableData, &value, &size))
        RaiseModuleErrorText();
    KeepResult(value, size, AValue, AValueSize);
}

void TCVNApplicationModule::SetVariable(intptr_t AVariableData, const void* AValue, int32_t AValueSize)
{
    const std::shared_lock guard(FCallLock);
    if (!Entry(FSetVariableFunction, eiSetVariable)(AVariableData, AValue, AValueSize))
        RaiseModuleErrorText();
}

void TCVNApplicationModule::ExecuteProcedure(intptr_t ARoutineData, int32_t AArgumentCount, const void* AArguments,
                                             int64_t AArgumentsSize)
{
    const std::shared_lock guard(FCallLock);
    if (!Entry(FExecuteProcedureFunction, eiExecuteProcedure)(ARoutineData, AArgumentCount, AArguments,
                                                              AArgumentsSize))
        RaiseModuleErrorText();
}

void TCVNApplicationModule::ExecuteFunction(intptr_t ARoutineData, int32_t AArgumentCount, const void* AArguments,
                                            int64_t AArgumentsSize, const void*& AResult, int32_t& AResultSize)
{
    const std::shared_lock guard(FCallLock);
    const void* result = nullptr;
    int32_t size = 0;
    if (!Entry(FExecuteFunctionFunction, eiExecuteFunction)(ARoutineData, AArgumentCount, AArguments, AArgumentsSize,
                                                            &result, &size))
        RaiseModuleErrorText();
    KeepResult(result, size, AResult, AResultSize);
}

// Returns true or throws; a refusal by the module or a text over MaxSourceLength ends in
// RaiseModuleErrorText. ASource may already have been emptied by then, as ReadText clears it once
// the first call has succeeded.
bool TCVNApplicationModule::GenerateSource(std::u16string_view AUnitName, String& ASource, int32_t ATabSize)
{
    const std::shared_lock guard(FCallLock);
    auto function = Entry(FGenerateSourceFunction, eiGenerateSource);
    const String unitName(AUnitName);
    if (!ReadText([function, &unitName, ATabSize](CVNChar* ABuffer, int32_t* ALength) {
            return function(Text(unitName), ABuffer, ALength, ATabSize);
        },
                  MaxSourceLength, ASource))
        RaiseModuleErrorText();
    return true;
}

// ---- Value helpers --------------------------------------------------------------------------------------------------

TBytes TCVNApplicationModule::FlatBlock(std::span<const TCVNValue> AValues)
{
    // The sizes are added up first so that the block is allocated once. Values of 5 and 9 raw
    // bytes give a block of 14, written at offsets 0 and 5 with no padding between them. The
    // values must not change between the two passes, and an empty span gives an empty block.
    size_t size = 0;
    for (const TCVNValue& value : AValues)
        size += value.GetRawSize();
    TBytes block(size);
    size_t at = 0;
    for (const TCVNValue& value : AValues) {
        value.SaveRaw(block.data() + at);
        at += value.GetRawSize();
    }
    return block;
}

void TCVNApplicationModule::ReadFlatResult(const void* ABlock, int32_t ASize, TCVNValue& AValue)
{
    // Cleared before reading, so that a result that is refused does not leave the previous value
    // looking like the answer of this call.
    AValue.Undefine();
    ReadModuleResult(*this, ABlock, ASize, AValue);
}

void TCVNApplicationModule::RaiseResultError(const String& ADetail)
{
    RaiseModuleError(ADetail);
    throw ECVNExecutionException(ADetail); // an override of RaiseModuleError that returns
}
