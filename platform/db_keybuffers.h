// Data-access framework, the key buffers of a table component: the search key, the range being edited and the range
// in effect, each a record buffer of the table's own layout with the number of leading index fields it uses.
// Kept out of platform/db.h: only the back-ends' table components need it. How a buffer is cleared, copied and
// compared belongs to the engine's record layout and comes in as hooks.
#pragma once

#include <functional>
#include <utility>

#include "platform/db.h"

struct TKeyBuffer {
    TRecordBuffer Buffer = nullptr;
    int FieldCount = 0; // leading index fields the key uses (0: all)
    bool Modified = false;
};

class TKeyBuffers {
public:
    // 0 search key, 1 range start, 2 range end, 3 and 4 the range in effect, 5 the copy taken when an edit starts.
    static constexpr int kSearch = 0, kRangeStart = 1, kRangeEnd = 2, kAppliedStart = 3, kAppliedEnd = 4, kBackup = 5,
                         kCount = 6;

    // AClear empties a buffer's record (FieldCount and Modified are reset here); ACopy copies one record to another.
    TKeyBuffers(std::function<void(TRecordBuffer)> AClear, std::function<void(TRecordBuffer, TRecordBuffer)> ACopy)
        : FClear(std::move(AClear)), FCopy(std::move(ACopy))
    {
    }

    TKeyBuffer& operator[](int AIndex) { return FBuffers[AIndex]; }
    const TKeyBuffer& operator[](int AIndex) const { return FBuffers[AIndex]; }

    // The buffer being edited (-1: none); its record while the dataset is in dsSetKey.
    int Current() const { return FCurrent; }
    void SetCurrent(int AIndex) { FCurrent = AIndex; }
    TRecordBuffer CurrentRecord() const { return FCurrent >= 0 ? FBuffers[FCurrent].Buffer : nullptr; }
    TKeyBuffer& CurrentBuffer() { return FBuffers[FCurrent]; }
    const TKeyBuffer& CurrentBuffer() const { return FBuffers[FCurrent]; }
    // A field written while a key is edited marks the key as changed.
    void MarkModified()
    {
        if (FCurrent >= 0)
            FBuffers[FCurrent].Modified = true;
    }

    // All buffers anew (the dataset's AllocRecordBuffer/FreeRecordBuffer), cleared; on a failure none is kept.
    void Alloc(const std::function<TRecordBuffer()>& AAlloc, const std::function<void(TRecordBuffer&)>& AFree)
    {
        Free(AFree);
        try {
            for (TKeyBuffer& buffer : FBuffers) {
                buffer.Buffer = AAlloc();
                Clear(buffer);
            }
        } catch (...) {
            Free(AFree);
            throw;
        }
    }
    void Free(const std::function<void(TRecordBuffer&)>& AFree)
    {
        for (TKeyBuffer& buffer : FBuffers) {
            if (buffer.Buffer != nullptr)
                AFree(buffer.Buffer);
            buffer = TKeyBuffer{};
        }
        FCurrent = -1;
    }

    void Clear(TKeyBuffer& ABuffer)
    {
        ABuffer.FieldCount = 0;
        ABuffer.Modified = false;
        if (ABuffer.Buffer != nullptr)
            FClear(ABuffer.Buffer);
    }
    void Copy(const TKeyBuffer& ASource, TKeyBuffer& ADest)
    {
        ADest.FieldCount = ASource.FieldCount;
        ADest.Modified = ASource.Modified;
        if (ASource.Buffer != nullptr && ADest.Buffer != nullptr)
            FCopy(ASource.Buffer, ADest.Buffer);
    }
    // Same count, same changed mark, and ASameRecords says the records hold the same key.
    static bool Same(const TKeyBuffer& A, const TKeyBuffer& B,
                     const std::function<bool(TRecordBuffer, TRecordBuffer)>& ASameRecords)
    {
        return A.FieldCount == B.FieldCount && A.Modified == B.Modified && ASameRecords(A.Buffer, B.Buffer);
    }

    // An edit of buffer AIndex starts: a backup is taken, and the buffer is emptied when AClear.
    void BeginEdit(int AIndex, bool AClear)
    {
        FCurrent = AIndex;
        Copy(FBuffers[AIndex], FBuffers[kBackup]);
        if (AClear)
            Clear(FBuffers[AIndex]);
    }
    // The edit ends: kept as written, or the backup put back.
    void EndEdit(bool AKeep)
    {
        if (!AKeep && FCurrent >= 0)
            Copy(FBuffers[kBackup], FBuffers[FCurrent]);
    }

private:
    TKeyBuffer FBuffers[kCount];
    int FCurrent = -1;
    std::function<void(TRecordBuffer)> FClear;
    std::function<void(TRecordBuffer, TRecordBuffer)> FCopy;
};
