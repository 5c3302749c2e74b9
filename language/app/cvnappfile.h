// The files of an application project: program, units, designer files, control interfaces and native modules, with
// text reading and writing (encoding detection, atomic saves, change detection) and the collections that hold them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnlists.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "language/syntax/cvncompilernodes.h"
#include "language/source/cvnpascalsource.h"
#include "language/source/cvnsource.h"

class TCVNApplication;
class TCVNApplicationUnit;
class TCVNApplicationDesignerFile;
class TCVNNode;
class TCVNDeclarationNode;
class TCVNVariableDeclarationNode;
class TCVNClassTypeDeclarationNode;
class TCVNEnumeratedTypeDeclarationNode;
class TCVNSuggestionList;
class TCVNJSONPropertyIdentifiers;
class TCVNProgramInstructions;

enum TCVNApplicationFileType : int32_t {
    aftNone,
    aftProgram,
    aftUnit,
    aftInterface,
    aftForm,
    aftDatabase,
    aftRequestHandler,
    aftModule,
};

enum TCVNCompileState : uint8_t { csNone, csNodesBuilt, csInterfaceCompiled, csImplementationCompiled };

// The file-type table: "unit", "Units", ".kxs" and so on; empty for aftNone and values outside the table.
String GetFileTypeName(TCVNApplicationFileType AFileType);
String GetFileTypeDescription(TCVNApplicationFileType AFileType);
String GetFileTypeExtension(TCVNApplicationFileType AFileType);

// The streams of this subsystem.
class TCVNApplicationMemoryStream : public TCVNMemoryStream {
public:
    using TCVNMemoryStream::TCVNMemoryStream;
};
class TCVNApplicationFileStream : public TCVNFileStream {
public:
    using TCVNFileStream::TCVNFileStream;
};

// ---- Disk helpers -----------------------------------------------------------------------------------------------

// A path as given by a user or a stored setting: both "\" and "/" separate components; the result uses "/" and has
// no trailing separator (except the root).
String NormalizeApplicationPath(std::u16string_view APath);
// AFolder and AName joined with "/" (AName alone when AFolder is empty).
String JoinApplicationPath(std::u16string_view AFolder, std::u16string_view AName);
// A name from source text or a project setting that is to become a file name: not empty, no separator, not "." or
// "..", no NUL.
bool IsPlainFileName(std::u16string_view AName);
// The name of the entry of AFolder that is AFileName: the exact name when it exists, else the first entry whose name
// equals it without regard to case; empty when there is none.
String FindFileInFolder(std::u16string_view AFolder, std::u16string_view AFileName);

// Creates the folder and every missing folder above it.
void CreateApplicationFolders(const String& APath);
// Writes the bytes into a temporary file beside AFileName, flushes it to the disk and renames it over AFileName (the
// old permissions kept), so a reader sees either the old or the new content. 0, or the error number of the failure.
int ReplaceFileContent(std::u16string_view AFileName, const void* AData, size_t ASize);

// Whether the file holds exactly these bytes (false when it is missing or unreadable).
bool FileHasContent(std::u16string_view AFileName, const void* AData, size_t ASize);

// What identifies the content of a file on disk: a replaced file (written elsewhere and renamed over it) has a new
// inode, an edited one a new modification time or size.
struct TCVNFileStatus;

struct TCVNFileIdentity {
    int64_t ModificationTime = 0; // nanoseconds since 1970
    int64_t Size = -1;
    uint64_t Inode = 0;
    uint64_t Device = 0;
    bool Exists = false;
    static TCVNFileIdentity Of(std::u16string_view AFileName);
    // The identity of a file whose status has been read.
    void Take(const TCVNFileStatus& AStatus);
    friend bool operator==(const TCVNFileIdentity&, const TCVNFileIdentity&) = default;
};

// ---- Files ------------------------------------------------------------------------------------------------------

class TCVNApplicationFile : public TCVNObject {
public:
    TCVNApplicationFile(TCVNApplication* AApplication, std::u16string_view AName);
    ~TCVNApplicationFile() override;

