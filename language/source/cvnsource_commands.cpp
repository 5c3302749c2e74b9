// The source buffer's editing and navigation commands and position queries; each text change is an edit inside a
// transaction, so each command is one undo step (typing and single deletes are grouped).
#include <algorithm>

#include "language/source/cvnsource.h"

namespace {

// Grouping markers kept in the last input character: a run of deletes or of backspaces is one undo step.
constexpr char16_t DeleteCharMarker = 7;
// Must differ from DeleteCharMarker: a backspace right after a forward delete then fails the
// comparison in BackspaceChar and starts an undo step of its own.
constexpr char16_t BackspaceCharMarker = 9;

} // namespace

// ---- Helpers --------------------------------------------------------------------------------------------------------

template <typename TStep> void TCVNSource::InTransaction(TStep AStep)
{
    // Stands before the try, so an exception from BeginTransaction itself passes straight out
    // without a call to AbortTransaction.
    BeginTransaction();
    try {
        AStep();
    } catch (...) {
        // The abort comes before the rethrow, so the caller gets the original exception after the
        // half-done step has been given up.
        AbortTransaction();
        throw;
    }
    // A return inside the step leaves just the lambda, so commands that stop early, such as
    // DeleteWord, still arrive here and complete their transaction.
    CompleteTransaction();
}

// Opens a transaction unless one is active and the caller wants to go on with it. Nothing
// completes it here: it stays open after the command so that the next keystroke can join it, until
// another command completes it or begins a new one.
void TCVNSource::GroupTransaction(bool AContinue)
{
    if (FActiveTransaction == nullptr || !AContinue)
        BeginTransaction();
}

// Needs an active transaction, which is used without a check. The range starts out collapsed at
// the insertion point, and position and text must both be set before Apply. InsertText reads the
// range again after Apply to learn where the inserted text ends.
TCVNSourceEdit* TCVNSource::ApplyInsertEdit(int32_t ALine, int32_t AColumn, std::u16string_view AText)
{
    TCVNSourceEdit* edit = FActiveTransaction->NewEdit(etInsertText);
    edit->Range()->FromPosition()->MoveTo(ALine, AColumn);
    edit->Range()->ToPosition()->MoveTo(ALine, AColumn);
    edit->SetText(String(AText));
    edit->Apply();
    return edit;
}

// Needs an active transaction. The end column is not part of the deletion: columns 4 to 5 of one
// line remove one character, and column 1 of a line to column 1 of the next removes the line with
// its break.
TCVNSourceEdit* TCVNSource::ApplyDeleteEdit(int32_t AFromLine, int32_t AFromColumn, int32_t AToLine, int32_t AToColumn)
{
    TCVNSourceEdit* edit = FActiveTransaction->NewEdit(etDeleteText);
    edit->Range()->FromPosition()->MoveTo(AFromLine, AFromColumn);
    edit->Range()->ToPosition()->MoveTo(AToLine, AToColumn);
    edit->Apply();
    return edit;
}

// Looks at the range alone. DeleteSelection also asks for Selecting(), so a range that is not
// collapsed is not enough for text to be removed.
bool TCVNSource::HasSelection() const { return !FState->Selection()->Collapsed(); }

// The order matters: the cursor moves first, then the selection is brought up to date with it, and
// last the view scrolls to where the cursor ended up.
void TCVNSource::MoveCursorBy(int32_t ALines, int32_t AColumns, bool ASelecting)
{
    FState->Cursor()->MoveBy(ALines, AColumns);
    UpdateSelection(ASelecting);
    FState->Cursor()->ScrollIntoView(false);
}

void TCVNSource::MoveCursorForward(int32_t AColumns, bool ASelecting)
{
    FState->Cursor()->MoveForward(AColumns, false);
    UpdateSelection(ASelecting);
    FState->Cursor()->ScrollIntoView(false);
}

void TCVNSource::MoveCursorBackward(int32_t AColumns, bool ASelecting)
{
    FState->Cursor()->MoveBackward(AColumns, false);
    UpdateSelection(ASelecting);
    FState->Cursor()->ScrollIntoView(false);
}

// Tab stops lie at column 1 and every tab size after it. With a tab size of 4 they are 1, 5, 9:
// column 5 stands on a stop and gives 9, column 3 gives (2 / 4 + 1) * 4 + 1 = 5.
int32_t TCVNSource::NextTabColumn()
{
    // A tab size of zero or less would make the remainder below divide by zero or run the wrong
    // way, so it counts as 1.
    const int32_t tab = std::max(GetTabSize(), 1);
    const int32_t column = FState->Cursor()->Column();
    if ((column - 1) % tab == 0)
        return column + tab;
    return ((column - 1) / tab + 1) * tab + 1;
}

// The mirror of NextTabColumn. With a tab size of 4, column 7 gives 6 / 4 * 4 + 1 = 5, and column
// 5, itself a stop, gives 1.
int32_t TCVNSource::PriorTabColumn()
{
    const int32_t tab = std::max(GetTabSize(), 1);
    const int32_t column = FState->Cursor()->Column();
    const int32_t prior = (column - 1) % tab == 0 ? column - tab : (column - 1) / tab * tab + 1;
    // From column 1 the step back gives 1 - 4 = -3, so the result is held at the first column.
    return std::max(prior, 1);
}

