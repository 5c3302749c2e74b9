// Cryptographic services on OpenSSL 3: random data, digests, the password-derived AES key and the chunked AES-CBC
// cipher.
#include "foundation/cvncrypto.h"

#include <algorithm>
#include <climits>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "foundation/cvnexception.h"

namespace {

// One EVP call handles at most this many bytes (its lengths are int).
constexpr size_t MaxPiece = size_t(1) << 30;

// The switch has no default case, so a compiler can warn when an enumerator is added without a
// name here. The return after it is reached by a value outside the enumerators.
const char* DigestName(TCVNHashType AHashType)
{
    switch (AHashType) {
    case htMD5: return "MD5";
    case htSHA1: return "SHA1";
    case htSHA256: return "SHA256";
    case htSHA512: return "SHA512";
    }
    return "MD5";
}

// The key size in each name has to agree with EncryptionKeyLength: the cipher constructor checks
// the key against that function, while OpenSSL reads as many key bytes as the cipher named here
// needs. A new type needs an entry in both.
const char* CipherName(TCVNEncryptionType AEncryptionType)
{
    switch (AEncryptionType) {
    case etAES128: return "AES-128-CBC";
    case etAES192: return "AES-192-CBC";
    case etAES256: return "AES-256-CBC";
    }
    return "AES-128-CBC";
}

// The message is taken from the thread's OpenSSL error queue, which is emptied by that. Call this
// right after the failing call, before anything else can add to the queue or clear it.
[[noreturn]] void RaiseCryptoError(std::u16string_view ATemplate)
{
    throw Exception(ATemplate, {GetCryptoErrorMessage()});
}

struct TMDDeleter {
    void operator()(EVP_MD* AValue) const { EVP_MD_free(AValue); }
};
struct TMDContextDeleter {
    void operator()(EVP_MD_CTX* AValue) const { EVP_MD_CTX_free(AValue); }
};
struct TCipherDeleter {
    void operator()(EVP_CIPHER* AValue) const { EVP_CIPHER_free(AValue); }
};
struct TCipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* AValue) const { EVP_CIPHER_CTX_free(AValue); }
};

using TMDContextPtr = std::unique_ptr<EVP_MD_CTX, TMDContextDeleter>;

} // namespace

void ReleaseThreadCryptoState() { OPENSSL_thread_stop(); }

String GetCryptoErrorMessage()
{
    const unsigned long code = ERR_get_error(); // the earliest error is the cause
    // Drops the follow-up errors queued behind the first one; otherwise the next failure would be
    // reported with a reason left over from this one.
    ERR_clear_error();
    if (code == 0)
        return u"Unknown error";
    if (const char* reason = ERR_reason_error_string(code))
        return ASCIIToString(reason);
    // Reached when OpenSSL has no reason text for the code. ERR_error_string_n cuts its text to
    // the buffer and ends it with a null.
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof(buffer));
    return ASCIIToString(buffer);
}

size_t EncryptionKeyLength(TCVNEncryptionType AEncryptionType)
{
    switch (AEncryptionType) {
    case etAES128: return 16;
    case etAES192: return 24;
    case etAES256: return 32;
    }
    // Same fallback as CipherName (AES-128 and 16 bytes), so the two functions agree for a value
    // outside the enumerators too.
    return 16;
}

// ---- TCVNCryptoHash -------------------------------------------------------------------------------------------------

struct TCVNCryptoHash::TContext {
    // Declared before Context, so it is destroyed after the context that works with it.
    std::unique_ptr<EVP_MD, TMDDeleter> MD;
    TMDContextPtr Context;
};

TCVNCryptoHash::TCVNCryptoHash(TCVNHashType AHashType) : FHashType(AHashType), FContext(std::make_unique<TContext>())
{
    // GetCryptoErrorMessage reports the earliest queued error, so one left by unrelated earlier
    // work on this thread would be blamed for a failure here.
    ERR_clear_error();
    FContext->MD.reset(EVP_MD_fetch(nullptr, DigestName(AHashType), nullptr));
    if (!FContext->MD)
        RaiseCryptoError(u"Internal error loading crypto provider (Error: %s)");
    FContext->Context.reset(EVP_MD_CTX_new());
    if (!FContext->Context)
        RaiseCryptoError(u"Internal error during crypto context initialization (Error: %s)");
    // From here on the running digest is valid without any data: Digest called now gives the
    // digest of an empty input.
    if (EVP_DigestInit_ex2(FContext->Context.get(), FContext->MD.get(), nullptr) != 1)
        RaiseCryptoError(u"Internal error during hash creation (Error: %s)");
}

