// A redo log: the changes of a commit written ahead of the files they change. A commit appends one record (the bytes
// it is about to write into its target files, and each target's size after it) and syncs the log, which is its commit
// point; the files are then written in place and need no sync of their own, since whatever of those writes a crash
// keeps from the disk is written again from the log. So a commit costs one sync, however many files it changes. The
// log is kept between commits and reused: its space is written ahead of the records (when it is made, and a quarter
// more whenever a record passes it), so that a record appended into it changes no metadata and its sync is a single
// flush. Once the log holds many records its user syncs the target
// files and resets the log (a checkpoint), which starts it over.
//
// What waits to be redone: while the machine runs on (the same boot), only the records appended but not yet marked
// applied (a writer that died between its commit point and the end of its in-place writes: the files in the system's
// cache are as that writer left them, every earlier record's writes included); after a restart of the machine, every
// record since the last reset, since any of their writes may have been lost with the cache. The log notes the boot it
// was written in to tell the two apart. Redoing a record writes the same bytes again, so a record may be redone any
// number of times; records are redone in the order they were appended.
//
// One log belongs to one set of target files (numbered by its user), and its users serialise every call on it across
// threads and processes (under the write lock of those files); an object reads what other processes appended when it
// is refreshed. A target's stamp is its user's to fill (the file's identity, say), so that a redo can tell the file
// it was written for from another that took its name since.
//
// File (little-endian): two header slots of HeaderSlotSize bytes at 0 and HeaderSlotSize, written in turn, the valid
// one with the larger count being the header: "CVNREDO1", the count (UInt64), the generation (UInt64, raised at each
// reset), the boot (16 bytes), the last sequence applied and the last appended (UInt64 each), and the CRC-32 of
// these. Records from RecordsStart: a mark (UInt32 RecordMark), the record's length (UInt32, all of it), the
// generation and the sequence (UInt64 each; 1 for a generation's first record), the number of targets and of writes
// (UInt32 each); each target: its number (UInt32), its size after the record (Int64) and its stamp (16 bytes); each
// write: its target (UInt32), its offset (Int64), its length (UInt32) and its bytes; last the CRC-32 of everything
// before it. The records of a generation end at the first place that does not hold the next one whole (a record of
// an older generation, one cut short by a crash while it was appended, or the space never used).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/cvnos.h"

struct TCVNRedoTarget {
    uint32_t Target = 0;
    int64_t Size = 0; // after the record's writes
    std::array<uint8_t, 16> Stamp{};
};

struct TCVNRedoWrite {
    uint32_t Target = 0;
    int64_t Offset = 0;
    const uint8_t* Bytes = nullptr;
    uint32_t Count = 0;
};

// A record read back: the writes' bytes lie in the log object's buffer, valid until its next call.
struct TCVNRedoRecord {
    uint64_t Sequence = 0;
    std::vector<TCVNRedoTarget> Targets;
    std::vector<TCVNRedoWrite> Writes;
};

class TCVNRedoLog {
public:
    static constexpr int64_t HeaderSlotSize = 512;
    static constexpr int64_t RecordsStart = 4096;
    static constexpr uint32_t RecordMark = 0x52444C43; // "CLDR"

    // Opens the log at APath and reads it. A missing log is made first: AReserve bytes (at least RecordsStart) of
    // zeros and an empty header, synced, under a private name that it takes only then (its folder synced), so that
    // a log is never seen half made. Raises Exception naming the file when it cannot be opened, made or read, or when
    // neither header slot is valid.
    TCVNRedoLog(const std::string& APath, int64_t AReserve);
    ~TCVNRedoLog();
    TCVNRedoLog(const TCVNRedoLog&) = delete;
    TCVNRedoLog& operator=(const TCVNRedoLog&) = delete;

    const std::string& Path() const { return FPath; }

    // Reads what other processes wrote since (a reset, records appended, records marked applied).
    void Refresh();
    // Whether records wait to be redone (see the unit's head).
    bool RedoPending() const;
    // The cheap look of a reader: the header alone (one read) says whether records may wait to be redone. True may
    // be a record cut short as it was appended (Refresh and RedoPending tell); false is sure.
    bool LooksPending() const;
    // Calls AApply with each record that waits to be redone, in order. It marks nothing: once every target holds the
    // records' bytes, the caller marks them applied (same boot) or syncs the targets and resets the log.
    void Redo(const std::function<void(const TCVNRedoRecord& ARecord)>& AApply);

    // Appends a record and syncs the log; answers its sequence. Refresh first where another process may have written
    // since. Raises Exception when the record cannot be written or synced (it then does not count, and the next
    // record takes its place), or while records wait to be redone.
    uint64_t Append(const std::vector<TCVNRedoTarget>& ATargets, const std::vector<TCVNRedoWrite>& AWrites);
    // Notes that the targets hold every record's bytes up to ASequence (written, not necessarily synced). The header
    // is written, not synced: the mark only matters while the machine runs on.
    void MarkApplied(uint64_t ASequence);
    // The caller synced every target: the records are forgotten (a new generation, this boot's, synced).
    void Reset();

    // Where the next record goes: the bytes the records of this generation take up, the header's included.
    int64_t End() const { return FEnd; }
    uint64_t LastSequence() const { return FLastSequence; }
    uint64_t AppliedSequence() const { return FApplied; }
    // What the header counts as appended, as last read or written (above LastSequence after an append cut short).
    uint64_t AppendedSequence() const { return FHeader.Appended; }

    // The machine's boot as the logs see it (tests pretend a restart with another one; empty: the system's).
    static void SetBootForTests(const std::string& ABoot);

private:
    struct THeader {
        uint64_t Count = 0;
        uint64_t Generation = 0;
        std::array<uint8_t, 16> Boot{};
        uint64_t Applied = 0;
        uint64_t Appended = 0;
    };

    std::string FPath;
    TCVNFileHandle FHandle = -1;
    THeader FHeader;
    int FHeaderSlot = 0;
    int64_t FEnd = RecordsStart;
    // The file's length as this object knows it: the space written ahead of the records.
    int64_t FSpace = 0;
    uint64_t FLastSequence = 0;
    uint64_t FApplied = 0;
    // The records of this generation, as read or appended: their offsets and lengths.
    std::vector<std::pair<int64_t, uint32_t>> FRecords;
    std::vector<uint8_t> FBuffer;

    [[noreturn]] void RaiseFileError(const char* AWhat, int AError) const;
    bool ReadHeader(THeader& AHeader, int& ASlot) const;
    void WriteHeader(bool ASync);
    void ScanRecords(bool AFromStart);
    bool ReadRecord(int64_t AOffset, uint64_t ASequence, uint32_t& ALength);
    void ParseRecord(const uint8_t* AData, uint32_t ALength, TCVNRedoRecord& ARecord) const;
};
