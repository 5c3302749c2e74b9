// The Object Pascal source's designer class: its declaration with variables and event handlers, the unit's instance
// variable, and the class's routine implementations.
#include "language/source/cvnpascalsource.h"

namespace {

// Routine directives that follow a member's ";" and belong to it.
bool IsRoutineDirective(std::u16string_view AWord)
{
    // The lookup is a linear scan, so the order of the words does not matter. A word not listed
    // here ends the directive loop in NextClassMember, and the next search for variables would
    // read it as the start of a new member.
    static constexpr std::u16string_view directives[] = {
        u"abstract", u"cdecl",    u"default",  u"deprecated", u"dynamic", u"final",   u"inline",  u"overload",
        u"override", u"platform", u"register", u"reintroduce", u"safecall", u"static", u"stdcall", u"virtual"};
    for (std::u16string_view directive : directives)
        if (SameText(AWord, directive))
            return true;
    return false;
}

// Implementations are wrapped after ";" characters once a line reaches this many characters.
constexpr int AddedTextLineLength = 80;

// The text wrapped after ";" characters, continuation lines starting with APrefix and as many blanks as the text has
// characters before its first "(".
String WrapAtSemicolons(std::u16string_view AText, std::u16string_view APrefix)
{
    // The offset of the first "(" sets the indent of continuation lines. In "procedure
    // Click(Sender: TObject; X: Integer)" it is 15 (10 characters for "procedure " and 5 for
    // "Click"), so with a prefix of 4 blanks a wrapped line starts at offset 19, right under the
    // "(". Without a "(" continuation lines get the prefix alone.
    const size_t paren = AText.find(u'(');
    const String lineBreak =
        u";\r\n" + String(APrefix) + String(paren == std::u16string_view::npos ? 0 : paren, u' ');
    TCVNCharSet breakChars;
    breakChars.AddChar(u';');
    return WrapText(AText, lineBreak, breakChars, false, AddedTextLineLength);
}

} // namespace

// ---- Class declarations ---------------------------------------------------------------------------------------------

bool TCVNObjectPascalSource::FindInterfaceTypeSection()
{
    return FindClause(u"unit", u"interface", u"type", &TCVNObjectPascalSource::IsInterfaceEnd);
}

// Expects the scan on a "(" and leaves it on the token after the matching ")". For "(A(B)C)" the
// depth runs 1, 2, 1, 0 and the last ")" ends the walk. Callers test the next token straight away,
// so the step past the ")" is part of the contract.
void TCVNObjectPascalSource::SkipParentheses()
{
    int32_t depth = 0;
    while (Current() != nullptr) {
        if (IsControlChar(u'(')) {
            ++depth;
        } else if (IsControlChar(u')')) {
            if (--depth <= 0) {
                NextSignificant();
                return;
            }
        } else if (IsSymbol(u"begin") || IsSymbol(u"end") || IsSymbol(u"implementation")) {
            return; // unbalanced: never past a block or section
        }
        NextSignificant();
    }
}

// Finds the next class from the current position by looking for the word "class" and then checking
// its neighbours. On success the declaration is marked from its name to behind its closing ";",
// and the scan stands behind it, so repeated calls walk through the classes in text order. An
// empty result means that AStopTest or the end of the text was reached.
String TCVNObjectPascalSource::NextClassDeclaration(TCVNScanStopTest AStopTest)
{
    // The flag is put back on both ways out, so walking over class declarations does not change
    // what it says about comments.
    const bool hasComments = FHasComments;
    while (Current() != nullptr && !(this->*AStopTest)()) {
        if (!IsSymbol(u"class")) {
            NextSignificant();
            continue;
        }
        // Looks one token back and one token ahead, returning to "class" after each look. "TRef =
        // class of TFoo" has the "=" but fails on "of", and "class procedure Init" fails because
        // no "=" stands before it.
        const TScanPosition position = SavePosition();
        PriorSignificant();
        const bool afterEquals = IsControlChar(u'=');
        RestorePosition(position);
        NextSignificant();
        const bool classOf = IsSymbol(u"of");
        RestorePosition(position);
        if (!afterEquals || classOf) {
            // The scan is back on the rejected "class" here, so it has to move on or the loop
            // would test the same word forever.
            NextSignificant();
            continue;
        }
        // The name before "=".
        PriorSignificant();
        PriorSignificant();
        // The mark is set while the scan is on the name, before it is read, so that the
        // declaration range includes the name.
        MarkDeclarationStart();
        String name = ReadClassIdentifier();
        // Reading the name left the scan before the "=", so it has to come forward to "class"
        // again before the ancestor list and the body can be examined.
        while (Current() != nullptr && !IsSymbol(u"class"))
            NextSignificant();
        NextSignificant();
        if (IsControlChar(u'('))
            SkipParentheses();
        if (!IsSemicolon()) {
            // To the class's own "end" (a record declared inside has one of its own).
            int32_t depth = 0;
            while (Current() != nullptr && !(this->*AStopTest)()) {
                if (IsSymbol(u"record")) {
                    ++depth;
                } else if (IsSymbol(u"end")) {
                    // With one record inside, depth goes 0, 1, 0: the record's "end" lowers it and
                    // the following "end" meets depth 0, which is the class's own.
                    if (depth == 0)
                        break;
                    --depth;
                }
                NextSignificant();
            }
            // The loop may also have stopped at AStopTest or at the end of the text, so "end" is
            // tested again before it is passed.
            if (IsSymbol(u"end"))
                NextSignificant();
        }
        // A class without a body ("TError = class(Exception);") ends at its ";".
        if (IsSemicolon())
            NextSignificant();
        MarkDeclarationEnd();
        FHasComments = hasComments;
        return name;
    }
    FHasComments = hasComments;
    return String();
}

