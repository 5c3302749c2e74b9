// Tokens, lines, the line list and the two iterators of a source.
#include "language/source/cvnsourcelines.h"

#include <algorithm>
#include <climits>

#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"
#include "language/source/cvnsource.h"
#include "language/source/cvnsourcepos.h"

namespace {

// Tokens are held by value (about 48 bytes each), so the array grows in smaller steps than an array of pointers.
constexpr int32_t TokenGrowthBlock = 8;
constexpr int32_t LineGrowthBlock = 512;

// Covers the blank, the tab and the control characters. A no-break space, code 160, counts as
// text.
bool IsTrailingChar(char16_t AChar) { return AChar < 33; }

// The length of AText without its trailing characters below code 33.
size_t TrimmedLength(std::u16string_view AText)
{
    size_t n = AText.size();
    // The test for zero comes first, so a text made up of such characters ends at length 0 without
    // reading before its start.
    while (n > 0 && IsTrailingChar(AText[n - 1]))
        --n;
    return n;
}

// The text of a line from a 1-based column up to but excluding another, both clamped into the text.
std::u16string_view Slice(const String& AText, int32_t AFromColumn, int32_t AToColumn)
{
    // Clamping the end against the start makes a reversed range empty instead of failing. For
    // "hello", 2 to 4 gives "el", while 4 to 2 and 9 to 12 give nothing. The result is a view into
    // AText and ends with it.
    const int32_t length = static_cast<int32_t>(AText.size());
    const int32_t from = std::clamp(AFromColumn, 1, length + 1);
    const int32_t to = std::clamp(AToColumn, from, length + 1);
    return std::u16string_view(AText).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from));
}

} // namespace

// ---- Token ----------------------------------------------------------------------------------------------------------

String TCVNSourceToken::ReducedText() const
{
    // Tokens other than strings keep their text. A string loses its opening quote, and its closing
    // one only if it was terminated, so 'abc' with or without the last quote gives abc.
    if (FTokenType != ttString || FText.empty())
        return FText;
    std::u16string_view inner = std::u16string_view(FText).substr(1);
    if (FTerminated && !inner.empty())
        inner.remove_suffix(1);
    return UndoubleQuotes(u'\'', inner);
}

// Drops the two opening characters and, on a terminated token, a closing brace: "{$X name}"
// becomes "X name". The minimum guards texts shorter than two characters. The result is a view
// into the token's text and must not outlive it.
std::u16string_view TCVNSourceToken::DirectiveBody() const
{
    std::u16string_view body(FText);
    body.remove_prefix(std::min<size_t>(2, body.size()));
    if (FTerminated && !body.empty() && body.back() == u'}')
        body.remove_suffix(1);
    return body;
}

String TCVNSourceToken::Directive() const
{
    if (FTokenType != ttDirective)
        return FText;
    const std::u16string_view body = DirectiveBody();
    // Without a blank, find gives npos and substr then takes the whole body, so a directive
    // without a parameter comes back complete.
    return String(body.substr(0, body.find(u' ')));
}

String TCVNSourceToken::DirectiveParameter() const
{
    if (FTokenType != ttDirective)
        return FText;
    const std::u16string_view body = DirectiveBody();
    const size_t blank = body.find(u' ');
    // The first blank separates; further blanks belong to the parameter, so "{$X  a}" gives " a".
    return blank == std::u16string_view::npos ? String() : String(body.substr(blank + 1));
}

// Reports whether anything differed. TCVNSourceLine::Tokenize builds its modified flag from this,
// and that flag decides whether the following lines are scanned again, so a column shift alone
// counts as a change too.
bool TCVNSourceToken::Update(TCVNSourceTokenType ATokenType, TCVNSourceSymbolType ASymbolType, int32_t AFromColumn,
                             int32_t ALength, bool ATerminated, std::u16string_view AText)
{
    if (FTokenType == ATokenType && FSymbolType == ASymbolType && FFromColumn == AFromColumn && FLength == ALength &&
        FTerminated == ATerminated && FText == AText)
        return false;
    FTokenType = ATokenType;
    FSymbolType = ASymbolType;
    FFromColumn = AFromColumn;
    FLength = ALength;
    FTerminated = ATerminated;
    FText.assign(AText);
    return true;
}

// ---- Token list -----------------------------------------------------------------------------------------------------

TCVNSourceTokens::TCVNSourceTokens(TCVNSourceLine* ASourceLine) : FSourceLine(ASourceLine) {}

void TCVNSourceTokens::CheckIndex(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= FCount)
        throw Exception(u"Internal error: reference to out of bounds token index");
}

