// The comms frame and the comms manager of the engine's client/server protocol.
#include "hlv/clientserver/hlvcommsmgr.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvlogmgr.h"
#include "net/cvnsocketio.h"

namespace hlv {

namespace {

// The capacity a frame starts with and returns to in Reset, also used as the block size of the
// streams.
constexpr int32_t FrameBlockSize = 8192;
// The protocol's own ceiling of an aligned size (hexadecimal 7FFFFFE0 is the first size refused).
constexpr int32_t FrameSizeCeiling = 0x7FFFFFE0 - 1;

// The milliseconds are cut to 32 bits and wrap after about 49.7 days. Unsigned subtraction still
// gives the right span across one wrap: from 0xFFFFFFF0 to 0x10 is 32. Use it for differences
// only.
uint32_t TickCount()
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Copying bytes avoids an unaligned access through a cast pointer. The value keeps the byte order
// of the machine.
void PutInt32(uint8_t* AAt, int32_t AValue)
{
    std::memcpy(AAt, &AValue, 4);
}

int32_t GetInt32(const uint8_t* AAt)
{
    int32_t value;
    std::memcpy(&value, AAt, 4);
    return value;
}

} // namespace

// Bodies with these codes are encrypted even when the manager's encryption is off; BodyEncrypted
// makes an exception while a connection is being initialized.
bool CommsCodeAlwaysEncrypted(int32_t ACode)
{
    return ACode == 3 || ACode == 9000 || ACode == 9998;
}

// ---- Frame ----------------------------------------------------------------------------------------------------------

THLVCommsMemoryStream::THLVCommsMemoryStream(THLVEngineManagerSettings& ASettings)
    : THLVMemoryStream(ASettings.CharacterSet()), FSettings(ASettings)
{
    FSignature.Assign(ASettings.SignatureDigest());
    InitEncryption(ASettings.CommsEncryptionPasswordDigest());
    SetBlockSize(FrameBlockSize);
    Reset();
}

// Shrinking is allowed only for the SetCapacity call, so a buffer that grew for a large frame
// returns to 8192 bytes. Afterwards it is forbidden again, and a smaller size keeps the memory.
// The size starts at the header length, which reserves room for WriteHeader.
void THLVCommsMemoryStream::Reset()
{
    SetShrinkAllowed(true);
    SetCapacity(FrameBlockSize);
    SetShrinkAllowed(false);
    SetSize(HLVCommsHeaderSize);
    FAlignedSize = HLVCommsHeaderSize;
    FUnalignedSize = HLVCommsHeaderSize;
    FCode = 0;
    FCompression = 0;
}

// Copies the raw bytes and the header fields as they are, whether or not the body is encrypted or
// compressed. The encryption set up from this frame's own settings stays.
void THLVCommsMemoryStream::Assign(THLVCommsMemoryStream& AStream)
{
    Reset();
    SetSize(AStream.Size());
    if (AStream.Size() > 0)
        std::memcpy(Memory(), AStream.Memory(), static_cast<size_t>(AStream.Size()));
    FSignature.Assign(AStream.FSignature);
    FAlignedSize = AStream.FAlignedSize;
    FUnalignedSize = AStream.FUnalignedSize;
    FCompression = AStream.FCompression;
    FCode = AStream.FCode;
}

void THLVCommsMemoryStream::SaveSignature()
{
    std::memcpy(Memory(), FSignature.Data().data(), 16);
}

// Loading goes through the stream position, so the caller's position is put back; SaveSignature
// writes to memory directly and needs no such step.
void THLVCommsMemoryStream::LoadSignature()
{
    const int64_t position = Position();
    SetPosition(0);
    FSignature.Load(*this);
    SetPosition(position);
}

// Only the body is encrypted. The header stays readable because the receiver needs its sizes and
// code before it can decrypt. WriteHeader must have run first, as it pads the frame to a multiple
// of 8.
void THLVCommsMemoryStream::EncryptBody()
{
    SetPosition(HLVCommsHeaderSize);
    Encrypt(static_cast<int32_t>(BodySize()));
}

void THLVCommsMemoryStream::DecryptBody()
{
    SetPosition(HLVCommsHeaderSize);
    Decrypt(static_cast<int32_t>(BodySize()));
}

// Call this once the body is final, since the current size becomes the unaligned size. The aligned
// size rounds it up to a multiple of 8: 45 gives (45 + 7) & ~7 = 48, and 48 stays 48. The resize
// comes before the writes because it may move the memory.
void THLVCommsMemoryStream::WriteHeader()
{
    FUnalignedSize = static_cast<int32_t>(Size());
    FAlignedSize = (FUnalignedSize + 7) & ~7;
    SetSize(FAlignedSize);
    FSignature.Assign(FSettings.SignatureDigest());
    SaveSignature();
    PutInt32(Memory() + 16, FAlignedSize);
    PutInt32(Memory() + 20, FUnalignedSize);
    PutInt32(Memory() + 24, FCompression);
    PutInt32(Memory() + 28, FCode);
}

// Checks the signature and both sizes before the body is received, and takes over the size,
// compression and code fields only when all checks pass. The sizes must satisfy header size <=
// unaligned <= aligned <= limit, so 48 aligned with 45 unaligned is accepted, while 45 aligned
// with 48 unaligned is refused.
void THLVCommsMemoryStream::ReadHeader(int32_t AMaxFrameSize)
{
    LoadSignature();
    if (!FSettings.ValidateSignature(FSignature))
        throw Exception(u"The stream signature received is invalid");
    const int32_t aligned = GetInt32(Memory() + 16);
    const int32_t unaligned = GetInt32(Memory() + 20);
    const int32_t limit = AMaxFrameSize < FrameSizeCeiling ? AMaxFrameSize : FrameSizeCeiling;
    if (aligned < HLVCommsHeaderSize || aligned > limit || unaligned < HLVCommsHeaderSize || unaligned > aligned)
        throw Exception(u"The stream size received is invalid");
    FAlignedSize = aligned;
    FUnalignedSize = unaligned;
    FCompression = GetInt32(Memory() + 24);
    FCode = GetInt32(Memory() + 28);
}

// ASize must not exceed the announced aligned size, which caps the capacity; Receive ensures this
// by cutting its chunks. With a capacity of 8192 and an announced 100000, a request for 9000
// reserves 16384, and a later one for 70000 reserves 70000.
void THLVCommsMemoryStream::GrowTo(int64_t ASize)
{
    // The capacity doubles, up to the announced size: a frame that arrives in many chunks is copied a few times
    // only, and never takes memory for bytes its sender has not sent.
    if (ASize > Capacity())
        SetCapacity(static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(ASize, 2 * int64_t(Capacity())),
                                                           FAlignedSize)));
    SetSize(ASize);
}