// On success the scan stands behind the class, not in it. The member methods return to its name
// through BeginClassMembers, which is why their callers run this search first.
bool TCVNObjectPascalSource::FindClassDeclaration(std::u16string_view AClassIdentifier)
{
    if (!FindInterfaceTypeSection())
        return false;
    for (;;) {
        const String name = NextClassDeclaration(&TCVNObjectPascalSource::IsInterfaceEnd);
        if (name.empty())
            return false;
        if (SameText(name, AClassIdentifier))
            return true;
    }
}

// Builds the heading's text without the routine's name, for comparison with a filter. "procedure
// Click(Sender: TObject; X: Integer)" gives "procedure (Sender: TObject; X: Integer)". Tokens are
// joined with a blank only after ":" and ";" inside the parentheses, and a result type is appended
// without its ":". The name goes to AIdentifier if ARead is set and is stepped over otherwise.
String TCVNObjectPascalSource::ReadRoutineDeclaration(bool ARead, String& AIdentifier)
{
    String text = TokenText() + u" ";
    NextSignificant();
    if (ARead)
        AIdentifier = ReadIdentifier();
    else if (IsSymbol())
        Iterator()->Next();
    // Reading or stepping over the name can leave the scan on a token that is not significant. The
    // tests for "(" and ":" look at the current token alone, so the scan is moved to a significant
    // one first. The same step recurs in the other scanning loops.
    if (Current() != nullptr && !IsSignificant(Current()))
        NextSignificant();
    if (IsControlChar(u'(')) {
        text += u'(';
        // The opening "(" is already in the text, so counting starts at 1. An inner ")" lowers the
        // depth without reaching 0 and is copied like other tokens, while the outer one ends the
        // loop and is added behind it.
        int32_t depth = 1;
        NextSignificant();
        while (Current() != nullptr && !IsClassSectionEnd()) {
            if (IsControlChar(u'(')) {
                ++depth;
            } else if (IsControlChar(u')') && --depth == 0) {
                NextSignificant();
                break;
            }
            text += TokenText();
            if (IsControlChar(u':') || IsSemicolon())
                text += u' ';
            NextSignificant();
        }
        text += u')';
    }
    if (IsControlChar(u':')) {
        NextSignificant();
        while (Current() != nullptr && !IsSemicolon() && !IsClassSectionEnd()) {
            text += TokenText();
            NextSignificant();
        }
    }
    return text;
}

// Stops on the ";" without passing it. A declaration that lacks its ";" ends at the section or
// interface end instead, so callers have to test which of these they got.
void TCVNObjectPascalSource::SkipToSemicolon()
{
    while (Current() != nullptr && !IsSemicolon() && !IsClassSectionEnd() && !IsInterfaceEnd())
        NextSignificant();
}

