// Tests of the statements on whole programs: assignments with their Inc and Dec rewrites, calls, jumps, raise, if,
// while, repeat and for; their messages, the same globals from the virtual machine and from the JavaScript under
// node, and the JavaScript forms of the loops.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/syntax/cvnenumtype.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnroutinetype.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnstatementnode.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvninstrtables.h"
#include "vm/cvnprograminstr.h"

using unitkit::NodeAvailable;
using unitkit::TNodeRun;
using unitkit::U8;

namespace {

// Holds one compiled project named Shop. The default server type is for programs run in the
// virtual machine, and the tests pass atBrowserApplication where they want JavaScript. Statement,
// Run, JavaScript and Identifier read what Compile left behind, so a Compile that succeeded must
// come before them.
struct TStatementApp : unitkit::TCompiledApp {
    explicit TStatementApp(TCVNApplicationType AType = atServerApplication) : unitkit::TCompiledApp(u"Shop", AType)
    {
        // Done in the constructor, so it is in force before the first Compile whatever the test
        // does next.
        Classes.UseCompilerStatements();
    }
    // The program with AVariables in its var section (after ATypes in a type section) and ABody as its statements.
    bool Compile(const std::u16string& AVariables, const std::u16string& ABody, const std::u16string& ATypes = u"")
    {
        const std::u16string types = ATypes.empty() ? u"" : u"type\n" + ATypes;
        // The body's last statement needs no semicolon, since "end." follows on a line of its own.
        // An error noticed at the token after the body is therefore reported one line below it.
        Project((u"project Shop;\n" + types + u"var\n" + AVariables + u"begin\n" + ABody + u"\nend.").c_str());
        return App->Compile(false);
    }
    std::string Messages() const { return ErrorsAndWarnings(); }
    TCVNStatementNode* Statement(int32_t AIndex) const
    {
        // Counts the top-level statements of the program block from 0; statements inside a loop or
        // begin block are reached through their parent.
        return ProgramNode()->FProgramBlock->GetStatementNode(AIndex);
    }
    // Values come back in the order of ANames, as text in JSON form: a string keeps its quotes, so
    // 'ab' is "\"ab\"". That lets the same expected values serve for JSON.stringify under node.
    std::vector<std::string> Run(const std::vector<std::u16string>& ANames) { return RunGlobals(ANames); }
    // The program block's statements as JavaScript (lines ending in "\n").
    std::string JavaScript(bool ACompressed)
    {
        // One emitter takes all statements, so its layout state runs on from each statement to the
        // next as in a whole block.
        TCVNJavaScriptEmitter emitter;
        emitter.SetCompressed(ACompressed);
        for (int32_t i = 0; i < ProgramNode()->FProgramBlock->StatementCount(); ++i)
            Statement(i)->EmitJavaScript(emitter);
        std::string text = U8(emitter.GetText());
        // Only the "\r" is erased, so the search resumes at the "\n" that moved into its place:
        // "a;\r\nb" is found at 2, becomes "a;\nb", and the next find starts at 2.
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
            text.erase(at, 1);
        return text;
    }
    std::string Identifier(const char16_t* AName, bool ACompressed) const
    {
        // The name is assigned and then read back, so asking for it changes the declaration even
        // though this method is const. Call it with the same ACompressed as JavaScript, and before
        // it, or the names in the emitted text may differ from the ones the test expects.
        Global(AName)->AssignJavaScriptIdentifier(ACompressed);
        return U8(Global(AName)->GetFullJavaScriptIdentifier());
    }
};

} // namespace

