// Server modules and server applications as registry definitions (one table of both kinds): installation against the
// file, reinstallation, new versions for a new file, privilege references and the update error, the JSON form. Then
// modules at work: loading, pooled contexts, failures, a file replaced under a running request, the response callback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "net/cvnsrvrequest.h"
#include "serverregistries.h"
#include "webserver/cvnwebrequest.h"
#include "webserver/cvnwebserver.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace modulemgrtest {

namespace {

// One registry kind seen through the same operations.
struct TKind {
    const char* Name;
    const char16_t* File;
    const char16_t* OtherFile;
    const char* Type; // as in messages
    // Each lambda hands out its own registry as the base class, so the tests can call the shared
    // operations (InstanceExists, RenameNamedInstance, BeginVersionUse) without knowing the kind.
    // The kind-specific calls go through the other members.
    std::function<TCVNObjectInstanceManager&(TServerRegistries&)> Registry;
    std::function<void(TServerRegistries&, std::u16string_view, std::u16string_view)> Install;
    std::function<void(TServerRegistries&, std::u16string_view, std::u16string_view)> SetPrivileges;
    std::function<void(TServerRegistries&, std::u16string_view)> Uninstall;
    // Expects a version that came from this entry's own Registry, because the lambdas downcast
    // without a check.
    std::function<String(TCVNObjectInstanceVersion*)> VersionLocalFile;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a parameter,
// instead of dumping the bytes of the struct.
void PrintTo(const TKind& AKind, std::ostream* AStream)
{
    *AStream << AKind.Name;
}

// Entries are aggregate-initialised, so their values must stay in the order of TKind's members. A
// further kind added here runs through every TEST_P below without new test code.
const TKind Kinds[] = {
    {"modules", u"/Modules/demo.so", u"/Modules/demo2.so", "server module",
     [](TServerRegistries& R) -> TCVNObjectInstanceManager& { return R.Modules; },
     [](TServerRegistries& R, std::u16string_view N, std::u16string_view F) { R.Modules.InstallModule(N, F); },
     [](TServerRegistries& R, std::u16string_view N, std::u16string_view P) { R.Modules.SetModulePrivileges(N, P); },
     [](TServerRegistries& R, std::u16string_view N) { R.Modules.UninstallModule(N); },
     [](TCVNObjectInstanceVersion* V) { return static_cast<TCVNModuleVersion*>(V)->LocalFileName(); }},
    {"applications", u"/Applications/shop.kxa", u"/Applications/shop2.kxa", "server application",
     [](TServerRegistries& R) -> TCVNObjectInstanceManager& { return R.Applications; },
     [](TServerRegistries& R, std::u16string_view N, std::u16string_view F) {
         R.Applications.InstallApplication(N, F);
     },
     [](TServerRegistries& R, std::u16string_view N, std::u16string_view P) {
         R.Applications.SetApplicationPrivileges(N, P);
     },
     [](TServerRegistries& R, std::u16string_view N) { R.Applications.UninstallApplication(N); },
     [](TCVNObjectInstanceVersion* V) { return static_cast<TCVNServerApplicationVersion*>(V)->LocalFileName(); }},
};

// Each test runs once per entry of Kinds, with fresh registries and a fresh folder each time.
// GetParam() selects the registry the helpers work on.
class CVNInstalledKinds : public ::testing::TestWithParam<TKind> {
protected:
    void SetUp() override
    {
        // Both registries resolve their paths below the temporary folder: "/Modules/demo.so"
        // becomes Files.Name() + "/Modules/demo.so", which is what CurrentLocalFile is compared
        // with.
        R.Modules.Root = Files.Name();
        R.Applications.Root = Files.Name();
        // Versions of applications load their file: those get real (empty) application files.
        for (const char16_t* file : {GetParam().File, GetParam().OtherFile}) {
            const std::string name = Files.File(U8(file));
            if (name.ends_with(".kxa"))
                WriteEmptyApplicationFile(name);
            else
                TouchFile(name);
        }
        // Two privileges, so that a test can move a reference from one to the other. "Nope" is
        // left out on purpose and serves as the unknown one.
        R.Privileges.AddPrivilege(u"Run", u"");
        R.Privileges.AddPrivilege(u"Other", u"");
    }

    TCVNObjectInstanceManager& Registry() { return GetParam().Registry(R); }
    // Gives the file of the version a request would get now. The name is copied out between the
    // begin and the end call, since a version is only held for the caller during that span.
    String CurrentLocalFile(std::u16string_view AName)
    {
        TCVNObjectInstanceVersion* version = Registry().BeginVersionUse(AName);
        const String file = GetParam().VersionLocalFile(version);
        Registry().EndVersionUse(version);
        return file;
    }

