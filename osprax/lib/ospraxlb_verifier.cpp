// ISAM expression verifier: the walk over a parsed tree for every kind but functions, the type sets and their checks,
// the result types of the binary operators, the literal and data-type steps and the error reports.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_evalvalue.h"
#include "osprax/lib/ospraxlb_verifier.h"

namespace osprax {

using namespace verifier;

// The same kind of set holds data type codes and subtype codes. An empty list gives a set that
// contains nothing, which is how NoTypes is made.
TOSPRAXTypeSet MakeTypeSet(std::initializer_list<uint8_t> ACodes)
{
    TOSPRAXTypeSet set;
    for (uint8_t code : ACodes)
        set.Include(code);
    return set;
}

namespace verifier {

// The sets are built once, on the first call, and live until the program ends, so
// ComparisonPartner can hand out pointers to them.
const TTypeSets& Sets()
{
    // The numbers are data type codes in the Types members and subtype codes in the SubTypes
    // members. The table in ExpectedTypesText ties them to names, for example type 7 with subtype
    // 21 to Currency. BinaryResultType works with the same type codes, so a type added to a set
    // here also needs a result there.
    static const TTypeSets sets{
        .AnyTypes = MakeTypeSet({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}),
        .AnySubTypes = MakeTypeSet({0, 21, 22, 26, 29, 31, 50}),
        .OrderedTypes = MakeTypeSet({1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}),
        .OrderedSubTypes = MakeTypeSet({0, 21, 22, 29, 31, 50}),
        .AddableTypes = MakeTypeSet({1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 18}),
        .AddableSubTypes = MakeTypeSet({0, 21, 22, 29, 31, 50}),
        .SubtractableTypes = MakeTypeSet({2, 5, 6, 7, 8, 10, 11, 12, 18}),
        .SubtractableSubTypes = MakeTypeSet({0, 21, 29}),
        .NumericTypes = MakeTypeSet({5, 6, 7, 8, 12, 18}),
        .NumericSubTypes = MakeTypeSet({0, 21, 29}),
        .IntegerTypes = MakeTypeSet({5, 6, 12, 18}),
        .IntegerSubTypes = MakeTypeSet({0, 29}),
        .NumericOrBooleanTypes = MakeTypeSet({4, 5, 6, 7, 8, 12, 18}),
        .NumericOrBooleanSubTypes = MakeTypeSet({0, 21, 29}),
        .BooleanLikeTypes = MakeTypeSet({4, 5, 6, 12, 18}),
        .BooleanLikeSubTypes = MakeTypeSet({0, 29}),
        .BooleanTypes = MakeTypeSet({4}),
        .BooleanSubTypes = MakeTypeSet({0}),
        .StringTypes = MakeTypeSet({1}),
        .StringSubTypes = MakeTypeSet({0, 31, 50}),
        .StringOrMemoTypes = MakeTypeSet({1, 3}),
        .StringOrMemoSubTypes = MakeTypeSet({0, 22, 31, 50}),
        .MemoTypes = MakeTypeSet({3}),
        .MemoSubTypes = MakeTypeSet({22}),
        .BlobTypes = MakeTypeSet({3}),
        .BlobSubTypes = MakeTypeSet({0, 22, 26}),
        .DateLikeTypes = MakeTypeSet({2, 11}),
        .DateLikeSubTypes = MakeTypeSet({0}),
        .DateTimeTypes = MakeTypeSet({2, 10, 11}),
        .DateTimeSubTypes = MakeTypeSet({0}),
        .TimeTypes = MakeTypeSet({10}),
        .TimeSubTypes = MakeTypeSet({0}),
        .BytesTypes = MakeTypeSet({9, 15}),
        .BytesSubTypes = MakeTypeSet({0}),
        .NoTypes = MakeTypeSet({}),
        .StringNumericDateTimeTypes = MakeTypeSet({1, 2, 5, 6, 7, 8, 10, 11, 12, 18}),
        .StringNumericDateTimeSubTypes = MakeTypeSet({0, 21, 29, 31, 50}),
        .NumericDateTimeTypes = MakeTypeSet({2, 5, 6, 7, 8, 10, 11, 12, 18}),
        .NumericDateTimeSubTypes = MakeTypeSet({0, 21, 29}),
    };
    return sets;
}

bool IsIntegerType(uint8_t AType)
{
    return AType == fdtSmallInt || AType == fdtInteger || AType == fdtWord || AType == fdtLargeInt;
}

bool IsNumericType(uint8_t AType)
{
    return IsIntegerType(AType) || AType == fdtFloat || AType == fdtBCD;
}

bool IsMemo(const TOSPRAXExprToken* AToken)
{
    return AToken->DataType == fdtBlob && AToken->SubType == fstMemo;
}

// Only the type, subtype, size and decimals are taken over. The value and the null and parameter
// flags of AToken stay as they are.
void TakeAttributes(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AFrom)
{
    AToken->DataType = AFrom->DataType;
    AToken->SubType = AFrom->SubType;
    AToken->SetDataSize(AFrom->DataSize());
    AToken->DataDecimals = AFrom->DataDecimals;
}

// The decimals are reset to 0, so a caller that wants a scale has to set it afterwards.
void SetResult(TOSPRAXExprToken* AToken, uint8_t ADataType, uint8_t ASubType, int32_t ADataSize)
{
    AToken->DataType = ADataType;
    AToken->SubType = ASubType;
    AToken->SetDataSize(ADataSize);
    AToken->DataDecimals = 0;
}

} // namespace verifier

namespace {

// The partner set of a left operand for comparisons and IN lists: false when the left type asks no check.
bool ComparisonPartner(const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight, const TOSPRAXTypeSet*& ATypes,
                       const TOSPRAXTypeSet*& ASubTypes)
{
    const TTypeSets& s = Sets();
    switch (ALeft->DataType) {
    case fdtDate:
    case fdtTimestamp:
        ATypes = &s.DateLikeTypes;
        ASubTypes = &s.DateLikeSubTypes;
        return true;
    case fdtString:
    case fdtBlob:
        // A blob that is not a memo gets the empty sets, so CheckTypes refuses whatever stands on
        // the right, apart from an unknown type where that is allowed.
        if (ALeft->DataType == fdtBlob && ALeft->SubType != fstMemo) {
            ATypes = &s.NoTypes;
            ASubTypes = &s.NoTypes;
        } else if (ARight->DataType == fdtString) {
            // The right side is already known to be a string, so only its subtype remains to be
            // tested, and an error message then lists only string kinds.
            ATypes = &s.StringTypes;
            ASubTypes = &s.StringSubTypes;
        } else {
            ATypes = &s.StringOrMemoTypes;
            ASubTypes = &s.StringOrMemoSubTypes;
        }
        return true;
    case fdtBoolean:
        // A Boolean accepts the integer types but not Float or BCD.
        ATypes = &s.BooleanLikeTypes;
        ASubTypes = &s.BooleanLikeSubTypes;
        return true;
    case fdtSmallInt:
    case fdtInteger:
    case fdtWord:
    case fdtLargeInt:
        // An integer also accepts a Boolean partner, which Float and BCD below do not.
        ATypes = &s.NumericOrBooleanTypes;
        ASubTypes = &s.NumericOrBooleanSubTypes;
        return true;
    case fdtFloat:
    case fdtBCD:
        ATypes = &s.NumericTypes;
        ASubTypes = &s.NumericSubTypes;
        return true;
    case fdtBytes:
    case fdtVarBytes:
        ATypes = &s.BytesTypes;
        ASubTypes = &s.BytesSubTypes;
        return true;
    case fdtTime:
        ATypes = &s.TimeTypes;
        ASubTypes = &s.TimeSubTypes;
        return true;
    default:
        // The two output pointers are left unset here, so a caller must look at the result before
        // it uses them.
        return false;
    }
}

// Joins names with ", ", the word or before the last when more than one name follows the first AFixed ones (the
// leading "NULL" of a type list is not counted: "NULL, Boolean" but "NULL, Date, or Time").
std::string JoinNames(const std::vector<const char*>& ANames, size_t AFixed = 0)
{
    // With AFixed 0 two names are enough for the word: a field and a constant give "column name,
    // or constant value".
    const bool several = ANames.size() > AFixed + 1;
    std::string text;
    for (size_t i = 0; i < ANames.size(); ++i) {
        if (i > 0)
            text += i + 1 == ANames.size() && several ? ", or " : ", ";
        text += ANames[i];
    }
    return text;
}

// The arguments are data type codes, and 0 means that this order of operands has no result.
// BinaryResultType then tries the operands the other way round, so an entry missing here can still
// be found from the other side.
uint8_t AddResultType(uint8_t A, uint8_t B)
{
    // LargeInt (18) is kept out of this group because it widens the result: 5 + 6 gives 6, while 5
    // + 18 gives 18.
    const bool int3 = A == 5 || A == 6 || A == 12;
    const bool bInt4 = B == 5 || B == 6 || B == 12 || B == 18;
    switch (A) {
    case 1:
        // Two strings stay a string, and a blob type on the right turns the sum into one.
        return B == 1 ? 1 : (B == 3 ? 3 : 0);
    case 2:
        return bInt4 ? 2 : 0;
    case 3:
        return B == 1 || B == 3 ? 3 : 0;
    case 7:
        return bInt4 || B == 7 || B == 8 ? 7 : 0;
    case 8:
        return bInt4 || B == 8 ? 8 : (B == 7 ? 7 : 0);
    case 10:
        return bInt4 ? 10 : 0;
    case 11:
        return bInt4 ? 11 : 0;
    case 18:
        if (B == 2 || B == 7 || B == 8 || B == 10 || B == 11)
            return B;
        return bInt4 ? 18 : 0;
    default:
        if (!int3)
            return 0;
        if (B == 2 || B == 7 || B == 8 || B == 10 || B == 11 || B == 18)
            return B;
        return B == 5 || B == 6 || B == 12 ? 6 : 0;
    }
}

uint8_t SubtractResultType(uint8_t A, uint8_t B)
{
    const bool bInt4 = B == 5 || B == 6 || B == 12 || B == 18;
    switch (A) {
    case 2:
        // The difference of two dates is an Integer, while a date less an integer stays a Date.
        // Time follows the same pattern below.
        return B == 2 ? 6 : (bInt4 ? 2 : 0);
    case 5:
    case 6:
    case 12:
        if (B == 7 || B == 8 || B == 18)
            return B;
        return B == 5 || B == 6 || B == 12 ? 6 : 0;
    case 7:
        return bInt4 || B == 7 || B == 8 ? 7 : 0;
    case 8:
        return bInt4 || B == 8 ? 8 : (B == 7 ? 7 : 0);
    case 10:
        return bInt4 ? 10 : (B == 10 ? 6 : 0);
    case 11:
        // Taking a date, time or timestamp from a timestamp gives a Float; taking an integer
        // leaves a Timestamp.
        return B == 2 || B == 10 || B == 11 ? 7 : (bInt4 ? 11 : 0);
    case 18:
        return bInt4 ? 18 : (B == 7 || B == 8 ? B : 0);
    default:
        return 0;
    }
}

// Two operands out of SmallInt, Integer and Word give an Integer, so a product of two SmallInts is
// not held to two bytes. LargeInt, BCD or Float on either side gives its own type, with Float
// winning over BCD.
uint8_t MultiplyResultType(uint8_t A, uint8_t B)
{
    const bool bInt4 = B == 5 || B == 6 || B == 12 || B == 18;
    switch (A) {
    case 5:
    case 6:
    case 12:
        if (B == 7 || B == 8 || B == 18)
            return B;
        return B == 5 || B == 6 || B == 12 ? 6 : 0;
    case 7:
        return bInt4 || B == 7 || B == 8 ? 7 : 0;
    case 8:
        return bInt4 || B == 8 ? 8 : (B == 7 ? 7 : 0);
    case 18:
        return bInt4 ? 18 : (B == 7 || B == 8 ? B : 0);
    default:
        return 0;
    }
}

uint8_t DivideResultType(uint8_t A, uint8_t B)
{
    const bool bInt4 = B == 5 || B == 6 || B == 12 || B == 18;
    switch (A) {
    case 5:
    case 6:
    case 12:
    case 18:
        // Dividing integers gives a Float, so the fraction is kept in the result type. Only a BCD
        // divisor makes the result BCD.
        return bInt4 || B == 7 ? 7 : (B == 8 ? 8 : 0);
    case 7:
        return bInt4 || B == 7 || B == 8 ? 7 : 0;
    case 8:
        return bInt4 || B == 8 ? 8 : (B == 7 ? 7 : 0);
    default:
        return 0;
    }
}

// Only integer types have a remainder, and a LargeInt on either side makes the result LargeInt.
uint8_t ModuloResultType(uint8_t A, uint8_t B)
{
    if (A == 5 || A == 6 || A == 12)
        return B == 5 || B == 6 || B == 12 ? 6 : (B == 18 ? 18 : 0);
    if (A == 18)
        return B == 5 || B == 6 || B == 12 || B == 18 ? 18 : 0;
    return 0;
}

uint8_t PairResultType(TOSPRAXExprOperator AOperator, uint8_t A, uint8_t B)
{
    switch (AOperator) {
    case eoADD:
        return AddResultType(A, B);
    case eoSUB:
        return SubtractResultType(A, B);
    case eoMUL:
        return MultiplyResultType(A, B);
    case eoDIV:
        return DivideResultType(A, B);
    case eoMOD:
        return ModuloResultType(A, B);
    default:
        return 0;
    }
}

// The size of a binary result by its type; false for a type that leaves the size as it is.
bool ResultSize(uint8_t AType, int32_t& ASize)
{
    switch (AType) {
    case fdtDate:
    case fdtInteger:
    case fdtTime:
        ASize = 4;
        return true;
    case fdtBlob:
    case fdtFloat:
    case fdtTimestamp:
    case fdtLargeInt:
        ASize = 8;
        return true;
    case fdtBoolean:
    case fdtSmallInt:
    case fdtWord:
        ASize = 2;
        return true;
    case fdtBCD:
        ASize = BCDSize;
        return true;
    // The size of strings and byte types depends on more than the type, so ASize is left alone and
    // the caller settles the size itself or keeps the present one.
    default:
        return false;
    }
}

} // namespace

uint8_t BinaryResultType(TOSPRAXExprOperator AOperator, uint8_t ALeftType, uint8_t ARightType)
{
    // The range test relies on the comparison operators standing together in the enumeration from
    // eoEQ to eoLE. CheckBinaryTypes makes the same assumption, so an operator added between them
    // would be taken for a comparison in both places.
    if ((AOperator >= eoEQ && AOperator <= eoLE) || AOperator == eoAND || AOperator == eoOR)
        return fdtBoolean;
    const uint8_t result = PairResultType(AOperator, ALeftType, ARightType);
    // The swapped attempt runs for every operator. Integer - Date has no entry in that order and
    // gets Date from the swapped pair, but in the walk CheckBinaryTypes has refused that pair
    // before this is reached. If neither order has an entry, the result is 0.
    return result != 0 ? result : PairResultType(AOperator, ARightType, ALeftType);
}

uint8_t BinaryResultSubType(TOSPRAXExprOperator AOperator, uint8_t ALeftType, uint8_t ALeftSubType,
                            uint8_t ARightType, uint8_t ARightSubType)
{
    // A sum with a blob on the left, or of a string and a blob, is a Memo. This has to come before
    // the money rules, which would give it no subtype.
    if (AOperator == eoADD && ((ALeftType == fdtString && ARightType == fdtBlob) || ALeftType == fdtBlob))
        return fstMemo;
    const bool oneMoney = ALeftSubType == fstCurrency || ARightSubType == fstCurrency;
    const bool otherPlain = (ALeftSubType == fstCurrency && ARightSubType == fstNone) ||
                            (ARightSubType == fstCurrency && ALeftSubType == fstNone);
    // Testing the right type covers operands whose subtype is neither money nor none: Money +
    // AutoInc fails otherPlain, yet the right side is numeric and the sum stays Money.
    const bool rightNumeric = IsNumericType(ARightType);
    switch (AOperator) {
    case eoADD:
    case eoMUL:
        return otherPlain || (oneMoney && rightNumeric) ? fstCurrency : fstNone;
    case eoSUB:
    case eoDIV:
        return oneMoney && rightNumeric ? fstCurrency : fstNone;
    default:
        return fstNone;
    }
}

std::string ExpectedTypesText(const TOSPRAXTypeSet& AExpectedDataTypes, const TOSPRAXTypeSet& AExpectedSubTypes)
{
    struct TEntry {
        const char* Name;
        uint8_t Type;
        int SubType; // -1: any
    };
    // The order of this table is the order of the names in the message. An entry with a subtype is
    // listed only if both its codes are in the sets, so the integer sets give "NULL, SmallInt,
    // Word, AutoInc, Integer, or LargeInt expression".
    static const TEntry Entries[] = {
        {"FixedChar", 1, 31}, {"GUID", 1, 50},    {"String", 1, 0},     {"Bytes", 9, -1},     {"VarBytes", 15, -1},
        {"Boolean", 4, -1},   {"SmallInt", 5, -1}, {"Word", 12, -1},     {"AutoInc", 6, 29},   {"Integer", 6, 0},
        {"LargeInt", 18, -1}, {"Currency", 7, 21}, {"Float", 7, 0},      {"BCD", 8, -1},       {"Date", 2, -1},
        {"Time", 10, -1},     {"Timestamp", 11, -1}, {"Memo", 3, 22},    {"Graphic", 3, 26},   {"BLOB", 3, 0},
    };
    // NULL leads the list without being looked up in the sets, so the empty sets still give a
    // readable "NULL expression".
    std::vector<const char*> names{"NULL"};
    for (const TEntry& entry : Entries)
        if (AExpectedDataTypes.Contains(entry.Type) &&
            (entry.SubType < 0 || AExpectedSubTypes.Contains(static_cast<uint8_t>(entry.SubType))))
            names.push_back(entry.Name);
    return JoinNames(names, 1) + " expression";
}

std::string ExpectedTokenTypesText(uint16_t AExpectedTokenTypes)
{
    static const std::pair<TOSPRAXExprTokenType, const char*> Kinds[] = {
        {etUNARY, "unary operator"},   {etBINARY, "binary operator"}, {etCOMPARE, "compare operator"},
        {etEXTBINARY, "extended binary operator"}, {etFIELD, "column name"}, {etCONST, "constant value"},
        {etFUNC, "function name"},
    };
    std::vector<const char*> names;
    // Each token type is one bit of the mask, at the position of its enumeration value, so the
    // types used here must stay below 16.
    for (const auto& [kind, name] : Kinds)
        if ((AExpectedTokenTypes & (1u << kind)) != 0)
            names.push_back(name);
    return JoinNames(names);
}

// ---- Verification ---------------------------------------------------------------------------------------------------

void TOSPRAXExprVerifier::SetTextSumSize(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* ALeft,
                                         const TOSPRAXExprToken* ARight)
{
    // Both sizes count one more than the text length, so one of them is taken off: 11 + 6 - 1 = 16
    // for ten and five characters. The sum is made in 64 bits because two 32-bit sizes could
    // overflow before the limit is tested.
    const int64_t size = static_cast<int64_t>(ALeft->DataSize()) + ARight->DataSize() - 1;
    if (size > MaxExprValueSize())
        GeneralError(AToken, "The value of the expression would be larger than the maximum value size of " +
                                 std::to_string(MaxExprValueSize()) + " bytes");
    AToken->SetDataSize(static_cast<int32_t>(size));
    AToken->DataDecimals = 0;
}

void TOSPRAXExprVerifier::VerifyExpression(TOSPRAXExprToken* AExpression, bool ATransformBooleans,
                                           bool AAllowUnknownTypes, bool ASetupParameters)
{
    // A missing expression is accepted and nothing is checked.
    if (AExpression == nullptr)
        return;
    const TWalk walk{ATransformBooleans, AAllowUnknownTypes, ASetupParameters};
    // The root has no parent and stands at depth 1. The flags in walk stay the same for the whole
    // descent.
    VerifyToken(AExpression, nullptr, walk, 1);
    // The TRUE rewrites add levels; the tree stays within the depth every later walk takes.
    if (ExpressionDepth(AExpression) > MaxExpressionDepth)
        NestingError(AExpression);
}

// Operands are verified before the token that holds them, since its type is worked out from
// theirs. A token may be rewritten in place on the way, but its address stays the same, so
// pointers a caller took before the call remain usable.
void TOSPRAXExprVerifier::VerifyToken(TOSPRAXExprToken* AToken, TOSPRAXExprToken* AParent, const TWalk& AWalk,
                                      int32_t ADepth)
{
    // The test comes before any descent, so the recursion itself can't go deeper than the limit.
    if (ADepth > MaxExpressionDepth)
        NestingError(AToken);
    // The parent has to be set before the switch, because TransformBoolean reads it to decide
    // whether the token stands alone as a condition.
    AToken->UpperExpToken = AParent;
    switch (AToken->TokenType) {
    case etUNARY: {
        TOSPRAXExprToken* operand = AToken->LeftExpToken;
        if (operand == nullptr)
            ExpectedExpressionError(AToken, "expression");
        // With the Boolean rewrite on, an integer column under NOT comes back from this call as
        // "column = TRUE", which is what lets it pass the strict Boolean check that follows.
        VerifyToken(operand, AToken, AWalk, ADepth + 1);
        CheckUnaryTypes(AToken->TokenOperator, operand, AWalk.AllowUnknownTypes);
        const bool sign = AToken->TokenOperator == eoMINUS || AToken->TokenOperator == eoPLUS;
        // NOT gives a Boolean and a sign keeps the type and subtype of its operand. Another unary
        // operator gives an unknown type.
        AToken->DataType = AToken->TokenOperator == eoNOT ? fdtBoolean : (sign ? operand->DataType : fdtUnknown);
        AToken->SubType = sign ? operand->SubType : fstNone;
        AToken->SetDataSize(operand->DataSize());
        AToken->DataDecimals = operand->DataDecimals;
        return;
    }
    case etBINARY:
        VerifyBinary(AToken, AWalk, ADepth);
        return;
    case etEXTBINARY:
        VerifyExtended(AToken, AWalk, ADepth);
        return;
    case etFIELD:
        // The name "*" stands for no single column and is left unverified. Without a callback the
        // field keeps the attributes it came with, and it is not rewritten either.
        if (AToken->FieldName != "*" && OnVerifyField) {
            // The callback gets the token before TransformBoolean, which goes by the DataType the
            // token has afterwards. A false result is reported as a missing column name.
            if (!OnVerifyField(AToken))
                ExpectedTokenTypesError(AToken, 1u << etFIELD);
            TransformBoolean(AToken, AWalk.TransformBooleans);
        }
        return;
    case etCONST:
        // Constants are rewritten as well: an integer constant standing alone under AND becomes a
        // comparison with TRUE.
        TransformBoolean(AToken, AWalk.TransformBooleans);
        return;
    case etFUNC:
        VerifyFunction(AToken, AWalk, ADepth);
        return;
    default:
        return;
    }
}

void TOSPRAXExprVerifier::VerifyBinary(TOSPRAXExprToken* AToken, const TWalk& AWalk, int32_t ADepth)
{
    TOSPRAXExprToken* left = AToken->LeftExpToken;
    TOSPRAXExprToken* right = AToken->RightExpToken;
    if (left == nullptr || right == nullptr)
        ExpectedExpressionError(AToken, "expression");
    VerifyToken(left, AToken, AWalk, ADepth + 1);
    VerifyToken(right, AToken, AWalk, ADepth + 1);
    // Either side can be the literal, so the call is made both ways. It must come before
    // CheckBinaryTypes, which would refuse a string next to a Date, and after both operands are
    // verified, since it goes by their types.
    VerifyDateTimeLiteral(left, right);
    VerifyDateTimeLiteral(right, left);
    CheckBinaryTypes(AToken->TokenOperator, left, right, AWalk.AllowUnknownTypes, AWalk.SetupParameters);
    // The result type is read from the operands only now, because the check above may have given a
    // parameter the attributes of the other side.
    AToken->DataType = BinaryResultType(AToken->TokenOperator, left->DataType, right->DataType);
    AToken->SubType =
        BinaryResultSubType(AToken->TokenOperator, left->DataType, left->SubType, right->DataType, right->SubType);
    const auto isText = [](const TOSPRAXExprToken* AOperand) {
        return AOperand->DataType == fdtString || AOperand->DataType == fdtBlob;
    };
    // A text sum has its own size rule with a limit and sets the decimals itself, so it leaves
    // before the general sizes below.
    if (AToken->TokenOperator == eoADD && isText(left) && isText(right)) {
        SetTextSumSize(AToken, left, right);
        return;
    }
    int32_t size = 0;
    if (AToken->DataType == fdtString)
        AToken->SetDataSize(std::max(left->DataSize(), right->DataSize()));
    else if (ResultSize(AToken->DataType, size))
        AToken->SetDataSize(size);
    // Only a BCD result keeps decimals, the larger of the two: operands with 2 and 4 places give
    // 4. This holds for every operator, multiplication included.
    AToken->DataDecimals =
        AToken->DataType == fdtBCD ? std::max(left->DataDecimals, right->DataDecimals) : static_cast<uint8_t>(0);
}

void TOSPRAXExprVerifier::VerifyExtended(TOSPRAXExprToken* AToken, const TWalk& AWalk, int32_t ADepth)
{
    switch (AToken->TokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: {
        TOSPRAXExprToken* value = VerifyArgument(AToken, 0, AWalk, ADepth);
        TOSPRAXExprToken* pattern = VerifyArgument(AToken, 1, AWalk, ADepth);
        // The escape character is an optional third argument, and a missing one is no error.
        TOSPRAXExprToken* escape = AToken->ArgumentCount() > 2 ? VerifyArgument(AToken, 2, AWalk, ADepth) : nullptr;
        // A parameter takes its type from the other side here, so this has to run before the
        // string checks look at that type. Two parameters facing each other raise an error.
        if (AWalk.SetupParameters)
            CheckBinaryParamTypes(value, pattern);
        CheckStringTypes(value, AWalk.AllowUnknownTypes);
        CheckStringTypes(pattern, AWalk.AllowUnknownTypes);
        if (escape != nullptr)
            CheckStringTypes(escape, AWalk.AllowUnknownTypes);
        break;
    }
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN: {
        TOSPRAXExprToken* value = VerifyArgument(AToken, 0, AWalk, ADepth);
        // Every further argument is checked against the first one as if the two were joined by
        // "=", so list items and range bounds are never compared with each other.
        for (int32_t i = 1; i < AToken->ArgumentCount(); ++i) {
            TOSPRAXExprToken* other = VerifyArgument(AToken, i, AWalk, ADepth);
            // Both directions are needed here too. Once a string literal in first place has been
            // turned into a Date by one item, the string literals after it are read as dates as
            // well.
            VerifyDateTimeLiteral(value, other);
            VerifyDateTimeLiteral(other, value);
            CheckBinaryTypes(eoEQ, value, other, AWalk.AllowUnknownTypes, AWalk.SetupParameters);
        }
        break;
    }
    case eoSUBIN:
    case eoNOTSUBIN: {
        TOSPRAXExprToken* value = VerifyArgument(AToken, 0, AWalk, ADepth);
        TOSPRAXExprToken* subSelect = VerifyArgument(AToken, 1, AWalk, ADepth);
        VerifyDateTimeLiteral(value, subSelect);
        VerifyDateTimeLiteral(subSelect, value);
        CheckBinaryTypes(eoEQ, value, subSelect, AWalk.AllowUnknownTypes, AWalk.SetupParameters);
        break;
    }
    // An operator not listed above leaves before SetResult, so its token keeps the type it had.
    default:
        return;
    }
    SetResult(AToken, fdtBoolean, fstNone, 2);
}

// The error is placed at the token that owns the argument, since there is no argument token to
// point to.
TOSPRAXExprToken* TOSPRAXExprVerifier::RequiredArgument(TOSPRAXExprToken* AToken, int32_t AIndex)
{
    TOSPRAXExprToken* argument = AToken->GetArgumentExpToken(AIndex);
    if (argument == nullptr)
        ExpectedExpressionError(AToken, "expression");
    return argument;
}

// The argument gets AToken as its parent. For the operators of VerifyExtended this means that a
// Boolean or integer argument is not rewritten as a condition, because TransformBoolean only acts
// below NOT, AND and OR or at the root.
TOSPRAXExprToken* TOSPRAXExprVerifier::VerifyArgument(TOSPRAXExprToken* AToken, int32_t AIndex, const TWalk& AWalk,
                                                      int32_t ADepth)
{
    TOSPRAXExprToken* argument = RequiredArgument(AToken, AIndex);
    VerifyToken(argument, AToken, AWalk, ADepth + 1);
    return argument;
}

// Turns a bare truth value into a comparison, so that what stands under a logical operator or at
// the root is a Boolean expression. In "Active AND Qty > 5" the column Active becomes "Active =
// TRUE", while Qty stays as it is because its parent is a comparison.
void TOSPRAXExprVerifier::TransformBoolean(TOSPRAXExprToken* AToken, bool ATransformBooleans)
{
    if (!ATransformBooleans)
        return;
    // Integer types count as truth values here, Float and BCD do not.
    const uint8_t type = AToken->DataType;
    if (type != fdtBoolean && type != fdtSmallInt && type != fdtInteger && type != fdtWord && type != fdtLargeInt)
        return;
    // No parent means the root of the expression, which is a condition by itself and is rewritten
    // too.
    const TOSPRAXExprToken* parent = AToken->UpperExpToken;
    if (parent != nullptr && parent->TokenOperator != eoNOT && parent->TokenOperator != eoAND &&
        parent->TokenOperator != eoOR)
        return;
    // The token's copy (with its operands and arguments) becomes the left operand of "= TRUE" in its place.
    std::unique_ptr<TOSPRAXExprToken> copy(new TOSPRAXExprToken());
    // The contents move down into a new token and AToken keeps its address, because the parent and
    // the callers of VerifyToken hold pointers to it. The position, function definition and parent
    // are set by hand and not left to Copy.
    copy->Copy(*AToken);
    copy->Line = AToken->Line;
    copy->Column = AToken->Column;
    copy->FunctionDefinition = AToken->FunctionDefinition;
    copy->UpperExpToken = AToken;
    // The copied operands and arguments must name the copy as their parent, since AToken is about
    // to become a different expression one level up.
    for (TOSPRAXExprToken* child : {copy->LeftExpToken, copy->RightExpToken})
        if (child != nullptr)
            child->UpperExpToken = copy.get();
    for (TOSPRAXExprToken* argument : copy->ArgumentExpTokens)
        if (argument != nullptr)
            argument->UpperExpToken = copy.get();
    std::unique_ptr<TOSPRAXExprToken> trueToken(new TOSPRAXExprToken());
    trueToken->TokenType = etCONST;
    trueToken->TokenLiteral = "TRUE";
    trueToken->DataType = fdtBoolean;
    trueToken->SetDataSize(2);
    // A Boolean value takes two bytes, so the 1 is stored as uint16_t to match the data size set
    // above.
    evalvalue::Put<uint16_t>(trueToken.get(), 1);
    trueToken->Line = AToken->Line;
    trueToken->Column = AToken->Column;
    trueToken->UpperExpToken = AToken;

    // From here on AToken is the comparison. Everything that described the old field or constant
    // now belongs to the copy and is cleared, so that the new token isn't taken for a parameter, a
    // NULL or a column. This can only happen after the copy has been made.
    AToken->TokenLiteral = "=";
    AToken->TokenType = etBINARY;
    AToken->TokenOperator = eoEQ;
    AToken->FieldName.clear();
    AToken->FieldNumber = 0;
    AToken->SourceAlias.clear();
    AToken->DataSource = nullptr;
    AToken->IsParameter = false;
    AToken->IsNull = false;
    AToken->FunctionDefinition = nullptr;
    AToken->DataType = fdtBoolean;
    AToken->SubType = fstNone;
    AToken->SetDataSize(2);
    AToken->DataDecimals = 0;
    AToken->ArgumentExpTokens.clear();
    // The tree takes over both tokens only at the very end. Until then the unique pointers own
    // them, so an exception on the way loses no memory.
    AToken->LeftExpToken = copy.release();
    AToken->RightExpToken = trueToken.release();
}

// ---- Checks -----------------------------------------------------------------------------------------------------

void TOSPRAXExprVerifier::CheckTypes(TOSPRAXExprToken* AExpToken, const TOSPRAXTypeSet& AValidDataTypes,
                                     const TOSPRAXTypeSet& AValidSubTypes, bool AAllowUnknownTypes)
{
    // An unknown type passes only on the caller's word; otherwise it is looked up in the set like
    // any other type.
    if (AAllowUnknownTypes && AExpToken->DataType == fdtUnknown)
        return;
    // Type and subtype are looked up separately, not as a pair, so a set can't allow a subtype for
    // just one of its types. Where that matters the caller has to choose a narrower pair of sets.
    if (AValidDataTypes.Contains(AExpToken->DataType) && AValidSubTypes.Contains(AExpToken->SubType))
        return;
    ExpectedTypesError(AExpToken, AValidDataTypes, AValidSubTypes);
}

void TOSPRAXExprVerifier::CheckBlobTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes)
{
    CheckTypes(AExpToken, Sets().BlobTypes, Sets().BlobSubTypes, AAllowUnknownTypes);
}

