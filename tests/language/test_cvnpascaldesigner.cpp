// The designer class of a unit: its declaration, instance variable and routine implementations on the TForm1 unit at
// tab size 2.
#include <gtest/gtest.h>

#include "tests/language/languagetest.h"

using langtest::JoinLines;
using langtest::TPascalFixture;

namespace {

const std::u16string_view Interface[] = {
    u"unit Unit1;",
    u"",
    u"interface",
    u"",
    u"uses Forms;",
    u"",
    u"type",
    u"  TError = class(Exception);",
    u"  TProc = class of TObject;",
    u"  TForm1 = class(TForm)",
    u"    Button1: TButton;",
    u"    procedure Button1Click(Sender: TObject);",
    u"  private",
    u"    FCount: Integer;",
    u"    procedure Helper(var A: Integer); virtual;",
    u"  public",
    u"  end;",
    u"",
    u"var",
    u"  Form1: TForm1;",
    u"",
    u"implementation",
    u"",
};

// Ends each line with CR LF and closes the unit with its final end, the form Edited needs to split
// the text again.
String UnitWith(std::initializer_list<std::u16string_view> AImplementation)
{
    String text;
    for (std::u16string_view line : Interface)
        text += String(line) + u"\r\n";
    for (std::u16string_view line : AImplementation)
        text += String(line) + u"\r\n";
    return text + u"end.\r\n";
}

// The fixture's unit with its lines replaced: each pair is (line number, new text; empty pointer removes the line,
// a text with CR LF adds lines).
String Edited(const String& AText, std::initializer_list<std::pair<int, const char16_t*>> AChanges)
{
    std::vector<String> lines;
    // The text must end with CR LF: the loop steps past a line by finding its line end and has no
    // case for a last line without one.
    for (size_t start = 0; start < AText.size();) {
        const size_t end = AText.find(u"\r\n", start);
        lines.push_back(AText.substr(start, end - start));
        start = end + 2;
    }
    // Changes are applied from the last to the first, since removing a line renumbers those after
    // it; the pairs must therefore be given in ascending order. Numbers refer to the text passed
    // in, even when a new text adds lines, as added lines stay within one element.
    for (auto it = std::rbegin(AChanges); it != std::rend(AChanges); ++it) {
        if (it->second == nullptr)
            lines.erase(lines.begin() + (it->first - 1));
        else
            lines[static_cast<size_t>(it->first - 1)] = it->second;
    }
    String text;
    for (const String& line : lines)
        text += line + u"\r\n";
    return text;
}

std::vector<std::string> Utf8(const TStringArray& AStrings)
{
    std::vector<std::string> result;
    for (const String& text : AStrings)
        result.push_back(StringToUTF8(text));
    return result;
}

const String Handler = JoinLines({u"procedure TForm1.Button1Click(Sender: TObject);", u"begin", u"end;", u""});

} // namespace

