// Tests of the compilation driver on the compiler's units and programs: compile-state steps, failed steps in both compile modes,
// circular and mutual unit references, failing referenced units, defines, emitting by application type, and the
// breakpoints of program and units (nodes, JSON, INI, the debugger's unit names, the execution line).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cvnjson.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"
#include "language/app/cvnapplication.h"
#include "languagetest.h"
#include "nodekit.h"
#include "platform/inifile.h"
#include "unitkit.h"
#include "tests/cvntestutil.h"

using langtest::ReadAll;
using langtest::TTempFolder;
using nodekit::TLog;

namespace {

using cvntest::U8;

// An application "Shop" on the node kit with units A and B: the browser output, which the compiler's units do not
// write yet, is shown on it.
struct TKitApp {
    explicit TKitApp(TCVNApplicationType AType = atServerApplication)
        : App(std::make_unique<TCVNApplication>(u"Shop", AType))
    {
        nodekit::InstallKit(*App, Log);
        A = App->NewUnit(u"A");
        A->SetText(u"unit A;\ninterface\nimplementation\nbegin\n  a1;\nend.");
        App->MainProgram()->SetText(u"program Shop;\n\nuses A;\n\nbegin\n  A.Run;\n  x := 1;\nend.");
    }
    bool Has(const std::string& AEntry) const { return std::find(Log.begin(), Log.end(), AEntry) != Log.end(); }

    // Members are destroyed in reverse order, so the log, declared before App, still exists while
    // the application built with it is torn down.
    TLog Log;
    std::unique_ptr<TCVNApplication> App;
    TCVNApplicationUnit* A;
};

// An application "Shop" compiled by the compiler with units A and B (texts set by the test). A has one statement in
// its initialization (line 5), the program two (lines 6 and 7).
struct TDriverApp : unitkit::TCompiledApp {
    // The program's uses clause names A alone. B is therefore part of the application but outside
    // the program's compilation until a test's text refers to it.
    explicit TDriverApp(TCVNApplicationType AType = atServerApplication) : unitkit::TCompiledApp(u"Shop", AType)
    {
        A = Unit(u"A", u"unit A;\ninterface\nimplementation\ninitialization\n  a1;\nend.");
        B = Unit(u"B", u"unit B;\ninterface\nimplementation\nend.");
        Project(u"project Shop;\n\nuses A;\n\nbegin\n  A.Run;\n  x := 1;\nend.");
    }
    std::string Messages() const { return unitkit::TCompiledApp::Messages(true); }
    TCVNNode* ProgramStatement(int32_t AIndex) const { return ProgramNode()->FProgramBlock->GetStatementNode(AIndex); }
    // A unit without nodes counts as 0 instead of being dereferenced, so tests can ask before a
    // build and after a reset.
    int32_t InitializationCount(TCVNApplicationUnit* AUnit) const
    {
        return UnitNode(AUnit) ? UnitNode(AUnit)->FUnitInitialization->StatementCount() : 0;
    }
    // There is no null check here, unlike in InitializationCount: call it only while A's nodes are
    // built. The pointer belongs to that build, so fetch it again after a recompilation.
    TCVNNode* AStatement() const { return UnitNode(A)->FUnitInitialization->GetStatementNode(0); }

    TCVNApplicationUnit* A;
    TCVNApplicationUnit* B;
};

} // namespace

// ---- Compile states -----------------------------------------------------------------------------------------------

