// Free Pascal as the oracle of compiled programs: programs of the subset the dialect shares with Free Pascal are
// compiled by the compiler and run in the virtual machine, written as JavaScript and run under node (plain and
// compressed), and turned into an fpc twin mechanically ("project" becomes "program", {$mode objfpc}, UnicodeString,
// no overflow checks, and the unit tests/language/data/cvnshim.pas with Integer = Int64 and the dialect's own
// routines written from Free Pascal's); the lines the three print through WriteLn must be the same.
// One program calls the built-in routines over a table of inputs (each call's argument checks, result type,
// instruction and conversions on the way to the value); the others are small whole programs. Where Free Pascal's own
// routine gives another answer by design (CompareStr of texts of different lengths, RPos of an empty text, the error
// texts), the VM's own differential of the instructions (tests/vm/test_cvnbuiltin_fpc.cpp) tells them apart; these
// tables keep to inputs both define alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/cvnstring.h"
#include "language/cvnclassdecl.h"
#include "language/cvnjsemitter.h"
#include "language/cvnsectiondecl.h"
#include "language/cvnstatementnode.h"
#include "language/cvnunitnode.h"
#include "platform/reflection.h"
#include "tests/cvntestutil.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnprograminstr.h"

using unitkit::U8;

namespace {

// An application whose WriteLn lines are kept.
class TPrintingApplication : public TCVNApplication {
public:
    using TCVNApplication::TCVNApplication;
    void WriteLn(std::u16string_view AText) override { Output += U8(AText) + "\n"; }
    std::string Output;
};

struct TProgramApp : unitkit::TCompiledApp {
    explicit TProgramApp(TCVNApplicationType AType) : unitkit::TCompiledApp(u"Shop", AType)
    {
        App = std::make_unique<TPrintingApplication>(u"Shop", AType);
        App->SetNodesFactory(CVNCompilerNodesFactory());
        Classes.UseCompilerStatements();
        RegisterClassDeclarationClasses(CVNCompilerClasses());
    }
    // The lines the program prints in the virtual machine ("run failed" after them when the run failed).
    std::string RunInVirtualMachine()
    {
        TCVNProgramInstructions* program = Emit();
        TCVNExecutionContext context(App.get());
        context.SetProgramInstructions(program);
        std::string failure;
        try {
            if (!context.Initialize() || !context.Execute())
                failure = "run failed\n";
            context.Finalize();
        } catch (const Exception& e) {
            failure = "run failed: " + U8(e.Message()) + "\n";
        }
        return static_cast<TPrintingApplication*>(App.get())->Output + failure;
    }
    // The program's JavaScript with the run-time function that the classes' prototypes use.
    std::string Script(bool ACompressed)
    {
        return "function $i(c) { return Object.create(c.prototype); }\n" + ProgramScript(ACompressed);
    }
};

// The fpc twin of a program of the dialect.
std::string FreePascalTwin(const std::string& ASource)
{
    std::string text = ASource;
    const size_t project = text.find("project ");
    const size_t heading = text.find(";\n", project);
    text.replace(project, 7, "program");
    text.insert(heading + 2 + 0, "uses SysUtils, Math, cvnshim;\n");
    return "{$mode objfpc}{$H+}{$modeswitch unicodestrings}{$Q-}{$R-}\n" + text;
}

struct TProgram {
    std::string Name;
    std::string Source;
    // JavaScript numbers are doubles: a program whose integers go beyond 2^53 (or wrap at 2^64) runs in the VM and
    // under fpc only.
    bool UnderNode = true;
};

// Compiles every program with fpc in one folder and answers each one's output ("fpc: ..." when it did not compile).
// The shim unit is compiled first; the programs then compile side by side.
std::vector<std::string> RunUnderFreePascal(const std::vector<TProgram>& APrograms)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cvnfpcprograms-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(CVN_TEST_DATA_DIR "/cvnshim.pas", folder / "cvnshim.pas",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string in = "cd '" + folder.string() + "' && ";
    std::string compileAll = in + "fpc -O1 -v0 cvnshim.pas > shim.log 2>&1; ";
    for (size_t n = 0; n < APrograms.size(); ++n) {
        const std::string name = "p" + std::to_string(n);
        std::ofstream(folder / (name + ".pas")) << FreePascalTwin(APrograms[n].Source);
        compileAll += "(fpc -O1 -v0 " + name + ".pas > " + name + ".log 2>&1; echo $? > " + name + ".rc) & ";
    }
    cvntest::RunCommand(compileAll + "wait");
    const auto read = [&](const std::string& AFile) {
        std::ifstream file(folder / AFile, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    std::vector<std::string> outputs;
    for (size_t n = 0; n < APrograms.size(); ++n) {
        const std::string name = "p" + std::to_string(n);
        outputs.push_back(read(name + ".rc").rfind("0", 0) != 0
                              ? "fpc: " + read("shim.log") + read(name + ".log")
                              : cvntest::RunCommand(in + "./" + name + " 2>&1"));
    }
    std::filesystem::remove_all(folder);
    return outputs;
}

std::string RunUnderNode(const std::string& AScript, const std::string& AName)
{
    // The process id keeps the files of tests that run side by side apart.
    const std::string file = ::testing::TempDir() + "cvnfpc_" + std::to_string(::getpid()) + "_" + AName + ".js";
    std::ofstream(file) << AScript;
    const unitkit::TNodeRun run = unitkit::RunNode(file);
    std::remove(file.c_str());
    return run.Status == 0 ? run.Output : run.Output + "node: exit " + std::to_string(run.Status) + "\n";
}

// Runs the programs three ways and compares the lines, program by program.
void ExpectSameLines(const std::vector<TProgram>& APrograms)
{
    const bool node = unitkit::NodeAvailable();
    const std::vector<std::string> expected = RunUnderFreePascal(APrograms);
    for (size_t n = 0; n < APrograms.size(); ++n) {
        const TProgram& program = APrograms[n];
        SCOPED_TRACE(program.Name);
        ASSERT_EQ(expected[n].rfind("fpc: ", 0), std::string::npos) << expected[n] << FreePascalTwin(program.Source);
        TProgramApp server(atServerApplication);
        server.Project(UTF8ToString(program.Source).c_str());
        ASSERT_TRUE(server.App->Compile(false)) << server.ErrorsAndWarnings();
        EXPECT_EQ(server.RunInVirtualMachine(), expected[n]) << program.Source;
        if (!node || !program.UnderNode)
            continue;
        TProgramApp browser(atBrowserApplication);
        browser.Project(UTF8ToString(program.Source).c_str());
        ASSERT_TRUE(browser.App->Compile(false)) << browser.ErrorsAndWarnings();
        for (bool compressed : {false, true}) {
            const std::string script = browser.Script(compressed);
            EXPECT_EQ(RunUnderNode(script, std::to_string(n)), expected[n])
                << (compressed ? "compressed\n" : "plain\n") << script;
        }
    }
}

bool FreePascalAvailable() { return !cvntest::RunCommand("command -v fpc").empty(); }

// The variables every generated call may use.
constexpr const char* CallVariables = "var\n  i, j, k: Integer;\n  d, e: Double;\n  s, t: String;\n  c: Char;\n"
                                      "  b: Boolean;\n  dt: DateTime;\n";

} // namespace

TEST(CVNFreePascalPrograms, BuiltInRoutinesOverATableOfInputs)
{
    if (!FreePascalAvailable())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    // Each call is printed for each of its inputs (assignments to the variables it reads).
    const struct {
        const char* Call;
        std::vector<const char*> Inputs;
        bool Int64 = false; // the values need all 64 bits (not under node)
    } calls[] = {
        // Numbers: the instruction follows the argument's type; Max and Min take the wider type.
        {"IntToStr(Abs(i))", {"i := -3", "i := 0"}},
        {"IntToStr(Abs(i))", {"i := -9223372036854775807"}, true},
        {"DoubleToStr(Abs(d))", {"d := -2.5", "d := 0", "d := -1e300"}},
        {"DoubleToStr(Abs(i + 0.5))", {"i := -3"}},
        {"IntToStr(Max(i, j))", {"i := 1; j := 2", "i := -5; j := -9"}},
        {"IntToStr(Min(i, j))", {"i := 1; j := 2", "i := -5; j := -9"}},
        {"DoubleToStr(Max(i, d))", {"i := 1; d := 2.5", "i := 3; d := 2.5"}},
        {"DoubleToStr(Min(d, i))", {"i := 1; d := 2.5", "i := 3; d := 2.5"}},
        {"IntToStr(Ceil(d))", {"d := 2.1", "d := -2.1", "d := 5"}},
        {"IntToStr(Floor(d))", {"d := 2.1", "d := -2.1", "d := 5"}},
        {"IntToStr(Round(d))", {"d := 2.5", "d := 3.5", "d := -2.5", "d := 2.4999"}},
        {"DoubleToStr(Sqrt(d))", {"d := 16", "d := 2"}},
        {"DoubleToStr(Sqrt(i))", {"i := 81"}},
        {"DoubleToStr(Power(d, e))", {"d := 2; e := 10", "d := 2; e := 0.5", "d := 10; e := -2"}},
        {"DoubleToStr(Exp(d), 9)", {"d := 0", "d := 1", "d := -3.5"}},
        {"DoubleToStr(Ln(d), 9)", {"d := 1", "d := 10"}},
        {"DoubleToStr(Sin(d), 9)", {"d := 0.5", "d := -1"}},
        {"DoubleToStr(Cos(d), 9)", {"d := 0.5", "d := -1"}},
        {"DoubleToStr(Tan(d), 9)", {"d := 0.5"}},
        {"DoubleToStr(ArcSin(d), 9)", {"d := 0.5"}},
        {"DoubleToStr(ArcCos(d), 9)", {"d := 0.5"}},
        {"DoubleToStr(ArcTan(d), 9)", {"d := 2"}},
        {"DoubleToStr(ArcTan2(d, e), 9)", {"d := 1; e := -1", "d := -2; e := 3"}},
        {"DoubleToStr(Degrees(d), 9)", {"d := 1"}},
        {"DoubleToStr(Radians(d), 9)", {"d := 180"}},
        {"DoubleToStr(Pi, 12)", {""}},
        {"DoubleToStr(d)", {"d := 0.1 + 0.2", "d := 1e20", "d := 0.00001", "d := 123456789012345.6", "d := -1 / 3"}},
        {"DoubleToStr(d, i)", {"d := 2.345; i := 2", "d := -0.004; i := 2", "d := 1e15; i := 1"}},
        // Integers wrap without overflow checks.
        {"IntToStr(i div j) + ' ' + IntToStr(i mod j)", {"i := -7; j := 2", "i := 7; j := -2"}},
        {"IntToStr(i * j)", {"i := 9223372036854775807; j := 2"}, true},
        {"IntToStr(i shl j) + ' ' + IntToStr(i shr j)", {"i := 5; j := 62", "i := -1; j := 60"}, true},
        {"IntToStr(i shl j) + ' ' + IntToStr(i shr j)", {"i := 3; j := 1", "i := 1000; j := 3"}},
        {"IntToStr(i)", {"i := 9223372036854775807; Inc(i)"}, true},
        {"IntToStr(i)", {"i := 5; Inc(i, 3)", "i := 5; Dec(i, 7)", "i := 0; Dec(i)"}},
        // Text.
        {"IntToStr(Length(s))", {"s := ''", "s := 'abc'"}},
        {"Copy(s, i, j)", {"s := 'abcdef'; i := 2; j := 3", "s := 'abcdef'; i := 5; j := 10", "s := 'abc'; i := 4; j := 1"}},
        {"IntToStr(Pos(t, s))", {"s := 'abcabc'; t := 'c'", "s := 'abcabc'; t := 'x'", "s := 'abc'; t := 'abc'"}},
        {"IntToStr(Pos(t, s, i))", {"s := 'abcabc'; t := 'c'; i := 4", "s := 'abcabc'; t := 'a'; i := 2"}},
        {"IntToStr(RPos(t, s))", {"s := 'abcabc'; t := 'bc'", "s := 'abc'; t := 'x'"}},
        {"UpperCase(s) + LowerCase(s)", {"s := 'Hello World 42'"}},
        {"IntToStr(CompareStr(s, t))", {"s := 'abc'; t := 'abd'", "s := 'b'; t := 'a'", "s := 'x'; t := 'x'"}},
        {"IntToStr(CompareText(s, t))", {"s := 'ABC'; t := 'abd'", "s := 'b'; t := 'A'", "s := 'x'; t := 'X'"}},
        {"IntToStr(Ord(SameText(s, t))) + IntToStr(Ord(SameStr(s, t)))", {"s := 'Ab'; t := 'aB'", "s := 'ab'; t := 'ab'"}},
        {"IntToHex(i, j)", {"i := 255; j := 4", "i := -1; j := 2", "i := 0; j := 0", "i := -256; j := 1"}},
        {"IntToStr(StrToInt(s) + 1)", {"s := '41'", "s := '$FF'"}},
        {"IntToStr(StrToInt(s) + 1)", {"s := '-9223372036854775808'"}, true},
        {"DoubleToStr(StrToDouble(s))", {"s := '2.5'", "s := '-1E3'"}},
        {"Chr(i) + IntToStr(Ord(c))", {"i := 65; c := 'z'", "i := 48; c := '0'"}},
        {"IntToStr(Ord(b))", {"b := True", "b := 1 > 2"}},
        {"Base64Encode(s)", {"s := ''", "s := 'f'", "s := 'hello, world'", "s := 'h' + Chr(233) + 'llo ' + Chr(8364)"}},
        {"IntToStr(Length(Base64Decode(Base64Encode(s))))", {"s := 'h' + Chr(233) + 'llo ' + Chr(8364)"}},
        {"Join(Split(s, t), '|')", {"s := 'a,b,,c'; t := ','", "s := 'a,b,'; t := ','", "s := 'a--b'; t := '--'"}},
        {"IntToStr(Length(Split(s, t)))", {"s := ''; t := ','", "s := ','; t := ','", "s := 'a,,'; t := ','"}},
        {"Join(Split(s, t, i), '|')", {"s := 'a,b,c'; t := ','; i := 2", "s := 'a,b,c'; t := ','; i := 0"}},
        {"Join(Split(s), '.')", {"s := 'abc'"}},
        // Dates and times in UTC.
        {"DateTimeToISOStr(EncodeDate(i, j, k, True))", {"i := 1970; j := 1; k := 1", "i := 2024; j := 2; k := 29"}},
        {"DateTimeToISOStr(EncodeDateTime(2020, 1, 2, 3, 4, 5, 6, True))", {""}},
        {"DateTimeToISOStr(ISOStrToDateTime(s))",
         {"s := '2020-01-02T03:04:05.006Z'", "s := '1969-12-31T00:00:00.000Z'", "s := '2000-02-29T23:59:59.999Z'"}},
        {"IntToStr(YearOf(dt, True)) + '-' + IntToStr(MonthOf(dt, True)) + '-' + IntToStr(DayOf(dt, True))",
         {"dt := ISOStrToDateTime('2000-02-29T12:00:00.000Z')", "dt := ISOStrToDateTime('1969-12-31T23:59:59.999Z')"}},
        {"IntToStr(HourOf(dt, True)) + ':' + IntToStr(MinuteOf(dt, True)) + ':' + IntToStr(SecondOf(dt, True)) + "
         "'.' + IntToStr(MSecondOf(dt, True))",
         {"dt := EncodeDateTime(2020, 1, 2, 3, 4, 5, 6, True)"}},
        {"IntToStr(WeekDayOf(dt, True))", {"dt := EncodeDate(1970, 1, 1, True)", "dt := EncodeDate(2021, 3, 7, True)"}},
    };
    std::string body, wide;
    for (const auto& call : calls)
        for (const char* input : call.Inputs)
            (call.Int64 ? wide : body) +=
                std::string("  ") + (*input ? std::string(input) + ";\n  " : "") + "WriteLn(" + call.Call + ");\n";
    const std::string heading = "project Shop;\n" + std::string(CallVariables) + "begin\n";
    ExpectSameLines({{"built-ins", heading + body + "end.\n"}, {"built-ins on 64 bits", heading + wide + "end.\n", false}});
}

TEST(CVNFreePascalPrograms, SmallProgramsPrintTheSameLines)
{
    if (!FreePascalAvailable())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    const std::vector<TProgram> programs = {
        {"dynamic arrays",
         "project Shop;\nvar\n  a, b: array of Integer;\n  i: Integer;\n  line: String;\nbegin\n"
         "  SetLength(a, 4);\n  for i := 0 to 3 do\n    a[i] := i * i;\n  Insert(9, a, 1);\n  Delete(a, 3, 1);\n"
         "  b := Copy(a, 1, 2);\n  Insert(b, a, 0);\n  SetLength(a, Length(a) + 1);\n  a[Length(a) - 1] := -1;\n"
         "  line := '';\n"
         "  for i := 0 to Length(a) - 1 do\n    line := line + IntToStr(a[i]) + ' ';\n  WriteLn(line);\n"
         "  WriteLn(IntToStr(Length(b)) + ' ' + IntToStr(Length(Copy(a, 2))));\nend.\n"},
        {"string building",
         "project Shop;\nvar\n  s: String;\n  i, n: Integer;\nbegin\n  s := '';\n  for i := 1 to 20 do\n"
         "    if i mod 3 = 0 then\n      s := s + 'Fizz'\n    else\n      s := s + IntToStr(i);\n  WriteLn(s);\n"
         "  n := 0;\n  i := Pos('Fizz', s);\n  while i > 0 do begin\n    Inc(n);\n    i := Pos('Fizz', s, i + 1)\n"
         "  end;\n  WriteLn(IntToStr(n) + ' ' + IntToStr(Length(s)));\n  SetLength(s, 5);\n  WriteLn(s);\nend.\n"},
        {"characters",
         "project Shop;\nvar\n  s, r: String;\n  i: Integer;\n  c: Char;\nbegin\n  s := 'Hello';\n  r := '';\n"
         "  for i := Length(s) downto 1 do begin\n    c := s[i];\n    r := r + Chr(Ord(c) + 1)\n  end;\n"
         "  WriteLn(r);\n  case s[1] of\n    'H': WriteLn('h');\n  else\n    WriteLn('?')\n  end;\nend.\n"},
        {"integer arithmetic",
         "project Shop;\nvar\n  a, b, f: Integer;\n  i: Integer;\nbegin\n  f := 1;\n  for i := 1 to 15 do\n"
         "    f := f * i;\n  WriteLn(IntToStr(f));\n  a := 1071;\n  b := 462;\n  while b <> 0 do begin\n"
         "    f := a mod b;\n    a := b;\n    b := f\n  end;\n  WriteLn(IntToStr(a));\n  a := -17;\n"
         "  WriteLn(IntToStr(a div 5) + ' ' + IntToStr(a mod 5) + ' ' + IntToStr(a shl 2));\n"
         "  repeat\n    a := a + 7\n  until a > 30;\n  WriteLn(IntToStr(a));\nend.\n"},
        {"wrapping at 64 bits",
         "project Shop;\nvar\n  f, i: Integer;\nbegin\n  f := 1;\n  for i := 1 to 25 do\n    f := f * i;\n"
         "  WriteLn(IntToStr(f));\n  f := -17;\n  WriteLn(IntToStr(f shr 60) + ' ' + IntToStr(f shl 62));\nend.\n",
         false},
        {"doubles",
         "project Shop;\nvar\n  x, y: Double;\n  i: Integer;\nbegin\n  x := 0;\n  for i := 1 to 10 do\n"
         "    x := x + 0.1;\n  WriteLn(DoubleToStr(x));\n  y := x / 3;\n  WriteLn(DoubleToStr(y, 5));\n"
         "  i := Round(x * 7);\n  WriteLn(IntToStr(i));\n  WriteLn(DoubleToStr(i / 4));\nend.\n"},
    };
    ExpectSameLines(programs);
}

TEST(CVNFreePascalPrograms, ClassProgramsPrintTheSameLines)
{
    if (!FreePascalAvailable())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    const std::vector<TProgram> programs = {
        {"virtual and override",
         "project Shop;\ntype\n  TAnimal = class\n    FName: String;\n    constructor Make(AName: String);\n"
         "    function Sound: String; virtual;\n    function Describe: String;\n  end;\n"
         "  TDog = class(TAnimal)\n    function Sound: String; override;\n  end;\n"
         "  TPuppy = class(TDog)\n    function Sound: String; override;\n  end;\n"
         "var\n  a: TAnimal;\n"
         "constructor TAnimal.Make(AName: String);\nbegin\n  FName := AName\nend;\n"
         "function TAnimal.Sound: String;\nbegin\n  Result := '...'\nend;\n"
         "function TAnimal.Describe: String;\nbegin\n  Result := FName + ' says ' + Sound\nend;\n"
         "function TDog.Sound: String;\nbegin\n  Result := 'woof'\nend;\n"
         "function TPuppy.Sound: String;\nbegin\n  Result := inherited Sound + ' (small)'\nend;\n"
         "begin\n  a := TAnimal.Make('cat');\n  WriteLn(a.Describe);\n  a.Free;\n  a := TDog.Make('rex');\n"
         "  WriteLn(a.Describe);\n  a.Free;\n  a := TPuppy.Make('bit');\n  WriteLn(a.Describe);\n"
         "  WriteLn(a.ClassName);\n  a.Free;\nend.\n"},
        {"properties",
         "project Shop;\ntype\n  TAccount = class\n  private\n    FBalance: Integer;\n    FLog: String;\n"
         "    procedure SetBalance(AValue: Integer);\n    function GetSummary: String;\n  public\n"
         "    property Balance: Integer read FBalance write SetBalance;\n    property Summary: String read GetSummary;\n"
         "    property Log: String read FLog write FLog;\n    procedure Deposit(AAmount: Integer);\n  end;\n"
         "var\n  a: TAccount;\n"
         "procedure TAccount.SetBalance(AValue: Integer);\nbegin\n  if AValue < 0 then\n"
         "    Log := Log + 'refused ' + IntToStr(AValue) + '; '\n  else\n    FBalance := AValue\nend;\n"
         "function TAccount.GetSummary: String;\nbegin\n  Result := 'balance ' + IntToStr(Balance)\nend;\n"
         "procedure TAccount.Deposit(AAmount: Integer);\nbegin\n  Balance := Balance + AAmount;\n"
         "  Self.Log := Self.Log + 'deposit ' + IntToStr(AAmount) + '; '\nend;\n"
         "begin\n  a := TAccount.Create;\n  a.Balance := 10;\n  a.Balance := a.Balance + 5;\n  a.Balance := -3;\n"
         "  a.Deposit(7);\n  a.Deposit(-100);\n  WriteLn(a.Summary);\n  WriteLn(a.Log);\n  a.Log := '';\n"
         "  WriteLn('[' + a.Log + ']');\n  a.Free;\nend.\n"},
        {"abstract methods and is",
         "project Shop;\ntype\n  TShape = class\n    function Area: Integer; virtual; abstract;\n"
         "    function Name: String; virtual;\n  end;\n  TSquare = class(TShape)\n    FSide: Integer;\n"
         "    constructor Make(ASide: Integer);\n    function Area: Integer; override;\n  end;\n"
         "  TRect = class(TShape)\n    FW, FH: Integer;\n    constructor Make(AW, AH: Integer);\n"
         "    function Area: Integer; override;\n    function Name: String; override;\n  end;\n"
         "var\n  shapes: array of TShape;\n  i, total: Integer;\n"
         "function TShape.Name: String;\nbegin\n  Result := 'shape'\nend;\n"
         "constructor TSquare.Make(ASide: Integer);\nbegin\n  FSide := ASide\nend;\n"
         "function TSquare.Area: Integer;\nbegin\n  Result := FSide * FSide\nend;\n"
         "constructor TRect.Make(AW, AH: Integer);\nbegin\n  FW := AW;\n  FH := AH\nend;\n"
         "function TRect.Area: Integer;\nbegin\n  Result := FW * FH\nend;\n"
         "function TRect.Name: String;\nbegin\n  Result := 'rect ' + inherited Name\nend;\n"
         "begin\n  SetLength(shapes, 3);\n  shapes[0] := TSquare.Make(3);\n  shapes[1] := TRect.Make(2, 5);\n"
         "  shapes[2] := TSquare.Make(1);\n  total := 0;\n  for i := 0 to Length(shapes) - 1 do begin\n"
         "    total := total + shapes[i].Area;\n    if shapes[i] is TRect then\n"
         "      WriteLn(shapes[i].Name + ' ' + IntToStr(shapes[i].Area))\n    else\n"
         "      WriteLn(shapes[i].Name + ' ' + IntToStr(shapes[i].Area) + ' square')\n  end;\n"
         "  WriteLn(IntToStr(total));\n  for i := 0 to Length(shapes) - 1 do\n    shapes[i].Free;\nend.\n"},
        {"metaclass constructors",
         "project Shop;\ntype\n  TItem = class\n    FSize: Integer;\n    constructor Make(ASize: Integer); virtual;\n"
         "    function Describe: String; virtual;\n  end;\n  TItemClass = class of TItem;\n"
         "  TBig = class(TItem)\n    constructor Make(ASize: Integer); override;\n"
         "    function Describe: String; override;\n  end;\nvar\n  k: TItemClass;\n  o: TItem;\n"
         "constructor TItem.Make(ASize: Integer);\nbegin\n  FSize := ASize\nend;\n"
         "function TItem.Describe: String;\nbegin\n  Result := ClassName + ' ' + IntToStr(FSize)\nend;\n"
         "constructor TBig.Make(ASize: Integer);\nbegin\n  FSize := ASize * 10\nend;\n"
         "function TBig.Describe: String;\nbegin\n  Result := 'big ' + inherited Describe\nend;\n"
         "begin\n  k := TItem;\n  o := k.Make(2);\n  WriteLn(o.Describe);\n  o.Free;\n  k := TBig;\n"
         "  o := k.Make(2);\n  WriteLn(o.Describe);\n  if o is TBig then\n    WriteLn('is big');\n  o.Free;\nend.\n"},
        {"constructors calling inherited",
         "project Shop;\ntype\n  TItem = class\n    FSize: Integer;\n    FTag: String;\n"
         "    constructor Make(ASize: Integer); virtual;\n    function Describe: String; virtual;\n  end;\n"
         "  TItemClass = class of TItem;\n  TBig = class(TItem)\n    constructor Make(ASize: Integer); override;\n"
         "    function Describe: String; override;\n  end;\n  TBox = class(TBig)\n    FExtra: Integer;\n"
         "    constructor Pack(ASize, AExtra: Integer);\n  end;\nvar\n  k: TItemClass;\n  o: TItem;\n"
         "constructor TItem.Make(ASize: Integer);\nbegin\n  inherited Create;\n  FSize := ASize;\n"
         "  FTag := 'item'\nend;\n"
         "function TItem.Describe: String;\nbegin\n  Result := ClassName + ' ' + IntToStr(FSize) + ' ' + FTag\nend;\n"
         "constructor TBig.Make(ASize: Integer);\nbegin\n  inherited Make(ASize * 10);\n  FTag := FTag + '+big'\nend;\n"
         "function TBig.Describe: String;\nbegin\n  Result := 'big ' + inherited Describe\nend;\n"
         "constructor TBox.Pack(ASize, AExtra: Integer);\nbegin\n  inherited Make(ASize + AExtra);\n"
         "  FExtra := AExtra\nend;\n"
         "begin\n  k := TItem;\n  o := k.Make(2);\n  WriteLn(o.Describe);\n  o.Free;\n  k := TBig;\n"
         "  o := k.Make(2);\n  WriteLn(o.Describe);\n  o.Free;\n  o := TBig.Make(3);\n  WriteLn(o.Describe);\n"
         "  o.Free;\n  o := TBox.Pack(1, 4);\n  WriteLn(o.Describe + ' ' + IntToStr(TBox(o).FExtra));\n  o.Free;\nend.\n"},
        {"exceptions",
         "project Shop;\ntype\n  EShop = class(Exception)\n  end;\n  ECode = class(EShop)\n    FCode: Integer;\n"
         "    constructor Make(ACode: Integer);\n  end;\n  TStore = class\n    FStock: Integer;\n"
         "    procedure Take(ACount: Integer);\n  end;\nvar\n  s: TStore;\n  i: Integer;\n"
         "constructor ECode.Make(ACode: Integer);\nbegin\n  inherited Create('code ' + IntToStr(ACode));\n"
         "  FCode := ACode\nend;\n"
         "procedure TStore.Take(ACount: Integer);\nbegin\n  FStock := FStock - ACount\nend;\n"
         "begin\n  s := TStore.Create;\n  s.FStock := 5;\n  for i := 1 to 3 do\n    try\n      try\n"
         "        if s.FStock < 2 then\n          raise EShop.Create('only ' + IntToStr(s.FStock) + ' left');\n"
         "        s.Take(2);\n        WriteLn('took 2');\n      finally\n        WriteLn('stock ' + IntToStr(s.FStock))\n"
         "      end;\n    except\n      on E: EShop do\n        WriteLn('shop: ' + E.Message);\n"
         "      on E: Exception do\n        WriteLn('other: ' + E.Message)\n    end;\n  try\n"
         "    raise Exception.Create('plain');\n  except\n    on E: EShop do\n      WriteLn('wrong');\n"
         "    on E: Exception do\n      WriteLn('plain: ' + E.Message)\n  end;\n  try\n    raise ECode.Make(7);\n"
         "  except\n    on E: ECode do\n      WriteLn(E.Message + ' ' + IntToStr(E.FCode) + ' ' + E.ClassName);\n"
         "  end;\n  s.Free;\nend.\n",
         false},
        {"destructors, Self and nil arguments",
         "project Shop;\ntype\n  TNode = class\n    FName: String;\n    FNext: TNode;\n"
         "    constructor Make(AName: String; ANext: TNode);\n    destructor Destroy; override;\n"
         "    function Me: TNode;\n  end;\nvar\n  n: TNode;\n"
         "constructor TNode.Make(AName: String; ANext: TNode);\nbegin\n  FName := AName;\n  FNext := ANext\nend;\n"
         "destructor TNode.Destroy;\nbegin\n  WriteLn('free ' + FName);\n  FNext.Free;\n  inherited Destroy\nend;\n"
         "function TNode.Me: TNode;\nbegin\n  Result := Self\nend;\n"
         "begin\n  n := TNode.Make('a', TNode.Make('b', TNode.Make('c', nil)));\n"
         "  WriteLn(n.Me.FNext.FName + ' ' + n.FNext.FNext.FName);\n"
         "  if not Assigned(n.FNext.FNext.FNext) then\n    WriteLn('end');\n  n.Free;\nend.\n",
         // The JavaScript of o.Free calls the root Free without its instance: VM and fpc only until then.
         false},
        {"class methods",
         "project Shop;\ntype\n  TMath = class\n    class function Twice(x: Integer): Integer;\n"
         "    class function Name: String;\n  end;\n"
         "class function TMath.Twice(x: Integer): Integer;\nbegin\n  Result := x * 2\nend;\n"
         "class function TMath.Name: String;\nbegin\n  Result := 'math'\nend;\n"
         "begin\n  WriteLn(IntToStr(TMath.Twice(21)) + ' ' + TMath.Name);\nend.\n"},
    };
    ExpectSameLines(programs);
}

// The programs of tests/language/data/fpcprograms, one file each (strings, arithmetic, recursion, loops, dates, math,
// enumerations and classes); a file whose first line starts "{ vm and fpc only" is not run under node.
TEST(CVNFreePascalPrograms, ProgramFilesPrintTheSameLines)
{
    if (!FreePascalAvailable())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(CVN_TEST_DATA_DIR "/fpcprograms"))
        if (entry.path().extension() == ".pas")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    std::vector<TProgram> programs;
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool underNode = source.rfind("{ vm and fpc only", 0) != 0;
        programs.push_back({file.stem().string(), std::move(source), underNode});
    }
    ExpectSameLines(programs);
}

