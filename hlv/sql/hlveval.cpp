// The expression evaluator: dispatch, value set-up, three-valued logic, arithmetic per type pair, comparisons,
// predicates, IN lists and CAST. The scalar functions are in hlveval_func.cpp.
#include "hlv/sql/hlveval.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <typeinfo>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_date.h"
#include "hlv/common/hlvstring_sql.h"

namespace hlv {

namespace {

// The range test needs the integer type codes from HLV_TYPE_SMALLINT to HLV_TYPE_BIGINT to be
// consecutive with nothing else between them. A new type code placed inside that range would be
// taken for an integer by the interval arithmetic and by MOD.
bool IsIntType(int32_t AType) { return AType >= HLV_TYPE_SMALLINT && AType <= HLV_TYPE_BIGINT; }
// A BLOB counts as text only with the CLOB subtype, and as bytes only with subtype 0 (IsByteType).
// A BLOB with another subtype matches neither test, so EvaluateAdd does not concatenate it.
bool IsCharType(const THLVValue& AValue)
{
    return AValue.DataType() == HLV_TYPE_CHAR ||
           (AValue.DataType() == HLV_TYPE_BLOB && AValue.SubType() == HLV_SUBTYPE_CLOB);
}
bool IsByteType(const THLVValue& AValue)
{
    return AValue.DataType() == HLV_TYPE_BYTE || (AValue.DataType() == HLV_TYPE_BLOB && AValue.SubType() == 0);
}

String Int128ToText(__int128 AValue)
{
    if (AValue == 0)
        return u"0";
    const bool negative = AValue < 0;
    // The value is negated as unsigned because the smallest __int128 has no positive counterpart
    // and a signed negation would overflow. The digits are then taken from the low end and put in
    // front, so 407 is built as "7", "07", "407".
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(AValue)
                                           : static_cast<unsigned __int128>(AValue);
    String text;
    while (magnitude != 0) {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    return negative ? u"-" + text : text;
}

// The quotient rounded to the nearest integer, halves to even.
__int128 RoundedDivide(__int128 ANumerator, __int128 ADenominator)
{
    __int128 quotient = ANumerator / ADenominator;
    const __int128 remainder = ANumerator % ADenominator;
    if (remainder != 0) {
        const __int128 twice = remainder < 0 ? -2 * remainder : 2 * remainder;
        const __int128 divisor = ADenominator < 0 ? -ADenominator : ADenominator;
        if (twice > divisor || (twice == divisor && (quotient & 1) != 0))
            quotient += (ANumerator < 0) == (ADenominator < 0) ? 1 : -1;
    }
    return quotient;
}

// SMALLINT and INTEGER share one kind, so TNumericOp computes both within 32 bits: 32767 + 1 on
// two SMALLINT operands is 32768 and raises no range error. None marks a type that TNumericOp::Run
// refuses, which is how the callers learn to try the date and interval cases.
enum class TNumKind { None, Int32, Int64, Float, Decimal };

TNumKind NumKind(int32_t AType)
{
    switch (AType) {
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER: return TNumKind::Int32;
    case HLV_TYPE_BIGINT: return TNumKind::Int64;
    case HLV_TYPE_FLOAT: return TNumKind::Float;
    case HLV_TYPE_DECIMAL: return TNumKind::Decimal;
    default: return TNumKind::None;
    }
}

// A Decimal is held as an integer count of ten-thousandths, so 1.5 is 15000. The arithmetic below
// has to add or remove this factor whenever it mixes scaled and unscaled values.
constexpr int64_t DecimalFactor = 10000;

} // namespace

// ---- Value classes ------------------------------------------------------------------------------------------------

THLVInContainedValue::THLVInContainedValue(int32_t ACharacterSetToUse, THLVExprToken* AToken)
    : THLVContainedValue(ACharacterSetToUse), FToken(AToken),
      FValues(std::make_unique<THLVInValues>(ACharacterSetToUse))
{
    // Argument 0 is the tested expression, so the list has one item fewer than the token has
    // arguments. The max keeps the capacity at 0 for a token without arguments.
    FValues->SetCapacity(std::max(AToken->NumArguments() - 1, 0));
}

THLVInContainedValue::~THLVInContainedValue() = default;

// The order follows the collation of the tested expression, not those of the items. FindValue
// passes the same collation; the two must stay alike, since a list sorted by one collation cannot
// be searched reliably by another.
void THLVInContainedValue::SortValues()
{
    const THLVExprToken* tested = FToken->Argument(0);
    FValues->Sort(tested != nullptr ? tested->Collation : 0);
}

bool THLVInContainedValue::FindValue(THLVValue& AValue)
{
    const THLVExprToken* tested = FToken->Argument(0);
    int32_t index = 0;
    return FValues->FindValue(AValue, tested != nullptr ? tested->Collation : 0, index) == 0;
}

void THLVInContainedValue::NoteConstants()
{
    // Noted before the items are read: a bump while they are read makes the next use compare them.
    FStamp = ConstantsStamp();
    FConstants.clear();
    FFromConstants = false;
    // Each constant is recorded with its token, value address, text and type, which is what
    // ConstantsHold compares later. One item that is not a constant with a value ends the loop
    // with FFromConstants still false, so such a list is never kept between rows.
    for (int32_t i = 1; i < FToken->NumArguments(); ++i) {
        const THLVExprToken* item = FToken->Argument(i);
        if (item == nullptr || item->TokenType != ttCONST || item->Value == nullptr)
            return;
        FConstants.push_back({item, item->Value.get(), item->TokenConstant, item->DataType()});
    }
    FFromConstants = true;
}

// Tells whether the sorted list still matches the constants it was built from. An unchanged stamp
// answers at once; otherwise each item is compared with its record. When all still match, the new
// stamp is stored, so the next call takes the short way again.
bool THLVInContainedValue::ConstantsHold()
{
    if (!FFromConstants)
        return false;
    const uint64_t stamp = ConstantsStamp();
    if (stamp == FStamp)
        return true;
    if (static_cast<int32_t>(FConstants.size()) != FToken->NumArguments() - 1)
        return false;
    // The stored value address is only compared, not followed, so a constant whose value has been
    // released meanwhile does no harm here. Type and text are compared as well, because an address
    // alone would not show that the same token now holds another constant.
    for (size_t i = 0; i < FConstants.size(); ++i) {
        const TConstant& constant = FConstants[i];
        const THLVExprToken* item = FToken->Argument(static_cast<int32_t>(i) + 1);
        if (item != constant.Token || item->TokenType != ttCONST || item->Value.get() != constant.Value ||
            item->DataType() != constant.DataType || item->TokenConstant != constant.Text)
            return false;
    }
    FStamp = stamp;
    return true;
}

void THLVInContainedValue::ClearValues()
{
    FValues->DeleteAll();
    FConstants.clear();
    FFromConstants = false;
}

THLVRowContainedValue::THLVRowContainedValue(int32_t ACharacterSetToUse, THLVExprToken* AToken)
    : THLVContainedValue(ACharacterSetToUse), FToken(AToken)
{
}

// True when the row itself or at least one element is NULL, while Null on a row is set by
// EvaluateRowValue only when all elements are NULL. For (1, NULL) this gives true and Null gives
// false. An element without a token or a value counts as NULL. The nested AnyNull call carries the
// test into rows within rows.
bool THLVRowContainedValue::GetAnyNull()
{
    if (GetNull())
        return true;
    for (int32_t i = 0; i < FToken->NumArguments(); ++i) {
        const THLVExprToken* element = FToken->Argument(i);
        if (element == nullptr || element->Value == nullptr || element->Value->AnyNull())
            return true;
    }
    return false;
}

THLVValue* THLVRowContainedValue::RowElement(int32_t AIndex)
{
    // An index out of range or a missing element gives nullptr rather than an error. CompareRows
    // relies on this and treats nullptr like a NULL element.
    THLVExprToken* element = AIndex >= 0 && AIndex < FToken->NumArguments() ? FToken->Argument(AIndex) : nullptr;
    return element != nullptr ? element->Value.get() : nullptr;
}

// Returns 1 for true, 0 for false and -1 for unknown. Rows are compared from the left and the
// first differing pair decides. Only the elements both rows have are compared, so a longer row's
// extra elements have no influence; callers that need equal lengths must check that first.
int32_t CompareRows(THLVRowElements& ALeft, THLVRowElements& ARight, THLVTokenOperator AOperator,
                    int32_t APartialLength)
{
    const int32_t count = std::min(ALeft.RowElementCount(), ARight.RowElementCount());
    const bool equality = AOperator == toEQ || AOperator == toNE;
    bool sawNull = false;
    int32_t c = 0;
    for (int32_t i = 0; i < count; ++i) {
        THLVValue* left = ALeft.RowElement(i);
        THLVValue* right = ARight.RowElement(i);
        if (left == nullptr || right == nullptr || left->AnyNull() || right->AnyNull()) {
            // For an ordering operator, a NULL reached before a difference makes the result
            // unknown: (1, NULL) < (1, 5) is unknown, but (1, NULL) < (2, 5) is true because the
            // first pair has already decided. Equality goes on looking, since a later difference
            // still settles it: (NULL, 1) = (NULL, 2) is false.
            if (!equality)
                return -1;
            sawNull = true;
            continue;
        }
        // The partial length applies only to the last compared pair; the pairs before it are
        // compared in full. Here c stays 0 unless a pair differs, and the loop stops at that pair,
        // so after the loop c == 0 means that no difference was found.
        c = left->Compare(*right, i + 1 == count ? APartialLength : 0, false, left->Collation());
        if (c != 0)
            break;
    }
    if (c == 0 && sawNull)
        return -1;
    switch (AOperator) {
    case toEQ: return c == 0 ? 1 : 0;
    case toNE: return c != 0 ? 1 : 0;
    case toGT: return c > 0 ? 1 : 0;
    case toGE: return c >= 0 ? 1 : 0;
    case toLT: return c < 0 ? 1 : 0;
    case toLE: return c <= 0 ? 1 : 0;
    default: return -1;
    }
}

int32_t THLVRowContainedValue::Compare(THLVValue& AValueToCompare, int32_t APartialLength, bool ACaseInsensitive,
                                       int32_t ACollation)
{
    // Compared with another row, the elements are taken pair by pair; compared with a single
    // value, only the first element takes part. Pairs with a missing element are skipped, so NULL
    // handling has to be done by the caller beforehand. The collation passed in is used for the
    // first element and each later element uses its own.
    auto* other = dynamic_cast<THLVRowContainedValue*>(&AValueToCompare);
    const int32_t count = other != nullptr ? std::min(FToken->NumArguments(), other->FToken->NumArguments())
                                           : std::min(FToken->NumArguments(), 1);
    for (int32_t i = 0; i < count; ++i) {
        THLVExprToken* element = FToken->Argument(i);
        THLVExprToken* otherElement = other != nullptr ? other->FToken->Argument(i) : nullptr;
        if (element == nullptr || element->Value == nullptr)
            continue;
        THLVValue& right = otherElement != nullptr && otherElement->Value != nullptr ? *otherElement->Value
                                                                                     : AValueToCompare;
        if (other != nullptr && (otherElement == nullptr || otherElement->Value == nullptr))
            continue;
        const int32_t result = element->Value->Compare(right, i + 1 == count ? APartialLength : 0,
                                                       ACaseInsensitive, i == 0 ? ACollation : element->Collation);
        if (result != 0)
            return result;
    }
    return 0;
}

// ---- Life cycle ---------------------------------------------------------------------------------------------------

THLVExprEvaluator::THLVExprEvaluator(int32_t ACharacterSetToUse) : FCharacterSet(ACharacterSetToUse)
{
    FillOperatorsTable();
    FillExtOperatorsTable();
    FillFunctionsTable();
}

THLVExprEvaluator::~THLVExprEvaluator() = default;

void THLVExprEvaluator::FillOperatorsTable()
{
    // The table is indexed by the operator's distance from toADD. The operators must therefore
    // stay consecutive from toADD to toSUBINTERVAL, the same bounds EvaluateToken checks before it
    // reads the table. An operator added outside them would write past the expected slots here.
    auto set = [&](THLVTokenOperator AOperator, THandler AHandler) {
        FOperatorsTable[static_cast<size_t>(AOperator - toADD)] = AHandler;
    };
    set(toADD, &THLVExprEvaluator::EvaluateAdd);
    set(toAND, &THLVExprEvaluator::EvaluateAnd);
    set(toDIV, &THLVExprEvaluator::EvaluateDiv);
    for (THLVTokenOperator op : {toEQ, toGE, toGT, toLE, toLT, toNE})
        set(op, &THLVExprEvaluator::EvaluateComparison);
    set(toMOD, &THLVExprEvaluator::EvaluateMod);
    set(toMUL, &THLVExprEvaluator::EvaluateMul);
    set(toNEGATE, &THLVExprEvaluator::EvaluateNegate);
    set(toNOT, &THLVExprEvaluator::EvaluateNot);
    set(toOR, &THLVExprEvaluator::EvaluateOr);
    set(toSUB, &THLVExprEvaluator::EvaluateSub);
    set(toSUBINTERVAL, &THLVExprEvaluator::EvaluateSubInterval);
}

void THLVExprEvaluator::FillExtOperatorsTable()
{
    // Indexed from toBETWEEN, with toNOTLIKE as the upper bound in EvaluateToken. A predicate and
    // its negated form mostly share one handler, which looks at TokenOperator again to decide
    // whether to invert; IN and NOT IN have separate handlers because they read their lists
    // differently.
    auto set = [&](THLVTokenOperator AOperator, THandler AHandler) {
        FExtOperatorsTable[static_cast<size_t>(AOperator - toBETWEEN)] = AHandler;
    };
    set(toBETWEEN, &THLVExprEvaluator::EvaluateBetween);
    set(toNOTBETWEEN, &THLVExprEvaluator::EvaluateBetween);
    for (THLVTokenOperator op : {toCONTAINS, toCONTAINSANY, toNOTCONTAINS, toNOTCONTAINSANY})
        set(op, &THLVExprEvaluator::EvaluateContainsPredicate);
    set(toIN, &THLVExprEvaluator::EvaluateIn);
    set(toNOTIN, &THLVExprEvaluator::EvaluateNotIn);
    set(toISNULL, &THLVExprEvaluator::EvaluateIsNull);
    set(toISNOTNULL, &THLVExprEvaluator::EvaluateIsNull);
    set(toLIKE, &THLVExprEvaluator::EvaluateLike);
    set(toNOTLIKE, &THLVExprEvaluator::EvaluateLike);
}

void THLVExprEvaluator::FillFunctionsTable()
{
    // Indexed from toABORTED, with toUPPER as the upper bound in EvaluateToken. Functions that
    // share a handler are told apart inside it by their TokenOperator, so an operator moved to
    // another handler must be known there.
    auto set = [&](THLVTokenOperator AOperator, THandler AHandler) {
        FFunctionsTable[static_cast<size_t>(AOperator - toABORTED)] = AHandler;
    };
    using E = THLVExprEvaluator;
    set(toABORTED, &E::FuncAborted);
    set(toABS, &E::FuncAbs);
    for (THLVTokenOperator op : {toACOS, toASIN, toATAN, toCOS, toCOT, toDEGREES, toEXP, toLOG, toLOG10, toRADIANS,
                                 toSIN, toSQRT, toTAN})
        set(op, &E::FuncFloat);
    set(toATAN2, &E::FuncAtan2);
    set(toAVG, &E::FuncAvg);
    for (THLVTokenOperator op : {toBOF, toCOLCOUNT, toCOLNAME, toEOF, toROWCOUNT, toSENSITIVE})
        set(op, &E::HookCursor);
    set(toCARDINALITY, &E::HookCardinality);
    set(toCAST, &E::FuncCast);
    set(toCEILING, &E::FuncCeilingFloor);
    set(toFLOOR, &E::FuncCeilingFloor);
    set(toCOALESCE, &E::FuncCoalesce);
    set(toCONCAT, &E::FuncConcat);
    set(toCOUNT, &E::HookCount);
    set(toCURCOMPUTER, &E::HookComputer);
    set(toCURDATABASE, &E::HookDatabase);
    for (THLVTokenOperator op : {toCURDATE, toCURGUID, toCURTIME, toCURTIMESTAMP})
        set(op, &E::FuncCurrent);
    set(toCURSESSIONID, &E::HookSessionID);
    set(toCURUSER, &E::HookUser);
    set(toCURVERSION, &E::HookVersion);
    set(toERRORCODE, &E::HookError);
    set(toERRORMSG, &E::HookError);
    set(toEXISTS, &E::FuncExists);
    // This loop goes over the numeric values between the two ends, so every enumerator from
    // toEXTRACTDAY to toEXTRACTYEAR has to be an EXTRACT field handled by FuncExtract.
    for (int32_t op = toEXTRACTDAY; op <= toEXTRACTYEAR; ++op)
        set(static_cast<THLVTokenOperator>(op), &E::FuncExtract);
    set(toICASE, &E::FuncCase);
    set(toIFNULL, &E::FuncIfNull);
    set(toIIF, &E::FuncIif);
    set(toINTRANS, &E::HookInTransaction);
    set(toLASTIDENTITY, &E::HookLastIdentity);
    set(toLEFT, &E::FuncLeftRight);
    set(toRIGHT, &E::FuncLeftRight);
    set(toLENGTH, &E::FuncLength);
    set(toLIST, &E::HookList);
    set(toLOADINGUPDATES, &E::HookLoadingUpdates);
    set(toLOWER, &E::FuncCaseMapping);
    set(toUPPER, &E::FuncCaseMapping);
    set(toMAX, &E::HookMax);
    set(toMIN, &E::HookMin);
    set(toNULLIF, &E::FuncNullIf);
    set(toOCCURS, &E::FuncOccursPos);
    set(toPOS, &E::FuncOccursPos);
    set(toOPERATION, &E::HookOperation);
    set(toPI, &E::FuncPi);
    set(toPOWER, &E::FuncPower);
    set(toQUOTEDSTR, &E::FuncQuotedStr);
    set(toRAND, &E::FuncRand);
    set(toREPEATSTR, &E::FuncRepeat);
    set(toREPLACE, &E::FuncReplace);
    set(toROUND, &E::FuncRoundTruncate);
    set(toTRUNCATE, &E::FuncRoundTruncate);
    set(toROWSAFFECTED, &E::HookStatement);
    set(toRUNSUM, &E::FuncRunSum);
    set(toSIGN, &E::FuncSign);
    set(toSTDDEV, &E::FuncStdDev);
    set(toSTMTRESULT, &E::HookStmtResult);
    set(toSUBSTRING, &E::FuncSubstring);
    set(toSUM, &E::HookSum);
    set(toSUMSQUARE, &E::HookSumSquare);
    for (THLVTokenOperator op : {toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING})
        set(op, &E::FuncTrim);
    set(toUDF, &E::HookUDF);
}

void THLVExprEvaluator::Initialize(THLVExprToken* AToken)
{
    if (AToken != nullptr)
        InitializeTokens(AToken);
}

void THLVExprEvaluator::Evaluate(THLVExprToken* AToken)
{
    if (AToken != nullptr)
        EvaluateToken(AToken);
}

void THLVExprEvaluator::Reset(THLVExprToken* AToken)
{
    if (AToken != nullptr)
        ResetTokens(AToken);
}

void THLVExprEvaluator::ResetBetweenRows(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    // The flag tells ResetTokens to spare IN lists of unchanged constants. The local guard object
    // clears it on every way out, including an exception from the walk; a flag left set would make
    // a later full Reset keep lists that it has to drop.
    FKeepingInLists = true;
    struct TKeep {
        bool& Flag;
        ~TKeep() { Flag = false; }
    } keep{FKeepingInLists};
    ResetTokens(AToken);
}

void THLVExprEvaluator::InitializeTokens(THLVExprToken* AToken)
{
    THLVNestingGuard guard(AToken);
    // Operands and arguments are visited before the token itself, so InitializeToken can depend on
    // its children being ready.
    if (AToken->LeftToken() != nullptr)
        InitializeTokens(AToken->LeftToken());
    if (AToken->RightToken() != nullptr)
        InitializeTokens(AToken->RightToken());
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (THLVExprToken* argument = AToken->Argument(i))
            InitializeTokens(argument);
    InitializeToken(AToken);
}

void THLVExprEvaluator::ResetTokens(THLVExprToken* AToken)
{
    THLVNestingGuard guard(AToken);
    if (AToken->LeftToken() != nullptr)
        ResetTokens(AToken->LeftToken());
    if (AToken->RightToken() != nullptr)
        ResetTokens(AToken->RightToken());
    // Between rows an IN list of constants keeps its sorted values and the constants' own values they point to
    // (only the tested expression is reset): the next evaluation uses them while the constants hold (ConstantsHold).
    if (FKeepingInLists && AToken->TokenType == ttEXTBINARY && AToken->TokenOperator == toIN &&
        AToken->Value != nullptr &&
        typeid(*AToken->Value) == typeid(THLVInContainedValue) &&
        static_cast<THLVInContainedValue*>(AToken->Value.get())->ConstantsHold()) {
        if (AToken->NumArguments() > 0 && AToken->Argument(0) != nullptr)
            ResetTokens(AToken->Argument(0));
        // Returning here leaves both the IN token's value and the items' values in place.
        // Resetting the items alone would destroy the values the sorted list points to.
        return;
    }
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (THLVExprToken* argument = AToken->Argument(i))
            ResetTokens(argument);
    ResetToken(AToken);
}

// Dropping the value is what makes the next evaluation start afresh: SetupTokenValue does nothing
// while a value exists, so a token that is not reset keeps its old value object.
void THLVExprEvaluator::ResetToken(THLVExprToken* AToken) { AToken->Value.reset(); }

// Picks the value class by the role of the token. A CAST to a type with a declared length gets its
// own class, an IN over constants and parameters gets one that can hold a sorted list, and a row
// value gets one that reaches its elements through the token. EvaluateIn and RowOperand later
// recognise these classes by dynamic_cast, so the choice here decides which path they take.
void THLVExprEvaluator::CreateTokenValue(THLVExprToken* AToken, std::unique_ptr<THLVValue>& AValue)
{
    std::unique_ptr<THLVContainedValue> value;
    if (AToken->TokenType == ttFUNCREF && AToken->TokenOperator == toCAST && AToken->Length() > 0)
        value = std::make_unique<THLVCastContainedValue>(FCharacterSet);
    else if (AToken->TokenType == ttEXTBINARY && AToken->TokenOperator == toIN) {
        bool constantList = true;
        // Items start at 1 because argument 0 is the tested expression. One item that is neither a
        // constant nor a parameter, such as a column or a subquery, makes the token use an
        // ordinary value, and EvaluateIn then compares the items one at a time. NOT IN does not
        // get a list value at all.
        for (int32_t i = 1; i < AToken->NumArguments() && constantList; ++i) {
            const THLVExprToken* item = AToken->Argument(i);
            constantList = item != nullptr && (item->TokenType == ttCONST || item->TokenType == ttDYNPARAMREF);
        }
        if (constantList)
            value = std::make_unique<THLVInContainedValue>(FCharacterSet, AToken);
        else
            value = std::make_unique<THLVContainedValue>(FCharacterSet);
    } else if (AToken->TokenType == ttROWVALUE)
        value = std::make_unique<THLVRowContainedValue>(FCharacterSet, AToken);
    else
        value = std::make_unique<THLVContainedValue>(FCharacterSet);
    value->SetRaiseTruncationErrors(false);
    AValue = std::move(value);
}

void THLVExprEvaluator::SetupTokenValue(THLVExprToken* AToken)
{
    // An existing value is kept with its contents. Constants are therefore converted from their
    // text once and not on each evaluation, until the token is reset.
    if (AToken->Value != nullptr)
        return;
    std::unique_ptr<THLVValue> value;
    CreateTokenValue(AToken, value);
    // Type and subtype come first, and the constant's text is stored only at the end, so it is
    // written into a value that already has its type, scale and collation.
    value->SetDataType(AToken->DataType());
    value->SetSubType(AToken->SubType());
    // A contained value sizes its store to the declared length of a text or byte type. Only values that hold to
    // that length need it (fixed-length types and CAST): a variable-length result starts empty, so a computed
    // length such as that of SUBSTRING(x FROM 1 FOR 2147483647) allocates nothing.
    const bool text = AToken->DataType() == HLV_TYPE_CHAR || AToken->DataType() == HLV_TYPE_BYTE ||
                      AToken->DataType() == HLV_TYPE_BLOB;
    const bool holdsLength = dynamic_cast<THLVCastContainedValue*>(value.get()) != nullptr ||
                             AToken->SubType() == HLV_SUBTYPE_FIXED || AToken->SubType() == HLV_SUBTYPE_GUID;
    if (!text || holdsLength) {
        // The limit is checked before SetLength because that call sizes the store: a CAST or
        // fixed-length type with a huge declared length fails here instead of allocating the
        // memory.
        if (text && AToken->Length() > HLV_MAX_EVAL_TEXT_LENGTH)
            value->RaiseTruncationError(IntegerToStr(AToken->Length()), false);
        value->SetLength(AToken->Length());
    }
    value->SetScale(AToken->Scale());
    value->SetCollation(AToken->Collation);
    // A value that is not a constant starts as NULL. A handler that returns without storing
    // anything, for example for a pair of types it does not support, therefore leaves NULL on a
    // freshly set-up token.
    if (AToken->TokenType != ttCONST || AToken->NullConstant())
        value->SetNull(true);
    else
        value->SetAsString(AToken->TokenConstant);
    AToken->Value = std::move(value);
}

// Makes sure the token has a value, then runs the handler for its operator, which evaluates the
// operands it needs by calling back here. The value is filled in place and read by the caller
// through AToken->Value. AToken must not be null; Evaluate and EvaluateArgument test for that
// before calling.
void THLVExprEvaluator::EvaluateToken(THLVExprToken* AToken)
{
    THLVNestingGuard guard(AToken);
    SetupTokenValue(AToken);
    THandler handler = nullptr;
    switch (AToken->TokenType) {
    // The range test before each lookup keeps the index inside the table for an operator that
    // belongs to another token type. Token types without a case, constants among them, need no
    // handler, because SetupTokenValue has already given them their value.
    case ttBINARY:
    case ttUNARY:
        if (AToken->TokenOperator >= toADD && AToken->TokenOperator <= toSUBINTERVAL)
            handler = FOperatorsTable[static_cast<size_t>(AToken->TokenOperator - toADD)];
        break;
    case ttEXTBINARY:
        if (AToken->TokenOperator >= toBETWEEN && AToken->TokenOperator <= toNOTLIKE)
            handler = FExtOperatorsTable[static_cast<size_t>(AToken->TokenOperator - toBETWEEN)];
        break;
    case ttFUNCREF:
        if (AToken->TokenOperator >= toABORTED && AToken->TokenOperator <= toUPPER)
            handler = FFunctionsTable[static_cast<size_t>(AToken->TokenOperator - toABORTED)];
        break;
    case ttQUERY: EvaluateQuery(AToken); return;
    case ttROWVALUE: EvaluateRowValue(AToken); return;
    case ttTABLEREF: EvaluateTableReference(AToken); return;
    default: return;
    }
    if (handler != nullptr)
        (this->*handler)(AToken);
}

// Returns nullptr only when the argument does not exist; an argument that evaluates to NULL gives
// a value whose Null is true. Callers must test for both. The pointer belongs to the argument
// token and is valid until that token is reset.
THLVValue* THLVExprEvaluator::EvaluateArgument(THLVExprToken* AToken, int32_t AIndex)
{
    THLVExprToken* argument = AToken->Argument(AIndex);
    if (argument == nullptr)
        return nullptr;
    EvaluateToken(argument);
    return argument->Value.get();
}

void THLVExprEvaluator::RangeError(THLVExprToken* AToken, const String& AText)
{
    AToken->Value->RaiseRangeError(AText, false);
    std::abort(); // the value's error routine never returns
}

void THLVExprEvaluator::StoreFloat(THLVExprToken* AToken, double AValue)
{
    // Infinity and NaN are never stored as a result. They are turned into a range error that names
    // them, so an overflow such as 1e308 * 10 shows up where it happens instead of spreading
    // through the rest of the expression.
    if (!std::isfinite(AValue))
        RangeError(AToken, std::isnan(AValue) ? u"NaN" : AValue > 0 ? u"INF" : u"-INF");
    AToken->Value->SetAsDouble(AValue);
}

// ---- Hooks with a base behaviour ---------------------------------------------------------------------------------

void THLVExprEvaluator::EvaluateRowValue(THLVExprToken* AToken)
{
    // All elements are evaluated, also after a non-NULL one has been found, because comparisons
    // read the elements' own values afterwards. The row itself is NULL only if every element is:
    // (NULL, NULL) is, (1, NULL) is not. SetNullFlag records just that state on the row.
    bool allNull = true;
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (THLVValue* element = EvaluateArgument(AToken, i))
            allNull = allNull && element->Null();
    AToken->Value->SetNullFlag(allNull);
}

// These four do nothing in this class. A token that reaches them keeps the value it had, which is
// NULL when freshly set up, and the callers that invert the result check for NULL first and so
// leave it alone.
void THLVExprEvaluator::EvaluateInQuery(THLVExprToken*, int32_t, THLVExprToken*, THLVExprToken*) {}
void THLVExprEvaluator::EvaluateExists(THLVExprToken*, THLVExprToken*) {}
void THLVExprEvaluator::EvaluateContains(THLVExprToken*, THLVExprToken*, THLVExprToken*) {}
void THLVExprEvaluator::EvaluateContainsAny(THLVExprToken*, THLVExprToken*, THLVExprToken*) {}
void THLVExprEvaluator::EvaluateAborted(THLVExprToken* AToken) { SetBooleanResult(AToken, false); }
void THLVExprEvaluator::EvaluateStmtResult(THLVExprToken* AToken) { EvaluateStatementFunction(AToken); }

// ---- Logical operators --------------------------------------------------------------------------------------------

void THLVExprEvaluator::EvaluateAnd(THLVExprToken* AToken)
{
    THLVExprToken* left = AToken->LeftToken();
    THLVExprToken* right = AToken->RightToken();
    EvaluateToken(left);
    if (left->Value->Null()) {
        EvaluateToken(right);
        if (!right->Value->Null() && !right->Value->AsBoolean())
            SetBooleanResult(AToken, false);
        else
            SetNullResult(AToken);
    } else if (left->Value->AsBoolean()) {
        EvaluateToken(right);
        if (right->Value->Null())
            SetNullResult(AToken);
        else
            SetBooleanResult(AToken, right->Value->AsBoolean());
    } else
        SetBooleanResult(AToken, false);
}

// The mirror image of EvaluateAnd: TRUE decides even against NULL, so NULL OR TRUE is TRUE and
// NULL OR FALSE is NULL. With TRUE on the left, the right side is not evaluated.
void THLVExprEvaluator::EvaluateOr(THLVExprToken* AToken)
{
    THLVExprToken* left = AToken->LeftToken();
    THLVExprToken* right = AToken->RightToken();
    EvaluateToken(left);
    if (left->Value->Null()) {
        EvaluateToken(right);
        if (!right->Value->Null() && right->Value->AsBoolean())
            SetBooleanResult(AToken, true);
        else
            SetNullResult(AToken);
    } else if (left->Value->AsBoolean())
        SetBooleanResult(AToken, true);
    else {
        EvaluateToken(right);
        if (right->Value->Null())
            SetNullResult(AToken);
        else
            SetBooleanResult(AToken, right->Value->AsBoolean());
    }
}

void THLVExprEvaluator::EvaluateNot(THLVExprToken* AToken)
{
    // The operand of a unary operator may hang on either side of the token, so the left is tried
    // first and then the right. One of them must exist.
    THLVExprToken* operand = AToken->LeftToken() != nullptr ? AToken->LeftToken() : AToken->RightToken();
    EvaluateToken(operand);
    if (operand->Value->Null())
        SetNullResult(AToken);
    else
        SetBooleanResult(AToken, !operand->Value->AsBoolean());
}

// ---- Comparisons --------------------------------------------------------------------------------------------------

namespace {

// The elements of a row operand (a row value, or a subquery giving more than one column); nullptr for a single value.
THLVRowElements* RowOperand(THLVExprToken* AToken)
{
    if (AToken == nullptr || (AToken->TokenType != ttROWVALUE && AToken->TokenType != ttQUERY))
        return nullptr;
    auto* row = dynamic_cast<THLVRowElements*>(AToken->Value.get());
    // A subquery with one column is treated as a single value, whereas a row value counts as a row
    // even with one element. The value must already be evaluated, since the dynamic_cast looks at
    // the object that is there now.
    return row != nullptr && (AToken->TokenType == ttROWVALUE || row->RowElementCount() > 1) ? row : nullptr;
}

} // namespace

void THLVExprEvaluator::EvaluateComparison(THLVExprToken* AToken)
{
    THLVExprToken* left = AToken->LeftToken();
    THLVExprToken* right = AToken->RightToken();
    EvaluateToken(left);
    EvaluateToken(right);
    // Element-wise comparison is used only when both sides are rows, because there a NULL element
    // need not make the result NULL. If just one side is a row, the code goes on to the ordinary
    // path, where one NULL in the row is enough for a NULL result.
    if (THLVRowElements* leftRow = RowOperand(left)) {
        if (THLVRowElements* rightRow = RowOperand(right)) {
            const int32_t result = CompareRows(*leftRow, *rightRow, AToken->TokenOperator, AToken->PartialLength);
            if (result < 0)
                SetNullResult(AToken);
            else
                SetBooleanResult(AToken, result == 1);
            return;
        }
    }
    if (left->Value->AnyNull() || right->Value->AnyNull()) {
        SetNullResult(AToken);
        return;
    }
    // The left operand's collation governs the comparison. The greater-than and less-than cases
    // below test for exactly 1 and -1, so Compare has to return one of -1, 0 and 1 and not just a
    // number with the right sign.
    const int32_t c = left->Value->Compare(*right->Value, AToken->PartialLength, false, left->Collation);
    bool result = false;
    switch (AToken->TokenOperator) {
    case toEQ: result = c == 0; break;
    case toNE: result = c != 0; break;
    case toGT: result = c == 1; break;
    case toGE: result = c >= 0; break;
    case toLT: result = c == -1; break;
    case toLE: result = c <= 0; break;
    default: return;
    }
    SetBooleanResult(AToken, result);
}

// ---- Arithmetic ---------------------------------------------------------------------------------------------------

namespace {

// The integers, floats and decimals of one binary operator, with overflow detection: every integer or decimal
// result that leaves its width raises the range error instead of wrapping.
class TNumericOp {
public:
    TNumericOp(THLVTokenOperator AOperator, THLVValue& ALeft, THLVValue& ARight, THLVExprToken* AResult)
        : FOperator(AOperator), FLeft(ALeft), FRight(ARight), FResult(AResult)
    {
    }