TEST(CVNPascalDesigner, ClassDeclaration)
{
    const String text = UnitWith({Handler.c_str()});
    TPascalFixture fixture(text);
    TCVNObjectPascalSource& source = fixture.Source;
    TStringArray names;
    source.GetDesignerClassVariables(u"TForm1", names);
    EXPECT_EQ(Utf8(names), (std::vector<std::string>{"Button1"}));
    names.clear();
    // Class and signature are matched without regard to case, and the signature carries no routine
    // name. procedure and function are kept apart, so the next query finds nothing.
    source.GetDesignerClassRoutineDeclarations(u"tform1", u"PROCEDURE (Sender: TObject)", names);
    EXPECT_EQ(Utf8(names), (std::vector<std::string>{"Button1Click"}));
    names.clear();
    source.GetDesignerClassRoutineDeclarations(u"TForm1", u"function (Sender: TObject)", names);
    EXPECT_TRUE(names.empty());

    // Members after "private" are found but not listed or handled as the designer's own.
    EXPECT_TRUE(source.FindDesignerClassVariableDeclaration(u"TForm1", u"FCount"));
    EXPECT_TRUE(source.FindDesignerClassRoutineDeclaration(u"TForm1", u"Helper"));
    // virtual follows a semicolon inside the class but is a directive of Helper, not a member.
    EXPECT_FALSE(source.FindDesignerClassVariableDeclaration(u"TForm1", u"virtual"));
    // FCount stands after private, so the rename changes nothing and leaves an error at 13:3, the
    // place of private, where the designer's part of the class ends.
    source.RenameDesignerClassVariableDeclaration(u"TForm1", u"FCount", u"FTotal");
    EXPECT_EQ(fixture.Text(), text);
    // "class of" is no class declaration; a class without body is passed over.
    source.GetDesignerClassVariables(u"TProc", names);
    // The second error is at 22:1, the implementation line: no class body for TProc was found
    // before it.
    EXPECT_EQ(fixture.Unit.Errors,
              (std::vector<std::string>{
                  "13:3 Error renaming the FCount variable declaration to FTotal in the TForm1 class in the unit Unit1",
                  "22:1 Error retrieving the variable declarations for the TProc class in the unit Unit1"}));

    // A new variable goes after the last one of the designer's part and a new routine after the
    // last routine, both before private. A name already there, even in another case, is not added
    // twice; for a routine the result is then false.
    source.AddDesignerClassVariableDeclaration(u"TForm1", u"Edit1", u"TEdit");
    source.AddDesignerClassVariableDeclaration(u"TForm1", u"edit1", u"TEdit");
    EXPECT_TRUE(source.AddDesignerClassRoutineDeclaration(u"TForm1", u"Edit1Change",
                                                          u"procedure Edit1Change(Sender: TObject)"));
    EXPECT_FALSE(source.AddDesignerClassRoutineDeclaration(u"TForm1", u"Edit1Change", u"procedure Edit1Change"));
    EXPECT_EQ(fixture.Text(), Edited(text, {{11, u"    Button1: TButton;\r\n    Edit1: TEdit;"},
                                            {12, u"    procedure Button1Click(Sender: TObject);\r\n"
                                                 u"    procedure Edit1Change(Sender: TObject);"}}));

    source.RenameDesignerClassVariableDeclaration(u"TForm1", u"Button1", u"OkButton");
    source.RenameDesignerClassRoutineDeclaration(u"TForm1", u"Button1Click", u"OkButtonClick");
    source.RemoveDesignerClassVariableDeclaration(u"TForm1", u"Edit1");
    source.RemoveDesignerClassRoutineDeclaration(u"TForm1", u"Edit1Change");
    // Removing a name that is not there is no error: the count below is still 2.
    source.RemoveDesignerClassVariableDeclaration(u"TForm1", u"Absent");
    source.RenameDesignerClassDeclaration(u"TForm1", u"TMainForm");
    source.RenameDesignerVariableDeclaration(u"Form1", u"MainForm");
    EXPECT_EQ(fixture.Text(), Edited(text, {{10, u"  TMainForm = class(TForm)"},
                                            {11, u"    OkButton: TButton;"},
                                            {12, u"    procedure OkButtonClick(Sender: TObject);"},
                                            {20, u"  MainForm: TMainForm;"}}));
    EXPECT_EQ(fixture.Unit.Errors.size(), 2u);
    // Edits made through the designer methods leave nothing to undo.
    EXPECT_FALSE(source.UndoAvailable());
}

TEST(CVNPascalDesigner, DeclarationWrapAndPositions)
{
    const String text = UnitWith({});
    TPascalFixture fixture(text);
    TCVNObjectPascalSource& source = fixture.Source;
    // The declaration is too long for one line and breaks after a semicolon. The rest is indented
    // to the first parameter: 4 + 10 + 11 + 1 = 26 columns for the indent, procedure with its
    // blank, DataRequest and the parenthesis.
    EXPECT_TRUE(source.AddDesignerClassRoutineDeclaration(
        u"TForm1", u"DataRequest",
        u"procedure DataRequest(Sender: TObject; const ARequestName: String; var AHandled: Boolean)"));
    EXPECT_EQ(fixture.Text(),
              Edited(text, {{12, u"    procedure Button1Click(Sender: TObject);\r\n"
                                 u"    procedure DataRequest(Sender: TObject; const ARequestName: String;\r\n"
                                 u"                          var AHandled: Boolean);"}}));

    String className;
    EXPECT_EQ(source.GetDesignerClassRoutineDeclarationAt(12, 20, className), u"Button1Click");
    EXPECT_EQ(className, u"TForm1");
    EXPECT_EQ(source.GetDesignerClassRoutineDeclarationAt(14, 30, className), u"DataRequest");
    EXPECT_EQ(source.GetDesignerClassRoutineDeclarationAt(11, 5, className), u"");
    EXPECT_EQ(source.GetDesignerClassRoutineDeclarationAt(17, 30, className), u"Helper");
    EXPECT_FALSE(source.InDesignerClassRoutineDeclaration(3, 1));
    EXPECT_TRUE(source.InDesignerClassRoutineDeclaration(17, 6));

    ASSERT_TRUE(source.GotoDesignerClassRoutineDeclaration(u"TForm1", u"Helper"));
    // Goto places the token iterator; this call brings the cursor to it, at the word procedure in
    // column 5.
    source.UpdateCursorFromTokenIterator(false);
    EXPECT_EQ(source.State()->Cursor()->Line(), 17);
    EXPECT_EQ(source.State()->Cursor()->Column(), 5);
}

