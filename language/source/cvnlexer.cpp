// The Object Pascal lexer: one pass over the characters of a line with one character of look-ahead.
#include "language/source/cvnlexer.h"

#include "foundation/cvnkeywords.h"

namespace {

bool IsIdentStart(char16_t AChar)
{
    return (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'a' && AChar <= u'z') || AChar == u'_';
}

bool IsDigit(char16_t AChar) { return AChar >= u'0' && AChar <= u'9'; }

bool IsIdentPart(char16_t AChar) { return IsIdentStart(AChar) || IsDigit(AChar); }

// Every letter, not only "A" to "F": "$FFzz" is one token, which the compiler then refuses as a number.
bool IsHexPart(char16_t AChar) { return IsDigit(AChar) || (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'a' && AChar <= u'z'); }

} // namespace

void TCVNSourceParser::BeginLine(std::u16string_view AText, TCVNSourceTokenType AStartTokenType)
{
    FText.assign(AText);
    FTextLength = static_cast<int32_t>(FText.size());
    FSourceChar = 0;
    FNextSourceChar = 0;
    FTokenType = AStartTokenType;
    FTokenColumn = 0;
    FTokenLength = 0;
    FColumn = 0;
    FEndTokenType = ttNone;
    // FTokenSymbolType and FTokenTerminated keep their values: every token sets both before it is taken.
    Advance();
}

void TCVNSourceParser::Advance()
{
    if (FColumn != 0 && FSourceChar == 0)
        return;
    ++FColumn;
    if (FColumn > FTextLength) {
        FSourceChar = 0;
        return;
    }
    FSourceChar = FText[static_cast<size_t>(FColumn - 1)];
    FNextSourceChar = FColumn < FTextLength ? FText[static_cast<size_t>(FColumn)] : 0;
}

void TCVNSourceParser::EndToken() { FTokenType = FEndTokenType; }

TCVNSourceSymbolType TCVNSourceParser::GetSymbolType(std::u16string_view) { return stNone; }

std::u16string_view TCVNSourceParser::TokenText() const
{
    if (FTokenColumn < 1 || FTokenLength <= 0)
        return {};
    return std::u16string_view(FText).substr(static_cast<size_t>(FTokenColumn - 1), static_cast<size_t>(FTokenLength));
}

bool TCVNObjectPascalParser::NextToken()
{
    if (FSourceChar == 0) {
        // An empty line inside an open brace comment passes the comment on.
        FEndTokenType = FTokenType;
        return false;
    }
    if (FTokenType == ttComment) {
        // The line continues a brace comment: the token runs to the first "}" or the end of the line.
        FTokenColumn = FColumn;
        while (FSourceChar != 0 && FSourceChar != u'}')
            Advance();
        if (FSourceChar == u'}') {
            Advance();
            FTokenTerminated = true;
        } else {
            FTokenTerminated = false;
            FEndTokenType = ttComment;
        }
        FTokenType = ttComment;
        FTokenSymbolType = stNone;
    } else {
        while (FSourceChar >= 1 && FSourceChar <= 32)
            Advance();
        if (FSourceChar == 0)
            return false;
        FTokenTerminated = true;
        FEndTokenType = ttNone;
        FTokenColumn = FColumn;
        FTokenSymbolType = stNone;
        const char16_t c = FSourceChar;
        if (c == u'/' && FNextSourceChar == u'/') {
            FTokenType = ttCommentLine;
            while (FSourceChar != 0)
                Advance();
        } else if (c == u'{') {
            Advance();
            if (FSourceChar == u'$') {
                // A directive never continues onto the next line, even when it is unterminated.
                FTokenType = ttDirective;
                Advance();
                while (FSourceChar != 0 && FSourceChar != u'}')
                    Advance();
                if (FSourceChar == u'}')
                    Advance();
                else
                    FTokenTerminated = false;
            } else {
                // Braces do not nest: the first "}" closes the comment.
                FTokenType = ttComment;
                while (FSourceChar != 0 && FSourceChar != u'}')
                    Advance();
                if (FSourceChar == u'}') {
                    Advance();
                } else {
                    FTokenTerminated = false;
                    FEndTokenType = ttComment;
                }
            }
        } else if (IsIdentStart(c)) {
            FTokenType = ttSymbol;
            Advance();
            while (IsIdentPart(FSourceChar))
                Advance();
            FTokenSymbolType = GetSymbolType(std::u16string_view(FText).substr(
                static_cast<size_t>(FTokenColumn - 1), static_cast<size_t>(FColumn - FTokenColumn)));
        } else if (c == u'#') {
            FTokenType = ttChar;
            Advance();
            while (IsDigit(FSourceChar))
                Advance();
        } else if (c == u'$') {
            FTokenType = ttInteger;
            Advance();
            while (IsHexPart(FSourceChar))
                Advance();
        } else if (c == u'\'') {
            // A doubled quote stands for one quote inside the literal; strings never continue onto the next line.
            FTokenType = ttString;
            Advance();
            while (FSourceChar != 0 && (FSourceChar != u'\'' || FNextSourceChar == u'\'')) {
                if (FSourceChar == u'\'')
                    Advance();
                Advance();
            }
            if (FSourceChar == u'\'')
                Advance();
            else
                FTokenTerminated = false;
        } else if (IsDigit(c) || (c == u'.' && IsDigit(FNextSourceChar))) {
            FTokenType = c == u'.' ? ttFloat : ttInteger;
            Advance();
            while (IsDigit(FSourceChar))
                Advance();
            // The exponent flag is never reset: "1..10", "1.2.3" and "1e+5-3" are each one float token.
            bool exponent = false;
            while (FSourceChar != 0) {
                const char16_t n = FSourceChar;
                if (n == u'.') {
                    FTokenType = ttFloat;
                } else if (n == u'E' || n == u'e') {
                    FTokenType = ttFloat;
                    exponent = true;
                } else if (n == u'+' || n == u'-') {
                    if (!exponent)
                        break;
                } else if (!IsDigit(n)) {
                    break;
                }
                Advance();
            }
        } else {
            // "(*" is two control characters, not a comment; a character above 127 is a token of its own.
            FTokenType = ttControlChar;
            Advance();
        }
    }
    FTokenLength = FColumn - FTokenColumn;
    return true;
}

TCVNSourceSymbolType TCVNObjectPascalParser::GetSymbolType(std::u16string_view AText)
{
    if (FindKeyword(ConstantNames, AText) >= 0)
        return stConstant;
    if (FindKeyword(TypeNames, AText) >= 0)
        return stDataType;
    if (FindKeyword(ReservedWords, AText) >= 0)
        return stKeyword;
    return stIdentifier;
}
