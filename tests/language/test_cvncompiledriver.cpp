// Tests of the compilation driver on the node kit: compile-state steps, failed steps in both compile modes,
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
#include "language/cvnapplication.h"
#include "languagetest.h"
#include "nodekit.h"
#include "platform/inifile.h"

using langtest::ReadAll;
using langtest::TTempFolder;
using nodekit::TKitNodes;
using nodekit::TLog;

namespace {

std::string U8(std::u16string_view AText) { return StringToUTF8(AText); }

// An application "Shop" on the node kit with units A and B (texts set by the test).
struct TKitApp {
    explicit TKitApp(TCVNApplicationType AType = atServerApplication)
        : App(std::make_unique<TCVNApplication>(u"Shop", AType))
    {
        nodekit::InstallKit(*App, Log);
        A = App->NewUnit(u"A");
        B = App->NewUnit(u"B");
        A->SetText(u"unit A;\ninterface\nimplementation\nbegin\n  a1;\nend.");
        B->SetText(u"unit B;\ninterface\nimplementation\nend.");
        App->MainProgram()->SetText(u"program Shop;\n\nuses A;\n\nbegin\n  A.Run;\n  x := 1;\nend.");
    }
    TKitNodes* Nodes(TCVNApplicationUnit* AUnit) const { return dynamic_cast<TKitNodes*>(AUnit->Nodes()); }
    TCVNApplicationProgram* Program() const { return App->MainProgram(); }
    std::string Messages() const
    {
        std::string text;
        for (int32_t i = 0; i < App->MessageCount(); ++i) {
            const TCVNCompileMessage* message = App->Message(i);
            text += std::to_string(message->MessageType()) + " " +
                    (message->SourceUnit() != nullptr ? U8(message->SourceUnit()->Name()) : std::string("-")) + " " +
                    std::to_string(message->Line()) + ":" + std::to_string(message->Column()) + " " +
                    U8(message->MessageText()) + "\n";
        }
        return text;
    }
    bool Has(const std::string& AEntry) const { return std::find(Log.begin(), Log.end(), AEntry) != Log.end(); }

    TLog Log;
    std::unique_ptr<TCVNApplication> App;
    TCVNApplicationUnit* A;
    TCVNApplicationUnit* B;
};

} // namespace

// ---- Compile states -----------------------------------------------------------------------------------------------

TEST(CVNCompileDriver, StateChangesOnlyInSingleStepsOrBackToNone)
{
    TKitApp kit;
    kit.A->SetCompileState(csImplementationCompiled);
    EXPECT_EQ(kit.A->CompileState(), csNone);
    EXPECT_TRUE(kit.Log.empty());
    kit.A->SetCompileState(csNodesBuilt);
    EXPECT_EQ(kit.A->CompileState(), csNodesBuilt);
    kit.A->SetCompileState(csImplementationCompiled);
    EXPECT_EQ(kit.A->CompileState(), csNodesBuilt);
    kit.A->SetCompileState(csInterfaceCompiled);
    kit.A->SetCompileState(csNodesBuilt); // lower, not csNone: nothing
    EXPECT_EQ(kit.A->CompileState(), csInterfaceCompiled);
    EXPECT_EQ(kit.Log, (TLog{"A build", "A interface"}));
    ASSERT_NE(kit.Nodes(kit.A), nullptr);
    EXPECT_EQ(kit.Nodes(kit.A)->StatementCount(), 1);
    kit.A->Decompile();
    EXPECT_EQ(kit.A->CompileState(), csNone);
    EXPECT_EQ(kit.Nodes(kit.A)->StatementCount(), 0);
}

