// ZIP archives: a round trip of files and bytes with their names, times and deflate; the limit on the data an entry
// may unpack to; symbolic-link entries; the empty archive; damaged archives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/cvnexception.h"
#include "foundation/cvnstream.h"
#include "platform/zip.h"

namespace {

// Archives are written and read back through TZipFile in a temporary folder that lasts for one
// test. Entries are unpacked into a memory stream by ReadEntry, which also carries the limit on
// the unpacked size. Where an archive needs features of another archiver, the test builds it
// directly with libzip and uses TZipFile only to read it.
class ZipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "cvnzip.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + Folder + "'").c_str()); }

    String Name(const std::string& AFile) const { return UTF8ToString(Folder + "/" + AFile); }

    void WriteFile(const std::string& AFile, const std::string& AData)
    {
        std::ofstream(Folder + "/" + AFile, std::ios::binary) << AData;
    }

    // The default limit is the largest Int64, which in effect means no limit.
    std::string ReadEntry(TZipFile& AArchive, int64_t AIndex, int64_t AMaxSize = INT64_MAX)
    {
        TCVNMemoryStream stream;
        AArchive.Read(AIndex, stream, AMaxSize);
        return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
    }

    std::string Folder;
};

TEST_F(ZipTest, FilesAndBytesComeBackWithTheirNamesAndTimes)
{
    const std::string big(200000, 'a');
    WriteFile("big.txt", big);
    const int64_t fileTime = 1600000000000; // whole even seconds survive the two-second resolution of ZIP times
    // The first element is the access time, left as it is by UTIME_OMIT; the second is the
    // modification time, turned from milliseconds into 1600000000 seconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {fileTime / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (Folder + "/big.txt").c_str(), times, 0), 0);
    {
        TZipFile archive;
        archive.Open(Name("out.zip"), zmWrite);
        archive.AddFile(u"Content/big.txt", Name("big.txt"));
        // The letters outside ASCII check that names survive the trip, and 1500000000 is again an
        // even number of seconds.
        archive.AddBytes(u"Content/sub/\u00e9t\u00e9.txt", "summer", 1500000000000);
        archive.Close();
    }
    TZipFile archive;
    archive.Open(Name("out.zip"), zmRead);
    ASSERT_EQ(archive.Count(), 2);
    const TZipEntry first = archive.Entry(0);
    EXPECT_EQ(first.Name, u"Content/big.txt");
    EXPECT_EQ(first.Size, 200000);
    EXPECT_EQ(first.ModifiedTime, fileTime);
    EXPECT_FALSE(first.Directory);
    EXPECT_FALSE(first.SymbolicLink);
    EXPECT_EQ(ReadEntry(archive, 0), big);
    EXPECT_EQ(archive.Entry(1).Name, u"Content/sub/\u00e9t\u00e9.txt");
    EXPECT_EQ(archive.Entry(1).ModifiedTime, 1500000000000);
    EXPECT_EQ(ReadEntry(archive, 1), "summer");
    archive.Close();
    // Deflate: the repetitive file shrinks.
    struct stat info {};
    ASSERT_EQ(::stat((Folder + "/out.zip").c_str(), &info), 0);
    // Stored without compression, the first entry alone would take 200000 bytes.
    EXPECT_LT(info.st_size, 10000);
}

TEST_F(ZipTest, AnEntryStopsAtTheLimitOfTheReader)
{
    {
        TZipFile archive;
        archive.Open(Name("bomb.zip"), zmWrite);
        // A megabyte of zeros packs into very little, so the limit has to count unpacked bytes,
        // not the size in the archive.
        archive.AddBytes(u"zeros", std::string(1 << 20, '\0'), 0);
        archive.Close();
    }
    TZipFile archive;
    archive.Open(Name("bomb.zip"), zmRead);
    // The limit is inclusive: 1048576 bytes pass with a limit of 1048576 and fail below with
    // 1048575.
    EXPECT_EQ(ReadEntry(archive, 0, 1 << 20).size(), 1u << 20);
    try {
        ReadEntry(archive, 0, (1 << 20) - 1);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"An entry of the " + Name("bomb.zip") + u" archive holds more data than allowed");
    }
}

TEST_F(ZipTest, LinksDirectoriesEmptyAndDamagedArchives)
{
    // A link entry as an archiver on Unix stores it: the link's file type in the external attributes.
    {
        int error = 0;
        zip_t* raw = zip_open((Folder + "/links.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(raw, nullptr);
        // Static because libzip reads the buffer only in zip_close. The length 4 leaves out the
        // terminating null, and the final 0 of zip_source_buffer keeps libzip from freeing the
        // array.
        static const char target[] = "/etc";
        zip_int64_t index = zip_dir_add(raw, "folder/", 0);
        index = zip_file_add(raw, "folder/link", zip_source_buffer(raw, target, 4, 0), 0);
        ASSERT_GE(index, 0);
        // Unix archivers keep the file mode in the upper 16 bits of the external attributes, hence
        // the shift.
        ASSERT_EQ(zip_file_set_external_attributes(raw, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16), 0);
        ASSERT_EQ(zip_close(raw), 0);
    }
    TZipFile archive;
    archive.Open(Name("links.zip"), zmRead);
    // Entries keep the order in which they were added: the folder is 0, the link 1.
    EXPECT_TRUE(archive.Entry(0).Directory);
    EXPECT_FALSE(archive.Entry(0).SymbolicLink);
    EXPECT_TRUE(archive.Entry(1).SymbolicLink);
    archive.Close();

    TZipFile empty;
    empty.Open(Name("empty.zip"), zmWrite);
    empty.Close();
    // The same object can be opened again after Close, and an archive closed without entries is
    // still a readable file.
    empty.Open(Name("empty.zip"), zmRead);
    EXPECT_EQ(empty.Count(), 0);
    empty.Close();

    // The data begins with the signature of a ZIP entry but has no central directory, so a look at
    // the first bytes alone would not reveal the damage.
    WriteFile("damaged.zip", "PK\3\4 this is no archive");
    TZipFile damaged;
    EXPECT_THROW(damaged.Open(Name("damaged.zip"), zmRead), Exception);
    // A failed Open leaves the object closed.
    EXPECT_FALSE(damaged.Active());
}

} // namespace
