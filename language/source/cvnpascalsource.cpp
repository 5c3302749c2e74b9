// The Object Pascal source's scanner (token tests, significant-token moves, marks, reading and editing primitives,
// section predicates and searches), its unit references in "uses" and "contains" clauses and its headers.
#include "language/source/cvnpascalsource.h"

#include <algorithm>

namespace {

// Continuation lines of a reflowed clause wrap once a line has reached this many characters.
constexpr int32_t ClauseLineLength = 80;

// ScanClause counts nesting depth with this test and IsConditionalEnd. A directive that neither
// accepts, such as "ELSE", leaves the depth as it is, because the text after it still lies inside
// the same conditional part.
bool IsConditionalStart(std::u16string_view ADirective)
{
    return SameText(ADirective, u"IFDEF") || SameText(ADirective, u"IFNDEF") || SameText(ADirective, u"IF") ||
           SameText(ADirective, u"IFOPT");
}

// Either closing word ends a part, whichever word opened it: the two are not paired by kind, and a
// depth count needs no more.
bool IsConditionalEnd(std::u16string_view ADirective)
{
    return SameText(ADirective, u"ENDIF") || SameText(ADirective, u"IFEND");
}

} // namespace

// Each place names the header keyword, the section keyword, the clause keyword and the stop test
// that bounds the search. The stop test here ends at "implementation", so a "uses" of the
// implementation section is never taken for the one of the interface.
const TCVNObjectPascalSource::TClausePlace TCVNObjectPascalSource::UnitInterfacePlace = {
    u"unit", u"interface", u"uses", &TCVNObjectPascalSource::IsInterfaceEnd};
// IsImplementationEnd does not stop at "implementation", so the one stop test serves the whole
// way: from the header through the interface section to the section keyword and on to the clause.
const TCVNObjectPascalSource::TClausePlace TCVNObjectPascalSource::UnitImplementationPlace = {
    u"unit", u"implementation", u"uses", &TCVNObjectPascalSource::IsImplementationEnd};
// An empty section keyword makes FindSection succeed right after the header, so the clause is
// searched from there up to "begin" or the end of the source.
const TCVNObjectPascalSource::TClausePlace TCVNObjectPascalSource::ProgramUsesPlace = {
    u"project", u"", u"uses", &TCVNObjectPascalSource::IsProgramBodyStart};
const TCVNObjectPascalSource::TClausePlace TCVNObjectPascalSource::ProgramContainsPlace = {
    u"project", u"", u"contains", &TCVNObjectPascalSource::IsProgramBodyStart};

// AUnit may be null: the parser falls back to the base class, and the breakpoint hooks and Report
// then do nothing. Each mark has a range of its own, and FGenerateRange is the working range of
// the edits, so that an edit can collapse it apart from the mark it was assigned from.
TCVNObjectPascalSource::TCVNObjectPascalSource(ICVNSourceFile* AFile, ICVNSourceUnit* AUnit)
    : TCVNSource(AFile), FUnit(AUnit), FGenerateRange(std::make_unique<TCVNSourceRange>(this, true)),
      FDeclarationRange(std::make_unique<TCVNSourceRange>(this, true)),
      FClassIdentifierRange(std::make_unique<TCVNSourceRange>(this, true)),
      FIdentifierRange(std::make_unique<TCVNSourceRange>(this, true)),
      FConstantRange(std::make_unique<TCVNSourceRange>(this, true)),
      FBlockRange(std::make_unique<TCVNSourceRange>(this, true))
{
}

// The ranges go with their unique_ptr members. FUnit is a plain pointer that is not deleted here.
TCVNObjectPascalSource::~TCVNObjectPascalSource() = default;

// ---- Overrides ------------------------------------------------------------------------------------------------------

TCVNSourceParser* TCVNObjectPascalSource::GetParser()
{
    return FUnit != nullptr ? FUnit->GetSourceParser() : TCVNSource::GetParser();
}

String TCVNObjectPascalSource::GetLineCommentText() { return u"//"; }

// The breakpoint hooks pass the line on to the unit, which binds it to compiled code. In a source
// without a unit the breakpoints exist in the list only.
void TCVNObjectPascalSource::SetBreakpoint(int32_t ALine)
{
    if (FUnit != nullptr)
        FUnit->SetBreakpoint(ALine);
}

void TCVNObjectPascalSource::ClearBreakpoint(int32_t ALine)
{
    if (FUnit != nullptr)
        FUnit->ClearBreakpoint(ALine);
}

void TCVNObjectPascalSource::EnableBreakpoint(int32_t ALine)
{
    if (FUnit != nullptr)
        FUnit->EnableBreakpoint(ALine);
}

void TCVNObjectPascalSource::DisableBreakpoint(int32_t ALine)
{
    if (FUnit != nullptr)
        FUnit->DisableBreakpoint(ALine);
}

// Without a unit no line is valid, so a breakpoint of such a source is not valid even while it is
// enabled.
bool TCVNObjectPascalSource::BreakpointValid(int32_t ALine)
{
    return FUnit != nullptr && FUnit->BreakpointValid(ALine);
}

void TCVNObjectPascalSource::BreakpointsChanged()
{
    if (FUnit != nullptr)
        FUnit->BreakpointsChanged();
}

// ---- Token tests and moves ------------------------------------------------------------------------------------------

bool TCVNObjectPascalSource::IsSignificant(const TCVNSourceToken* AToken)
{
    // Directives count as insignificant along with both kinds of comment. The token must not be
    // null, so callers test Current() first.
    const TCVNSourceTokenType type = AToken->TokenType();
    return type != ttDirective && type != ttComment && type != ttCommentLine;
}

// An empty text accepts any symbol, whether identifier or reserved word. The type test comes
// first, so a string literal that holds the same word does not match.
bool TCVNObjectPascalSource::IsSymbol(std::u16string_view AText)
{
    const TCVNSourceToken* token = Current();
    return token != nullptr && token->TokenType() == ttSymbol && (AText.empty() || SameText(token->Text(), AText));
}

bool TCVNObjectPascalSource::IsConstant(std::u16string_view AText)
{
    // A constant is a string literal or one of the words the lexer classes as stConstant ("false",
    // "nil", "true"). Numbers and "#" characters are refused.
    const TCVNSourceToken* token = Current();
    if (token == nullptr)
        return false;
    if (token->TokenType() != ttString && !(token->TokenType() == ttSymbol && token->SymbolType() == stConstant))
        return false;
    // The comparison uses the token's ReducedText, the same form ReadConstant returns, and not the
    // raw text that IsSymbol compares.
    return AText.empty() || SameText(token->ReducedText(), AText);
}

bool TCVNObjectPascalSource::IsControlChar(char16_t AChar)
{
    // The lexer makes a control character a token of its own, so one character is compared. The
    // type test keeps a quoted ';' from passing as the end of a statement.
    const TCVNSourceToken* token = Current();
    return token != nullptr && token->TokenType() == ttControlChar && token->Text().size() == 1 &&
           token->Text()[0] == AChar;
}

