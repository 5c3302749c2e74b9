// Units and the program of an application project (source, designer file, templates, renames, compile reports),
// and the collections of project files with their lookup rule.
#include <algorithm>

#include "foundation/cvnos.h"
#include "language/app/cvnappexception.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "vm/cvnprograminstr.h"

// ---- TCVNApplicationUnit ------------------------------------------------------------------------------------------

TCVNApplicationUnit::TCVNApplicationUnit(TCVNApplication* AApplication, std::u16string_view AName,
                                         TCVNApplicationFileType ADesignerInstanceFileType,
                                         std::u16string_view ADesignerInstanceAncestorClassName,
                                         std::u16string_view ADesignerInstanceName, bool ADesignerInstanceAutoCreate)
    : TCVNApplicationSourceFile(AApplication, AName)
{
    InitSource();
    // The result is null for a type that has no designer file; the three instance fields are then
    // not taken from the arguments.
    FDesignerFile = TCVNApplicationDesignerFile::CreateOfType(ADesignerInstanceFileType, AApplication, AName);
    if (FDesignerFile != nullptr) {
        FDesignerInstanceAncestorClassName = ADesignerInstanceAncestorClassName;
        FDesignerInstanceName = ADesignerInstanceName;
        FAutoCreateDesignerInstance = ADesignerInstanceAutoCreate;
    }
}

TCVNApplicationUnit::~TCVNApplicationUnit()
{
    // The compiled nodes may point into the source; they go first. The source reports to this unit while it goes;
    // it goes next.
    FNodes.reset();
    // Cleared before the source goes, so that code reached by the source's last reports finds null
    // here and not a stale pointer.
    FCompiledNodes = nullptr;
    FSource.reset();
}

std::unique_ptr<TCVNSource> TCVNApplicationUnit::CreateSource()
{
    return std::make_unique<TCVNObjectPascalSource>(this, this);
}

void TCVNApplicationUnit::SourceChanged(TCVNSourceRange*)
{
    // The changed range is ignored: any edit discards the compile of the whole unit, because
    // lookups match nodes by line and column.
    Decompile();
}

bool TCVNApplicationUnit::GetModified()
{
    return TCVNApplicationSourceFile::GetModified() || (FDesignerFile != nullptr && FDesignerFile->Modified());
}

void TCVNApplicationUnit::ClearModified()
{
    TCVNApplicationSourceFile::ClearModified();
}

void TCVNApplicationUnit::AdoptDesignerFile(std::unique_ptr<TCVNApplicationDesignerFile> AFile)
{
    // Both names must be read before the move, which leaves AFile empty. They come from the file's
    // content, so callers open or load it before handing it over.
    FDesignerInstanceAncestorClassName = AFile->GetDesignerInstanceAncestorClassName();
    FDesignerInstanceName = AFile->GetDesignerInstanceName();
    FDesignerFile = std::move(AFile);
}

void TCVNApplicationUnit::Open(std::u16string_view APath, bool AReadOnly, TCVNApplicationUnit* AUnit, int32_t ALine,
                               int32_t AColumn)
{
    TCVNApplicationSourceFile::Open(APath, AReadOnly, AUnit, ALine, AColumn);
    if (FIsVirtual || !FOnDisk)
        return;
    // A designer file that already exists, such as one made by the constructor, is opened
    // directly, without a search of the folder.
    if (FDesignerFile != nullptr) {
        try {
            FDesignerFile->Open(FPath, AReadOnly, AUnit, ALine, AColumn);
        } catch (...) {
            // If opening fails, the unit goes on without a designer file rather than keep one that
            // is not properly open; the caller still gets the exception.
            FDesignerFile.reset();
            throw;
        }
        return;
    }
    if (!CanHaveDesignerFile())
        return;
    // The first type found wins and ends the loop: a unit with both a form file and a database
    // file beside it gets the form.
    for (TCVNApplicationFileType type : {aftForm, aftDatabase, aftRequestHandler}) {
        if (FindFileInFolder(FPath, FName + GetFileTypeExtension(type)).empty())
            continue;
        // Stays local until it has been opened, so an exception from Open destroys it and leaves
        // the unit without a designer file.
        auto designer = TCVNApplicationDesignerFile::CreateOfType(type, FApplication, FName);
        designer->Open(FPath, AReadOnly, AUnit, ALine, AColumn);
        AdoptDesignerFile(std::move(designer));
        // Has to follow AdoptDesignerFile, which sets the instance name and FDesignerFile that
        // these calls depend on. Without an application the flag is false.
        FAutoCreateDesignerInstance =
            FApplication != nullptr &&
            FApplication->IsDesignerInstanceAutoCreate(DesignerInstanceClassName(),
                                                       FDesignerFile->DesignerInstanceCreateMethodName());
        break;
    }
}

