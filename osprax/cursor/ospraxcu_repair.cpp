// ISAM table cursor: verification and repair of a closed table. One run checks the three file headers, walks every
// physical record (record ID, checksum, BLOB chains, auto-increment values, index keys), checks the structure of every
// index tree and the table counters, and rebuilds the indexes from the records when they do not match. Every finding
// is one log line; the answer tells whether the table was found sound.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/cvntime.h"
#include "osprax/cursor/ospraxcu_repair.h"
#include "osprax/cursor/ospraxcu_fulltext.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// Progress of one step: reported when it moved on by the session's step, 100 exactly once at the end.
class TSteppedProgress {
public:
    TSteppedProgress(TOSPRAXCursor* ACursor, std::string AStep) : FCursor(ACursor), FStep(std::move(AStep)) {}
    // Reports only when the percentage has grown by at least the session's step. With a step of 10
    // and 1000 records, record 99 gives 9 and stays silent, record 100 gives 10 and is sent. The
    // product is taken in 64 bits, so large record counts do not overflow.
    void At(int64_t ADone, int64_t ATotal)
    {
        // An empty table has no share to compute; this also avoids a division by zero.
        if (ATotal <= 0)
            return;
        const int32_t percent = static_cast<int32_t>(std::min<int64_t>(ADone * 100 / ATotal, 100));
        // The second test matters when the step is 0: without it the same percentage would be sent
        // again for record after record.
        if (percent >= FLast + FCursor->ProgressPercent() && percent != FLast) {
            FLast = percent;
            FCursor->DoSteppedProgress(FStep, static_cast<uint16_t>(percent));
        }
    }
    void Start() { FCursor->DoSteppedProgress(FStep, 0); }
    void Finish()
    {
        // At may already have sent 100 for the last item, and then nothing more is sent. A larger
        // step, or an empty table, leaves the final 100 to this call.
        if (FLast != 100) {
            FLast = 100;
            FCursor->DoSteppedProgress(FStep, 100);
        }
    }

private:
    TOSPRAXCursor* FCursor;
    std::string FStep;
    int32_t FLast = 0;
};

std::string RecordText(int32_t ANumber, int32_t AID)
{
    return std::to_string(ANumber) + " (logical record ID of " + std::to_string(AID) + ")";
}

} // namespace

// Text for the start and end lines of the log. The milliseconds are decoded but dropped, and a
// date with a four-digit year takes 19 characters, well within the buffer.
std::string TOSPRAXCursor::LogTimeText()
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    DecodeDateTime(MillisecondsToDateTime(NowMilliseconds(true)), year, month, day, hour, minute, second, millisecond);
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

