// The JSON writer, parser, reader and property identifiers; writer output is checked by Python's json module too.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "foundation/cvntime.h"

namespace {

using cvntest::U8;

// Runs Python's json module over the texts (one call for all): per text "OK " and the value as compact ASCII JSON,
// or "ERR " and the reason. NaN and Infinity, which json.loads accepts by default, count as errors.
std::vector<std::string> PythonJSON(const std::vector<String>& ATexts)
{
    // A writable array, since mkstemp replaces the six X characters in place with the name of the
    // file it creates.
    char path[] = "/tmp/cvnjson_XXXXXX";
    const int fd = mkstemp(path);
    // The empty result differs in size from the list of texts, so the caller's size check reports
    // the failure.
    if (fd < 0)
        return {};
    std::string data;
    for (size_t i = 0; i < ATexts.size(); ++i) {
        // The zero byte stands between texts and not after the last one, so that the script's
        // split gives exactly one piece per text. A zero byte inside a text would split it in two
        // and shift the answers after it.
        if (i > 0)
            data.push_back('\0');
        data += StringToUTF8(ATexts[i]);
    }
    if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        data.clear();
    close(fd);
    // One line of output per text is what lets the caller match answers by index, so line feeds
    // inside an error message are replaced by blanks. json.dumps escapes non-ASCII characters by
    // default, and the separators leave out the blanks, which is why the expected values in the
    // tables are compact ASCII. parse_constant is called for NaN, Infinity and -Infinity, and
    // raising there turns them into an "ERR" line.
    const std::string script =
        "import json,sys\n"
        "def bad(c): raise ValueError('not JSON: '+c)\n"
        "for d in open(sys.argv[1],'rb').read().split(b'\\0'):\n"
        "  try: print('OK '+json.dumps(json.loads(d.decode('utf-8'),parse_constant=bad),separators=(',',':')))\n"
        "  except Exception as e: print('ERR '+str(e).replace('\\n',' '))\n";
    // The script travels in an environment variable because the shell does not interpret quotes,
    // parentheses or backslashes again in the result of an expansion within double quotes. Pasted
    // into the command, they would need escaping.
    const std::string command = "python3 -c \"$CVN_PY\" " + std::string(path);
    setenv("CVN_PY", script.c_str(), 1);
    std::vector<std::string> lines;
    const std::string output = cvntest::RunCommand(command);
    size_t start = 0;
    // A line counts when its line feed is found, so a last line that was cut off is dropped and
    // shows up as a missing answer.
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    unlink(path);
    return lines;
}

// The message of the exception that AAction raises ("" when none, as the tables of cases write it).
std::string ErrorOf(const std::function<void()>& AAction)
{
    // Exceptions of other types pass through and fail the test. An exception with an empty message
    // would look like no exception at all.
    try {
        AAction();
    } catch (const Exception& e) {
        return U8(e.Message());
    }
    return "";
}

} // namespace

// ---- Writer ---------------------------------------------------------------------------------------------------------

