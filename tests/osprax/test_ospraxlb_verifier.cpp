// ISAM expression verifier: result types and sizes of operators and functions, the error texts with their positions,
// parameter typing, the conditional functions' alternatives, CAST sizes, the TRUE rewrite of filters and custom
// functions.
#include <gtest/gtest.h>

#include <string>

#include "tests/osprax/ospraxevaltesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// One column of every type the verifier knows.
class TTypedRow : public TTestRow {
public:
    // The size comes third in a declaration, then the subtype and the decimals. String sizes count
    // one byte beyond the text, so Name holds 20 characters in its 21 bytes, and the expected
    // sizes further down build on that. Changing a size, a subtype or the decimals here changes
    // results that the tests below compare.
    TTypedRow()
    {
        Declare("Name", fdtString, 21);
        Declare("LongName", fdtString, 41);
        Declare("Qty", fdtInteger, 4);
        Declare("Small", fdtSmallInt, 2);
        Declare("Big", fdtLargeInt, 8);
        Declare("Code", fdtWord, 2);
        // An integer by type, with the auto-increment mark as its subtype. MIN(Id) is expected as
        // 6/0/4/0, so the mark does not pass on to the aggregate's result.
        Declare("Id", fdtInteger, 4, fstAutoInc);
        // The one column with decimals. A result that stays BCD carries them on, as in Qty + Price
        // with 8/0/34/2, while mixing with a float, as in Ratio - Price, gives 7/0/8/0 and drops
        // them.
        Declare("Price", fdtBCD, BCDSize, 0, 2);
        // A float whose subtype makes it money. The subtype survives arithmetic from either side:
        // Money - Ratio and Ratio - Money are both expected as 7/21/8/0.
        Declare("Money", fdtFloat, 8, fstCurrency);
        Declare("Ratio", fdtFloat, 8);
        Declare("Born", fdtDate, 4);
        Declare("At", fdtTime, 4);
        Declare("Stamp", fdtTimestamp, 8);
        Declare("Active", fdtBoolean, 2);
        Declare("Notes", fdtBlob, 1, fstMemo);
        Declare("Pic", fdtBlob, 1, fstGraphic);
        Declare("Raw", fdtBytes, 8);
    }
};

// DataType/SubType/DataSize/DataDecimals.
std::string Attributes(const TOSPRAXExprToken* AToken)
{
    // The fixed order lets one string comparison check the four values together. A cast to
    // VARCHAR(12) reads "1/0/13/0": type 1, no subtype, 12 characters plus one byte, no decimals.
    // A token that got no type reads "0/0/0/0".
    return std::to_string(AToken->DataType) + "/" + std::to_string(AToken->SubType) + "/" +
           std::to_string(AToken->DataSize()) + "/" + std::to_string(AToken->DataDecimals);
}

// The root's attributes, or "line:column message" of the error.
std::string Verified(const std::string& AText, const TTestRow& ARow, bool AAllowUnknownTypes = true)
{
    // Parsing stands outside the guarded block, so an exception from it reaches the test as such
    // and is not turned into an error string. The tree is declared here because the verifier
    // writes the types into its tokens, and they are read after the verifier is gone.
    TOSPRAXExprTree tree = Parse(AText, StatementOptions, true);
    const TParseFailure failure = CatchEngineError([&] {
        TOSPRAXExprVerifier verifier(nullptr);
        PrepareVerifier(verifier, &ARow, true);
        // The second argument is false for a statement and true for a filter; the last one lets
        // parameters take the type of their partner. With AAllowUnknownTypes false, an untyped
        // NULL or parameter is an error where it would otherwise pass.
        verifier.VerifyExpression(tree.get(), false, AAllowUnknownTypes, true);
    });
    // The position goes in front of the message, so a wrong column fails the comparison just as a
    // wrong text does. As success and failure both come back as a string, a case needs no flag for
    // which of the two it expects.
    if (failure.Failed)
        return std::to_string(failure.Line) + ":" + std::to_string(failure.Column) + " " + failure.Message;
    return Attributes(tree.get());
}

} // namespace