// Follows one BLOB chain from its first block and returns false when it finds something to report.
// ABlockNumber goes both ways: a repair sets it to 0 when the record has to give up the whole
// chain, and RepairTable then writes that back into the record. The block bitmap is shared by the
// chains of one run, so a block met twice shows up whichever record reached it first.
bool TOSPRAXTableRepair::VerifyBlobBlocks(bool AVerifyOnly, int32_t& ABlockNumber, int32_t ASignature,
                                          int32_t ARecordNumber, int32_t ARecordID, bool AFixBlobSignatures)
{
    // Block number 0 means the field has no chain, which is a sound state here.
    if (ABlockNumber == 0)
        return true;
    const auto line = [&](const char* AText) {
        std::string text =
            AText + std::to_string(ARecordNumber) + " (logical record ID of " + std::to_string(ARecordID) + ")";
        if (!AVerifyOnly)
            text += ", error fixed";
        FCursor.DoLog(text);
    };
    // A failed read gets one more try, then the error is raised, so code after a call can count on
    // having the block. Read-ahead is requested only for a count above 0.
    const auto get = [&](int32_t ANumber, int32_t AReadAhead, TOSPRAXBlock*& ABlock) {
        if (!FCursor.GetBlock(ANumber, AReadAhead > 0, AReadAhead, ABlock) &&
            !FCursor.GetBlock(ANumber, AReadAhead > 0, AReadAhead, ABlock))
            FCursor.RaiseCursorError(OSPRAX_READERR);
    };
    // The first block stays held for the whole walk, because its total length may have to be
    // rewritten after the last block has been seen.
    TOSPRAXBlock* first = nullptr;
    get(ABlockNumber, 0, first);
    bool result = true;
    try {
        // The signature in the block must equal the one kept in the record, otherwise the pointer
        // leads to another value's block. With AFixBlobSignatures the block takes over the
        // record's signature, with no log line, and the walk goes on.
        if (first->GetSignature() != ASignature) {
            if (AFixBlobSignatures)
                first->SetSignature(ASignature);
            else {
                line("Invalid BLOB offset in BLOB file for physical record # ");
                if (!AVerifyOnly)
                    ABlockNumber = 0;
                FCursor.PutBlock(first);
                return false;
            }
        }
        const int32_t total = first->GetTotalLength();
        int64_t done = 0;
        // A chain starts at its first block, so a leftover back link is cleared. This is neither
        // logged nor counted as a finding.
        if (!AVerifyOnly && first->GetPrevNumber() != 0)
            first->SetPrevNumber(0);
        // The bit is set when an earlier chain of this run already went through this block. The
        // first chain to claim a block keeps it; the later record loses its pointer, so that two
        // records do not share one chain.
        if (FCursor.FState->FBlockOffsetBitmap->BitSet(first->Number())) {
            line("Invalid BLOB offset in BLOB file for physical record # ");
            if (!AVerifyOnly)
                ABlockNumber = 0;
            FCursor.PutBlock(first);
            return false;
        }
        FCursor.FState->FBlockOffsetBitmap->SetBit(first->Number());
        const int32_t room = FCursor.BlobBlockBufferSize();
        const int32_t blocks = FCursor.PhysicalBlocksUsed();
        TOSPRAXBlock* current = first;
        // A total of 0 needs no walk and matches the 0 bytes counted. A negative total skips the
        // walk too, but then fails the size comparison at the end, where a repair sets it to 0.
        if (total > 0) {
            for (;;) {
                if (done < total) {
                    // Every block but the last must be full. With 500 bytes of room and a total of
                    // 1200, the expected lengths are 500, 500 and 200.
                    const int32_t expected = static_cast<int32_t>(std::min<int64_t>(room, total - done));
                    if (current->GetLength() != expected) {
                        line("Invalid block size in BLOB file for physical record # ");
                        // The corrected length also feeds the running sum below. Verification
                        // leaves the wrong length in place, so one bad block can bring a size
                        // mismatch line as well.
                        if (!AVerifyOnly)
                            current->SetLength(static_cast<uint16_t>(expected));
                        result = false;
                    }
                }
                const int32_t next = current->GetNextNumber();
                if (next == 0)
                    break;
                // The range is checked before the number is used on the bitmap or for a read. A
                // repair ends the chain at the current block, and the size check after the loop
                // then shortens the total to what can still be reached.
                if (next > blocks || next < 1) {
                    line("Invalid intra-block pointer in BLOB file for physical record # ");
                    if (!AVerifyOnly)
                        current->SetNextNumber(0);
                    result = false;
                    break;
                }
                // Catches a chain that loops back on itself as well as one that runs into a block
                // of another chain.
                if (FCursor.FState->FBlockOffsetBitmap->BitSet(next)) {
                    line("Recursive intra-block pointer in BLOB file for physical record # ");
                    if (!AVerifyOnly)
                        current->SetNextNumber(0);
                    result = false;
                    break;
                }
                FCursor.FState->FBlockOffsetBitmap->SetBit(next);
                // Bytes left after the current block, rounded up to whole blocks, set the
                // read-ahead. With a total of 1200, nothing counted yet and a length of 500, 700
                // bytes remain and (700 + 499) / 500 gives 2 blocks. The lower bounds keep the
                // result at 1 or more even when the stored lengths exceed the total.
                const int64_t remaining = std::max<int64_t>(total - done - current->GetLength(), 0);
                const int32_t ahead = static_cast<int32_t>(std::max<int64_t>((remaining + room - 1) / room, 1));
                TOSPRAXBlock* following = nullptr;
                get(next, FCursor.GetBlobReadAheadBlockCount(ahead), following);
                // A use count above 1 straight after the fetch means that the block is already
                // held elsewhere, which is treated like a loop: the fetched block is given back
                // and the chain is cut before it.
                if (following->UseCount() > 1) {
                    FCursor.PutBlock(following);
                    line("Recursive intra-block pointer in BLOB file for physical record # ");
                    if (!AVerifyOnly)
                        current->SetNextNumber(0);
                    result = false;
                    break;
                }
                // Blocks beyond the stated total are still followed and marked in the bitmap, but
                // they add nothing to the sum and their lengths are not checked.
                if (done < total)
                    done += current->GetLength();
                // Back links are put right without a log line and without changing the result;
                // verification does not compare them.
                if (!AVerifyOnly && following->GetPrevNumber() != current->Number())
                    following->SetPrevNumber(current->Number());
                // Blocks are released as the walk moves on, except the first, which is released
                // once at the end.
                if (current != first)
                    FCursor.PutBlock(current);
                current = following;
            }
        }
        // The loop is left before the current block is counted, so the last block reached is added
        // here.
        if (done < total)
            done += current->GetLength();
        if (current != first)
            FCursor.PutBlock(current);
        // When a chain of 1200 bytes is cut after its second block of 500, done is 1000 and a
        // repair stores 1000 as the total. The value is shortened, not restored.
        if (done != total) {
            line("BLOB size mismatch in BLOB file for physical record # ");
            if (!AVerifyOnly)
                first->SetTotalLength(static_cast<int32_t>(done));
            result = false;
        }
    } catch (...) {
        FCursor.PutBlock(first);
        throw;
    }
    FCursor.PutBlock(first);
    return result;
}

