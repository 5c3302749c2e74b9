// The expression evaluator's scalar functions. A NULL in any argument that a function reads gives NULL (LENGTH,
// OCCURS and POS give 0, COALESCE, IFNULL, IF, CASE and NULLIF have their own rules); floating functions that are
// not guarded raise the range error 1011 when their result is not a finite number.
#include <cmath>
#include <limits>
#include <random>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlveval.h"

namespace hlv {

namespace {

// Shared by FuncPi and by the degree and radian conversions in FuncFloat, so all of them work with
// exactly the same double.
constexpr double Pi = 3.141592653589793;

// Picks the operators for which FuncFloat turns a result that is not finite into NULL instead of
// an error. ACOS(2) is not a number and EXP(1000) is infinite, so both end as NULL, while SQRT(-1)
// is raised.
bool Guarded(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toACOS:
    case toASIN:
    case toCOT:
    case toEXP:
    case toLOG:
    case toLOG10: return true;
    default: return false;
    }
}

// Builds the call text that a range error shows, for example SQRT(-1) from the name SQRT and an
// argument whose text is -1.
String FunctionText(const char16_t* AName, THLVValue& AArgument) { return String(AName) + u"(" + AArgument.AsString() + u")"; }

// Covers exactly those operators of FuncFloat that Guarded rejects, since only they can reach the
// error text. A new unguarded operator in FuncFloat needs a name here too, or its error would show
// an empty one.
const char16_t* FloatFunctionName(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toATAN: return u"ATAN";
    case toCOS: return u"COS";
    case toDEGREES: return u"DEGREES";
    case toRADIANS: return u"RADIANS";
    case toSIN: return u"SIN";
    case toSQRT: return u"SQRT";
    case toTAN: return u"TAN";
    default: return u"";
    }
}

std::mt19937_64& RandomEngine()
{
    // Each thread gets its own engine, seeded once on the thread's first call. Drawing a number
    // changes the engine's state, so a shared engine would need a lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

} // namespace

// Keeps the argument's own kind: integers are stored through the 64-bit setter, the other types
// through their own. In a signed type the minimum has no positive counterpart, so that one value
// is refused before it can be negated. A type that is not listed leaves the token's value as it
// was.
void THLVExprEvaluator::FuncAbs(THLVExprToken* AToken)
{
    THLVValue* x = EvaluateArgument(AToken, 0);
    if (x == nullptr || x->Null()) {
        SetNullResult(AToken);
        return;
    }
    THLVValue& result = V(AToken);
    // Works in 128 bits because negating the 64-bit minimum would overflow int64_t.
    auto abs128 = [](__int128 AValue) { return AValue < 0 ? -AValue : AValue; };
    switch (x->DataType()) {
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_BIGINT: {
        const __int128 value = abs128(x->AsLargeInt());
        // The limit follows the argument's declared type, not the 64-bit type used for the result.
        // SMALLINT -32768 becomes 32768, which is above 32767 and is refused although it would fit
        // the result.
        const __int128 high = x->DataType() == HLV_TYPE_SMALLINT ? std::numeric_limits<int16_t>::max()
                              : x->DataType() == HLV_TYPE_INTEGER ? std::numeric_limits<int32_t>::max()
                                                                  : std::numeric_limits<int64_t>::max();
        // Only the type's minimum gets here, so the text starts with a minus sign; substr(1) drops
        // it and the error shows the positive value that did not fit.
        if (value > high)
            RangeError(AToken, x->AsString().substr(1));
        result.SetAsLargeInt(static_cast<int64_t>(value));
        return;
    }
    case HLV_TYPE_FLOAT: result.SetAsDouble(std::fabs(x->AsDouble())); return;
    case HLV_TYPE_DECIMAL: {
        const int64_t raw = x->AsCurrency().Scaled;
        // Tested before the negation below, which would be undefined for this value. The code
        // relies on RangeError not returning.
        if (raw == std::numeric_limits<int64_t>::min())
            RangeError(AToken, x->AsString().substr(1));
        result.SetAsCurrency(Currency(raw < 0 ? -raw : raw));
        return;
    }
    case HLV_TYPE_YEAR_MONTH: {
        const int32_t months = x->AsYearMonthInterval();
        if (months == std::numeric_limits<int32_t>::min())
            RangeError(AToken, x->AsString());
        result.SetAsYearMonthInterval(months < 0 ? -months : months);
        return;
    }
    case HLV_TYPE_DAY_TIME: {
        const int64_t msecs = x->AsDayTimeInterval();
        if (msecs == std::numeric_limits<int64_t>::min())
            RangeError(AToken, x->AsString());
        result.SetAsDayTimeInterval(msecs < 0 ? -msecs : msecs);
        return;
    }
    default: return;
    }
}