void TOSPRAXExprVerifier::CheckStringNumericDateTimeTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes)
{
    CheckTypes(AExpToken, Sets().StringNumericDateTimeTypes, Sets().StringNumericDateTimeSubTypes,
               AAllowUnknownTypes);
}

// The integer types pass here as well as Boolean. NOT, AND and OR use the strict Boolean sets
// instead.
void TOSPRAXExprVerifier::CheckBooleanTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes)
{
    CheckTypes(AExpToken, Sets().BooleanLikeTypes, Sets().BooleanLikeSubTypes, AAllowUnknownTypes);
}

void TOSPRAXExprVerifier::CheckNumericTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes)
{
    CheckTypes(AExpToken, Sets().NumericTypes, Sets().NumericSubTypes, AAllowUnknownTypes);
}

void TOSPRAXExprVerifier::CheckNumericDateTimeTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes)
{
    CheckTypes(AExpToken, Sets().NumericDateTimeTypes, Sets().NumericDateTimeSubTypes, AAllowUnknownTypes);
}

void TOSPRAXExprVerifier::CheckIntegerTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes)
{
    CheckTypes(AExpToken, Sets().IntegerTypes, Sets().IntegerSubTypes, AAllowUnknownTypes);
}

void TOSPRAXExprVerifier::CheckDateTimeTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes)
{
    CheckTypes(AExpToken, Sets().DateTimeTypes, Sets().DateTimeSubTypes, AAllowUnknownTypes);
}

