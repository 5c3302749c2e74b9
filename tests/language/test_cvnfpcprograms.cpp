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
#include "language/syntax/cvnclassdecl.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvnstatementnode.h"
#include "language/syntax/cvnunitnode.h"
#include "platform/reflection.h"
#include "tests/cvntestutil.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnprograminstr.h"

using unitkit::U8;

namespace {

using unitkit::TPrintingApplication;

// The compile fixture of these tests: it takes one program through the compiler and hands back
// what it prints or the script written from it. A test passes the source to Project (after Unit
// when a used unit comes with it), calls App->Compile, and then calls RunInVirtualMachine on a
// server application or Script on a browser one. Neither checks that the compile succeeded, so
// callers assert that first. A new instance is made for each compile, and so output, errors and
// class registrations of one program do not mix with those of the next.
struct TProgramApp : unitkit::TCompiledApp {
    // The base is built first with the same name and type; the body then swaps its application for
    // one that collects printed lines. AType decides which kind of program is compiled: the tests
    // pass atServerApplication for the virtual machine and atBrowserApplication for JavaScript.
    explicit TProgramApp(TCVNApplicationType AType) : unitkit::TCompiledApp(u"Shop", AType)
    {
        // This assignment must come before the other set-up, because the nodes factory is set on
        // the application object itself and would be lost with the object being replaced.
        // RunInVirtualMachine also relies on it: its static_cast to TPrintingApplication is valid
        // only because App holds that type from here on.
        App = std::make_unique<TPrintingApplication>(u"Shop", AType);
        App->SetNodesFactory(CVNCompilerNodesFactory());
        Classes.UseCompilerStatements();
        RegisterClassDeclarationClasses(CVNCompilerClasses());
    }
    // The lines the program prints in the virtual machine ("run failed" after them when the run failed).
    std::string RunInVirtualMachine()
    {
        // The instructions are emitted before the context exists and are handed to it as a plain
        // pointer. The context gets a plain pointer to the application too; App is a member of
        // this object, so it outlives the local context.
        TCVNProgramInstructions* program = Emit();
        TCVNExecutionContext context(App.get());
        context.SetProgramInstructions(program);
        // The failure text is kept apart from the program's output and appended at the end, so a
        // run that breaks off halfway still shows the lines it printed before, followed by the
        // reason. A run that succeeds leaves it empty and the result is the printed text alone.
        std::string failure;
        try {
            // The two calls are short-circuited: when Initialize answers false, Execute is not
            // called. Either answer of false gives the bare "run failed" line, while an exception
            // gives the same words with its message.
            if (!context.Initialize() || !context.Execute())
                failure = "run failed\n";
            // Reached after a run that answered false as well as after a good one, but skipped
            // when Initialize or Execute throws. An exception thrown by Finalize itself lands in
            // the same handler and is reported as a failed run.
            context.Finalize();
        } catch (const Exception& e) {
            // The message is added unchanged, with the line breaks it contains, and one test below
            // compares that text literally. Changing the prefix "run failed: " therefore changes
            // an expected result too.
            failure = "run failed: " + U8(e.Message()) + "\n";
        }
        // Output is read from the application and not from the context, since WriteLn adds its
        // text there while the program runs. It is returned whole, so each printed line ends with
        // the line feed that the expected texts also contain.
        return static_cast<TPrintingApplication*>(App.get())->Output + failure;
    }
    // The program's JavaScript with the run-time function that the classes' prototypes use.
    std::string Script(bool ACompressed)
    {
        // The function makes an object that inherits from c's prototype without running c as a
        // constructor, which is what a descendant's prototype needs. It goes in front of the
        // program in the plain and the compressed form alike, and its name has to stay as the
        // emitted script spells it.
        return "function $i(c) { return Object.create(c.prototype); }\n" + ProgramScript(ACompressed);
    }
};

// The fpc twin of a program of the dialect.
std::string FreePascalTwin(const std::string& ASource)
{
    // Works on a copy, because the untouched source is compiled by the dialect's own compiler as
    // well. The edits are made by text position alone, without parsing, so a source has to begin
    // its heading with "project " and end that line with a semicolon directly followed by a line
    // feed.
    std::string text = ASource;
    // The first occurrence counts, so a comment in front of the heading may not contain the word
    // "project" followed by a space. Such a leading comment is otherwise fine, as the marker of
    // the program files shows.
    const size_t project = text.find("project ");
    // The search starts at the heading, not at the beginning of the text, so that a semicolon at
    // the end of a line in a leading comment is not taken for the end of the heading.
    const size_t heading = text.find(";\n", project);
    // Both words have seven letters, so the replacement moves nothing and the position found for
    // the end of the heading stays valid for the insertion that follows. With words of unequal
    // length the heading would have to be searched for after the replacement.
    text.replace(project, 7, "program");
    // The clause goes to the start of the line after the heading: in "project Shop;" the semicolon
    // is at 12 and its line feed at 13, so the insertion is at 14, ahead of any const, type or
    // var. The order of the units matters: Free Pascal looks a name up in the last unit first, so
    // the Integer and the routines of cvnshim hide those of the same name in the system unit,
    // SysUtils and Math.
    text.insert(heading + 2 + 0, "uses SysUtils, Math, cvnshim;\n");
    // classicprocvars: a routine is named as a value without "@", as in the dialect.
    return "{$mode objfpc}{$H+}{$modeswitch unicodestrings}{$modeswitch classicprocvars}{$Q-}{$R-}\n" + text;
}

// One program to compare, written in the dialect; the Free Pascal text is derived from Source when
// it is needed. The tables below fill it by position, so a new field has to go at the end or every
// entry changes. Leaving out the third value means that the program also runs under node.
struct TProgram {
    // Names the program in the messages of a failed comparison. It takes no part in file names,
    // which are made from the program's index, so it may contain spaces and commas and need not be
    // unique.
    std::string Name;
    // The whole program text, with the heading in the shape that FreePascalTwin searches for.
    std::string Source;
    // JavaScript numbers are doubles: a program whose integers go beyond 2^53 (or wrap at 2^64) runs in the VM and
    // under fpc only.
    bool UnderNode = true;
};

// Compiles every program with fpc in one folder and answers each one's output ("fpc: ..." when it did not compile).
// The shim unit is compiled first; the programs then compile side by side.
std::vector<std::string> RunUnderFreePascal(const std::vector<TProgram>& APrograms)
{
    // The process id in the folder's name keeps test processes that run at the same time from
    // overwriting each other's sources, logs and executables.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cvnfpcprograms-" + std::to_string(::getpid()));
    // Raises no error when the folder is there already, for example left behind by an earlier
    // process with the same id that ended before the removal at the end.
    std::filesystem::create_directories(folder);
    // The unit is copied, not compiled where it lies, because Free Pascal writes the compiled unit
    // next to its source and the data folder should stay unchanged. Lying beside the programs, it
    // is also found without a search path.
    std::filesystem::copy_file(CVN_TEST_DATA_DIR "/cvnshim.pas", folder / "cvnshim.pas",
                               std::filesystem::copy_options::overwrite_existing);
    // Each command line runs in a shell of its own, so the change of folder has to be repeated in
    // front of every one. The quotes keep a temporary folder with spaces in its path in one piece.
    const std::string in = "cd '" + folder.string() + "' && ";
    // The shim is compiled in the foreground because the programs would otherwise find no compiled
    // unit and, starting together, would each try to write it. A semicolon and not "&&" follows,
    // so the programs are still attempted when the shim fails: each then fails with a log of its
    // own, and the shim's log is shown in front of it.
    std::string compileAll = in + "fpc -O1 -v0 cvnshim.pas > shim.log 2>&1; ";
    // Writes the twins and builds one long command line; nothing is compiled inside the loop. For
    // two programs it ends in two groups in parentheses, each followed by "&", that compile p0 and
    // p1 in the background.
    for (size_t n = 0; n < APrograms.size(); ++n) {
        // The index names a program's source, log, exit code and executable. That is how the
        // results are put back in the order of APrograms, whichever compile ends first.
        const std::string name = "p" + std::to_string(n);
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // written out and closed before the compiler starts.
        std::ofstream(folder / (name + ".pas")) << FreePascalTwin(APrograms[n].Source);
        // The parentheses make the compile and the echo one background job. The echo has to follow
        // fpc directly, because $? holds the exit code of the last command; it goes to a file
        // since the shell cannot report the codes of several background jobs at once.
        compileAll += "(fpc -O1 -v0 " + name + ".pas > " + name + ".log 2>&1; echo $? > " + name + ".rc) & ";
    }
    // The closing "wait" holds the shell until the last background compile has ended. Without it
    // the command could return early, and the exit codes would be read before they are written.
    cvntest::RunCommand(compileAll + "wait");
    // Reads a whole file as bytes. A file that does not exist gives an empty text and no error,
    // which the check of the exit code below relies on.
    const auto read = [&](const std::string& AFile) {
        std::ifstream file(folder / AFile, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    std::vector<std::string> outputs;
    // The compiled programs run here one after another, in the order of the table, so no two of
    // them share the machine while they print.
    for (size_t n = 0; n < APrograms.size(); ++n) {
        const std::string name = "p" + std::to_string(n);
        // rfind with position 0 asks whether the text starts with "0", so the line feed written by
        // echo does no harm. "0\n" means compiled; "1\n" or an empty text, when no exit code was
        // written, means failed, and then the two logs take the place of the output behind "fpc:
        // ". The program's error stream is merged into its output, so a run-time error of Free
        // Pascal shows up as a difference.
        outputs.push_back(read(name + ".rc").rfind("0", 0) != 0
                              ? "fpc: " + read("shim.log") + read(name + ".log")
                              : cvntest::RunCommand(in + "./" + name + " 2>&1"));
    }
    // Only after the last program has run, since the executables and logs are in this folder.
    std::filesystem::remove_all(folder);
    return outputs;
}

// Answers what the script prints under node, with a line on the exit status added when that is not
// 0. The addition makes a script that prints the right lines and then fails differ from the
// expected text.
std::string RunUnderNode(const std::string& AScript, const std::string& AName)
{
    // The process id keeps the files of tests that run side by side apart.
    const std::string file = ::testing::TempDir() + "cvnfpc_" + std::to_string(::getpid()) + "_" + AName + ".js";
    // As with the Pascal sources, the temporary stream is closed at the end of the statement, so
    // node reads a complete file.
    std::ofstream(file) << AScript;
    const unitkit::TNodeRun run = unitkit::RunNode(file);
    // The file is removed whatever the outcome; the callers that want to show the script put its
    // text in the failure message. Removing it at once also lets the plain and the compressed
    // script of one program use the same name in turn.
    std::remove(file.c_str());
    // A script that prints "8" and then exits with status 1 gives "8\nnode: exit 1\n".
    return run.Status == 0 ? run.Output : run.Output + "node: exit " + std::to_string(run.Status) + "\n";
}

// Compiles a program of the dialect and runs it in the VM and, with AUnderNode, as JavaScript under node (plain and
// compressed): each run must print AExpected. AName keeps the script files of the runs apart.
void ExpectLines(const std::string& ASource, const std::string& AExpected, const std::string& AName, bool AUnderNode)
{
    // The program is compiled twice, once for each kind of application: the server build runs in
    // the virtual machine, the browser build further down is written as JavaScript. Both start
    // from the same source text.
    TProgramApp server(atServerApplication);
    server.Project(UTF8ToString(ASource).c_str());
    // An ASSERT returns from this helper alone, so a program that does not compile is reported
    // with the compiler's messages and the caller goes on with the next one. Nothing is emitted
    // from a failed compile.
    ASSERT_TRUE(server.App->Compile(false)) << server.ErrorsAndWarnings();
    // An EXPECT and not an ASSERT, so a wrong answer of the virtual machine does not hide what
    // node prints for the same program. Seeing both tells an error shared by the two apart from
    // one in a single back end.
    EXPECT_EQ(server.RunInVirtualMachine(), AExpected) << ASource;
    if (!AUnderNode)
        return;
    // Reached only for programs whose integers a double can hold. The browser compile is left out
    // altogether when node is missing, not just the run.
    TProgramApp browser(atBrowserApplication);
    browser.Project(UTF8ToString(ASource).c_str());
    ASSERT_TRUE(browser.App->Compile(false)) << browser.ErrorsAndWarnings();
    // One compile serves both forms; only the writing of the script differs. Each is compared with
    // the expected text by itself, so an error that comes from the compressed form alone is
    // reported under that heading, with the script behind it.
    for (bool compressed : {false, true}) {
        const std::string script = browser.Script(compressed);
        EXPECT_EQ(RunUnderNode(script, AName), AExpected) << (compressed ? "compressed\n" : "plain\n") << script;
    }
}

// Runs the programs three ways and compares the lines, program by program.
void ExpectSameLines(const std::vector<TProgram>& APrograms)
{
    // Asked once for the whole list, and combined below with each program's own UnderNode. Without
    // node the comparison of the virtual machine with Free Pascal still takes place.
    const bool node = unitkit::NodeAvailable();
    // Free Pascal handles the whole list in one call, which lets the compiles run side by side.
    // The answers come back in the order of APrograms, so the same index belongs to both.
    const std::vector<std::string> expected = RunUnderFreePascal(APrograms);
    for (size_t n = 0; n < APrograms.size(); ++n) {
        const TProgram& program = APrograms[n];
        // The name is added to the failures reported in this round, including those from inside
        // ExpectLines, whose own messages carry the source or script but not the name.
        SCOPED_TRACE(program.Name);
        // When Free Pascal did not compile the twin there is nothing to compare with, so the test
        // stops here and shows the logs and the translated text. This ASSERT ends the whole list,
        // unlike those inside ExpectLines, which end one program.
        ASSERT_EQ(expected[n].rfind("fpc: ", 0), std::string::npos) << expected[n] << FreePascalTwin(program.Source);
        // The index becomes part of the script's file name. It is used instead of the name because
        // a name such as "div, mod, shl and shr" is a poor file name.
        ExpectLines(program.Source, expected[n], std::to_string(n), node && program.UnderNode);
    }
}

// "command -v" prints the path of a command that exists and nothing for one that does not, so the
// printed text answers the question and the exit code is not needed.
bool FreePascalAvailable() { return !cvntest::RunCommand("command -v fpc").empty(); }

// The variables every generated call may use.
constexpr const char* CallVariables = "var\n  i, j, k: Integer;\n  d, e: Double;\n  s, t: String;\n  c: Char;\n"
                                      "  b: Boolean;\n  dt: DateTime;\n  a: array of String;\n";

} // namespace

// Puts all the calls of the table into two programs, which saves compiling one for each input. The
// variables are shared and keep their values from call to call, so an input has to assign every
// variable its call reads, even if an earlier line has set it to the right value. As one call adds
// one WriteLn, the place of a differing line in the output leads back to the call and its input.
TEST(CVNFreePascalPrograms, BuiltInRoutinesOverATableOfInputs)
{
    // Free Pascal supplies the expected lines of this test, so without it the test is skipped and
    // not failed. The tests further down that write their expected lines out do not ask for it.
    if (!FreePascalAvailable())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    // Each call is printed for each of its inputs (assignments to the variables it reads).
    const std::string abcd = "SetLength(a, 4); a[0] := 'a'; a[1] := 'b'; a[2] := 'c'; a[3] := 'd'";
    // A row becomes plain source text: the call IntToStr(Abs(i)) with the input "i := -3" gives
    // the statements "i := -3; WriteLn(IntToStr(Abs(i)));". Several inputs repeat the call with
    // other values. The choice of values aims at the edges: Round gets 2.5 and 3.5, because halves
    // go to the even neighbour and give 2 and 4, and div and mod get a negative number on either
    // side, because the quotient is cut towards zero.
    const struct {
        // An expression of type String in the dialect, since it stands as the argument of WriteLn;
        // numbers and Booleans are therefore wrapped in IntToStr, DoubleToStr or Ord.
        const char* Call;
        // Statements without the last semicolon, which the loop below adds. An input without text
        // means that the call reads no variable and is printed as it is; a row with an empty list
        // would print nothing.
        std::vector<std::string> Inputs;
        // Sends the row to the program that does not run under node. An example is
        // 9223372036854775807 * 2, which wraps to -2 in 64 bits, while a double cannot even hold
        // the first factor exactly. A row is moved as a whole, which is why some calls stand in
        // the table twice, with small and with large values.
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
        // A start, a count or a text of 0 or '' is a value like any other, not a missing argument.
        {"IntToStr(Pos(t, s, i))", {"s := 'abc'; t := 'a'; i := 0", "s := 'abc'; t := 'c'; i := -1",
                                    "s := 'abc'; t := ''; i := 1"}},
        {"IntToStr(Pos(t, s))", {"s := 'abc'; t := ''", "s := ''; t := 'a'"}},
        {"Join(a, ',')", {abcd + "; Delete(a, 1, 0)", abcd + "; Delete(a, 1, -1)", abcd + "; Delete(a, 1, 2)",
                          abcd + "; Delete(a, 2, 100)", abcd + "; Delete(a, 0, 4)"}},
        {"Join(Copy(a, i, j), ',')", {abcd + "; i := 1; j := 0", abcd + "; i := 1; j := -1", abcd + "; i := 2; j := 9"}},
        {"IntToStr(Ord(Assigned(a)))", {abcd, "SetLength(a, 0)"}},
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
    // The statements of the two programs: body for values that a double holds exactly, wide for
    // those that need all 64 bits. Keeping them apart lets node check the first program although
    // it cannot take part in the second.
    std::string body, wide;
    // The rows keep their order within each of the two programs. The inner conditional leaves out
    // the assignment and its semicolon when the input has no text, so that no empty statement is
    // written.
    for (const auto& call : calls)
        for (const std::string& input : call.Inputs)
            (call.Int64 ? wide : body) +=
                "  " + (input.empty() ? std::string() : input + ";\n  ") + "WriteLn(" + call.Call + ");\n";
    // Both programs declare the same variables, whether their calls use them or not, so a new row
    // may use any of these without a change here. A row that needs another variable has to have it
    // added to CallVariables.
    const std::string heading = "project Shop;\n" + std::string(CallVariables) + "begin\n";
    // The false of the second entry is UnderNode. The statements are already closed by their
    // semicolons, so "end." can follow directly.
    ExpectSameLines({{"built-ins", heading + body + "end.\n"}, {"built-ins on 64 bits", heading + wide + "end.\n", false}});
}

// Each program here builds up a state over several statements, which the table of single calls
// cannot show. For the arrays: 0 1 4 9 becomes 0 9 1 4 9 by the Insert, 0 9 1 9 by the Delete, and
// with the copied part 9 1 put in front and -1 added at the end the line is "9 1 0 9 1 9 -1 ". The
// next line is "2 5", because Copy without a count takes the rest from index 2.
TEST(CVNFreePascalPrograms, SmallProgramsPrintTheSameLines)
{
    if (!FreePascalAvailable())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    // Whether a program may run under node depends on its largest value. The factorial of 15 is
    // 1307674368000, well below 2^53, so "integer arithmetic" runs everywhere; the factorial of 25
    // wraps at 64 bits and gets a program of its own with false. That one also shifts -17: right
    // by 60 gives 15, because shr fills with zeros, and left by 62 keeps the two lowest bits and
    // gives -4611686018427387904.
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
    // No expected lines are written out for these programs: the output of the Free Pascal twin is
    // the expected text, so adding a program takes nothing but its source and a name.
    ExpectSameLines(programs);
}

// Whole programs of statements, routines and dynamic arrays: each one a small task that uses many of them together.
// Where the dialect differs from Free Pascal by design, the programs keep to the common part: new elements of an
// array start undefined (not zero), so a program sets them before it reads them; Delete and Insert take arrays only
// (text is cut with Copy); Ord takes a Char or a Boolean (an enumeration is cast with Integer()).
const std::vector<TProgram> StatementPrograms = {
        {"a stack machine over a dynamic array",
         "project Shop;\nvar\n  stack: array of Integer;\n  tokens: String;\n\n"
         "procedure Push(AValue: Integer);\nbegin\n  SetLength(stack, Length(stack) + 1);\n"
         "  stack[Length(stack) - 1] := AValue\nend;\n\nfunction Pop: Integer;\nbegin\n"
         "  Result := stack[Length(stack) - 1];\n  SetLength(stack, Length(stack) - 1)\nend;\n\n"
         "function Evaluate(AText: String): Integer;\nvar\n  token: String;\n  a, b, at: Integer;\nbegin\n"
         "  SetLength(stack, 0);\n  AText := AText + ' ';\n  at := Pos(' ', AText);\n  while at > 0 do begin\n"
         "    token := Copy(AText, 1, at - 1);\n    AText := Copy(AText, at + 1, Length(AText));\n"
         "    if token = '' then begin\n      at := Pos(' ', AText);\n      continue\n    end;\n"
         "    if (token = '+') or (token = '-') or (token = '*') or (token = '/') then begin\n"
         "      b := Pop;\n      a := Pop;\n      case token of\n        '+': Push(a + b);\n"
         "        '-': Push(a - b);\n        '*': Push(a * b);\n      else\n        Push(a div b)\n      end\n"
         "    end else\n      Push(StrToInt(token));\n    at := Pos(' ', AText)\n  end;\n  Result := Pop\n"
         "end;\n\nbegin\n  WriteLn(IntToStr(Evaluate('3 4 + 2 *')));\n"
         "  WriteLn(IntToStr(Evaluate('100  7 / 3 -')));\n"
         "  WriteLn(IntToStr(Evaluate('1 2 3 4 5 * * * *')));\n  tokens := '-8 3 /';\n"
         "  WriteLn(tokens + ' = ' + IntToStr(Evaluate(tokens)) + ' left ' + IntToStr(Length(stack)));\nend.\n"},
        {"a sorted array with Insert, Delete and binary search",
         "project Shop;\nvar\n  items: array of Integer;\n  i, n: Integer;\n  line: String;\n\n"
         "function IndexOf(const AItems: array of Integer; AValue: Integer): Integer;\nvar\n"
         "  low, high, middle: Integer;\nbegin\n  low := 0;\n  high := Length(AItems) - 1;\n"
         "  while low <= high do begin\n    middle := (low + high) div 2;\n"
         "    if AItems[middle] = AValue then begin\n      Result := middle;\n      Exit\n    end;\n"
         "    if AItems[middle] < AValue then\n      low := middle + 1\n    else\n      high := middle - 1\n"
         "  end;\n  Result := -1 - low\nend;\n\nprocedure Add(AValue: Integer);\nvar\n  at: Integer;\nbegin\n"
         "  at := IndexOf(items, AValue);\n  if at < 0 then\n    Insert(AValue, items, -1 - at)\nend;\n\n"
         "function Sum(const AItems: array of Integer): Integer;\nvar\n  k: Integer;\nbegin\n  Result := 0;\n"
         "  for k := 0 to Length(AItems) - 1 do\n    Result := Result + AItems[k]\nend;\n\nbegin\n  n := 7;\n"
         "  for i := 1 to 12 do begin\n    n := (n * 31 + 11) mod 50;\n    Add(n)\n  end;\n  Add(7);\n"
         "  line := '';\n  for i := 0 to Length(items) - 1 do\n    line := line + IntToStr(items[i]) + ' ';\n"
         "  WriteLn(line);\n"
         "  WriteLn(IntToStr(IndexOf(items, items[3])) + ' ' + IntToStr(IndexOf(items, 1000)) + ' ' + IntToStr(IndexOf(items, -5)));\n"
         "  Delete(items, 0, 2);\n"
         "  WriteLn(IntToStr(Length(items)) + ' ' + IntToStr(Sum(items)) + ' ' + IntToStr(Sum(Copy(items, 2, 3))));\n"
         "end.\n"},
        {"a sieve with break and continue",
         "project Shop;\nvar\n  composite: array of Boolean;\n  primes: array of Integer;\n"
         "  i, j, count: Integer;\n  line: String;\nbegin\n  SetLength(composite, 100);\n"
         "  for i := 0 to 99 do\n    composite[i] := False;\n  for i := 2 to 99 do begin\n"
         "    if composite[i] then\n      continue;\n    SetLength(primes, Length(primes) + 1);\n"
         "    primes[Length(primes) - 1] := i;\n    j := i * i;\n    while j < 100 do begin\n"
         "      composite[j] := True;\n      j := j + i\n    end\n  end;\n  line := '';\n  count := 0;\n"
         "  for i := 0 to Length(primes) - 1 do begin\n    if primes[i] > 60 then\n      break;\n"
         "    line := line + IntToStr(primes[i]) + ',';\n    Inc(count)\n  end;\n  WriteLn(line);\n"
         "  WriteLn(IntToStr(count) + ' of ' + IntToStr(Length(primes)));\n  count := 0;\n"
         "  for i := 0 to Length(primes) - 2 do\n    if primes[i + 1] - primes[i] = 2 then\n"
         "      Inc(count);\n  WriteLn('twins ' + IntToStr(count));\nend.\n"},
        {"text routines written with Pos and Copy",
         "project Shop;\nvar\n  s: String;\n  i, n: Integer;\n\nfunction TrimText(AText: String): String;\n"
         "var\n  first, last: Integer;\nbegin\n  first := 1;\n  last := Length(AText);\n"
         "  while (first <= last) and (AText[first] = ' ') do\n    Inc(first);\n"
         "  while (last >= first) and (AText[last] = ' ') do\n    Dec(last);\n"
         "  Result := Copy(AText, first, last - first + 1)\nend;\n\n"
         "function ReplaceAll(AText, AOld, ANew: String): String;\nvar\n  at: Integer;\nbegin\n"
         "  Result := '';\n  at := Pos(AOld, AText);\n  while at > 0 do begin\n"
         "    Result := Result + Copy(AText, 1, at - 1) + ANew;\n"
         "    AText := Copy(AText, at + Length(AOld), Length(AText));\n    at := Pos(AOld, AText)\n  end;\n"
         "  Result := Result + AText\nend;\n\n"
         "function InsertText(const APart, AText: String; AAt: Integer): String;\nbegin\n"
         "  Result := Copy(AText, 1, AAt - 1) + APart + Copy(AText, AAt, Length(AText))\nend;\n\n"
         "function Reversed(const AText: String): String;\nvar\n  k: Integer;\nbegin\n  Result := '';\n"
         "  for k := Length(AText) downto 1 do\n    Result := Result + AText[k]\nend;\n\nbegin\n"
         "  WriteLn('[' + TrimText('   padded text  ') + '][' + TrimText('    ') + '][' + TrimText('x') + ']');\n"
         "  WriteLn(ReplaceAll('the cat and the hat', 'the', 'a'));\n"
         "  WriteLn(ReplaceAll('aaaa', 'aa', 'b') + ' ' + ReplaceAll('abc', 'x', 'y'));\n  s := 'Hello';\n"
         "  s := InsertText(', World', s, 6);\n  s := InsertText('>', s, 1);\n"
         "  s := InsertText('!', s, 100);\n  WriteLn(s);\n  s := Copy(s, 1, 1) + Copy(s, 9, Length(s));\n"
         "  WriteLn(s + ' ' + Reversed(s));\n  n := 0;\n  for i := -3 to 3 do\n"
         "    n := n + StrToInt(IntToStr(i * 1234567)) div 7;\n"
         "  WriteLn(IntToStr(n) + ' ' + IntToStr(StrToInt('-0042')) + ' ' + UpperCase(Reversed('abc')) + LowerCase('XyZ'));\n"
         "  WriteLn(IntToStr(Pos('lo', 'hello hello')) + ' ' + IntToStr(Pos('lo', 'hello hello', 5)) + ' ' + Copy('abcdef', 3, 100) + Copy('abc', 0, 2));\n"
         "end.\n"},
        {"div, mod, shl and shr",
         "project Shop;\nvar\n  a, b: Integer;\n  line: String;\n\nfunction Describe(x, y: Integer): String;\n"
         "begin\n  Result := IntToStr(x div y) + '/' + IntToStr(x mod y)\nend;\n\n"
         "function Digits(n: Integer): String;\nbegin\n  if n < 0 then\n    Result := '-' + Digits(-n)\n"
         "  else if n < 10 then\n    Result := IntToStr(n)\n  else\n"
         "    Result := Digits(n div 10) + '.' + IntToStr(n mod 10)\nend;\n\nbegin\n  line := '';\n"
         "  for a := -7 to 7 do\n    if a mod 3 = 0 then\n"
         "      line := line + Describe(a, 3) + ' ' + Describe(a, -3) + ' ';\n  WriteLn(line);\n"
         "  WriteLn(Digits(90817) + ' ' + Digits(-305) + ' ' + Digits(0));\n  a := 1;\n  line := '';\n"
         "  for b := 0 to 10 do begin\n    line := line + IntToStr(a shl b) + ' ';\n"
         "    if (a shl b) shr 3 > 20 then\n      break\n  end;\n  WriteLn(line);\n  a := 1000000;\n"
         "  WriteLn(IntToStr(a shr 4) + ' ' + IntToStr((a shl 10) shr 10) + ' ' + IntToStr(a * a div 7 mod 1000));\n"
         "end.\n"},
        {"wrapping hash at 64 bits",
         "project Shop;\nvar\n  h: Integer;\n  i: Integer;\n  text: String;\n\n"
         "function Hash(const AText: String): Integer;\nvar\n  k: Integer;\nbegin\n"
         "  Result := 1469598103934665603;\n  for k := 1 to Length(AText) do\n"
         "    Result := (Result xor Ord(AText[k])) * 1099511628211\nend;\n\nbegin\n  text := 'differential';\n"
         "  WriteLn(IntToStr(Hash(text)) + ' ' + IntToStr(Hash('')));\n  h := Hash(text);\n"
         "  WriteLn(IntToStr(h shr 33) + ' ' + IntToStr(h shl 7) + ' ' + IntToStr(h div 1000003) + ' ' + IntToStr(h mod 1000003));\n"
         "  h := 1;\n  for i := 1 to 70 do\n    h := h * 3;\n  WriteLn(IntToStr(h));\n  h := -5;\n"
         "  WriteLn(IntToStr(h shr 1) + ' ' + IntToStr(h shl 63) + ' ' + IntToStr(h div 2) + ' ' + IntToStr(h mod 2));\n"
         "end.\n",
         false},
        {"case on enumerations, strings and integers",
         "project Shop;\ntype\n  TColor = (Red, Green, Blue, Yellow);\nvar\n  c: TColor;\n  i: Integer;\n"
         "  line: String;\n\nfunction ColorName(AColor: TColor): String;\nbegin\n  case AColor of\n"
         "    Red: Result := 'red';\n    Green, Blue: Result := 'cool ' + IntToStr(Integer(AColor));\n  else\n"
         "    Result := 'other'\n  end\nend;\n\nfunction Next(AColor: TColor): TColor;\nbegin\n"
         "  if AColor = Yellow then\n    Result := Red\n  else if AColor = Red then\n    Result := Green\n"
         "  else if AColor = Green then\n    Result := Blue\n  else\n    Result := Yellow\nend;\n\n"
         "function Kind(const AWord: String): String;\nbegin\n  case LowerCase(AWord) of\n"
         "    'apple', 'pear': Result := 'fruit';\n    'carrot': Result := 'vegetable';\n"
         "    '': Result := 'nothing';\n  else\n    Result := 'unknown ' + AWord\n  end\nend;\n\n"
         "function Grade(AScore: Integer): Char;\nbegin\n  case AScore div 10 of\n    10, 9: Result := 'A';\n"
         "    8: Result := 'B';\n    6, 7: Result := 'C';\n  else\n    Result := 'F'\n  end\nend;\n\nbegin\n"
         "  c := Blue;\n  line := '';\n  for i := 1 to 6 do begin\n    line := line + ColorName(c) + '; ';\n"
         "    c := Next(c)\n  end;\n  WriteLn(line);\n  if (c > Red) and (c <> Yellow) then\n"
         "    WriteLn('between ' + IntToStr(Integer(c)));\n"
         "  WriteLn(Kind('Apple') + ' ' + Kind('CARROT') + ' ' + Kind('') + ' ' + Kind('Rock'));\n"
         "  line := '';\n  for i := 0 to 10 do\n    line := line + Grade(i * 10 + 5);\n  WriteLn(line);\n"
         "end.\n"},
        {"routine values as parameters and variables",
         "project Shop;\ntype\n  TMap = function(n: Integer): Integer;\n"
         "  TReport = procedure(const AText: String);\nvar\n  values: array of Integer;\n  f: TMap;\n"
         "  log: String;\n\nfunction Square(n: Integer): Integer;\nbegin\n  Result := n * n\nend;\n\n"
         "function Negate(n: Integer): Integer;\nbegin\n  Result := -n\nend;\n\n"
         "procedure Collect(const AText: String);\nbegin\n  log := log + '<' + AText + '>'\nend;\n\n"
         "function Map(AMap: TMap; const AValues: array of Integer): String;\nvar\n  k: Integer;\nbegin\n"
         "  Result := '';\n  for k := 0 to Length(AValues) - 1 do\n"
         "    Result := Result + IntToStr(AMap(AValues[k])) + ' '\nend;\n\n"
         "function Compose(AFirst, ASecond: TMap; n: Integer): Integer;\nbegin\n"
         "  Result := ASecond(AFirst(n))\nend;\n\n"
         "procedure Each(AReport: TReport; const AValues: array of Integer);\nvar\n  k: Integer;\nbegin\n"
         "  for k := 0 to Length(AValues) - 1 do\n    AReport(IntToStr(AValues[k]))\nend;\n\nbegin\n"
         "  SetLength(values, 4);\n  values[0] := 3;\n  values[1] := -1;\n  values[2] := 0;\n"
         "  values[3] := 12;\n  WriteLn(Map(Square, values));\n  f := Negate;\n"
         "  WriteLn(Map(f, values) + IntToStr(f(5) + 1));\n"
         "  WriteLn(IntToStr(Compose(Square, Negate, 7)) + ' ' + IntToStr(Compose(f, Square, -4)));\n"
         "  if Assigned(f) then\n    f := Square;\n  WriteLn(IntToStr(f(9)));\n  log := '';\n"
         "  Each(Collect, values);\n  WriteLn(log);\nend.\n"},
        {"recursion",
         "project Shop;\nvar\n  moves: String;\n  count: Integer;\n\n"
         "procedure Hanoi(n: Integer; const AFrom, ATo, AVia: String);\nbegin\n  if n = 0 then\n    Exit;\n"
         "  Hanoi(n - 1, AFrom, AVia, ATo);\n  Inc(count);\n  if count <= 7 then\n"
         "    moves := moves + AFrom + ATo + ' ';\n  Hanoi(n - 1, AVia, ATo, AFrom)\nend;\n\n"
         "function Ackermann(m, n: Integer): Integer;\nbegin\n  if m = 0 then\n    Result := n + 1\n"
         "  else if n = 0 then\n    Result := Ackermann(m - 1, 1)\n  else\n"
         "    Result := Ackermann(m - 1, Ackermann(m, n - 1))\nend;\n\n"
         "function Permutations(const APrefix, ARest: String): String;\nvar\n  k: Integer;\nbegin\n"
         "  if ARest = '' then begin\n    Result := APrefix + ' ';\n    Exit\n  end;\n  Result := '';\n"
         "  for k := 1 to Length(ARest) do\n"
         "    Result := Result + Permutations(APrefix + ARest[k], Copy(ARest, 1, k - 1) + Copy(ARest, k + 1, Length(ARest)))\n"
         "end;\n\nfunction PowerOf(ABase, AExponent: Integer): Integer;\nvar\n  half: Integer;\nbegin\n"
         "  if AExponent = 0 then\n    Result := 1\n  else begin\n"
         "    half := PowerOf(ABase, AExponent div 2);\n    Result := half * half;\n"
         "    if AExponent mod 2 = 1 then\n      Result := Result * ABase\n  end\nend;\n\nbegin\n"
         "  moves := '';\n  count := 0;\n  Hanoi(10, 'a', 'c', 'b');\n  WriteLn(moves + IntToStr(count));\n"
         "  WriteLn(IntToStr(Ackermann(2, 3)) + ' ' + IntToStr(Ackermann(3, 3)));\n"
         "  WriteLn(Permutations('', 'abcd'));\n"
         "  WriteLn(IntToStr(PowerOf(3, 13)) + ' ' + IntToStr(PowerOf(2, 40)) + ' ' + IntToStr(PowerOf(-7, 5)));\n"
         "end.\n"},
        {"nested loops with break, continue and exit",
         "project Shop;\nvar\n  a, b, c, found: Integer;\n  line: String;\n\n"
         "function FirstRepeat(const AText: String): Char;\nvar\n  i, j: Integer;\nbegin\n  Result := '-';\n"
         "  for i := 2 to Length(AText) do\n    for j := 1 to i - 1 do\n"
         "      if AText[i] = AText[j] then begin\n        Result := AText[i];\n        Exit\n      end\n"
         "end;\n\nfunction Collatz(n: Integer): Integer;\nbegin\n  Result := 0;\n  repeat\n    if n = 1 then\n"
         "      break;\n    if n mod 2 = 0 then\n      n := n div 2\n    else\n      n := 3 * n + 1;\n"
         "    Inc(Result)\n  until False\nend;\n\nbegin\n  line := '';\n  found := 0;\n"
         "  for c := 1 to 30 do begin\n    for a := 1 to c do begin\n      if found >= 5 then\n"
         "        break;\n      b := a;\n      while b < c do begin\n"
         "        if a * a + b * b = c * c then begin\n"
         "          line := line + IntToStr(a) + '-' + IntToStr(b) + '-' + IntToStr(c) + ' ';\n"
         "          Inc(found)\n        end;\n        Inc(b)\n      end\n    end\n  end;\n  WriteLn(line);\n"
         "  WriteLn(FirstRepeat('abcdefcb') + FirstRepeat('xyz') + FirstRepeat('aa'));\n  line := '';\n"
         "  for a := 1 to 12 do begin\n    if a mod 4 = 0 then\n      continue;\n"
         "    line := line + IntToStr(Collatz(a)) + ' '\n  end;\n  WriteLn(line);\n  a := 100;\n  repeat\n"
         "    a := a - 17\n  until a < 0;\n  b := 0;\n  while True do begin\n    Inc(b);\n"
         "    if b * b > 200 then\n      break\n  end;\n  WriteLn(IntToStr(a) + ' ' + IntToStr(b));\nend.\n"},
        {"default parameters and overloads",
         "project Shop;\nvar\n  line: String;\n\n"
         "function Pad(const AText: String; AWidth: Integer; AFill: Char = ' '): String;\nbegin\n"
         "  Result := AText;\n  while Length(Result) < AWidth do\n    Result := AFill + Result\nend;\n\n"
         "function Show(AValue: Integer): String;\nbegin\n  Result := 'int ' + Pad(IntToStr(AValue), 4, '0')\n"
         "end;\n\nfunction Show(const AValue: String): String;\nbegin\n  Result := 'text ' + Pad(AValue, 6)\n"
         "end;\n\nfunction Show(AValue: Double): String;\nbegin\n"
         "  Result := 'double ' + DoubleToStr(AValue, 2)\nend;\n\n"
         "function Clamp(AValue: Integer; ALow: Integer = 0; AHigh: Integer = 100): Integer;\nbegin\n"
         "  Result := AValue;\n  if Result < ALow then\n    Result := ALow\n  else if Result > AHigh then\n"
         "    Result := AHigh\nend;\n\nbegin\n"
         "  WriteLn('[' + Show(42) + '][' + Show('ab') + '][' + Show(2.5) + '][' + Show(-7) + ']');\n"
         "  line := IntToStr(Clamp(-5)) + ' ' + IntToStr(Clamp(500)) + ' ' + IntToStr(Clamp(5, 10)) + ' ' + IntToStr(Clamp(50, 0, 20));\n"
         "  WriteLn(line);\n  WriteLn(Pad('x', 3) + '|' + Pad('toolong', 3) + '|' + Pad('7', 3, '*'));\nend.\n"},
        {"run-length encoding round trip",
         "project Shop;\nvar\n  samples: array of String;\n  i: Integer;\n  encoded, line: String;\n\n"
         "function Encode(const AText: String): String;\nvar\n  k, run: Integer;\nbegin\n  Result := '';\n"
         "  k := 1;\n  while k <= Length(AText) do begin\n    run := 1;\n"
         "    while (k + run <= Length(AText)) and (AText[k + run] = AText[k]) do\n      Inc(run);\n"
         "    if run > 1 then\n      Result := Result + IntToStr(run);\n    Result := Result + AText[k];\n"
         "    k := k + run\n  end\nend;\n\nfunction Decode(const AText: String): String;\nvar\n"
         "  k, j, count: Integer;\n  digits: String;\nbegin\n  Result := '';\n  digits := '';\n"
         "  for k := 1 to Length(AText) do\n    if (AText[k] >= '0') and (AText[k] <= '9') then\n"
         "      digits := digits + AText[k]\n    else begin\n      count := 1;\n      if digits <> '' then\n"
         "        count := StrToInt(digits);\n      for j := 1 to count do\n"
         "        Result := Result + AText[k];\n      digits := ''\n    end\nend;\n\nbegin\n"
         "  SetLength(samples, 4);\n  samples[0] := 'aaabccddddde';\n  samples[1] := '';\n"
         "  samples[2] := 'xyz';\n  samples[3] := 'qqqqqqqqqqqqw';\n  line := '';\n"
         "  for i := 0 to Length(samples) - 1 do begin\n    encoded := Encode(samples[i]);\n"
         "    line := line + '[' + encoded + ']';\n    if Decode(encoded) <> samples[i] then\n"
         "      line := line + '!'\n  end;\n  WriteLn(line);\n"
         "  WriteLn(IntToStr(Length(Decode('12a3b'))) + ' ' + Decode('2x1y3z'));\nend.\n"},
        {"roman numerals round trip",
         "project Shop;\nconst\n  Letters = 'MDCLXVI';\nvar\n  i: Integer;\n  line: String;\n\n"
         "function ToRoman(AValue: Integer): String;\nvar\n  k, digit, unitValue: Integer;\n"
         "  one, five, ten: Char;\nbegin\n  Result := '';\n  unitValue := 1000;\n  k := 1;\n"
         "  while unitValue > 0 do begin\n    digit := AValue div unitValue;\n"
         "    AValue := AValue mod unitValue;\n    one := Letters[k];\n    if k > 1 then begin\n"
         "      five := Letters[k - 1];\n      ten := Letters[k - 2]\n    end else begin\n      five := '?';\n"
         "      ten := '?'\n    end;\n    case digit of\n"
         "      1, 2, 3: Result := Result + Copy(one + one + one, 1, digit);\n"
         "      4: Result := Result + one + five;\n"
         "      5, 6, 7, 8: Result := Result + five + Copy(one + one + one, 1, digit - 5);\n"
         "      9: Result := Result + one + ten;\n    end;\n    unitValue := unitValue div 10;\n"
         "    k := k + 2\n  end\nend;\n\nfunction Value(c: Char): Integer;\nbegin\n  case c of\n"
         "    'I': Result := 1;\n    'V': Result := 5;\n    'X': Result := 10;\n    'L': Result := 50;\n"
         "    'C': Result := 100;\n    'D': Result := 500;\n  else\n    Result := 1000\n  end\nend;\n\n"
         "function FromRoman(const AText: String): Integer;\nvar\n  k: Integer;\nbegin\n  Result := 0;\n"
         "  for k := 1 to Length(AText) do\n"
         "    if (k < Length(AText)) and (Value(AText[k]) < Value(AText[k + 1])) then\n"
         "      Result := Result - Value(AText[k])\n    else\n      Result := Result + Value(AText[k])\nend;\n"
         "\nbegin\n  line := '';\n  for i := 1 to 3999 do\n"
         "    if (i mod 397 = 1) or (i = 1994) or (i = 3999) then\n"
         "      line := line + IntToStr(i) + '=' + ToRoman(i) + ' ';\n  WriteLn(line);\n"
         "  for i := 1 to 3999 do\n    if FromRoman(ToRoman(i)) <> i then begin\n"
         "      WriteLn('mismatch ' + IntToStr(i));\n      break\n    end;\n"
         "  WriteLn(IntToStr(FromRoman('MCMXCIV')) + ' ' + IntToStr(FromRoman('XLII')));\nend.\n"},
        {"sorting words with CompareText and CompareStr",
         "project Shop;\nvar\n  words: array of String;\n  text, word: String;\n  i, j, at: Integer;\n\n"
         "procedure Swap(i, j: Integer);\nvar\n  t: String;\nbegin\n  t := words[i];\n"
         "  words[i] := words[j];\n  words[j] := t\nend;\n\n"
         "function Unique(const AWords: array of String): Integer;\nvar\n  k: Integer;\nbegin\n"
         "  Result := 0;\n  for k := 0 to Length(AWords) - 1 do\n"
         "    if (k = 0) or not SameText(AWords[k], AWords[k - 1]) then\n      Inc(Result)\nend;\n\nbegin\n"
         "  text := 'pear Apple fig apple banana Fig cherry date';\n  while text <> '' do begin\n"
         "    at := Pos(' ', text);\n    if at = 0 then\n      at := Length(text) + 1;\n"
         "    word := Copy(text, 1, at - 1);\n    text := Copy(text, at + 1, Length(text));\n"
         "    SetLength(words, Length(words) + 1);\n    words[Length(words) - 1] := word\n  end;\n"
         "  for i := 0 to Length(words) - 2 do\n    for j := 0 to Length(words) - 2 - i do\n"
         "      if CompareText(words[j], words[j + 1]) > 0 then\n        Swap(j, j + 1);\n"
         "  WriteLn(Join(words, ','));\n"
         "  WriteLn(IntToStr(Length(words)) + ' words, ' + IntToStr(Unique(words)) + ' unique');\n"
         "  for i := 0 to Length(words) - 2 do\n    for j := 0 to Length(words) - 2 - i do\n"
         "      if CompareStr(words[j], words[j + 1]) > 0 then\n        Swap(j, j + 1);\n"
         "  WriteLn(Join(words, ' ') + ' ' + IntToStr(Length(Join(Copy(words, 2, 3), ''))));\nend.\n"},
        {"arrays of arrays",
         "project Shop;\ntype\n  TRow = array of Integer;\n  TMatrix = array of TRow;\nvar\n  m: TMatrix;\n"
         "  i, j, n: Integer;\n  line: String;\n\nfunction Trace(const AMatrix: TMatrix): Integer;\nvar\n"
         "  k: Integer;\nbegin\n  Result := 0;\n  for k := 0 to Length(AMatrix) - 1 do\n"
         "    Result := Result + AMatrix[k][k]\nend;\n\nbegin\n  n := 4;\n  SetLength(m, n);\n"
         "  for i := 0 to n - 1 do begin\n    SetLength(m[i], n);\n    for j := 0 to n - 1 do\n"
         "      m[i][j] := (i + 1) * (j + 2) mod 7\n  end;\n  line := '';\n  for i := 0 to n - 1 do begin\n"
         "    for j := 0 to n - 1 do\n      line := line + IntToStr(m[i][j]);\n    line := line + '/'\n"
         "  end;\n  WriteLn(line + ' ' + IntToStr(Trace(m)));\n  SetLength(m[2], 1);\n  Delete(m, 0, 1);\n"
         "  WriteLn(IntToStr(Length(m)) + ' ' + IntToStr(Length(m[1])) + ' ' + IntToStr(m[1][0]));\nend.\n"},
        {"a ring buffer with mod",
         "project Shop;\nconst\n  Capacity = 5;\nvar\n  ring: array of Integer;\n"
         "  head, count, dropped, i: Integer;\n  line: String;\n\nprocedure Put(AValue: Integer);\nbegin\n"
         "  if count = Capacity then begin\n    head := (head + 1) mod Capacity;\n    Dec(count);\n"
         "    Inc(dropped)\n  end;\n  ring[(head + count) mod Capacity] := AValue;\n  Inc(count)\nend;\n\n"
         "function Take: Integer;\nbegin\n  Result := ring[head];\n  head := (head + 1) mod Capacity;\n"
         "  Dec(count)\nend;\n\nbegin\n  SetLength(ring, Capacity);\n  head := 0;\n  count := 0;\n"
         "  dropped := 0;\n  for i := 1 to 8 do\n    Put(i * i);\n  line := '';\n  while count > 2 do\n"
         "    line := line + IntToStr(Take) + ' ';\n  for i := 20 to 23 do\n    Put(i);\n"
         "  while count > 0 do\n    line := line + IntToStr(Take) + ' ';\n"
         "  WriteLn(line + 'dropped ' + IntToStr(dropped) + ' head ' + IntToStr(head));\nend.\n"},
        {"word counts over the characters of a text",
         "project Shop;\nvar\n  words: array of String;\n  counts: array of Integer;\n  i, best: Integer;\n"
         "  line: String;\n\nfunction Find(const AWord: String): Integer;\nvar\n  k: Integer;\nbegin\n"
         "  for k := 0 to Length(words) - 1 do\n    if words[k] = AWord then begin\n      Result := k;\n"
         "      Exit\n    end;\n  Result := -1\nend;\n\nprocedure Count(const AText: String);\nvar\n"
         "  k, at: Integer;\n  word: String;\n  c: Char;\nbegin\n  word := '';\n"
         "  for k := 1 to Length(AText) + 1 do begin\n    if k <= Length(AText) then\n      c := AText[k]\n"
         "    else\n      c := ' ';\n    if (c >= 'a') and (c <= 'z') then\n      word := word + c\n"
         "    else if (c >= 'A') and (c <= 'Z') then\n      word := word + LowerCase(c)\n"
         "    else if c = '''' then\n      continue\n    else if word <> '' then begin\n"
         "      at := Find(word);\n      if at < 0 then begin\n        SetLength(words, Length(words) + 1);\n"
         "        SetLength(counts, Length(counts) + 1);\n        at := Length(words) - 1;\n"
         "        words[at] := word;\n        counts[at] := 0\n      end;\n"
         "      counts[at] := counts[at] + 1;\n      word := ''\n    end\n  end\nend;\n\nbegin\n"
         "  Count('The cat saw the other cat. The dog didn''t see a cat!');\n"
         "  Count('Cats and dogs; THE end');\n  best := 0;\n  line := '';\n"
         "  for i := 0 to Length(words) - 1 do begin\n"
         "    line := line + words[i] + '=' + IntToStr(counts[i]) + ' ';\n"
         "    if counts[i] > counts[best] then\n      best := i\n  end;\n  WriteLn(line);\n"
         "  WriteLn(words[best] + ' ' + IntToStr(counts[best]) + ' of ' + IntToStr(Length(words)));\nend.\n"},
        {"numbers in other bases",
         "project Shop;\nconst\n  Digits = '0123456789abcdefghijklmnopqrstuvwxyz';\nvar\n  i: Integer;\n"
         "  line: String;\n\nfunction ToBase(AValue, ABase: Integer): String;\nbegin\n"
         "  if AValue = 0 then begin\n    Result := '0';\n    Exit\n  end;\n  Result := '';\n"
         "  while AValue > 0 do begin\n    Result := Digits[AValue mod ABase + 1] + Result;\n"
         "    AValue := AValue div ABase\n  end\nend;\n\n"
         "function FromBase(const AText: String; ABase: Integer): Integer;\nvar\n  k, digit: Integer;\n"
         "  c: Char;\nbegin\n  Result := 0;\n  for k := 1 to Length(AText) do begin\n    c := AText[k];\n"
         "    if (c >= '0') and (c <= '9') then\n      digit := Ord(c) - Ord('0')\n    else\n"
         "      digit := Ord(c) - Ord('a') + 10;\n    Result := Result * ABase + digit\n  end\nend;\n\nbegin\n"
         "  line := '';\n  for i := 2 to 36 do\n    if (i <= 3) or (i mod 8 = 0) or (i = 36) then\n"
         "      line := line + ToBase(123456789, i) + ' ';\n  WriteLn(line);\n"
         "  WriteLn(IntToStr(FromBase('zz', 36)) + ' ' + IntToStr(FromBase(ToBase(987654321, 7), 7)) + ' ' + IntToHex(FromBase('ff', 16), 4));\n"
         "  WriteLn(IntToStr(StrToInt('$' + IntToHex(48879, 1))) + ' ' + ToBase(0, 2) + ' ' + IntToStr(StrToInt(IntToStr(-12) + '3')));\n"
         "end.\n"},
        {"try, finally and except with exit, break and continue",
         "project Shop;\nvar\n  log: String;\n  i: Integer;\n\nfunction Guarded(n: Integer): Integer;\nbegin\n"
         "  Result := 0;\n  try\n    if n < 0 then\n      Exit;\n    Result := n * 2\n  finally\n"
         "    log := log + 'f' + IntToStr(n) + ' '\n  end;\n  log := log + 'after ';\nend;\n\n"
         "function Parse(const AText: String): Integer;\nbegin\n  try\n    Result := StrToInt(AText)\n"
         "  except\n    Result := -1\n  end\nend;\n\nbegin\n  log := '';\n"
         "  WriteLn(IntToStr(Guarded(5)) + ' ' + IntToStr(Guarded(-1)) + ' ' + log);\n  log := '';\n"
         "  for i := 1 to 6 do begin\n    try\n      if i = 2 then\n        continue;\n      if i = 5 then\n"
         "        break;\n      log := log + IntToStr(i)\n    finally\n      log := log + '.'\n    end\n"
         "  end;\n  WriteLn(log);\n"
         "  WriteLn(IntToStr(Parse('42')) + ' ' + IntToStr(Parse('4x2')) + ' ' + IntToStr(Parse('')));\n"
         "  log := '';\n  try\n    try\n      log := log + 'a';\n      raise Exception.Create('stop');\n"
         "      log := log + 'b'\n    finally\n      log := log + 'c'\n    end\n  except\n"
         "    on E: Exception do\n      log := log + '[' + E.Message + ']'\n  end;\n  WriteLn(log);\nend.\n"},
        {"a Caesar cipher cracked by letter scores",
         "project Shop;\nvar\n  secret, plain: String;\n  shift, best: Integer;\n\n"
         "function Rotate(const AText: String; AShift: Integer): String;\nvar\n  k, base: Integer;\n"
         "  c: Char;\nbegin\n  Result := '';\n  for k := 1 to Length(AText) do begin\n    c := AText[k];\n"
         "    if (c >= 'a') and (c <= 'z') then\n      base := Ord('a')\n"
         "    else if (c >= 'A') and (c <= 'Z') then\n      base := Ord('A')\n    else begin\n"
         "      Result := Result + c;\n      continue\n    end;\n"
         "    Result := Result + Chr(base + ((Ord(c) - base + AShift) mod 26 + 26) mod 26)\n  end\nend;\n\n"
         "function Score(const AText: String): Integer;\nvar\n  k: Integer;\nbegin\n  Result := 0;\n"
         "  for k := 1 to Length(AText) do\n    case AText[k] of\n"
         "      'e', 't', 'a', 'o': Result := Result + 3;\n      'n', 's', 'h', 'r': Result := Result + 2;\n"
         "      ' ': Result := Result + 1;\n    end\nend;\n\nbegin\n"
         "  plain := 'The quick brown fox jumps over the lazy dog, again and again!';\n"
         "  secret := Rotate(plain, 11);\n  WriteLn(secret);\n  best := 0;\n  for shift := 1 to 25 do\n"
         "    if Score(Rotate(secret, -shift)) > Score(Rotate(secret, -best)) then\n      best := shift;\n"
         "  if Rotate(secret, -best) = plain then\n"
         "    WriteLn('cracked with ' + IntToStr(best) + ', score ' + IntToStr(Score(plain)))\n  else\n"
         "    WriteLn('failed at ' + IntToStr(best));\n  WriteLn(Rotate('Zz-Aa', 27) + Rotate('abc', -55));\n"
         "end.\n"},
        {"memoized recursion and short-circuit conditions",
         "project Shop;\nvar\n  memo: array of Integer;\n  calls, i: Integer;\n  line: String;\n\n"
         "function Fib(n: Integer): Integer;\nbegin\n  Inc(calls);\n  if n < 2 then begin\n    Result := n;\n"
         "    Exit\n  end;\n  if (n < Length(memo)) and (memo[n] > 0) then begin\n    Result := memo[n];\n"
         "    Exit\n  end;\n  Result := Fib(n - 1) + Fib(n - 2);\n  if n >= Length(memo) then begin\n"
         "    i := Length(memo);\n    SetLength(memo, n + 1);\n    while i <= n do begin\n"
         "      memo[i] := 0;\n      Inc(i)\n    end\n  end;\n  memo[n] := Result\nend;\n\n"
         "function SafeRatio(a, b: Integer): Boolean;\nbegin\n  Result := (b <> 0) and (a div b > 2)\nend;\n\n"
         "function Skipped(a: Integer): Boolean;\nbegin\n  Result := (a = 0) or (100 div a < 10)\nend;\n\n"
         "begin\n  calls := 0;\n  WriteLn(IntToStr(Fib(70)) + ' in ' + IntToStr(calls) + ' calls');\n"
         "  calls := 0;\n"
         "  WriteLn(IntToStr(Fib(40)) + ' in ' + IntToStr(calls) + ' calls, memo ' + IntToStr(Length(memo)));\n"
         "  line := '';\n  for i := -2 to 12 do begin\n    if SafeRatio(30, i) then\n"
         "      line := line + 'r';\n    if Skipped(i) then\n      line := line + 's';\n"
         "    line := line + '.'\n  end;\n  WriteLn(line);\nend.\n"},
};

// Runs the table above, in which a wrong statement in one routine spreads to the final line. In
// the stack machine '100  7 / 3 -' has two spaces, which give an empty token that must be skipped
// by continue; the answer is 11, from 100 div 7 = 14 less 3. The ring buffer of 5 takes 8 numbers,
// drops 3, hands out 16 25 36, takes 4 more and drops another, and so ends with "dropped 4 head
// 2".
TEST(CVNFreePascalPrograms, StatementProgramsPrintTheSameLines)
{
    if (!FreePascalAvailable())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    // Some programs count their own steps, so a wrong path shows even when the value is right.
    // Fib(70) takes 139 calls: the numbers 2 to 70 are computed once with two calls each, plus the
    // first call; Fib(40) afterwards takes 1, from the memo. In the loop with finally, continue at
    // 2 and break at 5 still add their dot, which gives "1..3.4..". The hash is kept from node,
    // because its products wrap at 64 bits.
    ExpectSameLines(StatementPrograms);
}

// Covers what classes add to the statements: calls decided at run time, properties, class
// references, exceptions and destructors. With virtual methods, Describe is written once in
// TAnimal and calls Sound on the actual object, so a TPuppy named bit gives "bit says woof
// (small)", where the first part comes from TDog through inherited.
TEST(CVNFreePascalPrograms, ClassProgramsPrintTheSameLines)
{
    if (!FreePascalAvailable())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    // Many of these programs record the order of the calls and not just a result. In "properties"
    // the balance goes to 10 and 15, refuses -3, rises to 22 and refuses -78, which leaves
    // "balance 22" and a log of two refusals, each ahead of the deposit text it belongs to or the
    // next one. In "constructors calling inherited", Pack(1, 4) passes 5 to TBig, which passes 50
    // to TItem, and the tag grows to "item+big" on the way back.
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
         "  end;\n  s.Free;\nend.\n"},
        {"destructors, Self and nil arguments",
         "project Shop;\ntype\n  TNode = class\n    FName: String;\n    FNext: TNode;\n"
         "    constructor Make(AName: String; ANext: TNode);\n    destructor Destroy; override;\n"
         "    function Me: TNode;\n  end;\nvar\n  n: TNode;\n"
         "constructor TNode.Make(AName: String; ANext: TNode);\nbegin\n  FName := AName;\n  FNext := ANext\nend;\n"
         "destructor TNode.Destroy;\nbegin\n  WriteLn('free ' + FName);\n  FNext.Free;\n  inherited Destroy\nend;\n"
         "function TNode.Me: TNode;\nbegin\n  Result := Self\nend;\n"
         "begin\n  n := TNode.Make('a', TNode.Make('b', TNode.Make('c', nil)));\n"
         "  WriteLn(n.Me.FNext.FName + ' ' + n.FNext.FNext.FName);\n"
         "  if not Assigned(n.FNext.FNext.FNext) then\n    WriteLn('end');\n  n.Free;\nend.\n"},
        {"class methods",
         "project Shop;\ntype\n  TMath = class\n    class function Twice(x: Integer): Integer;\n"
         "    class function Name: String;\n  end;\n"
         "class function TMath.Twice(x: Integer): Integer;\nbegin\n  Result := x * 2\nend;\n"
         "class function TMath.Name: String;\nbegin\n  Result := 'math'\nend;\n"
         "begin\n  WriteLn(IntToStr(TMath.Twice(21)) + ' ' + TMath.Name);\nend.\n"},
    };
    // The order of printing matters in two more of them. In "exceptions" the finally part prints
    // "stock 1" before the handler prints "shop: only 1 left". In the chain of nodes each
    // destructor prints its name and then frees the next one, which gives a, b, c; the last node
    // holds nil, and Free on nil does nothing, so the chain ends there.
    ExpectSameLines(programs);
}

// The programs of tests/language/data/fpcprograms, one file each (strings, arithmetic, recursion, loops, dates, math,
// enumerations, classes and method values); a file whose first line starts "{ vm and fpc only" is not run under node.
TEST(CVNFreePascalPrograms, ProgramFilesPrintTheSameLines)
{
    if (!FreePascalAvailable())
        GTEST_SKIP() << "fpc (Free Pascal) is not installed; scripts/install-deps installs it";
    // The paths are gathered first and read later, so that they can be put in order before an
    // index is given to each program.
    std::vector<std::filesystem::path> files;
    // A folder that does not exist makes the iterator throw, which fails the test. Files with
    // another ending than ".pas" are passed over, and subfolders are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(CVN_TEST_DATA_DIR "/fpcprograms"))
        if (entry.path().extension() == ".pas")
            files.push_back(entry.path());
    // The order in which a folder is listed is not specified. Sorting gives each program the same
    // index, and with it the same file names and place in the report, on every machine.
    std::sort(files.begin(), files.end());
    // An empty list would compare nothing and let the test pass, so finding no program counts as a
    // failure.
    ASSERT_FALSE(files.empty());
    std::vector<TProgram> programs;
    for (const std::filesystem::path& file : files) {
        // Opened as binary so that the text reaches both compilers with the line ends it has on
        // disk; FreePascalTwin looks for a semicolon directly followed by a line feed.
        std::ifstream in(file, std::ios::binary);
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The marker has to be the first characters of the file, without a space, blank line or
        // byte order mark in front. It is a Pascal comment, so it can stay in the source for both
        // compilers. This is read before the next statement moves the text away.
        const bool underNode = source.rfind("{ vm and fpc only", 0) != 0;
        // The file name without its ending becomes the program's name in the messages. The source
        // is moved, so it must not be used after this statement.
        programs.push_back({file.stem().string(), std::move(source), underNode});
    }
    // From here the files are treated like the programs written in this source, so a file has to
    // have the same form of heading.
    ExpectSameLines(programs);
}

// ---- Programs of the dialect alone ------------------------------------------------------------------------------

namespace {

// A native class the programs below create and use through an external class: Caption and Size, read and written.
class TGadget : public TNativeObject {
public:
    // The starting values of the two fields are part of the test: the program prints "gadget 1"
    // before it assigns anything, which shows that its reads reach the native object that Create
    // has made.
    String Caption = u"gadget";
    // A 64-bit integer, the width of the dialect's Integer, so the conversions in the getter and
    // the setter lose nothing.
    int64_t Size = 1;
};

// The shared step of both getters, both setters and Free: it turns the general instance of a
// receiver into the class at hand. The receiver has to hold a living TGadget, because the result
// of the cast is used without a check. Create does not go through here, as there is no instance
// yet.
TGadget& Gadget(const TNativeReceiver& AReceiver) { return *dynamic_cast<TGadget*>(AReceiver.Instance); }

// Describes TGadget to the shared registry by hand: two properties with their accessors, a
// constructor and a Free. The names are spelled as in the external class that the program
// declares, since that declaration has no bodies and is tied to these entries.
void DefineGadget()
{
    // The registry is shared by the whole process, so the class is defined once even when the test
    // is repeated in the same process; the flag is static to last as long.
    static std::once_flag once;
    std::call_once(once, [] {
        // The answer is a reference to the type inside the registry, and the properties and
        // methods added below go into that entry.
        TNativeClassType& gadget = SharedNativeReflection().DefineClass<TGadget>(u"TGadget", nullptr);
        TNativeProperty caption;
        caption.Name = u"Caption";
        caption.Type = NativeTypes::UnicodeString();
        // The field is wrapped in a native value of the kind that Type announces, here a string,
        // and the setter unwraps it with the matching call. The type and the two conversions have
        // to be changed together.
        caption.Getter = [](const TNativeReceiver& R) { return TNativeValue::FromString(Gadget(R).Caption); };
        caption.Setter = [](const TNativeReceiver& R, const TNativeValue& V) { Gadget(R).Caption = V.AsString(); };
        // The property is handed over complete, after its name, type and both accessors have been
        // set.
        gadget.AddProperty(caption);
        TNativeProperty size;
        size.Name = u"Size";
        size.Type = NativeTypes::Integer();
        // The same pattern with integers. A statement such as g.Size := g.Size + 41 calls this
        // getter first and then the setter, and takes the field from 1 to 42.
        size.Getter = [](const TNativeReceiver& R) { return TNativeValue::FromInteger(Gadget(R).Size); };
        size.Setter = [](const TNativeReceiver& R, const TNativeValue& V) { Gadget(R).Size = V.AsInteger(); };
        gadget.AddProperty(size);
        TNativeMethod create;
        create.Name = u"Create";
        create.Kind = nmkConstructor;
        // Both parameters are unnamed because a constructor has no instance to work on and this
        // one takes no arguments. The answer carries the new object back to the program.
        create.Invoker = [](const TNativeReceiver&, std::span<TNativeValue>) {
            // The object is created with new and no native code here keeps a pointer to it. The
            // program owns it and has to call Free, which leads to the matching delete below.
            return TNativeValue::FromObject(new TGadget());
        };
        gadget.AddMethod(std::move(create));
        TNativeMethod free;
        free.Name = u"Free";
        free.Kind = nmkProcedure;
        // Deletes the object behind the receiver, so the program may not use its reference
        // afterwards. A procedure has no result, but the invoker has to answer something, hence
        // the empty value.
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
    // Comes first because the applications created in the loop refer to the class by its C++ type
    // and expect it to be described by then.
    DefineGadget();
    // Each entry pairs a program with the text it has to produce. In the first, m still refers to
    // the object freed through n, and reading a field, calling a method and writing a field
    // through m raise the error; n.Free on nil prints nothing. The last statement, m.ClassName,
    // stands outside any try and so ends the run: the expected text closes with the failure line
    // that RunInVirtualMachine adds.
    const struct {
        // The source in the dialect. There is no Free Pascal twin here, so it may use external
        // classes and count on errors that Free Pascal does not raise.
        const char* Source;
        // The expected beginning of the output. It may end with the text of a failed run, in which
        // the message brings its own carriage returns.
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
        // Makes the native class known to this one application, and has to be done before the
        // compile, which looks up the external class that the second program declares. The
        // registration is per application, so it is repeated for each, although the first program
        // does not use the class.
        server.App->RegisterExternalClass(typeid(TGadget), true);
        server.Project(UTF8ToString(program.Source).c_str());
        ASSERT_TRUE(server.App->Compile(false)) << server.ErrorsAndWarnings();
        // Kept in a variable because its length can differ from the expected text: it is cut to
        // the length of Lines before the comparison. An output that is shorter stays as it is and
        // so fails to match.
        const std::string output = server.RunInVirtualMachine();
        // An unhandled error is followed by its trace: the lines up to the message are compared.
        EXPECT_EQ(output.substr(0, std::strlen(program.Lines)), program.Lines);
    }
}

// Built-ins at inputs where Free Pascal has no routine of the dialect's (Random between two bounds, RPos from a
// start, Delete without a count) or answers otherwise by design (RPos of an empty text, Assigned of a Variant): the
// VM's answers, and the JavaScript gives the same. A bound, start or value of 0, '' or False is no missing argument.
TEST(CVNFreePascalPrograms, ZeroAndEmptyArgumentsInTheVirtualMachineAndUnderNode)
{
    // The first two statements hold the edge cases. RPos of 'b' in 'abcb' gives 4 from start 0 and
    // 2 from start 3, and a start of -1 finds nothing. Random leaves out the larger bound and
    // accepts the bounds in either order: Random(0, 1) and Random(1, 0) can only be 0, Random(-1,
    // 0) and Random(0, -1) only -1, and equal bounds give the bound itself. That makes the results
    // fixed although they are random numbers; the loop checks that 200 draws of Random(3, 7) stay
    // within 3 to 6.
    const std::string source =
        "project Shop;\nvar\n  v: Variant;\n  a: array of String;\n  i, r: Integer;\n  inRange: Boolean;\nbegin\n"
        "  WriteLn(IntToStr(RPos('', 'abc')) + ' ' + IntToStr(RPos('', 'abc', 2)) + ' ' + IntToStr(RPos('b', 'abcb', 0))"
        " + ' ' + IntToStr(RPos('b', 'abcb', 3)) + ' ' + IntToStr(RPos('a', 'abca', -1)) + ' ' +"
        " IntToStr(RPos('a', '', 0)));\n"
        "  WriteLn(IntToStr(Random(5, 5)) + ' ' + IntToStr(Random(0, 1)) + ' ' + IntToStr(Random(1, 0)) + ' ' +"
        " IntToStr(Random(-1, 0)) + ' ' + IntToStr(Random(0, -1)));\n"
        "  inRange := True;\n  for i := 1 to 200 do begin\n    r := Random(3, 7);\n"
        "    if (r < 3) or (r > 6) then\n      inRange := False\n  end;\n  WriteLn(IntToStr(Ord(inRange)));\n"
        "  v := 0;\n  WriteLn(IntToStr(Ord(Assigned(v))));\n  v := '';\n  WriteLn(IntToStr(Ord(Assigned(v))));\n"
        "  v := False;\n  WriteLn(IntToStr(Ord(Assigned(v))));\n"
        "  WriteLn(IntToStr(Ord(Assigned(ClassByName('TNothing')))));\n"
        "  SetLength(a, 3);\n  a[0] := 'x';\n  a[1] := 'y';\n  a[2] := 'z';\n  Delete(a, 1);\n"
        "  WriteLn(IntToStr(Length(a)) + a[0]);\nend.\n";
    // After the two lines of numbers come 1 for the range check, three times 1 because a Variant
    // holding 0, an empty text or False is assigned, and 0 for a class name that is not found. The
    // last line, "1x", shows that Delete without a count removes everything from index 1 to the
    // end.
    const std::string lines = "3 2 4 2 0 0\n5 0 0 -1 -1\n1\n1\n1\n1\n0\n1x\n";
    // The expected lines are written out, so the virtual machine is checked on every machine and
    // node where it is installed.
    ExpectLines(source, lines, "zero", unitkit::NodeAvailable());
}

// A method value made by GetMethod keeps its object like one made by naming the method; two values of the same
// method of the same object are equal, of different objects not. Free Pascal has no GetMethod: the VM's lines.
TEST(CVNFreePascalPrograms, MethodValuesFromGetMethodKeepTheirObjectAndCompare)
{
    // Two loggers with different prefixes make the object of a method value visible: h comes from
    // GetMethod on l, and its call has to print "l: " although the call itself names no object.
    // The value goes through a TMethod variable first and is then assigned to the typed variable
    // h, which must not lose the object. Both loggers are freed only after the comparisons.
    const std::string source =
        "project Shop;\ntype\n  TLogProc = procedure(const AText: String) of object;\n  TLogger = class\n"
        "    FPrefix: String;\n  published\n    procedure Log(const AText: String);\n  end;\n"
        "var\n  l, k: TLogger;\n  h, g, f: TLogProc;\n  m: TMethod;\n"
        "procedure TLogger.Log(const AText: String);\nbegin\n  WriteLn(FPrefix + AText)\nend;\n"
        "begin\n  l := TLogger.Create;\n  l.FPrefix := 'l: ';\n  k := TLogger.Create;\n  k.FPrefix := 'k: ';\n"
        "  m := l.GetMethod('Log');\n  h := m;\n  h('through GetMethod');\n  g := l.Log;\n"
        "  f := k.Log;\n  WriteLn(IntToStr(Ord(h = g)) + IntToStr(Ord(m = l.GetMethod('Log'))) + IntToStr(Ord(g = f)));\n"
        "  l.Free;\n  k.Free;\nend.\n";
    // The digits are the three comparisons in order: h and g, made in two ways from the same
    // object and method, are equal; two calls of GetMethod for the same name give equal values; g
    // and f share the method but not the object, so the last is 0.
    const std::string lines = "l: through GetMethod\n110\n";
    ExpectLines(source, lines, "getmethod", unitkit::NodeAvailable());
}

// A field of an enumerated type starts at the first member, whose value is read from the member's global slot. That
// slot is the program's also when no source names the member: the type declared in the program and in a used unit.
TEST(CVNFreePascalPrograms, EnumeratedFieldsStartAtTheFirstMemberNamedNowhere)
{
    // The type section is kept apart so that the same declarations can stand in the program or in
    // a unit. None of the three members appears again in either source, which is the point of the
    // test: naming one in the body would hide the case.
    const char16_t* types = u"type\n  TAlign = (alNone, alTop, alClient);\n  TPanel = class\n    FAlign: TAlign;\n"
                            u"    FCount: Integer;\n  end;\n";
    // Integer() shows the value of the field without naming a member. FCount is printed beside it
    // to check that an ordinary field starts at 0 in the same object. The constructor is the
    // inherited Create, so no code of the program sets either field.
    const std::u16string body = u"var\n  p: TPanel;\nbegin\n  p := TPanel.Create;\n"
                                u"  WriteLn(IntToStr(Integer(p.FAlign)) + ' ' + IntToStr(p.FCount));\n  p.Free;\nend.\n";
    // Two rounds with the same body and the same expected line, so a difference between them can
    // come only from the place of the declaration.
    for (const bool inUnit : {false, true}) {
        SCOPED_TRACE(inUnit ? "unit" : "program");
        TProgramApp server(atServerApplication);
        if (inUnit) {
            // The unit is handed over before the project that uses it. The literal parts are
            // joined through std::u16string, since two plain character pointers cannot be added.
            server.Unit(u"Panels", (u"unit Panels;\ninterface\n" + std::u16string(types) + u"implementation\nend.").c_str());
            server.Project((u"project Shop;\nuses Panels;\n" + body).c_str());
        } else
            server.Project((u"project Shop;\n" + std::u16string(types) + body).c_str());
        ASSERT_TRUE(server.App->Compile(false)) << server.ErrorsAndWarnings();
        // alNone is the first member and has the value 0, which gives the first 0; the second is
        // the count.
        EXPECT_EQ(server.RunInVirtualMachine(), "0 0\n");
    }
}

// Default properties Free Pascal does not have: an array property without index parameters is indexed as its array,
// and two default properties of one name are told apart by the index's type. The VM and node print the same.
TEST(CVNFreePascalPrograms, DefaultArrayAndOverloadedDefaultProperties)
{
    // The last line uses the four lookups: n[1] and n[2] index the array behind Names from 0 and
    // give 'b' and 'c'; l['abcd'] has a text as index and goes to ByName, which answers the length
    // 4; l[21] has a number and goes to ByIndex, which answers '42'. The two Items also differ in
    // result type, so picking the wrong one would not even fit the expression around it.
    const char16_t* source =
        u"project Shop;\ntype\n  TNames = class\n    FNames: array of String;\n"
        u"    property Names: array of String read FNames; default;\n  end;\n"
        u"  TLookup = class\n    function ByName(AName: String): Integer;\n"
        u"    function ByIndex(AIndex: Integer): String;\n"
        u"    property Items[AName: String]: Integer read ByName; default;\n"
        u"    property Items[AIndex: Integer]: String read ByIndex; default;\n  end;\n"
        u"var\n  n: TNames;\n  l: TLookup;\n"
        u"function TLookup.ByName(AName: String): Integer;\nbegin\n  Result := Length(AName)\nend;\n"
        u"function TLookup.ByIndex(AIndex: Integer): String;\nbegin\n  Result := IntToStr(AIndex * 2)\nend;\n"
        u"begin\n  n := TNames.Create;\n  n.FNames := ['a', 'b', 'c'];\n"
        u"  l := TLookup.Create;\n  WriteLn(n[1] + n[2] + ' ' + IntToStr(l['abcd']) + ' ' + l[21]);\nend.\n";
    // This test does not go through ExpectLines: the source is UTF-16 already, and only the plain
    // form of the script is run.
    TProgramApp server(atServerApplication);
    server.Project(source);
    ASSERT_TRUE(server.App->Compile(false)) << server.ErrorsAndWarnings();
    EXPECT_EQ(server.RunInVirtualMachine(), "bc 4 42\n");
    // The virtual machine has been checked by now, so without node the test ends as passed with
    // that half and is not skipped.
    if (!unitkit::NodeAvailable())
        return;
    // A second application is needed because the kind of program is fixed when the fixture is
    // constructed.
    TProgramApp browser(atBrowserApplication);
    browser.Project(source);
    ASSERT_TRUE(browser.App->Compile(false)) << browser.ErrorsAndWarnings();
    EXPECT_EQ(RunUnderNode(browser.Script(false), "defaults"), "bc 4 42\n");
}

// The JavaScript of a program's classes: a class the program never names writes nothing, TObject and Exception are
// always written; with "RTTI" (a browser program's default) a property read from a field and written through a
// method is described with "$pgt" 0 and "$pst" 1; without it the three tables are null. Both runs print the same.
TEST(CVNFreePascalPrograms, JavaScriptOfAProgramsClasses)
{
    // The "%s" after the heading is a plain placeholder that the loop replaces; no formatting
    // function reads this text. SetValue doubles what it is given, so assigning 4 and printing 8
    // shows that the write goes through the method, while the read takes the field directly.
    // TUnused is declared and not mentioned again.
    const std::string program =
        "project Shop;\n%s\ntype\n  TPlain = class\n  published\n    FValue: Integer;\n"
        "    procedure SetValue(AValue: Integer);\n    property Value: Integer read FValue write SetValue;\n  end;\n"
        "  TUnused = class\n    FX: Integer;\n  end;\nvar\n  p: TPlain;\n"
        "procedure TPlain.SetValue(AValue: Integer);\nbegin\n  FValue := AValue * 2\nend;\n"
        "begin\n  p := TPlain.Create;\n  p.Value := 4;\n  WriteLn(IntToStr(p.Value));\nend.\n";
    // The first round leaves the placeholder empty and so keeps the default with the descriptions;
    // the second puts in a directive that switches them off. The checks after the compile branch
    // on the same text.
    for (const char* rtti : {"", "{$UNDEF RTTI}"}) {
        SCOPED_TRACE(rtti);
        // A new copy for each round, because the replacement uses the placeholder up and the
        // second round needs it again.
        std::string source = program;
        // Takes out the two characters of the placeholder and puts the directive in the same
        // place, ahead of the type section, so that it is in force when the classes are declared.
        source.replace(source.find("%s"), 2, rtti);
        TProgramApp browser(atBrowserApplication);
        browser.Project(UTF8ToString(source).c_str());
        ASSERT_TRUE(browser.App->Compile(false)) << browser.ErrorsAndWarnings();
        // The plain form is used because the checks search for readable names; they rely on the
        // emitter writing class and member names in lower case.
        const std::string script = browser.Script(false);
        // Searching for the bare name covers the constructor, the prototype and the description of
        // the class at once: the program compiles with the class in it, but no trace of it may
        // reach the script.
        EXPECT_EQ(script.find("tunused"), std::string::npos) << script;
        // Neither class is named in the program. The searched text is the assignment of the class
        // name on the prototype, where the spelling of the source is kept although the variable is
        // in lower case.
        for (const char* root : {"tobject.$p.$cn = \"TObject\";", "exception.$p.$cn = \"Exception\";"})
            EXPECT_NE(script.find(root), std::string::npos) << root;
        // True when the directive is there, that is, in the second round. The tables are then
        // still assigned, with null as their value, and this is checked for each of the three.
        if (*rtti) {
            for (const char* table : {"shop_tplain.$p.$ci = null;", "shop_tplain.$p.$cm = null;",
                                      "shop_tplain.$p.$cv = null;"})
                EXPECT_NE(script.find(table), std::string::npos) << table;
        } else {
            // The whole description of the property is searched for as one text, so a change in
            // the order of its entries or in the spacing of the plain form breaks this check as
            // well.
            EXPECT_NE(script.find("value: { $pt: 8, $pg: \"fvalue\", $pgt: 0, $ps: \"setvalue\", $pst: 1 }"),
                      std::string::npos)
                << script;
        }
        // The program has to print the same in both rounds: the descriptions are additional data,
        // and reading and writing the property may not depend on them.
        if (unitkit::NodeAvailable()) {
            EXPECT_EQ(RunUnderNode(script, "rtti"), "8\n");
        }
    }
}