    // Declared before the registries, so it is destroyed after them: members go in reverse order,
    // and the registries point into this folder.
    TTempFolder Files;
    TServerRegistries R;
};

} // namespace

TEST_P(CVNInstalledKinds, InstallationFollowsTheFile)
{
    const TKind& kind = GetParam();
    const std::string type = kind.Type;
    // The message carries the path as it was passed in, with its "..", not a resolved one.
    EXPECT_EQ(ErrorOf([&] { kind.Install(R, u"x", u"/Modules/../missing.bin"); }),
              "The /Modules/../missing.bin file does not exist");
    // A refused installation must not leave a half-made entry under the name.
    EXPECT_FALSE(Registry().InstanceExists(u"x"));

    kind.Install(R, u"demo", kind.File);
    EXPECT_EQ(CurrentLocalFile(u"demo"), Files.Name() + kind.File);
    // The use is ended at once; the pointer serves only for the identity comparison further down,
    // which tells a kept version from a new one.
    TCVNObjectInstanceVersion* first = Registry().BeginVersionUse(u"demo");
    Registry().EndVersionUse(first);

    // Installing again under the same name with the same file (in another case) changes nothing; another file
    // makes the next request use a new version.
    Registry().NotifyChanged();
    // Snapshot of the whole definition. Comparing it after the second installation also shows that
    // the stored name stays "demo" and does not turn into "DEMO".
    const std::string json = RegistryJSON(Registry());
    kind.Install(R, u"DEMO", kind.File);
    EXPECT_EQ(RegistryJSON(Registry()), json);
    TCVNObjectInstanceVersion* same = Registry().BeginVersionUse(u"demo");
    Registry().EndVersionUse(same);
    // Equal JSON alone would not prove this: a reinstallation could write the same definition and
    // still drop the version, forcing a reload.
    EXPECT_EQ(same, first);
    kind.Install(R, u"demo", kind.OtherFile);
    EXPECT_EQ(CurrentLocalFile(u"demo"), Files.Name() + kind.OtherFile);

    // Uninstalling an unknown name is an error and not a silent no-op; the text uses the type name
    // of the kind.
    EXPECT_EQ(ErrorOf([&] { kind.Uninstall(R, u"nothing"); }), "The " + type + " nothing does not exist");
    kind.Uninstall(R, u"demo");
    EXPECT_FALSE(Registry().InstanceExists(u"demo"));
}

TEST_P(CVNInstalledKinds, PrivilegesAreReferencedAndGivenBack)
{
    const TKind& kind = GetParam();
    const std::string type = kind.Type;
    kind.Install(R, u"demo", kind.File);
    kind.SetPrivileges(R, u"demo", u"Run");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 1);
    // Names are compared without regard to case. The count must stay 1: neither a second reference
    // for the new spelling nor a release of the old one.
    kind.SetPrivileges(R, u"demo", u"RUN"); // the same privilege
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 1);

    // The outer text names the object being updated and the parentheses hold the cause. The lookup
    // failure must come before the old reference is released, or the count of Run would drop here.
    EXPECT_EQ(ErrorOf([&] { kind.SetPrivileges(R, u"demo", u"Nope"); }),
              "Error updating the " + type + " demo (The privilege Nope does not exist)");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 1) << "nothing changed";
    // An unknown object gives the plain message, without the "Error updating" wrapper, because
    // there is no object whose update could fail.
    EXPECT_EQ(ErrorOf([&] { kind.SetPrivileges(R, u"none", u"Run"); }), "The " + type + " none does not exist");

    // Changing the privilege moves the reference: Run goes from 1 to 0 and Other from 0 to 1.
    kind.SetPrivileges(R, u"demo", u"Other");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 0);
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Other"), 1);
    // A referenced privilege cannot be removed. The message lists the holders with their type in
    // capitalised words, so "server module" appears as "demo (Server Module)".
    EXPECT_EQ(ErrorOf([&] { R.Privileges.RemovePrivilege(u"Other"); }),
              "The privilege Other is still referenced by the following 1 object(s):\r\n\r\ndemo (" +
                  U8(CapitalizeWords(UTF8ToString(type))) + ")");

    // The JSON writer escapes slashes, so "/Modules/demo.so" is expected as "\/Modules\/demo.so".
    const std::string file = U8(ReplaceAll(kind.File, u"/", u"\\/"));
    // Compared as text, so the order of the properties and the absence of white space are part of
    // what is checked, not just the values.
    EXPECT_EQ(RegistryJSON(Registry()), "{\"" + U8(Registry().PluralTypeName()) +
                                            "\":[{\"Name\":\"demo\",\"FileName\":\"" + file +
                                            "\",\"Privilege\":\"Other\"}]}");

    // A rename keeps the reference; the uninstall gives it back.
    Registry().RenameNamedInstance(u"demo", u"renamed");
    // References are counted per object, not per name, so the count neither drops nor doubles when
    // the name changes.
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Other"), 1);
    kind.Uninstall(R, u"renamed");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Other"), 0);
}

