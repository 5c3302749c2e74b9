// ISAM dataset components: the SQL statement scanner (against Python's sqlite3.complete_statement), parameters and
// their engine form, custom function records, and field and index definitions with the type mappings both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_defs.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_functions.h"
#include "osprax/components/ospraxtb_params.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

namespace {

// Feeds the components' scanning and conversion code small inputs and compares the exact results,
// without opening a database. The scanner tests keep their place in a TScan: each call of Next
// returns one statement and moves the place on, so repeated calls walk through a script, and for
// random scripts the cuts are compared with those Python finds. The other tests build parameters,
// functions, fields and indexes into engine records, and where a way back exists read them in
// again, to show what survives, what is shortened and what is refused with an exception.
struct TScan {
    String Text;
    // Counts from 1. When the text is used up it is the length plus 1, which is what the loops
    // below test for.
    int Pos = 1;
    int Line = 1;
    int Column = 1;
    // LastLine and LastColumn tell where the statement just returned began, while Line and Column
    // tell where scanning goes on.
    int LastLine = 0;
    int LastColumn = 0;
};

// With ACreate true the parameter list is made anew for each statement, so after a call AParams
// describes only the statement returned.
String Next(TOSPRAXParams& AParams, TScan& AScan, bool ACreate = true)
{
    String statement;
    // Column comes before Line in both pairs. All four are plain integers, so the compiler would
    // not notice a swap.
    AParams.ScanStatement(AScan.Text, AScan.Pos, statement, ACreate, AScan.LastColumn, AScan.LastLine, AScan.Column,
                          AScan.Line);
    return statement;
}

std::string Utf8(const String& AText)
{
    return StringToUTF8(AText);
}

} // namespace

TEST(OSPRAXScanner, ParametersBecomePlaceholdersWithTheirTypes)
{
    TOSPRAXParams params;
    TScan scan{u"SELECT :a, ':b' FROM t WHERE c = :c::INTEGER"};
    // The ":b" inside quotes stays text, and "::INTEGER" is taken out of the statement together
    // with the name it types.
    EXPECT_EQ(Utf8(Next(params, scan)), "SELECT ?, ':b' FROM t WHERE c = ?");
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(Utf8(params.Param(0).Name()), "a");
    EXPECT_EQ(params.Param(0).DataType(), ftUnknown);
    EXPECT_EQ(Utf8(params.Param(1).Name()), "c");
    EXPECT_EQ(params.Param(1).DataType(), ftInteger);
    EXPECT_EQ(scan.Pos, int(scan.Text.size()) + 1);

    // Quoted and bracketed names, an empty name, a single ":" that is not a type, a single ":" after a name starting the next reference, and names outside ASCII: U+0120
    // is a letter, not a blank (its low 8 bits are 32).
    TScan forms{u"x = :\"a \"\"b\"\" c\"::MEMO + :[d e] + : + :e:f + :g\u0120h\u00E9 + :\u00D7"};
    // Seven placeholders but five parameters: the lone ":" and the ":" before U+00D7, which is not
    // a letter, each become "?" without adding a parameter. The two from the scan before are gone
    // from the list.
    EXPECT_EQ(Utf8(Next(params, forms)), "x = ? + ? + ? + ?? + ? + ?\u00D7");
    ASSERT_EQ(params.Count(), 5);
    EXPECT_EQ(Utf8(params.Param(0).Name()), "a \"b\" c");
    EXPECT_EQ(params.Param(0).DataType(), ftMemo);
    EXPECT_EQ(Utf8(params.Param(1).Name()), "d e");
    EXPECT_EQ(Utf8(params.Param(2).Name()), "e");
    EXPECT_EQ(Utf8(params.Param(3).Name()), "f");
    EXPECT_EQ(Utf8(params.Param(4).Name()), "g\u0120h\u00E9");

    // Type names match in any case but only as a whole: "INTEGERS" is not taken for INTEGER and
    // gives ftUnknown.
    const std::pair<const char16_t*, TFieldType> types[] = {
        {u"smallint", ftSmallint}, {u"Word", ftWord}, {u"INT", ftInteger}, {u"LARGEINT", ftLargeint},
        {u"AUTOINC", ftAutoInc}, {u"NUMERIC", ftBCD}, {u"FLOAT", ftFloat}, {u"MONEY", ftCurrency},
        {u"CHAR", ftFixedChar}, {u"VARCHAR", ftString}, {u"WIDECHAR", ftWideString}, {u"GUID", ftGuid},
        {u"BINARY", ftBytes}, {u"VARBINARY", ftVarBytes}, {u"DATE", ftDate}, {u"TIME", ftTime},
        {u"TIMESTAMP", ftDateTime}, {u"BIT", ftBoolean}, {u"BLOB", ftBlob}, {u"LONGVARCHAR", ftMemo},
        {u"GRAPHIC", ftGraphic}, {u"INTEGERS", ftUnknown}};
    for (const auto& [name, type] : types)
        EXPECT_EQ(ParamTypeFromName(name), type) << Utf8(name);
}

