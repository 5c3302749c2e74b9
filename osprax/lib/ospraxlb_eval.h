// Expression engine of the ISAM engine, back end: field value conversion, the unary, binary and comparison
// operators, the evaluator with CAST, EXTRACT and custom functions, constant folding and reduction, and the verifier
// that types a parsed tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/cvnexception.h"
#include "osprax/lib/ospraxlb_expr.h"

namespace osprax {

// ==== Engine objects the evaluator and the verifier reach =========================================================
// The table cursor, the SQL engine's source tables and its query managers implement these; the evaluator finds them
// behind a token's DataSource or SourceObject by dynamic_cast.

// A table cursor: full-text search over a column's value, its visible record count and its table's last
// auto-increment value.
class TOSPRAXExprCursorHooks {
public:
    virtual ~TOSPRAXExprCursorHooks() = default;
    // The name of the cursor's table (custom-function parameters are named after it).
    virtual std::string ExprTableName() const = 0;
    // Whether the value's words satisfy the search words, under the table's full-text rules for the column.
    virtual bool TextSearch(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                            const char* AValueWordBuffer, int32_t ASearchWordBufferSize,
                            const char* ASearchWordBuffer) = 0;
    // How often the search words occur among the value's words.
    virtual int32_t TextOccurs(uint16_t AFieldNum, const std::string& AFieldName, int32_t AValueWordBufferSize,
                               const char* AValueWordBuffer, int32_t ASearchWordBufferSize,
                               const char* ASearchWordBuffer) = 0;
    // Records visible through the cursor with its range and filters.
    virtual int32_t GetRecordCount() = 0;
    virtual int32_t GetLastAutoIncID() = 0;
};

// A source table of a query: a table the query opens, with its cursor.
class TOSPRAXExprSourceTableHooks {
public:
    virtual ~TOSPRAXExprSourceTableHooks() = default;
    virtual std::string ExprTableName() const = 0;
    // nullptr while the table is not open.
    virtual TOSPRAXExprCursorHooks* ExprCursor() = 0;
};

// A query manager: the sub-select of an IN predicate, and the extra tables of LASTAUTOINC.
class TOSPRAXExprQueryHooks {
public:
    virtual ~TOSPRAXExprQueryHooks() = default;
    // Builds (first call) or resets (later calls) the filter on the result cursor that keeps the rows matching the
    // current left value of the IN predicate ANextToken.
    virtual void BuildSubSelectFilter(TOSPRAXExprToken* ANextToken) = 0;
    virtual TOSPRAXExprCursorHooks* ExprResultCursor() = 0;
    // A new source table of the query for the table, added to its extra tables (which own it).
    virtual TOSPRAXBaseObject* AddExtraTable(const std::string& ATableName) = 0;
};

// A floating-point failure of an expression function: "Invalid floating point operation" or "Floating point
// overflow".
class EOSPRAXMathError : public Exception {
public:
    using Exception::Exception;
};

// ==== Field value conversion ======================================================================================

// Changes the value in ABuffer (ABufferSize bytes) in place from the source type, size and decimals to the target's.
// True when converted (or nothing to do); false when the conversion failed, the buffer then holding the rule's
// failure value (normally TargetSize zero bytes). Raises nothing. Sizes count bytes, a string's its terminator;
// ASourceDecimals is the number of decimals of a BCD value written as text, ATargetDecimals the scale of a BCD result.
// Text results are written whole with their terminator whatever ATargetSize says, but never past the buffer (cut to
// fit). Text to BCD and BCD to text use the settings' decimal separator, text to and from floats always ".".
// Kept as the engine has always done it: bytes read as a fixed type that is shorter than them get their byte at
// ATargetSize - 1 zeroed, and boolean targets from anything but text receive the word 0xFFFF for true.
bool ConvertFieldValue(uint8_t ASourceType, uint16_t ASourceSize, uint8_t ASourceDecimals, uint8_t ATargetType,
                       uint16_t ATargetSize, uint8_t ATargetDecimals, uint8_t* ABuffer, size_t ABufferSize,
                       const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings());
// 0 and 1 stay, every other word becomes 1.
uint16_t NormalizeBooleanValue(uint16_t AValue);
// Integers exactly, floats as stored, BCD as its value (fixed point / 10,000); any other type 0.
long double NumericValueToFloat(uint8_t ADataType, const void* AValue);
// smallint sign-extended, word zero-extended, integer, the low 32 bits of a largeint; any other type (float and BCD
// included) 0.
int32_t NumericValueToInteger(uint8_t ADataType, const void* AValue);

// ==== Operators ===================================================================================================
// Each reads the operands' values, NULL flags and type attributes and writes the result token's value (and at times
// its NULL flag). NULL is two-valued: NULL = NULL is true. A boolean result is normalised to 0 or 1 on every way out.
// Integer arithmetic wraps; float arithmetic runs in 80 bits; x / 0 and x MOD 0 give NULL; a pair without a rule
// leaves the result as it was. A NULL string operand of "+" and of the ordered comparisons reads as "".

// NOT, unary minus and plus.
void EvaluateUnaryOperation(TOSPRAXExprOperator AOperator, const TOSPRAXExprToken* AOperand, TOSPRAXExprToken* AResult);
// The comparisons, AND, OR, +, -, *, / and MOD. ALocaleID is the locale of string comparisons (0 bytewise).
void EvaluateBinaryOperation(TOSPRAXExprOperator AOperator, const TOSPRAXExprToken* ALeft,
                             const TOSPRAXExprToken* ARight, TOSPRAXExprToken* AResult, uint32_t ALocaleID);
// = and <> of strings over the first APartialLength characters (0: all), case-insensitive when asked.
void CompareStringOperation(TOSPRAXExprOperator AOperator, int32_t APartialLength, bool ACaseInsensitive,
                            const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight, TOSPRAXExprToken* AResult,
                            uint32_t ALocaleID);

// ==== Evaluator ===================================================================================================

// Loads the value of the column token for the record: sets the token's value and IsNull.
using TOSPRAXColumnHandler = std::function<void(const uint8_t* ARecordBuffer, TOSPRAXExprToken* AToken)>;

// Computes the tree's value for one record into its tokens; the caller reads the root. Each token keeps its own
// value, so one tree is evaluated by one thread at a time. A column without a handler raises engine error 11949; a
// missing operand of a malformed tree, a tree deeper than MaxExpressionDepth or a computed value larger than the
// maximum value size (MaxExprValueSize) raises engine error 11950. Text functions make an empty result NULL.
void EvaluateExpression(TOSPRAXExprToken* AToken, const uint8_t* ARecordBuffer, uint32_t ALocaleID,
                        const TOSPRAXColumnHandler& AColumnHandler);
// ASource's value converted to ATarget's data type, size and decimals, into ATarget; NULL when it does not convert.
void EvaluateCast(TOSPRAXExprToken* ATarget, const TOSPRAXExprToken* ASource);
// The part of a date, time or timestamp that AResult's operator (eoEXTRACTYEAR ... eoEXTRACTMSECOND) names.
void EvaluateExtract(const TOSPRAXExprToken* ASource, TOSPRAXExprToken* AResult);
// Evaluates a custom function's arguments, calls the engine's custom-function hook with their parameter records and
// keeps its result; NULL when the hook fails or gives none.
void EvaluateCustomFunction(TOSPRAXExprToken* AToken, const uint8_t* ARecordBuffer, uint32_t ALocaleID,
                            const TOSPRAXColumnHandler& AColumnHandler);

// The largest value an expression computes (concatenations, REPEAT, REPLACE, casts to BLOB, custom-function
// results): the engine manager's setting, 64 MiB without an engine.
int32_t MaxExprValueSize();
constexpr int32_t DefaultMaxExprValueSize = 64 * 1024 * 1024;

// ==== Reduction and constant folding ==============================================================================

// A new tree in which every column-free operand is evaluated once and replaced by a constant of the type it is
// compared with (marked InvalidValue when it had to be clamped), string equalities with trailing "*" (unless
// ANoPartialMatch) and LIKE patterns that are a prefix become prefix comparisons, and UPPER/LOWER comparisons are
// marked case-insensitive. The structure of AToken stays; its tokens' values are evaluated. The caller owns the result
// (nil for etNULL, etCOMPARE and etTUPLE tokens); a failure frees what was built.
TOSPRAXExprToken* ReduceExpression(TOSPRAXExprToken* AToken, uint32_t ALocaleID, bool ACaseInsensitive,
                                   const TOSPRAXColumnHandler& AColumnHandler, bool ANoPartialMatch);
// A new constant holding AExpression's value converted to AOther's data type.
TOSPRAXExprToken* CreateConstantToken(const TOSPRAXExprToken* AOther, TOSPRAXExprToken* AExpression,
                                      const uint8_t* ARecordBuffer, const TOSPRAXColumnHandler& AColumnHandler,
                                      uint32_t ALocaleID);
// A constant's stored value converted to another type with clamping; AInvalid set when the value had to be clamped.
// ATargetValue holds at least 34 bytes. Pairs without a rule write nothing.
void ConvertConstantValue(uint8_t ASourceType, const void* ASourceValue, uint8_t ATargetType, uint8_t ATargetDecimals,
                          void* ATargetValue, bool& AInvalid);
// Whether the text is a prefix followed by wildcards only (the first character of AWildcard; AEscape, 0 for none,
// makes the next wildcard literal): Smi* and Smi** are, Sm*th* and S*x are not, "*" is.
bool IsPrefixPattern(const char* AText, std::string_view AWildcard, char AEscape);

// ==== Verifier ====================================================================================================

// Resolves a column token: true when the column exists, after filling its FieldNumber, DataType, SubType, DataSize,
// DataDecimals and, as the owner needs, DataSource and SourceAlias.
using TOSPRAXVerifyFieldEvent = std::function<bool(TOSPRAXExprToken* AFieldToken)>;

// A set of data-type codes or of subtype codes (bit n for code n).
using TOSPRAXTypeSet = TOSPRAXCharSet;
TOSPRAXTypeSet MakeTypeSet(std::initializer_list<uint8_t> ACodes);

// "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression" for the numeric sets.
std::string ExpectedTypesText(const TOSPRAXTypeSet& AExpectedDataTypes, const TOSPRAXTypeSet& AExpectedSubTypes);
// "column name, or constant value" for {etFIELD, etCONST}; the set has bit n for kind n.
std::string ExpectedTokenTypesText(uint16_t AExpectedTokenTypes);

// Checks and types a parsed tree before it is reduced or evaluated, in one walk: sets every parent link, resolves
// columns through OnVerifyField, types "?" parameters after their partners, turns string literals compared with
// dates, times and timestamps into those types, checks every operand's data type and subtype, works out each token's
// result type, subtype, size and decimals, and (TransformBooleans) rewrites Boolean-valued leaves into comparisons
// with TRUE. The tree is changed in place. Errors are engine errors with ErrorCode, the offending token's position,
// the message (ending " in " ErrorContext), ErrorTableName and ErrorDBName. A verified tree is at most
// MaxExpressionDepth deep.
class TOSPRAXExprVerifier : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXExprVerifier(TOSPRAXBaseObject* AOwner) : FOwner(AOwner) {}