TEST(CVNJSONWriter, ExactTextInThreeModesAndValidJSON)
{
    using Build = std::function<void(TCVNJSONWriter&)>;
    // One build function is run in three modes, each with its own expected text. The Python value
    // is shared by the two quoted modes, because blanks and line breaks between tokens do not
    // change what JSON means. The bare form has no Python value, as names without quotation marks
    // are not JSON.
    struct Case {
        const char* name;
        Build build;
        const char16_t* plain;      // uncompressed, quoted names
        const char16_t* compressed; // compressed, quoted names
        const char16_t* bare;       // uncompressed, names not quoted (a JavaScript object literal)
        const char* python;         // the value as Python's json reads it back
    };
    const Case cases[] = {
        {"empty object", [](TCVNJSONWriter& w) { w.BeginObject(); w.EndObject(); }, u"{  }", u"{}", u"{  }", "{}"},
        {"empty array", [](TCVNJSONWriter& w) { w.BeginArray(); w.EndArray(); }, u"[]", u"[]", u"[]", "[]"},
        {"nested object restores the count",
         [](TCVNJSONWriter& w) {
             // The inner object starts its own count of properties, and its end must bring back
             // the outer count. Otherwise "d" would be taken for a first property and written
             // without the comma after the closing brace of "b".
             w.BeginObject();
             w.IntegerProperty(u"a", 1);
             w.ObjectProperty(u"b");
             w.BeginObject();
             w.ArrayProperty(u"c");
             w.BeginArray();
             w.IntegerValue(1);
             w.Separator();
             w.IntegerValue(2);
             w.EndArray();
             w.EndObject();
             w.StringProperty(u"d", u"x");
             w.EndObject();
         },
         u"{ \"a\": 1, \"b\": { \"c\": [1, 2] }, \"d\": \"x\" }", u"{\"a\":1,\"b\":{\"c\":[1,2]},\"d\":\"x\"}",
         u"{ a: 1, b: { c: [1, 2] }, d: \"x\" }", "{\"a\":1,\"b\":{\"c\":[1,2]},\"d\":\"x\"}"},
        {"objects as array elements",
         [](TCVNJSONWriter& w) {
             w.BeginArray();
             for (int i = 1; i <= 2; ++i) {
                 // Array elements get their comma from an explicit Separator call between them,
                 // whereas property methods write their own: "t" follows "a" without one here.
                 // Calling it before the first element would give "[, {".
                 if (i > 1)
                     w.Separator();
                 w.BeginObject();
                 w.IntegerProperty(u"a", i);
                 w.BooleanProperty(u"t", i == 1);
                 w.EndObject();
             }
             w.EndArray();
         },
         u"[{ \"a\": 1, \"t\": true }, { \"a\": 2, \"t\": false }]", u"[{\"a\":1,\"t\":true},{\"a\":2,\"t\":false}]",
         u"[{ a: 1, t: true }, { a: 2, t: false }]", "[{\"a\":1,\"t\":true},{\"a\":2,\"t\":false}]"},
        {"escapes",
         [](TCVNJSONWriter& w) {
             w.BeginObject();
             w.StringProperty(u"s", u"q\"s/l\nt\t\u00e9\u2028\U0001F600\\");
             w.EndObject();
         },
         u"{ \"s\": \"q\\\"s\\/l\\u000At\\u0009\u00e9\\u2028\\uD83D\\uDE00\\\\\" }",
         u"{\"s\":\"q\\\"s\\/l\\u000At\\u0009\u00e9\\u2028\\uD83D\\uDE00\\\\\"}",
         u"{ s: \"q\\\"s\\/l\\u000At\\u0009\u00e9\\u2028\\uD83D\\uDE00\\\\\" }",
         "{\"s\":\"q\\\"s/l\\nt\\t\\u00e9\\u2028\\ud83d\\ude00\\\\\"}"},
        {"escaped property name",
         [](TCVNJSONWriter& w) {
             w.BeginObject();
             // The quotation mark in the name is escaped in the quoted modes. With quoting off the
             // name goes out unchanged, so the caller must pass names that are valid identifiers
             // if the result is to be a usable object literal.
             w.NullProperty(u"a\"b");
             w.EndObject();
         },
         u"{ \"a\\\"b\": null }", u"{\"a\\\"b\":null}", u"{ a\"b: null }", "{\"a\\\"b\":null}"},
        {"numbers; NaN and infinities as null",
         [](TCVNJSONWriter& w) {
             w.BeginArray();
             // The smallest 64-bit integer has no positive counterpart in its type, so a
             // conversion that negates first and then writes digits would overflow here.
             w.IntegerValue(std::numeric_limits<int64_t>::min());
             w.Separator();
             w.FloatValue(1.5);
             w.Separator();
             w.FloatValue(1e20);
             w.Separator();
             w.FloatValue(-1.5e-7);
             w.Separator();
             w.FloatValue(std::nan(""));
             w.Separator();
             w.FloatValue(std::numeric_limits<double>::infinity());
             w.Separator();
             w.FloatValue(-std::numeric_limits<double>::infinity());
             w.EndArray();
         },
         u"[-9223372036854775808, 1.5, 1E20, -1.5E-7, null, null, null]",
         u"[-9223372036854775808,1.5,1E20,-1.5E-7,null,null,null]",
         u"[-9223372036854775808, 1.5, 1E20, -1.5E-7, null, null, null]",
         "[-9223372036854775808,1.5,1e+20,-1.5e-07,null,null,null]"},
        {"defaults write nothing, not even a separator",
         [](TCVNJSONWriter& w) {
             w.BeginObject();
             // The last argument is the default, and a value equal to it leaves the property out.
             // The skipped ones must not count as written either: "first" still comes right after
             // the opening brace, without a comma.
             w.IntegerProperty(u"i", 5, 5);
             w.StringProperty(u"s", u"x", u"x");
             w.BooleanProperty(u"b", true, true);
             w.DateTimeProperty(u"d", 7, 7);
             w.FloatProperty(u"f", 2.5, 2.5);
             // NaN equals nothing, not even itself, so a plain comparison with the default 0 would
             // not skip it. The expected text shows that it is left out all the same, where
             // FloatValue in an array writes null.
             w.FloatProperty(u"n", std::nan(""), 0);
             w.IntegerProperty(u"first", 1);
             w.StringProperty(u"S", u"X", u"x"); // case-sensitive: written
             w.FloatProperty(u"g", 0.5, 1);
             w.EndObject();
         },
         u"{ \"first\": 1, \"S\": \"X\", \"g\": 0.5 }", u"{\"first\":1,\"S\":\"X\",\"g\":0.5}",
         u"{ first: 1, S: \"X\", g: 0.5 }", "{\"first\":1,\"S\":\"X\",\"g\":0.5}"},
        {"strings, key/value strings, binary",
         [](TCVNJSONWriter& w) {
             w.BeginObject();
             w.StringsProperty(u"e", {}, false);
             w.StringsProperty(u"l", {u"a", u"b\""}, false);
             // With the last argument true, each string is split at its first equals sign: "z=3=4"
             // becomes the name z with the value "3=4". Entries with an empty value, "y=", or
             // without an equals sign, "w", are not written.
             w.StringsProperty(u"k", {u"x=1", u"y=", u"z=3=4", u"w"}, true);
             w.BinaryProperty(u"h", {0x00, 0xAB, 0xFF});
             w.EndObject();
         },
         u"{ \"e\": [], \"l\": [\"a\", \"b\\\"\"], \"k\": { \"x\": \"1\", \"z\": \"3=4\" }, \"h\": \"00ABFF\" }",
         u"{\"e\":[],\"l\":[\"a\",\"b\\\"\"],\"k\":{\"x\":\"1\",\"z\":\"3=4\"},\"h\":\"00ABFF\"}",
         u"{ e: [], l: [\"a\", \"b\\\"\"], k: { x: \"1\", z: \"3=4\" }, h: \"00ABFF\" }",
         "{\"e\":[],\"l\":[\"a\",\"b\\\"\"],\"k\":{\"x\":\"1\",\"z\":\"3=4\"},\"h\":\"00ABFF\"}"},
        {"new line only before the next property, only uncompressed",
         [](TCVNJSONWriter& w) {
             w.BeginObject();
             w.IntegerProperty(u"a", 1);
             // The break is remembered, not written at once. It comes out with the next property,
             // after the comma, which is why the IncIndent that follows still affects it: from an
             // indent of 3, the line of "b" starts with six blanks.
             w.BeginNewLine();
             w.IncIndent();
             w.IntegerProperty(u"b", 2);
             w.BeginNewLine();
             // Withdraws the pending break before a property has used it, so "c" stays on the line
             // of "b". Compressed output has no break in either place.
             w.CancelNewLine();
             w.IntegerProperty(u"c", 3);
             w.EndObject();
         },
         u"{ \"a\": 1, \r\n      \"b\": 2, \"c\": 3 }", u"{\"a\":1,\"b\":2,\"c\":3}", u"{ a: 1, \r\n      b: 2, c: 3 }",
         "{\"a\":1,\"b\":2,\"c\":3}"},
        {"raw date-times and literals",
         [](TCVNJSONWriter& w) {
             w.BeginObject();
             // Without a default argument a zero is written like other values. In the raw format a
             // date-time is the plain number, negative ones included.
             w.DateTimeProperty(u"d", 0);
             w.DateTimeProperty(u"n", -1);
             w.PropertyName(u"x");
             // The text is inserted unchanged: it has no blank after its comma even in the
             // uncompressed modes. The caller answers for its being valid JSON.
             w.Literal(u"[true,null]");
             w.EndObject();
         },
         u"{ \"d\": 0, \"n\": -1, \"x\": [true,null] }", u"{\"d\":0,\"n\":-1,\"x\":[true,null]}",
         u"{ d: 0, n: -1, x: [true,null] }", "{\"d\":0,\"n\":-1,\"x\":[true,null]}"},
    };

    std::vector<String> json;
    std::vector<const char*> expected;
    TCVNJSONWriter writer; // one writer reused for every output
    for (const Case& c : cases) {
        const struct {
            bool compressed, quoted;
            const char16_t* text;
        } modes[] = {{false, true, c.plain}, {true, true, c.compressed}, {false, false, c.bare}};
        for (const auto& mode : modes) {
            // Clears the text and level left by the previous case, and comes before the settings
            // are made. The indent is set again for each run because a case may change it with
            // IncIndent.
            writer.Initialize();
            writer.SetCompressed(mode.compressed);
            writer.SetQuotedPropertyNames(mode.quoted);
            writer.SetIndent(3);
            c.build(writer);
            EXPECT_EQ(U8(writer.Output()), U8(mode.text)) << c.name << " compressed=" << mode.compressed
                                                           << " quoted=" << mode.quoted;
            // Level is -1 outside any object or array, so this shows that each Begin was matched
            // by its End. The output index counts from 1 and is the position of the next
            // character, one more than the length.
            EXPECT_EQ(writer.Level(), -1) << c.name;
            EXPECT_EQ(writer.OutputIndex(), static_cast<int>(writer.Output().size()) + 1);
            if (mode.quoted) {
                json.push_back(writer.Output());
                expected.push_back(c.python);
            }
        }
    }
    const std::vector<std::string> checked = PythonJSON(json);
    // Stops the test here, because the loop below indexes the answers by the position of the text
    // and would read beyond a shorter list.
    ASSERT_EQ(checked.size(), json.size()) << "python3 did not answer for every text";
    for (size_t i = 0; i < json.size(); ++i)
        EXPECT_EQ(checked[i], std::string("OK ") + expected[i]) << U8(json[i]);
}

