// The expression parser: precedence levels, predicates, literals, names, parameters, row values, subqueries and
// interval qualifiers.
#include <limits>

#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Used for operands right of an operator and for text inside parentheses, brackets and argument
// lists. The wildcard can therefore survive only as a whole expression, never as part of one.
THLVParseOptions NoStar(THLVParseOptions AOptions) { return AOptions - poAllowAllColumns; }

// Matches both a bare * and a qualified t.*, since both keep the star in Name. A null token counts
// as no wildcard.
bool IsWildcard(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttCOLUMNREF && AToken->Name == u"*";
}

// Digits as an unsigned 64-bit number; false on overflow.
bool DigitsToUnsigned(std::u16string_view ADigits, uint64_t& AValue)
{
    // An empty text gives 0 and true, so a caller that needs at least one digit must test for that
    // itself. After a false result AValue holds only the digits read so far.
    AValue = 0;
    for (char16_t c : ADigits) {
        const uint64_t digit = static_cast<uint64_t>(c - u'0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. The maximum
        // is 18446744073709551615: after 1844674407370955161 the digit 5 still fits (limit
        // 1844674407370955161), but the digit 6 lowers the limit to 1844674407370955160 and is
        // refused.
        if (AValue > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        AValue = AValue * 10 + digit;
    }
    return true;
}

// The floating-point conversion accepts the text (a scan that passes but is no number raises; that is a no).
bool ConvertsAsFloat(std::u16string_view AText)
{
    // The converted number is thrown away: constants keep their source text, and only the yes or
    // no matters here.
    double value = 0;
    try {
        return TryParseFloat(AText, value);
    } catch (const Exception&) {
        return false;
    }
}

} // namespace

// ---- Tokens -------------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::NewTokenAt(THLVTokenType ATokenType, THLVTokenOperator ATokenOperator,
                                         const THLVTokenPosition& APosition)
{
    // Counts each token created, including those dropped later, and does so before allocating.
    // With a limit of N the N-th node is accepted and the next one raises.
    if (++FNodeCount > FMaxNodes)
        ErrorInvalid(u"more than " + IntegerToStr(FMaxNodes) + u" nodes in one text");
    THLVTokenTree token(new THLVExprToken(ATokenType, ATokenOperator));
    token->Line = ATokenType == ttCONTROL ? FControlLine : APosition.Line;
    token->Col = APosition.Col;
    token->ExprPos = APosition.ExprPos;
    return token;
}

// The position is the one at the moment of the call. The operator methods call this after stepping
// past the operator, so their node points at what follows it, while names and constants call it
// before stepping and point at themselves.
THLVTokenTree THLVExprParser::NewToken(THLVTokenType ATokenType, THLVTokenOperator ATokenOperator)
{
    return NewTokenAt(ATokenType, ATokenOperator, CurrentPosition());
}

// Called on a left operand once an operator is seen. The first operand is parsed with the caller's
// options, because a lone * may be legal, and only the operator shows that it is part of a larger
// expression. Right operands need no such call, as NoStar already refuses the star there.
void THLVExprParser::CheckNotWildcard(const THLVExprToken* AToken)
{
    if (IsWildcard(AToken))
        ErrorInvalid(u"columns wildcard (*) not allowed");
}

// ---- Precedence levels --------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseExpr(THLVParseOptions AOptions)
{
    // Entry for a text that must be one expression and nothing more. Text left over, such as the
    // second = in "a = b = c", raises here because ParsePredicate takes a single comparison.
    THLVTokenTree tree = ParseExpression(AOptions);
    if (!IsEndOfText())
        ErrorExpected(u"end of expression");
    CheckTreeHeight(tree.get());
    return tree;
}

// Lowest precedence level. Each level parses its operands with the next tighter one and loops, so
// "a OR b OR c" becomes (a OR b) OR c, and "a OR b AND c" keeps b AND c together as the right
// operand.
THLVTokenTree THLVExprParser::ParseExpression(THLVParseOptions AOptions)
{
    THLVTokenTree left = ParseConjunction(AOptions);
    while (IsKeyword(u"OR")) {
        CheckNotWildcard(left.get());
        NextToken();
        THLVTokenTree token = NewToken(ttBINARY, toOR);
        token->SetDataType(HLV_TYPE_BOOLEAN);
        // The new node takes ownership of the left operand before the right one is parsed, so a
        // raise in the right operand frees both through the node. The finished node then becomes
        // the left operand of the next round.
        token->SetLeftToken(left.release());
        token->SetRightToken(ParseConjunction(NoStar(AOptions)).release());
        left = std::move(token);
    }
    return left;
}