TEST(CVNPascalDesigner, RoutineImplementations)
{
    const String text = UnitWith({
        u"type",
        u"  TNotify = procedure(Sender: TObject) of object;",
        u"",
        u"procedure TForm1.Button1Click(Sender: TObject);",
        u"begin",
        u"end;",
        u"",
        u"procedure TForm2.Button1Click(Sender: TObject);",
        u"begin",
        u"end;",
        u"",
        u"procedure TForm1.Commented(Sender: TObject);",
        u"begin",
        u"  // later",
        u"end;",
        u"",
        u"procedure TForm1.WithVar(Sender: TObject);",
        u"var",
        u"  I: Integer;",
        u"begin",
        u"end;",
        u"",
        u"function TForm1.Busy: Boolean;",
        u"",
        u"  procedure Nested;",
        u"  begin",
        u"  end;",
        u"",
        u"begin",
        u"  Result := TForm1.ClassName <> '';",
        u"end;",
        u"",
    });
    TPascalFixture fixture(text);
    TCVNObjectPascalSource& source = fixture.Source;
    TStringArray names;
    // Just one routine of TForm1 qualifies: Commented holds a comment, WithVar a var section and
    // Busy a nested routine and a statement, while the empty Button1Click of TForm2 belongs to
    // another class.
    source.GetEmptyDesignerClassRoutineImplementations(u"TForm1", names);
    EXPECT_EQ(Utf8(names), (std::vector<std::string>{"Button1Click"}));
    EXPECT_TRUE(source.FindDesignerClassRoutineImplementation(u"TForm1", u"busy"));
    EXPECT_FALSE(source.FindDesignerClassRoutineImplementation(u"TForm1", u"TNotify"));

    // Positions: inside a body, on the blank line between two routines, and the body's first line.
    String className;
    EXPECT_EQ(source.GetDesignerClassRoutineImplementationAt(37, 3, className), u"Commented");
    EXPECT_EQ(className, u"TForm1");
    className.clear();
    EXPECT_EQ(source.GetDesignerClassRoutineImplementationAt(33, 1, className), u"Button1Click");
    EXPECT_EQ(className, u"TForm2");
    EXPECT_FALSE(source.InDesignerClassRoutineImplementation(30, 1));
    ASSERT_TRUE(source.GotoDesignerClassRoutineImplementationBody(u"TForm1", u"Commented"));
    EXPECT_EQ(source.TokenIterator()->Line(), 37);
    ASSERT_TRUE(source.GotoDesignerClassRoutineImplementationBody(u"TForm1", u"Button1Click"));
    EXPECT_EQ(source.TokenIterator()->Line(), 29);
    EXPECT_EQ(source.TokenIterator()->Token()->Text(), u"end");

    EXPECT_FALSE(source.AddDesignerClassRoutineImplementation(u"TForm1", u"button1click", Handler));
    EXPECT_TRUE(source.AddDesignerClassRoutineImplementation(
        u"TForm1", u"DataRequest",
        u"procedure TForm1.DataRequest(Sender: TObject; const ARequestName: String; var AHandled: Boolean);\r\n"
        u"begin\r\nend;\r\n\r\n"));
    source.RenameDesignerClassRoutineImplementation(u"TForm1", u"Button1Click", u"OkClick");
    // Takes out the var section and the blank line after the routine as well.
    source.RemoveDesignerClassRoutineImplementation(u"TForm1", u"WithVar");
    // Changes the class name in routine headings; TForm1.ClassName inside the body of Busy stays
    // as it is. It also comes after the adding of DataRequest, whose second line was aligned for
    // TForm1: 10 + 6 + 1 + 11 + 1 = 29 columns. The longer name moves the first line by 3 and the
    // second line is not realigned.
    source.RenameAllDesignerClassRoutineImplementations(u"TForm1", u"TMainForm");
    source.RenameDesignerClassRoutineImplementation(u"TForm1", u"Absent", u"X");
    String expected = UnitWith({
        u"type",
        u"  TNotify = procedure(Sender: TObject) of object;",
        u"",
        u"procedure TMainForm.OkClick(Sender: TObject);",
        u"begin",
        u"end;",
        u"",
        u"procedure TForm2.Button1Click(Sender: TObject);",
        u"begin",
        u"end;",
        u"",
        u"procedure TMainForm.Commented(Sender: TObject);",
        u"begin",
        u"  // later",
        u"end;",
        u"",
        u"function TMainForm.Busy: Boolean;",
        u"",
        u"  procedure Nested;",
        u"  begin",
        u"  end;",
        u"",
        u"begin",
        u"  Result := TForm1.ClassName <> '';",
        u"end;",
        u"",
        u"procedure TMainForm.DataRequest(Sender: TObject; const ARequestName: String;",
        u"                             var AHandled: Boolean);",
        u"begin",
        u"end;",
        u"",
    });
    EXPECT_EQ(StringToUTF8(fixture.Text()), StringToUTF8(expected));
    ASSERT_EQ(fixture.Unit.Errors.size(), 1u);
    EXPECT_NE(fixture.Unit.Errors[0].find("Error renaming the Absent routine implementation to X for the TForm1 class "
                                          "in the unit Unit1"),
              std::string::npos);
}