    TOSPRAXBaseObject* Owner() const { return FOwner; }
    uint16_t ErrorCode = 0;
    std::string ErrorDBName;
    std::string ErrorTableName;
    std::string ErrorContext;
    TOSPRAXVerifyFieldEvent OnVerifyField;
    // The object whose operation OnVerifyField is: when it is a query manager (TOSPRAXExprQueryHooks), LASTAUTOINC
    // and IDENT_CURRENT open their table through it.
    TOSPRAXBaseObject* OnVerifyFieldObject = nullptr;

    // AllowUnknownTypes lets tokens without a data type (NULL constants, untyped parameters) pass the checks;
    // SetupParameters lets parameters take their partners' types.
    void VerifyExpression(TOSPRAXExprToken* AExpression, bool ATransformBooleans, bool AAllowUnknownTypes,
                          bool ASetupParameters);

    // The checks, also called by the SQL engine directly. Each raises its error report when the token fails.
    void CheckTypes(TOSPRAXExprToken* AExpToken, const TOSPRAXTypeSet& AValidDataTypes,
                    const TOSPRAXTypeSet& AValidSubTypes, bool AAllowUnknownTypes);
    void CheckBlobTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes);
    void CheckStringNumericDateTimeTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes);
    void CheckBooleanTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes);
    void CheckNumericTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes);
    void CheckNumericDateTimeTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes);
    void CheckIntegerTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes);
    void CheckDateTimeTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes);
    // STRING for a string token, MEMO for any other.
    void CheckStringTypes(TOSPRAXExprToken* AExpToken, bool AAllowUnknownTypes);
    // NOT takes BOOLEAN, signs take NUMERIC.
    void CheckUnaryTypes(TOSPRAXExprOperator AOperator, TOSPRAXExprToken* ALeftExpToken, bool AAllowUnknownTypes);
    // A parameter takes its partner's type; two parameters raise "Cannot infer parameter type".
    void CheckBinaryParamTypes(TOSPRAXExprToken* ALeftExpToken, TOSPRAXExprToken* ARightExpToken);
    void CheckArgumentParamTypes(TOSPRAXExprToken* ALeftExpToken, TOSPRAXExprToken* ARightExpToken);
    void CheckBinaryTypes(TOSPRAXExprOperator AOperator, TOSPRAXExprToken* ALeftExpToken,
                          TOSPRAXExprToken* ARightExpToken, bool AAllowUnknownTypes, bool ASetupParameters);
    // A value against a declared or sibling value.
    void CheckArgumentTypes(TOSPRAXExprToken* ALeftExpToken, TOSPRAXExprToken* ARightExpToken,
                            bool AAllowUnknownTypes, bool ASetupParameters);
    // The value of a CAST against its target type (the CAST token).
    void CheckCastTypes(TOSPRAXExprToken* ASourceToken, TOSPRAXExprToken* ADestToken, bool AAllowUnknownTypes);
    void CheckFieldTokenType(TOSPRAXExprToken* AExpToken);
    void CheckConstantTokenType(TOSPRAXExprToken* AExpToken);
    void CheckFieldConstantTokenType(TOSPRAXExprToken* AExpToken);
    // The size (and BCD scale) of a CAST or column-definition token from its parsed data type and arguments.
    void VerifyDataTypeToken(TOSPRAXExprToken* AExpToken);
    // A string constant compared with a date, time or timestamp becomes a value of that type.
    void VerifyDateTimeLiteral(TOSPRAXExprToken* ALeftToken, TOSPRAXExprToken* ARightToken);

    [[noreturn]] void ExpectedTypesError(TOSPRAXExprToken* AExpToken, const TOSPRAXTypeSet& AExpectedDataTypes,
                                         const TOSPRAXTypeSet& AExpectedSubTypes);
    [[noreturn]] void ExpectedExpressionError(TOSPRAXExprToken* AExpToken, const std::string& AExpectedExpression);
    [[noreturn]] void ExpectedTokenTypesError(TOSPRAXExprToken* AExpToken, uint16_t AExpectedTokenTypes);
    [[noreturn]] void GeneralError(int32_t ALine, int32_t AColumn, const std::string& AErrorMessage);
    // At the token of the sub-tree that stands furthest into the text.
    [[noreturn]] void GeneralError(TOSPRAXExprToken* AExpToken, const std::string& AErrorMessage);

