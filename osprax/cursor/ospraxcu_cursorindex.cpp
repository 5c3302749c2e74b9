// ISAM engine table cursor: the active index, its keys and tree, the searches inside one page, and the walks along
// the leaves that filters and read-ahead use.
#include <algorithm>
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_defs.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

// ---- Active index -------------------------------------------------------------------------------------------------

void TOSPRAXCursor::LoadIndexDefinition()
{
    // Everything here is derived anew from FIndexPos, so callers set that first. The old tree is
    // dropped before anything else, and for physical order or no index none takes its place, which
    // is why Tree() tests for null.
    FState->FIndexTree.reset();
    if (FIndexPos == PhysicalOrderPos || FIndexPos == NoIndexPos) {
        FIndexName.clear();
        FKeyFields.fill(0);
        FKeyCompressionType = 0;
        FKeyDescending = false;
        FNoKeyStatistics = false;
        FKeyOrder = TOSPRAXKeyOrder();
        return;
    }
    const TOSPRAXIndexDefinition& definition = FTableManager->GetIndexDefinition(FIndexPos);
    FIndexName = definition.IndexName;
    FKeyFields = definition.KeyFields;
    FKeyCompressionType = definition.KeyCompressionType;
    FKeyDescending = definition.KeyDescending;
    FNoKeyStatistics = definition.NoKeyStatistics;
    // Keys are built from the physical fields by position.
    TOSPRAXIndexDefinition byPosition = definition;
    // The mapping works on a copy, so FKeyFields keeps the field numbers of the definition while
    // FKeyOrder gets positions. A key on field number 7, stored third in FPhysicalFields, stays 7
    // in FKeyFields and becomes 3 in the key order. FKeyOrder has to be assigned before the tree,
    // which is built from it.
    MapIndexFieldNumbersToPositions(byPosition, FPhysicalFields);
    FKeyOrder = TOSPRAXKeyOrder(byPosition, FIndexPos, FPhysicalFields, FLocaleID);
    FState->FIndexTree = std::make_unique<TOSPRAXIndexTree>(FTableManager->IndexFile(), FKeyOrder);
}

void TOSPRAXCursor::SelectIndexPos(uint8_t AIndexPos)
{
    CheckOpen();
    if (AIndexPos == FIndexPos)
        return;
    // The count covers the ordinary indexes, 0 being the primary one, so the largest valid
    // ordinary position equals GetIndexCount(). The three special positions are accepted whatever
    // the count is.
    if (AIndexPos != PhysicalOrderPos && AIndexPos != NoIndexPos && AIndexPos != TextIndexPos &&
        AIndexPos > FTableManager->GetIndexCount())
        EngineManager()->RaiseError(OSPRAX_INVALIDINDEXNAME, {.DatabaseName = ProperDatabaseName(),
                                                              .TableName = ProperTableName(),
                                                              .IndexName = std::to_string(AIndexPos)});
    const uint8_t previous = FIndexPos;
    // LoadIndexDefinition reads FIndexPos, so the new position must be stored before the load can
    // be tried.
    FIndexPos = AIndexPos;
    try {
        LoadIndexDefinition();
    } catch (...) {
        FIndexPos = previous;
        // A failed load may already have reset the tree and replaced some of the key settings, so
        // putting the old position back is not enough. The old definition is loaded again, and
        // then the first error goes on to the caller.
        LoadIndexDefinition();
        throw;
    }
    FLocal->RecalcFiltersInEffect();
}

namespace {

std::string TrimmedName(const std::string& AName)
{
    return std::string(TrimBlanks(AName));
}

} // namespace

void TOSPRAXCursor::SetIndexPos(uint8_t AValue)
{
    if (AValue == FIndexPos)
        return;
    Operations().SetIndexPos(AValue);
}

