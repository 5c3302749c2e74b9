// Value lists and key values: capacity, editing, comparison, search, sort and the stream form.
#include "hlv/sql/hlvvalue.h"

#include <algorithm>
#include <utility>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

// Keeps an ordered array of value pointers whose slots are allocated in multiples of eight, with
// FCount telling how many are in use. Whether the list owns its values is asked once through
// GetOwnsValues and remembered; ownership decides whether shrinking and destruction delete values
// and whether Assign copies contents or shares pointers. FindValue depends on the order that Sort
// gives under the same collation. Key values add a row ID, and a collation and direction for each
// column, to the comparison and the stream form.
THLVValues::THLVValues(int32_t ACharacterSetToUse) : FCharacterSet(ACharacterSetToUse) {}

THLVValues::~THLVValues()
{
    // The answer of GetOwnsValues was taken before destruction began (or is taken now, while the object is whole).
    if (FOwnsValues < 0)
        FOwnsValues = 0;
    // Walks all slots and not just the first FCount; deleting an empty slot's null pointer does
    // nothing.
    if (FOwnsValues == 1)
        for (int32_t i = static_cast<int32_t>(FItems.size()) - 1; i >= 0; --i)
            delete FItems[static_cast<size_t>(i)];
}

bool THLVValues::OwnsValues()
{
    if (FOwnsValues < 0)
        FOwnsValues = GetOwnsValues() ? 1 : 0;
    return FOwnsValues == 1;
}

// ALimit is itself a valid index: Insert passes FCount so that a value can go at the end, Delete
// passes FCount - 1.
void THLVValues::CheckIndex(int32_t AIndex, int32_t ALimit) const
{
    if (AIndex < 0 || AIndex > ALimit)
        throw Exception(u"List index out of bounds (%s)", {IntegerToStr(AIndex)});
}

void THLVValues::RaiseIndexError(int32_t AIndex) const
{
    throw Exception(u"List index out of bounds (%s)", {IntegerToStr(AIndex)});
}

void THLVValues::SetCapacity(int32_t AValue)
{
    // Rounds up to a multiple of 8, so a request for 9 gives 16 slots. Shrinking a list of 20 to 5
    // gives 8 slots and drops only positions 19 down to 8.
    const int32_t capacity = RoundUpToMultiple(std::max(AValue, 0), 8);
    if (capacity < FCount) {
        for (int32_t i = FCount - 1; i >= capacity; --i) {
            if (OwnsValues())
                delete FItems[static_cast<size_t>(i)];
            FItems[static_cast<size_t>(i)] = nullptr;
        }
        // The count is lowered before the array shrinks, so that it does not cover slots that are
        // gone.
        SetCount(capacity);
    }
    FItems.resize(static_cast<size_t>(capacity), nullptr);
}

void THLVValues::Grow(int32_t ACount)
{
    if (ACount > Capacity())
        SetCapacity(ACount);
}

void THLVValues::Add(THLVValue* AValue) { Insert(FCount, AValue); }

void THLVValues::Insert(int32_t AInsertPos, THLVValue* AValue)
{
    OwnsValues(); // ownership is settled before the list holds anything
    CheckIndex(AInsertPos, FCount);
    Grow(FCount + 1);
    // Moves the tail up by one from its end backwards, because source and target overlap. Grow has
    // already made room for the extra slot.
    std::move_backward(FItems.begin() + AInsertPos, FItems.begin() + FCount, FItems.begin() + FCount + 1);
    FItems[static_cast<size_t>(AInsertPos)] = AValue;
    SetCount(FCount + 1);
}

// Takes the pointer out of the list and closes the gap. The value object is not deleted here, even
// when the list owns its values. An empty list is left alone whatever the position.
void THLVValues::Delete(int32_t ADeletePos)
{
    if (FCount <= 0)
        return;
    CheckIndex(ADeletePos, FCount - 1);
    std::move(FItems.begin() + ADeletePos + 1, FItems.begin() + FCount, FItems.begin() + ADeletePos);
    FItems[static_cast<size_t>(FCount - 1)] = nullptr;
    SetCount(FCount - 1);
}

// Empties the list but keeps its slots and, as in Delete, does not delete the value objects.
void THLVValues::DeleteAll()
{
    std::fill(FItems.begin(), FItems.begin() + FCount, nullptr);
    SetCount(0);
}

