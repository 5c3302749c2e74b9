// The token tree: token slots and types, tree copy with relinking, comparison, freeing and the nesting limit, the
// tree holder, and the shared queries and rewrites (NOT push-down, mirroring, join helpers and join moving).
#include <gtest/gtest.h>

#include <functional>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"
#include "hlvparsetest.h"

namespace hlv {

using namespace parsetest;

namespace {

// Uses EXPECT because ASSERT macros cannot appear in a function that returns a value. After a
// failed parse the caller therefore goes on with whatever tree came back, and later failures may
// only be consequences of the first message.
THLVTokenTree MustParseExpression(std::u16string_view AText, THLVParseOptions AOptions = ExpressionOptions())
{
    TParsed parsed = ParseExpression(AText, AOptions);
    EXPECT_FALSE(parsed.Failed) << Narrow(AText) << ": " << parsed.Message;
    // A member of a local variable is not moved implicitly, so without std::move this would ask
    // for a copy of the owning holder.
    return std::move(parsed.Tree);
}

THLVTokenTree MustParseQuery(std::u16string_view AText)
{
    // Row values are added to the options because some queries here compare rows, such as (a.m,
    // b.n) = (1, 2).
    TParsed parsed = Parse(AText, parsetest::TMode::Query, StatementOptions() + poAllowRowValues);
    EXPECT_FALSE(parsed.Failed) << Narrow(AText) << ": " << parsed.Message;
    return std::move(parsed.Tree);
}

// Visits a token before its children: left, right, then the argument slots in order, passing over
// empty ones. It follows ownership only, never SourceToken or TargetToken, so references cannot
// lead it into a cycle. It recurses once per level and is therefore unsuitable for the very deep
// chain built further down.
void ForEachToken(THLVExprToken* AToken, const std::function<void(THLVExprToken*)>& AVisit)
{
    if (AToken == nullptr)
        return;
    AVisit(AToken);
    ForEachToken(AToken->LeftToken(), AVisit);
    ForEachToken(AToken->RightToken(), AVisit);
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        ForEachToken(AToken->Argument(i), AVisit);
}

THLVExprToken* FromTable(THLVExprToken* AQuery, int32_t AIndex)
{
    return AQuery->Argument(HLV_QUERY_SLOT_FROM)->Argument(AIndex);
}

// A join is stored with the table on its left; the table it leads to is the join's TargetToken.
THLVExprToken* Join(THLVExprToken* ATable, int32_t AIndex) { return ATable->Argument(HLV_TABLE_SLOT_JOINS)->Argument(AIndex); }

// What the validator does for these tests: qualified column references resolve to the FROM table of that name or
// alias in the nearest enclosing query that has one.
void BindColumns(THLVExprToken* ARoot)
{
    ForEachToken(ARoot, [](THLVExprToken* AToken) {
        // Unqualified names stay unresolved, so a test that needs a reference bound must write it
        // with its table, as in t.a.
        if (AToken->TokenType != ttCOLUMNREF || AToken->SourceName.empty())
            return;
        // Starting from the innermost query lets an inner table hide an outer one of the same
        // name. In a subquery over u, a reference to t.k finds nothing in the inner FROM list and
        // goes on to the outer query.
        for (THLVExprToken* query = FindEnclosingQuery(AToken); query != nullptr; query = FindEnclosingQuery(query)) {
            const THLVExprToken* from = query->Argument(HLV_QUERY_SLOT_FROM);
            for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
                THLVExprToken* table = from->Argument(i);
                if (SameTextNoCase(table->Name, AToken->SourceName) ||
                    SameTextNoCase(table->CorrelationName, AToken->SourceName)) {
                    AToken->SourceToken = table;
                    // Ends the visit of this one reference at its first match; the walk over the
                    // tree continues with the next token.
                    return;
                }
            }
        }
    });
}

// Lists the tables in slot order, so a test can check the result of a reordering as one string.
std::string FromNames(THLVExprToken* AQuery)
{
    std::string names;
    const THLVExprToken* from = AQuery->Argument(HLV_QUERY_SLOT_FROM);
    for (int32_t i = 0; i < from->NumArguments(); ++i)
        names += (i > 0 ? "," : "") + Narrow(from->Argument(i)->Name);
    return names;
}

// Gives each join as operator>target, for example "INNERJOIN>b,CROSSJOIN>c", and an empty string
// for a table that starts no join.
std::string JoinList(THLVExprToken* ATable)
{
    std::string joins;
    const THLVExprToken* list = ATable->Argument(HLV_TABLE_SLOT_JOINS);
    for (int32_t i = 0; i < list->NumArguments(); ++i) {
        const THLVExprToken* join = list->Argument(i);
        joins += (i > 0 ? "," : "") + OperatorWord(*join) + ">" + Narrow(join->TargetToken->Name);
    }
    return joins;
}

} // namespace

// ---- Token --------------------------------------------------------------------------------------------------------