// Gives an empty buffer one line without a line end and puts the cursor on it. The commands run it
// before they read the cursor's line, because GetLine throws for an index outside the list. The
// line is added directly to the list, not as an edit of the transaction.
void TCVNSource::EnsureLine()
{
    if (FLines->Count() > 0)
        return;
    FLines->Add(false);
    FState->Cursor()->MoveTo(1, 1);
    UpdateSelection(false);
}

int32_t TCVNSource::FirstSelectedLine() const { return FState->Selection()->StartPosition()->Line(); }

int32_t TCVNSource::LastSelectedLine() const
{
    const TCVNSourceRange* selection = FState->Selection();
    const int32_t line = selection->EndPosition()->Line();
    if (line > selection->StartPosition()->Line() && selection->EndPosition()->Column() == 1)
        return line - 1;
    return line;
}

// Does nothing without a selection, so commands can call it unconditionally. With one, a
// transaction must be active, as the removal is an edit.
void TCVNSource::DeleteSelection()
{
    if (!FState->Selecting() || !HasSelection())
        return;
    TCVNSourceRange* selection = FState->Selection();
    // The start is copied into plain numbers before the edit, because the text under the
    // selection's positions is about to change and the start is needed again for the cursor.
    const int32_t line = selection->StartPosition()->Line(), column = selection->StartPosition()->Column();
    ApplyDeleteEdit(line, column, selection->EndPosition()->Line(), selection->EndPosition()->Column());
    // The cursor lands where the removed text began, so an insertion that follows goes there. The
    // selection's far end is then drawn to the cursor and selecting is switched off.
    FState->Cursor()->MoveToFree(line, column);
    selection->ToPosition()->Assign(FState->Cursor());
    FState->SetSelecting(false);
}

// ---- Text commands --------------------------------------------------------------------------------------------------

void TCVNSource::InsertText(std::u16string_view AText)
{
    InTransaction([&] {
        // The order is fixed: first a line must exist, then the selection goes, and after that the
        // cursor is read, since DeleteSelection moves it.
        EnsureLine();
        DeleteSelection();
        const TCVNSourcePosition* cursor = FState->Cursor();
        const TCVNSourceEdit* edit = ApplyInsertEdit(cursor->Line(), cursor->Column(), AText);
        // Taken from the applied edit rather than computed from the length of AText, so that text
        // with line breaks puts the cursor on its last line.
        const TCVNSourcePosition* end = edit->Range()->EndPosition();
        MoveCursorTo(end->Line(), end->Column(), false, false, true);
    });
}

void TCVNSource::InsertNewLine()
{
    InTransaction([&] {
        EnsureLine();
        DeleteSelection();
        const TCVNSourcePosition* cursor = FState->Cursor();
        const int32_t line = cursor->Line();
        ApplyInsertEdit(line, cursor->Column(), u"\r\n");
        MoveCursorTo(line + 1, 1, false, false, false);
    });
}

void TCVNSource::InputChar(char16_t AChar, bool AInsert)
{
    // A word character continues the open undo step, any other one continues it only when it
    // repeats the last input. Typing "ab", two blanks and "cd" gives two steps: "ab", then the
    // blanks with "cd".
    GroupTransaction(IsWordChar(AChar) || AChar == FLastInputChar);
    FLastInputChar = AChar;
    // InTransaction cannot be used here, as it would complete the transaction after one character.
    // On success the transaction stays open for the next key; on failure it is aborted as a whole,
    // with the characters typed earlier in the same run.
    try {
        EnsureLine();
        DeleteSelection();
        // Read after DeleteSelection, which may have moved the cursor, and before the edits, so
        // that deletion, insertion and the final move all work from the same place.
        const int32_t line = FState->Cursor()->Line(), column = FState->Cursor()->Column();
        // Overwriting removes the character under the cursor first. LastColumn is one past the
        // last character, so at or beyond it there is nothing to replace and the character is just
        // added.
        if (!AInsert && column < FLines->GetLine(line - 1)->LastColumn())
            ApplyDeleteEdit(line, column, line, column + 1);
        ApplyInsertEdit(line, column, std::u16string_view(&AChar, 1));
        MoveCursorTo(line, column + 1, false, false, true);
    } catch (...) {
        AbortTransaction();
        throw;
    }
}

// With a selection the key shifts whole lines, whatever AInsert says. Without one it fills up to
// the next tab stop with blanks, or just moves the cursor there when not inserting.
void TCVNSource::Tab(bool AInsert)
{
    if (HasSelection()) {
        Indent();
        return;
    }
    const int32_t next = NextTabColumn();
    // With a tab size of 4 and the cursor at column 6 the next stop is 9, so three blanks go in.
    // InsertText opens the transaction itself.
    if (AInsert)
        InsertText(RepeatStr(u" ", next - FState->Cursor()->Column()));
    else
        MoveCursorTo(FState->Cursor()->Line(), next, false, false, true);
}

