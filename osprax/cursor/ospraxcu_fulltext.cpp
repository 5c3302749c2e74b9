// ISAM table cursor: the full-text index. Its parameters (stop words, space and include characters) live in a chain
// of data pages of the index file; its entries (field, upper-cased word, record ID) follow the rows' string and memo
// fields as rows are added, changed and deleted; TEXTSEARCH and TEXTOCCURS compare one row's words with search words.
#include <cstring>

#include "osprax/cursor/ospraxcu_fulltext.h"
#include "osprax/cursor/ospraxcu_remote.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

namespace {

// Layout of a key: a leading byte, the field number in bytes 1 and 2, the word in bytes 3 to 63
// and the record ID in bytes 64 to 67. The offsets depend on each other: 3 + 61 = 64.
constexpr int32_t TextKeyFieldOffset = 1;
constexpr int32_t TextKeyWordOffset = 3;
constexpr int32_t TextKeyWordBytes = 61;
constexpr int32_t TextKeyRecordOffset = 64;
// A chain of parameter pages is followed at most this many times for one page (the cache may refuse a get while
// the table changes).
constexpr int MaxPageAttempts = 8;

int32_t ReadInt32(const uint8_t* AData)
{
    return GetLEInt32(AData);
}

bool IsMemo(const TOSPRAXFieldDefinition& AField)
{
    return AField.DataType == fdtBlob && AField.SubType == fstMemo;
}

// Wide-character strings are left out because StringFieldText reads a field as single-byte text.
bool IsIndexableString(const TOSPRAXFieldDefinition& AField)
{
    return AField.DataType == fdtString && AField.SubType != fstWideChar;
}

// A null result means that the list has no entry for the field, which differs from an entry with
// empty text: UpdateRecordWords skips the first and indexes the second.
const std::string* MemoText(const TOSPRAXCursor::TMemoTexts& AMemos, uint16_t AFieldNum)
{
    for (const auto& [number, text] : AMemos)
        if (number == AFieldNum)
            return &text;
    return nullptr;
}

void AppendInt32(std::string& AOut, int32_t AValue)
{
    uint8_t bytes[4];
    PutLEInt32(bytes, AValue);
    AOut.append(reinterpret_cast<const char*>(bytes), 4);
}

// Writes the length as four bytes and then the characters, the form that readString in
// UnpackTextIndexParams takes apart.
void AppendString(std::string& AOut, std::string_view AValue)
{
    AppendInt32(AOut, static_cast<int32_t>(AValue.size()));
    AOut.append(AValue);
}

} // namespace

// ---- Parameters ---------------------------------------------------------------------------------------------------

void TOSPRAXCursorText::GetTextIndexParams()
{
    if (FTextParamsRead)
        return;
    if (FCursor.IsRemote())
        return FCursor.FRemote->GetTextIndexParams();
    ReadTextIndexParams();
    FTextParamsRead = true;
}

const TOSPRAXLocaleStringList& TOSPRAXCursorText::TextStopWords()
{
    GetTextIndexParams();
    return FTextStopWords;
}

TOSPRAXCharSet TOSPRAXCursorText::TextSpaceChars()
{
    GetTextIndexParams();
    return FTextSpaceChars;
}

TOSPRAXCharSet TOSPRAXCursorText::TextIncludeChars()
{
    GetTextIndexParams();
    return FTextIncludeChars;
}

// Changes the parameters in memory and marks them dirty; WriteTextIndexParams stores them. A null
// list gives no stop words.
void TOSPRAXCursorText::SetTextIndexParams(const std::vector<std::string>* AStopWords,
                                           const TOSPRAXCharSet& ASpaceChars, const TOSPRAXCharSet& AIncludeChars)
{
    FTextStopWords.SetLocaleID(uint32_t(FCursor.LocaleID()));
    FTextStopWords.Clear();
    if (AStopWords != nullptr)
        for (const std::string& word : *AStopWords)
            FTextStopWords.Add(word);
    FTextSpaceChars = ASpaceChars;
    FTextIncludeChars = AIncludeChars;
    FTextParamsDirty = true;
    // Marked as read so that the next GetTextIndexParams does not replace the new values with the
    // stored ones.
    FTextParamsRead = true;
}

// Makes sure that ASize bytes can be read at APos, moving to the next page when they do not fit.
// An item is not split over pages: with an area of 1000 and position 990, 10 bytes stay on the
// page and 20 are read from position 0 of the next one.
void TOSPRAXCursorText::EnsureTextParamsReadSpace(int32_t ASize, int32_t& APos, TOSPRAXPage*& APage)
{
    const int32_t area = FCursor.IndexPageBufferSize();
    // Lengths come from the stored data, so they are checked before use. An item larger than a
    // page cannot exist, and the check also keeps the sum below from overflowing.
    if (ASize < 0 || ASize > area)
        FCursor.RaiseCursorError(OSPRAX_INDEXCORRUPT);
    if (APos + ASize <= area)
        return;
    const int32_t next = APage->GetRightNumber();
    if (next <= 0)
        FCursor.RaiseCursorError(OSPRAX_INDEXCORRUPT);
    TOSPRAXPage* page = nullptr;
    bool got = false;
    for (int attempt = 0; attempt < MaxPageAttempts && !got; ++attempt)
        got = FCursor.GetTextParamsPage(next, page);
    if (!got)
        FCursor.RaiseCursorError(OSPRAX_INDEXCORRUPT);
    // The old page is given back after the new one was obtained. APage thus names the one page
    // held at each point where an error may be raised, and the caller's handler gives back the
    // right one.
    FCursor.PutPage(APage);
    APage = page;
    APos = 0;
    if (APage->GetPageType() != ptData || APage->Size() < area)
        FCursor.RaiseCursorError(OSPRAX_INDEXCORRUPT);
}