TEST(CVNCompileDriver, FailedStepResetsInNormalModeAndAdvancesInCompleteMode)
{
    TKitApp kit;
    kit.A->SetText(u"unit A;\ninterface\nimplementation\nbegin\n  x := error;\nend.");
    EXPECT_FALSE(kit.A->Compile());
    EXPECT_EQ(kit.A->CompileState(), csNone);
    EXPECT_TRUE(kit.A->CompileErrors());
    EXPECT_EQ(kit.Messages(), "3 A 5:8 Syntax error\n");

    kit.App->ClearMessages();
    kit.App->SetCompileMode(cmComplete);
    EXPECT_TRUE(kit.A->Compile());
    EXPECT_EQ(kit.A->CompileState(), csImplementationCompiled);
    EXPECT_EQ(kit.App->MessageCount(), 0);
}

TEST(CVNCompileDriver, CircularInterfaceReferencesAbortAndImplementationReferencesCompile)
{
    TKitApp kit;
    kit.A->SetText(u"unit A;\ninterface\nuses B;\nimplementation\nend.");
    kit.B->SetText(u"unit B;\ninterface\n  uses A;\nimplementation\nend.");
    EXPECT_THROW(kit.App->Compile(false), ECVNAbortException);
    EXPECT_EQ(kit.Messages(), "3 B 3:8 Cannot compile the referenced unit A due to a circular unit reference\n");
    EXPECT_EQ(kit.A->CompileState(), csNone);
    EXPECT_EQ(kit.B->CompileState(), csNone);
    EXPECT_EQ(kit.Program()->CompileState(), csNone);
    EXPECT_TRUE(kit.Has("Shop check references")); // the checks run after an aborted compilation too

    kit.A->SetText(u"unit A;\ninterface\nimplementation\nuses B;\nend.");
    kit.B->SetText(u"unit B;\ninterface\nimplementation\nuses A;\nend.");
    kit.Log.clear();
    EXPECT_TRUE(kit.App->Compile(false));
    EXPECT_EQ(kit.App->MessageCount(), 0) << kit.Messages();
    EXPECT_EQ(kit.A->CompileState(), csImplementationCompiled);
    EXPECT_EQ(kit.B->CompileState(), csImplementationCompiled);
    EXPECT_EQ(kit.Log, (TLog{"Shop build", "Shop interface", "A build", "A interface", "Shop implementation",
                             "A implementation", "B build", "B interface", "B implementation",
                             "Shop check references", "Shop check initializations"}));

    // A changed unit takes the units that use it back to csNone.
    kit.B->SetText(u"unit B;\ninterface\nimplementation\nend.");
    EXPECT_EQ(kit.B->CompileState(), csNone);
    EXPECT_EQ(kit.A->CompileState(), csNone);
    EXPECT_EQ(kit.Program()->CompileState(), csNone);
}

TEST(CVNCompileDriver, FailingUnitGivesOneUnitErrorAtTheUsesEntry)
{
    TKitApp kit;
    kit.A->SetText(u"unit A;\ninterface\nuses B;\nimplementation\nend.");
    kit.B->SetText(u"unit B;\ninterface\nimplementation\nbegin\n  error;\nend.");
    EXPECT_THROW(kit.App->Compile(false), ECVNAbortException);
    EXPECT_EQ(kit.Messages(), "3 B 5:3 Syntax error\n"
                              "4 A 3:6 Cannot compile the referenced unit B\n");
    EXPECT_EQ(kit.Program()->CompileState(), csNone);

    // An error in the program's own text is an answer, not an abort.
    kit.B->SetText(u"unit B;\ninterface\nimplementation\nend.");
    kit.Program()->SetText(u"program Shop;\nuses A;\nbegin\n  error;\nend.");
    EXPECT_FALSE(kit.App->Compile(false));
    EXPECT_EQ(kit.Messages(), "3 Shop 4:3 Syntax error\n");

    // A unit that does not exist is reported at the entry (code 101's text) and aborts.
    kit.Program()->SetText(u"program Shop;\nuses A, Missing;\nbegin\nend.");
    EXPECT_THROW(kit.App->Compile(false), ECVNAbortException);
    EXPECT_EQ(kit.Messages(), "3 Shop 2:9 Cannot find unit file Missing.kxs in the current project directory or in "
                              "the compiler search paths\n");
}