TCVNSourceToken* TCVNSourceTokens::GetToken(int32_t AIndex) const
{
    CheckIndex(AIndex);
    // The tokens lie by value in the array, so the pointer becomes invalid when the array grows or
    // the token is dropped.
    return const_cast<TCVNSourceToken*>(&FTokens[static_cast<size_t>(AIndex)]);
}

// A binary search, which needs the tokens in column order and without overlaps. ToColumn still
// belongs to the token. With tokens at columns 1 to 3 and 5 to 7, column 4 goes right past the
// first, then left of the second, and gives -1.
int32_t TCVNSourceTokens::IndexOf(int32_t AColumn) const
{
    int32_t low = 0, high = FCount - 1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const TCVNSourceToken* token = &FTokens[static_cast<size_t>(middle)];
        if (AColumn < token->FromColumn())
            high = middle - 1;
        else if (AColumn > token->ToColumn())
            low = middle + 1;
        else
            return middle;
    }
    return -1;
}

// Capacity only goes up. Clear and DeleteFrom leave it alone, so a line that is scanned again can
// reuse its memory.
void TCVNSourceTokens::Grow(int32_t ACount)
{
    if (ACount <= FCapacity)
        return;
    const int32_t capacity = ComputeCapacity(FCapacity, ACount, TokenGrowthBlock);
    if (capacity > FCapacity) {
        FTokens.reserve(static_cast<size_t>(capacity));
        FCapacity = capacity;
    }
}

void TCVNSourceTokens::Reserve(int32_t ACount) { Grow(ACount); }

// FCount must stay equal to the size of the array, since the index checks rely on it. The returned
// pointer holds until the array next grows.
TCVNSourceToken* TCVNSourceTokens::Add()
{
    Grow(FCount + 1);
    FTokens.emplace_back();
    ++FCount;
    return &FTokens.back();
}

// Removes the token at AIndex and all after it. An index equal to the count throws, so callers
// must first know that there is something to remove.
void TCVNSourceTokens::DeleteFrom(int32_t AIndex)
{
    CheckIndex(AIndex);
    FTokens.resize(static_cast<size_t>(AIndex));
    FCount = AIndex;
}

void TCVNSourceTokens::Clear()
{
    FTokens.clear();
    FCount = 0;
}

// ---- Line -----------------------------------------------------------------------------------------------------------

TCVNSourceLine::TCVNSourceLine(TCVNSource* ASource)
    : FSource(ASource), FTokens(this)
{
}

// Counts leading blanks, not tabs, and stops on the last character at the latest: "  ab" gives 3,
// three blanks give 3, and an empty line gives 1.
int32_t TCVNSourceLine::FirstColumn() const
{
    int32_t column = 1;
    while (column < Length() && FText[static_cast<size_t>(column - 1)] == u' ')
        ++column;
    return column;
}

// The character at AColumn is not included: column 3 of "abcd" gives "ab".
String TCVNSourceLine::GetTextTo(int32_t AColumn) const { return String(Slice(FText, 1, AColumn)); }

String TCVNSourceLine::GetTextWithin(int32_t AFromColumn, int32_t AToColumn) const
{
    return String(Slice(FText, AFromColumn, AToColumn));
}

String TCVNSourceLine::GetTextFrom(int32_t AColumn) const { return String(Slice(FText, AColumn, LastColumn())); }

// Leaves FModified alone, so trimming by itself does not mark the line as changed.
void TCVNSourceLine::TrimTrailing() { FText.resize(TrimmedLength(FText)); }

void TCVNSourceLine::AssignText(std::u16string_view AText)
{
    FText.assign(AText.substr(0, TrimmedLength(AText)));
    // Set even when the new text equals the old; LoadText clears the flag again when asked to.
    FModified = true;
}

void TCVNSourceLine::Truncate(int32_t AColumn)
{
    FText = GetTextTo(AColumn);
    FModified = true;
}

// Keeps what lies before AFromColumn and from AToColumn on: 2 to 4 in "abcdef" gives "adef".
// AFromColumn must not exceed AToColumn, or the part between them would appear twice.
void TCVNSourceLine::DeleteWithin(int32_t AFromColumn, int32_t AToColumn)
{
    FText = GetTextTo(AFromColumn) + GetTextFrom(AToColumn);
    FModified = true;
}

void TCVNSourceLine::DeleteTo(int32_t AColumn)
{
    FText = GetTextFrom(AColumn);
    FModified = true;
}