void TOSPRAXLocalCursor::SetIndexPos(uint8_t AValue)
{
    // BeginReadAccess stands outside the try block, so the unlock in the handler runs only when
    // the access has really begun. From there on both ways out of the method release it once.
    FCursor.BeginReadAccess();
    try {
        // The range was set for the index being left, so the flag and both key buffers are cleared
        // before the switch. RefreshRangeAndFilters comes last because it has to see the new key
        // order and the recalculated filters.
        FCursor.FRangeInEffect = false;
        std::fill(FState.FBeginBuffer.begin(), FState.FBeginBuffer.end(), 0);
        std::fill(FState.FEndBuffer.begin(), FState.FEndBuffer.end(), 0);
        FCursor.SelectIndexPos(AValue);
        RecalcFiltersInEffect();
        FCursor.RefreshRangeAndFilters();
    } catch (...) {
        FCursor.ReadUnlockTable();
        throw;
    }
    FCursor.ReadUnlockTable();
}

void TOSPRAXCursor::SetIndexName(const std::string& AValue)
{
    CheckOpen();
    // An equal name does not prove that the index is active: FIndexName is empty in physical order
    // too, just as it is for the primary index. Without the second test, asking for the empty name
    // during physical navigation would return here and leave the cursor without an index.
    if (CompareTextNoCase(TrimmedName(AValue), FIndexName) == 0 && !IsPhysicalNavigation())
        return;
    const std::string wanted = TrimmedName(AValue);
    const uint8_t count = FTableManager->GetIndexCount();
    for (int32_t position = 0; position <= count; ++position) {
        // Position 0 is compared as an empty name without reading its definition, so an empty or
        // blank AValue selects the primary index. The counter is wider than the count so that the
        // loop also ends when the count is 255.
        const std::string name =
            position == 0 ? std::string() : TrimmedName(FTableManager->GetIndexDefinition(uint8_t(position)).IndexName);
        if (CompareTextNoCase(name, wanted) == 0) {
            SetIndexPos(static_cast<uint8_t>(position));
            return;
        }
    }
    EngineManager()->RaiseError(OSPRAX_INVALIDINDEXNAME,
                                {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName(),
                                 .IndexName = AValue});
}

void TOSPRAXCursor::SetIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer)
{
    CheckOpen();
    FTableManager->SetIndexDefinition(AIndexPos, ABuffer);
    // The key order and the tree are copies made from the definition, so a change to the active
    // index has to be loaded again. Changes to other indexes are picked up when they are selected.
    if (AIndexPos == FIndexPos)
        LoadIndexDefinition();
}

void TOSPRAXCursor::UpdateIndexDefinition(uint8_t AIndexPos, const TOSPRAXIndexDefinition& ABuffer)
{
    CheckOpen();
    FTableManager->UpdateIndexDefinition(AIndexPos, ABuffer);
    if (AIndexPos == FIndexPos)
        LoadIndexDefinition();
}

bool TOSPRAXCursor::IsIndexUnique(uint8_t AIndexPos) const
{
    return FTableManager->GetIndexDefinition(AIndexPos).KeyUnique;
}

TOSPRAXRangeKeys TOSPRAXCursor::RangeKeys() const
{
    return TOSPRAXRangeKeys(FKeyOrder, *FCharMap);
}

// ---- Keys and tree ------------------------------------------------------------------------------------------------

TOSPRAXIndexTree& TOSPRAXCursor::Tree()
{
    CheckOpen();
    // There is no tree in physical order or without an index, and a keyed operation tried then
    // ends here with an error. The reference handed out lasts until the next LoadIndexDefinition,
    // which destroys the tree, so don't keep it across an index change.
    if (FState->FIndexTree == nullptr)
        RaiseCursorError(OSPRAX_INDEXCORRUPT);
    return *FState->FIndexTree;
}

void TOSPRAXCursor::GetKeyValues(const uint8_t* ARecordBuffer, uint8_t* AKeyBuffer) const
{
    FKeyOrder.GetKeyValues(ARecordBuffer, AKeyBuffer);
}

int TOSPRAXCursor::CompareKeys(const uint8_t* AKey1, const uint8_t* AKey2, int32_t ACompareLength) const
{
    return FKeyOrder.CompareKeys(AKey1, AKey2, ACompareLength);
}