TEST(HLVExprToken, ArgumentSlotsGrowByEightAndKeepParents)
{
    THLVTokenTree token(new THLVExprToken(ttFUNCREF, toCOALESCE));
    EXPECT_EQ(token->Position, -1);
    EXPECT_EQ(token->NumArguments(), 0);
    EXPECT_EQ(token->ArgumentTokensCapacity(), 0);
    std::vector<THLVExprToken*> added;
    // The first argument allocates 8 slots, which last up to i = 7; the ninth, at i = 8, raises
    // the capacity to 16.
    for (int i = 0; i < 9; ++i) {
        added.push_back(new THLVExprToken(ttCONST, toNONE));
        added.back()->TokenConstant = IntegerToStr(i);
        token->AddArgument(added.back());
        EXPECT_EQ(token->ArgumentTokensCapacity(), i < 8 ? 8 : 16);
        EXPECT_EQ(added.back()->UpperToken, token.get());
    }
    token->AddArgument(nullptr); // an empty slot is allowed
    EXPECT_EQ(token->NumArguments(), 10);

    // Deleting the last slot only clears it; deleting inside moves the others down; neither frees the token.
    token->DeleteArgument(9);
    EXPECT_EQ(token->NumArguments(), 9);
    token->DeleteArgument(0);
    EXPECT_EQ(token->NumArguments(), 8);
    EXPECT_EQ(token->Argument(0), added[1]);
    // Eight arguments are left, in slots 0 to 7, so slot 8 is past the end and must not still show
    // the token that moved down from it.
    EXPECT_EQ(token->Argument(8), nullptr);
    // DeleteArgument only unlinks the token, so after the call the test owns it and has to free
    // it.
    delete added[0];
    token->InsertArgument(0, added[0] = new THLVExprToken(ttCONST, toNONE));
    EXPECT_EQ(token->Argument(0), added[0]);
    EXPECT_EQ(token->Argument(1), added[1]);
    EXPECT_EQ(token->NumArguments(), 9);
    // An index outside the slots gives nullptr instead of reading beyond them, and the rewrites
    // and helpers can probe optional slots this way.
    EXPECT_EQ(token->Argument(-1), nullptr);
    EXPECT_EQ(token->Argument(100), nullptr);
}

TEST(HLVExprToken, TypeAttributesGoThroughTheTypeRules)
{
    THLVExprToken token;
    token.SetDataType(HLV_TYPE_CHAR);
    token.SetLength(10);
    // Writes the collation value directly: bit 20 is the one that IgnoreCase reads.
    token.Collation = 1 << 20;
    EXPECT_TRUE(token.IgnoreCase());
    token.SetIgnoreAccent(true);
    EXPECT_TRUE(token.IgnoreAccent());
    token.SetIgnoreCase(false);
    EXPECT_FALSE(token.IgnoreCase());
    EXPECT_EQ(token.Length(), 10);
    token.SetDataType(HLV_TYPE_INTEGER); // a new type resets length and collation
    EXPECT_EQ(token.Length(), 0);
    EXPECT_EQ(token.Collation, 0);
    token.SetDataType(HLV_TYPE_DECIMAL);
    token.SetScale(2);
    token.SetScale(9); // out of range: kept
    EXPECT_EQ(token.Scale(), 2);
    token.SetDataType(HLV_TYPE_CHAR);
    token.SetSubType(HLV_SUBTYPE_FIXED);
    // Removes the fixed-length subtype, leaving the plain character type with subtype 0.
    token.AdjustCharType();
    EXPECT_EQ(token.SubType(), 0);

    // A parameter that receives a varying type gets no length.
    THLVExprToken source;
    source.SetDataType(HLV_TYPE_CHAR);
    source.SetLength(40);
    THLVExprToken parameter(ttDYNPARAM, toNONE);
    parameter.AssignType(source);
    EXPECT_EQ(parameter.DataType(), HLV_TYPE_CHAR);
    EXPECT_EQ(parameter.Length(), 0);
    THLVExprToken column(ttCOLUMN, toNONE);
    // The same source gives a column its length of 40, so the rule depends on the token that
    // receives the type and not on the one it comes from.
    column.AssignType(source);
    EXPECT_EQ(column.Length(), 40);
}

TEST(HLVExprToken, NullConstantIsTheKeywordOnly)
{
    EXPECT_TRUE(MustParseExpression(u"NULL")->NullConstant());
    EXPECT_TRUE(MustParseExpression(u"null")->NullConstant());
    // The quoted word is a text constant with the same letters, so the letters alone cannot decide
    // the answer.
    EXPECT_FALSE(MustParseExpression(u"'NULL'")->NullConstant());
    EXPECT_FALSE(MustParseExpression(u"x")->NullConstant());
}

TEST(HLVExprToken, AssignCopiesFieldsAndOptionallyTheReferences)
{
    THLVTokenTree source = MustParseExpression(u"a + b");
    source->Name = u"n";
    source->Position = 3;
    THLVExprToken plain;
    // Without the references the copy has no operands, but AssignedToken still records where it
    // came from. The tree copy test relies on this link to pair each copied token with its
    // original.
    plain.Assign(*source, false);
    EXPECT_EQ(plain.TokenOperator, toADD);
    EXPECT_EQ(plain.Name, u"n");
    EXPECT_EQ(plain.Position, 3);
    EXPECT_EQ(plain.LeftToken(), nullptr);
    EXPECT_EQ(plain.AssignedToken, source.get());

    THLVExprToken shared;
    // With the references no operand is duplicated: both tokens now point at the same children,
    // while a child can name only one parent.
    shared.Assign(*source, true);
    EXPECT_EQ(shared.LeftToken(), source->LeftToken());
    EXPECT_EQ(source->LeftToken()->UpperToken, &shared); // re-parented
    // Hands the operands back to the source, whose holder owns the tree. Otherwise their parent
    // links would point at a stack token that is about to go out of scope.
    source->LeftToken()->UpperToken = source.get();
    source->RightToken()->UpperToken = source.get();
}

