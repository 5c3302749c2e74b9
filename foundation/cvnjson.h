// JSON without a document model: the streaming writer, the token parser with the pull reader over it, and the table
// of short property identifiers used for compressed JavaScript output.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "foundation/cvnlists.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"

class TCVNComponent;
class TCVNJSONPropertyIdentifiers;

// How date-time values are written and read.
enum TCVNJSONDateTimeFormat : int {
    dtfRaw = 0,     // a JSON integer: milliseconds since 1970-01-01 00:00 UTC
    dtfISO8601 = 1, // a JSON string: the UTC date-time in ISO 8601 form ("1970-01-01T00:00:00.000Z")
};

// Deepest nesting of objects and arrays that the parser skips and the reader enters; deeper input is refused.
constexpr int JSONMaxNesting = 512;

// ---- Writer ---------------------------------------------------------------------------------------------------------

// One saved level of object nesting.
class TCVNJSONWriterState : public TCVNObject {
public:
    int32_t FPropertyCount = 0;
    int32_t FIndent = 0;
};

// Receives the output of a writer in pieces (see TCVNJSONWriter::SetOutputSink). A failure it raises passes out of
// the writer's call that handed the piece on.
class TCVNJSONOutputSink {
public:
    virtual ~TCVNJSONOutputSink() = default;
    virtual void WriteJSONOutput(std::u16string_view AText) = 0;
};

// Writes JSON call by call into one text buffer. Uncompressed, an object has a blank after "{", after each ":", after
// each "," and before "}"; compressed, no blank is written anywhere. With QuotedPropertyNames off (JavaScript object
// literals) names stand bare; compressed with an identifier table, names are replaced by their short identifiers.
// The writer does not check the order of calls: balancing objects and arrays is the caller's task.
class TCVNJSONWriter : public TCVNObject {
public:
    explicit TCVNJSONWriter(TCVNJSONDateTimeFormat ADateTimeFormat = dtfRaw, int AIndent = 3, bool ACompressed = false);
    ~TCVNJSONWriter() override;

    // Starts a new output: empty text, level -1, property count 0, no identifier table, no output sink. The indent, a
    // pending new line, the date-time format and both flags stay.
    void Initialize();
    // With a sink (borrowed), the output is passed on whenever an object ends and the text holds at least AThreshold
    // characters: the sink receives it and the text starts empty again, so that a long output (rows of a dataset)
    // never stands in memory whole. Output() then holds only what was not passed on yet; nullptr keeps everything.
    void SetOutputSink(TCVNJSONOutputSink* ASink, size_t AThreshold)
    {
        FSink = ASink;
        FSinkThreshold = AThreshold;
    }
    // The table used in compressed output (borrowed: the caller keeps it alive while writing); nullptr for none.
    void SetPropertyIdentifiers(const TCVNJSONPropertyIdentifiers* AIdentifiers) { FPropertyIdentifiers = AIdentifiers; }

    TCVNJSONDateTimeFormat DateTimeFormat() const { return FDateTimeFormat; }
    void SetDateTimeFormat(TCVNJSONDateTimeFormat AValue) { FDateTimeFormat = AValue; }
    int Indent() const { return FIndent; }
    void SetIndent(int AValue) { FIndent = AValue; }
    bool Compressed() const { return FCompressed; }
    void SetCompressed(bool AValue) { FCompressed = AValue; }
    bool QuotedPropertyNames() const { return FQuotedPropertyNames; }
    void SetQuotedPropertyNames(bool AValue) { FQuotedPropertyNames = AValue; }
    int Level() const { return FLevel; }
    // The 1-based position at which the next character will stand.
    int OutputIndex() const { return static_cast<int>(FBuilder.size()) + 1; }
    const String& Output() const { return FBuilder; }

    // ---- Layout
    void Whitespace();         // one blank unless compressed
    void Separator();          // "," and Whitespace: between array elements (properties get theirs automatically)
    void IncIndent() { FIndent += 3; }
    void DecIndent() { FIndent -= 3; }
    void NewLine();            // uncompressed: CR LF and Indent blanks
    void BeginNewLine() { FNewLine = true; } // a new line before the next property name
    void CancelNewLine() { FNewLine = false; }
    void Literal(std::u16string_view AValue); // appended unchanged: the caller guarantees valid JSON

    // ---- Structure
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void PropertyName(std::u16string_view AName);
    void ObjectProperty(std::u16string_view AName) { PropertyName(AName); }
    void ArrayProperty(std::u16string_view AName) { PropertyName(AName); }

