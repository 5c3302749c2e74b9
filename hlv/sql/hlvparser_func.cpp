// Built-in function calls (each name with its own syntax), CASE, CAST with its format clauses, and data types.
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Returns a narrowed copy; the caller's own option set keeps the flag. Only the all-columns option
// is dropped, so whatever else the caller permits still reaches the nested argument.
THLVParseOptions NoStarArgument(THLVParseOptions AOptions) { return AOptions - poAllowAllColumns; }

// Picks the operators that NewFunctionToken accepts only under poAllowAggregates. COUNT and LIST
// belong here too, although they have parse routines of their own. An aggregate added to the
// function table but not here would be accepted in every context.
bool IsAggregateFunction(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toSUM:
    case toRUNSUM:
    case toAVG:
    case toSTDDEV:
    case toMIN:
    case toMAX:
    case toCOUNT:
    case toLIST: return true;
    default: return false;
    }
}

// The result type that a function's name fixes: data type, subtype, scale.
struct TPresetType {
    // Zero in all three fields means that the name alone does not fix a type.
    int32_t DataType = 0;
    int32_t SubType = 0;
    int32_t Scale = 0;
};

// The operators for single EXTRACT fields and for the TRIM sides are listed, but plain EXTRACT and
// plain TRIM are not. Those two therefore start with no type and get one only after their routine
// has read the field or side and applied the preset again.
TPresetType PresetType(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toLOWER:
    case toUPPER:
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
    case toCONCAT:
    case toSUBSTRING:
    case toREPLACE:
    case toQUOTEDSTR:
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
    case toCURCOMPUTER:
    case toCURDATABASE:
    case toCURUSER:
    case toOPERATION:
    case toERRORMSG:
    case toCOLNAME: return {HLV_TYPE_CHAR};
    case toCURGUID: return {HLV_TYPE_CHAR, HLV_SUBTYPE_GUID};
    case toPOS:
    case toOCCURS:
    case toLENGTH:
    case toLASTIDENTITY:
    case toSIGN:
    case toEXTRACTDAY:
    case toEXTRACTDAYOFWEEK:
    case toEXTRACTDAYOFYEAR:
    case toEXTRACTHOUR:
    case toEXTRACTMINUTE:
    case toEXTRACTMONTH:
    case toEXTRACTMSECOND:
    case toEXTRACTSECOND:
    case toEXTRACTWEEK:
    case toEXTRACTYEAR:
    case toCURSESSIONID:
    case toERRORCODE:
    case toROWCOUNT:
    case toCOLCOUNT:
    case toROWSAFFECTED: return {HLV_TYPE_INTEGER};
    case toACOS:
    case toASIN:
    case toATAN:
    case toCOS:
    case toCOT:
    case toDEGREES:
    case toEXP:
    case toLOG:
    case toLOG10:
    case toRADIANS:
    case toSIN:
    case toSQRT:
    case toTAN:
    case toATAN2:
    case toPOWER:
    case toPI:
    case toRAND: return {HLV_TYPE_FLOAT};
    case toCEILING:
    case toFLOOR: return {HLV_TYPE_BIGINT};
    case toCURDATE: return {HLV_TYPE_DATE};
    case toCURTIME: return {HLV_TYPE_TIME};
    case toCURTIMESTAMP: return {HLV_TYPE_TIMESTAMP};
    // The only entry with a scale: a decimal with two places.
    case toCURVERSION: return {HLV_TYPE_DECIMAL, 0, 2};
    case toABORTED:
    case toLOADINGUPDATES:
    case toINTRANS:
    case toBOF:
    case toEOF:
    case toSENSITIVE:
    case toSTMTRESULT:
    case toEXISTS: return {HLV_TYPE_BOOLEAN};
    // Functions such as ABS, ROUND, COALESCE, CAST and the aggregates land here, because their
    // result type is not settled by the name; the token keeps zeros.
    default: return {};
    }
}

// Reads the operator from the token, so TokenOperator must be set first. All three values are
// overwritten, zeros included, which makes a second call correct after a routine has changed the
// operator.
void ApplyPresetType(THLVExprToken* AToken)
{
    const TPresetType type = PresetType(AToken->TokenOperator);
    AToken->SetDataType(type.DataType);
    AToken->SetSubType(type.SubType);
    AToken->SetScale(type.Scale);
}

} // namespace

