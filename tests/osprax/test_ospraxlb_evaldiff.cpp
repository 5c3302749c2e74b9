// The ISAM evaluator against sqlite3: generated rows and generated expressions (arithmetic, comparisons, string and
// date functions) give the same values in both, and the reduced tree of every expression gives the same value as the
// unreduced one on every row.
//
// The engine differs from SQL on purpose, and the generator writes the sqlite side so that it computes the engine's
// rule:
// - NULL = NULL is true: no generated comparison has a NULL operand (divisors are never 0); string functions with an
//   empty result are the exception, see the next point.
// - "" is NULL: an empty text result of the engine is NULL, sqlite's is ''; both print as an empty line, and the
//   engine reads a NULL string operand of comparisons, "+" and LIKE as "", so they agree.
// - integer / integer is a float: the sqlite side divides CAST(a AS REAL) by b.
// - "+" of strings is ||, MOD is %, SUBSTRING is substr, POSITION is instr, dates are ISO text there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/osprax/ospraxevaltesthelpers.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// The kind stays with each expression up to SameValue, where Float is compared with a tolerance
// and the other kinds as exact text.
enum class TKind { Int, Float, Text, Date, Bool };

// One expression written twice, for the engine and for sqlite. Larger expressions are built by
// joining the texts of smaller ones, so both sides must change together in each case of the
// generator.
struct TExpr {
    std::string Ours;
    std::string Sqlite;
    TKind Kind;
};

// The values of one row, kept once and used twice: in the INSERT for sqlite and in TDiffRow::Load
// for the engine. D and E are ISO text here.
struct TRowValues {
    int32_t A, B;
    double F, G;
    std::string S, T, D, E;
};

// Builds random expressions by recursion, one method for each kind of value. Operands are drawn in
// separate statements because C++ does not fix the order in which function arguments are
// evaluated; drawing both inside one call could give other expressions on another compiler.
class TGenerator {
public:
    explicit TGenerator(uint32_t ASeed) : FRandom(ASeed) {}

    // Gives 0 to ACount - 1; ACount must be positive, as 0 would divide by zero. The plain modulo
    // keeps the sequence the same with every standard library, which the standard distributions do
    // not promise.
    int Pick(int ACount) { return static_cast<int>(FRandom() % static_cast<uint32_t>(ACount)); }

    TExpr Int(int ADepth)
    {
        // At depth 0 or below only the first three cases, the leaves, can be picked, and nested
        // calls pass a smaller depth, so the recursion ends. Negative depths do occur: Bool(0)
        // asks for Int(-1). New leaves must go to the front and the limit of 3 must grow with
        // them.
        switch (ADepth <= 0 ? Pick(3) : Pick(12)) {
        case 0:
            return Pick(2) == 0 ? TExpr{"A", "A", TKind::Int} : TExpr{"B", "B", TKind::Int};
        case 1:
        case 2: {
            // Literals run from -10 to 10, and two of the three leaf cases lead here.
            const std::string n = std::to_string(Pick(21) - 10);
            return {n, n, TKind::Int};
        }
        case 3:
        case 4: {
            const char* op = Pick(2) == 0 ? "+" : "-";
            const TExpr l = Int(ADepth - 1);
            const TExpr r = Int(ADepth - 1);
            return Binary(l, op, op, r, TKind::Int);
        }
        case 5: {
            // Products of leaves only: no 32-bit wrap, which sqlite would not share.
            const TExpr l = Int(0);
            const TExpr r = Int(0);
            return Binary(l, "*", "*", r, TKind::Int);
        }
        case 6: {
            // The right side comes from Divisor because sqlite gives NULL for a modulo by zero.
            const TExpr l = Int(ADepth - 1);
            const TExpr r = Divisor();
            return Binary(l, "MOD", "%", r, TKind::Int);
        }
        case 7: {
            const TExpr t = Text(ADepth - 1);
            return {"LENGTH(" + t.Ours + ")", "length(" + t.Sqlite + ")", TKind::Int};
        }
        case 8: {
            const TExpr t = Text(ADepth - 1);
            // Both functions count from 1 and give 0 when nothing is found. The mixed case of 'bA'
            // shows whether the search respects case.
            const std::string sought = Pick(2) == 0 ? "'a'" : "'bA'";
            return {"POSITION(" + sought + " IN " + t.Ours + ")", "instr(" + t.Sqlite + ", " + sought + ")",
                    TKind::Int};
        }
        case 9: {
            // strftime returns text padded with zeros, such as "03" for March; the CAST below
            // turns it into the 3 that the engine prints.
            static const char* const Parts[][2] = {{"YEAR", "%Y"}, {"MONTH", "%m"}, {"DAY", "%d"},
                                                   {"DAYOFYEAR", "%j"}};
            const auto& part = Parts[Pick(4)];
            const TExpr d = Date(ADepth - 1);
            // sqlite counts Sunday as 0, the engine counts Monday as 1 up to Sunday as 7. Sunday
            // becomes (0 + 6) % 7 + 1 = 7 and Monday (1 + 6) % 7 + 1 = 1.
            if (Pick(4) == 0)
                return {"EXTRACT(DAYOFWEEK FROM " + d.Ours + ")",
                        "((CAST(strftime('%w', " + d.Sqlite + ") AS INTEGER) + 6) % 7 + 1)", TKind::Int};
            return {"EXTRACT(" + std::string(part[0]) + " FROM " + d.Ours + ")",
                    "CAST(strftime('" + std::string(part[1]) + "', " + d.Sqlite + ") AS INTEGER)", TKind::Int};
        }
        case 10: {
            // julianday gives a float, though the difference of two dates is whole. Without the
            // CAST sqlite would print 5.0 where the engine prints 5.
            const TExpr l = Date(ADepth - 1);
            const TExpr r = Date(ADepth - 1);
            return {"(" + l.Ours + " - " + r.Ours + ")",
                    "CAST(julianday(" + l.Sqlite + ") - julianday(" + r.Sqlite + ") AS INTEGER)", TKind::Int};
        }
        default: {
            const TExpr i = Int(ADepth - 1);
            return {"ABS(" + i.Ours + ")", "abs(" + i.Sqlite + ")", TKind::Int};
        }
        }
    }