TEST(CVNPascalDesigner, EmptyBodies)
{
    struct TCase {
        const char* Name;
        std::initializer_list<std::u16string_view> Routine;
        bool Empty;
    };
    // A body counts as empty when nothing but blank lines stands in it and the routine carries no
    // declarations or comments, neither before begin nor after end on its line. One comment or var
    // section is enough to keep the routine out of the list.
    const TCase cases[] = {
        {"empty", {u"procedure TForm1.X(Sender: TObject);", u"begin", u"end;"}, true},
        {"blank lines", {u"procedure TForm1.X(Sender: TObject);", u"begin", u"", u"end;"}, true},
        {"a statement", {u"procedure TForm1.X(Sender: TObject);", u"begin", u"  Close;", u"end;"}, false},
        {"a comment line", {u"procedure TForm1.X(Sender: TObject);", u"begin", u"  { later }", u"end;"}, false},
        {"a comment before begin", {u"procedure TForm1.X(Sender: TObject);", u"// keep", u"begin", u"end;"}, false},
        {"a var section", {u"procedure TForm1.X(Sender: TObject);", u"var I: Integer;", u"begin", u"end;"}, false},
        {"a comment after the routine", {u"procedure TForm1.X(Sender: TObject);", u"begin", u"end; // done"}, false},
    };
    for (const TCase& c : cases) {
        TPascalFixture fixture(UnitWith(c.Routine));
        TStringArray names;
        fixture.Source.GetEmptyDesignerClassRoutineImplementations(u"TForm1", names);
        EXPECT_EQ(names.size(), c.Empty ? 1u : 0u) << c.Name;
    }
    // Removing a routine keeps the comment that belongs to the next one.
    TPascalFixture fixture(UnitWith({u"procedure TForm1.A;", u"begin", u"end;", u"", u"// the B handler",
                                     u"procedure TForm1.B;", u"begin", u"end;"}));
    // Removes the three lines of A and the blank line after them, and stops at the comment.
    fixture.Source.RemoveDesignerClassRoutineImplementation(u"TForm1", u"A");
    EXPECT_EQ(fixture.Text(), UnitWith({u"// the B handler", u"procedure TForm1.B;", u"begin", u"end;"}));
}
