// The editable source buffer: the text of one application source file as tokenized lines, with cursor, selection
// and view, change tracking and reporting, breakpoints, the debugger's execution line, and edits grouped into
// undoable transactions.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "language/source/cvnbreakpoints.h"
#include "language/source/cvnlexer.h"
#include "language/source/cvnsourcelines.h"
#include "language/source/cvnsourcepos.h"

class TCVNSource;

enum TCVNSourceOption : uint8_t {
    soAllowPositionBeforeFirstColumn,
    soAllowPositionAfterLastColumn,
    soFindCaseSensitive,
    soFindBackward,
    soFindEntireScope,
    soFindWrap,
};

// A set of TCVNSourceOption: bit n for the n-th member.
class TCVNSourceOptions {
public:
    constexpr TCVNSourceOptions() = default;
    constexpr TCVNSourceOptions(std::initializer_list<TCVNSourceOption> AOptions)
    {
        for (TCVNSourceOption option : AOptions)
            FBits = static_cast<uint8_t>(FBits | (1u << option));
    }
    constexpr bool Contains(TCVNSourceOption AOption) const { return (FBits & (1u << AOption)) != 0; }
    constexpr void Include(TCVNSourceOption AOption) { FBits = static_cast<uint8_t>(FBits | (1u << AOption)); }
    constexpr void Exclude(TCVNSourceOption AOption) { FBits = static_cast<uint8_t>(FBits & ~(1u << AOption)); }
    constexpr uint8_t Bits() const { return FBits; }
    friend constexpr bool operator==(TCVNSourceOptions A, TCVNSourceOptions B) { return A.FBits == B.FBits; }

private:
    uint8_t FBits = 0;
};

using TCVNSourceOptionsChangedEvent = std::function<void()>;
using TCVNSourceStateChangedEvent = std::function<void()>;
using TCVNSourceViewChangedEvent = std::function<void()>;
using TCVNSourceViewScrolledEvent = std::function<void(int32_t ALines, int32_t AColumns)>;
using TCVNSourceCursorChangingEvent = std::function<void()>;
using TCVNSourceCursorChangedEvent = std::function<void()>;
using TCVNSourceSelectionChangedEvent = std::function<void()>;
// ARange is nullptr when the whole text changed.
using TCVNSourceChangedEvent = std::function<void(TCVNSourceRange* ARange)>;
using TCVNSourceDisplayChangedEvent = std::function<void(int32_t AFromLine, int32_t AToLine)>;

// What a source needs of the application file that owns it. The application model's source files implement it; a
// source without a file uses the server's tab size and reports changes to nobody.
class ICVNSourceFile {
public:
    virtual ~ICVNSourceFile() = default;
    // The owning application's tab size.
    virtual int32_t GetSourceTabSize() const = 0;
    // The source's text changed (ARange nullptr: the whole text).
    virtual void SourceChanged(TCVNSourceRange* ARange) = 0;
};

enum TCVNSourceEditType : uint8_t { etInsertText, etDeleteText };

// One recorded text change: an insert of Text at its range, or the delete of its range (whose text is kept in
// BeforeText). After an insert the range covers the inserted text.
class TCVNSourceEdit : public TCVNObject {
public:
    TCVNSourceEdit(TCVNSource* ASource, TCVNSourceEditType AEditType);

    TCVNSource* Source() const { return FSource; }
    TCVNSourceEditType EditType() const { return FEditType; }
    TCVNSourceRange* Range() const { return FRange.get(); }
    const String& BeforeText() const { return FBeforeText; }
    const String& Text() const { return FText; }
    void SetText(String AValue) { FText = std::move(AValue); }

    void Apply();
    void Revert();

private:
    TCVNSource* FSource;
    TCVNSourceEditType FEditType;
    std::unique_ptr<TCVNSourceRange> FRange; // the to-position is not validated
    String FBeforeText;
    String FText;
};

class TCVNSourceState;

// The edits of one undo step with the state (cursor, selection, modified flag) before and after it.
class TCVNSourceTransaction : public TCVNObject {
public:
    explicit TCVNSourceTransaction(TCVNSource* ASource);
    ~TCVNSourceTransaction() override;

    int32_t EditCount() const { return static_cast<int32_t>(FEdits.size()); }
    // Raises "Internal error: reference to out of bounds source edit index".
    TCVNSourceEdit* GetEdit(int32_t AIndex) const;
    // Appends a new edit for the caller to fill and Apply.
    TCVNSourceEdit* NewEdit(TCVNSourceEditType AEditType);
    TCVNSourceState* BeforeState() const { return FBeforeState.get(); }
    TCVNSourceState* AfterState() const { return FAfterState.get(); }

private:
    TCVNSource* FSource;
    std::vector<std::unique_ptr<TCVNSourceEdit>> FEdits;
    int32_t FEditCapacity = 0;
    std::unique_ptr<TCVNSourceState> FBeforeState;
    std::unique_ptr<TCVNSourceState> FAfterState;
};