    TExpr Float(int ADepth)
    {
        switch (ADepth <= 0 ? 0 : Pick(6)) {
        case 0:
            return Pick(2) == 0 ? TExpr{"F", "F", TKind::Float} : TExpr{"G", "G", TKind::Float};
        case 1: {
            // Without the CAST sqlite would divide integers and give 3 for 7 / 2, where the engine
            // gives 3.5.
            const TExpr l = Int(ADepth - 1);
            const TExpr r = Divisor();
            return {"(" + l.Ours + " / " + r.Ours + ")", "(CAST(" + l.Sqlite + " AS REAL) / " + r.Sqlite + ")",
                    TKind::Float};
        }
        case 2: {
            const TExpr l = Float(ADepth - 1);
            // The right side may be an integer; the float on the left keeps the result a float, so
            // the kind stays Float.
            const TExpr r = Pick(2) == 0 ? Float(ADepth - 1) : Int(ADepth - 1);
            const char* op = Pick(2) == 0 ? "+" : "-";
            return Binary(l, op, op, r, TKind::Float);
        }
        case 3: {
            const TExpr l = Float(0);
            const TExpr r = Pick(2) == 0 ? Float(0) : Int(0);
            return Binary(l, "*", "*", r, TKind::Float);
        }
        case 4: {
            const TExpr l = Float(ADepth - 1);
            return {"ABS(" + l.Ours + ")", "abs(" + l.Sqlite + ")", TKind::Float};
        }
        default: {
            // A Float text starts with a column name, a parenthesis or ABS, never with a minus
            // sign. The sign added here thus cannot form "--", which starts a comment in SQL.
            const TExpr l = Float(ADepth - 1);
            return {"(-" + l.Ours + ")", "(-" + l.Sqlite + ")", TKind::Float};
        }
        }
    }