// Computes first and judges afterwards: the functions run without domain checks of their own,
// except the logarithms, and the one test for a finite result catches bad arguments and overflow
// alike.
void THLVExprEvaluator::FuncFloat(THLVExprToken* AToken)
{
    THLVValue* x = EvaluateArgument(AToken, 0);
    if (x == nullptr || x->Null()) {
        SetNullResult(AToken);
        return;
    }
    const double value = x->AsDouble();
    double result = 0;
    switch (AToken->TokenOperator) {
    case toACOS: result = std::acos(value); break;
    case toASIN: result = std::asin(value); break;
    case toATAN: result = std::atan(value); break;
    case toCOS: result = std::cos(value); break;
    // COT(0) divides by zero, which gives infinity in floating point and so becomes NULL further
    // down.
    case toCOT: result = 1.0 / std::tan(value); break;
    case toDEGREES: result = value * 180 / Pi; break;
    case toEXP: result = std::exp(value); break;
    // Zero and negative arguments are both mapped to NaN here, so the finite test below handles
    // them in the same way.
    case toLOG: result = value > 0 ? std::log(value) : std::numeric_limits<double>::quiet_NaN(); break;
    case toLOG10: result = value > 0 ? std::log10(value) : std::numeric_limits<double>::quiet_NaN(); break;
    case toRADIANS: result = value * Pi / 180; break;
    case toSIN: result = std::sin(value); break;
    case toSQRT: result = std::sqrt(value); break;
    case toTAN: result = std::tan(value); break;
    default: return;
    }
    if (!std::isfinite(result)) {
        // A guarded function turns the floating error into NULL; the others raise it.
        if (Guarded(AToken->TokenOperator)) {
            SetNullResult(AToken);
            return;
        }
        RangeError(AToken, FunctionText(FloatFunctionName(AToken->TokenOperator), *x));
    }
    V(AToken).SetAsDouble(result);
}

// The first argument is y and the second x, the order of std::atan2: ATAN2(1, 0) is half of Pi,
// ATAN2(0, 1) is 0.
void THLVExprEvaluator::FuncAtan2(THLVExprToken* AToken)
{
    THLVValue* y = EvaluateArgument(AToken, 0);
    THLVValue* x = EvaluateArgument(AToken, 1);
    if (y == nullptr || x == nullptr || y->Null() || x->Null()) {
        SetNullResult(AToken);
        return;
    }
    StoreFloat(AToken, std::atan2(y->AsDouble(), x->AsDouble()));
}

void THLVExprEvaluator::FuncPower(THLVExprToken* AToken)
{
    THLVValue* x = EvaluateArgument(AToken, 0);
    THLVValue* y = EvaluateArgument(AToken, 1);
    if (x == nullptr || y == nullptr || x->Null() || y->Null()) {
        SetNullResult(AToken);
        return;
    }
    const double result = std::pow(x->AsDouble(), y->AsDouble());
    // Catches an infinite result as well as one that is not a number: POWER(0, -1) and POWER(-8,
    // 0.5) both raise the error, with the two arguments in its text.
    if (!std::isfinite(result))
        RangeError(AToken, u"POWER(" + x->AsString() + u", " + y->AsString() + u")");
    V(AToken).SetAsDouble(result);
}

void THLVExprEvaluator::FuncPi(THLVExprToken* AToken) { V(AToken).SetAsDouble(Pi); }