    TCVNApplication* Application() const { return FApplication; }
    const String& Path() const { return FPath; }
    const String& Name() const { return FName; }
    bool CreatedNew() const { return FCreatedNew; }
    void SetCreatedNew(bool AValue) { FCreatedNew = AValue; }
    bool ReadOnly() const { return FReadOnly; }
    int64_t EmitOffset() const { return FEmitOffset; }
    int64_t EmitSize() const { return FEmitSize; }
    void SetEmitPosition(int64_t AOffset, int64_t ASize)
    {
        FEmitOffset = AOffset;
        FEmitSize = ASize;
    }

    TCVNApplicationFileType FileType() { return GetFileType(); }
    String FileTypeName() { return GetFileTypeName(); }
    String DescriptiveFileTypeName() { return GetDescriptiveFileTypeName(); }
    String Extension() { return GetExtension(); }
    // Name and extension; FullFileName joins the folder and it with "/". A file found on disk under another case of
    // its name keeps the name as it is on disk.
    String FileName() { return GetFileName(); }
    String FullFileName();
    bool Opened() { return GetOpened(); }

    virtual TCVNApplicationFileType GetFileType() { return aftNone; }
    virtual String GetFileTypeName() { return ::GetFileTypeName(GetFileType()); }
    virtual String GetDescriptiveFileTypeName() { return GetFileTypeDescription(GetFileType()); }
    virtual String GetExtension() { return GetFileTypeExtension(GetFileType()); }
    virtual String GetFileName();
    virtual void InitNew() {}
    virtual void Invalidate() {}
    virtual void SetApplication(TCVNApplication* AApplication) { FApplication = AApplication; }
    virtual void SetPath(std::u16string_view AValue);
    virtual void SetName(std::u16string_view AValue);
    virtual void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    // Code 101 "Cannot find %s file %s in the current project directory or in the compiler search paths".
    [[noreturn]] virtual void RaiseFileNotFound(TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn);
    virtual bool GetOpened() { return false; }
    virtual void LoadFromStream(TCVNStream&) {}
    virtual void SaveToStream(TCVNStream&) {}
    virtual void Open(std::u16string_view, bool, TCVNApplicationUnit*, int32_t, int32_t) {}
    virtual void Close() {}

protected:
    TCVNApplication* FApplication;
    String FPath;
    String FName;
    String FDiskFileName; // the file's name on disk when it differs in case from FileName; else empty
    bool FCreatedNew = false;
    bool FReadOnly = false;
    int64_t FEmitOffset = 0;
    int64_t FEmitSize = 0;
};

// A file whose content is text. The file is not held open: it is read whole when opened and written whole when saved
// (into a temporary file that then replaces it), and a change on disk is noticed through the file's identity.
class TCVNApplicationTextFile : public TCVNApplicationFile {
public:
    using TCVNApplicationFile::TCVNApplicationFile;

    bool IsVirtual() const { return FIsVirtual; }
    int64_t LastWriteTime() const { return FIdentity.ModificationTime; }
    String Text() { return GetText(); }
    void SetText(std::u16string_view AValue) { SetTextValue(AValue); }
    bool Modified() { return GetModified(); }

    virtual String GetText() = 0;
    virtual void SetTextValue(std::u16string_view AValue) = 0;
    virtual bool GetModified() = 0;
    virtual void ClearModified() = 0;
    // Sets the folder and makes the file a new one on disk (nothing for a virtual or opened file).
    virtual void CreateFile(std::u16string_view APath);
    // Re-reads the text when the file changed on disk; true when it did.
    virtual bool Refresh();
    // Writes the text when modified, or when a new name or folder is given (the file then takes them).
    virtual void Save(std::u16string_view APath, std::u16string_view AName);

    bool GetOpened() override { return FOnDisk || FIsVirtual; }
    void LoadFromStream(TCVNStream& AStream) override;
    void SaveToStream(TCVNStream& AStream) override;
    void Open(std::u16string_view APath, bool AReadOnly, TCVNApplicationUnit* AUnit, int32_t ALine,
              int32_t AColumn) override;
    void Close() override;

    // Whether the file on disk is no longer the one last read or written; the new identity is kept.
    bool HasChanged();

