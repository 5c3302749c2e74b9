// The Object Pascal source's scanner: unit references in the four clause places (reflowed, or edited in place when
// comments or directives stand in them), headers, reports, and robustness over any text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>

#include "language/source/cvnidentifier.h"
#include "tests/language/languagetest.h"

using langtest::JoinLines;
using langtest::TPascalFixture;

namespace {

// A unit whose interface holds AUses (a line or lines), with an implementation "uses" clause AImplementationUses
// (none when empty).
String UnitText(std::u16string_view AUses, std::u16string_view AImplementationUses = u"uses Unit9;")
{
    String text = u"unit Unit1;\r\n\r\ninterface\r\n\r\n" + String(AUses) + u"\r\n\r\ntype\r\n  TX = Integer;\r\n\r\n";
    text += u"implementation\r\n\r\n";
    if (!AImplementationUses.empty())
        text += String(AImplementationUses) + u"\r\n\r\n";
    return text + u"end.\r\n";
}

String ProgramText(std::u16string_view AClauses)
{
    return u"project Project1;\r\n\r\n" + String(AClauses) + u"\r\n\r\nbegin\r\nend.\r\n";
}

using TOperation = std::function<void(TCVNObjectPascalSource&)>;

// One edit and its outcome: Operation runs on a source loaded with Text, which must then equal
// Expected. For a refused edit, Expected repeats Text and Reports is 1.
struct TClauseCase {
    const char* Name;
    String Text;
    TOperation Operation;
    String Expected;
    // Cases that leave this out also check that the edit reported nothing.
    size_t Reports = 0;
};

} // namespace