// Moves to the next member of the wanted kind in the current section. Members of the other kind,
// and properties, are passed with an empty name, which keeps the loop going. ADeclaration is
// filled for routines only. False means the section has ended or, with AStopAtRoutine, that a
// variable search met a routine.
bool TCVNObjectPascalSource::NextClassMember(String& ADeclaration, bool ARoutines, String& AIdentifier,
                                             bool AStopAtRoutine)
{
    ADeclaration.clear();
    AIdentifier.clear();
    for (;;) {
        if (Current() != nullptr && !IsSignificant(Current()))
            NextSignificant();
        // The mark is set before the tests for the end. When this method returns false, the
        // declaration start is therefore the place where the search stopped, and the Add methods
        // insert their text there.
        MarkDeclarationStart();
        if (Current() == nullptr || IsClassSectionEnd() || IsInterfaceEnd())
            return false;
        if (IsSemicolon()) {
            NextSignificant();
            continue;
        }
        String name, declaration;
        bool routine = false;
        // A leading "class" is stepped over after the mark was set, so "class function" is treated
        // like "function" but its range still includes the word "class".
        if (IsSymbol(u"class"))
            NextSignificant();
        if (IsRoutineKeyword()) {
            // The stop applies to variable searches only; when routines are wanted AStopAtRoutine
            // has no effect.
            if (AStopAtRoutine && !ARoutines)
                return false;
            routine = true;
            declaration = ReadRoutineDeclaration(ARoutines, name);
        } else if (IsSymbol(u"property")) {
            // Neither a variable nor a routine.
        } else if (!ARoutines) {
            name = ReadIdentifier();
        }
        SkipToSemicolon();
        if (IsSemicolon()) {
            PassSemicolonAndMarkEnd();
            // Directives after a routine or property ("virtual;", "default;") belong to it.
            for (;;) {
                if (Current() != nullptr && !IsSignificant(Current()))
                    NextSignificant();
                if (!IsSymbol() || !IsRoutineDirective(TokenText()))
                    break;
                // A directive word counts only if a ";" follows it. In "Default: Integer;" a ":"
                // follows, so the scan goes back to the word and the next call reads it as a
                // variable's name.
                const TScanPosition position = SavePosition();
                NextSignificant();
                if (!IsSemicolon()) {
                    RestorePosition(position);
                    break;
                }
                // Moves the end mark behind this directive, so for "procedure Paint; virtual;
                // stdcall;" the range grows twice and deleting the member takes both directives
                // along.
                PassSemicolonAndMarkEnd();
            }
        } else {
            MarkDeclarationEnd();
        }
        if (!name.empty()) {
            AIdentifier = name;
            if (routine)
                ADeclaration = declaration;
            return true;
        }
    }
}

// Starts a member walk at the found class: back to its name, then over "=", "class" and an
// ancestor list in parentheses. The first member read belongs to the part before any visibility
// keyword. A heading that does not have this form, or a class without a body, gives false.
bool TCVNObjectPascalSource::BeginClassMembers(String& ADeclaration, bool ARoutines, String& AIdentifier,
                                               bool AStopAtRoutine)
{
    ADeclaration.clear();
    AIdentifier.clear();
    GotoClassIdentifierStart();
    NextSignificant();
    if (!IsControlChar(u'='))
        return false;
    NextSignificant();
    if (!IsSymbol(u"class"))
        return false;
    NextSignificant();
    if (IsControlChar(u'('))
        SkipParentheses();
    if (IsSemicolon()) {
        MarkDeclarationStart();
        return false;
    }
    return NextClassMember(ADeclaration, ARoutines, AIdentifier, AStopAtRoutine);
}

// Moves from one section of a class to the next. False means the scan is not on one of these four
// keywords, which the walks over all sections take as the end of the class.
bool TCVNObjectPascalSource::SkipSectionKeyword()
{
    if (!IsSymbol(u"private") && !IsSymbol(u"protected") && !IsSymbol(u"public") && !IsSymbol(u"published"))
        return false;
    NextSignificant();
    return true;
}

// Searches the first section only, because it does not call SkipSectionKeyword. After a failed
// search, the scan and the declaration start are left where the walk stopped, and
// AddDesignerClassRoutineDeclaration relies on that.
bool TCVNObjectPascalSource::FindClassMember(std::u16string_view AIdentifier, bool ARoutines, bool AStopAtRoutine)
{
    String declaration, name;
    bool more = BeginClassMembers(declaration, ARoutines, name, AStopAtRoutine);
    while (more) {
        if (SameText(name, AIdentifier))
            return true;
        more = NextClassMember(declaration, ARoutines, name, AStopAtRoutine);
    }
    return false;
}

// Passes false for AStopAtRoutine, so a variable declared after routines is found too.
bool TCVNObjectPascalSource::FindMemberInAllSections(std::u16string_view AIdentifier, bool ARoutines)
{
    String declaration, name;
    bool more = BeginClassMembers(declaration, ARoutines, name, false);
    for (;;) {
        while (more) {
            if (SameText(name, AIdentifier))
                return true;
            more = NextClassMember(declaration, ARoutines, name, false);
        }
        if (!SkipSectionKeyword())
            return false;
        // For an empty section this is false at once, and the next turn of the outer loop goes
        // straight to the following visibility keyword.
        more = NextClassMember(declaration, ARoutines, name, false);
    }
}

// Changes the name in the class declaration alone. The method headings keep the old class name
// until RenameAllDesignerClassRoutineImplementations is called, and the unit's variable is left to
// RenameDesignerVariableDeclaration.
void TCVNObjectPascalSource::RenameDesignerClassDeclaration(std::u16string_view AIdentifier,
                                                            std::u16string_view ANewIdentifier)
{
    if (FindClassDeclaration(AIdentifier))
        ReplaceClassIdentifier(String(ANewIdentifier) + u" ");
    else
        Report(u"Error renaming the %s class declaration to %s in the %s %s",
               {String(AIdentifier), String(ANewIdentifier)});
}