// Does no summing itself: it divides the finished sum in argument 1 by the count in argument 2 and
// does not read argument 0. A NULL sum gives NULL and is tested first; a NULL count is taken as 0.
void THLVExprEvaluator::FuncAvg(THLVExprToken* AToken)
{
    THLVValue* sum = EvaluateArgument(AToken, 1);
    THLVValue* countValue = EvaluateArgument(AToken, 2);
    if (sum == nullptr || countValue == nullptr || sum->Null()) {
        SetNullResult(AToken);
        return;
    }
    THLVValue& result = V(AToken);
    const int64_t count = countValue->Null() ? 0 : countValue->AsLargeInt();
    // Keeps the divisions below from dividing by zero. The result is then the integer 0, whatever
    // type the sum has.
    if (count == 0) {
        result.SetAsInteger(0);
        return;
    }
    switch (sum->DataType()) {
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    // Integer division drops the fraction towards zero: 7 / 2 gives 3 and -7 / 2 gives -3.
    case HLV_TYPE_BIGINT: result.SetAsLargeInt(sum->AsLargeInt() / count); return;
    case HLV_TYPE_FLOAT: StoreFloat(AToken, sum->AsDouble() / static_cast<double>(count)); return;
    case HLV_TYPE_DECIMAL: {
        // Divides the scaled integer directly, so the quotient is already in the Currency scale.
        // nearbyint follows the current rounding mode; by default a half goes to the even
        // neighbour, so a scaled 10001 over 2 rows, 5000.5, becomes 5000.
        const double raw = std::nearbyint(static_cast<double>(sum->AsCurrency().Scaled) / static_cast<double>(count));
        result.SetAsCurrency(Currency(static_cast<int64_t>(raw)));
        return;
    }
    case HLV_TYPE_YEAR_MONTH: result.SetAsYearMonthInterval(static_cast<int32_t>(sum->AsYearMonthInterval() / count)); return;
    case HLV_TYPE_DAY_TIME: result.SetAsDayTimeInterval(sum->AsDayTimeInterval() / count); return;
    default: return;
    }
}

// Sample standard deviation from three ready totals: the sum, the sum of squares and the count in
// arguments 1 to 3. The variance is (squares - sum * sum / n) / (n - 1). For 2, 4 and 6 the totals
// are 12, 56 and 3, so b is 48, the variance is 8 / 2 = 4 and the result 2.
void THLVExprEvaluator::FuncStdDev(THLVExprToken* AToken)
{
    THLVValue* sum = EvaluateArgument(AToken, 1);
    THLVValue* squares = EvaluateArgument(AToken, 2);
    THLVValue* countValue = EvaluateArgument(AToken, 3);
    if (sum == nullptr || squares == nullptr || countValue == nullptr || sum->Null() || squares->Null()) {
        SetNullResult(AToken);
        return;
    }
    const double n = countValue->Null() ? 0 : static_cast<double>(countValue->AsLargeInt());
    double s = 0;
    // A Currency holds its value times 10000, so a scaled 15000 is turned back into 1.5 here.
    if (sum->DataType() == HLV_TYPE_DECIMAL)
        s = static_cast<double>(sum->AsCurrency().Scaled) / 10000.0;
    else
        s = sum->AsDouble();
    // The square is taken in floating point: an integer square would overflow long before the sum does.
    const double b = n != 0 ? s * s / n : 0;
    const double q = squares->AsDouble();
    // One row has no spread, and the divisor n - 1 below would be zero.
    if (n == 1) {
        V(AToken).SetAsDouble(0);
        return;
    }
    const double variance = (q - b) / (n - 1);
    // Rounding can leave the variance of nearly equal values slightly below zero, and its root
    // would not be a number; the clamp makes it 0. It also gives 0 for a count of 0, where the
    // divisor is -1 and a sum of squares is not negative.
    StoreFloat(AToken, std::sqrt(std::max(variance, 0.0)));
}

// The token's own value is the running total: each call adds argument 1 to what the previous call
// left there. The total must therefore have its type and starting value before the first call, and
// nothing may reset it between rows.
void THLVExprEvaluator::FuncRunSum(THLVExprToken* AToken)
{
    THLVValue* value = EvaluateArgument(AToken, 1);
    // A NULL row is skipped and leaves the total standing, rather than turning it into NULL.
    if (value == nullptr || value->Null())
        return;
    THLVValue& total = V(AToken);
    // The total's type decides how the addition is done, and the row's value is read in that type.
    switch (total.DataType()) {
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER: {
        int32_t result = 0;
        // The sum goes to a local first, so on overflow the total is still the one before this
        // row, and that is the number the error shows. SMALLINT totals are added in 32 bits as
        // well. The other integer-based types below follow the same pattern.
        if (__builtin_add_overflow(total.AsInteger(), value->AsInteger(), &result))
            RangeError(AToken, total.AsString());
        total.SetAsInteger(result);
        return;
    }
    case HLV_TYPE_BIGINT: {
        int64_t result = 0;
        if (__builtin_add_overflow(total.AsLargeInt(), value->AsLargeInt(), &result))
            RangeError(AToken, total.AsString());
        total.SetAsLargeInt(result);
        return;
    }
    case HLV_TYPE_FLOAT: StoreFloat(AToken, total.AsDouble() + value->AsDouble()); return;
    case HLV_TYPE_DECIMAL: {
        int64_t result = 0;
        if (__builtin_add_overflow(total.AsCurrency().Scaled, value->AsCurrency().Scaled, &result))
            RangeError(AToken, total.AsString());
        total.SetAsCurrency(Currency(result));
        return;
    }
    case HLV_TYPE_YEAR_MONTH: {
        int32_t result = 0;
        if (__builtin_add_overflow(total.AsYearMonthInterval(), value->AsYearMonthInterval(), &result))
            RangeError(AToken, total.AsString());
        total.SetAsYearMonthInterval(result);
        return;
    }
    case HLV_TYPE_DAY_TIME: {
        int64_t result = 0;
        if (__builtin_add_overflow(total.AsDayTimeInterval(), value->AsDayTimeInterval(), &result))
            RangeError(AToken, total.AsString());
        total.SetAsDayTimeInterval(result);
        return;
    }
    default: return;
    }
}

