// The JSON token parser (checks, skips and typed getters on the current token) and the pull reader built on it.
#include <climits>

#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"

namespace {

// Cuts JSON text into tokens held as positions, and builds on them checks, skips, typed reads and
// a reader that follows the order its caller expects. NextToken is what moves from token to token:
// a check leaves the current token in place, a skip passes it only on a match, and a typed getter
// takes the value and moves on. The reader holds no text itself; it adds a nesting level and the
// date-time form to the parser's state. Initialize comes first, because it loads the text and
// reads the token that all later calls start from.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool IsASCIILetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

String Quoted(std::u16string_view AText)
{
    String text = u"\"";
    text += AText;
    text += u'"';
    return text;
}

} // namespace

// ---- Parser ---------------------------------------------------------------------------------------------------------

void TCVNJSONParser::Initialize(String ATextToParse)
{
    // Positions are Int32; a text that long is no JSON the system reads.
    if (ATextToParse.size() >= static_cast<size_t>(INT32_MAX - 1))
        throw Exception(u"JSON text too long");
    FText = std::move(ATextToParse);
    FTextLength = static_cast<int32_t>(FText.size());
    // The scan state is reset before NextToken, so nothing of an earlier text, finished or
    // abandoned, remains.
    FPos = 1;
    FToken = jtEnd;
    FStart = FEnd = 0;
    // Checks work right after Initialize because the first token is loaded here; a text that
    // starts with an unterminated string therefore raises already at this point.
    NextToken();
}

void TCVNJSONParser::NextToken()
{
    // Cleared first, so that the end of the text and a raised error both leave jtEnd with
    // positions 0.
    FToken = jtEnd;
    FStart = FEnd = 0;
    // Blanks, tabs, line breaks and every other control character separate tokens.
    while (FPos <= FTextLength && FText[static_cast<size_t>(FPos - 1)] < 33)
        ++FPos;
    if (FPos > FTextLength)
        return;
    // Turns a 1-based position into an index without a bounds test; each use compares with
    // FTextLength first.
    const auto at = [this](int32_t APos) { return FText[static_cast<size_t>(APos - 1)]; };
    const char16_t c = at(FPos);

    if (c == u'"') {
        // A backslash escapes the character after it, so an escaped quotation mark does not end the string; a
        // backslash as the last character of the text leaves the string unterminated.
        int32_t i = FPos + 1;
        while (i <= FTextLength) {
            const char16_t ch = at(i);
            if (ch == u'"') {
                FStart = FPos;
                FEnd = i;
                FPos = i + 1;
                FToken = jtString;
                return;
            }
            // In "a\"b" at positions 1 to 6, the backslash at 3 moves i to 5, so the mark at 4 is
            // passed over and the one at 6 ends the string.
            i += ch == u'\\' ? 2 : 1;
        }
        throw Exception(u"Unterminated string at " + IntToStr(FPos - 1));
    }

    if (c == u'-' || IsDigit(c)) {
        // JSON's number grammar: "-"? digits ("." digits)? ([eE] [+-]? digits)?. A fraction or an exponent makes a
        // Float. A "." or an "e" that no digit follows is not part of the number; a "-" without digits is a
        // character token of its own.
        int32_t i = FPos;
        if (c == u'-')
            ++i;
        if (i > FTextLength || !IsDigit(at(i))) {
            FStart = FEnd = FPos++;
            FToken = c;
            return;
        }
        char16_t kind = jtInteger;
        while (i <= FTextLength && IsDigit(at(i)))
            ++i;
        // The strict "<" guarantees that position i + 1 exists. For "1.x" the test fails and the
        // token is the Integer 1, with "." left as the next token.
        if (i < FTextLength && at(i) == u'.' && IsDigit(at(i + 1))) {
            i += 2;
            while (i <= FTextLength && IsDigit(at(i)))
                ++i;
            kind = jtFloat;
        }
        if (i <= FTextLength && (at(i) == u'e' || at(i) == u'E')) {
            // j looks ahead while i stays behind the mantissa until a digit is found: "2e+5" is
            // one Float, but "2e+" gives the Integer 2, the Symbol e and the token "+".
            int32_t j = i + 1;
            if (j <= FTextLength && (at(j) == u'+' || at(j) == u'-'))
                ++j;
            if (j <= FTextLength && IsDigit(at(j))) {
                i = j;
                while (i <= FTextLength && IsDigit(at(i)))
                    ++i;
                kind = jtFloat;
            }
        }
        // i stands one past the number: "-12.5" at the start of the text ends with i = 6, so the
        // token covers 1 to 5 and scanning goes on at 6.
        FStart = FPos;
        FEnd = i - 1;
        FPos = i;
        FToken = kind;
        return;
    }

    if (IsASCIILetter(c)) {
        int32_t i = FPos + 1;
        while (i <= FTextLength && IsASCIILetter(at(i)))
            ++i;
        FStart = FPos;
        FEnd = i - 1;
        FPos = i;
        FToken = jtSymbol;
        return;
    }

    // Characters below 33 were passed over above, so a character's code cannot collide with the
    // token kinds 0 to 4.
    FStart = FEnd = FPos++;
    FToken = c;
}