    // False when the operand types are not a numeric pair.
    bool Run()
    {
        // The pair of kinds picks the arithmetic. Integers stay integers, and an integer with a
        // Decimal is computed exactly as a Decimal. A FLOAT on either side makes the result a
        // float. A single non-numeric operand gives false with the result untouched, so callers
        // can go on to their date and interval cases.
        const TNumKind l = NumKind(FLeft.DataType()), r = NumKind(FRight.DataType());
        if (l == TNumKind::None || r == TNumKind::None)
            return false;
        if ((l == TNumKind::Int32 || l == TNumKind::Int64) && (r == TNumKind::Int32 || r == TNumKind::Int64))
            Integers(l == TNumKind::Int64 || r == TNumKind::Int64);
        else if (l == TNumKind::Decimal && r == TNumKind::Decimal)
            Decimals();
        else if (l == TNumKind::Decimal && r != TNumKind::Float)
            DecimalInt(FLeft.AsCurrency().Scaled, FRight.AsLargeInt(), false);
        else if (r == TNumKind::Decimal && l != TNumKind::Float)
            DecimalInt(FRight.AsCurrency().Scaled, FLeft.AsLargeInt(), true);
        else if (l == TNumKind::Decimal || r == TNumKind::Decimal)
            FloatDecimal(l == TNumKind::Decimal);
        else
            Floats(FLeft.AsDouble(), FRight.AsDouble());
        return true;
    }

private:
    THLVTokenOperator FOperator;
    THLVValue& FLeft;
    THLVValue& FRight;
    THLVExprToken* FResult;

