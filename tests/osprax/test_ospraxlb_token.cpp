// ISAM expression token and trees: the value buffer rule, copies and comparisons, the parameter view, the tree
// utilities, and the packed form with its defences against malformed bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/osprax/ospraxexprtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Makes a heap token without operands. The field name is set for columns alone, because
// CompareExpressions looks at that name and not at the literal. Until the token is put into a tree
// or a TOSPRAXExprTree, the caller has to free it.
TOSPRAXExprToken* Leaf(TOSPRAXExprTokenType AType, const std::string& ALiteral)
{
    auto* token = new TOSPRAXExprToken();
    token->TokenType = AType;
    token->TokenLiteral = ALiteral;
    if (AType == etFIELD)
        token->FieldName = ALiteral;
    return token;
}

// The literal and the value bytes are filled separately: IntConst(22) gets the text "22" and the
// four bytes of the integer 22. The size is set before the copy so that the buffer is there and
// DataSize covers the bytes.
TOSPRAXExprToken* IntConst(int32_t AValue)
{
    TOSPRAXExprToken* token = Leaf(etCONST, std::to_string(AValue));
    token->DataType = fdtInteger;
    token->SetDataSize(4);
    std::memcpy(token->Value(), &AValue, 4);
    return token;
}

// Links the operands in both directions. The upward links matter to ExchangeExpressionTokens,
// which has to find the parent of each operand. Either operand may be null. Freeing the new
// token's tree frees the operands as well, so they must not have another owner.
TOSPRAXExprToken* Binary(TOSPRAXExprOperator AOperator, const std::string& ALiteral, TOSPRAXExprToken* ALeft,
                         TOSPRAXExprToken* ARight)
{
    TOSPRAXExprToken* token = Leaf(etBINARY, ALiteral);
    token->TokenOperator = AOperator;
    token->LeftExpToken = ALeft;
    token->RightExpToken = ARight;
    if (ALeft != nullptr)
        ALeft->UpperExpToken = token;
    if (ARight != nullptr)
        ARight->UpperExpToken = token;
    return token;
}

// Checks in passing that the size PackExpression returns is the number of bytes it wrote, so that
// each test that packs a tree covers this too.
std::vector<uint8_t> Pack(TOSPRAXExprToken* AToken)
{
    std::vector<uint8_t> bytes;
    const int32_t size = PackExpression(AToken, bytes);
    EXPECT_EQ(size, static_cast<int32_t>(bytes.size()));
    return bytes;
}

// Reports how unpacking ends instead of letting the exception reach the test. When the bytes turn
// out to be acceptable, the tree is freed here and the result says that nothing failed.
TParseFailure UnpackFailure(const std::vector<uint8_t>& ABytes)
{
    return CatchEngineError([&] {
        TOSPRAXExprToken* tree = nullptr;
        UnpackExpression(ABytes.data(), static_cast<int32_t>(ABytes.size()), tree);
        FreeExpression(tree);
    });
}

// A random tree of every kind, with values of every type and size.
TOSPRAXExprToken* RandomTree(std::mt19937& ARandom, int ADepth)
{
    // Gives 0 to ACount - 1, so the counts used below must equal the lengths of the lists they
    // index: 9 kinds and 15 types.
    const auto pick = [&](int ACount) { return static_cast<int>(ARandom() % static_cast<unsigned>(ACount)); };
    // Up to 11 characters of any byte value, zero included, so a packed text must be carried by
    // its length and cannot stop at a zero byte.
    const auto text = [&]() {
        std::string s(static_cast<size_t>(pick(12)), ' ');
        for (char& c : s)
            c = static_cast<char>(pick(256));
        return s;
    };
    static const TOSPRAXExprTokenType kinds[] = {etNULL,  etUNARY, etBINARY, etCOMPARE, etEXTBINARY,
                                                 etFIELD, etCONST, etTUPLE,  etFUNC};
    static const uint8_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18};
    TOSPRAXExprTree token(new TOSPRAXExprToken());
    // At depth 0 only columns and constants are made, and the code below adds children only above
    // depth 0. This ends the recursion: a start depth of 4 gives at most five levels.
    token->TokenType = ADepth <= 0 ? (pick(2) == 0 ? etFIELD : etCONST) : kinds[pick(9)];
    // 0 to 109. MalformedBytesFailCleanly expects 110 to be refused, and likewise level 3 where
    // the next line stops at 2, so a generated tree stays inside the ranges the unpacker accepts.
    token->TokenOperator = static_cast<TOSPRAXExprOperator>(pick(110));
    token->OptimizeLevel = static_cast<TOSPRAXOptimizeLevel>(pick(3));
    token->TokenLiteral = text();
    token->FieldName = text();
    token->FieldNumber = static_cast<uint16_t>(ARandom());
    token->DataType = types[pick(15)];
    token->SubType = static_cast<uint8_t>(pick(60));
    token->DataDecimals = static_cast<uint8_t>(pick(5));
    // About one value in twenty has 1500 to 1599 bytes, more than the 1024 of the smallest buffer;
    // the others have 0 to 39. With size 0 the loop below does nothing and never touches the
    // buffer.
    token->SetDataSize(pick(20) == 0 ? 1500 + pick(100) : pick(40));
    for (int32_t i = 0; i < token->DataSize(); ++i)
        token->Value()[i] = static_cast<uint8_t>(ARandom());
    token->IsNull = pick(2) == 0;
    // From -2 to 7, so that negative numbers go through the packed form too.
    token->PartialLength = pick(10) - 2;
    token->CaseInsensitive = pick(2) == 0;
    token->Descending = pick(2) == 0;
    if (ADepth > 0) {
        // The left and right operands are drawn independently, so a token can have a right operand
        // and no left one. The packed form has to keep such shapes apart.
        if (pick(3) != 0)
            token->LeftExpToken = RandomTree(ARandom, ADepth - 1);
        if (pick(3) == 0)
            token->RightExpToken = RandomTree(ARandom, ADepth - 1);
        // Zero to three arguments, none of them null: PackExpression throws on a gap in the
        // argument list, as RecordLayout shows.
        for (int i = pick(4); i > 0; --i)
            token->AddArgumentExpToken(RandomTree(ARandom, ADepth - 1));
    }
    // Up to here the tree object owned the token and all that hangs below it. The caller takes it
    // over, in the recursion by storing it in a link of the parent.
    return token.release();
}

} // namespace