TEST(OSPRAXScanner, ScriptsSplitWithLinesAndColumns)
{
    TOSPRAXParams params;
    TScan scan{u"a; b; c"};
    std::vector<int> columns;
    // The position moves past the end after the last statement, so a final statement without ";"
    // is still returned once.
    while (scan.Pos <= int(scan.Text.size())) {
        Next(params, scan);
        columns.push_back(scan.LastColumn);
    }
    // A statement's column is that of its first word, not of the blank after the ";": in "a; b; c"
    // the b stands at 4 and the c at 7.
    EXPECT_EQ(columns, (std::vector<int>{1, 4, 7}));

    // A block comment after a statement is kept as "/*" "*/"; a line comment whole; ";" inside brackets, strings
    // and comments does not split; line breaks are counted (CR LF once) outside strings.
    TScan script{u"SELECT [x;y] FROM t; /* x; */\r\nUPDATE t SET a = 'p;\nq' -- c;\n  WHERE b = :b;\nDELETE FROM t\n"};
    // The comment and line break behind the ";" still belong to the first statement, while the ";"
    // itself is dropped.
    EXPECT_EQ(Utf8(Next(params, script)), "SELECT [x;y] FROM t /**/\r\n");
    EXPECT_EQ(script.Line, 2);
    EXPECT_EQ(script.Column, 1);
    EXPECT_EQ(Utf8(Next(params, script)), "UPDATE t SET a = 'p;\nq' -- c;\n  WHERE b = ?\n");
    EXPECT_EQ(script.LastLine, 2);
    EXPECT_EQ(script.Line, 4);
    // Only :b is there; text in quotes and comments adds no parameter.
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(Utf8(Next(params, script)), "DELETE FROM t\n");
    EXPECT_EQ(script.LastLine, 4);
    EXPECT_EQ(script.Line, 5);
    EXPECT_EQ(script.Pos, int(script.Text.size()) + 1);
}