// Names are appended, so entries already in AIdentifiers stay. The walk covers the first section
// only, unlike FindDesignerClassVariableDeclaration, which looks in all sections.
void TCVNObjectPascalSource::GetDesignerClassVariables(std::u16string_view AClassIdentifier, TStringArray& AIdentifiers)
{
    if (!FindClassDeclaration(AClassIdentifier)) {
        // The list fills the leading %s only. The last two, in "in the %s %s", are left to Report,
        // and the other messages in this unit follow the same pattern.
        Report(u"Error retrieving the variable declarations for the %s class in the %s %s", {String(AClassIdentifier)});
        return;
    }
    String declaration, name;
    for (bool more = BeginClassMembers(declaration, false, name, false); more;
         more = NextClassMember(declaration, false, name, false))
        AIdentifiers.push_back(name);
}

bool TCVNObjectPascalSource::FindDesignerClassVariableDeclaration(std::u16string_view AClassIdentifier,
                                                                  std::u16string_view AIdentifier)
{
    return FindClassDeclaration(AClassIdentifier) && FindMemberInAllSections(AIdentifier, false);
}

void TCVNObjectPascalSource::AddDesignerClassVariableDeclaration(std::u16string_view AClassIdentifier,
                                                                 std::u16string_view AIdentifier,
                                                                 std::u16string_view ATypeIdentifier)
{
    static constexpr std::u16string_view message = u"Error adding the %s variable declaration to the %s class in the %s %s";
    if (!FindClassDeclaration(AClassIdentifier)) {
        Report(message, {String(AIdentifier), String(AClassIdentifier)});
        return;
    }
    // A variable that already exists in the first section is left as it is, whatever its type, and
    // nothing is reported, so adding it twice does no harm.
    if (FindClassMember(AIdentifier, false, false))
        return;
    // The first section again, up to its first routine (or its end): the new variable goes after the last one.
    String declaration, name;
    // The check above has moved the scan to the end of the section, so the walk starts over.
    // Object Pascal does not accept a field after a method in the same section, hence the stop at
    // the first routine: its start is marked and becomes the insertion point.
    bool more = BeginClassMembers(declaration, false, name, true);
    while (more)
        more = NextClassMember(declaration, false, name, true);
    // These are the expected places for the walk to stop. Anywhere else the declaration start is
    // not a known insertion point, so the failure is reported and the text stays unchanged.
    if (!IsRoutineKeyword() && !IsSymbol(u"class") && !IsClassSectionEnd()) {
        Report(message, {String(AIdentifier), String(AClassIdentifier)});
        return;
    }
    // "Button1" and "TButton" give an indented "Button1: TButton;" with its own line end, so the
    // declaration that was marked moves down by one line.
    InsertBeforeDeclaration(GetIndent(2) + String(AIdentifier) + u": " + String(ATypeIdentifier) + u";\r\n");
}

void TCVNObjectPascalSource::RenameDesignerClassVariableDeclaration(std::u16string_view AClassIdentifier,
                                                                    std::u16string_view AIdentifier,
                                                                    std::u16string_view ANewIdentifier)
{
    // ReplaceIdentifier receives just the new name and works on the identifier that was read last.
    // No other identifier may be read between the search and this call.
    if (FindClassDeclaration(AClassIdentifier) && FindClassMember(AIdentifier, false, false))
        ReplaceIdentifier(ANewIdentifier);
    else
        Report(u"Error renaming the %s variable declaration to %s in the %s class in the %s %s",
               {String(AIdentifier), String(ANewIdentifier), String(AClassIdentifier)});
}

void TCVNObjectPascalSource::RemoveDesignerClassVariableDeclaration(std::u16string_view AClassIdentifier,
                                                                    std::u16string_view AIdentifier)
{
    if (!FindClassDeclaration(AClassIdentifier)) {
        Report(u"Error removing the %s variable declaration from the %s class in the %s %s",
               {String(AIdentifier), String(AClassIdentifier)});
        return;
    }
    // Only a missing class is reported. A missing variable needs no action, since the wanted state
    // is already there.
    if (FindClassMember(AIdentifier, false, false))
        DeleteDeclarationLines();
}

// An empty AFilterDeclaration accepts any routine. Otherwise the filter must be written in the
// form that ReadRoutineDeclaration builds, without the routine's name, for example "procedure
// (Sender: TObject)". Names from the first section are appended to AIdentifiers.
void TCVNObjectPascalSource::GetDesignerClassRoutineDeclarations(std::u16string_view AClassIdentifier,
                                                                 std::u16string_view AFilterDeclaration,
                                                                 TStringArray& AIdentifiers)
{
    if (!FindClassDeclaration(AClassIdentifier)) {
        Report(u"Error retrieving the routine declarations for the %s class in the %s %s", {String(AClassIdentifier)});
        return;
    }
    String declaration, name;
    for (bool more = BeginClassMembers(declaration, true, name, false); more;
         more = NextClassMember(declaration, true, name, false))
        if (AFilterDeclaration.empty() || SameText(declaration, AFilterDeclaration))
            AIdentifiers.push_back(name);
}