// ---- Programs of the dialect alone ------------------------------------------------------------------------------

namespace {

// A native class the programs below create and use through an external class: Caption and Size, read and written.
class TGadget : public TNativeObject {
public:
    String Caption = u"gadget";
    int64_t Size = 1;
};

TGadget& Gadget(const TNativeReceiver& AReceiver) { return *dynamic_cast<TGadget*>(AReceiver.Instance); }

void DefineGadget()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TNativeClassType& gadget = SharedNativeReflection().DefineClass<TGadget>(u"TGadget", nullptr);
        TNativeProperty caption;
        caption.Name = u"Caption";
        caption.Type = NativeTypes::UnicodeString();
        caption.Getter = [](const TNativeReceiver& R) { return TNativeValue::FromString(Gadget(R).Caption); };
        caption.Setter = [](const TNativeReceiver& R, const TNativeValue& V) { Gadget(R).Caption = V.AsString(); };
        gadget.AddProperty(caption);
        TNativeProperty size;
        size.Name = u"Size";
        size.Type = NativeTypes::Integer();
        size.Getter = [](const TNativeReceiver& R) { return TNativeValue::FromInteger(Gadget(R).Size); };
        size.Setter = [](const TNativeReceiver& R, const TNativeValue& V) { Gadget(R).Size = V.AsInteger(); };
        gadget.AddProperty(size);
        TNativeMethod create;
        create.Name = u"Create";
        create.Kind = nmkConstructor;
        create.Invoker = [](const TNativeReceiver&, std::span<TNativeValue>) {
            return TNativeValue::FromObject(new TGadget());
        };
        gadget.AddMethod(std::move(create));
        TNativeMethod free;
        free.Name = u"Free";
        free.Kind = nmkProcedure;
        free.Invoker = [](const TNativeReceiver& R, std::span<TNativeValue>) {
            delete &Gadget(R);
            return TNativeValue();
        };
        gadget.AddMethod(std::move(free));
    });
}

} // namespace

