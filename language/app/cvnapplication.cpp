// The application model: construction, settings, search paths, compile messages, output names, and the project
// operations that keep the program's text in step with the unit list.
#include "language/app/cvnapplication.h"

#include <algorithm>

#include "foundation/cvnjson.h"
#include "foundation/cvnos.h"
#include "language/syntax/cvndeclnode.h"

namespace {

// Entries separated by ADelimiter; an entry that holds the delimiter or a quotation mark, or that starts or ends
// with a blank, is quoted with double quotation marks (a quotation mark inside doubled).
String JoinDelimited(const TStringArray& AItems, char16_t ADelimiter)
{
    String result;
    for (size_t i = 0; i < AItems.size(); ++i) {
        if (i > 0)
            result += ADelimiter;
        const String& item = AItems[i];
        // The three tests cover what SplitDelimited would otherwise change: a delimiter would cut
        // the entry, a quotation mark could open a quoted entry, and blanks at the ends would be
        // trimmed. With ";" the items a;b and c become "a;b";c.
        const bool quote = item.find(ADelimiter) != String::npos || item.find(u'"') != String::npos ||
                           (!item.empty() && (item.front() == u' ' || item.back() == u' '));
        result += quote ? QuoteString(item, u'"') : item;
    }
    return result;
}

// The inverse of JoinDelimited, as one forward scan in which each pass of the outer loop takes one
// entry and its delimiter. For the text "a;b" ; c with ";" the first pass reads the quoted a;b and
// skips to the second semicolon, and the next pass yields c.
TStringArray SplitDelimited(std::u16string_view AText, char16_t ADelimiter)
{
    TStringArray result;
    size_t i = 0;
    while (i < AText.size()) {
        while (i < AText.size() && AText[i] == u' ')
            ++i;
        String item;
        if (i < AText.size() && AText[i] == u'"') {
            ++i;
            while (i < AText.size()) {
                if (AText[i] == u'"') {
                    // A doubled quotation mark stands for one inside the entry; a single one
                    // closes it. Without a closing mark the entry runs to the end of the text.
                    if (i + 1 < AText.size() && AText[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += AText[i++];
            }
            // Whatever stands between the closing quotation mark and the next delimiter is
            // dropped, so "a" x;b gives a and b.
            while (i < AText.size() && AText[i] != ADelimiter)
                ++i;
        } else {
            // The last entry has no delimiter after it: find then gives npos, and min turns that
            // into the end of the text.
            const size_t end = std::min(AText.find(ADelimiter, i), AText.size());
            item = TrimText(AText.substr(i, end - i));
            i = end;
        }
        // Empty entries are left out, so a;;b gives two items and a trailing delimiter adds none.
        if (!item.empty())
            result.push_back(std::move(item));
        if (i < AText.size())
            ++i; // the delimiter
    }
    return result;
}

bool IsCompiledType(TCVNApplicationType AType)
{
    // The range test rests on the order of the enumeration. It takes in both browser types, both
    // desktop types and the server type, and leaves out the unknown type and the design libraries;
    // a type inserted between the two bounds would count as compiled too.
    return AType >= atBrowserApplication && AType <= atServerApplication;
}

bool HasRunCall(TCVNApplicationType AType)
{
    return AType == atBrowserFormsApplication || AType == atServerApplication;
}


} // namespace

void CreateApplicationFolders(const String& APath)
{
    // An empty or existing folder ends the recursion. For a/b/c where only a exists, the call for
    // a/b runs first and creates it, then c is created inside it.
    if (APath.empty() || DirExists(APath))
        return;
    const String parent = ExtractFileDir(APath);
    // A path that is its own parent, such as a root, would otherwise recurse without end.
    if (!parent.empty() && parent != APath)
        CreateApplicationFolders(parent);
    CreateDir(APath);
}

// ---- TCVNApplicationSearchPaths -----------------------------------------------------------------------------------

String TCVNApplicationSearchPaths::AsString() const
{
    return JoinDelimited(FPaths, u';');
}

void TCVNApplicationSearchPaths::SetAsString(std::u16string_view AValue)
{
    // The entries are normalized before the comparison, so text that differs only in its spelling
    // of the same list does not fire the change event, which can cost the application its compiled
    // state.
    TStringArray paths;
    for (const String& item : SplitDelimited(AValue, u';'))
        paths.push_back(NormalizeApplicationPath(item));
    if (paths == FPaths)
        return;
    FPaths = std::move(paths);
    Changed();
}

void TCVNApplicationSearchPaths::Changed()
{
    if (FOnChanged)
        FOnChanged();
}

String TCVNApplicationSearchPaths::ResolvedPath(int32_t AIndex) const
{
    // An index outside the list raises std::out_of_range, because Path reads through at().
    const String& path = Path(AIndex);
    // The base is asked for on each call and the stored entry stays relative, so entries follow
    // the program when its folder changes. Without an application or a base the entry comes back
    // as stored.
    const String base = FApplication != nullptr ? FApplication->GetDefaultSearchPath() : String();
    if (!IsRelativePath(path) || base.empty())
        return path;
    return NormalizeApplicationPath(ExpandRelativePath(path, base));
}

void TCVNApplicationSearchPaths::AddPath(std::u16string_view APath)
{
    InsertPath(Count(), APath);
}

void TCVNApplicationSearchPaths::InsertPath(int32_t AIndex, std::u16string_view APath)
{
    const String path = NormalizeApplicationPath(APath);
    // PathExists also knows the base path and compares with the resolved entries, so adding the
    // base folder, or the full form of a relative entry, changes nothing and fires no event.
    if (path.empty() || PathExists(path))
        return;
    // Out-of-range positions are moved to the nearest end: with three entries, -1 inserts at 0 and
    // 10 appends at 3.
    AIndex = std::clamp(AIndex, 0, Count());
    FPaths.insert(FPaths.begin() + AIndex, path);
    Changed();
}

void TCVNApplicationSearchPaths::RemovePath(std::u16string_view APath)
{
    const String path = NormalizeApplicationPath(APath);
    // An entry can be named as it is stored or by its resolved folder. The first match alone is
    // removed, and the loop ends there because the erase shifts the later indexes.
    for (int32_t i = 0; i < Count(); ++i)
        if (FPaths[static_cast<size_t>(i)] == path || ResolvedPath(i) == path) {
            FPaths.erase(FPaths.begin() + i);
            Changed();
            return;
        }
}

void TCVNApplicationSearchPaths::Clear()
{
    if (FPaths.empty())
        return;
    FPaths.clear();
    Changed();
}

void TCVNApplicationSearchPaths::Assign(const TCVNApplicationSearchPaths& ASearchPaths)
{
    // Only the entries are taken over; this list keeps its own application and change event.
    // Assigning a list to itself ends here.
    if (FPaths == ASearchPaths.FPaths)
        return;
    FPaths = ASearchPaths.FPaths;
    Changed();
}

bool TCVNApplicationSearchPaths::PathExists(std::u16string_view APath) const
{
    const String path = NormalizeApplicationPath(APath);
    if (path.empty())
        return false;
    if (FApplication != nullptr && FApplication->GetDefaultSearchPath() == path)
        return true;
    for (int32_t i = 0; i < Count(); ++i)
        if (ResolvedPath(i) == path)
            return true;
    return false;
}

bool TCVNApplicationSearchPaths::FileExistsInPaths(std::u16string_view AFileName) const
{
    return !FindPathForFile(AFileName).empty();
}

String TCVNApplicationSearchPaths::FindPathForFile(std::u16string_view AFileName, bool AIncludeBasePath) const
{
    if (!IsPlainFileName(AFileName))
        return {};
    // The base path comes first, so a file in the program's folder wins over one of the same name
    // in a listed folder.
    if (AIncludeBasePath && FApplication != nullptr) {
        const String base = FApplication->GetDefaultSearchPath();
        if (!base.empty() && !FindFileInFolder(base, AFileName).empty())
            return base;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        // The result is the folder that holds the file, not the full file name; callers have to
        // join the two.
        const String path = ResolvedPath(i);
        if (!FindFileInFolder(path, AFileName).empty())
            return path;
    }
    return {};
}

bool TCVNApplicationSearchPaths::FilePathExists(std::u16string_view AFilePath) const
{
    // Compares names only and does not look for the file on disk: the file name is joined to the
    // base path and to each resolved entry, and one of the results must equal the given path.
    const String filePath = NormalizeApplicationPath(AFilePath);
    const String name = ExtractFileName(filePath);
    if (FApplication != nullptr && JoinApplicationPath(FApplication->GetDefaultSearchPath(), name) == filePath)
        return true;
    for (int32_t i = 0; i < Count(); ++i)
        if (JoinApplicationPath(ResolvedPath(i), name) == filePath)
            return true;
    return false;
}

// ---- TCVNApplication: construction and settings -------------------------------------------------------------------

TCVNApplication::TCVNApplication(std::u16string_view AName, TCVNApplicationType AType, int32_t ATabSize)
    : FApplicationType(AType), FName(AName), FTabSize(ATabSize)
{
    FUnits = std::make_unique<TCVNApplicationUnits>(this);
    FInterfaces = std::make_unique<TCVNApplicationInterfaces>(this);
    FModules = std::make_unique<TCVNApplicationModules>(this);
    FExternalManager = std::make_unique<TCVNExternalAPIManager>();
    FJavaScriptPropertyIdentifiers = std::make_unique<TCVNJSONPropertyIdentifiers>();
    FJavaScriptEmitter = std::make_unique<TCVNJavaScriptEmitter>();
    // The emitter gets a plain pointer to an object the application owns.
    // FJavaScriptPropertyIdentifiers is declared before FJavaScriptEmitter in the class, so it is
    // destroyed after the emitter; keep that order.
    FJavaScriptEmitter->SetPropertyIdentifiers(FJavaScriptPropertyIdentifiers.get());
    FOutputPath = u"output";
    // The default names come from the application name in lower case: MyApp gives myapp.html,
    // myapp.js and myapp.kxa.
    FJavaScriptLoaderOutputFileName = GetJavaScriptLoaderOutputFileName(FName);
    FJavaScriptOutputFileName = GetJavaScriptOutputFileName(FName);
    FApplicationOutputFileName = GetApplicationOutputFileName(FName);
    FIconFontName = u"CVNIcons";
    FSearchPaths = std::make_unique<TCVNApplicationSearchPaths>(this);
    FLibrarySearchPaths = std::make_unique<TCVNApplicationSearchPaths>(this);
    FProgram = std::make_unique<TCVNApplicationProgram>(this, FName);
    FProgram->InitNew();
    FSearchPaths->SetOnChanged([this] { SearchPathsChanged(); });
    FLibrarySearchPaths->SetOnChanged([this] { SearchPathsChanged(); });
    UpdateProperties();
    // A virtual call made in a constructor runs this class's own version, which does nothing; an
    // override in a derived class is not reached from here.
    UpdateFileChangeTimer();
}

TCVNApplication::~TCVNApplication()
{
    FSearchPaths->SetOnChanged(nullptr);
    FLibrarySearchPaths->SetOnChanged(nullptr);
    FOutputFileStream.reset();
    // Messages hold unit pointers they do not own, so they go before the units.
    FMessages.clear();
    FModules.reset();
    FInterfaces.reset();
    FUnits.reset();
    // The program goes after the units, so GetDefaultSearchPath can still take the program's
    // folder while they are being freed.
    FProgram.reset();
}

void TCVNApplication::SearchPathsChanged()
{
    // Changed defines come through here as well as changed paths, since both can alter what a
    // compilation reads. Design libraries and the unknown type keep their compiled state.
    if (IsCompiledType(FApplicationType))
        Decompile();
}

String TCVNApplication::Defines() const
{
    return JoinDelimited(FCompileDefines, u';');
}

void TCVNApplication::SetDefines(std::u16string_view AValue)
{
    TStringArray defines = SplitDelimited(AValue, u';');
    if (defines == FCompileDefines)
        return;
    FCompileDefines = std::move(defines);
    SearchPathsChanged();
}

void TCVNApplication::AddDefine(std::u16string_view ADefine)
{
    // The text is one define and is not split: A;B is stored as a single entry, which Defines then
    // writes in quotation marks. Duplicates are not filtered.
    const String define = TrimText(ADefine);
    if (define.empty())
        return;
    FCompileDefines.push_back(define);
    SearchPathsChanged();
}

TStringArray TCVNApplication::GetCompileSymbols() const
{
    // A server application with the define DEBUG starts with VER300, VER301, VER302, RUNTIME,
    // SERVER, DEBUG.
    TStringArray symbols = {u"VER300", u"VER301", u"VER302"};
    switch (FApplicationType) {
    case atBrowserApplication:
    case atBrowserFormsApplication:
        symbols.insert(symbols.end(), {u"BROWSER", u"RTTI", u"CLIENT"});
        break;
    case atServerApplication:
        symbols.insert(symbols.end(), {u"RUNTIME", u"SERVER"});
        break;
    case atClientDesignLibrary:
        symbols.insert(symbols.end(), {u"DESIGN", u"CLIENT"});
        break;
    case atServerDesignLibrary:
        symbols.insert(symbols.end(), {u"DESIGN", u"SERVER"});
        break;
    // Desktop applications and the unknown type get the version symbols and the user's defines
    // alone.
    default:
        break;
    }
    symbols.insert(symbols.end(), FCompileDefines.begin(), FCompileDefines.end());
    return symbols;
}

String TCVNApplication::IncludedExternal() const
{
    // The entries themselves have the form file,kind,options, so with a comma as delimiter each
    // such entry is written in quotation marks.
    return JoinDelimited(FIncludedExternal, u',');
}

void TCVNApplication::SetIncludedExternal(std::u16string_view AValue)
{
    TStringArray items = SplitDelimited(AValue, u',');
    if (items == FIncludedExternal)
        return;
    FIncludedExternal = std::move(items);
    SetModified();
}

bool TCVNApplication::Modified()
{
    if (FModified || FProgram->Modified())
        return true;
    return FUnits->Modified();
}

void TCVNApplication::SetModified()
{
    // A modified project also counts as not emitted. Reset takes back the modified flag but leaves
    // the emitted state cleared.
    FModified = true;
    ClearEmitted();
}

void TCVNApplication::SetMainDesignerInstanceName(std::u16string_view AValue)
{
    if (AValue == FMainDesignerInstanceName)
        return;
    // The run call is searched by the old name, so this has to happen before the field takes the
    // new one. Other application types have no run call to rename.
    if (HasRunCall(FApplicationType))
        FProgram->UnitSource()->RenameDesignerInstanceInApplicationRunCall(FMainDesignerInstanceName, AValue);
    FMainDesignerInstanceName = AValue;
    FModified = true;
}

// ---- Messages -----------------------------------------------------------------------------------------------------

void TCVNApplication::AddCompileMessage(TCVNApplicationUnit* AUnit, TCVNCompileMessageType AMessageType,
                                        std::u16string_view AMessageText, int32_t ALine, int32_t AColumn)
{
    constexpr int32_t MaximumErrors = 16;
    bool add = false;
    switch (AMessageType) {
    case cmtInformation:
    case cmtUnitError:
        add = true;
        break;
    case cmtError:
        // The count test lets errors 1 to 16 through; hints and warnings have no such limit, only
        // their switches.
        add = FNumErrors < MaximumErrors;
        break;
    case cmtHint:
        add = FShowHints;
        break;
    case cmtWarning:
        add = FShowWarnings;
        break;
    }
    if (!add)
        return;
    // A finding is reported once: an expression is checked again each time an overload is tried for the call it is
    // an argument of, and each check reaches the same error at the same place.
    if (AMessageType == cmtError || AMessageType == cmtWarning || AMessageType == cmtHint)
        for (const auto& message : FMessages)
            if (message->MessageType() == AMessageType && message->SourceUnit() == AUnit &&
                message->Line() == ALine && message->Column() == AColumn && message->MessageText() == AMessageText)
                return;
    // The message is stored before the event fires, so the listener receives a pointer to an
    // object the application owns, which stays valid until ClearMessages.
    auto announce = [&](TCVNCompileMessageType AType, std::u16string_view AText) {
        FMessages.push_back(std::make_unique<TCVNCompileMessage>(AType, AUnit, ALine, AColumn, String(AText)));
        if (FOnCompileMessage)
            FOnCompileMessage(FMessages.back().get());
    };
    // The counters move before the event, so a listener that asks for the counts finds this
    // message included. Information and unit errors are not counted.
    switch (AMessageType) {
    case cmtHint:
        ++FNumHints;
        break;
    case cmtWarning:
        ++FNumWarnings;
        break;
    case cmtError:
        ++FNumErrors;
        break;
    default:
        break;
    }
    announce(AMessageType, AMessageText);
    // The sixteenth error is stored as usual, then the count is set to 17 and the closing message
    // follows. At 17 neither this test nor the limit above can pass again, so the closing message
    // appears once, and CompilationCounts reports 17 errors.
    if (AMessageType == cmtError && FNumErrors == MaximumErrors) {
        FNumErrors = MaximumErrors + 1;
        announce(cmtError, u"Maximum number of compilation errors reached");
    }
}

String TCVNApplication::CompilationCounts() const
{
    return IntToStr(FNumHints) + u" hints, " + IntToStr(FNumWarnings) + u" warnings, " + IntToStr(FNumErrors) +
           u" errors";
}

void TCVNApplication::ClearMessages()
{
    // This frees the message objects, so pointers obtained from Message or the event end here.
    // Resetting the error count also opens the limit in AddCompileMessage again.
    FMessages.clear();
    FNumHints = 0;
    FNumWarnings = 0;
    FNumErrors = 0;
}

// ---- Output -------------------------------------------------------------------------------------------------------

String TCVNApplication::GetJavaScriptLoaderOutputFileName(std::u16string_view AName)
{
    return LowerCase(AName) + u".html";
}

String TCVNApplication::GetJavaScriptOutputFileName(std::u16string_view AName)
{
    return LowerCase(AName) + u".js";
}

String TCVNApplication::GetApplicationOutputFileName(std::u16string_view AName)
{
    return LowerCase(AName) + u".kxa";
}

String TCVNApplication::GetFullOutputPath()
{
    const String output = FOutputPath.empty() ? String(u"output") : FOutputPath;
    if (!IsRelativePath(output))
        return output;
    const String base = GetDefaultSearchPath();
    // Without a base folder a relative output path stays relative.
    return base.empty() ? output : NormalizeApplicationPath(ExpandRelativePath(output, base));
}

String TCVNApplication::GetFullJavaScriptLoaderOutputFileName()
{
    return JoinApplicationPath(GetFullOutputPath(), FJavaScriptLoaderOutputFileName);
}

String TCVNApplication::GetFullJavaScriptOutputFileName()
{
    return JoinApplicationPath(GetFullOutputPath(), FJavaScriptOutputFileName);
}

String TCVNApplication::GetFullApplicationOutputFileName()
{
    return JoinApplicationPath(GetFullOutputPath(), FApplicationOutputFileName);
}

void TCVNApplication::SetOutputFileName(String& AField, std::u16string_view AValue, String (TCVNApplication::*AFull)())
{
    if (AField == AValue)
        return;
    // The full name has to be built before the field changes, because the function behind AFull
    // reads that same field; afterwards it would name the new file.
    const String old = (this->*AFull)();
    // With an empty field the full name would have no file part, so nothing is deleted then.
    if (!AField.empty() && FileExists(old)) {
        try {
            DeleteFile(old);
        } catch (const Exception&) {
            // A stale output file that cannot be removed is left; the new name is taken all the same.
        }
    }
    AField = AValue;
    ClearEmitted();
}

void TCVNApplication::SetJavaScriptLoaderOutputFileName(std::u16string_view AValue)
{
    SetOutputFileName(FJavaScriptLoaderOutputFileName, AValue, &TCVNApplication::GetFullJavaScriptLoaderOutputFileName);
}

void TCVNApplication::SetJavaScriptOutputFileName(std::u16string_view AValue)
{
    SetOutputFileName(FJavaScriptOutputFileName, AValue, &TCVNApplication::GetFullJavaScriptOutputFileName);
}

void TCVNApplication::SetApplicationOutputFileName(std::u16string_view AValue)
{
    SetOutputFileName(FApplicationOutputFileName, AValue, &TCVNApplication::GetFullApplicationOutputFileName);
}

void TCVNApplication::OpenOutputFile(std::u16string_view AFileName)
{
    // While a stream is open the call does nothing, even for another file name; CloseOutputFile
    // has to come first.
    if (FOutputFileStream != nullptr)
        return;
    if (FOutputPath.empty())
        FOutputPath = u"output";
    try {
        // Folder creation is inside the try block, so a folder that cannot be made is reported
        // with the same code as a file that cannot be opened.
        CreateApplicationFolders(GetFullOutputPath());
        const uint32_t mode = FileExists(AFileName) ? (fmOpenReadWrite | fmShareDenyNone) : fmCreate;
        FOutputFileStream = std::make_unique<TCVNApplicationFileStream>(AFileName, mode);
    } catch (const Exception& e) {
        throw ECVNApplicationException(CVN_APPERR_CREATE,
                                       FormatMessageParams(u"Error creating the %s file %s (%s)",
                                                           {u"application", String(AFileName), e.Message()}));
    }
}

void TCVNApplication::GetInterfaceText(TCVNApplicationInterface* AInterface, bool, String& AText)
{
    // The compression flag is ignored here and the text is given as it stands; an override may act
    // on it.
    AText = AInterface->Text();
}

void TCVNApplication::AbortCompilation()
{
    // Throws in cmNormal only. In cmComplete it returns, so that code insight can go on past
    // errors; callers must therefore be ready to continue after the call.
    if (FCompileMode == cmNormal)
        throw ECVNAbortException(u"Referenced unit compilation failed, compilation aborted");
}

// ---- Paths --------------------------------------------------------------------------------------------------------

TCVNSourceParser* TCVNApplication::GetSourceParser(TCVNApplicationFileType AFileType)
{
    // The parser belongs to the application and is shared by the program and all units. Other file
    // types have none, so the result has to be tested.
    return AFileType == aftProgram || AFileType == aftUnit ? &FObjectPascalParser : nullptr;
}

String TCVNApplication::FindPathForFile(std::u16string_view AFileName) const
{
    // Both lists look in the base path first, which gives the order base folder, project paths,
    // library paths.
    String path = FSearchPaths->FindPathForFile(AFileName);
    if (path.empty())
        path = FLibrarySearchPaths->FindPathForFile(AFileName);
    return path;
}

String TCVNApplication::GetDefaultSearchPath() const
{
    // The null test matters during construction and destruction, when the search paths can exist
    // without a program.
    return FProgram != nullptr && !FProgram->Path().empty() ? FProgram->Path() : FDefaultSearchPath;
}

String TCVNApplication::ExpandExternalFileName(std::u16string_view AFileName) const
{
    const String name = NormalizeApplicationPath(AFileName);
    const String base = GetDefaultSearchPath();
    if (!IsRelativePath(name) || base.empty())
        return name;
    // Only the folder part is resolved against the base; the file name is split off before and
    // joined again unchanged.
    return JoinApplicationPath(NormalizeApplicationPath(ExpandRelativePath(ExtractFileDir(name), base)), ExtractFileName(name));
}

bool TCVNApplication::ExternalFileExists(std::u16string_view AFileName, bool AllowURL) const
{
    // A URL is not looked up: the answer is simply whether the caller accepts URLs.
    if (IsExternalFileURL(AFileName))
        return AllowURL;
    return FileExists(ExpandExternalFileName(AFileName));
}

void BindExternalDeclaration(
    TCVNDeclarationNode& ADeclaration, const char16_t* AKind, intptr_t& AData, TCVNExternalMemberRef& AMember,
    const std::function<bool(TCVNApplication&, TCVNApplicationUnit*, TCVNExternalBinding&)>& ABind, bool AOptional)
{
    TCVNApplicationUnit* unit = ADeclaration.GetSourceUnit();
    TCVNApplication* application = unit ? unit->Application() : nullptr;
    if (!application)
        return;
    TCVNExternalBinding binding;
    bool bound = false;
    try {
        // ABind fills the local binding, and the declaration, AData and AMember are written only
        // after it has succeeded, so a failed attempt leaves them as they were.
        bound = ABind(*application, unit, binding);
    } catch (const ECVNAbortException&) {
        // An abort passes through untouched, so it ends the compilation instead of being reported
        // as an error of this declaration.
        throw;
    } catch (const Exception& e) {
        ADeclaration.Error(&ADeclaration, e.Message());
        // In cmNormal this throws and the return below is not reached; in cmComplete the
        // declaration just stays unbound.
        application->AbortCompilation();
        return;
    }
    if (!bound) {
        if (AOptional)
            return;
        // Unlike an exception from the binder, a plain refusal records the error without aborting,
        // so later declarations are still checked.
        ADeclaration.Error(&ADeclaration, FormatMessageParams(u"Cannot bind to external %s %s",
                                                              {String(AKind), ADeclaration.FIdentifier}));
        return;
    }
    // Assigned even when null, which marks the declaration as not bound to a module. A binder can
    // also succeed with neither module nor member, as for browser applications; AData and AMember
    // then keep their values.
    ADeclaration.FModule = binding.Module;
    if (binding.Module)
        AData = binding.Data;
    else if (binding.Member) {
        // The member reference is shared with its class, and AData takes the member's own data, so
        // callers read AData the same way for both kinds of binding.
        AMember = binding.Member;
        AData = binding.Member->ExternalData();
    }
}
