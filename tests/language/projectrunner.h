// Test-only project runner: opens a project folder (its project source in project.src, its units as <Name>.kxs
// files that the uses clauses find through the folder as search path), compiles it with the compiler's own node
// classes, and either runs the server program in the virtual machine or writes the browser program's JavaScript
// and runs it under node with a harness; both answer the globals asked for, printed as JavaScript's JSON.stringify
// would print them (undefined as "undefined"; the VM writes Booleans as True and False), and the lines the program
// wrote with WriteLn.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvncompilernodes.h"
#include "language/js/cvnjsemitter.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnprograminstr.h"

namespace projectrunner {

struct TProjectRun {
    bool Compiled = false;
    std::string Messages;             // "line:column text" of every error and warning
    std::vector<std::string> Globals; // the values asked for, in order
    std::string Output;               // the WriteLn lines (browser runs: all that node printed besides the values)
};

class TProjectRunner : public unitkit::TCompilerApp {
public:
    // AName: the project's name as its source declares it (the application is named after it).
    TProjectRunner(const std::u16string& AName, const std::string& AFolder, TCVNApplicationType AType)
        : unitkit::TCompilerApp(AName.c_str(), AType), FFolder(AFolder)
    {
    }

    TProjectRun Run(const std::u16string& ASource, const std::vector<std::u16string>& AGlobals)
    {
        TProjectRun run;
        App->SearchPaths()->AddPath(UTF8ToString(FFolder));
        Project(ASource.c_str());
        run.Compiled = App->Compile(false);
        for (int32_t i = 0; i < App->MessageCount(); ++i)
            if (App->Message(i)->MessageType() != cmtHint)
                run.Messages += std::to_string(App->Message(i)->Line()) + ":" +
                                std::to_string(App->Message(i)->Column()) + " " +
                                unitkit::U8(App->Message(i)->MessageText()) + "\n";
        if (!run.Compiled)
            return run;
        if (App->ApplicationType() == atServerApplication)
            RunServer(AGlobals, run);
        else
            RunBrowser(AGlobals, run);
        return run;
    }

private:
    TCVNDeclarationNode* Global(const std::u16string& AName) const
    {
        return ProgramNode()->FindDeclaration(String(AName));
    }

    void RunServer(const std::vector<std::u16string>& AGlobals, TProjectRun& ARun)
    {
        ARun.Globals = RunGlobals(AGlobals);
        ARun.Output = Output();
    }

    void RunBrowser(const std::vector<std::u16string>& AGlobals, TProjectRun& ARun)
    {
        ICVNProgramNodes* nodes = App->MainProgram()->ProgramNodes();
        nodes->UpdateJavaScriptIdentifiers(false);
        TCVNJavaScriptEmitter emitter;
        emitter.SetLoadFunctions(true);
        nodes->EmitJavaScript(emitter);
        std::string script = unitkit::U8(emitter.GetText());
        script += unitkit::U8(ProgramNode()->GetFullJavaScriptIdentifier()) + "_load();\n";
        for (const std::u16string& name : AGlobals) {
            const TCVNDeclarationNode* global = Global(name);
            script += "console.log('=' + JSON.stringify(" +
                      (global ? unitkit::U8(global->GetFullJavaScriptIdentifier()) : std::string("undefined")) +
                      "));\n";
        }
        std::istringstream lines(unitkit::RunNodeScript("cvn_project_run", script).Output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind('=', 0) == 0)
                ARun.Globals.push_back(line.size() > 1 ? line.substr(1) : "undefined");
            else
                ARun.Output += line + "\n";
    }

    std::string FFolder;
};

// Compiles and runs the project folder as an application of AType; see TProjectRunner.
inline TProjectRun RunProjectFolder(const std::string& AFolder, TCVNApplicationType AType,
                                    const std::vector<std::u16string>& AGlobals)
{
    std::ifstream file(AFolder + "/project.src", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::u16string source = UTF8ToString(text.str());
    // "project Name;" names the application.
    std::u16string name;
    const size_t keyword = source.find(u"project");
    if (keyword != std::u16string::npos) {
        size_t at = keyword + 7;
        while (at < source.size() && source[at] == u' ')
            ++at;
        const size_t end = source.find(u';', at);
        if (end != std::u16string::npos)
            name = source.substr(at, end - at);
    }
    TProjectRunner runner(name.empty() ? u"Project" : name, AFolder, AType);
    return runner.Run(source, AGlobals);
}

} // namespace projectrunner
