// Operator and conversion typing: the operand rules and result types of binary and unary operators and predicates,
// dynamic parameters typed from their counterparts, literal checks, assignability, casts, widening and the
// unification of conditional results, and data type definitions.
#include <algorithm>
#include <limits>
#include <memory>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_date.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalidater.h"

namespace hlv {

namespace {

using TSet = THLVTypeSet;
using namespace hlvsubtypes;
using namespace hlvtyping;

// SMALLINT, INTEGER and BIGINT. The rules below give data types by name and by number alike: 1
// CHAR, 2 BYTE, 3 BLOB, 4 BOOLEAN, 5 to 7 the integers, 8 and 9 FLOAT and DECIMAL, 10 DATE, 11
// TIME, 12 TIMESTAMP, 13 YEAR_MONTH, 14 DAY_TIME.
const TSet IntegerTypes = TSet::Range(5, 7);
// Day-time subtypes without a day field.
const TSet TimeOfDaySubTypes{8, 16, 24, 32, 48, 56, 64, 96, 112, 120};

bool IsInterval(int32_t ADataType) { return ADataType == HLV_TYPE_YEAR_MONTH || ADataType == HLV_TYPE_DAY_TIME; }

// A day-time subtype is a set of bits, one for each field, so a single field is a single bit. Only
// such an interval can stand beside a plain integer, as the integer then counts units of that one
// field.
bool IsSingleField(int32_t ASubType)
{
    return ASubType == 8 || ASubType == 16 || ASubType == 32 || ASubType == 64 || ASubType == 128;
}

// Tests the bit, so it holds for DAY alone (128) and for every interval that starts with it, such
// as 192 or 248.
bool HasDayField(int32_t ASubType) { return (ASubType & HLV_INTERVAL_DAY) != 0; }

// An interval's fields run without gaps (HOUR TO SECOND has MINUTE): the fields of two intervals together are
// widened to the interval that covers them.
int32_t CoverIntervalFields(int32_t AFields)
{
    // Needed for more than speed: with 0 the lowest bit would be 0 too, and the filling loop below
    // would double 0 forever.
    if (AFields == 0)
        return 0;
    // Isolates the lowest set bit. With fields 64 and 16 the input is 80, low becomes 16, high
    // climbs to 64, and the loop sets 16, 32 and 64, which gives 112.
    int32_t low = AFields & -AFields;
    int32_t high = 1;
    while (high * 2 <= AFields)
        high *= 2;
    int32_t fields = 0;
    for (int32_t bit = low; bit <= high; bit *= 2)
        fields |= bit;
    return fields;
}

// Operands of comparisons: a row value constructor, or a query of more than one visible select column.
bool IsRowOperand(const THLVExprToken* AToken)
{
    // A query of one visible column is a scalar here, not a row, and goes through the ordinary
    // operand rules.
    if (AToken == nullptr)
        return false;
    if (AToken->TokenType == ttROWVALUE)
        return true;
    return AToken->TokenType == ttQUERY && VisibleSelectColumns(AToken).size() > 1;
}

std::vector<THLVExprToken*> RowMembers(THLVExprToken* AToken)
{
    // Expects a token that IsRowOperand accepted. The members come in select or argument order,
    // since CheckRowComparison pairs them by position, and a row value's argument may be null.
    if (AToken->TokenType == ttQUERY)
        return VisibleSelectColumns(AToken);
    std::vector<THLVExprToken*> members;
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        members.push_back(AToken->Argument(i));
    return members;
}

bool IsComparison(THLVTokenOperator AOperator)
{
    return AOperator == toEQ || AOperator == toNE || AOperator == toGE || AOperator == toGT || AOperator == toLE ||
           AOperator == toLT;
}

// What the right operand must be, by the operator and the left operand.
THLVTypeRule RightOperandRule(THLVTokenOperator AOperator, const THLVExprToken& ALeft, const THLVExprToken& ARight)
{
    // The left operand must have passed its own check in CheckBinaryOperands before this is asked.
    // A combination without a rule returns the empty one, which admits no type, so CheckType then
    // reports the right operand.
    const int32_t lt = ALeft.DataType();
    const int32_t ls = ALeft.SubType();
    // A rule holds one set of types and one set of subtypes that are tested independently, so it
    // cannot tie a subtype to one of its types. Where text and BLOB need different subtypes, the
    // rule is therefore picked by what the right operand actually is.
    const bool rightLob = ARight.DataType() == HLV_TYPE_BLOB;
    const bool leftText = lt == HLV_TYPE_CHAR || (lt == HLV_TYPE_BLOB && ls == HLV_SUBTYPE_CLOB);
    switch (AOperator) {
    case toADD:
        if (leftText)
            return rightLob ? THLVTypeRule{{3}, {150}} : THLVTypeRule{{1}, Text};
        if (lt == HLV_TYPE_BYTE || lt == HLV_TYPE_BLOB)
            return rightLob ? THLVTypeRule{{3}, {0}} : THLVTypeRule{{2}, Text};
        // An integer may be added to an interval of one field only; beside an interval of several
        // fields it would not be clear which of them it counts.
        if (IntegerTypes.Has(lt))
            return {NumericTypes + TSet{13, 14}, SingleField};
        if (lt == HLV_TYPE_FLOAT || lt == HLV_TYPE_DECIMAL)
            return {NumericTypes, NoSubType};
        if (lt == HLV_TYPE_DATE || lt == HLV_TYPE_TIMESTAMP)
            return {{13, 14}, YearMonth + DayTime};
        if (lt == HLV_TYPE_TIME)
            return {{14}, TimeOfDaySubTypes};
        // A YEAR TO MONTH interval drops the integers from its set, because it has two fields and
        // a bare number names neither.
        if (lt == HLV_TYPE_YEAR_MONTH)
            return ls == HLV_INTERVAL_YEAR_TO_MONTH ? THLVTypeRule{TSet::Range(10, 13), YearMonth + NoSubType}
                                                    : THLVTypeRule{IntegerTypes + TSet::Range(10, 13),
                                                                   YearMonth + NoSubType};
        if (lt == HLV_TYPE_DAY_TIME) {
            TSet types = TSet{10, 11, 12, 14} + (IsSingleField(ls) ? IntegerTypes : TSet());
            // A time of day plus an interval with days has no result.
            if (HasDayField(ls))
                types.Exclude(HLV_TYPE_TIME);
            return {types, DayTime + NoSubType};
        }
        return {};
    case toDIV:
    case toMUL:
        if (IntegerTypes.Has(lt))
            return AOperator == toMUL ? THLVTypeRule{NumericTypes + TSet{13, 14}, SingleField}
                                      : THLVTypeRule{NumericTypes, NoSubType};
        if (lt == HLV_TYPE_FLOAT || lt == HLV_TYPE_DECIMAL)
            return {NumericTypes, NoSubType};
        // An interval is multiplied or divided by a number only.
        return {IntegerTypes, NoSubType};
    case toMOD: return {IntegerTypes, NoSubType};
    case toSUB:
        // Unlike addition, subtraction does not take an interval after a number: interval minus
        // integer is allowed further down, integer minus interval is not.
        if (NumericTypes.Has(lt))
            return {NumericTypes, NoSubType};
        // A TIMESTAMP cannot be subtracted from a DATE, while the reverse is allowed below.
        // BinaryResultType has the same asymmetry, and the two must be changed together.
        if (lt == HLV_TYPE_DATE)
            return {{10, 13, 14}, NotText};
        // Only intervals without a day field may be taken from a TIME, for the same reason as in
        // addition.
        if (lt == HLV_TYPE_TIME)
            return {{11, 14}, TimeOfDaySubTypes + NoSubType};
        if (lt == HLV_TYPE_TIMESTAMP)
            return {{10, 12, 13, 14}, NotText};
        if (lt == HLV_TYPE_YEAR_MONTH)
            return ls == HLV_INTERVAL_YEAR_TO_MONTH ? THLVTypeRule{{13}, YearMonth + NoSubType}
                                                    : THLVTypeRule{IntegerTypes + TSet{13}, YearMonth + NoSubType};
        if (lt == HLV_TYPE_DAY_TIME)
            return {TSet{14} + (IsSingleField(ls) ? IntegerTypes : TSet()), DayTime + NoSubType};
        return {};
    default: // the comparisons
        if (leftText)
            return rightLob ? THLVTypeRule{{3}, {150}} : THLVTypeRule{{1}, Text};
        if (lt == HLV_TYPE_BYTE || (lt == HLV_TYPE_BLOB && (AOperator != toEQ && AOperator != toNE)))
            return rightLob ? THLVTypeRule{{3}, {0}} : THLVTypeRule{{2}, Text};
        if (lt == HLV_TYPE_BLOB)
            return {{2, 3}, Text};
        if (lt == HLV_TYPE_BOOLEAN)
            return {TSet::Range(4, 7), NoSubType};
        if (IntegerTypes.Has(lt))
            return {TSet::Range(4, 9) + TSet{13, 14}, SingleField};
        if (lt == HLV_TYPE_FLOAT || lt == HLV_TYPE_DECIMAL)
            return {NumericTypes, NoSubType};
        // DATE and TIMESTAMP compare with each other in both directions; a TIME compares with a
        // TIME only.
        if (lt == HLV_TYPE_DATE || lt == HLV_TYPE_TIMESTAMP)
            return {{10, 12}, NoSubType};
        if (lt == HLV_TYPE_TIME)
            return {{11}, NoSubType};
        // Subtype 0 is listed for the integers, ls for an interval of the same field. YEAR TO
        // MONTH compares with its own kind only.
        if (lt == HLV_TYPE_YEAR_MONTH)
            return ls == HLV_INTERVAL_YEAR_TO_MONTH ? THLVTypeRule{{13}, {6}}
                                                    : THLVTypeRule{IntegerTypes + TSet{13}, {0, ls}};
        // Comparison is stricter than arithmetic: subtype 64 takes an integer or another 64, while
        // 96 takes nothing but 96, although 64 and 96 can be added.
        if (lt == HLV_TYPE_DAY_TIME)
            return IsSingleField(ls) ? THLVTypeRule{IntegerTypes + TSet{14}, {0, ls}} : THLVTypeRule{{14}, {ls}};
        return {};
    }
}

} // namespace

// ---- Checks -------------------------------------------------------------------------------------------------------

void THLVExprValidater::CheckType(THLVExprToken* AToken, const THLVTypeSet& ATypes, const THLVTypeSet& ASubTypes)
{
    // Type and subtype must both be in their sets. The sets are not paired, so a caller that needs
    // a certain subtype for one type only has to choose its sets by the token's type first, as
    // CheckCharacter does.
    if (!ATypes.Has(AToken->DataType()) || !ASubTypes.Has(AToken->SubType()))
        ErrorType(AToken, ATypes, ASubTypes);
}

void THLVExprValidater::CheckCharacter(THLVExprToken* AToken)
{
    // A BLOB passes as text only with the CLOB subtype; testing the type first also makes the
    // error name the rule that fits the operand.
    if (AToken->DataType() == HLV_TYPE_BLOB)
        CheckType(AToken, {HLV_TYPE_BLOB}, {HLV_SUBTYPE_CLOB});
    else
        CheckType(AToken, {HLV_TYPE_CHAR}, Text);
}

void THLVExprValidater::CheckInteger(THLVExprToken* AToken) { CheckType(AToken, IntegerTypes, NoSubType); }

void THLVExprValidater::CheckBoolean(THLVExprToken* AToken) { CheckType(AToken, {HLV_TYPE_BOOLEAN}, NoSubType); }

void THLVExprValidater::CheckNoRowValue(THLVExprToken* AToken)
{
    // Catches row value constructors only. A query of several columns is not a ttROWVALUE token
    // and passes this check.
    if (AToken != nullptr && AToken->TokenType == ttROWVALUE)
        ErrorInvalid(AToken, u"row values not allowed");
}

void THLVExprValidater::CheckNoArray(THLVExprToken* AToken)
{
    if (AToken != nullptr && AToken->TokenType == ttARRAYREF)
        ErrorInvalid(AToken, u"array references not allowed");
}

void THLVExprValidater::CheckNotBlob(THLVExprToken* AToken)
{
    if (AToken != nullptr && AToken->DataType() == HLV_TYPE_BLOB)
        ErrorInvalid(AToken, u"BLOB expressions not allowed");
}

// ---- Binary operators ---------------------------------------------------------------------------------------------

void THLVExprValidater::InferDynamicParams(THLVExprToken* ALeft, THLVExprToken* ARight)
{
    // Has to run before the operand types are checked, since a parameter has no type of its own
    // until its counterpart supplies one. With a parameter on both sides, as in ? = ?, there is
    // nothing to infer from; with none, nothing happens.
    const bool left = IsDynamic(ALeft);
    const bool right = IsDynamic(ARight);
    if (left && right)
        ErrorInvalid(ALeft, u"dynamic parameter type cannot be inferred");
    if (left)
        TypeDynamicParam(ALeft, *ARight);
    else if (right)
        TypeDynamicParam(ARight, *ALeft);
}

void THLVExprValidater::CheckRowComparison(THLVTokenOperator AOperator, THLVExprToken* ALeft, THLVExprToken* ARight,
                                           bool AInfer)
{
    // It is enough for one side to be a row for CheckBinaryOperands to come here, so each side is
    // tested again and the one that is not a row is reported.
    if (!IsRowOperand(ALeft))
        ErrorExpected(ALeft, u"row value");
    if (!IsRowOperand(ARight))
        ErrorExpected(ARight, u"row value");
    const std::vector<THLVExprToken*> left = RowMembers(ALeft);
    const std::vector<THLVExprToken*> right = RowMembers(ARight);
    if (left.size() != right.size())
        ErrorInvalid(ARight, u"invalid number of row value members specified");
    // Each pair goes back through CheckBinaryOperands as a comparison of its own, so nested rows
    // recurse and, with AInfer set, a parameter in one row takes its type from the member at the
    // same position in the other. No token is passed, because a pair has no operator token.
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] != nullptr && right[i] != nullptr)
            CheckBinaryOperands(nullptr, AOperator, left[i], right[i], AInfer);
}