THLVTokenTree THLVExprParser::ParseConjunction(THLVParseOptions AOptions)
{
    THLVTokenTree left = ParseNegation(AOptions);
    // The AND inside BETWEEN does not reach this loop, since ParsePredicate consumes it. In "a
    // BETWEEN 1 AND 5 AND b" only the second AND is seen here.
    while (IsKeyword(u"AND")) {
        CheckNotWildcard(left.get());
        NextToken();
        THLVTokenTree token = NewToken(ttBINARY, toAND);
        token->SetDataType(HLV_TYPE_BOOLEAN);
        token->SetLeftToken(left.release());
        token->SetRightToken(ParseNegation(NoStar(AOptions)).release());
        left = std::move(token);
    }
    return left;
}

// NOT covers exactly one predicate: "NOT a = b AND c" is read as (NOT (a = b)) AND c.
THLVTokenTree THLVExprParser::ParseNegation(THLVParseOptions AOptions)
{
    if (!IsKeyword(u"NOT"))
        return ParsePredicate(AOptions);
    NextToken();
    THLVTokenTree token = NewToken(ttUNARY, toNOT);
    token->SetDataType(HLV_TYPE_BOOLEAN);
    token->SetLeftToken(ParsePredicate(NoStar(AOptions)).release());
    return token;
}

