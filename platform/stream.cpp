// The framework-side byte stream: size by seeking and the byte-array forms of reading and writing.
#include "platform/stream.h"

#include "foundation/cvnexception.h"

namespace {

void CheckArrayRange(size_t AArraySize, int64_t AOffset, int64_t ACount)
{
    if (AOffset < 0 || ACount < 0 || AOffset > static_cast<int64_t>(AArraySize) ||
        ACount > static_cast<int64_t>(AArraySize) - AOffset)
        throw Exception(String(u"Range check error"));
}

} // namespace

int64_t TPlatformStream::GetSize()
{
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

int64_t TPlatformStream::Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    CheckArrayRange(ABuffer.size(), AOffset, ACount);
    if (ACount == 0)
        return 0;
    return Read(ABuffer.data() + AOffset, ACount);
}

int64_t TPlatformStream::Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    CheckArrayRange(ABuffer.size(), AOffset, ACount);
    if (ACount == 0)
        return 0;
    return Write(ABuffer.data() + AOffset, ACount);
}