    // Decoding of file bytes: a UTF-8, UTF-16LE or UTF-16BE byte-order mark selects that encoding; without a mark
    // the bytes are in the code page ACodePage.
    static String DecodeText(std::string_view ABytes, uint32_t ACodePage);
    // UTF-16LE with the byte-order mark FF FE.
    static std::string EncodeText(std::u16string_view AText);

protected:
    // Reads and decodes the whole file; code 102 on failure ("File is empty" for a file of zero bytes).
    void ReadText();
    // Writes the text (code 103 on failure) and takes the new identity.
    void WriteText();

    bool FIsVirtual = false;
    bool FOnDisk = false; // read from or written to disk
    TCVNFileIdentity FIdentity;
};

// A text file whose text lives in a source buffer.
class TCVNApplicationSourceFile : public TCVNApplicationTextFile, public ICVNSourceFile {
public:
    TCVNApplicationSourceFile(TCVNApplication* AApplication, std::u16string_view AName);
    ~TCVNApplicationSourceFile() override;

    TCVNSource* Source() const { return FSource.get(); }

    String GetText() override;
    void SetTextValue(std::u16string_view AValue) override;
    bool GetModified() override;
    void ClearModified() override;
    // Creates the source buffer (a plain one here); called once by the constructor of each concrete class.
    virtual std::unique_ptr<TCVNSource> CreateSource();

    // ICVNSourceFile
    int32_t GetSourceTabSize() const override;
    void SourceChanged(TCVNSourceRange* ARange) override;

protected:
    void InitSource();

    std::unique_ptr<TCVNSource> FSource;
};

// The JSON text of a designer or control-interface file.
class TCVNApplicationDesignerSourceFile : public TCVNApplicationTextFile {
public:
    using TCVNApplicationTextFile::TCVNApplicationTextFile;

    String GetText() override { return FText; }
    void SetTextValue(std::u16string_view AValue) override;
    bool GetModified() override { return FModified; }
    void ClearModified() override { FModified = false; }
    virtual void SetModified();
    void Close() override;
    // The JSON text as a JavaScript object literal: no blanks, bare property names, each name replaced by its short
    // identifier when a table is given. Raises the JSON reader's error for a text that is not JSON.
    String GetCompressedText(const TCVNJSONPropertyIdentifiers* AIdentifiers);

protected:
    // The string value of the first properties of the JSON object: the first must be AFirst (and, with ASecond, the
    // second ASecond; the answer is then its value). Raises AError (file-type name, name) on any failure.
    String ReadLeadingProperty(std::u16string_view AFirst, std::u16string_view ASecond, std::u16string_view AError);

    String FText;
    bool FModified = false;
};

class TCVNApplicationDesignerFile : public TCVNApplicationDesignerSourceFile {
public:
    using TCVNApplicationDesignerSourceFile::TCVNApplicationDesignerSourceFile;

    // "ClassName" of the JSON object, and "Name" that follows it.
    virtual String GetDesignerInstanceAncestorClassName();
    virtual String GetDesignerInstanceName();
    virtual String GetDesignerInstanceCreateMethodName() = 0;
    String DesignerInstanceCreateMethodName() { return GetDesignerInstanceCreateMethodName(); }
    // A new designer file: the JSON object with its class name and instance name.
    void InitDesigner(std::u16string_view AAncestorClassName, std::u16string_view AInstanceName);
    // The designer object of a file type (form, database, request handler); nullptr for other types.
    static std::unique_ptr<TCVNApplicationDesignerFile> CreateOfType(TCVNApplicationFileType AFileType,
                                                                     TCVNApplication* AApplication,
                                                                     std::u16string_view AName);
};

class TCVNApplicationForm : public TCVNApplicationDesignerFile {
public:
    using TCVNApplicationDesignerFile::TCVNApplicationDesignerFile;
    TCVNApplicationFileType GetFileType() override { return aftForm; }
    String GetDesignerInstanceCreateMethodName() override { return u"CreateForm"; }
};
class TCVNApplicationDatabase : public TCVNApplicationDesignerFile {
public:
    using TCVNApplicationDesignerFile::TCVNApplicationDesignerFile;
    TCVNApplicationFileType GetFileType() override { return aftDatabase; }
    String GetDesignerInstanceCreateMethodName() override { return u"CreateDatabase"; }
};
class TCVNApplicationRequestHandler : public TCVNApplicationDesignerFile {
public:
    using TCVNApplicationDesignerFile::TCVNApplicationDesignerFile;
    TCVNApplicationFileType GetFileType() override { return aftRequestHandler; }
    String GetDesignerInstanceCreateMethodName() override { return u"CreateRequestHandler"; }
};

