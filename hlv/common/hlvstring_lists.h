// The engine's small text classes: the growable text builder, the sorted and collated word list of text indexes
// with the default word generator and its stop words, and the light string list with name=value entries and a
// stream form. None of them locks; an instance belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVMemoryStream;

// A text work buffer. Positions are 0-based; positions and counts outside the text raise an Exception.
class THLVStringBuilder : public THLVBaseObject {
public:
    explicit THLVStringBuilder(std::u16string_view AInitialText = {});

    int32_t Capacity() const { return FCapacity; }
    // Rounds up to a multiple of max(32, Length div 32): 0 or less releases the buffer (capacity and length 0);
    // more grows it (new units zero); less shrinks it only with ShrinkAllowed (the length follows when longer).
    void SetCapacity(int32_t AValue);
    int32_t Length() const { return FLength; }
    // Grows the capacity as needed; new units are zero.
    void SetLength(int32_t AValue);
    bool ShrinkAllowed() const { return FShrinkAllowed; }
    void SetShrinkAllowed(bool AValue) { FShrinkAllowed = AValue; }

    char16_t GetChar(int32_t AIndex) const;
    void SetChar(int32_t AIndex, char16_t ACh);
    void Append(std::u16string_view AText);
    void Append(char16_t ACh) { Append(std::u16string_view(&ACh, 1)); }
    // APosition 0..Length; the tail moves up.
    void Insert(int32_t APosition, std::u16string_view AText);
    void Insert(int32_t APosition, char16_t ACh) { Insert(APosition, std::u16string_view(&ACh, 1)); }
    // Nothing when ACount <= 0; a count beyond the end removes the rest.
    void Remove(int32_t APosition, int32_t ACount);
    String ToString() const { return String(FMemory.data(), static_cast<size_t>(FLength)); }

private:
    String FMemory; // FCapacity units
    int32_t FCapacity = 0;
    bool FShrinkAllowed = false;
    int32_t FLength = 0;

    void CheckIndex(int32_t AIndex, int32_t ALimit) const;
};

// One word of a word list: a "*" in the last position is an ending wildcard, anywhere else a wildcard.
class THLVWord : public THLVBaseObject {
public:
    explicit THLVWord(std::u16string_view AValue = {}) { SetValue(AValue); }
    const String& Value() const { return FValue; }
    void SetValue(std::u16string_view AValue);
    bool ContainsWildCard() const { return FContainsWildCard; }
    bool ContainsEndingWildCard() const { return FContainsEndingWildCard; }

private:
    String FValue;
    bool FContainsWildCard = false;
    bool FContainsEndingWildCard = false;
};

// Unique words kept sorted under a collation (a locale value with collation flags): case-sensitive unless the
// collation is case-insensitive, trailing spaces ignored.
class THLVWordList : public THLVBaseObject {
public:
    explicit THLVWordList(int32_t ACollation);

    int32_t Collation() const { return FCollation; }
    int32_t NumWords() const { return static_cast<int32_t>(FWords.size()); }
    const THLVWord& Words(int32_t AIndex) const { return *FWords.at(static_cast<size_t>(AIndex)); }

    // Inserts the word at its sorted place unless an equal one is there.
    void Add(std::u16string_view AValue);
    void Remove(std::u16string_view AValue);
    // With APartialLength > 0 only that many first characters of both are compared (prefix search).
    bool Search(std::u16string_view AValue, int32_t APartialLength = 0) const;
    // The words of this list that ACompareWordList does not contain, in a new list of the same collation.
    std::unique_ptr<THLVWordList> Difference(const THLVWordList& ACompareWordList) const;
    void Sort();
    String ConvertToString(std::u16string_view ASeparator) const;
    // Adds every piece of AValue split at ASeparator.
    void ConvertFromString(std::u16string_view AValue, std::u16string_view ASeparator);
    bool ContainsWildcardWords() const;
    bool ContainsEndingWildcardWords() const;

private:
    int32_t FCollation;
    std::vector<std::unique_ptr<THLVWord>> FWords;

    // Binary search: true when found at AIndex; otherwise AIndex is the insertion place.
    bool Find(std::u16string_view AValue, int32_t APartialLength, int32_t& AIndex) const;
};

// The default word generator of text indexes: the next word from the 1-based APosition (which advances), made of
// letters (digits and codes from 256 up are skipped, word delimiters end it), or a word with "*" when AWildcards;
// words shorter than 3 letters and stop words are dropped unless they carry a wildcard. Empty at the end.
void ExtractNextWord(int32_t ACollation, std::u16string_view AText, int32_t& APosition, String& AWord,
                     bool AWildcards);
// Whether the word is one of the 144 stop words, compared under the collation.
bool IsStopWord(int32_t ACollation, std::u16string_view AWord);

// A list of texts; entries of the form name=value split at their first "=".
class THLVStringsList : public THLVBaseObject {
public:
    THLVStringsList() = default;

    int32_t Count() const { return static_cast<int32_t>(FStrings.size()); }
    const String& Strings(int32_t AIndex) const { return FStrings.at(static_cast<size_t>(AIndex)); }
    void SetStrings(int32_t AIndex, std::u16string_view AValue) { FStrings.at(static_cast<size_t>(AIndex)) = AValue; }

    void Add(std::u16string_view AValue);
    void Delete(int32_t AIndex);
    bool Remove(std::u16string_view AValue);
    // The first entry equal under SameName; -1 when none.
    int32_t IndexOf(std::u16string_view AValue) const;
    void Clear();

    String GetName(int32_t AIndex) const { return ExtractName(Strings(AIndex)); }
    String GetValueFromIndex(int32_t AIndex) const { return ExtractValue(Strings(AIndex)); }
    // The value part of the first entry whose name equals AName; empty when none.
    String GetValue(std::u16string_view AName) const;
    // The first entry named AName becomes AName=AValue; nothing when no entry has that name.
    void SetValue(std::u16string_view AName, std::u16string_view AValue);

    // The entries joined by CR LF.
    String Text() const;
    // Each entry in double quotes with inner double quotes doubled, separated by ",".
    String CommaText() const;
    void SetCommaText(std::u16string_view AValue);

    void Assign(const THLVStringsList& ASource);
    void Assign(const TStringArray& ASource);
    void AssignTo(TStringArray& ADest) const;
    // Integer count, then each entry as a counted string of the stream.
    void Save(THLVMemoryStream& AStream) const;
    void Load(THLVMemoryStream& AStream);

    virtual int32_t GetCapacityIncrement() const { return 16; }
    // Equality without regard to case (SameTextNoCase).
    virtual bool SameName(std::u16string_view A, std::u16string_view B) const;
    // The text in double quotes (inner ones doubled) when it holds a double quote or a character of
    // ListQuoteChars; otherwise unchanged.
    virtual String QuoteItem(std::u16string_view AText) const;
    virtual String ExtractName(std::u16string_view AEntry) const;
    virtual String ExtractValue(std::u16string_view AEntry) const;
protected:
    // Called after Add, Delete, Clear and Assign.
    virtual void Changed() {}

private:
    std::vector<String> FStrings;

    void Grow();
};

} // namespace hlv