// Runs the steps in a fixed order: headers, records with their BLOB chains and keys, index trees,
// index rebuild, counters. Each step relies on what the earlier ones corrected or counted. The
// answer describes the table as it was found, so a repair that fixed every finding still returns
// false.
bool TOSPRAXTableRepair::RepairTable(bool AVerifyOnly, bool AFixBlobSignatures, bool /*ASendProgress*/,
                                     bool /*ASendLog*/, bool AForceIndexRebuild, bool ARecoverDeletedRecords)
{
    FCursor.CheckLocal();
    const bool verify = AVerifyOnly;
    const std::string kind = verify ? "Verification" : "Repair";
    const std::string fixed = verify ? "" : ", error fixed";
    bool answer = true;
    // Raised before the cursor is opened and lowered only after it is closed, on the normal way
    // out and on failure alike.
    FCursor.FRepairing = true;
    bool locked = false;
    try {
        FCursor.OpenCursor();
        FCursor.WriteLockTable();
        locked = true;
        FCursor.DoLog(kind + " of table " + FCursor.ProperTableName() + " " + "started at " + FCursor.LogTimeText());

        // Headers.
        TSteppedProgress headers(&FCursor, verify ? "Verifying headers" : "Repairing headers");
        headers.Start();
        // The three flags are filled in by RepairHeaders. indexValid then lives on as the running
        // verdict on the indexes: each later check can only turn it to false, and that leads to
        // the rebuild step.
        bool dataValid = true;
        bool indexValid = true;
        bool blobValid = true;
        FCursor.FTableManager->RepairHeaders([this](const std::string& ALine) { FCursor.DoLog(ALine); }, verify,
                                             dataValid, indexValid, blobValid);
        answer = dataValid && indexValid && blobValid;
        // A repair may have corrected the definitions: the walk uses them as they now stand.
        FCursor.LoadPhysicalFields();
        if (!RepairTextIndexParams(verify)) {
            FCursor.DoLog("Invalid or corrupt text indexing parameters in index" + fixed);
            // Broken parameters count as an invalid index, so a repair rebuilds the indexes with
            // the parameters now in memory.
            indexValid = false;
            answer = false;
        }
        headers.Finish();

        // Records, their keys and BLOB chains.
        FCursor.SelectIndexPos(PhysicalOrderPos);
        // Both bitmaps must start empty, because a set bit means "already met in this run" for
        // record IDs here and for blocks in VerifyBlobBlocks.
        FCursor.FState->FRecordIDBitmap->ClearBits();
        FCursor.FState->FBlockOffsetBitmap->ClearBits();
        int32_t liveCount = 0;
        int32_t largestID = 0;
        int32_t largestAutoInc = 0;
        // A local copy of the last record ID. Verification hands out replacement IDs from it, so
        // the stored counter does not move.
        int32_t workingNextID = FCursor.LastRecordID();
        // Undeleted records may lack keys, so recovery implies a rebuild. When a rebuild is
        // certain, comparing keys with the old indexes would be wasted work and is skipped.
        bool forceRebuild = AForceIndexRebuild || ARecoverDeletedRecords;
        // These pointers lead into FPhysicalFields, so the field list must not be reloaded while
        // the walk uses them.
        std::vector<const TOSPRAXFieldDefinition*> blobFields;
        std::vector<const TOSPRAXFieldDefinition*> autoIncFields;
        for (const TOSPRAXFieldDefinition& field : FCursor.FPhysicalFields) {
            if (field.DataType == fdtBlob)
                blobFields.push_back(&field);
            if (field.DataType == fdtInteger && field.SubType == fstAutoInc)
                autoIncFields.push_back(&field);
        }
        const size_t recordSize = size_t(FCursor.PhysicalRecordSize());
        // Working copy of one record. The checks read and correct this copy, and it goes back into
        // the record buffer only when changed is set.
        std::vector<uint8_t> rec(recordSize, 0);
        std::vector<uint8_t> key(size_t(MaxKeySize) + 8, 0);
        const int32_t used = FCursor.PhysicalRecordsUsed();
        const int32_t blocksUsed = FCursor.PhysicalBlocksUsed();
        TSteppedProgress walk(&FCursor, verify ? "Verifying record, index, and BLOB data"
                                               : "Repairing record, index, and BLOB data");
        for (int32_t n = 1; n <= used; ++n) {
            TOSPRAXRecord* record = nullptr;
            // One retry, as for blocks. This read stands outside the per-record handler, so a
            // second failure ends the whole run instead of skipping the record.
            if (!FCursor.GetRecord(n, true, OSPRAXDirectionForward, record, false) &&
                !FCursor.GetRecord(n, true, OSPRAXDirectionForward, record, false))
                FCursor.RaiseCursorError(OSPRAX_READERR);
            std::memcpy(rec.data(), record->Buffer(), recordSize);
            bool changed = false;
            bool deallocate = false;
            int32_t id = FCursor.GetRecordID(rec.data());
            try {
                // Record ID.
                if (id <= 0 || FCursor.FState->FRecordIDBitmap->BitSet(id)) {
                    // An ID must be positive and unique. If physical records 3 and 8 both carry ID
                    // 5, record 3 keeps it and record 8 gets a new one.
                    FCursor.DoLog("Record ID " + std::to_string(id) + " for physical record # " + std::to_string(n) +
                                  " is invalid" + fixed);
                    // Verification takes the new ID from the local counter and leaves changed
                    // unset, so the table keeps the old ID. The copy does receive the new one, so
                    // that the bitmap and the log lines go on with a distinct ID.
                    if (verify) {
                        workingNextID = IncWrap(workingNextID);
                        id = workingNextID;
                    } else {
                        id = FCursor.NextRecordID();
                        changed = true;
                    }
                    FCursor.PutRecordID(id, rec.data());
                    answer = false;
                }
                FCursor.FState->FRecordIDBitmap->SetBit(id);
                largestID = std::max(largestID, id);
                // Done before the status test below, so that a recovered record has its checksum
                // tested, is counted as live and is not released.
                if (ARecoverDeletedRecords && FCursor.GetRecordStatus(rec.data()) == rsDeleted) {
                    FCursor.PutRecordStatus(rsActive, rec.data());
                    changed = true;
                }
                if (FCursor.GetRecordStatus(rec.data()) != rsActive) {
                    deallocate = !verify;
                } else {
                    // The stored digest begins at byte 9 of the record. A repair accepts the
                    // present data and stores a digest to match; it cannot bring back the earlier
                    // content.
                    const TMD5Digest hash = FCursor.CalcRecordHash(rec.data());
                    if (std::memcmp(hash.Bytes, rec.data() + 9, sizeof(hash.Bytes)) != 0) {
                        FCursor.DoLog("Checksum for physical record # " + RecordText(n, id) + " is invalid and " +
                                      "the data is most likely corrupted" + fixed);
                        if (!verify) {
                            FCursor.PutRecordHash(hash, rec.data());
                            changed = true;
                        }
                        answer = false;
                    }
                    ++liveCount;
                    // The first missing key ends the key checks for the rest of the walk, since
                    // the rebuild covers all indexes anyway. Both ends of the range are included:
                    // with an IndexCount of 2, positions 0, 1 and 2 are probed.
                    if (!forceRebuild && indexValid) {
                        try {
                            for (int32_t position = 0; position <= FCursor.IndexCount() && indexValid; ++position) {
                                FCursor.SelectIndexPos(uint8_t(position));
                                FCursor.GetKeyValues(rec.data(), key.data());
                                if (!FCursor.KeyExistsForRecord(key.data(), n))
                                    indexValid = false;
                            }
                        } catch (const std::exception&) {
                            // A damaged tree may fail while it is searched. That is a verdict on
                            // the index, not on this record, so it does not reach the per-record
                            // handler.
                            indexValid = false;
                        }
                        FCursor.SelectIndexPos(PhysicalOrderPos);
                    }
                    for (const TOSPRAXFieldDefinition* field : autoIncFields)
                        if (rec[field->Offset] != 0) {
                            // The byte at the field's offset is 0 for an empty field, and the
                            // value starts one byte later. The maximum starts at 0, so negative
                            // values have no effect.
                            const int32_t value = GetLEInt32(rec.data() + field->Offset + 1);
                            if (value != 0)
                                largestAutoInc = std::max(largestAutoInc, value);
                        }
                }
                // BLOB chains (live and deleted records: a deleted slot keeps its chain for its next record).
                for (const TOSPRAXFieldDefinition* field : blobFields) {
                    const size_t offset = size_t(field->Offset);
                    // A BLOB field holds a flag byte, then the block number at offset 1 and the
                    // signature at offset 5.
                    int32_t block = GetLEInt32(rec.data() + offset + 1);
                    if (block != 0) {
                        bool valid = true;
                        if (block > blocksUsed || block < 0) {
                            FCursor.DoLog("Invalid BLOB offset into BLOB file for physical record # " +
                                          (verify ? RecordText(n, id)
                                                  : std::to_string(n) + "(logical record ID of " + std::to_string(id) +
                                                        "), " + "error fixed"));
                            block = 0;
                            valid = false;
                        } else if (!VerifyBlobBlocks(verify, block, GetLEInt32(rec.data() + offset + 5), n, id,
                                                     AFixBlobSignatures))
                            valid = false;
                        if (!valid) {
                            answer = false;
                            if (!verify) {
                                // block is 0 when the chain had to be given up, and then the flag
                                // byte is cleared too, so that the field reads as empty. A chain
                                // that was mended in place keeps its number.
                                PutLEInt32(rec.data() + offset + 1, block);
                                if (block == 0)
                                    rec[offset] = 0;
                                changed = true;
                            }
                        }
                    } else if (rec[offset] != 0) {
                        // The flag says that there is a value but no block is named. A repair
                        // makes the field empty.
                        FCursor.DoLog("Invalid BLOB offset into BLOB file for physical record # " +
                                      (verify ? RecordText(n, id)
                                              : std::to_string(n) + "(logical record ID of " + std::to_string(id) +
                                                    "), " + "error fixed"));
                        if (!verify) {
                            rec[offset] = 0;
                            changed = true;
                        }
                        answer = false;
                    }
                }
                // Comes after the BLOB checks, so that in a repair the copy already carries the
                // corrected block numbers.
                if (FCursor.GetRecordStatus(rec.data()) == rsActive && !forceRebuild && indexValid &&
                    !TextWordsIndexed(rec.data(), n))
                    indexValid = false;
            } catch (const std::exception& e) {
                // An error in one record is logged and the walk goes on with the next. The failed
                // step may have left another index selected, so physical order is restored;
                // corrections already made to the copy are still written below.
                FCursor.DoLog("Unexpected error '" + std::string(e.what()) + "'" + " during " +
                              (verify ? "verification" : "repair") + " for physical record # " + RecordText(n, id) +
                              ", continuing with " + (verify ? "verification" : "repair"));
                answer = false;
                FCursor.SelectIndexPos(PhysicalOrderPos);
            }
            if (changed) {
                std::memcpy(record->Buffer(), rec.data(), recordSize);
                record->SetIsDirty(true);
            }
            // The release comes after the copy back and before PutRecord, while the record is
            // still held.
            if (deallocate)
                FCursor.DeallocateRecord(record);
            FCursor.PutRecord(record);
            walk.At(n, used);
        }
        walk.Finish();

        // Structure of every index tree.
        if (indexValid && !forceRebuild) {
            // The walk has shown that each live record has its keys; this pass looks from the
            // other side, at the trees themselves, and hands them the live count to compare with.
            TSteppedProgress trees(&FCursor, verify ? "Verifying index data" : "Repairing index data");
            const int32_t count = FCursor.IndexCount();
            for (int32_t position = 0; position <= count && indexValid; ++position) {
                if (liveCount > 0) {
                    try {
                        FCursor.SelectIndexPos(uint8_t(position));
                        if (!FCursor.VerifyIndexSubtree(FCursor.GetRootPageNumber(), nullptr, liveCount))
                            indexValid = false;
                    } catch (const std::exception&) {
                        indexValid = false;
                    }
                }
                // With an IndexCount of 0 only position 0 is checked, and this step sends no
                // progress at all.
                if (count > 0)
                    trees.At(position, count);
            }
            FCursor.SelectIndexPos(PhysicalOrderPos);
            if (count > 0)
                trees.Finish();
        }

        // Index rebuild.
        if (forceRebuild || !indexValid) {
            if (!forceRebuild)
                FCursor.DoLog(verify ? "Indexes do not match record data and are invalid"
                                     : "Indexes do not match record data and are invalid, starting to fix indexes");
            // The rebuild deletes records that violate a unique key, and the live count must
            // follow, or the counter check below would store a wrong number. With 50 live records
            // and 2 removed, 48 are expected.
            if (!verify)
                liveCount -= RebuildAllIndexes(forceRebuild, answer);
            // A rebuild that was asked for is not a finding by itself. A mismatch found by the
            // checks is one, even after it has been fixed.
            if (!forceRebuild) {
                if (!verify)
                    FCursor.DoLog("Invalid indexes fixed");
                answer = false;
            }
        }

        // Counters.
        if (verify) {
            // The counter must not lie below the highest ID in use, or a later record could be
            // given an ID that exists. Verification judges its local counter, a repair the stored
            // one, which NextRecordID may have moved during the walk.
            if (workingNextID < largestID || workingNextID == INT32_MAX) {
                FCursor.DoLog("Invalid next available record ID of " + std::to_string(workingNextID));
                answer = false;
            }
        } else if (FCursor.LastRecordID() < largestID || workingNextID == INT32_MAX) {
            FCursor.DoLog("Invalid next available record ID of " + std::to_string(FCursor.LastRecordID()) + fixed);
            FCursor.SetLastRecordID(largestID);
            answer = false;
        }
        const int32_t lastAutoInc = FCursor.FTableManager->GetLastAutoIncID();
        // Same rule as for record IDs: with a stored value of 40 and a highest field value of 45,
        // a repair stores 45. A counter at the upper limit of the type has no room to grow, so it
        // is reported and set back to the highest value found.
        if (lastAutoInc < largestAutoInc || lastAutoInc == INT32_MAX) {
            FCursor.DoLog("Invalid next available auto-increment value of " + std::to_string(lastAutoInc) + fixed);
            if (!verify)
                FCursor.SetLastAutoIncID(largestAutoInc);
            answer = false;
        }
        if (FCursor.TotalRecordCount() != liveCount) {
            // Recovery is expected to raise the count, so the log line is worded as an adjustment,
            // yet the answer still becomes false.
            if (ARecoverDeletedRecords) {
                FCursor.DoLog("Record count adjusted to reflect undeleted records");
                FCursor.FTableManager->SetRecordCount(liveCount);
            } else {
                FCursor.DoLog("Invalid total record count of " + std::to_string(FCursor.TotalRecordCount()) + fixed);
                if (!verify)
                    FCursor.FTableManager->SetRecordCount(liveCount);
            }
            answer = false;
        }
        FCursor.DoLog(kind + " of table " + FCursor.ProperTableName() + " " + "completed at " + FCursor.LogTimeText());
        // A plain verification has nothing to write. The recovery and signature options change
        // records or blocks in either mode, so they need the flush as well.
        if (!verify || ARecoverDeletedRecords || AFixBlobSignatures)
            FCursor.FTableManager->FlushBuffers(false, true, true, true, true);
        // Cleared before the unlock, so that the handler below does not unlock a second time if
        // this call fails.
        locked = false;
        FCursor.WriteUnlockTable();
        FCursor.CloseCursor(false);
    } catch (...) {
        if (locked)
            FCursor.WriteUnlockTable();
        // An error while closing is swallowed here, so that the caller receives the error that
        // stopped the run.
        try {
            FCursor.CloseCursor(false);
        } catch (...) {
        }
        FCursor.FRepairing = false;
        throw;
    }
    FCursor.FRepairing = false;
    return answer;
}

