// ISAM expression reduction: column-free operands folded into constants of the type they are compared with (clamped
// and marked when they do not fit), prefix patterns turned into partial string comparisons, UPPER/LOWER comparisons
// marked case-insensitive.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_evalvalue.h"

namespace osprax {

namespace {

using TTree = TOSPRAXExprTree;

// The settings of one reduction, handed unchanged down the recursion. ColumnHandler is a
// reference, so the object must not outlive the call to ReduceExpression that builds it.
struct TReduction {
    uint32_t LocaleID;
    bool CaseInsensitive;
    const TOSPRAXColumnHandler& ColumnHandler;
    // Switches off the "*" rule of = and <>. The LIKE rewrite does not look at it.
    bool NoPartialMatch;
};

// A new token with every attribute of AToken but none of its operands and arguments, at its place in the text.
TTree CopyOf(const TOSPRAXExprToken* AToken)
{
    TTree copy(new TOSPRAXExprToken());
    copy->Copy(*AToken);
    // The links are cleared so that the copy does not point into the source tree; two trees owning
    // the same nodes would free them twice. Callers attach reduced operands afterwards.
    copy->LeftExpToken = nullptr;
    copy->RightExpToken = nullptr;
    copy->UpperExpToken = nullptr;
    copy->ArgumentExpTokens.clear();
    copy->Line = AToken->Line;
    copy->Column = AToken->Column;
    return copy;
}

// Takes over the operand and sets its parent link. The old pointer is overwritten without being
// freed, so the slot has to be empty or its tree already released. A null operand is accepted.
void SetLeft(TOSPRAXExprToken* AToken, TTree AOperand)
{
    AToken->LeftExpToken = AOperand.release();
    if (AToken->LeftExpToken != nullptr)
        AToken->LeftExpToken->UpperExpToken = AToken;
}

void SetRight(TOSPRAXExprToken* AToken, TTree AOperand)
{
    AToken->RightExpToken = AOperand.release();
    if (AToken->RightExpToken != nullptr)
        AToken->RightExpToken->UpperExpToken = AToken;
}

void AddArgument(TOSPRAXExprToken* AToken, TTree AArgument)
{
    TOSPRAXExprToken* argument = AArgument.get();
    // The argument is released after the call and not before, so that if adding it throws,
    // AArgument still owns it and frees it.
    AToken->AddArgumentExpToken(argument);
    AArgument.release();
    if (argument != nullptr)
        argument->UpperExpToken = AToken;
}

// The constant TRUE of the always-true rewrite.
TTree TrueConstant(const TOSPRAXExprToken* APlace)
{
    TTree token(new TOSPRAXExprToken());
    token->TokenType = etCONST;
    token->TokenLiteral = "TRUE";
    token->DataType = fdtBoolean;
    token->SubType = fstNone;
    // The size is set before the value is written, so that the token has room for the two-byte
    // word.
    token->SetDataSize(2);
    evalvalue::Put<uint16_t>(token.get(), 1);
    token->Line = APlace->Line;
    token->Column = APlace->Column;
    return token;
}

// A comparison that holds for every record (=) or for none (<>): TRUE against TRUE.
void MakeAlwaysTrue(TOSPRAXExprToken* AToken)
{
    // Back to a plain binary token: the operands become booleans, which the string comparison of
    // etCOMPARE has no rule for. The operator stays, so TRUE = TRUE accepts each record and TRUE
    // <> TRUE rejects it.
    AToken->TokenType = etBINARY;
    AToken->PartialLength = 0;
    // The old operands must be freed before SetLeft and SetRight overwrite the pointers. Pointers
    // a caller still holds to them are dead after this.
    FreeExpression(AToken->LeftExpToken);
    FreeExpression(AToken->RightExpToken);
    SetLeft(AToken, TrueConstant(AToken));
    SetRight(AToken, TrueConstant(AToken));
}

// Cuts a string constant's text to ALength characters.
void CutText(TOSPRAXExprToken* AConstant, const std::string& AText)
{
    // The size includes the terminating zero, so "abc" is stored with a DataSize of 4.
    AConstant->SetDataSize(static_cast<int32_t>(AText.size() + 1));
    std::memcpy(AConstant->Value(), AText.c_str(), AText.size() + 1);
}

bool IsTextConstant(const TOSPRAXExprToken* AToken)
{
    // Tests for null first, so callers may pass a missing operand. A NULL constant does not
    // qualify, as it has no text to read a pattern from.
    return AToken != nullptr && AToken->TokenType == etCONST && AToken->DataType == fdtString && !AToken->IsNull;
}

// Returns a copy of its own, so the text stays valid after CutText rewrites the token's buffer.
std::string ConstantText(const TOSPRAXExprToken* AToken)
{
    std::string scratch;
    return evalvalue::TextOf(AToken, scratch);
}

// UPPER or LOWER of a single column on the left and the same function on the right.
bool IsCaseInsensitivePair(const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight)
{
    // Both sides must use the same function: UPPER(Name) = UPPER('x') qualifies, UPPER(Name) =
    // LOWER('x') does not.
    return IsUpperLowerOfColumn(ALeft) && IsUpperLowerFunction(ARight) &&
           ARight->TokenOperator == ALeft->TokenOperator;
}

// = and <> against a string constant: a trailing "*" makes a prefix comparison unless partial matches are off; a
// case-insensitive filter compares without regard to case.
void ApplyPrefixRule(TOSPRAXExprToken* AToken, const TReduction& AReduction)
{
    // Looks at the right operand after folding, so a computed text such as 'a' + 'b*' is treated
    // like a literal.
    TOSPRAXExprToken* right = AToken->RightExpToken;
    if (!IsTextConstant(right))
        return;
    std::string text = ConstantText(right);
    const bool prefix = IsPrefixPattern(text.c_str(), "*", 0);
    if (!AReduction.CaseInsensitive && !prefix)
        return;
    // A case-insensitive filter turns the token into a string comparison even when there is no
    // "*"; it then compares whole texts with a partial length of 0.
    AToken->TokenType = etCOMPARE;
    AToken->CaseInsensitive = AReduction.CaseInsensitive;
    AToken->PartialLength = 0;
    // With partial matches off, the "*" stays in the constant as an ordinary character.
    if (!prefix || AReduction.NoPartialMatch)
        return;
    // Drops the whole run of asterisks: "ab**" becomes "ab" with a partial length of 2. A pattern
    // of asterisks alone leaves nothing to compare, which is the always-true case.
    while (!text.empty() && text.back() == '*')
        text.pop_back();
    if (text.empty()) {
        MakeAlwaysTrue(AToken);
        return;
    }
    AToken->PartialLength = static_cast<int32_t>(text.size());
    CutText(right, text);
}

// The literal prefix of a LIKE pattern that IsPrefixPattern accepted: escaped characters unescaped, up to the
// trailing "%" characters.
std::string LikePrefix(const std::string& APattern, char AEscape)
{
    std::string prefix;
    for (size_t i = 0; i < APattern.size(); ++i) {
        const char c = APattern[i];
        // The character after an escape is taken literally, whatever it is: with "!" as escape,
        // "a!%b%" gives the prefix "a%b". An escape at the very end has nothing to protect and is
        // kept as text.
        if (AEscape != 0 && c == AEscape && i + 1 < APattern.size()) {
            prefix.push_back(APattern[++i]);
            continue;
        }
        if (c == '%')
            break;
        prefix.push_back(c);
    }
    return prefix;
}

// LIKE with a pattern that is a prefix followed by "%" becomes a prefix comparison (= for LIKE, <> for NOT LIKE).
void ApplyLikeRule(TOSPRAXExprToken* AToken, char AEscape)
{
    TOSPRAXExprToken* pattern = AToken->GetArgumentExpToken(1);
    // A pattern that depends on a column was not folded into a constant, so it stays a LIKE.
    if (!IsTextConstant(pattern))
        return;
    const std::string text = ConstantText(pattern);
    // An "_" anywhere in the pattern, escaped or not, keeps the token a LIKE, because a prefix
    // comparison has no single-character wildcard.
    if (text.find('_') != std::string::npos || !IsPrefixPattern(text.c_str(), "%", AEscape))
        return;
    AToken->TokenType = etCOMPARE;
    AToken->TokenOperator = AToken->TokenOperator == eoLIKE ? eoEQ : eoNE;
    // The first two arguments become the operands without being copied; AddArgument has already
    // set their parent link.
    AToken->LeftExpToken = AToken->ArgumentExpTokens[0];
    AToken->RightExpToken = pattern;
    // A comparison has no place for the escape argument, so it is freed before the list is
    // cleared.
    if (AToken->ArgumentCount() > 2)
        FreeExpression(AToken->ArgumentExpTokens[2]);
    // Cleared once the operands have been taken over, so that each node is reachable from one
    // place only.
    AToken->ArgumentExpTokens.clear();
    const std::string prefix = LikePrefix(text, AEscape);
    // A pattern made of "%" alone has an empty prefix.
    if (prefix.empty()) {
        MakeAlwaysTrue(AToken);
        return;
    }
    // 'ab%' ends up as the constant "ab" with a partial length of 2, in the same form as
    // ApplyPrefixRule produces for 'ab*'.
    AToken->PartialLength = static_cast<int32_t>(prefix.size());
    CutText(pattern, prefix);
}

// Declared ahead because the helpers below call back into it for nested operands.
TTree Reduce(TOSPRAXExprToken* AToken, const TReduction& AReduction, int32_t ADepth);

// Evaluates without a record (the null buffer), so the expression must not mention a column. The
// result comes back owned by the tree pointer.
TTree Fold(const TOSPRAXExprToken* AOther, TOSPRAXExprToken* AExpression, const TReduction& AReduction)
{
    return TTree(CreateConstantToken(AOther, AExpression, nullptr, AReduction.ColumnHandler, AReduction.LocaleID));
}

// An operand: reduced when it mentions a column, else folded into a constant of AOther's type.
TTree ReduceOrFold(const TOSPRAXExprToken* AOther, TOSPRAXExprToken* AOperand, const TReduction& AReduction,
                   int32_t ADepth)
{
    if (AOperand == nullptr)
        return nullptr;
    // A column anywhere below means that the value differs from record to record, so the operand
    // stays an expression.
    if (ExpressionHasColumn(AOperand))
        return Reduce(AOperand, AReduction, ADepth + 1);
    return Fold(AOther, AOperand, AReduction);
}

// Unlike ReduceOrFold, this does not convert the operand to another operand's type. It serves the
// side that sets the type.
TTree ReduceChild(TOSPRAXExprToken* AOperand, const TReduction& AReduction, int32_t ADepth)
{
    return AOperand == nullptr ? nullptr : Reduce(AOperand, AReduction, ADepth + 1);
}

TTree ReduceExtended(TOSPRAXExprToken* AToken, const TReduction& AReduction, int32_t ADepth)
{
    TTree copy = CopyOf(AToken);
    TOSPRAXExprToken* value = AToken->GetArgumentExpToken(0);
    switch (AToken->TokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: {
        TOSPRAXExprToken* pattern = AToken->GetArgumentExpToken(1);
        // Has to be read from the source tokens: folding turns UPPER('x') into a plain constant,
        // and the function could no longer be recognised.
        copy->CaseInsensitive = IsCaseInsensitivePair(value, pattern);
        AddArgument(copy.get(), ReduceChild(value, AReduction, ADepth));
        AddArgument(copy.get(), ReduceOrFold(value, pattern, AReduction, ADepth));
        // 0 stands for "no escape character" in the rewrite below.
        char escape = 0;
        if (AToken->ArgumentCount() > 2) {
            TTree reduced = ReduceChild(AToken->GetArgumentExpToken(2), AReduction, ADepth);
            // Only the first character counts. An empty text yields its terminating zero, which
            // again means no escape.
            if (reduced != nullptr)
                escape = ConstantText(reduced.get())[0];
            AddArgument(copy.get(), std::move(reduced));
        }
        // Comes after all arguments are attached, since the rewrite moves them into the operand
        // slots and frees the third.
        ApplyLikeRule(copy.get(), escape);
        return copy;
    }
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN: {
        // The mark needs the same function on each element, and the loop stops at the first that
        // lacks it: UPPER(Name) IN (UPPER('a'), 'B') is not marked.
        bool caseInsensitive = IsUpperLowerOfColumn(value);
        for (int32_t i = 1; i < AToken->ArgumentCount() && caseInsensitive; ++i) {
            const TOSPRAXExprToken* other = AToken->GetArgumentExpToken(i);
            caseInsensitive = IsUpperLowerFunction(other) && other->TokenOperator == value->TokenOperator;
        }
        copy->CaseInsensitive = caseInsensitive;
        AddArgument(copy.get(), ReduceChild(value, AReduction, ADepth));
        // Each element is folded to the type of the tested value, so for a SmallInt column the
        // element 70000 becomes 32767 and is marked invalid.
        for (int32_t i = 1; i < AToken->ArgumentCount(); ++i)
            AddArgument(copy.get(), ReduceOrFold(value, AToken->GetArgumentExpToken(i), AReduction, ADepth));
        return copy;
    }
    case eoSUBIN:
    case eoNOTSUBIN:
        AddArgument(copy.get(), ReduceChild(value, AReduction, ADepth));
        AddArgument(copy.get(), ReduceChild(AToken->GetArgumentExpToken(1), AReduction, ADepth));
        return copy;
    default:
        return copy;
    }
}

// Builds a new tree next to the source. Folding still evaluates source nodes in place, so their
// values may change while their links stay as they are.
TTree Reduce(TOSPRAXExprToken* AToken, const TReduction& AReduction, int32_t ADepth)
{
    // Bounds the recursion, so that a very deep expression ends in an error and not in an
    // exhausted stack. The depth starts at 1 in ReduceExpression.
    if (ADepth > MaxExpressionDepth)
        evalvalue::RaiseEvaluationError("Expression nested too deeply");
    switch (AToken->TokenType) {
    case etUNARY: {
        // A sign or NOT over a column-free operand is folded whole, with the token itself as the
        // type to keep, so no conversion takes place.
        if (!ExpressionHasColumn(AToken->LeftExpToken))
            return Fold(AToken, AToken, AReduction);
        TTree copy = CopyOf(AToken);
        SetLeft(copy.get(), ReduceChild(AToken->LeftExpToken, AReduction, ADepth));
        return copy;
    }
    case etBINARY: {
        TTree copy = CopyOf(AToken);
        TOSPRAXExprToken* left = AToken->LeftExpToken;
        TOSPRAXExprToken* right = AToken->RightExpToken;
        // AND, OR and arithmetic: each side is folded to its own type, as neither dictates the
        // other's. Qty * (2 + 3) becomes Qty * 5.
        if (AToken->TokenOperator < eoEQ || AToken->TokenOperator > eoLE) {
            SetLeft(copy.get(), ReduceOrFold(left, left, AReduction, ADepth));
            SetRight(copy.get(), ReduceOrFold(right, right, AReduction, ADepth));
            return copy;
        }
        // Set before the operands are folded, for the same reason as with LIKE.
        copy->CaseInsensitive = IsCaseInsensitivePair(left, right);
        SetLeft(copy.get(), ReduceChild(left, AReduction, ADepth));
        // A column-free right side takes the left side's type, so evaluation can compare like with
        // like. A left-hand constant is not converted to the right side's type.
        if (right != nullptr && left != nullptr && !ExpressionHasColumn(right))
            SetRight(copy.get(), Fold(left, right, AReduction));
        else
            SetRight(copy.get(), ReduceChild(right, AReduction, ADepth));
        // Runs after folding because it needs the right operand as a constant. The ordered
        // operators treat "*" as an ordinary character.
        if (copy->TokenOperator == eoEQ || copy->TokenOperator == eoNE)
            ApplyPrefixRule(copy.get(), AReduction);
        return copy;
    }
    case etEXTBINARY:
        return ReduceExtended(AToken, AReduction, ADepth);
    case etFIELD:
    case etCONST:
        return CopyOf(AToken);
    case etFUNC: {
        TTree copy = CopyOf(AToken);
        // A function without any column is folded as a whole by ReduceOrFold in the caller; here a
        // function that stays has its column-free arguments folded, each to its own type.
        for (int32_t i = 0; i < AToken->ArgumentCount(); ++i) {
            TOSPRAXExprToken* argument = AToken->GetArgumentExpToken(i);
            // The parts of CASE are lists, never values of their own: they are reduced, their elements folded.
            if (argument != nullptr && argument->TokenType == etFUNC &&
                (argument->TokenOperator == eoCASEOPTION || argument->TokenOperator == eoCASERESULT))
                AddArgument(copy.get(), ReduceChild(argument, AReduction, ADepth));
            else
                AddArgument(copy.get(), ReduceOrFold(argument, argument, AReduction, ADepth));
        }
        return copy;
    }
    // The etCOMPARE tokens that reduction itself creates end here too, so a reduced tree must not
    // be reduced a second time: its comparisons would come back as null.
    default: // etNULL, etCOMPARE, etTUPLE
        return nullptr;
    }
}

// Clamps AValue to [ALow, AHigh], setting AInvalid when it had to.
int64_t Clamp(int64_t AValue, int64_t ALow, int64_t AHigh, bool& AInvalid)
{
    // AInvalid is set but not cleared here, so the caller has to start it at false.
    if (AValue < ALow) {
        AInvalid = true;
        return ALow;
    }
    if (AValue > AHigh) {
        AInvalid = true;
        return AHigh;
    }
    return AValue;
}

// A float truncated toward zero and clamped to [ALow, AHigh]; not a number reads as 0 and is marked.
int64_t ClampFloat(long double AValue, int64_t ALow, int64_t AHigh, bool& AInvalid)
{
    // NaN needs its own test: it fails both range checks below and would reach the cast, where the
    // conversion is undefined.
    if (std::isnan(AValue)) {
        AInvalid = true;
        return 0;
    }
    // Truncated before the range checks, so that 32767.9 becomes a SmallInt of 32767 without being
    // marked.
    const long double truncated = std::trunc(AValue);
    if (truncated < static_cast<long double>(ALow)) {
        AInvalid = true;
        return ALow;
    }
    if (truncated > static_cast<long double>(AHigh)) {
        AInvalid = true;
        return AHigh;
    }
    return static_cast<int64_t>(truncated);
}

// Copies the bytes instead of casting the pointer, since a value buffer need not be aligned for T.
template <class T> T ReadAs(const void* AValue)
{
    T value;
    std::memcpy(&value, AValue, sizeof(T));
    return value;
}

// The target must have room for sizeof(T) bytes; nothing is checked here.
template <class T> void WriteAs(void* ATarget, T AValue)
{
    std::memcpy(ATarget, &AValue, sizeof(T));
}

} // namespace

// The caller owns the returned tree, and the source tree remains the caller's as well. While the
// work goes on the new nodes are held by owning pointers, so an exception frees what was built so
// far.
TOSPRAXExprToken* ReduceExpression(TOSPRAXExprToken* AToken, uint32_t ALocaleID, bool ACaseInsensitive,
                                   const TOSPRAXColumnHandler& AColumnHandler, bool ANoPartialMatch)
{
    if (AToken == nullptr)
        return nullptr;
    const TReduction reduction{ALocaleID, ACaseInsensitive, AColumnHandler, ANoPartialMatch};
    return Reduce(AToken, reduction, 1).release();
}

TOSPRAXExprToken* CreateConstantToken(const TOSPRAXExprToken* AOther, TOSPRAXExprToken* AExpression,
                                      const uint8_t* ARecordBuffer, const TOSPRAXColumnHandler& AColumnHandler,
                                      uint32_t ALocaleID)
{
    // Held by an owning pointer until the return, because evaluation and conversion below may
    // throw.
    TTree token(new TOSPRAXExprToken());
    token->TokenType = etCONST;
    token->Line = AExpression->Line;
    token->Column = AExpression->Column;
    // The constant reads as the expression it stands for.
    token->TokenLiteral =
        AExpression->TokenType == etCONST ? AExpression->TokenLiteral : ExpressionToStr(AExpression);
    // The evaluation stores its result in AExpression itself, which is then copied; the source
    // token is therefore changed by this call.
    EvaluateExpression(AExpression, ARecordBuffer, ALocaleID, AColumnHandler);
    token->CopyValue(*AExpression);
    // A string result is returned as it is even when the other operand is of another type. No text
    // is parsed into a number or date here.
    if (token->DataType == fdtString || token->DataType == AOther->DataType)
        return token.release();
    bool invalid = false;
    if (!token->IsNull) {
        // A separate buffer is needed because the conversion reads from the token's own value. It
        // starts zeroed, so a pair of types without a conversion yields zero bytes rather than
        // leftovers.
        std::vector<uint8_t> work(static_cast<size_t>(std::max(513, AOther->DataSize())), 0);
        ConvertConstantValue(token->DataType, token->Value(), AOther->DataType, AOther->DataDecimals, work.data(),
                             invalid);
        // Resized after the conversion has read the old value, which may have another length.
        token->SetDataSize(AOther->DataSize());
        if (AOther->DataSize() > 0)
            std::memcpy(token->Value(), work.data(), static_cast<size_t>(AOther->DataSize()));
    }
    // Done for NULL constants too: they get the type, size and decimals of the other operand
    // without any conversion.
    token->DataType = AOther->DataType;
    token->SubType = AOther->SubType;
    token->SetDataSize(AOther->DataSize());
    token->DataDecimals = AOther->DataDecimals;
    // The clamped value alone would look like a genuine match, for instance 32767 for 40000, so
    // the mark tells the two apart.
    if (invalid)
        token->InvalidValue = true;
    return token.release();
}

void ConvertConstantValue(uint8_t ASourceType, const void* ASourceValue, uint8_t ATargetType, uint8_t ATargetDecimals,
                          void* ATargetValue, bool& AInvalid)
{
    // Cleared before the null check, so callers get a defined flag even when nothing is converted.
    AInvalid = false;
    if (ASourceValue == nullptr || ATargetValue == nullptr)
        return;
    const bool integer = ASourceType == fdtSmallInt || ASourceType == fdtInteger || ASourceType == fdtWord ||
                         ASourceType == fdtLargeInt;
    // Every integer source is widened to 64 bits first, so that one clamp can serve all of them.
    int64_t whole = 0;
    if (ASourceType == fdtSmallInt)
        whole = ReadAs<int16_t>(ASourceValue);
    else if (ASourceType == fdtWord)
        whole = ReadAs<uint16_t>(ASourceValue);
    else if (ASourceType == fdtInteger)
        whole = ReadAs<int32_t>(ASourceValue);
    else if (ASourceType == fdtLargeInt)
        whole = ReadAs<int64_t>(ASourceValue);
    const bool fractional = ASourceType == fdtFloat || ASourceType == fdtBCD;
    const long double real = fractional ? NumericValueToFloat(ASourceType, ASourceValue) : 0.0L;
    const bool boolean = ASourceType == fdtBoolean && ReadAs<uint16_t>(ASourceValue) != 0;
    switch (ATargetType) {
    case fdtDate:
        if (ASourceType == fdtTimestamp) {
            // Rounds to whole milliseconds and then takes the floor of the day, not the truncated
            // quotient: -1 ms belongs to day -1, while truncation would put it on day 0.
            const long double ms = std::nearbyint(static_cast<long double>(ReadAs<double>(ASourceValue)));
            WriteAs<int32_t>(ATargetValue, static_cast<int32_t>(ClampFloat(std::floor(ms / MSecsPerDay), INT32_MIN,
                                                                           INT32_MAX, AInvalid)));
        }
        return;
    case fdtTimestamp:
        // A date becomes the timestamp of its midnight.
        if (ASourceType == fdtDate)
            WriteAs<double>(ATargetValue, static_cast<double>(ReadAs<int32_t>(ASourceValue)) * MSecsPerDay);
        return;
    case fdtBoolean:
        if (integer)
            WriteAs<uint16_t>(ATargetValue, whole != 0 ? 1 : 0);
        return;
    // Integers out of range move to the nearest end: 40000 gives 32767 and is marked. Fractions
    // are cut toward zero, and losing them does not set the mark.
    case fdtSmallInt:
        if (ASourceType == fdtBoolean)
            WriteAs<int16_t>(ATargetValue, boolean ? 1 : 0);
        else if (ASourceType == fdtWord)
            WriteAs<int16_t>(ATargetValue, static_cast<int16_t>(Clamp(whole, 0, 32767, AInvalid)));
        else if (integer)
            WriteAs<int16_t>(ATargetValue, static_cast<int16_t>(Clamp(whole, -32768, 32767, AInvalid)));
        else if (fractional)
            WriteAs<int16_t>(ATargetValue, static_cast<int16_t>(ClampFloat(real, -32768, 32767, AInvalid)));
        return;
    case fdtInteger:
        if (ASourceType == fdtBoolean)
            WriteAs<int32_t>(ATargetValue, boolean ? 1 : 0);
        else if (integer)
            WriteAs<int32_t>(ATargetValue, static_cast<int32_t>(Clamp(whole, INT32_MIN, INT32_MAX, AInvalid)));
        else if (fractional)
            WriteAs<int32_t>(ATargetValue, static_cast<int32_t>(ClampFloat(real, INT32_MIN, INT32_MAX, AInvalid)));
        return;
    // Negative sources end at 0 and are marked, so the SmallInt -5 does not turn into 65531.
    case fdtWord:
        if (ASourceType == fdtBoolean)
            WriteAs<uint16_t>(ATargetValue, boolean ? 1 : 0);
        else if (ASourceType == fdtSmallInt)
            WriteAs<uint16_t>(ATargetValue, static_cast<uint16_t>(Clamp(whole, 0, 32767, AInvalid)));
        else if (integer)
            WriteAs<uint16_t>(ATargetValue, static_cast<uint16_t>(Clamp(whole, 0, 65535, AInvalid)));
        else if (fractional)
            WriteAs<uint16_t>(ATargetValue, static_cast<uint16_t>(ClampFloat(real, 0, 65535, AInvalid)));
        return;
    // An integer source always fits, so only the fractional ones pass through a clamp.
    case fdtLargeInt:
        if (ASourceType == fdtBoolean)
            WriteAs<int64_t>(ATargetValue, boolean ? 1 : 0);
        else if (integer)
            WriteAs<int64_t>(ATargetValue, whole);
        else if (fractional)
            WriteAs<int64_t>(ATargetValue, ClampFloat(real, INT64_MIN, INT64_MAX, AInvalid));
        return;
    case fdtFloat:
        if (integer)
            WriteAs<double>(ATargetValue, static_cast<double>(whole));
        else if (ASourceType == fdtBCD)
            WriteAs<double>(ATargetValue, static_cast<double>(real));
        return;
    case fdtBCD:
        if (integer || ASourceType == fdtFloat) {
            const long double value = integer ? static_cast<long double>(whole) : real;
            // Scaled by 10000 and rounded to the nearest step, where the integer targets truncate:
            // 1.23456 becomes 12346. Values beyond int64_t are clamped and marked.
            const int64_t fixed = ClampFloat(std::nearbyint(value * 10000.0L), INT64_MIN, INT64_MAX, AInvalid);
            TBcd bcd;
            CurrToBCDValue(ATargetDecimals, bcd, fixed);
            WriteAs<TBcd>(ATargetValue, bcd);
        }
        return;
    // A target type or a pair of types without a rule leaves the target buffer untouched and
    // AInvalid false.
    default:
        return;
    }
}

// Tells whether the text is a literal prefix followed by one or more wildcards. Only the first
// character of AWildcard is used, and an AEscape of 0 means that there is none.
bool IsPrefixPattern(const char* AText, std::string_view AWildcard, char AEscape)
{
    if (AText == nullptr || AText[0] == 0 || AWildcard.empty())
        return false;
    const char wildcard = AWildcard[0];
    const std::string needle(1, wildcard);
    const auto length = static_cast<int64_t>(std::strlen(AText));
    // The next occurrence of the wildcard at or after AFrom (the code page's characters taken whole), -1 for none.
    const auto next = [&](int64_t AFrom) -> int64_t {
        if (AFrom >= length)
            return -1;
        // PosP counts from 1 and returns 0 for no match, hence the correction: searching from
        // index 3 and getting 2 means index 4.
        const int position = PosP(needle.c_str(), AText + AFrom);
        return position == 0 ? -1 : AFrom + position - 1;
    };
    // A leading wildcard leaves no prefix, so the text qualifies only when it consists of nothing
    // else: "%%" does, "%a%" does not.
    if (AText[0] == wildcard && AEscape != wildcard) {
        for (int64_t i = 0; i < length; ++i)
            if (AText[i] != wildcard)
                return false;
        return true;
    }
    int64_t position = next(0);
    if (position < 0)
        return false;
    // The first wildcard is also the last character: "abc%" is a prefix pattern, but "ab!%" with
    // "!" as escape ends in a literal percent sign.
    if (position == length - 1)
        return !(length > 2 && AText[position - 1] == AEscape);
    for (;;) {
        // A wildcard before the end must be followed by another one or be escaped; "a%b%" fails
        // here. Reading one position ahead stays inside the text, because the last position has
        // been handled before.
        const bool acceptable =
            AText[position + 1] == wildcard || (position >= 2 && AText[position - 1] == AEscape);
        if (!acceptable)
            return false;
        // Moves on until a wildcard ends the text. Running out of wildcards earlier means that
        // literal text comes last, as in "a!%b".
        position = next(position + 1);
        if (position < 0)
            return false;
        // The closing wildcard must itself be unescaped. "a!%b%" passes: its first "%" is escaped
        // and its last one is not.
        if (position == length - 1)
            return position >= 2 && AText[position - 1] != AEscape;
    }
}

} // namespace osprax
