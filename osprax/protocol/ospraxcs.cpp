/*
 * Turns items into frames and frames back into items for one connection, with one send buffer and
 * one receive buffer that persist from frame to frame. Outgoing data goes through BeginPack, any
 * number of Pack calls, EndPack and then SendFrame. EndPack works in the order compress, pad,
 * write header, encrypt, and BeginUnpack undoes it in reverse. Incoming data is placed by
 * ReceiveFrame or LoadFrame, must pass through BeginUnpack, and is then read item by item in the
 * order in which it was packed. A malformed item raises an engine error, while a failed transfer
 * comes back as a result value.
 */
#include "osprax/protocol/ospraxcs.h"

#include <algorithm>
#include <cstring>

#include "osprax/protocol/ospraxsk.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/storage/ospraxen_tablefiles.h"

namespace osprax {

namespace {

constexpr int32_t ChunkSize = 65536;

// 27 gives 32, 32 stays 32 and 33 gives 40.
int32_t RoundUp8(int32_t AValue) { return (AValue + 7) & ~7; }

// Copies through memcpy because frame fields and items sit at unaligned offsets, such as 21 and 23
// in the header.
template <typename T> void PutLE(uint8_t* ABuffer, T AValue) { std::memcpy(ABuffer, &AValue, sizeof(T)); }
template <typename T> T GetLE(const uint8_t* ABuffer)
{
    T value;
    std::memcpy(&value, ABuffer, sizeof(T));
    return value;
}

} // namespace

// Fields are placed one by one, since the struct in memory may hold padding that the 27 bytes on
// the wire (16 + 4 + 1 + 2 + 4) do not. ReadFrom must use the same offsets.
void TOSPRAXFrameHeader::WriteTo(uint8_t* ABuffer) const
{
    std::memcpy(ABuffer, Signature.Bytes, 16);
    PutLE<int32_t>(ABuffer + 16, TotalSize);
    ABuffer[20] = Compression;
    PutLE<uint16_t>(ABuffer + 21, Code);
    PutLE<int32_t>(ABuffer + 23, AreaSize);
}

TOSPRAXFrameHeader TOSPRAXFrameHeader::ReadFrom(const uint8_t* ABuffer)
{
    TOSPRAXFrameHeader header;
    std::memcpy(header.Signature.Bytes, ABuffer, 16);
    header.TotalSize = GetLE<int32_t>(ABuffer + 16);
    header.Compression = ABuffer[20];
    header.Code = GetLE<uint16_t>(ABuffer + 21);
    header.AreaSize = GetLE<int32_t>(ABuffer + 23);
    return header;
}

// For peers from 41100 on, small areas get less compression than configured: with level 6, 16
// bytes go out plain, 500 bytes at level 1 and 2,000 bytes at level 6. Older peers get the
// configured level at every size. ASize is the size before compression.
uint8_t ChooseCompression(uint8_t ALevel, int64_t APeerVersion, int32_t ASize)
{
    if (APeerVersion >= 41100 && ALevel > 0) {
        if (ASize <= 16)
            return 0;
        if (ASize <= 1024)
            return 1;
    }
    return ALevel;
}

TOSPRAXFrameCodec::TOSPRAXFrameCodec(TOSPRAXEngineManager& AEngine) : FEngine(AEngine) {}

void TOSPRAXFrameCodec::SetKey(const TMD5Digest& ADigest)
{
    FKey.reset();
    FEngine.CryptoInit(ADigest.Bytes, 16, FKey, FKeySize);
}

// Without a key the buffer is left as it is, with no error; HasKey tells the two cases apart.
void TOSPRAXFrameCodec::EncryptBlock(void* ABuffer, int32_t ASize)
{
    if (FKey)
        FEngine.Encrypt(FKey.get(), ABuffer, ASize);
}

void TOSPRAXFrameCodec::DecryptBlock(void* ABuffer, int32_t ASize)
{
    if (FKey)
        FEngine.Decrypt(FKey.get(), ABuffer, ASize);
}

// Only ever enlarges, in steps of 65,536 (70,000 gives 131,072), and keeps the contents. A resize
// may move the storage, so pointers into the buffer must be taken after the call.
void TOSPRAXFrameCodec::Grow(std::vector<uint8_t>& ABuffer, size_t ASize)
{
    if (ABuffer.size() < ASize)
        ABuffer.resize((ASize + ChunkSize - 1) / ChunkSize * ChunkSize, 0);
}

// ---- Packing ----------------------------------------------------------------------------------------------------

void TOSPRAXFrameCodec::BeginPack()
{
    // Packing starts behind the room for the header, which EndPack can fill only once the final
    // sizes are known. The frame size stays 0 until then.
    FPackPos = OSPRAXFrameHeaderSize;
    Grow(FSend, OSPRAXFrameHeaderSize);
    FSendSize = 0;
}

// A negative count is sent as an empty item, and ABuffer may be null when nothing is to be copied.
// ABuffer must not point into FSend, which Grow may move.
void TOSPRAXFrameCodec::Pack(const void* ABuffer, int32_t ACount)
{
    if (ACount < 0)
        ACount = 0;
    Grow(FSend, size_t(FPackPos) + 4 + size_t(ACount));
    PutLE<int32_t>(FSend.data() + FPackPos, ACount);
    if (ACount > 0)
        std::memcpy(FSend.data() + FPackPos + 4, ABuffer, size_t(ACount));
    FPackPos += 4 + ACount;
}

void TOSPRAXFrameCodec::PackWord(uint16_t AValue) { Pack(&AValue, 2); }
void TOSPRAXFrameCodec::PackInt32(int32_t AValue) { Pack(&AValue, 4); }
void TOSPRAXFrameCodec::PackInt64(int64_t AValue) { Pack(&AValue, 8); }
void TOSPRAXFrameCodec::PackDouble(double AValue) { Pack(&AValue, 8); }

// RaiseErrorBlock reads these items back in the same order, so a change here needs the same change
// there. The remote name is not sent; the receiver supplies its own.
void TOSPRAXFrameCodec::PackErrorBlock(const TOSPRAXErrorContext& AContext)
{
    PackString(AContext.UserName);
    PackString(AContext.DatabaseName);
    PackString(AContext.TableName);
    PackString(AContext.FieldName);
    PackString(AContext.IndexName);
    PackString(AContext.Message);
    PackString(AContext.ProcedureName);
    PackString(AContext.EventName);
    if (FPeerVersion >= 40900) {
        PackInt32(AContext.Line);
        PackInt32(AContext.Column);
    }
}

void TOSPRAXFrameCodec::EndPack(uint16_t ACode)
{
    int32_t areaSize = FPackPos - OSPRAXFrameHeaderSize;
    const uint8_t applied = ChooseCompression(FCompression, FPeerVersion, areaSize);
    TOSPRAXFrameHeader header;
    // The byte carries both levels when they differ: level 1 applied under a configured 6 gives
    // 61, and an uncompressed area under 6 gives 60. The receiver inflates by the last digit and
    // learns the configured level from the first.
    header.Compression = applied == FCompression ? applied : uint8_t(applied + 10 * FCompression);
    if (applied != 0) {
        // Compression writes to a separate vector, then replaces the area in place. The result can
        // be larger than the input, hence the second Grow.
        std::vector<uint8_t> packed;
        FEngine.Compress(FSend.data() + OSPRAXFrameHeaderSize, areaSize, applied, packed);
        areaSize = static_cast<int32_t>(packed.size());
        Grow(FSend, size_t(OSPRAXFrameHeaderSize) + packed.size());
        std::memcpy(FSend.data() + OSPRAXFrameHeaderSize, packed.data(), packed.size());
    }
    header.Signature = FEngine.SignatureDigest();
    header.Code = ACode;
    header.AreaSize = areaSize;
    // An area of 10 bytes gives 27 + 10 = 37, rounded to 40, so 3 bytes of padding follow.
    header.TotalSize = RoundUp8(OSPRAXFrameHeaderSize + areaSize);
    Grow(FSend, size_t(header.TotalSize));
    // The padding carries nothing: zeros, so no bytes of an earlier frame leave the process.
    std::memset(FSend.data() + OSPRAXFrameHeaderSize + areaSize, 0,
                size_t(header.TotalSize - OSPRAXFrameHeaderSize - areaSize));
    header.WriteTo(FSend.data());
    FSendSize = header.TotalSize;
    // The signature and total size in the first 20 bytes stay plain, because the receiver needs
    // them to find the end of the frame before it can decrypt. This must come last: the header's
    // compression byte, code and area size are encrypted too.
    if (FEncrypted && !FInitializing && FKey)
        FEngine.Encrypt(FKey.get(), FSend.data() + 20, FSendSize - 20);
}

// An exception from the socket counts as a failed connection. The frame stays in FSend either way.
bool TOSPRAXFrameCodec::SendFrame(TOSPRAXSocket& ASocket)
{
    try {
        return ASocket.SendAll(FSend.data(), FSendSize);
    } catch (const std::exception&) {
        return false;
    }
}

void TOSPRAXFrameCodec::Restore(TSaved ASaved)
{
    FSend = std::move(ASaved.Send);
    FSendSize = ASaved.SendSize;
    FPackPos = ASaved.PackPos;
}

void TOSPRAXFrameCodec::RestoreReceive(TSavedReceive ASaved)
{
    FReceive = std::move(ASaved.Receive);
    FReceiveSize = ASaved.ReceiveSize;
    FHeader = ASaved.Header;
    FUnpackPos = ASaved.UnpackPos;
    FUnpackEnd = ASaved.UnpackEnd;
}

// ---- Receiving --------------------------------------------------------------------------------------------------

bool TOSPRAXFrameCodec::CheckFraming(int32_t ATotal) const
{
    // 32 is the 27-byte header rounded up, so it is the size of a frame with an empty area. The
    // lower bound also refuses zero and negative totals.
    return ATotal >= 32 && ATotal % 8 == 0 && ATotal <= FMaxFrameSize;
}

TOSPRAXReceiveResult TOSPRAXFrameCodec::ReceiveFrame(TOSPRAXSocket& ASocket, uint32_t ATimeoutMs,
                                                     const std::atomic<bool>* AStop, TDeadline ADeadline)
{
    // Waits in slices so that a stop request is seen; each wait is ATimeoutMs at most and ends at ADeadline. A peer
    // that goes silent in the middle of a frame gets the same time-out and the frame is bad (a half frame never holds
    // a worker for ever).
    auto wait = [&]() -> bool {
        // The count starts again at each wait, so ATimeoutMs limits a silence and not the whole
        // frame; only ADeadline bounds the total time. With ATimeoutMs 0 the wait fails at once
        // without looking at the socket.
        uint32_t waited = 0;
        while (waited < ATimeoutMs) {
            if ((AStop != nullptr && AStop->load()) || !ASocket.Connected())
                return false;
            uint32_t slice = std::min<uint32_t>(200, ATimeoutMs - waited);
            if (ADeadline != TDeadline::max()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      ADeadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0)
                    return false;
                slice = std::min<uint32_t>(slice, uint32_t(left));
            }
            if (ASocket.WaitForData(slice))
                return true;
            waited += slice;
        }
        return false;
    };
    // Answers 0 when all bytes arrived, -1 when a wait ended before the first byte of a frame, -3
    // when a read found the connection closed there, and -2 for a failure anywhere later. AFirst
    // is set for the signature only, as a frame has begun after that.
    auto readExactly = [&](uint8_t* ADest, int32_t ACount, bool AFirst) -> int {
        int32_t done = 0;
        while (done < ACount) {
            if (!wait())
                return done == 0 && AFirst ? -1 : -2;
            const int32_t got = ASocket.ReceiveBuffer(ADest + done, std::min(ACount - done, ChunkSize));
            if (got <= 0)
                return done == 0 && AFirst ? -3 : -2; // closed between frames, or in the middle of one
            done += got;
        }
        return 0;
    };
    try {
        uint8_t start[20];
        const int first = readExactly(start, 16, true);
        // A stop request before the first byte also ends here, so a caller that passes AStop has
        // to look at it to tell the cases apart.
        if (first == -1)
            return TOSPRAXReceiveResult::TimedOut;
        if (first == -3)
            return TOSPRAXReceiveResult::Closed;
        if (first != 0)
            return TOSPRAXReceiveResult::BadFrame;
        TMD5Digest signature;
        std::memcpy(signature.Bytes, start, 16);
        // The signature is checked before the length is even read, so a peer speaking something
        // else is refused after 16 bytes. The engine's own signature and the default one are both
        // accepted.
        if (!MD5DigestsEqual(signature, FEngine.SignatureDigest()) &&
            !MD5DigestsEqual(signature, DefaultSignatureDigest()))
            return TOSPRAXReceiveResult::BadFrame;
        if (readExactly(start + 16, 4, false) != 0)
            return TOSPRAXReceiveResult::BadFrame;
        const int32_t total = GetLE<int32_t>(start + 16);
        if (!CheckFraming(total))
            return TOSPRAXReceiveResult::BadFrame;
        // The buffer grows with the bytes that arrive (doubling, never past the total): a peer that announces a
        // large frame and sends little of it holds little memory.
        Grow(FReceive, std::min<size_t>(size_t(total), ChunkSize));
        std::memcpy(FReceive.data(), start, 20);
        int32_t done = 20;
        while (done < total) {
            const int32_t chunk = std::min(total - done, ChunkSize);
            // For a total of 1,000,000 the buffer starts at 65,536; the first chunk ends at 20 +
            // 65,536 = 65,556, so it doubles to 131,072 before the read.
            if (FReceive.size() < size_t(done + chunk))
                Grow(FReceive, std::min<size_t>(size_t(total), std::max(size_t(done + chunk), FReceive.size() * 2)));
            if (readExactly(FReceive.data() + done, chunk, false) != 0)
                return TOSPRAXReceiveResult::BadFrame;
            done += chunk;
        }
        // Set only once the whole frame is in, since BeginUnpack relies on it for its size checks.
        FReceiveSize = total;
        return TOSPRAXReceiveResult::Received;
    } catch (const std::exception&) {
        return TOSPRAXReceiveResult::BadFrame;
    }
}

