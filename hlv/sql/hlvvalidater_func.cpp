// Built-in function typing: the handler of each function operator checks the arguments, types "?" markers among
// them and gives the call its result type; CASE, COALESCE, IF, IFNULL and NULLIF unify their results, CAST checks
// its target, and a user-defined function call is bound through the compiled expression and its arguments are
// checked against the routine's parameters.
#include <algorithm>
#include <limits>
#include <memory>

#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalidater.h"

namespace hlv {

namespace {

using TSet = THLVTypeSet;
using namespace hlvsubtypes;
using namespace hlvtyping;

// The value of an integer literal, when the argument is one.
bool IntegerLiteral(const THLVExprToken* AToken, int64_t& AValue)
{
    // The null test lets FuncSubstring pass its count even when the call has none. Callers may use
    // AValue only when the answer is true. An integer given as an expression, a column or a "?"
    // answers false, because its value is not known during validation.
    return AToken != nullptr && AToken->TokenType == ttCONST && AToken->DataType() >= HLV_TYPE_SMALLINT &&
           AToken->DataType() <= HLV_TYPE_BIGINT && TryTextToLargeInt(AToken->TokenConstant, AValue);
}

// Declared lengths are 32-bit and not negative, while literals and products are 64-bit: -3 becomes
// 0 and 3000000000 becomes 2147483647. A plain cast of the larger value would not keep it.
int32_t ClampLength(int64_t AValue)
{
    return static_cast<int32_t>(std::clamp<int64_t>(AValue, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

// The table is indexed by the operator's distance from toABORTED, so each operator registered here
// must lie less than 94 places after it, the size of FFunctionsTable. Adding an operator means
// checking that size, since the subscript has no bounds check. Entries not set here stay null.
void THLVExprValidater::FillFunctionsTable()
{
    // The captured table is static, so each assignment changes the handler for all validators, not
    // just for the one whose constructor triggers the filling.
    const auto set = [&](THLVTokenOperator AOperator, THandler AHandler) {
        FFunctionsTable[static_cast<size_t>(AOperator - toABORTED)] = AHandler;
    };
    for (THLVTokenOperator op : {toABORTED, toLOADINGUPDATES})
        set(op, &THLVExprValidater::FuncBooleanRewrite);
    set(toABS, &THLVExprValidater::FuncAbs);
    for (THLVTokenOperator op : {toACOS, toASIN, toATAN, toCOS, toCOT, toDEGREES, toEXP, toLOG, toLOG10, toRADIANS,
                                 toSIN, toSQRT, toTAN})
        set(op, &THLVExprValidater::FuncFloatOfNumeric);
    set(toATAN2, &THLVExprValidater::FuncFloatOfTwoNumerics);
    set(toPOWER, &THLVExprValidater::FuncFloatOfTwoNumerics);
    for (THLVTokenOperator op : {toCEILING, toFLOOR, toSIGN})
        set(op, &THLVExprValidater::FuncIntegerOfNumeric);
    set(toPI, &THLVExprValidater::FuncPi);
    set(toRAND, &THLVExprValidater::FuncRand);
    set(toROUND, &THLVExprValidater::FuncRound);
    set(toTRUNCATE, &THLVExprValidater::FuncRound);
    set(toSUM, &THLVExprValidater::FuncSum);
    set(toRUNSUM, &THLVExprValidater::FuncSum);
    set(toSUMSQUARE, &THLVExprValidater::FuncSumSquare);
    set(toAVG, &THLVExprValidater::FuncAvg);
    set(toSTDDEV, &THLVExprValidater::FuncStdDev);
    set(toCOUNT, &THLVExprValidater::FuncCount);
    set(toMAX, &THLVExprValidater::FuncMinMax);
    set(toMIN, &THLVExprValidater::FuncMinMax);
    set(toLIST, &THLVExprValidater::FuncList);
    set(toLOWER, &THLVExprValidater::FuncCase);
    set(toUPPER, &THLVExprValidater::FuncCase);
    set(toLENGTH, &THLVExprValidater::FuncLength);
    set(toLEFT, &THLVExprValidater::FuncLeftRight);
    set(toRIGHT, &THLVExprValidater::FuncLeftRight);
    set(toREPEATSTR, &THLVExprValidater::FuncRepeat);
    set(toSUBSTRING, &THLVExprValidater::FuncSubstring);
    for (THLVTokenOperator op : {toTRIM, toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING})
        set(op, &THLVExprValidater::FuncTrim);
    set(toREPLACE, &THLVExprValidater::FuncReplace);
    set(toQUOTEDSTR, &THLVExprValidater::FuncQuotedStr);
    set(toCONCAT, &THLVExprValidater::FuncConcat);
    for (THLVTokenOperator op : {toOCCURS, toPOS, toLASTIDENTITY})
        set(op, &THLVExprValidater::FuncIntegerOfTwoTexts);
    // The loop needs the extract operators to be contiguous in the enumeration, from toEXTRACTDAY
    // to toEXTRACTYEAR. Another operator placed between them would be sent to FuncExtract, whose
    // default case checks nothing and still gives an Integer.
    for (int32_t op = toEXTRACTDAY; op <= toEXTRACTYEAR; ++op)
        set(static_cast<THLVTokenOperator>(op), &THLVExprValidater::FuncExtract);
    set(toCARDINALITY, &THLVExprValidater::FuncCardinality);
    for (THLVTokenOperator op : {toBOF, toEOF, toCOLCOUNT, toROWCOUNT, toSENSITIVE})
        set(op, &THLVExprValidater::FuncCursor);
    set(toCOLNAME, &THLVExprValidater::FuncColName);
    set(toROWSAFFECTED, &THLVExprValidater::FuncStatement);
    set(toSTMTRESULT, &THLVExprValidater::FuncStatement);
    set(toINTRANS, &THLVExprValidater::FuncInTransaction);
    set(toEXISTS, &THLVExprValidater::FuncExists);
    set(toICASE, &THLVExprValidater::FuncICase);
    set(toCASEOPTION, &THLVExprValidater::FuncCaseOption);
    set(toCASERESULT, &THLVExprValidater::FuncCaseResult);
    set(toCOALESCE, &THLVExprValidater::FuncCoalesce);
    set(toIFNULL, &THLVExprValidater::FuncIfNull);
    set(toIIF, &THLVExprValidater::FuncIif);
    set(toNULLIF, &THLVExprValidater::FuncNullIf);
    set(toCAST, &THLVExprValidater::FuncCast);
    set(toUDF, &THLVExprValidater::FuncUDF);
}

// ---- Helpers ------------------------------------------------------------------------------------------------------

// The standard steps for one argument: validated, no row value, no array reference; a "?" marker gets ADynamicType
// first (1 is VarChar of length 0; 0 leaves it untyped).
THLVExprToken* THLVExprValidater::StandardArgument(THLVExprToken* AToken, int32_t AIndex, int32_t ADynamicType)
{
    THLVExprToken* argument = AToken->Argument(AIndex);
    // There is no argument token to point at, so the error is placed at the call itself.
    if (argument == nullptr)
        ErrorExpected(AToken, u"function argument");
    // Validation comes first because the checks after it, and those of the caller, read the type
    // and kind that it settles.
    ValidateExpr(argument);
    CheckNoRowValue(argument);
    CheckNoArray(argument);
    // The marker is typed before the caller's own check runs. ABS(?) thus reaches CheckType as a
    // Float. Callers that pass 0 want the type to come from elsewhere, such as the CAST target or
    // a routine's parameter.
    if (ADynamicType != 0 && IsDynamic(argument))
        TypeDynamicParam(argument, *TypeToken(ADynamicType));
    return argument;
}

void THLVExprValidater::ValidateArgumentCount(THLVExprToken* AToken, int32_t AMinimum, int32_t AMaximum)
{
    // Both bounds are inclusive. A counted position may still hold nullptr, which is why callers
    // test an optional argument for nullptr as well as testing the count.
    if (AToken->NumArguments() < AMinimum || AToken->NumArguments() > AMaximum)
        ErrorInvalid(AToken, u"invalid number of arguments specified");
}

// The result takes the argument's type; a fixed Char or GUID result becomes a VarChar.
void THLVExprValidater::CharResult(THLVExprToken* AToken, const THLVExprToken& AArgument)
{
    // The subtype is corrected after the copy, which would otherwise bring the fixed or GUID
    // subtype back. A cut or trimmed text need no longer fill a fixed length or be a GUID. Types
    // other than Char keep their subtype. Callers set a new length only after this call.
    AToken->AssignType(AArgument);
    if (AToken->DataType() == HLV_TYPE_CHAR && AToken->SubType() != 0)
        AToken->SetSubType(0);
}

// These operators have no arguments checked and get no type here. The handler has an effect only
// while TransformBooleans is on.
void THLVExprValidater::FuncBooleanRewrite(THLVExprToken* AToken) { TransformBoolean(AToken); }

// ---- Numeric functions --------------------------------------------------------------------------------------------

void THLVExprValidater::FuncAbs(THLVExprToken* AToken)
{
    THLVExprToken* argument = StandardArgument(AToken, 0, HLV_TYPE_FLOAT);
    // Besides numbers, the interval types 13 and 14 are admitted, and NotText lets their interval
    // subtypes through. The result keeps the argument's exact type, so an Integer stays an Integer
    // and an interval keeps its fields.
    CheckType(argument, NumericTypes + TSet{13, 14}, NotText);
    AToken->AssignType(*argument);
}

void THLVExprValidater::FuncFloatOfNumeric(THLVExprToken* AToken)
{
    // NoSubType admits the plain subtype alone, so intervals are refused here although ABS takes
    // them. The result is Float even when the argument is an Integer.
    CheckType(StandardArgument(AToken, 0, HLV_TYPE_FLOAT), NumericTypes, NoSubType);
    AToken->AssignType(*TypeToken(HLV_TYPE_FLOAT));
}

void THLVExprValidater::FuncFloatOfTwoNumerics(THLVExprToken* AToken)
{
    CheckType(StandardArgument(AToken, 0, HLV_TYPE_FLOAT), NumericTypes, NoSubType);
    CheckType(StandardArgument(AToken, 1, HLV_TYPE_FLOAT), NumericTypes, NoSubType);
    AToken->AssignType(*TypeToken(HLV_TYPE_FLOAT));
}

void THLVExprValidater::FuncIntegerOfNumeric(THLVExprToken* AToken)
{
    CheckType(StandardArgument(AToken, 0, HLV_TYPE_FLOAT), NumericTypes, NoSubType);
    AToken->AssignType(*TypeToken(HLV_TYPE_INTEGER));
}

void THLVExprValidater::FuncPi(THLVExprToken* AToken) { AToken->AssignType(*TypeToken(HLV_TYPE_FLOAT)); }

void THLVExprValidater::FuncRand(THLVExprToken* AToken)
{
    // The argument may be missing in two ways, by a zero count or by an empty position. Without it
    // the result is a Float; with it the result takes the integer type of the argument, so the two
    // forms of the call differ in type.
    if (AToken->NumArguments() == 0 || AToken->Argument(0) == nullptr) {
        AToken->AssignType(*TypeToken(HLV_TYPE_FLOAT));
        return;
    }
    THLVExprToken* argument = StandardArgument(AToken, 0, HLV_TYPE_INTEGER);
    CheckInteger(argument);
    AToken->AssignType(*argument);
}

void THLVExprValidater::FuncRound(THLVExprToken* AToken)
{
    ValidateArgumentCount(AToken, 1, 2);
    THLVExprToken* value = StandardArgument(AToken, 0, HLV_TYPE_FLOAT);
    CheckType(value, NumericTypes, NoSubType);
    // The second argument is only checked to be an integer. It has no influence on the result
    // type, which is that of the first argument.
    if (AToken->NumArguments() > 1 && AToken->Argument(1) != nullptr)
        CheckInteger(StandardArgument(AToken, 1, HLV_TYPE_INTEGER));
    AToken->AssignType(*value);
}

// ---- Aggregates ---------------------------------------------------------------------------------------------------

void THLVExprValidater::TypeAggregate(THLVExprToken* AToken)
{
    // Argument 0 must exist and already have its type, because this is read before the operator is
    // looked at, even for COUNT, whose result does not depend on it.
    const THLVExprToken* argument = AToken->Argument(0);
    switch (AToken->TokenOperator) {
    case toSUM:
    case toRUNSUM:
        // A sum can outgrow the type of its operand, so the two smaller integer types go up one
        // step: SmallInt gives Integer and Integer gives BigInt. Everything else, BigInt and
        // intervals included, keeps its type.
        if (argument->DataType() == HLV_TYPE_SMALLINT)
            AToken->AssignType(*TypeToken(HLV_TYPE_INTEGER));
        else if (argument->DataType() == HLV_TYPE_INTEGER)
            AToken->AssignType(*TypeToken(HLV_TYPE_BIGINT));
        else
            AToken->AssignType(*argument);
        return;
    case toSUMSQUARE:
    case toSTDDEV: AToken->AssignType(*TypeToken(HLV_TYPE_FLOAT)); return;
    case toCOUNT: AToken->AssignType(*TypeToken(HLV_TYPE_INTEGER)); return;
    // AVG, MIN and MAX take the operand's type, the same result that FuncAvg and FuncMinMax assign
    // directly.
    default: AToken->AssignType(*argument); return;
    }
}

void THLVExprValidater::FuncSum(THLVExprToken* AToken)
{
    // No type is proposed for a "?" here, unlike in ABS, so a marker reaches CheckType untyped.
    CheckType(StandardArgument(AToken, 0), NumericTypes + TSet{13, 14}, NotText);
    TypeAggregate(AToken);
}

void THLVExprValidater::FuncSumSquare(THLVExprToken* AToken)
{
    StandardArgument(AToken, 0);
    TypeAggregate(AToken);
}

void THLVExprValidater::FuncAvg(THLVExprToken* AToken)
{
    // The range is wider than the one for SUM: besides the numeric codes 5 to 9 and the intervals
    // 13 and 14, it also admits codes 10 to 12.
    CheckType(StandardArgument(AToken, 0), TSet::Range(5, 14), NotText);
    AToken->AssignType(*AToken->Argument(0));
}

void THLVExprValidater::FuncStdDev(THLVExprToken* AToken)
{
    CheckType(StandardArgument(AToken, 0), NumericTypes + TSet{13, 14}, NotText);
    TypeAggregate(AToken);
}

void THLVExprValidater::FuncCount(THLVExprToken* AToken)
{
    StandardArgument(AToken, 0);
    TypeAggregate(AToken);
}

void THLVExprValidater::FuncMinMax(THLVExprToken* AToken)
{
    THLVExprToken* argument = StandardArgument(AToken, 0);
    // Blobs are the one group refused here; there is no list of admitted types as in the other
    // aggregates.
    CheckNotBlob(argument);
    AToken->AssignType(*argument);
}

void THLVExprValidater::FuncList(THLVExprToken* AToken)
{
    ValidateArgumentCount(AToken, 1, 2);
    THLVExprToken* value = StandardArgument(AToken, 0);
    CheckCharacter(value);
    if (AToken->NumArguments() > 1 && AToken->Argument(1) != nullptr)
        CheckCharacter(StandardArgument(AToken, 1));
    // The joined text has no length that could be known in advance, so the result is a CLOB
    // whatever text type the values have.
    AToken->AssignType(*TypeToken(HLV_TYPE_BLOB, HLV_SUBTYPE_CLOB));
    // The type was taken from a newly made token, which knows nothing of the argument's collation,
    // so that is copied separately and after AssignType.
    AToken->Collation = value->Collation;
}

// ---- Text functions -----------------------------------------------------------------------------------------------

void THLVExprValidater::FuncCase(THLVExprToken* AToken)
{
    THLVExprToken* argument = StandardArgument(AToken, 0, HLV_TYPE_CHAR);
    CheckCharacter(argument);
    // Changing case keeps the kind of text, so the type is taken unchanged. A fixed Char stays
    // fixed here, where CharResult would turn it into a VarChar.
    AToken->AssignType(*argument);
}

void THLVExprValidater::FuncLength(THLVExprToken* AToken)
{
    // Subtype 150 is added by hand because Text holds only 0, 130 and 140.
    CheckType(StandardArgument(AToken, 0, HLV_TYPE_CHAR), {1, 3}, Text + TSet{150});
    AToken->AssignType(*TypeToken(HLV_TYPE_INTEGER));
}

void THLVExprValidater::FuncLeftRight(THLVExprToken* AToken)
{
    THLVExprToken* text = StandardArgument(AToken, 0, HLV_TYPE_CHAR);
    CheckCharacter(text);
    THLVExprToken* count = StandardArgument(AToken, 1, HLV_TYPE_INTEGER);
    CheckInteger(count);
    CharResult(AToken, *text);
    // A literal count becomes the declared length: LEFT of a VarChar(50) with 10 gives a
    // VarChar(10). The literal is not compared with the length of the text. With any other count
    // the result keeps what CharResult gave it.
    if (int64_t value = 0; IntegerLiteral(count, value))
        AToken->SetLength(ClampLength(value));
}

void THLVExprValidater::FuncRepeat(THLVExprToken* AToken)
{
    THLVExprToken* text = StandardArgument(AToken, 0, HLV_TYPE_CHAR);
    CheckCharacter(text);
    THLVExprToken* count = StandardArgument(AToken, 1, HLV_TYPE_INTEGER);
    CheckInteger(count);
    CharResult(AToken, *text);
    if (int64_t value = 0; IntegerLiteral(count, value)) {
        // The count is clamped before the multiplication. Both factors are then at most
        // 2147483647, so the product stays below 2^62 and cannot overflow 64 bits; ClampLength
        // then brings it back to 32 bits. A VarChar(20) repeated 3 times gives length 60, and a
        // count of 0 or less gives 0.
        const int64_t length = std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max());
        AToken->SetLength(ClampLength(length * std::max(text->Length(), 0)));
    }
}

void THLVExprValidater::FuncSubstring(THLVExprToken* AToken)
{
    ValidateArgumentCount(AToken, 2, 3);
    THLVExprToken* text = StandardArgument(AToken, 0, HLV_TYPE_CHAR);
    CheckCharacter(text);
    CheckInteger(StandardArgument(AToken, 1, HLV_TYPE_INTEGER));
    // It stays nullptr when no length is given, and IntegerLiteral then answers false, so the
    // two-argument form leaves the length from CharResult alone.
    THLVExprToken* count = nullptr;
    if (AToken->NumArguments() > 2 && AToken->Argument(2) != nullptr) {
        count = StandardArgument(AToken, 2, HLV_TYPE_INTEGER);
        CheckInteger(count);
    }
    CharResult(AToken, *text);
    // Only the count decides the length, never the start: SUBSTRING with start 3 and count 5 gives
    // length 5.
    if (int64_t value = 0; IntegerLiteral(count, value))
        AToken->SetLength(ClampLength(value));
}

void THLVExprValidater::FuncTrim(THLVExprToken* AToken)
{
    // Argument 0 is only checked to be text. The value that gives the result its type is argument
    // 1, so the two must not be swapped.
    CheckCharacter(StandardArgument(AToken, 0, HLV_TYPE_CHAR));
    THLVExprToken* text = StandardArgument(AToken, 1, HLV_TYPE_CHAR);
    CheckCharacter(text);
    CharResult(AToken, *text);
}

void THLVExprValidater::FuncReplace(THLVExprToken* AToken)
{
    for (int32_t i = 0; i < 3; ++i)
        CheckCharacter(StandardArgument(AToken, i, HLV_TYPE_CHAR));
    // The result is typed from the third argument; the first two need only be texts.
    CharResult(AToken, *AToken->Argument(2));
}

void THLVExprValidater::FuncQuotedStr(THLVExprToken* AToken)
{
    ValidateArgumentCount(AToken, 1, 2);
    THLVExprToken* text = StandardArgument(AToken, 0, HLV_TYPE_CHAR);
    CheckCharacter(text);
    if (AToken->NumArguments() > 1 && AToken->Argument(1) != nullptr) {
        THLVExprToken* quote = StandardArgument(AToken, 1, HLV_TYPE_CHAR);
        // The quote's length can be checked now only when it is a literal, so other expressions
        // are refused. A "?" gets its value later and is therefore checked for type alone.
        if (!IsDynamic(quote)) {
            if (quote->TokenType != ttCONST)
                ErrorExpectedKinds(quote, {ttCONST});
            CheckCharacter(quote);
            // The size must be exactly 1, so an empty literal fails in the same way as one of two
            // characters.
            if (quote->TokenConstant.size() != 1)
                ErrorInvalid(quote, u"only a single character allowed");
        } else
            CheckCharacter(quote);
    }
    CharResult(AToken, *text);
}

void THLVExprValidater::FuncConcat(THLVExprToken* AToken)
{
    THLVExprToken* left = StandardArgument(AToken, 0, HLV_TYPE_CHAR);
    THLVExprToken* right = StandardArgument(AToken, 1, HLV_TYPE_CHAR);
    CheckCharacter(left);
    CheckCharacter(right);
    // The operator toADD is passed so that CONCAT follows the same type, subtype and collation
    // rules as the addition of two texts. Both operands must be validated and checked before this.
    AToken->AssignType(*TypeToken(BinaryResultType(toADD, *left, *right), BinaryResultSubType(toADD, *left, *right)));
    AToken->Collation = BinaryResultCollation(toADD, *left, *right);
    // The length is set last, because the token that supplied the type had no operand lengths. The
    // sum is made in 64 bits and then clamped: VarChar(10) and VarChar(20) give 30, and two very
    // long texts stop at 2147483647.
    AToken->SetLength(ClampLength(static_cast<int64_t>(left->Length()) + right->Length()));
}

void THLVExprValidater::FuncIntegerOfTwoTexts(THLVExprToken* AToken)
{
    CheckCharacter(StandardArgument(AToken, 0, HLV_TYPE_CHAR));
    CheckCharacter(StandardArgument(AToken, 1, HLV_TYPE_CHAR));
    AToken->AssignType(*TypeToken(HLV_TYPE_INTEGER));
}

// ---- Date and time parts ------------------------------------------------------------------------------------------

void THLVExprValidater::FuncExtract(THLVExprToken* AToken)
{
    // A "?" becomes a Timestamp, whichever part is extracted.
    THLVExprToken* argument = StandardArgument(AToken, 0, HLV_TYPE_TIMESTAMP);
    // Interval subtypes are sums of field bits: 4 year, 2 month, 128 day, 64 hour, 32 minute, 16
    // second, 8 millisecond. Each set holds 0 for the plain types and the subtypes that contain
    // its bit. Subtype 224 is 128 + 64 + 32, so it is admitted for day, hour and minute but not
    // for second. A new interval subtype must be added to the set of each field it contains.
    switch (AToken->TokenOperator) {
    case toEXTRACTYEAR: CheckType(argument, {10, 12, 13}, {0, 4, 6}); break;
    case toEXTRACTMONTH: CheckType(argument, {10, 12, 13}, {0, 2, 6}); break;
    case toEXTRACTWEEK:
    case toEXTRACTDAYOFWEEK:
    // These parts need a position in the calendar, which an interval does not have, so only the
    // plain subtype is admitted.
    case toEXTRACTDAYOFYEAR: CheckType(argument, {10, 12}, NoSubType); break;
    case toEXTRACTDAY: CheckType(argument, {10, 12, 14}, {0, 128, 192, 224, 240, 248}); break;
    case toEXTRACTHOUR: CheckType(argument, {11, 12, 14}, {0, 64, 96, 112, 120, 192, 224, 240, 248}); break;
    case toEXTRACTMINUTE: CheckType(argument, {11, 12, 14}, {0, 32, 48, 56, 96, 112, 120, 224, 240, 248}); break;
    case toEXTRACTSECOND: CheckType(argument, {11, 12, 14}, {0, 16, 24, 48, 56, 112, 120, 240, 248}); break;
    case toEXTRACTMSECOND: CheckType(argument, {11, 12, 14}, {0, 8, 24, 56, 120, 248}); break;
    default: break;
    }
    AToken->AssignType(*TypeToken(HLV_TYPE_INTEGER));
}

// ---- Procedural references ----------------------------------------------------------------------------------------

void THLVExprValidater::FuncCardinality(THLVExprToken* AToken)
{
    // StandardArgument cannot be used here, because its CheckNoArray step is there to refuse the
    // very array reference that this function needs.
    THLVExprToken* argument = AToken->Argument(0);
    if (argument == nullptr)
        ErrorExpected(AToken, u"function argument");
    ValidateExpr(argument);
    // The kind is tested after validation, since that is the step in which names are bound.
    if (argument->TokenType != ttARRAYREF)
        ErrorExpectedKinds(argument, {ttARRAYREF});
    AToken->AssignType(*TypeToken(HLV_TYPE_INTEGER));
}

void THLVExprValidater::FuncCursor(THLVExprToken* AToken)
{
    // The handler only checks that the argument is a cursor reference; it assigns no result type
    // to the call. FuncStatement works the same way for statement references.
    THLVExprToken* argument = AToken->Argument(0);
    if (argument == nullptr)
        ErrorExpected(AToken, u"function argument");
    ValidateExpr(argument);
    if (argument->TokenType != ttCURSORREF)
        ErrorExpectedKinds(argument, {ttCURSORREF});
}

void THLVExprValidater::FuncColName(THLVExprToken* AToken)
{
    // FuncCursor deals with argument 0, so what remains is the column number, which must be an
    // integer.
    FuncCursor(AToken);
    CheckInteger(StandardArgument(AToken, 1));
}

void THLVExprValidater::FuncStatement(THLVExprToken* AToken)
{
    THLVExprToken* argument = AToken->Argument(0);
    if (argument == nullptr)
        ErrorExpected(AToken, u"function argument");
    ValidateExpr(argument);
    if (argument->TokenType != ttSTATEMENTREF)
        ErrorExpectedKinds(argument, {ttSTATEMENTREF});
}

void THLVExprValidater::FuncInTransaction(THLVExprToken* AToken)
{
    // The argument is optional; when given, it must be a text.
    ValidateArgumentCount(AToken, 0, 1);
    if (AToken->NumArguments() == 1 && AToken->Argument(0) != nullptr)
        CheckCharacter(StandardArgument(AToken, 0));
}

// ---- Conditions and conditional results ---------------------------------------------------------------------------

void THLVExprValidater::FuncExists(THLVExprToken* AToken)
{
    THLVExprToken* argument = StandardArgument(AToken, 0);
    if (argument->TokenType != ttQUERY)
        ErrorExpectedKinds(argument, {ttQUERY});
    AToken->AssignType(*TypeToken(HLV_TYPE_BOOLEAN));
    // The rewrite to "x = TRUE" depends on the token being Boolean or integer, so it must follow
    // the assignment of the type. The handlers below keep the same order.
    TransformBoolean(AToken);
}

void THLVExprValidater::FuncICase(THLVExprToken* AToken)
{
    StandardArgument(AToken, 0);
    THLVExprToken* results = StandardArgument(AToken, 1);
    // The type comes from argument 1 alone. When that is a toCASERESULT list, FuncCaseResult has
    // already brought its members to one type during the validation above.
    AToken->AssignType(*results);
    TransformBoolean(AToken);
}

void THLVExprValidater::FuncCaseOption(THLVExprToken* AToken)
{
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        CheckType(StandardArgument(AToken, i, HLV_TYPE_BOOLEAN), TSet::Range(4, 7), NoSubType);
}

void THLVExprValidater::FuncCaseResult(THLVExprToken* AToken)
{
    // All results are validated before any are unified, because the common type depends on each of
    // them. No type is proposed for a "?", as the common type is not known yet.
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        StandardArgument(AToken, i);
    UnifyResultTypes(AToken, 0);
}

void THLVExprValidater::FuncCoalesce(THLVExprToken* AToken)
{
    // The error points at the lone argument when there is one, and at the call when there are
    // none.
    if (AToken->NumArguments() < 2)
        ErrorInvalid(AToken->NumArguments() == 1 ? AToken->Argument(0) : AToken,
                     u"the COALESCE function must contain more than one argument");
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        StandardArgument(AToken, i);
    UnifyResultTypes(AToken, 0);
    TransformBoolean(AToken);
}

void THLVExprValidater::FuncIfNull(THLVExprToken* AToken)
{
    ValidateArgumentCount(AToken, 3, 3);
    for (int32_t i = 0; i < 3; ++i)
        StandardArgument(AToken, i);
    // Unifying starts at 1 because argument 0 is not one of the results. Its type may differ from
    // theirs and does not affect the type of the call.
    UnifyResultTypes(AToken, 1);
    TransformBoolean(AToken);
}

void THLVExprValidater::FuncIif(THLVExprToken* AToken)
{
    ValidateArgumentCount(AToken, 3, 3);
    CheckType(StandardArgument(AToken, 0, HLV_TYPE_BOOLEAN), TSet::Range(4, 7), NoSubType);
    StandardArgument(AToken, 1);
    StandardArgument(AToken, 2);
    // Argument 0 is the condition and is left out; only the two results are brought to one type,
    // which the call takes.
    UnifyResultTypes(AToken, 1);
    TransformBoolean(AToken);
}

void THLVExprValidater::FuncNullIf(THLVExprToken* AToken)
{
    ValidateArgumentCount(AToken, 2, 2);
    THLVExprToken* first = StandardArgument(AToken, 0);
    THLVExprToken* second = AToken->Argument(1);
    // The second argument is validated without StandardArgument, which would also apply
    // CheckNoRowValue; only array references are refused for it.
    ValidateExpr(second);
    CheckNoArray(second);
    (void)first;
    // Both arguments take part, so the type of the call depends on the second one too, not just on
    // the first.
    UnifyResultTypes(AToken, 0);
}

// ---- CAST ---------------------------------------------------------------------------------------------------------

void THLVExprValidater::CheckFormatLiteral(THLVExprToken* AToken)
{
    // The kind is tested first, so a column or a "?" is refused even if its type is text.
    if (AToken->TokenType != ttCONST)
        ErrorExpectedKinds(AToken, {ttCONST});
    CheckCharacter(AToken);
}

// Arguments: the expression, the target type, DATE FORMAT, TIME FORMAT (with its AM and PM literals as its two
// arguments), DECIMAL CHAR and the BOOLEAN clause (its TRUE and FALSE literals).
void THLVExprValidater::FuncCast(THLVExprToken* AToken)
{
    THLVExprToken* value = StandardArgument(AToken, 0);
    THLVExprToken* target = AToken->Argument(1);
    if (target == nullptr || target->TokenType != ttDATATYPE)
        ErrorExpected(AToken, u"data type");
    // The target is validated before its type is copied to the call, and the copy is made before
    // CheckCastable, which receives the call as the description of the target.
    ValidateDataTypeDef(target);
    AToken->AssignType(*target);
    bool formatted = false;
    // One clause in any position from 2 on is enough. Without a clause, the "?" in a CAST to Date
    // is itself a Date; with a DATE FORMAT clause it becomes a text that the format can be applied
    // to.
    for (int32_t i = 2; i < AToken->NumArguments(); ++i)
        formatted = formatted || AToken->Argument(i) != nullptr;
    // A "?" gets the target type, or a text when a format clause says how to read it.
    if (IsDynamic(value))
        TypeDynamicParam(value, formatted ? *TypeToken(HLV_TYPE_CHAR) : static_cast<const THLVExprToken&>(*target));
    else
        CheckCastable(value, AToken);
    if (THLVExprToken* dateFormat = AToken->Argument(2))
        CheckFormatLiteral(dateFormat);
    // This token is a literal itself as well as the holder of the AM and PM literals, so both
    // levels are checked. Either of the two may be absent.
    if (THLVExprToken* timeFormat = AToken->Argument(3)) {
        CheckFormatLiteral(timeFormat);
        for (int32_t i = 0; i < timeFormat->NumArguments(); ++i)
            if (timeFormat->Argument(i) != nullptr)
                CheckFormatLiteral(timeFormat->Argument(i));
    }
    if (THLVExprToken* decimalChar = AToken->Argument(4)) {
        CheckFormatLiteral(decimalChar);
        // Emptiness is tested only after the token is known to be a text literal, as only then
        // does TokenConstant hold the clause's text.
        if (decimalChar->TokenConstant.empty())
            ErrorInvalid(decimalChar, u"the decimal character cannot be empty");
    }
    // Unlike the time format, this token is only a holder: its arguments are checked and the token
    // itself is not.
    if (THLVExprToken* booleans = AToken->Argument(5))
        for (int32_t i = 0; i < booleans->NumArguments(); ++i)
            if (booleans->Argument(i) != nullptr)
                CheckFormatLiteral(booleans->Argument(i));
}

// ---- User-defined functions ---------------------------------------------------------------------------------------

void THLVExprValidater::FuncUDF(THLVExprToken* AToken)
{
    // The database named by the call must be open before the catalog look-ups below. Unlock
    // releases it later.
    FExpr->OpenTokenDatabase(AToken);
    // A call of the function being defined is recursive: its own header types the call and checks the arguments.
    THLVExprToken* routine = FindEnclosingRoutine(AToken);
    // This stays nullptr unless the call stands inside a function of the same name, ignoring case.
    // An enclosing procedure or other routine does not count, even with an equal name.
    THLVExprToken* own = routine != nullptr && routine->TokenType == ttFUNCTION &&
                                 routine->Name.size() == AToken->Name.size() &&
                                 SameTextNoCase(routine->Name, AToken->Name)
                             ? routine
                             : nullptr;
    if (own != nullptr) {
        // Argument 2 of the function's header holds the result, with the type as its first
        // argument. When either is absent, the call gets no type here.
        if (THLVExprToken* result = own->Argument(2) != nullptr ? own->Argument(2)->Argument(0) : nullptr)
            AToken->AssignType(*result);
    } else
        ResolveName(AToken, ttFUNCREF, true);
    // The arguments are all validated before the first is matched to a parameter. A "?" is left
    // untyped because its parameter supplies the type in the next loop.
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        StandardArgument(AToken, i);
    for (int32_t i = 0; i < AToken->NumArguments(); ++i) {
        THLVExprToken* argument = AToken->Argument(i);
        // A parameter looked up in the catalog is owned by this variable and freed at the end of
        // each pass, so no pointer to it may be kept. One taken from the enclosing function
        // belongs to that function's tree and must not be put in here.
        THLVTokenTree looked;
        THLVExprToken* parameter = nullptr;
        if (own != nullptr)
            parameter = own->Argument(0) != nullptr ? own->Argument(0)->Argument(i) : nullptr;
        else {
            looked.reset(FExpr->GetFunctionParam(AToken->Name, i));
            parameter = looked.get();
        }
        // No parameter at this position means the call has too many arguments. With two parameters
        // and three arguments, the error is raised at the third argument.
        if (parameter == nullptr)
            ErrorInvalid(argument, u"invalid number of parameters specified");
        // The marker takes the parameter's type first, so that CheckAssignable then compares a
        // typed argument.
        if (IsDynamic(argument))
            TypeDynamicParam(argument, *parameter);
        CheckAssignable(argument, parameter);
    }
    // This comes last because the type of the call, from the header or from ResolveName, decides
    // whether it is rewritten as a comparison.
    TransformBoolean(AToken);
}

} // namespace hlv
