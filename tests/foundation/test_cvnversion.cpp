// Version information read from a library's version section, and of the running program.
#include <gtest/gtest.h>

#include <fstream>

#include "foundation/cvnversion.h"

// TCVNVersionInfo is built from a file name and then asked for single version strings, first on a
// test library with known values. A field that is not declared, or a file that gives no version
// data, yields an empty string instead of an exception. The last test reads the running test
// program itself.
TEST(CVNVersion, ReadsLibrarySection)
{
    TCVNVersionInfo info(UTF8ToString(CVN_TEST_VERSION_LIBRARY));
    EXPECT_EQ(info.FileDescription(), "Test module \xE9"); // Windows-1252 text
    EXPECT_EQ(info.FileVersion(), "2.5.1.7");
    EXPECT_EQ(info.ProductVersion(), "2.5.1.7");
    EXPECT_EQ(info.CompanyName(), "Example Ltd");
    EXPECT_EQ(info.ProductName(), "Version test");
    EXPECT_EQ(info.LegalCopyright(), "(c) 2026 Example Ltd");
    EXPECT_EQ(info.InternalName(), ""); // not declared
}

TEST(CVNVersion, FilesWithoutSectionGiveEmptyValues)
{
    const std::string junk = testing::TempDir() + "cvn_version_junk.bin";
    {
        // The inner block closes the stream, so the bytes are written out before the reader opens
        // the file.
        std::ofstream out(junk, std::ios::binary);
        // An ELF identification followed by garbage offsets pointing far outside the file.
        out << std::string("\x7F" "ELF\x02\x01\x01", 7) << std::string(33, '\xFF') << std::string(100, '\x7F');
    }
    for (const std::string& name : {std::string("/nonexistent/file.so"), junk, std::string("/etc/hostname"),
                                     std::string("/bin/sh")}) {
        TCVNVersionInfo info(UTF8ToString(name));
        EXPECT_EQ(info.FileVersion(), "") << name;
        EXPECT_EQ(info.FileDescription(), "") << name;
    }
    // Reached even after a failed check, because EXPECT_EQ does not end the test.
    std::remove(junk.c_str());
}

TEST(CVNVersion, RunningProgram)
{
    EXPECT_NE(GetModuleFileName().find(u"test_foundation"), String::npos);
    EXPECT_EQ(ProgramVersionInfo().FileVersion(), "1.0.0.0");
    EXPECT_EQ(ProgramVersionInfo().OriginalFilename(), "test_foundation");
}
