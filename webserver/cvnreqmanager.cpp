// The request managers of server applications: the operations, the per-manager current directory and the lending
// of the request's objects to one run.
#include "webserver/cvnreqmanager.h"

#include <cerrno>

#include "foundation/cvnos.h"
#include "foundation/cvnosfile.h"
#include "net/cvnhttpcommon.h"
#include "vm/cvnexeccontext.h"

// ---- TCVNServerApplicationRequestManager ----------------------------------------------------------------------------

TCVNServerApplicationRequestManager::TCVNServerApplicationRequestManager(TCVNServerApplicationContext* AContext)
    : FContext(AContext), FCurrentDirectory(GetCurrentDirectoryName())
{
    // The directory is kept with a trailing slash so that ResolvePath can simply append a name:
    // "/srv/app" becomes "/srv/app/", "/" stays as it is, and an empty answer becomes "/".
    if (FCurrentDirectory.empty() || FCurrentDirectory.back() != u'/')
        FCurrentDirectory += u'/';
}

TCVNServerApplicationRequestManager::~TCVNServerApplicationRequestManager() = default;

// The base has no use for a request; TCVNWebServerRequestManager supplies the version that stores
// it and withdraws what was lent.
void TCVNServerApplicationRequestManager::SetRequest(TCVNWebServerRequest*) {}

void TCVNServerApplicationRequestManager::SetApplicationInfo(std::u16string_view ATitle, std::u16string_view AVersion)
{
    FApplicationTitle = String(ATitle);
    FApplicationVersion = String(AVersion);
}

void TCVNServerApplicationRequestManager::AddResource(std::u16string_view AClassName, std::u16string_view AJSON)
{
    // Names are not checked for duplicates. GetResource searches from the front, so the first
    // entry added under a name wins.
    FResources.emplace_back(String(AClassName), String(AJSON));
}

TCVNMethod TCVNServerApplicationRequestManager::OnError() const
{
    // While an execution context is set, the handler lives there and FOnError is not consulted.
    // SetOnError makes the same choice, so a value is read back from where it was written as long
    // as the context does not change.
    return FExecutionContext ? FExecutionContext->ExceptionHandler() : FOnError;
}

void TCVNServerApplicationRequestManager::SetOnError(const TCVNMethod& AValue)
{
    if (FExecutionContext)
        FExecutionContext->SetExceptionHandler(AValue);
    else
        FOnError = AValue;
}

String TCVNServerApplicationRequestManager::GetResource(std::u16string_view AResourceName) const
{
    for (const auto& [name, json] : FResources)
        if (SameText(name, AResourceName))
            return json;
    // An unknown name gives an empty string rather than an error, so a caller cannot tell it from
    // a resource stored with empty text.
    return {};
}

String TCVNServerApplicationRequestManager::EncodeURL(std::u16string_view AURL) const { return ::EncodeURL(AURL); }

String TCVNServerApplicationRequestManager::EncodeURLComponent(std::u16string_view AComponent) const
{
    return ::EncodeURLComponent(AComponent);
}

String TCVNServerApplicationRequestManager::DecodeURL(std::u16string_view AURL) const
{
    // The global function takes UTF-8, hence the conversion. The leading :: is needed because the
    // method's own name hides the global one and would be found instead.
    return ::DecodeURL(StringToUTF8(AURL));
}

String TCVNServerApplicationRequestManager::DecodeURLComponent(std::u16string_view AComponent) const
{
    return ::DecodeURLComponent(StringToUTF8(AComponent));
}

String TCVNServerApplicationRequestManager::GenerateRandom(int32_t ALength) const { return ::GenerateRandom(ALength); }

