// The files of an application project: reading, writing and change detection of text files, units with their
// designer files, the program, interfaces, modules and the collections with their lookup rule.
#include "language/app/cvnappfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/cvncodepage.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnos.h"
#include "foundation/cvnosfile.h"
#include "language/app/cvnappexception.h"
#include "language/app/cvnapplication.h"

namespace {

// Finds, loads, compares and saves the files of a project, and reads a few leading properties from
// designer text. Open locates a file on disk and ReadText decodes it into the text held by the
// source object or the designer string; Save settles name and path, then WriteText encodes that
// text and swaps it in through a temporary file. FOnDisk, FIsVirtual and FCreatedNew decide which
// of these steps apply, and FIdentity remembers the disk state last seen so that outside changes
// can be noticed. A source file needs InitSource before any text is read or set.
struct TFileTypeInfo {
    std::u16string_view Name;
    std::u16string_view Description;
    std::u16string_view Extension;
};

// Indexed by the numeric value of the file type, so the rows must stay in the order of the enum.
// The blank first row doubles as the answer for values outside the table.
constexpr TFileTypeInfo FileTypeTable[] = {
    {u"", u"", u""},
    {u"application", u"Applications", u".kxp"},
    {u"unit", u"Units", u".kxs"},
    {u"interface", u"Interfaces", u".kxi"},
    {u"form", u"Forms", u".kxf"},
    {u"database", u"Databases", u".kxd"},
    {u"request handler", u"Request Handlers", u".kxr"},
    {u"module", u"Modules", u".so"},
};

const TFileTypeInfo& FileTypeInfo(TCVNApplicationFileType AFileType)
{
    // The cast to an unsigned type turns a negative value into a huge index, so one comparison
    // covers both ends of the range.
    const auto index = static_cast<size_t>(AFileType);
    return index < std::size(FileTypeTable) ? FileTypeTable[index] : FileTypeTable[0];
}

std::string NativeName(std::u16string_view AName)
{
    return StringToUTF8(AName);
}

String OSErrorText(int AError)
{
    return GetOSErrorMessage(AError);
}


// Never returns. The template's three %s are filled in order with the type name, the file name and
// the inner reason.
[[noreturn]] void RaiseFileError(int32_t ACode, std::u16string_view ATemplate, TCVNApplicationFile* AFile,
                                 std::u16string_view AInner)
{
    throw ECVNApplicationException(
        ACode, FormatMessageParams(ATemplate, {AFile->FileTypeName(), AFile->FileName(), String(AInner)}));
}

constexpr std::u16string_view CreateErrorText = u"Error creating the %s file %s (%s)";
constexpr std::u16string_view ReadErrorText = u"Error reading from the %s file %s (%s)";
constexpr std::u16string_view WriteErrorText = u"Error writing to the %s file %s (%s)";

} // namespace

String GetFileTypeName(TCVNApplicationFileType AFileType)
{
    return String(FileTypeInfo(AFileType).Name);
}

String GetFileTypeDescription(TCVNApplicationFileType AFileType)
{
    return String(FileTypeInfo(AFileType).Description);
}

String GetFileTypeExtension(TCVNApplicationFileType AFileType)
{
    return String(FileTypeInfo(AFileType).Extension);
}

// ---- Disk helpers -------------------------------------------------------------------------------------------------

String NormalizeApplicationPath(std::u16string_view APath)
{
    String result = TrimText(APath);
    std::replace(result.begin(), result.end(), u'\\', u'/');
    while (result.size() > 1 && result.back() == u'/')
        result.pop_back();
    return result;
}

String JoinApplicationPath(std::u16string_view AFolder, std::u16string_view AName)
{
    // Without a folder the bare name is returned, which the system resolves against the current
    // directory; adding a slash would point it at the root.
    if (AFolder.empty())
        return String(AName);
    String result(AFolder);
    if (result.back() != u'/')
        result += u'/';
    return result + String(AName);
}