void TCVNSourceLine::InsertText(int32_t AColumn, std::u16string_view AText)
{
    if (AText.empty())
        return;
    // Columns below 1 insert at the front.
    const int32_t column = std::max(AColumn, 1);
    String text = GetTextTo(column);
    // An insertion beyond the line end fills the gap with blanks: "x" at column 5 of "ab" gives
    // "ab", two blanks and "x".
    if (static_cast<int32_t>(text.size()) < column - 1)
        text.append(static_cast<size_t>(column - 1) - text.size(), u' ');
    text.append(AText);
    // The new text is built apart because this tail is a view into FText, which must stay whole
    // until it has been copied.
    text.append(Slice(FText, column, LastColumn()));
    FText = std::move(text);
    FModified = true;
}

// AStartTokenType carries over what the previous line left open, and FEndTokenType hands the same
// on to the next line. Lines must therefore be tokenized from the top down.
void TCVNSourceLine::Tokenize(TCVNSourceTokenType AStartTokenType)
{
    TCVNSourceParser* parser = FSource->GetParser();
    if (parser == nullptr)
        return;
    FTokensModified = false;
    // The old count and end type are kept to be compared after the scan, when both have been
    // replaced.
    const int32_t oldCount = FTokens.Count();
    const TCVNSourceTokenType oldEndTokenType = FEndTokenType;
    // As on loading, trailing characters below code 33 go: once tokenized, a line never ends in blanks or tabs.
    TrimTrailing();
    // The line is scanned first, so that its token array is sized once.
    struct TScanned {
        TCVNSourceTokenType Type;
        TCVNSourceSymbolType Symbol;
        bool Terminated;
        int32_t Column, Length;
    };
    // One buffer per thread is reused from line to line, which saves an allocation for each. It
    // must be emptied first, as it still holds the tokens of the last line scanned.
    thread_local std::vector<TScanned> scanned;
    scanned.clear();
    parser->BeginLine(FText, AStartTokenType);
    while (parser->NextToken()) {
        scanned.push_back({parser->TokenType(), parser->TokenSymbolType(), parser->TokenTerminated(),
                           parser->TokenColumn(), parser->TokenLength()});
        // Has to follow the reading of the token's data and comes before NextToken is called
        // again.
        parser->EndToken();
    }
    FEndTokenType = parser->EndTokenType();
    const int32_t count = static_cast<int32_t>(scanned.size());
    FTokens.Reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        const TScanned& s = scanned[static_cast<size_t>(i)];
        // Existing tokens are overwritten in place, so that Update can compare old with new. New
        // ones are added once the old ones run out.
        TCVNSourceToken* token = i < FTokens.Count() ? FTokens.GetToken(i) : FTokens.Add();
        if (token->Update(s.Type, s.Symbol, s.Column, s.Length, s.Terminated,
                          std::u16string_view(FText).substr(static_cast<size_t>(s.Column - 1),
                                                            static_cast<size_t>(s.Length))))
            FTokensModified = true;
    }
    // Equal tokens are not proof that nothing changed. If five tokens shrink to the same first
    // three, no Update reports a difference but the count does. A changed end type or a first scan
    // counts as well.
    if (!FTokensModified)
        FTokensModified = count != oldCount || FEndTokenType != oldEndTokenType || !FTokenized;
    // Set after the test above, which needs to know whether the line had been scanned before.
    FTokenized = true;
    if (count < oldCount)
        FTokens.DeleteFrom(count);
}

bool TCVNSourceLine::FindTokenForward(int32_t& AIndex, TCVNSourceTokenType ATokenType,
                                      std::u16string_view AText) const
{
    // The search starts after AIndex, and -1 or less starts at the first token. The sum is made in
    // 64 bits so that INT32_MAX does not overflow. AIndex changes only on a match.
    const int64_t start = AIndex < -1 ? 0 : static_cast<int64_t>(AIndex) + 1;
    for (int64_t i = start; i < FTokens.Count(); ++i) {
        const TCVNSourceToken* token = FTokens.GetToken(static_cast<int32_t>(i));
        if (token->TokenType() == ATokenType && SameText(token->Text(), AText)) {
            AIndex = static_cast<int32_t>(i);
            return true;
        }
    }
    return false;
}

bool TCVNSourceLine::FindTokenBackward(int32_t& AIndex, TCVNSourceTokenType ATokenType,
                                       std::u16string_view AText) const
{
    // Starts before AIndex. Callers pass INT32_MAX to begin at the last token, which the minimum
    // brings down to the count.
    for (int32_t i = std::min(AIndex, FTokens.Count()) - 1; i >= 0; --i) {
        const TCVNSourceToken* token = FTokens.GetToken(i);
        if (token->TokenType() == ATokenType && SameText(token->Text(), AText)) {
            AIndex = i;
            return true;
        }
    }
    return false;
}