// Result types of the operators and of every function (its argument rules and its result rule), as type codes:
// 1 string, 2 date, 3 BLOB, 4 boolean, 5 smallint, 6 integer, 7 float, 8 BCD, 10 time, 11 timestamp, 12 word,
// 18 largeint; subtypes 21 money, 22 memo.
TEST(OSPRAXExprVerifier, ResultTypesAndSizes)
{
    const TTypedRow row;
    // Sizes follow the operands. Name + LongName gives 21 + 41 - 1 = 61, as two closing bytes
    // become one. REPEAT('ab', 3) gives 2 * 3 + 1 = 7, but REPEAT('ab', Qty) keeps the 3 bytes of
    // 'ab', because the count is not a constant. IF with 'many' and 'few' takes the longer text, 4
    // + 1 = 5.
    const struct {
        const char* Text;
        // Integer results widen: Small + Small is expected as 6 rather than 5, and Qty * Big as
        // 18. SUM widens its argument too, so SUM(Small) is 6 and SUM(Qty) is 18, whereas MIN(Id)
        // stays at 6. Division leaves the integers, so Qty / Qty is a float, while Price / Qty
        // stays BCD.
        const char* Expected;
    } cases[] = {
        {"Qty > 1", "4/0/2/0"},
        {"Name + LongName", "1/0/61/0"},
        {"Name + Notes", "3/22/21/0"},
        {"Born - Born", "6/0/4/0"},
        {"Stamp - Born", "7/0/8/0"},
        {"Stamp - At", "7/0/8/0"},
        {"Born + 1", "2/0/4/0"},
        {"1 + Born", "2/0/4/0"},
        {"At - 1000", "10/0/4/0"},
        {"At - At", "6/0/4/0"},
        {"Stamp + Big", "11/0/8/0"},
        {"Qty / Qty", "7/0/8/0"},
        {"Small + Small", "6/0/4/0"},
        {"Qty * Big", "18/0/8/0"},
        {"Qty + Price", "8/0/34/2"},
        {"Ratio - Price", "7/0/8/0"},
        {"Price / Qty", "8/0/34/2"},
        {"Qty MOD Small", "6/0/4/0"},
        {"Big MOD Qty", "18/0/8/0"},
        {"Money * 2", "7/21/8/0"},
        {"Money + Money", "7/21/8/0"},
        {"Money - Ratio", "7/21/8/0"},
        {"Ratio - Money", "7/21/8/0"},
        {"-Price", "8/0/34/2"},
        {"-Money", "7/21/8/0"},
        {"NOT Active", "4/0/2/0"},
        {"Qty IN (1, 2)", "4/0/2/0"},
        {"Name LIKE 'a%'", "4/0/2/0"},
        {"Notes LIKE 'a%'", "4/0/2/0"},
        {"Born BETWEEN '2024-01-01' AND '2024-12-31'", "4/0/2/0"},
        {"Active = 1", "4/0/2/0"},
        {"Raw = Raw", "4/0/2/0"},
        {"At > '10:00'", "4/0/2/0"},
        {"Stamp < '2024-01-01 10:00'", "4/0/2/0"},
        {"NULL + 1", "0/0/0/0"},
        // Aggregates.
        {"SUM(Small)", "6/0/4/0"},
        {"SUM(Code)", "6/0/4/0"},
        {"SUM(Qty)", "18/0/8/0"},
        {"SUM(Money)", "7/21/8/0"},
        {"SUM(Price)", "8/0/34/2"},
        {"SUM(NULL)", "7/0/8/0"},
        {"AVG(Born)", "2/0/4/0"},
        {"COUNT(*)", "6/0/4/0"},
        {"MIN(Id)", "6/0/4/0"},
        {"MAX(Name)", "1/0/21/0"},
        {"STDDEV(Qty)", "7/0/8/0"},
        {"LIST(Name)", "3/22/0/0"},
        // Text functions.
        {"UPPER(Name)", "1/0/21/0"},
        {"LOWER(Notes)", "3/22/1/0"},
        {"SUBSTRING(Name FROM 2 FOR 3)", "1/0/21/0"},
        {"REPLACE('a' WITH 'b' IN LongName)", "1/0/41/0"},
        {"POS('a' IN Name)", "6/0/4/0"},
        {"OCCURS('a' IN Notes)", "6/0/4/0"},
        {"TRIM(BOTH 'x' FROM LongName)", "1/0/41/0"},
        {"LENGTH(Notes)", "6/0/4/0"},
        {"LEFT(Name, 2)", "1/0/21/0"},
        {"RIGHT(Notes, 2)", "3/22/1/0"},
        {"REPEAT('ab', 3)", "1/0/7/0"},
        {"REPEAT('ab', Qty)", "1/0/3/0"},
        {"CONCAT(Name, LongName)", "1/0/61/0"},
        // CAST, EXTRACT and the time functions.
        {"CAST(Qty AS VARCHAR(12))", "1/0/13/0"},
        {"CAST(Name AS MEMO)", "3/22/21/0"},
        {"CAST(Qty AS GUID)", "1/50/39/0"},
        {"CAST(Name AS DECIMAL(10, 3))", "8/0/34/3"},
        {"CAST(Name AS DATE)", "2/0/4/0"},
        {"CAST(Stamp AS TIME)", "10/0/4/0"},
        {"CAST(Qty AS BOOLEAN)", "4/0/2/0"},
        {"CAST(NULL AS LARGEINT)", "18/0/8/0"},
        {"CAST(Name AS BYTES(6))", "9/0/6/0"},
        {"EXTRACT(YEAR FROM Born)", "6/0/4/0"},
        {"EXTRACT(YEAR FROM '2024-05-01')", "6/0/4/0"},
        {"EXTRACT(HOUR FROM '10:30')", "6/0/4/0"},
        {"YEARSFROMMSECS(Big)", "6/0/4/0"},
        {"CURRENT_DATE", "2/0/4/0"},
        {"CURRENT_TIMESTAMP", "11/0/8/0"},
        // Conditional functions take the attributes of their widest alternative.
        {"IF(Qty > 10 THEN 'many' ELSE 'few')", "1/0/5/0"},
        {"IF(Active THEN Small ELSE Big)", "18/0/8/0"},
        {"IF(Active THEN Price ELSE NULL)", "8/0/34/2"},
        {"IFNULL(Qty, 1, 2)", "6/0/4/0"},
        {"COALESCE(Name, LongName)", "1/0/41/0"},
        {"COALESCE(NULL, Qty)", "6/0/4/0"},
        {"NULLIF(Qty, 3)", "6/0/4/0"},
        {"CASE WHEN Active THEN 1 END", "6/0/4/0"},
        {"CASE WHEN Qty > 1 THEN 'a' WHEN Qty > 2 THEN 'bcd' ELSE NULL END", "1/0/4/0"},
        // Numeric functions.
        {"ABS(Money)", "7/21/8/0"},
        {"ROUND(Price, 1)", "8/0/34/2"},
        {"TRUNCATE(Ratio)", "7/0/8/0"},
        {"MOD(Qty, Big)", "18/0/8/0"},
        {"MOD(Small, Code)", "6/0/4/0"},
        {"SQRT(Qty)", "7/0/8/0"},
        {"POWER(Qty, 2)", "7/0/8/0"},
        {"ATAN2(Ratio, 1)", "7/0/8/0"},
        {"CEILING(Ratio)", "18/0/8/0"},
        {"FLOOR(Price)", "18/0/8/0"},
        {"PI()", "7/0/8/0"},
        {"RAND()", "7/0/8/0"},
        {"RAND(10)", "7/0/8/0"},
        {"SIGN(Ratio)", "6/0/4/0"},
        {"TEXTSEARCH('word' IN Notes)", "4/0/2/0"},
        {"TEXTOCCURS('word' IN Notes)", "6/0/4/0"},
        {"LASTAUTOINC('orders')", "6/0/4/0"},
    };
    // The check is not fatal, so the loop goes on after a mismatch. The appended text tells which
    // expression it was, as the reported source line is the same for the whole table.
    for (const auto& c : cases)
        EXPECT_EQ(Verified(c.Text, row), c.Expected) << c.Text;
}