// The empty prefix leaves test names such as
// "CVNInstalledKinds.InstallationFollowsTheFile/modules". GoogleTest accepts only letters, digits
// and underscores in the generated part, which limits what TKind::Name may hold.
INSTANTIATE_TEST_SUITE_P(, CVNInstalledKinds, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<TKind>& AInfo) { return std::string(AInfo.param.Name); });

// ---- Loading and running modules ------------------------------------------------------------------------------------
// The echo test module (tests/fixtures/echomodule.c) through the module registry with request objects that are only
// parsed (they answer into their response fields), and the response callback with blocks built here.

namespace {

// Overwrites ATo in place. The streams close on return, so the copy is complete before a caller
// installs or renames it. To replace a library in use, the tests copy to another name first and
// rename that, so that no request can see half a file.
void CopyLibrary(const std::string& AFrom, const std::string& ATo)
{
    TouchFile(ATo);
    std::ifstream in(AFrom, std::ios::binary);
    std::ofstream out(ATo, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// Mappings of the process whose file name ends in ANameEnd (the private copies of a library keep its name).
int MappedCopies(const std::string& ANameEnd)
{
    // The kernel writes one line per mapping, and a loaded library has several (code, data and so
    // on). Collecting the paths in a set counts each file once.
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        // The path is the first thing on a line that contains a slash; lines without one are
        // anonymous memory or entries such as "[heap]".
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        std::string file = line.substr(slash);
        const std::string deleted = " (deleted)";
        // The kernel appends " (deleted)" to the path of a file that was unlinked while mapped.
        // Without removing it, a library that is still loaded would not match ANameEnd and the
        // count would come out too low.
        if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
            file.resize(file.size() - deleted.size());
        // The length test comes first because the subtraction is unsigned and would wrap for a
        // shorter path. The comparison respects case, so "/echo.so" does not count "/ECHO.so".
        if (file.size() >= ANameEnd.size() && file.compare(file.size() - ANameEnd.size(), ANameEnd.size(), ANameEnd) == 0)
            files.insert(file);
    }
    return static_cast<int>(files.size());
}

// Every test starts with one installed module, "echo", that has not run yet. Load counts, version
// counts and full checks therefore start from a known state.
class ModuleExecutionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        R.Modules.Root = Files.Name();
        R.Privileges.AddPrivilege(u"RunEcho", u"");
        CopyLibrary(CVN_TEST_ECHO_MODULE, Files.File("Modules/echo.so"));
        R.Modules.InstallModule(u"echo", u"/Modules/echo.so");
    }

    // Runs "GET ATarget" through the module: the response's status code, or the error's message.
    std::string Run(std::u16string_view AModule, const std::string& ATarget)
    {
        // There is no connection behind this request (the null argument), so the answer stays in
        // its response fields, where the status is read below.
        TCVNWebServerRequest request(&Server, nullptr);
        EXPECT_TRUE(request.ParseRequestHead("GET " + ATarget + " HTTP/1.1\r\nHost: test").Ok());
        // Makes the request reachable by ID for the response callback. It must exist before the
        // parameters are written, since they carry its ID, and must outlive ExecuteModule, during
        // which the module answers.
        TCVNModuleRequestRegistration registration(request, request.ModuleCallbackStream());
        request.WriteModuleParams(registration.ID());
        try {
            R.Modules.ExecuteModule(AModule, request.ModuleParamsStream(), nullptr);
        } catch (const Exception& e) {
            // Errors and status codes come back as the same type, so a test compares one string
            // for either outcome.
            return U8(e.Message());
        }
        return std::to_string(request.ResponseStatusCode());
    }

    // The version is no longer held when this returns. The pointer may be dereferenced only while
    // that version stays the current one; after a replacement it is good for comparison at most.
    TCVNModuleVersion* CurrentVersion(std::u16string_view AName)
    {
        TCVNObjectInstanceVersion* version = R.Modules.BeginVersionUse(AName);
        R.Modules.EndVersionUse(version);
        return static_cast<TCVNModuleVersion*>(version);
    }