TEST(CVNJSONWriter, InitializeLevelsAndISO8601Dates)
{
    TCVNJSONWriter writer(dtfISO8601, 0, false);
    // The object is left open on purpose: Initialize has to drop the written text, the level and
    // the count of properties in the middle of a document.
    writer.BeginObject();
    writer.IntegerProperty(u"x", 1);
    writer.Initialize();
    EXPECT_EQ(writer.Output(), u"");
    EXPECT_EQ(writer.OutputIndex(), 1);
    EXPECT_EQ(writer.Level(), -1);

    writer.BeginArray();
    EXPECT_EQ(writer.Level(), 0);
    writer.BeginObject();
    EXPECT_EQ(writer.Level(), 1);
    writer.DateTimeProperty(u"epoch", 0);
    writer.DateTimeProperty(u"before", -1);
    writer.DateTimeProperty(u"leap", 951782400123); // 2000-02-29
    // 100,000,000 days of 86,400,000 milliseconds. A year of more than four digits is written with
    // a sign and six digits, and so is a negative year: one millisecond before year 0 gives
    // -000001, while year 0 itself keeps the four-digit form.
    writer.DateTimeProperty(u"far", 8640000000000000); // the last date of JavaScript
    writer.DateTimeProperty(u"early", -62167219200000); // 1 January of year 0
    writer.DateTimeProperty(u"bc", -62167219200001);
    writer.EndObject();
    writer.EndArray();
    EXPECT_EQ(U8(writer.Output()), "[{ \"epoch\": \"1970-01-01T00:00:00.000Z\", \"before\": \"1969-12-31T23:59:59.999Z\", "
                                   "\"leap\": \"2000-02-29T00:00:00.123Z\", "
                                   "\"far\": \"+275760-09-13T00:00:00.000Z\", "
                                   "\"early\": \"0000-01-01T00:00:00.000Z\", "
                                   "\"bc\": \"-000001-12-31T23:59:59.999Z\" }]");

    // The reader takes every one of them back.
    TCVNJSONReader reader(dtfISO8601);
    reader.Initialize(writer.Output());
    reader.BeginArray();
    reader.BeginObject();
    for (const auto& [name, value] : std::vector<std::pair<String, int64_t>>{{u"epoch", 0},
                                                                             {u"before", -1},
                                                                             {u"leap", 951782400123},
                                                                             {u"far", 8640000000000000},
                                                                             {u"early", -62167219200000},
                                                                             {u"bc", -62167219200001}}) {
        // A comma precedes every property but the first, and ErrorIfNotMoreProperties steps over
        // it. Calling it before "epoch" would raise, as no comma stands there.
        if (name != u"epoch")
            reader.ErrorIfNotMoreProperties();
        reader.ReadPropertyName(name);
        EXPECT_EQ(reader.ReadDateTime(), value) << U8(name);
    }
    reader.EndObject();
    reader.EndArray();
}

TEST(CVNJSONWriter, CompressedWithIdentifierTable)
{
    TCVNJSONPropertyIdentifiers identifiers;
    // Only the names in the source matter, not their values. Names are counted without regard to
    // case, so "Caption" and "caption" make two and "Name" one; the more frequent gets "a" and the
    // other "b".
    identifiers.AddFromSource(u"{\"Caption\": 1, \"Name\": 2, \"caption\": 3}");
    identifiers.Compress();

    TCVNJSONWriter writer;
    writer.SetCompressed(true);
    writer.SetPropertyIdentifiers(&identifiers);
    writer.BeginObject();
    // The look-up ignores case, so "CAPTION" finds the entry of "caption". With a table set,
    // compressed names lose their quotation marks even where the table lacks them: "Other" is
    // written as it stands.
    writer.StringProperty(u"CAPTION", u"x");
    writer.IntegerProperty(u"Name", 1);
    writer.IntegerProperty(u"Other", 2);
    writer.EndObject();
    EXPECT_EQ(writer.Output(), u"{a:\"x\",b:1,Other:2}");

    // Uncompressed, the table is not used; Initialize forgets it.
    writer.Initialize();
    writer.SetCompressed(false);
    writer.BeginObject();
    writer.IntegerProperty(u"Name", 1);
    writer.EndObject();
    EXPECT_EQ(writer.Output(), u"{ \"Name\": 1 }");
    writer.Initialize();
    // Compression is on again, but the name comes out whole and quoted, which proves that the
    // second Initialize removed the table and that it was not merely unused.
    writer.SetCompressed(true);
    writer.BeginObject();
    writer.IntegerProperty(u"Name", 1);
    writer.EndObject();
    EXPECT_EQ(writer.Output(), u"{\"Name\":1}");
}

// ---- Parser and reader ----------------------------------------------------------------------------------------------

