// The certificate store of this system: folders of PEM files per store type and store name, with the private keys
// in a keys/ folder of each store.
#include "platform/certstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "foundation/cvnos.h"

// Reads, writes and deletes certificates and private keys as PEM files, mapping names to file
// names by a reversible percent encoding. A TCertStoreFolder resolves its store type and name to a
// directory in Open, which the listing, adding and key methods call themselves when it has not
// run. Certificates are looked up by the subject name inside each file, keys by their decoded file
// name, both without regard to case. Additions pass a read-only check, go through a temporary file
// renamed into place, and only then delete older files of the same name. The directory settings
// are process-wide behind one mutex; the folder methods take no lock around their own state.
void TX509Deleter::operator()(X509* AValue) const
{
    X509_free(AValue);
}

void TEVPKeyDeleter::operator()(EVP_PKEY* AValue) const
{
    EVP_PKEY_free(AValue);
}

namespace {

namespace fs = std::filesystem;

constexpr char16_t CertificateExtension[] = u".pem";
constexpr char16_t KeyExtension[] = u".key";
// Lies inside the store folder next to the certificates; List passes over it because the name does
// not end in ".pem".
constexpr char16_t KeysFolder[] = u"keys";

// Freeing a file BIO also closes its file, so the early returns of the readers leave no descriptor
// open.
struct TBIODeleter {
    void operator()(BIO* AValue) const { BIO_free(AValue); }
};
using TBIOPtr = std::unique_ptr<BIO, TBIODeleter>;

// ---- Settings ------------------------------------------------------------------------------------------------------

std::mutex SettingsLock;
// Guarded by SettingsLock, as is the map below. Empty means not set: the environment variable and
// then the built-in default apply.
String BaseDirSetting;
std::map<String, String> TypeDirSettings; // key: upper-cased store type text

// ---- Files ---------------------------------------------------------------------------------------------------------

std::string Native(std::u16string_view APath)
{
    return StringToUTF8(APath);
}

[[noreturn]] void RaiseError(const std::error_code& AError)
{
    // An error code without a value would raise "no error", so EIO stands in for it.
    RaiseOSError(AError.value() != 0 ? AError.value() : EIO);
}

// stat follows symbolic links, so a link to a folder counts as a folder here; SaveKey uses lstat
// where that must not be so.
bool IsDirectory(const String& APath)
{
    struct stat info {};
    return ::stat(Native(APath).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names of the entries of a folder, sorted; none when the folder cannot be read.
std::vector<String> FolderEntries(const String& ADir)
{
    std::vector<String> result;
    // An empty path stands for a store that Open did not find; it has no entries.
    if (ADir.empty())
        return result;
    std::error_code error;
    for (fs::directory_iterator it(Native(ADir), error), end; !error && it != end; it.increment(error))
        result.push_back(UTF8ToString(it->path().filename().string()));
    // The order in which a file system lists entries is unspecified. Sorting makes "the first
    // match without regard to case" the same one on each call.
    std::sort(result.begin(), result.end());
    return result;
}

bool EndsWith(std::u16string_view AText, std::u16string_view ASuffix)
{
    return AText.size() >= ASuffix.size() && AText.substr(AText.size() - ASuffix.size()) == ASuffix;
}

// The decoded name of a file "<encoded name><extension>"; false when the file name has another form.
bool DecodeFileName(std::u16string_view AFileName, std::u16string_view AExtension, String& AName)
{
    // The second test refuses a bare ".key", which would leave no name to decode.
    if (!EndsWith(AFileName, AExtension) || AFileName.size() == AExtension.size())
        return false;
    return DecodeCertStoreName(AFileName.substr(0, AFileName.size() - AExtension.size()), AName);
}

// Creates a folder with the mode when it does not exist; an existing entry must be a folder.
void CreateFolder(const String& APath, mode_t AMode)
{
    // EEXIST is not a failure, so a folder made by another process in the meantime is accepted.
    // The mode applies to a new folder only (less the umask); an existing one keeps its own.
    if (::mkdir(Native(APath).c_str(), AMode) != 0 && errno != EEXIST)
        RaiseLastOSError();
    if (!IsDirectory(APath))
        RaiseOSError(ENOTDIR);
}

// Replaces the file ADir/AName by one holding AData with the mode: the data goes to a new temporary file of the
// folder first (created with mode 0600, so a key is never readable by others on its way), which is then renamed.
void WriteFileAtomically(const String& ADir, std::u16string_view AName, const std::string& AData, mode_t AMode)
{
    // Lies in the target folder so that the rename stays within one file system. The leading dot
    // keeps a leftover out of List. mkstemp overwrites the X characters in place, hence the
    // writable buffer.
    std::string temporary = Native(ADir) + "/.cvncert-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        RaiseLastOSError();
    // Holds the first failure. The later steps are skipped once it is set, but the descriptor is
    // still closed and the temporary file removed before raising.
    int error = 0;
    if (::fchmod(fd, AMode) != 0)
        error = errno;
    size_t written = 0;
    // write may take part of the data: of 100 bytes with 60 taken, the next turn sends the 40 from
    // offset 60. An interrupted call (EINTR) changes neither variable and is simply repeated.
    while (error == 0 && written < AData.size()) {
        const ssize_t n = ::write(fd, AData.data() + written, AData.size() - written);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            written += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // rename replaces an existing target in one step, so readers see the old file or the new one.
    // Any failure up to here leaves the old file untouched.
    if (error == 0 && ::rename(temporary.c_str(), (Native(ADir) + "/" + Native(AName)).c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        RaiseOSError(error);
    }
}

void DeleteFileOrRaise(const String& APath)
{
    // A file that is already gone counts as deleted.
    if (::unlink(Native(APath).c_str()) != 0 && errno != ENOENT)
        RaiseLastOSError();
}

TBIOPtr OpenFileBIO(const String& APath)
{
    TBIOPtr bio(BIO_new_file(Native(APath).c_str(), "rb"));
    // OpenSSL queues errors per thread; left there, this one could be taken for the failure of a
    // later, unrelated call. The other readers clear the queue for the same reason.
    if (!bio)
        ERR_clear_error();
    return bio;
}

// Null when the file cannot be opened or holds no readable certificate. Only the first certificate
// of a file is read.
TX509Ptr ReadCertificateFile(const String& APath)
{
    TBIOPtr bio = OpenFileBIO(APath);
    if (!bio)
        return nullptr;
    TX509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        ERR_clear_error();
    return certificate;
}

// The pointer obtained here belongs to the BIO, so the bytes are copied and outlive it.
std::string BIOContents(BIO* ABIO)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(ABIO, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

String NameEntryText(const X509_NAME* AName, int ANID)
{
    // Searching from -1 includes entry 0, so the first entry of this kind is taken when the
    // subject repeats it.
    const int index = X509_NAME_get_index_by_NID(AName, ANID, -1);
    if (index < 0)
        return String();
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(AName, index));
    unsigned char* utf8 = nullptr;
    // Converts whatever string type the certificate uses and allocates the buffer, which must be
    // released with OPENSSL_free.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) {
        ERR_clear_error();
        return String();
    }
    String result = UTF8ToString(std::string_view(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length)));
    OPENSSL_free(utf8);
    return result;
}

// The characters that stand for themselves in a file name. A dot is kept except at the start, so
// no encoded name is hidden or equals "." or "..".
bool IsKeptChar(unsigned char AChar, bool AFirst)
{
    return (AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z') || (AChar >= '0' && AChar <= '9') ||
           AChar == '-' || AChar == '_' || (AChar == '.' && !AFirst);
}

int HexValue(char16_t AChar)
{
    if (AChar >= u'0' && AChar <= u'9')
        return AChar - u'0';
    if (AChar >= u'A' && AChar <= u'F')
        return AChar - u'A' + 10;
    return -1; // lower-case digits are not produced, so they are not accepted
}

} // namespace

// ---- Settings -------------------------------------------------------------------------------------------------------

String GetCertStoreBaseDir()
{
    {
        // The lock ends with this block, before the environment and the default are looked at.
        std::lock_guard<std::mutex> lock(SettingsLock);
        if (!BaseDirSetting.empty())
            return BaseDirSetting;
    }
    const char* dir = std::getenv("CVN_CERTIFICATE_STORE");
    if (dir != nullptr && dir[0] != '\0')
        return ExcludeTrailingDelimiter(UTF8ToString(dir), u"/");
    return ExcludeTrailingDelimiter(GetCommonAppDataDir(), u"/") + u"/cvnsrvr/certificates";
}

void SetCertStoreBaseDir(std::u16string_view ADir)
{
    std::lock_guard<std::mutex> lock(SettingsLock);
    BaseDirSetting = ADir.empty() ? String() : ExcludeTrailingDelimiter(ADir, u"/");
}

String GetCertStoreTypeDir(std::u16string_view AStoreType)
{
    {
        // The block must end before GetCertStoreBaseDir is called: that function takes the same
        // mutex, which is not recursive, and would deadlock.
        std::lock_guard<std::mutex> lock(SettingsLock);
        const auto it = TypeDirSettings.find(UpperCase(AStoreType));
        if (it != TypeDirSettings.end())
            return it->second;
    }
    return GetCertStoreBaseDir() + u"/" + EncodeCertStoreName(AStoreType);
}

void SetCertStoreTypeDir(std::u16string_view AStoreType, std::u16string_view ADir)
{
    std::lock_guard<std::mutex> lock(SettingsLock);
    // An empty folder withdraws the setting, so the type lies under the base directory again.
    if (ADir.empty())
        TypeDirSettings.erase(UpperCase(AStoreType));
    else
        TypeDirSettings[UpperCase(AStoreType)] = ExcludeTrailingDelimiter(ADir, u"/");
}

String GetCertStoreFolder(std::u16string_view AStoreType, std::u16string_view AStoreName)
{
    // Opened read-only, so asking for the folder never creates it.
    TCertStoreFolder folder{String(AStoreType), String(AStoreName), true};
    try {
        folder.Open();
    } catch (const Exception&) {
        // A folder that cannot be listed: the name as it would be made.
    }
    if (!folder.Directory().empty())
        return folder.Directory();
    return GetCertStoreTypeDir(AStoreType) + u"/" + EncodeCertStoreName(AStoreName);
}

// Returns the folder whose permissions stand in the way of writing, or an empty string when none
// is found.
String FindUnwritableCertStoreFolder(std::u16string_view AStoreType, std::u16string_view AStoreName)
{
    // Creating, renaming or deleting an entry needs both write and search permission on its
    // folder. access tests with the real user ID, not the effective one.
    const auto writable = [](const String& AFolder) { return ::access(Native(AFolder).c_str(), W_OK | X_OK) == 0; };
    String folder = GetCertStoreFolder(AStoreType, AStoreName);
    if (IsDirectory(folder)) {
        const String keys = folder + u"/" + KeysFolder;
        if (!writable(folder))
            return folder;
        return IsDirectory(keys) && !writable(keys) ? keys : String();
    }
    // The nearest folder above that exists is where the missing ones would be made.
    for (;;) {
        const size_t slash = folder.find_last_of(u'/');
        if (slash == String::npos)
            folder = u"."; // a relative store folder lies in the current one
        else
            folder = slash == 0 ? String(u"/") : folder.substr(0, slash);
        // For a missing "/a/b/c" this tries "/a/b", then "/a", then "/". The first path that
        // exists decides; if it is no folder, the answer is empty.
        struct stat info {};
        if (::stat(Native(folder).c_str(), &info) == 0)
            return S_ISDIR(info.st_mode) && !writable(folder) ? folder : String();
        if (folder == u"/" || folder == u".")
            return String();
    }
}

// ---- Names ----------------------------------------------------------------------------------------------------------

String EncodeCertStoreName(std::u16string_view AName)
{
    static constexpr char16_t Digits[] = u"0123456789ABCDEF";
    const std::string bytes = StringToUTF8(AName);
    String result;
    // Works on UTF-8 bytes, so "My CA" becomes "My%20CA", "é" becomes "%C3%A9" and ".." becomes
    // "%2E.". A slash becomes "%2F", so a name cannot reach into another folder.
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (IsKeptChar(byte, i == 0)) {
            result += static_cast<char16_t>(byte);
        } else {
            result += u'%';
            result += Digits[byte >> 4];
            result += Digits[byte & 0x0F];
        }
    }
    return result;
}

bool DecodeCertStoreName(std::u16string_view AEncoded, String& AName)
{
    std::string bytes;
    for (size_t i = 0; i < AEncoded.size(); ++i) {
        const char16_t c = AEncoded[i];
        if (c == u'%') {
            // Both digits must be present: in "a%2" the sign is at index 1, and 1 + 2 reaches the
            // length 3, so it is refused.
            if (i + 2 >= AEncoded.size())
                return false;
            const int high = HexValue(AEncoded[i + 1]);
            const int low = HexValue(AEncoded[i + 2]);
            if (high < 0 || low < 0)
                return false;
            // "%C3" gives 12 * 16 + 3 = 195. The index then skips the two digits, and the loop
            // steps past the sign.
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c < 0x80 && IsKeptChar(static_cast<unsigned char>(c), i == 0)) {
            bytes += static_cast<char>(c);
        } else {
            return false;
        }
    }
    if (bytes.empty())
        return false;
    // Assigned before the final check, so AName may be changed even when the result is false.
    AName = UTF8ToString(bytes);
    // Only the canonical form counts: "%41" for "A", or bytes that are no valid UTF-8, are refused.
    return EncodeCertStoreName(AName) == AEncoded;
}

String GetCertificateDisplayName(const X509* ACertificate)
{
    if (ACertificate == nullptr)
        return String();
    const X509_NAME* subject = X509_get_subject_name(ACertificate);
    // The common name is preferred, then the organizational unit, then the organization; an entry
    // that is absent or empty passes on to the next.
    for (const int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        String name = NameEntryText(subject, nid);
        if (!name.empty())
            return name;
    }
    return String();
}

// ---- TCertStoreFolder -----------------------------------------------------------------------------------------------

TCertStoreFolder::TCertStoreFolder(String AStoreType, String AStoreName, bool AReadOnly)
    : FStoreType(std::move(AStoreType)), FStoreName(std::move(AStoreName)), FReadOnly(AReadOnly)
{
}

void TCertStoreFolder::Open()
{
    // Reset first, so an Open that raises leaves the object unopened and without a directory from
    // an earlier call.
    FOpened = false;
    FDirectory.clear();
    const String encoded = EncodeCertStoreName(FStoreName);
    if (encoded.empty())
        RaiseOSError(EINVAL);
    const String typeDir = GetCertStoreTypeDir(FStoreType);

    // The folder of this exact name, else the first whose name is the same without regard to case.
    String found;
    // The exact name wins: with folders "My" and "MY", store "MY" opens "MY", while store "my"
    // takes the first match in sorted order.
    if (IsDirectory(typeDir + u"/" + encoded)) {
        found = encoded;
    } else {
        for (const String& entry : FolderEntries(typeDir)) {
            String name;
            if (DecodeCertStoreName(entry, name) && SameText(name, FStoreName) && IsDirectory(typeDir + u"/" + entry)) {
                found = entry;
                break;
            }
        }
    }
    // Only a writable store is created on demand. A read-only one that is not found still counts
    // as opened, with an empty directory, and lists nothing.
    if (found.empty() && !FReadOnly) {
        std::error_code error;
        fs::create_directories(Native(typeDir), error);
        if (error)
            RaiseError(error);
        CreateFolder(typeDir + u"/" + encoded, 0755);
        found = encoded;
    }
    if (!found.empty())
        FDirectory = typeDir + u"/" + found;
    FOpened = true;
}

void TCertStoreFolder::CheckWritable() const
{
    if (FReadOnly)
        RaiseOSError(EACCES);
}

String TCertStoreFolder::KeysDirectory() const
{
    // Stays empty without a store folder; otherwise the path would become "/keys" at the root.
    return FDirectory.empty() ? String() : FDirectory + u"/" + KeysFolder;
}

std::vector<TCertStoreEntry> TCertStoreFolder::List()
{
    // Runs once per object: a read-only store found missing stays empty until Open is called
    // again, even if its folder appears meanwhile.
    if (!FOpened)
        Open();
    std::vector<TCertStoreEntry> result;
    for (const String& entry : FolderEntries(FDirectory)) {
        if (entry.empty() || entry[0] == u'.' || !EndsWith(entry, CertificateExtension))
            continue;
        const String path = FDirectory + u"/" + entry;
        // Files that do not parse as a certificate are left out without an error.
        if (TX509Ptr certificate = ReadCertificateFile(path)) {
            String name = GetCertificateDisplayName(certificate.get());
            result.push_back(TCertStoreEntry{path, std::move(name), std::move(certificate)});
        }
    }
    return result;
}

TX509Ptr TCertStoreFolder::Find(std::u16string_view AName, String* AFileName)
{
    for (TCertStoreEntry& entry : List()) {
        // A certificate without any usable subject name is listed but cannot be found, not even by
        // an empty AName.
        if (!entry.Name.empty() && SameText(entry.Name, AName)) {
            if (AFileName != nullptr)
                *AFileName = entry.FileName;
            // The list is a temporary that frees its certificates at the end, so the match is
            // moved out to the caller.
            return std::move(entry.Certificate);
        }
    }
    return nullptr;
}

void TCertStoreFolder::Add(std::u16string_view AName, X509* ACertificate)
{
    CheckWritable();
    if (!FOpened)
        Open();
    // AName decides the file name, whereas Find goes by the subject. The certificate is found
    // under AName only if its display name matches.
    const String encoded = EncodeCertStoreName(AName);
    if (encoded.empty() || ACertificate == nullptr)
        RaiseOSError(EINVAL);
    TBIOPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), ACertificate) != 1) {
        ERR_clear_error();
        RaiseOSError(ENOMEM);
    }
    const String fileName = encoded + CertificateExtension;
    const String path = FDirectory + u"/" + fileName;
    const std::vector<TCertStoreEntry> before = List();
    // Written before the old ones are deleted, so a failed write loses no certificate. The
    // deletion spares this path, which may already have been in the list.
    WriteFileAtomically(FDirectory, fileName, BIOContents(bio.get()), 0644);
    for (const TCertStoreEntry& entry : before) {
        if (entry.FileName != path && SameText(entry.Name, AName))
            DeleteFileOrRaise(entry.FileName);
    }
}

