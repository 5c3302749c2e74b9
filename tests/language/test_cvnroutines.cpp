// Tests of routine implementations on whole programs: the frame slots of parameters, result and locals, the heading
// messages, the binding to declarations (implicit ones included), calls with defaults and overloads, recursion, and
// the same globals from the virtual machine and from the program's JavaScript under node.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvncompilernodes.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnroutinedecl.h"
#include "language/syntax/cvnroutineimpl.h"
#include "tests/language/projectrunner.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnprograminstr.h"
#include "vm/cvnroutineinstr.h"

using unitkit::U8;

namespace {

// Each test builds one of these for each program it checks. Compile has to come first, because
// Bodies, Run and Script all read what it left in the app. The type argument picks the build: the
// default server application is run by the virtual machine, while tests that need JavaScript pass
// atBrowserApplication and call Script.
struct TRoutineApp : unitkit::TCompiledApp {
    explicit TRoutineApp(TCVNApplicationType AType = atServerApplication) : unitkit::TCompiledApp(u"Shop", AType)
    {
        Classes.UseCompilerStatements();
    }
    // The project Shop with ADeclarations before its block and ABody as its statements.
    bool Compile(const std::u16string& ADeclarations, const std::u16string& ABody)
    {
        Project((u"project Shop;\n" + ADeclarations + u"begin\n" + ABody + u"\nend.").c_str());
        return App->Compile(false);
    }
    // Hints are left out unless asked for, so the tests that compare whole message texts don't
    // have to list unreferenced declarations.
    std::string Messages(bool AHints = false) const { return ErrorsAndWarnings(AHints); }
    // The routine bodies of the program named AName, in order.
    std::vector<TCVNRoutineBodyNode*> Bodies(const char16_t* AName) const
    {
        // The result is a list because overloads share a name. The nodes still belong to the
        // program tree, so the pointers are good only while the app lives.
        std::vector<TCVNRoutineBodyNode*> bodies;
        TCVNSectionDeclarationNodes& declarations = *ProgramNode()->FProgramImplementation->FDeclarations;
        // Variables, types and other declarations sit in the same list as the routine bodies; the
        // cast passes over them.
        for (int32_t i = 0; i < declarations.Count(); ++i)
            if (auto* body = dynamic_cast<TCVNRoutineBodyNode*>(declarations.GetNode(i)))
                if (SameText(body->FIdentifier, AName))
                    bodies.push_back(body);
        return bodies;
    }
    std::vector<std::string> Run(const std::vector<std::u16string>& ANames) { return RunGlobals(ANames); }
    // The program's JavaScript (without load functions), then a line printing the globals named as JSON.
    std::string Script(bool ACompressed, const std::vector<std::u16string>& ANames)
    {
        // For globals a and c the added line is console.log([JSON.stringify(a),
        // JSON.stringify(c)].join('\n')), with their JavaScript identifiers in place of a and c.
        // JSON puts strings in quotes, which is also how Run answers them, so one expected list
        // serves both.
        std::string script = ProgramScript(ACompressed) + "\nconsole.log([";
        // The identifiers are asked for after ProgramScript has run, because they depend on
        // whether the script is compressed.
        for (size_t n = 0; n < ANames.size(); ++n)
            script += (n ? ", " : "") + std::string("JSON.stringify(") +
                      U8(Global(ANames[n].c_str())->GetFullJavaScriptIdentifier()) + ")";
        return script + "].join('\\n'));\n";
    }
};

// Runs each script under node in a function of its own; answers node's output.
std::string RunScripts(const std::vector<std::string>& AScripts)
{
    // All scripts go to one node process, and the outputs follow each other in the order of
    // AScripts. The wrapping function keeps the declarations of one program from colliding with
    // the same names in the next. It must stay free of strict mode, since a script may hold a
    // JavaScript with statement.
    std::string text;
    for (const std::string& script : AScripts)
        text += "(function() {\n" + script + "})();\n";
    return unitkit::RunNodeScript("cvn_routines", text).Output;
}

} // namespace

