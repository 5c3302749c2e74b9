// The streaming JSON writer: objects, arrays, properties and values appended call by call to one text buffer.
#include <cmath>

#include "foundation/cvnjson.h"

// Only the layout settings are fixed here. The 256 units reserved spare a small document the
// repeated regrowth of a text built from many short appends.
TCVNJSONWriter::TCVNJSONWriter(TCVNJSONDateTimeFormat ADateTimeFormat, int AIndent, bool ACompressed)
    : FDateTimeFormat(ADateTimeFormat), FCompressed(ACompressed), FIndent(AIndent),
      FStack(std::make_unique<TCVNObjectStack<TCVNJSONWriterState>>(true))
{
    FBuilder.reserve(256);
}

TCVNJSONWriter::~TCVNJSONWriter() = default;

// Makes the writer ready for another document. The sink and the identifier map are dropped too, so
// a caller sets them after this call, not before it. FIndent, FNewLine and FQuotedPropertyNames
// are not reset and carry over.
void TCVNJSONWriter::Initialize()
{
    FStack->Clear(); // frees the saved states of objects left open
    // Starts below zero so that the first object or array opened stands at level 0.
    FLevel = -1;
    FPropertyCount = 0;
    FPropertyIdentifiers = nullptr;
    FSink = nullptr;
    FBuilder.clear();
}

// ---- Layout ---------------------------------------------------------------------------------------------------------

void TCVNJSONWriter::Whitespace()
{
    if (!FCompressed)
        FBuilder.push_back(u' ');
}

void TCVNJSONWriter::Separator()
{
    FBuilder.push_back(u',');
    Whitespace();
}

void TCVNJSONWriter::NewLine()
{
    if (FCompressed)
        return;
    FBuilder += u"\r\n";
    if (FIndent > 0)
        FBuilder.append(static_cast<size_t>(FIndent), u' ');
}

void TCVNJSONWriter::Literal(std::u16string_view AValue) { FBuilder += AValue; }

// ---- Structure ------------------------------------------------------------------------------------------------------

void TCVNJSONWriter::BeginObject()
{
    // The outer object's property count has to survive the nested one, because it decides about
    // the next comma. In {"a": {"b": 1}, "c": 2} the name a makes the count 1, which is saved here
    // and set to 0, so b gets no comma; EndObject brings the 1 back and c gets its comma.
    ++FLevel;
    auto state = std::make_unique<TCVNJSONWriterState>();
    state->FPropertyCount = FPropertyCount;
    state->FIndent = FIndent;
    FStack->Push(state.release());
    FPropertyCount = 0;
    FBuilder.push_back(u'{');
    Whitespace();
}

void TCVNJSONWriter::EndObject()
{
    Whitespace();
    FBuilder.push_back(u'}');
    // Pop hands the state back to the caller, so the unique_ptr frees it. If it yields null, count
    // and indent stay as they are, while the level still drops.
    if (std::unique_ptr<TCVNJSONWriterState> state{FStack->Pop()}) {
        FPropertyCount = state->FPropertyCount;
        FIndent = state->FIndent;
    }
    --FLevel;
    // Output leaves for the sink only at the end of an object and only from FSinkThreshold on. A
    // shorter rest stays in FBuilder after the last object, for the owner of the writer to
    // collect.
    if (FSink != nullptr && FBuilder.size() >= FSinkThreshold) {
        FSink->WriteJSONOutput(FBuilder);
        FBuilder.clear();
    }
}

// Saves no state, unlike BeginObject: an array has no property count, and an object among its
// elements restores the outer one itself. Commas between elements are therefore the caller's task,
// through Separator.
void TCVNJSONWriter::BeginArray()
{
    ++FLevel;
    FBuilder.push_back(u'[');
}

void TCVNJSONWriter::EndArray()
{
    FBuilder.push_back(u']');
    --FLevel;
}

void TCVNJSONWriter::PropertyName(std::u16string_view AName)
{
    if (FPropertyCount > 0)
        Separator();
    // A one-time request, used up by the next name. The break comes after the comma, so the comma
    // ends the old line and the name starts the new one.
    if (FNewLine) {
        NewLine();
        FNewLine = false;
    }
    // The identifier map counts only in compressed output and then takes precedence over the
    // quoting setting: its result is written bare, neither quoted nor escaped.
    const bool identifiers = FCompressed && FPropertyIdentifiers != nullptr;
    if (identifiers)
        FBuilder += FPropertyIdentifiers->Lookup(AName);
    else if (!FQuotedPropertyNames)
        FBuilder += AName;
    else
        StringValue(AName);
    FBuilder.push_back(u':');
    Whitespace();
    ++FPropertyCount;
}

// ---- Values ---------------------------------------------------------------------------------------------------------

void TCVNJSONWriter::NullValue() { FBuilder += u"null"; }

