// ISAM expression verifier, function rules: the arguments each function verifies, the parameters it types, its checks
// and its result type; the rule of the conditional functions; EXTRACT's literals and the custom functions.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb_engine.h"
#include "osprax/lib/ospraxlb_evalvalue.h"
#include "osprax/lib/ospraxlb_verifier.h"

namespace osprax {

using namespace verifier;

namespace {

// A "?" parameter among a function's arguments takes the type the function needs there, once: a parameter that has
// a type already (a later verification, after a value was bound) keeps it, since typing it again would replace the
// bound value with NULL.
void TypeParameter(TOSPRAXExprToken* AArgument, uint8_t ADataType, int32_t ADataSize)
{
    // A null argument is accepted, so the result of optionalArg can be passed here untested, as
    // SUBSTRING does with its count. Arguments that are no parameters pass through unchanged and
    // are left to the type check that follows.
    if (AArgument == nullptr || !AArgument->IsParameter || AArgument->DataType != fdtUnknown)
        return;
    AArgument->DataType = ADataType;
    AArgument->SubType = fstNone;
    AArgument->SetDataSize(ADataSize);
    AArgument->DataDecimals = 0;
    // A newly typed parameter has no value yet, so it stands as NULL over zeroed storage.
    AArgument->IsNull = true;
    evalvalue::ZeroValue(AArgument);
}

// The size given here can carry on into the function's result: UPPER(?) types the parameter as a
// string of 512, and TakeTextAttributes then gives UPPER the same 512.
void TypeString(TOSPRAXExprToken* AArgument)
{
    TypeParameter(AArgument, fdtString, 512);
}

void TypeInteger(TOSPRAXExprToken* AArgument)
{
    TypeParameter(AArgument, fdtInteger, 4);
}

void TypeFloat(TOSPRAXExprToken* AArgument)
{
    TypeParameter(AArgument, fdtFloat, 8);
}

// The type and subtype of a text argument (a BLOB gives a memo) and its size.
void TakeTextAttributes(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AFrom)
{
    // The copy comes first because the lines below correct parts of it: any BLOB argument leaves a
    // memo subtype, whatever its own subtype was, and text has no decimals.
    TakeAttributes(AToken, AFrom);
    if (AFrom->DataType == fdtBlob)
        AToken->SubType = fstMemo;
    AToken->DataDecimals = 0;
}

// SUM, RUNSUM and AVG: smallint and word sum into integers, integers into large integers.
void SumResult(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AValue)
{
    // Small types are widened because a total over many rows outgrows the type of a single value:
    // two smallints of 30000 already make 60000. Types without a case, such as float or large
    // integer, keep the attributes of the argument, and so does a timestamp under AVG. An argument
    // still unknown gives a float.
    switch (AValue->DataType) {
    case fdtSmallInt:
    case fdtWord:
        SetResult(AToken, fdtInteger, fstNone, 4);
        break;
    case fdtInteger:
        SetResult(AToken, fdtLargeInt, fstNone, 8);
        break;
    case fdtUnknown:
        SetResult(AToken, fdtFloat, fstNone, 8);
        break;
    default:
        TakeAttributes(AToken, AValue);
        break;
    }
}

} // namespace

// Each rule follows one order: verify the arguments, give untyped parameters a type, check the
// types, then set the result. Typing has to precede the check so that the check sees the type just
// given, and the result comes last because it is often copied from an argument that the earlier
// steps may have changed.
void TOSPRAXExprVerifier::VerifyFunction(TOSPRAXExprToken* AToken, const TWalk& AWalk, int32_t ADepth)
{
    const bool unknown = AWalk.AllowUnknownTypes;
    const auto arg = [&](int32_t AIndex) { return VerifyArgument(AToken, AIndex, AWalk, ADepth); };
    // An argument counts as left out when the list is too short or when its slot holds null. Both
    // give nullptr, which the callers test before a type check.
    const auto optionalArg = [&](int32_t AIndex) -> TOSPRAXExprToken* {
        return AToken->ArgumentCount() > AIndex && AToken->GetArgumentExpToken(AIndex) != nullptr ? arg(AIndex)
                                                                                                   : nullptr;
    };
    switch (AToken->TokenOperator) {
    case eoSUM:
    case eoRUNSUM:
    case eoAVG: {
        // The aggregates give a parameter no type of their own, so an argument can still be
        // unknown when SumResult sees it. AVG accepts dates and times besides numbers; SUM and
        // RUNSUM accept numbers only.
        TOSPRAXExprToken* value = arg(0);
        if (AToken->TokenOperator == eoAVG)
            CheckNumericDateTimeTypes(value, unknown);
        else
            CheckNumericTypes(value, unknown);
        SumResult(AToken, value);
        return;
    }
    case eoCOUNT:
        // The argument is verified for its own errors, but its type is not restricted, since the
        // result is an integer whatever is counted.
        arg(0);
        SetResult(AToken, fdtInteger, fstNone, 4);
        return;
    case eoMIN:
    case eoMAX: {
        TOSPRAXExprToken* value = arg(0);
        CheckStringNumericDateTimeTypes(value, unknown);
        // MIN and MAX return one of the values themselves, so the type is kept and not widened as
        // for SUM. An unknown type becomes a float of 8 bytes.
        if (value->DataType == fdtUnknown) {
            SetResult(AToken, fdtFloat, fstNone, 8);
        } else {
            TakeAttributes(AToken, value);
            // The result is a plain value and no longer an autoincrement column, so that subtype
            // is not passed on.
            if (AToken->SubType == fstAutoInc)
                AToken->SubType = fstNone;
        }
        return;
    }
    case eoSTDDEV:
        CheckNumericTypes(arg(0), unknown);
        SetResult(AToken, fdtFloat, fstNone, 8);
        return;
    case eoLIST: {
        TOSPRAXExprToken* value = arg(0);
        TOSPRAXExprToken* separator = optionalArg(1);
        CheckStringTypes(value, unknown);
        if (separator != nullptr)
            CheckStringTypes(separator, unknown);
        // Only type and subtype are set here; the size stays as the token had it.
        AToken->DataType = fdtBlob;
        AToken->SubType = fstMemo;
        return;
    }
    case eoUPPER:
    case eoLOWER: {
        TOSPRAXExprToken* text = arg(0);
        TypeString(text);
        CheckStringTypes(text, unknown);
        TakeTextAttributes(AToken, text);
        return;
    }
    case eoSUBSTRING: {
        TOSPRAXExprToken* text = arg(0);
        TOSPRAXExprToken* start = arg(1);
        TOSPRAXExprToken* count = optionalArg(2);
        TypeString(text);
        TypeInteger(start);
        // The count may be null here, which TypeParameter ignores; the check further down needs
        // its own test.
        TypeInteger(count);
        CheckStringTypes(text, unknown);
        CheckIntegerTypes(start, unknown);
        if (count != nullptr)
            CheckIntegerTypes(count, unknown);
        // The result keeps the full size of the source text, because start and count may only be
        // known at evaluation and a substring is never longer than its source.
        TakeTextAttributes(AToken, text);
        return;
    }
    case eoREPLACE: {
        // The text that is searched is the third argument, not the first, so the result takes its
        // type and size from there.
        TOSPRAXExprToken* sought = arg(0);
        TOSPRAXExprToken* replacement = arg(1);
        TOSPRAXExprToken* text = arg(2);
        for (TOSPRAXExprToken* argument : {sought, replacement, text}) {
            TypeString(argument);
            CheckStringTypes(argument, unknown);
        }
        TakeTextAttributes(AToken, text);
        return;
    }
    case eoPOS:
    case eoOCCURS:
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: {
        TOSPRAXExprToken* first = arg(0);
        TOSPRAXExprToken* second = arg(1);
        for (TOSPRAXExprToken* argument : {first, second}) {
            TypeString(argument);
            CheckStringTypes(argument, unknown);
        }
        // The two searching functions return a number. The trimming functions return text shaped
        // like their second argument, which is the text being trimmed.
        if (AToken->TokenOperator == eoPOS || AToken->TokenOperator == eoOCCURS)
            SetResult(AToken, fdtInteger, fstNone, 4);
        else
            TakeTextAttributes(AToken, second);
        return;
    }
    case eoLENGTH: {
        TOSPRAXExprToken* text = arg(0);
        TypeString(text);
        CheckStringTypes(text, unknown);
        SetResult(AToken, fdtInteger, fstNone, 4);
        return;
    }
    case eoLEFT:
    case eoRIGHT:
    case eoREPEAT: {
        TOSPRAXExprToken* text = arg(0);
        TOSPRAXExprToken* count = arg(1);
        TypeString(text);
        TypeInteger(count);
        CheckStringTypes(text, unknown);
        CheckIntegerTypes(count, unknown);
        TakeTextAttributes(AToken, text);
        if (AToken->TokenOperator == eoREPEAT && count->TokenType == etCONST && !count->IsParameter) {
            // A constant count sizes the result, within the maximum value size.
            const int64_t times = std::max(NumericValueToInteger(count->DataType, count->Value()), 0);
            // One byte of the text's size is counted once and not per repetition: size 4 repeated
            // 5 times gives 3 * 5 + 1 = 16. The 64-bit arithmetic keeps a large count from
            // overflowing before the limit is tested. A negative count was raised to 0 and gives
            // size 1. If the count is no constant, the result keeps the size of the text.
            const int64_t size = (static_cast<int64_t>(text->DataSize()) - 1) * times + 1;
            if (size > MaxExprValueSize())
                GeneralError(AToken, "The value of the expression would be larger than the maximum value size of " +
                                         std::to_string(MaxExprValueSize()) + " bytes");
            // The lower bound matters for a text of size 0, where the formula goes negative: with
            // 5 repetitions, -1 * 5 + 1 = -4 becomes 1.
            AToken->SetDataSize(static_cast<int32_t>(std::max<int64_t>(size, 1)));
        }
        return;
    }
    case eoCONCAT: {
        TOSPRAXExprToken* first = arg(0);
        TOSPRAXExprToken* second = arg(1);
        for (TOSPRAXExprToken* argument : {first, second}) {
            TypeString(argument);
            CheckStringTypes(argument, unknown);
        }
        // Concatenation takes its type and subtype from the rules of the + operator, so both ways
        // of joining texts agree. The size is worked out afterwards from both arguments.
        AToken->DataType = BinaryResultType(eoADD, first->DataType, second->DataType);
        AToken->SubType = BinaryResultSubType(eoADD, first->DataType, first->SubType, second->DataType,
                                              second->SubType);
        SetTextSumSize(AToken, first, second);
        return;
    }
    case eoCAST: {
        TOSPRAXExprToken* value = arg(0);
        // A parameter or a NULL constant need not have a type to convert from, so the source check
        // is skipped for both. The token itself is passed as the target of the cast and is
        // verified in either case.
        if (!value->IsParameter && !(value->TokenType == etCONST && value->IsNull))
            CheckCastTypes(value, AToken, unknown);
        VerifyDataTypeToken(AToken);
        TransformBoolean(AToken, AWalk.TransformBooleans);
        return;
    }
    case eoEXTRACTYEAR:
    case eoEXTRACTMONTH:
    case eoEXTRACTWEEK:
    case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR:
    case eoEXTRACTHOUR:
    case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND:
    case eoEXTRACTMSECOND: {
        TOSPRAXExprToken* value = arg(0);
        if (value->DataType == fdtString) {
            // A literal reads as a date, a time or a timestamp, the first that fits.
            static const std::pair<uint8_t, int32_t> Forms[] = {{fdtDate, 4}, {fdtTime, 4}, {fdtTimestamp, 8}};
            bool converted = false;
            for (const auto& [type, size] : Forms) {
                // Each attempt works on a fresh copy, because the conversion writes its result
                // into the buffer it reads. The original text stays intact for the next form.
                std::vector<uint8_t> work(value->Value(), value->Value() + value->ValueBufferSize());
                if (AnsiStrToDateTimeValue(work.data(), static_cast<int32_t>(work.size()), type)) {
                    std::memcpy(value->Value(), work.data(), static_cast<size_t>(size));
                    // From here on the value is a date, time or timestamp instead of a string. A
                    // later verification therefore skips this branch and does not try to read the
                    // binary value as text.
                    SetResult(value, type, fstNone, size);
                    converted = true;
                    break;
                }
            }
            if (!converted)
                ExpectedTypesError(value, MakeTypeSet({2, 10, 11}), MakeTypeSet({0}));
        }
        // A parameter becomes a timestamp because that type holds both a date and a time, so a
        // year as well as an hour can be extracted from it.
        TypeParameter(value, fdtTimestamp, 8);
        CheckDateTimeTypes(value, unknown);
        SetResult(AToken, fdtInteger, fstNone, 4);
        return;
    }
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS: {
        TOSPRAXExprToken* value = arg(0);
        // The parameter gets 8 bytes, so a bound value may exceed 2147483647, the limit of a
        // 4-byte integer. Arguments of other numeric types are accepted as they are.
        TypeParameter(value, fdtLargeInt, 8);
        CheckNumericTypes(value, unknown);
        SetResult(AToken, fdtInteger, fstNone, 4);
        return;
    }
    case eoIF:
    case eoIFNULL: {
        TOSPRAXExprToken* condition = arg(0);
        arg(1);
        arg(2);
        const bool isIf = AToken->TokenOperator == eoIF;
        // Only IF needs a boolean first argument; IFNULL takes a value of any type there.
        if (isIf)
            CheckBooleanTypes(condition, unknown);
        // The alternatives start at index 1, which keeps the first argument out of the common type
        // and out of the result.
        VerifyAlternatives(isIf ? "IF" : "IFNULL", 1, AWalk.SetupParameters, unknown, AWalk.TransformBooleans,
                           AToken);
        return;
    }
    case eoCOALESCE:
        // All arguments are verified before VerifyAlternatives runs, since it compares neighbours
        // and needs the types of both.
        for (int32_t i = 0; i < AToken->ArgumentCount(); ++i)
            arg(i);
        VerifyAlternatives("COALESCE", 0, AWalk.SetupParameters, unknown, AWalk.TransformBooleans, AToken);
        return;
    case eoNULLIF: {
        arg(0);
        arg(1);
        // The work token of the evaluator's comparison comes last; one from an earlier verification goes first.
        while (AToken->ArgumentCount() > 2) {
            // The token owns its arguments through plain pointers, so the extra one is taken off
            // the list before it is freed; otherwise the list would keep a dangling pointer.
            TOSPRAXExprToken* extra = AToken->ArgumentExpTokens.back();
            AToken->ArgumentExpTokens.pop_back();
            FreeExpression(extra);
        }
        // This has to run while the list holds just the two operands. VerifyAlternatives goes
        // through every argument, so it would otherwise compare the boolean work token with them
        // and let it take part in the result type.
        VerifyAlternatives("NULLIF", 0, AWalk.SetupParameters, unknown, AWalk.TransformBooleans, AToken);
        auto work = std::make_unique<TOSPRAXExprToken>();
        work->DataType = fdtBoolean;
        work->SetDataSize(2);
        work->UpperExpToken = AToken;
        // Ownership passes to the argument list here. Until then the unique_ptr frees the work
        // token if a step fails.
        AToken->AddArgumentExpToken(work.release());
        return;
    }
    case eoCASE: {
        // The first argument is verified for its own errors only. Type, size and decimals of the
        // whole CASE come from the second argument, whose attributes must be settled by its
        // verification before they are copied.
        arg(0);
        TOSPRAXExprToken* results = arg(1);
        TakeAttributes(AToken, results);
        return;
    }
    case eoCASEOPTION:
        // Every option must be boolean. The token gets no result type here.
        for (int32_t i = 0; i < AToken->ArgumentCount(); ++i)
            CheckBooleanTypes(arg(i), unknown);
        return;
    case eoCASERESULT:
        for (int32_t i = 0; i < AToken->ArgumentCount(); ++i)
            arg(i);
        VerifyAlternatives("CASE..THEN", 0, AWalk.SetupParameters, unknown, AWalk.TransformBooleans, AToken);
        return;
    case eoABS: {
        TOSPRAXExprToken* value = arg(0);
        TypeFloat(value);
        CheckNumericTypes(value, unknown);
        TakeAttributes(AToken, value);
        return;
    }
    case eoROUND:
    case eoTRUNCATE: {
        TOSPRAXExprToken* value = arg(0);
        TOSPRAXExprToken* digits = optionalArg(1);
        TypeFloat(value);
        TypeInteger(digits);
        CheckNumericTypes(value, unknown);
        if (digits != nullptr)
            CheckIntegerTypes(digits, unknown);
        // ROUND and TRUNCATE keep the type and size of their value, so the number of digits does
        // not affect the result type.
        TakeAttributes(AToken, value);
        return;
    }
    case eoMOD: {
        TOSPRAXExprToken* left = arg(0);
        TOSPRAXExprToken* right = arg(1);
        CheckIntegerTypes(left, unknown);
        CheckIntegerTypes(right, unknown);
        CheckBinaryTypes(eoMOD, left, right, unknown, AWalk.SetupParameters);
        AToken->DataType = BinaryResultType(eoMOD, left->DataType, right->DataType);
        AToken->SubType = fstNone;
        AToken->DataDecimals = 0;
        // The size has to match the type chosen by BinaryResultType: 2, 4 or 8 bytes. For another
        // type the token's size is left unchanged.
        if (AToken->DataType == fdtSmallInt || AToken->DataType == fdtWord)
            AToken->SetDataSize(2);
        else if (AToken->DataType == fdtInteger)
            AToken->SetDataSize(4);
        else if (AToken->DataType == fdtLargeInt)
            AToken->SetDataSize(8);
        return;
    }
    case eoACOS:
    case eoASIN:
    case eoATAN:
    case eoCOS:
    case eoCOT:
    case eoDEGREES:
    case eoEXP:
    case eoLOG:
    case eoLOG10:
    case eoRADIANS:
    case eoSIN:
    case eoSQRT:
    case eoTAN:
    case eoCEILING:
    case eoFLOOR:
    case eoSIGN: {
        TOSPRAXExprToken* value = arg(0);
        TypeFloat(value);
        CheckNumericTypes(value, unknown);
        const TOSPRAXExprOperator op = AToken->TokenOperator;
        // These results do not depend on the argument's type: CEILING and FLOOR of a smallint
        // still give an 8-byte large integer, and SIGN of a float gives a 4-byte integer.
        if (op == eoCEILING || op == eoFLOOR)
            SetResult(AToken, fdtLargeInt, fstNone, 8);
        else if (op == eoSIGN)
            SetResult(AToken, fdtInteger, fstNone, 4);
        else
            SetResult(AToken, fdtFloat, fstNone, 8);
        return;
    }
    case eoATAN2:
    case eoPOWER: {
        TOSPRAXExprToken* first = arg(0);
        TOSPRAXExprToken* second = arg(1);
        for (TOSPRAXExprToken* argument : {first, second}) {
            TypeFloat(argument);
            CheckNumericTypes(argument, unknown);
        }
        SetResult(AToken, fdtFloat, fstNone, 8);
        return;
    }
    case eoPI:
        SetResult(AToken, fdtFloat, fstNone, 8);
        return;
    case eoRAND: {
        TOSPRAXExprToken* range = optionalArg(0);
        if (range != nullptr) {
            TypeInteger(range);
            CheckIntegerTypes(range, unknown);
        }
        SetResult(AToken, fdtFloat, fstNone, 8);
        return;
    }
    case eoTEXTSEARCH:
    case eoTEXTOCCURS: {
        TOSPRAXExprToken* search = arg(0);
        TOSPRAXExprToken* column = arg(1);
        // Only the search text can be a parameter that gets a type here. The second argument must
        // be a field, which CheckFieldTokenType tests.
        TypeString(search);
        CheckStringTypes(search, unknown);
        CheckStringTypes(column, unknown);
        CheckFieldTokenType(column);
        if (AToken->TokenOperator == eoTEXTSEARCH) {
            SetResult(AToken, fdtBoolean, fstNone, 2);
            TransformBoolean(AToken, AWalk.TransformBooleans);
        } else {
            SetResult(AToken, fdtInteger, fstNone, 4);
        }
        return;
    }
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: {
        TOSPRAXExprToken* table = arg(0);
        TypeString(table);
        CheckStringTypes(table, unknown);
        // The table name must be a constant because ExtraTableStep reads its text during
        // verification, so this check has to come first.
        CheckConstantTokenType(table);
        ExtraTableStep(AToken, table);
        SetResult(AToken, fdtInteger, fstNone, 4);
        return;
    }
    case eoCUSTOMFUNC:
        VerifyCustomFunction(AToken, AWalk, ADepth);
        return;
    default: // CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP, CURRENT_GUID: as the parser typed them
        return;
    }
}

void TOSPRAXExprVerifier::VerifyCustomFunction(TOSPRAXExprToken* AToken, const TWalk& AWalk, int32_t ADepth)
{
    const TOSPRAXFunctionDefinition* definition = FindFunctionDefinition(AToken->TokenLiteral);
    if (definition == nullptr)
        return;
    // The loop follows the declared parameters, and each declaration is turned into a temporary
    // token so that the ordinary argument check can compare it with what was passed.
    for (int32_t i = 0; i < definition->ParamCount; ++i) {
        TOSPRAXExprToken* argument = VerifyArgument(AToken, i, AWalk, ADepth);
        // The declared type stands on the left, so a parameter passed here gets no type.
        TOSPRAXExprToken declared;
        declared.DataType = definition->ParamDefinitions[static_cast<size_t>(i)].DataType;
        declared.SubType = definition->ParamDefinitions[static_cast<size_t>(i)].SubType;
        // The position is copied from the argument so that an error reported on the temporary
        // token points to a place in the expression.
        declared.Line = argument->Line;
        declared.Column = argument->Column;
        CheckArgumentTypes(&declared, argument, AWalk.AllowUnknownTypes, AWalk.SetupParameters);
    }
    TransformBoolean(AToken, AWalk.TransformBooleans);
}

// Finds one result type for alternatives of which any may be returned. The arguments from AFirst
// on must already be verified. At least one must not be a NULL constant, neighbours must be
// compatible, and the token then takes the attributes of the largest.
void TOSPRAXExprVerifier::VerifyAlternatives(const char* AName, int32_t AFirst, bool ASetupParameters,
                                             bool AAllowUnknownTypes, bool ATransformBooleans,
                                             TOSPRAXExprToken* AToken)
{
    (void)AAllowUnknownTypes;
    const int32_t count = AToken->ArgumentCount();
    bool allNull = true;
    // The search stops at the first alternative that is not a NULL constant. With no alternatives
    // at all the flag stays true, and the error is then placed on the function token instead of an
    // argument.
    for (int32_t i = AFirst; i < count && allNull; ++i) {
        const TOSPRAXExprToken* alternative = RequiredArgument(AToken, i);
        allNull = alternative->TokenType == etCONST && alternative->IsNull;
    }
    if (allNull)
        GeneralError(AFirst < count ? RequiredArgument(AToken, AFirst) : AToken,
                     std::string("At least one of the ") + AName + " expression arguments must be a non-NULL value");
    // Checking neighbours covers the whole list: four alternatives give the pairs 0-1, 1-2 and
    // 2-3. For IF, with AFirst 1 and three arguments, only the pair 1-2 is compared.
    for (int32_t k = AFirst; k + 1 < count; ++k) {
        TOSPRAXExprToken* current = RequiredArgument(AToken, k);
        TOSPRAXExprToken* next = RequiredArgument(AToken, k + 1);
        // Both directions are tried because the literal may stand on either side. This comes
        // before the type check, so that the check sees the outcome.
        VerifyDateTimeLiteral(current, next);
        VerifyDateTimeLiteral(next, current);
        CheckArgumentTypes(current, next, true, ASetupParameters);
    }
    TakeAttributes(AToken, RequiredArgument(AToken, AFirst));
    // Each alternative is compared with the best so far, and a larger size or more decimals
    // replaces all attributes at once. Strings of sizes 11, 21 and 6 give 21; on a tie the earlier
    // one stays.
    for (int32_t i = AFirst; i < count; ++i) {
        const TOSPRAXExprToken* alternative = RequiredArgument(AToken, i);
        if (alternative->DataSize() > AToken->DataSize() || alternative->DataDecimals > AToken->DataDecimals)
            TakeAttributes(AToken, alternative);
    }
    // This comes last because the token only has its final type after the loop.
    TransformBoolean(AToken, ATransformBooleans);
}

void TOSPRAXExprVerifier::ExtraTableStep(TOSPRAXExprToken* AToken, TOSPRAXExprToken* ATableName)
{
    // The data source is set once. Verifying the same expression again finds it and does not add
    // the table a second time.
    if (AToken->DataSource != nullptr)
        return;
    // The hook object need not belong to a query. If it is null or of another kind the cast gives
    // null, and no table is added.
    auto* query = dynamic_cast<TOSPRAXExprQueryHooks*>(OnVerifyFieldObject);
    if (query == nullptr)
        return;
    std::string scratch;
    AToken->DataSource = query->AddExtraTable(evalvalue::TextOf(ATableName, scratch));
}

} // namespace osprax