void THLVExprValidater::CheckSubInterval(THLVExprToken* AToken)
{
    THLVExprToken* left = AToken->LeftToken();
    THLVExprToken* right = AToken->RightToken();
    const int32_t sub = AToken->SubType();
    // The fields asked for decide which operands make sense: with years, months or days both sides
    // need a date part. Subtype 192 contains the day bit 128 and takes this branch, 96 does not.
    const bool dateDifference = AToken->DataType() == HLV_TYPE_YEAR_MONTH || HasDayField(sub);
    if (dateDifference) {
        CheckType(left, {HLV_TYPE_DATE, HLV_TYPE_TIMESTAMP}, NoSubType);
        // A DATE on the left allows only a DATE on the right, whereas a TIMESTAMP takes either.
        if (left->DataType() == HLV_TYPE_DATE)
            CheckType(right, {HLV_TYPE_DATE}, NoSubType);
        else
            CheckType(right, {HLV_TYPE_DATE, HLV_TYPE_TIMESTAMP}, NoSubType);
        return;
    }
    // Without a day field a TIME will do as well. A TIMESTAMP on the left takes any of DATE, TIME
    // and TIMESTAMP; otherwise both sides must have the same type.
    CheckType(left, TSet::Range(10, 12), NoSubType);
    if (left->DataType() == HLV_TYPE_TIMESTAMP)
        CheckType(right, TSet::Range(10, 12), NoSubType);
    else
        CheckType(right, {left->DataType()}, NoSubType);
}