    TExpr Text(int ADepth)
    {
        switch (ADepth <= 0 ? Pick(3) : Pick(11)) {
        case 0:
            return {"S", "S", TKind::Text};
        case 1:
            return {"T", "T", TKind::Text};
        case 2: {
            // The literals mix upper and lower case and have "a" at both ends and in the middle,
            // so that trimming, replacing, searching and LIKE all find something to act on.
            static const char* const Literals[] = {"'ab'", "'B'", "'cab'", "'aaa'", "'Ab c'"};
            const char* literal = Literals[Pick(5)];
            return {literal, literal, TKind::Text};
        }
        case 3: {
            const TExpr l = Text(ADepth - 1);
            const TExpr r = Text(ADepth - 1);
            return Binary(l, "+", "||", r, TKind::Text);
        }
        case 4: {
            const TExpr t = Text(ADepth - 1);
            return Pick(2) == 0 ? TExpr{"UPPER(" + t.Ours + ")", "upper(" + t.Sqlite + ")", TKind::Text}
                                : TExpr{"LOWER(" + t.Ours + ")", "lower(" + t.Sqlite + ")", TKind::Text};
        }
        case 5:
        case 6: {
            const TExpr t = Text(ADepth - 1);
            // The start is 1 to 4 and never 0 or negative, since substr counts a negative start
            // from the end of the text. A start past the end, or a count of 0, gives the empty
            // result described at the top.
            const std::string start = std::to_string(1 + Pick(4));
            if (Pick(2) == 0)
                return {"SUBSTRING(" + t.Ours + " FROM " + start + ")", "substr(" + t.Sqlite + ", " + start + ")",
                        TKind::Text};
            const std::string count = std::to_string(Pick(5));
            return {"SUBSTRING(" + t.Ours + " FROM " + start + " FOR " + count + ")",
                    "substr(" + t.Sqlite + ", " + start + ", " + count + ")", TKind::Text};
        }
        case 7: {
            // Only the lower-case "a" is trimmed: 'aaa' becomes empty, while 'Ab c' stays as it
            // is.
            static const char* const Kinds[][2] = {{"BOTH", "trim"}, {"LEADING", "ltrim"}, {"TRAILING", "rtrim"}};
            const auto& kind = Kinds[Pick(3)];
            const TExpr t = Text(ADepth - 1);
            return {"TRIM(" + std::string(kind[0]) + " 'a' FROM " + t.Ours + ")",
                    std::string(kind[1]) + "(" + t.Sqlite + ", 'a')", TKind::Text};
        }
        case 8: {
            const TExpr t = Text(ADepth - 1);
            // The replacement is longer than the text it replaces and does not contain it: 'cab'
            // becomes 'cxyb'.
            return {"REPLACE('a' WITH 'xy' IN " + t.Ours + ")", "replace(" + t.Sqlite + ", 'a', 'xy')",
                    TKind::Text};
        }
        case 9: {
            const TExpr t = Text(ADepth - 1);
            const std::string n = std::to_string(Pick(5));
            return {"LEFT(" + t.Ours + ", " + n + ")", "substr(" + t.Sqlite + ", 1, " + n + ")", TKind::Text};
        }
        default: {
            const TExpr t = Text(ADepth - 1);
            const TExpr u = Text(ADepth - 1);
            return {"CONCAT(" + t.Ours + ", " + u.Ours + ")", "(" + t.Sqlite + " || " + u.Sqlite + ")", TKind::Text};
        }
        }
    }

    TExpr Date(int ADepth)
    {
        // Above depth 0 half of the picks add or subtract days and the other half are plain
        // columns.
        switch (ADepth <= 0 ? Pick(2) : Pick(4)) {
        case 0:
            return {"D", "D", TKind::Date};
        case 1:
            return {"E", "E", TKind::Date};
        default: {
            const TExpr d = Date(ADepth - 1);
            // The number is a leaf, so a date moves by at most 20 days per step. sqlite takes the
            // shift as text, such as '5 days'. The inner parentheses matter for negative literals:
            // minus (-5) becomes 5, where two adjacent minus signs would start a comment.
            const TExpr n = Int(0);
            if (Pick(2) == 0)
                return {"(" + d.Ours + " + " + n.Ours + ")", "date(" + d.Sqlite + ", (" + n.Sqlite + ") || ' days')",
                        TKind::Date};
            return {"(" + d.Ours + " - " + n.Ours + ")", "date(" + d.Sqlite + ", (-(" + n.Sqlite + ")) || ' days')",
                    TKind::Date};
        }
        }
    }

