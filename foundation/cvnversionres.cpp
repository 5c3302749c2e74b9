// Reader of the ELF version section.
#include "foundation/cvnversionres.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/cvnversionsection.h"

namespace {

// Files larger than this are not searched (a version section sits in a program or library, not in data files).
constexpr uint64_t MaxFileSize = uint64_t(2) << 30;
// Caps the buffer allocated for a section, whose size is a number taken from the file itself.
constexpr uint64_t MaxSectionSize = 64 * 1024;

// Offsets and sizes are widened to 64 bits so that 32-bit and 64-bit files share the code after
// ReadSectionHeader.
struct SectionHeader {
    uint32_t Name = 0;
    uint64_t Offset = 0;
    uint64_t Size = 0;
};

// Measures the file once on opening and holds each later read to that size.
class FileReader {
public:
    explicit FileReader(const std::string& AFileName) : FStream(AFileName, std::ios::binary)
    {
        if (FStream) {
            FStream.seekg(0, std::ios::end);
            // tellg gives -1 on failure; that becomes size 0, which Ok refuses.
            const auto end = FStream.tellg();
            FSize = end < 0 ? 0 : static_cast<uint64_t>(end);
        }
    }
    bool Ok() const { return static_cast<bool>(FStream) && FSize > 0 && FSize <= MaxFileSize; }
    uint64_t Size() const { return FSize; }
    bool Read(uint64_t AOffset, void* ABuffer, uint64_t ACount)
    {
        // Subtracting avoids the wrap-around that AOffset + ACount could have. With a size of 100,
        // offset 90 and count 20, 20 > 10 refuses the read.
        if (AOffset > FSize || ACount > FSize - AOffset)
            return false;
        FStream.seekg(static_cast<std::streamoff>(AOffset));
        FStream.read(static_cast<char*>(ABuffer), static_cast<std::streamsize>(ACount));
        return static_cast<uint64_t>(FStream.gcount()) == ACount;
    }

private:
    std::ifstream FStream;
    uint64_t FSize = 0;
};

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// bytes 34 12 (hex) read as 0x1234.
template <typename T> T LE(const uint8_t* p)
{
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<T>(p[i]) << (8 * i);
    return v;
}

bool ReadSectionHeader(FileReader& AFile, bool A64, uint64_t AOffset, SectionHeader& AHeader)
{
    uint8_t buf[64];
    const uint64_t size = A64 ? 64 : 40;
    if (!AFile.Read(AOffset, buf, size))
        return false;
    AHeader.Name = LE<uint32_t>(buf);
    if (A64) {
        AHeader.Offset = LE<uint64_t>(buf + 24);
        AHeader.Size = LE<uint64_t>(buf + 32);
    } else {
        AHeader.Offset = LE<uint32_t>(buf + 16);
        AHeader.Size = LE<uint32_t>(buf + 20);
    }
    return true;
}

} // namespace

std::map<std::string, std::string> ReadVersionSection(const std::string& AFileName)
{
    std::map<std::string, std::string> values;
    FileReader file(AFileName);
    if (!file.Ok())
        return values;
    uint8_t ident[64];
    // 52 bytes is the whole 32-bit ELF header, so a short 32-bit file is not refused for lacking
    // the 64 bytes that only the 64-bit form needs.
    if (!file.Read(0, ident, 52) || std::memcmp(ident, "\x7F" "ELF", 4) != 0 || ident[5] != 1 /* little-endian */)
        return values;
    const bool is64 = ident[4] == 2;
    if (!is64 && ident[4] != 1)
        return values;
    if (is64 && !file.Read(0, ident, 64))
        return values;
    const uint64_t shoff = is64 ? LE<uint64_t>(ident + 40) : LE<uint32_t>(ident + 32);
    const uint16_t shentsize = is64 ? LE<uint16_t>(ident + 58) : LE<uint16_t>(ident + 46);
    const uint16_t shnum = is64 ? LE<uint16_t>(ident + 60) : LE<uint16_t>(ident + 48);
    const uint16_t shstrndx = is64 ? LE<uint16_t>(ident + 62) : LE<uint16_t>(ident + 50);
    // Entries may be larger than the header read here, as shentsize is used as the stride, but not
    // smaller.
    if (shoff == 0 || shnum == 0 || shstrndx >= shnum || shentsize < (is64 ? 64 : 40))
        return values;

    SectionHeader names;
    // The size is checked before it decides how much memory nameTable takes.
    if (!ReadSectionHeader(file, is64, shoff + uint64_t(shstrndx) * shentsize, names) || names.Size > file.Size())
        return values;
    // The extra zero byte ends the last name even if the table in the file does not, so strcmp
    // cannot run past the buffer.
    std::vector<char> nameTable(names.Size + 1, 0);
    if (!file.Read(names.Offset, nameTable.data(), names.Size))
        return values;

    const std::string wanted = CVN_VERSION_SECTION_NAME;
    for (uint16_t i = 0; i < shnum; ++i) {
        SectionHeader header;
        if (!ReadSectionHeader(file, is64, shoff + uint64_t(i) * shentsize, header))
            return values;
        if (header.Name >= names.Size || std::strcmp(nameTable.data() + header.Name, wanted.c_str()) != 0)
            continue;
        // The first section with the wanted name decides: if it is unusable the result is empty,
        // and no later section is tried.
        if (header.Size == 0 || header.Size > MaxSectionSize)
            return values;
        std::vector<char> data(header.Size);
        if (!file.Read(header.Offset, data.data(), header.Size))
            return values;
        // Split into NUL-terminated strings; an unterminated tail is dropped.
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t k = 0; k < data.size(); ++k)
            if (data[k] == 0) {
                parts.emplace_back(data.data() + start, k - start);
                start = k + 1;
            }
        if (parts.empty() || parts[0] != CVN_VERSION_SECTION_MAGIC)
            return values;
        // Stops at the empty key or at a key without a value; a repeated key keeps its last value.
        // With the parts magic, "FileVersion", "1.2" and "", k = 1 stores one pair and k = 3 ends
        // the loop.
        for (size_t k = 1; k + 1 < parts.size() && !parts[k].empty(); k += 2)
            values[parts[k]] = parts[k + 1];
        return values;
    }
    return values;
}