TEST(CVNJSONParser, Tokens)
{
    // The kind is a character code. For punctuation it is the character itself; numbers, symbols,
    // strings and the end have the jt constants.
    struct Token {
        char16_t kind;
        const char16_t* literal;
    };
    // Each list leaves out the end token, which the loop checks after the last entry. A string's
    // literal keeps its quotation marks and its escapes undecoded. Words such as FALSE are symbols
    // whatever their case, so their meaning is left to the reader. The control character 1 is
    // passed over like a blank.
    struct Case {
        const char16_t* text;
        std::vector<Token> tokens;
    } cases[] = {
        {u"", {}},
        {u" \t\r\n\x01 ", {}},
        {u"12", {{jtInteger, u"12"}}},
        {u"-12.5", {{jtFloat, u"-12.5"}}},
        {u"1.5E-3", {{jtFloat, u"1.5E-3"}}},
        {u"1e5", {{jtFloat, u"1e5"}}},
        {u"1.5e+3", {{jtFloat, u"1.5e+3"}}},
        {u"1E20", {{jtFloat, u"1E20"}}},
        {u"-0", {{jtInteger, u"-0"}}},
        {u"1e-7,", {{jtFloat, u"1e-7"}, {u',', u","}}},
        // Parts that no digit follows are not part of the number.
        {u"1.", {{jtInteger, u"1"}, {u'.', u"."}}},
        {u"1.e5", {{jtInteger, u"1"}, {u'.', u"."}, {jtSymbol, u"e"}, {jtInteger, u"5"}}},
        {u"1e", {{jtInteger, u"1"}, {jtSymbol, u"e"}}},
        {u"1e+", {{jtInteger, u"1"}, {jtSymbol, u"e"}, {u'+', u"+"}}},
        {u"-", {{u'-', u"-"}}},
        {u"- 1", {{u'-', u"-"}, {jtInteger, u"1"}}},
        {u"-x", {{u'-', u"-"}, {jtSymbol, u"x"}}},
        {u"true FALSE null", {{jtSymbol, u"true"}, {jtSymbol, u"FALSE"}, {jtSymbol, u"null"}}},
        {u"\"a\\\"b\" \"\\\\\"", {{jtString, u"\"a\\\"b\""}, {jtString, u"\"\\\\\""}}},
        {u"{\"a\":[1,{}]}",
         {{u'{', u"{"},
          {jtString, u"\"a\""},
          {u':', u":"},
          {u'[', u"["},
          {jtInteger, u"1"},
          {u',', u","},
          {u'{', u"{"},
          {u'}', u"}"},
          {u']', u"]"},
          {u'}', u"}"}}},
    };
    TCVNJSONParser parser;
    for (const Case& c : cases) {
        // Initialize already reads the first token, so the loop looks at a token before it moves
        // on. Calling NextToken first would lose the first one.
        parser.Initialize(c.text);
        for (const Token& t : c.tokens) {
            EXPECT_EQ(parser.Token(), t.kind) << U8(c.text) << " at " << U8(t.literal);
            EXPECT_EQ(U8(parser.TokenLiteral()), U8(t.literal)) << U8(c.text);
            parser.NextToken();
        }
        EXPECT_EQ(parser.Token(), jtEnd) << U8(c.text);
        // At the end the start position is 0 and not the length of the text, so it cannot tell the
        // end from a token at the very beginning; the token kind has to be asked.
        EXPECT_EQ(parser.TokenStart(), 0);
        EXPECT_EQ(parser.TokenLiteral(), u"");
        parser.NextToken(); // stays at the end
        EXPECT_EQ(parser.Token(), jtEnd);
    }
}

TEST(CVNJSONReader, BrowserJSONAsJSONStringifyWritesIt)
{
    // JSON.stringify({int: 42, neg: -17, tiny: 1e-7, huge: 1.5e300, big: 1e21, sum: 0.1 + 0.2, minus0: -0, e: 1.23e-18,
    //                 s: "line\nfeed\ttab \"q\" \\ / \b\f\r \u0001 é 😀 \u2028", lone: "\ud800", t: true, f: false,
    //                 nil: null, nested: [[1, [2, []]], {k: {}}, "x"], obj: {a: {b: [{c: 1}]}}})
    const String text =
        u"{\"int\":42,\"neg\":-17,\"tiny\":1e-7,\"huge\":1.5e+300,\"big\":1e+21,\"sum\":0.30000000000000004,"
        u"\"minus0\":0,\"e\":1.23e-18,"
        u"\"s\":\"line\\nfeed\\ttab \\\"q\\\" \\\\ / \\b\\f\\r \\u0001 \u00e9 \U0001F600 \u2028\",\"lone\":\"\\ud800\","
        u"\"t\":true,\"f\":false,\"nil\":null,\"nested\":[[1,[2,[]]],{\"k\":{}},\"x\"],"
        u"\"obj\":{\"a\":{\"b\":[{\"c\":1}]}}}";
    TCVNJSONReader reader;
    reader.Initialize(text);
    reader.BeginObject();
    EXPECT_EQ(reader.Level(), 0);
    reader.ReadPropertyName(u"int");
    // The Is methods look at the current token without consuming it, so the value can still be
    // read afterwards.
    EXPECT_TRUE(reader.IsInteger());
    EXPECT_EQ(reader.ReadInteger(), 42);
    // Steps over the comma between two properties and raises when there is none. The calls
    // therefore go in a fixed rhythm: name, value, comma, with the comma left out after the last
    // property.
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"neg");
    EXPECT_EQ(reader.ReadInteger(), -17);
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"tiny");
    // An exponent alone makes a number a float, even without a decimal point.
    EXPECT_TRUE(reader.IsFloat());
    EXPECT_EQ(reader.ReadFloat(), 1e-7);
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"huge");
    EXPECT_EQ(reader.ReadFloat(), 1.5e300);
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"big");
    EXPECT_EQ(reader.ReadFloat(), 1e21);
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"sum");
    EXPECT_EQ(reader.ReadFloat(), 0.1 + 0.2); // correctly rounded: the same double
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"minus0");
    // JSON.stringify writes minus zero as 0, which is an integer token. ReadFloat takes integers
    // too, so a whole number in a float property is no error.
    EXPECT_EQ(reader.ReadFloat(), 0.0);
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"e");
    EXPECT_EQ(reader.ReadFloat(), 1.23e-18);
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"s");
    EXPECT_EQ(U8(reader.ReadString()), U8(u"line\nfeed\ttab \"q\" \\ / \b\f\r \u0001 \u00e9 \U0001F600 \u2028"));
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"lone");
    // Half of a surrogate pair is kept as a single 16-bit unit. The strings are compared directly
    // and not through U8, since a lone surrogate has no valid UTF-8 form.
    EXPECT_EQ(reader.ReadString(), String(1, char16_t(0xD800)));
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"t");
    EXPECT_TRUE(reader.IsBoolean());
    EXPECT_TRUE(reader.ReadBoolean());
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"f");
    EXPECT_FALSE(reader.ReadBoolean());
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"nil");
    EXPECT_TRUE(reader.IsNull());
    // A null must be recognised and skipped before a typed getter is tried: ReadString, for one,
    // raises on it.
    reader.SkipPropertyValue();
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"nested");
    reader.BeginArray();
    EXPECT_EQ(reader.Level(), 1);
    EXPECT_TRUE(reader.IsArray());
    // Skipping an element stops before the comma. MoreArrayElements then steps over the comma and
    // returns true, or returns false at the closing bracket and leaves that for EndArray.
    reader.SkipArrayElement(); // [1,[2,[]]] whole
    EXPECT_TRUE(reader.MoreArrayElements());
    EXPECT_TRUE(reader.IsObject());
    reader.SkipArrayElement();
    EXPECT_TRUE(reader.MoreArrayElements());
    EXPECT_EQ(reader.ReadString(), u"x");
    EXPECT_FALSE(reader.MoreArrayElements());
    reader.EndArray();
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"obj");
    reader.BeginObject();
    reader.ReadPropertyName(u"a");
    reader.BeginObject();
    reader.ReadPropertyName(u"b");
    reader.BeginArray();
    reader.BeginObject();
    // Levels count from 0 for the outermost object: "obj" is 1, "a" is 2, the array "b" is 3 and
    // the object in it is 4.
    EXPECT_EQ(reader.Level(), 4);
    reader.ReadPropertyName(u"c");
    EXPECT_EQ(reader.ReadInteger(), 1);
    reader.EndObject();
    reader.EndArray();
    reader.EndObject();
    reader.EndObject();
    EXPECT_FALSE(reader.MoreProperties());
    reader.EndObject();
    EXPECT_EQ(reader.Level(), -1);
    EXPECT_EQ(reader.ReadIndex(), 0);
}