// Without a selection no text is removed: the cursor alone goes back to the previous tab stop.
void TCVNSource::BackTab()
{
    if (HasSelection())
        UnIndent();
    else
        MoveCursorTo(FState->Cursor()->Line(), PriorTabColumn(), false, false, true);
}

void TCVNSource::Indent()
{
    InTransaction([&] {
        EnsureLine();
        const String indent = GetIndent(1);
        // The selection may reach beyond the last line, where GetLine would throw. Insertions at
        // column 1 add no lines, so the limit holds for the whole loop. Lines without tokens are
        // passed over and so gain no trailing blanks.
        const int32_t last = std::min(LastSelectedLine(), FLines->Count());
        for (int32_t line = FirstSelectedLine(); line <= last; ++line)
            if (FLines->GetLine(line - 1)->Tokens()->Count() > 0)
                ApplyInsertEdit(line, 1, indent);
        FState->Cursor()->ScrollIntoView(false);
    });
}

void TCVNSource::UnIndent()
{
    InTransaction([&] {
        EnsureLine();
        const int32_t tab = GetTabSize();
        const int32_t last = std::min(LastSelectedLine(), FLines->Count());
        for (int32_t line = FirstSelectedLine(); line <= last; ++line) {
            const TCVNSourceTokens* tokens = FLines->GetLine(line - 1)->Tokens();
            // Neither an empty line nor one whose first token stands at column 1 has anything to
            // give up.
            if (tokens->Count() == 0 || tokens->First()->FromColumn() <= 1)
                continue;
            // At most one tab size goes, and the first token is not cut into. With a tab size of
            // 4, a token at column 7 loses min(6, 4) = 4 characters, and one at column 3 loses 2.
            ApplyDeleteEdit(line, 1, line, 1 + std::min(tokens->First()->FromColumn() - 1, tab));
        }
        FState->Cursor()->ScrollIntoView(false);
    });
}

void TCVNSource::ToggleComment()
{
    InTransaction([&] {
        EnsureLine();
        const String comment = GetLineCommentText();
        // The bounds are taken once before the loop, because without selecting the loop moves the
        // cursor and updates the selection.
        const int32_t first = FirstSelectedLine(), last = std::min(LastSelectedLine(), FLines->Count());
        for (int32_t line = first; line <= last; ++line) {
            const TCVNSourceTokens* tokens = FLines->GetLine(line - 1)->Tokens();
            // Every line is judged by itself, so a selection that mixes commented and plain lines
            // has each of them flipped. A comment that follows code on the line does not count, as
            // just the first token is looked at.
            if (tokens->Count() > 0 && tokens->First()->TokenType() == ttCommentLine) {
                const int32_t column = tokens->First()->FromColumn();
                // The marker is taken out where the comment token starts, so the blanks before it
                // stay. New markers go in at column 1 instead.
                ApplyDeleteEdit(line, column, line, column + static_cast<int32_t>(comment.size()));
            } else {
                ApplyInsertEdit(line, 1, comment);
            }
            // Without selecting, the cursor steps down after the line, so repeating the command
            // works its way through successive lines.
            if (!FState->Selecting())
                MoveCursorBy(1, 0, false);
        }
    });
}

// Removes the selected text, not the whole buffer. Without a selection it changes no text.
void TCVNSource::Clear()
{
    InTransaction([&] {
        DeleteSelection();
        FState->Cursor()->ScrollIntoView(false);
    });
}

// One step forward from the cursor within the line (at or beyond its end, the next line joins).
void TCVNSource::DeleteForward()
{
    const TCVNSourcePosition* cursor = FState->Cursor();
    // A position of its own finds the far end of the deletion, so the cursor keeps its place. The
    // caller must have an active transaction and must have made sure that something follows the
    // cursor.
    TCVNSourcePosition to(this, false);
    to.MoveToFree(cursor->Line(), cursor->Column());
    to.MoveForward(1, true);
    ApplyDeleteEdit(cursor->Line(), cursor->Column(), to.Line(), to.Column());
}

// One step back from the cursor (at column 1, the end of the previous line); the cursor goes to the deletion point.
void TCVNSource::DeleteBackward()
{
    const TCVNSourcePosition* cursor = FState->Cursor();
    TCVNSourcePosition from(this, false);
    from.MoveToFree(cursor->Line(), cursor->Column());
    from.MoveBackward(1, false);
    ApplyDeleteEdit(from.Line(), from.Column(), cursor->Line(), cursor->Column());
    MoveCursorTo(from.Line(), from.Column(), false, false, true);
}