// Reads the chain in the order WriteTextIndexParams uses: the word count, each word with its
// length, then the space set and the include set. Without a first page the engine's defaults are
// taken.
void TOSPRAXCursorText::ReadTextIndexParams()
{
    FCursor.CheckOpen();
    FTextStopWords.SetLocaleID(uint32_t(FCursor.FLocaleID));
    FTextStopWords.Clear();
    FTextSpaceChars.Clear();
    FTextIncludeChars.Clear();
    TOSPRAXReadAccess access(&FCursor);
    TOSPRAXPage* page = nullptr;
    try {
        if (!FCursor.GetFirstTextParamsPage(page)) {
            TOSPRAXEngineManager::GetDefaultTextIndexParams(FTextStopWords, FTextSpaceChars, FTextIncludeChars);
        } else {
            const int32_t area = FCursor.IndexPageBufferSize();
            // The first page is checked here, because EnsureTextParamsReadSpace checks the size of
            // the pages it moves to.
            if (page->Size() < area || area < 4)
                FCursor.RaiseCursorError(OSPRAX_INDEXCORRUPT);
            int32_t pos = 0;
            const int32_t count = ReadInt32(page->Buffer());
            pos = 4;
            if (count < 0)
                FCursor.RaiseCursorError(OSPRAX_INDEXCORRUPT);
            for (int32_t i = 0; i < count; ++i) {
                // Length and characters are requested separately, so a word may start on the page
                // after its length.
                EnsureTextParamsReadSpace(4, pos, page);
                const int32_t length = ReadInt32(page->Buffer() + pos);
                pos += 4;
                EnsureTextParamsReadSpace(length, pos, page);
                FTextStopWords.Add(std::string(reinterpret_cast<const char*>(page->Buffer() + pos), size_t(length)));
                pos += length;
            }
            for (TOSPRAXCharSet* set : {&FTextSpaceChars, &FTextIncludeChars}) {
                EnsureTextParamsReadSpace(4, pos, page);
                const int32_t length = ReadInt32(page->Buffer() + pos);
                pos += 4;
                // A set is 32 bytes; a longer one can only come from a damaged chain.
                if (length > int32_t(sizeof(set->Bits)))
                    FCursor.RaiseCursorError(OSPRAX_INDEXCORRUPT);
                EnsureTextParamsReadSpace(length, pos, page);
                // A set shorter than 32 bytes leaves its remaining bits at 0, as both sets were
                // cleared above. A negative length was refused by the call before.
                std::memcpy(set->Bits, page->Buffer() + pos, size_t(length));
                pos += length;
            }
        }
    } catch (...) {
        FCursor.PutPage(page);
        throw;
    }
    FCursor.PutPage(page);
    // Memory now agrees with the stored parameters or the defaults, so there is nothing to write.
    FTextParamsDirty = false;
}

// Must break pages by the same rule as EnsureTextParamsReadSpace, position plus size within the
// area; if the two differ, the reader looks for items in the wrong place.
void TOSPRAXCursorText::EnsureTextParamsWriteSpace(int32_t ASize, int32_t& APos, TOSPRAXPage*& APage)
{
    if (APos + ASize <= FCursor.IndexPageBufferSize())
        return;
    TOSPRAXPage* next = nullptr;
    const int32_t right = APage->GetRightNumber();
    // Pages of an earlier chain are used again before new ones are allocated. Pages left over
    // after a shorter write stay linked; the reader stops by its counts and does not reach them.
    if (right >= 1) {
        bool got = false;
        for (int attempt = 0; attempt < MaxPageAttempts && !got; ++attempt)
            got = FCursor.GetTextParamsPage(right, next);
        if (!got || next->GetPageType() != ptData)
            FCursor.RaiseCursorError(OSPRAX_INDEXCORRUPT);
        next->AllocateBuffer();
    } else {
        next = FCursor.AllocateTextParamsPage();
        next->SetPageType(ptData);
        next->AllocateBuffer();
    }
    next->SetIsDirty(true);
    // The link is set while the old page is still held, and both pages are marked dirty before the
    // old one is given back.
    APage->SetRightNumber(next->Number());
    APage->SetIsDirty(true);
    FCursor.PutPage(APage);
    APage = next;
    APos = 0;
}

// Does nothing unless the parameters were changed. BeginWrite is matched by EndWrite on the normal
// path and on an error, and the dirty flag is cleared last, so a failed write can be repeated.
void TOSPRAXCursorText::WriteTextIndexParams()
{
    if (!FTextParamsDirty)
        return;
    FCursor.CheckOpen();
    FCursor.CheckNotReadOnly();
    FCursor.BeginWrite();
    TOSPRAXPage* page = nullptr;
    try {
        // The first write creates the chain and records its first page as the root, where later
        // reads start.
        if (!FCursor.GetFirstTextParamsPage(page)) {
            page = FCursor.AllocateTextParamsPage();
            FCursor.SetTextParamsRootPageNumber(page->Number());
            page->SetPageType(ptData);
        }
        page->AllocateBuffer();
        page->SetIsDirty(true);
        const int32_t area = FCursor.IndexPageBufferSize();
        int32_t pos = 0;
        PutLEInt32(page->Buffer(), FTextStopWords.Count());
        pos = 4;
        for (int i = 0; i < FTextStopWords.Count(); ++i) {
            const std::string& word = FTextStopWords.Strings(i);
            EnsureTextParamsWriteSpace(4, pos, page);
            // A word is cut to what one page holds, since the reader refuses a longer item.
            const int32_t length = std::min(int32_t(word.size()), area);
            PutLEInt32(page->Buffer() + pos, length);
            pos += 4;
            EnsureTextParamsWriteSpace(length, pos, page);
            std::memcpy(page->Buffer() + pos, word.data(), size_t(length));
            pos += length;
        }
        for (const TOSPRAXCharSet* set : {&FTextSpaceChars, &FTextIncludeChars}) {
            EnsureTextParamsWriteSpace(4, pos, page);
            PutLEInt32(page->Buffer() + pos, int32_t(sizeof(set->Bits)));
            pos += 4;
            EnsureTextParamsWriteSpace(int32_t(sizeof(set->Bits)), pos, page);
            std::memcpy(page->Buffer() + pos, set->Bits, sizeof(set->Bits));
            pos += int32_t(sizeof(set->Bits));
        }
        FCursor.PutPage(page);
        // Set to null so that an error in FlushBuffers does not make the handler give the page
        // back a second time.
        page = nullptr;
        FCursor.FlushBuffers(true, false, false, true, false);
    } catch (...) {
        FCursor.PutPage(page);
        // Outside a transaction the half-written buffers are freed here; inside one they are left
        // to it.
        if (!FCursor.InTransaction())
            FCursor.FTableManager->FreeBuffers(false, true, false);
        FCursor.EndWrite();
        throw;
    }
    FCursor.EndWrite();
    FTextParamsDirty = false;
}