void TCVNApplicationUnit::Close()
{
    TCVNApplicationSourceFile::Close();
    if (FDesignerFile != nullptr)
        FDesignerFile->Close();
}

void TCVNApplicationUnit::Save(std::u16string_view APath, std::u16string_view AName)
{
    // Runs before the text is written, so the saved file already carries the new header, and while
    // FName still holds the old name that RenameSource passes on. The comparison is exact, so a
    // change of case alone also renames.
    if (!AName.empty() && AName != FName)
        RenameSource(AName);
    TCVNApplicationSourceFile::Save(APath, AName);
    // Uses FPath and FName as the source's save left them, which keeps the designer file in the
    // same folder under the same name.
    if (FDesignerFile != nullptr)
        FDesignerFile->Save(FPath, FName);
    if (FApplication == nullptr)
        return;
    // Find treats these search paths as the project's folders. Saving a unit that is neither the
    // program nor a project unit leaves them as they are.
    if (GetFileType() == aftProgram)
        FApplication->SearchPaths()->RemovePath(FPath);
    else if (FIsProjectUnit)
        FApplication->SearchPaths()->AddPath(FPath);
}

void TCVNApplicationUnit::Rename(std::u16string_view AName)
{
    if (!FOnDisk && !FIsVirtual && FPath.empty()) {
        // Not saved yet: the rename stays in memory until the unit is saved.
        if (AName == FName)
            return;
        // Comes before SetName, because RenameSource takes the old name from FName.
        RenameSource(AName);
        SetName(AName);
        if (FDesignerFile != nullptr)
            FDesignerFile->SetName(AName);
        return;
    }
    // Both file names and the on-disk state are noted now, since Save changes the name and may
    // change the state. Afterwards the old files could no longer be found.
    const String oldFileName = FullFileName();
    const String oldDesignerFileName = FDesignerFile != nullptr ? FDesignerFile->FullFileName() : String();
    const bool wasOnDisk = FOnDisk;
    // Save renames the header and writes the new files; the old ones are deleted only after it
    // returns. If it throws, they are still on disk.
    Save(FPath, AName);
    // Linux file names are case-sensitive: a rename that changes only the case is a new file as well.
    if (wasOnDisk && FullFileName() != oldFileName && FileExists(oldFileName))
        DeleteFile(oldFileName);
    // Checked apart from the source, as the designer file has a name of its own. When the name is
    // unchanged, Save has just written that very file, and deleting it would lose it.
    if (FDesignerFile != nullptr && !oldDesignerFileName.empty() && FDesignerFile->FullFileName() != oldDesignerFileName &&
        FileExists(oldDesignerFileName))
        DeleteFile(oldDesignerFileName);
}

// FName must still be the old name on entry, and it is not changed here: Save and Rename see to
// that. The application is told so that it can follow the change of name.
void TCVNApplicationUnit::RenameSource(std::u16string_view ANewName)
{
    const String oldName = FName;
    UnitSource()->RenameUnitHeader(ANewName);
    if (FApplication != nullptr)
        FApplication->RenameUnit(oldName, ANewName);
}

