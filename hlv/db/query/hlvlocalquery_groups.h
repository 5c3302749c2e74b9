// The groups of a GROUP BY kept in memory while its source rows are read: each group's key values in one block of
// their own bytes (text by its length), found by a hash of those values or by their order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "hlv/storage/hlvrowset.h"

namespace hlv {

class THLVIndex;

// An integer group key's value: whether it is NULL, else its number.
struct TKeyNumber {
    bool Null = true;
    int64_t Value = 0;
    bool operator==(const TKeyNumber& AOther) const { return Null == AOther.Null && Value == AOther.Value; }
};

// The groups of a GROUP BY, keyed by the result columns of its __GroupBy index. The probe (the result row) takes a
// source row's group values; its keys are compared as the index compares them (NULL first, text under the column's
// collation, trailing spaces not counted). A group keeps its keys as the probe held them in a block of their
// stored bytes, and, where the evaluator accumulates into it, a row image of the result table with values bound to
// it for good. Groups are numbered in the order they were met: group N is stored as row number ABase + N + 1 (the
// number the aggregates key their lists by while they accumulate).
class THLVGroupRows {
public:
    THLVGroupRows(THLVRowsetManager* ARows, THLVIndex& AIndex, THLVRowsetRowValues& AProbe, int32_t ABase);
    ~THLVGroupRows();
    THLVGroupRows(const THLVGroupRows&) = delete;
    THLVGroupRows& operator=(const THLVGroupRows&) = delete;

    // Whether the keys of AIndex are columns of AProbe whose values can be kept as their stored bytes: plain stored
    // columns of any type but BLOB and CLOB.
    static bool Supported(THLVIndex& AIndex, THLVRowValues& AProbe);

    int32_t Count() const { return static_cast<int32_t>(FGroups.size()); }
    // The key of the result column at APosition, -1 when it is none.
    int32_t KeyAt(int32_t APosition) const;
    int32_t KeyCount() const { return static_cast<int32_t>(FKeys.size()); }
    int32_t KeyType(int32_t AKey) const { return FKeys[static_cast<size_t>(AKey)].Type; }
    // Every key is a SMALLINT, INTEGER or BIGINT column.
    bool AllIntegers() const { return FAllIntegers; }
    // Whether the result column at APosition is a key compared as a number (equal groups hold the same value there).
    bool IntegerKey(int32_t APosition) const;

    // With only integer keys: the group of the values the row gives its keys (AValues[k] for key k), read as the
    // probe would hold them after LoadGroupColumns, without storing them there; AGroup -1 when no group has them.
    // False when a value is not of its key's type (its number could differ once stored in the key's column).
    bool FindValues(const std::vector<THLVValue*>& AValues, int32_t& AGroup);
    // With only integer keys: the numbers of the keys to look for (as the probe would hold them), and the group
    // that has them, -1 when none has.
    std::vector<TKeyNumber>& ProbeNumbers() { return FProbeNumbers; }
    int32_t FindNumbers();
    // The group whose values the probe holds, -1 when no group has them yet.
    int32_t Find();
    // A new group with the probe's keys; with AImage its row image is a copy of the probe's row.
    int32_t Add(bool AImage);
    // After Find found AGroup: where the probe's keys differ from the group's in their bytes (equal as keys, spelled
    // otherwise), the group takes the probe's, as a group's row image takes every row's key values.
    void Respell(int32_t AGroup);
    // Gives every group without one its row image: AClear clears the probe, the group's keys are written into it,
    // and the image is a copy of it.
    void MakeImages(const std::function<void()>& AClear);
    // The groups in the order of their keys.
    std::vector<int32_t> Ordered();

