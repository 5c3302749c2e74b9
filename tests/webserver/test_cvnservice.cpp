// The console server's service: switches, address lists, the INI file's place, and the configuration keys read into
// the web server component.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/inifile.h"
#include "serverregistries.h"
#include "webserver/cvnservice.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace servicetest {

namespace {

// A switch needs a leading "/", "-" or "\", then the name in any case, then "=". Everything after
// the first "=" is the value, so "-name=a=b" gives "a=b" and "\Name=" matches with an empty value,
// while "/name" without "=" is no match.
TEST(ServiceSwitches, MatchOnlyTheirOwnForm)
{
    const struct {
        const char16_t* Argument;
        const char16_t* Name;
        bool Matches;
        const char16_t* Value;
    } cases[] = {
        {u"/name=Test", u"name", true, u"Test"},
        {u"-NAME=x", u"name", true, u"x"},
        {u"\\Name=", u"name", true, u""},
        {u"-desc=Main server", u"desc", true, u"Main server"},
        {u"-name=a=b", u"name", true, u"a=b"},
        {u"/name", u"name", false, u""},
        {u"name=x", u"name", false, u""},
        {u"-names=x", u"name", false, u""},
        {u"-nam=x", u"name", false, u""},
        {u"", u"name", false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Argument));
        // Starts with a text that no case expects, so a match that left the value unassigned would
        // fail the comparison below.
        String value = u"unchanged";
        EXPECT_EQ(ParseSwitch(c.Argument, c.Name, value), c.Matches);
        if (c.Matches) {
            EXPECT_EQ(value, c.Value);
        }
    }
    // The first matching argument counts.
    EXPECT_EQ(GetInstanceNameSwitch({u"-x=1", u"/name=First", u"/name=Second"}), u"First");
    // A switch that is absent from the arguments gives an empty string, not an error.
    EXPECT_EQ(GetInstanceDescriptionSwitch({u"-name=A"}), u"");
    for (const char16_t* name : {u"Test", u"_a1", u"B_2"})
        EXPECT_TRUE(IsValidIdentifier(name)) << U8(name);
    // A digit in front, a blank, a hyphen and a letter outside ASCII each spoil an identifier, and
    // so does the empty text.
    for (const char16_t* name : {u"", u"1a", u"a b", u"a-b", u"\u00e9"})
        EXPECT_FALSE(IsValidIdentifier(name)) << U8(name);
}

TEST(ServiceAddressLists, QuotedEntriesAndSeparators)
{
    EXPECT_EQ(ParseAddressList(u"*"), TStringArray{u"*"});
    // Outside quotes, commas, blanks and line ends all separate, and a run of them counts as one:
    // neither ", " nor the two blanks produce an empty entry.
    EXPECT_EQ(ParseAddressList(u"127.0.0.1, 10.*  192.168.1.*\r\n::1"),
              (TStringArray{u"127.0.0.1", u"10.*", u"192.168.1.*", u"::1"}));
    // Inside quotes, blanks belong to the entry and a doubled quote stands for one, so "say
    // ""hi""" is read as say "hi".
    EXPECT_EQ(ParseAddressList(u"\"a b\",\"say \"\"hi\"\"\",c"), (TStringArray{u"a b", u"say \"hi\"", u"c"}));
    EXPECT_EQ(ParseAddressList(u""), TStringArray{});
    const TStringArray list{u"10.0.0.*", u"a b", u"x,y", u"q\"q"};
    // Only entries holding a blank, a comma or a quote are quoted. Without that the parser would
    // split "x,y" into two entries and the round trip below would fail.
    EXPECT_EQ(FormatAddressList(list), u"10.0.0.*,\"a b\",\"x,y\",\"q\"\"q\"");
    EXPECT_EQ(ParseAddressList(FormatAddressList(list)), list);
}

class ServiceConfigTest : public ::testing::Test {
protected:
    void SetUp() override { Service.SetConfigFileName(Folder.Name() + u"/cvnsrvr.ini"); }

    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the service reads it. An earlier file is replaced whole.
    void WriteIni(const std::string& AText) { std::ofstream(Folder.File("cvnsrvr.ini")) << AText; }

    // Declared before Service, so the folder outlives the service whose configuration path lies
    // inside it.
    TTempFolder Folder;
    TWebServerService Service;
};

