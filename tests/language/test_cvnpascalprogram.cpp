// The program's main block: application properties, designer instance creation calls brought in line with a list
// (reordered, removed, added), the run call, and programs without a main block.
#include <gtest/gtest.h>

#include "tests/language/languagetest.h"

using langtest::JoinLines;
using langtest::TPascalFixture;
using langtest::TTestUnit;

namespace {

// The program of the fixture with the given statements in its main block.
String ProgramWith(std::initializer_list<std::u16string_view> AStatements)
{
    String text = JoinLines({u"project Project1;", u"", u"contains Unit1, Unit2;", u"", u"uses Forms;", u"", u"begin"});
    for (std::u16string_view statement : AStatements) {
        text += statement;
        text += u"\r\n";
    }
    return text + u"end.\r\n";
}

const String Fixture = ProgramWith({u"  Title := 'Old';", u"  Application.CreateForm(TForm1);",
                                    u"  Application.CreateForm(TForm2);", u"  Application.Run('Form1');"});

// Converts the names to UTF-8 so that a list compares with plain string literals. Order and
// duplicates are kept, so a comparison also checks the order of the calls.
std::vector<std::string> ProgramUtf8(const TStringArray& AStrings)
{
    std::vector<std::string> result;
    for (const String& text : AStrings)
        result.push_back(StringToUTF8(text));
    return result;
}

} // namespace

TEST(CVNPascalProgram, ReadingTheMainBlock)
{
    TPascalFixture fixture(Fixture);
    TCVNObjectPascalSource& source = fixture.Source;
    TStringArray calls;
    source.GetDesignerInstanceCreateCalls(calls);
    // The calls name classes while the result holds instance names: TForm1 is listed as Form1, in
    // the order of the calls.
    EXPECT_EQ(ProgramUtf8(calls), (std::vector<std::string>{"Form1", "Form2"}));
    EXPECT_EQ(source.GetDesignerInstanceInApplicationRunCall(), u"Form1");
    // The property name matches in any letter case and the value comes back without its quotes. A
    // property that the block does not assign reads as an empty string.
    EXPECT_EQ(source.GetApplicationProperty(u"TITLE"), u"Old");
    EXPECT_EQ(source.GetApplicationProperty(u"Icon"), u"");
    // Class and creation routine must both match, in any letter case. TForm2 is created here
    // through CreateForm, so asking for CreateDatabase fails.
    EXPECT_TRUE(source.DesignerInstanceCreateCallExists(u"tform2", u"createform"));
    EXPECT_FALSE(source.DesignerInstanceCreateCallExists(u"TForm2", u"CreateDatabase"));
    String run;
    EXPECT_TRUE(source.FindApplicationRunCall(run));
    EXPECT_EQ(run, u"Form1");

    // Blank lines after "begin", statements on its line and nested blocks do not hide the statements.
    TPascalFixture nested(ProgramWith({u"", u"  if Debug then", u"  begin", u"    Log;", u"  end;",
                                       u"  Application.CreateForm(TForm1); Application.Run('Form1');"}));
    // Emptied first, so that names left from the first program cannot mix with those of the nested
    // one.
    calls.clear();
    nested.Source.GetDesignerInstanceCreateCalls(calls);
    EXPECT_EQ(ProgramUtf8(calls), (std::vector<std::string>{"Form1"}));
    EXPECT_EQ(nested.Source.GetDesignerInstanceInApplicationRunCall(), u"Form1");
    // The whole block stands on one line here, so the call must be found by its tokens and not by
    // its line.
    TPascalFixture sameLine(u"project P;\r\nbegin Application.Run('Main'); end.\r\n");
    EXPECT_EQ(sameLine.Source.GetDesignerInstanceInApplicationRunCall(), u"Main");
}