// Call it between frames: contents past 65,536 bytes are dropped, while the sizes and positions
// are left unchanged. The resize comes first because shrink_to_fit only gives back capacity beyond
// the current size.
void TOSPRAXFrameCodec::ShrinkBuffers()
{
    for (std::vector<uint8_t>* buffer : {&FSend, &FReceive}) {
        if (buffer->size() > size_t(ChunkSize)) {
            buffer->resize(ChunkSize);
            buffer->shrink_to_fit();
        }
    }
}

bool TOSPRAXFrameCodec::LoadFrame(const uint8_t* AData, size_t ASize)
{
    // At least 20 bytes are needed before the total at offset 16 can be read. The total must then
    // match ASize exactly, so neither a cut-off frame nor trailing bytes pass.
    if (ASize < 20 || ASize > size_t(FMaxFrameSize))
        return false;
    const int32_t total = GetLE<int32_t>(AData + 16);
    if (!CheckFraming(total) || size_t(total) != ASize)
        return false;
    TMD5Digest signature;
    std::memcpy(signature.Bytes, AData, 16);
    if (!MD5DigestsEqual(signature, FEngine.SignatureDigest()) &&
        !MD5DigestsEqual(signature, DefaultSignatureDigest()))
        return false;
    Grow(FReceive, ASize);
    std::memcpy(FReceive.data(), AData, ASize);
    FReceiveSize = total;
    return true;
}

