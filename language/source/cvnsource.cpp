// The editable source buffer: text in and out, change handling and reports, bracket matching, edits and undoable
// transactions.
#include "language/source/cvnsource.h"

#include <algorithm>

#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"

namespace {

// Growth blocks handed to ComputeCapacity: the first for the edits of one transaction, the second
// for a stack of transactions.
constexpr int32_t EditGrowthBlock = 8;
constexpr int32_t TransactionGrowthBlock = 256;
// The tab size of the server's applications, used by a source that has no file.
constexpr int32_t DefaultTabSize = 3;

} // namespace

// ---- Edit -----------------------------------------------------------------------------------------------------------

TCVNSourceEdit::TCVNSourceEdit(TCVNSource* ASource, TCVNSourceEditType AEditType)
    : FSource(ASource), FEditType(AEditType), FRange(std::make_unique<TCVNSourceRange>(ASource, false))
{
}

// Carries out the edit, the first time as well as on redo. For a deletion the text must be read
// before it is removed, as Revert has no other source for it.
void TCVNSourceEdit::Apply()
{
    if (FEditType == etInsertText) {
        FRange->InsertText(FText);
    } else {
        FBeforeText = FRange->Text();
        FRange->DeleteText();
    }
}

// The mirror of Apply. An insertion is undone by deleting what the range now covers, a deletion by
// inserting the text that Apply saved, so Apply must have run before.
void TCVNSourceEdit::Revert()
{
    if (FEditType == etInsertText)
        FRange->DeleteText();
    else
        FRange->InsertText(FBeforeText);
}

// ---- Transaction ----------------------------------------------------------------------------------------------------

TCVNSourceTransaction::TCVNSourceTransaction(TCVNSource* ASource)
    : FSource(ASource), FBeforeState(std::make_unique<TCVNSourceState>(ASource, false)),
      FAfterState(std::make_unique<TCVNSourceState>(ASource, false))
{
}

TCVNSourceTransaction::~TCVNSourceTransaction() = default;

TCVNSourceEdit* TCVNSourceTransaction::GetEdit(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= EditCount())
        throw Exception(u"Internal error: reference to out of bounds source edit index");
    return FEdits[static_cast<size_t>(AIndex)].get();
}

TCVNSourceEdit* TCVNSourceTransaction::NewEdit(TCVNSourceEditType AEditType)
{
    // The capacity is kept in a field of its own and raised before the edit is added. Edits are
    // held by pointer, so the result stays valid when the list grows, but it belongs to the
    // transaction and dies with it.
    if (EditCount() + 1 > FEditCapacity) {
        const int32_t capacity = ComputeCapacity(FEditCapacity, EditCount() + 1, EditGrowthBlock);
        FEdits.reserve(static_cast<size_t>(capacity));
        FEditCapacity = capacity;
    }
    FEdits.push_back(std::make_unique<TCVNSourceEdit>(FSource, AEditType));
    return FEdits.back().get();
}

// ---- Transaction stack ----------------------------------------------------------------------------------------------

TCVNSourceTransactions::~TCVNSourceTransactions() = default;

// An index outside the stack raises a list index error and does not return null; only Pop answers
// an empty stack with null.
TCVNSourceTransaction* TCVNSourceTransactions::GetTransaction(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FTransactions[static_cast<size_t>(AIndex)].get();
}

// Capacity only ever goes up. Clear empties the vector without giving back its memory, so the
// recorded capacity stays right after it.
void TCVNSourceTransactions::Grow(int32_t ACount)
{
    if (ACount <= FCapacity)
        return;
    const int32_t capacity = ComputeCapacity(FCapacity, ACount, TransactionGrowthBlock);
    if (capacity > FCapacity) {
        FTransactions.reserve(static_cast<size_t>(capacity));
        FCapacity = capacity;
    }
}

void TCVNSourceTransactions::Push(std::unique_ptr<TCVNSourceTransaction> ATransaction)
{
    Grow(Count() + 1);
    FTransactions.push_back(std::move(ATransaction));
}

std::unique_ptr<TCVNSourceTransaction> TCVNSourceTransactions::Pop()
{
    if (FTransactions.empty())
        return nullptr;
    // The transaction is moved out before its slot is removed, because pop_back would otherwise
    // destroy it. Ownership passes to the caller.
    std::unique_ptr<TCVNSourceTransaction> transaction = std::move(FTransactions.back());
    FTransactions.pop_back();
    return transaction;
}

void TCVNSourceTransactions::Clear() { FTransactions.clear(); }

// ---- Source ---------------------------------------------------------------------------------------------------------

