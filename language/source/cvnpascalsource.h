// The Object Pascal source of a program or unit: a source buffer whose token scanner keeps its unit references,
// header, designer class code and main block in step with the project.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/source/cvnsource.h"

// What an Object Pascal source needs of the application unit (or program) that owns it. The application model's
// unit implements it; the names are the unit's own operations, so that its members satisfy the interface.
class ICVNSourceUnit {
public:
    virtual ~ICVNSourceUnit() = default;
    // The application's lexer for the unit's file type (program and unit files); nullptr for other types.
    virtual TCVNSourceParser* GetSourceParser() = 0;
    // The file-type name ("unit", "application") and the unit's name: the last two arguments of every report.
    virtual String GetFileTypeName() = 0;
    virtual String GetName() = 0;
    // A message about the source at a line and column (the scanner's reports go here).
    virtual void ReportError(const String& AText, int32_t ALine, int32_t AColumn) = 0;
    // The source's breakpoint hooks, bound to the unit's compiled nodes.
    virtual bool SetBreakpoint(int32_t ALine) = 0;
    virtual bool ClearBreakpoint(int32_t ALine) = 0;
    virtual bool EnableBreakpoint(int32_t ALine) = 0;
    virtual bool DisableBreakpoint(int32_t ALine) = 0;
    virtual bool BreakpointValid(int32_t ALine) = 0;
    virtual void BreakpointsChanged() = 0;
    // The unit's designer file: whether it has one, the designer instance's class name ("T" + instance name) and
    // the designer file's creation routine ("CreateForm", "CreateDatabase", "CreateRequestHandler").
    virtual bool HasDesignerFile() = 0;
    virtual String GetDesignerInstanceClassName() = 0;
    virtual String GetDesignerInstanceCreateMethodName() = 0;
};

// A designer instance name with the unit it belongs to (nullptr: a unit without designer file is assumed).
struct TCVNDesignerInstanceName {
    String Name;
    ICVNSourceUnit* Unit = nullptr;
};
using TCVNDesignerInstanceNames = std::vector<TCVNDesignerInstanceName>;

class TCVNObjectPascalSource;
// A stop test of the scanner's searches.
using TCVNScanStopTest = bool (TCVNObjectPascalSource::*)();

// The scanner walks the tokens with the source's token iterator (the current token is the iterator's token;
// significant tokens are all but directives and comments) and marks what it finds with ranges; every edit clears
// the undo history and replaces, inserts or deletes the text of such a range. No operation raises for text it does
// not understand: it answers false, changes nothing or reports a message to the unit (at the scan position).
class TCVNObjectPascalSource : public TCVNSource {
public:
    // AFile and AUnit (both borrowed, either may be nullptr) are the owning file and the same file seen as a unit.
    TCVNObjectPascalSource(ICVNSourceFile* AFile, ICVNSourceUnit* AUnit);
    ~TCVNObjectPascalSource() override;

    ICVNSourceUnit* Unit() const { return FUnit; }
    int32_t UnitReferenceCount() const { return FUnitReferenceCount; }
    TCVNSourceRange* GenerateRange() const { return FGenerateRange.get(); }
    TCVNSourceRange* DeclarationRange() const { return FDeclarationRange.get(); }
    TCVNSourceRange* ClassIdentifierRange() const { return FClassIdentifierRange.get(); }
    TCVNSourceRange* IdentifierRange() const { return FIdentifierRange.get(); }
    TCVNSourceRange* ConstantRange() const { return FConstantRange.get(); }
    TCVNSourceRange* BlockRange() const { return FBlockRange.get(); }
    bool HasDeclarations() const { return FHasDeclarations; }
    bool HasComments() const { return FHasComments; }