TEST(CVNCompileDriver, StateChangesOnlyInSingleStepsOrBackToNone)
{
    TDriverApp app;
    // The steps run csNone, csNodesBuilt, csInterfaceCompiled, csImplementationCompiled. This
    // request jumps over two of them and is ignored without an error.
    app.A->SetCompileState(csImplementationCompiled);
    EXPECT_EQ(app.A->CompileState(), csNone);
    EXPECT_EQ(app.A->Nodes(), nullptr); // nothing was made
    app.A->SetCompileState(csNodesBuilt);
    EXPECT_EQ(app.A->CompileState(), csNodesBuilt);
    EXPECT_EQ(app.InitializationCount(app.A), 1);
    // Building nodes only parses the unit; FResolved turns true with the interface step further
    // down.
    EXPECT_FALSE(TDriverApp::UnitNode(app.A)->FResolved);
    // Still one step too far, since the interface has not been compiled.
    app.A->SetCompileState(csImplementationCompiled);
    EXPECT_EQ(app.A->CompileState(), csNodesBuilt);
    app.A->SetCompileState(csInterfaceCompiled);
    app.A->SetCompileState(csNodesBuilt); // lower, not csNone: nothing
    EXPECT_EQ(app.A->CompileState(), csInterfaceCompiled);
    EXPECT_TRUE(TDriverApp::UnitNode(app.A)->FResolved);
    app.A->Decompile();
    EXPECT_EQ(app.A->CompileState(), csNone);
    EXPECT_EQ(app.InitializationCount(app.A), 0);
    EXPECT_EQ(app.ProgramNode()->FindDeclaration(u"A"), nullptr); // the reset unit left the program's table
}

TEST(CVNCompileDriver, FailedStepResetsInNormalModeAndAdvancesInCompleteMode)
{
    TDriverApp app;
    app.A->SetText(u"unit A;\ninterface\nimplementation\ninitialization\n  x := ;\nend.");
    EXPECT_FALSE(app.A->Compile());
    EXPECT_EQ(app.A->CompileState(), csNone);
    // The state is back at csNone, yet the error flag stays, which tells a failed unit from one
    // that was never compiled.
    EXPECT_TRUE(app.A->CompileErrors());
    EXPECT_EQ(app.Messages(), "3 A 5:8 Expected expression but instead found ;\n");

    // Without this the message of the first attempt would still be counted by the check for 0
    // messages below.
    app.App->ClearMessages();
    // The text is still the broken one. In this mode the failed step counts as done, so the unit
    // reaches the last state and reports nothing.
    app.App->SetCompileMode(cmComplete);
    EXPECT_TRUE(app.A->Compile());
    EXPECT_EQ(app.A->CompileState(), csImplementationCompiled);
    EXPECT_EQ(app.App->MessageCount(), 0);
}

TEST(CVNCompileDriver, CircularInterfaceReferencesAbortAndImplementationReferencesCompile)
{
    TDriverApp app;
    // Each interface needs the other one finished first: the program asks for A, A asks for B, and
    // B asks for A, which is still under way.
    app.A->SetText(u"unit A;\ninterface\nuses B;\nimplementation\nend.");
    app.B->SetText(u"unit B;\ninterface\n  uses A;\nimplementation\nend.");
    EXPECT_THROW(app.App->Compile(false), ECVNAbortException);
    // Only the entry that closes the circle is reported, in B at column 8 of its indented uses
    // line. A's own uses entry gets no second message.
    EXPECT_EQ(app.Messages(), "3 B 3:8 Cannot compile the referenced unit A due to a circular unit reference\n");
    EXPECT_EQ(app.A->CompileState(), csNone);
    EXPECT_EQ(app.B->CompileState(), csNone);
    EXPECT_EQ(app.Program()->CompileState(), csNone);
    EXPECT_TRUE(app.ProgramNode()->FReferencesChecked); // the checks run after an aborted compilation too

    // With the uses clauses moved below "implementation", each interface can be completed without
    // the other unit. The types exist to leave entries in the event log.
    app.A->SetText(u"unit A;\ninterface\ntype\n  TA = Integer;\nimplementation\nuses B;\nend.");
    app.B->SetText(u"unit B;\ninterface\ntype\n  TB = Integer;\nimplementation\nuses A;\nend.");
    // The log is shared by the whole test program and is not tied to one application, so it has to
    // be emptied before the events of interest.
    unitkit::EventLog.clear();
    EXPECT_TRUE(app.App->Compile(false));
    EXPECT_EQ(app.App->MessageCount(), 0) << app.Messages();
    EXPECT_EQ(app.A->CompileState(), csImplementationCompiled);
    EXPECT_EQ(app.B->CompileState(), csImplementationCompiled);
    // A's interface is done first. A's implementation then needs B, which runs through to its end,
    // because A's finished interface is enough for B's reference back. A's implementation comes
    // last.
    EXPECT_EQ(unitkit::EventLog, (std::vector<std::string>{"build TA", "check TA", "build TB", "check TB",
                                                           "implementation TB", "implementation TA"}));

    // A changed unit takes the units that use it back to csNone.
    app.B->SetText(u"unit B;\ninterface\nimplementation\nend.");
    // The reset spreads along the references: A uses B, and the program uses A, so all three must
    // be compiled again.
    EXPECT_EQ(app.B->CompileState(), csNone);
    EXPECT_EQ(app.A->CompileState(), csNone);
    EXPECT_EQ(app.Program()->CompileState(), csNone);
}

