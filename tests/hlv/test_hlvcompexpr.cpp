// The compiled expression: its life cycle, text comparison, stream form, reported positions, copied trees, and the
// tree work: Normalize, RenameSymbols, SetupLinkedColumns, ResetBitmaps, the optimiser's three passes against a
// test cost hook, and the nesting limit of every tree walk.
#include <gtest/gtest.h>

#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstream.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"
#include "hlvvalidatetest.h"

namespace hlv {

using namespace validatetest;
using parsetest::Shape;

namespace {

std::unique_ptr<TCatalogExpr> NewExpr(std::u16string_view AText, TMode AMode = TMode::Expression)
{
    auto expr = std::make_unique<TCatalogExpr>(
        Catalog(), AMode, AMode == TMode::Expression ? testcatalog::ExpressionOptions() : QueryOptions());
    expr->SetExpression(String(AText));
    return expr;
}

// Restores the nesting limit on every way out of a test.
struct TNestingLimit {
    explicit TNestingLimit(int32_t AValue) { SetMaxTokenNesting(AValue); }
    ~TNestingLimit() { SetMaxTokenNesting(HLV_DEFAULT_MAX_TOKEN_NESTING); }
};

// A compiled expression whose hooks count what the life cycle calls.
class TCountingExpr : public THLVCompiledExpr {
public:
    bool ReturnTree = true;
    bool FailValidation = false;
    bool DecompileFromHook = false;
    int Parsed = 0;
    int Validated = 0;
    int AfterCompiles = 0;
    int Decompiled = 0;
    int Released = 0;
    ~TCountingExpr() override { Clear(); }
    THLVTokenTree ParseExpressionTree() override
    {
        ++Parsed;
        if (!ReturnTree)
            return nullptr;
        THLVExprParser parser;
        parser.Initialize(this);
        return parser.ParseExpr(testcatalog::ExpressionOptions());
    }
    void ValidateExpression() override
    {
        ++Validated;
        if (FailValidation)
            RaiseCompileError(u"refused", Tokens()->Line, Tokens()->Col);
    }
    void AfterCompile() override
    {
        ++AfterCompiles;
        if (DecompileFromHook)
            SetCompiled(false);
    }
    void AfterDecompile() override { ++Decompiled; }
    void ReleaseToken(THLVExprToken* AToken) override
    {
        (void)AToken;
        ++Released;
    }
};

} // namespace

TEST(HLVCompiledExpr, LifeCycle)
{
    TCountingExpr expr;
    expr.SetExpression(u"a + b * 2");
    EXPECT_EQ(expr.ExpressionLength(), 9);
    expr.Compile();
    EXPECT_TRUE(expr.Compiled());
    EXPECT_EQ(Shape(expr.Tokens()), "ADD(a, MUL(b, 2))");
    EXPECT_EQ(expr.Validated, 1);
    EXPECT_EQ(expr.AfterCompiles, 1);
    // The same text keeps the tree; a text that differs only in case drops it, releasing every token.
    expr.SetExpression(u"a + b * 2");
    EXPECT_TRUE(expr.Compiled());
    expr.SetExpression(u"A + b * 2");
    EXPECT_FALSE(expr.Compiled());
    EXPECT_EQ(expr.Tokens(), nullptr);
    EXPECT_EQ(expr.Released, 5);
    EXPECT_EQ(expr.Decompiled, 1);
    // A change asked for by a hook while compiling is ignored.
    expr.DecompileFromHook = true;
    expr.Compile();
    EXPECT_TRUE(expr.Compiled());
    expr.DecompileFromHook = false;
    // A failed validation leaves the expression not compiled and its new tree released and freed.
    expr.Decompile();
    expr.FailValidation = true;
    expr.Released = 0;
    EXPECT_THROW(expr.Compile(), EHLVException);
    EXPECT_FALSE(expr.Compiled());
    EXPECT_EQ(expr.Tokens(), nullptr);
    EXPECT_EQ(expr.Released, 5);
    // Without a tree the expression is compiled all the same, and the tree work finds nothing to do.
    TCountingExpr empty;
    empty.ReturnTree = false;
    empty.SetExpression(u"anything");
    empty.Compile();
    EXPECT_TRUE(empty.Compiled());
    EXPECT_EQ(empty.Validated, 0);
    empty.Normalize(true, false);
    empty.Optimize();
    empty.ResetBitmaps();
    EXPECT_EQ(empty.Tokens(), nullptr);
    EXPECT_EQ(empty.Plan(), u"");
}

TEST(HLVCompiledExpr, CompareAssignAndReportedPosition)
{
    THLVCompiledExpr a;
    THLVCompiledExpr b;
    a.SetExpression(u"x = 1  ");
    b.SetExpression(u"X = 1\r\n\r\n");
    EXPECT_TRUE(a.Compare(b));
    b.SetExpression(u"X = 2");
    EXPECT_FALSE(a.Compare(b));

    // StartLine and StartColumn stand in for the found position when set.
    THLVCompiledExpr holder;
    holder.SetStartLine(5);
    try {
        holder.RaiseCompileError(u"Missing )", 2, 7);
        FAIL();
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.ErrorCode(), HLV_ERROR_COMPILE);
        EXPECT_EQ(e.ErrorLine(), 5);
        EXPECT_EQ(e.ErrorColumn(), 7);
        EXPECT_EQ(e.ErrorMsg(), u"An error was found in the expression at line 5 and column 7 (Missing ))");
    }