void THLVExprEvaluator::FuncCeilingFloor(THLVExprToken* AToken)
{
    THLVValue* x = EvaluateArgument(AToken, 0);
    if (x == nullptr || x->Null()) {
        SetNullResult(AToken);
        return;
    }
    // The two differ for negative values too: for -2.5 CEILING gives -2 and FLOOR gives -3.
    const double value = AToken->TokenOperator == toCEILING ? std::ceil(x->AsDouble()) : std::floor(x->AsDouble());
    // 2^63 is the first double beyond the 64-bit range.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        RangeError(AToken, x->AsString());
    V(AToken).SetAsLargeInt(static_cast<int64_t>(value));
}

void THLVExprEvaluator::FuncSign(THLVExprToken* AToken)
{
    THLVValue* x = EvaluateArgument(AToken, 0);
    if (x == nullptr || x->Null()) {
        SetNullResult(AToken);
        return;
    }
    const double value = x->AsDouble();
    V(AToken).SetAsInteger(value == 0 ? 0 : value > 0 ? 1 : -1);
}

// An absent second argument means 0 decimals, while one that is present but NULL makes the result
// NULL; the null pointer and the NULL value must stay distinct here.
void THLVExprEvaluator::FuncRoundTruncate(THLVExprToken* AToken)
{
    THLVValue* x = EvaluateArgument(AToken, 0);
    THLVValue* places = EvaluateArgument(AToken, 1);
    if (x == nullptr || x->Null() || (places != nullptr && places->Null())) {
        SetNullResult(AToken);
        return;
    }
    const int32_t decimals = places != nullptr ? places->AsInteger() : 0;
    const bool round = AToken->TokenOperator == toROUND;
    THLVValue& result = V(AToken);
    switch (x->DataType()) {
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    // Integers have no fraction, so they pass through unchanged whatever the number of decimals,
    // including a negative one.
    case HLV_TYPE_BIGINT: result.SetAsLargeInt(x->AsLargeInt()); return;
    case HLV_TYPE_FLOAT:
        StoreFloat(AToken, round ? RoundFloat(decimals, x->AsDouble()) : TruncFloat(decimals, x->AsDouble()));
        return;
    case HLV_TYPE_DECIMAL:
        result.SetAsCurrency(round ? RoundCurrency(decimals, x->AsCurrency()) : TruncCurrency(decimals, x->AsCurrency()));
        return;
    default: return;
    }
}

// With a range the result is a whole number stored as a double: RAND(6) draws from 0 to 5. Without
// one, or with a NULL range, it is a fraction from 0 up to but not including 1.
void THLVExprEvaluator::FuncRand(THLVExprToken* AToken)
{
    THLVValue* range = EvaluateArgument(AToken, 0);
    if (range != nullptr && !range->Null()) {
        const int64_t limit = range->AsLargeInt();
        // The distribution needs its lower bound not to exceed its upper one; a limit of 0 would
        // ask for 0 to -1.
        if (limit <= 0) {
            V(AToken).SetAsDouble(0);
            return;
        }
        std::uniform_int_distribution<int64_t> distribution(0, limit - 1);
        V(AToken).SetAsDouble(static_cast<double>(distribution(RandomEngine())));
        return;
    }
    std::uniform_real_distribution<double> distribution(0.0, 1.0);
    V(AToken).SetAsDouble(distribution(RandomEngine()));
}

