// The administration operations on files and folders under the server's roots (uploads in chunks, ZIP resources,
// downloads as one ZIP archive, renames, removals, listings) and the server status.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "foundation/cvncrypto.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnos.h"
#include "foundation/cvnosfile.h"
#include "foundation/cvnstream.h"
#include "platform/zip.h"
#include "webserver/cvnadmin.h"
#include "webserver/cvnwebserver.h"

namespace {

// A link is neither a file nor a folder here.
bool IsRegularFile(std::u16string_view AName)
{
    return GetEntryKind(AName) == ekFile;
}

bool IsFolder(std::u16string_view AName)
{
    return GetEntryKind(AName) == ekFolder;
}

// A virtual name with "\" taken as "/" and the blanks around it trimmed.
String NormalizedName(std::u16string_view AName)
{
    return ReplaceAll(TrimText(AName), u"\\", u"/");
}

// ---- Local names ----------------------------------------------------------------------------------------------------

struct TLocalName {
    String Local; // the absolute path
    String Root;  // the absolute folder of its root
    bool IsRoot() const { return Local == Root; }
};

[[noreturn]] void RaiseInvalidPath(std::u16string_view AName)
{
    throw Exception(u"Invalid path %s specified", {String(AName)});
}

// What an operation does with the name: reads it, or changes the tree there (writes, renames, removes, creates).
enum TLocalNameUse { luRead, luChange };

// The local name of a virtual name through the component's mapping (canonical, case-sensitive, confined to the root).
// Beyond the mapping, a file operation never goes through a symbolic link below the root (a link that leads nowhere
// would otherwise let a new file appear outside), and never touches the server's own files: the server database, its
// transaction log and the INI file hold password hashes and the server's configuration. Nor does a change touch the
// log files the server has open, or a folder that holds one: the audit trail of the running server is not erased or
// replaced through the interface it records.
TLocalName LocalFileName(TCVNAdministrationCall& ACall, std::u16string_view AName, TLocalNameUse AUse = luRead)
{
    if (AName.find(u'\0') != std::u16string_view::npos)
        RaiseInvalidPath(String(AName.substr(0, AName.find(u'\0'))));
    TCVNWebServer& server = ACall.WebServer();
    TLocalName result;
    result.Local = server.GetLocalFileName(AName, plRefuse);
    String name = NormalizedName(AName);
    if (!name.empty() && name.front() == u'/')
        name.erase(0, 1);
    result.Root = server.GetLocalPath(name.substr(0, name.find(u'/')));
    TCVNWebServerFilePaths paths;
    server.GetFilePaths(paths);
    const std::string canonical = CanonicalLocalPath(StringToUTF8(result.Local));
    for (const std::string& file : paths.PrivateFiles)
        if (canonical == file)
            RaiseInvalidPath(AName);
    if (AUse == luChange)
        for (const std::string& file : server.OpenLogFiles())
            if (file == canonical || (file.size() > canonical.size() && file.compare(0, canonical.size(), canonical) == 0 &&
                                      (canonical == "/" || file[canonical.size()] == '/')))
                RaiseInvalidPath(AName);
    return result;
}

// The virtual name of ANewName beside AName in the same folder.
String SiblingName(std::u16string_view AName, std::u16string_view ANewName)
{
    String name = NormalizedName(AName);
    while (name.size() > 1 && name.back() == u'/')
        name.pop_back();
    const size_t slash = name.rfind(u'/');
    return (slash == String::npos ? String() : name.substr(0, slash)) + u"/" + String(ANewName);
}

// A new name is one name within the same folder.
void CheckNewName(std::u16string_view ANewName)
{
    TCVNWebServerSession::CheckNoPath(ANewName);
    if (ANewName.find(u'\\') != std::u16string_view::npos)
        throw Exception(String(u"The new name cannot contain a path"));
    const String trimmed = TrimText(ANewName);
    if (trimmed.empty() || trimmed == u"." || trimmed == u".." || ANewName.find(u'\0') != std::u16string_view::npos)
        throw Exception(u"The new name %s is not a valid name", {String(ANewName)});
}

// Creates every missing level of AFolder below its root; an existing level must be a folder.
void ForceFolders(const TLocalName& AFolder)
{
    if (IsFolder(AFolder.Local))
        return;
    if (AFolder.IsRoot()) {
        CreateDir(AFolder.Local);
        return;
    }
    String path = AFolder.Root == u"/" ? String() : AFolder.Root;
    const String rest = AFolder.Local.substr(path.size() + 1);
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t slash = std::min(rest.find(u'/', start), rest.size());
        path += u'/';
        path += rest.substr(start, slash - start);
        if (!IsFolder(path))
            CreateDir(path);
        start = slash + 1;
    }
}

