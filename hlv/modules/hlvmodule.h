// External modules: a shared library named by CREATE MODULE that extends the engine with external routines (type
// 100), text filters (200), word generators (300) or migrators (400). THLVModule loads the library on demand
// (dlopen with RTLD_NOW | RTLD_LOCAL through the platform's library layer), checks its kind and character set,
// binds its exported entry points by name, hands it a callback into the engine and converts each call between
// engine values and the plain pointers, lengths and flags of the library interface. One load of the library is
// shared by every user of the module object (a use count); each user opens its own module handle.
//
// Safety: the library's path is made canonical and, when the host names allowed folders, must lie inside one of
// them; every load is logged with that path; every length a library hands back is checked before use (output sizes
// against a sanity limit and what was allocated, a word's length to 0..1024), and an answer out of range is a
// module error. The callback accepts only instances of live module objects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvstream.h"
#include "hlv/sql/hlvcatalogobj.h"

class TPlatformLibrary;

namespace hlv {

class THLVParamValues;
class THLVStringsList;
class THLVModule;

constexpr int32_t HLV_MODULE_ROUTINES = 100;
constexpr int32_t HLV_MODULE_TEXT_FILTER = 200;
constexpr int32_t HLV_MODULE_WORD_GENERATOR = 300;
constexpr int32_t HLV_MODULE_MIGRATOR = 400;
// ModuleType when the library cannot be loaded.
constexpr int32_t HLV_MODULE_NOT_LOADED = 10;
constexpr int32_t HLV_MODULE_CHARSET_UNKNOWN = 255;
// Module failures.
constexpr int32_t HLV_ERROR_MODULE = 202;

// What a module needs of its surroundings: the configuration's folder and character set, whether libraries stay
// loaded without users, the folders modules may be loaded from, the log, and the engine's side of the callback.
class THLVModuleHost {
public:
    virtual ~THLVModuleHost() = default;
    // Relative module paths are taken relative to this folder.
    virtual String ConfigPath() { return String(); }
    // 0 ANSI, 1 Unicode.
    virtual int32_t CharacterSet() { return 1; }
    virtual bool CacheModuleLibraries() { return false; }
    // Canonical folders a module library must lie in; empty: any folder.
    virtual std::vector<String> AllowedModuleFolders() { return {}; }
    virtual void LogMessage(const String& /*AMessage*/) {}
    // The library's callback; an exception answers false to the library (it never reaches it).
    virtual void ModuleCallback(THLVModule* /*AModule*/, int32_t /*ACallbackID*/, uintptr_t /*AData*/,
                                int32_t& /*ADataSize*/)
    {
    }
    // Before the first use of the library loads it, and after the last use ends.
    virtual void ModuleLoad(THLVModule* /*AModule*/) {}
    virtual void ModuleUnload(THLVModule* /*AModule*/) {}
};

class THLVModule : public THLVLockableConfigObject {
public:
    // A text or data size a library may announce (characters for texts, bytes for data).
    static constexpr int32_t MaxTransferSize = 64 * 1024 * 1024;
    // The word buffer of a word generator, in characters.
    static constexpr int32_t WordBufferLength = 1024;

    explicit THLVModule(THLVConfigObject* AOwnerConfig = nullptr, THLVModuleHost* AHost = nullptr);
    ~THLVModule() override;

    String GetTypeName() const override { return u"module"; }
    // Modules keep ID 0 and are known by name.
    void AssignID() override {}
    THLVModuleHost* Host() const { return FHost; }
    void SetHost(THLVModuleHost* AValue) { FHost = AValue; }

    const String& Path() const { return FPath; }
    void SetPath(const String& AValue);
    // Path, taken relative to the configuration's folder unless absolute.
    String FullPath() const;
    int32_t LockSlot() const { return FLockSlot; }
    void SetLockSlot(int32_t AValue);
    // A module error when the library's path (made canonical as far as it exists) lies outside the allowed folders.
    void CheckAllowedPath();
    // 100, 200, 300 or 400 for the first kind the library accepts; 0 for none, 10 when it cannot be loaded.
    int32_t ModuleType();
    static String ModuleTypeName(int32_t AType);
    // 0 ANSI, 1 Unicode, 255 unknown.
    int32_t ModuleCharSet();
    static String ModuleCharSetName(int32_t ACharSet);
    // No version resources here: both stay empty.
    const String& ModuleVersion() const { return FModuleVersion; }
    const String& ModuleDescription() const { return FModuleDescription; }
    bool ObjectMigratorModule();
    bool InsertParamsMigratorModule();
    const String& Text() const { return FText; }
    int32_t UseCount() const { return FModuleInstanceCount; }
    bool Loaded() const { return FLibrary != nullptr; }