// ---- Current values -----------------------------------------------------------------------------------------------

void THLVExprEvaluator::FuncCurrent(THLVExprToken* AToken)
{
    // The mere presence of one argument selects UTC; its value is not evaluated here.
    const bool utc = AToken->NumArguments() == 1;
    switch (AToken->TokenOperator) {
    case toCURDATE: V(AToken).SetAsDate(GetCurrentDate(utc)); return;
    case toCURTIME: V(AToken).SetAsTime(GetCurrentTime(utc)); return;
    case toCURTIMESTAMP: V(AToken).SetAsTimeStamp(GetCurrentTimeStamp(utc)); return;
    case toCURGUID: V(AToken).SetAsString(CreateGUIDText()); return;
    default: return;
    }
}

void THLVExprEvaluator::FuncExists(THLVExprToken* AToken)
{
    THLVExprToken* query = AToken->Argument(0);
    if (query == nullptr)
        return;
    // The query token has to be evaluated before EvaluateExists is handed it together with this
    // token.
    EvaluateToken(query);
    EvaluateExists(query, AToken);
}

// The operator names the part, and the argument's type decides which decoder supplies it. For most
// parts a type that has no such part, such as the year of a TIME, leaves the token's value as it
// was; day of week, day of year and week read the argument as a date without a type test.
void THLVExprEvaluator::FuncExtract(THLVExprToken* AToken)
{
    THLVValue* x = EvaluateArgument(AToken, 0);
    if (x == nullptr || x->Null()) {
        SetNullResult(AToken);
        return;
    }
    THLVValue& result = V(AToken);
    const int32_t type = x->DataType();
    const bool isDate = type == HLV_TYPE_DATE || type == HLV_TYPE_TIMESTAMP;
    const bool isTime = type == HLV_TYPE_TIME || type == HLV_TYPE_TIMESTAMP;
    // These are lambdas so that decoding runs only in the branch that needs it; a timestamp is
    // first reduced to its time of day.
    auto timeParts = [&] { return DecodeTime(type == HLV_TYPE_TIMESTAMP ? TimeStampToTime(x->AsTimeStamp()) : x->AsTime()); };
    // The subtype comes first here but second in DecodeYearMonthInterval below, so the arguments
    // can't be copied from one call to the other.
    auto dayTimeParts = [&] { return DecodeDayTimeInterval(x->SubType(), x->AsDayTimeInterval()); };
    switch (AToken->TokenOperator) {
    case toEXTRACTDAY:
        if (isDate)
            result.SetAsInteger(DecodeDate(x->AsDate()).Day);
        else if (type == HLV_TYPE_DAY_TIME)
            result.SetAsInteger(static_cast<int32_t>(dayTimeParts().Days));
        return;
    case toEXTRACTDAYOFWEEK: result.SetAsInteger(DayOfWeekOfDate(x->AsDate())); return;
    case toEXTRACTDAYOFYEAR: result.SetAsInteger(DayOfYearOfDate(x->AsDate())); return;
    case toEXTRACTWEEK: result.SetAsInteger(WeekOfYearOfDate(x->AsDate())); return;
    case toEXTRACTMONTH:
        if (isDate)
            result.SetAsInteger(DecodeDate(x->AsDate()).Month);
        else if (type == HLV_TYPE_YEAR_MONTH)
            result.SetAsInteger(DecodeYearMonthInterval(x->AsYearMonthInterval(), x->SubType()).Months);
        return;
    case toEXTRACTYEAR:
        if (isDate)
            result.SetAsInteger(DecodeDate(x->AsDate()).Year);
        else if (type == HLV_TYPE_YEAR_MONTH)
            result.SetAsInteger(DecodeYearMonthInterval(x->AsYearMonthInterval(), x->SubType()).Years);
        return;
    case toEXTRACTHOUR:
        if (isTime)
            result.SetAsInteger(timeParts().Hour);
        else if (type == HLV_TYPE_DAY_TIME)
            result.SetAsInteger(static_cast<int32_t>(dayTimeParts().Hours));
        return;
    case toEXTRACTMINUTE:
        if (isTime)
            result.SetAsInteger(timeParts().Minute);
        else if (type == HLV_TYPE_DAY_TIME)
            result.SetAsInteger(static_cast<int32_t>(dayTimeParts().Minutes));
        return;
    case toEXTRACTSECOND:
        if (isTime)
            result.SetAsInteger(timeParts().Second);
        else if (type == HLV_TYPE_DAY_TIME)
            result.SetAsInteger(static_cast<int32_t>(dayTimeParts().Seconds));
        return;
    case toEXTRACTMSECOND:
        if (isTime)
            result.SetAsInteger(timeParts().MSecond);
        else if (type == HLV_TYPE_DAY_TIME)
            result.SetAsInteger(static_cast<int32_t>(dayTimeParts().MSeconds));
        return;
    default: return;
    }
}

