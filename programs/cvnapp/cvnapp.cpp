// cvnapp: packs a server application's project (its program and unit files) into an application file, and compiles a
// project or an application file as the server does, with every compile message at its file, line and column.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnstream.h"
#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"
#include "language/app/cvnapplication.h"
#include "webserver/cvnappmgr.h"

namespace fs = std::filesystem;

namespace {

const char* const Usage =
    "usage: cvnapp pack PROJECT [-o FILE]\n"
    "  Compiles the server application PROJECT as the server will and, when it compiles, writes its application\n"
    "  file FILE (default: the program's name in lower case with \".kxa\", in the current folder; a folder: that\n"
    "  name in it). Compile messages are printed as FILE:LINE:COLUMN: MESSAGE; after an error nothing is written\n"
    "  and the exit code is 1.\n"
    "  PROJECT       a folder holding one program file (NAME.kxp or NAME.dpr, starting with \"project NAME;\") and\n"
    "                the files of its units (UNIT.kxs or UNIT.pas), or that program file itself; text is UTF-8\n"
    "                unless it starts with a byte-order mark. The unit ServerClasses is generated: it holds the\n"
    "                server's run-time classes and the global RequestManager\n"
    "usage: cvnapp check PROJECT | APPLICATION-FILE\n"
    "  Compiles a project, or an application file (.kxa) as the server loads it, and prints every compile message\n"
    "  as FILE:LINE:COLUMN: MESSAGE (warnings and hints marked so); the exit code is 1 when there is an error.\n"
    "usage: cvnapp classes\n"
    "  Prints the unit ServerClasses: the classes, types and globals that server applications are compiled against.\n"
    "usage: cvnapp --help\n"
    "  Prints this text.\n";

// A failure that ends the program with its message and exit code 1.
struct TFailure {
    std::string Message;
};

// Where the messages of a compilation point to: each unit (and the program) by name, with its file when it has one.
using TSourceFiles = std::map<String, std::string, decltype([](const String& A, const String& B) {
                                  return CompareText(A, B) < 0;
                              })>;

// The project on disk: the program file and the unit files of its folder, each with the name it gives its unit.
struct TProject {
    String Name;
    fs::path ProgramFile;
    std::vector<std::pair<String, fs::path>> Units;
};

constexpr std::u16string_view ServerClassesUnit = u"ServerClasses";

String LowerExtension(const fs::path& AFile)
{
    return LowerCase(UTF8ToString(AFile.extension().string()));
}

bool IsProgramFile(const fs::path& AFile)
{
    const String extension = LowerExtension(AFile);
    return extension == u".kxp" || extension == u".dpr";
}

bool IsUnitFile(const fs::path& AFile)
{
    const String extension = LowerExtension(AFile);
    return extension == u".kxs" || extension == u".pas";
}

// The name a file gives its program or unit; it must be an identifier, since it is the name in the source's header,
// in uses clauses and in the application file.
String SourceName(const fs::path& AFile)
{
    const String name = UTF8ToString(AFile.stem().string());
    bool valid = !name.empty() && IsIdentifierStartChar(name[0]);
    for (const char16_t c : name)
        valid = valid && (IsIdentifierStartChar(c) || IsDigitChar(c));
    if (!valid)
        throw TFailure{AFile.string() + ": the file's name must be an identifier: it names the program or unit"};
    return name;
}

TProject FindProject(const std::string& AArgument)
{
    TProject project;
    const fs::path given(AArgument);
    std::error_code error;
    fs::path folder;
    if (fs::is_directory(given, error)) {
        folder = given;
        std::vector<fs::path> programs;
        for (const fs::directory_entry& entry : fs::directory_iterator(given, error))
            if (entry.is_regular_file(error) && IsProgramFile(entry.path()))
                programs.push_back(entry.path());
        std::sort(programs.begin(), programs.end());
        if (programs.empty())
            throw TFailure{AArgument + ": no program file (NAME.kxp or NAME.dpr) in the folder"};
        if (programs.size() > 1) {
            std::string names;
            for (const fs::path& program : programs)
                names += " " + program.filename().string();
            throw TFailure{AArgument + ": more than one program file in the folder (" + names.substr(1) +
                           "): name the one to use"};
        }
        project.ProgramFile = programs.front();
    } else if (fs::is_regular_file(given, error) && IsProgramFile(given)) {
        project.ProgramFile = given;
        folder = given.parent_path();
    } else if (fs::exists(given, error)) {
        throw TFailure{AArgument + ": neither a project folder nor a program file (NAME.kxp or NAME.dpr)"};
    } else {
        throw TFailure{AArgument + ": no such file or folder"};
    }
    project.Name = SourceName(project.ProgramFile);

    std::vector<fs::path> units;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder, error))
        if (entry.is_regular_file(error) && IsUnitFile(entry.path()))
            units.push_back(folder / entry.path().filename());
    if (error)
        throw TFailure{(folder.empty() ? std::string(".") : folder.string()) + ": " + error.message()};
    std::sort(units.begin(), units.end());
    for (const fs::path& unit : units) {
        const String name = SourceName(unit);
        if (SameText(name, ServerClassesUnit)) {
            std::cerr << "cvnapp: " << unit.string() << " left out: the unit ServerClasses is generated\n";
            continue;
        }
        if (SameText(name, project.Name))
            throw TFailure{unit.string() + ": a unit may not have the program's name"};
        for (const auto& [other, file] : project.Units)
            if (SameText(other, name))
                throw TFailure{unit.string() + ": the unit " + StringToUTF8(name) + " is also in " + file.string()};
        project.Units.emplace_back(name, unit);
    }
    return project;
}