// The sets are chosen by the type found, which also shapes the message: any token that is no
// string is held to Memo, so an Integer is reported as "Expected NULL, Memo expression".
void TOSPRAXExprVerifier::CheckStringTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes)
{
    if (AExpToken->DataType == fdtString)
        CheckTypes(AExpToken, Sets().StringTypes, Sets().StringSubTypes, AAllowUnknownTypes);
    else
        CheckTypes(AExpToken, Sets().MemoTypes, Sets().MemoSubTypes, AAllowUnknownTypes);
}

// NOT takes a Boolean and nothing else. An integer operand gets through only when the walk has
// already rewritten it as a comparison with TRUE. Operators other than NOT and the two signs are
// not checked.
void TOSPRAXExprVerifier::CheckUnaryTypes(TOSPRAXExprOperator AOperator, TOSPRAXExprToken* ALeftExpToken,
                                          bool AAllowUnknownTypes)
{
    if (AOperator == eoNOT)
        CheckTypes(ALeftExpToken, Sets().BooleanTypes, Sets().BooleanSubTypes, AAllowUnknownTypes);
    else if (AOperator == eoMINUS || AOperator == eoPLUS)
        CheckNumericTypes(ALeftExpToken, AAllowUnknownTypes);
}

// The parameter takes the attributes of the side whose type is known, whichever side that is. With
// a parameter on both sides there is nothing to take the type from, which is an error here but not
// in CheckArgumentParamTypes.
void TOSPRAXExprVerifier::CheckBinaryParamTypes(TOSPRAXExprToken* ALeftExpToken, TOSPRAXExprToken* ARightExpToken)
{
    if (ALeftExpToken->IsParameter) {
        if (ARightExpToken->IsParameter)
            GeneralError(ALeftExpToken, "Cannot infer parameter type");
        ALeftExpToken->CopyAttributes(*ARightExpToken);
    } else if (ARightExpToken->IsParameter) {
        ARightExpToken->CopyAttributes(*ALeftExpToken);
    }
}