// ---- Conditional functions ----------------------------------------------------------------------------------------

void THLVExprEvaluator::FuncCoalesce(THLVExprToken* AToken)
{
    // Set first, so that a loop that finds nothing, or a call without arguments, ends as NULL.
    // Evaluation stops at the first value that is not NULL, and the later arguments are not
    // evaluated.
    SetNullResult(AToken);
    for (int32_t i = 0; i < AToken->NumArguments(); ++i) {
        THLVValue* value = EvaluateArgument(AToken, i);
        if (value != nullptr && !value->Null()) {
            V(AToken).Assign(*value);
            return;
        }
    }
}

// Takes three arguments: the second is the result when the first is NULL, the third when it is
// not. Only the chosen one is evaluated, so an error in the other can't surface.
void THLVExprEvaluator::FuncIfNull(THLVExprToken* AToken)
{
    THLVValue* a = EvaluateArgument(AToken, 0);
    THLVValue* chosen = EvaluateArgument(AToken, a == nullptr || a->Null() ? 1 : 2);
    if (chosen == nullptr || chosen->Null())
        SetNullResult(AToken);
    else
        V(AToken).Assign(*chosen);
}

void THLVExprEvaluator::FuncIif(THLVExprToken* AToken)
{
    THLVValue* condition = EvaluateArgument(AToken, 0);
    // A NULL condition counts as false and selects argument 2. The Null test has to come before
    // AsBoolean.
    const bool isTrue = condition != nullptr && !condition->Null() && condition->AsBoolean();
    THLVValue* chosen = EvaluateArgument(AToken, isTrue ? 1 : 2);
    if (chosen == nullptr || chosen->Null())
        SetNullResult(AToken);
    else
        V(AToken).Assign(*chosen);
}

// Argument 0 holds the conditions and argument 1 the results, matched by position. With conditions
// false, NULL and true, the result at index 2 is taken, and the other results are not evaluated.
void THLVExprEvaluator::FuncCase(THLVExprToken* AToken)
{
    THLVExprToken* options = AToken->Argument(0);
    THLVExprToken* results = AToken->Argument(1);
    if (options == nullptr || results == nullptr)
        return;
    for (int32_t i = 0; i < options->NumArguments(); ++i) {
        THLVExprToken* option = options->Argument(i);
        // A skipped option still uses up its index, which keeps the two lists aligned.
        if (option == nullptr)
            continue;
        // The default is taken as soon as it is reached, without evaluation, so it has to stand
        // after the conditions it backs up.
        bool taken = option->TokenOperator == toDEFAULT;
        if (!taken) {
            EvaluateToken(option);
            taken = !option->Value->Null() && option->Value->AsBoolean();
        }
        if (taken) {
            THLVValue* value = EvaluateArgument(results, i);
            if (value == nullptr || value->Null())
                SetNullResult(AToken);
            else
                V(AToken).Assign(*value);
            return;
        }
    }
    // No condition held and there was no default.
    SetNullResult(AToken);
}

void THLVExprEvaluator::FuncNullIf(THLVExprToken* AToken)
{
    THLVValue* a = EvaluateArgument(AToken, 0);
    THLVValue* b = EvaluateArgument(AToken, 1);
    if (a == nullptr || b == nullptr)
        return;
    // Equality is tested only when both sides have a value: NULLIF(5, 5) is NULL, but NULLIF(5,
    // NULL) is 5. The first argument's collation governs the comparison, so swapping the arguments
    // can change the outcome for text.
    if (!a->Null() && !b->Null() &&
        a->Compare(*b, AToken->PartialLength, false, AToken->Argument(0)->Collation) == 0)
        SetNullResult(AToken);
    else if (a->Null())
        SetNullResult(AToken);
    else
        V(AToken).Assign(*a);
}

// ---- Text functions -----------------------------------------------------------------------------------------------