// Packs the parameters as a count, the words and the two sets. The words "a" and "the" take 4 + 5
// + 7 = 16 bytes before the sets. A null list is written as -1, which unpacks to no words, just
// like a count of 0.
std::string TOSPRAXCursorText::PackTextIndexParams(const std::vector<std::string>* AStopWords,
                                                   const TOSPRAXCharSet& ASpaceChars,
                                                   const TOSPRAXCharSet& AIncludeChars)
{
    std::string out;
    AppendInt32(out, AStopWords != nullptr ? int32_t(AStopWords->size()) : -1);
    if (AStopWords != nullptr)
        for (const std::string& word : *AStopWords)
            AppendString(out, word);
    AppendString(out, CharSetToStr(ASpaceChars));
    AppendString(out, CharSetToStr(AIncludeChars));
    return out;
}

// Reads the parts in exactly the order PackTextIndexParams writes them. The outputs are filled as
// it goes, so an error on truncated data can leave them partly set.
void TOSPRAXCursorText::UnpackTextIndexParams(std::string_view AData, TOSPRAXLocaleStringList& AStopWords,
                                              TOSPRAXCharSet& ASpaceChars, TOSPRAXCharSet& AIncludeChars)
{
    size_t pos = 0;
    auto readInt = [&]() {
        // The position does not pass the end of the data, so this subtraction cannot wrap around.
        if (AData.size() - pos < 4)
            RaiseEngineError(OSPRAX_INDEXCORRUPT, {.Message = "Truncated full-text parameters"});
        const int32_t value = GetLEInt32(reinterpret_cast<const uint8_t*>(AData.data() + pos));
        pos += 4;
        return value;
    };
    auto readString = [&]() {
        const int32_t length = readInt();
        // The sign is tested before the cast, as a negative length would turn into a huge unsigned
        // one.
        if (length < 0 || AData.size() - pos < size_t(length))
            RaiseEngineError(OSPRAX_INDEXCORRUPT, {.Message = "Truncated full-text parameters"});
        std::string value(AData.substr(pos, size_t(length)));
        pos += size_t(length);
        return value;
    };
    AStopWords.Clear();
    const int32_t count = readInt();
    for (int32_t i = 0; i < count; ++i)
        AStopWords.Add(readString());
    ASpaceChars.Clear();
    AIncludeChars.Clear();
    StrToCharSet(readString(), ASpaceChars);
    StrToCharSet(readString(), AIncludeChars);
}

// ---- Words and keys -----------------------------------------------------------------------------------------------

void TOSPRAXCursorText::BuildWordList(const std::string& AFieldName, bool ASearchForm, bool ACountOccurrences,
                                      TOSPRAXLocaleStringList& AList, int32_t ATextSize, const char* AText)
{
    // Must come first: the character sets passed below are filled by it, and callers rely on it
    // for the stop words they test afterwards.
    GetTextIndexParams();
    AList.SetLocaleID(uint32_t(FCursor.FLocaleID));
    FCursor.EngineManager()->BuildWordList(FCursor.FTableName, AFieldName, AText, ATextSize, AList, FTextSpaceChars,
                                           FTextIncludeChars, ACountOccurrences, ASearchForm);
}

// The open and table manager tests come first, so the question can be put to a closed cursor. A
// definition without key fields means that there is no full-text index.
bool TOSPRAXCursorText::HasTextIndex() const
{
    return FCursor.FIsOpen && FCursor.FTableManager != nullptr &&
           FCursor.FTableManager->GetIndexDefinition(TextIndexPos).KeyFieldCount > 0;
}

// Builds the key of one word of one field in one record. Numbers are stored high byte first so
// that comparing bytes gives numeric order: field 258 becomes 1, 2.
void TOSPRAXCursorText::BuildTextKey(uint16_t AFieldNum, const std::string& AWord, int32_t ARecordID,
                                     uint8_t* AKey) const
{
    std::memset(AKey, 0, TextIndexKeySize);
    AKey[0] = 1;
    AKey[TextKeyFieldOffset] = uint8_t(AFieldNum >> 8);
    AKey[TextKeyFieldOffset + 1] = uint8_t(AFieldNum & 0xFF);
    std::string word = AWord;
    // Words are stored in upper case, so searches must build their keys here too to meet the
    // entries.
    LocaleUpperCase(uint32_t(FCursor.FLocaleID), word);
    // At most 60 bytes are copied, which keeps the last byte of the word part 0. Words that agree
    // in their first 60 bytes have the same word part.
    std::memcpy(AKey + TextKeyWordOffset, word.data(), std::min<size_t>(word.size(), TextKeyWordBytes - 1));
    // Flipping the sign bit puts negative IDs before positive ones in byte order: -1 becomes
    // 7FFFFFFF, 0 becomes 80000000 and 1 becomes 80000001.
    const uint32_t id = uint32_t(ARecordID) ^ 0x80000000u;
    AKey[TextKeyRecordOffset] = uint8_t(id >> 24);
    AKey[TextKeyRecordOffset + 1] = uint8_t(id >> 16);
    AKey[TextKeyRecordOffset + 2] = uint8_t(id >> 8);
    AKey[TextKeyRecordOffset + 3] = uint8_t(id);
}