void TCVNSource::DeleteChar()
{
    const bool selection = FState->Selecting() && HasSelection();
    if (!selection) {
        // Nothing to delete at or after the end of the last line.
        const int32_t count = FLines->Count();
        const TCVNSourcePosition* cursor = FState->Cursor();
        // Leaving before GroupTransaction keeps a key press without effect from opening an undo
        // step or changing the marker. In a last line "abc", LastColumn is 4, so the cursor at
        // column 4 or beyond ends here.
        if (count == 0 ||
            (cursor->Line() >= count && cursor->Column() >= FLines->GetLine(count - 1)->LastColumn()))
            return;
    }
    // The marker is compared before it is set in the next statement; the other way round the
    // comparison would hold on the first delete too and join it to the typing before it.
    GroupTransaction(FLastInputChar == DeleteCharMarker);
    FLastInputChar = DeleteCharMarker;
    try {
        EnsureLine();
        if (selection)
            DeleteSelection();
        else
            DeleteForward();
        // Deleting forwards leaves the cursor where it is, so no move brings it into view and that
        // is done here.
        FState->Cursor()->ScrollIntoView(false);
    } catch (...) {
        AbortTransaction();
        throw;
    }
}

void TCVNSource::BackspaceChar()
{
    const bool selection = FState->Selecting() && HasSelection();
    // At the very start of the text there is nothing before the cursor. As in DeleteChar, the
    // check comes before the transaction is touched.
    if (!selection && FState->Cursor()->Compare(1, 1) != prAfter)
        return;
    // A run of backspaces shares one transaction. Typing and forward deletes store another value
    // in FLastInputChar, which ends the run.
    GroupTransaction(FLastInputChar == BackspaceCharMarker);
    FLastInputChar = BackspaceCharMarker;
    try {
        EnsureLine();
        if (selection)
            DeleteSelection();
        else
            DeleteBackward();
    } catch (...) {
        AbortTransaction();
        throw;
    }
}

void TCVNSource::DeleteWord()
{
    InTransaction([&] {
        EnsureLine();
        // Drops the selection first: the command works from the cursor and does not delete
        // selected text.
        UpdateSelection(false);
        const int32_t line = FState->Cursor()->Line(), column = FState->Cursor()->Column();
        TCVNSourceWordIterator* words = FWordIterator.get();
        // The word iterator is shared by commands and queries, so nothing may be assumed about
        // where it stands and it is placed anew.
        words->MoveTo(line, column);
        words->WordAt();
        // A word under the cursor: the cursor stands on one of its characters.
        if (!words->Word().empty() && words->Column() <= column && column < words->Column() + words->Length()) {
            // The part of the word before the cursor stays: in "foo bar" with the cursor at column
            // 2, columns 2 to 4 go and "f bar" is left.
            ApplyDeleteEdit(line, column, line, words->Column() + words->Length());
            return;
        }
        // WordAt may have moved the iterator to the start of a word that does not hold the cursor,
        // so it is put back before the next search.
        words->MoveTo(line, column);
        words->NextWordInLine();
        if (!words->Word().empty()) {
            // Removes the gap up to the next word but not that word: in "foo   bar" with the
            // cursor at column 4, the three blanks before column 7 go.
            ApplyDeleteEdit(line, column, line, words->Column());
            return;
        }
        // No word follows in the line, so one step forwards is deleted, which at the line end
        // joins the next line. At the end of the last line nothing is left to delete.
        const int32_t count = FLines->Count();
        if (line < count || column < FLines->GetLine(count - 1)->LastColumn())
            DeleteForward();
    });
}

void TCVNSource::BackspaceWord()
{
    InTransaction([&] {
        EnsureLine();
        UpdateSelection(false);
        const int32_t line = FState->Cursor()->Line(), column = FState->Cursor()->Column();
        TCVNSourceWordIterator* words = FWordIterator.get();
        words->MoveTo(line, column);
        words->WordAt();
        // A word under the cursor or just before it (at or after the line end, the line's last word), but not one
        // that starts at the cursor: that one the cursor has not passed.
        int32_t start = 0;
        if (!words->Word().empty() && words->Column() < column) {
            // In "foo bar", the cursor at column 6 gives start 5 and removes "b". At column 8,
            // after the text, WordAt falls back to the last character and the whole of "bar" goes.
            start = words->Column();
        } else {
            // Reached from a gap or from the first character of a word. In "foo   bar" with the
            // cursor at column 7, the word before starts at 1, so columns 1 to 7 go and "bar" is
            // left.
            words->MoveTo(line, column);
            words->PriorWordInLine();
            if (!words->Word().empty())
                start = words->Column();
        }
        // Columns count from 1, so 0 means that no word lies before the cursor in this line. The
        // command then takes back one step, which at column 1 joins the line to the one before.
        if (start > 0) {
            ApplyDeleteEdit(line, start, line, column);
            MoveCursorTo(line, start, false, false, true);
        } else if (FState->Cursor()->Compare(1, 1) == prAfter) {
            DeleteBackward();
        }
    });
}

