// Backup and update file headers: writing, and reading with every length and count checked.
#include "hlv/storage/hlvbackupfile.h"

#include <cstring>

#include "hlv/common/hlvstring_sql.h"
#include "hlv/storage/hlvpublishlog.h"

namespace hlv {

namespace {

// Reads of a header stream that fail (false) instead of answering zeros past its end.
class THeaderReader {
public:
    explicit THeaderReader(THLVMemoryStream& AStream) : FStream(AStream) {}

    // Copies raw bytes in the machine's byte order, so T must be a plain type. The position moves
    // only on success; after a failure both AValue and the stream are as before.
    template <typename T>
    bool Value(T& AValue)
    {
        if (FStream.Available() < static_cast<int64_t>(sizeof(T)))
            return false;
        std::memcpy(&AValue, FStream.Memory() + FStream.Position(), sizeof(T));
        FStream.SetPosition(FStream.Position() + static_cast<int64_t>(sizeof(T)));
        return true;
    }
    // A counted string: the count and the characters must both be there.
    bool Text(String& AValue) { return ReadStoredText(FStream, AValue); }
    bool Bytes(std::string& AValue, int32_t ACount)
    {
        // The sign is checked before the cast to size_t, where a negative count would turn into a
        // huge one. A count of 0 succeeds and gives an empty string.
        if (ACount < 0 || FStream.Available() < ACount)
            return false;
        AValue.assign(reinterpret_cast<const char*>(FStream.Memory() + FStream.Position()), static_cast<size_t>(ACount));
        FStream.SetPosition(FStream.Position() + ACount);
        return true;
    }

private:
    // The caller's own stream, so each successful read moves its position.
    THLVMemoryStream& FStream;
};

} // namespace

// Load reads the fields back in exactly this order, so a change here needs the same change there.
void THLVStoreFileHeader::Save(THLVMemoryStream& AStream) const
{
    Signature.Save(AStream);
    AStream.WriteString(Description);
    AStream.WriteString(DatabaseName);
    AStream.WriteString(DatabasePath);
    AStream.WriteLargeInt(CreatedOn);
    AStream.WriteString(CreatedBy);
    AStream.WriteInteger(CompressionLevel);
    if (!UpdateFile) {
        AStream.WriteBoolean(IncludesCatalog);
        // The size is written even without a catalog, as 0, so a backup always has an Int32 after
        // the flag.
        AStream.WriteInteger(IncludesCatalog ? static_cast<int32_t>(Catalog.size()) : 0);
        if (IncludesCatalog)
            AStream.Write(Catalog.data(), static_cast<int64_t>(Catalog.size()));
    }
    AStream.WriteInteger(static_cast<int32_t>(Tables.size()));
    for (const THLVStoreFileTableEntry& table : Tables) {
        AStream.WriteString(table.Name);
        if (!UpdateFile)
            AStream.WriteTHLVLongWord(table.CheckSum);
        AStream.WriteLargeInt(table.Offset);
        AStream.WriteLargeInt(table.Size);
    }
}

bool THLVStoreFileHeader::Load(THLVMemoryStream& AStream)
{
    THeaderReader read(AStream);
    std::string signature;
    if (!read.Bytes(signature, 16))
        return false;
    Signature.Read(signature.data());
    if (!read.Text(Description) || !read.Text(DatabaseName) || !read.Text(DatabasePath) ||
        !read.Value(CreatedOn) || !read.Text(CreatedBy) || !read.Value(CompressionLevel))
        return false;
    if (!UpdateFile) {
        uint8_t flag = 0;
        int32_t catalogSize = 0;
        // The flag byte may only be 0 or 1; other values that a plain Boolean read could take as
        // true are refused.
        if (!read.Value(flag) || flag > 1 || !read.Value(catalogSize) || catalogSize < 0)
            return false;
        IncludesCatalog = flag == 1;
        // The flag and the size must agree: flag 1 with size 0 is refused, and so is flag 0 with
        // size 20. Without a catalog the read of 0 bytes also clears an earlier image.
        if (IncludesCatalog != (catalogSize > 0) || !read.Bytes(Catalog, catalogSize))
            return false;
    }
    int32_t count = 0;
    // The count is bounded before the loop, and Tables is cleared only once the count is accepted.
    if (!read.Value(count) || count < 0 || count > MaxTables)
        return false;
    Tables.clear();
    for (int32_t i = 0; i < count; ++i) {
        THLVStoreFileTableEntry table;
        // The tests run from left to right in file order. An update file has no checksum, so the
        // entry keeps its 0.
        if (!read.Text(table.Name) || (!UpdateFile && !read.Value(table.CheckSum)) || !read.Value(table.Offset) ||
            !read.Value(table.Size) || table.Offset < 0 || table.Size < 0)
            return false;
        Tables.push_back(std::move(table));
    }
    return true;
}

int64_t THLVStoreFileHeader::CatalogVersionValue() const
{
    int64_t version = 0;
    if (Catalog.size() >= 8)
        std::memcpy(&version, Catalog.data(), 8);
    return version;
}

// Returns the index of the first table whose name matches without regard to case, or -1.
int32_t THLVStoreFileHeader::FindTable(const String& AName) const
{
    for (size_t i = 0; i < Tables.size(); ++i)
        if (SameTextNoCase(Tables[i].Name, AName))
            return static_cast<int32_t>(i);
    return -1;
}

bool ReadStoreFileHeaderBytes(THLVStream& AFile, int64_t AFileSize, THLVMemoryStream& AHeader)
{
    AFile.SetPosition(0);
    int32_t size = 0;
    // The header must be larger than the 16-byte signature and fit behind the 4-byte size field: a
    // 100-byte file allows at most 96. These limits are tested before the size is used to allocate
    // memory.
    if (AFile.ReadInteger(size) != 4 || size <= 16 || size > THLVStoreFileHeader::MaxHeaderSize ||
        size > AFileSize - 4)
        return false;
    AHeader.SetSize(size);
    AHeader.SetPosition(0);
    // The bytes go straight into the stream's memory, so its position stays at 0, where Load
    // begins to read.
    if (AFile.Read(AHeader.Memory(), size) != size)
        return false;
    return true;
}

} // namespace hlv
