// Commit journal: layout "HLVJRNL1", file count, per file (name length, UTF-16 name, length, range count, per range
// offset, length, bytes), then the CRC-32 of all that and "HLVJEND1". Little-endian throughout.
#include "hlv/storage/hlvjournal.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "hlv/common/hlvdigest.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/storage/hlvtablefile.h"

namespace hlv {

namespace {

constexpr char HeadMagic[8] = {'H', 'L', 'V', 'J', 'R', 'N', 'L', '1'};
constexpr char TailMagic[8] = {'H', 'L', 'V', 'J', 'E', 'N', 'D', '1'};
// The byte its writer locks while the journal is in use; a lock that can be taken means the writer is gone.
constexpr int64_t OwnerLockOffset = 0x7FFFFFF0;

std::atomic<int32_t> JournalCounter{0};

template <typename T> void Put(TBytes& AImage, T AValue)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &AValue, sizeof(T));
    AImage.insert(AImage.end(), bytes, bytes + sizeof(T));
}

template <typename T> bool Get(const TBytes& AImage, size_t& APosition, size_t AEnd, T& AValue)
{
    if (AEnd - APosition < sizeof(T))
        return false;
    std::memcpy(&AValue, AImage.data() + APosition, sizeof(T));
    APosition += sizeof(T);
    return true;
}

void WriteAll(THLVFileStream& AStream, int64_t AOffset, const void* AData, int64_t ACount, const String& AName)
{
    AStream.SetPosition(AOffset);
    if (AStream.Write(AData, ACount) != ACount)
        RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                   {u"file", AName, u"The commit journal could not be written"});
}

} // namespace

THLVCommitJournal::THLVCommitJournal(THLVFileManager* AFiles, const String& AFolder)
    : FFiles(AFiles), FFolder(IncludeTrailingDelimiter(AFolder))
{
}

THLVCommitJournal::~THLVCommitJournal()
{
    // A journal left on disk is hot from now on: its lock goes with this writer.
    if (FStream != nullptr)
        FStream->FileObject()->Unlock(OwnerLockOffset, 1);
}

void THLVCommitJournal::AddFile(THLVTableFileManager& AFile)
{
    std::vector<std::pair<int64_t, int64_t>> ranges;
    AFile.GetPendingWriteRanges(ranges);
    if (ranges.empty())
        return;
    THLVFileStream* stream = AFile.FileStream();
    TEntry entry;
    entry.FileName = AFile.FullFileName();
    entry.Length = stream->Size();
    for (const auto& [offset, length] : ranges) {
        // What lies past the end now needs no image: cutting the file to its length undoes it.
        const int64_t count = std::min(length, entry.Length - offset);
        if (count <= 0)
            continue;
        TRange range;
        range.Offset = offset;
        range.Data.resize(static_cast<size_t>(count));
        stream->SetPosition(offset);
        if (stream->Read(range.Data.data(), count) != count)
            RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                       {u"file", entry.FileName, u"The before-image for the commit journal could not be read"});
        entry.Ranges.push_back(std::move(range));
    }
    FEntries.push_back(std::move(entry));
}

void THLVCommitJournal::Seal()
{
    TBytes image(HeadMagic, HeadMagic + 8);
    Put<int32_t>(image, static_cast<int32_t>(FEntries.size()));
    for (const TEntry& entry : FEntries) {
        Put<int32_t>(image, static_cast<int32_t>(entry.FileName.size()));
        const auto* name = reinterpret_cast<const uint8_t*>(entry.FileName.data());
        image.insert(image.end(), name, name + entry.FileName.size() * 2);
        Put<int64_t>(image, entry.Length);
        Put<int32_t>(image, static_cast<int32_t>(entry.Ranges.size()));
        for (const TRange& range : entry.Ranges) {
            Put<int64_t>(image, range.Offset);
            Put<int64_t>(image, static_cast<int64_t>(range.Data.size()));
            image.insert(image.end(), range.Data.begin(), range.Data.end());
        }
    }
    Put<uint32_t>(image, BufferCRC32(image.data(), image.size()));
    image.insert(image.end(), TailMagic, TailMagic + 8);

    FFileName = FFolder + u"HLVCommit_" + IntToStr(static_cast<int64_t>(getpid())) + u"_" +
                IntToStr(InterlockedWrapIncrement(JournalCounter, 1)) + Extension;
    FStream = FFiles->CreateFile(FFileName, FileOptionBit(foLockable));
    try {
        if (!FStream->FileObject()->Lock(OwnerLockOffset, 1))
            RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA,
                       {u"file", FFileName, u"The commit journal could not be locked"});
        WriteAll(*FStream, 0, image.data(), static_cast<int64_t>(image.size()), FFileName);
        FStream->Flush();
        FFiles->FlushPath(FFolder);
    } catch (...) {
        // Nothing of the tables was written: the unfinished journal goes.
        FStream.reset();
        try {
            FFiles->DeleteFile(FFileName);
        } catch (...) {
        }
        FFileName.clear();
        throw;
    }
}