// Follows Add from its syntax node to the instruction emitted for it, then runs the program to
// show that the slots work in a real call.
TEST(CVNRoutines, FrameSlotsFollowParametersResultAndLocals)
{
    TRoutineApp app;
    ASSERT_TRUE(app.Compile(u"var\n  g: Integer;\n"
                            u"function Add(a, b: Integer): Integer;\nvar\n  t: Integer;\nbegin\n  t := a + b;\n"
                            u"  Result := t\nend;\n"
                            u"procedure Touch(x: Integer);\nvar\n  s: String;\n  k: Integer = 4;\nbegin\n"
                            u"  s := IntToStr(x + k);\n  g := Length(s)\nend;\n",
                            u"g := Add(1, 2);\nTouch(g)"))
        << app.Messages();
    TCVNRoutineBodyNode* add = app.Bodies(u"Add").at(0);
    const TCVNParameterDeclarationNodes& parameters = *add->FParameters;
    // The result is kept as the last entry of the parameter list, so a, b and Result make 3.
    ASSERT_EQ(parameters.Count(), 3);
    EXPECT_EQ(parameters.GetParameterDeclaration(0)->GetReadStackIndex(), 0);
    EXPECT_EQ(parameters.GetParameterDeclaration(1)->GetReadStackIndex(), 1);
    EXPECT_EQ(parameters.GetResultDeclaration()->GetReadStackIndex(), 2);
    // Locals go on where the result stopped: a is 0, b is 1, Result is 2 and t is 3.
    EXPECT_EQ(add->FVariables->GetVariableDeclaration(0)->GetReadStackIndex(), 3);
    // This is only a lower bound: t has slot 3, so the value must lie beyond the last named slot,
    // and the body may take more.
    EXPECT_GE(add->GetLastStackIndex(), 4);
    // Parameters and locals are found in the body first; the body is bound to its (implicit) declaration.
    EXPECT_EQ(add->FindDeclaration(u"T"), add->FVariables->GetVariableDeclaration(0));
    ASSERT_NE(add->GetRoutineDeclaration(), nullptr);
    // The declaration made from the body writes out the group "a, b: Integer" as two parameters,
    // each with its own type.
    EXPECT_EQ(U8(add->GetRoutineDeclaration()->GetAsString()), "function Add(a: Integer; b: Integer): Integer");

    TCVNProgramInstructions* program = app.Emit();
    ASSERT_NE(program, nullptr);
    // The instruction is reached through the declaration, and is read only after Emit has produced
    // the program.
    auto* instruction = dynamic_cast<TCVNRoutineInstruction*>(add->GetRoutineDeclaration()->FImplementationInstruction);
    ASSERT_NE(instruction, nullptr);
    // The count includes the result slot, just as the parameter list of the node does.
    EXPECT_EQ(instruction->FParameterCount, 3);
    EXPECT_TRUE(instruction->FHasResult);
    // A call clears the result and the locals it lists, nothing else.
    EXPECT_TRUE(instruction->FClearListed);
    // Slot 2 is Result and slot 3 is t. Slots 0 and 1 are not listed, because they hold the
    // arguments of the call and clearing them would lose a and b.
    EXPECT_EQ(instruction->FClearSlots, (std::vector<int32_t>{2, 3}));
    // Add(1, 2) gives 3, Touch(3) makes the string of 3 + 4, which is "7", and its length 1 ends
    // up in g.
    EXPECT_EQ(app.Run({u"g"}), std::vector<std::string>{"1"});
}

TEST(CVNRoutines, UnusedParametersAndLocalsGetHints)
{
    TRoutineApp app;
    ASSERT_TRUE(app.Compile(u"var\n  g: Integer;\nprocedure P(x, y: Integer);\nvar\n  t: Integer;\nbegin\n  g := y\nend;\n",
                            u"P(1, 2)"))
        << app.Messages();
    EXPECT_EQ(app.Messages(true), "4:13 The x declaration was not referenced\n"
                                  "6:3 The t declaration was not referenced\n");
}

