// Word lists of the Object Pascal dialect and of the JavaScript the compiler emits, searched by halving.
#pragma once

#include <span>
#include <string_view>

// Each list is sorted ascending under ASCII case-insensitive comparison (letters compared as upper case).
using TCVNKeywordList = std::span<const std::u16string_view>;

extern const TCVNKeywordList ReservedWords;
extern const TCVNKeywordList StatementKeywords;
extern const TCVNKeywordList TypeNames;
extern const TCVNKeywordList ConstantNames;
extern const TCVNKeywordList JavaScriptReservedWords;

// Index of the entry that equals AWord without regard to ASCII case, or -1.
int FindKeyword(TCVNKeywordList AList, std::u16string_view AWord);

inline bool IsReservedWord(std::u16string_view AWord) { return FindKeyword(ReservedWords, AWord) >= 0; }
inline bool IsStatementKeyword(std::u16string_view AWord) { return FindKeyword(StatementKeywords, AWord) >= 0; }
inline bool IsTypeName(std::u16string_view AWord) { return FindKeyword(TypeNames, AWord) >= 0; }
inline bool IsConstantName(std::u16string_view AWord) { return FindKeyword(ConstantNames, AWord) >= 0; }
inline bool IsJavaScriptReservedWord(std::u16string_view AWord)
{
    return FindKeyword(JavaScriptReservedWords, AWord) >= 0;
}