// Each program is checked three ways: the virtual machine's globals at once, then its plain and
// its compressed JavaScript, which are gathered into one script and compared after a single node
// run.
TEST(CVNStatements, ProgramsGiveTheSameGlobalsInTheVirtualMachineAndUnderNode)
{
    const bool node = NodeAvailable();
    const struct {
        // Printed by the script inside single quotes and again as a line of the expected output,
        // so a name must not contain a quote or a line break.
        const char16_t* Name;
        // Some bodies pin down evaluation rules. "limit changed in the body" needs the limit read
        // again before each pass: m goes 3, 2, 1 and i = 3 finds a limit of 1, giving two passes;
        // a limit saved at the start would give three. In "repeat as the body of another
        // statement" n goes 3, then 5, then 15 and 25 inside the case option, while k stops at 2
        // and then at 4.
        const char16_t* Body;
        // Read in the same order as Expected, one value per name; all of them must be declared in
        // the shared variable list.
        std::vector<std::u16string> Globals;
        // The loop variable is checked after a break as well: the odd numbers 1 to 15 add up to
        // 64, 16 is skipped by continue, and 17 breaks, so i stays 17. "nested loops" adds 1, 3, 6
        // and 10 for i = 1 to 4, which is 20. "increments" ends at 4999999999, so an Integer must
        // hold more than 32 bits on both sides.
        std::vector<std::string> Expected;
    } programs[] = {
        {u"factorial", u"f := 1;\nfor i := 1 to 10 do\n  f := f * i", {u"f"}, {"3628800"}},
        {u"fibonacci", u"a := 0;\nb := 1;\nfor i := 1 to 20 do begin\n  t := a + b;\n  a := b;\n  b := t\nend",
         {u"a", u"b"}, {"6765", "10946"}},
        {u"gcd", u"a := 1071;\nb := 462;\nwhile b <> 0 do begin\n  t := a mod b;\n  a := b;\n  b := t\nend", {u"a"},
         {"21"}},
        {u"break and continue",
         u"s := 0;\nfor i := 1 to 100 do begin\n  if i mod 2 = 0 then\n    continue;\n  if i > 15 then\n    break;\n"
         u"  s := s + i\nend",
         {u"s", u"i"}, {"64", "17"}},
        {u"repeat", u"n := 0;\nrepeat\n  n := n + 3;\n  k := n\nuntil n > 10", {u"n", u"k"}, {"12", "12"}},
        {u"repeat as the body of another statement",
         u"n := 0;\nk := 0;\nif n = 0 then\n  repeat\n    n := n + 1\n  until n = 3;\nfor i := 1 to 2 do\n"
         u"  repeat\n    k := k + 1\n  until k mod 2 = 0;\nwhile n < 5 do\n  repeat n := n + 1 until true;\n"
         u"case n of\n  5: repeat n := n + 10 until n > 20\nend;\nif n = 0 then\n  s := 1\nelse\n"
         u"  repeat s := 7 until true",
         {u"n", u"k", u"s"}, {"25", "4", "7"}},
        {u"downto", u"d := 0;\nfor i := 3 downto 1 do\n  d := d * 10 + i", {u"d"}, {"321"}},
        {u"else if",
         u"k := 0;\nfor i := 1 to 5 do\n  if i = 1 then\n    k := k + 100\n  else if i = 2 then\n    k := k + 10\n"
         u"  else\n    k := k + 1",
         {u"k"}, {"113"}},
        {u"limit changed in the body", u"m := 3;\nn := 0;\nfor i := 1 to m do begin\n  m := m - 1;\n  n := n + 1\nend",
         {u"m", u"n"}, {"1", "2"}},
        {u"increments", u"z := 1;\nz := z + 5000000000;\nz := z - 2;\nv := 'a';\nv := v + 'b';\nw := 1.5;\nw := w + 1",
         {u"z", u"v", u"w"}, {"4999999999", "\"ab\"", "2.5"}},
        {u"nested loops", u"s := 0;\nfor i := 1 to 4 do begin\n  j := 0;\n  while true do begin\n    j := j + 1;\n"
                          u"    if j > i then\n      break;\n    s := s + j\n  end\nend",
         {u"s"}, {"20"}},
        {u"case", u"a := 0;\nb := 0;\nd := 0;\nfor i := 1 to 6 do\n  case i of\n    1, 2: a := a + 1;\n"
                  u"    3: b := b + 10;\n  else\n    d := d + 100\n  end;\nc := 'b';\ncase c of\n  'a': n := 1;\n"
                  u"  'b': n := 2\nend;\ne := 'x';\ncase e of\n  'w', 'x': k := 5;\nend",
         {u"a", u"b", u"d", u"n", u"k"}, {"2", "10", "300", "2", "5"}},
    };
    // All programs share these sixteen variables. A name added here must also go into the names
    // array below, because the script declares its variables from that array.
    const std::u16string variables =
        u"  a, b, d, f, i, j, k, m, n, s, t, z: Integer;\n  v: Variant;\n  w: Double;\n  c: String;\n  e: Char;\n";
    // One node run for all programs: each, plain and compressed, in a function of its own.
    std::string script, expected;
    for (const auto& program : programs) {
        SCOPED_TRACE(U8(program.Name));
        // A new application for each program keeps globals and messages of one from reaching the
        // next.
        TStatementApp app;
        ASSERT_TRUE(app.Compile(variables, program.Body)) << app.Messages();
        EXPECT_EQ(app.Run(program.Globals), program.Expected);
        // The browser program is compiled once and emitted twice; only the identifiers and the
        // layout differ between the two passes.
        TStatementApp browser(atBrowserApplication);
        ASSERT_TRUE(browser.Compile(variables, program.Body)) << browser.Messages();
        for (bool compressed : {false, true}) {
            // The function gives each pass its own scope, so the variables of one program and pass
            // cannot show up in another.
            script += "(function() {\nvar ";
            // Taking the identifier of each variable here also assigns the names for this pass,
            // which must happen before JavaScript is called below.
            const char16_t* names[] = {u"a", u"b", u"d", u"f", u"i", u"j", u"k", u"m",
                                       u"n", u"s", u"t", u"z", u"v", u"w", u"c", u"e"};
            for (size_t n = 0; n < std::size(names); ++n)
                script += (n ? ", " : "") + browser.Identifier(names[n], compressed);
            // The doubled backslash in the join leaves a "\n" escape for JavaScript to read, so
            // node prints the name and then each value on its own line.
            script += ";\n" + browser.JavaScript(compressed) + "console.log([" + "'" + U8(program.Name) + "'";
            for (const std::u16string& global : program.Globals)
                script += ", JSON.stringify(" + browser.Identifier(global.c_str(), compressed) + ")";
            script += "].join('\\n'));\n})();\n";
            // Lies inside the loop over compressed, so each program's block is expected twice in a
            // row, just as the script prints it.
            expected += U8(program.Name) + "\n";
            for (const std::string& value : program.Expected)
                expected += value + "\n";
        }
    }
    // Skipping comes after the loop, so the virtual machine results and the browser compilation
    // are still checked on a machine without node.
    if (!node)
        GTEST_SKIP() << "node is not installed";
    // The whole output is compared at once. The name lines tell which program differs, and the
    // script is shown on failure so that it can be run by hand.
    EXPECT_EQ(unitkit::RunNodeScript("cvn_statements", script).Output, expected) << script;
}