TEST(HLVExprToken, MemorySizeCountsTextsAndSubtrees)
{
    THLVTokenTree small = MustParseExpression(u"a");
    THLVTokenTree large = MustParseExpression(u"a_much_longer_column_name + 1");
    // The larger expression has three tokens against one, so the difference must exceed the size
    // of a single token even before the longer name is counted.
    EXPECT_GT(large->MemorySize(), small->MemorySize() + static_cast<int64_t>(sizeof(THLVExprToken)));
    // The first call reports true and the second false, so a caller can tell whether it is the
    // first to ask. FreeBitmap clears the mark again.
    EXPECT_TRUE(large->CheckBitmap());
    EXPECT_FALSE(large->CheckBitmap());
    large->FreeBitmap();
    EXPECT_FALSE(large->Bitmap);
}

// ---- Whole trees --------------------------------------------------------------------------------------------------

TEST(HLVTokenTree, SameTokenTreesComparesShapeNamesAndConstants)
{
    struct TCase {
        const char16_t* A;
        const char16_t* B;
        bool Same;
    };
    // The comparison goes slot by slot and knows no algebra: a + b differs from b + a, and t.a
    // differs from a even if both would resolve to the same column.
    const TCase cases[] = {
        {u"Price * 2 > Cost", u"PRICE * 2 > cost", true},          // names ignore case
        {u"Name = 'abc'", u"Name = 'ABC'", true},                   // constants ignore case too
        {u"Name = 'abc'", u"Name = 'abd'", false},
        {u"Name COLLATE ENU_CI = 'a'", u"Name = 'a'", false},      // a collation clause is a slot of its own
        {u"Name COLLATE ENU_CI = 'a'", u"Name COLLATE ENU_CI = 'a'", true},
        {u"a + b", u"b + a", false},
        {u"f(1, 2)", u"f(1)", false},
        {u"t.a = 1", u"a = 1", false},
        {u"x IN (1, 2)", u"x IN (1, 2)", true},
    };
    for (const TCase& c : cases) {
        THLVTokenTree a = MustParseExpression(c.A);
        THLVTokenTree b = MustParseExpression(c.B);
        EXPECT_EQ(SameTokenTrees(a.get(), b.get()), c.Same) << Narrow(c.A) << " / " << Narrow(c.B);
    }
    THLVTokenTree a = MustParseExpression(u"1");
    // Two empty trees count as equal, while an empty and a filled one differ whichever side is
    // empty.
    EXPECT_TRUE(SameTokenTrees(nullptr, nullptr));
    EXPECT_FALSE(SameTokenTrees(a.get(), nullptr));
    EXPECT_FALSE(SameTokenTrees(nullptr, a.get()));
}

TEST(HLVTokenTree, CopyRelinksReferencesToTheCopiedTables)
{
    THLVTokenTree query =
        MustParseQuery(u"SELECT t.a, (SELECT MAX(u.b) FROM u WHERE u.k = t.k) FROM t JOIN v ON t.id = v.id");
    // Without this step the column references would have no SourceToken, and the loop below would
    // find only the target of the join.
    BindColumns(query.get());
    THLVTokenTree copy(CopyTokenTree(query.get()));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(SameTokenTrees(query.get(), copy.get()));
    EXPECT_EQ(copy->UpperToken, query->UpperToken);

    // Every resolved reference of the copy points into the copy, at the copy of the token the source pointed at.
    int references = 0;
    // Holds the address of every token of the source, so that a reference in the copy that still
    // leads back there is detected.
    std::vector<THLVExprToken*> sourceTokens;
    ForEachToken(query.get(), [&](THLVExprToken* AToken) { sourceTokens.push_back(AToken); });
    ForEachToken(copy.get(), [&](THLVExprToken* AToken) {
        for (THLVExprToken* target : {AToken->SourceToken, AToken->TargetToken}) {
            if (target == nullptr)
                continue;
            ++references;
            EXPECT_EQ(std::find(sourceTokens.begin(), sourceTokens.end(), target), sourceTokens.end());
            const THLVExprToken* original = AToken->AssignedToken;
            ASSERT_NE(original, nullptr);
            // Leaving the source tree is not enough; the reference must also reach the right
            // table. AssignedToken leads from the copied table to its original, which has to be
            // the one that the original reference named.
            EXPECT_EQ(target->AssignedToken,
                      AToken->SourceToken == target ? original->SourceToken : original->TargetToken);
        }
    });
    // The exact count also guards against a loop that found nothing to check, for instance if the
    // copy had lost its references.
    EXPECT_EQ(references, 7); // t.a, u.b, u.k, t.k, t.id, v.id and the join's target

    // The source tree still points at its own tables.
    THLVExprToken* t = FromTable(query.get(), 0);
    EXPECT_EQ(query->Argument(HLV_QUERY_SLOT_SELECT)->Argument(0)->Argument(0)->SourceToken, t);

    // Copying one select column does not touch the tree it came from.
    THLVExprToken* column = query->Argument(HLV_QUERY_SLOT_SELECT)->Argument(0);
    THLVTokenTree columnCopy(CopyTokenTree(column));
    // The copy names the same parent as its original although that parent has no slot for it, so
    // it still has to be inserted somewhere or freed by its own holder.
    EXPECT_EQ(columnCopy->UpperToken, column->UpperToken);
    ForEachToken(query.get(), [&](THLVExprToken* AToken) {
        EXPECT_NE(AToken->SourceToken, columnCopy.get());
    });
}