bool IsPlainFileName(std::u16string_view AName)
{
    if (AName.empty() || AName == u"." || AName == u"..")
        return false;
    // The length 3 is given explicitly because the set includes a NUL character, at which a plain
    // literal would end and leave only the two slashes.
    return AName.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

// Returns the name as it is spelled on disk, or an empty string when the name is not plain or no
// regular file matches. An exact match wins; only then is the folder searched without regard to
// case.
String FindFileInFolder(std::u16string_view AFolder, std::u16string_view AFileName)
{
    if (!IsPlainFileName(AFileName))
        return {};
    const String folder = AFolder.empty() ? String(u".") : String(AFolder);
    TCVNFileStatus status;
    if (SysGetFileStatus(NativeName(JoinApplicationPath(folder, AFileName)), status) && status.Regular)
        return String(AFileName);
    String found;
    // Several entries can differ in case only; take the smallest name so that the choice is stable.
    SysListFolderStatus(
        NativeName(folder), [&](const std::string& AName) { return SameText(UTF8ToString(AName), AFileName); },
        [&](const std::string& AName, const TCVNFileStatus& AStatus) {
            const String name = UTF8ToString(AName);
            // The comparison is by character code, so with "Main.kxs" and "main.kxs" present a
            // search for "MAIN.kxs" gives "Main.kxs", whatever order the folder is listed in.
            if (AStatus.Regular && (found.empty() || name < found))
                found = name;
        });
    return found;
}

// When the status cannot be read the identity comes back untouched by Take, and callers test
// Exists before comparing it.
TCVNFileIdentity TCVNFileIdentity::Of(std::u16string_view AFileName)
{
    TCVNFileIdentity result;
    TCVNFileStatus status;
    if (!SysGetFileStatus(NativeName(AFileName), status))
        return result;
    result.Take(status);
    return result;
}

void TCVNFileIdentity::Take(const TCVNFileStatus& AStatus)
{
    Exists = true;
    ModificationTime = AStatus.ModifiedNanoseconds;
    Size = AStatus.Size;
    // A file put in place by ReplaceFileContent has another inode than the one it replaced, so the
    // swap shows even if time and size happen to agree.
    Inode = AStatus.Inode;
    Device = AStatus.Device;
}

// ---- TCVNApplicationFile ------------------------------------------------------------------------------------------

TCVNApplicationFile::TCVNApplicationFile(TCVNApplication* AApplication, std::u16string_view AName)
    : FApplication(AApplication), FName(AName)
{
}

TCVNApplicationFile::~TCVNApplicationFile() = default;

String TCVNApplicationFile::GetFileName()
{
    return FName + GetExtension();
}

String TCVNApplicationFile::FullFileName()
{
    // The spelling found on disk goes before the project's own, because on a case-sensitive file
    // system the latter may name no file at all.
    return JoinApplicationPath(FPath, FDiskFileName.empty() ? GetFileName() : FDiskFileName);
}

void TCVNApplicationFile::SetPath(std::u16string_view AValue)
{
    FPath = NormalizeApplicationPath(AValue);
}

void TCVNApplicationFile::SetName(std::u16string_view AValue)
{
    FName = AValue;
    // The remembered disk spelling belongs to the old name; kept, it would make FullFileName go on
    // pointing at the old file.
    FDiskFileName.clear();
}

// Never returns. The unit, line and column are passed through unchanged, so the error points at
// the place that refers to the file, not into the missing file.
void TCVNApplicationFile::RaiseFileNotFound(TCVNApplicationUnit* AUnit, int32_t ALine, int32_t AColumn)
{
    throw ECVNApplicationException(
        CVN_APPERR_FILE_NOT_FOUND,
        FormatMessageParams(u"Cannot find %s file %s in the current project directory or in the compiler search paths",
                            {GetFileTypeName(), GetFileName()}),
        AUnit, ALine, AColumn);
}

// ---- TCVNApplicationTextFile --------------------------------------------------------------------------------------

String TCVNApplicationTextFile::DecodeText(std::string_view ABytes, uint32_t ACodePage)
{
    // substr shortens itself at the end of the data, so input shorter than the mark simply
    // compares unequal.
    auto starts = [&](std::string_view AMark) { return ABytes.substr(0, AMark.size()) == AMark; };
    if (starts("\xEF\xBB\xBF"))
        return UTF8ToString(ABytes.substr(3));
    const bool little = starts("\xFF\xFE");
    if (little || starts("\xFE\xFF")) {
        const std::string_view body = ABytes.substr(2);
        String result;
        result.reserve(body.size() / 2 + 1);
        // Takes whole byte pairs only. The bytes 41 00 after a little-endian mark give 0x0041, as
        // do 00 41 after a big-endian one; surrogate pairs pass through as two units.
        for (size_t i = 0; i + 1 < body.size(); i += 2) {
            const auto b0 = static_cast<uint8_t>(body[i]);
            const auto b1 = static_cast<uint8_t>(body[i + 1]);
            result += static_cast<char16_t>(little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1));
        }
        if (body.size() % 2 != 0)
            result += u'\uFFFD'; // a dangling byte
        return result;
    }
    // Without a mark nothing is guessed: the bytes are read in the given code page, even if they
    // happen to be UTF-8.
    return TCVNCodePage::Find(ACodePage).ToString(ABytes);
}

