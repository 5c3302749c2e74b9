// ISAM expression evaluator: the value of a tree for one record, token by token, with the extended predicates, the
// functions, CAST, EXTRACT and the calls of custom functions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/cvntime.h"
#include "osprax/lib/ospraxlb_engine.h"
#include "osprax/lib/ospraxlb_evalvalue.h"

namespace osprax {

using namespace evalvalue;

namespace {

// Evaluate and EvaluateFunction recurse once per tree level, so locals inlined into them would be
// paid for at every level. Marking the helpers noinline keeps their scratch strings and lambdas in
// frames that are gone again before the recursion goes deeper.
#define OSPRAX_NOINLINE __attribute__((noinline))

// What stays the same during one evaluation, passed by reference through the recursion.
// ColumnHandler is itself a reference, so the caller's handler has to outlive the call.
struct TEvalContext {
    const uint8_t* RecordBuffer;
    uint32_t LocaleID;
    const TOSPRAXColumnHandler& ColumnHandler;
};

// Declared ahead because the recursion is mutual: Evaluate calls EvaluateFunction or
// EvaluateExtended, and these come back to Evaluate through EvaluateArg.
void Evaluate(TOSPRAXExprToken* AToken, const TEvalContext& AContext, int32_t ADepth);
void CallCustomFunction(TOSPRAXExprToken* AToken, const TEvalContext& AContext, int32_t ADepth);

// ---- Operands -------------------------------------------------------------------------------------------------------

[[noreturn]] OSPRAX_NOINLINE void MissingOperand(const TOSPRAXExprToken* AToken)
{
    // Raised when a tree's shape doesn't fit its operator, so that a malformed tree ends in an
    // engine error instead of a null dereference.
    RaiseEvaluationError("Internal error: an operand of " + AToken->TokenLiteral + " is missing");
}

[[noreturn]] OSPRAX_NOINLINE void DepthError()
{
    RaiseEvaluationError("Expression nested too deeply");
}

[[noreturn]] OSPRAX_NOINLINE void ColumnWithoutHandler(const TOSPRAXExprToken* AToken)
{
    // This goes through RaiseEngineError directly because it carries a different error code from
    // the other evaluation failures, which use RaiseEvaluationError.
    RaiseEngineError(OSPRAX_SQLPARSE,
                     {.Message = "Internal error: Column \"" + AToken->FieldName + "\" specified illegally"});
}

// The parent is const but the child comes back mutable, because evaluating a child writes the
// value into the child itself.
TOSPRAXExprToken* LeftOf(const TOSPRAXExprToken* AToken)
{
    if (AToken->LeftExpToken == nullptr)
        MissingOperand(AToken);
    return AToken->LeftExpToken;
}

TOSPRAXExprToken* RightOf(const TOSPRAXExprToken* AToken)
{
    if (AToken->RightExpToken == nullptr)
        MissingOperand(AToken);
    return AToken->RightExpToken;
}

// Fetches an argument without evaluating it. CASE and the sub-select predicates use it where the
// argument is a container rather than a value.
TOSPRAXExprToken* Arg(const TOSPRAXExprToken* AToken, int32_t AIndex)
{
    TOSPRAXExprToken* argument = AToken->GetArgumentExpToken(AIndex);
    if (argument == nullptr)
        MissingOperand(AToken);
    return argument;
}

// Evaluates one argument a level deeper and returns its token, which now holds the value. Callers
// decide with the order and choice of these calls what is evaluated at all, which is how IF, CASE
// and COALESCE leave untaken branches alone.
TOSPRAXExprToken* EvaluateArg(TOSPRAXExprToken* AToken, int32_t AIndex, const TEvalContext& AContext, int32_t ADepth)
{
    TOSPRAXExprToken* argument = Arg(AToken, AIndex);
    Evaluate(argument, AContext, ADepth + 1);
    return argument;
}

// Float and BCD operands give 0 here, so counts, positions and digits must arrive as integer
// types. The NULL flag is not looked at.
int32_t IntOf(const TOSPRAXExprToken* AToken)
{
    return NumericValueToInteger(AToken->DataType, AToken->Value());
}

// Widens to long double so that a 64-bit integer keeps its digits in the 80-bit arithmetic. The
// NULL flag is not looked at; ComputeNumeric tests it before calling.
long double FloatArg(const TOSPRAXExprToken* AToken)
{
    return NumericValueToFloat(AToken->DataType, AToken->Value());
}

// A boolean result, 0 or 1.
void PutTruth(TOSPRAXExprToken* AToken, bool AValue)
{
    Put<uint16_t>(AToken, AValue ? 1 : 0);
}

// Any nonzero word counts as true, so it also accepts the 0xFFFF that ConvertFieldValue writes for
// true.
bool WordOf(const TOSPRAXExprToken* AToken)
{
    return Get<uint16_t>(AToken) != 0;
}

// ---- Text results -----------------------------------------------------------------------------------------------

// A text result of ALength characters written by AWrite into a buffer of ALength + 1 bytes; an empty text is NULL.
template <class F> void PutText(TOSPRAXExprToken* AToken, int64_t ALength, F AWrite)
{
    // A negative length counts as an empty text, which ends up as NULL below.
    if (ALength < 0)
        ALength = 0;
    // The check comes before the allocation and before the narrowing to 32 bits, with the
    // terminator counted in.
    CheckValueSize(ALength + 1);
    AToken->SetDataSize(static_cast<int32_t>(ALength + 1));
    auto* text = reinterpret_cast<char*>(AToken->Value());
    if (ALength > 0)
        AWrite(text, static_cast<size_t>(ALength + 1));
    // Terminates the buffer even when AWrite was skipped for an empty text, so the test below
    // reads a defined byte.
    text[ALength] = 0;
    // Emptiness is judged by the first byte and not by ALength, because a writer may shorten the
    // text in place: trimming three blanks from a text of three blanks starts with ALength 3 and
    // still has to end as NULL. The flag is only ever set here; Evaluate clears it beforehand.
    if (text[0] == 0)
        AToken->IsNull = true;
}

// Positions count from 1. For 'abcdef' with start 3 and count 2, four characters are available (6
// - 3 + 1), the count cuts that to 2, and the copy from text + 2 gives 'cd'.
OSPRAX_NOINLINE void ComputeSubstring(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AText,
                                      const TOSPRAXExprToken* AStart, const TOSPRAXExprToken* ACount)
{
    // TextOf may leave the text in the scratch string, so the scratch has to live as long as the
    // pointer is used.
    std::string scratch;
    const char* text = TextOf(AText, scratch);
    const auto length = static_cast<int64_t>(std::strlen(text));
    int64_t start = IntOf(AStart);
    // A start below 1 moves to the first character without shortening the count: start -2 with
    // count 3 gives the first three characters.
    if (start < 1)
        start = 1;
    int64_t count = length - start + 1;
    // Without a count the text runs to its end; with one, the smaller of the two wins, so the copy
    // never reads past the terminator.
    if (ACount != nullptr)
        count = std::min<int64_t>(count, IntOf(ACount));
    // Covers a negative count as well as a start beyond the end: start 9 in a text of 6 characters
    // gives -2. PutText then skips the writer, so the pointer past the text is never formed.
    if (count < 0)
        count = 0;
    PutText(AToken, count, [&](char* ADest, size_t) { std::memcpy(ADest, text + start - 1, static_cast<size_t>(count)); });
}

// Works in two passes: the length of the result is computed first, so PutText can check and
// allocate it, and then the text is written. Both passes get the same three texts and must agree
// on what counts as a match.
OSPRAX_NOINLINE void ComputeReplace(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AOld,
                                    const TOSPRAXExprToken* ANew, const TOSPRAXExprToken* AText)
{
    std::string oldScratch;
    std::string newScratch;
    std::string textScratch;
    const char* oldText = TextOf(AOld, oldScratch);
    const char* newText = TextOf(ANew, newScratch);
    const char* text = TextOf(AText, textScratch);
    PutText(AToken, ReplacedLengthP(oldText, newText, text),
            [&](char* ADest, size_t ASize) { StrReplaceAll(oldText, newText, text, ADest, ASize); });
}

OSPRAX_NOINLINE void ComputePosition(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* ASought,
                                     const TOSPRAXExprToken* AText)
{
    // A NULL text leaves this 0, so POS and OCCURS answer 0 and not NULL for it.
    int32_t result = 0;
    if (!AText->IsNull) {
        std::string soughtScratch;
        std::string textScratch;
        const char* sought = TextOf(ASought, soughtScratch);
        const char* text = TextOf(AText, textScratch);
        result = AToken->TokenOperator == eoPOS ? PosP(sought, text) : CountOccurrencesP(sought, text);
    }
    Put<int32_t>(AToken, result);
}

OSPRAX_NOINLINE void ComputeTrim(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* ACharacter,
                                 const TOSPRAXExprToken* AText)
{
    std::string characterScratch;
    // Just the first character of the operand is used, whatever its length.
    const char character = TextOf(ACharacter, characterScratch)[0];
    // The operator is read again further down, so this relies on CopyValue leaving TokenOperator
    // as it was.
    AToken->CopyValue(*AText);
    std::string scratch;
    // The text is copied so that it stays put while PutText resizes the result. The buffer has
    // room for the untrimmed text and the trimming happens inside it: '**ab*' trimmed of '*' on
    // both sides leaves 'ab' in a value whose data size is still 6. Code that needs the true
    // length must look for the terminator.
    const std::string text = TextOf(AText, scratch);
    PutText(AToken, static_cast<int64_t>(text.size()), [&](char* ADest, size_t) {
        std::memcpy(ADest, text.c_str(), text.size() + 1);
        if (AToken->TokenOperator == eoTRIMLEADING)
            TrimLeadingChars(ADest, character);
        else if (AToken->TokenOperator == eoTRIMTRAILING)
            TrimTrailingChars(ADest, character);
        else
            TrimChars(ADest, character);
    });
}

OSPRAX_NOINLINE void ComputeLeftRight(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AText,
                                      const TOSPRAXExprToken* ACount)
{
    std::string scratch;
    const char* text = TextOf(AText, scratch);
    const auto length = static_cast<int64_t>(std::strlen(text));
    // A negative count reads as 0 and so gives an empty text, which PutText turns into NULL.
    const int64_t count = std::max<int64_t>(IntOf(ACount), 0);
    // Sized by what the text can give, not by the count asked for.
    int64_t size = std::min(count, length);
    // RIGHT gives nothing when asked for more characters than the text has, while LEFT gives the
    // whole text. For 'abc' and 5, LEFT returns 'abc' and RIGHT returns NULL.
    if (AToken->TokenOperator == eoRIGHT && length < count)
        size = 0;
    PutText(AToken, size, [&](char* ADest, size_t ASize) {
        if (AToken->TokenOperator == eoLEFT)
            LeftStrP(text, static_cast<int>(size), ADest, ASize);
        else
            RightStrP(text, static_cast<int>(size), ADest, ASize);
    });
}

OSPRAX_NOINLINE void ComputeRepeat(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AText,
                                   const TOSPRAXExprToken* ACount)
{
    // The limit below is tested by division, so no oversized product is needed: with 64 MiB
    // (67,108,864) and a text of 10 characters, at most 6,710,886 repeats pass and 7,000,000 fail.
    std::string scratch;
    const char* text = TextOf(AText, scratch);
    const auto length = static_cast<int64_t>(std::strlen(text));
    const int64_t count = std::max<int64_t>(IntOf(ACount), 0);
    // Sized by the text's length; a count that would pass the maximum value size fails before anything is allocated.
    if (length > 0 && count > static_cast<int64_t>(MaxExprValueSize()) / length)
        CheckValueSize(static_cast<int64_t>(MaxExprValueSize()) + 1);
    // The product is now within the maximum, and PutText checks once more with the terminator
    // added. An empty text gives 0 here whatever the count, hence NULL.
    PutText(AToken, count * length, [&](char* ADest, size_t ASize) {
        RepeatStrP(text, static_cast<int>(count), ADest, ASize);
    });
}

// Copies the operand's value into the result first, then replaces its characters with the cased
// ones. The casing runs on a separate string, so the operand's own token stays unchanged for
// others that read it.
OSPRAX_NOINLINE void ComputeCase(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AText, uint32_t ALocaleID)
{
    AToken->CopyValue(*AText);
    std::string scratch;
    std::string text = TextOf(AText, scratch);
    if (AToken->TokenOperator == eoUPPER)
        LocaleUpperCase(ALocaleID, text);
    else
        LocaleLowerCase(ALocaleID, text);
    // The copied value keeps its size; the cased text (of the same length) takes its place.
    uint8_t* value = Reserve(AToken, static_cast<int32_t>(text.size() + 1));
    // The extra byte is the terminator that c_str() supplies.
    std::memcpy(value, text.c_str(), text.size() + 1);
}

// ---- Numbers --------------------------------------------------------------------------------------------------------

[[noreturn]] OSPRAX_NOINLINE void InvalidOperation()
{
    throw EOSPRAXMathError(String(u"Invalid floating point operation"));
}

// Like InvalidOperation, this throws EOSPRAXMathError and not an engine error, so callers can tell
// arithmetic failures from malformed trees.
[[noreturn]] OSPRAX_NOINLINE void Overflow()
{
    throw EOSPRAXMathError(String(u"Floating point overflow"));
}

// A result of a function whose errors propagate: not a number is an invalid operation, an infinity from finite
// operands an overflow.
long double Checked(long double AResult)
{
    // The square root of -1 ends here, for example, since std::sqrt returns a NaN for it.
    if (std::isnan(AResult))
        InvalidOperation();
    // POWER(10, 5000) ends here, for example, because the result lies beyond even the 80-bit
    // range.
    if (std::isinf(AResult))
        Overflow();
    return AResult;
}

int64_t TruncatedToLargeInt(long double AValue)
{
    const long double truncated = std::trunc(AValue);
    // Written as a negated range test so that a NaN, which fails every comparison, is rejected
    // too. The upper bound is exclusive because 2^63 itself does not fit a signed 64-bit integer;
    // without the test the cast would be undefined.
    if (!(truncated >= -9223372036854775808.0L && truncated < 9223372036854775808.0L))
        InvalidOperation();
    return static_cast<int64_t>(truncated);
}

// One generator per thread, seeded on its first use and kept for the thread's life, so concurrent
// evaluations need no lock and successive rows continue one sequence.
std::mt19937_64& RandomGenerator()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// The value of arg 0 copied in its own width (integer types).
void CopyIntegerValue(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AValue)
{
    // The bits are copied without conversion, so one case serves smallint and word: -5 travels as
    // 0xFFFB and keeps its sign when read back as a smallint. The caller passes integer types
    // only, which leaves largeint for the default.
    switch (AValue->DataType) {
    case fdtSmallInt:
    case fdtWord:
        Put<uint16_t>(AToken, Get<uint16_t>(AValue));
        break;
    case fdtInteger:
        Put<int32_t>(AToken, Get<int32_t>(AValue));
        break;
    default:
        Put<int64_t>(AToken, Get<int64_t>(AValue));
        break;
    }
}

// Computes the one- and two-operand numeric functions. Out-of-range arguments are handled in two
// ways: ACOS, ASIN, COT, EXP, LOG and LOG10 give NULL, while the functions that go through Checked
// or TruncatedToLargeInt raise an error. B is nullptr for functions without a second operand.
OSPRAX_NOINLINE void ComputeNumeric(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* A, const TOSPRAXExprToken* B)
{
    const TOSPRAXExprOperator op = AToken->TokenOperator;
    // A NULL second operand makes the result NULL for ATAN2 and POWER alone; the digits of ROUND
    // and TRUNCATE do not take part in this test.
    if (A->IsNull || (B != nullptr && B->IsNull && (op == eoATAN2 || op == eoPOWER))) {
        SetNull(AToken);
        return;
    }
    // ABS, ROUND and TRUNCATE don't use x. They read A again in its own type, so integers and BCD
    // values never pass through floating point.
    const long double x = FloatArg(A);
    switch (op) {
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS: {
        // A fraction of a millisecond is dropped toward zero before the parts are taken, and a
        // value beyond 64 bits raises.
        const int64_t ms = TruncatedToLargeInt(x);
        int32_t result = 0;
        switch (op) {
        case eoMSECSYEARS:
            result = YearsFromMSecs(ms);
            break;
        case eoMSECSDAYS:
            result = DaysFromMSecs(ms);
            break;
        case eoMSECSHOURS:
            result = HoursFromMSecs(ms);
            break;
        case eoMSECSMINS:
            result = MinsFromMSecs(ms);
            break;
        case eoMSECSSECS:
            result = SecsFromMSecs(ms);
            break;
        default:
            result = MSecsFromMSecs(ms);
            break;
        }
        Put<int32_t>(AToken, result);
        return;
    }
    case eoABS:
        switch (A->DataType) {
        case fdtSmallInt:
            // Widened to 32 bits first, so that the absolute value of -32768 can be computed. The
            // 32768 is then stored as the word 0x8000.
            Put<uint16_t>(AToken, static_cast<uint16_t>(std::abs(static_cast<int32_t>(Get<int16_t>(A)))));
            break;
        case fdtInteger: {
            // The negation runs on unsigned values, where it wraps: the smallest integer,
            // -2147483648, stays itself, whereas negating it as a signed value would be undefined.
            // The largeint case below does the same in 64 bits.
            const auto value = static_cast<uint32_t>(Get<int32_t>(A));
            Put<int32_t>(AToken, static_cast<int32_t>(Get<int32_t>(A) < 0 ? 0u - value : value));
            break;
        }
        case fdtLargeInt: {
            const auto value = static_cast<uint64_t>(Get<int64_t>(A));
            Put<int64_t>(AToken, static_cast<int64_t>(Get<int64_t>(A) < 0 ? 0u - value : value));
            break;
        }
        case fdtFloat:
            Put<double>(AToken, std::fabs(Get<double>(A)));
            break;
        case fdtBCD: {
            const int64_t fixed = FixedOf(A);
            PutFixed(AToken, fixed < 0 ? -fixed : fixed, A->DataDecimals);
            break;
        }
        case fdtWord:
            Put<uint16_t>(AToken, Get<uint16_t>(A));
            break;
        default:
            break;
        }
        return;
    case eoROUND:
    case eoTRUNCATE: {
        // Without a second operand the value is rounded or truncated to a whole number.
        const int digits = B != nullptr ? IntOf(B) : 0;
        const bool round = op == eoROUND;
        switch (A->DataType) {
        case fdtSmallInt:
        case fdtWord:
        case fdtInteger:
        case fdtLargeInt:
            // Integers come back as they are whatever the digits say: ROUND(1234, -2) stays 1234.
            CopyIntegerValue(AToken, A);
            break;
        case fdtFloat:
            Put<double>(AToken, round ? RoundFloat(digits, Get<double>(A)) : TruncateFloat(digits, Get<double>(A)));
            break;
        case fdtBCD:
            // Works on the fixed-point integer, not on a float. A rounded value is stored with the
            // scale already set on the result token, a truncated one with the scale of its
            // operand.
            PutFixed(AToken, round ? RoundCurr(digits, FixedOf(A)) : TruncateCurr(digits, FixedOf(A)),
                     round ? AToken->DataDecimals : A->DataDecimals);
            break;
        default:
            break;
        }
        return;
    }
    case eoACOS:
    case eoASIN:
    case eoCOT:
    case eoEXP:
    case eoLOG:
    case eoLOG10: {
        // An argument out of range makes these NULL.
        long double result = 0;
        if (op == eoACOS)
            result = std::acos(x);
        else if (op == eoASIN)
            result = std::asin(x);
        else if (op == eoCOT)
            result = 1.0L / std::tan(x);
        else if (op == eoEXP)
            result = std::exp(x);
        else if (op == eoLOG)
            result = x > 0 ? std::log(x) : NAN;
        else
            result = x > 0 ? std::log10(x) : NAN;
        // Catches infinities as well as NaNs, so an EXP that overflows and a COT of 0 are NULL
        // just like an ACOS(2).
        if (!std::isfinite(result))
            SetNull(AToken);
        else
            Put<double>(AToken, static_cast<double>(result));
        return;
    }
    case eoATAN:
        // From here to POWER a failure raises instead of giving NULL: SQRT(-1) is an error
        // although LOG(-1) is NULL.
        Put<double>(AToken, static_cast<double>(Checked(std::atan(x))));
        return;
    case eoCOS:
        Put<double>(AToken, static_cast<double>(Checked(std::cos(x))));
        return;
    case eoSIN:
        Put<double>(AToken, static_cast<double>(Checked(std::sin(x))));
        return;
    case eoSQRT:
        Put<double>(AToken, static_cast<double>(Checked(std::sqrt(x))));
        return;
    case eoTAN:
        Put<double>(AToken, static_cast<double>(Checked(std::tan(x))));
        return;
    case eoATAN2:
        Put<double>(AToken, static_cast<double>(Checked(std::atan2(x, FloatArg(B)))));
        return;
    case eoPOWER:
        Put<double>(AToken, static_cast<double>(Checked(std::pow(x, FloatArg(B)))));
        return;
    // CEILING and FLOOR are largeints: computed over the whole 64-bit range, not through a 32-bit integer that would
    // wrap beyond +-2^31.
    case eoCEILING:
        Put<int64_t>(AToken, TruncatedToLargeInt(std::ceil(x)));
        return;
    case eoFLOOR:
        Put<int64_t>(AToken, TruncatedToLargeInt(std::floor(x)));
        return;
    case eoDEGREES:
        Put<double>(AToken, static_cast<double>(x * 57.295779513082320877L));
        return;
    case eoRADIANS:
        Put<double>(AToken, static_cast<double>(x * 0.017453292519943295769L));
        return;
    case eoSIGN:
        // A NaN fails both comparisons and so gives 0.
        Put<int32_t>(AToken, x < 0 ? -1 : (x > 0 ? 1 : 0));
        return;
    default:
        return;
    }
}

// Without a range, or with a NULL one, the result is a fraction from 0 up to but not including 1.
// With a range of 6 it is a whole number from 0 to 5, still stored as a double.
OSPRAX_NOINLINE void ComputeRandom(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* ARange)
{
    double result;
    if (ARange == nullptr || ARange->IsNull) {
        result = std::uniform_real_distribution<double>(0.0, 1.0)(RandomGenerator());
    } else {
        const int32_t range = IntOf(ARange);
        // A range of 0 or less gives 0, because the distribution requires its lower bound not to
        // exceed the upper one.
        result = range > 0 ? static_cast<double>(std::uniform_int_distribution<int32_t>(0, range - 1)(RandomGenerator()))
                           : 0.0;
    }
    Put<double>(AToken, result);
}

// ---- Engine objects -----------------------------------------------------------------------------------------------

// The cursor a data source stands for: a source table's cursor, or the cursor itself.
TOSPRAXExprCursorHooks* CursorOf(TOSPRAXBaseObject* ADataSource)
{
    // A data source of nullptr falls through both casts and gives nullptr, as does a source table
    // that is not open, so callers have one test to make.
    if (auto* table = dynamic_cast<TOSPRAXExprSourceTableHooks*>(ADataSource))
        return table->ExprCursor();
    return dynamic_cast<TOSPRAXExprCursorHooks*>(ADataSource);
}

OSPRAX_NOINLINE void ComputeTextSearch(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* ASearch,
                                       const TOSPRAXExprToken* AColumn)
{
    // The cursor and the field number come from the column token, so argument 1 must be the column
    // itself and not an expression over it.
    TOSPRAXExprCursorHooks* cursor = CursorOf(AColumn->DataSource);
    const bool search = AToken->TokenOperator == eoTEXTSEARCH;
    // Without an open table the answer is false or 0, not an error.
    if (cursor == nullptr) {
        if (search)
            PutTruth(AToken, false);
        else
            Put<int32_t>(AToken, 0);
        return;
    }
    std::string searchScratch;
    std::string valueScratch;
    const char* searchText = TextOf(ASearch, searchScratch);
    const char* value = TextOf(AColumn, valueScratch);
    const auto searchSize = static_cast<int32_t>(std::strlen(searchText));
    // The column's size less its terminator, but never more than the bytes the value pointer addresses.
    int32_t valueSize = static_cast<int32_t>(std::strlen(value));
    // TEXTSEARCH passes the column's whole size less the terminator, so a column of data size 21
    // with a buffer to match passes 20. TEXTOCCURS and NULL columns pass the length up to the
    // terminator.
    if (search && !AColumn->IsNull)
        valueSize = std::clamp(AColumn->DataSize() - 1, 0, AColumn->ValueBufferSize() - 1);
    if (search)
        PutTruth(AToken, cursor->TextSearch(AColumn->FieldNumber, AColumn->FieldName, valueSize, value, searchSize,
                                            searchText));
    else
        Put<int32_t>(AToken, cursor->TextOccurs(AColumn->FieldNumber, AColumn->FieldName, valueSize, value,
                                                searchSize, searchText));
}

// Reads the table from the function token's own DataSource and evaluates no argument. A missing or
// unopened table gives 0.
OSPRAX_NOINLINE void ComputeLastAutoInc(TOSPRAXExprToken* AToken)
{
    int32_t result = 0;
    if (auto* table = dynamic_cast<TOSPRAXExprSourceTableHooks*>(AToken->DataSource))
        if (TOSPRAXExprCursorHooks* cursor = table->ExprCursor())
            result = cursor->GetLastAutoIncID();
    Put<int32_t>(AToken, result);
}

OSPRAX_NOINLINE void ComputeCurrent(TOSPRAXExprToken* AToken)
{
    int32_t day = 0;
    int32_t ms = 0;
    // The clock is read once and split, so the day and the time belong to the same instant and a
    // timestamp can't straddle midnight.
    DateTimeToDayAndTime(MillisecondsToDateTime(NowMilliseconds(true)), day, ms);
    switch (AToken->TokenOperator) {
    case eoCURDATE:
        Put<int32_t>(AToken, day);
        break;
    case eoCURTIME:
        Put<int32_t>(AToken, ms);
        break;
    case eoCURTIMESTAMP:
        // Timestamps are milliseconds counted over the day number, the form EvaluateExtract splits
        // again: day 2 and 5 ms give 172,800,005. The day becomes a double before the product,
        // which would not fit 32 bits.
        Put<double>(AToken, static_cast<double>(day) * MSecsPerDay + ms);
        break;
    // This is eoCURGUID, the one other operator that EvaluateFunction sends here. A new identifier
    // is made on every evaluation, so two rows don't share one.
    default: {
        const std::string guid = CreateGUIDStr();
        AToken->SetDataSize(static_cast<int32_t>(guid.size() + 1));
        std::memcpy(AToken->Value(), guid.c_str(), guid.size() + 1);
        break;
    }
    }
}

OSPRAX_NOINLINE void ComputeNullIf(TOSPRAXExprToken* AToken, TOSPRAXExprToken* AFirst, TOSPRAXExprToken* ASecond,
                                   uint32_t ALocaleID)
{
    // The boolean work token the verifier adds as argument 2; a tree without one gets a temporary.
    std::unique_ptr<TOSPRAXExprToken> temporary;
    TOSPRAXExprToken* work = AToken->GetArgumentExpToken(2);
    if (work == nullptr) {
        temporary = std::make_unique<TOSPRAXExprToken>();
        temporary->DataType = fdtBoolean;
        // A boolean is a 16-bit word, so the token needs its two bytes before the comparison
        // writes into it.
        temporary->SetDataSize(2);
        work = temporary.get();
    }
    // The comparison writes into the work token because the result token has the type of the first
    // argument and can't hold a truth value.
    EvaluateBinaryOperation(eoEQ, AFirst, ASecond, work, ALocaleID);
    if (WordOf(work)) {
        SetNull(AToken);
    } else {
        AToken->CopyValue(*AFirst);
        AToken->IsNull = false;
    }
}

// ---- Extended predicates --------------------------------------------------------------------------------------------

OSPRAX_NOINLINE void ComputeLike(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* AValue,
                                 const TOSPRAXExprToken* APattern, uint32_t ALocaleID)
{
    // With a NULL value or pattern this stays false, so LIKE answers false and NOT LIKE true, in
    // keeping with the two-valued NULL logic.
    bool match = false;
    if (!AValue->IsNull && !APattern->IsNull) {
        // The escape is read as it is stored in its token; EvaluateExtended brings arguments 0 and
        // 1 up to date but not this one.
        const TOSPRAXExprToken* escape = AToken->GetArgumentExpToken(2);
        std::string valueScratch;
        std::string patternScratch;
        std::string escapeScratch;
        // Just the first character of the escape text counts; a zero character means there is no
        // escape.
        match = MatchSQLLike(ALocaleID, TextOf(AValue, valueScratch), TextOf(APattern, patternScratch),
                             escape != nullptr ? TextOf(escape, escapeScratch)[0] : '\0');
    }
    PutTruth(AToken, AToken->TokenOperator == eoLIKE ? match : !match);
}

void EvaluateExtended(TOSPRAXExprToken* AToken, const TEvalContext& AContext, int32_t ADepth)
{
    switch (AToken->TokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: {
        TOSPRAXExprToken* value = EvaluateArg(AToken, 0, AContext, ADepth);
        TOSPRAXExprToken* pattern = EvaluateArg(AToken, 1, AContext, ADepth);
        ComputeLike(AToken, value, pattern, AContext.LocaleID);
        return;
    }
    case eoIN:
    case eoNOTIN: {
        TOSPRAXExprToken* value = EvaluateArg(AToken, 0, AContext, ADepth);
        bool found = false;
        // Stops at the first match, so later elements are not evaluated for this record. With no
        // elements, IN is false and NOT IN true.
        for (int32_t i = 1; i < AToken->ArgumentCount() && !found; ++i) {
            TOSPRAXExprToken* element = EvaluateArg(AToken, i, AContext, ADepth);
            // The token itself receives each comparison's outcome, and PutTruth overwrites it
            // after the loop. A NULL value matches a NULL element, since NULL = NULL is true here.
            EvaluateBinaryOperation(eoEQ, value, element, AToken, AContext.LocaleID);
            found = WordOf(AToken);
        }
        PutTruth(AToken, AToken->TokenOperator == eoIN ? found : !found);
        return;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
        TOSPRAXExprToken* value = EvaluateArg(AToken, 0, AContext, ADepth);
        TOSPRAXExprToken* low = EvaluateArg(AToken, 1, AContext, ADepth);
        TOSPRAXExprToken* high = EvaluateArg(AToken, 2, AContext, ADepth);
        // Both bounds are inclusive, and the token carries the intermediate outcome. For 5 BETWEEN
        // 1 AND 3, 5 >= 1 writes true and 5 <= 3 then overwrites it with false; NOT BETWEEN
        // inverts what is left.
        EvaluateBinaryOperation(eoGE, value, low, AToken, AContext.LocaleID);
        if (WordOf(AToken))
            EvaluateBinaryOperation(eoLE, value, high, AToken, AContext.LocaleID);
        if (AToken->TokenOperator == eoNOTBETWEEN)
            PutTruth(AToken, !WordOf(AToken));
        return;
    }
    case eoSUBIN:
    case eoNOTSUBIN: {
        // The left value is brought up to date for the sub-select's filter.
        EvaluateArg(AToken, 0, AContext, ADepth);
        // Argument 1 is not evaluated. It serves as a carrier for the query manager in its
        // SourceObject.
        auto* query = dynamic_cast<TOSPRAXExprQueryHooks*>(Arg(AToken, 1)->SourceObject);
        TOSPRAXExprCursorHooks* result = query != nullptr ? query->ExprResultCursor() : nullptr;
        if (query == nullptr || result == nullptr)
            RaiseEvaluationError("Internal error: the sub-select of " + AToken->TokenLiteral + " has no query");
        // Must run after argument 0 was evaluated, because the filter takes the current left value
        // from this token, and before the count below, which sees the filtered rows.
        query->BuildSubSelectFilter(AToken);
        const bool found = result->GetRecordCount() > 0;
        PutTruth(AToken, AToken->TokenOperator == eoSUBIN ? found : !found);
        return;
    }
    default:
        return;
    }
}

// ---- Functions ------------------------------------------------------------------------------------------------------

// Evaluates the alternative and casts it into the token.
void TakeAlternative(TOSPRAXExprToken* AToken, int32_t AIndex, const TEvalContext& AContext, int32_t ADepth)
{
    // Evaluates the chosen alternative alone. The cast brings it to the token's type, since the
    // alternatives may differ in type and size.
    EvaluateCast(AToken, EvaluateArg(AToken, AIndex, AContext, ADepth));
}

// Argument 0 holds the conditions and argument 1 the results, matched by position. The two
// containers are passed over and their children evaluated one at a time, so the results of
// branches not taken are never computed and can't raise errors.
void EvaluateCase(TOSPRAXExprToken* AToken, const TEvalContext& AContext, int32_t ADepth)
{
    TOSPRAXExprToken* conditions = Arg(AToken, 0);
    TOSPRAXExprToken* results = Arg(AToken, 1);
    const int32_t count = conditions->ArgumentCount();
    for (int32_t i = 0; i < count; ++i) {
        // ADepth + 1 stands for the skipped container level; EvaluateArg adds another for the
        // child, so the depth limit counts the true nesting.
        if (WordOf(EvaluateArg(conditions, i, AContext, ADepth + 1))) {
            EvaluateCast(AToken, EvaluateArg(results, i, AContext, ADepth + 1));
            return;
        }
    }
    // One result more than there are conditions is the ELSE: with two conditions and three results
    // it sits at index 2. Without it, a CASE where nothing matched is NULL.
    if (results->ArgumentCount() > count)
        EvaluateCast(AToken, EvaluateArg(results, count, AContext, ADepth + 1));
    else
        SetNull(AToken);
}

// Evaluates the arguments that the operator needs and hands their tokens to a Compute helper,
// which writes the result into AToken. An operator not listed leaves the token's value as it was.
void EvaluateFunction(TOSPRAXExprToken* AToken, const TEvalContext& AContext, int32_t ADepth)
{
    const TOSPRAXExprOperator op = AToken->TokenOperator;
    switch (op) {
    case eoSUM:
    case eoRUNSUM:
    case eoCOUNT:
    case eoMIN:
    case eoMAX:
    case eoAVG:
    case eoSTDDEV:
    case eoLIST: {
        // For one record an aggregate is simply the value of its argument; nothing is accumulated
        // over rows here. The second argument of LIST is evaluated so that its token is current,
        // but its value is not used in this function.
        TOSPRAXExprToken* value = EvaluateArg(AToken, 0, AContext, ADepth);
        if (op == eoLIST && AToken->ArgumentCount() > 1)
            EvaluateArg(AToken, 1, AContext, ADepth);
        AToken->CopyValue(*value);
        return;
    }
    case eoUPPER:
    case eoLOWER:
        ComputeCase(AToken, EvaluateArg(AToken, 0, AContext, ADepth), AContext.LocaleID);
        return;
    case eoSUBSTRING: {
        TOSPRAXExprToken* text = EvaluateArg(AToken, 0, AContext, ADepth);
        TOSPRAXExprToken* start = EvaluateArg(AToken, 1, AContext, ADepth);
        TOSPRAXExprToken* count =
            AToken->ArgumentCount() > 2 ? EvaluateArg(AToken, 2, AContext, ADepth) : nullptr;
        ComputeSubstring(AToken, text, start, count);
        return;
    }
    case eoREPLACE: {
        TOSPRAXExprToken* text = EvaluateArg(AToken, 2, AContext, ADepth);
        TOSPRAXExprToken* replacement = EvaluateArg(AToken, 1, AContext, ADepth);
        TOSPRAXExprToken* sought = EvaluateArg(AToken, 0, AContext, ADepth);
        ComputeReplace(AToken, sought, replacement, text);
        return;
    }
    case eoPOS:
    case eoOCCURS: {
        TOSPRAXExprToken* sought = EvaluateArg(AToken, 0, AContext, ADepth);
        ComputePosition(AToken, sought, EvaluateArg(AToken, 1, AContext, ADepth));
        return;
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: {
        // The trim character is a constant; anything else is brought up to date first.
        TOSPRAXExprToken* character = Arg(AToken, 0);
        if (character->TokenType != etCONST)
            Evaluate(character, AContext, ADepth + 1);
        ComputeTrim(AToken, character, EvaluateArg(AToken, 1, AContext, ADepth));
        return;
    }
    case eoLENGTH: {
        TOSPRAXExprToken* text = EvaluateArg(AToken, 0, AContext, ADepth);
        // A NULL text has length 0, not a NULL length.
        Put<int32_t>(AToken, text->IsNull ? 0 : static_cast<int32_t>(TextLength(text)));
        return;
    }
    case eoLEFT:
    case eoRIGHT:
    case eoREPEAT: {
        TOSPRAXExprToken* text = EvaluateArg(AToken, 0, AContext, ADepth);
        TOSPRAXExprToken* count = EvaluateArg(AToken, 1, AContext, ADepth);
        if (op == eoREPEAT)
            ComputeRepeat(AToken, text, count);
        else
            ComputeLeftRight(AToken, text, count);
        return;
    }
    case eoCONCAT: {
        TOSPRAXExprToken* first = EvaluateArg(AToken, 0, AContext, ADepth);
        TOSPRAXExprToken* second = EvaluateArg(AToken, 1, AContext, ADepth);
        // Both sizes include a terminator and the result needs one: 'abc' (4) and 'de' (3) make 6
        // bytes for 'abcde'. The sum is 64-bit so that the check sees the true size, and the token
        // is resized before the operator writes into it.
        const int64_t size = static_cast<int64_t>(first->DataSize()) + second->DataSize() - 1;
        CheckValueSize(size);
        AToken->SetDataSize(static_cast<int32_t>(size));
        AToken->DataDecimals = 0;
        EvaluateBinaryOperation(eoADD, first, second, AToken, AContext.LocaleID);
        return;
    }
    case eoCAST:
        EvaluateCast(AToken, EvaluateArg(AToken, 0, AContext, ADepth));
        return;
    case eoEXTRACTYEAR:
    case eoEXTRACTMONTH:
    case eoEXTRACTWEEK:
    case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR:
    case eoEXTRACTHOUR:
    case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND:
    case eoEXTRACTMSECOND:
        EvaluateExtract(EvaluateArg(AToken, 0, AContext, ADepth), AToken);
        return;
    case eoIF:
        // Argument 0 is the condition, 1 the value when true and 2 the value otherwise.
        TakeAlternative(AToken, WordOf(EvaluateArg(AToken, 0, AContext, ADepth)) ? 1 : 2, AContext, ADepth);
        return;
    case eoIFNULL:
        // Argument 0 is just tested; the result comes from argument 1 when it is NULL and from
        // argument 2 when it is not.
        TakeAlternative(AToken, EvaluateArg(AToken, 0, AContext, ADepth)->IsNull ? 1 : 2, AContext, ADepth);
        return;
    case eoCOALESCE:
        // Stops at the first alternative that is not NULL, leaving the later ones unevaluated.
        for (int32_t i = 0; i < AToken->ArgumentCount(); ++i) {
            TOSPRAXExprToken* alternative = EvaluateArg(AToken, i, AContext, ADepth);
            if (!alternative->IsNull) {
                EvaluateCast(AToken, alternative);
                return;
            }
        }
        SetNull(AToken);
        return;
    case eoNULLIF: {
        TOSPRAXExprToken* first = EvaluateArg(AToken, 0, AContext, ADepth);
        ComputeNullIf(AToken, first, EvaluateArg(AToken, 1, AContext, ADepth), AContext.LocaleID);
        return;
    }
    case eoCASE:
        EvaluateCase(AToken, AContext, ADepth);
        return;
    case eoCASEOPTION:
    case eoCASERESULT:
        // Reached when a container token is evaluated by itself. EvaluateCase goes to the children
        // directly and doesn't pass through here.
        for (int32_t i = 0; i < AToken->ArgumentCount(); ++i)
            EvaluateArg(AToken, i, AContext, ADepth);
        return;
    case eoMOD: {
        TOSPRAXExprToken* left = EvaluateArg(AToken, 0, AContext, ADepth);
        // Shares the rules of the MOD operator, so a divisor of 0 gives NULL.
        EvaluateBinaryOperation(eoMOD, left, EvaluateArg(AToken, 1, AContext, ADepth), AToken, AContext.LocaleID);
        return;
    }
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS:
    case eoABS:
    case eoACOS:
    case eoASIN:
    case eoATAN:
    case eoCEILING:
    case eoCOS:
    case eoCOT:
    case eoDEGREES:
    case eoEXP:
    case eoFLOOR:
    case eoLOG:
    case eoLOG10:
    case eoRADIANS:
    case eoSIGN:
    case eoSIN:
    case eoSQRT:
    case eoTAN:
        ComputeNumeric(AToken, EvaluateArg(AToken, 0, AContext, ADepth), nullptr);
        return;
    case eoROUND:
    case eoTRUNCATE: {
        TOSPRAXExprToken* value = EvaluateArg(AToken, 0, AContext, ADepth);
        TOSPRAXExprToken* digits = AToken->ArgumentCount() > 1 ? EvaluateArg(AToken, 1, AContext, ADepth) : nullptr;
        ComputeNumeric(AToken, value, digits);
        return;
    }
    case eoATAN2:
    case eoPOWER: {
        TOSPRAXExprToken* first = EvaluateArg(AToken, 0, AContext, ADepth);
        ComputeNumeric(AToken, first, EvaluateArg(AToken, 1, AContext, ADepth));
        return;
    }
    case eoPI:
        Put<double>(AToken, 3.141592653589793);
        return;
    case eoRAND:
        ComputeRandom(AToken, AToken->ArgumentCount() > 0 ? EvaluateArg(AToken, 0, AContext, ADepth) : nullptr);
        return;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS: {
        TOSPRAXExprToken* search = EvaluateArg(AToken, 0, AContext, ADepth);
        ComputeTextSearch(AToken, search, EvaluateArg(AToken, 1, AContext, ADepth));
        return;
    }
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
        ComputeLastAutoInc(AToken);
        return;
    case eoCUSTOMFUNC:
        CallCustomFunction(AToken, AContext, ADepth);
        return;
    case eoCURDATE:
    case eoCURTIME:
    case eoCURTIMESTAMP:
    case eoCURGUID:
        ComputeCurrent(AToken);
        return;
    default:
        return;
    }
}

// Evaluates the children first and then combines their values into this token, which remains the
// storage for its result. Each record overwrites the values of the one before, so a caller must
// take the root's value before evaluating the next.
void Evaluate(TOSPRAXExprToken* AToken, const TEvalContext& AContext, int32_t ADepth)
{
    // Bounds the stack that a deep tree can use.
    if (ADepth > MaxExpressionDepth)
        DepthError();
    AToken->InvalidValue = false;
    switch (AToken->TokenType) {
    case etUNARY: {
        // The token may still be flagged from the previous record, and the operators write the
        // flag only at times, so it has to be cleared here. The other computing cases do the same.
        AToken->IsNull = false;
        TOSPRAXExprToken* operand = LeftOf(AToken);
        Evaluate(operand, AContext, ADepth + 1);
        EvaluateUnaryOperation(AToken->TokenOperator, operand, AToken);
        return;
    }
    case etBINARY: {
        AToken->IsNull = false;
        TOSPRAXExprToken* left = LeftOf(AToken);
        TOSPRAXExprToken* right = RightOf(AToken);
        Evaluate(left, AContext, ADepth + 1);
        // AND with a false left side and OR with a true one are decided already. The right side is
        // then not evaluated, so its token keeps whatever an earlier record left in it.
        if ((AToken->TokenOperator == eoAND && !WordOf(left)) || (AToken->TokenOperator == eoOR && WordOf(left))) {
            Put<uint16_t>(AToken, NormalizeBooleanValue(Get<uint16_t>(left)));
            return;
        }
        Evaluate(right, AContext, ADepth + 1);
        // The declared sizes are known only once both operands have their values, so the result is
        // sized per record, by the same sum as in CONCAT.
        if (AToken->TokenOperator == eoADD && IsStringOrBlob(left->DataType) && IsStringOrBlob(right->DataType)) {
            const int64_t size = static_cast<int64_t>(left->DataSize()) + right->DataSize() - 1;
            CheckValueSize(size);
            AToken->SetDataSize(static_cast<int32_t>(size));
            AToken->DataDecimals = 0;
        }
        EvaluateBinaryOperation(AToken->TokenOperator, left, right, AToken, AContext.LocaleID);
        return;
    }
    case etCOMPARE: {
        AToken->IsNull = false;
        TOSPRAXExprToken* left = LeftOf(AToken);
        TOSPRAXExprToken* right = RightOf(AToken);
        Evaluate(left, AContext, ADepth + 1);
        Evaluate(right, AContext, ADepth + 1);
        // Strings take a separate path because PartialLength and CaseInsensitive have a meaning
        // for them alone.
        if (IsStringOrBlob(left->DataType))
            CompareStringOperation(AToken->TokenOperator, AToken->PartialLength, AToken->CaseInsensitive, left, right,
                                   AToken, AContext.LocaleID);
        else
            EvaluateBinaryOperation(AToken->TokenOperator, left, right, AToken, AContext.LocaleID);
        return;
    }
    case etEXTBINARY:
        AToken->IsNull = false;
        EvaluateExtended(AToken, AContext, ADepth);
        return;
    case etFIELD:
        // Cleared before the handler runs, which then has the last word on whether the column is
        // NULL.
        AToken->IsNull = false;
        if (!AContext.ColumnHandler)
            ColumnWithoutHandler(AToken);
        AContext.ColumnHandler(AContext.RecordBuffer, AToken);
        return;
    case etFUNC:
        AToken->IsNull = false;
        EvaluateFunction(AToken, AContext, ADepth);
        return;
    default: // etNULL, etCONST, etTUPLE keep their values
        return;
    }
}

// ---- Custom functions ----------------------------------------------------------------------------------------------

// The name of a custom function's parameter: table_column_p for a column, Param_p for anything else.
std::string ParameterName(const TOSPRAXExprToken* AFunction, const TOSPRAXExprToken* AArgument, int32_t ANumber)
{
    std::string name;
    if (AArgument->TokenType == etFIELD) {
        std::string table = AArgument->SourceAlias;
        // The real table names are used only when the function token is itself bound to a cursor
        // or source table; otherwise the alias stands. The second test is needed for a source
        // table that is not open, for which CursorOf gives nullptr.
        if (CursorOf(AFunction->DataSource) != nullptr ||
            dynamic_cast<TOSPRAXExprSourceTableHooks*>(AFunction->DataSource) != nullptr) {
            if (auto* source = dynamic_cast<TOSPRAXExprSourceTableHooks*>(AArgument->DataSource))
                table = source->ExprTableName();
            else if (auto* cursor = dynamic_cast<TOSPRAXExprCursorHooks*>(AArgument->DataSource))
                table = cursor->ExprTableName();
        }
        name = table + "_" + AArgument->FieldName + "_" + std::to_string(ANumber);
    } else {
        name = "Param_" + std::to_string(ANumber);
    }
    // The cut falls at the end, so a long table and column name loses the number first.
    if (name.size() > 60)
        name.resize(60);
    return name;
}

// The parameter records, the record buffer and the blocks of long parameters, freed together.
struct TCustomFunctionCall {
    std::vector<std::unique_ptr<TOSPRAXFieldDefinition>> Definitions;
    // The plain pointer array that the hook receives; unused slots stay nullptr. The objects
    // themselves belong to Definitions.
    std::vector<const TOSPRAXFieldDefinition*> Pointers = std::vector<const TOSPRAXFieldDefinition*>(1024, nullptr);
    std::vector<uint8_t> RecordBuffer;
    std::vector<uint8_t*> Blocks;

    TCustomFunctionCall() = default;
    // Copying is ruled out because two copies would free the same blocks twice.
    TCustomFunctionCall(const TCustomFunctionCall&) = delete;
    TCustomFunctionCall& operator=(const TCustomFunctionCall&) = delete;
    // Runs on every way out, so the blocks are released also when filling the parameters or
    // storing the result raises.
    ~TCustomFunctionCall()
    {
        for (uint8_t*& block : Blocks)
            FreeAndNilMemory(block);
    }
};

// Lays the parameters out as one record, each as a flag byte followed by its value. Parameters of
// 4 and 21 bytes get the offsets 0 and 5 in a record of 27 bytes. The arguments must have been
// evaluated before, because sizes and values are read from their tokens.
void FillParameters(TOSPRAXExprToken* AToken, int32_t ACount, TCustomFunctionCall& ACall)
{
    int64_t total = 0;
    for (int32_t i = 0; i < ACount; ++i)
        total += static_cast<int64_t>(Arg(AToken, i)->GetParamDataSize()) + 1;
    // Offsets and sizes are 16-bit: parameters that need more fail instead of wrapping.
    if (total > 65535)
        RaiseEvaluationError("The parameters of the custom function " + AToken->TokenLiteral +
                             " need more than 65,535 bytes");
    // Sized once for all parameters, since the loop below keeps pointers into it. The zero fill is
    // what a NULL parameter leaves in place of a value.
    ACall.RecordBuffer.assign(static_cast<size_t>(total), 0);
    int64_t offset = 0;
    for (int32_t i = 0; i < ACount; ++i) {
        const TOSPRAXExprToken* argument = Arg(AToken, i);
        auto definition = std::make_unique<TOSPRAXFieldDefinition>();
        definition->FieldNum = static_cast<uint16_t>(i + 1);
        definition->FieldName = ParameterName(AToken, argument, i + 1);
        definition->DataType = argument->GetParamDataType();
        definition->SubType = argument->GetParamSubType();
        const int32_t size = argument->GetParamDataSize();
        definition->DataSize = static_cast<uint16_t>(size);
        definition->DataDecimals = argument->DataDecimals;
        // The offset is that of the flag byte; the value starts one byte after it.
        definition->Offset = static_cast<uint16_t>(offset);
        uint8_t* flag = ACall.RecordBuffer.data() + offset;
        uint8_t* value = flag + 1;
        // A NULL parameter passes no bytes of whatever its buffer held.
        if (size > 0 && !argument->IsNull) {
            argument->GetParamData(value);
            if (definition->DataType == fdtBlob) {
                uint8_t* block = nullptr;
                // A BLOB parameter holds the pointer to its block 4 bytes into the value. It may
                // be unaligned, hence the memcpy. The block is handed to ACall, which frees it
                // after the hook has returned.
                std::memcpy(&block, value + 4, sizeof(block));
                if (block != nullptr)
                    ACall.Blocks.push_back(block);
            }
        }
        bool hasValue = !argument->IsNull;
        if (hasValue && definition->DataType == fdtString && definition->SubType != fstFixedChar) {
            // Trailing blanks go; a text of blanks only has no value.
            auto* text = reinterpret_cast<char*>(value);
            // Bounded by the parameter's size, so a text without a terminator isn't read past its
            // end. 'ab  ' is passed as 'ab', and a text of blanks gets the flag 0.
            size_t length = strnlen(text, static_cast<size_t>(size));
            while (length > 0 && text[length - 1] == ' ')
                text[--length] = 0;
            hasValue = length > 0;
        }
        *flag = hasValue ? 1 : 0;
        offset += size + 1;
        // Taken before the move below empties the local pointer. The object stays where it is, so
        // the address remains valid.
        ACall.Pointers[static_cast<size_t>(i)] = definition.get();
        ACall.Definitions.push_back(std::move(definition));
    }
}

void CallCustomFunction(TOSPRAXExprToken* AToken, const TEvalContext& AContext, int32_t ADepth)
{
    // The definition is looked up by name once and kept in the token for later records.
    if (AToken->FunctionDefinition == nullptr)
        AToken->FunctionDefinition = FindFunctionDefinition(AToken->TokenLiteral);
    const TOSPRAXFunctionDefinition* definition = AToken->FunctionDefinition;
    TOSPRAXEngineServices* services = GetEngineServices();
    // An unknown function, or an evaluation without an engine, gives NULL and not an error.
    if (definition == nullptr || services == nullptr) {
        SetNull(AToken);
        return;
    }
    // The count comes from the definition. A token with fewer arguments raises the missing-operand
    // error, and extra arguments are ignored.
    const int32_t count = definition->ParamCount;
    for (int32_t i = 0; i < count; ++i)
        EvaluateArg(AToken, i, AContext, ADepth);
    TCustomFunctionCall call;
    FillParameters(AToken, count, call);
    std::string name = AToken->TokenLiteral;
    LocaleUpperCase(0, name);
    int32_t resultSize = 0;
    std::optional<std::vector<uint8_t>> result;
    // The guard covers the hook alone. Errors while evaluating or packing the arguments, and a
    // result over the maximum size, still reach the caller.
    try {
        services->CustomFunction(name, static_cast<uint16_t>(count), call.Pointers.data(), call.RecordBuffer.data(),
                                 AToken->DataType, AToken->SubType, resultSize, result);
    } catch (...) {
        // A failing function is NULL.
        result.reset();
    }
    if (!result) {
        SetNull(AToken);
        return;
    }
    // The size the hook reports is limited to the bytes it delivered: a report of 100 with 40
    // bytes gives 40, so the copy stays inside the result.
    const int64_t size = std::clamp<int64_t>(resultSize, 0, static_cast<int64_t>(result->size()));
    CheckValueSize(size);
    AToken->SetDataSize(static_cast<int32_t>(size));
    if (size > 0)
        std::memcpy(AToken->Value(), result->data(), static_cast<size_t>(size));
    // Needed for calls through EvaluateCustomFunction, which don't pass through Evaluate and its
    // clearing of the flag.
    AToken->IsNull = false;
}

} // namespace

void EvaluateExpression(TOSPRAXExprToken* AToken, const uint8_t* ARecordBuffer, uint32_t ALocaleID,
                        const TOSPRAXColumnHandler& AColumnHandler)
{
    if (AToken == nullptr)
        return;
    // Lives on this stack frame and just refers to the caller's buffer and handler, so nothing of
    // them is kept after the return.
    const TEvalContext context{ARecordBuffer, ALocaleID, AColumnHandler};
    Evaluate(AToken, context, 1);
}

// Takes one of three routes: between ordinary types through ConvertFieldValue, from a BLOB into a
// string as terminated bytes, and otherwise the raw bytes with the target resized to fit. ASource
// keeps its value on each route.
void EvaluateCast(TOSPRAXExprToken* ATarget, const TOSPRAXExprToken* ASource)
{
    // Its destructor runs on every return below and brings a boolean result to 0 or 1, such as the
    // 0xFFFF that the conversion writes for true. The size test keeps it off a buffer too small
    // for a word.
    struct TNormalize {
        TOSPRAXExprToken* Target;
        ~TNormalize()
        {
            if (Target->DataType == fdtBoolean && Target->ValueBufferSize() >= 2)
                Put<uint16_t>(Target, NormalizeBooleanValue(Get<uint16_t>(Target)));
        }
    } normalize{ATarget};
    if (ASource->IsNull) {
        if (ATarget->DataType == fdtBlob)
            ATarget->SetDataSize(1);
        SetNull(ATarget);
        return;
    }
    // The declared size may exceed what the buffer holds, so the copies below go by the smaller of
    // the two.
    const int32_t sourceSize = std::clamp(ASource->DataSize(), 0, ASource->ValueBufferSize());
    if (ATarget->DataType != fdtBlob && ASource->DataType != fdtBlob) {
        if (ATarget->DataSize() <= 0)
            ATarget->SetDataSize(GetDefaultDataSize(ATarget->DataType, ATarget->SubType));
        const int32_t targetSize = ATarget->DataSize();
        if (targetSize <= 0) {
            SetNull(ATarget);
            return;
        }
        // A work buffer that holds both forms and any text result.
        std::vector<uint8_t> work(static_cast<size_t>(std::max({513, sourceSize + 1, targetSize + 1, 64})), 0);
        // The conversion works in place and may need more room than either value has, so it runs
        // on a copy.
        if (sourceSize > 0)
            std::memcpy(work.data(), ASource->Value(), static_cast<size_t>(sourceSize));
        // ConvertFieldValue takes 16-bit sizes; larger ones are capped, because a plain cast would
        // wrap 65,536 to 0.
        const bool converted = ConvertFieldValue(
            ASource->DataType, static_cast<uint16_t>(std::min(sourceSize, 65535)), ASource->DataDecimals,
            ATarget->DataType, static_cast<uint16_t>(std::min(targetSize, 65535)), ATarget->DataDecimals, work.data(),
            work.size());
        if (!converted) {
            SetNull(ATarget);
            return;
        }
        uint8_t* value = ATarget->Value();
        std::memcpy(value, work.data(), static_cast<size_t>(targetSize));
        // A text longer than the target is cut: 'abcdef' in a target of 4 bytes becomes 'abc' and
        // a terminator.
        if (ATarget->DataType == fdtString)
            value[targetSize - 1] = 0;
        ATarget->IsNull = false;
        return;
    }
    if (ATarget->DataType == fdtString) {
        // From a BLOB into a string: as many bytes as both hold, terminated.
        if (ATarget->DataSize() <= 0)
            ATarget->SetDataSize(GetDefaultDataSize(fdtString, ATarget->SubType));
        // Clears the target first, so bytes beyond a shorter source are zero and not left over
        // from an earlier value.
        ZeroValue(ATarget);
        const int32_t targetSize = ATarget->DataSize();
        if (targetSize <= 0) {
            SetNull(ATarget);
            return;
        }
        if (sourceSize > 0)
            std::memcpy(ATarget->Value(), ASource->Value(), static_cast<size_t>(std::min(sourceSize, targetSize)));
        ATarget->Value()[targetSize - 1] = 0;
        ATarget->IsNull = false;
        return;
    }
    // Into a BLOB, or from a BLOB into anything but a string: the bytes as they are; a memo gets room for its
    // terminator when the source is no text.
    int64_t size = sourceSize;
    // A binary BLOB of 10 bytes becomes a memo of 11, with the added last byte zeroed below. A
    // string source already counts its terminator and needs no extra byte.
    if (ASource->DataType != fdtString && ATarget->SubType == fstMemo && ASource->SubType != ATarget->SubType)
        ++size;
    CheckValueSize(size);
    ATarget->SetDataSize(static_cast<int32_t>(size));
    if (size > 0) {
        uint8_t* value = ATarget->Value();
        if (sourceSize > 0)
            std::memmove(value, ASource->Value(), static_cast<size_t>(sourceSize));
        if (ATarget->DataType == fdtBlob && ATarget->SubType == fstMemo)
            value[size - 1] = 0;
    }
    ATarget->IsNull = false;
}

void EvaluateExtract(const TOSPRAXExprToken* ASource, TOSPRAXExprToken* AResult)
{
    if (ASource->IsNull) {
        SetNull(AResult);
        return;
    }
    int32_t day = 0;
    int32_t ms = 0;
    bool hasDate = false;
    bool hasTime = false;
    switch (ASource->DataType) {
    case fdtDate:
        day = Get<int32_t>(ASource);
        hasDate = true;
        break;
    case fdtTime:
        ms = Get<int32_t>(ASource);
        // A time outside one day has no parts, and each part then reads as 0.
        hasTime = ms >= 0 && ms < MSecsPerDay;
        break;
    case fdtTimestamp: {
        // Timestamps are stored as floating-point milliseconds. Rounding first keeps a value that
        // lies just below a whole millisecond from losing it in the integer conversion.
        const long double rounded = std::nearbyint(static_cast<long double>(Get<double>(ASource)));
        // Tested before the conversion to an integer, which would be undefined for a NaN or a huge
        // value; a NaN fails both comparisons.
        if (rounded >= 0 && rounded < 3652060.0L * MSecsPerDay) {
            const auto total = static_cast<int64_t>(rounded);
            // The quotient is the day and the remainder the time: 172,800,005 gives day 2 and 5
            // ms. Should the day then fail the calendar test, hasTime remains set, so the time
            // parts can still be read.
            day = static_cast<int32_t>(total / MSecsPerDay);
            ms = static_cast<int32_t>(total % MSecsPerDay);
            hasDate = true;
            hasTime = true;
        }
        break;
    }
    default:
        break;
    }
    // Days outside the calendar carry no parts.
    hasDate = hasDate && day >= 1 && day <= 3652059;
    int32_t result = 0;
    const TOSPRAXExprOperator op = AResult->TokenOperator;
    // Relies on the date operators standing together in the enumeration, from year to day of year.
    // An operator added between them would end in the default below.
    if (hasDate && op >= eoEXTRACTYEAR && op <= eoEXTRACTDAYOFYEAR) {
        const double date = DayAndTimeToDateTime(day, 0);
        int year, month, dayOfMonth, hour, minute, second, millisecond;
        DecodeDateTime(date, year, month, dayOfMonth, hour, minute, second, millisecond);
        switch (op) {
        case eoEXTRACTYEAR:
            result = year;
            break;
        case eoEXTRACTMONTH:
            result = month;
            break;
        case eoEXTRACTDAY:
            result = dayOfMonth;
            break;
        case eoEXTRACTWEEK:
            result = ISOWeekOfYear(date);
            break;
        case eoEXTRACTDAYOFWEEK:
            result = ISODayOfWeek(date);
            break;
        default:
            result = DayOfTheYear(date);
            break;
        }
    } else if (hasTime) {
        // A date part asked of a value without a usable date also arrives here, matches no case
        // and stays 0.
        switch (op) {
        case eoEXTRACTHOUR:
            // With 45,296,789 ms, which is 12:34:56.789, the divisions give 12; 754 % 60 = 34;
            // 45,296 % 60 = 56; and 789.
            result = ms / 3600000;
            break;
        case eoEXTRACTMINUTE:
            result = ms / 60000 % 60;
            break;
        case eoEXTRACTSECOND:
            result = ms / 1000 % 60;
            break;
        case eoEXTRACTMSECOND:
            result = ms % 1000;
            break;
        default:
            break;
        }
    }
    // A part that the value doesn't have is 0; NULL comes from a NULL source alone.
    Put<int32_t>(AResult, result);
}

void EvaluateCustomFunction(TOSPRAXExprToken* AToken, const uint8_t* ARecordBuffer, uint32_t ALocaleID,
                            const TOSPRAXColumnHandler& AColumnHandler)
{
    // Starts at depth 1, as EvaluateExpression does, so the arguments get the same nesting limit.
    const TEvalContext context{ARecordBuffer, ALocaleID, AColumnHandler};
    CallCustomFunction(AToken, context, 1);
}

} // namespace osprax