TEST(CVNPascalProgram, CreationCalls)
{
    TPascalFixture fixture(Fixture);
    TCVNObjectPascalSource& source = fixture.Source;
    // The new call goes after the last creation call and before the run call, with the indentation
    // of the block.
    source.AddDesignerInstanceCreateCall(u"TForm3", u"CreateForm");
    const String added = ProgramWith({u"  Title := 'Old';", u"  Application.CreateForm(TForm1);",
                                      u"  Application.CreateForm(TForm2);", u"  Application.CreateForm(TForm3);",
                                      u"  Application.Run('Form1');"});
    EXPECT_EQ(fixture.Text(), added);
    // The class is already created, and the comparison ignores letter case, so the text stays the
    // same.
    source.AddDesignerInstanceCreateCall(u"TFORM3", u"CreateForm");
    EXPECT_EQ(fixture.Text(), added);

    // Only the class in the creation call changes. The run call still names 'Form1', because that
    // reference has a rename method of its own.
    source.RenameDesignerInstanceCreateCall(u"TForm1", u"TMainForm", u"CreateForm");
    source.RemoveDesignerInstanceCreateCall(u"TForm2", u"CreateForm");
    EXPECT_EQ(fixture.Text(), ProgramWith({u"  Title := 'Old';", u"  Application.CreateForm(TMainForm);",
                                           u"  Application.CreateForm(TForm3);", u"  Application.Run('Form1');"}));
    source.RenameDesignerInstanceCreateCall(u"TForm1", u"TOther", u"CreateForm");
    EXPECT_EQ(fixture.Unit.Errors, (std::vector<std::string>{
                                       "12:1 Error renaming the TForm1 class to TOther in the designer instance "
                                       "creation call in the unit Unit1"}));

    TPascalFixture all(ProgramWith({u"  Application.CreateForm(TForm1);", u"  Application.CreateDatabase(TForm1);",
                                    u"  Application.CreateForm(TForm2);"}));
    // This rename takes no creation routine, so both calls for TForm1 change, CreateForm and
    // CreateDatabase alike, while TForm2 is left alone.
    all.Source.RenameAllDesignerInstanceCreateCalls(u"TForm1", u"TMain");
    EXPECT_EQ(all.Text(), ProgramWith({u"  Application.CreateForm(TMain);", u"  Application.CreateDatabase(TMain);",
                                       u"  Application.CreateForm(TForm2);"}));

    // Without a run call, calls are appended in order before the final "end".
    TPascalFixture noRun(ProgramWith({u"  Application.CreateForm(TForm1);"}));
    noRun.Source.AddDesignerInstanceCreateCall(u"TForm2", u"CreateForm");
    noRun.Source.AddDesignerInstanceCreateCall(u"TForm3", u"CreateForm");
    EXPECT_EQ(noRun.Text(), ProgramWith({u"  Application.CreateForm(TForm1);", u"  Application.CreateForm(TForm2);",
                                         u"  Application.CreateForm(TForm3);"}));
    // With "begin" and "end." on one line, the add has to break the line so that the call gets a
    // line of its own.
    TPascalFixture empty(u"project P;\r\nbegin end.\r\n");
    empty.Source.AddDesignerInstanceCreateCall(u"TForm1", u"CreateForm");
    EXPECT_EQ(empty.Text(), u"project P;\r\nbegin\r\n  Application.CreateForm(TForm1);\r\nend.\r\n");
}

TEST(CVNPascalProgram, UpdatingTheCreationCalls)
{
    // A unit with a designer file names its class and creation routine; other items are forms of class "T" + name.
    TTestUnit database;
    // These two names replace the defaults: the item "Data" becomes CreateDatabase(TData) instead
    // of CreateForm(TData).
    database.DesignerClassName = u"TData";
    database.DesignerCreateMethodName = u"CreateDatabase";
    struct TCase {
        const char* Name;
        TCVNDesignerInstanceNames List;
        // Refers to an array that lives as long as the brace-initialized cases below. Copying the
        // cases into a std::vector would leave this member dangling.
        std::initializer_list<std::u16string_view> Expected;
    };
    // Expected holds the creation calls alone, since the title and the run call must survive each
    // update. In "all at once", Form1 is dropped, Data is put first, Form2 is kept and Form4 is
    // added.
    const TCase cases[] = {
        {"reordered", {{u"Form2"}, {u"Form1"}},
         {u"  Application.CreateForm(TForm2);", u"  Application.CreateForm(TForm1);"}},
        {"removed", {{u"form1"}}, {u"  Application.CreateForm(TForm1);"}},
        {"added", {{u"Form1"}, {u"Form2"}, {u"Data", &database}},
         {u"  Application.CreateForm(TForm1);", u"  Application.CreateForm(TForm2);",
          u"  Application.CreateDatabase(TData);"}},
        {"all at once", {{u"Data", &database}, {u"Form2"}, {u"Form4"}},
         {u"  Application.CreateDatabase(TData);", u"  Application.CreateForm(TForm2);",
          u"  Application.CreateForm(TForm4);"}},
        {"none", {}, {}},
    };
    for (const TCase& c : cases) {
        TPascalFixture fixture(Fixture);
        fixture.Source.UpdateDesignerInstanceCreateCalls(c.List);
        // The final line is cut off, four characters and a line break making 6, so that the
        // expected calls can follow the title.
        String expected = ProgramWith({u"  Title := 'Old';"});
        expected.resize(expected.size() - 6); // without "end.\r\n"
        for (std::u16string_view line : c.Expected)
            expected += String(line) + u"\r\n";
        // The run call stays last and keeps 'Form1' even in the cases whose list no longer holds
        // that form.
        expected += u"  Application.Run('Form1');\r\nend.\r\n";
        EXPECT_EQ(StringToUTF8(fixture.Text()), StringToUTF8(expected)) << c.Name;
    }
}