TEST(CVNJSONReader, OptionalPropertiesAndSkippedValues)
{
    // The optional-properties pattern: look at each name, read what is known, skip the rest.
    TCVNJSONReader reader;
    reader.Initialize(u"{\"Skip\": {\"x\": [1, {\"y\": [[], {}]}], \"z\": \"}\"}, \"Name\": \"n\", \"List\": [\"a\", "
                      u"\"b\"], \"Ignored\": [1, \"two\", 3.5, {\"four\": 4}, [5]], \"Count\": 3, \"Tail\": null}");
    String name;
    int64_t count = 0;
    TStringArray list;
    reader.BeginObject();
    // An empty object has to be ruled out first, because the loop reads a name before it tests for
    // more.
    if (!reader.EndOfObject())
        do {
            // GetPropertyName leaves the reader on the name, so the name and the colon are skipped
            // by hand. Both calls must come before the value is read. ReadPropertyName does all
            // this in one step, but only for a name known beforehand.
            const String property = reader.GetPropertyName();
            reader.SkipPropertyName();
            reader.SkipPropertySeparator();
            // The comparison ignores case, so "Name" in the text is taken as "name". Names that no
            // branch knows end in SkipPropertyValue, without which the reader would stand on the
            // value when the comma is looked for.
            if (SameText(property, u"name"))
                name = reader.ReadString();
            else if (SameText(property, u"count"))
                count = reader.ReadInteger();
            else if (SameText(property, u"list"))
                reader.ReadStrings(list, false);
            else
                reader.SkipPropertyValue();
        } while (reader.MoreProperties());
    reader.EndObject();
    EXPECT_EQ(name, u"n");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list, (TStringArray{u"a", u"b"}));

    // A typed getter on an object or array skips it whole and gives the empty value.
    reader.Initialize(u"[{\"a\": [1, 2]}, [3, {\"b\": 4}], {}, [], \"v\"]");
    reader.BeginArray();
    // Element by element, each getter meets a container: ReadInteger, for instance, passes over
    // [3, {"b": 4}] as a whole and gives 0, not the 3 inside. Only the fifth element is a string
    // and gives its own value.
    EXPECT_EQ(reader.ReadString(), u"");
    reader.ErrorIfNotMoreArrayElements();
    EXPECT_EQ(reader.ReadInteger(), 0);
    reader.ErrorIfNotMoreArrayElements();
    EXPECT_FALSE(reader.ReadBoolean());
    reader.ErrorIfNotMoreArrayElements();
    EXPECT_EQ(reader.ReadFloat(), 0.0);
    reader.ErrorIfNotMoreArrayElements();
    EXPECT_EQ(reader.ReadString(), u"v");
    reader.EndArray();

    // Case rules: ReadBoolean takes TRUE, IsBoolean and IsNull are case-sensitive.
    reader.Initialize(u"[TRUE, NULL]");
    reader.BeginArray();
    EXPECT_FALSE(reader.IsBoolean());
    EXPECT_TRUE(reader.ReadBoolean());
    reader.ErrorIfNotMoreArrayElements();
    EXPECT_FALSE(reader.IsNull());
}

TEST(CVNJSONReader, StringsAndBinary)
{
    TCVNJSONReader reader;
    TStringArray list{u"old"};
    // Names are matched without regard to case and a later one wins. "A" with 3 replaces "a" with
    // 1, and the second "b" is empty, which removes the entry "b=2". The value "x=y" keeps its own
    // equals sign. The entry "old" disappears, as reading replaces the list.
    reader.Initialize(u"{\"a\": \"1\", \"b\": \"2\", \"A\": \"3\", \"b\": \"\", \"c\": \"x=y\"}");
    reader.ReadStrings(list, true);
    EXPECT_EQ(list, (TStringArray{u"A=3", u"c=x=y"}));
    reader.Initialize(u"[]");
    reader.ReadStrings(list, false);
    EXPECT_TRUE(list.empty());
    reader.Initialize(u"{}");
    reader.ReadStrings(list, true);
    EXPECT_TRUE(list.empty());

    // What the writer writes, the reader reads.
    TCVNJSONWriter writer;
    writer.BeginObject();
    writer.StringsProperty(u"l", {u"x", u"\"y\"\n"}, false);
    writer.StringsProperty(u"k", {u"p=1", u"q=2"}, true);
    writer.BinaryProperty(u"b", {0, 1, 0xFE});
    writer.BinaryProperty(u"e", {});
    writer.EndObject();
    reader.Initialize(writer.Output());
    reader.BeginObject();
    reader.ReadPropertyName(u"l");
    reader.ReadStrings(list, false);
    EXPECT_EQ(list, (TStringArray{u"x", u"\"y\"\n"}));
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"k");
    reader.ReadStrings(list, true);
    EXPECT_EQ(list, (TStringArray{u"p=1", u"q=2"}));
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"b");
    EXPECT_EQ(reader.ReadBinary(), (TBytes{0, 1, 0xFE}));
    reader.ErrorIfNotMoreProperties();
    reader.ReadPropertyName(u"e");
    EXPECT_TRUE(reader.ReadBinary().empty());
    reader.EndObject();
}

