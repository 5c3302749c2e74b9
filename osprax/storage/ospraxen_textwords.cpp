// ISAM engine manager: the words of a text for the full-text index and its searches, the default full-text
// parameters and the host's two full-text hooks.
#include <algorithm>

#include "osprax/storage/ospraxen.h"

namespace osprax {

namespace {

// Cuts a text into words for full-text indexing and supplies the default stop words and character
// sets. BuildWordList scans bytes against two sets: a space character ends a word, an include
// character joins it, and one in neither set is skipped without ending the word. Each finished
// word passes the host's token hook before it enters the list, with either a count or a start
// position as its object. The text hook is a separate step that BuildWordList does not call, so a
// caller who wants filtered text runs it first. A hook that throws never stops the work.
const char* const DefaultStopWords[] = {"A",  "AN",   "AND",  "BE",   "FOR",  "HOW",   "IN",  "IS",
                                        "IT", "OF",   "ON",   "OR",   "THAT", "THE",   "THIS", "TO",
                                        "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

} // namespace

TOSPRAXCharSet TOSPRAXEngineManager::GetDefaultTextIndexSpaceChars()
{
    TOSPRAXCharSet set;
    // Starts at 1, so a zero byte is in neither default set and is skipped inside a word.
    for (int c = 1; c <= 32; ++c)
        set.Include(static_cast<uint8_t>(c));
    // The apostrophe is in neither default set, so "don't" becomes the one word "dont", while
    // "well-known" splits in two at the hyphen.
    for (const char c : std::string_view("*+,-./:;<=>\\`"))
        set.Include(static_cast<uint8_t>(c));
    return set;
}

TOSPRAXCharSet TOSPRAXEngineManager::GetDefaultTextIndexIncludeChars()
{
    TOSPRAXCharSet set;
    for (int c = 'A'; c <= 'Z'; ++c)
        set.Include(static_cast<uint8_t>(c));
    for (int c = 'a'; c <= 'z'; ++c)
        set.Include(static_cast<uint8_t>(c));
    for (int c = '0'; c <= '9'; ++c)
        set.Include(static_cast<uint8_t>(c));
    set.Include('_');
    // Bytes from 128 up count as word characters, except 255, which is left out.
    for (int c = 128; c <= 254; ++c)
        set.Include(static_cast<uint8_t>(c));
    return set;
}

void TOSPRAXEngineManager::GetDefaultTextIndexParams(TOSPRAXLocaleStringList& AStopWordsList,
                                                     TOSPRAXCharSet& ATextSpaceChars,
                                                     TOSPRAXCharSet& ATextIncludeChars)
{
    AStopWordsList.SetCapacity(static_cast<int>(std::size(DefaultStopWords)));
    for (const char* word : DefaultStopWords)
        AStopWordsList.Add(word);
    ATextSpaceChars = GetDefaultTextIndexSpaceChars();
    ATextIncludeChars = GetDefaultTextIndexIncludeChars();
}

std::string TOSPRAXEngineManager::TextIndexFilter(const std::string& ATableName, const std::string& AFieldName,
                                                  const char* AInBuffer, int32_t AInBytes) const
{
    std::string text(AInBuffer != nullptr && AInBytes > 0 ? std::string(AInBuffer, size_t(AInBytes)) : std::string());
    if (!FOnTextIndexFilter)
        return text;
    // The hook edits a copy, so a throw halfway through its changes leaves the original text to
    // fall back on.
    std::string changed = text;
    try {
        FOnTextIndexFilter(ATableName, AFieldName, changed);
    } catch (...) {
        // A failing hook indexes the text as it stands.
        return text;
    }
    return changed;
}

void TOSPRAXEngineManager::TextIndexTokenFilter(const std::string& ATableName, const std::string& AFieldName,
                                                const std::string& ATextIndexToken, bool& AInclude) const
{
    AInclude = true;
    if (!FOnTextIndexTokenFilter)
        return;
    try {
        FOnTextIndexTokenFilter(ATableName, AFieldName, ATextIndexToken, AInclude);
    } catch (...) {
        // The hook may have set the flag to false before it threw, so it is set again and the word
        // is kept.
        AInclude = true;
    }
}

void TOSPRAXEngineManager::BuildWordList(const std::string& ATableName, const std::string& AFieldName,
                                         const char* AWordBuffer, int32_t AWordBufferSize,
                                         TOSPRAXLocaleStringList& AWordList, const TOSPRAXCharSet& ASpaceChars,
                                         const TOSPRAXCharSet& AIncludeChars, bool AOccurrences,
                                         bool APartialWords) const
{
    // For "red blue red", counting gives red 2 and blue 1; without AOccurrences the objects are
    // the byte offsets red 0 and blue 4.
    AWordList.Clear();
    std::string word;
    int32_t start = -1;
    auto endWord = [&] {
        if (word.empty())
            return;
        bool include = true;
        TextIndexTokenFilter(ATableName, AFieldName, word, include);
        if (include) {
            const int before = AWordList.Count();
            const int index = AWordList.Add(word);
            // Counts stop at 65535 instead of growing further.
            if (AOccurrences)
                AWordList.SetObjects(index, std::min(65535, AWordList.Objects(index) + 1));
            else if (AWordList.Count() > before)
                AWordList.SetObjects(index, start); // a repeated word keeps its first position
        }
        // Runs for a rejected word too, or its letters would lead the next word.
        word.clear();
        start = -1;
    };
    for (int32_t i = 0; AWordBuffer != nullptr && i < AWordBufferSize; ++i) {
        const auto c = static_cast<uint8_t>(AWordBuffer[i]);
        // With APartialWords a star stays in the word even where it is a space character, so "te*"
        // is kept whole; otherwise the default sets end the word there.
        const bool star = c == '*' && APartialWords;
        if (ASpaceChars.Contains(c) && !star) {
            endWord();
            continue;
        }
        if (!AIncludeChars.Contains(c) && !star)
            continue;
        // The position is that of the first kept byte: a skipped quote before a word is not
        // counted.
        if (!AOccurrences && word.empty())
            start = i;
        // An overlong word is cut, not split: the bytes past the limit are dropped until a space
        // character comes.
        if (static_cast<int32_t>(word.size()) < MaxTextWordLength)
            word.push_back(static_cast<char>(c));
    }
    // The last word has no space character after it to end it.
    endWord();
}

} // namespace osprax