bool TCVNObjectPascalSource::FindDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier,
                                                                 std::u16string_view AIdentifier)
{
    return FindClassDeclaration(AClassIdentifier) && FindMemberInAllSections(AIdentifier, true);
}

// True means that text was inserted. A missing class is reported; a routine that already exists
// gives false without a report, so callers can tell a new declaration from an old one.
bool TCVNObjectPascalSource::AddDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier,
                                                                std::u16string_view AIdentifier,
                                                                std::u16string_view ADeclaration)
{
    if (!FindClassDeclaration(AClassIdentifier)) {
        Report(u"Error adding the %s routine declaration to the %s class in the %s %s",
               {String(AIdentifier), String(AClassIdentifier)});
        return false;
    }
    // The order of the two tests matters: the failed search is what moves the scan to the end of
    // the section and marks it. If the scan did not stop there, nothing is inserted.
    if (FindClassMember(AIdentifier, true, false) || !IsClassSectionEnd())
        return false;
    const String indent = GetIndent(2);
    // The closing ";" and line end are added here, so ADeclaration has to come without them. The
    // indent is passed as the prefix too, which keeps wrapped parameters aligned with the first
    // line.
    InsertBeforeDeclaration(indent + WrapAtSemicolons(ADeclaration, indent) + u";\r\n");
    return true;
}

// Affects the declaration in the class only; the heading in the implementation section is changed
// by RenameDesignerClassRoutineImplementation, so a full rename takes both calls.
void TCVNObjectPascalSource::RenameDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier,
                                                                   std::u16string_view AIdentifier,
                                                                   std::u16string_view ANewIdentifier)
{
    if (FindClassDeclaration(AClassIdentifier) && FindClassMember(AIdentifier, true, false))
        ReplaceIdentifier(ANewIdentifier);
    else
        Report(u"Error renaming the %s routine declaration to %s in the %s class in the %s %s",
               {String(AIdentifier), String(ANewIdentifier), String(AClassIdentifier)});
}

void TCVNObjectPascalSource::RemoveDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier,
                                                                   std::u16string_view AIdentifier)
{
    if (!FindClassDeclaration(AClassIdentifier)) {
        Report(u"Error removing the %s routine declaration from the %s class in the %s %s",
               {String(AIdentifier), String(AClassIdentifier)});
        return;
    }
    if (FindClassMember(AIdentifier, true, false))
        DeleteDeclarationLines();
}

// Renames a variable in the interface's "var" clause, and its type as well if that is "T" followed
// by the old name. Renaming Form1 to MainForm turns "Form1: TForm1" into "MainForm: TMainForm",
// while "Form1: TBaseForm" becomes "MainForm: TBaseForm".
void TCVNObjectPascalSource::RenameDesignerVariableDeclaration(std::u16string_view AIdentifier,
                                                               std::u16string_view ANewIdentifier)
{
    if (FindClause(u"unit", u"interface", u"var", &TCVNObjectPascalSource::IsInterfaceEnd)) {
        for (;;) {
            if (Current() != nullptr && !IsSignificant(Current()))
                NextSignificant();
            if (Current() == nullptr || IsDeclarationSectionStart() || IsInterfaceEnd())
                break;
            const String name = ReadIdentifier();
            // A token that does not read as an identifier is stepped over, since otherwise the
            // loop would stay on it.
            if (name.empty()) {
                NextSignificant();
                continue;
            }
            if (SameText(name, AIdentifier)) {
                ReplaceIdentifier(ANewIdentifier);
                while (Current() != nullptr && !IsControlChar(u':') && !IsSemicolon() && !IsInterfaceEnd())
                    NextSignificant();
                if (IsControlChar(u':')) {
                    NextSignificant();
                    // Reading the type makes it the identifier that the next ReplaceIdentifier
                    // acts on. The variable's name therefore has to be replaced before this point.
                    if (SameText(ReadIdentifier(), u"T" + String(AIdentifier)))
                        ReplaceIdentifier(u"T" + String(ANewIdentifier));
                }
                return;
            }
            while (Current() != nullptr && !IsSemicolon() && !IsInterfaceEnd())
                NextSignificant();
            if (IsSemicolon())
                NextSignificant();
        }
    }
    Report(u"Error renaming the %s variable declaration to %s in the %s %s",
           {String(AIdentifier), String(ANewIdentifier)});
}