    // ---- Values (none writes a separator)
    void NullValue();
    void StringValue(std::u16string_view AValue);
    void DateTimeValue(TCVNDateTime AValue);
    void IntegerValue(int64_t AValue);
    // NaN and the infinities have no JSON form: they are written as null.
    void FloatValue(double AValue);
    void BooleanValue(bool AValue);
    // AKeyValue false: an array of the strings. True: an object of the "name=value" lines, lines with an empty value
    // left out.
    void StringsValue(const TStringArray& AValue, bool AKeyValue);
    // Two upper-case hexadecimal digits a byte, as a string.
    void BinaryValue(const TBytes& AValue);

    // ---- Properties: PropertyName and the value. The overloads with a default write nothing at all (no name, no
    // separator, no count) when the value equals the default.
    void NullProperty(std::u16string_view AName);
    void StringProperty(std::u16string_view AName, std::u16string_view AValue);
    void StringProperty(std::u16string_view AName, std::u16string_view AValue, std::u16string_view ADefaultValue);
    void DateTimeProperty(std::u16string_view AName, TCVNDateTime AValue);
    void DateTimeProperty(std::u16string_view AName, TCVNDateTime AValue, TCVNDateTime ADefaultValue);
    void IntegerProperty(std::u16string_view AName, int64_t AValue);
    void IntegerProperty(std::u16string_view AName, int64_t AValue, int64_t ADefaultValue);
    void FloatProperty(std::u16string_view AName, double AValue);
    // A NaN value counts as equal to any default and is never written.
    void FloatProperty(std::u16string_view AName, double AValue, double ADefaultValue);
    void BooleanProperty(std::u16string_view AName, bool AValue);
    void BooleanProperty(std::u16string_view AName, bool AValue, bool ADefaultValue);
    void StringsProperty(std::u16string_view AName, const TStringArray& AValue, bool AKeyValue);
    void BinaryProperty(std::u16string_view AName, const TBytes& AValue);

    // A text literal must not pick the Boolean overloads through the pointer-to-bool conversion.
    void BooleanValue(const char16_t*) = delete;
    void BooleanProperty(std::u16string_view, const char16_t*) = delete;

private:
    String FBuilder;
    TCVNJSONDateTimeFormat FDateTimeFormat;
    bool FCompressed;
    bool FQuotedPropertyNames = true;
    int32_t FPropertyCount = 0;
    int32_t FIndent;
    bool FNewLine = false;
    std::unique_ptr<TCVNObjectStack<TCVNJSONWriterState>> FStack;
    const TCVNJSONPropertyIdentifiers* FPropertyIdentifiers = nullptr; // borrowed
    int32_t FLevel = -1;
    TCVNJSONOutputSink* FSink = nullptr; // borrowed
    size_t FSinkThreshold = 0;
};

// ---- Parser ---------------------------------------------------------------------------------------------------------

// Token kinds of the parser. Any other token is a single character whose code is its kind ("{", "}", "[", "]", ":",
// ",", ...). Control characters and blanks separate tokens and are never tokens themselves.
constexpr char16_t jtEnd = 0;     // the text is used up
constexpr char16_t jtSymbol = 1;  // a run of ASCII letters: true, false, null or any other word
constexpr char16_t jtString = 2;  // a quoted string, from its opening to its closing quotation mark
constexpr char16_t jtInteger = 3; // an optional "-" and decimal digits
constexpr char16_t jtFloat = 4;   // a number with a fraction or an exponent (JSON's number grammar)

// Splits a text into tokens and offers checks, skips and typed getters on the current token. A token is a pair of
// positions into the text; its value is cut out only when asked for. Failures raise Exception with "Missing ...",
// "Expected ..., instead found ... at <0-based index>" or "Unterminated string at <index>".
class TCVNJSONParser : public TCVNObject {
public:
    TCVNJSONParser() = default;

    // Takes the text, moves to its start and reads the first token.
    void Initialize(String ATextToParse);
    void NextToken();

    char16_t Token() const { return FToken; }
    // A String's value between its quotation marks, unescaped; any other token's characters; empty at the end. An
    // escape other than JSON's (\" \\ \/ \b \f \n \r \t and \u with four hexadecimal digits) raises "Invalid escape
    // sequence %s at %s" (the sequence as it stands, and the 0-based index of its backslash).
    String TokenString();
    // The token's characters as they stand in the text, quotation marks included; empty at the end.
    String TokenLiteral() const;
    // 1-based positions of the current token's first and last character; 0 when there is no token.
    int TokenStart() const { return FStart; }
    int TokenEnd() const { return FEnd; }