    // ---- Overrides
    // The unit's lexer (the one set with SetParser without a unit).
    TCVNSourceParser* GetParser() override;
    String GetLineCommentText() override;
    void SetBreakpoint(int32_t ALine) override;
    void ClearBreakpoint(int32_t ALine) override;
    void EnableBreakpoint(int32_t ALine) override;
    void DisableBreakpoint(int32_t ALine) override;
    bool BreakpointValid(int32_t ALine) override;
    void BreakpointsChanged() override;

    // ---- Token tests (false without a current token)
    // A symbol; with AText, one whose text equals it without regard to case.
    bool IsSymbol(std::u16string_view AText = {});
    // A string literal or a constant word (false, nil, true); with AText, one whose reduced text equals it.
    bool IsConstant(std::u16string_view AText = {});
    bool IsControlChar(char16_t AChar);
    bool IsSemicolon() { return IsControlChar(u';'); }
    bool IsComma() { return IsControlChar(u','); }
    String TokenText();

    // ---- Moves: to the next (previous) significant token; FHasComments is set when a comment or directive is skipped.
    void NextSignificant();
    void PriorSignificant();

    // ---- Marks
    void MarkDeclarationStart();
    void MarkDeclarationEnd();
    // The from-position to column 1 of its line (collapsed again when it was); the to-position to column 1 of its
    // line when the range spans lines.
    void DeclarationStartToFirstColumn();
    void DeclarationEndToFirstColumn();
    void GotoDeclarationStart();
    void GotoDeclarationEnd();
    // The position lies within the declaration mark, at most just past the start of its last significant token
    // (the iterator is left where it stood).
    bool InDeclaration(int32_t ALine, int32_t AColumn);
    void MarkIdentifierStart();
    void MarkIdentifierEnd();
    void GotoIdentifierStart();
    void MarkClassIdentifierStart();
    void MarkClassIdentifierEnd();
    void GotoClassIdentifierStart();
    void MarkConstantStart();
    void MarkConstantEnd();
    void GotoConstantStart();
    void MarkBlockStart();
    void MarkBlockEnd();
    // The iterator to the first token of the line after the block's "begin" (no token when that line has none).
    void GotoBlockBody();
    // No declarations, no comments and a collapsed block mark.
    bool IsEmptyBlock();

    // ---- Reading (empty, and nothing moved, when the current token does not fit)
    // A symbol: its text; the mark covers it and the blanks up to the next token.
    String ReadIdentifier();
    String ReadClassIdentifier();
    // A constant: its reduced text (a string without its quotes).
    String ReadConstant();

    // ---- Editing: each clears the undo history, edits through the generate range and puts the iterator on the
    // first significant token at or after the end of the change.
    void InsertDeclaration(std::u16string_view AText);
    void DeleteDeclaration();
    void ReplaceIdentifier(std::u16string_view AText);
    void ReplaceClassIdentifier(std::u16string_view AText);
    void ReplaceConstant(std::u16string_view AText);

    // ---- Section predicates (stop tests of the searches)
    // No current token, or "end" followed by ".".
    bool IsEndOfSource();
    bool IsInterfaceEnd();
    bool IsImplementationEnd();
    bool IsProgramBodyStart();
    bool IsDeclarationSectionStart();
    bool IsClassSectionEnd();
    bool IsImplementationDeclarationStart();

    // ---- Searches. A keyword inside parentheses (such as a "var" parameter) is not a section or clause keyword.
    bool FindKeyword(std::u16string_view AKeyword, TCVNScanStopTest AStopTest);
    // From the first token: the header keyword ("unit" or "project") followed by a name. The declaration mark covers
    // the header, the identifier mark the name; the iterator stands on the first significant token after it.
    bool FindHeader(std::u16string_view AKeyword, TCVNScanStopTest AStopTest);
    // The header, then (when given) the section keyword; the iterator stands after it.
    bool FindSection(std::u16string_view AKeyword, std::u16string_view ASectionKeyword, TCVNScanStopTest AStopTest);
    // The section, then the clause keyword; the iterator stands after it.
    bool FindClause(std::u16string_view AKeyword, std::u16string_view ASectionKeyword, std::u16string_view AClauseKeyword,
                    TCVNScanStopTest AStopTest);
    bool FindProgramClause(std::u16string_view AClauseKeyword);