// The buffer is at least 1024 bytes while there is data. A size above the present buffer makes it
// exactly that size, and a size above 1024 that already fits leaves it alone. A size of up to 1024
// brings it back to 1024, and 0 gives it up.
TEST(OSPRAXExprToken, ValueBufferRule)
{
    TOSPRAXExprToken token;
    EXPECT_EQ(token.ValueBufferSize(), 1024);
    EXPECT_EQ(token.DataSize(), 0);
    EXPECT_EQ(token.OptimizeNumber, -1);
    token.SetDataSize(4000);
    EXPECT_EQ(token.ValueBufferSize(), 4000);
    token.SetDataSize(10);
    EXPECT_EQ(token.ValueBufferSize(), 1024);
    // Growing to 5000 and going down to 3000 keeps all 5000 bytes, whereas going from 4000 to 10
    // above fell back to 1024.
    token.SetDataSize(5000);
    token.Value()[4999] = 7;
    token.SetDataSize(3000);
    EXPECT_EQ(token.ValueBufferSize(), 5000);
    token.SetDataSize(0);
    EXPECT_EQ(token.ValueBufferSize(), 0);
    EXPECT_EQ(token.Value(), nullptr);
    // The buffer made after a release is new and zeroed to its last byte, beyond the single byte
    // of data asked for.
    token.SetDataSize(1);
    EXPECT_EQ(token.ValueBufferSize(), 1024);
    EXPECT_EQ(token.Value()[1023], 0);
    // A negative size counts as 0.
    token.SetDataSize(-5);
    EXPECT_EQ(token.DataSize(), 0);
}

// Reading at a negative index or past the end gives null and leaves the list as it is. Setting
// index 3 in a list of two extends it to four, with null in the skipped place 2 and the earlier
// arguments unmoved.
TEST(OSPRAXExprToken, ArgumentsGrowOnSet)
{
    TOSPRAXExprToken token;
    TOSPRAXExprToken a, b, c;
    token.AddArgumentExpToken(&a);
    token.AddArgumentExpToken(&b);
    EXPECT_EQ(token.GetArgumentExpToken(3), nullptr);
    EXPECT_EQ(token.GetArgumentExpToken(-1), nullptr);
    token.SetArgumentExpToken(3, &c);
    ASSERT_EQ(token.ArgumentCount(), 4);
    EXPECT_EQ(token.GetArgumentExpToken(2), nullptr);
    EXPECT_EQ(token.GetArgumentExpToken(3), &c);
    EXPECT_EQ(token.GetArgumentExpToken(1), &b);
}