void TCVNSource::DeleteLine()
{
    InTransaction([&] {
        EnsureLine();
        UpdateSelection(false);
        const int32_t count = FLines->Count();
        const int32_t line = std::min(FState->Cursor()->Line(), count);
        // From column 1 to column 1 of the next line takes the text together with its line break,
        // and the lines below move up.
        if (line < count)
            ApplyDeleteEdit(line, 1, line + 1, 1);
        else if (line > 1)
            // The last line goes together with the line break before it.
            ApplyDeleteEdit(line - 1, FLines->GetLine(line - 2)->LastColumn(), line,
                            FLines->GetLine(line - 1)->LastColumn());
        else
            ApplyDeleteEdit(1, 1, 1, FLines->GetLine(0)->LastColumn());
        MoveCursorTo(std::min(line, FLines->Count()), 1, false, false, true);
    });
}

void TCVNSource::DeleteEndLine()
{
    InTransaction([&] {
        EnsureLine();
        UpdateSelection(false);
        const int32_t line = FState->Cursor()->Line(), column = FState->Cursor()->Column();
        const int32_t last = FLines->GetLine(line - 1)->LastColumn();
        // The line break is never part of the deletion: at or beyond the line end the command
        // leaves the text alone and does not join the next line.
        if (column < last)
            ApplyDeleteEdit(line, column, line, last);
    });
}

// ---- Moves ----------------------------------------------------------------------------------------------------------

void TCVNSource::MoveTo(int32_t ALine, int32_t AColumn, bool ASelecting, bool ACentered)
{
    if (FLines->Count() == 0)
        return;
    // The move gets a transaction of its own, so an undo group left open by typing does not go on
    // across it.
    InTransaction([&] { MoveCursorTo(ALine, AColumn, ASelecting, ACentered, false); });
}

void TCVNSource::MoveTop(bool ASelecting) { MoveTo(1, 1, ASelecting, false); }

void TCVNSource::MoveBottom(bool ASelecting)
{
    // The check for an empty buffer has to come before GetLine, which would throw for index -1.
    const int32_t count = FLines->Count();
    if (count > 0)
        MoveTo(count, FLines->GetLine(count - 1)->LastColumn(), ASelecting, false);
}

// Leaves an open transaction as it is, whereas the line, page, character and word moves below
// complete it first.
void TCVNSource::MoveBy(int32_t ALines, int32_t AColumns, bool ASelecting)
{
    if (FLines->Count() > 0)
        MoveCursorBy(ALines, AColumns, ASelecting);
}

void TCVNSource::MoveUpPage(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    // Ends a group that typing or deleting left open, so that text typed after the move becomes an
    // undo step of its own. The moves that follow do the same.
    CompleteTransaction();
    const int32_t lines = FView->VisibleLines();
    // View and cursor move by the same number of lines, so away from the ends of the text the
    // cursor keeps its height in the window. The view goes first, so that scrolling the cursor
    // into view has little left to do.
    FView->TopLeft()->MoveBy(-lines, 0);
    MoveCursorBy(-lines, 0, ASelecting);
}

void TCVNSource::MoveDownPage(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    const int32_t lines = FView->VisibleLines();
    FView->TopLeft()->MoveBy(lines, 0);
    MoveCursorBy(lines, 0, ASelecting);
}

// Unlike the vertical page moves, this one leaves the view alone; it follows when MoveCursorBy
// scrolls the cursor into view.
void TCVNSource::MoveLeftPage(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    MoveCursorBy(0, -FView->VisibleColumns(), ASelecting);
}

void TCVNSource::MoveRightPage(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    MoveCursorBy(0, FView->VisibleColumns(), ASelecting);
}

void TCVNSource::MoveUpLine(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    MoveCursorBy(-1, 0, ASelecting);
}

void TCVNSource::MoveDownLine(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    MoveCursorBy(1, 0, ASelecting);
}

void TCVNSource::MoveLeftChar(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    MoveCursorBackward(1, ASelecting);
}

void TCVNSource::MoveRightChar(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    MoveCursorForward(1, ASelecting);
}

void TCVNSource::MoveLeftWord(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    TCVNSourceWordIterator* words = FWordIterator.get();
    words->MoveTo(FState->Cursor()->Line(), FState->Cursor()->Column());
    // From inside a word this goes to the word before, not to the start of the current one: in
    // "foo bar", column 6 leads to column 1. With no earlier word in the line, the iterator stops
    // at the end of the previous line.
    words->Prior();
    // Before the first line the iterator has no source line, and the cursor stays where it is.
    if (words->SourceLine() != nullptr)
        MoveCursorTo(words->Line(), std::max(words->Column(), 1), ASelecting, false, false);
}

void TCVNSource::MoveRightWord(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    TCVNSourceWordIterator* words = FWordIterator.get();
    words->MoveTo(FState->Cursor()->Line(), FState->Cursor()->Column());
    // After the last word of a line the iterator stops at the line end, and the next call takes
    // the first word of the following line. At the end of the text it has no source line and the
    // cursor stays.
    words->Next();
    if (words->SourceLine() != nullptr)
        MoveCursorTo(words->Line(), std::max(words->Column(), 1), ASelecting, false, false);
}

// Goes to the first line the view shows and keeps the cursor's column.
void TCVNSource::MoveStartPage(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    MoveCursorTo(FView->TopLeft()->Line(), FState->Cursor()->Column(), ASelecting, false, false);
}