// Runs each case of the table through the same checks: resulting text, number of reports and no
// undo step. A new case needs only a row.
TEST(CVNPascalSource, UnitReferencesInTheFourPlaces)
{
    // Twelve names on one line that is already too long. Adding a name lays out the whole clause
    // again, not just its end.
    const String wide = u"uses SysUtils, Classes, Variants, Windows, Messages, Graphics, Controls, Forms, Dialogs, "
                        u"StdCtrls, ExtCtrls, ComCtrls;";
    // The break comes after the name that takes the line past 80 columns: the line has 79
    // characters after "Forms," and 88 after "Dialogs,". The next line is indented by five spaces,
    // the width of "uses ". The case that removes Menus cuts the last 8 characters, ", Menus;", so
    // the text has to end with exactly these.
    const String wrapped = u"uses SysUtils, Classes, Variants, Windows, Messages, Graphics, Controls, Forms, Dialogs,"
                           u"\r\n     StdCtrls, ExtCtrls, ComCtrls, Menus;";
    // B and the comma after it stand in the conditional part, so the list is A, B, C with SERVER
    // and A, C without it. Removing C is refused because the comma to drop with it is the one
    // after B in the first list and the one after A in the second.
    const String conditional = u"uses A, {$IFDEF SERVER} B, {$ENDIF} C;";
    // The line comment runs to the end of its line, so joining the lines would make C part of the
    // comment. This is why such a clause is edited in place and keeps its line break.
    const String commented = u"uses A, {the B unit} B, // C next\r\n  C;";
    // A clause of plain names is written anew, so line breaks in it disappear; one with comments
    // or directives changes only around the name. A move takes the name out and puts it before the
    // second name: moving A before C in A, B, C gives B, A, C. If the second name is absent, the
    // moved name goes to the end, so C before Z changes nothing. Moving a name into an empty
    // clause adds it. Removing the last name leaves "uses;" and not a missing clause.
    const std::vector<TClauseCase> cases = {
        // A missing clause is created, with an empty line after it, at the start of the section's next line.
        {"interface: created", UnitText(u"const X = 1;"), [](auto& S) { S.AddUnitReferenceToUnitInterface(u"A"); },
         UnitText(u"uses A;\r\n\r\nconst X = 1;")},
        {"interface: add", UnitText(u"uses A, B;"), [](auto& S) { S.AddUnitReferenceToUnitInterface(u"C"); },
         UnitText(u"uses A, B, C;")},
        {"interface: duplicate add", UnitText(u"uses A, B;"),
         [](auto& S) { S.AddUnitReferenceToUnitInterface(u"b"); }, UnitText(u"uses A, B;")},
        {"interface: remove", UnitText(u"uses A, B;"), [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"B"); },
         UnitText(u"uses A;")},
        {"interface: remove the first", UnitText(u"uses A, B;"),
         [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"a"); }, UnitText(u"uses B;")},
        {"interface: remove the last name", UnitText(u"uses A;"),
         [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"A"); }, UnitText(u"uses;")},
        {"interface: remove absent", UnitText(u"uses A;"),
         [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"Z"); }, UnitText(u"uses A;")},
        {"interface: add to an emptied clause", UnitText(u"uses;"),
         [](auto& S) { S.AddUnitReferenceToUnitInterface(u"A"); }, UnitText(u"uses A;")},
        {"interface: rename", UnitText(u"uses A, B, C;"),
         [](auto& S) { S.RenameUnitReferenceInUnitInterface(u"B", u"Bee"); }, UnitText(u"uses A, Bee, C;")},
        {"interface: 80-column wrap", UnitText(wide), [](auto& S) { S.AddUnitReferenceToUnitInterface(u"Menus"); },
         UnitText(wrapped)},
        {"interface: remove from a wrapped clause", UnitText(wrapped),
         [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"Menus"); },
         UnitText(wrapped.substr(0, wrapped.size() - 8) + u";")},
        {"interface: several lines", UnitText(u"uses\r\n  A,\r\n  B;"),
         [](auto& S) { S.AddUnitReferenceToUnitInterface(u"C"); }, UnitText(u"uses A, B, C;")},
        // Comments are kept: the edit touches the name and its comma only.
        {"comments: add", UnitText(commented), [](auto& S) { S.AddUnitReferenceToUnitInterface(u"D"); },
         UnitText(u"uses A, {the B unit} B, // C next\r\n  C, D;")},
        {"comments: duplicate add after a comment", UnitText(commented),
         [](auto& S) { S.AddUnitReferenceToUnitInterface(u"c"); }, UnitText(commented)},
        {"comments: remove", UnitText(commented), [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"B"); },
         UnitText(u"uses A, {the B unit} // C next\r\n  C;")},
        {"comments: remove the last", UnitText(commented),
         [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"C"); },
         UnitText(u"uses A, {the B unit} B // C next\r\n  ;")},
        {"comments: rename", UnitText(commented),
         [](auto& S) { S.RenameUnitReferenceInUnitInterface(u"C", u"Cee"); },
         UnitText(u"uses A, {the B unit} B, // C next\r\n  Cee;")},
        {"comments: add to an empty list", UnitText(u"uses { none yet } ;"),
         [](auto& S) { S.AddUnitReferenceToUnitInterface(u"A"); }, UnitText(u"uses A { none yet } ;")},
        // A conditional part keeps exactly the names it held.
        {"directives: add", UnitText(conditional), [](auto& S) { S.AddUnitReferenceToUnitInterface(u"D"); },
         UnitText(u"uses A, {$IFDEF SERVER} B, {$ENDIF} C, D;")},
        {"directives: add after a conditional end", UnitText(u"uses A {$IFDEF SERVER}, B{$ENDIF};"),
         [](auto& S) { S.AddUnitReferenceToUnitInterface(u"D"); },
         UnitText(u"uses A {$IFDEF SERVER}, B{$ENDIF}, D;")},
        {"directives: remove inside", UnitText(conditional),
         [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"B"); },
         UnitText(u"uses A, {$IFDEF SERVER} {$ENDIF} C;")},
        {"directives: remove before", UnitText(conditional),
         [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"A"); },
         UnitText(u"uses {$IFDEF SERVER} B, {$ENDIF} C;")},
        {"directives: remove refused", UnitText(conditional),
         [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"C"); }, UnitText(conditional), 1},
        {"directives: rename", UnitText(conditional),
         [](auto& S) { S.RenameUnitReferenceInUnitInterface(u"B", u"Bee"); },
         UnitText(u"uses A, {$IFDEF SERVER} Bee, {$ENDIF} C;")},
        {"directives: conditional terminator refused", UnitText(u"uses A {$IFDEF X}, B;{$ELSE};{$ENDIF}"),
         [](auto& S) { S.AddUnitReferenceToUnitInterface(u"D"); },
         UnitText(u"uses A {$IFDEF X}, B;{$ELSE};{$ENDIF}"), 1},
        {"implementation: created", UnitText(u"uses A;", u""),
         [](auto& S) { S.AddUnitReferenceToUnitImplementation(u"B"); }, UnitText(u"uses A;", u"uses B;")},
        {"implementation: add", UnitText(u"uses A;"), [](auto& S) { S.AddUnitReferenceToUnitImplementation(u"A"); },
         UnitText(u"uses A;", u"uses Unit9, A;")},
        {"implementation: remove", UnitText(u"uses A;"),
         [](auto& S) { S.RemoveUnitReferenceFromUnitImplementation(u"Unit9"); }, UnitText(u"uses A;", u"uses;")},
        {"implementation: rename", UnitText(u"uses A;", u"uses Unit9, A;"),
         [](auto& S) { S.RenameUnitReferenceInUnitImplementation(u"unit9", u"Data"); },
         UnitText(u"uses A;", u"uses Data, A;")},
        {"program uses: created", ProgramText(u"contains Unit1;"),
         [](auto& S) { S.AddUnitReferenceToProgramUses(u"Forms"); },
         ProgramText(u"uses Forms;\r\n\r\ncontains Unit1;")},
        {"program uses: rename", ProgramText(u"uses Forms, Controls;"),
         [](auto& S) { S.RenameUnitReferenceInProgramUses(u"forms", u"WebForms"); },
         ProgramText(u"uses WebForms, Controls;")},
        {"program uses: add", ProgramText(u"uses Forms;"), [](auto& S) { S.AddUnitReferenceToProgramUses(u"Db"); },
         ProgramText(u"uses Forms, Db;")},
        {"program uses: remove", ProgramText(u"uses Forms, Controls;"),
         [](auto& S) { S.RemoveUnitReferenceFromProgramUses(u"Forms"); }, ProgramText(u"uses Controls;")},
        {"contains: created", ProgramText(u"uses Forms;"),
         [](auto& S) { S.AddUnitReferenceToProgramContains(u"Unit1"); },
         ProgramText(u"contains Unit1;\r\n\r\nuses Forms;")},
        {"contains: add", ProgramText(u"contains Unit1;"),
         [](auto& S) { S.AddUnitReferenceToProgramContains(u"Unit2"); }, ProgramText(u"contains Unit1, Unit2;")},
        {"contains: remove", ProgramText(u"contains Unit1, Unit2;"),
         [](auto& S) { S.RemoveUnitReferenceFromProgramContains(u"Unit1"); }, ProgramText(u"contains Unit2;")},
        {"contains: rename", ProgramText(u"contains Unit1,\r\n  Unit2;"),
         [](auto& S) { S.RenameUnitReferenceInProgramContains(u"Unit2", u"Orders"); },
         ProgramText(u"contains Unit1, Orders;")},
        {"contains: move", ProgramText(u"contains A, B, C;"),
         [](auto& S) { S.MoveUnitReferenceInProgramContains(u"C", u"A"); }, ProgramText(u"contains C, A, B;")},
        {"contains: move forward", ProgramText(u"contains A, B, C;"),
         [](auto& S) { S.MoveUnitReferenceInProgramContains(u"A", u"C"); }, ProgramText(u"contains B, A, C;")},
        {"contains: move to the end", ProgramText(u"contains A, B, C;"),
         [](auto& S) { S.MoveUnitReferenceInProgramContains(u"A", u"Z"); }, ProgramText(u"contains B, C, A;")},
        {"contains: move with absent before-name", ProgramText(u"contains A, B, C;"),
         [](auto& S) { S.MoveUnitReferenceInProgramContains(u"C", u"Z"); }, ProgramText(u"contains A, B, C;")},
        {"contains: move with comments", ProgramText(u"contains A, {b} B, C;"),
         [](auto& S) { S.MoveUnitReferenceInProgramContains(u"C", u"A"); },
         ProgramText(u"contains C, A, {b} B;")},
        {"contains: move into an empty clause", ProgramText(u"contains;"),
         [](auto& S) { S.MoveUnitReferenceInProgramContains(u"A", u"B"); }, ProgramText(u"contains A;")},
        // Anything but names and commas (an "in" part, a dotted name) is never reflowed away.
        {"in part: rename", ProgramText(u"contains Unit1 in 'Unit1.pas', Unit2;"),
         [](auto& S) { S.RenameUnitReferenceInProgramContains(u"Unit1", u"Main"); },
         ProgramText(u"contains Main in 'Unit1.pas', Unit2;")},
        {"in part: remove refused", ProgramText(u"contains Unit1 in 'Unit1.pas', Unit2;"),
         [](auto& S) { S.RemoveUnitReferenceFromProgramContains(u"Unit1"); },
         ProgramText(u"contains Unit1 in 'Unit1.pas', Unit2;"), 1},
        {"dotted name: remove refused", UnitText(u"uses System.SysUtils, B;"),
         [](auto& S) { S.RemoveUnitReferenceFromUnitInterface(u"System"); }, UnitText(u"uses System.SysUtils, B;"),
         1},
        {"contains: move with directives refused", ProgramText(u"contains A, {$IFDEF X} B, {$ENDIF} C;"),
         [](auto& S) { S.MoveUnitReferenceInProgramContains(u"C", u"A"); },
         ProgramText(u"contains A, {$IFDEF X} B, {$ENDIF} C;"), 1},
        // A clause without its ";" is not added to (the text would break).
        {"unterminated clause", UnitText(u"uses A, B"), [](auto& S) { S.AddUnitReferenceToUnitInterface(u"C"); },
         UnitText(u"uses A, B"), 1},
    };
    for (const TClauseCase& c : cases) {
        // A fresh fixture for each case, so that reports and text do not carry over to the next
        // one.
        TPascalFixture fixture(c.Text);
        c.Operation(fixture.Source);
        // Both sides are converted to UTF-8 to make a failure readable, and the case name tells
        // which row it came from.
        EXPECT_EQ(StringToUTF8(fixture.Text()), StringToUTF8(c.Expected)) << c.Name;
        EXPECT_EQ(fixture.Unit.Errors.size(), c.Reports) << c.Name;
        // Holds for refused edits as well as for those that changed the text.
        EXPECT_FALSE(fixture.Source.UndoAvailable()) << c.Name;
    }
}