std::u16string_view TCVNJSONParser::TokenText() const
{
    if (FToken == jtEnd)
        return {};
    // The view points into FText: it outlasts NextToken, which only moves positions, but not
    // Initialize, which replaces the text. A token from 3 to 5 is cut as index 2, length 3.
    return std::u16string_view(FText).substr(static_cast<size_t>(FStart - 1), static_cast<size_t>(FEnd - FStart + 1));
}

String TCVNJSONParser::TokenString()
{
    if (FToken != jtString)
        return String(TokenText());
    // The 1-based position of the opening mark equals the 0-based index of the character after it.
    // For "ab" at positions 1 to 4 this takes index 1, length 2; an empty string gives length 0.
    const std::u16string_view inner =
        std::u16string_view(FText).substr(static_cast<size_t>(FStart), static_cast<size_t>(FEnd - FStart - 1));
    // Every escape is checked before any is converted, so UnescapeJSString receives only the forms
    // JSON allows.
    for (size_t i = inner.find(u'\\'); i != std::u16string_view::npos; i = inner.find(u'\\', i)) {
        size_t length = 2;
        bool valid = i + 1 < inner.size();
        if (valid && inner[i + 1] == u'u') {
            length = 6;
            // The size test comes before the access, so an escape cut short by the closing mark is
            // found invalid without reading past the view.
            for (size_t k = i + 2; k < i + 6; ++k)
                valid = valid && k < inner.size() && IsHexDigit(inner[k]);
        } else if (valid) {
            valid = std::u16string_view(u"\"\\/bfnrt").find(inner[i + 1]) != std::u16string_view::npos;
        }
        if (!valid)
            throw Exception(u"Invalid escape sequence %s at %s",
                            {String(inner.substr(i, std::min(length, inner.size() - i))),
                             IntToStr(static_cast<int64_t>(FStart) + static_cast<int64_t>(i))});
        // Steps over the whole escape, so the second backslash of an escaped backslash is not
        // taken for the start of another one.
        i += length;
    }
    return UnescapeJSString(inner, &FUnEscapeBuilder);
}

String TCVNJSONParser::TokenLiteral() const { return String(TokenText()); }

// ---- Checks and skips -----------------------------------------------------------------------------------------------

bool TCVNJSONParser::CheckString(std::u16string_view AValue, bool ACaseSensitive)
{
    if (FToken != jtString)
        return false;
    const String value = TokenString();
    return ACaseSensitive ? value == AValue : CompareTextASCII(value, AValue) == 0;
}

