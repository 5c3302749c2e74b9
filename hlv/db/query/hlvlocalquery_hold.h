// The hold on a query's result table, shared by the query manager's build and the cursors on the result: the table
// is dropped with its last holder, and a plain result may keep its rows in memory as row images until they are stored.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

// A row image (the bytes after the row prefix) appended to a table as its insert would store it, for a table that an
// insert would check, compute, lock and index nothing for: row ID and version handed out first (they may raise),
// then a new row buffer taken; the row ID is written into the copied image. Inside a batch the change is counted,
// as every row change does. Answers the row ID.
int32_t AppendRowImage(THLVTableManager& AManager, const uint8_t* AImage, size_t ASize);

// The version that the AOffset-th version handed out after ALast is (versions restart at 1 past the largest).
inline int32_t VersionAfter(int32_t ALast, int32_t AOffset)
{
    const int64_t version = static_cast<int64_t>(ALast) + AOffset;
    return version > INT32_MAX ? static_cast<int32_t>(version - INT32_MAX) : static_cast<int32_t>(version);
}

// A hold on one execution's result table; the last holder to let go drops the table (nothing when the database
// closed since and dropped it with its other work tables).
//
// A plain result whose rows the table would take as images may keep them here instead, in memory: the row images
// after their prefix, Stride bytes each, in the order the table would number them (row N is the N-th image; its
// row ID, version and update counter are those the table would hand out). The table stays empty until something
// needs its rows; Spill then stores them all, as the build would have. Cursors read the images while InMemory, and
// those that still do (Readers) keep them after a spill.
struct TResultTableHold {
    TResultTableHold(THLVLocalDatabaseManager* ADatabase, THLVBaseTable* ATable) : Database(ADatabase), Table(ATable) {}
    TResultTableHold(const TResultTableHold&) = delete;
    TResultTableHold& operator=(const TResultTableHold&) = delete;

    THLVLocalDatabaseManager* Database;
    THLVBaseTable* Table;
    // The images in chunks, each twice the size of the one before (the first holds FirstChunkRows images) up to
    // LastChunkShift's rows, then all of that size: an image, once appended, never moves. The largest chunks hold
    // at most LargestChunkBytes (set with the stride), below the size from which the heap maps each allocation from
    // the system and gives it back at its release: a large result would otherwise meet fresh memory, a page fault
    // per page, at every execution.
    static constexpr int FirstChunkShift = 4;
    static constexpr uint64_t FirstChunkRows = uint64_t{1} << FirstChunkShift;
    size_t LargestChunkBytes = size_t{4} << 20;
    std::vector<std::unique_ptr<uint8_t[]>> Chunks;
    int LastChunkShift = 0;
    uint8_t* NextImage = nullptr;
    uint64_t RoomLeft = 0;
    size_t Stride = 0;
    int32_t Rows = 0;
    int32_t LastRowID = 0;
    int32_t LastVersion = 0;
    bool InMemory = false;
    int32_t Readers = 0;
    // The build assigns every column of each row it keeps (it need not clear the row between them).
    bool WholeRows = false;
    // A result ordered by one whole-number item (its index a plain index of that column, NumberKeyIndex) keeps the
    // keys of its images (the image's number as the row's) and, once built, Order: the image numbers in the index's
    // order, in which its cursors read them. Storing the images adds the keys to the index.
    bool Ordered = false;
    std::unique_ptr<THLVTableManager::TNumberKeys> Keys;
    std::vector<int32_t> Order;

