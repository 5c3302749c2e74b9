// The expression evaluator: arithmetic per type pair, three-valued logic with short-circuit, the scalar functions
// with their NULL rules, IN lists sorted once, CAST with format clauses, row values and the value life cycle.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/sql/hlveval.h"
#include "hlv/sql/hlvtypes.h"
#include "hlvvalidatetest.h"

namespace hlv {

using namespace validatetest;

namespace {

// Column values of the current "row" by column name (text converted by the column's type; "NULL" for NULL), a count
// of user-defined function calls (which answer 1) and of constant set-ups.
class TTestEvaluator : public THLVExprEvaluator {
public:
    TTestEvaluator() : THLVExprEvaluator(HLV_CHARSET_UNICODE) {}

    // The lookup in SetupTokenValue is an exact match, so a key must be spelled as the column name
    // stands in the token. A test that keeps one evaluator changes this map between evaluations to
    // move on to another row.
    std::map<String, String> Columns;
    int32_t UDFCalls = 0;
    // Counts only constants that have no value object yet when they are set up, so a constant
    // whose value is kept from an earlier evaluation adds nothing.
    int32_t ConstantSetups = 0;

    void SetupTokenValue(THLVExprToken* AToken) override
    {
        // The count is taken before the base call. The code below dereferences Value right after
        // that call, so it relies on the object existing by then, and a check made later could no
        // longer tell a first set-up from a repeated one.
        if (AToken->TokenType == ttCONST && AToken->Value == nullptr)
            ++ConstantSetups;
        THLVExprEvaluator::SetupTokenValue(AToken);
        if (AToken->TokenType == ttCOLUMNREF) {
            const auto found = Columns.find(AToken->Name);
            // A column without an entry keeps whatever the base call left in its value. No error
            // is raised, so a misspelt key shows up only as an unexpected result.
            if (found == Columns.end())
                return;
            // The text NULL is the marker for a missing value, so a text column cannot be given
            // these four letters as its content.
            if (found->second == u"NULL")
                AToken->Value->SetNull(true);
            else
                AToken->Value->SetAsString(found->second);
        }
    }
    // Answers 1 whatever the arguments are and does not evaluate them here. The counter therefore
    // tells how often evaluation reached a call, which is what the short-circuit test reads.
    void EvaluateUDF(THLVExprToken* AToken) override
    {
        ++UDFCalls;
        AToken->Value->SetAsInteger(1);
    }
};

// "value<TAB>type" of an expression over table t, or "error <code>: <message>".
std::string Eval(TTestEvaluator& AEvaluator, const TCompiled& ACompiled)
{
    // A refusal by the compiler is returned as text like any other outcome, so callers can compare
    // it with a string. It also ends the function before the root is used.
    if (ACompiled.Result.Failed)
        return "compile error: " + ACompiled.Result.Error;
    THLVExprToken* root = ACompiled.Root();
    try {
        AEvaluator.Evaluate(root);
        THLVValue& value = *root->Value;
        // NULL is tested before the value is read as text. The type name is part of the result
        // because the value alone can be ambiguous: 2.5 / 1.25 prints as 2, and only the suffix
        // shows that it is a Float and not an Integer.
        return parsetest::Narrow(value.Null() ? String(u"NULL") : value.AsString()) + "\t" +
               parsetest::Narrow(GetDataTypeName(root->DataType(), root->SubType()));
    } catch (const EHLVException& e) {
        // Only EHLVException is turned into text; an exception of another type leaves the function
        // and fails the running test.
        return "error " + std::to_string(e.ErrorCode()) + ": " + parsetest::Narrow(e.ErrorMsg());
    }
}

// Each call compiles its own tree and uses its own evaluator, so no value, column or counter
// carries over from one expression to the next. Tests about reuse keep both objects themselves and
// call the other overload.
std::string Eval(std::u16string_view AText, const std::map<String, String>& AColumns = {})
{
    TTestEvaluator evaluator;
    evaluator.Columns = AColumns;
    const TCompiled compiled = Compile(AText);
    evaluator.Initialize(compiled.Root());
    const std::string result = Eval(evaluator, compiled);
    evaluator.Reset(compiled.Root());
    return result;
}

struct TEvalCase {
    const char16_t* Text;
    // Either the value, a tab and the type name, or the full error text, exactly as Eval builds
    // them.
    const char* Expected;
};

// Uses EXPECT_EQ, so one wrong case does not hide those after it, and prints the expression
// because all cases share one source line.
void ExpectValues(const std::vector<TEvalCase>& ACases, const std::map<String, String>& AColumns = {})
{
    for (const TEvalCase& c : ACases)
        EXPECT_EQ(Eval(c.Text, AColumns), c.Expected) << parsetest::Narrow(c.Text);
}

// Several values sit at an edge that the expected results depend on: c_int is negative, c_big does
// not fit in 32 bits, c_date is the last day of a month, c_ts falls on a leap day, and c_time is
// half an hour before midnight. Changing one of them changes results in the arithmetic table.
const std::map<String, String> Row = {
    {u"c_small", u"7"},          {u"c_int", u"-7"},
    {u"c_big", u"10000000000"},  {u"c_float", u"2.5"},
    {u"c_dec", u"1.25"},         {u"c_dec4", u"1.0000"},
    {u"c_date", u"2024-01-31"},  {u"c_time", u"23:30:00"},
    {u"c_ts", u"2024-02-29 12:00:00"}, {u"c_iy", u"2"},
    {u"c_iym", u"1-6"},          {u"c_imo", u"13"},
    {u"c_iday", u"3"},           {u"c_ihour", u"5"},
    {u"c_ihms", u"1:00:00.500"},   {u"c_char", u"ab"},
    {u"c_varbyte", u"0102"},     {u"c_bool", u"TRUE"},
};

} // namespace

// Rules that the expected numbers pin down: dividing two integers gives a Float (-7 / 2 = -3.5),
// MOD takes the sign of the dividend (-7 MOD 2 = -1), and a Decimal product is brought back to the
// scale of its operands (1.25 * 1.25 = 1.5625 becomes 1.56). Dividing an interval drops the
// fraction, so 3 days / 2 is 1 day.
TEST(HLVEval, ArithmeticPerTypePair)
{
    // Month arithmetic clips to the last valid day: 2024-01-31 plus 13 months lands in February
    // 2025 and becomes the 28th, and 2024-02-29 plus 2 years becomes 2026-02-28. Times wrap at
    // midnight: 23:30 plus 5 hours is 28:30, shown as 04:30. Year and month intervals add up in
    // months: 24 + 13 = 37, which is 3-01.
    ExpectValues(
        {
            // Integers: 32-bit for SmallInt and Integer pairs, 64-bit with a BigInt; Float and Decimal mixes.
            {u"c_small + c_int", "0\tInteger"},
            {u"c_int * c_big", "-70000000000\tBigInt"},
            {u"c_int / 2", "-3.5\tFloat"},
            {u"c_int MOD 2", "-1\tInteger"},
            {u"c_small - c_float", "4.5\tFloat"},
            {u"c_dec + c_int", "-5.75\tDecimal"},
            {u"c_int - c_dec", "-8.25\tDecimal"},
            {u"c_dec * c_dec", "1.56\tDecimal"},
            {u"c_dec4 / 3", "0.3333\tDecimal"},
            {u"c_dec4 * 2 / 3", "0.6667\tDecimal"},
            {u"c_dec + c_float", "3.75\tFloat"},
            {u"c_float / c_dec", "2\tFloat"},
            {u"-c_dec", "-1.25\tDecimal"},
            // Dates, times and timestamps with both interval kinds.
            {u"c_date + c_imo", "2025-02-28\tDate"},
            {u"c_date - c_iy", "2022-01-31\tDate"},
            {u"c_date + c_iday", "2024-02-03\tDate"},
            {u"c_date + INTERVAL '36' HOUR", "2024-02-01 12:00\tTimestamp"},
            {u"c_date - c_date", "0\tInterval Day"},
            {u"c_time + c_ihour", "04:30\tTime"},
            {u"c_time - TIME '22:00:00'", "1:30:00.000\tInterval Hour To MSecond"},
            {u"c_ts + c_iy", "2026-02-28 12:00\tTimestamp"},
            {u"c_ts - c_ihms", "2024-02-29 10:59:59.500\tTimestamp"},
            {u"c_ts - c_date", "29 12:00:00.000\tInterval Day To MSecond"},
            // Intervals among themselves and with integers (either order).
            {u"c_iy + c_imo", "3-01\tInterval Year To Month"},
            {u"c_iy * 3", "6\tInterval Year"},
            {u"3 * c_ihour", "15\tInterval Hour"},
            {u"c_iday / 2", "1\tInterval Day"},
            {u"c_iday / 0", "NULL\tInterval Day"},
            {u"-c_iym", "-1-06\tInterval Year To Month"},
            // Texts and bytes concatenate with +.
            {u"c_char + 'cd'", "abcd\tVarChar"},
        },
        Row);
}

TEST(HLVEval, ASignJoinsOnlyNumbersAndIntervalsWithoutASign)
{
    // An interval constant carries its own sign inside the quotes, so a minus before INTERVAL '-1'
    // DAY has to negate the value and gives 1, not a text with two signs.
    ExpectValues({
        {u"-5", "-5\tInteger"},
        {u"-(-5)", "5\tInteger"},
        {u"-(5)", "-5\tInteger"},
        {u"- 2.5e3", "-2500\tFloat"},
        {u"-INTERVAL '1' DAY", "-1\tInterval Day"},
        {u"-INTERVAL '-1' DAY", "1\tInterval Day"},
    });
    // A sign before a text, bytes or a truth value is a negation that compiling refuses, never the constant with a
    // minus in front ('-abc').
    for (const char16_t* text : {u"-'abc'", u"-'5'", u"-X'0A'", u"-TRUE"}) {
        const std::string result = Eval(text);
        // With a start position of 0, rfind can match only at the beginning, so this compares a
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(result.rfind("compile error: Expected SmallInt", 0), 0u) << result;
    }
}

TEST(HLVEval, IntegerOverflowRaisesTheRangeError)
{
    // The message carries the exact result, not a wrapped one: 9223372036854775807 + 1 is reported
    // as 9223372036854775808, which a signed 64-bit integer cannot hold. Negating the smallest
    // Integer fails because 2147483648 is one above the largest. CEILING returns an Integer, so
    // 1e30 is out of range for it although it is a valid Float.
    ExpectValues({
        {u"2147483647 + 1",
         "error 1011: An error occurred with the value 2147483648 (The value is out of the range of permissible "
         "values for the Integer type)"},
        {u"CAST(-2147483648 AS INTEGER) * -1",
         "error 1011: An error occurred with the value 2147483648 (The value is out of the range of permissible "
         "values for the Integer type)"},
        {u"CAST(9223372036854775807 AS BIGINT) + 1",
         "error 1011: An error occurred with the value 9223372036854775808 (The value is out of the range of "
         "permissible values for the BigInt type)"},
        {u"-CAST(-2147483648 AS INTEGER)",
         "error 1011: An error occurred with the value 2147483648 (The value is out of the range of permissible "
         "values for the Integer type)"},
        {u"CEILING(1e30)",
         "error 1011: An error occurred with the value 1E30 (The value is out of the range of permissible values "
         "for the Integer type)"},
        // Division and remainder by zero are NULL, not errors.
        {u"7 / 0", "NULL\tFloat"},
        {u"7.5 / 0.0", "NULL\tFloat"},
        {u"7 MOD 0", "NULL\tInteger"},
    });
}

TEST(HLVEval, ThreeValuedLogicShortCircuits)
{
    const std::map<String, String> nulls = {{u"c_bool", u"NULL"}, {u"c_int", u"NULL"}};
    // NULL stands for unknown, so the result is known only where the other operand decides alone:
    // FALSE settles an AND and TRUE settles an OR. IS NULL and IS NOT NULL give a definite answer
    // for the same NULL column that makes c_int = 1 NULL.
    ExpectValues(
        {
            {u"c_bool AND FALSE", "FALSE\tBoolean"},
            {u"c_bool AND TRUE", "NULL\tBoolean"},
            {u"c_bool OR TRUE", "TRUE\tBoolean"},
            {u"c_bool OR FALSE", "NULL\tBoolean"},
            {u"NOT c_bool", "NULL\tBoolean"},
            {u"c_int = 1", "NULL\tBoolean"},
            {u"c_int IS NULL", "TRUE\tBoolean"},
            {u"c_int IS NOT NULL", "FALSE\tBoolean"},
            {u"c_int BETWEEN 1 AND 2", "NULL\tBoolean"},
        },
        nulls);
    // FALSE AND x and TRUE OR x do not evaluate x; NULL AND x does; a NULL BETWEEN skips its bounds.
    struct TCase {
        const char16_t* Text;
        // Number of function calls expected. The count separates COALESCE(c_int, twice(1),
        // twice(2)), which stops at the first non-NULL answer and makes 1 call, from an evaluation
        // of all arguments, which would make 2.
        int32_t Calls;
    };
    for (const TCase& c : std::vector<TCase>{{u"FALSE AND twice(1) = 1", 0},
                                             {u"TRUE OR twice(1) = 1", 0},
                                             {u"c_bool AND twice(1) = 1", 1},
                                             {u"c_int BETWEEN twice(1) AND twice(2)", 0},
                                             {u"COALESCE(1, twice(1))", 0},
                                             {u"COALESCE(c_int, twice(1), twice(2))", 1}}) {
        // A new evaluator for each case starts the call counter at 0.
        TTestEvaluator evaluator;
        evaluator.Columns = nulls;
        const TCompiled compiled = Compile(c.Text);
        // This has to stop the test: an expression that failed to compile would make no calls, and
        // the cases that expect 0 would pass without having been evaluated.
        ASSERT_FALSE(compiled.Result.Failed) << compiled.Result.Error;
        Eval(evaluator, compiled);
        EXPECT_EQ(evaluator.UDFCalls, c.Calls) << parsetest::Narrow(c.Text);
        evaluator.Reset(compiled.Root());
    }
}

TEST(HLVEval, ScalarFunctionsAndTheirNullRules)
{
    const std::map<String, String> nulls = {{u"c_char", u"NULL"}, {u"c_int", u"NULL"}, {u"c_float", u"NULL"}};
    // The columns supply NULLs that already have a type, so the result type can be checked along
    // with the NULL. NULLIF(c_int, 1) returns its first argument because a comparison with NULL is
    // not true.
    ExpectValues(
        {
            // NULL in, NULL out; LENGTH, OCCURS and POS give 0.
            {u"LENGTH(c_char)", "0\tInteger"},
            {u"POS('a', c_char)", "0\tInteger"},
            {u"OCCURS('a', c_char)", "0\tInteger"},
            {u"UPPER(c_char)", "NULL\tVarChar"},
            {u"LEFT('abc', c_int)", "NULL\tVarChar"},
            {u"SUBSTRING('abc' FROM c_int)", "NULL\tVarChar"},
            {u"REPEAT('ab', c_int)", "NULL\tVarChar"},
            {u"ROUND(2.5, c_int)", "NULL\tFloat"},
            {u"POWER(2, c_float)", "NULL\tFloat"},
            {u"CONCAT('a', c_char)", "NULL\tVarChar"},
            {u"REPLACE('a', 'b', c_char)", "NULL\tVarChar"},
            {u"ABS(c_int)", "NULL\tInteger"},
            {u"IFNULL(c_int THEN 1 ELSE 2)", "1\tInteger"},
            {u"NULLIF(c_int, 1)", "NULL\tInteger"},
        },
        nulls);
    // Halves round away from zero (2.5 to 3, -2.5 to -3), while TRUNCATE cuts towards zero (-2.789
    // to -2.7). SUBSTRING from 0 for 2 still yields two characters. Weekdays count from Monday as
    // 1, and 2024-12-30 belongs to week 1 of the next year. LOG(0) and ACOS(2) give NULL, whereas
    // SQRT(-1) raises the range error.
    ExpectValues({
        {u"LEFT('abc', -1)", "\tVarChar"},
        {u"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab\tVarChar"},
        {u"SUBSTRING('abc' FROM 5)", "\tVarChar"},
        {u"RIGHT('abcdef', 2)", "ef\tVarChar"},
        {u"ROUND(2.5)", "3\tFloat"},
        {u"ROUND(-2.5)", "-3\tFloat"},
        {u"ROUND(2.345, 2)", "2.35\tFloat"},
        {u"TRUNCATE(-2.789, 1)", "-2.7\tFloat"},
        {u"ROUND(7)", "7\tInteger"},
        {u"IFNULL(5 THEN 1 ELSE 2)", "2\tInteger"},
        {u"CEILING(-1.5)", "-1\tInteger"},
        {u"FLOOR(-1.5)", "-2\tInteger"},
        {u"SIGN(-0.1)", "-1\tInteger"},
        {u"ABS(-5)", "5\tInteger"},
        {u"SQRT(16)", "4\tFloat"},
        {u"LOG(0)", "NULL\tFloat"},
        {u"ACOS(2)", "NULL\tFloat"},
        {u"SQRT(-1)",
         "error 1011: An error occurred with the value SQRT(-1) (The value is out of the range of permissible values "
         "for the Float type)"},
        {u"POWER(10, 400)",
         "error 1011: An error occurred with the value POWER(10, 400) (The value is out of the range of permissible "
         "values for the Float type)"},
        {u"PI()", "3.14159265358979\tFloat"},
        {u"QUOTEDSTR('O''Brien')", "'O''Brien'\tVarChar"},
        {u"OCCURS('ab', 'abcabab')", "3\tInteger"},
        {u"TRIM(LEADING 'x' FROM 'xxaxx')", "axx\tVarChar"},
        {u"TRIM(TRAILING 'xy' FROM 'axyxy')", "a\tVarChar"},
        {u"LOWER('ÄB')", "äb\tVarChar"},
        {u"EXTRACT(DAYOFWEEK FROM DATE '2024-12-16')", "1\tInteger"},
        {u"EXTRACT(WEEK FROM DATE '2024-12-30')", "1\tInteger"},
        {u"EXTRACT(HOUR FROM INTERVAL '2 05:00:00' DAY TO SECOND)", "5\tInteger"},
        {u"EXTRACT(YEAR FROM INTERVAL '3-4' YEAR TO MONTH)", "3\tInteger"},
        {u"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", "b\tVarChar"},
        {u"CASE WHEN 1 = 2 THEN 'a' END", "NULL\tVarChar"},
        {u"IF(1 = 2 THEN 'x' ELSE 'y')", "y\tVarChar"},
        {u"ABORTED()", "FALSE\tBoolean"},
        {u"'ab' LIKE 'a!_' ESCAPE '!'", "FALSE\tBoolean"},
        {u"'a_' LIKE 'a!_' ESCAPE '!'", "TRUE\tBoolean"},
    });
    // Declared lengths far beyond any value allocate nothing for variable-length results; a CAST that would hold
    // to such a length is refused.
    EXPECT_EQ(Eval(u"SUBSTRING('abc' FROM 2 FOR 2147483647)"), "bc\tVarChar");
    EXPECT_EQ(Eval(u"CAST('abc' AS VARCHAR(2147483647))"),
              "error 1011: An error occurred with the value 2147483647 (The value would result in truncation)");
    // The size guard of REPEAT.
    const std::string repeated = Eval(u"REPEAT('abcd', 10000000)");
    // The result would have 4 * 10000000 = 40 million characters. Only the error code is compared,
    // so the wording of the message may change.
    EXPECT_EQ(repeated.substr(0, 10), "error 1011") << repeated;
}

TEST(HLVEval, InListIsSortedOnceAndNullItemsAreSkipped)
{
    // Skipping NULL items makes 2 NOT IN (1, NULL, 3) TRUE, where standard SQL gives NULL. A list
    // of nothing but NULLs answers FALSE to NOT IN, so that case cannot be derived from "no item
    // matched". A NULL on the left gives NULL in both forms.
    ExpectValues({
        {u"3 IN (1, CAST(NULL AS INTEGER), 3)", "TRUE\tBoolean"},
        {u"2 IN (1, CAST(NULL AS INTEGER), 3)", "FALSE\tBoolean"},
        {u"2 NOT IN (1, CAST(NULL AS INTEGER), 3)", "TRUE\tBoolean"},
        {u"2 NOT IN (CAST(NULL AS INTEGER), CAST(NULL AS INTEGER))", "FALSE\tBoolean"},
        {u"CAST(NULL AS INTEGER) IN (1, 2)", "NULL\tBoolean"},
        {u"CAST(NULL AS INTEGER) NOT IN (1, 2)", "NULL\tBoolean"},
        {u"'b' IN ('c', 'a', 'b')", "TRUE\tBoolean"},
        // A list with an expression is scanned in order.
        {u"2 IN (1, 1 + 1)", "TRUE\tBoolean"},
    });
    // Row after row: the constants are set up and the list built at the first evaluation only.
    TTestEvaluator evaluator;
    // The items are deliberately out of order, so a search that relies on sorted values finds them
    // only if the list has really been sorted.
    const TCompiled compiled = Compile(u"c_int IN (9, 3, 7, 1, 5)");
    ASSERT_FALSE(compiled.Result.Failed) << compiled.Result.Error;
    THLVExprToken* root = compiled.Root();
    std::string answers;
    int32_t setupsAfterFirst = 0;
    // Rows 0 to 10 cover a value below the smallest item, one above the largest, every item and
    // every gap between them.
    for (int32_t row = 0; row <= 10; ++row) {
        evaluator.Columns[u"c_int"] = UTF8ToString(std::to_string(row));
        // The first letter is enough: T for TRUE, F for FALSE, and an N would betray a NULL.
        answers += Eval(evaluator, compiled).substr(0, 1);
        if (row == 0)
            setupsAfterFirst = evaluator.ConstantSetups;
    }
    // The position in the string is the row number, so the T's stand at 1, 3, 5, 7 and 9, the
    // items of the list.
    EXPECT_EQ(answers, "FTFTFTFTFTF");
    EXPECT_EQ(evaluator.ConstantSetups, setupsAfterFirst);
    // The value of the IN token is the list object itself: the same object that Eval read as a
    // Boolean also holds the sorted items.
    auto* list = dynamic_cast<THLVInContainedValue*>(root->Value.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->NumValues(), 5);
    // Reset drops the values; the next evaluation builds them again.
    evaluator.Reset(root);
    EXPECT_EQ(root->Value, nullptr);
    evaluator.Columns[u"c_int"] = u"7";
    EXPECT_EQ(Eval(evaluator, compiled), "TRUE\tBoolean");
    // After Reset the constants have no values, so the next evaluation sets up as many as the
    // first one did and the total doubles.
    EXPECT_EQ(evaluator.ConstantSetups, 2 * setupsAfterFirst);
    evaluator.Reset(root);
}

TEST(HLVEval, CastWithFormatClauses)
{
    // The format works in both directions: 13:05 is written as 01:05 pm, and that text reads back
    // as 13:05. A plain CAST to VARCHAR(3) cuts the text without an error. A NULL source gives
    // NULL before any parsing by the format takes place.
    ExpectValues({
        {u"CAST('abcdef' AS VARCHAR(3))", "abc\tVarChar"},
        {u"CAST(DATE '2024-12-31' AS VARCHAR(20) DATE FORMAT 'dd/mm/yyyy')", "31/12/2024\tVarChar"},
        {u"CAST('31/12/2024' AS DATE DATE FORMAT 'dd/mm/yyyy')", "2024-12-31\tDate"},
        {u"CAST(TIME '13:05:00' AS VARCHAR(20) TIME FORMAT 'hh:mm n' AM LITERAL 'am' PM LITERAL 'pm')",
         "01:05 pm\tVarChar"},
        {u"CAST('01:05 pm' AS TIME TIME FORMAT 'hh:mm n' AM LITERAL 'am' PM LITERAL 'pm')", "13:05\tTime"},
        {u"CAST(CAST(12.5 AS DECIMAL(10,2)) AS VARCHAR(20) DECIMAL CHAR ',')", "12,5\tVarChar"},
        {u"CAST('12,75' AS DECIMAL(10,2) DECIMAL CHAR ',')", "12.75\tDecimal"},
        {u"CAST(TRUE AS VARCHAR(3) BOOLEAN TRUE LITERAL 'Yes' FALSE LITERAL 'No')", "Yes\tVarChar"},
        {u"CAST('No' AS BOOLEAN BOOLEAN TRUE LITERAL 'Yes' FALSE LITERAL 'No')", "FALSE\tBoolean"},
        // Text that does not parse by its format is a conversion error.
        {u"CAST('2024-12-31' AS DATE DATE FORMAT 'dd/mm/yyyy')",
         "error 1011: An error occurred with the value 2024-12-31 (A conversion error occurred with the value "
         "2024-12-31)"},
        {u"CAST(CAST(NULL AS VARCHAR(5)) AS DATE DATE FORMAT 'dd/mm/yyyy')", "NULL\tDate"},
    });
}

TEST(HLVEval, RowValuesAndValueReuse)
{
    // Rows compare from left to right: in (1, 2) < (1, 3) the first elements are equal, so 2 < 3
    // decides. With equal first elements and a NULL second one, the outcome is unknown.
    ExpectValues({
        {u"(1, 2) = (1, 2)", "TRUE\tBoolean"},
        {u"(1, 2) < (1, 3)", "TRUE\tBoolean"},
        {u"(1, CAST(NULL AS INTEGER)) = (1, 2)", "NULL\tBoolean"},
    });
    // The same tree evaluated twice keeps its value objects.
    TTestEvaluator evaluator;
    const TCompiled compiled = Compile(u"c_int + 1");
    ASSERT_FALSE(compiled.Result.Failed);
    evaluator.Columns[u"c_int"] = u"1";
    EXPECT_EQ(Eval(evaluator, compiled), "2\tInteger");
    // A plain pointer into the tree, which still owns the value; it may be used only until Reset
    // drops the values.
    const THLVValue* first = compiled.Root()->Value.get();
    evaluator.Columns[u"c_int"] = u"41";
    EXPECT_EQ(Eval(evaluator, compiled), "42\tInteger");
    // Equal addresses show that the second evaluation wrote 42 into the object that held 2,
    // instead of allocating another for the new row.
    EXPECT_EQ(compiled.Root()->Value.get(), first);
    evaluator.Reset(compiled.Root());
}

} // namespace hlv
