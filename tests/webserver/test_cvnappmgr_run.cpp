// Running server applications: a version loaded from the application file, compiled once and reused, pooled
// contexts, a changed file making a new version, compile errors, and applications that do not exist.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "foundation/cvnexception.h"
#include "foundation/cvnstream.h"
#include "language/cvnapplication.h"
#include "webserver/cvnappmgr.h"

#include "servertestkit.h"

namespace fs = std::filesystem;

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

// Writes the application file of an application AName whose program is AProgram (replacing the file as a whole).
void WriteApplication(const fs::path& AFile, std::u16string_view AProgram, std::u16string_view AName = u"Demo")
{
    TCVNApplication source(AName, atServerApplication);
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
    EXPECT_EQ(applications.Failures[0].rfind("Broken: ", 0), 0u);
    EXPECT_GT(applications.Failures[0].size(), std::string("Broken: ").size());
    EXPECT_EQ(ErrorOf([&] { applications.ExecuteApplication(u"Nope", nullptr, nullptr); }),
              "The server application Nope does not exist");
    EXPECT_EQ(ErrorOf([&] { applications.InstallApplication(u"Gone", u"gone.kxa"); }),
              "The gone.kxa file does not exist");
}