// Turns a text into its index keys: the engine's text filter first, then the split into words,
// then a key for each word that is not a stop word. Inserting, deleting and checking share it, so
// they agree on the entries a text has.
std::vector<std::vector<uint8_t>> TOSPRAXCursorText::TextKeys(uint16_t AFieldNum, const std::string& AFieldName,
                                                              int32_t ARecordID, int32_t ABytes, const char* ABuffer)
{
    const std::string text = FCursor.EngineManager()->TextIndexFilter(FCursor.FTableName, AFieldName, ABuffer, ABytes);
    TOSPRAXLocaleStringList words;
    BuildWordList(AFieldName, false, false, words, int32_t(text.size()), text.data());
    std::vector<std::vector<uint8_t>> keys;
    keys.reserve(size_t(words.Count()));
    int index = 0;
    // The stop words were loaded by BuildWordList above.
    for (int i = 0; i < words.Count(); ++i) {
        if (FTextStopWords.Find(words.Strings(i), index))
            continue;
        keys.emplace_back(TextIndexKeySize);
        BuildTextKey(AFieldNum, words.Strings(i), ARecordID, keys.back().data());
    }
    return keys;
}

// ---- Word operations (the full-text index is selected by the caller) ----------------------------------------------

void TOSPRAXCursorText::InsertWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber,
                                    int32_t ARecordID, int32_t AInBytes, const char* AInBuffer)
{
    for (const std::vector<uint8_t>& key : TextKeys(AFieldNum, AFieldName, ARecordID, AInBytes, AInBuffer))
        FCursor.AddIndexKey(key.data(), ARecordNumber);
}

// Tests each key before removing it, so a missing entry is passed over, whereas UpdateWords lets
// the removal fail.
void TOSPRAXCursorText::DeleteWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordID,
                                    int32_t AInBytes, const char* AInBuffer)
{
    for (const std::vector<uint8_t>& key : TextKeys(AFieldNum, AFieldName, ARecordID, AInBytes, AInBuffer))
        if (FCursor.KeyExists(key.data()))
            FCursor.RemoveIndexKey(key.data());
}

// Stops at the first word without an entry for this record number. A text that yields no keys
// counts as correctly indexed.
bool TOSPRAXCursorText::CheckWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber,
                                   int32_t ARecordID, int32_t AInBytes, const char* AInBuffer)
{
    for (const std::vector<uint8_t>& key : TextKeys(AFieldNum, AFieldName, ARecordID, AInBytes, AInBuffer))
        if (!FCursor.KeyExistsForRecord(key.data(), ARecordNumber))
            return false;
    return true;
}

// Brings the entries from the old text to the new one by removing and adding the words that
// differ. From "red green" to "red blue", the entry for red stays, green is removed and blue
// added. Returns whether an entry was touched.
bool TOSPRAXCursorText::UpdateWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber,
                                    int32_t AOldRecordID, int32_t ANewRecordID, int32_t AOldBytes,
                                    const char* AOldBuffer, int32_t ACurrentBytes, const char* ACurrentBuffer)
{
    const std::string newText =
        FCursor.EngineManager()->TextIndexFilter(FCursor.FTableName, AFieldName, ACurrentBuffer, ACurrentBytes);
    const std::string oldText =
        FCursor.EngineManager()->TextIndexFilter(FCursor.FTableName, AFieldName, AOldBuffer, AOldBytes);
    TOSPRAXLocaleStringList newWords;
    TOSPRAXLocaleStringList oldWords;
    BuildWordList(AFieldName, false, false, newWords, int32_t(newText.size()), newText.data());
    BuildWordList(AFieldName, false, false, oldWords, int32_t(oldText.size()), oldText.data());
    // The record ID is part of each key, so after a change of ID no entry can be kept and all
    // words are replaced.
    if (AOldRecordID == ANewRecordID) {
        // Words in both texts keep their entries.
        for (int i = oldWords.Count() - 1; i >= 0; --i) {
            int index = 0;
            // Find compares by locale and may match words of different lengths; such a pair is
            // treated as changed.
            if (newWords.Find(oldWords.Strings(i), index) &&
                newWords.Strings(index).size() == oldWords.Strings(i).size()) {
                newWords.Delete(index);
                oldWords.Delete(i);
            }
        }
    }
    bool changed = false;
    std::vector<uint8_t> key(TextIndexKeySize);
    int stop = 0;
    for (int i = 0; i < oldWords.Count(); ++i) {
        // Stop words have no entries, so they are neither removed nor added, and a change in them
        // alone returns false.
        if (FTextStopWords.Find(oldWords.Strings(i), stop))
            continue;
        BuildTextKey(AFieldNum, oldWords.Strings(i), AOldRecordID, key.data());
        FCursor.RemoveIndexKey(key.data()); // a missing entry is 8965
        changed = true;
    }
    for (int i = 0; i < newWords.Count(); ++i) {
        if (FTextStopWords.Find(newWords.Strings(i), stop))
            continue;
        BuildTextKey(AFieldNum, newWords.Strings(i), ANewRecordID, key.data());
        FCursor.AddIndexKey(key.data(), ARecordNumber);
        changed = true;
    }
    return changed;
}

// ---- Rows ---------------------------------------------------------------------------------------------------------

namespace {

// Runs AStep with the full-text index active, the previous index active again afterwards (also on an error).
template <class F> auto WithTextIndex(TOSPRAXCursor* ACursor, F AStep)
{
    // The caller's index is remembered here, so calls may come from any active index, the
    // full-text one included.
    const uint8_t previous = ACursor->IndexPos();
    ACursor->SelectIndexPos(TextIndexPos);
    try {
        // A step without a result needs its own branch, as void cannot be stored. With a result,
        // the value is kept first and returned after the former index is active again.
        if constexpr (std::is_void_v<decltype(AStep())>) {
            AStep();
            ACursor->SelectIndexPos(previous);
        } else {
            auto result = AStep();
            ACursor->SelectIndexPos(previous);
            return result;
        }
    } catch (...) {
        ACursor->SelectIndexPos(previous);
        throw;
    }
}

} // namespace