TCVNCryptoHash::~TCVNCryptoHash()
{
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
    // away.
    if (!FEncryptionKey.empty())
        OPENSSL_cleanse(FEncryptionKey.data(), FEncryptionKey.size());
}

// Feeds the buffer in pieces of at most MaxPiece: 2.5 GiB go in as 1, 1 and 0.5 GiB. A length of 0
// leaves the digest unchanged and never reads ABuffer. If a piece fails, those before it have
// already been added.
void TCVNCryptoHash::AddData(const void* ABuffer, size_t ALength)
{
    const auto* p = static_cast<const uint8_t*>(ABuffer);
    while (ALength > 0) {
        const size_t n = std::min(ALength, MaxPiece);
        if (EVP_DigestUpdate(FContext->Context.get(), p, n) != 1)
            RaiseCryptoError(u"Internal error adding hash data (Error: %s)");
        p += n;
        ALength -= n;
    }
}

TBytes TCVNCryptoHash::Digest() const
{
    const int size = EVP_MD_get_size(FContext->MD.get());
    if (size <= 0)
        RaiseCryptoError(u"Internal error getting hash size (Error: %s)");
    // Finish a copy, so that the running digest can take more data.
    TMDContextPtr copy(EVP_MD_CTX_new());
    TBytes digest(size_t(size), 0);
    unsigned int length = 0;
    // The order of the tests matters: a null copy is caught before it is used, and the final call
    // runs only on a context that was copied successfully. Finishing writes to the copy alone,
    // which is why the method can be const.
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), FContext->Context.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1 || length != unsigned(size))
        RaiseCryptoError(u"Internal error reading hash (Error: %s)");
    return digest;
}

String TCVNCryptoHash::AsString() const { return BytesToHex(Digest()); }

void TCVNCryptoHash::DeriveKey(TCVNEncryptionType AEncryptionType)
{
    // A call asking for another type returns silently with the first key in place, so read the
    // type back through EncryptionType instead of assuming the requested one.
    if (!FEncryptionKey.empty())
        return;
    const size_t keyLength = EncryptionKeyLength(AEncryptionType);
    // The key is fixed by the data added up to this call; AddData afterwards changes the digest
    // but not the key.
    TBytes digest = Digest();
    TBytes material;
    if (FHashType == htSHA256 || FHashType == htSHA512) {
        material = digest;
    } else {
        // Stretch the short digest: hash of (0x36 block ^ digest) followed by hash of (0x5C block ^ digest).
        uint8_t inner[64], outer[64];
        std::fill(std::begin(inner), std::end(inner), uint8_t(0x36));
        std::fill(std::begin(outer), std::end(outer), uint8_t(0x5C));
        // Only the start of each block depends on the digest. With MD5 the first 16 bytes are
        // changed and the other 48 keep their fill value; with SHA-1 it is 20 and 44.
        for (size_t i = 0; i < digest.size() && i < 64; ++i) {
            inner[i] ^= digest[i];
            outer[i] ^= digest[i];
        }
        uint8_t part[EVP_MAX_MD_SIZE];
        // The order decides which bytes form the key. With MD5 the inner hash gives bytes 0 to 15
        // and the outer one bytes 16 to 31, so a 16-byte key comes from the inner hash alone and a
        // 24-byte key takes 8 bytes of the outer one.
        for (const uint8_t* block : {inner, outer}) {
            unsigned int length = 0;
            if (EVP_Digest(block, 64, part, &length, FContext->MD.get(), nullptr) != 1)
                RaiseCryptoError(u"Internal error deriving encryption key from hash (Error: %s)");
            // Appends length bytes, not the whole of part, which has room for the longest digest.
            // MD5 thus yields 32 bytes of material and SHA-1 yields 40, enough for the longest key
            // of 32.
            material.insert(material.end(), part, part + length);
        }
        OPENSSL_cleanse(inner, sizeof(inner));
        OPENSSL_cleanse(outer, sizeof(outer));
        OPENSSL_cleanse(part, sizeof(part));
    }
    // Guards the iterator range below, which would run past the end of shorter material.
    if (material.size() < keyLength)
        throw Exception(u"Internal error deriving encryption key from hash (Error: %s)", {u"Hash too short"});
    FEncryptionKey.assign(material.begin(), material.begin() + std::ptrdiff_t(keyLength));
    FEncryptionType = AEncryptionType;
    // In the SHA-2 case material is a second copy of the digest, so both buffers hold key bytes
    // and both are wiped.
    OPENSSL_cleanse(material.data(), material.size());
    OPENSSL_cleanse(digest.data(), digest.size());
}

// ---- TCVNAESCipher --------------------------------------------------------------------------------------------------

