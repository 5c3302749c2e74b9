// INI files: look-up without regard to case, writes that keep the file's other lines, encodings, and the whole-file
// replacement with its modes and links.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/cvnexception.h"
#include "platform/inifile.h"


namespace {

// These tests write INI files byte by byte into a temporary folder made for the running test, open
// them with TIniFile and check what its reads return. Edits are made on the object and checked in
// two ways: Text() shows the content held in memory, while UpdateFile() followed by ReadBytes()
// shows the exact bytes on disk. The last test puts a TIniSettingsReader on top of a TIniFile,
// which answers reads with the value or the default and gathers warnings that are compared as one
// ordered list.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable string, which afterwards
        // holds the name of the folder it made.
        std::string pattern = ::testing::TempDir() + "cvninifile.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FDir = pattern;
    }
    void TearDown() override { cvntest::RemoveTree(FDir); }

    std::string Path(const std::string& AName = "test.ini") const { return FDir + "/" + AName; }
    void WriteBytes(const std::string& AText, const std::string& AName = "test.ini") const
    {
        // Binary mode keeps line ends and single bytes exactly as given. The unnamed stream is
        // closed at the end of the statement, so the data is on disk before a test opens the file.
        std::ofstream(Path(AName), std::ios::binary) << AText;
    }
    std::string ReadBytes(const std::string& AName = "test.ini") const
    {
        // Read in binary as well, so that comparisons see \r\n and byte-order marks. A file that
        // cannot be opened reads as an empty string.
        std::ifstream file(Path(AName), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static String S(const std::string& AText) { return UTF8ToString(AText); }

    std::string FDir;
};

TEST_F(IniFileTest, ReadsSectionsAndKeysWithoutRegardToCase)
{
    WriteBytes("orphan=1\n"
               "; a comment\n"
               "[Server]\n"
               "  Server Name = MAIN  \n"
               "Port=8080\n"
               "Logging=1\n"
               "Bad Number=12x\n"
               "Port=9090\n"
               "[ Server_Test ]\n"
               "Port=7070\n"
               "[server]\n"
               "Extra=ignored\n");
    const TIniFile ini(S(Path()));
    EXPECT_TRUE(ini.FileExisted());
    // The blanks around both the key and the value are dropped: "  Server Name = MAIN  " is found
    // as "server name" and gives "MAIN".
    EXPECT_EQ(ini.ReadString(u"SERVER", u"server name", u"?"), u"MAIN");
    // The first key and the first section of a name count.
    EXPECT_EQ(ini.ReadInteger(u"server", u"PORT", 0), 8080);
    // Blanks inside the brackets do not belong to the section's name.
    EXPECT_EQ(ini.ReadInteger(u"Server_Test", u"Port", 0), 7070);
    // Extra stands under the second header, [server], which is the same name as [Server] without
    // regard to case and is therefore not consulted.
    EXPECT_FALSE(ini.ValueExists(u"Server", u"Extra"));
    // A number must fill the whole value: "12x" is not read as 12 but gives the default.
    EXPECT_EQ(ini.ReadInteger(u"Server", u"Bad Number", 5), 5);
    EXPECT_TRUE(ini.ReadBool(u"Server", u"Logging", false));
    EXPECT_TRUE(ini.ReadBool(u"Server", u"Missing", true));
    // A key above the first header belongs to no section, and the empty section name does not
    // reach it either.
    EXPECT_EQ(ini.ReadString(u"", u"orphan", u"none"), u"none");
    // The keys come in file order with their own spelling, and a key written twice is listed
    // twice.
    EXPECT_EQ(ini.ReadSection(u"server"), (TStringArray{u"Server Name", u"Port", u"Logging", u"Bad Number", u"Port"}));
    EXPECT_FALSE(ini.SectionExists(u"Other"));
}

TEST_F(IniFileTest, WritingKeepsOtherLinesAndPutsNewKeysInTheirSection)
{
    WriteBytes("; settings\r\n"
               "[Server]\r\n"
               "port = 80\r\n"
               "Domain=example.com\r\n"
               "\r\n"
               "; the instance\r\n"
               "[Server_Test]\r\n"
               "Port=81\r\n");
    TIniFile ini(S(Path()));
    // The line is rebuilt as key=value, so "port = 80" becomes "port=8080" without the blanks
    // around the sign.
    ini.WriteInteger(u"SERVER", u"Port", 8080);         // in place, the key's spelling kept
    // The new line goes before the blank line and the comment that lead to the next header, so
    // these stay with [Server_Test].
    ini.WriteString(u"Server", u"Timeout", u"30");      // after the section's last key
    ini.WriteBool(u"Server_Test", u"Logging", true);
    // A new section is added at the end after a blank line. Added lines take the \r\n of the file.
    ini.WriteString(u"Extra", u"Key", u"value with = sign");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(), "; settings\r\n"
                           "[Server]\r\n"
                           "port=8080\r\n"
                           "Domain=example.com\r\n"
                           "Timeout=30\r\n"
                           "\r\n"
                           "; the instance\r\n"
                           "[Server_Test]\r\n"
                           "Port=81\r\n"
                           "Logging=1\r\n"
                           "\r\n"
                           "[Extra]\r\n"
                           "Key=value with = sign\r\n");
    // Reading splits a line at its first equals sign, so a later one remains part of the value.
    EXPECT_EQ(TIniFile(S(Path())).ReadString(u"extra", u"key", u""), u"value with = sign");
}

