// ISAM expression evaluator: the predicates and functions over one record with their NULL and empty-text rules,
// CAST and EXTRACT, custom functions through the engine's registry and hook, the full-text and sub-select stand-ins,
// the value-size limit and the depth limit.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/osprax/ospraxevaltesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// The record every case reads. Its table is a cursor too: a word search finds words of the search text in the value.
class TCustomerRow : public TTestRow, public TOSPRAXExprCursorHooks {
public:
    // Each field is declared before it is set. The values are chosen so that the expected texts in
    // the cases can be worked out by hand, so changing one here changes the results of many cases
    // below.
    TCustomerRow()
    {
        Declare("Name", fdtString, 21);
        SetText("Name", "Smith");
        Declare("Qty", fdtInteger, 4);
        Set<int32_t>("Qty", 7);
        Declare("Price", fdtBCD, BCDSize, 0, 2);
        // The fixed value carries four implied decimals: 125000 stands for 12.5, which the cases
        // expect as "12.50" because the field is declared with two decimals.
        SetFixed("Price", 125000);
        Declare("Ratio", fdtFloat, 8);
        Set<double>("Ratio", 0.25);
        Declare("Born", fdtDate, 4);
        // A date field holds a whole day number in four bytes, so `Born + 1` in the cases is
        // simply the next day.
        Set<int32_t>("Born", Day("1990-05-17"));
        Declare("Stamp", fdtTimestamp, 8);
        // A timestamp is a count of milliseconds held in a double: the day number times 86400000,
        // plus the time of day. 36930250 ms is 10:15:30.250, which is where the MSECOND case gets
        // its 250.
        Set<double>("Stamp", Day("2024-03-03") * 86400000.0 + 36930250);
        Declare("Active", fdtBoolean, 2);
        Set<uint16_t>("Active", 1);
        Declare("Notes", fdtBlob, 512, fstMemo);
        SetText("Notes", "quick brown fox");
        Declare("Code", fdtWord, 2);
        // This is the largest 16-bit value, so `Code + 1` must give 65536. Arithmetic kept in 16
        // bits would wrap to 0.
        Set<uint16_t>("Code", 65535);
        Declare("Nickname", fdtString, 21);
        // Text is stored before the field becomes NULL, and none of it may show afterwards:
        // `LENGTH(Nickname)` must be 0 and `Nickname || 'x'` must be just "x".
        SetText("Nickname", "stale text");
        SetNull("Nickname");
        Declare("Nothing", fdtInteger, 4);
        // 99 is set first so that a read ignoring the NULL state could be noticed: `IF(Nothing > 5
        // ...)` expects 'few', whereas 99 would pick 'many'.
        Set<int32_t>("Nothing", 99);
        SetNull("Nothing");
    }

    // Converts a date text to the day number that date fields hold and drops the time part. It is
    // static and public because the custom function results below need day numbers without having
    // a row.
    static int32_t Day(const char* AText)
    {
        int32_t day = 0;
        int32_t ms = 0;
        DateTimeToDayAndTime(AnsiStrToDate(AText), day, ms);
        return day;
    }

    std::string ExprTableName() const override { return "Customer"; }
    bool TextSearch(uint16_t, const std::string&, int32_t AValueWordBufferSize, const char* AValueWordBuffer,
                    int32_t ASearchWordBufferSize, const char* ASearchWordBuffer) override
    {
        // Found means at least one occurrence. The field number and the name can be passed as 0
        // and "" because TextOccurs ignores both.
        return TextOccurs(0, "", AValueWordBufferSize, AValueWordBuffer, ASearchWordBufferSize, ASearchWordBuffer) >
               0;
    }
    int32_t TextOccurs(uint16_t, const std::string&, int32_t AValueWordBufferSize, const char* AValueWordBuffer,
                       int32_t ASearchWordBufferSize, const char* ASearchWordBuffer) override
    {
        // The value may end before its buffer does, so it is cut at the first terminator and never
        // read past the given size. The search word is taken at its full given size, so that size
        // must count the word's characters alone; a terminator counted in it would make every
        // comparison fail.
        std::istringstream value(std::string(AValueWordBuffer, strnlen(AValueWordBuffer, AValueWordBufferSize)));
        const std::string search(ASearchWordBuffer, static_cast<size_t>(ASearchWordBufferSize));
        int32_t count = 0;
        // Words are split at white space and compared whole and case-sensitively: "fox" counts
        // once in "quick brown fox", while "fo" or "Fox" would count zero.
        for (std::string word; value >> word;)
            count += word == search ? 1 : 0;
        return count;
    }
    int32_t GetRecordCount() override { return 1; }
    // The LASTAUTOINC test adds 1 to this value and expects 42.
    int32_t GetLastAutoIncID() override { return 41; }
};

} // namespace