// Only the left argument can receive a type here. A parameter on the right is left unchanged, and
// no error is raised for two parameters.
void TOSPRAXExprVerifier::CheckArgumentParamTypes(TOSPRAXExprToken* ALeftExpToken, TOSPRAXExprToken* ARightExpToken)
{
    if (ALeftExpToken->IsParameter)
        ALeftExpToken->CopyAttributes(*ARightExpToken);
}

// The left operand is checked against what the operator accepts at all, then the right one against
// what goes with the left type. A message about the right operand therefore lists the types that
// fit its partner.
void TOSPRAXExprVerifier::CheckBinaryTypes(TOSPRAXExprOperator AOperator, TOSPRAXExprToken* ALeftExpToken,
                                           TOSPRAXExprToken* ARightExpToken, bool AAllowUnknownTypes,
                                           bool ASetupParameters)
{
    const TTypeSets& s = Sets();
    // Operators outside these groups return before the parameter step, so their operands are not
    // changed. The default case below can stand for eoMOD only because of this filter.
    const bool listed = (AOperator >= eoEQ && AOperator <= eoLE) || AOperator == eoAND || AOperator == eoOR ||
                        (AOperator >= eoADD && AOperator <= eoDIV) || AOperator == eoMOD;
    if (!listed)
        return;
    // This must come before the type of the left operand is read below, since a parameter on the
    // left only gets its type here.
    if (ASetupParameters)
        CheckBinaryParamTypes(ALeftExpToken, ARightExpToken);
    TOSPRAXExprToken* left = ALeftExpToken;
    TOSPRAXExprToken* right = ARightExpToken;
    const uint8_t type = left->DataType;
    const bool textOrMemo = type == fdtString || IsMemo(left);
    const bool blobNotMemo = type == fdtBlob && !IsMemo(left);
    const TOSPRAXTypeSet* types = nullptr;
    const TOSPRAXTypeSet* subTypes = nullptr;
    const auto check = [&](const TOSPRAXTypeSet& ATypes, const TOSPRAXTypeSet& ASubTypes) {
        CheckTypes(right, ATypes, ASubTypes, AAllowUnknownTypes);
    };
    switch (AOperator) {
    case eoEQ:
    case eoNE:
        CheckTypes(left, s.AnyTypes, s.AnySubTypes, AAllowUnknownTypes);
        if (ComparisonPartner(left, right, types, subTypes))
            check(*types, *subTypes);
        return;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE:
        // Boolean and Graphic have no order and fail on the left. A plain BLOB passes this set but
        // is then refused through NoTypes on the right. An integer takes only numbers as its
        // partner here, so Integer > TRUE is refused although Integer = TRUE passes.
        CheckTypes(left, s.OrderedTypes, s.OrderedSubTypes, AAllowUnknownTypes);
        if (type == fdtDate || type == fdtTimestamp)
            check(s.DateLikeTypes, s.DateLikeSubTypes);
        else if (blobNotMemo)
            check(s.NoTypes, s.NoTypes);
        else if (textOrMemo && ComparisonPartner(left, right, types, subTypes))
            check(*types, *subTypes);
        else if (IsNumericType(type))
            check(s.NumericTypes, s.NumericSubTypes);
        else if (type == fdtTime)
            check(s.TimeTypes, s.TimeSubTypes);
        return;
    case eoAND:
    case eoOR:
        // Both sides must be true Booleans. Integers get this far only as comparisons made by
        // TransformBoolean. When an unknown left type is let through, the right side is not
        // checked.
        CheckTypes(left, s.BooleanTypes, s.BooleanSubTypes, AAllowUnknownTypes);
        if (type == fdtBoolean)
            check(s.BooleanTypes, s.BooleanSubTypes);
        return;
    case eoADD:
        // Dates and times on the left take only integers. An integer on the left also takes dates
        // and times, which is why its partner set is the subtractable one: Integer + Date is
        // accepted, Float + Date is not.
        CheckTypes(left, s.AddableTypes, s.AddableSubTypes, AAllowUnknownTypes);
        if (type == fdtDate || type == fdtTime || type == fdtTimestamp)
            check(s.IntegerTypes, s.IntegerSubTypes);
        else if (blobNotMemo)
            check(s.NoTypes, s.NoTypes);
        else if (textOrMemo && ComparisonPartner(left, right, types, subTypes))
            check(*types, *subTypes);
        else if (IsIntegerType(type))
            check(s.SubtractableTypes, s.SubtractableSubTypes);
        else if (type == fdtFloat || type == fdtBCD)
            check(s.NumericTypes, s.NumericSubTypes);
        return;
    case eoSUB:
        // The partner sets below mirror the cases of SubtractResultType, so that each accepted
        // pair has a result type. A Date takes a Date or an integer, a Time takes a Time or an
        // integer, and a Timestamp takes all of these. A number on the left takes only numbers.
        CheckTypes(left, s.SubtractableTypes, s.SubtractableSubTypes, AAllowUnknownTypes);
        if (type == fdtDate)
            check(MakeTypeSet({2, 5, 6, 12, 18}), MakeTypeSet({0, 29}));
        else if (IsNumericType(type))
            check(s.NumericTypes, s.NumericSubTypes);
        else if (type == fdtTime)
            check(MakeTypeSet({5, 6, 10, 12, 18}), MakeTypeSet({0, 29}));
        else if (type == fdtTimestamp)
            check(MakeTypeSet({2, 5, 6, 10, 11, 12, 18}), MakeTypeSet({0, 29}));
        return;
    case eoMUL:
    case eoDIV:
        CheckTypes(left, s.NumericTypes, s.NumericSubTypes, AAllowUnknownTypes);
        if (IsNumericType(type))
            check(s.NumericTypes, s.NumericSubTypes);
        return;
    default: // eoMOD
        CheckTypes(left, s.IntegerTypes, s.IntegerSubTypes, AAllowUnknownTypes);
        if (IsIntegerType(type))
            check(s.IntegerTypes, s.IntegerSubTypes);
        return;
    }
}

