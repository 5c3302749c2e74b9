// ISAM table cursor: the full-text index of the cursor's table. Its parameters (stop words, space and include
// characters) are kept in a chain of pages of the index file; its entries follow the words of the rows' indexed
// string and memo fields; text searches and TEXTSEARCH / TEXTOCCURS are answered from them. The cursor owns one and
// forwards its full-text operations to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"

namespace osprax {

class TOSPRAXCursorText {
public:
    explicit TOSPRAXCursorText(TOSPRAXCursor& ACursor) : FCursor(ACursor) {}
    TOSPRAXCursorText(const TOSPRAXCursorText&) = delete;
    TOSPRAXCursorText& operator=(const TOSPRAXCursorText&) = delete;

    // ---- Parameters ----

    // Loads the stop words and the two character sets once (the table's chain, or the engine defaults).
    void GetTextIndexParams();
    const TOSPRAXLocaleStringList& TextStopWords();
    TOSPRAXCharSet TextSpaceChars();
    TOSPRAXCharSet TextIncludeChars();
    // Replaces the parameters (no list: no stop words); written to the table when the cursor closes.
    void SetTextIndexParams(const std::vector<std::string>* AStopWords, const TOSPRAXCharSet& ASpaceChars,
                            const TOSPRAXCharSet& AIncludeChars);
    // The chain of pages in the index file: read (8965 for any inconsistency) and written (when changed).
    void ReadTextIndexParams();
    void WriteTextIndexParams();
    bool TextParamsDirty() const { return FTextParamsDirty; }
    void SetTextParamsDirty(bool AValue) { FTextParamsDirty = AValue; }
    // The wire form: count (-1 without a list), the words, then the two sets as strings of their members.
    static std::string PackTextIndexParams(const std::vector<std::string>* AStopWords,
                                           const TOSPRAXCharSet& ASpaceChars, const TOSPRAXCharSet& AIncludeChars);
    static void UnpackTextIndexParams(std::string_view AData, TOSPRAXLocaleStringList& AStopWords,
                                      TOSPRAXCharSet& ASpaceChars, TOSPRAXCharSet& AIncludeChars);

    // ---- Words of rows and searches ----

    // The words of a text under the table's parameters: search form keeps a trailing "*", counting form counts.
    void BuildWordList(const std::string& AFieldName, bool ASearchForm, bool ACountOccurrences,
                       TOSPRAXLocaleStringList& AList, int32_t ATextSize, const char* AText);
    // Whether the full-text index has key fields (and so is kept).
    bool HasTextIndex() const;
    // Row upkeep of the full-text index (the caller holds the write lock); AMemos gives the text of a memo field
    // by physical field number (new values for adds, stored values for deletes).
    using TMemoTexts = TOSPRAXCursor::TMemoTexts;
    void AddRecordWords(const uint8_t* ARecord, int32_t ARecordNumber, const TMemoTexts& AMemos);
    // Changed memos only appear in the two lists; true when any entry was removed or added.
    bool UpdateRecordWords(const uint8_t* ARecord, const uint8_t* AOldRecord, int32_t ARecordNumber,
                           const TMemoTexts& AOldMemos, const TMemoTexts& ANewMemos);
    void DeleteRecordWords(const uint8_t* ARecord, const TMemoTexts& AMemos);
    // Each text value the full-text index covers (strings from the record, memos from AMemos), with the
    // full-text index active, until AVisit answers false (then false).
    using TTextValueVisit = TOSPRAXCursor::TTextValueVisit;
    bool VisitTextValues(const uint8_t* ARecord, const TMemoTexts& AMemos, const TTextValueVisit& AVisit);
    // Repair and alteration: every value of the stored record (memos read from their chains).
    TMemoTexts StoredMemoTexts(const uint8_t* ARecord);
    void RebuildRecordWords(const uint8_t* ARecord, int32_t ARecordNumber);
    bool VerifyRecordWords(const uint8_t* ARecord, int32_t ARecordNumber);
    void InsertWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber, int32_t ARecordID,
                     int32_t AInBytes, const char* AInBuffer);
    bool UpdateWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber, int32_t AOldRecordID,
                     int32_t ANewRecordID, int32_t AOldBytes, const char* AOldBuffer, int32_t ACurrentBytes,
                     const char* ACurrentBuffer);
    void DeleteWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordID, int32_t AInBytes,
                     const char* AInBuffer);
    bool CheckWords(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordNumber, int32_t ARecordID,
                    int32_t AInBytes, const char* AInBuffer);
    // The key intervals of a search text on the full-text index (active): one per word that is not a stop word, a
    // trailing "*" making the word a prefix. Empty when no word remains.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>
    TextSearchRanges(uint16_t AFieldNum, const std::string& AFieldName, int32_t ASearchLength, const char* ASearchText);
    // The rows whose entries hold every search word (the full-text index is made active and restored).
    void BuildTextSearchBitmap(TOSPRAXSparseBitmap& ABitmap, uint16_t AFieldNum, int32_t ASearchLength,
                               const char* ASearchText, const std::string& AFieldName);
    // Estimated rows of a full-text search: the fewest entries of one of its words.
    int32_t GetTextSearchOptimizationCount(uint16_t AFieldNum, const std::string& AFieldName, const char* AWordBuffer,
                                           int32_t AWordBufferSize);
    // The stored value of a memo field of a stored record (empty when blank).
    std::string StoredMemoText(const TOSPRAXFieldDefinition& AField, const uint8_t* AStoredRecord);
    // TEXTSEARCH and TEXTOCCURS of one row's value.
    bool TextSearch(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                    const char* AValueWordBuffer, int32_t ASearchWordBufferSize, const char* ASearchWordBuffer);
    int32_t TextOccurs(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                       const char* AValueWordBuffer, int32_t ASearchWordBufferSize, const char* ASearchWordBuffer);

private:
    friend class TOSPRAXCursor;
    friend class TOSPRAXRemoteCursor;
    friend class TOSPRAXTableRepair;

    TOSPRAXCursor& FCursor;
    TOSPRAXLocaleStringList FTextStopWords;
    TOSPRAXCharSet FTextSpaceChars{};
    TOSPRAXCharSet FTextIncludeChars{};
    bool FTextParamsRead = false;
    bool FTextParamsDirty = false;
    // The full-text keys of a text: one per word that is not a stop word.
    std::vector<std::vector<uint8_t>> TextKeys(uint16_t AFieldNum, const std::string& AFieldName, int32_t ARecordID,
                                               int32_t ABytes, const char* ABuffer);
    void BuildTextKey(uint16_t AFieldNum, const std::string& AWord, int32_t ARecordID, uint8_t* AKey) const;
    // Room for ASize bytes at APos of the chain's current page, else the next page (8965 on a broken chain).
    void EnsureTextParamsReadSpace(int32_t ASize, int32_t& APos, TOSPRAXPage*& APage);
    void EnsureTextParamsWriteSpace(int32_t ASize, int32_t& APos, TOSPRAXPage*& APage);
};

} // namespace osprax