// Reads a memo through the reference stored in the record: the flag byte at the field's offset,
// the block number from offset + 1 and the signature from offset + 5.
std::string TOSPRAXCursorText::StoredMemoText(const TOSPRAXFieldDefinition& AField, const uint8_t* AStoredRecord)
{
    const int32_t block = GetLEInt32(AStoredRecord + AField.Offset + 1);
    // A blank field or one without a block gives empty text and loads nothing.
    if (AStoredRecord[AField.Offset] == 0 || block <= 0)
        return {};
    TOSPRAXBlobBuffer buffer(&FCursor, FCursor.EngineManager());
    buffer.SetFieldDefinition(&AField);
    buffer.SetBlockNumber(block);
    buffer.SetSignature(GetLEInt32(AStoredRecord + AField.Offset + 5));
    // A reference that cannot be loaded is an error, so that damage is not mistaken for an empty
    // memo.
    if (!FCursor.LoadBlobBuffer(&buffer))
        FCursor.RaiseCursorError(OSPRAX_MEMOCORRUPT);
    return std::string(reinterpret_cast<const char*>(buffer.Buffer().data()), size_t(buffer.Size()));
}

namespace {

// The text of a string field of a record (empty when blank).
std::string StringFieldText(const TOSPRAXFieldDefinition& AField, const uint8_t* ARecord)
{
    if (ARecord[AField.Offset] == 0)
        return {};
    const auto* value = reinterpret_cast<const char*>(ARecord + AField.Offset + 1);
    return std::string(value, strnlen(value, AField.DataSize));
}

} // namespace

// Collects the texts of the indexed memo fields. Without APosted they are read from the stored
// record; with it they come from the posted buffers alone, and a memo not among them gets no
// entry, so later steps skip it.
TOSPRAXCursor::TMemoTexts TOSPRAXCursor::TextIndexedMemos(const uint8_t* AStored,
                                                          const std::vector<TPostedBlob>* APosted)
{
    TMemoTexts memos;
    if (!HasTextIndex())
        return memos;
    const TOSPRAXIndexDefinition& definition = FTableManager->GetIndexDefinition(TextIndexPos);
    for (int k = 0; k < definition.KeyFieldCount; ++k) {
        const TOSPRAXFieldDefinition* field = GetPhysicalFieldDefinitionByNumber(definition.KeyFields[size_t(k)]);
        if (field == nullptr || !IsMemo(*field))
            continue;
        if (APosted == nullptr) {
            memos.emplace_back(field->FieldNum, StoredMemoText(*field, AStored));
            continue;
        }
        for (const TPostedBlob& blob : *APosted)
            if (blob.Field->FieldNum == field->FieldNum) {
                const TOSPRAXBlobBuffer* buffer = blob.Buffer;
                // A negative size is taken as 0, since it would otherwise become a huge string
                // length.
                memos.emplace_back(field->FieldNum, std::string(reinterpret_cast<const char*>(buffer->Buffer().data()),
                                                                size_t(std::max(buffer->Size(), 0))));
            }
    }
    return memos;
}

// Calls AVisit for each indexed field with its text while the full-text index is active, and stops
// with false as soon as a visit returns false. Blank strings are visited with empty text; memos
// without an entry in AMemos are skipped.
bool TOSPRAXCursorText::VisitTextValues(const uint8_t* ARecord, const TMemoTexts& AMemos, const TTextValueVisit& AVisit)
{
    // A copy, so nothing the visits do to the table's definitions can change the loop.
    const TOSPRAXIndexDefinition definition = FCursor.FTableManager->GetIndexDefinition(TextIndexPos);
    return WithTextIndex(&FCursor, [&] {
        for (int k = 0; k < definition.KeyFieldCount; ++k) {
            const TOSPRAXFieldDefinition* field =
                FCursor.GetPhysicalFieldDefinitionByNumber(definition.KeyFields[size_t(k)]);
            if (field == nullptr)
                continue;
            if (IsIndexableString(*field)) {
                if (!AVisit(*field, StringFieldText(*field, ARecord)))
                    return false;
            } else if (IsMemo(*field)) {
                const std::string* text = MemoText(AMemos, field->FieldNum);
                if (text != nullptr && !AVisit(*field, *text))
                    return false;
            }
        }
        return true;
    });
}

// The record ID goes into the keys and the record number is what the entries point to, so both
// must belong to the same stored row.
void TOSPRAXCursorText::AddRecordWords(const uint8_t* ARecord, int32_t ARecordNumber, const TMemoTexts& AMemos)
{
    if (!HasTextIndex())
        return;
    const int32_t id = FCursor.GetRecordID(ARecord);
    VisitTextValues(ARecord, AMemos, [&](const TOSPRAXFieldDefinition& AField, const std::string& AText) {
        InsertWords(AField.FieldNum, AField.FieldName, ARecordNumber, id, int32_t(AText.size()), AText.data());
        return true;
    });
}

// Compares old and new text field by field and returns whether an entry changed. Both memo lists
// must cover a memo for it to be updated.
bool TOSPRAXCursorText::UpdateRecordWords(const uint8_t* ARecord, const uint8_t* AOldRecord, int32_t ARecordNumber,
                                          const TMemoTexts& AOldMemos, const TMemoTexts& ANewMemos)
{
    if (!HasTextIndex())
        return false;
    const TOSPRAXIndexDefinition definition = FCursor.FTableManager->GetIndexDefinition(TextIndexPos);
    const int32_t oldID = FCursor.GetRecordID(AOldRecord);
    const int32_t newID = FCursor.GetRecordID(ARecord);
    return WithTextIndex(&FCursor, [&] {
        bool changed = false;
        for (int k = 0; k < definition.KeyFieldCount; ++k) {
            const TOSPRAXFieldDefinition* field =
                FCursor.GetPhysicalFieldDefinitionByNumber(definition.KeyFields[size_t(k)]);
            if (field == nullptr)
                continue;
            if (IsIndexableString(*field)) {
                const std::string oldText = StringFieldText(*field, AOldRecord);
                const std::string newText = StringFieldText(*field, ARecord);
                // Two empty texts have no words, so the work is spared.
                if (oldText.empty() && newText.empty())
                    continue;
                // The compound assignment runs the update each time; a short-circuit "or" would
                // skip the fields after the first change.
                changed |=
                    UpdateWords(field->FieldNum, field->FieldName, ARecordNumber, oldID, newID, int32_t(oldText.size()),
                                oldText.data(), int32_t(newText.size()), newText.data());
            } else if (IsMemo(*field)) {
                const std::string* oldText = MemoText(AOldMemos, field->FieldNum);
                const std::string* newText = MemoText(ANewMemos, field->FieldNum);
                // A memo missing on either side is left as it is. Treating it as empty would
                // remove or add all of its words.
                if (oldText == nullptr || newText == nullptr)
                    continue;
                changed |=
                    UpdateWords(field->FieldNum, field->FieldName, ARecordNumber, oldID, newID,
                                int32_t(oldText->size()), oldText->data(), int32_t(newText->size()), newText->data());
            }
        }
        return changed;
    });
}