    // Calls a counter function exported by the loaded library. A missing symbol gives -1, which
    // cannot be mistaken for a counter that is still 0.
    int32_t Counter(TCVNModuleVersion* AVersion, const char* AName)
    {
        auto function = reinterpret_cast<int32_t (*)()>(AVersion->LibrarySymbol(AName));
        return function != nullptr ? function() : -1;
    }

    TTempFolder Files;
    TServerRegistries R;
    TCVNWebServer Server;
};

} // namespace

TEST_F(ModuleExecutionTest, RequestsShareTheLoadedLibraryAndAPooledContext)
{
    EXPECT_EQ(Run(u"echo", "/modules/echo?x=1"), "200");
    // The name differs in case and must still reach the same module and version. This query makes
    // the module answer 418, which shows that the status comes from the module and is no default.
    EXPECT_EQ(Run(u"ECHO", "/modules/echo?kind=5"), "418");
    TCVNModuleVersion* version = CurrentVersion(u"echo");
    EXPECT_EQ(R.Modules.Instances().GetInstance(0)->Versions().Count(), 1);
    EXPECT_TRUE(version->Loaded());
    // The second request took the context that the first one gave back; a context per request
    // would give 2.
    EXPECT_EQ(version->ContextCount(), 1);
    EXPECT_EQ(version->ModuleInstanceCount(), 0) << "no request holds the library, which stays loaded";
    // Opened and closed once for each of the two requests, although they share the context: the
    // pool saves the context, not the handle.
    EXPECT_EQ(Counter(version, "EchoOpenCount"), 2);
    EXPECT_EQ(Counter(version, "EchoCloseCount"), 2);
    EXPECT_EQ(MappedCopies("/echo.so"), 1);

    // A file name that differs only in letter case names another file: installing it makes a new version.
    CopyLibrary(CVN_TEST_ECHO_MODULE_B, Files.File("Modules/ECHO.so"));
    R.Modules.InstallModule(u"echo", u"/Modules/ECHO.so");
    EXPECT_EQ(Run(u"echo", "/modules/echo"), "200");
    // EchoVariant tells the two builds of the module apart, which proves that the code that ran
    // came from the new file.
    EXPECT_STREQ(reinterpret_cast<const char* (*)()>(CurrentVersion(u"echo")->LibrarySymbol("EchoVariant"))(), "B");
    // No request held the old version any more, so its library went away with the switch.
    EXPECT_EQ(MappedCopies("/echo.so"), 0);

    // Uninstalling frees the version and unloads its library.
    R.Modules.UninstallModule(u"echo");
    EXPECT_EQ(MappedCopies("/ECHO.so"), 0);
    EXPECT_EQ(Run(u"echo", "/modules/echo"), "The server module echo does not exist");
}

TEST_F(ModuleExecutionTest, FailuresNameTheModuleAndLeaveNoLibraryBehind)
{
    CopyLibrary(CVN_TEST_NOVALID_MODULE, Files.File("Modules/novalid.so"));
    R.Modules.InstallModule(u"novalid", u"/Modules/novalid.so");
    CopyLibrary(CVN_TEST_ECHO_MODULE, Files.File("Modules/short.so"));
    // Installed while intact and cut to 4000 bytes afterwards, so that the failure comes from
    // loading and not from the installation.
    R.Modules.InstallModule(u"short", u"/Modules/short.so");
    ::truncate(Files.File("Modules/short.so").c_str(), 4000);
    CopyLibrary(CVN_TEST_ECHO_MODULE, Files.File("Modules/gone.so"));
    // Removed only after the installation, which refuses a file that does not exist.
    R.Modules.InstallModule(u"gone", u"/Modules/gone.so");
    ::unlink(Files.File("Modules/gone.so").c_str());
    // The loader's own messages contain the full path of the file, so the expected texts are built
    // with the folder of this run.
    const std::string modules = Files.Path() + "/Modules/";

    // The cases cover an error reported by the module itself, a library that loads but fails
    // validation, two that cannot be loaded, and an unknown name. The last one is not wrapped in
    // "An error occurred with", as there is no module to blame. In the first,
    // "it%20broke%20%C3%A9" must arrive decoded, with its non-ASCII letter intact.
    const struct {
        const char16_t* Module;
        const char* Target;
        std::string Error;
    } cases[] = {
        {u"echo", "/modules/echo?fail=it%20broke%20%C3%A9",
         "An error occurred with the web server module echo (Web server module execution error: it broke \xC3\xA9)"},
        {u"novalid", "/modules/novalid",
         "An error occurred with the web server module novalid (The module is not a valid web server module)"},
        {u"short", "/modules/short",
         "An error occurred with the web server module short (The web server module could not be loaded (OS Error: " +
             modules + "short.so: file too short))"},
        {u"gone", "/modules/gone",
         "An error occurred with the web server module gone (The web server module could not be loaded (OS Error: " +
             modules + "gone.so: No such file or directory))"},
        {u"nothing", "/modules/nothing", "The server module nothing does not exist"},
    };
    for (const auto& c : cases) {
        // Each case runs twice. For echo this makes two failed executions, the 2 that the close
        // counter must show at the end.
        EXPECT_EQ(Run(c.Module, c.Target), c.Error) << c.Target;
        // Every request tries again, with the same result.
        EXPECT_EQ(Run(c.Module, c.Target), c.Error) << c.Target;
    }
    EXPECT_FALSE(CurrentVersion(u"novalid")->Loaded());
    EXPECT_EQ(MappedCopies("/novalid.so"), 0) << "a library that failed its validation is unloaded";
    // The failed load must also give back its hold on the library, or the count would grow with
    // every attempt.
    EXPECT_EQ(CurrentVersion(u"novalid")->ModuleInstanceCount(), 0);
    // The failed execution still closed its handle.
    EXPECT_EQ(Counter(CurrentVersion(u"echo"), "EchoCloseCount"), 2);
}