void THLVExprEvaluator::FuncConcat(THLVExprToken* AToken)
{
    THLVValue* a = EvaluateArgument(AToken, 0);
    THLVValue* b = EvaluateArgument(AToken, 1);
    if (a == nullptr || b == nullptr || a->Null() || b->Null()) {
        SetNullResult(AToken);
        return;
    }
    const String text = a->AsString() + b->AsString();
    // The length is checked on the joined text, before it is stored. The code relies on
    // RaiseTruncationError not returning.
    if (static_cast<int64_t>(text.size()) > HLV_MAX_EVAL_TEXT_LENGTH)
        V(AToken).RaiseTruncationError(u"CONCAT", false);
    V(AToken).SetAsString(text);
}

void THLVExprEvaluator::FuncLeftRight(THLVExprToken* AToken)
{
    THLVValue* text = EvaluateArgument(AToken, 0);
    THLVValue* count = EvaluateArgument(AToken, 1);
    if (text == nullptr || count == nullptr || text->Null() || count->Null()) {
        SetNullResult(AToken);
        return;
    }
    const String value = text->AsString();
    // A negative count becomes 0 and so gives empty text; cast to size_t it would turn into a huge
    // count and LEFT would return everything. A count beyond the end is harmless for LEFT, as
    // substr stops there: LEFT('abc', 10) is 'abc'.
    const int32_t n = std::max(count->AsInteger(), 0);
    if (AToken->TokenOperator == toLEFT)
        V(AToken).SetAsString(value.substr(0, static_cast<size_t>(n)));
    else
        V(AToken).SetAsString(RightText(value, n));
}

void THLVExprEvaluator::FuncLength(THLVExprToken* AToken)
{
    THLVValue* x = EvaluateArgument(AToken, 0);
    V(AToken).SetAsInteger(x == nullptr || x->Null() ? 0 : x->Length());
}

void THLVExprEvaluator::FuncCaseMapping(THLVExprToken* AToken)
{
    THLVValue* x = EvaluateArgument(AToken, 0);
    if (x == nullptr || x->Null()) {
        SetNullResult(AToken);
        return;
    }
    // The collation is taken from the argument's token, not from this one, so the mapping follows
    // the language rules of the source text.
    const int32_t collation = AToken->Argument(0)->Collation;
    const String text = x->AsString();
    V(AToken).SetAsString(AToken->TokenOperator == toLOWER ? LowerCaseLocale(collation, text)
                                                           : UpperCaseLocale(collation, text));
}

// Argument 0 is the text sought and argument 1 the text searched, for both operators.
void THLVExprEvaluator::FuncOccursPos(THLVExprToken* AToken)
{
    THLVValue* part = EvaluateArgument(AToken, 0);
    THLVValue* text = EvaluateArgument(AToken, 1);
    if (part == nullptr || text == nullptr || text->Null() || part->Null()) {
        V(AToken).SetAsInteger(0);
        return;
    }
    const String partText = part->AsString(), whole = text->AsString();
    V(AToken).SetAsInteger(AToken->TokenOperator == toOCCURS ? CountText(partText, whole) : PosText(partText, whole));
}

// Unlike the text, a NULL or empty quote argument doesn't make the result NULL; the apostrophe
// stays in force. Of a longer quote text only the first character is used.
void THLVExprEvaluator::FuncQuotedStr(THLVExprToken* AToken)
{
    char16_t quote = u'\'';
    if (AToken->NumArguments() >= 2)
        if (THLVValue* quoteValue = EvaluateArgument(AToken, 1); quoteValue != nullptr && !quoteValue->Null()) {
            const String quoteText = quoteValue->AsString();
            if (!quoteText.empty())
                quote = quoteText[0];
        }
    THLVValue* text = EvaluateArgument(AToken, 0);
    if (text == nullptr || text->Null()) {
        SetNullResult(AToken);
        return;
    }
    V(AToken).SetAsString(QuoteString(text->AsString(), quote));
}

void THLVExprEvaluator::FuncRepeat(THLVExprToken* AToken)
{
    THLVValue* text = EvaluateArgument(AToken, 0);
    THLVValue* count = EvaluateArgument(AToken, 1);
    if (text == nullptr || count == nullptr || text->Null() || count->Null()) {
        SetNullResult(AToken);
        return;
    }
    const String value = text->AsString();
    const int64_t n = std::max<int64_t>(count->AsLargeInt(), 0);
    // Dividing the limit avoids the product of length and count, which could overflow. Were the
    // limit 10, a text of 3 would allow 10 / 3 = 3 copies and refuse 4. The empty test also
    // prevents a division by zero.
    if (!value.empty() && n > HLV_MAX_EVAL_TEXT_LENGTH / static_cast<int64_t>(value.size()))
        V(AToken).RaiseTruncationError(u"REPEAT", false);
    // Empty text skips the limit check, so its count may be too large for an int; 0 copies give
    // the same empty result.
    V(AToken).SetAsString(RepeatStr(value, value.empty() ? 0 : static_cast<int>(n)));
}