TEST(OSPRAXExprToken, CopiesKeepWhatTheyShould)
{
    TOSPRAXExprToken source;
    source.TokenLiteral = "'abc'";
    source.TokenType = etCONST;
    source.SetStringValue("abc");
    // Grows the value past the 1024-byte buffer. The mark in byte 1999 then shows whether the copy
    // takes the whole value and not only a default buffer's worth.
    source.SetDataSize(2000);
    source.Value()[1999] = 9;
    source.Line = 4;
    source.Column = 7;
    source.OptimizeNumber = 3;
    source.SubType = fstFixedChar;
    TOSPRAXExprToken other;
    source.AddArgumentExpToken(&other);

    // The copy starts with its own position and optimize number, all different from the source's.
    // Copy must leave the three alone, and Compare must still call the tokens equal, so it does
    // not look at them.
    TOSPRAXExprToken copy;
    copy.Line = 1;
    copy.Column = 2;
    copy.OptimizeNumber = 5;
    copy.Copy(source);
    EXPECT_TRUE(copy.Compare(source));
    EXPECT_EQ(copy.Line, 1);
    EXPECT_EQ(copy.Column, 2);
    EXPECT_EQ(copy.OptimizeNumber, 5);
    EXPECT_EQ(copy.ValueBufferSize(), 2000);
    EXPECT_EQ(copy.Value()[1999], 9);
    // Copy takes the argument pointers as they are and does not duplicate the tokens behind them;
    // a deep copy is the work of CopyExpression.
    EXPECT_EQ(copy.GetArgumentExpToken(0), &other);
    // Both lists point at the same stack object. They are emptied before the tokens go out of
    // scope, here and at the end of the test.
    copy.ArgumentExpTokens.clear();

    // CopyAttributes takes over the types but not the value: the result is null. For a string it
    // has size 1, which is just the closing zero of an empty text.
    TOSPRAXExprToken typed;
    typed.CopyAttributes(source);
    EXPECT_TRUE(typed.IsNull);
    EXPECT_EQ(typed.DataType, fdtString);
    EXPECT_EQ(typed.SubType, fstFixedChar);
    EXPECT_EQ(typed.DataSize(), 1);
    EXPECT_EQ(typed.Value()[0], 0);
    // With an integer source the size becomes 0, although the token still had the 1 from the call
    // before. The size follows the source's type and not the target's earlier state.
    source.DataType = fdtInteger;
    typed.CopyAttributes(source);
    EXPECT_EQ(typed.DataSize(), 0);
    source.ArgumentExpTokens.clear();
}

TEST(OSPRAXExprToken, CompareValueByType)
{
    struct TCase {
        uint8_t Type;
        std::vector<uint8_t> Own;
        std::vector<uint8_t> Other;
        bool Equal;
    };
    // Both are 1.23, held as 12300 ten-thousandths, but stored with scales 2 and 4. Their bytes
    // differ, so the BCD case in the table passes only if the values are compared.
    TBcd bcd1, bcd2;
    CurrToBCDValue(2, bcd1, 12300);
    CurrToBCDValue(4, bcd2, 12300);
    // Takes the bytes of a value as they lie in memory. The casts in the table fix the width, for
    // instance two bytes for a boolean and four for a date.
    const auto bytes = [](const auto& AValue) {
        std::vector<uint8_t> b(sizeof(AValue));
        std::memcpy(b.data(), &AValue, sizeof(AValue));
        return b;
    };
    // Booleans compare by truth: 1 and 7 are equal because neither is zero, while 0 and 7 differ.
    const TCase cases[] = {
        {fdtString, {'a', 'b', 0}, {'a', 'b', 0}, true},
        {fdtString, {'a', 'b', 0}, {'a', 'c', 0}, false},
        {fdtInteger, bytes(int32_t(-5)), bytes(int32_t(-5)), true},
        {fdtDate, bytes(int32_t(700000)), bytes(int32_t(700001)), false},
        {fdtBoolean, bytes(uint16_t(1)), bytes(uint16_t(7)), true},
        {fdtBoolean, bytes(uint16_t(0)), bytes(uint16_t(7)), false},
        {fdtSmallInt, bytes(int16_t(-2)), bytes(int16_t(-2)), true},
        {fdtFloat, bytes(1.5), bytes(1.5), true},
        {fdtTimestamp, bytes(1.5), bytes(2.5), false},
        {fdtBCD, bytes(bcd1), bytes(bcd2), true},
        {fdtLargeInt, bytes(int64_t(1) << 40), bytes(int64_t(1) << 40), true},
        // Equal times never compare equal; neither do bytes.
        {fdtTime, bytes(int32_t(1000)), bytes(int32_t(1000)), false},
        {fdtBytes, {1, 2}, {1, 2}, false},
    };
    for (const TCase& c : cases) {
        TOSPRAXExprToken token;
        token.DataType = c.Type;
        token.SetDataSize(static_cast<int32_t>(c.Own.size()));
        std::memcpy(token.Value(), c.Own.data(), c.Own.size());
        EXPECT_EQ(token.CompareValue(c.Other.data(), static_cast<int32_t>(c.Other.size())), c.Equal)
            << "type " << int(c.Type);
    }
    // The token holds three bytes, the closing zero included. A stated size of 4 is a difference
    // in itself and has to settle the matter before the contents are read, as the literal has only
    // three bytes.
    TOSPRAXExprToken text;
    text.SetStringValue("ab");
    EXPECT_FALSE(text.CompareValue(reinterpret_cast<const uint8_t*>("ab"), 4));
}

