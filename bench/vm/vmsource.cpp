// The virtual machine's speed kernels written in Pascal (bench/vm/kernels/*.pas): each file is compiled by the
// compiler as a server application is and run by the virtual machine; the program prints its result with WriteLn.
// Prints one line per file: the file's name without its extension, the best processor time of the rounds' main
// blocks in milliseconds and the printed result (bench/vm/run.py compares them with Lua).
//
// Usage: cvn_bench_vm_source ROUNDS FILE...
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvncompiler.h"
#include "vm/cvnexeccontext.h"

namespace {

// A server application whose WriteLn lines are kept.
class TBenchApplication : public TCVNApplication {
public:
    explicit TBenchApplication(std::u16string_view AName) : TCVNApplication(AName, atServerApplication) {}
    void WriteLn(std::u16string_view AText) override { Output += StringToUTF8(AText) + " "; }
    std::string Output;
};

// The name the source's "project Name;" heading gives: the application must bear it.
String ProjectName(const String& ASource)
{
    size_t at = ASource.find(u"project");
    if (at == String::npos)
        return u"Kernel";
    at += 7;
    while (at < ASource.size() && ASource[at] == u' ')
        ++at;
    size_t end = at;
    while (end < ASource.size() && ((ASource[end] < 128 && std::isalnum(static_cast<unsigned char>(ASource[end]))) || ASource[end] == u'_'))
        ++end;
    return ASource.substr(at, end - at);
}

// Compiles and runs one kernel; prints its line, or its messages to standard error and answers False.
bool RunKernel(const std::filesystem::path& APath, int ARounds)
{
    std::ifstream file(APath, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "%s: cannot read\n", APath.c_str());
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    const std::string name = APath.stem().string();
    const String source = UTF8ToString(text.str());
    TBenchApplication application(ProjectName(source));
    application.SetNodesFactory(CVNCompilerNodesFactory());
    application.MainProgram()->SetText(source);
    if (!application.Compile(false)) {
        for (int32_t i = 0; i < application.MessageCount(); ++i)
            std::fprintf(stderr, "%s:%d:%d: %s\n", APath.c_str(), application.Message(i)->Line(),
                         application.Message(i)->Column(),
                         StringToUTF8(application.Message(i)->MessageText()).c_str());
        return false;
    }
    // The instructions as the server builds them for a program it runs (a program read from text here, so Emit
    // would write an application file instead).
    application.MainProgram()->PrepareNodes();
    application.MainProgram()->BuildInstructions();
    // Processor time, as Lua's os.clock measures it: the two sides are timed alike, and time that other processes
    // take from a loaded machine counts on neither. Each round is a whole run; only its main block is timed.
    double best = 1e300;
    for (int round = 0; round < ARounds; ++round) {
        application.Output.clear();
        TCVNExecutionContext context(&application);
        try {
            if (!context.Initialize())
                throw Exception(u"initialization failed");
            const std::clock_t start = std::clock();
            const bool executed = context.Execute();
            best = std::min(best, 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
            if (!executed || !context.Finalize())
                throw Exception(u"run failed");
        } catch (const Exception& e) {
            std::fprintf(stderr, "%s: %s\n", APath.c_str(), StringToUTF8(e.Message()).c_str());
            return false;
        }
    }
    while (!application.Output.empty() && application.Output.back() == ' ')
        application.Output.pop_back();
    std::printf("%s %.3f %s\n", name.c_str(), best, application.Output.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: cvn_bench_vm_source ROUNDS FILE...\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    for (int i = 2; i < argc; ++i)
        if (!RunKernel(argv[i], rounds))
            return 1;
    return 0;
}