TCVNSource::TCVNSource(ICVNSourceFile* AFile) : FFile(AFile)
{
    // Each part is handed this source while it is still being built, with the lines made first.
    // The true given to the state sets the live one apart from the states inside transactions,
    // which are made with false.
    FLines = std::make_unique<TCVNSourceLines>(this);
    FState = std::make_unique<TCVNSourceState>(this, true);
    FView = std::make_unique<TCVNSourceView>(this);
    FBreakpoints = std::make_unique<TCVNSourceBreakpoints>(this);
    FParentheses = std::make_unique<TCVNSourcePosition>(this, false);
    FUndoTransactions = std::make_unique<TCVNSourceTransactions>();
    FRedoTransactions = std::make_unique<TCVNSourceTransactions>();
    FTokenIterator = std::make_unique<TCVNSourceTokenIterator>(this);
    FWordIterator = std::make_unique<TCVNSourceWordIterator>(this);
}

TCVNSource::~TCVNSource()
{
    // An open transaction holds edits and states that refer to this source, so it goes while the
    // parts still exist.
    AbortTransaction();
    // The parts report to the source while they change: they go before the events and in reverse order.
    FWordIterator.reset();
    FTokenIterator.reset();
    FRedoTransactions.reset();
    FUndoTransactions.reset();
    FParentheses.reset();
    FBreakpoints.reset();
    FView.reset();
    FState.reset();
    FLines.reset();
}

// Plain ASCII letters, digits and the underscore only; accented letters end a word.
bool TCVNSource::IsWordChar(char16_t AChar)
{
    return (AChar >= u'0' && AChar <= u'9') || (AChar >= u'A' && AChar <= u'Z') || AChar == u'_' ||
           (AChar >= u'a' && AChar <= u'z');
}

// ---- Text

void TCVNSource::SetText(std::u16string_view AValue)
{
    // Lines noted for the old text mean nothing for the new one, so they are forgotten before
    // loading. The null range then reports the whole text as changed.
    ResetChangedLines();
    FLines->LoadText(AValue, true);
    Changed(nullptr);
}

String TCVNSource::GetText() { return FLines->BuildText(true); }

// Called after the text has changed; a null range stands for the whole text. Tokens are renewed
// first because the bracket search reads them, then the display, the change handler and the file
// are told, and only then are the cursor and the selection checked against the new text.
void TCVNSource::Changed(TCVNSourceRange* ARange)
{
    const int32_t count = FLines->Count();
    int32_t fromLine = 1, toLine = count;
    if (ARange != nullptr) {
        // Both ends are limited to the line count, as a deletion can leave the range pointing past
        // the last line.
        fromLine = std::min(ARange->StartPosition()->Line(), count);
        toLine = std::min(ARange->EndPosition()->Line(), count);
    }
    int32_t lastLine = toLine;
    if (count > 0 && fromLine >= 1)
        lastLine = FLines->Tokenize(fromLine - 1, toLine - 1) + 1;
    // Zero means that nothing is noted yet and must not enter the minimum, or the start would stay
    // at 0. Otherwise the ranges are joined: 5 to 8 noted and 3 to 6 new give 3 to 8.
    FChangedFromLine = FChangedFromLine != 0 ? std::min(fromLine, FChangedFromLine) : fromLine;
    FChangedToLine = FChangedToLine != 0 && FChangedToLine > lastLine ? FChangedToLine : lastLine;
    FindMatchingParentheses();
    if (!FParentheses->Unassigned()) {
        // The bracket that matches the one at the cursor may lie outside the edited lines, so its
        // line is added to have its marking redrawn.
        FChangedFromLine = std::min(FChangedFromLine, FParentheses->Line());
        FChangedToLine = std::max(FChangedToLine, FParentheses->Line());
    }
    DoDisplayChanged(FChangedFromLine, FChangedToLine);
    DoChanged(ARange);
    if (FFile != nullptr)
        FFile->SourceChanged(ARange);
    FState->SetModified(true);
    FState->Cursor()->CheckValid();
    // The selection as well: lines deleted under it would leave it beyond the text, where undo records could not
    // give it back and the commands could not delete it.
    FState->Selection()->FromPosition()->CheckValid();
    FState->Selection()->ToPosition()->CheckValid();
    if (FBreakpoints->AnyWithin(FChangedFromLine, FChangedToLine))
        BreakpointsChanged();
}

String TCVNSource::GetIndent(int32_t AIndentLevel)
{
    // Indents are made of spaces: level 2 with a tab size of 3 gives six of them.
    return RepeatStr(RepeatStr(u" ", GetTabSize()), AIndentLevel);
}