TEST_F(ModuleExecutionTest, ARunningRequestFinishesOnItsVersionWhileTheNextGetsTheNewFile)
{
    const std::string hold = Files.File("hold");
    // Base name for a handshake through files: the module reports with "hold.started" that it is
    // inside the request and stays there until the test creates "hold.release".
    std::string first;
    // The thread writes to first by reference, so it may be read only after the join.
    std::thread running([&] { first = Run(u"echo", "/modules/echo?hold=" + hold); });
    // Polls for at most 3000 * 10 ms = 30 seconds. Going on before the marker exists could replace
    // the file before the first request has picked its version.
    for (int i = 0; i < 3000 && !FileExists(UTF8ToString(hold + ".started")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TCVNModuleVersion* old = CurrentVersion(u"echo");

    // Replaced by a rename (a new file under the old name), with a time stamp of its own.
    CopyLibrary(CVN_TEST_ECHO_MODULE_B, Files.File("Modules/echo.new"));
    // Access time now, modification time 1000 seconds after the epoch. The fixed value makes the
    // new file differ from the old one even if both were written within the same clock tick.
    const timespec times[2] = {{0, UTIME_NOW}, {1000, 0}};
    ::utimensat(AT_FDCWD, Files.File("Modules/echo.new").c_str(), times, 0);
    ::rename(Files.File("Modules/echo.new").c_str(), Files.File("Modules/echo.so").c_str());
    EXPECT_EQ(Run(u"echo", "/modules/echo?kind=8"), "204");
    TCVNModuleVersion* current = CurrentVersion(u"echo");
    // Fatal on failure, since the checks that follow mean nothing if the version was not replaced.
    ASSERT_NE(current, old);
    EXPECT_STREQ(reinterpret_cast<const char* (*)()>(current->LibrarySymbol("EchoVariant"))(), "B");
    // Both libraries are mapped at once: the old one is held by the waiting request, the new one
    // was loaded by the request just made.
    EXPECT_EQ(MappedCopies("/echo.so"), 2);

    TouchFile(hold + ".release");
    running.join();
    // The held request completes normally although its file was replaced underneath it.
    EXPECT_EQ(first, "200");
    EXPECT_EQ(R.Modules.Instances().GetInstance(0)->Versions().Count(), 1);
    EXPECT_EQ(MappedCopies("/echo.so"), 1) << "the old version is unloaded after its last request";
}

TEST_F(ModuleExecutionTest, ParallelRequestsWhileTheFileIsReplaced)
{
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    // Guards the message only. Just the thread that raises failures from 0 writes it, and the main
    // thread reads it after all joins.
    std::mutex lock;
    std::string firstFailure;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            while (!stop.load()) {
                const std::string result = Run(u"echo", "/modules/echo?kind=8");
                // The increment is reached only for a wrong result, and its old value picks the
                // first failure, so later ones do not overwrite the message.
                if (result != "204" && failures++ == 0) {
                    std::lock_guard<std::mutex> guard(lock);
                    firstFailure = result;
                }
            }
        });
    const std::string name = Files.File("Modules/echo.so");
    // Six replacements, 30 ms apart, alternate between the two builds: B for even i, the first
    // build for odd i. Consecutive files thus differ in content as well as in time.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // A new file with a time stamp of its own, renamed onto the old name in one step.
        CopyLibrary(i % 2 == 0 ? CVN_TEST_ECHO_MODULE_B : CVN_TEST_ECHO_MODULE, name + ".new");
        // Modification times 2000 to 2005, a different one each round, so no replacement can pass
        // for the file before it.
        const timespec times[2] = {{0, UTIME_NOW}, {2000 + i, 0}};
        ::utimensat(AT_FDCWD, (name + ".new").c_str(), times, 0);
        ::rename((name + ".new").c_str(), name.c_str());
    }
    // Leaves the threads time to run requests against the last file before they are stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;
    // One more request with nothing running beside it, so the counts below are taken in a settled
    // state on the final file.
    EXPECT_EQ(Run(u"echo", "/modules/echo?kind=8"), "204");
    EXPECT_EQ(R.Modules.Instances().GetInstance(0)->Versions().Count(), 1);
    EXPECT_EQ(CurrentVersion(u"echo")->ModuleInstanceCount(), 0);
    EXPECT_EQ(MappedCopies("/echo.so"), 1) << "every superseded version is unloaded";
}