class TCVNApplicationInterface : public TCVNApplicationDesignerSourceFile {
public:
    using TCVNApplicationDesignerSourceFile::TCVNApplicationDesignerSourceFile;
    TCVNApplicationFileType GetFileType() override { return aftInterface; }
    bool Include() const { return FInclude; }
    void SetInclude(bool AValue) { FInclude = AValue; }
    // "ControlClassName" of the JSON object.
    virtual String GetControlClassName();
    String ControlClassName() { return GetControlClassName(); }
    void Invalidate() override { FInclude = false; }

private:
    bool FInclude = false;
};

// A native application module: a shared library found in the library search paths. Loading and binding come with
// the native module support; here the module is located only.
// A native module of the project: language/app/cvnappmodule.h.
class TCVNApplicationModule;

// ---- Units ------------------------------------------------------------------------------------------------------

// A unit: Object Pascal source, optional designer file, compile state. The unit is the source's ICVNSourceUnit.
class TCVNApplicationUnit : public TCVNApplicationSourceFile, public ICVNSourceUnit {
public:
    // ADesignerInstanceFileType aftForm, aftDatabase or aftRequestHandler gives the unit a designer file.
    TCVNApplicationUnit(TCVNApplication* AApplication, std::u16string_view AName,
                        TCVNApplicationFileType ADesignerInstanceFileType = aftNone,
                        std::u16string_view ADesignerInstanceAncestorClassName = {},
                        std::u16string_view ADesignerInstanceName = {}, bool ADesignerInstanceAutoCreate = false);
    ~TCVNApplicationUnit() override;

    TCVNObjectPascalSource* UnitSource() const { return static_cast<TCVNObjectPascalSource*>(FSource.get()); }
    bool IsProjectUnit() const { return FIsProjectUnit; }
    void SetIsProjectUnit(bool AValue) { FIsProjectUnit = AValue; }
    TCVNApplicationDesignerFile* DesignerFile() const { return FDesignerFile.get(); }
    const String& DesignerInstanceAncestorClassName() const { return FDesignerInstanceAncestorClassName; }
    const String& DesignerInstanceName() const { return FDesignerInstanceName; }
    bool AutoCreateDesignerInstance() const { return FAutoCreateDesignerInstance; }
    void SetAutoCreateDesignerInstance(bool AValue) { FAutoCreateDesignerInstance = AValue; }
    TCVNCompileState CompileState() const { return FCompileState; }
    bool CompileErrors() const { return FCompileErrors; }
    TCVNNode* CompiledNodes() const { return FCompiledNodes; }
    // The root the compiler made for this unit (nullptr before the first compilation).
    ICVNUnitNodes* Nodes() const { return FNodes.get(); }

    // ---- Look-ups in the compiled nodes (cvnappfile_lookup.cpp); each answers nothing while the unit is not compiled
    // The declaration of that name in the unit's declaration table (any case); the program's table also holds the
    // predeclared environment and the units.
    TCVNNode* FindDeclaration(std::u16string_view AName) const;
    // The declaration of that name when it is a global variable, a class type or an enumerated type.
    TCVNVariableDeclarationNode* FindGlobalVariableDeclaration(std::u16string_view AIdentifier) const;
    TCVNClassTypeDeclarationNode* FindClassTypeDeclaration(std::u16string_view AIdentifier) const;
    TCVNEnumeratedTypeDeclarationNode* FindEnumeratedTypeDeclaration(std::u16string_view AIdentifier) const;
    // The designer instance variable of a class of this unit: the unit's global variable named like the class
    // without its leading "T" or "t"; nil when there is none or the unit is not compiled.
    TCVNDeclarationNode* FindDesignerInstanceVariable(std::u16string_view AClassIdentifier) const;
    // Appends the names of the unit's own class declarations that descend from the named class (the class itself
    // not included), in name order, leaving out names ANames already holds (any case).
    void GetDescendantClassNames(std::u16string_view AAncestorClassName, TStringArray& ANames) const;
    // What the name at a source position (1-based) stands for: a reference gives its declaration, a routine
    // declaration its implementation, a routine implementation its declaration, a property that overrides another
    // the overridden property, any other declaration itself; nil on anything else.
    TCVNDeclarationNode* FindDeclarationForReference(int32_t ALine, int32_t AColumn) const;
    // Code insight at a source position. Between tokens: the declarations of the scopes around the line. On a name:
    // the reserved words, then what the reference there can name. On a ".": only the members of what stands before
    // it. Any other token: nothing.
    void GetAssistanceSuggestions(int32_t ALine, int32_t AColumn, TCVNSuggestionList& ASuggestions) const;
    // Another unit or the program references this unit: a compiled uses or contains entry is bound to it.
    bool IsReferenced() const;