// Walks the interface's classes, and the sections of each class, until a routine's range contains
// the position. The result is empty if there is none.
String TCVNObjectPascalSource::GetDesignerClassRoutineDeclarationAt(int32_t ALine, int32_t AColumn,
                                                                    String& AClassIdentifier)
{
    if (!FindInterfaceTypeSection())
        return String();
    for (;;) {
        const String className = NextClassDeclaration(&TCVNObjectPascalSource::IsInterfaceEnd);
        if (className.empty())
            return String();
        // Set before it is known whether the position lies in this class, so the value is
        // meaningful only together with a non-empty result.
        AClassIdentifier = className;
        // BeginClassMembers goes back to the class's name and the member walk may stop anywhere
        // from there on. The saved place lets the search for the next class continue behind the
        // whole declaration.
        const TScanPosition afterClass = SavePosition();
        String declaration, name;
        bool more = BeginClassMembers(declaration, true, name, false);
        for (;;) {
            while (more) {
                // Routines come in text order. Once one does not start before the wanted position,
                // no later one can contain it, so the search ends for all classes.
                if (FDeclarationRange->StartPosition()->Compare(ALine, AColumn) != prBefore)
                    return String();
                if (InDeclaration(ALine, AColumn))
                    return name;
                more = NextClassMember(declaration, true, name, false);
            }
            if (!SkipSectionKeyword())
                break;
            more = NextClassMember(declaration, true, name, false);
        }
        RestorePosition(afterClass);
    }
}

bool TCVNObjectPascalSource::InDesignerClassRoutineDeclaration(int32_t ALine, int32_t AColumn)
{
    String classIdentifier;
    return !GetDesignerClassRoutineDeclarationAt(ALine, AColumn, classIdentifier).empty();
}

bool TCVNObjectPascalSource::GotoDesignerClassRoutineDeclaration(std::u16string_view AClassIdentifier,
                                                                 std::u16string_view AIdentifier)
{
    if (!FindDesignerClassRoutineDeclaration(AClassIdentifier, AIdentifier))
        return false;
    GotoDeclarationStart();
    return true;
}

// ---- Routine implementations ----------------------------------------------------------------------------------------

bool TCVNObjectPascalSource::IsMethodHeading()
{
    // This is a look ahead: position and comment flag are both put back, so FindRoutineBegin can
    // call it on each token it passes. The "." after the first name tells a method such as
    // "procedure TForm1.Click" from a nested "procedure Helper".
    const TScanPosition position = SavePosition();
    const bool hasComments = FHasComments;
    if (IsSymbol(u"class"))
        NextSignificant();
    bool heading = false;
    if (IsRoutineKeyword()) {
        NextSignificant();
        if (IsSymbol()) {
            NextSignificant();
            heading = IsControlChar(u'.');
        }
    }
    RestorePosition(position);
    FHasComments = hasComments;
    return heading;
}

// Must be called with the scan behind the routine's own heading; on the heading itself,
// IsMethodHeading would end the search at once.
bool TCVNObjectPascalSource::FindRoutineBegin()
{
    // Local declarations and nested routines are passed (a nested routine's "begin" comes first; the block then
    // reaches from there to the routine's final "end", which makes it non-empty as it should be). The heading of
    // another method ends the search: this routine has no body.
    while (Current() != nullptr && !IsImplementationEnd()) {
        if (IsSymbol(u"begin"))
            return true;
        if (IsMethodHeading())
            return false;
        NextSignificant();
    }
    return false;
}

bool TCVNObjectPascalSource::NextRoutineImplementation(std::u16string_view AClassIdentifier, String& AIdentifier)
{
    String classIdentifier;
    return NextRoutineImplementation(AClassIdentifier, AIdentifier, classIdentifier);
}