TEST_F(IniFileTest, EraseSectionRemovesEveryLineOfIt)
{
    WriteBytes("[A]\nx=1\n; note\n[b]\ny=2\n[a]\nz=3\n");
    TIniFile ini(S(Path()));
    // Both [A] and [a] go, together with the comment line between their keys and the next header.
    ini.EraseSection(u"a");
    EXPECT_EQ(ini.Text(), u"[b]\ny=2\n");
    ini.EraseSection(u"missing");
    // Erasing leaves no trace of the name: the section is made anew at the end, spelled as in this
    // call.
    ini.WriteString(u"A", u"k", u"v");
    EXPECT_EQ(ini.Text(), u"[b]\ny=2\n\n[A]\nk=v\n");
}

TEST_F(IniFileTest, ValuesThatWouldBreakTheLineAreRefused)
{
    TIniFile ini(S(Path()));
    // A line break in a value would add a line of its own, here a second key Port=1. The explicit
    // length 3 is needed because the literal would otherwise end at its null character.
    for (const String& value : {String(u"a\nPort=1"), String(u"a\rb"), String(u"a\0b", 3)})
        EXPECT_THROW(ini.WriteString(u"Server", u"Name", value), Exception);
    // Written out, this would be the line "A=B=x", which reads back as the key A with the value
    // "B=x".
    EXPECT_THROW(ini.WriteString(u"Server", u"A=B", u"x"), Exception);
    EXPECT_THROW(ini.WriteString(u"Ser]ver", u"A", u"x"), Exception);
    // A refused write leaves nothing behind, not even the header of the section it was meant for.
    EXPECT_EQ(ini.Text(), u"");
}