void TCVNSource::MoveEndPage(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    MoveCursorTo(FView->BottomRight()->Line(), FState->Cursor()->Column(), ASelecting, false, false);
}

void TCVNSource::MoveStartLine(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    MoveCursorTo(FState->Cursor()->Line(), 1, ASelecting, false, false);
}

void TCVNSource::MoveEndLine(bool ASelecting)
{
    if (FLines->Count() == 0)
        return;
    CompleteTransaction();
    const int32_t line = FState->Cursor()->Line();
    // LastColumn is the place after the last character, so text typed next is appended to the
    // line.
    MoveCursorTo(line, FLines->GetLine(line - 1)->LastColumn(), ASelecting, false, false);
}

// The scroll commands from here on change the view's top left position alone. Cursor, selection
// and an open transaction are not touched, so the cursor may end up outside the window.
void TCVNSource::ScrollLineUp() { FView->TopLeft()->MoveBy(-1, 0); }

void TCVNSource::ScrollLineDown() { FView->TopLeft()->MoveBy(1, 0); }

void TCVNSource::ScrollLineLeft() { FView->TopLeft()->MoveBy(0, -1); }

void TCVNSource::ScrollLineRight() { FView->TopLeft()->MoveBy(0, 1); }

void TCVNSource::ScrollPageUp() { FView->TopLeft()->MoveBy(-FView->VisibleLines(), 0); }

void TCVNSource::ScrollPageDown() { FView->TopLeft()->MoveBy(FView->VisibleLines(), 0); }

void TCVNSource::ScrollPageLeft() { FView->TopLeft()->MoveBy(0, -FView->VisibleColumns()); }

void TCVNSource::ScrollPageRight() { FView->TopLeft()->MoveBy(0, FView->VisibleColumns()); }

void TCVNSource::ScrollTo(int32_t ALine, int32_t AColumn) { FView->TopLeft()->MoveTo(ALine, AColumn); }

void TCVNSource::ScrollBy(int32_t ALines, int32_t AColumns) { FView->TopLeft()->MoveBy(ALines, AColumns); }

void TCVNSource::SelectAll()
{
    const int32_t count = FLines->Count();
    if (count == 0)
        return;
    InTransaction([&] {
        UpdateSelection(false);
        // The first move, without selecting, fixes one end of the selection at the start of the
        // text; the second draws the selection to the end, where the cursor stays.
        MoveCursorTo(1, 1, false, false, false);
        MoveCursorTo(count, FLines->GetLine(count - 1)->LastColumn(), true, false, false);
    });
}

void TCVNSource::SelectWord()
{
    if (FLines->Count() == 0)
        return;
    InTransaction([&] {
        UpdateSelection(false);
        const int32_t line = FState->Cursor()->Line(), column = FState->Cursor()->Column();
        TCVNSourceWordIterator* words = FWordIterator.get();
        words->MoveTo(line, column);
        words->WordAt();
        // Looks for a word at the cursor, then after it, then before it, all within the cursor's
        // line.
        if (words->Word().empty()) {
            words->MoveTo(line, column);
            words->NextWordInLine();
        }
        if (words->Word().empty()) {
            // A failed NextWordInLine leaves the iterator at the line end, so it must return to
            // the cursor before the search goes backwards.
            words->MoveTo(line, column);
            words->PriorWordInLine();
        }
        if (words->Word().empty())
            return;
        // The end is one past the last character: a word at column 5 with length 3 is selected
        // from 5 to 8, and the cursor stands behind it.
        const int32_t start = words->Column(), end = start + words->Length();
        MoveCursorTo(line, start, false, false, false);
        MoveCursorTo(line, end, true, false, false);
    });
}

void TCVNSource::SelectNone()
{
    if (FLines->Count() == 0)
        return;
    InTransaction([&] { UpdateSelection(false); });
}

// ---- Search ---------------------------------------------------------------------------------------------------------

