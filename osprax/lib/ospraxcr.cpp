// Digests and ciphers of the ISAM engine on the foundation's MD5 and Blowfish cores.
#include "osprax/lib/ospraxcr.h"

#include <cstring>

#include "foundation/cvncrypto.h"
#include "foundation/cvndigest.h"

namespace osprax {

// ---- MD5 ----------------------------------------------------------------------------------------------------------

TMD5Context::TMD5Context() = default;
// Defined here because the header only forward-declares TCVNCryptoHash, and the unique_ptr needs
// the complete type to delete it.
TMD5Context::~TMD5Context() = default;

void MD5Init(TMD5Context& AContext)
{
    // Assigning a new hash frees one still running, so calling this midway discards the bytes
    // added so far and starts over.
    AContext.Hash = std::make_unique<TCVNCryptoHash>(htMD5);
}

void MD5Update(TMD5Context& AContext, const void* AData, size_t ACount)
{
    // After MD5Final the context holds no hash, so a further update silently begins a new digest.
    if (!AContext.Hash)
        MD5Init(AContext);
    // A count of 0 never reaches the hash, so AData may then be null.
    if (ACount > 0)
        AContext.Hash->AddData(AData, ACount);
}

void MD5Final(TMD5Digest& ADigest, TMD5Context& AContext)
{
    if (!AContext.Hash)
        MD5Init(AContext);
    const TBytes digest = AContext.Hash->Digest();
    std::memcpy(ADigest.Bytes, digest.data(), sizeof(ADigest.Bytes));
    AContext.Hash.reset();
}

TMD5Digest MD5DigestOfBuffer(const void* ABuffer, size_t ACount)
{
    TMD5Digest digest;
    const auto bytes = TCVNDigest::Compute(ABuffer, ACount);
    std::memcpy(digest.Bytes, bytes.data(), sizeof(digest.Bytes));
    return digest;
}

TMD5Digest MD5DigestOfString(std::string_view AText)
{
    return MD5DigestOfBuffer(AText.data(), AText.size());
}

std::string MD5DigestToHexStr(const TMD5Digest& ADigest)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(32);
    for (uint8_t b : ADigest.Bytes) {
        // High half first: byte 0x3A gives "3" (0x3A >> 4), then "A" (0x3A & 15 is 10).
        result.push_back(digits[b >> 4]);
        result.push_back(digits[b & 15]);
    }
    return result;
}

bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B)
{
    return std::memcmp(A.Bytes, B.Bytes, sizeof(A.Bytes)) == 0;
}

// ---- Blowfish -----------------------------------------------------------------------------------------------------

void BlowfishInit(TOSPRAXBlowfishState& AState, const void* AKey, size_t AKeyLength, const void* AInitialVector)
{
    if (AInitialVector != nullptr)
        std::memcpy(AState.IV, AInitialVector, sizeof(AState.IV));
    else
        std::memset(AState.IV, 0, sizeof(AState.IV));
    // IV stays unchanged while Chain moves on, which lets BlowfishResetCBC restart a stream
    // without the key.
    std::memcpy(AState.Chain.data(), AState.IV, AState.Chain.size());
    AState.Cipher.SetKey(AKey, AKeyLength);
}

void BlowfishEncryptBlock(const TOSPRAXBlowfishState& AState, const uint8_t* AIn, uint8_t* AOut)
{
    // Works on the block alone: Chain is neither read nor changed, so a CBC stream in progress is
    // not disturbed.
    AState.Cipher.EncryptBlock(AIn, AOut);
}

void BlowfishDecryptBlock(const TOSPRAXBlowfishState& AState, const uint8_t* AIn, uint8_t* AOut)
{
    AState.Cipher.DecryptBlock(AIn, AOut);
}

void XorBytes(const uint8_t* A, const uint8_t* B, uint8_t* AOut, size_t ACount)
{
    // AOut may be exactly A or B, since both bytes at i are read before that position is written.
    for (size_t i = 0; i < ACount; ++i)
        AOut[i] = static_cast<uint8_t>(A[i] ^ B[i]);
}

void BlowfishEncryptCBC(TOSPRAXBlowfishState& AState, const uint8_t* AIn, uint8_t* AOut)
{
    // The core works in place, so the input is copied first; memmove also allows the two blocks to
    // overlap partly.
    if (AOut != AIn)
        std::memmove(AOut, AIn, TCVNBlowfish::BlockSize);
    AState.Cipher.EncryptCBC(AOut, TCVNBlowfish::BlockSize, AState.Chain);
}

void BlowfishDecryptCBC(TOSPRAXBlowfishState& AState, const uint8_t* AIn, uint8_t* AOut)
{
    if (AOut != AIn)
        std::memmove(AOut, AIn, TCVNBlowfish::BlockSize);
    // Chain carries over to the next call, so blocks must be decrypted in the order they were
    // encrypted.
    AState.Cipher.DecryptCBC(AOut, TCVNBlowfish::BlockSize, AState.Chain);
}

void BlowfishResetCBC(TOSPRAXBlowfishState& AState)
{
    std::memcpy(AState.Chain.data(), AState.IV, AState.Chain.size());
}

void BlowfishEncryptBuffer(TOSPRAXBlowfishState& AState, void* ABuffer, size_t ASize)
{
    // Starts from the current Chain, not from IV, so single-block CBC calls made earlier need
    // BlowfishResetCBC before this.
    AState.Cipher.EncryptCBC(ABuffer, ASize, AState.Chain);
    BlowfishResetCBC(AState);
}

void BlowfishDecryptBuffer(TOSPRAXBlowfishState& AState, void* ABuffer, size_t ASize)
{
    AState.Cipher.DecryptCBC(ABuffer, ASize, AState.Chain);
    // Because of this reset, a buffer encrypted in one call must be decrypted in one call: if 16
    // bytes were split into two calls of 8, the second block would be combined with IV instead of
    // the first cipher block.
    BlowfishResetCBC(AState);
}

} // namespace osprax