void TOSPRAXFrameCodec::BadItem() { FEngine.RaiseError(OSPRAX_UNCOMPRESS); }

// Run it once for each received frame, before any item is read: it decrypts and inflates FReceive
// in place, so a second run would work on data already converted.
void TOSPRAXFrameCodec::BeginUnpack()
{
    // Until the checks have passed, the readable area is empty, so Remaining answers 0 if an error
    // is raised on the way.
    FUnpackPos = FUnpackEnd = OSPRAXFrameHeaderSize;
    if (FEncrypted && !FInitializing && FKey)
        FEngine.Decrypt(FKey.get(), FReceive.data() + 20, FReceiveSize - 20);
    FHeader = TOSPRAXFrameHeader::ReadFrom(FReceive.data());
    // The declared area must lie inside the frame, with less than a block of padding behind it.
    const int32_t area = FHeader.AreaSize;
    // A frame of 40 bytes admits areas of 6 to 13 bytes. The comparison with the frame size comes
    // before the addition, so a huge declared area cannot overflow the sum.
    if (area < 0 || area > FReceiveSize - OSPRAXFrameHeaderSize ||
        RoundUp8(OSPRAXFrameHeaderSize + area) != FReceiveSize)
        BadItem();
    if (AppliedCompression(FHeader.Compression) != 0) {
        std::vector<uint8_t> inflated;
        FEngine.Decompress(FReceive.data() + OSPRAXFrameHeaderSize, area, inflated,
                           FMaxFrameSize - OSPRAXFrameHeaderSize);
        Grow(FReceive, size_t(OSPRAXFrameHeaderSize) + inflated.size());
        if (!inflated.empty())
            std::memcpy(FReceive.data() + OSPRAXFrameHeaderSize, inflated.data(), inflated.size());
        // From here the header describes the inflated area without padding, no longer the frame as
        // sent. The compression byte is kept, as PeerCompression reads it later.
        FHeader.AreaSize = static_cast<int32_t>(inflated.size());
    }
    FHeader.TotalSize = OSPRAXFrameHeaderSize + FHeader.AreaSize;
    FReceiveSize = FHeader.TotalSize;
    FUnpackEnd = FHeader.TotalSize;
}