// A string of up to 512 characters, 513 bytes with the closing zero, is passed on as it is. One
// character more and the parameter view presents it as a memo blob, while the token keeps its own
// string type.
TEST(OSPRAXExprToken, ParameterViewOfLongStringsAndBlobs)
{
    TOSPRAXExprToken token;
    token.SetStringValue(std::string(512, 'x'));
    EXPECT_EQ(token.DataSize(), 513);
    EXPECT_EQ(token.GetParamDataType(), fdtString);
    EXPECT_EQ(token.GetParamDataSize(), 513);
    std::vector<uint8_t> plain(513);
    token.GetParamData(plain.data());
    EXPECT_EQ(plain[511], 'x');

    token.SetStringValue(std::string(513, 'y'));
    EXPECT_EQ(token.GetParamDataType(), fdtBlob);
    EXPECT_EQ(token.GetParamSubType(), fstMemo);
    ASSERT_EQ(token.GetParamDataSize(), ExprParamBlobSize);
    // For a blob the parameter data is a 4-byte length followed by a pointer to the contents. The
    // pointer starts at offset 4, where it need not be aligned, so it is read with memcpy and not
    // through a cast.
    std::vector<uint8_t> pair(ExprParamBlobSize);
    token.GetParamData(pair.data());
    int32_t length = 0;
    uint8_t* block = nullptr;
    std::memcpy(&length, pair.data(), 4);
    std::memcpy(&block, pair.data() + 4, sizeof(block));
    // 513 characters and the closing zero: a long string shown as a blob counts its terminator.
    // The real memo below does not.
    EXPECT_EQ(length, 514);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[512], 'y');
    EXPECT_EQ(block[513], 0);
    // GetParamData allocated the block for the caller, so each call that returns one needs its own
    // release.
    FreeAndNilMemory(block);

    // The value is four bytes, "abc" and a zero, but the length given out is 3.
    TOSPRAXExprToken memo;
    memo.DataType = fdtBlob;
    memo.SubType = fstMemo;
    memo.SetDataSize(4);
    std::memcpy(memo.Value(), "abc", 4);
    memo.GetParamData(pair.data());
    std::memcpy(&length, pair.data(), 4);
    std::memcpy(&block, pair.data() + 4, sizeof(block));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 3), "abc");
    FreeAndNilMemory(block);

    // The pair still holds the length 3 and the old, already freed pointer from the previous call.
    // A null value must overwrite both, giving length 0 and no block to free.
    memo.IsNull = true;
    memo.GetParamData(pair.data());
    std::memcpy(&length, pair.data(), 4);
    std::memcpy(&block, pair.data() + 4, sizeof(block));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(block, nullptr);
}

// CheckBitmap returns true only when it had to make the bitmap, so a second call gives false and
// keeps the one there is. FreeBitmap takes the token back to having none.
TEST(OSPRAXExprToken, BitmapOnDemand)
{
    TOSPRAXExprToken token;
    EXPECT_EQ(token.Bitmap(), nullptr);
    EXPECT_TRUE(token.CheckBitmap());
    EXPECT_FALSE(token.CheckBitmap());
    ASSERT_NE(token.Bitmap(), nullptr);
    EXPECT_TRUE(token.Bitmap()->Minimal());
    token.FreeBitmap();
    EXPECT_EQ(token.Bitmap(), nullptr);
}

TEST(OSPRAXExprTree, CopyCompareAndFree)
{
    TOSPRAXExprTree tree(Leaf(etFUNC, "COALESCE"));
    tree->TokenOperator = eoCOALESCE;
    tree->AddArgumentExpToken(Leaf(etFIELD, "A"));
    // A gap in the middle of the arguments. Copying must keep it as null, so that the constant
    // stays at index 2 and does not move up.
    tree->AddArgumentExpToken(nullptr);
    tree->AddArgumentExpToken(IntConst(3));
    TOSPRAXExprTree copy(CopyExpression(tree.get()));
    ASSERT_EQ(copy->ArgumentCount(), 3);
    EXPECT_EQ(copy->GetArgumentExpToken(1), nullptr);
    // The copy has tokens of its own, so the changes made to it below do not reach the first tree.
    EXPECT_NE(copy->GetArgumentExpToken(0), tree->GetArgumentExpToken(0));
    EXPECT_TRUE(CompareExpressions(tree.get(), copy.get()));

    // A token on one side and null on the other at the same index is a difference.
    copy->SetArgumentExpToken(1, IntConst(3));
    EXPECT_FALSE(CompareExpressions(tree.get(), copy.get()));
    // Changes the value bytes while the literal still reads "3". Once the gap is restored below,
    // this byte is the only difference left, so the comparison must look at values.
    copy->GetArgumentExpToken(2)->Value()[0] = 4;
    // The token is taken out of the tree before it is freed. Otherwise the copy would free it a
    // second time at its own end. FreeExpression takes the pointer by reference and sets it to
    // null.
    TOSPRAXExprToken* other = copy->GetArgumentExpToken(1);
    copy->SetArgumentExpToken(1, nullptr);
    FreeExpression(other);
    EXPECT_EQ(other, nullptr);
    EXPECT_FALSE(CompareExpressions(tree.get(), copy.get()));
    EXPECT_TRUE(CompareExpressions(nullptr, nullptr));
    EXPECT_FALSE(CompareExpressions(tree.get(), nullptr));
    // Column names and aliases compare without regard to case; literals do not take part.
    TOSPRAXExprTree a(Leaf(etFIELD, "Name")), b(Leaf(etFIELD, "NAME"));
    b->TokenLiteral = "[NAME]";
    EXPECT_TRUE(CompareExpressions(a.get(), b.get()));
}