bool TCVNSource::Find(std::u16string_view AText)
{
    const int32_t count = FLines->Count();
    // An empty text counts as not found, and the selection is left as it was.
    if (count == 0 || AText.empty())
        return false;
    bool found = false;
    InTransaction([&] {
        const bool backward = FOptions.Contains(soFindBackward);
        const bool wrap = FOptions.Contains(soFindWrap);
        const TCVNSourceRange* selection = FState->Selection();
        const bool collapsed = selection->Collapsed();
        auto lastColumn = [&](int32_t ALine) { return FLines->GetLine(ALine - 1)->LastColumn(); };
        int32_t line, column;
        bool started = true; // false: the start lies beyond the text and there is no wrap
        // With the entire scope, each call starts at an end of the text, whatever the cursor or
        // the selection.
        if (FOptions.Contains(soFindEntireScope)) {
            line = backward ? count : 1;
            column = backward ? lastColumn(count) : 1;
        } else if (backward) {
            line = std::min(selection->FromPosition()->Line(), count);
            // With a selection, such as the last match, the search ends one column before its
            // start, so the same match is not found again.
            column = selection->FromPosition()->Column() - (collapsed ? 0 : 1);
            // A selection at column 1 gives 0, and the search goes on from the end of the line
            // before.
            if (column <= 0) {
                --line;
                if (line >= 1)
                    column = lastColumn(line);
            }
            // Already before the first line: going on from the end of the text is wrapping, so the
            // search starts only if that option is set.
            if (line < 1) {
                line = count;
                column = lastColumn(count);
                started = wrap;
            }
        } else {
            line = std::min(selection->ToPosition()->Line(), count);
            // The next search starts one column after the start of the selection rather than after
            // its end, so overlapping matches count: "aa" in "aaa" is found at column 1 and then
            // at column 2.
            column = selection->FromPosition()->Column() + (collapsed ? 0 : 1);
            if (column > lastColumn(line)) {
                ++line;
                column = 1;
            }
            if (line > count) {
                line = 1;
                column = 1;
                started = wrap;
            }
        }
        // Selecting is switched off even when the search then fails, so an earlier match does not
        // stay selected.
        FState->SetSelecting(false);
        if (started)
            found = FindFrom(AText, line, column, !backward);
    });
    return found;
}

// The search proper from (ALine, AColumn), forwards when AForward, continuing from the other end of the text up to
// the start when wrapping; on a match the selection covers it.
bool TCVNSource::FindFrom(std::u16string_view AText, int32_t ALine, int32_t AColumn, bool AForward)
{
    const bool caseSensitive = FOptions.Contains(soFindCaseSensitive);
    const bool wrap = FOptions.Contains(soFindWrap);
    const int32_t count = FLines->Count();
    const int32_t length = static_cast<int32_t>(AText.size());
    int32_t matchLine = 0, matchColumn = 0;
    // AEnd is the last column a match may cover, and -1 sets no limit. The smallest limit the
    // forward wrap can produce is 1 + 1 - 2 = 0, so it is not mistaken for -1.
    auto search = [&](int32_t ALineNumber, int32_t AStart, int32_t AEnd) {
        // The wrapped part of the start line can be empty, as when a one-character text is
        // searched from column 1.
        if (AEnd != -1 && AEnd < AStart)
            return false;
        const int32_t column = FLines->GetLine(ALineNumber - 1)->FindText(AText, caseSensitive, !AForward, AStart, AEnd);
        if (column == 0)
            return false;
        matchLine = ALineNumber;
        matchColumn = column;
        return true;
    };
    bool found = false;
    if (AForward) {
        // With start column 6 and a text of length 3, this pass finds matches from column 6 on.
        // The wrapped pass ends on the same line at 6 + 3 - 2 = 7, so its last possible match
        // covers columns 5 to 7.
        for (int32_t line = ALine; line <= count && !found; ++line)
            found = search(line, line == ALine ? AColumn : 1, -1);
        // Wrapping: every match that starts before the start position.
        for (int32_t line = 1; wrap && line <= ALine && !found; ++line)
            found = search(line, 1, line == ALine ? AColumn + length - 2 : -1);
    } else {
        // Here the start column limits where a match ends. With start column 6 and length 3, the
        // last match of this pass covers 4 to 6, and the wrapped pass resumes at 6 - 3 + 2 = 5, so
        // no match is missed or tried twice.
        for (int32_t line = ALine; line >= 1 && !found; --line)
            found = search(line, 1, line == ALine ? AColumn : -1);
        // Wrapping: every match that does not lie within the part searched on the start line.
        for (int32_t line = count; wrap && line >= ALine && !found; --line)
            found = search(line, line == ALine ? std::max(1, AColumn - length + 2) : 1, -1);
    }
    if (!found)
        return false;
    // The first move collapses the selection at the match, the second extends it over the match
    // and centres it. The cursor ends up behind the match.
    MoveCursorTo(matchLine, matchColumn, false, false, true);
    MoveCursorTo(matchLine, matchColumn + length, true, true, true);
    return true;
}

// Sets both ends of the selection directly and does not move the cursor. Without a current token
// the selection stays as it is.
void TCVNSource::UpdateSelectionFromTokenIterator()
{
    const TCVNSourceToken* token = FTokenIterator->Token();
    if (token == nullptr)
        return;
    const int32_t line = FTokenIterator->Line();
    FState->SetSelecting(true);
    TCVNSourceRange* selection = FState->Selection();
    selection->FromPosition()->MoveTo(line, token->FromColumn());
    selection->ToPosition()->MoveTo(line, token->FromColumn() + token->Length());
}

void TCVNSource::UpdateCursorFromTokenIterator(bool ACentered)
{
    MoveCursorTo(FTokenIterator->Line(), FTokenIterator->Column(), false, ACentered, false);
}

// ---- Queries --------------------------------------------------------------------------------------------------------

const TCVNSourceToken* TCVNSource::TokenAt(int32_t ALine, int32_t AColumn)
{
    // The iterator is shared, so every query moves it; SelectSymbolAt relies on that. A line below
    // 1 needs no check here, as the iterator then has no token. The returned pointer leads into
    // the line's own token array and must not be kept across edits.
    if (FLines->Count() == 0 || ALine > FLines->Count())
        return nullptr;
    FTokenIterator->MoveTo(ALine, AColumn);
    return FTokenIterator->Token();
}