int32_t TCVNSourceLine::FindText(std::u16string_view AText, bool ACaseSensitive, bool ABackward,
                                 int32_t AStartColumn, int32_t AEndColumn) const
{
    // The flag is turned round here: this method is asked for backwards, while SearchText takes
    // forwards.
    return SearchText(FText, AText, ACaseSensitive, !ABackward, AStartColumn, AEndColumn);
}

// ---- Line list ------------------------------------------------------------------------------------------------------

TCVNSourceLines::TCVNSourceLines(TCVNSource* ASource) : FSource(ASource) {}

TCVNSourceLines::~TCVNSourceLines() = default;

void TCVNSourceLines::CheckIndex(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= FCount)
        throw Exception(u"Internal error: reference to out of bounds source line index");
}

// The index counts from 0 while positions count lines from 1, so callers pass the line number less
// one. An index outside the list throws instead of giving null.
TCVNSourceLine* TCVNSourceLines::GetLine(int32_t AIndex) const
{
    CheckIndex(AIndex);
    return FLines[static_cast<size_t>(AIndex)].get();
}

void TCVNSourceLines::Grow(int32_t ACount)
{
    if (ACount <= FCapacity)
        return;
    const int32_t capacity = ComputeCapacity(FCapacity, ACount, LineGrowthBlock);
    if (capacity > FCapacity) {
        FLines.reserve(static_cast<size_t>(capacity));
        FCapacity = capacity;
    }
}

void TCVNSourceLines::Clear()
{
    FLines.clear();
    FCount = 0;
}

// A new line starts out modified, since it has not been loaded or saved yet.
std::unique_ptr<TCVNSourceLine> TCVNSourceLines::NewLine(bool AEndNewLine)
{
    auto line = std::make_unique<TCVNSourceLine>(FSource);
    line->SetModified();
    line->SetEndNewLine(AEndNewLine);
    return line;
}

TCVNSourceLine* TCVNSourceLines::Add(bool AEndNewLine)
{
    Grow(FCount + 1);
    FLines.push_back(NewLine(AEndNewLine));
    ++FCount;
    // The one-based number of the new line (Insert passes a zero-based index): the source's breakpoints at or
    // after it move down.
    FSource->LineInserted(FCount);
    return FLines.back().get();
}

TCVNSourceLine* TCVNSourceLines::Insert(int32_t AIndex, bool AEndNewLine)
{
    // The place after the last line is valid for an insertion, but CheckIndex would refuse it.
    if (AIndex == FCount)
        return Add(AEndNewLine);
    CheckIndex(AIndex);
    Grow(FCount + 1);
    // Moving the list entries moves only their pointers. The lines keep their addresses, which
    // matters because each line's token list is built with a pointer to its line.
    TCVNSourceLine* line = FLines.insert(FLines.begin() + AIndex, NewLine(AEndNewLine))->get();
    ++FCount;
    FSource->LineInserted(AIndex);
    return line;
}

// Destroys the line, so pointers to it or its tokens end here. The source is told after the count
// has gone down.
void TCVNSourceLines::Delete(int32_t AIndex)
{
    CheckIndex(AIndex);
    FLines.erase(FLines.begin() + AIndex);
    --FCount;
    FSource->LineDeleted(AIndex);
}

void TCVNSourceLines::LoadText(std::u16string_view AText, bool AClearModified)
{
    const size_t length = AText.size();
    size_t position = 0;
    int32_t index = 0;
    while (position < length) {
        // Existing lines are reused, and with them their old tokens, so the next scan can tell
        // which lines really changed.
        TCVNSourceLine* line = index < FCount ? FLines[static_cast<size_t>(index)].get() : Add(false);
        // Every usual line end counts, so that a file written on any system gets its lines.
        const size_t lineBreak = AText.find_first_of(u"\r\n", position);
        if (lineBreak == std::u16string_view::npos) {
            line->AssignText(AText.substr(position));
            line->SetEndNewLine(false);
            position = length;
        } else {
            line->AssignText(AText.substr(position, lineBreak - position));
            line->SetEndNewLine(true);
            position = lineBreak + 1;
            // A carriage return and line feed pair is one break. "a\r\nb" gives two lines, the
            // second without a line end; "a\n" gives one line with a line end and no empty line
            // after it; an empty text gives none.
            if (AText[lineBreak] == u'\r' && position < length && AText[position] == u'\n')
                ++position;
        }
        if (AClearModified)
            line->ClearModified();
        ++index;
    }
    // Drops the lines left over from a longer earlier text.
    FLines.resize(static_cast<size_t>(index));
    FCount = index;
}

