// The text of a source as tokenized lines: the token, the token list of a line, the line, the line list with text
// loading, text building and incremental re-tokenizing, and the token and word iterators that walk a source.
// Lines and columns count from 1 (columns in UTF-16 code units); an index into a list counts from 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "language/source/cvnlexer.h"

class TCVNSource;
class TCVNSourceLine;
class TCVNSourcePosition;

// One token of a line, as the lexer described it, with its characters. Tokens are held by value in their line's
// list: a pointer to one stays valid until the line is tokenized again (iterators re-read theirs with Refresh).
class TCVNSourceToken {
public:
    TCVNSourceTokenType TokenType() const { return FTokenType; }
    TCVNSourceSymbolType SymbolType() const { return FSymbolType; }
    int32_t FromColumn() const { return FFromColumn; }
    int32_t Length() const { return FLength; }
    bool Terminated() const { return FTerminated; }
    const String& Text() const { return FText; }
    int32_t ToColumn() const { return FFromColumn + FLength - 1; }

    // A string literal without its quotes (the last character is dropped only when the token is terminated) and
    // with every doubled quote reduced to one; any other token's text.
    String ReducedText() const;
    // The name of a directive: the text after "{$" up to the closing "}" (or the end), cut before the first blank.
    String Directive() const;
    // The parameter of a directive: the text after the first blank that follows "{$", up to the closing "}" (or the
    // end). Empty for a directive without a blank (such as "{$ENDIF}").
    String DirectiveParameter() const;

    // Stores the six values; false (and nothing changed) when all equal the stored ones.
    bool Update(TCVNSourceTokenType ATokenType, TCVNSourceSymbolType ASymbolType, int32_t AFromColumn, int32_t ALength,
                bool ATerminated, std::u16string_view AText);

private:
    // The text of a directive between "{$" and its closing "}".
    std::u16string_view DirectiveBody() const;

    TCVNSourceTokenType FTokenType = ttNone;
    TCVNSourceSymbolType FSymbolType = stNone;
    int32_t FFromColumn = 0;
    int32_t FLength = 0;
    bool FTerminated = false;
    String FText;
};

// The tokens of one line, in column order, in one array (a line costs one allocation for all its tokens).
class TCVNSourceTokens : public TCVNObject {
public:
    explicit TCVNSourceTokens(TCVNSourceLine* ASourceLine);

    TCVNSourceLine* SourceLine() const { return FSourceLine; }
    int32_t Count() const { return FCount; }
    // The index checks raise "Internal error: reference to out of bounds token index".
    TCVNSourceToken* GetToken(int32_t AIndex) const;
    TCVNSourceToken* operator[](int32_t AIndex) const { return GetToken(AIndex); }
    TCVNSourceToken* First() const { return GetToken(0); }
    TCVNSourceToken* Last() const { return GetToken(FCount - 1); }
    // The index of the token that covers the column, -1 between or outside the tokens (binary search).
    int32_t IndexOf(int32_t AColumn) const;
    // Appends a new empty token.
    TCVNSourceToken* Add();
    // Makes room for ACount tokens at once (the line's tokenizing knows how many it will hold), so that the array
    // grows at most once per tokenizing.
    void Reserve(int32_t ACount);
    // Frees the tokens from AIndex to the end.
    void DeleteFrom(int32_t AIndex);
    void Clear();

protected:
    virtual void Grow(int32_t ACount);

private:
    void CheckIndex(int32_t AIndex) const;

    TCVNSourceLine* FSourceLine;
    std::vector<TCVNSourceToken> FTokens;
    int32_t FCapacity = 0;
    int32_t FCount = 0;
};

// One line of a source: its text (without the line break), its tokens and the token type it ends in.
class TCVNSourceLine : public TCVNObject {
public:
    explicit TCVNSourceLine(TCVNSource* ASource);

    TCVNSource* Source() const { return FSource; }
    const String& Text() const { return FText; }
    TCVNSourceTokens* Tokens() const { return &FTokens; }
    bool TokensModified() const { return FTokensModified; }
    TCVNSourceTokenType EndTokenType() const { return FEndTokenType; }
    bool EndNewLine() const { return FEndNewLine; }
    bool Modified() const { return FModified; }
    int32_t Length() const { return static_cast<int32_t>(FText.size()); }
    // The first column whose character is not a blank (1 for an empty line).
    int32_t FirstColumn() const;
    // The column just after the last character.
    int32_t LastColumn() const { return Length() + 1; }

