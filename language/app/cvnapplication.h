// The project model of one Object Pascal application: program, units, interfaces, modules, search paths, compile
// defines, output settings and the messages of the last compilation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/cvnlocks.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"
#include "language/app/cvnappexception.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnappmodule.h"
#include "language/syntax/cvncompilernodes.h"
#include "language/app/cvnexternalapi.h"
#include "language/js/cvnjsemitter.h"
#include "language/source/cvnlexer.h"
#include "vm/cvnprogramhost.h"

enum TCVNApplicationType : int32_t {
    atUnknownApplication,
    atBrowserApplication,
    atBrowserFormsApplication,
    atDesktopApplication,
    atDesktopFormsApplication,
    atServerApplication,
    atClientDesignLibrary,
    atServerDesignLibrary,
};

enum TCVNCompileMode : uint8_t { cmNormal, cmComplete };

enum TCVNCompileMessageType : uint8_t { cmtInformation, cmtHint, cmtWarning, cmtError, cmtUnitError };

class TCVNJSONReader;
class TCVNJSONWriter;
class TCVNDeclarationNode;
class TCVNVariableDeclarationNode;
class TCVNClassTypeDeclarationNode;
class TCVNEnumeratedTypeDeclarationNode;
class TCVNSuggestionList;
class TIniFile;

// The units of the component library that applications are written against: the templates name them, and the
// program's uses clause tells the application type by them.
struct TCVNComponentLibraryUnits {
    static constexpr std::u16string_view Core = u"WebCore";
    static constexpr std::u16string_view UI = u"WebUI";
    static constexpr std::u16string_view Forms = u"WebForms";
    static constexpr std::u16string_view Controls = u"WebCtrls";
    static constexpr std::u16string_view Data = u"WebData";
    static constexpr std::u16string_view Server = u"WebSrvr";
    static constexpr std::u16string_view Request = u"WebReq";
};

class TCVNCompileMessage : public TCVNObject {
public:
    TCVNCompileMessage(TCVNCompileMessageType AMessageType, TCVNApplicationUnit* ASourceUnit, int32_t ALine,
                       int32_t AColumn, String AMessageText)
        : FMessageType(AMessageType), FSourceUnit(ASourceUnit), FLine(ALine), FColumn(AColumn),
          FMessageText(std::move(AMessageText))
    {
    }
    TCVNCompileMessageType MessageType() const { return FMessageType; }
    TCVNApplicationUnit* SourceUnit() const { return FSourceUnit; }
    int32_t Line() const { return FLine; }
    int32_t Column() const { return FColumn; }
    const String& MessageText() const { return FMessageText; }

private:
    TCVNCompileMessageType FMessageType;
    TCVNApplicationUnit* FSourceUnit; // not owned
    int32_t FLine;
    int32_t FColumn;
    String FMessageText;
};

// A list of folders; relative entries are resolved against the application's base path (the program's folder, else
// its default search path).
class TCVNApplicationSearchPaths : public TCVNObject {
public:
    explicit TCVNApplicationSearchPaths(TCVNApplication* AApplication) : FApplication(AApplication) {}

    void SetOnChanged(std::function<void()> AValue) { FOnChanged = std::move(AValue); }
    int32_t Count() const { return static_cast<int32_t>(FPaths.size()); }
    const String& Path(int32_t AIndex) const { return FPaths.at(static_cast<size_t>(AIndex)); }
    // The entries separated by ";" (an entry holding ";" is quoted with double quotation marks).
    String AsString() const;
    void SetAsString(std::u16string_view AValue);

    void AddPath(std::u16string_view APath);
    void InsertPath(int32_t AIndex, std::u16string_view APath);
    void RemovePath(std::u16string_view APath);
    void Clear();
    void Assign(const TCVNApplicationSearchPaths& ASearchPaths);
    // The base path or an entry equals APath (entries resolved, compared without regard to case).
    bool PathExists(std::u16string_view APath) const;
    bool FileExistsInPaths(std::u16string_view AFileName) const;
    // The first of the base path (unless left out) and the resolved entries holding the file; empty when none does.
    String FindPathForFile(std::u16string_view AFileName, bool AIncludeBasePath = true) const;
    bool FilePathExists(std::u16string_view AFilePath) const;
    // The entry resolved against the base path.
    String ResolvedPath(int32_t AIndex) const;

private:
    void Changed();
    TCVNApplication* FApplication;
    TStringArray FPaths;
    std::function<void()> FOnChanged;
};

// What an external declaration was bound to: a module's handles, or a class and member of the native class binding.
struct TCVNExternalBinding {
    TCVNApplicationModule* Module = nullptr; // nullptr: the native class binding bound the name
    intptr_t Data = 0;                       // module: class, property, routine or variable data
    intptr_t TypeData = 0;                   // module: class type data
    TCVNExternalClass* Class = nullptr;      // binding: the class (classes)
    const TNativeClassType* ClassType = nullptr;
    TCVNExternalMemberRef Member; // binding: the property, array property or routine (shared with the class)
};