void TOSPRAXCursorText::DeleteRecordWords(const uint8_t* ARecord, const TMemoTexts& AMemos)
{
    if (!HasTextIndex())
        return;
    const int32_t id = FCursor.GetRecordID(ARecord);
    VisitTextValues(ARecord, AMemos, [&](const TOSPRAXFieldDefinition& AField, const std::string& AText) {
        DeleteWords(AField.FieldNum, AField.FieldName, id, int32_t(AText.size()), AText.data());
        return true;
    });
}

// Does not test for a full-text index itself; RebuildRecordWords does so before calling it.
TOSPRAXCursorText::TMemoTexts TOSPRAXCursorText::StoredMemoTexts(const uint8_t* ARecord)
{
    TMemoTexts memos;
    const TOSPRAXIndexDefinition definition = FCursor.FTableManager->GetIndexDefinition(TextIndexPos);
    for (int k = 0; k < definition.KeyFieldCount; ++k)
        if (const TOSPRAXFieldDefinition* field =
                FCursor.GetPhysicalFieldDefinitionByNumber(definition.KeyFields[size_t(k)]))
            if (IsMemo(*field))
                memos.emplace_back(field->FieldNum, StoredMemoText(*field, ARecord));
    return memos;
}

// Indexes a stored row from scratch. It adds entries without removing earlier ones, so those must
// be gone already.
void TOSPRAXCursorText::RebuildRecordWords(const uint8_t* ARecord, int32_t ARecordNumber)
{
    if (!HasTextIndex())
        return;
    AddRecordWords(ARecord, ARecordNumber, StoredMemoTexts(ARecord));
}

// Checks in one direction: each word of the row must have its entry. Entries that no longer belong
// to a word are not looked for.
bool TOSPRAXCursorText::VerifyRecordWords(const uint8_t* ARecord, int32_t ARecordNumber)
{
    if (!HasTextIndex())
        return true;
    const TOSPRAXIndexDefinition definition = FCursor.FTableManager->GetIndexDefinition(TextIndexPos);
    const int32_t id = FCursor.GetRecordID(ARecord);
    // Memos are read from their chains one at a time, only while the fields before them were found indexed.
    return WithTextIndex(&FCursor, [&] {
        for (int k = 0; k < definition.KeyFieldCount; ++k) {
            const TOSPRAXFieldDefinition* field =
                FCursor.GetPhysicalFieldDefinitionByNumber(definition.KeyFields[size_t(k)]);
            if (field == nullptr)
                continue;
            std::string text;
            if (IsIndexableString(*field))
                text = StringFieldText(*field, ARecord);
            else if (IsMemo(*field))
                text = StoredMemoText(*field, ARecord);
            else
                continue;
            if (!CheckWords(field->FieldNum, field->FieldName, ARecordNumber, id, int32_t(text.size()), text.data()))
                return false;
        }
        return true;
    });
}

// ---- Searches through the index ----------------------------------------------------------------------------------

std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>
TOSPRAXCursorText::TextSearchRanges(uint16_t AFieldNum, const std::string& AFieldName, int32_t ASearchLength,
                                    const char* ASearchText)
{
    TOSPRAXLocaleStringList words;
    BuildWordList(AFieldName, true, false, words, ASearchLength, ASearchText);
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> ranges;
    const TOSPRAXRangeKeys keys = FCursor.RangeKeys();
    for (int i = 0; i < words.Count(); ++i) {
        std::string word = words.Strings(i);
        int index = 0;
        int32_t partial = 0;
        if (!word.empty() && word.back() == '*') {
            // For "run*" the star is removed and the partial length is 3; a whole word keeps a
            // partial length of 0.
            word.pop_back();
            partial = int32_t(word.size());
            // A lone "*" matches every word: it narrows nothing.
            if (partial == 0)
                continue;
        } else if (FTextStopWords.Find(word, index)) {
            continue;
        }
        std::vector<uint8_t> a(size_t(MaxKeySize), 0);
        std::vector<uint8_t> b(size_t(MaxKeySize), 0);
        BuildTextKey(AFieldNum, word, 0, a.data());
        // BuildTextKey turns ID 0 into the bytes 80 00 00 00, which lie after the negative IDs.
        // Zeroing them makes the range start at the lowest ID.
        std::memset(a.data() + TextKeyRecordOffset, 0, 4);
        keys.BuildOperatorRangeKeys(eoEQ, fdtString, false, false, a.data(), b.data(), partial, TextKeyWordBytes);
        ranges.emplace_back(std::move(a), std::move(b));
    }
    return ranges;
}

// Builds one bitmap per word and combines them with AND, so a record must contain all the words.
void TOSPRAXCursorText::BuildTextSearchBitmap(TOSPRAXSparseBitmap& ABitmap, uint16_t AFieldNum, int32_t ASearchLength,
                                              const char* ASearchText, const std::string& AFieldName)
{
    WithTextIndex(&FCursor, [&] {
        const auto ranges = TextSearchRanges(AFieldNum, AFieldName, ASearchLength, ASearchText);
        ABitmap.ClearBits();
        bool first = true;
        for (const auto& [a, b] : ranges) {
            TOSPRAXSparseBitmap work;
            work.SetBitCount(ABitmap.BitCount());
            FCursor.BuildKeyRangeBitmap(a.data(), b.data(), work);
            // The first word's bitmap is assigned; combining it with the cleared one would leave
            // nothing.
            if (first)
                ABitmap.Assign(work);
            else
                ABitmap.AndBits(work);
            ABitmap.SetBitCount(work.BitCount());
            first = false;
        }
    });
}