    // Assign copies the tree only with references; the compiled state goes with it.
    TCountingExpr source;
    source.SetExpression(u"a + 1");
    source.Compile();
    THLVCompiledExpr copy;
    copy.Assign(source, true);
    EXPECT_TRUE(copy.Compiled());
    EXPECT_EQ(copy.Expression(), u"a + 1");
    EXPECT_TRUE(SameTokenTrees(copy.Tokens(), source.Tokens()));
    EXPECT_NE(copy.Tokens(), source.Tokens());
    THLVCompiledExpr text;
    text.Assign(source, false);
    EXPECT_FALSE(text.Compiled());
    EXPECT_EQ(text.Expression(), u"a + 1");
    EXPECT_EQ(text.Tokens(), nullptr);

    // A tree handed over is copied; the text becomes the captured text of its upper token.
    const TCompiled query = CompileQuery(u"SELECT c_int + 1 AS x FROM t");
    ASSERT_FALSE(query.Result.Failed);
    THLVExprToken* column = query.Root()->Argument(HLV_QUERY_SLOT_SELECT)->Argument(0)->Argument(0);
    THLVCompiledExpr taken;
    taken.SetTokens(column);
    EXPECT_TRUE(taken.Compiled());
    EXPECT_EQ(taken.Expression(), u"c_int + 1 ");
    EXPECT_NE(taken.Tokens(), column);
    EXPECT_EQ(Shape(taken.Tokens()), "ADD(c_int, 1)");
    taken.SetTokens(nullptr);
    EXPECT_FALSE(taken.Compiled());
    EXPECT_EQ(taken.Expression(), u"");
}

TEST(HLVCompiledExpr, StreamFormLoadsBackToTheSameTree)
{
    auto expr = NewExpr(u"c_int > 1 AND c_char LIKE 'é%'");
    expr->Compile();
    ASSERT_TRUE(expr->Compiled());
    for (int32_t characterSet : {HLV_CHARSET_ANSI, HLV_CHARSET_UNICODE}) {
        THLVMemoryStream stream(characterSet);
        expr->Save(stream);
        // A 4-byte character count, then the characters in the stream's character set.
        const int64_t characters = expr->ExpressionLength();
        ASSERT_EQ(stream.Size(), 4 + characters * (characterSet == HLV_CHARSET_UNICODE ? 2 : 1));
        EXPECT_EQ(stream.Memory()[0], characters);
        EXPECT_EQ(stream.Memory()[1], 0);
        auto loaded = NewExpr(u"");
        stream.SetPosition(0);
        loaded->Load(stream);
        EXPECT_EQ(loaded->Expression(), expr->Expression());
        EXPECT_FALSE(loaded->Compiled());
        loaded->Compile();
        EXPECT_TRUE(SameTokenTrees(loaded->Tokens(), expr->Tokens()));
        // Loading the text already held keeps the compiled tree.
        const THLVExprToken* tree = loaded->Tokens();
        stream.SetPosition(0);
        loaded->Load(stream);
        EXPECT_TRUE(loaded->Compiled());
        EXPECT_EQ(loaded->Tokens(), tree);
    }
}

