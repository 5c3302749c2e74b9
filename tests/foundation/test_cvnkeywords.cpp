// Keyword lists of the dialect and of the emitted JavaScript.
#include <gtest/gtest.h>

#include "foundation/cvnkeywords.h"
#include "foundation/cvnstring.h"

// Checks that the five keyword lists are in the order the halving search depends on, and that the
// functions built on them classify words correctly. The first test compares neighbours and looks
// each entry up by its own index; the other two probe the predicates with changed case, near
// misses and words that belong to another list.
TEST(CVNKeywords, EveryListStrictlyAscending)
{
    const std::pair<const char*, TCVNKeywordList> lists[] = {
        {"reserved", ReservedWords},   {"statement", StatementKeywords},      {"types", TypeNames},
        {"constants", ConstantNames}, {"javascript", JavaScriptReservedWords}};
    for (const auto& [name, list] : lists) {
        // Starts at 1 because each entry is compared with the one before it; strictly less also
        // rules out duplicates.
        for (size_t i = 1; i < list.size(); ++i)
            EXPECT_LT(CompareTextASCII(list[i - 1], list[i]), 0) << name << " at " << i;
        // Every entry is found by the halving search.
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(FindKeyword(list, list[i]), static_cast<int>(i)) << name;
    }
    // An entry lost from a list would still leave it sorted, so the sizes are pinned separately.
    EXPECT_EQ(ReservedWords.size(), 74u);
    EXPECT_EQ(StatementKeywords.size(), 11u);
    EXPECT_EQ(TypeNames.size(), 7u);
    EXPECT_EQ(ConstantNames.size(), 3u);
}

TEST(CVNKeywords, Classification)
{
    EXPECT_TRUE(IsReservedWord(u"BEGIN"));
    EXPECT_TRUE(IsReservedWord(u"Begin"));
    EXPECT_TRUE(IsReservedWord(u"begin"));
    EXPECT_TRUE(IsReservedWord(u"array"));
    EXPECT_EQ(FindKeyword(ReservedWords, u"array"), FindKeyword(ReservedWords, u"Array"));
    EXPECT_TRUE(IsConstantName(u"nil"));
    EXPECT_FALSE(IsReservedWord(u"nil"));
    EXPECT_TRUE(IsTypeName(u"String"));
    EXPECT_FALSE(IsReservedWord(u"String"));
    // The lists may overlap: these two words must be found in both.
    for (auto word : {u"exit", u"on"}) {
        EXPECT_TRUE(IsReservedWord(word));
        EXPECT_TRUE(IsStatementKeyword(word));
    }
    // A word with a non-ASCII letter, an empty word and a keyword with a letter appended must all
    // miss.
    EXPECT_FALSE(IsReservedWord(u"b\u00E9gin"));
    EXPECT_FALSE(IsReservedWord(u""));
    EXPECT_FALSE(IsReservedWord(u"beginx"));
}

TEST(CVNKeywords, JavaScriptListHoldsModernReservedWords)
{
    for (auto word : {u"await", u"catch", u"class", u"const", u"debugger", u"enum", u"export", u"extends", u"false",
                      u"finally", u"implements", u"instanceof", u"interface", u"let", u"null", u"package",
                      u"private", u"protected", u"public", u"static", u"super", u"throw", u"true", u"try", u"yield",
                      u"comment", u"typeof", u"void", u"new"})
        EXPECT_TRUE(IsJavaScriptReservedWord(word)) << StringToUTF8(word);
    EXPECT_FALSE(IsJavaScriptReservedWord(u"begin"));
}