// Sets the values to NULL and keeps them in the list, so the count does not change.
void THLVValues::Clear()
{
    for (int32_t i = 0; i < FCount; ++i)
        FItems[static_cast<size_t>(i)]->SetNull(true);
}

void THLVValues::Assign(THLVValues& AFromValues)
{
    if (&AFromValues == this)
        return;
    // An owning list keeps its own objects and copies contents into them, up to the shorter of the
    // two counts; its count does not change, and values past that point keep what they had.
    if (OwnsValues()) {
        const int32_t n = std::min(FCount, AFromValues.Count());
        for (int32_t i = 0; i < n; ++i)
            FItems[static_cast<size_t>(i)]->Assign(*AFromValues.Items(i));
        return;
    }
    const int32_t count = AFromValues.Count();
    Grow(count);
    // A list that does not own its values takes over the pointers, so both lists then refer to the
    // same objects. Slots beyond the new count are cleared.
    for (int32_t i = 0; i < Capacity(); ++i)
        FItems[static_cast<size_t>(i)] = i < count ? AFromValues.FItems[static_cast<size_t>(i)] : nullptr;
    SetCount(count);
}

int32_t THLVValues::Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive)
{
    const int32_t n = std::min(FCount, AValuesToCompare.Count());
    // The partial length applies to the last value of the other list, even when this list is
    // longer: three values compared with two use it at index 1. If the other list is longer than
    // this one, that position is never reached and no partial comparison takes place.
    const int32_t last = AValuesToCompare.Count() - 1;
    for (int32_t i = 0; i < n; ++i) {
        THLVValue& mine = *FItems[static_cast<size_t>(i)];
        THLVValue& theirs = *AValuesToCompare.Items(i);
        const bool text = mine.DataType() == HLV_TYPE_CHAR ||
                          (mine.DataType() == HLV_TYPE_BLOB && mine.SubType() == HLV_SUBTYPE_CLOB);
        const int32_t result = text ? mine.Compare(theirs, i == last ? APartialLength : 0, ACaseInsensitive,
                                                   mine.Collation())
                                    : mine.Compare(theirs, 0, false, 0);
        if (result != 0)
            return result;
    }
    // Only the shared leading values are compared, so lists of different length can be equal, and
    // so is an empty list to any other.
    return 0;
}

// Binary search; the list must already be sorted by AFindCollation. Returns 0 with the index of a
// match, otherwise a nonzero result with the index where the value would be inserted. An empty
// list answers 1 and index 0.
int32_t THLVValues::FindValue(THLVValue& AValue, int32_t AFindCollation, int32_t& AValueIndex)
{
    AValueIndex = 0;
    if (FCount == 0)
        return 1;
    int32_t low = 0, high = FCount - 1, result = 1;
    while (low <= high) {
        AValueIndex = (low + high) / 2;
        result = FItems[static_cast<size_t>(AValueIndex)]->Compare(AValue, 0, false, AFindCollation);
        if (result < 0)
            low = AValueIndex + 1;
        else if (result > 0)
            high = AValueIndex - 1;
        else
            break;
    }
    // The last probe was smaller, so the insert position is behind it. Searching 10, 20, 30 for 15
    // probes 20, then 10, and moves from index 0 to 1; searching for 25 ends on 30 and stays at 2.
    if (result < 0)
        ++AValueIndex;
    return result;
}