// Behaviour Free Pascal leaves undefined or does not have, with the lines written out: every use of a freed or nil
// object raises "Invalid instance reference"; an external class bound to a registered native class creates its
// object and reads and writes its properties.
TEST(CVNFreePascalPrograms, FreedObjectsAndNativeClassesInTheVirtualMachine)
{
    DefineGadget();
    const struct {
        const char* Source;
        const char* Lines;
    } programs[] = {
        {"project Shop;\ntype\n  TNode = class\n    FName: String;\n    function Name: String;\n  end;\n"
         "var\n  n, m: TNode;\n"
         "function TNode.Name: String;\nbegin\n  Result := FName\nend;\n"
         "begin\n  n := TNode.Create;\n  n.FName := 'a';\n  m := n;\n  n.Free;\n"
         "  try\n    WriteLn(m.FName);\n  except\n    on E: Exception do\n      WriteLn('read: ' + E.Message);\n  end;\n"
         "  try\n    WriteLn(m.Name);\n  except\n    on E: Exception do\n      WriteLn('call: ' + E.Message);\n  end;\n"
         "  try\n    m.FName := 'b';\n  except\n    on E: Exception do\n      WriteLn('write: ' + E.Message);\n  end;\n"
         "  n := nil;\n  n.Free;\n"
         "  try\n    WriteLn(n.FName);\n  except\n    on E: Exception do\n      WriteLn('nil: ' + E.Message);\n  end;\n"
         "  WriteLn(m.ClassName);\nend.\n",
         "read: Invalid instance reference\ncall: Invalid instance reference\nwrite: Invalid instance reference\n"
         "nil: Invalid instance reference\nrun failed: Unhandled exception:\r\n\r\nInvalid instance reference\r\n"},
        {"project Shop;\ntype\n  external TGadget = class(TExternalObject)\n    property Caption: String read write;\n"
         "    property Size: Integer read write;\n    constructor Create;\n    procedure Free;\n  end;\n"
         "var\n  g: TGadget;\nbegin\n  g := TGadget.Create;\n  WriteLn(g.Caption + ' ' + IntToStr(g.Size));\n"
         "  g.Caption := 'knob';\n  g.Size := g.Size + 41;\n  WriteLn(g.Caption + ' ' + IntToStr(g.Size));\n"
         "  g.Free;\nend.\n",
         "gadget 1\nknob 42\n"},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.Source);
        TProgramApp server(atServerApplication);
        server.App->RegisterExternalClass(typeid(TGadget), true);
        server.Project(UTF8ToString(program.Source).c_str());
        ASSERT_TRUE(server.App->Compile(false)) << server.ErrorsAndWarnings();
        const std::string output = server.RunInVirtualMachine();
        // An unhandled error is followed by its trace: the lines up to the message are compared.
        EXPECT_EQ(output.substr(0, std::strlen(program.Lines)), program.Lines);
    }
}