// Random scripts of words, strings, quoted names, bracketed names and comments that hold ";" are cut where
// sqlite3.complete_statement says a statement is complete. After a ";" only blanks follow, so that the cut point
// can be read back from the scanner's position.
TEST(OSPRAXScanner, StatementEndsMatchSqliteCompleteStatement)
{
    // Each fragment is closed in itself, the line comment by its own line break, so none can
    // swallow what follows it. None ends in ";" either, which the search for the cut below relies
    // on.
    const char* fragments[] = {"SELECT", "x", "42", "'a;b'", "'it''s;'", "\"q;\"\"r\"", "[c;d]", "-- e;f\n",
                               "/* g; */", "/* h\n; */", "(", ")", ",", "\n", "  ", "\t"};
    // The seed is fixed and the standard defines this generator's numbers, so a failing script
    // comes up again on the next run.
    std::mt19937 random(87);
    std::vector<std::string> scripts;
    for (int s = 0; s < 200; ++s) {
        std::string script;
        const int statements = 1 + int(random() % 4);
        for (int i = 0; i < statements; ++i) {
            // Every statement opens with a word, so none is empty. As that word is not CREATE,
            // SQLite's special rule for ";" inside trigger bodies does not come into play.
            script += "w" + std::to_string(i);
            const int count = int(random() % 6);
            for (int f = 0; f < count; ++f)
                script += std::string(" ") + fragments[random() % std::size(fragments)];
            // Statements within a script always get their ";", the last one only about half the
            // time, so unfinished ends are tried too.
            if (i + 1 < statements || random() % 2 == 0)
                script += random() % 2 == 0 ? ";" : "; \n ";
        }
        scripts.push_back(script);
    }
    // Scripts contain line breaks, so each goes over with its length in front: "w0;" is sent as
    // "3", a line break and the text. The fragments are plain ASCII, so bytes and Python's
    // characters count the same.
    std::string input;
    for (const std::string& script : scripts)
        input += std::to_string(script.size()) + "\n" + script;
    // For every script: the indexes of the ";" that end a statement.
    const std::string python = R"(
import sqlite3, sys
data = open(sys.argv[1], encoding='utf-8').read()
pos = 0
while pos < len(data):
    nl = data.index('\n', pos)
    size = int(data[pos:nl]); script = data[nl + 1:nl + 1 + size]; pos = nl + 1 + size
    start, ends = 0, []
    for i, ch in enumerate(script):
        if ch == ';' and sqlite3.complete_statement(script[start:i + 1]):
            ends.append(i); start = i + 1
    print(' '.join(map(str, ends)))
)";
    const std::vector<std::string> expected = ospraxtest::RunPython(python, input);
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(expected.size(), scripts.size());
    for (size_t s = 0; s < scripts.size(); ++s) {
        TOSPRAXParams params;
        TScan scan{AnsiToString(scripts[s])};
        std::string ends;
        while (scan.Pos <= int(scan.Text.size())) {
            Next(params, scan, false);
            // Pos counts from 1 and is already one past the text read, so the last character read
            // has index Pos - 2: after "w0;" Pos is 4 and the ";" is at 2.
            int end = scan.Pos - 2;
            while (end >= 0 && (scan.Text[size_t(end)] == u' ' || scan.Text[size_t(end)] == u'\n'))
                --end;
            // A last statement without its ";" stops the search at some other character and adds
            // no cut.
            if (end >= 0 && scan.Text[size_t(end)] == u';')
                ends += (ends.empty() ? "" : " ") + std::to_string(end);
        }
        EXPECT_EQ(ends, expected[s]) << scripts[s];
    }
}

TEST(OSPRAXParams, SharedNamesTypedAccessAndValues)
{
    TOSPRAXParams params;
    TOSPRAXParam& first = params.CreateParam(ftUnknown, u"p");
    TOSPRAXParam& second = params.CreateParam(ftUnknown, u"P");
    // "p" and "P" are one name to the list, so a value set through either reaches both, along with
    // the type taken from it.
    second.SetAsInteger(7);
    EXPECT_EQ(first.AsInteger(), 7);
    EXPECT_EQ(first.DataType(), ftInteger);
    EXPECT_EQ(second.Value().AsInteger(), 7);

    TOSPRAXParam& n = params.CreateParam(ftFloat, u"n");
    EXPECT_TRUE(n.IsNull());
    // A null parameter reads as zero or as empty text instead of throwing.
    EXPECT_EQ(n.AsFloat(), 0);
    EXPECT_EQ(Utf8(n.AsString()), "");
    n.SetValue(Variant(1.5));
    EXPECT_TRUE(n.Bound());
    n.SetDataType(ftInteger); // clears the value
    EXPECT_TRUE(n.IsNull());

    TOSPRAXParam& inferred = params.CreateParam(ftUnknown, u"i");
    inferred.SetValue(Variant(Currency::FromInt(3)));
    // A currency value in a Variant is typed as ftBCD; only SetAsCurrency, as used in the next
    // test, leads to ftCurrency.
    EXPECT_EQ(inferred.DataType(), ftBCD);
    // Index 2 is n, as p and P take 0 and 1.
    params.Param(2).SetAsBoolean(true);
    EXPECT_EQ(Utf8(params.Param(2).AsString()), "True");

    // One value comes back for each name in the list, not for each parameter, although two
    // parameters are called p.
    const std::vector<Variant> values = params.ParamValues(u"p;n");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].AsInteger(), 7);
    EXPECT_THROW(params.ParamByName(u"zz"), Exception);
    try {
        params.ParamByName(u"zz");
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Parameter 'zz' not found");
    }

    // Text goes to the engine in its code page: what the code page cannot hold is refused, never made "?".
    TOSPRAXParam& text = params.CreateParam(ftUnknown, u"t");
    text.SetAsString(u"caf\u00E9 \u20AC");
    // In code page 1252 U+00E9 is the byte E9 and the euro sign U+20AC is 80.
    EXPECT_EQ(text.AsBlob(), "caf\xE9 \x80");
    EXPECT_THROW(text.SetAsString(u"\u65E5\u672C"), Exception);
    try {
        ToEngineText(u"ab\u65E5");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "The character U+65E5 cannot be stored in the code page 1252");
    }
}