    // ---- Unit references
    // Reads one reference of a clause (comments and directives before it are passed): its name, or empty at the end
    // of the list. The declaration mark covers the name and the comma after it.
    String ReadUnitReference();
    // From the current token: reads references until one equals AIdentifier; UnitReferenceCount counts them.
    bool FindUnitReference(std::u16string_view AIdentifier);
    bool FindUnitReferenceInUnitInterface(std::u16string_view AIdentifier);
    bool FindUnitReferenceInUnitImplementation(std::u16string_view AIdentifier);
    bool FindUnitReferenceInProgramUses(std::u16string_view AIdentifier);
    bool FindUnitReferenceInProgramContains(std::u16string_view AIdentifier);
    // Adds the reference (creating the clause when missing); nothing when it is there.
    void AddUnitReferenceToUnitInterface(std::u16string_view AIdentifier);
    void AddUnitReferenceToUnitImplementation(std::u16string_view AIdentifier);
    void AddUnitReferenceToProgramUses(std::u16string_view AIdentifier);
    void AddUnitReferenceToProgramContains(std::u16string_view AIdentifier);
    void RenameUnitReferenceInUnitInterface(std::u16string_view AIdentifier, std::u16string_view ANewIdentifier);
    void RenameUnitReferenceInUnitImplementation(std::u16string_view AIdentifier, std::u16string_view ANewIdentifier);
    void RenameUnitReferenceInProgramUses(std::u16string_view AIdentifier, std::u16string_view ANewIdentifier);
    void RenameUnitReferenceInProgramContains(std::u16string_view AIdentifier, std::u16string_view ANewIdentifier);
    void RemoveUnitReferenceFromUnitInterface(std::u16string_view AIdentifier);
    void RemoveUnitReferenceFromUnitImplementation(std::u16string_view AIdentifier);
    void RemoveUnitReferenceFromProgramUses(std::u16string_view AIdentifier);
    void RemoveUnitReferenceFromProgramContains(std::u16string_view AIdentifier);
    // Moves the reference before ABeforeIdentifier in the program's "contains" clause (to the end when that is not
    // there).
    void MoveUnitReferenceInProgramContains(std::u16string_view AIdentifier, std::u16string_view ABeforeIdentifier);

    // ---- Headers
    void RenameUnitHeader(std::u16string_view ANewName);
    void RenameProgramHeader(std::u16string_view ANewName);