String ReadSourceFile(const fs::path& AFile)
{
    std::ifstream input(AFile, std::ios::binary);
    if (!input.is_open())
        throw TFailure{AFile.string() + ": " + std::strerror(errno)};
    std::string bytes(std::istreambuf_iterator<char>(input), {});
    if (input.bad())
        throw TFailure{AFile.string() + ": cannot be read"};
    // Without a byte-order mark the text is UTF-8.
    return TCVNApplicationTextFile::DecodeText(bytes, 65001);
}

// The project as a model the way the server makes one, filled from the source files and the generated unit
// ServerClasses. Nothing else is looked for on disk: a unit that is not in the folder is reported missing.
std::unique_ptr<TCVNApplication> ProjectModel(const TProject& AProject, TSourceFiles& AFiles)
{
    std::unique_ptr<TCVNApplication> model = CreateServerApplicationModel(AProject.Name);
    model->SetFromApplicationFile(true);
    model->MainProgram()->SetText(ReadSourceFile(AProject.ProgramFile));
    AFiles[AProject.Name] = AProject.ProgramFile.string();
    const auto addUnit = [&](std::u16string_view AName, const String& AText) {
        auto unit = std::make_unique<TCVNApplicationUnit>(model.get(), AName);
        unit->SetCreatedNew(true);
        unit->SetText(AText);
        model->AddNewUnitObject(std::move(unit));
    };
    addUnit(ServerClassesUnit, model->GenerateSource(ServerClassesUnit));
    for (const auto& [name, file] : AProject.Units) {
        addUnit(name, ReadSourceFile(file));
        AFiles[name] = file.string();
    }
    return model;
}

// A compilation as the server runs one for a loaded version: the model compiled, and its program built when it
// compiled. A unit with errors aborts it; the messages tell why.
struct TCompilation {
    bool Compiled = false;
    std::string Aborted;
};

TCompilation CompileAsServer(TCVNApplication& AModel)
{
    TCompilation compilation;
    try {
        compilation.Compiled = AModel.Compile(false) && AModel.NumErrors() == 0;
    } catch (const ECVNAbortException& e) {
        compilation.Aborted = e.what();
    }
    if (compilation.Compiled)
        AModel.Emit();
    return compilation;
}

// Prints the messages of the compilation with their places: the file of their unit when it has one, else the unit's
// name, and the line and column.
void ReportMessages(const TCVNApplication& AModel, const TSourceFiles& AFiles, const TCompilation& ACompilation)
{
    for (int32_t i = 0; i < AModel.MessageCount(); ++i) {
        const TCVNCompileMessage& message = *AModel.Message(i);
        std::string place = "cvnapp: ";
        if (message.SourceUnit() != nullptr) {
            const auto file = AFiles.find(message.SourceUnit()->Name());
            place = file != AFiles.end() ? file->second : StringToUTF8(message.SourceUnit()->Name());
            if (message.Line() > 0)
                place += ":" + std::to_string(message.Line()) + ":" + std::to_string(message.Column());
            place += ": ";
        }
        const char* kind = message.MessageType() == cmtWarning ? "warning: "
                           : message.MessageType() == cmtHint  ? "hint: "
                                                               : "";
        std::cerr << place << kind << StringToUTF8(message.MessageText()) << "\n";
    }
    if (!ACompilation.Aborted.empty() && AModel.NumErrors() == 0)
        std::cerr << "cvnapp: " << ACompilation.Aborted << "\n";
}