void THLVExprValidater::CheckBinaryOperands(THLVExprToken* AToken, THLVTokenOperator AOperator, THLVExprToken* ALeft,
                                            THLVExprToken* ARight, bool AInfer)
{
    // Works in two passes over the operator. The first settles rows and dynamic parameters, the
    // second checks the left operand by the operator and then the right one by the left. A null
    // AToken means a pair without an operator token, as from row members, BETWEEN and IN.
    switch (AOperator) {
    case toSUBINTERVAL:
        // The rule here depends on the interval the token itself carries, so without a token there
        // is nothing to check against.
        if (AToken != nullptr)
            CheckSubInterval(AToken);
        return;
    // MOD does not type a dynamic parameter from its other operand; one arrives at the type checks
    // below as it is.
    case toMOD:
        CheckNoRowValue(ALeft);
        CheckNoRowValue(ARight);
        break;
    case toEQ:
    case toNE:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
        // Comparisons are the one group that accepts rows. The members have then been checked pair
        // by pair, and the scalar checks below must not see the row tokens.
        if (IsRowOperand(ALeft) || IsRowOperand(ARight)) {
            CheckRowComparison(AOperator, ALeft, ARight, AInfer);
            return;
        }
        if (AInfer)
            InferDynamicParams(ALeft, ARight);
        break;
    // AND and OR come through here too, so a parameter beside a Boolean operand becomes Boolean
    // before CheckBoolean looks at it.
    default:
        CheckNoRowValue(ALeft);
        CheckNoRowValue(ARight);
        if (AInfer)
            InferDynamicParams(ALeft, ARight);
        break;
    }
    switch (AOperator) {
    case toAND:
    case toOR:
        CheckBoolean(ALeft);
        CheckBoolean(ARight);
        return;
    case toADD: CheckType(ALeft, {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, All); break;
    case toDIV:
    // SingleField keeps intervals of several fields, such as YEAR TO MONTH, from being multiplied
    // or divided.
    case toMUL: CheckType(ALeft, NumericTypes + TSet{13, 14}, SingleField); break;
    case toEQ:
    case toNE: CheckType(ALeft, TSet::Range(1, 14), All); break;
    case toMOD: CheckType(ALeft, IntegerTypes + TSet{13, 14}, SingleField); break;
    case toSUB: CheckType(ALeft, TSet::Range(5, 14), NotText); break;
    default:
        // Operators without a rule in this method leave with only the row check and the inference
        // done.
        if (!IsComparison(AOperator))
            return;
        // Unlike = and <>, the ordering comparisons do not take a BOOLEAN (4) on the left.
        CheckType(ALeft, TSet{1, 2, 3} + TSet::Range(5, 14), All);
        break;
    }
    // Must follow the check of the left operand, whose type selects the rule. With an unsuitable
    // left operand the rule could be empty, and the error would point at the wrong side.
    CheckType(ARight, RightOperandRule(AOperator, *ALeft, *ARight));
}

int32_t THLVExprValidater::BinaryResultType(THLVTokenOperator AOperator, const THLVExprToken& ALeft,
                                            const THLVExprToken& ARight)
{
    // Returns 0 where the operands have no result. The cases mirror RightOperandRule: a type
    // admitted there needs a result here, so a new combination has to be added to both.
    const int32_t l = ALeft.DataType();
    const int32_t r = ARight.DataType();
    const bool rightInteger = r >= 5 && r <= 7;
    // Numbers with numbers: the wider integer, else Float or Decimal; with ASmallest the integer result's floor.
    const auto numeric = [&](int32_t ASmallest) -> int32_t {
        // FLOAT wins over everything numeric and DECIMAL over the integers: DECIMAL with BIGINT
        // stays DECIMAL, DECIMAL with FLOAT becomes FLOAT.
        if (l == HLV_TYPE_FLOAT)
            return r >= 5 && r <= 9 ? HLV_TYPE_FLOAT : 0;
        if (l == HLV_TYPE_DECIMAL)
            return r == HLV_TYPE_FLOAT ? HLV_TYPE_FLOAT : (r >= 5 && r <= 9 ? HLV_TYPE_DECIMAL : 0);
        if (r == HLV_TYPE_FLOAT || r == HLV_TYPE_DECIMAL)
            return r;
        if (!rightInteger)
            return 0;
        // The result is never narrower than INTEGER: SMALLINT with SMALLINT gives INTEGER,
        // SMALLINT with BIGINT gives BIGINT.
        return std::max({ASmallest, l == HLV_TYPE_BIGINT || r == HLV_TYPE_BIGINT ? HLV_TYPE_BIGINT : HLV_TYPE_INTEGER});
    };
    switch (AOperator) {
    case toAND:
    case toOR:
    case toEQ:
    case toNE:
    case toGE:
    case toGT:
    case toLE:
    case toLT: return HLV_TYPE_BOOLEAN;
    case toADD:
        switch (l) {
        case 1: return r == 1 ? 1 : r == 3 ? 3 : 0;
        case 2: return r == 2 ? 2 : r == 3 ? 3 : 0;
        case 3: return r >= 1 && r <= 3 ? 3 : 0;
        case 5:
        case 6:
        case 7: return IsInterval(r) ? r : numeric(HLV_TYPE_INTEGER);
        case 8:
        case 9: return numeric(HLV_TYPE_INTEGER);
        case 10:
            if (r == 13)
                return 10;
            // A DATE moved by whole days stays a DATE. Any other day-time interval can land within
            // a day, so the result is a TIMESTAMP: DAY gives 10, DAY TO HOUR gives 12.
            return r == 14 ? (ARight.SubType() == HLV_INTERVAL_DAY ? 10 : 12) : 0;
        // A TIME has no date to carry days into, so an interval with a day field gives no result.
        case 11: return r == 14 && !HasDayField(ARight.SubType()) ? 11 : 0;
        case 12: return IsInterval(r) ? 12 : 0;
        case 13:
            if (rightInteger || r == 13)
                return 13;
            return r == 10 ? 10 : (r == 11 || r == 12) ? 12 : 0;
        case 14:
            if (rightInteger || r == 14)
                return 14;
            // The interval may stand first in an addition; these cases repeat those of DATE, TIME
            // and TIMESTAMP on the left with the operands swapped.
            if (r == 10)
                return ALeft.SubType() == HLV_INTERVAL_DAY ? 10 : 12;
            if (r == 11)
                return HasDayField(ALeft.SubType()) ? 0 : 11;
            return r == 12 ? 12 : 0;
        default: return 0;
        }
    case toSUB:
        switch (l) {
        case 5:
        case 6:
        case 7:
        case 8:
        case 9: return numeric(HLV_TYPE_INTEGER);
        case 10:
            // The difference of two dates is a DAY_TIME interval; BinaryResultSubType supplies its
            // fields.
            if (r == 10)
                return 14;
            if (r == 13)
                return 10;
            return r == 14 ? (ARight.SubType() == HLV_INTERVAL_DAY ? 10 : 12) : 0;
        case 11:
            if (r == 11)
                return 14;
            return r == 14 && !HasDayField(ARight.SubType()) ? 11 : 0;
        case 12: return r == 10 || r == 12 ? 14 : IsInterval(r) ? 12 : 0;
        case 13: return rightInteger || r == 13 ? 13 : 0;
        case 14: return rightInteger || r == 14 ? 14 : 0;
        default: return 0;
        }
    case toMUL:
        // An interval keeps its type when scaled by an integer. Multiplication also takes the
        // integer first, as the next test allows; division does not.
        if (IsInterval(l))
            return rightInteger ? l : 0;
        if (l >= 5 && l <= 7 && IsInterval(r))
            return r;
        return l >= 5 && l <= 9 ? numeric(HLV_TYPE_INTEGER) : 0;
    case toDIV:
        if (IsInterval(l))
            return rightInteger ? l : 0;
        // Dividing two integers gives FLOAT, not an integer, so 7 / 2 keeps its fraction. A
        // DECIMAL divisor gives DECIMAL.
        if (l >= 5 && l <= 7)
            return rightInteger || r == HLV_TYPE_FLOAT ? HLV_TYPE_FLOAT : r == HLV_TYPE_DECIMAL ? HLV_TYPE_DECIMAL : 0;
        return l == 8 || l == 9 ? numeric(HLV_TYPE_INTEGER) : 0;
    case toMOD:
        if (IsInterval(l))
            return rightInteger ? l : 0;
        return l >= 5 && l <= 7 && rightInteger ? numeric(HLV_TYPE_INTEGER) : 0;
    default: return 0;
    }
}

int32_t THLVExprValidater::BinaryResultSubType(THLVTokenOperator AOperator, const THLVExprToken& ALeft,
                                               const THLVExprToken& ARight)
{
    const int32_t l = ALeft.DataType();
    const int32_t r = ARight.DataType();
    switch (AOperator) {
    case toADD:
        // The bitwise AND keeps only what both subtypes share, so a fixed-length text joined to
        // one of subtype 0 gives subtype 0. A BLOB on the right decides alone, as the result is
        // then a BLOB.
        if (l == HLV_TYPE_CHAR || l == HLV_TYPE_BYTE)
            return r == HLV_TYPE_BLOB ? ARight.SubType() : (ALeft.SubType() & ARight.SubType());
        if (l == HLV_TYPE_BLOB)
            return ALeft.SubType();
        break;
    case toSUB:
        // A difference takes the finest fields its operands can fill: days for dates, hours to
        // milliseconds for times, days to milliseconds once a TIMESTAMP is on the left.
        // Subtracting an interval instead gives a date or time again, which has no subtype.
        if (l == HLV_TYPE_DATE)
            return r == HLV_TYPE_DATE ? HLV_INTERVAL_DAY : 0;
        if (l == HLV_TYPE_TIME)
            return r == HLV_TYPE_TIME ? HLV_INTERVAL_HOUR_TO_MSECOND : 0;
        if (l == HLV_TYPE_TIMESTAMP)
            return r == HLV_TYPE_DATE || r == HLV_TYPE_TIMESTAMP ? HLV_INTERVAL_DAY_TO_MSECOND : 0;
        break;
    default: break;
    }
    // For integer + interval or integer * interval the fields come from the interval on the right.
    if ((AOperator == toADD || AOperator == toMUL) && l >= 5 && l <= 7)
        return IsInterval(r) ? ARight.SubType() : ALeft.SubType();
    // Two intervals give one that covers the fields of both: 64 with 16 is 80, which
    // CoverIntervalFields widens to 112. A number on the right leaves the fields as they are.
    if ((AOperator == toADD || AOperator == toSUB || AOperator == toMUL || AOperator == toDIV || AOperator == toMOD) &&
        IsInterval(l))
        return IsInterval(r) ? CoverIntervalFields(ALeft.SubType() | ARight.SubType()) : ALeft.SubType();
    return 0;
}

int32_t THLVExprValidater::BinaryResultCollation(THLVTokenOperator AOperator, const THLVExprToken& ALeft,
                                                 const THLVExprToken& ARight)
{
    (void)ARight;
    // The left operand's collation wins and the right one's is not consulted. Operators other than
    // addition give 0.
    const bool text = ALeft.DataType() == HLV_TYPE_CHAR ||
                      (ALeft.DataType() == HLV_TYPE_BLOB && ALeft.SubType() == HLV_SUBTYPE_CLOB);
    return AOperator == toADD && text ? ALeft.Collation : 0;
}

void THLVExprValidater::ValidateBinary(THLVExprToken* AToken)
{
    THLVExprToken* left = AToken->LeftToken();
    THLVExprToken* right = AToken->RightToken();
    // The error methods are relied on not to return: directly after this test both operands are
    // used without another null check.
    if (left == nullptr || right == nullptr)
        ErrorInvalid(AToken, u"an operand is missing");
    // The operands come first, because the checks and the result below are worked out from their
    // types.
    ValidateExpr(left);
    ValidateExpr(right);
    CheckNoArray(left);
    CheckNoArray(right);
    const THLVTokenOperator op = AToken->TokenOperator;
    CheckBinaryOperands(AToken, op, left, right, true);
    // A subinterval already carries its type, which CheckSubInterval used to judge the operands,
    // so nothing is derived for it.
    if (op == toSUBINTERVAL)
        return;
    const int32_t type = BinaryResultType(op, *left, *right);
    // Type, length and scale are read before AssignType replaces them. If the token already had
    // the derived type, its length and scale are put back below where no rule computes new ones.
    const bool sameType = type == AToken->DataType();
    const int32_t length = AToken->Length();
    const int32_t scale = AToken->Scale();
    // The type as a token of that type has it (made in place: one for every binary operator validated).
    THLVExprToken result;
    result.SetDataType(type);
    result.SetSubType(BinaryResultSubType(op, *left, *right));
    AToken->AssignType(result);
    if (type == HLV_TYPE_CHAR || (type == HLV_TYPE_BLOB && AToken->SubType() == HLV_SUBTYPE_CLOB))
        AToken->Collation = BinaryResultCollation(op, *left, *right);
    const auto text = [](const THLVExprToken* A) {
        return A->DataType() == HLV_TYPE_CHAR || A->DataType() == HLV_TYPE_BLOB;
    };
    if (op == toADD && text(left) && text(right)) {
        // Joined text is as long as both parts together. The sum is formed in 64 bits and capped:
        // 2,000,000,000 twice is 4,000,000,000, which would overflow a 32-bit length and becomes
        // 2,147,483,647.
        const int64_t sum = static_cast<int64_t>(left->Length()) + right->Length();
        AToken->SetLength(static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max())));
    } else if (type == HLV_TYPE_CHAR)
        AToken->SetLength(std::max(left->Length(), right->Length()));
    else if (sameType)
        AToken->SetLength(length);
    // The larger scale of the two operands is used whatever the operator: scales 2 and 4 give 4,
    // in a multiplication too.
    if (type == HLV_TYPE_DECIMAL)
        AToken->SetScale(std::max(left->Scale(), right->Scale()));
    else if (sameType)
        AToken->SetScale(scale);
}