private:
    struct TWalk {
        bool TransformBooleans;
        bool AllowUnknownTypes;
        bool SetupParameters;
    };

    TOSPRAXBaseObject* FOwner;

    void VerifyToken(TOSPRAXExprToken* AToken, TOSPRAXExprToken* AParent, const TWalk& AWalk, int32_t ADepth);
    void VerifyBinary(TOSPRAXExprToken* AToken, const TWalk& AWalk, int32_t ADepth);
    void VerifyExtended(TOSPRAXExprToken* AToken, const TWalk& AWalk, int32_t ADepth);
    void VerifyFunction(TOSPRAXExprToken* AToken, const TWalk& AWalk, int32_t ADepth);
    void VerifyCustomFunction(TOSPRAXExprToken* AToken, const TWalk& AWalk, int32_t ADepth);
    void VerifyAlternatives(const char* AName, int32_t AFirst, bool ASetupParameters, bool AAllowUnknownTypes,
                            bool ATransformBooleans, TOSPRAXExprToken* AToken);
    // The argument at AIndex, verified with AToken as its parent; a missing one raises the expected-expression error.
    TOSPRAXExprToken* VerifyArgument(TOSPRAXExprToken* AToken, int32_t AIndex, const TWalk& AWalk, int32_t ADepth);
    TOSPRAXExprToken* RequiredArgument(TOSPRAXExprToken* AToken, int32_t AIndex);
    void TransformBoolean(TOSPRAXExprToken* AToken, bool ATransformBooleans);
    // The size of a concatenation: both sizes less one terminator, within the maximum value size.
    void SetTextSumSize(TOSPRAXExprToken* AToken, const TOSPRAXExprToken* ALeft, const TOSPRAXExprToken* ARight);
    void ExtraTableStep(TOSPRAXExprToken* AToken, TOSPRAXExprToken* ATableName);
    [[noreturn]] void NestingError(TOSPRAXExprToken* AToken);
};

// The result type of a binary operator over two data types (the pair, or else the reversed pair), 0 when none.
uint8_t BinaryResultType(TOSPRAXExprOperator AOperator, uint8_t ALeftType, uint8_t ARightType);
uint8_t BinaryResultSubType(TOSPRAXExprOperator AOperator, uint8_t ALeftType, uint8_t ALeftSubType,
                            uint8_t ARightType, uint8_t ARightSubType);

} // namespace osprax