TEST_F(ModuleExecutionTest, ThePathIsCheckedInFullOnlyWhenItLeadsToAnotherFile)
{
    EXPECT_EQ(Run(u"echo", "/modules/echo"), "200");
    // Read after the first request, so whatever full checks the first use needs are already
    // counted and only later ones would show.
    const int checks = R.Modules.FullChecks.load();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Run(u"echo", "/modules/echo"), "200");
    EXPECT_EQ(R.Modules.FullChecks.load(), checks) << "an unchanged file is looked at by one stat";

    // A link in place of the file, to another one: checked in full again, and loaded as a new version.
    CopyLibrary(CVN_TEST_ECHO_MODULE_B, Files.File("copy.so"));
    ::unlink(Files.File("Modules/echo.so").c_str());
    // Fatal on failure, because without the link the next request would just find no file.
    ASSERT_EQ(::symlink(Files.File("copy.so").c_str(), Files.File("Modules/echo.so").c_str()), 0);
    EXPECT_EQ(Run(u"echo", "/modules/echo"), "200");
    EXPECT_GT(R.Modules.FullChecks.load(), checks);
    EXPECT_STREQ(reinterpret_cast<const char* (*)()>(CurrentVersion(u"echo")->LibrarySymbol("EchoVariant"))(), "B");
}

TEST_F(ModuleExecutionTest, AFileSwappedForALinkOutOfTheModuleFolderIsRefused)
{
    // A registry of the web server's kind, with the full confinement rule of its module folder.
    Server.SetModuleDirectory(UTF8ToString(Files.File("Modules")));
    // A separate manager, since the one in R does not stand for the server's confinement rule. The
    // lambda below repeats Run for it, as Run is tied to R.Modules.
    TCVNWebServerModuleManager modules(&Server);
    modules.InstallModule(u"echo", u"/Modules/echo.so");
    const auto run = [&]() -> std::string {
        TCVNWebServerRequest request(&Server, nullptr);
        EXPECT_TRUE(request.ParseRequestHead("GET /modules/echo HTTP/1.1\r\nHost: test").Ok());
        TCVNModuleRequestRegistration registration(request, request.ModuleCallbackStream());
        request.WriteModuleParams(registration.ID());
        try {
            modules.ExecuteModule(u"echo", request.ModuleParamsStream(), nullptr);
        } catch (const Exception& e) {
            return U8(e.Message());
        }
        return std::to_string(request.ResponseStatusCode());
    };
    EXPECT_EQ(run(), "200");
    // The second success matters: the path is by now known and accepted, and the swap must still
    // be noticed.
    EXPECT_EQ(run(), "200");
    CopyLibrary(CVN_TEST_ECHO_MODULE, Files.File("outside.so"));
    ::unlink(Files.File("Modules/echo.so").c_str());
    // The target lies in the temporary folder itself, one level above the module directory. It is
    // a valid copy of the same library, so only its location can cause the refusal.
    ASSERT_EQ(::symlink(Files.File("outside.so").c_str(), Files.File("Modules/echo.so").c_str()), 0);
    // The message names the installed path, not the target of the link.
    EXPECT_EQ(run(),
              "An error occurred with the web server module echo (Invalid path /Modules/echo.so specified)");
    modules.UninstallModule(u"echo");
}

// ---- The response callback ----