String TCVNObjectPascalSource::TokenText()
{
    const TCVNSourceToken* token = Current();
    return token != nullptr ? token->Text() : String();
}

bool TCVNObjectPascalSource::IsRoutineKeyword()
{
    return IsSymbol(u"function") || IsSymbol(u"procedure") || IsSymbol(u"constructor") || IsSymbol(u"destructor");
}

// Moves on at least one token, even from a comment. Passing a comment or directive sets
// FHasComments, which is not cleared here; a caller that only looks ahead has to save the flag and
// put it back, or IsEmptyBlock would count comments that lie outside the block.
void TCVNObjectPascalSource::NextSignificant()
{
    Iterator()->Next();
    while (Current() != nullptr && !IsSignificant(Current())) {
        FHasComments = true;
        Iterator()->Next();
    }
}

// The counterpart backwards, with the same effect on FHasComments. Current() is null afterwards
// when no significant token stands before.
void TCVNObjectPascalSource::PriorSignificant()
{
    Iterator()->Prior();
    while (Current() != nullptr && !IsSignificant(Current())) {
        FHasComments = true;
        Iterator()->Prior();
    }
}

// ---- Positions ------------------------------------------------------------------------------------------------------

void TCVNObjectPascalSource::CurrentPosition(int32_t& ALine, int32_t& AColumn) const
{
    if (const TCVNSourceToken* token = Current()) {
        ALine = Iterator()->Line();
        AColumn = token->FromColumn();
        return;
    }
    const int32_t count = Lines()->Count();
    ALine = std::max(count, 1);
    AColumn = count > 0 ? Lines()->GetLine(count - 1)->LastColumn() : 1;
}

void TCVNObjectPascalSource::GotoPastEnd()
{
    // The step past the last token is taken only when there is one; in a source without tokens the
    // iterator is already off them.
    Iterator()->Last();
    if (Current() != nullptr)
        Iterator()->Next();
}

void TCVNObjectPascalSource::GotoPosition(int32_t ALine, int32_t AColumn)
{
    // Ends on the token at the position or, failing that, on the next one in the text. A line past
    // the end leaves no current token, and a line below 1 gives the first token.
    TCVNSourceTokenIterator* iterator = Iterator();
    const int32_t count = Lines()->Count();
    if (ALine > count) {
        GotoPastEnd();
        return;
    }
    if (ALine < 1) {
        iterator->First();
        return;
    }
    iterator->MoveTo(ALine, AColumn);
    if (Current() != nullptr)
        return;
    // The position lies between tokens or after them. With tokens at columns 3 to 5 and at 10,
    // column 7 gives the token at 10.
    const TCVNSourceTokens* tokens = Lines()->GetLine(ALine - 1)->Tokens();
    for (int32_t i = 0; i < tokens->Count(); ++i)
        if (tokens->GetToken(i)->FromColumn() > AColumn) {
            iterator->MoveTo(ALine, tokens->GetToken(i)->FromColumn());
            return;
        }
    // No token on the line at or after the column: the first token of a later line.
    if (tokens->Count() > 0)
        iterator->MoveTo(ALine, tokens->Last()->FromColumn());
    // From the line's last token, or from the line itself when it has none, one step reaches the
    // next token in the text.
    iterator->Next();
}

TCVNObjectPascalSource::TScanPosition TCVNObjectPascalSource::SavePosition() const
{
    // The position is kept as numbers and flags, not as a token, and tells four cases apart: on a
    // token, on a line without one, before the first token and past the last. It describes the
    // text as it is now, so an edit in between makes it stale.
    TScanPosition position;
    position.Line = Iterator()->Line();
    position.HasToken = Current() != nullptr;
    position.OnLine = Iterator()->SourceLine() != nullptr;
    position.Column = position.HasToken ? Current()->FromColumn() : 0;
    // Off the tokens: a move back past the first token leaves the token index below 0, a move past the last one
    // leaves it at the count of a line's tokens.
    position.BeforeStart = !position.HasToken && !position.OnLine && Iterator()->TokenIndex() < 0;
    return position;
}

// A saved token or line is found again by its line and column. The two cases off the tokens need
// their own moves, since their saved column is 0 and names no place in the text.
void TCVNObjectPascalSource::RestorePosition(const TScanPosition& APosition)
{
    if (APosition.HasToken || APosition.OnLine)
        Iterator()->MoveTo(APosition.Line, APosition.Column);
    else if (APosition.BeforeStart)
        Iterator()->MoveTo(0, 0);
    else
        GotoPastEnd();
}

// ---- Marks ----------------------------------------------------------------------------------------------------------

void TCVNObjectPascalSource::MarkStart(TCVNSourceRange* ARange)
{
    // The end is collapsed onto the start, so a mark that is started but not ended is an empty
    // range at the token. For that reason the start has to be marked before the end.
    int32_t line, column;
    CurrentPosition(line, column);
    ARange->FromPosition()->MoveTo(line, column);
    ARange->CollapseFrom();
}

void TCVNObjectPascalSource::MarkEnd(TCVNSourceRange* ARange)
{
    // The end is the start of the current token, not the end of the one before it, so a mark
    // includes the blanks, and any comments passed, up to that token.
    int32_t line, column;
    CurrentPosition(line, column);
    ARange->ToPosition()->MoveTo(line, column);
}

void TCVNObjectPascalSource::MarkDeclarationStart() { MarkStart(FDeclarationRange.get()); }

void TCVNObjectPascalSource::MarkDeclarationEnd() { MarkEnd(FDeclarationRange.get()); }

void TCVNObjectPascalSource::DeclarationStartToFirstColumn()
{
    const bool collapsed = FDeclarationRange->Collapsed();
    FDeclarationRange->FromPosition()->MoveTo(FDeclarationRange->FromPosition()->Line(), 1);
    if (collapsed)
        FDeclarationRange->CollapseFrom();
}

void TCVNObjectPascalSource::DeclarationEndToFirstColumn()
{
    if (FDeclarationRange->LineCount() > 1)
        FDeclarationRange->ToPosition()->MoveTo(FDeclarationRange->ToPosition()->Line(), 1);
}

void TCVNObjectPascalSource::GotoDeclarationStart()
{
    GotoPosition(FDeclarationRange->StartPosition()->Line(), FDeclarationRange->StartPosition()->Column());
}

void TCVNObjectPascalSource::GotoDeclarationEnd()
{
    GotoPosition(FDeclarationRange->EndPosition()->Line(), FDeclarationRange->EndPosition()->Column());
}

