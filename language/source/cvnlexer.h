// The Object Pascal lexer: token and symbol types, the abstract line lexer and the dialect's concrete lexer, which
// turns one source line at a time into tokens and classifies words against the keyword tables.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"

// Kind of a token. The order is part of the source model (lines store it; a brace comment left open at the end of a
// line is carried to the next line as ttComment).
enum TCVNSourceTokenType : uint8_t {
    ttNone,
    ttControlChar, // any single character that starts no other token (";", ":", "(", "*", a character above 127 ...)
    ttDirective,   // "{$" ... "}"
    ttComment,     // "{" ... "}", or the part of one that lies on a line
    ttCommentLine, // "//" to the end of the line
    ttSymbol,      // an identifier or a word of the language (its class is the symbol type)
    ttString,      // a quoted string literal, quotes included
    ttChar,        // "#" and decimal digits
    ttInteger,     // decimal digits, or "$" and hexadecimal-part characters
    ttFloat,       // a number with "." or an exponent
};

// Class of a ttSymbol token; every other token has stNone.
enum TCVNSourceSymbolType : uint8_t {
    stNone,
    stKeyword,
    stConstant,
    stDataType,
    stIdentifier,
};

// The abstract line lexer. A caller scans one line at a time:
//   BeginLine(text, end type of the line before, ttNone for the first line);
//   while (NextToken()) { take TokenType(), TokenSymbolType(), TokenColumn(), TokenLength(), TokenTerminated();
//                         EndToken(); }
//   EndTokenType() is then the type the line ends in, to be passed to BeginLine of the next line.
// Columns count UTF-16 code units from 1. A character of code 0 ends the line for the lexer. The lexer raises
// nothing: malformed text gives unterminated tokens or control-character tokens. One caller at a time.
class TCVNSourceParser : public TCVNObject {
public:
    TCVNSourceParser() = default;
    ~TCVNSourceParser() override = default;

    void BeginLine(std::u16string_view AText, TCVNSourceTokenType AStartTokenType);
    // Scans the next token of the line; false when the line has no further token.
    virtual bool NextToken() = 0;
    // Makes the state the last token left open (a brace comment or none) the start of the next scan.
    virtual void EndToken();
    // Class of a word; stNone here.
    virtual TCVNSourceSymbolType GetSymbolType(std::u16string_view AText);

    // The text of the line being scanned.
    const String& Text() const { return FText; }
    TCVNSourceTokenType TokenType() const { return FTokenType; }
    TCVNSourceSymbolType TokenSymbolType() const { return FTokenSymbolType; }
    int32_t TokenColumn() const { return FTokenColumn; }
    int32_t TokenLength() const { return FTokenLength; }
    bool TokenTerminated() const { return FTokenTerminated; }
    // The characters of the token just scanned.
    std::u16string_view TokenText() const;
    int32_t Column() const { return FColumn; }
    TCVNSourceTokenType EndTokenType() const { return FEndTokenType; }

protected:
    // Moves to the next column; nothing once the end (or a character of code 0) has been reached.
    void Advance();

    String FText;
    int32_t FTextLength = 0;
    char16_t FSourceChar = 0;     // the character at FColumn, 0 past the end
    char16_t FNextSourceChar = 0; // the character after it, 0 past the end
    TCVNSourceTokenType FTokenType = ttNone;
    TCVNSourceSymbolType FTokenSymbolType = stNone;
    int32_t FTokenColumn = 0;
    int32_t FTokenLength = 0;
    bool FTokenTerminated = false;
    int32_t FColumn = 0;
    TCVNSourceTokenType FEndTokenType = ttNone;
};

// The lexer of the Object Pascal dialect. Each application owns one; the sources of its program and units are
// tokenized with it.
class TCVNObjectPascalParser : public TCVNSourceParser {
public:
    bool NextToken() override;
    // Constants ("false", "nil", "true") first, then type names, then reserved words, else stIdentifier; letters
    // compare without regard to ASCII case.
    TCVNSourceSymbolType GetSymbolType(std::u16string_view AText) override;
};