    // ---- Errors: code 202 "An error occurred with the module <name> (<message>)" -----------------------------------
    [[noreturn]] void ModuleError(const String& AMessage);
    [[noreturn]] void ModuleLoadError(const String& AOSMessage);
    [[noreturn]] void ModuleCallError(const String& AFunctionName, const String& AOSMessage);
    [[noreturn]] void ModuleExecutionError(const String& AMessage);
    [[noreturn]] void ModuleUnloadError(const String& AMessage);

    // ---- Library use ----------------------------------------------------------------------------------------------
    // Acquires the library and, the first time, validates it for ATypeOfModule, installs the callback and binds the
    // entry points of that kind (0 only acquires it). A failure leaves the use count as it was.
    void LoadModule(int32_t ATypeOfModule);
    void UnloadModule() { ReleaseLibrary(false); }
    uintptr_t OpenModule();
    // Closes a non-zero handle; the handle is 0 afterwards in every case.
    void CloseModule(uintptr_t& AModuleHandle);
    void ValidateModule(int32_t ATypeOfModule);
    void CheckModuleType(int32_t ATypeOfModule);
    void CheckModuleCharSet(int32_t ACharSetOfModule);
    void SetModuleCallbackFunction();

    // ---- Calls ------------------------------------------------------------------------------------------------------
    // The parameters go to the library in their stream form; its OUT, INOUT and RESULT values come back into them.
    void CallRoutine(uintptr_t AModuleHandle, const String& ARoutineName, THLVParamValues& AParamValues);
    // The filtered text is left in Text.
    void CallTextFilter(uintptr_t AModuleHandle, int32_t ACollation, const String& AFilterType,
                        const String& ATextToFilter);
    void CallWordGenerator(uintptr_t AModuleHandle, int32_t ACollation, const String& AText, int32_t& APosition,
                           String& AWord, bool ASearchWords);
    void CallGetParams(uintptr_t AModuleHandle, THLVParamValues& AParamValues);
    void CallSetParams(uintptr_t AModuleHandle, THLVParamValues& AParamValues);
    void CallGetObjectNames(uintptr_t AModuleHandle, THLVStringsList& AObjectNames);
    void CallGetCreateObjectStatement(uintptr_t AModuleHandle, const String& AObjectName, const String& AObjectType,
                                      bool APostCreate, String& ACreateObjectStatement);
    void CallGetTableNames(uintptr_t AModuleHandle, THLVStringsList& ATableNames);
    void CallGetCreateTableStatement(uintptr_t AModuleHandle, const String& ATableName, String& AStatement);
    void CallGetIndexNames(uintptr_t AModuleHandle, const String& ATableName, THLVStringsList& AIndexNames);
    void CallGetCreateIndexStatement(uintptr_t AModuleHandle, const String& ATableName, const String& AIndexName,
                                     String& AStatement);
    void CallGetTriggerNames(uintptr_t AModuleHandle, const String& ATableName, THLVStringsList& ATriggerNames);
    void CallGetCreateTriggerStatement(uintptr_t AModuleHandle, const String& ATableName, const String& ATriggerName,
                                       String& AStatement);
    void CallGetViewNames(uintptr_t AModuleHandle, THLVStringsList& AViewNames);
    void CallGetCreateViewStatement(uintptr_t AModuleHandle, const String& AViewName, String& AStatement);
    void CallGetFunctionNames(uintptr_t AModuleHandle, THLVStringsList& AFunctionNames);
    void CallGetCreateFunctionStatement(uintptr_t AModuleHandle, const String& AFunctionName, String& AStatement);
    void CallGetProcedureNames(uintptr_t AModuleHandle, THLVStringsList& AProcedureNames);
    void CallGetCreateProcedureStatement(uintptr_t AModuleHandle, const String& AProcedureName, String& AStatement);
    void CallGetRowsToInsert(uintptr_t AModuleHandle, const String& ATableName, int32_t& ARowsToInsert);
    void CallGetInsertStatement(uintptr_t AModuleHandle, const String& ATableName, String& AStatement);
    void CallGetInsertParamStatement(uintptr_t AModuleHandle, const String& ATableName, String& AStatement);
    void CallGetInsertParams(uintptr_t AModuleHandle, const String& ATableName, THLVParamValues& AParamValues);

    // ---- Configuration object ---------------------------------------------------------------------------------------
    // The inherited form, then Path and LockSlot.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    int64_t MemorySize() const override;
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;

    // The engine's side of the library's callback (an unknown instance answers false).
    static uint8_t Callback(uintptr_t AInstance, int32_t ACallbackID, uintptr_t AData, int32_t* ADataSize);

