// ISAM table cursor: the filter key list, the sorted keys of the rows of a small filtered view in the active index.
// Navigation moves through the list, one descent a step, instead of stepping over every hidden key; the list is
// built with the filter bitmap, follows the cursor's own edits, and is dropped when a listed key is not in the index.
#include <algorithm>
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"

namespace osprax {

bool TOSPRAXCursor::UsesFilterKeys() const
{
    return FState->FFiltersInEffect && !FState->FFilterKeys.empty() && FState->FFilterKeyIndexPos == FIndexPos &&
           !IsPhysicalNavigation() && !FRangeInEffect;
}

bool TOSPRAXCursor::FindFilterKey(const uint8_t* AKey, int32_t& AIndex) const
{
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(FState->FFilterKeys.size()) - 1;
    AIndex = 0;
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        const int result = CompareKeys(FState->FFilterKeys[size_t(mid)].data(), AKey, KeySize());
        if (result == 0) {
            AIndex = mid;
            return true;
        }
        if (result < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    AIndex = low;
    return false;
}

void TOSPRAXLocalCursor::BuildFilterKeys()
{
    FState.FFilterKeys.clear();
    FState.FFilterKeyPos = 0;
    FState.FFilterKeyIndexPos = NoIndexPos;
    const int32_t used = FCursor.TotalRecordCount();
    if (!FState.FFiltersInEffect || FCursor.IsPhysicalNavigation() || FCursor.FRangeInEffect ||
        FCursor.KeySize() <= 0 || used <= 0 || FState.FFilterRecordCount <= 0 ||
        int64_t(FState.FFilterRecordCount) * 100 > int64_t(used) * FCursor.EngineManager()->FilterIndexThreshhold())
        return;
    std::vector<std::vector<uint8_t>> keys;
    keys.reserve(size_t(FState.FFilterRecordCount));
    std::vector<uint8_t> record(size_t(FCursor.PhysicalRecordSize()), 0);
    int32_t number = 0;
    try {
        while (FState.FFilterBitmap->NextBitSet(number)) {
            // A row another session took away meanwhile leaves no list: the index walk serves until the next build.
            if (!FCursor.ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), false) &&
                !FCursor.ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), false))
                return;
            if (record[0] == rsDeleted)
                continue;
            FCursor.PutRecordNo(number, record.data());
            keys.push_back(FCursor.RecordKey(record.data()));
        }
    } catch (const EOSPRAXEngineError& E) {
        if (E.ErrorCode() != OSPRAX_KEYORRECDELETED)
            throw;
        return;
    }
    std::sort(keys.begin(), keys.end(), [this](const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
        return FCursor.CompareKeys(A.data(), B.data(), FCursor.KeySize()) < 0;
    });
    FState.FFilterKeys = std::move(keys);
    FState.FFilterKeyIndexPos = FCursor.FIndexPos;
}

void TOSPRAXLocalCursor::EraseFilterKey(int32_t AIndex)
{
    FState.FFilterKeys.erase(FState.FFilterKeys.begin() + AIndex);
    if (AIndex < FState.FFilterKeyPos)
        --FState.FFilterKeyPos;
}

void TOSPRAXLocalCursor::InsertFilterKey(std::vector<uint8_t> AKey)
{
    int32_t index = 0;
    FCursor.FindFilterKey(AKey.data(), index);
    const bool hadEntries = !FState.FFilterKeys.empty();
    FState.FFilterKeys.insert(FState.FFilterKeys.begin() + index, std::move(AKey));
    if (hadEntries && index <= FState.FFilterKeyPos)
        ++FState.FFilterKeyPos;
}

void TOSPRAXLocalCursor::UpdateFilterKey(int32_t ARecordNumber, const uint8_t* ARecordBuffer,
                                         const uint8_t* AOldRecordBuffer)
{
    if (FState.FFilterKeys.empty() || FState.FFilterKeyIndexPos != FCursor.FIndexPos)
        return;
    int32_t index = 0;
    if (FCursor.FindFilterKey(FCursor.RecordKey(AOldRecordBuffer).data(), index))
        EraseFilterKey(index);
    if (ARecordNumber > 0 && FState.FFilterBitmap->BitSet(ARecordNumber))
        InsertFilterKey(FCursor.RecordKey(ARecordBuffer));
}