// ---- Unary operators, predicates, literals ------------------------------------------------------------------------

void THLVExprValidater::ValidateUnary(THLVExprToken* AToken)
{
    THLVExprToken* operand = AToken->LeftToken();
    if (operand == nullptr)
        ErrorInvalid(AToken, u"an operand is missing");
    ValidateExpr(operand);
    CheckNoRowValue(operand);
    CheckNoArray(operand);
    // Negation takes numbers and intervals and hands on the operand's type unchanged. A parameter
    // is refused, as it could be any of these and no other operand narrows it down.
    if (AToken->TokenOperator == toNEGATE) {
        if (IsDynamic(operand))
            ErrorInvalid(operand, u"dynamic parameter type cannot be inferred");
        CheckType(operand, NumericTypes + TSet{13, 14}, NotText);
        AToken->AssignType(*operand);
        return;
    }
    // Any unary operator other than negation is treated as logical, so a parameter can only be
    // Boolean here.
    if (IsDynamic(operand))
        TypeDynamicParam(operand, *TypeToken(HLV_TYPE_BOOLEAN));
    CheckBoolean(operand);
    auto result = TypeToken(HLV_TYPE_BOOLEAN);
    AToken->AssignType(*result);
}

void THLVExprValidater::ValidatePredicate(THLVExprToken* AToken)
{
    // Validates one argument and returns it, or null if it is absent, which leaves each case to
    // decide whether that argument is required.
    const auto validate = [&](int32_t AIndex, bool ANoRow) {
        THLVExprToken* argument = AToken->Argument(AIndex);
        if (argument == nullptr)
            return argument;
        ValidateExpr(argument);
        if (ANoRow)
            CheckNoRowValue(argument);
        CheckNoArray(argument);
        return argument;
    };
    if (AToken->Argument(0) == nullptr)
        ErrorInvalid(AToken, u"an operand is missing");
    switch (AToken->TokenOperator) {
    case toBETWEEN:
    case toNOTBETWEEN:
    case toIN:
    case toNOTIN: {
        // The first argument that is not a parameter serves as the model for all parameters. All
        // arguments are validated before any parameter is typed, since the model may come later:
        // in ? IN (1, 2) the tested value takes the type of 1.
        const THLVExprToken* model = nullptr;
        for (int32_t i = 0; i < AToken->NumArguments(); ++i) {
            const THLVExprToken* argument = validate(i, false);
            if (model == nullptr && argument != nullptr && !IsDynamic(argument))
                model = argument;
        }
        if (model == nullptr)
            ErrorInvalid(AToken->Argument(0), u"dynamic parameter type cannot be inferred");
        for (int32_t i = 0; i < AToken->NumArguments(); ++i)
            if (IsDynamic(AToken->Argument(i)))
                TypeDynamicParam(AToken->Argument(i), *model);
        // The tested value is argument 0, and each bound or list entry is checked against it as if
        // compared with =. That route also admits rows. Inference is off because the parameters
        // were typed just above.
        for (int32_t i = 1; i < AToken->NumArguments(); ++i)
            if (AToken->Argument(i) != nullptr)
                CheckBinaryOperands(nullptr, toEQ, AToken->Argument(0), AToken->Argument(i), false);
        return;
    }
    case toISNULL:
    // Any operand will do, including a row value or a parameter left without a type, as only its
    // being null matters.
    case toISNOTNULL: validate(0, false); return;
    case toLIKE:
    case toNOTLIKE: {
        THLVExprToken* left = validate(0, true);
        THLVExprToken* right = validate(1, true);
        THLVExprToken* escape = validate(2, true);
        if (right == nullptr)
            ErrorInvalid(AToken, u"an operand is missing");
        // One parameter may be typed, not both. A pattern parameter takes the type of the tested
        // value, while a tested parameter becomes CHAR whatever the pattern is.
        if (IsDynamic(left) && IsDynamic(right))
            ErrorInvalid(left, u"dynamic parameter type cannot be inferred");
        if (IsDynamic(right))
            TypeDynamicParam(right, *left);
        else if (IsDynamic(left))
            TypeDynamicParam(left, *TypeToken(HLV_TYPE_CHAR));
        CheckCharacter(left);
        CheckCharacter(right);
        // The escape is optional. It has to be a constant, because its length is tested here and
        // not when the statement runs.
        if (escape != nullptr) {
            if (escape->TokenType != ttCONST)
                ErrorExpectedKinds(escape, {ttCONST});
            CheckCharacter(escape);
            if (escape->TokenConstant.size() > 1)
                ErrorInvalid(escape, u"only a single character allowed");
        }
        return;
    }
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY: {
        THLVExprToken* left = validate(0, true);
        THLVExprToken* right = validate(1, true);
        if (right == nullptr)
            ErrorInvalid(AToken, u"an operand is missing");
        // Only the search text can be a parameter, and it is always CHAR; the left side must be a
        // column reference, as the text index belongs to a column.
        if (IsDynamic(right))
            TypeDynamicParam(right, *TypeToken(HLV_TYPE_CHAR));
        if (left->TokenType != ttCOLUMNREF)
            ErrorExpectedKinds(left, {ttCOLUMNREF});
        CheckCharacter(left);
        CheckCharacter(right);
        // Comes last, after the operand is known to be a column of a character type.
        if (!IsTextIndexedColumn(left))
            ErrorInvalid(left, u"CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a "
                               u"matching collation");
        return;
    }
    default: return;
    }
}