TEST(CVNPascalSource, FindingReferences)
{
    // Unit2 stands in a conditional part and Unit3 after it, so a scan that stopped at the first
    // directive would miss both.
    TPascalFixture program(ProgramText(u"contains Unit1, {$IFDEF X} Unit2, {$ENDIF} Unit3;\r\n\r\nuses Forms;"));
    TCVNObjectPascalSource& source = program.Source;
    EXPECT_TRUE(source.FindUnitReferenceInProgramContains(u"unit1"));
    // Names after comments and directives are found: a program loads every unit its clause names.
    EXPECT_TRUE(source.FindUnitReferenceInProgramContains(u"UNIT3"));
    // Unit3 is the third name, so the count includes Unit2 although it is conditional.
    EXPECT_EQ(source.UnitReferenceCount(), 3);
    EXPECT_FALSE(source.FindUnitReferenceInProgramContains(u"Forms"));
    // The count is the same after a search that finds nothing. Forms belongs to the "uses" clause
    // and must not be found through "contains".
    EXPECT_EQ(source.UnitReferenceCount(), 3);
    EXPECT_TRUE(source.FindUnitReferenceInProgramUses(u"Forms"));
    // A program has no interface section, so the search fails although Forms is in its "uses"
    // clause.
    EXPECT_FALSE(source.FindUnitReferenceInUnitInterface(u"Forms"));

    // The loading loop of the application model.
    ASSERT_TRUE(source.FindProgramClause(u"contains"));
    std::vector<std::string> names;
    // Each read returns the next name and moves on; the empty string marks the end of the clause
    // and ends the loop.
    for (String name; !(name = source.ReadUnitReference()).empty();)
        names.push_back(StringToUTF8(name));
    EXPECT_EQ(names, (std::vector<std::string>{"Unit1", "Unit2", "Unit3"}));

    // The implementation's clause is its own.
    TPascalFixture unit(UnitText(u"uses A;"));
    EXPECT_TRUE(unit.Source.FindUnitReferenceInUnitImplementation(u"Unit9"));
    // A is in the interface's clause, so finding it here would mean that the search had left its
    // section.
    EXPECT_FALSE(unit.Source.FindUnitReferenceInUnitImplementation(u"A"));
}