bool TCVNObjectPascalSource::InDeclaration(int32_t ALine, int32_t AColumn)
{
    // The declaration mark reaches up to the token after the declaration, so containment alone
    // would also accept the blanks and comments behind it. The rest of the method narrows the
    // answer to the last significant token.
    if (!FDeclarationRange->Contains(ALine, AColumn))
        return false;
    const TScanPosition position = SavePosition();
    const bool hasComments = FHasComments;
    // The mark's end is the start of the following token, so one step back gives the last token of
    // the declaration. At the end of the source there is no following token, and Last() gives it
    // directly.
    GotoDeclarationEnd();
    if (Current() == nullptr)
        Iterator()->Last();
    else
        Iterator()->Prior();
    while (Current() != nullptr && !IsSignificant(Current()))
        Iterator()->Prior();
    bool within = true;
    // The position may be at most one column past the start of the last token: with a closing ";"
    // at column 20, columns up to 21 are inside. When no significant token is found the range test
    // stands.
    if (const TCVNSourceToken* token = Current())
        within = ALine < Iterator()->Line() || (ALine == Iterator()->Line() && AColumn <= token->FromColumn() + 1);
    // The iterator and FHasComments are put back, so the question can be asked in the middle of a
    // scan.
    RestorePosition(position);
    FHasComments = hasComments;
    return within;
}

void TCVNObjectPascalSource::MarkIdentifierStart() { MarkStart(FIdentifierRange.get()); }

void TCVNObjectPascalSource::MarkIdentifierEnd() { MarkEnd(FIdentifierRange.get()); }

void TCVNObjectPascalSource::GotoIdentifierStart()
{
    GotoPosition(FIdentifierRange->StartPosition()->Line(), FIdentifierRange->StartPosition()->Column());
}

void TCVNObjectPascalSource::MarkClassIdentifierStart() { MarkStart(FClassIdentifierRange.get()); }

void TCVNObjectPascalSource::MarkClassIdentifierEnd() { MarkEnd(FClassIdentifierRange.get()); }

void TCVNObjectPascalSource::GotoClassIdentifierStart()
{
    GotoPosition(FClassIdentifierRange->StartPosition()->Line(), FClassIdentifierRange->StartPosition()->Column());
}

void TCVNObjectPascalSource::MarkConstantStart() { MarkStart(FConstantRange.get()); }

void TCVNObjectPascalSource::MarkConstantEnd() { MarkEnd(FConstantRange.get()); }

void TCVNObjectPascalSource::GotoConstantStart()
{
    GotoPosition(FConstantRange->StartPosition()->Line(), FConstantRange->StartPosition()->Column());
}

void TCVNObjectPascalSource::MarkBlockStart()
{
    // The mark belongs on the first significant token after "begin", because GotoBlockBody steps
    // back from it to find the line of "begin".
    MarkStart(FBlockRange.get());
    FBlockUnknown = false;
}

void TCVNObjectPascalSource::MarkBlockEnd() { MarkEnd(FBlockRange.get()); }

void TCVNObjectPascalSource::GotoBlockBody()
{
    // The block mark starts behind "begin", so "begin" is the significant token before it. When
    // the mark lies past the last token, the last token is taken instead.
    GotoPosition(FBlockRange->StartPosition()->Line(), FBlockRange->StartPosition()->Column());
    // Stepping back may pass comments, which must not alter the flag that IsEmptyBlock reads.
    const bool hasComments = FHasComments;
    if (Current() == nullptr)
        Iterator()->Last();
    else
        PriorSignificant();
    FHasComments = hasComments;
    // The line after the one of "begin" (no token when that line has none).
    Iterator()->NextLine();
}

bool TCVNObjectPascalSource::IsEmptyBlock()
{
    // The block range is collapsed when nothing significant stands between its marks. Comments do
    // not show in that test when the end is marked on the same token, so FHasComments is asked as
    // well.
    return !FHasDeclarations && !FHasComments && !FBlockUnknown && FBlockRange->Collapsed();
}

// ---- Reading --------------------------------------------------------------------------------------------------------

String TCVNObjectPascalSource::ReadIdentifier()
{
    // When no symbol is current the result is empty, the iterator stays where it is and the old
    // mark is kept, so a caller can try something else at the same token.
    if (!IsSymbol())
        return String();
    MarkIdentifierStart();
    String text = TokenText();
    // Next and not NextSignificant, so that a comment after the name stays outside the mark. The
    // blanks after the name are inside: in "Foo  , Bar" the mark runs from "F" up to the comma.
    Iterator()->Next();
    MarkIdentifierEnd();
    return text;
}

String TCVNObjectPascalSource::ReadClassIdentifier()
{
    // Works like ReadIdentifier but sets the class identifier mark, so that a class name and an
    // identifier read after it can both be replaced later.
    if (!IsSymbol())
        return String();
    MarkClassIdentifierStart();
    String text = TokenText();
    Iterator()->Next();
    MarkClassIdentifierEnd();
    return text;
}

String TCVNObjectPascalSource::ReadConstant()
{
    if (!IsConstant())
        return String();
    MarkConstantStart();
    // The text returned is the reduced form, but the mark covers the whole token with its quotes.
    // A text given to ReplaceConstant for a string literal therefore has to bring its own quotes.
    String text = Current()->ReducedText();
    Iterator()->Next();
    MarkConstantEnd();
    return text;
}

// ---- Editing --------------------------------------------------------------------------------------------------------

void TCVNObjectPascalSource::BeginEdit(const TCVNSourceRange* AMark)
{
    // Edits that start from a mark come through here and work on FGenerateRange; EndEdit must
    // follow, since it takes its position from the same range.
    ClearUndo();
    FGenerateRange->Assign(AMark);
}

void TCVNObjectPascalSource::EndEdit()
{
    // The edit has changed the tokens, so the iterator is refreshed before it moves to the end of
    // the change. Loops that edit while reading rely on this: they go on with the token that
    // followed the edited text.
    Iterator()->Refresh();
    const int32_t line = FGenerateRange->EndPosition()->Line(), column = FGenerateRange->EndPosition()->Column();
    Iterator()->MoveTo(line, column);
    if (Current() != nullptr)
        return;
    // No token right there: the first significant token after the change (not the first token of the line).
    GotoPosition(line, column);
    // FHasComments is kept, since the comments passed here are skipped only to find a place to
    // stand.
    if (Current() != nullptr && !IsSignificant(Current())) {
        const bool hasComments = FHasComments;
        NextSignificant();
        FHasComments = hasComments;
    }
}

namespace {

// Collapses a range onto its start.
void CollapseToStart(TCVNSourceRange* ARange)
{
    // Both numbers are taken before the first move, because the moves change the range they are
    // read from.
    const int32_t line = ARange->StartPosition()->Line(), column = ARange->StartPosition()->Column();
    ARange->FromPosition()->MoveTo(line, column);
    ARange->ToPosition()->MoveTo(line, column);
}

} // namespace

void TCVNObjectPascalSource::InsertDeclaration(std::u16string_view AText)
{
    // Only the start of the declaration mark matters: the marked text itself is not removed, and
    // the new text goes in front of it.
    BeginEdit(FDeclarationRange.get());
    CollapseToStart(FGenerateRange.get());
    FGenerateRange->InsertText(AText);
    EndEdit();
}

void TCVNObjectPascalSource::DeleteDeclaration()
{
    // The iterator ends on what followed the deleted text, so a caller that reads a list can go on
    // reading.
    BeginEdit(FDeclarationRange.get());
    FGenerateRange->DeleteText();
    CollapseToStart(FGenerateRange.get());
    EndEdit();
}