TEST(OSPRAXExprTree, Rewrites)
{
    // 5 < X becomes X > 5: the operands change sides and the operator is mirrored, which keeps the
    // meaning. For = only the operands move.
    TOSPRAXExprTree less(Binary(eoLT, "<", IntConst(5), Leaf(etFIELD, "X")));
    FlipCompareExpression(less.get());
    EXPECT_EQ(less->TokenOperator, eoGT);
    EXPECT_EQ(less->LeftExpToken->FieldName, "X");
    EXPECT_EQ(less->RightExpToken->TokenLiteral, "5");
    TOSPRAXExprTree equal(Binary(eoEQ, "=", Leaf(etFIELD, "A"), Leaf(etFIELD, "B")));
    FlipCompareExpression(equal.get());
    EXPECT_EQ(equal->TokenOperator, eoEQ);
    EXPECT_EQ(Structure(equal.get()), "(= B A)");

    // Operands of two different ANDs change places and parents.
    TOSPRAXExprTree tree(Binary(eoOR, "OR", Binary(eoAND, "AND", Leaf(etFIELD, "P"), Leaf(etFIELD, "Q")),
                                Binary(eoAND, "AND", Leaf(etFIELD, "R"), Leaf(etFIELD, "S"))));
    // Both pointers are kept, since after the exchange the same paths through the tree lead to
    // other tokens. P then sits below the right AND and S below the left one.
    TOSPRAXExprToken* p = tree->LeftExpToken->LeftExpToken;
    TOSPRAXExprToken* s = tree->RightExpToken->RightExpToken;
    ExchangeExpressionTokens(p, s);
    EXPECT_EQ(Structure(tree.get()), "(OR (AND S Q) (AND R P))");
    EXPECT_EQ(p->UpperExpToken, tree->RightExpToken);
    EXPECT_EQ(s->UpperExpToken, tree->LeftExpToken);
    // Two operands of one token: nothing changes.
    ExchangeExpressionTokens(tree->RightExpToken->LeftExpToken, tree->RightExpToken->RightExpToken);
    EXPECT_EQ(Structure(tree.get()), "(OR (AND S Q) (AND R P))");

    // With a null chain the first term becomes the chain itself. Each later call puts the chain so
    // far on the left of a new AND, gives that token the boolean type and stores it back in the
    // pointer. The chain owns its terms, so one release at the end is enough.
    TOSPRAXExprToken* chain = nullptr;
    AddAndExpression(chain, Leaf(etFIELD, "P"));
    AddAndExpression(chain, Leaf(etFIELD, "Q"));
    AddAndExpression(chain, Leaf(etFIELD, "R"));
    EXPECT_EQ(Structure(chain), "(AND (AND P Q) R)");
    EXPECT_EQ(chain->DataType, fdtBoolean);
    FreeExpression(chain);
}

TEST(OSPRAXExprTree, Predicates)
{
    // Each parsed tree lives only to the end of its statement. The tokens found by the Find
    // functions belong to that tree, so their fields are read in the same expression.
    const TOSPRAXParseModifiers all = pmAllowAggregates | pmAllowExtPredicates;
    // The search for NOT does not report one below a sign, but it does go into AND operands and
    // function arguments.
    EXPECT_FALSE(ExpressionHasNot(Parse("-(NOT A)", all).get()));
    EXPECT_TRUE(ExpressionHasNot(Parse("A AND NOT B", all).get()));
    EXPECT_TRUE(ExpressionHasNot(Parse("IF(NOT A, 1, 2) = 1", all).get()));
    // A lies inside SUM and does not count, so only B in the next case gives true.
    // ExpressionHasColumn makes no such distinction and finds A within the aggregate.
    EXPECT_FALSE(ExpressionHasColumnOutsideAggregate(Parse("SUM(A) + 1", all).get()));
    EXPECT_TRUE(ExpressionHasColumnOutsideAggregate(Parse("SUM(A) + B", all).get()));
    EXPECT_TRUE(ExpressionHasColumn(Parse("SUM(A) + 1", all).get()));
    EXPECT_FALSE(ExpressionHasColumn(Parse("-(1 + 2)", all).get()));
    EXPECT_TRUE(ExpressionHasConstant(Parse("A LIKE 'x%'", all).get()));
    EXPECT_TRUE(ExpressionHasTextSearch(Parse("NOT TEXTSEARCH('a' IN B)", all).get()));
    EXPECT_TRUE(ExpressionHasAggregate(Parse("1 + MAX(A)", all).get()));
    EXPECT_FALSE(ExpressionHasAggregate(Parse("A + 1", all).get()));
    // The search goes into function arguments and takes the left side first, so B inside UPPER
    // comes before C.
    EXPECT_EQ(FindFirstColumnToken(Parse("1 + UPPER(B) = C", all).get())->FieldName, "B");
    EXPECT_EQ(FindFirstColumnToken(Parse("1 = 2", all).get()), nullptr);
    // B is on the second line but further left than the 1 on the first. The line has to be
    // compared before the column to find it.
    EXPECT_EQ(FindLastPositionToken(Parse("A = 1 AND\n -B", all).get())->TokenLiteral, "B");
    EXPECT_EQ(FindLastPositionToken(Parse("UPPER(A) = 'x'", all).get())->TokenLiteral, "'x'");
    // Aggregate names are matched without regard to case, and a name that is no aggregate gives
    // eoNOTDEFINED.
    EXPECT_EQ(AggregateNameToOperator("stddev"), eoSTDDEV);
    EXPECT_EQ(AggregateNameToOperator("list"), eoLIST);
    EXPECT_EQ(AggregateNameToOperator("UPPER"), eoNOTDEFINED);
    // IsUpperLowerOfColumn needs a column as the argument, so LOWER('A') fails it.
    // IsUpperLowerFunction looks at the function alone and accepts LCASE('A').
    EXPECT_TRUE(IsUpperLowerOfColumn(Parse("UPPER(A)", all).get()));
    EXPECT_FALSE(IsUpperLowerOfColumn(Parse("LOWER('A')", all).get()));
    EXPECT_TRUE(IsUpperLowerFunction(Parse("LCASE('A')", all).get()));
    EXPECT_TRUE(IsTextSearchFunction(Parse("TEXTSEARCH('a', B)", all).get()));
    EXPECT_FALSE(IsTextSearchFunction(Parse("TEXTOCCURS('a', B)", all).get()));
}