// ---- Request --------------------------------------------------------------------------------------------------------

THLVCommsRequest::THLVCommsRequest(THLVCommsManager* ACommsManager)
    : FCommsManager(ACommsManager),
      FWriteStream(std::make_unique<THLVCommsMemoryStream>(ACommsManager->EngineManagerSettings())),
      FReadStream(std::make_unique<THLVCommsMemoryStream>(ACommsManager->EngineManagerSettings())),
      FCompressStream(std::make_unique<THLVMemoryStream>(-1))
{
    FCompressStream->SetBlockSize(FrameBlockSize);
}

// The code is set after Reset because Reset clears it. Writing starts behind the header, which
// FinishWriting fills in last.
void THLVCommsRequest::StartWriting(int32_t ANewCode)
{
    FState = cmWriting;
    FWriteStream->Reset();
    FWriteStream->SetCode(ANewCode);
    FWriteStream->SetPosition(HLVCommsHeaderSize);
}

// The steps run in a fixed order: compress, write the header, encrypt. The header must record the
// compressed size, and encryption must cover the padding that WriteHeader adds. StartReading
// undoes them in reverse.
void THLVCommsRequest::FinishWriting()
{
    THLVCommsMemoryStream& frame = *FWriteStream;
    const int64_t body = frame.BodySize();
    int32_t used = 0;
    // Bodies of up to 16 bytes are sent as they are, those of up to 1024 bytes use level 1, and
    // larger ones use the requested level.
    if (FCompression != 0)
        used = body <= 16 ? 0 : (body <= 1024 ? 1 : FCompression);
    // One header number carries both levels when they differ: the last digit is the level used,
    // the rest the level requested. With 6 requested, a body of 10 bytes gives 60, one of 500
    // bytes gives 61 and one of 5000 bytes gives plain 6.
    frame.SetCompression(used == FCompression ? used : used + 10 * FCompression);
    if (used != 0) {
        THLVCompressionManager& compressor = FCommsManager->CompressionManager();
        // The compressor belongs to the manager and is shared, so its level is put back on success
        // and on failure alike.
        const int32_t previous = compressor.CompressionLevel();
        compressor.SetCompressionLevel(used);
        FCompressStream->SetSize(0);
        frame.SetPosition(HLVCommsHeaderSize);
        try {
            compressor.Compress(frame, *FCompressStream);
        } catch (...) {
            compressor.SetCompressionLevel(previous);
            throw;
        }
        compressor.SetCompressionLevel(previous);
        // The size is set first, so the buffer has room even when the compressed form is larger
        // than the body it replaces.
        frame.SetSize(HLVCommsHeaderSize + FCompressStream->Size());
        std::memcpy(frame.Memory() + HLVCommsHeaderSize, FCompressStream->Memory(),
                    static_cast<size_t>(FCompressStream->Size()));
        FCompressStream->SetSize(0);
    }
    frame.WriteHeader();
    if (FCommsManager->BodyEncrypted(frame.Code()))
        frame.EncryptBody();
    frame.SetPosition(0);
}