    THLVValue& Result() { return *FResult->Value; }

    void StoreInt(__int128 AValue, bool AWide)
    {
        // The result is 64 bits wide if either operand is a BIGINT, otherwise 32. 2147483647 + 1
        // therefore raises the range error for two INTEGER operands but gives 2147483648 once one
        // side is a BIGINT. The narrowing casts below are valid only because the error routine
        // does not return.
        const __int128 low = AWide ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int32_t>::min();
        const __int128 high = AWide ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max();
        if (AValue < low || AValue > high)
            Result().RaiseRangeError(Int128ToText(AValue), false);
        if (AWide)
            Result().SetAsLargeInt(static_cast<int64_t>(AValue));
        else
            Result().SetAsInteger(static_cast<int32_t>(AValue));
    }

    // The raw value of a Decimal (value x 10,000).
    void StoreDecimal(__int128 ARaw)
    {
        // The limit applies to the scaled number, so the largest Decimal is about 922 trillion.
        // The error text shows only the whole part, with the four decimals cut off.
        if (ARaw < std::numeric_limits<int64_t>::min() || ARaw > std::numeric_limits<int64_t>::max()) {
            const __int128 whole = ARaw / DecimalFactor;
            Result().RaiseRangeError(Int128ToText(whole), false);
        }
        Result().SetAsCurrency(Currency(static_cast<int64_t>(ARaw)));
    }