TEST(CVNRoutines, HeadingAndBindingMessages)
{
    const struct {
        // Each text is compiled with an empty program block, so whatever is reported comes from
        // the declarations.
        const char16_t* Declarations;
        // This is the full text expected, so a second message for the same mistake would fail the
        // case as well.
        const char* Messages;
    } cases[] = {
        {u"procedure P: Integer;\nbegin\nend;\n", "2:12 Procedures cannot have a result\n"},
        {u"function F;\nbegin\nend;\n", "2:11 Functions must have a result\n"},
        {u"procedure P(a: Integer);\nbegin\nend;\nprocedure P(a: Integer);\nbegin\nend;\n",
         "5:11 Duplicate declaration P found\n"},
        {u"procedure P(a: Integer = 1; b: Integer);\nbegin\nend;\n",
         "2:29 Non-default parameter declaration b cannot follow default parameter declarations\n"},
        {u"procedure P;\nvar\n  a, a: Integer;\nbegin\nend;\n", "4:6 Duplicate declaration a found\n"},
        {u"procedure P;\nbegin\n  break\nend;\n", "4:3 Break keyword not allowed outside of loops\n"},
        {u"procedure P(const a: Integer);\nbegin\n  a := 1\nend;\n", "4:3 A value cannot be assigned to the a reference\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(U8(test.Declarations));
        TRoutineApp app;
        // The answer of Compile is not looked at here; the comparison of the messages that follows
        // decides the case.
        app.Compile(test.Declarations, u"");
        EXPECT_EQ(app.Messages(), test.Messages);
    }
}

// Each program is compiled twice from the same source, once for the virtual machine and once for
// the browser, and both are held to the same expected values. The machine's results are compared
// inside the loop, while the scripts are collected and run together at the end.
TEST(CVNRoutines, ProgramsGiveTheSameGlobalsInTheVirtualMachineAndUnderNode)
{
    // In the locals program, Next(1) finds t undefined and gives 1 * 10 + 7 = 17. It raises k to
    // 8, yet Next(2) gives 27, because k starts at 7 again and t is undefined again; a slot left
    // over from the first call would show up as another string.
    const struct {
        // The name only labels failures raised inside the loop. In "exit, break and continue",
        // Find(50) skips even numbers and passes 7, as 49 is not above 50, then leaves with 9;
        // Count adds 1 to 5 and breaks at 6, giving 15.
        const char16_t* Name;
        // These follow a var section that declares a, b and c, so a program may use the three
        // without declaring them and must not declare them again.
        const char16_t* Declarations;
        // In the finally program, Risky(1) sets b to 1 and a to 10. Risky(2) raises before b is
        // touched but still adds 10 to a, and the exception skips b := 100. That leaves 20, 1 and
        // 'caught'.
        const char16_t* Body;
        // Name only Integer or String globals here. A Boolean reads as True from the virtual
        // machine but as true from JSON, so one expected value could not match both.
        std::vector<std::u16string> Globals;
        // There is one value for each entry of Globals, in the same order, with strings in their
        // JSON quotes.
        std::vector<std::string> Expected;
        // A program the VM cannot run yet (none now) runs under node only.
        bool BrowserOnly = false;
    } programs[] = {
        {u"recursive factorial",
         u"function Fact(n: Integer): Integer;\nbegin\n  if n <= 1 then\n    Result := 1\n  else\n"
         u"    Result := n * Fact(n - 1)\nend;\n",
         u"a := Fact(10)", {u"a"}, {"3628800"}},
        {u"iterative factorial",
         u"function Fact(n: Integer): Integer;\nvar\n  i: Integer;\nbegin\n  Result := 1;\n  for i := 2 to n do\n"
         u"    Result := Result * i\nend;\n",
         u"a := Fact(12)", {u"a"}, {"479001600"}},
        {u"fibonacci",
         u"function Fib(n: Integer): Integer;\nbegin\n  if n < 2 then\n    Result := n\n  else\n"
         u"    Result := Fib(n - 1) + Fib(n - 2)\nend;\n",
         u"a := Fib(20)", {u"a"}, {"6765"}},
        {u"gcd",
         u"function Gcd(a, b: Integer): Integer;\nbegin\n  if b = 0 then\n    Result := a\n  else\n"
         u"    Result := Gcd(b, a mod b)\nend;\n",
         u"a := Gcd(1071, 462)", {u"a"}, {"21"}},
        {u"exit, break and continue",
         u"function Find(n: Integer): Integer;\nvar\n  i: Integer;\nbegin\n  Result := -1;\n"
         u"  for i := 1 to 100 do begin\n    if i mod 2 = 0 then\n      continue;\n    if i * i > n then begin\n"
         u"      Result := i;\n      exit\n    end\n  end\nend;\n"
         u"procedure Count;\nvar\n  i: Integer;\nbegin\n  b := 0;\n  i := 0;\n  while true do begin\n"
         u"    i := i + 1;\n    if i > 5 then\n      break;\n    b := b + i\n  end\nend;\n",
         u"a := Find(50);\nCount", {u"a", u"b"}, {"9", "15"}},
        {u"defaults and overloads",
         u"function Twice(n: Integer; k: Integer = 2): Integer;\nbegin\n  Result := n * k\nend;\n"
         u"function Show(n: Integer): String;\nbegin\n  Result := 'i' + IntToStr(n)\nend;\n"
         u"function Show(s: String): String;\nbegin\n  Result := 's' + s\nend;\n"
         u"function Show(d: Double): String;\nbegin\n  Result := 'd'\nend;\n",
         u"a := Twice(5);\nb := Twice(5, 3);\nc := Show(4) + Show('x') + Show(1.5)", {u"a", u"b", u"c"},
         {"10", "15", "\"i4sxd\""}},
        {u"locals start over in every call",
         u"function Next(n: Integer): String;\nvar\n  t: Integer;\n  k: Integer = 7;\nbegin\n"
         u"  if Defined(t) then\n    t := 0\n  else\n    t := n * 10 + k;\n  k := k + 1;\n"
         u"  Result := IntToStr(t)\nend;\n",
         u"c := Next(1) + Next(2)", {u"c"}, {"\"1727\""}},
        {u"routine values",
         u"type\n  TFunc = function(n: Integer): Integer;\nvar\n  f: TFunc;\n"
         u"function Square(n: Integer): Integer;\nbegin\n  Result := n * n\nend;\n"
         u"function Apply(g: TFunc; n: Integer): Integer;\nbegin\n  Result := g(n) + 1\nend;\n",
         u"f := Square;\na := f(7);\nb := Apply(Square, 3)", {u"a", u"b"}, {"49", "10"}},
        {u"try, except and finally",
         u"procedure Risky(n: Integer);\nbegin\n  try\n    if n > 1 then\n      raise Exception.Create('big');\n"
         u"    b := b + 1\n  finally\n    a := a + 10\n  end\nend;\n",
         u"a := 0;\nb := 0;\nc := '';\ntry\n  Risky(1);\n  Risky(2);\n  b := 100\nexcept\n"
         u"  on E: Exception do\n    c := 'caught'\nend",
         {u"a", u"b", u"c"}, {"20", "1", "\"caught\""}},
        {u"on options test the class of the exception",
         u"type\n  EShop = class(Exception)\n  end;\n"
         u"procedure Check(n: Integer);\nbegin\n  if n > 1 then\n    raise EShop.Create('big ' + IntToStr(n));\n"
         u"  if n < 0 then\n    raise Exception.Create('negative')\nend;\n",
         u"c := '';\nfor a := -1 to 2 do\n  try\n    Check(a)\n  except\n"
         u"    on E: EShop do\n      c := c + 'shop:' + E.Message + ';';\n"
         u"    on E: Exception do\n      c := c + 'other:' + E.Message + ';'\n  end;\n"
         // An exception that no option takes goes on to the next handler.
         u"b := 0;\ntry\n  try\n    raise Exception.Create('x')\n  except\n    on E: EShop do\n      b := 1\n  end\n"
         u"except\n  on E: Exception do\n    b := Length(E.Message) + 1\nend",
         {u"c", u"b"}, {"\"other:negative;shop:big 2;\"", "2"}},
        {u"free calls the destructor and does nothing for nil",
         u"type\n  TFoo = class\n    FName: String;\n    constructor Make(AName: String);\n"
         u"    destructor Destroy; override;\n  end;\nvar\n  o, p: TFoo;\n"
         u"constructor TFoo.Make(AName: String);\nbegin\n  FName := AName\nend;\n"
         u"destructor TFoo.Destroy;\nbegin\n  c := c + FName;\n  inherited Destroy\nend;\n",
         u"c := '';\no := TFoo.Make('x');\no.Free;\np := nil;\np.Free;\no := TFoo.Make('y');\no.Free();\na := 1",
         {u"c", u"a"}, {"\"xy\"", "1"}},
        {u"object and routine globals start nil",
         u"type\n  TFoo = class\n  end;\n  TFooClass = class of TFoo;\n  TProc = procedure;\nvar\n  g: TFoo;\n"
         u"  k: TFooClass;\n  q: TProc;\nprocedure Touch;\nbegin\n  c := c + 't'\nend;\n",
         // Assigned(q) asks about the routine value: it does not call it.
         u"c := '';\nif g = nil then\n  a := 1;\nif not Assigned(g) and not Assigned(k) and not Assigned(q) then\n"
         u"  b := 2;\nq := Touch;\nif Assigned(q) then\n  q", {u"a", u"b", u"c"},
         {"1", "2", "\"t\""}},
        {u"routines calling later routines",
         u"function IsEven(n: Integer): Boolean;\nbegin\n  if n = 0 then\n    Result := true\n  else\n"
         u"    Result := IsOdd(n - 1)\nend;\n"
         u"function IsOdd(n: Integer): Boolean;\nbegin\n  if n = 0 then\n    Result := false\n  else\n"
         u"    Result := IsEven(n - 1)\nend;\n",
         u"if IsEven(10) and IsOdd(7) then\n  a := 1", {u"a"}, {"1"}},
    };
    std::vector<std::string> scripts;
    // Grows in step with scripts: whatever adds a script must add its output lines here too, in
    // the same order.
    std::string expected;
    for (const auto& program : programs) {
        SCOPED_TRACE(U8(program.Name));
        const std::u16string declarations = u"var\n  a, b: Integer;\n  c: String;\n" + std::u16string(program.Declarations);
        // A new app for each program keeps declarations and global values from carrying over to
        // the next one.
        TRoutineApp app;
        // The tests here that declare classes in their source repeat this call after constructing
        // each app and before compiling with it.
        RegisterClassDeclarationClasses(CVNCompilerClasses());
        ASSERT_TRUE(app.Compile(declarations, program.Body)) << app.Messages();
        if (!program.BrowserOnly) {
            // An exception that leaves the virtual machine is turned into a failure of this
            // program alone, so the programs after it are still checked.
            try {
                EXPECT_EQ(app.Run(program.Globals), program.Expected);
            } catch (const Exception& e) {
                ADD_FAILURE() << U8(e.Message());
            }
        }
        TRoutineApp browser(atBrowserApplication);
        RegisterClassDeclarationClasses(CVNCompilerClasses());
        ASSERT_TRUE(browser.Compile(declarations, program.Body)) << browser.Messages();
        // The expected values are added once for the plain script and once for the compressed one.
        // The overloads program, for example, adds 10, 15 and "i4sxd" twice, which makes six
        // lines.
        for (bool compressed : {false, true}) {
            scripts.push_back(browser.Script(compressed, program.Globals));
            for (const std::string& value : program.Expected)
                expected += value + "\n";
        }
    }
    // The skip stands after the loop so that the virtual machine results and both compilations are
    // checked even where node is absent.
    if (!unitkit::NodeAvailable())
        GTEST_SKIP() << "node is not installed";
    // A mismatch shows the joined output of all programs, each with its lines twice, so the place
    // of the differing line in that text tells which program it belongs to.
    EXPECT_EQ(RunScripts(scripts), expected);
}

// Covers nil in the places a class value can stand: a global, a local, a Variant, an argument and
// the default of a field.
TEST(CVNRoutines, NilIsStoredIntoClassVariablesAndTested)
{
    TRoutineApp app;
    RegisterClassDeclarationClasses(CVNCompilerClasses());
    const std::u16string declarations =
        u"type\n  TFoo = class\n    FNext: TFoo = nil;\n  end;\nvar\n  o, g: TFoo;\n  v: Variant;\n"
        u"  a, b, c, d, e, f: Boolean;\n"
        u"function Empty: Boolean;\nvar\n  p: TFoo;\nbegin\n  p := nil;\n  Result := not Assigned(p)\nend;\n"
        u"function IsNil(p: TFoo): Boolean;\nbegin\n  Result := not Assigned(p)\nend;\n";
    // A global object variable starts nil (g is never assigned); nil goes as an argument and as a field's default.
    const std::u16string body = u"o := nil;\nf := g = nil;\na := Assigned(o);\nb := Assigned(nil);\nc := o = nil;\n"
                                u"v := nil;\nd := Empty and not Assigned(v);\no := TFoo.Create;\n"
                                u"e := IsNil(nil) and not IsNil(o) and IsNil(o.FNext);\no.Free";
    ASSERT_TRUE(app.Compile(declarations, body)) << app.Messages();
    // a and b are False, since neither the cleared o nor the literal nil is assigned. In e, IsNil
    // must tell three arguments apart: nil itself, the live object o, and its field FNext, which
    // is still nil. The values are spelled as the virtual machine spells Booleans.
    EXPECT_EQ(app.Run({u"a", u"b", u"c", u"d", u"e", u"f"}),
              (std::vector<std::string>{"False", "False", "True", "True", "True", "True"}));
}

TEST(CVNRoutines, AMethodNamedForTheGenericMethodTypeIsTheMethodAsAValue)
{
    // Assigned, passed as an argument and compared: the same value as GetMethod answers. A name that is no method of
    // an object stays an error.
    const std::u16string declarations =
        u"type\n  TCounter = class\n    function Bump(n: Integer): Integer;\n  end;\nvar\n  c: TCounter;\n"
        u"  m: TMethod;\n  a, b: Boolean;\n"
        u"function TCounter.Bump(n: Integer): Integer;\nbegin\n  Result := n + 1\nend;\n"
        u"function Same(x, y: TMethod): Boolean;\nbegin\n  Result := x = y\nend;\n";
    TRoutineApp app;
    RegisterClassDeclarationClasses(CVNCompilerClasses());
    // m is filled from c.Bump without an argument list, so the name stands for the method and is
    // not a call. Same then receives c.Bump directly, which checks the argument path apart from
    // the assignment.
    ASSERT_TRUE(app.Compile(declarations, u"c := TCounter.Create;\nm := c.Bump;\na := m = c.GetMethod('Bump');\n"
                                          u"b := Same(c.Bump, m);\nc.Free"))
        << app.Messages();
    EXPECT_EQ(app.Run({u"a", u"b"}), (std::vector<std::string>{"True", "True"}));
    TRoutineApp wrong;
    RegisterClassDeclarationClasses(CVNCompilerClasses());
    // Same is a plain routine without an object, so it cannot become a TMethod even though it is a
    // known name.
    EXPECT_FALSE(wrong.Compile(declarations, u"m := Same"));
    // Only the wording is searched for, which leaves the position and any further messages open.
    EXPECT_NE(wrong.Messages().find("Invalid expression type found, expected variant or method"), std::string::npos)
        << wrong.Messages();
}

// The result of Start is a number whose digits each stand for one way of naming the method, so a
// wrong value shows which way failed.
TEST(CVNRoutines, AMethodValueGoesAsAnArgumentFromAFieldOrByItsOwnName)
{
    // Inside a method: the object's own method named alone, and a field of a method type holding it, each passed
    // where a routine takes the generic TMethod or assigned to one: each is the same value as GetMethod answers, and
    // none of them calls the method.
    const std::u16string declarations =
        u"type\n  TTick = procedure of object;\n"
        u"  TClock = class\n    FHandler: TTick;\n    FCount: Integer;\n    procedure Tick;\n"
        u"    function Start: Integer;\n  end;\nvar\n  c: TClock;\n  n: Integer;\n  h: TMethod;\n"
        u"function Keep(m: TMethod): Integer;\nbegin\n  Result := 0;\n  if m = c.GetMethod('Tick') then\n"
        u"    Result := 1\nend;\n"
        u"procedure TClock.Tick;\nbegin\n  FCount := FCount + 1\nend;\n"
        u"function TClock.Start: Integer;\nbegin\n  FHandler := Tick;\n"
        u"  Result := Keep(FHandler) + Keep(Tick) * 10 + Keep(Self.Tick) * 100;\n  h := FHandler;\n"
        u"  if (FCount = 0) and (h = GetMethod('Tick')) then\n    Result := Result + 1000\nend;\n";
    TRoutineApp app;
    RegisterClassDeclarationClasses(CVNCompilerClasses());
    // Keep compares with a method of the global c, so c has to be assigned before Start is called
    // on it.
    ASSERT_TRUE(app.Compile(declarations, u"c := TClock.Create;\nn := c.Start;\nc.Free")) << app.Messages();
    // The 1 comes from the field FHandler, the 10 from Tick alone and the 100 from Self.Tick. The
    // 1000 needs h to equal the method and FCount to be 0, which would not hold if any of these
    // uses had called Tick.
    EXPECT_EQ(app.Run({u"n"}), (std::vector<std::string>{"1111"}));
}

TEST(CVNRoutines, UnitsAreWrittenInUsesOrderWithTheirBlockFunctions)
{
    TRoutineApp browser(atBrowserApplication);
    // A is added before B although it uses B, so the order in the script has to come from the uses
    // clauses and not from the order in which the units were added.
    TCVNApplicationUnit* unitA = browser.Unit(u"A", u"unit A;\ninterface\nuses B;\nvar\n  Trace: String;\nfunction Twice(n: Integer): Integer;\n"
                       u"implementation\nfunction Twice(n: Integer): Integer;\nbegin\n  Result := Doubled(n)\nend;\n"
                       u"initialization\n  Trace := Log + 'a';\nfinalization\n  Trace := '';\nend.");
    // Trace shows whether B was initialized first: Log is then 'b' when A runs Trace := Log + 'a',
    // and the result is 'ba'.
    TCVNApplicationUnit* unitB = browser.Unit(u"B", u"unit B;\ninterface\nvar\n  Log: String;\nfunction Doubled(n: Integer): Integer;\n"
                       u"implementation\nfunction Doubled(n: Integer): Integer;\nbegin\n  Result := n * 2\nend;\n"
                       u"initialization\n  Log := 'b';\nfinalization\n  Log := '';\nend.");
    // A unit with neither initialization nor finalization, to see that no block function is
    // written for it.
    TCVNApplicationUnit* unitC = browser.Unit(u"C", u"unit C;\ninterface\nvar\n  Unused: Integer;\nimplementation\nend.");
    ASSERT_TRUE(browser.Compile(u"uses A, C;\nvar\n  r: Integer;\n  t: String;\n", u"r := Twice(21);\nt := Trace"))
        << browser.Messages();
    ICVNProgramNodes* nodes = browser.App->MainProgram()->ProgramNodes();
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        // This has to come before any identifier is read in this pass, because the names change
        // with the compressed setting; the names of the program, units and globals are therefore
        // looked up inside the loop.
        nodes->UpdateJavaScriptIdentifiers(compressed);
        TCVNJavaScriptEmitter emitter;
        emitter.SetCompressed(compressed);
        // Makes the emitter write the load and unload functions, whose calls are checked below.
        emitter.SetLoadFunctions(true);
        nodes->EmitJavaScript(emitter);
        const std::string text = U8(emitter.GetText());
        const std::string program = U8(browser.ProgramNode()->GetFullJavaScriptIdentifier());
        // The block functions are named by a dollar sign, the unit's identifier and one of these
        // endings, as in "$" + b + "_init" for the plain script.
        const std::string init = compressed ? "_$ui" : "_init", final = compressed ? "_$uf" : "_final";
        const auto unitName = [](TCVNApplicationUnit* AUnit) {
            return U8(unitkit::TCompiledApp::UnitNode(AUnit)->GetFullJavaScriptIdentifier());
        };
        const std::string a = unitName(unitA), b = unitName(unitB), c = unitName(unitC);
        // B's routine and block functions come before A's; C has no block functions and no calls.
        const size_t doubled = text.find("function " + b + "_"), twice = text.find("function " + a + "_");
        // Routine names begin with the unit's identifier and block functions with a dollar sign,
        // so this search does not hit the block functions.
        EXPECT_LT(doubled, twice) << text;
        EXPECT_LT(text.find("function $" + b + init), text.find("function $" + a + init)) << text;
        EXPECT_EQ(text.find("$" + c + init), std::string::npos) << text;
        // Initialization calls in uses order inside the load function, finalization calls reversed in unload.
        const size_t load = text.find("function " + program + "_" + (compressed ? "$pl" : "load"));
        const size_t unload = text.find("function " + program + "_" + (compressed ? "$pu" : "unload"));
        ASSERT_NE(load, std::string::npos) << text;
        ASSERT_NE(unload, std::string::npos) << text;
        // The search text ends in "();" so that it finds a call; in a function heading the
        // parentheses are followed by the body instead.
        const size_t initB = text.find("$" + b + init + "();"), initA = text.find("$" + a + init + "();");
        const size_t finalA = text.find("$" + a + final + "();"), finalB = text.find("$" + b + final + "();");
        EXPECT_TRUE(load < initB && initB < initA && initA < unload) << text;
        // A is finalized before B, so that the finalization of A can still use what B holds.
        EXPECT_TRUE(unload < finalA && finalA < finalB) << text;
        // Without node the text checks still run for both settings; only the execution is passed
        // over.
        if (!unitkit::NodeAvailable())
            continue;
        const std::string r = U8(browser.Global(u"r")->GetFullJavaScriptIdentifier());
        const std::string t = U8(browser.Global(u"t")->GetFullJavaScriptIdentifier());
        // The script only defines functions until load is called, so the call is appended before
        // the globals are printed. Twice(21) goes through Doubled in B and gives 42, and
        // console.log puts a space between its two arguments.
        EXPECT_EQ(RunScripts({text + program + "_" + (compressed ? "$pl" : "load") + "();\nconsole.log(" + r +
                              ", JSON.stringify(" + t + "));\n"}),
                  "42 \"ba\"\n");
    }
}