using TCVNProgramChangeEvent = std::function<void(TCVNApplicationProgram* AProgram)>;
using TCVNUnitChangeEvent = std::function<void(TCVNApplicationUnit* AUnit)>;
using TCVNInterfaceChangeEvent = std::function<void(TCVNApplicationInterface* AInterface)>;
using TCVNCompileMessageEvent = std::function<void(TCVNCompileMessage* AMessage)>;
using TCVNOpenErrorEvent =
    std::function<void(const String& AName, const String& AErrorMessage, bool& ARemove, bool& AContinue)>;

// A designer instance of the program's creation calls with its unit.
struct TCVNAutoCreateDesignerInstance {
    String Name;
    TCVNApplicationUnit* Unit = nullptr;
};

class TCVNApplication : public TCVNObject, public ICVNProgramHost {
public:
    TCVNApplication(std::u16string_view AName, TCVNApplicationType AType, int32_t ATabSize = 3);
    ~TCVNApplication() override;

    // ---- Properties
    TCVNApplicationType ApplicationType() const { return FApplicationType; }
    const String& Name() const { return FName; }
    const String& Title() const { return FTitle; }
    void SetTitle(std::u16string_view AValue) { SetEmittedSetting(FTitle, AValue); }
    const String& Version() const { return FVersion; }
    void SetVersion(std::u16string_view AValue) { SetEmittedSetting(FVersion, AValue); }
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool AValue) { SetEmittedSetting(FEncrypted, AValue); }
    const String& Icon() const { return FIcon; }
    void SetIcon(std::u16string_view AValue) { SetEmittedSetting(FIcon, AValue); }
    const String& IconFontName() const { return FIconFontName; }
    void SetIconFontName(std::u16string_view AValue) { SetEmittedSetting(FIconFontName, AValue); }
    const String& IconFontFileName() const { return FIconFontFileName; }
    void SetIconFontFileName(std::u16string_view AValue) { SetEmittedSetting(FIconFontFileName, AValue); }
    bool EmbedIconFont() const { return FEmbedIconFont; }
    void SetEmbedIconFont(bool AValue) { SetEmittedSetting(FEmbedIconFont, AValue); }
    bool LoadProgress() const { return FLoadProgress; }
    void SetLoadProgress(bool AValue) { SetEmittedSetting(FLoadProgress, AValue); }
    bool CompressedOutput() const { return FCompressedOutput; }
    void SetCompressedOutput(bool AValue) { SetEmittedSetting(FCompressedOutput, AValue); }
    const String& OutputPath() const { return FOutputPath; }
    void SetOutputPath(std::u16string_view AValue) { SetEmittedSetting(FOutputPath, NormalizeApplicationPath(AValue)); }
    int32_t TabSize() const { return FTabSize; }
    bool ShowHints() const { return FShowHints; }
    void SetShowHints(bool AValue) { FShowHints = AValue; }
    bool ShowWarnings() const { return FShowWarnings; }
    void SetShowWarnings(bool AValue) { FShowWarnings = AValue; }
    const String& MainDesignerInstanceName() const { return FMainDesignerInstanceName; }
    // Renames the instance in the program's run call.
    void SetMainDesignerInstanceName(std::u16string_view AValue);
    const String& DefaultSearchPath() const { return FDefaultSearchPath; }
    void SetDefaultSearchPath(std::u16string_view AValue) { FDefaultSearchPath = NormalizeApplicationPath(AValue); }
    TCVNApplicationSearchPaths* SearchPaths() const { return FSearchPaths.get(); }
    TCVNApplicationSearchPaths* LibrarySearchPaths() const { return FLibrarySearchPaths.get(); }
    // The code page of source files without byte-order mark (Windows-1252 unless set).
    uint32_t AnsiCodePage() const { return FAnsiCodePage; }
    void SetAnsiCodePage(uint32_t AValue) { FAnsiCodePage = AValue; }
    // A model filled from an application file: every file it has came from there, and a name that is not in it is
    // never looked for on disk.
    bool FromApplicationFile() const { return FFromApplicationFile; }
    void SetFromApplicationFile(bool AValue) { FFromApplicationFile = AValue; }

    // The defines as one text separated by ";" (quoted with double quotation marks where needed).
    String Defines() const;
    void SetDefines(std::u16string_view AValue);
    const TStringArray& CompileDefines() const { return FCompileDefines; }
    void AddDefine(std::u16string_view ADefine);
    // The conditional symbols a compilation starts with: the three version symbols, those of the application type,
    // then the user's defines in order.
    TStringArray GetCompileSymbols() const;
    String IncludedExternal() const;
    void SetIncludedExternal(std::u16string_view AValue);
    TCVNCompileMode CompileMode() const { return FCompileMode; }
    void SetCompileMode(TCVNCompileMode AValue) { FCompileMode = AValue; }

    const String& DeployServer() const { return FDeployServer; }
    void SetDeployServer(std::u16string_view AValue) { FDeployServer = AValue; }
    const String& DeployPath() const { return FDeployPath; }
    void SetDeployPath(std::u16string_view AValue) { FDeployPath = AValue; }
    const String& RunServer() const { return FRunServer; }
    void SetRunServer(std::u16string_view AValue) { FRunServer = AValue; }
    bool DeployOnRun() const { return FDeployOnRun; }
    void SetDeployOnRun(bool AValue) { FDeployOnRun = AValue; }
    const String& RunParameters() const { return FRunParameters; }
    void SetRunParameters(std::u16string_view AValue) { FRunParameters = AValue; }
    const String& RunRequest() const { return FRunRequest; }
    void SetRunRequest(std::u16string_view AValue) { FRunRequest = AValue; }

    const String& JavaScriptLoaderOutputFileName() const { return FJavaScriptLoaderOutputFileName; }
    void SetJavaScriptLoaderOutputFileName(std::u16string_view AValue);
    const String& JavaScriptOutputFileName() const { return FJavaScriptOutputFileName; }
    void SetJavaScriptOutputFileName(std::u16string_view AValue);
    const String& ApplicationOutputFileName() const { return FApplicationOutputFileName; }
    void SetApplicationOutputFileName(std::u16string_view AValue);
    bool JavaScriptLoaderEmitted() const { return FJavaScriptLoaderEmitted; }
    bool JavaScriptEmitted() const { return FJavaScriptEmitted; }
    bool ApplicationEmitted() const { return FApplicationEmitted; }
    void SetApplicationEmitted(bool AValue, int64_t ASize)
    {
        FApplicationEmitted = AValue;
        FApplicationOutputFileSize = ASize;
    }
    int64_t ApplicationOutputFileSize() const { return FApplicationOutputFileSize; }
    bool Emitted() const { return FEmitted; }
    void ClearEmitted() { FEmitted = false; }
    void SetEmitted() { FEmitted = true; }

    TCVNApplicationProgram* MainProgram() const { return FProgram.get(); }
    TCVNApplicationUnits* Units() const { return FUnits.get(); }
    TCVNApplicationInterfaces* Interfaces() const { return FInterfaces.get(); }
    TCVNApplicationModules* Modules() const { return FModules.get(); }
    TCVNExternalAPIManager* ExternalManager() const { return FExternalManager.get(); }
    TCVNApplicationUnit* ExecutionUnit() const { return FExecutionUnit; }
    int32_t ExecutionLine() const { return FExecutionLine; }

    // The project's own flag, or the program or a unit modified.
    bool Modified();
    void SetModified();
    void Reset() { FModified = false; }

    // ---- Events
    void SetOnProgramChange(TCVNProgramChangeEvent AValue) { FOnProgramChange = std::move(AValue); }
    void SetOnUnitChange(TCVNUnitChangeEvent AValue) { FOnUnitChange = std::move(AValue); }
    void SetOnUnitDesignerFileChange(TCVNUnitChangeEvent AValue) { FOnUnitDesignerFileChange = std::move(AValue); }
    void SetOnInterfaceChange(TCVNInterfaceChangeEvent AValue) { FOnInterfaceChange = std::move(AValue); }
    void SetOnCompileMessage(TCVNCompileMessageEvent AValue) { FOnCompileMessage = std::move(AValue); }
    void SetOnOpenError(TCVNOpenErrorEvent AValue) { FOnOpenError = std::move(AValue); }
    void SetOnUnitBreakpointsChanged(TCVNUnitChangeEvent AValue) { FOnUnitBreakpointsChanged = std::move(AValue); }
    void SetOnUnitExecute(TCVNUnitChangeEvent AValue) { FOnUnitExecute = std::move(AValue); }
    const TCVNUnitChangeEvent& OnUnitBreakpointsChanged() const { return FOnUnitBreakpointsChanged; }

    // ---- Messages
    int32_t MessageCount() const { return static_cast<int32_t>(FMessages.size()); }
    TCVNCompileMessage* Message(int32_t AIndex) const { return FMessages.at(static_cast<size_t>(AIndex)).get(); }
    int32_t NumHints() const { return FNumHints; }
    int32_t NumWarnings() const { return FNumWarnings; }
    int32_t NumErrors() const { return FNumErrors; }
    // Records a message as the filter allows: information and unit errors always, errors up to the 16th (then one
    // "Maximum number of compilation errors reached"), hints and warnings only while they are shown.
    void AddCompileMessage(TCVNApplicationUnit* AUnit, TCVNCompileMessageType AMessageType,
                           std::u16string_view AMessageText, int32_t ALine, int32_t AColumn);
    // "H hints, W warnings, E errors".
    String CompilationCounts() const;
    void ClearMessages();

    // ---- Output names
    static String GetJavaScriptLoaderOutputFileName(std::u16string_view AName);
    static String GetJavaScriptOutputFileName(std::u16string_view AName);
    static String GetApplicationOutputFileName(std::u16string_view AName);
    String FullOutputPath() { return GetFullOutputPath(); }
    String FullJavaScriptLoaderOutputFileName() { return GetFullJavaScriptLoaderOutputFileName(); }
    String FullJavaScriptOutputFileName() { return GetFullJavaScriptOutputFileName(); }
    String FullApplicationOutputFileName() { return GetFullApplicationOutputFileName(); }
    // Opens (creates) a file in the output folder for the emit step; code 100 on failure.
    void OpenOutputFile(std::u16string_view AFileName);
    void CloseOutputFile() { FOutputFileStream.reset(); }
    TCVNApplicationFileStream* OutputFileStream() const { return FOutputFileStream.get(); }

    // ---- Virtual operations
    virtual void UpdateFileChangeTimer() {}
    virtual String GetFullOutputPath();
    virtual String GetFullJavaScriptLoaderOutputFileName();
    virtual String GetFullJavaScriptOutputFileName();
    virtual String GetFullApplicationOutputFileName();
    virtual void InterfaceReferenced(TCVNApplicationInterface* AInterface) { AInterface->SetInclude(true); }
    virtual void GetInterfaceText(TCVNApplicationInterface* AInterface, bool ACompressed, String& AText);
    virtual void ModuleReferenced(TCVNApplicationModule*) {}
    // Drops the compiled state of the program and every unit.
    virtual void Decompile();
    void WriteLn(std::u16string_view) override {}

    // ---- ICVNProgramHost: what the execution contexts that run the application ask of it
    String GetProgramName() const override { return FName; }
    // The main program's instructions; nil while it is not compiled.
    TCVNProgramInstructions* GetProgramInstructions() const override;
    // FindClassTypeDeclaration's class.
    TCVNClassInfo* FindProgramClass(std::u16string_view AIdentifier) const override;
    // GetExternalClassName of the live object the handle names.
    String GetLiveObjectClassName(intptr_t AObject) const override;

    // ---- Project operations
    TCVNApplicationUnit* FindUnit(std::u16string_view AName, std::u16string_view APath = {}) const
    {
        return FUnits->FindUnit(AName, APath);
    }
    // A unit made in memory, added to the program (contains clause and, for forms and server applications, the
    // creation call of an auto-created designer instance). Code 104 when the name is taken.
    TCVNApplicationUnit* NewUnit(std::u16string_view AName, TCVNApplicationFileType ADesignerInstanceFileType = aftNone,
                                 std::u16string_view ADesignerInstanceAncestorClassName = {},
                                 std::u16string_view ADesignerClassUnitName = {},
                                 std::u16string_view ADesignerInstanceName = {},
                                 bool ADesignerInstanceAutoCreate = false);
    String GetNextUnitName() const;
    // A unit read from disk (APath empty: searched in the project's folders); AUnit, ALine and AColumn name the
    // reference that asks for it.
    TCVNApplicationUnit* OpenUnit(std::u16string_view AName, std::u16string_view APath, bool AddToSearchPath,
                                  TCVNApplicationUnit* AUnit = nullptr, int32_t ALine = 0, int32_t AColumn = 0);
    TCVNApplicationUnit* AddUnit(std::u16string_view AName, std::u16string_view APath,
                                 bool DesignerInstanceAutoCreate = true);
    void RemoveUnit(std::u16string_view AName, std::u16string_view APath = {});
    void DeleteUnit(TCVNApplicationUnit* AUnit);
    void FreeUnit(TCVNApplicationUnit* AUnit);
    void RemoveAllUnits();
    void RenameUnit(std::u16string_view AName, std::u16string_view ANewName);
    void MoveUnit(std::u16string_view AName, std::u16string_view ABeforeName);

    TCVNApplicationInterface* FindInterface(std::u16string_view AName, std::u16string_view APath = {}) const
    {
        return static_cast<TCVNApplicationInterface*>(FInterfaces->Find(AName, APath));
    }
    TCVNApplicationInterface* NewInterface(std::u16string_view AName);
    TCVNApplicationInterface* OpenInterface(std::u16string_view AName, std::u16string_view APath, bool AReadOnly,
                                            bool AddToSearchPath, TCVNApplicationUnit* AUnit = nullptr,
                                            int32_t ALine = 0, int32_t AColumn = 0);
    void FreeInterface(TCVNApplicationInterface* AInterface);
    void RemoveAllInterfaces();
    void LoadCustomInterfaces();
    // The interface named by a unit's "{$INTERFACE name}", found or opened, and marked included.
    TCVNApplicationInterface* IncludeInterface(std::u16string_view AName, TCVNApplicationUnit* AUnit, int32_t ALine,
                                               int32_t AColumn);

    TCVNApplicationModule* FindModule(std::u16string_view AName, std::u16string_view APath = {}) const
    {
        return static_cast<TCVNApplicationModule*>(FModules->Find(AName, APath));
    }
    TCVNApplicationModule* NewModule(std::u16string_view AName);
    TCVNApplicationModule* OpenModule(std::u16string_view AName, std::u16string_view APath, bool AReadOnly,
                                      bool AddToSearchPath, TCVNApplicationUnit* AUnit = nullptr, int32_t ALine = 0,
                                      int32_t AColumn = 0);
    void FreeModule(TCVNApplicationModule* AModule);
    TCVNApplicationModule* IncludeModule(std::u16string_view AName, TCVNApplicationUnit* AUnit, int32_t ALine,
                                         int32_t AColumn);

    // ---- Native modules and the native class binding (cvnapplication_external.cpp)
    // The module's interface unit source (opened and closed around the call; APath empty: the search paths).
    String GenerateModuleSource(std::u16string_view AUnitName, std::u16string_view AModuleName,
                                std::u16string_view AModulePath);
    // The interface unit of the registered native classes, at the application's tab size.
    String GenerateSource(std::u16string_view AUnitName);
    void RegisterExternalGlobal(const std::type_info& AGlobalClass, std::u16string_view AGlobalAlias);
    void UnregisterExternalGlobal();
    TCVNExternalClass* RegisterExternalClass(const std::type_info& AClass, bool ADeclaredMembersOnly);
    void UnregisterExternalClass(const std::type_info& AClass);
    void UnregisterExternalClasses();
    void RegisterExternalTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias);
    void UnregisterExternalTypeAlias(std::u16string_view ATypeName);
    void UnregisterExternalTypeAliases();
    String GetExternalTypeAlias(std::u16string_view ATypeName) const;
    String GetExternalTypeNameForAlias(std::u16string_view ATypeAlias) const;
    // The class name of a native object of the binding, or of an instance handle of a module.
    String GetExternalClassName(const TNativeObject* AInstance) const;
    String GetExternalClassName(TCVNApplicationModule* AModule, intptr_t AInstanceData) const;
    // Binding of declarations marked external. AModuleName empty: the native class binding binds the name;
    // otherwise the module is found or opened (IncludeModule at AUnit, ALine, AColumn) and asked. Browser
    // applications answer true and bind nothing. The result is the binder's answer.
    bool BindExternalClass(std::u16string_view AModuleName, std::u16string_view AClassName,
                           TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn, TCVNExternalBinding& ABinding);
    bool BindExternalClassProperty(std::u16string_view AModuleName, std::u16string_view AClassName,
                                   std::u16string_view APropertyName, TCVNApplicationUnit* AUnit, int32_t ALine,
                                   int32_t AColumn, TCVNExternalBinding& ABinding);
    bool BindExternalClassArrayProperty(std::u16string_view AModuleName, std::u16string_view AClassName,
                                        std::u16string_view APropertyName, std::u16string_view AParameters,
                                        TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn,
                                        TCVNExternalBinding& ABinding);
    bool BindExternalClassRoutine(std::u16string_view AModuleName, std::u16string_view AClassName,
                                  std::u16string_view ARoutineName, std::u16string_view AParameters,
                                  TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn,
                                  TCVNExternalBinding& ABinding);
    bool BindExternalVariable(std::u16string_view AModuleName, std::u16string_view AVariableName,
                              TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn,
                              TCVNExternalBinding& ABinding);
    bool BindExternalRoutine(std::u16string_view AModuleName, std::u16string_view ARoutineName,
                             std::u16string_view AParameters, TCVNApplicationUnit* AUnit, int32_t ALine,
                             int32_t AColumn, TCVNExternalBinding& ABinding);

    // ---- Designer instances
    std::vector<TCVNAutoCreateDesignerInstance> GetAutoCreateDesignerInstanceNames();
    TStringArray GetAvailableDesignerInstanceNames() const;
    TStringArray GetAllDesignerInstanceNames() const;
    TCVNApplicationUnit* GetUnitForDesignerInstanceName(std::u16string_view AName) const;
    bool IsDesignerInstanceAutoCreate(std::u16string_view AClassName, std::u16string_view ACreateMethodName);
    // The program's creation calls become exactly ANames (in order); each project unit's flag follows the program.
    void UpdateAutoCreateDesignerInstances(const TStringArray& ANames);
    TCVNApplicationUnit* FindUnitByDesignerInstanceClassName(std::u16string_view AClassName) const;
    // Forms and server applications: the main designer instance is the one of the program's run call.
    void UpdateProperties();
    TStringArray GetAllUnitNames() const;
    // Project units whose name contains AFilter (any case; all when empty), sorted by name when asked; the caller
    // owns the list, not the units.
    std::unique_ptr<TCVNReferencedApplicationUnits> GetProjectUnits(std::u16string_view AFilter, bool ASorted) const;
    // The same for project units with a designer file, filtered and sorted by designer instance name.
    std::unique_ptr<TCVNReferencedApplicationUnits> GetProjectDesignerUnits(std::u16string_view AFilter,
                                                                           bool ASorted) const;
    // Full file names of the project units (ANames cleared first when AClear).
    void GetProjectUnitFileNames(TStringArray& ANames, bool AClear) const;
    // Full file names of the project units' designer files of AFileType (aftUnit: of every designer type).
    void GetProjectDesignerUnitFileNames(TStringArray& ANames, TCVNApplicationFileType AFileType, bool AClear) const;

    // ---- Files of the project
    // Opens the program file (AFileName: its full name) and the units of its "contains" clause.
    void Open(std::u16string_view AFileName);
    // Saves the program (into APath, under AName when given); the application name follows the program's.
    void Save(std::u16string_view APath, std::u16string_view AName);
    void Rename(std::u16string_view AName);
    void SaveAll();
    // Reports changes on disk of the program, the units, their designer files and the interfaces through the change
    // events (tools call it; nothing polls by itself).
    void CheckFileChanges();

    // ---- Source helpers and paths
    String GetIndentationText() const { return String(static_cast<size_t>(FTabSize), u' '); }
    TCVNSourceParser* GetSourceParser(TCVNApplicationFileType AFileType);
    // The project search paths, then the library search paths; empty when neither holds the file.
    String FindPathForFile(std::u16string_view AFileName) const;
    // The program's folder, else the default search path.
    String GetDefaultSearchPath() const;
    String ExpandExternalFileName(std::u16string_view AFileName) const;
    bool ExternalFileExists(std::u16string_view AFileName, bool AllowURL) const;

    // ---- Application file (".kxa": settings, program, units with their designer files, included interfaces)
    // The largest inflated payload a read accepts (64 MiB unless set); a larger one makes the file unreadable.
    static int64_t ApplicationFilePayloadLimit();
    static void SetApplicationFilePayloadLimit(int64_t AValue);
    // The files an application file holds, in file order: the program; each project or referenced unit in list
    // order, followed by its designer file; each interface marked included.
    void GetReferencedFiles(TCVNReferencedApplicationFiles& AFiles);
    // The complete file image (checksum set); each written file records its payload's offset and size.
    void BuildApplicationImage(TCVNStream& AImage);
    // Writes the image into AStream unless its content already is that image (same size and bytes): false then,
    // and the stream is left alone. ASize receives the image size.
    bool WriteApplicationFile(TCVNStream& AStream, int64_t& ASize);
    // Fills the model from an application file; a damaged file raises code 102 with what was wrong.
    void ReadApplicationFile(TCVNStream& AStream);
    // Reads the named application file; every failure is code 102 "Error reading from the application file ...".
    void Load(std::u16string_view AFileName);
    // Writes the application file into the output folder. An unchanged file is not touched (its time stamp stays);
    // a changed one is written to a temporary file that then replaces it, so a reader sees the old or the new file.
    void EmitApplicationFile();
    // ---- Browser-application output (the program's JavaScript file and its HTML loader page)
    TCVNJavaScriptEmitter* JavaScriptEmitter() const { return FJavaScriptEmitter.get(); }
    TCVNJSONPropertyIdentifiers* JavaScriptPropertyIdentifiers() const { return FJavaScriptPropertyIdentifiers.get(); }
    int64_t JavaScriptOutputFileSize() const { return FJavaScriptOutputFileSize; }
    int64_t JavaScriptLoaderOutputFileSize() const { return FJavaScriptLoaderOutputFileSize; }
    // The included external files, one "file,kind,options" entry each.
    const TStringArray& IncludedExternalEntries() const { return FIncludedExternal; }
    // Writes the program's JavaScript into the output folder (code 100 when the folder cannot be made, 103 when the
    // file cannot be written); an unchanged file is left alone and reported as not emitted.
    void EmitJavaScript();
    // Writes the HTML loader page the same way.
    void EmitLoader();
    // Writes the loader page into the emitter.
    void EmitLoaderPage();
    // Writes the emitter's text (UTF-8, no byte-order mark) as ReplaceOutputFile does; ASize receives the encoded size.
    bool WriteOutputIfChanged(std::u16string_view AFileName, int64_t& ASize);
    // Writes an output file unless it already holds exactly these bytes (then false: the file and its time stamp stay);
    // a changed file is replaced through a temporary file, so a reader sees the old or the new content. Code 100 when
    // the output folder cannot be made, 103 when the file cannot be written.
    bool ReplaceOutputFile(const String& AFileName, const void* AData, size_t ASize);
    // Clears the emitted state when an output file or an included external file is missing.
    void CheckOutputFiles();
    // False when an included external file that is not a URL is missing (relative names from the program's folder).
    bool ExternalFilesExist() const;

    // Whether the program or another unit uses the unit, from the compiled uses entries (TCVNApplicationUnit::
    // IsReferenced). While the program is not compiled what it uses is not known, and every unit counts as used, so
    // that nothing a program needs is left out of its application file.
    virtual bool IsUnitReferenced(TCVNApplicationUnit* AUnit);

    // ---- Declarations of the compiled program and units (cvnapplication_lookup.cpp): the program first, then the
    //      units in list order; a unit or program that is not compiled is skipped. Names compare without case.
    TCVNVariableDeclarationNode* FindGlobalVariableDeclaration(std::u16string_view AIdentifier) const;
    TCVNClassTypeDeclarationNode* FindClassTypeDeclaration(std::u16string_view AIdentifier) const;
    TCVNEnumeratedTypeDeclarationNode* FindEnumeratedTypeDeclaration(std::u16string_view AIdentifier) const;
    // The name of the unit (or program) that declares the class; empty for a class of the predeclared environment
    // and for a name no compiled unit declares as a class.
    String GetUnitNameForClassIdentifier(std::u16string_view AIdentifier) const;
    // The classes of every unit that descend from "TComponent", from "TControl" or from AAncestorClassName, unit by
    // unit (ANames emptied first when AClear; a name is listed once).
    void GetComponentClassNames(TStringArray& ANames, bool AClear) const;
    void GetControlClassNames(TStringArray& ANames, bool AClear) const;
    void GetDesignerInstanceClassNames(TStringArray& ANames, std::u16string_view AAncestorClassName, bool AClear) const;
    // Code insight in AUnit (TCVNApplicationUnit::FindDeclarationForReference, GetAssistanceSuggestions): the program
    // and the unit are compiled first in cmComplete mode, so that a unit being edited answers despite its errors
    // (the mode is restored afterwards). Any failure gives nullptr, or no suggestions added.
    TCVNDeclarationNode* FindDeclarationForReference(TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn);
    void GetAssistanceSuggestions(TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn,
                                  TCVNSuggestionList& ASuggestions);

    // ---- Compilation driver
    // Compiles the program and everything it uses (AForce: also when already compiled, so that it is emitted
    // again); true when the program reached csImplementationCompiled. In cmNormal the messages start empty and the
    // program's reference and initialization checks run afterwards. A failed referenced unit ends it with
    // ECVNAbortException.
    virtual bool Compile(bool AForce);
    // Writes or builds the output of a successful compilation, once: JavaScript and the loader page for browser
    // applications; for server applications the application file (program on disk) or the program's instructions
    // (program from an application file or stream); the instructions for design libraries.
    void Emit();
    // The unit of that name, opened through the search paths when not in the project yet (AUnit, ALine, AColumn:
    // the reference, for the not-found error), stepped to csInterfaceCompiled or csImplementationCompiled.
    TCVNApplicationUnit* CompileUnitInterface(std::u16string_view AName, TCVNApplicationUnit* AUnit, int32_t ALine,
                                              int32_t AColumn);
    TCVNApplicationUnit* CompileUnitImplementation(std::u16string_view AName, TCVNApplicationUnit* AUnit, int32_t ALine,
                                                   int32_t AColumn);
    // What makes the compiler's root nodes of this model; the process-wide default unless set.
    const TCVNCompilerNodesFactory& NodesFactory() const { return FNodesFactory; }
    void SetNodesFactory(TCVNCompilerNodesFactory AValue) { FNodesFactory = std::move(AValue); }
    static void SetDefaultNodesFactory(TCVNCompilerNodesFactory AValue);

    // ---- Breakpoints (each operation holds the breakpoint lock: debugger requests come from other threads)
    TCVNCriticalSection& BreakpointLock() { return FBreakpointLock; }
    // The unit a debugger names: ".kxs" dropped; the program's name gives the program. On disk the name may carry
    // its folder; in a model read from an application file only a plain name of the program or of one of its units
    // is accepted (code 101 otherwise).
    TCVNApplicationUnit* OpenDebuggerUnit(std::u16string_view AUnitFileName);
    void SetBreakpoint(std::u16string_view AUnitFileName, int32_t ALine);
    void ClearBreakpoint(std::u16string_view AUnitFileName, int32_t ALine);
    void EnableBreakpoint(std::u16string_view AUnitFileName, int32_t ALine);
    void DisableBreakpoint(std::u16string_view AUnitFileName, int32_t ALine);
    bool BreakpointSet(std::u16string_view AUnitFileName, int32_t ALine, bool& AEnabled);
    // One unit's source breakpoints placed again (nullptr: the program's, then every unit's).
    void UpdateBreakpoints(TCVNApplicationUnit* AUnit);
    // Every source breakpoint and breakpoint node of the program and of every project or referenced unit.
    void ClearBreakpoints();
    // {"Units": [{"UnitName": ..., "Breakpoints": [{"UnitLine": n, "Enabled": b}, ...]}, ...]}
    void LoadBreakpointsFromJSON(TCVNJSONReader& AReader);
    void SaveBreakpointsToJSON(TCVNJSONWriter& AWriter);
    // One section a unit with breakpoints, named prefix + the unit's full file name.
    void LoadBreakpointsFromIniFile(TIniFile& AIniFile, std::u16string_view AIniFileSectionPrefix);
    void SaveBreakpointsToIniFile(TIniFile& AIniFile, std::u16string_view AIniFileSectionPrefix);
    // The debugged run stands at ALine of the named unit (empty: it stands nowhere).
    void UpdateExecutionInfo(std::u16string_view AUnitName, int32_t ALine);

    // ---- Compiler services
    void AbortCompilation();
    TCVNApplicationUnit* AddNewUnitObject(std::unique_ptr<TCVNApplicationUnit> AUnit);