    void StoreFloatResult(double AValue)
    {
        if (!std::isfinite(AValue))
            Result().RaiseRangeError(std::isnan(AValue) ? u"NaN" : AValue > 0 ? u"INF" : u"-INF", false);
        Result().SetAsDouble(AValue);
    }

    void Integers(bool AWide)
    {
        // Both operands are widened to 128 bits first, so even the product of two 64-bit extremes
        // fits and the range is checked on the true result. This also makes the smallest BIGINT %
        // -1 a plain 0 instead of an overflow.
        const __int128 a = FLeft.AsLargeInt(), b = FRight.AsLargeInt();
        switch (FOperator) {
        case toADD: StoreInt(a + b, AWide); break;
        case toSUB: StoreInt(a - b, AWide); break;
        case toMUL: StoreInt(a * b, AWide); break;
        // Dividing two integers gives a float and not a truncated integer: 7 / 2 is 3.5. A zero
        // divisor gives NULL without an error, here as in the other pairs and in MOD.
        case toDIV:
            if (b == 0)
                Result().SetNull(true);
            else
                StoreFloatResult(static_cast<double>(a) / static_cast<double>(b));
            break;
        case toMOD:
            if (b == 0)
                Result().SetNull(true);
            else
                StoreInt(a % b, AWide);
            break;
        default: break;
        }
    }