// Parses an additive operand and at most one comparison or predicate after it. When no operator
// follows, the operand is returned unchanged, which is how plain values pass through this level.
THLVTokenTree THLVExprParser::ParsePredicate(THLVParseOptions AOptions)
{
    const THLVParseOptions operandOptions = NoStar(AOptions);
    THLVTokenTree left = ParseAdditive(AOptions);
    // Both lambdas empty the captured left operand, so only one of them may run, once, and the
    // wildcard check has to come first. This one also expects the operator to be already consumed.
    const auto comparison = [&](THLVTokenOperator AOperator) {
        THLVTokenTree token = NewToken(ttBINARY, AOperator);
        token->SetDataType(HLV_TYPE_BOOLEAN);
        token->SetLeftToken(left.release());
        token->SetRightToken(ParseAdditive(operandOptions).release());
        return token;
    };
    // The tested value becomes argument 0; the branches below append their operands after it.
    const auto predicate = [&](THLVTokenOperator AOperator) {
        THLVTokenTree token = NewToken(ttEXTBINARY, AOperator);
        token->SetDataType(HLV_TYPE_BOOLEAN);
        token->AddArgument(left.release());
        return token;
    };
    if (IsSymbol(u'=')) {
        CheckNotWildcard(left.get());
        NextToken();
        return comparison(toEQ);
    }
    if (IsSymbol(u'<')) {
        CheckNotWildcard(left.get());
        NextToken();
        // Two-character operators arrive as two symbols, so the second is looked for after the
        // first has been consumed: < then > is not equal, < then = is less or equal, and < alone
        // is less.
        if (SkipSymbol(u'>'))
            return comparison(toNE);
        if (SkipSymbol(u'='))
            return comparison(toLE);
        return comparison(toLT);
    }
    if (IsSymbol(u'>')) {
        CheckNotWildcard(left.get());
        NextToken();
        if (SkipSymbol(u'<'))
            return comparison(toNE);
        if (SkipSymbol(u'='))
            return comparison(toGE);
        return comparison(toGT);
    }
    // The remaining predicates start with an unquoted word, so another kind of token ends the
    // operand here.
    if (FToken != HLV_SCAN_IDENTIFIER)
        return left;
    bool negated = false;
    if (IsKeyword(u"NOT")) {
        // With this option NOT NULL belongs to the caller: for "0 NOT NULL" the 0 is returned and
        // NOT remains the current token. The peek has to happen before NextToken, since a consumed
        // NOT is not put back.
        if (AOptions.Has(poCheckForNotNull) && PeekKeyword(u"NULL"))
            return left;
        CheckNotWildcard(left.get());
        NextToken();
        if (!IsKeyword(u"BETWEEN") && !IsKeyword(u"LIKE") && !IsKeyword(u"IN"))
            ErrorExpected(u"BETWEEN, LIKE, IN");
        // The negation is folded into the operator (toNOTLIKE and so on) instead of a separate NOT
        // node. The check above leaves only BETWEEN, LIKE and IN possible, so the later branches
        // can ignore this flag.
        negated = true;
    }
    if (IsKeyword(u"BETWEEN")) {
        CheckNotWildcard(left.get());
        NextToken();
        THLVTokenTree token = predicate(negated ? toNOTBETWEEN : toBETWEEN);
        // The bounds are additive expressions, which stop at AND. Parsing them with
        // ParseExpression would swallow the separator as a logical operator. The arguments are the
        // tested value, then the two bounds in written order.
        token->AddArgument(ParseAdditive(operandOptions).release());
        ExpectKeyword(u"AND");
        token->AddArgument(ParseAdditive(operandOptions).release());
        return token;
    }
    if (IsKeyword(u"LIKE")) {
        CheckNotWildcard(left.get());
        NextToken();
        THLVTokenTree token = predicate(negated ? toNOTLIKE : toLIKE);
        token->AddArgument(ParseAdditive(operandOptions).release());
        // Without ESCAPE the node has two arguments, with it three; the argument count tells the
        // two forms apart.
        if (SkipKeyword(u"ESCAPE"))
            token->AddArgument(ParsePrimary(operandOptions).release());
        return token;
    }
    if (IsKeyword(u"IN")) {
        CheckNotWildcard(left.get());
        NextToken();
        THLVTokenTree token = predicate(negated ? toNOTIN : toIN);
        ExpectSymbol(u'(');
        // An empty list is accepted and leaves just the tested value as argument. "IN (SELECT
        // ...)" also passes through this loop: the opening parenthesis is already consumed, so
        // ParsePrimary meets SELECT and adds the subquery as a list element, provided queries are
        // allowed.
        if (!IsSymbol(u')'))
            do
                token->AddArgument(ParseAdditive(operandOptions).release());
            while (SkipListComma(*token, 1)); // (the first argument is the tested value)
        ExpectSymbol(u')');
        return token;
    }
    if (IsKeyword(u"IS")) {
        CheckNotWildcard(left.get());
        NextToken();
        THLVTokenOperator op = toISNULL;
        if (SkipKeyword(u"NOT")) {
            op = toISNOTNULL;
            // Only checks the word without consuming it, so that the NULL constant created below
            // takes its position from the word itself. NextToken follows once the constant is
            // built.
            CheckKeyword(u"NULL");
        } else if (!IsKeyword(u"NULL"))
            ErrorExpected(u"NULL, NOT");
        THLVTokenTree token = predicate(op);
        THLVTokenTree null = NewToken(ttCONST);
        null->TokenConstant = u"NULL";
        token->AddArgument(null.release());
        NextToken();
        return token;
    }
    if (IsKeyword(u"CONTAINS") || IsKeyword(u"DOES")) {
        if (!AOptions.Has(poAllowContains))
            ErrorInvalid(u"CONTAINS and DOES NOT CONTAIN operators not allowed");
        CheckNotWildcard(left.get());
        const bool positive = IsKeyword(u"CONTAINS");
        NextToken();
        // The negative form is spelled DOES NOT CONTAIN, without the final S, and both forms may
        // be followed by ANY.
        if (!positive) {
            ExpectKeyword(u"NOT");
            ExpectKeyword(u"CONTAIN");
        }
        const bool any = SkipKeyword(u"ANY");
        THLVTokenTree token =
            predicate(positive ? (any ? toCONTAINSANY : toCONTAINS) : (any ? toNOTCONTAINSANY : toNOTCONTAINS));
        token->AddArgument(ParsePrimary(operandOptions).release());
        return token;
    }
    return left;
}

// Handles +, - and the concatenation ||. Both + and || give toADD, so the node does not record
// which was written.
THLVTokenTree THLVExprParser::ParseAdditive(THLVParseOptions AOptions)
{
    THLVTokenTree left = ParseMultiplicative(AOptions);
    for (;;) {
        THLVTokenOperator op;
        if (IsSymbol(u'+'))
            op = toADD;
        else if (IsSymbol(u'-'))
            op = toSUB;
        else if (IsSymbol(u'|'))
            op = toADD;
        else
            break;
        CheckNotWildcard(left.get());
        // Remembered before stepping on, because the second bar must still be demanded: a single |
        // raises.
        const bool bars = IsSymbol(u'|');
        NextToken();
        if (bars)
            ExpectSymbol(u'|');
        THLVTokenTree token = NewToken(ttBINARY, op);
        // The type is taken from the left operand alone, so "1 + 2.5" is marked INTEGER at this
        // point. It has to be read before release() empties the pointer.
        token->SetDataType(left->DataType());
        token->SetLeftToken(left.release());
        token->SetRightToken(ParseMultiplicative(NoStar(AOptions)).release());
        left = std::move(token);
    }
    return left;
}