void TOSPRAXLocalCursor::DeleteFilterKey(const uint8_t* ARecordBuffer)
{
    if (FState.FFilterKeys.empty() || FState.FFilterKeyIndexPos != FCursor.FIndexPos)
        return;
    int32_t index = 0;
    if (FCursor.FindFilterKey(FCursor.RecordKey(ARecordBuffer).data(), index))
        EraseFilterKey(index);
}

// ---- Navigation through the list ----------------------------------------------------------------------------------

bool TOSPRAXLocalCursor::PositionOnFilterKey(int32_t AIndex)
{
    bool found = false;
    FCursor.WithRestarts([&] {
        bool restart = false;
        found = FCursor.FindKeyWithSequence(FState.FFilterKeys[size_t(AIndex)].data(), restart);
        return !restart;
    });
    if (!found) {
        FState.FFilterKeys.clear();
        FState.FFilterKeyIndexPos = NoIndexPos;
        return false;
    }
    FState.FFilterKeyPos = AIndex;
    return true;
}

bool TOSPRAXLocalCursor::MoveToFilterKeyEnd(bool ALast)
{
    return PositionOnFilterKey(ALast ? int32_t(FState.FFilterKeys.size()) - 1 : 0);
}

bool TOSPRAXLocalCursor::MoveByFilterKeys(int32_t ACount)
{
    // The entry the cursor stands on; when its key left the list (or another search moved the cursor), the steps
    // count from where that key would stand.
    int64_t wanted = int64_t(FState.FFilterKeyPos) + ACount;
    if (FState.FCurrentPage != nullptr && FState.FCurKeyCounter >= 1 &&
        FState.FCurKeyCounter <= FState.FCurrentPage->GetNumberOfKeys()) {
        const uint8_t* current = FState.FCurrentPage->GetKey(FState.FCurKeyCounter);
        const bool listed =
            FState.FFilterKeyPos >= 0 && FState.FFilterKeyPos < int32_t(FState.FFilterKeys.size()) &&
            FCursor.CompareKeys(FState.FFilterKeys[size_t(FState.FFilterKeyPos)].data(), current,
                                FCursor.KeySize()) == 0;
        int32_t index = 0;
        if (!listed)
            wanted = FCursor.FindFilterKey(current, index) || ACount < 0 ? int64_t(index) + ACount
                                                                 : int64_t(index) + ACount - 1;
    }
    const int32_t last = int32_t(FState.FFilterKeys.size()) - 1;
    if (!PositionOnFilterKey(int32_t(std::clamp<int64_t>(wanted, 0, last))))
        return false;
    FCursor.FBOF = wanted < 0;
    FCursor.FEOF = wanted > last;
    return true;
}

bool TOSPRAXLocalCursor::FindKeyInFilterKeys(const uint8_t* AKey, bool ASoftSeek, bool& AFound)
{
    int32_t index = 0;
    AFound = FCursor.FindFilterKey(AKey, index);
    if (AFound)
        return PositionOnFilterKey(index);
    if (!ASoftSeek)
        return true;
    // The first listed key above the one sought, else the last one with EOF.
    const int32_t last = int32_t(FState.FFilterKeys.size()) - 1;
    if (!PositionOnFilterKey(std::min(index, last)))
        return false;
    FCursor.FBOF = false;
    FCursor.FEOF = index > last;
    return true;
}

bool TOSPRAXLocalCursor::SetToFilterKeySequence(int32_t AValue)
{
    // The first listed row whose record number is not below AValue (binary search, one descent a probe).
    const int32_t count = int32_t(FState.FFilterKeys.size());
    int32_t low = 0;
    int32_t high = count - 1;
    int32_t first = count;
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        if (!PositionOnFilterKey(mid))
            return false;
        if (FCursor.GetRecordNumber() >= AValue) {
            first = mid;
            high = mid - 1;
        } else
            low = mid + 1;
    }
    if (!PositionOnFilterKey(std::min(first, count - 1)))
        return false;
    FCursor.FEOF = first == count;
    FCursor.FBOF = first == 0 && FCursor.GetRecordNumber() > AValue;
    return true;
}

} // namespace osprax
