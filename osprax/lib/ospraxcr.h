// Digests and ciphers of the ISAM engine: MD5 digests of passwords, signatures and records, and Blowfish in
// cipher-block-chaining mode over caller-owned states, with the engine's rule for whole buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/cvnblowfish.h"

class TCVNCryptoHash;

namespace osprax {

// ---- MD5 ----------------------------------------------------------------------------------------------------------

// A 16-byte MD5 digest in the order MD5 produces it; the words A to D are bytes 0-3 .. 12-15, little-endian.
struct TMD5Digest {
    uint8_t Bytes[16] = {};

    int32_t A() const { return Word(0); }
    int32_t B() const { return Word(4); }
    int32_t C() const { return Word(8); }
    int32_t D() const { return Word(12); }

private:
    int32_t Word(int AOffset) const
    {
        return static_cast<int32_t>(uint32_t(Bytes[AOffset]) | uint32_t(Bytes[AOffset + 1]) << 8 |
                                    uint32_t(Bytes[AOffset + 2]) << 16 | uint32_t(Bytes[AOffset + 3]) << 24);
    }
};
static_assert(sizeof(TMD5Digest) == 16);

// A running digest, owned by its caller.
struct TMD5Context {
    TMD5Context();
    ~TMD5Context();
    TMD5Context(const TMD5Context&) = delete;
    TMD5Context& operator=(const TMD5Context&) = delete;

    std::unique_ptr<TCVNCryptoHash> Hash; // none before MD5Init and after MD5Final
};

void MD5Init(TMD5Context& AContext);
void MD5Update(TMD5Context& AContext, const void* AData, size_t ACount);
// Writes the digest of everything added since MD5Init and clears the context (a context without MD5Init gives the
// digest of no bytes).
void MD5Final(TMD5Digest& ADigest, TMD5Context& AContext);

TMD5Digest MD5DigestOfBuffer(const void* ABuffer, size_t ACount);
// The digest of the string's bytes (no terminator).
TMD5Digest MD5DigestOfString(std::string_view AText);
// 32 upper-case hexadecimal digits, byte 0 first.
std::string MD5DigestToHexStr(const TMD5Digest& ADigest);
bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B);

// ---- Blowfish -----------------------------------------------------------------------------------------------------

// The state of one CBC stream, 4,184 bytes: the initial vector, the chaining value (the last cipher block) and the
// key schedule. One state serves one encryption or decryption at a time. Create it as an object (it is not a raw
// block of memory: the key schedule is set up by its constructor and BlowfishInit).
struct TOSPRAXBlowfishState {
    uint8_t IV[8] = {};
    TCVNBlowfish::TBlock Chain{};
    TCVNBlowfish Cipher;
};
static_assert(sizeof(TOSPRAXBlowfishState) == 4184);

constexpr size_t BlowfishStateSize = sizeof(TOSPRAXBlowfishState);

// Keys the state with AKeyLength key bytes (1 to 56) and sets the initial vector and the chaining value to the 8 bytes
// at AInitialVector, or to zeros when it is absent.
void BlowfishInit(TOSPRAXBlowfishState& AState, const void* AKey, size_t AKeyLength,
                  const void* AInitialVector = nullptr);
// The cipher on one 8-byte block; AIn and AOut may be the same.
void BlowfishEncryptBlock(const TOSPRAXBlowfishState& AState, const uint8_t* AIn, uint8_t* AOut);
void BlowfishDecryptBlock(const TOSPRAXBlowfishState& AState, const uint8_t* AIn, uint8_t* AOut);
// AOut[i] = A[i] ^ B[i].
void XorBytes(const uint8_t* A, const uint8_t* B, uint8_t* AOut, size_t ACount);
// One block in CBC mode: out = E(in ^ chain) and chain = out; in = D(out) ^ chain and chain = the cipher block. AIn
// and AOut may be the same.
void BlowfishEncryptCBC(TOSPRAXBlowfishState& AState, const uint8_t* AIn, uint8_t* AOut);
void BlowfishDecryptCBC(TOSPRAXBlowfishState& AState, const uint8_t* AIn, uint8_t* AOut);
// The chaining value becomes the initial vector again.
void BlowfishResetCBC(TOSPRAXBlowfishState& AState);

// The engine's rule for a buffer, in place: its whole 8-byte blocks in CBC mode one after the other, the last
// ASize mod 8 bytes left as they are; afterwards the chaining value is reset, so every buffer starts from the initial
// vector and equal buffers give equal cipher text.
void BlowfishEncryptBuffer(TOSPRAXBlowfishState& AState, void* ABuffer, size_t ASize);
void BlowfishDecryptBuffer(TOSPRAXBlowfishState& AState, void* ABuffer, size_t ASize);

} // namespace osprax