void THLVExprValidater::ValidateConstant(THLVExprToken* AToken)
{
    // The literal is parsed only to see whether it can be; the value is dropped and the token
    // keeps its text. Types other than dates, times and intervals are accepted without a check.
    const String& text = AToken->TokenConstant;
    switch (AToken->DataType()) {
    case HLV_TYPE_DATE: {
        int32_t date = 0;
        if (!TextToDate(text, date))
            ErrorType(AToken, {HLV_TYPE_DATE}, NoSubType);
        return;
    }
    case HLV_TYPE_TIME: {
        int32_t time = 0;
        if (!TextToTime(text, time))
            ErrorType(AToken, {HLV_TYPE_TIME}, NoSubType);
        return;
    }
    case HLV_TYPE_TIMESTAMP: {
        int64_t timestamp = 0;
        if (!TextToTimestamp(text, timestamp))
            ErrorType(AToken, {HLV_TYPE_TIMESTAMP}, NoSubType);
        return;
    }
    case HLV_TYPE_YEAR_MONTH: {
        int32_t months = 0;
        // The subtype tells the parser which fields to expect, so the same text can be valid for
        // one interval and invalid for another.
        if (!TextToYearMonthInterval(text, AToken->SubType(), months))
            ErrorType(AToken, {HLV_TYPE_YEAR_MONTH}, YearMonth);
        return;
    }
    case HLV_TYPE_DAY_TIME: {
        int64_t milliseconds = 0;
        if (!TextToDayTimeInterval(text, AToken->SubType(), milliseconds))
            ErrorType(AToken, {HLV_TYPE_DAY_TIME}, DayTime);
        return;
    }
    default: return;
    }
}