// One routine per function operator 17-110 (operators 26, 27, 53-62, 102 and 109 have none: they are produced
// inside other routines or by the validator).
const THLVExprParser::TFunctionRoutine THLVExprParser::FFunctionsTable[94] = {
    &THLVExprParser::ParseNoArgumentFunction,     // 17 ABORTED
    &THLVExprParser::ParseArgumentsFunction,      // 18 ABS
    &THLVExprParser::ParseArgumentsFunction,      // 19 ACOS
    &THLVExprParser::ParseArgumentsFunction,      // 20 ASIN
    &THLVExprParser::ParseArgumentsFunction,      // 21 ATAN
    &THLVExprParser::ParseArgumentsFunction,      // 22 ATAN2
    &THLVExprParser::ParseAggregateFunction,      // 23 AVG
    &THLVExprParser::ParseCursorFunction,         // 24 BOF
    &THLVExprParser::ParseCardinalityFunction,    // 25 CARDINALITY
    nullptr,                                      // 26 CASEOPTION
    nullptr,                                      // 27 CASERESULT
    &THLVExprParser::ParseCastFunction,           // 28 CAST
    &THLVExprParser::ParseArgumentsFunction,      // 29 CEILING
    &THLVExprParser::ParseCoalesceFunction,       // 30 COALESCE
    &THLVExprParser::ParseCursorFunction,         // 31 COLUMNCOUNT
    &THLVExprParser::ParseCursorFunction,         // 32 COLUMNNAME
    &THLVExprParser::ParseArgumentsFunction,      // 33 CONCAT
    &THLVExprParser::ParseArgumentsFunction,      // 34 COS
    &THLVExprParser::ParseArgumentsFunction,      // 35 COT
    &THLVExprParser::ParseCountFunction,          // 36 COUNT
    &THLVExprParser::ParseNoArgumentFunction,     // 37 CURRENT_COMPUTER
    &THLVExprParser::ParseNoArgumentFunction,     // 38 CURRENT_DATABASE
    &THLVExprParser::ParseCurrentTimeFunction,    // 39 CURRENT_DATE
    &THLVExprParser::ParseNoArgumentFunction,     // 40 CURRENT_GUID
    &THLVExprParser::ParseNoArgumentFunction,     // 41 CURRENT_SESSIONID
    &THLVExprParser::ParseCurrentTimeFunction,    // 42 CURRENT_TIME
    &THLVExprParser::ParseCurrentTimeFunction,    // 43 CURRENT_TIMESTAMP
    &THLVExprParser::ParseNoArgumentFunction,     // 44 CURRENT_USER
    &THLVExprParser::ParseNoArgumentFunction,     // 45 CURRENT_VERSION
    &THLVExprParser::ParseArgumentsFunction,      // 46 DEGREES
    &THLVExprParser::ParseCursorFunction,         // 47 EOF
    &THLVExprParser::ParseNoArgumentFunction,     // 48 ERRORCODE
    &THLVExprParser::ParseNoArgumentFunction,     // 49 ERRORMSG
    &THLVExprParser::ParseExistsFunction,         // 50 EXISTS
    &THLVExprParser::ParseArgumentsFunction,      // 51 EXP
    &THLVExprParser::ParseExtractFunction,        // 52 EXTRACT
    nullptr, nullptr, nullptr, nullptr, nullptr,  // 53-57 EXTRACT fields
    nullptr, nullptr, nullptr, nullptr, nullptr,  // 58-62 EXTRACT fields
    &THLVExprParser::ParseArgumentsFunction,      // 63 FLOOR
    &THLVExprParser::ParseCaseFunction,           // 64 CASE
    &THLVExprParser::ParseConditionalFunction,    // 65 IFNULL
    &THLVExprParser::ParseConditionalFunction,    // 66 IF
    &THLVExprParser::ParseInTransactionFunction,  // 67 INTRANSACTION
    &THLVExprParser::ParseArgumentsFunction,      // 68 LASTIDENTITY
    &THLVExprParser::ParseArgumentsFunction,      // 69 LEFT
    &THLVExprParser::ParseArgumentsFunction,      // 70 LENGTH
    &THLVExprParser::ParseListFunction,           // 71 LIST
    &THLVExprParser::ParseNoArgumentFunction,     // 72 LOADINGUPDATES
    &THLVExprParser::ParseArgumentsFunction,      // 73 LOG
    &THLVExprParser::ParseArgumentsFunction,      // 74 LOG10
    &THLVExprParser::ParseArgumentsFunction,      // 75 LOWER
    &THLVExprParser::ParseAggregateFunction,      // 76 MAX
    &THLVExprParser::ParseAggregateFunction,      // 77 MIN
    &THLVExprParser::ParseArgumentsFunction,      // 78 NULLIF
    &THLVExprParser::ParseArgumentsFunction,      // 79 OCCURS
    &THLVExprParser::ParseNoArgumentFunction,     // 80 OPERATION
    &THLVExprParser::ParseNoArgumentFunction,     // 81 PI
    &THLVExprParser::ParseArgumentsFunction,      // 82 POS
    &THLVExprParser::ParseArgumentsFunction,      // 83 POWER
    &THLVExprParser::ParseArgumentsFunction,      // 84 QUOTEDSTR
    &THLVExprParser::ParseArgumentsFunction,      // 85 RADIANS
    &THLVExprParser::ParseRandFunction,           // 86 RAND
    &THLVExprParser::ParseArgumentsFunction,      // 87 REPEAT
    &THLVExprParser::ParseArgumentsFunction,      // 88 REPLACE
    &THLVExprParser::ParseArgumentsFunction,      // 89 RIGHT
    &THLVExprParser::ParseArgumentsFunction,      // 90 ROUND
    &THLVExprParser::ParseCursorFunction,         // 91 ROWCOUNT
    &THLVExprParser::ParseCursorFunction,         // 92 ROWSAFFECTED
    &THLVExprParser::ParseAggregateFunction,      // 93 RUNSUM
    &THLVExprParser::ParseCursorFunction,         // 94 SENSITIVE
    &THLVExprParser::ParseArgumentsFunction,      // 95 SIGN
    &THLVExprParser::ParseArgumentsFunction,      // 96 SIN
    &THLVExprParser::ParseArgumentsFunction,      // 97 SQRT
    &THLVExprParser::ParseAggregateFunction,      // 98 STDDEV
    &THLVExprParser::ParseCursorFunction,         // 99 STMTRESULT
    &THLVExprParser::ParseArgumentsFunction,      // 100 SUBSTRING
    &THLVExprParser::ParseAggregateFunction,      // 101 SUM
    nullptr,                                      // 102 SUMSQUARE
    &THLVExprParser::ParseArgumentsFunction,      // 103 TAN
    &THLVExprParser::ParseTrimFunction,           // 104 TRIM
    &THLVExprParser::ParseTrimSideFunction,       // 105 ALLTRIM
    &THLVExprParser::ParseTrimSideFunction,       // 106 LTRIM
    &THLVExprParser::ParseTrimSideFunction,       // 107 RTRIM
    &THLVExprParser::ParseArgumentsFunction,      // 108 TRUNCATE
    nullptr,                                      // 109 UDF
    &THLVExprParser::ParseArgumentsFunction,      // 110 UPPER
};