TEST_F(ServiceConfigTest, ReadsEveryKindOfKey)
{
    WriteIni("[Server]\n"
             "Server Name=FRONT\n"
             "Server Description=Front server\n"
             "Max Database Write Delay=0\n"
             "Databases Resource Name=data\n"
             "Port=8081\n"
             "Logging=7\n"
             "Request Logging=0\n"
             "Authorized Addresses=127.0.0.1 \"10.0.0.*\"\n"
             "Blocked Addresses=\n"
             "Password Hash Type=1\n"
             "Certificate Store Type=1\n"
             "Default Administrator Password=changed\n"
             "Warn Default Password=0\n"
             "Max Upload File Size=8589934592\n"
             "Max Resource Entries=12\n"
             "Max Application Memory=6442450944\n");
    Service.LoadConfiguration(u"Server");
    const TCVNWebServer& ws = Service.WebServer();
    EXPECT_EQ(Service.ServerName(), u"FRONT");
    EXPECT_EQ(ws.InstanceName(), u"FRONT");
    EXPECT_EQ(ws.Description(), u"Front server");
    // The 0 in the file is raised to 1, the smallest delay accepted here.
    EXPECT_EQ(ws.MaxDatabaseWriteDelay(), 1);
    EXPECT_EQ(ws.DatabasesResourceName(), u"data");
    // This key is not in the file, so the default applies, as it does for the secure port, the
    // resource size and the run time below.
    EXPECT_EQ(ws.KeepAliveResourceName(), u"keepalive");
    EXPECT_EQ(ws.Port(), 8081);
    EXPECT_EQ(ws.SecurePort(), 443);
    // The file says 7: a switch is on for other numbers than 1 too.
    EXPECT_TRUE(ws.Logging());
    EXPECT_FALSE(ws.RequestLogging());
    EXPECT_EQ(ws.AuthorizedAddresses(), (TStringArray{u"127.0.0.1", u"10.0.0.*"}));
    // A key with nothing after "=" gives an empty list, not a list with one empty address.
    EXPECT_TRUE(ws.BlockedAddresses().empty());
    EXPECT_EQ(ws.PasswordHashType(), phtSHA512);
    EXPECT_EQ(ws.CertificateStoreType(), stLocalMachine);
    EXPECT_EQ(ws.MaxRequestSize(), 16777216); // the data module's default
    EXPECT_EQ(ws.DefaultAdministratorPassword(), u"changed");
    EXPECT_FALSE(ws.WarnDefaultAuthentication());
    EXPECT_EQ(ws.MaxUploadFileSize(), 8589934592); // beyond 32 bits
    EXPECT_EQ(ws.MaxResourceSize(), 1073741824);
    EXPECT_EQ(ws.MaxResourceEntries(), 12);
    // This also needs 64 bits: 6442450944 is 4294967296 + 2147483648, so a cut to 32 bits would
    // lose the first part.
    EXPECT_EQ(ws.MaxApplicationMemory(), 6442450944);
    EXPECT_EQ(ws.MaxApplicationRunTime(), 60);
    // Reading never writes an existing section.
    EXPECT_FALSE(TIniFile(Service.ConfigFileName()).ValueExists(u"Server", u"Timeout"));
}

TEST_F(ServiceConfigTest, AMissingSectionIsWrittenWithTheDefaultsFirst)
{
    WriteIni("; shared file\n[Server]\nServer Name=MAIN\nServer Description=Main\n");
    Service.SetServerName(u"Test");
    Service.SetServerDescription(u"Main");
    Service.SetNamedInstance(true);
    // A named instance has a section of its own, "Server_" plus the server name, so several
    // instances can share one file.
    EXPECT_EQ(Service.SectionName(), u"Server_Test");
    Service.LoadConfiguration(Service.SectionName());
    const TIniFile ini(Service.ConfigFileName());
    const TStringArray keys = ini.ReadSection(u"Server_Test");
    // Has to stop the test on failure, since front() and back() below need a section that is not
    // empty. A new configuration key changes this count.
    ASSERT_EQ(keys.size(), 45u);
    EXPECT_EQ(keys.front(), u"Server Description");
    EXPECT_EQ(keys.back(), u"Max Application Run Time");
    EXPECT_EQ(ini.ReadString(u"Server_Test", u"Max Application Memory", u""), u"268435456");
    EXPECT_EQ(ini.ReadString(u"Server_Test", u"Max Application Run Time", u""), u"60");
    EXPECT_EQ(ini.ReadString(u"Server_Test", u"Server Description", u""), u"Main");
    // Writing the new section leaves the section of the other instance as it was.
    EXPECT_EQ(ini.ReadString(u"Server", u"Server Name", u""), u"MAIN");
    EXPECT_EQ(Service.WebServer().InstanceName(), u"Test");

    // The description of a named instance goes into its own section.
    Service.SetServerDescription(u"Second");
    // Both sections hold "Main" up to here, so a description written to the wrong one shows in the
    // two checks below.
    Service.SaveInstanceDescription();
    EXPECT_EQ(TIniFile(Service.ConfigFileName()).ReadString(u"Server_Test", u"Server Description", u""), u"Second");
    EXPECT_EQ(TIniFile(Service.ConfigFileName()).ReadString(u"Server", u"Server Description", u""), u"Main");
}

TEST(ServiceConfigFile, BesideTheProgramElseUnderTheCommonFolder)
{
    TTempFolder folder;
    const String program = folder.Name() + u"/bin/cvnsrvr";
    ASSERT_EQ(std::system(("mkdir -p '" + folder.Path() + "/bin'").c_str()), 0);
    // Points the common folder into the temporary folder, so the look-up creates its directories
    // there. The variable holds for the whole process and is removed at the end.
    ASSERT_EQ(::setenv("CVN_COMMON_APPDATA", (folder.Path() + "/common").c_str(), 1), 0);
    const String common = folder.Name() + u"/common/Vantrel Software/Corvane 3 Web Server";
    EXPECT_EQ(GetConfigFileName(program, u""), common + u"/cvnsrvr.ini");
    // Only "bin" was made above, so this folder exists because the look-up created it.
    EXPECT_TRUE(DirExists(common));
    // From here on a file lies beside the program, and it takes precedence over the common folder.
    TouchFile(folder.Path() + "/bin/cvnsrvr.ini");
    EXPECT_EQ(GetConfigFileName(program, u""), folder.Name() + u"/bin/cvnsrvr.ini");
    // An explicitly given path wins over both places, even with a file beside the program.
    EXPECT_EQ(GetConfigFileName(program, u"/etc/other.ini"), u"/etc/other.ini");
    // The default name is the program's file name without folder and extension, in upper case.
    EXPECT_EQ(DefaultServerName(u"/opt/x/CvnSrvr.EXE"), u"CVNSRVR");
    EXPECT_EQ(DefaultServerName(u"/opt/x/cvnsrvr"), u"CVNSRVR");
    ::unsetenv("CVN_COMMON_APPDATA");
}

} // namespace

} // namespace servicetest
