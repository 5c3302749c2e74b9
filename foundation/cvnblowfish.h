// Blowfish: the 64-bit block cipher with keys of 1 to 56 bytes, its key schedule, single blocks, ECB over a buffer
// and CBC with a chaining block the caller keeps. Both database engines build their own chaining rules on this core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One keyed cipher. Blocks are 8 bytes; each half is read and written big-endian, as the published cipher does.
// The object holds only its key schedule: it may be shared by threads once keyed, as long as none re-keys it.
class TCVNBlowfish {
public:
    static constexpr size_t BlockSize = 8;
    static constexpr size_t MinKeyLength = 1;
    static constexpr size_t MaxKeyLength = 56;
    using TBlock = std::array<uint8_t, BlockSize>;

    // Keyed with a single zero byte until SetKey is called.
    TCVNBlowfish();
    TCVNBlowfish(const void* AKey, size_t ALength) { SetKey(AKey, ALength); }

    // Runs the key schedule. A length outside 1..56 raises Exception "Invalid Blowfish key length (%s)".
    void SetKey(const void* AKey, size_t ALength);

    // One block in place, as two 32-bit halves or as 8 bytes (source and destination may be the same).
    void EncryptBlock(uint32_t& ALeft, uint32_t& ARight) const;
    void DecryptBlock(uint32_t& ALeft, uint32_t& ARight) const;
    void EncryptBlock(const uint8_t* ASource, uint8_t* ADest) const;
    void DecryptBlock(const uint8_t* ASource, uint8_t* ADest) const;

    // Every whole block of the buffer in place, each on its own; a trailing part of 1 to 7 bytes is left as it is.
    // Return the number of bytes processed (ALength rounded down to a multiple of 8).
    size_t EncryptECB(void* AData, size_t ALength) const;
    size_t DecryptECB(void* AData, size_t ALength) const;

    // Cipher-block chaining over the whole blocks of the buffer in place, a trailing part of 1 to 7 bytes left as
    // it is. AChain holds the initialisation vector on entry and the last cipher block on return, so a chain may be
    // continued by the next call. Return the number of bytes processed.
    size_t EncryptCBC(void* AData, size_t ALength, TBlock& AChain) const;
    size_t DecryptCBC(void* AData, size_t ALength, TBlock& AChain) const;

private:
    uint32_t FP[18];
    uint32_t FS[4][256];

    uint32_t F(uint32_t AValue) const
    {
        return ((FS[0][AValue >> 24] + FS[1][(AValue >> 16) & 0xFF]) ^ FS[2][(AValue >> 8) & 0xFF]) +
               FS[3][AValue & 0xFF];
    }
};
