// ISAM import line scanner (delimited text for table imports) and the string list sorted and searched under a locale.
#include <algorithm>
#include <cstring>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_expr.h"

namespace osprax {

// ---- Import line scanner --------------------------------------------------------------------------------------------

void TOSPRAXImportParser::SetExpression(const char* AExpressionBuffer)
{
    // The scanner keeps pointers into the caller's buffer instead of a copy, so the buffer must
    // stay alive and unchanged while tokens are read. Every pointer starts at the first character
    // and FToken at 0; the first token comes from the first NextToken call.
    FExpression = AExpressionBuffer;
    FPtr = AExpressionBuffer;
    FTokenPtr = AExpressionBuffer;
    FStringPtr = AExpressionBuffer;
    FLinePtr = AExpressionBuffer;
    FToken = 0;
    FCurLine = 1;
}

bool TOSPRAXImportParser::IsTerminator(char AChar) const
{
    // The zero byte ends the text and has to stay in this test, because the unquoted loop in
    // NextToken has no other bound.
    return AChar == '\0' || AChar == '\n' || AChar == '\r' || AChar == FieldDelimiter;
}

void TOSPRAXImportParser::SkipBlanks()
{
    if (FPtr == nullptr)
        return;
    while (*FPtr == ' ')
        ++FPtr;
}

// Token codes: 0 is the end of the text (or no text set), 1 an unquoted value, 3 a single-quoted
// and 4 a double-quoted one. A delimiter or line break is returned as its own character code, so a
// comma gives 44 and a CR LF pair gives 13, then 10, in two calls.
uint8_t TOSPRAXImportParser::NextToken()
{
    if (FPtr == nullptr) {
        FToken = 0;
        return FToken;
    }
    SkipBlanks();
    // Set after the blanks are skipped, so the literal text and the column belong to the token
    // itself.
    FTokenPtr = FPtr;
    const char c = *FPtr;
    if (c == '\'' || c == '"') {
        ++FPtr;
        for (;;) {
            const char n = *FPtr;
            if (n == '\0' || n == '\r' || n == '\n') {
                // A quoted value ends on its line; the error shows it up to the line break.
                FStringPtr = FPtr;
                FToken = c == '\'' ? 3 : 4;
                ExpectedTokenError(static_cast<uint8_t>(c));
            }
            ++FPtr;
            if (n == c) {
                // A doubled quote is part of the value: in 'it''s' the third quote is followed
                // directly by another character, but the second has a quote after it, so both are
                // stepped over and the scan goes on to the last one.
                if (*FPtr == c) {
                    ++FPtr;
                    continue;
                }
                break;
            }
        }
        FStringPtr = FPtr;
        FToken = c == '\'' ? 3 : 4;
    } else if (IsTerminator(c)) {
        // The terminating zero is never stepped over, so further calls at the end keep returning 0
        // and do not read beyond the buffer.
        if (c != '\0')
            ++FPtr;
        FToken = static_cast<uint8_t>(c);
    } else {
        // Only a terminator ends an unquoted value; blanks and quotes inside it are kept. With a
        // comma as delimiter, " New York ,x" gives "New York " including its trailing blank.
        while (!IsTerminator(*FPtr))
            ++FPtr;
        FToken = 1;
    }
    return FToken;
}

std::string TOSPRAXImportParser::TokenLiteralString() const
{
    if (FTokenPtr == nullptr || FPtr < FTokenPtr)
        return std::string();
    // The token is the range from FTokenPtr up to, but not including, FPtr, with any quotes as
    // written. It is valid until the next NextToken or SetExpression moves these pointers.
    return std::string(FTokenPtr, static_cast<size_t>(FPtr - FTokenPtr));
}

std::string TOSPRAXImportParser::TokenAsString() const
{
    const std::string text = TokenLiteralString();
    // The outer quotes are cut off before the doubled ones inside are handled: 'it''s' has 7
    // characters and passes on the 5 of it''s. The length test keeps size() - 2 from wrapping
    // round on a single character.
    if ((FToken == 3 || FToken == 4) && text.size() >= 2)
        return UndoubleQuotes(FToken == 3 ? '\'' : '"', std::string_view(text).substr(1, text.size() - 2));
    return UndoubleQuotes('\0', text);
}

bool TOSPRAXImportParser::CheckTokenSymbol(std::string_view AValue) const
{
    // A quoted token never matches here, even with the same text; CheckTokenString is the
    // counterpart for token codes 3 and 4.
    return FToken == 1 && CompareTextNoCase(TokenAsString(), AValue) == 0;
}

bool TOSPRAXImportParser::CheckTokenString(std::string_view AValue) const
{
    return (FToken == 3 || FToken == 4) && CompareTextNoCase(TokenAsString(), AValue) == 0;
}

void TOSPRAXImportParser::IncLine()
{
    // NextToken does not count lines, so the caller has to do it once per line, after the last
    // character of the line break was read: FPtr then stands on the first character of the new
    // line, from which CurColumn measures.
    ++FCurLine;
    FLinePtr = FPtr;
}

int32_t TOSPRAXImportParser::CurColumn() const
{
    // Columns count bytes from 1 and refer to the start of the token. In "ab,cd" the token cd
    // starts at offset 3, which is column 4.
    return FTokenPtr == nullptr ? 1 : static_cast<int32_t>(FTokenPtr - FLinePtr) + 1;
}

void TOSPRAXImportParser::RaiseImportError(const std::string& AMessage)
{
    RaiseEngineError(ErrorCode, {.DatabaseName = ErrorDBName,
                                 .TableName = ErrorTableName,
                                 .Message = AMessage,
                                 .Line = CurLine(),
                                 .Column = CurColumn()});
}

void TOSPRAXImportParser::ExpectedTokenError(uint8_t AExpectedToken)
{
    const std::string expected(1, static_cast<char>(AExpectedToken));
    const char start = FTokenPtr == nullptr ? '\0' : *FTokenPtr;
    // At the end of a line or of the text there is no token text to quote, so the message says
    // what is missing instead.
    if (start == '\0' || start == '\r' || start == '\n')
        RaiseImportError("Missing " + expected + " in " + ErrorContext);
    RaiseImportError("Expected " + expected + " but instead found " + TokenLiteralString() + " in " + ErrorContext);
}

void TOSPRAXImportParser::ExpectedExpressionError(std::string_view AExpectedExpression)
{
    const std::string expected(AExpectedExpression);
    // FToken is also 0 when no text was set, and TokenLiteralString would be empty in either case.
    if (FToken == 0)
        RaiseImportError("Missing " + expected + " in " + ErrorContext);
    RaiseImportError("Expected " + expected + " but instead found " + TokenLiteralString() + " in " + ErrorContext);
}

void TOSPRAXImportParser::InvalidExpressionError()
{
    RaiseImportError("Invalid expression " + TokenLiteralString() + " found in " + ErrorContext);
}

void TOSPRAXImportParser::InvalidError(std::string_view AInvalidMessage)
{
    RaiseImportError(std::string(AInvalidMessage) + " in " + ErrorContext);
}

// ---- Locale string list ---------------------------------------------------------------------------------------------

namespace {

// The locale comparison of two items over at most AMaxChars characters (0 = whole strings); item texts are cut at a
// zero byte as the engine's text is.
int CompareItems(uint32_t ALocale, const std::string& A, const std::string& B, size_t AMaxChars)
{
    // Capped before narrowing, since a plain cast would wrap: 70000 would become 4464, and 65536
    // would become 0, which means whole strings.
    const uint16_t limit = static_cast<uint16_t>(std::min<size_t>(AMaxChars, 65535));
    if (AMaxChars > 0 && limit == 0)
        return 0;
    return CompareLocaleStrings(ALocale, A.c_str(), B.c_str(), true, limit);
}

} // namespace

int TOSPRAXLocaleStringList::Add(std::string_view AValue)
{
    // An unsorted list appends without looking for duplicates; FDuplicates matters only once the
    // list is sorted. FItems and FObjects run in parallel, so each change to one needs the same
    // change to the other.
    if (!FSorted) {
        FItems.emplace_back(AValue);
        FObjects.push_back(0);
        return Count() - 1;
    }
    int index = 0;
    if (Find(AValue, index)) {
        // Equality is that of the locale comparison, which ignores case, so the existing item
        // keeps its own spelling and object value.
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            throw Exception(u"String list does not allow duplicates");
    }
    // Find has set index to the place that keeps the order. With dupAccept this is the first equal
    // item, so a new duplicate goes in front of the older ones.
    FItems.insert(FItems.begin() + index, std::string(AValue));
    FObjects.insert(FObjects.begin() + index, 0);
    return index;
}

void TOSPRAXLocaleStringList::Delete(int AIndex)
{
    CheckIndex(AIndex);
    FItems.erase(FItems.begin() + AIndex);
    FObjects.erase(FObjects.begin() + AIndex);
}

int32_t TOSPRAXLocaleStringList::Objects(int AIndex) const
{
    CheckIndex(AIndex);
    return FObjects[static_cast<size_t>(AIndex)];
}

void TOSPRAXLocaleStringList::SetObjects(int AIndex, int32_t AValue)
{
    CheckIndex(AIndex);
    FObjects[static_cast<size_t>(AIndex)] = AValue;
}

void TOSPRAXLocaleStringList::SetCapacity(int ACapacity)
{
    // Zero and negative values do nothing, and a reserve never drops items or changes Count.
    if (ACapacity > 0) {
        FItems.reserve(static_cast<size_t>(ACapacity));
        FObjects.reserve(static_cast<size_t>(ACapacity));
    }
}

const std::string& TOSPRAXLocaleStringList::Strings(int AIndex) const
{
    CheckIndex(AIndex);
    // The reference points into the list and can become invalid when items are added, deleted or
    // sorted.
    return FItems[static_cast<size_t>(AIndex)];
}

void TOSPRAXLocaleStringList::CheckIndex(int AIndex) const
{
    // The negative test has to come before the callers' cast to size_t, which would turn -1 into a
    // huge index.
    if (AIndex < 0 || AIndex >= Count())
        throw Exception(u"List index out of bounds (%s)", {IntToStr(AIndex)});
}

int TOSPRAXLocaleStringList::IndexOf(std::string_view AValue) const
{
    // A sorted list is searched by halving, any other from the front. Both use the same
    // case-ignoring comparison, and -1 means not found.
    if (FSorted) {
        int index = 0;
        return Find(AValue, index) ? index : -1;
    }
    const std::string value(AValue);
    for (int i = 0; i < Count(); ++i)
        if (CompareItems(FLocaleID, FItems[static_cast<size_t>(i)], value, 0) == 0)
            return i;
    return -1;
}

void TOSPRAXLocaleStringList::SetSorted(bool AValue)
{
    // Sorting happens only on the change from unsorted to sorted; switching it off leaves the
    // items in their present order. Duplicates already in the list stay, whatever FDuplicates
    // says.
    if (AValue && !FSorted)
        Sort();
    FSorted = AValue;
}

void TOSPRAXLocaleStringList::Sort()
{
    // Positions are sorted instead of strings, so that each object value can follow its item.
    // Items {"b", "A"} with objects {7, 9} give the order {1, 0}, then {"A", "b"} with {9, 7}. The
    // stable sort keeps equal items in their earlier sequence.
    std::vector<size_t> order(FItems.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](size_t A, size_t B) {
        return CompareItems(FLocaleID, FItems[A], FItems[B], 0) < 0;
    });
    std::vector<std::string> items;
    std::vector<int32_t> objects;
    items.reserve(order.size());
    objects.reserve(order.size());
    for (const size_t i : order) {
        items.push_back(std::move(FItems[i]));
        objects.push_back(FObjects[i]);
    }
    FItems = std::move(items);
    FObjects = std::move(objects);
}