// Always writes little-endian UTF-16 with its mark, so a file read in another encoding changes
// encoding when saved. Empty text still yields the two mark bytes, which ReadText accepts where it
// would reject a file of no bytes.
std::string TCVNApplicationTextFile::EncodeText(std::u16string_view AText)
{
    std::string result("\xFF\xFE", 2);
    result.reserve(2 + AText.size() * 2);
    for (char16_t c : AText) {
        result += static_cast<char>(c & 0xFF);
        result += static_cast<char>(c >> 8);
    }
    return result;
}

void TCVNApplicationTextFile::LoadFromStream(TCVNStream& AStream)
{
    SetTextValue(AStream.ReadString());
    ClearModified();
    // Marks the text as coming from a stream, which makes Open and CreateFile return at once
    // instead of looking at the disk.
    FIsVirtual = true;
}

void TCVNApplicationTextFile::SaveToStream(TCVNStream& AStream)
{
    AStream.WriteString(GetText());
}

void TCVNApplicationTextFile::Open(std::u16string_view APath, bool AReadOnly, TCVNApplicationUnit* AUnit,
                                   int32_t ALine, int32_t AColumn)
{
    if (FIsVirtual || FOnDisk)
        return;
    String path = NormalizeApplicationPath(APath);
    String diskName;
    // The application's search is used only when the caller gave no path and the application does
    // not report FromApplicationFile; otherwise an empty path counts as not found.
    if (path.empty() && FApplication != nullptr && !FApplication->FromApplicationFile())
        path = FApplication->FindPathForFile(GetFileName());
    if (!path.empty())
        diskName = FindFileInFolder(path, GetFileName());
    if (path.empty() || diskName.empty()) {
        // A newly created file may lack a disk copy until its first save, so it stays in memory
        // without an error.
        if (!FCreatedNew)
            RaiseFileNotFound(AUnit, ALine, AColumn);
        return;
    }
    FPath = path;
    // Only a differing spelling is kept; empty means the project's own name is right. This and
    // FPath must be set before the next line, since FullFileName builds on both.
    FDiskFileName = diskName == GetFileName() ? String() : diskName;
    FReadOnly = AReadOnly || !SysMayWriteFile(NativeName(FullFileName()));
    ReadText();
}