void TCVNApplicationUnit::LoadFromStream(TCVNStream& AStream)
{
    TCVNApplicationSourceFile::LoadFromStream(AStream);
    // The reading order must match SaveToStream: base data, project flag, designer type as a
    // 32-bit integer, then the designer file's own data unless the type is aftNone.
    FIsProjectUnit = AStream.ReadBoolean();
    const auto type = static_cast<TCVNApplicationFileType>(AStream.ReadInt32());
    if (type != aftNone) {
        auto designer = TCVNApplicationDesignerFile::CreateOfType(type, FApplication, FName);
        // A type value for which no designer file can be created means the stream cannot be read
        // further, as the length of the data that follows is unknown.
        if (designer == nullptr)
            throw ECVNApplicationException(CVN_APPERR_OTHER, u"File is corrupt");
        // Loading comes before adoption, because AdoptDesignerFile asks the file for its instance
        // and ancestor names.
        designer->LoadFromStream(AStream);
        AdoptDesignerFile(std::move(designer));
    }
    // Nodes from an earlier compile would describe the text that was just replaced.
    Decompile();
}

void TCVNApplicationUnit::SaveToStream(TCVNStream& AStream)
{
    TCVNApplicationSourceFile::SaveToStream(AStream);
    AStream.WriteBoolean(FIsProjectUnit);
    // The type goes ahead of the data so that LoadFromStream can create the right object before
    // reading it; aftNone says that no data follows.
    AStream.WriteInt32(FDesignerFile != nullptr ? FDesignerFile->FileType() : aftNone);
    if (FDesignerFile != nullptr)
        FDesignerFile->SaveToStream(AStream);
}

// Moves the unit, with its designer file, to another application. If the old application's list
// held and owned it, ownership passes to the new list; otherwise the caller keeps or receives it.
void TCVNApplicationUnit::SetApplication(TCVNApplication* AApplication)
{
    if (AApplication == FApplication)
        return;
    std::unique_ptr<TCVNApplicationFile> self;
    // Must run while FApplication is still the old one. With AFree false an owning list hands the
    // unit back instead of deleting it.
    if (FApplication != nullptr && FApplication->Units()->IndexOfFile(this) >= 0)
        self = FApplication->Units()->RemoveFile(this, false);
    FApplication = AApplication;
    if (FDesignerFile != nullptr)
        FDesignerFile->SetApplication(AApplication);
    // With a null AApplication, a unit taken from the old list is released as well: letting self
    // delete it would destroy the object whose method is running, so the caller has to take it
    // over.
    if (self != nullptr && AApplication != nullptr)
        AApplication->Units()->AddFile(std::move(self));
    else
        self.release(); // not in a list before; the caller owns it
}

// Expects the designer type, ancestor class and instance name to be set already. For instance
// Form1 with ancestor TForm the text declares "TForm1 = class(TForm)" and the variable "Form1:
// TForm1;". A unit without a designer file gets only an empty interface and implementation.
void TCVNApplicationUnit::WriteNewUnitSource(std::u16string_view ADesignerClassUnitName)
{
    using L = TCVNComponentLibraryUnits;
    const String indent = FApplication != nullptr ? FApplication->GetIndentationText() : String(3, u' ');
    String uses = u"uses " + String(L::Core);
    auto addUnit = [&](std::u16string_view AUnit) { uses += u", " + String(AUnit); };
    std::u16string_view ownUnit;
    if (FDesignerFile != nullptr) {
        switch (FDesignerFile->FileType()) {
        case aftForm:
            addUnit(L::UI);
            addUnit(L::Forms);
            addUnit(L::Controls);
            ownUnit = L::Forms;
            break;
        case aftDatabase:
            addUnit(L::Data);
            ownUnit = L::Data;
            break;
        case aftRequestHandler:
            addUnit(L::Server);
            addUnit(L::Request);
            ownUnit = L::Request;
            break;
        default:
            break;
        }
        // ownUnit is already in the list, so a form whose ancestor comes from the Forms unit adds
        // nothing, while one from a unit of the project adds that unit at the end. Naming a unit
        // twice in one uses clause is an error in Pascal.
        if (!ADesignerClassUnitName.empty() && !SameText(ADesignerClassUnitName, ownUnit))
            addUnit(ADesignerClassUnitName);
    }
    uses += u";";
    TStringArray lines = {u"unit " + FName + u";", u"", u"interface", u"", uses};
    if (FDesignerFile != nullptr) {
        const String className = DesignerInstanceClassName();
        for (const String& line :
             {String(), String(u"type"), String(), indent + className + u" = class(" + FDesignerInstanceAncestorClassName + u")",
              indent + u"private", indent + indent + u"{ Private declarations }", indent + u"public",
              indent + indent + u"{ Public declarations }", indent + u"end;", String(), String(u"var"),
              indent + FDesignerInstanceName + u": " + className + u";", String()})
            lines.push_back(line);
    } else {
        lines.push_back(u"");
    }
    for (const String& line : {String(u"implementation"), String(), String(u"end.")})
        lines.push_back(line);
    FSource->SetText(JoinStrings(lines, u"\r\n"));
    // Follows SetText, so that freshly generated text does not count as an unsaved change.
    FSource->ClearModified();
}