TEST(CVNJSONReader, Errors)
{
    using Steps = std::function<void(TCVNJSONReader&)>;
    // Runs the steps on the text and compares the message raised; an empty message means that the
    // steps must succeed. Positions count from 0. When the text ends too soon, the message is
    // "Missing" with the wanted token and no position. For a bad escape the position is that of
    // its backslash: in ["a\qb"] the bracket, quotation mark and letter take 0 to 2, so it is 3.
    struct Case {
        const char16_t* text;
        Steps steps;
        const char* message;
    } cases[] = {
        {u"", [](TCVNJSONReader& r) { r.BeginObject(); }, "Missing \"{\""},
        {u" \r\n\t ", [](TCVNJSONReader& r) { r.BeginObject(); }, "Missing \"{\""},
        // A whole text is one value: only blanks may follow it.
        {u"{} \r\n", [](TCVNJSONReader& r) { r.BeginObject(); r.EndObject(); r.ErrorIfNotEndOfText(); }, ""},
        {u"{}xyz", [](TCVNJSONReader& r) { r.BeginObject(); r.EndObject(); r.ErrorIfNotEndOfText(); },
         "Expected end, instead found xyz at 2"},
        {u"[1] [2]", [](TCVNJSONReader& r) { r.Parser().SkipArray(); r.ErrorIfNotEndOfText(); },
         "Expected end, instead found [ at 4"},
        // JSON's escapes only.
        {u"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00E9\\uD83D\\ude00\"", [](TCVNJSONReader& r) { r.ReadString(); }, ""},
        {u"[\"a\\qb\"]", [](TCVNJSONReader& r) { r.BeginArray(); r.ReadString(); }, "Invalid escape sequence \\q at 3"},
        {u"\"\\u12\"", [](TCVNJSONReader& r) { r.ReadString(); }, "Invalid escape sequence \\u12 at 1"},
        {u"\"\\u12x4\"", [](TCVNJSONReader& r) { r.ReadString(); }, "Invalid escape sequence \\u12x4 at 1"},
        {u"\"\\x41\"", [](TCVNJSONReader& r) { r.ReadString(); }, "Invalid escape sequence \\x at 1"},
        {u"{\"NAME\": 1}",
         [](TCVNJSONReader& r) {
             r.BeginObject();
             // Succeeds because names are matched without regard to case.
             r.ReadPropertyName(u"Name");
             r.ReadInteger();
             r.EndObject();
         },
         ""},
        {u"{ \"Other\": 1}",
         [](TCVNJSONReader& r) {
             r.BeginObject();
             r.ReadPropertyName(u"Name");
         },
         "Expected \"Name\", instead found \"Other\" at 2"},
        {u"{\"a\": 1, \"c\": 2}", // the strict order: b was expected next
         [](TCVNJSONReader& r) {
             r.BeginObject();
             r.ReadPropertyName(u"a");
             r.ReadInteger();
             r.ErrorIfNotMoreProperties();
             r.ReadPropertyName(u"b");
         },
         "Expected \"b\", instead found \"c\" at 9"},
        {u"{\"a\" 1}",
         [](TCVNJSONReader& r) {
             r.BeginObject();
             // ReadPropertyName takes the colon as well as the name, so a missing colon is
             // reported here and not by the getter that follows.
             r.ReadPropertyName(u"a");
         },
         "Expected \":\", instead found 1 at 5"},
        {u"{1: 2}",
         [](TCVNJSONReader& r) {
             r.BeginObject();
             // The name must be a string token. A bare number is refused even when its characters
             // match the name asked for.
             r.ReadPropertyName(u"1");
         },
         "Expected \"1\", instead found 1 at 1"},
        {u"[null]",
         [](TCVNJSONReader& r) {
             r.BeginArray();
             r.ReadString();
         },
         "Expected String, instead found null at 1"},
        {u"[\"x\" \"y\"]",
         [](TCVNJSONReader& r) {
             r.BeginArray();
             r.ReadString();
             r.EndArray();
         },
         "Expected \"]\", instead found \"y\" at 5"},
        {u"[\"x\"",
         [](TCVNJSONReader& r) {
             r.BeginArray();
             r.ReadString();
             r.EndArray();
         },
         "Missing \"]\""},
        {u"{\"a\": yes, \"b\": 1}",
         [](TCVNJSONReader& r) {
             r.BeginObject();
             r.ReadPropertyName(u"a");
             // The word "yes" passes as a symbol and is consumed before its meaning is judged. The
             // message therefore names the token after it, the comma at 9, and not the word at 6.
             // The binary, overflowing float and invalid date cases below report the following
             // token in the same way.
             r.ReadBoolean();
         },
         "Expected \"Boolean\", instead found , at 9"},
        {u"[\"1\"]",
         [](TCVNJSONReader& r) {
             r.BeginArray();
             r.ReadBoolean();
         },
         "Expected Symbol, instead found \"1\" at 1"},
        {u"[\"zz\", 1]",
         [](TCVNJSONReader& r) {
             r.BeginArray();
             r.ReadBinary();
         },
         "Expected \"Binary\", instead found , at 5"},
        {u"[1.5]",
         [](TCVNJSONReader& r) {
             r.BeginArray();
             // The kind of token is checked before it is consumed, so here the message does name
             // the offending token and its own position.
             r.ReadInteger();
         },
         "Expected Integer, instead found 1.5 at 1"},
        {u"[true]",
         [](TCVNJSONReader& r) {
             r.BeginArray();
             r.ReadFloat();
         },
         "Expected Float, instead found true at 1"},
        {u"[1e400]",
         [](TCVNJSONReader& r) {
             r.BeginArray();
             r.ReadFloat();
         },
         "Expected \"Float\", instead found ] at 6"},
        {u"-",
         [](TCVNJSONReader& r) { r.ReadInteger(); }, "Expected Integer, instead found - at 0"},
        {u"[99999999999999999999]",
         [](TCVNJSONReader& r) {
             r.BeginArray();
             // The token is a proper integer, but it exceeds the largest 64-bit value,
             // 9223372036854775807. The conversion raises instead of wrapping or clamping, and its
             // message carries the digits without a position.
             r.ReadInteger();
         },
         "'99999999999999999999' is out of the range of a 64-bit integer"},
        {u"[\"2023-02-29T00:00:00Z\"]",
         [](TCVNJSONReader& r) {
             r.SetDateTimeFormat(dtfISO8601);
             r.BeginArray();
             r.ReadDateTime();
         },
         "Expected \"DateTime\", instead found ] at 23"},
        {u"{\"a\": {\"b\": 1 \"c\": 2}}",
         [](TCVNJSONReader& r) {
             r.BeginObject();
             r.ReadPropertyName(u"a");
             // Skipping checks the structure too: inside the skipped object, a missing comma is
             // reported at 14, where the closing brace or a comma should stand.
             r.SkipPropertyValue();
         },
         "Expected \"}\", instead found \"c\" at 14"},
    };
    TCVNJSONReader reader;
    for (const Case& c : cases) {
        // The reader is shared by the cases and one of them switches it to ISO 8601, so the format
        // is put back each time.
        reader.SetDateTimeFormat(dtfRaw);
        EXPECT_EQ(ErrorOf([&] {
                      // Kept inside the action because it reads the first token and may itself
                      // raise, as with a text that starts with a malformed string.
                      reader.Initialize(c.text);
                      c.steps(reader);
                  }),
                  c.message)
            << U8(c.text);
    }
}