String TCVNSourceLines::BuildText(bool AClearModified)
{
    // The buffer is kept between calls to save allocations; the caller gets a copy.
    FTextBuilder.clear();
    // All lines are joined with the source's own line break, so a text loaded with mixed line ends
    // comes out uniform.
    const String& lineBreak = FSource->NewLine();
    for (int32_t i = 0; i < FCount; ++i) {
        TCVNSourceLine* line = FLines[static_cast<size_t>(i)].get();
        // Trims the stored line itself, not just the output, so buffer and built text agree.
        line->TrimTrailing();
        FTextBuilder += line->Text();
        // A last line without a line end stays without one, so a text that lacked a final break
        // does not gain it.
        if (line->EndNewLine())
            FTextBuilder += lineBreak;
        if (AClearModified && line->Modified()) {
            line->ClearModified();
            // The list index counts from 0 and RepaintLine gets the line number. The flag is
            // cleared before, so the line is already unmodified when the repaint is asked for.
            FSource->RepaintLine(i + 1);
        }
    }
    return FTextBuilder;
}

// Gives back the index of the last line scanned, which may lie beyond AToIndex when a change
// spreads. An empty range gives AToIndex back unchanged.
int32_t TCVNSourceLines::Tokenize(int32_t AFromIndex, int32_t AToIndex)
{
    const int32_t from = std::max(AFromIndex, 0);
    const int32_t to = std::min(AToIndex, FCount - 1);
    if (from > to)
        return AToIndex;
    // The line before the range must already be up to date, as its end type is where the scan
    // starts. The first line starts with ttNone.
    TCVNSourceTokenType startType = from < 1 ? ttNone : FLines[static_cast<size_t>(from - 1)]->EndTokenType();
    int32_t last = from;
    for (int32_t i = from; i <= to; ++i) {
        TCVNSourceLine* line = FLines[static_cast<size_t>(i)].get();
        line->Tokenize(startType);
        startType = line->EndTokenType();
        last = i;
    }
    // An opened or closed brace comment spreads for as long as it changes the tokens of the lines after.
    while (FLines[static_cast<size_t>(last)]->TokensModified() && last + 1 < FCount) {
        ++last;
        FLines[static_cast<size_t>(last)]->Tokenize(FLines[static_cast<size_t>(last - 1)]->EndTokenType());
    }
    return last;
}

int32_t TCVNSourceLines::IndexOfTokenAtPosition(const TCVNSourcePosition* APosition) const
{
    return GetLine(APosition->Line() - 1)->IndexOfTokenAtColumn(APosition->Column());
}

// ---- Token iterator -------------------------------------------------------------------------------------------------

TCVNSourceTokenIterator::TCVNSourceTokenIterator(TCVNSource* ASource) : FSource(ASource) {}

void TCVNSourceTokenIterator::MoveTo(int32_t ALine, int32_t AColumn)
{
    FLine = ALine;
    TCVNSourceLines* lines = FSource->Lines();
    // FLine keeps the number even outside the text, so that Refresh, Next and Prior can tell on
    // which side the iterator stands.
    if (ALine < 1 || ALine > lines->Count()) {
        FSourceLine = nullptr;
        FToken = nullptr;
        return;
    }
    FSourceLine = lines->GetLine(ALine - 1);
    FTokenIndex = FSourceLine->IndexOfTokenAtColumn(AColumn);
    FToken = FTokenIndex >= 0 ? FSourceLine->Tokens()->GetToken(FTokenIndex) : nullptr;
}

// ALine must be a valid line number, as GetLine throws otherwise. On a line without tokens the
// iterator still has a line but no token.
void TCVNSourceTokenIterator::StandOnLine(int32_t ALine)
{
    FLine = ALine;
    FSourceLine = FSource->Lines()->GetLine(ALine - 1);
    if (FSourceLine->Tokens()->Count() > 0) {
        FTokenIndex = 0;
        FToken = FSourceLine->Tokens()->First();
    } else {
        FTokenIndex = -1;
        FToken = nullptr;
    }
}

// Stops on the first line even if it is empty, whereas First goes on to the first line that has
// tokens.
void TCVNSourceTokenIterator::FirstLine()
{
    if (FSource->Lines()->Count() == 0) {
        FLine = 0;
        FSourceLine = nullptr;
        FToken = nullptr;
        return;
    }
    StandOnLine(1);
}