TEST(OSPRAXParams, EngineFormRoundTrip)
{
    // The order of creation matters: the definitions below are picked by index, with 7 for d, 13
    // for long, 14 for mid, 15 for blank and 16 for null.
    TOSPRAXParams params;
    params.CreateParam(ftUnknown, u"s").SetAsString(u"hello  ");
    params.CreateParam(ftUnknown, u"i").SetAsInteger(-5);
    params.CreateParam(ftUnknown, u"w").SetAsWord(65000);
    params.CreateParam(ftUnknown, u"b").SetAsBoolean(true);
    params.CreateParam(ftUnknown, u"l").SetAsLargeInt(int64_t(1) << 40);
    params.CreateParam(ftUnknown, u"f").SetAsFloat(2.25);
    params.CreateParam(ftUnknown, u"c").SetAsCurrency(Currency(123456));
    params.CreateParam(ftUnknown, u"d").SetAsBCD(Currency(-98765));
    params.CreateParam(ftUnknown, u"dt").SetAsDateTime(45000.5 + 0.123 / 86400);
    params.CreateParam(ftUnknown, u"da").SetAsDate(45001);
    params.CreateParam(ftUnknown, u"tm").SetAsTime(0.25);
    // The length is passed because the data begins with a zero byte, at which a plain C string
    // would end.
    params.CreateParam(ftUnknown, u"blob").SetAsBlob(std::string("\0\1\2", 3));
    params.CreateParam(ftUnknown, u"memo").SetAsMemo(u"memo text");
    params.CreateParam(ftUnknown, u"long").SetAsString(String(600, u'x'));
    params.CreateParam(ftUnknown, u"mid").SetAsString(String(500, u'y'));
    params.CreateParam(ftUnknown, u"blank").SetAsString(u"   ");
    params.CreateParam(ftInteger, u"null");

    TOSPRAXParamForm form;
    ASSERT_EQ(params.BuildDefinitions(form), 17);
    const TOSPRAXFieldDefinition& longDef = form.Definitions[13];
    // 600 characters are too many for a string field, so the text travels as a memo BLOB and its
    // slot has the fixed BLOB size.
    EXPECT_EQ(longDef.DataType, fdtBlob);
    EXPECT_EQ(longDef.SubType, fstMemo);
    EXPECT_EQ(longDef.DataSize, ExprParamBlobSize);
    EXPECT_EQ(form.Definitions[14].DataType, fdtString);
    // 500 characters still go as a string, whose size is one more than the text.
    EXPECT_EQ(form.Definitions[14].DataSize, 501);
    EXPECT_EQ(form.Definitions[7].DataDecimals, 4);
    EXPECT_EQ(form.Buffer[form.Definitions[15].Offset], 0); // blanks only travel as null
    EXPECT_EQ(form.Buffer[form.Definitions[16].Offset], 0);
    // The three are blob, memo and long, the values that travel as BLOBs.
    EXPECT_EQ(form.BlobCopies.size(), 3u);

    TOSPRAXParams back;
    // back starts empty, so names, types and values all have to come from the definitions and the
    // buffer.
    back.ApplyDefinitions(int(form.Definitions.size()), form.Definitions.data(), true, form.Buffer.data(),
                          form.Buffer.size());
    ASSERT_EQ(back.Count(), 17);
    // Trailing blanks are lost on the way: "hello  " comes back as "hello".
    EXPECT_EQ(Utf8(back.Param(0).AsString()), "hello");
    EXPECT_EQ(back.Param(1).AsInteger(), -5);
    EXPECT_EQ(back.Param(2).AsInteger(), 65000);
    EXPECT_TRUE(back.Param(3).AsBoolean());
    EXPECT_EQ(back.Param(4).AsLargeInt(), int64_t(1) << 40);
    EXPECT_EQ(back.Param(5).AsFloat(), 2.25);
    EXPECT_EQ(back.Param(6).AsCurrency(), Currency(123456));
    EXPECT_EQ(back.Param(6).DataType(), ftCurrency);
    EXPECT_EQ(back.Param(7).AsCurrency(), Currency(-98765));
    // The tolerance of 1e-9 days is under 0.1 milliseconds, so the 123 milliseconds must have
    // survived.
    EXPECT_NEAR(back.Param(8).AsDateTime(), 45000.5 + 0.123 / 86400, 1e-9);
    EXPECT_EQ(back.Param(9).AsDateTime(), 45001);
    EXPECT_EQ(back.Param(10).AsDateTime(), 0.25);
    EXPECT_EQ(back.Param(10).DataType(), ftTime);
    EXPECT_EQ(back.Param(11).AsBlob(), std::string("\0\1\2", 3));
    EXPECT_EQ(Utf8(back.Param(12).AsString()), "memo text");
    EXPECT_EQ(back.Param(12).DataType(), ftMemo);
    EXPECT_EQ(back.Param(13).AsBlob(), std::string(600, 'x'));
    EXPECT_EQ(back.Param(14).AsBlob(), std::string(500, 'y'));
    EXPECT_TRUE(back.Param(15).IsNull());
    EXPECT_TRUE(back.Param(16).IsNull());
    for (int i = 0; i < back.Count(); ++i)
        EXPECT_EQ(Utf8(back.Param(i).Name()), Utf8(params.Param(i).Name()));

    // Typing only: a second definition adds a parameter named from it.
    TOSPRAXParams typed;
    typed.CreateParam(ftUnknown, u"first");
    typed.ApplyDefinitions(2, form.Definitions.data(), false, nullptr, 0);
    ASSERT_EQ(typed.Count(), 2);
    // The parameter already there takes its type from the first definition, that of s, by position
    // and not by name.
    EXPECT_EQ(typed.Param(0).DataType(), ftString);
    EXPECT_EQ(Utf8(typed.Param(1).Name()), "i");

    // A definition whose slot lies outside the buffer is refused.
    EXPECT_THROW(back.ApplyDefinitions(1, &form.Definitions[16], true, form.Buffer.data(), 4), Exception);

    TOSPRAXParams untyped;
    // Without a value or a given type there is nothing to choose an engine type from, and the
    // error names the parameter.
    untyped.CreateParam(ftUnknown, u"u");
    try {
        untyped.BuildDefinitions(form);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No parameter type for parameter 'u'");
    }
}