// Runs one project folder through both builds and expects equal globals and equal printed output.
TEST(CVNRoutines, TheProjectRunnerGivesTheSameGlobalsFromBothBuilds)
{
    const std::string folder = std::string(CVN_TEST_DATA_DIR) + "/projects/shapes";
    const std::vector<std::u16string> globals = {u"Total", u"Largest", u"Names"};
    const std::vector<std::string> expected = {"39", "39", "\"square,triangle,hexagon\""};
    const projectrunner::TProjectRun server = projectrunner::RunProjectFolder(folder, atServerApplication, globals);
    // Compilation is asserted first so that a broken project reports its messages and not a list
    // of missing globals.
    ASSERT_TRUE(server.Compiled) << server.Messages;
    EXPECT_EQ(server.Globals, expected) << server.Output;
    // The output is the text as the program prints it, so the names carry no quotes here, while
    // the global Names above is in JSON form.
    EXPECT_EQ(server.Output, "square,triangle,hexagon 39\n");
    if (!unitkit::NodeAvailable())
        GTEST_SKIP() << "node is not installed";
    const projectrunner::TProjectRun browser = projectrunner::RunProjectFolder(folder, atBrowserApplication, globals);
    ASSERT_TRUE(browser.Compiled) << browser.Messages;
    EXPECT_EQ(browser.Globals, expected) << browser.Output;
    EXPECT_EQ(browser.Output, "square,triangle,hexagon 39\n");
}

