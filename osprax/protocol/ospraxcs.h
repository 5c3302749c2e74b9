// ISAM client/server protocol: the one frame codec of both sides. A frame is a 27-byte header, an area of items
// (Int32 byte count, then the bytes) that may be zlib-compressed, and zero padding to a multiple of 8; from byte 20
// on it may be Blowfish-CBC encrypted (zero IV, reset per frame, the tail of 4 bytes plain). Every length read from a
// peer is checked against the frame and the destination before it is used (engine error 15002).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "osprax/lib/ospraxcr.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_requests.h"

namespace osprax {

class TOSPRAXSocket;

constexpr int32_t OSPRAXFrameHeaderSize = 27;
// Versions travel as Currency values (scaled by 10,000).
constexpr int64_t OSPRAXProtocolVersion = 45000; // 4.50
constexpr int32_t OSPRAXBuildNumber = 5;
inline constexpr std::string_view OSPRAXClientKindTag = "OSPRAXBRANTOLE";
// The largest frame (and inflated area) a receiver takes by default; a setting of each codec.
constexpr int32_t OSPRAXDefaultMaxFrameSize = 64 * 1024 * 1024;
// The result code of a callback frame and the request code that answers it.
constexpr uint16_t REQUEST_CALLBACKRESPONSE_CODE = 780;

// Closed: the peer ended the connection between two frames.
enum class TOSPRAXReceiveResult { Received, TimedOut, BadFrame, Closed };

struct TOSPRAXFrameHeader {
    TMD5Digest Signature{};
    int32_t TotalSize = 0;
    uint8_t Compression = 0;
    uint16_t Code = 0;     // request code, or result code of a reply
    int32_t AreaSize = 0;  // bytes of the area as sent
    void WriteTo(uint8_t* ABuffer) const;
    static TOSPRAXFrameHeader ReadFrom(const uint8_t* ABuffer);
};

// The levels carried by a compression byte: 0-9 both equal the byte; 10-99 applied = byte mod 10, configured =
// byte div 10.
inline uint8_t AppliedCompression(uint8_t AByte) { return AByte < 10 ? AByte : uint8_t(AByte % 10); }
inline uint8_t ConfiguredCompression(uint8_t AByte) { return AByte < 10 ? AByte : uint8_t(AByte / 10); }
// The level applied to an area of ASize bytes by a sender configured for ALevel talking to APeerVersion.
uint8_t ChooseCompression(uint8_t ALevel, int64_t APeerVersion, int32_t ASize);

// The frame state of one connection, used by the client's remote session and by the server's connection threads.
class TOSPRAXFrameCodec {
public:
    explicit TOSPRAXFrameCodec(TOSPRAXEngineManager& AEngine);

    TOSPRAXEngineManager& Engine() const { return FEngine; }
    // The peer's version as it sent it (0 until known).
    int64_t PeerVersion() const { return FPeerVersion; }
    void SetPeerVersion(int64_t AValue) { FPeerVersion = AValue; }
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool AValue) { FEncrypted = AValue; }
    // Set while the first exchange of a connection runs: its frames are never encrypted.
    bool Initializing() const { return FInitializing; }
    void SetInitializing(bool AValue) { FInitializing = AValue; }
    // The configured compression level 0-9 of this side.
    uint8_t Compression() const { return FCompression; }
    void SetCompression(uint8_t AValue) { FCompression = AValue > 9 ? 9 : AValue; }
    int32_t MaxFrameSize() const { return FMaxFrameSize; }
    void SetMaxFrameSize(int32_t AValue) { FMaxFrameSize = AValue; }
    // The key schedule from the 16-byte digest of the encryption password.
    void SetKey(const TMD5Digest& ADigest);
    bool HasKey() const { return FKey != nullptr; }
    // The whole 8-byte blocks of the buffer, in CBC from a zero IV (the credentials block of a login).
    void EncryptBlock(void* ABuffer, int32_t ASize);
    void DecryptBlock(void* ABuffer, int32_t ASize);

