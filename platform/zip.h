// ZIP archives on libzip: open an archive file for reading or writing, list its entries with their names, sizes, times
// and kinds, read an entry's data into a stream, and add files or bytes compressed with deflate.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"

struct zip;

// One entry as the archive's central directory describes it.
struct TZipEntry {
    // The stored name ("/" separates folders); entries flagged UTF-8 are read as UTF-8, others as code page 437.
    String Name;
    // The uncompressed size the archive declares (Read checks the data against its own limit, not against this).
    int64_t Size = 0;
    // The entry's modification date and time (a local date and time in the archive) as a time stamp: milliseconds
    // since 1970 UTC. ZIP times have a resolution of two seconds.
    int64_t ModifiedTime = 0;
    // The name ends in "/".
    bool Directory = false;
    // Made on a Unix system with the file type of a symbolic link: its data are the link's target.
    bool SymbolicLink = false;
};

enum TZipMode {
    zmRead,  // an existing archive, checked for consistency when it is opened
    zmWrite, // a new archive replacing any file of that name; written by Close
};

// One archive. Errors raise Exception with libzip's description.
class TZipFile {
public:
    TZipFile() = default;
    // An archive still open for writing is discarded (nothing is written).
    ~TZipFile();
    TZipFile(const TZipFile&) = delete;
    TZipFile& operator=(const TZipFile&) = delete;

    void Open(std::u16string_view AFileName, TZipMode AMode);
    // Writes an archive opened for writing (its entries' data are read now; without entries it is the empty archive);
    // closes one opened for reading.
    void Close();
    bool Active() const { return FArchive != nullptr; }

    int64_t Count();
    TZipEntry Entry(int64_t AIndex);
    // Writes the entry's uncompressed data to ATarget and answers their size. Data longer than AMaxSize bytes, data
    // that fail their checksum and encrypted entries raise.
    int64_t Read(int64_t AIndex, TCVNStream& ATarget, int64_t AMaxSize = std::numeric_limits<int64_t>::max());
    // Adds the file under AEntryName, compressed with deflate, with the file's modification time. The file is read
    // when the archive is written (Close).
    void AddFile(std::u16string_view AEntryName, std::u16string_view AFileName);
    // Adds a copy of the bytes under AEntryName, compressed with deflate.
    void AddBytes(std::u16string_view AEntryName, std::string_view ABytes, int64_t AModifiedTime);

private:
    void CheckActive() const;
    [[noreturn]] void RaiseArchiveError(std::u16string_view AWhat);
    void SetEntryOptions(int64_t AIndex);

    zip* FArchive = nullptr;
    String FFileName;
    TZipMode FMode = zmRead;
};
