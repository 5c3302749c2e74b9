// Running server applications: a version loaded from the application file, compiled once and reused, pooled
// contexts, a changed file making a new version, compile errors, and applications that do not exist.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnstream.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvncompiler.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnunitnode.h"
#include "vm/cvnexeccontext.h"
#include "webserver/cvnappmgr.h"
#include "webserver/cvnexternals.h"

#include "servertestkit.h"

namespace fs = std::filesystem;

// Apart from the other test files of this program, which may share its translation unit.
namespace appmgrruntest {

namespace {

using servertest::ErrorOf;
using servertest::TTempFolder;
using servertest::UTF8;

// Applications under a folder; compile failures recorded.
class TTestApplications : public TCVNServerApplicationManager {
public:
    explicit TTestApplications(fs::path AFolder) : Folder(std::move(AFolder)) {}
    void ReferencePrivilege(std::u16string_view) override {}
    void DereferencePrivilege(std::u16string_view) override {}
    String GetLocalFileName(std::u16string_view AFileName) override
    {
        return UTF8ToString((Folder / UTF8(AFileName)).string());
    }
    void CompileFailed(std::u16string_view AName, std::u16string_view AMessages) override
    {
        Failures.push_back(UTF8(AName) + ": " + UTF8(AMessages));
    }
    fs::path Folder;
    std::vector<std::string> Failures;
};

// Registers what the server registers on an application model: the base and server classes and the globals.
void RegisterServer(TCVNApplication& AApplication)
{
    RegisterBaseExternals(AApplication);
    RegisterServerExternals(AApplication);
    AApplication.RegisterExternalGlobal(typeid(TCVNServerApplicationContext), u"__Globals__");
}

enum TServerClassesUnit { scuNone, scuAdd };

// A unit of an application file: its name and text.
struct TUnitSource {
    std::u16string_view Name;
    std::u16string_view Text;
};

// Writes the application file of an application AName whose program is AProgram (replacing the file as a whole);
// with scuAdd the file also holds "ServerClasses", the unit of the server's classes that application files carry.
void WriteApplication(const fs::path& AFile, std::u16string_view AProgram, std::u16string_view AName = u"Demo",
                      TServerClassesUnit AUnit = scuNone, std::initializer_list<TUnitSource> AUnits = {})
{
    TCVNApplication source(AName, atServerApplication);
    if (AUnit == scuAdd) {
        RegisterServer(source);
        source.NewUnit(u"ServerClasses")->SetText(source.GenerateSource(u"ServerClasses"));
    }
    for (const TUnitSource& unit : AUnits)
        source.NewUnit(unit.Name)->SetText(unit.Text);
    source.MainProgram()->SetText(AProgram);
    TCVNMemoryStream image;
    int64_t size = 0;
    ASSERT_TRUE(source.WriteApplicationFile(image, size));
    const fs::path temporary = AFile.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.Memory()), static_cast<std::streamsize>(image.Size()));
    }
    fs::rename(temporary, AFile);
}

} // namespace

TEST(CVNServerApplicationRuns, VersionsAreLoadedOnceAndContextsPooled)
{
    TTempFolder folder;
    WriteApplication(folder.Path / "demo.kxa", u"project Demo;\r\nvar\r\n  i: Integer;\r\nbegin\r\nend.\r\n");
    TTestApplications applications(folder.Path);
    applications.InstallApplication(u"Demo", u"demo.kxa");
    EXPECT_EQ(ErrorOf([&] { applications.ExecuteApplication(u"Demo", nullptr, nullptr); }), "no error");
    EXPECT_TRUE(applications.Failures.empty()) << applications.Failures.front();

    // The next request reuses the version and its context.
    TCVNServerApplicationContext* first = applications.GetApplicationContext(u"Demo", nullptr);
    TCVNServerApplicationVersion* version = first->ApplicationVersion();
    ASSERT_NE(first->RequestManager(), nullptr);
    ASSERT_NE(first->ExecutionContext(), nullptr);
    TCVNServerApplicationContext* second = applications.GetApplicationContext(u"Demo", nullptr);
    EXPECT_NE(second, first); // two requests at once: two contexts
    EXPECT_EQ(second->ApplicationVersion(), version);
    TCVNServerApplicationContext* kept = first;
    applications.PutApplicationContext(first);
    EXPECT_EQ(first, nullptr);
    TCVNServerApplicationContext* again = applications.GetApplicationContext(u"Demo", nullptr);
    EXPECT_EQ(again, kept);

    // A replaced file: the next request gets a new version; the old one stays while its contexts are out.
    WriteApplication(folder.Path / "demo.kxa", u"project Demo;\r\nbegin\r\nend.\r\n");
    TCVNServerApplicationContext* fresh = applications.GetApplicationContext(u"Demo", nullptr);
    EXPECT_NE(fresh->ApplicationVersion(), version);
    EXPECT_EQ(second->ApplicationVersion(), version);
    for (TCVNServerApplicationContext** context : {&second, &again, &fresh})
        applications.PutApplicationContext(*context);
    EXPECT_EQ(ErrorOf([&] { applications.ExecuteApplication(u"Demo", nullptr, nullptr); }), "no error");
}