TEST(CVNPascalSource, MissingSectionsAreReportedAtTheScanPosition)
{
    // There is no interface section, and "implementation" is indented by two spaces so that the
    // column of the report can be told from the start of the line.
    const String text = u"unit Unit1;\r\n\r\n  implementation\r\n\r\nend.\r\n";
    TPascalFixture fixture(text);
    fixture.Source.AddUnitReferenceToUnitInterface(u"A");
    EXPECT_EQ(fixture.Text(), text);
    EXPECT_EQ(fixture.Unit.Errors,
              (std::vector<std::string>{"3:3 Error adding a reference to the A unit to the unit Unit1"}));
    // The refused add must not count as a change of the text.
    EXPECT_EQ(fixture.Unit.Changes, 1); // the load only

    fixture.Source.RenameProgramHeader(u"P2");
    EXPECT_EQ(fixture.Unit.Errors.back(), "5:1 Error changing the name to P2 for the unit Unit1");
    EXPECT_EQ(fixture.Text(), text);
}

TEST(CVNPascalSource, Headers)
{
    // The comment before the header must survive, while the space between the old name and the
    // semicolon goes away with the rename.
    TPascalFixture unit(u"{ header }\r\nunit Unit1 ;\r\n\r\ninterface\r\n\r\nimplementation\r\n\r\nend.\r\n");
    unit.Source.RenameUnitHeader(u"MainUnit");
    EXPECT_EQ(unit.Text(), u"{ header }\r\nunit MainUnit;\r\n\r\ninterface\r\n\r\nimplementation\r\n\r\nend.\r\n");

    TPascalFixture program(ProgramText(u"uses Forms;"));
    program.Source.RenameProgramHeader(u"Shop");
    EXPECT_EQ(program.Text(), u"project Shop;\r\n\r\nuses Forms;\r\n\r\nbegin\r\nend.\r\n");
    EXPECT_TRUE(program.Unit.Errors.empty());
}