TEST(CVNJSONParser, UnterminatedAndTruncatedTextNeverReadsPastTheEnd)
{
    struct Case {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"\"abc", "Unterminated string at 0"},
        {u"  \"abc\\\"", "Unterminated string at 2"}, // the last quotation mark is escaped
        {u"\"abc\\", "Unterminated string at 0"},     // a backslash as the very last character
        {u"\"", "Unterminated string at 0"},
        {u"[1, \"x", "Unterminated string at 4"},
    };
    TCVNJSONParser parser;
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf([&] {
                      parser.Initialize(c.text);
                      while (parser.Token() != jtEnd)
                          parser.NextToken();
                  }),
                  c.message)
            << U8(c.text);

    // Every prefix of a document is either read whole or refused with an exception; nothing else happens.
    const String document = u"{\"a\\\"\\\\b\": [-1.5e+3, -0, 1e5, true, null, {\"c\": \"\\u00e9\\n\"}, [[]]], \"d\": -}";
    // Runs from the empty prefix up to and including the whole text, so that a cut falls inside
    // each escape, number and word. The document ends in a minus sign without digits, which puts a
    // malformed number into the full length as well.
    for (size_t length = 0; length <= document.size(); ++length) {
        const String prefix = document.substr(0, length);
        // Success and an Exception are both accepted, so there is nothing to compare. What would
        // fail is a crash, an endless loop or an exception of another type.
        try {
            parser.Initialize(prefix);
            parser.SkipPropertyValue();
            while (parser.Token() != jtEnd) {
                (void)parser.TokenString();
                parser.NextToken();
            }
        } catch (const Exception&) {
        }
    }
}

TEST(CVNJSONParser, DeepNestingIsRefused)
{
    // So deep that skipping by unlimited recursion could exhaust the stack; the parser has to give
    // up at its limit instead.
    const String deepArray(100000, u'[');
    String deepObject;
    for (int i = 0; i < 100000; ++i)
        deepObject += u"{\"a\":";
    const char* refused = "Nesting deeper than 512 levels at 512";

    TCVNJSONParser parser;
    EXPECT_EQ(ErrorOf([&] {
                  parser.Initialize(deepArray);
                  parser.SkipArray();
              }),
              refused);
    // An opening bracket is one character, so the 513th stands at 512. Each object here opens with
    // five characters, {"a":, and the 513th starts at 512 * 5 = 2560.
    EXPECT_EQ(ErrorOf([&] {
                  parser.Initialize(deepObject);
                  parser.SkipObject();
              }),
              "Nesting deeper than 512 levels at 2560");

    TCVNJSONReader reader;
    EXPECT_EQ(ErrorOf([&] {
                  // The reader opens the bracket at 0 and the skipping counts from zero again
                  // after it. Its 512 levels are the brackets at 1 to 512, and the one at 513 is
                  // refused.
                  reader.Initialize(u"[" + deepArray + u"]");
                  reader.BeginArray();
                  reader.ReadString(); // skips the value in its place
              }),
              "Nesting deeper than 512 levels at 513");
    EXPECT_EQ(ErrorOf([&] {
                  reader.Initialize(deepArray);
                  // Has no end of its own: the exception at the 513th BeginArray ends it. The
                  // reader thus keeps the limit itself, and not only when it skips.
                  for (;;)
                      reader.BeginArray();
              }),
              refused);

    // 512 levels are still read.
    const String deepest = String(512, u'[') + String(512, u']');
    parser.Initialize(deepest);
    EXPECT_TRUE(parser.SkipArray());
    EXPECT_EQ(parser.Token(), jtEnd);
    reader.Initialize(deepest);
    for (int i = 0; i < 512; ++i)
        reader.BeginArray();
    // Levels count from 0, so 512 open arrays make 511.
    EXPECT_EQ(reader.Level(), 511);
    for (int i = 0; i < 512; ++i)
        reader.EndArray();
    EXPECT_EQ(reader.Level(), -1);
}

TEST(CVNJSONReader, ISO8601Forms)
{
    // The zone is subtracted to get UTC: 12:34 at +02:00 and 05:04 at -05:30 are both 10:34, hence
    // the same value. Leaving out the seconds takes 56,789 milliseconds off it, and a date alone
    // stands for midnight. The refused forms include days and times out of range, short fields, a
    // decimal point without digits, an unfinished zone and text after the end.
    struct Case {
        const char16_t* text;
        bool valid;
        int64_t value;
    } cases[] = {
        {u"1970-01-01T00:00:00.000Z", true, 0},
        {u"2024-02-29T12:34:56.789+02:00", true, 1709202896789},
        {u"2024-02-29T12:34:56.789+0200", true, 1709202896789},
        {u"2024-02-29T10:34:56.789", true, 1709202896789}, // no zone: UTC
        {u"2024-02-29T05:04:56.789-05:30", true, 1709202896789},
        {u"2024-02-29T10:34:56.7899999Z", true, 1709202896789}, // digits beyond milliseconds dropped
        {u"2024-02-29T10:34:56,7Z", true, 1709202896700},
        {u"2024-02-29T10:34Z", true, 1709202840000},
        {u"2024-02-29", true, 1709164800000},
        {u"+275760-09-13T00:00:00.000Z", true, 8640000000000000},
        {u"-000001-12-31T23:59:59.999Z", true, -62167219200001},
        {u"2023-02-29T00:00:00Z", false, 0},
        {u"2024-13-01T00:00:00Z", false, 0},
        {u"2024-01-01T24:00:00Z", false, 0},
        {u"2024-01-01T00:00:60Z", false, 0},
        {u"2024-01-01T00:00:00.Z", false, 0},
        {u"2024-01-01T00:00:00+01:", false, 0},
        {u"2024-01-01T00:00:00Zjunk", false, 0},
        {u"2024-1-01", false, 0},
        {u"24-01-01", false, 0},
        {u"", false, 0},
        {u"2024-01-01T", false, 0},
    };
    for (const Case& c : cases) {
        TCVNDateTime value = -12345;
        EXPECT_EQ(TryParseISO8601Milliseconds(c.text, value), c.valid) << U8(c.text);
        // The result is compared after a success only, so a caller should not rely on what the
        // variable holds after a failure.
        if (c.valid) {
            EXPECT_EQ(value, c.value) << U8(c.text);
        }
    }
}