TEST(CVNServerApplicationRuns, CompileErrorsAndMissingApplications)
{
    TTempFolder folder;
    WriteApplication(folder.Path / "broken.kxa", u"project Broken;\r\nvar\r\n  x: TNoSuchType;\r\nbegin\r\nend.\r\n",
                     u"Broken");
    TTestApplications applications(folder.Path);
    applications.InstallApplication(u"Broken", u"broken.kxa");
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(ErrorOf([&] { applications.ExecuteApplication(u"Broken", nullptr, nullptr); }),
                  "Cannot start execution environment, compilation failed (Broken)");
    ASSERT_EQ(applications.Failures.size(), 1u); // compiled once per version
    EXPECT_EQ(applications.Failures[0],
              "Broken: Expected a type reference, instead found TNoSuchType (Broken, line 3, column 6)");
    EXPECT_EQ(ErrorOf([&] { applications.ExecuteApplication(u"Nope", nullptr, nullptr); }),
              "The server application Nope does not exist");
    EXPECT_EQ(ErrorOf([&] { applications.InstallApplication(u"Gone", u"gone.kxa"); }),
              "The gone.kxa file does not exist");
}

TEST(CVNServerApplicationRuns, ErrorsOfUnitsAreReportedWithTheirPlaces)
{
    // A unit with an error, and a unit the file does not hold: each aborts the load, and the messages that say where
    // are reported with the unit, line and column before every failed load.
    TTempFolder folder;
    WriteApplication(folder.Path / "used.kxa", u"project Used;\r\n\r\nuses\r\n   Helper;\r\n\r\nbegin\r\nend.\r\n",
                     u"Used", scuNone,
                     {{u"Helper", u"unit Helper;\r\n\r\ninterface\r\n\r\nvar\r\n   y: TNoSuchType;\r\n\r\n"
                                  u"implementation\r\n\r\nend.\r\n"}});
    WriteApplication(folder.Path / "missing.kxa",
                     u"project Missing;\r\n\r\nuses\r\n   ServerClasses;\r\n\r\nbegin\r\nend.\r\n", u"Missing");
    TTestApplications applications(folder.Path);
    applications.InstallApplication(u"Used", u"used.kxa");
    applications.InstallApplication(u"Missing", u"missing.kxa");
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(ErrorOf([&] { applications.ExecuteApplication(u"Used", nullptr, nullptr); }),
                  "Referenced unit compilation failed, compilation aborted");
    ASSERT_EQ(applications.Failures.size(), 2u); // no version is made, so each request loads again
    EXPECT_EQ(applications.Failures[0], "Used: Expected a type reference, instead found TNoSuchType (Helper, line 6, "
                                        "column 7)\r\nCannot compile the referenced unit Helper (Used, line 4, "
                                        "column 4)");
    EXPECT_EQ(applications.Failures[1], applications.Failures[0]);
    EXPECT_EQ(ErrorOf([&] { applications.ExecuteApplication(u"Missing", nullptr, nullptr); }),
              "Referenced unit compilation failed, compilation aborted");
    ASSERT_EQ(applications.Failures.size(), 3u);
    EXPECT_EQ(applications.Failures[2], "Missing: Cannot find unit file ServerClasses.kxs in the current project "
                                        "directory or in the compiler search paths (Missing, line 4, column 4)");
}

