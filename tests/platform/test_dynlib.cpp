// Dynamic libraries from private copies: one path loaded twice gives two libraries, a replaced file is loaded anew
// while the old load keeps working, incomplete or missing files are refused with the system's text naming the file,
// and no copy is left on disk.
#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/dynlib.h"

namespace {

using TVariantFunction = const char* (*)();

std::string ReadFile(const std::string& AName)
{
    std::ifstream in(AName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& AName, const std::string& AData)
{
    std::ofstream(AName, std::ios::binary | std::ios::trunc) << AData;
}

// Entries of a folder (without "." and "..").
int CountEntries(const std::string& AFolder)
{
    int count = 0;
    if (DIR* dir = ::opendir(AFolder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                ++count;
        ::closedir(dir);
    }
    return count;
}

class DynLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "cvndynlib.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
        // The private copies go under TMPDIR: a folder of the test's own, to see that nothing stays there.
        Copies = Folder + "/tmp";
        ASSERT_EQ(::mkdir(Copies.c_str(), 0700), 0);
        const char* old = std::getenv("TMPDIR");
        OldTmp = old != nullptr ? old : "";
        HadTmp = old != nullptr;
        ::setenv("TMPDIR", Copies.c_str(), 1);
        Library = Folder + "/echo.so";
    }
    void TearDown() override
    {
        if (HadTmp)
            ::setenv("TMPDIR", OldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::system(("rm -rf '" + Folder + "'").c_str());
    }

    static std::string Variant(const TPlatformLibrary& ALibrary)
    {
        auto function = reinterpret_cast<TVariantFunction>(ALibrary.Symbol("EchoVariant"));
        return function != nullptr ? function() : "";
    }

    std::string Folder;
    std::string Copies;
    std::string Library;
    std::string OldTmp;
    bool HadTmp = false;
};

} // namespace

TEST_F(DynLibTest, EachLoadIsALibraryOfItsOwnAndAReplacedFileLoadsAnew)
{
    WriteFile(Library, ReadFile(CVN_TEST_ECHO_MODULE));
    auto first = TPlatformLibrary::Load(Library);
    auto second = TPlatformLibrary::Load(Library);
    EXPECT_NE(first->Handle(), second->Handle()) << "the loader must not hand back the same library";
    EXPECT_EQ(Variant(*first), "A");

    // Renamed onto the old name while the first load is mapped: that load keeps its code, a new load sees the new.
    WriteFile(Library + ".new", ReadFile(CVN_TEST_ECHO_MODULE_B));
    ASSERT_EQ(::rename((Library + ".new").c_str(), Library.c_str()), 0);
    auto third = TPlatformLibrary::Load(Library);
    EXPECT_EQ(Variant(*first), "A");
    EXPECT_EQ(Variant(*third), "B");
    // Written over in place: the same.
    WriteFile(Library, ReadFile(CVN_TEST_ECHO_MODULE));
    EXPECT_EQ(Variant(*third), "B");
    EXPECT_EQ(Variant(*TPlatformLibrary::Load(Library)), "A");

    std::string error;
    EXPECT_EQ(first->Symbol("NoSuchExport", &error), nullptr);
    EXPECT_NE(error.find(Library + ": undefined symbol: NoSuchExport"), std::string::npos) << error;
    EXPECT_EQ(CountEntries(Copies), 0) << "the private copies are removed once mapped";
}

TEST_F(DynLibTest, IncompleteAndMissingFilesAreRefusedWithTheirName)
{
    const std::string whole = ReadFile(CVN_TEST_ECHO_MODULE);
    const auto errorOf = [](const std::string& AName) -> std::string {
        try {
            TPlatformLibrary::Load(AName);
        } catch (const EPlatformLibraryError& e) {
            return e.what();
        }
        return "loaded";
    };
    // A file cut short (as one still being written) would map and fault on first use: refused before it is mapped,
    // up to the last byte of its loadable segments. What lies after them (section tables) is not mapped.
    Elf64_Ehdr header;
    std::memcpy(&header, whole.data(), sizeof(header));
    size_t loadEnd = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr program;
        std::memcpy(&program, whole.data() + header.e_phoff + i * sizeof(program), sizeof(program));
        if (program.p_type == PT_LOAD)
            loadEnd = std::max<size_t>(loadEnd, program.p_offset + program.p_filesz);
    }
    ASSERT_LT(loadEnd, whole.size());
    for (size_t size : {size_t(10), size_t(100), loadEnd / 2, loadEnd - 1}) {
        WriteFile(Library, whole.substr(0, size));
        EXPECT_EQ(errorOf(Library), Library + ": file too short") << size << " bytes";
    }
    WriteFile(Library, whole.substr(0, loadEnd));
    EXPECT_EQ(errorOf(Library), "loaded");
    WriteFile(Library, "not a library at all, but long enough to hold an ELF header and then some more text");
    EXPECT_EQ(errorOf(Library), Library + ": invalid ELF header");
    EXPECT_EQ(errorOf(Folder + "/missing.so"), Folder + "/missing.so: No such file or directory");
    EXPECT_EQ(errorOf(Folder), Folder + ": Invalid argument") << "a folder is no library";
    EXPECT_EQ(CountEntries(Copies), 0);
}
