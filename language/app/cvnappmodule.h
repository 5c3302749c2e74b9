// A native application module of a project: the library loaded through platform/dynlib, validated, its exports
// resolved, its users counted, and every call turned into a Boolean answer or an exception with the module's text.
// The interface that modules implement is language/app/cvnnativemodule.h.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string_view>

#include "language/app/cvnappfile.h"
#include "language/app/cvnnativemodule.h"
#include "vm/cvnexternal.h"

class TPlatformLibrary;
class TCVNValue;

// The value ValidateCVNModule is asked with for an application module.
inline constexpr int32_t CVNApplicationModuleType = CVN_NATIVE_MODULE_INTERFACE_VERSION;

// The file extension of module libraries (a server setting, ".so" until set). Set it at start-up.
String ApplicationModuleExtension();
void SetApplicationModuleExtension(std::u16string_view AValue);

// The runtime reaches the module through ICVNExternalModule: the external instructions and the execution context
// call its value operations with the handles the declarations were bound to.
class TCVNApplicationModule : public TCVNApplicationFile, public ICVNExternalModule {
public:
    TCVNApplicationModule(TCVNApplication* AApplication, std::u16string_view AName);
    // Frees the library whatever the user count.
    ~TCVNApplicationModule() override;

    TCVNApplicationFileType GetFileType() override { return aftModule; }
    String GetExtension() override { return ApplicationModuleExtension(); }
    bool GetOpened() override { return FModuleInstance != nullptr; }
    // Finds the file (APath, else the application's library search paths; code 101 when it is nowhere), then loads
    // and validates the library and resolves its exports. Every Open adds a user.
    void Open(std::u16string_view APath, bool AReadOnly, TCVNApplicationUnit* AUnit, int32_t ALine,
              int32_t AColumn) override;
    // Removes a user; the last one frees the library.
    void Close() override;

    // The library's dlopen handle (nullptr when not loaded) and its user count.
    void* ModuleInstance() const;
    int32_t ModuleInstanceCount() const { return FModuleInstanceCount; }
    // FileVersion and FileDescription of the library's version section; GetCVNModuleVersionInfo, when exported,
    // gives the version text.
    const String& ModuleVersionInfo() const { return FModuleVersionInfo; }
    const String& ModuleDescription() const { return FModuleDescription; }
    // Loads the library, answers CVNApplicationModuleType when it validates as an application module, else 0 (also
    // when it cannot be loaded), and unloads it again.
    int32_t ModuleType();

    virtual void RaiseModuleError(const String& AMessage);
    virtual void RaiseLoadError(const String& AOSError);
    virtual void RaiseCallError(std::u16string_view AExportName, const String& AOSError);
    virtual void RaiseExecutionError(const String& AMessage);
    // A result block that is not a whole value: "An error occurred with the module %s (%s)" with ADetail.
    [[noreturn]] void RaiseResultError(const String& ADetail) override;

    // Binding: the export's answer (false is a normal answer); handles untouched on false.
    bool BindClass(std::u16string_view AClassName, intptr_t& AClassData, intptr_t& AClassTypeData);
    bool BindClassProperty(std::u16string_view AClassName, std::u16string_view APropertyName,
                           intptr_t& APropertyData);
    bool BindClassArrayProperty(std::u16string_view AClassName, std::u16string_view APropertyName,
                                std::u16string_view AParameters, intptr_t& APropertyData);
    bool BindClassRoutine(std::u16string_view AClassName, std::u16string_view ARoutineName,
                          std::u16string_view AParameters, intptr_t& ARoutineData);
    bool BindVariable(std::u16string_view AVariableName, intptr_t& AVariableData);
    bool BindRoutine(std::u16string_view ARoutineName, std::u16string_view AParameters, intptr_t& ARoutineData);

    String GetClassName(intptr_t AInstanceData) override;
    bool InstanceOfClass(intptr_t AInstanceData, intptr_t AClassTypeData) override;

