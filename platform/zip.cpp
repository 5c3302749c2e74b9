// ZIP archives on libzip: opening, entries, reading entry data in pieces, and adding files and bytes with deflate.
#include "platform/zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/cvnexception.h"

namespace {

// Wraps a single libzip archive whose handle is null unless an archive is open; the operations
// check this first. Entries are addressed by index, and their data are copied out block by block
// under a limit set by the caller. Adding only registers a source with libzip, which reads it when
// Close writes the archive, so a file added by name must stay in place until then.
constexpr size_t ReadBlockSize = 65536;

String ZipErrorText(zip_error_t* AError)
{
    return UTF8ToString(zip_error_strerror(AError));
}

} // namespace

TZipFile::~TZipFile()
{
    // Without a call to Close, whatever was added is dropped and no archive is written.
    if (FArchive != nullptr)
        zip_discard(FArchive);
}

void TZipFile::CheckActive() const
{
    if (FArchive == nullptr)
        throw Exception(String(u"The ZIP archive is not open"));
}

void TZipFile::RaiseArchiveError(std::u16string_view AWhat)
{
    throw Exception(u"%s the %s archive (%s)", {String(AWhat), FFileName, ZipErrorText(zip_get_error(FArchive))});
}

void TZipFile::Open(std::u16string_view AFileName, TZipMode AMode)
{
    if (FArchive != nullptr)
        throw Exception(String(u"The ZIP archive is already open"));
    FFileName = AFileName;
    FMode = AMode;
    // libzip takes the name as a C string, which would end at the first null character and so name
    // another file.
    if (AFileName.find(u'\0') != std::u16string_view::npos)
        throw Exception(u"Error opening the %s archive (%s)", {FFileName, String(u"Invalid argument")});
    // Reading verifies the archive's consistency on opening; writing starts with no entries,
    // whatever the file held before.
    const int flags = AMode == zmRead ? (ZIP_RDONLY | ZIP_CHECKCONS) : (ZIP_CREATE | ZIP_TRUNCATE);
    int code = 0;
    FArchive = zip_open(StringToUTF8(AFileName).c_str(), flags, &code);
    if (FArchive == nullptr) {
        zip_error_t error;
        // A failed zip_open leaves no archive to ask for its error, so the text is built from the
        // returned code and copied before the error is released.
        zip_error_init_with_code(&error, code);
        const String message = ZipErrorText(&error);
        zip_error_fini(&error);
        throw Exception(u"Error opening the %s archive (%s)", {FFileName, message});
    }
}

void TZipFile::Close()
{
    CheckActive();
    if (FMode == zmWrite && zip_get_num_entries(FArchive, 0) == 0) {
        // libzip writes no file for an archive without entries; an empty archive is its end record alone.
        zip_discard(FArchive);
        // Cleared before the file is created, so that an exception from there leaves this object
        // closed and not holding a discarded handle.
        FArchive = nullptr;
        // Only four bytes are listed; the language fills the other 18 with zeros.
        static const char EmptyArchive[22] = {'P', 'K', 5, 6};
        TCVNFileStream file(FFileName, fmCreate, 0600);
        file.WriteBuffer(EmptyArchive, sizeof(EmptyArchive));
        return;
    }
    if (zip_close(FArchive) != 0) {
        // A failed zip_close leaves the archive allocated. Its message must be copied before the
        // discard frees it, and the object ends up closed either way.
        const String message = ZipErrorText(zip_get_error(FArchive));
        zip_discard(FArchive);
        FArchive = nullptr;
        throw Exception(u"Error writing the %s archive (%s)", {FFileName, message});
    }
    FArchive = nullptr;
}

int64_t TZipFile::Count()
{
    CheckActive();
    return zip_get_num_entries(FArchive, 0);
}

