// The fixture library compiled in a design environment (see libraryfixture.h).
#include "libraryfixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "design/cvndesignlibrary.h"
#include "design/cvnlibraryenv.h"
#include "design/cvnlibraryhost.h"

namespace fs = std::filesystem;

namespace designtest {

// Builds the fixture library once, in the constructor: it copies the units into a folder of its
// own, creates the server or client environment over them, then compiles and emits the
// application. The search path must be set before BuildApplication, and the generated units must
// be on disk before Compile. Afterwards Host gives out the environment's design interface, and the
// destructor removes both environment and folder.
struct TCompiledLibrary::TData {
    fs::path Folder;
    std::unique_ptr<TCVNLibraryDesignEnvironment> Environment;
};

TCompiledLibrary::TCompiledLibrary(bool AServer, bool AControls) : FData(std::make_unique<TData>())
{
    static int next = 0;
    // The process id keeps parallel test processes apart, and the counter keeps several libraries
    // within one process apart.
    FData->Folder = fs::temp_directory_path() /
                    ("cvn_design_host_" + std::to_string(::getpid()) + "_" + std::to_string(next++));
    // Clears what an earlier process with the same id may have left, since copy_file fails on a
    // file that already exists.
    fs::remove_all(FData->Folder);
    fs::create_directories(FData->Folder);
    std::vector<std::string> folders{"library"};
    if (AControls)
        folders.emplace_back("controls");
    for (const std::string& folder : folders) {
        for (const auto& entry : fs::directory_iterator(fs::path(CVN_TEST_DATA_DIR) / folder))
            fs::copy_file(entry.path(), FData->Folder / entry.path().filename());
    }
    if (AServer)
        FData->Environment = std::make_unique<TCVNServerDesignEnvironment>();
    else
        FData->Environment = std::make_unique<TCVNClientDesignEnvironment>();
    TCVNDesignApplication& application = *FData->Environment->Application();
    application.SearchPaths()->AddPath(UTF8ToString(FData->Folder.string()));
    FData->Environment->BuildApplication();
    // The server library's units use the generated unit of the server's native classes.
    std::ofstream(FData->Folder / "ServerClasses.kxs", std::ios::binary)
        << StringToUTF8(application.GenerateSource(u"ServerClasses"));
    // The controls use the design classes (the designer and its elements) under the unit name the library uses.
    if (AControls) {
        std::ofstream(FData->Folder / "DesignClasses.kxs", std::ios::binary)
            << StringToUTF8(application.GenerateSource(u"DesignClasses"));
        FData->Environment->DesignLibrary()->AddUnit(u"WebControls");
    }
    // An exception becomes Ok() == false with its text as the first message, so a test can report
    // it; the compiler's own messages are appended below.
    try {
        FOk = application.Compile(false);
        if (FOk)
            application.Emit();
    } catch (const std::exception& e) {
        FOk = false;
        FMessages = std::string(e.what()) + "\n";
    }
    for (int32_t i = 0; i < application.MessageCount(); ++i) {
        if (application.Message(i)->MessageType() >= cmtWarning)
            FMessages += std::to_string(application.Message(i)->Line()) + ":" +
                         StringToUTF8(application.Message(i)->MessageText()) + "\n";
    }
}

TCompiledLibrary::~TCompiledLibrary()
{
    // The environment goes first, while the folder it was built over still exists.
    FData->Environment.reset();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(FData->Folder, ignored);
}

TCVNDesignEnvironment& TCompiledLibrary::Host(TCVNDesigner* ADesigner)
{
    FData->Environment->SetActiveDesigner(ADesigner);
    return FData->Environment->DesignHost();
}

} // namespace designtest