const uint8_t* TOSPRAXCursor::GetCurrentKey() const
{
    // Slots count from 1, so a counter of 0 means that there is no current key. The upper test
    // covers a counter that lies beyond the keys the page holds now.
    if (FState->FCurrentPage == nullptr || FState->FCurKeyCounter < 1 ||
        FState->FCurKeyCounter > FState->FCurrentPage->GetNumberOfKeys())
        return nullptr;
    return FState->FCurrentPage->GetKey(FState->FCurKeyCounter);
}

bool TOSPRAXCursor::CompareCurrentRecordToKey(const uint8_t* AKeyBuffer, int32_t ACompareLength) const
{
    // The key is built from the record buffer and not taken from the index page, so it reflects
    // the field values in the buffer at this moment. A compare length below KeySize() tests just
    // the leading part of the key.
    if (FCurrentRecord == nullptr || KeySize() == 0)
        return false;
    std::vector<uint8_t> key(KeySize(), 0);
    GetKeyValues(FCurrentRecord->Buffer(), key.data());
    return CompareKeys(AKeyBuffer, key.data(), ACompareLength) == 0;
}

void TOSPRAXCursor::AddIndexKey(const uint8_t* AKey, int32_t ARecordNumber, TOSPRAXIndexTree::TKeyPlace* APlace)
{
    Tree().AddIndexKey(AKey, ARecordNumber, APlace);
}

void TOSPRAXCursor::RemoveIndexKey(const uint8_t* AKey, TOSPRAXIndexTree::TKeyPlace* APlace)
{
    Tree().RemoveIndexKey(AKey, APlace);
}

void TOSPRAXCursor::ReplaceIndexKey(const uint8_t* AOldKey, const uint8_t* ANewKey, int32_t ARecordNumber)
{
    Tree().ReplaceIndexKey(AOldKey, ANewKey, ARecordNumber);
}

bool TOSPRAXCursor::KeyExists(const uint8_t* AKey)
{
    // Tree() is called before the guarded read, so a closed cursor or a missing index raises its
    // error directly and does not pass through the guard.
    TOSPRAXIndexTree& tree = Tree();
    return GuardedRead([&] { return tree.KeyExists(AKey); }, false);
}

bool TOSPRAXCursor::KeyExistsForRecord(const uint8_t* AKey, int32_t ARecordNumber)
{
    TOSPRAXIndexTree& tree = Tree();
    return GuardedRead([&] { return tree.KeyExistsForRecord(AKey, ARecordNumber); }, false);
}

bool TOSPRAXCursor::VerifyIndexSubtree(int32_t APageNumber, const uint8_t* AFirstKey, int32_t AExpectedCount)
{
    TOSPRAXIndexTree& tree = Tree();
    const int32_t records = PhysicalRecordsUsed();
    return GuardedRead([&] { return tree.VerifyIndexSubtree(APageNumber, AFirstKey, AExpectedCount, records); },
                       false);
}

void TOSPRAXCursor::FreeIndexPages(int32_t APageNumber)
{
    Tree().FreeIndexPages(APageNumber);
}

void TOSPRAXCursor::RaiseKeyViolation() const
{
    // The primary index has an empty name, so the message needs a word in its place.
    EngineManager()->RaiseError(OSPRAX_KEYVIOL, {.DatabaseName = ProperDatabaseName(), .TableName = ProperTableName(),
                                                 .IndexName = FIndexName.empty() ? "Primary" : FIndexName});
}

// ---- Searches inside one page -------------------------------------------------------------------------------------

