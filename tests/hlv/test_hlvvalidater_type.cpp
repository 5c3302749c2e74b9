// Operator and conversion typing: operand rules and result types of every operator, predicates, literals, CAST,
// assignability, widening and the error texts with their positions.
#include <gtest/gtest.h>

#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/sql/hlvtypes.h"
#include "hlvvalidatetest.h"

namespace hlv {

using namespace validatetest;

namespace {

struct TExprTypeCase {
    const char16_t* Text;
    const char* Expected; // "type/subtype/length/scale" or "error: ..."
};

void ExpectExprTypes(const std::vector<TExprTypeCase>& ACases, TMode AMode = TMode::Expression)
{
    for (const TExprTypeCase& c : ACases) {
        const TCompiled compiled = Compile(c.Text, AMode);
        EXPECT_EQ(compiled.Type(), c.Expected) << parsetest::Narrow(c.Text);
    }
}

} // namespace

TEST(HLVValidaterType, ArithmeticResultTypes)
{
    ExpectExprTypes({
        // Numbers: the wider integer, Float or Decimal; integer division yields Float.
        {u"c_small + c_small", "6/0/0/0"},
        {u"c_small * c_big", "7/0/0/0"},
        {u"c_int - c_float", "8/0/0/0"},
        {u"c_int / c_int", "8/0/0/0"},
        {u"c_dec / c_int", "9/0/0/2"},
        {u"c_dec + c_dec4", "9/0/0/4"},
        {u"c_dec * c_float", "8/0/0/0"},
        {u"c_int MOD c_small", "6/0/0/0"},
        {u"c_big MOD c_int", "7/0/0/0"},
        {u"-c_dec", "9/0/0/2"},
        // Dates, times and intervals.
        {u"c_date + c_iday", "10/0/0/0"},
        {u"c_date + INTERVAL '1' HOUR", "12/0/0/0"},
        {u"c_date + c_iy", "10/0/0/0"},
        {u"c_ts + c_ihms", "12/0/0/0"},
        {u"c_time + c_ihour", "11/0/0/0"},
        {u"c_date - c_date", "14/128/0/0"},
        {u"c_time - c_time", "14/120/0/0"},
        {u"c_ts - c_date", "14/248/0/0"},
        {u"c_ts - c_iday", "12/0/0/0"},
        {u"c_iy + c_imo", "13/6/0/0"},
        {u"c_iy * 3", "13/4/0/0"},
        {u"3 * c_ihour", "14/64/0/0"},
        {u"c_iday / 2", "14/128/0/0"},
        // Fields of two day-time intervals are widened to one interval without gaps.
        {u"c_ihour + INTERVAL '5' SECOND", "14/112/0/0"},
        {u"(c_date - c_date) DAY", "14/128/0/0"},
        // Text: concatenation adds lengths; a fixed Char and a VarChar give a VarChar.
        {u"c_fixchar + c_char", "1/0/30/0"},
        {u"c_char + c_clob", "3/150/20/0"},
        // Byte strings keep the length the parser gave (none).
        {u"c_varbyte + c_byte", "2/0/0/0"},
        // Comparisons and connectives are Boolean.
        {u"c_bool = c_int", "4/0/0/0"},
        {u"c_int > 1 AND c_char = 'a'", "4/0/0/0"},
        {u"NOT c_bool", "4/0/0/0"},
        {u"c_iy = 5", "4/0/0/0"},
    });
}

TEST(HLVValidaterType, OperandRulesRefuseWithTheAdmittedTypes)
{
    ExpectExprTypes({
        {u"c_bool = c_float",
         "error: Expected Boolean, SmallInt, Integer, or BigInt expression but instead found c_float"},
        {u"c_bool < c_bool", "error: Expected Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB, SmallInt, "
                             "Integer, BigInt, Float, Decimal, Date, Time, Timestamp, Interval Year, Interval Year To "
                             "Month, Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, "
                             "Interval Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, "
                             "Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval Minute To "
                             "Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or "
                             "Interval MSecond expression but instead found c_bool"},
        {u"c_date = c_time", "error: Expected Date or Timestamp expression but instead found c_time"},
        {u"c_int AND c_bool", "error: Expected Boolean expression but instead found c_int"},
        {u"c_char + c_int", "error: Expected Char, GUID, or VarChar expression but instead found c_int"},
        {u"c_float MOD 2", "error: Expected SmallInt, Integer, BigInt, Interval Year, Interval Month, Interval "
                           "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but "
                           "instead found c_float"},
        {u"-c_char", "error: Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To Month, "
                     "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day To "
                     "Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval Hour To Second, "
                     "Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To "
                     "MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond expression but "
                     "instead found c_char"},
        // Interval times or by interval, and a time of day plus days, have no result: refused.
        {u"c_iy * c_iy", "error: Expected SmallInt, Integer, or BigInt expression but instead found c_iy"},
        {u"c_iday / c_iday", "error: Expected SmallInt, Integer, or BigInt expression but instead found c_iday"},
        {u"c_idh + c_time", "error: Expected Date, Timestamp, Interval Day, Interval Day To Hour, Interval Day To "
                            "Minute, Interval Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To "
                            "Minute, Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval "
                            "Minute To Second, Interval Minute To MSecond, Interval Second, Interval Second To "
                            "MSecond, or Interval MSecond expression but instead found c_time"},
        {u"c_time + c_idh", "error: Expected Interval Hour, Interval Hour To Minute, Interval Hour To Second, "
                            "Interval Hour To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To "
                            "MSecond, Interval Second, Interval Second To MSecond, or Interval MSecond expression but "
                            "instead found c_idh"},
        {u"c_iym - 1", "error: Expected Interval Year, Interval Year To Month, or Interval Month expression but "
                       "instead found 1"},
    });
}

TEST(HLVValidaterType, PredicatesAndLiterals)
{
    ExpectExprTypes({
        {u"c_int BETWEEN 1 AND c_big", "4/0/0/0"},
        {u"c_int IN (1, 2, c_small)", "4/0/0/0"},
        {u"c_int IN (1, 'a')", "error: Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, "
                               "Interval Month, Interval Day, Interval Hour, Interval Minute, Interval Second, or "
                               "Interval MSecond expression but instead found 'a'"},
        {u"c_char LIKE 'a%'", "4/0/0/0"},
        {u"c_char LIKE 'a%' ESCAPE ''", "4/0/0/0"},
        {u"c_char LIKE 'a%' ESCAPE 'xy'", "error: Invalid expression 'xy' found, only a single character allowed"},
        {u"c_int LIKE 'a'", "error: Expected Char, GUID, or VarChar expression but instead found c_int"},
        {u"c_text CONTAINS 'word'", "4/0/0/0"},
        {u"c_char CONTAINS 'word'", "error: Invalid expression c_char found, CONTAINS or DOES NOT CONTAIN can only be "
                                    "used with a text-indexed column with a matching collation"},
        {u"'a' CONTAINS 'word'", "error: Expected column name expression but instead found 'a'"},
        {u"c_int IS NULL", "4/0/0/0"},
        {u"(c_int, c_char) = (1, 'a')", "4/0/0/0"},
        {u"(c_int, c_char) = (1, 'a', 2)", "error: Invalid expression (1, 'a', 2) found, invalid number of row value "
                                           "members specified"},
        {u"(c_int, c_char) = 1", "error: Expected row value but instead found 1"},
        {u"c_date = DATE '2024-02-30'", "error: Expected Date expression but instead found DATE '2024-02-30'"},
        {u"c_time = TIME '25:00'", "error: Expected Time expression but instead found TIME '25:00'"},
        {u"c_date = DATE '2024-02-29'", "4/0/0/0"},
    });
}

TEST(HLVValidaterType, CastRules)
{
    ExpectExprTypes({
        {u"CAST(c_int AS VARCHAR(10))", "1/0/10/0"},
        {u"CAST(c_char AS INTEGER)", "6/0/0/0"},
        {u"CAST(c_ts AS DATE)", "10/0/0/0"},
        {u"CAST(c_date AS TIMESTAMP)", "12/0/0/0"},
        {u"CAST(c_int AS INTERVAL DAY)", "14/128/0/0"},
        {u"CAST(c_iy AS INTERVAL YEAR TO MONTH)", "13/6/0/0"},
        {u"CAST(c_dec AS DECIMAL(12,3))", "9/0/0/3"},
        {u"CAST(c_char AS GUID)", "1/140/38/0"},
        {u"CAST(NULL AS DATE)", "10/0/0/0"},
        {u"CAST(c_date AS TIME)", "error: Expected Char, VarChar, Byte, VarByte, Time, or Timestamp expression but "
                                  "instead found c_date"},
        {u"CAST(c_int AS INTERVAL YEAR TO MONTH)", "error: Expected Char, VarChar, Byte, VarByte, Interval Year, "
                                                   "Interval Year To Month, or Interval Month expression but instead "
                                                   "found c_int"},
        {u"CAST(c_blob AS INTEGER)", "error: Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, "
                                     "BigInt, Float, Decimal, Interval Year, Interval Month, Interval Day, Interval "
                                     "Hour, Interval Minute, Interval Second, or Interval MSecond expression but "
                                     "instead found c_blob"},
        {u"CAST(c_char AS VARCHAR(0))", "error: Invalid expression 0 found, an invalid length was specified"},
        {u"CAST(c_char AS VARCHAR(10) COLLATE ENU_CI)", "1/0/10/0"},
        {u"CAST(c_char AS VARCHAR(10) COLLATE NOPE)", "error: Invalid expression NOPE found, the collation does not "
                                                      "exist"},
    });
}

TEST(HLVValidaterType, AssignabilityAndWidening)
{
    // The required type of a column default or computed expression.
    struct TCase {
        const char16_t* Text;
        int32_t Type;
        int32_t SubType;
        const char* Expected;
    };
    const std::vector<TCase> cases = {
        {u"c_int + 1", HLV_TYPE_BIGINT, 0, "6/0/0/0"},
        {u"c_clob", HLV_TYPE_CHAR, 0, "3/150/0/0"},
        {u"c_blob", HLV_TYPE_CHAR, 0, "error: Expected CLOB expression but instead found c_blob"},
        {u"c_date", HLV_TYPE_TIMESTAMP, 0, "10/0/0/0"},
        {u"c_ts", HLV_TYPE_DATE, 0, "error: Expected NULL or Date expression but instead found c_ts"},
        {u"NULL", HLV_TYPE_TIME, 0, "0/0/0/0"},
        {u"c_ihour", HLV_TYPE_DAY_TIME, HLV_INTERVAL_HOUR_TO_MINUTE, "14/64/0/0"},
        {u"c_iday", HLV_TYPE_DAY_TIME, HLV_INTERVAL_HOUR_TO_MINUTE,
         "error: Expected NULL, Interval Hour, Interval Hour To Minute, Interval Hour To Second, or Interval Hour To "
         "MSecond expression but instead found c_iday"},
        {u"c_int", HLV_TYPE_BOOLEAN, 0, "6/0/0/0"},
        {u"c_float", HLV_TYPE_BOOLEAN, 0, "error: Expected NULL, Boolean, SmallInt, Integer, or BigInt expression but "
                                          "instead found c_float"},
    };
    for (const TCase& c : cases) {
        TCatalogExpr expr(Catalog(), TMode::Expression, testcatalog::ExpressionOptions());
        expr.RequiredDataType = c.Type;
        expr.RequiredSubType = c.SubType;
        expr.SetExpression(c.Text);
        TCompiled compiled;
        compiled.Result = testcatalog::CompileCatching(expr);
        if (compiled.Result.Failed)
            EXPECT_EQ("error: " + compiled.Result.Error, c.Expected) << parsetest::Narrow(c.Text);
        else
            EXPECT_EQ(std::to_string(expr.Tokens()->DataType()) + "/" + std::to_string(expr.Tokens()->SubType()) +
                          "/" + std::to_string(expr.Tokens()->Length()) + "/" +
                          std::to_string(expr.Tokens()->Scale()),
                      c.Expected)
                << parsetest::Narrow(c.Text);
    }
    // Conditional results are widened to one type.
    ExpectExprTypes({
        {u"CASE WHEN c_bool THEN c_small WHEN c_int > 1 THEN c_int ELSE c_dec END", "9/0/0/2"},
        {u"COALESCE(NULL, c_fixchar, c_char)", "1/0/20/0"},
        {u"COALESCE(c_small, c_big)", "7/0/0/0"},
        {u"COALESCE(NULL, NULL)", "error: Invalid expression NULL found, at least one of the result expressions must "
                                  "be non-NULL"},
        {u"COALESCE(c_int)", "error: Invalid expression c_int found, the COALESCE function must contain more than one "
                             "argument"},
        {u"IF(c_bool, c_char, c_int)", "error: Expected NULL, Char, GUID, or VarChar expression but instead found "
                                       "c_int"},
        {u"NULLIF(c_dec, c_int)", "9/0/0/2"},
    });
}

TEST(HLVValidaterType, ErrorsCarryLineColumnAndHolderName)
{
    const TCompiled compiled = Compile(u"c_int +\n  c_char");
    ASSERT_TRUE(compiled.Result.Failed);
    EXPECT_EQ(compiled.Result.Code, HLV_ERROR_COMPILE);
    EXPECT_EQ(compiled.Result.Line, 2);
    EXPECT_EQ(compiled.Result.Column, 3);
    EXPECT_EQ(compiled.Result.Message, "An error was found in the expression at line 2 and column 3 (Expected "
                                       "SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
                                       "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval "
                                       "MSecond expression but instead found c_char)");
    // A failed compile leaves the expression not compiled, without a tree.
    EXPECT_FALSE(compiled.Expr->Compiled());
    EXPECT_EQ(compiled.Expr->Tokens(), nullptr);
    // Unknown names: the catalog's error; an unknown column outside a query names the procedural kinds.
    EXPECT_EQ(Compile(u"nosuch + 1").Error(), "Invalid expression nosuch found, the column does not exist");
    TCatalogExpr tableless(Catalog(), TMode::Expression, testcatalog::ExpressionOptions());
    tableless.DefaultTable.clear();
    tableless.SetExpression(u"nosuch + 1");
    EXPECT_EQ(testcatalog::CompileCatching(tableless).Error, "Expected array variable name, array variable element "
                                                             "name, or variable name expression but instead found "
                                                             "nosuch");
}

TEST(HLVValidaterType, NamesOfTypeSetsAndTokenKinds)
{
    EXPECT_EQ(TypeSetNames({4}, {0}), u"Boolean expression");
    EXPECT_EQ(TypeSetNames({10, 12}, {0}), u"Date or Timestamp expression");
    EXPECT_EQ(TypeSetNames({10, 11, 12}, {0}), u"Date, Time, or Timestamp expression");
    EXPECT_EQ(TypeSetNames({0, 1, 3}, {0, 150}), u"NULL, VarChar, CLOB, or BLOB expression");
    EXPECT_EQ(TokenKindNames({ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF}),
              u"array variable name, array variable element name, or variable name expression");
    EXPECT_EQ(TokenKindNames({ttCOLUMNREF}), u"column name expression");
}

} // namespace hlv