struct TCVNAESCipher::TContext {
    std::unique_ptr<EVP_CIPHER, TCipherDeleter> Cipher;
    std::unique_ptr<EVP_CIPHER_CTX, TCipherContextDeleter> Context;
};

TCVNAESCipher::TCVNAESCipher(TCVNEncryptionType AEncryptionType, const TBytes& AKey, bool AEncrypt)
    : FContext(std::make_unique<TContext>()), FEncryptionType(AEncryptionType), FKey(AKey), FEncrypt(AEncrypt)
{
    ERR_clear_error();
    // Must come before Start, which hands OpenSSL a bare pointer without a length: a shorter key
    // would be read past its end.
    if (FKey.size() != EncryptionKeyLength(AEncryptionType))
        throw Exception(AEncrypt ? u"Internal error during AES encryption (Error: %s)"
                                 : u"Internal error during AES decryption (Error: %s)",
                        {u"Invalid key length"});
    FContext->Cipher.reset(EVP_CIPHER_fetch(nullptr, CipherName(AEncryptionType), nullptr));
    FContext->Context.reset(EVP_CIPHER_CTX_new());
    if (!FContext->Cipher || !FContext->Context)
        Fail();
    Start();
}

// Type and key come from the same hash, so their lengths match. A hash on which DeriveKey has not
// run has an empty key and ends in the "Invalid key length" exception.
TCVNAESCipher::TCVNAESCipher(const TCVNCryptoHash& AHash, bool AEncrypt)
    : TCVNAESCipher(AHash.EncryptionType(), AHash.EncryptionKey(), AEncrypt)
{
}

TCVNAESCipher::~TCVNAESCipher() { OPENSSL_cleanse(FKey.data(), FKey.size()); }

// Puts the context at the beginning of a message: key and IV are set again, and the chaining state
// and any held-back partial block are dropped. It runs on construction, after each final chunk and
// after a failed update, which is why FKey is kept for the object's life. Padding is not set here
// because OpenSSL turns it on by default.
void TCVNAESCipher::Start()
{
    static const uint8_t zeroIV[16] = {};
    if (EVP_CipherInit_ex2(FContext->Context.get(), FContext->Cipher.get(), FKey.data(), zeroIV, FEncrypt ? 1 : 0,
                           nullptr) != 1)
        Fail();
}

// Reads the error queue, so it suits places where the failing call came last. Process builds its
// exceptions itself because it has to call Start between the failure and the throw.
void TCVNAESCipher::Fail() const
{
    RaiseCryptoError(FEncrypt ? u"Internal error during AES encryption (Error: %s)"
                              : u"Internal error during AES decryption (Error: %s)");
}

size_t TCVNAESCipher::Process(const void* AInput, size_t ALength, bool AFinal, uint8_t* AOutput)
{
    const auto* in = static_cast<const uint8_t*>(AInput);
    size_t written = 0;
    while (ALength > 0) {
        const size_t n = std::min(ALength, MaxPiece);
        int length = 0;
        if (EVP_CipherUpdate(FContext->Context.get(), AOutput + written, &length, in, int(n)) != 1) {
            // Fetched before Start, whose own OpenSSL call could disturb the error queue.
            const String message = GetCryptoErrorMessage();
            Start();
            throw Exception(FEncrypt ? u"Internal error during AES encryption (Error: %s)"
                                     : u"Internal error during AES decryption (Error: %s)",
                            {message});
        }
        // The output length can differ from the input length. Encrypting 20 bytes writes 16 here
        // and holds back 4; the final call pads those to a block, 32 bytes in all. Decrypting
        // these 32 writes 16 here and the last 4 in the final call.
        written += size_t(length);
        in += n;
        ALength -= n;
    }
    if (AFinal) {
        int length = 0;
        const bool ok = EVP_CipherFinal_ex(FContext->Context.get(), AOutput + written, &length) == 1;
        const String message = ok ? String() : GetCryptoErrorMessage();
        Start(); // the next chunk begins a new message with the same key
        // Tested only after Start, so that the object can take a new message even when this one
        // ended in an error such as bad padding.
        if (!ok)
            throw Exception(FEncrypt ? u"Internal error during AES encryption (Error: %s)"
                                     : u"Internal error during AES decryption (Error: %s)",
                            {message});
        written += size_t(length);
    }
    return written;
}

void TCVNAESCipher::Process(const void* AInput, size_t ALength, bool AFinal, TBytes& AOutput)
{
    const size_t start = AOutput.size();
    // Grows by the upper bound and is cut back afterwards: a final chunk of 20 bytes being
    // encrypted gets room for 52, writes 32 and gives back 20. AInput must not point into AOutput,
    // since the resize may move its storage.
    AOutput.resize(start + MaxOutputSize(ALength));
    size_t written = 0;
    try {
        written = Process(AInput, ALength, AFinal, AOutput.data() + start);
    } catch (...) {
        // Gives the caller back exactly what was there before, without partial output or unused
        // room.
        AOutput.resize(start);
        throw;
    }
    AOutput.resize(start + written);
}