// A stack of transactions (undo or redo history; it grows without bound).
class TCVNSourceTransactions : public TCVNObject {
public:
    TCVNSourceTransactions() = default;
    ~TCVNSourceTransactions() override;

    int32_t Count() const { return static_cast<int32_t>(FTransactions.size()); }
    TCVNSourceTransaction* GetTransaction(int32_t AIndex) const;
    void Push(std::unique_ptr<TCVNSourceTransaction> ATransaction);
    std::unique_ptr<TCVNSourceTransaction> Pop();
    void Clear();

protected:
    virtual void Grow(int32_t ACount);

private:
    std::vector<std::unique_ptr<TCVNSourceTransaction>> FTransactions;
    int32_t FCapacity = 0;
};

// The source buffer. Create it, then call Reset (the owning file does both); the text arrives by SetText and
// leaves by GetText. Not safe for concurrent use; the sources of one application share one lexer, so whoever uses
// them keeps to one thread at a time.
class TCVNSource : public TCVNObject {
public:
    // AFile (borrowed, may be nullptr) is the file the source belongs to.
    explicit TCVNSource(ICVNSourceFile* AFile);
    ~TCVNSource() override;

    // Word characters: "0" to "9", "A" to "Z", "_" and "a" to "z".
    static bool IsWordChar(char16_t AChar);

    ICVNSourceFile* ApplicationFile() const { return FFile; }
    TCVNSourceOptions Options() const { return FOptions; }
    void SetOptions(TCVNSourceOptions AValue);
    // The lexer that GetParser answers here (borrowed; nullptr: the source carries no tokens). The Object Pascal
    // source answers its application's lexer instead.
    void SetParser(TCVNSourceParser* AParser) { FParser = AParser; }
    const String& NewLine() const { return FNewLine; }
    void SetNewLine(String AValue) { FNewLine = std::move(AValue); }
    TCVNSourceLines* Lines() const { return FLines.get(); }
    TCVNSourceState* State() const { return FState.get(); }
    TCVNSourceView* View() const { return FView.get(); }
    TCVNSourceBreakpoints* Breakpoints() const { return FBreakpoints.get(); }
    int32_t ExecutionLine() const { return FExecutionLine; }
    void SetExecutionLine(int32_t AValue);
    // The bracket that matches the one under the cursor; unassigned when none.
    TCVNSourcePosition* Parentheses() const { return FParentheses.get(); }
    char16_t LastInputChar() const { return FLastInputChar; }
    void SetLastInputChar(char16_t AValue) { FLastInputChar = AValue; }
    int32_t ChangedFromLine() const { return FChangedFromLine; }
    int32_t ChangedToLine() const { return FChangedToLine; }
    TCVNSourceTransaction* ActiveTransaction() const { return FActiveTransaction.get(); }
    TCVNSourceTransactions* UndoTransactions() const { return FUndoTransactions.get(); }
    TCVNSourceTransactions* RedoTransactions() const { return FRedoTransactions.get(); }
    TCVNSourceTokenIterator* TokenIterator() const { return FTokenIterator.get(); }
    TCVNSourceWordIterator* WordIterator() const { return FWordIterator.get(); }
    bool Modified() const { return FState->Modified(); }