TLocalName ParentFolder(const TLocalName& AName)
{
    TLocalName parent;
    parent.Root = AName.Root;
    parent.Local = AName.IsRoot() ? AName.Root : ExtractFileDir(AName.Local);
    return parent;
}

// ---- Uploads --------------------------------------------------------------------------------------------------------

// The announced size and the chunk's place in it: 0 <= Offset <= Size, Offset + chunk <= Size, and Size within the
// component's limit for uploads.
void CheckChunk(TCVNAdministrationCall& ACall, int64_t ASize, int64_t AOffset, size_t AChunkSize)
{
    const int64_t limit = ACall.WebServer().MaxUploadFileSize();
    if (ASize < 0 || ASize > limit)
        throw Exception(u"The size %s is not between 0 and the largest upload of %s bytes",
                        {IntToStr(ASize), IntToStr(limit)});
    if (AOffset < 0 || AOffset > ASize || static_cast<uint64_t>(ASize - AOffset) < AChunkSize)
        throw Exception(u"A chunk of %s bytes at the offset %s does not fit in the size %s",
                        {IntToStr(static_cast<int64_t>(AChunkSize)), IntToStr(AOffset), IntToStr(ASize)});
}

// Writes the chunk into the session's open upload at AOffset, which may not lie beyond the bytes written so far (a
// gap would leave bytes in the file that were never sent). Answers whether the file is now complete; its tail beyond
// ASize (left from an earlier attempt) is then cut off.
bool WriteChunk(TCVNWebServerSession& ASession, int64_t AOffset, std::string_view AChunk, int64_t ASize)
{
    TCVNFileStream& stream = *ASession.UploadFileStream();
    const int64_t written = stream.GetSize();
    if (AOffset > written)
        throw Exception(u"The offset %s lies beyond the %s bytes uploaded so far",
                        {IntToStr(AOffset), IntToStr(written)});
    stream.Seek(AOffset, orBeginning);
    stream.WriteBuffer(AChunk.data(), static_cast<int64_t>(AChunk.size()));
    const int64_t end = AOffset + static_cast<int64_t>(AChunk.size());
    if (end == ASize && stream.GetSize() > ASize)
        stream.SetSize(ASize);
    return stream.GetSize() == ASize;
}

// The temporary files of resource uploads: "cvn<hex>.tmp" directly in the temporary folder.
bool IsResourceUploadFile(std::u16string_view AFileName)
{
    const String folder = GetTempDirectoryName();
    if (!AFileName.starts_with(folder))
        return false;
    const std::u16string_view name = AFileName.substr(folder.size());
    if (name.size() < 8 || name.size() > 11 || name.substr(0, 3) != u"cvn" || name.substr(name.size() - 4) != u".tmp")
        return false;
    return std::all_of(name.begin() + 3, name.end() - 4,
                       [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); });
}

void UploadFileOperation(TCVNAdministrationCall& ACall)
{
    const String& name = ACall.GetString(u"Name");
    try {
        const int64_t size = ACall.GetInteger(u"Size");
        const int64_t offset = ACall.GetInteger(u"Offset");
        CheckChunk(ACall, size, offset, ACall.Data().size());
        const TLocalName local = LocalFileName(ACall, name, luChange);
        if (local.IsRoot())
            RaiseInvalidPath(name);
        const TLocalName folder = ParentFolder(local);
        if (!IsFolder(folder.Local)) {
            ACall.CheckPrivilege(u"CreateFolder");
            ForceFolders(folder);
        }
        TCVNWebServerSession& session = ACall.Session();
        const bool open = session.UploadFileStream() != nullptr && session.UploadFileName() == local.Local;
        if (!open && offset != 0)
            throw Exception(u"The offset %s lies beyond the %s bytes uploaded so far", {IntToStr(offset), u"0"});
        session.OpenUploadFile(local.Local);
        if (WriteChunk(session, offset, ACall.Data(), size)) {
            session.UploadFileStream()->SetLastWriteTime(ACall.GetDateTime(u"LastModified"));
            session.FinishUploadFile();
        }
    } catch (const std::exception& e) {
        throw Exception(u"Error uploading the %s file (%s)", {name, ExceptionMessage(e)});
    }
}