TEST(CVNCompileDriver, FailingUnitGivesOneUnitErrorAtTheUsesEntry)
{
    TDriverApp app;
    app.A->SetText(u"unit A;\ninterface\nuses B;\nimplementation\nend.");
    // The error is in B's initialization, not in its interface, and still makes the reference from
    // A's interface fail.
    app.B->SetText(u"unit B;\ninterface\nimplementation\ninitialization\n  x := ;\nend.");
    EXPECT_THROW(app.App->Compile(false), ECVNAbortException);
    EXPECT_EQ(app.Messages(), "3 B 5:8 Expected expression but instead found ;\n"
                              "4 A 3:6 Cannot compile the referenced unit B\n");
    EXPECT_EQ(app.Program()->CompileState(), csNone);

    // An error in the program's own text is an answer, not an abort.
    app.B->SetText(u"unit B;\ninterface\nimplementation\nend.");
    // Nobody clears the messages by hand here, so the exact comparison below also shows that those
    // of the aborted compilation are gone.
    app.Project(u"project Shop;\nuses A;\nbegin\n  x := ;\nend.");
    EXPECT_FALSE(app.App->Compile(false));
    EXPECT_EQ(app.Messages(), "3 Shop 4:8 Expected expression but instead found ;\n");

    // A unit that does not exist is reported at the entry (code 101's text) and aborts.
    app.Project(u"project Shop;\nuses A, Missing;\nbegin\nend.");
    EXPECT_THROW(app.App->Compile(false), ECVNAbortException);
    // The position is that of the missing name and not of the clause: "uses A, " takes columns 1
    // to 8, so Missing starts at 9.
    EXPECT_EQ(app.Messages(), "3 Shop 2:9 Cannot find unit file Missing.kxs in the current project directory or in "
                              "the compiler search paths\n");
}

TEST(CVNCompileDriver, CompiledProgramIsNotCompiledAgainButChecked)
{
    TDriverApp app;
    // The type makes a compilation visible: compiling A again would write "build TA" and "check
    // TA" to the event log.
    app.A->SetText(u"unit A;\ninterface\ntype\n  TA = Integer;\nimplementation\nend.");
    ASSERT_TRUE(app.App->Compile(false));
    unitkit::EventLog.clear();
    // The first compilation has already set the check flags. Resetting them proves that the second
    // call sets them itself, although it compiles nothing.
    app.ProgramNode()->ResetChecks();
    EXPECT_TRUE(app.App->Compile(false));
    EXPECT_TRUE(unitkit::EventLog.empty());
    EXPECT_TRUE(app.ProgramNode()->FReferencesChecked);
    EXPECT_TRUE(app.ProgramNode()->FInitializationsChecked);
    // Marks the output as done by hand, so that the forced call has a state to take back.
    app.App->SetEmitted();
    EXPECT_TRUE(app.App->Compile(true)); // forced: emitted again, nothing recompiled
    EXPECT_FALSE(app.App->Emitted());
    EXPECT_TRUE(unitkit::EventLog.empty());
}