    // Comparisons between values of one kind only, so that reduction converts nothing across types.
    TExpr Bool(int ADepth)
    {
        // At depth 0 a Bool is still a comparison, of two integers or two texts. Its operands are
        // then asked for with depth -1 and are leaves.
        switch (ADepth <= 0 ? Pick(2) : Pick(9)) {
        case 0: {
            static const char* const Ops[] = {"=", "<>", "<", ">", "<=", ">="};
            const char* op = Ops[Pick(6)];
            const TExpr l = Int(ADepth - 1);
            const TExpr r = Int(ADepth - 1);
            return Binary(l, op, op, r, TKind::Bool);
        }
        case 1: {
            static const char* const Ops[] = {"=", "<>", "<", ">", "<=", ">="};
            const char* op = Ops[Pick(6)];
            const TExpr l = Text(ADepth - 1);
            const TExpr r = Text(ADepth - 1);
            return Binary(l, op, op, r, TKind::Bool);
        }
        case 2: {
            // No equality of floats: the engine computes in 80 bits and could differ in the last place.
            const char* op = Pick(2) == 0 ? "<" : ">";
            const TExpr l = Float(ADepth - 1);
            const TExpr r = Float(ADepth - 1);
            return Binary(l, op, op, r, TKind::Bool);
        }
        case 3: {
            static const char* const Ops[] = {"=", "<", ">="};
            // The dates are compared as text by sqlite, which gives the order of the calendar
            // because ISO dates have a fixed width with the year first.
            static const char* const Literals[] = {"'2024-03-01'", "'2023-12-31'", "'2025-06-15'"};
            const char* op = Ops[Pick(3)];
            const TExpr l = Date(ADepth - 1);
            // A literal gets no sqlite text of its own; the return below then uses the engine's
            // text for both sides, as the quoted date is written alike in both.
            const TExpr r = Pick(2) == 0 ? Date(ADepth - 1) : TExpr{Literals[Pick(3)], "", TKind::Date};
            return {"(" + l.Ours + " " + op + " " + r.Ours + ")",
                    "(" + l.Sqlite + " " + op + " " + (r.Sqlite.empty() ? r.Ours : r.Sqlite) + ")", TKind::Bool};
        }
        case 4: {
            const char* op = Pick(2) == 0 ? "AND" : "OR";
            const TExpr l = Bool(ADepth - 1);
            const TExpr r = Bool(ADepth - 1);
            return Binary(l, op, op, r, TKind::Bool);
        }
        case 5: {
            const TExpr b = Bool(ADepth - 1);
            return {"(NOT " + b.Ours + ")", "(NOT " + b.Sqlite + ")", TKind::Bool};
        }
        case 6: {
            // The list holds two leaves and a constant, so it may contain columns and duplicates,
            // not just distinct literals.
            const TExpr v = Int(ADepth - 1);
            const TExpr a = Int(0);
            const TExpr b = Int(0);
            const char* op = Pick(2) == 0 ? " IN " : " NOT IN ";
            return {"(" + v.Ours + op + "(" + a.Ours + ", " + b.Ours + ", 3))",
                    "(" + v.Sqlite + op + "(" + a.Sqlite + ", " + b.Sqlite + ", 3))", TKind::Bool};
        }
        case 7: {
            // The bounds are not sorted. With a lower bound of 5 and an upper one of -3, BETWEEN
            // is false for all values and NOT BETWEEN is true, and both sides must agree on that.
            const TExpr v = Int(ADepth - 1);
            const TExpr l = Int(0);
            const TExpr h = Int(0);
            const char* op = Pick(2) == 0 ? " BETWEEN " : " NOT BETWEEN ";
            return {"(" + v.Ours + op + l.Ours + " AND " + h.Ours + ")",
                    "(" + v.Sqlite + op + l.Sqlite + " AND " + h.Sqlite + ")", TKind::Bool};
        }
        default: {
            // Patterns that are never all wildcards: the engine's NULL text matches no pattern, sqlite's '' matches
            // '%'.
            static const char* const Patterns[] = {"'a%'", "'%b'", "'_a%'", "'%A%'", "'ab'", "'a_'", "'%c_'"};
            // The patterns cover a fixed start, a fixed end, a fixed middle, single-character
            // wildcards and no wildcard at all. Case counts, as the test switches sqlite to
            // case-sensitive LIKE.
            const char* pattern = Patterns[Pick(7)];
            const TExpr t = Text(ADepth - 1);
            const char* op = Pick(3) == 0 ? " NOT LIKE " : " LIKE ";
            return {"(" + t.Ours + op + pattern + ")", "(" + t.Sqlite + op + pattern + ")", TKind::Bool};
        }
        }
    }

    TExpr Any(int ADepth)
    {
        // The five kinds are equally likely at the root, whatever number of cases each method has.
        switch (Pick(5)) {
        case 0:
            return Int(ADepth);
        case 1:
            return Float(ADepth);
        case 2:
            return Text(ADepth);
        case 3:
            return Date(ADepth);
        default:
            return Bool(ADepth);
        }
    }

private:
    std::mt19937 FRandom;