    TCVNApplicationFileType GetFileType() override { return aftUnit; }
    std::unique_ptr<TCVNSource> CreateSource() override;
    void SourceChanged(TCVNSourceRange* ARange) override;
    bool GetModified() override;
    void ClearModified() override;
    void Open(std::u16string_view APath, bool AReadOnly, TCVNApplicationUnit* AUnit, int32_t ALine,
              int32_t AColumn) override;
    void Close() override;
    void Save(std::u16string_view APath, std::u16string_view AName) override;
    void LoadFromStream(TCVNStream& AStream) override;
    void SaveToStream(TCVNStream& AStream) override;
    void SetApplication(TCVNApplication* AApplication) override;

    // The template of a new unit, naming ADesignerClassUnitName in its uses clause when given.
    virtual void WriteNewUnitSource(std::u16string_view ADesignerClassUnitName);
    virtual bool CanHaveDesignerFile() { return true; }
    // The unit declaration (program declaration) takes the new name; references in the project follow.
    virtual void RenameSource(std::u16string_view ANewName);
    // Saves under the new name in the same folder and deletes the old files.
    virtual void Rename(std::u16string_view AName);
    // Back to csNone: the compiled state is dropped.
    virtual void Decompile();
    // Frees the node tree (collecting the units whose nodes reference this one first), takes csNone, binds the
    // source breakpoints again and decompiles every referencing unit.
    virtual void ResetCompilation();
    // A unit of a collection being freed drops its compiled state first.
    void Invalidate() override { Decompile(); }
    // The compiler's findings: an error sets the error flag and is recorded in normal compile mode only; warnings and
    // hints are recorded in every mode.
    virtual void ReportWarning(const String& AText, int32_t ALine, int32_t AColumn);
    virtual void ReportHint(const String& AText, int32_t ALine, int32_t AColumn);
    // The compiled nodes forget that their reference and initialization checks have run.
    virtual void ReferencesChanged();

    // ---- Compilation (the compile state changes only through SetCompileState)
    // Steps up to csImplementationCompiled; true when it got there.
    bool Compile();
    // A unit whose last compilation reported errors is decompiled, so that it compiles again.
    void CheckForErrors();
    // One step up at a time (csNone to csNodesBuilt to csInterfaceCompiled to csImplementationCompiled), or back to
    // csNone; other changes and a change while one is under way do nothing. A step that reports an error returns
    // the unit to csNone in cmNormal (in cmComplete the state is taken anyway); an exception in a step resets the
    // unit and passes on.
    void SetCompileState(TCVNCompileState AValue);
    // To csNodesBuilt and, when that succeeded, to csInterfaceCompiled.
    virtual void CompileToInterface();
    // To csImplementationCompiled when at csInterfaceCompiled.
    virtual void CompileToImplementation();
    virtual void BuildNodes();
    virtual void CompileInterfaceNodes();
    virtual void CompileImplementationNodes();
    virtual void AfterImplementationCompiled() {}
    virtual void BeforeReset() {}
    // Before emitting (the program: stack and heap indexes).
    virtual void PrepareNodes();
    // Called by the compiler for a uses-clause entry (AReference: the entry's node, at its line and column) naming
    // AName: compiles that unit's interface and gives its compiled nodes. A unit that names, in an interface uses
    // clause, a unit whose interface is still being compiled gets the circular-reference error; a unit that cannot
    // be opened or compiled is reported at the entry; in cmNormal each of these aborts the compilation.
    TCVNNode* CompileReferencedUnitInterface(TCVNNode* AReference, std::u16string_view AName, bool AInInterfaceUses);
    // The same for the unit's implementation, without the circular-reference test.
    void CompileReferencedUnitImplementation(TCVNNode* AReference, std::u16string_view AName);