// A star is multiplication only here, after a complete operand. Where an operand is expected,
// ParsePrimary reads it as the wildcard. The loop groups from the left: "8 / 4 / 2" is (8 / 4) /
// 2.
THLVTokenTree THLVExprParser::ParseMultiplicative(THLVParseOptions AOptions)
{
    THLVTokenTree left = ParseSigned(AOptions);
    for (;;) {
        THLVTokenOperator op;
        if (IsSymbol(u'*'))
            op = toMUL;
        else if (IsSymbol(u'/'))
            op = toDIV;
        else if (IsKeyword(u"MOD"))
            op = toMOD;
        else
            break;
        CheckNotWildcard(left.get());
        NextToken();
        THLVTokenTree token = NewToken(ttBINARY, op);
        token->SetDataType(left->DataType());
        token->SetLeftToken(left.release());
        token->SetRightToken(ParseSigned(NoStar(AOptions)).release());
        left = std::move(token);
    }
    return left;
}

namespace {

// A minus sign becomes part of a constant's text only where that text then reads as the negated value: a number
// or an interval written without a sign of its own. Any other constant (a string, bytes, a date, TRUE, NULL, NAN,
// or a parenthesised negative number) keeps the sign as a negation of its own, so that "-'abc'" is not read as the
// string '-abc' and "-(-5)" not as the text "--5".
bool IsHexDigits(std::u16string_view AText)
{
    for (const char16_t c : AText)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')))
            return false;
    // An empty text passes and gives a byte constant of length 0.
    return true;
}

bool SignFoldsIntoConstant(const THLVExprToken& AToken)
{
    // The test for an empty text also protects the access to the first character below.
    if (AToken.TokenType != ttCONST || AToken.TokenConstant.empty())
        return false;
    const char16_t first = AToken.TokenConstant[0];
    switch (AToken.DataType()) {
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_BIGINT:
    // NAN is typed FLOAT as well, so the type alone cannot exclude it; its first letter does.
    case HLV_TYPE_FLOAT: return (first >= u'0' && first <= u'9') || first == u'.';
    case HLV_TYPE_YEAR_MONTH:
    case HLV_TYPE_DAY_TIME: return first != u'-' && first != u'+';
    default: return false;
    }
}

} // namespace

// Takes one optional sign, which binds tighter than * and /. A plus is simply dropped. The operand
// comes from ParsePrimary, so a second sign needs parentheses of its own.
THLVTokenTree THLVExprParser::ParseSigned(THLVParseOptions AOptions)
{
    if (SkipSymbol(u'+'))
        return ParsePrimary(NoStar(AOptions));
    if (!SkipSymbol(u'-'))
        return ParsePrimary(AOptions);
    // Taken after the minus, so a negation node points at its operand.
    const THLVTokenPosition position = CurrentPosition();
    THLVTokenTree operand = ParsePrimary(NoStar(AOptions));
    if (SignFoldsIntoConstant(*operand)) {
        // "-5" becomes the single constant "-5", and so does "-(5)", because parentheses around a
        // constant return the constant itself. The data type chosen by ParseConstant from the
        // unsigned digits is kept.
        operand->TokenConstant.insert(0, 1, u'-');
        return operand;
    }
    THLVTokenTree token = NewTokenAt(ttUNARY, toNEGATE, position);
    token->SetLeftToken(operand.release());
    return token;
}