TCVNSourceTokenType TCVNSource::GetTokenTypeAt(int32_t ALine, int32_t AColumn)
{
    const TCVNSourceToken* token = TokenAt(ALine, AColumn);
    return token != nullptr ? token->TokenType() : ttNone;
}

TCVNSourceSymbolType TCVNSource::GetSymbolTypeAt(int32_t ALine, int32_t AColumn)
{
    const TCVNSourceToken* token = TokenAt(ALine, AColumn);
    // Tokens that are not symbols report stNone, whatever symbol type they carry.
    return token != nullptr && token->TokenType() == ttSymbol ? token->SymbolType() : stNone;
}

String TCVNSource::GetWordAt(int32_t ALine, int32_t AColumn)
{
    // The word iterator throws for a line outside the text, so the range is checked first. The
    // column needs no check: beyond the line end, WordAt looks at the last character.
    if (ALine < 1 || ALine > FLines->Count())
        return String();
    FWordIterator->MoveTo(ALine, AColumn);
    FWordIterator->WordAt();
    return FWordIterator->Word();
}

String TCVNSource::GetKeywordAt(int32_t ALine, int32_t AColumn)
{
    const TCVNSourceToken* token = TokenAt(ALine, AColumn);
    // Data types count as keywords here, while GetIdentifierAt accepts plain identifiers alone.
    if (token != nullptr && token->TokenType() == ttSymbol &&
        (token->SymbolType() == stKeyword || token->SymbolType() == stDataType))
        return token->Text();
    return String();
}

String TCVNSource::GetSymbolAt(int32_t ALine, int32_t AColumn)
{
    const TCVNSourceToken* token = TokenAt(ALine, AColumn);
    return token != nullptr && token->TokenType() == ttSymbol ? token->Text() : String();
}

String TCVNSource::GetIdentifierAt(int32_t ALine, int32_t AColumn)
{
    const TCVNSourceToken* token = TokenAt(ALine, AColumn);
    if (token != nullptr && token->TokenType() == ttSymbol && token->SymbolType() == stIdentifier)
        return token->Text();
    return String();
}

String TCVNSource::GetDirectiveAt(int32_t ALine, int32_t AColumn)
{
    const TCVNSourceToken* token = TokenAt(ALine, AColumn);
    // The type must be checked here, because Directive() gives back the whole text for tokens of
    // another type.
    return token != nullptr && token->TokenType() == ttDirective ? token->Directive() : String();
}

String TCVNSource::GetDirectiveParameterAt(int32_t ALine, int32_t AColumn)
{
    const TCVNSourceToken* token = TokenAt(ALine, AColumn);
    return token != nullptr && token->TokenType() == ttDirective ? token->DirectiveParameter() : String();
}

char16_t TCVNSource::GetControlCharAt(int32_t ALine, int32_t AColumn)
{
    const TCVNSourceToken* token = TokenAt(ALine, AColumn);
    // The result 0 stands for no control character at the position.
    return token != nullptr && token->TokenType() == ttControlChar && !token->Text().empty() ? token->Text()[0] : 0;
}

// This and the following queries without a position ask at the cursor. They move the shared
// iterators just as the others do.
TCVNSourceTokenType TCVNSource::GetTokenType()
{
    return GetTokenTypeAt(FState->Cursor()->Line(), FState->Cursor()->Column());
}

TCVNSourceSymbolType TCVNSource::GetSymbolType()
{
    return GetSymbolTypeAt(FState->Cursor()->Line(), FState->Cursor()->Column());
}

String TCVNSource::GetWord() { return GetWordAt(FState->Cursor()->Line(), FState->Cursor()->Column()); }

String TCVNSource::GetKeyword() { return GetKeywordAt(FState->Cursor()->Line(), FState->Cursor()->Column()); }

String TCVNSource::GetSymbol() { return GetSymbolAt(FState->Cursor()->Line(), FState->Cursor()->Column()); }

String TCVNSource::GetIdentifier() { return GetIdentifierAt(FState->Cursor()->Line(), FState->Cursor()->Column()); }

String TCVNSource::GetDirective() { return GetDirectiveAt(FState->Cursor()->Line(), FState->Cursor()->Column()); }

String TCVNSource::GetDirectiveParameter()
{
    return GetDirectiveParameterAt(FState->Cursor()->Line(), FState->Cursor()->Column());
}

char16_t TCVNSource::GetControlChar() { return GetControlCharAt(FState->Cursor()->Line(), FState->Cursor()->Column()); }

void TCVNSource::SelectSymbolAt(int32_t ALine, int32_t AColumn)
{
    // Works because GetSymbolAt has just left the token iterator on the symbol; another query in
    // between would select a different token.
    if (!GetSymbolAt(ALine, AColumn).empty())
        UpdateSelectionFromTokenIterator();
}