    bool CheckToken(char16_t AToken) const { return FToken == AToken; }
    bool CheckString(std::u16string_view AValue, bool ACaseSensitive);
    bool CheckSymbol(std::u16string_view AValue, bool ACaseSensitive) const;
    bool SkipToken(char16_t AToken);
    bool SkipString(std::u16string_view AValue, bool ACaseSensitive);
    bool SkipSymbol(std::u16string_view AValue, bool ACaseSensitive);
    void ErrorIfNotToken(char16_t AToken);
    void ErrorIfNotString(std::u16string_view AValue, bool ACaseSensitive);
    void ErrorIfNotSymbol(std::u16string_view AValue, bool ACaseSensitive);
    void ErrorIfNotSkipToken(char16_t AToken);
    void ErrorIfNotSkipString(std::u16string_view AValue, bool ACaseSensitive);
    void ErrorIfNotSkipSymbol(std::u16string_view AValue, bool ACaseSensitive);
    [[noreturn]] void ExpectedTokenError(char16_t AToken);
    // "Missing " + AWhat at the end of the text, else "Expected " + AWhat + ", instead found <literal> at <index>".
    [[noreturn]] void ExpectedError(std::u16string_view AWhat);
    // "Nesting deeper than 512 levels at <index>": objects and arrays beyond JSONMaxNesting.
    [[noreturn]] void NestingError();

    // Skip a whole object or array when the current token opens one (true), else move nothing (false). Nesting
    // deeper than JSONMaxNesting is refused.
    bool SkipObject();
    bool SkipArray();
    // One value: an object or an array whole, else one token.
    void SkipArrayElement() { SkipValue(0); }
    void SkipPropertyValue() { SkipValue(0); }
    // A String, ":" and the value; nothing when the current token is not a String.
    void SkipProperty() { SkipPropertyAt(0); }

    // Typed getters: an object or array in the value's place is skipped whole and gives the empty value.
    String GetString();
    // A value beyond Int64 raises EConvertError.
    int64_t GetInteger();
    bool GetBoolean();
    double GetFloat();

private:
    bool SkipObjectAt(int ADepth);
    bool SkipArrayAt(int ADepth);
    void SkipValue(int ADepth);
    void SkipPropertyAt(int ADepth);
    std::u16string_view TokenText() const;

    String FUnEscapeBuilder;
    String FText;
    int32_t FTextLength = 0;
    int32_t FPos = 1;   // 1-based index of the next character to look at
    int32_t FStart = 0; // 1-based index of the current token's first character
    int32_t FEnd = 0;   // and of its last
    char16_t FToken = jtEnd;
};

// ---- Reader ---------------------------------------------------------------------------------------------------------

// A pull reader: the caller walks the text in the order in which it expects it. A property other than the one asked
// for is an error, not a search (names compare without regard to case). Objects and arrays nested deeper than
// JSONMaxNesting are refused.
class TCVNJSONReader : public TCVNObject {
public:
    explicit TCVNJSONReader(TCVNJSONDateTimeFormat ADateTimeFormat = dtfRaw);

    void Initialize(String AValue);
    TCVNJSONParser& Parser() { return *FParser; }

    TCVNJSONDateTimeFormat DateTimeFormat() const { return FDateTimeFormat; }
    void SetDateTimeFormat(TCVNJSONDateTimeFormat AValue) { FDateTimeFormat = AValue; }
    // Carried for the callers; the reader does not use it (borrowed).
    TCVNComponent* RootObject() const { return FRootObject; }
    void SetRootObject(TCVNComponent* AValue) { FRootObject = AValue; }
    int Level() const { return FLevel; }
    // 1-based position of the current token; 0 at the end.
    int ReadIndex() const { return FParser->TokenStart(); }

    String GetLiteral() const { return FParser->TokenLiteral(); }

    // ---- Objects
    bool IsObject() const { return FParser->CheckToken(u'{'); }
    void BeginObject();
    bool EndOfObject() const { return FParser->CheckToken(u'}'); }
    void EndObject();
    bool MoreProperties() { return FParser->SkipToken(u','); }
    void ErrorIfNotMoreProperties() { FParser->ErrorIfNotSkipToken(u','); }
    // After the value of a whole text: the "Expected" error for end unless nothing but blanks follows.
    void ErrorIfNotEndOfText() { FParser->ErrorIfNotToken(jtEnd); }