    // ---- Events
    void SetOnOptionsChanged(TCVNSourceOptionsChangedEvent AValue) { FOnOptionsChanged = std::move(AValue); }
    void SetOnStateChanged(TCVNSourceStateChangedEvent AValue) { FOnStateChanged = std::move(AValue); }
    void SetOnViewChanged(TCVNSourceViewChangedEvent AValue) { FOnViewChanged = std::move(AValue); }
    void SetOnViewScrolled(TCVNSourceViewScrolledEvent AValue) { FOnViewScrolled = std::move(AValue); }
    void SetOnCursorChanging(TCVNSourceCursorChangingEvent AValue) { FOnCursorChanging = std::move(AValue); }
    void SetOnCursorChanged(TCVNSourceCursorChangedEvent AValue) { FOnCursorChanged = std::move(AValue); }
    void SetOnSelectionChanged(TCVNSourceSelectionChangedEvent AValue) { FOnSelectionChanged = std::move(AValue); }
    void SetOnChanged(TCVNSourceChangedEvent AValue) { FOnChanged = std::move(AValue); }
    void SetOnDisplayChanged(TCVNSourceDisplayChangedEvent AValue) { FOnDisplayChanged = std::move(AValue); }
    const TCVNSourceOptionsChangedEvent& OnOptionsChanged() const { return FOnOptionsChanged; }
    const TCVNSourceStateChangedEvent& OnStateChanged() const { return FOnStateChanged; }
    const TCVNSourceViewChangedEvent& OnViewChanged() const { return FOnViewChanged; }
    const TCVNSourceViewScrolledEvent& OnViewScrolled() const { return FOnViewScrolled; }
    const TCVNSourceCursorChangingEvent& OnCursorChanging() const { return FOnCursorChanging; }
    const TCVNSourceCursorChangedEvent& OnCursorChanged() const { return FOnCursorChanged; }
    const TCVNSourceSelectionChangedEvent& OnSelectionChanged() const { return FOnSelectionChanged; }
    const TCVNSourceChangedEvent& OnChanged() const { return FOnChanged; }
    const TCVNSourceDisplayChangedEvent& OnDisplayChanged() const { return FOnDisplayChanged; }

    // ---- Text
    // Loads the text (clearing each line's Modified), then the change handling for the whole text.
    void SetText(std::u16string_view AValue);
    // The text, each line followed by NewLine when a line break follows it; modified lines are cleared and
    // repainted.
    String GetText();
    // The change handling after the lines changed (ARange nullptr: the whole text): re-tokenizes the changed lines
    // and those after them whose tokens change, repaints, reports the change, sets Modified and keeps the cursor
    // valid.
    void Changed(TCVNSourceRange* ARange);
    // The indent text (tab size blanks) AIndentLevel times.
    String GetIndent(int32_t AIndentLevel);
    // The position is the cursor or the bracket that matches the one under it (only while there is a match).
    bool MatchesCursorParentheses(int32_t ALine, int32_t AColumn) const;

    // ---- Virtual operations
    // Clears the lines and Modified, cursor and view to (1, 1), selection collapsed onto the cursor, no undo.
    virtual void Reset();
    virtual void ClearModified();
    // The lexer of this source, nullptr for a source without tokens.
    virtual TCVNSourceParser* GetParser();
    // The text that starts a line comment; empty here.
    virtual String GetLineCommentText();
    virtual int32_t GetTabSize();
    // Breakpoint hooks, called by the breakpoint list; they do nothing here and no line is a valid breakpoint line.
    virtual void SetBreakpoint(int32_t ALine);
    virtual void ClearBreakpoint(int32_t ALine);
    virtual void EnableBreakpoint(int32_t ALine);
    virtual void DisableBreakpoint(int32_t ALine);
    virtual bool BreakpointValid(int32_t ALine);
    virtual void BreakpointsChanged();

    // ---- Reports from the parts
    void OptionsChanged();
    void StateChanged();
    void ViewChanged();
    void ViewScrolled(int32_t ALines, int32_t AColumns);
    void CursorChanging();
    void CursorChanged();
    void SelectionChanged();
    // From the line list: a line was inserted (Insert passes its zero-based index, Add its one-based number) or the
    // line object at zero-based AIndex was deleted.
    void LineInserted(int32_t AValue);
    void LineDeleted(int32_t AIndex);
    // Widens the changed-line marks to repaint the rest of the view from ALine on (lines shift below it).
    void ExtendChangedLines(int32_t ALine);
    void RepaintLine(int32_t ALine);
    void RepaintLines(int32_t AFromLine, int32_t AToLine);
    void ResetChangedLines();

    // ---- Cursor helpers of the commands
    // Moves the cursor (without validation when AFree: it may stand beyond the line end), updates the selection and
    // scrolls the cursor into view.
    void MoveCursorTo(int32_t ALine, int32_t AColumn, bool ASelecting, bool ACentered, bool AFree);
    // Selecting := ASelecting; the selection's to-position takes the cursor; not selecting, it collapses onto it.
    void UpdateSelection(bool ASelecting);
    // The cursor's MoveBy, MoveForward or MoveBackward (a line break counts as one step), then UpdateSelection and
    // scrolling into view, not centred.
    void MoveCursorBy(int32_t ALines, int32_t AColumns, bool ASelecting);
    void MoveCursorForward(int32_t AColumns, bool ASelecting);
    void MoveCursorBackward(int32_t AColumns, bool ASelecting);
    // The tab stops after and before the cursor column (never below 1).
    int32_t NextTabColumn();
    int32_t PriorTabColumn();
    // A source without lines gets one empty line, with the cursor and a collapsed selection at (1, 1).
    void EnsureLine();
    // The selection's start line; its end line, one less when it spans lines and ends at column 1.
    int32_t FirstSelectedLine() const;
    int32_t LastSelectedLine() const;
    // Selecting mode is on and the selection is not collapsed: a delete edit over it, the cursor at its start,
    // selecting mode off. Runs inside the active transaction.
    void DeleteSelection();