// ---- Helpers ------------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::NewFunctionToken(THLVTokenOperator AOperator, THLVParseOptions AOptions)
{
    // Shared first step of the function routines. It expects the function's name to be the current
    // token and leaves the parser on the token after it, normally the opening parenthesis. Both
    // permission checks come before NextToken, so a refusal is raised while the name is still
    // current.
    if (IsAggregateFunction(AOperator) && !AOptions.Has(poAllowAggregates))
        ErrorInvalid(u"aggregate functions not allowed");
    // ERRORCODE and ERRORMSG make sense only where an exception is being handled, so the caller
    // has to permit them explicitly.
    if ((AOperator == toERRORCODE || AOperator == toERRORMSG) && !AOptions.Has(poAllowExceptionHandling))
        ErrorInvalid(u"exception handling statements and functions not allowed");
    THLVTokenTree token = NewToken(ttFUNCREF, AOperator);
    // Sets the type for the operator as called. TRIM and EXTRACT replace the operator later and
    // must apply the preset again.
    ApplyPresetType(token.get());
    NextToken();
    return token;
}

// Consumes the word or a comma, not both, since the second test runs only if the first fails. This
// gives each function its two spellings: SUBSTRING(s FROM 2 FOR 3) and SUBSTRING(s, 2, 3) build
// the same arguments, and the styles can be mixed within one call.
bool THLVExprParser::SkipSeparator(std::u16string_view AWord) { return SkipKeyword(AWord) || SkipSymbol(u','); }

// The form for a separator that must be present. For the word FROM, the error names "FROM or ," as
// what was expected.
void THLVExprParser::ExpectSeparator(std::u16string_view AWord)
{
    if (!SkipSeparator(AWord))
        ErrorExpected(String(AWord) + u" or ,");
}

// ---- Function routines --------------------------------------------------------------------------------------------

// SUM, RUNSUM, AVG, STDDEV ([DISTINCT] x); MIN, MAX (x).
THLVTokenTree THLVExprParser::ParseAggregateFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    // TokenID 1 records DISTINCT. For MIN and MAX the word is not tried at all, so it would be
    // read as the start of the argument.
    if (AOperator != toMIN && AOperator != toMAX && SkipKeyword(u"DISTINCT"))
        token->TokenID = 1;
    // release() passes the parsed subtree to the function token, which holds it from then on. The
    // same handover is used for arguments throughout these routines.
    token->AddArgument(ParseAdditive(NoStarArgument(AOptions)).release());
    ExpectSymbol(u')');
    return token;
}

// COUNT is apart from the other aggregates because its argument may be all columns. That option is
// added only when DISTINCT is absent; after DISTINCT the caller's options go on unchanged.
THLVTokenTree THLVExprParser::ParseCountFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    if (SkipKeyword(u"DISTINCT")) {
        token->TokenID = 1;
        token->AddArgument(ParseAdditive(AOptions).release());
    } else
        token->AddArgument(ParseAdditive(AOptions + poAllowAllColumns).release());
    ExpectSymbol(u')');
    return token;
}

// LIST takes a value and an optional second argument after USING or a comma. Without it the token
// has one argument, not an empty second one.
THLVTokenTree THLVExprParser::ParseListFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    // TokenID is a bit set here: 1 for DISTINCT, 2 for ORDERED. LIST(DISTINCT ORDERED x) gives 3.
    // The words are tested in this order, so DISTINCT has to come first when both are written.
    if (SkipKeyword(u"DISTINCT"))
        token->TokenID |= 1;
    if (SkipKeyword(u"ORDERED"))
        token->TokenID |= 2;
    token->AddArgument(ParseAdditive(NoStarArgument(AOptions)).release());
    if (SkipSeparator(u"USING"))
        token->AddArgument(ParseAdditive(NoStarArgument(AOptions)).release());
    ExpectSymbol(u')');
    return token;
}