// B.P swaps its arguments on the way to the ancestor, which makes a mistake in their order
// visible.
TEST(CVNRoutines, InheritedCallsPassSelfAndTheirArguments)
{
    const std::u16string declarations =
        u"type\n  A = class\n    procedure P(x, y: Integer); virtual;\n  end;\n"
        u"  B = class(A)\n    procedure P(x, y: Integer); override;\n  end;\nvar\n  o: A;\n  m, n: Integer;\n"
        u"procedure A.P(x, y: Integer);\nbegin\n  m := x * 10 + y\nend;\n"
        u"procedure B.P(x, y: Integer);\nbegin\n  inherited P(y, x);\n  n := x\nend;\n";
    const std::u16string body = u"o := B.Create;\no.P(2, 3)";
    TRoutineApp app;
    RegisterClassDeclarationClasses(CVNCompilerClasses());
    ASSERT_TRUE(app.Compile(declarations, body)) << app.Messages();
    // o.P(2, 3) reaches B.P although o is declared as A. The inherited call gets 3 and 2, so m is
    // 3 * 10 + 2 = 32; unswapped arguments would give 23. n keeps the x of B.P itself, 2.
    EXPECT_EQ(app.Run({u"m", u"n"}), (std::vector<std::string>{"32", "2"}));

    // The ancestor's method on the prototype, called with the instance and then the arguments.
    TRoutineApp browser(atBrowserApplication);
    RegisterClassDeclarationClasses(CVNCompilerClasses());
    ASSERT_TRUE(browser.Compile(declarations, body)) << browser.Messages();
    for (bool compressed : {false, true}) {
        const std::string script = browser.Script(compressed, {u"m"});
        // The compressed script has no space after a comma, and the search text and the cut of the
        // second argument below both allow for that.
        const std::string blank = compressed ? "" : " ";
        const std::string head = ".call($t," + blank;
        const size_t at = script.find(head);
        ASSERT_NE(at, std::string::npos) << script;
        // Searches backwards from the call, so it finds the prototype access nearest before it.
        const size_t prototype = script.rfind(".$p.", at);
        ASSERT_NE(prototype, std::string::npos) << script;
        // ".call" is 5 characters long, so the first separator after the prototype must be the
        // parenthesis that opens this call. Any earlier one would mean that something other than a
        // plain name stands between.
        EXPECT_EQ(script.find_first_of(" ;(\r\n", prototype), at + 5) << script; // ".$p.name.call("
        // Two arguments after the instance: y and x, each a name.
        const size_t end = script.find(");", at);
        ASSERT_NE(end, std::string::npos) << script;
        const std::string arguments = script.substr(at + head.size(), end - at - head.size());
        const size_t comma = arguments.find(',');
        ASSERT_NE(comma, std::string::npos) << arguments;
        // A further comma or a parenthesis would mean a third argument or an expression in place
        // of a name.
        EXPECT_EQ(arguments.find_first_of(",()", comma + 1), std::string::npos) << arguments;
        // The two names must differ, or the same parameter would have been passed twice.
        EXPECT_NE(arguments.substr(0, comma), arguments.substr(comma + 1 + blank.size())) << arguments;
    }
}