TEST(OSPRAXParams, LegacyBinaryDataIsCheckedAsItIsRead)
{
    // The layout is a count, then for each parameter the name's length and text, a type byte, the
    // value's length and bytes, and two flag bytes.
    std::string data;
    // Writes the four bytes in the order they have in memory, so the data comes out little-endian
    // on a little-endian machine.
    const auto int32 = [&](int32_t AValue) { data.append(reinterpret_cast<const char*>(&AValue), 4); };
    int32(2);
    int32(3);
    data += "abc";
    // The type byte is the component's TFieldType number, not the engine's type code.
    data += char(ftInteger);
    int32(4);
    int32(99);
    data += char(0);
    data += char(1);
    int32(1);
    data += "m";
    data += char(ftMemo);
    int32(2);
    data += "hi";
    data += char(0);
    data += char(1);
    TBytesStream stream(TBytes(data.begin(), data.end()));
    TOSPRAXParams params;
    params.LoadBinaryData(stream);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params.Param(0).AsInteger(), 99);
    EXPECT_TRUE(params.Param(0).Bound());
    EXPECT_EQ(params.Param(1).AsBlob(), "hi");
    EXPECT_EQ(params.Param(1).DataType(), ftMemo);

    // Every cut of the data fails with an error and reads nothing past the end.
    for (size_t cut = 0; cut < data.size(); ++cut) {
        // The data is 36 bytes long, 4 for the count and 18 and 14 for the two parameters. The
        // cuts run from 0 to 35, so even a missing last flag byte has to throw.
        TBytesStream part(TBytes(data.begin(), data.begin() + long(cut)));
        TOSPRAXParams partial;
        EXPECT_THROW(partial.LoadBinaryData(part), Exception) << cut;
    }
}

