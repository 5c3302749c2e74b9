// Built-in function typing and dynamic parameters: argument rules, result types, "?" markers typed from their
// context and numbered in text order, user-defined functions and aggregates where they are allowed.
#include <gtest/gtest.h>

#include <vector>

#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"
#include "hlvvalidatetest.h"

namespace hlv {

using namespace validatetest;

namespace {

// Expected is either "type/subtype/length/scale" or "error: " and the message, so accepted and
// refused expressions fit in one table.
struct TTypeCase {
    const char16_t* Text;
    const char* Expected;
};

// Compiles each text as a lone expression, outside any query, and prints the text when its result
// differs.
void ExpectTypes(const std::vector<TTypeCase>& ACases)
{
    for (const TTypeCase& c : ACases)
        EXPECT_EQ(Compile(c.Text).Type(), c.Expected) << parsetest::Narrow(c.Text);
}

// The parameters of a compiled query: "name:type/subtype" each, in list order.
std::string Parameters(const TCompiled& ACompiled)
{
    // Checked first, so that a refused query yields its message and its tree is never read.
    if (ACompiled.Result.Failed)
        return "error: " + ACompiled.Result.Error;
    std::string text;
    // The query's first slot holds its parameter list. It may be null, which gives an empty
    // string, as does an empty list.
    const THLVExprToken* list = ACompiled.Root()->Argument(HLV_QUERY_SLOT_ZERO);
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
        const THLVExprToken* parameter = list->Argument(i);
        if (!text.empty())
            text += ", ";
        // The name is printed because the position in the list does not have to match the number
        // in the name.
        text += parsetest::Narrow(parameter->Name) + ":" + std::to_string(parameter->DataType()) + "/" +
                std::to_string(parameter->SubType());
    }
    return text;
}

} // namespace

TEST(HLVValidaterFunc, NumericAndAggregateFunctions)
{
    // SUM widens its argument: SMALLINT gives INTEGER (6) and INTEGER gives BIGINT (7), while
    // DECIMAL keeps its scale. ROUND keeps the column's scale of 2 even when rounding to 1 place.
    // RAND is a float without an argument but takes the type of the argument it is given.
    ExpectTypes({
        {u"ABS(c_dec)", "9/0/0/2"},
        {u"ABS(c_iday)", "14/128/0/0"},
        {u"SQRT(c_int)", "8/0/0/0"},
        {u"POWER(c_int, 2)", "8/0/0/0"},
        {u"FLOOR(c_float)", "6/0/0/0"},
        {u"PI()", "8/0/0/0"},
        {u"RAND()", "8/0/0/0"},
        {u"RAND(c_small)", "5/0/0/0"},
        {u"ROUND(c_dec, 1)", "9/0/0/2"},
        {u"ROUND(c_dec, 1.5)", "error: Expected SmallInt, Integer, or BigInt expression but instead found 1.5"},
        {u"SQRT(c_char)", "error: Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found "
                          "c_char"},
        {u"SUM(c_small)", "6/0/0/0"},
        {u"SUM(c_int)", "7/0/0/0"},
        {u"SUM(c_dec)", "9/0/0/2"},
        {u"AVG(c_date)", "10/0/0/0"},
        {u"AVG(c_char)", "error: Expected SmallInt, Integer, BigInt, Float, Decimal, Date, Time, Timestamp, Interval "
                         "Year, Interval Year To Month, Interval Month, Interval Day, Interval Day To Hour, Interval "
                         "Day To Minute, Interval Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour "
                         "To Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval "
                         "Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, "
                         "or Interval MSecond expression but instead found c_char"},
        {u"STDDEV(c_int)", "8/0/0/0"},
        {u"COUNT(c_char)", "6/0/0/0"},
        {u"MAX(c_ts)", "12/0/0/0"},
        {u"MIN(c_blob)", "error: Invalid expression c_blob found, BLOB expressions not allowed"},
    });
}

