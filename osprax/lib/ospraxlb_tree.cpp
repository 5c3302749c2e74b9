// ISAM expression trees: deep copy, comparison and freeing, the comparison rewrites, the content predicates, the text
// form of query plans and the packed form that travels between client and server.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_eval.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/lib/ospraxlb_verifier.h"

namespace osprax {

// Lets TOSPRAXExprTree free a whole tree, not just its root token. CopyExpression and UnpackTree
// rely on this: when a nested call throws, the part built so far is released on the way out.
void TOSPRAXExprTreeDeleter::operator()(TOSPRAXExprToken* AToken) const
{
    FreeExpression(AToken);
}

// ---- Copy, compare, free --------------------------------------------------------------------------------------------

TOSPRAXExprToken* CopyExpression(const TOSPRAXExprToken* AToken)
{
    // An empty subtree copies to an empty subtree, so the recursive calls below need no checks of
    // their own.
    if (AToken == nullptr)
        return nullptr;
    // The owning pointer holds the copy until the end, so an exception from a nested copy frees
    // the unfinished tree. That is also why the child pointers must be cleared before the first
    // nested call: otherwise the deleter would free children that belong to the source.
    TOSPRAXExprTree copy(new TOSPRAXExprToken());
    copy->Copy(*AToken);
    // The copy shares the source's children until each is replaced by a copy of its own.
    copy->LeftExpToken = nullptr;
    copy->RightExpToken = nullptr;
    // The list keeps its length and only its entries are emptied, so the loop below can fill it by
    // index.
    std::fill(copy->ArgumentExpTokens.begin(), copy->ArgumentExpTokens.end(), nullptr);
    copy->LeftExpToken = CopyExpression(AToken->LeftExpToken);
    copy->RightExpToken = CopyExpression(AToken->RightExpToken);
    for (size_t i = 0; i < AToken->ArgumentExpTokens.size(); ++i)
        copy->ArgumentExpTokens[i] = CopyExpression(AToken->ArgumentExpTokens[i]);
    return copy.release();
}

// Compares the children first and leaves the tokens themselves to their Compare method.
// SameExpressionStructure is the looser test, with its own rules for names, constants and
// parameters.
bool CompareExpressions(const TOSPRAXExprToken* A, const TOSPRAXExprToken* B)
{
    // Two empty trees are equal, while an empty tree and a token are not.
    if (A == nullptr || B == nullptr)
        return A == B;
    if ((A->LeftExpToken != nullptr || B->LeftExpToken != nullptr) &&
        !CompareExpressions(A->LeftExpToken, B->LeftExpToken))
        return false;
    if ((A->RightExpToken != nullptr || B->RightExpToken != nullptr) &&
        !CompareExpressions(A->RightExpToken, B->RightExpToken))
        return false;
    // The counts must agree before the loop, which uses A's length to index both lists.
    if (A->ArgumentCount() != B->ArgumentCount())
        return false;
    for (size_t i = 0; i < A->ArgumentExpTokens.size(); ++i)
        if (!CompareExpressions(A->ArgumentExpTokens[i], B->ArgumentExpTokens[i]))
            return false;
    return A->Compare(*B);
}

namespace {

// The text ends at the first zero byte or at DataSize, whichever comes first, so 'ab' stored in 10
// bytes gives the same text as 'ab' stored in 20. Value() must not be null here, which
// SameConstantValue checks before calling; a negative size counts as zero.
std::string_view ConstantText(const TOSPRAXExprToken& AToken)
{
    const auto* text = reinterpret_cast<const char*>(AToken.Value());
    return {text, strnlen(text, size_t(std::max(AToken.DataSize(), 0)))};
}

// Two constants of one value: both NULL, equal texts, equal numbers whatever their types, else the same type and
// bytes.
bool SameConstantValue(const TOSPRAXExprToken& A, const TOSPRAXExprToken& B)
{
    // This asks whether two constants are written alike, not whether SQL would find them equal, so
    // NULL matches NULL and nothing else.
    if (A.IsNull || B.IsNull)
        return A.IsNull == B.IsNull;
    if (A.Value() == nullptr || B.Value() == nullptr)
        return A.Value() == B.Value();
    if (A.DataType == fdtString && B.DataType == fdtString)
        return ConstantText(A) == ConstantText(B);
    // Both sides are converted to floating point, so an integer 1 matches a floating-point 1.0.
    // Byte comparison could not do this, as the two types store the value differently.
    if (verifier::IsNumericType(A.DataType) && verifier::IsNumericType(B.DataType))
        return NumericValueToFloat(A.DataType, A.Value()) == NumericValueToFloat(B.DataType, B.Value());
    return A.DataType == B.DataType && A.DataSize() == B.DataSize() &&
           std::memcmp(A.Value(), B.Value(), size_t(std::max(A.DataSize(), 0))) == 0;
}

// Compares two tokens without their children. Because a parameter never matches, not even itself,
// an expression that contains one is never the same as another expression.
bool SameNode(const TOSPRAXExprToken& A, const TOSPRAXExprToken& B)
{
    if (A.TokenType != B.TokenType || A.TokenOperator != B.TokenOperator ||
        A.CaseInsensitive != B.CaseInsensitive || A.PartialLength != B.PartialLength)
        return false;
    // A missing alias matches any alias, so the relation does not carry over: X matches both A.X
    // and B.X, yet A.X and B.X differ. Do not use it to sort tokens into groups by comparing with
    // a single member.
    if (A.TokenType == etFIELD)
        return CompareTextNoCase(A.FieldName, B.FieldName) == 0 &&
               (A.SourceAlias.empty() || B.SourceAlias.empty() || CompareTextNoCase(A.SourceAlias, B.SourceAlias) == 0);
    // Each parameter is a value of its own, known only when the statement runs.
    if (A.TokenType == etCONST)
        return !A.IsParameter && !B.IsParameter && SameConstantValue(A, B);
    // Custom functions share one operator, so only the name in the literal tells them apart.
    if (A.TokenOperator == eoCUSTOMFUNC)
        return CompareTextNoCase(A.TokenLiteral, B.TokenLiteral) == 0;
    // The type a cast names is written in the statement, not inferred.
    if (A.TokenOperator == eoCAST)
        return A.DataType == B.DataType && A.SubType == B.SubType && A.DataSize() == B.DataSize() &&
               A.DataDecimals == B.DataDecimals;
    return true;
}

} // namespace

// Tells whether two trees express the same thing, whatever their positions in the statement. The
// order of operands counts: A + B and B + A differ, though T.A + 1 and a + 1 match because names
// ignore case and the second has no alias.
bool SameExpressionStructure(const TOSPRAXExprToken* A, const TOSPRAXExprToken* B)
{
    if (A == nullptr || B == nullptr)
        return A == B;
    // The tokens and argument counts are checked before any child is visited, so most differing
    // trees are rejected early and the loop below can index both lists.
    if (!SameNode(*A, *B) || A->ArgumentCount() != B->ArgumentCount() ||
        !SameExpressionStructure(A->LeftExpToken, B->LeftExpToken) ||
        !SameExpressionStructure(A->RightExpToken, B->RightExpToken))
        return false;
    for (size_t i = 0; i < A->ArgumentExpTokens.size(); ++i)
        if (!SameExpressionStructure(A->ArgumentExpTokens[i], B->ArgumentExpTokens[i]))
            return false;
    return true;
}

// Frees the tree and sets the caller's pointer to null; a null pointer is accepted. Each token
// must hang from one place only, since a subtree shared by two parents would be deleted twice.
void FreeExpression(TOSPRAXExprToken*& AToken)
{
    // Without recursion: a parse may build a chain far deeper than the stack would take before it is refused.
    std::vector<TOSPRAXExprToken*> pending;
    if (AToken != nullptr)
        pending.push_back(AToken);
    AToken = nullptr;
    while (!pending.empty()) {
        // A token's children are put on the list before the token is deleted, because their
        // pointers can be read only while it exists.
        TOSPRAXExprToken* token = pending.back();
        pending.pop_back();
        if (token->LeftExpToken != nullptr)
            pending.push_back(token->LeftExpToken);
        if (token->RightExpToken != nullptr)
            pending.push_back(token->RightExpToken);
        for (TOSPRAXExprToken*& argument : token->ArgumentExpTokens) {
            if (argument != nullptr)
                pending.push_back(argument);
            argument = nullptr;
        }
        delete token;
    }
}

// Counts levels, not tokens: null gives 0, a single token 1, and A + B * C gives 3, with + on
// level 1, * on level 2, and B and C on level 3. UnpackTree counts from 1 at the root too, so the
// result can be compared with MaxExpressionDepth.
int32_t ExpressionDepth(const TOSPRAXExprToken* AToken)
{
    int32_t depth = 0;
    // Each entry carries its own level, so the order in which tokens are visited does not matter.
    // Using a list instead of recursion lets the function measure a tree that is too deep to walk
    // recursively.
    std::vector<std::pair<const TOSPRAXExprToken*, int32_t>> pending;
    if (AToken != nullptr)
        pending.emplace_back(AToken, 1);
    while (!pending.empty()) {
        const auto [token, level] = pending.back();
        pending.pop_back();
        if (level > depth)
            depth = level;
        if (token->LeftExpToken != nullptr)
            pending.emplace_back(token->LeftExpToken, level + 1);
        if (token->RightExpToken != nullptr)
            pending.emplace_back(token->RightExpToken, level + 1);
        for (const TOSPRAXExprToken* argument : token->ArgumentExpTokens)
            if (argument != nullptr)
                pending.emplace_back(argument, level + 1);
    }
    return depth;
}

// ---- Rewrites -------------------------------------------------------------------------------------------------------

void ReverseCompareOperator(TOSPRAXExprToken* AToken)
{
    // Mirrors the operator for exchanged operands and does not negate it: > becomes <, not <=.
    // Operators outside these four, such as equality, are left as they are.
    switch (AToken->TokenOperator) {
    case eoGT:
        AToken->TokenOperator = eoLT;
        break;
    case eoLT:
        AToken->TokenOperator = eoGT;
        break;
    case eoGE:
        AToken->TokenOperator = eoLE;
        break;
    case eoLE:
        AToken->TokenOperator = eoGE;
        break;
    default:
        break;
    }
}

// Exchanges the operand pointers only and returns the same token, so the call can be used inside
// an expression. For an ordered comparison the operator has to be mirrored as well, which
// FlipCompareExpression does.
TOSPRAXExprToken* SwapOperands(TOSPRAXExprToken* AToken)
{
    std::swap(AToken->LeftExpToken, AToken->RightExpToken);
    return AToken;
}

// Changes the side each operand stands on while keeping the result: 5 < X becomes X > 5. Both
// steps are needed, as either one alone would change the meaning.
void FlipCompareExpression(TOSPRAXExprToken* AToken)
{
    ReverseCompareOperator(AToken);
    SwapOperands(AToken);
}

void ExchangeExpressionTokens(TOSPRAXExprToken* A, TOSPRAXExprToken* B)
{
    // The parents are read before any link changes, because the assignments below overwrite
    // UpperExpToken.
    TOSPRAXExprToken* parentA = A->UpperExpToken;
    TOSPRAXExprToken* parentB = B->UpperExpToken;
    // A token without a parent, such as a root, has no link that could be redirected, so in that
    // case neither token is touched.
    if (parentA == nullptr || parentB == nullptr)
        return;
    if (parentA->LeftExpToken == A)
        parentA->LeftExpToken = B;
    else
        parentA->RightExpToken = B;
    B->UpperExpToken = parentA;
    if (parentB->LeftExpToken == B)
        parentB->LeftExpToken = A;
    else
        parentB->RightExpToken = A;
    A->UpperExpToken = parentB;
}

void AddAndExpression(TOSPRAXExprToken*& ATree, TOSPRAXExprToken* AToken)
{
    // The first condition becomes the tree itself, so a caller can start from null and add
    // conditions in a loop.
    if (ATree == nullptr) {
        ATree = AToken;
        return;
    }
    auto* andToken = new TOSPRAXExprToken();
    andToken->TokenType = etBINARY;
    // The text form prints the literal, not the operator, so both must be set for the new token to
    // appear as AND.
    andToken->TokenLiteral = "AND";
    andToken->TokenOperator = eoAND;
    andToken->DataType = fdtBoolean;
    // The existing tree always goes to the left, so adding A, B and C builds (A AND B) AND C.
    // OperandLevels lets a left operand have the same level, so this prints as A AND B AND C
    // without parentheses. The tree takes over AToken.
    andToken->LeftExpToken = ATree;
    andToken->RightExpToken = AToken;
    ATree = andToken;
}

// ---- Predicates and finders -----------------------------------------------------------------------------------------

namespace {

// These two kinds keep their operands in LeftExpToken and RightExpToken, while the kinds in
// HasArguments keep theirs in the argument list. The walkers below use this split to decide where
// to descend.
bool IsBinaryKind(const TOSPRAXExprToken* AToken)
{
    return AToken->TokenType == etBINARY || AToken->TokenType == etCOMPARE;
}

bool HasArguments(const TOSPRAXExprToken* AToken)
{
    return AToken->TokenType == etEXTBINARY || AToken->TokenType == etFUNC;
}

// Whether AFound holds for a token of the tree, descending through unary operands (unless ASkipUnary), binary and
// comparison operands, and extended and function arguments.
template <class F> bool AnyToken(const TOSPRAXExprToken* AToken, F AFound)
{
    if (AToken == nullptr)
        return false;
    // The token is tested before its operands and the walk ends at the first match. Kinds that no
    // branch below handles are tested themselves but not entered.
    if (AFound(AToken))
        return true;
    if (AToken->TokenType == etUNARY)
        return AnyToken(AToken->LeftExpToken, AFound);
    if (IsBinaryKind(AToken))
        return AnyToken(AToken->LeftExpToken, AFound) || AnyToken(AToken->RightExpToken, AFound);
    if (HasArguments(AToken))
        for (const TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            if (AnyToken(argument, AFound))
                return true;
    return false;
}

} // namespace

bool ExpressionHasNot(const TOSPRAXExprToken* AToken)
{
    if (AToken == nullptr)
        return false;
    // A unary token answers by its own operator only.
    if (AToken->TokenType == etUNARY)
        return AToken->TokenOperator == eoNOT;
    if (IsBinaryKind(AToken))
        return ExpressionHasNot(AToken->LeftExpToken) || ExpressionHasNot(AToken->RightExpToken);
    // Arguments are searched as well, so a NOT inside a function argument or a predicate operand
    // is found.
    if (HasArguments(AToken))
        for (const TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            if (ExpressionHasNot(argument))
                return true;
    return false;
}

bool ExpressionHasColumn(const TOSPRAXExprToken* AToken)
{
    return AnyToken(AToken, [](const TOSPRAXExprToken* t) { return t->TokenType == etFIELD; });
}

// SUM(A) gives false and SUM(A) + B gives true, because the search stops at an aggregate and B
// lies outside it.
bool ExpressionHasColumnOutsideAggregate(const TOSPRAXExprToken* AToken)
{
    if (AToken == nullptr)
        return false;
    switch (AToken->TokenType) {
    case etFIELD:
        return true;
    case etUNARY:
        return ExpressionHasColumnOutsideAggregate(AToken->LeftExpToken);
    case etBINARY:
    case etCOMPARE:
        return ExpressionHasColumnOutsideAggregate(AToken->LeftExpToken) ||
               ExpressionHasColumnOutsideAggregate(AToken->RightExpToken);
    case etEXTBINARY:
    case etFUNC:
        // Whatever columns the aggregate reads are inside it, so its arguments are not searched.
        if (IsAggregateOperator(AToken->TokenOperator))
            return false;
        for (const TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            if (ExpressionHasColumnOutsideAggregate(argument))
                return true;
        return false;
    default:
        return false;
    }
}

bool ExpressionHasConstant(const TOSPRAXExprToken* AToken)
{
    return AnyToken(AToken, [](const TOSPRAXExprToken* t) { return t->TokenType == etCONST; });
}

bool ExpressionHasTextSearch(const TOSPRAXExprToken* AToken)
{
    return AnyToken(AToken, [](const TOSPRAXExprToken* t) { return IsTextSearchFunction(t); });
}

bool ExpressionHasAggregate(const TOSPRAXExprToken* AToken)
{
    if (AToken == nullptr)
        return false;
    switch (AToken->TokenType) {
    case etUNARY:
        return ExpressionHasAggregate(AToken->LeftExpToken);
    case etBINARY:
        return ExpressionHasAggregate(AToken->LeftExpToken) || ExpressionHasAggregate(AToken->RightExpToken);
    case etFUNC:
        // The function itself is checked first; one that is not an aggregate is then searched
        // through its arguments, in the same way as an extended predicate.
        if (IsAggregateOperator(AToken->TokenOperator))
            return true;
        [[fallthrough]];
    case etEXTBINARY:
        for (const TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            if (ExpressionHasAggregate(argument))
                return true;
        return false;
    default:
        return false;
    }
}

// Searches left before right and arguments in list order, so 1 + B > C gives B. The result still
// belongs to the tree and must not be freed on its own.
TOSPRAXExprToken* FindFirstColumnToken(TOSPRAXExprToken* AToken)
{
    if (AToken == nullptr)
        return nullptr;
    if (AToken->TokenType == etFIELD)
        return AToken;
    if (AToken->TokenType == etUNARY)
        return FindFirstColumnToken(AToken->LeftExpToken);
    if (IsBinaryKind(AToken)) {
        if (TOSPRAXExprToken* found = FindFirstColumnToken(AToken->LeftExpToken))
            return found;
        return FindFirstColumnToken(AToken->RightExpToken);
    }
    if (HasArguments(AToken))
        for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            if (TOSPRAXExprToken* found = FindFirstColumnToken(argument))
                return found;
    return nullptr;
}

// Finds the token that stands latest in the statement by Line and Column, and returns null only
// for a null tree. A function or predicate answers with its own position, as its arguments are not
// searched.
TOSPRAXExprToken* FindLastPositionToken(TOSPRAXExprToken* AToken)
{
    if (AToken == nullptr)
        return nullptr;
    if (AToken->TokenType == etUNARY && AToken->LeftExpToken != nullptr)
        return FindLastPositionToken(AToken->LeftExpToken);
    if (IsBinaryKind(AToken)) {
        TOSPRAXExprToken* left = FindLastPositionToken(AToken->LeftExpToken);
        TOSPRAXExprToken* right = FindLastPositionToken(AToken->RightExpToken);
        // With one operand missing the other one answers, and with both missing the operator token
        // itself does.
        if (left == nullptr)
            return right != nullptr ? right : AToken;
        if (right == nullptr)
            return left;
        const bool leftLater = left->Line > right->Line || (left->Line == right->Line && left->Column > right->Column);
        return leftLater ? left : right;
    }
    return AToken;
}

// The whole name must match, ignoring case. Any other name gives eoNOTDEFINED, so the caller must
// test for that value.
TOSPRAXExprOperator AggregateNameToOperator(std::string_view AName)
{
    static const std::pair<const char*, TOSPRAXExprOperator> names[] = {
        {"SUM", eoSUM},       {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},     {"STDDEV", eoSTDDEV},
        {"MIN", eoMIN},       {"MAX", eoMAX},       {"COUNT", eoCOUNT}, {"LIST", eoLIST}};
    for (const auto& [name, op] : names)
        if (CompareTextNoCase(AName, name) == 0)
            return op;
    return eoNOTDEFINED;
}

// ---- Text form ------------------------------------------------------------------------------------------------------
// Levels of the grammar, loosest first: 1 OR, 2 AND, 3 NOT, 4 comparisons and predicates, 5 + - ||, 6 * / MOD,
// 7 signs, 8 primaries. An operand is put in parentheses when its level is below the one its place requires.

namespace {

int TokenLevel(const TOSPRAXExprToken* AToken)
{
    switch (AToken->TokenType) {
    case etBINARY:
        switch (AToken->TokenOperator) {
        case eoOR:
            return 1;
        case eoAND:
            return 2;
        case eoADD:
        case eoSUB:
            return 5;
        case eoMUL:
        case eoDIV:
        case eoMOD:
            return 6;
        default:
            return 4;
        }
    case etCOMPARE:
    case etEXTBINARY:
        return 4;
    case etUNARY:
        // Only the two signs bind tightly; any other unary operator takes the level of NOT.
        return AToken->TokenOperator == eoMINUS || AToken->TokenOperator == eoPLUS ? 7 : 3;
    default:
        return 8;
    }
}

// The levels a binary token's left and right operands must have.
std::pair<int, int> OperandLevels(const TOSPRAXExprToken* AToken)
{
    const int level = TokenLevel(AToken);
    switch (level) {
    case 1:
    case 2:
        // The right operand must be one level tighter, which keeps the grouping when the text is
        // read from left to right. With A AND (B AND C), the right side has level 2 but needs 3,
        // so its parentheses stay.
        return {level, level + 1};
    case 5:
    case 6:
        // For A - (B - C) the right operand has level 5 and needs 6, so it is put in parentheses;
        // (A - B) - C prints without them. Dropping the distinction would change the value: 9 - (5
        // - 2) is 6, but 9 - 5 - 2 is 2.
        return {level, level + 1};
    default:
        // Neither side of a comparison may be another comparison without parentheses, so (A = B) =
        // C keeps them.
        return {5, 5};
    }
}

// The level an argument of a function or predicate must have: whole expressions, level-5 expressions or primaries,
// as the grammar reads them.
int ArgumentLevel(const TOSPRAXExprToken* AToken, size_t AIndex)
{
    // Argument 2 of a LIKE is the escape character and must be a primary. Level 5 elsewhere puts
    // parentheses around an AND inside a BETWEEN bound, so it cannot be taken for the AND between
    // the bounds.
    if (AToken->TokenType == etEXTBINARY)
        return (AToken->TokenOperator == eoLIKE || AToken->TokenOperator == eoNOTLIKE) && AIndex == 2 ? 8 : 5;
    switch (AToken->TokenOperator) {
    case eoCAST:
    case eoIF:
    case eoIFNULL:
    case eoNULLIF:
    case eoCOALESCE:
    case eoCUSTOMFUNC:
    case eoCASE:
    case eoCASEOPTION:
    case eoCASERESULT:
        return 1;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
        return AIndex == 0 ? 8 : 5;
    case eoROUND:
    case eoTRUNCATE:
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
        return AIndex == 1 ? 8 : 5;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
        return 8;
    default:
        return 5;
    }
}

const char* ExtractPartName(TOSPRAXExprOperator AOperator)
{
    static const char* const names[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                        "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};
    // The name is found by the operator's distance from eoEXTRACTYEAR, so the ten extract
    // operators must stay consecutive and in the order of this table. WriteFunction checks the
    // range before calling.
    return names[AOperator - eoEXTRACTYEAR];
}

// The type keyword the data-type parser reads back to this type and subtype (the SQL type name without its size).
std::string TypeKeyword(uint8_t ADataType, uint8_t ASubType)
{
    switch (ADataType) {
    case fdtString:
        return ASubType == fstFixedChar ? "CHAR"
               : ASubType == fstWideChar ? "WIDECHAR"
               : ASubType == fstGUID     ? "GUID"
                                         : "VARCHAR";
    case fdtBCD:
        return "DECIMAL";
    case fdtBytes:
        return "BYTES";
    case fdtVarBytes:
        return "VARBYTES";
    default:
        return DataTypeToSQLStr(ADataType, ASubType, 0, 0);
    }
}

// Appends the text of a tree to a string owned by the caller, which must outlive the writer. Write
// decides on parentheses from the levels above and WriteToken chooses the form for the token's
// kind; operands come back through Write, so each place sets its own minimum level.
class TExpressionWriter {
public:
    explicit TExpressionWriter(std::string& AText) : FText(AText) {}

    void Write(const TOSPRAXExprToken* AToken, int AMinimumLevel)
    {
        if (AToken == nullptr)
            return;
        const bool parenthesise = TokenLevel(AToken) < AMinimumLevel;
        if (parenthesise)
            FText += '(';
        WriteToken(AToken);
        if (parenthesise)
            FText += ')';
    }

private:
    std::string& FText;

    void WriteArgument(const TOSPRAXExprToken* AToken, size_t AIndex)
    {
        Write(AToken->GetArgumentExpToken(static_cast<int32_t>(AIndex)), ArgumentLevel(AToken, AIndex));
    }

    void WriteToken(const TOSPRAXExprToken* AToken)
    {
        switch (AToken->TokenType) {
        case etUNARY:
            WriteUnary(AToken);
            break;
        case etBINARY:
        case etCOMPARE: {
            const auto [left, right] = OperandLevels(AToken);
            Write(AToken->LeftExpToken, left);
            FText += ' ';
            FText += AToken->TokenLiteral;
            FText += ' ';
            Write(AToken->RightExpToken, right);
            break;
        }
        case etEXTBINARY:
            WritePredicate(AToken);
            break;
        case etFUNC:
            WriteFunction(AToken);
            break;
        default:
            FText += AToken->TokenLiteral;
            break;
        }
    }

    void WriteUnary(const TOSPRAXExprToken* AToken)
    {
        if (AToken->TokenOperator != eoMINUS && AToken->TokenOperator != eoPLUS) {
            FText += AToken->TokenLiteral;
            FText += ' ';
            // Level 4 lets a comparison follow NOT directly, while NOT (A AND B) keeps its
            // parentheses because AND has level 2.
            Write(AToken->LeftExpToken, 4);
            return;
        }
        // The sign and its operand (the literal holds only the operand's own literal, which is not the whole text
        // of a function or a parenthesised operand). "--" would open a comment.
        FText += AToken->TokenOperator == eoMINUS ? '-' : '+';
        // The operand is written to a string of its own so that its first character can be
        // examined. A nested sign already gets parentheses from level 8, but a constant whose
        // literal is -5 is a primary and would otherwise print as --5.
        std::string operand;
        TExpressionWriter(operand).Write(AToken->LeftExpToken, 8);
        if (!operand.empty() && operand[0] == '-')
            operand = "(" + operand + ")";
        FText += operand;
    }

    void WritePredicate(const TOSPRAXExprToken* AToken)
    {
        const size_t count = AToken->ArgumentExpTokens.size();
        WriteArgument(AToken, 0);
        FText += ' ';
        FText += AToken->TokenLiteral;
        switch (AToken->TokenOperator) {
        case eoLIKE:
        case eoNOTLIKE:
            for (size_t i = 1; i < count; ++i) {
                FText += i == 2 ? " ESCAPE " : " ";
                WriteArgument(AToken, i);
            }
            break;
        case eoSUBIN:
        case eoNOTSUBIN:
            // The sub-query's statement text, in the parentheses it was written in.
            for (size_t i = 1; i < count; ++i) {
                FText += " (";
                WriteArgument(AToken, i);
                FText += ')';
            }
            break;
        case eoIN:
        case eoNOTIN:
            // The list starts at argument 1, since argument 0 is the tested value already written.
            // A list of 1 and 2 prints as IN (1 , 2), and with no entries neither parenthesis is
            // written.
            for (size_t i = 1; i < count; ++i) {
                FText += i == 1 ? " (" : " , ";
                WriteArgument(AToken, i);
            }
            if (count > 1)
                FText += ')';
            break;
        case eoBETWEEN:
        case eoNOTBETWEEN:
            for (size_t i = 1; i < count; ++i) {
                FText += i == 1 ? " " : " AND ";
                WriteArgument(AToken, i);
            }
            break;
        default:
            break;
        }
    }

    void WriteFunction(const TOSPRAXExprToken* AToken)
    {
        const TOSPRAXExprOperator op = AToken->TokenOperator;
        // If WriteCase returns false it has written nothing, so the token can still be printed
        // below as an ordinary function call.
        if (op == eoCASE && WriteCase(AToken))
            return;
        FText += AToken->TokenLiteral;
        FText += '(';
        if (op == eoTRIMLEADING || op == eoTRIMTRAILING || op == eoTRIMBOTH) {
            // TRIM names its side; LTRIM, RTRIM and ALLTRIM take only the string (their blank is implied).
            if (CompareTextNoCase(AToken->TokenLiteral, "TRIM") == 0) {
                FText += op == eoTRIMLEADING ? "LEADING " : op == eoTRIMTRAILING ? "TRAILING " : "BOTH ";
                WriteArgument(AToken, 0);
                FText += ',';
            }
            // Argument 0 is the character to trim and argument 1 the string, giving for example
            // TRIM(LEADING 'x',S).
            WriteArgument(AToken, 1);
        } else if (op == eoCAST) {
            WriteArgument(AToken, 0);
            FText += ',';
            WriteCastType(AToken);
        } else if (op >= eoEXTRACTYEAR && op <= eoEXTRACTMSECOND) {
            FText += ExtractPartName(op);
            FText += ',';
            WriteArgument(AToken, 0);
        } else {
            for (size_t i = 0; i < AToken->ArgumentExpTokens.size(); ++i) {
                if (i > 0)
                    FText += ',';
                WriteArgument(AToken, i);
            }
        }
        FText += ')';
    }

    // CASE WHEN c THEN r ... [ELSE e] END from the condition and result lists; false when the lists are not there.
    bool WriteCase(const TOSPRAXExprToken* AToken)
    {
        const TOSPRAXExprToken* options = AToken->GetArgumentExpToken(0);
        const TOSPRAXExprToken* results = AToken->GetArgumentExpToken(1);
        // Each condition needs a result, because the loop below reads both lists with one index.
        // The check comes before any output so that the caller can fall back to the plain form.
        if (options == nullptr || results == nullptr || results->ArgumentCount() < options->ArgumentCount())
            return false;
        FText += AToken->TokenLiteral;
        const size_t count = options->ArgumentExpTokens.size();
        for (size_t i = 0; i < count; ++i) {
            FText += " WHEN ";
            Write(options->ArgumentExpTokens[i], 1);
            FText += " THEN ";
            Write(results->ArgumentExpTokens[i], 1);
        }
        // One result more than there are conditions is the ELSE value: 2 conditions and 3 results
        // print two WHEN parts and then ELSE with the result at index 2.
        if (results->ArgumentExpTokens.size() > count) {
            FText += " ELSE ";
            Write(results->ArgumentExpTokens[count], 1);
        }
        FText += " END";
        return true;
    }

    void WriteCastType(const TOSPRAXExprToken* AToken)
    {
        const TOSPRAXExprToken* length = AToken->GetArgumentExpToken(1);
        const TOSPRAXExprToken* scale = AToken->GetArgumentExpToken(2);
        // When the length is present as an argument, it and the scale are written from their
        // tokens, and the size held in the cast token is not used.
        if (length != nullptr) {
            FText += TypeKeyword(AToken->DataType, AToken->SubType);
            FText += '(';
            Write(length, 8);
            if (scale != nullptr) {
                FText += ',';
                Write(scale, 8);
            }
            FText += ')';
            return;
        }
        // Only these types are written with a size. A GUID is a string type as well but takes its
        // keyword alone, as does a type whose size is zero.
        const bool sized = (AToken->DataType == fdtString && AToken->SubType != fstGUID) ||
                           AToken->DataType == fdtBCD || AToken->DataType == fdtBytes ||
                           AToken->DataType == fdtVarBytes;
        if (sized && AToken->DataSize() > 0)
            FText += DataTypeToSQLStr(AToken->DataType, AToken->SubType, AToken->DataSize(), AToken->DataDecimals);
        else
            FText += TypeKeyword(AToken->DataType, AToken->SubType);
    }
};

} // namespace

// Replaces the content of AText. The starting level of 1 is the loosest one, so the outermost
// expression never gets parentheses; a null tree gives an empty text.
void ExpressionToStr(const TOSPRAXExprToken* AToken, std::string& AText)
{
    AText.clear();
    TExpressionWriter(AText).Write(AToken, 1);
}

std::string ExpressionToStr(const TOSPRAXExprToken* AToken)
{
    std::string text;
    ExpressionToStr(AToken, text);
    return text;
}

// ---- Packed form ----------------------------------------------------------------------------------------------------

namespace {

int32_t PackTree(TOSPRAXExprToken* AToken, std::vector<uint8_t>& ABuffer, int32_t APos)
{
    // Room for this record comes first and its children follow it: left, right, then arguments.
    // With a root of 100 bytes and operands of 60 each, the left one starts at 100, the right one
    // at 160, and the result is 220. GetTotalPackSize must therefore agree with what CopyToBuffer
    // writes.
    int32_t next = APos + AToken->GetTotalPackSize();
    // Zero stands for an absent child. No child can really start there, as position 0 belongs to
    // the root. Clearing the three fields also removes values left by an earlier packing.
    AToken->LeftPackOffset = 0;
    AToken->RightPackOffset = 0;
    AToken->ArgumentsPackOffset = 0;
    if (AToken->LeftExpToken != nullptr) {
        AToken->LeftPackOffset = next;
        next = PackTree(AToken->LeftExpToken, ABuffer, next);
    }
    if (AToken->RightExpToken != nullptr) {
        AToken->RightPackOffset = next;
        next = PackTree(AToken->RightExpToken, ABuffer, next);
    }
    if (!AToken->ArgumentExpTokens.empty()) {
        // Only the first argument's position is kept; the others follow it directly, each after
        // the whole subtree of the one before.
        AToken->ArgumentsPackOffset = next;
        for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens) {
            // The record keeps only the count, so an empty entry has no packed form.
            if (argument == nullptr)
                throw Exception(u"An expression with an empty argument cannot be packed");
            next = PackTree(argument, ABuffer, next);
        }
    }
    // The record last: it holds its children's positions.
    AToken->CopyToBuffer(ABuffer, APos);
    return next;
}

TOSPRAXExprTree UnpackTree(const uint8_t* ABuffer, int32_t ABufferSize, int32_t& APos, int32_t ADepth,
                           int32_t& ATokenCount)
{
    // The limits are checked before a token is created. The depth bounds the recursion and the
    // count, shared by all calls through the reference, bounds the total, so a damaged buffer
    // cannot make the tree grow without end.
    if (ADepth > MaxExpressionDepth)
        RaisePackedExpressionError("tree too deep");
    if (++ATokenCount > MaxExpressionTokens)
        RaisePackedExpressionError("too many tokens");
    TOSPRAXExprTree token(new TOSPRAXExprToken());
    // Moves the position past this record, to where the first child begins. The record also sets
    // the length of the argument list that is filled below.
    APos = token->CopyFromBuffer(ABuffer, ABufferSize, APos);
    // The stored offsets only tell whether a child is present. The children are read one after
    // another, so the order here must be the same as in PackTree.
    if (token->LeftPackOffset != 0)
        token->LeftExpToken = UnpackTree(ABuffer, ABufferSize, APos, ADepth + 1, ATokenCount).release();
    if (token->RightPackOffset != 0)
        token->RightExpToken = UnpackTree(ABuffer, ABufferSize, APos, ADepth + 1, ATokenCount).release();
    if (!token->ArgumentExpTokens.empty()) {
        // Every argument entry of a packed tree is present.
        if (token->ArgumentsPackOffset == 0)
            RaisePackedExpressionError("arguments missing");
        for (TOSPRAXExprToken*& argument : token->ArgumentExpTokens)
            argument = UnpackTree(ABuffer, ABufferSize, APos, ADepth + 1, ATokenCount).release();
    }
    return token;
}

// Visits every child whatever the token's type, so a visitor may change TokenType without
// affecting the walk. The visitor is passed by value, so anything it counts in its own members
// would be lost; it has to refer to outside variables for that.
template <class F> void ForEachTokenChildrenFirst(TOSPRAXExprToken* AToken, F AVisit)
{
    if (AToken == nullptr)
        return;
    ForEachTokenChildrenFirst(AToken->LeftExpToken, AVisit);
    ForEachTokenChildrenFirst(AToken->RightExpToken, AVisit);
    for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
        ForEachTokenChildrenFirst(argument, AVisit);
    AVisit(AToken);
}

} // namespace

// Returns the number of bytes used. A null tree returns 0 and leaves the buffer's old content in
// place. The tree is not const because packing stores the child offsets in its tokens.
int32_t PackExpression(TOSPRAXExprToken* AToken, std::vector<uint8_t>& ABuffer)
{
    if (AToken == nullptr)
        return 0;
    ABuffer.clear();
    return PackTree(AToken, ABuffer, 0);
}

int32_t UnpackExpression(const uint8_t* ABuffer, int32_t ABufferSize, TOSPRAXExprToken*& AToken)
{
    if (ABuffer == nullptr)
        return 0;
    int32_t pos = 0;
    int32_t count = 0;
    TOSPRAXExprTree tree = UnpackTree(ABuffer, ABufferSize, pos, 1, count);
    // AToken is set only after the whole tree has been read, so it keeps its value when reading
    // fails. The caller then owns the new tree and frees it with FreeExpression. The returned
    // position is the number of bytes read.
    AToken = tree.release();
    return pos;
}

// Changes the tree in place, and PackExpression does not call it, so the caller runs it before
// packing. The functions above that test TokenType expect the normal values, so a tree that is
// still needed has to be converted back with ConvertTokenTypesAfterUnpacking.
void ConvertTokenTypesForPacking(TOSPRAXExprToken* AToken)
{
    ForEachTokenChildrenFirst(AToken, [](TOSPRAXExprToken* t) {
        // Each token passes through the switch once, so a number given here is not converted again
        // even if it equals another type's own value. Types not listed keep their values.
        switch (t->TokenType) {
        case etEXTBINARY:
            t->TokenType = static_cast<TOSPRAXExprTokenType>(12);
            break;
        case etFIELD:
            t->TokenType = static_cast<TOSPRAXExprTokenType>(4);
            break;
        case etCONST:
            t->TokenType = static_cast<TOSPRAXExprTokenType>(5);
            break;
        case etTUPLE:
            t->TokenType = static_cast<TOSPRAXExprTokenType>(6);
            break;
        case etFUNC:
            t->TokenType = static_cast<TOSPRAXExprTokenType>(10);
            break;
        default:
            break;
        }
    });
}

void ConvertTokenTypesAfterUnpacking(TOSPRAXExprToken* AToken)
{
    ForEachTokenChildrenFirst(AToken, [](TOSPRAXExprToken* t) {
        // The type is read as a plain number because the packed values are matched by number, not
        // by enumerator. The cases must remain the exact reverse of ConvertTokenTypesForPacking: a
        // type added to one switch needs its counterpart in the other.
        switch (static_cast<uint8_t>(t->TokenType)) {
        case 12:
            t->TokenType = etEXTBINARY;
            break;
        case 4:
            t->TokenType = etFIELD;
            break;
        case 5:
            t->TokenType = etCONST;
            break;
        case 6:
            t->TokenType = etTUPLE;
            break;
        case 10:
            t->TokenType = etFUNC;
            break;
        default:
            break;
        }
    });
}

} // namespace osprax