// The application file of a project, its messages reported and counted into ACounts ("H hints, W warnings, E
// errors"); empty when it does not compile. The file is read back and compiled as the server will read and compile it.
std::string PackProject(const TProject& AProject, String& ACounts)
{
    TSourceFiles files;
    std::unique_ptr<TCVNApplication> model = ProjectModel(AProject, files);
    const TCompilation compilation = CompileAsServer(*model);
    ReportMessages(*model, files, compilation);
    ACounts = model->CompilationCounts();
    if (!compilation.Compiled)
        return {};
    TCVNMemoryStream image;
    model->BuildApplicationImage(image);
    image.SetPosition(0);
    std::unique_ptr<TCVNApplication> loaded = CreateServerApplicationModel(AProject.Name);
    loaded->ReadApplicationFile(image);
    if (const TCompilation again = CompileAsServer(*loaded); !again.Compiled) {
        ReportMessages(*loaded, files, again);
        return {};
    }
    return std::string(reinterpret_cast<const char*>(image.Memory()), static_cast<size_t>(image.Size()));
}

int Pack(const std::string& AProject, std::string AOutput)
{
    const TProject project = FindProject(AProject);
    String counts;
    const std::string image = PackProject(project, counts);
    if (image.empty())
        return 1;
    const std::string fileName = StringToUTF8(TCVNApplication::GetApplicationOutputFileName(project.Name));
    std::error_code error;
    if (AOutput.empty())
        AOutput = fileName;
    else if (fs::is_directory(AOutput, error))
        AOutput = (fs::path(AOutput) / fileName).string();
    // Replaced as a whole: a server that reads the file meanwhile sees the old or the new one.
    if (const int failure = ReplaceFileContent(UTF8ToString(AOutput), image.data(), image.size()); failure != 0)
        throw TFailure{AOutput + ": " + std::strerror(failure)};
    std::cout << "Packed " << StringToUTF8(project.Name) << " into " << AOutput << " (" << image.size()
              << " bytes)\n";
    return 0;
}

int Check(const std::string& AArgument)
{
    if (LowerExtension(AArgument) == u".kxa" && !fs::is_directory(AArgument)) {
        // As the server loads it: the model is named by the file, as an installed application is by its name.
        std::unique_ptr<TCVNApplication> model =
            CreateServerApplicationModel(UTF8ToString(fs::path(AArgument).stem().string()));
        model->Load(UTF8ToString(AArgument));
        const TCompilation compilation = CompileAsServer(*model);
        ReportMessages(*model, {}, compilation);
        if (!compilation.Compiled)
            return 1;
        std::cout << StringToUTF8(model->MainProgram()->Name()) << ": " << StringToUTF8(model->CompilationCounts())
                  << "\n";
        return 0;
    }
    const TProject project = FindProject(AArgument);
    String counts;
    if (PackProject(project, counts).empty())
        return 1;
    std::cout << StringToUTF8(project.Name) << ": " << StringToUTF8(counts) << "\n";
    return 0;
}

int Classes()
{
    std::unique_ptr<TCVNApplication> model = CreateServerApplicationModel(u"Classes");
    std::cout << StringToUTF8(model->GenerateSource(ServerClassesUnit));
    return 0;
}

int Refuse(const std::string& AMessage)
{
    std::cerr << "cvnapp: " << AMessage << " (cvnapp --help shows the usage)\n";
    return 2;
}

} // namespace

int main(int AArgc, char** AArgv)
{
    const std::vector<std::string> arguments(AArgv + 1, AArgv + AArgc);
    // --help anywhere (-h alone) asks for the usage.
    if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end() ||
        (arguments.size() == 1 && arguments[0] == "-h")) {
        std::cout << Usage;
        return 0;
    }
    if (arguments.empty())
        return Refuse("no command");
    const std::string& command = arguments[0];
    std::string project, output;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (command == "pack" && (argument == "-o" || argument == "--output")) {
            if (++i == arguments.size())
                return Refuse(argument + " needs a file name");
            output = arguments[i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            return Refuse("unknown option " + argument);
        } else if (!project.empty() || command == "classes") {
            return Refuse("unexpected argument " + argument);
        } else {
            project = argument;
        }
    }
    if (command != "pack" && command != "check" && command != "classes")
        return Refuse("unknown command " + command);
    if (command != "classes" && project.empty())
        return Refuse(command + " needs a project");
    try {
        if (command == "pack")
            return Pack(project, output);
        if (command == "check")
            return Check(project);
        return Classes();
    } catch (const TFailure& failure) {
        std::cerr << "cvnapp: " << failure.Message << "\n";
    } catch (const std::exception& e) {
        std::cerr << "cvnapp: " << e.what() << "\n";
    }
    return 1;
}
