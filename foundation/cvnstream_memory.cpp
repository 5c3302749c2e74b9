// The memory stream (owned memory growing in blocks, or caller memory of fixed size).
#include "foundation/cvnstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"

// ---- TCVNMemoryStream -----------------------------------------------------------------------------------------------

TCVNMemoryStream::TCVNMemoryStream(int32_t ABlockSize) : FBlockSize(ABlockSize > 0 ? ABlockSize : DefaultBlockSize)
{
}

TCVNMemoryStream::~TCVNMemoryStream() { FreeMemory(); }

void TCVNMemoryStream::RaiseNotOwned()
{
    throw Exception(String(u"Cannot reallocate memory stream when stream does not own memory"));
}

// Leaves FSize and FPosition as they are; callers that go on using the stream must set them.
void TCVNMemoryStream::FreeMemory()
{
    if (FOwnsMemory)
        std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
}

// The stream only borrows AData, so the caller must keep it valid while it is in use and release
// it afterwards. The arguments are checked first, so a refused call leaves the old content in
// place.
void TCVNMemoryStream::SetMemory(void* AData, int64_t ASize)
{
    if (ASize < 0 || (AData == nullptr && ASize != 0))
        RaiseSizeError(ASize);
    FreeMemory();
    FMemory = static_cast<uint8_t*>(AData);
    // Must come after FreeMemory, which reads the old flag to decide whether the previous block
    // has to be released.
    FOwnsMemory = false;
    FCapacity = ASize;
    FSize = ASize;
    FPosition = 0;
}

void TCVNMemoryStream::SetCapacity(int64_t ANewCapacity)
{
    if (ANewCapacity > GetMaximumSize())
        RaiseSizeError(ANewCapacity);
    const int64_t capacity = ComputeCapacity64(FCapacity, ANewCapacity, FBlockSize);
    // Capacity is never reduced to a smaller positive value. This return comes before the
    // ownership test, so requests that the present block already meets also succeed on caller
    // memory.
    if (capacity == FCapacity || (capacity > 0 && capacity < FCapacity))
        return;
    if (!FOwnsMemory)
        RaiseNotOwned();
    if (capacity <= 0) {
        FreeMemory();
        FSize = 0;
        FPosition = 0;
        return;
    }
    // The result goes into a local first: when realloc fails, the old block is still valid and
    // FMemory must keep pointing to it.
    auto* memory = static_cast<uint8_t*>(std::realloc(FMemory, static_cast<size_t>(capacity)));
    if (memory == nullptr)
        throw std::bad_alloc();
    // Only the added part is cleared; the bytes below the old capacity were carried over by
    // realloc.
    if (FZeroFill)
        std::memset(memory + FCapacity, 0, static_cast<size_t>(capacity - FCapacity));
    FMemory = memory;
    FCapacity = capacity;
}

void TCVNMemoryStream::SetSize(int64_t ASize)
{
    if (ASize == FSize)
        return;
    if (!FOwnsMemory)
        RaiseNotOwned();
    CheckSize(ASize);
    // Growing comes before FSize changes, so a failed allocation leaves size and position
    // untouched.
    if (ASize > FCapacity)
        SetCapacity(ASize);
    FSize = ASize;
    if (FPosition > FSize)
        FPosition = FSize;
}

// Keeps the block and its capacity, so refilling the stream needs no new allocation up to that
// size.
void TCVNMemoryStream::Clear()
{
    FSize = 0;
    FPosition = 0;
}

void TCVNMemoryStream::SetPosition(int64_t APosition)
{
    // The position equal to FSize is valid; it is where appending starts.
    if (APosition < 0 || APosition > FSize)
        RaisePositionError(APosition);
    FPosition = APosition;
}

int64_t TCVNMemoryStream::Read(void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    const int64_t count = std::min(ACount, FSize - FPosition);
    if (count <= 0)
        return 0;
    std::memcpy(ABuffer, FMemory + FPosition, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

// Writes all bytes or throws. Going past FSize extends the stream through SetSize, so on caller
// memory only writes within the fixed size succeed.
int64_t TCVNMemoryStream::Write(const void* ABuffer, int64_t ACount)
{
    if (ACount <= 0)
        return 0;
    int64_t end;
    // The true end does not fit into 64 bits, so the largest value stands in for it in the error.
    if (__builtin_add_overflow(FPosition, ACount, &end))
        RaiseSizeError(INT64_MAX);
    if (end > FSize)
        SetSize(end);
    std::memmove(FMemory + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition = end;
    return ACount;
}

int64_t TCVNMemoryStream::Seek(int64_t AOffset, TCVNStreamOrigin AOrigin)
{
    int64_t base;
    switch (AOrigin) {
    case orBeginning:
        base = 0;
        break;
    case orCurrent:
        base = FPosition;
        break;
    case orEnd:
        base = FSize;
        break;
    // An unknown origin rewinds to the start, whatever the offset.
    default:
        FPosition = 0;
        return 0;
    }
    int64_t position;
    if (__builtin_add_overflow(base, AOffset, &position))
        RaisePositionError(AOffset);
    SetPosition(position);
    return FPosition;
}