// Estimates the cost of a search by its rarest word, as an AND cannot match more than that: counts
// of 120, 8 and 40 give 8.
int32_t TOSPRAXCursorText::GetTextSearchOptimizationCount(uint16_t AFieldNum, const std::string& AFieldName,
                                                          const char* AWordBuffer, int32_t AWordBufferSize)
{
    return WithTextIndex(&FCursor, [&] {
        // -1 stands for no count yet, so that a real count of 0 is kept as the minimum. Without
        // ranges the result is 0.
        int32_t count = -1;
        for (const auto& [a, b] : TextSearchRanges(AFieldNum, AFieldName, AWordBufferSize, AWordBuffer)) {
            const int32_t keys = FCursor.CountKeysInRange(a.data(), b.data());
            count = count < 0 ? keys : std::min(count, keys);
        }
        return std::max(count, 0);
    });
}

// ---- Searches of one value ------------------------------------------------------------------------------------------

bool TOSPRAXCursorText::TextSearch(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                                   const char* AValueWordBuffer, int32_t ASearchWordBufferSize,
                                   const char* ASearchWordBuffer)
{
    (void)AFieldNum;
    TOSPRAXLocaleStringList searchWords;
    BuildWordList(AFieldName, true, false, searchWords, ASearchWordBufferSize, ASearchWordBuffer);
    const std::string value = FCursor.EngineManager()->TextIndexFilter(FCursor.FTableName, AFieldName, AValueWordBuffer,
                                                                       AValueWordBufferSize);
    TOSPRAXLocaleStringList valueWords;
    BuildWordList(AFieldName, false, false, valueWords, int32_t(value.size()), value.data());
    for (int i = 0; i < searchWords.Count(); ++i) {
        const std::string& word = searchWords.Strings(i);
        int index = 0;
        // For "run*" the length passed is 3, leaving out the star. A lone star fails this test and
        // is handled next.
        if (word.size() > 1 && word.back() == '*') {
            if (!valueWords.FindPartial(word, index, int(word.size()) - 1))
                return false;
        } else if (word == "*") {
            // A lone star matches any value that has at least one word.
            if (valueWords.Count() == 0)
                return false;
        } else if (!FTextStopWords.Find(word, index) && !valueWords.Find(word, index)) {
            return false;
        }
    }
    return true;
}

// Adds up how often the search words occur. For the value "run runs runner run", the search "run"
// gives 2 and "run*" gives 2 + 1 + 1 = 4. A value word counts again for each search word that
// matches it.
int32_t TOSPRAXCursorText::TextOccurs(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                                      const char* AValueWordBuffer, int32_t ASearchWordBufferSize,
                                      const char* ASearchWordBuffer)
{
    (void)AFieldNum;
    TOSPRAXLocaleStringList searchWords;
    BuildWordList(AFieldName, true, false, searchWords, ASearchWordBufferSize, ASearchWordBuffer);
    const std::string value = FCursor.EngineManager()->TextIndexFilter(FCursor.FTableName, AFieldName, AValueWordBuffer,
                                                                       AValueWordBufferSize);
    TOSPRAXLocaleStringList valueWords;
    // Built with counting on, so that Objects holds the number of occurrences of each word.
    BuildWordList(AFieldName, false, true, valueWords, int32_t(value.size()), value.data());
    int64_t total = 0;
    for (int i = 0; i < searchWords.Count(); ++i) {
        const std::string& word = searchWords.Strings(i);
        int index = 0;
        if (!word.empty() && word.back() == '*') {
            // Every value word with the prefix counts.
            const auto prefix = uint16_t(std::min<size_t>(word.size() - 1, 65535));
            for (int v = 0; v < valueWords.Count(); ++v)
                if (prefix == 0 || CompareLocaleStrings(uint32_t(FCursor.FLocaleID), valueWords.Strings(v).c_str(),
                                                        word.c_str(), true, prefix) == 0)
                    total += valueWords.Objects(v);
        } else if (!FTextStopWords.Find(word, index) && valueWords.Find(word, index)) {
            total += valueWords.Objects(index);
        }
    }
    // Summed in 64 bits and capped, so a large total does not turn negative.
    return int32_t(std::min<int64_t>(total, INT32_MAX));
}

// ---- The cursor's full-text operations -------------------------------------------------------------------------

void TOSPRAXCursor::GetTextIndexParams()
{
    return FText->GetTextIndexParams();
}

const TOSPRAXLocaleStringList& TOSPRAXCursor::TextStopWords()
{
    return FText->TextStopWords();
}

TOSPRAXCharSet TOSPRAXCursor::TextSpaceChars()
{
    return FText->TextSpaceChars();
}

TOSPRAXCharSet TOSPRAXCursor::TextIncludeChars()
{
    return FText->TextIncludeChars();
}

void TOSPRAXCursor::SetTextIndexParams(const std::vector<std::string>* AStopWords, const TOSPRAXCharSet& ASpaceChars,
                                       const TOSPRAXCharSet& AIncludeChars)
{
    return FText->SetTextIndexParams(AStopWords, ASpaceChars, AIncludeChars);
}

void TOSPRAXCursor::ReadTextIndexParams()
{
    return FText->ReadTextIndexParams();
}

void TOSPRAXCursor::WriteTextIndexParams()
{
    return FText->WriteTextIndexParams();
}

bool TOSPRAXCursor::TextParamsDirty() const
{
    return FText->TextParamsDirty();
}

void TOSPRAXCursor::SetTextParamsDirty(bool AValue)
{
    return FText->SetTextParamsDirty(AValue);
}

// Needs no FText, as packing and unpacking use nothing but their arguments.
std::string TOSPRAXCursor::PackTextIndexParams(const std::vector<std::string>* AStopWords,
                                               const TOSPRAXCharSet& ASpaceChars, const TOSPRAXCharSet& AIncludeChars)
{
    return TOSPRAXCursorText::PackTextIndexParams(AStopWords, ASpaceChars, AIncludeChars);
}