void THLVValues::SortRange(int32_t ALow, int32_t AHigh, int32_t ASortCollation)
{
    while (ALow < AHigh) {
        int32_t i = ALow, j = AHigh;
        // The pivot is held as a pointer and not as an index, because the swaps below may move it
        // to another slot.
        THLVValue* pivot = FItems[static_cast<size_t>((ALow + AHigh) / 2)];
        while (i <= j) {
            // The bounds keep the scans inside the range even when comparisons disagree with each other.
            while (i < AHigh && FItems[static_cast<size_t>(i)]->Compare(*pivot, 0, false, ASortCollation) < 0)
                ++i;
            while (j > ALow && FItems[static_cast<size_t>(j)]->Compare(*pivot, 0, false, ASortCollation) > 0)
                --j;
            if (i <= j) {
                // Equal values are swapped too, so the sort does not keep their original order.
                std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        }
        // The smaller part recursively, the larger one in this loop: the depth stays logarithmic.
        if (j - ALow < AHigh - i) {
            SortRange(ALow, j, ASortCollation);
            ALow = i;
        } else {
            SortRange(i, AHigh, ASortCollation);
            AHigh = j;
        }
    }
}

void THLVValues::Sort(int32_t ASortCollation)
{
    if (FCount > 1)
        SortRange(0, FCount - 1, ASortCollation);
}

THLVValue* THLVValues::CreateValue(int32_t AIndex)
{
    (void)AIndex;
    return nullptr;
}

// Writes the count and then the values in list order. Load relies on this order, as the stream has
// no positions or names.
void THLVValues::Save(THLVMemoryStream& AStream)
{
    AStream.WriteInteger(FCount);
    for (int32_t i = 0; i < FCount; ++i)
        FItems[static_cast<size_t>(i)]->Save(AStream);
}

void THLVValues::Load(THLVMemoryStream& AStream)
{
    const int32_t count = AStream.ReadInteger();
    // Every value takes at least its 1-byte NULL marker.
    if (count < 0 || count > AStream.Available())
        throw Exception(u"Invalid value list stream (count %s)", {IntegerToStr(count)});
    // The capacity is rounded up, so it alone may not remove all surplus values: loading 3 into a
    // list of 5 leaves 8 slots, and the loop below then drops positions 4 and 3.
    SetCapacity(count);
    if (count < FCount) {
        for (int32_t i = FCount - 1; i >= count; --i) {
            if (OwnsValues())
                delete FItems[static_cast<size_t>(i)];
            FItems[static_cast<size_t>(i)] = nullptr;
        }
    }
    SetCount(count);
    for (int32_t i = 0; i < count; ++i) {
        THLVValue*& slot = FItems[static_cast<size_t>(i)];
        // Values already in the list are loaded in place, and only empty slots of an owning list
        // ask CreateValue. The base CreateValue returns null, so a list that must grow while
        // loading has to override it.
        if (slot == nullptr && OwnsValues())
            slot = CreateValue(i);
        if (slot == nullptr)
            throw Exception(u"The value list has no value at position %s to load", {IntegerToStr(i)});
        slot->Load(AStream);
    }
}

// ---- THLVKeyValues ------------------------------------------------------------------------------------------------

void THLVKeyValues::Assign(THLVValues& AFromValues)
{
    THLVValues::Assign(AFromValues);
    // The row ID is carried over only when the source holds key values too; from a plain list this
    // key keeps the row ID it had.
    if (auto* keys = dynamic_cast<THLVKeyValues*>(&AFromValues); keys != nullptr && keys != this)
        SetRowID(keys->GetRowID());
}

int32_t THLVKeyValues::Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive)
{
    const int32_t n = std::min(Count(), AValuesToCompare.Count());
    // With nothing to compare, the result is -1, where the base class would answer 0.
    if (n == 0)
        return -1;
    const int32_t last = AValuesToCompare.Count() - 1;
    for (int32_t i = 0; i < n; ++i) {
        THLVValue& mine = *Items(i);
        THLVValue& theirs = *AValuesToCompare.Items(i);
        const bool text = mine.DataType() == HLV_TYPE_CHAR ||
                          (mine.DataType() == HLV_TYPE_BLOB && mine.SubType() == HLV_SUBTYPE_CLOB);
        int32_t result = text ? mine.Compare(theirs, i == last ? APartialLength : 0, ACaseInsensitive,
                                             GetColumnCollation(i))
                              : mine.Compare(theirs, 0, false, 0);
        // A descending column turns the sign round: a value that compares as -1 gives 1 and so
        // sorts behind. The first column that differs decides.
        if (result != 0)
            return GetColumnDescending(i) ? -result : result;
    }
    return 0;
}

void THLVKeyValues::Save(THLVMemoryStream& AStream)
{
    THLVValues::Save(AStream);
    // The row ID follows the values, so Load has to read the whole list before it can reach it.
    AStream.WriteInteger(GetRowID());
}

void THLVKeyValues::Load(THLVMemoryStream& AStream)
{
    THLVValues::Load(AStream);
    SetRowID(AStream.ReadInteger());
}

} // namespace hlv