    // The entry points, in binding order; their export names are in the source.
    enum TEntryPoint : int32_t {
        epValidate, epValidateCharSet, epSetCallback, epOpen, epErrorMsg, epClose, epCallRoutine, epOutputParams,
        epCallTextFilter, epOutputText, epCallWordGenerator, epGetParams, epSetParams, epGetObjectNames,
        epGetCreateObject, epGetTableNames, epGetCreateTable, epGetIndexNames, epGetCreateIndex, epGetTriggerNames,
        epGetCreateTrigger, epGetViewNames, epGetCreateView, epGetFunctionNames, epGetCreateFunction,
        epGetProcedureNames, epGetCreateProcedure, epGetRowsToInsert, epGetInsertStatement,
        epGetInsertParamStatement, epGetInsertParams, epCount
    };

private:
    THLVModuleHost* FHost;
    std::unique_ptr<THLVModuleHost> FDefaultHost;
    int32_t FLockSlot = 0;
    String FPath;
    std::unique_ptr<TPlatformLibrary> FLibrary;
    int32_t FModuleInstanceCount = 0;
    bool FModuleSetup = false;
    // The host was told that a period of use began (ModuleLoad) and not yet that it ended.
    bool FUseAnnounced = false;
    String FModuleVersion;
    String FModuleDescription;
    void* FEntryPoints[epCount] = {};
    std::unique_ptr<THLVMemoryStream> FParamsStream;
    String FText;

    bool Ansi() { return FHost->CharacterSet() == 0; }
    // The parameter buffer emptied, in the configuration's character set.
    void ResetParamsStream();
    void AcquireLibrary();
    void ReleaseLibrary(bool AForceUnload);
    // ModuleUnload of the host when no use remains of an announced period.
    void AnnounceUnused();
    // AAsk's answer with the library acquired for it (and released after); AUnloaded when it cannot be loaded.
    int32_t AskLibrary(int32_t AUnloaded, const std::function<int32_t()>& AAsk);
    void BindEntryPoints(int32_t ATypeOfModule);
    void* Bind(TEntryPoint AEntryPoint);
    // The bound entry point, or ModuleCallError naming its export.
    void* Required(TEntryPoint AEntryPoint);
    // The library's own message for a failed call on a non-zero handle.
    void RaiseModuleError(uintptr_t AModuleHandle);
    // The canonical path of the library, checked against the allowed folders.
    std::string CheckedLibraryPath();
    void CheckInsideAllowedFolders(const std::filesystem::path& APath);
    // A length a library announced: 0..AMaximum, else a module error naming the export.
    int32_t CheckedLength(int32_t ALength, int32_t AMaximum, TEntryPoint AEntryPoint);
    // Two-call text output: AFirst and ASecond call the library with (buffer, &length).
    String FetchText(uintptr_t AModuleHandle, TEntryPoint AEntryPoint, int32_t ACodePage,
                     const std::function<uint8_t(void*, int32_t*)>& ACall);
    // Two-call data output into FParamsStream; false when the library announced no data.
    bool FetchData(uintptr_t AModuleHandle, TEntryPoint AEntryPoint,
                   const std::function<uint8_t(void*, int32_t*)>& ACall);
    void FetchNames(uintptr_t AModuleHandle, TEntryPoint AEntryPoint, THLVStringsList& ANames,
                    const std::function<uint8_t(void*, int32_t*)>& ACall);
    // A statement from a Get...Statement entry point with one or two names given.
    void FetchStatement(uintptr_t AModuleHandle, TEntryPoint AEntryPoint, const String& AFirst, const String* ASecond,
                        String& AStatement);
};

// The configuration's modules (at most 1024). Its members take their surroundings from the configuration root that
// owns the list: its folder, character set and library caching, the process's allowed module folders, and the
// session's log and callback handler.
class THLVModules : public THLVConfigObjects {
public:
    explicit THLVModules(THLVConfigObject* AOwnerConfig = nullptr);
    ~THLVModules() override;
    String GetTypeName() const override { return u"module"; }
    String GetTableName() const override { return u"Modules"; }
    int32_t GetMaximumCount() const override { return 1024; }
    THLVModule* GetModule(int32_t AIndex) const { return static_cast<THLVModule*>(Objects(AIndex)); }
    THLVModuleHost& Host() { return *FHost; }
    // Modules keep ID 0 and are known by name: the stored list is merged by name, so that a module object that
    // text filters, word generators or migrators hold stays the same object when the configuration is read again.
    void Load(THLVMemoryStream& AStream) override;

    // The folders every module library must lie in (canonical paths); empty, the default: any folder. One setting
    // of the process.
    static void SetAllowedFolders(const std::vector<String>& AFolders);
    static std::vector<String> AllowedFolders();
    // The session's log and its handler of the modules' callbacks.
    std::function<void(const String&)> OnLogMessage;
    std::function<void(THLVModule*, int32_t, uintptr_t, int32_t&)> OnModuleCallback;
    // A module's period of use begins and ends (the session locks the module shared for it).
    std::function<void(THLVModule*)> OnModuleLoad;
    std::function<void(THLVModule*)> OnModuleUnload;

protected:
    THLVConfigObject* NewObjectInstance() override;

private:
    std::unique_ptr<THLVModuleHost> FHost;
};

} // namespace hlv
