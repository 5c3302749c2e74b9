// Cryptographic services on OpenSSL: random data, message digests, the password-derived AES key and the chunked
// AES-CBC cipher behind EncryptString/DecryptString and the encrypting streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"

enum TCVNHashType { htMD5, htSHA1, htSHA256, htSHA512 };

enum TCVNEncryptionType { etAES128, etAES192, etAES256 };

// Key length in bytes of an encryption type: 16, 24 or 32.
size_t EncryptionKeyLength(TCVNEncryptionType AEncryptionType);

// One running digest. AsString and Digest read the digest of the data added so far without ending the hash, so
// more data may still be added afterwards.
class TCVNCryptoHash : public TCVNObject {
public:
    explicit TCVNCryptoHash(TCVNHashType AHashType);
    ~TCVNCryptoHash() override;

    TCVNHashType HashType() const { return FHashType; }

    void AddData(const void* ABuffer, size_t ALength);
    void AddData(const TBytes& ABytes) { AddData(ABytes.data(), ABytes.size()); }

    // The digest as bytes (16 for MD5, 20 for SHA-1, 32 for SHA-256, 64 for SHA-512).
    TBytes Digest() const;
    // The digest as upper-case hexadecimal text, two characters per byte.
    String AsString() const;

    // Derives an AES key from the digest when none exists yet; later calls keep the first key and its type.
    // Digests of the SHA-2 family give their first bytes; MD5 and SHA-1 digests are stretched: a 64-byte block of
    // 0x36 and one of 0x5C, each with the digest exclusive-or'ed into its start, are hashed with the same algorithm
    // and the two results concatenated; the key is the first 16, 24 or 32 bytes of that.
    void DeriveKey(TCVNEncryptionType AEncryptionType);
    bool HasEncryptionKey() const { return !FEncryptionKey.empty(); }
    const TBytes& EncryptionKey() const { return FEncryptionKey; }
    TCVNEncryptionType EncryptionType() const { return FEncryptionType; }

private:
    struct TContext;
    TCVNHashType FHashType;
    std::unique_ptr<TContext> FContext;
    TBytes FEncryptionKey; // empty until derived
    TCVNEncryptionType FEncryptionType = etAES128;
};

// AES in CBC mode with an all-zero initialisation vector and PKCS#7 padding, fed one chunk at a time; the chaining
// state runs on from chunk to chunk. The chunk marked final adds the padding block when encrypting and checks and
// removes it when decrypting; after it the cipher starts over with the same key. Non-final chunks should be whole
// blocks (the streams use 65,536 bytes). Failures raise "Internal error during AES encryption (Error: %s)" or
// "Internal error during AES decryption (Error: %s)" (a wrong key usually ends there, as bad padding).
class TCVNAESCipher : public TCVNObject {
public:
    // The chunk size of EncryptString, DecryptString and the stream encryption.
    static constexpr size_t ChunkSize = 65536;
    static constexpr size_t BlockSize = 16;

    // AKey must hold the key length of the type.
    TCVNAESCipher(TCVNEncryptionType AEncryptionType, const TBytes& AKey, bool AEncrypt);
    // The key derived by AHash (which must have one).
    TCVNAESCipher(const TCVNCryptoHash& AHash, bool AEncrypt);
    ~TCVNAESCipher() override;

    bool Encrypting() const { return FEncrypt; }
    TCVNEncryptionType EncryptionType() const { return FEncryptionType; }

    // Room the output of one chunk of ALength bytes may need.
    static constexpr size_t MaxOutputSize(size_t ALength) { return ALength + 2 * BlockSize; }

    // Processes ALength bytes into AOutput, which must have room for MaxOutputSize(ALength) bytes; returns the
    // number of bytes written. While decrypting, the last block seen is held back until the next chunk or the
    // final one.
    size_t Process(const void* AInput, size_t ALength, bool AFinal, uint8_t* AOutput);
    // The same, appending the output to AOutput.
    void Process(const void* AInput, size_t ALength, bool AFinal, TBytes& AOutput);

    // Processes a whole buffer the way the streams do: chunks of ChunkSize bytes, the chunk that starts with
    // ChunkSize or fewer bytes remaining being final. An empty input gives an empty output (no padding block).
    TBytes ProcessAll(const void* AInput, size_t ALength);

private:
    struct TContext;
    std::unique_ptr<TContext> FContext;
    TCVNEncryptionType FEncryptionType;
    TBytes FKey;
    bool FEncrypt;

    void Start();
    [[noreturn]] void Fail() const;
};

// ---- Password-based encryption ---------------------------------------------------------------------------------------
// WEAK, kept only so that data already stored keeps decrypting: the key is the MD5 of the first half of the
// password's UTF-16LE bytes (so only the first half of an ASCII password counts), stretched without salt or
// iterations, and the cipher uses a fixed all-zero IV (equal texts give equal ciphertexts). Nothing new may use
// these for a new secret; use a real password KDF and authenticated encryption instead.

// An MD5 hash fed the first n bytes of the password's UTF-16LE text, n being its length in UTF-16 code units.
std::unique_ptr<TCVNCryptoHash> CreatePasswordHash(std::u16string_view APassword);
// The AES key derived from that hash.
TBytes DerivePasswordKey(std::u16string_view APassword, TCVNEncryptionType AEncryptionType);

// The text's UTF-8 bytes encrypted with the password key, as upper-case hexadecimal text (a multiple of 32
// characters; an empty text gives "").
String EncryptString(std::u16string_view AText, std::u16string_view APassword, TCVNEncryptionType AEncryptionType);
// The reverse. Text that is not hexadecimal (odd length, other characters) gives "" without an error; a wrong
// password usually raises the decryption error.
String DecryptString(std::u16string_view AText, std::u16string_view APassword, TCVNEncryptionType AEncryptionType);

// ---- Random data and digests -----------------------------------------------------------------------------------------

// ACount cryptographically random bytes (none for a count of 0 or less).
TBytes GenerateRandomBytes(int ACount);
// The same as 2 * ACount upper-case hexadecimal characters.
String GenerateRandom(int ACount);

// The digest of the bytes as upper-case hexadecimal text.
String ComputeHash(TCVNHashType AHashType, const void* ABuffer, size_t ALength);
inline String ComputeHash(TCVNHashType AHashType, const TBytes& ABytes)
{
    return ComputeHash(AHashType, ABytes.data(), ABytes.size());
}

// The text of the last OpenSSL error of this thread (the queue is cleared), or a generic text when there is none.
String GetCryptoErrorMessage();

// Frees what OpenSSL keeps for the calling thread (its error queue and the like). The library would free it only
// as the thread exits, which can come after the process has begun to exit and OpenSSL has cleaned up - the state is
// then lost. A thread that ends calls this before it tells its waiters so.
void ReleaseThreadCryptoState();