// Empties the indexes and adds the keys and words of each active record again, in physical order.
// Returns the number of records deleted for violating a unique key, which the caller takes off its
// live count; AAnswer turns false when a record is deleted or fails.
int32_t TOSPRAXTableRepair::RebuildAllIndexes(bool AForced, bool& AAnswer)
{
    TSteppedProgress progress(&FCursor, AForced ? "Rebuilding indexes" : "Repairing indexes");
    FCursor.MarkTextIndexParamsChanged();
    // From here on the records are the only source for the keys.
    FCursor.FTableManager->EmptyIndex();
    FCursor.SelectIndexPos(PhysicalOrderPos);
    const size_t recordSize = size_t(FCursor.PhysicalRecordSize());
    std::vector<uint8_t> rec(recordSize, 0);
    std::vector<uint8_t> key(size_t(MaxKeySize) + 8, 0);
    const int32_t used = FCursor.PhysicalRecordsUsed();
    const int32_t count = FCursor.IndexCount();
    int32_t removed = 0;
    for (int32_t n = 1; n <= used; ++n) {
        TOSPRAXRecord* record = nullptr;
        if (!FCursor.GetRecord(n, true, OSPRAXDirectionForward, record, false) &&
            !FCursor.GetRecord(n, true, OSPRAXDirectionForward, record, false))
            FCursor.RaiseCursorError(OSPRAX_READERR);
        std::memcpy(rec.data(), record->Buffer(), recordSize);
        const int32_t id = FCursor.GetRecordID(rec.data());
        if (FCursor.GetRecordStatus(rec.data()) == rsActive) {
            try {
                try {
                    for (int32_t position = 0; position <= count; ++position) {
                        // All unique indexes are probed before any key is added, so a rejected
                        // record leaves no keys behind. Because records come in physical order,
                        // the first holder of a key stays: if records 3 and 8 share one, record 8
                        // is deleted.
                        if (!FCursor.IsIndexUnique(uint8_t(position)))
                            continue;
                        FCursor.SelectIndexPos(uint8_t(position));
                        FCursor.GetKeyValues(rec.data(), key.data());
                        if (FCursor.KeyExists(key.data()))
                            FCursor.RaiseKeyViolation();
                    }
                } catch (const EOSPRAXEngineError& e) {
                    // Only a key violation costs a record its place; other engine errors are
                    // passed on.
                    if (e.ErrorCode() != OSPRAX_KEYVIOL)
                        throw;
                    FCursor.DoLog("Error rebuilding index keys for physical record # " + RecordText(n, id) + ", " +
                                  "error fixed but physical record deleted");
                    // Physical order is restored here because this path skips the common end of
                    // the loop body.
                    FCursor.SelectIndexPos(PhysicalOrderPos);
                    if (FCursor.BlobFieldCount() > 0 && FCursor.ClearStoredBlobs(rec.data())) {
                        // ClearStoredBlobs works on the copy, so its changes must reach the record
                        // buffer before the record is released.
                        std::memcpy(record->Buffer(), rec.data(), recordSize);
                        record->SetIsDirty(true);
                    }
                    FCursor.RemoveTextWords(rec.data(), n);
                    FCursor.DeallocateRecord(record);
                    FCursor.PutRecord(record);
                    ++removed;
                    AAnswer = false;
                    progress.At(n, used);
                    // The record has already been given back and progress sent; running on would
                    // release it twice.
                    continue;
                }
                for (int32_t position = 0; position <= count; ++position) {
                    FCursor.SelectIndexPos(uint8_t(position));
                    FCursor.GetKeyValues(rec.data(), key.data());
                    FCursor.AddIndexKey(key.data(), n);
                }
                FCursor.AddTextWords(rec.data(), n);
            } catch (const std::exception& e) {
                FCursor.DoLog("Unexpected error '" + std::string(e.what()) + "'" +
                              " during rebuild of index keys for physical record # " + RecordText(n, id) + ", " +
                              "continuing with repair");
                AAnswer = false;
            }
            FCursor.SelectIndexPos(PhysicalOrderPos);
        }
        FCursor.PutRecord(record);
        progress.At(n, used);
    }
    progress.Finish();
    return removed;
}

