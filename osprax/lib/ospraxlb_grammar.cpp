// ISAM expression parser, grammar half: eight levels from OR down to the primaries, the predicates, the functions
// with their keyword syntax, CASE, and SQL data types.
#include <cstring>

#include "osprax/lib/ospraxlb_engine.h"
#include "osprax/lib/ospraxlb_expr.h"

namespace osprax {

namespace {

constexpr TOSPRAXParseModifiers WithoutAllFields(TOSPRAXParseModifiers AOptions)
{
    // Applied wherever parsing goes down into an operand or an argument, so that "*" is accepted
    // as the whole expression but not inside a larger one. The other modifiers pass through
    // unchanged.
    return AOptions & ~pmAllowAllFields;
}

bool Has(TOSPRAXParseModifiers AOptions, TOSPRAXParseModifiers AOption)
{
    return (AOptions & AOption) != pmNone;
}

bool IsAllFieldsColumn(const TOSPRAXExprToken* AToken)
{
    // This is also true for "t.*", since ParseColumn stores the same "*" as the field name and
    // keeps the table in SourceAlias.
    return AToken != nullptr && AToken->TokenType == etFIELD && AToken->FieldName == "*";
}

// The size of T decides how many bytes the constant takes, so callers name T outright: int32_t
// gives 4, int64_t and double give 8, and a boolean is stored as uint16_t in 2. The size is set
// before Value() is asked for the place to copy to.
template <class T> void StoreValue(TOSPRAXExprToken* AToken, uint8_t ADataType, T AValue)
{
    AToken->DataType = ADataType;
    AToken->SetDataSize(static_cast<int32_t>(sizeof(T)));
    std::memcpy(AToken->Value(), &AValue, sizeof(T));
}

// Counts the primaries being parsed one inside the other.
class TNestingGuard {
public:
    explicit TNestingGuard(int32_t& ACount) : FCount(ACount) { ++FCount; }
    // Counting down in the destructor keeps the counter right when a parse error leaves through
    // many levels at once. Without it, one failed expression would shorten the nesting allowed to
    // the next.
    ~TNestingGuard() { --FCount; }
    // A copy would count down a second time without having counted up, so copying is ruled out.
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;

private:
    int32_t& FCount;
};

// Function syntaxes.
enum TSyntax : uint8_t {
    sxOne,            // ( e5 )
    sxTwoKeyword,     // ( e5 KEYWORD|, e5 )
    sxSubstring,      // ( e5 FROM|, e5 [FOR|, e5] )
    sxReplace,        // ( e5 WITH|, e5 IN|, e5 )
    sxCast,           // ( e1 AS|, data type )
    sxTrim,           // ( LEADING|TRAILING|BOTH p FROM|, e5 )
    sxTrimShort,      // ( e5 ), trimming blanks
    sxExtract,        // ( part FROM|, e5 )
    sxPlaces,         // ( e5 [TO|, p] )
    sxTwoComma,       // ( e5 , e5 )
    sxOptionalParens, // [ ( ) ]
    sxRand,           // [ ( [RANGE e5 | e5] ) ]
    sxIf,             // ( e1 THEN|, e1 ELSE|, e1 )
    sxNullIf,         // ( e1 , e1 )
    sxCase,           // CASE ... END
    sxCoalesce,       // ( e1 {, e1} )
    sxTextSearch,     // ( e5 IN|, p )
    sxPrimary         // ( p )
};

struct TFunctionSyntax {
    const char* Name;
    // This is a starting value. TRIM replaces it according to LEADING, TRAILING or BOTH, and
    // EXTRACT according to the part named.
    TOSPRAXExprOperator Operator;
    // CAST starts as fdtUnknown and gets its type from ParseDataTypeExpression.
    uint8_t DataType;
    int32_t DataSize;
    TSyntax Syntax;
    // Keyword and ErrorText are read for sxTwoKeyword alone. The other syntaxes have their
    // keywords written into ParseFunction, so a new sxTwoKeyword row must fill in both.
    const char* Keyword = nullptr;
    const char* ErrorText = nullptr;
};

// The functions in the order the grammar tries them.
const TFunctionSyntax Functions[] = {
    {"LOWER", eoLOWER, fdtString, 0, sxOne},
    {"LCASE", eoLOWER, fdtString, 0, sxOne},
    {"UPPER", eoUPPER, fdtString, 0, sxOne},
    {"UCASE", eoUPPER, fdtString, 0, sxOne},
    {"LEFT", eoLEFT, fdtString, 0, sxTwoKeyword, "FOR", "FOR or ,"},
    {"RIGHT", eoRIGHT, fdtString, 0, sxTwoKeyword, "FOR", "FOR or ,"},
    {"REPEAT", eoREPEAT, fdtString, 0, sxTwoKeyword, "FOR", "FOR or ,"},
    {"CONCAT", eoCONCAT, fdtString, 0, sxTwoKeyword, "WITH", "WITH or ,"},
    {"LENGTH", eoLENGTH, fdtInteger, 4, sxOne},
    {"SUBSTRING", eoSUBSTRING, fdtString, 0, sxSubstring},
    {"REPLACE", eoREPLACE, fdtString, 0, sxReplace},
    {"POS", eoPOS, fdtInteger, 4, sxTwoKeyword, "IN", "IN or ,"},
    {"POSITION", eoPOS, fdtInteger, 4, sxTwoKeyword, "IN", "IN or ,"},
    {"OCCURS", eoOCCURS, fdtInteger, 4, sxTwoKeyword, "IN", "IN or ,"},
    {"CAST", eoCAST, fdtUnknown, 0, sxCast},
    {"TRIM", eoTRIMBOTH, fdtString, 0, sxTrim},
    {"ALLTRIM", eoTRIMBOTH, fdtString, 0, sxTrimShort},
    {"LTRIM", eoTRIMLEADING, fdtString, 0, sxTrimShort},
    {"RTRIM", eoTRIMTRAILING, fdtString, 0, sxTrimShort},
    {"EXTRACT", eoEXTRACTYEAR, fdtInteger, 4, sxExtract},
    {"YEARSFROMMSECS", eoMSECSYEARS, fdtInteger, 4, sxOne},
    {"DAYSFROMMSECS", eoMSECSDAYS, fdtInteger, 4, sxOne},
    {"HOURSFROMMSECS", eoMSECSHOURS, fdtInteger, 4, sxOne},
    {"MINSFROMMSECS", eoMSECSMINS, fdtInteger, 4, sxOne},
    {"SECSFROMMSECS", eoMSECSSECS, fdtInteger, 4, sxOne},
    {"MSECSFROMMSECS", eoMSECSMSECS, fdtInteger, 4, sxOne},
    {"ABS", eoABS, fdtUnknown, 0, sxOne},
    {"ROUND", eoROUND, fdtUnknown, 0, sxPlaces},
    {"MOD", eoMOD, fdtUnknown, 0, sxTwoComma},
    {"ACOS", eoACOS, fdtFloat, 8, sxOne},
    {"ASIN", eoASIN, fdtFloat, 8, sxOne},
    {"ATAN", eoATAN, fdtFloat, 8, sxOne},
    {"COS", eoCOS, fdtFloat, 8, sxOne},
    {"COT", eoCOT, fdtFloat, 8, sxOne},
    {"DEGREES", eoDEGREES, fdtFloat, 8, sxOne},
    {"EXP", eoEXP, fdtFloat, 8, sxOne},
    {"LOG", eoLOG, fdtFloat, 8, sxOne},
    {"LOG10", eoLOG10, fdtFloat, 8, sxOne},
    {"RADIANS", eoRADIANS, fdtFloat, 8, sxOne},
    {"SIN", eoSIN, fdtFloat, 8, sxOne},
    {"SQRT", eoSQRT, fdtFloat, 8, sxOne},
    {"TAN", eoTAN, fdtFloat, 8, sxOne},
    {"ATAN2", eoATAN2, fdtFloat, 8, sxTwoComma},
    {"CEILING", eoCEILING, fdtLargeInt, 8, sxOne},
    {"CEIL", eoCEILING, fdtLargeInt, 8, sxOne},
    {"FLOOR", eoFLOOR, fdtLargeInt, 8, sxOne},
    {"PI", eoPI, fdtFloat, 8, sxOptionalParens},
    {"POWER", eoPOWER, fdtFloat, 8, sxTwoKeyword, "TO", "TO or ,"},
    {"RAND", eoRAND, fdtFloat, 8, sxRand},
    {"SIGN", eoSIGN, fdtInteger, 4, sxOne},
    {"TRUNCATE", eoTRUNCATE, fdtUnknown, 0, sxPlaces},
    {"TRUNC", eoTRUNCATE, fdtUnknown, 0, sxPlaces},
    {"IF", eoIF, fdtUnknown, 0, sxIf},
    {"IFNULL", eoIFNULL, fdtUnknown, 0, sxIf},
    {"NULLIF", eoNULLIF, fdtUnknown, 0, sxNullIf},
    {"CASE", eoCASE, fdtUnknown, 0, sxCase},
    {"COALESCE", eoCOALESCE, fdtUnknown, 0, sxCoalesce},
    {"TEXTSEARCH", eoTEXTSEARCH, fdtBoolean, 0, sxTextSearch},
    {"TEXTOCCURS", eoTEXTOCCURS, fdtWord, 0, sxTextSearch},
    {"LASTAUTOINC", eoLASTAUTOINC, fdtInteger, 4, sxPrimary},
    {"IDENT_CURRENT", eoIDENTCURRENT, fdtInteger, 4, sxPrimary},
    {"CURRENT_DATE", eoCURDATE, fdtDate, 4, sxOptionalParens},
    {"CURRENT_TIME", eoCURTIME, fdtTime, 4, sxOptionalParens},
    {"CURRENT_TIMESTAMP", eoCURTIMESTAMP, fdtTimestamp, 8, sxOptionalParens},
    {"CURRENT_GUID", eoCURGUID, fdtString, 39, sxOptionalParens},
};

// The position in this list is added to eoEXTRACTYEAR, so the order here must stay the same as the
// order of the operators that follow it. A new part also needs the loop bound of 10 in
// ParseFunction raised.
const char* const ExtractParts[] = {"YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE",
                                    "SECOND", "MSECOND"};

// The two sized kinds differ in strictness: spLength demands its parentheses, while
// spPrecisionScale may be left out, but when present needs both numbers.
enum TSizePart : uint8_t { spNone, spPrecisionScale, spLength };

struct TDataTypeSyntax {
    // Unused places are null and are skipped in the search, so a type may have one to three
    // spellings.
    const char* Names[3];
    uint8_t DataType;
    int SubType; // -1: left as it is
    TSizePart SizePart;
};

// The SQL data types in the order the grammar tries them.
const TDataTypeSyntax DataTypes[] = {
    {{"SMALLINT"}, fdtSmallInt, -1, spNone},
    {{"WORD"}, fdtWord, -1, spNone},
    {{"INTEGER", "INT"}, fdtInteger, -1, spNone},
    {{"LARGEINT"}, fdtLargeInt, -1, spNone},
    {{"AUTOINC"}, fdtInteger, fstAutoInc, spNone},
    {{"DECIMAL", "NUMERIC"}, fdtBCD, -1, spPrecisionScale},
    {{"FLOAT"}, fdtFloat, -1, spPrecisionScale},
    {{"MONEY"}, fdtFloat, fstCurrency, spNone},
    {{"CHARACTER", "CHAR"}, fdtString, fstFixedChar, spLength},
    {{"VARCHAR"}, fdtString, fstNone, spLength},
    {{"WIDECHAR"}, fdtString, fstWideChar, spLength},
    {{"GUID"}, fdtString, fstGUID, spNone},
    {{"BYTES", "BINARY"}, fdtBytes, -1, spLength},
    {{"VARBYTES", "VARBINARY"}, fdtVarBytes, -1, spLength},
    {{"DATE"}, fdtDate, -1, spNone},
    {{"TIME"}, fdtTime, -1, spNone},
    {{"TIMESTAMP"}, fdtTimestamp, -1, spNone},
    {{"BOOLEAN", "BOOL", "BIT"}, fdtBoolean, -1, spNone},
    {{"BLOB", "LONGVARBINARY"}, fdtBlob, fstNone, spNone},
    {{"LONGVARCHAR", "MEMO"}, fdtBlob, fstMemo, spNone},
    {{"GRAPHIC"}, fdtBlob, fstGraphic, spNone},
};

} // namespace

// ---- Entry points ---------------------------------------------------------------------------------------------------

TOSPRAXExprToken* TOSPRAXExprParser::Finish(TTree ATree)
{
    // FNesting alone does not bound the tree. A chain such as 1+1+1+1 is read by a loop, without
    // nesting, yet each operator puts the tree so far under a new root. The finished tree is
    // therefore measured as well, while ATree still owns it and frees it if the error is raised.
    if (ExpressionDepth(ATree.get()) > MaxExpressionDepth)
        NestingError();
    return ATree.release();
}

TOSPRAXExprToken* TOSPRAXExprParser::ParseExpression1(TOSPRAXParseModifiers AParseOptions)
{
    // The caller takes ownership of the returned tree. The numbered entry points differ in the
    // loosest operator they accept outside parentheses: 1 starts at OR, 4 at comparisons, 5 at "+"
    // and "-", and 8 takes a single primary. What follows is left as the current token for the
    // caller to judge.
    return Finish(Level1(AParseOptions));
}

TOSPRAXExprToken* TOSPRAXExprParser::ParseExpression2(TOSPRAXParseModifiers AParseOptions)
{
    return Finish(Level2(AParseOptions));
}

TOSPRAXExprToken* TOSPRAXExprParser::ParseExpression3(TOSPRAXParseModifiers AParseOptions)
{
    return Finish(Level3(AParseOptions));
}

TOSPRAXExprToken* TOSPRAXExprParser::ParseExpression4(TOSPRAXParseModifiers AParseOptions)
{
    return Finish(Level4(AParseOptions));
}

TOSPRAXExprToken* TOSPRAXExprParser::ParseExpression5(TOSPRAXParseModifiers AParseOptions)
{
    return Finish(Level5(AParseOptions));
}

TOSPRAXExprToken* TOSPRAXExprParser::ParseExpression6(TOSPRAXParseModifiers AParseOptions)
{
    return Finish(Level6(AParseOptions));
}

TOSPRAXExprToken* TOSPRAXExprParser::ParseExpression7(TOSPRAXParseModifiers AParseOptions)
{
    return Finish(Level7(AParseOptions));
}

TOSPRAXExprToken* TOSPRAXExprParser::ParseExpression8(TOSPRAXParseModifiers AParseOptions)
{
    return Finish(Level8(AParseOptions));
}

// ---- Helpers --------------------------------------------------------------------------------------------------------

void TOSPRAXExprParser::NestingError()
{
    RaiseParseError(CurColumn(), CurLine(), "Expression nested too deeply in " + ErrorContext);
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::NewToken(TOSPRAXExprTokenType AType, TOSPRAXExprOperator AOperator,
                                                     uint8_t ADataType, int32_t ADataSize) const
{
    // The levels call MarkSaveToken before this and NextToken after it, so a token is made while
    // the parser still stands on the text it represents. Keep that order when adding syntax.
    TTree token(GetNewExpToken());
    token->TokenType = AType;
    token->TokenOperator = AOperator;
    token->DataType = ADataType;
    token->SetDataSize(ADataSize);
    return token;
}

void TOSPRAXExprParser::CheckAllFields(const TOSPRAXExprToken* ALeft, const TMark& AMark, size_t AOperatorEnd)
{
    // "*" stands only for a whole expression or the argument of COUNT: no operator applies to it. The error shows
    // the text from the "*" to the end of the operator.
    if (!IsAllFieldsColumn(ALeft))
        return;
    // The saved mark and the scan position are overwritten just to frame the text of the error.
    // This is done on the error path alone, after the return above, since parsing could not go on
    // from here.
    FSave = AMark;
    FPtr = AOperatorEnd;
    InvalidExpressionError(true);
}

void TOSPRAXExprParser::AddArgument(TOSPRAXExprToken* AToken, TTree AArgument)
{
    // The pointer is released after it has been added. If adding raises, AArgument still owns the
    // subtree and frees it; releasing first would leak it.
    AToken->AddArgumentExpToken(AArgument.get());
    AArgument.release();
}

void TOSPRAXExprParser::SkipKeywordOrComma(std::string_view AKeyword, std::string_view AErrorText)
{
    // Both spellings give the same tree, so LEFT(name FOR 3) and LEFT(name, 3) cannot be told
    // apart later. The error text is separate because it names both choices.
    if (!CheckTokenSymbol(AKeyword) && !CheckToken(','))
        ExpectedExpressionError(AErrorText, false);
    NextToken();
}

// ---- Levels 1 to 7 --------------------------------------------------------------------------------------------------

TOSPRAXExprParser::TTree TOSPRAXExprParser::Level1(TOSPRAXParseModifiers AOptions)
{
    TTree left = Level2(AOptions);
    // The loop makes the operator group to the left: a OR b OR c becomes (a OR b) OR c. Each round
    // puts the tree so far under a new token as its left operand.
    while (CheckTokenSymbol("OR")) {
        // This has to come before MarkSaveToken. FSave still marks the left operand here, and the
        // check needs that position for its error text.
        CheckAllFields(left.get(), FSave, FPtr);
        MarkSaveToken();
        TTree token = NewToken(etBINARY, eoOR, fdtBoolean);
        token->LeftExpToken = left.release();
        NextToken();
        token->RightExpToken = Level2(WithoutAllFields(AOptions)).release();
        left = std::move(token);
    }
    return left;
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::Level2(TOSPRAXParseModifiers AOptions)
{
    TTree left = Level3(AOptions);
    // AND is read one level below OR and so binds tighter: a OR b AND c becomes a OR (b AND c).
    while (CheckTokenSymbol("AND")) {
        CheckAllFields(left.get(), FSave, FPtr);
        MarkSaveToken();
        TTree token = NewToken(etBINARY, eoAND, fdtBoolean);
        token->LeftExpToken = left.release();
        NextToken();
        token->RightExpToken = Level3(WithoutAllFields(AOptions)).release();
        left = std::move(token);
    }
    return left;
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::Level3(TOSPRAXParseModifiers AOptions)
{
    if (!CheckTokenSymbol("NOT"))
        return Level4(AOptions);
    MarkSaveToken();
    TTree token = NewToken(etUNARY, eoNOT, fdtBoolean);
    NextToken();
    // The operand is a whole comparison, so NOT a = b means NOT (a = b). The operand goes in
    // LeftExpToken and the right side stays unset, as for the signs in Level7.
    token->LeftExpToken = Level4(WithoutAllFields(AOptions)).release();
    return token;
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::Level4(TOSPRAXParseModifiers AOptions)
{
    // There is no loop at this level, so one comparison or predicate is read per call. In a = b =
    // c the second "=" stays unread, and the caller meets it as an unexpected token.
    TTree left = Level5(AOptions);
    // The left operand's mark: the "*" when the left operand is the all-fields column.
    const TMark leftMark = FSave;
    const bool extended = Has(AOptions, pmAllowExtPredicates);

    if (CheckToken('=') || CheckToken('<') || CheckToken('>')) {
        const uint8_t first = FToken;
        MarkSaveToken();
        // Keeps the end of the operator for a possible error about "*". It moves on if a second
        // character follows, so that the message shows "<=" and not just "<".
        size_t end = FPtr;
        TTree token = NewToken(etBINARY, first == '=' ? eoEQ : first == '<' ? eoLT : eoGT, fdtBoolean);
        NextToken();
        // The second character of <>, <=, >=, >< is a token of its own.
        TOSPRAXExprOperator second = eoNOTDEFINED;
        if (first == '<')
            second = CheckToken('>') ? eoNE : CheckToken('=') ? eoLE : eoNOTDEFINED;
        else if (first == '>')
            second = CheckToken('<') ? eoNE : CheckToken('=') ? eoGE : eoNOTDEFINED;
        if (second != eoNOTDEFINED) {
            end = FPtr;
            token->TokenOperator = second;
            // The token was made when only the first character had been read. Its literal is taken
            // again here, between the saved mark and the current position, to hold the whole
            // operator.
            token->TokenLiteral = SaveTokenLiteralString();
            NextToken();
        }
        // The saved leftMark is passed because MarkSaveToken has moved FSave to the operator in
        // the meantime.
        CheckAllFields(left.get(), leftMark, end);
        token->LeftExpToken = left.release();
        token->RightExpToken = Level5(WithoutAllFields(AOptions)).release();
        return token;
    }
    if (CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("LIKE") || CheckTokenSymbol("IN")) {
        // The predicate is recognised first and refused afterwards if the modifiers do not allow
        // it. The mark set here makes the error point at the predicate, where skipping the test
        // would leave the keyword as unexplained trailing text.
        MarkSaveToken();
        CheckAllFields(left.get(), leftMark, FPtr);
        if (!extended)
            InvalidExpressionError(true);
        return ParseExtended(std::move(left), AOptions, false);
    }
    // This is the NOT after an operand, as in a NOT LIKE b, which Level3 never sees because it
    // looks for NOT in front. One of the three predicates must follow.
    if (CheckTokenSymbol("NOT")) {
        MarkSaveToken();
        NextToken();
        if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN"))
            ExpectedExpressionError("expression", false);
        CheckAllFields(left.get(), leftMark, FPtr);
        if (!extended)
            InvalidExpressionError(true);
        return ParseExtended(std::move(left), AOptions, true);
    }
    if (CheckTokenSymbol("IS")) {
        MarkSaveToken();
        NextToken();
        // IS NULL has no operator of its own. It becomes eoEQ, and IS NOT NULL becomes eoNE, with
        // a null constant on the right, so whatever evaluates the tree has to recognise that
        // constant.
        TOSPRAXExprOperator op = eoEQ;
        if (CheckTokenSymbol("NOT")) {
            op = eoNE;
            NextToken();
            if (!CheckTokenSymbol("NULL"))
                ExpectedExpressionError("NULL", false);
        } else if (!CheckTokenSymbol("NULL")) {
            ExpectedExpressionError("NULL or NOT", false);
        }
        CheckAllFields(left.get(), leftMark, FPtr);
        if (!extended)
            InvalidExpressionError(true);
        TTree token = NewToken(etBINARY, op, fdtBoolean);
        TTree null = NewToken(etCONST, eoNOTDEFINED);
        // The marked text belongs to the operator token made just before, so the null constant
        // gives up its copy.
        null->TokenLiteral.clear();
        null->IsNull = true;
        NextToken();
        token->LeftExpToken = left.release();
        token->RightExpToken = null.release();
        return token;
    }
    return left;
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::ParseExtended(TTree ALeft, TOSPRAXParseModifiers AOptions, bool ANegated)
{
    const TOSPRAXParseModifiers options = WithoutAllFields(AOptions);
    TOSPRAXExprOperator op;
    if (CheckTokenSymbol("BETWEEN"))
        op = ANegated ? eoNOTBETWEEN : eoBETWEEN;
    else if (CheckTokenSymbol("LIKE"))
        op = ANegated ? eoNOTLIKE : eoLIKE;
    else
        op = ANegated ? eoNOTIN : eoIN;
    // The literal runs from the first keyword (NOT) to the end of the current one.
    TTree token = NewToken(etEXTBINARY, op, fdtBoolean);
    // The tested value is argument 0, and what the predicate compares it with follows. x BETWEEN 1
    // AND 5 has the arguments x, 1 and 5; x IN (1, 2) has x, 1 and 2.
    AddArgument(token.get(), std::move(ALeft));
    NextToken();
    switch (op) {
    case eoBETWEEN:
    case eoNOTBETWEEN:
        // The bounds are read at level 5 because the AND between them is part of BETWEEN. A read
        // from level 2 would take 1 AND 5 as a logical expression and then find no AND.
        AddArgument(token.get(), Level5(options));
        ErrorIfNotSymbol("AND");
        NextToken();
        AddArgument(token.get(), Level5(options));
        break;
    case eoLIKE:
    case eoNOTLIKE:
        AddArgument(token.get(), Level5(options));
        if (CheckTokenSymbol("ESCAPE")) {
            NextToken();
            AddArgument(token.get(), Level8(options));
        }
        break;
    default:
        ErrorIfNotSkipToken('(');
        if (CheckTokenSymbol("SELECT")) {
            if (!Has(AOptions, pmAllowSubSelects))
                InvalidExpressionError(false);
            // The operator chosen above assumed a list of values. SELECT after the parenthesis
            // shows that it is a sub-select, which has operators of its own.
            token->TokenOperator = ANegated ? eoNOTSUBIN : eoSUBIN;
            ParseSubSelect(token.get());
        } else {
            do {
                // The left operand is already argument 0, so the size equals the number of the
                // item about to be read: 1 for the first. COALESCE has no such operand and adds 1
                // to reach the same count.
                CheckListItems(token->ArgumentExpTokens.size());
                AddArgument(token.get(), Level5(options));
            } while (SkipToken(','));
        }
        ErrorIfNotSkipToken(')');
        break;
    }
    return token;
}

void TOSPRAXExprParser::ParseSubSelect(TOSPRAXExprToken* AToken)
{
    // Only the SQL engine's statement manager parses statements; a filter has no sub-selects.
    auto* hooks = dynamic_cast<TOSPRAXExprStatementHooks*>(FOwner);
    if (hooks == nullptr)
        InvalidExpressionError(false);
    // A sub-select counts as one more level of nesting, so that sub-selects inside sub-selects stop at the limit.
    TNestingGuard guard(FNesting);
    if (FNesting > MaxExpressionNesting)
        NestingError();
    MarkSaveToken();
    TTree placeholder = NewToken(etFIELD, eoNOTDEFINED);
    // The plain pointer is taken before ownership moves into AToken with the next call. The
    // placeholder is then owned by the tree, so an error while the sub-select is parsed frees it
    // with the rest.
    TOSPRAXExprToken* sub = placeholder.get();
    AddArgument(AToken, std::move(placeholder));
    TOSPRAXBaseObject* parentContext = ObjectContext;
    sub->SourceObject = hooks->CreateSubQuery(parentContext);
    // While the inner statement is parsed, ObjectContext names the sub-query. The outer context is
    // put back on both ways out, because the rest of the outer expression must be read in its own
    // context even after an error.
    ObjectContext = sub->SourceObject;
    try {
        sub->TokenLiteral = hooks->ParseSubQuery(*this, sub->SourceObject, parentContext);
    } catch (...) {
        ObjectContext = parentContext;
        throw;
    }
    ObjectContext = parentContext;
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::Level5(TOSPRAXParseModifiers AOptions)
{
    // Operators here group to the left, so 10 - 4 - 3 is (10 - 4) - 3 = 3. The loop ends at the
    // first token that is neither "+", "-" nor "|".
    TTree left = Level6(AOptions);
    for (;;) {
        TTree token;
        if (CheckToken('+') || CheckToken('-')) {
            CheckAllFields(left.get(), FSave, FPtr);
            MarkSaveToken();
            // The left operand's type is taken for the result at this stage; the right operand has
            // not been read yet.
            token = NewToken(etBINARY, CheckToken('+') ? eoADD : eoSUB, left->DataType);
            NextToken();
        } else if (CheckToken('|')) {
            // Concatenation: two vertical bars, possibly apart.
            const TMark leftMark = FSave;
            MarkSaveToken();
            NextToken();
            if (!CheckToken('|'))
                ExpectedTokenError('|');
            CheckAllFields(left.get(), leftMark, FPtr);
            // The two bars give eoADD, the same operator as "+", so nothing later can tell a || b
            // from a + b except by the types of the operands.
            token = NewToken(etBINARY, eoADD, left->DataType);
            NextToken();
        } else {
            return left;
        }
        token->LeftExpToken = left.release();
        token->RightExpToken = Level6(WithoutAllFields(AOptions)).release();
        left = std::move(token);
    }
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::Level6(TOSPRAXParseModifiers AOptions)
{
    TTree left = Level7(AOptions);
    for (;;) {
        TOSPRAXExprOperator op;
        // The position decides what a symbol means. After an operand, "*" multiplies and MOD is an
        // infix operator; where an operand is expected, Level8 reads "*" as all fields and
        // ParseFunction reads MOD( as a function. So 2 + 3 * 4 is 2 + (3 * 4) = 14.
        if (CheckToken('*'))
            op = eoMUL;
        else if (CheckToken('/'))
            op = eoDIV;
        else if (CheckTokenSymbol("MOD"))
            op = eoMOD;
        else
            return left;
        CheckAllFields(left.get(), FSave, FPtr);
        MarkSaveToken();
        TTree token = NewToken(etBINARY, op, left->DataType);
        NextToken();
        token->LeftExpToken = left.release();
        token->RightExpToken = Level7(WithoutAllFields(AOptions)).release();
        left = std::move(token);
    }
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::Level7(TOSPRAXParseModifiers AOptions)
{
    if (!CheckToken('+') && !CheckToken('-'))
        return Level8(AOptions);
    MarkSaveToken();
    TTree token = NewToken(etUNARY, CheckToken('+') ? eoPLUS : eoMINUS);
    NextToken();
    // The operand is a primary, so a sign binds tighter than "*", and a second sign needs
    // parentheses: -(-5) is accepted, while - -5 ends in the error of Level8.
    TTree operand = Level8(WithoutAllFields(AOptions));
    token->DataType = operand->DataType;
    // The operand's text is joined to the sign, so the token for -5 has the literal "-5".
    token->TokenLiteral += operand->TokenLiteral;
    token->LeftExpToken = operand.release();
    return token;
}

// ---- Primaries ------------------------------------------------------------------------------------------------------

TOSPRAXExprParser::TTree TOSPRAXExprParser::Level8(TOSPRAXParseModifiers AOptions)
{
    // Parentheses, function arguments and CASE all come back through here, so counting at this one
    // point limits how deep the parser can call itself. The test comes before any further descent,
    // which keeps the stack bounded on input like a long run of "(".
    TNestingGuard guard(FNesting);
    if (FNesting > MaxExpressionNesting)
        NestingError();
    MarkSaveToken();
    switch (FToken) {
    case tcIdentifier:
        return ParseIdentifier(AOptions);
    case tcBracketName:
    case tcQuotedName:
        return ParseColumn(AOptions);
    case tcString: {
        TTree token = NewToken(etCONST, eoNOTDEFINED);
        const std::string value = TokenAsString();
        token->SetStringValue(value);
        // '' is NULL.
        token->IsNull = value.empty();
        NextToken();
        return token;
    }
    case tcCharCode: {
        const std::string digits = TokenLiteralString().substr(1);
        // The -1 stays when the digits are missing or do not form an integer, so one range test
        // catches those cases together with codes above 255. A code of 65 gives the one-character
        // string "A".
        int32_t code = -1;
        if (!digits.empty() && IsValidIntegerStr(digits))
            code = AnsiStrToInt(digits);
        if (code < 0 || code > 255)
            ExpectedExpressionError("character constant", true);
        TTree token = NewToken(etCONST, eoNOTDEFINED);
        token->SetStringValue(std::string(1, static_cast<char>(code)));
        NextToken();
        return token;
    }
    case tcInteger:
    case tcFloat:
        return ParseNumber();
    case '(': {
        NextToken();
        // Parentheses leave no token of their own. The inner tree is returned as it is, and its
        // place in the outer tree keeps the grouping: in (1 + 2) * 3 the sum is the left operand
        // of the product.
        TTree inner = Level1(WithoutAllFields(AOptions));
        ErrorIfNotSkipToken(')');
        return inner;
    }
    case '*': {
        if (!Has(AOptions, pmAllowAllFields))
            InvalidExpressionError(false);
        TTree token = NewToken(etFIELD, eoNOTDEFINED);
        token->FieldName = "*";
        NextToken();
        return token;
    }
    case '?': {
        if (!Has(AOptions, pmAllowParameters))
            InvalidExpressionError(false);
        TTree token = NewToken(etCONST, eoNOTDEFINED);
        token->IsParameter = true;
        // A parameter is a constant without a value yet and so starts as null. It is reported to
        // the statement hooks when the owner has them.
        token->IsNull = true;
        if (auto* hooks = dynamic_cast<TOSPRAXExprStatementHooks*>(FOwner))
            hooks->AddConstantParameter(token.get());
        NextToken();
        return token;
    }
    default:
        ExpectedExpressionError("expression", false);
    }
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::ParseNumber()
{
    const std::string text = TokenLiteralString();
    TTree token = NewToken(etCONST, eoNOTDEFINED);
    // The narrowest type that accepts the text is taken. 5 becomes a 32-bit integer, 3000000000
    // exceeds 2147483647 and becomes a 64-bit one, and an integer too long for both is stored as a
    // float.
    if (FToken == tcInteger && IsValidIntegerStr(text))
        StoreValue<int32_t>(token.get(), fdtInteger, AnsiStrToInt(text));
    else if (FToken == tcInteger && IsValidLargeIntStr(text))
        StoreValue<int64_t>(token.get(), fdtLargeInt, std::stoll(text));
    else if (IsValidFloatStr(text))
        StoreValue<double>(token.get(), fdtFloat, AnsiStrToFloat(text));
    else
        ExpectedExpressionError("numeric expression", true);
    NextToken();
    return token;
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::ParseIdentifier(TOSPRAXParseModifiers AOptions)
{
    // The order of the tests decides what a bare name means: aggregate, built-in function, TRUE,
    // FALSE or NULL, custom function, and last a column. A column that shares its name with a
    // function must be written in brackets or quotes, since Level8 sends those straight to
    // ParseColumn.
    const std::string name = TokenLiteralString();
    const TOSPRAXExprOperator aggregate = AggregateNameToOperator(name);
    if (aggregate != eoNOTDEFINED) {
        if (!Has(AOptions, pmAllowAggregates))
            InvalidExpressionError(false);
        TTree token = NewToken(etFUNC, aggregate);
        NextToken();
        ErrorIfNotSkipToken('(');
        // COUNT(*) counts rows; "*" is no operand of the other aggregates.
        const TOSPRAXParseModifiers options =
            aggregate == eoCOUNT ? AOptions | pmAllowAllFields : WithoutAllFields(AOptions);
        // Reading at level 5 accepts COUNT(*) but still refuses COUNT(* + 1), because
        // CheckAllFields stops "*" as an operand of "+".
        AddArgument(token.get(), Level5(options));
        // LIST is the one aggregate with an optional second argument, and "*" is not allowed there
        // either.
        if (aggregate == eoLIST && SkipToken(','))
            AddArgument(token.get(), Level5(WithoutAllFields(AOptions)));
        ErrorIfNotSkipToken(')');
        return token;
    }
    TTree function;
    if (ParseFunction(AOptions, function))
        return function;
    if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE")) {
        TTree token = NewToken(etCONST, eoNOTDEFINED);
        StoreValue<uint16_t>(token.get(), fdtBoolean, CheckTokenSymbol("TRUE") ? 1 : 0);
        NextToken();
        return token;
    }
    if (CheckTokenSymbol("NULL")) {
        TTree token = NewToken(etCONST, eoNOTDEFINED);
        token->IsNull = true;
        NextToken();
        return token;
    }
    if (const TOSPRAXFunctionDefinition* definition = FindFunctionDefinition(name)) {
        TTree token = NewToken(etFUNC, eoCUSTOMFUNC, definition->ResultType,
                               GetDefaultDataSize(definition->ResultType, definition->ResultSubType));
        token->SubType = definition->ResultSubType;
        NextToken();
        ErrorIfNotSkipToken('(');
        // The number of arguments must match the definition exactly. A function with no parameters
        // still needs its empty parentheses, since both are demanded outside the loop.
        for (int i = 0; i < definition->ParamCount; ++i) {
            if (i > 0)
                ErrorIfNotSkipToken(',');
            AddArgument(token.get(), Level1(WithoutAllFields(AOptions)));
        }
        ErrorIfNotSkipToken(')');
        return token;
    }
    return ParseColumn(AOptions);
}

TOSPRAXExprParser::TTree TOSPRAXExprParser::ParseColumn(TOSPRAXParseModifiers AOptions)
{
    TTree token = NewToken(etFIELD, eoNOTDEFINED);
    // The text is copied before NextToken, because it may turn out to be a table name. If a dot
    // follows, this copy is still needed for SourceAlias when the parser already stands on the
    // column.
    const std::string name = TokenAsString();
    token->FieldName = std::string(TrimBlanks(name));
    NextToken();
    if (!CheckToken('.'))
        return token;
    // table.column: the qualifier names the table's file.
    if (!Has(AOptions, pmAllowTableQualifier))
        InvalidExpressionError(false);
    NextToken();
    // The first name was stored as the field for the case without a dot and is replaced here by
    // the part after it. For "t.*" both modifiers are needed, the one for qualifiers and the one
    // for all fields.
    if (TokenIsSymbol())
        token->FieldName = std::string(TrimBlanks(TokenAsString()));
    else if (!CheckToken('*'))
        ExpectedExpressionError("identifier", false);
    else if (!Has(AOptions, pmAllowAllFields))
        InvalidExpressionError(false);
    else
        token->FieldName = "*";
    // Taken again so that the literal covers the qualifier, the dot and the column, and not just
    // the first name.
    token->TokenLiteral = SaveTokenLiteralString();
    token->SourceAlias = ExtractFileNameNoExt(name, EngineDataExtension());
    NextToken();
    return token;
}

bool TOSPRAXExprParser::ParseFunction(TOSPRAXParseModifiers AOptions, TTree& AResult)
{
    const TFunctionSyntax* function = nullptr;
    for (const TFunctionSyntax& candidate : Functions)
        if (CheckTokenSymbol(candidate.Name)) {
            function = &candidate;
            break;
        }
    // Nothing has been consumed and AResult is untouched, so ParseIdentifier can go on testing the
    // same token for other meanings.
    if (function == nullptr)
        return false;
    const TOSPRAXParseModifiers options = WithoutAllFields(AOptions);
    TTree token = NewToken(etFUNC, function->Operator, function->DataType, function->DataSize);
    // This pointer stays valid when token is moved into AResult, since the move hands over
    // ownership and leaves the object where it is.
    TOSPRAXExprToken* f = token.get();
    if (function->Syntax == sxTrimShort) {
        // Argument 0 is the character to trim: a blank.
        TTree blank = NewToken(etCONST, eoNOTDEFINED);
        // The saved mark stands on the function's name, so the new constant would not carry its
        // own text. With this argument in front, LTRIM(x) has the same operator and the same
        // argument order as TRIM(LEADING ' ' FROM x).
        blank->TokenLiteral = " ";
        blank->SetStringValue(" ");
        AddArgument(f, std::move(blank));
    }
    if (function->Syntax == sxCase) {
        // CASE has no parentheses and is closed by END, so it leaves before the common "(" and ")"
        // handling. ParseCase steps over the CASE keyword itself.
        ParseCase(f, AOptions);
        AResult = std::move(token);
        return true;
    }
    NextToken();
    if (function->Syntax == sxOptionalParens || function->Syntax == sxRand) {
        // Without a parenthesis the function is complete, so CURRENT_DATE and CURRENT_DATE() give
        // the same token. RAND accepts RAND, RAND(), RAND(10) and RAND(RANGE 10), where RANGE is
        // skipped and leaves no trace in the tree.
        if (SkipToken('(')) {
            if (function->Syntax == sxRand && !CheckToken(')')) {
                if (CheckTokenSymbol("RANGE"))
                    NextToken();
                AddArgument(f, Level5(options));
            }
            ErrorIfNotSkipToken(')');
        }
        AResult = std::move(token);
        return true;
    }
    ErrorIfNotSkipToken('(');
    switch (function->Syntax) {
    case sxOne:
    case sxTrimShort:
        AddArgument(f, Level5(options));
        break;
    case sxTwoKeyword:
        // Arguments are read at level 5 so that the separating keyword is left for
        // SkipKeywordOrComma. In POS('a' IN name) a read from level 4 would take IN as the
        // predicate and look for a list in parentheses.
        AddArgument(f, Level5(options));
        SkipKeywordOrComma(function->Keyword, function->ErrorText);
        AddArgument(f, Level5(options));
        break;
    case sxSubstring:
        AddArgument(f, Level5(options));
        SkipKeywordOrComma("FROM", "FROM or ,");
        AddArgument(f, Level5(options));
        // The length is optional, so the token has two or three arguments. Later code must look at
        // the count before reading the third.
        if (CheckTokenSymbol("FOR") || CheckToken(',')) {
            NextToken();
            AddArgument(f, Level5(options));
        }
        break;
    case sxReplace:
        AddArgument(f, Level5(options));
        SkipKeywordOrComma("WITH", "WITH or ,");
        AddArgument(f, Level5(options));
        SkipKeywordOrComma("IN", "IN or ,");
        AddArgument(f, Level5(options));
        break;
    case sxCast:
        AddArgument(f, Level1(options));
        SkipKeywordOrComma("AS", "AS or ,");
        // The value is argument 0, and the data type parser puts its sizes at 1 and 2. CAST(x AS
        // DECIMAL(10, 2)) therefore has the arguments x, 10 and 2, with the type itself stored on
        // the function token.
        ParseDataTypeExpression(f, options, false);
        break;
    case sxTrim:
        if (CheckTokenSymbol("LEADING"))
            f->TokenOperator = eoTRIMLEADING;
        else if (CheckTokenSymbol("TRAILING"))
            f->TokenOperator = eoTRIMTRAILING;
        else if (CheckTokenSymbol("BOTH"))
            f->TokenOperator = eoTRIMBOTH;
        else
            ExpectedExpressionError("LEADING, TRAILING, or BOTH", false);
        NextToken();
        // The character to trim comes first, as a primary, and the text to be trimmed follows as
        // argument 1.
        AddArgument(f, Level8(options));
        SkipKeywordOrComma("FROM", "FROM or ,");
        AddArgument(f, Level5(options));
        break;
    case sxExtract: {
        int part = -1;
        for (int i = 0; i < 10 && part < 0; ++i)
            if (CheckTokenSymbol(ExtractParts[i]))
                part = i;
        if (part < 0)
            ExpectedExpressionError(
                "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND", false);
        // The operator is found by arithmetic: WEEK is entry 2 of ExtractParts and gives
        // eoEXTRACTYEAR + 2. This holds as long as the ten operators keep consecutive values.
        f->TokenOperator = static_cast<TOSPRAXExprOperator>(eoEXTRACTYEAR + part);
        NextToken();
        SkipKeywordOrComma("FROM", "FROM or ,");
        AddArgument(f, Level5(options));
        break;
    }
    case sxPlaces:
        AddArgument(f, Level5(options));
        if (CheckTokenSymbol("TO") || CheckToken(',')) {
            NextToken();
            // The number of places is a primary, which takes no sign of its own, so a negative one
            // must be in parentheses: ROUND(x, (-2)).
            AddArgument(f, Level8(options));
        }
        break;
    case sxTwoComma:
        AddArgument(f, Level5(options));
        ErrorIfNotSkipToken(',');
        AddArgument(f, Level5(options));
        break;
    case sxIf: {
        // IF takes conditions even where predicates are not allowed otherwise.
        const TOSPRAXParseModifiers ifOptions =
            function->Operator == eoIF ? options | pmAllowExtPredicates : options;
        AddArgument(f, Level1(ifOptions));
        SkipKeywordOrComma("THEN", "THEN or ,");
        AddArgument(f, Level1(ifOptions));
        SkipKeywordOrComma("ELSE", "ELSE or ,");
        AddArgument(f, Level1(ifOptions));
        break;
    }
    case sxNullIf:
        AddArgument(f, Level1(options));
        if (!SkipToken(','))
            ExpectedExpressionError(",", false);
        AddArgument(f, Level1(options));
        break;
    case sxCoalesce:
        do {
            // The list starts empty here, so 1 is added to count the item about to be read. The
            // limit is checked before parsing it, which stops an endless list early.
            CheckListItems(f->ArgumentExpTokens.size() + 1);
            AddArgument(f, Level1(options));
        } while (SkipToken(','));
        break;
    case sxTextSearch:
        AddArgument(f, Level5(options));
        SkipKeywordOrComma("IN", "IN or ,");
        AddArgument(f, Level8(options));
        break;
    case sxPrimary:
        AddArgument(f, Level8(options));
        break;
    default:
        break;
    }
    ErrorIfNotSkipToken(')');
    AResult = std::move(token);
    return true;
}

void TOSPRAXExprParser::ParseCase(TOSPRAXExprToken* AToken, TOSPRAXParseModifiers AOptions)
{
    const TOSPRAXParseModifiers options = WithoutAllFields(AOptions);
    // Argument 0 collects the WHEN conditions, argument 1 the THEN results and the ELSE result.
    AddArgument(AToken, NewToken(etFUNC, eoCASEOPTION));
    AddArgument(AToken, NewToken(etFUNC, eoCASERESULT));
    // These are borrowed pointers; AToken owns both collectors from here on, so an error in any
    // branch below frees what has been gathered.
    TOSPRAXExprToken* conditions = AToken->ArgumentExpTokens[0];
    TOSPRAXExprToken* results = AToken->ArgumentExpTokens[1];
    NextToken();
    TTree selector;
    if (!CheckTokenSymbol("WHEN")) {
        // The depth test that follows uses ">=" where Finish uses ">", because each copy is placed
        // below an "=" and so ends one level deeper. Testing here avoids copying a tree that would
        // be refused in the end.
        selector = Level1(options);
        // Each condition gets a copy of the selector.
        if (ExpressionDepth(selector.get()) >= MaxExpressionDepth)
            NestingError();
    }
    // At least one WHEN is demanded, so the loop below runs at least once and the list of
    // conditions is never empty.
    if (!CheckTokenSymbol("WHEN"))
        ExpectedExpressionError("WHEN", false);
    while (CheckTokenSymbol("WHEN")) {
        NextToken();
        TTree condition = Level1(options);
        if (selector) {
            TTree equal = NewToken(etBINARY, eoEQ, fdtBoolean);
            equal->TokenLiteral = "=";
            // A selector turns each condition into a comparison: CASE x WHEN 1 THEN 'a' END is
            // read as CASE WHEN x = 1 THEN 'a' END. The condition is handed to the new token
            // before the copy is made, so it has an owner if copying raises.
            equal->RightExpToken = condition.release();
            equal->LeftExpToken = CopyExpression(selector.get());
            condition = std::move(equal);
        }
        AddArgument(conditions, std::move(condition));
        if (!CheckTokenSymbol("THEN"))
            ExpectedExpressionError("THEN", false);
        NextToken();
        // The two lists stay in step, the result at index i belonging to the condition at index i.
        AddArgument(results, Level1(options));
    }
    // One more result is added in either case, so there is always one result more than there are
    // conditions and the last is the default. CASE WHEN a THEN 1 WHEN b THEN 2 END collects a, b
    // and 1, 2, NULL.
    if (CheckTokenSymbol("ELSE")) {
        NextToken();
        AddArgument(results, Level1(options));
    } else {
        TTree null = NewToken(etCONST, eoNOTDEFINED);
        null->TokenLiteral = "NULL";
        null->IsNull = true;
        AddArgument(results, std::move(null));
    }
    if (!CheckTokenSymbol("END"))
        ExpectedExpressionError("END", false);
    NextToken();
}

// ---- Data types -----------------------------------------------------------------------------------------------------

bool TOSPRAXExprParser::ParseDataTypeExpression(TOSPRAXExprToken* AFieldToken, TOSPRAXParseModifiers AParseOptions,
                                                bool AIgnoreMissing)
{
    const TDataTypeSyntax* type = nullptr;
    for (const TDataTypeSyntax& candidate : DataTypes) {
        for (const char* name : candidate.Names)
            if (name != nullptr && CheckTokenSymbol(name)) {
                type = &candidate;
                break;
            }
        // The inner break leaves the loop over the names alone; this one ends the search over the
        // types.
        if (type != nullptr)
            break;
    }
    if (type == nullptr) {
        // Nothing is consumed or changed on this way out, so the caller can try the same token as
        // something else.
        if (AIgnoreMissing)
            return false;
        ExpectedExpressionError("SQL data type", false);
    }
    AFieldToken->DataType = type->DataType;
    // For the rows with -1 the subtype stays as the caller set it. A caller that reuses a token
    // should not expect this method to reset it.
    if (type->SubType >= 0)
        AFieldToken->SubType = static_cast<uint8_t>(type->SubType);
    NextToken();
    // INTEGER IDENTITY gives the same type and subtype as AUTOINC. The test for a negative subtype
    // keeps the AUTOINC row out, so AUTOINC IDENTITY does not pass as a type.
    if (type->DataType == fdtInteger && type->SubType < 0 && CheckTokenSymbol("IDENTITY")) {
        AFieldToken->SubType = fstAutoInc;
        NextToken();
    }
    const TOSPRAXParseModifiers options = WithoutAllFields(AParseOptions);
    const auto sizeArgument = [&](int32_t AIndex) {
        TTree argument = Level8(options);
        // These arguments are attached directly to the caller's token and need not pass through
        // Finish, so their depth is checked here.
        if (ExpressionDepth(argument.get()) > MaxExpressionDepth)
            NestingError();
        // As in AddArgument, ownership is given up after the call, so a failure to attach the
        // argument does not leak it.
        AFieldToken->SetArgumentExpToken(AIndex, argument.get());
        argument.release();
    };
    if (type->SizePart == spLength) {
        ErrorIfNotSkipToken('(');
        // Sizes begin at index 1 because index 0 is where CAST keeps its value. The same places
        // are used for a plain field definition, so readers of the size need no second rule.
        sizeArgument(1);
        ErrorIfNotSkipToken(')');
    } else if (type->SizePart == spPrecisionScale && SkipToken('(')) {
        sizeArgument(1);
        // Precision and scale come together or not at all: DECIMAL and DECIMAL(10, 2) are
        // accepted, and DECIMAL(10) ends in an error at the missing comma.
        ErrorIfNotSkipToken(',');
        sizeArgument(2);
        ErrorIfNotSkipToken(')');
    }
    return true;
}

} // namespace osprax