TEST(OSPRAXFunctions, RecordsAndTheGuardOfARunningEngine)
{
    TOSPRAXFunctions functions;
    TOSPRAXFunction& f = functions.CreateFunction(ftString, u"Pad");
    f.Params().CreateFunctionParam(ftInteger);
    f.Params().CreateFunctionParam(ftMemo);
    // Longer than a record allows: the name is cut to 128 characters when the records are built,
    // without an error.
    functions.CreateFunction(ftInteger, String(130, u'n'));
    std::vector<TOSPRAXFunctionDefinition> records;
    ASSERT_EQ(functions.BuildDefinitions(records), 2);
    EXPECT_EQ(records[0].FunctionName, "Pad");
    EXPECT_EQ(records[0].ResultType, 1);
    EXPECT_EQ(records[0].ResultSubType, 0);
    EXPECT_EQ(records[0].ParamCount, 2);
    EXPECT_EQ(records[0].ParamDefinitions[0].DataType, 6);
    EXPECT_EQ(records[0].ParamDefinitions[0].SubType, 0);
    EXPECT_EQ(records[0].ParamDefinitions[1].DataType, 3);
    EXPECT_EQ(records[0].ParamDefinitions[1].SubType, 22);
    EXPECT_EQ(records[1].FunctionName.size(), 128u);
    // Names are found in any case, and the object itself is returned: it still has the address it
    // had before another function was added.
    EXPECT_EQ(&functions.FunctionByName(u"PAD"), &f);
    EXPECT_THROW(functions.FunctionByName(u"none"), Exception);

    functions.CreateFunction(ftUnknown, u"Bad");
    try {
        functions.BuildDefinitions(records);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No function result type for function 'Bad'");
    }
    // Giving Bad a result type removes the first reason for refusal, so that the untyped parameter
    // added next is one of its own.
    functions.Items(2).SetResultType(ftFloat);
    functions.Items(2).Params().CreateFunctionParam(ftUnknown);
    EXPECT_THROW(functions.BuildDefinitions(records), Exception);
    for (int i = 0; i < 65; ++i)
        functions.Items(1).Params().CreateFunctionParam(ftInteger);
    EXPECT_THROW(functions.BuildDefinitions(records), Exception);
}