TEST(CVNCompileDriver, CompiledProgramIsNotCompiledAgainButChecked)
{
    TKitApp kit;
    ASSERT_TRUE(kit.App->Compile(false));
    kit.Log.clear();
    EXPECT_TRUE(kit.App->Compile(false));
    EXPECT_EQ(kit.Log, (TLog{"Shop check references", "Shop check initializations"}));
    kit.App->SetEmitted();
    kit.Log.clear();
    EXPECT_TRUE(kit.App->Compile(true)); // forced: emitted again, nothing recompiled
    EXPECT_FALSE(kit.App->Emitted());
    EXPECT_EQ(kit.Log, (TLog{"Shop check references", "Shop check initializations"}));
}

TEST(CVNCompileDriver, ProgramSeesTheDefinesOnItsFirstBuild)
{
    TKitApp kit;
    kit.App->AddDefine(u"TRACE");
    kit.Program()->SetText(u"program Shop;\n{$IFNDEF SERVER}\nerror\n{$ENDIF}\n{$IFDEF BROWSER}\nerror\n{$ENDIF}\nbegin\n"
                           u"end.");
    EXPECT_TRUE(kit.App->Compile(false)) << kit.Messages();
    EXPECT_EQ(kit.Nodes(kit.Program())->Defines(),
              (TStringArray{u"VER300", u"VER301", u"VER302", u"RUNTIME", u"SERVER", u"TRACE"}));
}

// ---- Emit ---------------------------------------------------------------------------------------------------------

TEST(CVNCompileDriver, ServerApplicationFromDiskWritesItsFileAndFromAnApplicationFileBuildsInstructions)
{
    TTempFolder folder;
    TKitApp kit;
    kit.App->SetDefaultSearchPath(folder.Str());
    kit.App->Emit(); // not compiled: nothing
    EXPECT_FALSE(kit.App->Emitted());
    ASSERT_TRUE(kit.App->Compile(false));
    kit.App->Emit();
    EXPECT_TRUE(kit.App->Emitted());
    EXPECT_TRUE(kit.App->ApplicationEmitted());
    EXPECT_EQ(kit.Program()->ProgramInstructions(), nullptr);
    const std::string image = ReadAll(folder / "output/shop.kxa");
    EXPECT_EQ(static_cast<int64_t>(image.size()), kit.App->ApplicationOutputFileSize());
    kit.App->Emit(); // already emitted
    EXPECT_FALSE(kit.App->ApplicationEmitted());

    TLog log;
    TCVNApplication server(u"Loaded", atServerApplication);
    nodekit::InstallKit(server, log);
    TCVNMemoryStream stream;
    stream.WriteBuffer(image.data(), static_cast<int64_t>(image.size()));
    stream.SetPosition(0);
    server.ReadApplicationFile(stream);
    ASSERT_TRUE(server.FromApplicationFile());
    ASSERT_TRUE(server.Compile(false)) << U8(server.MessageCount() > 0 ? server.Message(0)->MessageText() : u"");
    log.clear();
    server.Emit();
    ASSERT_NE(server.MainProgram()->ProgramInstructions(), nullptr);
    EXPECT_EQ(log, (TLog{"Shop prepare", "A prepare", "Shop create instructions", "Shop read-only globals",
                         "Shop globals", "Shop defaults", "Shop routines", "Shop virtual routines",
                         "Shop routine bodies", "Shop blocks", "Shop program block"}));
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
    EXPECT_EQ(ReadAll(folder / "output/shop.js"), "function Shop_load()\r\n{\r\n   s6();\r\n   s7();\r\n}\r\n");
    EXPECT_NE(ReadAll(folder / "output/shop.html").find("onload=\"Shop_load()\""), std::string::npos);
    EXPECT_TRUE(kit.Has("Shop identifiers"));

    // Forced again: the same output, so both files stay as they are and count as not emitted.
    ASSERT_TRUE(kit.App->Compile(true));
    kit.App->Emit();
    EXPECT_TRUE(kit.App->Emitted());
    EXPECT_FALSE(kit.App->JavaScriptEmitted());
    EXPECT_FALSE(kit.App->JavaScriptLoaderEmitted());

    kit.App->SetCompressedOutput(true);
    ASSERT_TRUE(kit.App->Compile(false));
    kit.App->Emit();
    EXPECT_EQ(ReadAll(folder / "output/shop.js"), "function Shop_$pl(){s6();s7();}");
}

