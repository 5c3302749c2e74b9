// MD5 digest (RFC 1321): 16-byte digests of texts and bytes, shown as upper-case hexadecimal.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/cvnstring.h"

class TCVNStream;

class TCVNDigest {
public:
    TCVNDigest() = default;

    // Each setter hashes its input from the initial state and finishes the digest.
    void SetAsString(std::u16string_view AValue);      // the text's UTF-16LE bytes
    void SetAsAnsiString(std::string_view AValue);     // the single-byte text's bytes
    void SetAsWideString(std::u16string_view AValue);  // the text's UTF-16LE bytes
    void SetAsBytes(const void* AData, size_t ASize);
    void SetAsBytes(const TBytes& ABytes) { SetAsBytes(ABytes.data(), ABytes.size()); }

    String AsString() const; // 32 upper-case hexadecimal characters in byte order
    std::string AsAnsiString() const;
    String AsWideString() const { return AsString(); }
    TBytes AsBytes() const;
    const std::array<uint8_t, 16>& Data() const { return FData; }
    // Takes 16 bytes from memory as the digest value (a stored digest read back).
    void SetData(const uint8_t* AData) { std::copy(AData, AData + 16, FData.begin()); }

    void Assign(const TCVNDigest& AFrom) { FData = AFrom.FData; }
    bool Compare(const TCVNDigest& AOther) const { return FData == AOther.FData; }

    // The 16 digest bytes to a stream, and back (a short read raises the stream's read failure and leaves the
    // digest unchanged).
    void Save(TCVNStream& AStream) const;
    void Load(TCVNStream& AStream);

    // The digest of a buffer in one call.
    static std::array<uint8_t, 16> Compute(const void* AData, size_t ASize);

private:
    std::array<uint8_t, 16> FData{};
    uint32_t FState[4] = {0, 0, 0, 0};
    uint32_t FCount[2] = {0, 0}; // message length in bits, low word first
    uint8_t FBuffer[64] = {};

    void Init();
    void Update(const uint8_t* AData, size_t ASize);
    void Final();
    void Transform(const uint8_t* ABlock);
};