// Finds the next method implementation of AClassIdentifier, or of any class if that is empty, and
// marks its declaration and block. Plain routines and methods of other classes are walked through
// in the same way, but their name stays empty and the loop goes on. On false the scan is at the
// end of the section, or of the text.
bool TCVNObjectPascalSource::NextRoutineImplementation(std::u16string_view AClassIdentifier, String& AIdentifier,
                                                       String& AClassIdentifierRead)
{
    AIdentifier.clear();
    AClassIdentifierRead.clear();
    for (;;) {
        if (Current() != nullptr && !IsSignificant(Current()))
            NextSignificant();
        if (Current() == nullptr || IsImplementationEnd())
            return false;
        // Set before a leading "class" is passed, so that the word belongs to the range of a class
        // method.
        MarkDeclarationStart();
        if (IsSymbol(u"class")) {
            NextSignificant();
            if (!IsRoutineKeyword())
                continue;
        } else if (!IsRoutineKeyword()) {
            NextSignificant();
            continue;
        }
        // "TNotify = procedure(Sender: TObject) of object;" is a type declaration.
        {
            const TScanPosition position = SavePosition();
            // The look back moves the scan over tokens that do not belong to this check, so the
            // comment flag is restored along with the position.
            const bool hasComments = FHasComments;
            PriorSignificant();
            const bool typeDeclaration = IsControlChar(u'=');
            RestorePosition(position);
            FHasComments = hasComments;
            if (typeDeclaration) {
                NextSignificant();
                continue;
            }
        }
        NextSignificant();
        String className, name;
        // Peeks at the name and the token after it before reading anything. For "procedure
        // TForm1.Button1Click(Sender: TObject);" first is "TForm1" and dotted is true. For
        // "procedure Helper;" dotted is false and no name is taken.
        const TScanPosition namePosition = SavePosition();
        const bool isName = IsSymbol();
        const String first = TokenText();
        NextSignificant();
        const bool dotted = IsControlChar(u'.');
        RestorePosition(namePosition);
        if (isName && dotted && (AClassIdentifier.empty() || SameText(first, AClassIdentifier))) {
            // The class name and the routine name are read through separate methods, which is what
            // lets ReplaceClassIdentifier and ReplaceIdentifier later change one without the
            // other.
            className = ReadClassIdentifier();
            if (Current() != nullptr && !IsSignificant(Current()))
                NextSignificant();
            NextSignificant(); // the "."
            name = ReadIdentifier();
        } else {
            NextSignificant();
            if (IsControlChar(u'.')) {
                NextSignificant();
                if (IsSymbol())
                    NextSignificant();
            }
        }
        if (Current() != nullptr && !IsSignificant(Current()))
            NextSignificant();
        // The parameter list is passed as a whole, because a ";" between two parameters would
        // otherwise be taken for the end of the heading.
        if (IsControlChar(u'('))
            SkipParentheses();
        if (IsControlChar(u':'))
            while (Current() != nullptr && !IsSemicolon() && !IsImplementationDeclarationStart() &&
                   !IsSymbol(u"begin"))
                NextSignificant();
        if (IsSemicolon()) {
            // Anything between the heading and "begin" (local declarations, directives, comments) counts.
            Iterator()->Next();
            // Next() is used above instead of NextSignificant() so that a comment is not jumped
            // over. "begin" directly after the ";" gives false, while "var I: Integer;" or a
            // comment before "begin" gives true.
            FHasDeclarations = !IsSymbol(u"begin");
            if (Current() != nullptr && !IsSignificant(Current()))
                NextSignificant();
        } else {
            FHasDeclarations = true;
        }
        // Without a body the scan rests on the next method heading or at the end of the section,
        // and the loop goes on from there.
        if (!FindRoutineBegin())
            continue;
        // From here on the flag tells of comments inside the block only; what came before "begin"
        // is already covered by FHasDeclarations.
        FHasComments = false;
        NextSignificant();
        MarkBlockStart();
        // The end of the body is not found by counting "begin" and "end". The scan runs to the
        // next declaration and then steps back, expecting ";" and before it "end".
        while (Current() != nullptr && !IsImplementationDeclarationStart())
            NextSignificant();
        const TScanPosition nextDeclaration = SavePosition();
        // At the end of the text there is no current token to step back from, so the scan is set
        // on the last token, or on the last significant one before it.
        if (Current() == nullptr) {
            Iterator()->Last();
            if (Current() != nullptr && !IsSignificant(Current()))
                PriorSignificant();
        } else {
            PriorSignificant();
        }
        bool ended = false;
        if (IsSemicolon()) {
            PriorSignificant();
            if (IsSymbol(u"end")) {
                MarkBlockEnd();
                NextSignificant();
                PassSemicolonAndMarkEnd();
                ended = true;
            }
        }
        if (!ended) {
            // The tokens before the next declaration were not "end" and ";", so the block's end
            // cannot be told. The declaration is then taken to reach up to the next one.
            FBlockUnknown = true;
            RestorePosition(nextDeclaration);
            MarkDeclarationEnd();
        }
        if (!name.empty()) {
            AIdentifier = name;
            AClassIdentifierRead = className;
            return true;
        }
    }
}

// An empty AIdentifier matches the first method of the class. The rename and remove methods
// therefore also test that the name is not empty, as they would otherwise change whichever method
// comes first.
bool TCVNObjectPascalSource::FindDesignerClassRoutineImplementation(std::u16string_view AClassIdentifier,
                                                                    std::u16string_view AIdentifier)
{
    if (!FindSection(u"unit", u"implementation", &TCVNObjectPascalSource::IsImplementationEnd))
        return false;
    String name;
    while (NextRoutineImplementation(AClassIdentifier, name))
        if (AIdentifier.empty() || SameText(name, AIdentifier))
            return true;
    return false;
}

// IsEmptyBlock judges the routine that was read last, so it has to be asked before the next step
// of the walk. Names are appended, and a unit without an implementation section adds none.
void TCVNObjectPascalSource::GetEmptyDesignerClassRoutineImplementations(std::u16string_view AClassIdentifier,
                                                                         TStringArray& AIdentifiers)
{
    if (!FindSection(u"unit", u"implementation", &TCVNObjectPascalSource::IsImplementationEnd))
        return;
    String name;
    while (NextRoutineImplementation(AClassIdentifier, name))
        if (IsEmptyBlock())
            AIdentifiers.push_back(name);
}