TEST(HLVCompiledExpr, NormalizeFilterConditions)
{
    struct TCase {
        const char16_t* Text;
        bool CaseInsensitive;
        bool NoPartialMatch;
        const char* Expected;
        int32_t PartialLength;
    };
    const std::vector<TCase> cases = {
        // The column goes left; a prefix pattern becomes a partial-length match.
        {u"'abc*' = c_char", false, false, "EQ(c_char, 'abc')", 3},
        {u"c_char = 'abc*'", false, true, "EQ(c_char, 'abc*')", 0},
        {u"c_char = 'a*c'", false, false, "EQ(c_char, 'a*c')", 0},
        // A lone "*": with "=" the value exists; with "<>" nothing matches (NULL for a NULL value).
        {u"c_char = '*'", false, false, "ISNOTNULL(c_char, NULL)", 0},
        {u"'*' <> c_char", false, false, "AND(ISNULL(c_char, NULL), NULL)", 0},
        // NOT goes down to the leaves.
        {u"NOT (c_int > 1 OR c_char = 'x*')", false, false, "AND(LE(c_int, 1), NE(c_char, 'x'))", 0},
        {u"NOT (c_char <> '*')", false, false, "OR(ISNOTNULL(c_char, NULL), NOT(NULL))", 0},
    };
    for (const TCase& c : cases) {
        auto expr = NewExpr(c.Text);
        ASSERT_FALSE(testcatalog::CompileCatching(*expr).Failed) << parsetest::Narrow(c.Text);
        expr->Normalize(c.CaseInsensitive, c.NoPartialMatch);
        EXPECT_EQ(Shape(expr->Tokens()), c.Expected) << parsetest::Narrow(c.Text);
        const THLVExprToken* root = expr->Tokens();
        if (root->TokenType == ttBINARY && root->TokenOperator == toEQ) {
            EXPECT_EQ(root->PartialLength, c.PartialLength) << parsetest::Narrow(c.Text);
        }
    }
    // Case-insensitive matching is asked of character comparisons and predicates.
    auto expr = NewExpr(u"c_char = 'Abc' AND c_fixchar LIKE 'x%'");
    expr->Compile();
    expr->Normalize(true, false);
    EXPECT_TRUE(expr->Tokens()->LeftToken()->LeftToken()->IgnoreCase());
    EXPECT_TRUE(expr->Tokens()->RightToken()->Argument(0)->IgnoreCase());
}

TEST(HLVCompiledExpr, RenameSymbolsPatchesTextAndTree)
{
    struct TCase {
        const char16_t* Text;
        THLVTokenType Kind;
        const char16_t* OldName;
        const char16_t* NewName;
        const char16_t* Expected;
    };
    const std::vector<TCase> cases = {
        {u"c_int + C_INT * 2 > c_small", ttCOLUMNREF, u"c_int", u"total", u"total + total * 2 > c_small"},

        {u"twice(twice(c_int)) + 1", ttFUNCREF, u"twice", u"double_it", u"double_it(double_it(c_int)) + 1"},
        {u"c_int = 1", ttCOLUMNREF, u"c_small", u"x", u"c_int = 1"},
    };
    for (const TCase& c : cases) {
        auto expr = NewExpr(c.Text);
        expr->RenameSymbols(c.Kind, c.OldName, c.NewName);
        EXPECT_TRUE(expr->Compiled());
        EXPECT_EQ(expr->Expression(), c.Expected);
        EXPECT_EQ(expr->ExpressionLength(), static_cast<int32_t>(expr->Expression().size()));
    }
    // Qualified and quoted references (in a query, where qualifiers bind).
    const std::vector<std::pair<const char16_t*, const char16_t*>> queries = {
        {u"SELECT t.c_int FROM t WHERE \"c_int\" < 9", u"SELECT t.renamed_column FROM t WHERE \"renamed_column\" < 9"},
        {u"SELECT \"t\".\"c_int\" FROM t", u"SELECT \"t\".\"renamed_column\" FROM t"},
        {u"SELECT x . c_int FROM t x", u"SELECT x . renamed_column FROM t x"},
    };
    for (const auto& [text, expected] : queries) {
        auto query = NewExpr(text, TMode::Query);
        query->RenameSymbols(ttCOLUMNREF, u"c_int", u"renamed_column");
        EXPECT_EQ(query->Expression(), expected);
        EXPECT_EQ(query->ExpressionLength(), static_cast<int32_t>(query->Expression().size()));
    }
    auto expr = NewExpr(u"c_int + c_int");
    expr->RenameSymbols(ttCOLUMNREF, u"C_INT", u"n");
    EXPECT_EQ(Shape(expr->Tokens()), "ADD(n, n)");
}

