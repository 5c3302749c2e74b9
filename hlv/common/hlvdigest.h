// The engine's digests and cipher: MD5 digests (the engine signature, passwords, file and frame stamps), CRC-32
// checks of catalog objects, streams and texts, and Blowfish in CBC mode for encrypted files, configuration and
// catalog images and comms frames. A password is never a key itself: its 16-byte MD5 digest is.
//
// The engine's encryption (Blowfish-CBC from a zero initialisation vector, keyed by the unsalted MD5 of a password)
// is kept because the engine's files and frames are made that way. It is obfuscation, not protection: equal plain
// blocks at the start of two images encrypt alike, and the key falls to a dictionary attack on the password.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/cvnblowfish.h"
#include "foundation/cvndigest.h"
#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVStream;

// A 16-byte MD5 digest (all zero after construction). Each setter hashes its input from the start.
class THLVDigest : public THLVBaseObject {
public:
    THLVDigest() = default;

    // 32 upper-case hexadecimal digits, byte 0 first.
    String AsString() const { return FDigest.AsString(); }
    // The MD5 of the text's UTF-16LE bytes (two a character, low byte first).
    void SetAsString(std::u16string_view AValue) { FDigest.SetAsString(AValue); }
    String AsUnicodeString() const { return AsString(); }
    void SetAsUnicodeString(std::u16string_view AValue) { SetAsString(AValue); }
    // The same hexadecimal text as 8-bit text; the setter hashes the 8-bit text's bytes as they stand.
    std::string AsAnsiString() const { return FDigest.AsAnsiString(); }
    void SetAsAnsiString(std::string_view AValue) { FDigest.SetAsAnsiString(AValue); }
    TBytes AsBytes() const { return FDigest.AsBytes(); }
    void SetAsBytes(const TBytes& AValue) { FDigest.SetAsBytes(AValue); }
    const std::array<uint8_t, 16>& Data() const { return FDigest.Data(); }

    void Assign(const THLVDigest& AFrom) { FDigest.Assign(AFrom.FDigest); }
    bool Compare(const THLVDigest& AOther) const { return FDigest.Compare(AOther.FDigest); }

    // The 16 bytes to a stream; Load reads 16 bytes (a shorter stream leaves the bytes that were there, the rest 0).
    void Save(THLVStream& AStream) const;
    void Load(THLVStream& AStream);
    // Takes 16 bytes from memory as the digest; copies the 16 bytes out.
    void Read(const void* ABuffer);
    void Write(void* ABuffer) const;

private:
    TCVNDigest FDigest;
};

// Blowfish in CBC mode, one 8-byte block per call; the chaining block moves with every block until Reset.
class THLVBlowfish : public THLVBaseObject {
public:
    using TBlock = TCVNBlowfish::TBlock;

    THLVBlowfish() = default;

    // Sets the initialisation vector (8 zero bytes when AIV is null), copies it to the chaining block and runs the
    // key schedule (ALength 1 to 56 bytes) unless the key is the one already scheduled.
    void Init(const void* AKey, size_t ALength, const uint8_t* AIV = nullptr);

    // The 8 bytes at AOffset of a byte array (which must hold them) or at a memory address.
    void Encrypt(TBytes& ABlock, size_t AOffset);
    void Encrypt(void* ABlock);
    void Decrypt(TBytes& ABlock, size_t AOffset);
    void Decrypt(void* ABlock);
    // Copies the initialisation vector back to the chaining block.
    void Reset() { FLastBlock = FInitBlock; }

    const TBlock& InitBlock() const { return FInitBlock; }
    const TBlock& LastBlock() const { return FLastBlock; }

private:
    TBlock FInitBlock{};
    TBlock FLastBlock{};
    TCVNBlowfish FCipher;
    std::vector<uint8_t> FKey;
    bool FKeyed = false;
};

// The engine's CRC-32 register over bytes (the reflected IEEE table from 0xFFFFFFFF, no final inversion: the
// complement of the common CRC-32); no bytes give 0xFFFFFFFF.
uint32_t BufferCRC32(const void* AData, size_t ASize);
// The same over the text's UTF-16LE bytes.
uint32_t TextCRC32(std::u16string_view AText);

} // namespace hlv