TEST(OSPRAXDefinitions, TypeMappingsBothWays)
{
    struct TCase {
        TFieldType Type;
        uint8_t EngineType;
        uint8_t SubType;
        // Can differ from Type, as several component types share one engine code: ftWideString is
        // stored like ftString and reads back as that, and ftParadoxOle comes back as ftBlob.
        TFieldType ReadBack;
    };
    // An engine type of 0 stands for a component type the engine has no code for, and it reads
    // back as ftUnknown.
    const TCase cases[] = {
        {ftString, 1, 0, ftString},       {ftWideString, 1, 0, ftString},    {ftFixedChar, 1, 31, ftFixedChar},
        {ftGuid, 1, 50, ftGuid},          {ftSmallint, 5, 0, ftSmallint},    {ftInteger, 6, 0, ftInteger},
        {ftAutoInc, 6, 29, ftAutoInc},    {ftWord, 12, 0, ftWord},           {ftBoolean, 4, 0, ftBoolean},
        {ftFloat, 7, 0, ftFloat},         {ftCurrency, 7, 21, ftCurrency},   {ftBCD, 8, 0, ftBCD},
        {ftDate, 2, 0, ftDate},           {ftTime, 10, 0, ftTime},           {ftDateTime, 11, 0, ftDateTime},
        {ftBytes, 9, 0, ftBytes},         {ftVarBytes, 15, 0, ftVarBytes},   {ftBlob, 3, 0, ftBlob},
        {ftParadoxOle, 3, 0, ftBlob},     {ftDBaseOle, 3, 0, ftBlob},        {ftTypedBinary, 3, 0, ftBlob},
        {ftOraBlob, 3, 0, ftBlob},        {ftOraClob, 3, 0, ftBlob},         {ftMemo, 3, 22, ftMemo},
        {ftFmtMemo, 3, 22, ftMemo},       {ftGraphic, 3, 26, ftGraphic},     {ftLargeint, 18, 0, ftLargeint},
        {ftCursor, 17, 0, ftUnknown},     {ftADT, 20, 0, ftADT},             {ftArray, 21, 0, ftArray},
        {ftReference, 22, 0, ftReference}, {ftDataSet, 23, 0, ftDataSet},    {ftVariant, 0, 0, ftUnknown},
        {ftTimeStamp, 0, 0, ftUnknown},
    };
    for (const TCase& c : cases) {
        TOSPRAXFieldDefValues values;
        values.Name = u"f";
        values.DataType = c.Type;
        values.Size = DefaultFieldSize(c.Type);
        if (c.Type == ftArray)
            values.Size = 0;
        const TOSPRAXFieldDefinition record = BuildFieldDefinition(values);
        EXPECT_EQ(record.DataType, c.EngineType) << Utf8(FieldTypeName(c.Type));
        EXPECT_EQ(record.SubType, c.SubType) << Utf8(FieldTypeName(c.Type));
        EXPECT_EQ(ReadFieldDefinition(record).DataType, c.ReadBack) << Utf8(FieldTypeName(c.Type));
    }
    // Engine codes that only come from stored tables.
    const std::pair<std::pair<uint8_t, uint8_t>, TFieldType> reads[] = {
        {{13, 0}, ftInteger}, {{19, 0}, ftLargeint}, {{14, 0}, ftUnknown}, {{16, 0}, ftUnknown},
        {{24, 0}, ftUnknown}, {{3, 23}, ftBlob},      {{3, 24}, ftMemo},    {{3, 27}, ftBlob},
        {{3, 33}, ftMemo},    {{3, 36}, ftBlob},      {{3, 40}, ftBlob}};
    for (const auto& [codes, type] : reads)
        EXPECT_EQ(EngineTypeToFieldType(codes.first, codes.second), type) << int(codes.first) << "/" << int(codes.second);
    // Parameters take engine types the same way; type 0 leaves a parameter's type.
    EXPECT_EQ(EngineTypeToParamType(3, 33, ftUnknown), ftMemo);
    EXPECT_EQ(EngineTypeToParamType(0, 0, ftWord), ftWord);
    // Fields and parameters differ here: code 13 makes a field ftInteger, but a parameter keeps
    // the type passed as the third argument.
    EXPECT_EQ(EngineTypeToParamType(13, 0, ftWord), ftWord);
    EXPECT_EQ(EngineTypeToParamType(20, 0, ftWord), ftWord);

    TOSPRAXFieldDefValues values;
    values.Name = String(70, u'N');
    values.DataType = ftString;
    values.Size = 30;
    values.Description = String(150, u'd');
    values.Required = true;
    const TOSPRAXFieldDefinition record = BuildFieldDefinition(values);
    // Long names and descriptions are cut without an error, from 70 to 60 and from 150 to 100
    // characters.
    EXPECT_EQ(record.FieldName.size(), 60u);
    EXPECT_EQ(record.Description.size(), 100u);
    EXPECT_EQ(record.Length, 30);
    const TOSPRAXFieldDefValues read = ReadFieldDefinition(record);
    EXPECT_EQ(read.Size, 30);
    EXPECT_TRUE(read.Required);
}