void THLVExprEvaluator::FuncReplace(THLVExprToken* AToken)
{
    THLVValue* search = EvaluateArgument(AToken, 0);
    THLVValue* replacement = EvaluateArgument(AToken, 1);
    THLVValue* text = EvaluateArgument(AToken, 2);
    if (search == nullptr || replacement == nullptr || text == nullptr || search->Null() || replacement->Null() ||
        text->Null()) {
        SetNullResult(AToken);
        return;
    }
    const String searchText = search->AsString(), newText = replacement->AsString(), whole = text->AsString();
    // Only a longer replacement can make the text grow, and this test also keeps the unsigned size
    // difference below from wrapping. The final size is worked out before anything is built: 10
    // characters with 3 hits, each growing from 2 to 5, give 10 + 3 * 3 = 19.
    if (!searchText.empty() && newText.size() > searchText.size()) {
        const int64_t grown = static_cast<int64_t>(whole.size()) +
                              static_cast<int64_t>(CountText(searchText, whole)) *
                                  static_cast<int64_t>(newText.size() - searchText.size());
        if (grown > HLV_MAX_EVAL_TEXT_LENGTH)
            V(AToken).RaiseTruncationError(u"REPLACE", false);
    }
    // An empty search text matches nothing, and the source is returned unchanged.
    V(AToken).SetAsString(searchText.empty() ? whole : ReplaceText(whole, searchText, newText, false));
}

// Positions count from 1. An absent length means the rest of the text, while a NULL length makes
// the result NULL.
void THLVExprEvaluator::FuncSubstring(THLVExprToken* AToken)
{
    THLVValue* text = EvaluateArgument(AToken, 0);
    THLVValue* startValue = EvaluateArgument(AToken, 1);
    THLVValue* lengthValue = EvaluateArgument(AToken, 2);
    if (text == nullptr || startValue == nullptr || text->Null() || startValue->Null() ||
        (lengthValue != nullptr && lengthValue->Null())) {
        SetNullResult(AToken);
        return;
    }
    const String value = text->AsString();
    // A start below 1 is moved to 1 without shortening the length: SUBSTRING('abcdef', -2, 3)
    // gives 'abc'.
    const int64_t start = std::max<int64_t>(startValue->AsLargeInt(), 1);
    // The default length runs to the end: for 6 characters and start 4 it is 6 - 4 + 1 = 3.
    int64_t length = lengthValue != nullptr ? lengthValue->AsLargeInt()
                                            : static_cast<int64_t>(value.size()) - start + 1;
    // Covers a negative length, and the negative default that arises when the start lies well past
    // the end. Cast to size_t, it would become a huge count.
    length = std::max<int64_t>(length, 0);
    // substr throws when its position is beyond the size, so a start past the end is answered here
    // with empty text.
    if (start > static_cast<int64_t>(value.size()))
        V(AToken).SetAsString(u"");
    else
        V(AToken).SetAsString(value.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
}

void THLVExprEvaluator::FuncTrim(THLVExprToken* AToken)
{
    THLVValue* characters = EvaluateArgument(AToken, 0);
    THLVValue* text = EvaluateArgument(AToken, 1);
    if (characters == nullptr || text == nullptr || text->Null() || characters->Null()) {
        SetNullResult(AToken);
        return;
    }
    const String chars = characters->AsString(), value = text->AsString();
    String result;
    // A single character goes to the character helpers; any other length, the empty text included,
    // goes to the helpers that take a whole text.
    const bool single = chars.size() == 1;
    switch (AToken->TokenOperator) {
    case toTRIMBOTH: result = single ? TrimChar(value, chars[0]) : TrimSubText(value, chars); break;
    case toTRIMLEADING: result = single ? TrimLeadingChar(value, chars[0]) : TrimLeadingText(value, chars); break;
    case toTRIMTRAILING: result = single ? TrimTrailingChar(value, chars[0]) : TrimTrailingText(value, chars); break;
    default: return;
    }
    V(AToken).SetAsString(result);
}

} // namespace hlv