TEST(CVNCompileDriver, ProgramSeesTheDefinesOnItsFirstBuild)
{
    TDriverApp app;
    app.App->AddDefine(u"TRACE");
    // Each block tests one define. The two "error" lines would break the build if SERVER were
    // undefined or BROWSER defined. The two types exist only if TRACE, added above, and VER302,
    // which the test does not add, are both known.
    app.Project(u"project Shop;\n{$IFNDEF SERVER}\nerror\n{$ENDIF}\n{$IFDEF BROWSER}\nerror\n{$ENDIF}\n"
                u"{$IFDEF TRACE}\ntype\n  TTrace = Integer;\n{$ENDIF}\n{$IFDEF VER302}\ntype\n  TVersion = Integer;\n"
                u"{$ENDIF}\nbegin\nend.");
    EXPECT_TRUE(app.App->Compile(false)) << app.Messages();
    EXPECT_NE(app.ProgramNode()->FindDeclaration(u"TTrace"), nullptr);
    EXPECT_NE(app.ProgramNode()->FindDeclaration(u"TVersion"), nullptr);
}

// ---- Emit ---------------------------------------------------------------------------------------------------------

TEST(CVNCompileDriver, ServerApplicationFromDiskWritesItsFileAndFromAnApplicationFileBuildsInstructions)
{
    TTempFolder folder;
    TDriverApp kit;
    // Output goes below this path, into "output" under the application's name in lower case, so
    // each test needs its own folder.
    kit.App->SetDefaultSearchPath(folder.Str());
    kit.App->Emit(); // not compiled: nothing
    EXPECT_FALSE(kit.App->Emitted());
    ASSERT_TRUE(kit.App->Compile(false));
    kit.App->Emit();
    EXPECT_TRUE(kit.App->Emitted());
    EXPECT_TRUE(kit.App->ApplicationEmitted());
    // An application compiled from disk gets a file. Instructions to run are built only for one
    // read from an application file, as below.
    EXPECT_EQ(kit.Program()->ProgramInstructions(), nullptr);
    const std::string image = ReadAll(folder / "output/shop.kxa");
    EXPECT_EQ(static_cast<int64_t>(image.size()), kit.App->ApplicationOutputFileSize());
    kit.App->Emit(); // already emitted
    // ApplicationEmitted speaks of the latest Emit call, so it turns false when that call had
    // nothing to write, while the file itself remains.
    EXPECT_FALSE(kit.App->ApplicationEmitted());

    TCVNApplication server(u"Loaded", atServerApplication);
    server.SetNodesFactory(CVNCompilerNodesFactory());
    TCVNMemoryStream stream;
    stream.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
    // Writing left the position at the end of the stream; reading has to begin at the start.
    stream.SetPosition(0);
    server.ReadApplicationFile(stream);
    ASSERT_TRUE(server.FromApplicationFile());
    // The message is read only if there is one, so a failure without messages does not index an
    // empty list.
    ASSERT_TRUE(server.Compile(false)) << U8(server.MessageCount() > 0 ? server.Message(0)->MessageText() : u"");
    server.Emit();
    TCVNProgramInstructions* instructions = server.MainProgram()->ProgramInstructions();
    ASSERT_NE(instructions, nullptr);
    EXPECT_EQ(instructions->FInitialGlobalStackSize, 2); // the exception slot and the constant 1
    EXPECT_EQ(instructions->FInitializations->Count(), 1); // A's (B is used by nobody)
    // A has no finalization section, yet an entry is expected for it: initializations and
    // finalizations are counted in pairs here.
    EXPECT_EQ(instructions->FFinalizations->Count(), 1);
    ASSERT_NE(instructions->FBlock, nullptr);
    // The model came from an application file, so Emit must not write another one.
    EXPECT_FALSE(server.ApplicationEmitted());
}

