// The tokenizer half of the SQL parser: scanning tokens with their line and column, the token tests and
// expectations, look-ahead, source capture, the name lookups and the error routines.
#include "hlv/sql/hlvparser.h"

#include <algorithm>
#include <array>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"

namespace hlv {

namespace {

// Pairs an upper-case word with the operator it selects. The three tables built from it are
// searched by halving in LookupName, so their entries must stay in CompareName order, and a word
// may occur once per table.
struct TNamedOperator {
    std::u16string_view Name;
    THLVTokenOperator Operator;
};

// The built-in function names, sorted as CompareName orders them.
constexpr TNamedOperator FunctionNames[] = {
    {u"ABORTED", toABORTED}, {u"ABS", toABS}, {u"ACOS", toACOS}, {u"ALLTRIM", toTRIMBOTH}, {u"ASIN", toASIN},
    {u"ATAN", toATAN}, {u"ATAN2", toATAN2}, {u"AVG", toAVG}, {u"BITCLEAR", toNONE}, {u"BITSET", toNONE},
    {u"BITTEST", toNONE}, {u"BOF", toBOF}, {u"CARDINALITY", toCARDINALITY}, {u"CASE", toICASE}, {u"CAST", toCAST},
    {u"CEIL", toCEILING}, {u"CEILING", toCEILING}, {u"CHARACTER_LENGTH", toLENGTH}, {u"CHAR_LENGTH", toLENGTH},
    {u"COALESCE", toCOALESCE}, {u"COLUMNCOUNT", toCOLCOUNT}, {u"COLUMNNAME", toCOLNAME}, {u"CONCAT", toCONCAT},
    {u"COS", toCOS}, {u"COT", toCOT}, {u"COUNT", toCOUNT}, {u"CURRENT_COMPUTER", toCURCOMPUTER},
    {u"CURRENT_DATABASE", toCURDATABASE}, {u"CURRENT_DATE", toCURDATE}, {u"CURRENT_GUID", toCURGUID},
    {u"CURRENT_SESSIONID", toCURSESSIONID}, {u"CURRENT_TIME", toCURTIME}, {u"CURRENT_TIMESTAMP", toCURTIMESTAMP},
    {u"CURRENT_USER", toCURUSER}, {u"CURRENT_VERSION", toCURVERSION}, {u"DEGREES", toDEGREES}, {u"EOF", toEOF},
    {u"ERRORCODE", toERRORCODE}, {u"ERRORMSG", toERRORMSG}, {u"EXISTS", toEXISTS}, {u"EXP", toEXP},
    {u"EXTRACT", toEXTRACT}, {u"FLOOR", toFLOOR}, {u"IF", toIIF}, {u"IFNULL", toIFNULL},
    {u"INTRANSACTION", toINTRANS}, {u"LASTIDENTITY", toLASTIDENTITY}, {u"LCASE", toLOWER}, {u"LEFT", toLEFT},
    {u"LENGTH", toLENGTH}, {u"LIST", toLIST}, {u"LN", toLOG}, {u"LOADINGUPDATES", toLOADINGUPDATES}, {u"LOG", toLOG},
    {u"LOG10", toLOG10}, {u"LOWER", toLOWER}, {u"LTRIM", toTRIMLEADING}, {u"MAX", toMAX}, {u"MIN", toMIN},
    {u"NULLIF", toNULLIF}, {u"OCCURS", toOCCURS}, {u"OPERATION", toOPERATION}, {u"PI", toPI}, {u"POS", toPOS},
    {u"POSITION", toPOS}, {u"POWER", toPOWER}, {u"QUOTEDSTR", toQUOTEDSTR}, {u"RADIANS", toRADIANS},
    {u"RAND", toRAND}, {u"REPEAT", toREPEATSTR}, {u"REPLACE", toREPLACE}, {u"RIGHT", toRIGHT}, {u"ROUND", toROUND},
    {u"ROWCOUNT", toROWCOUNT}, {u"ROWSAFFECTED", toROWSAFFECTED}, {u"RTRIM", toTRIMTRAILING}, {u"RUNSUM", toRUNSUM},
    {u"SENSITIVE", toSENSITIVE}, {u"SIGN", toSIGN}, {u"SIN", toSIN}, {u"SQRT", toSQRT}, {u"STDDEV", toSTDDEV},
    {u"STMTRESULT", toSTMTRESULT}, {u"SUBSTR", toSUBSTRING}, {u"SUBSTRING", toSUBSTRING}, {u"SUM", toSUM},
    {u"TAN", toTAN}, {u"TRIM", toTRIM}, {u"TRUNC", toTRUNCATE}, {u"TRUNCATE", toTRUNCATE}, {u"UCASE", toUPPER},
    {u"UPPER", toUPPER}};
// The assertion catches an entry added or lost by accident, but not one in the wrong place: that
// still compiles, and the search may then miss it or its neighbours. CHARACTER_LENGTH precedes
// CHAR_LENGTH because A (65) sorts before the underscore (95). Entries mapped to toNONE give the
// same answer as an absent word.
static_assert(std::size(FunctionNames) == 92);

// Two words may share an operator: FREE and RESET both give toRESET, TABLE and SELECT both give
// toSELECT.
constexpr TNamedOperator StatementVerbs[] = {
    {u"ALTER", toALTER}, {u"BACKUP", toBACKUPDB}, {u"COMPARE", toCOMPAREDB}, {u"COPY", toCOPYFILE},
    {u"CREATE", toCREATE}, {u"DELETE", toDELETE}, {u"DISABLE", toDISABLE}, {u"DISCONNECT", toDISCONNECTSESSION},
    {u"DROP", toDROP}, {u"EMPTY", toEMPTYTABLE}, {u"ENABLE", toENABLE}, {u"EXPORT", toEXPORTTABLE},
    {u"FREE", toRESET}, {u"GRANT", toGRANT}, {u"IMPORT", toIMPORTTABLE}, {u"INSERT", toINSERT}, {u"LOAD", toLOADDBUPDATES},
    {u"MIGRATE", toMIGRATEDB}, {u"OPTIMIZE", toOPTIMIZETABLE}, {u"PUBLISH", toPUBLISH}, {u"REMOVE", toREMOVESESSION},
    {u"RENAME", toRENAME}, {u"REPAIR", toREPAIRTABLE}, {u"RESET", toRESET}, {u"RESTORE", toRESTOREDB},
    {u"REVOKE", toREVOKE}, {u"SAVE", toSAVEDBUPDATES}, {u"SELECT", toSELECT}, {u"SET", toSETDYN},
    {u"TABLE", toSELECT}, {u"UNPUBLISH", toUNPUBLISH}, {u"UPDATE", toUPDATE}, {u"VERIFY", toVERIFYTABLE}};
static_assert(std::size(StatementVerbs) == 33);

// Several of these words also stand in the other tables with another operator: DELETE is
// toDELETECURSOR here and toDELETE as a statement verb, IF is toIF here and toIIF as a function.
// The caller therefore chooses the meaning by choosing the lookup.
constexpr TNamedOperator ControlWords[] = {
    {u"ABORT", toABORT}, {u"CALL", toCALL}, {u"CASE", toCASE}, {u"CLOSE", toCLOSE}, {u"COMMIT", toCOMMIT},
    {u"DECLARE", toDECLARE}, {u"DELETE", toDELETECURSOR}, {u"EXECUTE", toEXECUTE}, {u"FETCH", toFETCH},
    {u"IF", toIF}, {u"INSERT", toINSERTCURSOR}, {u"ITERATE", toITERATE}, {u"LEAVE", toLEAVE}, {u"LOG", toLOGEVENT},
    {u"LOOP", toLOOP}, {u"OPEN", toOPEN}, {u"PREPARE", toPREPARE}, {u"RAISE", toRAISE}, {u"REFRESH", toREFRESH},
    {u"REPEAT", toREPEAT}, {u"RETRY", toRETRY}, {u"ROLLBACK", toROLLBACK}, {u"SET", toSET},
    {u"START", toSTARTTRANS}, {u"UNPREPARE", toUNPREPARE}, {u"UPDATE", toUPDATECURSOR}, {u"USE", toUSEDB},
    {u"WHILE", toWHILE}};
static_assert(std::size(ControlWords) == 28);

// Folding goes to upper case because the tables are ordered that way. With lower-case folding the
// underscore (95) would sort before the letters (97 on) and the order of the function names would
// no longer hold.
constexpr char16_t UpperAscii(char16_t ACh) { return ACh >= u'a' && ACh <= u'z' ? char16_t(ACh - 32) : ACh; }

// Ordinal comparison with ASCII letters folded to upper case: the order of the name tables.
int CompareName(std::u16string_view A, std::u16string_view B)
{
    const size_t count = std::min(A.size(), B.size());
    for (size_t i = 0; i < count; ++i) {
        const char16_t a = UpperAscii(A[i]);
        const char16_t b = UpperAscii(B[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    // When the shared characters are equal the shorter name comes first, which puts LOG before
    // LOG10 and LOG10 before LOWER.
    return A.size() == B.size() ? 0 : A.size() < B.size() ? -1 : 1;
}

template <size_t N>
THLVTokenOperator LookupName(const TNamedOperator (&ATable)[N], std::u16string_view AName)
{
    size_t low = 0;
    size_t high = N;
    // The range still to be searched is low up to but excluding high. Looking up IF among the 28
    // control words probes 14 (LOOP, too high), 7 (EXECUTE, too low), 11 (ITERATE, too high) and
    // then 9, the match.
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const int order = CompareName(ATable[middle].Name, AName);
        if (order == 0)
            return ATable[middle].Operator;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return toNONE;
}

// Character classes of the scanner for codes below 256 (identifier start, identifier character).
struct TScanClasses {
    std::array<bool, 256> IdentifierStart{};
    std::array<bool, 256> IdentifierChar{};
    TScanClasses()
    {
        for (int c = 0; c < 256; ++c) {
            IdentifierStart[static_cast<size_t>(c)] = IsIdentifierStartChar(static_cast<char16_t>(c));
            // A digit may continue an identifier but is not added to the start class, so text that
            // begins with a digit reaches the number branch of ScanToken.
            IdentifierChar[static_cast<size_t>(c)] =
                IdentifierStart[static_cast<size_t>(c)] || (c >= u'0' && c <= u'9');
        }
    }
};

const TScanClasses& ScanClasses()
{
    // Built on the first call and shared by all parsers afterwards. The language makes this
    // initialization happen once even when threads arrive together, and the tables are not changed
    // later.
    static const TScanClasses classes;
    return classes;
}

// The range test must come first, since a code of 256 or more would index past the table. Such
// characters belong to no identifier, and outside literals and comments ScanToken returns them as
// single symbols.
bool IsIdentStart(char16_t ACh) { return ACh < 256 && ScanClasses().IdentifierStart[ACh]; }
bool IsIdentChar(char16_t ACh) { return ACh < 256 && ScanClasses().IdentifierChar[ACh]; }
bool IsDigit(char16_t ACh) { return ACh >= u'0' && ACh <= u'9'; }
bool IsExponent(char16_t ACh) { return ACh == u'E' || ACh == u'e'; }
bool IsLineBreak(char16_t ACh) { return ACh == 10 || ACh == 13; }

String SymbolText(char16_t ASymbol) { return String(1, ASymbol); }

} // namespace

// ---- Construction -------------------------------------------------------------------------------------------------

THLVExprParser::THLVExprParser() { FLiteralStack.resize(16); }

THLVExprParser::~THLVExprParser() = default;

THLVExprParser::TNesting::TNesting(THLVExprParser& AParser) : FParser(AParser)
{
    // The count goes up before the test, so exactly MaxTokenNesting levels are accepted. When a
    // constructor throws, its destructor does not run; the level is therefore taken back by hand
    // before either error is raised, or the count would stay one too high.
    if (++FParser.FNesting > MaxTokenNesting()) {
        --FParser.FNesting;
        FParser.ErrorInvalid(NestingLimitReason());
    }
    // A separate bound from the level count: the stack can run short before the nesting limit is
    // reached, depending on how deep the caller already was.
    if (StackSpaceLow()) {
        --FParser.FNesting;
        FParser.ErrorInvalid(NestingStackReason());
    }
}

void THLVExprParser::Initialize(THLVCompiledExpr* AExprToParse)
{
    FExpr = AExprToParse;
    // The parser keeps a plain pointer to the text, not a copy, so the expression must stay alive
    // and its text unchanged for as long as tokens are read.
    FText = FExpr->Expression().data();
    // Taking the smaller of the declared and the actual length keeps CharAt within the buffer.
    FTextLength = std::min<int32_t>(FExpr->ExpressionLength(), static_cast<int32_t>(FExpr->Expression().size()));
    FToken = HLV_SCAN_END;
    // Positions count from 1, so position p is the character FText[p - 1].
    FPos = FTokenPos = FTokenStart = FTokenLinePos = FTokenLine = 1;
    FLiteralTokenPos = FControlLine = FLine = FLinePos = 1;
    FSaveToken = HLV_SCAN_END;
    FSavePos = FSaveTokenPos = FSaveTokenStart = FSaveTokenLinePos = FSaveTokenLine = FSaveLine = FSaveLinePos = 1;
    if (FLiteralStack.size() < 16)
        FLiteralStack.resize(16);
    // Discards captures and nesting levels left by an earlier parse that ended in an error, so one
    // parser object can be used for text after text.
    FLiteralStackIndex = 0;
    FNesting = 0;
    FTokenCount = 0;
    FNodeCount = 0;
    // The limits are read once and stay fixed for this parse. They must be set before the first
    // NextToken, which already counts against FMaxTokens.
    FMaxTokens = MaxParseTokens();
    FMaxNodes = MaxParseNodes();
    FMaxListItems = MaxParseListItems();
    // The parsing methods expect a current token on entry, so the first one is read here.
    NextToken();
}

// ---- Scanning -----------------------------------------------------------------------------------------------------

void THLVExprParser::NewLine()
{
    // Callers have already moved FPos past the break, so FLinePos becomes the first character of
    // the new line, from which columns are counted.
    ++FLine;
    FLinePos = FPos;
}

// Moves over one character or one line break. LF, CR and CR LF each count as a single line: in a,
// CR, LF, b a call at position 2 leaves FPos and FLinePos at 4 and FLine one higher. Code that may
// cross a break must use this instead of adding to FPos.
void THLVExprParser::AdvanceChar()
{
    const char16_t c = CharAt(FPos);
    if (c == 10) {
        ++FPos;
        NewLine();
    } else if (c == 13) {
        ++FPos;
        if (FPos <= FTextLength && CharAt(FPos) == 10)
            ++FPos;
        NewLine();
    } else
        ++FPos;
}

void THLVExprParser::StartToken()
{
    FTokenPos = FTokenStart = FPos;
    FTokenLinePos = FLinePos;
    FTokenLine = FLine;
}

void THLVExprParser::SkipWhitespaceAndComments()
{
    while (FPos <= FTextLength) {
        const char16_t c = CharAt(FPos);
        // Control characters and the blank are skipped here, so a symbol token is at least 33 and
        // cannot be mistaken for one of the small scan codes.
        if (c <= 32)
            AdvanceChar();
        else if (c == u'-' && CharAt(FPos + 1) == u'-') {
            FPos += 2;
            // Stops in front of the line break, which the next round passes to AdvanceChar so that
            // the line is counted.
            while (FPos <= FTextLength && !IsLineBreak(CharAt(FPos)))
                ++FPos;
        } else if (c == u'/' && CharAt(FPos + 1) == u'*') {
            FPos += 2;
            for (;;) {
                if (FPos > FTextLength) {
                    // Moves the token to the end of the text, so the error is reported there and
                    // not at the previous token.
                    StartToken();
                    FToken = HLV_SCAN_END;
                    ErrorMissing(u"/");
                }
                if (CharAt(FPos) == u'*' && CharAt(FPos + 1) == u'/') {
                    FPos += 2;
                    break;
                }
                AdvanceChar();
            }
        } else
            break;
    }
}

char16_t THLVExprParser::NextToken()
{
    SkipWhitespaceAndComments();
    StartToken();
    // The end of the text is not counted as a token, and reading on from it gives HLV_SCAN_END
    // again.
    if (FPos > FTextLength) {
        FToken = HLV_SCAN_END;
        return FToken;
    }
    if (++FTokenCount > FMaxTokens) {
        // Reported at the token that passed the limit.
        ScanToken();
        ErrorInvalid(u"more than " + IntegerToStr(FMaxTokens) + u" tokens in one text");
    }
    return ScanToken();
}

// Scans one token from FPos, which must lie within the text on a character that is neither blank
// nor the start of a comment. Afterwards FPos is just past the token; the token's text and length
// are derived from FTokenPos and FPos, so nothing may move FPos while they are needed.
char16_t THLVExprParser::ScanToken()
{
    const char16_t c = CharAt(FPos);
    // Tested before identifiers, because X may also start a name and x'41' would otherwise become
    // the name x followed by a string.
    if ((c == u'X' || c == u'x') && CharAt(FPos + 1) == u'\'') {
        // Hexadecimal literal: the token starts at the quote.
        ++FPos;
        // With the token starting at the quote, TokenValue can strip the first and last character
        // as for a string: x'41' gives 41. FTokenStart stays on the X.
        FTokenPos = FPos;
        ++FPos;
        for (;;) {
            if (FPos > FTextLength) {
                FToken = HLV_SCAN_HEX;
                ErrorMissing(u"'");
            }
            if (CharAt(FPos) == u'\'') {
                ++FPos;
                break;
            }
            AdvanceChar();
        }
        FToken = HLV_SCAN_HEX;
    } else if (IsIdentStart(c)) {
        ++FPos;
        while (FPos <= FTextLength && IsIdentChar(CharAt(FPos)))
            ++FPos;
        FToken = HLV_SCAN_IDENTIFIER;
    } else if (c == u'#') {
        ++FPos;
        while (FPos <= FTextLength && IsDigit(CharAt(FPos)))
            ++FPos;
        FToken = HLV_SCAN_CHAR_CODE;
    } else if (c == u'\'') {
        ++FPos;
        for (;;) {
            if (FPos > FTextLength) {
                FToken = HLV_SCAN_STRING;
                ErrorMissing(u"'");
            }
            if (CharAt(FPos) == u'\'') {
                // A doubled quote stands for one quote inside the literal. At the last character
                // CharAt answers 0 for the position after it, so the quote there closes the
                // string.
                if (CharAt(FPos + 1) == u'\'') {
                    FPos += 2;
                    continue;
                }
                ++FPos;
                break;
            }
            // Strings may run over several lines, so breaks inside them have to be counted.
            AdvanceChar();
        }
        FToken = HLV_SCAN_STRING;
    } else if (c == u'"') {
        ++FPos;
        for (;;) {
            // A quoted name must end on its own line. Starting a new token here puts the error
            // where the closing quote was expected.
            if (FPos > FTextLength || IsLineBreak(CharAt(FPos))) {
                StartToken();
                FToken = HLV_SCAN_QUOTED_IDENTIFIER;
                ErrorMissing(u"\"");
            }
            if (CharAt(FPos) == u'"') {
                if (CharAt(FPos + 1) == u'"') {
                    FPos += 2;
                    continue;
                }
                ++FPos;
                break;
            }
            ++FPos;
        }
        FToken = HLV_SCAN_QUOTED_IDENTIFIER;
        // "" names nothing, and "*" would be taken for the columns wildcard (which is a reference named *): neither
        // can name an object, and written back as SQL text the one would vanish and the other turn into *.
        if (FPos == FTokenPos + 2 || (FPos == FTokenPos + 3 && CharAt(FTokenPos + 1) == u'*'))
            ErrorExpected(u"identifier");
    } else if (IsDigit(c)) {
        ++FPos;
        while (FPos <= FTextLength && IsDigit(CharAt(FPos)))
            ++FPos;
        FToken = HLV_SCAN_INTEGER;
        while (FPos <= FTextLength) {
            const char16_t n = CharAt(FPos);
            // A sign belongs to the number only directly after an exponent letter: 12E+3 is one
            // decimal, while 1+3 stops at the sign and leaves the integer 1.
            if (IsDigit(n) || n == u'.' || IsExponent(n) ||
                ((n == u'+' || n == u'-') && IsExponent(CharAt(FPos - 1)))) {
                FToken = HLV_SCAN_DECIMAL;
                ++FPos;
            } else
                break;
        }
    } else if (c == u'.' && IsDigit(CharAt(FPos + 1))) {
        ++FPos;
        while (FPos <= FTextLength) {
            const char16_t n = CharAt(FPos);
            if (IsDigit(n) || IsExponent(n) || ((n == u'+' || n == u'-') && IsExponent(CharAt(FPos - 1))))
                ++FPos;
            else
                break;
        }
        FToken = HLV_SCAN_DECIMAL;
    } else {
        // Each remaining character is a token by itself, so an operator such as <= arrives as two
        // tokens that the parsing methods must join.
        ++FPos;
        FToken = c;
    }
    return FToken;
}

String THLVExprParser::TokenText() const { return String(TokenView()); }

String THLVExprParser::TokenValue() const
{
    String text = TokenText();
    // The outer quotes go before doubled ones are undone; in the other order the empty string ''
    // would shrink to a single quote. 'it''s' becomes it''s and then it's.
    if ((FToken == HLV_SCAN_STRING || FToken == HLV_SCAN_QUOTED_IDENTIFIER || FToken == HLV_SCAN_HEX) &&
        text.size() >= 2)
        text = text.substr(1, text.size() - 2);
    if (text.find(u'\'') != String::npos)
        text = ReplaceText(text, u"''", u"'", false);
    // Doubled double quotes are kept in strings, where they are ordinary characters; the quoted
    // name "a""b" becomes a"b.
    if (FToken != HLV_SCAN_STRING && text.find(u'"') != String::npos)
        text = ReplaceText(text, u"\"\"", u"\"", false);
    return text;
}

int32_t THLVExprParser::TokenColumn() const
{
    // At the end of the text the column is that of the last character on the last line, or 1 when
    // that line is empty. For SELECT alone, 6 - 1 + 1 gives column 6.
    if (FTokenPos > FTextLength)
        return FTokenLinePos > FTextLength ? 1 : FTextLength - FTokenLinePos + 1;
    return FTokenPos - FTokenLinePos + 1;
}

THLVTokenPosition THLVExprParser::CurrentPosition() const { return {FTokenLine, TokenColumn(), FTokenPos}; }

bool THLVExprParser::TokenEquals(std::u16string_view AWord) const
{
    // Comparing lengths first rejects most words without reading characters, and keeps a longer
    // name from matching on its beginning.
    if (static_cast<size_t>(FPos - FTokenPos) != AWord.size() || FTokenPos > FTextLength)
        return false;
    const char16_t* text = FText + FTokenPos - 1;
    for (size_t i = 0; i < AWord.size(); ++i)
        if (UpperAscii(text[i]) != AWord[i])
            return false;
    return true;
}

bool THLVExprParser::IsKeyword(std::u16string_view AWord) const
{
    // The token kind is tested too, so a quoted name spelled like a keyword is not taken for one.
    return FToken == HLV_SCAN_IDENTIFIER && TokenEquals(AWord);
}

bool THLVExprParser::IsOneOfKeywords(std::initializer_list<std::u16string_view> AWords) const
{
    if (FToken != HLV_SCAN_IDENTIFIER)
        return false;
    for (std::u16string_view word : AWords)
        if (TokenEquals(word))
            return true;
    return false;
}

bool THLVExprParser::SkipSymbol(char16_t ASymbol)
{
    if (!IsSymbol(ASymbol))
        return false;
    NextToken();
    return true;
}

bool THLVExprParser::SkipKeyword(std::u16string_view AWord)
{
    if (!IsKeyword(AWord))
        return false;
    NextToken();
    return true;
}

void THLVExprParser::CheckSymbol(char16_t ASymbol)
{
    if (!IsSymbol(ASymbol))
        ErrorExpectedSymbol(ASymbol);
}

void THLVExprParser::CheckKeyword(std::u16string_view AWord)
{
    if (!IsKeyword(AWord))
        ErrorExpected(AWord);
}

void THLVExprParser::ExpectSymbol(char16_t ASymbol)
{
    CheckSymbol(ASymbol);
    NextToken();
}

void THLVExprParser::ExpectKeyword(std::u16string_view AWord)
{
    CheckKeyword(AWord);
    NextToken();
}

// There is one saved state, not a stack: a second call overwrites the first. PeekSymbol and
// PeekKeyword use the same slot, so they must not be called between a SaveState and its
// RestoreState. Captures are not part of the state.
void THLVExprParser::SaveState()
{
    FSaveToken = FToken;
    FSavePos = FPos;
    FSaveTokenPos = FTokenPos;
    FSaveTokenStart = FTokenStart;
    FSaveTokenLinePos = FTokenLinePos;
    FSaveTokenLine = FTokenLine;
    FSaveLine = FLine;
    FSaveLinePos = FLinePos;
    FSaveTokenCount = FTokenCount;
}

void THLVExprParser::RestoreState()
{
    FToken = FSaveToken;
    FPos = FSavePos;
    FTokenPos = FSaveTokenPos;
    FTokenStart = FSaveTokenStart;
    FTokenLinePos = FSaveTokenLinePos;
    FTokenLine = FSaveTokenLine;
    FLine = FSaveLine;
    FLinePos = FSaveLinePos;
    // Putting the count back keeps tokens read ahead from being counted twice against FMaxTokens.
    FTokenCount = FSaveTokenCount;
}

// Reads the next token, answers the test on it and restores the scanner (also when the scan raises).
template <typename TTest>
bool THLVExprParser::PeekNext(const TTest& ATest)
{
    SaveState();
    try {
        NextToken();
    } catch (...) {
        RestoreState();
        throw;
    }
    // The test reads the scanner's current token, so it has to run before the state is restored.
    const bool result = ATest();
    RestoreState();
    return result;
}

bool THLVExprParser::PeekSymbol(char16_t ASymbol)
{
    return PeekNext([&] { return IsSymbol(ASymbol); });
}

bool THLVExprParser::PeekKeyword(std::u16string_view AWord)
{
    return PeekNext([&] { return IsKeyword(AWord); });
}

void THLVExprParser::BeginCapture()
{
    // Grows in steps of 16: the seventeenth nested capture, at index 16, needs 17 slots and gets
    // 32.
    if (FLiteralStackIndex >= static_cast<int32_t>(FLiteralStack.size()))
        FLiteralStack.resize(static_cast<size_t>(RoundUpToMultiple(FLiteralStackIndex + 1, 16)));
    // The stack holds the start of the enclosing capture, while FLiteralTokenPos holds the
    // innermost one; EndCapture puts the outer start back.
    FLiteralStack[static_cast<size_t>(FLiteralStackIndex++)] = FLiteralTokenPos;
    FLiteralTokenPos = FTokenStart;
}

String THLVExprParser::EndCapture()
{
    // The current token is left out, but blanks and comments before it are included. In a + b, c a
    // capture from a to the comma covers positions 1 to 5 and yields a + b.
    const int32_t end = std::min(FTokenStart, FTextLength + 1);
    String text;
    if (end > FLiteralTokenPos)
        text.assign(FText + FLiteralTokenPos - 1, static_cast<size_t>(end - FLiteralTokenPos));
    if (FLiteralStackIndex > 0)
        FLiteralTokenPos = FLiteralStack[static_cast<size_t>(--FLiteralStackIndex)];
    return text;
}

std::u16string_view THLVExprParser::TokenView() const
{
    if (FTokenPos > FTextLength || FPos <= FTokenPos)
        return {};
    return {FText + FTokenPos - 1, static_cast<size_t>(std::min(FPos, FTextLength + 1) - FTokenPos)};
}

// Identifiers need no unquoting, so their text is looked up in place.
THLVTokenOperator THLVExprParser::LookupFunction() const
{
    // Other tokens are looked up by their unquoted value, so a quoted "ABS" is found as well; a
    // caller that wants plain words must test the token kind itself. At the end of the text the
    // value is empty and the answer is toNONE.
    return FToken == HLV_SCAN_IDENTIFIER ? LookupName(FunctionNames, TokenView())
                                         : LookupName(FunctionNames, TokenValue());
}

THLVTokenOperator THLVExprParser::LookupStatement() const
{
    return FToken == HLV_SCAN_IDENTIFIER ? LookupName(StatementVerbs, TokenView())
                                         : LookupName(StatementVerbs, TokenValue());
}

THLVTokenOperator THLVExprParser::LookupControl() const
{
    return FToken == HLV_SCAN_IDENTIFIER ? LookupName(ControlWords, TokenView())
                                         : LookupName(ControlWords, TokenValue());
}

char16_t THLVExprParser::LineTermChar() const { return FExpr != nullptr ? FExpr->LineTerm() : u';'; }

// ---- Errors -------------------------------------------------------------------------------------------------------

void THLVExprParser::ReportError(const String& AMessage, int32_t ALine, int32_t AColumn)
{
    // FExpr is null until Initialize has run. A RaiseCompileError that throws ends the routine
    // here; the steps below are reached when it returns.
    if (FExpr != nullptr)
        FExpr->RaiseCompileError(AMessage, ALine, AColumn);
    // A holder that reports nothing still ends the parse: a parse error is never ignored.
    THLVCompiledExpr fallback;
    fallback.RaiseCompileError(AMessage, ALine, AColumn);
    // Makes sure that control cannot leave this routine normally, which its noreturn declaration
    // requires and the callers without a return after an error rely on.
    throw EHLVException(HLV_ERROR_COMPILE, AMessage, ALine, AColumn);
}

void THLVExprParser::ErrorMissing(std::u16string_view AWhat)
{
    ReportError(FormatText(HLV_MSG_MISSING, {String(AWhat)}), FLine, TokenColumn());
}

void THLVExprParser::ErrorExpectedSymbol(char16_t ASymbol)
{
    if (FTokenPos <= FTextLength && !IsLineBreak(CharAt(FTokenPos)))
        ReportError(FormatText(HLV_MSG_EXPECTED_FOUND, {SymbolText(ASymbol), TokenText()}), FLine, TokenColumn());
    ErrorMissing(SymbolText(ASymbol));
}

void THLVExprParser::ErrorExpected(std::u16string_view AWhat)
{
    // ErrorMissing does not return, so the message below is built only when there is a token to
    // show.
    if (FTokenPos > FTextLength)
        ErrorMissing(AWhat);
    ReportError(FormatText(HLV_MSG_EXPECTED_FOUND, {String(AWhat), TokenText()}), FLine, TokenColumn());
}

void THLVExprParser::ErrorInvalid(std::u16string_view AReason)
{
    ReportError(FormatText(HLV_MSG_INVALID_EXPRESSION, {TokenText(), String(AReason)}), FLine, TokenColumn());
}

bool THLVExprParser::SkipListComma(const THLVExprToken& AList, int32_t AFirstItem)
{
    if (!SkipSymbol(u','))
        return false;
    // The comma has already been passed, so the error shows the item beyond the limit. With a
    // limit of 3 and AFirstItem 1, a list token with 4 arguments holds 3 items, and another comma
    // is refused.
    if (AList.NumArguments() - AFirstItem >= FMaxListItems)
        ErrorInvalid(u"more than " + IntegerToStr(FMaxListItems) + u" items in one list");
    return true;
}

void THLVExprParser::AppendListText(String& AList, std::u16string_view AItem)
{
    if (!AList.empty())
        AList += u", ";
    AList += AItem;
}

namespace {

// Whether no path down from AToken holds more than ALevels tokens (the walk recurses at most ALevels deep).
bool HeightWithin(const THLVExprToken* AToken, int32_t ALevels)
{
    // An absent child has no height, so this test comes before the one on ALevels: with ALevels 1
    // a token without children passes, while a child would be visited with 0 and fail.
    if (AToken == nullptr)
        return true;
    if (ALevels <= 0 || !HeightWithin(AToken->LeftToken(), ALevels - 1) ||
        !HeightWithin(AToken->RightToken(), ALevels - 1))
        return false;
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (!HeightWithin(AToken->Argument(i), ALevels - 1))
            return false;
    return true;
}

// Trees up to this height are checked by the short recursive walk; higher ones by the walk without recursion.
constexpr int32_t ShortTreeHeight = 64;

} // namespace

void THLVExprParser::CheckTreeHeight(const THLVExprToken* ATree)
{
    // Success settles the matter for ordinary trees. Failure need not be an error: with a limit of
    // 100, a tree of height 70 fails this walk of 64 levels and passes the exact measurement
    // below.
    if (HeightWithin(ATree, std::min(MaxTokenNesting(), ShortTreeHeight)))
        return;
    const THLVExprToken* deepest = nullptr;
    if (TokenTreeHeight(ATree, &deepest) <= MaxTokenNesting() || deepest == nullptr)
        return;
    // Report at the deepest token: scan the token that starts there again for its text.
    FPos = deepest->ExprPos > 0 ? deepest->ExprPos : 1;
    FLine = deepest->Line > 0 ? deepest->Line : 1;
    // Chosen so that TokenColumn gives the stored column again: for position 42 and column 5 the
    // line start becomes 38, and 42 - 38 + 1 is 5.
    FLinePos = FPos - std::max(deepest->Col, 1) + 1;
    NextToken();
    // The scanner has been moved back and is not restored, which is harmless because this call
    // ends the parse.
    ErrorInvalid(NestingLimitReason());
}

} // namespace hlv