// Expects a complete frame whose header ReadHeader has already taken in, as Receive leaves it. On
// return the body is plain and the position stands at its first byte.
void THLVCommsRequest::StartReading()
{
    FState = cmReading;
    THLVCommsMemoryStream& frame = *FReadStream;
    if (FCommsManager->BodyEncrypted(frame.Code()))
        frame.DecryptBody();
    // Drops the padding only after decryption, which works on the aligned length; the decompressor
    // then sees just the real bytes.
    frame.SetSize(frame.UnalignedSize());
    const int32_t header = frame.Compression();
    // Takes over the level the other side requested, not the one it used, so a reply written with
    // this request follows it. Headers 61, 60 and 6 all give 6; the result is held between 0 and
    // 9.
    if (FCommsManager->AdaptiveCompression()) {
        const int32_t requested = header < 10 ? header : header / 10;
        FCompression = requested < 0 ? 0 : (requested > 9 ? 9 : requested);
    }
    // Header 61 means the body was packed at level 1, while 60 gives 0 and the body is left as it
    // is.
    const int32_t used = header < 10 ? header : header % 10;
    if (used != 0) {
        FCompressStream->SetSize(0);
        frame.SetPosition(HLVCommsHeaderSize);
        // The limit keeps the unpacked body plus the header within the largest frame size, however
        // small the compressed body was.
        FCommsManager->CompressionManager().Decompress(frame, *FCompressStream,
                                                       FCommsManager->MaxFrameSize() - HLVCommsHeaderSize);
        frame.SetSize(HLVCommsHeaderSize + FCompressStream->Size());
        if (FCompressStream->Size() > 0)
            std::memcpy(frame.Memory() + HLVCommsHeaderSize, FCompressStream->Memory(),
                        static_cast<size_t>(FCompressStream->Size()));
        FCompressStream->SetSize(0);
    }
    frame.SetPosition(HLVCommsHeaderSize);
}

// ---- Trace ----------------------------------------------------------------------------------------------------------

String THLVCommsTrace::FunctionName() const
{
    return RequestCodeToName(FunctionCode);
}

void THLVCommsTrace::Assign(const THLVCommsTrace& AFrom)
{
    DateTime = AFrom.DateTime;
    ElapsedTime = AFrom.ElapsedTime;
    Compression = AFrom.Compression;
    FunctionCode = AFrom.FunctionCode;
    ResultCode = AFrom.ResultCode;
    ResultElapsedTime = AFrom.ResultElapsedTime;
    Size = AFrom.Size;
    Info = AFrom.Info;
}