    // ---- Text commands
    // Each is one undo step (its own transaction, aborted when a step raises), except that InputChar, DeleteChar
    // and BackspaceChar leave their transaction open so that typing and single deletes are grouped: a word, or a
    // run of one repeated character, is one step; so is a run of deletes or of backspaces.
    void InsertText(std::u16string_view AText);
    void InsertNewLine();
    void InputChar(char16_t AChar, bool AInsert);
    // With a selection: Indent (UnIndent). Otherwise to the next (prior) tab stop: blanks inserted when AInsert,
    // else a cursor move.
    void Tab(bool AInsert);
    void BackTab();
    // Every selected line that has tokens gets (loses up to) one indent of tab size blanks at column 1.
    void Indent();
    void UnIndent();
    // Every selected line loses the line comment that starts it, or gets one at column 1. Without a selection the
    // cursor moves down a line, so that repeated toggles walk down the text.
    void ToggleComment();
    void Clear();
    // Deletes the selection, else one character forward (at a line end the next line joins) or backwards.
    void DeleteChar();
    void BackspaceChar();
    // Deletes to the end of the word under the cursor, else to the start of the next word on the line, else one
    // character; BackspaceWord the same backwards.
    void DeleteWord();
    void BackspaceWord();
    // Deletes the cursor's line with its line break (the last line with the line break before it; a single line
    // is emptied).
    void DeleteLine();
    void DeleteEndLine();

    // ---- Moves (ASelecting extends the selection from its anchor instead of collapsing it)
    // MoveTo, MoveTop and MoveBottom are an undo step of their own (a transaction without edits).
    void MoveTo(int32_t ALine, int32_t AColumn, bool ASelecting, bool ACentered);
    void MoveTop(bool ASelecting);
    void MoveBottom(bool ASelecting);
    // Leaves a pending transaction open.
    void MoveBy(int32_t ALines, int32_t AColumns, bool ASelecting);
    // The following complete a pending transaction first.
    void MoveUpPage(bool ASelecting);
    void MoveDownPage(bool ASelecting);
    void MoveLeftPage(bool ASelecting);
    void MoveRightPage(bool ASelecting);
    void MoveUpLine(bool ASelecting);
    void MoveDownLine(bool ASelecting);
    void MoveLeftChar(bool ASelecting);
    void MoveRightChar(bool ASelecting);
    void MoveLeftWord(bool ASelecting);
    void MoveRightWord(bool ASelecting);
    void MoveStartPage(bool ASelecting);
    void MoveEndPage(bool ASelecting);
    void MoveStartLine(bool ASelecting);
    void MoveEndLine(bool ASelecting);
    // Scrolling moves only the view's top-left.
    void ScrollLineUp();
    void ScrollLineDown();
    void ScrollLineLeft();
    void ScrollLineRight();
    void ScrollPageUp();
    void ScrollPageDown();
    void ScrollPageLeft();
    void ScrollPageRight();
    void ScrollTo(int32_t ALine, int32_t AColumn);
    void ScrollBy(int32_t ALines, int32_t AColumns);
    void SelectAll();
    // The word under the cursor, else the next one on the line, else the previous one.
    void SelectWord();
    void SelectNone();
    // Searches for AText under the find options (case, direction, entire scope, wrap) from the selection and selects
    // the match; false when there is none.
    bool Find(std::u16string_view AText);
    // The selection (selecting mode on) covers the token iterator's token; nothing without a token.
    void UpdateSelectionFromTokenIterator();
    // The cursor to the token iterator's line and token column (column 1 without a token).
    void UpdateCursorFromTokenIterator(bool ACentered);

