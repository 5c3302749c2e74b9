// The headers of backup and update files: the fields before the table sections, written and read with every length
// and count checked, and the counted chunks of a table section.
//
// A file starts with an Int32 header size and that many header bytes: the 16-byte signature digest, the description,
// database name and path (strings), the creation time stamp (Int64), the creator (string) and the compression level
// (Int32). A backup then has the catalog flag (Boolean), the catalog size (Int32) and image, and its table entries
// (name, definition checksum UInt32, section offset Int64, size Int64); an update file has its entries (name,
// section offset Int64, section size Int64). At most 4096 entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hlv/common/hlvdigest.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

struct THLVStoreFileTableEntry {
    String Name;
    uint32_t CheckSum = 0;
    int64_t Offset = 0;
    int64_t Size = 0;
};

class THLVStoreFileHeader {
public:
    static constexpr int32_t MaxTables = 4096;
    // A header larger than this (a catalog image is its biggest part) is not a header of ours.
    static constexpr int32_t MaxHeaderSize = 64 * 1024 * 1024;
    // Section chunks: a piece of at most 64 KiB, compressed on its own; a compressed piece may grow a little.
    static constexpr int32_t MaxChunkSize = 65536;
    static constexpr int32_t MaxCompressedChunkSize = 65536 + 1024;

    explicit THLVStoreFileHeader(bool AUpdateFile) : UpdateFile(AUpdateFile) {}

    bool UpdateFile;
    THLVDigest Signature;
    String Description;
    String DatabaseName;
    String DatabasePath;
    int64_t CreatedOn = 0;
    String CreatedBy;
    int32_t CompressionLevel = 0;
    bool IncludesCatalog = false;
    // The catalog's own stream form (its first 8 bytes are the catalog version).
    std::string Catalog;
    std::vector<THLVStoreFileTableEntry> Tables;

    // The header fields (without the leading size) to the stream at its position.
    void Save(THLVMemoryStream& AStream) const;
    // The header fields from the stream; false when a length or count is out of range or the stream ends early
    // (the fields read so far keep their values).
    bool Load(THLVMemoryStream& AStream);
    // The catalog version: the first 8 bytes of the catalog image (0 without one).
    int64_t CatalogVersionValue() const;
    int32_t FindTable(const String& AName) const;
};

// Reads the Int32 header size and the header bytes at the start of a file of AFileSize bytes into AHeader (a stream
// in the session's character set); false when the size is out of range or the file ends early.
bool ReadStoreFileHeaderBytes(THLVStream& AFile, int64_t AFileSize, THLVMemoryStream& AHeader);

} // namespace hlv