void TCVNObjectPascalSource::ReplaceMark(const TCVNSourceRange* AMark, std::u16string_view AText)
{
    // The whole mark is replaced, including the blanks that ReadIdentifier and the other readers
    // took in behind the token.
    BeginEdit(AMark);
    FGenerateRange->DeleteText();
    CollapseToStart(FGenerateRange.get());
    FGenerateRange->InsertText(AText);
    EndEdit();
}

void TCVNObjectPascalSource::ReplaceIdentifier(std::u16string_view AText) { ReplaceMark(FIdentifierRange.get(), AText); }

void TCVNObjectPascalSource::ReplaceClassIdentifier(std::u16string_view AText)
{
    ReplaceMark(FClassIdentifierRange.get(), AText);
}

void TCVNObjectPascalSource::ReplaceConstant(std::u16string_view AText) { ReplaceMark(FConstantRange.get(), AText); }

void TCVNObjectPascalSource::ReplaceBetween(int32_t AFromLine, int32_t AFromColumn, int32_t AToLine,
                                            int32_t AToColumn, std::u16string_view AText)
{
    // The positions come from the caller, so there is no mark to assign and BeginEdit is not used.
    // The end column is exclusive: "Foo" at column 6 is replaced with the columns 6 and 9.
    ClearUndo();
    FGenerateRange->FromPosition()->MoveTo(AFromLine, AFromColumn);
    FGenerateRange->ToPosition()->MoveTo(AToLine, AToColumn);
    FGenerateRange->DeleteText();
    CollapseToStart(FGenerateRange.get());
    FGenerateRange->InsertText(AText);
    EndEdit();
}

void TCVNObjectPascalSource::DeleteBetween(int32_t AFromLine, int32_t AFromColumn, int32_t AToLine, int32_t AToColumn)
{
    ReplaceBetween(AFromLine, AFromColumn, AToLine, AToColumn, u"");
}

namespace {

// The token at the position is the first token of its line.
bool StartsLine(TCVNSource* ASource, int32_t ALine, int32_t AColumn)
{
    // A position outside the lines has nothing before it, so it counts as a line start.
    if (ALine < 1 || ALine > ASource->Lines()->Count())
        return true;
    const TCVNSourceTokens* tokens = ASource->Lines()->GetLine(ALine - 1)->Tokens();
    // Comments are tokens too, so a comment in front of the position also makes the answer false.
    return tokens->Count() == 0 || tokens->First()->FromColumn() >= AColumn;
}

} // namespace

// Inserts the text as lines of their own before the declaration or statement whose declaration mark is set: at
// column 1 of its line, or after a line break when something stands before it on that line.
void TCVNObjectPascalSource::InsertBeforeDeclaration(std::u16string_view AText)
{
    const TCVNSourcePosition* start = FDeclarationRange->StartPosition();
    if (StartsLine(this, start->Line(), start->Column())) {
        // Inserting at column 1 puts the text before the indentation, which stays with the old
        // declaration. Neither branch adds a line break at the end, so the text has to bring its
        // own.
        DeclarationStartToFirstColumn();
        InsertDeclaration(AText);
    } else {
        InsertDeclaration(u"\r\n" + String(AText));
    }
}

// Deletes the declaration or statement whose declaration mark is set: its whole lines when it starts its line (up to
// column 1 of the line of what follows it), else its text.
void TCVNObjectPascalSource::DeleteDeclarationLines()
{
    const TCVNSourcePosition* start = FDeclarationRange->StartPosition();
    if (StartsLine(this, start->Line(), start->Column())) {
        DeclarationStartToFirstColumn();
        DeclarationEndToFirstColumn();
    }
    DeleteDeclaration();
}

// ---- Reports --------------------------------------------------------------------------------------------------------

void TCVNObjectPascalSource::Report(std::u16string_view AText, TStringArray AParams)
{
    if (FUnit == nullptr)
        return;
    // The last two "%s" of each message take the file type name and the unit's name. Callers pass
    // only the parameters before those, and the array is a copy that can be extended here.
    AParams.push_back(FUnit->GetFileTypeName());
    AParams.push_back(FUnit->GetName());
    FUnit->ReportError(FormatMessageParams(AText, AParams), Iterator()->Line(), Iterator()->Column());
}

// ---- Section predicates ---------------------------------------------------------------------------------------------

bool TCVNObjectPascalSource::IsEndOfSource()
{
    // Having no token left also counts as the end, which keeps every stop test built on this one
    // from missing an unfinished source.
    if (Current() == nullptr)
        return true;
    if (!IsSymbol(u"end"))
        return false;
    const TScanPosition position = SavePosition();
    const bool hasComments = FHasComments;
    // Only "end" followed by "." ends the source, and comments may stand between the two. The
    // "end" of a class or block does not count.
    NextSignificant();
    const bool end = IsControlChar(u'.');
    RestorePosition(position);
    FHasComments = hasComments;
    return end;
}

bool TCVNObjectPascalSource::IsInterfaceEnd()
{
    // "initialization" and "finalization" end the search too, so it does not run through those
    // parts when "implementation" is absent.
    return IsSymbol(u"implementation") || IsSymbol(u"initialization") || IsSymbol(u"finalization") || IsEndOfSource();
}

bool TCVNObjectPascalSource::IsImplementationEnd()
{
    return IsSymbol(u"initialization") || IsSymbol(u"finalization") || IsEndOfSource();
}

bool TCVNObjectPascalSource::IsProgramBodyStart() { return IsSymbol(u"begin") || IsEndOfSource(); }

bool TCVNObjectPascalSource::IsDeclarationSectionStart()
{
    // Unlike IsImplementationDeclarationStart, this does not accept "class", "constructor" or
    // "destructor", nor the end of the section.
    return IsSymbol(u"function") || IsSymbol(u"procedure") || IsSymbol(u"const") || IsSymbol(u"var") ||
           IsSymbol(u"type");
}

bool TCVNObjectPascalSource::IsClassSectionEnd()
{
    return IsSymbol(u"private") || IsSymbol(u"protected") || IsSymbol(u"public") || IsSymbol(u"published") ||
           IsSymbol(u"end");
}

bool TCVNObjectPascalSource::IsImplementationDeclarationStart()
{
    // "class" is tested because a class method begins with it, before its routine keyword. The end
    // of the section is included, so a scan that waits for the next declaration also stops at the
    // last one.
    return IsSymbol(u"class") || IsRoutineKeyword() || IsSymbol(u"const") || IsSymbol(u"var") || IsSymbol(u"type") ||
           IsImplementationEnd();
}

// ---- Searches -------------------------------------------------------------------------------------------------------