TEST(CVNPascalSource, ScannerPrimitives)
{
    // The third line holds a constant with a doubled apostrophe and a comment after its semicolon.
    // The steps below walk over it with one shared iterator, so their order matters.
    TPascalFixture fixture(u"unit U;\r\ninterface\r\nconst S = 'it''s'; { c }\r\nend.\r\n");
    TCVNObjectPascalSource& source = fixture.Source;
    // Column 11 is the opening quote: "const S = " takes the first ten columns.
    source.TokenIterator()->MoveTo(3, 11);
    // The constant is compared by its value, with the doubled apostrophe read as one, and in any
    // letter case.
    EXPECT_TRUE(source.IsConstant(u"IT'S"));
    // Reading the constant also moves past it, which is why the semicolon is current in the next
    // check.
    EXPECT_EQ(source.ReadConstant(), u"it's");
    EXPECT_TRUE(source.IsSemicolon());
    // Steps from the semicolon over the comment to "end"; HasComments then tells that a comment
    // was passed on the way.
    source.NextSignificant();
    EXPECT_TRUE(source.HasComments());
    EXPECT_TRUE(source.IsSymbol(u"END"));
    // Telling the final "end" from others takes a look at the token after it, so the check below
    // makes sure that the position did not change.
    EXPECT_TRUE(source.IsEndOfSource());
    EXPECT_TRUE(source.IsSymbol(u"end")); // the look-ahead put the iterator back
    // Going back skips the comment too and ends at the semicolon.
    source.PriorSignificant();
    EXPECT_EQ(source.TokenText(), u";");

    EXPECT_EQ(source.GetLineCommentText(), u"//");
    EXPECT_EQ(source.GetParser(), fixture.Unit.GetSourceParser());
    // Without this the hook of the load would stand before the two expected from adding the
    // breakpoint.
    fixture.Unit.Hooks.clear(); // the load reported a breakpoint change
    source.Breakpoints()->Add(2);
    EXPECT_EQ(fixture.Unit.Hooks, (std::vector<std::string>{"set 2", "changed"}));

    // One leading "T" is removed in either letter case; a name without it and an empty name come
    // back unchanged.
    EXPECT_EQ(StripClassNamePrefix(u"TForm1"), u"Form1");
    EXPECT_EQ(StripClassNamePrefix(u"tForm1"), u"Form1");
    EXPECT_EQ(StripClassNamePrefix(u"Form1"), u"Form1");
    EXPECT_EQ(StripClassNamePrefix(u""), u"");
}