void TCVNSource::SetOptions(TCVNSourceOptions AValue)
{
    if (AValue == FOptions)
        return;
    FOptions = AValue;
    // The state takes over the new options before the handler runs, so a handler that reads it
    // sees them in force.
    FState->ApplyOptions();
    DoOptionsChanged();
}

void TCVNSource::SetExecutionLine(int32_t AValue)
{
    if (AValue == FExecutionLine)
        return;
    const int32_t oldLine = FExecutionLine;
    FExecutionLine = AValue;
    if (oldLine != 0)
        RepaintLine(oldLine);
    if (AValue != 0) {
        RepaintLine(AValue);
        MoveCursorTo(AValue, 1, false, true, false);
    }
}

bool TCVNSource::MatchesCursorParentheses(int32_t ALine, int32_t AColumn) const
{
    // True for either bracket of the pair: the one at the cursor and its partner.
    return !FParentheses->Unassigned() &&
           (FState->Cursor()->EqualTo(ALine, AColumn) || FParentheses->EqualTo(ALine, AColumn));
}

// ---- Virtual operations

void TCVNSource::Reset()
{
    // The recorded edits refer to text that is about to go, so the open transaction and both
    // stacks are emptied before the lines. The modified flag is cleared after the lines, and the
    // cursor is placed before the selection, which copies its position.
    AbortTransaction();
    ClearUndo();
    FLines->Clear();
    FState->SetModified(false);
    FState->Cursor()->MoveTo(1, 1);
    FView->TopLeft()->MoveTo(1, 1);
    FView->BottomRight()->Assign(FView->TopLeft());
    FState->SetSelecting(false);
    TCVNSourceRange* selection = FState->Selection();
    selection->FromPosition()->Assign(FState->Cursor());
    selection->ToPosition()->Assign(FState->Cursor());
}

void TCVNSource::ClearModified() { FState->SetModified(false); }

TCVNSourceParser* TCVNSource::GetParser() { return FParser; }

String TCVNSource::GetLineCommentText() { return String(); }

// The file decides the tab size, and with it the width of GetIndent; a source without a file uses
// 3.
int32_t TCVNSource::GetTabSize() { return FFile != nullptr ? FFile->GetSourceTabSize() : DefaultTabSize; }

// Breakpoint calls do nothing at this level, and BreakpointValid answers false for every line.
void TCVNSource::SetBreakpoint(int32_t) {}

void TCVNSource::ClearBreakpoint(int32_t) {}

void TCVNSource::EnableBreakpoint(int32_t) {}

void TCVNSource::DisableBreakpoint(int32_t) {}

bool TCVNSource::BreakpointValid(int32_t) { return false; }

void TCVNSource::BreakpointsChanged() {}

void TCVNSource::DoOptionsChanged()
{
    // As in the other Do methods below, a handler that is not set is simply skipped.
    if (FOnOptionsChanged)
        FOnOptionsChanged();
}

void TCVNSource::DoStateChanged()
{
    if (FOnStateChanged)
        FOnStateChanged();
}

void TCVNSource::DoViewChanged()
{
    if (FOnViewChanged)
        FOnViewChanged();
}

void TCVNSource::DoViewScrolled(int32_t ALines, int32_t AColumns)
{
    if (FOnViewScrolled)
        FOnViewScrolled(ALines, AColumns);
}

void TCVNSource::DoCursorChanging()
{
    if (FOnCursorChanging)
        FOnCursorChanging();
}

void TCVNSource::DoCursorChanged()
{
    if (FOnCursorChanged)
        FOnCursorChanged();
}

void TCVNSource::DoSelectionChanged()
{
    if (FOnSelectionChanged)
        FOnSelectionChanged();
}

void TCVNSource::DoChanged(TCVNSourceRange* ARange)
{
    if (FOnChanged)
        FOnChanged(ARange);
}

void TCVNSource::DoDisplayChanged(int32_t AFromLine, int32_t AToLine)
{
    if (FOnDisplayChanged)
        FOnDisplayChanged(AFromLine, AToLine);
}

// ---- Reports

void TCVNSource::OptionsChanged()
{
    // Unlike SetOptions this applies the options without comparing them first, so it also works
    // when the stored value is the same.
    FState->ApplyOptions();
    DoOptionsChanged();
}

void TCVNSource::StateChanged() { DoStateChanged(); }