// The rewrite needs an Integer or enumeration target that is also the left operand. So "1 + i"
// stays an assignment, as do the Variant and the Double, while "i + i" becomes Inc with i itself
// as the amount.
TEST(CVNStatements, IncrementsOnlyForIntegerAndEnumerationVariables)
{
    TStatementApp app;
    ASSERT_TRUE(app.Compile(u"  i: Integer;\n  v: Variant;\n  d: Double;\n",
                            u"i := i + 1;\ni := i - 2;\ni := 1 + i;\nv := v + 1;\nd := d + 1;\ni := i + i"))
        << app.Messages();
    // Indexed like the statements above; nullptr stands for an assignment that must stay as
    // written.
    const char* expected[] = {"Inc", "Dec", nullptr, nullptr, nullptr, "Inc"};
    for (int32_t n = 0; n < 6; ++n) {
        auto* assign = dynamic_cast<TCVNAssignNode*>(app.Statement(n));
        ASSERT_NE(assign, nullptr);
        // A rewritten statement is still an assign node. Its source expression becomes the Inc or
        // Dec call, so this cast tells the two forms apart.
        auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(assign->FSourceExpr.get());
        if (!expected[n]) {
            EXPECT_EQ(call, nullptr) << n;
            EXPECT_NE(assign->FTargetExpr, nullptr) << n;
            // An ordinary assignment has no call to look at, and the checks below would
            // dereference a null pointer.
            continue;
        }
        ASSERT_NE(call, nullptr) << n;
        EXPECT_EQ(U8(call->FIdentifier), expected[n]);
        // The arguments are the variable and the amount, as in Inc(i, 1).
        EXPECT_EQ(call->FArgumentExprs->Count(), 2);
        // The call writes the variable itself, so a target left here would ask for a second store.
        EXPECT_EQ(assign->FTargetExpr, nullptr);
    }

    // The same rewrite shows in JavaScript as compound assignments instead of calls.
    TStatementApp browser(atBrowserApplication);
    ASSERT_TRUE(browser.Compile(u"  i: Integer;\n", u"i := i + 1;\ni := i - 2")) << browser.Messages();
    const std::string i = browser.Identifier(u"i", false);
    EXPECT_EQ(browser.JavaScript(false), i + " += 1;\n" + i + " -= 2;\n");
}