// Info is not compared, so two entries that differ only in their text count as equal.
bool THLVCommsTrace::Compare(const THLVCommsTrace& AOther) const
{
    return DateTime == AOther.DateTime && ElapsedTime == AOther.ElapsedTime && Compression == AOther.Compression &&
           FunctionCode == AOther.FunctionCode && ResultCode == AOther.ResultCode &&
           ResultElapsedTime == AOther.ResultElapsedTime && Size == AOther.Size;
}

// Load must read the fields in exactly this order and with the same types; a new field has to be
// added to both.
void THLVCommsTrace::Save(THLVMemoryStream& AStream)
{
    AStream.WriteLargeInt(DateTime);
    AStream.WriteTHLVLongWord(ElapsedTime);
    AStream.WriteInteger(Compression);
    AStream.WriteInteger(FunctionCode);
    AStream.WriteInteger(ResultCode);
    AStream.WriteTHLVLongWord(ResultElapsedTime);
    AStream.WriteInteger(Size);
    AStream.WriteString(Info);
}

void THLVCommsTrace::Load(THLVMemoryStream& AStream)
{
    DateTime = AStream.ReadLargeInt();
    ElapsedTime = AStream.ReadLongWord();
    Compression = AStream.ReadInteger();
    FunctionCode = AStream.ReadInteger();
    ResultCode = AStream.ReadInteger();
    ResultElapsedTime = AStream.ReadLongWord();
    Size = AStream.ReadInteger();
    AStream.ReadString(Info);
}

// ---- Manager --------------------------------------------------------------------------------------------------------

THLVCommsManager::THLVCommsManager(THLVEngineManagerSettings& AEngineManagerSettings,
                                   THLVCompressionManager& ACompressionManager)
    : FSettings(AEngineManagerSettings), FCompressionManager(ACompressionManager)
{
}

THLVCommsManager::~THLVCommsManager() = default;

// Small values are raised to the minimum. Large ones are kept, since ReadHeader applies the
// protocol's ceiling itself.
void THLVCommsManager::SetMaxFrameSize(int32_t AValue)
{
    FMaxFrameSize = AValue < HLVCommsMinFrameSize ? HLVCommsMinFrameSize : AValue;
}

// Initialization comes first and switches encryption off even for the codes that are otherwise
// always encrypted. The header carries no mark for an encrypted body, so both ends must reach the
// same answer for a frame.
bool THLVCommsManager::BodyEncrypted(int32_t ACode) const
{
    if (FInitializingConnection)
        return false;
    return FEncrypted || CommsCodeAlwaysEncrypted(ACode);
}

// A second Open is ignored while a socket is set; call Close first to change it. The manager only
// borrows the socket: Close drops the pointer and does not delete it.
void THLVCommsManager::Open(THLVSocketWrapper* ASocketWrapper)
{
    if (FSocketWrapper == nullptr)
        FSocketWrapper = ASocketWrapper;
}

void THLVCommsManager::Close()
{
    FSocketWrapper = nullptr;
}

// Reuses the request returned last, or makes a new one when the stack is empty. The compression is
// set each time because StartReading may have changed it to the other side's level.
std::unique_ptr<THLVCommsRequest> THLVCommsManager::GetNewRequest()
{
    std::unique_ptr<THLVCommsRequest> request;
    if (!FRequestStack.empty()) {
        request = std::move(FRequestStack.back());
        FRequestStack.pop_back();
    } else
        request = std::make_unique<THLVCommsRequest>(this);
    request->SetCompression(FCompression);
    return request;
}

// Resetting both streams brings their buffers back to the starting capacity, so a waiting request
// does not hold on to the memory of a large frame. A null request is ignored.
void THLVCommsManager::PutRequest(std::unique_ptr<THLVCommsRequest> ARequest)
{
    if (!ARequest)
        return;
    ARequest->WriteStream().Reset();
    ARequest->ReadStream().Reset();
    FRequestStack.push_back(std::move(ARequest));
}