TEST_F(IniFileTest, EncodingsAreKeptAndNothingIsLost)
{
    // Windows-1252 (not valid UTF-8): read as such and written back as such.
    WriteBytes("[Server]\nServer Description=Caf\xE9\n");
    {
        TIniFile ini(S(Path()));
        EXPECT_EQ(ini.ReadString(u"Server", u"Server Description", u""), u"Caf\u00E9");
        // The code page has this letter as the single byte E9, so the file can keep its encoding.
        ini.WriteString(u"Server", u"Domain", u"\u00E9t\u00E9");
        ini.UpdateFile();
        EXPECT_EQ(ReadBytes(), "[Server]\nServer Description=Caf\xE9\nDomain=\xE9t\xE9\n");
        // A character the code page cannot hold: the file becomes UTF-8 with a byte-order mark.
        ini.WriteString(u"Server", u"Domain", u"\u65E5\u672C");
        ini.UpdateFile();
    }
    // The change of encoding covers the whole text: the old value's E9 is now C3 A9, too.
    EXPECT_EQ(ReadBytes(), "\xEF\xBB\xBF[Server]\nServer Description=Caf\xC3\xA9\nDomain=\xE6\x97\xA5\xE6\x9C\xAC\n");
    EXPECT_EQ(TIniFile(S(Path())).ReadString(u"Server", u"Domain", u""), u"\u65E5\u672C");
    // UTF-8 without a byte-order mark stays so.
    WriteBytes("[Server]\nName=\xC3\xA9\n", "utf8.ini");
    TIniFile utf8(S(Path("utf8.ini")));
    EXPECT_EQ(utf8.ReadString(u"Server", u"Name", u""), u"\u00E9");
    // Saving without a change must give back the same bytes, with no byte-order mark added.
    utf8.UpdateFile();
    EXPECT_EQ(ReadBytes("utf8.ini"), "[Server]\nName=\xC3\xA9\n");
}