    // Value operations. Blocks passed in are flat value blocks of the caller; a block given back (AValue, AResult)
    // is the module's: it is read at most AValueSize bytes long and only until the next call into the module on this
    // thread. False from the module raises "Module execution error: <the module's text>".
    void GetClassProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData, const void*& AValue,
                          int32_t& AValueSize) override;
    void SetClassProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData, const void* AValue,
                          int32_t AValueSize) override;
    void GetClassArrayProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData,
                               int32_t AIndexCount, const void* AIndexes, int64_t AIndexesSize, const void*& AValue,
                               int32_t& AValueSize) override;
    void SetClassArrayProperty(int32_t AInstanceType, intptr_t AInstanceData, intptr_t APropertyData,
                               int32_t AIndexCount, const void* AIndexes, int64_t AIndexesSize, const void* AValue,
                               int32_t AValueSize) override;
    void ExecuteClassProcedure(int32_t AInstanceType, intptr_t AInstanceData, intptr_t ARoutineData,
                               int32_t AArgumentCount, const void* AArguments, int64_t AArgumentsSize) override;
    void ExecuteClassFunction(int32_t AInstanceType, intptr_t AInstanceData, intptr_t ARoutineData,
                              int32_t AArgumentCount, const void* AArguments, int64_t AArgumentsSize,
                              const void*& AResult, int32_t& AResultSize) override;
    void GetVariable(intptr_t AVariableData, const void*& AValue, int32_t& AValueSize) override;
    void SetVariable(intptr_t AVariableData, const void* AValue, int32_t AValueSize) override;
    void ExecuteProcedure(intptr_t ARoutineData, int32_t AArgumentCount, const void* AArguments,
                          int64_t AArgumentsSize) override;
    void ExecuteFunction(intptr_t ARoutineData, int32_t AArgumentCount, const void* AArguments,
                         int64_t AArgumentsSize, const void*& AResult, int32_t& AResultSize) override;
    // The module's interface unit source.
    bool GenerateSource(std::u16string_view AUnitName, String& ASource, int32_t ATabSize);

    // Helpers for callers that hold values: the flat block of values one after another, and the value of a block the
    // module gave back (Undefined for a type byte without payload; "Invalid flat value block" when it is too short).
    static TBytes FlatBlock(std::span<const TCVNValue> AValues);
    // Handles read carry the module's origin; a refused block raises the module's error.
    void ReadFlatResult(const void* ABlock, int32_t ASize, TCVNValue& AValue);

private:
    void Locate(std::u16string_view APath, bool AReadOnly, TCVNApplicationUnit* AUnit, int32_t ALine,
                int32_t AColumn);
    void Load(int32_t AModuleType);
    void Unload(bool AForced);
    void Validate(int32_t AModuleType);
    void ResolveExports();
    // The address of an export, raising the call error when the library lacks it.
    template <class T> T Entry(T AEntry, int AIndex);
    // Text through the two-call protocol; false when the export answered false. ALimit caps the length.
    template <class F> bool ReadText(F ACall, int32_t ALimit, String& AText);
    [[noreturn]] void RaiseModuleErrorText();
    void ReadVersionInfo();

    std::unique_ptr<TPlatformLibrary> FModuleInstance;
    // Every call into the library holds it shared; unloading holds it alone.
    mutable std::shared_mutex FCallLock;
    int32_t FModuleInstanceCount = 0;
    String FModuleVersionInfo;
    String FModuleDescription;
    bool FLocated = false;

    CVNValidateModuleProc FValidateFunction = nullptr;
    CVNBindClassProc FBindClassFunction = nullptr;
    CVNBindClassPropertyProc FBindClassPropertyFunction = nullptr;
    CVNBindClassArrayPropertyProc FBindClassArrayPropertyFunction = nullptr;
    CVNBindClassRoutineProc FBindClassRoutineFunction = nullptr;
    CVNBindVariableProc FBindVariableFunction = nullptr;
    CVNBindRoutineProc FBindRoutineFunction = nullptr;
    CVNExecuteClassProcedureProc FExecuteClassProcedureFunction = nullptr;
    CVNExecuteClassFunctionProc FExecuteClassFunctionFunction = nullptr;
    CVNGetClassNameProc FGetClassNameFunction = nullptr;
    CVNInstanceOfClassProc FInstanceOfClassFunction = nullptr;
    CVNGetClassPropertyProc FGetClassPropertyFunction = nullptr;
    CVNSetClassPropertyProc FSetClassPropertyFunction = nullptr;
    CVNGetClassArrayPropertyProc FGetClassArrayPropertyFunction = nullptr;
    CVNSetClassArrayPropertyProc FSetClassArrayPropertyFunction = nullptr;
    CVNGetVariableProc FGetVariableFunction = nullptr;
    CVNSetVariableProc FSetVariableFunction = nullptr;
    CVNExecuteProcedureProc FExecuteProcedureFunction = nullptr;
    CVNExecuteFunctionProc FExecuteFunctionFunction = nullptr;
    CVNGenerateSourceProc FGenerateSourceFunction = nullptr;
    CVNTextProc FErrorMsgFunction = nullptr;
    // The loader's text for each export it could not resolve (by export index), for the call error.
    String FMissingExportErrors[21];
};
