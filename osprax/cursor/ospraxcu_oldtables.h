// ISAM engine tables of the older versions 0 to 5: their 127-byte data header, and the fixed parameters of the
// byte scrambler under which those tables hold their header strings and their data.
#pragma once

#include <cstdint>
#include <string>

#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

// The first bytes of an older data header that are read.
inline constexpr int32_t OldDataHeaderSize = 127;
// Scrambler parameters of the strings of an older header, and of the data of an encrypted older table.
inline constexpr uint8_t OldHeaderScrambleUp = 0x5A;
inline constexpr uint8_t OldHeaderScrambleDown = 0xC3;
inline constexpr uint8_t OldDataScrambleUp = 0x3C;
inline constexpr uint8_t OldDataScrambleDown = 0xA5;

// What an older data header holds, its strings turned back (the password only of an encrypted table).
struct TOSPRAXOldDataHeader {
    int32_t UpdateStamp = 0;
    int32_t BlobBlockSize = 0;
    uint8_t VersionNum = 0;
    int32_t NextFreeRecord = 0;
    int32_t NextEndingRecord = 0;
    int32_t LastAutoIncID = 0;
    uint16_t RecordLength = 0;
    uint16_t FieldCount = 0;
    uint16_t BlobFieldCount = 0;
    double LastUpdated = 0;
    std::string Description{};
    bool Encrypted = false;
    std::string Password{};
    uint16_t LocaleLanguage = 0;
    uint16_t LocaleSort = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    int32_t LastBlobSignature = 0;

    // From the first OldDataHeaderSize bytes of the file.
    void FromBytes(const uint8_t* ASource);
    // Into OldDataHeaderSize bytes (the unread bytes zero): how test fixtures write older tables.
    void ToBytes(uint8_t* ADest) const;
    // The header in the current form: record count 0, index page size 4096, no password digest.
    TOSPRAXDataHeader ToDataHeader(const TMD5Digest& ASignature) const;
};

} // namespace osprax