TEST(HLVValidaterFunc, TextFunctions)
{
    // Result lengths are worked out from the arguments, with c_fixchar at 10 and c_char at 20:
    // REPEAT gives 5 * 4 = 20 and CONCAT 10 + 20 = 30. A constant count sets the length, as in
    // LEFT(c_fixchar, 3), but RIGHT with the column c_int as count falls back to the full 20.
    // UPPER keeps the fixed-length subtype 130, while LEFT and TRIM return a VARCHAR.
    ExpectTypes({
        {u"LEFT(c_fixchar, 3)", "1/0/3/0"},
        {u"RIGHT(c_char, c_int)", "1/0/20/0"},
        {u"REPEAT(CAST(c_char AS VARCHAR(5)), 4)", "1/0/20/0"},
        {u"SUBSTRING(c_char FROM 2 FOR 5)", "1/0/5/0"},
        {u"UPPER(c_fixchar)", "1/130/10/0"},
        {u"LENGTH(c_clob)", "6/0/0/0"},
        {u"TRIM(BOTH ' ' FROM c_fixchar)", "1/0/10/0"},
        {u"REPLACE(c_char, 'a', c_fixchar)", "1/0/10/0"},
        {u"QUOTEDSTR(c_char)", "1/0/20/0"},
        {u"QUOTEDSTR(c_char, '')", "error: Invalid expression '' found, only a single character allowed"},
        {u"QUOTEDSTR(c_char, c_char)", "error: Expected constant value expression but instead found c_char"},
        {u"CONCAT(c_fixchar, c_char)", "1/0/30/0"},
        {u"POS('a', c_char)", "6/0/0/0"},
        {u"LIST(c_char)", "3/150/0/0"},
        {u"UPPER(c_int)", "error: Expected Char, GUID, or VarChar expression but instead found c_int"},
    });
}

TEST(HLVValidaterFunc, DatePartsAndConditionalFunctions)
{
    // EXTRACT needs an argument that contains the requested field, so MONTH is taken from a
    // year-to-month interval but refused for a year interval. Conditional functions settle on a
    // type that holds all their branches: IFNULL over INTEGER and BIGINT gives BIGINT, and the
    // CASE takes length 20 from c_char, not 1 from 'a'. For a surplus argument, the error quotes
    // that argument and not the call.
    ExpectTypes({
        {u"EXTRACT(YEAR FROM c_date)", "6/0/0/0"},
        {u"EXTRACT(MONTH FROM c_iym)", "6/0/0/0"},
        {u"EXTRACT(MONTH FROM c_iy)", "error: Expected Date, Timestamp, Interval Year To Month, or Interval Month "
                                      "expression but instead found c_iy"},
        {u"EXTRACT(HOUR FROM c_date)", "error: Expected Time, Timestamp, Interval Day To Hour, Interval Day To "
                                       "Minute, Interval Day To Second, Interval Day To MSecond, Interval Hour, "
                                       "Interval Hour To Minute, Interval Hour To Second, or Interval Hour To MSecond "
                                       "expression but instead found c_date"},
        {u"IFNULL(c_int, 0, c_big)", "7/0/0/0"},
        {u"IF(c_int > 1, c_small, c_int)", "6/0/0/0"},
        {u"CASE c_int WHEN 1 THEN 'a' ELSE c_char END", "1/0/20/0"},
        {u"EXISTS(SELECT c_int FROM t)", "4/0/0/0"},
        {u"twice(c_small)", "6/0/0/0"},
        {u"twice(c_char)", "error: Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval "
                           "Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
                           "expression but instead found c_char"},
        {u"twice(1, 2)", "error: Invalid expression 2 found, invalid number of parameters specified"},
        {u"nosuch(1)", "error: Invalid expression nosuch found, the function does not exist"},
    });
}