// Any text: every operation ends, raises nothing and leaves a text that loads into the same lines. The fragments
// are biased towards the keywords and punctuation the scanner looks for.
TEST(CVNPascalSource, ScansTolerateAnyText)
{
    // Fragments with a trailing or leading space can stand as separate words, while those without
    // one may join their neighbours into other tokens.
    static const char16_t* const fragments[] = {
        u"unit ",   u"project ", u"interface", u"implementation", u"uses ",  u"contains ", u"type ",  u"var ",
        u"class",   u"of ",      u"end",       u"end.",           u"begin ", u"procedure ", u"function ",
        u"TForm1",  u"Form1",    u".",         u";",              u",",      u":",         u"=",      u"(",
        u")",       u"{ c }",    u"{$IFDEF X}", u"{$ENDIF}",      u"// x",   u"'s'",       u"\r\n",   u" ",
        u"private", u"Application", u"CreateForm", u"Run",        u"initialization", u"record ", u"A",
        u" in ",    u"'u.pas'",
    };
    // Well-formed texts with a few fragments put in at random places, and fragments alone.
    const String bases[] = {
        JoinLines({u"unit Unit1;", u"interface", u"uses A, B;", u"type", u"  TForm1 = class(TForm)",
                   u"    Button1: TButton;", u"    procedure X(Sender: TObject);", u"  private", u"  end;", u"var",
                   u"  Form1: TForm1;", u"implementation", u"uses C;", u"procedure TForm1.X(Sender: TObject);",
                   u"begin", u"end;", u"end."}),
        JoinLines({u"project P;", u"contains A, B;", u"uses Forms;", u"begin", u"  Title := 'x';",
                   u"  Application.CreateForm(TForm1);", u"  Application.Run('Form1');", u"end."}),
        String(),
    };
    // The fixed seed lets a failing round be run again. Standard libraries may map the generator's
    // numbers to ranges differently, so the texts can vary between them.
    std::mt19937 random(27);
    // Gives an index from 0 to ACount - 1. ACount must not be 0, as the subtraction would wrap
    // around.
    auto pick = [&](size_t ACount) { return std::uniform_int_distribution<size_t>(0, ACount - 1)(random); };
    for (int round = 0; round < 400; ++round) {
        String text = bases[pick(std::size(bases))];
        // A well-formed base gets 1 to 4 fragments, so much of its structure stays for the
        // operations to find. The empty base gets 0 to 60, which makes a text of fragments alone
        // and sometimes an empty one.
        const int count = std::uniform_int_distribution<int>(text.empty() ? 0 : 1, text.empty() ? 60 : 4)(random);
        // The size plus one allows a position at the very end and keeps the range valid for an
        // empty text. A fragment may also land inside a word and split it.
        for (int i = 0; i < count; ++i)
            text.insert(pick(text.size() + 1), fragments[pick(std::size(fragments))]);
        // One fixture serves the whole sequence, so later operations work on text that earlier
        // ones have already changed.
        TPascalFixture fixture(text);
        TCVNObjectPascalSource& s = fixture.Source;
        TStringArray names;
        String className;
        s.AddUnitReferenceToUnitInterface(u"A");
        s.RemoveUnitReferenceFromUnitImplementation(u"A");
        s.RenameUnitReferenceInProgramUses(u"A", u"B");
        // Adds the name that the next call moves, so that the move can find it where the clause
        // accepts the add.
        s.AddUnitReferenceToProgramContains(u"C");
        s.MoveUnitReferenceInProgramContains(u"C", u"A");
        s.RenameUnitHeader(u"U");
        s.UpdateDesignerInstanceCreateCalls({{u"Form1"}, {u"Form2"}});
        s.ChangeApplicationProperty(u"Title", u"'T'");
        s.RenameDesignerInstanceInApplicationRunCall(u"Form1", u"Main");
        s.GetDesignerClassVariables(u"TForm1", names);
        s.AddDesignerClassVariableDeclaration(u"TForm1", u"Edit1", u"TEdit");
        s.AddDesignerClassRoutineDeclaration(u"TForm1", u"X", u"procedure X(Sender: TObject)");
        s.RemoveDesignerClassVariableDeclaration(u"TForm1", u"A");
        s.RenameDesignerVariableDeclaration(u"Form1", u"Form2");
        s.GetDesignerClassRoutineDeclarationAt(3, 3, className);
        s.GetEmptyDesignerClassRoutineImplementations(u"", names);
        // This and the next two calls build on each other: an implementation of TForm1.X is added,
        // its class is renamed to TForm2, and it is then removed under the new name.
        s.AddDesignerClassRoutineImplementation(u"TForm1", u"X", u"procedure TForm1.X;\r\nbegin\r\nend;\r\n");
        s.RenameAllDesignerClassRoutineImplementations(u"TForm1", u"TForm2");
        s.RemoveDesignerClassRoutineImplementation(u"TForm2", u"X");
        // Emptied so that the class name from the declaration query does not go into this one.
        className.clear();
        s.GetDesignerClassRoutineImplementationAt(2, 1, className);
        const String result = fixture.Text();
        // Loads the result once more, since an edit could leave text that is split into lines
        // differently when read. Nothing is asserted about what the operations did; an exception
        // or an endless scan would show by itself.
        TPascalFixture again(result);
        EXPECT_EQ(again.Text(), result) << StringToUTF8(text);
    }
}