void TCVNApplicationUnit::RenameDesignerInstance(std::u16string_view AName)
{
    // Exact comparison: Form1 to FORM1 is still carried out, so the spelling in the source
    // follows.
    if (FDesignerFile == nullptr || AName == FDesignerInstanceName)
        return;
    // Old names are read first, as everything below searches for them. Renaming Form1 to LoginForm
    // turns class TForm1 into TLoginForm.
    const String oldName = FDesignerInstanceName;
    const String oldClass = DesignerInstanceClassName();
    const String newClass = u"T" + String(AName);
    TCVNObjectPascalSource* source = UnitSource();
    // The class declaration, the variable and the method implementations are renamed together; if
    // one kept the old name, the unit would no longer compile.
    source->RenameDesignerClassDeclaration(oldClass, newClass);
    source->RenameDesignerVariableDeclaration(oldName, AName);
    source->RenameAllDesignerClassRoutineImplementations(oldClass, newClass);
    if (FApplication != nullptr) {
        // The program creates the instance by its class name, so its create calls have to follow
        // the class.
        FApplication->MainProgram()->UnitSource()->RenameAllDesignerInstanceCreateCalls(oldClass, newClass);
        // SameText, because Pascal identifiers ignore case: a main instance recorded in another
        // spelling is still this one.
        if (SameText(FApplication->MainDesignerInstanceName(), oldName))
            FApplication->SetMainDesignerInstanceName(AName);
    }
    FDesignerInstanceName = AName;
}

void TCVNApplicationUnit::ReportError(const String& AText, int32_t ALine, int32_t AColumn)
{
    // The flag is set in every compile mode and even without an application, while the message is
    // added only in cmNormal. A compile in another mode thus still marks the unit as faulty but
    // adds no error to the messages. Warnings and hints do not depend on the mode.
    FCompileErrors = true;
    if (FApplication != nullptr && FApplication->CompileMode() == cmNormal)
        FApplication->AddCompileMessage(this, cmtError, AText, ALine, AColumn);
}

void TCVNApplicationUnit::ReportWarning(const String& AText, int32_t ALine, int32_t AColumn)
{
    if (FApplication != nullptr)
        FApplication->AddCompileMessage(this, cmtWarning, AText, ALine, AColumn);
}

void TCVNApplicationUnit::ReportHint(const String& AText, int32_t ALine, int32_t AColumn)
{
    if (FApplication != nullptr)
        FApplication->AddCompileMessage(this, cmtHint, AText, ALine, AColumn);
}

TCVNSourceParser* TCVNApplicationUnit::GetSourceParser()
{
    // The parser is chosen by file type. A unit outside an application has none, so callers must
    // expect null.
    return FApplication != nullptr ? FApplication->GetSourceParser(GetFileType()) : nullptr;
}