TEST(HLVTokenTree, DeepTreesFreeWithoutRecursionAndCopyWithinTheLimit)
{
    // A chain far deeper than the limit (built by hand: the parser refuses it) frees without recursion, while
    // copying and comparing it stop at the limit with error 700.
    THLVExprToken* root = new THLVExprToken(ttUNARY, toNOT);
    THLVExprToken* last = root;
    // Adds 100000 tokens below the root, each the left operand of the one before, which makes the
    // height 100001.
    for (int i = 0; i < 100000; ++i) {
        auto* next = new THLVExprToken(ttUNARY, toNOT);
        last->SetLeftToken(next);
        last = next;
    }
    EXPECT_EQ(TokenTreeHeight(root), 100001);
    try {
        THLVTokenTree copy(CopyTokenTree(root));
        // Reached only if the copy did not throw.
        ADD_FAILURE() << "copied a tree deeper than the limit";
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.ErrorCode(), HLV_ERROR_COMPILE);
        EXPECT_NE(Narrow(e.ErrorMsg()).find("more than 1000 nesting levels"), std::string::npos);
    }
    // Passing the same tree twice must still throw, so equal pointers are no shortcut around the
    // depth check.
    EXPECT_THROW(SameTokenTrees(root, root), EHLVException);
    EXPECT_THROW(PushDownNot(root->LeftToken(), false), EHLVException);
    // Takes the pointer by reference and clears it, so the caller is not left with an address of
    // freed tokens.
    FreeTokenTree(root);
    EXPECT_EQ(root, nullptr);

    THLVTokenTree nested = MustParseExpression(u"((((((1 + 2))))))");
    THLVTokenTree copy(CopyTokenTree(nested.get()));
    EXPECT_TRUE(SameTokenTrees(nested.get(), copy.get()));
}

TEST(HLVTokenTree, ExprHolderCopiesAndFreesItsTree)
{
    THLVTokenTree tree = MustParseExpression(u"a = 1 AND b = 2");
    THLVExpr first;
    EXPECT_EQ(first.TypeName(), u"expression");
    first.SetTokens(tree.get());
    ASSERT_NE(first.Tokens(), nullptr);
    EXPECT_NE(first.Tokens(), tree.get()); // a copy
    EXPECT_TRUE(SameTokenTrees(first.Tokens(), tree.get()));
    // The argument lies inside the tree that the call replaces, so the part has to be copied
    // before the old tree is freed. In the other order the copy would read released memory.
    first.SetTokens(first.Tokens()->LeftToken()); // a part of its own tree
    EXPECT_EQ(Shape(first.Tokens()), "EQ(a, 1)");
    THLVExpr second;
    // With false the tokens are left out and the holder stays empty; only the call with true
    // brings over a tree.
    second.Assign(first, false);
    EXPECT_EQ(second.Tokens(), nullptr);
    second.Assign(first, true);
    EXPECT_TRUE(second.Compare(first));
    EXPECT_GT(second.MemorySize(), static_cast<int64_t>(sizeof(THLVExpr)));
    second.Clear();
    EXPECT_EQ(second.Tokens(), nullptr);
    // An empty holder differs from a filled one, and comparing them needs no tokens on both sides.
    EXPECT_FALSE(second.Compare(first));
}

TEST(HLVTokenTree, TextFormIsStableAndShowsEmptySlots)
{
    // The doubled quote in the source stands for one quote in the name, and the text form escapes
    // it again. Positions are line:column counted from 1: the quoted name starts at column 3 and
    // takes six characters, so after the comma and the space the parameter is at 11.
    THLVTokenTree tree = MustParseExpression(u"f(\"a\"\"b\", ?)");
    EXPECT_EQ(Narrow(TokenTreeToText(tree.get())),
              "ttFUNCREF toUDF name=\"f\" @1:1\n"
              "  0: ttCOLUMNREF name=\"a\\\"b\" @1:3\n"
              "    0: -\n"
              "    1: -\n"
              "  1: ttDYNPARAMREF @1:11\n");
    EXPECT_EQ(Narrow(TokenTreeToText(nullptr)), "-\n");
}

// ---- Rewrites -----------------------------------------------------------------------------------------------------

