// ISAM expression parser, scanner half: tokens with their positions, the marks that remember positions and text, the
// making of new tokens and the three parse error reports.
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_expr.h"

namespace osprax {

namespace {

// NUL is left out on purpose: it ends the text, so the blank-skipping loop must stop there.
bool IsBlank(char AChar)
{
    const auto c = static_cast<uint8_t>(AChar);
    return c >= 1 && c <= 32;
}

// The extra characters may continue an identifier but not start one: a$1 is one token, while in $a
// the $ comes out as a token of its own.
bool IsIdentContinuation(char AChar)
{
    return IsIdentChar(AChar) || IsIdentExtraChar(AChar);
}

// Marks that are not set.
constexpr size_t NoMark = static_cast<size_t>(-1);

} // namespace

TOSPRAXExprParser::TOSPRAXExprParser(TOSPRAXBaseObject* AOwner) : FOwner(AOwner)
{
    FStatementPtr = NoMark;
    FExpressionPtr = NoMark;
    FSave.Ptr = NoMark;
}

// Loads a text and resets the scanner without reading a token, so NextToken must be called before
// the current token means anything. The two offsets are the line and column at which the text's
// first character is reported.
void TOSPRAXExprParser::SetExpression(std::string_view AExpressionBuffer, int32_t ALineOffset, int32_t AColumnOffset)
{
    // With no NUL in the buffer, find gives npos and substr takes everything; otherwise the text
    // ends before the first NUL.
    const size_t end = AExpressionBuffer.find('\0');
    FExpression.assign(AExpressionBuffer.substr(0, end));
    // The scanning loops stop at this terminator. It also makes FExpression non-empty even for an
    // empty text, so empty() elsewhere means that no text was set.
    FExpression.push_back('\0');
    FPtr = 0;
    FTokenPtr = 0;
    FStringPtr = 0;
    FLinePtr = 0;
    FStatementPtr = NoMark;
    FExpressionPtr = NoMark;
    FLastPtr = 0;
    FTokenCount = 0;
    FNodeCount = 0;
    FSave = TMark();
    FSave.Ptr = NoMark;
    // Until a token is marked, errors that use the mark report the start of the text.
    FSave.Line = ALineOffset;
    FSave.ColumnOffset = AColumnOffset;
    FToken = tcEnd;
    FCurLine = ALineOffset;
    FColumnOffset = AColumnOffset;
    FNesting = 0;
}

// Leaves off the terminator that SetExpression appended.
std::string TOSPRAXExprParser::Expression() const
{
    return FExpression.empty() ? std::string() : FExpression.substr(0, FExpression.size() - 1);
}

// ---- Scanning -------------------------------------------------------------------------------------------------------

void TOSPRAXExprParser::AdvanceLine()
{
    // CR, LF and CR LF each end one line.
    if (CharAt(FPtr) == '\r' && CharAt(FPtr + 1) == '\n')
        FPtr += 2;
    else
        ++FPtr;
    ++FCurLine;
    // The caller's column offset holds for the first line alone; later lines count from 1. In "a",
    // CR LF, blank, "b", the line starts at 3 and b is at 4, so its column is 4 - 3 + 1 = 2.
    FColumnOffset = 1;
    FLinePtr = FPtr;
}

// Repeats until a pass finds neither a blank nor a comment, since each can follow the other. It
// leaves FPtr on the next token's first character or on the terminator.
void TOSPRAXExprParser::SkipBlanksAndComments()
{
    for (;;) {
        while (IsBlank(CharAt(FPtr))) {
            if (CharAt(FPtr) == '\r' || CharAt(FPtr) == '\n')
                AdvanceLine();
            else
                ++FPtr;
        }
        if (CharAt(FPtr) == '-' && CharAt(FPtr + 1) == '-') {
            // Stops before the line break, so that the next pass counts it through AdvanceLine.
            while (CharAt(FPtr) != '\0' && CharAt(FPtr) != '\r' && CharAt(FPtr) != '\n')
                ++FPtr;
            continue;
        }
        if (CharAt(FPtr) == '/' && CharAt(FPtr + 1) == '*') {
            const size_t start = FPtr;
            // The line state is kept because AdvanceLine overwrites it while the comment is read,
            // and the column is computed from FTokenPtr and FLinePtr together.
            const int32_t startLine = FCurLine;
            const size_t startLinePtr = FLinePtr;
            const int32_t startOffset = FColumnOffset;
            FPtr += 2;
            for (;;) {
                const char c = CharAt(FPtr);
                if (c == '\0') {
                    // The error names the comment that was never closed, at its start.
                    FTokenPtr = start;
                    FCurLine = startLine;
                    FLinePtr = startLinePtr;
                    FColumnOffset = startOffset;
                    FToken = '/';
                    // The loop has no exit of its own here and relies on this call not returning.
                    ExpectedTokenError('/');
                }
                if (c == '*' && CharAt(FPtr + 1) == '/') {
                    FPtr += 2;
                    break;
                }
                if (c == '\r' || c == '\n')
                    AdvanceLine();
                else
                    ++FPtr;
            }
            continue;
        }
        return;
    }
}

// Expects FPtr on the opening quote and leaves it just behind the closing one. The token keeps its
// quotes and doubled quotes; TokenAsString removes them later.
void TOSPRAXExprParser::ScanQuoted(char AQuote, uint8_t ACode)
{
    const char closing = AQuote == '[' ? ']' : AQuote;
    ++FPtr;
    for (;;) {
        const char c = CharAt(FPtr);
        if (c == '\0' || c == '\r' || c == '\n') {
            // Texts and names do not span lines. The error shows the whole text up to the line break.
            FStringPtr = FPtr;
            FToken = ACode;
            ExpectedTokenError(static_cast<uint8_t>(closing));
        }
        ++FPtr;
        if (c == closing) {
            // FPtr is already past the closing character, so this looks at the one after it.
            // 'it''s' is therefore one token, whereas a bracketed name ends at its first ].
            if (AQuote != '[' && CharAt(FPtr) == closing) {
                ++FPtr;
                continue;
            }
            break;
        }
    }
    FStringPtr = FPtr;
    FToken = ACode;
}

uint8_t TOSPRAXExprParser::NextToken()
{
    if (FExpression.empty()) {
        FToken = tcEnd;
        return FToken;
    }
    // Taken before blanks are skipped, so it is the end of the previous token. StatementAsString
    // and ExpressionAsString end there and leave out the current token.
    FLastPtr = FPtr;
    SkipBlanksAndComments();
    FTokenPtr = FPtr;
    const char c = CharAt(FPtr);
    if (IsIdentStartChar(c)) {
        while (IsIdentContinuation(CharAt(FPtr)))
            ++FPtr;
        FToken = tcIdentifier;
    } else if (c == '#') {
        ++FPtr;
        while (IsDigitChar(CharAt(FPtr)))
            ++FPtr;
        FToken = tcCharCode;
    } else if (c == '\'') {
        ScanQuoted('\'', tcString);
    } else if (c == '"') {
        ScanQuoted('"', tcQuotedName);
    } else if (c == '[') {
        ScanQuoted('[', tcBracketName);
    } else if (IsDigitChar(c) || (c == '.' && IsDigitChar(CharAt(FPtr + 1)))) {
        // Digits, then a fraction, exponent or further parts: "12" is an integer, "12.5", "1e5", "2E-3" and also
        // "1.2.3" are one floating-point token each; a sign belongs to the number only right after E.
        bool fraction = c == '.';
        // Set when the number opens with a dot, and then no further dot is taken: .5.2 gives .5
        // and then .2.
        bool afterDot = c == '.';
        if (fraction)
            ++FPtr;
        while (IsDigitChar(CharAt(FPtr)))
            ++FPtr;
        for (;;) {
            const char n = CharAt(FPtr);
            // At least one character of the number has been read by now, so FPtr - 1 lies inside
            // the token. In 1e5-2 the character before the minus is 5, so the number ends there.
            const char prev = CharAt(FPtr - 1);
            if (IsDigitChar(n) || n == 'E' || n == 'e' ||
                ((n == '+' || n == '-') && (prev == 'E' || prev == 'e'))) {
                ++FPtr;
                fraction = true;
            } else if (n == '.' && !afterDot) {
                ++FPtr;
                fraction = true;
            } else {
                break;
            }
        }
        FToken = fraction ? tcFloat : tcInteger;
    } else if (c == '\0') {
        // FPtr stays on the terminator, so further calls give tcEnd again.
        FToken = tcEnd;
    } else {
        ++FPtr;
        // Any other character is its own token code, so <= arrives as two tokens, < and =.
        FToken = static_cast<uint8_t>(c);
    }
    // The end is not counted, so a text of exactly MaxTokens tokens passes and the next token
    // raises the error.
    if (FToken != tcEnd && ++FTokenCount > Limits.MaxTokens)
        LimitError("tokens", Limits.MaxTokens);
    return FToken;
}

std::string TOSPRAXExprParser::TokenLiteralString() const
{
    if (FExpression.empty() || FPtr < FTokenPtr)
        return std::string();
    return FExpression.substr(FTokenPtr, FPtr - FTokenPtr);
}

// Runs from the mark through the end of the current token, so the result grows as scanning goes
// on.
std::string TOSPRAXExprParser::SaveTokenLiteralString() const
{
    if (FExpression.empty() || FSave.Ptr == NoMark || FPtr < FSave.Ptr)
        return std::string();
    return FExpression.substr(FSave.Ptr, FPtr - FSave.Ptr);
}

std::string TOSPRAXExprParser::TokenAsString() const
{
    std::string text = TokenLiteralString();
    if (FToken == tcBracketName || FToken == tcString || FToken == tcQuotedName)
        text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    // A string has just its single quotes halved, 'it''s' giving it's. For other tokens '\0' makes
    // UndoubleQuotes halve pairs of either kind.
    return UndoubleQuotes(FToken == tcString ? '\'' : '\0', text);
}

// A quoted or bracketed name has another token code, so it is not taken for a keyword even when
// its text is the same.
bool TOSPRAXExprParser::CheckTokenSymbol(std::string_view AValue) const
{
    // Keywords are plain identifiers: compare the raw text, which for an identifier is its value.
    if (FToken != tcIdentifier)
        return false;
    return CompareTextNoCase(std::string_view(FExpression).substr(FTokenPtr, FPtr - FTokenPtr), AValue) == 0;
}

bool TOSPRAXExprParser::CheckTokenString(std::string_view AValue) const
{
    return FToken == tcString && CompareTextNoCase(TokenAsString(), AValue) == 0;
}

void TOSPRAXExprParser::ErrorIfNotToken(uint8_t AValue)
{
    if (!CheckToken(AValue))
        ExpectedTokenError(AValue);
}

void TOSPRAXExprParser::ErrorIfNotSymbol(std::string_view AValue)
{
    if (!CheckTokenSymbol(AValue))
        ExpectedExpressionError(AValue, false);
}

// Moves on when the token matches and otherwise leaves it current, so callers can test for
// optional tokens.
bool TOSPRAXExprParser::SkipToken(uint8_t AValue)
{
    if (!CheckToken(AValue))
        return false;
    NextToken();
    return true;
}

void TOSPRAXExprParser::ErrorIfNotSkipToken(uint8_t AValue)
{
    ErrorIfNotToken(AValue);
    NextToken();
}

// ---- Marks and new tokens -------------------------------------------------------------------------------------------

void TOSPRAXExprParser::MarkSaveToken()
{
    // All four values belong together: the column is worked out from the pointer, its line start
    // and that line's offset.
    FSave.Ptr = FTokenPtr;
    FSave.Line = FCurLine;
    FSave.LinePtr = FLinePtr;
    FSave.ColumnOffset = FColumnOffset;
}

std::string TOSPRAXExprParser::StatementAsString() const
{
    if (FExpression.empty() || FStatementPtr == NoMark || FLastPtr < FStatementPtr)
        return std::string();
    return FExpression.substr(FStatementPtr, FLastPtr - FStatementPtr);
}

std::string TOSPRAXExprParser::ExpressionAsString() const
{
    if (FExpression.empty() || FExpressionPtr == NoMark || FLastPtr < FExpressionPtr)
        return std::string();
    return RemoveLineBreaks(FExpression.substr(FExpressionPtr, FLastPtr - FExpressionPtr));
}

// The caller owns the returned token. Its text and position come from the mark, so MarkSaveToken
// must have been called at the start of the construct.
TOSPRAXExprToken* TOSPRAXExprParser::GetNewExpToken() const
{
    // Checked before the allocation, so that an error here leaves no token behind.
    if (++FNodeCount > Limits.MaxNodes)
        LimitError("expression nodes", Limits.MaxNodes);
    auto* token = new TOSPRAXExprToken();
    token->TokenLiteral = SaveTokenLiteralString();
    token->Line = CurSaveTokenLine();
    token->Column = CurSaveTokenColumn();
    token->SourceObject = ObjectContext;
    return token;
}

// Measured at the start of the current token, not at FPtr, which is already behind it.
int32_t TOSPRAXExprParser::CurColumn() const
{
    return static_cast<int32_t>(FTokenPtr - FLinePtr) + FColumnOffset;
}

int32_t TOSPRAXExprParser::CurSaveTokenColumn() const
{
    // With the column offset of the marked token's line, which stays right after the scanner has moved on to
    // another line.
    if (FSave.Ptr == NoMark)
        return FSave.ColumnOffset;
    return static_cast<int32_t>(FSave.Ptr - FSave.LinePtr) + FSave.ColumnOffset;
}

// ---- Errors ---------------------------------------------------------------------------------------------------------

bool TOSPRAXExprParser::AtEndOfText(size_t APos) const
{
    const char c = CharAt(APos);
    return c == '\0' || c == '\r' || c == '\n';
}

// A list of exactly MaxListItems items is accepted.
void TOSPRAXExprParser::CheckListItems(size_t ACount) const
{
    if (ACount > size_t(Limits.MaxListItems))
        LimitError("items in a list", Limits.MaxListItems);
}

void TOSPRAXExprParser::LimitError(const std::string& AWhat, int32_t ALimit) const
{
    RaiseParseError(CurColumn(), CurLine(),
                    "Too many " + AWhat + " (more than " + std::to_string(ALimit) + ") in " + ErrorContext);
}

void TOSPRAXExprParser::RaiseParseError(int32_t AColumn, int32_t ALine, const std::string& AMessage) const
{
    RaiseEngineError(ErrorCode, {.DatabaseName = ErrorDBName,
                                 .TableName = ErrorTableName,
                                 .Message = AMessage,
                                 .Line = ALine,
                                 .Column = AColumn});
}

// The token code is printed as a character. The message says "Missing" when the current token
// starts at the end of the text, and otherwise quotes what was found.
void TOSPRAXExprParser::ExpectedTokenError(uint8_t AExpectedToken)
{
    const std::string expected(1, static_cast<char>(AExpectedToken));
    const std::string message = AtEndOfText(FTokenPtr)
                                    ? "Missing " + expected + " in " + ErrorContext
                                    : "Expected " + expected + " but instead found " + TokenLiteralString() + " in " +
                                          ErrorContext;
    RaiseParseError(CurColumn(), CurLine(), message);
}

void TOSPRAXExprParser::ExpectedExpressionError(std::string_view AExpectedExpression, bool ASaved)
{
    const std::string expected(AExpectedExpression);
    const std::string literal = ASaved ? SaveTokenLiteralString() : TokenLiteralString();
    const std::string message = FToken != tcEnd
                                    ? "Expected " + expected + " but instead found " + literal + " in " + ErrorContext
                                    : "Missing " + expected + " in " + ErrorContext;
    // With ASaved the error points at the mark and quotes the text from there on. The call must
    // not return, or the error would be raised a second time at the current token.
    if (ASaved)
        RaiseParseError(CurSaveTokenColumn(), CurSaveTokenLine(), message);
    RaiseParseError(CurColumn(), CurLine(), message);
}

void TOSPRAXExprParser::InvalidExpressionError(bool ASaved)
{
    const std::string literal = ASaved ? SaveTokenLiteralString() : TokenLiteralString();
    const std::string message = "Invalid expression " + literal + " found in " + ErrorContext;
    if (ASaved)
        RaiseParseError(CurSaveTokenColumn(), CurSaveTokenLine(), message);
    RaiseParseError(CurColumn(), CurLine(), message);
}

} // namespace osprax