TEST(CVNStatements, MisplacedStatementsAreReported)
{
    const struct {
        const char16_t* Body;
        const char* Messages;
    } cases[] = {
        {u"break", "7:1 Break keyword not allowed outside of loops\n"},
        {u"if i = 1 then\n  continue", "8:3 Continue keyword not allowed outside of loops\n"},
        {u"while i < 3 do\n  if i = 1 then break", ""},
        {u"repeat\n  if i = 1 then\n    break\nuntil i = 1", ""},
        {u"raise", "8:1 The raise statement can only be used without arguments inside of an except block\n"},
        {u"async i", "7:1 The async modifier is not allowed in non-browser applications\n"},
        {u"i + 1", "7:1 Possible missing assignment operator\n"},
        {u"i", ""},
        {u"if s then i := 1", "7:4 Invalid expression type found, expected boolean or variant\n"},
        {u"for d := 1 to 2 do i := 1", "7:5 Invalid expression type found, expected integer\n"},
        {u"for i := 1 to d do i := 1", "7:15 Invalid expression type found, expected integer\n"},
        {u"while i do i := 1", "7:7 Invalid expression type found, expected boolean or variant\n"},
        {u"case i of\n  1, 2: i := 1;\n  2: i := 2\nend", "9:3 A duplicate case statement option was found\n"},
        {u"case i of\n  1, 1: i := 1\nend", "8:6 A duplicate case statement option was found\n"},
        {u"case d of\n  1: i := 1\nend", "7:6 Invalid expression type found, expected string, character, boolean, "
                                          "integer, date/time, or enumeration\n"},
        {u"on Exception do i := 1", "7:1 The on statement can only be used inside of an except block, and cannot be "
                                    "nested\n"},
        {u"try\n  i := 1\nexcept\n  on E: Exception do\n    raise;\n  else\n    i := 2\nend", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(U8(test.Body));
        TStatementApp app;
        // The result is ignored because the table mixes valid and invalid bodies. The message text
        // decides, and an empty one demands that nothing at all was reported.
        app.Compile(u"  i: Integer;\n  s: String;\n  d: Double;\n", test.Body);
        EXPECT_EQ(app.Messages(), test.Messages);
    }
}

// Compares the exact layout, so a changed blank or line break fails here even where the JavaScript
// means the same.
TEST(CVNStatements, LoopsAndConditionsWriteTheirJavaScriptForms)
{
    TStatementApp app(atBrowserApplication);
    ASSERT_TRUE(app.Compile(u"  i, n: Integer;\n",
                            u"for i := 10 downto 1 do\n  n := i;\nrepeat\n  n := 0\nuntil (n = 0);\nrepeat\n  n := 1;\n"
                            u"  n := 2\nuntil n > 1;\nif n = 1 then\n  n := 2\nelse if n = 2 then begin\n  n := 3;\n"
                            u"  n := 4\nend else\n  n := 5"))
        << app.Messages();
    // Both names are assigned before JavaScript is called, so the expected text is built from the
    // names the emitter will use.
    const std::string i = app.Identifier(u"i", false), n = app.Identifier(u"n", false);
    // The body of repeat gets braces for two statements but not for one, and its condition is
    // negated, since "until" states when to stop and "while" when to go on. The parentheses
    // written around n = 0 are not doubled. An "else if" stays on one line, and a plain "else" is
    // followed by a blank before the line break.
    EXPECT_EQ(app.JavaScript(false), "for (" + i + " = 10; " + i + " >= 1 ; " + i + "--)\n"
                                     "   " + n + " = " + i + ";\n"
                                     "do\n"
                                     "   " + n + " = 0;\n"
                                     "while (!(" + n + " == 0));\n"
                                     "do\n"
                                     "{\n"
                                     "   " + n + " = 1;\n"
                                     "   " + n + " = 2;\n"
                                     "}\n"
                                     "while (!(" + n + " > 1));\n"
                                     "if (" + n + " == 1)\n"
                                     "   " + n + " = 2;\n"
                                     "else if (" + n + " == 2)\n"
                                     "{\n"
                                     "   " + n + " = 3;\n"
                                     "   " + n + " = 4;\n"
                                     "}\n"
                                     "else \n"
                                     "   " + n + " = 5;\n");
}

// Compares text only; the script is not run, so $we needs no definition here.
TEST(CVNStatements, OnOptionsTestTheClassAndRaiseWhatTheyDoNotTake)
{
    // (Running handlers in the VM needs the Exception class's instances, which come with the classes.)
    TStatementApp browser(atBrowserApplication);
    ASSERT_TRUE(browser.Compile(u"  a: Integer;\n", u"try\n  a := 1\nexcept\n  on E: Exception do\n    a := 2;\n"
                                                    u"  on Exception do\n    raise\nend"))
        << browser.Messages();
    // Exception is a predeclared class, yet its JavaScript name is assigned and read like that of
    // a variable.
    const std::string a = browser.Identifier(u"a", false), exception = browser.Identifier(u"Exception", false);
    // Each option tests the class (also with a variable); what no option takes is thrown again.
    EXPECT_EQ(browser.JavaScript(false), "try\n{\n   " + a + " = 1;\n}\ncatch($e)\n{\n   $e = $we($e);\n"
                                         "   if ($e instanceof " + exception + ")\n      " + a + " = 2;\n"
                                         "   else if ($e instanceof " + exception + ")\n      throw $e;\n"
                                         "   else throw $e;\n}\n");
}

TEST(CVNStatements, EnumeratedTypesNumberTheirMembersAndRun)
{
    const std::u16string types = u"  TColor = (clRed, clGreen, clBlue, clYellow);\n  TSize = (szSmall, szLarge);\n";
    // Traced: c = clBlue adds 20 to k and z = szLarge adds 2, giving 22. Dec moves c from 2 to 1,
    // which is clGreen, so n becomes 1 and the last test sets i to 5.
    const std::u16string body = u"c := clBlue;\nz := szLarge;\nk := 0;\ncase c of\n  clRed: k := k + 10;\n"
                                u"  clBlue: k := k + 20\nend;\ncase z of\n  szSmall: k := k + 1;\n"
                                u"  szLarge: k := k + 2\n"
                                u"end;\nDec(c);\ncase c of\n  clGreen: n := 1\nelse\n  n := 9\nend;\n"
                                u"if c = clGreen then\n  i := 5";
    TStatementApp app;
    ASSERT_TRUE(app.Compile(u"  c: TColor;\n  z: TSize;\n  i, k, n: Integer;\n", body, types)) << app.Messages();
    // The type itself is found as a global by its name, in the same way as its members and the
    // variables.
    auto* color = dynamic_cast<TCVNEnumeratedTypeNode*>(app.Global(u"TColor"));
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(U8(color->GetAsString()), "TColor = (clRed, clGreen, clBlue, clYellow)");
    EXPECT_EQ(color->BaseType(), btEnum);
    // Each type numbers its members from 0; the members are found without qualification.
    EXPECT_EQ(static_cast<TCVNEnumeratedMemberNode*>(app.Global(u"clBlue"))->FMemberIndex, 2);
    // szLarge is 1 and not 5: the count starts again for TSize instead of running on from TColor.
    EXPECT_EQ(static_cast<TCVNEnumeratedMemberNode*>(app.Global(u"szLarge"))->FMemberIndex, 1);
    // A member's type is the enumeration that declares it, which is what lets "c := clBlue" pass
    // the type check.
    EXPECT_EQ(app.Global(u"clGreen")->GetTypeDeclaration(), color);
    EXPECT_EQ(app.Run({u"i", u"k", u"n"}), (std::vector<std::string>{"5", "22", "1"}));

    // Only the referenced members become constants in JavaScript (clYellow is never used).
    TStatementApp browser(atBrowserApplication);
    ASSERT_TRUE(browser.Compile(u"  c: TColor;\n  z: TSize;\n  i, k, n: Integer;\n", body, types))
        << browser.Messages();
    auto* browserColor = dynamic_cast<TCVNEnumeratedTypeNode*>(browser.Global(u"TColor"));
    ASSERT_NE(browserColor, nullptr);
    const std::string red = browser.Identifier(u"clRed", false);
    // Assigned through the type; the names of clGreen and clBlue are read after this without an
    // assignment of their own.
    browserColor->AssignJavaScriptIdentifier(false);
    TCVNJavaScriptEmitter emitter;
    browserColor->EmitJavaScript(emitter);
    const std::string blue = U8(browser.Global(u"clBlue")->GetFullJavaScriptIdentifier());
    // The uncompressed identifier carries the declared name in lower case behind an underscore.
    EXPECT_NE(red.find("_clred"), std::string::npos) << red;
    const std::string green = U8(browser.Global(u"clGreen")->GetFullJavaScriptIdentifier());
    // Reads the emitter directly, so the line ends are still "\r\n", unlike the text from
    // TStatementApp::JavaScript. clRed's name is read afresh, since assigning through the type
    // came after the first reading.
    EXPECT_EQ(U8(emitter.GetText()), "const " + U8(browser.Global(u"clRed")->GetFullJavaScriptIdentifier()) +
                                         " = 0, " + green + " = 1, " + blue + " = 2;\r\n\r\n");
}

// Follows type declarations from their own text through compatibility to calls made through a
// variable of a routine type.
TEST(CVNStatements, ValueAndRoutineTypes)
{
    const std::u16string types = u"  TFunc = function(a: Integer): Integer;\n  TProc = procedure(a: Integer);\n"
                                 u"  TEvent = procedure(a: Integer) of object;\n  TInt = Integer;\n"
                                 u"  TNum = type Integer;\n  TNames = array of String;\n";
    TStatementApp app;
    // Compiled but not run: f is never given a routine, so calling it has no meaning here. The
    // positions of the statements matter, since indexes 4 and 5 are looked up below.
    ASSERT_TRUE(app.Compile(u"  f: TFunc;\n  i: Integer;\n  n: TNum;\n  names: TNames;\n  s: String;\n",
                            u"n := 5;\ni := n;\nnames := Split('a,b', ',');\ns := names[1];\ni := f(2);\nf(3)", types))
        << app.Messages();
    auto* function = dynamic_cast<TCVNRoutineTypeDeclarationNode*>(app.Global(u"TFunc"));
    auto* procedure = dynamic_cast<TCVNRoutineTypeDeclarationNode*>(app.Global(u"TProc"));
    auto* event = dynamic_cast<TCVNRoutineTypeDeclarationNode*>(app.Global(u"TEvent"));
    ASSERT_TRUE(function && procedure && event);
    // The declaration's text places the type's name where a routine would have its own, although
    // the source writes "TFunc = function".
    EXPECT_EQ(U8(function->GetAsString()), "function TFunc(a: Integer): Integer");
    EXPECT_EQ(function->BaseType(), btRoutine);
    EXPECT_EQ(event->BaseType(), btMethod);
    // Parameters decide compatibility, results do not; a method type is no plain routine type.
    EXPECT_TRUE(function->IsCompatibleType(procedure));
    // The "of object" is what separates TEvent from TProc; their parameters are the same.
    EXPECT_FALSE(procedure->IsCompatibleType(event));
    // A synonym is the same type; a distinct type is not, but takes the same values.
    TCVNTypeDeclarationNode* integer = app.Global(u"i")->GetTypeDeclaration();
    ASSERT_NE(integer, nullptr);
    auto* synonym = static_cast<TCVNTypeDeclarationNode*>(app.Global(u"TInt"));
    auto* distinct = static_cast<TCVNTypeDeclarationNode*>(app.Global(u"TNum"));
    EXPECT_TRUE(synonym->IsSameType(integer));
    EXPECT_FALSE(distinct->IsSameType(integer));
    // Taken with the check above, TNum is a type of its own, yet "n := 5" and "i := n" in the
    // program need no cast.
    EXPECT_TRUE(distinct->IsAssignableFrom(integer));
    // The element type must be the very declaration that s has, not just one with an equal name.
    EXPECT_EQ(static_cast<TCVNTypeDeclarationNode*>(app.Global(u"TNames"))->GetElementTypeDeclaration(),
              app.Global(u"s")->GetTypeDeclaration());

    // Calls through the routine value: typed by the type's result, through the reference-call instructions.
    auto* assign = dynamic_cast<TCVNAssignNode*>(app.Statement(4));
    ASSERT_NE(assign, nullptr);
    // A call through a variable is a TCVNRoutineExprNode, whereas the Inc and Dec calls above are
    // TCVNRoutineReferenceNode.
    auto* call = dynamic_cast<TCVNRoutineExprNode*>(assign->FSourceExpr.get());
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetTypeDeclaration(), integer);
    EXPECT_EQ(call->FArgumentExprs->Count(), 1);
    // The argument is tied to the parameter declared in TFunc, since f names no routine whose
    // parameters could be used.
    EXPECT_EQ(call->FArgumentExprs->GetExpr(0)->GetReceivingDeclaration(),
              function->FParameters->GetParameterDeclaration(0));
    ASSERT_NE(call->GetInstructionClass(false), nullptr);
    EXPECT_NE(std::string(call->GetInstructionClass(false)->FName).find("ReferenceCall"), std::string::npos);
    // The bare "f(3)" is a call statement that wraps the same kind of expression node, with its
    // result unused.
    auto* statement = dynamic_cast<TCVNCallNode*>(app.Statement(5));
    ASSERT_NE(statement, nullptr);
    EXPECT_NE(dynamic_cast<TCVNRoutineExprNode*>(statement->FRoutineExpr.get()), nullptr);

    TStatementApp browser(atBrowserApplication);
    ASSERT_TRUE(browser.Compile(u"  f: TFunc;\n  i: Integer;\n", u"i := f(2)", types)) << browser.Messages();
    const std::string f = browser.Identifier(u"f", false), i = browser.Identifier(u"i", false);
    EXPECT_EQ(browser.JavaScript(false), i + " = " + f + "(2);\n");

    const struct {
        const char16_t* Types;
        const char16_t* Body;
        const char* Messages;
    } errors[] = {
        {u"  TBad = function(a: Integer);\n", u"", "3:30 Functions must have a result\n"},
        {u"  TFunc = function(a: Integer): Integer;\n", u"i := f('x')",
         "8:6 Cannot find a function, procedure, or method declaration that matches the f reference\n"},
        {u"  TFunc = function(a: Integer): Integer;\n", u"i := i(1)",
         "8:6 Cannot find a function, procedure, or method declaration that matches the i reference\n"},
    };
    for (const auto& test : errors) {
        SCOPED_TRACE(U8(test.Body));
        TStatementApp bad;
        // The result is left unchecked, because the exact messages below already decide the case.
        bad.Compile(u"  f: TFunc;\n  i: Integer;\n", test.Body, test.Types);
        EXPECT_EQ(bad.Messages(), test.Messages);
    }
}