TEST(CVNCompileDriver, BrowserApplicationWritesJavaScriptAndLoaderOnce)
{
    TTempFolder folder;
    TKitApp kit(atBrowserApplication);
    kit.App->SetDefaultSearchPath(folder.Str());
    ASSERT_TRUE(kit.App->Compile(false));
    kit.App->Emit();
    EXPECT_TRUE(kit.App->JavaScriptEmitted());
    EXPECT_TRUE(kit.App->JavaScriptLoaderEmitted());
    // The kit's nodes write one call per statement, named after its source line: s6 for A.Run and
    // s7 for x := 1.
    EXPECT_EQ(ReadAll(folder / "output/shop.js"), "function Shop_load()\r\n{\r\n   s6();\r\n   s7();\r\n}\r\n");
    EXPECT_NE(ReadAll(folder / "output/shop.html").find("onload=\"Shop_load()\""), std::string::npos);
    EXPECT_TRUE(kit.Has("Shop identifiers"));

    // Forced again: the same output, so both files stay as they are and count as not emitted.
    ASSERT_TRUE(kit.App->Compile(true));
    kit.App->Emit();
    // Emitted means that the output is up to date, not that a file was written; the two flags
    // below report the writing.
    EXPECT_TRUE(kit.App->Emitted());
    EXPECT_FALSE(kit.App->JavaScriptEmitted());
    EXPECT_FALSE(kit.App->JavaScriptLoaderEmitted());

    // The next compilation is not forced, so the changed setting alone must make new output due.
    kit.App->SetCompressedOutput(true);
    ASSERT_TRUE(kit.App->Compile(false));
    kit.App->Emit();
    // Compression drops line breaks and indentation and also shortens the name of the load
    // function from Shop_load to Shop_$pl.
    EXPECT_EQ(ReadAll(folder / "output/shop.js"), "function Shop_$pl(){s6();s7();}");
}

// ---- Breakpoints --------------------------------------------------------------------------------------------------

TEST(CVNCompileDriver, BreakpointsFollowTheCompiledNodes)
{
    TDriverApp kit;
    // Breakpoints are stored by unit and line and need no compiled nodes. The unit may be named
    // with or without an extension.
    kit.App->SetBreakpoint(u"Shop", 6);
    kit.App->SetBreakpoint(u"Shop.kxs", 2); // no statement there
    kit.App->SetBreakpoint(u"A", 5);
    bool enabled = false;
    EXPECT_TRUE(kit.App->BreakpointSet(u"Shop", 6, enabled));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(kit.App->BreakpointSet(u"Shop", 7, enabled));
    // Two breakpoints are stored for the program, but there are no nodes yet to bind them to.
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 0);
    EXPECT_TRUE(kit.Program()->BreakpointValid(2)); // not compiled: every line may carry one

    ASSERT_TRUE(kit.App->Compile(false));
    ASSERT_EQ(kit.Program()->BreakpointNodeCount(), 1);
    EXPECT_EQ(kit.Program()->BreakpointNode(0), kit.ProgramStatement(0));
    EXPECT_TRUE(kit.ProgramStatement(0)->FBreakpoint);
    EXPECT_FALSE(kit.ProgramStatement(1)->FBreakpoint);
    // The same question was answered with true before compilation; now the nodes decide which
    // lines can stop a run.
    EXPECT_FALSE(kit.Program()->BreakpointValid(2));
    EXPECT_TRUE(kit.Program()->BreakpointValid(6));
    EXPECT_TRUE(kit.AStatement()->FBreakpoint);

    // Disabling clears the node's flag but keeps the stored entry. BreakpointSet therefore still
    // returns true and reports the difference through its last argument.
    kit.App->DisableBreakpoint(u"Shop", 6);
    EXPECT_FALSE(kit.ProgramStatement(0)->FBreakpoint);
    EXPECT_TRUE(kit.App->BreakpointSet(u"Shop", 6, enabled));
    EXPECT_FALSE(enabled);
    kit.App->EnableBreakpoint(u"Shop", 6);
    EXPECT_TRUE(kit.ProgramStatement(0)->FBreakpoint);
    // With nodes present, a new breakpoint is bound at once, without another compilation.
    kit.App->SetBreakpoint(u"Shop", 7);
    EXPECT_TRUE(kit.ProgramStatement(1)->FBreakpoint);
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 2);
    kit.App->ClearBreakpoint(u"Shop", 7);
    EXPECT_FALSE(kit.ProgramStatement(1)->FBreakpoint);
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 1);

    // Freed nodes leave the list; a new compilation binds the stored breakpoints again.
    kit.App->Decompile();
    // The list holds pointers to nodes, so an entry left behind here would point to freed memory.
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 0);
    EXPECT_EQ(kit.A->BreakpointNodeCount(), 0);
    ASSERT_TRUE(kit.App->Compile(false));
    EXPECT_TRUE(kit.ProgramStatement(0)->FBreakpoint);
    EXPECT_TRUE(kit.AStatement()->FBreakpoint);
}