TEST_F(IniFileTest, NewFilesAreOwnerOnlyAndExistingOnesKeepTheirModeAndLinks)
{
    {
        TIniFile ini(S(Path()));
        EXPECT_FALSE(ini.FileExisted());
        ini.WriteString(u"Server", u"Default Administrator Password", u"secret");
        ini.UpdateFile();
    }
    struct stat info {};
    ASSERT_EQ(::stat(Path().c_str(), &info), 0);
    // The mask leaves out the file type bits of st_mode. A settings file can hold passwords, so a
    // new one must not be readable by group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadBytes(), "[Server]\nDefault Administrator Password=secret\n");

    // A mode other than the 0600 of new files shows that the replacement takes over the existing
    // mode.
    ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
    ASSERT_EQ(::symlink(Path().c_str(), Path("link.ini").c_str()), 0);
    TIniFile viaLink(S(Path("link.ini")));
    viaLink.WriteInteger(u"Server", u"Port", 81);
    viaLink.UpdateFile();
    struct stat link {};
    // lstat describes the link itself, where stat would follow it. Replacing the file under the
    // link's own path would turn the link into a regular file.
    ASSERT_EQ(::lstat(Path("link.ini").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(::stat(Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadBytes(), "[Server]\nDefault Administrator Password=secret\nPort=81\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::system(("test $(ls -A '" + FDir + "' | wc -l) -eq 2").c_str()), 0);

    // A folder that does not exist: the system's error.
    TIniFile missing(S(FDir + "/no/such/folder/x.ini"));
    // The write only changes the content in memory, so the missing folder shows up in UpdateFile.
    missing.WriteInteger(u"Server", u"Port", 1);
    EXPECT_THROW(missing.UpdateFile(), Exception);
}

} // namespace

// The settings reader takes what TIniFile takes and reports, one line each, what would otherwise pass in silence:
// values that are no numbers (or outside an enumeration), misspelt and unknown keys, and keys written twice.
TEST_F(IniFileTest, SettingsReaderReportsWhatItCannotTake)
{
    WriteBytes("[Server]\n"
               "Port=abc\n"
               "Prt=8080\n"
               "Sesion Expiration=60\n"
               "Logging=yes\n"
               "Request Logging=2\n"
               "Password Hash Type=5\n"
               "Max Upload File Size=99999999999999999999\n"
               "Timeout=45\n"
               "Timeout=90\n"
               "Default Admin Password=hunter2\n"
               "Default Administrator Pasword=hunter3\n"
               "SQL Engine Directory=/x\n"
               "Colour=blue\n"
               "[Other]\n"
               "Anything=1\n");
    const TIniFile file(S(Path()));
    TIniSettingsReader ini(file);
    // The section is asked for in lower case on purpose: the first warning quotes it as [server],
    // the caller's spelling.
    EXPECT_EQ(ini.ReadInteger(u"server", u"Port", 80), 80);
    EXPECT_EQ(ini.ReadInteger(u"Server", u"Session Expiration", 1800), 1800);
    EXPECT_FALSE(ini.ReadBool(u"Server", u"Logging", false));
    EXPECT_TRUE(ini.ReadBool(u"Server", u"Request Logging", false)); // any non-zero number is on
    // The last two arguments are the allowed range, 0 to 1, so 5 gives the default although it is
    // a number.
    EXPECT_EQ(ini.ReadInteger(u"Server", u"Password Hash Type", 0, 0, 1), 0);
    // The value has 20 digits and exceeds the largest Int64, 9223372036854775807, so it counts as
    // no number.
    EXPECT_EQ(ini.ReadInt64(u"Server", u"Max Upload File Size", 1073741824), 1073741824);
    EXPECT_EQ(ini.ReadInteger(u"Server", u"Timeout", 30), 45);
    // The file has this key only in a misspelt form. The read returns the default and makes the
    // right spelling known for the later suggestion.
    EXPECT_EQ(ini.ReadString(u"Server", u"Default Administrator Password", u"WJPHarbors"), u"WJPHarbors");
    EXPECT_EQ(ini.ReadInteger(u"Server", u"Missing", 7), 7);
    // No read asks for this key, so without this call it would be reported as unknown.
    ini.AddKnownKey(u"Server", u"SQL Engine Directory");
    // This must follow the reads, since a key counts as known once it was asked for or added.
    ini.CheckUnknownKeys(u"Server");

    // The first four warnings come from the reads in the order of the calls, the rest from
    // CheckUnknownKeys in the order of the file. The keys of [Other] give none, as only [Server]
    // was checked.
    EXPECT_EQ(ini.Warnings(), (TStringArray{
        u"The value \"abc\" of the INI key \"Port\" in the section [server] is not a number: the default 80 is taken",
        u"The value \"yes\" of the INI key \"Logging\" in the section [Server] is not a number (0: off, any other: on): "
        u"the default 0 is taken",
        u"The value \"5\" of the INI key \"Password Hash Type\" in the section [Server] is not a number from 0 to 1: "
        u"the default 0 is taken",
        u"The value \"99999999999999999999\" of the INI key \"Max Upload File Size\" in the section [Server] is not a "
        u"number: the default 1073741824 is taken",
        u"The INI key \"Prt\" in the section [Server] is not known: its value \"8080\" is ignored (did you mean "
        u"\"Port\"? it is \"80\")",
        u"The INI key \"Sesion Expiration\" in the section [Server] is not known: its value \"60\" is ignored (did you "
        u"mean \"Session Expiration\"? it is \"1800\")",
        u"The INI key \"Timeout\" appears more than once in the section [Server]: only its first value, \"45\", counts",
        // A secret's value stays masked, also when only the key it resembles is a secret.
        u"The INI key \"Default Admin Password\" in the section [Server] is not known: its value \"********\" is "
        u"ignored",
        u"The INI key \"Default Administrator Pasword\" in the section [Server] is not known: its value \"********\" "
        u"is ignored (did you mean \"Default Administrator Password\"? it is \"********\")",
        u"The INI key \"Colour\" in the section [Server] is not known: its value \"blue\" is ignored",
    }));

    // A file that holds only what is read gives no warning.
    WriteBytes("[Server]\nPort=8080\nLogging=1\n", "clean.ini");
    const TIniFile clean(S(Path("clean.ini")));
    TIniSettingsReader cleanReader(clean);
    EXPECT_EQ(cleanReader.ReadInteger(u"Server", u"Port", 80), 8080);
    EXPECT_TRUE(cleanReader.ReadBool(u"Server", u"Logging", false));
    cleanReader.CheckUnknownKeys(u"Server");
    EXPECT_TRUE(cleanReader.Warnings().empty());
}
