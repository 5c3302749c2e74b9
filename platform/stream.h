// The framework-side byte stream: the small abstract interface through which platform code (data-access BLOB fields
// and parameters, images) reads and writes bytes without knowing what stream lies behind it, and the adapter that
// presents one of the system's typed streams through it.
#pragma once

#include <cstdint>

#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TPlatformStream {
public:
    TPlatformStream() = default;
    TPlatformStream(const TPlatformStream&) = delete;
    TPlatformStream& operator=(const TPlatformStream&) = delete;
    virtual ~TPlatformStream() = default;

    // Up to ACount bytes; the number moved (0 at the end, or for ACount <= 0).
    virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
    virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
    // The new position.
    virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;
    // By default found by seeking to the end and back.
    virtual int64_t GetSize();
    virtual void SetSize(int64_t ASize) = 0;

    // The same on a byte array from AOffset. A range that does not lie within the array raises "Range check error".
    int64_t Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount);
    int64_t Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount);

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t APosition) { Seek(APosition, soBeginning); }
    int64_t Size() { return GetSize(); }
};

// Presents a TCVNStream to platform code that reads and writes a TPlatformStream. The stream is borrowed (never
// freed) and may be set after creation; without one every operation raises "The stream adapter has no stream".
class TCVNStreamAdapter : public TPlatformStream {
public:
    explicit TCVNStreamAdapter(TCVNStream* AStream = nullptr) : FStream(AStream) {}

    TCVNStream* Stream() const { return FStream; }
    void SetStream(TCVNStream* AStream) { FStream = AStream; }

    using TPlatformStream::Read;
    using TPlatformStream::Write;
    int64_t Read(void* ABuffer, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
    int64_t GetSize() override;
    void SetSize(int64_t ASize) override;

private:
    TCVNStream* FStream;

    TCVNStream& Target() const;
};