bool TCVNJSONParser::CheckSymbol(std::u16string_view AValue, bool ACaseSensitive) const
{
    if (FToken != jtSymbol)
        return false;
    const std::u16string_view value = TokenText();
    return ACaseSensitive ? value == AValue : CompareTextASCII(value, AValue) == 0;
}

bool TCVNJSONParser::SkipToken(char16_t AToken)
{
    if (!CheckToken(AToken))
        return false;
    NextToken();
    return true;
}

bool TCVNJSONParser::SkipString(std::u16string_view AValue, bool ACaseSensitive)
{
    if (!CheckString(AValue, ACaseSensitive))
        return false;
    NextToken();
    return true;
}

bool TCVNJSONParser::SkipSymbol(std::u16string_view AValue, bool ACaseSensitive)
{
    if (!CheckSymbol(AValue, ACaseSensitive))
        return false;
    NextToken();
    return true;
}

void TCVNJSONParser::ErrorIfNotToken(char16_t AToken)
{
    if (!CheckToken(AToken))
        ExpectedTokenError(AToken);
}

void TCVNJSONParser::ErrorIfNotString(std::u16string_view AValue, bool ACaseSensitive)
{
    if (!CheckString(AValue, ACaseSensitive))
        ExpectedError(Quoted(AValue));
}

void TCVNJSONParser::ErrorIfNotSymbol(std::u16string_view AValue, bool ACaseSensitive)
{
    if (!CheckSymbol(AValue, ACaseSensitive))
        ExpectedError(Quoted(AValue));
}

void TCVNJSONParser::ErrorIfNotSkipToken(char16_t AToken)
{
    ErrorIfNotToken(AToken);
    NextToken();
}

void TCVNJSONParser::ErrorIfNotSkipString(std::u16string_view AValue, bool ACaseSensitive)
{
    ErrorIfNotString(AValue, ACaseSensitive);
    NextToken();
}

void TCVNJSONParser::ErrorIfNotSkipSymbol(std::u16string_view AValue, bool ACaseSensitive)
{
    ErrorIfNotSymbol(AValue, ACaseSensitive);
    NextToken();
}

void TCVNJSONParser::ExpectedTokenError(char16_t AToken)
{
    // The cases need no break because ExpectedError does not return.
    switch (AToken) {
    case jtEnd: ExpectedError(u"end");
    case jtSymbol: ExpectedError(u"Symbol");
    case jtString: ExpectedError(u"String");
    case jtInteger: ExpectedError(u"Integer");
    case jtFloat: ExpectedError(u"Float");
    default: ExpectedError(Quoted(std::u16string_view(&AToken, 1)));
    }
}

void TCVNJSONParser::ExpectedError(std::u16string_view AWhat)
{
    if (FToken == jtEnd)
        throw Exception(u"Missing " + String(AWhat));
    // FStart is 1-based, messages give 0-based positions.
    throw Exception(u"Expected %s, instead found %s at %s", {String(AWhat), TokenLiteral(), IntToStr(FStart - 1)});
}

void TCVNJSONParser::NestingError()
{
    throw Exception(u"Nesting deeper than %s levels at %s", {IntToStr(JSONMaxNesting), IntToStr(FStart - 1)});
}

// The skips recurse once per level of nesting; ADepth counts the levels already open, so input nested beyond
// JSONMaxNesting is refused instead of exhausting the stack.
bool TCVNJSONParser::SkipObjectAt(int ADepth)
{
    if (FToken != u'{')
        return false;
    // The outermost object or array has depth 0, so 512 nested levels pass and the 513th is
    // refused.
    if (ADepth >= JSONMaxNesting)
        NestingError();
    NextToken();
    do {
        // Does nothing when no String stands here, which lets an empty object go through the loop
        // once and reach the check of its closing brace.
        SkipPropertyAt(ADepth + 1);
    } while (SkipToken(u','));
    ErrorIfNotSkipToken(u'}');
    return true;
}