namespace {

// Reads what is left of the open file into ABytes: 0, or the error.
int ReadRest(TCVNFileHandle AHandle, std::string& ABytes, size_t ALimit = SIZE_MAX)
{
    char buffer[65536];
    while (ABytes.size() < ALimit) {
        // Asks for no more than the limit leaves: with a limit of 11 and 10 bytes read, the next
        // request is for 1 byte.
        const int64_t count = SysRead(AHandle, buffer, std::min(sizeof buffer, ALimit - ABytes.size()));
        if (count < 0) {
            // A read interrupted by a signal has not failed and is simply repeated.
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            break;
        ABytes.append(buffer, static_cast<size_t>(count));
    }
    return 0;
}

} // namespace

// Replaces the text with the file's content, discarding unsaved edits. Any failure raises before
// the text is touched, so the previous text survives it.
void TCVNApplicationTextFile::ReadText()
{
    const String fileName = FullFileName();
    const TCVNFileHandle handle = SysOpenFile(NativeName(fileName), ofReadOnly);
    if (handle < 0)
        RaiseFileError(CVN_APPERR_READ, ReadErrorText, this, OSErrorText(errno));
    std::string bytes;
    int error = 0;
    TCVNFileStatus status;
    if (!SysGetHandleStatus(handle, status))
        error = errno;
    else if (!status.Regular)
        error = EISDIR;
    else
        error = ReadRest(handle, bytes);
    // Closed before any error is raised, as the exception would otherwise leave the handle open.
    SysCloseFile(handle);
    if (error != 0)
        RaiseFileError(CVN_APPERR_READ, ReadErrorText, this, OSErrorText(error));
    if (bytes.empty())
        RaiseFileError(CVN_APPERR_READ, ReadErrorText, this, u"File is empty");
    const uint32_t codePage = FApplication != nullptr ? FApplication->AnsiCodePage() : 1252;
    SetTextValue(DecodeText(bytes, codePage));
    // Must follow SetTextValue, which marks designer text as modified even when it was only
    // loaded.
    ClearModified();
    FOnDisk = true;
    // The identity of what was read: taken from the open descriptor, so a replacement after the read shows.
    FIdentity.Take(status);
}

// Returns 0 or the system's error number. The target keeps its old content until the final rename,
// so a failed write leaves it whole.
int ReplaceFileContent(std::u16string_view AFileName, const void* AData, size_t ASize)
{
    const std::string target = NativeName(AFileName);
    // The temporary file lies beside the target because a rename cannot cross file systems.
    std::string temporary = target + ".XXXXXX";
    const TCVNFileHandle handle = SysMakeTempFile(temporary);
    if (handle < 0)
        return errno;
    // The replacement keeps the permissions of the file it replaces; a new file gets the usual ones.
    TCVNFileStatus old;
    const uint32_t permissions = SysGetFileStatus(target, old) ? old.Permissions : SysNewFilePermissions(0666);
    const auto* data = static_cast<const char*>(AData);
    int error = 0;
    if (SysSetHandlePermissions(handle, permissions) != 0)
        error = errno;
    size_t done = 0;
    while (error == 0 && done < ASize) {
        const int64_t count = SysWrite(handle, data + done, ASize - done);
        if (count < 0) {
            // An interrupted write leaves error at 0, so the loop tries the same bytes again; any
            // other error ends it. Short writes are covered by advancing done by the count
            // actually written.
            if (errno != EINTR)
                error = errno;
            continue;
        }
        done += static_cast<size_t>(count);
    }
    // The data is forced to disk before the rename, so that a crash does not leave the target's
    // name on content that was never stored.
    if (error == 0 && SysSync(handle) != 0)
        error = errno;
    // Closing happens even after an error, and a failure here counts only if there was none
    // before, which keeps the first cause.
    if (SysCloseFile(handle) != 0 && error == 0)
        error = errno;
    if (error == 0 && SysRenameFile(temporary, target) != 0)
        error = errno;
    if (error != 0)
        SysDeleteFile(temporary);
    return error;
}

// Answers false for a file that cannot be opened or read as well as for different content. The
// size is compared first, so a file of another length is not read.
bool FileHasContent(std::u16string_view AFileName, const void* AData, size_t ASize)
{
    const TCVNFileHandle handle = SysOpenFile(NativeName(AFileName), ofReadOnly);
    if (handle < 0)
        return false;
    TCVNFileStatus status;
    bool same = SysGetHandleStatus(handle, status) && status.Regular && static_cast<uint64_t>(status.Size) == ASize;
    std::string bytes;
    // One byte past the expected size shows a file that grew since its status was read.
    same = same && ReadRest(handle, bytes, ASize + 1) == 0 && bytes.size() == ASize &&
           std::memcmp(bytes.data(), AData, ASize) == 0;
    SysCloseFile(handle);
    return same;
}

void TCVNApplicationTextFile::WriteText()
{
    const String fileName = FullFileName();
    if (FReadOnly)
        RaiseFileError(CVN_APPERR_WRITE, WriteErrorText, this, u"The file is read-only");
    const std::string bytes = EncodeText(GetText());
    if (const int error = ReplaceFileContent(fileName, bytes.data(), bytes.size()); error != 0)
        RaiseFileError(CVN_APPERR_WRITE, WriteErrorText, this, OSErrorText(error));
    ClearModified();
    FOnDisk = true;
    // Taken anew after the rename; with the old identity HasChanged would report our own save as
    // an outside change.
    FIdentity = TCVNFileIdentity::Of(fileName);
}

// Despite its name it puts nothing on disk: it sets the path, clears the read-only flag and checks
// that the folder exists. WriteText makes the file later.
void TCVNApplicationTextFile::CreateFile(std::u16string_view APath)
{
    if (FIsVirtual || FOnDisk)
        return;
    SetPath(APath);
    FReadOnly = false;
    if (FPath.empty())
        RaiseFileError(CVN_APPERR_CREATE, CreateErrorText, this, u"No folder given");
    if (!DirExists(FPath))
        RaiseFileError(CVN_APPERR_CREATE, CreateErrorText, this, OSErrorText(ENOENT));
}

// A true answer also stores the new identity, so each change is reported once and a later Refresh
// no longer sees it. A file that has vanished counts as unchanged.
bool TCVNApplicationTextFile::HasChanged()
{
    if (!FOnDisk)
        return false;
    const TCVNFileIdentity now = TCVNFileIdentity::Of(FullFileName());
    if (!now.Exists || now == FIdentity)
        return false;
    FIdentity = now;
    return true;
}

bool TCVNApplicationTextFile::Refresh()
{
    if (!FOnDisk)
        return false;
    const TCVNFileIdentity now = TCVNFileIdentity::Of(FullFileName());
    // A missing file keeps its loaded text instead of raising an error.
    if (!now.Exists || now == FIdentity)
        return false;
    ReadText();
    return true;
}

void TCVNApplicationTextFile::Save(std::u16string_view APath, std::u16string_view AName)
{
    const String path = NormalizeApplicationPath(APath);
    // Linux names are case-sensitive: another case is another file.
    const bool newName = !AName.empty() && AName != FName;
    const bool newPath = !path.empty() && path != FPath;
    // An unmodified file is skipped unless it moves, is renamed or was never saved.
    if (!GetModified() && !newName && !newPath && !FCreatedNew)
        return;
    if (newName || newPath) {
        // Close clears FOnDisk but keeps the text. Without it CreateFile would return early and
        // neither check the new folder nor lift the read-only flag of the old file.
        Close();
        FIsVirtual = false;
        if (newName)
            SetName(AName);
        if (newPath)
            FPath = path;
        FDiskFileName.clear();
    }
    // For a file already on disk under the same name and path this does nothing, so its read-only
    // flag stays and WriteText refuses to write.
    CreateFile(FPath);
    FCreatedNew = false;
    FIsVirtual = false;
    WriteText();
}

void TCVNApplicationTextFile::Close()
{
    FOnDisk = false;
    ClearModified();
}

// ---- TCVNApplicationSourceFile ------------------------------------------------------------------------------------

TCVNApplicationSourceFile::TCVNApplicationSourceFile(TCVNApplication* AApplication, std::u16string_view AName)
    : TCVNApplicationTextFile(AApplication, AName)
{
}

TCVNApplicationSourceFile::~TCVNApplicationSourceFile() = default;

// The text methods below use FSource without a null check, so this has to run before any of them,
// including a load through Open.
void TCVNApplicationSourceFile::InitSource()
{
    FSource = CreateSource();
    FSource->Reset();
}

std::unique_ptr<TCVNSource> TCVNApplicationSourceFile::CreateSource()
{
    return std::make_unique<TCVNSource>(this);
}

String TCVNApplicationSourceFile::GetText()
{
    return FSource->GetText();
}

void TCVNApplicationSourceFile::SetTextValue(std::u16string_view AValue)
{
    FSource->SetText(AValue);
}

bool TCVNApplicationSourceFile::GetModified()
{
    return FSource->Modified();
}

void TCVNApplicationSourceFile::ClearModified()
{
    FSource->ClearModified();
}

int32_t TCVNApplicationSourceFile::GetSourceTabSize() const
{
    return FApplication != nullptr ? FApplication->TabSize() : 3;
}

void TCVNApplicationSourceFile::SourceChanged(TCVNSourceRange*) {}

// ---- Designer source files ----------------------------------------------------------------------------------------

void TCVNApplicationDesignerSourceFile::SetTextValue(std::u16string_view AValue)
{
    FText = AValue;
    SetModified();
}

void TCVNApplicationDesignerSourceFile::SetModified()
{
    FModified = true;
    // Reached from SetTextValue too, so loading a designer file clears the application's emitted
    // state just as an edit does.
    if (FApplication != nullptr)
        FApplication->ClearEmitted();
}

void TCVNApplicationDesignerSourceFile::Close()
{
    FOnDisk = false;
    FModified = false;
}

// Reads only the start of the JSON object, so the wanted properties must come first and in this
// order. From {"ClassName":"TForm","Name":"MainForm"}, asking for ClassName alone gives "TForm";
// with Name as the second it gives "MainForm".
String TCVNApplicationDesignerSourceFile::ReadLeadingProperty(std::u16string_view AFirst, std::u16string_view ASecond,
                                                              std::u16string_view AError)
{
    try {
        TCVNJSONReader reader(dtfRaw);
        reader.Initialize(FText);
        reader.BeginObject();
        reader.ReadPropertyName(AFirst);
        String value = reader.ReadString();
        if (!ASecond.empty()) {
            reader.ErrorIfNotMoreProperties();
            reader.ReadPropertyName(ASecond);
            value = reader.ReadString();
        }
        return value;
    } catch (const Exception&) {
        // Whatever the reader objected to, the caller sees one error naming the file's type and
        // name, without a position.
        throw ECVNApplicationException(CVN_APPERR_OTHER, FormatMessageParams(AError, {FileTypeName(), FName}));
    }
}

String TCVNApplicationDesignerFile::GetDesignerInstanceAncestorClassName()
{
    return ReadLeadingProperty(u"ClassName", {},
                               u"Error retrieving the designer instance class name from the %s %s");
}

String TCVNApplicationDesignerFile::GetDesignerInstanceName()
{
    return ReadLeadingProperty(u"ClassName", u"Name", u"Error retrieving the designer instance name from the %s %s");
}

// Writes ClassName before Name, the order GetDesignerInstanceName relies on. Going through
// SetTextValue leaves the file marked as modified.
void TCVNApplicationDesignerFile::InitDesigner(std::u16string_view AAncestorClassName,
                                               std::u16string_view AInstanceName)
{
    TCVNJSONWriter writer(dtfRaw, 3, false);
    writer.BeginObject();
    writer.StringProperty(u"ClassName", AAncestorClassName);
    writer.StringProperty(u"Name", AInstanceName);
    writer.EndObject();
    SetTextValue(writer.Output());
}

std::unique_ptr<TCVNApplicationDesignerFile> TCVNApplicationDesignerFile::CreateOfType(
    TCVNApplicationFileType AFileType, TCVNApplication* AApplication, std::u16string_view AName)
{
    switch (AFileType) {
    case aftForm:
        return std::make_unique<TCVNApplicationForm>(AApplication, AName);
    case aftDatabase:
        return std::make_unique<TCVNApplicationDatabase>(AApplication, AName);
    case aftRequestHandler:
        return std::make_unique<TCVNApplicationRequestHandler>(AApplication, AName);
    default:
        // File types without a designer give nullptr, which the caller has to expect.
        return nullptr;
    }
}

String TCVNApplicationInterface::GetControlClassName()
{
    // Works only while ControlClassName is the first property of the interface's text.
    return ReadLeadingProperty(u"ControlClassName", {},
                               u"Error retrieving the interface control class name from the %s %s");
}

