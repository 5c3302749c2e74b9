// Test kit of the compiler's units and programs: the node classes the tests register (the compiler's constants and
// operators, the small statement and name classes of the compiler test kit, and declaration kinds that record the
// phases they take part in), and an application compiled by the compiler with helpers to read its messages and build
// its instructions.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "foundation/cvnstring.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvncompiler.h"
#include "language/syntax/cvncompilernodes.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvnunitnode.h"
#include "tests/cvntestutil.h"
#include "tests/language/compilertest.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnflatcode.h"
#include "vm/cvnprograminstr.h"

namespace unitkit {

using cvntest::U8;

// A compiler text (a message, a name) as UTF-8 for the checks.
inline std::string Text(const String& AText) { return U8(AText); }

// Sets the flat code switch for one scope (routines compiled meanwhile get flat code, or run as the tree).
class TFlatSwitch {
public:
    explicit TFlatSwitch(bool AEnabled) : FSaved(CVNFlatCodeEnabled) { CVNFlatCodeEnabled = AEnabled; }
    ~TFlatSwitch() { CVNFlatCodeEnabled = FSaved; }
    TFlatSwitch(const TFlatSwitch&) = delete;
    TFlatSwitch& operator=(const TFlatSwitch&) = delete;

private:
    bool FSaved;
};

// What the recorded declarations did, in order ("build T", "check T", "implementation T", "defaults T").
inline std::vector<std::string> EventLog;

// A declaration of a kind the grammar dispatches to ("T = ..." value types, "T = class" class types): records its
// name and declaration type and the phases it takes part in; its text runs to the next ";".
template <TCVNBaseType ABaseType, class TBase = TCVNTypeDeclarationNode>
class TRecordedType : public TBase {
public:
    TRecordedType(TCVNNode* AResolver, TCVNDeclarationType AType) : TBase(AResolver, AType)
    {
        this->FBaseType = ABaseType;
    }
    void Build(TCVNNodeBuilder& ABuilder) override
    {
        TBase::Build(ABuilder);
        this->SetIdentifier(ABuilder.GetTokenValue());
        while (ABuilder.HasToken() && !ABuilder.IsChar(u';'))
            ABuilder.NextToken();
        ABuilder.ExpectChar(u';');
        Log("build");
    }
    void CheckDeclaration() override { Log("check"); }
    void CheckImplementation() override { Log("implementation"); }
    void EmitDefaultInstructions() override { Log("defaults"); }

private:
    void Log(const char* AWhat)
    {
        EventLog.push_back(std::string(AWhat) + " " + U8(this->FIdentifier) +
                           (this->FDeclarationType == dtExternal ? " external" : ""));
    }
};

using TRecordedValueType = TRecordedType<btInteger>;
using TRecordedClassType = TRecordedType<btInstance, TCVNClassTypeDeclarationNode>;

// Registers the test node classes for the life of the object and puts the registry back afterwards.
class TClasses {
public:
    TClasses() : FSaved(CVNCompilerClasses())
    {
        TCVNNodeBuilder builder;
        comptest::RegisterTestNodeClasses(builder);
        TCVNCompilerClasses& classes = CVNCompilerClasses();
        classes.Nodes = builder.NodeClasses();
        // The compiler's own constants and operators; the kit's names and statements stand in for the rest (tests
        // of expressions put the compiler's references in with UseCompilerReferences).
        classes.Nodes.ConstantExpr = FSaved.Nodes.ConstantExpr;
        classes.Nodes.UnaryExpr = FSaved.Nodes.UnaryExpr;
        classes.Nodes.BinaryExpr = FSaved.Nodes.BinaryExpr;
        classes.Declarations[dkValueType] = [](TCVNNode* AResolver,
                                               TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
            return std::make_unique<TRecordedValueType>(AResolver, AType);
        };
        classes.Declarations[dkClassType] = [](TCVNNode* AResolver,
                                               TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
            return std::make_unique<TRecordedClassType>(AResolver, AType);
        };
        EventLog.clear();
    }
    ~TClasses() { CVNCompilerClasses() = FSaved; }
    void UseCompilerReferences()
    {
        CVNCompilerClasses().Nodes.VariableReference = FSaved.Nodes.VariableReference;
        CVNCompilerClasses().Nodes.FunctionReference = FSaved.Nodes.FunctionReference;
        CVNCompilerClasses().Nodes.MethodFunctionReference = FSaved.Nodes.MethodFunctionReference;
        CVNCompilerClasses().Nodes.ElementExpr = FSaved.Nodes.ElementExpr;
        CVNCompilerClasses().Nodes.FunctionExpr = FSaved.Nodes.FunctionExpr;
    }
    // The compiler's own statements, blocks and value types in place of the kit's.
    void UseCompilerStatements()
    {
        UseCompilerReferences();
        TCVNNodeClasses& nodes = CVNCompilerClasses().Nodes;
        nodes.Statements = FSaved.Nodes.Statements;
        nodes.Assign = FSaved.Nodes.Assign;
        nodes.Call = FSaved.Nodes.Call;
        nodes.BeginBlock = FSaved.Nodes.BeginBlock;
        nodes.TryBlock = FSaved.Nodes.TryBlock;
        nodes.RepeatBlock = FSaved.Nodes.RepeatBlock;
        nodes.StatementBlock = FSaved.Nodes.StatementBlock;
        CVNCompilerClasses().Declarations[dkValueType] = FSaved.Declarations[dkValueType];
    }
    TClasses(const TClasses&) = delete;
    TClasses& operator=(const TClasses&) = delete;

private:
    TCVNCompilerClasses FSaved;
};

// An application whose WriteLn lines are kept.
class TPrintingApplication : public TCVNApplication {
public:
    using TCVNApplication::TCVNApplication;
    void WriteLn(std::u16string_view AText) override { Output += U8(AText) + "\n"; }
    std::string Output;
};

// An application compiled by the compiler, with units made by the test.
struct TCompiledApp {
    explicit TCompiledApp(const char16_t* AName = u"Shop", TCVNApplicationType AType = atServerApplication)
        : App(std::make_unique<TCVNApplication>(AName, AType))
    {
        App->SetNodesFactory(CVNCompilerNodesFactory());
    }
    TCVNApplicationUnit* Unit(const char16_t* AName, const char16_t* AText)
    {
        TCVNApplicationUnit* unit = App->NewUnit(AName);
        unit->SetText(AText);
        return unit;
    }
    TCVNApplicationProgram* Program() const { return App->MainProgram(); }
    void Project(const char16_t* AText) { App->MainProgram()->SetText(AText); }
    // The program Shop with ADeclarations before its block and ABody as its statements; with AInterface, the program
    // uses the unit Lib whose interface that is.
    void ProjectWithLib(const std::u16string& ADeclarations, const std::u16string& ABody,
                        const std::u16string& AInterface)
    {
        std::u16string uses;
        if (!AInterface.empty()) {
            Lib = Unit(u"Lib", (u"unit Lib;\ninterface\n" + AInterface + u"implementation\nend.").c_str());
            uses = u"uses Lib;\n";
        }
        Project((u"project Shop;\n" + uses + ADeclarations + u"begin\n" + ABody + u"\nend.").c_str());
    }
    TCVNProgramNode* ProgramNode() const { return CVNProgramNodeOf(App->MainProgram()->Nodes()); }
    TCVNDeclarationNode* Global(const char16_t* AName) const { return ProgramNode()->FindDeclaration(AName); }
    static TCVNUnitNode* UnitNode(TCVNApplicationUnit* AUnit) { return CVNUnitNodeOf(AUnit->Nodes()); }
    // "Unit line:column text" a message, with the message type in front when AWithType.
    std::string Messages(bool AWithType = false) const
    {
        std::string text;
        for (int32_t i = 0; i < App->MessageCount(); ++i) {
            const TCVNCompileMessage* message = App->Message(i);
            if (AWithType)
                text += std::to_string(message->MessageType()) + " ";
            text += (message->SourceUnit() != nullptr ? U8(message->SourceUnit()->Name()) : std::string("-")) + " " +
                    std::to_string(message->Line()) + ":" + std::to_string(message->Column()) + " " +
                    U8(message->MessageText()) + "\n";
        }
        return text;
    }
    // Errors and warnings (hints too when AHints) as "line:column text" lines.
    std::string ErrorsAndWarnings(bool AHints = false) const
    {
        std::string text;
        for (int32_t i = 0; i < App->MessageCount(); ++i)
            if (AHints || App->Message(i)->MessageType() != cmtHint)
                text += std::to_string(App->Message(i)->Line()) + ":" + std::to_string(App->Message(i)->Column()) +
                        " " + U8(App->Message(i)->MessageText()) + "\n";
        return text;
    }
    // The program's JavaScript as the browser gets it, without the load functions.
    std::string ProgramScript(bool ACompressed)
    {
        ICVNProgramNodes* nodes = App->MainProgram()->ProgramNodes();
        nodes->UpdateJavaScriptIdentifiers(ACompressed);
        TCVNJavaScriptEmitter emitter;
        emitter.SetCompressed(ACompressed);
        emitter.SetLoadFunctions(false);
        nodes->EmitJavaScript(emitter);
        return U8(emitter.GetText());
    }
    // Builds the program's instructions as the driver does for a server application that runs.
    TCVNProgramInstructions* Emit()
    {
        App->MainProgram()->Nodes()->PrepareNodes();
        for (int32_t i = 0; i < App->Units()->Count(); ++i)
            if (App->Units()->GetUnit(i)->Nodes())
                App->Units()->GetUnit(i)->Nodes()->PrepareNodes();
        App->MainProgram()->BuildInstructions();
        return App->MainProgram()->ProgramInstructions();
    }

