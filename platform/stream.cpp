// The framework-side byte stream: size by seeking and the byte-array forms of reading and writing; the adapter of
// a typed stream.
#include "platform/stream.h"

#include "foundation/cvnexception.h"

namespace {

// Supplies the parts of a stream that rest on its virtual Seek, Read and Write: the size and the
// byte-array transfers, whose range is checked before the stream is touched. The adapter half
// forwards each call to a borrowed stream, looked up anew every time, so replacing that stream
// takes effect at the next call.
void CheckArrayRange(size_t AArraySize, int64_t AOffset, int64_t ACount)
{
    // The count is compared with the room left after the offset, because adding the two could
    // overflow. In an array of 10 bytes, offset 4 allows a count of 6 but not 7, and offset 10
    // allows only 0.
    if (AOffset < 0 || ACount < 0 || AOffset > static_cast<int64_t>(AArraySize) ||
        ACount > static_cast<int64_t>(AArraySize) - AOffset)
        throw Exception(String(u"Range check error"));
}

} // namespace

int64_t TPlatformStream::GetSize()
{
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    // Measuring moves the stream's real position, so the saved one is restored for the caller's
    // next read or write.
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

// ---- TCVNStreamAdapter ----------------------------------------------------------------------------------------------

TCVNStream& TCVNStreamAdapter::Target() const
{
    if (FStream == nullptr)
        throw Exception(String(u"The stream adapter has no stream"));
    return *FStream;
}

int64_t TCVNStreamAdapter::Read(void* ABuffer, int64_t ACount) { return Target().Read(ABuffer, ACount); }

int64_t TCVNStreamAdapter::Write(const void* ABuffer, int64_t ACount) { return Target().Write(ABuffer, ACount); }

int64_t TCVNStreamAdapter::Seek(int64_t AOffset, TSeekOrigin AOrigin)
{
    switch (AOrigin) {
    case soCurrent:
        return Target().Seek(AOffset, orCurrent);
    case soEnd:
        return Target().Seek(AOffset, orEnd);
    default:
        return Target().Seek(AOffset, orBeginning);
    }
}

int64_t TCVNStreamAdapter::GetSize() { return Target().GetSize(); }

void TCVNStreamAdapter::SetSize(int64_t ASize) { Target().SetSize(ASize); }