// Checks two arguments that have to agree in type. It resembles the "=" check but differs for
// blobs: a plain BLOB or Graphic accepts any blob here, while a Memo accepts a string or another
// Memo. ALeftExpToken decides which types ARightExpToken may have.
void TOSPRAXExprVerifier::CheckArgumentTypes(TOSPRAXExprToken* ALeftExpToken, TOSPRAXExprToken* ARightExpToken,
                                             bool AAllowUnknownTypes, bool ASetupParameters)
{
    const TTypeSets& s = Sets();
    // The parameter step has to run first, since the switch below goes by the type it may give to
    // the left argument.
    if (ASetupParameters)
        CheckArgumentParamTypes(ALeftExpToken, ARightExpToken);
    CheckTypes(ALeftExpToken, s.AnyTypes, s.AnySubTypes, AAllowUnknownTypes);
    TOSPRAXExprToken* right = ARightExpToken;
    const auto check = [&](const TOSPRAXTypeSet& ATypes, const TOSPRAXTypeSet& ASubTypes) {
        CheckTypes(right, ATypes, ASubTypes, AAllowUnknownTypes);
    };
    const bool rightString = right->DataType == fdtString;
    switch (ALeftExpToken->DataType) {
    case fdtString:
        // Both branches let the same strings through. For an argument that is no string the wider
        // sets also allow a Memo, and the error message names it.
        if (rightString)
            check(s.StringTypes, s.StringSubTypes);
        else
            check(s.StringOrMemoTypes, s.StringOrMemoSubTypes);
        return;
    case fdtDate:
    case fdtTimestamp:
        check(s.DateLikeTypes, s.DateLikeSubTypes);
        return;
    case fdtBlob:
        if (!IsMemo(ALeftExpToken))
            check(s.BlobTypes, s.BlobSubTypes);
        else if (rightString)
            check(s.StringTypes, s.StringSubTypes);
        else
            check(s.MemoTypes, s.MemoSubTypes);
        return;
    case fdtBoolean:
        check(s.BooleanLikeTypes, s.BooleanLikeSubTypes);
        return;
    case fdtSmallInt:
    case fdtInteger:
    case fdtWord:
    case fdtLargeInt:
        check(s.NumericOrBooleanTypes, s.NumericOrBooleanSubTypes);
        return;
    case fdtFloat:
    case fdtBCD:
        check(s.NumericTypes, s.NumericSubTypes);
        return;
    case fdtBytes:
    case fdtVarBytes:
        check(s.BytesTypes, s.BytesSubTypes);
        return;
    case fdtTime:
        check(s.TimeTypes, s.TimeSubTypes);
        return;
    default:
        return;
    }
}