// ---- Breakpoints --------------------------------------------------------------------------------------------------

TEST(CVNCompileDriver, BreakpointsFollowTheCompiledNodes)
{
    TKitApp kit;
    kit.App->SetBreakpoint(u"Shop", 6);
    kit.App->SetBreakpoint(u"Shop.kxs", 2); // no statement there
    kit.App->SetBreakpoint(u"A", 5);
    bool enabled = false;
    EXPECT_TRUE(kit.App->BreakpointSet(u"Shop", 6, enabled));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(kit.App->BreakpointSet(u"Shop", 7, enabled));
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 0);
    EXPECT_TRUE(kit.Program()->BreakpointValid(2)); // not compiled: every line may carry one

    ASSERT_TRUE(kit.App->Compile(false));
    TKitNodes* program = kit.Nodes(kit.Program());
    ASSERT_EQ(kit.Program()->BreakpointNodeCount(), 1);
    EXPECT_EQ(kit.Program()->BreakpointNode(0), program->Statement(0));
    EXPECT_TRUE(program->Statement(0)->FBreakpoint);
    EXPECT_FALSE(program->Statement(1)->FBreakpoint);
    EXPECT_FALSE(kit.Program()->BreakpointValid(2));
    EXPECT_TRUE(kit.Program()->BreakpointValid(6));
    EXPECT_TRUE(kit.Nodes(kit.A)->Statement(0)->FBreakpoint);

    kit.App->DisableBreakpoint(u"Shop", 6);
    EXPECT_FALSE(program->Statement(0)->FBreakpoint);
    EXPECT_TRUE(kit.App->BreakpointSet(u"Shop", 6, enabled));
    EXPECT_FALSE(enabled);
    kit.App->EnableBreakpoint(u"Shop", 6);
    EXPECT_TRUE(program->Statement(0)->FBreakpoint);
    kit.App->SetBreakpoint(u"Shop", 7);
    EXPECT_TRUE(program->Statement(1)->FBreakpoint);
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 2);
    kit.App->ClearBreakpoint(u"Shop", 7);
    EXPECT_FALSE(program->Statement(1)->FBreakpoint);
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 1);

    // Freed nodes leave the list; a new compilation binds the stored breakpoints again.
    kit.App->Decompile();
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 0);
    EXPECT_EQ(kit.A->BreakpointNodeCount(), 0);
    ASSERT_TRUE(kit.App->Compile(false));
    EXPECT_TRUE(kit.Nodes(kit.Program())->Statement(0)->FBreakpoint);
    EXPECT_TRUE(kit.Nodes(kit.A)->Statement(0)->FBreakpoint);
}

TEST(CVNCompileDriver, BreakpointJSONRoundTrip)
{
    TKitApp kit;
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
    EXPECT_FALSE(kit.Nodes(kit.A)->Statement(0)->FBreakpoint);
    TCVNJSONReader reader;
    reader.Initialize(saved);
    kit.App->LoadBreakpointsFromJSON(reader);
    EXPECT_TRUE(kit.Nodes(kit.A)->Statement(0)->FBreakpoint);
    EXPECT_FALSE(kit.Nodes(kit.Program())->Statement(1)->FBreakpoint);
    TCVNJSONWriter again(dtfRaw, 3, true);
    kit.App->SaveBreakpointsToJSON(again);
    EXPECT_EQ(U8(again.Output()), U8(saved));
}