bool TCVNJSONParser::SkipArrayAt(int ADepth)
{
    if (FToken != u'[')
        return false;
    if (ADepth >= JSONMaxNesting)
        NestingError();
    NextToken();
    do {
        // The two attempts move nothing when they return false, so a single token is left to pass
        // over here. A "]" is kept for the check after the loop, which makes an empty array work.
        if (!SkipObjectAt(ADepth + 1) && !SkipArrayAt(ADepth + 1) && FToken != u']')
            NextToken();
    } while (SkipToken(u','));
    ErrorIfNotSkipToken(u']');
    return true;
}

void TCVNJSONParser::SkipValue(int ADepth)
{
    if (!SkipObjectAt(ADepth) && !SkipArrayAt(ADepth))
        NextToken();
}

void TCVNJSONParser::SkipPropertyAt(int ADepth)
{
    if (FToken != jtString)
        return;
    NextToken();
    ErrorIfNotSkipToken(u':');
    // The depth is passed on unchanged, since the caller has already counted the object that holds
    // this property.
    SkipValue(ADepth);
}

bool TCVNJSONParser::SkipObject() { return SkipObjectAt(0); }

bool TCVNJSONParser::SkipArray() { return SkipArrayAt(0); }

// ---- Typed getters --------------------------------------------------------------------------------------------------

String TCVNJSONParser::GetString()
{
    // For a plain value both skips return false without moving, and the read goes on with the same
    // token.
    if (SkipObject() || SkipArray())
        return {};
    ErrorIfNotToken(jtString);
    // Must be taken before NextToken, which overwrites the positions it is cut from.
    String value = TokenString();
    NextToken();
    return value;
}

int64_t TCVNJSONParser::GetInteger()
{
    if (SkipObject() || SkipArray())
        return 0;
    ErrorIfNotToken(jtInteger);
    int64_t value = 0;
    TryParseInteger(TokenText(), value); // always digits here; beyond Int64 raises EConvertError
    // Reached only after a successful conversion; a number beyond Int64 raises with its token
    // still current.
    NextToken();
    return value;
}

bool TCVNJSONParser::GetBoolean()
{
    if (SkipObject() || SkipArray())
        return false;
    // Any word of letters passes this test; TryParseBoolean decides whether it is a Boolean.
    ErrorIfNotToken(jtSymbol);
    const String text(TokenText());
    NextToken();
    bool value = false;
    if (!TryParseBoolean(text, value))
        ExpectedError(u"\"Boolean\"");
    return value;
}

double TCVNJSONParser::GetFloat()
{
    if (SkipObject() || SkipArray())
        return 0;
    // A number without fraction or exponent is accepted too, so 3 can be read as a float.
    if (FToken != jtInteger && FToken != jtFloat)
        ExpectedTokenError(jtFloat);
    const String text(TokenText());
    NextToken();
    double value = 0;
    if (!TryParseFloat(text, value))
        ExpectedError(u"\"Float\"");
    return value;
}

// ---- Reader ---------------------------------------------------------------------------------------------------------

TCVNJSONReader::TCVNJSONReader(TCVNJSONDateTimeFormat ADateTimeFormat)
    : FParser(std::make_unique<TCVNJSONParser>()), FDateTimeFormat(ADateTimeFormat)
{
}

void TCVNJSONReader::Initialize(String AValue)
{
    // A walk broken off by an exception leaves its level raised, so each new text starts again
    // from -1.
    FLevel = -1;
    FParser->Initialize(std::move(AValue));
}

void TCVNJSONReader::EnterLevel()
{
    // Callers walk nested objects and arrays recursively: the limit bounds their recursion as well.
    if (FLevel + 1 >= JSONMaxNesting)
        FParser->NestingError();
    // The outermost object or array becomes level 0 and the deepest one allowed 511, the same 512
    // levels the parser's skips permit.
    ++FLevel;
    FParser->NextToken();
}