// The target type is checked first, then the source against what can be turned into it. Strings,
// blobs and byte types as targets fall to the default case, where the source is not restricted.
void TOSPRAXExprVerifier::CheckCastTypes(TOSPRAXExprToken* ASourceToken, TOSPRAXExprToken* ADestToken,
                                         bool AAllowUnknownTypes)
{
    CheckTypes(ADestToken, Sets().AnyTypes, Sets().AnySubTypes, AAllowUnknownTypes);
    switch (ADestToken->DataType) {
    case fdtDate:
        // A Date can come from a string, a byte value, a Date or a Timestamp, but not from a Time,
        // which holds no date.
        CheckTypes(ASourceToken, MakeTypeSet({1, 2, 9, 11, 15}), MakeTypeSet({0, 31}), AAllowUnknownTypes);
        return;
    case fdtBoolean:
    case fdtSmallInt:
    case fdtInteger:
    case fdtFloat:
    case fdtBCD:
    case fdtWord:
    case fdtLargeInt:
        // Numbers and Booleans convert among each other and from strings and byte values. Date and
        // time types are refused, as are GUIDs, because subtype 50 is not in the set.
        CheckTypes(ASourceToken, MakeTypeSet({1, 4, 5, 6, 7, 8, 9, 12, 15, 18}), MakeTypeSet({0, 21, 29, 31}),
                   AAllowUnknownTypes);
        return;
    case fdtTime:
        // A Time can be taken from a Timestamp but not from a Date. A Timestamp, in the next case,
        // accepts both.
        CheckTypes(ASourceToken, MakeTypeSet({1, 9, 10, 11, 15}), MakeTypeSet({0, 31}), AAllowUnknownTypes);
        return;
    case fdtTimestamp:
        CheckTypes(ASourceToken, MakeTypeSet({1, 2, 9, 10, 11, 15}), MakeTypeSet({0, 31}), AAllowUnknownTypes);
        return;
    default:
        return;
    }
}