// Unpacks the archive: every entry is checked before anything is written (its name a virtual name with its root,
// without ".." and not absolute; no symbolic links; the entry count and the total of the uncompressed sizes within the
// component's limits), then each is written in archive order with the entry's time. The data written are counted
// too, so an archive whose entries hold more than they declare stops at the limit.
void UnpackResource(TCVNAdministrationCall& ACall, std::u16string_view AArchive)
{
    TCVNWebServer& server = ACall.WebServer();
    const int64_t maxSize = server.MaxResourceSize();
    const int64_t maxEntries = server.MaxResourceEntries();
    TZipFile archive;
    archive.Open(AArchive, zmRead);
    const int64_t count = archive.Count();
    if (count > maxEntries)
        throw Exception(u"The archive holds more than %s entries", {IntToStr(maxEntries)});
    struct TPlanned {
        int64_t Index;
        TZipEntry Entry;
        TLocalName Local;
    };
    std::vector<TPlanned> planned;
    int64_t declared = 0;
    for (int64_t i = 0; i < count; ++i) {
        TZipEntry entry = archive.Entry(i);
        const String name = ReplaceAll(entry.Name, u"\\", u"/");
        // Not absolute: no leading "/" and no drive letter.
        bool valid = !name.empty() && name.front() != u'/' && !(name.size() >= 2 && name[1] == u':');
        for (size_t start = 0; valid && start <= name.size();) {
            const size_t slash = std::min(name.find(u'/', start), name.size());
            if (name.substr(start, slash - start) == u"..")
                valid = false;
            start = slash + 1;
        }
        if (!valid)
            throw Exception(u"The archive entry %s has an invalid name", {entry.Name});
        if (entry.SymbolicLink)
            throw Exception(u"The archive entry %s is a symbolic link", {entry.Name});
        if (entry.Size > maxSize - declared)
            throw Exception(u"The archive unpacks to more than %s bytes", {IntToStr(maxSize)});
        declared += entry.Size;
        TLocalName local = LocalFileName(ACall, u"/" + name, entry.Directory ? luRead : luChange);
        if (local.IsRoot() && !entry.Directory)
            throw Exception(u"The archive entry %s has an invalid name", {entry.Name});
        planned.push_back({i, std::move(entry), std::move(local)});
    }
    int64_t written = 0;
    for (const TPlanned& item : planned) {
        if (item.Entry.Directory) {
            ForceFolders(item.Local);
            continue;
        }
        const TLocalName folder = ParentFolder(item.Local);
        if (!IsFolder(folder.Local))
            ForceFolders(folder);
        // Written under a hidden name beside its file and put in its place once complete: an entry that is refused
        // (one that holds more data than it declares) leaves nothing behind, and a file it would replace stays.
        const String partial = folder.Local + u"/.cvn" + GenerateRandom(8) + u".part";
        try {
            {
                TCVNFileStream file(partial, fmCreate);
                written += archive.Read(item.Index, file, std::min(item.Entry.Size, maxSize - written));
                file.SetLastWriteTime(item.Entry.ModifiedTime);
            }
            if (SysRenameFile(StringToUTF8(partial), StringToUTF8(item.Local.Local)) != 0)
                RaiseLastOSError();
        } catch (...) {
            if (FileExists(partial))
                DeleteFile(partial);
            throw;
        }
    }
    archive.Close();
}

void UploadResourceOperation(TCVNAdministrationCall& ACall)
{
    const String& name = ACall.GetString(u"Name");
    try {
        const int64_t size = ACall.GetInteger(u"Size");
        const int64_t offset = ACall.GetInteger(u"Offset");
        CheckChunk(ACall, size, offset, ACall.Data().size());
        const TLocalName folder = LocalFileName(ACall, name);
        ForceFolders(folder);
        TCVNWebServerSession& session = ACall.Session();
        if (offset == 0) {
            const String temporary = GetTempFileName(u"");
            try {
                session.OpenUploadFile(temporary);
            } catch (...) {
                DeleteFile(temporary);
                throw;
            }
        } else if (session.UploadFileStream() == nullptr || !IsResourceUploadFile(session.UploadFileName())) {
            throw Exception(String(u"No resource upload is in progress for this session"));
        }
        if (!WriteChunk(session, offset, ACall.Data(), size))
            return;
        const String archive = session.UploadFileName();
        session.FinishUploadFile();
        try {
            UnpackResource(ACall, archive);
        } catch (...) {
            DeleteFile(archive);
            throw;
        }
        DeleteFile(archive);
    } catch (const std::exception& e) {
        throw Exception(u"Error uploading the %s file (%s)", {name, ExceptionMessage(e)});
    }
}

