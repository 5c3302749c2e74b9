// Server modules and server applications as registry definitions (one table of both kinds): installation against the
// file, reinstallation, new versions for a new file, privilege references and the update error, the JSON form.
#include <gtest/gtest.h>

#include <functional>

#include "serverregistries.h"

using namespace registrytest;

namespace {

// One registry kind seen through the same operations.
struct TKind {
    const char* Name;
    const char16_t* File;
    const char16_t* OtherFile;
    const char* Type; // as in messages
    std::function<TCVNObjectInstanceManager&(TServerRegistries&)> Registry;
    std::function<void(TServerRegistries&, std::u16string_view, std::u16string_view)> Install;
    std::function<void(TServerRegistries&, std::u16string_view, std::u16string_view)> SetPrivileges;
    std::function<void(TServerRegistries&, std::u16string_view)> Uninstall;
    std::function<String(TCVNObjectInstanceVersion*)> VersionLocalFile;
};

void PrintTo(const TKind& AKind, std::ostream* AStream)
{
    *AStream << AKind.Name;
}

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

class CVNInstalledKinds : public ::testing::TestWithParam<TKind> {
protected:
    void SetUp() override
    {
        R.Modules.Root = Files.Name();
        R.Applications.Root = Files.Name();
        TouchFile(Files.File(U8(GetParam().File)));
        TouchFile(Files.File(U8(GetParam().OtherFile)));
        R.Privileges.AddPrivilege(u"Run", u"");
        R.Privileges.AddPrivilege(u"Other", u"");
    }

    TCVNObjectInstanceManager& Registry() { return GetParam().Registry(R); }
    String CurrentLocalFile(std::u16string_view AName)
    {
        TCVNObjectInstanceVersion* version = Registry().BeginVersionUse(AName);
        const String file = GetParam().VersionLocalFile(version);
        Registry().EndVersionUse(version);
        return file;
    }

    TTempFolder Files;
    TServerRegistries R;
};

} // namespace

TEST_P(CVNInstalledKinds, InstallationFollowsTheFile)
{
    const TKind& kind = GetParam();
    const std::string type = kind.Type;
    EXPECT_EQ(ErrorOf([&] { kind.Install(R, u"x", u"/Modules/../missing.bin"); }),
              "The /Modules/../missing.bin file does not exist");
    EXPECT_FALSE(Registry().InstanceExists(u"x"));

    kind.Install(R, u"demo", kind.File);
    EXPECT_EQ(CurrentLocalFile(u"demo"), Files.Name() + kind.File);
    TCVNObjectInstanceVersion* first = Registry().BeginVersionUse(u"demo");
    Registry().EndVersionUse(first);

    // Installing again under the same name with the same file (in another case) changes nothing; another file
    // makes the next request use a new version.
    Registry().NotifyChanged();
    const std::string json = RegistryJSON(Registry());
    kind.Install(R, u"DEMO", kind.File);
    EXPECT_EQ(RegistryJSON(Registry()), json);
    TCVNObjectInstanceVersion* same = Registry().BeginVersionUse(u"demo");
    Registry().EndVersionUse(same);
    EXPECT_EQ(same, first);
    kind.Install(R, u"demo", kind.OtherFile);
    EXPECT_EQ(CurrentLocalFile(u"demo"), Files.Name() + kind.OtherFile);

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
    kind.SetPrivileges(R, u"demo", u"RUN"); // the same privilege
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 1);

    EXPECT_EQ(ErrorOf([&] { kind.SetPrivileges(R, u"demo", u"Nope"); }),
              "Error updating the " + type + " demo (The privilege Nope does not exist)");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 1) << "nothing changed";
    EXPECT_EQ(ErrorOf([&] { kind.SetPrivileges(R, u"none", u"Run"); }), "The " + type + " none does not exist");

    kind.SetPrivileges(R, u"demo", u"Other");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Run"), 0);
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Other"), 1);
    EXPECT_EQ(ErrorOf([&] { R.Privileges.RemovePrivilege(u"Other"); }),
              "The privilege Other is still referenced by the following 1 object(s):\r\n\r\ndemo (" +
                  U8(CapitalizeWords(UTF8ToString(type))) + ")");

    const std::string file = U8(ReplaceAll(kind.File, u"/", u"\\/"));
    EXPECT_EQ(RegistryJSON(Registry()), "{\"" + U8(Registry().PluralTypeName()) +
                                            "\":[{\"Name\":\"demo\",\"FileName\":\"" + file +
                                            "\",\"Privilege\":\"Other\"}]}");

    // A rename keeps the reference; the uninstall gives it back.
    Registry().RenameNamedInstance(u"demo", u"renamed");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Other"), 1);
    kind.Uninstall(R, u"renamed");
    EXPECT_EQ(R.Privileges.GetInstanceRefCount(u"Other"), 0);
}

INSTANTIATE_TEST_SUITE_P(, CVNInstalledKinds, ::testing::ValuesIn(Kinds),
                         [](const ::testing::TestParamInfo<TKind>& AInfo) { return std::string(AInfo.param.Name); });