// ---- Assignment, casts, widening ----------------------------------------------------------------------------------

THLVTypeRule THLVExprValidater::GetAssignableTypes(int32_t ATargetType, int32_t ATargetSubType,
                                                   const THLVExprToken& ASource)
{
    // Rules for the source, selected by the target and, for text and BLOB, by the source as well,
    // since their subtypes differ. Type 0, which lies outside the defined data types, is admitted
    // for every target that has a rule.
    const int32_t source = ASource.DataType();
    const int32_t s = ATargetSubType;
    switch (ATargetType) {
    case HLV_TYPE_CHAR: return source == HLV_TYPE_BLOB ? THLVTypeRule{{3}, {150}} : THLVTypeRule{{0, 1}, Text};
    case HLV_TYPE_BYTE: return source == HLV_TYPE_BLOB ? THLVTypeRule{{3}, {0}} : THLVTypeRule{{0, 2}, Text};
    case HLV_TYPE_BLOB:
        // Character data goes into a CLOB and binary data into a plain BLOB; the two do not mix.
        // Any source that is neither is left with type 0 alone.
        if (s == HLV_SUBTYPE_CLOB)
            return source == HLV_TYPE_BLOB   ? THLVTypeRule{{3}, {150}}
                   : source == HLV_TYPE_CHAR ? THLVTypeRule{{1}, Text}
                                             : THLVTypeRule{{0}, {0}};
        return source == HLV_TYPE_BLOB   ? THLVTypeRule{{3}, {0}}
               : source == HLV_TYPE_BYTE ? THLVTypeRule{{2}, Text}
                                         : THLVTypeRule{{0}, {0}};
    case HLV_TYPE_BOOLEAN: return {{0, 4, 5, 6, 7}, NoSubType};
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    // The reverse of the interval targets below: an integer can take an interval of a single
    // field, which is then one number.
    case HLV_TYPE_BIGINT: return {TSet{0} + NumericTypes + TSet{13, 14}, SingleField};
    case HLV_TYPE_FLOAT:
    case HLV_TYPE_DECIMAL: return {TSet{0} + NumericTypes, NoSubType};
    case HLV_TYPE_DATE: return {{0, 10}, NoSubType};
    case HLV_TYPE_TIME: return {{0, 11}, NoSubType};
    // A DATE can be assigned to a TIMESTAMP, but not a TIMESTAMP to a DATE. UnifyResultTypes
    // inherits this, which makes the order of its arguments count.
    case HLV_TYPE_TIMESTAMP: return {{0, 10, 12}, NoSubType};
    case HLV_TYPE_YEAR_MONTH:
        // An integer fits only a target of one field, and an interval source must have that same
        // field.
        if (s == HLV_INTERVAL_MONTH || s == HLV_INTERVAL_YEAR)
            return {{0, 5, 6, 7, 13}, {0, s}};
        if (s == HLV_INTERVAL_YEAR_TO_MONTH)
            return {{0, 13}, {0, 2, 4, 6}};
        return {};
    case HLV_TYPE_DAY_TIME:
        if (IsSingleField(s))
            return {{0, 5, 6, 7, 14}, {0, s}};
        // For targets of several fields the source must start with the same largest field, while
        // its smallest may differ. Target 96 takes 64, 96, 112 and 120, all led by 64, but not 48,
        // which is led by 32.
        if (s == 24)
            return {{0, 14}, {0, 16, 24}};
        if (s == 48 || s == 56)
            return {{0, 14}, {0, 32, 48, 56}};
        if (s == 96 || s == 112 || s == 120)
            return {{0, 14}, {0, 64, 96, 112, 120}};
        if (s == 192 || s == 224 || s == 240 || s == 248)
            return {{0, 14}, {0, 128, 192, 224, 240, 248}};
        return {};
    default: return {};
    }
}