TEST(HLVCompiledExpr, LinkedColumnsAndBitmaps)
{
    THLVExprToken first(ttTABLEREF, toNONE);
    THLVExprToken second(ttTABLEREF, toNONE);
    THLVTokenTree tree(new THLVExprToken(ttBINARY, toAND));
    auto* compare = new THLVExprToken(ttBINARY, toEQ);
    auto* column = new THLVExprToken(ttCOLUMNREF, toNONE);
    column->Name = u"a";
    column->SourceToken = &first;
    compare->SetLeftToken(column);
    compare->SetRightToken(new THLVExprToken(ttCONST, toNONE));
    auto* negation = new THLVExprToken(ttUNARY, toNOT);
    auto* other = new THLVExprToken(ttCOLUMNREF, toNONE);
    other->SourceToken = &second;
    negation->SetLeftToken(other);
    tree->SetLeftToken(compare);
    tree->SetRightToken(negation);

    THLVCompiledExpr expr;
    expr.SetTokens(tree.get());
    const THLVExprToken* copied = expr.Tokens()->LeftToken()->LeftToken();
    const THLVExprToken* copiedOther = expr.Tokens()->RightToken()->LeftToken();
    ASSERT_EQ(copied->SourceToken, &first);
    expr.SetupLinkedColumns(&second);
    EXPECT_EQ(copied->TokenType, ttLINKEDCOLUMNREF);
    EXPECT_EQ(copiedOther->TokenType, ttCOLUMNREF);
    expr.SetupLinkedColumns(&first);
    EXPECT_EQ(copied->TokenType, ttCOLUMNREF);
    EXPECT_EQ(copiedOther->TokenType, ttLINKEDCOLUMNREF);
    expr.SetupLinkedColumns(nullptr);
    EXPECT_EQ(copiedOther->TokenType, ttCOLUMNREF);

    std::vector<THLVExprToken*> tokens = {expr.Tokens(), expr.Tokens()->LeftToken(), expr.Tokens()->RightToken(),
                                          expr.Tokens()->RightToken()->LeftToken()};
    for (THLVExprToken* token : tokens)
        token->CheckBitmap();
    expr.ResetBitmaps();
    for (THLVExprToken* token : tokens)
        EXPECT_EQ(token->Bitmap, nullptr);
}

TEST(HLVCompiledExpr, OptimiserOrdersAndCostsConditions)
{
    // Levels only: the indexed equality (fully optimised) goes first; the AND is partly optimised.
    auto levels = NewExpr(u"c_float > 1 AND c_int = 5");
    levels->Compile();
    levels->Optimize();
    EXPECT_EQ(Shape(levels->Tokens()), "AND(EQ(c_int, 5), GT(c_float, 1))");
    EXPECT_EQ(levels->Tokens()->OptimizeType, 1);
    EXPECT_EQ(levels->Tokens()->LeftToken()->OptimizeName, u"ix_int");
    EXPECT_EQ(levels->Tokens()->RightToken()->OptimizeName, u"t");

    // Costs: the dearer side becomes a row scan over the 5 rows the index leaves.
    auto costs = NewExpr(u"c_float > 1 AND c_int = 5");
    costs->SetCostOptimization(true);
    costs->SetNoIndexThreshhold(0.5);
    costs->Compile();
    costs->Optimize();
    const THLVExprToken* root = costs->Tokens();
    EXPECT_EQ(Shape(root), "AND(EQ(c_int, 5), GT(c_float, 1))");
    EXPECT_EQ(root->LeftToken()->OptimizeCost, 500);
    EXPECT_EQ(root->RightToken()->OptimizeCount, 5);
    EXPECT_EQ(root->RightToken()->OptimizeCost, 500);
    EXPECT_EQ(root->RightToken()->OptimizeType, 0);
    EXPECT_EQ(root->OptimizeCount, 5);
    EXPECT_EQ(root->OptimizeCost, 1000);

    // The same index on both sides of an AND merges names; an OR adds counts and costs.
    auto merged = NewExpr(u"c_int = 5 OR c_int = 6");
    merged->SetCostOptimization(true);
    merged->SetNoIndexThreshhold(0.5);
    merged->Compile();
    merged->Optimize();
    EXPECT_EQ(merged->Tokens()->OptimizeType, 2);
    EXPECT_EQ(merged->Tokens()->OptimizeName, u"ix_int");
    EXPECT_EQ(merged->Tokens()->OptimizeCount, 10);
    EXPECT_EQ(merged->Tokens()->OptimizeCost, 1000);

    // An index scan over more keys than the threshold allows is given up for a row scan.
    for (const char16_t* text : {u"c_char >= 'm'", u"c_int = 5"}) {
        auto threshold = NewExpr(text);
        threshold->SetCostOptimization(true);
        threshold->SetNoIndexThreshhold(0.1);
        threshold->Compile();
        threshold->Optimize();
        const THLVExprToken* condition = threshold->Tokens();
        if (condition->LeftToken()->Name == u"c_char") {
            EXPECT_EQ(condition->OptimizeType, 0);
            EXPECT_EQ(condition->LastOptimizeType, 2);
            EXPECT_EQ(condition->OptimizeName, u"t");
            EXPECT_EQ(condition->OptimizeCount, 1000);
            EXPECT_EQ(condition->OptimizeCost, 100000);
        } else {
            EXPECT_EQ(condition->OptimizeType, 2);
            EXPECT_EQ(condition->OptimizeCount, 5);
        }
    }
}