namespace {

// The first slot whose key is not lower than AKey over ALength bytes (count + 1 when every key is lower).
int32_t FirstNotLower(TOSPRAXPage* APage, const TOSPRAXKeyOrder& AOrder, const uint8_t* AKey, int32_t ALength)
{
    // Slots below low hold lower keys and slots above high hold keys that are not lower; the loop
    // ends when the two meet, with low on the first that is not lower. For keys 10, 20, 20, 30 and
    // a search for 20, mid 2 moves high to 1, mid 1 moves low to 2, and 2 is the first of the
    // equal keys.
    int32_t low = 1;
    int32_t high = APage->GetNumberOfKeys();
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        if (AOrder.CompareKeys(APage->GetKey(mid), AKey, ALength) < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return low;
}

} // namespace

// Returns a slot from 1 to the number of keys even when the key is missing: the last slot with a
// lower key, or 1 when there is none. On an inner page that is the subtree to go down into. In a
// leaf with 10, 20, 30 a search for 25 gives slot 2 and one for 5 gives slot 1, both with AFound
// false, so callers must look at AFound before using the slot as a match. An empty page counts as
// corruption.
int32_t TOSPRAXCursor::SearchPage(TOSPRAXPage* APage, const uint8_t* AKey, int32_t ACompareLength, bool& AFound) const
{
    AFound = false;
    const int32_t count = APage->GetNumberOfKeys();
    if (count == 0)
        RaiseCursorError(OSPRAX_INDEXCORRUPT);
    const int32_t first = FirstNotLower(APage, FKeyOrder, AKey, ACompareLength);
    const int32_t lastLower = first - 1;
    if (first <= count && CompareKeys(APage->GetKey(first), AKey, ACompareLength) == 0) {
        // A match on an inner page only guides the descent, so AFound is set on leaves alone. For
        // inner keys A1, B1, B4 and the partial key B, the first match is slot 2, but slot 1 is
        // returned because its subtree may end with keys such as B0.
        AFound = APage->IsLeaf();
        // With a part of the key compared, equal keys may start in the subtree of the slot before.
        if (!APage->IsLeaf() && ACompareLength < KeySize() && lastLower > 0)
            return lastLower;
        return first;
    }
    return lastLower > 0 ? lastLower : 1;
}

// Unlike SearchPage, this compares the whole key, reports a match on inner pages too, and for a
// missing key in a leaf gives the next higher slot. With 10, 20, 30 in a leaf, 25 gives slot 3. So
// does 35, as the slot is held to the last one, whose key is then lower than the one sought; the
// caller has to allow for that. On an inner page 25 gives slot 2, the subtree where it would lie.
int32_t TOSPRAXCursor::SearchPageSoft(TOSPRAXPage* APage, const uint8_t* AKey, bool& AFound) const
{
    AFound = false;
    const int32_t count = APage->GetNumberOfKeys();
    if (count == 0)
        RaiseCursorError(OSPRAX_INDEXCORRUPT);
    const int32_t first = FirstNotLower(APage, FKeyOrder, AKey, KeySize());
    if (first <= count && CompareKeys(APage->GetKey(first), AKey, KeySize()) == 0) {
        AFound = true;
        return first;
    }
    if (APage->IsLeaf())
        return first <= count ? first : count;
    return first > 1 ? first - 1 : 1;
}

// ASoftSeek decides where a missing key lands in a leaf: on the next higher slot, held to the last
// one, or on the last lower slot, held to the first. With 10, 20, 30 and the key 25 that is slot 3
// or slot 2. Inner pages take the lower slot either way, since the descent must enter the subtree
// that spans the key.
int32_t TOSPRAXCursor::SearchPageSequence(TOSPRAXPage* APage, const uint8_t* AKey, bool ASoftSeek,
                                          int32_t& ASequence, bool& AFound) const
{
    AFound = false;
    const int32_t count = APage->GetNumberOfKeys();
    if (count == 0)
        RaiseCursorError(OSPRAX_INDEXCORRUPT);
    const int32_t first = FirstNotLower(APage, FKeyOrder, AKey, KeySize());
    int32_t position;
    if (first <= count && CompareKeys(APage->GetKey(first), AKey, KeySize()) == 0) {
        AFound = true;
        position = first;
    } else if (APage->IsLeaf() && ASoftSeek)
        position = first <= count ? first : count;
    else
        position = first > 1 ? first - 1 : 1;
    // The count is added and not assigned, so a descent sums it over the pages it passes. The
    // caller must give ASequence its starting value before the first page.
    ASequence += APage->GetPageKeyCount(position);
    return position;
}

// Sets the bit of each record from slot AKeyCounter up to and including AUpperKey, moving right
// from leaf to leaf. APage changes along the way: pages left behind are put back here, and on a
// normal return or a retry it names the page still held by the caller. Bits are added to what
// ABitmap already holds.
void TOSPRAXCursor::CollectKeyRecords(TOSPRAXPage*& APage, TOSPRAXSparseBitmap& ABitmap, bool& ARetry,
                                      int32_t AKeyCounter, const uint8_t* AUpperKey)
{
    ARetry = false;
    const int32_t pages = PhysicalPagesUsed();
    const int32_t records = PhysicalRecordsUsed();
    // A leaf chain longer than the file has pages runs in a circle.
    for (int32_t visited = 0; visited <= pages; ++visited) {
        if (!APage->IsLeaf())
            RaiseCursorError(OSPRAX_INDEXCORRUPT);
        const int32_t count = APage->GetNumberOfKeys();
        if (count == 0)
            RaiseCursorError(OSPRAX_INDEXCORRUPT);
        // A start slot outside the page, or one already above the bound, means that there is
        // nothing to collect; it is not an error, unlike an inner page or an empty leaf.
        if (AKeyCounter < 1 || AKeyCounter > count)
            return;
        if (CompareKeys(APage->GetKey(AKeyCounter), AUpperKey, KeySize()) > 0)
            return;
        int32_t last = count;
        // The bound falls inside this page. The start slot is known not to lie above it, so
        // SearchPage returns the last slot still in range: with keys 10, 20, 30, 40 and the bound
        // 25 it gives 2, and slots 1 and 2 are collected.
        if (CompareKeys(APage->GetKey(count), AUpperKey, KeySize()) > 0) {
            bool found = false;
            last = SearchPage(APage, AUpperKey, KeySize(), found);
        }
        for (int32_t slot = AKeyCounter; slot <= last; ++slot) {
            // The number comes from the page and is checked before it is used as a bit position,
            // so a damaged key cannot set a bit outside the table's records.
            const int32_t record = APage->GetRecordNumber(slot);
            if (record < 1 || record > records)
                RaiseCursorError(OSPRAX_INDEXCORRUPT);
            ABitmap.SetBit(record);
        }
        if (last < count)
            return;
        const int32_t right = APage->GetRightNumber();
        if (right == 0)
            return;
        // The next leaf is fetched before the current one is put back. If that fails, APage is
        // still the page the caller holds, ARetry is set, and the bits set so far stay in the
        // bitmap.
        TOSPRAXPage* next = nullptr;
        if (!GetPage(right, next)) {
            ARetry = true;
            return;
        }
        PutPage(APage);
        APage = next;
        AKeyCounter = 1;
    }
    RaiseCursorError(OSPRAX_INDEXCORRUPT);
}

// Counts how many slots, the starting one included, hold record numbers that rise by one going
// forward or fall by one going backward. For records 7, 8, 9, 12, going forward from slot 1 gives
// 3, or 2 when AMaxCount is 2; going backward from slot 3 also gives 3. The count stops at the
// edge of the page even if the run goes on in the next leaf.
int32_t TOSPRAXCursor::CountConsecutiveRecords(TOSPRAXPage* APage, int32_t AMaxCount, int32_t AKeyCounter,
                                               uint8_t ADirection) const
{
    const int32_t count = APage->GetNumberOfKeys();
    if (AMaxCount <= 0 || AKeyCounter < 1 || AKeyCounter > count)
        return 0;
    int32_t result = 1;
    int32_t record = APage->GetRecordNumber(AKeyCounter);
    if (ADirection == OSPRAXDirectionForward) {
        for (int32_t slot = AKeyCounter + 1; slot <= count && result < AMaxCount; ++slot) {
            if (APage->GetRecordNumber(slot) != record + 1)
                break;
            ++record;
            ++result;
        }
    } else {
        for (int32_t slot = AKeyCounter - 1; slot >= 1 && result < AMaxCount; --slot) {
            if (APage->GetRecordNumber(slot) != record - 1)
                break;
            --record;
            ++result;
        }
    }
    return result;
}

// ---- Table creation -----------------------------------------------------------------------------------------------

namespace {

// The file settings of a new table, its page and block sizes rounded up to multiples of 8.
TOSPRAXTableSettings TableSettings(const TOSPRAXNewTableSettings& ASettings)
{
    TOSPRAXTableSettings settings;
    settings.LocaleID = ASettings.LocaleID;
    settings.Encrypted = ASettings.Encrypted;
    settings.Password = ASettings.Password;
    // Both the check in the cursor's CreateTable and the creation itself take their sizes from
    // here, so the limits are tested on the same rounded values that are stored. A page size of
    // 4097 becomes 4104 in both.
    settings.IndexPageSize = RoundUpToMultipleOf8(ASettings.IndexPageSize);
    settings.BlobBlockSize = RoundUpToMultipleOf8(ASettings.BlobBlockSize);
    settings.LastAutoIncID = ASettings.LastAutoIncID;
    return settings;
}

} // namespace

// The validation also completes the definitions in place: it trims names, sets offsets and data
// sizes and fills in key sizes. The creation step relies on these, so it has to come second.
// Expression fields are refused here.
void TOSPRAXCursor::CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting,
                                TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                                TOSPRAXIndexDefinitions& AIndexes, bool ALeaveOpen)
{
    CheckNotOpen();
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    ValidateTableDefinition(TableSettings(ASettings), AFields, ANumberOfIndexes, AIndexes, false, DefinitionNames());
    Operations().CreateTable(ASettings, AOverwriteExisting, AFields, ANumberOfIndexes, AIndexes, ALeaveOpen);
}

