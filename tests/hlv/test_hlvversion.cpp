// Tests of the engine's version information and unit start-up.
#include <gtest/gtest.h>

#include "hlv/clientserver/hlvversion.h"

using namespace hlv;

TEST(HLVVersion, StringTablePathAndModuleFiles)
{
    // Language 0x0409 and code page 0x04B0: language first, then code page.
    EXPECT_EQ(VersionStringTablePath(0x04B00409), "\\StringFileInfo\\040904B0");
    const THLVVersionInfo library(CVN_TEST_VERSION_LIBRARY);
    EXPECT_EQ(library.FileNameAnsi(), CVN_TEST_VERSION_LIBRARY);
    EXPECT_FALSE(library.FileVersion().empty());
    EXPECT_TRUE(library.InternalName().empty()); // a value the file lacks stays empty
    const THLVVersionInfo none("/nonexistent/file");
    EXPECT_EQ(none.FileNameAnsi(), "/nonexistent/file");
    EXPECT_TRUE(none.FileDescription().empty());
    EXPECT_TRUE(none.ProductVersion().empty());
    // Start-up runs once and describes the running program.
    InitializeEngineUnits();
    InitializeEngineUnits();
    EXPECT_EQ(EngineVersionInfo().FileNameAnsi(), ModuleFileNameAnsi());
}