// Deletes the certificate file that Find returns first; a private key of that name stays until
// RemoveKey.
bool TCertStoreFolder::Remove(std::u16string_view AName)
{
    CheckWritable();
    String path;
    if (!Find(AName, &path))
        return false;
    DeleteFileOrRaise(path);
    return true;
}

String TCertStoreFolder::KeyFileName(std::u16string_view AName)
{
    if (!FOpened)
        Open();
    const String dir = KeysDirectory();
    const String encoded = EncodeCertStoreName(AName);
    if (dir.empty() || encoded.empty())
        return String();
    // An exact file name is preferred over one differing in case, so "Web.key" is chosen for "Web"
    // even when "WEB.key" sorts before it.
    const String exact = dir + u"/" + encoded + KeyExtension;
    if (FileExists(exact))
        return exact;
    for (const String& entry : FolderEntries(dir)) {
        String name;
        if (DecodeFileName(entry, KeyExtension, name) && SameText(name, AName))
            return dir + u"/" + entry;
    }
    return String();
}

// Null covers a missing key, an unopenable file and unreadable contents alike; the caller cannot
// tell them apart.
TEVPKeyPtr TCertStoreFolder::LoadKey(std::u16string_view AName)
{
    const String path = KeyFileName(AName);
    if (path.empty())
        return nullptr;
    TBIOPtr bio = OpenFileBIO(path);
    if (!bio)
        return nullptr;
    TEVPKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        ERR_clear_error();
    return key;
}