void TOSPRAXCursor::UnpackTextIndexParams(std::string_view AData, TOSPRAXLocaleStringList& AStopWords,
                                          TOSPRAXCharSet& ASpaceChars, TOSPRAXCharSet& AIncludeChars)
{
    return TOSPRAXCursorText::UnpackTextIndexParams(AData, AStopWords, ASpaceChars, AIncludeChars);
}

void TOSPRAXCursor::BuildWordList(const std::string& AFieldName, bool ASearchForm, bool ACountOccurrences,
                                  TOSPRAXLocaleStringList& AList, int32_t ATextSize, const char* AText)
{
    return FText->BuildWordList(AFieldName, ASearchForm, ACountOccurrences, AList, ATextSize, AText);
}

bool TOSPRAXCursor::HasTextIndex() const
{
    return FText->HasTextIndex();
}

void TOSPRAXCursor::AddRecordWords(const uint8_t* ARecord, int32_t ARecordNumber, const TMemoTexts& AMemos)
{
    return FText->AddRecordWords(ARecord, ARecordNumber, AMemos);
}

bool TOSPRAXCursor::UpdateRecordWords(const uint8_t* ARecord, const uint8_t* AOldRecord, int32_t ARecordNumber,
                                      const TMemoTexts& AOldMemos, const TMemoTexts& ANewMemos)
{
    return FText->UpdateRecordWords(ARecord, AOldRecord, ARecordNumber, AOldMemos, ANewMemos);
}

void TOSPRAXCursor::DeleteRecordWords(const uint8_t* ARecord, const TMemoTexts& AMemos)
{
    return FText->DeleteRecordWords(ARecord, AMemos);
}

bool TOSPRAXCursor::VisitTextValues(const uint8_t* ARecord, const TMemoTexts& AMemos, const TTextValueVisit& AVisit)
{
    return FText->VisitTextValues(ARecord, AMemos, AVisit);
}

TOSPRAXCursor::TMemoTexts TOSPRAXCursor::StoredMemoTexts(const uint8_t* ARecord)
{
    return FText->StoredMemoTexts(ARecord);
}

void TOSPRAXCursor::RebuildRecordWords(const uint8_t* ARecord, int32_t ARecordNumber)
{
    return FText->RebuildRecordWords(ARecord, ARecordNumber);
}

bool TOSPRAXCursor::VerifyRecordWords(const uint8_t* ARecord, int32_t ARecordNumber)
{
    return FText->VerifyRecordWords(ARecord, ARecordNumber);
}

// Unlike AddRecordWords, this and the three word operations below do not select the full-text
// index; the caller must have made it active, or keys go to the wrong index.
void TOSPRAXCursor::InsertWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber,
                                int32_t ARecordID, int32_t AInBytes, const char* AInBuffer)
{
    return FText->InsertWords(AFieldNum, AFieldName, ARecordNumber, ARecordID, AInBytes, AInBuffer);
}

bool TOSPRAXCursor::UpdateWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber,
                                int32_t AOldRecordID, int32_t ANewRecordID, int32_t AOldBytes, const char* AOldBuffer,
                                int32_t ACurrentBytes, const char* ACurrentBuffer)
{
    return FText->UpdateWords(AFieldNum, AFieldName, ARecordNumber, AOldRecordID, ANewRecordID, AOldBytes, AOldBuffer,
                              ACurrentBytes, ACurrentBuffer);
}

// Takes no record number: the key, which contains the record ID, is enough to find the entry.
void TOSPRAXCursor::DeleteWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordID, int32_t AInBytes,
                                const char* AInBuffer)
{
    return FText->DeleteWords(AFieldNum, AFieldName, ARecordID, AInBytes, AInBuffer);
}

bool TOSPRAXCursor::CheckWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber,
                               int32_t ARecordID, int32_t AInBytes, const char* AInBuffer)
{
    return FText->CheckWords(AFieldNum, AFieldName, ARecordNumber, ARecordID, AInBytes, AInBuffer);
}

// The caller must have the full-text index active here as well, since the keys are built with the
// cursor's current RangeKeys(). BuildTextSearchBitmap and GetTextSearchOptimizationCount select it
// themselves.
std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>
TOSPRAXCursor::TextSearchRanges(uint16_t AFieldNum, const std::string& AFieldName, int32_t ASearchLength,
                                const char* ASearchText)
{
    return FText->TextSearchRanges(AFieldNum, AFieldName, ASearchLength, ASearchText);
}

void TOSPRAXCursor::BuildTextSearchBitmap(TOSPRAXSparseBitmap& ABitmap, uint16_t AFieldNum, int32_t ASearchLength,
                                          const char* ASearchText, const std::string& AFieldName)
{
    return FText->BuildTextSearchBitmap(ABitmap, AFieldNum, ASearchLength, ASearchText, AFieldName);
}

int32_t TOSPRAXCursor::GetTextSearchOptimizationCount(uint16_t AFieldNum, const std::string& AFieldName,
                                                      const char* AWordBuffer, int32_t AWordBufferSize)
{
    return FText->GetTextSearchOptimizationCount(AFieldNum, AFieldName, AWordBuffer, AWordBufferSize);
}

std::string TOSPRAXCursor::StoredMemoText(const TOSPRAXFieldDefinition& AField, const uint8_t* AStoredRecord)
{
    return FText->StoredMemoText(AField, AStoredRecord);
}

// Works on the value passed in, so it needs neither a full-text index nor a particular active
// index.
bool TOSPRAXCursor::TextSearch(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                               const char* AValueWordBuffer, int32_t ASearchWordBufferSize,
                               const char* ASearchWordBuffer)
{
    return FText->TextSearch(AFieldNum, AFieldName, AValueWordBufferSize, AValueWordBuffer, ASearchWordBufferSize,
                             ASearchWordBuffer);
}

int32_t TOSPRAXCursor::TextOccurs(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                                  const char* AValueWordBuffer, int32_t ASearchWordBufferSize,
                                  const char* ASearchWordBuffer)
{
    return FText->TextOccurs(AFieldNum, AFieldName, AValueWordBufferSize, AValueWordBuffer, ASearchWordBufferSize,
                             ASearchWordBuffer);
}

} // namespace osprax
