// ISAM engine BLOB file: the header, the checks run when a table opens, the blocks with their data, the bounded walks
// that read, write and free block chains, and the BLOB buffers of open values.
#include "osprax/storage/ospraxen_blobfile.h"

#include <algorithm>
#include <unordered_set>

#include "osprax/storage/ospraxen_datafile.h"

namespace osprax {

namespace {

// Releases a block of the cache when it goes out of scope.
class TBlockHold {
public:
    explicit TBlockHold(TOSPRAXBlobFile& AFile) : FFile(AFile) {}
    ~TBlockHold() { Release(); }
    TBlockHold(const TBlockHold&) = delete;
    TBlockHold& operator=(const TBlockHold&) = delete;

    // Returned by reference so that GetChainBlock and AllocateBlock can fill the hold directly.
    // They overwrite the pointer without releasing it, so the hold must be empty when passed to
    // them.
    TOSPRAXBlock*& Block() { return FBlock; }
    TOSPRAXBlock* operator->() const { return FBlock; }
    void Release()
    {
        if (FBlock != nullptr) {
            TOSPRAXBlock* block = FBlock;
            // The pointer is cleared before PutBuffer so that a second Release, or the destructor
            // after it, cannot give the same block back twice.
            FBlock = nullptr;
            FFile.PutBuffer(block);
        }
    }
    // Moves the hold on to another block: the old one goes back to the cache first, and ABlock
    // must already be held by the caller, who gives up that hold.
    void Take(TOSPRAXBlock* ABlock)
    {
        Release();
        FBlock = ABlock;
    }

private:
    TOSPRAXBlobFile& FFile;
    TOSPRAXBlock* FBlock = nullptr;
};

} // namespace

// ---- TOSPRAXBlock -------------------------------------------------------------------------------------------------

TOSPRAXBlock::TOSPRAXBlock(TOSPRAXBlobFile* AOwner) : TOSPRAXBuffer(AOwner)
{
    EnsureRoom();
    FSize = 0;
}

TOSPRAXBlobFile* TOSPRAXBlock::BlobFile() const
{
    // The cast holds because the constructor accepts only a TOSPRAXBlobFile as owner.
    return static_cast<TOSPRAXBlobFile*>(FBufferedFile);
}

void TOSPRAXBlock::EnsureRoom()
{
    // With a table block size of 0, BufferSize is 0 - 18 = -18, which would turn into a huge
    // size_t below; the clamp makes it 0. The buffer only ever grows here.
    const int32_t room = std::max(BlobFile()->BufferSize(), 0);
    if (FBuffer.size() < static_cast<size_t>(room))
        FBuffer.resize(static_cast<size_t>(room), 0);
}

void TOSPRAXBlock::Copy(const TOSPRAXBuffer& AToCopy)
{
    const auto& source = static_cast<const TOSPRAXBlock&>(AToCopy);
    EnsureRoom();
    FIsDirty = source.FIsDirty;
    FNumber = source.FNumber;
    // The smaller of the two sizes bounds the copy, so buffers made at different block sizes do
    // not overrun each other.
    std::memcpy(FBuffer.data(), source.FBuffer.data(), std::min(FBuffer.size(), source.FBuffer.size()));
    FHeader = source.FHeader;
    FSize = source.FSize;
}

void TOSPRAXBlock::Initialize(uint8_t ADefinitionPos)
{
    TOSPRAXBuffer::Initialize(ADefinitionPos);
    EnsureRoom();
    FHeader = TOSPRAXBlockHeader{};
    FSize = 0;
}

void TOSPRAXBlock::Clear()
{
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    FHeader = TOSPRAXBlockHeader{};
    FSize = 0;
    FIsDirty = true;
}

// Fills the block from raw file bytes. The header is parsed into a local first, so that a bad
// Length never ends up in FHeader.
void TOSPRAXBlock::Read(const uint8_t* AReadBuffer)
{
    // A buffer that is in use, dirty or flagged keeps its own contents and the bytes just read are
    // dropped; otherwise changes not yet written would be lost.
    if (FUseCount > 0 || FIsDirty || FReadFlag) {
        FReadFlag = false;
        return;
    }
    TOSPRAXBlobFile* file = BlobFile();
    const int32_t size = file->IOBlockSize();
    const int32_t room = file->BufferSize();
    // Decrypt works in place and the read buffer is const, so the work is done on a copy.
    std::vector<uint8_t> block(AReadBuffer, AReadBuffer + size);
    if (file->Owner()->GetEncrypted())
        file->Owner()->Decrypt(block.data(), size);
    TOSPRAXBlockHeader header;
    header.FromBytes(block.data());
    if (header.Length > room) {
        // The block is left empty before the error is raised, so nobody who still finds it in the
        // cache sees the rejected length.
        FHeader = TOSPRAXBlockHeader{};
        FSize = 0;
        file->RaiseCorruptError();
    }
    EnsureRoom();
    FHeader = header;
    // The whole data area is copied, not just Length bytes, so a later Write puts back the same
    // bytes after the used part.
    std::memcpy(FBuffer.data(), block.data() + BlockHeaderSize, static_cast<size_t>(room));
    FSize = FHeader.Length;
    FIsDirty = false;
}

// AWriteBuffer must have room for IOBlockSize bytes. Encryption covers header and data together
// and happens in that buffer, so the cached block stays readable.
void TOSPRAXBlock::Write(uint8_t* AWriteBuffer)
{
    TOSPRAXBlobFile* file = BlobFile();
    const int32_t size = file->IOBlockSize();
    FHeader.ToBytes(AWriteBuffer);
    std::memcpy(AWriteBuffer + BlockHeaderSize, FBuffer.data(), static_cast<size_t>(size - BlockHeaderSize));
    if (file->Owner()->GetEncrypted())
        file->Owner()->Encrypt(AWriteBuffer, size);
    FWriteFlag = false;
    FIsDirty = false;
}

// The header's Length and the buffer's FSize must agree, so FSize is set even when Length is
// unchanged. Like the other setters, this one marks the block dirty only on a real change, which
// spares needless writes.
void TOSPRAXBlock::SetLength(uint16_t AValue)
{
    if (FHeader.Length != AValue) {
        FHeader.Length = AValue;
        FIsDirty = true;
    }
    FSize = AValue;
}

void TOSPRAXBlock::SetTotalLength(int32_t AValue)
{
    if (FHeader.TotalLength != AValue) {
        FHeader.TotalLength = AValue;
        FIsDirty = true;
    }
}

void TOSPRAXBlock::SetSignature(int32_t AValue)
{
    if (FHeader.Signature != AValue) {
        FHeader.Signature = AValue;
        FIsDirty = true;
    }
}

void TOSPRAXBlock::SetPrevNumber(int32_t AValue)
{
    if (FHeader.PrevNumber != AValue) {
        FHeader.PrevNumber = AValue;
        FIsDirty = true;
    }
}

void TOSPRAXBlock::SetNextNumber(int32_t AValue)
{
    if (FHeader.NextNumber != AValue) {
        FHeader.NextNumber = AValue;
        FIsDirty = true;
    }
}

uint16_t TOSPRAXBlock::GetBlockData(uint16_t AOffset, uint16_t ALengthToGet, uint8_t* ABlobBuffer)
{
    const int32_t room = BlobFile()->BufferSize();
    const int32_t count = std::min<int32_t>(ALengthToGet, FHeader.Length);
    // The sum is computed as int, so two large 16-bit values cannot wrap past the check. A request
    // longer than the data area raises even when Length would have cut it down.
    if (ALengthToGet > room || AOffset + count > room)
        BlobFile()->RaiseFileError(OSPRAX_INVALIDBLOBLEN);
    std::memcpy(ABlobBuffer, FBuffer.data() + AOffset, static_cast<size_t>(count));
    return static_cast<uint16_t>(count);
}

// The range is checked before anything changes. Length becomes the end of this piece even if it
// was larger: 50 bytes at offset 100 give Length 150, also in a block that held 400.
uint16_t TOSPRAXBlock::PutBlockData(uint16_t AOffset, uint16_t ALengthToSet, const uint8_t* ABlobBuffer)
{
    const int32_t room = BlobFile()->BufferSize();
    if (ALengthToSet > room || AOffset + ALengthToSet > room)
        BlobFile()->RaiseFileError(OSPRAX_INVALIDBLOBLEN);
    SetLength(static_cast<uint16_t>(AOffset + ALengthToSet));
    std::memcpy(FBuffer.data() + AOffset, ABlobBuffer, ALengthToSet);
    // SetLength marks nothing when the length stays the same, yet the bytes may differ, so the
    // flag is set here as well.
    FIsDirty = true;
    return ALengthToSet;
}

void TOSPRAXBlock::TruncateBlockData(uint16_t AOffset)
{
    const int32_t room = BlobFile()->BufferSize();
    if (AOffset >= room)
        BlobFile()->RaiseFileError(OSPRAX_INVALIDBLOBLEN);
    SetLength(AOffset);
    std::fill(FBuffer.begin() + AOffset, FBuffer.begin() + room, 0);
    FIsDirty = true;
}

// ---- TOSPRAXBlobFile: life cycle ----------------------------------------------------------------------------------

TOSPRAXBlobFile::TOSPRAXBlobFile(TOSPRAXEngineManager* AEngineManager, TOSPRAXTableFileOwner* AOwner)
    : TOSPRAXBufferedFile(AEngineManager, AOwner), FOwner(AOwner)
{
}

// A destructor must not throw, so an error while closing is swallowed; a caller who needs to know
// about it has to call CloseFile beforehand.
TOSPRAXBlobFile::~TOSPRAXBlobFile()
{
    try {
        TOSPRAXBlobFile::CloseFile();
    } catch (...) {
    }
}

std::string TOSPRAXBlobFile::GetProperFileName() const
{
    return FOwner->TableName();
}

void TOSPRAXBlobFile::RaiseFileError(uint16_t AErrorCode)
{
    RaiseTableFileError(*this, AErrorCode);
}

void TOSPRAXBlobFile::OpenFile()
{
    TOSPRAXBufferedFile::OpenFile();
    FHeader = TOSPRAXBlobHeader{};
    ReadHeader();
    CheckTableFileSignature(*this, FHeader.VersionNum, FHeader.FileSignature);
    if (!FRepairing) {
        const int64_t size = GetSize();
        // BufferSize is tested before the division, which rules out a block size of 0. The file
        // must hold all blocks the header counts: with blocks of 512 bytes, a file of 2048 has
        // (2048 - 512) / 512 = 3, so NextEndingBlock may be at most 4. A longer file is accepted.
        if (FHeader.NextEndingBlock < 1 || BufferSize() <= 0 || size < BlobHeaderSize ||
            int64_t(FHeader.NextEndingBlock - 1) > (size - BlobHeaderSize) / IOBlockSize() ||
            !IsValidBlockNumber(FHeader.NextFreeBlock))
            RaiseFileError(OSPRAX_HEADERCORRUPT);
    }
    InitializeBuffers();
}

// Blocks are numbered from 1, so NextEndingBlock 1 means a file with no blocks. The header is only
// marked dirty here; WriteHeader puts it into the file.
void TOSPRAXBlobFile::CreateFile()
{
    TOSPRAXBufferedFile::CreateFile();
    FHeader = TOSPRAXBlobHeader{};
    FHeader.VersionNum = OSPRAXCurrentVersion;
    FHeader.FileSignature = FEngineManager->SignatureDigest();
    FHeader.NextEndingBlock = 1;
    FHeader.IsDirty = true;
}

// ---- Geometry and limits ------------------------------------------------------------------------------------------

TOSPRAXBuffer* TOSPRAXBlobFile::CreateBuffer()
{
    // Buffers made here are TOSPRAXBlock objects, which is what the static casts in GetChainBlock
    // and AllocateBlock rely on.
    return new TOSPRAXBlock(this);
}

void TOSPRAXBlobFile::RaiseCorruptError()
{
    RaiseFileError(OSPRAX_MEMOCORRUPT);
}

void TOSPRAXBlobFile::CheckFileFull()
{
    // The product is taken in 64 bits, because block count times block size can pass the 32-bit
    // range.
    if (HeaderSize() + int64_t(IOBlocksUsed()) * IOBlockSize() > FEngineManager->MaximumFileSize())
        RaiseFileError(OSPRAX_TABLEFULL);
}

void TOSPRAXBlobFile::IncIOBlocksUsed()
{
    ++FHeader.NextEndingBlock;
    MarkDirty();
}

// Divides the memory limit by the data size of a block, then caps the result at the buffer limit
// and keeps it at 1 or more. A limit of 65536 bytes with 494 data bytes per block gives 132
// buffers.
int32_t TOSPRAXBlobFile::GetMaxBuffers()
{
    const int32_t bufferSize = BufferSize();
    const int32_t count = bufferSize <= 0 ? FEngineManager->MaxBlobBufferCount()
                                          : FEngineManager->MaxBlobBufferSize() / bufferSize;
    return std::max(1, std::min(count, FEngineManager->MaxBlobBufferCount()));
}

int32_t TOSPRAXBlobFile::IOBlockSize()
{
    // The block size is kept by the data file, not in this header, so BufferSize and everything
    // computed from it need the data file to be available.
    return FOwner->DataFile()->GetBlobBlockSize();
}

int32_t TOSPRAXBlobFile::GetReadAheadCount(TOSPRAXCursor* ACursor, uint8_t /*ADirection*/)
{
    return std::max(1, std::min(FOwner->GetBlobReadAheadCount(ACursor), FReadAheadBuffers));
}

// ---- Header -------------------------------------------------------------------------------------------------------

void TOSPRAXBlobFile::ReadHeader()
{
    uint8_t bytes[BlobHeaderSize];
    ReadTableFileBytes(*this, 0, bytes, BlobHeaderSize);
    if (FOwner->GetEncrypted())
        FOwner->Decrypt(bytes, BlobHeaderSize);
    FHeader.FromBytes(bytes);
    FHeader.IsDirty = false;
}

// Returns False when there was nothing to write. The dirty flag is cleared only after the bytes
// are out, so a failed write leaves the header due for another try.
bool TOSPRAXBlobFile::WriteHeader(bool AForceHeader)
{
    if (!AForceHeader && !FHeader.IsDirty)
        return false;
    // The stamp rises before the header is turned into bytes, so that the file carries the new
    // value and CheckForChanges in another process notices the write.
    ++FHeader.UpdateStamp;
    uint8_t bytes[BlobHeaderSize];
    FHeader.ToBytes(bytes);
    if (FOwner->GetEncrypted())
        FOwner->Encrypt(bytes, BlobHeaderSize);
    WriteTableFileBytes(*this, 0, bytes, BlobHeaderSize);
    FOwner->SetWrittenTo();
    FHeader.IsDirty = false;
    return true;
}

void TOSPRAXBlobFile::UpdateHeaderStamp()
{
    ++FHeader.UpdateStamp;
    MarkDirty();
    FOwner->SetWrittenTo();
}

// The header in memory is replaced by the one in the file, so header changes not yet written are
// gone after this call.
bool TOSPRAXBlobFile::CheckForChanges()
{
    const int32_t stamp = FHeader.UpdateStamp;
    ReadHeader();
    return stamp != FHeader.UpdateStamp;
}

void TOSPRAXBlobFile::ClearHeader()
{
    TOSPRAXBufferedFile::ClearHeader();
    FHeader.VersionNum = OSPRAXCurrentVersion;
    FHeader.UpdateStamp = 0;
    FHeader.NextEndingBlock = 1;
    FHeader.NextFreeBlock = 0;
    MarkDirty();
}

void TOSPRAXBlobFile::CheckHeader()
{
    if (!IsValidBlockNumber(FHeader.NextFreeBlock))
        RaiseFileError(OSPRAX_HEADERCORRUPT);
}

// Returns False when a problem was found, even if it was fixed. The steps build on each other: the
// file is aligned, then the blocks are counted, then the free pointer is judged against that
// count.
bool TOSPRAXBlobFile::RepairHeader(const std::function<void(const std::string&)>& ALog, bool AVerifyOnly)
{
    bool valid = true;
    const auto log = [&](const std::string& AText) {
        valid = false;
        if (ALog)
            ALog(AVerifyOnly ? AText : AText + ", error fixed");
    };
    const int32_t blockSize = FOwner->DataFile()->GetBlobBlockSize();
    // A block size of 0 cannot measure the file: it is reported, and the block checks are skipped.
    if (blockSize <= 0) {
        valid = false;
        if (ALog)
            ALog("Invalid BLOB block size of " + std::to_string(blockSize) + " in table header" +
                 (AVerifyOnly ? "" : ", error cannot be fixed"));
    } else {
        int64_t size = GetSize();
        // With blocks of 512 bytes and 1300 bytes after the header, the remainder is 1300 - 2 *
        // 512 = 276, which leaves two whole blocks and a correct NextEndingBlock of 3.
        const int64_t remainder = size > BlobHeaderSize ? (size - BlobHeaderSize) % blockSize : 0;
        if (remainder != 0) {
            log("BLOB blocks not aligned on even block size boundaries");
            if (!AVerifyOnly) {
                Seek(size - remainder, 0);
                Write(nullptr, 0);
                if (FOwner->ForceBufferFlush())
                    Flush();
                size -= remainder;
            }
        }
        const int64_t blocks = size > BlobHeaderSize ? (size - BlobHeaderSize) / blockSize : 0;
        if (FHeader.NextEndingBlock != blocks + 1) {
            log("Physical BLOB block count not correct");
            if (!AVerifyOnly)
                FHeader.NextEndingBlock = static_cast<int32_t>(blocks + 1);
        }
    }
    if (!IsValidBlockNumber(FHeader.NextFreeBlock)) {
        log("Invalid free BLOB block pointer in header");
        // Zero means an empty free chain, so later allocations take new blocks at the end; blocks
        // of the abandoned free chain are not collected here.
        if (!AVerifyOnly)
            FHeader.NextFreeBlock = 0;
    }
    if (!AVerifyOnly) {
        FHeader.VersionNum = OSPRAXCurrentVersion;
        MarkDirty();
    }
    return valid;
}

// The fallback is the number just past the last block, so the result may name a block that does
// not exist yet.
int32_t TOSPRAXBlobFile::GetNextFreeBlockNumber() const
{
    return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TOSPRAXBlobFile::SetNextFreeBlockNumber(int32_t AValue)
{
    if (FHeader.NextFreeBlock != AValue) {
        FHeader.NextFreeBlock = AValue;
        MarkDirty();
    }
}

// Zero counts as valid because it marks the end of a chain. With NextEndingBlock 4, the numbers 0
// to 3 pass.
bool TOSPRAXBlobFile::IsValidBlockNumber(int32_t ABlockNumber)
{
    if (ABlockNumber == 0)
        return true;
    return FHeader.NextEndingBlock != 1 && ABlockNumber >= 1 && ABlockNumber <= IOBlocksUsed();
}

void TOSPRAXBlobFile::UnpackStaticTableInfo(TOSPRAXTableInfoReader& AReader)
{
    // Unlike ReadHeader, this takes the unpacked bytes as they are, with no Decrypt step.
    uint8_t bytes[BlobHeaderSize];
    AReader.Unpack(bytes, BlobHeaderSize);
    FHeader.FromBytes(bytes);
}

// ---- Block chains -------------------------------------------------------------------------------------------------

bool TOSPRAXBlobFile::GetChainBlock(TOSPRAXCursor* ACursor, int32_t ABlockNumber, TOSPRAXBlock*& ABlock)
{
    ABlock = nullptr;
    // Zero is refused here, although IsValidBlockNumber accepts it: callers must test for the end
    // of a chain before they ask for a block.
    if (ABlockNumber < 1 || ABlockNumber > IOBlocksUsed())
        RaiseCorruptError();
    TOSPRAXBuffer* buffer = nullptr;
    if (!GetBuffer(ACursor, 0, ABlockNumber, true, OSPRAXDirectionForward, buffer))
        return false;
    ABlock = static_cast<TOSPRAXBlock*>(buffer);
    return true;
}

bool TOSPRAXBlobFile::AllocateBlock(TOSPRAXCursor* ACursor, TOSPRAXBlock*& ABlock)
{
    ABlock = nullptr;
    const bool fromChain = FHeader.NextFreeBlock != 0;
    const int32_t number = GetNextFreeBlockNumber();
    if (fromChain && (number < 1 || number > IOBlocksUsed()))
        RaiseCorruptError();
    TOSPRAXBuffer* buffer = nullptr;
    if (!GetBuffer(ACursor, 0, number, false, OSPRAXDirectionNone, buffer))
        return false;
    auto* block = static_cast<TOSPRAXBlock*>(buffer);
    if (fromChain) {
        // The link must be read before Clear zeroes the header, or the rest of the free chain
        // would be lost. A block linked to itself would be handed out again and again, so it is
        // refused.
        const int32_t next = block->GetNextNumber();
        if (next == number || !IsValidBlockNumber(next)) {
            // No TBlockHold guards this block, so it is released by hand before the error is
            // raised.
            PutBuffer(block);
            RaiseCorruptError();
        }
        SetNextFreeBlockNumber(next);
    }
    block->Clear();
    ABlock = block;
    return true;
}

// The old head is stored in the block before the header points to the block, so the free chain
// stays linked. The signature goes to 0, so a reader still expecting a nonzero one gets AChanged
// from LoadBlobChain.
void TOSPRAXBlobFile::DeallocateBlock(TOSPRAXBlock* ABlock)
{
    ABlock->SetPrevNumber(0);
    ABlock->SetNextNumber(FHeader.NextFreeBlock);
    ABlock->SetSignature(0);
    ABlock->SetTotalLength(0);
    ABlock->SetLength(0);
    SetNextFreeBlockNumber(ABlock->Number());
}

// Returns False only when the cache could not supply a block. AValue is filled at the very end, so
// it stays empty on False, on AChanged and on an error.
bool TOSPRAXBlobFile::LoadBlobChain(TOSPRAXCursor* ACursor, int32_t AFirstBlock, int32_t ASignature,
                                    std::vector<uint8_t>& AValue, bool& AChanged)
{
    AChanged = false;
    AValue.clear();
    if (AFirstBlock == 0)
        return true;
    TBlockHold block(*this);
    if (!GetChainBlock(ACursor, AFirstBlock, block.Block()))
        return false;
    if (block->UseCount() > 1)
        RaiseCorruptError();
    if (block->GetSignature() != ASignature) {
        AChanged = true;
        return true;
    }
    const int64_t total = block->GetTotalLength();
    const int64_t room = BufferSize();
    // The blocks the value needs must exist before its bytes are allocated.
    if (total < 0 || room <= 0 || (total + room - 1) / room > IOBlocksUsed())
        RaiseCorruptError();
    std::vector<uint8_t> value(static_cast<size_t>(total));
    std::unordered_set<int32_t> seen{AFirstBlock};
    int64_t done = 0;
    while (done < total) {
        const int64_t take = std::min(room, total - done);
        std::memcpy(value.data() + done, block->Buffer(), static_cast<size_t>(take));
        done += take;
        if (done >= total)
            break;
        const int32_t next = block->GetNextNumber();
        // The link is read first, since the block may not be touched after its release. Reading
        // holds one block at a time.
        block.Release();
        if (next == 0)
            RaiseFileError(OSPRAX_ENDOFBLOB);
        if (!seen.insert(next).second)
            RaiseCorruptError();
        if (!GetChainBlock(ACursor, next, block.Block()))
            return false;
        if (block->UseCount() > 1)
            RaiseCorruptError();
    }
    AValue = std::move(value);
    return true;
}

// AFirstBlock is set as soon as a new first block is allocated, so the caller has its number even
// when a later step returns False. Only the first block carries the signature and the total
// length.
bool TOSPRAXBlobFile::WriteBlobChain(TOSPRAXCursor* ACursor, int32_t& AFirstBlock, int32_t ASignature,
                                     const uint8_t* AValue, int32_t ASize)
{
    const int32_t size = std::max(ASize, 0);
    const int32_t room = BufferSize();
    if (room <= 0)
        RaiseCorruptError();
    TBlockHold block(*this);
    if (AFirstBlock != 0) {
        if (!GetChainBlock(ACursor, AFirstBlock, block.Block()))
            return false;
    } else {
        if (!AllocateBlock(ACursor, block.Block()))
            return false;
        AFirstBlock = block->Number();
    }
    block->SetSignature(ASignature);
    block->SetTotalLength(size);
    // The data and the link of the first block stay as they are, so a later, longer value can
    // reuse the rest of the chain.
    if (size == 0)
        return true;
    std::unordered_set<int32_t> seen{AFirstBlock};
    int32_t done = 0;
    for (;;) {
        const int32_t take = std::min(room, size - done);
        block->PutBlockData(0, static_cast<uint16_t>(take), AValue + done);
        done += take;
        if (done >= size)
            break;
        // Two blocks are held at once here, because the link forward is stored in one and the link
        // back in the other.
        TBlockHold following(*this);
        const int32_t next = block->GetNextNumber();
        if (next != 0) {
            if (seen.count(next) != 0)
                RaiseCorruptError();
            if (!GetChainBlock(ACursor, next, following.Block()))
                return false;
        } else {
            // A new block comes back cleared, with NextNumber 0, so once the old chain is used up
            // each further block is allocated too.
            if (!AllocateBlock(ACursor, following.Block()))
                return false;
            if (seen.count(following->Number()) != 0)
                RaiseCorruptError();
            block->SetNextNumber(following->Number());
        }
        seen.insert(following->Number());
        following->SetPrevNumber(block->Number());
        following->SetSignature(0);
        following->SetTotalLength(0);
        block.Take(following.Block());
        // Take has handed this block to the outer hold; without clearing the pointer, the end of
        // the scope would release it a second time.
        following.Block() = nullptr;
    }
    return true;
}

// Blocks freed before a False stay freed. A chain 5, 6, 7 freed into an empty free chain leaves 7
// at its head, followed by 6 and 5.
bool TOSPRAXBlobFile::FreeBlobChain(TOSPRAXCursor* ACursor, int32_t AFirstBlock)
{
    std::unordered_set<int32_t> seen;
    int32_t number = AFirstBlock;
    while (number != 0) {
        if (!seen.insert(number).second)
            RaiseCorruptError();
        TBlockHold block(*this);
        if (!GetChainBlock(ACursor, number, block.Block()))
            return false;
        // DeallocateBlock overwrites NextNumber with the old free head, so the next block of the
        // value must be read before it.
        number = block->GetNextNumber();
        DeallocateBlock(block.Block());
    }
    return true;
}

// ---- TOSPRAXBlobBuffer --------------------------------------------------------------------------------------------

TOSPRAXBlobBuffer::TOSPRAXBlobBuffer(TOSPRAXCursor* AOwner, TOSPRAXEngineManager* AEngineManager)
    : FCursor(AOwner), FEngineManager(AEngineManager)
{
}

// A negative size counts as 0. Shrinking drops the bytes at the end, so growing again brings zeros
// and not the old data.
void TOSPRAXBlobBuffer::SetSize(int32_t AValue)
{
    const int32_t size = std::max(AValue, 0);
    if (size == FSize)
        return;
    FIsDirty = true;
    FBuffer.resize(static_cast<size_t>(size), 0);
    FSize = size;
}

void TOSPRAXBlobBuffer::LoadBuffer(std::vector<uint8_t>&& AValue)
{
    // The vector is moved, not copied, so the caller's vector should not be relied on afterwards.
    FBuffer = std::move(AValue);
    FSize = static_cast<int32_t>(FBuffer.size());
    FIsDirty = false;
}

void TOSPRAXBlobBuffer::SaveBuffer()
{
    // FSize must not exceed the buffer's length; SetSize, LoadBuffer and the two compression
    // methods keep them equal.
    FOldBuffer.assign(FBuffer.begin(), FBuffer.begin() + FSize);
    FOldSize = FSize;
}

// The field definition must be set beforehand, since without one the value stays uncompressed. The
// result goes to a separate vector because the source is still being read, and FSize then counts
// compressed bytes.
void TOSPRAXBlobBuffer::CompressBuffer()
{
    if (FFieldDefinition == nullptr || FFieldDefinition->Compression == 0 || FSize <= 0)
        return;
    std::vector<uint8_t> output;
    FEngineManager->Compress(FBuffer.data(), FSize, FFieldDefinition->Compression, output);
    FBuffer = std::move(output);
    FSize = static_cast<int32_t>(FBuffer.size());
}

void TOSPRAXBlobBuffer::DecompressBuffer()
{
    // The test matches the one in CompressBuffer, so a value that was skipped there is skipped
    // here too. The compression level only decides whether to decompress; it is not passed on.
    if (FFieldDefinition == nullptr || FFieldDefinition->Compression == 0 || FSize <= 0)
        return;
    std::vector<uint8_t> output;
    FEngineManager->Decompress(FBuffer.data(), FSize, output);
    FBuffer = std::move(output);
    FSize = static_cast<int32_t>(FBuffer.size());
}

} // namespace osprax