void TCertStoreFolder::SaveKey(std::u16string_view AName, EVP_PKEY* AKey)
{
    CheckWritable();
    if (!FOpened)
        Open();
    const String encoded = EncodeCertStoreName(AName);
    if (encoded.empty() || AKey == nullptr)
        RaiseOSError(EINVAL);
    // Uses OpenSSL's secure heap where that is set up. The null cipher below writes the key
    // unencrypted, so access to it rests on the folder mode 0700 and file mode 0600.
    TBIOPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), AKey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        RaiseOSError(ENOMEM);
    }
    const String dir = KeysDirectory();
    CreateFolder(dir, 0700);
    // The folder may have been made by someone else or under a wider umask: only the owner may enter it.
    struct stat info {};
    // lstat does not follow links, so a "keys" entry that is a link to a folder, which
    // CreateFolder accepts, is refused here.
    if (::lstat(Native(dir).c_str(), &info) != 0)
        RaiseLastOSError();
    if (!S_ISDIR(info.st_mode))
        RaiseOSError(ENOTDIR);
    // The mask includes the set-ID and sticky bits, so 0755 and 02700 are both brought to 0700.
    // This happens before the key is written into the folder.
    if ((info.st_mode & 07777) != 0700 && ::chmod(Native(dir).c_str(), 0700) != 0)
        RaiseLastOSError();

    std::string pem = BIOContents(bio.get());
    const String fileName = encoded + KeyExtension;
    WriteFileAtomically(dir, fileName, pem, 0600);
    // The string is an ordinary heap copy of the key, so its bytes are wiped before the memory is
    // released.
    OPENSSL_cleanse(pem.data(), pem.size());
    // Saving "Web" removes an older "WEB.key", which would otherwise remain as a second key of the
    // same name. The new file is already in place by then.
    for (const String& entry : FolderEntries(dir)) {
        String name;
        if (entry != fileName && DecodeFileName(entry, KeyExtension, name) && SameText(name, AName))
            DeleteFileOrRaise(dir + u"/" + entry);
    }
}

bool TCertStoreFolder::RemoveKey(std::u16string_view AName)
{
    CheckWritable();
    const String path = KeyFileName(AName);
    if (path.empty())
        return false;
    DeleteFileOrRaise(path);
    return true;
}