TEST(OSPRAXExprTree, TextForm)
{
    const TOSPRAXParseModifiers all = pmAllowAggregates | pmAllowExtPredicates | pmAllowAllFields;
    // Parentheses stay where the grouping needs them: with 5, 3 and 1, A - (B - C) is 3 but A - B
    // - C is 1. Operators keep the spelling of the source, even the double space in "IS  not",
    // while ESCAPE is written in capitals. A CASE with an operand is printed in its searched form,
    // with ELSE NULL added.
    const std::pair<const char*, const char*> cases[] = {
        {"A IN (1, 2, 3)", "A IN (1 , 2 , 3)"},
        {"A BETWEEN 1 AND 5", "A BETWEEN 1 AND 5"},
        {"EXTRACT(YEAR FROM D)", "EXTRACT(YEAR,D)"},
        {"CAST(A AS INTEGER)", "CAST(A,INTEGER)"},
        {"CAST(A AS VARCHAR(20))", "CAST(A,VARCHAR(20))"},
        {"a not like 'x%' escape '\\'", "a not like 'x%' ESCAPE '\\'"},
        {"(A + B) * C", "(A + B) * C"},
        {"A - (B - C)", "A - (B - C)"},
        {"A - B - C", "A - B - C"},
        {"-(A + 1)", "-(A + 1)"},
        {"- ABS(A)", "-ABS(A)"},
        {"(A = 1) = (B = 2)", "(A = 1) = (B = 2)"},
        {"NOT (A OR B)", "NOT (A OR B)"},
        {"A IS NULL", "A IS NULL "},
        {"A IS  not NULL", "A IS  not NULL "},
        {"Name || ' ' || City", "Name || ' ' || City"},
        {"LTRIM(A)", "LTRIM(A)"},
        {"TRIM(LEADING 'x' FROM A)", "TRIM(LEADING 'x',A)"},
        {"CASE x WHEN 1 THEN 'a' END", "CASE WHEN x = 1 THEN 'a' ELSE NULL END"},
        {"COUNT(*)", "COUNT(*)"},
        {"SUBSTRING(A FROM 2 FOR 3)", "SUBSTRING(A,2,3)"},
        {"CURRENT_DATE", "CURRENT_DATE()"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ExpressionToStr(Parse(text, all).get()), expected) << text;
    // No tree gives an empty text.
    EXPECT_EQ(ExpressionToStr(nullptr), "");
}

TEST(OSPRAXExprPack, RecordLayout)
{
    // An empty literal, a name of four characters and no value: the record takes 115 bytes, so an
    // item added to or dropped from the layout shows up here.
    TOSPRAXExprTree column(Leaf(etFIELD, ""));
    column->FieldName = "Name";
    EXPECT_EQ(column->GetTotalPackSize(), 115);
    const std::vector<uint8_t> one = Pack(column.get());
    EXPECT_EQ(one.size(), 115u);
    // The first item: the literal's length, 0.
    EXPECT_EQ(one[0] | one[1] << 8 | one[2] << 16 | one[3] << 24, 0);

    // The literals "1" and "22" differ in length, so the two operand records differ in size and a
    // mix-up of left and right changes the sum.
    TOSPRAXExprTree sum(Binary(eoADD, "+", IntConst(1), IntConst(22)));
    const int32_t root = sum->GetTotalPackSize();
    const int32_t left = sum->LeftExpToken->GetTotalPackSize();
    const std::vector<uint8_t> three = Pack(sum.get());
    // Packing writes the offsets into the tokens, so they are read after Pack. They count from the
    // start of the bytes: the root record comes first, then the left operand, then the right. An
    // offset of 0 means there is nothing there, which is unambiguous because the root occupies
    // that place.
    EXPECT_EQ(sum->LeftPackOffset, root);
    EXPECT_EQ(sum->RightPackOffset, root + left);
    EXPECT_EQ(sum->ArgumentsPackOffset, 0);
    EXPECT_EQ(static_cast<int32_t>(three.size()), root + left + sum->RightExpToken->GetTotalPackSize());

    TOSPRAXExprToken* back = nullptr;
    // The return value is the number of bytes used, and here it must be all of them.
    EXPECT_EQ(UnpackExpression(three.data(), static_cast<int32_t>(three.size()), back),
              static_cast<int32_t>(three.size()));
    EXPECT_TRUE(CompareExpressions(sum.get(), back));
    FreeExpression(back);

    // No tree packs to no bytes, and no bytes unpack to a null tree without an error.
    std::vector<uint8_t> none;
    EXPECT_EQ(PackExpression(nullptr, none), 0);
    EXPECT_EQ(UnpackExpression(nullptr, 0, back), 0);
    EXPECT_EQ(back, nullptr);

    // Copying and comparing accept a null argument, but the packed form cannot express one and
    // packing throws.
    TOSPRAXExprTree gap(Leaf(etFUNC, "F"));
    gap->AddArgumentExpToken(nullptr);
    EXPECT_THROW(Pack(gap.get()), Exception);
}

TEST(OSPRAXExprPack, RoundTripOfGeneratedTrees)
{
    // The fixed seed gives the same engine output on each run, so the tree number in a failure
    // message can be used to find the tree again.
    std::mt19937 random(75);
    for (int i = 0; i < 300; ++i) {
        TOSPRAXExprTree tree(RandomTree(random, 4));
        const std::vector<uint8_t> bytes = Pack(tree.get());
        TOSPRAXExprToken* back = nullptr;
        ASSERT_EQ(UnpackExpression(bytes.data(), static_cast<int32_t>(bytes.size()), back),
                  static_cast<int32_t>(bytes.size()));
        // Takes ownership before the next ASSERT, which leaves the test at once when it fails.
        TOSPRAXExprTree owned(back);
        ASSERT_TRUE(CompareExpressions(tree.get(), back)) << "tree " << i;
        // Packing the result again checks what CompareExpressions passes over, such as the
        // literals.
        EXPECT_EQ(Pack(back), bytes) << "tree " << i;
        EXPECT_EQ(ExpressionToStr(back), ExpressionToStr(tree.get()));
    }
}

TEST(OSPRAXExprPack, KindsForOldPeers)
{
    TOSPRAXExprTree tree(Parse("UPPER(A) LIKE 'X%' OR B = 1"));
    // The conversion changes the tree in place, so the copy must be taken before it.
    TOSPRAXExprTree original(CopyExpression(tree.get()));
    ConvertTokenTypesForPacking(tree.get());
    const TOSPRAXExprToken* like = tree->LeftExpToken;
    // The numbers that travel to an old peer: 12 for the LIKE, 10 for the UPPER function, 4 for
    // its column and 5 for the constant. The OR keeps its kind.
    EXPECT_EQ(static_cast<int>(like->TokenType), 12);
    EXPECT_EQ(static_cast<int>(like->ArgumentExpTokens[0]->TokenType), 10);
    EXPECT_EQ(static_cast<int>(like->ArgumentExpTokens[0]->ArgumentExpTokens[0]->TokenType), 4);
    EXPECT_EQ(static_cast<int>(like->ArgumentExpTokens[1]->TokenType), 5);
    EXPECT_EQ(tree->TokenType, etBINARY);
    const std::vector<uint8_t> bytes = Pack(tree.get());
    // The function travels as kind 10: its record is the first argument record of the LIKE.
    TOSPRAXExprToken* back = nullptr;
    UnpackExpression(bytes.data(), static_cast<int32_t>(bytes.size()), back);
    TOSPRAXExprTree owned(back);
    EXPECT_EQ(static_cast<int>(back->LeftExpToken->ArgumentExpTokens[0]->TokenType), 10);
    // Unpacking leaves the old numbers in place; this separate step turns 10 back into etFUNC. It
    // has to run before the tree is compared or used as an ordinary one.
    ConvertTokenTypesAfterUnpacking(back);
    EXPECT_EQ(back->LeftExpToken->ArgumentExpTokens[0]->TokenType, etFUNC);
    EXPECT_TRUE(CompareExpressions(original.get(), back));
}

TEST(OSPRAXExprPack, MalformedBytesFailCleanly)
{
    TOSPRAXExprTree tree(Parse("UPPER(Name) LIKE 'AB%' AND Amount BETWEEN 1 AND 2.5"));
    const std::vector<uint8_t> bytes = Pack(tree.get());
    // Every cut-off prefix fails with the engine error.
    for (size_t size = 1; size < bytes.size(); size += 7) {
        // The prefix gets a buffer of its own, so the good bytes that followed it are not there to
        // be read by mistake.
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        const TParseFailure failure = UnpackFailure(prefix);
        ASSERT_TRUE(failure.Failed) << size;
        EXPECT_EQ(failure.Code, OSPRAX_REMOTEINVREQUEST);
    }
    // Overwrites some bytes in a fresh copy, so the cases do not add up and the total length stays
    // the same. The patch must lie within the bytes, since std::copy does not check.
    const auto patched = [&](size_t AOffset, std::vector<uint8_t> AValue) {
        std::vector<uint8_t> copy = bytes;
        std::copy(AValue.begin(), AValue.end(), copy.begin() + static_cast<std::ptrdiff_t>(AOffset));
        return UnpackFailure(copy);
    };
    // Each item is a 4-byte length followed by its contents. "AND" fills bytes 0 to 6, so the kind
    // item starts at 7 with its value at 11. The operator item starts at 12 with its value at 16,
    // and the level item at 17 with its value at 21.
    const size_t literal = tree->TokenLiteral.size(); // "AND"
    const size_t kind = 4 + literal;                   // the kind item's length
    struct TCase {
        size_t Offset;
        std::vector<uint8_t> Value;
        const char* What;
    };
    // The first length is 2147483647. Added to a position it no longer fits in 32 bits, so the
    // check must not rely on such a sum.
    const TCase cases[] = {
        {0, {0xFF, 0xFF, 0xFF, 0x7F}, "literal past the end"},
        {kind, {2, 0, 0, 0}, "kind item of 2 bytes"},
        {kind + 4, {9}, "kind 9"},
        {kind + 5 + 4, {110}, "operator 110"},
        {kind + 10 + 4, {3}, "optimisation level 3"},
    };
    for (const TCase& c : cases)
        EXPECT_TRUE(patched(c.Offset, c.Value).Failed) << c.What;
    // The data size says more bytes than the value item holds.
    const size_t dataSize = kind + 15 + 4 + tree->FieldName.size() + 6 + 4;
    EXPECT_TRUE(patched(dataSize, {1, 0, 0, 0}).Failed);
    // An argument count the bytes cannot hold.
    TOSPRAXExprTree function(Parse("UPPER(A)"));
    std::vector<uint8_t> f = Pack(function.get());
    // The root record ends with the argument count and 8 more bytes, the last four of which are
    // the arguments offset. GetTotalPackSize covers the root record alone, so this lands in the
    // root and not in the argument's record.
    const size_t count = static_cast<size_t>(function->GetTotalPackSize()) - 12;
    // As signed numbers these are 2147483647 and -1. The count must be checked for both before
    // memory is set aside for it.
    for (const std::vector<uint8_t>& value :
         {std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F}, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}}) {
        std::vector<uint8_t> copy = f;
        std::copy(value.begin(), value.end(), copy.begin() + static_cast<std::ptrdiff_t>(count));
        EXPECT_TRUE(UnpackFailure(copy).Failed);
    }
    // A declared argument without the arguments offset.
    std::vector<uint8_t> noOffset = f;
    // Offset 0 is the mark for no arguments, which contradicts the count of 1 that is still in the
    // record.
    std::fill(noOffset.begin() + static_cast<std::ptrdiff_t>(count) + 8,
              noOffset.begin() + static_cast<std::ptrdiff_t>(count) + 12, 0);
    EXPECT_TRUE(UnpackFailure(noOffset).Failed);
}