TEST(HLVTreeRewrites, PushDownNotNegatesDownToTheLeaves)
{
    struct TCase {
        const char16_t* Text;
        const char* Shape;
    };
    // A NOT turns AND into OR and passes to both operands, so NOT (a = 1 AND b < 2) becomes a <> 1
    // OR b >= 2. Two NOTs cancel out, which is why NOT active inside a negated AND comes out as
    // plain active.
    const TCase cases[] = {
        {u"NOT (a = 1 AND b < 2)", "OR(NE(a, 1), GE(b, 2))"},
        {u"NOT (x IN (1, 2))", "NOTIN(x, 1, 2)"},
        {u"NOT (NOT (a = 1))", "EQ(a, 1)"},
        {u"NOT (a > 1 OR NOT b LIKE 'x')", "AND(LE(a, 1), LIKE(b, 'x'))"},
        {u"NOT (x IS NULL) AND NOT (y BETWEEN 1 AND 2)", "AND(ISNOTNULL(x, NULL), NOTBETWEEN(y, 1, 2))"},
        {u"NOT (x DOES NOT CONTAIN ANY 'a')", "CONTAINSANY(x, 'a')"},
        {u"a <= 1", "LE(a, 1)"},
        // Conditions without a negated form keep their NOT.
        {u"NOT active", "NOT(active)"},
        {u"NOT EXISTS (SELECT 1 FROM t) OR a = 1", "OR(NOT(EXISTS(QUERY(CLAUSE, CLAUSE, ALL(SELECTCOLUMN(1)), _, _, _, "
                                                   "CLAUSE(TABLEREF:t(_, CLAUSE, CLAUSE)), _, _, _, _, _))), EQ(a, 1))"},
        {u"NOT (NOT active AND a = 1)", "OR(active, NE(a, 1))"},
    };
    for (const TCase& c : cases) {
        THLVTokenTree tree = MustParseExpression(c.Text);
        // The outer NOT may disappear, so the returned root can be another token than the one
        // passed in. The holder therefore gives up the tree first, and the result gets a new
        // owner.
        THLVExprToken* root = PushDownNot(tree.release(), false);
        THLVTokenTree result(root);
        EXPECT_EQ(Shape(root), c.Shape) << Narrow(c.Text);
        // A token that moved up into the place of a removed NOT must not keep a link to its former
        // parent; the walk below checks the same for left operands further down.
        EXPECT_EQ(root->UpperToken, nullptr);
        ForEachToken(root, [&](THLVExprToken* AToken) {
            if (AToken->LeftToken() != nullptr) {
                EXPECT_EQ(AToken->LeftToken()->UpperToken, AToken);
            }
        });
    }
}

TEST(HLVTreeRewrites, MirroringAndNegatingOperators)
{
    struct TCase {
        const char16_t* Text;
        const char* Mirrored;
        const char* Negated;
    };
    // Mirroring exchanges the operands and turns the operator so that the meaning stays: a >= b is
    // b <= a, while = and <> need no change. Negating keeps the operands in place and gives the
    // opposite answer.
    const TCase cases[] = {
        {u"a >= b", "LE(b, a)", "LT(a, b)"}, {u"a = b", "EQ(b, a)", "NE(a, b)"},
        {u"a > b", "LT(b, a)", "LE(a, b)"},  {u"a <> b", "NE(b, a)", "EQ(a, b)"},
        {u"a < b", "GT(b, a)", "GE(a, b)"},  {u"a AND b", "AND(b, a)", "OR(a, b)"},
    };
    for (const TCase& c : cases) {
        THLVTokenTree mirrored = MustParseExpression(c.Text);
        MirrorComparison(mirrored.get());
        // The row with AND is checked only for its negated form.
        if (mirrored->TokenOperator != toAND) {
            EXPECT_EQ(Shape(mirrored.get()), c.Mirrored) << Narrow(c.Text);
        }
        THLVTokenTree negated = MustParseExpression(c.Text);
        // Changes this one token and leaves its operands alone: a AND b becomes a OR b, not NOT a
        // OR NOT b. A full negation must treat the operands too, as PushDownNot does.
        NegateOperator(negated.get());
        EXPECT_EQ(Shape(negated.get()), c.Negated) << Narrow(c.Text);
    }
    THLVTokenTree tree = MustParseExpression(u"a > 1 AND NOT (b <= c OR d + 1 = e)");
    // Reaches the comparisons below AND, OR and NOT but leaves arithmetic as written: d + 1 = e
    // turns into e = d + 1, with the sum itself unchanged.
    MirrorComparisons(tree.get());
    EXPECT_EQ(Shape(tree.get()), "AND(LT(1, a), NOT(OR(GE(c, b), EQ(e, ADD(d, 1)))))");

    THLVTokenTree predicate = MustParseExpression(u"x NOT LIKE 'a'");
    NegatePredicate(predicate.get());
    EXPECT_EQ(predicate->TokenOperator, toLIKE);

    THLVTokenTree exchange = MustParseExpression(u"(a = 1 AND b = 2) AND (c = 3 AND d = 4)");
    // The two tokens hang under different parents, so both slots and both parent links have to
    // change: a = 1 and d = 4 trade places while their neighbours stay.
    ExchangeTokens(exchange->LeftToken()->LeftToken(), exchange->RightToken()->RightToken());
    EXPECT_EQ(Shape(exchange.get()), "AND(AND(EQ(d, 4), EQ(b, 2)), AND(EQ(c, 3), EQ(a, 1)))");
    EXPECT_EQ(exchange->LeftToken()->LeftToken()->UpperToken, exchange->LeftToken());
    SwapOperands(exchange.get());
    // After the swap the left side is the former right one, which already contains a = 1 from the
    // exchange before.
    EXPECT_EQ(Shape(exchange->LeftToken()), "AND(EQ(c, 3), EQ(a, 1))");
}

