// Dynamic libraries loaded from private copies.
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/cvnos.h"

namespace {

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
using ElfHeader = Elf64_Ehdr;
using ElfProgramHeader = Elf64_Phdr;
// Chosen together with the two header types above, so a file whose class byte equals this has the
// layout that CompleteElfFile reads into them.
constexpr unsigned char ElfClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ElfProgramHeader = Elf32_Phdr;
constexpr unsigned char ElfClass = ELFCLASS32;
#endif

std::string ErrnoText(int ACode)
{
    // GetOSErrorMessage takes the code as an argument, so callers can save errno first and still
    // get the right text after further system calls.
    return StringToUTF8(GetOSErrorMessage(ACode));
}

[[noreturn]] void Fail(const std::string& AText)
{
    throw EPlatformLibraryError(UTF8ToString(AText));
}

// Writes every byte; false on failure (errno set).
bool WriteAll(int AHandle, const char* AData, size_t ACount)
{
    while (ACount > 0) {
        // write may take fewer bytes than offered. If 4096 of 65536 go out, the pointer moves on
        // by 4096 and the next round offers the remaining 61440.
        const ssize_t n = ::write(AHandle, AData, ACount);
        if (n < 0) {
            // Interrupted before any byte was written, so the same range is offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        AData += n;
        ACount -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the file into ACopyName (created exclusively, mode 0700). The source's size and time must be the same
// before and after the copy, else a writer was busy with it.
void CopyFile(const std::string& AFileName, const std::string& ACopyName)
{
    const int source = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        Fail(AFileName + ": " + ErrnoText(errno));
    struct stat before {};
    const int statResult = ::fstat(source, &before);
    // A directory can also be opened for reading, so the type is checked here. When fstat itself
    // succeeded errno says nothing, hence EINVAL for the wrong type.
    if (statResult != 0 || !S_ISREG(before.st_mode)) {
        const int code = statResult != 0 ? errno : EINVAL;
        ::close(source);
        Fail(AFileName + ": " + ErrnoText(code));
    }
    // O_EXCL makes the call fail if the name exists already, so the copy never writes into another
    // file.
    const int target = ::open(ACopyName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (target < 0) {
        // Saved before close, which may set errno itself.
        const int code = errno;
        ::close(source);
        Fail(AFileName + ": " + ErrnoText(code));
    }
    std::vector<char> buffer(65536);
    // Holds the first failure, 0 meaning none. The loop breaks instead of throwing, so that both
    // descriptors are closed before Fail.
    int code = 0;
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = errno;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(target, buffer.data(), static_cast<size_t>(n))) {
            code = errno;
            break;
        }
    }
    // Asked of the open descriptor, not the name, so it describes the file that was read even if
    // the name has since been given to another one.
    struct stat after {};
    if (code == 0 && ::fstat(source, &after) != 0)
        code = errno;
    ::close(source);
    // close can report a write error that was held back until now; it counts unless an earlier
    // failure is already recorded.
    if (::close(target) != 0 && code == 0)
        code = errno;
    if (code == 0 && (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec))
        code = EAGAIN;
    if (code != 0)
        Fail(AFileName + ": " + ErrnoText(code));
}

// Whether the file holds all that the loader will map: a whole ELF header, and for an ELF file of this machine's class
// its program headers and loadable segments within the file. Files of another kind are left to the loader, which
// refuses them without mapping anything.
bool CompleteElfFile(const std::string& AFileName)
{
    const int handle = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat status {};
    bool complete = false;
    ElfHeader header {};
    if (::fstat(handle, &status) == 0 &&
        ::pread(handle, &header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header))) {
        const auto size = static_cast<uint64_t>(status.st_size);
        // Tested before any other header field is used, since the fields have this layout only in
        // a file of the matching class.
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ElfClass) {
            complete = true;
        } else if (header.e_phentsize == sizeof(ElfProgramHeader) && header.e_phoff < size &&
                   uint64_t(header.e_phnum) * sizeof(ElfProgramHeader) <= size - header.e_phoff) {
            // The offset was found to be below the size, so the subtraction above cannot wrap.
            // With size 1000, offset 64 and ten headers of 56 bytes, 560 is within the 936 left.
            std::vector<ElfProgramHeader> programs(header.e_phnum);
            const size_t bytes = programs.size() * sizeof(ElfProgramHeader);
            if (::pread(handle, programs.data(), bytes, static_cast<off_t>(header.e_phoff)) ==
                static_cast<ssize_t>(bytes)) {
                complete = true;
                // The offset is compared first, so that size - p_offset cannot wrap. At size 1000,
                // a segment at 900 with 200 file bytes exceeds the 100 left and makes the file
                // incomplete.
                for (const ElfProgramHeader& program : programs)
                    if (program.p_type == PT_LOAD &&
                        (program.p_offset > size || program.p_filesz > size - program.p_offset))
                        complete = false;
            }
        }
    }
    ::close(handle);
    return complete;
}

} // namespace

std::unique_ptr<TPlatformLibrary> TPlatformLibrary::Load(const std::string& AFileName)
{
    // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
    // real folder name.
    std::string folder = StringToUTF8(GetTempDirectoryName()) + "cvnlib.XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        Fail(AFileName + ": " + ErrnoText(errno));
    const size_t slash = AFileName.rfind('/');
    // "/opt/mod.so" gives "mod.so". A path ending in a slash gives an empty name, and "." or ".."
    // would name a folder, so these get a fixed name.
    std::string base = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        base = "library.so";
    const std::string copy = folder + "/" + base;
    // The file goes first because rmdir removes only an empty folder. Results are ignored: the
    // copy may not exist if CopyFile failed early.
    const auto cleanUp = [&] {
        ::unlink(copy.c_str());
        ::rmdir(folder.c_str());
    };
    void* handle = nullptr;
    std::string error;
    try {
        CopyFile(AFileName, copy);
        if (!CompleteElfFile(copy))
            Fail(AFileName + ": file too short");
        // dlerror's text belongs to the calling thread.
        ::dlerror();
        // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load
        // and not a later call.
        handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // Copied into a string at once, as a later dl call may overwrite the loader's buffer.
            const char* text = ::dlerror();
            error = text != nullptr ? text : "unknown error";
        }
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    // Built even for a null handle, because Describe needs both paths to put the file's name into
    // the error text. Fail then throws, and the destructor skips dlclose for the null handle.
    std::unique_ptr<TPlatformLibrary> library(new TPlatformLibrary(handle, AFileName, copy));
    if (handle == nullptr)
        Fail(library->Describe(error));
    return library;
}

TPlatformLibrary::~TPlatformLibrary()
{
    if (FHandle != nullptr)
        ::dlclose(FHandle);
}

void* TPlatformLibrary::Symbol(const char* AName, std::string* AError) const
{
    if (FHandle == nullptr) {
        if (AError != nullptr)
            *AError = FFileName + ": not loaded";
        return nullptr;
    }
    ::dlerror();
    // The dlerror call before it drops any older message, so the text read below belongs to this
    // lookup.
    void* address = ::dlsym(FHandle, AName);
    if (address == nullptr && AError != nullptr) {
        const char* text = ::dlerror();
        *AError = Describe(text != nullptr ? text : std::string(AName) + ": symbol not found");
    }
    return address;
}

std::string TPlatformLibrary::Describe(std::string AText) const
{
    // The search resumes behind the inserted name, so a file name that itself contains the copy's
    // path cannot make the loop run forever.
    for (size_t at = AText.find(FCopyName); at != std::string::npos; at = AText.find(FCopyName, at + FFileName.size()))
        AText.replace(at, FCopyName.size(), FFileName);
    return AText;
}