bool TCVNObjectPascalSource::FindKeyword(std::u16string_view AKeyword, TCVNScanStopTest AStopTest)
{
    // Counts open parentheses, so that a keyword in a parameter list is not found: in "procedure
    // P(const A: Integer)" the "const" is passed over.
    int32_t depth = 0;
    while (Current() != nullptr) {
        // The keyword is tested before the stop test, so a word that is also a stop word can still
        // be searched for. The current token is tested too, not only those after it.
        if (depth == 0 && IsSymbol(AKeyword))
            return true;
        // The stop test applies at every depth, so an unclosed "(" cannot carry the search past
        // the section. On failure the iterator stays on the token that stopped it.
        if ((this->*AStopTest)())
            return false;
        // A ")" without its "(" is ignored; a depth below 0 would make the rest of the search miss
        // the keyword.
        if (IsControlChar(u'('))
            ++depth;
        else if (IsControlChar(u')') && depth > 0)
            --depth;
        NextSignificant();
    }
    return false;
}

bool TCVNObjectPascalSource::FindHeader(std::u16string_view AKeyword, TCVNScanStopTest AStopTest)
{
    // The search starts at the first token whatever the iterator's position, so the finders built
    // on this one can be called at any time, but each call loses the position.
    Iterator()->First();
    if (!FindKeyword(AKeyword, AStopTest))
        return false;
    // Sets two marks: in "unit Foo; interface" the declaration mark runs from "unit" to
    // "interface" and the identifier mark from "Foo" to the ";".
    MarkDeclarationStart();
    NextSignificant();
    MarkIdentifierStart();
    // Read before the iterator moves on. The marks are set even when no name follows the keyword,
    // and the false result tells the caller not to use them.
    const bool named = IsSymbol();
    Iterator()->Next();
    MarkIdentifierEnd();
    if (Current() != nullptr && !IsSignificant(Current()))
        NextSignificant();
    // A missing ";" is accepted; the declaration mark then ends at the token after the name.
    if (IsSemicolon())
        NextSignificant();
    MarkDeclarationEnd();
    return named;
}

bool TCVNObjectPascalSource::FindSection(std::u16string_view AKeyword, std::u16string_view ASectionKeyword,
                                         TCVNScanStopTest AStopTest)
{
    // On success the iterator stands on the first significant token after the section keyword, or
    // after the header when no section is asked for. AddUnitReference places a new clause there.
    if (!FindHeader(AKeyword, AStopTest))
        return false;
    if (ASectionKeyword.empty())
        return true;
    if (!FindKeyword(ASectionKeyword, AStopTest))
        return false;
    NextSignificant();
    return true;
}

bool TCVNObjectPascalSource::FindClause(std::u16string_view AKeyword, std::u16string_view ASectionKeyword,
                                        std::u16string_view AClauseKeyword, TCVNScanStopTest AStopTest)
{
    // On success the iterator stands on the first significant token after the clause keyword: the
    // first name, or the ";" of an empty clause. Comments in between have been passed, which
    // ScanClause has to make up for.
    if (!FindSection(AKeyword, ASectionKeyword, AStopTest) || !FindKeyword(AClauseKeyword, AStopTest))
        return false;
    NextSignificant();
    return true;
}

bool TCVNObjectPascalSource::FindProgramClause(std::u16string_view AClauseKeyword)
{
    return FindClause(u"project", u"", AClauseKeyword, &TCVNObjectPascalSource::IsProgramBodyStart);
}

bool TCVNObjectPascalSource::FindClause(const TClausePlace& APlace)
{
    return FindClause(APlace.Header, APlace.Section, APlace.Clause, APlace.StopTest);
}

bool TCVNObjectPascalSource::FindSection(const TClausePlace& APlace)
{
    return FindSection(APlace.Header, APlace.Section, APlace.StopTest);
}

// ---- Unit references ------------------------------------------------------------------------------------------------

String TCVNObjectPascalSource::ReadUnitReference()
{
    // Comments and directives between references do not end the list.
    if (Current() != nullptr && !IsSignificant(Current()))
        NextSignificant();
    // The declaration mark covers the name, its comma and the blanks up to the next token: for "A"
    // in "A, B;" it ends at "B", so deleting the mark leaves "B;".
    MarkDeclarationStart();
    String name = ReadIdentifier();
    if (!name.empty()) {
        // Comments before a comma are passed to reach it. When there is no comma the iterator goes
        // back, so that comments behind the last name stay out of the mark.
        const TScanPosition position = SavePosition();
        while (Current() != nullptr && !IsSignificant(Current()))
            Iterator()->Next();
        if (IsComma())
            Iterator()->Next();
        else
            RestorePosition(position);
    }
    MarkDeclarationEnd();
    return name;
}

bool TCVNObjectPascalSource::FindUnitReference(std::u16string_view AIdentifier)
{
    // The count includes the reference found. After a false result it is the length of the list,
    // and AddUnitReference uses it to choose between a blank and a comma.
    FUnitReferenceCount = 0;
    for (;;) {
        const String name = ReadUnitReference();
        // An empty name means the list has ended; the iterator is left on the token that ended it,
        // so callers can check that it is the ";".
        if (name.empty())
            return false;
        ++FUnitReferenceCount;
        if (SameText(name, AIdentifier))
            return true;
    }
}

bool TCVNObjectPascalSource::FindUnitReferenceIn(const TClausePlace& APlace, std::u16string_view AIdentifier)
{
    // FindClause has to run first, since it puts the iterator on the first name. Afterwards the
    // identifier and declaration marks belong to the reference found.
    return FindClause(APlace) && FindUnitReference(AIdentifier);
}

bool TCVNObjectPascalSource::FindUnitReferenceInUnitInterface(std::u16string_view AIdentifier)
{
    return FindUnitReferenceIn(UnitInterfacePlace, AIdentifier);
}

bool TCVNObjectPascalSource::FindUnitReferenceInUnitImplementation(std::u16string_view AIdentifier)
{
    return FindUnitReferenceIn(UnitImplementationPlace, AIdentifier);
}

bool TCVNObjectPascalSource::FindUnitReferenceInProgramUses(std::u16string_view AIdentifier)
{
    return FindUnitReferenceIn(ProgramUsesPlace, AIdentifier);
}

bool TCVNObjectPascalSource::FindUnitReferenceInProgramContains(std::u16string_view AIdentifier)
{
    return FindUnitReferenceIn(ProgramContainsPlace, AIdentifier);
}