TEST(HLVValidaterFunc, DynamicParametersTypedFromTheirContext)
{
    // Expected lists the parameters as Parameters prints them, or holds the error.
    struct TCase {
        const char16_t* Text;
        const char* Expected;
    };
    // A marker takes its type from the nearest counterpart: the other operand of + or =, the value
    // tested by BETWEEN or IN, or the function's own argument rule. In IN (?, c_small, ?) both
    // markers follow c_int on the left, not the SMALLINT beside them. ROUND(?, ?) has no typed
    // neighbour, so its own rules give Float and Integer.
    const std::vector<TCase> cases = {
        // Markers of the select list come before those of FROM and WHERE, in text order.
        {u"SELECT c_int FROM t WHERE UPPER(?) = c_char AND c_int + ? > 1 AND c_date = ? AND c_char LIKE ?",
         "Parameter1:1/0, Parameter2:6/0, Parameter3:10/0, Parameter4:1/0"},
        {u"SELECT c_int FROM t WHERE ROUND(?, ?) > 1", "Parameter1:8/0, Parameter2:6/0"},
        {u"SELECT c_int FROM t WHERE c_int BETWEEN ? AND ?", "Parameter1:6/0, Parameter2:6/0"},
        {u"SELECT c_int FROM t WHERE c_int IN (?, c_small, ?)", "Parameter1:6/0, Parameter2:6/0"},
        {u"SELECT c_int FROM t WHERE COALESCE(?, c_dec) > 0", "Parameter1:9/0"},
        {u"SELECT c_int FROM t WHERE twice(?) > 0", "Parameter1:6/0"},
        {u"SELECT c_int FROM t WHERE CAST(? AS DATE) = c_date", "Parameter1:10/0"},
        {u"SELECT c_int FROM t WHERE NOT ?", "Parameter1:4/0"},
        // The FROM clause is validated first (its marker is named first), but the list keeps text order: the
        // select list's marker (in a scalar subquery) before the FROM clause's, then WHERE's.
        {u"SELECT (SELECT MAX(id) FROM u WHERE id = ?) AS m FROM (SELECT c_int FROM t WHERE c_small = ?) d "
         u"WHERE c_int = ?",
         "Parameter2:6/0, Parameter1:5/0, Parameter3:6/0"},
        // Refused: no counterpart to type a marker from.
        {u"SELECT c_int FROM t WHERE ? = ?",
         "error: Invalid expression ? found, dynamic parameter type cannot be inferred"},
        {u"SELECT c_int FROM t WHERE -? > 1",
         "error: Invalid expression ? found, dynamic parameter type cannot be inferred"},
        {u"SELECT c_int FROM t WHERE c_int MOD ? = 1",
         "error: Expected SmallInt, Integer, or BigInt expression but instead found ?"},
        {u"SELECT c_int FROM t WHERE COALESCE(?, NULL) = 1",
         "error: Invalid expression ? found, dynamic parameter type cannot be inferred"},
    };
    // Each text goes through CompileQuery, because markers are collected in the parameter list of
    // a query.
    for (const TCase& c : cases)
        EXPECT_EQ(Parameters(CompileQuery(c.Text)), c.Expected) << parsetest::Narrow(c.Text);
    // A marker outside any query has no parameter list.
    EXPECT_EQ(Compile(u"c_int = ?").Error(),
              "Invalid expression ? found, the referenced dynamic parameter does not exist");
}

TEST(HLVValidaterFunc, AggregatesOnlyWhereAllowed)
{
    // The select list is the plain case where an aggregate is accepted; the refusals below use the
    // same functions in other places.
    EXPECT_FALSE(CompileQuery(u"SELECT SUM(c_int) FROM t").Result.Failed);
    // Only the failure is checked here, not its message.
    EXPECT_EQ(CompileQuery(u"SELECT c_int FROM t WHERE SUM(c_int) > 1").Result.Failed, true);
    EXPECT_EQ(CompileQuery(u"SELECT c_int FROM t GROUP BY c_int, SUM(c_big)").Error(),
              "Invalid expression SUM found, aggregate functions not allowed");
    // The message quotes the whole outer call, SUM(MAX(c_int)), whereas the GROUP BY refusal above
    // names just SUM.
    EXPECT_EQ(CompileQuery(u"SELECT SUM(MAX(c_int)) FROM t").Error(),
              "Invalid expression SUM(MAX(c_int)) found, nested aggregate functions not allowed");
    // HAVING may aggregate c_big although it is not a grouping column, because the aggregate
    // reduces it to one value per group.
    EXPECT_FALSE(CompileQuery(u"SELECT c_int FROM t GROUP BY c_int HAVING SUM(c_big) > 1").Result.Failed);
}

} // namespace hlv