// The position moves only after the checks, so an item that is refused remains the next one.
int32_t TOSPRAXFrameCodec::Unpack(void* ADest, int32_t ADestSize)
{
    if (Remaining() < 4)
        BadItem();
    const int32_t count = GetLE<int32_t>(FReceive.data() + FUnpackPos);
    // Remaining is known to be at least 4 here, so the subtraction cannot go negative; adding 4 to
    // an unchecked count could overflow.
    if (count < 0 || count > Remaining() - 4 || count > ADestSize)
        BadItem();
    if (count > 0)
        std::memcpy(ADest, FReceive.data() + FUnpackPos + 4, size_t(count));
    if (count < ADestSize)
        std::memset(static_cast<uint8_t*>(ADest) + count, 0, size_t(ADestSize - count));
    FUnpackPos += 4 + count;
    return count;
}

// The count is given as the peer sent it, unchecked against the area. It serves to look ahead; the
// unpack methods do the checking.
int32_t TOSPRAXFrameCodec::NextItemSize() const
{
    if (Remaining() < 4)
        return -1;
    return GetLE<int32_t>(FReceive.data() + FUnpackPos);
}

std::vector<uint8_t> TOSPRAXFrameCodec::UnpackBlock()
{
    if (Remaining() < 4)
        BadItem();
    const int32_t count = GetLE<int32_t>(FReceive.data() + FUnpackPos);
    if (count < 0 || count > Remaining() - 4)
        BadItem();
    std::vector<uint8_t> result(FReceive.data() + FUnpackPos + 4, FReceive.data() + FUnpackPos + 4 + count);
    FUnpackPos += 4 + count;
    return result;
}