TEST(CVNServerApplicationRuns, ParallelFirstRequestsWaitForOneLoad)
{
    // Every request that comes while a version loads waits for that load (and gets its outcome) instead of spinning
    // or loading again: the broken program is compiled once for all of them.
    TTempFolder folder;
    WriteApplication(folder.Path / "broken.kxa", u"project Broken;\r\nvar\r\n  x: TNoSuchType;\r\nbegin\r\nend.\r\n",
                     u"Broken");
    WriteApplication(folder.Path / "demo.kxa", u"project Demo;\r\nvar\r\n  i: Integer;\r\nbegin\r\n  i := 1;\r\nend.\r\n");
    TTestApplications applications(folder.Path);
    applications.InstallApplication(u"Broken", u"broken.kxa");
    applications.InstallApplication(u"Demo", u"demo.kxa");
    {
        std::ofstream(folder.Path / "garbled.kxa") << "not an application file";
    }
    applications.InstallApplication(u"Garbled", u"garbled.kxa");
    std::vector<std::string> errors(24);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < errors.size(); ++i)
        threads.emplace_back([&, i] {
            const char16_t* name = i % 3 == 0 ? u"Broken" : i % 3 == 1 ? u"Demo" : u"Garbled";
            errors[i] = ErrorOf([&] { applications.ExecuteApplication(name, nullptr, nullptr); });
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < errors.size(); i += 3) {
        EXPECT_EQ(errors[i], "Cannot start execution environment, compilation failed (Broken)");
        EXPECT_EQ(errors[i + 1], "no error");
        EXPECT_NE(errors[i + 2], "no error");
        EXPECT_EQ(errors[i + 2], errors[2]) << "every waiter gets the failed load's error";
    }
    EXPECT_EQ(applications.Failures.size(), 1u);
    // A failed load leaves no version: the next request tries again.
    EXPECT_EQ(ErrorOf([&] { applications.ExecuteApplication(u"Garbled", nullptr, nullptr); }), errors[2]);
}

TEST(CVNServerApplicationRuns, AContextBackInThePoolKeepsNoValueOfItsRun)
{
    TTempFolder folder;
    WriteApplication(folder.Path / "demo.kxa", u"project Demo;\r\nvar\r\n  i: Integer;\r\nbegin\r\n  i := 7;\r\nend.\r\n");
    TTestApplications applications(folder.Path);
    applications.InstallApplication(u"Demo", u"demo.kxa");
    TCVNServerApplicationContext* context = applications.GetApplicationContext(u"Demo", nullptr);
    context->Execute(nullptr);
    TCVNExecutionContext& run = *context->ExecutionContext();
    const int32_t globals = run.FInitialStackCount;
    ASSERT_GT(globals, 1);
    // What a routine of the run left above the globals (a text of the request, say).
    run.FStack[globals].SetString(String(u"secret of the last request"));
    run.FStack[globals + 40].SetString(String(u"another"));
    context->Execute(nullptr);
    EXPECT_EQ(run.FStack[globals].GetType(), evtUndefined);
    EXPECT_EQ(run.FStack[globals + 40].GetType(), evtUndefined);
    EXPECT_EQ(run.FStack[globals - 1].GetType(), evtInteger) << "the globals stay";
    applications.PutApplicationContext(context);
}

TEST(CVNServerApplicationRuns, DebuggedRunStopsAtABreakpointAndSteps)
{
    TTempFolder folder;
    WriteApplication(folder.Path / "demo.kxa",
                     u"project Demo;\r\nvar\r\n  a, b: Integer;\r\nbegin\r\n  a := 1;\r\n  b := a + 1;\r\n"
                     u"  a := b * 5;\r\nend.\r\n");
    TTestApplications applications(folder.Path);
    applications.InstallApplication(u"Demo", u"demo.kxa");
    TCVNServerApplicationContext* context = nullptr;
    EXPECT_EQ(ErrorOf([&] { applications.DebuggerContinue(context); }),
              "There is no active debug context for this session");
    context = applications.GetApplicationDebuggerContext(u"Demo", nullptr);
    TCVNJSONReader reader(dtfRaw);
    reader.Initialize(u"{\"Units\":[{\"UnitName\":\"Demo\",\"Breakpoints\":[{\"UnitLine\":6,\"Enabled\":true}]}]}");
    TCVNJSONWriter writer(dtfRaw, 3, false);
    applications.DebuggerSetBreakpoints(context, reader, writer);
    EXPECT_NE(UTF8(writer.Output()).find("\"UnitLine\": 6"), std::string::npos) << UTF8(writer.Output());
    // Unit names name units of the model only.
    EXPECT_NE(ErrorOf([&] { applications.DebuggerSetBreakpoint(context, u"../demo", 3); }), "no error");
    EXPECT_NE(ErrorOf([&] { applications.DebuggerSetBreakpoint(context, u"/etc/passwd", 3); }), "no error");

    std::string runError = "running";
    std::thread run([&] { runError = ErrorOf([&] { applications.DebugApplication(context, nullptr); }); });
    const auto stopped = [&] {
        for (int i = 0; i < 10; ++i) {
            TCVNJSONWriter state(dtfRaw, 3, false);
            applications.DebuggerMonitor(context, state);
            const std::string text = UTF8(state.Output());
            if (text.find("\"State\": 2") != std::string::npos && text.find("\"UnitLine\": 0") == std::string::npos)
                return text;
        }
        return std::string("never stopped");
    };
    EXPECT_NE(stopped().find("\"UnitLine\": 6"), std::string::npos);
    applications.DebuggerStepOver(context);
    EXPECT_NE(stopped().find("\"UnitLine\": 7"), std::string::npos);
    applications.DebuggerContinue(context);
    run.join();
    EXPECT_EQ(runError, "no error");
    applications.PutApplicationDebuggerContext(context);
    EXPECT_EQ(context, nullptr);
}