TEST(CVNCompileDriver, BreakpointIniSections)
{
    TTempFolder folder;
    TKitApp kit;
    kit.App->SetBreakpoint(u"Shop", 6);
    kit.App->SetBreakpoint(u"A", 5);
    kit.App->DisableBreakpoint(u"A", 5);
    TIniFile ini(UTF8ToString((folder / "debug.ini").string()));
    ini.WriteString(u"bp_Old.kxs", u"3", u"1");
    ini.WriteString(u"Other", u"Key", u"Value");
    kit.App->SaveBreakpointsToIniFile(ini, u"BP_");
    EXPECT_EQ(ini.ReadSections(), (TStringArray{u"Other", u"BP_Shop.kxp", u"BP_A.kxs"}));
    EXPECT_EQ(U8(ini.ReadString(u"BP_A.kxs", u"5", u"")), "0");

    kit.App->ClearBreakpoints();
    ini.WriteString(u"BP_Gone.kxs", u"1", u"1"); // a unit that cannot be opened is skipped
    kit.App->LoadBreakpointsFromIniFile(ini, u"BP_");
    bool enabled = true;
    EXPECT_TRUE(kit.App->BreakpointSet(u"A", 5, enabled));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(kit.App->BreakpointSet(u"Shop", 6, enabled));
    EXPECT_TRUE(enabled);
}

TEST(CVNCompileDriver, ModelFromApplicationFileResolvesDebuggerNamesOnlyInsideIt)
{
    TKitApp kit;
    TCVNMemoryStream stream;
    int64_t size = 0;
    kit.App->WriteApplicationFile(stream, size);
    stream.SetPosition(0);
    TLog log;
    TCVNApplication server(u"Loaded", atServerApplication);
    nodekit::InstallKit(server, log);
    server.ReadApplicationFile(stream);

    EXPECT_EQ(server.OpenDebuggerUnit(u"Shop"), server.MainProgram());
    EXPECT_EQ(U8(server.OpenDebuggerUnit(u"a.kxs")->Name()), "A");
    const int units = server.Units()->Count();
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
    EXPECT_THROW(server.LoadBreakpointsFromJSON(reader), ECVNApplicationException);
    reader.Initialize(u"{\"Units\":[{\"UnitName\":\"A\",\"Breakpoints\":[{\"UnitLine\":5,\"Enabled\":true}]}]}");
    server.LoadBreakpointsFromJSON(reader);
    bool enabled = false;
    EXPECT_TRUE(server.BreakpointSet(u"A", 5, enabled));
}

TEST(CVNCompileDriver, ExecutionInfoMovesBetweenUnits)
{
    TKitApp kit;
    std::vector<std::string> executed;
    kit.App->SetOnUnitExecute([&](TCVNApplicationUnit* AUnit) { executed.push_back(U8(AUnit->Name())); });
    kit.App->UpdateExecutionInfo(u"A", 5);
    kit.App->UpdateExecutionInfo(u"A", 6);
    EXPECT_EQ(kit.App->ExecutionUnit(), kit.A);
    EXPECT_EQ(kit.A->UnitSource()->ExecutionLine(), 6);
    kit.App->UpdateExecutionInfo(u"Shop", 3);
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
    TKitApp kit;
    ASSERT_TRUE(kit.App->Compile(false));
    TCVNNode* node = kit.Nodes(kit.Program())->Statement(0);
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
    kit.App->SetBreakpoint(u"Shop", 6);
    while (seen == 0)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_TRUE(node->FBreakpoint);
    EXPECT_EQ(kit.Program()->BreakpointNodeCount(), 1);
}