TEST(CVNCompileDriver, BreakpointJSONRoundTrip)
{
    TDriverApp kit;
    ASSERT_TRUE(kit.App->Compile(false));
    kit.App->SetBreakpoint(u"Shop", 6);
    kit.App->SetBreakpoint(u"Shop", 7);
    kit.App->DisableBreakpoint(u"Shop", 7);
    kit.App->SetBreakpoint(u"A", 5);
    TCVNJSONWriter writer(dtfRaw, 3, true);
    kit.App->SaveBreakpointsToJSON(writer);
    const String saved = writer.Output();
    EXPECT_EQ(U8(saved), "{\"Units\":[{\"UnitName\":\"Shop\",\"Breakpoints\":[{\"UnitLine\":6,\"Enabled\":true},"
                         "{\"UnitLine\":7,\"Enabled\":false}]},{\"UnitName\":\"A\",\"Breakpoints\":[{\"UnitLine\":5,"
                         "\"Enabled\":true}]}]}");

    kit.App->ClearBreakpoints();
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 0);
    EXPECT_FALSE(kit.AStatement()->FBreakpoint);
    TCVNJSONReader reader;
    reader.Initialize(saved);
    kit.App->LoadBreakpointsFromJSON(reader);
    EXPECT_TRUE(kit.AStatement()->FBreakpoint);
    EXPECT_FALSE(kit.ProgramStatement(1)->FBreakpoint);
    TCVNJSONWriter again(dtfRaw, 3, true);
    kit.App->SaveBreakpointsToJSON(again);
    EXPECT_EQ(U8(again.Output()), U8(saved));
}

TEST(CVNCompileDriver, BreakpointIniSections)
{
    TTempFolder folder;
    TDriverApp kit;
    // Nothing is compiled in this test, so saving and loading work on the stored breakpoints
    // alone.
    kit.App->SetBreakpoint(u"Shop", 6);
    kit.App->SetBreakpoint(u"A", 5);
    kit.App->DisableBreakpoint(u"A", 5);
    TIniFile ini(UTF8ToString((folder / "debug.ini").string()));
    // A section left from an earlier save, with the prefix in lower case. Saving removes it, so
    // the prefix is matched without regard to case, while "Other" stays.
    ini.WriteString(u"bp_Old.kxs", u"3", u"1");
    ini.WriteString(u"Other", u"Key", u"Value");
    kit.App->SaveBreakpointsToIniFile(ini, u"BP_");
    // A section is named by the prefix and the unit's file name, with .kxp for the program and
    // .kxs for units. Inside it the key is the line and the value tells whether the breakpoint is
    // enabled.
    EXPECT_EQ(ini.ReadSections(), (TStringArray{u"Other", u"BP_Shop.kxp", u"BP_A.kxs"}));
    EXPECT_EQ(U8(ini.ReadString(u"BP_A.kxs", u"5", u"")), "0");

    kit.App->ClearBreakpoints();
    ini.WriteString(u"BP_Gone.kxs", u"1", u"1"); // a unit that cannot be opened is skipped
    kit.App->LoadBreakpointsFromIniFile(ini, u"BP_");
    // Starts as the opposite of the expected answer, so the check below fails if the call leaves
    // the variable untouched.
    bool enabled = true;
    EXPECT_TRUE(kit.App->BreakpointSet(u"A", 5, enabled));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(kit.App->BreakpointSet(u"Shop", 6, enabled));
    EXPECT_TRUE(enabled);
}