    // Column arithmetic.
    int32_t GetCountTo(int32_t AColumn) const { return AColumn - 1; }
    int32_t GetCountWithin(int32_t AFromColumn, int32_t AToColumn) const { return AToColumn - AFromColumn; }
    int32_t GetCountFrom(int32_t AColumn) const { return LastColumn() - AColumn; }
    // The characters before AColumn; from AFromColumn up to but excluding AToColumn; from AColumn to the end.
    String GetTextTo(int32_t AColumn) const;
    String GetTextWithin(int32_t AFromColumn, int32_t AToColumn) const;
    String GetTextFrom(int32_t AColumn) const;

    // Text changes; each sets Modified.
    // The text with trailing characters below code 33 removed.
    void AssignText(std::u16string_view AText);
    void Truncate(int32_t AColumn);
    void DeleteWithin(int32_t AFromColumn, int32_t AToColumn);
    void DeleteTo(int32_t AColumn);
    // Inserts AText before AColumn, padding the line with blanks when AColumn lies beyond its end.
    void InsertText(int32_t AColumn, std::u16string_view AText);
    void SetEndNewLine(bool AValue) { FEndNewLine = AValue; }
    void SetModified() { FModified = true; }
    void ClearModified() { FModified = false; }

    // Tokenizes the line with the source's lexer, starting in AStartTokenType; nothing for a source without one.
    void Tokenize(TCVNSourceTokenType AStartTokenType);
    int32_t IndexOfTokenAtColumn(int32_t AColumn) const { return FTokens.IndexOf(AColumn); }
    // The next (previous) token after (before) AIndex of the type whose text equals AText without regard to case.
    bool FindTokenForward(int32_t& AIndex, TCVNSourceTokenType ATokenType, std::u16string_view AText) const;
    bool FindTokenBackward(int32_t& AIndex, TCVNSourceTokenType ATokenType, std::u16string_view AText) const;
    // The column of AText between the two columns (forwards unless ABackward), 0 when absent.
    int32_t FindText(std::u16string_view AText, bool ACaseSensitive, bool ABackward, int32_t AStartColumn,
                     int32_t AEndColumn) const;

    // Removes trailing characters below code 33 (done on tokenizing and on building the text).
    void TrimTrailing();

private:
    TCVNSource* FSource;
    String FText;
    mutable TCVNSourceTokens FTokens; // owned; handed out as the line's mutable part
    bool FTokensModified = false;
    TCVNSourceTokenType FEndTokenType = ttNone;
    bool FEndNewLine = false;
    bool FModified = false;
    // A line that was never tokenized reports its first tokenizing as a change, so that re-tokenizing goes on to
    // the line after a newly inserted one (which was tokenized after another line).
    bool FTokenized = false;
};

// The lines of a source.
class TCVNSourceLines : public TCVNObject {
public:
    explicit TCVNSourceLines(TCVNSource* ASource);
    ~TCVNSourceLines() override;

    TCVNSource* Source() const { return FSource; }
    int32_t Count() const { return FCount; }
    // Raises "Internal error: reference to out of bounds source line index" outside 0 to Count - 1.
    TCVNSourceLine* GetLine(int32_t AIndex) const;
    TCVNSourceLine* operator[](int32_t AIndex) const { return GetLine(AIndex); }
    void Clear();
    // Appends an empty, modified line and tells the source, passing the one-based number of the new line.
    TCVNSourceLine* Add(bool AEndNewLine);
    // Places an empty, modified line at AIndex (Add when AIndex is the count) and tells the source, passing AIndex.
    TCVNSourceLine* Insert(int32_t AIndex, bool AEndNewLine);
    // Frees the line and tells the source, passing AIndex.
    void Delete(int32_t AIndex);

    // Fills the lines from a text. A line ends at CR LF, at a lone LF or at a lone CR; a text that ends with a line
    // break gives no empty line after it, an empty text no line. Line objects are reused; surplus ones are freed.
    // The lines are not tokenized here.
    void LoadText(std::u16string_view AText, bool AClearModified);
    // The text: each line (trailing characters below code 33 removed, which the line keeps), followed by the
    // source's line-break text when it has EndNewLine. With AClearModified, each modified line is cleared and
    // repainted.
    String BuildText(bool AClearModified);
    String Text() { return BuildText(false); }