TBytes TCVNAESCipher::ProcessAll(const void* AInput, size_t ALength)
{
    TBytes output;
    if (ALength == 0)
        return output;
    // Covers the room every chunk asks for, as the output so far never exceeds the input consumed;
    // the vector therefore does not reallocate while it grows.
    output.reserve(MaxOutputSize(ALength));
    const auto* in = static_cast<const uint8_t*>(AInput);
    for (;;) {
        // With <= the final chunk is never empty: 65,536 bytes make one final chunk, and 65,537
        // make a full chunk followed by a final one of 1 byte.
        const bool final = ALength <= ChunkSize;
        const size_t n = final ? ALength : ChunkSize;
        Process(in, n, final, output);
        if (final)
            break;
        in += n;
        ALength -= n;
    }
    return output;
}

// ---- Password-based encryption --------------------------------------------------------------------------------------

std::unique_ptr<TCVNCryptoHash> CreatePasswordHash(std::u16string_view APassword)
{
    // The first n bytes of the UTF-16LE text, n being the number of code units: half of the text's bytes.
    const size_t n = APassword.size();
    TBytes bytes;
    bytes.reserve(n + 1);
    // Each unit adds two bytes, so about half of the units are read and an odd n overshoots by
    // one, hence the n + 1 reserved. For "abcde" n is 5: three units give 61 00 62 00 63 00, and
    // the resize drops the last byte. A change in these bytes changes the key, and stored texts no
    // longer decrypt.
    for (size_t i = 0; bytes.size() < n; ++i) {
        bytes.push_back(uint8_t(APassword[i] & 0xFF));
        bytes.push_back(uint8_t(APassword[i] >> 8));
    }
    bytes.resize(n);
    auto hash = std::make_unique<TCVNCryptoHash>(htMD5);
    hash->AddData(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return hash;
}

TBytes DerivePasswordKey(std::u16string_view APassword, TCVNEncryptionType AEncryptionType)
{
    auto hash = CreatePasswordHash(APassword);
    hash->DeriveKey(AEncryptionType);
    // Returns a copy of the key; the hash wipes its own as it is destroyed here.
    return hash->EncryptionKey();
}

String EncryptString(std::u16string_view AText, std::u16string_view APassword, TCVNEncryptionType AEncryptionType)
{
    if (AText.empty())
        return String();
    std::string plain = StringToUTF8(AText);
    TCVNAESCipher cipher(AEncryptionType, DerivePasswordKey(APassword, AEncryptionType), true);
    // Padding always adds 1 to 16 bytes: 5 bytes of UTF-8 become 16 bytes and 32 characters, while
    // 16 bytes become 32 bytes and 64 characters.
    const String result = BytesToHex(cipher.ProcessAll(plain.data(), plain.size()));
    OPENSSL_cleanse(plain.data(), plain.size());
    return result;
}

String DecryptString(std::u16string_view AText, std::u16string_view APassword, TCVNEncryptionType AEncryptionType)
{
    TBytes cipherText;
    // Only text that is not hexadecimal, or is empty, ends quietly here. "AB" is valid hexadecimal
    // for one byte, which is no whole block, so it raises the decryption error below.
    if (!HexToBytes(AText, cipherText) || cipherText.empty())
        return String();
    TCVNAESCipher cipher(AEncryptionType, DerivePasswordKey(APassword, AEncryptionType), false);
    TBytes plain = cipher.ProcessAll(cipherText.data(), cipherText.size());
    String result = UTF8ToString(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    OPENSSL_cleanse(plain.data(), plain.size());
    return result;
}

// ---- Random data and digests ----------------------------------------------------------------------------------------

TBytes GenerateRandomBytes(int ACount)
{
    TBytes bytes;
    if (ACount <= 0)
        return bytes;
    bytes.resize(size_t(ACount));
    ERR_clear_error();
    // A failure throws, so a caller never gets the zero-filled buffer as if it were random.
    if (RAND_bytes(bytes.data(), ACount) != 1)
        RaiseCryptoError(u"Internal error generating random data (Error: %s)");
    return bytes;
}

String GenerateRandom(int ACount) { return BytesToHex(GenerateRandomBytes(ACount)); }

String ComputeHash(TCVNHashType AHashType, const void* ABuffer, size_t ALength)
{
    TCVNCryptoHash hash(AHashType);
    hash.AddData(ABuffer, ALength);
    return hash.AsString();
}