// The functions whose arguments are expressions separated by a word or a comma.
THLVTokenTree THLVExprParser::ParseArgumentsFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    // The arguments use the narrowed options, while NewFunctionToken below gets the caller's full
    // set for its permission checks.
    const THLVParseOptions options = NoStarArgument(AOptions);
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    // Parses one operand and appends it, so argument positions follow the written order.
    const auto additive = [&] { token->AddArgument(ParseAdditive(options).release()); };
    ExpectSymbol(u'(');
    // Each case spells out one syntax: which operands, which separator word, and which parts are
    // optional. The parentheses are handled once, outside the switch.
    switch (AOperator) {
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
        additive();
        ExpectSeparator(u"FOR");
        additive();
        break;
    case toCONCAT:
        additive();
        ExpectSeparator(u"WITH");
        additive();
        break;
    case toPOS:
    case toOCCURS:
        additive();
        // The operand before this must stop ahead of the word IN. That is why it is read with
        // ParseAdditive and not as a full expression, where IN could be taken as a predicate.
        ExpectSeparator(u"IN");
        additive();
        break;
    case toPOWER:
        additive();
        ExpectSeparator(u"TO");
        additive();
        break;
    case toLASTIDENTITY:
    case toATAN2:
        additive();
        // These two have no word form; only a comma separates their arguments.
        ExpectSymbol(u',');
        additive();
        break;
    case toNULLIF:
        // NULLIF takes full expressions on both sides, and a comma as the only separator.
        token->AddArgument(ParseExpression(options).release());
        ExpectSymbol(u',');
        token->AddArgument(ParseExpression(options).release());
        break;
    case toSUBSTRING:
        additive();
        ExpectSeparator(u"FROM");
        additive();
        // The length is optional. When it is left out the token simply has two arguments, so code
        // that reads the tree must check the count before asking for the third.
        if (SkipSeparator(u"FOR"))
            additive();
        break;
    case toREPLACE:
        additive();
        ExpectSeparator(u"WITH");
        additive();
        // REPLACE needs all three operands: REPLACE(a WITH b IN c) and REPLACE(a, b, c) both store
        // a, b, c in that order.
        ExpectSeparator(u"IN");
        additive();
        break;
    case toQUOTEDSTR:
        additive();
        if (SkipSeparator(u"USING"))
            additive();
        break;
    case toROUND:
    case toTRUNCATE:
        additive();
        // The number of places is optional and is read with ParsePrimary, a narrower form than the
        // additive operand before it. ROUND(x TO 2) has two arguments, ROUND(x) has one.
        if (SkipSeparator(u"TO"))
            token->AddArgument(ParsePrimary(options).release());
        break;
    // One operand, as for LENGTH, UPPER or SQRT. A function routed to this routine that needs more
    // operands must have its own case, or parsing stops at the closing parenthesis check after the
    // first.
    default: additive(); break;
    }
    ExpectSymbol(u')');
    return token;
}

// The side word is required and decides the final operator. TRIM(LEADING 'x' FROM s) becomes a
// token with operator toTRIMLEADING, argument 0 'x' and argument 1 s. ParseTrimSideFunction builds
// the same argument order.
THLVTokenTree THLVExprParser::ParseTrimFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    // These tests only look at the current word. The single NextToken further down consumes it for
    // all three sides.
    if (IsKeyword(u"LEADING"))
        token->TokenOperator = toTRIMLEADING;
    else if (IsKeyword(u"TRAILING"))
        token->TokenOperator = toTRIMTRAILING;
    else if (IsKeyword(u"BOTH"))
        token->TokenOperator = toTRIMBOTH;
    else
        ErrorExpected(u"LEADING, TRAILING, BOTH");
    // The preset was first applied for plain TRIM, which has none. Now that the operator names a
    // side, this call gives the token its character type.
    ApplyPresetType(token.get());
    NextToken();
    token->AddArgument(ParsePrimary(NoStarArgument(AOptions)).release());
    ExpectSeparator(u"FROM");
    token->AddArgument(ParseAdditive(NoStarArgument(AOptions)).release());
    ExpectSymbol(u')');
    return token;
}

// ALLTRIM, LTRIM, RTRIM (x): the trim character is one space.
THLVTokenTree THLVExprParser::ParseTrimSideFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    // The space does not appear in the source text, so its token borrows the position of the
    // function's name.
    THLVTokenTree space = NewTokenAt(ttCONST, toNONE, {token->Line, token->Col, token->ExprPos});
    space->TokenConstant = u" ";
    space->SetDataType(HLV_TYPE_CHAR);
    space->SetLength(1);
    // Added before the text is parsed so that the trim character is argument 0 and the text
    // argument 1, as in TRIM with a side word.
    token->AddArgument(space.release());
    ExpectSymbol(u'(');
    token->AddArgument(ParseAdditive(NoStarArgument(AOptions)).release());
    ExpectSymbol(u')');
    return token;
}

// Functions without arguments; the parentheses are optional.
THLVTokenTree THLVExprParser::ParseNoArgumentFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    // An opening parenthesis must be closed at once; nothing may stand between the two.
    if (SkipSymbol(u'('))
        ExpectSymbol(u')');
    return token;
}

// Accepts RAND, RAND() and RAND(RANGE x) or RAND(x). The last two build the same tree, because the
// word RANGE leaves no trace in the token. Without an operand the token has no arguments.
THLVTokenTree THLVExprParser::ParseRandFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    if (SkipSymbol(u'(')) {
        SkipKeyword(u"RANGE");
        if (!IsSymbol(u')'))
            token->AddArgument(ParseAdditive(NoStarArgument(AOptions)).release());
        ExpectSymbol(u')');
    }
    return token;
}