void TCVNSourceTokenIterator::NextLine()
{
    if (FLine >= 0 && FLine < FSource->Lines()->Count()) {
        StandOnLine(FLine + 1);
    } else {
        FSourceLine = nullptr;
        FToken = nullptr;
    }
}

void TCVNSourceTokenIterator::PriorLine()
{
    // Also works from one line past the end, which leads to the last line. The iterator lands on
    // the first token of the line, not on its last.
    if (FLine > 1 && FLine - 1 <= FSource->Lines()->Count()) {
        StandOnLine(FLine - 1);
    } else {
        FSourceLine = nullptr;
        FToken = nullptr;
    }
}

void TCVNSourceTokenIterator::LastLine()
{
    const int32_t count = FSource->Lines()->Count();
    if (count == 0) {
        // With no lines, 1 is one past the end, the place from which Prior looks backwards.
        FLine = 1;
        FSourceLine = nullptr;
        FToken = nullptr;
        return;
    }
    StandOnLine(count);
}

void TCVNSourceTokenIterator::First()
{
    // Stands before the first line and lets Next find the first token, so leading lines without
    // tokens are passed over.
    FLine = 0;
    FSourceLine = nullptr;
    FToken = nullptr;
    FTokenIndex = -1;
    Next();
}

void TCVNSourceTokenIterator::Last()
{
    FLine = FSource->Lines()->Count() + 1;
    FSourceLine = nullptr;
    FToken = nullptr;
    FTokenIndex = INT32_MAX;
    Prior();
}

// Starts with the line after FLine. If none has tokens, FLine stays on the last line without a
// source line, and in a source that has lines further calls of Next or Prior then do nothing.
bool TCVNSourceTokenIterator::ForwardToLineWithTokens()
{
    TCVNSourceLines* lines = FSource->Lines();
    while (FLine < lines->Count()) {
        ++FLine;
        TCVNSourceLine* line = lines->GetLine(FLine - 1);
        if (line->Tokens()->Count() > 0) {
            FSourceLine = line;
            FTokenIndex = 0;
            FToken = line->Tokens()->First();
            return true;
        }
    }
    FSourceLine = nullptr;
    FToken = nullptr;
    return false;
}

bool TCVNSourceTokenIterator::BackwardToLineWithTokens()
{
    TCVNSourceLines* lines = FSource->Lines();
    // FLine may lie far beyond the end after lines were deleted; brought to one past the last, its
    // first step back is a valid line.
    FLine = std::min(FLine, lines->Count() + 1);
    while (FLine > 1) {
        --FLine;
        TCVNSourceLine* line = lines->GetLine(FLine - 1);
        if (line->Tokens()->Count() > 0) {
            FSourceLine = line;
            FTokenIndex = line->Tokens()->Count() - 1;
            FToken = line->Tokens()->Last();
            return true;
        }
    }
    FSourceLine = nullptr;
    FToken = nullptr;
    return false;
}

void TCVNSourceTokenIterator::Next()
{
    if (FLine <= 0) {
        FLine = 0;
        ForwardToLineWithTokens();
        return;
    }
    if (FSourceLine == nullptr)
        return;
    if (FTokenIndex < FSourceLine->Tokens()->Count() - 1) {
        ++FTokenIndex;
        FToken = FSourceLine->Tokens()->GetToken(FTokenIndex);
        return;
    }
    // Places the index behind the last token, which is how it stays if no later line has tokens.
    FTokenIndex = FSourceLine->Tokens()->Count();
    ForwardToLineWithTokens();
}

void TCVNSourceTokenIterator::Prior()
{
    if (FLine > FSource->Lines()->Count()) {
        BackwardToLineWithTokens();
        return;
    }
    if (FSourceLine == nullptr)
        return;
    // The index may be out of date after the line was scanned again: index 7 in a line that now
    // has 4 tokens leads to index 3, the last one.
    const int32_t index = std::min(FTokenIndex, FSourceLine->Tokens()->Count()) - 1;
    if (index >= 0) {
        FTokenIndex = index;
        FToken = FSourceLine->Tokens()->GetToken(FTokenIndex);
        return;
    }
    FTokenIndex = -1;
    BackwardToLineWithTokens();
}

bool TCVNSourceTokenIterator::IsToken(TCVNSourceTokenType ATokenType, std::u16string_view AText) const
{
    return FToken != nullptr && FToken->TokenType() == ATokenType && SameText(FToken->Text(), AText);
}