TEST(CVNPascalProgram, PropertiesAndTheRunCall)
{
    TPascalFixture fixture(Fixture);
    TCVNObjectPascalSource& source = fixture.Source;
    // The new value is passed as source text, with its quotes and the doubled apostrophe, while
    // reading it back below gives the plain value It's new.
    source.ChangeApplicationProperty(u"title", u"'It''s new'");
    source.RenameDesignerInstanceInApplicationRunCall(u"Form1", u"MainForm");
    EXPECT_EQ(fixture.Text(), ProgramWith({u"  Title := 'It''s new';", u"  Application.CreateForm(TForm1);",
                                           u"  Application.CreateForm(TForm2);", u"  Application.Run('MainForm');"}));
    EXPECT_EQ(source.GetApplicationProperty(u"Title"), u"It's new");
    // Edits made through the source leave no undo step behind.
    EXPECT_FALSE(source.UndoAvailable());

    // Changing a property does not create it: Version is not assigned in the block, so the call
    // ends in a report at "end.".
    source.ChangeApplicationProperty(u"Version", u"'1'");
    TPascalFixture noRun(ProgramWith({u"  Title := 'X';"}));
    noRun.Source.RenameDesignerInstanceInApplicationRunCall(u"Form1", u"MainForm");
    EXPECT_EQ(noRun.Text(), ProgramWith({u"  Title := 'X';"}));
    EXPECT_EQ(fixture.Unit.Errors,
              (std::vector<std::string>{"12:1 Error changing the Version application property in the unit Unit1"}));
    EXPECT_EQ(noRun.Unit.Errors, (std::vector<std::string>{"9:1 Error renaming the Form1 instance to MainForm in the "
                                                           "application run call in the unit Unit1"}));
}

TEST(CVNPascalProgram, NoMainBlockWhenTheLastBeginDoesNotFollowASemicolon)
{
    // "uses Forms" lacks its semicolon, so the token before "begin" is a name and the block does
    // not count as the main block, although it holds a creation call.
    const String text = u"project P;\r\n\r\nuses Forms\r\n\r\nbegin\r\n  Application.CreateForm(TForm1);\r\nend.\r\n";
    TPascalFixture fixture(text);
    TStringArray calls;
    fixture.Source.GetDesignerInstanceCreateCalls(calls);
    EXPECT_TRUE(calls.empty());
    // Starts with a value to show that a failed search empties the result.
    String run = u"x";
    EXPECT_FALSE(fixture.Source.FindApplicationRunCall(run));
    EXPECT_EQ(run, u"");
    // The add reports its failure, while the update with an empty list has nothing to add and
    // stays silent. That is why exactly one error is expected below.
    fixture.Source.AddDesignerInstanceCreateCall(u"TForm2", u"CreateForm");
    fixture.Source.UpdateDesignerInstanceCreateCalls({});
    EXPECT_EQ(fixture.Text(), text);
    ASSERT_EQ(fixture.Unit.Errors.size(), 1u);
    // Only the message is searched for, so this check does not depend on the reported position.
    EXPECT_NE(fixture.Unit.Errors[0].find("Error adding the designer instance creation call for the TForm2 class in "
                                          "the unit Unit1"),
              std::string::npos);
}