TEST(CVNServerApplicationRuns, TheServerClassesUnitCompiles)
{
    TCVNApplication application(u"Demo", atServerApplication, 3);
    application.SetNodesFactory(CVNCompilerNodesFactory());
    RegisterServer(application);
    const String unit = application.GenerateSource(u"ServerClasses");
    application.NewUnit(u"ServerClasses")->SetText(unit);
    application.MainProgram()->SetText(u"project Demo;\r\n\r\nuses\r\n   ServerClasses;\r\n\r\nbegin\r\nend.\r\n");
    bool compiled = false;
    std::string messages;
    try {
        compiled = application.Compile(false);
    } catch (const std::exception& e) {
        messages = std::string(e.what()) + "\n";
    }
    for (int32_t i = 0; i < application.MessageCount(); ++i)
        messages += std::to_string(application.Message(i)->Line()) + ":" +
                    std::to_string(application.Message(i)->Column()) + " " +
                    UTF8(application.Message(i)->MessageText()) + "\n";
    EXPECT_TRUE(compiled) << messages;
    if (!compiled)
        std::cout << UTF8(unit).substr(0, 3000);
}

TEST(CVNServerApplicationRuns, ProgramsUseTheRequestManagerAndNativeObjects)
{
    // Each program leaves its answer in its global s, or fails with the error it raised. A 2 x 3 BMP image:
    const char16_t* const image = u"Qk1OAAAAAAAAADYAAAAoAAAAAgAAAAMAAAABABgAAAAAABgAAAATCwAAEwsAAAAAAAAAAAAAAAD/"
                                  u"AAD/AAAAAP8AAP8AAAAA/wAA/wAA";
    // A handler of unhandled errors: it notes in s that it saw the message and answers that it handled it.
    const char16_t* const handler =
        u"type\r\n  THandler = class\r\n    function Handle(const AText: String): Boolean;\r\n  end;\r\n\r\n"
        u"var\r\n  h: THandler;\r\n  m: TMethod;\r\n\r\n"
        u"function THandler.Handle(const AText: String): Boolean;\r\nbegin\r\n"
        u"  if Pos('Error decoding URL  - %zz', AText) > 0 then\r\n    s := s + ' handled';\r\n  Result := True;\r\n"
        u"end;\r\n\r\n";
    const struct {
        String Body;
        const char* Answer;
        const char16_t* Declarations = u"";
    } cases[] = {
        // A member of a call's result (RequestManager is a native global read through its accessor).
        {u"  s := RequestManager.DecodeURL('a%20b') + '|' + manager.DecodeURL('c%2Fd');\r\n", "a b|c/d"},
        // Variants and variables of the outgoing request class.
        {u"  v := manager.EncodeURLComponent('a b');\r\n  outgoing := nil;\r\n  s := v;\r\n", "a%20b"},
        // Native objects created, used and freed by the program; an indexed property read.
        {u"  stream := TMemoryStream.Create;\r\n  stream.WriteString('abc');\r\n  s := IntToStr(stream.Size);\r\n"
         u"  stream.Free;\r\n",
         "10"},
        {u"  parameters := THTTPParameters.Create;\r\n  parameters.Add('n', '5');\r\n"
         u"  s := parameters.Values['n'];\r\n  s := s + '|' + parameters.Values['n'] + '|' + parameters.Values['m'];\r\n"
         u"  parameters.Free;\r\n",
         "5|5|"},
        {u"  schema := TSchema.Create('S');\r\n  rows := schema.NewRowSet('Items');\r\n"
         u"  s := rows.Name + ' ' + IntToStr(schema.RowSetCount) + ' ' + IntToStr(rows.Count);\r\n  schema.Free;\r\n",
         "Items 1 0"},
        {u"  stream := TMemoryStream.Create;\r\n  stream.WriteBase64Chars('" + String(image) +
             u"');\r\n  stream.Position := 0;\r\n  picture := TRasterImage.Create(stream, False);\r\n"
             u"  s := IntToStr(picture.Width) + 'x' + IntToStr(picture.Height) + ' ' + picture.MIMEType;\r\n"
             u"  picture.Free;\r\n  stream.Free;\r\n",
         "2x3 image/bmp"},
        // A freed object is gone; what the server owns cannot be freed.
        {u"  stream := TMemoryStream.Create;\r\n  stream.Free;\r\n  s := IntToStr(stream.Size);\r\n",
         "error: Invalid external instance reference"},
        // Free of nil does nothing, as for the program's own objects.
        {u"  stream := nil;\r\n  stream.Free;\r\n  s := 'freed nil';\r\n", "freed nil"},
        {u"  manager.Free;\r\n", "error: Cannot free an object that the program did not create"},
        {u"  schema := TSchema.Create('S');\r\n  rows := schema.NewRowSet('Items');\r\n  rows.Free;\r\n",
         "error: Cannot free an object that the program did not create"},
        // A native method that raises: the program fails with its message, or handles it as any exception.
        {u"  s := manager.DecodeURL('%zz');\r\n", "error: Error decoding URL  - %zz"},
        {u"  try\r\n    s := manager.DecodeURL('%zz');\r\n  except\r\n    on E: Exception do\r\n"
         u"      s := 'caught ' + E.Message;\r\n  end;\r\n",
         "caught Error decoding URL  - %zz"},
        // OnError holds the program's method: the unhandled error goes to it, and the run ends without one.
        {u"  h := THandler.Create;\r\n  m := h.GetMethod('Handle');\r\n  manager.OnError := m;\r\n  s := 'other';\r\n"
         u"  if manager.OnError = m then\r\n    s := 'same';\r\n  s := manager.DecodeURL('%zz');\r\n",
         "same handled", handler},
        // The method named where the property's method type is expected, and read back into a method variable.
        {u"  h := THandler.Create;\r\n  manager.OnError := h.Handle;\r\n  m := h.Handle;\r\n  s := 'other';\r\n"
         u"  if manager.OnError = m then\r\n    s := 'same';\r\n  s := manager.DecodeURL('%zz');\r\n",
         "same handled", handler},
    };
    TTempFolder folder;
    TTestApplications applications(folder.Path);
    for (const auto& test : cases) {
        WriteApplication(folder.Path / "demo.kxa",
                         u"project Demo;\r\n\r\nuses\r\n   ServerClasses;\r\n\r\n"
                             u"var\r\n  manager: TWebServerRequestManager;\r\n  stream: TMemoryStream;\r\n"
                             u"  parameters: THTTPParameters;\r\n  schema: TSchema;\r\n  rows: TRowSet;\r\n"
                             u"  picture: TRasterImage;\r\n  outgoing: THTTPRequest;\r\n  v: Variant;\r\n  s: String;\r\n\r\n" +
                             String(test.Declarations) + u"begin\r\n  manager := RequestManager;\r\n" +
                             test.Body + u"end.\r\n",
                         u"Demo", scuAdd);
        if (&test == cases)
            applications.InstallApplication(u"Demo", u"demo.kxa");
        TCVNServerApplicationContext* context = applications.GetApplicationContext(u"Demo", nullptr);
        ASSERT_NE(context, nullptr) << (applications.Failures.empty() ? "" : applications.Failures.back());
        std::string answer = ErrorOf([&] { context->Execute(nullptr); });
        if (answer == "no error") {
            TCVNExecutionContext& run = *context->ExecutionContext();
            const TCVNDeclarationNode* global =
                CVNProgramNodeOf(CVNApplicationOf(run)->MainProgram()->Nodes())->FindDeclaration(u"s");
            answer = UTF8(run.FGlobals[global->GetWriteStackIndex()].GetAsString());
        } else {
            // "Unhandled exception:" with the message, then the trace.
            const size_t start = answer.find("\r\n\r\n"), end = answer.find("\r\n\r\nTrace:");
            if (start != std::string::npos && end != std::string::npos && end > start)
                answer = answer.substr(start + 4, end - start - 4);
            answer = "error: " + answer;
        }
        EXPECT_EQ(answer, test.Answer) << UTF8(test.Body);
        applications.PutApplicationContext(context);
    }
    EXPECT_TRUE(applications.Failures.empty()) << applications.Failures.front();
}

} // namespace appmgrruntest