    // The bytes of the images kept.
    size_t Bytes() const { return static_cast<size_t>(Rows) * Stride; }
    const uint8_t* Image(int32_t ANumber) const
    {
        // Below 2^(LastChunkShift+1), chunk c holds the images whose index (from 0) plus FirstChunkRows lies in
        // [2^(c+shift), 2^(c+1+shift)); past it, every chunk holds 2^LastChunkShift images.
        const uint64_t index = static_cast<uint64_t>(ANumber - 1) + FirstChunkRows;
        const uint64_t evenFrom = uint64_t{2} << LastChunkShift;
        if (index >= evenFrom) {
            const uint64_t past = index - evenFrom;
            return Chunks[static_cast<size_t>(LastChunkShift - FirstChunkShift + 1) +
                          static_cast<size_t>(past >> LastChunkShift)]
                       .get() +
                   (past & ((uint64_t{1} << LastChunkShift) - 1)) * Stride;
        }
        const int level = std::bit_width(index) - 1;
        return Chunks[static_cast<size_t>(level - FirstChunkShift)].get() +
               (index - (uint64_t{1} << level)) * Stride;
    }
    // Room for image Rows + 1, which counts once Appended (an image written and not counted is written again).
    uint8_t* Append()
    {
        if (RoomLeft == 0) {
            if (Chunks.empty()) {
                LastChunkShift = FirstChunkShift;
                while (LastChunkShift < 30 &&
                       (uint64_t{2} << LastChunkShift) * std::max<size_t>(Stride, 1) <= LargestChunkBytes)
                    ++LastChunkShift;
            }
            const int shift = std::min<int>(FirstChunkShift + static_cast<int>(Chunks.size()), LastChunkShift);
            const uint64_t rows = uint64_t{1} << shift;
            Chunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(rows * std::max<size_t>(Stride, 1)));
            NextImage = Chunks.back().get();
            RoomLeft = rows;
        }
        return NextImage;
    }
    void Appended()
    {
        NextImage += Stride;
        --RoomLeft;
        ++Rows;
    }
    // The number of the image at a cursor's position (1-based).
    int32_t ImageAt(int32_t APosition) const
    {
        return Ordered ? Order[static_cast<size_t>(APosition - 1)] : APosition;
    }
    // The image numbers in the index's order (after the build, once every image and key is kept): NULL keys below
    // every other key, so first for an ascending column and last for a descending one, by row ID either way.
    void OrderImages()
    {
        THLVTableManager::SortNumberKeys(*Keys);
        Order.clear();
        Order.reserve(Keys->Nulls.size() + Keys->Keys.size());
        const auto add = [this](const std::vector<THLVTableManager::TNumberKey>& AKeys) {
            for (const THLVTableManager::TNumberKey& key : AKeys)
                Order.push_back(key.Number);
        };
        add(Keys->Descending ? Keys->Keys : Keys->Nulls);
        add(Keys->Descending ? Keys->Nulls : Keys->Keys);
    }
    // Forgets the images and the keys.
    void Clear()
    {
        Chunks.clear();
        NextImage = nullptr;
        RoomLeft = 0;
        Rows = 0;
        Ordered = false;
        Keys.reset();
        Order.clear();
    }
    int32_t RowID(int32_t ANumber) const { return LastRowID + ANumber; }
    int32_t Version(int32_t ANumber) const { return VersionAfter(LastVersion, ANumber); }
    // The images appended to the table (inside a batch of the caller's), which holds the rows from now on.
    void Store(THLVTableManager& AManager)
    {
        for (int32_t number = 1; number <= Rows; ++number)
            AppendRowImage(AManager, Image(number), Stride);
        if (Keys != nullptr) {
            std::unique_ptr<THLVTableManager::TNumberKeys> keys = std::move(Keys);
            AManager.AddNumberKeysInOrder(*keys, -1);
        }
        InMemory = false;
        Release();
    }
    // The images stored in a batch of their own (nothing once stored).
    void Spill(THLVTableManager& AManager)
    {
        if (!InMemory)
            return;
        AManager.BeginBatchUpdate();
        try {
            Store(AManager);
        } catch (...) {
            try {
                AManager.AbortBatchUpdate();
            } catch (...) {
            }
            throw;
        }
        AManager.EndBatchUpdate();
    }
    // The images go once the table holds the rows and no cursor reads them.
    void Release()
    {
        if (!InMemory && Readers == 0) {
            Chunks.clear();
            Chunks.shrink_to_fit();
            NextImage = nullptr;
            RoomLeft = 0;
            Order.clear();
            Order.shrink_to_fit();
        }
    }

    ~TResultTableHold()
    {
        try {
            Database->DropTemporaryTable(Table);
        } catch (const std::exception& error) {
            Database->LocalSession()->LogErrorEvent(error, 184);
        } catch (...) {
        }
    }
};

} // namespace hlv