// ---- Full-text hooks ------------------------------------------------------------------------------------------------
// Repair and alteration keep the full-text index through these calls; a table without one has nothing to check or
// keep, and every record counts as indexed.

bool TOSPRAXTableRepair::RepairTextIndexParams(bool AVerifyOnly)
{
    if (!FCursor.HasTextIndex())
        return true;
    try {
        FCursor.ReadTextIndexParams();
        FCursor.FText->FTextParamsRead = true;
        return true;
    } catch (const EOSPRAXEngineError& e) {
        // Only the corrupt-index error counts as a finding. Others, such as a failed read, go up
        // to the caller.
        if (e.ErrorCode() != OSPRAX_INDEXCORRUPT)
            throw;
    }
    // A broken chain: the repair puts the engine's defaults in its place (written when the cursor closes).
    if (!AVerifyOnly) {
        // The defaults are placed in memory and marked as read and changed, so they take the place
        // of the broken chain and serve the index rebuild that follows. Verification leaves the
        // parameters alone and only reports.
        TOSPRAXEngineManager::GetDefaultTextIndexParams(FCursor.FText->FTextStopWords, FCursor.FText->FTextSpaceChars,
                                                        FCursor.FText->FTextIncludeChars);
        FCursor.FText->FTextParamsRead = true;
        FCursor.FText->FTextParamsDirty = true;
    }
    return false;
}