void TCVNApplicationUnit::BreakpointsChanged()
{
    if (FApplication != nullptr && FApplication->OnUnitBreakpointsChanged())
        FApplication->OnUnitBreakpointsChanged()(this);
}

String TCVNApplicationUnit::GetDesignerInstanceCreateMethodName()
{
    return FDesignerFile != nullptr ? FDesignerFile->DesignerInstanceCreateMethodName() : String();
}

// ---- TCVNApplicationProgram ---------------------------------------------------------------------------------------

TCVNApplicationProgram::TCVNApplicationProgram(TCVNApplication* AApplication, std::u16string_view AName)
    : TCVNApplicationUnit(AApplication, AName)
{
}

// The uses clause written here is what GetApplicationType later reads back: Forms stands for a
// browser forms application, Request for a server application. Other types, and a program without
// an application, get Core and an empty main block.
void TCVNApplicationProgram::InitNew()
{
    using L = TCVNComponentLibraryUnits;
    const TCVNApplicationType type = FApplication != nullptr ? FApplication->ApplicationType() : atUnknownApplication;
    String uses;
    if (type == atBrowserFormsApplication)
        uses = u"uses " + String(L::Forms) + u", " + String(L::Controls);
    else if (type == atServerApplication)
        uses = u"uses " + String(L::Request);
    else
        uses = u"uses " + String(L::Core);
    TStringArray lines = {u"project " + FName + u";", u"", uses + u";", u"", u"begin"};
    if (type == atBrowserFormsApplication || type == atServerApplication)
        lines.push_back((FApplication != nullptr ? FApplication->GetIndentationText() : String(3, u' ')) +
                        u"Application.Run('');");
    lines.push_back(u"end.");
    FSource->SetText(JoinStrings(lines, u"\r\n"));
    FSource->ClearModified();
}

// Changes the program header only; unlike the version for units, it does not call RenameUnit on
// the application.
void TCVNApplicationProgram::RenameSource(std::u16string_view ANewName)
{
    UnitSource()->RenameProgramHeader(ANewName);
}

void TCVNApplicationProgram::Save(std::u16string_view APath, std::u16string_view AName)
{
    TCVNApplicationUnit::Save(APath, AName);
}

// The type is not stored but worked out from the program's uses clause at each call, so editing
// that clause changes it. Forms is tested first: a program using both Forms and Request is a
// browser forms application. With neither, it is a plain browser application.
int32_t TCVNApplicationProgram::GetApplicationType()
{
    using L = TCVNComponentLibraryUnits;
    if (UnitSource()->FindUnitReferenceInProgramUses(L::Forms))
        return atBrowserFormsApplication;
    if (UnitSource()->FindUnitReferenceInProgramUses(L::Request))
        return atServerApplication;
    return atBrowserApplication;
}

// ---- Collections --------------------------------------------------------------------------------------------------

TCVNApplicationFiles::TCVNApplicationFiles(TCVNApplication* AApplication, bool AOwnsFiles)
    : FApplication(AApplication), FFiles(AOwnsFiles)
{
}

TCVNApplicationFiles::~TCVNApplicationFiles()
{
    // Owned files are told while all of them still exist, since FFiles is destroyed only after
    // this body ends. A list that does not own its files leaves them alone, as they live on
    // elsewhere.
    if (FFiles.OwnsObjects())
        for (int32_t i = FFiles.Count() - 1; i >= 0; --i)
            FFiles[i]->Invalidate();
}

int32_t TCVNApplicationFiles::AddFile(TCVNApplicationFile* AFile)
{
    return FFiles.Add(AFile);
}

int32_t TCVNApplicationFiles::AddFile(std::unique_ptr<TCVNApplicationFile> AFile)
{
    // Ownership passes to the list here; it will delete the file only if it was created with
    // AOwnsFiles true.
    TCVNApplicationFile* file = AFile.release();
    return FFiles.Add(file);
}