void TCVNJSONReader::BeginObject()
{
    FParser->ErrorIfNotToken(u'{');
    EnterLevel();
}

void TCVNJSONReader::EndObject()
{
    FParser->ErrorIfNotSkipToken(u'}');
    // Lowered only once the closing brace was found, so each successful BeginObject needs exactly
    // one EndObject to restore the level.
    --FLevel;
}

void TCVNJSONReader::BeginArray()
{
    FParser->ErrorIfNotToken(u'[');
    EnterLevel();
}

void TCVNJSONReader::EndArray()
{
    FParser->ErrorIfNotSkipToken(u']');
    --FLevel;
}

// Does not move on, so the name can be read again until SkipPropertyName. An empty name and a
// token that is no String give the same result.
String TCVNJSONReader::GetPropertyName() { return FParser->CheckToken(jtString) ? FParser->TokenString() : String(); }

void TCVNJSONReader::ErrorIfNotPropertyName(std::u16string_view AName)
{
    if (!FParser->CheckToken(jtString) || !SameText(FParser->TokenString(), AName))
        FParser->ExpectedError(Quoted(AName));
}

void TCVNJSONReader::ReadPropertyName(std::u16string_view AName)
{
    // Checks before moving: on a wrong name the current token stays in place, on success the
    // reader ends at the first token of the value.
    ErrorIfNotPropertyName(AName);
    SkipPropertyName();
    SkipPropertySeparator();
}

TCVNDateTime TCVNJSONReader::ReadDateTime()
{
    // In this form an object or array in the value's place gives 0, as GetInteger does.
    if (FDateTimeFormat != dtfISO8601)
        return FParser->GetInteger();
    const String text = FParser->GetString();
    TCVNDateTime value = 0;
    if (!TryParseISO8601Milliseconds(text, value))
        FParser->ExpectedError(u"\"DateTime\"");
    return value;
}

void TCVNJSONReader::ReadStrings(TStringArray& AValue, bool AKeyValue)
{
    // Filled in place, so after a failure the list holds the entries read up to that point.
    AValue.clear();
    if (!AKeyValue) {
        BeginArray();
        // Only an array that is empty from the start may skip the loop; after a "," ReadString
        // demands another element, so a trailing comma raises.
        if (!EndOfArray())
            do {
                AValue.push_back(ReadString());
            } while (MoreArrayElements());
        EndArray();
        return;
    }
    BeginObject();
    if (!EndOfObject())
        do {
            // Needed because GetPropertyName would return an empty name for any other token
            // instead of failing.
            FParser->ErrorIfNotToken(jtString);
            const String name = GetPropertyName();
            SkipPropertyName();
            SkipPropertySeparator();
            // A number or a word raises here, while a nested object or array reads as empty and so
            // removes the name below.
            const String value = ReadString();
            auto it = AValue.begin();
            for (; it != AValue.end(); ++it) {
                // The part before the first "=" is the name of a line stored earlier; each
                // property searches all lines so far.
                const size_t equals = it->find(u'=');
                if (SameText(std::u16string_view(*it).substr(0, equals), name))
                    break;
            }
            // A replaced line keeps its place but takes the new spelling: A with 1, b with 2, then
            // a with 3 gives "a=3", "b=2". A following b with an empty value leaves only "a=3".
            if (value.empty()) {
                if (it != AValue.end())
                    AValue.erase(it);
            } else if (it != AValue.end()) {
                *it = name + u"=" + value;
            } else {
                AValue.push_back(name + u"=" + value);
            }
        } while (MoreProperties());
    EndObject();
}

TBytes TCVNJSONReader::ReadBinary()
{
    // Takes the form BinaryValue writes, two digits a byte, so "0AFF" stands for the bytes 10 and
    // 255.
    const String text = FParser->GetString();
    TBytes bytes;
    if (!HexToBytes(text, bytes))
        FParser->ExpectedError(u"\"Binary\"");
    return bytes;
}