    // ---- Breakpoint nodes: the compiled nodes that carry a breakpoint (their FBreakpoint flag set)
    void AddBreakpointNode(TCVNNode* ANode);
    // The compiler's node destructor calls this, so a freed node never stays in the list.
    void RemoveBreakpointNode(TCVNNode* ANode);
    int32_t BreakpointNodeCount() const { return static_cast<int32_t>(FBreakpointNodes.size()); }
    TCVNNode* BreakpointNode(int32_t AIndex) const { return FBreakpointNodes.at(static_cast<size_t>(AIndex)); }
    // Places every source breakpoint again and enables or disables it as stored, so new nodes carry the flags.
    void UpdateBreakpoints();

    // In the source: the designer class "T" + old name, the instance variable and the class's routine
    // implementations; in the program: the creation calls and the run call.
    void RenameDesignerInstance(std::u16string_view AName);
    String DesignerInstanceClassName() const { return u"T" + FDesignerInstanceName; }

    // ICVNSourceUnit
    TCVNSourceParser* GetSourceParser() override;
    String GetFileTypeName() override { return TCVNApplicationFile::GetFileTypeName(); }
    String GetName() override { return FName; }
    void ReportError(const String& AText, int32_t ALine, int32_t AColumn) override;
    bool SetBreakpoint(int32_t ALine) override;
    bool ClearBreakpoint(int32_t ALine) override;
    bool EnableBreakpoint(int32_t ALine) override;
    bool DisableBreakpoint(int32_t ALine) override;
    bool BreakpointValid(int32_t ALine) override;
    void BreakpointsChanged() override;
    bool HasDesignerFile() override { return FDesignerFile != nullptr; }
    String GetDesignerInstanceClassName() override { return DesignerInstanceClassName(); }
    String GetDesignerInstanceCreateMethodName() override;

protected:
    // Adopts a designer object and takes its class and instance names from its text.
    void AdoptDesignerFile(std::unique_ptr<TCVNApplicationDesignerFile> AFile);
    // Creates the root node through the application's factory when there is none.
    void EnsureNodes();
    // The nodes of a compilation are there to be asked (the unit is past csNone).
    bool HasCompiledNodes() const { return FNodes != nullptr && FCompileState != csNone; }
    // The breakpoint node on the line; nullptr when none.
    TCVNNode* FindBreakpointNodeOnLine(int32_t ALine) const;

    bool FIsProjectUnit = false;
    String FDesignerInstanceAncestorClassName;
    String FDesignerInstanceName;
    bool FAutoCreateDesignerInstance = false;
    std::unique_ptr<TCVNApplicationDesignerFile> FDesignerFile;
    TCVNCompileState FCompileState = csNone;
    bool FCompiling = false;
    TCVNNode* FCompiledNodes = nullptr; // the node tree of the compiler (none before compilation)
    std::vector<TCVNNode*> FBreakpointNodes; // not owned; guarded by the application's breakpoint lock
    std::unique_ptr<ICVNUnitNodes> FNodes;   // owns the tree FCompiledNodes points at
    bool FCompileErrors = false;
};

// The project's program.
class TCVNApplicationProgram : public TCVNApplicationUnit {
public:
    TCVNApplicationProgram(TCVNApplication* AApplication, std::u16string_view AName);
    ~TCVNApplicationProgram() override;