// The field is not kept as an argument; it replaces the token's operator. EXTRACT(YEAR FROM d) and
// EXTRACT(YEAR, d) both give operator toEXTRACTYEAR with d as the only argument.
THLVTokenTree THLVExprParser::ParseExtractFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    // DAY stands before DAYOFWEEK and DAYOFYEAR, so the search relies on IsKeyword comparing the
    // whole word. A field added here also needs its operator in PresetType and its name in the
    // error text below.
    static constexpr std::pair<std::u16string_view, THLVTokenOperator> fields[] = {
        {u"YEAR", toEXTRACTYEAR},       {u"MONTH", toEXTRACTMONTH},         {u"WEEK", toEXTRACTWEEK},
        {u"DAY", toEXTRACTDAY},         {u"DAYOFWEEK", toEXTRACTDAYOFWEEK}, {u"DAYOFYEAR", toEXTRACTDAYOFYEAR},
        {u"HOUR", toEXTRACTHOUR},       {u"MINUTE", toEXTRACTMINUTE},       {u"SECOND", toEXTRACTSECOND},
        {u"MSECOND", toEXTRACTMSECOND}};
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    bool found = false;
    for (const auto& [word, op] : fields)
        if (IsKeyword(word)) {
            token->TokenOperator = op;
            found = true;
            break;
        }
    if (!found)
        ErrorExpected(u"YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
    // Applied again because the operator has just changed; each field has the integer preset,
    // while plain EXTRACT has none.
    ApplyPresetType(token.get());
    NextToken();
    ExpectSeparator(u"FROM");
    token->AddArgument(ParseAdditive(NoStarArgument(AOptions)).release());
    ExpectSymbol(u')');
    return token;
}

// CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP ["(" [UTC] ")"].
THLVTokenTree THLVExprParser::ParseCurrentTimeFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    if (SkipSymbol(u'(')) {
        // UTC is stored as a constant argument, so its presence is what tells the two variants
        // apart. CURRENT_TIME and CURRENT_TIME() both have no arguments. The constant is created
        // before NextToken, while UTC is still the current token.
        if (IsKeyword(u"UTC")) {
            THLVTokenTree utc = NewToken(ttCONST);
            utc->TokenConstant = u"UTC";
            token->AddArgument(utc.release());
            NextToken();
        }
        ExpectSymbol(u')');
    }
    return token;
}

// The parentheses may be left out, but once opened they must hold an expression, unlike those of
// the functions that take no argument.
THLVTokenTree THLVExprParser::ParseInTransactionFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    if (SkipSymbol(u'(')) {
        token->AddArgument(ParseAdditive(NoStarArgument(AOptions)).release());
        ExpectSymbol(u')');
    }
    return token;
}

// BOF, EOF, SENSITIVE, ROWCOUNT, COLUMNCOUNT (cursor); COLUMNNAME (cursor, x); ROWSAFFECTED, STMTRESULT
// (statement).
THLVTokenTree THLVExprParser::ParseCursorFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    // ROWSAFFECTED and STMTRESULT refer to a statement, the other operators of this routine to a
    // cursor. Either way the reference is argument 0.
    if (AOperator == toROWSAFFECTED || AOperator == toSTMTRESULT)
        token->AddArgument(ParseStatementRef().release());
    else
        token->AddArgument(ParseCursorName().release());
    // Only COLUMNNAME has a second argument, and only a comma separates it from the cursor.
    if (AOperator == toCOLNAME) {
        ExpectSymbol(u',');
        token->AddArgument(ParseAdditive(NoStarArgument(AOptions)).release());
    }
    ExpectSymbol(u')');
    return token;
}

// IF and IFNULL (e THEN|, e ELSE|, e); IF passes its options on unchanged.
THLVTokenTree THLVExprParser::ParseConditionalFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    // Both functions end up with exactly three arguments in written order. IF(a > 1 THEN 'x' ELSE
    // 'y') and IF(a > 1, 'x', 'y') give the same tree, and the third part cannot be left out.
    const THLVParseOptions options = AOperator == toIIF ? AOptions : NoStarArgument(AOptions);
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    token->AddArgument(ParseExpression(options).release());
    ExpectSeparator(u"THEN");
    token->AddArgument(ParseExpression(options).release());
    ExpectSeparator(u"ELSE");
    token->AddArgument(ParseExpression(options).release());
    ExpectSymbol(u')');
    return token;
}

// The body runs before the test, so at least one expression is required. One argument is added per
// round until no further list comma follows.
THLVTokenTree THLVExprParser::ParseCoalesceFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    do
        token->AddArgument(ParseExpression(NoStarArgument(AOptions)).release());
    while (SkipListComma(*token));
    ExpectSymbol(u')');
    return token;
}

// The argument goes through ParsePredicate, not the additive level used by the ordinary argument
// functions.
THLVTokenTree THLVExprParser::ParseCardinalityFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    token->AddArgument(ParsePredicate(NoStarArgument(AOptions)).release());
    ExpectSymbol(u')');
    return token;
}

// No parentheses are handled here: ParsePrimary reads the operand together with its own. Expecting
// one in this routine as well would demand a second pair.
THLVTokenTree THLVExprParser::ParseExistsFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    token->AddArgument(ParsePrimary(NoStarArgument(AOptions)).release());
    return token;
}