    TExpr Divisor()
    {
        // A divisor is the column B or a literal from -5 to 5 without 0. The column is usable only
        // because the test fills B with values other than 0; a row with B = 0 would break every
        // expression that divides by it.
        if (Pick(2) == 0)
            return {"B", "B", TKind::Int};
        const std::string n = std::to_string(Pick(2) == 0 ? -(1 + Pick(5)) : 1 + Pick(5));
        return {n, n, TKind::Int};
    }

    static TExpr Binary(const TExpr& ALeft, const char* AOurs, const char* ASqlite, const TExpr& ARight, TKind AKind)
    {
        // The parentheses make both parsers build the same tree, whatever their operator
        // precedence. The blanks keep the operator apart from a negative literal: "(A - -5)" is a
        // subtraction, while "--" would start a comment.
        return {"(" + ALeft.Ours + " " + AOurs + " " + ARight.Ours + ")",
                "(" + ALeft.Sqlite + " " + ASqlite + " " + ARight.Sqlite + ")", AKind};
    }
};

// The engine's side of the table, with the same column names as in CREATE TABLE. One object serves
// all expressions, and Load replaces its values for each row.
class TDiffRow : public TTestRow {
public:
    TDiffRow()
    {
        Declare("A", fdtInteger, 4);
        Declare("B", fdtInteger, 4);
        Declare("F", fdtFloat, 8);
        Declare("G", fdtFloat, 8);
        Declare("S", fdtString, 11);
        Declare("T", fdtString, 11);
        Declare("D", fdtDate, 4);
        Declare("E", fdtDate, 4);
    }
    // Every declared column is set on each call; one left out would keep the value of the previous
    // row and differ from sqlite.
    void Load(const TRowValues& AValues)
    {
        Set<int32_t>("A", AValues.A);
        Set<int32_t>("B", AValues.B);
        Set<double>("F", AValues.F);
        Set<double>("G", AValues.G);
        SetText("S", AValues.S);
        SetText("T", AValues.T);
        Set<int32_t>("D", Day(AValues.D));
        Set<int32_t>("E", Day(AValues.E));
    }
    // A date field holds the engine's day number as a 32-bit integer, so the ISO text is parsed
    // and the time part, zero here, is dropped.
    static int32_t Day(const std::string& AText)
    {
        int32_t day = 0;
        int32_t ms = 0;
        DateTimeToDayAndTime(AnsiStrToDate(AText), day, ms);
        return day;
    }
};

// The engine's value as sqlite prints it: Booleans as 1 or 0, NULL as an empty line.
std::string AsSqlite(const TOSPRAXExprToken* AToken)
{
    if (AToken->IsNull)
        return "";
    const std::string text = Render(AToken);
    // A comparison in sqlite yields the integers 1 and 0, so the engine's word is translated
    // before the texts are compared.
    if (AToken->DataType == fdtBoolean)
        return text == "TRUE" ? "1" : "0";
    return text;
}

bool SameValue(TKind AKind, const std::string& AOurs, const std::string& ASqlite)
{
    // An empty text stands for NULL and is compared as text even for floats. strtod would read it
    // as 0, and a NULL would then pass as equal to 0.0.
    if (AKind != TKind::Float || AOurs.empty() || ASqlite.empty())
        return AOurs == ASqlite;
    const double ours = std::strtod(AOurs.c_str(), nullptr);
    const double theirs = std::strtod(ASqlite.c_str(), nullptr);
    // The tolerance is 1e-9 for values up to 1 and grows with larger ones: a result of 1000000 may
    // differ by 0.001. sqlite prints fewer digits than a double holds, so exact equality cannot be
    // asked for.
    return std::fabs(ours - theirs) <= 1e-9 * std::max(1.0, std::fabs(theirs));
}

std::string SqlText(const std::string& AText)
{
    // No quote is doubled here. That is enough for the generated texts, made of a, b, c, A, B and
    // blanks, and for the dates; a text with a quote would end the SQL literal early.
    return "'" + AText + "'";
}

} // namespace