namespace {

// The names of a clause's text (between "uses" and ";") as the compiler sees it with X defined or not; empty
// optional when the names and commas do not form a list.
std::optional<std::vector<std::string>> ActiveNames(const std::string& AText, bool ADefined)
{
    // Entries are pushed and popped with the directives, and a token counts only while all of them
    // are true. For "A, {$IFDEF X} B, {$ENDIF} C" the result is A, B, C with X defined and A, C
    // without.
    std::vector<bool> active{true}; // one entry per open conditional, and the outer level
    std::vector<std::string> names;
    // Names and commas must alternate, starting with a name; this tells which of the two is due.
    bool expectName = true;
    size_t i = 0;
    while (i < AText.size()) {
        const char c = AText[i];
        if (c == ' ' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '{') {
            // Takes for granted that each comment is closed, which holds for the clauses generated
            // below.
            const size_t end = AText.find('}', i);
            const std::string comment = AText.substr(i, end - i + 1);
            // Only these exact spellings act as directives; other comments are passed over.
            // "{$ELSE}" flips its own level and leaves the outer ones as they are.
            if (comment == "{$IFDEF X}")
                active.push_back(ADefined);
            else if (comment == "{$ELSE}")
                active.back() = !active.back();
            else if (comment == "{$ENDIF}")
                active.pop_back();
            i = end + 1;
        } else {
            // A comma is a token of one character and a name runs over letters and digits. The end
            // is at least one past the start, so the loop moves on whatever the character is.
            size_t end = i + 1;
            if (c != ',')
                while (end < AText.size() && std::isalnum(static_cast<unsigned char>(AText[end])))
                    ++end;
            const bool on = std::all_of(active.begin(), active.end(), [](bool b) { return b; });
            if (on) {
                // True for a comma where a name is due and for a name where a comma is due. "A B"
                // fails at B, and a leading comma fails at once.
                if ((c == ',') == expectName)
                    return std::nullopt;
                if (c != ',')
                    names.push_back(AText.substr(i, end - i));
                expectName = c == ',';
            }
            i = end;
        }
    }
    // A comma after the last name leaves a name still due, so "A," is no list. A clause without
    // names passes and gives an empty list.
    if (expectName && !names.empty())
        return std::nullopt;
    return names;
}

// The text between the interface's "uses" and its ";".
std::string ClauseOf(const String& AText)
{
    // Skips the four letters of the first "uses" and stops at the next semicolon. This fits the
    // generated texts, which have no "uses" before the clause and no semicolon in its comments.
    const std::string text = StringToUTF8(AText);
    const size_t start = text.find("uses") + 4;
    return text.substr(start, text.find(';', start) - start);
}

} // namespace