void TOSPRAXExprVerifier::CheckFieldTokenType(TOSPRAXExprToken* AExpToken)
{
    if (AExpToken->TokenType != etFIELD)
        ExpectedTokenTypesError(AExpToken, 1u << etFIELD);
}

void TOSPRAXExprVerifier::CheckConstantTokenType(TOSPRAXExprToken* AExpToken)
{
    if (AExpToken->TokenType != etCONST)
        ExpectedTokenTypesError(AExpToken, 1u << etCONST);
}

void TOSPRAXExprVerifier::CheckFieldConstantTokenType(TOSPRAXExprToken* AExpToken)
{
    if (AExpToken->TokenType != etFIELD && AExpToken->TokenType != etCONST)
        ExpectedTokenTypesError(AExpToken, (1u << etFIELD) | (1u << etCONST));
}

// Sets the storage size, and for BCD the scale, of a token that names a data type. Argument 0 is
// the operand, 1 the length and 2 the scale; each may be missing, and without a length the size
// comes from the operand or a default.
void TOSPRAXExprVerifier::VerifyDataTypeToken(TOSPRAXExprToken* AExpToken)
{
    static const std::string LengthError = "Length argument must be greater than 0 and less than or equal to 512";
    TOSPRAXExprToken* operand = AExpToken->GetArgumentExpToken(0);
    TOSPRAXExprToken* length = AExpToken->GetArgumentExpToken(1);
    TOSPRAXExprToken* scale = AExpToken->GetArgumentExpToken(2);
    // The value is read according to the token's DataType, so the callers run CheckIntegerTypes on
    // the token first.
    const auto valueOf = [](const TOSPRAXExprToken* AToken) {
        return NumericValueToInteger(AToken->DataType, AToken->Value());
    };
    switch (AExpToken->DataType) {
    case fdtString:
        if (AExpToken->SubType == fstGUID) {
            AExpToken->SetDataSize(DefaultGUIDSize);
        } else if (length != nullptr) {
            CheckIntegerTypes(length, false);
            const int64_t count = valueOf(length);
            // The limit of 512 counts bytes, and a wide character takes two: WIDECHAR(256) is 512
            // bytes and passes, WIDECHAR(257) is 514 and fails. The size stored below is in
            // characters plus one, so CHAR(20) gets 21, which DataTypeToSQLStr turns back into 20.
            const int64_t bytes = AExpToken->SubType == fstWideChar ? 2 * count : count;
            if (bytes < 1 || bytes > 512)
                GeneralError(AExpToken, LengthError);
            AExpToken->SetDataSize(static_cast<int32_t>(count + 1));
        } else {
            AExpToken->SetDataSize(operand != nullptr ? operand->DataSize() : 10);
        }
        return;
    case fdtBCD:
        AExpToken->SetDataSize(BCDSize);
        // For a BCD the length is only tested for being there and its value is not used. Without
        // both arguments the token keeps the decimals it had.
        if (length != nullptr && scale != nullptr) {
            CheckIntegerTypes(scale, false);
            AExpToken->DataDecimals = static_cast<uint8_t>(valueOf(scale));
            if (AExpToken->DataDecimals > 4)
                GeneralError(scale, "Scale argument must be an integer less than or equal to 4 but greater than or "
                                    "equal to 0");
        }
        return;
    case fdtBytes:
    case fdtVarBytes: {
        int64_t size = 0;
        if (length != nullptr) {
            CheckIntegerTypes(length, false);
            size = valueOf(length);
        } else {
            size = operand != nullptr ? operand->DataSize() : 10;
        }
        // Unlike the string case, this also tests a size taken over from the operand, so an
        // operand of more than 512 bytes is refused. The size has no extra one added: 20 bytes are
        // stored as 20.
        if (size < 1 || size > 512)
            GeneralError(AExpToken, LengthError);
        AExpToken->SetDataSize(static_cast<int32_t>(size));
        return;
    }
    case fdtBlob:
        // Without an operand the blob keeps the size it already has.
        if (operand != nullptr)
            AExpToken->SetDataSize(operand->DataSize());
        return;
    default: {
        int32_t size = 0;
        if (ResultSize(AExpToken->DataType, size))
            AExpToken->SetDataSize(size);
        return;
    }
    }
}

