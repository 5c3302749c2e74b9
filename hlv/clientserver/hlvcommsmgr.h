// The comms frame of the engine's client/server protocol and the manager that moves frames over a connection.
//
// Frame (integers little-endian Int32): 16 bytes signature digest, AlignedSize (whole frame rounded up to 8),
// UnalignedSize (whole frame before the rounding), Compression (the used zlib level when it equals the requested
// one, else used + 10 x requested), Code; then the body, zlib-compressed when the used level is not 0, padded to
// AlignedSize and, when required, Blowfish-CBC encrypted over its whole 8-byte blocks. The header is never
// encrypted. A receiver refuses a frame whose sizes break 32 <= UnalignedSize <= AlignedSize <= MaxFrameSize, and
// never inflates a body beyond MaxFrameSize.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/clientserver/hlvsocket.h"
#include "hlv/common/hlvcompress.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

class THLVCommsManager;

constexpr int32_t HLVCommsHeaderSize = 32;
// The largest frame a comms manager takes unless told otherwise (MaxFrameSize); the protocol's own ceiling is
// 2,147,483,615.
constexpr int32_t HLVDefaultMaxFrameSize = 64 * 1024 * 1024;
constexpr int32_t HLVCommsChunkSize = 65536;
// The least frame limit a comms manager takes, and the engine server's default limit before the login.
constexpr int32_t HLVCommsMinFrameSize = 4096;
constexpr int32_t HLVDefaultMaxLoginFrameSize = 16384;

// The codes whose bodies are encrypted on every connection once it is initialised: login, the login callback and
// its answer.
bool CommsCodeAlwaysEncrypted(int32_t ACode);

class THLVCommsMemoryStream : public THLVMemoryStream {
public:
    THLVCommsMemoryStream(THLVEngineManagerSettings& ASettings);

    int32_t AlignedSize() const { return FAlignedSize; }
    int32_t UnalignedSize() const { return FUnalignedSize; }
    const THLVDigest& Signature() const { return FSignature; }
    int32_t Compression() const { return FCompression; }
    void SetCompression(int32_t AValue) { FCompression = AValue; }
    int32_t Code() const { return FCode; }
    void SetCode(int32_t AValue) { FCode = AValue; }
    int64_t BodySize() { return Size() - HLVCommsHeaderSize; }

    // Capacity 8,192, size 32, sizes 32, code and compression 0.
    void Reset();
    void Assign(THLVCommsMemoryStream& AStream);
    void SaveSignature();
    void LoadSignature();
    void EncryptBody();
    void DecryptBody();
    // UnalignedSize := size, AlignedSize := size rounded up to 8, the frame extended to it, the header written.
    virtual void WriteHeader();
    // The header of a frame whose first 32 bytes are in place: the signature must be the engine's current or
    // default one ("The stream signature received is invalid"); 32 <= unaligned <= aligned <= AMaxFrameSize, else
    // "The stream size received is invalid" (raised as plain exceptions). The frame keeps its header only: the
    // receiver grows it (GrowTo) as the body's bytes arrive.
    virtual void ReadHeader(int32_t AMaxFrameSize);
    // Sizes a received frame to ASize bytes (at most AlignedSize), its capacity growing by doubling.
    void GrowTo(int64_t ASize);

private:
    THLVEngineManagerSettings& FSettings;
    int32_t FAlignedSize = HLVCommsHeaderSize;
    int32_t FUnalignedSize = HLVCommsHeaderSize;
    THLVDigest FSignature;
    int32_t FCompression = 0;
    int32_t FCode = 0;
};

enum THLVCommsManagerState { cmWriting = 0, cmReading = 1 };

// The two frames of one exchange: the one being written and the one being read.
class THLVCommsRequest : public THLVBaseObject {
public:
    explicit THLVCommsRequest(THLVCommsManager* ACommsManager);

    int32_t Compression() const { return FCompression; }
    void SetCompression(int32_t AValue) { FCompression = AValue; }
    THLVCommsManagerState State() const { return FState; }
    uint32_t ElapsedTime() const { return FElapsedTime; }
    void SetElapsedTime(uint32_t AValue) { FElapsedTime = AValue; }
    // The write frame while writing, the read frame while reading.
    THLVCommsMemoryStream& Stream() { return FState == cmWriting ? *FWriteStream : *FReadStream; }
    THLVCommsMemoryStream& WriteStream() { return *FWriteStream; }
    THLVCommsMemoryStream& ReadStream() { return *FReadStream; }
    // The code of the frame in its current state.
    int32_t Code() { return Stream().Code(); }

    // Writing state, the write frame reset with the code, position 32: the caller writes the body.
    void StartWriting(int32_t ANewCode);
    // Compression by body size, header, encryption when required.
    void FinishWriting();
    // For a received frame: decryption when required, trimming to UnalignedSize, decompression (never beyond the
    // manager's MaxFrameSize), position 32.
    void StartReading();

private:
    THLVCommsManager* FCommsManager;
    THLVCommsManagerState FState = cmWriting;
    int32_t FCompression = 0;
    std::unique_ptr<THLVCommsMemoryStream> FWriteStream;
    std::unique_ptr<THLVCommsMemoryStream> FReadStream;
    std::unique_ptr<THLVMemoryStream> FCompressStream;
    uint32_t FElapsedTime = 0;
};