// Works on copies of the line and index, so the iterator stays where it was if nothing is found.
// The current token itself is not considered.
bool TCVNSourceTokenIterator::FindNext(TCVNSourceTokenType ATokenType, std::u16string_view AText)
{
    TCVNSourceLines* lines = FSource->Lines();
    int32_t line = FLine;
    int32_t index = FTokenIndex;
    if (line < 1) {
        line = 1;
        index = -1;
    }
    // Later lines are searched from their first token, hence the reset to -1.
    for (; line <= lines->Count(); ++line, index = -1) {
        TCVNSourceLine* sourceLine = lines->GetLine(line - 1);
        if (sourceLine->FindTokenForward(index, ATokenType, AText)) {
            FLine = line;
            FSourceLine = sourceLine;
            FTokenIndex = index;
            FToken = sourceLine->Tokens()->GetToken(index);
            return true;
        }
    }
    return false;
}

bool TCVNSourceTokenIterator::FindPrior(TCVNSourceTokenType ATokenType, std::u16string_view AText)
{
    TCVNSourceLines* lines = FSource->Lines();
    int32_t line = FLine;
    int32_t index = FTokenIndex;
    if (line > lines->Count()) {
        line = lines->Count();
        // From past the end, the search takes in the whole last line. The loop sets the same value
        // for each earlier line.
        index = INT32_MAX;
    }
    for (; line >= 1; --line, index = INT32_MAX) {
        TCVNSourceLine* sourceLine = lines->GetLine(line - 1);
        if (sourceLine->FindTokenBackward(index, ATokenType, AText)) {
            FLine = line;
            FSourceLine = sourceLine;
            FTokenIndex = index;
            FToken = sourceLine->Tokens()->GetToken(index);
            return true;
        }
    }
    return false;
}

// Remembers line and column rather than the token, because a token pointer may not survive the
// next scan of its line.
std::unique_ptr<TCVNSourcePosition> TCVNSourceTokenIterator::GetBookmark() const
{
    auto bookmark = std::make_unique<TCVNSourcePosition>(FSource, false);
    bookmark->MoveTo(FLine, Column());
    return bookmark;
}

void TCVNSourceTokenIterator::RestoreBookmark(std::unique_ptr<TCVNSourcePosition>& ABookmark)
{
    if (!ABookmark)
        return;
    // Takes the bookmark out of the caller's pointer, which is then null, and frees it on return.
    // A bookmark thus works once, and a second call does nothing.
    const std::unique_ptr<TCVNSourcePosition> bookmark = std::move(ABookmark);
    MoveTo(bookmark->Line(), bookmark->Column());
}

// Fetches line and token again after the text has changed, keeping the line number and token
// index. If the line no longer exists, the iterator goes to the last token of the source.
void TCVNSourceTokenIterator::Refresh()
{
    TCVNSourceLines* lines = FSource->Lines();
    if (FLine > lines->Count()) {
        Last();
        return;
    }
    if (FLine < 1) {
        FSourceLine = nullptr;
        FToken = nullptr;
        return;
    }
    FSourceLine = lines->GetLine(FLine - 1);
    TCVNSourceTokens* tokens = FSourceLine->Tokens();
    // With fewer tokens than before, the last one is taken; on a line without tokens the index
    // becomes -1 and the token null.
    if (FTokenIndex < 0 || FTokenIndex >= tokens->Count()) {
        FTokenIndex = tokens->Count() - 1;
        FToken = FTokenIndex >= 0 ? tokens->GetToken(FTokenIndex) : nullptr;
    } else {
        FToken = tokens->GetToken(FTokenIndex);
    }
}

// ---- Word iterator --------------------------------------------------------------------------------------------------

TCVNSourceWordIterator::TCVNSourceWordIterator(TCVNSource* ASource) : FSource(ASource) {}

// False outside the line, so the loops that widen a word stop at both ends without checks of their
// own.
bool TCVNSourceWordIterator::IsWordAt(int32_t AColumn) const
{
    return FSourceLine != nullptr && AColumn >= 1 && AColumn <= FSourceLine->Length() &&
           TCVNSource::IsWordChar(FSourceLine->Text()[static_cast<size_t>(AColumn - 1)]);
}

// Unlike the token iterator's MoveTo, this throws for a line outside the text, so callers check
// first. The current word stays the old one until a search is run.
void TCVNSourceWordIterator::MoveTo(int32_t ALine, int32_t AColumn)
{
    FLine = ALine;
    FColumn = AColumn;
    FSourceLine = FSource->Lines()->GetLine(ALine - 1);
}