    // Runs the server program in the VM and answers the program's globals named, as JavaScript prints them
    // ("undefined", strings quoted); a failed run or a missing global is reported as a test failure.
    std::vector<std::string> RunGlobals(const std::vector<std::u16string>& ANames)
    {
        TCVNProgramInstructions* program = Emit();
        TCVNExecutionContext context(App.get());
        context.SetProgramInstructions(program);
        std::vector<std::string> values;
        EXPECT_TRUE(context.Initialize());
        EXPECT_TRUE(context.Execute());
        for (const std::u16string& name : ANames) {
            const TCVNDeclarationNode* global = ProgramNode()->FindDeclaration(String(name));
            EXPECT_NE(global, nullptr) << U8(name);
            if (!global) {
                values.push_back("no global " + U8(name));
                continue;
            }
            const TCVNValue& value = context.FGlobals[global->GetWriteStackIndex()];
            values.push_back(value.IsUndefined()            ? "undefined"
                             : value.GetType() == evtString ? "\"" + U8(value.GetAsString()) + "\""
                                                            : U8(value.GetAsString()));
        }
        EXPECT_TRUE(context.Finalize());
        return values;
    }

    TClasses Classes;
    std::unique_ptr<TCVNApplication> App;
    TCVNApplicationUnit* Lib = nullptr; // the unit of ProjectWithLib's interface
};

// An application compiled by the whole compiler (its own statements, references and class declarations), whose
// WriteLn lines are kept.
struct TCompilerApp : TCompiledApp {
    explicit TCompilerApp(const char16_t* AName = u"Shop", TCVNApplicationType AType = atServerApplication)
        : TCompiledApp(AName, AType)
    {
        App = std::make_unique<TPrintingApplication>(AName, AType);
        App->SetNodesFactory(CVNCompilerNodesFactory());
        Classes.UseCompilerStatements();
        RegisterClassDeclarationClasses(CVNCompilerClasses());
    }
    std::string Output() const { return static_cast<TPrintingApplication*>(App.get())->Output; }
};

// What node printed (standard output and error) and its wait status, for scripts the compiler wrote.
struct TNodeRun {
    std::string Output;
    int Status = -1;
};

inline TNodeRun RunNode(const std::string& AArguments)
{
    TNodeRun run;
    FILE* pipe = popen(("node " + AArguments + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    while (size_t count = fread(buffer, 1, sizeof(buffer), pipe))
        run.Output.append(buffer, count);
    run.Status = pclose(pipe);
    return run;
}

inline bool NodeAvailable() { return RunNode("--version").Status == 0; }

// Writes AScript to a file of this process in the test's temporary folder, runs it under node and removes the
// file again, so that runs leave nothing behind.
inline TNodeRun RunNodeScript(const std::string& AName, const std::string& AScript)
{
    const std::string file = ::testing::TempDir() + AName + "_" + std::to_string(::getpid()) + ".js";
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out)
            return {};
        std::fwrite(AScript.data(), 1, AScript.size(), out);
        std::fclose(out);
    }
    TNodeRun run = RunNode(file);
    std::remove(file.c_str());
    return run;
}

} // namespace unitkit