// The texts: "Expected <types or kinds> but instead found <literal> in <context>" at the offending token, and the
// general errors at the token that stands furthest into the text.
TEST(OSPRAXExprVerifier, ErrorTextsAndPositions)
{
    const TTypedRow row;
    // These pieces hold type lists that several cases share. The names stand in the fixed order
    // that TypeSetTexts checks on its own, so a change to that order has to be made here too.
    const std::string numericOrBoolean =
        "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
    const std::string stringOrMemo = "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression";
    const std::string dateTime = "Expected NULL, Date, Time, or Timestamp expression";
    const std::string memo = "Expected NULL, Memo expression";
    const std::string numeric =
        "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
    const std::string integer = "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
    // Columns count from 1 and start over on a new line. In "Born = '2024-02-30'" the literal
    // begins at column 8; February has no 30th day, so it remains a string beside a date. In the
    // case with the line break, 'x' follows two blanks, a plus sign and a blank, hence 2:5.
    const struct {
        // Limits are probed one step outside the range: lengths 0 and 513 around 1 to 512, and
        // scale 5 above the largest allowed 4. WIDECHAR(257) is refused because 2 * 257 = 514
        // passes 512.
        const char* Text;
        // A std::string, as the texts are concatenated from the pieces above while the table is
        // built; a plain pointer into such a temporary would dangle by the time the loop reads it.
        std::string Expected;
    } cases[] = {
        {"Born = '2024-02-30'", "1:8 " + dateTime + " but instead found '2024-02-30' in SQL statement"},
        {"'a' + 1", "1:7 " + stringOrMemo + " but instead found 1 in SQL statement"},
        {"Pic = 'x'", "1:7 Expected NULL expression but instead found 'x' in SQL statement"},
        {"Qty LIKE '1%'", "1:1 " + memo + " but instead found Qty in SQL statement"},
        {"UPPER(5)", "1:7 " + memo + " but instead found 5 in SQL statement"},
        {"Qty = Name", "1:7 " + numericOrBoolean + " but instead found Name in SQL statement"},
        {"Name IN ('a', 1)", "1:15 " + stringOrMemo + " but instead found 1 in SQL statement"},
        {"NOT Qty", "1:5 Expected NULL, Boolean expression but instead found Qty in SQL statement"},
        {"Qty AND Active", "1:1 Expected NULL, Boolean expression but instead found Qty in SQL statement"},
        {"-Name", "1:2 " + numeric + " but instead found Name in SQL statement"},
        {"Qty MOD Ratio", "1:9 " + integer + " but instead found Ratio in SQL statement"},
        {"Qty\n  + 'x'", "2:5 Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, "
                         "Time, or Timestamp expression but instead found 'x' in SQL statement"},
        {"Born + Born", "1:8 " + integer + " but instead found Born in SQL statement"},
        {"Unknown = 1", "1:1 Expected column name but instead found Unknown in SQL statement"},
        {"TEXTSEARCH('word' IN 'text')", "1:22 Expected column name but instead found 'text' in SQL statement"},
        {"EXTRACT(YEAR FROM 'soon')", "1:19 " + dateTime + " but instead found 'soon' in SQL statement"},
        {"EXTRACT(YEAR FROM Name)", "1:19 " + dateTime + " but instead found Name in SQL statement"},
        {"IF(Active THEN 1 ELSE 'a')", "1:23 " + numericOrBoolean + " but instead found 'a' in SQL statement"},
        {"IF(Name THEN 1 ELSE 2)", "1:4 Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt "
                                   "expression but instead found Name in SQL statement"},
        {"CAST(Born AS INTEGER)", "1:6 Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, "
                                  "AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead found "
                                  "Born in SQL statement"},
        {"SUBSTRING(Name FROM 'a')", "1:21 " + integer + " but instead found 'a' in SQL statement"},
        // General errors.
        {"? = ?", "1:1 Cannot infer parameter type in SQL statement"},
        {"? LIKE ?", "1:1 Cannot infer parameter type in SQL statement"},
        {"COALESCE(NULL, NULL)", "1:10 At least one of the COALESCE expression arguments must be a non-NULL value in "
                                 "SQL statement"},
        {"IF(Active THEN NULL ELSE NULL)", "1:16 At least one of the IF expression arguments must be a non-NULL value "
                                           "in SQL statement"},
        {"CASE WHEN Active THEN NULL END", "1:23 At least one of the CASE..THEN expression arguments must be a "
                                           "non-NULL value in SQL statement"},
        {"CAST(Qty AS VARCHAR(0))",
         "1:1 Length argument must be greater than 0 and less than or equal to 512 in SQL statement"},
        {"CAST(Qty AS VARCHAR(513))",
         "1:1 Length argument must be greater than 0 and less than or equal to 512 in SQL statement"},
        // A parameter or NULL skips the cast's type check; wide characters count twice against the length.
        {"CAST(? AS WIDECHAR(257))",
         "1:1 Length argument must be greater than 0 and less than or equal to 512 in SQL statement"},
        {"CAST(Name AS BYTES(600))",
         "1:1 Length argument must be greater than 0 and less than or equal to 512 in SQL statement"},
        {"CAST(Qty AS DECIMAL(10,5))", "1:24 Scale argument must be an integer less than or equal to 4 but greater "
                                       "than or equal to 0 in SQL statement"},
        {"CAST(Qty AS VARCHAR(Ratio))", "1:21 " + integer + " but instead found Ratio in SQL statement"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Verified(c.Text, row), c.Expected) << c.Text;

    // Without unknown types NULL constants fail the checks; with them the sum has no type.
    EXPECT_EQ(Verified("NULL + 1", row, false),
              "1:1 Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, "
              "Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but instead found NULL in SQL statement");

    // A filter's errors carry its own code and context.
    TOSPRAXExprTree filter = Parse("Qty = 'x'");
    // This runs by hand rather than through Verified, which prepares for a statement and does not
    // hand back the error code. The tree likewise comes from a Parse call without the statement
    // options.
    const TParseFailure failure = CatchEngineError([&] {
        TOSPRAXExprVerifier verifier(nullptr);
        PrepareVerifier(verifier, &row, false);
        verifier.VerifyExpression(filter.get(), true, true, false);
    });
    EXPECT_EQ(failure.Code, OSPRAX_INVALIDFILTER);
    EXPECT_EQ(failure.Message, numericOrBoolean + " but instead found 'x' in filter expression");
}

// The first set lists types and the second subtypes. Six types with the subtypes 21 and 29 give
// eight names besides NULL, because the subtypes add Currency and AutoInc. The names keep their
// own order and not that of the codes: Word, code 12, stands before Integer, code 6.
TEST(OSPRAXExprVerifier, TypeSetTexts)
{
    EXPECT_EQ(ExpectedTypesText(MakeTypeSet({5, 6, 7, 8, 12, 18}), MakeTypeSet({0, 21, 29})),
              "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression");
    EXPECT_EQ(ExpectedTypesText(MakeTypeSet({4}), MakeTypeSet({0})), "NULL, Boolean expression");
    // NULL is named even when both sets are empty. The message for Pic = 'x' in the test above
    // carries this same text.
    EXPECT_EQ(ExpectedTypesText(MakeTypeSet({}), MakeTypeSet({})), "NULL expression");
    // Token kinds arrive as a mask with one bit per kind, shifted by the kind's number. Two
    // entries are joined with ", or " here, unlike "NULL, Boolean expression" above, which has a
    // plain comma.
    EXPECT_EQ(ExpectedTokenTypesText((1u << etFIELD) | (1u << etCONST)), "column name, or constant value");
    EXPECT_EQ(ExpectedTokenTypesText(1u << etFIELD), "column name");
    EXPECT_EQ(ExpectedTokenTypesText((1u << etUNARY) | (1u << etBINARY) | (1u << etFUNC)),
              "unary operator, binary operator, or function name");
}

// Parameters take the type of their partner: the other operand, the alternative before them, or the type a function
// declares for the argument.
TEST(OSPRAXExprVerifier, ParameterTyping)
{
    const TTypedRow row;
    // Verifies the text, then collects its parameters in the order in which they are written and
    // joins their attributes with blanks. The text is parsed anew on each call, so types set by
    // one call cannot show up in the next.
    const auto parameters = [&](const std::string& AText, bool ASetupParameters = true) {
        TOSPRAXExprTree tree = Parse(AText, StatementOptions, true);
        TOSPRAXExprVerifier verifier(nullptr);
        PrepareVerifier(verifier, &row, true);
        verifier.VerifyExpression(tree.get(), false, true, ASetupParameters);
        std::string text;
        // An explicit stack replaces recursion, which a lambda held in an auto variable cannot do
        // by its own name. The last token pushed is visited first, so children go on in reverse of
        // the wanted order.
        std::vector<TOSPRAXExprToken*> pending{tree.get()};
        std::vector<TOSPRAXExprToken*> found;
        while (!pending.empty()) {
            TOSPRAXExprToken* token = pending.back();
            pending.pop_back();
            // Children are pushed without a look at whether they exist, so a leaf puts null
            // pointers on the stack. They have to be dropped here before the token is read.
            if (token == nullptr)
                continue;
            if (token->IsParameter)
                found.push_back(token);
            pending.push_back(token->RightExpToken);
            pending.push_back(token->LeftExpToken);
            // Pushed last and from back to front, the arguments come off first and in their
            // written order, before the left and the right operand. Without the reversal, ROUND(?,
            // ?) would report its integer argument ahead of the float.
            for (auto it = token->ArgumentExpTokens.rbegin(); it != token->ArgumentExpTokens.rend(); ++it)
                pending.push_back(*it);
        }
        // The trailing N marks a parameter that is still NULL: verification gives it a type but no
        // value, so the mark is expected in the results below.
        for (const TOSPRAXExprToken* token : found)
            text += (text.empty() ? "" : " ") + Attributes(token) + (token->IsNull ? "N" : "");
        return text;
    };
    // The parameter takes type 6 from Qty but not its 4 bytes, so the size stays 0. In the next
    // case the 2 decimals of Price are passed on in the same way, again without a size.
    EXPECT_EQ(parameters("Qty > ?"), "6/0/0/0N");
    EXPECT_EQ(parameters("? < Price"), "8/0/0/2N");
    EXPECT_EQ(parameters("Qty > ?", false), "0/0/0/0N");
    EXPECT_EQ(parameters("Name LIKE ?"), "1/0/1/0N");
    EXPECT_EQ(parameters("Born IN (?, ?)"), "2/0/0/0N 2/0/0/0N");
    EXPECT_EQ(parameters("UPPER(?)"), "1/0/512/0N");
    // Turning the setup off makes no difference here, because the type comes from the function's
    // own declaration. In "Qty > ?" above it comes from the other operand, and there the switch
    // leaves 0/0/0/0N.
    EXPECT_EQ(parameters("UPPER(?)", false), "1/0/512/0N");
    EXPECT_EQ(parameters("SUBSTRING(Name FROM ? FOR ?)"), "6/0/4/0N 6/0/4/0N");
    EXPECT_EQ(parameters("ROUND(?, ?)"), "7/0/8/0N 6/0/4/0N");
    EXPECT_EQ(parameters("YEARSFROMMSECS(?)"), "18/0/8/0N");
    EXPECT_EQ(parameters("EXTRACT(DAY FROM ?)"), "11/0/8/0N");
    // Among alternatives a parameter takes the type of the alternative after it.
    EXPECT_EQ(parameters("COALESCE(?, Stamp)"), "11/0/0/0N");
    // Just the parameter directly in front of Stamp gets a type. The first one is followed by
    // another parameter, which has none to give, and in the next case the parameter stands last
    // with nothing after it.
    EXPECT_EQ(parameters("COALESCE(?, ?, Stamp)"), "0/0/0/0N 11/0/0/0N");
    EXPECT_EQ(parameters("COALESCE(Stamp, ?)"), "0/0/0/0N");
    EXPECT_EQ(parameters("IF(Active THEN ? ELSE Big)"), "18/0/0/0N");
}

// A filter's Boolean-valued leaves become comparisons with TRUE where a Boolean is expected.
TEST(OSPRAXExprVerifier, TrueRewriteOfFilters)
{
    const TTypedRow row;
    const struct {
        const char* Text;
        // The tree in prefix form, with the operator first in each pair of parentheses. "Active =
        // FALSE" has to come out unchanged, as Active is an operand of a comparison there and not
        // a condition by itself.
        const char* Expected;
    } cases[] = {
        {"Active", "(= Active TRUE)"},
        {"NOT Active", "(NOT (= Active TRUE))"},
        {"Active = FALSE", "(= Active FALSE)"},
        {"Qty", "(= Qty TRUE)"},
        {"Active AND (Qty > 1 OR Active)", "(AND (= Active TRUE) (OR (> Qty 1) (= Active TRUE)))"},
        {"TRUE", "(= TRUE TRUE)"},
        {"Name = 'a'", "(= Name 'a')"},
    };
    for (const auto& c : cases) {
        TOSPRAXExprTree tree = ParseVerified(c.Text, &row, true, false, false);
        EXPECT_EQ(Structure(tree.get()), c.Expected) << c.Text;
        // Holds for "Qty" as well: the root is then the new comparison, so a filter ends in a
        // Boolean even where its text is an integer column.
        EXPECT_EQ(tree->DataType, fdtBoolean) << c.Text;
        // Parent links are set throughout, the rewritten leaves' included.
        if (tree->LeftExpToken != nullptr) {
            // Checked against the root of the finished tree. After a rewrite a leaf hangs below a
            // new comparison, and an upper link that was not moved along would still point to its
            // former parent.
            EXPECT_EQ(tree->LeftExpToken->UpperExpToken, tree.get()) << c.Text;
        }
    }
    // The rewritten comparison keeps the leaf's position; its right operand is the Boolean constant 1.
    TOSPRAXExprTree tree = ParseVerified("Qty > 1 AND\n Active", &row, true, false, false);
    const TOSPRAXExprToken* rewritten = tree->RightExpToken;
    EXPECT_EQ(rewritten->Line, 2);
    EXPECT_EQ(rewritten->Column, 2);
    EXPECT_EQ(rewritten->RightExpToken->DataType, fdtBoolean);
    EXPECT_EQ(Render(rewritten->RightExpToken), "TRUE");
    // Without the option nothing is rewritten.
    EXPECT_EQ(Structure(ParseVerified("Active", &row, false, false, false).get()), "Active");
}

// String literals compared with dates, times and timestamps become values of those types.
TEST(OSPRAXExprVerifier, DateTimeLiterals)
{
    const TTypedRow row;
    // The literals stand on different sides of their columns, so the conversion must work in both
    // directions. The date is 29 February of a leap year and is accepted, unlike the 30th in the
    // error test.
    TOSPRAXExprTree tree = ParseVerified("Born = '2024-02-29' AND '10:30' < At", &row);
    const TOSPRAXExprToken* date = tree->LeftExpToken->RightExpToken;
    EXPECT_EQ(date->DataType, fdtDate);
    EXPECT_EQ(Render(date), "2024-02-29");
    const TOSPRAXExprToken* time = tree->RightExpToken->LeftExpToken;
    EXPECT_EQ(time->DataType, fdtTime);
    EXPECT_EQ(Render(time), "10:30");
    // There is no column to take a type from, so the literal's own form decides: with both a date
    // and a time in it, it becomes a timestamp.
    TOSPRAXExprTree extract = ParseVerified("EXTRACT(MINUTE FROM '2024-05-01 10:30')", &row);
    EXPECT_EQ(extract->ArgumentExpTokens[0]->DataType, fdtTimestamp);
}

// A custom function checks each argument against the declared parameter type; a parameter passed to it gets no type.
TEST(OSPRAXExprVerifier, CustomFunctionArguments)
{
    // No later line mentions the engine apart from the registration, and Verified passes nullptr
    // to its verifier. The object still has to stay in scope for the whole test, as it is what
    // SHIPCOST is registered with.
    TTestEngine engine;
    engine.RegisterFunction("SHIPCOST", fdtBCD, 0, {fdtString, fdtInteger});
    const TTypedRow row;
    EXPECT_EQ(Verified("SHIPCOST(Name, Qty)", row), "8/0/34/0");
    // A declared integer accepts a smallint as well, so the argument check goes by a group of
    // types and not by an exact match.
    EXPECT_EQ(Verified("SHIPCOST(Name, Small)", row), "8/0/34/0");
    EXPECT_EQ(Verified("SHIPCOST(Qty, Qty)", row),
              "1:10 Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found Qty in SQL "
              "statement");
    EXPECT_EQ(Verified("SHIPCOST(Name, ?)", row), "8/0/34/0");
    // Comparing the first five characters checks the position alone and leaves the long type list
    // out. Column 16 is the question mark: nine characters up to the parenthesis, then "Name, ".
    EXPECT_EQ(Verified("SHIPCOST(Name, ?)", row, false).substr(0, 5), "1:16 ");
}