TEST(OSPRAXExprEvaluatorDifferential, AgreesWithSqliteAndWithItsReduction)
{
    // The seeds for the rows and for the generator are fixed, so a failing expression can be run
    // again.
    std::mt19937 random(20240301);
    const auto pick = [&random](int ACount) { return static_cast<int>(random() % static_cast<uint32_t>(ACount)); };
    const auto text = [&] {
        std::string value;
        // One to five characters, so no column is ever empty, which the engine would take as NULL.
        // Blanks may stand at either end and have to survive in both systems.
        for (int n = 1 + pick(5); n > 0; --n)
            value.push_back("abcAB "[pick(6)]);
        return value;
    };
    // Some of these values, such as 0.1 and 1000 / 7, have no exact binary form, so rounding plays
    // a part in the results.
    const double floats[] = {-2.5, 0.1, 3.75, 10.0, -0.3, 1000.0 / 7.0, 0.0, 123456.789};
    std::vector<TRowValues> rows;
    // LIKE ignores the case of ASCII letters in sqlite by default. Without this setting the LIKE
    // cases would differ from the engine.
    std::string sql = "PRAGMA case_sensitive_like=ON;\n"
                      "CREATE TABLE t(id INTEGER, A INTEGER, B INTEGER, F REAL, G REAL, S TEXT, T TEXT, D TEXT, "
                      "E TEXT);\n";
    for (int i = 0; i < 24; ++i) {
        TRowValues row;
        row.A = pick(41) - 20;
        // B is -6 to 6 but never 0, because Divisor uses the column as it is.
        row.B = pick(2) == 0 ? -(1 + pick(6)) : 1 + pick(6);
        row.F = floats[pick(8)];
        row.G = floats[pick(8)];
        row.S = text();
        row.T = text();
        char date[40];
        // Days stop at 28, so the date exists in each month without a calendar check.
        std::snprintf(date, sizeof(date), "%04d-%02d-%02d", 2023 + pick(3), 1 + pick(12), 1 + pick(28));
        row.D = date;
        std::snprintf(date, sizeof(date), "%04d-%02d-%02d", 2023 + pick(3), 1 + pick(12), 1 + pick(28));
        row.E = date;
        rows.push_back(row);
        char floatsText[64];
        // Seventeen significant digits restore a double exactly, so both sides start from the same
        // value.
        std::snprintf(floatsText, sizeof(floatsText), "%.17g, %.17g", row.F, row.G);
        sql += "INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(row.A) + ", " +
               std::to_string(row.B) + ", " + floatsText + ", " + SqlText(row.S) + ", " + SqlText(row.T) + ", " +
               SqlText(row.D) + ", " + SqlText(row.E) + ");\n";
    }
    TGenerator generator(7);
    std::vector<TExpr> expressions;
    for (int i = 0; i < 400; ++i) {
        // Depths of 1 to 3 keep the expressions small enough to read in a failure message and
        // still nest several functions.
        expressions.push_back(generator.Any(1 + generator.Pick(3)));
        // The order by id makes the output follow the order of rows, which the comparison below
        // relies on.
        sql += "SELECT " + expressions.back().Sqlite + " FROM t ORDER BY id;\n";
    }
    const std::vector<std::string> results = RunSqlite(sql);
    // 400 expressions over 24 rows must give 9600 lines, and a NULL or empty result still counts
    // as one. A missing or extra line would shift the results after it to the wrong row, so the
    // test stops here.
    ASSERT_EQ(results.size(), expressions.size() * rows.size());

    TDiffRow row;
    size_t line = 0;
    int checked = 0;
    for (const TExpr& expression : expressions) {
        // Each expression is parsed once and then evaluated for all rows. A result left in the
        // tree from one row would show up as a wrong value in the next.
        TOSPRAXExprTree tree = ParseVerified(expression.Ours, &row);
        TOSPRAXExprTree reduced(ReduceExpression(tree.get(), 0, false, row.Handler(), true));
        for (const TRowValues& values : rows) {
            row.Load(values);
            EvaluateExpression(tree.get(), nullptr, 0, row.Handler());
            const std::string ours = AsSqlite(tree.get());
            // Moves on by one for each expression and row, in the same nesting as the SELECTs and
            // their rows. Skipping a row in this loop would misalign what follows.
            const std::string& theirs = results[line++];
            ASSERT_TRUE(SameValue(expression.Kind, ours, theirs))
                << expression.Ours << "\n  sqlite: " << expression.Sqlite << "\n  row S=" << values.S
                << " T=" << values.T << " A=" << values.A << " B=" << values.B << " D=" << values.D
                << "\n  engine " << ours << " sqlite " << theirs;
            EvaluateExpression(reduced.get(), nullptr, 0, row.Handler());
            // The reduced tree must give the same text as the full one, floats included; the
            // tolerance applies only to the comparison with sqlite.
            ASSERT_EQ(AsSqlite(reduced.get()), ours) << "reduced: " << expression.Ours;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 400 * 24);
}