TCVNObjectPascalSource::TClauseInfo TCVNObjectPascalSource::ScanClause(const TClausePlace& APlace)
{
    // Decides how a clause may be edited: a plain list of names can be rewritten, and one with
    // Minimal set has to be changed in place. A missing clause gives the default values.
    TClauseInfo info;
    if (!FindClause(APlace))
        return info;
    // FindClause has skipped the comments right after the keyword. Going back to the keyword and
    // one token on brings them into the scan.
    PriorSignificant();
    Iterator()->Next();
    int32_t depth = 0;
    while (Current() != nullptr && !IsSemicolon() && !(this->*APlace.StopTest)()) {
        const TCVNSourceToken* token = Current();
        // Only names and commas keep Minimal unset. "uses A, B;" can be rewritten, while "uses A,
        // {x} B;" and "uses A in 'A.pas';" cannot, because RewriteClause would drop the comment
        // and the literal.
        if (!IsSignificant(token))
            info.Minimal = true;
        else if (!(token->TokenType() == ttSymbol && !SameText(token->Text(), u"in")) && !IsComma())
            info.Minimal = true;
        // A name at depth 0 is there in every configuration, so a comma put after the list has a
        // name before it.
        if (token->TokenType() == ttSymbol && depth == 0)
            info.UnconditionalName = true;
        if (token->TokenType() == ttDirective) {
            info.HasDirectives = true;
            const String directive = token->Directive();
            if (IsConditionalStart(directive))
                ++depth;
            else if (IsConditionalEnd(directive))
                --depth;
        }
        Iterator()->Next();
    }
    // A depth other than 0 means the ending token itself lies inside a conditional part, so
    // nothing appended before it would hold for all configurations.
    info.TerminatorDepth = depth;
    return info;
}

void TCVNObjectPascalSource::AddUnitReference(const TClausePlace& APlace, std::u16string_view AIdentifier)
{
    static constexpr std::u16string_view message = u"Error adding a reference to the %s unit to the %s %s";
    // The clause is created first when it is missing, and everything after that works on an
    // existing clause.
    if (!FindClause(APlace)) {
        if (!FindSection(APlace)) {
            Report(message, {String(AIdentifier)});
            return;
        }
        // A new empty clause at the start of the line of the section's first token, with an empty line after it.
        MarkDeclarationStart();
        // The declaration mark is collapsed at this point, and moving it to column 1 keeps the
        // indentation with the token that now follows the clause.
        DeclarationStartToFirstColumn();
        InsertDeclaration(String(APlace.Clause) + u" ;\r\n\r\n");
    }
    // ScanClause leaves the iterator at the end of the clause, so the clause has to be found again
    // before its names are read.
    const TClauseInfo info = ScanClause(APlace);
    if (!FindClause(APlace)) {
        Report(message, {String(AIdentifier)});
        return;
    }
    // A reference that is already there is left as it is, without a report. Otherwise this call
    // has run the iterator to the end of the list and set the reference count, and the steps below
    // need both.
    if (FindUnitReference(AIdentifier))
        return;
    // The list must end at the clause's ";", or nothing is added.
    if (!IsSemicolon()) {
        // With "Foo in 'Foo.pas'" the reading stops on the literal, so such a clause is reported
        // here and stays unchanged.
        Report(message, {String(AIdentifier)});
        return;
    }
    if (info.Minimal) {
        // Appended after the last name, the reference follows a comma; that is sound when every configuration
        // holds a name, which one outside all conditional parts guarantees.
        const bool sound = info.TerminatorDepth == 0 && (FUnitReferenceCount == 0 || info.UnconditionalName);
        if (!sound || !AppendReferenceMinimal(APlace, AIdentifier))
            Report(message, {String(AIdentifier)});
        return;
    }
    // A blank before the only name, so that it does not join the keyword of "uses;"; the rewrite sets the spacing.
    MarkDeclarationStart();
    // The iterator stands on the ";", so the text goes right before it: "uses A;" becomes "uses A,
    // B;".
    InsertDeclaration((FUnitReferenceCount == 0 ? u" " : u", ") + String(AIdentifier));
    RewriteClause(APlace);
}

// Appends the reference after the last token before the clause's ";" that is not a comment, so that it is never
// placed inside a conditional part nor behind a line comment. The iterator stands on the ";".
bool TCVNObjectPascalSource::AppendReferenceMinimal(const TClausePlace&, std::u16string_view AIdentifier)
{
    // The count comes from the last FindUnitReference, so that search has to run directly before
    // this call.
    const bool empty = FUnitReferenceCount == 0;
    Iterator()->Prior();
    // Directives are not skipped, only comments. In "A {$IFDEF X}, B{$ENDIF};" the new text goes
    // behind the "{$ENDIF}" and so holds in every configuration.
    while (Current() != nullptr &&
           (Current()->TokenType() == ttComment || Current()->TokenType() == ttCommentLine))
        Iterator()->Prior();
    if (Current() == nullptr)
        return false;
    // The column just behind the token. In "uses A // note" with the ";" on the next line, ", B"
    // is placed right after "A" and not inside the line comment.
    const int32_t line = Iterator()->Line(), column = Current()->FromColumn() + Current()->Length();
    FDeclarationRange->FromPosition()->MoveTo(line, column);
    FDeclarationRange->CollapseFrom();
    InsertDeclaration((empty ? u" " : u", ") + String(AIdentifier));
    return true;
}

void TCVNObjectPascalSource::RenameUnitReference(const TClausePlace& APlace, std::u16string_view AIdentifier,
                                                 std::u16string_view ANewIdentifier)
{
    const TClauseInfo info = ScanClause(APlace);
    // A reference that is not in the clause is no error: nothing is changed or reported.
    if (!FindUnitReferenceIn(APlace, AIdentifier))
        return;
    if (info.Minimal) {
        // The name alone: its blanks and any comment after it stay.
        const int32_t line = FIdentifierRange->StartPosition()->Line();
        const int32_t column = FIdentifierRange->StartPosition()->Column();
        // The found name equals AIdentifier except for case, so both have the same length and the
        // end column can be computed from the parameter.
        ReplaceBetween(line, column, line, column + static_cast<int32_t>(AIdentifier.size()), ANewIdentifier);
        return;
    }
    // The mark also holds the blanks behind the name, and they are lost here; the rewrite sets the
    // spacing again.
    ReplaceIdentifier(ANewIdentifier);
    RewriteClause(APlace);
}

void TCVNObjectPascalSource::RemoveUnitReference(const TClausePlace& APlace, std::u16string_view AIdentifier)
{
    const TClauseInfo info = ScanClause(APlace);
    if (!FindUnitReferenceIn(APlace, AIdentifier))
        return;
    if (info.Minimal) {
        // Relies on the identifier mark that FindUnitReferenceIn has just set.
        if (!RemoveReferenceMinimal(APlace.Clause))
            Report(u"Error removing the reference to the %s unit from the %s %s", {String(AIdentifier)});
        return;
    }
    // The mark holds only the comma behind the name. Removing "B" from "uses A, B;" leaves "uses
    // A, ;", and the rewrite drops the spare comma. A clause that loses its only name stays as
    // "uses;".
    DeleteDeclaration();
    RewriteClause(APlace);
}

namespace {

// A token with its line.
struct TTokenAt {
    // Null when there was no such token. From and To need a token, so Token is tested before they
    // are used.
    const TCVNSourceToken* Token = nullptr;
    int32_t Line = 0;
    int32_t From() const { return Token->FromColumn(); }
    int32_t To() const { return Token->FromColumn() + Token->Length(); }
};

} // namespace