TEST(CVNRoutines, WithStatementsResolveNamesAsMembersOfTheirExpression)
{
    const std::u16string declarations = u"type\n  TPoint = class\n  public\n    X, Y: Integer;\n  end;\nvar\n"
                                        u"  p: TPoint;\n  a, b: Integer;\n";
    // Inside the with block X and Y belong to p, while b is still the global 10. So Y becomes 11
    // and a becomes 3 * 100 + 11 = 311.
    const std::u16string body = u"p := TPoint.Create;\nb := 10;\nwith p do begin\n  X := 3;\n  Y := b + 1\nend;\n"
                                u"a := p.X * 100 + p.Y";
    TRoutineApp app;
    RegisterClassDeclarationClasses(CVNCompilerClasses());
    ASSERT_TRUE(app.Compile(declarations, body)) << app.Messages();
    // Only names the type has are qualified; the others (b) are found as before.
    EXPECT_EQ(app.Run({u"a"}), std::vector<std::string>{"311"});

    const struct {
        const char16_t* Body;
        const char* Messages;
    } errors[] = {
        {u"with a do\n  b := 1", "11:6 Invalid expression type found, expected class instance, external class "
                                 "instance, class type, or external class type\n"},
        {u"with p do\n  Z := 1", "12:3 Expected a variable, parameter, constant, property, or type reference, "
                                 "instead found Z\n"},
    };
    for (const auto& test : errors) {
        SCOPED_TRACE(U8(test.Body));
        TRoutineApp bad;
        RegisterClassDeclarationClasses(CVNCompilerClasses());
        bad.Compile(declarations, test.Body);
        EXPECT_EQ(bad.Messages(), test.Messages);
    }

    TRoutineApp browser(atBrowserApplication);
    RegisterClassDeclarationClasses(CVNCompilerClasses());
    ASSERT_TRUE(browser.Compile(declarations, body)) << browser.Messages();
    // Written literally; the member names inside take no qualifier.
    const std::string script = browser.Script(false, {u"a"});
    const std::string b = U8(browser.Global(u"b")->GetFullJavaScriptIdentifier());
    // The comparison is exact, down to the three spaces of indent and the line ends. x and y stand
    // bare because the JavaScript with statement finds them on the object, while the global b
    // needs its full identifier.
    EXPECT_NE(script.find("with (" + U8(browser.Global(u"p")->GetFullJavaScriptIdentifier()) + ")\r\n{\r\n   x = 3;\r\n"
                          "   y = (" + b + " + 1);\r\n}"),
              std::string::npos)
        << script;
    // The text above is compared for the plain script only; running both shows that the compressed
    // names still resolve inside the with block.
    if (unitkit::NodeAvailable()) {
        for (bool compressed : {false, true})
            EXPECT_EQ(RunScripts({browser.Script(compressed, {u"a"})}), "311\n") << compressed;
    }
}