String TCVNServerApplicationRequestManager::ComputeHash(TCVNHashType AHashType, std::u16string_view AValue) const
{
    // The UTF-16LE bytes, two per character.
    TBytes bytes(AValue.size() * 2);
    // Low byte first, written out by hand so the hash does not depend on the machine's byte order:
    // 0x20AC gives AC 20. A character stored as a surrogate pair contributes four bytes.
    for (size_t i = 0; i < AValue.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(AValue[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(AValue[i] >> 8);
    }
    return ::ComputeHash(AHashType, bytes);
}

String TCVNServerApplicationRequestManager::EncryptStr(std::u16string_view AValue, std::u16string_view APassword,
                                                       TCVNEncryptionType AEncryptionType) const
{
    return EncryptString(AValue, APassword, AEncryptionType);
}

String TCVNServerApplicationRequestManager::DecryptStr(std::u16string_view AValue, std::u16string_view APassword,
                                                       TCVNEncryptionType AEncryptionType) const
{
    return DecryptString(AValue, APassword, AEncryptionType);
}

String TCVNServerApplicationRequestManager::ResolvePath(std::u16string_view AName) const
{
    // An absolute name passes unchanged; any other is appended, so "data/a.txt" under "/srv/app/"
    // gives "/srv/app/data/a.txt". An empty name gives the current directory itself. Neither ".."
    // nor existence is checked here.
    if (!AName.empty() && AName[0] == u'/')
        return String(AName);
    return FCurrentDirectory + String(AName);
}

String TCVNServerApplicationRequestManager::CurrentDirectory() const
{
    // As the process answers: without the trailing separator, except for the root.
    return FCurrentDirectory.size() > 1 ? FCurrentDirectory.substr(0, FCurrentDirectory.size() - 1) : FCurrentDirectory;
}

// Changes only this manager's field, not the directory of the process, which all threads share.
// The field is assigned last, so a missing path or a plain file raises and leaves the old
// directory in force.
void TCVNServerApplicationRequestManager::SetCurrentDirectory(std::u16string_view ADirectory)
{
    // A relative argument starts from the present directory. The result is never empty, since
    // FCurrentDirectory holds at least "/", so back() below has a character to read.
    String path = ResolvePath(ADirectory);
    TCVNFileStatus info;
    if (!SysGetFileStatus(StringToUTF8(path), info))
        RaiseLastOSError();
    if (!info.Folder) {
        // The status call succeeded and left no error of its own, so the code is set by hand for
        // RaiseLastOSError to report.
        errno = ENOTDIR;
        RaiseLastOSError();
    }
    // "." and ".." are left to the file system, which resolves them whenever the name is used.
    if (path.back() != u'/')
        path += u'/';
    FCurrentDirectory = std::move(path);
}

String TCVNServerApplicationRequestManager::TempDirectory() const { return GetTempDirectoryName(); }

bool TCVNServerApplicationRequestManager::DirectoryExists(std::u16string_view ADirectory) const
{
    // Here and in the file operations below the name is resolved first, because the system would
    // take a relative one from the process's directory instead of this manager's.
    return DirExists(ResolvePath(ADirectory));
}

void TCVNServerApplicationRequestManager::CreateDirectory(std::u16string_view ADirectory) const
{
    CreateDir(ResolvePath(ADirectory));
}

void TCVNServerApplicationRequestManager::RemoveDirectory(std::u16string_view ADirectory) const
{
    RemoveDir(ResolvePath(ADirectory));
}

String TCVNServerApplicationRequestManager::TempFileName(std::u16string_view ADirectory) const
{
    // An empty argument is passed on as empty, because ResolvePath would turn it into the current
    // directory and GetTempFileName could no longer tell that none was given.
    return GetTempFileName(ADirectory.empty() ? String() : ResolvePath(ADirectory));
}

bool TCVNServerApplicationRequestManager::FileExists(std::u16string_view AFileName) const
{
    return ::FileExists(ResolvePath(AFileName));
}

int64_t TCVNServerApplicationRequestManager::FileCreation(std::u16string_view AFileName) const
{
    return GetFileCreationTime(ResolvePath(AFileName));
}

int64_t TCVNServerApplicationRequestManager::FileModification(std::u16string_view AFileName) const
{
    return GetFileModificationTime(ResolvePath(AFileName));
}

int64_t TCVNServerApplicationRequestManager::FileSize(std::u16string_view AFileName) const
{
    return GetFileSize(ResolvePath(AFileName));
}

int32_t TCVNServerApplicationRequestManager::FileAttr(std::u16string_view AFileName) const
{
    return static_cast<int32_t>(GetFileAttributes(ResolvePath(AFileName)));
}

void TCVNServerApplicationRequestManager::FileRename(std::u16string_view AFileName,
                                                     std::u16string_view ANewFileName) const
{
    RenameFile(ResolvePath(AFileName), ResolvePath(ANewFileName));
}

void TCVNServerApplicationRequestManager::FileDelete(std::u16string_view AFileName) const
{
    DeleteFile(ResolvePath(AFileName));
}

// ---- Lending --------------------------------------------------------------------------------------------------------

namespace {

// Each thread has its own pair, so runs on different threads do not see each other's lending or
// manager. The pointers are borrowed: what they point to must outlive its activation.
thread_local TCVNLending* GCurrentLending = nullptr;
thread_local const TCVNServerApplicationRequestManager* GCurrentManager = nullptr;

} // namespace

TCVNManagerActivation::TCVNManagerActivation(const TCVNServerApplicationRequestManager& AManager)
    : FOuter(GCurrentManager)
{
    GCurrentManager = &AManager;
}

// Restores the outer manager instead of clearing it, so when a nested run ends, the enclosing one
// resolves paths against its own directory again. Activations must therefore end in reverse order,
// on the thread that began them.
TCVNManagerActivation::~TCVNManagerActivation() { GCurrentManager = FOuter; }

String ResolveRunPath(std::u16string_view AName)
{
    // With no manager active on this thread the name is returned as given, so a relative one is
    // left to the process's directory.
    return GCurrentManager ? GCurrentManager->ResolvePath(AName) : String(AName);
}

TCVNLending::~TCVNLending() { WithdrawAll(); }

void TCVNLending::Lend(TNativeObject* AObject)
{
    if (!AObject)
        return;
    // The list keeps the handle and not the pointer, so WithdrawAll never has to touch an object
    // that may be gone by then.
    const uint64_t handle = CVNObjectHandle(AObject);
    std::lock_guard lock(FLock);
    FLent.push_back(handle);
}

void TCVNLending::WithdrawAll()
{
    std::vector<uint64_t> lent;
    {
        std::lock_guard lock(FLock);
        // The swap empties the list under the lock, and the handles are withdrawn after it is
        // released, so FLock is not held during those calls. A second call finds nothing to do,
        // and an object lent meanwhile waits for the next one.
        lent.swap(FLent);
    }
    for (const uint64_t handle : lent)
        CVNWithdrawHandle(handle);
}

TCVNLendingActivation::TCVNLendingActivation(TCVNLending& ALending) : FOuter(GCurrentLending)
{
    GCurrentLending = &ALending;
}

TCVNLendingActivation::~TCVNLendingActivation() { GCurrentLending = FOuter; }

void LendObject(TNativeObject* AObject)
{
    // Without an active lending on this thread the object is not recorded and nothing will
    // withdraw it.
    if (GCurrentLending)
        GCurrentLending->Lend(AObject);
}

// ---- TCVNWebServerRequestManager ------------------------------------------------------------------------------------

TCVNWebServerRequestManager::~TCVNWebServerRequestManager() { FLending.WithdrawAll(); }

void TCVNWebServerRequestManager::SetRequest(TCVNWebServerRequest* ARequest)
{
    // The old request's objects are withdrawn before the pointer changes, so handles a program
    // kept from the previous run do not carry over into the next. Passing null just ends the
    // lending.
    FLending.WithdrawAll();
    FRequest = ARequest;
}