std::vector<std::string> TOSPRAXFrameCodec::UnpackNames()
{
    const int32_t count = UnpackInt32();
    // Each string takes at least its 4-byte count, so 40 remaining bytes hold at most 10 names. A
    // larger count is refused before the loop starts.
    if (count < 0 || count > Remaining() / 4)
        BadItem();
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i)
        names.push_back(UnpackString());
    return names;
}

void TOSPRAXFrameCodec::PackNames(const std::vector<std::string>& ANames)
{
    PackInt32(static_cast<int32_t>(ANames.size()));
    for (const std::string& name : ANames)
        PackString(name);
}

std::string TOSPRAXFrameCodec::UnpackString()
{
    const std::vector<uint8_t> bytes = UnpackBlock();
    return std::string(bytes.begin(), bytes.end());
}

// Goes through UnpackBlock so that a skipped item gets the same checks as one that is read.
int32_t TOSPRAXFrameCodec::SkipUnpack() { return static_cast<int32_t>(UnpackBlock().size()); }

bool TOSPRAXFrameCodec::UnpackBool() { return UnpackByte() != 0; }

namespace {
// A fixed-size value item (a shorter item is zero-extended; a longer one is 15002).
template <typename T> T UnpackValue(TOSPRAXFrameCodec& ACodec)
{
    T value{};
    ACodec.Unpack(&value, sizeof(T));
    return value;
}
} // namespace