// Sends the frame that FinishWriting prepared. With no socket open it returns without an error.
void THLVCommsManager::Send(THLVCommsRequest& ARequest)
{
    if (!Opened())
        return;
    const uint32_t start = TickCount();
    ARequest.SetElapsedTime(0);
    THLVCommsMemoryStream& frame = ARequest.WriteStream();
    const int64_t size = frame.Size();
    int64_t position = 0;
    try {
        // The connection is tested before each chunk. The position moves by the bytes really sent,
        // so a partial send continues where it stopped. The percentage is computed in 64 bits, as
        // position * 100 can pass the 32-bit range.
        while (Opened() && FSocketWrapper->Connected() && position < size) {
            const int32_t chunk = static_cast<int32_t>(size - position < HLVCommsChunkSize ? size - position
                                                                                         : HLVCommsChunkSize);
            int32_t sent = 0;
            try {
                sent = FSocketWrapper->SendBuffer(frame.Memory() + position, chunk);
            } catch (const std::exception& e) {
                DoError(UTF8ToString(e.what()));
            }
            if (sent <= 0)
                break;
            position += sent;
            DoSendProgress(static_cast<int32_t>(position), static_cast<int32_t>(position * 100 / size));
        }
        // Reached with bytes left over when a send gave nothing or the connection ended between
        // chunks.
        if (position < size)
            DoError(u"There was an error while sending the stream");
    } catch (...) {
        ARequest.SetElapsedTime(TickCount() - start);
        throw;
    }
    ARequest.SetElapsedTime(TickCount() - start);
}

// Returns true once data is ready, and false when the socket is closed or disconnected or a
// timeout handler has cleared AStayConnected. A handler that leaves the flag set makes it wait
// again.
bool THLVCommsManager::WaitForData(bool& AStayConnected)
{
    while (Opened() && FSocketWrapper->Connected() && AStayConnected) {
        int64_t wait = FTimeout > 0 ? int64_t(FTimeout) * 1000 : 0;
        // The wait is the shorter of the timeout, given in seconds, and the time left to the
        // deadline. A timeout of 30 with 12000 ms left waits 12000 ms; without a timeout only the
        // deadline counts.
        if (FWaitDeadline > 0) {
            const int64_t left = FWaitDeadline - MonotonicMilliseconds();
            if (left <= 0) {
                DoTimeout(AStayConnected);
                continue;
            }
            wait = wait > 0 ? std::min(wait, left) : left;
        }
        bool ready = false;
        try {
            // The wait is held in 64 bits and capped here, since a timeout of 3000000 seconds is
            // 3000000000 ms and would not fit the parameter.
            ready = FSocketWrapper->WaitForData(static_cast<int32_t>(std::min<int64_t>(wait, INT32_MAX)));
        } catch (const std::exception& e) {
            String msg = UTF8ToString(e.what());
            // The socket's own message is reported first and whatever that throws is swallowed, so
            // that the general receive error below is the one callers get.
            try {
                DoError(msg);
            } catch (...) {
            }
            DoError(u"There was an error while receiving the stream");
        }
        if (ready)
            return true;
        DoTimeout(AStayConnected);
    }
    return false;
}

void THLVCommsManager::Receive(THLVCommsRequest& ARequest, bool& AStayConnected)
{
    // The owning form only replaces or gives back a request it took itself, so lending it ARequest is safe.
    std::unique_ptr<THLVCommsRequest> borrowed(&ARequest);
    try {
        Receive(borrowed, AStayConnected);
    } catch (...) {
        // Ownership must be given up on both paths, or the unique pointer would delete the
        // caller's request.
        borrowed.release();
        throw;
    }
    borrowed.release();
}