TEST(HLVCompiledExpr, TreeWalksHaveTheNestingLimit)
{
    String text = u"c_int = 1";
    for (int i = 0; i < 40; ++i)
        text += u" AND c_int = 1";
    const auto expectNestingError = [](const auto& AWork) {
        try {
            AWork();
            ADD_FAILURE() << "no error";
        } catch (const EHLVException& e) {
            EXPECT_EQ(e.ErrorCode(), HLV_ERROR_COMPILE);
        }
    };
    auto expr = NewExpr(text);
    expr->Validate = false;
    expr->Compile();
    TNestingLimit limit(16);
    expectNestingError([&] { expr->Normalize(false, false); });
    expectNestingError([&] { expr->Optimize(); });
    expectNestingError([&] {
        expr->Validater.Initialize(expr.get());
        expr->Validater.Validate();
    });
    EXPECT_EQ(expr->Validater.Expr(), nullptr);
}

TEST(HLVCompiledExpr, UnlockClosesWhatValidationOpened)
{
    auto failed = NewExpr(u"SELECT id FROM u, v WHERE nosuch = 1", TMode::Query);
    EXPECT_TRUE(testcatalog::CompileCatching(*failed).Failed);
    EXPECT_EQ(failed->Opened, 2);
    EXPECT_EQ(failed->Closed, 2);
    EXPECT_EQ(failed->Validater.Expr(), nullptr);

    auto compiled = NewExpr(u"SELECT twice(id) FROM u WHERE id IN (SELECT c_int FROM t)", TMode::Query);
    compiled->Compile();
    EXPECT_EQ(compiled->Opened, 3);
    EXPECT_EQ(compiled->Closed, 0);
    compiled->Unlock();
    EXPECT_EQ(compiled->Closed, 3);

    // Every database opened is closed once: after a failure part-way (the WHERE subquery was never opened), and
    // when validation copies tokens (split aggregates, Boolean operands) or frees them (items mapped to select
    // columns).
    for (const char16_t* text :
         {u"SELECT (SELECT nosuch(c_dec) FROM t) AS m FROM u WHERE id IN (SELECT c_int FROM t)",
          u"SELECT AVG(twice(id)) FROM u", u"SELECT twice(id) FROM u ORDER BY twice(id)",
          u"SELECT id FROM u WHERE twice(id)", u"SELECT id FROM u GROUP BY id HAVING SUM(twice(id)) > 1",
          u"SELECT c_int FROM t UNION SELECT id FROM u ORDER BY 1"}) {
        auto expr = NewExpr(text, TMode::Query);
        if (!testcatalog::CompileCatching(*expr).Failed)
            expr->Unlock();
        EXPECT_GT(expr->Opened, 0) << parsetest::Narrow(text);
        EXPECT_EQ(expr->Closed, expr->Opened) << parsetest::Narrow(text);
    }
}

} // namespace hlv