    // ---- The program's main block: application properties, designer instance creation calls, the run call
    // The block after the last "begin" that follows ";", up to the final "end."; the iterator stands at its body.
    bool FindProgramBody();
    // From the current token, statement by statement, the next statement of that shape (false at the block's end).
    bool NextPropertyAssignment(String& AValue, String& AIdentifier);
    bool NextCreationCall(String& AClassIdentifier, String& AIdentifier);
    bool NextRunCall(String& AValue);
    bool FindApplicationProperty(std::u16string_view AIdentifier);
    String GetApplicationProperty(std::u16string_view AIdentifier);
    // The value text becomes APropertyValue unchanged (the caller supplies the quotes of a string).
    void ChangeApplicationProperty(std::u16string_view AIdentifier, std::u16string_view APropertyValue);
    bool FindDesignerInstanceCreateCall(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    // The same answer, with the iterator put back.
    bool DesignerInstanceCreateCallExists(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    // Whether the main block was found; AIdentifier gets the run call's value (empty without one).
    bool FindApplicationRunCall(String& AIdentifier);
    // The designer instance names of the creation calls, in order.
    void GetDesignerInstanceCreateCalls(TStringArray& AIdentifiers);
    void AddDesignerInstanceCreateCall(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    void RenameDesignerInstanceCreateCall(std::u16string_view AClassIdentifier, std::u16string_view ANewClassIdentifier,
                                          std::u16string_view AIdentifier);
    void RenameAllDesignerInstanceCreateCalls(std::u16string_view AClassIdentifier,
                                              std::u16string_view ANewClassIdentifier);
    void RemoveDesignerInstanceCreateCall(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    // Afterwards the block holds exactly one creation call per item, in list order, before the run call.
    void UpdateDesignerInstanceCreateCalls(const TCVNDesignerInstanceNames& AIdentifiers);
    String GetDesignerInstanceInApplicationRunCall();
    void RenameDesignerInstanceInApplicationRunCall(std::u16string_view AIdentifier, std::u16string_view ANewIdentifier);

    // ---- The designer class declaration in the unit interface's "type" section
    // From the current token: the next class declaration ("class" after "=", not "class of"); empty at the stop.
    String NextClassDeclaration(TCVNScanStopTest AStopTest);
    bool FindClassDeclaration(std::u16string_view AClassIdentifier);
    // From the current token: the next member of the class section that yields a name (variables with ARoutines
    // false, routines with ARoutines true); false when the section ends, or at the first routine when
    // AStopAtRoutine is set and ARoutines is not. ADeclaration gets a routine's normalized declaration text.
    bool NextClassMember(String& ADeclaration, bool ARoutines, String& AIdentifier, bool AStopAtRoutine);
    // From the class-identifier mark: past "=", "class" and the ancestor, then the first NextClassMember.
    bool BeginClassMembers(String& ADeclaration, bool ARoutines, String& AIdentifier, bool AStopAtRoutine);
    // Passes "private", "protected", "public" or "published" (true), so that a scan goes on in the next section.
    bool SkipSectionKeyword();
    // The member of the first section named AIdentifier.
    bool FindClassMember(std::u16string_view AIdentifier, bool ARoutines, bool AStopAtRoutine);
    void RenameDesignerClassDeclaration(std::u16string_view AIdentifier, std::u16string_view ANewIdentifier);
    void GetDesignerClassVariables(std::u16string_view AClassIdentifier, TStringArray& AIdentifiers);
    bool FindDesignerClassVariableDeclaration(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    void AddDesignerClassVariableDeclaration(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier,
                                             std::u16string_view ATypeIdentifier);
    void RenameDesignerClassVariableDeclaration(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier,
                                                std::u16string_view ANewIdentifier);
    void RemoveDesignerClassVariableDeclaration(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    // The first section's routines whose normalized declaration equals AFilterDeclaration (all when empty).
    void GetDesignerClassRoutineDeclarations(std::u16string_view AClassIdentifier,
                                             std::u16string_view AFilterDeclaration, TStringArray& AIdentifiers);
    bool FindDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    // ADeclaration is the declaration without its final ";" (such as "procedure Button1Click(Sender: TObject)").
    bool AddDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier,
                                            std::u16string_view ADeclaration);
    void RenameDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier,
                                               std::u16string_view ANewIdentifier);
    void RemoveDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    // The global variable of the unit interface's "var" section ("Form1: TForm1;" becomes "Form2: TForm2;").
    void RenameDesignerVariableDeclaration(std::u16string_view AIdentifier, std::u16string_view ANewIdentifier);
    // The routine declaration at the position (empty between declarations); AClassIdentifier gets its class.
    String GetDesignerClassRoutineDeclarationAt(int32_t ALine, int32_t AColumn, String& AClassIdentifier);
    bool InDesignerClassRoutineDeclaration(int32_t ALine, int32_t AColumn);
    // The iterator on the declaration's first token.
    bool GotoDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);

    // ---- The designer class's routine implementations in the unit's implementation section
    // From the current token: the next routine implementation of class AClassIdentifier (any class when empty) that
    // has a body; AIdentifier gets its name. The marks cover the routine, its class name, its name and its block.
    bool NextRoutineImplementation(std::u16string_view AClassIdentifier, String& AIdentifier);
    bool FindDesignerClassRoutineImplementation(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    // The class's routines with nothing between "begin" and "end", no local declarations and no comment.
    void GetEmptyDesignerClassRoutineImplementations(std::u16string_view AClassIdentifier, TStringArray& AIdentifiers);
    // AImplementation is the complete routine text; it goes before the end of the implementation section.
    bool AddDesignerClassRoutineImplementation(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier,
                                               std::u16string_view AImplementation);
    void RenameDesignerClassRoutineImplementation(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier,
                                                  std::u16string_view ANewIdentifier);
    void RenameAllDesignerClassRoutineImplementations(std::u16string_view AClassIdentifier,
                                                      std::u16string_view ANewClassIdentifier);
    void RemoveDesignerClassRoutineImplementation(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    // The routine implementation at the position (empty between routines); AClassIdentifier (any class when empty)
    // gets the class name as written.
    String GetDesignerClassRoutineImplementationAt(int32_t ALine, int32_t AColumn, String& AClassIdentifier);
    bool InDesignerClassRoutineImplementation(int32_t ALine, int32_t AColumn);
    // The iterator at the first token of the line after the routine's "begin".
    bool GotoDesignerClassRoutineImplementationBody(std::u16string_view AClassIdentifier,
                                                    std::u16string_view AIdentifier);

private:
    // Where the scanner stood: restored exactly, also past the end of the tokens.
    struct TScanPosition {
        int32_t Line = 0;
        int32_t Column = 0;
        bool HasToken = false;
        bool OnLine = false;
        bool BeforeStart = false;
    };
    // One of the four places of unit references.
    struct TClausePlace {
        std::u16string_view Header;
        std::u16string_view Section;
        std::u16string_view Clause;
        TCVNScanStopTest StopTest;
    };
    // What a clause holds besides names.
    struct TClauseInfo {
        // Comments, directives or anything but names and commas (such as a dotted name or an "in" part): edits
        // stay minimal and the clause is never reflowed, so that no text is lost.
        bool Minimal = false;
        bool HasDirectives = false;
        int32_t TerminatorDepth = 0; // conditional nesting at its ";"
        bool UnconditionalName = false; // a name outside every conditional part
    };
    static const TClausePlace UnitInterfacePlace;
    static const TClausePlace UnitImplementationPlace;
    static const TClausePlace ProgramUsesPlace;
    static const TClausePlace ProgramContainsPlace;

    TCVNSourceTokenIterator* Iterator() const { return TokenIterator(); }
    const TCVNSourceToken* Current() const { return TokenIterator()->Token(); }
    static bool IsSignificant(const TCVNSourceToken* AToken);
    bool IsRoutineKeyword();
    // The current token's line and column; without one (the scan ran off the end) the end of the text.
    void CurrentPosition(int32_t& ALine, int32_t& AColumn) const;
    void MarkStart(TCVNSourceRange* ARange);
    void MarkEnd(TCVNSourceRange* ARange);
    // The iterator on the first token at or after the position (past the end when none).
    void GotoPosition(int32_t ALine, int32_t AColumn);
    void GotoPastEnd();
    TScanPosition SavePosition() const;
    void RestorePosition(const TScanPosition& APosition);
    // After a statement's or member's ";": the iterator on the first token after it, a comment on the same line
    // belonging to the statement; the declaration end marked there.
    void PassSemicolonAndMarkEnd();
    // Passes a parenthesised list from its "(" (balanced), standing on the first significant token after it.
    void SkipParentheses();

    // Edits: the mark into the generate range, then the change and the iterator put after it.
    void BeginEdit(const TCVNSourceRange* AMark);
    void EndEdit();
    void ReplaceMark(const TCVNSourceRange* AMark, std::u16string_view AText);
    // Deletes (replaces) the text between two positions, with the same undo and resynchronisation rules.
    void InsertBeforeDeclaration(std::u16string_view AText);
    void DeleteDeclarationLines();
    void DeleteBetween(int32_t AFromLine, int32_t AFromColumn, int32_t AToLine, int32_t AToColumn);
    void ReplaceBetween(int32_t AFromLine, int32_t AFromColumn, int32_t AToLine, int32_t AToColumn,
                        std::u16string_view AText);

    // Reports a message to the unit at the scan position; the unit's file-type name and name are appended to
    // AParams.
    void Report(std::u16string_view AText, TStringArray AParams);

    // Unit reference clauses.
    bool FindClause(const TClausePlace& APlace);
    bool FindSection(const TClausePlace& APlace);
    TClauseInfo ScanClause(const TClausePlace& APlace);
    bool FindUnitReferenceIn(const TClausePlace& APlace, std::u16string_view AIdentifier);
    void AddUnitReference(const TClausePlace& APlace, std::u16string_view AIdentifier);
    void RenameUnitReference(const TClausePlace& APlace, std::u16string_view AIdentifier,
                             std::u16string_view ANewIdentifier);
    void RemoveUnitReference(const TClausePlace& APlace, std::u16string_view AIdentifier);
    void RewriteClause(const TClausePlace& APlace);
    // The minimal edits of a clause that holds comments or directives.
    bool AppendReferenceMinimal(const TClausePlace& APlace, std::u16string_view AIdentifier);
    bool RemoveReferenceMinimal(std::u16string_view AClauseKeyword);
    void MoveUnitReferenceMinimal(std::u16string_view AIdentifier, std::u16string_view ABeforeIdentifier);

    // The main block.
    enum TStatementShape : uint8_t { ssPropertyAssignment, ssCreationCall, ssRunCall };
    bool NextStatement(TStatementShape AShape, String& AValue, String& AIdentifier);
    bool ReadStatement(TStatementShape AShape, String& AValue, String& AIdentifier);
    void StandOnBody();
    String CreationCallText(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);
    // Inserts a creation call at column 1 of the run call's line (else of the final "end"); false without main
    // block.
    bool InsertCreationCall(std::u16string_view AClassIdentifier, std::u16string_view AIdentifier);

    // The designer class.
    bool FindInterfaceTypeSection();
    // The members of the class (at the class-identifier mark) across sections until one named AIdentifier.
    bool FindMemberInAllSections(std::u16string_view AIdentifier, bool ARoutines);
    // The normalized declaration text of the routine whose keyword is current; the name is read when ARead.
    String ReadRoutineDeclaration(bool ARead, String& AIdentifier);
    void SkipToSemicolon();

    // Routine implementations.
    bool NextRoutineImplementation(std::u16string_view AClassIdentifier, String& AIdentifier,
                                   String& AClassIdentifierRead);
    // A heading of another top-level routine: a routine keyword (or "class" and one) followed by a name and ".".
    bool IsMethodHeading();
    // From the token after a heading: "begin" of the routine (local declarations and nested routines passed).
    bool FindRoutineBegin();

    ICVNSourceUnit* FUnit;
    int32_t FUnitReferenceCount = 0;
    std::unique_ptr<TCVNSourceRange> FGenerateRange;
    std::unique_ptr<TCVNSourceRange> FDeclarationRange;
    std::unique_ptr<TCVNSourceRange> FClassIdentifierRange;
    std::unique_ptr<TCVNSourceRange> FIdentifierRange;
    std::unique_ptr<TCVNSourceRange> FConstantRange;
    bool FHasDeclarations = false;
    bool FHasComments = false;
    std::unique_ptr<TCVNSourceRange> FBlockRange;
    // The block's end could not be found: the routine does not count as empty.
    bool FBlockUnknown = false;
};