void THLVCommitJournal::Finish()
{
    if (FStream == nullptr)
        return;
    FStream->FileObject()->Unlock(OwnerLockOffset, 1);
    FStream.reset();
    FFiles->DeleteFile(FFileName);
    FFiles->FlushPath(FFolder);
    FFileName.clear();
}

void THLVCommitJournal::RollBack()
{
    if (FStream == nullptr)
        return;
    // When the restore fails as well, the journal stays hot (and locked until this process ends or the journal object
    // goes): the next opener rolls it back.
    Restore(FFiles, FEntries);
    Finish();
}

void THLVCommitJournal::Restore(THLVFileManager* AFiles, const std::vector<TEntry>& AEntries)
{
    for (const TEntry& entry : AEntries) {
        if (!AFiles->FileExists(entry.FileName))
            continue;
        std::unique_ptr<THLVFileStream> stream = AFiles->OpenFile(entry.FileName, FileOptionBit(foLockable));
        for (const TRange& range : entry.Ranges)
            WriteAll(*stream, range.Offset, range.Data.data(), static_cast<int64_t>(range.Data.size()), entry.FileName);
        if (stream->Size() != entry.Length)
            stream->SetSize(entry.Length);
        stream->Flush();
    }
}

bool THLVCommitJournal::Parse(const TBytes& AImage, std::vector<TEntry>& AEntries)
{
    if (AImage.size() < 8 + 4 + 4 + 8 || std::memcmp(AImage.data(), HeadMagic, 8) != 0 ||
        std::memcmp(AImage.data() + AImage.size() - 8, TailMagic, 8) != 0)
        return false;
    const size_t end = AImage.size() - 12;
    uint32_t crc = 0;
    std::memcpy(&crc, AImage.data() + end, 4);
    if (crc != BufferCRC32(AImage.data(), end))
        return false;
    size_t position = 8;
    int32_t count = 0;
    if (!Get(AImage, position, end, count) || count < 0)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        TEntry entry;
        int32_t nameLength = 0, rangeCount = 0;
        if (!Get(AImage, position, end, nameLength) || nameLength < 0 ||
            end - position < static_cast<size_t>(nameLength) * 2)
            return false;
        entry.FileName.resize(static_cast<size_t>(nameLength));
        std::memcpy(entry.FileName.data(), AImage.data() + position, static_cast<size_t>(nameLength) * 2);
        position += static_cast<size_t>(nameLength) * 2;
        if (!Get(AImage, position, end, entry.Length) || entry.Length < 0 || !Get(AImage, position, end, rangeCount) ||
            rangeCount < 0)
            return false;
        for (int32_t r = 0; r < rangeCount; ++r) {
            TRange range;
            int64_t length = 0;
            if (!Get(AImage, position, end, range.Offset) || !Get(AImage, position, end, length) || range.Offset < 0 ||
                length < 0 || static_cast<uint64_t>(length) > end - position)
                return false;
            range.Data.assign(AImage.begin() + static_cast<std::ptrdiff_t>(position),
                              AImage.begin() + static_cast<std::ptrdiff_t>(position + static_cast<size_t>(length)));
            position += static_cast<size_t>(length);
            entry.Ranges.push_back(std::move(range));
        }
        AEntries.push_back(std::move(entry));
    }
    return position == end;
}

bool THLVCommitJournal::Present(const String& AFolder)
{
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(StringToUTF8(AFolder), error)) {
        const std::string name = item.path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".HLVJnl") == 0)
            return true;
    }
    return false;
}

int32_t THLVCommitJournal::Recover(THLVFileManager* AFiles, const String& AFolder)
{
    if (AFiles->VirtualOnly())
        return 0;
    const String folder = IncludeTrailingDelimiter(AFolder);
    std::vector<String> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(StringToUTF8(folder), error)) {
        const std::string name = item.path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".HLVJnl") == 0)
            names.push_back(folder + UTF8ToString(name));
    }
    int32_t result = 0;
    for (const String& name : names) {
        std::unique_ptr<THLVFileStream> stream;
        try {
            stream = AFiles->OpenFile(name, FileOptionBit(foLockable));
        } catch (...) {
            continue; // gone meanwhile (its writer finished) or in use
        }
        if (!stream->FileObject()->Lock(OwnerLockOffset, 1))
            continue; // its writer is still at work
        const int64_t size = stream->Size();
        TBytes image(static_cast<size_t>(std::max<int64_t>(size, 0)));
        stream->SetPosition(0);
        std::vector<TEntry> entries;
        const bool complete = stream->Read(image.data(), size) == size && Parse(image, entries);
        if (complete) {
            Restore(AFiles, entries);
            ++result;
        }
        stream->FileObject()->Unlock(OwnerLockOffset, 1);
        stream.reset();
        AFiles->DeleteFile(name);
        AFiles->FlushPath(folder);
    }
    return result;
}

} // namespace hlv