    // ---- Packing ----
    void BeginPack();
    void Pack(const void* ABuffer, int32_t ACount);
    void PackString(std::string_view AValue) { Pack(AValue.data(), static_cast<int32_t>(AValue.size())); }
    void PackBool(bool AValue) { PackByte(AValue ? 1 : 0); }
    void PackByte(uint8_t AValue) { Pack(&AValue, 1); }
    void PackWord(uint16_t AValue);
    void PackInt32(int32_t AValue);
    void PackInt64(int64_t AValue);
    void PackDouble(double AValue);
    // A list of strings: Int32 count, then the strings.
    void PackNames(const std::vector<std::string>& ANames);
    // The error block of Part of the protocol: eight strings, then (peers from 4.09) line and column.
    void PackErrorBlock(const TOSPRAXErrorContext& AContext);
    // Compresses, fills the header with the engine's signature digest, pads with zeros, encrypts.
    void EndPack(uint16_t ACode);
    // The finished frame.
    const std::vector<uint8_t>& Frame() const { return FSend; }
    int32_t FrameSize() const { return FSendSize; }
    // Writes the finished frame; false when the connection closed or failed.
    bool SendFrame(TOSPRAXSocket& ASocket);
    // Keep and restore a frame being built (around a callback, a reconnect).
    struct TSaved {
        std::vector<uint8_t> Send;
        int32_t SendSize = 0;
        int32_t PackPos = 0;
    };
    TSaved Save() const { return {FSend, FSendSize, FPackPos}; }
    void Restore(TSaved ASaved);
    // Keep and restore a received frame and the place in it (around a callback that receives frames of its own).
    struct TSavedReceive {
        std::vector<uint8_t> Receive;
        int32_t ReceiveSize = 0;
        TOSPRAXFrameHeader Header;
        int32_t UnpackPos = 0;
        int32_t UnpackEnd = 0;
    };
    TSavedReceive SaveReceive() const { return {FReceive, FReceiveSize, FHeader, FUnpackPos, FUnpackEnd}; }
    void RestoreReceive(TSavedReceive ASaved);

    // ---- Receiving ----
    using TDeadline = std::chrono::steady_clock::time_point;
    // Reads one frame: timed out when nothing arrives for ATimeoutMs (or by ADeadline); bad frame for a wrong
    // signature, a total that is under 32, not a multiple of 8 or over MaxFrameSize, or a connection that ends or
    // stalls mid-frame (every wait ends by ADeadline too). AStop ends waits. The buffer grows with the bytes received.
    TOSPRAXReceiveResult ReceiveFrame(TOSPRAXSocket& ASocket, uint32_t ATimeoutMs,
                                      const std::atomic<bool>* AStop = nullptr, TDeadline ADeadline = TDeadline::max());
    // Gives back what a large frame made the receive and send buffers grow past 65,536 bytes.
    void ShrinkBuffers();
    // Takes a whole frame from memory (tests, the fuzz target); false when its framing is bad.
    bool LoadFrame(const uint8_t* AData, size_t ASize);
    // Decrypts, reads the header, checks the area against the total and inflates (at most MaxFrameSize); 15002 for
    // a frame whose declared sizes do not fit.
    void BeginUnpack();
    const TOSPRAXFrameHeader& Header() const { return FHeader; }
    uint16_t Code() const { return FHeader.Code; }
    // The sender's configured level from the last frame.
    uint8_t PeerCompression() const { return ConfiguredCompression(FHeader.Compression); }
    int32_t Remaining() const { return FUnpackEnd - FUnpackPos; }
    // The next item into ADest (at most ADestSize bytes; the rest zeroed); 15002 when it is longer or runs past the
    // area. Answers the item's count.
    int32_t Unpack(void* ADest, int32_t ADestSize);
    std::string UnpackString();
    std::vector<uint8_t> UnpackBlock();
    // A list of strings; the count is checked against what the frame can still hold (15002).
    std::vector<std::string> UnpackNames();
    int32_t SkipUnpack();
    // The byte count of the next item without reading it (-1 when no item follows).
    int32_t NextItemSize() const;
    bool UnpackBool();
    uint8_t UnpackByte();
    uint16_t UnpackWord();
    int32_t UnpackInt32();
    int64_t UnpackInt64();
    double UnpackDouble();
    // Reads an error block and raises the engine error with ACode and the remote name.
    [[noreturn]] void RaiseErrorBlock(uint16_t ACode, const std::string& ARemoteName);

private:
    TOSPRAXEngineManager& FEngine;
    int64_t FPeerVersion = 0;
    bool FEncrypted = false;
    bool FInitializing = true;
    uint8_t FCompression = 0;
    int32_t FMaxFrameSize = OSPRAXDefaultMaxFrameSize;
    TOSPRAXCryptoData FKey;
    int32_t FKeySize = 0;
    std::vector<uint8_t> FSend;
    int32_t FSendSize = 0;
    int32_t FPackPos = 0;
    std::vector<uint8_t> FReceive;
    int32_t FReceiveSize = 0;
    TOSPRAXFrameHeader FHeader;
    int32_t FUnpackPos = 0;
    int32_t FUnpackEnd = 0;

    void Grow(std::vector<uint8_t>& ABuffer, size_t ASize);
    [[noreturn]] void BadItem();
    bool CheckFraming(int32_t ATotal) const;
};

// A parameter record as statements and server procedures send it: the count (Word), each definition, then each
// value (a BLOB as has-value byte, length and an address the receiver ignores, then its bytes). A BLOB slot of
// ARecordBuffer holds has-value, length and the address of its bytes. 15002 for a slot outside the buffer.
void PackParameterRecord(TOSPRAXFrameCodec& ACodec, uint16_t ACount, const TOSPRAXFieldDefinition* ADefinitions,
                         const uint8_t* ARecordBuffer, size_t ARecordBufferSize);

} // namespace osprax