// Returns the file only when this list owned it and AFree is false. Null therefore has three
// meanings: not in the list, removed from a list that does not own its files, or removed and
// deleted.
std::unique_ptr<TCVNApplicationFile> TCVNApplicationFiles::RemoveFile(TCVNApplicationFile* AFile, bool AFree)
{
    const int32_t index = FFiles.IndexOf(AFile);
    if (index < 0)
        return nullptr;
    if (!FFiles.OwnsObjects()) {
        FFiles.Delete(index, false);
        return nullptr;
    }
    std::unique_ptr<TCVNApplicationFile> file = FFiles.Extract(index);
    // Returning here lets the local pointer go out of scope, which deletes the file.
    if (AFree)
        return nullptr;
    return file;
}

namespace {
[[noreturn]] void RaiseFileIndex()
{
    throw ECVNApplicationException(CVN_APPERR_OTHER, u"Internal error: reference to out of bounds file index");
}
} // namespace

void TCVNApplicationFiles::MoveFile(int32_t ASourceIndex, int32_t ATargetIndex)
{
    // Both indexes must be existing positions. In a list of 3 the last valid target is 2; 3 is
    // refused, although it might look like "move to the end".
    if (ASourceIndex < 0 || ASourceIndex >= Count() || ATargetIndex < 0 || ATargetIndex >= Count())
        RaiseFileIndex();
    FFiles.Move(ASourceIndex, ATargetIndex);
}

TCVNApplicationFile* TCVNApplicationFiles::GetFile(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseFileIndex();
    return FFiles[AIndex];
}

void TCVNApplicationFiles::Clear()
{
    FFiles.Clear(true);
}

void TCVNApplicationFiles::SortByName()
{
    // Reorders the list itself, so indexes obtained before the sort may now refer to other files.
    FFiles.Sort([](TCVNApplicationFile* A, TCVNApplicationFile* B) { return CompareText(A->Name(), B->Name()); });
}

// The first file in list order that has the name and passes the path rules is returned. With APath
// given, the folder must match; without it, a file without a path matches at once, and one with a
// path must be reachable through the search paths.
TCVNApplicationFile* TCVNApplicationFiles::Find(std::u16string_view AName, std::u16string_view APath) const
{
    const String path = NormalizeApplicationPath(APath);
    for (int32_t i = 0; i < FFiles.Count(); ++i) {
        TCVNApplicationFile* file = FFiles[i];
        if (!SameText(file->Name(), AName))
            continue;
        // A file without a path, such as a unit not saved yet, cannot satisfy a request for a
        // particular folder.
        if (file->Path().empty()) {
            if (path.empty())
                return file;
            continue;
        }
        if (!path.empty()) {
            if (file->Path() == path)
                return file;
            continue;
        }
        // Without an application there are no search paths to judge by, so the name alone decides.
        if (FApplication == nullptr)
            return file;
        const TCVNApplicationSearchPaths* project = FApplication->SearchPaths();
        if (project->PathExists(file->Path()))
            return file;
        // Project folders take precedence over the library: if Utils is listed from a library
        // folder but a file of the same name lies in a project folder, the library file is passed
        // over. The loop goes on, and the result is null if the project's own file is not in the
        // list.
        if (FApplication->LibrarySearchPaths()->PathExists(file->Path()) &&
            !project->FileExistsInPaths(file->FileName()))
            return file;
    }
    return nullptr;
}

bool TCVNApplicationTextFiles::Modified() const
{
    // The cast is unchecked, so this collection must hold nothing but text files.
    for (int32_t i = 0; i < Count(); ++i)
        if (static_cast<TCVNApplicationTextFile*>(GetFile(i))->Modified())
            return true;
    return false;
}

void TCVNApplicationUnits::SortByDesignerInstanceName()
{
    // Needs a list of units only, as the casts are unchecked. Units with an empty instance name
    // sort to the front.
    FFiles.Sort([](TCVNApplicationFile* A, TCVNApplicationFile* B) {
        return CompareText(static_cast<TCVNApplicationUnit*>(A)->DesignerInstanceName(),
                           static_cast<TCVNApplicationUnit*>(B)->DesignerInstanceName());
    });
}