// ---- Property identifiers -------------------------------------------------------------------------------------------

TEST(CVNJSONPropertyIdentifiers, MostFrequentFirstThenByName)
{
    TCVNJSONPropertyIdentifiers identifiers;
    EXPECT_EQ(identifiers.GetCompressedPropertyData(), u"null");

    // Names are gathered from nested objects and from objects that are direct elements of an
    // array. An array within an array is not searched, so "Hidden" and "Deep" are left out of the
    // count.
    identifiers.AddFromSource(u"{\"Caption\": \"x\", \"Items\": [{\"CAPTION\": 1}, [{\"Hidden\": 1}], 3], "
                              u"\"Child\": {\"caption\": {}, \"Name\": [[{\"Deep\": 1}]]}}");
    identifiers.Compress();
    // caption 3 times; child, items and name once each, in name order; hidden and deep are in arrays of arrays.
    EXPECT_EQ(identifiers.Lookup(u"Caption"), u"a");
    EXPECT_EQ(identifiers.Lookup(u"child"), u"b");
    EXPECT_EQ(identifiers.Lookup(u"ITEMS"), u"c");
    EXPECT_EQ(identifiers.Lookup(u"NAME"), u"d");
    // A name without an entry comes back in the spelling it was asked with.
    EXPECT_EQ(identifiers.Lookup(u"Hidden"), u"Hidden");
    EXPECT_EQ(identifiers.Lookup(u"Unknown"), u"Unknown");
    EXPECT_EQ(identifiers.GetCompressedPropertyData(), u"{a:\"caption\",b:\"child\",c:\"items\",d:\"name\"}");

    // The same names in another order give the same table.
    TCVNJSONPropertyIdentifiers other;
    for (const char16_t* name : {u"name", u"items", u"caption", u"child", u"caption", u"caption"})
        other.Add(name);
    other.Compress();
    EXPECT_EQ(other.GetCompressedPropertyData(), identifiers.GetCompressedPropertyData());

    // Names added after a Compress get new identifiers; earlier ones keep theirs and stay unique.
    identifiers.Add(u"zeta");
    identifiers.Add(u"zeta");
    // Brings "caption" to four uses, yet it keeps "a", because text already written with the first
    // table must stay readable. "zeta" gets "e", the next identifier after the four in use.
    identifiers.Add(u"caption");
    identifiers.Compress();
    EXPECT_EQ(identifiers.Lookup(u"caption"), u"a");
    EXPECT_EQ(identifiers.Lookup(u"zeta"), u"e");
    EXPECT_EQ(identifiers.GetCompressedPropertyData(),
              u"{a:\"caption\",b:\"child\",c:\"items\",d:\"name\",e:\"zeta\"}");

    identifiers.Clear();
    EXPECT_EQ(identifiers.Count(), 0);
    EXPECT_EQ(identifiers.GetCompressedPropertyData(), u"null");
    EXPECT_EQ(identifiers.Lookup(u"caption"), u"caption");
}

TEST(CVNJSONPropertyIdentifiers, TheFiftyThirdNameGetsTwoLetters)
{
    TCVNJSONPropertyIdentifiers identifiers;
    // Added from the highest number down, once each. With equal counts the names decide the order,
    // so "n00" must come first although it was added last; the padding to two digits makes the
    // order of names that of the numbers.
    for (int i = 52; i >= 0; --i)
        identifiers.Add(u"n" + PadLeftZeros(IntToStr(i), 2));
    identifiers.Compress();
    // Small letters go to the first 26 names and capitals to the next 26: n26 is "A" and n51 is
    // "Z". With the 52 single letters used up, n52 starts the two-letter identifiers.
    EXPECT_EQ(identifiers.Lookup(u"n00"), u"a");
    EXPECT_EQ(identifiers.Lookup(u"n25"), u"z");
    EXPECT_EQ(identifiers.Lookup(u"n26"), u"A");
    EXPECT_EQ(identifiers.Lookup(u"n51"), u"Z");
    EXPECT_EQ(identifiers.Lookup(u"n52"), u"aa");
    // Ordinal identifier order: capitals first, "aa" right after "a".
    const String data = identifiers.GetCompressedPropertyData();
    EXPECT_EQ(data.substr(0, 15), u"{A:\"n26\",B:\"n27");
    EXPECT_NE(data.find(u",a:\"n00\",aa:\"n52\",b:\"n01\","), String::npos);
}

TEST(CVNJSONPropertyIdentifiers, DeepOrMalformedSourcesAreRefused)
{
    TCVNJSONPropertyIdentifiers identifiers;
    String deep;
    for (int i = 0; i < 100000; ++i)
        deep += u"{\"a\":";
    // The same position as when the parser skips such a text, since the 513th object starts at 512
    // * 5.
    EXPECT_EQ(ErrorOf([&] { identifiers.AddFromSource(deep); }), "Nesting deeper than 512 levels at 2560");
    // The names of the first array element are fine, and the error lies in the second: its brace
    // stands at 17 and the number in the place of a name at 18.
    EXPECT_EQ(ErrorOf([&] { identifiers.AddFromSource(u"{\"a\": [{\"b\": 1}, {2: 3}]}"); }),
              "Expected String, instead found 2 at 18");
    // The outermost value has to be an object; an array is refused at its first character.
    EXPECT_EQ(ErrorOf([&] { identifiers.AddFromSource(u"[1]"); }), "Expected \"{\", instead found [ at 0");
}