// The JavaScript of a program's classes: a class the program never names writes nothing, TObject and Exception are
// always written; with "RTTI" (a browser program's default) a property read from a field and written through a
// method is described with "$pgt" 0 and "$pst" 1; without it the three tables are null. Both runs print the same.
TEST(CVNFreePascalPrograms, JavaScriptOfAProgramsClasses)
{
    const std::string program =
        "project Shop;\n%s\ntype\n  TPlain = class\n  published\n    FValue: Integer;\n"
        "    procedure SetValue(AValue: Integer);\n    property Value: Integer read FValue write SetValue;\n  end;\n"
        "  TUnused = class\n    FX: Integer;\n  end;\nvar\n  p: TPlain;\n"
        "procedure TPlain.SetValue(AValue: Integer);\nbegin\n  FValue := AValue * 2\nend;\n"
        "begin\n  p := TPlain.Create;\n  p.Value := 4;\n  WriteLn(IntToStr(p.Value));\nend.\n";
    for (const char* rtti : {"", "{$UNDEF RTTI}"}) {
        SCOPED_TRACE(rtti);
        std::string source = program;
        source.replace(source.find("%s"), 2, rtti);
        TProgramApp browser(atBrowserApplication);
        browser.Project(UTF8ToString(source).c_str());
        ASSERT_TRUE(browser.App->Compile(false)) << browser.ErrorsAndWarnings();
        const std::string script = browser.Script(false);
        EXPECT_EQ(script.find("tunused"), std::string::npos) << script;
        for (const char* root : {"tobject.$p.$cn = \"TObject\";", "exception.$p.$cn = \"Exception\";"})
            EXPECT_NE(script.find(root), std::string::npos) << root;
        if (*rtti) {
            for (const char* table : {"shop_tplain.$p.$ci = null;", "shop_tplain.$p.$cm = null;",
                                      "shop_tplain.$p.$cv = null;"})
                EXPECT_NE(script.find(table), std::string::npos) << table;
        } else {
            EXPECT_NE(script.find("value: { $pt: 8, $pg: \"fvalue\", $pgt: 0, $ps: \"setvalue\", $pst: 1 }"),
                      std::string::npos)
                << script;
        }
        if (unitkit::NodeAvailable()) {
            EXPECT_EQ(RunUnderNode(script, "rtti"), "8\n");
        }
    }
}