void TOSPRAXLocalCursor::CreateTable(const TOSPRAXNewTableSettings& ASettings, bool AOverwriteExisting,
                                     TOSPRAXFieldDefinitions& AFields, uint8_t ANumberOfIndexes,
                                     TOSPRAXIndexDefinitions& AIndexes, bool ALeaveOpen)
{
    const TOSPRAXTableSettings settings = TableSettings(ASettings);
    if (!AOverwriteExisting && FCursor.FDatabaseManager->TableExists(FCursor.FTableName, false, false))
        FCursor.RaiseCursorError(OSPRAX_TABLEEXISTS);
    std::vector<const TOSPRAXFieldDefinition*> fields;
    fields.reserve(AFields.size());
    for (const TOSPRAXFieldDefinition& field : AFields)
        fields.push_back(&field);
    // The array starts out all null. Slots between the last secondary index and the text index
    // stay null, while the text index is passed in each case.
    const TOSPRAXIndexDefinition* indexes[IndexDefinitionSlots] = {};
    for (int32_t position = 0; position <= ANumberOfIndexes; ++position)
        indexes[position] = &AIndexes[size_t(position)];
    indexes[TextIndexPos] = &AIndexes[TextIndexPos];
    FCursor.FTableManager = FCursor.FDatabaseManager->CreateTable(
        FCursor.FTableName, settings.LocaleID, ASettings.UserMajorVersion, ASettings.UserMinorVersion,
        settings.Encrypted, settings.Password, ASettings.Description, settings.IndexPageSize, settings.BlobBlockSize,
        settings.LastAutoIncID, static_cast<uint16_t>(fields.size()), fields.data(), ANumberOfIndexes, indexes,
        FCursor.FTemporary, ALeaveOpen, FCursor.FResultSet);
    // A table that is neither left open nor given its own text parameters goes straight from here
    // to CloseCursor, without a full open. In the other cases the flag is taken back below before
    // OpenCursor runs.
    FCursor.FIsOpen = true;
    // Parameters other than the engine's defaults are stored in the new table; the defaults need no chain, since a
    // table without one reads them.
    TOSPRAXLocaleStringList stopWords;
    stopWords.SetLocaleID(uint32_t(settings.LocaleID));
    TOSPRAXCharSet spaceChars;
    TOSPRAXCharSet includeChars;
    TOSPRAXEngineManager::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    const TOSPRAXCharSet empty{};
    bool customText = false;
    // The given words go through the same list type with the same locale as the defaults, so
    // whatever the list does to its entries applies to both sides of the comparison. Without given
    // words the defaults stand.
    if (ASettings.TextStopWords) {
        TOSPRAXLocaleStringList given;
        given.SetLocaleID(uint32_t(settings.LocaleID));
        for (const std::string& word : *ASettings.TextStopWords)
            given.Add(word);
        customText = given.Count() != stopWords.Count();
        for (int i = 0; !customText && i < given.Count(); ++i)
            customText = given.Strings(i) != stopWords.Strings(i);
    }
    // An empty set means that none was given, so it does not count as a difference.
    auto differs = [&](const TOSPRAXCharSet& AGiven, const TOSPRAXCharSet& ADefault) {
        return std::memcmp(AGiven.Bits, empty.Bits, sizeof(empty.Bits)) != 0 &&
               std::memcmp(AGiven.Bits, ADefault.Bits, sizeof(ADefault.Bits)) != 0;
    };
    customText = customText || differs(ASettings.TextSpaceChars, spaceChars) ||
                 differs(ASettings.TextIncludeChars, includeChars);
    try {
        if (ALeaveOpen || customText) {
            FCursor.FIsOpen = false;
            FCursor.OpenCursor(false, true);
        }
        if (customText) {
            // The text parameters are stored together, so when one differs, those not given are
            // filled in with the defaults. If only the space characters are custom, the default
            // stop words and include characters are written along with them.
            std::vector<std::string> words;
            if (ASettings.TextStopWords)
                words = *ASettings.TextStopWords;
            else
                for (int i = 0; i < stopWords.Count(); ++i)
                    words.push_back(stopWords.Strings(i));
            const bool emptySet = std::memcmp(ASettings.TextSpaceChars.Bits, empty.Bits, sizeof(empty.Bits)) == 0;
            const bool emptyInclude =
                std::memcmp(ASettings.TextIncludeChars.Bits, empty.Bits, sizeof(empty.Bits)) == 0;
            FCursor.SetTextIndexParams(&words, emptySet ? spaceChars : ASettings.TextSpaceChars,
                               emptyInclude ? includeChars : ASettings.TextIncludeChars);
            if (ALeaveOpen)
                FCursor.WriteTextIndexParams();
        }
        if (!ALeaveOpen)
            FCursor.CloseCursor(false);
    } catch (...) {
        // An error while closing is swallowed so that the caller gets the one that made the
        // creation fail.
        try {
            FCursor.CloseCursor(false);
        } catch (...) {
        }
        throw;
    }
}