    bool HasImage(int32_t AGroup) const
    {
        return static_cast<size_t>(AGroup) < FImages.size() && FImages[static_cast<size_t>(AGroup)].Image != nullptr;
    }
    THLVRowsetRow& Image(int32_t AGroup) { return *FImages[static_cast<size_t>(AGroup)].Image; }
    THLVRowsetRowValues& Values(int32_t AGroup) { return *FImages[static_cast<size_t>(AGroup)].Values; }
    // Writes AGroup's keys into the row buffer of AValues (a cleared row of the result table), as its row image
    // would hold them.
    void StoreKeys(int32_t AGroup, THLVRowValues& AValues) const;

private:
    // How a key's value is kept and compared.
    enum class TKind : uint8_t { Whole, Float, Unicode, Ansi, Bytes };
    struct TKey {
        int32_t Position;
        int32_t Collation;
        int32_t Type;
        TKind Kind;
        // Text or bytes of the column's full length (padded), not of their own count.
        bool Fixed;
        // Compared ordinally (text), so hashed.
        bool Hashed;
        // Characters of fixed text or bytes; the column's size in its row (data bytes) for the other kinds.
        int32_t Length;
        int32_t DataSize;
        int32_t RowOffset;
        int32_t Unit;
    };
    // A key value in a block: the NULL flag, the units of text or bytes, and the data.
    struct TKeyView {
        bool Null;
        int32_t Units;
        const uint8_t* Data;
    };
    struct TGroup {
        const uint8_t* Key;
        uint32_t Size;
        uint32_t Hash;
    };
    struct TImage {
        std::unique_ptr<THLVRowsetRow> Image;
        std::unique_ptr<THLVRowsetRowValues> Values;
    };
    // A group in the sort of Ordered: the prefix of its first key from the units sorted so far, its block, and the
    // first key's data (text without its trailing spaces) when it is text or bytes.
    struct TSortEntry {
        uint64_t High;
        uint64_t Low;
        const uint8_t* Key;
        const uint8_t* Text;
        int32_t Units;
        uint32_t Size;
        int32_t Group;
    };
    struct TLess {
        THLVGroupRows* Owner;
        bool operator()(int32_t ALeft, int32_t ARight) const;
    };

    THLVRowsetManager* FRows;
    THLVRowsetRowValues& FProbe;
    int32_t FBase;
    std::vector<TKey> FKeys;
    bool FAllIntegers = false;
    // All keys hashed: groups are found in FSlots (group numbers, -1 free, at least twice as many as the groups);
    // else in FOrder.
    bool FHashed = false;
    std::vector<int32_t> FSlots;
    std::set<int32_t, TLess> FOrder;
    std::vector<TKeyNumber> FProbeNumbers;
    std::vector<TGroup> FGroups;
    std::vector<TImage> FImages;
    // The probe's keys as a block (group -1), and its hash.
    std::vector<uint8_t> FScratch;
    uint32_t FScratchHash = 0;
    // The groups' blocks, in chunks.
    std::vector<std::unique_ptr<uint8_t[]>> FChunks;
    uint8_t* FFree = nullptr;
    size_t FFreeSize = 0;

    void EncodeProbe();
    void EncodeNumbers();
    uint32_t HashScratch() const;
    uint32_t HashBlock(const uint8_t* ABlock) const;
    int32_t FindScratch();
    const uint8_t* KeyBlock(int32_t AGroup, uint32_t& ASize) const;
    int32_t CompareBlocks(const uint8_t* ALeft, uint32_t ALeftSize, const uint8_t* ARight, uint32_t ARightSize) const;
    TKeyView ReadKey(const TKey& AKey, const uint8_t*& APosition) const;
    const uint8_t* Keep(const uint8_t* ABlock, size_t ASize);
    void AddSlot(int32_t AGroup);
    void PutSlot(int32_t AGroup);
    void MakeImage(int32_t AGroup);
    void TextPrefix(TSortEntry& AEntry, int32_t AFrom) const;
    void SortEntries(TSortEntry* ABegin, TSortEntry* AEnd, int32_t AFrom, bool AText) const;
};

} // namespace hlv