void THLVExprValidater::CheckAssignable(THLVExprToken* ASource, THLVExprToken* ATarget)
{
    const bool sourceRow = ASource->TokenType == ttROWVALUE;
    const bool targetRow = ATarget->TokenType == ttROWVALUE;
    // Row goes with row and scalar with scalar; a mismatch either way is reported on the source.
    if (targetRow && !sourceRow)
        ErrorExpected(ASource, u"row value");
    if (sourceRow && !targetRow)
        ErrorExpected(ASource, u"expression");
    if (sourceRow) {
        if (ASource->NumArguments() != ATarget->NumArguments())
            ErrorInvalid(ASource, u"invalid number of row value members specified");
        // Members are matched by position through this same method, so nested rows are checked
        // too. Pairs with an absent member are skipped.
        for (int32_t i = 0; i < ASource->NumArguments(); ++i)
            if (ASource->Argument(i) != nullptr && ATarget->Argument(i) != nullptr)
                CheckAssignable(ASource->Argument(i), ATarget->Argument(i));
        return;
    }
    // Typed before the rule is fetched, because the rule depends on the source's type.
    if (IsDynamic(ASource))
        TypeDynamicParam(ASource, *ATarget);
    CheckType(ASource, GetAssignableTypes(ATarget->DataType(), ATarget->SubType(), *ASource));
}

void THLVExprValidater::CheckCastable(THLVExprToken* ASource, THLVExprToken* ACastToken)
{
    // NULL can be cast to anything, and a parameter has no type yet that could be refused.
    if (ASource->NullConstant() || IsDynamic(ASource))
        return;
    // The general limit for all targets. CHAR, BYTE and BLOB targets have no case in the switch,
    // so for them this is the only check.
    CheckType(ASource, TSet::Range(1, 14), All);
    const int32_t sub = ACastToken->SubType();
    switch (ACastToken->DataType()) {
    case HLV_TYPE_BOOLEAN:
    case HLV_TYPE_FLOAT:
    case HLV_TYPE_DECIMAL: CheckType(ASource, TSet{1, 2} + TSet::Range(4, 9), {0, 130}); return;
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_BIGINT:
        // An interval casts to an integer only if it has a single field, as in assignment.
        CheckType(ASource, TSet{1, 2} + TSet::Range(4, 9) + TSet{13, 14}, SingleField + TSet{130});
        return;
    case HLV_TYPE_DATE: CheckType(ASource, {1, 2, 10, 12}, {0, 130}); return;
    case HLV_TYPE_TIME: CheckType(ASource, {1, 2, 11, 12}, {0, 130}); return;
    // A TIMESTAMP can be made from a DATE or a TIME and cast to either, but DATE and TIME do not
    // cast to each other.
    case HLV_TYPE_TIMESTAMP: CheckType(ASource, {1, 2, 10, 11, 12}, {0, 130}); return;
    case HLV_TYPE_YEAR_MONTH:
        // Casts may change the interval's fields, which assignment to a single field does not
        // allow. Integers are left out for YEAR TO MONTH, where a lone number fits no field.
        if (sub == HLV_INTERVAL_YEAR_TO_MONTH)
            CheckType(ASource, {1, 2, 13}, {0, 2, 4, 6, 130});
        else
            CheckType(ASource, {1, 2, 5, 6, 7, 13}, {0, 2, 4, 6, 130});
        return;
    case HLV_TYPE_DAY_TIME:
        // The same split as for year-month: integers only for a target of one field, day-time
        // intervals of any fields for both.
        if (IsSingleField(sub))
            CheckType(ASource, {1, 2, 5, 6, 7, 14}, TSet{0, 130} + DayTime);
        else
            CheckType(ASource, {1, 2, 14}, TSet{0, 130} + DayTime);
        return;
    default: return;
    }
}