// ---- Primaries ----------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParsePrimary(THLVParseOptions AOptions)
{
    // Lives until the method returns, so it spans the nested calls made for parentheses, function
    // arguments and subqueries, all of which come back through ParsePrimary.
    TNesting nesting(*this);
    switch (FToken) {
    case HLV_SCAN_IDENTIFIER:
        // These words are tested before names, so an unquoted DATE or NULL is read as a constant.
        // A column with such a name has to be quoted, which leads to ParseColumnRef below.
        if (IsKeyword(u"TRUE") || IsKeyword(u"FALSE") || IsKeyword(u"NULL") || IsKeyword(u"NAN") ||
            IsKeyword(u"DATE") || IsKeyword(u"TIME") || IsKeyword(u"TIMESTAMP") || IsKeyword(u"INTERVAL"))
            return ParseConstant();
        if (IsKeyword(u"SELECT") || IsKeyword(u"TABLE"))
            return ParseSubquery(AOptions);
        return ParseNameOrCall(AOptions);
    case HLV_SCAN_QUOTED_IDENTIFIER: return ParseColumnRef(AOptions);
    case HLV_SCAN_STRING:
    case HLV_SCAN_CHAR_CODE:
    case HLV_SCAN_INTEGER:
    case HLV_SCAN_DECIMAL:
    case HLV_SCAN_HEX: return ParseConstant();
    case u'(': return ParseParenthesized(AOptions);
    case u'*': {
        if (!AOptions.Has(poAllowAllColumns))
            ErrorInvalid(u"columns wildcard (*) not allowed");
        THLVTokenTree token = NewToken(ttCOLUMNREF);
        token->Name = u"*";
        // Keeps the argument layout of a column reference: the first empty slot is where
        // ParseColumnRefRest puts a bracket clause.
        token->AddArgument(nullptr);
        token->AddArgument(nullptr);
        NextToken();
        return token;
    }
    case u'?': {
        if (!AOptions.Has(poAllowParameters))
            ErrorInvalid(u"dynamic parameter references not allowed");
        THLVTokenTree token = NewToken(ttDYNPARAMREF);
        NextToken();
        return token;
    }
    default: ErrorExpected(u"expression");
    }
}