TEST(CVNCompileDriver, ModelFromApplicationFileResolvesDebuggerNamesOnlyInsideIt)
{
    TDriverApp kit;
    TCVNMemoryStream stream;
    int64_t size = 0;
    kit.App->WriteApplicationFile(stream, size);
    stream.SetPosition(0);
    TCVNApplication server(u"Loaded", atServerApplication);
    server.SetNodesFactory(CVNCompilerNodesFactory());
    server.ReadApplicationFile(stream);

    EXPECT_EQ(server.OpenDebuggerUnit(u"Shop"), server.MainProgram());
    // Case and extension do not matter: "a.kxs" finds the unit A.
    EXPECT_EQ(U8(server.OpenDebuggerUnit(u"a.kxs")->Name()), "A");
    // Counted before the refused names, to show afterwards that none of them added a unit to the
    // model.
    const int units = server.Units()->Count();
    // Parent folders, separators of both kinds, an absolute path and an unknown name must all get
    // the same answer as a missing file, so no name leads out of the loaded model to the disk.
    for (const char16_t* name : {u"../x", u"..", u"A/B", u"sub\\A", u"/etc/passwd", u"Missing", u""}) {
        try {
            server.OpenDebuggerUnit(name);
            ADD_FAILURE() << U8(name);
        } catch (const ECVNApplicationException& e) {
            EXPECT_EQ(e.ErrorCode(), CVN_APPERR_FILE_NOT_FOUND) << U8(name);
        }
    }
    EXPECT_EQ(server.Units()->Count(), units);

    TCVNJSONReader reader;
    reader.Initialize(u"{\"Units\":[{\"UnitName\":\"../x\",\"Breakpoints\":[{\"UnitLine\":1,\"Enabled\":true}]}]}");
    // Loading from JSON resolves names in the same way and throws for the whole request, whereas
    // loading from an INI file skips a unit it cannot open.
    EXPECT_THROW(server.LoadBreakpointsFromJSON(reader), ECVNApplicationException);
    reader.Initialize(u"{\"Units\":[{\"UnitName\":\"A\",\"Breakpoints\":[{\"UnitLine\":5,\"Enabled\":true}]}]}");
    server.LoadBreakpointsFromJSON(reader);
    bool enabled = false;
    EXPECT_TRUE(server.BreakpointSet(u"A", 5, enabled));
}

TEST(CVNCompileDriver, ExecutionInfoMovesBetweenUnits)
{
    TDriverApp kit;
    std::vector<std::string> executed;
    kit.App->SetOnUnitExecute([&](TCVNApplicationUnit* AUnit) { executed.push_back(U8(AUnit->Name())); });
    kit.App->UpdateExecutionInfo(u"A", 5);
    // Only the line changes here, so the event is not raised again: the list below has "A" once.
    kit.App->UpdateExecutionInfo(u"A", 6);
    EXPECT_EQ(kit.App->ExecutionUnit(), kit.A);
    EXPECT_EQ(kit.A->UnitSource()->ExecutionLine(), 6);
    kit.App->UpdateExecutionInfo(u"Shop", 3);
    // Leaving a unit sets its line back to 0, so at most one of the two sources shows an execution
    // line.
    EXPECT_EQ(kit.A->UnitSource()->ExecutionLine(), 0);
    EXPECT_EQ(kit.Program()->UnitSource()->ExecutionLine(), 3);
    EXPECT_EQ(executed, (std::vector<std::string>{"A", "Shop"}));
    kit.App->UpdateExecutionInfo(u"", 0);
    EXPECT_EQ(kit.App->ExecutionUnit(), nullptr);
    EXPECT_EQ(kit.Program()->UnitSource()->ExecutionLine(), 0);
}

// Debugger requests toggle breakpoints while a run reads the node flags.
TEST(CVNCompileDriver, BreakpointChangesFromAnotherThread)
{
    TDriverApp kit;
    ASSERT_TRUE(kit.App->Compile(false));
    TCVNNode* node = kit.ProgramStatement(0);
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!stop)
            if (node->FBreakpoint)
                ++seen;
    });
    for (int i = 0; i < 200; ++i) {
        kit.App->SetBreakpoint(u"Shop", 6);
        kit.App->ClearBreakpoint(u"Shop", 6);
    }
    // The reader may have missed every short moment in which the flag was set above. Leaving it
    // set guarantees that the wait below ends.
    kit.App->SetBreakpoint(u"Shop", 6);
    while (seen == 0)
        std::this_thread::yield();
    // Must come before the join, since the reader loops until it sees this flag.
    stop = true;
    reader.join();
    EXPECT_TRUE(node->FBreakpoint);
    // After 201 sets and 200 clears the node is listed once: no entry was left over or doubled.
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 1);
}