namespace {

struct TCallbackCase {
    const char* Name;
    int32_t IDOffset; // added to the registered ID; -1000000 gives 0
    int32_t Kind;
    // Writes the fields particular to the kind, which come first in the block; WriteCommonItems
    // appends the rest.
    std::function<void(TCVNStream&)> Fields;
    const char* Header;
    // Added to the true size of the block: 0 passes it whole, -1 claims one byte less than was
    // written.
    int32_t SizeOffset;
    bool Stream;
    CVNBool Result;
    int32_t Status; // of the response afterwards (0: nothing sent)
};

// Appends the part that follows the kind's own fields: headers, then cookies, then session
// cookies. The callback reads the block in sequence, so this order is part of its format.
void WriteCommonItems(TCVNStream& AStream, const char* AHeader)
{
    TCVNHTTPHeaders headers;
    // AHeader becomes a single array element, so "X-A: 1\r\nX-B: 2" goes in as one header with a
    // line break inside, which is what the splitting case needs.
    headers.Assign(TStringArray{UTF8ToString(AHeader)});
    headers.SaveToStream(AStream);
    TCVNHTTPCookies cookies;
    cookies.Add(u"c")->SetValue(u"1");
    cookies.SaveToStream(AStream);
    TCVNHTTPCookies sessionCookies;
    sessionCookies.Add(u"s")->SetValue(u"2");
    sessionCookies.SaveToStream(AStream);
}

// Content source for the stream cases. AContext points to the number of bytes left; each call
// fills at most ACount of them, and 0 marks the end. With 100000 left and a buffer of 65536, the
// calls return 65536, 34464 and 0.
int64_t ReadBytes(void* AContext, void* ABuffer, int64_t ACount)
{
    auto* left = static_cast<int64_t*>(AContext);
    const int64_t n = std::min(*left, ACount);
    std::memset(ABuffer, 'x', static_cast<size_t>(n));
    *left -= n;
    return n;
}

} // namespace