// ---- Downloads ------------------------------------------------------------------------------------------------------

void DownloadFilesOperation(TCVNAdministrationCall& ACall)
{
    // The archive is written in a private folder of its own (mode 0700), so no other user of the machine can read
    // the files while it exists; folder and archive go when the call ends.
    std::string pattern = StringToUTF8(GetTempDirectoryName()) + "cvnzipXXXXXX";
    if (!SysMakeTempFolder(pattern))
        RaiseLastOSError();
    const String folder = UTF8ToString(pattern);
    const String archiveName = folder + u"/cvnsrvrfiles.zip";
    ACall.SetAnswerFile(archiveName, u"application/x-zip-compressed", u"attachment; filename=\"cvnsrvrfiles.zip\"",
                        [folder, archiveName] {
                            if (FileExists(archiveName))
                                DeleteFile(archiveName);
                            RemoveDir(folder);
                        });
    TZipFile archive;
    archive.Open(archiveName, zmWrite);
    for (const String& name : ACall.GetStrings(u"Files")) {
        const TLocalName local = LocalFileName(ACall, name);
        if (!IsRegularFile(local.Local))
            throw Exception(u"The %s file does not exist", {name});
        String entry = NormalizedName(name);
        if (!entry.empty() && entry.front() == u'/')
            entry.erase(0, 1);
        archive.AddFile(entry, local.Local);
    }
    archive.Close();
}

// ---- Files and folders ----------------------------------------------------------------------------------------------

void RenameFileOperation(TCVNAdministrationCall& ACall)
{
    const String& name = ACall.GetString(u"Name");
    const String& newName = ACall.GetString(u"NewName");
    try {
        CheckNewName(newName);
        const TLocalName local = LocalFileName(ACall, name, luChange);
        if (!IsRegularFile(local.Local))
            throw Exception(u"The %s file does not exist", {name});
        const TLocalName target = LocalFileName(ACall, SiblingName(name, newName), luChange);
        RenameFile(local.Local, target.Local);
    } catch (const std::exception& e) {
        throw Exception(u"Error renaming the %s file to %s (%s)", {name, newName, ExceptionMessage(e)});
    }
}

void RemoveFileOperation(TCVNAdministrationCall& ACall)
{
    const String& name = ACall.GetString(u"Name");
    try {
        const TLocalName local = LocalFileName(ACall, name, luChange);
        if (!IsRegularFile(local.Local))
            throw Exception(u"The %s file does not exist", {name});
        DeleteFile(local.Local);
    } catch (const std::exception& e) {
        throw Exception(u"Error removing the %s file (%s)", {name, ExceptionMessage(e)});
    }
}

void CreateFolderOperation(TCVNAdministrationCall& ACall)
{
    const String& name = ACall.GetString(u"Name");
    try {
        ForceFolders(LocalFileName(ACall, name)); // making folders erases nothing
    } catch (const std::exception& e) {
        throw Exception(u"Error creating the %s folder (%s)", {name, ExceptionMessage(e)});
    }
}

void RenameFolderOperation(TCVNAdministrationCall& ACall)
{
    const String& name = ACall.GetString(u"Name");
    const String& newName = ACall.GetString(u"NewName");
    try {
        CheckNewName(newName);
        const TLocalName local = LocalFileName(ACall, name, luChange);
        // A root is the server's folder, not one of the folders inside it.
        if (local.IsRoot())
            RaiseInvalidPath(name);
        if (!IsFolder(local.Local))
            throw Exception(u"The %s folder does not exist", {name});
        const TLocalName target = LocalFileName(ACall, SiblingName(name, newName), luChange);
        RenameFile(local.Local, target.Local);
    } catch (const std::exception& e) {
        throw Exception(u"Error renaming the %s folder to %s (%s)", {name, newName, ExceptionMessage(e)});
    }
}

void RemoveFolderOperation(TCVNAdministrationCall& ACall)
{
    const String& name = ACall.GetString(u"Name");
    try {
        const TLocalName local = LocalFileName(ACall, name, luChange);
        if (local.IsRoot())
            RaiseInvalidPath(name);
        if (!IsFolder(local.Local))
            throw Exception(u"The %s folder does not exist", {name});
        RemoveDir(local.Local);
    } catch (const std::exception& e) {
        throw Exception(u"Error removing the %s folder (%s)", {name, ExceptionMessage(e)});
    }
}