// Gives the fields numbers equal to their positions and carries the indexes along: fields numbered
// 1, 4, 9 become 1, 2, 3, and a key on 9 becomes a key on 3. The indexes must go first, because
// the mapping looks up the old numbers in FPhysicalFields.
void TOSPRAXCursor::RenumberPhysicalFields()
{
    CheckOpen();
    const uint8_t count = FTableManager->GetIndexCount();
    for (int32_t position = 0; position <= IndexDefinitionSlots - 1; ++position) {
        if (position > count && position != TextIndexPos)
            continue;
        TOSPRAXIndexDefinition definition = FTableManager->GetIndexDefinition(uint8_t(position));
        MapIndexFieldNumbersToPositions(definition, FPhysicalFields);
        FTableManager->UpdateIndexDefinition(uint8_t(position), definition);
    }
    for (uint16_t position = 1; position <= FPhysicalFields.size(); ++position) {
        // The table manager counts field positions from 1 and the vector from 0.
        TOSPRAXFieldDefinition field = FPhysicalFields[position - 1u];
        field.FieldNum = position;
        FTableManager->UpdateFieldDefinitionByPos(position, field);
    }
    LoadPhysicalFields();
    // The cursor's own field definitions are matched by position with the physical ones just
    // reloaded. A result set is left out and keeps its numbers.
    if (!FResultSet)
        for (size_t i = 0; i < FFieldDefinitions.size() && i < FPhysicalFields.size(); ++i) {
            FFieldDefinitions[i]->FieldNum = FPhysicalFields[i].FieldNum;
            FFieldDefinitions[i]->OriginFieldNum = FPhysicalFields[i].FieldNum;
        }
    // FKeyFields still holds the old numbers of the active index, so its key order and tree are
    // rebuilt last, from the renumbered fields.
    LoadIndexDefinition();
}

} // namespace osprax