void THLVExprValidater::WidenType(THLVExprToken* AResult, const THLVExprToken& AOther)
{
    // Changes AResult only towards the wider type and otherwise leaves it alone, so it can be
    // applied to one argument after another. It assumes the types were found compatible before,
    // and reports nothing.
    const int32_t r = AResult->DataType();
    const int32_t x = AOther.DataType();
    switch (r) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_BYTE:
        if (x == r) {
            // A fixed-length or GUID text meeting one of subtype 0 loses its special subtype, as
            // the result can no longer promise that form.
            if ((AResult->SubType() == HLV_SUBTYPE_FIXED || AResult->SubType() == HLV_SUBTYPE_GUID) &&
                AOther.SubType() == 0)
                AResult->SetSubType(0);
            AResult->SetLength(std::max(AResult->Length(), AOther.Length()));
        } else if (x == HLV_TYPE_BLOB && (r == HLV_TYPE_BYTE || AOther.SubType() == HLV_SUBTYPE_CLOB))
            AResult->AssignType(AOther);
        return;
    case HLV_TYPE_SMALLINT:
        if (x >= 6 && x <= 9)
            AResult->AssignType(AOther);
        return;
    case HLV_TYPE_INTEGER:
        if (x >= 7 && x <= 9)
            AResult->AssignType(AOther);
        return;
    case HLV_TYPE_BIGINT:
        if (x == 8 || x == 9)
            AResult->AssignType(AOther);
        return;
    // Apart from FLOAT, the other operand can only raise the scale: a DECIMAL of scale 2 with one
    // of scale 4 ends at 4.
    case HLV_TYPE_DECIMAL:
        if (x == HLV_TYPE_FLOAT)
            AResult->AssignType(AOther);
        else
            AResult->SetScale(std::max(AResult->Scale(), AOther.Scale()));
        return;
    default: return;
    }
}

void THLVExprValidater::UnifyResultTypes(THLVExprToken* AToken, int32_t AFirst)
{
    // Arguments before AFirst are not results and are left out. The method finds a model, types
    // the parameters from it, checks every result against it and then widens from it, and each
    // step needs the one before.
    const int32_t count = AToken->NumArguments();
    THLVExprToken* model = nullptr;
    for (int32_t i = AFirst; i < count && model == nullptr; ++i) {
        THLVExprToken* argument = AToken->Argument(i);
        if (argument != nullptr && !argument->NullConstant() && !IsDynamic(argument))
            model = argument;
    }
    // Without a model a parameter is reported first, as it is the more precise cause; if there is
    // none, all results are NULL or absent.
    if (model == nullptr) {
        for (int32_t i = AFirst; i < count; ++i)
            if (IsDynamic(AToken->Argument(i)))
                ErrorInvalid(AToken->Argument(i), u"dynamic parameter type cannot be inferred");
        THLVExprToken* first = AToken->Argument(AFirst);
        ErrorInvalid(first != nullptr ? first : AToken, u"at least one of the result expressions must be non-NULL");
    }
    for (int32_t i = AFirst; i < count; ++i)
        if (IsDynamic(AToken->Argument(i)))
            TypeDynamicParam(AToken->Argument(i), *model);
    // The first typed result sets the rule, so order matters: a TIMESTAMP followed by a DATE
    // passes, a DATE followed by a TIMESTAMP is refused.
    for (int32_t i = AFirst; i < count; ++i)
        if (AToken->Argument(i) != nullptr)
            CheckAssignable(AToken->Argument(i), model);
    AToken->AssignType(*model);
    // The token gathers the type as it goes: SMALLINT, then DECIMAL, then FLOAT moves it from
    // SMALLINT to DECIMAL to FLOAT. The model itself is passed too, which changes nothing.
    for (int32_t i = AFirst; i < count; ++i)
        if (AToken->Argument(i) != nullptr)
            WidenType(AToken, *AToken->Argument(i));
}

void THLVExprValidater::ValidateDataTypeDef(THLVExprToken* AToken)
{
    const int32_t type = AToken->DataType();
    // Relies on the data types being numbered from 1 up to DAY_TIME as the last; a type added
    // after it would be refused here.
    if (type <= 0 || type > HLV_TYPE_DAY_TIME)
        ErrorInvalid(AToken, u"an invalid or unknown data type was specified");
    // A length or scale: an integer literal, its value checked by ARange.
    const auto literal = [&](THLVExprToken* AArgument, const char16_t* AReason, int64_t AMinimum, int64_t AMaximum) {
        ValidateExpr(AArgument);
        if (AArgument->TokenType != ttCONST)
            ErrorExpectedKinds(AArgument, {ttCONST});
        CheckInteger(AArgument);
        int64_t value = 0;
        // Parsed in 64 bits so that 3000000000 is read as a number and then refused by the
        // maximum. Both callers keep the maximum within 32 bits, so the narrowing below loses
        // nothing.
        if (!TryTextToLargeInt(AArgument->TokenConstant, value) || value < AMinimum || value > AMaximum)
            ErrorInvalid(AArgument, AReason);
        return static_cast<int32_t>(value);
    };
    const auto length = [&] {
        // Argument 0 is the length. Without one the token keeps the length it has; a length of 0
        // is refused.
        if (THLVExprToken* argument = AToken->Argument(0))
            AToken->SetLength(literal(argument, u"an invalid length was specified", 1,
                                      std::numeric_limits<int32_t>::max()));
    };
    const auto collation = [&] {
        // Argument 1 is the collation for text but the scale for DECIMAL, so this may be called
        // for text types only.
        if (THLVExprToken* argument = AToken->Argument(1)) {
            ResolveName(argument, ttCOLLATIONREF, true);
            AToken->Collation = argument->Collation;
        }
    };
    switch (type) {
    case HLV_TYPE_CHAR:
        // A GUID has a fixed length, so a length argument is not even looked at.
        if (AToken->SubType() == HLV_SUBTYPE_GUID)
            AToken->SetLength(HLV_GUID_TEXT_LENGTH);
        else
            length();
        collation();
        return;
    case HLV_TYPE_BYTE:
        if (AToken->SubType() == HLV_SUBTYPE_GUID)
            AToken->SetLength(HLV_GUID_BYTE_LENGTH);
        else
            length();
        return;
    case HLV_TYPE_BLOB:
        // A plain BLOB holds bytes and has no collation to resolve.
        if (AToken->SubType() == HLV_SUBTYPE_CLOB)
            collation();
        return;
    case HLV_TYPE_DECIMAL:
        // A Decimal holds at most 4 decimals; a larger scale would cut digits without a word.
        if (THLVExprToken* argument = AToken->Argument(1))
            AToken->SetScale(literal(argument, u"an invalid scale was specified", 0, HLV_MAX_DECIMAL_SCALE));
        return;
    default: return;
    }
}

} // namespace hlv