TEST(OSPRAXDefinitions, SizesLimitsAndIndexes)
{
    TOSPRAXFieldDefs fields;
    TOSPRAXFieldDef& name = fields.AddFieldDef();
    name.SetDataType(ftString);
    // Choosing the type also sets a default size, which for strings is 20.
    EXPECT_EQ(name.Size(), 20);
    EXPECT_THROW(name.SetSize(600), Exception);
    EXPECT_EQ(name.Size(), 20); // a refused size is not stored
    // An integer's size follows from its type, so a given size is refused, and the count below
    // shows that the failed Add left no field behind. Size 0 is accepted.
    EXPECT_THROW(fields.Add({.Name = u"n", .DataType = ftInteger, .Size = 4}), Exception);
    EXPECT_EQ(fields.Count(), 1);
    fields.Add({.Name = u"n", .DataType = ftInteger, .Size = 0});
    EXPECT_THROW(fields.Add({.Name = u"", .DataType = ftInteger}), Exception);
    // Fields made by AddFieldDef start without a name, unlike those passed to Add, and count
    // towards the limit all the same.
    while (fields.Count() < 1024)
        fields.AddFieldDef();
    try {
        fields.AddFieldDef();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "A table cannot have more than 1024 fields");
    }

    TOSPRAXFieldDefs table;
    table.Add({.FieldNo = 1, .Name = u"ID", .DataType = ftInteger});
    table.Add({.FieldNo = 2, .Name = u"Name", .DataType = ftString, .Size = 30});
    table.Add({.FieldNo = 3, .Name = u"City", .DataType = ftString, .Size = 30});
    TOSPRAXIndexDefs indexes;
    TOSPRAXIndexDef& byNameCity = indexes.Add({.Name = u"ByNameCity", .Fields = u"Name;City"});
    // A near match on purpose: a search for Name must compare whole field names and not stop at
    // text that merely starts alike.
    indexes.Add({.Name = u"ByNames", .Fields = u"Names"});
    EXPECT_THROW(indexes.Add({.Name = u"bynamecity", .Fields = u"ID"}), Exception);
    // An index serves when the wanted field leads its key, so Name is found in "Name;City",
    // whatever its case.
    EXPECT_EQ(indexes.GetIndexForFields(u"name", false), &byNameCity);
    // The second argument narrows the search: with true no index is found, although the fields fit
    // as before.
    EXPECT_EQ(indexes.GetIndexForFields(u"Name", true), nullptr);
    // "Nam" begins both Name and Names but is no field of an index. Where GetIndexForFields
    // returns null, FindIndexForFields throws.
    EXPECT_THROW(indexes.FindIndexForFields(u"Nam"), Exception);
    TOSPRAXIndexDef& desc = indexes.Add({.Name = u"Desc", .Fields = u"City;ID"});
    desc.SetOptions(TIndexOptions{ixDescending});
    // ixDescending without a list of descending fields applies to the whole key.
    EXPECT_EQ(Utf8(desc.DescFields()), "City;ID");
    while (indexes.Count() < TOSPRAXIndexDefs::MaxIndexDefs)
        indexes.AddIndexDef();
    EXPECT_THROW(indexes.AddIndexDef(), Exception);

    TOSPRAXIndexDefinition record =
        BuildIndexDefinition({.Name = u"ix", .Fields = u"recordid;City", .DescFields = u"City",
                              .Options = TIndexOptions{ixUnique}},
                             table);
    EXPECT_EQ(record.KeyFieldCount, 2);
    // The record ID is not among the table's fields, so it gets a reserved number, while City is
    // stored as its FieldNo 3.
    EXPECT_EQ(record.KeyFields[0], RecordIDFieldNum);
    EXPECT_EQ(record.KeyFields[1], 3);
    // Only City is listed in DescFields, so the flag is set for the second key field alone.
    EXPECT_FALSE(record.KeyDescendingFields[0]);
    EXPECT_TRUE(record.KeyDescendingFields[1]);
    EXPECT_TRUE(record.KeyUnique);
    const TOSPRAXIndexDefValues read = ReadIndexDefinition(record, 0, table);
    // The name comes back in its standard spelling, not as the "recordid" it was given as.
    EXPECT_EQ(Utf8(read.Fields), "RecordID;City");
    EXPECT_EQ(Utf8(read.DescFields), "City");
    // Only ixUnique was set; the index counts as primary because it is read at position 0.
    EXPECT_TRUE(read.Options.Contains(ixPrimary));
    EXPECT_TRUE(read.Options.Contains(ixUnique));
    EXPECT_THROW(BuildIndexDefinition({.Name = u"bad", .Fields = u"Nope"}, table), Exception);
}