// One trace entry of a request or a reply.
class THLVCommsTrace : public THLVBaseObject {
public:
    int64_t DateTime = 0;
    uint32_t ElapsedTime = 0;
    int32_t Compression = 0;
    int32_t FunctionCode = 0;
    int32_t ResultCode = 0;
    uint32_t ResultElapsedTime = 0;
    int32_t Size = 0;
    String Info;

    String FunctionName() const;
    void Assign(const THLVCommsTrace& AFrom);
    // Every field but Info.
    bool Compare(const THLVCommsTrace& AOther) const;
    void Save(THLVMemoryStream& AStream);
    void Load(THLVMemoryStream& AStream);
};

// Moves frames over one connection; used by one thread at a time. The derived managers (the server's connection
// threads, a remote session) supply the five hooks; DoError must not return.
class THLVCommsManager : public THLVBaseObject {
public:
    THLVCommsManager(THLVEngineManagerSettings& AEngineManagerSettings, THLVCompressionManager& ACompressionManager);
    ~THLVCommsManager() override;

    THLVEngineManagerSettings& EngineManagerSettings() { return FSettings; }
    THLVCompressionManager& CompressionManager() { return FCompressionManager; }
    bool Opened() const { return FSocketWrapper != nullptr; }
    THLVSocketWrapper* SocketWrapper() const { return FSocketWrapper; }
    bool InitializingConnection() const { return FInitializingConnection; }
    void SetInitializingConnection(bool AValue) { FInitializingConnection = AValue; }
    bool AdaptiveCompression() const { return FAdaptiveCompression; }
    void SetAdaptiveCompression(bool AValue) { FAdaptiveCompression = AValue; }
    int32_t Compression() const { return FCompression; }
    void SetCompression(int32_t AValue) { FCompression = AValue < 0 ? 0 : (AValue > 9 ? 9 : AValue); }
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool AValue) { FEncrypted = AValue; }
    // Seconds to wait for data.
    int32_t Timeout() const { return FTimeout; }
    void SetTimeout(int32_t AValue) { FTimeout = AValue; }
    // A moment of the monotonic clock (milliseconds, as MonotonicMilliseconds gives them) after which every wait
    // for data times out (DoTimeout), whatever Timeout leaves; 0: none.
    int64_t WaitDeadline() const { return FWaitDeadline; }
    void SetWaitDeadline(int64_t AValue) { FWaitDeadline = AValue; }
    // The largest frame accepted, and the most a body may inflate to (at least HLVCommsMinFrameSize).
    int32_t MaxFrameSize() const { return FMaxFrameSize; }
    void SetMaxFrameSize(int32_t AValue);
    // Whether a frame of this code is (to be) encrypted on this connection now.
    bool BodyEncrypted(int32_t ACode) const;

    void Open(THLVSocketWrapper* ASocketWrapper);
    void Close();
    std::unique_ptr<THLVCommsRequest> GetNewRequest();
    void PutRequest(std::unique_ptr<THLVCommsRequest> ARequest);
    void Send(THLVCommsRequest& ARequest);
    // Receives one frame into ARequest (a new one from the stack when it is empty). AStayConnected is cleared by
    // DoTimeout to stop waiting; then (and after a failure) a request taken here goes back to the stack.
    void Receive(std::unique_ptr<THLVCommsRequest>& ARequest, bool& AStayConnected);
    // Receives one frame into a request the caller owns (it is never replaced nor put on the stack).
    void Receive(THLVCommsRequest& ARequest, bool& AStayConnected);
    void TraceRequest(THLVCommsRequest& ARequest, const String& ATraceInfo);
    void TraceReply(THLVCommsRequest& ARequest, uint32_t AElapsedTime, const String& ATraceInfo);

protected:
    virtual void DoTimeout(bool& AStayConnected) = 0;
    virtual void DoSendProgress(int32_t ANumBytes, int32_t APercentDone) = 0;
    virtual void DoReceiveProgress(int32_t ANumBytes, int32_t APercentDone) = 0;
    [[noreturn]] virtual void DoError(const String& AMsg) = 0;
    virtual void DoTrace(THLVCommsTrace& ATrace) = 0;

private:
    THLVEngineManagerSettings& FSettings;
    THLVCompressionManager& FCompressionManager;
    THLVSocketWrapper* FSocketWrapper = nullptr;
    bool FInitializingConnection = false;
    bool FAdaptiveCompression = false;
    bool FEncrypted = false;
    int32_t FCompression = 6;
    int32_t FTimeout = 180;
    int64_t FWaitDeadline = 0;
    int32_t FMaxFrameSize = HLVDefaultMaxFrameSize;
    std::vector<std::unique_ptr<THLVCommsRequest>> FRequestStack;
    THLVCommsTrace FTrace;

    // Waits for data up to Timeout; false when StayConnected was cleared by DoTimeout.
    bool WaitForData(bool& AStayConnected);
};

} // namespace hlv