// Random clauses with conditional parts: an added or removed name changes each configuration's list by exactly that
// name, or the edit is refused with a report and the text stays as it was.
TEST(CVNPascalSource, ConditionalClausesKeepEveryConfiguration)
{
    // A fixed seed again, so that the rounds repeat from run to run.
    std::mt19937 random(2027);
    auto pick = [&](int ACount) { return std::uniform_int_distribution<int>(0, ACount - 1)(random); };
    int edited = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        // Names, commas, comments and one conditional (with or without an "else" part).
        std::string clause;
        int names = 0, state = 0; // 0 before the conditional, 1 inside, 2 in the else part, 3 after
        // Builds the clause from 2 to 11 pieces without care for its grammar; malformed ones are
        // sorted out afterwards.
        for (int piece = pick(10) + 2; piece > 0; --piece) {
            // Of the six values, 0 gives a directive, 1 a comma, 2 a comment and the rest a name.
            // Once the conditional is closed, 0 gives a name too, so there is at most one
            // conditional in a clause.
            const int kind = pick(6);
            if (kind == 0 && state < 3) {
                clause += state == 0 ? " {$IFDEF X}" : state == 1 && pick(2) == 0 ? " {$ELSE}" : " {$ENDIF}";
                // After "{$IFDEF X}" the state goes from 0 to 1, and "{$ELSE}" sets it to 2.
                // "{$ENDIF}" leads to 3 from either part, adding 2 to state 1 or 1 to state 2.
                state = clause.ends_with("{$ELSE}") ? 2 : state + (state == 0 ? 1 : state == 2 ? 1 : 2);
            } else if (kind == 1) {
                clause += ",";
            } else if (kind == 2) {
                clause += " {c}";
            } else {
                // The running number makes each name unique, so a removal has one target. The
                // comma is left out half of the time, which lets the separators fall inside or
                // outside the conditional.
                clause += " N" + std::to_string(++names) + (pick(2) == 0 ? "," : "");
            }
        }
        // Closes a conditional that is still open, as ActiveNames and the scanner are to be
        // compared on balanced directives.
        if (state == 1 || state == 2)
            clause += " {$ENDIF}";
        const auto defined = ActiveNames(clause, true), undefined = ActiveNames(clause, false);
        // Keeps the clauses that form a list both with and without X. At least one name is needed
        // too, because picking a name to remove from none would give an invalid range.
        if (!defined || !undefined || names == 0)
            continue;
        const String text = u"unit U;\r\ninterface\r\nuses" + UTF8ToString(clause) + u";\r\nimplementation\r\nend.\r\n";
        const bool add = pick(2) == 0;
        // "D" cannot clash with the generated names, which start with "N". A removal picks one of
        // the names in the clause, possibly one that is active in a single configuration.
        const std::string name = add ? "D" : "N" + std::to_string(pick(names) + 1);
        TPascalFixture fixture(text);
        if (add)
            fixture.Source.AddUnitReferenceToUnitInterface(UTF8ToString(name));
        else
            fixture.Source.RemoveUnitReferenceFromUnitInterface(UTF8ToString(name));
        // A report means that the edit was refused, and then not a single character may have
        // changed.
        if (!fixture.Unit.Errors.empty()) {
            EXPECT_EQ(fixture.Text(), text) << clause;
            ++refused;
            continue;
        }
        const std::string result = ClauseOf(fixture.Text());
        // The edited clause is read once per configuration and compared with that configuration's
        // earlier list. An added name must come last in both. A removed name that was not active
        // in a configuration leaves its expected list as it was.
        for (const bool config : {true, false}) {
            std::vector<std::string> expected = *(config ? defined : undefined);
            if (add)
                expected.push_back(name);
            else
                std::erase(expected, name);
            // A clause that is no longer a list gives an empty optional, which never equals the
            // expected names, so a misplaced comma fails here.
            EXPECT_EQ(ActiveNames(result, config), expected) << clause << " -> " << result;
        }
        ++edited;
    }
    // Refused: an add to a list that some configuration may leave empty, a remove whose comma lies in another part.
    EXPECT_GT(edited, 2 * refused) << refused << " refused";
    // Many rounds are skipped as malformed, so this makes sure that enough of them reached the
    // comparison.
    EXPECT_GT(edited, 100);
}