TEST(HLVTreeRewrites, TreeTests)
{
    const auto test = [](const char16_t* AText, bool (*ATest)(const THLVExprToken*)) {
        THLVTokenTree tree = MustParseExpression(AText);
        return ATest(tree.get());
    };
    EXPECT_TRUE(test(u"1 + f(a)", TokenHasColumnRefs));
    EXPECT_FALSE(test(u"1 + f(2)", TokenHasColumnRefs));
    EXPECT_FALSE(test(u"EXISTS (SELECT a FROM t)", TokenHasColumnRefs)); // subqueries are not entered
    EXPECT_TRUE(test(u"SUM(a) > 1", TokenHasAggregates));
    EXPECT_TRUE(test(u"a > 1 OR COUNT(*) = 0", TokenHasAggregates));
    // The aggregate belongs to the subquery, so it does not make the outer condition an aggregate
    // one.
    EXPECT_FALSE(test(u"a IN (SELECT MAX(b) FROM t)", TokenHasAggregates));
    EXPECT_TRUE(test(u"a IN (SELECT MAX(b) FROM t)", TokenHasSubQuery));
    EXPECT_TRUE(test(u"NOT g(a)", TokenHasUDFs));
    EXPECT_FALSE(test(u"UPPER(a)", TokenHasUDFs));
    EXPECT_TRUE(test(u"a", TokenIsColumnRefOrRow));
    EXPECT_TRUE(test(u"(a, t.b)", TokenIsColumnRefOrRow));
    // A single constant among the elements is enough to disqualify the row.
    EXPECT_FALSE(test(u"(a, 1)", TokenIsColumnRefOrRow));

    THLVTokenTree tree = MustParseExpression(u"a + 1 = b\n AND c > f(d, e)");
    THLVExprToken* first = NextColumnRef(tree.get(), nullptr);
    std::string order;
    // A null second argument starts the search, and each result passed back in continues it. The
    // references come in the order of the text, across the line break and into the arguments of
    // the function.
    for (THLVExprToken* ref = first; ref != nullptr; ref = NextColumnRef(tree.get(), ref))
        order += Narrow(ref->Name);
    EXPECT_EQ(order, "abcde");
    EXPECT_EQ(Narrow(GetFirstToken(tree.get())->Name), "a");
    EXPECT_EQ(CombineOptimizeTypes(2, 2), 2);
    // Equal types stay as they are, while 2 combined with 0 drops to the value between them. In
    // the flagged form the same pair gives 1 only if the flag of the 2 is set, and 0 otherwise.
    EXPECT_EQ(CombineOptimizeTypes(2, 0), 1);
    EXPECT_EQ(CombineOptimizeTypesFlagged(2, true, 0, false), 1);
    EXPECT_EQ(CombineOptimizeTypesFlagged(2, false, 0, false), 0);
    EXPECT_EQ(CombineOptimizeTypesFlagged(1, false, 1, false), 1);
}

TEST(HLVTreeRewrites, QueryHelpers)
{
    THLVTokenTree query = MustParseQuery(u"SELECT a FROM t JOIN u ON t.x = u.x WHERE t.a IN (SELECT k FROM w) "
                                         u"NOJOINOPTIMIZE JOININDEXTHRESHHOLD 250");
    BindColumns(query.get());
    EXPECT_TRUE(QueryHasJoins(query.get()));
    EXPECT_TRUE(QueryHasConditions(query.get()));
    EXPECT_TRUE(QueryHasNoJoinOptimize(query.get()));
    EXPECT_FALSE(QueryHasJoinOptimizeCosts(query.get()));
    EXPECT_TRUE(QueryHasJoinIndexThreshold(query.get()));
    // The clause gives a percentage-like whole number that is divided by 100: 250 becomes 2.5.
    // Without the clause the result is 0, as the simple query below shows.
    EXPECT_DOUBLE_EQ(GetJoinIndexThreshold(query.get()), 2.5);
    THLVExprToken* t = FromTable(query.get(), 0);
    THLVExprToken* u = FromTable(query.get(), 1);
    // Returns the table that holds the join, not the target passed in. Seen from t there is no
    // such join, because t stands only on the left side.
    EXPECT_EQ(FindJoinedTable(query.get(), toINNERJOIN, u), t);
    EXPECT_TRUE(QueryHasInnerJoinTo(query.get(), u));
    EXPECT_FALSE(QueryHasInnerJoinTo(query.get(), t));
    EXPECT_TRUE(JoinReferencesTable(Join(t, 0), u));

    // Enclosing queries: the subquery's column leads to the subquery, the statement query is the outer one.
    THLVExprToken* subquery = query->Argument(HLV_QUERY_SLOT_WHERE)->Argument(0)->Argument(1);
    ASSERT_EQ(subquery->TokenType, ttQUERY);
    THLVExprToken* k = subquery->Argument(HLV_QUERY_SLOT_SELECT)->Argument(0)->Argument(0);
    EXPECT_EQ(FindEnclosingQuery(k), subquery);
    EXPECT_EQ(FindStatementQuery(k), subquery);
    subquery->TokenOperator = toUNCORRELATED; // once classified, the statement query is the outer one
    EXPECT_EQ(FindStatementQuery(k), query.get());
    EXPECT_EQ(FindEnclosingLeadQuery(k), subquery);
    // The statement is a bare query with no block around it, so the search runs out of parents and
    // gives nullptr.
    EXPECT_EQ(FindEnclosingBlock(k), nullptr);

    THLVTokenTree simple = MustParseQuery(u"SELECT a FROM t");
    EXPECT_FALSE(QueryHasJoins(simple.get()));
    EXPECT_FALSE(QueryHasConditions(simple.get()));
    EXPECT_DOUBLE_EQ(GetJoinIndexThreshold(simple.get()), 0);

    THLVTokenTree set = MustParseQuery(u"SELECT a FROM t UNION SELECT b FROM (SELECT c AS b FROM u) d");
    // The second operand of the UNION hangs in a slot of the first query, so the first query is
    // the root of the whole set.
    THLVExprToken* second = set->Argument(HLV_QUERY_SLOT_SET_OPERATION);
    THLVExprToken* derived = FromTable(second, 0)->Argument(HLV_TABLE_SLOT_DERIVED_QUERY);
    THLVExprToken* c = derived->Argument(HLV_QUERY_SLOT_SELECT)->Argument(0)->Argument(0);
    EXPECT_EQ(FindEnclosingLeadQuery(c), derived);
    EXPECT_EQ(FindStatementQuery(c), set.get()); // derived, then a set operand, then the first query
}