    void Decimals()
    {
        const __int128 a = FLeft.AsCurrency().Scaled, b = FRight.AsCurrency().Scaled;
        switch (FOperator) {
        case toADD: StoreDecimal(a + b); break;
        case toSUB: StoreDecimal(a - b); break;
        // A product of two scaled numbers carries the factor twice, so one is divided out: 1.5 *
        // 2.25 is 15000 * 22500 = 337500000, divided by 10000 gives 33750, that is 3.375. Division
        // loses the factor instead, so it is multiplied in first: 1 / 3 is 10000 * 10000 / 30000,
        // rounded to 3333, or 0.3333.
        case toMUL: StoreDecimal(RoundedDivide(a * b, DecimalFactor)); break;
        case toDIV:
            if (b == 0)
                Result().SetNull(true);
            else
                StoreDecimal(RoundedDivide(a * DecimalFactor, b));
            break;
        default: break;
        }
    }

    // ARaw a Decimal's raw value, AInt an integer; AIntFirst when the integer is the left operand.
    void DecimalInt(__int128 ARaw, __int128 AInt, bool AIntFirst)
    {
        // The integer has no factor of its own. Adding needs it scaled up first, but multiplying
        // does not: 3 * 1.5 is 3 * 15000 = 45000, which is 4.5 already. The operands always arrive
        // as Decimal, then integer, so AIntFirst has to restore the written order for subtraction
        // and division.
        switch (FOperator) {
        case toADD: StoreDecimal(AInt * DecimalFactor + ARaw); break;
        case toSUB: StoreDecimal(AIntFirst ? AInt * DecimalFactor - ARaw : ARaw - AInt * DecimalFactor); break;
        case toMUL: StoreDecimal(AInt * ARaw); break;
        case toDIV:
            if (AIntFirst) {
                // An integer divided by a Decimal needs the factor twice, once to scale the
                // integer and once because the division cancels it. 1 / 0.3 is 1 * 10000 * 10000 /
                // 3000, rounded to 33333, or 3.3333.
                if (ARaw == 0)
                    Result().SetNull(true);
                else
                    StoreDecimal(RoundedDivide(AInt * DecimalFactor * DecimalFactor, ARaw));
            } else if (AInt == 0)
                Result().SetNull(true);
            else
                StoreDecimal(RoundedDivide(ARaw, AInt));
            break;
        default: break;
        }
    }

    void FloatDecimal(bool ADecimalFirst)
    {
        // The Decimal is used in its scaled form and the factor is taken out at the end. For 1.5 +
        // 0.25 that is (15000 + 2500) / 10000 = 1.75. In a division the factor's place depends on
        // the side: 1.5 / 0.5 is 15000 / 0.5 / 10000 = 3, and 3 / 1.5 is 3 / 15000 * 10000 = 2.
        const double raw = static_cast<double>((ADecimalFirst ? FLeft : FRight).AsCurrency().Scaled);
        const double f = (ADecimalFirst ? FRight : FLeft).AsDouble();
        const double factor = DecimalFactor;
        switch (FOperator) {
        case toADD: StoreFloatResult((raw + f * factor) / factor); break;
        case toSUB: StoreFloatResult(ADecimalFirst ? (raw - f * factor) / factor : (f * factor - raw) / factor); break;
        case toMUL: StoreFloatResult(f * raw / factor); break;
        case toDIV: {
            const double divisor = ADecimalFirst ? f : raw;
            if (!(divisor != 0))
                Result().SetNull(true);
            else
                StoreFloatResult(ADecimalFirst ? raw / f / factor : f / raw * factor);
            break;
        }
        default: break;
        }
    }

