// The text builder, word lists with the word generator and stop words, and the string list.
#include "hlv/common/hlvstring_lists.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_sql.h"

namespace hlv {

// ---- THLVStringBuilder ------------------------------------------------------------------------------------------

THLVStringBuilder::THLVStringBuilder(std::u16string_view AInitialText) { Append(AInitialText); }

// ALimit is the highest index accepted. GetChar and SetChar pass the length minus 1, so an empty
// builder refuses every index, while Insert and Remove pass the length itself, because the place
// just behind the last unit is a valid position there.
void THLVStringBuilder::CheckIndex(int32_t AIndex, int32_t ALimit) const
{
    if (AIndex < 0 || AIndex > ALimit)
        throw Exception(u"Text builder index out of bounds (%s)", {IntegerToStr(AIndex)});
}

void THLVStringBuilder::SetCapacity(int32_t AValue)
{
    // The step grows with the text, so long builders reallocate less often. With a length of 100
    // the step is 32 and a request for 70 gives (70 + 31) / 32 * 32 = 96; with a length of 6400
    // the step is 200. The 64-bit arithmetic keeps the rounding from overflowing near INT32_MAX.
    const int64_t step = std::max<int64_t>(32, FLength / 32);
    const int64_t rounded = AValue <= 0 ? AValue : (static_cast<int64_t>(AValue) + step - 1) / step * step;
    if (rounded <= 0) {
        // Swapping with an empty temporary gives the memory back, which clear() would normally
        // keep. This happens whatever FShrinkAllowed says, so bringing the text to length 0
        // through SetLength or Remove also releases the buffer.
        String().swap(FMemory);
        FCapacity = 0;
        FLength = 0;
        return;
    }
    if (rounded > INT32_MAX)
        throw Exception(u"Text builder capacity too large (%s)", {IntegerToStr(AValue)});
    // FCapacity mirrors the size of FMemory, of which the first FLength units are text and the
    // rest is spare. A smaller request without FShrinkAllowed enters neither branch, leaving
    // buffer and length as they are.
    if (rounded > FCapacity) {
        FMemory.resize(static_cast<size_t>(rounded), u'\0');
        FCapacity = static_cast<int32_t>(rounded);
    } else if (rounded < FCapacity && FShrinkAllowed) {
        FMemory.resize(static_cast<size_t>(rounded));
        FMemory.shrink_to_fit();
        FCapacity = static_cast<int32_t>(rounded);
        if (AValue < FLength)
            FLength = AValue;
    }
}

void THLVStringBuilder::SetLength(int32_t AValue)
{
    if (AValue == FLength)
        return;
    if (AValue < 0)
        throw Exception(u"Text builder length out of bounds (%s)", {IntegerToStr(AValue)});
    // Marks where units coming back into use begin. Spare units behind a shortened text still hold
    // their former characters, which would reappear without the fill below.
    const int32_t old = FLength;
    SetCapacity(AValue);
    FLength = AValue;
    // Units that come back into use are zero, as new ones are.
    if (AValue > old)
        std::fill(FMemory.begin() + old, FMemory.begin() + AValue, u'\0');
}

char16_t THLVStringBuilder::GetChar(int32_t AIndex) const
{
    CheckIndex(AIndex, FLength - 1);
    return FMemory[static_cast<size_t>(AIndex)];
}

void THLVStringBuilder::SetChar(int32_t AIndex, char16_t ACh)
{
    CheckIndex(AIndex, FLength - 1);
    FMemory[static_cast<size_t>(AIndex)] = ACh;
}

void THLVStringBuilder::Append(std::u16string_view AText) { Insert(FLength, AText); }

// Opens a gap and fills it: inserting "cd" at 2 into "abef" raises the length from 4 to 6, moves
// "ef" to 4 and 5, then writes "cd" to 2 and 3. Append is the case where the tail is empty.
void THLVStringBuilder::Insert(int32_t APosition, std::u16string_view AText)
{
    CheckIndex(APosition, FLength);
    if (AText.empty())
        return;
    // Compared by subtraction, since adding the two lengths first could overflow int32_t.
    if (AText.size() > static_cast<size_t>(INT32_MAX - FLength))
        throw Exception(String(u"Text builder length too large"));
    const int32_t old = FLength;
    SetLength(old + static_cast<int32_t>(AText.size()));
    // The iterator must be taken after SetLength, whose growth can reallocate the buffer and
    // invalidate earlier ones. The tail moves backward from its end because source and target may
    // overlap with the target above.
    const auto at = FMemory.begin() + APosition;
    std::move_backward(at, FMemory.begin() + old, FMemory.begin() + FLength);
    std::copy(AText.begin(), AText.end(), at);
}

// A count of 0 or less returns before the position is checked, so a bad position raises nothing in
// that case.
void THLVStringBuilder::Remove(int32_t APosition, int32_t ACount)
{
    if (ACount <= 0)
        return;
    CheckIndex(APosition, FLength);
    // Cuts the count at the end of the text: length 5, position 3 and ACount 10 remove 2 units.
    // The subtraction cannot go below 0 because CheckIndex has bounded APosition.
    const int32_t count = std::min(ACount, FLength - APosition);
    // The tail must move down before SetLength, which may shrink the buffer and cut it off.
    std::move(FMemory.begin() + APosition + count, FMemory.begin() + FLength, FMemory.begin() + APosition);
    SetLength(FLength - count);
}

// ---- THLVWord and THLVWordList ------------------------------------------------------------------------------------

void THLVWord::SetValue(std::u16string_view AValue)
{
    // Both flags are derived here and nowhere else, so FValue must not change by another way. The
    // first "*" decides the inner flag: "ab*" sets the ending flag alone, "a*b*" sets both, and a
    // lone "*" counts as an ending wildcard. For a word without "*" find gives npos, which fails
    // the comparison.
    FValue = AValue;
    FContainsEndingWildCard = !FValue.empty() && FValue.back() == u'*';
    FContainsWildCard = FValue.size() > 1 && FValue.find(u'*') < FValue.size() - 1;
}

THLVWordList::THLVWordList(int32_t ACollation) : FCollation(ACollation) {}

// Here r is the order of the last probed word against AValue; when that word is smaller, the
// insertion place is one behind it. In BIRD, CAT, FOX a search for DOG probes CAT (smaller), then
// FOX (greater), and ends with AIndex 2. The initial r of 1 leaves 0 for an empty list. With a
// partial length several words can match, and the hit is whichever is probed first.
bool THLVWordList::Find(std::u16string_view AValue, int32_t APartialLength, int32_t& AIndex) const
{
    int32_t low = 0, high = NumWords() - 1, r = 1;
    AIndex = 0;
    while (low <= high) {
        AIndex = (low + high) / 2;
        r = CompareTextLocale(FCollation, FWords[static_cast<size_t>(AIndex)]->Value(), AValue, false, APartialLength);
        if (r == 0)
            return true;
        if (r < 0)
            low = AIndex + 1;
        else
            high = AIndex - 1;
    }
    if (r < 0)
        ++AIndex;
    return false;
}

void THLVWordList::Add(std::u16string_view AValue)
{
    // Equality is that of the collation, so under a case-insensitive one the spelling added first
    // stays and later ones are dropped.
    int32_t index;
    if (Find(AValue, 0, index))
        return;
    // Reserves room for 64 more words at a time. The insertion below shifts pointers, not words,
    // and index stays valid because it is a number rather than an iterator.
    if (FWords.size() == FWords.capacity())
        FWords.reserve(FWords.size() + 64);
    FWords.insert(FWords.begin() + index, std::make_unique<THLVWord>(AValue));
}

void THLVWordList::Remove(std::u16string_view AValue)
{
    int32_t index;
    if (Find(AValue, 0, index))
        FWords.erase(FWords.begin() + index);
}

bool THLVWordList::Search(std::u16string_view AValue, int32_t APartialLength) const
{
    int32_t index;
    return Find(AValue, APartialLength, index);
}

std::unique_ptr<THLVWordList> THLVWordList::Difference(const THLVWordList& ACompareWordList) const
{
    // Membership is tested under the collation of ACompareWordList, while the new list orders and
    // compares its words under this list's own.
    auto result = std::make_unique<THLVWordList>(FCollation);
    for (const auto& word : FWords)
        if (!ACompareWordList.Search(word->Value()))
            result->Add(word->Value());
    return result;
}

void THLVWordList::Sort()
{
    // The order must come from the same comparison that Find uses, with the same collation and no
    // length limit, or the binary search would miss words. Equal words are not merged here; Add is
    // what keeps them out.
    std::sort(FWords.begin(), FWords.end(), [this](const auto& A, const auto& B) {
        return CompareTextLocale(FCollation, A->Value(), B->Value(), false, 0) < 0;
    });
}

String THLVWordList::ConvertToString(std::u16string_view ASeparator) const
{
    String out;
    for (size_t i = 0; i < FWords.size(); ++i) {
        if (i > 0)
            out += ASeparator;
        out += FWords[i]->Value();
    }
    return out;
}

void THLVWordList::ConvertFromString(std::u16string_view AValue, std::u16string_view ASeparator)
{
    // The loop depends on ExtractDelimited taking each piece off rest. Pieces pass through Add, so
    // they join the words already present in sorted order and duplicates vanish.
    String rest(AValue);
    while (!rest.empty())
        Add(ExtractDelimited(rest, ASeparator));
}

bool THLVWordList::ContainsWildcardWords() const
{
    return std::any_of(FWords.begin(), FWords.end(), [](const auto& W) { return W->ContainsWildCard(); });
}

bool THLVWordList::ContainsEndingWildcardWords() const
{
    return std::any_of(FWords.begin(), FWords.end(), [](const auto& W) { return W->ContainsEndingWildCard(); });
}

// ---- Word generator -----------------------------------------------------------------------------------------------

namespace {

// In ascending order.
const char16_t* const StopWords[] = {
    u"ABOUT",     u"ABOVE",      u"AFAIK",      u"ALL",       u"ALONG",     u"ALSO",       u"ALTHOUGH",
    u"AND",       u"ARE",        u"ARENT",      u"BECAUSE",   u"BEEN",      u"BTW",        u"BUT",
    u"CAN",       u"CANNOT",     u"CANT",       u"COULD",     u"COULDNT",   u"DID",        u"DIDNT",
    u"DOES",      u"DOESNT",     u"DUH",        u"EITHER",    u"ETC",       u"EVEN",       u"EVER",
    u"FOR",       u"FROM",       u"FURTHERMORE", u"FYI",      u"GET",       u"GETS",       u"GOT",
    u"GOTTEN",    u"HAD",        u"HADNT",      u"HARDLY",    u"HAS",       u"HASNT",      u"HAVING",
    u"HENCE",     u"HER",        u"HERE",       u"HEREBY",    u"HEREIN",    u"HEREOF",     u"HEREON",
    u"HERETO",    u"HEREWITH",   u"HERS",       u"HIM",       u"HIS",       u"HOW",        u"HOWEVER",
    u"IMHO",      u"IMO",        u"INTO",       u"ISNT",      u"ITS",       u"LOL",        u"MINE",
    u"NOR",       u"NOT",        u"ONTO",       u"OTHER",     u"OTOH",      u"OUR",        u"OURS",
    u"OUT",       u"OVER",       u"REALLY",     u"ROTFL",     u"SAID",      u"SAME",       u"SHE",
    u"SHOULD",    u"SHOULDNT",   u"SINCE",      u"SOMEWHAT",  u"SUCH",      u"THAN",       u"THAT",
    u"THATLL",    u"THATS",      u"THE",        u"THEIR",     u"THEIRS",    u"THEM",       u"THEN",
    u"THERE",     u"THEREBY",    u"THEREFORE",  u"THEREFROM", u"THEREIN",   u"THEREOF",    u"THEREON",
    u"THERETO",   u"THEREWITH",  u"THESE",      u"THEY",      u"THEYLL",    u"THEYRE",     u"THIS",
    u"THOSE",     u"THROUGH",    u"THROUGHOUT", u"THUS",      u"TIA",       u"TOO",        u"UNDER",
    u"UNTIL",     u"UNTO",       u"UPON",       u"VERY",      u"WAS",       u"WASNT",      u"WERE",
    u"WERENT",    u"WHAT",       u"WHEN",       u"WHERE",     u"WHEREBY",   u"WHEREIN",    u"WHETHER",
    u"WHICH",     u"WHILE",      u"WHO",        u"WHOM",      u"WHOS",      u"WHOSE",      u"WHY",
    u"WITH",      u"WITHIN",     u"WITHOUT",    u"WONT",      u"WOULD",     u"WOULDNT",    u"YOU",
    u"YOULL",     u"YOUR",       u"YOURE",      u"YOURS"};
// Ties the table to the count that the header's description of IsStopWord gives; adding a word
// means changing both and keeping the order.
static_assert(std::size(StopWords) == 144);

} // namespace

// Binary search with at most 8 probes. The table is in upper case, so a case-sensitive ordinal
// collation finds "THE" but not "the".
bool IsStopWord(int32_t ACollation, std::u16string_view AWord)
{
    int32_t low = 0, high = static_cast<int32_t>(std::size(StopWords)) - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const int32_t r = CompareTextLocale(ACollation, StopWords[middle], AWord, false, 0);
        if (r == 0)
            return true;
        if (r < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return false;
}

// Builds one candidate per delimiter and tries the next when it is dropped. With a space as
// delimiter, "an owl" from position 1 first gives "an", too short and dropped with APosition at 4,
// then "owl", returned with APosition at 7. Runs of delimiters give empty candidates, which the
// length test drops too.
void ExtractNextWord(int32_t ACollation, std::u16string_view AText, int32_t& APosition, String& AWord,
                     bool AWildcards)
{
    const auto length = static_cast<int32_t>(AText.size());
    if (APosition < 1)
        APosition = 1;
    while (APosition <= length) {
        String word;
        bool wildcard = false;
        while (APosition <= length) {
            const char16_t c = AText[static_cast<size_t>(APosition - 1)];
            ++APosition;
            // Tested before the delimiter set, so a "*" stays in the word whatever that set holds.
            // Characters that are neither delimiter nor letter are passed over without ending the
            // word.
            if (AWildcards && c == u'*') {
                word += c;
                wildcard = true;
            } else if (WordDelimiterChars().CharInSet(c))
                break;
            else if (LetterChars().CharInSet(c))
                word += c;
        }
        if (wildcard || (word.size() >= 3 && !IsStopWord(ACollation, word))) {
            AWord = word;
            return;
        }
    }
    // The empty word is the end sign for the caller's loop; APosition is past the text by now, so
    // a further call ends here again.
    AWord.clear();
}

// ---- THLVStringsList ----------------------------------------------------------------------------------------------

void THLVStringsList::Grow()
{
    // GetCapacityIncrement can be overridden; the lower bound of 1 keeps a negative result from
    // turning into a huge size_t.
    if (FStrings.size() == FStrings.capacity())
        FStrings.reserve(FStrings.size() + static_cast<size_t>(std::max(GetCapacityIncrement(), 1)));
}

void THLVStringsList::Add(std::u16string_view AValue)
{
    Grow();
    FStrings.emplace_back(AValue);
    Changed();
}

void THLVStringsList::Delete(int32_t AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        throw Exception(u"List index out of bounds (%s)", {IntegerToStr(AIndex)});
    FStrings.erase(FStrings.begin() + AIndex);
    Changed();
}

// Removes the first entry equal under SameName, so an override of that method changes what is
// removed here as well. Changed is called by Delete.
bool THLVStringsList::Remove(std::u16string_view AValue)
{
    const int32_t index = IndexOf(AValue);
    if (index < 0)
        return false;
    Delete(index);
    return true;
}

int32_t THLVStringsList::IndexOf(std::u16string_view AValue) const
{
    for (size_t i = 0; i < FStrings.size(); ++i)
        if (SameName(FStrings[i], AValue))
            return static_cast<int32_t>(i);
    return -1;
}

void THLVStringsList::Clear()
{
    FStrings.clear();
    Changed();
}

String THLVStringsList::GetValue(std::u16string_view AName) const
{
    // An entry without "=" has an empty name and an empty value, so it can match an empty AName
    // but never yields its text.
    for (const auto& entry : FStrings)
        if (SameName(ExtractName(entry), AName))
            return ExtractValue(entry);
    return String();
}

void THLVStringsList::SetValue(std::u16string_view AName, std::u16string_view AValue)
{
    for (auto& entry : FStrings)
        if (SameName(ExtractName(entry), AName)) {
            // Keeps the name as the entry spells it: "Name=1" set through "NAME" to "2" becomes
            // "Name=2". Changed is not called for this.
            entry = ExtractName(entry) + u"=" + String(AValue);
            return;
        }
}

String THLVStringsList::Text() const
{
    String out;
    for (size_t i = 0; i < FStrings.size(); ++i) {
        if (i > 0)
            out += u"\r\n";
        out += FStrings[i];
    }
    return out;
}

String THLVStringsList::CommaText() const
{
    String out;
    for (const auto& entry : FStrings)
        AppendDelimited(QuoteString(entry, u'"'), out, u",");
    return out;
}

// Reads what CommaText writes and also accepts unquoted items. For "a""b",c the quoted branch
// collects a""b, stops at the closing quote, steps over the comma, and the next round takes c up
// to the end.
void THLVStringsList::SetCommaText(std::u16string_view AValue)
{
    FStrings.clear();
    const size_t n = AValue.size();
    size_t i = 0;
    while (i < n) {
        String item;
        if (AValue[i] == u'"') {
            size_t j = i + 1;
            while (j < n) {
                if (AValue[j] == u'"') {
                    if (j + 1 < n && AValue[j + 1] == u'"') {
                        // The doubled quote is kept doubled here, because UndoubleQuotes reduces
                        // it when the item is added below.
                        item += u"\"\"";
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                item += AValue[j++];
            }
            if (j < n && AValue[j] == u',')
                ++j;
            i = j;
        } else {
            // An unquoted item runs to the next comma: a,,b gives three entries with an empty one
            // in the middle, while a comma at the very end adds no entry.
            const size_t comma = AValue.find(u',', i);
            const size_t end = comma == std::u16string_view::npos ? n : comma;
            item = String(AValue.substr(i, end - i));
            i = comma == std::u16string_view::npos ? n : comma + 1;
        }
        Add(UndoubleQuotes(u'"', item));
    }
}

void THLVStringsList::Assign(const THLVStringsList& ASource)
{
    // Without this test the clear below would empty the source before it is copied.
    if (&ASource == this)
        return;
    FStrings.clear();
    FStrings.reserve(ASource.FStrings.capacity());
    FStrings.insert(FStrings.end(), ASource.FStrings.begin(), ASource.FStrings.end());
    Changed();
}

void THLVStringsList::Assign(const TStringArray& ASource)
{
    FStrings.clear();
    FStrings.reserve(ASource.capacity());
    FStrings.insert(FStrings.end(), ASource.begin(), ASource.end());
    Changed();
}

void THLVStringsList::AssignTo(TStringArray& ADest) const
{
    ADest.clear();
    ADest.reserve(FStrings.size());
    ADest.insert(ADest.end(), FStrings.begin(), FStrings.end());
}

void THLVStringsList::Save(THLVMemoryStream& AStream) const
{
    AStream.WriteInteger(Count());
    for (const auto& entry : FStrings)
        AStream.WriteString(entry);
}

void THLVStringsList::Load(THLVMemoryStream& AStream)
{
    const int32_t count = AStream.ReadInteger();
    // Every entry takes at least its 4-byte count: a count the stream cannot hold is damage, not a list.
    if (count < 0 || count > AStream.Available() / 4)
        throw Exception(u"Invalid string list stream (count %s)", {IntegerToStr(count)});
    // Cleared after the count has been accepted, so a refused count leaves the present entries in
    // place.
    FStrings.clear();
    FStrings.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        String entry;
        AStream.ReadString(entry);
        FStrings.push_back(std::move(entry));
    }
}

bool THLVStringsList::SameName(std::u16string_view A, std::u16string_view B) const { return SameTextNoCase(A, B); }

String THLVStringsList::QuoteItem(std::u16string_view AText) const
{
    for (char16_t c : AText)
        if (c == u'"' || ListQuoteChars().CharInSet(c))
            return QuoteString(AText, u'"');
    return String(AText);
}

String THLVStringsList::ExtractName(std::u16string_view AEntry) const
{
    // The first "=" decides, so "a=b=c" has the name "a" and the value "b=c".
    const size_t p = AEntry.find(u'=');
    return p == std::u16string_view::npos ? String() : String(AEntry.substr(0, p));
}

String THLVStringsList::ExtractValue(std::u16string_view AEntry) const
{
    const size_t p = AEntry.find(u'=');
    return p == std::u16string_view::npos ? String() : String(AEntry.substr(p + 1));
}

} // namespace hlv