uint8_t TOSPRAXFrameCodec::UnpackByte() { return UnpackValue<uint8_t>(*this); }
uint16_t TOSPRAXFrameCodec::UnpackWord() { return UnpackValue<uint16_t>(*this); }
int32_t TOSPRAXFrameCodec::UnpackInt32() { return UnpackValue<int32_t>(*this); }
int64_t TOSPRAXFrameCodec::UnpackInt64() { return UnpackValue<int64_t>(*this); }
double TOSPRAXFrameCodec::UnpackDouble() { return UnpackValue<double>(*this); }

// An empty area raises ACode with the remote name alone. A malformed block raises the bad-item
// error in place of ACode.
void TOSPRAXFrameCodec::RaiseErrorBlock(uint16_t ACode, const std::string& ARemoteName)
{
    TOSPRAXErrorContext context;
    context.RemoteName = ARemoteName;
    if (Remaining() > 0) {
        context.UserName = UnpackString();
        context.DatabaseName = UnpackString();
        context.TableName = UnpackString();
        context.FieldName = UnpackString();
        context.IndexName = UnpackString();
        context.Message = UnpackString();
        context.ProcedureName = UnpackString();
        context.EventName = UnpackString();
        // Line and column are optional even for newer peers: a block that ends after the eight
        // strings is accepted.
        if (FPeerVersion >= 40900 && Remaining() > 0) {
            context.Line = UnpackInt32();
            context.Column = UnpackInt32();
        }
    }
    FEngine.RaiseError(ACode, context);
}

// Appends to a frame already begun with BeginPack; the caller still has to finish it with EndPack.
void PackParameterRecord(TOSPRAXFrameCodec& ACodec, uint16_t ACount, const TOSPRAXFieldDefinition* ADefinitions,
                         const uint8_t* ARecordBuffer, size_t ARecordBufferSize)
{
    constexpr int32_t BlobDescriptorSize = 13;
    // Every slot is checked before the first item is packed, so a bad offset leaves the frame
    // being built unchanged. The 1 is the has-value byte in front of each value.
    for (uint16_t i = 0; i < ACount; ++i) {
        const TOSPRAXFieldDefinition& definition = ADefinitions[i];
        const size_t size = definition.DataType == fdtBlob ? size_t(ExprParamBlobSize) : size_t(definition.DataSize);
        if (size_t(definition.Offset) + 1 + size > ARecordBufferSize)
            ACodec.Engine().RaiseError(OSPRAX_UNCOMPRESS, {.FieldName = definition.FieldName});
    }
    ACodec.PackWord(ACount);
    std::vector<uint8_t> image(FieldDefinitionSize, 0);
    for (uint16_t i = 0; i < ACount; ++i) {
        // The image is reused, so it is cleared to keep bytes of the previous definition out of
        // this one.
        std::fill(image.begin(), image.end(), 0);
        FieldDefinitionToBytes(ADefinitions[i], image.data(), false);
        ACodec.Pack(image.data(), FieldDefinitionSize);
    }
    for (uint16_t i = 0; i < ACount; ++i) {
        const TOSPRAXFieldDefinition& definition = ADefinitions[i];
        const uint8_t* slot = ARecordBuffer + definition.Offset;
        if (definition.DataType != fdtBlob) {
            // The has-value byte travels with the value in one item, so a 4-byte field is sent as
            // 5 bytes.
            ACodec.Pack(slot, int32_t(definition.DataSize) + 1);
            continue;
        }
        int32_t length = 0;
        const uint8_t* data = nullptr;
        // The length and address follow the has-value byte and may be unaligned, so they are
        // copied out instead of read through a cast pointer.
        std::memcpy(&length, slot + 1, 4);
        std::memcpy(&data, slot + 1 + 4, sizeof(data));
        if (length < 0 || (length > 0 && data == nullptr))
            ACodec.Engine().RaiseError(OSPRAX_UNCOMPRESS, {.FieldName = definition.FieldName});
        // Has-value byte, 4 bytes of length and 8 bytes for an address make 13. The address part
        // stays zero, so no pointer of this process is sent.
        uint8_t descriptor[BlobDescriptorSize] = {};
        descriptor[0] = slot[0];
        PutLEInt32(descriptor + 1, length);
        ACodec.Pack(descriptor, BlobDescriptorSize);
        // Sent for an empty BLOB too, as an item of count 0, so each BLOB takes exactly two items.
        ACodec.Pack(data, length);
    }
}

} // namespace osprax