    // ---- Properties
    // The current token's value when it is a String, else empty.
    String GetPropertyName();
    // The "Expected" error naming AName unless the current token is a String equal to it without regard to case.
    void ErrorIfNotPropertyName(std::u16string_view AName);
    void SkipPropertyName() { FParser->NextToken(); }
    void SkipPropertySeparator() { FParser->ErrorIfNotSkipToken(u':'); }
    void ReadPropertyName(std::u16string_view AName);
    void SkipProperty() { FParser->SkipProperty(); }
    String GetPropertyValue() { return FParser->TokenString(); }
    void SkipPropertyValue() { FParser->SkipPropertyValue(); }

    // ---- Value tests (IsNull and IsBoolean are case-sensitive)
    bool IsNull() const { return FParser->CheckSymbol(u"null", true); }
    bool IsString() const { return FParser->CheckToken(jtString); }
    bool IsInteger() const { return FParser->CheckToken(jtInteger); }
    bool IsFloat() const { return FParser->CheckToken(jtFloat); }
    bool IsBoolean() const { return FParser->CheckSymbol(u"true", true) || FParser->CheckSymbol(u"false", true); }

    // ---- Value reads
    String ReadString() { return FParser->GetString(); }
    int64_t ReadInteger() { return FParser->GetInteger(); }
    bool ReadBoolean() { return FParser->GetBoolean(); }
    double ReadFloat() { return FParser->GetFloat(); }
    // dtfRaw: an integer of milliseconds; dtfISO8601: a string in ISO 8601 form (the "Expected" error for
    // "DateTime" when it is not one).
    TCVNDateTime ReadDateTime();
    // The list is cleared first. AKeyValue false: an array of strings. True: an object whose properties become
    // "name=value" lines (any name is accepted; a later value replaces an earlier one of the same name without
    // regard to case, and an empty value removes the name).
    void ReadStrings(TStringArray& AValue, bool AKeyValue);
    // A string of hexadecimal digits; the "Expected" error for "Binary" when it is not one.
    TBytes ReadBinary();

    // ---- Arrays
    bool IsArray() const { return FParser->CheckToken(u'['); }
    void BeginArray();
    bool EndOfArray() const { return FParser->CheckToken(u']'); }
    void EndArray();
    bool MoreArrayElements() { return FParser->SkipToken(u','); }
    void ErrorIfNotMoreArrayElements() { FParser->ErrorIfNotSkipToken(u','); }
    String GetArrayElementValue() { return FParser->TokenString(); }
    void SkipArrayElement() { FParser->SkipArrayElement(); }

private:
    void EnterLevel();

    std::unique_ptr<TCVNJSONParser> FParser;
    TCVNJSONDateTimeFormat FDateTimeFormat;
    TCVNComponent* FRootObject = nullptr; // borrowed
    int32_t FLevel = -1;
};

// ---- Property identifiers -------------------------------------------------------------------------------------------

// Shortens the property names of JSON emitted into generated JavaScript. Names are collected (in lower case) with
// their counts; Compress gives the most used names the shortest identifiers ("a".."z", "A".."Z", "aa", ...), names
// of equal count in ordinal name order, so that the same input always gives the same table. A compressed writer
// with the table set writes each property under its identifier, and GetCompressedPropertyData emits the table once
// as an object literal mapping each identifier back to its name.
class TCVNJSONPropertyIdentifiers : public TCVNObject {
public:
    TCVNJSONPropertyIdentifiers();
    ~TCVNJSONPropertyIdentifiers() override;

    // Counts one occurrence of a name (callers pass it in lower case).
    void Add(std::u16string_view AIdentifier);
    // Adds every property name of a JSON object text: names of nested objects, and of objects that are elements of
    // arrays, too; arrays nested directly in arrays are skipped whole.
    void AddFromSource(String ASource);
    // Gives an identifier to every name that has none yet. Names that already have one keep it, and new identifiers
    // skip those already given, so the table stays one-to-one when names are added after a Compress.
    void Compress();
    // The identifier of the name (compared in lower case); a name without one is returned unchanged.
    String Lookup(std::u16string_view AIdentifier) const;
    // The object literal {identifier:"name",...} in identifier order (ordinal), without blanks; "null" when the table
    // holds no identifier.
    String GetCompressedPropertyData() const;
    void Clear();
    int Count() const { return static_cast<int>(FIdentifiers.size()); }

private:
    struct TNameEntry {
        int Repeats = 0;   // 0 for a name seen once, + 1 for each further occurrence
        String Identifier; // empty until Compress
    };
    void AddObject();

    std::map<String, TNameEntry> FIdentifiers;      // lower-case name -> entry (ordinal order)
    std::map<String, String> FCompressedIdentifiers; // identifier -> lower-case name (ordinal order)
    std::unique_ptr<TCVNJSONReader> FReader;
};