void TCVNSourceWordIterator::WordAt()
{
    if (FSourceLine == nullptr || FSourceLine->Length() == 0) {
        FColumn = 0;
        FWord.clear();
        return;
    }
    // A column beyond the end falls back to the last character: in "foo bar", column 20 becomes 7
    // and gives "bar" with the column set to 5. Callers that need the word to hold their column
    // must test for it.
    int32_t column = FColumn <= 0 ? 1 : std::min(FColumn, FSourceLine->LastColumn() - 1);
    // On a character outside a word the word becomes empty and the column stays.
    if (!IsWordAt(column)) {
        FWord.clear();
        return;
    }
    int32_t last = column;
    while (IsWordAt(column - 1))
        --column;
    while (IsWordAt(last + 1))
        ++last;
    FColumn = column;
    FWord = FSourceLine->GetTextWithin(column, last + 1);
}

void TCVNSourceWordIterator::NextWordInLine()
{
    if (FSourceLine == nullptr) {
        FColumn = 0;
        FWord.clear();
        return;
    }
    // Column 0 means before the line, so a word at column 1 is taken; from column 1 or later the
    // word there is skipped first. In "foo bar", 0 gives "foo" and 1 gives "bar".
    int32_t column = FColumn <= 0 ? 1 : FColumn;
    if (FColumn > 0)
        while (IsWordAt(column))
            ++column;
    while (column < FSourceLine->LastColumn() && !IsWordAt(column))
        ++column;
    if (column < FSourceLine->LastColumn()) {
        int32_t last = column;
        while (IsWordAt(last + 1))
            ++last;
        FColumn = column;
        FWord = FSourceLine->GetTextWithin(column, last + 1);
    } else {
        // With no further word the column goes to the line end, which Next takes as the sign to go
        // on to the next line.
        FColumn = FSourceLine->LastColumn();
        FWord.clear();
    }
}

void TCVNSourceWordIterator::PriorWordInLine()
{
    if (FSourceLine == nullptr) {
        FColumn = 0;
        FWord.clear();
        return;
    }
    int32_t column;
    // At or past the line end the last word has not been passed yet and is taken: column 8 in "foo
    // bar" gives "bar". Further left, the word at the column is skipped, so column 6 gives "foo".
    if (FColumn >= FSourceLine->LastColumn()) {
        column = FSourceLine->LastColumn() - 1;
    } else {
        column = FColumn;
        while (IsWordAt(column))
            --column;
    }
    while (column >= 1 && !IsWordAt(column))
        --column;
    if (column >= 1) {
        const int32_t last = column;
        while (IsWordAt(column - 1))
            --column;
        FColumn = column;
        FWord = FSourceLine->GetTextWithin(column, last + 1);
    } else {
        // Column 0 with an empty word says that no earlier word exists in the line.
        FColumn = 0;
        FWord.clear();
    }
}

void TCVNSourceWordIterator::SetNoLine(int32_t ALine)
{
    FLine = ALine;
    FSourceLine = nullptr;
    FColumn = 0;
    FWord.clear();
}

void TCVNSourceWordIterator::Next()
{
    if (FLine != 0 && FSourceLine == nullptr)
        return;
    // Within a line this can end at the line end with an empty word, which is a stop of its own.
    // The next call moves to the following line.
    if (FSourceLine != nullptr && FColumn > 0 && FColumn < FSourceLine->LastColumn()) {
        NextWordInLine();
        return;
    }
    TCVNSourceLines* lines = FSource->Lines();
    // Resets the column to 0, so that the first word of the new line is taken even if it starts at
    // column 1. An empty line is a stop with an empty word.
    SetNoLine(FLine + 1);
    if (FLine >= 1 && FLine <= lines->Count()) {
        FSourceLine = lines->GetLine(FLine - 1);
        NextWordInLine();
    }
}

void TCVNSourceWordIterator::Prior()
{
    TCVNSourceLines* lines = FSource->Lines();
    // One past the last line there is no source line to search, but the way back into the text is
    // still open.
    const bool afterEnd = FLine == lines->Count() + 1;
    if (!afterEnd) {
        if (FSourceLine == nullptr)
            return;
        PriorWordInLine();
        if (!FWord.empty())
            return;
    }
    SetNoLine(FLine - 1);
    if (FLine >= 1 && FLine <= lines->Count()) {
        FSourceLine = lines->GetLine(FLine - 1);
        // Stops at the end of the earlier line with an empty word; the next call then finds that
        // line's last word.
        FColumn = FSourceLine->LastColumn();
    }
}

void TCVNSourceWordIterator::First()
{
    SetNoLine(0);
    Next();
}

// Ends after the text of the last line with an empty word, so one more Prior is needed to reach
// the last word.
void TCVNSourceWordIterator::Last()
{
    SetNoLine(FSource->Lines()->Count() + 1);
    Prior();
}