TEST(HLVTreeRewrites, ConditionTablesAndMixing)
{
    THLVTokenTree query = MustParseQuery(
        u"SELECT 1 FROM a, b WHERE a.x = b.y AND a.p + b.q = 1 AND UPPER(a.s) = b.s AND (a.m, b.n) = (1, 2)");
    BindColumns(query.get());
    THLVExprToken* a = FromTable(query.get(), 0);
    THLVExprToken* b = FromTable(query.get(), 1);
    THLVExprToken* where = query->Argument(HLV_QUERY_SLOT_WHERE)->Argument(0);
    // where = AND(AND(AND(eq1, eq2), eq3), eq4)
    THLVExprToken* eq4 = where->RightToken();
    THLVExprToken* eq3 = where->LeftToken()->RightToken();
    THLVExprToken* eq2 = where->LeftToken()->LeftToken()->RightToken();
    THLVExprToken* eq1 = where->LeftToken()->LeftToken()->LeftToken();
    EXPECT_FALSE(TokenMixesQueryTables(eq1)); // the two sides of a comparison may differ
    EXPECT_TRUE(TokenMixesQueryTables(eq2));  // a.p + b.q mixes
    EXPECT_FALSE(TokenMixesQueryTables(eq3));
    EXPECT_TRUE(TokenMixesQueryTables(eq4)); // a row value of both tables
    EXPECT_TRUE(ConditionReferencesTable(eq1, a));
    EXPECT_TRUE(ConditionReferencesTable(eq1, b));
    EXPECT_FALSE(ConditionReferencesTable(eq2, a)); // arithmetic answers false
    // A function call around the column is searched, unlike the arithmetic in eq2, so a.s is found
    // inside UPPER.
    EXPECT_TRUE(ConditionReferencesTable(eq3, a));
    EXPECT_TRUE(TokenHasOuterColumnRefs(eq1));
    EXPECT_FALSE(TokenHasOuterColumnRefs(eq3->LeftToken()));
}

TEST(HLVTreeRewrites, InputParametersAreFoundInsideQueries)
{
    const auto hasInput = [](const char16_t* AText, THLVTokenOperator AMode) {
        TParsed parsed = ParseExpression(AText, ExpressionOptions() + poAllowQueryParameters);
        EXPECT_FALSE(parsed.Failed) << parsed.Message;
        // One declaration serves every parameter mark in the text, and its operator carries the
        // direction under test. Input and input-output parameters count, pure output parameters do
        // not.
        THLVExprToken declaration(ttPARAM, AMode);
        ForEachToken(parsed.Tree.get(), [&](THLVExprToken* AToken) {
            if (AToken->TokenType == ttDYNPARAMREF)
                AToken->SourceToken = &declaration;
        });
        return TokenHasInputParams(parsed.Tree.get());
    };
    EXPECT_TRUE(hasInput(u"a = ?", toINPUT));
    EXPECT_FALSE(hasInput(u"a = ?", toOUTPUT));
    EXPECT_FALSE(hasInput(u"a = 1", toINPUT));
    EXPECT_TRUE(hasInput(u"a IN (SELECT b FROM t WHERE c = ?)", toINPUTOUTPUT));
    // From here on each query puts the mark in another place: a join condition, a nested select
    // column, the RANGE clause, a derived table and a set operand. A search that passed over one
    // of these slots would fail the matching line.
    EXPECT_TRUE(hasInput(u"EXISTS (SELECT b FROM t JOIN u ON u.k = ? HAVING 1 = 1)", toINPUT));
    EXPECT_TRUE(hasInput(u"EXISTS (SELECT (SELECT c FROM u WHERE c = ?) FROM t)", toINPUT));
    EXPECT_TRUE(hasInput(u"EXISTS (SELECT b FROM t RANGE 1 TO ?)", toINPUT));
    EXPECT_TRUE(hasInput(u"EXISTS (SELECT b FROM (SELECT c FROM u WHERE c > ?) d)", toINPUT));
    EXPECT_TRUE(hasInput(u"EXISTS (SELECT b FROM t UNION SELECT c FROM u WHERE c = ?)", toINPUT));
}