// Runs a table of expression texts against one unchanging row and compares the rendered results.
// Predicates here have just two outcomes, even with NULL: `'a' LIKE NULL` is FALSE, its NOT form
// is TRUE, and `Nothing = NULL` is TRUE. An expected "NULL" is how a NULL result is rendered.
TEST(OSPRAXExprEvaluator, PredicatesAndFunctions)
{
    const TCustomerRow row;
    // Results are compared as text, so the scale counts as well as the value: `Price * 2` must be
    // "25.00", not "25". Some rules are easy to miss: days of the week run from Monday as 1, so
    // Sunday 2024-03-03 gives 7, and 2024-12-30 falls in week 1 because that week belongs to the
    // next year.
    const struct {
        const char* Text;
        const char* Expected;
    } cases[] = {
        // Predicates and NULL.
        {"'a' LIKE NULL", "FALSE"},
        {"'a' NOT LIKE NULL", "TRUE"},
        {"Name LIKE 'S_i%'", "TRUE"},
        {"Name LIKE 's%'", "FALSE"},
        {"'50%' LIKE '50!%' ESCAPE '!'", "TRUE"},
        {"NULL IN (1, NULL)", "TRUE"},
        {"2 IN (1, NULL)", "FALSE"},
        {"NULL NOT IN (1)", "TRUE"},
        {"Qty IN (3, 7)", "TRUE"},
        {"5 BETWEEN NULL AND 10", "FALSE"},
        {"5 NOT BETWEEN NULL AND 10", "TRUE"},
        {"Qty BETWEEN 7 AND 7", "TRUE"},
        {"Nothing = NULL", "TRUE"},
        {"Nothing IS NULL AND Qty IS NOT NULL", "TRUE"},
        {"Active AND NOT (Qty > 10)", "TRUE"},
        {"Nothing > 1 OR Qty < 8", "TRUE"},
        // Text functions; an empty result is NULL; a NULL text reads as "".
        {"SUBSTRING('abcdef' FROM 0 FOR 3)", "abc"},
        {"SUBSTRING('abc' FROM 5)", "NULL"},
        {"SUBSTRING(Name FROM 2 FOR 3)", "mit"},
        {"SUBSTRING(Nickname FROM 1 FOR 3)", "NULL"},
        {"LEFT('abc', 5)", "abc"},
        {"RIGHT('abc', 5)", "NULL"},
        {"RIGHT(Name, 2)", "th"},
        {"LEFT(Name, -1)", "NULL"},
        {"REPEAT('ab', 0)", "NULL"},
        {"REPEAT('ab', 3)", "ababab"},
        {"LENGTH(NULL)", "0"},
        {"LENGTH(Nickname)", "0"},
        {"LENGTH(Notes)", "15"},
        {"POSITION('b' IN NULL)", "0"},
        {"POSITION('i' IN Name)", "3"},
        {"OCCURS('o' IN Notes)", "2"},
        {"TRIM(BOTH '*' FROM '**a**')", "a"},
        {"TRIM(LEADING '*' FROM '**a**')", "a**"},
        {"RTRIM('  a  ')", "  a"},
        {"TRIM(BOTH '*' FROM '***')", "NULL"},
        {"UPPER(Name) || LOWER('XY')", "SMITHxy"},
        {"Nickname || 'x'", "x"},
        {"CONCAT(Name WITH '!')", "Smith!"},
        {"REPLACE('o' WITH '0' IN Notes)", "quick br0wn f0x"},
        {"REPLACE('x' WITH '' IN 'xx')", "NULL"},
        // Conditional functions and CASE.
        {"IF(Qty > 5 THEN 'many' ELSE 'few')", "many"},
        {"IF(Nothing > 5 THEN 'many' ELSE 'few')", "few"},
        {"IFNULL(Nothing THEN 1 ELSE 2)", "1"},
        {"COALESCE(Nickname, Name)", "Smith"},
        {"COALESCE(Nothing, Nothing)", "NULL"},
        {"COALESCE(Nothing, Qty)", "7"},
        {"NULLIF(Qty, 7)", "NULL"},
        {"NULLIF(Qty, 8)", "7"},
        {"CASE WHEN Qty > 10 THEN 'big' WHEN Qty > 5 THEN 'mid' ELSE 'small' END", "mid"},
        {"CASE Qty WHEN 1 THEN 'one' WHEN 7 THEN 'seven' END", "seven"},
        {"CASE WHEN Qty > 10 THEN 'big' END", "NULL"},
        // Numbers.
        {"ABS(-Qty)", "7"},
        {"ABS(-Price)", "12.50"},
        {"ROUND(2.345, 2)", "2.35"},
        {"ROUND(Price, 0)", "13.00"},
        {"TRUNCATE(-2.345, 1)", "-2.3"},
        {"MOD(Qty, 4)", "3"},
        {"Qty MOD 0", "NULL"},
        {"Qty / 2", "3.5"},
        {"Price * 2", "25.00"},
        {"Price + Ratio", "12.75"},
        {"POWER(2, 10)", "1024"},
        {"ATAN2(1, 1) * 4", "3.14159265358979"},
        {"SIGN(-Ratio)", "-1"},
        {"CEILING(2.1)", "3"},
        {"FLOOR(-2.1)", "-3"},
        {"CEILING(1e10 + 0.5)", "10000000001"},
        {"LOG(0)", "NULL"},
        {"ACOS(2)", "NULL"},
        {"SQRT(16)", "4"},
        {"DEGREES(PI())", "180"},
        {"RAND(1)", "0"},
        {"HOURSFROMMSECS(7200000)", "2"},
        {"Code + 1", "65536"},
        // Dates and times.
        {"EXTRACT(YEAR FROM Born)", "1990"},
        {"EXTRACT(HOUR FROM Born)", "0"},
        {"EXTRACT(DAYOFWEEK FROM '2024-03-03')", "7"},
        {"EXTRACT(DAYOFYEAR FROM '2024-03-03')", "63"},
        {"EXTRACT(WEEK FROM '2024-12-30')", "1"},
        {"EXTRACT(MSECOND FROM Stamp)", "250"},
        {"EXTRACT(MINUTE FROM '10:15:30')", "15"},
        {"Born + 1", "1990-05-18"},
        {"Stamp - Born > 0", "TRUE"},
        {"Born = '1990-05-17'", "TRUE"},
        // CAST.
        {"CAST('abc' AS INTEGER)", "NULL"},
        {"CAST('12' AS INTEGER) + 1", "13"},
        {"CAST(Stamp AS DATE)", "2024-03-03"},
        {"CAST(Qty AS VARCHAR(10)) || '!'", "7!"},
        {"CAST(Name AS CHAR(3))", "Smi"},
        {"CAST(Qty AS BOOLEAN)", "TRUE"},
        {"CAST(Notes AS VARCHAR(5))", "quick"},
        {"CAST(Name AS MEMO)", "Smith"},
        {"CAST(Ratio AS DECIMAL(10,2))", "0.25"},
        {"CAST(NULL AS INTEGER)", "NULL"},
        // The cursor's full-text search and its table's last auto-increment value.
        {"TEXTSEARCH('brown' IN Notes)", "TRUE"},
        {"TEXTSEARCH('red' IN Notes)", "FALSE"},
        {"TEXTOCCURS('fox' IN Notes)", "1"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed text names the expression
    // that failed.
    for (const auto& c : cases)
        EXPECT_EQ(EvaluateText(c.Text, row), c.Expected) << c.Text;
}

// Values that change from run to run cannot be compared with fixed texts, so they are checked
// through a property that must hold, such as a length or a range. The second half covers errors
// that must reach the caller instead of turning into NULL.
TEST(OSPRAXExprEvaluator, CurrentValuesAndErrors)
{
    const TCustomerRow row;
    EXPECT_EQ(EvaluateText("CURRENT_DATE = CAST(CURRENT_TIMESTAMP AS DATE)", row), "TRUE");
    // 38 characters are 32 hexadecimal digits, four hyphens and two enclosing braces.
    EXPECT_EQ(EvaluateText("LENGTH(CURRENT_GUID)", row), "38");
    EXPECT_EQ(EvaluateText("RAND() < 1 AND RAND() >= 0", row), "TRUE");
    // SQRT of a negative number raises the floating-point error; the other numeric errors propagate too.
    TOSPRAXExprTree tree = ParseVerified("SQRT(-1)", &row);
    // The math error is caught by its own type, and ADD_FAILURE reports the case where nothing is
    // thrown. This differs from `LOG(0)` and `ACOS(2)`, which give NULL in the cases above.
    try {
        EvaluateExpression(tree.get(), nullptr, 0, row.Handler());
        ADD_FAILURE() << "SQRT(-1) evaluated";
    } catch (const EOSPRAXMathError& e) {
        EXPECT_STREQ(e.what(), "Invalid floating point operation");
    }
    // A column without a handler.
    TOSPRAXExprTree column = ParseVerified("Qty + 1", &row);
    // The tree was verified against the row, so the column is known. It is the null handler at
    // evaluation time that leaves no way to load its value.
    const TParseFailure failure = CatchEngineError([&] { EvaluateExpression(column.get(), nullptr, 0, nullptr); });
    EXPECT_EQ(failure.Code, OSPRAX_SQLPARSE);
    EXPECT_EQ(failure.Text,
              "OSPRAX Engine Error # 11949 SQL parsing error - Internal error: Column \"Qty\" specified illegally at line "
              "0, column 0");
}

// Malformed trees (from a peer) fail with an engine error instead of crashing, and the depth limit holds.
TEST(OSPRAXExprEvaluator, MalformedAndDeepTrees)
{
    const TCustomerRow row;
    TOSPRAXExprTree tree = ParseVerified("Qty + 1", &row);
    // The right operand is unhooked from a verified tree, leaving a binary operator with one side.
    // It moves to a tree of its own so that it is still deleted, and the link is cleared first so
    // that two owners never hold it.
    TOSPRAXExprToken* right = tree->RightExpToken;
    tree->RightExpToken = nullptr;
    TOSPRAXExprTree owned(right);
    EXPECT_EQ(CatchEngineError([&] { EvaluateExpression(tree.get(), nullptr, 0, row.Handler()); }).Code,
              OSPRAX_SQLEXEC);
    TOSPRAXExprTree function = ParseVerified("UPPER(Name)", &row);
    // The argument pointer must be saved before the list is cleared, or the token could no longer
    // be reached to hand it to its new owner.
    TOSPRAXExprToken* argument = function->ArgumentExpTokens[0];
    function->ArgumentExpTokens.clear();
    TOSPRAXExprTree ownedArgument(argument);
    EXPECT_EQ(CatchEngineError([&] { EvaluateExpression(function.get(), nullptr, 0, row.Handler()); }).Code,
              OSPRAX_SQLEXEC);

    // A chain as deep as the grammar allows evaluates; one deeper than that is refused by every walk.
    std::string text = "Qty";
    // The column is the first level and each `+ 1` nests the chain one level deeper, so the loop
    // starts at 1 and adds MaxExpressionDepth - 1 terms. With Qty at 7 the sum is 7 +
    // MaxExpressionDepth - 1.
    for (int i = 1; i < MaxExpressionDepth; ++i)
        text += " + 1";
    EXPECT_EQ(EvaluateText(text, row), std::to_string(7 + MaxExpressionDepth - 1));
    EXPECT_EQ(EvaluateText(text, row, true), std::to_string(7 + MaxExpressionDepth - 1));
    TOSPRAXExprTree deep = ParseVerified(text, &row);
    // The extra level is added by hand as a unary minus above the verified chain, so the parser
    // plays no part in refusing it and each walk has to find the depth by itself.
    TOSPRAXExprToken* top = new TOSPRAXExprToken();
    top->TokenType = etUNARY;
    top->TokenOperator = eoMINUS;
    top->TokenLiteral = "-";
    // release() hands the whole chain to the new top token, so `deeper` becomes the only owner and
    // must be the one that deletes it.
    top->LeftExpToken = deep.release();
    TOSPRAXExprTree deeper(top);
    const TParseFailure tooDeep =
        CatchEngineError([&] { EvaluateExpression(deeper.get(), nullptr, 0, row.Handler()); });
    EXPECT_EQ(tooDeep.Code, OSPRAX_SQLEXEC);
    EXPECT_EQ(tooDeep.Message, "Expression nested too deeply");
    // The result is wrapped in a tree so that it would be deleted if the reduction returned one
    // instead of throwing.
    EXPECT_EQ(CatchEngineError([&] { TOSPRAXExprTree(ReduceExpression(deeper.get(), 0, false, row.Handler(), true)); })
                  .Message,
              "Expression nested too deeply");
    // The verifier walks the same tree but words its error differently, adding "in SQL statement",
    // so its message is compared separately.
    const TParseFailure verify = CatchEngineError([&] {
        TOSPRAXExprVerifier verifier(nullptr);
        PrepareVerifier(verifier, &row, true);
        verifier.VerifyExpression(deeper.get(), false, true, true);
    });
    EXPECT_EQ(verify.Message, "Expression nested too deeply in SQL statement");
}

namespace {

// A sub-select whose result holds the listed values: its filter keeps those equal to the predicate's left value.
class TSubSelect : public TOSPRAXBaseObject, public TOSPRAXExprQueryHooks, public TOSPRAXExprCursorHooks {
public:
    explicit TSubSelect(std::vector<int32_t> AValues) : FValues(std::move(AValues)) {}
    // Counts the filter builds, which lets the test check that each evaluation builds the filter
    // once.
    int32_t Builds = 0;

    // Takes the predicate's left value from the first argument, so that argument must already be
    // evaluated when this is called. The value is read as a four-byte integer, which suits Qty; a
    // left operand of another type would need a different read.
    void BuildSubSelectFilter(TOSPRAXExprToken* ANextToken) override
    {
        ++Builds;
        FLeft = *reinterpret_cast<const int32_t*>(ANextToken->ArgumentExpTokens[0]->Value());
    }
    // The object acts as its own result cursor, so the record count asked for after a build
    // reflects the left value just stored.
    TOSPRAXExprCursorHooks* ExprResultCursor() override { return this; }
    TOSPRAXBaseObject* AddExtraTable(const std::string&) override { return nullptr; }
    std::string ExprTableName() const override { return "result"; }
    bool TextSearch(uint16_t, const std::string&, int32_t, const char*, int32_t, const char*) override { return false; }
    int32_t TextOccurs(uint16_t, const std::string&, int32_t, const char*, int32_t, const char*) override { return 0; }
    // Stands in for a filtered result by counting the values equal to the left one: with 3, 7, 7
    // and a left value of 7 it returns 2.
    int32_t GetRecordCount() override { return static_cast<int32_t>(std::count(FValues.begin(), FValues.end(), FLeft)); }
    int32_t GetLastAutoIncID() override { return 0; }

private:
    std::vector<int32_t> FValues;
    int32_t FLeft = 0;
};

// A source table that opens the row's table for LASTAUTOINC.
class TSourceTable : public TOSPRAXBaseObject, public TOSPRAXExprSourceTableHooks {
public:
    // The cursor is borrowed, not owned, so the row has to outlive this table.
    explicit TSourceTable(TCustomerRow* ACursor) : FCursor(ACursor) {}
    std::string ExprTableName() const override { return "Customer"; }
    TOSPRAXExprCursorHooks* ExprCursor() override { return FCursor; }

private:
    TCustomerRow* FCursor;
};

} // namespace

TEST(OSPRAXExprEvaluator, SubSelectsAndExtraTables)
{
    // The row is not const here, unlike in the earlier tests, because the source table keeps a
    // non-const pointer to it.
    TCustomerRow row;
    TSubSelect subSelect({3, 7, 7});
    // Both operators run over the same data and must give opposite answers. The 7 is listed twice,
    // so a match does not depend on there being exactly one record.
    for (const auto& [op, expected] : {std::pair{eoSUBIN, "TRUE"}, std::pair{eoNOTSUBIN, "FALSE"}}) {
        // The predicate is put together by hand and never passes through the verifier, so its
        // result type and its two-byte Boolean size must be set here before it is evaluated.
        TOSPRAXExprTree tree(new TOSPRAXExprToken());
        tree->TokenType = etEXTBINARY;
        tree->TokenOperator = op;
        tree->DataType = fdtBoolean;
        tree->SetDataSize(2);
        TOSPRAXExprTree column = Parse("Qty");
        // Binds the column to the row's field; without the verifier nothing else in this test does
        // so.
        row.Resolve(column.get());
        auto* placeholder = new TOSPRAXExprToken();
        placeholder->TokenType = etFIELD;
        // The second argument holds no value. It only points to the sub-select, which lives on the
        // stack and outlasts the tree built in each pass.
        placeholder->SourceObject = &subSelect;
        tree->AddArgumentExpToken(column.release());
        tree->AddArgumentExpToken(placeholder);
        // The row can load only its own columns, so the handler skips the placeholder, whose
        // source object is the sub-select.
        EvaluateExpression(tree.get(), nullptr, 0, [&](const uint8_t*, TOSPRAXExprToken* AToken) {
            if (AToken != placeholder)
                row.Load(AToken);
        });
        EXPECT_EQ(Render(tree.get()), expected);
    }
    // Two evaluations, one per operator, make two builds.
    EXPECT_EQ(subSelect.Builds, 2);

    // LASTAUTOINC reads through its source table; the verifier opens one through a query manager.
    class TQuery : public TOSPRAXBaseObject, public TOSPRAXExprQueryHooks {
    public:
        explicit TQuery(TCustomerRow* ARow) : FTable(ARow) {}
        std::string Opened;
        void BuildSubSelectFilter(TOSPRAXExprToken*) override {}
        TOSPRAXExprCursorHooks* ExprResultCursor() override { return nullptr; }
        TOSPRAXBaseObject* AddExtraTable(const std::string& ATableName) override
        {
            // Keeps the name as the verifier passed it, so the test can see that the table was
            // asked for as written in the expression, in lower case.
            Opened = ATableName;
            return &FTable;
        }

    private:
        // The table is a member and AddExtraTable returns its address, so the query must stay
        // alive until the expression has been evaluated.
        TSourceTable FTable;
    } query(&row);
    TOSPRAXExprTree last = Parse("LASTAUTOINC('customer') + 1", StatementOptions, true);
    TOSPRAXExprVerifier verifier(nullptr);
    PrepareVerifier(verifier, &row, true);
    // The hook must be in place before VerifyExpression runs, because the extra table is opened
    // during verification and only read during evaluation.
    verifier.OnVerifyFieldObject = &query;
    verifier.VerifyExpression(last.get(), false, true, true);
    EXPECT_EQ(query.Opened, "customer");
    EvaluateExpression(last.get(), nullptr, 0, row.Handler());
    // The value travels from the source table to its cursor, the row, whose last auto-increment
    // value is 41; adding 1 gives 42.
    EXPECT_EQ(Render(last.get()), "42");
}

// Checks the limit from both sides. Growth is tried through a computed repeat count, a constant
// one and a chain of concatenations, since each can pass the limit in its own way.
TEST(OSPRAXExprEvaluator, ValueSizeLimit)
{
    TTestEngine engine;
    engine.Manager()->SetMaxExprValueSize(100);
    TCustomerRow row;
    // The sizes are 5 * 21 = 105, 2 * 50 = 100 and 7 * 15 = 105 characters. The middle one shows
    // that a text of exactly 100 characters is already too long for a limit of 100 bytes, as would
    // follow if its terminator is counted.
    for (const char* text : {"REPEAT(Name, Qty * 3)", "REPEAT('ab', 50)", "Notes || Notes || Notes || Notes || "
                                                                         "Notes || Notes || Notes"}) {
        const TParseFailure failure = CatchEngineError([&] { EvaluateText(text, row); });
        EXPECT_TRUE(failure.Failed) << text;
        EXPECT_NE(failure.Message.find("maximum value size of 100 bytes"), std::string::npos) << failure.Message;
    }
    // Fourteen copies of a five-letter name make 70 characters, which fit, so the same REPEAT that
    // failed with 21 copies must succeed here.
    std::string fourteen;
    for (int i = 0; i < 14; ++i)
        fourteen += "Smith";
    EXPECT_EQ(EvaluateText("REPEAT(Name, Qty * 2)", row), fourteen);
}

namespace {

struct TRecordedCall {
    std::string Name;
    std::vector<std::string> Parameters; // name, type, size, offset, flag, value
};

} // namespace

TEST(OSPRAXExprEvaluator, CustomFunctionsThroughTheRegistry)
{
    TTestEngine engine;
    // The function is registered in mixed case, called in lower case below, and reaches the hook
    // as "DESCRIBE", so the hook has to compare upper-case names.
    engine.RegisterFunction("Describe", fdtString, 0, {fdtString, fdtInteger, fdtString, fdtString});
    engine.RegisterFunction("Twice", fdtInteger, 0, {fdtInteger});
    engine.RegisterFunction("Fails", fdtInteger, 0, {});
    engine.RegisterFunction("Nothing", fdtFloat, 0, {});
    // Declared outside the hook, which captures it by reference, so it holds the latest call once
    // the evaluation has returned.
    TRecordedCall call;
    engine.Manager()->SetOnCustomFunction(
        [&](const std::string& AName, uint16_t ACount, const TOSPRAXFieldDefinition* const* ADefinitions,
            const uint8_t* ARecord, uint8_t AResultType, uint8_t, int32_t& AResultSize,
            std::optional<std::vector<uint8_t>>& AResult) {
            call.Name = AName;
            // The record is reused for every call, so the parameters of the previous one must go
            // first.
            call.Parameters.clear();
            for (uint16_t i = 0; i < ACount; ++i) {
                const TOSPRAXFieldDefinition& p = *ADefinitions[i];
                // In the parameter record each value takes one flag byte at its offset, followed
                // by its data. That is why the value is read at Offset + 1, and why a string of 21
                // bytes at offset 0 puts the next parameter at 22.
                call.Parameters.push_back(p.FieldName + " " + std::to_string(p.DataType) + " " +
                                          std::to_string(p.DataSize) + " @" + std::to_string(p.Offset) + " " +
                                          std::to_string(ARecord[p.Offset]) + " " +
                                          RenderValue(p.DataType, ARecord + p.Offset + 1, p.DataSize));
            }
            // The definition array ends with a null pointer just after the last parameter.
            EXPECT_EQ(ADefinitions[ACount], nullptr);
            // An exception thrown by the hook does not reach the caller of the evaluation;
            // `Fails()` is expected to be NULL.
            if (AName == "FAILS")
                throw Exception(String(u"the function failed"));
            // Returning without setting the result leaves the optional empty, which also makes the
            // function NULL.
            if (AName == "NOTHING")
                return;
            if (AName == "TWICE") {
                int32_t value = 0;
                // Copied byte by byte because the value follows a flag byte and so need not be
                // aligned for an integer; here it starts at offset 1.
                std::memcpy(&value, ARecord + ADefinitions[0]->Offset + 1, 4);
                value *= 2;
                AResult = std::vector<uint8_t>(4);
                std::memcpy(AResult->data(), &value, 4);
                AResultSize = 4;
                return;
            }
            const std::string text = "described";
            // The terminator is part of a string result, so both the copied range and the reported
            // size include one byte more than the text.
            AResult = std::vector<uint8_t>(text.c_str(), text.c_str() + text.size() + 1);
            AResultSize = static_cast<int32_t>(text.size() + 1);
            EXPECT_EQ(AResultType, fdtString);
        });
    TCustomerRow row;
    EXPECT_EQ(EvaluateText("describe(Customer.Name, 5, Customer.Nickname, '   ')", row), "described");
    EXPECT_EQ(call.Name, "DESCRIBE");
    // A column parameter is named after its table, column and position, and any other after its
    // position alone, counting from 1. The offsets follow from flag plus size: 0 + 22, 22 + 5, 27
    // + 22. The flag is 0 for the NULL Nickname and also for the literal made only of blanks,
    // whose size of 4 is three blanks and a terminator.
    const std::vector<std::string> expected = {
        "Customer_Name_1 1 21 @0 1 Smith", "Param_2 6 4 @22 1 5", "Customer_Nickname_3 1 21 @27 0 ",
        "Param_4 1 4 @49 0 "};
    EXPECT_EQ(call.Parameters, expected);
    // 7 doubled plus 1 is 15, so the hook's integer result takes part in further arithmetic.
    EXPECT_EQ(EvaluateText("Twice(Qty) + 1", row), "15");
    EXPECT_EQ(EvaluateText("Fails()", row), "NULL");
    EXPECT_EQ(EvaluateText("Nothing()", row), "NULL");
}

// A custom function's result of every type comes back as the hook wrote it; a result beyond the maximum value size
// fails with an engine error.
TEST(OSPRAXExprEvaluator, CustomFunctionResultsOfEveryType)
{
    // Copies a value's bytes as they lie in memory, so that time and timestamp results can be
    // written as numbers: 37800000 ms is 10:30.
    const auto BytesOf = []<class T>(T AValue) {
        std::vector<uint8_t> bytes(sizeof(T));
        std::memcpy(bytes.data(), &AValue, sizeof(T));
        return bytes;
    };
    TTestEngine engine;
    // The amount again has four implied decimals, so 123400 is 12.34, and the 2 matches the two
    // decimals expected in the text.
    const TBcd bcd = [] {
        TBcd value;
        CurrToBCDValue(2, value, 123400);
        return value;
    }();
    // One entry drives registration, the hook's answer and the check, so a further type needs only
    // a new line here.
    const struct {
        const char* Name;
        uint8_t Type;
        uint8_t SubType;
        std::vector<uint8_t> Bytes;
        const char* Expected;
    } results[] = {
        {"RString", fdtString, 0, {'a', 'b', 'c', 0}, "abc"},
        {"RDate", fdtDate, 0, {0x82, 0x46, 0x0B, 0x00}, "2024-03-01"},
        {"RMemo", fdtBlob, fstMemo, {'m', 'e', 'm', 'o', 0}, "memo"},
        {"RBoolean", fdtBoolean, 0, {1, 0}, "TRUE"},
        {"RSmallInt", fdtSmallInt, 0, {0xFB, 0xFF}, "-5"},
        {"RInteger", fdtInteger, 0, {0x70, 0x11, 0x01, 0x00}, "70000"},
        {"RFloat", fdtFloat, 0, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, "2.5"},
        {"RBCD", fdtBCD, 0, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&bcd),
                                                 reinterpret_cast<const uint8_t*>(&bcd) + sizeof(bcd)),
         "12.34"},
        {"RBytes", fdtBytes, 0, {1, 2, 0xAB}, "0102AB"},
        {"RTime", fdtTime, 0, BytesOf(int32_t{37800000}), "10:30"},
        {"RTimestamp", fdtTimestamp, 0, BytesOf(TCustomerRow::Day("2024-03-01") * 86400000.0 + 37800000),
         "2024-03-01 10:30"},
        {"RWord", fdtWord, 0, {0xFF, 0xFF}, "65535"},
        {"RVarBytes", fdtVarBytes, 0, {9, 8}, "0908"},
        {"RLargeInt", fdtLargeInt, 0, {0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0}, "5000000000"},
    };
    for (const auto& r : results)
        engine.RegisterFunction(r.Name, r.Type, r.SubType, {});
    // Registered apart from the table because its call must fail and so has no expected text.
    engine.RegisterFunction("Huge", fdtString, 0, {});
    engine.Manager()->SetOnCustomFunction(
        [&](const std::string& AName, uint16_t, const TOSPRAXFieldDefinition* const*, const uint8_t*, uint8_t AType,
            uint8_t, int32_t& AResultSize, std::optional<std::vector<uint8_t>>& AResult) {
            if (AName == "HUGE") {
                AResult = std::vector<uint8_t>(200, 'x');
                AResultSize = 200;
                return;
            }
            // The hook looks up its answer by name. It receives the name in upper case, so each
            // table name is converted before the comparison.
            for (const auto& r : results) {
                std::string name = r.Name;
                LocaleUpperCase(0, name);
                if (name == AName) {
                    EXPECT_EQ(AType, r.Type) << AName;
                    AResult = r.Bytes;
                    AResultSize = static_cast<int32_t>(r.Bytes.size());
                }
            }
        });
    TCustomerRow row;
    for (const auto& r : results) {
        // The tree is kept instead of using EvaluateText so that the result's data type can be
        // checked along with its text.
        TOSPRAXExprTree tree = ParseVerified(std::string(r.Name) + "()", &row);
        EvaluateExpression(tree.get(), nullptr, 0, row.Handler());
        EXPECT_EQ(tree->DataType, r.Type) << r.Name;
        EXPECT_EQ(Render(tree.get()), r.Expected) << r.Name;
    }
    // The limit is lowered only after the loop, so the results above are evaluated without it. The
    // 200 bytes returned by "Huge" then exceed it, which must raise an engine error, not give NULL
    // as an exception from the hook does.
    engine.Manager()->SetMaxExprValueSize(100);
    const TParseFailure huge = CatchEngineError([&] { EvaluateText("Huge()", row); });
    EXPECT_EQ(huge.Code, OSPRAX_SQLEXEC);
    EXPECT_NE(huge.Message.find("maximum value size of 100 bytes"), std::string::npos) << huge.Message;
}