// The token ends with six arguments: 0 the value, 1 the data type, and 2 to 5 the date, time,
// decimal and boolean format clauses. Missing clauses are empty entries, so the positions stay
// fixed.
THLVTokenTree THLVExprParser::ParseCastFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    ExpectSymbol(u'(');
    token->AddArgument(ParseExpression(NoStarArgument(AOptions)).release());
    ExpectSeparator(u"AS");
    THLVTokenTree type = NewToken(ttDATATYPE);
    // The type must be present, since it is not optional here, but its length may be missing:
    // CAST(x AS VARCHAR) is accepted.
    ParseDataType(type.get(), AOptions, false, false);
    token->AddArgument(type.release());
    ParseFormatClauses(token.get());
    ExpectSymbol(u')');
    return token;
}

// CASE [operand] WHEN ... THEN ... [ELSE ...] END: argument 0 holds the conditions (with an operand, operand = value
// comparisons), argument 1 the results; the last pair is the default (TRUE and the ELSE result or NULL).
THLVTokenTree THLVExprParser::ParseCaseFunction(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    const THLVParseOptions options = NoStarArgument(AOptions);
    THLVTokenTree token = NewFunctionToken(AOperator, AOptions);
    // Saved now because the parser will have moved on when the two list tokens are made; both
    // carry the position of the CASE itself.
    const THLVTokenPosition position{token->Line, token->Col, token->ExprPos};
    THLVTokenTree operand;
    // When WHEN follows directly there is no operand, and the empty tree later selects the form
    // with free conditions.
    if (!IsKeyword(u"WHEN"))
        operand = ParseExpression(options);
    // Demands at least one WHEN without consuming it; the loop below does that. Without this check
    // a CASE with no branches would fall through to the default pair.
    CheckKeyword(u"WHEN");
    THLVTokenTree conditions = NewTokenAt(ttFUNCREF, toCASEOPTION, position);
    THLVTokenTree results = NewTokenAt(ttFUNCREF, toCASERESULT, position);
    while (SkipKeyword(u"WHEN")) {
        // The capture spans just the parsing of the condition and ends before THEN is read, so the
        // text holds the condition alone.
        BeginCapture();
        THLVTokenTree condition = ParseExpression(options);
        const String text = EndCapture();
        // With an operand, each WHEN value is turned into a comparison. CASE x WHEN 1 THEN 'a'
        // WHEN 2 THEN 'b' END yields the conditions x = 1, x = 2, TRUE and the results 'a', 'b',
        // NULL.
        if (operand) {
            // Takes the position of the WHEN value, so it has to be built before the condition is
            // handed over below.
            THLVTokenTree comparison = NewTokenAt(ttBINARY, toEQ, {condition->Line, condition->Col, condition->ExprPos});
            comparison->SetDataType(HLV_TYPE_BOOLEAN);
            // The captured text covers only the value after WHEN, not the operand in front of the
            // comparison.
            comparison->TokenConstant = text;
            // Each comparison needs its own copy, because a tree holds its children. The parsed
            // operand stays behind as the pattern for the next WHEN and is dropped when the
            // routine ends.
            comparison->SetLeftToken(CopyTokenTree(operand.get()));
            comparison->SetRightToken(condition.release());
            condition = std::move(comparison);
        } else if (condition->TokenType != ttCONST && condition->TokenConstant.empty())
            condition->TokenConstant = text;
        // Conditions and results grow by one in each round, so entry i of one list belongs to
        // entry i of the other.
        conditions->AddArgument(condition.release());
        ExpectKeyword(u"THEN");
        results->AddArgument(ParseExpression(options).release());
    }
    // The operator toDEFAULT tells this added condition apart from a TRUE written by the user.
    THLVTokenTree always = NewToken(ttCONST, toDEFAULT);
    always->TokenConstant = u"TRUE";
    always->SetDataType(HLV_TYPE_BOOLEAN);
    conditions->AddArgument(always.release());
    if (SkipKeyword(u"ELSE"))
        results->AddArgument(ParseExpression(options).release());
    else {
        // A missing ELSE still adds a result, which keeps both lists the same length. No data type
        // is set on this NULL.
        THLVTokenTree null = NewToken(ttCONST);
        null->TokenConstant = u"NULL";
        results->AddArgument(null.release());
    }
    ExpectKeyword(u"END");
    token->AddArgument(conditions.release());
    token->AddArgument(results.release());
    return token;
}

// ---- Data types ---------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseDataTypeLength(THLVExprToken* AToken, THLVParseOptions AOptions, bool AFixed,
                                                  bool ALengthRequired)
{
    // Has four outcomes: the written length, an implied 1 for fixed types, an error if a length is
    // required, or an empty result. The length is returned, not attached, so the caller decides
    // its argument position.
    if (SkipSymbol(u'(')) {
        // Marks the length as written. It separates CHAR(1) from plain CHAR, which otherwise both
        // carry the length 1.
        AToken->Parentheses = true;
        THLVTokenTree length = ParsePrimary(NoStarArgument(AOptions));
        ExpectSymbol(u')');
        return length;
    }
    // Tested before the required check, so a fixed type without a length never raises that error.
    if (AFixed) {
        THLVTokenTree one = NewToken(ttCONST);
        one->TokenConstant = u"1";
        one->SetDataType(HLV_TYPE_INTEGER);
        return one;
    }
    if (ALengthRequired)
        ErrorExpectedSymbol(u'(');
    return nullptr;
}