    TCVNApplicationFileType GetFileType() override { return aftProgram; }
    bool CanHaveDesignerFile() override { return false; }
    // The program template of the application's type.
    void InitNew() override;
    void RenameSource(std::u16string_view ANewName) override;
    void Save(std::u16string_view APath, std::u16string_view AName) override;
    // The application type the uses clause names (forms unit: browser forms; request unit: server; else browser).
    int32_t GetApplicationType();
    // The program's root node (nullptr before the first compilation).
    ICVNProgramNodes* ProgramNodes() const { return static_cast<ICVNProgramNodes*>(FNodes.get()); }
    // The virtual-machine program of a compiled server application: made anew by BuildInstructions, kept until the
    // next build or the program's end.
    TCVNProgramInstructions* ProgramInstructions() const { return FProgramInstructions.get(); }
    void BuildInstructions();

private:
    std::unique_ptr<TCVNProgramInstructions> FProgramInstructions;
};

// ---- Collections ------------------------------------------------------------------------------------------------

class TCVNApplicationFiles : public TCVNObject {
public:
    TCVNApplicationFiles(TCVNApplication* AApplication, bool AOwnsFiles = true);
    ~TCVNApplicationFiles() override;

    TCVNApplication* Application() const { return FApplication; }
    bool OwnsFiles() const { return FFiles.OwnsObjects(); }
    int32_t Count() const { return FFiles.Count(); }
    int32_t AddFile(TCVNApplicationFile* AFile);
    int32_t AddFile(std::unique_ptr<TCVNApplicationFile> AFile);
    // Takes the file out of the list; freed when AFree and the list owns it, else handed back.
    std::unique_ptr<TCVNApplicationFile> RemoveFile(TCVNApplicationFile* AFile, bool AFree);
    void MoveFile(int32_t ASourceIndex, int32_t ATargetIndex);
    int32_t IndexOfFile(const TCVNApplicationFile* AFile) const { return FFiles.IndexOf(AFile); }
    // "Internal error: reference to out of bounds file index" outside 0 .. Count - 1.
    TCVNApplicationFile* GetFile(int32_t AIndex) const;
    void Clear();
    void SortByName();
    // The first file named AName (any case) that lies where APath says: a file with a folder matches the given
    // folder, or without one the project's base path or search paths, or a library search path when the project's
    // folders hold no file of that name; a file without folder matches only an empty APath.
    TCVNApplicationFile* Find(std::u16string_view AName, std::u16string_view APath = {}) const;

protected:
    TCVNApplication* FApplication;
    TCVNObjectList<TCVNApplicationFile> FFiles;
};

class TCVNApplicationTextFiles : public TCVNApplicationFiles {
public:
    using TCVNApplicationFiles::TCVNApplicationFiles;
    bool Modified() const;
};

class TCVNApplicationUnits : public TCVNApplicationTextFiles {
public:
    using TCVNApplicationTextFiles::TCVNApplicationTextFiles;
    TCVNApplicationUnit* GetUnit(int32_t AIndex) const { return static_cast<TCVNApplicationUnit*>(GetFile(AIndex)); }
    TCVNApplicationUnit* FindUnit(std::u16string_view AName, std::u16string_view APath = {}) const
    {
        return static_cast<TCVNApplicationUnit*>(Find(AName, APath));
    }
    void SortByDesignerInstanceName();
};

class TCVNApplicationInterfaces : public TCVNApplicationTextFiles {
public:
    using TCVNApplicationTextFiles::TCVNApplicationTextFiles;
    TCVNApplicationInterface* GetInterface(int32_t AIndex) const
    {
        return static_cast<TCVNApplicationInterface*>(GetFile(AIndex));
    }
};

class TCVNApplicationModules : public TCVNApplicationFiles {
public:
    using TCVNApplicationFiles::TCVNApplicationFiles;
    TCVNApplicationModule* GetModule(int32_t AIndex) const; // cvnappmodule.cpp
};

// Lists that point into the owning collections.
class TCVNReferencedApplicationFiles : public TCVNApplicationFiles {
public:
    explicit TCVNReferencedApplicationFiles(TCVNApplication* AApplication) : TCVNApplicationFiles(AApplication, false)
    {
    }
};

class TCVNReferencedApplicationUnits : public TCVNApplicationUnits {
public:
    explicit TCVNReferencedApplicationUnits(TCVNApplication* AApplication) : TCVNApplicationUnits(AApplication, false)
    {
    }
};