TEST(ModuleResponseCallback, SendsWhatIsSafeOnceAndRefusesEverythingElse)
{
    // Builds a Fields writer for the kinds that begin with a status code and message. The lambda
    // keeps only a view of the message, so it must be given literals or other text that outlives
    // the cases.
    const auto status = [](int32_t ACode, std::u16string_view AMessage) {
        return [=](TCVNStream& S) {
            S.WriteInt32(ACode);
            S.WriteString(AMessage);
        };
    };
    // Kind 7 writes three strings and no status, and the answer gets 200. An unknown kind returns
    // 1 although nothing is sent, so the result alone does not tell whether there was an answer;
    // Status does.
    const TCallbackCase cases[] = {
        {"empty content 204", 0, 8, status(204, u"No Content"), "X-A: 1", 0, false, 1, 204},
        {"stream body", 0, 7, [](TCVNStream& S) { S.WriteString(u"application/x-y"), S.WriteString(u""), S.WriteString(u""); },
         "X-A: 1", 0, true, 1, 200},
        {"unknown kind: nothing read or sent", 0, 42, [](TCVNStream&) {}, "X-A: 1", 0, false, 1, 0},
        {"unknown request", 1, 8, status(204, u"No Content"), "X-A: 1", 0, false, 0, 0},
        {"request 0", -1000000, 8, status(204, u"No Content"), "X-A: 1", 0, false, 0, 0},
        {"header splitting the answer", 0, 8, status(204, u"No Content"), "X-A: 1\r\nX-B: 2", 0, false, 0, 0},
        {"status below 100", 0, 8, status(42, u"Odd"), "X-A: 1", 0, false, 0, 0},
        {"status message with a line break", 0, 8, status(200, u"OK\r\nX-C: 3"), "X-A: 1", 0, false, 0, 0},
        {"block cut short", 0, 8, status(204, u"No Content"), "X-A: 1", -1, false, 0, 0},
        {"stream kind without a stream", 0, 6, status(200, u"OK"), "X-A: 1", 0, false, 0, 0},
    };
    TCVNWebServer server;
    for (const TCallbackCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new request per case, because a request takes only one answer and a refused case must
        // start with empty response fields.
        TCVNWebServerRequest request(&server, nullptr);
        ASSERT_TRUE(request.ParseRequestHead("GET /modules/x HTTP/1.1\r\nHost: test").Ok());
        TCVNModuleRequestRegistration registration(request, request.ModuleCallbackStream());
        TCVNMemoryStream block;
        c.Fields(block);
        WriteCommonItems(block, c.Header);
        const int32_t size = static_cast<int32_t>(block.Size()) + c.SizeOffset;
        int64_t left = 100000;
        const CVNContentStream stream{&left, ReadBytes};
        // Only this iteration's registration is alive, so its ID plus 1 names no request.
        const CVNRequestID id = c.IDOffset == -1000000 ? 0 : registration.ID() + c.IDOffset;
        EXPECT_EQ(ModuleResponseCallback(id, c.Kind, c.Stream ? &stream : nullptr, block.Memory(), &size), c.Result);
        EXPECT_EQ(request.ResponseStatusCode(), c.Status);
        // Refusals may come after part of the block has been read, for example with a bad header
        // behind a valid status. Nothing read so far may remain in the response.
        if (c.Status == 0) {
            EXPECT_EQ(request.ResponseHeaders().Count(), 0) << "nothing of a refused answer stays";
            EXPECT_EQ(request.ResponseCookies().Count(), 0);
            continue;
        }
        EXPECT_EQ(request.ResponseHeaders().Values(u"X-A"), u"1");
        EXPECT_EQ(request.ResponseCookies().GetCookie(u"c")->Value(), u"1");
        EXPECT_EQ(request.ResponseSessionCookies().GetCookie(u"s")->Value(), u"2");
        if (c.Stream) {
            // The stream does not announce a length, so this value must come from the bytes
            // actually read.
            EXPECT_EQ(request.ResponseHeaders().Values(u"Content-Length"), u"100000");
            EXPECT_EQ(left, 0);
        }
        // One answer per request.
        EXPECT_EQ(ModuleResponseCallback(registration.ID(), c.Kind, c.Stream ? &stream : nullptr, block.Memory(),
                                         &size),
                  0);
    }

    // The right ID from another thread, and a missing size, are refused too.
    TCVNWebServerRequest request(&server, nullptr);
    ASSERT_TRUE(request.ParseRequestHead("GET /modules/x HTTP/1.1\r\nHost: test").Ok());
    TCVNModuleRequestRegistration registration(request, request.ModuleCallbackStream());
    TCVNMemoryStream block;
    status(204, u"No Content")(block);
    WriteCommonItems(block, "X-A: 1");
    const int32_t size = static_cast<int32_t>(block.Size());
    // Starts as 1, so the 0 checked below must have come from the callback.
    CVNBool fromThread = 1;
    std::thread([&] { fromThread = ModuleResponseCallback(registration.ID(), 8, nullptr, block.Memory(), &size); })
        .join();
    EXPECT_EQ(fromThread, 0);
    EXPECT_EQ(ModuleResponseCallback(registration.ID(), 8, nullptr, block.Memory(), nullptr), 0);
    // Both refusals leave the request unanswered, which the last part relies on: it answers this
    // same request.
    EXPECT_EQ(request.ResponseStatusCode(), 0);

    // A content stream that answers while it is read is refused; the answer being sent goes on.
    struct TReentrant {
        CVNRequestID ID;
        const void* Block;
        const int32_t* Size;
        // Starts as 1 for the same reason as fromThread: the 0 must be the result of the nested
        // call.
        CVNBool Inner = 1;
        bool Done = false;
    } reentrant{registration.ID(), block.Memory(), &size};
    // Without captures the lambda converts to the plain function pointer the struct needs; its
    // state travels through AContext instead.
    const CVNContentStream stream{&reentrant, [](void* AContext, void* ABuffer, int64_t ACount) -> int64_t {
        auto* r = static_cast<TReentrant*>(AContext);
        if (r->Done)
            return 0;
        // The nested call passes the right ID, thread and a valid 204 block, so it can fail only
        // because an answer is already under way.
        r->Inner = ModuleResponseCallback(r->ID, 8, nullptr, r->Block, r->Size);
        r->Done = true;
        std::memset(ABuffer, 'y', static_cast<size_t>(std::min<int64_t>(ACount, 3)));
        return 3;
    }};
    TCVNMemoryStream streamBlock;
    status(200, u"OK")(streamBlock);
    WriteCommonItems(streamBlock, "X-A: 1");
    const int32_t streamSize = static_cast<int32_t>(streamBlock.Size());
    // Kind 6 takes a status and message like kind 8, but with a stream as its body; the table
    // above shows it refused when the stream is missing.
    EXPECT_EQ(ModuleResponseCallback(registration.ID(), 6, &stream, streamBlock.Memory(), &streamSize), 1);
    EXPECT_EQ(reentrant.Inner, 0);
    // The 200 of the outer answer, not the 204 of the nested one. The length of 3 is the single
    // read that the stream delivered before its end.
    EXPECT_EQ(request.ResponseStatusCode(), 200);
    EXPECT_EQ(request.ResponseHeaders().Values(u"Content-Length"), u"3");
}

} // namespace modulemgrtest
