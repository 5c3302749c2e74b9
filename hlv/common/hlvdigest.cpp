// MD5 digests, the Blowfish-CBC cipher and CRC-32 of the engine.
#include "hlv/common/hlvdigest.h"

#include <algorithm>
#include <cstring>

#include "foundation/cvnlists.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

void THLVDigest::Save(THLVStream& AStream) const { AStream.Write(FDigest.Data().data(), 16); }

void THLVDigest::Load(THLVStream& AStream)
{
    uint8_t bytes[16] = {};
    AStream.Read(bytes, 16);
    Read(bytes);
}

void THLVDigest::Read(const void* ABuffer) { FDigest.SetData(static_cast<const uint8_t*>(ABuffer)); }

void THLVDigest::Write(void* ABuffer) const { std::memcpy(ABuffer, FDigest.Data().data(), 16); }

void THLVBlowfish::Init(const void* AKey, size_t ALength, const uint8_t* AIV)
{
    // The key schedule costs as much as encrypting 4 KiB; streams initialise again with the same key before each
    // header or object they read, so the schedule of an unchanged key is kept.
    const auto* key = static_cast<const uint8_t*>(AKey);
    if (!FKeyed || ALength != FKey.size() || !std::equal(key, key + ALength, FKey.begin())) {
        FCipher.SetKey(AKey, ALength);
        FKey.assign(key, key + ALength);
        FKeyed = true;
    }
    if (AIV != nullptr)
        std::memcpy(FInitBlock.data(), AIV, FInitBlock.size());
    else
        FInitBlock.fill(0);
    FLastBlock = FInitBlock;
}

void THLVBlowfish::Encrypt(TBytes& ABlock, size_t AOffset)
{
    if (AOffset > ABlock.size() || ABlock.size() - AOffset < 8)
        throw Exception(String(u"Range check error"));
    Encrypt(ABlock.data() + AOffset);
}

void THLVBlowfish::Encrypt(void* ABlock) { FCipher.EncryptCBC(ABlock, 8, FLastBlock); }

void THLVBlowfish::Decrypt(TBytes& ABlock, size_t AOffset)
{
    if (AOffset > ABlock.size() || ABlock.size() - AOffset < 8)
        throw Exception(String(u"Range check error"));
    Decrypt(ABlock.data() + AOffset);
}

void THLVBlowfish::Decrypt(void* ABlock) { FCipher.DecryptCBC(ABlock, 8, FLastBlock); }

uint32_t BufferCRC32(const void* AData, size_t ASize) { return UpdateCRC32(0xFFFFFFFFu, AData, ASize); }

uint32_t TextCRC32(std::u16string_view AText)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char16_t c : AText) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)};
        crc = UpdateCRC32(crc, bytes, 2);
    }
    return crc;
}

} // namespace hlv