void FileModifiedOperation(TCVNAdministrationCall& ACall)
{
    const TLocalName local = LocalFileName(ACall, ACall.GetString(u"Name"));
    bool modified = true;
    if (IsRegularFile(local.Local))
        modified = GetFileSize(local.Local) != ACall.GetInteger(u"Size") ||
                   GetFileModificationTime(local.Local) != ACall.GetDateTime(u"LastModified");
    ACall.Answer().BooleanProperty(u"Modified", modified);
}

// ---- Listings -------------------------------------------------------------------------------------------------------

// "*" stands for any run of characters and "?" for any one; everything else matches itself, letter case included
// (file names on this system are case-sensitive). "*.*" matches every name, as clients written for other systems
// expect.
bool MatchesMask(std::u16string_view AName, std::u16string_view AMask)
{
    if (AMask == u"*.*")
        return true;
    size_t name = 0;
    size_t mask = 0;
    size_t starMask = String::npos;
    size_t starName = 0;
    while (name < AName.size()) {
        if (mask < AMask.size() && (AMask[mask] == u'?' || AMask[mask] == AName[name])) {
            ++name;
            ++mask;
        } else if (mask < AMask.size() && AMask[mask] == u'*') {
            starMask = mask++;
            starName = name;
        } else if (starMask != String::npos) {
            mask = starMask + 1;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (mask < AMask.size() && AMask[mask] == u'*')
        ++mask;
    return mask == AMask.size();
}

// The entries of one folder that match the mask, in the order the file system gives them: files with their size and
// time, folders with their own listing. Symbolic links are neither listed nor followed, and other kinds of entries
// (devices, pipes, sockets) are left out. Each folder is read whole before any subfolder is opened, so the number of
// open folders does not grow with the depth of the tree; the folders being listed are kept in a list of their own
// rather than on the stack, so neither does the stack.
void WriteListing(TCVNJSONWriter& AWriter, const String& AFolder, std::u16string_view AMask)
{
    struct TLevel {
        String Folder;
        std::vector<String> Names;
        size_t Next = 0;
        bool First = true;
    };
    std::vector<TLevel> levels;
    const auto enter = [&](const String& AFolderName) {
        TLevel level;
        level.Folder = AFolderName;
        SysListFolder(StringToUTF8(AFolderName), [&level](const std::string& AName) {
            level.Names.push_back(UTF8ToString(AName));
            return true;
        });
        levels.push_back(std::move(level));
        AWriter.BeginArray();
    };
    enter(AFolder);
    while (!levels.empty()) {
        TLevel& level = levels.back();
        if (level.Next == level.Names.size()) {
            AWriter.EndArray();
            levels.pop_back();
            if (!levels.empty())
                AWriter.EndObject(); // the folder's own entry
            continue;
        }
        const String name = level.Names[level.Next++];
        if (!MatchesMask(name, AMask))
            continue;
        const String path = level.Folder + u"/" + name;
        const TCVNEntryInfo info = GetEntryInfo(path);
        if (info.Kind != ekFile && info.Kind != ekFolder)
            continue;
        if (!level.First)
            AWriter.Separator();
        level.First = false;
        AWriter.BeginObject();
        AWriter.StringProperty(u"Name", name);
        if (info.Kind == ekFolder) {
            AWriter.ArrayProperty(u"Files");
            enter(path); // its entry ends when its listing does
        } else {
            AWriter.IntegerProperty(u"Size", info.Size);
            AWriter.DateTimeProperty(u"LastModified", info.Modified);
            AWriter.EndObject();
        }
    }
}

void GetFilesOperation(TCVNAdministrationCall& ACall)
{
    const String& name = ACall.GetString(u"Name");
    // The last component is the mask, the rest the folder.
    const String normalized = NormalizedName(name);
    const size_t slash = normalized.rfind(u'/');
    const String mask = slash == String::npos ? String() : normalized.substr(slash + 1);
    if (mask.empty() || mask == u"." || mask == u"..")
        RaiseInvalidPath(name);
    const TLocalName folder = LocalFileName(ACall, normalized.substr(0, slash));
    String root = normalized.substr(0, slash);
    if (!root.empty() && root.front() == u'/')
        root.erase(0, 1);
    root = root.substr(0, root.find(u'/'));
    TCVNJSONWriter& answer = ACall.Answer();
    answer.StringProperty(u"Name", root);
    answer.ArrayProperty(u"Files");
    if (IsFolder(folder.Local)) {
        WriteListing(answer, folder.Local, mask);
    } else {
        answer.BeginArray();
        answer.EndArray();
    }
}

// ---- Status ---------------------------------------------------------------------------------------------------------

void WriteSocketStatistics(TCVNJSONWriter& AWriter, std::u16string_view AName,
                           const TCVNHTTPServerSocketStatistics& AStatistics)
{
    AWriter.ObjectProperty(AName);
    AWriter.BeginObject();
    AWriter.IntegerProperty(u"NumConnections", AStatistics.NumConnections);
    AWriter.IntegerProperty(u"RequestsPerSecond", AStatistics.RequestsPerSecond);
    AWriter.IntegerProperty(u"ReadsPerSecond", AStatistics.ReadsPerSecond);
    AWriter.IntegerProperty(u"WritesPerSecond", AStatistics.WritesPerSecond);
    AWriter.EndObject();
}

void GetStatusOperation(TCVNAdministrationCall& ACall)
{
    TCVNWebServerStatistics statistics;
    ACall.WebServer().GetStatistics(statistics);
    TCVNJSONWriter& answer = ACall.Answer();
    answer.IntegerProperty(u"UpTime", statistics.HTTPStatistics.UpTime);
    answer.IntegerProperty(u"MemoryUsage", statistics.MemoryUsage);
    answer.IntegerProperty(u"NumSessions", statistics.NumSessions);
    WriteSocketStatistics(answer, u"HTTP", statistics.HTTPStatistics.Socket);
    WriteSocketStatistics(answer, u"HTTPS", statistics.HTTPStatistics.SecureSocket);
}

} // namespace

void RegisterAdministrationFileOperations(TCVNAdministrationTable& ATable)
{
    const TCVNAdministrationArgument name{u"Name"};
    const TCVNAdministrationArgument newName{u"NewName"};
    const TCVNAdministrationArgument size{u"Size", aatInteger};
    const TCVNAdministrationArgument lastModified{u"LastModified", aatDateTime};
    const TCVNAdministrationArgument offset{u"Offset", aatInteger};

    AddAdministrationOperation(ATable, u"filemodified", hmGet, u"UploadFiles", u"FileModified",
                               {name, size, lastModified}, FileModifiedOperation)
        .LogFailuresOnly = true;
    AddAdministrationOperation(ATable, u"uploadfile", hmPost, u"UploadFiles", u"UploadFile",
                               {name, size, lastModified, offset}, UploadFileOperation)
        .Body = abMultipart;
    TCVNAdministrationOperation& resource =
        AddAdministrationOperation(ATable, u"uploadresource", hmPost, u"UploadFiles", u"UploadResource",
                                   {name, size, offset}, UploadResourceOperation);
    resource.Body = abMultipart;
    resource.Privileges.emplace_back(u"CreateFolder");
    AddAdministrationOperation(ATable, u"downloadfiles", hmGet, u"DownloadFiles", u"DownloadFiles",
                               {{u"Files", aatStrings}}, DownloadFilesOperation);
    AddAdministrationOperation(ATable, u"renamefile", hmPost, u"RenameFile", u"RenameFile", {name, newName},
                               RenameFileOperation);
    AddAdministrationOperation(ATable, u"removefile", hmPost, u"RemoveFile", u"RemoveFile", {name},
                               RemoveFileOperation);
    AddAdministrationOperation(ATable, u"createfolder", hmPost, u"CreateFolder", u"CreateFolder", {name},
                               CreateFolderOperation);
    AddAdministrationOperation(ATable, u"renamefolder", hmPost, u"RenameFolder", u"RenameFolder", {name, newName},
                               RenameFolderOperation);
    AddAdministrationOperation(ATable, u"removefolder", hmPost, u"RemoveFolder", u"RemoveFolder", {name},
                               RemoveFolderOperation);
    AddAdministrationOperation(ATable, u"getfiles", hmGet, u"GetFiles", u"GetFiles", {name}, GetFilesOperation);
    AddAdministrationOperation(ATable, u"getstatus", hmGet, u"GetServerStatus", u"GetStatus", {}, GetStatusOperation)
        .LogFailuresOnly = true;
}