// Gives an empty result when COLLATE is absent; callers add it as it is, so the collation keeps
// its place in the argument list.
THLVTokenTree THLVExprParser::ParseDataTypeCollation()
{
    if (!SkipKeyword(u"COLLATE"))
        return nullptr;
    return ParseCollationName();
}

// "(" precision [, scale] ")": always two arguments, the scale empty when not written.
void THLVExprParser::ParseDataTypePrecision(THLVExprToken* AToken, THLVParseOptions AOptions)
{
    ExpectSymbol(u'(');
    // Set only when the parentheses are written, as for a length.
    AToken->Parentheses = true;
    AToken->AddArgument(ParsePrimary(NoStarArgument(AOptions)).release());
    AToken->AddArgument(SkipSymbol(u',') ? ParsePrimary(NoStarArgument(AOptions)).release() : nullptr);
    ExpectSymbol(u')');
}

// Fills the given token in place and appends to its arguments, so the token should be new. It
// returns false only if AOptional is set and no type word was found; nothing has been consumed
// then and the caller can go on with the same token. Once a type word is recognised, a mistake in
// the rest of the type is an error even when AOptional is set.
bool THLVExprParser::ParseDataType(THLVExprToken* AToken, THLVParseOptions AOptions, bool ALengthRequired,
                                   bool AOptional)
{
    const auto unknown = [&] {
        if (AOptional)
            return false;
        // Has no return value after it, so this path relies on ErrorExpected not coming back.
        ErrorExpected(u"data type");
    };
    // A type name must be an identifier, so other tokens are turned away before their value is
    // read.
    if (FToken != HLV_SCAN_IDENTIFIER)
        return unknown();
    const auto set = [&](int32_t ADataType, int32_t ASubType) {
        AToken->SetDataType(ADataType);
        AToken->SetSubType(ASubType);
    };
    // Text types: length (or empty), collation.
    const auto text = [&](int32_t ASubType) {
        set(HLV_TYPE_CHAR, ASubType);
        // Length first, then collation, which is also the order in the source, as in VARCHAR(20)
        // COLLATE name. Only the fixed subtype asks for the implied length of 1.
        AToken->AddArgument(ParseDataTypeLength(AToken, AOptions, ASubType == HLV_SUBTYPE_FIXED, ALengthRequired)
                                .release());
        AToken->AddArgument(ParseDataTypeCollation().release());
    };
    // Byte types have the same length rules as text types but no collation, so they carry one
    // argument, not two.
    const auto bytes = [&](int32_t ASubType) {
        set(HLV_TYPE_BYTE, ASubType);
        AToken->AddArgument(ParseDataTypeLength(AToken, AOptions, ASubType == HLV_SUBTYPE_FIXED, ALengthRequired)
                                .release());
    };
    const auto clob = [&] {
        set(HLV_TYPE_BLOB, HLV_SUBTYPE_CLOB);
        // A CLOB has no length; the empty entry keeps the collation at argument 1, where the text
        // types have it.
        AToken->AddArgument(nullptr);
        AToken->AddArgument(ParseDataTypeCollation().release());
    };
    // Read before anything is consumed. For types of several words only the first is kept:
    // CHARACTER VARYING stores the value of CHARACTER.
    const String firstWord = TokenValue();
    // Called only inside a matching branch, so an unknown word leaves both the token and the
    // parser's position untouched.
    const auto start = [&] {
        AToken->TokenConstant = firstWord;
        NextToken();
    };
    if (IsKeyword(u"BOOLEAN") || IsKeyword(u"BOOL")) {
        start();
        set(HLV_TYPE_BOOLEAN, 0);
    } else if (IsKeyword(u"SMALLINT")) {
        start();
        set(HLV_TYPE_SMALLINT, 0);
    } else if (IsKeyword(u"INTEGER") || IsKeyword(u"INT")) {
        start();
        set(HLV_TYPE_INTEGER, 0);
    } else if (IsKeyword(u"BIGINT")) {
        start();
        set(HLV_TYPE_BIGINT, 0);
    } else if (IsKeyword(u"DECIMAL") || IsKeyword(u"NUMERIC")) {
        start();
        set(HLV_TYPE_DECIMAL, 0);
        if (IsSymbol(u'('))
            ParseDataTypePrecision(AToken, AOptions);
        else {
            // Two empty entries stand in for precision and scale, so a DECIMAL has two arguments
            // whether or not they are written.
            AToken->AddArgument(nullptr);
            AToken->AddArgument(nullptr);
        }
    } else if (IsKeyword(u"FLOAT")) {
        start();
        set(HLV_TYPE_FLOAT, 0);
        // Unlike DECIMAL, a FLOAT without parentheses gets no empty entries; it has either two
        // arguments or none.
        if (IsSymbol(u'('))
            ParseDataTypePrecision(AToken, AOptions);
    } else if (IsKeyword(u"DOUBLE")) {
        start();
        // DOUBLE is not a type by itself: the word PRECISION must follow. The result is the same
        // float type, without arguments.
        ExpectKeyword(u"PRECISION");
        set(HLV_TYPE_FLOAT, 0);
    } else if (IsKeyword(u"CHARACTER")) {
        start();
        // The next word chooses among three types: VARYING gives variable text as VARCHAR does,
        // LARGE OBJECT gives a CLOB, and anything else leaves a fixed-length type.
        if (SkipKeyword(u"VARYING"))
            text(0);
        else if (SkipKeyword(u"LARGE")) {
            ExpectKeyword(u"OBJECT");
            clob();
        } else
            text(HLV_SUBTYPE_FIXED);
    } else if (IsKeyword(u"CHAR")) {
        start();
        // VARYING is consumed before the helper runs, so the helper finds the length next. CHAR
        // VARYING(20) is variable with length 20; CHAR alone is fixed with length 1.
        text(SkipKeyword(u"VARYING") ? 0 : HLV_SUBTYPE_FIXED);
    } else if (IsKeyword(u"VARCHAR")) {
        start();
        text(0);
    } else if (IsKeyword(u"CLOB")) {
        start();
        clob();
    } else if (IsKeyword(u"GUID")) {
        start();
        set(HLV_TYPE_CHAR, HLV_SUBTYPE_GUID);
        // A GUID is stored as text with a subtype of its own. It takes no length, and the empty
        // entry keeps the collation at argument 1.
        AToken->AddArgument(nullptr);
        AToken->AddArgument(ParseDataTypeCollation().release());
    } else if (IsKeyword(u"BYTE")) {
        start();
        bytes(SkipKeyword(u"VARYING") ? 0 : HLV_SUBTYPE_FIXED);
    } else if (IsKeyword(u"VARBYTE")) {
        start();
        bytes(0);
    } else if (IsKeyword(u"BINARY")) {
        start();
        // BINARY is accepted only as the start of BINARY LARGE OBJECT, which gives the same type
        // as BLOB.
        ExpectKeyword(u"LARGE");
        ExpectKeyword(u"OBJECT");
        set(HLV_TYPE_BLOB, 0);
    } else if (IsKeyword(u"BLOB")) {
        start();
        set(HLV_TYPE_BLOB, 0);
    } else if (IsKeyword(u"DATE")) {
        start();
        set(HLV_TYPE_DATE, 0);
    } else if (IsKeyword(u"TIME")) {
        start();
        set(HLV_TYPE_TIME, 0);
    } else if (IsKeyword(u"TIMESTAMP")) {
        start();
        set(HLV_TYPE_TIMESTAMP, 0);
    } else if (IsKeyword(u"INTERVAL")) {
        start();
        int32_t dataType = 0;
        int32_t subType = 0;
        // The qualifier after INTERVAL decides both the type and the subtype, so they are set only
        // after it has been read.
        ParseIntervalQualifier(dataType, subType, false);
        set(dataType, subType);
    } else
        return unknown();
    return true;
}