// With a null ARequest it takes one from the stack. The caller then keeps it, unless an exception
// occurs or AStayConnected ends up false; in those cases it goes back and ARequest is null again.
// With no socket open, neither argument is changed.
void THLVCommsManager::Receive(std::unique_ptr<THLVCommsRequest>& ARequest, bool& AStayConnected)
{
    if (!Opened())
        return;
    const bool takenHere = !ARequest;
    if (takenHere)
        ARequest = GetNewRequest();
    AStayConnected = true;
    uint32_t start = 0;
    bool arrived = false;
    try {
        // The clock starts when the first data arrives, so the idle time before a request is not
        // part of its elapsed time.
        if (WaitForData(AStayConnected)) {
            arrived = true;
            start = TickCount();
            ARequest->SetElapsedTime(0);
            THLVCommsMemoryStream& frame = ARequest->ReadStream();
            frame.Reset();
            int32_t have = 0;
            // The header may arrive in pieces. Another wait is made only while bytes are missing,
            // since waiting after the last one could block for data that never comes.
            while (have < HLVCommsHeaderSize) {
                int32_t got = 0;
                try {
                    got = FSocketWrapper->ReceiveBuffer(frame.Memory() + have, HLVCommsHeaderSize - have);
                } catch (const std::exception& e) {
                    DoError(UTF8ToString(e.what()));
                }
                if (got <= 0)
                    DoError(u"The stream signature was not received");
                have += got;
                if (have < HLVCommsHeaderSize && !WaitForData(AStayConnected))
                    DoError(u"The stream signature was not received");
            }
            // An EHLVException passes through unchanged; other exceptions, such as those for a bad
            // signature or size, are reported through DoError.
            try {
                frame.ReadHeader(FMaxFrameSize);
            } catch (const EHLVException&) {
                throw;
            } catch (const std::exception& e) {
                DoError(UTF8ToString(e.what()));
            }
            const int64_t size = frame.AlignedSize();
            int64_t position = HLVCommsHeaderSize;
            while (position < size && Opened() && FSocketWrapper->Connected() && AStayConnected) {
                if (!WaitForData(AStayConnected))
                    break;
                const int32_t chunk = static_cast<int32_t>(size - position < HLVCommsChunkSize ? size - position
                                                                                             : HLVCommsChunkSize);
                // The buffer must have room before the read, and its address is taken after
                // growing because it may move. The last chunk ends at the aligned size, so a
                // complete frame has exactly that size when StartReading decrypts it.
                frame.GrowTo(position + chunk);
                int32_t got = 0;
                try {
                    got = FSocketWrapper->ReceiveBuffer(frame.Memory() + position, chunk);
                } catch (const std::exception& e) {
                    DoError(UTF8ToString(e.what()));
                }
                if (got <= 0)
                    break;
                position += got;
                DoReceiveProgress(static_cast<int32_t>(position), static_cast<int32_t>(position * 100 / size));
            }
            // A body cut short is an error only if the connection was to stay; when a timeout
            // handler cleared AStayConnected, the caller sees just the flag.
            if (AStayConnected && position < size)
                DoError(u"There was an error while receiving the stream");
            ARequest->SetElapsedTime(TickCount() - start);
        }
    } catch (...) {
        if (arrived)
            ARequest->SetElapsedTime(TickCount() - start);
        if (takenHere)
            PutRequest(std::move(ARequest));
        throw;
    }
    if (takenHere && !AStayConnected)
        PutRequest(std::move(ARequest));
}

// Starts the shared trace entry; the result code of -1 and the result time of 0 stand until
// TraceReply fills them in.
void THLVCommsManager::TraceRequest(THLVCommsRequest& ARequest, const String& ATraceInfo)
{
    THLVCommsMemoryStream& frame = ARequest.Stream();
    FTrace.DateTime = GetCurrentTimeStamp();
    FTrace.ElapsedTime = ARequest.ElapsedTime();
    FTrace.Compression = frame.Compression();
    FTrace.FunctionCode = frame.Code();
    FTrace.ResultCode = -1;
    FTrace.ResultElapsedTime = 0;
    FTrace.Size = static_cast<int32_t>(frame.Size());
    FTrace.Info = ATraceInfo;
    DoTrace(FTrace);
}

// Leaves FunctionCode as TraceRequest set it, so the reply is listed under its request. It must
// therefore follow the TraceRequest it belongs to, with no other in between.
void THLVCommsManager::TraceReply(THLVCommsRequest& ARequest, uint32_t AElapsedTime, const String& ATraceInfo)
{
    THLVCommsMemoryStream& frame = ARequest.Stream();
    FTrace.DateTime = GetCurrentTimeStamp();
    FTrace.ElapsedTime = ARequest.ElapsedTime();
    FTrace.Compression = frame.Compression();
    FTrace.ResultCode = frame.Code();
    FTrace.ResultElapsedTime = AElapsedTime;
    FTrace.Size = static_cast<int32_t>(frame.Size());
    FTrace.Info = ATraceInfo;
    DoTrace(FTrace);
}

} // namespace hlv