void TCVNJSONWriter::StringValue(std::u16string_view AValue)
{
    FBuilder.push_back(u'"');
    AppendEscapedJSString(FBuilder, AValue); // straight into the output: no builder per value
    FBuilder.push_back(u'"');
}

void TCVNJSONWriter::DateTimeValue(TCVNDateTime AValue)
{
    if (FDateTimeFormat == dtfISO8601) {
        FBuilder.push_back(u'"');
        FBuilder += FormatISO8601Milliseconds(AValue);
        FBuilder.push_back(u'"');
    } else {
        IntegerValue(AValue);
    }
}

void TCVNJSONWriter::IntegerValue(int64_t AValue) { FBuilder += IntToStr(AValue); }

void TCVNJSONWriter::FloatValue(double AValue)
{
    if (std::isfinite(AValue))
        FBuilder += FloatToInvariantStr(AValue);
    else
        NullValue(); // JSON has no NaN or infinity; JSON.stringify writes null for them as well
}

void TCVNJSONWriter::BooleanValue(bool AValue) { FBuilder += AValue ? u"true" : u"false"; }

// Gives the lines {"a=1", "b"} as the array ["a=1","b"], or with AKeyValue as an object holding
// only a with the value "1".
void TCVNJSONWriter::StringsValue(const TStringArray& AValue, bool AKeyValue)
{
    if (!AKeyValue) {
        BeginArray();
        for (size_t i = 0; i < AValue.size(); ++i) {
            if (i > 0)
                Separator();
            StringValue(AValue[i]);
        }
        EndArray();
        return;
    }
    BeginObject();
    for (const String& line : AValue) {
        const size_t equals = line.find(u'=');
        if (equals == String::npos)
            continue; // a name without value
        const std::u16string_view text(line);
        // Splits at the first equals sign, so "x=1=2" gives x the value "1=2". The empty default
        // leaves out a line such as "a=" altogether. A repeated name is written again each time.
        StringProperty(text.substr(0, equals), text.substr(equals + 1), u"");
    }
    EndObject();
}

void TCVNJSONWriter::BinaryValue(const TBytes& AValue) { StringValue(BytesToHex(AValue)); }

// ---- Properties -----------------------------------------------------------------------------------------------------

void TCVNJSONWriter::NullProperty(std::u16string_view AName)
{
    PropertyName(AName);
    NullValue();
}

void TCVNJSONWriter::StringProperty(std::u16string_view AName, std::u16string_view AValue)
{
    PropertyName(AName);
    StringValue(AValue);
}

// A value equal to the default leaves no trace, not even a comma, since PropertyName is never
// reached. The reader of the text must assume the same default; the other overloads with a default
// work alike.
void TCVNJSONWriter::StringProperty(std::u16string_view AName, std::u16string_view AValue,
                                    std::u16string_view ADefaultValue)
{
    if (AValue != ADefaultValue)
        StringProperty(AName, AValue);
}

void TCVNJSONWriter::DateTimeProperty(std::u16string_view AName, TCVNDateTime AValue)
{
    PropertyName(AName);
    DateTimeValue(AValue);
}

void TCVNJSONWriter::DateTimeProperty(std::u16string_view AName, TCVNDateTime AValue, TCVNDateTime ADefaultValue)
{
    if (AValue != ADefaultValue)
        DateTimeProperty(AName, AValue);
}

void TCVNJSONWriter::IntegerProperty(std::u16string_view AName, int64_t AValue)
{
    PropertyName(AName);
    IntegerValue(AValue);
}

void TCVNJSONWriter::IntegerProperty(std::u16string_view AName, int64_t AValue, int64_t ADefaultValue)
{
    if (AValue != ADefaultValue)
        IntegerProperty(AName, AValue);
}

void TCVNJSONWriter::FloatProperty(std::u16string_view AName, double AValue)
{
    PropertyName(AName);
    FloatValue(AValue);
}

void TCVNJSONWriter::FloatProperty(std::u16string_view AName, double AValue, double ADefaultValue)
{
    // NaN differs from every number, itself included, so without the first test it would pass as a
    // non-default value and be written as null. An infinity does pass, and FloatValue writes null
    // for it.
    if (!std::isnan(AValue) && AValue != ADefaultValue)
        FloatProperty(AName, AValue);
}

void TCVNJSONWriter::BooleanProperty(std::u16string_view AName, bool AValue)
{
    PropertyName(AName);
    BooleanValue(AValue);
}

void TCVNJSONWriter::BooleanProperty(std::u16string_view AName, bool AValue, bool ADefaultValue)
{
    if (AValue != ADefaultValue)
        BooleanProperty(AName, AValue);
}

void TCVNJSONWriter::StringsProperty(std::u16string_view AName, const TStringArray& AValue, bool AKeyValue)
{
    PropertyName(AName);
    StringsValue(AValue, AKeyValue);
}

void TCVNJSONWriter::BinaryProperty(std::u16string_view AName, const TBytes& AValue)
{
    PropertyName(AName);
    BinaryValue(AValue);
}
