// Word lists of the Object Pascal dialect and of the emitted JavaScript.
#include "foundation/cvnkeywords.h"

#include "foundation/cvnstring.h"

namespace {

// FindKeyword halves this list, so a new word must go to its sorted place as if in upper case:
// "Array" stands between "and" and "as". A word out of order can make itself or its neighbours
// impossible to find.
const std::u16string_view ReservedWordList[] = {
    u"abstract", u"and", u"Array", u"as", u"async", u"begin", u"break", u"case", u"class", u"const",
    u"constructor", u"contains", u"continue", u"default", u"description", u"destructor", u"div", u"do", u"downto",
    u"else", u"emit", u"end", u"except", u"exit", u"external", u"finalization", u"finally", u"for", u"function",
    u"get", u"if", u"implementation", u"inherited", u"initialization", u"interface", u"internal", u"is", u"mod",
    u"not", u"object", u"of", u"on", u"or", u"out", u"override", u"private", u"procedure", u"project",
    u"property", u"protected", u"public", u"published", u"raise", u"read", u"reference", u"repeat", u"set", u"shl",
    u"shr", u"sync", u"then", u"to", u"try", u"type", u"unit", u"until", u"uses", u"values", u"var", u"virtual",
    u"while", u"with", u"write", u"xor"};

// Each of these words is in ReservedWordList as well, so both look-ups answer true for them.
const std::u16string_view StatementKeywordList[] = {u"break", u"case", u"continue", u"exit",  u"for",  u"if",
                                                   u"on",    u"raise", u"repeat",  u"while", u"with"};

// None of these names is in ReservedWordList, nor are the constants below; IsReservedWord alone
// does not recognise them.
const std::u16string_view TypeNameList[] = {u"Boolean", u"Char",   u"DateTime", u"Double",
                                           u"Integer", u"String", u"Variant"};

const std::u16string_view ConstantNameList[] = {u"false", u"nil", u"true"};

// Every reserved word of the ECMAScript editions (future reserved words of the older ones included), the literals
// null, true and false, and the old "comment"; generated identifiers must avoid all of them.
const std::u16string_view JavaScriptReservedWordList[] = {
    u"abstract", u"await", u"boolean", u"break", u"byte", u"case", u"catch", u"char", u"class", u"comment",
    u"const", u"continue", u"debugger", u"default", u"delete", u"do", u"double", u"else", u"enum", u"export",
    u"extends", u"false", u"final", u"finally", u"float", u"for", u"function", u"goto", u"if", u"implements",
    u"import", u"in", u"instanceof", u"int", u"interface", u"let", u"long", u"native", u"new", u"null",
    u"package", u"private", u"protected", u"public", u"return", u"short", u"static", u"super", u"switch",
    u"synchronized", u"this", u"throw", u"throws", u"transient", u"true", u"try", u"typeof", u"var", u"void",
    u"volatile", u"while", u"with", u"yield"};

} // namespace

// The spans only point at the arrays above, which live as long as the program, so passing a list
// by value copies no words.
const TCVNKeywordList ReservedWords(ReservedWordList);
const TCVNKeywordList StatementKeywords(StatementKeywordList);
const TCVNKeywordList TypeNames(TypeNameList);
const TCVNKeywordList ConstantNames(ConstantNameList);
const TCVNKeywordList JavaScriptReservedWords(JavaScriptReservedWordList);

int FindKeyword(TCVNKeywordList AList, std::u16string_view AWord)
{
    // Signed on purpose: an empty list gives high = -1 and the loop is skipped, and a word before
    // the first entry also drives high to -1.
    int low = 0, high = static_cast<int>(AList.size()) - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        // Negative means that the entry sorts before AWord, so the search goes on in the upper
        // half. For "TRUE" in ConstantNames, middle is 1 ("nil"), low becomes 2, and entry 2
        // matches.
        const int c = CompareTextASCII(AList[middle], AWord);
        if (c == 0)
            return middle;
        if (c < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}