TEST(OSPRAXExprPack, DepthAndTokenLimits)
{
    // A chain of signs deeper than the limit, built and packed by hand.
    TOSPRAXExprToken* chain = IntConst(1);
    // The constant is one level and each sign adds another, so the depth is one more than the
    // limit.
    for (int i = 0; i < MaxExpressionDepth; ++i) {
        TOSPRAXExprToken* sign = Leaf(etUNARY, "-");
        sign->TokenOperator = eoMINUS;
        sign->LeftExpToken = chain;
        chain = sign;
    }
    TOSPRAXExprTree deep(chain);
    EXPECT_EQ(ExpressionDepth(deep.get()), MaxExpressionDepth + 1);
    // Packing does not enforce the depth limit; the unpacker refuses the tree.
    const std::vector<uint8_t> bytes = Pack(deep.get());
    const TParseFailure failure = UnpackFailure(bytes);
    EXPECT_TRUE(failure.Failed);
    EXPECT_EQ(failure.Message, "Invalid packed expression: tree too deep");
    // One level less unpacks.
    TOSPRAXExprToken* inner = deep->LeftExpToken;
    // The link is cut before the inner part gets its own owner, as otherwise both trees would free
    // the same tokens. The rest has exactly MaxExpressionDepth levels, the deepest that still
    // unpacks.
    deep->LeftExpToken = nullptr;
    TOSPRAXExprTree shallower(inner);
    const std::vector<uint8_t> fits = Pack(shallower.get());
    TOSPRAXExprToken* back = nullptr;
    UnpackExpression(fits.data(), static_cast<int32_t>(fits.size()), back);
    EXPECT_TRUE(CompareExpressions(shallower.get(), back));
    FreeExpression(back);
}