void TCVNSource::ViewChanged()
{
    // The cursor is brought into view before the handler is told, so the handler sees the view in
    // its final place.
    FState->Cursor()->ScrollIntoView(false);
    DoViewChanged();
}

void TCVNSource::ViewScrolled(int32_t ALines, int32_t AColumns) { DoViewScrolled(ALines, AColumns); }

void TCVNSource::CursorChanging()
{
    // The cursor has not moved yet and the old pair is still known, so this redraws the lines that
    // are about to lose their marking. CursorChanged looks for the new pair and redraws its lines.
    RepaintParentheses();
    DoCursorChanging();
}

void TCVNSource::CursorChanged()
{
    FindMatchingParentheses();
    RepaintParentheses();
    DoCursorChanged();
}

void TCVNSource::SelectionChanged()
{
    const TCVNSourceRange* last = FState->LastSelection();
    DoDisplayChanged(last->StartPosition()->Line(), last->EndPosition()->Line());
    const TCVNSourceRange* selection = FState->Selection();
    DoDisplayChanged(selection->StartPosition()->Line(), selection->EndPosition()->Line());
    DoSelectionChanged();
}

void TCVNSource::LineInserted(int32_t AValue)
{
    // The breakpoints follow the moved lines, and the lines to redraw are extended, because
    // everything below the new line has shifted.
    FBreakpoints->LineInserted(AValue);
    ExtendChangedLines(AValue);
}

void TCVNSource::LineDeleted(int32_t AIndex)
{
    FBreakpoints->LineDeleted(AIndex);
    ExtendChangedLines(AIndex);
}

void TCVNSource::ExtendChangedLines(int32_t ALine)
{
    const int32_t topLine = FView->TopLeft()->Line();
    FChangedFromLine = std::max(topLine, std::min(FChangedFromLine, ALine));
    FChangedToLine = std::max(FChangedToLine, std::min(topLine, ALine) + FView->TotalLines() - 1);
}

void TCVNSource::RepaintLine(int32_t ALine)
{
    if (ALine >= FView->TopLeft()->Line() && ALine <= FView->BottomRight()->Line())
        DoDisplayChanged(ALine, ALine);
}

void TCVNSource::RepaintLines(int32_t AFromLine, int32_t AToLine)
{
    if (AFromLine == 0 || AToLine == 0)
        return;
    const int32_t top = FView->TopLeft()->Line(), bottom = FView->BottomRight()->Line();
    DoDisplayChanged(std::clamp(AFromLine, top, std::max(top, bottom)), std::clamp(AToLine, top, std::max(top, bottom)));
}

void TCVNSource::ResetChangedLines()
{
    // Zero is the mark for nothing noted, which Changed tests before it joins ranges.
    FChangedFromLine = 0;
    FChangedToLine = 0;
}

// ---- Matching brackets

void TCVNSource::FindMatchingParentheses()
{
    // Cleared first, so every early return below leaves no pair: no cursor, no bracket under it,
    // or no partner before the text ends.
    FParentheses->Clear();
    const TCVNSourcePosition* cursor = FState->Cursor();
    if (cursor->Unassigned())
        return;
    TCVNSourceTokenIterator* iterator = FTokenIterator.get();
    iterator->MoveTo(cursor->Line(), cursor->Column());
    const TCVNSourceToken* token = iterator->Token();
    if (token == nullptr || token->TokenType() != ttControlChar)
        return;
    const String& bracket = token->Text();
    String partner;
    bool forward;
    // An opening bracket is searched forwards and a closing one backwards, so the cursor may stand
    // on either of the pair.
    if (bracket == u"(" || bracket == u"[") {
        partner = bracket == u"(" ? u")" : u"]";
        forward = true;
    } else if (bracket == u")" || bracket == u"]") {
        partner = bracket == u")" ? u"(" : u"[";
        forward = false;
    } else {
        return;
    }
    // Comments and strings are single tokens, so brackets inside them are not counted.
    int32_t depth = 1;
    // Only brackets of the starting kind are counted. From the first "(" in "f(a(b))" the depth
    // goes 1, 2, 1, 0, and the last ")" is the partner.
    for (;;) {
        if (forward)
            iterator->Next();
        else
            iterator->Prior();
        token = iterator->Token();
        if (token == nullptr)
            return;
        if (token->TokenType() != ttControlChar)
            continue;
        if (token->Text() == partner)
            --depth;
        else if (token->Text() == bracket)
            ++depth;
        if (depth == 0) {
            FParentheses->MoveTo(iterator->Line(), token->FromColumn());
            return;
        }
    }
}

