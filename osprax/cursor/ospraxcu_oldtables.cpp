// ISAM engine tables of the older versions: reading and writing their 127-byte data header.
#include "osprax/cursor/ospraxcu_oldtables.h"

#include <cstring>

#include "osprax/lib/ospraxlb.h"

namespace osprax {

namespace {

// A scrambled short string: the length byte plain, the bytes scrambled under the old-header parameters.
std::string GetScrambledString(const uint8_t* A, int ACapacity)
{
    // The length byte is plain, so the text is cut out first and only its own bytes are then
    // turned back.
    std::string text = GetShortString(A, ACapacity);
    if (!text.empty())
        ScrambleBuffer(text.data(), int32_t(text.size()), OldHeaderScrambleUp, OldHeaderScrambleDown);
    return text;
}

// Cuts a copy of the value to the capacity before scrambling, so the scrambled run is the one that
// is stored. The read side makes the same ScrambleBuffer call, so the parameters of both must
// change together.
void PutScrambledString(uint8_t* A, int ACapacity, const std::string& AValue)
{
    std::string text = AValue.substr(0, size_t(ACapacity));
    if (!text.empty())
        ScrambleBuffer(text.data(), int32_t(text.size()), OldHeaderScrambleUp, OldHeaderScrambleDown);
    PutShortString(A, ACapacity, text);
}

} // namespace

// ASource must have 127 readable bytes. Each string takes a length byte and its capacity:
// Description fills 35 to 85 and the password 87 to 102, right up to the next fields at 86 and
// 103.
void TOSPRAXOldDataHeader::FromBytes(const uint8_t* ASource)
{
    UpdateStamp = GetLEInt32(ASource);
    BlobBlockSize = GetLEInt32(ASource + 4);
    VersionNum = ASource[8];
    NextFreeRecord = GetLEInt32(ASource + 9);
    NextEndingRecord = GetLEInt32(ASource + 13);
    LastAutoIncID = GetLEInt32(ASource + 17);
    RecordLength = GetLEWord(ASource + 21);
    FieldCount = GetLEWord(ASource + 23);
    BlobFieldCount = GetLEWord(ASource + 25);
    LastUpdated = GetLEDouble(ASource + 27);
    // Read before the two strings although it lies between them, because it decides how they are
    // read.
    Encrypted = ASource[86] != 0;
    Description = Encrypted ? GetScrambledString(ASource + 35, 50) : GetShortString(ASource + 35, 50);
    Password = Encrypted ? GetScrambledString(ASource + 87, 15) : std::string();
    LocaleLanguage = GetLEWord(ASource + 103);
    LocaleSort = GetLEWord(ASource + 105);
    UserMajorVersion = GetLEWord(ASource + 107);
    UserMinorVersion = GetLEWord(ASource + 109);
    // Byte 111 is skipped: the word before ends at 110 and this value starts at 112.
    LastBlobSignature = GetLEInt32(ASource + 112);
}

void TOSPRAXOldDataHeader::ToBytes(uint8_t* ADest) const
{
    // Clears what no field below covers: byte 111, bytes 116 to 126, and the password area of a
    // plain table.
    std::memset(ADest, 0, size_t(OldDataHeaderSize));
    PutLEInt32(ADest, UpdateStamp);
    PutLEInt32(ADest + 4, BlobBlockSize);
    ADest[8] = VersionNum;
    PutLEInt32(ADest + 9, NextFreeRecord);
    PutLEInt32(ADest + 13, NextEndingRecord);
    PutLEInt32(ADest + 17, LastAutoIncID);
    PutLEWord(ADest + 21, RecordLength);
    PutLEWord(ADest + 23, FieldCount);
    PutLEWord(ADest + 25, BlobFieldCount);
    PutLEDouble(ADest + 27, LastUpdated);
    // A password set on a header that is not Encrypted is not written, so it does not survive a
    // round trip.
    if (Encrypted) {
        PutScrambledString(ADest + 35, 50, Description);
        PutScrambledString(ADest + 87, 15, Password);
    } else
        PutShortString(ADest + 35, 50, Description);
    ADest[86] = Encrypted ? 1 : 0;
    PutLEWord(ADest + 103, LocaleLanguage);
    PutLEWord(ADest + 105, LocaleSort);
    PutLEWord(ADest + 107, UserMajorVersion);
    PutLEWord(ADest + 109, UserMinorVersion);
    PutLEInt32(ADest + 112, LastBlobSignature);
}

// The signature comes from the caller, as the old header has no field for one.
TOSPRAXDataHeader TOSPRAXOldDataHeader::ToDataHeader(const TMD5Digest& ASignature) const
{
    TOSPRAXDataHeader header;
    header.UpdateStamp = UpdateStamp;
    header.VersionNum = VersionNum;
    header.FileSignature = ASignature;
    header.NextFreeRecord = NextFreeRecord;
    header.NextEndingRecord = NextEndingRecord;
    // The old header keeps one counter, which seeds both the record ID and the autoinc ID.
    header.LastRecordID = LastAutoIncID;
    header.LastAutoIncID = LastAutoIncID;
    header.RecordCount = 0;
    header.RecordLength = RecordLength;
    header.FieldCount = FieldCount;
    header.BlobFieldCount = BlobFieldCount;
    header.BlobBlockSize = BlobBlockSize;
    header.LastBlobSignature = LastBlobSignature;
    header.IndexPageSize = 4096;
    header.LastUpdated = LastUpdated;
    header.Description = Description;
    header.Encrypted = Encrypted;
    header.LocaleID = int32_t(MakeLocaleID(LocaleLanguage, LocaleSort));
    header.UserMajorVersion = UserMajorVersion;
    header.UserMinorVersion = UserMinorVersion;
    return header;
}

} // namespace osprax