// Binary search from AStart to the end, which needs that range in an order that agrees with
// ACompare. Without a match AIndex receives the insertion position: 0 for an empty list, or AStart
// itself when it lies past the last item.
template <class F> bool TOSPRAXLocaleStringList::Search(std::string_view AValue, int& AIndex, int AStart,
                                                         F ACompare) const
{
    const std::string value(AValue);
    int lo = AStart;
    int hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = ACompare(FItems[static_cast<size_t>(mid)], value);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Where duplicates are not accepted, setting lo to mid ends the loop at this
                // match. Otherwise the search goes on to the left for the first one: in {"b", "b",
                // "c"} the first probe hits index 1, the next index 0, and AIndex becomes 0.
                if (FDuplicates != dupAccept)
                    lo = mid;
            }
        }
    }
    AIndex = lo;
    return found;
}

bool TOSPRAXLocaleStringList::Find(std::string_view AValue, int& AIndex) const
{
    return Search(AValue, AIndex, 0, [this](const std::string& AItem, const std::string& S) {
        return CompareItems(FLocaleID, AItem, S, 0);
    });
}

bool TOSPRAXLocaleStringList::FindUsingPartials(std::string_view AValue, int& AIndex) const
{
    // An item ending in "*" matches every text that begins with the part before the asterisk.
    return Search(AValue, AIndex, 0, [this](const std::string& AItem, const std::string& S) {
        if (!AItem.empty() && AItem.back() == '*') {
            // A lone asterisk matches everything and must be handled here, because its prefix
            // length of 0 would make CompareItems compare whole strings.
            if (AItem.size() == 1)
                return 0;
            // For "AB*" only 2 characters are compared, so the item equals "abcd" as well as "AB".
            return CompareItems(FLocaleID, AItem, S, AItem.size() - 1);
        }
        return CompareItems(FLocaleID, AItem, S, 0);
    });
}

bool TOSPRAXLocaleStringList::FindPartial(std::string_view AValue, int& AIndex, int APartialLength) const
{
    // AIndex is input as well as output: the search starts at the index passed in, so the caller
    // has to set it before the call.
    const int start = std::max(AIndex, 0);
    // With no length to compare, every item from start on matches, and the result is false only if
    // there is none. With dupAccept the index found is start itself.
    if (APartialLength <= 0)
        return Search(AValue, AIndex, start, [](const std::string&, const std::string&) { return 0; });
    return Search(AValue, AIndex, start, [this, APartialLength](const std::string& AItem, const std::string& S) {
        return CompareItems(FLocaleID, AItem, S, static_cast<size_t>(APartialLength));
    });
}

int CompareLocaleListItems(const TOSPRAXLocaleStringList& AList, int AIndex1, int AIndex2)
{
    // Uses the comparison that Sort uses, so the sign agrees with the sorted order. An index out
    // of range raises the exception of CheckIndex.
    return CompareItems(AList.LocaleID(), AList.Strings(AIndex1), AList.Strings(AIndex2), 0);
}

} // namespace osprax