TZipEntry TZipFile::Entry(int64_t AIndex)
{
    CheckActive();
    zip_stat_t info;
    zip_stat_init(&info);
    if (AIndex < 0 || zip_stat_index(FArchive, static_cast<zip_uint64_t>(AIndex), 0, &info) != 0 ||
        info.name == nullptr)
        RaiseArchiveError(u"Error reading an entry of");
    TZipEntry entry;
    entry.Name = UTF8ToString(info.name);
    // libzip flags in valid which fields it could fill; an unknown size or time is given as 0.
    entry.Size = (info.valid & ZIP_STAT_SIZE) != 0 ? static_cast<int64_t>(info.size) : 0;
    // Seconds become milliseconds: 1600000000 gives 1600000000000.
    entry.ModifiedTime = (info.valid & ZIP_STAT_MTIME) != 0 ? static_cast<int64_t>(info.mtime) * 1000 : 0;
    entry.Directory = !entry.Name.empty() && entry.Name.back() == u'/';
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Only entries made on Unix carry a file mode in the upper 16 bits of the attributes. For
    // 0xA1FF0000 the shift gives 0xA1FF, whose type bits 0xA000 mark a symbolic link.
    if (zip_file_get_external_attributes(FArchive, static_cast<zip_uint64_t>(AIndex), 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX)
        entry.SymbolicLink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    return entry;
}

int64_t TZipFile::Read(int64_t AIndex, TCVNStream& ATarget, int64_t AMaxSize)
{
    CheckActive();
    if (AIndex < 0)
        RaiseArchiveError(u"Error reading an entry of");
    zip_file_t* file = zip_fopen_index(FArchive, static_cast<zip_uint64_t>(AIndex), 0);
    if (file == nullptr)
        RaiseArchiveError(u"Error reading an entry of");
    std::vector<char> buffer(ReadBlockSize);
    int64_t total = 0;
    try {
        for (;;) {
            const zip_int64_t count = zip_fread(file, buffer.data(), buffer.size());
            if (count < 0)
                throw Exception(u"Error reading an entry of the %s archive (%s)",
                                {FFileName, ZipErrorText(zip_file_get_error(file))});
            if (count == 0)
                break;
            // The limit applies to the bytes actually unpacked, not to the size the entry
            // declares, and is tested before the block is written. With a limit of 100000 and
            // 65536 bytes already copied, a block of 34464 still fits and one of 34465 raises,
            // leaving the earlier blocks in the target.
            if (count > AMaxSize - total)
                throw Exception(u"An entry of the %s archive holds more data than allowed", {FFileName});
            ATarget.WriteBuffer(buffer.data(), count);
            total += count;
        }
    } catch (...) {
        // Failures of the target stream arrive here as well as read errors; the entry is closed
        // and the original exception goes on.
        zip_fclose(file);
        throw;
    }
    // Closing can itself report an error, returned as a plain code, so the call may raise even
    // after all the data have reached the target.
    const int code = zip_fclose(file);
    if (code != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const String message = ZipErrorText(&error);
        zip_error_fini(&error);
        throw Exception(u"Error reading an entry of the %s archive (%s)", {FFileName, message});
    }
    return total;
}

void TZipFile::SetEntryOptions(int64_t AIndex)
{
    // The final 0 leaves the compression level to libzip's default.
    if (zip_set_file_compression(FArchive, static_cast<zip_uint64_t>(AIndex), ZIP_CM_DEFLATE, 0) != 0)
        RaiseArchiveError(u"Error adding an entry to");
}

void TZipFile::AddFile(std::u16string_view AEntryName, std::u16string_view AFileName)
{
    CheckActive();
    if (AFileName.find(u'\0') != std::u16string_view::npos)
        throw Exception(u"Error adding %s to the %s archive (%s)",
                        {String(AFileName), FFileName, String(u"Invalid argument")});
    // Start 0 with length 0 takes the whole file.
    zip_source_t* source = zip_source_file(FArchive, StringToUTF8(AFileName).c_str(), 0, 0);
    if (source == nullptr)
        throw Exception(u"Error adding %s to the %s archive (%s)",
                        {String(AFileName), FFileName, ZipErrorText(zip_get_error(FArchive))});
    const zip_int64_t index = zip_file_add(FArchive, StringToUTF8(AEntryName).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive takes over the source only when the entry is added successfully; until then
        // it must be freed here.
        zip_source_free(source);
        RaiseArchiveError(u"Error adding an entry to");
    }
    SetEntryOptions(index);
}

void TZipFile::AddBytes(std::u16string_view AEntryName, std::string_view ABytes, int64_t AModifiedTime)
{
    CheckActive();
    // libzip reads the data when the archive is written and frees them then.
    void* copy = std::malloc(ABytes.empty() ? 1 : ABytes.size());
    // At least one byte is requested because malloc(0) may return null, which would make an empty
    // entry look like a lack of memory.
    if (copy == nullptr)
        throw Exception(String(u"Out of memory"));
    std::memcpy(copy, ABytes.data(), ABytes.size());
    zip_source_t* source = zip_source_buffer(FArchive, copy, ABytes.size(), 1);
    if (source == nullptr) {
        // The last argument above, 1, gives the copy to the source. Only when no source was
        // created is it still ours to free; later, freeing the source frees the copy too.
        std::free(copy);
        RaiseArchiveError(u"Error adding an entry to");
    }
    const zip_int64_t index = zip_file_add(FArchive, StringToUTF8(AEntryName).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        RaiseArchiveError(u"Error adding an entry to");
    }
    SetEntryOptions(index);
    // The time arrives in milliseconds and the fraction of a second is cut off, so 1999 is stored
    // as 1.
    if (zip_file_set_mtime(FArchive, static_cast<zip_uint64_t>(index), static_cast<time_t>(AModifiedTime / 1000), 0) !=
        0)
        RaiseArchiveError(u"Error adding an entry to");
}