protected:
    template <class T, class V> void SetEmittedSetting(T& AField, V&& AValue)
    {
        if (AField != AValue) {
            AField = T(std::forward<V>(AValue));
            ClearEmitted();
        }
    }
    void SetOutputFileName(String& AField, std::u16string_view AValue, String (TCVNApplication::*AFull)());
    void SearchPathsChanged();
    void SyncNameWithProgram(const String& AOldName);
    // Raises for a name that cannot be a file name (a path, "..", an empty name).
    void CheckPlainName(std::u16string_view AName, TCVNApplicationFileType AFileType, TCVNApplicationUnit* AUnit,
                        int32_t ALine, int32_t AColumn) const;
    void AddAutoCreateCall(TCVNApplicationUnit* AUnit);
    void RemoveAutoCreateCall(TCVNApplicationUnit* AUnit);
    // Takes the process-wide compiler when the model has none of its own.
    void EnsureNodesFactory();
    // Compiles the program and AUnit (a unit of this model) in cmComplete mode for code insight.
    void CompileForInsight(TCVNApplicationUnit* AUnit);

    bool FModified = false;
    bool FEmitted = false;
    TCVNApplicationType FApplicationType;
    String FName;
    String FTitle;
    String FVersion;
    bool FEncrypted = false;
    String FIcon;
    std::unique_ptr<TCVNApplicationUnits> FUnits;
    std::unique_ptr<TCVNApplicationInterfaces> FInterfaces;
    std::unique_ptr<TCVNApplicationModules> FModules;
    String FMainDesignerInstanceName;
    String FIconFontName;
    String FIconFontFileName;
    bool FEmbedIconFont = false;
    bool FLoadProgress = false;
    int32_t FTabSize;
    String FDefaultSearchPath;
    std::unique_ptr<TCVNApplicationSearchPaths> FSearchPaths;
    std::unique_ptr<TCVNApplicationSearchPaths> FLibrarySearchPaths;
    std::unique_ptr<TCVNExternalAPIManager> FExternalManager;
    String FOutputPath;
    std::unique_ptr<TCVNApplicationFileStream> FOutputFileStream;
    bool FJavaScriptLoaderEmitted = false;
    String FJavaScriptLoaderOutputFileName;
    int64_t FJavaScriptLoaderOutputFileSize = 0;
    bool FJavaScriptEmitted = false;
    String FJavaScriptOutputFileName;
    int64_t FJavaScriptOutputFileSize = 0;
    bool FApplicationEmitted = false;
    String FApplicationOutputFileName;
    int64_t FApplicationOutputFileSize = 0;
    bool FCompressedOutput = false;
    bool FShowHints = true;
    bool FShowWarnings = true;
    TStringArray FCompileDefines;
    TCVNCompileMode FCompileMode = cmNormal;
    TStringArray FIncludedExternal;
    String FDeployServer;
    String FDeployPath;
    String FRunServer;
    bool FDeployOnRun = false;
    String FRunParameters;
    String FRunRequest;
    std::unique_ptr<TCVNApplicationProgram> FProgram;
    TCVNProgramChangeEvent FOnProgramChange;
    TCVNUnitChangeEvent FOnUnitChange;
    TCVNUnitChangeEvent FOnUnitDesignerFileChange;
    TCVNInterfaceChangeEvent FOnInterfaceChange;
    TCVNCompileMessageEvent FOnCompileMessage;
    TCVNOpenErrorEvent FOnOpenError;
    TCVNUnitChangeEvent FOnUnitBreakpointsChanged;
    TCVNUnitChangeEvent FOnUnitExecute;
    TCVNObjectPascalParser FObjectPascalParser;
    std::vector<std::unique_ptr<TCVNCompileMessage>> FMessages;
    int32_t FNumHints = 0;
    int32_t FNumWarnings = 0;
    int32_t FNumErrors = 0;
    TCVNApplicationUnit* FExecutionUnit = nullptr;
    int32_t FExecutionLine = 0;
    uint32_t FAnsiCodePage = 1252;
    std::unique_ptr<TCVNJSONPropertyIdentifiers> FJavaScriptPropertyIdentifiers;
    std::unique_ptr<TCVNJavaScriptEmitter> FJavaScriptEmitter;
    TCVNCompilerNodesFactory FNodesFactory;
    TCVNCriticalSection FBreakpointLock;
    bool FFromApplicationFile = false;
};

// Binds an external declaration through its unit's application with ABind, into AData (and AMember for a member of
// the native class binding): False reports "Cannot bind to external %s %s" with AKind; an exception of the binding
// is reported with its message and aborts the compilation. Nothing without an application. With AOptional a
// declaration that does not bind stays unbound without a message.
void BindExternalDeclaration(
    TCVNDeclarationNode& ADeclaration, const char16_t* AKind, intptr_t& AData, TCVNExternalMemberRef& AMember,
    const std::function<bool(TCVNApplication&, TCVNApplicationUnit*, TCVNExternalBinding&)>& ABind,
    bool AOptional = false);

class TCVNExecutionContext;
// The application an execution context runs (the context's program host as the application model); nil when it runs
// none.
TCVNApplication* CVNApplicationOf(const TCVNExecutionContext& AContext);