    // Tokenizes the lines AFromIndex to AToIndex, then the following lines for as long as their tokens change.
    // Answers the index of the last line tokenized (AToIndex when none was).
    int32_t Tokenize(int32_t AFromIndex, int32_t AToIndex);
    // The token index at the position; the position's line must exist.
    int32_t IndexOfTokenAtPosition(const TCVNSourcePosition* APosition) const;

protected:
    virtual void Grow(int32_t ACount);

private:
    void CheckIndex(int32_t AIndex) const;
    std::unique_ptr<TCVNSourceLine> NewLine(bool AEndNewLine);

    TCVNSource* FSource;
    std::vector<std::unique_ptr<TCVNSourceLine>> FLines;
    int32_t FCapacity = 0;
    int32_t FCount = 0;
    String FTextBuilder;
};

// Walks the tokens of a source across lines: the compiler's view of a source's text.
class TCVNSourceTokenIterator : public TCVNObject {
public:
    explicit TCVNSourceTokenIterator(TCVNSource* ASource);

    int32_t Line() const { return FLine; }
    TCVNSourceLine* SourceLine() const { return FSourceLine; }
    TCVNSourceToken* Token() const { return FToken; }
    int32_t TokenIndex() const { return FTokenIndex; }
    // The token's first column (1 without a token) and length (0 without one).
    int32_t Column() const { return FToken != nullptr ? FToken->FromColumn() : 1; }
    int32_t Length() const { return FToken != nullptr ? FToken->Length() : 0; }

    // Stands on the token that covers the position (no token between tokens; no line outside the source).
    void MoveTo(int32_t ALine, int32_t AColumn);
    // Line moves: stand on the first token of that line (none when it has none).
    void FirstLine();
    void NextLine();
    void PriorLine();
    void LastLine();
    void First();
    void Last();
    // The next (previous) token, skipping lines without tokens; past the end (before the start) no token and no
    // line, until the iterator is repositioned.
    void Next();
    void Prior();
    bool IsToken(TCVNSourceTokenType ATokenType, std::u16string_view AText) const;
    // Searches after (before) the current token; on a hit the iterator stands on it, on a miss nothing moves.
    bool FindNext(TCVNSourceTokenType ATokenType, std::u16string_view AText);
    bool FindPrior(TCVNSourceTokenType ATokenType, std::u16string_view AText);
    // A new unvalidated position at (Line, Column), owned by the caller.
    std::unique_ptr<TCVNSourcePosition> GetBookmark() const;
    // Moves to the bookmark's line and column and frees it (also when the move raises); nothing for nil.
    void RestoreBookmark(std::unique_ptr<TCVNSourcePosition>& ABookmark);
    // Re-reads the current line and token after the lines changed.
    void Refresh();

private:
    void StandOnLine(int32_t ALine);
    // Moves forward (backward) from FLine to the next (previous) line with tokens; false when there is none.
    bool ForwardToLineWithTokens();
    bool BackwardToLineWithTokens();

    TCVNSource* FSource;
    int32_t FLine = 0;
    TCVNSourceLine* FSourceLine = nullptr;
    TCVNSourceToken* FToken = nullptr;
    int32_t FTokenIndex = -1;
};

// Walks the words of a source: runs of "0" to "9", "A" to "Z", "_" and "a" to "z".
class TCVNSourceWordIterator : public TCVNObject {
public:
    explicit TCVNSourceWordIterator(TCVNSource* ASource);

    int32_t Line() const { return FLine; }
    TCVNSourceLine* SourceLine() const { return FSourceLine; }
    const String& Word() const { return FWord; }
    int32_t Column() const { return FColumn; }
    int32_t Length() const { return static_cast<int32_t>(FWord.size()); }

    // Sets the line and column (the line must exist); the word is not changed.
    void MoveTo(int32_t ALine, int32_t AColumn);
    // The word under the column (its first column), or an empty word.
    void WordAt();
    void NextWordInLine();
    void PriorWordInLine();
    void Next();
    void Prior();
    void First();
    void Last();

private:
    bool IsWordAt(int32_t AColumn) const;
    void SetNoLine(int32_t ALine);

    TCVNSource* FSource;
    int32_t FLine = 0;
    TCVNSourceLine* FSourceLine = nullptr;
    String FWord;
    int32_t FColumn = 0;
};