    // ---- Queries: what stands at a position (the empty value without lines or beyond the last line). The token
    // iterator is left on the token that covers the column. The forms without arguments ask at the cursor.
    TCVNSourceTokenType GetTokenTypeAt(int32_t ALine, int32_t AColumn);
    TCVNSourceSymbolType GetSymbolTypeAt(int32_t ALine, int32_t AColumn);
    String GetWordAt(int32_t ALine, int32_t AColumn);
    // A keyword or data-type name.
    String GetKeywordAt(int32_t ALine, int32_t AColumn);
    String GetSymbolAt(int32_t ALine, int32_t AColumn);
    String GetIdentifierAt(int32_t ALine, int32_t AColumn);
    String GetDirectiveAt(int32_t ALine, int32_t AColumn);
    String GetDirectiveParameterAt(int32_t ALine, int32_t AColumn);
    char16_t GetControlCharAt(int32_t ALine, int32_t AColumn);
    TCVNSourceTokenType GetTokenType();
    TCVNSourceSymbolType GetSymbolType();
    String GetWord();
    String GetKeyword();
    String GetSymbol();
    String GetIdentifier();
    String GetDirective();
    String GetDirectiveParameter();
    char16_t GetControlChar();
    // Selects the symbol at the position (the cursor does not move).
    void SelectSymbolAt(int32_t ALine, int32_t AColumn);

    // ---- Transactions
    void BeginTransaction();
    void CompleteTransaction();
    // Frees the active transaction; its edits stay in the text but can no longer be undone.
    void AbortTransaction();
    bool UndoAvailable() const { return FActiveTransaction != nullptr || FUndoTransactions->Count() > 0; }
    bool RedoAvailable() const { return FRedoTransactions->Count() > 0; }
    void Undo();
    void Redo();
    void ClearUndo();

protected:
    virtual void DoOptionsChanged();
    virtual void DoStateChanged();
    virtual void DoViewChanged();
    virtual void DoViewScrolled(int32_t ALines, int32_t AColumns);
    virtual void DoCursorChanging();
    virtual void DoCursorChanged();
    virtual void DoSelectionChanged();
    virtual void DoChanged(TCVNSourceRange* ARange);
    virtual void DoDisplayChanged(int32_t AFromLine, int32_t AToLine);

private:
    void FindMatchingParentheses();
    void RepaintParentheses();
    // Commands: one edit applied inside the active transaction; the token at a position for the queries; the steps
    // of a find.
    TCVNSourceEdit* ApplyInsertEdit(int32_t ALine, int32_t AColumn, std::u16string_view AText);
    TCVNSourceEdit* ApplyDeleteEdit(int32_t AFromLine, int32_t AFromColumn, int32_t AToLine, int32_t AToColumn);
    bool HasSelection() const;
    // Runs AStep inside a new transaction: completed at the end, aborted when the step raises.
    template <typename TStep> void InTransaction(TStep AStep);
    // Opens a new transaction unless one is active and AContinue (the input continues the open undo step).
    void GroupTransaction(bool AContinue);
    void DeleteForward();
    void DeleteBackward();
    const TCVNSourceToken* TokenAt(int32_t ALine, int32_t AColumn);
    bool FindFrom(std::u16string_view AText, int32_t ALine, int32_t AColumn, bool AForward);

    ICVNSourceFile* FFile;
    TCVNSourceOptions FOptions{soAllowPositionBeforeFirstColumn, soAllowPositionAfterLastColumn};
    TCVNSourceParser* FParser = nullptr;
    String FNewLine = u"\r\n";
    std::unique_ptr<TCVNSourceLines> FLines;
    std::unique_ptr<TCVNSourceState> FState;
    std::unique_ptr<TCVNSourceView> FView;
    std::unique_ptr<TCVNSourceBreakpoints> FBreakpoints;
    int32_t FExecutionLine = 0;
    std::unique_ptr<TCVNSourcePosition> FParentheses;
    char16_t FLastInputChar = 0;
    int32_t FChangedFromLine = 0;
    int32_t FChangedToLine = 0;
    std::unique_ptr<TCVNSourceTransaction> FActiveTransaction;
    std::unique_ptr<TCVNSourceTransactions> FUndoTransactions;
    std::unique_ptr<TCVNSourceTransactions> FRedoTransactions;
    std::unique_ptr<TCVNSourceTokenIterator> FTokenIterator;
    std::unique_ptr<TCVNSourceWordIterator> FWordIterator;
    TCVNSourceOptionsChangedEvent FOnOptionsChanged;
    TCVNSourceStateChangedEvent FOnStateChanged;
    TCVNSourceViewChangedEvent FOnViewChanged;
    TCVNSourceViewScrolledEvent FOnViewScrolled;
    TCVNSourceCursorChangingEvent FOnCursorChanging;
    TCVNSourceCursorChangedEvent FOnCursorChanged;
    TCVNSourceSelectionChangedEvent FOnSelectionChanged;
    TCVNSourceChangedEvent FOnChanged;
    TCVNSourceDisplayChangedEvent FOnDisplayChanged;
};