// Removes the reference whose name the identifier mark holds together with one comma next to it, both in the same
// conditional part (no directive between them), keeping every comment. False (and nothing changed) when no such
// comma exists and the name is not the clause's only one.
bool TCVNObjectPascalSource::RemoveReferenceMinimal(std::u16string_view AClauseKeyword)
{
    TCVNSourceTokenIterator* iterator = Iterator();
    GotoIdentifierStart();
    if (Current() == nullptr)
        return false;
    const TTokenAt name{Current(), iterator->Line()};
    // Forwards: the next significant token, whether a directive or a comment comes first.
    TTokenAt next, afterName, afterNext;
    // A directive between the name and the comma puts the two in different conditional parts.
    // Removing both would then change the list of another configuration.
    bool blockedAfter = false, commentsAfter = false;
    iterator->Next();
    if (Current() != nullptr)
        afterName = {Current(), iterator->Line()};
    while (Current() != nullptr && !IsSignificant(Current())) {
        commentsAfter = true;
        blockedAfter = blockedAfter || Current()->TokenType() == ttDirective;
        iterator->Next();
    }
    if (Current() != nullptr) {
        next = {Current(), iterator->Line()};
        iterator->Next();
        if (Current() != nullptr)
            afterNext = {Current(), iterator->Line()};
    }
    // Backwards: the previous significant token, and the token just before it.
    GotoIdentifierStart();
    TTokenAt prior, beforePrior;
    bool blockedBefore = false, commentsBefore = false;
    iterator->Prior();
    while (Current() != nullptr && !IsSignificant(Current())) {
        commentsBefore = true;
        blockedBefore = blockedBefore || Current()->TokenType() == ttDirective;
        iterator->Prior();
    }
    if (Current() != nullptr) {
        prior = {Current(), iterator->Line()};
        iterator->Prior();
        if (Current() != nullptr)
            beforePrior = {Current(), iterator->Line()};
    }
    // Accepts an entry without a token, so a neighbour missing at either end of the source needs
    // no test of its own.
    auto isChar = [](const TTokenAt& AToken, char16_t AChar) {
        return AToken.Token != nullptr && AToken.Token->TokenType() == ttControlChar && AToken.Token->Text().size() == 1 &&
               AToken.Token->Text()[0] == AChar;
    };
    // The name with the blanks after it on its line.
    const int32_t nameEnd = afterName.Token != nullptr && afterName.Line == name.Line ? afterName.From() : name.To();
    // Deletions go from the later text to the earlier, so that the earlier positions stay valid.
    if (isChar(next, u',') && !blockedAfter) {
        // With nothing between the name and its comma, one deletion runs up to the token after the
        // comma: "A, B" becomes "B", and in "A, {x} B" the comment stays.
        if (!commentsAfter) {
            if (afterNext.Token != nullptr)
                DeleteBetween(name.Line, name.From(), afterNext.Line, afterNext.From());
            else
                DeleteBetween(name.Line, name.From(), next.Line, next.To());
        } else {
            DeleteBetween(next.Line, next.From(), next.Line, next.To());
            DeleteBetween(name.Line, name.From(), name.Line, nameEnd);
        }
        return true;
    }
    // Tried second, for a name without a usable comma behind it, such as the last one: in "A, B;"
    // the comma before "B" goes with it.
    if (isChar(prior, u',') && !blockedBefore) {
        if (!commentsBefore) {
            if (beforePrior.Token != nullptr)
                DeleteBetween(beforePrior.Line, beforePrior.To(), name.Line, name.To());
            else
                DeleteBetween(prior.Line, prior.From(), name.Line, name.To());
        } else {
            DeleteBetween(name.Line, name.From(), name.Line, name.To());
            DeleteBetween(prior.Line, prior.From(), prior.Line, prior.To());
        }
        return true;
    }
    // The clause's only name (whatever conditional part it stands in, no configuration holds another).
    if (isChar(next, u';') && prior.Token != nullptr && prior.Token->TokenType() == ttSymbol &&
        SameText(prior.Token->Text(), AClauseKeyword)) {
        // The clause remains without a name: "uses A;" becomes "uses ;".
        DeleteBetween(name.Line, name.From(), name.Line, nameEnd);
        return true;
    }
    // Nothing has been deleted on this path, so the caller can report the failure with the text
    // unchanged.
    return false;
}

// Builds the clause anew from its names alone, so it is meant for clauses whose ScanClause result
// has Minimal unset. It also tidies up after the other edits: doubled, leading and trailing commas
// vanish, since commas are written here and not copied.
void TCVNObjectPascalSource::RewriteClause(const TClausePlace& APlace)
{
    if (!FindClause(APlace))
        return;
    // FindClause stands behind the keyword; going back puts the keyword into the mark and keeps
    // its spelling as the source has it.
    PriorSignificant();
    if (!IsSymbol(APlace.Clause))
        return;
    MarkDeclarationStart();
    const String keyword = TokenText();
    // Continuation lines are indented by the length of the keyword, and each name brings a blank.
    // With "uses" the names of all lines start at column 6.
    const int32_t indent = static_cast<int32_t>(keyword.size());
    NextSignificant();
    String text = keyword;
    int32_t count = indent;
    bool first = true;
    while (Current() != nullptr && !IsSemicolon() && !(this->*APlace.StopTest)()) {
        if (IsSymbol()) {
            if (!first) {
                // The comma is added before the wrap is decided, so it ends the old line instead
                // of starting the new one.
                text += u',';
                ++count;
            }
            // The length is tested before the name is added, so a line may pass the limit by one
            // name: at 78 characters a name of 10 still fits in and makes 89, its comma makes 90,
            // and the name after that wraps.
            if (count >= ClauseLineLength) {
                text += u"\r\n" + RepeatStr(u" ", indent);
                count = indent;
            }
            text += u' ' + TokenText();
            count += static_cast<int32_t>(TokenText().size()) + 1;
            first = false;
        }
        NextSignificant();
    }
    // A list that runs into the stop test has no ";" of its own, and the source is left unchanged.
    if (!IsSemicolon())
        return;
    text += u';';
    MarkDeclarationEnd();
    // The mark ends at the start of the ";", so one column more takes it in; the new text already
    // has its own.
    FDeclarationRange->ToPosition()->MoveTo(FDeclarationRange->ToPosition()->Line(),
                                            FDeclarationRange->ToPosition()->Column() + 1);
    // An unchanged clause is left alone (the file keeps its modified state).
    if (FDeclarationRange->Text() == text)
        return;
    DeleteDeclaration();
    InsertDeclaration(text);
}

void TCVNObjectPascalSource::AddUnitReferenceToUnitInterface(std::u16string_view AIdentifier)
{
    AddUnitReference(UnitInterfacePlace, AIdentifier);
}

void TCVNObjectPascalSource::AddUnitReferenceToUnitImplementation(std::u16string_view AIdentifier)
{
    AddUnitReference(UnitImplementationPlace, AIdentifier);
}

void TCVNObjectPascalSource::AddUnitReferenceToProgramUses(std::u16string_view AIdentifier)
{
    AddUnitReference(ProgramUsesPlace, AIdentifier);
}