// Must be called before the index file is emptied. It loads the parameters into memory and marks
// them changed, so that they are written again afterwards.
void TOSPRAXCursor::MarkTextIndexParamsChanged()
{
    if (!HasTextIndex())
        return;
    // Read while the index file still holds them: an index rebuild empties the pages the chain lives in.
    GetTextIndexParams();
    FText->FTextParamsDirty = true;
}

bool TOSPRAXTableRepair::TextWordsIndexed(const uint8_t* ARecordBuffer, int32_t ARecordNumber)
{
    return FCursor.VerifyRecordWords(ARecordBuffer, ARecordNumber);
}

void TOSPRAXCursor::AddTextWords(const uint8_t* ARecordBuffer, int32_t ARecordNumber)
{
    RebuildRecordWords(ARecordBuffer, ARecordNumber);
}

void TOSPRAXCursor::RemoveTextWords(const uint8_t* ARecordBuffer, int32_t /*ARecordNumber*/)
{
    if (!HasTextIndex())
        return;
    DeleteRecordWords(ARecordBuffer, StoredMemoTexts(ARecordBuffer));
}

// ---- The cursor's operations ----------------------------------------------------------------------------------------

bool TOSPRAXCursor::VerifyBlobBlocks(bool AVerifyOnly, int32_t& ABlockNumber, int32_t ASignature, int32_t ARecordNumber,
                                     int32_t ARecordID, bool AFixBlobSignatures)
{
    // A temporary object is enough: the block bitmap that links one call to the next belongs to
    // the cursor's state, not to the repair object.
    return TOSPRAXTableRepair(*this).VerifyBlobBlocks(AVerifyOnly, ABlockNumber, ASignature, ARecordNumber, ARecordID,
                                                      AFixBlobSignatures);
}

// Checks the preconditions, then hands over. The cursor must be closed because the run opens and
// closes it itself, and the table must be held exclusively. A read-only table may be verified but
// not repaired.
bool TOSPRAXCursor::RepairTable(bool AVerifyOnly, bool AFixBlobSignatures, bool ASendProgress, bool ASendLog,
                                bool AForceIndexRebuild, bool ARecoverDeletedRecords)
{
    CheckTransaction();
    CheckNotOpen();
    CheckExclusive();
    if (!AVerifyOnly)
        CheckNotReadOnly();
    return Operations().RepairTable(AVerifyOnly, AFixBlobSignatures, ASendProgress, ASendLog, AForceIndexRebuild,
                                    ARecoverDeletedRecords);
}

} // namespace osprax