    void Floats(double a, double b)
    {
        switch (FOperator) {
        case toADD: StoreFloatResult(a + b); break;
        case toSUB: StoreFloatResult(a - b); break;
        case toMUL: StoreFloatResult(a * b); break;
        case toDIV:
            if (!(b != 0))
                Result().SetNull(true);
            else
                StoreFloatResult(a / b);
            break;
        default: break;
        }
    }
};

// With AAnyNull a row operand counts as NULL as soon as one element is, otherwise only when the
// row itself is NULL. Both operands must have been evaluated, because their values are used
// without a test.
bool OperandsNull(THLVExprToken* AToken, bool AAnyNull)
{
    THLVValue& left = *AToken->LeftToken()->Value;
    THLVValue& right = *AToken->RightToken()->Value;
    return AAnyNull ? left.AnyNull() || right.AnyNull() : left.Null() || right.Null();
}

int64_t Checked64(THLVExprToken* AToken, __int128 AValue)
{
    if (AValue < std::numeric_limits<int64_t>::min() || AValue > std::numeric_limits<int64_t>::max())
        AToken->Value->RaiseRangeError(Int128ToText(AValue), false);
    return static_cast<int64_t>(AValue);
}

int32_t Checked32(THLVExprToken* AToken, __int128 AValue)
{
    if (AValue < std::numeric_limits<int32_t>::min() || AValue > std::numeric_limits<int32_t>::max())
        AToken->Value->RaiseRangeError(Int128ToText(AValue), false);
    return static_cast<int32_t>(AValue);
}

} // namespace

// Evaluates both sides, the right one also when the left is NULL, and stores NULL in the result if
// the operands call for it. False means the result is finished and the caller must return without
// touching it.
bool THLVExprEvaluator::EvaluateOperands(THLVExprToken* AToken, bool AAnyNull)
{
    EvaluateToken(AToken->LeftToken());
    EvaluateToken(AToken->RightToken());
    if (!OperandsNull(AToken, AAnyNull))
        return true;
    SetNullResult(AToken);
    return false;
}

void THLVExprEvaluator::EvaluateAdd(THLVExprToken* AToken)
{
    if (!EvaluateOperands(AToken, false))
        return;
    THLVValue* left = AToken->LeftToken()->Value.get();
    THLVValue* right = AToken->RightToken()->Value.get();
    THLVValue& result = V(AToken);
    // The left operand's type alone decides that + means concatenation; the right one is then read
    // as text whatever its type is. This has to come before the numeric and date cases, which know
    // nothing of text or bytes.
    if (IsCharType(*left)) {
        const String text = left->AsString() + right->AsString();
        if (static_cast<int64_t>(text.size()) > HLV_MAX_EVAL_TEXT_LENGTH)
            result.RaiseTruncationError(u"+", false);
        result.SetAsString(text);
        return;
    }
    if (IsByteType(*left)) {
        THLVBytes bytes = left->AsBytes();
        const THLVBytes more = right->AsBytes();
        // The combined size is checked before the bytes are appended, so a result over the limit
        // raises the error without first growing the buffer.
        if (static_cast<int64_t>(bytes.size() + more.size()) > HLV_MAX_EVAL_TEXT_LENGTH)
            result.RaiseTruncationError(u"+", false);
        bytes.insert(bytes.end(), more.begin(), more.end());
        result.SetAsBytes(bytes);
        return;
    }
    // An integer on the left of an interval: computed as interval + integer.
    if (IsIntType(left->DataType()) &&
        (right->DataType() == HLV_TYPE_YEAR_MONTH || right->DataType() == HLV_TYPE_DAY_TIME))
        std::swap(left, right);
    if (TNumericOp(toADD, *left, *right, AToken).Run())
        return;
    const int32_t lt = left->DataType(), rt = right->DataType();
    switch (lt) {
    // A date plus a year-month interval stays a date, but plus a day-time interval it becomes a
    // timestamp, because the interval can carry hours and smaller parts. The date counts from the
    // start of its day.
    case HLV_TYPE_DATE:
        if (rt == HLV_TYPE_YEAR_MONTH)
            result.SetAsDate(DateAddYearMonth(left->AsDate(), right->AsYearMonthInterval(), right->SubType()));
        else if (rt == HLV_TYPE_DAY_TIME)
            result.SetAsTimeStamp(
                TimeStampAddDayTime(right->SubType(), DateToTimeStamp(left->AsDate()), right->AsDayTimeInterval()));
        return;
    case HLV_TYPE_TIME:
        if (rt == HLV_TYPE_DAY_TIME)
            result.SetAsTime(TimeAddDayTime(left->AsTime(), right->SubType(), right->AsDayTimeInterval()));
        return;
    case HLV_TYPE_TIMESTAMP:
        if (rt == HLV_TYPE_YEAR_MONTH)
            result.SetAsTimeStamp(
                TimeStampAddYearMonth(right->AsYearMonthInterval(), right->SubType(), left->AsTimeStamp()));
        else if (rt == HLV_TYPE_DAY_TIME)
            result.SetAsTimeStamp(TimeStampAddDayTime(right->SubType(), left->AsTimeStamp(), right->AsDayTimeInterval()));
        return;
    // Interval first: the same sums as in the date and timestamp cases with the operands
    // exchanged, so both orders of writing give the same result. What is left after those cases is
    // interval plus interval or interval plus integer, added in 128 bits and checked against the
    // 32 bits a year-month interval has.
    case HLV_TYPE_YEAR_MONTH:
        if (rt == HLV_TYPE_DATE)
            result.SetAsDate(DateAddYearMonth(right->AsDate(), left->AsYearMonthInterval(), left->SubType()));
        else if (rt == HLV_TYPE_TIMESTAMP)
            result.SetAsTimeStamp(
                TimeStampAddYearMonth(left->AsYearMonthInterval(), left->SubType(), right->AsTimeStamp()));
        else if (rt != HLV_TYPE_TIME)
            result.SetAsYearMonthInterval(Checked32(
                AToken, static_cast<__int128>(left->AsYearMonthInterval()) + right->AsYearMonthInterval()));
        return;
    case HLV_TYPE_DAY_TIME:
        if (rt == HLV_TYPE_DATE)
            result.SetAsTimeStamp(
                TimeStampAddDayTime(left->SubType(), DateToTimeStamp(right->AsDate()), left->AsDayTimeInterval()));
        else if (rt == HLV_TYPE_TIME)
            result.SetAsTime(TimeAddDayTime(right->AsTime(), left->SubType(), left->AsDayTimeInterval()));
        else if (rt == HLV_TYPE_TIMESTAMP)
            result.SetAsTimeStamp(TimeStampAddDayTime(left->SubType(), right->AsTimeStamp(), left->AsDayTimeInterval()));
        else
            result.SetAsDayTimeInterval(Checked64(
                AToken, static_cast<__int128>(left->AsDayTimeInterval()) + right->AsDayTimeInterval()));
        return;
    default: return;
    }
}

void THLVExprEvaluator::EvaluateSub(THLVExprToken* AToken)
{
    if (!EvaluateOperands(AToken, false))
        return;
    THLVValue& left = *AToken->LeftToken()->Value;
    THLVValue& right = *AToken->RightToken()->Value;
    THLVValue& result = V(AToken);
    if (TNumericOp(toSUB, left, right, AToken).Run())
        return;
    // For a difference of two dates, times or timestamps, the kind of interval comes from the
    // result token's subtype, since the operands have none to offer. When an interval is
    // subtracted, its own subtype says which kind it is. Mixing up the two would give the helpers
    // the wrong unit.
    const int32_t lt = left.DataType(), rt = right.DataType();
    switch (lt) {
    case HLV_TYPE_DATE:
        if (rt == HLV_TYPE_DATE)
            result.SetAsDayTimeInterval(DateDiffDayTime(left.AsDate(), right.AsDate(), AToken->SubType()));
        else if (rt == HLV_TYPE_YEAR_MONTH)
            result.SetAsDate(DateSubYearMonth(left.AsDate(), right.AsYearMonthInterval(), right.SubType()));
        else if (rt == HLV_TYPE_DAY_TIME)
            result.SetAsTimeStamp(
                TimeStampSubDayTime(right.SubType(), DateToTimeStamp(left.AsDate()), right.AsDayTimeInterval()));
        return;
    case HLV_TYPE_TIME:
        if (rt == HLV_TYPE_TIME)
            result.SetAsDayTimeInterval(TimeDiffDayTime(left.AsTime(), right.AsTime(), AToken->SubType()));
        else if (rt == HLV_TYPE_DAY_TIME)
            result.SetAsTime(TimeSubDayTime(left.AsTime(), right.SubType(), right.AsDayTimeInterval()));
        return;
    case HLV_TYPE_TIMESTAMP:
        if (rt == HLV_TYPE_TIMESTAMP)
            result.SetAsDayTimeInterval(TimeStampDiffDayTime(AToken->SubType(), left.AsTimeStamp(), right.AsTimeStamp()));
        else if (rt == HLV_TYPE_DATE)
            // Typed like Timestamp - Timestamp: the date counts from the start of its day.
            result.SetAsDayTimeInterval(
                TimeStampDiffDayTime(AToken->SubType(), left.AsTimeStamp(), DateToTimeStamp(right.AsDate())));
        else if (rt == HLV_TYPE_YEAR_MONTH)
            result.SetAsTimeStamp(TimeStampSubYearMonth(right.AsYearMonthInterval(), right.SubType(), left.AsTimeStamp()));
        else if (rt == HLV_TYPE_DAY_TIME)
            result.SetAsTimeStamp(TimeStampSubDayTime(right.SubType(), left.AsTimeStamp(), right.AsDayTimeInterval()));
        return;
    case HLV_TYPE_YEAR_MONTH:
        result.SetAsYearMonthInterval(
            Checked32(AToken, static_cast<__int128>(left.AsYearMonthInterval()) - right.AsYearMonthInterval()));
        return;
    case HLV_TYPE_DAY_TIME:
        result.SetAsDayTimeInterval(
            Checked64(AToken, static_cast<__int128>(left.AsDayTimeInterval()) - right.AsDayTimeInterval()));
        return;
    default: return;
    }
}

void THLVExprEvaluator::EvaluateMul(THLVExprToken* AToken)
{
    if (!EvaluateOperands(AToken, false))
        return;
    THLVValue* left = AToken->LeftToken()->Value.get();
    THLVValue* right = AToken->RightToken()->Value.get();
    // Puts the interval on the left, so integer * interval and interval * integer share the code
    // below. Multiplication does not depend on the order, so the exchange does not alter the
    // result.
    if (IsIntType(left->DataType()) &&
        (right->DataType() == HLV_TYPE_YEAR_MONTH || right->DataType() == HLV_TYPE_DAY_TIME))
        std::swap(left, right);
    if (TNumericOp(toMUL, *left, *right, AToken).Run())
        return;
    THLVValue& result = V(AToken);
    if (left->DataType() == HLV_TYPE_YEAR_MONTH && IsIntType(right->DataType())) {
        const int64_t factor = right->AsLargeInt();
        int32_t months = 0;
        // MultiplyYearMonthInterval takes a 32-bit factor, so a BIGINT outside that range is
        // refused before the cast could cut it down: 4294967297 would otherwise turn into 1. The
        // product for the error text is computed in 128 bits, where it cannot overflow.
        if (factor < std::numeric_limits<int32_t>::min() || factor > std::numeric_limits<int32_t>::max() ||
            !MultiplyYearMonthInterval(left->AsYearMonthInterval(), left->SubType(), static_cast<int32_t>(factor),
                                       months))
            RangeError(AToken, Int128ToText(static_cast<__int128>(left->AsYearMonthInterval()) * factor));
        result.SetAsYearMonthInterval(months);
    } else if (left->DataType() == HLV_TYPE_DAY_TIME && IsIntType(right->DataType())) {
        int64_t msecs = 0;
        if (!MultiplyDayTimeInterval(left->SubType(), right->AsLargeInt(), left->AsDayTimeInterval(), msecs))
            RangeError(AToken, Int128ToText(static_cast<__int128>(left->AsDayTimeInterval()) * right->AsLargeInt()));
        result.SetAsDayTimeInterval(msecs);
    }
}

void THLVExprEvaluator::EvaluateDiv(THLVExprToken* AToken)
{
    if (!EvaluateOperands(AToken, false))
        return;
    THLVValue& left = *AToken->LeftToken()->Value;
    THLVValue& right = *AToken->RightToken()->Value;
    if (TNumericOp(toDIV, left, right, AToken).Run())
        return;
    // Only an integer can divide an interval. Other divisors leave the result as it was set up.
    if (!IsIntType(right.DataType()))
        return;
    // An interval divided by zero gives NULL like the numbers do.
    const int64_t divisor = right.AsLargeInt();
    if (divisor == 0) {
        SetNullResult(AToken);
        return;
    }
    THLVValue& result = V(AToken);
    if (left.DataType() == HLV_TYPE_YEAR_MONTH) {
        int32_t months = 0;
        // The divisor is checked before it is cast to 32 bits, as in EvaluateMul. Here a divisor
        // too large for the cast is no error; the result is an interval of zero months.
        if (divisor < std::numeric_limits<int32_t>::min() || divisor > std::numeric_limits<int32_t>::max())
            result.SetAsYearMonthInterval(0);
        else if (!DivideYearMonthInterval(left.AsYearMonthInterval(), left.SubType(), static_cast<int32_t>(divisor),
                                          months))
            RangeError(AToken, left.AsString());
        else
            result.SetAsYearMonthInterval(months);
    } else if (left.DataType() == HLV_TYPE_DAY_TIME) {
        int64_t msecs = 0;
        if (!DivideDayTimeInterval(left.SubType(), divisor, left.AsDayTimeInterval(), msecs))
            RangeError(AToken, left.AsString());
        result.SetAsDayTimeInterval(msecs);
    }
}

void THLVExprEvaluator::EvaluateMod(THLVExprToken* AToken)
{
    if (!EvaluateOperands(AToken, true))
        return;
    THLVValue& left = *AToken->LeftToken()->Value;
    THLVValue& right = *AToken->RightToken()->Value;
    if (IsIntType(left.DataType()) && IsIntType(right.DataType())) {
        TNumericOp(toMOD, left, right, AToken).Run();
        return;
    }
    THLVValue& result = V(AToken);
    if (left.DataType() == HLV_TYPE_YEAR_MONTH) {
        // The divisor is widened to 64 bits, and to 128 bits in the day-time case, so that the
        // smallest interval value % -1 is computed in a type where it cannot overflow. The
        // remainder is smaller in size than the divisor, so the cast back loses nothing.
        const int64_t b = right.AsYearMonthInterval();
        if (b == 0)
            SetNullResult(AToken);
        else
            result.SetAsYearMonthInterval(static_cast<int32_t>(left.AsYearMonthInterval() % b));
    } else if (left.DataType() == HLV_TYPE_DAY_TIME) {
        const __int128 b = right.AsDayTimeInterval();
        if (b == 0)
            SetNullResult(AToken);
        else
            result.SetAsDayTimeInterval(static_cast<int64_t>(left.AsDayTimeInterval() % b));
    }
}

void THLVExprEvaluator::EvaluateNegate(THLVExprToken* AToken)
{
    THLVExprToken* operandToken = AToken->LeftToken() != nullptr ? AToken->LeftToken() : AToken->RightToken();
    EvaluateToken(operandToken);
    THLVValue& operand = *operandToken->Value;
    if (operand.Null()) {
        SetNullResult(AToken);
        return;
    }
    THLVValue& result = V(AToken);
    switch (operand.DataType()) {
    case HLV_TYPE_SMALLINT: {
        // Negating in 32 bits lets the one failing case be seen: -(-32768) is 32768, above the
        // SMALLINT maximum of 32767, and raises the range error. The other integer, Decimal and
        // interval cases use the same idea with 128 bits and Checked32 or Checked64. A float needs
        // no check, because a change of sign cannot overflow it.
        const int32_t value = -static_cast<int32_t>(operand.AsSmallInt());
        if (value > std::numeric_limits<int16_t>::max())
            RangeError(AToken, Int128ToText(value));
        result.SetAsSmallInt(static_cast<int16_t>(value));
        return;
    }
    case HLV_TYPE_INTEGER: result.SetAsInteger(Checked32(AToken, -static_cast<__int128>(operand.AsInteger()))); return;
    case HLV_TYPE_BIGINT: result.SetAsLargeInt(Checked64(AToken, -static_cast<__int128>(operand.AsLargeInt()))); return;
    case HLV_TYPE_FLOAT: result.SetAsDouble(-operand.AsDouble()); return;
    case HLV_TYPE_DECIMAL:
        result.SetAsCurrency(Currency(Checked64(AToken, -static_cast<__int128>(operand.AsCurrency().Scaled))));
        return;
    case HLV_TYPE_YEAR_MONTH:
        result.SetAsYearMonthInterval(Checked32(AToken, -static_cast<__int128>(operand.AsYearMonthInterval())));
        return;
    case HLV_TYPE_DAY_TIME:
        result.SetAsDayTimeInterval(Checked64(AToken, -static_cast<__int128>(operand.AsDayTimeInterval())));
        return;
    default: return;
    }
}

void THLVExprEvaluator::EvaluateSubInterval(THLVExprToken* AToken)
{
    if (!EvaluateOperands(AToken, false))
        return;
    THLVValue& left = *AToken->LeftToken()->Value;
    THLVValue& right = *AToken->RightToken()->Value;
    THLVValue& result = V(AToken);
    // The result token, not the operands, says whether the difference is wanted in months or in
    // days and time, and its subtype gives the exact kind. The lambda makes that choice once for
    // all the cases that come down to two dates.
    const bool yearMonth = AToken->DataType() == HLV_TYPE_YEAR_MONTH;
    const int32_t kind = AToken->SubType();
    const int32_t lt = left.DataType(), rt = right.DataType();
    auto dates = [&](int32_t ALeftDate, int32_t ARightDate) {
        if (yearMonth)
            result.SetAsYearMonthInterval(DateDiffYearMonth(ALeftDate, ARightDate, kind));
        else
            result.SetAsDayTimeInterval(DateDiffDayTime(ALeftDate, ARightDate, kind));
    };
    if (lt == HLV_TYPE_DATE && rt == HLV_TYPE_DATE)
        dates(left.AsDate(), right.AsDate());
    else if (lt == HLV_TYPE_TIME && rt == HLV_TYPE_TIME)
        result.SetAsDayTimeInterval(TimeDiffDayTime(left.AsTime(), right.AsTime(), kind));
    else if (lt == HLV_TYPE_TIMESTAMP && rt == HLV_TYPE_DATE)
        dates(TimeStampToDate(left.AsTimeStamp()), right.AsDate());
    else if (lt == HLV_TYPE_TIMESTAMP && rt == HLV_TYPE_TIMESTAMP) {
        // A year-month difference is taken between the calendar dates, so the time of day of
        // either timestamp plays no part in it. A day-time difference uses the full timestamps.
        if (yearMonth)
            dates(TimeStampToDate(left.AsTimeStamp()), TimeStampToDate(right.AsTimeStamp()));
        else
            result.SetAsDayTimeInterval(TimeStampDiffDayTime(kind, left.AsTimeStamp(), right.AsTimeStamp()));
    }
}

// ---- Predicates ---------------------------------------------------------------------------------------------------

void THLVExprEvaluator::EvaluateBetween(THLVExprToken* AToken)
{
    // The bounds are evaluated only when the tested value has no NULL in it. After that, one NULL
    // bound is enough to make the whole predicate NULL, for NOT BETWEEN too, because both returns
    // come before the inversion.
    THLVValue* tested = EvaluateArgument(AToken, 0);
    if (tested == nullptr || tested->AnyNull()) {
        SetNullResult(AToken);
        return;
    }
    THLVValue* low = EvaluateArgument(AToken, 1);
    THLVValue* high = EvaluateArgument(AToken, 2);
    if (low == nullptr || high == nullptr || low->AnyNull() || high->AnyNull()) {
        SetNullResult(AToken);
        return;
    }
    const int32_t collation = AToken->Argument(0)->Collation;
    // Both bounds are included, and both comparisons use the tested expression's collation. If the
    // lower bound is above the upper one, no value passes: 5 BETWEEN 10 AND 1 is FALSE and NOT
    // BETWEEN is TRUE.
    bool result = tested->Compare(*low, AToken->PartialLength, false, collation) >= 0 &&
                  tested->Compare(*high, AToken->PartialLength, false, collation) <= 0;
    if (AToken->TokenOperator == toNOTBETWEEN)
        result = !result;
    SetBooleanResult(AToken, result);
}

void THLVExprEvaluator::EvaluateIsNull(THLVExprToken* AToken)
{
    THLVValue* tested = EvaluateArgument(AToken, 0);
    EvaluateArgument(AToken, 1);
    if (tested == nullptr)
        return;
    // For rows the two tests are not opposites. IS NULL wants every element to be NULL and IS NOT
    // NULL wants none to be, so (1, NULL) gives FALSE for both. Replacing one by the negation of
    // the other would change that. For a single value they are opposites.
    if (AToken->TokenOperator == toISNULL)
        SetBooleanResult(AToken, tested->Null());
    else
        SetBooleanResult(AToken, !tested->AnyNull());
}

void THLVExprEvaluator::EvaluateLike(THLVExprToken* AToken)
{
    THLVValue* text = EvaluateArgument(AToken, 0);
    if (text == nullptr || text->Null()) {
        SetNullResult(AToken);
        return;
    }
    THLVValue* pattern = EvaluateArgument(AToken, 1);
    char16_t escape = 0;
    // Only the first character of the escape text is used. A missing or NULL escape leaves the 0
    // from above, the same as an empty text, so a NULL escape does not make the predicate NULL.
    if (AToken->NumArguments() >= 3)
        if (THLVValue* escapeValue = EvaluateArgument(AToken, 2); escapeValue != nullptr && !escapeValue->Null()) {
            // An empty escape text means no escape character.
            const String escapeText = escapeValue->AsString();
            if (!escapeText.empty())
                escape = escapeText[0];
        }
    if (pattern == nullptr || pattern->Null()) {
        SetNullResult(AToken);
        return;
    }
    bool result = MatchesLikePattern(AToken->Argument(0)->Collation, text->AsString(), pattern->AsString(), u'%',
                                     u'_', escape);
    if (AToken->TokenOperator == toNOTLIKE)
        result = !result;
    SetBooleanResult(AToken, result);
}

void THLVExprEvaluator::EvaluateContainsPredicate(THLVExprToken* AToken)
{
    THLVValue* column = EvaluateArgument(AToken, 0);
    if (column == nullptr || column->Null()) {
        SetNullResult(AToken);
        return;
    }
    EvaluateArgument(AToken, 1);
    const THLVTokenOperator op = AToken->TokenOperator;
    // The containment hooks write their answer into AToken itself. The negated forms are therefore
    // computed as the positive ones and inverted afterwards, with NULL left as it is.
    if (op == toCONTAINS || op == toNOTCONTAINS)
        EvaluateContains(AToken->Argument(0), AToken->Argument(1), AToken);
    else
        EvaluateContainsAny(AToken->Argument(0), AToken->Argument(1), AToken);
    if ((op == toNOTCONTAINS || op == toNOTCONTAINSANY) && !AToken->Value->Null())
        SetBooleanResult(AToken, !AToken->Value->AsBoolean());
}

// Handles IN when the tested expression is a row and stores the positive answer in AToken. False
// means it is not a row and nothing has been done, so the caller goes on with single values.
// Argument 0 must already be evaluated, since RowOperand looks at its value. EvaluateNotIn uses
// the same method and inverts the result.
bool THLVExprEvaluator::EvaluateRowIn(THLVExprToken* AToken)
{
    THLVRowElements* tested = RowOperand(AToken->Argument(0));
    if (tested == nullptr)
        return false;
    // A row with a NULL element may still differ from every row of the list: not NULL at once.
    THLVExprToken* first = AToken->NumArguments() > 1 ? AToken->Argument(1) : nullptr;
    bool found = false, sawNull = false;
    if (first != nullptr && first->TokenType == ttQUERY) {
        EvaluateToken(first);
        EvaluateInQuery(AToken->Argument(0), AToken->PartialLength, first, AToken);
        return true;
    }
    // The search ends at the first equal row. An item that is not a row counts as unknown. Without
    // a match, one unknown comparison makes the answer NULL: (1, NULL) IN ((2, 3)) is FALSE
    // because the first elements differ, but (1, NULL) IN ((1, 3)) is NULL.
    for (int32_t i = 1; i < AToken->NumArguments() && !found; ++i) {
        EvaluateArgument(AToken, i);
        THLVRowElements* item = RowOperand(AToken->Argument(i));
        const int32_t result = item != nullptr ? CompareRows(*tested, *item, toEQ, AToken->PartialLength) : -1;
        found = result == 1;
        sawNull = sawNull || result < 0;
    }
    if (found || !sawNull)
        SetBooleanResult(AToken, found);
    else
        SetNullResult(AToken);
    return true;
}

// The order of the cases matters. Rows come first because a NULL element alone does not settle
// them, then the NULL test, then subqueries, then the sorted list, and last the comparison one by
// one. The class chosen in CreateTokenValue decides between the last two.
void THLVExprEvaluator::EvaluateIn(THLVExprToken* AToken)
{
    THLVValue* tested = EvaluateArgument(AToken, 0);
    if (tested != nullptr && EvaluateRowIn(AToken))
        return;
    // A NULL tested against a subquery is unknown only when the subquery has rows (EvaluateInQuery).
    const bool queried = AToken->NumArguments() >= 2 && AToken->Argument(1) != nullptr &&
                         AToken->Argument(1)->TokenType == ttQUERY;
    if (tested == nullptr || (tested->AnyNull() && !queried)) {
        SetNullResult(AToken);
        return;
    }
    if (AToken->NumArguments() < 2) {
        SetBooleanResult(AToken, false);
        return;
    }
    THLVExprToken* first = AToken->Argument(1);
    if (first != nullptr && first->TokenType == ttQUERY) {
        EvaluateToken(first);
        EvaluateInQuery(AToken->Argument(0), AToken->PartialLength, first, AToken);
        return;
    }
    if (auto* list = dynamic_cast<THLVInContainedValue*>(AToken->Value.get())) {
        // The list is built on first use and searched again on later ones. NULL items are not
        // added, so a list of nothing but NULLs stays empty and is read anew each time. The order
        // is fixed: clear, add, sort, and only then search.
        if (list->NumValues() == 0 || list->ConstantsChanged()) {
            list->ClearValues();
            // The list takes pointers to the items' values, which stay owned by the argument
            // tokens. This is why ResetTokens must either keep both the list and the items or drop
            // both.
            for (int32_t i = 1; i < AToken->NumArguments(); ++i)
                if (THLVValue* item = EvaluateArgument(AToken, i); item != nullptr && !item->AnyNull())
                    list->AddValue(item);
            list->SortValues();
            list->NoteConstants();
        }
        SetBooleanResult(AToken, list->FindValue(*tested));
        return;
    }
    // The items are evaluated one after the other and the loop ends at the first match, so items
    // after it are not evaluated. FALSE is stored first and stays if no item matches.
    SetBooleanResult(AToken, false);
    const int32_t collation = AToken->Argument(0)->Collation;
    for (int32_t i = 1; i < AToken->NumArguments(); ++i) {
        THLVValue* item = EvaluateArgument(AToken, i);
        if (item != nullptr && !item->AnyNull() && tested->Compare(*item, AToken->PartialLength, false, collation) == 0) {
            SetBooleanResult(AToken, true);
            return;
        }
    }
}

void THLVExprEvaluator::EvaluateNotIn(THLVExprToken* AToken)
{
    THLVValue* tested = EvaluateArgument(AToken, 0);
    if (tested != nullptr && EvaluateRowIn(AToken)) {
        // EvaluateRowIn has stored the answer for IN. TRUE and FALSE are exchanged here, and NULL
        // stays NULL because the negation of unknown is unknown. The subquery branch further down
        // does the same.
        if (!AToken->Value->Null())
            SetBooleanResult(AToken, !AToken->Value->AsBoolean());
        return;
    }
    // A NULL tested against a subquery is unknown only when the subquery has rows (EvaluateInQuery).
    const bool queried = AToken->NumArguments() >= 2 && AToken->Argument(1) != nullptr &&
                         AToken->Argument(1)->TokenType == ttQUERY;
    if (tested == nullptr || (tested->AnyNull() && !queried)) {
        SetNullResult(AToken);
        return;
    }
    if (AToken->NumArguments() < 2) {
        SetBooleanResult(AToken, true);
        return;
    }
    THLVExprToken* first = AToken->Argument(1);
    if (first != nullptr && first->TokenType == ttQUERY) {
        EvaluateToken(first);
        EvaluateInQuery(AToken->Argument(0), AToken->PartialLength, first, AToken);
        if (!AToken->Value->Null())
            SetBooleanResult(AToken, !AToken->Value->AsBoolean());
        return;
    }
    const int32_t collation = AToken->Argument(0)->Collation;
    // Unlike EvaluateIn, this loop evaluates every item even after a match. allNull records
    // whether any item could be compared at all; if none could, the result is FALSE and not TRUE.
    bool allNull = true, found = false;
    for (int32_t i = 1; i < AToken->NumArguments(); ++i) {
        THLVValue* item = EvaluateArgument(AToken, i);
        if (item == nullptr || item->AnyNull())
            continue;
        allNull = false;
        if (!found && tested->Compare(*item, AToken->PartialLength, false, collation) == 0)
            found = true;
    }
    SetBooleanResult(AToken, !allNull && !found);
}

// ---- CAST ---------------------------------------------------------------------------------------------------------

void THLVExprEvaluator::FuncCast(THLVExprToken* AToken)
{
    THLVValue* source = EvaluateArgument(AToken, 0);
    if (source == nullptr || source->Null()) {
        SetNullResult(AToken);
        return;
    }
    THLVValue& result = V(AToken);
    // Arguments 2 to 5 are the optional format clauses: date, time, decimal separator and boolean
    // texts. If none is present, the value's own Assign does the conversion. One clause is enough
    // to switch to the formatted path, where the clauses that were not given take the defaults
    // below.
    bool hasFormat = false;
    for (int32_t i = 2; i <= 5; ++i)
        hasFormat = hasFormat || AToken->Argument(i) != nullptr;
    if (!hasFormat) {
        result.Assign(*source);
        return;
    }
    auto clauseText = [&](THLVExprToken* AClause, const char16_t* ADefault) -> String {
        if (AClause == nullptr)
            return ADefault;
        EvaluateToken(AClause);
        return AClause->Value->AsString();
    };
    // Two clauses carry further texts as their own arguments: the time clause has the AM and PM
    // texts, the boolean clause the texts for true and false. The clause itself may be missing, so
    // it is tested before its arguments are asked for.
    THLVExprToken* timeClause = AToken->Argument(3);
    THLVExprToken* booleanClause = AToken->Argument(5);
    const String dateFormatText = clauseText(AToken->Argument(2), u"yyyy-mm-dd");
    const String timeFormatText = clauseText(timeClause, u"hh:mm:ss.zzz");
    const String amText = clauseText(timeClause != nullptr ? timeClause->Argument(0) : nullptr, u"AM");
    const String pmText = clauseText(timeClause != nullptr ? timeClause->Argument(1) : nullptr, u"PM");
    THLVDateFormat dateFormat;
    THLVTimeFormat timeFormat;
    ParseDateFormat(dateFormatText, dateFormat);
    ParseTimeFormat(timeFormatText, amText, pmText, timeFormat);
    const String decimalText = clauseText(AToken->Argument(4), u".");
    // Only the first character of the clause counts as the separator, and an empty text falls back
    // to the point, so the character access is never made on an empty string.
    const char16_t separator = decimalText.empty() ? u'.' : decimalText[0];
    const String trueText = clauseText(booleanClause != nullptr ? booleanClause->Argument(0) : nullptr, u"TRUE");
    const String falseText = clauseText(booleanClause != nullptr ? booleanClause->Argument(1) : nullptr, u"FALSE");

    const int32_t target = AToken->DataType();
    // The formats work in one of two directions. With a text target, the source type picks the
    // clause used for writing, and types without a clause use their ordinary text. With any other
    // target, the source is taken as text and the target type picks the clause for reading it.
    if (target == HLV_TYPE_CHAR || (target == HLV_TYPE_BLOB && AToken->SubType() == HLV_SUBTYPE_CLOB)) {
        String text;
        switch (source->DataType()) {
        case HLV_TYPE_BOOLEAN: text = BooleanToTextWithValues(source->AsBoolean(), trueText, falseText); break;
        case HLV_TYPE_FLOAT: text = FloatToTextWithSeparator(source->AsDouble(), separator); break;
        case HLV_TYPE_DECIMAL: text = CurrencyToTextWithSeparator(source->AsCurrency(), separator); break;
        case HLV_TYPE_DATE: text = DateToTextWithFormat(source->AsDate(), dateFormat); break;
        case HLV_TYPE_TIME: text = TimeToTextWithFormat(source->AsTime(), timeFormat); break;
        case HLV_TYPE_TIMESTAMP: text = TimestampToTextWithFormat(source->AsTimeStamp(), dateFormat, timeFormat); break;
        default: text = source->AsString(); break;
        }
        result.SetAsString(text);
        return;
    }
    const String text = source->AsString();
    // Each case stores its value only if parsing succeeded, and the error is raised once after the
    // switch. A new target type has to set parsed in the same way. Targets without a format
    // clause, the integers for example, leave through the default with a plain Assign and do not
    // reach that check.
    bool parsed = true;
    switch (target) {
    case HLV_TYPE_BOOLEAN: {
        bool value = false;
        parsed = TextToBooleanWithValues(text, trueText, falseText, value);
        if (parsed)
            result.SetAsBoolean(value);
        break;
    }
    case HLV_TYPE_FLOAT: {
        double value = 0;
        parsed = TextToFloatWithSeparator(text, separator, value);
        if (parsed)
            result.SetAsDouble(value);
        break;
    }
    case HLV_TYPE_DECIMAL: {
        Currency value;
        parsed = TextToCurrencyWithSeparator(text, separator, value);
        if (parsed)
            result.SetAsCurrency(value);
        break;
    }
    case HLV_TYPE_DATE: {
        int32_t value = 0;
        parsed = TextToDateWithFormat(text, dateFormat, value);
        if (parsed)
            result.SetAsDate(value);
        break;
    }
    case HLV_TYPE_TIME: {
        int32_t value = 0;
        parsed = TextToTimeWithFormat(text, timeFormat, value);
        if (parsed)
            result.SetAsTime(value);
        break;
    }
    case HLV_TYPE_TIMESTAMP: {
        int64_t value = 0;
        parsed = TextToTimestampWithFormat(text, dateFormat, timeFormat, value);
        if (parsed)
            result.SetAsTimeStamp(value);
        break;
    }
    default: result.Assign(*source); return;
    }
    // Text that does not parse by the format is a conversion error, never the previous row's result.
    if (!parsed)
        result.RaiseConversionError(text, true);
}

} // namespace hlv