void TCVNObjectPascalSource::AddUnitReferenceToProgramContains(std::u16string_view AIdentifier)
{
    AddUnitReference(ProgramContainsPlace, AIdentifier);
}

void TCVNObjectPascalSource::RenameUnitReferenceInUnitInterface(std::u16string_view AIdentifier,
                                                                std::u16string_view ANewIdentifier)
{
    RenameUnitReference(UnitInterfacePlace, AIdentifier, ANewIdentifier);
}

void TCVNObjectPascalSource::RenameUnitReferenceInUnitImplementation(std::u16string_view AIdentifier,
                                                                     std::u16string_view ANewIdentifier)
{
    RenameUnitReference(UnitImplementationPlace, AIdentifier, ANewIdentifier);
}

void TCVNObjectPascalSource::RenameUnitReferenceInProgramUses(std::u16string_view AIdentifier,
                                                              std::u16string_view ANewIdentifier)
{
    RenameUnitReference(ProgramUsesPlace, AIdentifier, ANewIdentifier);
}

void TCVNObjectPascalSource::RenameUnitReferenceInProgramContains(std::u16string_view AIdentifier,
                                                                  std::u16string_view ANewIdentifier)
{
    RenameUnitReference(ProgramContainsPlace, AIdentifier, ANewIdentifier);
}

void TCVNObjectPascalSource::RemoveUnitReferenceFromUnitInterface(std::u16string_view AIdentifier)
{
    RemoveUnitReference(UnitInterfacePlace, AIdentifier);
}

void TCVNObjectPascalSource::RemoveUnitReferenceFromUnitImplementation(std::u16string_view AIdentifier)
{
    RemoveUnitReference(UnitImplementationPlace, AIdentifier);
}

void TCVNObjectPascalSource::RemoveUnitReferenceFromProgramUses(std::u16string_view AIdentifier)
{
    RemoveUnitReference(ProgramUsesPlace, AIdentifier);
}

void TCVNObjectPascalSource::RemoveUnitReferenceFromProgramContains(std::u16string_view AIdentifier)
{
    RemoveUnitReference(ProgramContainsPlace, AIdentifier);
}

void TCVNObjectPascalSource::MoveUnitReferenceInProgramContains(std::u16string_view AIdentifier,
                                                                std::u16string_view ABeforeIdentifier)
{
    // The scan picks the way: a plain list is edited loosely in one pass and then rewritten, any
    // other goes through MoveUnitReferenceMinimal.
    const TClauseInfo info = ScanClause(ProgramContainsPlace);
    if (!FindClause(ProgramContainsPlace))
        return;
    if (info.Minimal) {
        MoveUnitReferenceMinimal(AIdentifier, ABeforeIdentifier);
        return;
    }
    // One pass handles both directions. Moving "C" before "A" in "A, B, C" gives "C, A, B, ;" and
    // moving "A" before "C" gives "B, A, C;"; the rewrite then removes the spare comma.
    bool inserted = false, deleted = false;
    int32_t remaining = 0; // references left in the list
    for (;;) {
        const String name = ReadUnitReference();
        if (name.empty())
            break;
        if (!inserted && SameText(name, ABeforeIdentifier)) {
            // The iterator comes back to the reference, which is then read again.
            InsertDeclaration(String(AIdentifier) + u", ");
            // The flag is set before the same reference is read again, or the text would be
            // inserted without end. The new reference lies behind the iterator and so is not
            // mistaken for the old one below.
            inserted = true;
            ++remaining;
            continue;
        }
        if (!deleted && SameText(name, AIdentifier)) {
            // Tested after the insertion, so with two equal names the new reference is put in
            // first and the old one deleted, which leaves the order unchanged.
            DeleteDeclaration();
            deleted = true;
            continue;
        }
        ++remaining;
    }
    // ABeforeIdentifier is not in the list, so the reference goes to the end. After the old one
    // was deleted there, "A, " and ", B" leave two commas in a row, which the rewrite reduces to
    // one.
    if (!inserted) {
        if (!IsSemicolon())
            return;
        MarkDeclarationStart();
        InsertDeclaration((remaining == 0 ? u" " : u", ") + String(AIdentifier));
    }
    RewriteClause(ProgramContainsPlace);
}

// Moving in a clause with comments: the reference is removed with its comma and inserted before the other one (or
// appended), comments kept. A clause with directives is left alone: which names a conditional part holds would
// change.
void TCVNObjectPascalSource::MoveUnitReferenceMinimal(std::u16string_view AIdentifier,
                                                      std::u16string_view ABeforeIdentifier)
{
    static constexpr std::u16string_view message = u"Error moving the reference to the %s unit in the %s %s";
    const TClauseInfo info = ScanClause(ProgramContainsPlace);
    // Tested before any edit, so a refused move leaves the clause as it was.
    if (info.HasDirectives) {
        Report(message, {String(AIdentifier)});
        return;
    }
    // Without this test the reference would be removed first, then not be found as the target, and
    // end up last.
    if (SameText(AIdentifier, ABeforeIdentifier))
        return;
    // A reference that is absent goes on to be inserted; only a failed removal stops the move. The
    // target is searched after the removal because its position may have shifted.
    if (FindUnitReferenceIn(ProgramContainsPlace, AIdentifier) && !RemoveReferenceMinimal(ProgramContainsPlace.Clause)) {
        Report(message, {String(AIdentifier)});
        return;
    }
    if (FindUnitReferenceIn(ProgramContainsPlace, ABeforeIdentifier)) {
        // The insertion goes directly before the target's name, so a comment in front of that name
        // ends up before the moved one: "{x} B" becomes "{x} A, B".
        FDeclarationRange->Assign(FIdentifierRange.get());
        InsertDeclaration(String(AIdentifier) + u", ");
        return;
    }
    if (!FindClause(ProgramContainsPlace))
        return;
    // The result is not needed: the call takes the iterator through the list to its end and sets
    // the reference count that AppendReferenceMinimal reads.
    FindUnitReference(AIdentifier);
    if (!IsSemicolon() || !AppendReferenceMinimal(ProgramContainsPlace, AIdentifier))
        Report(message, {String(AIdentifier)});
}

// ---- Headers --------------------------------------------------------------------------------------------------------

void TCVNObjectPascalSource::RenameUnitHeader(std::u16string_view ANewName)
{
    // FindHeader has set the identifier mark to the name, blanks behind it included, so "unit Foo
    // ;" becomes "unit Bar;". Only the header changes, not the references in other sources.
    if (FindHeader(u"unit", &TCVNObjectPascalSource::IsInterfaceEnd))
        ReplaceIdentifier(ANewName);
    else
        Report(u"Error changing the name to %s for the %s %s", {String(ANewName)});
}

void TCVNObjectPascalSource::RenameProgramHeader(std::u16string_view ANewName)
{
    // The header keyword searched for is "project", as in the program clause places.
    if (FindHeader(u"project", &TCVNObjectPascalSource::IsProgramBodyStart))
        ReplaceIdentifier(ANewName);
    else
        Report(u"Error changing the name to %s for the %s %s", {String(ANewName)});
}