bool TCVNObjectPascalSource::AddDesignerClassRoutineImplementation(std::u16string_view AClassIdentifier,
                                                                   std::u16string_view AIdentifier,
                                                                   std::u16string_view AImplementation)
{
    if (!FindSection(u"unit", u"implementation", &TCVNObjectPascalSource::IsImplementationEnd))
        return false;
    String name;
    // Besides looking for a routine of the same name, this loop brings the scan to the end of the
    // section, so it must run to its end before the insertion.
    while (NextRoutineImplementation(AClassIdentifier, name))
        if (SameText(name, AIdentifier))
            return false;
    // The search stopped at the end of the implementation section.
    MarkDeclarationStart();
    // The text is inserted without an added ";" or line end, unlike a declaration in the class, so
    // AImplementation has to bring its own. The empty prefix leaves wrapped lines with just the
    // blanks up to the "(".
    InsertBeforeDeclaration(WrapAtSemicolons(AImplementation, u""));
    return true;
}

void TCVNObjectPascalSource::RenameDesignerClassRoutineImplementation(std::u16string_view AClassIdentifier,
                                                                      std::u16string_view AIdentifier,
                                                                      std::u16string_view ANewIdentifier)
{
    if (FindDesignerClassRoutineImplementation(AClassIdentifier, AIdentifier) && !AIdentifier.empty())
        ReplaceIdentifier(ANewIdentifier);
    else
        Report(u"Error renaming the %s routine implementation to %s for the %s class in the %s %s",
               {String(AIdentifier), String(ANewIdentifier), String(AClassIdentifier)});
}

void TCVNObjectPascalSource::RenameAllDesignerClassRoutineImplementations(std::u16string_view AClassIdentifier,
                                                                          std::u16string_view ANewClassIdentifier)
{
    if (!FindSection(u"unit", u"implementation", &TCVNObjectPascalSource::IsImplementationEnd)) {
        Report(u"Error renaming the %s class to %s in the class routine implementations in the %s %s",
               {String(AClassIdentifier), String(ANewClassIdentifier)});
        return;
    }
    String name;
    // The text changes between two steps of the same walk, so ReplaceClassIdentifier has to leave
    // the scan where the next call can go on. The search keeps using the old name. Finding no
    // method at all is not an error and is not reported.
    while (NextRoutineImplementation(AClassIdentifier, name))
        ReplaceClassIdentifier(ANewClassIdentifier);
}

// Removes the first method of that name, from its heading to its final "end". If there is none,
// nothing happens and nothing is reported.
void TCVNObjectPascalSource::RemoveDesignerClassRoutineImplementation(std::u16string_view AClassIdentifier,
                                                                      std::u16string_view AIdentifier)
{
    if (FindDesignerClassRoutineImplementation(AClassIdentifier, AIdentifier) && !AIdentifier.empty())
        DeleteDeclarationLines();
}

// AClassIdentifier works both ways: on entry it limits the search to one class, or to none if
// empty, and on a hit it receives the class name as written in the heading. Without a hit it keeps
// its value.
String TCVNObjectPascalSource::GetDesignerClassRoutineImplementationAt(int32_t ALine, int32_t AColumn,
                                                                       String& AClassIdentifier)
{
    if (!FindSection(u"unit", u"implementation", &TCVNObjectPascalSource::IsImplementationEnd))
        return String();
    const String wanted = AClassIdentifier;
    String name, className;
    while (NextRoutineImplementation(wanted, name, className)) {
        // Implementations are visited in text order, so the search can end at the first one that
        // does not start before the wanted position.
        if (FDeclarationRange->StartPosition()->Compare(ALine, AColumn) != prBefore)
            return String();
        if (InDeclaration(ALine, AColumn)) {
            AClassIdentifier = className;
            return name;
        }
    }
    return String();
}

bool TCVNObjectPascalSource::InDesignerClassRoutineImplementation(int32_t ALine, int32_t AColumn)
{
    // Left empty so that methods of any class are considered.
    String classIdentifier;
    return !GetDesignerClassRoutineImplementationAt(ALine, AColumn, classIdentifier).empty();
}

// With an empty AIdentifier this goes to the first method of the class, because the name is not
// tested here as it is when renaming or removing. The jump uses the block marks of the method just
// found.
bool TCVNObjectPascalSource::GotoDesignerClassRoutineImplementationBody(std::u16string_view AClassIdentifier,
                                                                        std::u16string_view AIdentifier)
{
    if (!FindDesignerClassRoutineImplementation(AClassIdentifier, AIdentifier))
        return false;
    GotoBlockBody();
    return true;
}