// Adds exactly four arguments, one per clause and empty if the clause is absent, so readers can go
// by position. The clauses are tried once each, in the order date, time, decimal, boolean; one
// written out of turn stays unread and makes the closing parenthesis check of CAST fail.
void THLVExprParser::ParseFormatClauses(THLVExprToken* AToken)
{
    // Returns a bare pointer, so the result has to go straight to an owner. The options are empty:
    // nothing the caller of CAST permits applies to format operands.
    const auto primary = [&] { return ParsePrimary(THLVParseOptions()).release(); };
    // DATE FORMAT p
    if (SkipKeyword(u"DATE")) {
        ExpectKeyword(u"FORMAT");
        AToken->AddArgument(primary());
    } else
        AToken->AddArgument(nullptr);
    // TIME FORMAT p [AM LITERAL p PM LITERAL p]: the AM and PM literals are the format's two arguments.
    if (SkipKeyword(u"TIME")) {
        ExpectKeyword(u"FORMAT");
        // Held by a local owner because its own arguments are still to be read; it joins the outer
        // token only when complete.
        THLVTokenTree format(primary());
        // AM and PM come as a pair: once AM is written, the PM literal is required.
        if (SkipKeyword(u"AM")) {
            ExpectKeyword(u"LITERAL");
            format->AddArgument(primary());
            ExpectKeyword(u"PM");
            ExpectKeyword(u"LITERAL");
            format->AddArgument(primary());
        } else {
            // Without the literals the format still gets two entries, so its argument count does
            // not depend on what was written.
            format->AddArgument(nullptr);
            format->AddArgument(nullptr);
        }
        AToken->AddArgument(format.release());
    } else
        AToken->AddArgument(nullptr);
    // DECIMAL CHAR p
    if (SkipKeyword(u"DECIMAL")) {
        ExpectKeyword(u"CHAR");
        AToken->AddArgument(primary());
    } else
        AToken->AddArgument(nullptr);
    // BOOLEAN TRUE LITERAL p FALSE LITERAL p
    if (IsKeyword(u"BOOLEAN")) {
        // The word is only tested above, so the clause token is created while BOOLEAN is current,
        // and NextToken then moves past it. Grouping the TRUE literal (argument 0) and the FALSE
        // literal (argument 1) in one clause keeps this format to a single argument of the outer
        // token.
        THLVTokenTree clause = NewToken(ttCLAUSE);
        NextToken();
        ExpectKeyword(u"TRUE");
        ExpectKeyword(u"LITERAL");
        clause->AddArgument(primary());
        ExpectKeyword(u"FALSE");
        ExpectKeyword(u"LITERAL");
        clause->AddArgument(primary());
        AToken->AddArgument(clause.release());
    } else
        AToken->AddArgument(nullptr);
}

} // namespace hlv