// Each branch leaves its last token current for the shared NextToken at the end. INTERVAL is the
// exception: its qualifier has already stepped past the constant, so it returns by itself.
THLVTokenTree THLVExprParser::ParseConstant()
{
    THLVTokenTree token = NewToken(ttCONST);
    switch (FToken) {
    case HLV_SCAN_STRING:
        token->TokenConstant = TokenValue();
        token->SetDataType(HLV_TYPE_CHAR);
        token->SetLength(static_cast<int32_t>(token->TokenConstant.size()));
        break;
    case HLV_SCAN_CHAR_CODE: {
        // Drops the leading mark and keeps the digits; 65 gives "A". The test for no digits is
        // needed because DigitsToUnsigned would accept them as 0. The limit 65535 is the largest
        // value one char16_t can hold.
        const std::u16string_view digits = TokenView().substr(1);
        uint64_t code = 0;
        if (digits.empty() || !DigitsToUnsigned(digits, code) || code > 65535)
            ErrorExpected(u"character constant");
        token->TokenConstant = String(1, static_cast<char16_t>(code));
        token->SetDataType(HLV_TYPE_CHAR);
        token->SetLength(1);
        break;
    }
    case HLV_SCAN_INTEGER: {
        const std::u16string_view digits = TokenView();
        uint64_t value = 0;
        // The smallest fitting type wins: 2147483647 is INTEGER, 2147483648 is BIGINT and
        // 9223372036854775808 is FLOAT. The digits are converted again for the second test because
        // an overflow leaves only a partial value behind.
        if (DigitsToUnsigned(digits, value) && value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            token->SetDataType(HLV_TYPE_INTEGER);
        else if (DigitsToUnsigned(digits, value) &&
                 value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            token->SetDataType(HLV_TYPE_BIGINT);
        else if (ConvertsAsFloat(digits))
            token->SetDataType(HLV_TYPE_FLOAT);
        else
            ErrorExpected(u"numeric constant");
        token->TokenConstant = String(digits);
        break;
    }
    case HLV_SCAN_DECIMAL: {
        if (!ConvertsAsFloat(TokenView()))
            ErrorExpected(u"numeric constant");
        token->TokenConstant = TokenText();
        token->SetDataType(HLV_TYPE_FLOAT);
        break;
    }
    case HLV_SCAN_HEX:
        token->TokenConstant = TokenValue();
        // Only hexadecimal digits can make bytes: anything else (a quote, a blank) is refused here, where the text
        // is wrong, rather than when the constant is first evaluated.
        if (!IsHexDigits(token->TokenConstant))
            ErrorExpected(u"hexadecimal constant");
        token->SetDataType(HLV_TYPE_BYTE);
        // Two digits make one byte, so FF00 has length 2.
        token->SetLength(static_cast<int32_t>(token->TokenConstant.size() / 2));
        break;
    // The keyword constants. NULL gets no data type here. The last branch takes whatever is
    // neither DATE nor TIME to be TIMESTAMP, so a further keyword sent here by ParsePrimary needs
    // its own branch before it.
    default:
        if (IsKeyword(u"TRUE") || IsKeyword(u"FALSE")) {
            token->TokenConstant = TokenText();
            token->SetDataType(HLV_TYPE_BOOLEAN);
        } else if (IsKeyword(u"NULL"))
            token->TokenConstant = TokenText();
        else if (IsKeyword(u"NAN")) {
            token->TokenConstant = TokenText();
            token->SetDataType(HLV_TYPE_FLOAT);
        } else if (IsKeyword(u"INTERVAL")) {
            NextToken();
            if (!IsStringToken())
                ErrorExpected(u"interval constant");
            token->TokenConstant = TokenValue();
            NextToken();
            int32_t dataType = 0;
            int32_t subType = 0;
            // The qualifier is mandatory here, so a string without a unit raises.
            ParseIntervalQualifier(dataType, subType, false);
            token->SetDataType(dataType);
            token->SetSubType(subType);
            token->SetLength(static_cast<int32_t>(token->TokenConstant.size()));
            return token;
        } else {
            // Both words are noted before NextToken moves to the string. The string's content is
            // stored as written; whether it is a valid date or time is not examined here.
            const bool date = IsKeyword(u"DATE");
            const bool time = IsKeyword(u"TIME");
            NextToken();
            if (!IsStringToken())
                ErrorExpected(date ? u"date constant" : time ? u"time constant" : u"timestamp constant");
            token->TokenConstant = TokenValue();
            token->SetDataType(date ? HLV_TYPE_DATE : time ? HLV_TYPE_TIME : HLV_TYPE_TIMESTAMP);
            token->SetLength(static_cast<int32_t>(token->TokenConstant.size()));
        }
        break;
    }
    NextToken();
    return token;
}

// Handles grouping, row values and interval subtraction, which all begin with the same parenthesis
// and can be told apart only after the first expression is parsed.
THLVTokenTree THLVExprParser::ParseParenthesized(THLVParseOptions AOptions)
{
    NextToken();
    const THLVTokenPosition position = CurrentPosition();
    // The force option holds for the outermost parentheses only: in a VALUES row "((1 + 2) * 3)"
    // the inner pair is plain grouping. Row values remain allowed only if another parenthesis
    // follows at once, so "((a, b) = (1, 2))" works while "(a, (b, c))" is refused.
    THLVParseOptions inner = NoStar(AOptions) - poForceRowValues;
    if (!IsSymbol(u'('))
        inner = inner - poAllowRowValues;
    THLVTokenTree result = ParseExpression(inner);
    result->Parentheses = true;
    bool row = false;
    // With the force option even "(5)" becomes a row of one value, so each VALUES row has the same
    // shape.
    if (IsSymbol(u',') || AOptions.Has(poForceRowValues)) {
        if (!AOptions.Has(poAllowRowValues))
            ErrorInvalid(u"row values not allowed");
        THLVTokenTree rowValue = NewTokenAt(ttROWVALUE, toNONE, position);
        // The parentheses belong to the row and not to its first value, so the mark set above is
        // taken back.
        result->Parentheses = false;
        rowValue->AddArgument(result.release());
        while (SkipListComma(*rowValue))
            rowValue->AddArgument(ParseExpression(inner - poAllowRowValues).release());
        result = std::move(rowValue);
        row = true;
    }
    ExpectSymbol(u')');
    int32_t dataType = 0;
    int32_t subType = 0;
    // "(a - b) DAY TO HOUR" turns the subtraction into one that yields that interval type; without
    // a unit it remains an ordinary toSUB. ParseIntervalQualifier must stay the last condition,
    // because it consumes the unit words when it finds them.
    if (!row && result->TokenType == ttBINARY && result->TokenOperator == toSUB &&
        ParseIntervalQualifier(dataType, subType, true)) {
        result->TokenOperator = toSUBINTERVAL;
        result->SetDataType(dataType);
        result->SetSubType(subType);
    }
    return result;
}

THLVTokenTree THLVExprParser::ParseSubquery(THLVParseOptions AOptions)
{
    if (!AOptions.Has(poAllowQueries))
        ErrorInvalid(u"query expression not allowed");
    // A nested query may not use INTO. The query-parameter option switches on ? inside the
    // subquery even where the surrounding expression does not allow it.
    THLVParseOptions options = AOptions - poAllowInto;
    if (AOptions.Has(poAllowQueryParameters))
        options = options + poAllowParameters;
    // The capture spans the whole query, and its text is kept in TokenConstant beside the parsed
    // tree.
    BeginCapture();
    THLVTokenTree query = ParseQuery(options);
    query->TokenConstant = EndCapture();
    return query;
}

// Returns true with the qualifier consumed. If none is present, the optional form consumes nothing
// and returns false, and the mandatory form raises. ADataType is written even on false, so callers
// may use the results only after true.
bool THLVExprParser::ParseIntervalQualifier(int32_t& ADataType, int32_t& ASubType, bool AOptional)
{
    ADataType = HLV_TYPE_DAY_TIME;
    if (IsKeyword(u"YEAR")) {
        NextToken();
        ADataType = HLV_TYPE_YEAR_MONTH;
        ASubType = HLV_INTERVAL_YEAR;
        if (SkipKeyword(u"TO")) {
            ExpectKeyword(u"MONTH");
            ASubType = HLV_INTERVAL_YEAR_TO_MONTH;
        }
        return true;
    }
    // MONTH is the finest unit of the year-month family, so no TO is looked for after it.
    if (IsKeyword(u"MONTH")) {
        NextToken();
        ADataType = HLV_TYPE_YEAR_MONTH;
        ASubType = HLV_INTERVAL_MONTH;
        return true;
    }
    struct TRangeEnd {
        std::u16string_view Word;
        int32_t SubType;
    };
    // Shared by the units that may start a range. The start alone gives AStart; after TO only the
    // listed finer units are accepted, so "DAY TO SECOND" works and "HOUR TO DAY" raises.
    const auto range = [&](int32_t AStart, std::initializer_list<TRangeEnd> AEnds, std::u16string_view AExpected) {
        NextToken();
        ASubType = AStart;
        if (!SkipKeyword(u"TO"))
            return true;
        for (const TRangeEnd& end : AEnds)
            if (SkipKeyword(end.Word)) {
                ASubType = end.SubType;
                return true;
            }
        ErrorExpected(AExpected);
    };
    if (IsKeyword(u"DAY"))
        return range(HLV_INTERVAL_DAY,
                     {{u"HOUR", HLV_INTERVAL_DAY_TO_HOUR}, {u"MINUTE", HLV_INTERVAL_DAY_TO_MINUTE},
                      {u"SECOND", HLV_INTERVAL_DAY_TO_SECOND}, {u"MSECOND", HLV_INTERVAL_DAY_TO_MSECOND}},
                     u"HOUR, MINUTE, SECOND, MSECOND");
    if (IsKeyword(u"HOUR"))
        return range(HLV_INTERVAL_HOUR,
                     {{u"MINUTE", HLV_INTERVAL_HOUR_TO_MINUTE}, {u"SECOND", HLV_INTERVAL_HOUR_TO_SECOND},
                      {u"MSECOND", HLV_INTERVAL_HOUR_TO_MSECOND}},
                     u"MINUTE, SECOND, MSECOND");
    if (IsKeyword(u"MINUTE"))
        return range(HLV_INTERVAL_MINUTE,
                     {{u"SECOND", HLV_INTERVAL_MINUTE_TO_SECOND}, {u"MSECOND", HLV_INTERVAL_MINUTE_TO_MSECOND}},
                     u"SECOND, MSECOND");
    if (IsKeyword(u"SECOND"))
        return range(HLV_INTERVAL_SECOND, {{u"MSECOND", HLV_INTERVAL_SECOND_TO_MSECOND}}, u"MSECOND");
    if (IsKeyword(u"MSECOND")) {
        NextToken();
        ASubType = HLV_INTERVAL_MSECOND;
        return true;
    }
    // Reached with no token consumed, so the caller of the optional form can go on with the
    // current word.
    if (AOptional)
        return false;
    ErrorExpected(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
}

// ---- Names --------------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseNameOrCall(THLVParseOptions AOptions)
{
    const THLVTokenOperator function = LookupFunction();
    if (function != toNONE) {
        // The table is indexed from toABORTED, so its entries must follow the order of the
        // function operators starting there. An empty entry is no error: the word is then handled
        // as an ordinary name.
        const TFunctionRoutine routine = FFunctionsTable[function - toABORTED];
        if (routine != nullptr)
            return (this->*routine)(AOptions, function);
    }
    // Begins as a column reference and is changed into a function reference if a parenthesis
    // follows, which is known only after the name has been consumed.
    THLVTokenTree token = NewToken(ttCOLUMNREF);
    token->Name = TokenValue();
    // Noted before NextToken replaces the current token. A quoted name is not treated as a call,
    // even with a parenthesis after it.
    const bool identifier = FToken == HLV_SCAN_IDENTIFIER;
    NextToken();
    if (identifier && IsSymbol(u'(')) {
        if (AOptions.Has(poNoUDFs)) {
            // Report at the function name.
            const THLVTokenPosition name{token->Line, token->Col, token->ExprPos};
            ReportError(FormatText(HLV_MSG_INVALID_EXPRESSION,
                                   {token->Name, String(u"user-defined function references not allowed")}),
                        name.Line, name.Col);
        }
        token->TokenType = ttFUNCREF;
        token->TokenOperator = toUDF;
        NextToken();
        if (!IsSymbol(u')'))
            do
                token->AddArgument(ParseExpression(NoStar(AOptions)).release());
            while (SkipListComma(*token));
        ExpectSymbol(u')');
        return token;
    }
    return ParseColumnRefRest(std::move(token), AOptions);
}

// Reads a column and never a call. ParsePrimary uses it for quoted names and ParseInsert for its
// column list.
THLVTokenTree THLVExprParser::ParseColumnRef(THLVParseOptions AOptions)
{
    if (!IsNameToken())
        ErrorExpected(u"column name");
    THLVTokenTree token = NewToken(ttCOLUMNREF);
    token->Name = TokenValue();
    NextToken();
    return ParseColumnRefRest(std::move(token), AOptions);
}

// Completes a reference whose first name is already consumed: an optional qualifier, an optional
// bracket clause, then collation and direction. It takes over the token and hands it back.
THLVTokenTree THLVExprParser::ParseColumnRefRest(THLVTokenTree AToken, THLVParseOptions AOptions)
{
    bool wildcard = false;
    if (IsSymbol(u'.')) {
        if (AOptions.Has(poAllowTableQualifier))
            AToken->SourceName = AToken->Name;
        else if (FExpr == nullptr || !FExpr->AllowTableQualifier())
            ErrorInvalid(u"table qualifier not allowed");
        NextToken();
        if (IsNameToken()) {
            // The name read first turns out to be the qualifier and is overwritten. With
            // poAllowTableQualifier it was saved in SourceName; when only FExpr permits it, it is
            // dropped and "t.c" leaves just c.
            AToken->Name = TokenValue();
            NextToken();
        } else if (IsSymbol(u'*')) {
            if (!AOptions.Has(poAllowAllColumns))
                ErrorInvalid(u"columns wildcard (*) not allowed");
            AToken->Name = u"*";
            wildcard = true;
            NextToken();
        } else
            ErrorExpected(u"column name");
    }
    if (IsSymbol(u'[')) {
        if (wildcard)
            ErrorInvalid(u"columns wildcard (*) not allowed");
        THLVTokenTree clause = NewToken(ttCLAUSE);
        NextToken();
        // An additive expression, so comparisons and AND or OR need parentheses inside the
        // brackets. The clause is argument 0; without brackets an empty argument holds that place.
        clause->AddArgument(ParseAdditive(NoStar(AOptions)).release());
        ExpectSymbol(u']');
        AToken->AddArgument(clause.release());
    } else
        AToken->AddArgument(nullptr);
    ParseCollationAndDirection(AToken.get(), AOptions);
    return AToken;
}

THLVTokenTree THLVExprParser::ParseProcedureCall(THLVParseOptions AOptions)
{
    if (!IsNameToken())
        ErrorExpected(u"procedure name");
    THLVTokenTree token = NewToken(ttPROCREF);
    token->Name = TokenValue();
    NextToken();
    // The parentheses are optional: a bare name and a name with () both give a call without
    // arguments.
    if (SkipSymbol(u'(')) {
        if (!IsSymbol(u')'))
            do
                token->AddArgument(ParseExpression(NoStar(AOptions)).release());
            while (SkipListComma(*token));
        ExpectSymbol(u')');
    }
    return token;
}

// Reads the name only; whether such a collation exists is not examined here.
THLVTokenTree THLVExprParser::ParseCollationName()
{
    if (!IsNameToken())
        ErrorExpected(u"collation name");
    THLVTokenTree token = NewToken(ttCOLLATIONREF);
    token->Name = TokenValue();
    NextToken();
    return token;
}

// This and the next method differ only in the token type and the wording of the error, so the
// reading is left to ParseNameToken.
THLVTokenTree THLVExprParser::ParseCursorName() { return ParseNameToken(ttCURSORREF, u"cursor name"); }

THLVTokenTree THLVExprParser::ParseStatementRef() { return ParseNameToken(ttSTATEMENTREF, u"statement name"); }

} // namespace hlv