// Gives a string constant the date or time type of the token it stands against, so that a date
// column can be compared with quoted text. Nothing happens unless ALeftToken is a date, time or
// timestamp and ARightToken is a string constant that is no parameter, so callers can simply call
// it twice with the tokens swapped.
void TOSPRAXExprVerifier::VerifyDateTimeLiteral(TOSPRAXExprToken* ALeftToken, TOSPRAXExprToken* ARightToken)
{
    const uint8_t type = ALeftToken->DataType;
    if ((type != fdtDate && type != fdtTime && type != fdtTimestamp) || ARightToken->TokenType != etCONST ||
        ARightToken->DataType != fdtString || ARightToken->IsParameter)
        return;
    if (ARightToken->IsNull) {
        // '' is NULL: a NULL of the other side's type.
        ARightToken->DataType = type;
        ARightToken->SetDataSize(ALeftToken->DataSize());
        ARightToken->DataDecimals = ALeftToken->DataDecimals;
        // Until here the token held a string, so its value is zeroed to suit the new type. IsNull
        // stays set.
        evalvalue::ZeroValue(ARightToken);
        return;
    }
    // The text is converted inside the token's own value buffer, so the new DataType has to be set
    // right after it; otherwise the converted bytes would be read as a string. Text that does not
    // convert is reported with all three date and time types, whichever of them was wanted.
    if (!AnsiStrToDateTimeValue(ARightToken->Value(), ARightToken->ValueBufferSize(), type))
        ExpectedTypesError(ARightToken, MakeTypeSet({2, 10, 11}), MakeTypeSet({0}));
    ARightToken->DataType = type;
    ARightToken->SetDataSize(ALeftToken->DataSize());
    ARightToken->DataDecimals = ALeftToken->DataDecimals;
}

// ---- Error reports ------------------------------------------------------------------------------------------------

void TOSPRAXExprVerifier::ExpectedTypesError(TOSPRAXExprToken* AExpToken, const TOSPRAXTypeSet& AExpectedDataTypes,
                                             const TOSPRAXTypeSet& AExpectedSubTypes)
{
    // The position is that of the token itself and the message quotes its literal, so the reader
    // is led to the operand and not to the operator around it.
    GeneralError(AExpToken->Line, AExpToken->Column,
                 "Expected " + ExpectedTypesText(AExpectedDataTypes, AExpectedSubTypes) + " but instead found " +
                     AExpToken->TokenLiteral);
}

void TOSPRAXExprVerifier::ExpectedExpressionError(TOSPRAXExprToken* AExpToken, const std::string& AExpectedExpression)
{
    GeneralError(AExpToken->Line, AExpToken->Column,
                 "Expected " + AExpectedExpression + " but instead found " + AExpToken->TokenLiteral);
}

void TOSPRAXExprVerifier::ExpectedTokenTypesError(TOSPRAXExprToken* AExpToken, uint16_t AExpectedTokenTypes)
{
    GeneralError(AExpToken->Line, AExpToken->Column,
                 "Expected " + ExpectedTokenTypesText(AExpectedTokenTypes) + " but instead found " +
                     AExpToken->TokenLiteral);
}

// All reports end here. The error code, database and table names and the context text are members,
// so they must be set before a verification starts. The callers go on as if this never returned:
// VerifyToken, for one, uses an operand right after reporting that it is null.
void TOSPRAXExprVerifier::GeneralError(int32_t ALine, int32_t AColumn, const std::string& AErrorMessage)
{
    RaiseEngineError(ErrorCode, {.DatabaseName = ErrorDBName,
                                 .TableName = ErrorTableName,
                                 .Message = AErrorMessage + " in " + ErrorContext,
                                 .Line = ALine,
                                 .Column = AColumn});
}

void TOSPRAXExprVerifier::GeneralError(TOSPRAXExprToken* AExpToken, const std::string& AErrorMessage)
{
    // This overload asks FindLastPositionToken for the place to report and falls back to the token
    // itself when there is none.
    const TOSPRAXExprToken* place = FindLastPositionToken(AExpToken);
    if (place == nullptr)
        place = AExpToken;
    GeneralError(place->Line, place->Column, AErrorMessage);
}

// Passes the token's own line and column directly, without the FindLastPositionToken lookup that
// the token overload of GeneralError makes.
void TOSPRAXExprVerifier::NestingError(TOSPRAXExprToken* AToken)
{
    GeneralError(AToken->Line, AToken->Column, "Expression nested too deeply");
}

} // namespace osprax