TEST(HLVTreeRewrites, JoinValidityAndMoving)
{
    // The ON condition of the join from the first table refers to c, listed (and joined) after b.
    THLVTokenTree invalid = MustParseQuery(u"SELECT 1 FROM a JOIN b ON a.x = c.x JOIN c ON b.y = c.y");
    BindColumns(invalid.get());
    EXPECT_FALSE(QueryJoinsValid(invalid.get()));
    THLVTokenTree valid = MustParseQuery(u"SELECT 1 FROM a JOIN b ON a.x = b.x JOIN c ON b.y = c.y, d");
    BindColumns(valid.get());
    EXPECT_TRUE(QueryJoinsValid(valid.get()));

    // Turning a right outer join around: b becomes the first table with a left outer join to a, mirrored.
    THLVTokenTree query = MustParseQuery(u"SELECT 1 FROM a RIGHT JOIN b ON a.x > b.x");
    BindColumns(query.get());
    // Tables are moved and not copied, so these pointers stay valid and still name the same tables
    // after the FROM list has changed.
    THLVExprToken* a = FromTable(query.get(), 0);
    THLVExprToken* b = FromTable(query.get(), 1);
    EXPECT_TRUE(QueryHasJoinPathTo(query.get(), toRIGHTOUTERJOIN, b));
    ASSERT_TRUE(MoveJoinToTable(query.get(), toRIGHTOUTERJOIN, b, false));
    EXPECT_EQ(FromNames(query.get()), "b,a");
    EXPECT_EQ(JoinList(a), "");
    // Turning the join around changes the side whose rows are kept, so the operator goes from
    // right to left outer join, and the condition a.x > b.x is mirrored to b.x < a.x to match.
    EXPECT_EQ(JoinList(b), "LEFTOUTERJOIN>a");
    EXPECT_EQ(Shape(Join(b, 0)->Argument(0)), "LT(b.x, a.x)");
    EXPECT_EQ(a->Position, 1);
    EXPECT_EQ(b->Position, 0);
    EXPECT_TRUE(QueryJoinsValid(query.get()));
    // The first call left no right outer join to b, so there is nothing to move and the answer is
    // false.
    EXPECT_FALSE(MoveJoinToTable(query.get(), toRIGHTOUTERJOIN, b, false));

    // A chain a -> b -> c of inner joins: moving the join to c first moves the join to b.
    THLVTokenTree chain = MustParseQuery(u"SELECT 1 FROM a JOIN b ON a.k = b.k JOIN c ON b.m = c.m");
    BindColumns(chain.get());
    THLVExprToken* cb = FromTable(chain.get(), 1);
    THLVExprToken* cc = FromTable(chain.get(), 2);
    EXPECT_TRUE(QueryHasJoinPathTo(chain.get(), toINNERJOIN, cc));
    ASSERT_TRUE(MoveJoinToTable(chain.get(), toINNERJOIN, cc, false));
    // The whole path is reversed: c now joins b and b joins a, so each condition still finds its
    // two tables joined by then.
    EXPECT_EQ(FromNames(chain.get()), "c,b,a");
    EXPECT_EQ(JoinList(cc), "INNERJOIN>b");
    EXPECT_EQ(JoinList(cb), "INNERJOIN>a");
    EXPECT_TRUE(QueryJoinsValid(chain.get()));

    // Cross joins (comma lists) move too, and the insert position follows the joins a condition needs.
    THLVTokenTree cross = MustParseQuery(u"SELECT 1 FROM a, b");
    THLVExprToken* xb = FromTable(cross.get(), 1);
    ASSERT_TRUE(MoveJoinToTable(cross.get(), toINNERJOIN, xb, false));
    EXPECT_EQ(FromNames(cross.get()), "b,a");
    // A comma between tables is stored as a cross join, and a request for inner joins accepts it
    // without changing the operator.
    EXPECT_EQ(JoinList(xb), "CROSSJOIN>a");

    // Insert positions: after the join whose target a condition needs, else an inner join goes before the first
    // outer join.
    THLVTokenTree positions = MustParseQuery(
        u"SELECT 1 FROM a JOIN b ON a.k = b.k, c LEFT JOIN d ON b.n = d.n, e JOIN f ON e.x = f.x");
    BindColumns(positions.get());
    THLVExprToken* pa = FromTable(positions.get(), 0);
    THLVExprToken* pc = FromTable(positions.get(), 2);
    THLVExprToken* pd = FromTable(positions.get(), 3);
    THLVExprToken* pe = FromTable(positions.get(), 4);
    // The comma after the join to b attaches c to a, the first table of that list item, and not to
    // b. In the same way e hangs on c beside the join to d.
    EXPECT_EQ(JoinList(pa), "INNERJOIN>b,CROSSJOIN>c");
    EXPECT_EQ(JoinList(pc), "LEFTOUTERJOIN>d,CROSSJOIN>e");
    THLVExprToken* joinToD = Join(pc, 0);
    THLVExprToken* joinToF = Join(pe, 0);
    EXPECT_EQ(GetJoinInsertPosition(pa, joinToD), 1); // after the join to b, which its condition needs
    EXPECT_EQ(GetJoinInsertPosition(pc, joinToF), 2); // after the join to e
    // The condition of the join to f needs no target from the list of a, so only the first outer
    // join matters. It is now at index 1, behind the inner join to b.
    Join(pa, 1)->TokenOperator = toLEFTOUTERJOIN;
    EXPECT_EQ(GetJoinInsertPosition(pa, joinToF), 1); // before the first outer join
    // The join passed in is left out of the search: besides the join to f there is still the one
    // to d, but once that one is excluded no other leads to this table.
    EXPECT_TRUE(QueryHasOtherJoinTo(positions.get(), joinToF, pd));
    EXPECT_FALSE(QueryHasOtherJoinTo(positions.get(), joinToD, pd));
    NumberQueryTables(positions.get(), true);
    // A join is numbered by its place in the list of its own table, while a table is numbered by
    // its place in the FROM list.
    EXPECT_EQ(Join(pc, 1)->Position, 1);
    EXPECT_EQ(pd->Position, 3);
    // With true the table d is taken out and put directly before a; with false, below, it goes
    // directly after a. The other tables keep their relative order in both cases.
    ReorderQueryTables(positions.get(), pa, pd, true);
    EXPECT_EQ(FromNames(positions.get()), "d,a,b,c,e,f");
    ReorderQueryTables(positions.get(), pa, pd, false);
    EXPECT_EQ(FromNames(positions.get()), "a,d,b,c,e,f");
}

} // namespace hlv