void TCVNSource::RepaintParentheses()
{
    if (FParentheses->Unassigned())
        return;
    // Both lines of the pair are redrawn, but only once when they are the same line.
    const int32_t cursorLine = FState->Cursor()->Line();
    DoDisplayChanged(cursorLine, cursorLine);
    if (FParentheses->Line() != cursorLine)
        DoDisplayChanged(FParentheses->Line(), FParentheses->Line());
}

// ---- Cursor helpers

void TCVNSource::MoveCursorTo(int32_t ALine, int32_t AColumn, bool ASelecting, bool ACentered, bool AFree)
{
    TCVNSourcePosition* cursor = FState->Cursor();
    if (AFree)
        cursor->MoveToFree(ALine, AColumn);
    else
        cursor->MoveTo(ALine, AColumn);
    // The selection copies the cursor, so it is updated after the move, and scrolling comes last,
    // when the position is settled.
    UpdateSelection(ASelecting);
    cursor->ScrollIntoView(ACentered);
}

void TCVNSource::UpdateSelection(bool ASelecting)
{
    FState->SetSelecting(ASelecting);
    TCVNSourceRange* selection = FState->Selection();
    // The end of the selection follows the cursor while its start stays where it was. Without
    // selecting, the range is then collapsed to an empty one.
    selection->ToPosition()->Assign(FState->Cursor());
    if (!ASelecting)
        selection->CollapseTo();
}

// ---- Transactions

void TCVNSource::BeginTransaction()
{
    // Transactions do not nest: one that is still open becomes an undo step of its own. The state
    // before the edits is recorded before the new transaction becomes active, so a failure there
    // leaves none active.
    CompleteTransaction();
    auto transaction = std::make_unique<TCVNSourceTransaction>(this);
    transaction->BeforeState()->Assign(FState.get(), true);
    FActiveTransaction = std::move(transaction);
}

void TCVNSource::CompleteTransaction()
{
    if (!FActiveTransaction)
        return;
    // No transaction stays active, also when recording the state raises.
    std::unique_ptr<TCVNSourceTransaction> transaction = std::move(FActiveTransaction);
    // The state after the edits is what Redo gives back. A new undo step makes the undone ones
    // obsolete, as they were recorded against a different text, so the redo stack is emptied.
    transaction->AfterState()->Assign(FState.get(), true);
    FUndoTransactions->Push(std::move(transaction));
    FRedoTransactions->Clear();
}

// Drops the record only. Edits already made stay in the text and can no longer be undone through
// it.
void TCVNSource::AbortTransaction() { FActiveTransaction.reset(); }

void TCVNSource::Undo()
{
    // Edits still being collected become the newest step, so they are what this call takes back.
    CompleteTransaction();
    std::unique_ptr<TCVNSourceTransaction> transaction = FUndoTransactions->Pop();
    if (!transaction)
        return;
    // Active for the duration; a failure drops the transaction (it is on neither stack).
    FActiveTransaction = std::move(transaction);
    try {
        // Edits go back last to first, because each range was set in the text its predecessors had
        // left. The state follows once the text is restored, so that cursor and selection fit it.
        for (int32_t i = FActiveTransaction->EditCount() - 1; i >= 0; --i)
            FActiveTransaction->GetEdit(i)->Revert();
        FState->Assign(FActiveTransaction->BeforeState(), false);
    } catch (...) {
        FActiveTransaction.reset();
        throw;
    }
    FRedoTransactions->Push(std::move(FActiveTransaction));
    FState->Cursor()->ScrollIntoView(false);
}

void TCVNSource::Redo()
{
    // If a transaction was open, completing it has just emptied the redo stack, and there is
    // nothing to redo.
    CompleteTransaction();
    std::unique_ptr<TCVNSourceTransaction> transaction = FRedoTransactions->Pop();
    if (!transaction)
        return;
    FActiveTransaction = std::move(transaction);
    try {
        // Runs in the original order, each edit finding the text as it was the first time.
        // Deletions save their text again on the way, which keeps the step ready for another Undo.
        for (int32_t i = 0; i < FActiveTransaction->EditCount(); ++i)
            FActiveTransaction->GetEdit(i)->Apply();
        FState->Assign(FActiveTransaction->AfterState(), true);
    } catch (...) {
        FActiveTransaction.reset();
        throw;
    }
    FUndoTransactions->Push(std::move(FActiveTransaction));
    FState->Cursor()->ScrollIntoView(false);
}

void TCVNSource::ClearUndo()
{
    // An open transaction is not touched here; Reset aborts it separately.
    FUndoTransactions->Clear();
    FRedoTransactions->Clear();
}
